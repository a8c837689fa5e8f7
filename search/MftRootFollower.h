// The live follower of an index search: keeps one run's results current
// with one root's file and folder tables after the run's walk of their
// snapshots. What the tables add, move or change is evaluated in 500 ms
// batches, each change exactly once; what they remove leaves the list; below
// a renamed or moved folder everything is evaluated again, during a fill and
// after it, until the run ends. The index work items (search/SearchWorkItems.h)
// make one per root and hand it their snapshots' sequence numbers.
#pragma once

#include "concurrency/Interfaces.h"
#include "ntfs/IndexTables.h"
#include "ntfs/MftRecords.h"
#include "search/SearchInterfaces.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace norvane {

class IHierarchicalRoot;
class IMftRoot;
class TIndexReachability;     // ntfs/IndexReachability.h
class TMftBaseSearchWorkItem; // search/SearchWorkItems.h
class TUpdateAggregator;

/// Keeps the results of one run current with the tables of one root, from
/// the run's snapshot of them until the run ends (its token cancelled, or a
/// later start's token in its place), also long after the run's walk has
/// finished: an entry the tables add or move there is evaluated with the
/// run's condition and listed when it matches; an entry they remove (or
/// move away) leaves the list; an entry they change in place (sizes, dates,
/// attributes) is evaluated again: its row goes, and comes back with the new
/// values when it still matches. A folder renamed or moved makes everything
/// below it be evaluated again from the tables as they are then: the rows
/// below it go, and what matches now (a path condition, a folder name) is
/// listed with its new path. So a result list follows what the change
/// monitor applies to an index, during its fill and after it.
///
/// One path for every change: the notifying thread (a fill, the change
/// monitor) only queues; an update aggregator (500 ms quiet period, one run
/// at a time) hands the queue to a TMftFileListSearchWorkItem on the search's
/// pool, which applies it under the run's token. Batches apply one at a time
/// in the order the changes came; removals of a batch apply before its
/// additions, and an addition undone later in the same batch is dropped.
/// Nothing is applied before Arm (the run's own walk has listed what its
/// snapshot holds), so a removal always finds the row it removes.
///
/// What a snapshot holds is dropped, by sequence number: a snapshot of a
/// whole table holds every change at or below its sequence; a snapshot of
/// some folders' lists (the walk of selected folders, an evaluation below a
/// moved folder) holds the changes at or below its sequence of entries in
/// those folders only, and a change elsewhere is new whatever its number.
/// Notifications that arrive before the sequence is known are held back and
/// sorted out then. The folder table is followed for its moves also when the
/// search lists no folders.
///
/// A row is the entry's (parent folder, name, folder or not) in this root:
/// what the tables key their entries by. Holds search and root weakly (the
/// tables hold the follower). Thread-safe.
class TMftRootFollower : public IMftItemDataObserver,
                         public IDisposable,
                         public std::enable_shared_from_this<TMftRootFollower> {
public:
  /// pRunToken: the token of the run whose results are kept (the work
  /// item's cancellation indicator).
  TMftRootFollower(const std::shared_ptr<IMftSearch>& pSearch,
                   const std::shared_ptr<IMftRoot>& pRoot,
                   std::shared_ptr<IMultiExpression> pExpression,
                   std::shared_ptr<ICancellationIndicator> pRunToken);
  ~TMftRootFollower() override;

  // IMftItemDataObserver: additions, removals and changes of either table.
  void UpdateElement(const TMftItemData& pValue, TElementOperation pOperation) override;
  void UpdateElementInSequence(const TMftItemData& pValue, TElementOperation pOperation,
                               uint64_t pSequence) override;

  /// Subscribes to pTable (before its snapshot is taken): the folder table
  /// when pFolders, else the file table. pListed: the table's entries are
  /// rows of this search (a folder table that is not is still followed for
  /// the moves of folders). Once per table.
  void Follow(const std::shared_ptr<IMftItemDataObservable>& pTable, bool pFolders, bool pListed);
  /// The snapshot of the whole file (or, pFolders, folder) table holds every
  /// change up to pSequence; held-back changes newer than it are queued.
  void SnapshotTaken(bool pFolders, uint64_t pSequence);
  /// The snapshot holds, as of pSequence, only the entries whose parent is
  /// one of pParents (the file lists of those folders; for the folder table
  /// their sub-folders): a change of an entry elsewhere is new whatever its
  /// sequence. Held-back changes that the snapshot does not hold are queued.
  void SnapshotTaken(bool pFolders, uint64_t pSequence, std::span<const int64_t> pParents);
  /// The run's snapshots were listed without the entries that pReachability
  /// leaves out (nullptr: unfiltered, while the root filled). Before Arm.
  void SnapshotsFiltered(std::shared_ptr<const TIndexReachability> pReachability);
  /// The run's walk has listed its snapshots: queued changes may apply from
  /// now on (a batch is asked for).
  void Arm();
  /// Applies what is queued, on the calling thread, with pItem's evaluation
  /// and result list (pItem belongs to the same run). One caller at a time;
  /// nothing once the run has ended. Blocking while another batch applies.
  void ApplyPending(TMftBaseSearchWorkItem& pItem);
  /// Ends the following for good: unsubscribes, ends the aggregator, drops
  /// what is queued. A batch that applies now adds nothing after its next
  /// cancellation check. Any thread; repeated calls do nothing.
  void Dispose() override;

  /// Whether the run is still the search's current one and not cancelled.
  bool RunAlive() const;
  /// Whether the root has new tables (a refill) while this follower still
  /// listens to the old ones, which change no more.
  bool FollowsStaleTables() const;
  bool Ended() const noexcept { return fEnded.load(std::memory_order_acquire); }
  const std::shared_ptr<ICancellationIndicator>& GetRunToken() const noexcept { return fRunToken; }

private:
  struct TChange {
    TMftItemData Item;
    TElementOperation Operation = TElementOperation::tvoInvalid;
    uint64_t Sequence = 0;
    /// The entry's row is to follow the change (not when a snapshot holds
    /// it already, or the table's entries are not listed).
    bool Row = true;
    /// A folder's arrival at its new place (a rename or move): what lies
    /// below it is evaluated again, whatever the snapshots hold.
    bool Moved = false;
  };
  /// Per table: what the run's snapshots hold, and what came before.
  struct TTable {
    /// The snapshot's sequence is known (until then changes are held).
    bool Known = false;
    /// Every change at or below this is in a snapshot (whole-table walks).
    uint64_t Whole = 0;
    /// Per parent folder: every change of its entries at or below the
    /// sequence is in a snapshot (partial walks, evaluations below moves).
    std::unordered_map<int64_t, uint64_t> Covered;
    /// The table's entries are rows of the search.
    bool Listed = false;
    bool Followed = false;
    std::vector<TChange> Held;
    std::weak_ptr<IMftItemDataObservable> Observable;
    /// Folder table: the sequence of each recent removal by record number,
    /// to tell a move (the arrival has the next sequence) from a deletion.
    std::unordered_map<int64_t, uint64_t> RecentRemovals;
  };
  /// What lies below folders that moved, taken from the tables at one time:
  /// the folders, their sub-folders at any depth and the files of all.
  struct TBelowMoved {
    std::unordered_set<int64_t> Folders;
    TEntrySnapshotPtr SubFolders;
    TEntrySnapshotPtr Files;
  };

  /// Asks the aggregator for a run (made on first need).
  void RequestBatch();
  /// The aggregator's run: a file-list work item for the queue, on the
  /// search's pool under the run's token.
  void QueueBatch();
  /// Whether a snapshot holds the change already. Under fQueueLock.
  static bool LockedCovered(const TTable& pTable, const TChange& pChange);
  /// A held or new change: dropped, or kept for the queue. Under fQueueLock.
  static bool LockedKeep(const TTable& pTable, TChange& pChange);
  /// Takes what lies below pMoved from the followed tables and records what
  /// it holds as covered; false (nothing taken) when the root has new tables
  /// (its refill runs the search again) or the run ended.
  bool TakeBelowMoved(TMftBaseSearchWorkItem& pItem, const std::vector<int64_t>& pMoved,
                      TBelowMoved& pBelow);
  /// Removes the rows of the removed entries from the result list, and
  /// every row whose parent is one of pBelow.
  void RemoveRows(TMftBaseSearchWorkItem& pItem, const std::vector<TMftItemData>& pRemoved,
                  const std::unordered_set<int64_t>& pBelow);

  const std::weak_ptr<IMftSearch> fSearch;
  const std::weak_ptr<IMftRoot> fRoot;
  /// The root's item identity, compared with the rows' roots (never
  /// dereferenced).
  const IHierarchicalRoot* const fRootIdentity;
  const std::shared_ptr<IMultiExpression> fExpression;
  const std::shared_ptr<ICancellationIndicator> fRunToken;
  std::atomic<bool> fEnded{false};
  std::atomic<bool> fArmed{false};

  mutable std::mutex fQueueLock;
  TTable fFiles;                                  // Guarded by fQueueLock.
  TTable fFolders;                                // Guarded by fQueueLock.
  std::vector<TChange> fQueue;                    // Guarded by fQueueLock.
  std::shared_ptr<TUpdateAggregator> fAggregator; // Guarded by fQueueLock.
  /// One batch applies at a time, in the order the batches took the queue.
  std::mutex fApplyLock;
  /// The root's answer which entries have no path that the run's rows are
  /// free of: a batch that meets a newer one removes the rows it leaves out
  /// (those a fill's additions made before their parents were known) and
  /// adds none of them. Guarded by fApplyLock.
  std::shared_ptr<const TIndexReachability> fReachability;
};

} // namespace norvane
