// What the presenter tests share: a driven GUI thread (a pump dispatcher
// and a fake clock, so that no test sleeps) and items made from a path, a
// size and a kind.
#pragma once

#include "concurrency/Dispatcher.h"
#include "model/HierarchicalObject.h"
#include "tests/ui/FakeUiClock.h"

#include <memory>
#include <string>

namespace norvane::test {

/// Installs a pump dispatcher (this thread is the GUI thread) and a fake
/// clock for the life of the object.
class TDrivenGuiThread {
public:
  TDrivenGuiThread() : fPump(std::make_shared<TPumpDispatcher>()) { TDispatcher::Install(fPump); }
  ~TDrivenGuiThread() {
    fPump->ProcessPending();
    fPump->Close();
    TDispatcher::Install(nullptr);
  }
  /// Runs what is queued for the GUI thread now.
  size_t Pump() { return fPump->ProcessPending(); }
  /// Moves the clock on, then runs what that queued.
  void Advance(int64_t pMs) {
    Pump();
    fClock->Advance(pMs);
    Pump();
  }
  TPumpDispatcher& Dispatcher() { return *fPump; }
  TFakeUiClock& Clock() { return *fClock; }

private:
  std::shared_ptr<TPumpDispatcher> fPump;
  TFakeUiClockScope fClock;
};

inline std::shared_ptr<THierarchicalObject> MakeItem(const std::string& pFullPath,
                                                     int64_t pSize = 1, bool pFolder = false) {
  auto item = THierarchicalObject::Create(nullptr);
  item->SetFullPath(pFullPath);
  if (pFolder)
    item->SetValue(MetaDataColumn(TViewType::vt_Attributes), TVariant::FromInt(0x10));
  item->SetSize(pSize);
  item->SetAllocated(pSize);
  return item;
}

} // namespace norvane::test
