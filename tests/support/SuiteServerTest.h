// A test fixture whose suite shares one real server (the loopback servers of
// tests/support), started once for the suite where it is installed and
// stopped after it.
#pragma once

#include <gtest/gtest.h>
#include <string>

namespace norvane::test {

/// TServer: Available (installed here), Start (empty, else why it did not
/// start). sServer is null where the server is not installed: SetUp skips
/// then, and fails on sStartError. TBase is the fixture the tests build on.
template <class TServer, class TBase = ::testing::Test>
class TSuiteServerTest : public TBase {
protected:
  static void SetUpTestSuite() {
    if (!TServer::Available())
      return;
    sServer = new TServer();
    sStartError = sServer->Start();
  }
  static void TearDownTestSuite() {
    delete sServer;
    sServer = nullptr;
  }

  static inline TServer* sServer = nullptr;
  static inline std::string sStartError;
};

} // namespace norvane::test
