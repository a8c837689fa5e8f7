// The site collections of a SharePoint host, the choice of the sign-in by
// host, and the factory's probe of http(s) addresses, against a scripted
// server: sites that repeat across pages come once, a server that ignores
// the start row ends after the first page that adds nothing, the host's
// credentials never go to a site on another host, the scheme never drops
// to http, and an on-premises password never reaches the cloud sign-in.
#include "sources/SharePointSiteCollections.h"

#include "SharePointTestSupport.h"
#include "platform/Exceptions.h"
#include "settings/DiskSpaceOptions.h"
#include "sources/SharePointConnection.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

using namespace sptest;

std::string SitesPage(const std::vector<std::string>& pSites) {
  std::string text = "<d:query xmlns:d=\"http://schemas.microsoft.com/ado/2007/08/dataservices\">"
                     "<d:PrimaryQueryResult><d:RelevantResults><d:Table><d:Rows>";
  for (const std::string& site : pSites)
    text += "<d:element><d:Cells><d:element><d:Key>Title</d:Key><d:Value>T</d:Value></d:element>"
            "<d:element><d:Key>Path</d:Key><d:Value>" +
            site + "</d:Value></d:element></d:Cells></d:element>";
  return text + "</d:Rows></d:Table></d:RelevantResults></d:PrimaryQueryResult></d:query>";
}

int StartRow(const std::string& pUrl) {
  const size_t at = pUrl.find("StartRow=");
  return at == std::string::npos ? -1 : std::stoi(pUrl.substr(at + 9));
}

class SharePointSiteCollections : public ::testing::Test {
protected:
  void SetUp() override {
    Server->On("_api/contextinfo", ContextInfo("https://h"));
    Server->On("_api/Web/?$select=Title", TitleAnswer());
  }
  std::shared_ptr<TSharepointSiteCollectionsEnumerator> Host(const std::string& pUser = {}) {
    TURL url = TURL::Create("https://h/");
    url.Username = pUser;
    url.Password = pUser.empty() ? "" : "pw";
    Service = std::make_shared<TSharePointStorageService>(url, Server, InstantClock(), TSharePointLimits{},
                                                          [] { return std::string(); });
    return std::make_shared<TSharepointSiteCollectionsEnumerator>(
        Service, url, THierarchicalEnumeratorOptions::Create({}, nullptr));
  }
  static std::vector<std::string> Names(IHierarchicalEnumerator& pEnumerator) {
    std::vector<std::string> names;
    while (pEnumerator.Next())
      names.push_back(pEnumerator.GetObjectName());
    return names;
  }

  std::shared_ptr<TScriptedServer> Server = std::make_shared<TScriptedServer>();
  std::shared_ptr<TSharePointStorageService> Service;
};

TEST_F(SharePointSiteCollections, PagesOfAHundredUntilAnEmptyPage) {
  // 230 sites: start rows 0, 100, 200, and 300 (empty) ends the listing.
  Server->On("_api/search/query", [](const TSharePointRequest& pRequest) {
    const int start = StartRow(pRequest.Url);
    std::vector<std::string> sites;
    for (int i = start; i < std::min(start + 100, 230); ++i)
      sites.push_back("https://h/sites/s" + std::to_string(i));
    return Answer(200, SitesPage(sites));
  });
  auto host = Host();
  EXPECT_EQ(Names(*host).size(), 230u);
  std::vector<int> starts;
  for (const auto& request : Server->Sent)
    if (request.Url.find("_api/search/query") != std::string::npos) {
      starts.push_back(StartRow(request.Url));
      EXPECT_NE(request.Url.find("querytext='contentclass:sts_site'&selectproperties='SiteId,Path,Title'"
                                 "&trimduplicates=false&RowLimit=100"),
                std::string::npos);
    }
  EXPECT_EQ(starts, (std::vector<int>{0, 100, 200, 300}));
  EXPECT_EQ(host->GetEnumeratedPath(), "sharepoint://h/");
}

TEST_F(SharePointSiteCollections, RepeatedSitesComeOnceAndAServerIgnoringTheStartRowEnds) {
  struct TCase {
    const char* Name;
    std::function<std::vector<std::string>(int)> Page;
    std::vector<std::string> Expected;
    size_t Requests;
  };
  const std::vector<TCase> cases = {
      {"overlapping pages",
       [](int start) {
         return start == 0     ? std::vector<std::string>{"https://h/sites/a", "https://h/sites/b"}
                : start == 100 ? std::vector<std::string>{"https://h/sites/b", "https://h/sites/c"}
                               : std::vector<std::string>{};
       },
       {"https://h/sites/a", "https://h/sites/b", "https://h/sites/c"},
       3},
      {"start row ignored", [](int) { return std::vector<std::string>{"https://h/sites/a", "https://h/sites/b"}; },
       {"https://h/sites/a", "https://h/sites/b"},
       2},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    Server = std::make_shared<TScriptedServer>();
    SetUp();
    Server->On("_api/search/query", [&](const TSharePointRequest& pRequest) {
      return Answer(200, SitesPage(test.Page(StartRow(pRequest.Url))));
    });
    auto host = Host();
    EXPECT_EQ(Names(*host), test.Expected);
    EXPECT_EQ(Server->Count("_api/search/query"), test.Requests);
    // Reset starts afresh.
    host->Reset({});
    EXPECT_EQ(Names(*host), test.Expected);
  }
}

TEST_F(SharePointSiteCollections, HostCredentialsGoOnlyToSitesOfTheSameHost) {
  Server->On("_api/search/query", [](const TSharePointRequest& pRequest) {
    return Answer(200, StartRow(pRequest.Url) == 0
                           ? SitesPage({"https://h/sites/mine", "https://evil.example/sites/x",
                                        "http://h/sites/plain"})
                           : SitesPage({}));
  });
  auto host = Host("alice");
  std::vector<std::pair<std::string, std::string>> children;
  while (host->Next()) {
    auto child = std::dynamic_pointer_cast<TSharepointEnumerator>(host->GetChildHierarchicalEnumerator());
    ASSERT_TRUE(child);
    const TURL base = child->Service()->GetBaseURL();
    children.emplace_back(host->GetFullPath(), base.Username);
    EXPECT_EQ(child->Service() == Service, base.Host == "h" && base.Protocol == "https") << host->GetFullPath();
  }
  EXPECT_EQ(children, (std::vector<std::pair<std::string, std::string>>{
                          {"https://h/sites/mine/", "alice"},
                          {"https://evil.example/sites/x/", ""},
                          {"http://h/sites/plain/", ""}}));
  EXPECT_EQ(host->GetPlainValue(SharepointElementTypeColumn()), 10);
}

TEST_F(SharePointSiteCollections, ASearchErrorAndABadAnswerRaise) {
  Server->On("_api/search/query", Answer(200, "not xml"));
  auto host = Host();
  EXPECT_THROW(host->Next(), EOSError);
  Server = std::make_shared<TScriptedServer>();
  SetUp();
  Server->On("_api/search/query", Answer(403));
  auto refused = Host();
  try {
    refused->Next();
    FAIL() << "no error";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), 5u);
  }
}

// --- The factory's questions and the sign-in by host ---------------------------

class SharePointFactoryProbe : public ::testing::Test {
protected:
  void SetUp() override {
    TSharePointConnection connection = TSharePointConnection::Defaults();
    connection.Transport = [this] { return std::static_pointer_cast<ISharePointTransport>(Server); };
    connection.ProbeTransport = connection.Transport;
    connection.Clock = [] { return InstantClock(); };
    connection.Secrets = [] { return std::make_shared<TMemorySecretStore>(); };
    TSharePointConnection::SetCurrent(connection);
  }
  void TearDown() override { TSharePointConnection::SetCurrent(TSharePointConnection::Defaults()); }

  std::shared_ptr<TScriptedServer> Server = std::make_shared<TScriptedServer>();
};

TEST_F(SharePointFactoryProbe, AnAddressIsASiteWhenItsApiAnswersLikeOne) {
  const std::vector<std::pair<long, bool>> cases = {{200, true}, {302, true}, {401, true}, {403, true},
                                                    {404, false}, {500, false}};
  for (const auto& [status, accepted] : cases) {
    SCOPED_TRACE(status);
    Server = std::make_shared<TScriptedServer>();
    SetUp();
    Server->On("/_api/Web/", Answer(status));
    auto enumerator = TSharepointEnumerator::CreateForPath("https://user:pw@h/sites/team/Docs",
                                                           THierarchicalEnumeratorOptions::Create({}, nullptr));
    EXPECT_EQ(enumerator != nullptr, accepted);
    ASSERT_EQ(Server->Sent.size(), 1u);
    // The probe is anonymous and goes to the scheme the user wrote.
    EXPECT_EQ(Server->Sent[0].Url, "https://h/_api/Web/");
    EXPECT_TRUE(Server->Sent[0].Headers.empty());
    if (enumerator) {
      auto provider = std::dynamic_pointer_cast<IRemoteStorageServiceProvider>(enumerator);
      ASSERT_TRUE(provider && provider->GetRemoteStorageService());
      EXPECT_TRUE(std::dynamic_pointer_cast<TSharepointEnumerator>(enumerator));
    }
  }
  // A library chosen as SharePoint is taken without a probe.
  Server->Sent.clear();
  auto chosen = TSharepointEnumerator::CreateForPath("sharepoint:https://h/sites/a/Shared Documents",
                                                     THierarchicalEnumeratorOptions::Create({}, nullptr));
  auto library = std::dynamic_pointer_cast<TSharepointEnumerator>(chosen);
  ASSERT_TRUE(library);
  EXPECT_EQ(library->GetEnumeratedPath().rfind("https://h/sites/a/Shared", 0), 0u) << library->GetEnumeratedPath();
  EXPECT_TRUE(Server->Sent.empty());
  // Not an address: no request at all.
  Server->Sent.clear();
  EXPECT_EQ(TSharepointEnumerator::CreateForPath("/home/user", THierarchicalEnumeratorOptions::Create({}, nullptr)),
            nullptr);
  EXPECT_TRUE(Server->Sent.empty());
}

TEST_F(SharePointFactoryProbe, ARefusalThatOnlyAsksForBasicOrDigestIsNoSite) {
  // A WebDAV or web server behind a password refuses the probe too; it is
  // a site only when it names itself or offers a sign-in of SharePoint's.
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Headers;
    bool Accepted;
  };
  const TCase cases[] = {
      {"no challenge", {}, true},
      {"basic only", {{"www-authenticate", "Basic realm=\"files\""}}, false},
      {"digest and basic",
       {{"www-authenticate", "Digest realm=\"x\", nonce=\"n\""}, {"www-authenticate", "Basic realm=\"x\""}},
       false},
      {"negotiate beside basic",
       {{"www-authenticate", "Basic realm=\"x\""}, {"www-authenticate", "Negotiate"}}, true},
      {"NTLM", {{"www-authenticate", "NTLM"}}, true},
      {"basic from a server that names itself",
       {{"www-authenticate", "Basic realm=\"x\""}, {"microsoftsharepointteamservices", "16.0.0.5000"}},
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Server = std::make_shared<TScriptedServer>();
    SetUp();
    TSharePointResponse refusal = Answer(401);
    refusal.Headers = c.Headers;
    Server->On("/_api/Web/", refusal);
    auto enumerator = TSharepointEnumerator::CreateForPath(
        "https://h/sites/team/Docs", THierarchicalEnumeratorOptions::Create({}, nullptr));
    EXPECT_EQ(enumerator != nullptr, c.Accepted);
  }
}

TEST_F(SharePointFactoryProbe, AnUnreachableHostIsLeftToTheOthers) {
  class TDeadTransport : public ISharePointTransport {
  public:
    TSharePointResponse Send(const TSharePointRequest&) override { throw EOSError("cannot connect", 12029); }
  };
  TSharePointConnection connection = TSharePointConnection::Current();
  connection.ProbeTransport = [] { return std::make_shared<TDeadTransport>(); };
  TSharePointConnection::SetCurrent(connection);
  EXPECT_EQ(TSharepointEnumerator::CreateForPath("https://h/", THierarchicalEnumeratorOptions::Create({}, nullptr)),
            nullptr);
}

TEST_F(SharePointFactoryProbe, AHostPathListsItsSiteCollectionsOverHttpsOnly) {
  Server->On("_api/contextinfo", ContextInfo("https://h"));
  Server->On("_api/Web/?$select=Title", TitleAnswer());
  Server->On("_api/search/query", Answer(200, SitesPage({})));
  for (const char* path : {"sharepoint://h", "SharePoint://h/"}) {
    SCOPED_TRACE(path);
    Server->Sent.clear();
    auto enumerator = TSharepointEnumerator::CreateForPath(path, THierarchicalEnumeratorOptions::Create({}, nullptr));
    ASSERT_TRUE(std::dynamic_pointer_cast<TSharepointSiteCollectionsEnumerator>(enumerator));
    // Signing in (anonymously here) and the search never leave https, and
    // no probe decides the scheme.
    EXPECT_FALSE(enumerator->Next());
    ASSERT_FALSE(Server->Sent.empty());
    for (const auto& request : Server->Sent)
      EXPECT_EQ(request.Url.rfind("https://h/", 0), 0u) << request.Url;
  }
}

TEST(SharePointSignInChoice, TheHostChoosesTheWayOfSigningIn) {
  TSharePointConnection connection;
  connection.ExtraCloudHosts = {"127.0.0.1"};
  struct TCase {
    const char* Host;
    bool Cloud;
  };
  for (const TCase& test : {TCase{"contoso.sharepoint.com", true}, TCase{"CONTOSO.SharePoint.com", true},
                            TCase{"contoso-my.sharepoint.us", true}, TCase{"sharepoint.com", false},
                            TCase{"sharepoint.com.evil.example", false}, TCase{"intranet.example", false},
                            TCase{"127.0.0.1", true}}) {
    SCOPED_TRACE(test.Host);
    EXPECT_EQ(IsCloudTenantHost(test.Host, connection), test.Cloud);
  }
  const std::vector<TAuthType> all = {TAuthType::atSTSWithoutAssertion, TAuthType::atHTTP,
                                      TAuthType::atSTSWithAssertion, TAuthType::atADAL};
  const TURL plain = TURL::Create("https://alice:pw@intranet.example/");
  const TURL directory = TURL::Create("https://intranet.example/");
  TURL msal = directory;
  msal.Username = "auth:MSAL";
  EXPECT_EQ(SharePointAuthenticationOrder(plain, false, all), std::vector<TAuthType>{TAuthType::atHTTP});
  EXPECT_EQ(SharePointAuthenticationOrder(plain, true, all),
            (std::vector<TAuthType>{TAuthType::atSTSWithoutAssertion, TAuthType::atSTSWithAssertion, TAuthType::atADAL}));
  EXPECT_EQ(SharePointAuthenticationOrder(directory, true, all), std::vector<TAuthType>{TAuthType::atADAL});
  EXPECT_TRUE(SharePointAuthenticationOrder(plain, false, {TAuthType::atSTSWithoutAssertion, TAuthType::atSTSWithAssertion}).empty());
  EXPECT_EQ(SharePointAuthenticationOrder(msal, false, all), std::vector<TAuthType>{TAuthType::atADAL});
  EXPECT_TRUE(SharePointAuthenticationOrder(plain, false, {TAuthType::atADAL}).empty());
  EXPECT_TRUE(SharePointAuthenticationOrder(plain, true, {TAuthType::atHTTP}).empty());
}

TEST_F(SharePointFactoryProbe, AnOnPremisesPasswordGoesOnlyOverTlsToItsOwnHost) {
  Server->On("_api/contextinfo", ContextInfo("https://intranet.example/sites/t"));
  Server->On("_api/Web/?$select=Title", TitleAnswer());
  // The host's sign-in test page takes the credentials.
  Server->On("_layouts/15/Authenticate.aspx", Answer(302));
  auto service = std::make_shared<TSharePointStorageService>(
      TURL::Create("https://alice:s3cret@intranet.example/sites/t"), TSharePointConnection::Current(),
      TSharePointLimits{}, std::vector<TAuthType>{TAuthType::atHTTP, TAuthType::atADAL});
  service->Authenticate();
  EXPECT_EQ(service->GetAuthenticationState(), TAuthenticationState::Authenticated);
  // "alice:s3cret" in base64, on the host's own requests only.
  EXPECT_TRUE(Server->SentHeader("https://intranet.example/", "Authorization: Basic YWxpY2U6czNjcmV0"));
  EXPECT_TRUE(Server->SentHeader("https://intranet.example/_layouts/15/Authenticate.aspx",
                                 "Authorization: Basic YWxpY2U6czNjcmV0"));
  for (const auto& request : Server->Sent)
    EXPECT_EQ(request.Url.rfind("https://intranet.example/", 0), 0u) << request.Url;

  // Over plain http the password is not sent at all.
  Server->Sent.clear();
  auto plain = std::make_shared<TSharePointStorageService>(
      TURL::Create("http://alice:s3cret@intranet.example/sites/t"), TSharePointConnection::Current(),
      TSharePointLimits{}, std::vector<TAuthType>{TAuthType::atHTTP});
  EXPECT_THROW(plain->Authenticate(), EOSError);
  EXPECT_EQ(plain->GetAuthenticationState(), TAuthenticationState::Failed);
  EXPECT_FALSE(Server->SentHeader("", "Authorization"));
}

} // namespace
} // namespace norvane
