/*
 * Tests the threading helpers: a string shared between threads, a reader-writer lock, priority
 * tables, the update aggregator, and the functions that put threads to sleep or stop them. The
 * aggregator tests send requests, hold or pump the main thread's queue through the fixture, and
 * count the runs that result. The stopping tests use a thread with a closure as its body and check
 * what becomes of it and what was logged. Gates and atomic flags fix the order of events, and
 * waits have an upper bound wherever a fault would otherwise hang the test.
 */
#include "concurrency/ThreadUtils.h"

#include "ThreadingTestSupport.h"
#include "concurrency/ThreadingThread.h"
#include "platform/Exceptions.h"
#include "platform/Threads.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace norvane {
namespace {

TEST(ThreadUtils, ThreadSafeStringReadersSeeWholeValuesWhileWritersReplaceThem) {
  // Each written value is one letter repeated; a torn read would mix letters
  // or lengths.
  TThreadSafeString text(std::string(64, 'a'));
  std::atomic<bool> stop{false};
  std::atomic<int> badReads{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w)
    threads.emplace_back([&, w] {
      // Lengths run from 16 to 65, so successive values differ in size as well and are never
      // empty.
      for (int i = 0; i < 500; ++i)
        text.Assign(std::string(static_cast<size_t>(16 + (i % 50)), static_cast<char>('b' + w)));
    });
  for (int r = 0; r < 4; ++r)
    threads.emplace_back([&] {
      while (!stop) {
        std::string value = text;
        if (value.empty() || value.find_first_not_of(value[0]) != std::string::npos)
          badReads.fetch_add(1);
      }
    });
  // Threads 0 and 1 are the writers, because they were started first. They are joined before stop
  // is set, so the readers keep reading as long as anything is written.
  threads[0].join();
  threads[1].join();
  stop = true;
  for (size_t i = 2; i < threads.size(); ++i)
    threads[i].join();
  EXPECT_EQ(badReads, 0);
  // The last write of each writer (i = 499) has 16 + 49 letters.
  std::string last = text.Value();
  EXPECT_TRUE(last == std::string(65, 'b') || last == std::string(65, 'c')) << last;
}

TEST(ThreadUtils, TryBeginWriteFailsAtOnceWhileAnotherThreadReads) {
  TSlimReaderWriterLock lock;
  std::atomic<bool> reading{false}, release{false};
  std::thread reader([&] {
    lock.BeginRead();
    reading = true;
    while (!release)
      std::this_thread::yield();
    lock.EndRead();
  });
  // The attempt to write below means something only once the other thread really holds the lock.
  while (!reading)
    std::this_thread::yield();
  EXPECT_FALSE(lock.TryBeginWrite());
  // Readers share the lock, so this succeeds beside the other one. It has to be ended again, or
  // the write attempt after the join would fail.
  EXPECT_TRUE(lock.TryBeginRead());
  lock.EndRead();
  release = true;
  reader.join();
  EXPECT_TRUE(lock.TryBeginWrite());
  lock.EndWrite();
}

TEST(ThreadUtils, ThreadPrioritiesMapToClassesAndTexts) {
  using P = TThreadPriority;
  struct Row {
    P priority;
    uint32_t priorityClass;
    const char* text;
  };
  // tpLowest and tpLower share the class 0x4000 and differ only in their text, so the class cannot
  // be turned back into a priority.
  const Row table[] = {
      {P::tpIdle, 0x40, "Idle"},
      {P::tpLowest, 0x4000, "Low"},
      {P::tpLower, 0x4000, "Below normal"},
      {P::tpNormal, 0x20, "Normal"},
      {P::tpHigher, 0x8000, "Above normal"},
      {P::tpHighest, 0x80, "High"},
      {P::tpTimeCritical, 0x100, "Realtime"},
  };
  for (const Row& row : table) {
    EXPECT_EQ(ThreadPriorityToPriorityClass(row.priority), row.priorityClass) << row.text;
    EXPECT_EQ(ThreadPriorityToText(row.priority), row.text);
  }
}

TEST(ThreadUtils, PriorityOutsideTheEnumerationRaisesOrGivesNoText) {
  // 42 matches no enumerator. The class lookup throws with the number in its message, while the
  // text lookup just returns an empty string.
  auto bad = static_cast<TThreadPriority>(42);
  try {
    ThreadPriorityToPriorityClass(bad);
    FAIL() << "expected EUnknownEnumException";
  } catch (const EUnknownEnumException& e) {
    EXPECT_EQ(e.Message(), "Unexpected flag found for enum type TThreadPriority: 42");
  }
  EXPECT_EQ(ThreadPriorityToText(bad), "");
}

// ---------------------------------------------------------------------------
// The update aggregator, in each of its four modes: procedure on a worker or
// on the main thread, pause after the run or beside it.

using testing::TGate;
using testing::TThreadingFixture;
using testing::WaitUntil;

struct AggregatorMode {
  bool async;
  bool oneExecutionAtATime;
};

// Builds the readable end of each test name; async with oneExecutionAtATime off, for example,
// gives WorkerPauseBesideRun. The four results differ, as GoogleTest needs unique names.
std::string ModeName(const ::testing::TestParamInfo<AggregatorMode>& pInfo) {
  return std::string(pInfo.param.async ? "Worker" : "MainThread") +
         (pInfo.param.oneExecutionAtATime ? "PauseAfterRun" : "PauseBesideRun");
}

class UpdateAggregator : public TThreadingFixture,
                         public ::testing::WithParamInterface<AggregatorMode> {
protected:
  static constexpr int kInterval = 10;

  // Creates the aggregator in a shared pointer because Execute refuses to work on one that is not
  // held that way.
  std::shared_ptr<TUpdateAggregator> Make(std::function<void()> pProcedure) {
    return std::make_shared<TUpdateAggregator>(std::move(pProcedure), GetParam().async, kInterval,
                                               GetParam().oneExecutionAtATime);
  }
  /// Pumps the main thread's calls until pDone; false after a generous wait.
  bool PumpUntil(const std::function<bool()>& pDone) { return fPump->ProcessUntil(pDone, 10000); }
  /// Keeps the aggregator from finishing a cycle while a burst is sent: a
  /// worker run blocks on the gate, a main-thread run waits unpumped.
  bool FirstRunIsHeld(const std::atomic<int>& pRunsStarted) {
    // On a worker it is enough that the procedure has started, as it then blocks on the gate. On
    // the main thread the run only has to be queued, since nothing executes it until the test
    // pumps.
    if (GetParam().async)
      return WaitUntil([&] { return pRunsStarted.load() == 1; });
    return WaitUntil([&] { return fPump->PendingCount() > 0; });
  }

  ~UpdateAggregator() override = default;
};

TEST_P(UpdateAggregator, ExceptionInOneRunDoesNotStopTheNext) {
  std::atomic<int> runs{0};
  std::atomic<int> runsOnMainThread{0};
  auto aggregator = Make([&] {
    if (IsMainThread())
      runsOnMainThread.fetch_add(1);
    // fetch_add returns the old value, so only the first run throws; the second one proves that
    // the aggregator went on.
    if (runs.fetch_add(1) == 0)
      throw EInvalidOperation("the first update fails");
  });
  aggregator->Execute();
  // Waits for the end of the cycle as well as for the run, so the next request starts a fresh
  // cycle and does not join this one. The exception arrives in the sink instead of leaving the
  // aggregator.
  ASSERT_TRUE(PumpUntil([&] { return runs == 1 && !aggregator->IsActive(); }));
  ASSERT_EQ(fSink->Exceptions().size(), 1u);
  EXPECT_NE(fSink->Exceptions()[0].find("the first update fails"), std::string::npos);

  aggregator->Execute();
  ASSERT_TRUE(PumpUntil([&] { return runs == 2 && !aggregator->IsActive(); }));
  EXPECT_EQ(runsOnMainThread, GetParam().async ? 0 : 2);
  aggregator->Dispose();
}

TEST_P(UpdateAggregator, BurstFromManyThreadsDuringARunGivesExactlyOneMoreRun) {
  TGate release;
  std::atomic<int> runsStarted{0};
  std::atomic<int> runsEnded{0};
  auto aggregator = Make([&] {
    // Only the first worker run waits. On the main thread the wait would block the same thread
    // that has to open the gate.
    if (runsStarted.fetch_add(1) == 0 && GetParam().async)
      release.Wait();
    runsEnded.fetch_add(1);
  });
  aggregator->Execute();
  ASSERT_TRUE(FirstRunIsHeld(runsStarted));

  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // Eight threads make 1600 requests while the first cycle is held, and together they may
      // cause only one further run.
      for (int i = 0; i < 200; ++i)
        aggregator->Execute();
    });
  for (auto& thread : threads)
    thread.join();
  // Opened after all senders were joined, so each request falls into the held cycle. In the
  // main-thread modes it is the pumping below that lets the first run go.
  release.Open();

  // Being idle is part of the condition, because a third run still pending would otherwise be
  // missed by the count.
  ASSERT_TRUE(PumpUntil([&] { return runsEnded >= 2 && !aggregator->IsActive(); }));
  EXPECT_EQ(runsEnded, 2);
  aggregator->Dispose();
}

TEST_P(UpdateAggregator, SingleRequestGivesNoExtraRun) {
  std::atomic<int> runs{0};
  auto aggregator = Make([&] { runs.fetch_add(1); });
  aggregator->Execute();
  ASSERT_TRUE(PumpUntil([&] { return runs >= 1 && !aggregator->IsActive(); }));
  EXPECT_EQ(runs, 1);
  aggregator->Dispose();
}

TEST_P(UpdateAggregator, NoRequestIsLostUnderConcurrentRequests) {
  // Every request is followed by a run that starts after it: the last run
  // sees the last change.
  constexpr int kThreads = 8, kPerThread = 300;
  // Stands for the data that changes: each request is made after one increment, and each run notes
  // the highest version it has seen.
  std::atomic<int> version{0};
  std::atomic<int> seen{0};
  std::atomic<int> runs{0};
  auto aggregator = Make([&] {
    runs.fetch_add(1);
    int now = version.load();
    int previous = seen.load();
    // Raises seen to now but never lowers it. A failed exchange reloads previous, so the loop ends
    // as soon as another run has stored an equal or higher version.
    while (previous < now && !seen.compare_exchange_weak(previous, now)) {
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        version.fetch_add(1);
        aggregator->Execute();
        if (i % 50 == 0)
          std::this_thread::yield();
      }
    });
  for (auto& thread : threads)
    thread.join();
  // 8 times 300 gives 2400 changes. A lost last request would leave seen below that and let the
  // wait run out.
  ASSERT_TRUE(PumpUntil([&] { return seen == kThreads * kPerThread && !aggregator->IsActive(); }))
      << "last run saw " << seen << " of " << kThreads * kPerThread;
  // Requests may be merged but must not multiply, so there are at most as many runs as requests.
  EXPECT_LE(runs, kThreads * kPerThread);
  aggregator->Dispose();
}

INSTANTIATE_TEST_SUITE_P(ThreadUtils, UpdateAggregator,
                         ::testing::Values(AggregatorMode{true, true}, AggregatorMode{true, false},
                                           AggregatorMode{false, true},
                                           AggregatorMode{false, false}),
                         ModeName);

class UpdateAggregatorOnMainThread : public TThreadingFixture {};

TEST_F(UpdateAggregatorOnMainThread, DisposeStopsAQueuedRunAndLaterRequests) {
  std::atomic<int> runs{0};
  auto aggregator =
      std::make_shared<TUpdateAggregator>([&] { runs.fetch_add(1); }, false, 10, true);
  aggregator->Execute();
  // The run now waits for the main thread.
  ASSERT_TRUE(WaitUntil([&] { return fPump->PendingCount() > 0; }));
  // The run is already queued when Dispose is called. It has to be dropped on delivery, which is
  // why the queue is pumped empty before the count is checked.
  aggregator->Dispose();
  EXPECT_TRUE(aggregator->IsCancellationRequested());
  EXPECT_FALSE(aggregator->IsActive());
  aggregator->Execute();
  ASSERT_TRUE(fPump->ProcessUntil([&] { return fPump->PendingCount() == 0; }, 10000));
  EXPECT_EQ(runs, 0);
}

TEST_F(UpdateAggregatorOnMainThread, PendingWorkKeepsTheAggregatorAlive) {
  std::atomic<int> runs{0};
  auto aggregator =
      std::make_shared<TUpdateAggregator>([&] { runs.fetch_add(1); }, false, 10, true);
  std::weak_ptr<TUpdateAggregator> watch = aggregator;
  aggregator->Execute();
  ASSERT_TRUE(WaitUntil([&] { return fPump->PendingCount() > 0; }));
  // Drops the test's only strong reference while the run is still queued; the pending work alone
  // has to keep the aggregator alive.
  aggregator.reset();
  EXPECT_FALSE(watch.expired());
  ASSERT_TRUE(fPump->ProcessUntil([&] { return runs == 1; }, 10000));
  // Once its run and pause are over nothing holds it any more.
  EXPECT_TRUE(WaitUntil([&] { return watch.expired(); }));
}

TEST_F(UpdateAggregatorOnMainThread, PauseAfterRunKeepsRunsAtLeastTheIntervalApart) {
  constexpr int kInterval = 100;
  std::vector<std::chrono::steady_clock::time_point> starts, ends; // main thread only
  std::shared_ptr<TUpdateAggregator> aggregator;
  // The variable is declared beforehand so that the closure can refer to it and request a run from
  // inside a run.
  aggregator = std::make_shared<TUpdateAggregator>(
      [&] {
        starts.push_back(std::chrono::steady_clock::now());
        // Only the first run asks again; if each one did, the aggregator would never become idle.
        if (starts.size() == 1)
          aggregator->Execute(); // a request during the run
        // Makes a run long enough to tell its start from its end. A pause of 100 ms counted from
        // the start would leave only about 70 ms after the end, and the check below would fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ends.push_back(std::chrono::steady_clock::now());
      },
      false, kInterval, true);
  aggregator->Execute();
  ASSERT_TRUE(
      fPump->ProcessUntil([&] { return ends.size() == 2 && !aggregator->IsActive(); }, 10000));
  EXPECT_GE(starts[1] - ends[0], std::chrono::milliseconds(kInterval));
  aggregator->Dispose();
}

TEST(ThreadUtils, AggregatorNotHeldBySharedPointerRefusesAndStaysUsable) {
  // Lives on the stack on purpose, so no shared pointer owns it.
  TUpdateAggregator aggregator([] {}, true, 0, true);
  EXPECT_THROW(aggregator.Execute(), EInvalidOperation);
  // The refused call must not leave the aggregator marked as active.
  EXPECT_FALSE(aggregator.IsActive());
}

// ---------------------------------------------------------------------------
// Stopping and sleeping threads.

/// A thread whose body is a closure.
class TBodyThread : public TVellThread {
public:
  explicit TBodyThread(std::function<void(TBodyThread&)> pBody) : fBody(std::move(pBody)) {}
  // Lets the closure ask whether the thread was told to stop.
  bool StopRequested() { return CheckTerminated(); }

protected:
  void Execute() override { fBody(*this); }

private:
  std::function<void(TBodyThread&)> fBody;
};

class ThreadHelpers : public TThreadingFixture {
protected:
  // The termination flag belongs to the whole process. It is reset here, even after a failed
  // assertion, so that the next test does not start in a terminating application.
  void TearDown() override {
    SetApplicationTerminated(false);
    TThreadingFixture::TearDown();
  }
};

TEST_F(ThreadHelpers, SleepUnlessTerminatedSleepsAtLeastOneSliceForAShortWait) {
  // The time is checked after each 50 ms slice, so a short wait still sleeps
  // a whole one.
  using Clock = std::chrono::steady_clock;
  // 0 and 49 are the edges below one slice: even a wait of 0 ms sleeps the full 50 ms.
  for (int wait : {0, 10, 49}) {
    Clock::time_point start = Clock::now();
    SleepUnlessTerminated(wait);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50)) << "wait " << wait;
  }
}

TEST_F(ThreadHelpers, SleepUnlessTerminatedEndsWhenTheThreadIsToldToStop) {
  std::atomic<bool> returned{false};
  auto thread = std::make_shared<TBodyThread>([&](TBodyThread&) {
    // Ten minutes, far beyond the 20 seconds the test waits, so only the request to stop can end
    // the sleep in time.
    SleepUnlessTerminated(600000);
    returned = true;
  });
  thread->Start();
  thread->Terminate();
  ASSERT_TRUE(thread->WaitFor(20000));
  EXPECT_TRUE(returned);
}

TEST_F(ThreadHelpers, SleepUnlessTerminatedEndsWhenTheApplicationTerminates) {
  EXPECT_FALSE(IsCurrentThreadTerminated());
  // This thread comes from std::async and has no thread object that could be told to stop, so its
  // sleep ends through the application flag.
  auto sleeper = std::async(std::launch::async, [] { SleepUnlessTerminated(600000); });
  SetApplicationTerminated(true);
  EXPECT_TRUE(IsCurrentThreadTerminated()); // on the main thread
  EXPECT_EQ(sleeper.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST_F(ThreadHelpers, IsCurrentThreadTerminatedFollowsTheProgramsThreadsOnly) {
  // Both start with the opposite of the expected value, so the checks pass only if the body really
  // stored its answers.
  std::atomic<bool> before{true}, after{false};
  TGate told;
  auto thread = std::make_shared<TBodyThread>([&](TBodyThread&) {
    before = IsCurrentThreadTerminated();
    told.Wait();
    after = IsCurrentThreadTerminated();
  });
  thread->Start();
  // The first answer has to be stored before Terminate is called, or the body could already see
  // the stop request.
  ASSERT_TRUE(WaitUntil([&] { return !before.load(); }));
  thread->Terminate();
  told.Open();
  ASSERT_TRUE(thread->WaitFor(20000));
  EXPECT_TRUE(after);
  bool plainThread = true;
  // A plain std::thread is not one of the program's own threads and gets false. The variable
  // starts as true, so the answer must have been written.
  std::thread([&] { plainThread = IsCurrentThreadTerminated(); }).join();
  EXPECT_FALSE(plainThread);
}

TEST_F(ThreadHelpers, TerminateAndFreeThreadWaitsForACooperativeThreadAndClearsIt) {
  std::shared_ptr<TVellThread> variable = std::make_shared<TBodyThread>([](TBodyThread& self) {
    while (!self.StopRequested())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  variable->Start();
  // Keeps the thread object reachable after the function has cleared variable, so that its end can
  // still be checked.
  std::shared_ptr<TVellThread> copy = variable;
  // Runs beside the test so that 20 seconds bound the wait, although the function itself may take
  // up to ten minutes. The variable is passed by reference and read again only once the future is
  // ready.
  auto stopper = std::async(std::launch::async, [&] { TerminateAndFreeThread(variable, 600000); });
  ASSERT_EQ(stopper.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(variable, nullptr);
  EXPECT_TRUE(copy->Ended());
  // This text is logged when a thread is given up, so its absence shows that the thread ended by
  // itself.
  EXPECT_FALSE(fSink->HasMessageContaining("the hard way"));
}

TEST_F(ThreadHelpers, TerminateAndFreeThreadRunsMainThreadCallsTheThreadWaitsFor) {
  // The thread can only end after the main thread ran its call.
  std::atomic<bool> ranOnMain{false};
  std::shared_ptr<TVellThread> variable = std::make_shared<TBodyThread>([&](TBodyThread& self) {
    while (!self.StopRequested())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Synchronize returns only after the main thread has run the call, so the thread cannot end
    // before that.
    TDispatcher::Synchronize([&] { ranOnMain = IsMainThread(); });
  });
  variable->Start();
  std::shared_ptr<TVellThread> copy = variable;
  // Called directly on the main thread, which therefore has to execute queued calls while it
  // waits. Without that both threads would wait for each other until the 20 seconds are over.
  TerminateAndFreeThread(variable, 20000);
  EXPECT_EQ(variable, nullptr);
  EXPECT_TRUE(ranOnMain);
  EXPECT_TRUE(copy->Ended());
  EXPECT_FALSE(fSink->HasMessageContaining("the hard way"));
}

TEST_F(ThreadHelpers, TerminateAndFreeThreadAbandonsAThreadThatIgnoresTheStopAndLogsIt) {
  TGate release;
  // The body never asks for the stop request, so the 50 ms given below must run out.
  std::shared_ptr<TVellThread> variable =
      std::make_shared<TBodyThread>([&](TBodyThread&) { release.Wait(); });
  variable->Start();
  std::shared_ptr<TVellThread> copy = variable;
  std::weak_ptr<TVellThread> watch = variable;
  TerminateAndFreeThread(variable, 50);
  // The variable is cleared even though the thread goes on; the caller loses its reference either
  // way.
  EXPECT_EQ(variable, nullptr);
  EXPECT_FALSE(copy->Ended()); // not killed: still running
  EXPECT_TRUE(fSink->HasMessageContaining("the hard way"));
  EXPECT_TRUE(fSink->HasMessageContaining("left to end on its own"));
  // Abandoned, it keeps itself alive and ends normally once it can.
  copy.reset();
  EXPECT_FALSE(watch.expired());
  // The body uses the gate on this test's stack. The wait below therefore also makes sure that the
  // thread is finished before the gate is destroyed.
  release.Open();
  EXPECT_TRUE(WaitUntil([&] { return watch.expired(); }));
}

TEST_F(ThreadHelpers, TerminateAndFreeThreadOfNothingDoesNothing) {
  std::shared_ptr<TVellThread> nothing;
  // A null pointer is accepted and passes without a log entry.
  TerminateAndFreeThread(nothing, 10);
  EXPECT_EQ(nothing, nullptr);
  EXPECT_TRUE(fSink->Messages().empty());
}

} // namespace
} // namespace norvane
