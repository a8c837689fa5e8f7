// The change-tracking root (its watch, the changes applied to the tables, the
// batch of re-reads, the rescan after lost notifications), the
// enumeration-filled root and its parallel fill, and the SharePoint root.
#include "ntfs/CustomRoots.h"

#include "concurrency/GenericsUpdateQueue.h"
#include "concurrency/ThreadUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/IOFilesMetadata.h"
#include "foundation/PathRules.h"
#include "foundation/PathUtils.h"
#include "model/HierarchicalObject.h"
#include "model/metadata/MetaDataColumns.h"
#include "ntfs/IndexTables.h"
#include "ntfs/MftFileSystemData.h"
#include "ntfs/MftRecords.h"
#include "ntfs/MftVolumeInformation.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/MountTable.h"
#include "platform/SpecialFolders.h"
#include "sources/SharePointSearch.h"
#include "sources/filesystem/HierarchicalEnumerator.h"
#include "sources/filesystem/NTApiEnumerator.h"

#include <algorithm>
#include <any>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>

namespace norvane {

namespace {

std::string FileNameOf(const std::string& pPath) {
  std::string_view path = pPath;
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string WithTrailingSlash(std::string pPath) {
  if (pPath.empty() || pPath.back() != '/')
    pPath += '/';
  return pPath;
}

/// pPath lies strictly below pFolder (pFolder ends with "/").
bool IsStrictlyBelow(const std::string& pFolder, const std::string& pPath) {
  return pPath.size() > pFolder.size() && pPath.compare(0, pFolder.size(), pFolder) == 0;
}

std::string ErrorMessageOf(const std::exception_ptr& pError) {
  try {
    std::rethrow_exception(pError);
  } catch (EOSError& e) {
    return EOSErrorHelper::GetMessageWithoutPath(e);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error.";
  }
}

/// The path without trailing delimiters ("/" stays "/").
std::string PathKey(std::string_view pPath) {
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.remove_suffix(1);
  return std::string(pPath);
}

/// The folder that holds pPath ("/" for a path directly below "/").
std::string ParentFolderOf(const std::string& pPath) {
  std::string key = PathKey(pPath);
  size_t slash = key.rfind('/');
  if (slash == std::string::npos)
    return {};
  return slash == 0 ? std::string("/") : key.substr(0, slash);
}

bool IsBelowKey(const std::string& pKey, const std::string& pFolderKey) {
  return pKey.size() > pFolderKey.size() && pKey.compare(0, pFolderKey.size(), pFolderKey) == 0 &&
         (pKey[pFolderKey.size()] == '/' || pFolderKey == "/");
}

/// Whether folder pParent of pFiles holds an entry named exactly pName.
bool HasFileNamed(IFileDictionary& pFiles, int64_t pParent, std::string_view pName) {
  TEntrySnapshotPtr snapshot = pFiles.GetFolderFiles(pParent);
  if (!snapshot)
    return false;
  for (size_t list = 0; list < snapshot->GetListCount(); ++list) {
    TEntryList entries = snapshot->GetList(list);
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries.GetName(i) == pName)
        return true;
  }
  return false;
}

/// Removes the entry named exactly pName from folder pParent (RemoveItem
/// alone would take an entry whose name only folds to pName).
bool RemoveFileNamed(IFileDictionary& pFiles, int64_t pParent, std::string_view pName) {
  if (!HasFileNamed(pFiles, pParent, pName))
    return false;
  TMftItemData removed;
  return pFiles.RemoveItem(pParent, pName, removed);
}

/// Whether pItem is the fallback entry of a path that could not be read
/// (CreateFallbackItemData): its dates are one tick.
bool IsFallbackItem(const TMftItemData& pItem) {
  const TMftCommonHardlinkData& common = pItem.MftHardlinkData.MftCommonHardlinkData;
  return common.CreationDate == TVellFileTime(1) && common.LastChangeDate == TVellFileTime(1);
}

/// Runs a folder marked uncertain waits for its path before the folder
/// above it is compared as well.
constexpr int cEscalateAfterTries = 4;

/// Changes kept during one fill before the root rescans instead.
constexpr size_t cMaxKeptChanges = 200000;

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

/// Adds the time from its making to its end to a counter.
class TTimed {
public:
  explicit TTimed(std::atomic<int64_t>& pMicros) : fMicros(pMicros), fStart(NowMicros()) {}
  ~TTimed() { fMicros.fetch_add(NowMicros() - fStart, std::memory_order_relaxed); }
  TTimed(const TTimed&) = delete;
  TTimed& operator=(const TTimed&) = delete;

private:
  std::atomic<int64_t>& fMicros;
  const int64_t fStart;
};

} // namespace

// --- TFileChangeMftRoot ------------------------------------------------------------

TChangeHandlingStatistics
TChangeHandlingStatistics::Since(const TChangeHandlingStatistics& pBefore) const {
  TChangeHandlingStatistics result = *this;
  result.Changes -= pBefore.Changes;
  result.ApplyMicros -= pBefore.ApplyMicros;
  result.FoldersCompared -= pBefore.FoldersCompared;
  result.CompareMicros -= pBefore.CompareMicros;
  result.EntriesReRead -= pBefore.EntriesReRead;
  result.ReReadMicros -= pBefore.ReReadMicros;
  result.Rescans -= pBefore.Rescans;
  result.RescanMicros -= pBefore.RescanMicros;
  return result;
}

void TChangeHandlingStatistics::Add(const TChangeHandlingStatistics& pOther) {
  Changes += pOther.Changes;
  ApplyMicros += pOther.ApplyMicros;
  FoldersCompared += pOther.FoldersCompared;
  CompareMicros += pOther.CompareMicros;
  EntriesReRead += pOther.EntriesReRead;
  ReReadMicros += pOther.ReReadMicros;
  Rescans += pOther.Rescans;
  RescanMicros += pOther.RescanMicros;
}

TChangeHandlingStatistics TFileChangeMftRoot::GetChangeStatistics() const {
  TChangeHandlingStatistics result;
  result.Changes = fStatistics.Changes.load(std::memory_order_relaxed);
  result.ApplyMicros = fStatistics.ApplyMicros.load(std::memory_order_relaxed);
  result.FoldersCompared = fStatistics.FoldersCompared.load(std::memory_order_relaxed);
  result.CompareMicros = fStatistics.CompareMicros.load(std::memory_order_relaxed);
  result.EntriesReRead = fStatistics.EntriesReRead.load(std::memory_order_relaxed);
  result.ReReadMicros = fStatistics.ReReadMicros.load(std::memory_order_relaxed);
  result.Rescans = RescanCount();
  result.RescanMicros = fStatistics.RescanMicros.load(std::memory_order_relaxed);
  return result;
}

TFileChangeMftRoot::TFileChangeMftRoot(const std::string& pPath, TNotifyEvent pWorkDoneEvent,
                                       bool pFillAsync)
    : THierarchicalMftRoot(pPath, std::move(pWorkDoneEvent), pFillAsync),
      fFileChangeExcludes(DefaultFileChangeExcludes()) {}

TFileChangeMftRoot::TFileChangeMftRoot(const TResolveArgs& pArgs)
    : THierarchicalMftRoot(pArgs), fFileChangeExcludes(DefaultFileChangeExcludes()) {}

TFileChangeMftRoot::~TFileChangeMftRoot() {
  // The monitor's handlers hold this root weakly: they do nothing from here.
  try {
    StopMonitor(true);
  } catch (...) {
  }
  std::lock_guard lock(fAggregatorLock);
  if (fUpdateAggregator)
    fUpdateAggregator->Dispose();
  if (fRescanAggregator)
    fRescanAggregator->Dispose();
  if (fReconcileAggregator)
    fReconcileAggregator->Dispose();
}

std::vector<std::string> TFileChangeMftRoot::DefaultFileChangeExcludes() {
  std::vector<std::string> excludes;
  for (TVellShellFolder folder : {TVellShellFolder::SF_APPDATA, TVellShellFolder::SF_LOCAL_APPDATA,
                                  TVellShellFolder::SF_WINDOWS}) {
    std::string path = TSpecialFolders::GetSpecialFolderPath(folder);
    if (!path.empty())
      excludes.push_back(WithTrailingSlash(std::move(path)));
  }
  return excludes;
}

int64_t TFileChangeMftRoot::NextUID() {
  return fUIDCounter.fetch_add(1, std::memory_order_acq_rel) + 1;
}

void TFileChangeMftRoot::ResetState() {
  THierarchicalMftRoot::ResetState();
  fUIDCounter.store(kFirstVirtualRecordNumber - 1, std::memory_order_release);
  std::lock_guard lock(fChangeLock);
  fFolderDictionary.reset();
  fKeptChanges.clear();
  fKeptOverflow = false;
  fFillApplied = false;
  fUncertainFolders.clear(); // their numbers meant the old tables
  ++fTablesGeneration;
}

TVellFileChangeMonitor* TFileChangeMftRoot::GetChangeNotifier() {
  std::lock_guard lock(fMonitorLock);
  return ChangeNotifierLocked();
}

TVellFileChangeMonitor* TFileChangeMftRoot::ChangeNotifierLocked() {
  if (fChangeNotifier || fMonitorFreed || IsDisposed())
    return fChangeNotifier.get();
  std::weak_ptr<TFileChangeMftRoot> self;
  try {
    self = SharedSelf<TFileChangeMftRoot>();
  } catch (const EInvalidOperation&) {
    return nullptr; // a root not held by a shared pointer cannot be called back safely
  }
  auto monitor = std::make_unique<TVellFileChangeMonitor>(this);
  monitor->SetRaiseEventsSynchronized(false);
  monitor->SetEventFilter(TPathChangeActions{
      TPathChangeAction::pcChangeFileName, TPathChangeAction::pcChangeDirName,
      TPathChangeAction::pcChangeAttributes, TPathChangeAction::pcChangeSize,
      TPathChangeAction::pcChangeLastWrite, TPathChangeAction::pcChangeCreation});
  monitor->SetOnChange(
      [self](TDirectoryChangeAction pKind, const std::string& pPath, const std::string& pOldPath) {
        if (std::shared_ptr<TFileChangeMftRoot> root = self.lock())
          root->OnFileChange(pKind, pPath, pOldPath);
      });
  monitor->SetOnOverflow([self](const std::string& pDirectory, TDirectoryWatchLoss pReason) {
    if (std::shared_ptr<TFileChangeMftRoot> root = self.lock())
      root->OnOverflow(pDirectory, pReason);
  });
  fChangeNotifier = std::move(monitor);
  {
    std::lock_guard interruptLock(fInterruptLock);
    fInterruptible = fChangeNotifier.get();
  }
  return fChangeNotifier.get();
}

void TFileChangeMftRoot::StopMonitor(bool pFree) {
  // A start may hold fMonitorLock while its watches open (over a volume
  // root that is a walk of every folder): it is ended first, so the stop
  // (the program's exit among others) does not wait for it.
  {
    std::lock_guard interruptLock(fInterruptLock);
    if (fInterruptible)
      fInterruptible->Interrupt();
  }
  std::unique_ptr<TVellFileChangeMonitor> freed;
  {
    std::lock_guard lock(fMonitorLock);
    fWatching.store(false, std::memory_order_release);
    // For good: a rescan or a state change that runs on while the root is
    // disposed must not make a new monitor (the disposed flag comes later).
    if (pFree)
      fMonitorFreed = true;
    if (!fChangeNotifier)
      return;
    fChangeNotifier->SetEnabled(false);
    fChangeNotifier->Clear();
    if (pFree) {
      std::lock_guard interruptLock(fInterruptLock);
      fInterruptible = nullptr;
      freed = std::move(fChangeNotifier);
    }
  }
}

void TFileChangeMftRoot::SetRootState(TRootStates pStates) {
  const uint32_t bits = static_cast<uint32_t>(pStates.Bits());
  if ((bits & mft_state::Disposed) != 0) {
    StopMonitor(true);
  } else if ((bits & mft_state::AutomaticUpdates) != 0) {
    std::lock_guard lock(fMonitorLock);
    if (TVellFileChangeMonitor* monitor = ChangeNotifierLocked()) {
      const std::string path = VolumePath();
      TStringList directories = monitor->GetDirectories();
      if (std::find(directories.begin(), directories.end(), path) == directories.end())
        monitor->AddDirectory(path);
      try {
        monitor->SetEnabled(true);
        fWatching.store(true, std::memory_order_release);
      } catch (const std::exception& e) {
        // Without a watch the index would go stale unseen: say so.
        WriteMessage(
            fmt::format("{}: the changes of {} cannot be watched: {}", ClassName(), path, e.what()),
            TMessageLevel::mlError);
      }
    }
  } else if ((static_cast<uint32_t>(GetRootState().Bits()) & mft_state::AutomaticUpdates) != 0 &&
             !fKeepWatchOnReset.load(std::memory_order_acquire)) {
    StopMonitor(false);
  }
  THierarchicalMftRoot::SetRootState(pStates);
}

void TFileChangeMftRoot::Dispose() {
  StopMonitor(true);
  {
    std::lock_guard lock(fAggregatorLock);
    if (fUpdateQueue)
      fUpdateQueue->Clear();
    if (fUpdateAggregator)
      fUpdateAggregator->Dispose();
    if (fRescanAggregator)
      fRescanAggregator->Dispose();
    if (fReconcileAggregator)
      fReconcileAggregator->Dispose();
  }
  THierarchicalMftRoot::Dispose();
}

bool TFileChangeMftRoot::Stopped() {
  if (IsDisposed())
    return true;
  std::shared_ptr<ICancellationIndicator> token = GetCancellationToken();
  return token && token->IsCancellationRequested();
}

// The change handling keys and names its entries in the index's form; the
// kernel's paths enter it through IndexPathOf once, and every look at the
// disk goes out through DiskPathOf.

std::string TFileChangeMftRoot::IndexPathOf(const std::string& pNativePath) const {
  if (!IndexNamesAreEscaped())
    return pNativePath;
  const std::string rootKey = PathKey(VolumePath());
  const std::string prefix = rootKey == "/" ? rootKey : rootKey + '/';
  if (!pNativePath.starts_with(prefix))
    return pNativePath; // the root itself, or outside it
  std::string path = prefix;
  std::string_view rest = std::string_view(pNativePath).substr(prefix.size());
  while (true) {
    const size_t end = std::min(rest.find('/'), rest.size());
    if (end > 0) // "a//b" and a trailing "/" hold no name
      path += EscapedForeignName(rest.substr(0, end));
    if (end == rest.size())
      break;
    path += '/';
    rest.remove_prefix(end + 1);
  }
  return path;
}

std::string TFileChangeMftRoot::DiskPathOf(const std::string& pIndexPath) const {
  if (!IndexNamesAreEscaped())
    return pIndexPath;
  const std::string rootKey = PathKey(VolumePath());
  const std::string prefix = rootKey == "/" ? rootKey : rootKey + '/';
  if (!pIndexPath.starts_with(prefix))
    return pIndexPath;
  std::string native;
  if (!NativePathOfEscapedNames(pIndexPath, prefix.size(), native))
    return {};
  return native;
}

int TFileChangeMftRoot::ObjectKindAt(const std::string& pPath) const {
  const std::string disk = DiskPathOf(pPath);
  if (disk.empty())
    return 0;
  std::error_code error;
  std::filesystem::file_status status = std::filesystem::symlink_status(disk, error);
  if (error || !std::filesystem::exists(status))
    return 0;
  return std::filesystem::is_directory(status) ? 2 : 1;
}

bool TFileChangeMftRoot::FolderOfPathGone(const std::string& pPath) const {
  return ObjectKindAt(ParentFolderOf(pPath)) != 2;
}

bool TFileChangeMftRoot::ListDiskFolder(const std::string& pPath,
                                        std::map<std::string, bool>& pNames) const {
  const std::string disk = DiskPathOf(pPath);
  if (disk.empty())
    return false;
  std::error_code error;
  for (std::filesystem::directory_iterator it(disk, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code statusError;
    const bool isFolder = it->is_directory(statusError) && !it->is_symlink(statusError);
    std::string name = it->path().filename().string();
    if (IndexNamesAreEscaped())
      EscapeForeignName(name);
    pNames[std::move(name)] = isFolder;
  }
  return !error;
}

void TFileChangeMftRoot::OnFileChange(TDirectoryChangeAction pKind, const std::string& pPath,
                                      const std::string& pOldPath) {
  if (IsDisposed())
    return;
  switch (pKind) {
  case TDirectoryChangeAction::dcFileCreate:
  case TDirectoryChangeAction::dcFolderCreate:
  case TDirectoryChangeAction::dcDelete:
  case TDirectoryChangeAction::dcFileChange:
  case TDirectoryChangeAction::dcFileRename:
  case TDirectoryChangeAction::dcFolderRename:
    break;
  default:
    return;
  }
  if (!IsChangeAllowed(pPath))
    return;
  TFileChangeMonitorData data;
  data.Newpath = IndexPathOf(pPath);
  data.OldPath = pOldPath.empty() ? pOldPath : IndexPathOf(pOldPath);
  data.Event = pKind;
  try {
    std::lock_guard lock(fChangeLock);
    if (KeepsChanges()) {
      // The fill's tables are not complete: the change waits for their end.
      if (fKeptChanges.size() < cMaxKeptChanges)
        fKeptChanges.push_back(std::move(data));
      else
        fKeptOverflow = true;
      return;
    }
    ApplyKeptChanges();
    ApplyFileChange(data);
  } catch (const std::exception& e) {
    RequestRescan(
        fmt::format("Processing filechanges on drive '{}' failed: {}", VolumePath(), e.what()));
  }
}

void TFileChangeMftRoot::OnOverflow(const std::string& pDirectory, TDirectoryWatchLoss pReason) {
  if (IsDisposed())
    return;
  if (pReason == TDirectoryWatchLoss::wlNotWatched) {
    // Heard every few seconds while the folder has no watch: said once, and
    // the folder with everything below it is compared with the disk.
    if (!fSaidNotWatched.exchange(true))
      WriteMessage(fmt::format("{}: the system allows no more folder watches (inotify's "
                               "max_user_watches); folders below {} that have none, such as {}, "
                               "are kept current by rescanning them",
                               ClassName(), VolumePath(), pDirectory),
                   TMessageLevel::mlWarning);
    MarkTreeUncertain(pDirectory);
    return;
  }
  RequestRescan(fmt::format("{}: notifications below {} were lost ({}); the index is read again",
                            ClassName(), pDirectory, EnumIdentifier(pReason)));
}

void TFileChangeMftRoot::RequestRescan(const std::string& pWhy) {
  WriteMessage(pWhy, TMessageLevel::mlWarning);
  fNeedsRescan.store(true, std::memory_order_release);
  std::shared_ptr<TUpdateAggregator> aggregator;
  {
    std::lock_guard lock(fAggregatorLock);
    if (!fRescanAggregator && !IsDisposed()) {
      std::weak_ptr<TFileChangeMftRoot> self;
      try {
        self = SharedSelf<TFileChangeMftRoot>();
      } catch (const EInvalidOperation&) {
        return;
      }
      fRescanAggregator = std::make_shared<TUpdateAggregator>(
          [self] {
            if (std::shared_ptr<TFileChangeMftRoot> root = self.lock())
              root->Rescan();
          },
          true, 500, true);
    }
    aggregator = fRescanAggregator;
  }
  if (aggregator)
    aggregator->Execute();
}

bool TFileChangeMftRoot::KeepsChanges() {
  std::lock_guard lock(fChangeLock);
  const bool filling = (static_cast<uint32_t>(GetRootState().Bits()) & mft_state::Filling) != 0;
  return fRescanning || (filling && !fFillApplied);
}

void TFileChangeMftRoot::Rescan() {
  if (IsDisposed())
    return;
  fRescanCount.fetch_add(1, std::memory_order_acq_rel);
  fNeedsRescan.store(false, std::memory_order_release);
  fRescanStartMicros.store(NowMicros(), std::memory_order_release);
  const bool watching = IsWatching();
  Cancel();
  WaitForScan(TVellFileChangeMonitor::cStopTimeoutMs * 6);
  // From the reset of the tables until the new fill keeps changes, a change
  // applied would land in tables the fill then fills again: a folder added
  // then (with what it held at that moment) would stay beside the fill's own
  // entry of it. Such changes are kept for the fill's end instead.
  {
    std::lock_guard lock(fChangeLock);
    fRescanning = true;
  }
  // The watch goes on through the reset: changes during the new fill are
  // kept and applied at its end, so none falls between the two.
  fKeepWatchOnReset.store(true, std::memory_order_release);
  try {
    ResetState();
  } catch (...) {
    fKeepWatchOnReset.store(false, std::memory_order_release);
    EndRescanKeeping();
    throw;
  }
  fKeepWatchOnReset.store(false, std::memory_order_release);
  if (watching && !IsDisposed())
    SetRootState(TRootStates::FromBits(GetRootState().Bits() | mft_state::AutomaticUpdates));
  // Searches go on reading the tables as they are until the new ones are
  // whole: a root read again is never seen half read.
  FillNextAside();
  Scan();
  EndRescanKeeping();
}

void TFileChangeMftRoot::EndRescanKeeping() {
  std::lock_guard lock(fChangeLock);
  fRescanning = false; // the fill keeps them from its start
  if (KeepsChanges())
    return;
  // The fill has ended already (or none began): what was kept meanwhile
  // is applied now.
  try {
    ApplyKeptChanges();
  } catch (const std::exception& e) {
    RequestRescan(
        fmt::format("Processing filechanges on drive '{}' failed: {}", VolumePath(), e.what()));
  }
}

void TFileChangeMftRoot::FolderNotRead(int64_t pRecord) {
  std::lock_guard lock(fChangeLock);
  fFoldersNotRead.push_back(pRecord);
}

void TFileChangeMftRoot::BeginKeepingChanges() {
  {
    std::lock_guard lock(fChangeLock);
    fFillApplied = false;
    fFoldersNotRead.clear();
    fUncertainFolders.clear(); // the fill reads them afresh
    // Numbers and paths come from the new tables.
    fFolderDictionary.reset();
    ++fTablesGeneration;
  }
  // Re-reads queued so far name folders of the last fill's tables.
  std::lock_guard lock(fAggregatorLock);
  if (fUpdateQueue)
    fUpdateQueue->Clear();
}

std::shared_ptr<IWorkItem>
TFileChangeMftRoot::CreateFillWorkItem(const std::shared_ptr<TMftFillSession>& pSession) {
  BeginKeepingChanges();
  return THierarchicalMftRoot::CreateFillWorkItem(pSession);
}

void TFileChangeMftRoot::FillCompleted(TMftFillSession& pSession) {
  THierarchicalMftRoot::FillCompleted(pSession);
  if (const int64_t started = fRescanStartMicros.exchange(0); started != 0)
    fStatistics.RescanMicros.fetch_add(NowMicros() - started, std::memory_order_relaxed);
  // The kept changes go to the new tables, and so do their numbers and paths.
  InstallAsideTables(pSession);
  std::lock_guard lock(fChangeLock);
  fFolderDictionary.reset();
  try {
    ApplyKeptChanges();
  } catch (const std::exception& e) {
    RequestRescan(
        fmt::format("Processing filechanges on drive '{}' failed: {}", VolumePath(), e.what()));
  }
  fFillApplied = true;
  // Folders the walk found gone when it came to list them (moved on, their
  // move perhaps told before the fill began): what they hold is known from
  // the disk only.
  std::vector<int64_t> notRead;
  notRead.swap(fFoldersNotRead);
  for (int64_t record : notRead)
    MarkFolderUncertain(record, true);
}

void TFileChangeMftRoot::ApplyKeptChanges() {
  if (fKeptOverflow) {
    fKeptChanges.clear();
    fKeptOverflow = false;
    RequestRescan(fmt::format("{}: too many changes during the fill of {}; the index is read again",
                              ClassName(), VolumePath()));
    return;
  }
  std::vector<TFileChangeMonitorData> kept;
  kept.swap(fKeptChanges);
  for (const TFileChangeMonitorData& data : kept)
    ApplyFileChange(data);
}

TFileChangeMftRoot::TFolderPaths* TFileChangeMftRoot::GetFolderDictionary() {
  if (fFolderDictionary || IsDisposed())
    return fFolderDictionary.get();
  fFolderDictionary = std::make_unique<TFolderPaths>();
  std::shared_ptr<IFolderDictionary> folders = GetFolders();
  if (!folders)
    return fFolderDictionary.get();
  for (const auto& [record, parent] : folders->GetFolderParents()) {
    (void)parent;
    if (record == kRootFolderRecordNumber)
      continue;
    if (Stopped())
      break;
    std::string path = PathKey(GetFullPathOfRecord(record, {}));
    if (!path.empty())
      (*fFolderDictionary)[path] = record;
  }
  return fFolderDictionary.get();
}

bool TFileChangeMftRoot::TryGetFolderRecordNumber(const std::string& pPath, int64_t& pRecord) {
  std::lock_guard lock(fChangeLock);
  pRecord = -1;
  const std::string key = PathKey(pPath);
  if (key == PathKey(VolumePath())) {
    pRecord = kRootFolderRecordNumber;
    return true;
  }
  TFolderPaths* dictionary = GetFolderDictionary();
  if (!dictionary)
    return false;
  auto found = dictionary->find(key);
  if (found == dictionary->end())
    return false;
  pRecord = found->second;
  return true;
}

void TFileChangeMftRoot::ApplyFileChange(const TFileChangeMonitorData& pData) {
  std::lock_guard lock(fChangeLock);
  if (Stopped())
    return;
  fStatistics.Changes.fetch_add(1, std::memory_order_relaxed);
  const TTimed timed(fStatistics.ApplyMicros);
  if (fListingsInFlight > 0)
    for (const std::string* path : {&pData.Newpath, &pData.OldPath})
      if (!path->empty()) {
        fTouchedWhileListing.insert(PathKey(*path));
        fTouchedWhileListing.insert(ParentFolderOf(*path));
      }
  if (pData.Event == TDirectoryChangeAction::dcDelete) {
    DeleteChangedItem(pData.Newpath);
    return;
  }
  int64_t parent = -1;
  if (!TryGetFolderRecordNumber(ParentFolderOf(pData.Newpath), parent)) {
    // Not below a folder of the index: outside the root, or below a folder
    // that was gone when its own creation came (moved on with a folder
    // above it). The nearest folder the index holds is compared then. A
    // rename there has left its old place all the same: what the index holds
    // at the old path goes (the comparison adds it where it is now).
    MarkParentUncertain(pData.Newpath);
    if ((pData.Event == TDirectoryChangeAction::dcFileRename ||
         pData.Event == TDirectoryChangeAction::dcFolderRename) &&
        !pData.OldPath.empty())
      DeleteChangedItem(pData.OldPath);
    return;
  }
  switch (pData.Event) {
  case TDirectoryChangeAction::dcFileCreate:
    ApplyCreate(pData, parent, false);
    break;
  case TDirectoryChangeAction::dcFolderCreate:
    ApplyCreate(pData, parent, true);
    break;
  case TDirectoryChangeAction::dcFileChange:
    if (ObjectKindAt(pData.Newpath) == 1)
      EnqueueUpdate(parent, pData.Newpath);
    else if (FolderOfPathGone(pData.Newpath))
      MarkFolderUncertain(parent); // moved on: its new data is read where it is
    break;
  case TDirectoryChangeAction::dcFileRename:
    ApplyRename(pData, parent);
    break;
  case TDirectoryChangeAction::dcFolderRename:
    ApplyFolderRename(pData, parent);
    break;
  default:
    break;
  }
}

void TFileChangeMftRoot::ApplyCreate(const TFileChangeMonitorData& pData, int64_t pParent,
                                     bool pIsFolder) {
  (void)pIsFolder;
  // Applied against the file system as it is now: a path gone again is not
  // added (its removal follows), and the kind is the one on disk.
  const int kind = ObjectKindAt(pData.Newpath);
  if (kind == 0) {
    // Removed again (its removal follows), or moved on with its folder or
    // a folder above it, a move that may come before anything tells of the
    // entry at its new place: the folder is compared with the disk then.
    if (FolderOfPathGone(pData.Newpath))
      MarkFolderUncertain(pParent);
    return;
  }
  std::shared_ptr<IFileDictionary> files = GetFiles();
  if (kind == 2) {
    TFolderPaths* dictionary = GetFolderDictionary();
    if (!dictionary)
      return;
    const std::string key = PathKey(pData.Newpath);
    auto found = dictionary->find(key);
    if (found != dictionary->end()) {
      // Held already: seen by the fill, or listed by the index while the
      // watch of the folder was not in place yet (its creation, or its move
      // here, still on its way). What changed there meanwhile was told to
      // no one: the folder is compared with the disk. Its sub-folders are
      // told of one by one, as the watch's listing goes on.
      if (!ReconcileFolder(found->second, false))
        MarkFolderUncertain(found->second);
      return;
    }
    if (files)
      RemoveFileNamed(*files, pParent, FileNameOf(key)); // a file replaced by a folder
    const int64_t record = AddChangedItem(pParent, key, true);
    (*dictionary)[key] = record;
    AddFolderContents(key, record);
    return;
  }
  if (!files)
    return;
  if (TFolderPaths* dictionary = GetFolderDictionary()) {
    const std::string key = PathKey(pData.Newpath);
    if (auto found = dictionary->find(key); found != dictionary->end())
      RemoveFolderTree(key, found->second); // a folder replaced by a file
  }
  TMftItemData item;
  FillItemData(item, pParent, pData.Newpath, false);
  if (IsFallbackItem(item)) {
    EnqueueUpdate(pParent, pData.Newpath); // read again where it is then
    if (FolderOfPathGone(pData.Newpath))
      MarkFolderUncertain(pParent); // moved on while it was read
  }
  if (item.Isfolder()) {
    // A folder by now: added as any changed folder is.
    RemoveFileNamed(*files, pParent, FileNameOf(pData.Newpath));
    AddChangedItem(pParent, pData.Newpath, false);
    return;
  }
  // A create of a name the index holds (seen by the fill, a replacing rename,
  // a creation replayed after a rescan) replaces that entry in one step: a
  // search meanwhile must not find the file gone. An enumeration's record
  // numbers are its own, so the held entry keeps its number there.
  ReplaceItem(item, dynamic_cast<IVirtualMftRoot*>(this) != nullptr);
}

void TFileChangeMftRoot::AddFolderContents(const std::string& pPath, int64_t pRecord) {
  TFolderPaths* dictionary = GetFolderDictionary();
  std::shared_ptr<IFileDictionary> files = GetFiles();
  if (!dictionary || !files)
    return;
  std::vector<std::pair<std::string, int64_t>> pending{{pPath, pRecord}};
  while (!pending.empty() && !Stopped()) {
    auto [folder, record] = std::move(pending.back());
    pending.pop_back();
    std::map<std::string, bool> names; // name -> is a folder
    if (!ListDiskFolder(folder, names)) {
      // Gone from its path since it was added (moved on with a folder above
      // it, a move still on its way): what it holds is told to no one, so
      // it is compared with the disk once its place is settled.
      MarkFolderUncertain(record);
      continue;
    }
    const std::string prefix = folder == "/" ? folder : folder + '/';
    for (const auto& [name, isFolder] : names) {
      const std::string child = prefix + name;
      if (isFolder) {
        auto found = dictionary->find(child);
        int64_t childRecord = 0;
        if (found != dictionary->end()) {
          childRecord = found->second;
        } else {
          childRecord = AddChangedItem(record, child, true);
          (*dictionary)[child] = childRecord;
        }
        pending.emplace_back(child, childRecord);
      } else if (!HasFileNamed(*files, record, name)) {
        AddChangedItem(record, child, false);
      }
    }
  }
}

void TFileChangeMftRoot::ApplyRename(const TFileChangeMonitorData& pData, int64_t pParent) {
  std::shared_ptr<IFileDictionary> files = GetFiles();
  if (!files)
    return;
  const std::string oldName = FileNameOf(pData.OldPath);
  const std::string newName = FileNameOf(pData.Newpath);
  int64_t oldParent = -1;
  const bool oldKnown = !pData.OldPath.empty() &&
                        TryGetFolderRecordNumber(ParentFolderOf(pData.OldPath), oldParent) &&
                        HasFileNamed(*files, oldParent, oldName);
  TFileChangeMonitorData create = pData;
  create.Event = TDirectoryChangeAction::dcFileCreate;
  if (oldKnown && ObjectKindAt(pData.OldPath) == 1) {
    // A file stands at the old path again (renamed back, or made there
    // since; its own notice follows): the index holds it there, as the disk
    // does, and takes the new path as the disk has it now. Moving it away
    // would make an index that matches the disk differ from it.
    ApplyCreate(create, pParent, false);
    return;
  }
  if (oldKnown && oldParent == pParent && oldName == newName) {
    EnqueueUpdate(pParent, pData.Newpath);
    return;
  }
  // The file left its old place: it moves to the new one as the notice
  // says, over what the index holds there (a rename over an existing file
  // replaces it), and keeps its number. Gone from there too (renamed on,
  // deleted), it is where the next notice of it looks for it.
  if (oldKnown) {
    RemoveFileNamed(*files, pParent, newName);
    if (files->MoveItem(oldParent, pParent, oldName, newName)) {
      const int kind = ObjectKindAt(pData.Newpath);
      if (kind == 1)
        EnqueueUpdate(pParent, pData.Newpath);
      else if (kind == 0 && FolderOfPathGone(pData.Newpath))
        MarkFolderUncertain(pParent); // moved on with its folder: compared where it is
      return;
    }
  }
  // Moved in from outside the index (or never indexed): what the disk holds
  // at the new path.
  ApplyCreate(create, pParent, false);
}

void TFileChangeMftRoot::ApplyFolderRename(const TFileChangeMonitorData& pData, int64_t pParent) {
  TFolderPaths* dictionary = GetFolderDictionary();
  std::shared_ptr<IFolderDictionary> folders = GetFolders();
  if (!dictionary || !folders)
    return;
  const std::string oldKey = PathKey(pData.OldPath);
  const std::string newKey = PathKey(pData.Newpath);
  TFileChangeMonitorData create = pData;
  create.Event = TDirectoryChangeAction::dcFolderCreate;
  auto found = pData.OldPath.empty() ? dictionary->end() : dictionary->find(oldKey);
  if (found == dictionary->end()) {
    // Not held where it was: what the disk holds at the new path.
    ApplyCreate(create, pParent, true);
    return;
  }
  const int64_t record = found->second;
  if (oldKey == newKey)
    return;
  if (ObjectKindAt(oldKey) == 2) {
    // A folder stands at the old path again (renamed back, or made there
    // since; its own notice follows): the index keeps it there, as the disk
    // has it, and takes the new path as the disk has it now (a volume tells
    // the moved folder by its record, which is then moved from the old
    // path). Moving it away would make an index that matches the disk
    // differ from it. What the watch tells of it meanwhile names it by the
    // new path, which the index does not hold: its tree is compared with
    // the disk.
    ApplyCreate(create, pParent, true);
    MarkFolderUncertain(record, true);
    return;
  }
  auto replaced = dictionary->find(newKey);
  if (replaced != dictionary->end() && replaced->second != record) {
    // The index holds a folder at the new path already: this folder itself,
    // listed there by the watch before its move was read, or one the move
    // replaced. The entry at the new path is the later one; the folder
    // leaves the old path, and the new one is compared with the disk for
    // what the other one held.
    const int64_t kept = replaced->second;
    RemoveFolderTree(oldKey, record);
    if (ObjectKindAt(newKey) == 2 && !ReconcileFolder(kept, false))
      MarkFolderUncertain(kept);
    return;
  }
  // The folder left its old place: it moves to the new one as the notice
  // says, with everything below it, and keeps its number. Gone from there
  // too (moved on, deleted), it is where the next notice of it looks.
  int64_t newRecord = record;
  TMftHardlinkData folder;
  if (folders->TryGetValue(record, folder)) {
    if (std::shared_ptr<IFileDictionary> files = GetFiles())
      RemoveFileNamed(*files, pParent, FileNameOf(newKey)); // a file the move replaced
    TMftItemData item;
    item.MftHardlinkData = folder;
    item.MftHardlinkData.MftUniqueHardlinkData.Name = FileNameOf(newKey);
    // A move between folders: the entry gets its new parent.
    item.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = pParent;
    AddItem(item);
  } else {
    newRecord = AddChangedItem(pParent, newKey, true);
  }
  // Every folder path below is re-keyed, so later changes there still find
  // their folders.
  RekeyFolderPaths(oldKey, newKey);
  (*dictionary)[newKey] = newRecord;
}

void TFileChangeMftRoot::RekeyFolderPaths(const std::string& pOldKey, const std::string& pNewKey) {
  TFolderPaths* dictionary = GetFolderDictionary();
  if (!dictionary || pOldKey == pNewKey)
    return;
  std::vector<std::pair<std::string, int64_t>> moved;
  for (auto it = dictionary->lower_bound(pOldKey); it != dictionary->end();) {
    if (it->first != pOldKey && !IsBelowKey(it->first, pOldKey)) {
      if (it->first.compare(0, pOldKey.size(), pOldKey) != 0)
        break; // past every key that starts with the old path
      ++it;
      continue;
    }
    moved.emplace_back(pNewKey + it->first.substr(pOldKey.size()), it->second);
    it = dictionary->erase(it);
  }
  for (auto& [key, value] : moved)
    (*dictionary)[key] = value;
}

void TFileChangeMftRoot::RemoveFolderTree(const std::string& pPath, int64_t pRecord) {
  TFolderPaths* dictionary = GetFolderDictionary();
  std::shared_ptr<IFolderDictionary> folders = GetFolders();
  std::shared_ptr<IFileDictionary> files = GetFiles();
  if (!dictionary || !folders || !files)
    return;
  const std::string key = PathKey(pPath);
  std::vector<int64_t> records{pRecord};
  for (auto it = dictionary->lower_bound(key); it != dictionary->end();) {
    if (it->first == key) {
      it = dictionary->erase(it);
      continue;
    }
    if (it->first.compare(0, key.size(), key) != 0)
      break;
    if (IsBelowKey(it->first, key)) {
      records.push_back(it->second);
      it = dictionary->erase(it);
    } else {
      ++it;
    }
  }
  for (int64_t record : records) {
    TEntrySnapshotPtr snapshot = files->GetFolderFiles(record);
    if (snapshot) {
      std::vector<std::string> names;
      for (size_t list = 0; list < snapshot->GetListCount(); ++list) {
        TEntryList entries = snapshot->GetList(list);
        for (size_t i = 0; i < entries.size(); ++i)
          names.emplace_back(entries.GetName(i));
      }
      TMftItemData removed;
      for (const std::string& name : names)
        files->RemoveItem(record, name, removed);
    }
    folders->Remove(record);
  }
}

void TFileChangeMftRoot::DeleteChangedItem(const std::string& pPath) {
  std::lock_guard lock(fChangeLock);
  if (Stopped() || !GetFolders())
    return;
  TFolderPaths* dictionary = GetFolderDictionary();
  if (!dictionary)
    return;
  const std::string key = PathKey(pPath);
  // What stands at the path now (made again since, or a removal told of a
  // move that came back) stays: its own notices follow, and removing it
  // would make an index that matches the disk differ from it.
  const int kind = ObjectKindAt(key);
  auto found = dictionary->find(key);
  if (found != dictionary->end()) {
    if (kind != 2)
      RemoveFolderTree(key, found->second);
    else
      MarkFolderUncertain(found->second, true); // what it holds may be another folder's now
    return;
  }
  int64_t parent = -1;
  std::shared_ptr<IFileDictionary> files = GetFiles();
  if (!TryGetFolderRecordNumber(ParentFolderOf(key), parent)) {
    // A folder the index does not hold at this path: it may hold it, and
    // the entry, elsewhere (a move of it it could not follow).
    MarkParentUncertain(key);
    return;
  }
  if (files && kind != 1)
    RemoveFileNamed(*files, parent, FileNameOf(key));
}

void TFileChangeMftRoot::MarkFolderUncertain(int64_t pFolder, bool pDeep) {
  {
    std::lock_guard lock(fChangeLock);
    if (IsDisposed())
      return;
    fUncertainFolders[pFolder].Deep |= pDeep;
  }
  std::shared_ptr<TUpdateAggregator> aggregator;
  {
    std::lock_guard lock(fAggregatorLock);
    if (IsDisposed())
      return;
    if (!fReconcileAggregator) {
      std::weak_ptr<TFileChangeMftRoot> self;
      try {
        self = SharedSelf<TFileChangeMftRoot>();
      } catch (const EInvalidOperation&) {
        return;
      }
      fReconcileAggregator = std::make_shared<TUpdateAggregator>(
          [self] {
            if (std::shared_ptr<TFileChangeMftRoot> root = self.lock())
              root->ReconcileUncertainFolders();
          },
          true, 500, true);
    }
    aggregator = fReconcileAggregator;
  }
  aggregator->Execute();
}

void TFileChangeMftRoot::MarkParentUncertain(const std::string& pPath) {
  const std::string rootKey = PathKey(VolumePath());
  for (std::string folder = ParentFolderOf(pPath); !folder.empty();
       folder = ParentFolderOf(folder)) {
    if (folder != rootKey && !IsBelowKey(folder, rootKey))
      return; // outside the root
    int64_t record = -1;
    if (TryGetFolderRecordNumber(folder, record)) {
      MarkFolderUncertain(record);
      return;
    }
  }
}

void TFileChangeMftRoot::MarkTreeUncertain(const std::string& pPath) {
  std::vector<int64_t> records;
  {
    std::lock_guard lock(fChangeLock);
    if (Stopped() || KeepsChanges())
      return; // the fill reads every folder anyway
    int64_t record = -1;
    if (!TryGetFolderRecordNumber(pPath, record)) {
      MarkParentUncertain(pPath);
      return;
    }
    records = FolderTreeRecords(record, PathKey(pPath));
  }
  for (int64_t record : records)
    MarkFolderUncertain(record);
}

std::vector<int64_t> TFileChangeMftRoot::FolderTreeRecords(int64_t pRecord,
                                                           const std::string& pKey) {
  std::vector<int64_t> records{pRecord};
  if (TFolderPaths* dictionary = GetFolderDictionary())
    for (auto it = dictionary->lower_bound(pKey);
         it != dictionary->end() && it->first.compare(0, pKey.size(), pKey) == 0; ++it)
      if (IsBelowKey(it->first, pKey))
        records.push_back(it->second);
  return records;
}

size_t TFileChangeMftRoot::UncertainFolderCount() {
  std::lock_guard lock(fChangeLock);
  return fUncertainFolders.size();
}

struct TFileChangeMftRoot::TDiskListing {
  int64_t Record = -1;
  std::string Key; // its index path when it was listed
  bool Listed = false;
  /// The folder itself just before its listing: one that differs when the
  /// listing is applied was changed (or replaced) meanwhile.
  uint64_t Device = 0, Inode = 0;
  int64_t LastWrite = 0, StatusChange = 0;
  struct TEntry {
    bool IsFolder = false;
    TMftItemData Item; // a file's entry as read; unread for a folder
  };
  std::map<std::string, TEntry> Entries; // by name (index form)
};

void TFileChangeMftRoot::ReconcileUncertainFolders() {
  bool waiting = false, rescan = false;
  std::map<int64_t, TUncertainMark> folders;
  {
    std::lock_guard lock(fChangeLock);
    if (Stopped())
      return;
    if (KeepsChanges())
      return; // the fill reads every folder anyway
    folders.swap(fUncertainFolders);
  }
  // A mark not placed waits for its place (or, after a while, for the
  // folder above it); after cMaxReconcileTries runs the root rescans.
  auto notPlaced = [&](int64_t pRecord, const TUncertainMark& pMark) {
    if (pMark.Tries + 1 >= cMaxReconcileTries) {
      rescan = true;
      return;
    }
    // Not there for a while: the index may hold it where it no longer
    // is, which the folder above it shows (it may be marked on up).
    if (pMark.Tries + 1 == cEscalateAfterTries)
      if (std::shared_ptr<IFolderDictionary> index = GetFolders()) {
        TMftHardlinkData folder;
        if (index->TryGetValue(pRecord, folder))
          fUncertainFolders[folder.MftUniqueHardlinkData.ParentFRN].Deep |= pMark.Deep;
      }
    // Marked again meanwhile (by a change this run applied): its count
    // starts over, the folder is current as far as the index knows.
    fUncertainFolders.emplace(pRecord, TUncertainMark{pMark.Tries + 1, pMark.Deep, pMark.Relists});
    waiting = true;
  };
  // Rounds: the folders are listed from the disk without the change lock,
  // which changes need meanwhile, then what was listed is applied under it.
  // A deep mark's folders below come in the next round, as the index holds
  // them once the folder is settled.
  while (!folders.empty() && !rescan) {
    std::vector<std::pair<TUncertainMark, TDiskListing>> listings;
    uint64_t generation = 0;
    {
      std::lock_guard lock(fChangeLock);
      if (Stopped() || KeepsChanges())
        return;
      generation = fTablesGeneration;
      std::shared_ptr<IFolderDictionary> index = GetFolders();
      TFolderPaths* dictionary = GetFolderDictionary();
      if (!index || !dictionary)
        return;
      for (const auto& [record, mark] : folders) {
        TDiskListing listing;
        listing.Record = record;
        if (record == kRootFolderRecordNumber)
          listing.Key = PathKey(VolumePath());
        else {
          if (!index->ContainsKey(record))
            continue; // removed since: nothing left to compare
          listing.Key = PathKey(GetFullPathOfRecord(record, {}));
          auto found = dictionary->find(listing.Key);
          if (found == dictionary->end() || found->second != record) {
            notPlaced(record, mark); // its place is not settled in the index yet
            continue;
          }
        }
        listings.emplace_back(mark, std::move(listing));
      }
      if (!listings.empty())
        ++fListingsInFlight;
    }
    if (listings.empty())
      break;
    {
      const TTimed timed(fStatistics.CompareMicros);
      for (auto& [mark, listing] : listings) {
        if (Stopped())
          break;
        try {
          ReadDiskListing(listing);
        } catch (const std::exception&) {
          listing.Listed = false; // compared as a folder not there
        }
      }
    }
    std::map<int64_t, TUncertainMark> next;
    std::lock_guard lock(fChangeLock);
    --fListingsInFlight;
    // What was touched is forgotten once no listing is left to check.
    struct TForgetTouched {
      TFileChangeMftRoot& Root;
      ~TForgetTouched() {
        if (Root.fListingsInFlight == 0)
          Root.fTouchedWhileListing.clear();
      }
    } forgetTouched{*this};
    if (Stopped() || KeepsChanges() || generation != fTablesGeneration)
      return; // the tables were reset: the fill reads every folder anyway
    for (const auto& [mark, listing] : listings) {
      if (Stopped())
        return;
      const int64_t record = listing.Record;
      TListingApplied applied = TListingApplied::NotPlaced;
      try {
        applied = ApplyDiskListing(listing);
        if (applied == TListingApplied::ChangedMeanwhile && mark.Relists + 1 >= cMaxRelists)
          // Changed on each listing: compared under the lock now.
          applied = ReconcileFolder(record) ? TListingApplied::Applied : TListingApplied::NotPlaced;
      } catch (const std::exception& e) {
        DebugLog(fmt::format("{}: comparing folder {} with the disk failed: {}", ClassName(),
                             record, e.what()));
        rescan = true;
        continue;
      }
      switch (applied) {
      case TListingApplied::Applied:
        // Marked again by its own comparison (an entry gone or unreadable
        // between the listing and its read): what comes next tells of that
        // entry; a mark for it would only repeat this.
        fUncertainFolders.erase(record);
        if (mark.Deep && record != kRootFolderRecordNumber) {
          const std::string key = PathKey(GetFullPathOfRecord(record, {}));
          std::vector<int64_t> below = FolderTreeRecords(record, key);
          for (size_t i = 1; i < below.size(); ++i)
            next[below[i]];
        }
        break;
      case TListingApplied::NotPlaced:
        notPlaced(record, mark);
        break;
      case TListingApplied::ChangedMeanwhile: {
        // Listed again on the next run, once the changes of it are applied.
        TUncertainMark& again = fUncertainFolders[record];
        again.Deep |= mark.Deep;
        again.Relists = std::max(again.Relists, mark.Relists + 1);
        waiting = true;
        break;
      }
      }
    }
    folders.swap(next);
  }
  if (rescan) {
    RequestRescan(fmt::format("{}: folders of {} could not be compared with the disk; the index "
                              "is read again",
                              ClassName(), VolumePath()));
    return;
  }
  if (waiting) {
    std::shared_ptr<TUpdateAggregator> aggregator;
    {
      std::lock_guard lock(fAggregatorLock);
      aggregator = fReconcileAggregator;
    }
    if (aggregator)
      aggregator->Execute();
  }
}

void TFileChangeMftRoot::ReadDiskListing(TDiskListing& pListing) {
  const std::string disk = DiskPathOf(pListing.Key);
  TFileStatus status;
  if (disk.empty() || GetFileStatus(disk, false, status).Failed() || !status.IsDirectory())
    return;
  pListing.Device = status.Device;
  pListing.Inode = status.Inode;
  pListing.LastWrite = status.LastWrite;
  pListing.StatusChange = status.StatusChange;
  std::map<std::string, bool> names;
  if (!ListDiskFolder(pListing.Key, names))
    return;
  const std::string prefix = pListing.Key == "/" ? pListing.Key : pListing.Key + "/";
  for (const auto& [name, isFolder] : names) {
    TDiskListing::TEntry& entry = pListing.Entries[name];
    entry.IsFolder = isFolder;
    if (!isFolder)
      FillItemData(entry.Item, pListing.Record, prefix + name, false);
  }
  pListing.Listed = true;
}

TFileChangeMftRoot::TListingApplied
TFileChangeMftRoot::ApplyDiskListing(const TDiskListing& pListing) {
  fStatistics.FoldersCompared.fetch_add(1, std::memory_order_relaxed);
  const TTimed timed(fStatistics.CompareMicros);
  const int64_t record = pListing.Record;
  std::shared_ptr<IFolderDictionary> folders = GetFolders();
  std::shared_ptr<IFileDictionary> files = GetFiles();
  TFolderPaths* dictionary = GetFolderDictionary();
  if (!folders || !files || !dictionary)
    return TListingApplied::Applied;
  if (record != kRootFolderRecordNumber) {
    if (!folders->ContainsKey(record))
      return TListingApplied::Applied; // removed since: nothing left to compare
    const std::string key = PathKey(GetFullPathOfRecord(record, {}));
    auto found = dictionary->find(key);
    if (found == dictionary->end() || found->second != record)
      return TListingApplied::NotPlaced;
    if (key != pListing.Key)
      return TListingApplied::ChangedMeanwhile; // moved in the index since
  }
  if (!pListing.Listed)
    return TListingApplied::NotPlaced; // no folder there when it was listed
  // The folder on disk as it was listed (a change of its entries changes its
  // last write), and nothing of it applied since from what the watch told.
  TFileStatus status;
  const std::string disk = DiskPathOf(pListing.Key);
  if (disk.empty() || GetFileStatus(disk, false, status).Failed() || !status.IsDirectory())
    return TListingApplied::NotPlaced;
  if (status.Device != pListing.Device || status.Inode != pListing.Inode ||
      status.LastWrite != pListing.LastWrite || status.StatusChange != pListing.StatusChange ||
      fTouchedWhileListing.count(pListing.Key) != 0)
    return TListingApplied::ChangedMeanwhile;
  const std::string& key = pListing.Key;
  // What the index holds against the listing: what is gone goes...
  std::map<std::string, bool> kinds; // name -> is a folder
  for (const auto& [name, entry] : pListing.Entries)
    kinds.emplace_hint(kinds.end(), name, entry.IsFolder);
  RemoveEntriesNotListed(record, key, kinds);
  const std::string prefix = key == "/" ? key : key + "/";
  // ...and every entry listed is added or takes the data read of it.
  const bool virtualNumbers = dynamic_cast<IVirtualMftRoot*>(this) != nullptr;
  for (const auto& [name, entry] : pListing.Entries) {
    TFileChangeMonitorData create;
    create.Newpath = prefix + name;
    if (entry.IsFolder) {
      create.Event = TDirectoryChangeAction::dcFolderCreate;
      if (dictionary->count(create.Newpath) == 0)
        ApplyCreate(create, record, true);
    } else if (IsFallbackItem(entry.Item) || entry.Item.Isfolder()) {
      // Not read as a file then: read as any created entry is, now.
      create.Event = TDirectoryChangeAction::dcFileCreate;
      ApplyCreate(create, record, false);
    } else {
      // As ApplyCreate does with what it reads: a held entry is replaced in
      // one step.
      ReplaceItem(entry.Item, virtualNumbers);
    }
  }
  return TListingApplied::Applied;
}

void TFileChangeMftRoot::RemoveEntriesNotListed(int64_t pRecord, const std::string& pKey,
                                                const std::map<std::string, bool>& pNames) {
  std::shared_ptr<IFileDictionary> files = GetFiles();
  TFolderPaths* dictionary = GetFolderDictionary();
  if (!files || !dictionary)
    return;
  if (TEntrySnapshotPtr snapshot = files->GetFolderFiles(pRecord)) {
    std::vector<std::string> names;
    for (size_t list = 0; list < snapshot->GetListCount(); ++list) {
      TEntryList entries = snapshot->GetList(list);
      for (size_t i = 0; i < entries.size(); ++i)
        names.emplace_back(entries.GetName(i));
    }
    for (const std::string& name : names) {
      auto found = pNames.find(name);
      if (found == pNames.end() || found->second)
        RemoveFileNamed(*files, pRecord, name);
    }
  }
  const std::string prefix = pKey == "/" ? pKey : pKey + "/";
  std::vector<std::pair<std::string, int64_t>> subFolders;
  for (auto it = dictionary->lower_bound(prefix);
       it != dictionary->end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
    if (it->first.find('/', prefix.size()) == std::string::npos)
      subFolders.emplace_back(it->first, it->second);
  for (const auto& [path, record] : subFolders) {
    auto found = pNames.find(path.substr(prefix.size()));
    if (found == pNames.end() || !found->second)
      RemoveFolderTree(path, record);
  }
}

bool TFileChangeMftRoot::ReconcileFolder(int64_t pRecord, bool pReadHeld) {
  fStatistics.FoldersCompared.fetch_add(1, std::memory_order_relaxed);
  const TTimed timed(fStatistics.CompareMicros);
  std::shared_ptr<IFolderDictionary> folders = GetFolders();
  std::shared_ptr<IFileDictionary> files = GetFiles();
  TFolderPaths* dictionary = GetFolderDictionary();
  if (!folders || !files || !dictionary)
    return true;
  std::string key;
  if (pRecord == kRootFolderRecordNumber)
    key = PathKey(VolumePath());
  else {
    if (!folders->ContainsKey(pRecord))
      return true; // removed since: nothing left to compare
    key = PathKey(GetFullPathOfRecord(pRecord, {}));
    auto found = dictionary->find(key);
    if (found == dictionary->end() || found->second != pRecord)
      return false; // its place is not settled in the index yet
  }
  if (ObjectKindAt(key) != 2)
    return false;
  // What the disk holds there now (links not followed)...
  std::map<std::string, bool> onDisk; // name (index form) -> is a folder
  if (!ListDiskFolder(key, onDisk))
    return false;
  // ...against what the index holds: what is gone goes...
  RemoveEntriesNotListed(pRecord, key, onDisk);
  const std::string prefix = key == "/" ? key : key + "/";
  // ...and every entry there now is added or read again.
  for (const auto& [name, isFolder] : onDisk) {
    TFileChangeMonitorData create;
    create.Newpath = prefix + name;
    create.Event = isFolder ? TDirectoryChangeAction::dcFolderCreate
                            : TDirectoryChangeAction::dcFileCreate;
    if (isFolder ? dictionary->count(create.Newpath) == 0
                 : pReadHeld || !HasFileNamed(*files, pRecord, name))
      ApplyCreate(create, pRecord, isFolder);
  }
  return true;
}

void TFileChangeMftRoot::EnqueueUpdate(int64_t pParent, const std::string& pPath) {
  std::shared_ptr<TUpdateAggregator> aggregator;
  {
    std::lock_guard lock(fAggregatorLock);
    if (IsDisposed())
      return;
    if (!fUpdateAggregator) {
      std::weak_ptr<TFileChangeMftRoot> self;
      try {
        self = SharedSelf<TFileChangeMftRoot>();
      } catch (const EInvalidOperation&) {
        return;
      }
      fUpdateQueue = std::make_shared<TUpdateQueue<TQueuedUpdate>>();
      fUpdateAggregator = std::make_shared<TUpdateAggregator>(
          [self] {
            if (std::shared_ptr<TFileChangeMftRoot> root = self.lock())
              root->ProcessUpdateQueue();
          },
          true, 500, true);
    }
    fUpdateQueue->Add(TElementOperation::tvoAdd, TQueuedUpdate{pParent, FileNameOf(pPath)});
    aggregator = fUpdateAggregator;
  }
  aggregator->Execute();
}

void TFileChangeMftRoot::ProcessUpdateQueue() {
  if (Stopped())
    return;
  std::shared_ptr<TUpdateQueue<TQueuedUpdate>> queue;
  {
    std::lock_guard lock(fAggregatorLock);
    queue = fUpdateQueue;
  }
  if (!queue)
    return;
  TUpdateBatch<TQueuedUpdate> batch = queue->ExtractUpdates();
  std::vector<TQueuedUpdate> updates = batch.ExtractItems(TElementOperation::tvoAdd);
  const TTimed timed(fStatistics.ReReadMicros);
  fStatistics.EntriesReRead.fetch_add(static_cast<int64_t>(updates.size()),
                                      std::memory_order_relaxed);
  for (const TQueuedUpdate& update : updates) {
    std::string path;
    try {
      path = EntryPath(update.Parent, update.Name);
      if (path.empty())
        continue; // its folder left the index: nothing to read
      {
        // A listing of its folder made meanwhile may hold older data.
        std::lock_guard lock(fChangeLock);
        if (fListingsInFlight > 0)
          fTouchedWhileListing.insert(ParentFolderOf(path));
      }
      const std::string disk = DiskPathOf(path);
      std::shared_ptr<IHierarchicalEnumerator> enumerator =
          disk.empty() ? nullptr : TCustomNTApiEnumerator::CreateForObject(disk);
      if (Stopped())
        return;
      std::shared_ptr<IFileDictionary> files = GetFiles();
      int64_t folder = -1;
      if (enumerator && TryGetFolderRecordNumber(path, folder)) {
        // A folder's own entry (read while it could not be): read again,
        // under its number.
        std::lock_guard lock(fChangeLock);
        TMftItemData item;
        FillItemData(item, update.Parent, path, true);
        if (!IsFallbackItem(item) && item.Isfolder() &&
            EntryPath(update.Parent, update.Name) == path) {
          item.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber = folder;
          AddItem(item);
        }
      } else if (enumerator && files && FileNameOf(disk) != update.Name) {
        // The index holds the name escaped, the enumerator the kernel's:
        // the entry is read again under its index name.
        std::lock_guard lock(fChangeLock);
        if (HasFileNamed(*files, update.Parent, update.Name)) {
          TMftItemData item;
          FillItemData(item, update.Parent, path, false);
          if (!IsFallbackItem(item))
            ReplaceItem(item, false);
        }
      } else if (enumerator && files)
        files->UpdateFromEnumerator(*enumerator, update.Parent);
      else if (!enumerator && FolderOfPathGone(path))
        MarkFolderUncertain(update.Parent);
    } catch (const std::exception&) {
      // One unreadable path (gone meanwhile) does not cost the others their
      // re-read. Gone with its folder moved, the entry would keep its old
      // data: the folder is compared with the disk.
      DebugLog(fmt::format("{}.TryChangeItem error: {}", ClassName(), path));
      if (!path.empty() && FolderOfPathGone(path))
        MarkFolderUncertain(update.Parent);
    }
  }
}

std::string TFileChangeMftRoot::EntryPath(int64_t pParent, const std::string& pName) {
  std::string folder;
  if (pParent == kRootFolderRecordNumber) {
    folder = PathKey(VolumePath());
  } else {
    std::shared_ptr<IFolderDictionary> folders = GetFolders();
    if (!folders || !folders->ContainsKey(pParent))
      return {};
    folder = PathKey(GetFullPathOfRecord(pParent, {}));
  }
  if (folder.empty())
    return {};
  return folder == "/" ? folder + pName : folder + '/' + pName;
}

void TFileChangeMftRoot::SetFileChangeExcludes(const std::vector<std::string>& pExcludes) {
  std::lock_guard lock(fExcludesLock);
  fFileChangeExcludes = pExcludes;
}

std::vector<std::string> TFileChangeMftRoot::GetFileChangeExcludes() {
  std::lock_guard lock(fExcludesLock);
  return fFileChangeExcludes;
}

bool TFileChangeMftRoot::IsChangeAllowed(const std::string& pPath) {
  if (pPath.empty())
    return false;
  std::lock_guard lock(fExcludesLock);
  for (const std::string& exclude : fFileChangeExcludes)
    if (IsStrictlyBelow(WithTrailingSlash(exclude), pPath))
      return false;
  return true;
}

void TFileChangeMftRoot::CreateFallbackItemData(TMftItemData& pItem, const std::string& pPath,
                                                int64_t pParent, bool pIsFolder) {
  pItem.Reset();
  TMftCommonHardlinkData& common = pItem.MftHardlinkData.MftCommonHardlinkData;
  // One tick, not the empty time: the entry has dates, they are unknown.
  common.CreationDate = TVellFileTime(1);
  common.LastChangeDate = TVellFileTime(1);
  common.LastAccessDate = TVellFileTime(1);
  common.MftRecordNumber = NextUID();
  common.Attributes = pIsFolder ? cMftAttributeDirectory : 0;
  TMftUniqueHardlinkData& unique = pItem.MftHardlinkData.MftUniqueHardlinkData;
  unique.ParentFRN = pParent;
  unique.Name = FileNameOf(pPath);
  unique.DOSName = false;
  pItem.MftFileSizeData.Size = cMftNotComputed;
  pItem.MftFileSizeData.SizeOnDisk = cMftNotComputed;
  pItem.MftFileSizeData.ADSSizeOnDisk = cMftNotComputed;
  pItem.NumberOfHardlinks = -1;
}

void TFileChangeMftRoot::FillItemData(TMftItemData& pItem, int64_t pParent,
                                      const std::string& pPath, bool pIsFolder) {
  try {
    // The record number from the mounted file system (its inode is the
    // record), the entry's data from it too (statx): the raw volume may lag
    // behind the file system's cache.
    const std::string disk = DiskPathOf(pPath);
    if (disk.empty())
      throw EOSError("The name is no name of the file system.", 2);
    const int64_t record = GetFileRecordNumber(disk);
    std::shared_ptr<IHierarchicalEnumerator> enumerator =
        TCustomNTApiEnumerator::CreateForObject(disk);
    if (!enumerator)
      throw EOSError("The object cannot be read.", 2);
    pItem.Reset();
    pItem.AssignFromObject(*enumerator, record, pParent);
    pItem.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = pParent;
    pItem.MftHardlinkData.MftUniqueHardlinkData.Name = FileNameOf(pPath);
    pItem.MftHardlinkData.MftUniqueHardlinkData.DOSName = false;
  } catch (const EOSError&) {
    CreateFallbackItemData(pItem, pPath, pParent, pIsFolder);
  }
}

int64_t TFileChangeMftRoot::AddChangedItem(int64_t pParent, const std::string& pPath,
                                           bool pIsFolder) {
  TMftItemData item;
  FillItemData(item, pParent, pPath, pIsFolder);
  const int64_t record = item.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber;
  std::lock_guard lock(fChangeLock);
  if (IsFallbackItem(item)) {
    // Not readable at that moment (moved or renamed on, perhaps back since):
    // read again where the index holds it then, and when its folder moved
    // on, compared with the disk there.
    EnqueueUpdate(pParent, pPath);
    if (FolderOfPathGone(pPath))
      MarkFolderUncertain(pParent);
  }
  // A folder whose record the index holds at another path moved here: its
  // move was reported as a creation here and a removal there (a folder moved
  // into one made an instant before, whose watch came too late to pair the
  // two). Its paths, and those below it, are the new ones from now on, so
  // the removal of the old path later finds nothing to remove.
  std::string oldKey;
  if (pIsFolder || item.Isfolder())
    if (std::shared_ptr<IFolderDictionary> folders = GetFolders())
      if (folders->ContainsKey(record))
        oldKey = PathKey(GetFullPathOfRecord(record, {}));
  AddItem(item);
  if (oldKey.empty())
    return record;
  const std::string newKey = PathKey(pPath);
  if (TFolderPaths* dictionary = GetFolderDictionary())
    if (auto found = dictionary->find(oldKey);
        found != dictionary->end() && found->second == record)
      RekeyFolderPaths(oldKey, newKey);
  // The same number may also be a new folder's: a volume gives the record of
  // a folder deleted (its removal not told yet) to the next one made. What
  // the index holds below it then is the deleted folder's: the folder and
  // every folder below it are compared with the disk.
  for (int64_t folder : FolderTreeRecords(record, newKey))
    MarkFolderUncertain(folder);
  return record;
}

// --- TVirtualMftRoot -------------------------------------------------------------------

namespace {

std::string WithoutTrailingDelimiter(std::string pPath) {
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.pop_back();
  return pPath;
}

/// The mount points strictly below the native folder pPath, read from the
/// mount table (no mounted file system is asked, so a hung one is no wait);
/// nullptr for other paths and when there are none.
std::shared_ptr<const TVirtualMftRootWorkItem::TSkippedFolders>
MountPointsBelow(const std::string& pPath) {
  if (pPath.empty() || pPath.front() != '/')
    return nullptr;
  std::vector<TMountEntry> mounts;
  if (ReadMountTable(mounts).Failed())
    return nullptr;
  const std::string root = WithoutTrailingDelimiter(pPath);
  const std::string prefix = root == "/" ? root : root + '/';
  auto below = std::make_shared<TVirtualMftRootWorkItem::TSkippedFolders>();
  for (const TMountEntry& mount : mounts) {
    const std::string point = WithoutTrailingDelimiter(mount.MountPoint);
    if (point.size() > prefix.size() && point.starts_with(prefix))
      below->insert(point);
  }
  if (below->empty())
    return nullptr;
  return below;
}

} // namespace

std::shared_ptr<IWorkItem>
TVirtualMftRoot::CreateFillWorkItem(const std::shared_ptr<TMftFillSession>& pSession) {
  BeginKeepingChanges();
  THierarchicalEnumeratorOptions options =
      THierarchicalEnumeratorOptions::Create(SettingsEnumeratorFlags(), nullptr);
  std::shared_ptr<IHierarchicalEnumerator> enumerator =
      THierarchicalEnumeratorFactory::CreateForPath(VolumePath(), options, true);
  auto item = std::make_shared<TVirtualMftRootWorkItem>(SharedSelf<TVirtualMftRoot>(), pSession,
                                                        std::move(enumerator),
                                                        kRootFolderRecordNumber,
                                                        MountPointsBelow(VolumePath()));
  return item;
}

bool TVirtualMftRoot::ReadMftItemByNumber(int64_t pRecordNumber, TMftItemData& pItem) {
  (void)pRecordNumber;
  (void)pItem;
  return false;
}

void TVirtualMftRoot::FillItemData(TMftItemData& pItem, int64_t pParent, const std::string& pPath,
                                   bool pIsFolder) {
  try {
    std::shared_ptr<IHierarchicalEnumerator> enumerator =
        TCustomNTApiEnumerator::CreateForObject(pPath);
    if (!enumerator)
      throw EOSError("The object cannot be read.", 2);
    pItem.Reset();
    pItem.AssignFromObject(*enumerator, NextUID(), pParent);
  } catch (const EOSError&) {
    CreateFallbackItemData(pItem, pPath, pParent, pIsFolder);
  }
}

std::shared_ptr<IStringEqualityComparer> TVirtualMftRoot::GetPathComparer() {
  return TBaseRoot::GetPathComparer();
}

// --- TVirtualMftRootWorkItem -----------------------------------------------------------

TVirtualMftRootWorkItem::TVirtualMftRootWorkItem(
    std::shared_ptr<TVirtualMftRoot> pRoot, std::shared_ptr<TMftFillSession> pSession,
    std::shared_ptr<IHierarchicalEnumerator> pEnumerator, int64_t pParentUID,
    std::shared_ptr<const TSkippedFolders> pSkipped, std::string pFolderPath)
    : TBasicWorkItem(pSession->Token()), fRoot(std::move(pRoot)), fSession(std::move(pSession)),
      fEnumerator(std::move(pEnumerator)), fParentUID(pParentUID), fSkipped(std::move(pSkipped)),
      fFolderPath(std::move(pFolderPath)) {
  SetFireOnWorkDoneSynchronized(false);
}

bool TVirtualMftRootWorkItem::Stopped() {
  return CheckCanceled() || fSession->IsCanceled();
}

void TVirtualMftRootWorkItem::AddLevelError(const std::string& pMessage) {
  // A fill aside has no paths in the root yet (its tables are the last
  // fill's): the folder is named by the path the walk came by.
  std::string folder = fRoot->GetFolders() == fSession->Folders() || fFolderPath.empty()
                           ? fRoot->GetFullPathOfRecord(fParentUID, {})
                           : fFolderPath;
  if (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  std::error_code gone;
  if (!folder.empty() && folder.front() == '/' &&
      !std::filesystem::exists(std::filesystem::symlink_status(folder, gone))) {
    fRoot->FolderNotRead(fParentUID);
    return;
  }
  // The scan-error entry holds no root: the error list is the root's, and
  // it must not keep the root alive.
  std::shared_ptr<THierarchicalBaseDummy> error =
      THierarchicalBaseDummy::CreateErrorItem(folder, 0, pMessage);
  // A folder: the status bar says how many folders could not be read.
  error->SetValue(MetaDataColumn(TViewType::vt_Attributes),
                  TVariant::FromInt(FILE_ATTRIBUTE_DIRECTORY));
  fRoot->AddError(error);
}

void TVirtualMftRootWorkItem::DoWork() {
  if (!fEnumerator)
    return;
  try {
    // A share signs in once before its walk; a WebDAV source signs in itself.
    if (fParentUID == kRootFolderRecordNumber && !fRoot->IsWebPath())
      fRoot->AuthenticateRemoteStorage();
    TMftItemData item;
    while (!Stopped()) {
      if (!fEnumerator->Next())
        break;
      const int64_t uid = fRoot->NextUID();
      fUID.store(uid, std::memory_order_release);
      item.Reset();
      item.AssignFromObject(*fEnumerator, uid, fParentUID);
      if (Stopped())
        return;
      fRoot->AddItemTo(*fSession, item);
      if (!fEnumerator->IsFolder())
        continue;
      if (fSkipped && fSkipped->contains(WithoutTrailingDelimiter(fEnumerator->GetFullPath())))
        continue;
      std::shared_ptr<IHierarchicalEnumerator> child =
          fEnumerator->GetChildHierarchicalEnumerator();
      if (!child || Stopped())
        continue;
      auto childItem = std::make_shared<TVirtualMftRootWorkItem>(
          fRoot, fSession, std::move(child), uid, fSkipped, fEnumerator->GetFullPath());
      std::shared_ptr<IWorkerThreadPool> pool = fSession->Pool();
      if (pool) {
        if (!pool->AddWorkItem(childItem, TPriority::Normal) && !fSession->IsCanceled())
          fSession->SetError("The walk of a sub-folder could not be queued.");
      } else if (fRoot->FillsAsynchronously()) {
        return; // the pool was released: the fill was canceled
      } else {
        childItem->DoWork(); // a fill on the calling thread walks depth first
      }
    }
  } catch (...) {
    if (Stopped())
      return;
    if (fParentUID == kRootFolderRecordNumber) {
      // The root folder itself cannot be read: the fill fails.
      try {
        std::rethrow_exception(std::current_exception());
      } catch (const std::exception& e) {
        fSession->SetError(e.what());
      } catch (...) {
        fSession->SetError("The root folder cannot be read.");
      }
      return;
    }
    AddLevelError(ErrorMessageOf(std::current_exception()));
  }
}

// --- TVirtualSharepointMftRoot ---------------------------------------------------------

TVirtualSharepointMftRoot::TVirtualSharepointMftRoot(const TResolveArgs& pArgs) : TBaseRoot(pArgs) {
  if (auto owner = GetOwner())
    if (auto refresh = std::dynamic_pointer_cast<IRefreshEvent>(owner))
      fWorkDoneEvent = refresh->GetRefreshEvent();
  // There is nothing to fill: the library is searched remotely.
  ExcludeRootStates(TRootStates::FromBits(mft_state::NotFilled));
  IncludeRootStates(TRootStates::FromBits(mft_state::Filled));
}

std::shared_ptr<IHierarchicalElement> TVirtualSharepointMftRoot::GetRootElement() {
  return THierarchicalElementDummy::Create(GetPath(), SharedSelf<TBaseRoot>());
}

std::string TVirtualSharepointMftRoot::GetFormattedString(const TShellColumnId& pColumn) {
  if (pColumn == MetaDataColumn(TViewType::vt_ProtocolPrefix))
    return "sharepoint:";
  if (pColumn == MetaDataColumn(TViewType::vt_PathDelimiter))
    return "/";
  return TBaseRoot::GetFormattedString(pColumn);
}

std::shared_ptr<IHierarchicalEnumerator> TVirtualSharepointMftRoot::CreateEnumeratorForPath(
    THierarchicalEnumeratorFlags pFlags, const std::shared_ptr<IHierarchicalBase>& pItem) {
  if (!pItem)
    return GetRootEnumerator();
  return TBaseRoot::CreateEnumeratorForPath(pFlags, pItem);
}

void TVirtualSharepointMftRoot::Refresh(bool pFlag) {
  (void)pFlag;
  if (fWorkDoneEvent)
    fWorkDoneEvent(this);
}

std::shared_ptr<IHierarchicalEnumerator>
TVirtualSharepointMftRoot::GetSearchEnumerator(const std::string& pPath) {
  return GetSearchEnumerator(pPath, std::string());
}

std::shared_ptr<IHierarchicalEnumerator>
TVirtualSharepointMftRoot::GetSearchEnumerator(const std::string& pPath, const std::string& pRemoteQuery) {
  auto storage = std::dynamic_pointer_cast<TSharePointStorageService>(GetRemoteStorageService());
  if (!storage)
    return nullptr;
  // The search shares the library's sign-in through its storage service.
  THierarchicalEnumeratorOptions options;
  options.RootEnumerator = GetRootEnumerator();
  return std::make_shared<TSharePointSearchEnumerator>(TSharePointSearchService::CreateFor(std::move(storage)),
                                                       pRemoteQuery, pPath, std::move(options));
}

std::shared_ptr<IRemoteStorageService> TVirtualSharepointMftRoot::GetRemoteStorageService() {
  if (auto provider = std::dynamic_pointer_cast<IRemoteStorageServiceProvider>(GetRootEnumerator()))
    return provider->GetRemoteStorageService();
  return nullptr;
}

} // namespace norvane
