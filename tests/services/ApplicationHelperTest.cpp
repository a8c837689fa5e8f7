/*
 * Checks how TApplicationHelper carries out requests through the hooks an application installs,
 * and how it runs calls queued for the main thread. The tests hand it lambdas that write into
 * local variables, then read the outcome from those variables and from the debug lines kept by the
 * fixture's sink. Hooks, sink and dispatcher are shared by the whole process. The fixture
 * therefore clears the first two after each test, while a test that installs a pump dispatcher
 * closes and removes it itself.
 */
#include "services/ApplicationHelper.h"

#include "concurrency/Dispatcher.h"
#include "platform/Diagnostics.h"
#include "platform/SystemInfo.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace norvane {
namespace {

// Keeps debug lines and drops ordinary messages and exceptions. The lock is needed because a
// worker thread logs through it in the termination test.
class TDebugLines : public IMessageSink {
public:
  void Write(std::string_view, TMessageLevel, std::string_view) override {}
  void HandleException(std::exception_ptr, std::string_view) override {}
  // Always on, so that code which asks before it logs still delivers its lines.
  bool DebugLogActive() const override { return true; }
  void DebugLog(std::string_view pText, int) override {
    std::lock_guard lock(fLock);
    fLines.emplace_back(pText);
  }
  bool Has(std::string_view pLine) const {
    std::lock_guard lock(fLock);
    // A line counts only when it is equal as a whole, so a changed wording in the helper fails the
    // tests.
    return std::find(fLines.begin(), fLines.end(), pLine) != fLines.end();
  }

private:
  mutable std::mutex fLock;
  std::vector<std::string> fLines;
};

class ApplicationHelperHooksTest : public ::testing::Test {
protected:
  void SetUp() override { SetMessageSink(fSink); }
  void TearDown() override {
    // The hooks refer to locals of a test body that has already ended, so they must be gone before
    // anything can call them again.
    TApplicationHelper::SetHooks({});
    TApplicationHelper::SetModalStartHook(nullptr);
    SetMessageSink(nullptr);
  }
  std::shared_ptr<TDebugLines> fSink = std::make_shared<TDebugLines>();
};

// The worker is joined before the pump runs. The "schedule" line is therefore written by the
// worker, while the hook can run only inside ProcessUntil(), on this thread.
TEST_F(ApplicationHelperHooksTest, TerminateSecureFromAWorkerTerminatesOnTheMainThread) {
  auto pump = std::make_shared<TPumpDispatcher>();
  TDispatcher::Install(pump);
  std::atomic<bool> terminated{false};
  std::thread::id terminatedOn;
  TApplicationHooks hooks;
  hooks.Terminate = [&] {
    // Written before the atomic flag is set, so whoever sees the flag also sees the id.
    terminatedOn = std::this_thread::get_id();
    terminated = true;
  };
  TApplicationHelper::SetHooks(hooks);
  std::thread([] { TApplicationHelper::TerminateSecure(); }).join();
  EXPECT_TRUE(fSink->Has("Application.TerminateSecure - schedule termination"));
  EXPECT_TRUE(pump->ProcessUntil([&] { return terminated.load(); }, 10000));
  EXPECT_EQ(terminatedOn, std::this_thread::get_id());
  EXPECT_TRUE(fSink->Has("Application.TerminateSecure - terminate"));
  pump->Close();
  TDispatcher::Install(nullptr);
}

TEST_F(ApplicationHelperHooksTest, RefusedElevationLeavesTheProgramRunning) {
  int saves = 0;
  std::vector<std::string> starts;
  TApplicationHooks hooks;
  hooks.SaveSettingsIfIntended = [&] { ++saves; };
  hooks.StartProgram = [&](std::string_view pExe, std::string_view pParameters, bool pElevated) {
    starts.push_back(std::string(pExe) + "|" + std::string(pParameters) +
                     (pElevated ? "|elevated" : ""));
    // Returning false plays the refusal; a start without elevation succeeds.
    return !pElevated; // the user refuses the elevation
  };
  TApplicationHelper::SetHooks(hooks);
  const std::string exe = TSystemInfo::ExecutablePath();

  // The settings are saved before the outcome of the start is known, so saves is 1 even though
  // Restart() fails. Termination must depend on a successful start, or a refusal would close the
  // program with no successor.
  EXPECT_FALSE(TApplicationHelper::Restart(true, "/TRAY"));
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(starts, std::vector<std::string>{exe + "|/TRAY|elevated"});
  EXPECT_FALSE(fSink->Has("Application.TerminateSecure - schedule termination"));

  EXPECT_TRUE(TApplicationHelper::Restart(false, "/A /B"));
  EXPECT_EQ(starts.back(), exe + "|/A /B");
  EXPECT_TRUE(fSink->Has("Application.TerminateSecure - schedule termination"));
}

// SetModalStartHook() returns the hook it replaces, which lets a dialog restore it on closing.
// Only one such hook is active at a time: "dialog" stands in for "first", while the application's
// own hook runs before it on both calls.
TEST_F(ApplicationHelperHooksTest, ModalStartTellsTheApplicationThenTheHookWhichCanBePutBack) {
  std::vector<std::string> calls;
  TApplicationHooks hooks;
  hooks.ModalStarted = [&] { calls.push_back("application"); };
  TApplicationHelper::SetHooks(hooks);
  TApplicationHelper::SetModalStartHook([&] { calls.push_back("first"); });
  auto previous = TApplicationHelper::SetModalStartHook([&] { calls.push_back("dialog"); });
  TApplicationHelper::NotifyModalStarted();
  TApplicationHelper::SetModalStartHook(previous); // the dialog closes
  TApplicationHelper::NotifyModalStarted();
  EXPECT_EQ(calls, (std::vector<std::string>{"application", "dialog", "application", "first"}));
}

TEST_F(ApplicationHelperHooksTest, PumpMessagesRunsThePendingMainThreadCalls) {
  auto pump = std::make_shared<TPumpDispatcher>();
  TDispatcher::Install(pump);
  int ran = 0;
  // Joined before pumping, so both calls are pending and the count of 2 is certain. They run on
  // this thread, so ran needs no lock.
  std::thread([&] {
    TDispatcher::Queue([&] { ++ran; });
    TDispatcher::Queue([&] { ++ran; });
  }).join();
  EXPECT_EQ(TApplicationHelper::PumpMessages(), 2u);
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(TApplicationHelper::ProcessPaintMessages(), 0u);
  pump->Close();
  TDispatcher::Install(nullptr);
}

TEST_F(ApplicationHelperHooksTest, MainFormVisibilityComesFromTheShell) {
  // Without a hook the answer is false; this relies on earlier tests having cleared theirs.
  EXPECT_FALSE(TApplicationHelper::IsMainFormVisible());
  TApplicationHooks hooks;
  hooks.IsMainFormVisible = [] { return true; };
  TApplicationHelper::SetHooks(hooks);
  EXPECT_TRUE(TApplicationHelper::IsMainFormVisible());
  EXPECT_FALSE(TApplicationHelper::UsesAllUsersData());
}

} // namespace
} // namespace norvane
