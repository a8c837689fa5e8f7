// TSerialExecutor: one thread that runs posted tasks one after another, first
// in first out. The index search posts the restarts that roots ask for to it,
// so that no start runs on a fill thread and no two starts overlap.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace norvane::detail {

/// A serial executor over one own thread, started with the first task.
/// Tasks run in the order posted, never two at once; an exception of a task
/// goes to the application's exception handler and the next task runs.
/// Thread-safe.
class TSerialExecutor {
public:
  /// pThreadName names the thread (at most 15 characters are kept).
  explicit TSerialExecutor(std::string pThreadName);
  /// Shutdown(10000).
  ~TSerialExecutor();
  TSerialExecutor(const TSerialExecutor&) = delete;
  TSerialExecutor& operator=(const TSerialExecutor&) = delete;

  /// Queues pTask; false (and the task dropped) after Shutdown.
  bool Post(std::function<void()> pTask);
  /// Whether the caller runs on the executor's thread.
  bool IsOwnerThread() const;
  /// Stops taking tasks and drops the waiting ones; waits for the running
  /// one at most pTimeoutMs, then lets the thread go (it ends on its own)
  /// and logs it. On the executor's own thread it never waits. Blocking.
  void Shutdown(uint64_t pTimeoutMs);

private:
  struct TState;
  /// The thread's loop; it holds the state, not the executor, so a thread
  /// let go by Shutdown never touches a freed executor.
  static void RunLoop(const std::shared_ptr<TState>& pState);

  const std::shared_ptr<TState> fState;
};

} // namespace norvane::detail
