#include "concurrency/ThreadUtils.h"

#include "concurrency/Dispatcher.h"
#include "concurrency/ThreadingPool.h"
#include "concurrency/ThreadingThread.h"
#include "platform/Diagnostics.h"
#include "platform/Enums.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace norvane {

uint32_t ThreadPriorityToPriorityClass(TThreadPriority pThreadPriority) {
  switch (pThreadPriority) {
  case TThreadPriority::tpIdle:
    return IDLE_PRIORITY_CLASS;
  case TThreadPriority::tpLowest:
  case TThreadPriority::tpLower:
    return BELOW_NORMAL_PRIORITY_CLASS;
  case TThreadPriority::tpNormal:
    return NORMAL_PRIORITY_CLASS;
  case TThreadPriority::tpHigher:
    return ABOVE_NORMAL_PRIORITY_CLASS;
  case TThreadPriority::tpHighest:
    return HIGH_PRIORITY_CLASS;
  case TThreadPriority::tpTimeCritical:
    return REALTIME_PRIORITY_CLASS;
  }
  throw UnknownEnum(pThreadPriority);
}

std::string ThreadPriorityToText(TThreadPriority pPriority) {
  switch (pPriority) {
  case TThreadPriority::tpIdle:
    return "Idle";
  case TThreadPriority::tpLowest:
    return "Low";
  case TThreadPriority::tpLower:
    return "Below normal";
  case TThreadPriority::tpNormal:
    return "Normal";
  case TThreadPriority::tpHigher:
    return "Above normal";
  case TThreadPriority::tpHighest:
    return "High";
  case TThreadPriority::tpTimeCritical:
    return "Realtime";
  }
  return {};
}

// ---------------------------------------------------------------------------
// The update aggregator.

TUpdateAggregator::TUpdateAggregator(TThreadProcedure pProcedureToExecute, bool pAsync,
                                     int pUpdateInterval, bool pOneExecutionAtATime)
    : fCancellationToken(TCustomCancellationToken::Construct()), fUpdateInterval(pUpdateInterval),
      fProcedureToExecute(std::move(pProcedureToExecute)), fAsync(pAsync),
      fOneExecutionAtATime(pOneExecutionAtATime) {}

TUpdateAggregator::~TUpdateAggregator() {
  TUpdateAggregator::Dispose();
}

void TUpdateAggregator::Dispose() {
  fCancellationToken->Cancel();
}

bool TUpdateAggregator::IsCancellationRequested() const {
  return fCancellationToken->IsCancellationRequested();
}

void TUpdateAggregator::Execute() {
  if (IsCancellationRequested())
    return;
  // Only the first request since the cycle ended starts one; the others are
  // counted, and the count (> 1) asks for one more run at the cycle's end.
  if (fUpdateCount.fetch_add(1, std::memory_order_acq_rel) != 0)
    return;
  StartCycle();
}

void TUpdateAggregator::StartCycle() {
  std::shared_ptr<TUpdateAggregator> self =
      std::dynamic_pointer_cast<TUpdateAggregator>(weak_from_this().lock());
  if (!self) {
    AbandonCycle();
    throw EInvalidOperation("TUpdateAggregator must be held by a shared reference.");
  }
  fState.store(kExecuting | kResetting, std::memory_order_release);
  if (!Queue([self] { self->RunProcedure(); }, 0, fAsync)) {
    AbandonCycle();
    return;
  }
  // Without one execution at a time the pause runs beside the run.
  if (!fOneExecutionAtATime && !Queue([self] { self->EndReset(); }, fUpdateInterval, true))
    Finish(kResetting);
}

void TUpdateAggregator::RunProcedure() {
  if (!IsCancellationRequested()) {
    try {
      fProcedureToExecute();
    } catch (...) {
      // Reported like any failing work; the cycle goes on, so the next
      // request still runs.
      HandleApplicationException(std::current_exception(), "TUpdateAggregator");
    }
  }
  if (fOneExecutionAtATime) {
    // The pause starts now that the run has ended.
    std::shared_ptr<TUpdateAggregator> self =
        std::dynamic_pointer_cast<TUpdateAggregator>(weak_from_this().lock());
    if (!self || !Queue([self] { self->EndReset(); }, fUpdateInterval, true))
      Finish(kResetting);
  }
  Finish(kExecuting);
}

void TUpdateAggregator::EndReset() {
  Finish(kResetting);
}

void TUpdateAggregator::Finish(uint8_t pPart) {
  uint8_t before = fState.fetch_and(static_cast<uint8_t>(~pPart), std::memory_order_acq_rel);
  if ((before & ~pPart) == 0)
    EndCycle();
}

void TUpdateAggregator::EndCycle() {
  int count = fUpdateCount.load(std::memory_order_acquire);
  while (true) {
    if (count <= 1 || IsCancellationRequested()) {
      // Nothing came since the run began: quiet until the next request.
      if (fUpdateCount.compare_exchange_weak(count, 0, std::memory_order_acq_rel))
        return;
    } else if (fUpdateCount.compare_exchange_weak(count, 1, std::memory_order_acq_rel)) {
      // The requests that came meanwhile become the first of a new cycle;
      // the count never drops to 0 in between, so no caller starts another.
      StartCycle();
      return;
    }
  }
}

bool TUpdateAggregator::Queue(std::function<void()> pMethod, int pDelay, bool pAsynchronous) {
  try {
    std::shared_ptr<ICancellationIndicator> indicator = SharedSelf<ICancellationIndicator>();
    auto item = std::make_shared<TDelayedProcedure>(std::move(pMethod), pDelay, pAsynchronous,
                                                    std::move(indicator));
    if (TWorkerPool::GlobalInstance()->AddWorkItem(item, TPriority::Normal))
      return true;
    WriteMessage("TUpdateAggregator: the worker pool refused an update; it is dropped.",
                 TMessageLevel::mlWarning);
  } catch (...) {
    HandleApplicationException(std::current_exception(), "TUpdateAggregator");
  }
  return false;
}

void TUpdateAggregator::AbandonCycle() {
  fState.store(0, std::memory_order_release);
  fUpdateCount.store(0, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Thread helpers.

namespace {

std::atomic<bool> gApplicationTerminated{false};

constexpr int kSleepSlice = 50;
constexpr uint32_t kTerminatePollInterval = 5;

} // namespace

void SetApplicationTerminated(bool pValue) noexcept {
  gApplicationTerminated.store(pValue, std::memory_order_release);
}

bool IsApplicationTerminated() noexcept {
  return gApplicationTerminated.load(std::memory_order_acquire);
}

bool IsCurrentThreadTerminated() noexcept {
  if (IsMainThread())
    return IsApplicationTerminated();
  if (TVellThread* current = TVellThread::Current())
    return current->Terminated();
  return false;
}

void SleepUnlessTerminated(int pMilliSeconds) {
  const int64_t start = static_cast<int64_t>(GetTickCount64());
  const int64_t end = start + pMilliSeconds;
  while (!IsCurrentThreadTerminated() && !IsApplicationTerminated()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kSleepSlice));
    if (end < 0 || static_cast<int64_t>(GetTickCount64()) > end)
      break;
  }
}

void TerminateAndFreeThread(std::shared_ptr<TVellThread>& pThread,
                            uint32_t pTimeUntilHardTerminate) {
  std::shared_ptr<TVellThread> thread = pThread;
  if (!thread)
    return;
  thread->Terminate();
  // A thread never started has no body to wait for; a thread cannot wait for
  // itself. Either ends on its own once released.
  if (!thread->Started() || TVellThread::Current() == thread.get()) {
    pThread.reset();
    return;
  }
  const bool onMainThread = TDispatcher::IsMainThread();
  const uint64_t start = GetTickCount64();
  while (true) {
    if (onMainThread)
      TDispatcher::ProcessPending(); // end handlers of the thread may wait here
    // The end handler may have cleared the caller's variable.
    if (!pThread || thread->Ended()) {
      pThread.reset();
      return;
    }
    uint64_t elapsed = GetTickCount64() - start;
    if (elapsed >= pTimeUntilHardTerminate)
      break;
    thread->WaitFor(std::min<uint64_t>(kTerminatePollInterval, pTimeUntilHardTerminate - elapsed));
  }
  // Never killed: killing would leave its locks held and its objects half
  // changed. The running thread holds its own reference, so its object lives
  // until the body returns.
  WriteMessage(thread->HardTerminateMessage() + " (not stopped within " +
                   std::to_string(pTimeUntilHardTerminate) + " ms; it is left to end on its own)",
               TMessageLevel::mlWarning);
  DebugLog(thread->HardTerminateMessage(), 0);
  pThread.reset();
}

} // namespace norvane
