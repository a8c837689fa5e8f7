// The event loop's clock and timers, and the replaceable clock in use.
#include "ui/Clock.h"

#include <QElapsedTimer>
#include <QTimer>

namespace norvane {

namespace {

class TQtOneShotTimer : public IOneShotTimer {
public:
  explicit TQtOneShotTimer(std::function<void()> pOnTimeout) {
    fTimer.setSingleShot(true);
    // The callback is moved into the connection, which ends with fTimer, so destroying this object
    // also ends the calls.
    QObject::connect(&fTimer, &QTimer::timeout, [callback = std::move(pOnTimeout)] {
      if (callback)
        callback();
    });
  }
  void Start(int pMilliseconds) override { fTimer.start(pMilliseconds); }
  void Stop() override { fTimer.stop(); }
  bool IsActive() const override { return fTimer.isActive(); }

private:
  QTimer fTimer;
};

class TQtUiClock : public IUiClock {
public:
  // Started here because elapsed() has no defined value on a timer that was never started. NowMs
  // therefore counts from this clock's creation, and values from two clocks cannot be compared.
  TQtUiClock() { fElapsed.start(); }
  int64_t NowMs() override { return fElapsed.elapsed(); }
  std::unique_ptr<IOneShotTimer> CreateTimer(std::function<void()> pOnTimeout) override {
    return std::make_unique<TQtOneShotTimer>(std::move(pOnTimeout));
  }

private:
  QElapsedTimer fElapsed;
};

std::shared_ptr<IUiClock>& CurrentClock() {
  static std::shared_ptr<IUiClock> clock; // GUI thread only.
  return clock;
}

} // namespace

IUiClock& UiClock() {
  std::shared_ptr<IUiClock>& clock = CurrentClock();
  if (!clock)
    clock = std::make_shared<TQtUiClock>();
  return *clock;
}

void SetUiClock(std::shared_ptr<IUiClock> pClock) {
  // Destroys the former clock if nobody else shares it, so a reference from UiClock() should not
  // be kept across this call.
  CurrentClock() = std::move(pClock);
}

} // namespace norvane
