// The work items of the index search: one per root of a search, chosen by
// TBaseSearchWorkItem::CreateForSearch. The index work items walk a root's
// file and folder tables (immutable snapshots), evaluate the per-root
// condition on every entry through the light entry wrapper and hand the
// matches to the search's main result list in batches; while the root fills
// they also evaluate what the fill adds (at once for enumeration-filled
// roots, in 500 ms batches for NTFS volumes), each addition exactly once.
#pragma once

#include "concurrency/GenericsUpdateQueue.h"
#include "concurrency/Interfaces.h"
#include "concurrency/ThreadingWorkItems.h"
#include "foundation/ItemModelTypes.h"
#include "ntfs/IndexTables.h"
#include "ntfs/MftRecords.h"
#include "search/SearchInterfaces.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norvane {

class IMftRoot;
class IHierarchicalRoot;
class TBaseExpression;
class TUpdateAggregator;

/// The base of every search work item: the search it belongs to and the
/// root it searches. Its cancellation indicator is the search's token of
/// the run (cancelling the search cancels its work items); WorkDone runs on
/// the worker thread right after DoWork. Create with std::make_shared.
/// Thread-safe as TBasicWorkItem.
class TBaseSearchWorkItem : public TBasicWorkItem {
public:
  /// pSearch must not be null (EArgumentNilException); its current token
  /// becomes the item's cancellation indicator.
  TBaseSearchWorkItem(std::shared_ptr<IMftSearch> pSearch, std::shared_ptr<IHierarchicalRoot> pRoot);

  /// The work item that searches pRoot, first rule that applies: the
  /// index server's work item when the settings enable one and it answers;
  /// a TVirtualMftSearchWorkItem for an enumeration-filled index
  /// (IVirtualMftRoot); a TMftSearchWorkItem for any other index root
  /// (IMftRoot); else the SharePoint work item (nullptr while that kind is
  /// not built in). Raises what building the per-root condition raises.
  static std::shared_ptr<IWorkItem> CreateForSearch(const std::shared_ptr<IMftSearch>& pSearch,
                                                    const std::shared_ptr<IHierarchicalRoot>& pRoot);

  /// Whether the tree holds a column condition (IMetaDataExpression) on one
  /// of pMetaData's columns. With pContainsOnly: whether every column
  /// condition met is on one of them (visiting stops at the first that is
  /// not). False for a tree without column conditions. Pure.
  static bool ContainsMetaDataExpression(const std::shared_ptr<IExpression>& pExpression,
                                         const TMetaDataArray& pMetaData, bool pContainsOnly);

  /// The columns whose conditions are slow per item (file content, content
  /// ignoring case, photo date taken, keywords): a condition on one of them
  /// makes the file lists of a root be evaluated by parallel work items.
  static const TMetaDataArray& MultiThreadingColumns();

  const std::shared_ptr<IMftSearch>& GetSearch() const noexcept { return fSearch; }
  const std::shared_ptr<IHierarchicalRoot>& GetRoot() const noexcept { return fRoot; }

protected:
  /// One examined item: counts it, then its verdict: true only when
  /// pExpression answers Match and neither the application is ending nor
  /// the item is cancelled (tested before and after the evaluation, with
  /// the pause wait). Whatever the evaluation raises (an unreadable value,
  /// an unsupported column) makes the item not match and is written to the
  /// debug log; the work goes on. On the working thread.
  bool EvaluateItem(IMetaDataFormatter& pItem, const TBaseExpression& pExpression);
  /// The same without counting and without the cancellation tests (the
  /// hot loops count in bursts and test cancellation every few entries).
  static bool MatchesSafely(IMetaDataFormatter& pItem, const TBaseExpression& pExpression);
  /// The pause wait, then whether the work is to stop (cancelled or the
  /// application ending). Cheap: atomic loads while not paused.
  bool Stopped();

  const std::shared_ptr<IMftSearch> fSearch;
  const std::shared_ptr<IHierarchicalRoot> fRoot;
};

/// The base of the index work items: the index root and the per-root
/// condition. Thread-safe as TBasicWorkItem; the condition is only read.
class TMftBaseSearchWorkItem : public TBaseSearchWorkItem {
public:
  /// pRoot and pExpression must not be null (EArgumentNilException).
  TMftBaseSearchWorkItem(std::shared_ptr<IMftSearch> pSearch, std::shared_ptr<IMftRoot> pRoot,
                         std::shared_ptr<IMultiExpression> pExpression);

  /// The condition one index root is searched with, built from a deep copy
  /// of pOptions' expression (which is never changed): an AND of that copy,
  /// content conditions limited to files that are not offline and, without
  /// a file-type condition in the query, to the settings' content types,
  /// the path condition of GetPathExpression, flattened and sorted by cost.
  static std::shared_ptr<IMultiExpression>
  GetRootExpression(const IMftSearchOptions& pOptions, const std::string& pRootPath);
  /// The condition of the selected paths for the root path pRootPath: an OR
  /// with one part per selected path that restricts the root (a path
  /// strictly below it, or one that is not rooted); a selected path equal
  /// to the root adds nothing, so the whole root is searched. With
  /// ExcludeSubfolders each part also excludes what lies two or more levels
  /// below its path ("<path>/*/*"), and a path equal to the root adds just
  /// that exclusion. Empty OR when nothing restricts.
  static std::shared_ptr<IMultiExpression> GetPathExpression(const IMftSearchOptions& pOptions,
                                                             const std::string& pRootPath);

  const std::shared_ptr<IMftRoot>& GetMftRoot() const noexcept { return fMftRoot; }
  const std::shared_ptr<IMultiExpression>& GetExpression() const noexcept { return fExpression; }

protected:
  /// Wraps, evaluates and collects the entries [pBegin, pEnd) of pList
  /// (from the last down, as the index hands them out), skipping the root
  /// folder's own entry; pFolders: the list holds folder entries (files are
  /// skipped then, and folders in a file list). Matches go to the result
  /// list in batches. Counts every examined entry. False when it stopped
  /// on a cancellation; the batch of the current run is then dropped.
  bool SearchEntries(const TEntryList& pList, size_t pBegin, size_t pEnd, bool pFolders);
  /// Evaluates copies of entries (additions reported by a fill) and adds
  /// the matches in one call. False when cancelled (nothing of the current
  /// batch is added then).
  bool SearchItems(const std::vector<TMftItemData>& pItems);
  /// Adds a batch of matches to the search's main result list in one call;
  /// a failure is logged and the batch dropped.
  void AddResults(std::vector<std::shared_ptr<IHierarchicalObject>>& pBatch);
  /// A new wrapper over the root, with accent-free names when the options
  /// ask for them.
  std::shared_ptr<IMftItemDataWrapper> CreateWrapper();

  const std::shared_ptr<IMftRoot> fMftRoot;
  const std::shared_ptr<IMultiExpression> fExpression;
  /// fExpression as node base, for the allocation-free MatchValue.
  const TBaseExpression* const fMatcher;
  const bool fUseNormalizedName;
};

/// Searches an index root filled by enumeration: the file lists, then the
/// folders; while the root fills, it stays subscribed to both tables and
/// evaluates every addition at once on the filling thread, until the fill
/// ends. Additions that the snapshot already holds (sequence at or below
/// the snapshot's) are dropped, so nothing is listed twice. Unsubscribes
/// from both tables before DoWork returns, also when cancelled.
/// Thread-safe: notifications arrive on fill threads while DoWork runs.
class TVirtualMftSearchWorkItem : public TMftBaseSearchWorkItem, public IMftItemDataObserver {
public:
  /// Builds the per-root condition from the search's options; sets
  /// MultiThreading on the options when the condition reads a slow column.
  TVirtualMftSearchWorkItem(std::shared_ptr<IMftSearch> pSearch, std::shared_ptr<IMftRoot> pRoot);
  ~TVirtualMftSearchWorkItem() override;

  void DoWork() override;

  // IMftItemDataObserver: additions of a fill (tvoAdd only).
  void UpdateElement(const TMftItemData& pValue, TElementOperation pOperation) override;
  void UpdateElementInSequence(const TMftItemData& pValue, TElementOperation pOperation,
                               uint64_t pSequence) override;

protected:
  /// When no item at all was examined by the search and the root's path is
  /// not an existing folder: a scan-error placeholder for the root path.
  void WorkDone() override;
  /// What to do with an addition that is new to this work item: evaluate
  /// it at once (here) or queue it (NTFS volumes). On the filling thread.
  virtual void ItemNotification(const TMftItemData& pItem);
  /// Called once DoWork has stopped observing (after the last snapshot
  /// notification could arrive): the NTFS variant evaluates what is still
  /// queued. On the work item's thread.
  virtual void ObservingEnded() {}
  /// Evaluates the file lists of the snapshot: in parallel file-list work
  /// items on the search's pool (one per list with MultiThreading, else
  /// chunks of a few thousand entries), small snapshots on this thread.
  /// False when cancelled.
  bool SearchFileLists(const TEntrySnapshotPtr& pSnapshot);

private:
  /// Per table: the snapshot's sequence once known; notifications that
  /// arrive before it is known are held back and sorted out after.
  struct TFollowedTable {
    static constexpr uint64_t kUnknown = UINT64_MAX;
    std::atomic<uint64_t> SnapshotSequence{kUnknown};
    std::mutex PendingLock;
    std::vector<std::pair<TMftItemData, uint64_t>> Pending; // Guarded by PendingLock.
  };
  /// Publishes the snapshot's sequence and hands on the held-back additions
  /// newer than it.
  void SnapshotTaken(TFollowedTable& pTable, uint64_t pSequence);
  void Unsubscribe();

  TFollowedTable fFiles;
  TFollowedTable fFolders;
  std::shared_ptr<IFileDictionary> fFileTable;     // Set by DoWork before subscribing.
  std::shared_ptr<IFolderDictionary> fFolderTable; // Set by DoWork before subscribing.
  std::atomic<bool> fObserving{false};
};

/// Searches the index root of an NTFS volume: as the enumeration-filled
/// variant, but the fill's additions are only queued on the fill thread; an
/// update aggregator (500 ms quiet period, one run at a time) hands each
/// queued batch to a TMftFileListSearchWorkItem on the search's pool, and
/// what is still queued when the fill ends is evaluated before the work item
/// ends. Thread-safe.
class TMftSearchWorkItem : public TVirtualMftSearchWorkItem {
public:
  TMftSearchWorkItem(std::shared_ptr<IMftSearch> pSearch, std::shared_ptr<IMftRoot> pRoot);
  ~TMftSearchWorkItem() override;

protected:
  /// Queues the addition and asks the aggregator for a run. On the fill
  /// thread.
  void ItemNotification(const TMftItemData& pItem) override;
  /// Evaluates what is still queued.
  void ObservingEnded() override;
  /// The inherited placeholder test; a cancelled run drops the queue; the
  /// aggregator is disposed.
  void WorkDone() override;

private:
  /// The aggregator's run: takes the queued additions and queues a
  /// file-list work item for them.
  void ProcessQueue();
  /// Takes the queued additions (one atomic exchange).
  std::vector<TMftItemData> TakeQueued();

  const std::shared_ptr<IUpdateQueue<TMftItemData>> fUpdateQueue;
  std::shared_ptr<TUpdateAggregator> fUpdateAggregator; // Set once after construction.
  std::once_flag fAggregatorOnce;
};

/// Evaluates a part of a root's entries on the search's pool: either a
/// range of a table snapshot's list (zero copy), or copies of entries (a
/// fill's queued additions). Matches reach the result list in one call per
/// batch; a cancelled item adds nothing of its current batch. Takes the
/// search's token as its cancellation indicator. Thread-safe as
/// TBasicWorkItem.
class TMftFileListSearchWorkItem : public TMftBaseSearchWorkItem {
public:
  /// Copies of entries.
  TMftFileListSearchWorkItem(std::shared_ptr<IMftSearch> pSearch, std::shared_ptr<IMftRoot> pRoot,
                             std::vector<TMftItemData> pFiles,
                             std::shared_ptr<IMultiExpression> pExpression);
  /// The entries [pBegin, pEnd) of a snapshot list (the list keeps its
  /// snapshot alive); pFolders: the list holds folder entries.
  TMftFileListSearchWorkItem(std::shared_ptr<IMftSearch> pSearch, std::shared_ptr<IMftRoot> pRoot,
                             TEntryList pList, size_t pBegin, size_t pEnd, bool pFolders,
                             std::shared_ptr<IMultiExpression> pExpression);

  void DoWork() override;

private:
  const std::vector<TMftItemData> fFiles;
  const TEntryList fList;
  const size_t fBegin = 0;
  const size_t fEnd = 0;
  const bool fFolders = false;
};

} // namespace norvane
