/*
 * Passes calls from other threads to one main thread and, on request, blocks the caller until its
 * call has ended. The static functions take the installed dispatcher once and forward to it, or
 * fall back when there is none. In the pump, queued and synchronous calls go into one list under
 * one lock, and the owning thread swaps the list out and runs it. A synchronous call also carries
 * a shared state, through which the running thread or Close reports the end and any exception, so
 * the waiter depends on the owner pumping or closing.
 */
#include "concurrency/Dispatcher.h"

#include "concurrency/Core.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"

#include <chrono>
#include <thread>

namespace norvane {
namespace {

std::mutex gDispatcherLock;
std::shared_ptr<IDispatcher> gDispatcher; // Guarded by gDispatcherLock.

constexpr const char* kClosedMessage = "The main thread no longer runs queued calls.";

} // namespace

void TDispatcher::Install(std::shared_ptr<IDispatcher> pDispatcher) {
  std::shared_ptr<IDispatcher> previous;
  {
    std::lock_guard lock(gDispatcherLock);
    previous = std::exchange(gDispatcher, std::move(pDispatcher));
  }
  // The previous one is released outside the lock: its destructor may run
  // calls of its own.
}

std::shared_ptr<IDispatcher> TDispatcher::Current() {
  std::lock_guard lock(gDispatcherLock);
  // The copy keeps the dispatcher alive through the caller's use of it, even if another thread
  // installs a different one meanwhile.
  return gDispatcher;
}

void TDispatcher::Queue(std::function<void()> pCall) {
  if (std::shared_ptr<IDispatcher> dispatcher = Current()) {
    dispatcher->Queue(std::move(pCall));
    return;
  }
  try {
    pCall();
  } catch (...) {
    HandleApplicationException(std::current_exception(), "Queued call");
  }
}

bool TDispatcher::TryQueue(std::function<void()> pCall) {
  std::shared_ptr<IDispatcher> dispatcher = Current();
  if (!dispatcher)
    return false;
  dispatcher->Queue(std::move(pCall));
  return true;
}

void TDispatcher::Synchronize(std::function<void()> pCall) {
  if (std::shared_ptr<IDispatcher> dispatcher = Current())
    dispatcher->Synchronize(std::move(pCall));
  else
    pCall();
}

bool TDispatcher::IsMainThread() {
  if (std::shared_ptr<IDispatcher> dispatcher = Current())
    return dispatcher->IsMainThread();
  return norvane::IsMainThread();
}

size_t TDispatcher::ProcessPending() {
  if (std::shared_ptr<IDispatcher> dispatcher = Current())
    return dispatcher->ProcessPending();
  return 0;
}

// ---------------------------------------------------------------------------

struct TPumpDispatcher::TSyncState {
  std::mutex Lock;
  std::condition_variable Done;
  // The wait tests this flag, so a call that ends before the wait starts is not missed and a
  // spurious wake-up does not end the wait.
  bool Ended = false;           // Guarded by Lock.
  std::exception_ptr Exception; // Guarded by Lock.
};

TPumpDispatcher::TPumpDispatcher() : fMainThread(std::this_thread::get_id()) {
  SetMainThread();
}

TPumpDispatcher::~TPumpDispatcher() {
  Close();
}

void TPumpDispatcher::Queue(std::function<void()> pCall) {
  bool queued = false;
  {
    std::lock_guard lock(fLock);
    if (!fClosed) {
      fPending.push_back(TCall{std::move(pCall), nullptr});
      fPendingChanged.notify_all();
      queued = true;
    }
  }
  // Runs after the lock is released, so an override of CallQueued may call back into the pump, for
  // example PendingCount, without deadlock.
  if (queued) {
    CallQueued();
    return;
  }
  WriteMessage("A call for the main thread was dropped: the dispatcher is closed.",
               TMessageLevel::mlWarning);
}

void TPumpDispatcher::Synchronize(std::function<void()> pCall) {
  // Queuing from the main thread would block the one thread that runs the queue.
  if (IsMainThread()) {
    pCall();
    return;
  }
  auto state = std::make_shared<TSyncState>();
  {
    std::lock_guard lock(fLock);
    if (fClosed)
      throw EApplicationTerminated(kClosedMessage);
    fPending.push_back(TCall{std::move(pCall), state});
    fPendingChanged.notify_all();
  }
  CallQueued();
  std::exception_ptr failure;
  {
    std::unique_lock lock(state->Lock);
    state->Done.wait(lock, [&] { return state->Ended; });
    // Taken out, so that the last reference to the exception is this
    // thread's and nothing frees it elsewhere while it is being handled.
    failure = std::move(state->Exception);
  }
  if (failure)
    std::rethrow_exception(std::move(failure));
}

bool TPumpDispatcher::IsMainThread() const {
  return std::this_thread::get_id() == fMainThread;
}

size_t TPumpDispatcher::ProcessPending() {
  if (!IsMainThread())
    return 0;
  std::deque<TCall> calls;
  {
    std::lock_guard lock(fLock);
    calls.swap(fPending);
  }
  // Calls queued while these run wait for the next round, so a call that
  // queues itself again cannot keep the main thread here for ever.
  for (TCall& call : calls) {
    std::exception_ptr failure;
    try {
      call.Call();
    } catch (...) {
      failure = std::current_exception();
    }
    if (call.Sync) {
      std::lock_guard lock(call.Sync->Lock);
      // A null failure means success. It is stored before Ended is set, under the same lock, so
      // the woken thread sees both.
      call.Sync->Exception = std::move(failure);
      call.Sync->Ended = true;
      call.Sync->Done.notify_all();
    } else if (failure) {
      HandleApplicationException(failure, "Queued call");
    }
  }
  // Counts calls that threw as well. With three pending, one of which queues a fourth, this
  // returns 3 and leaves 1 waiting.
  return calls.size();
}

bool TPumpDispatcher::ProcessUntil(const std::function<bool()>& pDone, uint64_t pTimeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(pTimeoutMs);
  while (true) {
    ProcessPending();
    if (pDone())
      return true;
    std::unique_lock lock(fLock);
    // Wake on a new call, or now and then for a condition that changes
    // without a call (a counter set by a worker).
    auto wake = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    // With a 12 ms timeout and no calls, the waits end after about 5, 10 and 12 ms. A call queued
    // since the last round ends the wait at once.
    fPendingChanged.wait_until(lock, wake, [&] { return !fPending.empty() || fClosed; });
    if (fClosed) {
      lock.unlock();
      return pDone();
    }
    // Calls still pending at the deadline get another round before the final answer.
    if (std::chrono::steady_clock::now() >= deadline && fPending.empty()) {
      // pDone runs unlocked because it may use the pump, whose mutex is not recursive.
      lock.unlock();
      return pDone();
    }
  }
}

size_t TPumpDispatcher::PendingCount() const {
  std::lock_guard lock(fLock);
  return fPending.size();
}

void TPumpDispatcher::Close() {
  // Outlives the locked block, so whatever the dropped calls captured is destroyed without fLock
  // held.
  std::deque<TCall> dropped;
  {
    std::lock_guard lock(fLock);
    // Set under the same lock as the swap, so no call can slip in afterwards. Calls that
    // ProcessPending already took out still run and release their own waiters.
    fClosed = true;
    dropped.swap(fPending);
    fPendingChanged.notify_all();
  }
  for (TCall& call : dropped) {
    if (!call.Sync)
      continue;
    std::lock_guard lock(call.Sync->Lock);
    call.Sync->Exception = std::make_exception_ptr(EApplicationTerminated(kClosedMessage));
    call.Sync->Ended = true;
    call.Sync->Done.notify_all();
  }
}

} // namespace norvane
