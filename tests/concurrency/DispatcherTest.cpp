// The hand-over to the main thread: queued calls wait for the pump, waiting
// calls return their exception, a closed pump releases its waiters.
#include "concurrency/Dispatcher.h"

#include "ThreadingTestSupport.h"
#include "platform/Exceptions.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace norvane {
namespace {

using testing::TThreadingFixture;

// The inherited fPump is the pump that the static TDispatcher calls are expected to reach, and
// fSink gives the messages and exceptions reported meanwhile.
class DispatcherTest : public TThreadingFixture {};

TEST_F(DispatcherTest, QueuedCallsRunOnlyWhenTheMainThreadPumps) {
  std::atomic<int> ran{0};
  std::thread::id ranOn;
  std::thread producer([&] {
    EXPECT_FALSE(TDispatcher::IsMainThread());
    TDispatcher::Queue([&] {
      ranOn = std::this_thread::get_id();
      ++ran;
    });
    // Off the main thread the pump does nothing.
    EXPECT_EQ(TDispatcher::ProcessPending(), 0u);
  });
  // Once the producer has ended, its Queue call has returned, so a count of 0 in ran shows a call
  // still waiting and not one yet to be queued.
  producer.join();
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(fPump->PendingCount(), 1u);
  EXPECT_TRUE(TDispatcher::IsMainThread());
  EXPECT_EQ(TDispatcher::ProcessPending(), 1u);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(DispatcherTest, SynchronizeWaitsForThePumpAndPassesTheExceptionBack) {
  std::atomic<bool> returned{false};
  std::string caught;
  int value = 0;
  std::thread worker([&] {
    TDispatcher::Synchronize([&] { value = 42; });
    try {
      TDispatcher::Synchronize([] { throw EInvalidOperation("bad call"); });
    } catch (const EInvalidOperation& e) {
      caught = e.Message();
    }
    returned = true;
  });
  // The main thread has to pump here before it joins: each Synchronize blocks the worker until its
  // call has run, so joining first would leave both threads waiting. The worker sets returned
  // last, after both calls, and that ends the loop.
  ASSERT_TRUE(fPump->ProcessUntil([&] { return returned.load(); }, 10000));
  worker.join();
  EXPECT_EQ(value, 42);
  EXPECT_EQ(caught, "bad call");
}

TEST_F(DispatcherTest, SynchronizeOnTheMainThreadRunsAtOnce) {
  bool ran = false;
  // Waiting in the queue would hang, as the thread that waits is the one that has to pump.
  TDispatcher::Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(fPump->PendingCount(), 0u);
}

TEST_F(DispatcherTest, ClosingThePumpReleasesWaitersAndDropsLaterCalls) {
  std::atomic<bool> released{false};
  std::thread worker([&] {
    EXPECT_THROW(TDispatcher::Synchronize([] { FAIL() << "must not run"; }),
                 EApplicationTerminated);
    released = true;
  });
  // The call must be in the queue before Close, so that the test meets a waiter already pending
  // and not a Synchronize made on a closed pump.
  ASSERT_TRUE(testing::WaitUntil([&] { return fPump->PendingCount() == 1; }));
  fPump->Close();
  worker.join();
  EXPECT_TRUE(released.load());
  TDispatcher::Queue([] { FAIL() << "dropped calls never run"; });
  EXPECT_EQ(fPump->ProcessPending(), 0u);
  EXPECT_TRUE(fSink->HasMessageContaining("dropped"));
}

TEST_F(DispatcherTest, ExceptionOfAQueuedCallGoesToTheHandlerAndTheNextCallStillRuns) {
  bool second = false;
  TDispatcher::Queue([] { throw EInvalidOperation("queued failure"); });
  TDispatcher::Queue([&] { second = true; });
  // The call that throws counts as processed too, which gives 2.
  EXPECT_EQ(TDispatcher::ProcessPending(), 2u);
  EXPECT_TRUE(second);
  ASSERT_EQ(fSink->Exceptions().size(), 1u);
  EXPECT_NE(fSink->Exceptions()[0].find("queued failure"), std::string::npos);
}

TEST_F(DispatcherTest, CallsQueuedByACallWaitForTheNextRound) {
  int runs = 0;
  // The call queues itself again, so a pump that ran until its queue was empty would not return. A
  // round takes what was pending at its start: one run, one call left over.
  std::function<void()> requeue = [&] {
    ++runs;
    TDispatcher::Queue(requeue);
  };
  TDispatcher::Queue(requeue);
  EXPECT_EQ(TDispatcher::ProcessPending(), 1u);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(fPump->PendingCount(), 1u);
}

TEST_F(DispatcherTest, TryQueueWaitsForThePumpLikeQueue) {
  std::atomic<int> ran{0};
  bool queued = false;
  std::thread worker([&] { queued = TDispatcher::TryQueue([&] { ++ran; }); });
  worker.join();
  EXPECT_TRUE(queued);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(TDispatcher::ProcessPending(), 1u);
  EXPECT_EQ(ran.load(), 1);
}

TEST(DispatcherDefaultTest, WithoutADispatcherTryQueueDropsTheCallOnEveryThread) {
  // These tests do not use the fixture, so they clear the installed dispatcher themselves.
  TDispatcher::Install(nullptr);
  std::atomic<int> ran{0};
  // Starts as true so that the false checked below can come only from TryQueue.
  bool queuedByWorker = true;
  std::thread worker([&] { queuedByWorker = TDispatcher::TryQueue([&] { ++ran; }); });
  worker.join();
  EXPECT_FALSE(queuedByWorker);
  EXPECT_FALSE(TDispatcher::TryQueue([&] { ++ran; }));
  EXPECT_EQ(TDispatcher::ProcessPending(), 0u);
  EXPECT_EQ(ran.load(), 0);
}

TEST(DispatcherDefaultTest, WithoutADispatcherCallsRunAtOnceOnTheCallingThread) {
  TDispatcher::Install(nullptr);
  std::thread::id ranOn;
  // With no dispatcher Queue runs the call in place, whereas TryQueue drops it and returns false.
  std::thread worker([&] { TDispatcher::Queue([&] { ranOn = std::this_thread::get_id(); }); });
  // Read before the join: a joined thread reports the default id, which would also equal a ranOn
  // that was never set.
  std::thread::id workerId = worker.get_id();
  worker.join();
  EXPECT_EQ(ranOn, workerId);
  int value = 0;
  TDispatcher::Synchronize([&] { value = 7; });
  EXPECT_EQ(value, 7);
  EXPECT_EQ(TDispatcher::ProcessPending(), 0u);
}

} // namespace
} // namespace norvane
