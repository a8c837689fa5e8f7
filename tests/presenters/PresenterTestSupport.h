// What the presenter tests share: a driven GUI thread (a pump dispatcher
// and a fake clock, so that no test sleeps), items made from a path, a
// size and a kind, and a scan root that counts its observers.
#pragma once

#include "concurrency/Dispatcher.h"
#include "model/HierarchicalObject.h"
#include "model/roots/Root.h"
#include "tests/ui/FakeUiClock.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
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

/// A scan root with nothing to fill that counts the observers subscribed to
/// it now (the root tells them of its items' changes). Thread-safe.
class TCountingRoot : public TBaseRoot {
public:
  explicit TCountingRoot(std::string pPath) : TBaseRoot(std::move(pPath)) {}
  std::shared_ptr<IHierarchicalElement> GetRootElement() override { return nullptr; }
  void Subscribe(
      const std::shared_ptr<IObserver<std::shared_ptr<IHierarchicalObject>>>& pObserver) override {
    TBaseRoot::Subscribe(pObserver);
    std::lock_guard lock(fLock);
    fObservers.insert(pObserver.get());
  }
  void Unsubscribe(
      const std::shared_ptr<IObserver<std::shared_ptr<IHierarchicalObject>>>& pObserver) override {
    {
      std::lock_guard lock(fLock);
      fObservers.erase(pObserver.get());
    }
    TBaseRoot::Unsubscribe(pObserver);
  }
  size_t Observers() const {
    std::lock_guard lock(fLock);
    return fObservers.size();
  }

protected:
  bool Fill() override { return true; }

private:
  mutable std::mutex fLock;
  std::set<const void*> fObservers; // Guarded by fLock.
};

/// An item of pRoot at pFullPath.
inline std::shared_ptr<IHierarchicalObject> ItemOf(const std::shared_ptr<IHierarchicalRoot>& pRoot,
                                                   const std::string& pFullPath) {
  auto item = THierarchicalObject::Create(pRoot);
  item->SetFullPath(pFullPath);
  return item;
}

/// An item that is a tree element, with folder states the test sets.
class TElementItem : public THierarchicalObject, public IHierarchicalElement {
public:
  using THierarchicalObject::THierarchicalObject;
  std::shared_ptr<IHierarchicalElement> GetParent() override { return nullptr; }
  std::shared_ptr<IFuture<std::shared_ptr<TElementEnumerable>>>
  GetEnumeratorFiltered(const TRecursionLevel&) override {
    return nullptr;
  }
  void GetSubFolder(std::shared_ptr<IHierarchicalElement>& pChild, const std::string&, bool,
                    THierarchicalObjectTypes) override {
    pChild = nullptr;
  }
  TFolderStates GetFolderState() override { return TFolderStates::FromBits(fStates.load()); }
  void ChangeFolderStatesInterlocked(TFolderStates pInclude, TFolderStates pExclude) override {
    fStates.fetch_or(pInclude.Bits());
    fStates.fetch_and(~pExclude.Bits());
  }
  void AddSizes(const std::shared_ptr<IBasicSizeData>&) override {}
  void SubSizes(const std::shared_ptr<IBasicSizeData>&) override {}

private:
  std::atomic<uint64_t> fStates{0};
};

} // namespace norvane::test
