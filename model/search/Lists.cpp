// The search result list and the subfolder order.
#include "model/search/Lists.h"

#include "concurrency/BatchObserver.h"
#include "foundation/NaturalOrder.h"
#include "foundation/PathRules.h"
#include "foundation/StringUtils.h"
#include "model/metadata/MetaDataColumns.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace norvane {

namespace {

using TItem = TSearchResultList::TItem;
using TRoot = std::shared_ptr<IHierarchicalRoot>;
using TRootsObservable = IObservable<TRoot>;
using TItemObservable = IObservable<TItem>;

/// Options of the progress control a conditional delete makes for itself:
/// modal, automatic time, no minimise button, and the program's bit 11.
constexpr TProgressOptions kDeleteProgressOptions = 2059;

// Compares owners, not addresses, so it still works once a followed root has expired. The weak
// pointer keeps its control block alive, so a new root that reuses a freed root's address is not
// mistaken for it.
template <typename A, typename B> bool SameOwner(const A& pLeft, const B& pRight) {
  return !pLeft.owner_before(pRight) && !pRight.owner_before(pLeft);
}

} // namespace

// ---------------------------------------------------------------------------
// The follower: what registry and roots hold instead of the list.

class TSearchResultList::TFollower final : public IObserver<TRoot>, public IObserver<TItem> {
public:
  explicit TFollower(std::weak_ptr<TSearchResultList> pList) : fList(std::move(pList)) {}

  // The root passed in is ignored: the event only says that something changed, and Reconcile reads
  // the registry again. Two quick events may therefore both find the final state, and the second
  // then changes nothing.
  void UpdateElement(const TRoot& pRoot, TElementOperation pOperation) override {
    (void)pRoot;
    if (pOperation != TElementOperation::tvoAdd && pOperation != TElementOperation::tvoRemove)
      return;
    // The lock fails once the last owner of the list is gone, so a late event ends here. While it
    // succeeds, the local reference keeps the list alive for the whole call.
    if (std::shared_ptr<TSearchResultList> list = fList.lock())
      list->Reconcile();
  }

  void UpdateElement(const TItem& pItem, TElementOperation pOperation) override {
    // Only metadata changes pass. Items added to or removed from a root say nothing about the rows
    // of this list, which reports its own additions and removals.
    if (pOperation != TElementOperation::tvoChanged)
      return;
    if (std::shared_ptr<TSearchResultList> list = fList.lock())
      list->ItemChanged(pItem, pOperation);
  }

private:
  const std::weak_ptr<TSearchResultList> fList;
};

// ---------------------------------------------------------------------------
// TSearchResultList

TSearchResultList::TSearchResultList() = default;

// By now the follower's weak reference has expired, so events from the registry or a root no
// longer reach the list. Dispose still has to unsubscribe the follower, because their observer
// sets may hold it.
TSearchResultList::~TSearchResultList() {
  Dispose();
}

std::shared_ptr<TSearchResultList>
TSearchResultList::Create(const std::shared_ptr<IScanRoots>& pRoots) {
  std::shared_ptr<TSearchResultList> list = std::make_shared<TSearchResultList>();
  // The follower needs a weak reference to the finished shared object, which the constructor
  // cannot supply. It must be set before FollowRoots, which returns at once without a follower.
  list->fFollower = std::make_shared<TFollower>(list);
  list->FollowRoots(pRoots);
  return list;
}

std::shared_ptr<IConcurrentList<TItem>>
TSearchResultList::CreateList(const std::shared_ptr<IScanRoots>& pRoots) {
  return Create(pRoots);
}

void TSearchResultList::FollowRoots(const std::shared_ptr<IScanRoots>& pRoots) {
  {
    std::vector<std::shared_ptr<void>> keepAlive; // released after the lock
    std::lock_guard lock(fFollowLock);
    // Returns from the whole method, so Reconcile is skipped too: a disposed list, or one
    // constructed without Create, follows nothing.
    if (fFollowingEnded || !fFollower)
      return;
    // The old subscriptions go before the new registry is stored, since LockedDetach also resets
    // fRoots and fRootsObservable.
    LockedDetach(keepAlive);
    fRoots = pRoots;
    std::shared_ptr<TRootsObservable> observable =
        std::dynamic_pointer_cast<TRootsObservable>(pRoots);
    fRootsObservable = observable;
    // Subscribed before the roots are read, so a root that joins meanwhile
    // is seen by the reconcile its event starts.
    if (observable)
      observable->Subscribe(fFollower);
  }
  // Called after the block because Reconcile takes fFollowLock itself and a std::mutex cannot be
  // locked twice by one thread. If another thread changes the registry in between, Reconcile
  // simply works from whatever fRoots then holds.
  Reconcile();
}

std::shared_ptr<IScanRoots> TSearchResultList::GetFollowedRoots() const {
  std::lock_guard lock(fFollowLock);
  return fRoots.lock();
}

// Brings fFollowedRoots in line with the registry in two passes: first it leaves roots that are no
// longer listed, then it joins new ones. It works from the difference between the two, so it can
// be repeated at any time without subscribing twice.
void TSearchResultList::Reconcile() {
  // Strong references taken here are dropped only after the lock is
  // released: a registry or root freed by that must not run its destructor
  // (which may tell this list) under the lock.
  std::shared_ptr<IScanRoots> roots;
  std::vector<TRoot> listed;
  std::vector<std::shared_ptr<TItemObservable>> dropped;
  std::lock_guard lock(fFollowLock);
  if (fFollowingEnded)
    return;
  // With no registry, or one already freed, the listed roots stay empty and the first pass drops
  // every followed root.
  roots = fRoots.lock();
  if (roots) {
    std::shared_ptr<IEnumerator<TRoot>> enumerator = roots->GetEnumerator();
    while (enumerator && enumerator->MoveNext())
      if (TRoot root = enumerator->GetCurrent())
        listed.push_back(std::move(root));
  }
  // Roots no longer listed (or gone) are left.
  std::erase_if(fFollowedRoots, [&](const TFollowedRoot& pFollowed) {
    bool stillListed = std::any_of(listed.begin(), listed.end(), [&](const TRoot& pRoot) {
      return SameOwner(pFollowed.fRoot, pRoot);
    });
    if (stillListed)
      return false;
    // If the root's observable is already gone there is nothing to unsubscribe from, but the entry
    // is erased all the same.
    if (std::shared_ptr<TItemObservable> items = pFollowed.fItems.lock()) {
      items->Unsubscribe(fFollower);
      dropped.push_back(std::move(items));
    }
    return true;
  });
  // Newly listed roots are joined.
  for (const TRoot& root : listed) {
    // The check runs against fFollowedRoots while this loop extends it, so a root the registry
    // lists twice is subscribed only once.
    bool followed = std::any_of(
        fFollowedRoots.begin(), fFollowedRoots.end(),
        [&](const TFollowedRoot& pFollowed) { return SameOwner(pFollowed.fRoot, root); });
    if (followed)
      continue;
    std::shared_ptr<TItemObservable> items = std::dynamic_pointer_cast<TItemObservable>(root);
    if (items)
      items->Subscribe(fFollower);
    // A root that offers no item observable is recorded too, with an empty fItems, so later passes
    // treat it as known.
    fFollowedRoots.push_back(TFollowedRoot{root, items});
  }
}

void TSearchResultList::LockedDetach(std::vector<std::shared_ptr<void>>& pKeepAlive) {
  if (!fFollower)
    return;
  // An expired registry or root is skipped: its observer set went with it. Those still alive move
  // into pKeepAlive, so that the reference released last is not released under the lock.
  if (std::shared_ptr<TRootsObservable> observable = fRootsObservable.lock()) {
    observable->Unsubscribe(fFollower);
    pKeepAlive.push_back(std::move(observable));
  }
  for (const TFollowedRoot& followed : fFollowedRoots)
    if (std::shared_ptr<TItemObservable> items = followed.fItems.lock()) {
      items->Unsubscribe(fFollower);
      pKeepAlive.push_back(std::move(items));
    }
  fFollowedRoots.clear();
  fRoots.reset();
  fRootsObservable.reset();
}

void TSearchResultList::ItemChanged(const TItem& pItem, TElementOperation pOperation) {
  // Uses the overload without a sequence number, because no row changes here and fLock is not
  // taken.
  NotifyObservers(pItem, pOperation);
}

// --- Rows ------------------------------------------------------------------

void TSearchResultList::LockedCheckRoomFor(size_t pMore) const {
  // Subtracting from kAll avoids the overflow that adding the two counts could cause. With
  // 2147483640 rows there is room for 7 more, so a pMore of 8 throws before any row is touched.
  if (pMore > static_cast<size_t>(kAll) - fRows.Count())
    throw EArgumentOutOfRangeException("Argument out of range");
}

// Reads fRows, so the caller must hold fLock, shared or exclusive. With 3 rows, reading index 3
// reports the range 0..2, while inserting at 5 reports 0..3, because an insert may also go just
// behind the last row.
void TSearchResultList::RaiseIndexError(int64_t pIndex, bool pInsert) const {
  const size_t count = fRows.Count();
  std::string message = "List index out of bounds (" + std::to_string(pIndex) + ")";
  if (pInsert)
    message += ".  TList<T> range is 0.." + std::to_string(count);
  else if (count == 0)
    message += ".  TList<T> is empty";
  else
    message += ".  TList<T> range is 0.." + std::to_string(count - 1);
  throw EArgumentOutOfRangeException(std::move(message));
}

// Enumerates a copy taken now, so later changes to the list do not disturb it and are not seen by
// it. The copy makes the item of each block row; GetRuns avoids that.
std::shared_ptr<IEnumerator<TItem>> TSearchResultList::GetEnumerator() {
  return TDeletionSafeEnumerator<TItem>::Create(ToArray());
}

TItem TSearchResultList::GetItem(int32_t pIndex) const {
  TReadLock lock(fLock);
  if (pIndex < 0 || static_cast<uint32_t>(pIndex) >= fRows.Count())
    RaiseIndexError(pIndex, false);
  return fRows.At(static_cast<uint32_t>(pIndex));
}

void TSearchResultList::SetItem(int32_t pIndex, TItem pValue) {
  TWriteLock lock(fLock);
  if (pIndex < 0 || static_cast<uint32_t>(pIndex) >= fRows.Count())
    RaiseIndexError(pIndex, false);
  fRows.Set(static_cast<uint32_t>(pIndex), pValue);
  lock.unlock(); // the replaced item, now in pValue, is released unlocked
}

int32_t TSearchResultList::Add(TItem pValue) {
  int32_t index = 0;
  uint64_t sequence = 0;
  {
    TWriteLock lock(fLock);
    LockedCheckRoomFor(1);
    index = static_cast<int32_t>(fRows.Count());
    fRows.Insert(fRows.Count(), &pValue, 1);
    LockedUpdateCount();
    // Drawn while the lock is still held, so the numbers follow the order of the changes even when
    // two threads deliver their reports the other way round.
    sequence = fObservers->ReserveSequence();
  }
  fObservers->NotifyObservers(pValue, TElementOperation::tvoAdd, sequence);
  return index;
}

int32_t TSearchResultList::Remove(const TItem& pItem) {
  // Declared outside the locked block so that the erased run outlives both the lock and the
  // report.
  std::vector<TResultRun> removed;
  int32_t index = -1;
  uint64_t sequence = 0;
  {
    TWriteLock lock(fLock);
    const int64_t found = fRows.Find(pItem.get(), false);
    if (found >= 0) {
      index = static_cast<int32_t>(found);
      fRows.Erase(static_cast<uint32_t>(found), 1, removed);
      LockedUpdateCount();
    }
    sequence = fObservers->ReserveSequence();
  }
  // The list's own reference to the item goes only after the report.
  fObservers->NotifyObservers(pItem, TElementOperation::tvoRemove, sequence);
  return index;
}

// The shared path of single inserts, ranges and batches. An empty batch returns before the index
// is checked, so it raises nothing even for an index beyond the end.
void TSearchResultList::InsertAndNotify(int32_t pIndex, const TItem* pItems, size_t pCount) {
  if (pCount == 0)
    return;
  uint64_t first = 0;
  {
    TWriteLock lock(fLock);
    // The append position is fixed only under the lock, since other threads may add rows up to
    // then. With 5 rows, -1 becomes 5; an explicit 5 is also accepted, and 6 raises.
    if (pIndex < 0)
      pIndex = static_cast<int32_t>(fRows.Count());
    else if (static_cast<uint32_t>(pIndex) > fRows.Count())
      RaiseIndexError(pIndex, true);
    LockedCheckRoomFor(pCount);
    fRows.Insert(static_cast<uint32_t>(pIndex), pItems, pCount);
    LockedUpdateCount();
    // Reserves one number per item: three items starting at 20 are reported as 20, 21 and 22.
    first = fObservers->ReserveSequences(pCount);
  }
  // One call per observer that takes runs: a presenter then queues the
  // whole batch before it asks the GUI thread to apply it.
  NotifyObserversOfRun(*fObservers, pItems, pCount, TElementOperation::tvoAdd, first);
}

void TSearchResultList::AddRange(const std::shared_ptr<IEnumerable<TItem>>& pValues) {
  if (!pValues)
    return;
  // The source is copied before fLock is taken. It may be slow, or even this list, whose
  // enumerator needs the same lock.
  const std::vector<TItem> items =
      TDeletionSafeEnumerator<TItem>::CreateEnumerable(pValues->GetEnumerator());
  InsertAndNotify(-1, items.data(), items.size());
}

void TSearchResultList::AddBatch(std::vector<TItem> pBatch) {
  InsertAndNotify(-1, pBatch.data(), pBatch.size());
}

void TSearchResultList::Insert(int32_t pIndex, TItem pValue) {
  // InsertAndNotify reads a negative index as "append", so it has to be refused here. The read
  // lock is for the row count in the message.
  if (pIndex < 0) {
    TReadLock lock(fLock);
    RaiseIndexError(pIndex, true);
  }
  InsertAndNotify(pIndex, &pValue, 1);
}

void TSearchResultList::InsertRange(int32_t pIndex, std::span<const TItem> pValues) {
  if (pIndex < 0) {
    TReadLock lock(fLock);
    RaiseIndexError(pIndex, true);
  }
  InsertAndNotify(pIndex, pValues.data(), pValues.size());
}

void TSearchResultList::AddBlock(const std::shared_ptr<TResultBlock>& pBlock) {
  if (!pBlock || pBlock->Count() == 0)
    return;
  uint64_t first = 0;
  {
    TWriteLock lock(fLock);
    LockedCheckRoomFor(pBlock->Count());
    fRows.AppendBlock(pBlock, 0, pBlock->Count());
    LockedUpdateCount();
    first = fObservers->ReserveSequences(pBlock->Count());
  }
  // The whole block goes out as a single run starting at row 0, so its row n carries the number
  // first + n.
  NotifyRuns({TResultRun{pBlock, {}, 0, pBlock->Count()}}, TElementOperation::tvoAdd, first);
}

// Must be called without fLock, since observers may read the list. The caller has already reserved
// as many consecutive numbers as the runs have rows.
void TSearchResultList::NotifyRuns(const std::vector<TResultRun>& pRuns,
                                   TElementOperation pOperation, uint64_t pFirstSequence) {
  if (pRuns.empty() || fObservers->GetCount() == 0)
    return;
  // One snapshot serves all runs, so an observer that joins or leaves during delivery does not
  // change who hears the rest.
  const std::vector<std::shared_ptr<IObserver<TItem>>> observers = fObservers->ToArray();
  uint64_t sequence = pFirstSequence;
  for (const TResultRun& run : pRuns) {
    // A block's items, made once for the observers that take only items.
    std::vector<TItem> made;
    // Stays null for a block until the first observer that needs items; the items made then are
    // reused for the observers after it.
    const TItem* items = run.Block ? nullptr : run.Items.data();
    for (const std::shared_ptr<IObserver<TItem>>& observer : observers) {
      if (run.Block)
        if (auto* blocks = dynamic_cast<IResultBlockObserver*>(observer.get())) {
          TellObserverReporting([&] {
            blocks->UpdateBlockInSequence(run.Block, run.Begin, run.Count, pOperation, sequence);
          });
          continue;
        }
      if (!items) {
        try {
          made.reserve(run.Count);
          for (uint32_t i = 0; i < run.Count; ++i)
            made.push_back(run.Block->Item(run.Begin + i));
        } catch (...) {
          HandleApplicationException(std::current_exception(),
                                     "TSearchResultList: the items of a run");
          break;
        }
        items = made.data();
      }
      TellObserverOfRun(*observer, items, run.Count, pOperation, sequence);
    }
    // Advances by the full run even if its items could not be made, so later runs keep their
    // numbers. Runs of 4 and 3 rows from 10 on take 10 to 13 and 14 to 16.
    sequence += run.Count;
  }
}

void TSearchResultList::Delete(int32_t pIndex) {
  std::vector<TResultRun> removed;
  uint64_t sequence = 0;
  {
    TWriteLock lock(fLock);
    if (pIndex < 0 || static_cast<uint32_t>(pIndex) >= fRows.Count())
      RaiseIndexError(pIndex, false);
    fRows.Erase(static_cast<uint32_t>(pIndex), 1, removed);
    LockedUpdateCount();
    sequence = fObservers->ReserveSequence();
  }
  NotifyRuns(removed, TElementOperation::tvoRemove, sequence);
}

void TSearchResultList::DeleteRange(int32_t pIndex, int32_t pCount) {
  std::vector<TResultRun> removed;
  uint64_t first = 0;
  {
    TWriteLock lock(fLock);
    // Cuts the range at the end of the list, in 64 bits so that the subtraction cannot overflow.
    // With 10 rows, index 8 and count 5 give 2; index 12 gives -2 and returns silently. A negative
    // index with a positive count gets past this and raises below.
    const int64_t count = std::min<int64_t>(pCount, static_cast<int64_t>(fRows.Count()) - pIndex);
    if (count <= 0)
      return;
    if (pIndex < 0 || static_cast<uint32_t>(pIndex) >= fRows.Count())
      RaiseIndexError(pIndex, false);
    fRows.Erase(static_cast<uint32_t>(pIndex), static_cast<uint32_t>(count), removed);
    LockedUpdateCount();
    first = fObservers->ReserveSequences(static_cast<uint64_t>(count));
  }
  NotifyRuns(removed, TElementOperation::tvoRemove, first);
}

TItem TSearchResultList::First() const {
  TReadLock lock(fLock);
  if (fRows.Count() == 0)
    RaiseIndexError(0, false);
  return fRows.At(0);
}

TItem TSearchResultList::Last() const {
  TReadLock lock(fLock);
  // An empty list raises with index -1, the position that "count minus one" would give.
  if (fRows.Count() == 0)
    RaiseIndexError(-1, false);
  return fRows.At(fRows.Count() - 1);
}

int32_t TSearchResultList::IndexOf(const TItem& pValue) const {
  TReadLock lock(fLock);
  return static_cast<int32_t>(fRows.Find(pValue.get(), false));
}

int32_t TSearchResultList::LastIndexOf(const TItem& pValue) const {
  TReadLock lock(fLock);
  return static_cast<int32_t>(fRows.Find(pValue.get(), true));
}

void TSearchResultList::Reverse() {
  uint64_t sequence = 0;
  {
    TWriteLock lock(fLock);
    // Making the items and turning them round happens under the exclusive lock, so no reader sees
    // a half-reversed list. The number of rows stays the same, so fCount needs no update.
    std::vector<TItem> items = fRows.ToVector();
    std::reverse(items.begin(), items.end());
    fRows.Assign(std::move(items));
    sequence = fObservers->ReserveSequence();
  }
  fObservers->NotifyObservers(TItem{}, TElementOperation::tvoFinished, sequence);
}

std::vector<TItem> TSearchResultList::ToArray() const {
  TReadLock lock(fLock);
  return fRows.ToVector();
}

// pComparer runs under the exclusive lock and must not call this list. Since nothing is reported,
// a view that shows the rows has to learn of the new order in another way.
void TSearchResultList::Sort(const IComparer<TItem>& pComparer) {
  TWriteLock lock(fLock);
  std::vector<TItem> items = fRows.ToVector();
  if (pComparer)
    std::sort(items.begin(), items.end(), pComparer);
  else
    std::sort(items.begin(), items.end(), std::less<TItem>());
  fRows.Assign(std::move(items));
}

std::vector<TResultRun> TSearchResultList::GetRuns() const {
  TReadLock lock(fLock);
  return fRows.Runs();
}

// Counts a block once for neighbouring runs: for runs of blocks A, A, B it adds A once, but for A,
// B, A it adds A twice.
size_t TSearchResultList::RowBytes() const {
  TReadLock lock(fLock);
  size_t bytes = fRows.Runs().capacity() * (sizeof(TResultRun) + sizeof(uint32_t));
  const TResultBlock* last = nullptr;
  for (const TResultRun& run : fRows.Runs()) {
    bytes += run.Items.capacity() * sizeof(TItem);
    // A block's runs lie next to each other unless rows were removed.
    if (run.Block && run.Block.get() != last)
      bytes += run.Block->RowBytes();
    last = run.Block.get();
  }
  return bytes;
}

// --- Observers ---------------------------------------------------------------

void TSearchResultList::Subscribe(const std::shared_ptr<IObserver<TItem>>& pObserver) {
  fObservers->Subscribe(pObserver);
}

void TSearchResultList::Unsubscribe(const std::shared_ptr<IObserver<TItem>>& pObserver) {
  fObservers->Unsubscribe(pObserver);
}

uint64_t TSearchResultList::ReserveSequence() {
  return fObservers->ReserveSequence();
}

void TSearchResultList::NotifyObservers(const TItem& pValue, TElementOperation pOperation) {
  fObservers->NotifyObservers(pValue, pOperation);
}

void TSearchResultList::NotifyObservers(const TItem& pValue, TElementOperation pOperation,
                                        uint64_t pSequence) {
  fObservers->NotifyObservers(pValue, pOperation, pSequence);
}

// --- Conditional removal ---------------------------------------------------

bool TSearchResultList::CollectContained(const TItem& pItem,
                                         const THierarchicalObjectPredicate& pPredicate,
                                         IVellProgressControl& pProgress,
                                         std::vector<TItem>& pRemoved) {
  // An item that is not a collection, or has no contents, answers true: false is kept for
  // cancellation and ends the recursion at every level.
  std::shared_ptr<IFileCollection> collection = std::dynamic_pointer_cast<IFileCollection>(pItem);
  if (!collection)
    return true;
  std::shared_ptr<IEnumerable<TItem>> contained = collection->GetContainedItems();
  if (!contained)
    return true;
  std::shared_ptr<IEnumerator<TItem>> enumerator = contained->GetEnumerator();
  while (enumerator && enumerator->MoveNext()) {
    if (pProgress.IsCancellationRequested())
      return false;
    TItem inner = enumerator->GetCurrent();
    if (!inner)
      continue;
    // Contents come before their holder. If item C holds A and A holds A1, the order is A1, then
    // A, and the caller tests C last.
    if (!CollectContained(inner, pPredicate, pProgress, pRemoved))
      return false;
    if (pPredicate(inner)) {
      pRemoved.push_back(std::move(inner));
      pProgress.StepIt(1);
    }
  }
  return true;
}

void TSearchResultList::DeleteConditional(const THierarchicalObjectPredicate& pPredicate,
                                          const std::shared_ptr<IVellProgressControl>& pProgress) {
  DeleteRowsConditional(nullptr, pPredicate, pProgress);
}

void TSearchResultList::DeleteRowsConditional(
    const TRowFilter& pCandidate, const THierarchicalObjectPredicate& pPredicate,
    const std::shared_ptr<IVellProgressControl>& pProgress) {
  if (!pPredicate)
    throw EArgumentNilException("pPredicate");
  std::shared_ptr<IVellProgressControl> progress = pProgress;
  const bool ownProgress = !progress;
  if (ownProgress) {
    progress = CreateProgressControl(kDeleteProgressOptions, "");
    // Read before the lock is taken, so rows added or removed in the meantime make the maximum an
    // estimate.
    progress->SetMax(GetCount());
  }

  // Removed rows in the order they were collected; a contained item goes as
  // an item of its own before the row that holds it.
  std::vector<TItem> removed;
  uint64_t firstSequence = 0;
  std::exception_ptr error;
  {
    TWriteLock lock(fLock);
    // Released while the lock is still held, but the removed vector, declared outside, also refers
    // to the items taken, so none of them is destroyed under the lock.
    std::vector<TResultRun> taken;
    try {
      fRows.Filter(
          [&](const TResultRun& pRun, uint32_t pOffset) {
            // True keeps the row. After cancellation the remaining rows pass through here quickly,
            // without being tested or counted.
            if (progress->IsCancellationRequested())
              return true;
            // pCandidate is asked only about block rows for which MadeItem yields nothing. Other
            // rows go straight to the predicate, as do all rows when no filter is given.
            if (pRun.Block && pCandidate && !pRun.Block->MadeItem(pRun.Begin + pOffset) &&
                !pCandidate(*pRun.Block, pRun.Begin + pOffset))
              return true;
            // The row stays in the list until the predicate takes it.
            TItem item = pRun.Item(pOffset);
            CollectContained(item, pPredicate, *progress, removed);
            const bool take = pPredicate(item);
            if (take)
              removed.push_back(std::move(item));
            progress->StepIt(1);
            return !take;
          },
          taken);
    } catch (...) {
      // Stop here; what was taken out is still reported below.
      error = std::current_exception();
    }
    // Stands after the catch so that fCount matches the rows even when the pass was broken off.
    LockedUpdateCount();
    if (!removed.empty())
      firstSequence = fObservers->ReserveSequences(removed.size());
  }

  uint64_t sequence = firstSequence;
  for (const TItem& item : removed)
    fObservers->NotifyObservers(item, TElementOperation::tvoRemove, sequence++);
  // Only a control made here is closed; one passed in belongs to the caller. This comes before the
  // rethrow, so that the dialog does not stay open after an error.
  if (ownProgress)
    progress->Close();
  if (error)
    std::rethrow_exception(error);
}

void TSearchResultList::Dispose() {
  {
    std::vector<std::shared_ptr<void>> keepAlive; // released after the lock
    std::lock_guard lock(fFollowLock);
    if (!fFollowingEnded) {
      // Set under the lock, so a FollowRoots or Reconcile that gets the lock later returns at once
      // and cannot subscribe again.
      fFollowingEnded = true;
      LockedDetach(keepAlive);
    }
  }
  // Runs outside fFollowLock because it calls observers, and also on repeated calls, since rows
  // may have been added after the first one.
  Clear();
}

// ---------------------------------------------------------------------------
// TSubfolderComparer

TSubfolderComparer::TSubfolderComparer(std::shared_ptr<ICancellationIndicator> pCancellationToken)
    : fCancellationToken(std::move(pCancellationToken)) {}

std::string TSubfolderComparer::SortKey(const std::shared_ptr<IHierarchicalObject>& pItem) {
  if (!pItem)
    return {};
  std::string path = pItem->GetFormattedString(MetaDataColumn(TViewType::vt_DisplayPath));
  std::string delimiter;
  if (std::shared_ptr<IHierarchicalRoot> root = pItem->GetRoot())
    delimiter = root->GetFormattedString(MetaDataColumn(TViewType::vt_PathDelimiter));
  // Also reached when the root exists but gives an empty delimiter; the form of the path then
  // decides.
  if (delimiter.empty())
    delimiter = IsNativePath(path) ? "/" : "\\";
  // With the delimiter, the key "/data/" is a prefix of "/data/x/" but not of "/data 2/". Without
  // it, the sibling folder would share the prefix just as the folder's own content does.
  return IncludeTrailingText(path, delimiter);
}

int TSubfolderComparer::Compare(const std::shared_ptr<IHierarchicalObject>& pLeft,
                                const std::shared_ptr<IHierarchicalObject>& pRight) const {
  if (fCancellationToken && fCancellationToken->IsCancellationRequested())
    return 1;
  // Both keys are built anew for each comparison, which costs several metadata queries per pair,
  // and nothing is cached between calls.
  return CompareTextNatural(SortKey(pLeft), SortKey(pRight));
}

IComparer<std::shared_ptr<IHierarchicalObject>> TSubfolderComparer::AsComparer() const {
  // Captures a copy of the comparer, which shares the token, so the returned function may outlive
  // this object.
  return [comparer = *this](const std::shared_ptr<IHierarchicalObject>& pLeft,
                            const std::shared_ptr<IHierarchicalObject>& pRight) {
    return comparer.Compare(pLeft, pRight) < 0;
  };
}

} // namespace norvane
