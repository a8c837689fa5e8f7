// TDisposeToken: the flag an object shares with the asynchronous work it
// started, so that work finishing late can tell that its owner is gone.
#pragma once

#include "concurrency/Core.h"

#include <atomic>

namespace norvane {

/// Records that its owner was disposed. The owner calls Dispose when it goes
/// away; work holding the token checks IsDisposed before it touches the
/// owner. Once disposed it stays disposed. Thread-safe.
class TDisposeToken : public TDisposableObject, public IDisposeToken {
public:
  TDisposeToken() = default;
  ~TDisposeToken() override { TDisposeToken::Dispose(); }

  void Dispose() override { fIsDisposed.store(true, std::memory_order_release); }
  bool IsDisposed() const override { return fIsDisposed.load(std::memory_order_acquire); }

private:
  std::atomic<bool> fIsDisposed{false};
};

} // namespace norvane
