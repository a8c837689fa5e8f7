// The dispatcher on the Qt event loop: calls from workers run on the GUI
// thread when its loop (also a nested modal loop) runs, synchronize from the
// GUI thread runs inline, exceptions come back, and a GUI thread that
// cancels a pool whose worker waits in Synchronize does not deadlock.
#include "ui/QtDispatcher.h"

#include "UiTestSupport.h"
#include "concurrency/Dispatcher.h"
#include "concurrency/ThreadingPool.h"
#include "concurrency/ThreadingWorkItems.h"
#include "platform/Exceptions.h"

#include <QDialog>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace norvane {
namespace {

using test::PumpUntil;

std::shared_ptr<TQtDispatcher> Installed() {
  return std::dynamic_pointer_cast<TQtDispatcher>(TDispatcher::Current());
}

TEST(QtDispatcherTest, TheTestMainInstalledItForTheGuiThread) {
  ASSERT_NE(Installed(), nullptr);
  EXPECT_TRUE(TDispatcher::IsMainThread());
  bool onWorker = true;
  std::thread([&] { onWorker = TDispatcher::IsMainThread(); }).join();
  EXPECT_FALSE(onWorker);
}

TEST(QtDispatcherTest, QueuedCallsRunOnTheGuiThreadWhenTheLoopRuns) {
  std::atomic<int> ran{0};
  QThread* ranOn = nullptr;
  std::thread([&] {
    for (int i = 0; i < 3; ++i)
      TDispatcher::Queue([&, i] {
        EXPECT_EQ(ran.load(), i); // in the order queued
        ranOn = QThread::currentThread();
        ++ran;
      });
  }).join();
  EXPECT_EQ(ran.load(), 0);
  ASSERT_TRUE(PumpUntil([&] { return ran.load() == 3; }));
  EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
}

TEST(QtDispatcherTest, AWorkerThatQueuesWhileTheLoopRunsIsAnsweredEachTime) {
  // The worker is joined only at the end and queues its next call only once
  // the last one ran, so every wake-up is posted while the loop runs and only
  // the dispatcher orders what the two threads hand each other (a wake-up
  // that carried memory the worker wrote would be a race to ThreadSanitizer).
  constexpr int kCalls = 40;
  std::atomic<int> ran{0};
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    for (int i = 0; i < kCalls && !stop.load(); ++i) {
      TDispatcher::Queue([&] { ++ran; });
      while (ran.load() <= i && !stop.load())
        std::this_thread::yield();
    }
  });
  const bool answered = PumpUntil([&] { return ran.load() == kCalls; });
  stop = true;
  worker.join();
  EXPECT_TRUE(answered) << ran.load() << " of " << kCalls << " calls ran";
}

TEST(QtDispatcherTest, SynchronizeOnTheGuiThreadRunsInline) {
  bool ran = false;
  TDispatcher::Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(QtDispatcherTest, SynchronizeFromAWorkerWaitsForTheLoopAndGetsTheException) {
  std::atomic<bool> done{false};
  std::atomic<int> value{0};
  std::string failure;
  std::thread worker([&] {
    TDispatcher::Synchronize([&] { value = 42; });
    try {
      TDispatcher::Synchronize([] { throw EInvalidOperation("refused on the GUI thread"); });
    } catch (const EInvalidOperation& e) {
      failure = e.what();
    }
    done = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(value.load(), 42);
  EXPECT_EQ(failure, "refused on the GUI thread");
}

TEST(QtDispatcherTest, ANestedModalLoopAnswersWorkers) {
  QDialog dialog;
  std::atomic<bool> answered{false};
  std::thread worker;
  QTimer::singleShot(0, &dialog, [&] {
    worker = std::thread([&] {
      TDispatcher::Synchronize([&] {
        answered = true;
        dialog.accept();
      });
    });
  });
  // exec() returns only when the worker's call ran inside its loop.
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  worker.join();
  EXPECT_TRUE(answered.load());
}

// A worker that waits in Synchronize while the GUI thread cancels its pool:
// the GUI thread's wait for the pool's threads runs the pending call, so the
// worker ends and the cancel returns. Both the direct call and the same from
// inside a slot of the event loop.
class QtDispatcherCancelTest : public testing::TestWithParam<bool> {};

TEST_P(QtDispatcherCancelTest, CancellingAPoolWhoseWorkerSynchronizesDoesNotDeadlock) {
  const bool fromSlot = GetParam();
  // Calls that earlier tests left queued would be counted below.
  TDispatcher::ProcessPending();
  std::shared_ptr<TWorkerThreadPool> pool = TWorkerThreadPool::Create();
  std::atomic<bool> entered{false};
  std::atomic<bool> synchronized{false};
  std::atomic<bool> itemEnded{false};
  pool->AddWorkItem(TAsyncProcedure::Create([&] {
    entered = true;
    TDispatcher::Synchronize([&] { synchronized = true; });
    itemEnded = true;
  }));
  // The worker is blocked in Synchronize once its call is pending; the loop
  // must not run meanwhile, or there would be nothing left to deadlock on.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kHangMs);
  while (!(entered.load() && Installed()->PendingCount() >= 1)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the worker never synchronized";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bool cancelled = false;
  auto cancel = [&] {
    pool->TerminateAllThreads(true);
    pool.reset();
    cancelled = true;
  };
  if (fromSlot) {
    QTimer::singleShot(0, cancel);
    ASSERT_TRUE(PumpUntil([&] { return cancelled; }));
  } else {
    cancel();
  }
  EXPECT_TRUE(synchronized.load());
  EXPECT_TRUE(itemEnded.load());
}

INSTANTIATE_TEST_SUITE_P(DirectAndFromTheLoop, QtDispatcherCancelTest, testing::Bool());

} // namespace
} // namespace norvane
