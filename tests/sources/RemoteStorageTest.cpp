// The sign-in state machine of the storage service base: one sign-in per
// target, a new prompt only after a refusal, remembered failures and
// cancellations, and no sign-in left running whatever ends it.
#include "sources/RemoteStorage.h"

#include "platform/Exceptions.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace norvane {
namespace {

/// Hands out scripted credentials and records what was stored.
class TScriptedLoginHelper : public IUserLoginHelper {
public:
  /// Called with the URL and pIgnoreStoredValues; may change the URL or raise.
  std::function<void(TURL&, bool)> OnAuthenticate = [](TURL&, bool) {};
  // Decides how accepted credentials are written back: Saved leads to a persistent store,
  // Temporary to one that isn't.
  TStoredLoginKind Stored = TStoredLoginKind::None;
  // Atomic because sign-ins may run on threads other than the one that reads the count.
  std::atomic<int> Prompts{0};
  // One entry per prompt: false when stored values may be used, true when they must be passed over
  // after a refusal.
  std::vector<bool> IgnoreStoredPerPass;
  std::vector<std::pair<std::string, bool>> StoredPasswords; // password, persistent

  // Counts and records before the script runs, so a prompt that raises, such as a cancelled one,
  // is counted too.
  void Authenticate(TURL& pURL, bool pIgnoreStoredValues) override {
    ++Prompts;
    IgnoreStoredPerPass.push_back(pIgnoreStoredValues);
    OnAuthenticate(pURL, pIgnoreStoredValues);
  }
  TStoredLoginKind FindStoredLogin(const TURL&) override { return Stored; }
  void StoreCredentials(const TURL& pURL, bool pPersistent) override {
    StoredPasswords.emplace_back(pURL.Password, pPersistent);
  }
};

/// A target that accepts one password; each attempt runs OnAttempt first.
class TTestService : public TBaseRemoteStorageService {
public:
  // The helper may be null; the sign-in then has only the credentials in the URL and nobody to ask
  // for others.
  explicit TTestService(std::shared_ptr<IUserLoginHelper> pHelper)
      : TBaseRemoteStorageService(TURL::Create("https://files.example.com/share")),
        fHelper(std::move(pHelper)) {}

  std::string AcceptedPassword = "right";
  std::function<void(TURL&)> OnAttempt = [](TURL&) {};
  std::atomic<int> Attempts{0};

  void Delete(const std::shared_ptr<IHierarchicalBase>&, bool) override {}
  void Upload(const std::string&, const std::shared_ptr<IHierarchicalBase>&) override {}
  void Download(const std::shared_ptr<IHierarchicalBase>&, const std::string&) override {}
  void Copy(const std::string&, const std::string&) override {}

protected:
  // The attempt is counted before OnAttempt, so one that raises there counts as well and never
  // reaches the password check. Success turns "right" into "right+token", which lets the tests see
  // that the changed URL is the one kept and stored.
  void PerformAuthentication(TURL& pURL) override {
    ++Attempts;
    OnAttempt(pURL);
    if (pURL.Password != AcceptedPassword)
      throw EOSError("Not authenticated", cNotAuthenticatedCode);
    pURL.Password += "+token"; // what a sign-in adds to the URL is kept
  }
  std::shared_ptr<IUserLoginHelper> GetUserLoginHelper() override { return fHelper; }

private:
  std::shared_ptr<IUserLoginHelper> fHelper;
};

// Returns 0 for a successful sign-in. Only EOSError becomes a code; other exceptions pass through
// to the caller.
uint32_t CodeOfAuthenticate(TBaseRemoteStorageService& pService) {
  try {
    pService.Authenticate();
  } catch (const EOSError& error) {
    return error.ErrorCode();
  }
  return 0;
}

// The first pass sends "stale" and is refused, the second ignores stored values and sends "right".
// That makes two prompts and two attempts, but a single store, since refused credentials are never
// written.
TEST(RemoteStorageSignInTest, WrongStoredCredentialsAskOnceMoreAndStoreTheRightOnes) {
  auto helper = std::make_shared<TScriptedLoginHelper>();
  helper->Stored = TStoredLoginKind::Saved;
  helper->OnAuthenticate = [](TURL& pURL, bool pIgnoreStored) {
    pURL.Username = "anna";
    pURL.Password = pIgnoreStored ? "right" : "stale";
  };
  TTestService service(helper);
  service.Authenticate();
  EXPECT_EQ(service.GetAuthenticationState(), TAuthenticationState::Authenticated);
  EXPECT_EQ(helper->IgnoreStoredPerPass, (std::vector<bool>{false, true}));
  EXPECT_EQ(service.Attempts.load(), 2);
  EXPECT_EQ(service.GetBaseURL().Password, "right+token");
  // Fatal, because the next line reads element 0.
  ASSERT_EQ(helper->StoredPasswords.size(), 1u);
  EXPECT_EQ(helper->StoredPasswords[0], std::make_pair(std::string("right+token"), true));
  service.Authenticate(); // signed in: no second attempt
  EXPECT_EQ(service.Attempts.load(), 2);
}

TEST(RemoteStorageSignInTest, TemporaryLoginsAreRewrittenAsTemporary) {
  auto helper = std::make_shared<TScriptedLoginHelper>();
  helper->Stored = TStoredLoginKind::Temporary;
  helper->OnAuthenticate = [](TURL& pURL, bool) { pURL.Password = "right"; };
  TTestService service(helper);
  service.Authenticate();
  ASSERT_EQ(helper->StoredPasswords.size(), 1u);
  EXPECT_FALSE(helper->StoredPasswords[0].second);
}

TEST(RemoteStorageSignInTest, CancelledPromptStaysCancelledUntilReset) {
  auto helper = std::make_shared<TScriptedLoginHelper>();
  // The prompt itself raises, so the target is never tried.
  helper->OnAuthenticate = [](TURL&, bool) { throw EOSError("Cancelled", cCancelledCode); };
  TTestService service(helper);
  EXPECT_EQ(CodeOfAuthenticate(service), cCancelledCode);
  EXPECT_EQ(service.GetAuthenticationState(), TAuthenticationState::Cancelled);
  EXPECT_EQ(CodeOfAuthenticate(service), cCancelledCode);
  EXPECT_EQ(helper->Prompts.load(), 1); // no second prompt
  // Without the reset the remembered cancellation would be raised again and the new script below
  // would never run.
  service.ResetAuthentication();
  helper->OnAuthenticate = [](TURL& pURL, bool) { pURL.Password = "right"; };
  EXPECT_EQ(CodeOfAuthenticate(service), 0u);
  EXPECT_EQ(helper->Prompts.load(), 2);
  EXPECT_EQ(service.GetAuthenticationState(), TAuthenticationState::Authenticated);
}

/// How an attempt ends, and the state and code the sign-in then ends with.
struct TAttemptOutcome {
  const char* Name;
  // Runs inside PerformAuthentication in place of a normal answer from the target.
  std::function<void()> Raise;
  TAuthenticationState State;
  // May differ from the first error: code 5 is raised once, and later calls get
  // cNotAuthenticatedCode. A cancellation keeps its own code.
  uint32_t LaterCode; // what the next Authenticate raises at once
};

TEST(RemoteStorageSignInTest, EveryFailureEndsTheSignInAndIsRememberedUntilReset) {
  const std::vector<TAttemptOutcome> cases = {
      {"cancelled", [] { throw EOSError("Cancelled", cCancelledCode); },
       TAuthenticationState::Cancelled, cCancelledCode},
      {"access denied", [] { throw EOSError("Access denied", 5); }, TAuthenticationState::Failed,
       cNotAuthenticatedCode},
      {"not an EOSError", [] { throw std::runtime_error("parser broke"); },
       TAuthenticationState::Failed, cNotAuthenticatedCode},
      {"program exception", [] { throw EConvertError("bad token"); }, TAuthenticationState::Failed,
       cNotAuthenticatedCode},
  };
  for (const TAttemptOutcome& outcome : cases) {
    SCOPED_TRACE(outcome.Name);
    auto helper = std::make_shared<TScriptedLoginHelper>();
    helper->OnAuthenticate = [](TURL& pURL, bool) { pURL.Password = "right"; };
    TTestService service(helper);
    service.OnAttempt = [&](TURL&) { outcome.Raise(); };
    // The cases raise different types, and not all are EOSError, so CodeOfAuthenticate would let
    // some of them escape.
    EXPECT_ANY_THROW(service.Authenticate());
    EXPECT_EQ(service.GetAuthenticationState(), outcome.State);
    EXPECT_EQ(CodeOfAuthenticate(service), outcome.LaterCode);
    // Still one after two calls: the second raised from the remembered state without reaching the
    // target.
    EXPECT_EQ(service.Attempts.load(), 1);
    service.ResetAuthentication();
    // The failing script has to go as well, or the sign-in after the reset would end the same way.
    service.OnAttempt = [](TURL&) {};
    EXPECT_EQ(CodeOfAuthenticate(service), 0u);
    EXPECT_EQ(service.GetAuthenticationState(), TAuthenticationState::Authenticated);
  }
}

TEST(RemoteStorageSignInTest, ARefusalWithoutAnyoneToAskFailsInsteadOfRetryingForEver) {
  TTestService service(nullptr);
  // Differs from whatever the URL holds, so the one attempt is sure to be refused.
  service.AcceptedPassword = "never sent";
  EXPECT_EQ(CodeOfAuthenticate(service), cNotAuthenticatedCode);
  EXPECT_EQ(service.Attempts.load(), 1);
  EXPECT_EQ(service.GetAuthenticationState(), TAuthenticationState::Failed);
}

TEST(RemoteStorageSignInTest, WithoutHelperTheURLsOwnCredentialsSignIn) {
  TTestService service(nullptr);
  // Works on a copy; the service sees the password only once SetBaseURL hands it back.
  TURL url = service.GetBaseURL();
  url.Password = "right";
  service.SetBaseURL(url);
  EXPECT_EQ(CodeOfAuthenticate(service), 0u);
  EXPECT_EQ(service.GetBaseURL().Password, "right+token");
}

// The inner call runs on the thread that is doing the sign-in. Waiting for the outcome, as a
// second thread does, would mean waiting for itself, so it has to raise.
TEST(RemoteStorageSignInTest, SigningInAgainFromInsideTheSignInRaisesInsteadOfHanging) {
  TTestService service(nullptr);
  std::string innerError;
  service.OnAttempt = [&](TURL&) {
    try {
      service.Authenticate();
    } catch (const EInvalidOperation& error) {
      innerError = error.what();
      // Passing the exception on lets it end the outer attempt too, which is how the service comes
      // to be Failed.
      throw;
    }
  };
  EXPECT_THROW(service.Authenticate(), EInvalidOperation);
  EXPECT_EQ(innerError, "A target should not have to be authenticated twice at the same time.");
  EXPECT_EQ(service.GetAuthenticationState(), TAuthenticationState::Failed);
}

TEST(RemoteStorageSignInTest, SecondThreadWaitsForTheRunningSignInAndSharesItsSuccess) {
  auto helper = std::make_shared<TScriptedLoginHelper>();
  std::mutex mutex;
  std::condition_variable changed;
  bool inSecondPass = false;
  bool release = false;
  helper->OnAuthenticate = [&](TURL& pURL, bool pIgnoreStored) {
    pURL.Password = pIgnoreStored ? "right" : "stale";
    if (pIgnoreStored) {
      // The first pass was refused; the prompt of the second pass is open.
      std::unique_lock lock(mutex);
      inSecondPass = true;
      changed.notify_all();
      // Waiting gives up the mutex, so the test thread can see inSecondPass and later set release.
      changed.wait(lock, [&] { return release; });
    }
  };
  TTestService service(helper);
  // The async policy forces a thread of its own; a deferred call would not start before get, and
  // the prompt would never open.
  auto first = std::async(std::launch::async, [&] { return CodeOfAuthenticate(service); });
  {
    std::unique_lock lock(mutex);
    // The predicate is tested before sleeping, so a notification sent before this wait began is
    // not lost.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return inSecondPass; }));
  }
  // While the first thread waits for its prompt, the second must wait for
  // the outcome rather than fail on the refusal of the first pass.
  auto second = std::async(std::launch::async, [&] { return CodeOfAuthenticate(service); });
  // A timeout means the second call is still waiting; had it failed on the first refusal, its
  // result would be ready by now.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  {
    // Set under the mutex so that the change can't fall between the prompt's test of release and
    // its going to sleep.
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  EXPECT_EQ(first.get(), 0u);
  EXPECT_EQ(second.get(), 0u);
  // Both prompts belong to the first thread, one for "stale" and one for "right".
  EXPECT_EQ(helper->Prompts.load(), 2); // the second thread never prompted
  EXPECT_EQ(service.Attempts.load(), 2);
}

TEST(RemoteStorageBaseTest, BasePathWithoutSchemeIsAFileURL) {
  // The empty overrides only make the class concrete; the test looks at how the inherited
  // constructors split the text into a URL.
  class TFromText : public TBaseRemoteStorageService {
  public:
    using TBaseRemoteStorageService::TBaseRemoteStorageService;
    void Delete(const std::shared_ptr<IHierarchicalBase>&, bool) override {}
    void Upload(const std::string&, const std::shared_ptr<IHierarchicalBase>&) override {}
    void Download(const std::shared_ptr<IHierarchicalBase>&, const std::string&) override {}
    void Copy(const std::string&, const std::string&) override {}

  protected:
    void PerformAuthentication(TURL&) override {}
  };
  TFromText drive(std::string("/mnt/data/share"));
  EXPECT_EQ(drive.GetBaseURL().Protocol, "file");
  EXPECT_EQ(drive.GetBaseURL().Path, "/mnt/data/share");
  // The colon after the drive letter must not be read as the end of a scheme, and the backslashes
  // stay as they are.
  TFromText windowsDrive(std::string("D:\\Data"));
  EXPECT_EQ(windowsDrive.GetBaseURL().Protocol, "file");
  EXPECT_EQ(windowsDrive.GetBaseURL().Path, "D:\\Data");
  TFromText web(std::string("https://anna@files.example.com/site/docs"));
  EXPECT_EQ(web.GetBaseURL().Protocol, "https");
  EXPECT_EQ(web.GetBaseURL().Host, "files.example.com");
  EXPECT_EQ(web.GetBaseURL().Username, "anna");
  // Building a service doesn't sign in; the state stays None until Authenticate is called.
  EXPECT_EQ(drive.GetAuthenticationState(), TAuthenticationState::None);
}

} // namespace
} // namespace norvane
