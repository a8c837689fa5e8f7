// The index root of one NTFS volume (TMftRoot): it owns the volume's tables,
// fills them with one scan of the $MFT on a worker pool of its own, reports
// progress and state, builds full paths from record numbers and tells its
// observers when a fill has ended. THierarchicalMftRoot adds the sub-folder
// table the directory enumerators walk. The change-tracking and the
// enumeration-filled roots (ntfs/CustomRoots.h) derive from these; the roots
// registry (ntfs/Roots.h) makes them.
#pragma once

#include "concurrency/GenericsObservable.h"
#include "concurrency/NotifyEvent.h"
#include "concurrency/ThreadingPool.h"
#include "concurrency/ThreadingWorkItems.h"
#include "model/RemoteStorageInterfaces.h"
#include "model/roots/Root.h"
#include "model/roots/RootRegistry.h"
#include "model/search/SearchInterfaces.h"
#include "ntfs/NtfsInterfaces.h"
#include "platform/MemoryPages.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

struct TMftItemData;
class TMftRoot;

/// One fill of a root: its tables, its cancellation token and its figures.
/// Every work item of the fill holds the session; when the last one lets go
/// (it ended, failed, or the pool dropped it unrun) the session ends the fill
/// on the root, exactly once. A fill that a refill replaced ends without
/// touching the newer fill's state. Thread-safe.
class TMftFillSession {
public:
  TMftFillSession(uint64_t pGeneration, std::shared_ptr<ICancellationIndicator> pToken,
                  std::shared_ptr<IFolderDictionary> pFolders,
                  std::shared_ptr<IFileDictionary> pFiles,
                  std::shared_ptr<ISubFolderDictionary> pSubFolders,
                  std::weak_ptr<IWorkerThreadPool> pPool);

  uint64_t Generation() const noexcept { return fGeneration; }
  const std::shared_ptr<ICancellationIndicator>& Token() const noexcept { return fToken; }
  bool IsCanceled() const { return fToken && fToken->IsCancellationRequested(); }
  const std::shared_ptr<IFolderDictionary>& Folders() const noexcept { return fFolders; }
  const std::shared_ptr<IFileDictionary>& Files() const noexcept { return fFiles; }
  /// nullptr for a root without sub-folder table.
  const std::shared_ptr<ISubFolderDictionary>& SubFolders() const noexcept { return fSubFolders; }
  /// The fill pool (held weakly: a pool thread may end the session); nullptr
  /// for a fill on the calling thread or once the pool was released.
  std::shared_ptr<IWorkerThreadPool> Pool() const { return fPool.lock(); }

  /// Keeps the first failure of the fill (later ones are logged only).
  void SetError(const std::string& pMessage);
  std::string GetError() const;
  bool Failed() const;

  std::atomic<int64_t> RecordsRead{0};
  std::atomic<int64_t> TornRecords{0};
  std::atomic<int64_t> SkippedRecords{0};
  std::atomic<int64_t> Entries{0};

  /// The heaps grow in steps of pBytes (THeapGrowthSteps) until the
  /// session goes, which is after the fill's end was told: giving the
  /// memory freed meanwhile back (a trim of every heap, milliseconds after
  /// a fill of a million entries) is then no part of the fill that anyone
  /// waits for. Once, from the fill's thread.
  void HoldHeapGrowthSteps(size_t pBytes) {
    if (!fHeapSteps)
      fHeapSteps.emplace(pBytes);
  }
  /// Keeps pLeftovers, memory the fill is done with, until the session
  /// goes (after the fill's end was told): freeing it (the parsers' entry
  /// lists of a million entries, a millisecond of unmapping) is then no
  /// part of the fill that anyone waits for. From the fill's thread.
  void FreeAfterEnd(std::shared_ptr<const void> pLeftovers) {
    fLeftovers.push_back(std::move(pLeftovers));
  }

private:
  std::optional<THeapGrowthSteps> fHeapSteps;
  // Freed before the heaps' growth steps end, which then gives them back.
  std::vector<std::shared_ptr<const void>> fLeftovers;
  const uint64_t fGeneration;
  const std::shared_ptr<ICancellationIndicator> fToken;
  const std::shared_ptr<IFolderDictionary> fFolders;
  const std::shared_ptr<IFileDictionary> fFiles;
  const std::shared_ptr<ISubFolderDictionary> fSubFolders;
  const std::weak_ptr<IWorkerThreadPool> fPool;
  mutable std::mutex fLock;
  std::string fError; // Guarded by fLock.
};

/// The index root of one NTFS volume (or the base of the enumeration-filled
/// roots). See IMftRoot for the operations; the state bits are those of
/// mft_state. Thread-safe: tables are read while a fill writes them, the
/// state changes only by atomic include and exclude.
///
/// Fill outcome: a completed fill sets 0x1000 and tells the root observers
/// (tvoFinished); a canceled one sets neither; a failed one (unreadable
/// volume, I/O error, corrupt $MFT) sets neither, keeps the error (vt_Error,
/// GetLastFillError, one scan error entry) and clears 0x2 all the same, so a
/// later Scan retries.
class TMftRoot : public TBaseRoot,
                 public virtual IMftRoot,
                 public IProgressive,
                 public IRefreshable,
                 public IRootObservable {
public:
  /// A root over pPath (a mount point, "vdisk:" path or folder; for http(s)
  /// and WebDAV paths the prefix is "webdav:", else "file:"); the path gains
  /// a trailing "/". No table exists before the first fill.
  explicit TMftRoot(const std::string& pPath, TNotifyEvent pWorkDoneEvent = {},
                    bool pFillAsync = true);
  /// The container's arguments {IScanRoots, enumerator, path}; fills
  /// asynchronously, no work-done event.
  explicit TMftRoot(const TResolveArgs& pArgs);
  ~TMftRoot() override;

  // --- IMftRoot ---------------------------------------------------------
  std::shared_ptr<IHierarchicalRoot> GetHierarchicalRoot() override;
  std::string GetPath() override { return TBaseRoot::GetPath(); }
  TRootStates GetRootState() override { return TBaseRoot::GetRootState(); }
  void AuthenticateRemoteStorage() override;
  /// Adds to the tables of the current fill (nothing before the first).
  void AddItem(const TMftItemData& pItem) override;
  /// AddItem for an entry whose folder may hold its name already: a file
  /// takes the place of the held one in one step (IFileDictionary::
  /// ReplaceItem); a folder is added.
  void ReplaceItem(const TMftItemData& pItem, bool pKeepRecordNumber);
  std::shared_ptr<IFolderDictionary> GetFolders() override;
  std::shared_ptr<IFileDictionary> GetFiles() override;
  void AddError(const std::shared_ptr<IHierarchicalObject>& pItem) override;
  std::vector<std::shared_ptr<IHierarchicalObject>> GetScanErrors() override;
  int32_t GetEstimatedFileCount() override;
  int32_t GetEstimatedFolderCount() override;
  std::shared_ptr<ICancellationIndicator> GetCancellationToken() override;
  /// A record that the folder table does not hold is read from the volume
  /// (a folder the fill has not reached yet); one that is no folder breaks
  /// the chain, so no path runs through a file.
  std::string GetFullPathOfRecord(int64_t pRecordNumber, const std::string& pSuffix) override;
  std::shared_ptr<const TIndexReachability> GetReachability() override;
  /// Ends the current fill now (the synchronous fill calls it); a second
  /// call for the same fill does nothing.
  void ScanFinished() override;
  std::shared_ptr<IWorkerThreadPool> GetScanThreads() override;
  void Scan() override;
  bool WaitForScan(uint64_t pTimeoutMs = INFINITE_WAIT) override;
  std::string GetLastFillError() override;
  TMftFillStatistics GetFillStatistics() override;

  // --- IHierarchicalRoot / TBaseRoot -------------------------------------
  /// Scan, then waits for its end: the registry's initial fill is complete
  /// (or failed, with vt_Error set) when this returns.
  void Initialize() override;
  void Cancel() override;
  /// Cancel, the root observers end, the base's dispose, the volume's cache
  /// entry is dropped.
  void Dispose() override;
  std::shared_ptr<IHierarchicalElement> GetRootElement() override;
  /// vt_ProtocolPrefix, vt_PathDelimiter, vt_Error (the fill error first),
  /// RootVolumeColumn (the label of the volume the root lies on; empty for
  /// a "vdisk:" image); else the base's text.
  std::string GetFormattedString(const TShellColumnId& pColumn) override;
  /// NTFS volumes ignore case; roots over native folders keep it.
  std::shared_ptr<IStringEqualityComparer> GetPathComparer() override;

  // --- IProgressive, IRefreshable ------------------------------------------
  /// Entries found against the estimated total, in percent (may exceed 100);
  /// 100 without an estimate.
  int GetProgress() override;
  /// Cancel, ResetState, Scan, then the work-done event.
  void Refresh(bool pFlag) override;

  // --- IRootObservable (observers of the root itself) -----------------------
  using TBaseRoot::NotifyObservers;
  using TBaseRoot::Subscribe;
  using TBaseRoot::Unsubscribe;
  void Subscribe(const std::shared_ptr<IRootObserver>& pObserver) override;
  void Unsubscribe(const std::shared_ptr<IRootObserver>& pObserver) override;
  uint64_t ReserveSequence() override { return TBaseRoot::ReserveSequence(); }
  void NotifyObservers(const std::shared_ptr<IHierarchicalRoot>& pRoot,
                       TElementOperation pOperation) override;
  void NotifyObservers(const std::shared_ptr<IHierarchicalRoot>& pRoot,
                       TElementOperation pOperation, uint64_t pSequence) override;

  // --- Virtual operations of the index roots ------------------------------
  /// The work item that fills the tables of pSession (the $MFT reader here).
  virtual std::shared_ptr<IWorkItem>
  CreateFillWorkItem(const std::shared_ptr<TMftFillSession>& pSession);
  /// One record read through the volume; true when it has a name.
  virtual bool ReadMftItemByNumber(int64_t pRecordNumber, TMftItemData& pItem);
  /// -1 when the volume cannot be read.
  virtual int64_t GetLastMftRecordNumberInUse();
  /// State 0x201, estimated counts not looked up.
  virtual void ResetState();

  /// Adds one entry to the tables of pSession (the fill's add). Thread-safe.
  void AddItemTo(TMftFillSession& pSession, const TMftItemData& pItem);
  /// AddItemTo for each of pItems, in order, runs of files in one call of
  /// the file table; the items' attributes become those indexed.
  void AddItemsTo(TMftFillSession& pSession, std::span<TMftItemData> pItems);
  /// The session of the running fill; nullptr when none runs.
  std::shared_ptr<TMftFillSession> CurrentSession() const;
  bool FillsAsynchronously() const noexcept { return fFillAsync; }
  std::string GetProtocolPrefix() const { return fProtocolPrefix; }
  /// The storage service registered in the global container under
  /// "IRemoteStorageService" + the protocol prefix, made with the root path;
  /// nullptr when none is registered. Looked up once.
  std::shared_ptr<IRemoteStorageService> GetRemoteStorageService();
  /// The root path is an http(s) URL or a WebDAV path.
  bool IsWebPath() const;
  /// The root path without its trailing delimiter ("vdisk:" kept): what the
  /// volume layer and the enumerators open.
  std::string VolumePath() const;

protected:
  /// The sub-folder table of the current (or last) fill; nullptr for none.
  std::shared_ptr<ISubFolderDictionary> GetSubFolderTable() const;
  /// Not used: Initialize and Scan run the fill.
  bool Fill() override;
  /// New tables for a fill (the estimated counts size them).
  virtual void PrepareTables(std::shared_ptr<IFolderDictionary>& pFolders,
                             std::shared_ptr<IFileDictionary>& pFiles,
                             std::shared_ptr<ISubFolderDictionary>& pSubFolders);
  /// What a derived root does after a completed fill (before observers hear
  /// of it): the hierarchical root fills its sub-folder table here.
  virtual void FillCompleted(TMftFillSession& pSession);
  /// The next fill reads into tables of its own while the current ones stay
  /// in place (searches go on reading them); they are replaced at once when
  /// it has completed, before FillCompleted. A fill that fails or is
  /// canceled leaves them as they were. For a root that reads itself again
  /// while it is in use, so that it is never seen half read. Thread-safe.
  void FillNextAside();
  /// The tables of pSession, a completed fill aside, replace the current
  /// ones (EndFill does it after FillCompleted; a derived root may do it
  /// earlier in its FillCompleted, once the tables are whole). Nothing for
  /// any other fill, or once done.
  void InstallAsideTables(TMftFillSession& pSession);

private:
  friend class TMftRootWorkItem;
  /// The end of the fill of pSession: runs once per session (see
  /// TMftFillSession). Never raises.
  void EndFill(TMftFillSession& pSession);
  /// A session whose end calls EndFill when its last holder lets go.
  std::shared_ptr<TMftFillSession> MakeSession(uint64_t pGeneration,
                                               std::shared_ptr<ICancellationIndicator> pToken);
  void StoreEstimatedCounts(int64_t pFiles, int64_t pFolders);
  void LookUpEstimatedCounts();
  /// Writes the debugger line of a fill's start.
  void WriteStartLine();
  /// The kept answer for these tables, decided again as GetReachability
  /// says (GetReachability without the fill check).
  std::shared_ptr<const TIndexReachability>
  ReachabilityOf(const std::shared_ptr<IFolderDictionary>& pFolders,
                 const std::shared_ptr<IFileDictionary>& pFiles);

  const std::string fProtocolPrefix;
  const bool fFillAsync;
  const TNotifyEvent fWorkDoneEvent;
  const std::shared_ptr<TObservable<std::shared_ptr<IHierarchicalRoot>>> fRootObservers;
  std::atomic<int64_t> fEstimatedFileCount;
  std::atomic<int64_t> fEstimatedFolderCount;
  std::atomic<int64_t> fTotalObjectsFound{0};
  std::atomic<int64_t> fScanStart{0};
  /// Generation of the newest fill; a session of an older one is stale.
  std::atomic<uint64_t> fGeneration{0};
  std::atomic<bool> fRemoteAuthenticated{false};

  /// Orders the start of a fill (0x2 in, generation) with the end of one.
  std::mutex fBracketLock;
  mutable std::mutex fLock;
  /// The tables of the current (or last) fill; the session holds them too.
  std::shared_ptr<IFolderDictionary> fFolders;       // Guarded by fLock.
  std::shared_ptr<IFileDictionary> fFiles;           // Guarded by fLock.
  std::shared_ptr<ISubFolderDictionary> fSubFolders; // Guarded by fLock.
  /// Held weakly: the session ends when its work items let go of it.
  std::weak_ptr<TMftFillSession> fRunningSession;               // Guarded by fLock.
  /// FillNextAside was called; the generation of the fill that took it.
  bool fFillNextAside = false;                                  // Guarded by fLock.
  uint64_t fAsideGeneration = 0;                                // Guarded by fLock.
  uint64_t fEndedGeneration = 0;                                // Guarded by fLock.
  std::shared_ptr<IWorkerThreadPool> fScanThreads;              // Guarded by fLock.
  std::vector<std::shared_ptr<IHierarchicalObject>> fErrors;    // Guarded by fLock.
  std::string fLastFillError;                                   // Guarded by fLock.
  TMftFillStatistics fLastStatistics;                           // Guarded by fLock.
  std::shared_ptr<IRemoteStorageService> fRemoteStorageService; // Guarded by fLock.
  bool fRemoteStorageResolved = false;                          // Guarded by fLock.
  std::condition_variable fFillEnded;                           // Waited on with fLock.
  CancellationToken fFillToken; // Reset at the start of every fill; thread-safe itself.

  /// Held while an answer is decided, so that askers at once decide once.
  std::mutex fReachabilityLock;
  std::shared_ptr<const TIndexReachability> fReachability; // Guarded by fReachabilityLock.
  /// What fReachability was decided over: the folder table (weakly: the
  /// next fill's tables replace it), its sequence and the file table's
  /// folder count then.
  std::weak_ptr<IFolderDictionary> fReachabilityFolders; // Guarded by fReachabilityLock.
  uint64_t fReachabilitySequence = 0;                    // Guarded by fReachabilityLock.
  size_t fReachabilityLists = 0;                         // Guarded by fReachabilityLock.
};

/// The index root with the sub-folder table (child folder numbers by parent),
/// filled after the $MFT has been read.
class THierarchicalMftRoot : public TMftRoot, public virtual IHierarchicalMftRoot {
public:
  using TMftRoot::TMftRoot;

  std::vector<TMftItemData> GetFolderFiles(int64_t pFolder) override;
  std::vector<TMftHardlinkData> GetSubFolders(int64_t pFolder) override;
  std::shared_ptr<ISubFolderDictionary> GetSubFolderDictionary() override;

protected:
  void PrepareTables(std::shared_ptr<IFolderDictionary>& pFolders,
                     std::shared_ptr<IFileDictionary>& pFiles,
                     std::shared_ptr<ISubFolderDictionary>& pSubFolders) override;
  /// Every folder becomes a sub-folder of its parent; the root folder (its
  /// own parent) its own sub-folder.
  void FillCompleted(TMftFillSession& pSession) override;
};

/// The fill of an index root from its volume's $MFT: entries are added as
/// their records arrive; records with names in extension records wait for
/// the end of the read. Metafiles (records 0-15 but the root folder, and what
/// lies in $Extend) are skipped. Torn records and records skipped are counted
/// and reported as one scan error entry. An error ends the fill as failed.
/// The $MFT is cut into ranges that parser threads (which DoWork starts and
/// joins) take in turn: each reads its range with reads in flight ahead of
/// it, parses the records and writes their entries' records into storage
/// chunks of its own (detail::TEntryChunkWriter); the work item's thread
/// hands each range to the tables in $MFT order, as soon as it is its
/// turn, as references to those records (the chunks are taken in whole),
/// so the tables end exactly as a serial walk leaves them.
class TMftRootWorkItem : public TBasicWorkItem {
public:
  TMftRootWorkItem(std::shared_ptr<TMftRoot> pRoot, std::shared_ptr<TMftFillSession> pSession);
  void DoWork() override;

  /// The parsers of a fill: the $MFT is read in ranges on this many threads
  /// (the processors this process may use, one less from five on, at most
  /// 32), each range parsed
  /// and its records written by one of them, the tables then take the
  /// ranges in $MFT order on the work item's thread. 0 fills as before the
  /// ranges: one thread reads and parses, the work item's writes the tables
  /// entry by entry (the form the parallel fill is compared with).
  static int ParserCount() noexcept;
  /// For tests and benchmarks: pCount parsers from now on (−1: as the
  /// processors say), ranges of pRangeRecords records (0: as the volume's
  /// size says).
  static void SetParserCount(int pCount, int64_t pRangeRecords = 0) noexcept;

private:
  void ReadVolume();
  /// The fill of one reader thread and the work item's writing thread.
  void ReadVolumeSerially();
  /// The fill in ranges on pParsers threads.
  void ReadVolumeInRanges(int pParsers);

  const std::shared_ptr<TMftRoot> fRoot;
  const std::shared_ptr<TMftFillSession> fSession;
};

/// Whether the names of pRoot's index are foreign names in their escaped
/// form (foundation/PathRules.h): those of an index read from a volume's
/// records. An index filled by walking folders (IVirtualMftRoot) holds the
/// kernel's names as they are, and so does every root that is no index.
bool IndexHoldsEscapedNames(const std::shared_ptr<IHierarchicalRoot>& pRoot);
/// The native path of pPath, the full path of an entry of pRoot: with the
/// names below the root's path unescaped where the index holds escaped
/// names, else pPath itself. False when one of those names is no native
/// name (its real name holds "/" or NUL, or is empty, "." or ".."): no file
/// of the system is that entry; pBadName then gets the name as shown.
bool NativePathOfIndexEntry(const std::shared_ptr<IHierarchicalRoot>& pRoot, std::string_view pPath,
                            std::string& pNative, std::string* pBadName = nullptr);

/// The debugger line that starts every fill of a root path.
std::string MftIndexStartLine(const std::string& pRootPath, bool pVirtual);

} // namespace norvane
