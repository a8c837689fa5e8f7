// The result lists of searches: observable, thread-safe lists of items that
// also pass on the metadata changes of the items of every root of a registry
// (items report those only to their root), and the order that puts a folder
// before everything below it, which file operations need.
#pragma once

#include "concurrency/GenericsEnumerator.h"
#include "concurrency/GenericsList.h"
#include "concurrency/GenericsObservable.h"
#include "concurrency/Interfaces.h"
#include "concurrency/ThreadingWorkItems.h"
#include "model/HierarchicalInterfaces.h"
#include "platform/Guid.h"
#include "services/Progress.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norvane {

/// An item that stands for several files (a file collection of the volume
/// index): it hands out the items it contains.
class IFileCollection {
public:
  static constexpr TGuid IID{"{C1C2A7F1-1C68-4926-ACEB-6073AAEB800F}"};
  virtual ~IFileCollection() = default;
  /// The contained items; nullptr or an empty enumerable when there are none.
  /// A contained item may itself be a file collection.
  virtual std::shared_ptr<IEnumerable<std::shared_ptr<IHierarchicalObject>>>
  GetContainedItems() = 0;
};

/// Selects items; true means "take it".
using THierarchicalObjectPredicate =
    std::function<bool(const std::shared_ptr<IHierarchicalObject>&)>;

/// A list that can remove, in one pass, every item a predicate selects.
class IDeleteConditional {
public:
  static constexpr TGuid IID{"{265886D5-47E1-4480-A4CA-AA7B741D5832}"};
  virtual ~IDeleteConditional() = default;
  /// See TSearchResultList::DeleteConditional.
  virtual void DeleteConditional(const THierarchicalObjectPredicate& pPredicate,
                                 const std::shared_ptr<IVellProgressControl>& pProgress) = 0;
};

/// The list of items one search found for one presenter.
///
/// Besides the changes of the list itself (tvoAdd, tvoRemove, with the
/// list's sequence numbers), its observers hear tvoChanged for every item
/// whose metadata changed in any root of the followed registry, also for
/// items that are not in this list; the change is passed on on the thread
/// that reported it, with a sequence number of the list.
///
/// Following the registry: the list watches the registry's roots (tvoAdd and
/// tvoRemove of the registry) and after each such event subscribes to the
/// item observable of every root the registry lists and drops the roots it
/// no longer lists. Because each event compares with the registry as it is
/// then, events that arrive late or out of order cannot leave a stale
/// subscription.
///
/// Lifetimes: the registry and the roots hold only a small follower that
/// refers to the list weakly, and the list refers to registry and roots
/// weakly; so a list that nobody holds any more is freed (and unsubscribes
/// itself), and a list never keeps roots or a registry alive.
///
/// Thread-safe: workers add while views read; all operations may run on any
/// thread.
class TSearchResultList : public TObservableConcurrentList<std::shared_ptr<IHierarchicalObject>>,
                          public IDeleteConditional {
  using TBase = TObservableConcurrentList<std::shared_ptr<IHierarchicalObject>>;

public:
  using TItem = std::shared_ptr<IHierarchicalObject>;

  /// Use Create: following the registry needs the list's shared owner.
  TSearchResultList();
  ~TSearchResultList() override;

  /// A new, empty list that follows pRoots (nullptr: no registry, no item
  /// changes). A registry that is not an IObservable of roots is followed
  /// only with the roots it holds now. Thread-safe.
  static std::shared_ptr<TSearchResultList> Create(const std::shared_ptr<IScanRoots>& pRoots);
  /// The same, as the list interface (the list factory of the containers).
  static std::shared_ptr<IConcurrentList<TItem>>
  CreateList(const std::shared_ptr<IScanRoots>& pRoots);

  /// Stops following the current registry and follows pRoots instead
  /// (nullptr: none). Does nothing after Dispose. Thread-safe.
  void FollowRoots(const std::shared_ptr<IScanRoots>& pRoots);
  /// The registry followed; nullptr when none or gone.
  std::shared_ptr<IScanRoots> GetFollowedRoots() const;

  /// Removes the first occurrence of pItem and answers the index it had.
  /// When it was not in the list the answer is -1 and the observers are told
  /// tvoRemove for it all the same (a view may show an item the list never
  /// kept). Either way the report's sequence number is drawn under the
  /// list's lock, so it is ordered correctly against concurrent additions.
  int32_t Remove(const TItem& pItem) override;

  /// Appends the items of pBatch in their order and tells the observers
  /// tvoAdd for each, as AddRange does, but takes the vector as it is: no
  /// enumerator and no copy of the batch (a search adds its matches so).
  /// Thread-safe.
  void AddBatch(std::vector<TItem> pBatch);

  /// Removes, under the list's exclusive lock held for the whole pass, every
  /// item pPredicate selects, walking from the last item to the first; then,
  /// with the lock released, tells the observers tvoRemove for every item
  /// collected, in the order collected.
  ///
  /// Before an item is tested, the items it contains (IFileCollection) are
  /// visited depth first, each one's own contained items before it; those
  /// the predicate selects are reported as removed too (they are not taken
  /// out of anything here). The progress advances by one per list item and
  /// per selected contained item. pProgress nullptr: a progress control of
  /// its own, its maximum the item count, closed at the end.
  ///
  /// Cancellation through the progress leaves the remaining items in the
  /// list; what was collected is still reported. When pPredicate or a file
  /// collection raises, the pass stops there, what was taken out so far is
  /// reported, then the exception reaches the caller: no item leaves the
  /// list unreported. pPredicate and the file collections run under the
  /// lock and must not call this list. Blocking: holds the lock for the pass.
  void DeleteConditional(const THierarchicalObjectPredicate& pPredicate,
                         const std::shared_ptr<IVellProgressControl>& pProgress) override;

  /// Stops following the registry and its roots, then empties the list
  /// (observers hear tvoRemove for every item). The list stays usable as a
  /// list but follows no registry any more. A second call only empties.
  void Dispose() override;

private:
  class TFollower;
  /// A root the list is subscribed to (both weak: the list keeps no root).
  struct TFollowedRoot {
    std::weak_ptr<IHierarchicalRoot> fRoot;
    std::weak_ptr<IObservable<TItem>> fItems;
  };

  /// Subscribes to the item observable of every root the registry lists and
  /// unsubscribes from those it no longer lists.
  void Reconcile();
  /// Passes a change of an item of a followed root on.
  void ItemChanged(const TItem& pItem, TElementOperation pOperation);
  /// Drops every subscription; the caller holds fFollowLock and releases
  /// pKeepAlive (the objects it unsubscribed from) only after the lock.
  void LockedDetach(std::vector<std::shared_ptr<void>>& pKeepAlive);
  /// Collects, depth first, the contained items of pItem that pPredicate
  /// selects; false when the progress reported cancellation.
  bool CollectContained(const TItem& pItem, const THierarchicalObjectPredicate& pPredicate,
                        IVellProgressControl& pProgress, std::vector<TItem>& pRemoved);

  /// The observer the registry and the roots hold; refers to the list weakly.
  std::shared_ptr<TFollower> fFollower; // Set by Create, before the list is shared.
  /// Serialises the following: registry and roots are asked and
  /// (un)subscribed under it. Those are leaf calls into observer sets that
  /// never call back, so holding it there cannot deadlock.
  mutable std::mutex fFollowLock;
  std::weak_ptr<IScanRoots> fRoots; // Guarded by fFollowLock.
  std::weak_ptr<IObservable<std::shared_ptr<IHierarchicalRoot>>>
      fRootsObservable;                      // Guarded by fFollowLock.
  std::vector<TFollowedRoot> fFollowedRoots; // Guarded by fFollowLock.
  bool fFollowingEnded = false;              // Guarded by fFollowLock.
};

/// Orders items so that a folder comes directly before the items below it:
/// by display path with the root's path delimiter appended, in the natural
/// order of names (digits by value; see CompareTextNatural). Thread-safe:
/// holds nothing but the token, several sorts may use it at once.
class TSubfolderComparer {
public:
  /// pCancellationToken may be nullptr.
  explicit TSubfolderComparer(std::shared_ptr<ICancellationIndicator> pCancellationToken = nullptr);

  /// Negative, 0 or positive. Once the token is canceled the answer is 1
  /// for every pair, so a running sort ends quickly in some order.
  int Compare(const std::shared_ptr<IHierarchicalObject>& pLeft,
              const std::shared_ptr<IHierarchicalObject>& pRight) const;

  /// The sort key of an item: its vt_DisplayPath with one trailing delimiter
  /// (the root's vt_PathDelimiter; without root "/" for native paths, else
  /// "\"). Empty for nullptr.
  static std::string SortKey(const std::shared_ptr<IHierarchicalObject>& pItem);

  /// The order as the containers' less-than comparer (Compare < 0). Once
  /// canceled it answers false for every pair: all items equal, which is
  /// still a valid order for std::sort.
  IComparer<std::shared_ptr<IHierarchicalObject>> AsComparer() const;

private:
  const std::shared_ptr<ICancellationIndicator> fCancellationToken;
};

} // namespace norvane
