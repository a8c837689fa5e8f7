// Small synchronisation tools shared by the whole program: the slim
// reader/writer lock that guards every concurrent container and index table,
// a string guarded by it, the update aggregator that turns a burst of change
// notifications into few prompt runs, and helpers to name thread priorities,
// stop a thread within a time limit and sleep while watching for termination.
//
// (ThreadingWorkItems.h and ThreadingThread.h must not include this header:
// the aggregator here builds on their work items.)
#pragma once

#include "concurrency/Core.h"
#include "concurrency/ThreadingWorkItems.h"
#include "platform/Threads.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace norvane {

/// Runs pWork(0 .. pThreads - 1), the first on the calling thread, the others
/// on threads of their own; what one raises is raised here once all ended.
/// For one large piece of work split in parts while a caller waits for it.
template <typename TWork> void RunOnThreads(unsigned pThreads, TWork&& pWork) {
  std::vector<std::exception_ptr> errors(pThreads);
  std::vector<std::thread> threads;
  threads.reserve(pThreads);
  auto guarded = [&](unsigned pIndex) {
    try {
      pWork(pIndex);
    } catch (...) {
      errors[pIndex] = std::current_exception();
    }
  };
  try {
    for (unsigned t = 1; t < pThreads; ++t)
      threads.emplace_back(guarded, t);
  } catch (...) {
    // No more threads to be had: the calling thread does the rest.
    for (unsigned t = static_cast<unsigned>(threads.size()) + 1; t < pThreads; ++t)
      guarded(t);
  }
  guarded(0);
  for (std::thread& thread : threads)
    thread.join();
  for (const std::exception_ptr& error : errors)
    if (error)
      std::rethrow_exception(error);
}

/// A reader/writer lock embedded by value in the object it guards. Not
/// reentrant: a thread that holds it must not acquire it again in either mode.
/// Not copyable or movable. Thread-safe.
class TSlimReaderWriterLock {
public:
  TSlimReaderWriterLock() = default;
  TSlimReaderWriterLock(const TSlimReaderWriterLock&) = delete;
  TSlimReaderWriterLock& operator=(const TSlimReaderWriterLock&) = delete;

  void BeginRead() { FLock.lock_shared(); }
  void EndRead() { FLock.unlock_shared(); }
  void BeginWrite() { FLock.lock(); }
  void EndWrite() { FLock.unlock(); }
  /// Acquire without waiting; true when acquired.
  bool TryBeginRead() { return FLock.try_lock_shared(); }
  bool TryBeginWrite() { return FLock.try_lock(); }

  // The standard lockable interface, so std::shared_lock / std::unique_lock /
  // std::scoped_lock work on it.
  void lock() { BeginWrite(); }
  void unlock() { EndWrite(); }
  bool try_lock() { return TryBeginWrite(); }
  void lock_shared() { BeginRead(); }
  void unlock_shared() { EndRead(); }
  bool try_lock_shared() { return TryBeginRead(); }

private:
  std::shared_mutex FLock;
};

/// Scoped shared (read) hold of a TSlimReaderWriterLock.
using TReadLock = std::shared_lock<TSlimReaderWriterLock>;
/// Scoped exclusive (write) hold of a TSlimReaderWriterLock.
using TWriteLock = std::unique_lock<TSlimReaderWriterLock>;

/// A string that several threads read and write. Readers get a copy taken
/// under the shared lock, writers replace it under the exclusive lock.
/// Thread-safe.
class TThreadSafeString {
public:
  TThreadSafeString() = default;
  explicit TThreadSafeString(std::string pValue) : fValue(std::move(pValue)) {}
  TThreadSafeString(const TThreadSafeString& pOther) : fValue(pOther.Value()) {}
  TThreadSafeString& operator=(const TThreadSafeString& pOther) {
    if (this != &pOther)
      Assign(pOther.Value());
    return *this;
  }

  /// Replaces the value.
  void Assign(std::string pValue) {
    TWriteLock lock(fLock);
    fValue.swap(pValue);
    // The old value is freed after the lock is released.
  }
  /// A copy of the value.
  std::string Value() const {
    TReadLock lock(fLock);
    return fValue;
  }
  operator std::string() const { return Value(); }

private:
  mutable TSlimReaderWriterLock fLock;
  std::string fValue; // Guarded by fLock.
};

// Process priority classes of the Windows platform, kept because stored
// settings and the pool configuration speak of them.
inline constexpr uint32_t IDLE_PRIORITY_CLASS = 0x40;
inline constexpr uint32_t BELOW_NORMAL_PRIORITY_CLASS = 0x4000;
inline constexpr uint32_t NORMAL_PRIORITY_CLASS = 0x20;
inline constexpr uint32_t ABOVE_NORMAL_PRIORITY_CLASS = 0x8000;
inline constexpr uint32_t HIGH_PRIORITY_CLASS = 0x80;
inline constexpr uint32_t REALTIME_PRIORITY_CLASS = 0x100;

/// The process priority class of a thread priority (tpLowest and tpLower are
/// both BELOW_NORMAL_PRIORITY_CLASS). Raises EUnknownEnumException for a
/// value outside the enumeration. Thread-safe.
uint32_t ThreadPriorityToPriorityClass(TThreadPriority pThreadPriority);

/// The display text of a thread priority: "Idle", "Low", "Below normal",
/// "Normal", "Above normal", "High", "Realtime"; empty for a value outside
/// the enumeration. Thread-safe.
std::string ThreadPriorityToText(TThreadPriority pPriority);

/// Turns a burst of update requests into one prompt run of a procedure and at
/// most one more after a pause: the first request of a quiet period runs the
/// procedure at once; requests that arrive while the run is pending or in
/// progress, or during the pause of UpdateInterval ms, are only counted; when
/// both the run and the pause are over, one further run takes place if more
/// than that first request came, and it starts a new cycle.
/// With OneExecutionAtATime the pause begins when the run ends (two runs are
/// at least UpdateInterval ms apart); without it the pause and the run start
/// together.
///
/// The procedure runs on a worker of the global pool (pAsync) or on the main
/// thread through TDispatcher; pauses always wait on a worker. An exception of
/// the procedure goes to the application's exception handler and never stops
/// later runs. Requests whose work could not be queued (the pool is shutting
/// down) are reported and dropped, so the next request starts afresh.
///
/// Create with std::make_shared. Pending work keeps the aggregator alive;
/// an owner that goes away calls Dispose so that pending runs end without
/// calling the procedure. Thread-safe: Execute may be called from any thread
/// any number of times.
class TUpdateAggregator : public TDisposableObject,
                          public ICancellationIndicator,
                          public IExecutable {
public:
  using TThreadProcedure = std::function<void()>;

  TUpdateAggregator(TThreadProcedure pProcedureToExecute, bool pAsync, int pUpdateInterval,
                    bool pOneExecutionAtATime);
  ~TUpdateAggregator() override;

  /// Requests an update. Allocates nothing unless it starts a cycle. Does
  /// nothing once disposed.
  void Execute() override;
  /// Cancels for good: no further runs start, pending ones do not call the
  /// procedure.
  void Dispose() override;
  bool IsCancellationRequested() const override;

  /// True while a cycle (run or pause) is under way or about to start; false
  /// when the aggregator is quiet or disposed. Thread-safe (a snapshot).
  bool IsActive() const {
    return !IsCancellationRequested() && fUpdateCount.load(std::memory_order_acquire) > 0;
  }

  int UpdateInterval() const { return fUpdateInterval; }
  bool Async() const { return fAsync; }
  bool OneExecutionAtATime() const { return fOneExecutionAtATime; }

private:
  // One cycle's pending parts; the cycle ends when both are cleared. Clearing
  // one and looking at the other is a single atomic step, so exactly one of
  // the two ends the cycle.
  static constexpr uint8_t kExecuting = 1; // the run is queued or in progress
  static constexpr uint8_t kResetting = 2; // the pause has not yet ended

  void StartCycle();
  void RunProcedure();
  void EndReset();
  /// Clears pPart; when it was the last pending part, ends the cycle.
  void Finish(uint8_t pPart);
  /// Starts the next cycle when more requests came, else goes quiet.
  void EndCycle();
  /// Queues pMethod on the global pool after pDelay ms; false (reported)
  /// when the pool refused it.
  bool Queue(std::function<void()> pMethod, int pDelay, bool pAsynchronous);
  /// A part could not be queued: the cycle is given up and the next
  /// request starts afresh.
  void AbandonCycle();

  std::atomic<int> fUpdateCount{0}; // Requests since the last reset; > 0 during a cycle.
  const std::shared_ptr<ICancellationToken> fCancellationToken;
  const int fUpdateInterval;
  const TThreadProcedure fProcedureToExecute;
  const bool fAsync;
  std::atomic<uint8_t> fState{0}; // kExecuting | kResetting of the current cycle.
  const bool fOneExecutionAtATime;
};

class TVellThread;

/// Sets or clears the application's terminate flag: set when the program
/// begins to end. Thread-safe.
void SetApplicationTerminated(bool pValue) noexcept;
/// The application's terminate flag. Thread-safe.
bool IsApplicationTerminated() noexcept;

/// On the main thread, whether the application is terminating; on a thread
/// of the program (TVellThread), whether it was told to stop; false on any
/// other thread. Thread-safe.
bool IsCurrentThreadTerminated() noexcept;

/// Sleeps pMilliSeconds in slices of 50 ms, returning after the slice in
/// which the current thread was told to stop (IsCurrentThreadTerminated) or
/// the application began to terminate. At least one slice is slept unless
/// termination was requested already, so a wait below 50 ms (0 included)
/// lasts one slice. Blocking.
void SleepUnlessTerminated(int pMilliSeconds);

/// Asks pThread to stop and waits up to pTimeUntilHardTerminate ms for it to
/// end, processing the main thread's pending calls meanwhile when called on
/// it (an end handler run by them may clear pThread, which also ends the
/// wait). A thread that has not ended by then is never killed: it is
/// abandoned (it keeps itself alive until its body returns) and reported in
/// the log. pThread is null afterwards. Nothing when pThread is null.
/// Blocking.
void TerminateAndFreeThread(std::shared_ptr<TVellThread>& pThread,
                            uint32_t pTimeUntilHardTerminate);

} // namespace norvane
