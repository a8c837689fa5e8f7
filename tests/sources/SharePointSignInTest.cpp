// The SharePoint request layer and the OAuth sign-in against a double of the
// documented REST and sign-in interfaces (tests/sources/SharePointDouble.py)
// over HTTPS with a test certificate on 127.0.0.1, through the program's
// libcurl transfer: the web address and digest, a quoted folder name in the
// alias form, throttling read from the real header, next links and
// redirects that never reach another host, an untrusted certificate, and
// the sign-in by code with PKCE, by device code, with refresh and expiry,
// a denied consent, and the refresh token read back with `secret-tool`.
#include "sources/OAuthSignIn.h"
#include "sources/SharePointRest.h"

#include "platform/Exceptions.h"
#include "platform/SecretStore.h"
#include "tests/services/NetTestServerSupport.h"
#include "tests/sources/SharePointDoubleSupport.h"
#include "tests/support/ShellCommands.h"

#include <csignal>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace norvane {
namespace {

/// A clock whose waits are counted, never slept; its time moves on demand.
struct TTestClock {
  // In milliseconds, in the order they were asked for.
  std::vector<int64_t> Waits;
  int64_t Now = 1700000000;
  // The functions capture this, so the TTestClock must outlive every layer and sign-in that uses
  // the clock.
  TSharePointClock Clock() {
    TSharePointClock clock;
    clock.Wait = [this](std::chrono::milliseconds pWait) {
      Waits.push_back(pWait.count());
      // Now counts whole seconds: a wait of 3000 moves it by 3, and one below 1000 not at all.
      Now += pWait.count() / 1000;
      return true;
    };
    // Without a random part the recorded waits can be compared exactly.
    clock.Random = [](uint32_t) { return 0u; };
    clock.IsMainThread = [] { return false; };
    // Reads Now at each call, so a test that moves it also affects sign-ins built earlier.
    clock.UnixNow = [this] { return Now; };
    return clock;
  }
};

// Two HTTPS doubles run for the whole suite: sSite is the service under test, and sOther stands
// for a host that must receive nothing. Their request logs carry over from test to test, so tests
// compare counts taken before and after. The clock belongs to the fixture object and starts afresh
// for each test.
class SharePointSignInTest : public ::testing::Test {
protected:
  // StartDoubles returns the reason when the doubles cannot run. An empty sSkip means they are up
  // and sCert can be given to the transport.
  static void SetUpTestSuite() {
    sFolder = new logtest::TTempFolder;
    sSite = new TSharePointDouble;
    sOther = new TSharePointDouble;
    sSkip = StartDoubles(*sFolder, sCert, sKey, {{"site", sSite}, {"other", sOther}});
  }
  // The doubles go before the folder they were started with.
  static void TearDownTestSuite() {
    delete sSite;
    delete sOther;
    delete sFolder;
    sSite = sOther = nullptr;
    sFolder = nullptr;
  }
  // Skipping here keeps the test body from running against doubles that never started.
  void SetUp() override {
    if (!sSkip.empty())
      GTEST_SKIP() << sSkip;
  }

  // The lambda keeps its own copy of the token, since the layer asks for it long after this call
  // has returned.
  std::unique_ptr<TSharePointRequestLayer> Layer(std::string pToken = "at-test") {
    return std::make_unique<TSharePointRequestLayer>(CreateCurlSharePointTransport(sCert), fClock.Clock(),
                                                     TSharePointLimits{}, [pToken] { return pToken; });
  }
  // The scope doubles as a switch: passing "deny" makes the double refuse consent. The client and
  // tenant names return as lookup attributes in the keyring test.
  TOAuthSettings OAuth(const std::string& pScope = "https://127.0.0.1/.default offline_access") {
    return {sSite->Url("/oauth/authorize"), sSite->Url("/oauth/token"), sSite->Url("/oauth/devicecode"),
            "client-1", pScope, "tenant.example"};
  }

  TTestClock fClock;
  static inline logtest::TTempFolder* sFolder = nullptr;
  static inline TSharePointDouble* sSite = nullptr;
  static inline TSharePointDouble* sOther = nullptr;
  static inline std::string sCert, sKey, sSkip;
};

TEST_F(SharePointSignInTest, TheWebAddressDigestAndTokenTravelWithTheRequests) {
  auto layer = Layer();
  const std::string web = layer->GetWebFullURL(TURL::Create(sSite->Url("/sites/team/Lib")));
  // The library segment is cut off: /sites/team/Lib belongs to the web /sites/team.
  EXPECT_EQ(web, sSite->Url("/sites/team"));
  const std::string listing = layer->GetText(web + "/_api/Web/" +
                                             TSharePointRequestLayer::BuildObjectSelector("/sites/team/Lib 'quoted'", true) +
                                             "/Files?$select=Name");
  pugi::xml_document document;
  ASSERT_TRUE(TSharePointXml::Load(listing, document)) << listing;
  EXPECT_EQ(document.select_nodes("/*/default:entry").size(), 2u);
  const auto requests = sSite->Requests();
  ASSERT_GE(requests.size(), 2u);
  // The log is in order of arrival, so the last entry is the listing itself.
  const auto& last = requests.back();
  EXPECT_EQ(last["bearer"], "at-test");
  EXPECT_EQ(last["digest"], "0xD1,/sites/team");
  // The address calls the folder by the alias @v, so the quoted name is not part of the path
  // before /Files.
  EXPECT_NE(last["path"].get<std::string>().find("(@v)/Files"), std::string::npos) << last.dump();
}

TEST_F(SharePointSignInTest, AThrottledSiteIsAskedAgainAfterTheWaitItNames) {
  auto layer = Layer();
  auto setup = Layer();
  // Tells the double to throttle page2 twice. A separate layer sends this, so the one under test
  // starts with no requests behind it.
  setup->GetText(sSite->Url("/_test/throttle?path=/sites/team/_api/Web/page2&count=2"));
  pugi::xml_document result;
  // Starts at page1, so the throttled page2 is reached through the next link.
  layer->ReadPagedFeed(sSite->Url("/sites/team/_api/Web/page1"), sSite->Url("/sites/team/_api/"), result);
  EXPECT_EQ(result.select_nodes("/feed/default:entry").size(), 3u);
  // One wait for each of the two refusals, three seconds each.
  EXPECT_EQ(fClock.Waits, (std::vector<int64_t>{3000, 3000}));
  EXPECT_EQ(layer->ThrottleDelay(), 0);
}

TEST_F(SharePointSignInTest, NextLinksAndRedirectsNeverTakeTheTokenToAnotherHost) {
  auto layer = Layer("secret-token");
  // The other host's log may already hold entries, so only growth counts.
  const size_t before = sOther->Requests().size();
  pugi::xml_document result;
  layer->ReadPagedFeed(sSite->Url("/sites/team/_api/Web/away?to=" + sOther->Url("/steal")),
                       sSite->Url("/sites/team/_api/"), result);
  // A next link to another host ends the feed without an error, and the entry already read is
  // kept.
  EXPECT_EQ(result.select_nodes("/feed/default:entry").size(), 1u);
  layer->ReadPagedFeed(sSite->Url("/sites/team/_api/Web/loop"), sSite->Url("/sites/team/_api/"), result);
  // The same document was passed to both reads and still holds one entry, so entries neither pile
  // up between calls nor repeat through the loop.
  EXPECT_EQ(result.select_nodes("/feed/default:entry").size(), 1u);
  // A redirect is treated more strictly than a next link: with no content to return, it must
  // throw.
  try {
    layer->GetText(sSite->Url("/sites/team/_api/Web/redirect?to=" + sOther->Url("/steal")));
    ADD_FAILURE() << "the redirect was followed";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), 12156u) << error.what();
  }
  // Covers both the link and the redirect. ADD_FAILURE does not leave the test, so this runs even
  // if the redirect was followed.
  EXPECT_EQ(sOther->Requests().size(), before);
}

TEST_F(SharePointSignInTest, AnUntrustedCertificateIsRefused) {
  // Created without sCert, so the test certificate has nothing to vouch for it.
  TSharePointRequestLayer layer(CreateCurlSharePointTransport(), fClock.Clock(), {}, [] { return "t"; });
  const size_t before = sSite->Requests().size();
  try {
    layer.GetText(sSite->Url("/sites/team/_api/Web/page2"));
    ADD_FAILURE() << "no error";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), 12045u) << error.what();
  }
  // The handshake fails before any HTTP request is sent, so the token never left the program.
  EXPECT_EQ(sSite->Requests().size(), before);
}

TEST_F(SharePointSignInTest, TheCodeWithPkceSignsInAndRefreshesWhenTheTokenRunsOut) {
  auto secrets = std::make_shared<TMemorySecretStore>();
  TOAuthSignIn signIn(OAuth(), CreateCurlSharePointTransport(sCert), secrets, fClock.Clock());
  std::string opened;
  // Browse plays the user's browser with the address handed to the callback. The time limit bounds
  // the wait for the code to come back.
  TOAuthTokens tokens = signIn.SignInInBrowser(
      [&](const std::string& pUrl) {
        opened = pUrl;
        Browse(sCert, pUrl);
      },
      std::chrono::minutes(2));
  EXPECT_EQ(tokens.AccessToken, "at1");
  EXPECT_NE(opened.find("code_challenge_method=S256"), std::string::npos) << opened;
  EXPECT_NE(opened.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos) << opened;
  EXPECT_EQ(secrets->LookupSecret(signIn.SecretKey()), "rt1");
  // The clock has not moved, so the token in hand is returned without a refresh.
  EXPECT_EQ(signIn.AccessToken(), "at1");

  // An hour later the token is refreshed; the service's new refresh token is kept.
  fClock.Now += 3600;
  EXPECT_EQ(signIn.AccessToken(), "at2");
  EXPECT_EQ(secrets->LookupSecret(signIn.SecretKey()), "rt2");
  // A refresh without a new refresh token keeps the old one.
  fClock.Now += 3600;
  EXPECT_EQ(signIn.AccessToken(), "at3");
  EXPECT_EQ(secrets->LookupSecret(signIn.SecretKey()), "rt2");
  // A refresh token the service no longer takes: not signed in.
  secrets->StoreSecret(signIn.SecretKey(), "l", "revoked");
  // A new object holds no access token, so it must turn to the refresh token in the shared store,
  // which is now "revoked".
  TOAuthSignIn later(OAuth(), CreateCurlSharePointTransport(sCert), secrets, fClock.Clock());
  try {
    later.AccessToken();
    ADD_FAILURE() << "no error";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), 1244u);
    // The stored token must not appear in the error text, which may end up on screen or in a log.
    EXPECT_EQ(std::string(error.what()).find("revoked"), std::string::npos) << error.what();
  }
  signIn.SignOut();
  // Signing out removes the stored token, even though the test itself wrote this last value.
  EXPECT_FALSE(secrets->LookupSecret(signIn.SecretKey()));
}

TEST_F(SharePointSignInTest, ADeniedConsentIsACancelledSignIn) {
  TOAuthSignIn signIn(OAuth("deny"), CreateCurlSharePointTransport(sCert), std::make_shared<TMemorySecretStore>(),
                      fClock.Clock());
  try {
    signIn.SignInInBrowser([&](const std::string& pUrl) { Browse(sCert, pUrl); }, std::chrono::minutes(2));
    ADD_FAILURE() << "no error";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), 1223u) << error.what();
  }
}

TEST_F(SharePointSignInTest, TheDeviceCodeIsPolledAtTheServicesPace) {
  TOAuthSignIn signIn(OAuth(), CreateCurlSharePointTransport(sCert), std::make_shared<TMemorySecretStore>(),
                      fClock.Clock());
  std::string userCode;
  // The callback receives the code the user has to type; its second argument is not needed here.
  TOAuthTokens tokens = signIn.SignInWithDeviceCode([&](const std::string& pCode, const std::string&) { userCode = pCode; });
  EXPECT_EQ(userCode, "ABCD-1234");
  EXPECT_EQ(tokens.AccessToken, "at-device");
  // Pending, then "slow down" (five seconds more), then the tokens.
  EXPECT_EQ(fClock.Waits, (std::vector<int64_t>{1000, 1000, 6000}));
}

TEST_F(SharePointSignInTest, TheRefreshTokenIsInTheDesktopsSecretService) {
  if (const char* missing = test::MissingKeyringProgram())
    GTEST_SKIP() << missing << " is missing (scripts/install-deps)";
  int status = 0;
  // Runs the test below in a process of its own, where the variable is set and the keyring is
  // private, so the user's own keyring is not touched.
  const std::string log = test::RunTestInPrivateSession("SharePointSignInTest.ChildKeepsTheRefreshToken",
                                                        "NORVANE_SHAREPOINT_KEYRING_CHILD", status);
  ASSERT_EQ(status, 0) << log;
  // A zero status is not enough, because a skipped child also exits with 0; the log must say that
  // one test passed.
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}

TEST_F(SharePointSignInTest, ChildKeepsTheRefreshToken) {
  // In an ordinary run of the suite the variable is not set and the test steps aside.
  if (!std::getenv("NORVANE_SHAREPOINT_KEYRING_CHILD"))
    GTEST_SKIP() << "runs inside the keyring test's private session";
  // Must come before the sign-in, which stores its refresh token in this keyring.
  ASSERT_TRUE(test::UnlockTestKeyring());
  auto secrets = std::make_shared<TSecretServiceStore>();
  TOAuthSignIn signIn(OAuth(), CreateCurlSharePointTransport(sCert), secrets, fClock.Clock());
  signIn.SignInWithDeviceCode([](const std::string&, const std::string&) {});
  int status = 0;
  // Reading with a separate program shows that the token really reached the secret service and can
  // be found by these attributes: the host is the tenant and the user the client id from OAuth().
  EXPECT_EQ(test::CommandOutput("secret-tool lookup protocol oauth host tenant.example user client-1", status), "rt1");
  EXPECT_EQ(status, 0);
}

} // namespace
} // namespace norvane
