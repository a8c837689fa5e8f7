#include "concurrency/ThreadingThread.h"

#include "concurrency/Core.h"
#include "concurrency/Dispatcher.h"
#include "platform/CrashHandler.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace norvane {
namespace {

thread_local TVellThread* tCurrentThread = nullptr;

constexpr uint64_t kLongestTimedWait = uint64_t(1) << 40;

/// System threads whose body has ended, waiting to run the body of a later
/// start. A search makes a pool (and its workers) per run: taking a waiting
/// thread spares creating one, and a woken thread is run sooner on a busy
/// processor than a new one. Thread-safe.
class TWaitingThreads {
public:
  /// Made once, never freed: a waiting thread may wake while the program
  /// exits.
  static TWaitingThreads& Instance() {
    static auto* const instance = new TWaitingThreads;
    return *instance;
  }

  /// Hands pThread to a waiting system thread; false (pThread untouched)
  /// when none waits.
  bool HandOver(std::shared_ptr<TVellThread>& pThread) {
    std::lock_guard lock(fLock);
    if (fWaiters.empty())
      return false;
    // The thread that waited least: its stack is still in the caches.
    TWaiter* waiter = fWaiters.back();
    fWaiters.pop_back();
    waiter->Next = std::move(pThread);
    // Under the lock: the waiter leaves (and its condition goes) only once
    // it has the lock again.
    waiter->Handed.notify_one();
    return true;
  }

  /// Blocking: the calling system thread waits for a body, at most
  /// kLongestWait; null when it is to end (enough wait, or none came).
  std::shared_ptr<TVellThread> Wait() {
    TWaiter waiter;
    std::unique_lock lock(fLock);
    if (fWaiters.size() >= MaxWaiting())
      return nullptr;
    fWaiters.push_back(&waiter);
    if (!waiter.Handed.wait_for(lock, kLongestWait, [&] { return waiter.Next != nullptr; }))
      std::erase(fWaiters, &waiter); // a body comes with its removal from the list
    return std::move(waiter.Next);
  }

  int Count() {
    std::lock_guard lock(fLock);
    return static_cast<int>(fWaiters.size());
  }
  /// A little more than the workers of two searches' pools (the pool of a
  /// run that ended gives its threads back while the next run takes them).
  static size_t MaxWaiting() {
    static const size_t count = static_cast<size_t>(std::max(ProcessorCount(), 4)) * 2 + 2;
    return count;
  }

private:
  struct TWaiter {
    std::condition_variable Handed;    // Waited on with fLock.
    std::shared_ptr<TVellThread> Next; // Guarded by fLock.
  };
  static constexpr std::chrono::seconds kLongestWait{30};

  std::mutex fLock;
  std::vector<TWaiter*> fWaiters; // Guarded by fLock; the last one waited least.
};

} // namespace

TVellThread::TVellThread(std::shared_ptr<ICancellationIndicator> pCancellationIndicator)
    : fCancellationIndicator(std::move(pCancellationIndicator)) {}

TVellThread::~TVellThread() = default;

void TVellThread::Start() {
  std::shared_ptr<TVellThread> self = weak_from_this().lock();
  if (!self)
    throw EInvalidOperation("A thread must be owned by a shared pointer before it starts.");
  bool expected = false;
  if (!fStarted.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
    throw EInvalidOperation("Thread " + ClassName() + " has been started already.");
  // A thread paused before its start stays paused.
  TTaskStatus waiting = TTaskStatus::WaitingToRun;
  fStatus.compare_exchange_strong(waiting, TTaskStatus::Running, std::memory_order_acq_rel);
  try {
    // The running thread owns a reference to its object: nothing it uses is
    // freed before its body has ended, whoever lets go first. It is never
    // joined, so no owner can block on (or from) the thread itself; owners
    // wait for Ended instead.
    if (!TWaitingThreads::Instance().HandOver(self))
      std::thread([self = std::move(self)]() mutable { Serve(std::move(self)); }).detach();
  } catch (...) {
    fStarted.store(false, std::memory_order_release);
    TTaskStatus running = TTaskStatus::Running;
    fStatus.compare_exchange_strong(running, TTaskStatus::WaitingToRun, std::memory_order_acq_rel);
    throw;
  }
}

void TVellThread::Serve(std::shared_ptr<TVellThread> pThread) {
  while (pThread) {
    const bool reusable = pThread->Run();
    pThread.reset();
    if (!reusable)
      return;
    SetCurrentThreadName("waiting thread");
    pThread = TWaitingThreads::Instance().Wait();
    // Named as the program until its body names the thread.
    if (pThread)
      SetCurrentThreadName("norvane");
  }
}

int TVellThread::WaitingSystemThreads() {
  return TWaitingThreads::Instance().Count();
}

int TVellThread::MaxWaitingSystemThreads() {
  return static_cast<int>(TWaitingThreads::MaxWaiting());
}

bool TVellThread::Run() {
  // Its own signal stack lets the crash handler report a stack overflow here.
  TCrashHandler::PrepareThread();
  tCurrentThread = this;
  {
    std::lock_guard lock(fLock);
    fThreadId.store(CurrentThreadSystemId(), std::memory_order_release);
    if (Priority() != TThreadPriority::tpNormal) {
      SetThreadPriorityOf(ThreadID(), Priority());
      fSchedulingChanged.store(true, std::memory_order_release);
    }
  }
  try {
    Execute();
  } catch (...) {
    HandleApplicationException(std::current_exception(), "Thread " + ClassName());
  }
  SetStatus(TTaskStatus::Completed);
  try {
    DoTerminate();
  } catch (...) {
    HandleApplicationException(std::current_exception(), "Thread " + ClassName());
  }
  try {
    NotifyThreadPool();
  } catch (...) {
    HandleApplicationException(std::current_exception(), "Thread " + ClassName());
  }
  bool reusable = false;
  {
    // Under the lock that SetPriority holds to change a running thread: once
    // Ended, no change reaches this system thread.
    std::lock_guard lock(fLock);
    fEnded.store(true, std::memory_order_release);
    reusable = ReusesSystemThread() && !fSchedulingChanged.load(std::memory_order_acquire);
  }
  fStateChanged.notify_all();
  tCurrentThread = nullptr;
  return reusable;
}

void TVellThread::NotifyThreadPool() {
  std::shared_ptr<TCustomThreadPool> pool = ThreadPool();
  if (!pool)
    return; // No pool, or the pool is being destroyed and waits for Ended.
  std::shared_ptr<TVellThread> self = shared_from_this();
  TCustomThreadPool::TThreadNotifyEvent onTerminated;
  {
    std::lock_guard lock(pool->fEventLock);
    onTerminated = pool->fOnThreadTerminated;
  }
  if (onTerminated) {
    try {
      TDispatcher::Synchronize([&] { onTerminated(*self); });
    } catch (...) {
      HandleApplicationException(std::current_exception(), "OnThreadTerminated");
    }
  }
  pool->RemoveThread(self);
}

void TVellThread::SetStatus(TTaskStatus pStatus) {
  TTaskStatus current = fStatus.load(std::memory_order_acquire);
  while (current != TTaskStatus::Canceled &&
         (current != TTaskStatus::Completed || pStatus == TTaskStatus::Canceled)) {
    if (fStatus.compare_exchange_weak(current, pStatus, std::memory_order_acq_rel))
      break;
  }
  WakeWaiters();
}

void TVellThread::MarkAbandoned() {
  fStatus.store(TTaskStatus::Canceled, std::memory_order_release);
  WakeWaiters();
}

void TVellThread::WakeWaiters() {
  // Taking the lock orders the change with a waiter between its check and
  // its sleep, so no wake-up is lost.
  { std::lock_guard lock(fLock); }
  fStateChanged.notify_all();
}

void TVellThread::Terminate() {
  if (fTerminated.exchange(true, std::memory_order_acq_rel))
    return;
  WakeWaiters();
  TerminatedSet();
}

void TVellThread::SetPaused(bool pValue) {
  TTaskStatus current = fStatus.load(std::memory_order_acquire);
  while (true) {
    TTaskStatus next = current;
    if (pValue && (current == TTaskStatus::WaitingToRun || current == TTaskStatus::Running))
      next = TTaskStatus::Paused;
    else if (!pValue && current == TTaskStatus::Paused)
      next = Started() ? TTaskStatus::Running : TTaskStatus::WaitingToRun;
    if (next == current || fStatus.compare_exchange_weak(current, next, std::memory_order_acq_rel))
      break;
  }
  WakeWaiters();
}

void TVellThread::SetBackgroundMode(bool pValue) {
  if (tCurrentThread != this)
    throw EInvalidOperation("The background mode of a thread can only be set from inside it.");
  if (fBackgroundMode.exchange(pValue, std::memory_order_acq_rel) != pValue) {
    fSchedulingChanged.store(true, std::memory_order_release);
    SetCurrentThreadBackgroundMode(pValue);
  }
}

void TVellThread::SetPriority(TThreadPriority pPriority) {
  if (fPriority.exchange(pPriority, std::memory_order_acq_rel) == pPriority)
    return;
  std::lock_guard lock(fLock);
  if (int64_t id = ThreadID(); id != 0 && !Ended()) {
    SetThreadPriorityOf(id, pPriority);
    fSchedulingChanged.store(true, std::memory_order_release);
  }
}

std::shared_ptr<TCustomThreadPool> TVellThread::ThreadPool() const {
  std::lock_guard lock(fLock);
  return fThreadPool.lock();
}

void TVellThread::SetThreadPool(std::weak_ptr<TCustomThreadPool> pPool) {
  std::lock_guard lock(fLock);
  fThreadPool = std::move(pPool);
}

bool TVellThread::CheckTerminated() {
  while (Paused() && !Terminated()) {
    std::unique_lock lock(fLock);
    fStateChanged.wait_for(lock, std::chrono::milliseconds(100),
                           [&] { return !Paused() || Terminated(); });
  }
  return Terminated() ||
         (fCancellationIndicator && fCancellationIndicator->IsCancellationRequested());
}

bool TVellThread::SleepUnlessTerminated(uint64_t pMs) {
  std::unique_lock lock(fLock);
  fStateChanged.wait_for(lock, std::chrono::milliseconds(std::min(pMs, kLongestTimedWait)),
                         [&] { return Terminated(); });
  return Terminated();
}

bool TVellThread::WaitFor(uint64_t pTimeoutMs) {
  if (tCurrentThread == this)
    throw EInvalidOperation("Thread " + ClassName() + " cannot wait for itself.");
  std::unique_lock lock(fLock);
  auto ended = [&] { return Ended(); };
  if (pTimeoutMs >= kLongestTimedWait) {
    fStateChanged.wait(lock, ended);
    return true;
  }
  return fStateChanged.wait_for(lock, std::chrono::milliseconds(pTimeoutMs), ended);
}

std::string TVellThread::ClassName() const {
  return ClassNameOf(typeid(*this));
}

std::string TVellThread::HardTerminateMessage() const {
  return "Terminating Thread " + ClassName() +
         " the hard way. Thread ID: " + std::to_string(ThreadID());
}

TVellThread* TVellThread::Current() noexcept {
  return tCurrentThread;
}

// ---------------------------------------------------------------------------

TCOMThread::TCOMThread(TThreadProcedure pExecute, std::shared_ptr<void> pComObjectToKeepAlive,
                       bool pFreeThreaded)
    : fComObjectToKeepAlive(std::move(pComObjectToKeepAlive)), fFreeThreaded(pFreeThreaded),
      fExecute(std::move(pExecute)) {
  if (!fExecute)
    throw EArgumentNilException("pExecute");
}

std::shared_ptr<TCOMThread> TCOMThread::Run(TThreadProcedure pExecute,
                                            std::shared_ptr<void> pComObjectToKeepAlive,
                                            bool pFreeThreaded) {
  auto thread = std::make_shared<TCOMThread>(std::move(pExecute), std::move(pComObjectToKeepAlive),
                                             pFreeThreaded);
  thread->Start();
  return thread;
}

void TCOMThread::Execute() {
  try {
    fExecute();
  } catch (...) {
    HandleApplicationException(std::current_exception(), "TCOMThread");
  }
}

// ---------------------------------------------------------------------------

detail::TPoolOwner::~TPoolOwner() {
  if (!fPool)
    return;
  try {
    fPool->ShutDown();
  } catch (...) {
    HandleApplicationException(std::current_exception(), "Shutting down " + fPool->ClassName());
  }
}

TCustomThreadPool::TCustomThreadPool() : fMaxRunningThreads(DefaultMaxRunningThreads()) {}

TCustomThreadPool::~TCustomThreadPool() {
  fDestroying.store(true, std::memory_order_release);
  fShutDown.store(true, std::memory_order_release);
  ShutDownThreads();
}

void TCustomThreadPool::ShutDown() {
  if (!BeginShutDown())
    return;
  TerminateAllThreads(true);
  fDestroying.store(true, std::memory_order_release);
}

std::shared_ptr<TCustomThreadPool> TCustomThreadPool::OwnerReference() const {
  if (std::shared_ptr<TCustomThreadPool> owner = fOwner.lock())
    return owner;
  return std::const_pointer_cast<TCustomThreadPool>(weak_from_this().lock());
}

int TCustomThreadPool::DefaultMaxRunningThreads() {
  return ProcessorCount() * 3 + 2;
}

bool TCustomThreadPool::ThreadsActive() const {
  std::lock_guard lock(fLock);
  return !fThreads.empty();
}

bool TCustomThreadPool::ThreadExists(const TVellThread* pThread) const {
  std::lock_guard lock(fLock);
  return std::any_of(fThreads.begin(), fThreads.end(),
                     [&](const auto& pItem) { return pItem.get() == pThread; });
}

int TCustomThreadPool::ThreadCount() const {
  return fThreadCount.load(std::memory_order_acquire);
}

void TCustomThreadPool::ThreadsChangedLocked() {
  fThreadCount.store(static_cast<int>(fThreads.size()), std::memory_order_release);
}

std::vector<std::shared_ptr<TVellThread>> TCustomThreadPool::SnapshotThreads() const {
  std::lock_guard lock(fLock);
  return fThreads;
}

int TCustomThreadPool::RunningCountLocked() const {
  return static_cast<int>(std::count_if(fThreads.begin(), fThreads.end(), [](const auto& pThread) {
    return pThread->Started() && pThread->Status() != TTaskStatus::Completed;
  }));
}

void TCustomThreadPool::SetMaxRunningThreads(int pValue) {
  pValue = std::max(pValue, 0);
  if (fMaxRunningThreads.exchange(pValue, std::memory_order_acq_rel) == pValue)
    return;
  std::vector<std::shared_ptr<TVellThread>> toStop;
  {
    std::lock_guard lock(fLock);
    int running = 0;
    for (const auto& thread : fThreads) {
      if (!thread->Started() || thread->Terminated())
        continue;
      if (running < pValue)
        ++running;
      else
        toStop.push_back(thread);
    }
    for (const auto& thread : fThreads) {
      if (running >= pValue)
        break;
      if (!thread->Started()) {
        thread->Start();
        ++running;
      }
    }
  }
  // Stopping a thread may cancel a work item, whose code must not run under
  // the pool's lock.
  for (const auto& thread : toStop)
    thread->Terminate();
}

void TCustomThreadPool::SetOnThreadTerminated(TThreadNotifyEvent pEvent) {
  std::lock_guard lock(fEventLock);
  fOnThreadTerminated = std::move(pEvent);
}

void TCustomThreadPool::SetOnAllThreadsTerminated(TPoolNotifyEvent pEvent) {
  std::lock_guard lock(fEventLock);
  fOnAllThreadsTerminated = std::move(pEvent);
}

void TCustomThreadPool::SetPaused(bool pValue) {
  if (fPaused.exchange(pValue, std::memory_order_acq_rel) == pValue)
    return;
  for (const auto& thread : SnapshotThreads())
    thread->SetPaused(pValue);
}

void TCustomThreadPool::SetPriority(TThreadPriority pValue) {
  if (fPriority.exchange(pValue, std::memory_order_acq_rel) == pValue)
    return;
  for (const auto& thread : SnapshotThreads())
    thread->SetPriority(pValue);
}

int TCustomThreadPool::Add(std::shared_ptr<TVellThread> pThread) {
  std::lock_guard lock(fLock);
  return AddLocked(std::move(pThread));
}

int TCustomThreadPool::AddLocked(std::shared_ptr<TVellThread> pThread) {
  if (!pThread)
    throw EArgumentNilException("pThread");
  if (fDestroying.load(std::memory_order_acquire))
    throw EInvalidOperation("Threads cannot be added to a thread pool that is destroying.");
  std::weak_ptr<TCustomThreadPool> self = weak_from_this();
  if (self.expired())
    throw EInvalidOperation(ClassName() + " must be owned by a shared pointer to hold threads.");
  pThread->SetThreadPool(self);
  fThreads.push_back(pThread);
  ThreadsChangedLocked();
  int index = static_cast<int>(fThreads.size()) - 1;
  try {
    Notify(pThread, true);
  } catch (...) {
    fThreads.pop_back();
    ThreadsChangedLocked();
    pThread->SetThreadPool({});
    throw;
  }
  return index;
}

void TCustomThreadPool::Notify(const std::shared_ptr<TVellThread>& pThread, bool pAdded) {
  if (!pAdded)
    return;
  if (Priority() != TThreadPriority::tpNormal)
    pThread->SetPriority(Priority());
  if (GetPaused())
    pThread->SetPaused(true);
  if (MaxRunningThreads() >= static_cast<int>(fThreads.size()) && !pThread->Started())
    pThread->Start();
}

void TCustomThreadPool::DoAllThreadsTerminated() {
  TPoolNotifyEvent event;
  {
    std::lock_guard lock(fEventLock);
    event = fOnAllThreadsTerminated;
  }
  if (event) {
    try {
      event(*this);
    } catch (...) {
      HandleApplicationException(std::current_exception(), "OnAllThreadsTerminated");
    }
  }
}

void TCustomThreadPool::RemoveThread(const std::shared_ptr<TVellThread>& pThread) {
  if (pThread->Status() != TTaskStatus::Completed && pThread->Status() != TTaskStatus::Canceled &&
      TVellThread::Current() != pThread.get()) {
    TerminateThreadAndWait(pThread);
    return;
  }
  bool removed = false;
  bool empty = false;
  {
    std::lock_guard lock(fLock);
    auto it = std::find(fThreads.begin(), fThreads.end(), pThread);
    if (it != fThreads.end()) {
      fThreads.erase(it);
      ThreadsChangedLocked();
      removed = true;
      empty = fThreads.empty();
      Notify(pThread, false);
    }
  }
  if (removed && empty && !fDestroying.load(std::memory_order_acquire)) {
    fTerminated.store(false, std::memory_order_release);
    DoAllThreadsTerminated();
  }
}

bool TCustomThreadPool::WaitForThread(TVellThread& pThread, uint64_t pTimeoutMs) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(pTimeoutMs);
  // Leaving the list is not enough: the thread may still be in the pool's
  // callbacks, which the waiter's owner must not outlive.
  auto done = [&] { return pThread.Ended(); };
  while (!done()) {
    // On the main thread a thread may be blocked in a call to it
    // (OnThreadTerminated, Synchronize); run those calls while waiting.
    if (TDispatcher::IsMainThread())
      TDispatcher::ProcessPending();
    Clock::time_point now = Clock::now();
    if (now >= deadline)
      return done();
    uint64_t slice = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    pThread.WaitFor(std::min<uint64_t>(slice, 10));
  }
  return true;
}

void TCustomThreadPool::TerminateThreadAndWait(const std::shared_ptr<TVellThread>& pThread) {
  if (TVellThread::Current() == pThread.get()) {
    // A thread cannot wait for itself; it leaves the list when its body ends.
    pThread->Terminate();
    return;
  }
  if (pThread->Status() == TTaskStatus::Completed && TDispatcher::IsMainThread())
    TDispatcher::ProcessPending();
  pThread->Terminate();
  if (!pThread->Started()) {
    try {
      pThread->Start();
    } catch (...) {
      HandleApplicationException(std::current_exception(), ClassName());
    }
  }
  if (!pThread->Started()) {
    // It never ran and never will: nothing to wait for.
    pThread->MarkAbandoned();
  } else {
    WaitForThread(*pThread, MaxTimeUntilHardTerminate());
  }
  if (pThread->Started() && !pThread->Ended())
    Abandon(pThread);
  bool listed = ThreadExists(pThread.get());
  if (listed) {
    bool empty = false;
    {
      std::lock_guard lock(fLock);
      auto it = std::find(fThreads.begin(), fThreads.end(), pThread);
      if (it == fThreads.end())
        return;
      fThreads.erase(it);
      ThreadsChangedLocked();
      empty = fThreads.empty();
      Notify(pThread, false);
    }
    if (empty && !fDestroying.load(std::memory_order_acquire)) {
      fTerminated.store(false, std::memory_order_release);
      DoAllThreadsTerminated();
    }
  }
}

void TCustomThreadPool::Abandon(const std::shared_ptr<TVellThread>& pThread) {
  // The thread is not killed (that would leave its locks held and its
  // objects half-changed): it is told to stop, logged and left to end on its
  // own. Its object lives on through the thread's own reference.
  pThread->MarkAbandoned();
  WriteMessage(pThread->HardTerminateMessage(), TMessageLevel::mlWarning);
  try {
    pThread->Abandoned();
  } catch (...) {
    HandleApplicationException(std::current_exception(), ClassName());
  }
}

void TCustomThreadPool::TerminateAllThreads(bool pForce) {
  std::vector<std::shared_ptr<TVellThread>> threads = SnapshotThreads();
  if (threads.empty())
    return;
  fTerminated.store(true, std::memory_order_release);
  for (auto it = threads.rbegin(); it != threads.rend(); ++it) {
    (*it)->Terminate();
    if (!(*it)->Started()) {
      try {
        (*it)->Start();
      } catch (...) {
        HandleApplicationException(std::current_exception(), ClassName());
      }
    }
  }
  if (TDispatcher::IsMainThread())
    TDispatcher::ProcessPending();
  if (!pForce)
    return;
  TVellThread* current = TVellThread::Current();
  while (true) {
    std::shared_ptr<TVellThread> next;
    {
      std::lock_guard lock(fLock);
      for (const auto& thread : fThreads) {
        if (thread.get() != current) {
          next = thread;
          break;
        }
      }
    }
    if (!next)
      break;
    TerminateThreadAndWait(next);
  }
  // A thread that left the list on its own may still be in its last
  // callbacks, which whoever forces the end must not outlive.
  for (const auto& thread : threads) {
    if (thread.get() != current && thread->Started() && !thread->Ended() &&
        thread->Status() != TTaskStatus::Canceled)
      WaitForThread(*thread, MaxTimeUntilHardTerminate());
  }
  if (TDispatcher::IsMainThread())
    TDispatcher::ProcessPending();
}

void TCustomThreadPool::ShutDownThreads() {
  // Threads cannot reach the pool any more (their weak references have
  // expired), so they end without removing themselves: wait for Ended.
  std::vector<std::shared_ptr<TVellThread>> threads;
  {
    std::lock_guard lock(fLock);
    threads.swap(fThreads);
    ThreadsChangedLocked();
  }
  if (threads.empty())
    return;
  fTerminated.store(true, std::memory_order_release);
  for (auto it = threads.rbegin(); it != threads.rend(); ++it)
    (*it)->Terminate();
  TVellThread* current = TVellThread::Current();
  for (const auto& thread : threads) {
    if (thread.get() == current)
      continue;
    if (!thread->Started()) {
      thread->MarkAbandoned();
      continue;
    }
    if (!WaitForThread(*thread, MaxTimeUntilHardTerminate()))
      Abandon(thread);
  }
}

std::string TCustomThreadPool::ClassName() const {
  return ClassNameOf(typeid(*this));
}

// ---------------------------------------------------------------------------

TThreadPool::~TThreadPool() {
  fDestroying.store(true, std::memory_order_release);
  if (BeginShutDown())
    ShutDownThreads();
}

void TThreadPool::ShutDown() {
  if (!BeginShutDown())
    return;
  SetFreeOnLastThreadTermination(false);
  TCustomThreadPool::TerminateAllThreads(true);
  fDestroying.store(true, std::memory_order_release);
}

int TThreadPool::Add(std::shared_ptr<TVellThread> pThread) {
  if (pThread && Terminated())
    pThread->Terminate();
  std::lock_guard lock(fLock);
  if (FreeOnLastThreadTermination() && !fSelf)
    fSelf = OwnerReference();
  return AddLocked(std::move(pThread));
}

void TThreadPool::TerminateAllThreads(bool pForce) {
  if (!ThreadsActive()) {
    std::shared_ptr<TCustomThreadPool> self;
    {
      std::lock_guard lock(fLock);
      self = std::move(fSelf);
    }
    return; // self is released last, possibly freeing the pool.
  }
  TCustomThreadPool::TerminateAllThreads(pForce);
}

void TThreadPool::SetFreeOnLastThreadTermination(bool pValue) {
  fFreeOnLastThreadTermination.store(pValue, std::memory_order_release);
  std::shared_ptr<TCustomThreadPool> released;
  std::lock_guard lock(fLock);
  if (pValue && !fThreads.empty() && !fSelf)
    fSelf = OwnerReference();
  else if (!pValue)
    released = std::move(fSelf);
}

void TThreadPool::Notify(const std::shared_ptr<TVellThread>& pThread, bool pAdded) {
  if (pAdded) {
    TCustomThreadPool::Notify(pThread, true);
    return;
  }
  // A thread left: start the first waiting one while fewer than the maximum run.
  if (RunningCountLocked() >= MaxRunningThreads())
    return;
  for (const auto& thread : fThreads) {
    if (!thread->Started()) {
      thread->Start();
      break;
    }
  }
}

void TThreadPool::DoAllThreadsTerminated() {
  TCustomThreadPool::DoAllThreadsTerminated();
  std::shared_ptr<TCustomThreadPool> self;
  {
    std::lock_guard lock(fLock);
    self = std::move(fSelf);
  }
  // The caller (a thread's end handling) still holds its own reference, so
  // the pool is freed when that goes, not inside this call.
}

} // namespace norvane
