// TVuveZadedOrovoraravPresenter<T>, the presenter base of the result views
// (the list presenters and the preview): it follows the root of its current
// object, so that a change the root reports about its items reaches the
// view, drops those notices while the root scans, and names its view.
//
// The root is observed through a small observer of the presenter's own, not
// through the presenter's IObserver: a result list holds that one, and its
// notices become rows, which a root's notices must never do. What the
// presenter does with a root's notice is its RootElementNotified.
#pragma once

#include "concurrency/GenericsObservable.h"
#include "foundation/ItemModelTypes.h"
#include "foundation/ShellColumnId.h"
#include "model/HierarchicalInterfaces.h"
#include "platform/Diagnostics.h"
#include "presenters/Presenter.h"
#include "presenters/viewmodels/ViewModelProviders.h"

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace norvane {

/// The display text of a column of pObject, restricted to the extension,
/// file-group or owner filter pFilterColumn when that is a filter column,
/// in the settings' size format (the hierarchical comparer's text).
/// EInvalidOperation without settings.
std::string FilteredFormattedString(IMetaDataFormatter& pObject, const TShellColumnId& pColumn,
                                    const TShellColumnId& pFilterColumn);

/// The base of the list presenters and of the preview presenter. Create
/// instances with std::make_shared.
///
/// Threads: SetCurrentObject, DoUpdateElement and the root's notices may
/// come from any thread; the subscription moves under a lock of its own, so
/// concurrent changes of the current object leave it on the root of the
/// object that won.
template <typename T> class TVuveZadedOrovoraravPresenter : public TPresenter<T>, public IHasTitle {
  using TBase = TPresenter<T>;

public:
  using TRootItem = std::shared_ptr<IHierarchicalObject>;
  using TRootObservable = IObservable<TRootItem>;

  using TPresenter<T>::TPresenter;
  ~TVuveZadedOrovoraravPresenter() override {
    // A presenter that was never disposed leaves no forwarder at its root.
    std::lock_guard lock(fRootLock);
    FollowRoot(nullptr);
  }

  /// Takes pObject over; a gone object (IsGoneObject) counts as none. When
  /// the new object's root is another than the one observed, the presenter
  /// leaves the old root and observes the new one (none for no object, an
  /// object without root and after Dispose). Thread-safe.
  void SetCurrentObject(const std::shared_ptr<T>& pObject) override {
    std::shared_ptr<T> object = IsGoneObject(AsHierarchical(pObject)) ? nullptr : pObject;
    std::shared_ptr<IHierarchicalRoot> root;
    if (const TRootItem hierarchical = AsHierarchical(object))
      root = hierarchical->GetRoot();
    std::lock_guard lock(fRootLock);
    TBase::SetCurrentObject(object);
    FollowRoot(this->IsCancellationRequested() ? nullptr : std::move(root));
  }

  /// Lets tvoFinished through; every other operation only while there is a
  /// current object whose root exists and does not scan (a current object
  /// that is no IHierarchicalObject lets them through). A scan reports each
  /// of its items; the view is updated once it has finished. Thread-safe.
  void DoUpdateElement(const std::shared_ptr<T>& pObject, TElementOperation pOperation,
                       uint64_t pSequence) override {
    if (pOperation != TElementOperation::tvoFinished && !CurrentRootTakesUpdates())
      return;
    TBase::DoUpdateElement(pObject, pOperation, pSequence);
  }

  /// The caption of the presenter's view (TPresenterIDHelper::ToCaption;
  /// ENotImplemented for an id without caption).
  std::string GetTitle(TMarkState pMarkState) override {
    (void)pMarkState;
    return TPresenterIDHelper::ToCaption(this->GetPresenterID());
  }
  /// Empty.
  std::string GetShortTitle() override { return {}; }

  /// FilteredFormattedString of an item.
  std::string GetFilteredFormattedString(IMetaDataFormatter& pObject, const TShellColumnId& pColumn,
                                         const TShellColumnId& pFilterColumn) {
    return FilteredFormattedString(pObject, pColumn, pFilterColumn);
  }

  /// Cancels, clears the view and leaves the observed root.
  void Dispose() override {
    TBase::Dispose();
    std::lock_guard lock(fRootLock);
    FollowRoot(nullptr);
  }

  /// The root whose notices the presenter hears now; nullptr for none.
  /// Thread-safe.
  std::shared_ptr<IHierarchicalRoot> GetObservedRoot() const {
    std::lock_guard lock(fRootLock);
    return fObservedRoot.lock();
  }

protected:
  /// A notice of the observed root, on the thread that made the change.
  /// Here the path of every notice: ShouldReactOnElement, then
  /// DoUpdateElement. The root numbers its notices on its own, so they go
  /// on unnumbered.
  virtual void RootElementNotified(const TRootItem& pItem, TElementOperation pOperation,
                                   uint64_t pSequence) {
    (void)pSequence;
    std::shared_ptr<T> item = AsT(pItem);
    if (this->ShouldReactOnElement(item))
      this->DoUpdateElement(item, pOperation, 0);
  }

private:
  /// What a root holds: it refers to the presenter weakly (a root never
  /// keeps a presenter alive) and forwards into RootElementNotified.
  class TRootObserver : public IObserver<TRootItem> {
  public:
    TRootObserver(std::weak_ptr<TInterfacedObject> pOwner,
                  TVuveZadedOrovoraravPresenter& pPresenter)
        : fOwner(std::move(pOwner)), fPresenter(pPresenter) {}
    void UpdateElement(const TRootItem& pItem, TElementOperation pOperation) override {
      UpdateElementInSequence(pItem, pOperation, 0);
    }
    void UpdateElementInSequence(const TRootItem& pItem, TElementOperation pOperation,
                                 uint64_t pSequence) override {
      if (std::shared_ptr<TInterfacedObject> owner = fOwner.lock())
        if (!fPresenter.IsCancellationRequested())
          fPresenter.RootElementNotified(pItem, pOperation, pSequence);
    }

  private:
    const std::weak_ptr<TInterfacedObject> fOwner;
    TVuveZadedOrovoraravPresenter& fPresenter;
  };

  static TRootItem AsHierarchical(const std::shared_ptr<T>& pObject) {
    if constexpr (std::is_convertible_v<T*, IHierarchicalObject*>)
      return pObject;
    else
      return std::dynamic_pointer_cast<IHierarchicalObject>(pObject);
  }
  static std::shared_ptr<T> AsT(const TRootItem& pItem) {
    if constexpr (std::is_same_v<T, IHierarchicalObject>)
      return pItem;
    else
      return std::dynamic_pointer_cast<T>(pItem);
  }

  bool CurrentRootTakesUpdates() const {
    const std::shared_ptr<T> current = this->GetCurrentObject();
    if (!current)
      return false;
    const TRootItem object = AsHierarchical(current);
    if (!object)
      return true;
    const std::shared_ptr<IHierarchicalRoot> root = object->GetRoot();
    return root && !root->GetRootState().Contains(TRootState::rsScanning);
  }

  /// Moves the subscription to pRoot (nullptr: none). The caller holds
  /// fRootLock.
  void FollowRoot(std::shared_ptr<IHierarchicalRoot> pRoot) {
    // Compared by owner, so that a root gone meanwhile never equals a new
    // one at the same address.
    const bool same = !fObservedRoot.owner_before(pRoot) && !pRoot.owner_before(fObservedRoot);
    if (same && (pRoot != nullptr) == fObserving)
      return;
    if (fObserving)
      if (auto old = std::dynamic_pointer_cast<TRootObservable>(fObservedRoot.lock()))
        old->Unsubscribe(fRootObserver);
    fObserving = false;
    fObservedRoot.reset();
    auto observable = std::dynamic_pointer_cast<TRootObservable>(pRoot);
    if (!observable)
      return;
    if (!fRootObserver)
      fRootObserver = std::make_shared<TRootObserver>(this->weak_from_this(), *this);
    observable->Subscribe(fRootObserver);
    fObservedRoot = pRoot;
    fObserving = true;
    DebugLog(this->ClassName() + " registered as observer for: " + pRoot->GetPath());
  }

  mutable std::mutex fRootLock;
  std::weak_ptr<IHierarchicalRoot> fObservedRoot;      // Guarded by fRootLock.
  bool fObserving = false;                             // Guarded by fRootLock.
  std::shared_ptr<IObserver<TRootItem>> fRootObserver; // Guarded by fRootLock.
};

} // namespace norvane
