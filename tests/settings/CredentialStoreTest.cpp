// The credential store of remote locations: kept credentials go to the
// persistent (secret-service) store only, the others stay in memory for the
// run, and a secret service that does not answer keeps them for the run and
// says why; forgetting a target's user takes its password and, when that
// user is the target's default, the default entry from both stores.
#include "settings/CredentialStore.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

/// A secret service that never answers.
class TUnavailableSecretStore : public ISecretStore {
public:
  void StoreSecret(const TSecretKey&, std::string_view, const std::string&) override {
    ++Calls;
    throw ESecretStoreUnavailable("The desktop's secret service could not be reached: no bus");
  }
  std::optional<std::string> LookupSecret(const TSecretKey&) override {
    ++Calls;
    throw ESecretStoreUnavailable("no bus");
  }
  bool RemoveSecret(const TSecretKey&) override { throw ESecretStoreUnavailable("no bus"); }
  int Calls = 0;
};

TURL Target(const char* pText) {
  return TURL::Create(pText);
}

TEST(CredentialStoreTest, KeptCredentialsGoToTheSecretServiceAndOthersStayForTheRun) {
  auto persistent = std::make_shared<TMemorySecretStore>();
  TCredentialStore store(persistent);

  // For this run: nothing reaches the secret service.
  TCredentialStoreResult run = store.StoreCredentials(Target("ssh://me:first@h/p"), false);
  EXPECT_EQ(run.Keeping, TCredentialKeeping::ckThisRun);
  EXPECT_EQ(persistent->Count(), 0u);
  EXPECT_EQ(store.ThisRun().LookupSecret({"ssh", "h", "me"}), "first");

  // Kept: in the secret service, and the run's copies are gone.
  TCredentialStoreResult saved = store.StoreCredentials(Target("ssh://me:second@h/p"), true);
  EXPECT_EQ(saved.Keeping, TCredentialKeeping::ckSaved);
  EXPECT_TRUE(saved.Problem.empty());
  EXPECT_EQ(persistent->LookupSecret({"ssh", "h", "me"}), "second");
  EXPECT_EQ(persistent->LookupSecret({"ssh", "h", std::string(cDefaultLogonUser)}), "me\tsecond");
  EXPECT_EQ(store.ThisRun().Count(), 0u);

  // Looked up by user, and without one as the target's default user.
  TURL byUser = Target("ssh://me@h/p");
  ASSERT_TRUE(store.TryGetPasswordAndUser(byUser));
  EXPECT_EQ(byUser.Password, "second");
  TURL byDefault = Target("ssh://h/p");
  ASSERT_TRUE(store.TryGetPasswordAndUser(byDefault));
  EXPECT_EQ(byDefault.Username, "me");
  EXPECT_EQ(byDefault.Password, "second");
  TURL otherHost = Target("ssh://other/p");
  EXPECT_FALSE(store.TryGetPasswordAndUser(otherHost));
}

TEST(CredentialStoreTest, ASecretServiceThatDoesNotAnswerKeepsThemForTheRunAndSaysWhy) {
  auto unavailable = std::make_shared<TUnavailableSecretStore>();
  TCredentialStore store(unavailable);
  TCredentialStoreResult result = store.StoreCredentials(Target("s3://AKIA:key@bucket/"), true);
  EXPECT_EQ(result.Keeping, TCredentialKeeping::ckThisRunOnly);
  EXPECT_NE(result.Problem.find("could not be reached: no bus"), std::string::npos)
      << result.Problem;
  EXPECT_NE(result.Problem.find("kept until the program ends"), std::string::npos);
  EXPECT_EQ(result.Problem.find("key@"), std::string::npos);
  EXPECT_EQ(store.ThisRun().LookupSecret({"s3", "bucket", "AKIA"}), "key");
  // Reading still works from the run's copy; a failing service is no error.
  TURL url = Target("s3://AKIA@bucket/");
  ASSERT_TRUE(store.TryGetPasswordAndUser(url));
  EXPECT_EQ(url.Password, "key");
  TURL unknown = Target("s3://OTHER@bucket/");
  EXPECT_FALSE(store.TryGetPasswordAndUser(unknown));

  // Without a secret service at all, the same.
  TCredentialStore none(nullptr);
  EXPECT_EQ(none.StoreCredentials(Target("ssh://me:pw@h/"), true).Keeping,
            TCredentialKeeping::ckThisRunOnly);
}

TEST(CredentialStoreTest, StoringWithoutAUserNameIsRefused) {
  auto persistent = std::make_shared<TMemorySecretStore>();
  TCredentialStore store(persistent);
  try {
    store.StoreCredentials(Target("ssh://h/"), true);
    FAIL() << "no error";
  } catch (const EArgumentException& error) {
    EXPECT_STREQ(error.what(), "To store credentials, a username is required.");
  }
  EXPECT_EQ(persistent->Count(), 0u);
  EXPECT_EQ(store.ThisRun().Count(), 0u);
}

TEST(CredentialStoreTest, ForgettingAUserTakesItsPasswordAndTheDefaultThatNamesIt) {
  auto persistent = std::make_shared<TMemorySecretStore>();
  TCredentialStore store(persistent);
  const std::string defaultUser(cDefaultLogonUser);
  store.StoreCredentials(Target("ssh://anna:a1@h/"), true);
  store.StoreCredentials(Target("ssh://bert:b1@h/"), true); // now the default user
  store.StoreCredentials(Target("ssh://carl:c1@h/"), false);
  ASSERT_EQ(persistent->Count(), 3u);

  // Anna is not the default: her password goes, the default stays Bert.
  EXPECT_TRUE(store.ForgetCredentials(Target("ssh://anna@h/")));
  EXPECT_FALSE(persistent->LookupSecret({"ssh", "h", "anna"}));
  EXPECT_EQ(persistent->LookupSecret({"ssh", "h", defaultUser}), "bert\tb1");
  // Forgetting again, or another host, forgets nothing.
  EXPECT_FALSE(store.ForgetCredentials(Target("ssh://anna@h/")));
  EXPECT_FALSE(store.ForgetCredentials(Target("ssh://bert@other/")));

  // Without a user: the default user of each store and its entry.
  EXPECT_TRUE(store.ForgetCredentials(Target("ssh://h/")));
  EXPECT_EQ(persistent->Count(), 0u);
  EXPECT_EQ(store.ThisRun().Count(), 0u); // carl was this run's default
  TURL any = Target("ssh://h/");
  EXPECT_FALSE(store.TryGetPasswordAndUser(any));
}

TEST(CredentialStoreTest, ForgettingWithASecretServiceThatDoesNotAnswerStillForgetsTheRunsCopy) {
  TCredentialStore store(std::make_shared<TUnavailableSecretStore>());
  store.StoreCredentials(Target("ssh://me:pw@h/"), false);
  EXPECT_THROW(store.ForgetCredentials(Target("ssh://me@h/")), ESecretStoreUnavailable);
  EXPECT_EQ(store.ThisRun().Count(), 0u);
}

} // namespace
} // namespace norvane
