/*
 * Runs the shell controls' slow jobs: thumbnails, icon indexes, drive space, folder sizes, check
 * states and folder listings. A constructor stores the inputs, DoWork computes on a worker and
 * leaves its results in members, and WorkDone hands them to a viewer. Viewers are held weakly, so
 * each delivery first takes a strong reference and copes with getting none. Results that other
 * threads may read meanwhile are atomics or sit behind a mutex. Two jobs differ: the folder
 * enumerator delivers items from within DoWork, and the folder-size job has no viewer and only
 * publishes totals.
 */
#include "shell/WorkItems.h"

#include "concurrency/Dispatcher.h"
#include "concurrency/ThreadingPool.h"
#include "foundation/SysUtilsVariants.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "services/Debug.h"
#include "shell/ColumnCatalogue.h"
#include "shell/ShellErrors.h"
#include "shell/SystemImageList.h"
#include "shell/Vistrel.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <vector>

namespace norvane {
namespace {

std::string JoinPath(const std::string& pFolder, std::string_view pName) {
  std::string path = pFolder;
  // A slash is added only where it is missing, so "/" and "usr" give "/usr", while "/home" and "a"
  // give "/home/a".
  if (path.empty() || path.back() != '/')
    path.push_back('/');
  path.append(pName);
  return path;
}

/// The absolute path with every link resolved and no "." or ".." left, as
/// the kernel resolves it (so no target text is ever parsed by hand); false
/// for a dangling link or a loop of links.
bool CanonicalPath(const std::string& pPath, std::string& pCanonical) {
  // With a null buffer, realpath allocates the result with malloc, so it has to be released with
  // free once it is copied.
  char* resolved = ::realpath(pPath.c_str(), nullptr);
  if (resolved == nullptr)
    return false;
  // Written on success only: after a failure the caller's string is as before, and ScanFolder
  // relies on an empty fCanonicalRoot to mean "not resolved yet".
  pCanonical = resolved;
  std::free(resolved);
  return true;
}

// A plain text comparison, so both paths must be canonical. The character after the prefix must be
// a slash: "/data/a" covers "/data/a/b" but not "/data/ab".
bool IsSameOrBelow(const std::string& pFolder, const std::string& pPath) {
  // The root needs its own case: the general test would look for a slash at index 1, where "/usr"
  // has a "u".
  if (pFolder == "/")
    return true;
  return pPath.size() >= pFolder.size() && pPath.compare(0, pFolder.size(), pFolder) == 0 &&
         (pPath.size() == pFolder.size() || pPath[pFolder.size()] == '/');
}

} // namespace

std::string_view EnumTypeName(TVellIconType) {
  return "TVellIconType";
}

std::string_view EnumIdentifier(TVellIconType pValue) {
  switch (pValue) {
  case TVellIconType::itNormal:
    return "itNormal";
  case TVellIconType::itOverlay:
    return "itOverlay";
  case TVellIconType::itSelected:
    return "itSelected";
  }
  // Reached only when the value is none of the named enumerators, for example a number cast to the
  // type.
  throw EUnknownEnumException(fmt::format("Unknown TVellIconType value {}", int(pValue)));
}

std::string_view EnumTypeName(TResolveItemIdListFlag) {
  return "TResolveItemIdListFlag";
}

std::string_view EnumIdentifier(TResolveItemIdListFlag pValue) {
  switch (pValue) {
  case TResolveItemIdListFlag::CheckIfExists:
    return "CheckIfExists";
  }
  throw EUnknownEnumException(fmt::format("Unknown TResolveItemIdListFlag value {}", int(pValue)));
}

// ---------------------------------------------------------------------------
// TThumbnailWorkItem

TThumbnailWorkItem::TThumbnailWorkItem(std::string pPath, int pWidth, int pHeight,
                                       std::weak_ptr<IThumbnailViewer> pViewer, int pIndex,
                                       int64_t pTag,
                                       std::shared_ptr<ICancellationIndicator> pCancellationToken,
                                       bool pIconInstead, uint32_t pBackgroundColor,
                                       bool pCachedOnly)
    : TViewerWorkItem(std::move(pViewer), pTag, std::move(pCancellationToken)),
      fPath(std::move(pPath)), fOptions{pWidth, pHeight, pIconInstead, pCachedOnly,
                                        pBackgroundColor},
      fIndex(pIndex) {}

// The item is kept for AbsoluteItemIdList(), but DoWork uses only the path taken from it here. A
// null item gives an empty path.
TThumbnailWorkItem::TThumbnailWorkItem(const TItemIdListPtr& pAbsoluteItemIdList, int pWidth,
                                       int pHeight, std::weak_ptr<IThumbnailViewer> pViewer,
                                       int pIndex, int64_t pTag,
                                       std::shared_ptr<ICancellationIndicator> pCancellationToken,
                                       bool pIconInstead, uint32_t pBackgroundColor,
                                       bool pCachedOnly)
    : TViewerWorkItem(std::move(pViewer), pTag, std::move(pCancellationToken)),
      fAbsoluteItemIdList(pAbsoluteItemIdList),
      fPath(pAbsoluteItemIdList ? pAbsoluteItemIdList->Path() : std::string()),
      fOptions{pWidth, pHeight, pIconInstead, pCachedOnly, pBackgroundColor}, fIndex(pIndex) {}

void TThumbnailWorkItem::DoWork() {
  fBitmap = TVellThumbnailExtractor::GetThumbnailBitmap(fPath, fOptions, this);
}

void TThumbnailWorkItem::WorkDone() {
  // Taken out of the member before the tests, so that a thumbnail nobody wants is freed when this
  // method returns and does not live on as long as the work item does.
  std::unique_ptr<TThumbnail> bitmap = std::move(fBitmap);
  // The strong reference keeps the viewer alive for the whole call, even if its owner lets go of
  // it meanwhile.
  if (const std::shared_ptr<IThumbnailViewer> viewer = Viewer();
      viewer != nullptr && !IsCancellationRequested())
    viewer->ThumbnailReady(std::move(bitmap), fIndex, GetTag());
}

// ---------------------------------------------------------------------------
// TCalculateSpaceWorkItem

TCalculateSpaceWorkItem::TCalculateSpaceWorkItem(
    std::string pPath, std::weak_ptr<IDiskSpaceViewer> pViewer, int64_t pTag,
    std::shared_ptr<ICancellationIndicator> pCancellationToken, TItemIdListPtr pItemIdList)
    : TViewerWorkItem(std::move(pViewer), pTag, std::move(pCancellationToken)),
      fPath(std::move(pPath)), fItemIdList(std::move(pItemIdList)) {}

void TCalculateSpaceWorkItem::CalculateDriveSpace(std::string_view pPath, int64_t& pTotalSpace,
                                                  int64_t& pFreeSpace) {
  // The slash goes on a local copy, so the path that WorkDone reports is the one the requester
  // gave.
  std::string path(pPath);
  if (path.empty() || path.back() != '/')
    path.push_back('/');
  // Both values are reset together, so a failed call leaves no half result; DoWork takes a total
  // of -1 as the sign of failure.
  if (!GetDiskSpace(path, pTotalSpace, pFreeSpace))
    pTotalSpace = pFreeSpace = -1;
}

void TCalculateSpaceWorkItem::DoWork() {
  int64_t total = -1, free = -1;
  CalculateDriveSpace(fPath, total, free);
  // The total alone decides on the fallback. When it is taken, both numbers come from the item, so
  // a pair never mixes two sources.
  if (total == -1 && fItemIdList != nullptr) {
    const auto valueOf = [&](const TShellColumnId& pColumn) {
      const TShellPropertyValue value = fItemIdList->GetPropertyValue(pColumn);
      // Empty and null properties are caught before the conversion. The conversion's own default
      // is also -1, so "unknown" has one value throughout.
      return value.IsEmpty() || value.IsNull() ? int64_t{-1} : VarToInt64Def(value.ToVariant(), -1);
    };
    total = valueOf(TShellColumns::Volume_TotalSpace());
    free = valueOf(TShellColumns::Volume_FreeSpace());
  }
  // The release stores pair with the acquire loads in TotalSpace and FreeSpace. They are two
  // separate stores, so the numbers belong together only once DoWork has finished, as they do in
  // WorkDone.
  fTotalSpace.store(total, std::memory_order_release);
  fFreeSpace.store(free, std::memory_order_release);
}

void TCalculateSpaceWorkItem::WorkDone() {
  if (const std::shared_ptr<IDiskSpaceViewer> viewer = Viewer();
      viewer != nullptr && !IsCancellationRequested())
    viewer->DiskSpaceReady(fPath, TotalSpace(), FreeSpace());
}

// ---------------------------------------------------------------------------
// TIconWorkItem

TIconWorkItem::TIconWorkItem(std::string pPath, TVellIconTypes pIconType,
                             std::weak_ptr<IIconViewer> pIconViewer, int64_t pTag,
                             std::shared_ptr<ICancellationIndicator> pCancellationToken,
                             std::weak_ptr<IItemIDListViewer> pItemIdListViewer)
    : TViewerWorkItem(std::move(pIconViewer), pTag, std::move(pCancellationToken)),
      fPath(std::move(pPath)), fIconType(pIconType),
      fItemIdListViewer(std::move(pItemIdListViewer)) {}

// fPath stays empty here, so DoWork has nothing to parse; with a null item as well, the indexes
// keep their -1.
TIconWorkItem::TIconWorkItem(TItemIdListPtr pAbsoluteItemIdList, TVellIconTypes pIconType,
                             std::weak_ptr<IIconViewer> pIconViewer, int64_t pTag,
                             std::shared_ptr<ICancellationIndicator> pCancellationToken,
                             std::weak_ptr<IItemIDListViewer> pItemIdListViewer)
    : TViewerWorkItem(std::move(pIconViewer), pTag, std::move(pCancellationToken)),
      fIconType(pIconType), fAbsoluteItemIdList(std::move(pAbsoluteItemIdList)),
      fItemIdListViewer(std::move(pItemIdListViewer)) {}

TItemIdListPtr TIconWorkItem::AbsoluteItemIdList() {
  // Returns a copy made under the lock, because DoWork may assign the member on its own thread at
  // the same moment.
  std::lock_guard lock(fLock);
  return fAbsoluteItemIdList;
}

void TIconWorkItem::Terminate() {
  // The base cancels and drops the icon viewer first. It has released its own lock before fLock is
  // taken, so the two locks are never nested here.
  TViewerWorkItem::Terminate();
  std::lock_guard lock(fLock);
  fItemIdListViewer.reset();
}

void TIconWorkItem::DoWork() {
  TItemIdListPtr item = AbsoluteItemIdList();
  if (item == nullptr && !fPath.empty()) {
    // Parsing runs outside the lock, so a caller of AbsoluteItemIdList does not wait for it; only
    // the assignment is guarded.
    item = TVellItemIdList::Parse(fPath);
    std::lock_guard lock(fLock);
    fAbsoluteItemIdList = item;
  }
  // Without an item the indexes stay at -1, which WorkDone then reports for the types asked for.
  if (item == nullptr)
    return;
  using TSize = TVellImageListSize;
  // The last argument tells the two lookups apart: true asks for the selected (open) icon, false
  // for the normal one.
  if (fIconType.Contains(TVellIconType::itSelected))
    fSelectedIconIndex = TVellSystemImageList::GetIndexFromItemIdList(item, TSize::si_Small, true);
  if (fIconType.Contains(TVellIconType::itNormal))
    fNormalIconIndex = TVellSystemImageList::GetIndexFromItemIdList(item, TSize::si_Small, false);
  if (fIconType.Contains(TVellIconType::itOverlay)) {
    // A failing overlay costs only the overlay: the indexes stored above stay valid. Only
    // EVistrelError is caught, so other exceptions leave DoWork.
    try {
      TVistrel engine(item);
      fOverlayIconIndex = engine.GetOverlayIndex();
    } catch (const EVistrelError& e) {
      TDebug::LogException("TIconWorkItem.DoWork: ", &e);
      fOverlayIconIndex = -1;
    }
  }
}

void TIconWorkItem::WorkDone() {
  const std::shared_ptr<IIconViewer> viewer = Viewer();
  if (viewer == nullptr || IsCancellationRequested())
    return;
  std::shared_ptr<IItemIDListViewer> listViewer;
  TItemIdListPtr item;
  {
    // Both members are copied under the lock and the viewers are called after it is released. A
    // viewer that calls AbsoluteItemIdList or Terminate from its callback would otherwise lock the
    // non-recursive mutex twice on one thread.
    std::lock_guard lock(fLock);
    listViewer = fItemIdListViewer.lock();
    item = fAbsoluteItemIdList;
  }
  // The new work item is only handed over, not queued. It carries this item's tag and cancellation
  // token, so cancelling the request covers the follow-up work too.
  if (listViewer != nullptr && item != nullptr && item->IsResolved())
    listViewer->ItemIdListReady(std::make_shared<TVellItemIdListWorkItem>(
        item, listViewer, GetTag(), CancellationTokenOf()));
  // Each type asked for gets one call, also with -1, so the viewer learns of a failed lookup as
  // well.
  if (fIconType.Contains(TVellIconType::itNormal))
    viewer->IconReady(NormalIconIndex(), TVellIconType::itNormal, GetTag());
  if (fIconType.Contains(TVellIconType::itSelected))
    viewer->IconReady(SelectedIconIndex(), TVellIconType::itSelected, GetTag());
  if (fIconType.Contains(TVellIconType::itOverlay))
    viewer->IconReady(OverlayIconIndex(), TVellIconType::itOverlay, GetTag());
}

// ---------------------------------------------------------------------------
// TVellItemIdListWorkItem

TVellItemIdListWorkItem::TVellItemIdListWorkItem(
    std::string pPath, std::weak_ptr<IItemIDListViewer> pItemIdListViewer, int64_t pTag,
    std::shared_ptr<ICancellationIndicator> pCancellationToken, TResolveItemIdListFlags pFlags)
    : TViewerWorkItem(std::move(pItemIdListViewer), pTag, std::move(pCancellationToken)),
      fPath(std::move(pPath)), fFlags(pFlags) {}

// Members are initialised in the order of their declaration, so fPath reads pItemIdList before
// fItemIdList moves it away. Declaring fItemIdList ahead of fPath would leave the path empty.
TVellItemIdListWorkItem::TVellItemIdListWorkItem(
    TItemIdListPtr pItemIdList, std::weak_ptr<IItemIDListViewer> pItemIdListViewer, int64_t pTag,
    std::shared_ptr<ICancellationIndicator> pCancellationToken, TResolveItemIdListFlags pFlags)
    : TViewerWorkItem(std::move(pItemIdListViewer), pTag, std::move(pCancellationToken)),
      fPath(pItemIdList ? pItemIdList->Path() : std::string()), fFlags(pFlags),
      fItemIdList(std::move(pItemIdList)) {}

TItemIdListPtr TVellItemIdListWorkItem::ItemIdList() {
  std::lock_guard lock(fLock);
  return fItemIdList;
}

void TVellItemIdListWorkItem::DoWork() {
  if (CheckCanceled())
    return;
  // An item given to the constructor is used as it is; only a work item made from a path parses
  // here.
  TItemIdListPtr item = ItemIdList();
  if (item == nullptr)
    item = TVellItemIdList::Parse(fPath);
  if (!item->IsInvalid()) {
    // Loads these facts into the item's caches, so that the GUI thread
    // reads them without touching the disk; the text is not needed.
    (void)item->GetShellInformation({TShellColumns::ElementType(), TShellColumns::Size(),
                                     TShellColumns::FreeSize(), TShellColumns::Name()},
                                    false);
    // The syntax test looks at the path as requested, the existence test at the path of the item.
    // An item whose fPath is not a file-system path is therefore kept, while a missing "/tmp/x"
    // becomes the empty item.
    if (fFlags.Contains(TResolveItemIdListFlag::CheckIfExists)) {
      const std::string path = item->Path();
      if (!path.empty() && IsFileSystemPathSyntax(fPath) && !PathExists(path))
        item = TVellItemIdList::NullItemIdList();
    }
  }
  // The result is published in one step at the end. Until then ItemIdList() returns what the
  // constructor was given, which is nullptr for an item made from a path.
  std::lock_guard lock(fLock);
  fItemIdList = std::move(item);
}

void TVellItemIdListWorkItem::WorkDone() {
  if (const std::shared_ptr<IItemIDListViewer> viewer = Viewer();
      viewer != nullptr && !IsCancellationRequested())
    viewer->ItemIdListReady(SharedSelf<IItemIdListWorkItem>());
}

// ---------------------------------------------------------------------------
// TCheckBoxWorkItem

TCheckBoxWorkItem::TCheckBoxWorkItem(TItemIdListPtr pPidl,
                                     std::weak_ptr<TVellSelectionList> pSelectionList,
                                     std::weak_ptr<ICheckBoxViewer> pCheckBoxViewer, int64_t pTag,
                                     std::shared_ptr<ICancellationIndicator> pCancellationToken)
    : TViewerWorkItem(std::move(pCheckBoxViewer), pTag, std::move(pCancellationToken)),
      fPIDL(std::move(pPidl)), fSelectionList(std::move(pSelectionList)) {}

void TCheckBoxWorkItem::DoWork() {
  if (CheckCanceled())
    return;
  // The strong reference keeps the list alive during the query below, even if its owner releases
  // it meanwhile.
  std::shared_ptr<TVellSelectionList> list = fSelectionList.lock();
  if (list == nullptr) {
    fSelectionState = TVellSelectionState::ssDisabled;
    return;
  }
  try {
    // IsPIDLSelected reports through a reference to a plain bool, which cannot bind to the atomic
    // member, so the value goes through a local.
    bool isSubItemOf = false;
    fSelectionState = list->IsPIDLSelected(fPIDL, isSubItemOf);
    fIsSubItemOf = isSubItemOf;
  } catch (const std::exception& e) {
    TDebug::LogException("TCheckBoxWorkItem.DoWork: ", &e);
    fSelectionState = TVellSelectionState::ssDisabled;
  }
  // The list belongs to the main thread: should its owner have let it go
  // meanwhile, this last reference is dropped there.
  TDispatcher::Queue([held = std::move(list)]() mutable { held.reset(); });
}

void TCheckBoxWorkItem::WorkDone() {
  // The viewer gets a plain reference and no ownership, so it has to read the state during the
  // call.
  if (const std::shared_ptr<ICheckBoxViewer> viewer = Viewer())
    viewer->CheckStateReady(*this);
}

// ---------------------------------------------------------------------------
// TShellFolderEnumeratorWorkItem

namespace {

/// The network folders fill while they are read, so they are read again.
bool IsNetworkFolder(const TVistrel& pVistrel) {
  const TVellShellFolder folder = pVistrel.SpecialFolder();
  return folder == TVellShellFolder::SF_NETHOOD || folder == TVellShellFolder::SF_NETWORK;
}

// The steady clock does not jump when the system time is set. Its starting point is arbitrary, so
// only the difference of two readings means something.
uint64_t MillisecondsNow() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Ten rounds have at most nine pauses between them, so the pauses add up to 27 s at the most.
constexpr int cMaxRounds = 10;
// Compared with "greater than": a round of exactly 1500 ms may be followed by another, one of 1501
// ms may not.
constexpr uint64_t cSlowRoundMs = 1500;
constexpr uint64_t cRoundPauseMs = 3000;

} // namespace

TShellFolderEnumeratorWorkItem::TShellFolderEnumeratorWorkItem(
    TVellShellNotifierEventPIDL pChangeEvent, const TVistrel& pVistrel,
    std::shared_ptr<ICancellationIndicator> pCancellationToken)
    : TBasicWorkItem(std::move(pCancellationToken)), fChangeEvent(std::move(pChangeEvent)),
      fVistrel(std::make_unique<TVistrel>(&pVistrel)) {
  // Set on this item's own engine, not on the one passed in, so a background listing shows no
  // messages and the caller's setting stays.
  fVistrel->ShowErrorMessages = false;
  SetFireOnWorkDoneSynchronized(false);
}

// Defined here because the header only declares TVistrel, and destroying the unique_ptr to it
// needs the complete type.
TShellFolderEnumeratorWorkItem::~TShellFolderEnumeratorWorkItem() = default;

std::shared_ptr<TShellFolderEnumeratorWorkItem>
TShellFolderEnumeratorWorkItem::Create(TVellShellChangeNotifier& pShellChangeNotifier,
                                       const TVistrel& pVistrel) {
  auto item = std::make_shared<TShellFolderEnumeratorWorkItem>(
      pShellChangeNotifier.OnChangePIDL, pVistrel, pShellChangeNotifier.CancellationIndicator());
  TWorkerPool::GlobalInstance()->AddWorkItem(item, TPriority::Normal);
  return item;
}

std::shared_ptr<TShellFolderEnumeratorWorkItem>
TShellFolderEnumeratorWorkItem::CreateNoAdd(TVellShellChangeNotifier& pShellChangeNotifier,
                                            const TVistrel& pVistrel) {
  // The null token means that cancelling the notifier's indicator does not reach this item; it has
  // to be terminated itself.
  return std::make_shared<TShellFolderEnumeratorWorkItem>(pShellChangeNotifier.OnChangePIDL,
                                                          pVistrel, nullptr);
}

std::shared_ptr<IWorkItem>
TShellFolderEnumeratorWorkItem::CreateAndQueue(TVellShellChangeNotifier& pShellChangeNotifier,
                                               const TVistrel& pVistrel) {
  std::shared_ptr<TShellFolderEnumeratorWorkItem> item =
      CreateNoAdd(pShellChangeNotifier, pVistrel);
  TWorkerPool::GlobalInstance()->AddWorkItem(item, TPriority::Normal);
  return item;
}

std::shared_ptr<IWorkItem>
TShellFolderEnumeratorWorkItem::CreateAndQueue(TVellShellChangeNotifier& pShellChangeNotifier,
                                               const TItemIdListPtr& pFolder) {
  // A local engine is enough, because the work item builds its own from it before this function
  // returns.
  TVistrel engine;
  engine.SetFolderIdList(pFolder);
  return CreateAndQueue(pShellChangeNotifier, engine);
}

bool TShellFolderEnumeratorWorkItem::ContinueRounds(bool pNetworkFolder, int pRound, int pCount,
                                                    int pPreviousCount, uint64_t pMilliseconds) {
  if (!pNetworkFolder || pRound >= cMaxRounds || pMilliseconds > cSlowRoundMs)
    return false;
  // Before round 4 a standstill is not taken as the end. In round 4, 5 items after 5 stop the
  // listing and 6 after 5 continue it. A round with no items does not stop it, so an empty network
  // folder is read up to the round limit.
  return !(pRound >= 4 && pCount > 0 && pCount <= pPreviousCount);
}

void TShellFolderEnumeratorWorkItem::Deliver(TNotificationEvent pEvent,
                                             const TItemIdListPtr& pPidl1) {
  if (!fChangeEvent)
    return;
  // The worker waits until the control has taken the item.
  TDispatcher::Synchronize([&] {
    // Tested on the main thread right before the call, so a cancellation made there while this
    // event was waiting its turn still holds it back. The captures by reference stay valid because
    // Synchronize returns only afterwards.
    if (!IsCancellationRequested())
      fChangeEvent(*this, pEvent, pPidl1, TVellItemIdList::NullItemIdList());
  });
}

void TShellFolderEnumeratorWorkItem::DoWork() {
  const bool network = IsNetworkFolder(*fVistrel);
  int previous = 0;
  fRounds = 0;
  for (int round = 1; round <= cMaxRounds; ++round) {
    fRounds = round;
    int count = 0;
    // The measured time includes the waits in Deliver, so a slow handler also counts towards the
    // limit for a slow round. The pause between rounds does not count.
    const uint64_t start = MillisecondsNow();
    while (fVistrel->Next()) {
      ++count;
      // An ordinary folder is read once and reports its items as neAsyncResult. Items of a network
      // folder come again in each round and are reported as created folders or files.
      const TNotificationEvent event = !network               ? TNotificationEvent::neAsyncResult
                                       : fVistrel->IsFolder() ? TNotificationEvent::neFolderCreate
                                                              : TNotificationEvent::neFileCreate;
      if (CheckCanceled())
        break;
      Deliver(event, fVistrel->AbsoluteItemIdList());
    }
    // The break above leaves only the inner loop; this test ends the work, without a nePopulated
    // for a listing that was cut short.
    if (CheckCanceled())
      return;
    if (!ContinueRounds(network, round, count, previous, MillisecondsNow() - start))
      break;
    previous = count;
    WaitForStatusChange(cRoundPauseMs);
    if (CheckCanceled())
      return;
    // The engine stands at the end of the listing after a round, so it must be reset for Next to
    // find items again.
    fVistrel->ResetEnumeration();
  }
  // Sent once after the last round, not after each, so the handler can take it as the end of the
  // whole listing.
  if (!CheckCanceled())
    Deliver(TNotificationEvent::nePopulated, fVistrel->FolderIdList());
}

TVellFolderSizeWorkItem::TVellFolderSizeWorkItem(
    std::string pRootPath, int64_t pTag, std::shared_ptr<ICancellationIndicator> pCancellationToken,
    bool pRecursive, bool pFollowReparsePoints, int pFactor)
    : TBasicWorkItem(std::move(pCancellationToken)), fFactor(pFactor),
      fRootPath(std::move(pRootPath)), fRecursive(pRecursive),
      fFollowReparsePoints(pFollowReparsePoints) {
  SetTag(pTag);
}

void TVellFolderSizeWorkItem::DoWork() {
  // A second run must not find the folders and files of the first one here, or it would skip them
  // as already counted.
  fVisitedFolders.clear();
  fCountedFiles.clear();
  TFileStatus entry;
  // The first status does not follow links, so that a root that is itself a link is noticed; the
  // second one below then replaces it with the target's status.
  if (fRootPath.empty() || GetFileStatus(fRootPath, false, entry).Failed())
    return;
  const bool rootIsLink = entry.IsSymbolicLink();
  if (rootIsLink && GetFileStatus(fRootPath, true, entry).Failed())
    return; // a dangling link names nothing
  // A single file leaves FolderCount at 0.
  if (!entry.IsDirectory()) {
    fSize.store(static_cast<int64_t>(entry.Size), std::memory_order_release);
    fFileCount.store(1, std::memory_order_release);
    return;
  }
  // The sums are kept in locals and stored at the end, so Size() read during a scan does not show
  // a running total. The 1 is the root folder itself.
  int64_t size = 0, files = 0, folders = 1;
  if (fRecursive && CanonicalPath(fRootPath, fCanonicalRoot)) {
    // The root is entered before the scan, so a link or a bind mount leading back to it is not
    // counted as another folder. The entry holds the target's ids if the root is a link.
    fVisitedFolders.insert({entry.Device, entry.Inode});
    ScanFolder(fRootPath, size, files, folders, rootIsLink);
  }
  fSize.store(size, std::memory_order_release);
  fFileCount.store(files, std::memory_order_release);
  fFolderCount.store(folders, std::memory_order_release);
}

void TVellFolderSizeWorkItem::ScanFolder(const std::string& pPath, int64_t& pSize,
                                         int64_t& pFileCount, int64_t& pFolderCount,
                                         bool pParentIsReparsePoint) {
  // A caller may pass -1 for "unknown"; adding to it would make the sum one too small.
  if (pSize < 0)
    pSize = 0;
  if (pFileCount < 0)
    pFileCount = 0;
  // Needed when ScanFolder is called without DoWork. With an empty root, IsSameOrBelow would be
  // true for every absolute path, and each followed link would be skipped.
  if (fCanonicalRoot.empty() && !CanonicalPath(fRootPath, fCanonicalRoot))
    return;
  struct TPending {
    std::string Path;
    /// Reached through a symbolic link: its links are followed.
    bool ThroughLink;
  };
  // A stack instead of recursion: one folder is open at a time, however
  // deep the tree is.
  std::vector<TPending> pending{{pPath, pParentIsReparsePoint}};
  bool first = true;
  while (!pending.empty()) {
    if (CheckCanceled())
      return;
    // The entry is moved out before pop_back destroys it, and pushing subfolders later may
    // reallocate the vector, so no reference into it is kept.
    const TPending folder = std::move(pending.back());
    pending.pop_back();
    TFileDescriptor dir;
    // The first folder may be named through a link (the caller chose it);
    // every later one is opened without following one, so a folder swapped
    // for a link meanwhile is not entered.
    const TLastError openError = first ? OpenDirectory(folder.Path, dir)
                                       : OpenDirectoryAt(AT_FDCWD, folder.Path.c_str(), dir);
    first = false;
    if (openError.Failed())
      continue; // an unreadable folder is skipped
    TDirectoryReader reader(dir.Get());
    TDirectoryEntry item;
    TLastError readError;
    while (reader.Next(item, readError)) {
      if (CheckCanceled())
        return;
      TFileStatus status;
      // The name is looked up in the open folder and a link is not followed. An entry that
      // vanished since it was listed fails here and is skipped.
      if (GetFileStatusAt(dir.Get(), item.Name.c_str(), false, status).Failed())
        continue;
      const std::string child = JoinPath(folder.Path, item.Name);
      if (status.IsSymbolicLink()) {
        if (!fFollowReparsePoints && !folder.ThroughLink)
          continue;
        std::string target;
        // With the root "/data", a link to "/data/a" is skipped because the walk gets there by
        // itself, while a link to "/srv/b" is followed.
        if (!CanonicalPath(child, target) || IsSameOrBelow(fCanonicalRoot, target))
          continue; // dangling, a loop of links, or counted inside the root anyway
        // Overwrites the link's own status, so that the tests and sums below work with the
        // target's type, size and link count.
        if (GetFileStatus(target, true, status).Failed())
          continue;
        if (status.IsDirectory()) {
          // insert reports false when the device and inode pair is already there. This is what
          // ends loops of folders that lead to each other through links.
          if (!fVisitedFolders.insert({status.Device, status.Inode}).second)
            continue;
          ++pFolderCount;
          // The resolved target is stored, not the link's path, because later folders are opened
          // without following a link.
          pending.push_back({target, true});
          continue;
        }
      } else if (status.IsDirectory()) {
        // Bind mounts can show a folder inside itself.
        if (!fVisitedFolders.insert({status.Device, status.Inode}).second)
          continue;
        ++pFolderCount;
        // The flag is not inherited: links in a plain subfolder are skipped again unless
        // fFollowReparsePoints is set, even below a folder reached through a link.
        pending.push_back({child, false});
        continue;
      }
      // Only files with several links enter the set, which keeps it small. Of three names for one
      // 10-byte file, the first adds 10 bytes and one file, the others nothing.
      if (status.LinkCount > 1 && !fCountedFiles.insert({status.Device, status.Inode}).second)
        continue; // another hard link of a file already counted
      pSize += static_cast<int64_t>(status.Size);
      // Whatever is not a folder ends up here, so devices and sockets count as files too.
      ++pFileCount;
    }
  }
}

} // namespace norvane
