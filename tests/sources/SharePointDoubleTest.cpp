// The site collections and the Graph search against the SharePoint double
// over HTTPS through the program's libcurl transfer: the factory's probe,
// overlapping site pages listed once and ended by the first page that adds
// nothing, the search's hits equal to the double's library filtered by the
// query (a hit of another site dropped), paging, and the region retry.
#include "sources/SharePointSearch.h"
#include "sources/SharePointSiteCollections.h"

#include "platform/Exceptions.h"
#include "settings/DiskSpaceOptions.h"
#include "sources/SharePointConnection.h"
#include "tests/sources/SharePointDoubleSupport.h"
#include "tests/sources/SharePointTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace norvane {
namespace {

using sptest::InstantClock;

// The double, its certificate and its folder live in static members for the whole suite, while
// each test installs a connection of its own whose transports trust that certificate. A failed
// start is kept as text in sSkip, and SetUp turns it into a skip before a test body touches sSite.
// The request log grows from test to test, so a test that checks requests takes a count first and
// looks only at what came after it.
class SharePointAgainstTheDouble : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    sFolder = new logtest::TTempFolder;
    sSite = new TSharePointDouble;
    sSkip = StartDoubles(*sFolder, sCert, sKey, {{"site", sSite}});
  }
  // The double goes first: its process writes its port file and log below sFolder.
  static void TearDownTestSuite() {
    delete sSite;
    delete sFolder;
    sSite = nullptr;
    sFolder = nullptr;
  }
  void SetUp() override {
    // GTEST_SKIP leaves SetUp here and keeps the test body from running. TearDown still runs,
    // which does no harm as it only puts the defaults back.
    if (!sSkip.empty())
      GTEST_SKIP() << sSkip;
    // Starting from Defaults() instead of Current() keeps the settings of an earlier test out of
    // this one.
    TSharePointConnection connection = TSharePointConnection::Defaults();
    // sCert is static, so the lambda captures nothing and reads the path when a transport is made,
    // after SetUpTestSuite has filled it.
    connection.Transport = [] { return CreateCurlSharePointTransport(sCert); };
    connection.ProbeTransport = [] { return CreateCurlSharePointTransport(sCert, 1u << 20, 5000); };
    connection.Clock = [] { return InstantClock(); };
    connection.Secrets = [] { return std::make_shared<TMemorySecretStore>(); };
    TSharePointConnection::SetCurrent(connection);
  }
  // The current connection outlives the test object, so the double's addresses must not stay in it
  // for tests that follow.
  void TearDown() override { TSharePointConnection::SetCurrent(TSharePointConnection::Defaults()); }

  // A storage service for a path on the double, with the fixed token at-test in place of a
  // sign-in.
  std::shared_ptr<TSharePointStorageService> Storage(const std::string& pPath) {
    return std::make_shared<TSharePointStorageService>(TURL::Create(sSite->Url(pPath)), CreateCurlSharePointTransport(sCert),
                                                       InstantClock(), TSharePointLimits{},
                                                       [] { return std::string("at-test"); });
  }
  // Reads and parses the whole log again on each call, so the result includes requests made since
  // the last one. The part may stand anywhere in the path; /_api/search/query and
  // /v1.0/search/query keep the site's search and Graph's apart.
  size_t Count(const std::string& pPathPart) const {
    const auto requests = sSite->Requests();
    return std::count_if(requests.begin(), requests.end(), [&](const nlohmann::json& pRequest) {
      return pRequest["path"].get<std::string>().find(pPathPart) != std::string::npos;
    });
  }

  static inline logtest::TTempFolder* sFolder = nullptr;
  static inline TSharePointDouble* sSite = nullptr;
  static inline std::string sCert, sKey, sSkip;
};

TEST_F(SharePointAgainstTheDouble, TheSiteCollectionsOfAHostComeOnceEach) {
  const size_t before = Count("/_api/search/query");
  auto storage = Storage("/");
  TSharepointSiteCollectionsEnumerator sites(storage, TURL::Create(sSite->Url("/")),
                                             THierarchicalEnumeratorOptions::Create({}, nullptr));
  std::vector<std::string> names;
  while (sites.Next())
    names.push_back(sites.GetObjectName());
  // Stops the test here on a wrong count, so that names.front() below never reads an empty vector.
  // The first two pages overlap and together give these 150 names.
  ASSERT_EQ(names.size(), 150u);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  // std::unique compares neighbours only, hence the sorted copy; it returns the old end exactly
  // when no name occurs twice. The original order stays in names for the next check.
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_EQ(names.front(), sSite->Url("/sites/s0"));
  // Start rows 0, 100, and 200, whose page repeats known sites only.
  EXPECT_EQ(Count("/_api/search/query") - before, 3u);
}

TEST_F(SharePointAgainstTheDouble, TheFactoryTakesTheSiteAndTheSearchMatchesTheLibrary) {
  auto enumerator = TSharepointEnumerator::CreateForPath(sSite->Url("/sites/team/Docs"),
                                                         THierarchicalEnumeratorOptions::Create({}, nullptr));
  ASSERT_TRUE(std::dynamic_pointer_cast<TSharepointEnumerator>(enumerator));
  // Port 1 is expected to have no listener, so the probe fails, and the factory must answer with
  // null instead of an exception.
  EXPECT_EQ(TSharepointEnumerator::CreateForPath("https://127.0.0.1:1/x",
                                                 THierarchicalEnumeratorOptions::Create({}, nullptr)),
            nullptr);

  auto storage = Storage("/sites/team/Docs");
  // The Graph requests go through a layer with a token of its own, at-graph, unlike the storage's
  // at-test. The check of the bearer at the end of the test relies on the two being different.
  auto layer = std::make_shared<TSharePointRequestLayer>(CreateCurlSharePointTransport(sCert), InstantClock(),
                                                         TSharePointLimits{}, [] { return std::string("at-graph"); });
  auto service = std::make_shared<TSharePointSearchService>(storage, layer, sSite->Url(""));
  struct TCase {
    const char* Query;
    std::vector<std::string> Expected;
  };
  // The names are compared in order as well as by content. The empty query filters nothing and so
  // gives the five objects of the library, among them the folder Sub.
  for (const TCase& test : {TCase{"filename:alpha*", {"alpha.txt", "alpha notes.md"}},
                            TCase{"filename:.txt", {"alpha.txt", "gamma.txt"}},
                            TCase{"", {"alpha.txt", "beta.docx", "alpha notes.md", "Sub", "gamma.txt"}},
                            TCase{"filename:none", {}}}) {
    SCOPED_TRACE(test.Query);
    TSharePointSearchEnumerator search(service, test.Query, sSite->Url("/sites/team/Docs"));
    std::vector<std::string> names;
    while (search.Next()) {
      names.push_back(search.GetObjectName());
      // 0x10 is the directory attribute; the files come without attributes.
      EXPECT_EQ(search.GetAttributes(), names.back() == "Sub" ? 0x10u : 0u);
    }
    EXPECT_EQ(names, test.Expected);
  }
  const auto requests = sSite->Requests();
  // Searches from the back of the log, because only the latest Graph request is of interest and
  // requests to the site stand between them.
  const auto last = std::find_if(requests.rbegin(), requests.rend(), [](const nlohmann::json& pRequest) {
    return pRequest["path"] == "/v1.0/search/query";
  });
  ASSERT_NE(last, requests.rend());
  EXPECT_EQ((*last)["bearer"], "at-graph");
}

TEST_F(SharePointAgainstTheDouble, TheRegionComesFromTheErrorAndIsTriedOnce) {
  auto storage = Storage("/sites/team/Docs");
  auto layer = std::make_shared<TSharePointRequestLayer>(CreateCurlSharePointTransport(sCert), InstantClock(),
                                                         TSharePointLimits{}, [] { return std::string("at-graph"); });
  auto service = std::make_shared<TSharePointSearchService>(storage, layer, sSite->Url(""));
  // Earlier tests may have searched through Graph too, so only the difference counts.
  const size_t before = Count("/v1.0/search/query");
  TSharePointSearchEnumerator search(service, "needregion filename:beta", sSite->Url("/sites/team/Docs"));
  ASSERT_TRUE(search.Next());
  EXPECT_EQ(search.GetObjectName(), "beta.docx");
  EXPECT_EQ(service->Region(), "NAM");
  // Two requests for one hit: the one answered with the error that names the region, and its
  // single repeat with NAM.
  EXPECT_EQ(Count("/v1.0/search/query") - before, 2u);
}

TEST_F(SharePointAgainstTheDouble, ACloudHostSignsInThroughTheDirectoryAndItsPasswordGoesNowhere) {
  // A copy of what SetUp installed, so the transports that trust the test certificate stay in
  // place.
  TSharePointConnection connection = TSharePointConnection::Current();
  connection.AuthorizeUrl = sSite->Url("/oauth/authorize");
  connection.TokenUrl = sSite->Url("/oauth/token");
  connection.DeviceCodeUrl = sSite->Url("/oauth/devicecode");
  connection.ClientId = "client-1";
  // The double's address is no SharePoint cloud host by its name; listing it here makes the
  // sign-in treat it as one.
  connection.ExtraCloudHosts = {"127.0.0.1"};
  // Browse starts a thread and returns at once, so Authenticate can go on while curl follows the
  // redirects.
  connection.OpenBrowser = [](const std::string& pUrl) { Browse(sCert, pUrl); };
  TSharePointConnection::SetCurrent(connection);
  TURL site = TURL::Create(sSite->Url("/sites/team/Docs"));
  site.Username = "alice";
  site.Password = "never-sent";
  // HTTP sign-in is allowed as well and a password is set, so the checks below show that the
  // password stays unused for a cloud host.
  auto service = std::make_shared<TSharePointStorageService>(site, connection, TSharePointLimits{},
                                                             std::vector<TAuthType>{TAuthType::atHTTP, TAuthType::atADAL});
  const size_t before = sSite->Requests().size();
  service->Authenticate();
  EXPECT_EQ(service->GetAuthenticationState(), TAuthenticationState::Authenticated);
  const auto requests = sSite->Requests();
  bool titleWithToken = false;
  for (size_t i = before; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i]["body"].get<std::string>().find("never-sent"), std::string::npos);
    // One request below /_api/Web/ with the token at1 is enough; the flag stays set if others come
    // without it.
    if (requests[i]["path"].get<std::string>().find("/_api/Web/") != std::string::npos)
      titleWithToken = titleWithToken || requests[i]["bearer"] == "at1";
  }
  EXPECT_TRUE(titleWithToken);

  // The program's search service signs in to Graph on its own and finds the
  // library's files; an on-premises host has no Graph search.
  connection.GraphUrl = sSite->Url("");
  // GraphUrl was set on the local copy after the first SetCurrent, so the copy is installed again
  // before CreateFor, which gets no connection as an argument.
  TSharePointConnection::SetCurrent(connection);
  auto search = TSharePointSearchService::CreateFor(service);
  TSharePointSearchEnumerator hits(search, "filename:gamma", sSite->Url("/sites/team/Docs"));
  ASSERT_TRUE(hits.Next());
  EXPECT_EQ(hits.GetObjectName(), "gamma.txt");
  EXPECT_FALSE(hits.Next());
  // This host is not among ExtraCloudHosts, and the service is never signed in: CreateFor itself
  // must refuse it.
  auto onPremises = std::make_shared<TSharePointStorageService>(TURL::Create("https://intranet.example/sites/t"),
                                                                connection, TSharePointLimits{},
                                                                std::vector<TAuthType>{TAuthType::atHTTP});
  EXPECT_THROW(TSharePointSearchService::CreateFor(onPremises), EOSError);
}

} // namespace
} // namespace norvane
