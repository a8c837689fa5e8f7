// The time the controls read and the one-shot timers they restart (the
// search field's quiet period, type-ahead in lists): on the Qt event loop,
// and replaceable as a whole, so that a test moves time itself instead of
// waiting for it.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace norvane {

/// A timer that fires once after it was started; starting it again while it
/// runs replaces the pending time.
class IOneShotTimer {
public:
  virtual ~IOneShotTimer() = default;
  virtual void Start(int pMilliseconds) = 0;
  /// A stopped timer does not fire.
  virtual void Stop() = 0;
  virtual bool IsActive() const = 0;
};

/// Milliseconds and timers of the user interface.
class IUiClock {
public:
  virtual ~IUiClock() = default;
  /// A monotonic count of milliseconds.
  virtual int64_t NowMs() = 0;
  /// A stopped timer that calls pOnTimeout each time it fires. The timer
  /// may outlive the clock; it then never fires.
  virtual std::unique_ptr<IOneShotTimer> CreateTimer(std::function<void()> pOnTimeout) = 0;
};

/// The clock in use: the event loop's unless a test set another.
IUiClock& UiClock();
/// Replaces the clock (nullptr: the event loop's again). Timers made before
/// keep the clock they were made by.
void SetUiClock(std::shared_ptr<IUiClock> pClock);

} // namespace norvane
