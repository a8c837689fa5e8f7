// The Kerberos (Negotiate) sign-in to an on-premises SharePoint host, against
// a real MIT KDC and the SPNEGO acceptor of GSS-API started by the suite on
// 127.0.0.1 (tests/sources/SharePointSignInDouble.py): a typed password gets
// tickets into a cache of the connection alone, no password signs in with
// the user's own tickets, a refused password is a clear error that sends the
// host nothing, and the schemes are tried in their order.
#include "sources/SharePointConnection.h"
#include "sources/SharePointStorage.h"

#include "platform/Exceptions.h"
#include "settings/DiskSpaceOptions.h"
#include "tests/sources/SharePointDoubleSupport.h"
#include "tests/sources/SharePointTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace norvane {
namespace {

class SharePointKerberosSignIn : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    sFolder = new logtest::TTempFolder;
    sSite = new TSharePointDouble;
    for (const char* tool : {"/usr/sbin/krb5kdc", "/usr/sbin/kdb5_util", "/usr/sbin/kadmin.local", "/usr/bin/kinit"})
      if (!std::filesystem::exists(tool)) {
        sSkip = std::string(tool) + " is missing (scripts/install-deps)";
        return;
      }
    if (!nettest::MakeSelfSignedCertificate(*sFolder, sCert, sKey)) {
      sSkip = "openssl cannot make a certificate";
      return;
    }
    const std::string realm = sFolder->Path() + "/realm";
    std::filesystem::create_directories(realm);
    if (!sSite->Start(realm, sCert, sKey, "SharePointSignInDouble.py", "/usr/bin/python3", {"--folder", realm})) {
      sSkip = "the Kerberos realm and its double do not start (python3-gssapi, krb5-kdc)";
      return;
    }
    // The test's own clients (kinit, the program) use the suite's realm, and
    // "the user's own tickets" are a cache of the suite.
    ::setenv("KRB5_CONFIG", (realm + "/krb5.conf").c_str(), 1);
    sOwnCache = "FILE:" + sFolder->Path() + "/own-cache";
    ::setenv("KRB5CCNAME", sOwnCache.c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete sSite;
    delete sFolder;
    sSite = nullptr;
    sFolder = nullptr;
  }
  void SetUp() override {
    if (!sSkip.empty())
      GTEST_SKIP() << sSkip;
    Offer("Negotiate");
    fBefore = sSite->Requests().size();
  }

  static void Offer(const std::string& pSchemes) {
    TSharePointRequest request;
    request.Url = sSite->Url("/_test/offer?schemes=" + pSchemes);
    request.Post = true;
    ASSERT_EQ(CreateCurlSharePointTransport(sCert)->Send(request).Status, 204);
  }
  std::shared_ptr<TSharePointStorageService> Service(const std::string& pUser, const std::string& pPassword) {
    TSharePointConnection connection = TSharePointConnection::Defaults();
    const std::string cert = sCert;
    connection.Transport = [cert] { return CreateCurlSharePointTransport(cert); };
    connection.Clock = [] { return sptest::InstantClock(); };
    connection.Secrets = [] { return std::make_shared<TMemorySecretStore>(); };
    connection.OpenBrowser = nullptr;
    TURL site = TURL::Create(sSite->Url("/sites/team"));
    site.Username = pUser;
    site.Password = pPassword;
    return std::make_shared<TSharePointStorageService>(site, connection, TSharePointLimits{},
                                                       std::vector<TAuthType>{TAuthType::atHTTP});
  }
  /// The sign-ins the double accepted since the test began: scheme, user, path.
  std::vector<std::tuple<std::string, std::string, std::string>> SignIns() const {
    std::vector<std::tuple<std::string, std::string, std::string>> found;
    const auto requests = sSite->Requests();
    for (size_t i = fBefore; i < requests.size(); ++i)
      if (requests[i].contains("auth"))
        found.emplace_back(requests[i]["auth"], requests[i]["user"], requests[i]["path"]);
    return found;
  }
  /// The sign-in test page, then the site's own request, each signed in
  /// by pScheme as pUser.
  void ExpectSignedInAs(const std::string& pScheme, const std::string& pUser) const {
    const auto signIns = SignIns();
    ASSERT_GE(signIns.size(), 2u);
    EXPECT_EQ(std::get<2>(signIns[0]).rfind("/_layouts/15/Authenticate.aspx?", 0), 0u);
    EXPECT_EQ(std::get<2>(signIns.back()).rfind("/sites/team/_api/", 0), 0u) << std::get<2>(signIns.back());
    for (const auto& [scheme, user, path] : signIns) {
      EXPECT_EQ(scheme, pScheme) << path;
      EXPECT_EQ(user, pUser) << path;
    }
  }
  static bool Kinit(const std::string& pPassword) {
    int status = 0;
    test::CommandOutput("printf '%s\\n' '" + pPassword + "' | kinit alice >/dev/null 2>&1", status);
    return status == 0;
  }

  size_t fBefore = 0;
  static inline logtest::TTempFolder* sFolder = nullptr;
  static inline TSharePointDouble* sSite = nullptr;
  static inline std::string sCert, sKey, sSkip, sOwnCache;
};

TEST_F(SharePointKerberosSignIn, ATypedPasswordSignsInWithTicketsOfThisConnectionAlone) {
  auto service = Service("alice", "alice pw");
  service->Authenticate();
  ASSERT_EQ(service->GetAuthenticationState(), TAuthenticationState::Authenticated);
  // Each with a ticket of alice that the KDC issued.
  ASSERT_NO_FATAL_FAILURE(ExpectSignedInAs("Negotiate", "alice@NORVANE.TEST"));
  // Neither the environment nor the user's own cache changed.
  EXPECT_EQ(std::string(std::getenv("KRB5CCNAME")), sOwnCache);
  EXPECT_FALSE(std::filesystem::exists(sOwnCache.substr(5)));

  // A second connection with a wrong password is refused, whatever tickets
  // the first one holds.
  SetUp();
  auto other = Service("alice", "wrong");
  EXPECT_THROW(other->Authenticate(), EOSError);
  EXPECT_TRUE(SignIns().empty());
}

TEST_F(SharePointKerberosSignIn, ARefusedSignInIsAClearErrorAndSendsTheHostNoPassword) {
  struct TCase {
    const char* User;
    const char* Password;
    uint32_t Code;
    const char* InMessage;
  };
  for (const TCase& test : {TCase{"alice", "not alice's", 1326, "alice@NORVANE.TEST"},
                            TCase{"alice@norvane.test", "not alice's", 1326, "alice@NORVANE.TEST"},
                            TCase{"nobody", "some pw", 1244, "nobody@NORVANE.TEST"},
                            TCase{"alice@ELSEWHERE.TEST", "alice pw", 1244, "ELSEWHERE.TEST"}}) {
    SCOPED_TRACE(test.User);
    SetUp();
    auto service = Service(test.User, test.Password);
    try {
      service->Authenticate();
      ADD_FAILURE() << "signed in";
    } catch (const EOSError& error) {
      EXPECT_EQ(error.ErrorCode(), test.Code) << error.what();
      EXPECT_NE(std::string(error.what()).find(test.InMessage), std::string::npos) << error.what();
      EXPECT_EQ(std::string(error.what()).find(test.Password), std::string::npos) << error.what();
    }
    EXPECT_EQ(service->GetAuthenticationState(), TAuthenticationState::Failed);
    EXPECT_TRUE(SignIns().empty());
    // Only the question which schemes the host takes reached it, without
    // credentials.
    const auto requests = sSite->Requests();
    ASSERT_EQ(requests.size(), fBefore + 1);
    EXPECT_FALSE(requests.back()["authorization"].get<bool>());
  }
}

TEST_F(SharePointKerberosSignIn, WithoutAPasswordTheUsersOwnTicketsSignIn) {
  // No tickets yet: a clear refusal.
  auto before = Service("alice", "");
  EXPECT_THROW(before->Authenticate(), EOSError);
  EXPECT_TRUE(SignIns().empty());

  ASSERT_TRUE(Kinit("alice pw"));
  SetUp();
  auto service = Service("alice", "");
  service->Authenticate();
  EXPECT_EQ(service->GetAuthenticationState(), TAuthenticationState::Authenticated);
  const auto signIns = SignIns();
  ASSERT_FALSE(signIns.empty());
  EXPECT_EQ(std::get<0>(signIns[0]), "Negotiate");
  EXPECT_EQ(std::get<1>(signIns[0]), "alice@NORVANE.TEST");
  int status = 0;
  test::CommandOutput("kdestroy >/dev/null 2>&1", status);
}

TEST_F(SharePointKerberosSignIn, TheSchemesTheHostOffersAreTriedKerberosFirst) {
  struct TCase {
    const char* Offered;
    const char* User;
    const char* Password;
    const char* Scheme; // of the sign-in; empty: refused
  };
  for (const TCase& test : {TCase{"Negotiate,Basic", "alice", "alice pw", "Negotiate"},
                            TCase{"Basic,Negotiate", "alice", "alice pw", "Negotiate"},
                            TCase{"NTLM,Negotiate,Basic", "alice", "alice pw", "Negotiate"},
                            TCase{"NTLM,Basic", "alice", "alice pw", "NTLM"},
                            TCase{"Basic", "alice", "alice pw", "Basic"},
                            TCase{"Basic", "alice", "wrong", ""},
                            TCase{"NTLM", "NORVANE\\carol", "wrong", ""},
                            TCase{"NTLM", "NORVANE\\carol", "", ""},
                            TCase{"Negotiate", "NORVANE\\carol", "carol pw", ""}}) {
    SCOPED_TRACE(std::string(test.Offered) + " " + test.User + " " + test.Password);
    SetUp();
    Offer(test.Offered);
    auto service = Service(test.User, test.Password);
    bool signedIn = true;
    try {
      service->Authenticate();
    } catch (const EOSError& error) {
      signedIn = false;
      EXPECT_EQ(error.ErrorCode(), 1244u) << error.what();
      if (*test.Password != '\0')
        EXPECT_EQ(std::string(error.what()).find(test.Password), std::string::npos) << error.what();
    }
    EXPECT_EQ(signedIn, *test.Scheme != '\0');
    for (const auto& [scheme, user, path] : SignIns())
      EXPECT_EQ(scheme, test.Scheme) << path;
    EXPECT_EQ(SignIns().empty(), !signedIn);
  }
}

TEST_F(SharePointKerberosSignIn, NtlmSignsInWhereKerberosCannotAndCarriesTheSitesRequests) {
  // carol is no user of the realm (and NORVANE none of its names): Kerberos
  // fails, NTLM's response passes gss-ntlmssp's check.
  Offer("Negotiate,NTLM");
  auto service = Service("NORVANE\\carol", "carol pw");
  service->Authenticate();
  ASSERT_EQ(service->GetAuthenticationState(), TAuthenticationState::Authenticated);
  ASSERT_NO_FATAL_FAILURE(ExpectSignedInAs("NTLM", "NORVANE\\carol"));
}

} // namespace
} // namespace norvane
