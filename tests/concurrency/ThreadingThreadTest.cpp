// The thread class and the plain thread pool: start within a maximum, the
// next one starting as one ends, lowering the maximum, cooperative pause,
// the abandoning (never killing) of a thread that does not stop, and the
// system threads that ended bodies leave to later starts.
#include "ThreadingTestSupport.h"
#include "concurrency/Threading.h"
#include "platform/Exceptions.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace norvane {
namespace {

using testing::TGate;
using testing::TPoolFixture;
using testing::TThreadingFixture;
using testing::WaitUntil;

// Runs until its gate opens or it is told to stop.
class TGatedThread : public TVellThread {
public:
  // The indicator goes to the base class, whose CheckTerminated also reports its cancellation.
  // Without one, only the gate or Terminate ends the body.
  explicit TGatedThread(std::shared_ptr<ICancellationIndicator> pIndicator = nullptr)
      : TVellThread(std::move(pIndicator)) {}
  TGate fGate;
  TGate fStarted;
  // Set by the last statement of Execute, so true proves that the body returned by itself and was
  // not abandoned halfway.
  std::atomic<bool> fBodyEnded{false};

protected:
  void Execute() override {
    fStarted.Open();
    // Waits in slices of 5 ms so that a stop or a cancellation is noticed between two slices. One
    // long wait on the gate would hide the request until the gate opened or the wait ran out.
    while (!fGate.Wait(5)) {
      if (CheckTerminated())
        break;
    }
    CheckTerminated(); // Where a pause holds the thread.
    fBodyEnded = true;
  }
};

// Ignores every request to stop until its gate opens.
class TStubbornThread : public TVellThread {
public:
  TGate fGate;
  TGate fStarted;

protected:
  void Execute() override {
    fStarted.Open();
    // The limit of 60 s is far above the 50 ms these tests grant before abandoning a thread, yet
    // it still lets the body end if a test fails before opening the gate.
    fGate.Wait(60000);
  }
};

class ThreadPoolTest : public TPoolFixture<TThreadPool> {};

TEST_F(ThreadPoolTest, ThreadsBeyondTheMaximumWaitAndStartOneByOneAsOthersEnd) {
  fPool->SetMaxRunningThreads(2);
  std::vector<std::shared_ptr<TGatedThread>> threads;
  for (int i = 0; i < 5; ++i) {
    threads.push_back(std::make_shared<TGatedThread>());
    // Add returns the position of the thread, 0 to 4 in the order of adding, also for the three
    // that only queue.
    EXPECT_EQ(fPool->Add(threads.back()), i);
  }
  // Counts threads that were ever started. Started stays true after the end, which is why the last
  // check can expect 5 with no thread active.
  auto startedCount = [&] {
    return std::count_if(threads.begin(), threads.end(),
                         [](const auto& pThread) { return pThread->Started(); });
  };
  // Checked without polling: the first two starts must have happened inside Add, and the other
  // three threads must still be waiting.
  EXPECT_EQ(startedCount(), 2);
  EXPECT_EQ(threads[2]->Status(), TTaskStatus::WaitingToRun);
  // Ending position 0 frees one of the two places. Position 2 is the first in the queue and must
  // take it, so the count goes from 2 to 3.
  threads[0]->fGate.Open();
  ASSERT_TRUE(threads[0]->WaitFor(10000));
  // The successor may start a little after WaitFor on the ended thread returns, hence the poll.
  ASSERT_TRUE(WaitUntil([&] { return startedCount() == 3; }));
  EXPECT_TRUE(threads[2]->Started());
  EXPECT_EQ(threads[0]->Status(), TTaskStatus::Completed);
  // Threads 3 and 4 may not have started yet. A gate stays open once opened, so their bodies pass
  // it on the first wait.
  for (const auto& thread : threads)
    thread->fGate.Open();
  ASSERT_TRUE(WaitUntil([&] { return !fPool->ThreadsActive(); }));
  EXPECT_EQ(startedCount(), 5);
}

TEST_F(ThreadPoolTest, LoweringTheMaximumStopsTheRunningThreadsWithTheHighestPositions) {
  fPool->SetMaxRunningThreads(4);
  std::vector<std::shared_ptr<TGatedThread>> threads;
  for (int i = 0; i < 4; ++i) {
    threads.push_back(std::make_shared<TGatedThread>());
    fPool->Add(threads.back());
  }
  // Going from 4 to 2 leaves places for positions 0 and 1, so positions 2 and 3 are told to stop.
  // The request is made before the call returns, as the checks below do not poll.
  fPool->SetMaxRunningThreads(2);
  EXPECT_FALSE(threads[0]->Terminated());
  EXPECT_FALSE(threads[1]->Terminated());
  EXPECT_TRUE(threads[2]->Terminated());
  EXPECT_TRUE(threads[3]->Terminated());
  ASSERT_TRUE(threads[2]->WaitFor(10000));
  ASSERT_TRUE(threads[3]->WaitFor(10000));
  // The gate of this thread was never opened, so its body can only have left through
  // CheckTerminated. Threads 0 and 1 keep running until TearDown releases the pool.
  EXPECT_TRUE(threads[2]->fBodyEnded.load());
}

TEST_F(ThreadPoolTest, APausedThreadWaitsInItsNextCheckUntilResumedOrStopped) {
  auto thread = std::make_shared<TGatedThread>();
  fPool->Add(thread);
  // The body must be running before the pause is set, since the test is about a thread held at a
  // check inside its body.
  ASSERT_TRUE(thread->fStarted.Wait());
  fPool->SetPaused(true);
  EXPECT_TRUE(thread->Paused());
  thread->fGate.Open(); // The body now returns only through its check...
  // With the gate open, only the pause can still hold the body, so running into the 200 ms limit
  // is the expected result.
  EXPECT_FALSE(thread->WaitFor(200));
  fPool->SetPaused(false); // ...which the resume lets through.
  ASSERT_TRUE(thread->WaitFor(10000));

  auto second = std::make_shared<TGatedThread>();
  fPool->Add(second);
  ASSERT_TRUE(second->fStarted.Wait());
  fPool->SetPaused(true);
  EXPECT_FALSE(second->WaitFor(100));
  // The gate of this thread stays shut, so the stop has to release it from the pause and also take
  // it out of its loop.
  second->Terminate(); // Stopping also ends the pause.
  ASSERT_TRUE(second->WaitFor(10000));
  fPool->SetPaused(false);
}

TEST_F(ThreadPoolTest, AThreadThatIgnoresTheStopIsAbandonedLoggedAndKeptAlive) {
  // Keeps the forced stop short: after 50 ms the pool gives up on a body that would hold out for
  // up to 60 s.
  fPool->SetMaxTimeUntilHardTerminate(50);
  auto thread = std::make_shared<TStubbornThread>();
  std::weak_ptr<TStubbornThread> weak = thread;
  fPool->Add(thread);
  ASSERT_TRUE(thread->fStarted.Wait());
  fPool->TerminateAllThreads(true);
  EXPECT_FALSE(fPool->ThreadsActive());
  // The status is already Canceled although the body is still blocked at its gate. A body that
  // returns after a stop request ends as Completed instead, as the test with force on gated
  // threads shows.
  EXPECT_EQ(thread->Status(), TTaskStatus::Canceled);
  EXPECT_TRUE(fSink->HasMessageContaining(
      "Terminating Thread " + thread->ClassName() +
      " the hard way. Thread ID: " + std::to_string(thread->ThreadID())));
  EXPECT_NE(thread->ClassName().find("TStubbornThread"), std::string::npos);
  // Nobody else holds it now; the running thread keeps its object alive.
  thread->fGate.Open();
  // The gate is a member of the thread object, so it has to be opened before the test drops its
  // reference.
  thread.reset();
  // The last reference goes only when the abandoned body has returned on its own thread, so expiry
  // is polled for.
  ASSERT_TRUE(WaitUntil([&] { return weak.expired(); }));
}

TEST_F(ThreadPoolTest, EndNotificationsRunOnTheMainThreadAndAfterTheLastThread) {
  // A plain vector is enough, because the handler that fills it is expected on the test thread,
  // inside ProcessUntil.
  std::vector<std::string> ended;
  std::atomic<int> allEnded{0};
  fPool->SetOnThreadTerminated([&](TVellThread& pThread) {
    EXPECT_TRUE(TDispatcher::IsMainThread());
    ended.push_back(pThread.ClassName());
  });
  fPool->SetOnAllThreadsTerminated([&](TCustomThreadPool&) { ++allEnded; });
  auto thread = std::make_shared<TGatedThread>();
  fPool->Add(thread);
  thread->fGate.Open();
  // The test thread is the main thread of the pump, so it has to process calls here for the end
  // notification to run on it.
  ASSERT_TRUE(fPump->ProcessUntil([&] { return thread->Ended(); }, 10000));
  // No more pumping follows, so by the time ProcessUntil returns both handlers must have run and
  // the thread must have left the pool.
  EXPECT_EQ(ended, std::vector<std::string>{thread->ClassName()});
  EXPECT_EQ(allEnded.load(), 1);
  EXPECT_FALSE(fPool->ThreadExists(thread.get()));
}

TEST_F(ThreadPoolTest, TerminateAllThreadsWithForceOnTheMainThreadRunsTheirPendingCalls) {
  // A thread blocked in a call to the main thread must still be able to end.
  fPool->SetOnThreadTerminated([](TVellThread&) {});
  std::vector<std::shared_ptr<TGatedThread>> threads;
  for (int i = 0; i < 3; ++i) {
    threads.push_back(std::make_shared<TGatedThread>());
    fPool->Add(threads.back());
  }
  // The caller is the very thread on which the end notifications are due. It has to run them while
  // it waits, or the threads could not end in time and would be abandoned.
  fPool->TerminateAllThreads(true);
  EXPECT_FALSE(fPool->ThreadsActive());
  for (const auto& thread : threads)
    EXPECT_EQ(thread->Status(), TTaskStatus::Completed);
  // The gates were never opened, so the bodies ended by obeying the stop. A logged message would
  // mean that one was abandoned instead.
  EXPECT_FALSE(fSink->HasMessageContaining("the hard way"));
}

TEST_F(ThreadPoolTest, AThreadAddedWhileThePoolTerminatesIsToldToStop) {
  fPool->SetMaxTimeUntilHardTerminate(50);
  auto stubborn = std::make_shared<TStubbornThread>();
  fPool->Add(stubborn);
  ASSERT_TRUE(stubborn->fStarted.Wait());
  // Without force the call returns while the stubborn thread still runs, which keeps the pool in
  // its terminating state for the checks below.
  fPool->TerminateAllThreads(false);
  EXPECT_TRUE(fPool->Terminated());
  auto late = std::make_shared<TGatedThread>();
  fPool->Add(late);
  // The stop must already be set when Add returns. The gate of the late thread is never opened, so
  // nothing else could end its body.
  EXPECT_TRUE(late->Terminated());
  ASSERT_TRUE(late->WaitFor(10000));
  stubborn->fGate.Open();
  ASSERT_TRUE(WaitUntil([&] { return !fPool->ThreadsActive(); }));
  // The terminating state ends with the last active thread and does not stay set for good.
  EXPECT_FALSE(fPool->Terminated());
}

TEST_F(ThreadPoolTest, APoolThatFreesItselfLivesUntilItsLastThreadEnded) {
  auto pool = TThreadPool::Create();
  pool->SetFreeOnLastThreadTermination(true);
  auto thread = std::make_shared<TGatedThread>();
  pool->Add(thread);
  std::weak_ptr<TThreadPool> weak = pool;
  pool.reset();
  // The test has dropped its only owner reference, yet the pool must stay alive while its thread
  // runs.
  EXPECT_FALSE(weak.expired());
  thread->fGate.Open();
  ASSERT_TRUE(thread->WaitFor(10000));
  ASSERT_TRUE(WaitUntil([&] { return weak.expired(); }));
}

TEST_F(ThreadPoolTest, AThreadAddedAfterTheLastOwnerLetGoIsRefused) {
  TThreadPool* raw = fPool.get();
  // Keeps the object in memory for the call below but does not count as an owner, so resetting
  // fPool still shuts the pool down.
  std::shared_ptr<TCustomThreadPool> plain = raw->shared_from_this(); // Not an owner reference.
  fPool.reset();
  // A refusal by exception leaves no thread started in a pool that has no owner left.
  EXPECT_THROW(plain->Add(std::make_shared<TGatedThread>()), EInvalidOperation);
}

TEST_F(ThreadPoolTest, DestroyingThePoolStopsAndWaitsForItsThreads) {
  std::vector<std::shared_ptr<TGatedThread>> threads;
  for (int i = 0; i < 4; ++i) {
    threads.push_back(std::make_shared<TGatedThread>());
    fPool->Add(threads.back());
  }
  // Releasing the last owner blocks until the bodies have returned. The checks below therefore
  // need no wait, although no gate was opened.
  fPool.reset();
  for (const auto& thread : threads) {
    EXPECT_TRUE(thread->Ended());
    EXPECT_TRUE(thread->fBodyEnded.load());
  }
}

TEST(VellThreadTest, CheckTerminatedReportsTheCancellationIndicator) {
  auto token = TCustomCancellationToken::Construct();
  auto thread = std::make_shared<TGatedThread>(token);
  thread->Start();
  ASSERT_TRUE(thread->fStarted.Wait());
  token->Cancel();
  ASSERT_TRUE(thread->WaitFor(10000));
  // Terminated tells only of a stop requested on the thread itself. The body left its loop because
  // CheckTerminated also looks at the token, and the two must not be confused.
  EXPECT_FALSE(thread->Terminated());
  EXPECT_TRUE(thread->fBodyEnded.load());
}

TEST(VellThreadTest, StartingTwiceOrWithoutASharedOwnerIsRefused) {
  auto thread = std::make_shared<TGatedThread>();
  thread->Start();
  // The gate is still shut, so the second Start meets a running body and must throw without
  // disturbing it.
  EXPECT_THROW(thread->Start(), EInvalidOperation);
  thread->Terminate();
  ASSERT_TRUE(thread->WaitFor(10000));
  // An object on the stack has no shared owner, so a running thread could not keep it alive. Start
  // has to refuse before any system thread uses it.
  TGatedThread unowned;
  EXPECT_THROW(unowned.Start(), EInvalidOperation);
}

class TSelfWaitingThread : public TVellThread {
public:
  std::atomic<bool> fCurrentIsSelf{false};
  std::atomic<bool> fSelfWaitRefused{false};

protected:
  void Execute() override {
    fCurrentIsSelf = TVellThread::Current() == this;
    try {
      // Refused by exception. Were the wait allowed, it would time out after 10 ms and leave the
      // flag false, so the test would fail and not hang.
      WaitFor(10);
    } catch (const EInvalidOperation&) {
      fSelfWaitRefused = true;
    }
    try {
      SetBackgroundMode(true);
      SetBackgroundMode(false);
    } catch (const EInvalidOperation&) {
      // Changing the background mode is allowed from inside the thread. A refusal here clears the
      // flag set above, so one flag covers both findings.
      fCurrentIsSelf = false;
    }
  }
};

TEST(VellThreadTest, AThreadKnowsItselfAndCannotWaitForItself) {
  auto thread = std::make_shared<TSelfWaitingThread>();
  thread->Start();
  ASSERT_TRUE(thread->WaitFor(10000));
  EXPECT_TRUE(thread->fCurrentIsSelf.load());
  EXPECT_TRUE(thread->fSelfWaitRefused.load());
  // The test thread is not running the body of a TVellThread, so there is no current object, and
  // from here the background mode of another thread cannot be changed.
  EXPECT_EQ(TVellThread::Current(), nullptr);
  EXPECT_THROW(thread->SetBackgroundMode(true), EInvalidOperation);
}

// Records the system thread its body ran on; may change that thread's
// scheduling on the way.
class TSystemThreadProbe : public TVellThread {
public:
  enum class TChange { None, PriorityBeforeStart, PriorityInside, BackgroundMode };
  explicit TSystemThreadProbe(TChange pChange = TChange::None) : fChange(pChange) {
    // Set during construction, so the priority is already chosen when Start looks for a system
    // thread.
    if (fChange == TChange::PriorityBeforeStart)
      SetPriority(TThreadPriority::tpLower);
  }
  std::atomic<int64_t> fSystemId{0};
  std::atomic<bool> fCurrentIsSelf{false};

protected:
  void Execute() override {
    fSystemId = CurrentThreadSystemId();
    fCurrentIsSelf = TVellThread::Current() == this;
    if (fChange == TChange::PriorityInside)
      SetPriority(TThreadPriority::tpLower);
    // The mode is entered and left again. Even a change that was taken back must keep the system
    // thread from being reused.
    if (fChange == TChange::BackgroundMode) {
      SetBackgroundMode(true);
      SetBackgroundMode(false);
    }
  }

private:
  const TChange fChange;
};

bool SystemThreadAlive(int64_t pId) {
  // On Linux a live thread of the process has a directory named after its id under
  // /proc/self/task, which disappears when the thread ends.
  return std::filesystem::exists("/proc/self/task/" + std::to_string(pId));
}

/// pThread started and ended; the system thread its body ran on.
int64_t RunToEnd(const std::shared_ptr<TSystemThreadProbe>& pThread) {
  pThread->Start();
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in a
  // function that returns one.
  EXPECT_TRUE(pThread->WaitFor(10000));
  return pThread->fSystemId;
}

/// Lets every waiting system thread run a body that ends it, so that a test
/// starts with none waiting.
void EndWaitingSystemThreads() {
  // The probe does not ask for reuse, so the waiting thread it takes ends with it and the count
  // drops by one per pass: from 2 to 1 to 0.
  while (TVellThread::WaitingSystemThreads() > 0)
    RunToEnd(std::make_shared<TSystemThreadProbe>());
}

TEST(VellThreadTest, AReusingBodysSystemThreadWaitsAndRunsTheNextStart) {
  EndWaitingSystemThreads();
  auto first = std::make_shared<TSystemThreadProbe>();
  first->SetReusesSystemThread(true);
  const int64_t id = RunToEnd(first);
  // WaitFor can return before the system thread has gone back to waiting, so the count is polled.
  ASSERT_TRUE(WaitUntil([] { return TVellThread::WaitingSystemThreads() == 1; }));
  EXPECT_TRUE(SystemThreadAlive(id));
  // The waiting thread holds nothing of the body it ran.
  std::weak_ptr<TSystemThreadProbe> firstObject = first;
  first.reset();
  // Checked at once: a thread that counts as waiting must already have let go of its last body.
  EXPECT_TRUE(firstObject.expired());

  // Any start takes it; a body that does not reuse its thread lets it end.
  auto second = std::make_shared<TSystemThreadProbe>();
  // The same id proves that the start took the waiting thread and did not create a new one.
  EXPECT_EQ(RunToEnd(second), id);
  EXPECT_TRUE(second->fCurrentIsSelf.load());
  EXPECT_EQ(TVellThread::WaitingSystemThreads(), 0);
  EXPECT_TRUE(WaitUntil([&] { return !SystemThreadAlive(id); }));
  EXPECT_EQ(TVellThread::Current(), nullptr);
}

TEST(VellThreadTest, ABodyThatChangedItsThreadsSchedulingEndsItsSystemThread) {
  using TChange = TSystemThreadProbe::TChange;
  EndWaitingSystemThreads();
  for (TChange change :
       {TChange::PriorityBeforeStart, TChange::PriorityInside, TChange::BackgroundMode}) {
    auto thread = std::make_shared<TSystemThreadProbe>(change);
    thread->SetReusesSystemThread(true);
    const int64_t id = RunToEnd(thread);
    // Reuse was requested, yet the thread must end, or the next body would inherit its scheduling.
    // A failure prints the number of the case, 1 to 3.
    EXPECT_TRUE(WaitUntil([&] { return !SystemThreadAlive(id); })) << static_cast<int>(change);
    EXPECT_EQ(TVellThread::WaitingSystemThreads(), 0) << static_cast<int>(change);
  }
}

TEST(VellThreadTest, AtMostTheMaximumOfSystemThreadsWaitTheOthersEnd) {
  EndWaitingSystemThreads();
  // All run at once, so that each has a system thread of its own.
  const int count = TVellThread::MaxWaitingSystemThreads() + 3;
  std::vector<std::shared_ptr<TGatedThread>> threads;
  for (int i = 0; i < count; ++i) {
    threads.push_back(std::make_shared<TGatedThread>());
    threads.back()->SetReusesSystemThread(true);
    threads.back()->Start();
  }
  // No gate opens before the last body has started. A body that ended early would leave its system
  // thread to a later start, and there would be fewer than count threads.
  for (const auto& thread : threads)
    ASSERT_TRUE(thread->fStarted.Wait());
  for (const auto& thread : threads)
    thread->fGate.Open();
  for (const auto& thread : threads)
    ASSERT_TRUE(thread->WaitFor(10000));
  auto alive = [&] {
    return std::count_if(threads.begin(), threads.end(), [](const auto& pThread) {
      return SystemThreadAlive(pThread->ThreadID());
    });
  };
  EXPECT_TRUE(WaitUntil([&] { return alive() == TVellThread::MaxWaitingSystemThreads(); }));
  EXPECT_EQ(TVellThread::WaitingSystemThreads(), TVellThread::MaxWaitingSystemThreads());
}

class COMThreadTest : public TThreadingFixture {};

TEST_F(COMThreadTest, RunsItsProcedureKeepsItsObjectAndReportsFailures) {
  auto keep = std::make_shared<int>(3);
  std::weak_ptr<int> weakKeep = keep;
  std::atomic<bool> ran{false};
  auto thread = TCOMThread::Run([&] { ran = true; }, keep);
  keep.reset();
  ASSERT_TRUE(thread->WaitFor(10000));
  EXPECT_TRUE(ran.load());
  // The procedure has ended, but the thread object still holds what it was given. Only dropping
  // the thread below releases it.
  EXPECT_FALSE(weakKeep.expired());
  thread.reset();
  ASSERT_TRUE(WaitUntil([&] { return weakKeep.expired(); }));

  auto failing = TCOMThread::Run([] { throw EInvalidOperation("thread body failed"); });
  ASSERT_TRUE(failing->WaitFor(10000));
  // The exception stays inside the thread and has reached the sink by the time WaitFor returns. A
  // count of one also shows that the first run reported nothing.
  ASSERT_EQ(fSink->Exceptions().size(), 1u);
  EXPECT_NE(fSink->Exceptions()[0].find("thread body failed"), std::string::npos);
}

} // namespace
} // namespace norvane
