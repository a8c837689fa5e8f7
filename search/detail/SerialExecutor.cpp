// The serial executor of the index search.
#include "search/detail/SerialExecutor.h"

#include "platform/Diagnostics.h"
#include "platform/Threads.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace norvane::detail {

// The executor and its thread share this through a shared_ptr, so whichever lets go last frees it.
// Stopping and Ended go from false to true once and never back: a stopped executor cannot be
// started again.
struct TSerialExecutor::TState {
  explicit TState(std::string pName) : Name(std::move(pName)) {}
  const std::string Name;
  std::mutex Lock;
  std::condition_variable Changed;         // Waited on with Lock.
  std::deque<std::function<void()>> Tasks; // Guarded by Lock.
  bool Stopping = false;                   // Guarded by Lock.
  bool Started = false;                    // Guarded by Lock.
  bool Ended = false;                      // Guarded by Lock.
  // Joinable from the first Post until a Shutdown detaches it or moves it out; a later Shutdown
  // sees by this that nothing is left to wait for.
  std::thread Thread;                      // Guarded by Lock.
  // Kept beside Thread because a detached or moved-from std::thread no longer knows its id, while
  // IsOwnerThread must still answer.
  std::thread::id ThreadId;                // Guarded by Lock.
};

TSerialExecutor::TSerialExecutor(std::string pThreadName)
    : fState(std::make_shared<TState>(std::move(pThreadName))) {}

TSerialExecutor::~TSerialExecutor() {
  Shutdown(10000);
}

bool TSerialExecutor::Post(std::function<void()> pTask) {
  std::unique_lock lock(fState->Lock);
  if (fState->Stopping)
    return false;
  fState->Tasks.push_back(std::move(pTask));
  if (!fState->Started) {
    fState->Started = true;
    std::shared_ptr<TState> state = fState;
    // Started while Lock is held: RunLoop blocks on the lock until Post lets it go, so ThreadId is
    // set before the first task can ask IsOwnerThread.
    fState->Thread = std::thread([state] { RunLoop(state); });
    fState->ThreadId = fState->Thread.get_id();
  }
  lock.unlock();
  fState->Changed.notify_all();
  return true;
}

bool TSerialExecutor::IsOwnerThread() const {
  std::lock_guard lock(fState->Lock);
  return fState->Started && fState->ThreadId == std::this_thread::get_id();
}

void TSerialExecutor::Shutdown(uint64_t pTimeoutMs) {
  // Destroying a task runs the destructors of what it captured, and these may call back into the
  // executor; under the non-recursive Lock that would deadlock.
  std::deque<std::function<void()>> dropped; // released after the lock
  std::thread thread;
  {
    std::unique_lock lock(fState->Lock);
    fState->Stopping = true;
    dropped.swap(fState->Tasks);
    fState->Changed.notify_all();
    if (!fState->Thread.joinable())
      return;
    if (fState->ThreadId == std::this_thread::get_id()) {
      // The last task let go of the executor's owner: the loop ends after it.
      fState->Thread.detach();
      return;
    }
    // The wait gives Lock back meanwhile, which RunLoop needs to finish its task round and to set
    // Ended.
    if (!fState->Changed.wait_for(lock, std::chrono::milliseconds(pTimeoutMs),
                                  [&] { return fState->Ended; })) {
      fState->Thread.detach();
      lock.unlock();
      DebugLog(fState->Name + ": a task did not end within " + std::to_string(pTimeoutMs) +
               " ms; its thread is let go and ends on its own");
      return;
    }
    // Moved out under Lock, so that of two concurrent Shutdown calls just one joins.
    thread = std::move(fState->Thread);
  }
  thread.join();
}

void TSerialExecutor::RunLoop(const std::shared_ptr<TState>& pState) {
  SetCurrentThreadName(pState->Name);
  std::unique_lock lock(pState->Lock);
  for (;;) {
    // The predicate also covers a notification sent before the wait began and a spurious wake-up.
    pState->Changed.wait(lock, [&] { return pState->Stopping || !pState->Tasks.empty(); });
    if (pState->Stopping)
      break;
    std::function<void()> task = std::move(pState->Tasks.front());
    pState->Tasks.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      HandleApplicationException(std::current_exception(), pState->Name);
    }
    task = nullptr; // what it captured goes before the lock is taken again
    lock.lock();
  }
  pState->Ended = true;
  pState->Changed.notify_all();
}

} // namespace norvane::detail
