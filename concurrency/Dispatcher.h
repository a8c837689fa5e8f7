// The one way core code hands work to the main (GUI) thread: an interface with
// an asynchronous Queue and a waiting Synchronize, a process-wide install
// point, and a pump that tests (and programs without a GUI loop) drive
// themselves. app/ installs the Qt implementation; core code never includes Qt.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace norvane {

/// Runs calls on the main thread. Implementations are thread-safe.
class IDispatcher {
public:
  virtual ~IDispatcher() = default;
  /// Posts pCall to run later on the main thread; returns at once. An
  /// exception of the call goes to the application's exception handler.
  virtual void Queue(std::function<void()> pCall) = 0;
  /// Runs pCall on the main thread and waits for it to end; on the main
  /// thread itself it runs at once. An exception of the call reaches the
  /// caller. Blocking.
  virtual void Synchronize(std::function<void()> pCall) = 0;
  /// True on the thread this dispatcher serves.
  virtual bool IsMainThread() const = 0;
  /// Runs the calls pending now, when called on the main thread (elsewhere it
  /// does nothing); returns how many ran. Waits for threads from the main
  /// thread call it so that threads blocked in Synchronize can end.
  virtual size_t ProcessPending() = 0;
};

/// The process-wide dispatcher and shortcuts through it. Thread-safe.
///
/// Without an installed dispatcher the main thread is that of
/// norvane::IsMainThread (concurrency/Core.h), Queue and Synchronize run the
/// call at once on the calling thread (there is no loop that would ever run
/// it otherwise) and ProcessPending does nothing.
class TDispatcher {
public:
  /// Installs pDispatcher (nullptr restores the default).
  static void Install(std::shared_ptr<IDispatcher> pDispatcher);
  /// The installed dispatcher, or nullptr.
  static std::shared_ptr<IDispatcher> Current();

  static void Queue(std::function<void()> pCall);
  /// Posts pCall to the installed dispatcher; without one it drops the call
  /// and returns false. For calls that need a GUI thread (a window to show):
  /// Queue's fallback would run them on the calling thread, a worker's or, on
  /// the main thread, inside the very call that queues them.
  static bool TryQueue(std::function<void()> pCall);
  /// Blocking; see IDispatcher::Synchronize.
  static void Synchronize(std::function<void()> pCall);
  static bool IsMainThread();
  static size_t ProcessPending();
};

/// A dispatcher whose main thread is the thread that created it (it also
/// makes that thread the program's main thread, SetMainThread); that thread
/// runs the queued calls by calling ProcessPending or ProcessUntil.
/// Thread-safe.
class TPumpDispatcher : public IDispatcher {
public:
  TPumpDispatcher();
  /// Closes the pump (see Close).
  ~TPumpDispatcher() override;

  void Queue(std::function<void()> pCall) override;
  /// Blocking. Raises EApplicationTerminated when the pump is closed, also
  /// while waiting.
  void Synchronize(std::function<void()> pCall) override;
  bool IsMainThread() const override;
  size_t ProcessPending() override;

  /// Main thread only: runs pending calls and waits for new ones until
  /// pDone() is true (checked after each round) or pTimeoutMs have passed.
  /// Returns pDone()'s last answer. Blocking.
  bool ProcessUntil(const std::function<bool()>& pDone, uint64_t pTimeoutMs);

  /// How many calls are waiting. Thread-safe (a snapshot).
  size_t PendingCount() const;

  /// Drops the waiting calls and releases every thread waiting in
  /// Synchronize with EApplicationTerminated; later Queue calls are dropped
  /// and later Synchronize calls raise. For the end of the program or of a
  /// test, so that no thread waits for a pump that no longer runs.
  void Close();

protected:
  /// Called after a call was added to the pending ones, on the adding
  /// thread and outside the pump's lock: a dispatcher on an event loop
  /// wakes its loop here. Must not block. Does nothing here.
  virtual void CallQueued() {}

private:
  struct TSyncState;
  struct TCall {
    std::function<void()> Call;
    std::shared_ptr<TSyncState> Sync; // Set for Synchronize calls.
  };

  const std::thread::id fMainThread;
  mutable std::mutex fLock;
  std::condition_variable fPendingChanged;
  std::deque<TCall> fPending; // Guarded by fLock.
  bool fClosed = false;       // Guarded by fLock.
};

} // namespace norvane
