// A test fixture whose suite shares one Azurite, with the program's blob
// endpoint pointed at it for the suite and given back after it.
#pragma once

#include "sources/AzureBlobStorage.h"
#include "tests/support/AzuriteServer.h"
#include "tests/support/SuiteServerTest.h"

#include <gtest/gtest.h>
#include <string>

namespace norvane::test {

template <class TBase = ::testing::Test>
class TAzuriteSuiteTest : public TSuiteServerTest<TAzuriteServer, TBase> {
  using TSuite = TSuiteServerTest<TAzuriteServer, TBase>;

protected:
  static void SetUpTestSuite() {
    TSuite::SetUpTestSuite();
    if (!TSuite::sServer || !TSuite::sStartError.empty())
      return;
    sPreviousEndpoint = GetAzureBlobEndpoint();
    SetAzureBlobEndpoint(TSuite::sServer->EndpointTemplate());
  }
  static void TearDownTestSuite() {
    if (TSuite::sServer && TSuite::sStartError.empty())
      SetAzureBlobEndpoint(sPreviousEndpoint);
    TSuite::TearDownTestSuite();
  }

private:
  static inline std::string sPreviousEndpoint;
};

} // namespace norvane::test
