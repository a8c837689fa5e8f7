// The index root: fill bracket (sessions, state bits, debugger lines, counts
// in the settings), the $MFT fill, the tables, full paths of record numbers.
#include "ntfs/MftRoot.h"

#include "concurrency/ThreadUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/PathRules.h"
#include "foundation/Product.h"
#include "foundation/StringUtils.h"
#include "model/HierarchicalObject.h"
#include "model/metadata/MetaDataColumns.h"
#include "ntfs/IndexReachability.h"
#include "ntfs/IndexTables.h"
#include "ntfs/MftReader.h"
#include "ntfs/MftRecords.h"
#include "ntfs/MftVolumeInformation.h"
#include "ntfs/detail/EntryBatchQueue.h"
#include "ntfs/detail/StorageChunks.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/Locale.h"
#include "platform/MemoryPages.h"
#include "platform/Threads.h"
#include "services/Localization.h"
#include "services/NetUrl.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/GlobalOptionsCommon.h"
#include "sources/filesystem/DriveInformation.h"

#include <algorithm>
#include <any>
#include <condition_variable>
#include <cctype>
#include <chrono>
#include <fmt/format.h>
#include <thread>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace norvane {

namespace {

using namespace mft_state;

/// Deeper than any NTFS path can be (32,767 UTF-16 units, at least two per
/// level): a longer parent chain is a loop of a damaged volume.
constexpr int kMaxPathDepth = 16384;
/// From this depth on the walk remembers the records it met, so a loop ends
/// at its second round.
constexpr int kLoopCheckDepth = 256;

/// How often (in records) the $MFT fill looks at its status.
constexpr int64_t kStatusCheckInterval = 64;
/// Storage bytes of the index tables per record of a volume, about (names,
/// records and list references), for what a fill touches ahead.
constexpr size_t cStorageBytesPerRecord = 56;

/// What a fill that could not read pSkipped of its file records tells the
/// user, naming the volume or image (pPath, without "vdisk:"): in plain
/// words, and that most of it is missing when more records failed than
/// were read (pRead).
std::string SkippedRecordsText(std::string_view pPath, int64_t pSkipped, int64_t pRead) {
  std::string_view shown = pPath;
  if (StartsWithText(shown, "vdisk:"))
    shown.remove_prefix(6);
  while (shown.size() > 1 && shown.back() == '/')
    shown.remove_suffix(1);
  const std::string count = FormatWithThousands(pSkipped);
  if (pSkipped > pRead)
    return fmt::format(fmt::runtime(Translate(
                           "Most of \"{0}\" could not be read: {1} file records are damaged or "
                           "unreadable, so most of its files and folders are missing. The image "
                           "or disk may be damaged.")),
                       shown, count);
  static constexpr const char* cOne =
      TranslateNoop("{1} file record of \"{0}\" could not be read (damaged or unreadable): the "
                    "file or folder it describes is missing.");
  static constexpr const char* cMany =
      TranslateNoop("{1} file records of \"{0}\" could not be read (damaged or unreadable): the "
                    "files and folders they describe are missing.");
  return fmt::format(fmt::runtime(Translate(pSkipped == 1 ? cOne : cMany)), shown, count);
}

TRootStates States(uint32_t pBits) {
  return TRootStates::FromBits(pBits);
}

uint32_t Bits(TRootStates pStates) {
  return static_cast<uint32_t>(pStates.Bits());
}

bool StartsWithNoCase(std::string_view pText, std::string_view pPrefix) {
  return pText.size() >= pPrefix.size() &&
         std::equal(pPrefix.begin(), pPrefix.end(), pText.begin(), [](char pA, char pB) {
           return std::tolower(static_cast<unsigned char>(pA)) ==
                  std::tolower(static_cast<unsigned char>(pB));
         });
}

bool IsHTTPOrWebDAVPath(std::string_view pPath) {
  return StartsWithNoCase(pPath, "http://") || StartsWithNoCase(pPath, "https://") ||
         StartsWithNoCase(pPath, "webdav:");
}

std::string WithTrailingSlash(std::string pPath) {
  if (pPath.empty() || pPath.back() != '/')
    pPath += '/';
  return pPath;
}

std::string PathOfArgs(const TResolveArgs& pArgs) {
  if (pArgs.size() >= 3)
    if (const auto* path = std::any_cast<std::string>(&pArgs[2]))
      return *path;
  throw EArgumentException("A root is made with {IScanRoots, enumerator, path}.");
}

std::string MessageOf(const std::exception_ptr& pError) {
  try {
    std::rethrow_exception(pError);
  } catch (EOSError& e) {
    std::string message = e.what();
    return message.empty() ? fmt::format("System error {}.", e.ErrorCode()) : message;
  } catch (const std::exception& e) {
    std::string message = e.what();
    return message.empty() ? std::string("The fill failed.") : message;
  } catch (...) {
    return "The fill failed with an unknown error.";
  }
}

std::string VersionText() {
  return ProductInfo().Version().ToString() + ". " + ProductInfo().Bitness();
}

TVELLDiskSpaceGlobalOptions* DiskSpaceOptions() {
  return dynamic_cast<TVELLDiskSpaceGlobalOptions*>(TVellGlobalOptions::Instance());
}

/// Paths below an NTFS volume compare ignoring case, without regard to one
/// trailing delimiter.
class TNtfsPathComparer : public IStringEqualityComparer {
public:
  bool Equals(std::string_view pLeft, std::string_view pRight) const override {
    return TConcurrentIStringComparer::Instance()->Equals(Trim(pLeft), Trim(pRight));
  }
  size_t GetHashCode(std::string_view pValue) const override {
    return TConcurrentIStringComparer::Instance()->GetHashCode(Trim(pValue));
  }

private:
  static std::string_view Trim(std::string_view pPath) {
    if (pPath.size() > 1 && pPath.back() == '/')
      pPath.remove_suffix(1);
    return pPath;
  }
};

/// Metafiles are no entries a user sees: records 0-15 but the root folder.
bool IsMetafileRecord(int64_t pRecordNumber) {
  return pRecordNumber >= 0 && pRecordNumber < 16 && pRecordNumber != kRootFolderRecordNumber;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

} // namespace

std::string MftIndexStartLine(const std::string& pRootPath, bool pVirtual) {
  return (pVirtual ? "<Virtual MFT INDEX start: " : "<MFT INDEX start: ") + pRootPath + ">";
}

// --- TMftFillSession ------------------------------------------------------------

TMftFillSession::TMftFillSession(uint64_t pGeneration,
                                 std::shared_ptr<ICancellationIndicator> pToken,
                                 std::shared_ptr<IFolderDictionary> pFolders,
                                 std::shared_ptr<IFileDictionary> pFiles,
                                 std::shared_ptr<ISubFolderDictionary> pSubFolders,
                                 std::weak_ptr<IWorkerThreadPool> pPool)
    : fGeneration(pGeneration), fToken(std::move(pToken)), fFolders(std::move(pFolders)),
      fFiles(std::move(pFiles)), fSubFolders(std::move(pSubFolders)), fPool(std::move(pPool)) {}

void TMftFillSession::SetError(const std::string& pMessage) {
  std::lock_guard lock(fLock);
  if (fError.empty())
    fError = pMessage.empty() ? std::string("The fill failed.") : pMessage;
}

std::string TMftFillSession::GetError() const {
  std::lock_guard lock(fLock);
  return fError;
}

bool TMftFillSession::Failed() const {
  std::lock_guard lock(fLock);
  return !fError.empty();
}

// --- TMftRoot: construction -------------------------------------------------------

TMftRoot::TMftRoot(const std::string& pPath, TNotifyEvent pWorkDoneEvent, bool pFillAsync)
    : TBaseRoot(WithTrailingSlash(pPath)),
      fProtocolPrefix(IsHTTPOrWebDAVPath(pPath) ? "webdav:" : "file:"), fFillAsync(pFillAsync),
      fWorkDoneEvent(std::move(pWorkDoneEvent)),
      fRootObservers(std::make_shared<TObservable<std::shared_ptr<IHierarchicalRoot>>>()),
      fEstimatedFileCount(kNotComputed), fEstimatedFolderCount(kNotComputed) {
  // A storage service that also supplies metadata answers the items' columns.
  if (auto supplier = std::dynamic_pointer_cast<IMetaDataSupplier>(GetRemoteStorageService()))
    SetMetaDataSupplier(std::move(supplier));
}

TMftRoot::TMftRoot(const TResolveArgs& pArgs) : TMftRoot(PathOfArgs(pArgs)) {}

TMftRoot::~TMftRoot() {
  // Work items hold the root, so no fill runs any more; the pool goes with us.
  fRootObservers->Dispose();
}

std::shared_ptr<IHierarchicalRoot> TMftRoot::GetHierarchicalRoot() {
  return SharedSelf<TBaseRoot>();
}

std::string TMftRoot::VolumePath() const {
  std::string path = const_cast<TMftRoot*>(this)->TBaseRoot::GetPath();
  if (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// --- Tables -------------------------------------------------------------------------

std::shared_ptr<IFolderDictionary> TMftRoot::GetFolders() {
  std::lock_guard lock(fLock);
  return fFolders;
}

std::shared_ptr<IFileDictionary> TMftRoot::GetFiles() {
  std::lock_guard lock(fLock);
  return fFiles;
}

std::shared_ptr<ISubFolderDictionary> TMftRoot::GetSubFolderTable() const {
  std::lock_guard lock(fLock);
  return fSubFolders;
}

std::shared_ptr<TMftFillSession> TMftRoot::CurrentSession() const {
  std::lock_guard lock(fLock);
  return fRunningSession.lock();
}

namespace {

/// The attributes an entry of pAttributes and pSize bytes is indexed with:
/// a cloud placeholder is a plain file to the user, and so is a reparse
/// point with data.
TAttributes IndexedAttributesOf(TAttributes pAttributes, int64_t pSize) noexcept {
  constexpr TAttributes kReparse = 0x400;
  constexpr TAttributes kSparse = 0x200;
  if (pAttributes != cUnknownAttributes) {
    if ((pAttributes & kReparse) != 0 && (pAttributes & cMftAttributeRecallOnDataAccess) != 0)
      pAttributes &= ~(kReparse | cMftAttributeRecallOnDataAccess);
    if (pSize > 0 && (pAttributes & kReparse) != 0)
      pAttributes &= ~(kReparse | kSparse);
  }
  return pAttributes;
}

TAttributes IndexedAttributes(const TMftItemData& pItem) noexcept {
  return IndexedAttributesOf(pItem.MftHardlinkData.MftCommonHardlinkData.Attributes,
                             pItem.MftFileSizeData.Size);
}

bool GoesToFolderTable(const TMftItemData& pItem) noexcept {
  return pItem.Isfolder() &&
         pItem.MftHardlinkData.MftCommonHardlinkData.Attributes != cUnknownAttributes;
}

} // namespace

void TMftRoot::AddItemTo(TMftFillSession& pSession, const TMftItemData& pItem) {
  const TAttributes attributes = IndexedAttributes(pItem);
  const TMftItemData* item = &pItem;
  TMftItemData changed; // a copy only in the rare case the attributes change
  if (attributes != pItem.MftHardlinkData.MftCommonHardlinkData.Attributes) {
    changed = pItem;
    changed.MftHardlinkData.MftCommonHardlinkData.Attributes = attributes;
    item = &changed;
  }
  if (GoesToFolderTable(*item))
    pSession.Folders()->AddFolder(*item);
  else
    pSession.Files()->AddItem(*item);
  pSession.Entries.fetch_add(1, std::memory_order_relaxed);
  fTotalObjectsFound.fetch_add(1, std::memory_order_relaxed);
}

void TMftRoot::AddItemsTo(TMftFillSession& pSession, std::span<TMftItemData> pItems) {
  size_t added = 0;
  auto count = [&](size_t pCount) {
    added += pCount;
    pSession.Entries.fetch_add(static_cast<int64_t>(pCount), std::memory_order_relaxed);
    fTotalObjectsFound.fetch_add(static_cast<int64_t>(pCount), std::memory_order_relaxed);
  };
  while (added < pItems.size()) {
    // A run of files goes to the file table in one call; a folder alone.
    size_t end = added;
    for (; end < pItems.size(); ++end) {
      TMftItemData& item = pItems[end];
      item.MftHardlinkData.MftCommonHardlinkData.Attributes = IndexedAttributes(item);
      if (GoesToFolderTable(item))
        break;
    }
    if (end > added) {
      pSession.Files()->AddItems(pItems.subspan(added, end - added));
      count(end - added);
    } else {
      pSession.Folders()->AddFolder(pItems[added]);
      count(1);
    }
  }
}

void TMftRoot::AddItem(const TMftItemData& pItem) {
  std::shared_ptr<IFolderDictionary> folders;
  std::shared_ptr<IFileDictionary> files;
  {
    std::lock_guard lock(fLock);
    folders = fFolders;
    files = fFiles;
  }
  if (!folders || !files)
    return;
  TMftFillSession session(0, nullptr, folders, files, nullptr, {});
  AddItemTo(session, pItem);
}

void TMftRoot::ReplaceItem(const TMftItemData& pItem, bool pKeepRecordNumber) {
  TMftItemData item = pItem;
  item.MftHardlinkData.MftCommonHardlinkData.Attributes = IndexedAttributes(item);
  if (GoesToFolderTable(item)) {
    AddItem(item);
    return;
  }
  if (std::shared_ptr<IFileDictionary> files = GetFiles()) // none before the first fill
    files->ReplaceItem(item, pKeepRecordNumber);
}

void TMftRoot::AddError(const std::shared_ptr<IHierarchicalObject>& pItem) {
  if (!pItem)
    return;
  uint32_t state = Bits(TBaseRoot::GetRootState());
  if ((state & (Updating | SingleItem)) != 0)
    return;
  std::lock_guard lock(fLock);
  fErrors.push_back(pItem);
}

std::vector<std::shared_ptr<IHierarchicalObject>> TMftRoot::GetScanErrors() {
  std::lock_guard lock(fLock);
  return fErrors;
}

// --- Estimates and progress ---------------------------------------------------------

void TMftRoot::LookUpEstimatedCounts() {
  if (fEstimatedFileCount.load() != kNotComputed && fEstimatedFolderCount.load() != kNotComputed)
    return;
  TItemCount count;
  if (TVELLDiskSpaceGlobalOptions* options = DiskSpaceOptions())
    if (auto counts = options->GetEstimatedItemCount())
      if (!counts->TryGetValue(TBaseRoot::GetPath(), count))
        count = {};
  int64_t expected = kNotComputed;
  fEstimatedFileCount.compare_exchange_strong(expected, count.Files);
  expected = kNotComputed;
  fEstimatedFolderCount.compare_exchange_strong(expected, count.Folders);
}

int32_t TMftRoot::GetEstimatedFileCount() {
  LookUpEstimatedCounts();
  return static_cast<int32_t>(fEstimatedFileCount.load());
}

int32_t TMftRoot::GetEstimatedFolderCount() {
  LookUpEstimatedCounts();
  return static_cast<int32_t>(fEstimatedFolderCount.load());
}

void TMftRoot::StoreEstimatedCounts(int64_t pFiles, int64_t pFolders) {
  fEstimatedFileCount.store(pFiles);
  fEstimatedFolderCount.store(pFolders);
  if (TVELLDiskSpaceGlobalOptions* options = DiskSpaceOptions())
    if (auto counts = options->GetEstimatedItemCount()) {
      TItemCount count;
      count.Files = pFiles;
      count.Folders = pFolders;
      counts->AddOrSetValue(TBaseRoot::GetPath(), count);
    }
}

int TMftRoot::GetProgress() {
  int64_t total = int64_t{GetEstimatedFileCount()} + GetEstimatedFolderCount();
  if (total < 1)
    return 100;
  double percent =
      static_cast<double>(fTotalObjectsFound.load()) / static_cast<double>(total) * 100.0;
  return static_cast<int>(percent + 0.5);
}

// --- Volume access ------------------------------------------------------------------

bool TMftRoot::ReadMftItemByNumber(int64_t pRecordNumber, TMftItemData& pItem) {
  std::shared_ptr<IMftVolumeInformation> volume =
      TMftVolumeInformationCache::GetMftVolumeInformation(VolumePath());
  if (!volume)
    return false;
  volume->ReadMftItemData(pItem, pRecordNumber);
  return !pItem.MftHardlinkData.MftUniqueHardlinkData.Name.empty();
}

int64_t TMftRoot::GetLastMftRecordNumberInUse() {
  std::shared_ptr<IMftVolumeInformation> volume =
      TMftVolumeInformationCache::GetMftVolumeInformation(VolumePath());
  return volume ? volume->GetLastMftRecordNumberInUse() : -1;
}

// --- Paths ----------------------------------------------------------------------------

std::string TMftRoot::GetFullPathOfRecord(int64_t pRecordNumber, const std::string& pSuffix) {
  std::shared_ptr<IFolderDictionary> folders = GetFolders();
  std::vector<std::string> names;
  // Deep chains are rare: only they pay for the loop check.
  std::unordered_set<int64_t> visited;
  int64_t number = pRecordNumber;
  for (int depth = 0;; ++depth) {
    if (number == -1 || number == kRootFolderRecordNumber)
      break;
    if (depth >= kMaxPathDepth || (depth >= kLoopCheckDepth && !visited.insert(number).second))
      return TLocalization::TranslateText("calculating...");
    int64_t parent = -1;
    std::string name;
    if (folders && folders->TryGetParentAndName(number, parent, name)) {
      names.push_back(std::move(name));
    } else {
      TMftItemData item;
      if (!ReadMftItemByNumber(number, item) || !item.Isfolder())
        return TLocalization::TranslateText("calculating...");
      names.push_back(item.MftHardlinkData.MftUniqueHardlinkData.Name);
      parent = item.MftHardlinkData.MftUniqueHardlinkData.ParentFRN;
    }
    if (parent == number) // a folder that is its own parent but not the root
      return TLocalization::TranslateText("calculating...");
    number = parent;
  }
  std::string path = TBaseRoot::GetPath();
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    path += *name;
    if (!name->empty())
      path += '/';
  }
  return path + pSuffix;
}

std::shared_ptr<const TIndexReachability> TMftRoot::GetReachability() {
  if ((Bits(TBaseRoot::GetRootState()) & Filling) != 0)
    return nullptr;
  std::shared_ptr<IFolderDictionary> folders;
  std::shared_ptr<IFileDictionary> files;
  {
    std::lock_guard lock(fLock);
    folders = fFolders;
    files = fFiles;
  }
  return ReachabilityOf(folders, files);
}

std::shared_ptr<const TIndexReachability>
TMftRoot::ReachabilityOf(const std::shared_ptr<IFolderDictionary>& pFolders,
                         const std::shared_ptr<IFileDictionary>& pFiles) {
  if (!pFolders || !pFiles)
    return nullptr;
  std::lock_guard lock(fReachabilityLock);
  const bool sameTables = fReachability && fReachabilityFolders.lock() == pFolders;
  // A sound index stays sound under the changes of a live volume, whose
  // chains stay whole: its answer is kept until the next fill, so searches
  // on it never pay the pass again.
  if (sameTables && fReachability->AllReachable())
    return fReachability;
  // Read before the snapshots: a change between the two makes the next ask
  // decide again, never keeps a stale answer.
  const uint64_t sequence = pFolders->GetSequence();
  const size_t lists = pFiles->GetFolderCount();
  if (sameTables && fReachabilitySequence == sequence && fReachabilityLists == lists)
    return fReachability;
  const TEntrySnapshotPtr folderSnapshot = pFolders->CollectFolders(nullptr, nullptr);
  fReachability = std::make_shared<const TIndexReachability>(
      DecideReachability(folderSnapshot->GetAll(), pFiles->GetListSizes()));
  fReachabilityFolders = pFolders;
  fReachabilitySequence = sequence;
  fReachabilityLists = lists;
  return fReachability;
}

// --- Texts ----------------------------------------------------------------------------

std::shared_ptr<IHierarchicalElement> TMftRoot::GetRootElement() {
  return THierarchicalElementDummy::Create(TBaseRoot::GetPath(), GetHierarchicalRoot());
}

std::string TMftRoot::GetFormattedString(const TShellColumnId& pColumn) {
  if (pColumn == MetaDataColumn(TViewType::vt_ProtocolPrefix))
    return fProtocolPrefix;
  if (pColumn == MetaDataColumn(TViewType::vt_PathDelimiter))
    return "/";
  if (pColumn == RootVolumeColumn) {
    // The label of the volume a native root lies on ("vdisk:" images and
    // web sources have none here).
    const std::string path = VolumePath();
    if (path.empty() || path[0] != '/')
      return {};
    try {
      if (std::shared_ptr<IVolumeInformation> volume =
              TVolumeInformationCache::GetDriveInformation(path))
        return volume->GetVolumeName();
    } catch (...) {
      HandleApplicationException(std::current_exception(), "TMftRoot.GetFormattedString");
    }
    return {};
  }
  if (pColumn == MetaDataColumn(TViewType::vt_Error)) {
    std::string error = GetLastFillError();
    if (!error.empty())
      return error;
  }
  return TBaseRoot::GetFormattedString(pColumn);
}

std::shared_ptr<IStringEqualityComparer> TMftRoot::GetPathComparer() {
  static const auto comparer = std::make_shared<TNtfsPathComparer>();
  return comparer;
}

// --- Remote storage --------------------------------------------------------------------

std::shared_ptr<IRemoteStorageService> TMftRoot::GetRemoteStorageService() {
  std::lock_guard lock(fLock);
  if (!fRemoteStorageResolved) {
    fRemoteStorageResolved = true;
    try {
      TVellGlobalContainer& container = TVellGlobalContainer::Global();
      if (container.IsRegistered<IRemoteStorageService>(fProtocolPrefix))
        fRemoteStorageService = container.Resolve<IRemoteStorageService>(
            fProtocolPrefix, TResolveArgs{std::any(TBaseRoot::GetPath())});
    } catch (...) {
      // A root without its storage service still fills; the failure is logged.
      HandleApplicationException(std::current_exception(), "TMftRoot.GetRemoteStorageService");
    }
  }
  return fRemoteStorageService;
}

void TMftRoot::AuthenticateRemoteStorage() {
  if (std::shared_ptr<IRemoteStorageService> service = GetRemoteStorageService())
    service->Authenticate();
}

bool TMftRoot::IsWebPath() const {
  return IsHTTPOrWebDAVPath(const_cast<TMftRoot*>(this)->TBaseRoot::GetPath());
}

std::shared_ptr<ICancellationIndicator> TMftRoot::GetCancellationToken() {
  return fFillToken.Get();
}

// --- Pool ------------------------------------------------------------------------------

std::shared_ptr<IWorkerThreadPool> TMftRoot::GetScanThreads() {
  std::lock_guard lock(fLock);
  if (!fScanThreads) {
    TWorkerPoolConfig config = TWorkerPoolConfig::Create();
    if (TVELLCommonGlobalOptions* options = TVELLCommonGlobalOptions::Instance())
      config.MaxRunningThreads = std::max(1, static_cast<int>(options->GetMaximumThreads()));
    fScanThreads = TWorkerPool::CreateInstance(config);
  }
  return fScanThreads;
}

// --- Fill bracket ------------------------------------------------------------------------

void TMftRoot::ResetState() {
  SetRootState(States(Initial));
  fEstimatedFileCount.store(kNotComputed);
  fEstimatedFolderCount.store(kNotComputed);
  fFillEnded.notify_all();
}

void TMftRoot::PrepareTables(std::shared_ptr<IFolderDictionary>& pFolders,
                             std::shared_ptr<IFileDictionary>& pFiles,
                             std::shared_ptr<ISubFolderDictionary>& pSubFolders) {
  int64_t files = GetEstimatedFileCount();
  int64_t folders = GetEstimatedFolderCount();
  if (files == 0 || folders == 0) {
    int64_t last = GetLastMftRecordNumberInUse();
    if (last < 0) {
      files = folders = 0;
    } else {
      files = last * 9 / 10;
      folders = last - files;
    }
    fEstimatedFileCount.store(files);
    fEstimatedFolderCount.store(folders);
  }
  pFolders = std::make_shared<TFolderDictionary>();
  pFiles = std::make_shared<TFileDictionary>(static_cast<size_t>(folders));
  pSubFolders = nullptr;
}

void TMftRoot::FillCompleted(TMftFillSession& pSession) {
  (void)pSession;
}

void TMftRoot::FillNextAside() {
  std::lock_guard lock(fLock);
  fFillNextAside = true;
}

void TMftRoot::InstallAsideTables(TMftFillSession& pSession) {
  std::lock_guard lock(fLock);
  if (pSession.Generation() != fAsideGeneration || !pSession.Folders() || !pSession.Files())
    return;
  // Replaced in one step, now that they are whole.
  fFolders = pSession.Folders();
  fFiles = pSession.Files();
  fSubFolders = pSession.SubFolders();
  fAsideGeneration = 0;
}

std::shared_ptr<TMftFillSession>
TMftRoot::MakeSession(uint64_t pGeneration, std::shared_ptr<ICancellationIndicator> pToken) {
  std::shared_ptr<IFolderDictionary> folders;
  std::shared_ptr<IFileDictionary> files;
  std::shared_ptr<ISubFolderDictionary> subFolders;
  PrepareTables(folders, files, subFolders);
  std::weak_ptr<IWorkerThreadPool> pool;
  if (fFillAsync)
    pool = GetScanThreads();
  {
    std::lock_guard lock(fLock);
    if (fFillNextAside && fFolders && fFiles) {
      // The current tables stay until this fill has completed (EndFill).
      fFillNextAside = false;
      fAsideGeneration = pGeneration;
    } else {
      fFillNextAside = false;
      fFolders = folders;
      fFiles = files;
      fSubFolders = subFolders;
    }
    fErrors.clear();
    fLastFillError.clear();
  }
  std::weak_ptr<TMftRoot> weakRoot = SharedSelf<TMftRoot>();
  // The fill ends when the last work item holding the session lets go of it,
  // whether it ran to the end, failed, or was dropped by a pool unrun.
  std::shared_ptr<TMftFillSession> session(
      new TMftFillSession(pGeneration, std::move(pToken), folders, files, subFolders, pool),
      [weakRoot](TMftFillSession* pSession) {
        std::unique_ptr<TMftFillSession> owned(pSession);
        if (std::shared_ptr<TMftRoot> root = weakRoot.lock())
          root->EndFill(*owned);
      });
  std::lock_guard lock(fLock);
  fRunningSession = session;
  return session;
}

void TMftRoot::WriteStartLine() {
  DebugLog(
      MftIndexStartLine(TBaseRoot::GetPath(), dynamic_cast<IVirtualMftRoot*>(this) != nullptr));
}

void TMftRoot::Scan() {
  if (IsDisposed())
    return;
  uint64_t generation = 0;
  {
    std::lock_guard bracket(fBracketLock);
    // Only the caller that turns 0x2 on fills.
    if (!IncludeRootStates(States(Filling)))
      return;
    ExcludeRootStates(States(NotFilled));
    generation = fGeneration.fetch_add(1) + 1;
  }
  fFillToken.Reset();
  std::shared_ptr<ICancellationIndicator> token = fFillToken.Get();
  fTotalObjectsFound.store(0);
  fScanStart.store(NowMs());
  SetScanTimeStamp(TVellFileTime::Now());

  std::shared_ptr<TMftFillSession> session;
  try {
    session = MakeSession(generation, token);
  } catch (...) {
    // Without tables there is no fill: end it as failed right here.
    std::string message = MessageOf(std::current_exception());
    TMftFillSession failed(generation, token, nullptr, nullptr, nullptr, {});
    failed.SetError(message);
    EndFill(failed);
    return;
  }

  TVELLDiskSpaceGlobalOptions* options = DiskSpaceOptions();
  uint32_t state = Bits(TBaseRoot::GetRootState());
  if (options && options->GetDefaultValueAutomaticUpdates() &&
      !TVELLCommonGlobalOptions::NoGUIMode() && (state & AutomaticUpdates) == 0)
    SetRootState(States(state | AutomaticUpdates));

  WriteStartLine();

  std::shared_ptr<IWorkItem> item;
  try {
    item = CreateFillWorkItem(session);
  } catch (...) {
    session->SetError(MessageOf(std::current_exception()));
  }
  if (item && fFillAsync) {
    try {
      std::shared_ptr<IWorkerThreadPool> pool = session->Pool();
      if (!pool || !pool->AddWorkItem(item, TPriority::Normal))
        session->SetError("The fill could not be started: its worker pool refused the work.");
    } catch (...) {
      session->SetError(MessageOf(std::current_exception()));
    }
    item.reset();
    session.reset(); // the work item holds the session from here on
    return;
  }
  if (item) {
    try {
      item->SetStatus(TTaskStatus::Running);
      item->DoWork();
      item->SetStatus(TTaskStatus::Completed);
    } catch (...) {
      session->SetError(MessageOf(std::current_exception()));
    }
  }
  item.reset();
  session.reset();
  // Child work items of an enumeration fill may still run on the pool.
  WaitForScan(INFINITE_WAIT);
}

void TMftRoot::ScanFinished() {
  if (std::shared_ptr<TMftFillSession> session = CurrentSession())
    EndFill(*session);
}

void TMftRoot::EndFill(TMftFillSession& pSession) {
  std::unique_lock bracket(fBracketLock, std::defer_lock);
  try {
    // The end of a fill and the start of the next do not interleave.
    bracket.lock();
    {
      std::lock_guard lock(fLock);
      if (pSession.Generation() != 0 && pSession.Generation() <= fEndedGeneration)
        return; // ended already
      fEndedGeneration = std::max(fEndedGeneration, pSession.Generation());
    }
    const bool current = pSession.Generation() == fGeneration.load();
    if (IsApplicationTerminated()) {
      // The program ends: only what lets waiters go.
      if (current)
        ExcludeRootStates(States(Filling));
      bracket.unlock();
      fFillEnded.notify_all();
      return;
    }
    const int64_t duration = NowMs() - fScanStart.load();
    const std::string path = TBaseRoot::GetPath();
    uint32_t state = Bits(TBaseRoot::GetRootState());
    const bool canceled =
        pSession.IsCanceled() || IsDisposed() || (state & (Disposed | Canceled)) != 0 || !current;
    bool failed = !canceled && pSession.Failed();

    if (!canceled && !failed) {
      try {
        FillCompleted(pSession);
        InstallAsideTables(pSession);
      } catch (...) {
        pSession.SetError(MessageOf(std::current_exception()));
        failed = true;
      }
    }

    const int64_t files =
        pSession.Files() ? static_cast<int64_t>(pSession.Files()->FileCount()) : 0;
    const int64_t folders =
        pSession.Folders() ? static_cast<int64_t>(pSession.Folders()->GetCount()) : 0;
    if (canceled) {
      DebugLog(fmt::format("<INDEX CANCELED: Duration: {} ms. Path: \"{}. Version: {}>", duration,
                           TURL::StripCredentials(path), VersionText()));
    } else {
      DebugLog(
          fmt::format("<INDEX: Duration: {} ms. Path: \"{}\". {} files, {} folders. Version: {}>",
                      duration, TURL::StripCredentials(path), FormatWithThousands(files),
                      FormatWithThousands(folders), VersionText()));
    }
    if (!current) {
      bracket.unlock();
      fFillEnded.notify_all();
      return; // a newer fill owns the state and the tables
    }

    TMftFillStatistics statistics;
    statistics.RecordsRead = pSession.RecordsRead.load();
    statistics.TornRecords = pSession.TornRecords.load();
    statistics.SkippedRecords = pSession.SkippedRecords.load();
    statistics.Entries = pSession.Entries.load();
    statistics.Files = files;
    statistics.Folders = folders;
    statistics.DurationMs = duration;
    statistics.IndexMemoryBytes =
        static_cast<int64_t>((pSession.Files() ? pSession.Files()->GetMemoryUsage() : 0) +
                             (pSession.Folders() ? pSession.Folders()->GetMemoryUsage() : 0) +
                             (pSession.SubFolders() ? pSession.SubFolders()->GetMemoryUsage() : 0));

    if (statistics.TornRecords > 0 || statistics.SkippedRecords > 0)
      AddError(THierarchicalBaseDummy::CreateErrorItem(
          path, 1392,
          SkippedRecordsText(TURL::StripCredentials(path),
                             statistics.TornRecords + statistics.SkippedRecords,
                             statistics.RecordsRead)));

    if (!canceled && !failed && pSession.Folders() && pSession.Files()) {
      // Decided once here for the searches that follow (GetReachability).
      try {
        if (std::shared_ptr<const TIndexReachability> reachability =
                ReachabilityOf(pSession.Folders(), pSession.Files()))
          statistics.Unreachable = reachability->UnreachableEntries();
      } catch (...) {
        HandleApplicationException(std::current_exception(), "TMftRoot.ScanFinished: reachability");
      }
    }
    if (statistics.Unreachable > 0)
      AddError(THierarchicalBaseDummy::CreateErrorItem(
          path, 1392,
          fmt::format("{} entries have no path and are left out: their parent folder chain does "
                      "not reach the root folder (a loop, or a parent folder that is torn, "
                      "missing or a file).",
                      statistics.Unreachable)));

    std::string error;
    if (failed) {
      error = pSession.GetError();
      WriteMessage(fmt::format("{}: the fill of {} failed: {}", ClassName(), path, error),
                   TMessageLevel::mlError);
      // The error entry holds no root, so the root and its error list do not
      // keep each other alive.
      AddError(THierarchicalBaseDummy::CreateErrorItem(path, 0, error));
    }
    {
      std::lock_guard lock(fLock);
      fLastStatistics = statistics;
      fLastFillError = error;
    }

    if (!canceled && !failed) {
      if (files == 0 && folders == 0)
        ExcludeRootStates(States(QueryMetaData));
      IncludeRootStates(States(Filled));
      // Before 0x2 goes, so whoever waited for the fill sees its counts.
      StoreEstimatedCounts(files, folders);
    }
    // 0x2 goes last, so a reader never sees a root that neither fills nor
    // has ended its fill.
    ExcludeRootStates(States(Filling));
    bracket.unlock();
    {
      // Pairs with the check in WaitForScan, so its wake-up is not lost.
      std::lock_guard lock(fLock);
    }
    fFillEnded.notify_all();

    // Observers hear of a completed or failed fill, not of a canceled one.
    if (!canceled && !IsDisposed()) {
      std::shared_ptr<IHierarchicalRoot> self = GetHierarchicalRoot();
      fRootObservers->NotifyObservers(self, TElementOperation::tvoFinished);
      TBaseRoot::NotifyObservers(GetRootElement(), TElementOperation::tvoFinished);
    }
    TMftVolumeInformationCache::RemoveMftVolumeInformation(VolumePath());
  } catch (...) {
    // Never leave 0x2 set: a later Scan must be able to start.
    if (pSession.Generation() == fGeneration.load())
      ExcludeRootStates(States(Filling));
    if (bracket.owns_lock())
      bracket.unlock();
    fFillEnded.notify_all();
    HandleApplicationException(std::current_exception(), "TMftRoot.ScanFinished");
  }
}

bool TMftRoot::WaitForScan(uint64_t pTimeoutMs) {
  const auto deadline = pTimeoutMs == INFINITE_WAIT ? std::chrono::steady_clock::time_point::max()
                                                    : std::chrono::steady_clock::now() +
                                                          std::chrono::milliseconds(pTimeoutMs);
  std::unique_lock lock(fLock);
  for (;;) {
    if ((Bits(TBaseRoot::GetRootState()) & Filling) == 0)
      return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return false;
    // The state word changes without this lock: look again now and then.
    auto slice = std::min(deadline - now,
                          std::chrono::steady_clock::duration(std::chrono::milliseconds(50)));
    fFillEnded.wait_for(lock, slice);
  }
}

std::string TMftRoot::GetLastFillError() {
  std::lock_guard lock(fLock);
  return fLastFillError;
}

TMftFillStatistics TMftRoot::GetFillStatistics() {
  std::lock_guard lock(fLock);
  return fLastStatistics;
}

void TMftRoot::Initialize() {
  Scan();
  WaitForScan(INFINITE_WAIT);
}

bool TMftRoot::Fill() {
  Initialize();
  std::string error = GetLastFillError();
  if (!error.empty())
    throw EInvalidOperation(error);
  return fTotalObjectsFound.load() > 0;
}

std::shared_ptr<IWorkItem>
TMftRoot::CreateFillWorkItem(const std::shared_ptr<TMftFillSession>& pSession) {
  auto item = std::make_shared<TMftRootWorkItem>(SharedSelf<TMftRoot>(), pSession);
  item->SetFireOnWorkDoneSynchronized(false);
  return item;
}

void TMftRoot::Cancel() {
  TBaseRoot::Cancel();
  fFillToken.Cancel();
  std::shared_ptr<IWorkerThreadPool> pool;
  {
    std::lock_guard lock(fLock);
    pool = std::move(fScanThreads);
  }
  if (pool) {
    pool->Dispose();
    // Letting go of a pool waits for its workers to stop; that is done on the
    // program-wide pool, so Cancel itself never waits for a fill.
    TAsyncProcedure::CreateAndQueue([released = std::move(pool)]() mutable { released.reset(); });
  }
}

void TMftRoot::Dispose() {
  Cancel();
  fRootObservers->Dispose();
  TBaseRoot::Dispose();
  TMftVolumeInformationCache::RemoveMftVolumeInformation(VolumePath());
  std::vector<std::shared_ptr<IHierarchicalObject>> errors;
  {
    std::lock_guard lock(fLock);
    errors.swap(fErrors);
  }
}

void TMftRoot::Refresh(bool pFlag) {
  (void)pFlag;
  Cancel();
  ResetState();
  Scan();
  if (fWorkDoneEvent)
    fWorkDoneEvent(this);
}

// --- Root observers ---------------------------------------------------------------------

void TMftRoot::Subscribe(const std::shared_ptr<IRootObserver>& pObserver) {
  fRootObservers->Subscribe(pObserver);
}

void TMftRoot::Unsubscribe(const std::shared_ptr<IRootObserver>& pObserver) {
  fRootObservers->Unsubscribe(pObserver);
}

void TMftRoot::NotifyObservers(const std::shared_ptr<IHierarchicalRoot>& pRoot,
                               TElementOperation pOperation) {
  fRootObservers->NotifyObservers(pRoot, pOperation);
}

void TMftRoot::NotifyObservers(const std::shared_ptr<IHierarchicalRoot>& pRoot,
                               TElementOperation pOperation, uint64_t pSequence) {
  fRootObservers->NotifyObservers(pRoot, pOperation, pSequence);
}

// --- THierarchicalMftRoot -----------------------------------------------------------------

void THierarchicalMftRoot::PrepareTables(std::shared_ptr<IFolderDictionary>& pFolders,
                                         std::shared_ptr<IFileDictionary>& pFiles,
                                         std::shared_ptr<ISubFolderDictionary>& pSubFolders) {
  TMftRoot::PrepareTables(pFolders, pFiles, pSubFolders);
  pSubFolders = std::make_shared<TSubFolderDictionary>();
}

void THierarchicalMftRoot::FillCompleted(TMftFillSession& pSession) {
  if (!pSession.SubFolders() || !pSession.Folders())
    return;
  pSession.SubFolders()->AddSubFolders(pSession.Folders()->GetFolderParents());
}

std::vector<TMftItemData> THierarchicalMftRoot::GetFolderFiles(int64_t pFolder) {
  std::shared_ptr<IFileDictionary> files = GetFiles();
  if (!files)
    return {};
  TEntrySnapshotPtr snapshot = files->GetFolderFiles(pFolder);
  return snapshot && snapshot->GetListCount() > 0 ? snapshot->GetList(0).ToItemData()
                                                  : std::vector<TMftItemData>{};
}

std::vector<TMftHardlinkData> THierarchicalMftRoot::GetSubFolders(int64_t pFolder) {
  std::shared_ptr<ISubFolderDictionary> subFolders = GetSubFolderDictionary();
  std::shared_ptr<IFolderDictionary> folders = GetFolders();
  std::vector<TMftHardlinkData> result;
  if (!subFolders || !folders)
    return result;
  for (int64_t child : subFolders->GetSubFolders(pFolder)) {
    TMftHardlinkData folder;
    if (folders->TryGetValue(child, folder))
      result.push_back(std::move(folder));
  }
  return result;
}

std::shared_ptr<ISubFolderDictionary> THierarchicalMftRoot::GetSubFolderDictionary() {
  return GetSubFolderTable();
}

// --- TMftRootWorkItem -------------------------------------------------------------------

TMftRootWorkItem::TMftRootWorkItem(std::shared_ptr<TMftRoot> pRoot,
                                   std::shared_ptr<TMftFillSession> pSession)
    : TBasicWorkItem(pSession->Token()), fRoot(std::move(pRoot)), fSession(std::move(pSession)) {}

void TMftRootWorkItem::DoWork() {
  try {
    fRoot->AuthenticateRemoteStorage();
    ReadVolume();
  } catch (...) {
    if (!fSession->IsCanceled())
      fSession->SetError(MessageOf(std::current_exception()));
  }
}

namespace {

/// Puts the entries of the reader's thread into batches for the writer.
class TBatchWriter {
public:
  explicit TBatchWriter(detail::TEntryBatchQueue& pQueue) : fQueue(pQueue) {}
  /// The place of the next entry; nullptr once the writer stopped. The first
  /// call waits for the queue's batches.
  TMftItemData* Slot() {
    if (fBatch == nullptr && (fBatch = fQueue.TakeEmpty()) == nullptr)
      return nullptr;
    return &fBatch->Items[fBatch->Count];
  }
  /// Keeps the entry written to Slot; false once the writer stopped.
  bool Commit() {
    if (++fBatch->Count < fBatch->Items.size())
      return true;
    fQueue.PutFull(fBatch);
    fBatch = fQueue.TakeEmpty();
    return fBatch != nullptr;
  }
  /// Hands over what the current batch holds.
  void Flush() {
    if (fBatch && fBatch->Count > 0) {
      fQueue.PutFull(fBatch);
      fBatch = nullptr;
    }
  }

private:
  detail::TEntryBatchQueue& fQueue;
  detail::TEntryBatchQueue::TBatch* fBatch = nullptr;
};

/// Adds what one part of record pNumber holds to the record's merged data,
/// which waits for the end of the read.
void MergePendingRecord(std::unordered_map<int64_t, TMultiMftItemData>& pPending, int64_t pNumber,
                        const TMultiMftItemData& pPart) {
  auto found = pPending.find(pNumber);
  if (found == pPending.end()) {
    found = pPending.emplace(pNumber, TMultiMftItemData{}).first;
    found->second.Reset();
  }
  TMultiMftItemData& merged = found->second;
  for (auto type : {cMftTypeStandardInformation, cMftTypeFileName, cMftTypeData})
    if (pPart.MftEntryAttributes.Contains(type))
      merged.AssignMftAttributeData(pPart, type);
  merged.NumberOfHardlinks += pPart.NumberOfHardlinks;
}

/// The reader's half of a fill: every name of every record in use, in $MFT
/// order, those whose names lie (partly) in extension records after the
/// rest, metafiles left out. Stops when the writer does. Its own thread.
void ReadEntries(TReadFileMftEnumerator& pReader, TMftFillSession& pSession,
                 detail::TEntryBatchQueue& pQueue) {
  TBatchWriter out(pQueue);
  std::unordered_map<int64_t, TMultiMftItemData> pending;
  // Folders of $Extend (and below it): their entries are metafiles too.
  std::unordered_set<int64_t> skippedFolders{11};
  auto isMetafile = [&skippedFolders](const TMftItemData& pItem) {
    const int64_t record = pItem.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber;
    const int64_t parent = pItem.MftHardlinkData.MftUniqueHardlinkData.ParentFRN;
    if (IsMetafileRecord(record) || IsMetafileRecord(parent) || skippedFolders.count(parent) != 0) {
      if (pItem.Isfolder())
        skippedFolders.insert(record);
      return true;
    }
    return false;
  };

  TMultiMftItemData current;
  int64_t counter = 0;
  while (pReader.Next()) {
    if (++counter % kStatusCheckInterval == 0 && pQueue.Stopped())
      return;
    const TMftEntryAttributes attributes = pReader.GetMftEntryAttributes();
    if (attributes.Contains(cMftTypeAttributeList)) {
      // Names or sizes lie (partly) in extension records: merge and wait for
      // the end of the read.
      const int64_t number = pReader.GetCurrentMftRecordNumber();
      pReader.GetMultiItemEntry(current);
      MergePendingRecord(pending, number, current);
      continue;
    }
    const int names = pReader.GetNumberOfHardlinks();
    for (int j = 0; j < names; ++j) {
      TMftItemData* entry = out.Slot();
      if (entry == nullptr)
        return;
      pReader.TakeItemEntry(j, *entry); // every field of the slot is written
      if (!isMetafile(*entry) && !out.Commit())
        return;
    }
  }
  pSession.RecordsRead.store(pReader.GetRecordsHandedOut());
  pSession.TornRecords.store(pReader.GetTornRecordCount());
  // Records lost to a volume that ends inside its $MFT are as unreadable as
  // malformed ones.
  int64_t leftOut = 0;
  for (const auto& [number, merged] : pending)
    leftOut += MergedRecordLeftOut(merged) ? 1 : 0;
  pSession.SkippedRecords.store(pReader.GetSkippedRecordCount() + pReader.GetUnreadRecordCount() +
                                leftOut);
  if (pQueue.Stopped())
    return;
  for (auto& [number, merged] : pending) {
    (void)number;
    for (int i = 0; i < merged.NumberOfHardlinks; ++i) {
      TMftItemData* entry = out.Slot();
      if (entry == nullptr)
        return;
      entry->Reset();
      merged.GetItemEntry(i, *entry);
      if (!isMetafile(*entry) && !out.Commit())
        return;
    }
  }
  out.Flush();
}

} // namespace

void TMftRootWorkItem::ReadVolumeSerially() {
  TMftFillSession& session = *fSession;
  TReadFileMftEnumerator reader(fRoot->VolumePath(), fSession->Token());
  // Reading and parsing the records runs on a thread of its own while this
  // one writes the tables: each is about half of the work of a fill. The
  // hand-over's batches are made once the reader runs, while it opens the
  // volume.
  detail::TEntryBatchQueue queue(32, 512, false);
  std::thread readerThread([&] {
    SetCurrentThreadName("MFT reader");
    std::exception_ptr error;
    try {
      ReadEntries(reader, session, queue);
    } catch (...) {
      error = std::current_exception();
    }
    queue.Finish(std::move(error));
  });
  // However this thread leaves (cancelled, an error of the tables), the
  // reader stops and ends before its queue and enumerator go.
  struct TJoin {
    detail::TEntryBatchQueue& Queue;
    std::thread& Thread;
    ~TJoin() {
      Queue.Stop();
      Thread.join();
    }
  } join{queue, readerThread};
  // The tables' storage for about the entries of the volume, made ahead by
  // a helper (made after the reader, which it would only delay).
  const int64_t records = std::max<int64_t>(
      int64_t{fRoot->GetEstimatedFileCount()} + fRoot->GetEstimatedFolderCount(), 0);
  detail::TStorageChunkPrefetch prefetch(std::min<size_t>(
      32, static_cast<size_t>(records) * cStorageBytesPerRecord / detail::cStorageChunkSize + 1));
  queue.MakeBatches();

  while (detail::TEntryBatchQueue::TBatch* batch = queue.TakeFull()) {
    if (CheckCanceled())
      return;
    fRoot->AddItemsTo(session, std::span<TMftItemData>(batch->Items.data(), batch->Count));
    queue.PutEmpty(batch);
  }
  if (std::exception_ptr error = queue.Error())
    std::rethrow_exception(error);
}

// --- The fill in ranges ------------------------------------------------------------------

namespace {

std::atomic<int> gParserCount{-1};
std::atomic<int64_t> gRangeRecords{0};

/// What a TWrittenEntry of a range is: bit 0 the folder table's (else the
/// file table's), bit 1 no entry but a folder the fill leaves out (a
/// metafile folder), bit 2 the entry is a folder.
constexpr uint32_t cInFolderTable = 1;
constexpr uint32_t cLeftOutFolder = 2;
constexpr uint32_t cIsFolder = 4;
/// Set by the table writer on an entry it leaves out.
constexpr uint32_t cDropped = 8;

/// The smallest and the largest range of records a parser takes. Each
/// range is a share of the records still to be cut (1 / (parsers ·
/// cRangeShare)), so ranges shrink towards the end: the parsers end at
/// about the same time, and what the tables still have to take once the
/// last parser is done is small (they take ranges in order, so equal
/// ranges would leave them the last range of every parser at once). The
/// largest keeps the first ranges short, so that the tables start soon
/// and keep pace instead of taking a large part of the volume at the end.
constexpr int64_t cMinRangeRecords = 2048;
constexpr int64_t cMaxRangeRecords = 16384;
constexpr int64_t cRangeShare = 2;
constexpr int cMaxParsers = 32;
/// The processors from which the parsers leave one to the table writer.
constexpr int cWriterProcessorFrom = 5;
/// The read buffers of a parser's reader: one parsed, one read ahead.
constexpr size_t cParserRing = 2;
/// The entry lists made before the parsers start, per parser: one it
/// fills, one the tables take.
constexpr size_t cEntryListsPerParser = 2;
/// A parser on each usable processor: the reads' copies are made on the
/// parser's own thread, into the cache it parses from.
constexpr TOverlappedReaderKind cParserReads = TOverlappedReaderKind::orkIoUringOnCaller;
/// The heaps' growth step while the parsers write (THeapGrowthSteps): the
/// most a thread's heap of the C library grows to before it takes another.
/// 1 M files on 7 CPUs: 1,329 heap growths (mprotect) in steps of about
/// what each block needed, 46 in these.
constexpr size_t cFillHeapGrowth = size_t{64} << 20;

/// One range of the $MFT as its parser left it. A cache line of its own:
/// neighbouring ranges are parsed at the same time, and the table writer
/// looks at one while a parser ends the next.
struct alignas(64) TFillRange {
  int64_t First = 0;
  int64_t End = 0;
  /// Its entries in $MFT order, their records written by the parser's
  /// writers: a list of the fill's spares, given back once the tables
  /// took them.
  std::vector<TWrittenEntry> Entries;
  /// Records whose names or sizes lie (partly) in extension records, in
  /// $MFT order.
  std::vector<std::pair<int64_t, TMultiMftItemData>> Pending;
  /// The last chunk of the parser's writers that the range's records lie in
  /// (−1: none): the tables take the range once those are complete.
  int64_t FileChunk = -1;
  int64_t FolderChunk = -1;
  bool WroteFiles = false;
  bool WroteFolders = false;
  int Parser = -1;
  bool Done = false; // Guarded by TRangeFill::Lock.
  std::exception_ptr Error;
};

/// The shared state of a fill in ranges: the ranges, the parsers, and
/// what the table writer waits on.
struct TRangeFill {
  struct TParser {
    std::unique_ptr<TReadFileMftEnumerator> Reader;
    std::unique_ptr<detail::TEntryChunkWriter> Files;
    std::unique_ptr<detail::TEntryChunkWriter> Folders;
    std::thread Thread;
    /// The reader's counts, kept when it goes.
    int64_t RecordsRead = 0;
    int64_t TornRecords = 0;
    int64_t SkippedRecords = 0;
  };
  std::mutex Lock;
  std::condition_variable Changed; // a range is done; with Lock
  /// Entry lists that no range holds, room made for a range's records:
  /// the ranges pass them on, so that the few the parsers and the tables
  /// have in hand at once are all the fill touches and frees, and they
  /// stay in the caches (room for every record at once is tens of
  /// megabytes of page faults, and milliseconds to free at the end).
  std::vector<std::vector<TWrittenEntry>> SpareEntries; // Guarded by Lock.
  std::vector<TFillRange> Ranges;
  std::vector<TParser> Parsers;
  std::atomic<size_t> NextRange{0};
  std::atomic<bool> Stop{false};
};

/// A spare entry list of pFill with room for pRange's records (mostly one
/// name each).
std::vector<TWrittenEntry> TakeEntryList(TRangeFill& pFill, const TFillRange& pRange) {
  std::vector<TWrittenEntry> entries;
  {
    std::lock_guard lock(pFill.Lock);
    if (!pFill.SpareEntries.empty()) {
      entries = std::move(pFill.SpareEntries.back());
      pFill.SpareEntries.pop_back();
    }
  }
  entries.clear();
  entries.reserve(static_cast<size_t>(pRange.End - pRange.First));
  return entries;
}

/// What a parser writes while it parses a range, kept on its own thread
/// and handed to the range at the end: the range's end of its entry list
/// written for every entry took its cache line from the parser of the
/// range beside it, and back (half of the parse loop's own time on 7 CPUs).
struct TRangeOutput {
  std::vector<TWrittenEntry> Entries;
  bool WroteFiles = false;
  bool WroteFolders = false;
};

/// Parses the records of pRange into entries written by pParser's writers.
void ParseRange(TReadFileMftEnumerator& pReader, TRangeFill::TParser& pParser, TFillRange& pRange,
                TRangeOutput& pOut, const std::atomic<bool>& pStop) {
  const int64_t first = pRange.First;
  const int64_t end = pRange.End;
  std::vector<TWrittenEntry>& entries = pOut.Entries;
  int64_t counter = 0;
  while (pReader.Next()) {
    if (++counter % kStatusCheckInterval == 0 && pStop.load(std::memory_order_relaxed))
      return;
    const TMultiMftItemData& item = pReader.GetCurrentItem();
    if (item.MftEntryAttributes.Contains(cMftTypeAttributeList)) {
      // Names or sizes lie (partly) in extension records: merged in $MFT
      // order once every range before is in.
      // Only what the merge reads: the valid names, not the record's room.
      TMultiMftItemData& part =
          pRange.Pending.emplace_back(pReader.GetCurrentMftRecordNumber(), TMultiMftItemData{})
              .second;
      part.MftCommonHardlinkData = item.MftCommonHardlinkData;
      part.MftFileSizeData = item.MftFileSizeData;
      part.NumberOfHardlinks = item.NumberOfHardlinks;
      part.MftEntryAttributes = item.MftEntryAttributes;
      part.MalformedRecord = item.MalformedRecord;
      part.MftUniqueHardlinkData.assign(item.Names().begin(), item.Names().end());
      continue;
    }
    const TMftCommonHardlinkData& common = item.MftCommonHardlinkData;
    const int64_t record = common.MftRecordNumber;
    // What the rest of the range is to write, at the rate so far: the last
    // chunks of the range are made to fit it.
    if (const int64_t done = record - first + 1; done > 0 && record < end) {
      const auto left = static_cast<size_t>(end - record - 1);
      const auto seen = static_cast<size_t>(done);
      pParser.Files->ExpectAtRate(seen, left);
      pParser.Folders->ExpectAtRate(seen, left);
    }
    const bool folder = (common.Attributes & cMftAttributeDirectory) != 0;
    const TAttributes attributes = IndexedAttributesOf(common.Attributes, item.MftFileSizeData.Size);
    const bool inFolderTable = folder && attributes != cUnknownAttributes;
    for (const TMftUniqueHardlinkData& name : item.Names()) {
      const int64_t parent = name.ParentFRN;
      if (IsMetafileRecord(record) || IsMetafileRecord(parent)) {
        if (folder)
          entries.push_back({parent, record, 0, cLeftOutFolder | cIsFolder});
        continue;
      }
      detail::TEntryFields fields;
      fields.Name = name.Name;
      fields.DOSName = name.DOSName;
      fields.Attributes = attributes;
      fields.MftRecordNumber = record;
      fields.ParentFRN = parent;
      fields.CreationDate = common.CreationDate.ToInt64();
      fields.LastChangeDate = common.LastChangeDate.ToInt64();
      fields.LastAccessDate = common.LastAccessDate.ToInt64();
      if (inFolderTable) {
        // A folder's record as the folder table writes it: no sizes, one name.
        entries.push_back(
            {parent, record, pParser.Folders->Append(fields), cInFolderTable | cIsFolder});
        pOut.WroteFolders = true;
      } else {
        fields.Size = item.MftFileSizeData.Size;
        fields.SizeOnDisk = item.MftFileSizeData.SizeOnDisk;
        fields.ADSSizeOnDisk = item.MftFileSizeData.ADSSizeOnDisk;
        fields.NumberOfHardlinks = item.NumberOfHardlinks;
        entries.push_back(
            {parent, record, pParser.Files->Append(fields), folder ? cIsFolder : 0u});
        pOut.WroteFiles = true;
      }
    }
  }
}

/// A parser's thread: takes ranges in turn until none is left.
void RunParser(TRangeFill& pFill, TRangeFill::TParser& pParser, int pIndex,
               const std::string& pVolume, const std::shared_ptr<ICancellationIndicator>& pToken,
               const std::shared_ptr<IMftVolumeInformation>& pVolumeInformation) {
  SetCurrentThreadName("MFT parser");
  for (;;) {
    if (pFill.Stop.load())
      break;
    const size_t index = pFill.NextRange.fetch_add(1);
    if (index >= pFill.Ranges.size())
      break;
    TFillRange& range = pFill.Ranges[index];
    range.Parser = pIndex;
    TRangeOutput out;
    try {
      out.Entries = TakeEntryList(pFill, range);
      if (!pParser.Reader) {
        pParser.Reader = std::make_unique<TReadFileMftEnumerator>(pVolume, pToken, cParserReads);
        pParser.Reader->ShareVolumeInformation(pVolumeInformation);
        pParser.Reader->SetRingSize(cParserRing);
      }
      pParser.Reader->SetRange(range.First, range.End);
      ParseRange(*pParser.Reader, pParser, range, out, pFill.Stop);
    } catch (...) {
      range.Error = std::current_exception();
    }
    range.Entries = std::move(out.Entries);
    range.WroteFiles = out.WroteFiles;
    range.WroteFolders = out.WroteFolders;
    // The range's chunks are complete: the tables take the range as soon
    // as it is its turn.
    range.FileChunk = range.WroteFiles ? pParser.Files->CurrentChunk() : -1;
    range.FolderChunk = range.WroteFolders ? pParser.Folders->CurrentChunk() : -1;
    pParser.Files->Seal();
    pParser.Folders->Seal();
    const bool failed = range.Error != nullptr;
    {
      std::lock_guard lock(pFill.Lock);
      range.Done = true;
    }
    pFill.Changed.notify_all();
    if (failed)
      break;
  }
  // The reader goes here, in parallel with the others' (its reads end and
  // its ring is freed): only its counts are kept.
  if (pParser.Reader) {
    pParser.RecordsRead = pParser.Reader->GetRecordsHandedOut();
    pParser.TornRecords = pParser.Reader->GetTornRecordCount();
    // Records lost to a volume that ends inside its $MFT are as unreadable
    // as malformed ones.
    pParser.SkippedRecords =
        pParser.Reader->GetSkippedRecordCount() + pParser.Reader->GetUnreadRecordCount();
    pParser.Reader.reset();
  }
}

} // namespace

int TMftRootWorkItem::ParserCount() noexcept {
  const int set = gParserCount.load(std::memory_order_relaxed);
  if (set >= 0)
    return std::min(set, cMaxParsers);
  // From five processors on, one is left to the table writer and the
  // storage helper: together they take about a fifth of a fill's work, the
  // writer serially, and with a parser on every processor it waited for one
  // and fell behind them, its backlog then the fill's end.
  const int processors = ProcessorCount();
  return std::clamp(processors >= cWriterProcessorFrom ? processors - 1 : processors, 1,
                    cMaxParsers);
}

void TMftRootWorkItem::SetParserCount(int pCount, int64_t pRangeRecords) noexcept {
  gParserCount.store(pCount < 0 ? -1 : pCount, std::memory_order_relaxed);
  gRangeRecords.store(std::max<int64_t>(pRangeRecords, 0), std::memory_order_relaxed);
}

void TMftRootWorkItem::ReadVolume() {
  const int parsers = ParserCount();
  // Only the index's own tables take records written elsewhere.
  if (parsers == 0 || !std::dynamic_pointer_cast<TFileDictionary>(fSession->Files()) ||
      !std::dynamic_pointer_cast<TFolderDictionary>(fSession->Folders())) {
    ReadVolumeSerially();
    return;
  }
  ReadVolumeInRanges(parsers);
}

void TMftRootWorkItem::ReadVolumeInRanges(int pParsers) {
  TMftFillSession& session = *fSession;
  auto& files = dynamic_cast<TFileDictionary&>(*session.Files());
  auto& folders = dynamic_cast<TFolderDictionary&>(*session.Folders());
  const std::string volume = fRoot->VolumePath();
  // For the whole fill and its end: the entry lists below, the parsers'
  // writing, the tables the end makes.
  session.HoldHeapGrowthSteps(cFillHeapGrowth);
  // The storage chunks the lists' compactions give back stay as they are
  // until the fill's end was told: offered to the system while the parsers
  // run, each split a huge page and stopped the parsers' processors.
  auto keepChunks = std::make_shared<const detail::TStorageChunkKeep>();

  // The volume is opened here, so that a volume that cannot be read fails
  // as it always did; this reader becomes the first parser's.
  auto first = std::make_unique<TReadFileMftEnumerator>(volume, session.Token(), cParserReads);
  first->SetRingSize(cParserRing);
  const auto [begin, end] = first->OpenRecords();

  TRangeFill fill;
  const int64_t given = gRangeRecords.load(std::memory_order_relaxed);
  const int64_t shares = int64_t{pParsers} * cRangeShare;
  for (int64_t at = begin; at < end;) {
    int64_t perRange =
        given > 0 ? given
                  : std::clamp((end - at + shares - 1) / shares, cMinRangeRecords, cMaxRangeRecords);
    // The parsers' first ranges grow in steps to the full length, so that
    // they end one after the other, as later ones do, and the tables start
    // with the first instead of waiting for a whole range and then meeting
    // one of every parser at once.
    if (given == 0 && fill.Ranges.size() < static_cast<size_t>(pParsers))
      perRange = std::max(cMinRangeRecords,
                          perRange * static_cast<int64_t>(fill.Ranges.size() + 1) / pParsers);
    TFillRange& range = fill.Ranges.emplace_back();
    range.First = at;
    range.End = std::min(end, at + perRange);
    at = range.End;
  }
  const int parsers = std::max(1, std::min<int>(pParsers, static_cast<int>(fill.Ranges.size())));
  // The entry lists the parsers write into, made here (the heap's growth is
  // a lock of the whole process); pages are only touched as they are
  // written.
  {
    size_t largest = 1;
    for (const TFillRange& range : fill.Ranges)
      largest = std::max(largest, static_cast<size_t>(range.End - range.First));
    // Never more lists than ranges: giving one back does not allocate.
    fill.SpareEntries.reserve(fill.Ranges.size());
    fill.SpareEntries.resize(
        std::min(fill.Ranges.size(), static_cast<size_t>(parsers) * cEntryListsPerParser));
    for (std::vector<TWrittenEntry>& entries : fill.SpareEntries)
      entries.reserve(largest);
  }
  fill.Parsers.resize(static_cast<size_t>(parsers));
  for (int i = 0; i < parsers; ++i) {
    TRangeFill::TParser& parser = fill.Parsers[static_cast<size_t>(i)];
    parser.Files = files.MakeChunkWriter();
    parser.Folders = folders.MakeChunkWriter();
  }
  const std::shared_ptr<IMftVolumeInformation> information = first->GetVolumeInformation();
  fill.Parsers[0].Reader = std::move(first);
  // However this thread leaves (cancelled, an error of the tables), the
  // parsers stop and end before their writers and the ranges go.
  struct TJoin {
    TRangeFill& Fill;
    ~TJoin() {
      Fill.Stop.store(true);
      for (TRangeFill::TParser& parser : Fill.Parsers)
        if (parser.Thread.joinable())
          parser.Thread.join();
    }
  } join{fill};
  for (int i = 0; i < parsers; ++i)
    fill.Parsers[static_cast<size_t>(i)].Thread = std::thread(
        RunParser, std::ref(fill), std::ref(fill.Parsers[static_cast<size_t>(i)]), i,
        std::cref(volume), std::cref(session.Token()), std::cref(information));

  // The tables' storage for about the entries of the volume, made ahead by
  // a helper (made after the parsers, which it would only delay).
  const int64_t estimated = std::max<int64_t>(
      int64_t{fRoot->GetEstimatedFileCount()} + fRoot->GetEstimatedFolderCount(), 0);
  const size_t ahead = std::min<size_t>(
      32, static_cast<size_t>(estimated) * cStorageBytesPerRecord / detail::cStorageChunkSize + 1);
  detail::TStorageChunkPrefetch prefetch(ahead);
  // The chunks of the lists' compaction at the end, made ahead once every
  // range is handed out: that compaction has no wait to hide in, and
  // faulting in the pages of a fresh pool (megabytes for a million files
  // whose folders' lists grew in step) was most of its time.
  std::optional<detail::TStorageChunkPrefetch> compactionChunks;
  // The lists' room, made while the parsers read their first ranges.
  files.ReserveExpectedLists();

  // Folders of $Extend (and below it) are metafiles too: the parsers leave
  // out what lies in metafile records; what lies below a folder left out
  // is told here, in $MFT order.
  std::unordered_set<int64_t> leftOut{11};
  int64_t lowestLeftOut = 11;
  int64_t highestLeftOut = 11;
  const auto leaveOut = [&](int64_t pFolder) {
    leftOut.insert(pFolder);
    lowestLeftOut = std::min(lowestLeftOut, pFolder);
    highestLeftOut = std::max(highestLeftOut, pFolder);
  };
  const auto isLeftOut = [&](int64_t pParent) {
    return pParent >= lowestLeftOut && pParent <= highestLeftOut && leftOut.count(pParent) != 0;
  };
  const auto count = [&](size_t pCount) {
    session.Entries.fetch_add(static_cast<int64_t>(pCount), std::memory_order_relaxed);
    fRoot->fTotalObjectsFound.fetch_add(static_cast<int64_t>(pCount), std::memory_order_relaxed);
  };
  std::unordered_map<int64_t, TMultiMftItemData> pending;

  for (TFillRange& range : fill.Ranges) {
    if (!compactionChunks && fill.NextRange.load() >= fill.Ranges.size())
      if (const size_t bytes = files.BytesToCompactLists(); bytes > 0)
        compactionChunks.emplace(ahead + bytes / detail::cStorageChunkSize + 1);
    {
      std::unique_lock lock(fill.Lock);
      // The lists' pool is compacted here, while this thread would only
      // wait, and not when a list grows in the middle of a range.
      bool compacted = false;
      for (;;) {
        if (range.Done && range.Error)
          break;
        if (range.Done) {
          const TRangeFill::TParser& parser = fill.Parsers[static_cast<size_t>(range.Parser)];
          if (int64_t{parser.Files->CompleteChunks()} > range.FileChunk &&
              int64_t{parser.Folders->CompleteChunks()} > range.FolderChunk)
            break;
        }
        if (CheckCanceled())
          return;
        if (!compacted) {
          compacted = true;
          lock.unlock();
          files.CompactLists();
          lock.lock();
          continue;
        }
        fill.Changed.wait_for(lock, std::chrono::milliseconds(20));
      }
    }
    if (range.Error)
      std::rethrow_exception(range.Error);
    if (CheckCanceled())
      return;
    TRangeFill::TParser& parser = fill.Parsers[static_cast<size_t>(range.Parser)];
    // What lies below a folder left out is left out too, in $MFT order;
    // the rest goes to the tables, the range's files under one hold of the
    // file table's lock and its folders under one of the folder table's.
    size_t added = 0;
    for (TWrittenEntry& entry : range.Entries) {
      if ((entry.Kind & cLeftOutFolder) == 0 && !isLeftOut(entry.Parent)) {
        ++added;
        continue;
      }
      if ((entry.Kind & cIsFolder) != 0)
        leaveOut(entry.Record);
      if ((entry.Kind & cLeftOutFolder) == 0) {
        if ((entry.Kind & cInFolderTable) != 0)
          folders.DropWritten(*parser.Folders, entry.Ref);
        else
          files.DropWritten(*parser.Files, entry.Ref);
      }
      entry.Kind |= cDropped;
    }
    constexpr uint32_t cTaken = cInFolderTable | cLeftOutFolder | cDropped;
    if (range.WroteFiles)
      files.AddWrittenItems(*parser.Files, range.Entries, cTaken, 0);
    if (range.WroteFolders)
      folders.AddWrittenFolders(*parser.Folders, range.Entries, cTaken, cInFolderTable);
    count(added);
    for (auto& [number, current] : range.Pending) {
      MergePendingRecord(pending, number, current);
    }
    // What the tables took is theirs now; the list goes to a later range.
    {
      std::lock_guard lock(fill.Lock);
      fill.SpareEntries.push_back(std::move(range.Entries));
    }
    std::vector<std::pair<int64_t, TMultiMftItemData>>().swap(range.Pending);
  }

  // Every range is in: the parsers end their readers on their own threads
  // while this one adds the rest and compacts the lists, which needs
  // nothing of theirs.
  if (CheckCanceled())
    return;

  // The records with extension records last, as the serial fill adds them.
  std::vector<TMftItemData> batch;
  const auto flush = [&] {
    fRoot->AddItemsTo(session, std::span<TMftItemData>(batch));
    batch.clear();
  };
  for (auto& [number, merged] : pending) {
    (void)number;
    for (int i = 0; i < merged.NumberOfHardlinks; ++i) {
      TMftItemData entry;
      merged.GetItemEntry(i, entry);
      const int64_t record = entry.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber;
      const int64_t parent = entry.MftHardlinkData.MftUniqueHardlinkData.ParentFRN;
      if (IsMetafileRecord(record) || IsMetafileRecord(parent) || leftOut.count(parent) != 0) {
        if (entry.Isfolder())
          leaveOut(record);
        continue;
      }
      batch.push_back(std::move(entry));
      if (batch.size() == 512)
        flush();
    }
  }
  if (!batch.empty())
    flush();
  files.CompactLists();

  fill.Stop.store(true);
  for (TRangeFill::TParser& parser : fill.Parsers)
    if (parser.Thread.joinable())
      parser.Thread.join();
  if (CheckCanceled())
    return;
  int64_t read = 0, torn = 0, skipped = 0;
  for (const TRangeFill::TParser& parser : fill.Parsers) {
    read += parser.RecordsRead;
    torn += parser.TornRecords;
    skipped += parser.SkippedRecords;
  }
  for (const auto& [number, merged] : pending)
    skipped += MergedRecordLeftOut(merged) ? 1 : 0;
  session.RecordsRead.store(read);
  session.TornRecords.store(torn);
  session.SkippedRecords.store(skipped);
  session.FreeAfterEnd(
      std::make_shared<const std::vector<std::vector<TWrittenEntry>>>(std::move(fill.SpareEntries)));
  session.FreeAfterEnd(std::move(keepChunks));
}

bool IndexHoldsEscapedNames(const std::shared_ptr<IHierarchicalRoot>& pRoot) {
  return std::dynamic_pointer_cast<IMftRoot>(pRoot) &&
         !std::dynamic_pointer_cast<IVirtualMftRoot>(pRoot);
}

bool NativePathOfIndexEntry(const std::shared_ptr<IHierarchicalRoot>& pRoot, std::string_view pPath,
                            std::string& pNative, std::string* pBadName) {
  if (!IndexHoldsEscapedNames(pRoot)) {
    pNative.assign(pPath);
    return true;
  }
  // The root's own path is a native path (a mount point, an image file);
  // the names below it are the index's.
  const std::string root = WithTrailingSlash(pRoot->GetPath());
  const size_t rootLength = pPath.starts_with(root) ? root.size() : 0;
  return NativePathOfEscapedNames(pPath, rootLength, pNative, pBadName);
}

} // namespace norvane
