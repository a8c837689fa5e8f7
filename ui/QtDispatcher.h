// The dispatcher of concurrency/Dispatcher.h on the Qt event loop: calls
// queued or synchronized from any thread run on the GUI thread, whose event
// loop (also a modal dialog's) wakes for them. The program's start-up and the
// Qt test main install it; core code only sees IDispatcher.
#pragma once

#include "concurrency/Dispatcher.h"

#include <atomic>
#include <memory>
#include <mutex>

class QObject;

namespace norvane {

/// Runs queued and synchronized calls on the GUI thread of the running
/// QApplication.
///
/// Synchronize from the GUI thread runs the call inline. The GUI thread never
/// waits for a worker that may wait for it: every wait of the core on the main
/// thread (a pool's termination, a thread's end) runs the pending calls
/// through ProcessPending meanwhile, and this dispatcher's pending calls are
/// exactly those, so a worker blocked in Synchronize always gets its answer.
///
/// Thread-safe. Create it on the GUI thread after the QApplication and destroy
/// it there before the QApplication goes.
class TQtDispatcher : public TPumpDispatcher {
public:
  /// GUI thread only (asserted): the thread of QCoreApplication::instance().
  TQtDispatcher();
  /// Closes the pump (waiting Synchronize calls raise EApplicationTerminated)
  /// and stops waking the loop.
  ~TQtDispatcher() override;

  /// Makes a new dispatcher the process-wide one (TDispatcher::Install) and
  /// returns it. GUI thread only.
  static std::shared_ptr<TQtDispatcher> InstallForApplication();

protected:
  /// Posts one wake-up to the GUI thread's loop unless one is on its way.
  void CallQueued() override;

private:
  void Wake();

  std::mutex fWakeLock;
  QObject* fReceiver = nullptr; // Guarded by fWakeLock; owned, lives on the GUI thread.
  std::atomic<bool> fWakePosted{false};
};

} // namespace norvane
