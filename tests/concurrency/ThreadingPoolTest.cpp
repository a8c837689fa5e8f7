// The worker pool: queue order, cancellation and dropped items, failures in
// work items, worker growth and idle end, the load ceiling, destruction while
// workers are busy, and many producers at once.
#include "ThreadingTestSupport.h"
#include "concurrency/Threading.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using testing::TGate;
using testing::TWorkerPoolFixture;
using testing::WaitUntil;

// An item that runs a function; the test writes the work inline.
class TFuncItem : public TBasicWorkItem {
public:
  // The token is optional; without one, the item can still be cancelled directly through the pool.
  explicit TFuncItem(std::function<void(TFuncItem&)> pWork,
                     std::shared_ptr<ICancellationIndicator> pToken = nullptr)
      : TBasicWorkItem(std::move(pToken)), fWork(std::move(pWork)) {}
  // Passes the item itself, so that the function can poll CheckCanceled or read its own status.
  void DoWork() override { fWork(*this); }

private:
  std::function<void(TFuncItem&)> fWork;
};

// A marked item, found by its interface.
class TUninterruptableItem : public TFuncItem, public INonInterruptable {
public:
  using TFuncItem::TFuncItem;
};

// Blocks its worker until the gate opens or it is cancelled.
std::shared_ptr<TFuncItem> MakeGateItem(TGate& pGate, TGate* pStarted = nullptr) {
  // The gate is captured by reference and the started gate as a pointer that may be null. Both
  // must outlive the item's run.
  return std::make_shared<TFuncItem>([&pGate, pStarted](TFuncItem& pSelf) {
    if (pStarted)
      pStarted->Open();
    // Waits in short slices rather than once without limit, so that a cancel is noticed between
    // two slices and the worker is not stuck until the gate opens.
    while (!pGate.Wait(5)) {
      if (pSelf.CheckCanceled())
        return;
    }
  });
}

// Tests that need a known queue call HoldSingleWorker first, add their items while the one worker
// is blocked, and then open fGate. A test that never opens it relies on cancellation to free the
// worker, which the gate item checks for.
class WorkerPoolTest : public TWorkerPoolFixture {
protected:
  /// A pool of one worker held by a gate item, so that what is added next waits in the queue.
  void HoldSingleWorker() {
    // The limit comes before the first item, so that no second worker can start and take what the
    // test wants to keep queued.
    fPool->SetMaxRunningThreads(1);
    fPool->AddWorkItem(MakeGateItem(fGate, &fGateStarted));
    // Once the gate item has started it has left the queue, so QueueLength afterwards counts just
    // the items added later.
    ASSERT_TRUE(fGateStarted.Wait());
  }

  TGate fGate;
  TGate fGateStarted;
  // Counted by the pool's all-done callback. That callback may still run on a
  // worker after a test body has returned (the last item's end is reported
  // after its waiter wakes, and the pool goes only in TearDown), so the
  // fixture owns what it counts, as it owns the gates.
  std::atomic<int> fAllDoneCalls{0};
  std::atomic<int> fTerminatedAllDoneCalls{0};
};

// One row of the order test: how items are added and the order of ids in which they must run.
struct TPoolOrderCase {
  const char* Name;
  bool UseLIFO;
  // Each step adds items with the given priority: one item per step, or a batch.
  std::vector<std::pair<std::vector<int>, int>> Steps; // (ids, 0 Normal / 1 Highest / 2 default)
  // True adds the ids of a step in one AddWorkItems call, false adds them one at a time. The two
  // differ in what the pool sees, not in the ids.
  bool Batch;
  std::vector<int> Expected;
};

class WorkerPoolOrderTest : public WorkerPoolTest,
                            public ::testing::WithParamInterface<TPoolOrderCase> {};

// Builds the whole queue while the worker is held, then lets that one worker drain it, so the
// recorded ids show the queue order and nothing else. For HighestBeforeWaitingNormal the queue
// grows from 1, 2 to 3, 1, 2 and then 4, 3, 1, 2, since a Highest item goes in front of everything
// waiting, earlier Highest items included.
TEST_P(WorkerPoolOrderTest, ItemsRunInQueueOrder) {
  const TPoolOrderCase& order = GetParam();
  HoldSingleWorker();
  fPool->SetUseLIFO(order.UseLIFO);
  std::mutex lock;
  std::vector<int> ran;
  std::vector<std::shared_ptr<IWorkItem>> all;
  auto make = [&](int pId) {
    // The id is captured by value because each item needs its own, while the lock and the list are
    // shared by reference.
    auto item = std::make_shared<TFuncItem>([&, pId](TFuncItem&) {
      std::lock_guard guard(lock);
      ran.push_back(pId);
    });
    all.push_back(item);
    return item;
  };
  for (const auto& [ids, priority] : order.Steps) {
    if (order.Batch) {
      std::vector<std::shared_ptr<IWorkItem>> batch;
      for (int id : ids)
        batch.push_back(make(id));
      // A batch with Highest ends up reversed: 1, 2, 3 runs as 3, 2, 1, the same as adding them
      // singly with that priority.
      fPool->AddWorkItems(batch, priority == 1 ? TPriority::Highest : TPriority::Normal);
      continue;
    }
    for (int id : ids) {
      // Priority 2 uses the overload without a priority, the one whose order SetUseLIFO changes in
      // the first two cases.
      if (priority == 2)
        fPool->AddWorkItem(make(id));
      else
        fPool->AddWorkItem(make(id), priority == 1 ? TPriority::Highest : TPriority::Normal);
    }
  }
  // The count is exact because the held worker cannot take anything yet and the gate item is no
  // longer queued.
  EXPECT_EQ(fPool->QueueLength(), static_cast<int>(all.size()));
  fGate.Open();
  for (const auto& item : all)
    ASSERT_TRUE(item->WaitFor(10000));
  std::lock_guard guard(lock);
  EXPECT_EQ(ran, order.Expected);
}

// The Name of each case becomes part of the test name, so it must be unique and made of letters
// and digits, without spaces.
INSTANTIATE_TEST_SUITE_P(
    Orders, WorkerPoolOrderTest,
    ::testing::Values(
        TPoolOrderCase{"FifoByDefault", false, {{{1, 2, 3}, 2}}, false, {1, 2, 3}},
        TPoolOrderCase{"LifoWhenSet", true, {{{1, 2, 3}, 2}}, false, {3, 2, 1}},
        TPoolOrderCase{
            "HighestBeforeWaitingNormal", false, {{{1, 2}, 0}, {{3, 4}, 1}}, false, {4, 3, 1, 2}},
        TPoolOrderCase{"BatchNormalKeepsArrayOrder", false, {{{1, 2, 3}, 0}}, true, {1, 2, 3}},
        TPoolOrderCase{"BatchHighestRunsLastFirst", false, {{{1, 2, 3}, 1}}, true, {3, 2, 1}}),
    [](const auto& pInfo) { return std::string(pInfo.param.Name); });

// The gates pin the item in each state long enough to read it: fGate keeps it queued, inside shows
// that it has begun, and release keeps it running while the status and the active count are
// checked.
TEST_F(WorkerPoolTest, StatusGoesFromCreatedThroughRunningToCompleted) {
  HoldSingleWorker();
  TGate inside;
  TGate release;
  auto item = std::make_shared<TFuncItem>([&](TFuncItem&) {
    inside.Open();
    release.Wait();
  });
  EXPECT_EQ(item->GetStatus(), TTaskStatus::Created);
  fPool->AddWorkItem(item);
  EXPECT_EQ(item->GetStatus(), TTaskStatus::WaitingToRun);
  EXPECT_TRUE(fPool->ContainsWorkItem(0));
  fGate.Open();
  ASSERT_TRUE(inside.Wait());
  EXPECT_EQ(item->GetStatus(), TTaskStatus::Running);
  EXPECT_EQ(fPool->ActiveThreadCount(), 1);
  release.Open();
  ASSERT_TRUE(item->WaitFor(10000));
  EXPECT_EQ(item->GetStatus(), TTaskStatus::Completed);
}

// The token is cancelled while the item is still queued, so the worker meets it already cancelled.
// It must skip the work and the completion callback, yet still lower the item count, or the
// all-done callback would not come.
TEST_F(WorkerPoolTest, ACancelledItemIsSkippedWithoutFinishedAndStillCountsDown) {
  std::atomic<int> allDone{0};
  fPool->SetOnAllWorkItemsDone([&](bool) { ++allDone; });
  HoldSingleWorker();
  auto token = TCustomCancellationToken::Construct();
  std::atomic<bool> worked{false};
  bool finished = false;
  auto item = std::make_shared<TFuncItem>([&](TFuncItem&) { worked = true; }, token);
  // A plain bool is enough, as completion callbacks are delivered on the main thread by the pump,
  // which is this thread.
  item->SetOnWorkDone([&](const std::shared_ptr<IWorkItem>&) { finished = true; });
  fPool->AddWorkItem(item);
  // The running gate item and the queued one both count, giving 2.
  EXPECT_EQ(fPool->WorkItemsCount(), 2);
  token->Cancel();
  fGate.Open();
  ASSERT_TRUE(WaitUntil([&] { return allDone.load() == 1; }));
  EXPECT_EQ(fPool->WorkItemsCount(), 0);
  // Gives a completion callback that was wrongly posted its chance to run; without this step the
  // check on finished would prove nothing.
  fPump->ProcessPending();
  EXPECT_FALSE(worked.load());
  EXPECT_FALSE(finished);
  EXPECT_EQ(item->GetStatus(), TTaskStatus::Canceled);
}

// With at most one worker the second item has to wait for the first, so its running shows that the
// failure did not stop the pool from working. The sink must hold exactly one report, naming both
// the error text and the class of the failed item.
TEST_F(WorkerPoolTest, AnExceptionInDoWorkReachesTheHandlerCancelsTheItemAndTheWorkerGoesOn) {
  fPool->SetMaxRunningThreads(1);
  auto failing =
      std::make_shared<TFuncItem>([](TFuncItem&) { throw EInvalidOperation("work failed"); });
  std::atomic<bool> next{false};
  auto following = std::make_shared<TFuncItem>([&](TFuncItem&) { next = true; });
  fPool->AddWorkItem(failing);
  fPool->AddWorkItem(following);
  ASSERT_TRUE(failing->WaitFor(10000));
  ASSERT_TRUE(following->WaitFor(10000));
  EXPECT_EQ(failing->GetStatus(), TTaskStatus::Canceled);
  EXPECT_TRUE(next.load());
  std::vector<std::string> reported = fSink->Exceptions();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("work failed"), std::string::npos);
  EXPECT_NE(reported[0].find(failing->GetWorkItemClass()), std::string::npos);
}

// Checks both kinds of cancelled item: those still queued, which must never run, and the running
// gate item, which ends at its own next check.
TEST_F(WorkerPoolTest, CancelAllWorkItemsMarksDroppedItemsCanceledAndReleasesTheirWaiters) {
  std::atomic<int> allDone{0};
  fPool->SetOnAllWorkItemsDone([&](bool) { ++allDone; });
  HoldSingleWorker();
  std::vector<std::shared_ptr<TFuncItem>> queued;
  for (int i = 0; i < 3; ++i) {
    queued.push_back(std::make_shared<TFuncItem>([](TFuncItem&) { FAIL() << "dropped item ran"; }));
    fPool->AddWorkItem(queued.back());
  }
  std::atomic<bool> waiterReleased{false};
  std::thread waiter([&] {
    // Waits without a limit, so the join below returns only if the cancel ended the item. It does
    // not matter whether this thread gets here before or after the cancel.
    EXPECT_TRUE(queued[1]->WaitFor());
    waiterReleased = true;
  });
  // Three dropped from the queue, one running item cancelled.
  EXPECT_EQ(fPool->CancelAllWorkItems(), 4);
  waiter.join();
  EXPECT_TRUE(waiterReleased.load());
  for (const auto& item : queued)
    EXPECT_EQ(item->GetStatus(), TTaskStatus::Canceled);
  // The running item is counted down on its worker once it has noticed the cancel, so the end is
  // waited for rather than checked at once.
  ASSERT_TRUE(WaitUntil([&] { return allDone.load() == 1 && fPool->WorkItemsCount() == 0; }));
  EXPECT_EQ(fPool->QueueLength(), 0);
}

// An item that, when cancelled, tries to queue a follow-up on the same pool.
class TRequeueOnCancelItem : public TFuncItem {
public:
  // Holds the pool by plain reference, so the pool must outlive any call to Terminate. The
  // follow-up is owned here and reaches the pool only from there.
  TRequeueOnCancelItem(TWorkerThreadPool& pPool, std::shared_ptr<IWorkItem> pFollowUp)
      : TFuncItem([](TFuncItem&) {}), fPool(pPool), fFollowUp(std::move(pFollowUp)) {}
  void Terminate() override {
    TFuncItem::Terminate();
    // Runs in the middle of the pool's own cancel call, the moment at which an add has to be
    // refused.
    fAccepted = fPool.AddWorkItem(fFollowUp);
  }
  TWorkerThreadPool& fPool;
  std::shared_ptr<IWorkItem> fFollowUp;
  // Starts as true so that the test sees false only if Terminate really ran and the add was
  // refused.
  std::atomic<bool> fAccepted{true};
};

// A refused item must not be left pending: it is set to Canceled, so that anyone waiting for it is
// released. The refusal shows in the return value and in a logged message.
TEST_F(WorkerPoolTest, AnItemAddedWhileAllItemsAreCancelledIsRefusedVisiblyAndItsWaiterReleased) {
  HoldSingleWorker();
  auto followUp = std::make_shared<TFuncItem>([](TFuncItem&) { FAIL() << "refused item ran"; });
  auto requeuer = std::make_shared<TRequeueOnCancelItem>(*fPool, followUp);
  fPool->AddWorkItem(requeuer);
  fPool->CancelAllWorkItems();
  EXPECT_FALSE(requeuer->fAccepted.load());
  EXPECT_EQ(followUp->GetStatus(), TTaskStatus::Canceled);
  // A wait of 0 succeeds only if the item has already ended.
  EXPECT_TRUE(followUp->WaitFor(0));
  EXPECT_TRUE(fSink->HasMessageContaining("cancelling all its workitems"));
  // Once the cancel is over, items are accepted again.
  auto later = std::make_shared<TFuncItem>([](TFuncItem&) {});
  EXPECT_TRUE(fPool->AddWorkItem(later));
  EXPECT_TRUE(later->WaitFor(10000));
  EXPECT_EQ(later->GetStatus(), TTaskStatus::Completed);
}

// Dropping the pool fires the all-done callback with its terminated flag set, and an add made from
// inside that callback must raise rather than queue work nobody would run.
TEST_F(WorkerPoolTest, AddingWhileThePoolIsDestroyedRaisesAndTheCallbackSeesTerminated) {
  // The callback runs during fPool.reset(), when fPool itself is already null, so it needs the
  // plain pointer taken beforehand.
  TWorkerThreadPool* raw = fPool.get();
  std::string message;
  std::atomic<int> terminatedCalls{0};
  fPool->SetOnAllWorkItemsDone([&, raw](bool pTerminated) {
    if (!pTerminated)
      return;
    ++terminatedCalls;
    try {
      raw->AddWorkItem(std::make_shared<TFuncItem>([](TFuncItem&) {}));
    } catch (const EInvalidOperation& e) {
      message = e.Message();
    }
  });
  HoldSingleWorker();
  auto queued = std::make_shared<TFuncItem>([](TFuncItem&) {});
  fPool->AddWorkItem(queued);
  fPool.reset();
  EXPECT_EQ(message, "New workitems cannot be added to a threadpool that is destroying.");
  EXPECT_EQ(terminatedCalls.load(), 1);
  EXPECT_EQ(queued->GetStatus(), TTaskStatus::Canceled);
}

// The item never looks at its cancel state, so the pool gives up after the time set here, logs
// that, and leaves the worker behind. The reset must return even though release is still closed.
TEST_F(WorkerPoolTest, DestroyingWithABusyWorkerThatIgnoresCancellationAbandonsItSafely) {
  fPool->SetMaxTimeUntilHardTerminate(50);
  TGate release;
  TGate started;
  std::atomic<bool> returned{false};
  auto stubborn = std::make_shared<TFuncItem>([&](TFuncItem&) {
    started.Open();
    release.Wait(); // Ignores every request to stop.
    returned = true;
  });
  fPool->AddWorkItem(stubborn);
  ASSERT_TRUE(started.Wait());
  fPool.reset(); // Returns after the time-out; the worker is left running.
  EXPECT_TRUE(fSink->HasMessageContaining("Terminating worker Thread with work item" +
                                          stubborn->GetWorkItemClass() + " the hard way."));
  // The abandoned worker still owns what it uses and ends on its own.
  release.Open();
  ASSERT_TRUE(stubborn->WaitFor(10000));
  // The work function writes to locals of this test, so the test must not end before the function
  // is through with them.
  ASSERT_TRUE(WaitUntil([&] { return returned.load(); }));
  // The function ran to its end, but the cancel came first and its status stays.
  EXPECT_EQ(stubborn->GetStatus(), TTaskStatus::Canceled);
}

// The pool takes the abandoned item off its count at once, so the count is 0 after the forced end
// and 1 with the later item. If the old worker lowered the count again on coming back, it would
// read 0 while the later item is still running.
TEST_F(WorkerPoolTest, AnAbandonedWorkersItemIsWrittenOffAndDoesNotCountDownALaterItem) {
  fPool->SetMaxTimeUntilHardTerminate(50);
  TGate release;
  TGate started;
  auto stubborn = std::make_shared<TFuncItem>([&](TFuncItem&) {
    started.Open();
    release.Wait();
  });
  fPool->AddWorkItem(stubborn);
  ASSERT_TRUE(started.Wait());
  fPool->TerminateAllThreads(true);
  EXPECT_EQ(fPool->WorkItemsCount(), 0);
  EXPECT_EQ(fPool->ThreadCount(), 0);

  // Holds the later item open, so that the count has a known value of 1 when the old worker
  // returns.
  TGate laterRelease;
  TGate laterStarted;
  auto later = std::make_shared<TFuncItem>([&](TFuncItem&) {
    laterStarted.Open();
    laterRelease.Wait();
  });
  fPool->AddWorkItem(later);
  ASSERT_TRUE(laterStarted.Wait());
  // The abandoned worker comes back and ends; it must not count the later item down.
  std::weak_ptr<TFuncItem> weakStubborn = stubborn;
  // With the test's own reference gone, the weak pointer expires only when the abandoned worker
  // has let go of the item, which is the sign that it has come back.
  stubborn.reset();
  release.Open();
  ASSERT_TRUE(WaitUntil([&] { return weakStubborn.expired(); }));
  EXPECT_EQ(fPool->WorkItemsCount(), 1);
  laterRelease.Open();
  ASSERT_TRUE(later->WaitFor(10000));
  ASSERT_TRUE(WaitUntil([&] { return fPool->WorkItemsCount() == 0; }));
}

// None of the 40 items ends unless it is cancelled, so whichever are running and whichever still
// wait, all must finish as Canceled.
TEST_F(WorkerPoolTest, DestroyingWhileManyItemsRunCancelsThemAndWaitsForTheWorkers) {
  fPool->SetMinWorkerThreads(4);
  std::vector<std::shared_ptr<TFuncItem>> items;
  std::atomic<int> started{0};
  std::atomic<int> inside{0};
  for (int i = 0; i < 40; ++i) {
    items.push_back(std::make_shared<TFuncItem>([&](TFuncItem& pSelf) {
      ++started;
      ++inside;
      while (!pSelf.CheckCanceled())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      --inside;
    }));
    fPool->AddWorkItem(items.back());
  }
  // Without this wait the pool could be gone before a single item ran, and the test would never
  // meet a busy worker.
  ASSERT_TRUE(WaitUntil([&] { return started.load() >= 1; }));
  // Letting go of the last owner reference stops everything before it returns.
  fPool.reset();
  // Checked without waiting: the workers must have left their items by the time reset returns.
  EXPECT_EQ(inside.load(), 0);
  for (const auto& item : items)
    EXPECT_EQ(item->GetStatus(), TTaskStatus::Canceled);
  EXPECT_FALSE(fSink->HasMessageContaining("the hard way"));
}

// The pool comes straight from make_shared instead of Create, so its end depends on the reference
// count alone. The item functions capture nothing, which lets them finish wherever the shutdown
// takes place.
TEST_F(WorkerPoolTest, APoolMadeWithoutAnOwnerHandleShutsDownWhenItsLastReferenceGoes) {
  auto pool = std::make_shared<TWorkerThreadPool>();
  pool->SetMinWorkerThreads(2);
  std::vector<std::shared_ptr<TFuncItem>> items;
  for (int i = 0; i < 6; ++i) {
    items.push_back(std::make_shared<TFuncItem>([](TFuncItem& pSelf) {
      while (!pSelf.CheckCanceled())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    pool->AddWorkItem(items.back());
  }
  std::weak_ptr<TWorkerThreadPool> weak = pool;
  pool.reset();
  // A worker may have held the last reference for a moment; the pool then
  // shuts down on that worker.
  ASSERT_TRUE(WaitUntil([&] { return weak.expired(); }));
  // The weak pointer expires as soon as the last reference goes, before the destructor is through,
  // so the items are still waited for one by one.
  for (const auto& item : items)
    ASSERT_TRUE(item->WaitFor(10000));
}

// Searches by tag, by interface and by a caller's own test, first with the items queued behind the
// gate and then after they have ended.
TEST_F(WorkerPoolTest, ContainsWorkItemFindsQueuedAndRunningItemsByTagAndByInterface) {
  HoldSingleWorker();
  auto tagged = std::make_shared<TFuncItem>([](TFuncItem&) {});
  tagged->SetTag(7);
  fPool->AddWorkItem(tagged);
  EXPECT_TRUE(fPool->ContainsWorkItem(7));
  EXPECT_FALSE(fPool->ContainsWorkItem(8));
  // The items so far do not implement the marker interface, so the search fails until the marked
  // one is added.
  EXPECT_FALSE(fPool->ContainsWorkItemOf<INonInterruptable>());
  fPool->AddWorkItem(std::make_shared<TUninterruptableItem>([](TFuncItem&) {}));
  EXPECT_TRUE(fPool->ContainsWorkItemOf<INonInterruptable>());
  EXPECT_TRUE(fPool->ContainsWorkItemIf(
      [](IWorkItem& pItem) { return dynamic_cast<TUninterruptableItem*>(&pItem) != nullptr; }));
  fGate.Open();
  ASSERT_TRUE(WaitUntil([&] { return fPool->WorkItemsCount() == 0; }));
  // The test still owns the tagged item, but the pool must no longer find it once it is done.
  EXPECT_FALSE(fPool->ContainsWorkItem(7));
  EXPECT_FALSE(fPool->ContainsWorkItem(0));
}

// An empty pool without workers is simply inactive and returns false. Counted items without a
// worker to run them are a broken state, which is produced here by a limit of 0 threads.
TEST_F(WorkerPoolTest, WorkItemsActiveRaisesWhenItemsAreCountedButNoWorkerExists) {
  EXPECT_FALSE(fPool->WorkItemsActive());
  fPool->SetMaxRunningThreads(0);
  auto item = std::make_shared<TFuncItem>([](TFuncItem&) {});
  fPool->AddWorkItem(item);
  EXPECT_EQ(fPool->ThreadCount(), 0);
  try {
    fPool->WorkItemsActive();
    FAIL() << "expected EInvalidOperation";
  } catch (const EInvalidOperation& e) {
    EXPECT_EQ(e.Message(),
              "TWorkerThreadPool should have worker threads in case it has worker items.");
  }
  // An item that never had a worker is still cancelled when the pool goes.
  fPool.reset();
  EXPECT_EQ(item->GetStatus(), TTaskStatus::Canceled);
}

// Values outside 0 to 100 are moved to the nearer end: 150 is stored as 100 and -5 as 0, while 55
// stays.
TEST_F(WorkerPoolTest, MaxCpuUsageIsClampedToAPercentage) {
  const std::pair<int, int> cases[] = {{150, 100}, {-5, 0}, {0, 0}, {55, 55}, {100, 100}};
  for (const auto& [value, stored] : cases) {
    fPool->SetMaxCpuUsage(value);
    EXPECT_EQ(fPool->MaxCpuUsage(), stored) << value;
  }
}

// Setting one limit past the other moves the other. With a minimum of 4, lowering the maximum to 2
// brings the minimum down to 1, not 2; raising the minimum to 6 then lifts the maximum from 2 to
// 6.
TEST_F(WorkerPoolTest, MinAndMaxThreadsAdjustEachOther) {
  fPool->SetMaxRunningThreads(10);
  fPool->SetMinWorkerThreads(4);
  fPool->SetMaxRunningThreads(2);
  EXPECT_EQ(fPool->MinWorkerThreads(), 1);
  fPool->SetMinWorkerThreads(6);
  EXPECT_EQ(fPool->MaxRunningThreads(), 6);
}

// With a load ceiling of 0 the pool may not add workers beyond the minimum of 1, although the
// thread limit would allow 8.
TEST_F(WorkerPoolTest, WithNoLoadAllowanceThePoolNeverGrowsBeyondOneWorker) {
  fPool->SetMaxCpuUsage(0);
  fPool->SetMinWorkerThreads(1);
  fPool->SetMaxRunningThreads(8);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::vector<std::shared_ptr<TFuncItem>> items;
  for (int i = 0; i < 20; ++i) {
    items.push_back(std::make_shared<TFuncItem>([&](TFuncItem&) {
      int now = ++running;
      int seen = most.load();
      // Keeps the highest count seen without a lock. A failed exchange reloads seen, so if now is
      // 2 and another worker has just stored 3, the loop stops and the 3 stays.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      --running;
    }));
    fPool->AddWorkItem(items.back());
  }
  for (const auto& item : items)
    ASSERT_TRUE(item->WaitFor(10000));
  EXPECT_EQ(most.load(), 1);
  EXPECT_LE(fPool->ThreadCount(), 1);
}

// The counterpart of the test above: the ceiling is 0 again, but up to the minimum of 3 it does
// not hold workers back.
TEST_F(WorkerPoolTest, BelowMinWorkerThreadsWorkersAreAddedWhateverTheLoad) {
  fPool->SetMaxCpuUsage(0);
  fPool->SetMinWorkerThreads(3);
  TGate release;
  std::atomic<int> inside{0};
  std::vector<std::shared_ptr<TFuncItem>> items;
  for (int i = 0; i < 3; ++i) {
    items.push_back(std::make_shared<TFuncItem>([&](TFuncItem&) {
      ++inside;
      release.Wait();
    }));
    fPool->AddWorkItem(items.back());
  }
  // Three items block at once only if three workers run them.
  ASSERT_TRUE(WaitUntil([&] { return inside.load() == 3; }));
  EXPECT_EQ(fPool->ActiveThreadCount(), 3);
  release.Open();
  for (const auto& item : items)
    ASSERT_TRUE(item->WaitFor(10000));
}

// The minimum governs how readily workers are added, not how many are kept: all of them end once
// idle, even with a minimum of 4.
TEST_F(WorkerPoolTest, IdleWorkersEndAfterMaxIdleTimeEvenAboveMinWorkerThreads) {
  fPool->SetMaxIdleTime(30);
  fPool->SetMinWorkerThreads(4);
  std::atomic<int> allThreadsGone{0};
  // The count can pass 1, since the workers may all end in a gap between items and start again, so
  // the test asks for at least 1.
  fPool->SetOnAllThreadsTerminated([&](TCustomThreadPool&) { ++allThreadsGone; });
  std::vector<std::shared_ptr<TFuncItem>> items;
  for (int i = 0; i < 8; ++i) {
    items.push_back(std::make_shared<TFuncItem>([](TFuncItem&) {}));
    fPool->AddWorkItem(items.back());
  }
  for (const auto& item : items)
    ASSERT_TRUE(item->WaitFor(10000));
  // The last worker leaves the list first and then reports, so wait for both.
  ASSERT_TRUE(WaitUntil([&] { return fPool->ThreadCount() == 0 && allThreadsGone.load() >= 1; }));
  // The pool starts workers again for new work.
  auto again = std::make_shared<TFuncItem>([](TFuncItem&) {});
  fPool->AddWorkItem(again);
  EXPECT_TRUE(again->WaitFor(10000));
}

// Compares system thread ids across two pools: the second pool's item must run on the very system
// thread that the first pool's worker left waiting.
TEST_F(WorkerPoolTest, APoolThatReusesSystemThreadsLeavesThemToTheNextPool) {
  // A thread left waiting by something else would upset both the count of 1 and the comparison of
  // ids below.
  ASSERT_EQ(TVellThread::WaitingSystemThreads(), 0);
  fPool->SetReusesSystemThreads(true);
  std::atomic<int64_t> first{0};
  auto item = std::make_shared<TFuncItem>([&](TFuncItem&) { first = CurrentThreadSystemId(); });
  fPool->AddWorkItem(item);
  ASSERT_TRUE(item->WaitFor(10000));
  // The pool's end stops its worker; the worker's system thread waits.
  fPool.reset();
  ASSERT_TRUE(WaitUntil([] { return TVellThread::WaitingSystemThreads() == 1; }));

  fPool = TWorkerThreadPool::Create();
  std::atomic<int64_t> second{0};
  item = std::make_shared<TFuncItem>([&](TFuncItem&) { second = CurrentThreadSystemId(); });
  fPool->AddWorkItem(item);
  ASSERT_TRUE(item->WaitFor(10000));
  EXPECT_EQ(second.load(), first.load());
  // The waiting thread was taken over, so none is left waiting while the new worker lives.
  EXPECT_EQ(TVellThread::WaitingSystemThreads(), 0);
}

// Pausing is cooperative: the running item stops at its next CheckCanceled, and the item queued
// during the pause stays queued.
TEST_F(WorkerPoolTest, PausingHoldsTheWorkersAndTheirItemsUntilResumed) {
  fPool->SetMaxRunningThreads(1);
  TGate inside;
  std::atomic<bool> passedCheck{false};
  auto item = std::make_shared<TFuncItem>([&](TFuncItem& pSelf) {
    inside.Open();
    // Spins until the pause has reached this item; otherwise CheckCanceled could be passed before
    // the pause and the item would complete.
    while (pSelf.GetStatus() != TTaskStatus::Paused)
      std::this_thread::yield();
    pSelf.CheckCanceled(); // Waits here while paused.
    passedCheck = true;
  });
  fPool->AddWorkItem(item);
  ASSERT_TRUE(inside.Wait());
  fPool->SetPaused(true);
  auto queued = std::make_shared<TFuncItem>([](TFuncItem&) {});
  fPool->AddWorkItem(queued);
  // Must time out, as the item is held inside CheckCanceled.
  EXPECT_FALSE(item->WaitFor(200));
  EXPECT_FALSE(passedCheck.load());
  fPool->SetPaused(false);
  ASSERT_TRUE(item->WaitFor(10000));
  ASSERT_TRUE(queued->WaitFor(10000));
  EXPECT_TRUE(passedCheck.load());
  EXPECT_EQ(item->GetStatus(), TTaskStatus::Completed);
}

TEST_F(WorkerPoolTest, TerminateAllThreadsWithForceCancelsEverythingAndEndsTheWorkers) {
  // Counts in a fixture member, because a late call on a worker could outlast the locals of this
  // test.
  fPool->SetOnAllWorkItemsDone([this](bool pTerminated) {
    if (pTerminated)
      ++fTerminatedAllDoneCalls;
  });
  HoldSingleWorker();
  auto queued = std::make_shared<TFuncItem>([](TFuncItem&) {});
  fPool->AddWorkItem(queued);
  fPool->TerminateAllThreads(true);
  EXPECT_EQ(fPool->ThreadCount(), 0);
  EXPECT_EQ(fPool->WorkItemsCount(), 0);
  EXPECT_EQ(queued->GetStatus(), TTaskStatus::Canceled);
  EXPECT_GE(fTerminatedAllDoneCalls.load(), 1);
  // Ending the threads by force does not put the pool itself into its terminated state, which is
  // why it can take the later item.
  EXPECT_FALSE(fPool->Terminated());
  // The pool serves again afterwards.
  auto later = std::make_shared<TFuncItem>([](TFuncItem&) {});
  EXPECT_TRUE(fPool->AddWorkItem(later));
  EXPECT_TRUE(later->WaitFor(10000));
}

// Eight producers add 250 items each, 2000 in all. Those with an even number add one at a time
// with mixed priorities, the others in one batch, so both ways of adding compete for the queue.
TEST_F(WorkerPoolTest, ManyThreadsAddingAtOnceLoseNoItem) {
  fPool->SetMinWorkerThreads(4);
  constexpr int kProducers = 8;
  constexpr int kItemsEach = 250;
  std::atomic<int> ran{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      std::vector<std::shared_ptr<IWorkItem>> batch;
      for (int i = 0; i < kItemsEach; ++i) {
        auto item = std::make_shared<TFuncItem>([&](TFuncItem&) { ++ran; });
        if (p % 2 == 0)
          fPool->AddWorkItem(item, i % 3 == 0 ? TPriority::Highest : TPriority::Normal);
        else
          batch.push_back(item);
      }
      if (!batch.empty())
        fPool->AddWorkItems(batch, TPriority::Normal);
    });
  for (auto& producer : producers)
    producer.join();
  fPool->SetOnAllWorkItemsDone([this](bool) { ++fAllDoneCalls; });
  // The counter rises inside the work itself, before the pool has counted the item down, so the
  // pool's own count needs a second wait.
  ASSERT_TRUE(WaitUntil([&] { return ran.load() == kProducers * kItemsEach; }));
  ASSERT_TRUE(WaitUntil([&] { return fPool->WorkItemsCount() == 0; }));
  EXPECT_EQ(ran.load(), kProducers * kItemsEach);
}

// The callback is posted from the worker and runs inside ProcessUntil on this thread, so doneOn
// and done need no lock.
TEST_F(WorkerPoolTest, CompletionRunsOnTheMainThreadThroughThePump) {
  std::thread::id doneOn;
  bool done = false;
  auto item = TAsyncProcedure::CreateNoAdd([] {}, nullptr,
                                           [&](const std::shared_ptr<IWorkItem>&) {
                                             doneOn = std::this_thread::get_id();
                                             done = true;
                                           },
                                           5);
  fPool->AddWorkItem(item);
  // Pumping is what delivers the callback. Blocking in WaitFor instead would leave it undelivered.
  ASSERT_TRUE(fPump->ProcessUntil([&] { return done; }, 10000));
  EXPECT_EQ(doneOn, std::this_thread::get_id());
  EXPECT_EQ(item->GetTag(), 5);
}

TEST_F(WorkerPoolTest, NewWorkersAreAnnouncedOnTheirOwnThread) {
  std::atomic<int> announced{0};
  std::atomic<bool> onWorker{true};
  std::thread::id testThread = std::this_thread::get_id();
  TWorkerThreadPool* raw = fPool.get();
  // The callback is set before the first item, as the pool starts its worker for that item and
  // would otherwise announce it to nobody.
  fPool->SetOnNewThread([&, raw](TWorkerThreadPool& pSender, TVellThread& pThread) {
    if (TVellThread::Current() != &pThread || std::this_thread::get_id() == testThread ||
        &pSender != raw)
      onWorker = false;
    ++announced;
  });
  auto item = std::make_shared<TFuncItem>([](TFuncItem&) {});
  fPool->AddWorkItem(item);
  ASSERT_TRUE(item->WaitFor(10000));
  ASSERT_TRUE(WaitUntil([&] { return announced.load() >= 1; }));
  EXPECT_TRUE(onWorker.load());
}

TEST(WorkerPoolFactoryTest, CreateInstanceAppliesTheConfigAndCallsBackWhenAllItemsAreDone) {
  std::atomic<int> done{0};
  TWorkerPoolConfig config = TWorkerPoolConfig::Create();
  EXPECT_EQ(config.MaxCpuUsage, 80);
  EXPECT_EQ(config.MaxRunningThreads, TCustomThreadPool::DefaultMaxRunningThreads());
  config.MaxRunningThreads = 2;
  // Out of range on purpose: the config value must pass through the same limit as the setter and
  // arrive as 100.
  config.MaxCpuUsage = 150;
  config.OnAllWorkItemsFinished = [&](bool) { ++done; };
  std::shared_ptr<IWorkerThreadPool> pool = TWorkerPool::CreateInstance(config);
  auto concrete = std::dynamic_pointer_cast<TWorkerThreadPool>(pool);
  ASSERT_TRUE(concrete);
  EXPECT_EQ(concrete->MaxRunningThreads(), 2);
  EXPECT_EQ(concrete->MaxCpuUsage(), 100);
  auto item = TAsyncProcedure::Create([] {});
  // Nothing pumps the main thread in this test, so the item's completion must not depend on it.
  item->SetFireOnWorkDoneSynchronized(false);
  EXPECT_TRUE(pool->AddWorkItem(item, TPriority::Normal));
  ASSERT_TRUE(item->WaitFor(10000));
  ASSERT_TRUE(WaitUntil([&] { return done.load() == 1; }));
}

// The processor count is raised to at least 4 before it is multiplied: 2 processors give a minimum
// of 8 and a maximum of 16 workers, 8 processors give 16 and 32.
TEST(WorkerPoolFactoryTest, TheGlobalPoolIsOneInstanceSizedByTheProcessorCount) {
  auto first = std::dynamic_pointer_cast<TWorkerThreadPool>(TWorkerPool::GlobalInstance());
  ASSERT_TRUE(first);
  EXPECT_EQ(first, std::dynamic_pointer_cast<TWorkerThreadPool>(TWorkerThreadPool::Instance()));
  int processors = std::max(ProcessorCount(), 4);
  EXPECT_EQ(first->MinWorkerThreads(), processors * 2);
  EXPECT_EQ(first->MaxRunningThreads(), processors * 4);
}

// At program end the global pool stops its workers; one that asks for the
// pool while it stops must get a live pool, not revive a dying one (which
// freed the pool twice).
TEST(WorkerPoolFactoryTest, AWorkerAskingForTheGlobalPoolWhileTheProgramExitsIsServed) {
  // This style runs the test binary again for the child process instead of only forking, which
  // matters as the earlier tests have used threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto exitWhileAWorkerAsks = [] {
    TGate running;
    auto item = std::make_shared<TFuncItem>([&](TFuncItem& pSelf) {
      running.Open();
      while (!pSelf.CheckCanceled())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Asks many times so that the calls spread over the pool's shutdown. One null answer ends
      // the process with code 3, which fails the expected code 0.
      for (int i = 0; i < 1000; ++i)
        if (!TWorkerThreadPool::Instance())
          std::_Exit(3);
    });
    item->SetFireOnWorkDoneSynchronized(false);
    TWorkerThreadPool::Instance()->AddWorkItem(item, TPriority::Normal);
    // The exit must begin with a worker inside its loop, or nobody would ask for the pool during
    // shutdown.
    running.Wait();
    std::fputs("exiting\n", stderr);
    // std::exit runs the destructors of static objects but not those of locals, so the gate and
    // the item stay valid for the worker while the global pool stops.
    std::exit(0);
  };
  EXPECT_EXIT(exitWhileAWorkerAsks(), ::testing::ExitedWithCode(0), "exiting");
}

// A pool on the stack has no shared_ptr that owns it, so the first add, which would need a worker,
// raises.
TEST(WorkerPoolFactoryTest, AnUnownedPoolRefusesToStartWorkers) {
  TWorkerThreadPool pool;
  EXPECT_THROW(pool.AddWorkItem(std::make_shared<TFuncItem>([](TFuncItem&) {})), EInvalidOperation);
}

// An item taken just before the all-done callback began can end while it
// runs: that second end must still be reported, or an owner waiting for the
// pool's end (a search) waits for ever.
class TEndReportingPool : public TWorkerThreadPool {
public:
  using TWorkerThreadPool::DoAllWorkItemsDone;
};

// Drives the all-done report by hand from two threads to hit the overlap reliably: one caller is
// held inside the callback while a second end is reported.
TEST(ThreadingPoolEnds, AnEndReportedWhileTheCallbackRunsIsReportedOnceMore) {
  auto pool = std::make_shared<TEndReportingPool>();
  TGate inCallback;
  TGate release;
  std::atomic<int> calls{0};
  pool->SetOnAllWorkItemsDone([&](bool) {
    // fetch_add returns the value before the increment, so just the first call is held at the gate
    // and later ones pass through.
    if (calls.fetch_add(1) == 0) {
      inCallback.Open();
      release.Wait();
    }
  });
  std::thread first([&] { pool->DoAllWorkItemsDone(); });
  ASSERT_TRUE(inCallback.Wait());
  // If this call waited for the running callback the test would hang, since this same thread opens
  // release further down.
  pool->DoAllWorkItemsDone(); // returns at once: the first caller reports it
  EXPECT_EQ(calls.load(), 1);
  release.Open();
  first.join();
  // The first caller makes both calls: the one it was held in, and one more for the end reported
  // meanwhile.
  EXPECT_EQ(calls.load(), 2);
  // Ends reported one after the other each report once.
  pool->DoAllWorkItemsDone();
  EXPECT_EQ(calls.load(), 3);
}

} // namespace
} // namespace norvane
