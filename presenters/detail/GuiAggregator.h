// Folds requests from any thread into runs of one procedure on the GUI
// thread: the first request of a quiet period runs in the next GUI cycle;
// requests made while it runs or during the interval after it are folded
// into one more run at the end of the interval, which starts the next
// interval. The interval runs on the user interface's clock.
#pragma once

#include "concurrency/Dispatcher.h"
#include "ui/Clock.h"

#include <atomic>
#include <functional>
#include <memory>

namespace norvane::detail {

class TGuiAggregator : public std::enable_shared_from_this<TGuiAggregator> {
public:
  /// GUI thread (the timer belongs to it).
  TGuiAggregator(std::function<void()> pProcedure, int pIntervalMs)
      : fProcedure(std::move(pProcedure)), fIntervalMs(pIntervalMs),
        fTimer(UiClock().CreateTimer([this] { Timeout(); })) {}

  /// Asks for a run. Thread-safe; never waits.
  void Execute() {
    if (fDisposed.load() || fQueued.exchange(true))
      return;
    std::weak_ptr<TGuiAggregator> weak = weak_from_this();
    TDispatcher::Queue([weak] {
      if (std::shared_ptr<TGuiAggregator> self = weak.lock())
        self->Arrived();
    });
  }

  /// No run after this. GUI thread.
  void Dispose() {
    fDisposed.store(true);
    fTimer->Stop();
  }

  /// Runs so far. GUI thread.
  int RunCount() const { return fRunCount; }

private:
  void Arrived() {
    fQueued.store(false);
    if (fDisposed.load())
      return;
    if (fTimer->IsActive())
      fTrailing = true;
    else
      Run();
  }
  void Timeout() {
    if (fTrailing && !fDisposed.load())
      Run();
  }
  void Run() {
    fTrailing = false;
    ++fRunCount;
    fProcedure();
    if (!fDisposed.load())
      fTimer->Start(fIntervalMs);
  }

  const std::function<void()> fProcedure;
  const int fIntervalMs;
  std::unique_ptr<IOneShotTimer> fTimer; // GUI thread only.
  std::atomic<bool> fQueued{false};
  std::atomic<bool> fDisposed{false};
  bool fTrailing = false; // GUI thread only.
  int fRunCount = 0;      // GUI thread only.
};

} // namespace norvane::detail
