// The SharePoint root's search against the SharePoint double over HTTPS: the
// root hands out its enumerator's storage service, and its search enumerator
// runs the Graph search of the library for the query's remote text (the hits
// equal the double's files filtered by the query); a library whose search
// answers an error raises it to the caller instead of yielding no hits.
#include "ntfs/CustomRoots.h"
#include "platform/Exceptions.h"
#include "platform/SecretStore.h"
#include "sources/SharePointConnection.h"
#include "sources/SharePointEnumerator.h"
#include "sources/SharePointSearch.h"
#include "tests/sources/SharePointDoubleSupport.h"
#include "tests/sources/SharePointTestSupport.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

class SharePointRootSearchTest : public ::testing::Test {
protected:
  void SetUp() override {
    fSkip = StartDoubles(fFolder, fCert, fKey, {{"site", &fSite}});
    if (!fSkip.empty())
      GTEST_SKIP() << fSkip;
    const std::string cert = fCert;
    TSharePointConnection connection = TSharePointConnection::Defaults();
    connection.Transport = [cert] { return CreateCurlSharePointTransport(cert); };
    connection.ProbeTransport = [cert] { return CreateCurlSharePointTransport(cert, 1u << 20, 5000); };
    connection.Clock = [] { return sptest::InstantClock(); };
    // The double stands for a cloud tenant with Graph; the Graph sign-in
    // finds a refresh token the double accepts.
    connection.ExtraCloudHosts = {"127.0.0.1"};
    connection.GraphUrl = fSite.Url("");
    connection.TokenUrl = fSite.Url("/oauth/token");
    connection.AuthorizeUrl = fSite.Url("/oauth/authorize");
    connection.ClientId = "client";
    auto secrets = std::make_shared<TMemorySecretStore>();
    secrets->StoreSecret({"oauth", "127.0.0.1 graph", "client"}, "test", "rt1");
    connection.Secrets = [secrets] { return secrets; };
    TSharePointConnection::SetCurrent(connection);
  }
  void TearDown() override { TSharePointConnection::SetCurrent(TSharePointConnection::Defaults()); }

  std::shared_ptr<TVirtualSharepointMftRoot> Root(const std::string& pLibrary) {
    const std::string address = fSite.Url(pLibrary);
    auto storage = std::make_shared<TSharePointStorageService>(
        TURL::Create(address), CreateCurlSharePointTransport(fCert), sptest::InstantClock(), TSharePointLimits{},
        [] { return std::string("at-test"); });
    fStorage = storage;
    auto enumerator = std::make_shared<TSharepointEnumerator>(storage, TURL::Create(address),
                                                              THierarchicalEnumeratorOptions::Create({}, nullptr));
    return std::make_shared<TVirtualSharepointMftRoot>(
        TResolveArgs{std::shared_ptr<IScanRoots>(), std::shared_ptr<IHierarchicalEnumerator>(enumerator), address});
  }

  static std::vector<std::string> Names(IHierarchicalEnumerator& pEnumerator) {
    std::vector<std::string> names;
    while (pEnumerator.Next())
      names.push_back(pEnumerator.GetObjectName());
    return names;
  }

  logtest::TTempFolder fFolder;
  TSharePointDouble fSite;
  std::string fCert, fKey, fSkip;
  std::shared_ptr<TSharePointStorageService> fStorage;
};

TEST_F(SharePointRootSearchTest, HandsOutItsEnumeratorsStorageService) {
  auto root = Root("/sites/team/Docs");
  EXPECT_EQ(root->GetRemoteStorageService(), fStorage);
}

TEST_F(SharePointRootSearchTest, SearchesTheLibraryForTheQueryText) {
  auto root = Root("/sites/team/Docs");
  auto search = root->GetSearchEnumerator(root->GetPath(), "\"alpha\"");
  ASSERT_NE(search, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<TSharePointSearchEnumerator>(search), nullptr);
  // The double's files whose names hold "alpha"; the hit of another site is dropped.
  EXPECT_EQ(Names(*search), (std::vector<std::string>{"alpha.txt", "alpha notes.md"}));
  // Without a query text: every item of the library.
  auto all = root->GetSearchEnumerator(root->GetPath());
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(Names(*all).size(), 5u);
}

TEST_F(SharePointRootSearchTest, ALibraryWhoseSearchFailsRaisesTheError) {
  auto root = Root("/sites/broken/Docs");
  try {
    root->GetSearchEnumerator(root->GetPath(), "\"alpha\"");
    ADD_FAILURE() << "no error raised";
  } catch (const EOSError& error) {
    EXPECT_NE(std::string(error.what()).find("Internal Server Error"), std::string::npos) << error.what();
  }
}

} // namespace
} // namespace norvane
