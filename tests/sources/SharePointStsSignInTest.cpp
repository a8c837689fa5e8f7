// The sign-in of cloud tenant hosts through the cloud's token service,
// against the SharePoint double (tests/sources/SharePointDouble.py) over
// HTTPS on 127.0.0.1: one double is the site (mapped to a cloud tenant host
// by the connection's extra cloud hosts), another the cloud's login host.
// The posted token requests are checked by xmllint and lxml, the realm
// query's encoding, the cookies sent with the site's later requests, a
// refused sign-in reported with the service's fault code, a federation
// server named by an http:// address never asked, and an on-premises host
// that never reaches the login host and whose sign-in test page decides
// whether its HTTP authentication took the password.
#include "sources/SharePointConnection.h"
#include "sources/SharePointStorage.h"
#include "sources/SharePointSts.h"

#include "platform/Exceptions.h"
#include "settings/DiskSpaceOptions.h"
#include "tests/sources/SharePointDoubleSupport.h"
#include "tests/sources/SharePointTestSupport.h"

#include <fstream>
#include <gtest/gtest.h>

namespace norvane {
namespace {

const std::vector<TAuthType> cStsAllTypes = {TAuthType::atSTSWithoutAssertion, TAuthType::atHTTP,
                                             TAuthType::atSTSWithAssertion, TAuthType::atADAL};

class SharePointStsSignIn : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    sFolder = new logtest::TTempFolder;
    sSite = new TSharePointDouble;
    sLogin = new TSharePointDouble;
    sSkip = StartDoubles(*sFolder, sCert, sKey, {{"site", sSite}, {"login", sLogin}});
  }
  static void TearDownTestSuite() {
    delete sSite;
    delete sLogin;
    delete sFolder;
    sSite = sLogin = nullptr;
    sFolder = nullptr;
  }
  void SetUp() override {
    if (!sSkip.empty())
      GTEST_SKIP() << sSkip;
    fSiteBefore = sSite->Requests().size();
    fLoginBefore = sLogin->Requests().size();
  }

  /// The connection of the tests; pCloud maps 127.0.0.1 to a cloud tenant host.
  TSharePointConnection Connection(bool pCloud) const {
    TSharePointConnection connection = TSharePointConnection::Defaults();
    const std::string cert = sCert;
    connection.Transport = [cert] { return CreateCurlSharePointTransport(cert); };
    connection.Clock = [] { return sptest::InstantClock(); };
    connection.Secrets = [] { return std::make_shared<TMemorySecretStore>(); };
    connection.OpenBrowser = nullptr;
    connection.ClientId.clear();
    connection.StsLoginHost = sLogin->Url("");
    if (pCloud)
      connection.ExtraCloudHosts = {"127.0.0.1"};
    return connection;
  }
  std::shared_ptr<TSharePointStorageService> Service(const std::string& pUser, const std::string& pPassword,
                                                     bool pCloud, std::vector<TAuthType> pAllowed = cStsAllTypes,
                                                     std::string pLoginHost = {}) {
    TURL site = TURL::Create(sSite->Url("/sites/team"));
    site.Username = pUser;
    site.Password = pPassword;
    TSharePointConnection connection = Connection(pCloud);
    if (!pLoginHost.empty())
      connection.StsLoginHost = pLoginHost;
    return std::make_shared<TSharePointStorageService>(site, connection, TSharePointLimits{}, std::move(pAllowed));
  }
  std::vector<nlohmann::json> SiteRequests() const { return Since(sSite->Requests(), fSiteBefore); }
  std::vector<nlohmann::json> LoginRequests() const { return Since(sLogin->Requests(), fLoginBefore); }
  static std::vector<nlohmann::json> Since(std::vector<nlohmann::json> pAll, size_t pBefore) {
    pAll.erase(pAll.begin(), pAll.begin() + static_cast<std::ptrdiff_t>(std::min(pBefore, pAll.size())));
    return pAll;
  }
  static std::vector<nlohmann::json> WithPath(const std::vector<nlohmann::json>& pRequests, const std::string& pPath) {
    std::vector<nlohmann::json> found;
    for (const auto& request : pRequests)
      if (request["path"].get<std::string>().rfind(pPath, 0) == 0)
        found.push_back(request);
    return found;
  }
  /// The envelope as xmllint and lxml read it: xmllint's status, then one
  /// line per XPath of the check (its text, or "-" when it selects nothing).
  std::string CheckEnvelope(const std::string& pBody) const {
    const std::string file = sFolder->Path() + "/envelope.xml";
    std::ofstream(file, std::ios::binary) << pBody;
    int status = 0;
    test::CommandOutput("xmllint --noout '" + file + "' 2>&1", status);
    const std::string script = sFolder->Path() + "/check.py";
    std::ofstream(script) << R"(import sys
from lxml import etree
ns = {"s": "http://www.w3.org/2003/05/soap-envelope", "a": "http://www.w3.org/2005/08/addressing",
      "o": "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd",
      "t": "http://schemas.xmlsoap.org/ws/2005/02/trust", "wsp": "http://schemas.xmlsoap.org/ws/2004/09/policy",
      "saml": "urn:oasis:names:tc:SAML:1.0:assertion"}
doc = etree.parse(sys.argv[1])
for path in ["/s:Envelope/s:Header/o:Security/o:UsernameToken/o:Username",
             "/s:Envelope/s:Header/o:Security/o:UsernameToken/o:Password",
             "/s:Envelope/s:Header/a:To",
             "/s:Envelope/s:Body/t:RequestSecurityToken/wsp:AppliesTo/a:EndpointReference/a:Address",
             "/s:Envelope/s:Body/t:RequestSecurityToken/t:TokenType",
             "/s:Envelope/s:Header/o:Security/saml:Assertion/@AssertionID"]:
    found = doc.xpath(path, namespaces=ns)
    value = "-" if not found else (found[0] if isinstance(found[0], str) else found[0].text)
    sys.stdout.write(repr(value) + "\n")
)";
    int lxmlStatus = 0;
    const std::string lines = test::CommandOutput("/usr/bin/python3 '" + script + "' '" + file + "' 2>&1", lxmlStatus);
    // The command's output comes without its last line break.
    return "xmllint " + std::to_string(status) + " lxml " + std::to_string(lxmlStatus) + "\n" + lines + "\n";
  }

  size_t fSiteBefore = 0, fLoginBefore = 0;
  static inline logtest::TTempFolder* sFolder = nullptr;
  static inline TSharePointDouble* sSite = nullptr;
  static inline TSharePointDouble* sLogin = nullptr;
  static inline std::string sCert, sKey, sSkip;
};

std::string PyText(const std::string& pText) {
  std::string out = "'";
  for (char c : pText)
    out += c == '\'' || c == '\\' ? std::string("\\") + c : std::string(1, c);
  return out + "'";
}

TEST_F(SharePointStsSignIn, ThePasswordTravelsIntactAsTextAndTheCookiesGoWithTheSitesRequests) {
  auto service = Service("alice@contoso.example", "p]]><x/>", true);
  service->Authenticate();
  EXPECT_EQ(service->GetAuthenticationState(), TAuthenticationState::Authenticated);

  const auto login = LoginRequests();
  const auto posts = WithPath(login, "/extSTS.srf");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_TRUE(WithPath(login, "/GetUserRealm.srf").empty());
  const std::string site = sSite->Url("");
  EXPECT_EQ(CheckEnvelope(posts[0]["body"].get<std::string>()),
            "xmllint 0 lxml 0\n'alice@contoso.example'\n'p]]><x/>'\n" + PyText(sLogin->Url("/extSTS.srf")) + "\n" +
                PyText(site) + "\n'urn:oasis:names:tc:SAML:1.0:assertion'\n'-'\n");
  EXPECT_EQ(posts[0]["body"].get<std::string>().find("CDATA"), std::string::npos);

  // The token goes to the site's sign-in form; its cookies with every later request.
  const auto requests = SiteRequests();
  const auto forms = WithPath(requests, "/_forms/default.aspx?wa=wsignin1.0");
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0]["body"], "t=tok-plain");
  bool after = false;
  size_t withCookies = 0;
  for (const auto& request : requests) {
    if (after) {
      EXPECT_EQ(request["cookie"], "rtFa=rt-plain; FedAuth=fa-plain") << request.dump();
      EXPECT_FALSE(request["authorization"].get<bool>()) << request.dump();
      ++withCookies;
    }
    after = after || request["path"].get<std::string>().rfind("/_forms/", 0) == 0;
  }
  EXPECT_GE(withCookies, 2u); // the web address and the check of the sign-in
}

TEST_F(SharePointStsSignIn, AFederatedAccountSignsInWithTheAssertionOfItsOwnServer) {
  auto service = Service("bob@fed.example", "good", true);
  service->Authenticate();
  EXPECT_EQ(service->GetAuthenticationState(), TAuthenticationState::Authenticated);
  const auto login = LoginRequests();
  const auto realm = WithPath(login, "/GetUserRealm.srf");
  ASSERT_EQ(realm.size(), 1u);
  EXPECT_EQ(realm[0]["path"], "/GetUserRealm.srf?xml=1&login=bob%40fed.example");
  const auto federation = WithPath(login, "/adfs/services/trust/2005/usernamemixed");
  ASSERT_EQ(federation.size(), 1u);
  EXPECT_EQ(CheckEnvelope(federation[0]["body"].get<std::string>()),
            "xmllint 0 lxml 0\n'bob@fed.example'\n'good'\n" +
                PyText(sLogin->Url("/adfs/services/trust/2005/usernamemixed")) +
                "\n'urn:federation:MicrosoftOnline'\n'urn:oasis:names:tc:SAML:1.0:assertion'\n'-'\n");
  // The cloud's service first refused the password, then took the assertion.
  const auto posts = WithPath(login, "/extSTS.srf");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(CheckEnvelope(posts[1]["body"].get<std::string>()),
            "xmllint 0 lxml 0\n'-'\n'-'\n" + PyText(sLogin->Url("/extSTS.srf")) + "\n" + PyText(sSite->Url("")) +
                "\n'urn:oasis:names:tc:SAML:1.0:assertion'\n'fed-1'\n");
  EXPECT_EQ(WithPath(SiteRequests(), "/_forms/")[0]["body"], "t=tok-fed");
}

TEST_F(SharePointStsSignIn, ARefusedSignInIsAnErrorWithTheServicesFaultCode) {
  struct TCase {
    const char* User;
    const char* Password;
    std::vector<TAuthType> Allowed;
    const char* Realm;       // the realm query, or "" when none is asked
    const char* InMessage;
  };
  const std::vector<TCase> cases = {
      {"carol@contoso.example", "wrong", {TAuthType::atSTSWithoutAssertion}, "", "wst:FailedAuthentication"},
      {"carol@contoso.example", "wrong", cStsAllTypes, "/GetUserRealm.srf?xml=1&login=carol%40contoso.example",
       "wst:FailedAuthentication"},
      {"a&b@x", "wrong", {TAuthType::atSTSWithAssertion}, "/GetUserRealm.srf?xml=1&login=a%26b%40x",
       "no federation server"},
      {"bob@fed.example", "wrong", {TAuthType::atSTSWithAssertion}, "/GetUserRealm.srf?xml=1&login=bob%40fed.example",
       "wst:FailedAuthentication"},
      {"eve@plainfed.example", "good", {TAuthType::atSTSWithAssertion},
       "/GetUserRealm.srf?xml=1&login=eve%40plainfed.example", "not reached over https"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(std::string(test.User) + " " + std::to_string(test.Allowed.size()));
    SetUp();
    auto service = Service(test.User, test.Password, true, test.Allowed);
    try {
      service->Authenticate();
      ADD_FAILURE() << "signed in";
    } catch (const EOSError& error) {
      EXPECT_EQ(error.ErrorCode(), 1244u);
      EXPECT_NE(std::string(error.what()).find(test.InMessage), std::string::npos) << error.what();
      EXPECT_EQ(std::string(error.what()).find(test.Password), std::string::npos) << error.what();
    }
    EXPECT_EQ(service->GetAuthenticationState(), TAuthenticationState::Failed);
    const auto login = LoginRequests();
    const auto realm = WithPath(login, "/GetUserRealm.srf");
    if (*test.Realm) {
      ASSERT_EQ(realm.size(), 1u);
      EXPECT_EQ(realm[0]["path"], test.Realm);
    } else {
      EXPECT_TRUE(realm.empty());
    }
    // A password meant for the federation server goes there only over TLS.
    if (std::string(test.User).find("plainfed") != std::string::npos)
      EXPECT_TRUE(WithPath(login, "/adfs/").empty());
    EXPECT_TRUE(WithPath(SiteRequests(), "/_forms/").empty());
  }
}

TEST_F(SharePointStsSignIn, AnOnPremisesHostNeverReachesTheTokenService) {
  auto service = Service("dave", "good", false);
  service->Authenticate();
  EXPECT_EQ(service->GetAuthenticationState(), TAuthenticationState::Authenticated);
  EXPECT_TRUE(LoginRequests().empty());
  const auto requests = SiteRequests();
  ASSERT_GE(requests.size(), 2u);
  // After the question without credentials which schemes the host takes,
  // every request carries the sign-in.
  EXPECT_FALSE(requests[0]["authorization"].get<bool>());
  for (const auto& request : requests) {
    if (&request != &requests[0])
      EXPECT_TRUE(request["authorization"].get<bool>()) << request.dump();
    EXPECT_EQ(request["cookie"], "") << request.dump();
  }
}

TEST_F(SharePointStsSignIn, AnOnPremisesHostIsAskedWhetherItTakesThePasswordBeforeSigningIn) {
  struct TCase {
    const char* User;    // picks the double's answer
    bool SignedIn;
    const char* InMessage;
  };
  const std::vector<TCase> cases = {
      {"dave", true, ""},
      {"plain", true, ""},
      {"rps", false, "rtFa and FedAuth"},
      {"rpslower", false, "rtFa and FedAuth"},
      {"moved", false, "rtFa and FedAuth"},
      {"refused", false, ""},
  };
  const std::string source = "Source=https%3A%2F%2F127.0.0.1%3A" + std::to_string(sSite->Port()) + "%2F";
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.User);
    SetUp();
    auto service = Service(test.User, "pass word", false);
    try {
      service->Authenticate();
      EXPECT_TRUE(test.SignedIn) << "signed in";
    } catch (const EOSError& error) {
      EXPECT_FALSE(test.SignedIn) << error.what();
      EXPECT_EQ(error.ErrorCode(), 1244u);
      EXPECT_NE(std::string(error.what()).find(test.InMessage), std::string::npos) << error.what();
      EXPECT_EQ(std::string(error.what()).find("pass word"), std::string::npos) << error.what();
    }
    EXPECT_EQ(service->GetAuthenticationState(),
              test.SignedIn ? TAuthenticationState::Authenticated : TAuthenticationState::Failed);
    const auto requests = SiteRequests();
    // The host is asked first without credentials which schemes it takes,
    // then with the password by the one it named (Basic here).
    ASSERT_GE(requests.size(), 2u);
    for (size_t i : {0u, 1u}) {
      EXPECT_EQ(requests[i]["method"], "POST");
      EXPECT_EQ(requests[i]["path"], "/_layouts/15/Authenticate.aspx?" + source);
      EXPECT_EQ(requests[i]["body"], "");
    }
    EXPECT_FALSE(requests[0]["authorization"].get<bool>());
    // A refused test ends the sign-in; a passed one is followed by the
    // site's requests with the same credentials.
    EXPECT_EQ(requests.size() > 2, test.SignedIn);
    for (size_t i = 1; i < requests.size(); ++i)
      EXPECT_TRUE(requests[i]["authorization"].get<bool>()) << requests[i].dump();
    EXPECT_TRUE(LoginRequests().empty());
  }
}

TEST_F(SharePointStsSignIn, AnOnPremisesHostWithoutTlsIsNeverSentThePassword) {
  TURL site = TURL::Create("http://127.0.0.1:" + std::to_string(sSite->Port()) + "/sites/team");
  site.Username = "dave";
  site.Password = "good";
  auto service = std::make_shared<TSharePointStorageService>(site, Connection(false), TSharePointLimits{}, cStsAllTypes);
  try {
    service->Authenticate();
    ADD_FAILURE() << "signed in";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), 1244u);
    EXPECT_NE(std::string(error.what()).find("https only"), std::string::npos) << error.what();
  }
  EXPECT_TRUE(SiteRequests().empty());
}

TEST_F(SharePointStsSignIn, ALoginHostWithoutTlsIsNeverSentThePassword) {
  auto service = Service("alice@contoso.example", "good", true, {TAuthType::atSTSWithoutAssertion},
                         "http://127.0.0.1:" + std::to_string(sLogin->Port()));
  try {
    service->Authenticate();
    ADD_FAILURE() << "signed in";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), 1244u);
    EXPECT_NE(std::string(error.what()).find("https only"), std::string::npos) << error.what();
  }
  EXPECT_TRUE(LoginRequests().empty());
  EXPECT_TRUE(SiteRequests().empty());
}

TEST(SharePointStsAnswers, TheTokenAssertionAndFaultCodeAreReadByNamespace) {
  struct TCase {
    const char* Text;
    const char* Token;
    const char* Fault;
  };
  const std::vector<TCase> cases = {
      {"<x:Envelope xmlns:x='http://www.w3.org/2003/05/soap-envelope'><x:Body><r:RequestSecurityTokenResponse "
       "xmlns:r='http://schemas.xmlsoap.org/ws/2005/02/trust'><r:RequestedSecurityToken><BinarySecurityToken "
       "xmlns='http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd'>t=1</"
       "BinarySecurityToken></r:RequestedSecurityToken></r:RequestSecurityTokenResponse></x:Body></x:Envelope>",
       "t=1", ""},
      // The right names in the wrong namespace are no token.
      {"<S:Envelope xmlns:S='urn:other'><S:Body><wst:RequestSecurityTokenResponse xmlns:wst='urn:other'/></S:Body>"
       "</S:Envelope>",
       "", ""},
      {"<S:Envelope xmlns:S='http://www.w3.org/2003/05/soap-envelope'><S:Body><S:Fault><S:Code><S:Value>S:Sender"
       "</S:Value></S:Code></S:Fault></S:Body></S:Envelope>",
       "", "S:Sender"},
      {"<S:Envelope xmlns:S='http://www.w3.org/2003/05/soap-envelope'><S:Body><S:Fault/></S:Body></S:Envelope>", "",
       "S:Fault"},
      {"<!DOCTYPE x [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><x>&e;</x>", "", ""},
      {"not xml", "", ""},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Text);
    const TSecurityTokenAnswer answer = ReadSecurityTokenAnswer(test.Text);
    EXPECT_EQ(answer.Token, test.Token);
    EXPECT_EQ(answer.FaultCode, test.Fault);
  }
  EXPECT_EQ(ReadUserRealmStsUrl("<RealmInfo><STSAuthURL> https://adfs.example/trust </STSAuthURL></RealmInfo>"),
            "https://adfs.example/trust");
  EXPECT_EQ(ReadUserRealmStsUrl("<RealmInfo><NameSpaceType>Managed</NameSpaceType></RealmInfo>"), "");
  EXPECT_EQ(ReadSetCookies({{"set-cookie", "rtFa=a=b; path=/"}, {"set-cookie", "=x"}, {"set-cookie", "FedAuth=1"},
                            {"set-cookie", "rtFa=c"}, {"location", "x=y"}}),
            (std::vector<std::pair<std::string, std::string>>{{"rtFa", "c"}, {"FedAuth", "1"}}));
  EXPECT_THROW(BuildUserNameTokenRequest("a\x01", "p", "https://h", "https://l"), EOSError);
}

} // namespace
} // namespace norvane
