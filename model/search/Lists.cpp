// The search result list and the subfolder order.
#include "model/search/Lists.h"

#include "concurrency/BatchObserver.h"
#include "foundation/NaturalOrder.h"
#include "foundation/PathRules.h"
#include "foundation/StringUtils.h"
#include "model/metadata/MetaDataColumns.h"

#include <algorithm>
#include <exception>
#include <optional>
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

template <typename A, typename B> bool SameOwner(const A& pLeft, const B& pRight) {
  return !pLeft.owner_before(pRight) && !pRight.owner_before(pLeft);
}

} // namespace

// ---------------------------------------------------------------------------
// The follower: what registry and roots hold instead of the list.

class TSearchResultList::TFollower final : public IObserver<TRoot>, public IObserver<TItem> {
public:
  explicit TFollower(std::weak_ptr<TSearchResultList> pList) : fList(std::move(pList)) {}

  void UpdateElement(const TRoot& pRoot, TElementOperation pOperation) override {
    (void)pRoot;
    if (pOperation != TElementOperation::tvoAdd && pOperation != TElementOperation::tvoRemove)
      return;
    if (std::shared_ptr<TSearchResultList> list = fList.lock())
      list->Reconcile();
  }

  void UpdateElement(const TItem& pItem, TElementOperation pOperation) override {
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

TSearchResultList::TSearchResultList() : TBase({}, 0) {}

TSearchResultList::~TSearchResultList() {
  Dispose();
}

std::shared_ptr<TSearchResultList>
TSearchResultList::Create(const std::shared_ptr<IScanRoots>& pRoots) {
  std::shared_ptr<TSearchResultList> list = std::make_shared<TSearchResultList>();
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
    if (fFollowingEnded || !fFollower)
      return;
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
  Reconcile();
}

std::shared_ptr<IScanRoots> TSearchResultList::GetFollowedRoots() const {
  std::lock_guard lock(fFollowLock);
  return fRoots.lock();
}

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
    if (std::shared_ptr<TItemObservable> items = pFollowed.fItems.lock()) {
      items->Unsubscribe(fFollower);
      dropped.push_back(std::move(items));
    }
    return true;
  });
  // Newly listed roots are joined.
  for (const TRoot& root : listed) {
    bool followed = std::any_of(
        fFollowedRoots.begin(), fFollowedRoots.end(),
        [&](const TFollowedRoot& pFollowed) { return SameOwner(pFollowed.fRoot, root); });
    if (followed)
      continue;
    std::shared_ptr<TItemObservable> items = std::dynamic_pointer_cast<TItemObservable>(root);
    if (items)
      items->Subscribe(fFollower);
    fFollowedRoots.push_back(TFollowedRoot{root, items});
  }
}

void TSearchResultList::LockedDetach(std::vector<std::shared_ptr<void>>& pKeepAlive) {
  if (!fFollower)
    return;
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
  NotifyObservers(pItem, pOperation);
}

int32_t TSearchResultList::Remove(const TItem& pItem) {
  std::optional<TItem> removed;
  int32_t index = -1;
  uint64_t sequence = 0;
  {
    TWriteLock lock(fLock);
    auto found = std::find(fList.begin(), fList.end(), pItem);
    if (found != fList.end()) {
      index = static_cast<int32_t>(found - fList.begin());
      removed.emplace(std::move(*found));
      fList.erase(found);
      UpdateCount();
    }
    sequence = DrawSequence();
  }
  Notify(removed ? *removed : pItem, TCollectionChangedAction::caRemoved, sequence);
  return index;
}

void TSearchResultList::AddBatch(std::vector<TItem> pBatch) {
  if (pBatch.empty())
    return;
  uint64_t firstSequence = 0;
  {
    TWriteLock lock(fLock);
    // Counts are 32-bit, as for every list.
    if (pBatch.size() > static_cast<size_t>(kAll) - fList.size())
      throw EArgumentOutOfRangeException("Argument out of range");
    fList.insert(fList.end(), pBatch.begin(), pBatch.end());
    UpdateCount();
    for (size_t i = 0; i < pBatch.size(); ++i) {
      const uint64_t sequence = DrawSequence();
      if (i == 0)
        firstSequence = sequence;
    }
  }
  // One call per observer that takes runs: a presenter then queues the
  // whole batch before it asks the GUI thread to apply it.
  if (auto observers = std::dynamic_pointer_cast<TObservable<TItem>>(GetObservable())) {
    NotifyObserversOfRun(*observers, pBatch.data(), pBatch.size(), TElementOperation::tvoAdd,
                         firstSequence);
    return;
  }
  uint64_t sequence = firstSequence;
  for (const TItem& item : pBatch)
    Notify(item, TCollectionChangedAction::caAdded, sequence++);
}

bool TSearchResultList::CollectContained(const TItem& pItem,
                                         const THierarchicalObjectPredicate& pPredicate,
                                         IVellProgressControl& pProgress,
                                         std::vector<TItem>& pRemoved) {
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
  if (!pPredicate)
    throw EArgumentNilException("pPredicate");
  std::shared_ptr<IVellProgressControl> progress = pProgress;
  const bool ownProgress = !progress;
  if (ownProgress) {
    progress = CreateProgressControl(kDeleteProgressOptions, "");
    progress->SetMax(GetCount());
  }

  std::vector<TItem> removed;
  uint64_t firstSequence = 0;
  std::exception_ptr error;
  {
    TWriteLock lock(fLock);
    try {
      for (std::size_t i = fList.size(); i-- > 0;) {
        if (progress->IsCancellationRequested())
          continue;
        // A copy: the item stays in the list until the predicate takes it.
        TItem item = fList[i];
        CollectContained(item, pPredicate, *progress, removed);
        if (pPredicate(item)) {
          removed.push_back(std::move(item));
          fList.erase(fList.begin() + static_cast<std::ptrdiff_t>(i));
        }
        progress->StepIt(1);
      }
    } catch (...) {
      // Stop here; what was taken out is still reported below.
      error = std::current_exception();
    }
    UpdateCount();
    for (std::size_t i = 0; i < removed.size(); ++i) {
      uint64_t sequence = DrawSequence();
      if (i == 0)
        firstSequence = sequence;
    }
  }

  uint64_t sequence = firstSequence;
  for (const TItem& item : removed)
    Notify(item, TCollectionChangedAction::caRemoved, sequence++);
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
      fFollowingEnded = true;
      LockedDetach(keepAlive);
    }
  }
  TBase::Dispose();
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
  if (delimiter.empty())
    delimiter = IsNativePath(path) ? "/" : "\\";
  return IncludeTrailingText(path, delimiter);
}

int TSubfolderComparer::Compare(const std::shared_ptr<IHierarchicalObject>& pLeft,
                                const std::shared_ptr<IHierarchicalObject>& pRight) const {
  if (fCancellationToken && fCancellationToken->IsCancellationRequested())
    return 1;
  return CompareTextNatural(SortKey(pLeft), SortKey(pRight));
}

IComparer<std::shared_ptr<IHierarchicalObject>> TSubfolderComparer::AsComparer() const {
  return [comparer = *this](const std::shared_ptr<IHierarchicalObject>& pLeft,
                            const std::shared_ptr<IHierarchicalObject>& pRight) {
    return comparer.Compare(pLeft, pRight) < 0;
  };
}

} // namespace norvane
