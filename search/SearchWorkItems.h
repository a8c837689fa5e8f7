// The work items of the index search: one per root of a search, chosen by
// TBaseSearchWorkItem::CreateForSearch. The index work items walk a root's
// file and folder tables (immutable snapshots; for folders selected below the
// root only those folders' part of the tree), evaluate the per-root
// condition on every entry through the light entry wrapper and hand the
// matches to the search's main result list in batches. A follower per root
// (TMftRootFollower, search/MftRootFollower.h) keeps the run's list current
// afterwards, until the run ends.
#pragma once

#include "concurrency/Interfaces.h"
#include "concurrency/ThreadUtils.h"
#include "concurrency/ThreadingWorkItems.h"
#include "foundation/ItemModelTypes.h"
#include "ntfs/IndexTables.h"
#include "ntfs/MftRecords.h"
#include "search/SearchInterfaces.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace norvane {

class IMftRoot;
class IHierarchicalRoot;
class TBaseExpression;
class TIndexReachability; // ntfs/IndexReachability.h
class TMftItemDataWrapper;
class TMftRootFollower; // search/MftRootFollower.h
class TMftResultBatchBuilder;
class TResultRowMemory; // model/search/ResultBlock.h
class TUpdateAggregator;

namespace detail {
/// A table snapshot cut into chunks that several work items take in turn.
class TEntryChunks;
/// Which records of a snapshot's storage may pass a name test.
class TNameScan;
} // namespace detail

/// The base of every search work item: the search it belongs to and the
/// root it searches. Its cancellation indicator is the search's token of
/// the run (cancelling the search cancels its work items); WorkDone runs on
/// the worker thread right after DoWork. Create with std::make_shared.
/// Thread-safe as TBasicWorkItem.
class TBaseSearchWorkItem : public TBasicWorkItem {
public:
  /// pSearch must not be null (EArgumentNilException); its current token
  /// becomes the item's cancellation indicator.
  TBaseSearchWorkItem(std::shared_ptr<IMftSearch> pSearch,
                      std::shared_ptr<IHierarchicalRoot> pRoot);
  /// The same with pRunToken (not null) as the cancellation indicator: work
  /// of that run, whatever run the search is in now.
  TBaseSearchWorkItem(std::shared_ptr<IMftSearch> pSearch, std::shared_ptr<IHierarchicalRoot> pRoot,
                      std::shared_ptr<ICancellationIndicator> pRunToken);

  /// The work item that searches pRoot, first rule that applies: the
  /// index server's work item when the settings enable one (it sends its
  /// request on the pool and falls back to CreateLocalForSearch); a
  /// TVirtualMftSearchWorkItem for an enumeration-filled index
  /// (IVirtualMftRoot); a TMftSearchWorkItem for any other index root
  /// (IMftRoot); else the SharePoint work item. Never nullptr. Raises what
  /// building the per-root condition raises.
  static std::shared_ptr<IWorkItem>
  CreateForSearch(const std::shared_ptr<IMftSearch>& pSearch,
                  const std::shared_ptr<IHierarchicalRoot>& pRoot);
  /// The work item that the rules after the index server choose for pRoot:
  /// TVirtualMftSearchWorkItem, TMftSearchWorkItem or the SharePoint work
  /// item. Never nullptr. The index-server work item falls back to it when
  /// its request fails.
  static std::shared_ptr<IWorkItem>
  CreateLocalForSearch(const std::shared_ptr<IMftSearch>& pSearch,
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

  /// Makes this item (a helper of pOwner's root) share pOwner's record of
  /// the root's evaluation-error entry, so that a root whose items fail to
  /// evaluate gets one scan error, however many items search it. Before the
  /// item is queued.
  void ShareEvaluationErrorReport(const TBaseSearchWorkItem& pOwner) {
    fEvaluationErrorReported = pOwner.fEvaluationErrorReported;
    fUnreadableItemsListed = pOwner.fUnreadableItemsListed;
  }

  /// How many files of a root that could not be read (a content condition
  /// met a file it may not open) a search lists as scan errors each with
  /// its path; the rest are counted in the debug log only, so that a search
  /// of a tree the user may not read does not hold a million entries.
  static constexpr int cMaxUnreadableItemsListed = 1000;

  /// The text of a root's scan error for items that could not be evaluated,
  /// followed by the first error's message.
  static constexpr std::string_view cEvaluationErrorText =
      "Some items could not be searched and are not listed: ";

protected:
  /// One examined item: counts it, then its verdict: true only when
  /// pExpression answers Match and neither the application is ending nor
  /// the item is cancelled (tested before and after the evaluation, with
  /// the pause wait). pFast: pExpression as node base when it is one (its
  /// MatchValue hands out no result object). On the working thread.
  bool EvaluateItem(IMetaDataFormatter& pItem, const IExpression& pExpression,
                    const TBaseExpression* pFast);
  /// The verdict alone, without counting and cancellation tests (the hot
  /// loops count in bursts and test cancellation every few entries).
  /// Whatever the evaluation raises (an unreadable value, an unsupported
  /// column, a failing group operator) makes the item not match: it is
  /// counted, the first one is written to the debug log and becomes the
  /// root's one scan error (a content search that cannot read the files must
  /// not look like a search without hits), and the work goes on. A file the
  /// system refused to read (EOSError) is a scan error of its own instead,
  /// with its path, so the user sees which files were not searched. An item on
  /// which a regular expression gave up (a limit of the engine) does not
  /// match and is counted once in the search's AddUncheckedNames.
  bool MatchesSafely(IMetaDataFormatter& pItem, const IExpression& pExpression,
                     const TBaseExpression* pFast);
  /// Writes how many items failed to evaluate (when more than the one
  /// already logged).
  void ReportEvaluationErrors();
  /// The pause wait, then whether the work is to stop (cancelled or the
  /// application ending). Cheap: atomic loads while not paused.
  bool Stopped();

  const std::shared_ptr<IMftSearch> fSearch;
  const std::shared_ptr<IHierarchicalRoot> fRoot;

private:
  void NoteEvaluationError(const std::string& pMessage);
  /// A file whose content could not be read: a scan error of its own, with
  /// its path (up to cMaxUnreadableItemsListed per root).
  void NoteUnreadableItem(IMetaDataFormatter& pItem, const std::string& pMessage);

  std::atomic<int64_t> fEvaluationErrors{0};
  std::shared_ptr<std::atomic<bool>> fEvaluationErrorReported =
      std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> fUnreadableItemsListed = std::make_shared<std::atomic<int>>(0);
};

/// The base of the index work items: the index root and the per-root
/// condition. Thread-safe as TBasicWorkItem; the condition is only read.
class TMftBaseSearchWorkItem : public TBaseSearchWorkItem {
public:
  /// pRoot and pExpression must not be null (EArgumentNilException).
  TMftBaseSearchWorkItem(std::shared_ptr<IMftSearch> pSearch, std::shared_ptr<IMftRoot> pRoot,
                         std::shared_ptr<IMultiExpression> pExpression);
  /// With the token of run pRunToken (see TBaseSearchWorkItem).
  TMftBaseSearchWorkItem(std::shared_ptr<IMftSearch> pSearch, std::shared_ptr<IMftRoot> pRoot,
                         std::shared_ptr<IMultiExpression> pExpression,
                         std::shared_ptr<ICancellationIndicator> pRunToken);

  /// The condition one index root is searched with, built from a deep copy
  /// of pOptions' expression (which is never changed): an AND of that copy,
  /// content conditions limited to files that are not offline and, without
  /// a file-type condition in the query, to the settings' content types,
  /// the path condition of GetPathExpression, flattened and sorted by cost.
  static std::shared_ptr<IMultiExpression> GetRootExpression(const IMftSearchOptions& pOptions,
                                                             const std::string& pRootPath);
  /// The condition of the selected paths for the root path pRootPath: an OR
  /// with one part per selected path that restricts the root (a path
  /// strictly below it, or one that is not rooted); a selected path equal
  /// to the root adds nothing, so the whole root is searched. A selected
  /// location (TLocationPattern, what ForPaths makes) is a literal path: its
  /// part is a TLocationExpression, with ExcludeSubfolders one for what lies
  /// directly in it (a location equal to the root adds that one). Any other
  /// pattern is its own expression, with ExcludeSubfolders also excluding
  /// what lies two or more levels below it ("<path>/*/*"). Empty OR when
  /// nothing restricts.
  static std::shared_ptr<IMultiExpression> GetPathExpression(const IMftSearchOptions& pOptions,
                                                             const std::string& pRootPath);
  /// Whether one walk of pRootPath's folder tree from its selected folders
  /// covers exactly what the path condition lets through: every selected
  /// path that restricts the root is a location below it (with
  /// ExcludeSubfolders also the root itself), and at least one does. Then
  /// pLocations holds those locations (one below another dropped, as the
  /// path condition drops it) and pDirectOnly says ExcludeSubfolders. False
  /// when the root is searched whole or a pattern must decide per entry.
  static bool GetLocationsToWalk(const IMftSearchOptions& pOptions, const std::string& pRootPath,
                                 std::vector<std::string>& pLocations, bool& pDirectOnly);

  const std::shared_ptr<IMftRoot>& GetMftRoot() const noexcept { return fMftRoot; }
  const std::shared_ptr<IMultiExpression>& GetExpression() const noexcept { return fExpression; }

protected:
  friend class TMftRootFollower;

  /// Evaluates a snapshot of a table with pExpression (the item's own
  /// condition when null): in chunks that this item and helper file-list
  /// items on the search's pool take in turn (small chunks of one list each
  /// with MultiThreading). The helpers work under this item's token (its
  /// run's). Returns when every chunk has been evaluated (the helpers' too),
  /// so what the snapshot matches is listed by then. False when cancelled.
  bool SearchSnapshot(const TEntrySnapshotPtr& pSnapshot, bool pFolders,
                      const std::shared_ptr<IMultiExpression>& pExpression = nullptr);
  /// A snapshot for SearchSnapshots, and whether it holds folder entries.
  struct TSnapshotToSearch {
    TEntrySnapshotPtr Snapshot;
    bool Folders = false;
  };
  /// SearchSnapshot over several snapshots at once (the file and the folder
  /// table): their chunks in the given order, taken by one set of helpers,
  /// so the walk of the second does not wait for the first's last chunk.
  /// Null or empty snapshots are skipped.
  bool SearchSnapshots(std::span<const TSnapshotToSearch> pSnapshots,
                       const std::shared_ptr<IMultiExpression>& pExpression = nullptr);
  /// SearchSnapshots in two steps, for a walk whose helpers are queued
  /// before its snapshots are taken: BeginWalk queues the helpers for about
  /// pEntries entries (they wait for the chunks), FinishWalk cuts
  /// pSnapshots into the chunks, lets the helpers go and walks as
  /// SearchSnapshots does. Every BeginWalk's chunks must reach FinishWalk
  /// or be published empty (detail::TEntryChunks::Publish), else its
  /// helpers wait until the run is cancelled.
  std::shared_ptr<detail::TEntryChunks>
  BeginWalk(size_t pEntries, const std::shared_ptr<IMultiExpression>& pExpression);
  bool FinishWalk(const std::shared_ptr<detail::TEntryChunks>& pChunks,
                  std::span<const TSnapshotToSearch> pSnapshots,
                  const std::shared_ptr<IMultiExpression>& pExpression);
  /// Queues helpers for pChunks until there are as many as pChunkCount
  /// chunks ask for (one per processor beyond this item's, more for slow
  /// conditions).
  void AddHelpers(const std::shared_ptr<detail::TEntryChunks>& pChunks, size_t pChunkCount,
                  const std::shared_ptr<IMultiExpression>& pExpression);
  /// Takes and evaluates chunks until none is left, with pExpression (the
  /// item's own condition when null). False when cancelled.
  /// Whether the search's condition is slow per item (MultiThreading):
  /// small chunks, one list each, and more helpers.
  bool SlowWalk() const;
  bool SearchChunks(detail::TEntryChunks& pChunks,
                    const std::shared_ptr<IMultiExpression>& pExpression = nullptr);
  /// Wraps, evaluates with pExpression (pFast: the same as node base, or
  /// null) and collects the entries [pBegin, pEnd) of pList (from the last
  /// down), skipping the root folder's own entry; pFolders: folder entries
  /// (sizes 0, one hard link). Counts every entry of the range. The matches
  /// go to the result list in one call. False when it stopped on a
  /// cancellation; that batch is then dropped. pScan (may be null): the
  /// scan of the list's storage for pFast's name test; an entry it rules
  /// out is decided without reading its name. pMemory (may be null): where
  /// the rows of the matches are written, shared by the calls of one walk.
  bool SearchEntries(const TEntryList& pList, size_t pBegin, size_t pEnd, bool pFolders,
                     TMftItemDataWrapper& pWrapper, const IExpression& pExpression,
                     const TBaseExpression* pFast, detail::TNameScan* pScan = nullptr,
                     TResultRowMemory* pMemory = nullptr);
  /// Evaluates copies of entries (additions reported by a fill) and adds
  /// the matches in one call. False when cancelled (nothing of the batch is
  /// added then).
  bool SearchItems(const std::vector<TMftItemData>& pItems);
  /// Adds a batch of matches to the search's main result list as blocks
  /// (one call per block of up to 65,536 matches); a failure is reported
  /// and the batch dropped. Empties pBatch.
  void AddResults(TMftResultBatchBuilder& pBatch);
  /// A new wrapper over the root, with accent-free names when the options
  /// ask for them.
  std::shared_ptr<TMftItemDataWrapper> CreateWrapper();

  const std::shared_ptr<IMftRoot> fMftRoot;
  const std::shared_ptr<IMultiExpression> fExpression;
  /// fExpression as node base (nullptr when it is none), for MatchValue.
  const TBaseExpression* const fMatcher;
  const bool fUseNormalizedName;
  /// GetRoot as index root (nullptr when it is none), for the result rows:
  /// asked once, not at every batch.
  IMftRoot* const fRowsRoot;
};

/// Searches an index root filled by enumeration: the file lists, then the
/// folders. Its TMftRootFollower subscribes to the tables (the folder table
/// always, for the moves of folders; the file table when files are listed)
/// before their snapshots and keeps the run's results current from then
/// on: while the root fills the work item stays until the fill ends and
/// applies what is still queued before it ends; after that the follower
/// goes on alone until the run ends. Changes that the snapshot already
/// holds (sequence at or below the snapshot's) are dropped, so nothing is
/// listed twice.
/// A search limited to folders below the root (GetLocationsToWalk) of a
/// root that does not fill walks only those folders: their trees from the
/// folder table, then the file lists of the folders found, evaluated
/// without the path condition (every walked entry lies there); a selected
/// folder that the index does not hold adds nothing. The two snapshots hold
/// those folders' entries only: what the tables add between them to a
/// folder made in the meantime reaches the follower as new, and is
/// evaluated with the path condition.
/// During a fill the tree is not complete yet (an entry may come before its
/// folder), so the whole tables are walked with the path condition then.
/// Thread-safe: notifications arrive on fill threads while DoWork runs.
class TVirtualMftSearchWorkItem : public TMftBaseSearchWorkItem, public IMftItemDataObserver {
public:
  /// Builds the per-root condition from the search's options; sets
  /// MultiThreading on the options when the condition reads a slow column.
  TVirtualMftSearchWorkItem(std::shared_ptr<IMftSearch> pSearch, std::shared_ptr<IMftRoot> pRoot);
  ~TVirtualMftSearchWorkItem() override;

  void DoWork() override;

  // IMftItemDataObserver: handed to the follower.
  void UpdateElement(const TMftItemData& pValue, TElementOperation pOperation) override;
  void UpdateElementInSequence(const TMftItemData& pValue, TElementOperation pOperation,
                               uint64_t pSequence) override;

  /// The follower of this item's run and root.
  const std::shared_ptr<TMftRootFollower>& GetFollower() const noexcept { return fFollower; }

protected:
  /// The root's own scan errors (what its fill could not read) join the
  /// search's, each once (ReportRootScanErrors). Then, when no item at all
  /// was examined by the search and the root's location (its folder; the
  /// image of a "vdisk:" root) does not exist: a scan-error placeholder for
  /// the root path.
  void WorkDone() override;

private:
  /// Adds the root's scan errors that the search's list lacks (compared by
  /// identity: the root keeps its entries until its next fill).
  void ReportRootScanErrors();
  /// Walks the selected folders' trees (see the class). False when
  /// cancelled.
  bool SearchLocations(IFileDictionary& pFiles, IFolderDictionary& pFolders, TSearchFlags pFlags);
  /// The folder record of a location below (or at) the root: the root
  /// folder, then one sub-folder per name, byte for byte. False when the
  /// index holds no such folder.
  bool ResolveLocation(IFolderDictionary& pFolders, const std::string& pLocation,
                       int64_t& pRecord) const;

  /// The walk of the selected folders: their locations, ExcludeSubfolders,
  /// and the per-root condition without the path condition; no expression
  /// when the search cannot be walked so. Fixed at construction.
  std::vector<std::string> fWalkLocations;
  bool fWalkDirectOnly = false;
  std::shared_ptr<IMultiExpression> fWalkExpression;

  const std::shared_ptr<TMftRootFollower> fFollower;
};

/// Searches the index root of an NTFS volume. It works as the
/// enumeration-filled variant: what the fill adds is only queued on the
/// fill thread and evaluated in 500 ms batches on the search's pool (the
/// follower's path), as is every later change. Thread-safe.
class TMftSearchWorkItem : public TVirtualMftSearchWorkItem {
public:
  TMftSearchWorkItem(std::shared_ptr<IMftSearch> pSearch, std::shared_ptr<IMftRoot> pRoot);
  ~TMftSearchWorkItem() override;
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
  /// The queued changes of pFollower, applied under the token of the
  /// follower's run (not the search's current one: a batch of a run that
  /// ended adds nothing to the next run's list).
  TMftFileListSearchWorkItem(std::shared_ptr<IMftSearch> pSearch, std::shared_ptr<IMftRoot> pRoot,
                             std::shared_ptr<TMftRootFollower> pFollower,
                             std::shared_ptr<IMultiExpression> pExpression);
  /// The chunks of a snapshot shared with other items (each chunk is taken
  /// by one of them), under the token of run pRunToken (the run of the item
  /// that shares them; the search's current token when null).
  TMftFileListSearchWorkItem(std::shared_ptr<IMftSearch> pSearch, std::shared_ptr<IMftRoot> pRoot,
                             std::shared_ptr<detail::TEntryChunks> pChunks,
                             std::shared_ptr<IMultiExpression> pExpression,
                             std::shared_ptr<ICancellationIndicator> pRunToken = nullptr);
  /// Every entry of a snapshot (zero copy; the item keeps the snapshot
  /// alive); pFolders: a folder snapshot.
  TMftFileListSearchWorkItem(std::shared_ptr<IMftSearch> pSearch, std::shared_ptr<IMftRoot> pRoot,
                             const TEntrySnapshotPtr& pSnapshot, bool pFolders,
                             std::shared_ptr<IMultiExpression> pExpression);
  ~TMftFileListSearchWorkItem() override;

  void DoWork() override;

private:
  const std::vector<TMftItemData> fFiles;
  const std::shared_ptr<detail::TEntryChunks> fChunks;
  const std::shared_ptr<TMftRootFollower> fFollower;
};

} // namespace norvane
