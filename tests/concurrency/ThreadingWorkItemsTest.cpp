// Work items: the status machine, cancellation through tokens, waiting with
// and without a limit, the completion on the main thread, and delayed
// procedures.
#include "ThreadingTestSupport.h"
#include "concurrency/Threading.h"
#include "platform/Exceptions.h"

#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using testing::TGate;
using testing::TThreadingFixture;
using testing::TWorkerPoolFixture;
using testing::WaitUntil;

// An item whose work the test writes inline.
class TTestItem : public TBasicWorkItem {
public:
  explicit TTestItem(std::function<void(TTestItem&)> pWork = nullptr,
                     std::shared_ptr<ICancellationIndicator> pToken = nullptr)
      : TBasicWorkItem(std::move(pToken)), fWork(std::move(pWork)) {}
  void DoWork() override {
    // Items made without work are driven by hand through SetStatus and Finished, so an empty
    // function is a valid case.
    if (fWork)
      fWork(*this);
  }
  void Terminate() override {
    // Counted before the base class acts, so a test can tell how often cancellation called
    // Terminate, whatever the base makes of the call.
    ++fTerminateCalls;
    TBasicWorkItem::Terminate();
  }
  std::atomic<int> fTerminateCalls{0};
  std::atomic<int> fWorkDoneCalls{0};

protected:
  // Counts the completion step only. Tests compare it with zero to show that a completion is still
  // queued or was dropped.
  void WorkDone() override { ++fWorkDoneCalls; }

private:
  std::function<void(TTestItem&)> fWork;
};

TEST(CancellationTokenTest, CancelOnAnUnusedHolderDoesNothingAndALaterTokenIsFresh) {
  CancellationToken holder;
  // No token exists yet, so there is nothing to cancel, and the call must not be remembered for
  // the token made by the conversion below.
  holder.Cancel();
  std::shared_ptr<ICancellationToken> token = holder;
  ASSERT_TRUE(token);
  EXPECT_FALSE(token->IsCancellationRequested());
}

TEST(CancellationTokenTest, ResetLeavesTheOldTokenCancelledAndHandsOutAFreshOne) {
  CancellationToken holder;
  std::shared_ptr<ICancellationIndicator> old = holder;
  holder.Cancel();
  // Detaches the cancelled token and does not revive it. Whoever still holds the old one keeps
  // seeing the cancellation, while the next conversion creates a new token.
  holder.Reset();
  std::shared_ptr<ICancellationIndicator> fresh = holder;
  EXPECT_TRUE(old->IsCancellationRequested());
  EXPECT_FALSE(fresh->IsCancellationRequested());
  EXPECT_NE(old, fresh);
  // Reset without an explicit Cancel also cancels the detached token.
  holder.Reset();
  // This token was never cancelled explicitly. Reset does it, so work still watching a detached
  // token is not left running without anyone able to stop it.
  EXPECT_TRUE(fresh->IsCancellationRequested());
}

TEST(CancellationTokenTest, ThreadsConvertingAnEmptyHolderAtOnceGetTheSameToken) {
  CancellationToken holder;
  constexpr int kThreads = 8;
  // One slot per thread, so the writes need no lock. The slots are read only after the joins.
  std::vector<std::shared_ptr<ICancellationToken>> seen(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // Holds the threads until the last one has been created, so that their first calls of Get
      // overlap as much as possible. Started one by one, the first would often be done before the
      // next began.
      while (!go.load())
        std::this_thread::yield();
      seen[i] = holder.Get();
    });
  go = true;
  for (auto& thread : threads)
    thread.join();
  // If two threads had each created a token, a later Cancel would reach only some of the holders.
  for (const auto& token : seen)
    EXPECT_EQ(token, seen[0]);
}

TEST(WorkItemStatusTest, CanceledIsFinalAndTerminateRunsOnce) {
  auto item = std::make_shared<TTestItem>();
  EXPECT_EQ(item->GetStatus(), TTaskStatus::Created);
  item->SetStatus(TTaskStatus::Running);
  item->SetStatus(TTaskStatus::Canceled);
  // The repeated status must not call Terminate again, so the count checked below stays at 1.
  item->SetStatus(TTaskStatus::Canceled);
  // None of these may replace Canceled. A worker that reports Completed late must not turn a
  // cancelled item into a successful one.
  for (TTaskStatus later : {TTaskStatus::Running, TTaskStatus::Completed, TTaskStatus::Paused})
    item->SetStatus(later);
  EXPECT_EQ(item->GetStatus(), TTaskStatus::Canceled);
  EXPECT_EQ(item->fTerminateCalls.load(), 1);
  EXPECT_TRUE(item->IsCancellationRequested());
}

TEST(WorkItemStatusTest, ACancelledTokenCancelsTheItemAtItsNextStatusQuery) {
  auto token = TCustomCancellationToken::Construct();
  auto item = std::make_shared<TTestItem>(nullptr, token);
  item->SetStatus(TTaskStatus::Running);
  EXPECT_FALSE(item->IsCancellationRequested());
  token->Cancel();
  // The token does not push its state into the item. This query notices the cancellation and moves
  // the item to Canceled, which the next line then reads.
  EXPECT_TRUE(item->IsCancellationRequested());
  EXPECT_EQ(item->GetStatus(), TTaskStatus::Canceled);
  EXPECT_TRUE(item->CheckCanceled());
}

TEST(WorkItemStatusTest, StatusNamesFollowTheEnumerationContract) {
  EXPECT_EQ(EnumTypeName(TTaskStatus::Created), "TTaskStatus");
  EXPECT_EQ(EnumIdentifier(TTaskStatus::TimedOut), "TimedOut");
  // A value outside the enumeration gives an empty name and no exception.
  EXPECT_EQ(EnumIdentifier(static_cast<TTaskStatus>(99)), "");
  EXPECT_EQ(EnumIdentifier(TPriority::Highest), "Highest");
}

TEST(WorkItemWaitTest, WaitForReturnsAtOnceForAnEndedItemAndTimesOutOtherwise) {
  auto item = std::make_shared<TTestItem>();
  // A limit of 0 only asks for the current state: false for an item that has not ended, true once
  // it is cancelled.
  EXPECT_FALSE(item->WaitFor(0));
  EXPECT_FALSE(item->WaitFor(20));
  item->SetStatus(TTaskStatus::Canceled);
  EXPECT_TRUE(item->WaitFor(0));
  // The wait without a limit must see that the item has already ended. If it relied on a later
  // wake-up, the test would hang here.
  EXPECT_TRUE(item->WaitFor());
}

TEST(WorkItemWaitTest, WaitersOnSeveralThreadsWakeWhenTheItemCompletes) {
  auto item = std::make_shared<TTestItem>();
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      if (item->WaitFor())
        ++woken;
    });
  // Nothing makes sure that the waiters are already blocked. One that arrives after the completion
  // must return true as well, so the count is 4 in either order.
  item->SetStatus(TTaskStatus::Running);
  item->SetStatus(TTaskStatus::Completed);
  for (auto& waiter : waiters)
    waiter.join();
  EXPECT_EQ(woken.load(), 4);
}

TEST(WorkItemWaitTest, AnUnlimitedWaitEndsWhenTheItemsTokenIsCancelled) {
  auto token = TCustomCancellationToken::Construct();
  auto item = std::make_shared<TTestItem>(nullptr, token);
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    EXPECT_TRUE(item->WaitFor());
    returned = true;
  });
  // Nobody sets a status on the item, so the waiting thread has to notice the token by itself. The
  // wait then returns true, since a cancelled item counts as ended.
  token->Cancel();
  waiter.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(item->GetStatus(), TTaskStatus::Canceled);
}

class WorkItemFinishTest : public TThreadingFixture {};

TEST_F(WorkItemFinishTest, FinishedOnAWorkerHandsTheCompletionToTheMainThread) {
  auto item = std::make_shared<TTestItem>();
  std::thread::id eventThread;
  std::shared_ptr<IWorkItem> eventItem;
  // The handler only records its thread and its item, and the checks follow after the pump has
  // run.
  item->SetOnWorkDone([&](const std::shared_ptr<IWorkItem>& pItem) {
    eventThread = std::this_thread::get_id();
    eventItem = pItem;
  });
  item->SetStatus(TTaskStatus::Completed);
  std::weak_ptr<TTestItem> weak = item;
  // The worker drops its own copy before it ends. After the reset below, only the queued call can
  // still hold the item.
  std::thread worker([item]() mutable {
    item->Finished();
    item.reset();
  });
  worker.join();
  // Finished has returned on the worker, but it must only have queued the completion, not run it
  // there.
  EXPECT_EQ(item->fWorkDoneCalls.load(), 0);
  item.reset();
  // The queued call keeps the item alive until it has run.
  EXPECT_FALSE(weak.expired());
  // One call is processed, so the event and WorkDone arrive together in a single queued
  // completion.
  EXPECT_EQ(fPump->ProcessPending(), 1u);
  EXPECT_EQ(eventThread, std::this_thread::get_id());
  ASSERT_TRUE(eventItem);
  EXPECT_EQ(std::static_pointer_cast<TTestItem>(eventItem)->fWorkDoneCalls.load(), 1);
  eventItem.reset();
  // The handler held the last reference. Expiry shows that the pump keeps nothing of a call it has
  // run.
  EXPECT_TRUE(weak.expired());
}

TEST_F(WorkItemFinishTest, ACompletionForAnItemCancelledMeanwhileDoesNothing) {
  auto item = std::make_shared<TTestItem>();
  bool eventRan = false;
  item->SetOnWorkDone([&](const std::shared_ptr<IWorkItem>&) { eventRan = true; });
  item->SetStatus(TTaskStatus::Completed);
  std::thread([item] { item->Finished(); }).join();
  // The order matters: the completion is already queued when the item is cancelled, so the queued
  // call has to look at the status again when it runs.
  item->SetStatus(TTaskStatus::Canceled);
  fPump->ProcessPending();
  EXPECT_FALSE(eventRan);
  EXPECT_EQ(item->fWorkDoneCalls.load(), 0);
}

TEST_F(WorkItemFinishTest, WithoutSynchronizedCompletionTheWorkerRunsIt) {
  auto item = std::make_shared<TTestItem>();
  // With this off, Finished calls WorkDone directly on the calling thread, and the pump has
  // nothing pending afterwards.
  item->SetFireOnWorkDoneSynchronized(false);
  item->SetStatus(TTaskStatus::Completed);
  std::thread([item] { item->Finished(); }).join();
  EXPECT_EQ(item->fWorkDoneCalls.load(), 1);
  EXPECT_EQ(fPump->PendingCount(), 0u);
}

TEST(WorkItemFinishNoDispatcherTest, WithoutADispatcherTheCompletionRunsOnTheWorkerOnce) {
  // This test has no fixture, so it makes sure by itself that no dispatcher is installed that
  // could take the completion.
  TDispatcher::Install(nullptr);
  auto pool = TWorkerThreadPool::Create();
  std::atomic<int> completions{0};
  std::atomic<bool> onWorker{false};
  std::thread::id testThread = std::this_thread::get_id();
  auto item = TAsyncProcedure::Create([] {}, nullptr,
                                      [&] {
                                        onWorker = std::this_thread::get_id() != testThread;
                                        ++completions;
                                      });
  pool->AddWorkItem(item);
  ASSERT_TRUE(item->WaitFor(10000));
  // WaitFor can return before the completion has run. The item leaves the pool only after that, so
  // a count of zero makes the two checks below reliable.
  ASSERT_TRUE(WaitUntil([&] { return pool->WorkItemsCount() == 0; }));
  EXPECT_EQ(completions.load(), 1);
  EXPECT_TRUE(onWorker.load());
}

// ---------------------------------------------------------------------------

class DelayedProcedureTest : public TWorkerPoolFixture {
protected:
  void SetUp() override {
    TWorkerPoolFixture::SetUp();
    // Needs fPool, which the SetUp of the base class creates, so that call has to come first.
    fPool->SetMinWorkerThreads(2);
  }
};

TEST_F(DelayedProcedureTest, RunsAfterItsDelayOnAWorker) {
  // A delay of 0 is the edge case: the procedure must still run on a worker and not inside
  // AddWorkItem.
  for (int delay : {0, 120}) {
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    auto item = std::make_shared<TDelayedProcedure>(
        [&] {
          ranOn = std::this_thread::get_id();
          ran = true;
        },
        delay, true);
    fPool->AddWorkItem(item);
    // The procedure refers to locals of this pass, so the item has to end before the pass does.
    ASSERT_TRUE(item->WaitFor(10000)) << "delay " << delay;
    EXPECT_TRUE(ran.load());
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_EQ(item->GetStatus(), TTaskStatus::Completed);
  }
}

TEST_F(DelayedProcedureTest, CancelledDuringTheDelayItNeverRuns) {
  auto token = TCustomCancellationToken::Construct();
  std::atomic<bool> ran{false};
  auto item = std::make_shared<TDelayedProcedure>([&] { ran = true; }, 60000, true, token);
  fPool->AddWorkItem(item);
  // The item has to be in its delay before the cancel, or the test would only show that a queued
  // item is skipped.
  ASSERT_TRUE(WaitUntil([&] { return item->GetStatus() == TTaskStatus::Running; }));
  token->Cancel();
  // The cancellation ends the 60 s delay within a slice.
  ASSERT_TRUE(item->WaitFor(10000));
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(item->GetStatus(), TTaskStatus::Canceled);
}

TEST_F(DelayedProcedureTest, OnTheMainThreadItRunsThroughThePump) {
  // No atomic is needed: the procedure runs inside ProcessUntil on the same thread that reads the
  // flag.
  bool ran = false;
  std::thread::id ranOn;
  auto item = std::make_shared<TDelayedProcedure>(
      [&] {
        ranOn = std::this_thread::get_id();
        ran = true;
      },
      10, false);
  fPool->AddWorkItem(item);
  // With false as its last argument the item leaves its procedure to the main thread, so it runs
  // only while the test processes the pump.
  ASSERT_TRUE(fPump->ProcessUntil([&] { return ran; }, 10000));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(DelayedProcedureTest, APausedPoolHoldsTheDelay) {
  std::atomic<bool> ran{false};
  // Long enough that the test sees it waiting however slowly it is scheduled.
  auto item = std::make_shared<TDelayedProcedure>([&] { ran = true; }, 1000, true);
  fPool->AddWorkItem(item);
  ASSERT_TRUE(WaitUntil([&] { return item->GetStatus() == TTaskStatus::Running; }));
  fPool->SetPaused(true);
  // Pausing the pool changes the status of its running item before SetPaused returns, hence no
  // poll.
  EXPECT_EQ(item->GetStatus(), TTaskStatus::Paused);
  // A paused item does not get past its next check, however long it waits.
  EXPECT_FALSE(item->WaitFor(1500));
  EXPECT_FALSE(ran.load());
  fPool->SetPaused(false);
  ASSERT_TRUE(item->WaitFor(10000));
  EXPECT_TRUE(ran.load());
}

/// A delayed procedure that tells which status its own worker read last, so
/// a test knows when a pause or a resume has reached the item's wait.
class TStatusSeeingProcedure : public TDelayedProcedure {
public:
  TStatusSeeingProcedure(TThreadProcedure pMethod, int pDelay)
      : TDelayedProcedure(std::move(pMethod), pDelay, true) {}
  TTaskStatus GetStatus() override {
    // The base class decides the status and this override only notes the answer. It works because
    // the waiting code of the item asks through this virtual method.
    const TTaskStatus status = TDelayedProcedure::GetStatus();
    // The test thread reads the status too (the pool does when it pauses).
    if (std::this_thread::get_id() != fTestThread)
      fWorkerSaw.store(status);
    return status;
  }
  // Starts as Created, a value the test does not wait for, so a match with Paused or Running comes
  // from a real read by the worker.
  std::atomic<TTaskStatus> fWorkerSaw{TTaskStatus::Created};

private:
  // Taken when the object is constructed, so the item has to be created on the test thread for the
  // comparison to tell the two apart.
  const std::thread::id fTestThread = std::this_thread::get_id();
};

TEST_F(DelayedProcedureTest, APauseAndResumeDuringTheDelayDoNotShortenIt) {
  // Pausing and resuming wake the waiting item; a woken slice must still last
  // its full length, or every pause would cut a slice short.
  constexpr int kDelay = 400;
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> ran{false};
  // A plain value: the procedure writes it before it sets ran, and the test reads it only after it
  // has seen ran as true.
  Clock::time_point ranAt;
  auto item = std::make_shared<TStatusSeeingProcedure>(
      [&] {
        ranAt = Clock::now();
        ran = true;
      },
      kDelay);
  // Taken before the item is queued. Time spent in the queue can only lengthen the measured span,
  // so it cannot fail the check on a slow machine.
  Clock::time_point queuedAt = Clock::now();
  fPool->AddWorkItem(item);
  ASSERT_TRUE(WaitUntil([&] { return item->GetStatus() == TTaskStatus::Running; }));
  // Each change is held until the item's worker has read it: a resume and a
  // pause at once would pass its wait unseen. The time paused counts toward
  // the delay, so on a slow machine the delay may end first.
  auto seen = [&](TTaskStatus pStatus) {
    // Also satisfied once the procedure has run, because from then on the worker may not read the
    // status again and the poll would last until its limit.
    return WaitUntil([&] { return item->fWorkerSaw.load() == pStatus || ran.load(); });
  };
  int pausesSeen = 0;
  for (int i = 0; i < 6 && !ran.load(); ++i) {
    fPool->SetPaused(true);
    ASSERT_TRUE(seen(TTaskStatus::Paused));
    // The poll may have ended because the procedure ran, so a pause counts only when the worker
    // really read it.
    pausesSeen += item->fWorkerSaw.load() == TTaskStatus::Paused ? 1 : 0;
    fPool->SetPaused(false);
    ASSERT_TRUE(seen(TTaskStatus::Running));
  }
  // Without at least one pause seen by the worker, the check of the duration would pass without
  // testing anything.
  EXPECT_GT(pausesSeen, 0);
  ASSERT_TRUE(item->WaitFor(10000));
  ASSERT_TRUE(ran.load());
  // Only a lower bound. Slices cut short by the pauses would add up to less than 400 ms, while a
  // slow machine may take longer.
  EXPECT_GE(ranAt - queuedAt, std::chrono::milliseconds(kDelay));
}

TEST_F(DelayedProcedureTest, AsyncProcedureRunsItsCompletionOnTheMainThreadButNotAfterACancel) {
  std::atomic<bool> worked{false};
  bool done = false;
  auto item = TAsyncProcedure::Create([&] { worked = true; }, nullptr, [&] { done = true; });
  fPool->AddWorkItem(item);
  ASSERT_TRUE(fPump->ProcessUntil([&] { return done; }, 10000));
  EXPECT_TRUE(worked.load());

  auto token = TCustomCancellationToken::Construct();
  // Cancelled before it is queued, so the item must end without its work being called.
  token->Cancel();
  bool cancelledDone = false;
  std::atomic<bool> cancelledWorked{false};
  auto cancelled = TAsyncProcedure::Create([&] { cancelledWorked = true; }, token,
                                           [&] { cancelledDone = true; });
  fPool->AddWorkItem(cancelled);
  ASSERT_TRUE(cancelled->WaitFor(10000));
  // Once the item has left the pool, a completion it wrongly queued would be pending. Processing
  // the pump next gives it the chance to run and be caught.
  ASSERT_TRUE(WaitUntil([&] { return fPool->WorkItemsCount() == 0; }));
  fPump->ProcessPending();
  EXPECT_FALSE(cancelledWorked.load());
  EXPECT_FALSE(cancelledDone);
}

TEST_F(DelayedProcedureTest, CreateAndQueueUsesTheGlobalPool) {
  std::atomic<int> ran{0};
  std::shared_ptr<IWorkItem> first = TAsyncProcedure::CreateAndQueue([&] { ++ran; });
  std::shared_ptr<IWorkItem> second = TDelayedProcedure::CreateAndQueue([&] { ++ran; }, nullptr);
  // Both procedures refer to the local counter, so the test has to wait for both before it
  // returns.
  ASSERT_TRUE(first->WaitFor(10000));
  ASSERT_TRUE(second->WaitFor(10000));
  EXPECT_EQ(ran.load(), 2);
}

} // namespace
} // namespace norvane
