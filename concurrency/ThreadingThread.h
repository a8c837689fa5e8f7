// The program's own thread class (cooperative pause and stop, background
// mode, a cancellation indicator, membership in a pool, its system thread
// left to a later start) and the pool base that owns a list of such threads:
// it starts them within a maximum, passes pause and priority on, and ends
// them. Threads are never killed: one that does not stop within the pool's
// time-out is abandoned (detached, logged) and keeps what it uses alive.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "platform/Guid.h"
#include "platform/Threads.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norvane {

/// Something that can be paused and resumed.
class IPausable {
public:
  static constexpr TGuid IID{"{1C3004E4-1007-4715-B84A-A39ECDC44BA9}"};
  virtual ~IPausable() = default;
  virtual bool GetPaused() const = 0;
  virtual void SetPaused(bool pValue) = 0;
};

class TCustomThreadPool;

namespace detail {
/// The owner handle of a pool made by TCustomThreadPool::CreatePool: when
/// the last owner reference goes, it shuts the pool down on that thread.
struct TPoolOwner {
  std::shared_ptr<TCustomThreadPool> fPool;
  ~TPoolOwner();
};
} // namespace detail

/// A thread of the program. Derive and implement Execute; create with
/// std::make_shared and Start (or Add to a pool, which starts it). The running
/// thread holds a shared reference to its object, so the object lives until
/// the body has ended even when every other owner let go ("free on
/// terminate"). Status: WaitingToRun (made, not started) -> Running <->
/// Paused -> Completed (body returned); Canceled when a pool abandoned it.
/// Thread-safe unless a member says otherwise.
class TVellThread : public std::enable_shared_from_this<TVellThread> {
public:
  explicit TVellThread(std::shared_ptr<ICancellationIndicator> pCancellationIndicator = nullptr);
  virtual ~TVellThread();
  TVellThread(const TVellThread&) = delete;
  TVellThread& operator=(const TVellThread&) = delete;

  /// Starts the thread. Raises EInvalidOperation when it was started already
  /// or is not owned by a shared pointer, and std::system_error when the
  /// system cannot create a thread.
  void Start();
  bool Started() const { return fStarted.load(std::memory_order_acquire); }

  /// Asks the thread to stop: Terminated turns true, waits in CheckTerminated
  /// end. The body decides when it returns.
  void Terminate();
  bool Terminated() const { return fTerminated.load(std::memory_order_acquire); }

  TTaskStatus Status() const { return fStatus.load(std::memory_order_acquire); }
  bool Paused() const { return Status() == TTaskStatus::Paused; }
  /// true turns WaitingToRun or Running into Paused, false Paused into Running.
  /// Cooperative: the body pauses in its next CheckTerminated.
  virtual void SetPaused(bool pValue);

  bool BackgroundMode() const { return fBackgroundMode.load(std::memory_order_acquire); }
  /// Enters or leaves the background mode (idle CPU and I/O scheduling).
  /// Only from inside the thread.
  void SetBackgroundMode(bool pValue);

  TThreadPriority Priority() const { return fPriority.load(std::memory_order_acquire); }
  /// Applied at once to a running thread, else when it starts; ignored where
  /// the system does not allow it.
  void SetPriority(TThreadPriority pPriority);

  /// The pool that holds the thread, or nullptr.
  std::shared_ptr<TCustomThreadPool> ThreadPool() const;

  /// Whether the system thread, once this body has ended, waits for the
  /// next thread start of the process (at most MaxWaitingSystemThreads
  /// wait, each up to 30 s) instead of ending: a start then costs a
  /// wake-up, not a new thread. Not when the body changed the thread's
  /// priority or background mode. Set before Start.
  void SetReusesSystemThread(bool pValue) {
    fReusesSystemThread.store(pValue, std::memory_order_release);
  }
  bool ReusesSystemThread() const { return fReusesSystemThread.load(std::memory_order_acquire); }
  /// The system threads that wait for a body now, and the most that wait
  /// at once (others end with their body). Thread-safe.
  static int WaitingSystemThreads();
  static int MaxWaitingSystemThreads();

  /// True once the body and its end handling (the pool's notification) are over.
  bool Ended() const { return fEnded.load(std::memory_order_acquire); }
  /// Waits until Ended, at most pTimeoutMs; true when it ended. Raises
  /// EInvalidOperation when called from the thread itself. Blocking.
  bool WaitFor(uint64_t pTimeoutMs = INFINITE_WAIT);

  /// The kernel's thread ID once started, else 0.
  int64_t ThreadID() const { return fThreadId.load(std::memory_order_acquire); }
  /// The class name without the namespace ("TWorkerThread").
  std::string ClassName() const;

  /// The line written when a pool abandons this thread.
  virtual std::string HardTerminateMessage() const;

  /// The TVellThread whose body runs on the calling thread, or nullptr.
  static TVellThread* Current() noexcept;

protected:
  /// The body; runs on the new thread. An exception goes to the application's
  /// exception handler.
  virtual void Execute() = 0;
  /// Runs on the thread after the body; status is Completed already.
  virtual void DoTerminate() {}
  /// Runs on the thread that called Terminate, once.
  virtual void TerminatedSet() {}
  /// Runs on the pool's thread when the pool gave up waiting for this one.
  virtual void Abandoned() {}

  /// For the body: waits while Paused (waking at once on resume or stop),
  /// then true when the thread is told to stop or its indicator reports
  /// cancellation.
  bool CheckTerminated();
  /// For the body: waits pMs or until told to stop; returns Terminated().
  bool SleepUnlessTerminated(uint64_t pMs);

  const std::shared_ptr<ICancellationIndicator>& CancellationIndicator() const {
    return fCancellationIndicator;
  }
  /// Stores a status unless the thread is Canceled (abandoned) or Completed.
  void SetStatus(TTaskStatus pStatus);

private:
  friend class TCustomThreadPool;

  /// The body and its end handling on the calling system thread; true when
  /// that thread may run another body.
  bool Run();
  /// The loop of a system thread: pThread's body, then, while the bodies
  /// allow it, the bodies of later starts handed to it while it waits.
  static void Serve(std::shared_ptr<TVellThread> pThread);
  void NotifyThreadPool();
  void SetThreadPool(std::weak_ptr<TCustomThreadPool> pPool);
  /// A pool gave up waiting: the thread is Canceled from now on.
  void MarkAbandoned();
  /// Wakes every wait of the thread (pause, sleep, WaitFor).
  void WakeWaiters();

  std::atomic<TTaskStatus> fStatus{TTaskStatus::WaitingToRun};
  std::atomic<bool> fBackgroundMode{false};
  std::atomic<bool> fStarted{false};
  std::atomic<bool> fTerminated{false};
  std::atomic<bool> fEnded{false};
  std::atomic<TThreadPriority> fPriority{TThreadPriority::tpNormal};
  std::atomic<int64_t> fThreadId{0};
  std::atomic<bool> fReusesSystemThread{false};
  /// The body's system thread no longer has the scheduling it started with.
  /// Set under fLock once the body runs.
  std::atomic<bool> fSchedulingChanged{false};
  const std::shared_ptr<ICancellationIndicator> fCancellationIndicator; // Set once; may be null.
  mutable std::mutex fLock;
  std::condition_variable fStateChanged;        // Waited on with fLock.
  std::weak_ptr<TCustomThreadPool> fThreadPool; // Guarded by fLock.
};

/// Runs one procedure in a new thread and keeps an object alive until the
/// thread object goes. (The platform's apartment set-up of the original
/// design does not exist here; the free-threaded flag is kept for callers.)
class TCOMThread : public TVellThread {
public:
  using TThreadProcedure = std::function<void()>;

  TCOMThread(TThreadProcedure pExecute, std::shared_ptr<void> pComObjectToKeepAlive,
             bool pFreeThreaded);

  /// Creates and starts a thread running pExecute; an exception of it goes to
  /// the application's exception handler.
  static std::shared_ptr<TCOMThread> Run(TThreadProcedure pExecute,
                                         std::shared_ptr<void> pComObjectToKeepAlive = nullptr,
                                         bool pFreeThreaded = true);

  bool FreeThreaded() const { return fFreeThreaded; }

protected:
  void Execute() override;

private:
  const std::shared_ptr<void> fComObjectToKeepAlive;
  const bool fFreeThreaded;
  const TThreadProcedure fExecute;
};

/// The base of the thread pools: a list of threads it starts within
/// MaxRunningThreads, pauses, prioritises and ends. Thread-safe.
///
/// Ownership: make pools with CreatePool (or the Create of each pool class).
/// The shared pointers it hands out are owner references; when the last one
/// goes, the pool shuts down at once on that thread: it tells every thread
/// to stop, waits up to MaxTimeUntilHardTerminate for each (never for the
/// thread it runs on) and abandons the rest. Threads reach the pool only
/// through weak references, so none keeps it alive for long and none
/// touches it after it is gone. A pool made with plain std::make_shared
/// also works, but then shuts down when the last reference of any kind goes.
class TCustomThreadPool : public IPausable, public std::enable_shared_from_this<TCustomThreadPool> {
public:
  using TThreadNotifyEvent = std::function<void(TVellThread& pThread)>;
  using TPoolNotifyEvent = std::function<void(TCustomThreadPool& pPool)>;

  TCustomThreadPool();
  ~TCustomThreadPool() override;
  TCustomThreadPool(const TCustomThreadPool&) = delete;
  TCustomThreadPool& operator=(const TCustomThreadPool&) = delete;

  /// A new pool of class T (constructed from pArgs) behind an owner handle.
  template <typename T, typename... TArgs> static std::shared_ptr<T> CreatePool(TArgs&&... pArgs) {
    std::shared_ptr<T> pool = std::make_shared<T>(std::forward<TArgs>(pArgs)...);
    auto owner = std::make_shared<detail::TPoolOwner>();
    owner->fPool = pool;
    std::shared_ptr<T> handle(owner, pool.get());
    static_cast<TCustomThreadPool&>(*pool).fOwner = handle;
    return handle;
  }

  /// Processors x 3 + 2.
  static int DefaultMaxRunningThreads();

  /// The pool holds at least one thread.
  bool ThreadsActive() const;
  bool ThreadExists(const TVellThread* pThread) const;
  /// The number of threads in the list (a snapshot, read without the lock).
  int ThreadCount() const;

  int MaxRunningThreads() const { return fMaxRunningThreads.load(std::memory_order_acquire); }
  /// Running threads beyond the new maximum (by list position) are told to
  /// stop; waiting threads start while fewer run.
  virtual void SetMaxRunningThreads(int pValue);

  /// Set while TerminateAllThreads ends the threads; cleared when the last left.
  bool Terminated() const { return fTerminated.load(std::memory_order_acquire); }

  /// Called on the main thread (TDispatcher::Synchronize) when a thread ended.
  void SetOnThreadTerminated(TThreadNotifyEvent pEvent);
  /// Called on the thread that removed the last thread.
  void SetOnAllThreadsTerminated(TPoolNotifyEvent pEvent);

  bool GetPaused() const override { return fPaused.load(std::memory_order_acquire); }
  void SetPaused(bool pValue) override;

  TThreadPriority Priority() const { return fPriority.load(std::memory_order_acquire); }
  void SetPriority(TThreadPriority pValue);

  /// How long (ms) ending a thread waits before the thread is abandoned; 3000.
  uint32_t MaxTimeUntilHardTerminate() const {
    return fMaxTimeUntilHardTerminate.load(std::memory_order_acquire);
  }
  void SetMaxTimeUntilHardTerminate(uint32_t pValue) {
    fMaxTimeUntilHardTerminate.store(pValue, std::memory_order_release);
  }

  /// Appends a thread and returns its index; the pool starts it when fewer
  /// than MaxRunningThreads threads are in the list.
  virtual int Add(std::shared_ptr<TVellThread> pThread);
  /// Tells every thread to stop. With pForce waits for each (the time-out
  /// above, then abandons it); without, returns at once. Blocking with pForce.
  virtual void TerminateAllThreads(bool pForce);

  /// The class name without the namespace.
  std::string ClassName() const;

protected:
  /// A thread was added (pAdded) or removed; called with fLock held, so it
  /// must not call out.
  virtual void Notify(const std::shared_ptr<TVellThread>& pThread, bool pAdded);
  /// OnAllThreadsTerminated.
  virtual void DoAllThreadsTerminated();
  /// A thread ended (called on that thread) or is to leave the list.
  virtual void RemoveThread(const std::shared_ptr<TVellThread>& pThread);

  /// Appends with fLock held (see Add).
  int AddLocked(std::shared_ptr<TVellThread> pThread);
  /// Tells the thread to stop and waits for it to leave the list, at most
  /// MaxTimeUntilHardTerminate; then abandons it. Never waits for the calling
  /// thread itself. Blocking.
  void TerminateThreadAndWait(const std::shared_ptr<TVellThread>& pThread);
  /// For destructors of derived pools: empties the list, tells each thread to
  /// stop, waits for each, abandons the rest. Blocking.
  void ShutDownThreads();
  /// Ends the pool for good when its last owner reference goes: refuses new
  /// work and ends every thread (TerminateAllThreads(true)). Blocking.
  virtual void ShutDown();
  /// True for the first caller only: shutting down happens once.
  bool BeginShutDown() { return !fShutDown.exchange(true, std::memory_order_acq_rel); }
  /// An owner reference (keeps the pool from shutting down), or, for a pool
  /// made without CreatePool, a plain one; empty once destruction began.
  std::shared_ptr<TCustomThreadPool> OwnerReference() const;
  /// A copy of the list.
  std::vector<std::shared_ptr<TVellThread>> SnapshotThreads() const;
  /// Counts threads that run (started, not ended). fLock held.
  int RunningCountLocked() const;
  /// Updates the lock-free mirror of the thread count. fLock held.
  void ThreadsChangedLocked();

  mutable std::mutex fLock;
  std::vector<std::shared_ptr<TVellThread>> fThreads; // Guarded by fLock.
  std::atomic<int> fThreadCount{0}; // Mirror of fThreads.size(), read without the lock.
  std::atomic<bool> fDestroying{false};
  std::atomic<bool> fTerminated{false};

private:
  friend class TVellThread; // Its end handling calls RemoveThread.
  friend struct detail::TPoolOwner;

  void Abandon(const std::shared_ptr<TVellThread>& pThread);
  /// Waits until a thread has Ended (its body and its end handling, pool
  /// callbacks included), running main-thread calls when on the main thread.
  static bool WaitForThread(TVellThread& pThread, uint64_t pTimeoutMs);

  std::atomic<int> fMaxRunningThreads;
  std::atomic<bool> fPaused{false};
  std::atomic<TThreadPriority> fPriority{TThreadPriority::tpNormal};
  std::atomic<uint32_t> fMaxTimeUntilHardTerminate{3000};
  std::atomic<bool> fShutDown{false};
  std::weak_ptr<TCustomThreadPool> fOwner; // Set once by CreatePool; aliases the owner handle.
  std::mutex fEventLock;
  TThreadNotifyEvent fOnThreadTerminated;   // Guarded by fEventLock.
  TPoolNotifyEvent fOnAllThreadsTerminated; // Guarded by fEventLock.
};

/// The plain pool of arbitrary threads: threads beyond MaxRunningThreads wait
/// unstarted and start one by one as others end. With
/// FreeOnLastThreadTermination the pool keeps itself alive until its last
/// thread has ended, then lets go of itself.
class TThreadPool : public TCustomThreadPool {
public:
  TThreadPool() = default;
  ~TThreadPool() override;

  static std::shared_ptr<TThreadPool> Create() { return CreatePool<TThreadPool>(); }

  /// A thread added while the pool is Terminated is told to stop first.
  int Add(std::shared_ptr<TVellThread> pThread) override;
  void TerminateAllThreads(bool pForce) override;

  bool FreeOnLastThreadTermination() const {
    return fFreeOnLastThreadTermination.load(std::memory_order_acquire);
  }
  void SetFreeOnLastThreadTermination(bool pValue);

protected:
  void Notify(const std::shared_ptr<TVellThread>& pThread, bool pAdded) override;
  void DoAllThreadsTerminated() override;
  void ShutDown() override;

private:
  std::atomic<bool> fFreeOnLastThreadTermination{false};
  std::shared_ptr<TCustomThreadPool> fSelf; // Guarded by fLock; set while it frees itself.
};

} // namespace norvane
