// The presenter manager: the registry of the main window's presenters by
// id, and the keeper of the current object that all of them show. A change
// of the current object or of the global options updates every presenter on
// the GUI thread; hidden presenters are updated with nothing.
#pragma once

#include "concurrency/Dispatcher.h"
#include "platform/Exceptions.h"
#include "presenters/DragManager.h"
#include "presenters/Presenter.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace norvane {

/// The manager as presenters and the shell see it. Registration and
/// lookups: GUI thread. The current object: any thread.
template <typename T> class IPresenterManager {
public:
  static constexpr TGuid IID{"{77E98E29-1CC2-474A-90FE-E9CE36E1D6DC}"};
  virtual ~IPresenterManager() = default;
  virtual std::shared_ptr<T> GetCurrentHierarchicalObject() = 0;
  virtual void SetCurrentHierarchicalObject(const std::shared_ptr<T>& pObject) = 0;
  /// EInvalidArgumentValue ("pPresenterID", "There is no presenter
  /// registered for this ID") for an unknown id.
  virtual void UpdatePresenter(const TPresenterID& pPresenterID, const std::shared_ptr<T>& pObject,
                               TUpdateLevel pUpdateLevel) = 0;
  virtual void UpdatePresenters(const std::shared_ptr<T>& pObject, TUpdateLevel pUpdateLevel) = 0;
  virtual void UpdateAllPresenters(TUpdateLevel pUpdateLevel) = 0;
  /// EInvalidOperation for an id registered already.
  virtual void RegisterPresenter(const TPresenterID& pPresenterID,
                                 std::shared_ptr<IPresenter<T>> pPresenter, bool pAutoRefresh) = 0;
  virtual void UnregisterPresenter(const TPresenterID& pPresenterID) = 0;
  /// The presenters (of pPresenterIDs, or all when empty) that pass pAccepts
  /// (the C++ form of "supports every interface"), visible only with
  /// pOnlyVisible.
  virtual std::vector<std::shared_ptr<IPresenter<T>>>
  FindPresenters(const std::function<bool(IPresenter<T>&)>& pAccepts, bool pOnlyVisible,
                 const TPresenterIDs& pPresenterIDs) = 0;
  virtual bool TryGetPresenter(const TPresenterID& pPresenterID,
                               std::shared_ptr<IPresenter<T>>& pPresenter) = 0;
  virtual TPresenterIDs GetPresenterIDs() = 0;
  /// The registered presenters of the ids, in their order; unknown ids are
  /// skipped.
  virtual std::vector<std::shared_ptr<IPresenter<T>>> GetPresenters(const TPresenterIDs& pIDs) = 0;
  /// EInvalidArgumentValue for an unknown id.
  virtual std::shared_ptr<IPresenter<T>> GetPresenter(const TPresenterID& pPresenterID) = 0;
  /// Adds or replaces.
  virtual void SetPresenter(const TPresenterID& pPresenterID,
                            std::shared_ptr<IPresenter<T>> pPresenter) = 0;
  /// The host window (nullptr after Dispose).
  virtual std::shared_ptr<IPresenterView> GetView() = 0;
  /// The drag manager of the result views; nullptr for a manager without one.
  virtual std::shared_ptr<IDragManager> GetDragManager() { return nullptr; }
};

/// The manager. Create with std::make_shared, then Initialize (it
/// subscribes to the global options' changes through a weak reference).
template <typename T>
class TPresenterManager : public TDisposableObject, public IPresenterManager<T> {
public:
  explicit TPresenterManager(std::shared_ptr<IPresenterView> pView) : fView(std::move(pView)) {}
  ~TPresenterManager() override { Dispose(); }

  /// Follows the global options (when there are any). GUI thread.
  void Initialize() {
    if (TVellGlobalOptions* options = TVellGlobalOptions::Instance()) {
      std::weak_ptr<TInterfacedObject> weak = weak_from_this();
      fGlobalOptionsChangeCookie =
          options->AddChangeHandler([weak](TVellGlobalOptions&, TUpdateLevel pLevel) {
            auto call = [weak, pLevel] {
              std::shared_ptr<TInterfacedObject> self = weak.lock();
              if (auto* manager = dynamic_cast<TPresenterManager*>(self.get()))
                manager->UpdateAllPresenters(pLevel);
            };
            if (TDispatcher::IsMainThread())
              call();
            else
              TDispatcher::Queue(call);
          });
      fSubscribed = true;
    }
  }

  std::shared_ptr<T> GetCurrentHierarchicalObject() override {
    std::lock_guard lock(fCurrentLock);
    return fCurrentHierarchicalObject;
  }

  /// Thread-safe: the object is exchanged under a lock (two threads that set
  /// it at once leave one of the two objects, never a torn reference); the
  /// presenters are updated on the GUI thread with the object current then.
  void SetCurrentHierarchicalObject(const std::shared_ptr<T>& pObject) override {
    std::shared_ptr<T> previous;
    {
      std::lock_guard lock(fCurrentLock);
      if (fCurrentHierarchicalObject == pObject)
        return;
      previous = std::exchange(fCurrentHierarchicalObject, pObject);
    }
    if (TDispatcher::IsMainThread()) {
      UpdatePresenters(GetCurrentHierarchicalObject(), TUpdateLevel::ualFull);
      return;
    }
    std::weak_ptr<TInterfacedObject> weak = weak_from_this();
    TDispatcher::Queue([weak] {
      std::shared_ptr<TInterfacedObject> self = weak.lock();
      if (auto* manager = dynamic_cast<TPresenterManager*>(self.get()))
        manager->UpdatePresenters(manager->GetCurrentHierarchicalObject(), TUpdateLevel::ualFull);
    });
  }

  void UpdatePresenter(const TPresenterID& pPresenterID, const std::shared_ptr<T>& pObject,
                       TUpdateLevel pUpdateLevel) override {
    auto found = fDictionary.find(pPresenterID);
    if (found == fDictionary.end())
      throw EInvalidArgumentValue("pPresenterID", pPresenterID.ToString(),
                                  "There is no presenter registered for this ID");
    std::shared_ptr<IPresenter<T>> presenter = found->second;
    presenter->Update(pObject, pUpdateLevel);
  }

  void UpdatePresenters(const std::shared_ptr<T>& pObject, TUpdateLevel pUpdateLevel) override {
    for (const TPresenterID& id : GetPresenterIDs()) {
      if (!fDictionary.contains(id))
        continue; // unregistered by an earlier presenter's update
      if (!IsVisible(id))
        UpdatePresenter(id, nullptr, pUpdateLevel);
      else if (!PresenterIDsContain(fNoAutoRefresh, id))
        UpdatePresenter(id, pObject, pUpdateLevel);
    }
  }

  void UpdateAllPresenters(TUpdateLevel pUpdateLevel) override {
    UpdatePresenters(GetCurrentHierarchicalObject(), pUpdateLevel);
  }

  void RegisterPresenter(const TPresenterID& pPresenterID,
                         std::shared_ptr<IPresenter<T>> pPresenter, bool pAutoRefresh) override {
    if (fDictionary.contains(pPresenterID))
      throw EInvalidOperation("Duplicates not allowed");
    fDictionary.emplace(pPresenterID, std::move(pPresenter));
    if (!pAutoRefresh)
      fNoAutoRefresh.push_back(pPresenterID);
  }

  void UnregisterPresenter(const TPresenterID& pPresenterID) override {
    fDictionary.erase(pPresenterID);
    std::erase(fNoAutoRefresh, pPresenterID);
  }

  std::vector<std::shared_ptr<IPresenter<T>>>
  FindPresenters(const std::function<bool(IPresenter<T>&)>& pAccepts, bool pOnlyVisible,
                 const TPresenterIDs& pPresenterIDs) override {
    std::vector<std::shared_ptr<IPresenter<T>>> result;
    for (const TPresenterID& id : pPresenterIDs.empty() ? GetPresenterIDs() : pPresenterIDs) {
      auto found = fDictionary.find(id);
      if (found == fDictionary.end())
        continue;
      if (pOnlyVisible && !IsVisible(id))
        continue;
      if (!pAccepts || pAccepts(*found->second))
        result.push_back(found->second);
    }
    return result;
  }

  bool TryGetPresenter(const TPresenterID& pPresenterID,
                       std::shared_ptr<IPresenter<T>>& pPresenter) override {
    auto found = fDictionary.find(pPresenterID);
    pPresenter = found == fDictionary.end() ? nullptr : found->second;
    return pPresenter != nullptr;
  }

  TPresenterIDs GetPresenterIDs() override {
    TPresenterIDs ids;
    for (const auto& entry : fDictionary)
      ids.push_back(entry.first);
    return ids;
  }

  std::vector<std::shared_ptr<IPresenter<T>>> GetPresenters(const TPresenterIDs& pIDs) override {
    std::vector<std::shared_ptr<IPresenter<T>>> result;
    for (const TPresenterID& id : pIDs)
      if (auto found = fDictionary.find(id); found != fDictionary.end())
        result.push_back(found->second);
    return result;
  }

  std::shared_ptr<IPresenter<T>> GetPresenter(const TPresenterID& pPresenterID) override {
    auto found = fDictionary.find(pPresenterID);
    if (found == fDictionary.end())
      throw EInvalidArgumentValue("pPresenterID", pPresenterID.ToString(), "Item not found");
    return found->second;
  }

  void SetPresenter(const TPresenterID& pPresenterID,
                    std::shared_ptr<IPresenter<T>> pPresenter) override {
    fDictionary[pPresenterID] = std::move(pPresenter);
  }

  std::shared_ptr<IPresenterView> GetView() override { return fView; }

  /// Clears the current object, leaves the global options, disposes every
  /// presenter and empties the registry. GUI thread; a second call does
  /// nothing.
  void Dispose() override {
    if (fDisposed)
      return;
    fDisposed = true;
    std::shared_ptr<T> previous;
    {
      std::lock_guard lock(fCurrentLock);
      previous = std::exchange(fCurrentHierarchicalObject, nullptr);
    }
    if (fSubscribed) {
      if (TVellGlobalOptions* options = TVellGlobalOptions::Instance())
        options->RemoveChangeHandler(fGlobalOptionsChangeCookie);
      fSubscribed = false;
    }
    std::map<TPresenterID, std::shared_ptr<IPresenter<T>>> presenters;
    presenters.swap(fDictionary);
    for (auto& entry : presenters)
      entry.second->Dispose();
    fNoAutoRefresh.clear();
    fView.reset();
  }

private:
  bool IsVisible(const TPresenterID& pID) { return !fView || fView->IsPresenterVisible(pID); }

  size_t fGlobalOptionsChangeCookie = 0;
  bool fSubscribed = false;
  mutable std::mutex fCurrentLock;
  std::shared_ptr<T> fCurrentHierarchicalObject; // Guarded by fCurrentLock.
  std::shared_ptr<IPresenterView> fView;
  std::map<TPresenterID, std::shared_ptr<IPresenter<T>>> fDictionary; // GUI thread only.
  TPresenterIDs fNoAutoRefresh;                                       // GUI thread only.
  bool fDisposed = false;
};

/// The manager the application creates: adds the drag manager of the
/// result views.
template <typename T> class TBaseZUVPresenterManager : public TPresenterManager<T> {
public:
  /// pDragManager nullptr: a TDragManager that refreshes the current object
  /// after a drop (when it can be refreshed).
  TBaseZUVPresenterManager(std::shared_ptr<IPresenterView> pView,
                           std::shared_ptr<IDragManager> pDragManager = nullptr)
      : TPresenterManager<T>(std::move(pView)), fDragmanager(std::move(pDragManager)) {
    if (!fDragmanager)
      fDragmanager = std::make_shared<TDragManager>(
          [self = fSelf]() -> std::shared_ptr<IRefreshable> {
            return *self ? std::dynamic_pointer_cast<IRefreshable>((*self)->GetCurrentHierarchicalObject())
                         : nullptr;
          });
  }
  // The drag manager may outlive the manager in a list's events.
  ~TBaseZUVPresenterManager() override { *fSelf = nullptr; }
  std::shared_ptr<IDragManager> GetDragManager() override { return fDragmanager; }

private:
  const std::shared_ptr<TBaseZUVPresenterManager*> fSelf =
      std::make_shared<TBaseZUVPresenterManager*>(this);
  std::shared_ptr<IDragManager> fDragmanager;
};

} // namespace norvane
