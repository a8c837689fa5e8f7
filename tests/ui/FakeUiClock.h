// A clock for the user-interface tests that moves only when the test says
// so: its timers fire inside Advance, in the order they fall due, with the
// clock standing at their time. Install it with TFakeUiClockScope.
#pragma once

#include "ui/Clock.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace norvane::test {

class TFakeUiClock : public IUiClock, public std::enable_shared_from_this<TFakeUiClock> {
public:
  int64_t NowMs() override { return fNow; }

  std::unique_ptr<IOneShotTimer> CreateTimer(std::function<void()> pOnTimeout) override {
    auto timer = std::make_unique<TTimer>(weak_from_this(), std::move(pOnTimeout));
    fTimers.push_back(timer.get());
    return timer;
  }

  /// Moves the time on by pMs, firing every timer that falls due meanwhile.
  void Advance(int64_t pMs) {
    const int64_t target = fNow + pMs;
    for (;;) {
      TTimer* next = nullptr;
      for (TTimer* timer : fTimers)
        if (timer->fActive && timer->fDue <= target && (!next || timer->fDue < next->fDue))
          next = timer;
      if (!next)
        break;
      fNow = next->fDue;
      next->fActive = false;
      ++fFired;
      if (next->fOnTimeout)
        next->fOnTimeout();
    }
    fNow = target;
  }

  /// Timers that are running now.
  int ActiveTimers() const {
    return static_cast<int>(
        std::count_if(fTimers.begin(), fTimers.end(), [](const TTimer* t) { return t->fActive; }));
  }
  int Fired() const { return fFired; }

private:
  class TTimer : public IOneShotTimer {
  public:
    TTimer(std::weak_ptr<TFakeUiClock> pClock, std::function<void()> pOnTimeout)
        : fClock(std::move(pClock)), fOnTimeout(std::move(pOnTimeout)) {}
    ~TTimer() override {
      if (auto clock = fClock.lock())
        clock->fTimers.erase(std::remove(clock->fTimers.begin(), clock->fTimers.end(), this),
                             clock->fTimers.end());
    }
    void Start(int pMilliseconds) override {
      if (auto clock = fClock.lock()) {
        fDue = clock->fNow + pMilliseconds;
        fActive = true;
      }
    }
    void Stop() override { fActive = false; }
    bool IsActive() const override { return fActive; }

  private:
    friend class TFakeUiClock;
    std::weak_ptr<TFakeUiClock> fClock;
    std::function<void()> fOnTimeout;
    int64_t fDue = 0;
    bool fActive = false;
  };

  int64_t fNow = 1'000'000;
  int fFired = 0;
  std::vector<TTimer*> fTimers;
};

/// Installs a fake clock for the life of the scope (make the controls
/// under test inside it, so that their timers are the fake's).
class TFakeUiClockScope {
public:
  TFakeUiClockScope() : fClock(std::make_shared<TFakeUiClock>()) { SetUiClock(fClock); }
  ~TFakeUiClockScope() { SetUiClock(nullptr); }
  TFakeUiClock& operator*() { return *fClock; }
  TFakeUiClock* operator->() { return fClock.get(); }

private:
  std::shared_ptr<TFakeUiClock> fClock;
};

} // namespace norvane::test
