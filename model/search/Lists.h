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
#include "model/search/ResultBlock.h"
#include "model/search/detail/ResultRows.h"
#include "platform/Guid.h"
#include "services/Progress.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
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
/// Its rows are kept as runs: rows of result blocks (model/search/
/// ResultBlock.h), whose items are made only when a row's item is asked for,
/// and items added one by one or as a batch. A search adds its matches as
/// blocks (AddBlock): one run and one report per block, not an item and a
/// reference per match. Everything that hands out items (GetItem, ToArray,
/// the enumerator, the reports to observers that take items) makes the items
/// it hands out; a row's item is the same object every time.
///
/// Besides the changes of the list itself (tvoAdd, tvoRemove, with the
/// list's sequence numbers), its observers hear tvoChanged for every item
/// whose metadata changed in any root of the followed registry, also for
/// items that are not in this list; the change is passed on on the thread
/// that reported it, with a sequence number of the list. A run of changes
/// (a block, a batch, a cleared list) is told in one call to an observer that
/// takes blocks (IResultBlockObserver, for block rows) or runs of items
/// (IBatchObserver), and item by item to any other.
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
/// Equality (Remove, Contains, IndexOf) is that of the items' addresses.
/// Thread-safe: workers add while views read; all operations may run on any
/// thread; every change is reported after the list's lock is released.
class TSearchResultList : public TDisposableObject,
                          public IConcurrentList<std::shared_ptr<IHierarchicalObject>>,
                          public ISortable<std::shared_ptr<IHierarchicalObject>>,
                          public IObservable<std::shared_ptr<IHierarchicalObject>>,
                          public IDeleteConditional {
public:
  using TItem = std::shared_ptr<IHierarchicalObject>;
  /// Whether a row may be one a predicate selects, told without its item:
  /// the block and the row in it. See DeleteRowsConditional.
  using TRowFilter = std::function<bool(const TResultBlock& pBlock, uint32_t pRow)>;
  /// The largest count DeleteRange takes; Clear removes this many from 0.
  static constexpr int32_t kAll = std::numeric_limits<int32_t>::max();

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

  // IEnumerable / ISimpleList / IConcurrentList, as the program's concurrent
  // lists (concurrency/GenericsList.h) define them.
  std::shared_ptr<IEnumerator<TItem>> GetEnumerator() override;
  TItem GetItem(int32_t pIndex) const override;
  void SetItem(int32_t pIndex, TItem pValue) override;
  int32_t GetCount() const override { return fCount.load(std::memory_order_acquire); }
  int32_t Add(TItem pValue) override;
  /// Removes the first occurrence of pItem and answers the index it had.
  /// When it was not in the list the answer is -1 and the observers are told
  /// tvoRemove for it all the same (a view may show an item the list never
  /// kept). Either way the report's sequence number is drawn under the
  /// list's lock, so it is ordered correctly against concurrent additions.
  int32_t Remove(const TItem& pItem) override;
  void AddRange(const std::shared_ptr<IEnumerable<TItem>>& pValues) override;
  void Insert(int32_t pIndex, TItem pValue) override;
  void InsertRange(int32_t pIndex, std::span<const TItem> pValues) override;
  void Delete(int32_t pIndex) override;
  void DeleteRange(int32_t pIndex, int32_t pCount) override;
  /// Removes every row; observers that take runs hear a run per run of
  /// rows (a block's items are not made for it).
  void Clear() override { DeleteRange(0, kAll); }
  TItem First() const override;
  TItem Last() const override;
  bool Contains(const TItem& pValue) const override { return IndexOf(pValue) >= 0; }
  int32_t IndexOf(const TItem& pValue) const override;
  int32_t LastIndexOf(const TItem& pValue) const override;
  /// Reverses the order (every item is made), then reports one reset.
  void Reverse() override;
  std::vector<TItem> ToArray() const override;
  /// Sorts (every item is made) with pComparer, or by address when it is
  /// empty. Reports nothing.
  void Sort(const IComparer<TItem>& pComparer) override;

  // IObservable: the list's observer set.
  void Subscribe(const std::shared_ptr<IObserver<TItem>>& pObserver) override;
  void Unsubscribe(const std::shared_ptr<IObserver<TItem>>& pObserver) override;
  uint64_t ReserveSequence() override;
  void NotifyObservers(const TItem& pValue, TElementOperation pOperation) override;
  void NotifyObservers(const TItem& pValue, TElementOperation pOperation,
                       uint64_t pSequence) override;

  /// Appends the items of pBatch in their order and tells the observers
  /// tvoAdd for each, as AddRange does, but takes the vector as it is: no
  /// enumerator (observers of runs hear the batch in one call). Thread-safe.
  void AddBatch(std::vector<TItem> pBatch);
  /// Appends every row of pBlock (nullptr or empty: nothing) as one run,
  /// numbered with consecutive sequence numbers, and tells the observers
  /// tvoAdd for them in one call each where they take blocks. No item is
  /// made for it unless an observer takes only items. Thread-safe.
  void AddBlock(const std::shared_ptr<TResultBlock>& pBlock);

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
  /// DeleteConditional, with pCandidate asked first for every block row: a
  /// row it rejects stays without its item being made or tested (nor
  /// counted by the progress). A pass that looks for a few rows among a
  /// million matches makes only the items of the rows that may be them.
  /// pCandidate runs under the lock like pPredicate.
  void DeleteRowsConditional(const TRowFilter& pCandidate,
                             const THierarchicalObjectPredicate& pPredicate,
                             const std::shared_ptr<IVellProgressControl>& pProgress);

  /// Stops following the registry and its roots, then empties the list
  /// (observers hear tvoRemove for every item). The list stays usable as a
  /// list but follows no registry any more. A second call only empties.
  void Dispose() override;

  /// The rows as they are now, as runs (blocks shared, items copied): for a
  /// view that rebuilds from the list without making the blocks' items.
  std::vector<TResultRun> GetRuns() const;

  /// Bytes the list holds for its rows (runs; the blocks' rows included,
  /// items made from them not), for measurements.
  size_t RowBytes() const;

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
  /// Inserts pCount items at pIndex and reports them. pIndex -1: appends.
  void InsertAndNotify(int32_t pIndex, const TItem* pItems, size_t pCount);
  /// Tells every observer of pRuns (numbered from pFirstSequence on, in
  /// order): blocks to block observers, items to the others.
  void NotifyRuns(const std::vector<TResultRun>& pRuns, TElementOperation pOperation,
                  uint64_t pFirstSequence);
  /// Counts are 32-bit; refuse a change that would pass that. Under fLock.
  void LockedCheckRoomFor(size_t pMore) const;
  /// "List index out of bounds (i).  TList<T> range is 0..n" or "...  TList<T> is empty".
  [[noreturn]] void RaiseIndexError(int64_t pIndex, bool pInsert) const;
  /// Sets the atomic count from the rows. Under fLock (exclusive).
  void LockedUpdateCount() {
    fCount.store(static_cast<int32_t>(fRows.Count()), std::memory_order_release);
  }

  const std::shared_ptr<TObservable<TItem>> fObservers = std::make_shared<TObservable<TItem>>();
  mutable TSlimReaderWriterLock fLock;
  detail::TResultRows fRows; // Guarded by fLock.
  std::atomic<int32_t> fCount{0};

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
