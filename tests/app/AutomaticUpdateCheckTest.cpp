// The main window's automatic update check: made with the window, it runs
// its schedule on a thread of its own (under a fake clock here) and is
// stopped through its token when the window goes; a thread that overstays
// the stop is left to end and its result dropped.
#include "app/MainForm.h"
#include "app/UpdateCheckCommand.h"
#include "tests/app/MainWindowTestSupport.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using test::TMainWindowTest;

constexpr auto cHang = std::chrono::seconds(60);

// Every wait is recorded and lasts until cancellation (or, when not
// honoured, until Release).
class TBlockingClock : public IUpdateCheckClock {
public:
  explicit TBlockingClock(bool pHonourCancellation = true)
      : fHonourCancellation(pHonourCancellation) {}
  TDateTime Now() override { return 46000.5; }
  bool Wait(uint32_t pMs, const ICancellationIndicator* pCancellation) override {
    std::unique_lock lock(fLock);
    fWaits.push_back(pMs);
    fChanged.notify_all();
    while (!fReleased && !(fHonourCancellation && pCancellation &&
                           pCancellation->IsCancellationRequested()))
      fChanged.wait_for(lock, std::chrono::milliseconds(5));
    return fReleased;
  }
  /// The waits so far, once there is one (bounded by a hang).
  std::vector<uint32_t> FirstWaits() {
    std::unique_lock lock(fLock);
    fChanged.wait_for(lock, cHang, [this] { return !fWaits.empty(); });
    return fWaits;
  }
  void Release() {
    std::lock_guard lock(fLock);
    fReleased = true;
    fChanged.notify_all();
  }

private:
  bool fHonourCancellation;
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<uint32_t> fWaits;
  bool fReleased = false;
};

class AutomaticUpdateCheckTest : public TMainWindowTest {
protected:
  AutomaticUpdateCheckTest() : TMainWindowTest("norvane-autoupdate") {}
  void SetUp() override {
    TMainWindowTest::SetUp();
    SetAutomaticUpdateCheckClock(&fClock);
    SetAutomaticUpdateCheckArticleNumber(17);
  }
  void TearDown() override {
    TMainWindowTest::TearDown();
    SetAutomaticUpdateCheckClock(nullptr);
    SetAutomaticUpdateCheckArticleNumber(std::nullopt);
  }
  TBlockingClock fClock;
};

TEST_F(AutomaticUpdateCheckTest, TheWindowsStartSchedulesItAndItsExitStopsIt) {
  TMainForm& window = MakeWindow();
  TAutomaticUpdateCheck* check = window.AutomaticUpdateCheck();
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(check->IsStarted());
  // The schedule's first step: the ten seconds after start-up.
  EXPECT_EQ(fClock.FirstWaits(), std::vector<uint32_t>{10000});
  EXPECT_EQ(check->Outcome(), std::nullopt);

  window.Dispose();
  // Stopped through its token, and ended: nothing was checked.
  EXPECT_EQ(check->Outcome(), TAutomaticCheckRun::Cancelled);
}

TEST_F(AutomaticUpdateCheckTest, AManualCheckStopsTheAutomaticOne) {
  TMainForm& window = MakeWindow();
  TAutomaticUpdateCheck* check = window.AutomaticUpdateCheck();
  ASSERT_NE(check, nullptr);
  ASSERT_EQ(fClock.FirstWaits(), std::vector<uint32_t>{10000});
  // What a manual check does first: the automatic one ends at its wait,
  // through its token, without anything checked.
  CancelAutomaticUpdateChecks();
  const auto deadline = std::chrono::steady_clock::now() + cHang;
  while (!check->Outcome() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(check->Outcome(), TAutomaticCheckRun::Cancelled);
}

TEST_F(AutomaticUpdateCheckTest, ARestrictedStartOrABuildWithoutArticleNumberSchedulesNone) {
  SetAutomaticUpdateCheckArticleNumber(0);
  EXPECT_EQ(MakeWindow().AutomaticUpdateCheck(), nullptr);
  fWindow->Dispose();
  fWindow.reset();
  SetAutomaticUpdateCheckArticleNumber(17);
  TGlobalOptions::SetCommandLine("/RESTRICTED");
  EXPECT_EQ(MakeWindow().AutomaticUpdateCheck(), nullptr);
}

TEST(AutomaticUpdateCheckStopTest, AThreadThatOverstaysIsLeftToEndAndItsResultDropped) {
  TBlockingClock clock(false); // ignores the token
  std::atomic<int> results{0};
  TAutomaticCheckHooks hooks;
  hooks.MainWindowReady = [] { return true; };
  hooks.LoadState = [] { return TAutoCheckState{}; };
  hooks.SaveState = [](const TAutoCheckState&) {};
  hooks.Check = [] {
    TUpdateCheckResult result;
    result.Outcome = TUpdateCheckOutcome::Newer;
    return result;
  };
  auto token = std::make_shared<TCancellationToken>();
  {
    TAutomaticUpdateCheck check(
        clock, hooks, [&results](const TUpdateCheckResult&) { ++results; }, token);
    check.Start();
    ASSERT_EQ(clock.FirstWaits().size(), 1u);
    EXPECT_FALSE(check.Stop(std::chrono::milliseconds(0)));
    EXPECT_TRUE(token->IsCancellationRequested());
  }
  // The thread goes on to its end, without a result.
  clock.Release();
  const auto deadline = std::chrono::steady_clock::now() + cHang;
  while (token.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(token.use_count(), 1) << "the thread did not end";
  EXPECT_EQ(results, 0);
}

} // namespace
} // namespace norvane
