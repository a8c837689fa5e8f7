// The presenter framework: the presenter-id arrays, the view and drag
// interfaces the presenters talk to, IPresenter and the base TPresenter<T>
// from which every presenter of the main window derives. A presenter shows
// one current object and hears the model's changes from any thread; it
// merges a burst of them into one delayed status update on the GUI thread.
//
// The delays run on the user interface's clock (ui/Clock.h), so tests move
// time themselves; work reaches the GUI thread through the dispatcher
// (concurrency/Dispatcher.h) and no thread ever waits for the GUI thread
// here.
#pragma once

#include "concurrency/Core.h"
#include "concurrency/Dispatcher.h"
#include "concurrency/GenericsObservable.h"
#include "concurrency/Interfaces.h"
#include "concurrency/ThreadingWorkItems.h"
#include "foundation/ItemModelTypes.h"
#include "model/HierarchicalInterfaces.h"
#include "platform/Guid.h"
#include "settings/GlobalOptions.h"
#include "ui/Clock.h"

#include <atomic>
#include <cassert>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class QMimeData;
class QPoint;

namespace norvane {

// --- Presenter ids ---------------------------------------------------------------------

/// The id of the preview presenter.
inline constexpr TPresenterID PreviewPresenterID{"{6B88032C-325B-4212-8888-D554088CC407}"};

/// True when pID occurs in pIDs.
bool PresenterIDsContain(const TPresenterIDs& pIDs, const TPresenterID& pID);
/// Appends pID unless it is there already.
void PresenterIDsAdd(TPresenterIDs& pIDs, const TPresenterID& pID);
/// The ids of pA that occur in pB, in the order of pA (duplicates of pA stay).
TPresenterIDs IntersectPresenterIDs(const TPresenterIDs& pA, const TPresenterIDs& pB);
/// The ids of pA that do not occur in pB, in the order of pA.
TPresenterIDs ExceptPresenterIDs(const TPresenterIDs& pA, const TPresenterIDs& pB);

// --- Interfaces ------------------------------------------------------------------------

/// The host window of the presenters (the main window).
class IPresenterView {
public:
  static constexpr TGuid IID{"{ACD789A2-F751-4D5A-BCE1-64E0D5583D41}"};
  virtual ~IPresenterView() = default;
  /// False when the presenter's pane is hidden. GUI thread.
  virtual bool IsPresenterVisible(const TPresenterID& pPresenterID) = 0;
  virtual void NotifyView() = 0;
};

/// A place that takes drops: the stand-in of the shell's drop target for an
/// item (a folder takes files). Effects are drop-effect bits (1 copy, 2 move,
/// 4 link, the values of Qt::DropAction too), key states the shell's
/// mouse-and-key bits (DragKeyState). GUI thread.
class IVellDropTarget {
public:
  virtual ~IVellDropTarget() = default;
  /// A drag arrives; pEffect comes with the effects the source allows and
  /// leaves with the one chosen. False: the drag is refused.
  virtual bool DragEnter(const QMimeData& pData, uint32_t pKeyState, const QPoint& pPoint,
                         uint32_t& pEffect) = 0;
  virtual bool DragOver(uint32_t pKeyState, const QPoint& pPoint, uint32_t& pEffect) = 0;
  virtual void DragLeave() = 0;
  /// Takes the data with the effect; false when nothing was done.
  virtual bool Drop(const QMimeData& pData, uint32_t pKeyState, const QPoint& pPoint,
                    uint32_t& pEffect) = 0;
};

/// The drop target of a view itself, for drops beside its items.
class IDropTargetProvider {
public:
  virtual ~IDropTargetProvider() = default;
  /// nullptr when the view takes no drops.
  virtual std::shared_ptr<IVellDropTarget> GetDropTarget() = 0;
};

/// The drag-and-drop service of the result views: it learns which items a
/// drag from a list carries and hands drops onto items to the item's drop
/// target. GUI thread.
class IDragManager {
public:
  static constexpr TGuid IID{"{AE038E73-FEDE-4309-95F1-AE469780A4E4}"};
  virtual ~IDragManager() = default;
  /// A drag over pTargetItem (nullptr: over no item): whether it may drop
  /// there; pEffect comes with the effects allowed and leaves with the one
  /// the target chose. pDefault (may be null) stands in where no item
  /// target exists.
  virtual bool DragOver(const QMimeData* pData, IDropTargetProvider* pDefault,
                        const std::shared_ptr<IHierarchicalObject>& pTargetItem,
                        uint32_t pKeyState, const QPoint& pPoint, uint32_t& pEffect) = 0;
  /// The drop after a successful DragOver: the effect done (0: none).
  virtual uint32_t PerformDragDrop(const QMimeData* pData, IDropTargetProvider* pDefault,
                                   const QPoint& pPoint, uint32_t pKeyState) = 0;
  virtual void SetDraggedItems(std::vector<std::shared_ptr<IHierarchicalObject>> pItems) = 0;
  /// The items of the drag in progress (empty when none).
  virtual std::vector<std::shared_ptr<IHierarchicalObject>> GetDraggedItems() = 0;
  /// Releases the drop target of the item under the cursor.
  virtual void DragLeave() = 0;
};

template <typename T> class IPresenterManager;

/// A presenter as its manager sees it.
template <typename T> class IPresenter : public virtual IDisposable {
public:
  static constexpr TGuid IID{"{EB2F6658-4515-452E-A7C3-84EE27357994}"};
  /// Shows pObject (nullptr: nothing) at the given level. GUI thread.
  virtual void Update(const std::shared_ptr<T>& pObject, TUpdateLevel pUpdateLevel) = 0;
  virtual std::shared_ptr<IPresenterManager<T>> GetPresenterManager() = 0;
};

/// Which model notifications a presenter reacts on.
enum class TReactOnElementsConfiguration : uint8_t {
  None,
  All,
  CurrentElementOnly,
  CurrentBranchOnly
};

/// True when pAncestor is pItem or one of its ancestors (through the
/// elements' parents).
bool IsSameOrAncestor(const std::shared_ptr<IHierarchicalObject>& pAncestor,
                      const std::shared_ptr<IHierarchicalObject>& pItem);

/// Whether an item is gone: an element being removed (fsRemoving), or an
/// item whose root was disposed. A gone item is shown, dragged or followed
/// as no item at all. False for nullptr. Thread-safe.
bool IsGoneObject(const std::shared_ptr<IHierarchicalObject>& pItem);

// --- The base presenter ----------------------------------------------------------------

/// The base of every presenter. Create instances with std::make_shared.
///
/// Threads: Notify (the observer entry), DoUpdateElement and SetCurrentObject
/// may run on any thread; Update, Dispose and everything that touches a
/// control run on the GUI thread. The current object is guarded by a mutex
/// (a torn or doubly released reference is impossible), the pending
/// operation is one atomic word.
template <typename T>
class TPresenter : public TDisposableObject,
                   public IPresenter<T>,
                   public ICancellationIndicator,
                   public IObserver<std::shared_ptr<T>> {
public:
  TPresenter(std::shared_ptr<IPresenterManager<T>> pPresenterManager, TPresenterID pPresenterID)
      : fPresenterManager(std::move(pPresenterManager)), fPresenterID(pPresenterID) {}
  ~TPresenter() override = default;

  // IObserver: the model's notifications.
  void UpdateElement(const std::shared_ptr<T>& pItem, TElementOperation pOperation) override {
    UpdateElementInSequence(pItem, pOperation, 0);
  }
  void UpdateElementInSequence(const std::shared_ptr<T>& pItem, TElementOperation pOperation,
                               uint64_t pSequence) override {
    if (IsCancellationRequested())
      return;
    if (ShouldReactOnElement(pItem))
      DoUpdateElement(pItem, pOperation, pSequence);
  }

  /// Takes pObject over unless it is the object shown now. GUI thread.
  void Update(const std::shared_ptr<T>& pObject, TUpdateLevel pUpdateLevel) override {
    (void)pUpdateLevel;
    if (pObject != GetCurrentObject())
      SetCurrentObject(pObject);
  }

  std::shared_ptr<IPresenterManager<T>> GetPresenterManager() override { return fPresenterManager; }

  /// Set by Dispose: delayed work queued for this presenter is dropped.
  bool IsCancellationRequested() const override {
    return fIsCancellationRequested.load(std::memory_order_acquire);
  }

  /// Cancels the delayed work and clears the view. GUI thread; a second call
  /// does nothing.
  void Dispose() override {
    if (fIsCancellationRequested.exchange(true, std::memory_order_acq_rel))
      return;
    fUpdateTimer.reset();
    if (GetCurrentObject())
      Update(nullptr, TUpdateLevel::ualFull);
  }

  const TPresenterID& GetPresenterID() const { return fPresenterID; }
  std::shared_ptr<T> GetCurrentObject() const {
    std::lock_guard lock(fCurrentLock);
    return fCurrentHierarchicalObject;
  }
  TReactOnElementsConfiguration GetUpdateOnElements() const { return fUpdateOnElements.load(); }
  void SetUpdateOnElements(TReactOnElementsConfiguration pValue) {
    fUpdateOnElements.store(pValue);
  }
  /// The pending operation (tvoInvalid: none). Thread-safe; for tests.
  TElementOperation GetPendingOperation() const { return fLastOperation.load(); }

  /// Takes pObject over as the current object (a shared reference is never
  /// one of an object being destroyed). Thread-safe.
  virtual void SetCurrentObject(const std::shared_ptr<T>& pObject) {
    std::shared_ptr<T> next = pObject;
    std::shared_ptr<T> previous;
    {
      std::lock_guard lock(fCurrentLock);
      previous = std::exchange(fCurrentHierarchicalObject, std::move(next));
    }
    // The old object is released here, outside the lock.
  }

  /// The delay of the merged status update (ms).
  virtual int GetUpdateDelay() { return 500; }
  virtual TUpdateLevel GetUpdateLevel(TElementOperation pOperation) {
    return pOperation == TElementOperation::tvoInvalid ? TUpdateLevel::ualRepaint
                                                       : TUpdateLevel::ualFull;
  }
  /// The merged update; empty here. GUI thread.
  virtual void UpdateStatus(TUpdateLevel pUpdateLevel) { (void)pUpdateLevel; }

  /// Runs pProcedure on the GUI thread: at once there, else queued. Never
  /// waits: a worker that waited for the GUI thread would deadlock a GUI
  /// thread that joins it (stopping a search, closing the program).
  virtual void RunInMainThread(std::function<void()> pProcedure) {
    if (TDispatcher::IsMainThread()) {
      pProcedure();
      return;
    }
    std::weak_ptr<TInterfacedObject> weak = weak_from_this();
    TDispatcher::Queue([weak, procedure = std::move(pProcedure)] {
      std::shared_ptr<TInterfacedObject> self = weak.lock();
      auto* presenter = dynamic_cast<TPresenter*>(self.get());
      if (presenter && !presenter->IsCancellationRequested())
        procedure();
    });
  }

  virtual bool ShouldReactOnElement(const std::shared_ptr<T>& pObject) {
    switch (fUpdateOnElements.load()) {
    case TReactOnElementsConfiguration::None:
      return false;
    case TReactOnElementsConfiguration::All:
      return true;
    case TReactOnElementsConfiguration::CurrentElementOnly:
      return pObject == GetCurrentObject();
    case TReactOnElementsConfiguration::CurrentBranchOnly: {
      auto current = std::dynamic_pointer_cast<IHierarchicalObject>(GetCurrentObject());
      auto object = std::dynamic_pointer_cast<IHierarchicalObject>(pObject);
      if (!current || !object)
        return true;
      return IsSameOrAncestor(current, object);
    }
    }
    return false;
  }

  /// Merges notifications into one status update GetUpdateDelay after the
  /// first; the removal of the shown object clears the view at once.
  /// Thread-safe.
  virtual void DoUpdateElement(const std::shared_ptr<T>& pObject, TElementOperation pOperation,
                               uint64_t pSequence) {
    (void)pSequence;
    if (pOperation == TElementOperation::tvoRemove && pObject && pObject == GetCurrentObject()) {
      RunInMainThread([this] { Update(nullptr, TUpdateLevel::ualFull); });
      return;
    }
    TElementOperation observed = TElementOperation::tvoInvalid;
    if (fLastOperation.compare_exchange_strong(observed, pOperation)) {
      QueueApplyPendingOperation();
      return;
    }
    // Raise the pending operation. When the delayed update took it meanwhile
    // (the word is tvoInvalid again), this notification starts the next
    // round itself: raising an operation that no update will ever take would
    // stall the presenter for good.
    for (;;) {
      if (observed == TElementOperation::tvoInvalid) {
        if (fLastOperation.compare_exchange_weak(observed, pOperation)) {
          QueueApplyPendingOperation();
          return;
        }
        continue;
      }
      if (pOperation <= observed)
        return;
      if (fLastOperation.compare_exchange_weak(observed, pOperation))
        return;
    }
  }

protected:
  /// Takes the pending operation and runs the status update. GUI thread.
  void ApplyPendingOperation() {
    const TElementOperation taken = fLastOperation.exchange(TElementOperation::tvoInvalid);
    if (IsCancellationRequested())
      return;
    if (GetCurrentObject() && taken != TElementOperation::tvoInvalid)
      UpdateStatus(GetUpdateLevel(taken));
  }

  std::shared_ptr<IPresenterManager<T>> fPresenterManager;

private:
  /// Starts the delay on the GUI thread; the presenter is the cancellation
  /// of it (a disposed presenter's timer is gone).
  void QueueApplyPendingOperation() {
    std::weak_ptr<TInterfacedObject> weak = weak_from_this();
    auto start = [weak] {
      std::shared_ptr<TInterfacedObject> self = weak.lock();
      auto* presenter = dynamic_cast<TPresenter*>(self.get());
      if (!presenter || presenter->IsCancellationRequested())
        return;
      if (!presenter->fUpdateTimer)
        presenter->fUpdateTimer =
            UiClock().CreateTimer([presenter] { presenter->ApplyPendingOperation(); });
      if (!presenter->fUpdateTimer->IsActive())
        presenter->fUpdateTimer->Start(presenter->GetUpdateDelay());
    };
    if (TDispatcher::IsMainThread())
      start();
    else
      TDispatcher::Queue(std::move(start));
  }

  std::atomic<TElementOperation> fLastOperation{TElementOperation::tvoInvalid};
  std::atomic<bool> fIsCancellationRequested{false};
  mutable std::mutex fCurrentLock;
  std::shared_ptr<T> fCurrentHierarchicalObject; // Guarded by fCurrentLock.
  const TPresenterID fPresenterID;
  std::atomic<TReactOnElementsConfiguration> fUpdateOnElements{TReactOnElementsConfiguration::All};
  std::unique_ptr<IOneShotTimer> fUpdateTimer; // GUI thread only.
};

} // namespace norvane
