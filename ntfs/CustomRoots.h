// The roots derived from the index root: the change-tracking root of a volume
// (TFileChangeMftRoot: a change monitor over the root applies creations,
// deletions, renames and moves to the tables and re-reads changed entries in
// batches; lost notifications make it rescan), the root filled by walking a folder tree with its
// directory enumerator (TVirtualMftRoot, its fill a tree of parallel work items) and the SharePoint
// root that answers searches remotely instead of holding an index (TVirtualSharepointMftRoot).
#pragma once

#include "ntfs/FileChangeMonitor.h"
#include "ntfs/MftRoot.h"
#include "model/RemoteStorageInterfaces.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace norvane {

class IHierarchicalEnumerator;
class TUpdateAggregator;
template <typename T> class TUpdateQueue;

/// What a change-tracking root's change handling did, and the time it took
/// (microseconds of the threads that did it).
struct TChangeHandlingStatistics {
  int64_t Changes = 0;         ///< Changes applied (as told, or kept through a fill).
  int64_t ApplyMicros = 0;     ///< Applying them (comparisons they needed included).
  int64_t FoldersCompared = 0; ///< Folders compared with the disk.
  int64_t CompareMicros = 0;
  int64_t EntriesReRead = 0; ///< Entries read again in batches.
  int64_t ReReadMicros = 0;
  int64_t Rescans = 0;
  int64_t RescanMicros = 0; ///< From a rescan's start to the end of its fill.

  /// The counts since pBefore (a snapshot of the same root).
  TChangeHandlingStatistics Since(const TChangeHandlingStatistics& pBefore) const;
  void Add(const TChangeHandlingStatistics& pOther);
};

/// An index root that follows its volume's changes after the fill. While the
/// state holds 0x400 a change monitor watches the root path; each change is
/// applied to the tables on the monitor thread (creations, deletions with
/// everything below a folder, renames, moves between folders, folder renames
/// with every folder path below re-keyed) and content changes are re-read in
/// batches on a worker (at most one batch at a time, 500 ms apart). Changes
/// reported during a fill are kept and applied once the fill's tables are
/// complete. Lost notifications (overflow, an ended watch, a restart) and a
/// change that fails to apply mark the root "needs rescan" and start a fresh
/// fill. Entries are re-read from the mounted file system (statx), which is
/// always current. The paths of the change handling (the methods below that
/// take one) are in the index's form (IndexPathOf); the kernel's paths
/// enter through OnFileChange and OnOverflow. Thread-safe.
class TFileChangeMftRoot : public THierarchicalMftRoot, public IFileChangeMftRoot {
public:
  /// The index root's construction, numbering from 0x80000000, the default
  /// excludes (the user's configuration and data folders, each with a
  /// trailing "/").
  explicit TFileChangeMftRoot(const std::string& pPath, TNotifyEvent pWorkDoneEvent = {},
                              bool pFillAsync = true);
  explicit TFileChangeMftRoot(const TResolveArgs& pArgs);
  ~TFileChangeMftRoot() override;

  /// The next invented record number (atomic increment). Thread-safe.
  int64_t NextUID();
  /// The index root's reset, then the numbering starts again at 0x80000000
  /// and the folder dictionary and the changes kept during a fill are dropped.
  void ResetState() override;
  /// The watch follows the state, then the state is replaced: 0x8 frees the
  /// monitor; 0x400 watches the root path (once) and enables the monitor
  /// (blocking until its watches are open); a state without 0x400 after one
  /// with it disables the monitor and empties its list. Not from the
  /// monitor's own thread.
  void SetRootState(TRootStates pStates) override;
  /// Stops the monitor, drops queued re-reads, ends the batch and rescan
  /// runners for good, then the index root's dispose.
  void Dispose() override;

  /// The monitor, created on first call (nullptr once disposed): not
  /// synchronized, filter names, attributes, size, last write and creation;
  /// its OnChange is OnFileChange, its OnOverflow OnOverflow.
  TVellFileChangeMonitor* GetChangeNotifier();
  /// Whether the monitor is enabled over the root path. Thread-safe.
  bool IsWatching() const { return fWatching.load(std::memory_order_acquire); }

  /// A change from the monitor (its thread). Ignored when disposed, for the
  /// kinds dcFolderModified and dcRenamedOldName, and for a path that
  /// IsChangeAllowed refuses; kept while the fill runs; else applied. A
  /// change that raises marks the root "needs rescan" (logged) and the
  /// monitor goes on. Never raises.
  void OnFileChange(TDirectoryChangeAction pKind, const std::string& pPath,
                    const std::string& pOldPath);
  /// Notifications below pDirectory may be lost: the root is marked "needs
  /// rescan" and a fresh fill starts on a worker (the watch stays on). For
  /// wlNotWatched (a folder without a watch) the root says so once and
  /// compares that folder's tree with the disk instead.
  void OnOverflow(const std::string& pDirectory, TDirectoryWatchLoss pReason);
  /// Applies one change to the tables (see the class). A path that no
  /// longer exists is not added. Raises what the tables raise.
  void ApplyFileChange(const TFileChangeMonitorData& pData);
  /// Removes the entry of pPath; for a folder also every folder and file
  /// below it. Nothing when the path is not in the index.
  void DeleteChangedItem(const std::string& pPath);
  /// The record number of the folder at pPath (5 for the root path); false
  /// (-1) when the index holds no such folder. Builds the folder dictionary
  /// on first use.
  bool TryGetFolderRecordNumber(const std::string& pPath, int64_t& pRecord);
  /// Queues a re-read of the entry of pPath (a file or folder of folder
  /// pParent) and triggers the batch. Nothing is merged.
  void EnqueueUpdate(int64_t pParent, const std::string& pPath);
  /// The batch: re-reads every queued entry in queue order, at the path the
  /// index holds its folder at now (so a re-read follows the folder's moves),
  /// through a single-object enumerator. A path that cannot be read is
  /// logged (".TryChangeItem error: ") and the rest of the batch still runs.
  void ProcessUpdateQueue();
  /// The folder pFolder (a record of the index) may not match the disk: a
  /// change below it could not be applied for sure (its path was gone by
  /// then, moved with a folder above it or again; its entry could not be
  /// read). Its entries are compared with the disk soon (see
  /// ReconcileUncertainFolders). Thread-safe.
  /// With pDeep every folder below it is compared too (changes told under
  /// a path the index could not place may have happened anywhere below).
  void MarkFolderUncertain(int64_t pFolder, bool pDeep = false);
  /// Compares each folder marked uncertain with what the disk holds there
  /// now: entries gone are removed, entries new are added (a folder with
  /// what it holds), files both hold are read again. A folder whose path
  /// is not there yet (a move of it is still on its way) waits for the next
  /// run; after cMaxReconcileTries runs the root rescans instead. The disk
  /// is listed (and the files read) without the change lock, which changes
  /// need meanwhile; a listing is applied only while its folder is where it
  /// was listed, unchanged on disk and untouched by changes since, else the
  /// folder is listed again on the next run. Runs on a worker after a mark;
  /// thread-safe.
  void ReconcileUncertainFolders();
  /// Number of folders marked uncertain and not compared yet. Thread-safe.
  size_t UncertainFolderCount();
  /// Runs (500 ms apart) that a marked folder waits for its path before the
  /// whole root is read again.
  static constexpr int cMaxReconcileTries = 40;
  /// Listings of a folder found changed by the time they were applied
  /// before it is compared under the change lock (a folder that never
  /// rests still gets compared).
  static constexpr int cMaxRelists = 3;

  /// True from a loss of notifications (or a failed change) until the
  /// rescan it caused has started. Thread-safe.
  bool NeedsRescan() const { return fNeedsRescan.load(std::memory_order_acquire); }
  /// Rescans now on the calling thread: cancel, reset, the watch kept on,
  /// a fresh fill (asynchronous roots return while it runs).
  void Rescan();
  /// Number of rescans started since construction (lost notifications).
  int64_t RescanCount() const { return fRescanCount.load(std::memory_order_acquire); }
  /// What the change handling did since construction. Thread-safe.
  TChangeHandlingStatistics GetChangeStatistics() const;

  void SetFileChangeExcludes(const std::vector<std::string>& pExcludes) override;
  std::vector<std::string> GetFileChangeExcludes() override;
  /// False for an empty path and for a path strictly below an exclude;
  /// true otherwise (also without excludes).
  bool IsChangeAllowed(const std::string& pPath);

  /// The entry of pPath (a file or folder in folder pParent): its record read
  /// from the volume, carrying the name under which it was reported; the
  /// fallback entry when it cannot be read. Never raises for an unreadable
  /// path.
  virtual void FillItemData(TMftItemData& pItem, int64_t pParent, const std::string& pPath,
                            bool pIsFolder);
  /// The entry of a path that cannot be read: dates 1 tick, a new invented
  /// number, attributes 0x10 for a folder else 0, sizes not computed yet,
  /// hard links not counted (-1), the name of the path.
  void CreateFallbackItemData(TMftItemData& pItem, const std::string& pPath, int64_t pParent,
                              bool pIsFolder);
  /// FillItemData, then the root's add (the change handling's add); the
  /// new entry's record number. A folder whose record the index holds at
  /// another path is taken as moved here: the folder paths at and below the
  /// old one are re-keyed to the new one, and that folder and every folder
  /// below it are compared with the disk (the number may be a deleted
  /// folder's, given again).
  int64_t AddChangedItem(int64_t pParent, const std::string& pPath, bool pIsFolder);

  /// The default excludes of this machine.
  static std::vector<std::string> DefaultFileChangeExcludes();

  /// Whether the index's names are foreign names in their escaped form
  /// (foundation/PathRules.h), as the volume's records give them: true
  /// here; an index filled by walking folders holds the kernel's names.
  virtual bool IndexNamesAreEscaped() const { return true; }
  /// The index form of pNativePath, a path the kernel reports: each name
  /// below the root path escaped where the index holds escaped names (a
  /// kernel name is always a native name, so this is exact and reversible);
  /// a path outside the root stays as it is.
  std::string IndexPathOf(const std::string& pNativePath) const;
  /// The path on disk of pIndexPath, a path in the index's form (the
  /// inverse of IndexPathOf); empty when a name below the root is no native
  /// name: no file of the system is that entry.
  std::string DiskPathOf(const std::string& pIndexPath) const;

  /// A folder of the running fill (pRecord in its tables) that could not be
  /// listed because it was gone from its path (moved or removed while the
  /// fill walked): compared with the disk once the fill has ended and the
  /// changes kept meanwhile are applied. Thread-safe.
  void FolderNotRead(int64_t pRecord);

  /// The $MFT reader of the index root; changes reported from here on are
  /// kept until the fill's tables are complete.
  std::shared_ptr<IWorkItem>
  CreateFillWorkItem(const std::shared_ptr<TMftFillSession>& pSession) override;

protected:
  /// The index root's completion, then the changes kept during the fill are
  /// applied (their paths as they are now).
  void FillCompleted(TMftFillSession& pSession) override;
  /// From now on changes are kept until FillCompleted (a fill starts).
  void BeginKeepingChanges();

private:
  /// A re-read: the entry pName of folder pParent, read where the index
  /// holds that folder when the batch runs (it may have moved since).
  struct TQueuedUpdate {
    int64_t Parent = -1;
    std::string Name;
  };
  using TFolderPaths = std::map<std::string, int64_t>;

  /// Stops the watch; pFree frees the monitor for good (the root is being
  /// disposed): no monitor is made again.
  void StopMonitor(bool pFree);
  /// Under fMonitorLock.
  TVellFileChangeMonitor* ChangeNotifierLocked();
  void RequestRescan(const std::string& pWhy);
  /// A rescan's fill has begun (or could not): changes are kept only while
  /// it runs; kept ones are applied once it has ended.
  void EndRescanKeeping();
  /// Under fChangeLock: the changes kept during a fill, applied in order.
  void ApplyKeptChanges();
  /// Under fChangeLock.
  TFolderPaths* GetFolderDictionary();
  void ApplyCreate(const TFileChangeMonitorData& pData, int64_t pParent, bool pIsFolder);
  void ApplyRename(const TFileChangeMonitorData& pData, int64_t pParent);
  void ApplyFolderRename(const TFileChangeMonitorData& pData, int64_t pParent);
  /// Adds what lies below the new folder pPath (record pRecord) that the
  /// index does not hold yet: a folder moved in or made with contents.
  void AddFolderContents(const std::string& pPath, int64_t pRecord);
  /// Removes the folder pRecord at pPath with every folder and file below.
  void RemoveFolderTree(const std::string& pPath, int64_t pRecord);
  /// Marks the nearest folder at or above the folder of pPath that the
  /// index holds (nothing outside the root). Under fChangeLock.
  void MarkParentUncertain(const std::string& pPath);
  /// Marks the folder pPath and every folder below it that the index holds.
  void MarkTreeUncertain(const std::string& pPath);
  /// The folder pRecord at the index path pKey and every folder the index
  /// holds below it. Under fChangeLock.
  std::vector<int64_t> FolderTreeRecords(int64_t pRecord, const std::string& pKey);
  /// Compares the folder pRecord with the disk: entries gone are removed,
  /// entries new are added (a folder with what it holds); with pReadHeld
  /// the files both hold are read again. False when its path holds no
  /// folder now. Under fChangeLock.
  bool ReconcileFolder(int64_t pRecord, bool pReadHeld = true);
  /// What the index holds in the folder pRecord at pKey and pNames (name ->
  /// is a folder) does not: files go, folders go with their trees. Under
  /// fChangeLock.
  void RemoveEntriesNotListed(int64_t pRecord, const std::string& pKey,
                              const std::map<std::string, bool>& pNames);
  /// The folder paths at and below pOldKey lie below pNewKey now (a folder
  /// moved). Under fChangeLock.
  void RekeyFolderPaths(const std::string& pOldKey, const std::string& pNewKey);
  bool Stopped();
  /// The index path of the entry pName of folder pParent where the index
  /// holds that folder now; empty when it holds no such folder.
  std::string EntryPath(int64_t pParent, const std::string& pName);
  /// Whether a change is kept for the end of a fill instead of applied now:
  /// a fill runs whose tables are not complete, or a rescan resets them.
  bool KeepsChanges();
  /// What the disk holds at the index path pPath now (links not followed):
  /// 0 nothing, 1 a file (or anything but a folder), 2 a folder.
  int ObjectKindAt(const std::string& pPath) const;
  /// Whether the folder that held the index path pPath is gone from its
  /// place: moved (or removed) itself or with a folder above it. While it
  /// is there, an entry gone from it was removed or renamed there, which its
  /// own notice tells.
  bool FolderOfPathGone(const std::string& pPath) const;
  /// The names of the folder at the index path pPath on disk now, in the
  /// index's form, with whether each is a folder (links not followed);
  /// false when it cannot be listed.
  bool ListDiskFolder(const std::string& pPath, std::map<std::string, bool>& pNames) const;

  /// A folder's entries as the disk held them, read without fChangeLock (a
  /// folder listed through FUSE would hold every change back meanwhile).
  struct TDiskListing;
  enum class TListingApplied { Applied, NotPlaced, ChangedMeanwhile };
  /// The folder pRecord at pKey, listed and its files read. Not under
  /// fChangeLock.
  void ReadDiskListing(TDiskListing& pListing);
  /// ReconcileFolder with a listing made before: applied only while the
  /// folder is still at its key in the index and on disk as it was listed,
  /// and no change was applied to it meanwhile. Under fChangeLock.
  TListingApplied ApplyDiskListing(const TDiskListing& pListing);

  std::atomic<int64_t> fUIDCounter{kFirstVirtualRecordNumber - 1};
  std::atomic<bool> fWatching{false};
  std::atomic<bool> fNeedsRescan{false};
  std::atomic<bool> fKeepWatchOnReset{false};
  std::atomic<bool> fSaidNotWatched{false}; // The folders without a watch were told of.
  std::atomic<int64_t> fRescanCount{0};
  /// The figures of GetChangeStatistics.
  struct TStatisticsCounters {
    std::atomic<int64_t> Changes{0}, ApplyMicros{0}, FoldersCompared{0}, CompareMicros{0},
        EntriesReRead{0}, ReReadMicros{0}, RescanMicros{0};
  };
  mutable TStatisticsCounters fStatistics;
  /// When the running rescan began (steady clock, microseconds); 0: none.
  std::atomic<int64_t> fRescanStartMicros{0};
  mutable std::mutex fExcludesLock;
  std::vector<std::string> fFileChangeExcludes; // Guarded by fExcludesLock.

  /// Serialises start, stop and freeing of the monitor; never taken on the
  /// monitor thread.
  std::mutex fMonitorLock;
  std::unique_ptr<TVellFileChangeMonitor> fChangeNotifier; // Guarded by fMonitorLock.
  bool fMonitorFreed = false; // Guarded by fMonitorLock; set when the root is disposed.
  /// fChangeNotifier for a stop that cannot wait for fMonitorLock: a start
  /// holds that lock while its watches open. Set and cleared with
  /// fMonitorLock held too; the monitor is not freed while this is held.
  std::mutex fInterruptLock;
  TVellFileChangeMonitor* fInterruptible = nullptr; // Guarded by fInterruptLock.

  /// Serialises the application of changes (monitor thread, end of a fill).
  std::recursive_mutex fChangeLock;
  std::unique_ptr<TFolderPaths> fFolderDictionary;  // Guarded by fChangeLock.
  std::vector<TFileChangeMonitorData> fKeptChanges; // Guarded by fChangeLock.
  bool fFillApplied = false;                        // Guarded by fChangeLock.
  bool fKeptOverflow = false;                       // Guarded by fChangeLock.
  bool fRescanning = false; // A rescan resets the tables; guarded by fChangeLock.
  std::vector<int64_t> fFoldersNotRead;             // Of the running fill; guarded by fChangeLock.
  struct TUncertainMark {
    int Tries = 0;     // Runs waited for the folder's place.
    bool Deep = false; // Every folder below it is compared too.
    int Relists = 0;   // Listings found changed by the time they were applied.
  };
  std::map<int64_t, TUncertainMark> fUncertainFolders; // By record; guarded by fChangeLock.
  /// Listings of the comparison made now without fChangeLock, and the index
  /// paths of the folders (and entries) that changes applied meanwhile
  /// touched: a listing of one of them may be older than the index. Guarded
  /// by fChangeLock.
  int fListingsInFlight = 0;
  std::set<std::string> fTouchedWhileListing;
  /// Counts the resets of the tables (a listing meant the old ones). Guarded
  /// by fChangeLock.
  uint64_t fTablesGeneration = 0;

  std::mutex fAggregatorLock;
  std::shared_ptr<TUpdateQueue<TQueuedUpdate>> fUpdateQueue; // Guarded by fAggregatorLock.
  std::shared_ptr<TUpdateAggregator> fUpdateAggregator;      // Guarded by fAggregatorLock.
  std::shared_ptr<TUpdateAggregator> fRescanAggregator;      // Guarded by fAggregatorLock.
  std::shared_ptr<TUpdateAggregator> fReconcileAggregator;   // Guarded by fAggregatorLock.
};

/// An index filled by walking a source (a folder tree, a WebDAV share) with
/// its directory enumerator: one work item per folder level, run in parallel
/// on the root's fill pool; every entry gets NextUID, the root folder is 5.
/// An unreadable folder ends only its own level and leaves one scan error
/// entry. Paths compare byte for byte (native folders keep their case). A
/// native walk stays on the file systems of its root path, as "find -xdev"
/// does: a mount point below it is listed but not entered (another volume,
/// a location of its own, or a bind mount that would list a folder twice).
class TVirtualMftRoot : public TFileChangeMftRoot, public virtual IVirtualMftRoot {
public:
  using TFileChangeMftRoot::TFileChangeMftRoot;

  int64_t NextUID() override { return TFileChangeMftRoot::NextUID(); }
  /// The enumerator of the root path from the enumerator factory (wildcards
  /// handled, the settings' enumerator flags) in a TVirtualMftRootWorkItem
  /// for folder 5. Raises what the factory raises (the fill then fails).
  std::shared_ptr<IWorkItem>
  CreateFillWorkItem(const std::shared_ptr<TMftFillSession>& pSession) override;
  /// Always false: there is no $MFT to read single records from.
  bool ReadMftItemByNumber(int64_t pRecordNumber, TMftItemData& pItem) override;
  /// -1: nothing to estimate from.
  int64_t GetLastMftRecordNumberInUse() override { return -1; }
  /// The entry from a single-object enumerator of the path; the fallback
  /// entry when it cannot be read.
  void FillItemData(TMftItemData& pItem, int64_t pParent, const std::string& pPath,
                    bool pIsFolder) override;
  std::shared_ptr<IStringEqualityComparer> GetPathComparer() override;
  /// False: the walk stores the kernel's names as they are.
  bool IndexNamesAreEscaped() const override { return false; }
};

/// The fill of one folder level of an enumeration-filled root: each child
/// gets NextUID and is added; each sub-folder gets a work item of its own on
/// the root's fill pool. Pauses (100 ms steps) and cancellation are checked
/// before every entry and before a child is queued. An error in a sub-folder
/// ends that level with one scan error entry; an error in the root folder's
/// level fails the fill.
class TVirtualMftRootWorkItem : public TBasicWorkItem {
public:
  /// The folders not entered (mount points below the root path).
  using TSkippedFolders = std::set<std::string>;

  /// pFolderPath is the walked folder's path (its scan error names it):
  /// empty for the root folder.
  TVirtualMftRootWorkItem(std::shared_ptr<TVirtualMftRoot> pRoot,
                          std::shared_ptr<TMftFillSession> pSession,
                          std::shared_ptr<IHierarchicalEnumerator> pEnumerator, int64_t pParentUID,
                          std::shared_ptr<const TSkippedFolders> pSkipped = nullptr,
                          std::string pFolderPath = {});
  void DoWork() override;

  /// The number of the entry added last (-1 before the first).
  int64_t GetUID() const { return fUID.load(std::memory_order_acquire); }

private:
  /// The scan error entry of this level (its folder and the message); a
  /// folder gone from its path meanwhile is no error of access: the root
  /// compares it with the disk after the fill instead.
  void AddLevelError(const std::string& pMessage);
  /// Waits while paused; true when the item or the fill was canceled.
  bool Stopped();

  const std::shared_ptr<TVirtualMftRoot> fRoot;
  const std::shared_ptr<TMftFillSession> fSession;
  const std::shared_ptr<IHierarchicalEnumerator> fEnumerator;
  const int64_t fParentUID;
  const std::shared_ptr<const TSkippedFolders> fSkipped;
  const std::string fFolderPath;
  std::atomic<int64_t> fUID{-1};
};

/// A SharePoint library as a root: no index is copied; searches run remotely
/// through the library's search service. Filled (0x1000) from construction;
/// Scan does nothing. Without a SharePoint source registered, the enumerators
/// are absent (nullptr) and searches of the root report that. Thread-safe.
class TVirtualSharepointMftRoot : public TBaseRoot,
                                  public IHasSearchEnumerator,
                                  public IRemoteStorageServiceProvider,
                                  public IRefreshable {
public:
  /// {IScanRoots, enumerator, path}: the work-done event from the owner's
  /// IRefreshEvent; 0x1 cleared, 0x1000 set.
  explicit TVirtualSharepointMftRoot(const TResolveArgs& pArgs);

  std::shared_ptr<IHierarchicalElement> GetRootElement() override;
  /// vt_ProtocolPrefix "sharepoint:", vt_PathDelimiter "/", else the base's.
  std::string GetFormattedString(const TShellColumnId& pColumn) override;
  /// For no item the root enumerator; else the base's.
  std::shared_ptr<IHierarchicalEnumerator>
  CreateEnumeratorForPath(THierarchicalEnumeratorFlags pFlags,
                          const std::shared_ptr<IHierarchicalBase>& pItem) override;
  /// Nothing to fill: the state stays as it is.
  void Initialize() override {}
  void Scan() {}
  /// The work-done event with this root as sender, when set.
  void Refresh(bool pFlag) override;
  /// The search of every name below pPath through the library's search
  /// service; nullptr when the root's enumerator has no SharePoint service.
  std::shared_ptr<IHierarchicalEnumerator> GetSearchEnumerator(const std::string& pPath) override;
  /// The search below pPath for pRemoteQuery (the query's remote text, empty:
  /// every name): a TSharePointSearchEnumerator over the Graph search of the
  /// library's storage service. What the search raises (no Graph for the
  /// host, a refused sign-in, an error answer) goes to the caller.
  std::shared_ptr<IHierarchicalEnumerator> GetSearchEnumerator(const std::string& pPath,
                                                               const std::string& pRemoteQuery) override;
  /// The storage service of the root's enumerator; nullptr without one.
  std::shared_ptr<IRemoteStorageService> GetRemoteStorageService() override;

protected:
  bool Fill() override { return true; }

private:
  TNotifyEvent fWorkDoneEvent;
};

} // namespace norvane
