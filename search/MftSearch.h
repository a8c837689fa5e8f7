// TMftSearch, the one search service of the program: it finds the index root
// of every selected path in the roots registry (TMftRoots), waits for index
// fills where it must, queues one work item per root on its own pool, counts
// the examined items and writes its start and end lines. TMftSearchContainer
// registers it for the main result list. RegisterSearchServices makes both
// the global container's ISearch and ISearchContainer.
#pragma once

#include "model/search/Search.h"
#include "search/SearchInterfaces.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norvane {

class TMftRoots;

namespace detail {
class TSerialExecutor; // search/detail/SerialExecutor.h
class TMftSearchRootObserver;
} // namespace detail

/// The index search.
///
/// Threads. Every start of a run is serialised by one start lock:
/// - a public Start (the presenter on the GUI thread, the driver, tests) runs
///   on the caller's thread under the lock, so the state is decided when it
///   returns;
/// - the restarts that roots and the registry ask for (a waited-for fill's
///   tvoFinished, the tvoFinished of a fill whose tables the current run did
///   not read, the registry's refresh event, a root taken out while the
///   search waits) are never run on the notifying thread: they are posted to
///   the search's owner thread (one thread, first in first out), which runs
///   them under the same lock. A fill thread that ran Start would discard
///   the search's pool and could wait for its own work items to end.
/// - a public Start called on a worker thread of any pool (a state handler
///   at the end of a run, a fill) is posted to the owner thread as well, for
///   the same reason.
/// Queued restarts are coalesced: one that has not begun covers later ones.
/// Work items use only the counters, GetSearchOptions, GetThreadPool,
/// GetCancellationToken, GetMainResultList and the error list, which never
/// take the start lock. State changes fire the state-changed event on the
/// thread that made them.
///
/// A search that was never started is ssInitializing (the base's first
/// state), so the end of a fill it hears of runs it with its options (by
/// default an empty condition: it ends ssDiscarded).
///
/// Program end: TMftRoots::FreeInstance may run while the search lives; the
/// removals it causes start nothing. The registry, its roots and the refresh
/// event hold the search only weakly, so it ends with its last owner.
///
/// Create instances with Create (std::make_shared). Thread-safe.
class TMftSearch : public TBaseSearch,
                   public IMftSearch,
                   public ITerminatable,
                   public IRootObserver {
public:
  /// Use Create. Options: empty AND, empty path list, no flags.
  TMftSearch();
  /// Ends the owner thread (waits for a restart that runs, at most 10 s,
  /// then lets it go and logs); never joins from the owner thread itself.
  ~TMftSearch() override;

  /// A new search (not the process's one).
  static std::shared_ptr<TMftSearch> Create();
  /// The process's search: the global container's ISearch (resolved once by
  /// TBaseSearch::Instance) as IMftSearch; nullptr when none is registered
  /// or it is no IMftSearch. Thread-safe.
  static std::shared_ptr<IMftSearch> Instance();

  // --- ISearch / TBaseSearch --------------------------------------------

  /// Ignored: the search always works on the index-roots registry.
  void SetSearchRoots(std::shared_ptr<IScanRoots> pRoots) override;
  /// The index-roots registry (TMftRoots::Instance). On first use, and when
  /// the process's registry was replaced (FreeInstance), the search binds
  /// itself: the registry's refresh event restarts the search with its
  /// current options, and the search observes every root that is an
  /// IRootObservable, and the registry, so that roots added later are
  /// observed too. Observers and the event hold the search weakly.
  std::shared_ptr<IScanRoots> GetSearchRoots() override;
  /// One entry: TKnownPresenters::Results -> the options' expression;
  /// an empty dictionary when there is no expression.
  std::shared_ptr<TSearchExpressions> GetSearchExpressions() override;
  /// The state with the search's rules: a change to ssInitializing or
  /// ssSearching becomes ssInitializing when the expression text is empty
  /// and an index root fills (else ssDiscarded), ssDiscarded when no path is
  /// selected, ssInitializing when a selected path lies below an NTFS
  /// volume root and a root that the selected paths use fills (WaitForMft
  /// is then set). Any thread.
  void ChangeSearchState(TSearchState pState) override;
  /// The pool has run every work item: the "<SEARCH CANCELED: ...>" line
  /// when the token is cancelled (state kept), else ssFinished and the
  /// "<SEARCH FINISHED: ...>" line. A finished run whose followers applied
  /// changes later (the pool ran dry again) changes and writes nothing.
  /// Pool thread.
  void ThreadsDone() override;
  /// Percent, -1 when not computable; with WaitForMft the fill counts as
  /// the first half. Halves round to even.
  int GetProgress() override;
  std::shared_ptr<TWorkerThreadPool> GetThreadPool() override;

  // --- IMftSearch -------------------------------------------------------

  std::shared_ptr<ISearch> AsSearch() override;
  /// Discards the last run and starts one with pOptions (nullptr: the
  /// current options). See the class comment for the thread it runs on.
  /// Blocking: waits until the workers of the discarded run have stopped.
  /// Never raises what a work item's creation raises (logged; that root is
  /// left out).
  void Start(std::shared_ptr<IMftSearchOptions> pOptions) override;
  /// The registered root of pPath; else a new one: registered, observed,
  /// "Start indexing: <path>" logged and its fill started. Raises what the
  /// registry raises for the path.
  std::shared_ptr<IHierarchicalRoot> AddIndexRoot(const std::string& pPath) override;
  void RemoveIndexRoot(const std::string& pPath, bool pForce) override;
  /// Refreshes (IRefreshable) the root of every selected path, each once.
  void RefreshIndexRoots() override;
  /// Plain store (no run is started).
  void SetSearchOptions(std::shared_ptr<IMftSearchOptions> pOptions) override;
  std::shared_ptr<IMftSearchOptions> GetSearchOptions() override;
  /// Cancels the run (token, cancellable expressions, pool) and sets
  /// ssDiscarded. Blocking as Start.
  void Discard() override;
  int32_t IncrementSearchedItemsCount() override;
  int32_t AddSearchedItemsCount(int32_t pCount) override;
  int32_t GetSearchedItemsCount() override;
  void AddUncheckedNames(int64_t pCount) override;
  int64_t GetUncheckedNamesCount() const override;
  void SetEstimatedItemsCount(int32_t pValue) override;
  int32_t GetEstimatedItemsCount() const { return fEstimatedItemsCount.load(); }
  /// The token of the current run; nullptr before the first run starts.
  std::shared_ptr<ICancellationToken> GetCancellationToken() const override;
  /// The container's list of TKnownPresenters::Results (made when missing).
  /// Raises EInvalidOperation when no container answers.
  std::shared_ptr<TResultList> GetMainResultList() override;
  /// Under the run lock: queued on the pool only while pRunToken is the
  /// current run's token and not cancelled. Any thread.
  bool QueueRunWork(const std::shared_ptr<ICancellationIndicator>& pRunToken,
                    std::shared_ptr<IWorkItem> pItem) override;
  /// Kept until the run ends (every start, Discard, Stop, Terminate end it).
  void AddRunFollower(const std::shared_ptr<ICancellationIndicator>& pRunToken,
                      const std::shared_ptr<IDisposable>& pFollower) override;
  /// The root's tables and fill state, read under the run lock (the check
  /// at a fill's end takes it too, so a read is either kept before it or
  /// comes after the fill's end); kept until the run ends.
  TRunTables ReadRunTables(const std::shared_ptr<ICancellationIndicator>& pRunToken,
                           IMftRoot& pRoot) override;
  void KeepWalkSnapshot(const std::shared_ptr<IFileDictionary>& pTable,
                        std::shared_ptr<const TEntrySnapshot> pSnapshot) override;
  /// Ends the run (its followers too), then the base's stop: ssFinished.
  void Stop() override;

  // --- ITerminatable, IRootObserver ---------------------------------------

  /// Cancels the run's token only: running work items stop at their next
  /// check and the run ends with the CANCELED line.
  void Terminate() override;
  /// tvoFinished of a root: "Indexing finished: <path>" to the debug log and
  /// a check posted to the owner thread, which restarts the search when it
  /// waits (ssInitializing), or when the current run read tables of that
  /// root other than those the fill left (read before the fill published
  /// its tables, or tables a refill replaced): its list would miss the
  /// fill's entries or go stale. A run that read the fill's own tables
  /// (following them while it filled, or after its end) is complete and
  /// runs once. tvoAdd from the registry: the new root is observed.
  /// tvoRemove from the registry while the search waits: a restart is
  /// posted (the fill it waited for will never report), unless the
  /// registry is being disposed. Never runs Start itself.
  void UpdateElement(const std::shared_ptr<IHierarchicalRoot>& pRoot,
                     TElementOperation pOperation) override;

  // --- Waiting (driver, tests) ------------------------------------------

  /// Whether the search is at rest: no restart waits or runs on the owner
  /// thread, no Start runs, and the state is ssFinished or ssDiscarded, or
  /// the last run's pool ended cancelled (a cancelled run keeps ssSearching).
  /// An ssInitializing search is not at rest: it restarts after the fill.
  bool IsSettled() const;
  /// Blocking: waits until IsSettled, at most pTimeoutMs; true when settled.
  bool WaitUntilSettled(uint64_t pTimeoutMs);
  /// Blocking: waits until the state is pState and no restart is pending,
  /// at most pTimeoutMs; true when so.
  bool WaitForState(TSearchState pState, uint64_t pTimeoutMs);
  /// The starts run so far (public and posted), for tests and statistics.
  uint64_t GetStartCount() const { return fStartCount.load(); }

  /// The tick count the last run's work began at (ms).
  uint64_t GetTickCountBefore() const { return fTickCountBefore.load(); }

private:
  friend class detail::TMftSearchRootObserver;

  /// The body of Start; the caller holds fStartLock.
  void StartLocked(std::shared_ptr<IMftSearchOptions> pOptions);
  /// Posts a start to the owner thread: with pOnlyWhenWaiting it runs only
  /// when the search is then ssInitializing, or the current run read tables
  /// that a fill noted with NoteFillEnded has since replaced. Coalesced with
  /// a start that is queued and has not begun.
  void PostStart(bool pOnlyWhenWaiting);
  /// Notes that the fill of pRoot ended, for the posted start's check.
  void NoteFillEnded(const std::shared_ptr<IHierarchicalRoot>& pRoot);
  /// Takes the roots NoteFillEnded noted.
  std::vector<std::weak_ptr<IHierarchicalRoot>> TakeEndedFills();
  /// Binds to pRoots (refresh event, observers); the caller holds fBindLock.
  void BindRegistry(const std::shared_ptr<TMftRoots>& pRoots);
  /// Observes pRoot when it is an IRootObservable (once per root).
  void ObserveRoot(const std::shared_ptr<IHierarchicalRoot>& pRoot);
  /// Whether the search must wait for a fill before it runs: a selected path
  /// lies below a registered root (WaitForMft is set then) while a root that
  /// the selected paths use fills: the root of a selected path, or a root at
  /// or below one. An unrelated root's fill does not hold the search.
  bool MustWaitForFill(const std::shared_ptr<IMftSearchOptions>& pOptions,
                       const std::shared_ptr<IScanRoots>& pRoots);
  /// The options' expression text, trimmed; empty without an expression.
  static std::string ExpressionText(const std::shared_ptr<IMftSearchOptions>& pOptions);
  /// Whether the current run read tables of one of pRoots that the root
  /// does not hold now: its fill ended with other tables. The caller holds
  /// fStartLock, and the fills of pRoots have ended.
  bool RunReadReplacedTables(const std::vector<std::weak_ptr<IHierarchicalRoot>>& pRoots);
  /// Ends the current run: its token is cancelled under the run lock (so no
  /// work of it is queued afterwards) and its followers are let go. Then
  /// the caller cancels the rest (CancelRun).
  void EndRun();
  /// Wakes the waiters of WaitUntilSettled and WaitForState.
  void NotifySettle();
  /// IsSettled; the caller holds fSettleLock.
  bool IsSettledLocked() const;
  /// No start is pending or running and no run's end is being reported.
  bool Idle() const;

  /// Serialises every start (public and posted). Recursive: a state handler
  /// that starts again from inside a start does not lock itself out.
  std::recursive_mutex fStartLock;
  /// Publishes the options; never held across a call out.
  mutable std::mutex fOptionsLock;
  std::shared_ptr<IMftSearchOptions> fSearchOptions; // Guarded by fOptionsLock.
  /// The options of a public Start posted from a worker thread (the latest
  /// wins); taken by the posted start.
  std::shared_ptr<IMftSearchOptions> fPostedOptions; // Guarded by fOptionsLock.

  std::atomic<int32_t> fSearchedItemsCount{0};
  std::atomic<int64_t> fUncheckedNamesCount{0};
  std::atomic<int32_t> fEstimatedItemsCount{0};
  std::atomic<uint64_t> fTickCountBefore{0};

  /// The registry bound to and the observer the roots hold (weakly to us).
  std::mutex fBindLock;
  std::weak_ptr<TMftRoots> fBoundRoots;                          // Guarded by fBindLock.
  std::shared_ptr<detail::TMftSearchRootObserver> fRootObserver; // Guarded by fBindLock.

  /// Orders the queuing of a run's later work, and its work items' reads
  /// of the tables, against the run's end and the check at a fill's end.
  std::mutex fRunLock;
  std::vector<std::weak_ptr<IDisposable>> fRunFollowers; // Guarded by fRunLock.
  /// The tables a work item of the current run read, and the root they are
  /// of (compared only). Weak: tables a refill let go compare as replaced.
  struct TRunRead {
    const IHierarchicalRoot* Root = nullptr;
    std::weak_ptr<IFileDictionary> Files;
    std::weak_ptr<IFolderDictionary> Folders;
  };
  std::vector<TRunRead> fRunReads; // Guarded by fRunLock.

  /// The roots whose fills ended since the last posted start began.
  std::mutex fEndedFillsLock;
  std::vector<std::weak_ptr<IHierarchicalRoot>> fEndedFills; // Guarded by fEndedFillsLock.

  /// The last walk's snapshot of each file table searched (a copy of the
  /// table's references, 4 bytes per entry), so that a run over an
  /// unchanged table copies nothing.
  struct TKeptWalk {
    std::weak_ptr<IFileDictionary> Table;
    std::shared_ptr<const TEntrySnapshot> Snapshot;
  };
  std::mutex fKeptWalksLock;
  std::vector<TKeptWalk> fKeptWalks; // Guarded by fKeptWalksLock.

  /// The owner thread of the posted starts.
  const std::shared_ptr<detail::TSerialExecutor> fOwner;

  /// Settling: pending posted starts, starts running, ends of runs being
  /// reported, and the last run that ended cancelled.
  std::atomic<int> fPendingStarts{0};
  /// The start queued on the owner thread that has not begun: none, one
  /// that starts only when the search waits, or one that starts anyway.
  static constexpr int cQueuedWhenWaiting = 1;
  static constexpr int cQueuedAlways = 2;
  std::atomic<int> fQueuedStart{0};
  std::atomic<int> fRunningStarts{0};
  std::atomic<int> fThreadsDoneRunning{0};
  std::atomic<uint64_t> fStartCount{0};
  mutable std::mutex fSettleLock;
  std::condition_variable fSettleChanged; // Waited on with fSettleLock.
  /// The token of the last run whose pool ended cancelled.
  std::weak_ptr<ICancellationToken> fCancelledRunToken; // Guarded by fSettleLock.
};

/// What a search says of the names it could not check (pCount > 0): "<n>
/// names could not be checked: the regular expression is too complex",
/// translated. Shown in the status bar and written by the driver.
std::string UncheckedNamesText(int64_t pCount);

/// The program's search container: one result list per presenter, with the
/// process's TMftSearch registered for TKnownPresenters::Results. Its roots
/// are the search's (the index-roots registry); disposing the container
/// unregisters its searches and leaves the registry to TMftRoots::FreeInstance.
/// Create with Create. Thread-safe.
class TMftSearchContainer : public TSearchContainer {
public:
  /// Use Create.
  TMftSearchContainer();
  /// A new container with pSearch (nullptr: TMftSearch::Instance) registered
  /// for TKnownPresenters::Results; its result lists follow the index-roots
  /// registry. Raises EResolveException when there is no search.
  static std::shared_ptr<TMftSearchContainer> Create(std::shared_ptr<IMftSearch> pSearch = nullptr);

  /// The registered search's registry (TMftSearch::GetSearchRoots).
  std::shared_ptr<IScanRoots> GetSearchRoots() override;

private:
  std::weak_ptr<IMftSearch> fSearch;
};

} // namespace norvane
