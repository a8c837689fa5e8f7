// The login helper: credentials matched on (protocol, host) exactly, never
// across protocols and never by a wildcard host, the later of two users the
// default, secrets only in the secret store (an older password in the
// settings moved there once and taken out), the password from a file
// descriptor, the deprecated /PASSWORD warned, the prompt's labels, and the
// no-user-interface rules.
#include "sources/SharePointLogins.h"

#include "concurrency/GenericsDictionary.h"
#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "tests/support/PrivateConfigHome.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace norvane {
namespace {

using TDictionary = TConcurrentDictionary<std::string, std::string>;

struct TFixture {
  std::shared_ptr<TDictionary> Saved = std::make_shared<TDictionary>();
  std::shared_ptr<TMemorySecretStore> Secrets = std::make_shared<TMemorySecretStore>();
  std::vector<TLoginPrompt> Prompts;
  bool Answer = true;
  std::string AnswerUser = "typed", AnswerPassword = "typed-pw";

  std::shared_ptr<TCredentialStore> Store = std::make_shared<TCredentialStore>(Secrets);

  TUserLoginHelper Helper(std::vector<std::string> pArguments = {}, bool pPrompt = true) {
    TUserLoginHelper::TOptions options;
    options.SavedLogins = Saved;
    options.Store = Store;
    options.Arguments = std::move(pArguments);
    if (pPrompt)
      options.Prompt = [this](TLoginPrompt& pPrompt) {
        Prompts.push_back(pPrompt);
        pPrompt.UserName = AnswerUser;
        pPrompt.Password = AnswerPassword;
        return Answer;
      };
    return TUserLoginHelper(options);
  }
  std::map<std::string, std::string> SavedValues() {
    std::map<std::string, std::string> values;
    auto enumerator = Saved->GetEnumerator();
    while (enumerator->MoveNext())
      values[enumerator->GetCurrent().Key] = enumerator->GetCurrent().Value;
    return values;
  }
};

TURL Url(const std::string& pText) { return TURL::Create(pText); }

std::string Key(const std::string& pUser, const std::string& pProtocol, const std::string& pHost) {
  return TUserLoginHelper::UserKey(pUser, pProtocol, pHost);
}

TEST(UserLoginHelper, CredentialsMatchTheProtocolAndHostExactly) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<TURL, bool>> Stored; // URL with credentials, persistent
    const char* Target;
    const char* User; // expected; empty: no match
    const char* Password;
  };
  const std::vector<TCase> cases = {
      {"exact key", {{Url("https://alice:a1@h/"), true}}, "https://h/x", "alice", "a1"},
      {"other protocol on the same host", {{Url("https://alice:a1@h/"), true}}, "webdav://h/x", "", ""},
      {"http is not https", {{Url("https://alice:a1@h/"), false}}, "http://h/x", "", ""},
      {"another host", {{Url("https://alice:a1@h/"), true}}, "https://h2/", "", ""},
      {"two users: the later is the default",
       {{Url("https://alice:a1@h/"), true}, {Url("https://bob:b2@h/"), true}},
       "https://h/",
       "bob",
       "b2"},
      {"two users: a named user gets their own", {{Url("https://alice:a1@h/"), true}, {Url("https://bob:b2@h/"), true}},
       "https://alice@h/", "alice", "a1"},
      {"temporary logins too", {{Url("https://alice:a1@h/"), false}}, "https://h/", "alice", "a1"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TFixture fixture;
    TUserLoginHelper helper = fixture.Helper();
    for (const auto& [url, persistent] : test.Stored)
      helper.StoreCredentials(url, persistent);
    TURL target = Url(test.Target);
    const bool found = helper.TryGetPasswordAndUser(target);
    EXPECT_EQ(found, *test.User != '\0');
    if (found) {
      EXPECT_EQ(target.Username, test.User);
      EXPECT_EQ(target.Password, test.Password);
    }
  }
}

TEST(UserLoginHelper, SavedPasswordsLiveOnlyInTheSecretStore) {
  TFixture fixture;
  TUserLoginHelper helper = fixture.Helper();
  helper.StoreCredentials(Url("https://alice:p%5D%5D%3E%3Cx%2F%3E@h/"), true);
  EXPECT_TRUE(fixture.SavedValues().empty()) << "nothing of a login goes into the settings";
  EXPECT_EQ(fixture.Secrets->LookupSecret({"https", "h", "alice"}), "p]]><x/>");
  EXPECT_EQ(helper.FindStoredLogin(Url("https://alice@h/")), TStoredLoginKind::Saved);

  // Saving removes the run's twins, so that a later temporary change does
  // not hide the saved login.
  TFixture other;
  TUserLoginHelper second = other.Helper();
  second.StoreCredentials(Url("https://bob:temp@h/"), false);
  EXPECT_EQ(second.FindStoredLogin(Url("https://bob@h/")), TStoredLoginKind::Temporary);
  second.StoreCredentials(Url("https://bob:saved@h/"), true);
  EXPECT_EQ(second.FindStoredLogin(Url("https://bob@h/")), TStoredLoginKind::Saved);
  TURL target = Url("https://h/");
  ASSERT_TRUE(second.TryGetPasswordAndUser(target));
  EXPECT_EQ(target.Password, "saved");

  EXPECT_THROW(helper.StoreCredentials(Url("https://h/"), true), EArgumentException);
}

TEST(UserLoginHelper, APasswordOfAnOlderVersionMovesFromTheSettingsOnce) {
  TFixture fixture;
  fixture.Saved->AddOrSetValue(Key("alice", "https", "h"), "old-secret");
  fixture.Saved->AddOrSetValue(Key("%VELL_DEFAULT_LOGON_USER%", "https", "old"), "carol\tcarols-pw");
  fixture.Saved->AddOrSetValue(Key("star", "https", "*"), "everywhere");
  TUserLoginHelper helper = fixture.Helper();
  // Moved into the store and out of the settings; the wildcard stays, unused.
  EXPECT_EQ(fixture.SavedValues(), (std::map<std::string, std::string>{{Key("star", "https", "*"), "everywhere"}}));
  EXPECT_EQ(fixture.Secrets->LookupSecret({"https", "h", "alice"}), "old-secret");
  EXPECT_EQ(fixture.Secrets->LookupSecret({"https", "old", "carol"}), "carols-pw");
  TURL named = Url("https://alice@h/");
  ASSERT_TRUE(helper.TryGetPasswordAndUser(named));
  EXPECT_EQ(named.Password, "old-secret");
  TURL byDefault = Url("https://old/");
  ASSERT_TRUE(helper.TryGetPasswordAndUser(byDefault));
  EXPECT_EQ(byDefault.Username, "carol");
  EXPECT_EQ(byDefault.Password, "carols-pw");
  TURL elsewhere = Url("https://h2/");
  EXPECT_FALSE(helper.TryGetPasswordAndUser(elsewhere));
}

TEST(UserLoginHelper, ThePasswordComesFromADescriptorAndTheSwitchIsDeprecated) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string secret = "from-the-pipe\n";
  ASSERT_EQ(::write(fds[1], secret.data(), secret.size()), static_cast<ssize_t>(secret.size()));
  ::close(fds[1]);
  TFixture fixture;
  TUserLoginHelper helper =
      fixture.Helper({"norvane", "/USERNAME=alice", "/PASSWORD_FD=" + std::to_string(fds[0])}, false);
  TURL url = Url("https://h/");
  helper.Authenticate(url, false);
  ::close(fds[0]);
  EXPECT_EQ(url.Username, "alice");
  EXPECT_EQ(url.Password, "from-the-pipe");

  TUserLoginHelper old = fixture.Helper({"norvane", "/USERNAME=bob", "/PASSWORD=visible"}, false);
  testing::internal::CaptureStderr();
  TURL second = Url("https://h2/");
  old.Authenticate(second, false);
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_EQ(second.Password, "visible");
  EXPECT_NE(warning.find("/PASSWORD is deprecated"), std::string::npos);

  // An encrypted value still opens, with the same warning; one that cannot
  // be opened is a failed sign-in, not an empty password. (The user's key
  // lives in a configuration folder of this test.)
  test::TPrivateConfigHome home("norvane-logins");
  TUserLoginHelper encrypted =
      fixture.Helper({"norvane", "/USERNAME=carol", "/ENCRYPTEDPASSWORD=" + ProtectSettingValue("p]]><x/>")}, false);
  testing::internal::CaptureStderr();
  TURL third = Url("https://h3/");
  encrypted.Authenticate(third, false);
  const std::string encryptedWarning = testing::internal::GetCapturedStderr();
  EXPECT_EQ(third.Password, "p]]><x/>");
  EXPECT_NE(encryptedWarning.find("/ENCRYPTEDPASSWORD is deprecated"), std::string::npos) << encryptedWarning;
  TUserLoginHelper broken = fixture.Helper({"norvane", "/USERNAME=dave", "/ENCRYPTEDPASSWORD=nv1:garbage"}, false);
  TURL fourth = Url("https://h4/");
  testing::internal::CaptureStderr();
  try {
    broken.Authenticate(fourth, false);
    ADD_FAILURE() << "no error";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), 1244u);
  }
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fourth.Password.empty());
}

TEST(UserLoginHelper, ThePromptNamesWhatItAsksFor) {
  struct TCase {
    const char* Target;
    const char* User;
    const char* Password;
    bool Certificate;
  };
  for (const TCase& test : {TCase{"s3://bucket.example/", "Access Key", "Secret Access Key", false},
                            TCase{"azureblob://acct.example/", "Storage account name", "Access Key", false},
                            TCase{"https://contoso.sharepoint.com/sites/t", "Username or path to certificate", "Password",
                                  true}}) {
    SCOPED_TRACE(test.Target);
    TFixture fixture;
    TUserLoginHelper helper = fixture.Helper();
    TURL url = Url(test.Target);
    helper.Authenticate(url, false);
    ASSERT_EQ(fixture.Prompts.size(), 1u);
    EXPECT_EQ(fixture.Prompts[0].Caption, "Login to: " + url.Host);
    EXPECT_EQ(fixture.Prompts[0].UserLabel, test.User);
    EXPECT_EQ(fixture.Prompts[0].PasswordLabel, test.Password);
    EXPECT_EQ(fixture.Prompts[0].Certificate, test.Certificate);
    EXPECT_EQ(fixture.Prompts[0].Message, "") << "a first sign-in has nothing to explain";
    EXPECT_EQ(url.Username, "typed");
    // Saved only once the target has accepted what was typed.
    EXPECT_EQ(fixture.Secrets->LookupSecret({url.Protocol, url.Host, "typed"}), std::nullopt);
    helper.CredentialsAccepted(url);
    EXPECT_EQ(fixture.Secrets->LookupSecret({url.Protocol, url.Host, "typed"}), "typed-pw");
  }
  // Asked again with complete credentials: the prompt shows them.
  TFixture fixture;
  TUserLoginHelper helper = fixture.Helper();
  TURL url = Url("https://alice:a1@h/");
  helper.Authenticate(url, true);
  ASSERT_EQ(fixture.Prompts.size(), 1u);
  EXPECT_EQ(fixture.Prompts[0].UserName, "alice");
  // ...and says why it asks again.
  EXPECT_EQ(fixture.Prompts[0].Message,
            "h did not accept the user name or password. Type them again.");
  // Cancelled.
  fixture.Answer = false;
  TURL cancelled = Url("https://h/");
  try {
    helper.Authenticate(cancelled, true);
    FAIL() << "no error";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), 1223u);
  }
}

TEST(UserLoginHelper, WithoutAUserInterfaceSharePointFallsBackToTheDirectoryOnce) {
  TFixture fixture;
  TUserLoginHelper helper = fixture.Helper({}, false);
  TURL site = Url("https://contoso.sharepoint.com/sites/t");
  helper.Authenticate(site, false);
  EXPECT_EQ(site.Username, "auth:MSAL");
  TURL again = Url("https://contoso.sharepoint.com/sites/t");
  try {
    helper.Authenticate(again, true);
    FAIL() << "no error";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), 1244u);
  }
  TURL blob = Url("azureblob://acct.example/c");
  EXPECT_THROW(helper.Authenticate(blob, false), EOSError);
}

} // namespace
} // namespace norvane
