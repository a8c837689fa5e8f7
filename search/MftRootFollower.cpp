// The live follower of an index search: the queue of the tables' changes
// against the run's snapshots, and the batches that apply it to the run's
// result list.
#include "search/MftRootFollower.h"

#include "concurrency/ThreadUtils.h"
#include "concurrency/ThreadingWorkItems.h"
#include "model/HierarchicalObject.h"
#include "model/search/Lists.h"
#include "ntfs/IndexReachability.h"
#include "ntfs/MftFileSystemData.h"
#include "ntfs/MftResultItems.h"
#include "ntfs/NtfsInterfaces.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "search/SearchWorkItems.h"
#include "services/Progress.h"

#include <algorithm>
#include <string>

namespace norvane {

namespace {

/// The quiet period between two evaluations of a volume fill's additions.
constexpr int kUpdateInterval = 500;

std::shared_ptr<IHierarchicalRoot> HierarchicalOf(const std::shared_ptr<IMftRoot>& pRoot) {
  if (!pRoot)
    throw EArgumentNilException("pRoot");
  return pRoot->GetHierarchicalRoot();
}

/// A row as the tables key their entries: parent folder, name, kind.
struct TRowKey {
  int64_t Parent = -1;
  std::string Name;
  bool Folder = false;
  bool operator==(const TRowKey&) const = default;
};
struct TRowKeyHash {
  size_t operator()(const TRowKey& pKey) const noexcept {
    return std::hash<std::string>()(pKey.Name) ^ (std::hash<int64_t>()(pKey.Parent) * 31) ^
           (pKey.Folder ? 0x9E3779B9u : 0u);
  }
};
using TRowKeys = std::unordered_set<TRowKey, TRowKeyHash>;

TRowKey KeyOf(const TMftItemData& pItem) {
  return TRowKey{pItem.MftHardlinkData.MftUniqueHardlinkData.ParentFRN,
                 pItem.MftHardlinkData.MftUniqueHardlinkData.Name, pItem.Isfolder()};
}

int64_t ParentOf(const TMftItemData& pItem) {
  return pItem.MftHardlinkData.MftUniqueHardlinkData.ParentFRN;
}

/// Whether pItem is a row of the root pRoot that is one of pKeys or lies in
/// one of the folders pBelow. pParents: the keys' parents, for a cheap first
/// test.
bool IsRowOf(const std::shared_ptr<IHierarchicalObject>& pItem, const IHierarchicalRoot* pRoot,
             const std::unordered_set<int64_t>& pParents, const TRowKeys& pKeys,
             const std::unordered_set<int64_t>& pBelow) {
  TRowKey key;
  if (auto* row = dynamic_cast<TMftResultItem*>(pItem.get())) {
    key.Parent = row->GetParentMftRecordNumber();
    if (!pParents.contains(key.Parent) && !pBelow.contains(key.Parent))
      return false;
    if (pItem->GetRoot().get() != pRoot)
      return false;
    if (pBelow.contains(key.Parent))
      return true;
    // The name the row shows: a rename sets it on the row's full item, and
    // the removal of the old name must not take the renamed row.
    std::string scratch;
    key.Name = row->GetObjectNameView(scratch);
    key.Folder = row->IsFolder();
  } else if (auto* full = dynamic_cast<TMftFileSystemData*>(pItem.get())) {
    key.Parent = full->GetParentMftRecordNumber();
    if (!pParents.contains(key.Parent) && !pBelow.contains(key.Parent))
      return false;
    if (pItem->GetRoot().get() != pRoot)
      return false;
    if (pBelow.contains(key.Parent))
      return true;
    key.Name = full->GetObjectName();
    key.Folder = full->IsFolder();
  } else {
    return false;
  }
  return pKeys.contains(key);
}

/// Removals kept to tell a folder's move from its deletion: a move's
/// arrival follows its removal at once, so a few are enough.
constexpr size_t kRecentRemovals = 4096;

} // namespace

TMftRootFollower::TMftRootFollower(const std::shared_ptr<IMftSearch>& pSearch,
                                   const std::shared_ptr<IMftRoot>& pRoot,
                                   std::shared_ptr<IMultiExpression> pExpression,
                                   std::shared_ptr<ICancellationIndicator> pRunToken)
    : fSearch(pSearch), fRoot(pRoot), fRootIdentity(HierarchicalOf(pRoot).get()),
      fExpression(std::move(pExpression)), fRunToken(std::move(pRunToken)) {
  if (!pSearch)
    throw EArgumentNilException("pSearch");
  if (!fRunToken)
    throw EArgumentNilException("pRunToken");
}

TMftRootFollower::~TMftRootFollower() {
  std::shared_ptr<TUpdateAggregator> aggregator;
  {
    std::lock_guard lock(fQueueLock);
    aggregator = std::move(fAggregator);
  }
  if (aggregator)
    aggregator->Dispose();
}

bool TMftRootFollower::RunAlive() const {
  if (Ended() || fRunToken->IsCancellationRequested())
    return false;
  std::shared_ptr<IMftSearch> search = fSearch.lock();
  if (!search)
    return false;
  // A later start replaced the run (its token is the search's one now).
  std::shared_ptr<ICancellationIndicator> current = search->GetCancellationToken();
  return current == fRunToken;
}

bool TMftRootFollower::FollowsStaleTables() const {
  std::shared_ptr<IMftRoot> root = fRoot.lock();
  if (!root || Ended())
    return false;
  std::shared_ptr<IFileDictionary> currentFiles = root->GetFiles();
  std::shared_ptr<IFolderDictionary> currentFolders = root->GetFolders();
  std::lock_guard lock(fQueueLock);
  // A table followed once and gone since (the refill let it go) is stale too.
  auto stale = [](const TTable& pTable, const std::shared_ptr<IMftItemDataObservable>& pCurrent) {
    return pTable.Followed && pTable.Observable.lock() != pCurrent;
  };
  return stale(fFiles, currentFiles ? currentFiles->GetItemDataObservable() : nullptr) ||
         stale(fFolders, currentFolders ? currentFolders->GetItemDataObservable() : nullptr);
}

void TMftRootFollower::Follow(const std::shared_ptr<IMftItemDataObservable>& pTable, bool pFolders,
                              bool pListed) {
  if (!pTable)
    return;
  {
    std::lock_guard lock(fQueueLock);
    if (fEnded.load(std::memory_order_acquire))
      return;
    TTable& table = pFolders ? fFolders : fFiles;
    table.Observable = pTable;
    table.Followed = true;
    table.Listed = pListed;
  }
  pTable->Subscribe(shared_from_this());
}

bool TMftRootFollower::LockedCovered(const TTable& pTable, const TChange& pChange) {
  if (pChange.Sequence <= pTable.Whole)
    return true;
  if (pTable.Covered.empty())
    return false;
  const auto covered = pTable.Covered.find(ParentOf(pChange.Item));
  return covered != pTable.Covered.end() && pChange.Sequence <= covered->second;
}

bool TMftRootFollower::LockedKeep(const TTable& pTable, TChange& pChange) {
  if (pChange.Row && (!pTable.Listed || LockedCovered(pTable, pChange)))
    pChange.Row = false;
  return pChange.Row || pChange.Moved;
}

void TMftRootFollower::SnapshotTaken(bool pFolders, uint64_t pSequence) {
  bool request = false;
  {
    std::lock_guard lock(fQueueLock);
    if (fEnded.load(std::memory_order_acquire))
      return;
    TTable& table = pFolders ? fFolders : fFiles;
    table.Known = true;
    table.Whole = std::max(table.Whole, pSequence);
    // What arrived while the snapshot was being taken, newer than it.
    for (TChange& change : table.Held)
      if (LockedKeep(table, change))
        fQueue.push_back(std::move(change));
    table.Held.clear();
    request = fArmed.load(std::memory_order_acquire) && !fQueue.empty();
  }
  if (request)
    RequestBatch();
}

void TMftRootFollower::SnapshotTaken(bool pFolders, uint64_t pSequence,
                                     std::span<const int64_t> pParents) {
  bool request = false;
  {
    std::lock_guard lock(fQueueLock);
    if (fEnded.load(std::memory_order_acquire))
      return;
    TTable& table = pFolders ? fFolders : fFiles;
    table.Known = true;
    for (const int64_t parent : pParents) {
      uint64_t& covered = table.Covered[parent];
      covered = std::max(covered, pSequence);
    }
    for (TChange& change : table.Held)
      if (LockedKeep(table, change))
        fQueue.push_back(std::move(change));
    table.Held.clear();
    request = fArmed.load(std::memory_order_acquire) && !fQueue.empty();
  }
  if (request)
    RequestBatch();
}

void TMftRootFollower::SnapshotsFiltered(std::shared_ptr<const TIndexReachability> pReachability) {
  std::lock_guard apply(fApplyLock);
  fReachability = std::move(pReachability);
}

void TMftRootFollower::Arm() {
  {
    std::lock_guard lock(fQueueLock);
    // A table without a snapshot is not followed: what it sent is dropped,
    // and so is everything it sends later.
    for (TTable* table : {&fFiles, &fFolders}) {
      if (!table->Known) {
        table->Known = true;
        table->Listed = false;
        table->Whole = UINT64_MAX;
        table->Held.clear();
      }
    }
    fArmed.store(true, std::memory_order_release);
  }
  RequestBatch();
}

void TMftRootFollower::UpdateElement(const TMftItemData& pValue, TElementOperation pOperation) {
  // Without a number the change cannot be placed against the snapshot;
  // treat it as newer (the tables always send numbers).
  UpdateElementInSequence(pValue, pOperation, UINT64_MAX - 1);
}

void TMftRootFollower::UpdateElementInSequence(const TMftItemData& pValue,
                                               TElementOperation pOperation, uint64_t pSequence) {
  if (pOperation != TElementOperation::tvoAdd && pOperation != TElementOperation::tvoRemove &&
      pOperation != TElementOperation::tvoChanged)
    return;
  if (Ended())
    return;
  if (fRunToken->IsCancellationRequested()) {
    Dispose(); // the run has ended: nothing of it is wanted any more
    return;
  }
  const int64_t record = pValue.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber;
  if (record == kRootFolderRecordNumber)
    return; // the root folder is the volume itself, never a row
  const bool folder = pValue.Isfolder();
  TChange change{pValue, pOperation, pSequence};
  if (folder && pOperation != TElementOperation::tvoRemove) {
    // As the folder walk lists them: no sizes, one name.
    change.Item.MftFileSizeData = TMftFileSizeData{};
    change.Item.NumberOfHardlinks = 1;
  }
  bool request = false;
  {
    std::lock_guard lock(fQueueLock);
    if (fEnded.load(std::memory_order_acquire))
      return;
    TTable& table = folder ? fFolders : fFiles;
    if (folder && table.Followed) {
      // A move is the removal of the folder as it was, then at the next
      // sequence its arrival at the new place.
      if (pOperation == TElementOperation::tvoRemove) {
        if (table.RecentRemovals.size() >= kRecentRemovals)
          table.RecentRemovals.clear();
        table.RecentRemovals[record] = pSequence;
      } else if (pOperation == TElementOperation::tvoAdd) {
        const auto removal = table.RecentRemovals.find(record);
        if (removal != table.RecentRemovals.end()) {
          change.Moved = removal->second + 1 == pSequence;
          table.RecentRemovals.erase(removal);
        }
      }
    }
    if (!table.Known) {
      // The snapshot is still being taken: sorted out when it is.
      table.Held.push_back(std::move(change));
      return;
    }
    if (!LockedKeep(table, change))
      return; // a snapshot holds it already, or it is no row of this search
    fQueue.push_back(std::move(change));
    request = fArmed.load(std::memory_order_acquire);
  }
  if (request)
    RequestBatch();
}

void TMftRootFollower::RequestBatch() {
  std::shared_ptr<TUpdateAggregator> aggregator;
  {
    std::lock_guard lock(fQueueLock);
    if (fEnded.load(std::memory_order_acquire))
      return;
    if (!fAggregator) {
      std::weak_ptr<TMftRootFollower> weakSelf = weak_from_this();
      fAggregator = std::make_shared<TUpdateAggregator>(
          [weakSelf] {
            if (std::shared_ptr<TMftRootFollower> self = weakSelf.lock())
              self->QueueBatch();
          },
          true, kUpdateInterval, true);
    }
    aggregator = fAggregator;
  }
  aggregator->Execute();
}

void TMftRootFollower::QueueBatch() {
  if (Ended() || IsApplicationTerminated())
    return;
  if (!RunAlive()) {
    Dispose();
    return;
  }
  {
    std::lock_guard lock(fQueueLock);
    if (fQueue.empty())
      return;
  }
  std::shared_ptr<IMftSearch> search = fSearch.lock();
  std::shared_ptr<IMftRoot> root = fRoot.lock();
  if (!search || !root) {
    Dispose();
    return;
  }
  auto batch =
      std::make_shared<TMftFileListSearchWorkItem>(search, root, shared_from_this(), fExpression);
  // Refused once the run has ended: nothing of it reaches a later run.
  if (!search->QueueRunWork(fRunToken, batch))
    Dispose();
}

bool TMftRootFollower::TakeBelowMoved(TMftBaseSearchWorkItem& pItem,
                                      const std::vector<int64_t>& pMoved, TBelowMoved& pBelow) {
  std::shared_ptr<IMftRoot> root = fRoot.lock();
  if (!root || FollowsStaleTables())
    return false;
  std::shared_ptr<IFolderDictionary> folders = root->GetFolders();
  std::shared_ptr<IFileDictionary> files = root->GetFiles();
  if (!folders || !files)
    return false;
  bool listFiles = false;
  bool listFolders = false;
  {
    std::lock_guard lock(fQueueLock);
    listFiles = fFiles.Listed;
    listFolders = fFolders.Listed;
  }
  const std::shared_ptr<ICancellationIndicator>& token = pItem.CancellationTokenOf();
  // The tree below the moved folders as it is now; then the files of all
  // those folders.
  pBelow.SubFolders = folders->CollectSubFolders(pMoved, false, token);
  pBelow.Folders.insert(pMoved.begin(), pMoved.end());
  const TEntryList found = pBelow.SubFolders->GetAll();
  for (size_t i = 0; i < found.size(); ++i)
    pBelow.Folders.insert(found.GetEntry(i).MftRecordNumber);
  if (listFiles) {
    const std::vector<int64_t> lists(pBelow.Folders.begin(), pBelow.Folders.end());
    pBelow.Files = files->CollectFolderLists(lists, token);
  }
  if (pItem.Stopped())
    return false;
  // What the two snapshots hold is covered from now on: changes at or below
  // their sequences of entries in these folders, queued or still to come,
  // are dropped, so nothing is listed twice.
  std::lock_guard lock(fQueueLock);
  for (const int64_t parent : pBelow.Folders) {
    if (listFolders) {
      uint64_t& covered = fFolders.Covered[parent];
      covered = std::max(covered, pBelow.SubFolders->GetSequence());
    }
    if (pBelow.Files) {
      uint64_t& covered = fFiles.Covered[parent];
      covered = std::max(covered, pBelow.Files->GetSequence());
    }
  }
  return true;
}

void TMftRootFollower::ApplyPending(TMftBaseSearchWorkItem& pItem) {
  std::lock_guard apply(fApplyLock);
  if (Ended())
    return;
  if (!RunAlive()) {
    Dispose();
    return;
  }
  // Entries without a path are not rows, as the listing does not list
  // them; the root keeps which ones decided (anew after each fill).
  std::shared_ptr<const TIndexReachability> reachability;
  if (std::shared_ptr<IMftRoot> root = fRoot.lock(); root && !FollowsStaleTables())
    reachability = root->GetReachability();
  if (reachability && reachability != fReachability) {
    if (!reachability->AllReachable() && !pItem.Stopped())
      RemoveRows(pItem, {}, reachability->UnreachableParents());
    fReachability = reachability;
  }
  const bool leaveOut = reachability && !reachability->AllReachable();
  std::vector<TChange> changes;
  {
    std::lock_guard lock(fQueueLock);
    changes.swap(fQueue);
  }
  if (changes.empty())
    return;
  // Below a folder that moved, every entry has a new path: the rows there
  // go, and what the tables hold there now is evaluated again.
  std::vector<int64_t> moved;
  for (const TChange& change : changes)
    if (change.Moved)
      moved.push_back(change.Item.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber);
  TBelowMoved below;
  if (!moved.empty() && !TakeBelowMoved(pItem, moved, below))
    below = TBelowMoved{};
  {
    // What a snapshot taken since a change was queued holds (below this
    // batch's moves, or an earlier batch's) is dropped now.
    std::lock_guard lock(fQueueLock);
    for (TChange& change : changes)
      if (change.Row && LockedCovered(change.Item.Isfolder() ? fFolders : fFiles, change))
        change.Row = false;
  }
  // Removals apply before additions: an addition that a later removal of
  // the batch undoes is dropped; one after its row's removal is kept. A
  // change in place is the removal of the row, then the entry's addition.
  std::vector<TMftItemData> removed;
  std::vector<TMftItemData> added;
  TRowKeys removedLater;
  for (size_t i = changes.size(); i-- > 0;) {
    TChange& change = changes[i];
    if (!change.Row)
      continue;
    TRowKey key = KeyOf(change.Item);
    if (change.Operation != TElementOperation::tvoRemove && !removedLater.contains(key))
      added.push_back(change.Item);
    if (change.Operation != TElementOperation::tvoAdd) {
      removedLater.insert(std::move(key));
      removed.push_back(std::move(change.Item));
    }
  }
  if ((!removed.empty() || !below.Folders.empty()) && !pItem.Stopped())
    RemoveRows(pItem, removed, below.Folders);
  if (leaveOut) {
    std::erase_if(added, [&](const TMftItemData& pEntry) {
      return !reachability->IsReachableParent(ParentOf(pEntry));
    });
    below.Files = reachability->Reachable(below.Files);
    below.SubFolders = reachability->Reachable(below.SubFolders);
  }
  // Evaluated with the run's condition; matches reach the list in one call.
  std::reverse(added.begin(), added.end());
  if (!added.empty() && !pItem.Stopped())
    pItem.SearchItems(added);
  if (below.Files && !pItem.Stopped())
    pItem.SearchSnapshot(below.Files, false, fExpression);
  bool listFolders = false;
  {
    std::lock_guard lock(fQueueLock);
    listFolders = fFolders.Listed;
  }
  if (listFolders && below.SubFolders && !pItem.Stopped())
    pItem.SearchSnapshot(below.SubFolders, true, fExpression);
}

void TMftRootFollower::RemoveRows(TMftBaseSearchWorkItem& pItem,
                                  const std::vector<TMftItemData>& pRemoved,
                                  const std::unordered_set<int64_t>& pBelow) {
  TRowKeys keys;
  std::unordered_set<int64_t> parents;
  for (const TMftItemData& item : pRemoved) {
    keys.insert(KeyOf(item));
    parents.insert(ParentOf(item));
  }
  const IHierarchicalRoot* root = fRootIdentity;
  auto isRow = [&](const std::shared_ptr<IHierarchicalObject>& pRow) {
    return pRow && IsRowOf(pRow, root, parents, keys, pBelow);
  };
  try {
    std::shared_ptr<TResultList> list = pItem.GetSearch()->GetMainResultList();
    if (auto results = std::dynamic_pointer_cast<TSearchResultList>(list)) {
      // Rows of index blocks are sorted out by their parent, without an item
      // each: only those in a folder concerned are made and tested.
      const TResultBlock* lastBlock = nullptr;
      const TMftResultBatch* lastBatch = nullptr;
      int64_t lastParent = 0;
      bool lastParentKnown = false;
      bool lastParentConcerned = false;
      auto candidate = [&](const TResultBlock& pBlock, uint32_t pRow) {
        if (&pBlock != lastBlock) {
          lastBlock = &pBlock;
          lastBatch = dynamic_cast<const TMftResultBatch*>(&pBlock);
          lastParentKnown = false;
        }
        if (!lastBatch)
          return true;
        if (lastBatch->Root().get() != root)
          return false;
        const int64_t parent = lastBatch->Parent(pRow);
        if (!lastParentKnown || parent != lastParent) {
          lastParentKnown = true;
          lastParent = parent;
          lastParentConcerned = parents.contains(parent) || pBelow.contains(parent);
        }
        return lastParentConcerned;
      };
      // One pass under the list's lock; the views hear tvoRemove per row.
      results->DeleteRowsConditional(candidate, isRow, std::make_shared<TDummyProgressControl>());
    } else if (list) {
      for (const std::shared_ptr<IHierarchicalObject>& row : list->ToArray())
        if (isRow(row))
          list->Remove(row);
    }
  } catch (...) {
    HandleApplicationException(std::current_exception(),
                               "Search: removing rows of removed entries");
  }
}

void TMftRootFollower::Dispose() {
  if (fEnded.exchange(true, std::memory_order_acq_rel))
    return;
  std::shared_ptr<TUpdateAggregator> aggregator;
  std::vector<std::shared_ptr<IMftItemDataObservable>> tables;
  std::vector<TChange> dropped; // released after the lock
  {
    std::lock_guard lock(fQueueLock);
    aggregator = std::move(fAggregator);
    dropped.swap(fQueue);
    for (TTable* table : {&fFiles, &fFolders}) {
      if (std::shared_ptr<IMftItemDataObservable> observable = table->Observable.lock())
        tables.push_back(std::move(observable));
      table->Held.clear();
      table->Covered.clear();
      table->RecentRemovals.clear();
    }
  }
  if (aggregator)
    aggregator->Dispose();
  std::shared_ptr<TMftRootFollower> self = weak_from_this().lock();
  if (!self)
    return; // being destroyed: no table holds it
  try {
    for (const std::shared_ptr<IMftItemDataObservable>& table : tables)
      table->Unsubscribe(self);
  } catch (...) {
    HandleApplicationException(std::current_exception(), "Search: ending the following of a root");
  }
}

} // namespace norvane
