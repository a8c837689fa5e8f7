// The work items through which the shell controls get slow facts off the
// GUI thread (thumbnails, icon and overlay indexes, drive space, folder
// sizes, check states of the selection, resolved item id lists and whole
// folder enumerations) and the viewer
// interfaces through which each reports its result. A work item runs DoWork
// on a pool thread and, unless it was cancelled, delivers on the main thread
// to a viewer that it holds only weakly, so a control that goes away is never
// called; Terminate forgets the viewer at once.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "platform/Enums.h"
#include "shell/ItemIdList.h"
#include "shell/SelectionList.h"
#include "shell/ShellChangeNotifier.h"
#include "shell/Thumbnail.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace norvane {

class TVistrel;

/// Which icon of an item is asked for.
enum class TVellIconType : uint8_t { itNormal, itOverlay, itSelected };
std::string_view EnumTypeName(TVellIconType);
std::string_view EnumIdentifier(TVellIconType pValue);
using TVellIconTypes = TEnumSet<TVellIconType>;

/// What resolving an item id list checks besides.
enum class TResolveItemIdListFlag : uint8_t {
  /// A file-system item that does not exist becomes the empty item.
  CheckIfExists
};
std::string_view EnumTypeName(TResolveItemIdListFlag);
std::string_view EnumIdentifier(TResolveItemIdListFlag pValue);
using TResolveItemIdListFlags = TEnumSet<TResolveItemIdListFlag>;

/// A work item that resolves an item id list. The object is also an
/// IWorkItem (std::dynamic_pointer_cast), so a viewer may queue it.
class IItemIdListWorkItem {
public:
  static constexpr TGuid IID{"{EA47ED99-3CBF-4C56-8467-08CB5CECC3E7}"};
  virtual ~IItemIdListWorkItem() = default;
  /// The item; after the work the resolved one (the empty item when it was
  /// checked and does not exist). Thread-safe.
  virtual TItemIdListPtr ItemIdList() = 0;
  virtual std::string Path() = 0;
};

/// Receives icon indexes (system image list, shell/SystemImageList.h). GUI
/// thread only.
class IIconViewer {
public:
  static constexpr TGuid IID{"{639DC050-0BD1-4BDA-8D2F-B7FC0322943C}"};
  virtual ~IIconViewer() = default;
  /// -1 when the icon could not be had.
  virtual void IconReady(int pIconIndex, TVellIconType pIconType, int64_t pTag) = 0;
};

/// Receives item id list work items: a resolved one, or one made for the
/// viewer to queue. GUI thread only.
class IItemIDListViewer {
public:
  static constexpr TGuid IID{"{8CCE5062-8A16-4672-B8A0-8A85D3914581}"};
  virtual ~IItemIDListViewer() = default;
  virtual void ItemIdListReady(const std::shared_ptr<IItemIdListWorkItem>& pWorkItem) = 0;
};

class TCheckBoxWorkItem;

/// Receives check states of the selection. GUI thread only.
class ICheckBoxViewer {
public:
  static constexpr TGuid IID{"{E8BFDFA7-21A1-44E6-A93A-D0E0A5BE9DC4}"};
  virtual ~ICheckBoxViewer() = default;
  /// Read CheckState, IsSubItemOf and GetTag from the item.
  virtual void CheckStateReady(TCheckBoxWorkItem& pWorkItem) = 0;
};

/// Receives thumbnails. GUI thread only.
class IThumbnailViewer {
public:
  static constexpr TGuid IID{"{FDA354CC-0B22-4B9A-A042-82FF537E8D6A}"};
  virtual ~IThumbnailViewer() = default;
  /// Takes the thumbnail (nullptr when none could be had).
  virtual void ThumbnailReady(std::unique_ptr<TThumbnail> pBitmap, int pIndex, int64_t pTag) = 0;
};

/// Receives the size and free space of a drive. GUI thread only.
class IDiskSpaceViewer {
public:
  static constexpr TGuid IID{"{955D1774-2D7B-4E83-9AEA-F4F45A1908FB}"};
  virtual ~IDiskSpaceViewer() = default;
  /// -1 for a value that could not be read.
  virtual void DiskSpaceReady(const std::string& pPath, int64_t pTotalSpace,
                              int64_t pFreeSpace) = 0;
};

/// The base of the shell layer's work items: a viewer held weakly, dropped by
/// Terminate. Thread-safe.
template <typename TViewer> class TViewerWorkItem : public TBasicWorkItem {
public:
  TViewerWorkItem(std::weak_ptr<TViewer> pViewer, int64_t pTag,
                  std::shared_ptr<ICancellationIndicator> pCancellationToken)
      : TBasicWorkItem(std::move(pCancellationToken)), fViewer(std::move(pViewer)) {
    SetTag(pTag);
  }

  /// Cancels and forgets the viewer, so that nothing is delivered.
  void Terminate() override {
    TBasicWorkItem::Terminate();
    std::lock_guard lock(fViewerLock);
    fViewer.reset();
  }

protected:
  /// The viewer while it exists and the item was not terminated.
  std::shared_ptr<TViewer> Viewer() {
    std::lock_guard lock(fViewerLock);
    return fViewer.lock();
  }

private:
  std::mutex fViewerLock;
  std::weak_ptr<TViewer> fViewer; // Guarded by fViewerLock.
};

/// Makes one thumbnail (TVellThumbnailExtractor) for a viewer. Queue it on
/// TThumbnailThreadPool::Instance().
class TThumbnailWorkItem : public TViewerWorkItem<IThumbnailViewer> {
public:
  TThumbnailWorkItem(std::string pPath, int pWidth, int pHeight,
                     std::weak_ptr<IThumbnailViewer> pViewer, int pIndex, int64_t pTag,
                     std::shared_ptr<ICancellationIndicator> pCancellationToken,
                     bool pIconInstead = false, uint32_t pBackgroundColor = 0,
                     bool pCachedOnly = false);
  /// The same for an item, by its path (an item without one gets
  /// nothing).
  TThumbnailWorkItem(const TItemIdListPtr& pAbsoluteItemIdList, int pWidth, int pHeight,
                     std::weak_ptr<IThumbnailViewer> pViewer, int pIndex, int64_t pTag,
                     std::shared_ptr<ICancellationIndicator> pCancellationToken,
                     bool pIconInstead = false, uint32_t pBackgroundColor = 0,
                     bool pCachedOnly = false);

  void DoWork() override;
  const std::string& Path() const noexcept { return fPath; }
  /// The item it was made for; nullptr when made from a path.
  const TItemIdListPtr& AbsoluteItemIdList() const noexcept { return fAbsoluteItemIdList; }

protected:
  /// Hands the thumbnail over; without a viewer it is released.
  void WorkDone() override;

private:
  const TItemIdListPtr fAbsoluteItemIdList;
  const std::string fPath;
  const TThumbnailOptions fOptions;
  const int fIndex;
  std::unique_ptr<TThumbnail> fBitmap; // Written by DoWork, taken by WorkDone.
};

/// Reads the size and free space of the drive that holds a path. Queue it
/// on the global pool.
class TCalculateSpaceWorkItem : public TViewerWorkItem<IDiskSpaceViewer> {
public:
  /// pItemIdList (may be nullptr): the item whose drive-space properties
  /// are read when the path gives none (a drive of "This PC" without path).
  TCalculateSpaceWorkItem(std::string pPath, std::weak_ptr<IDiskSpaceViewer> pViewer, int64_t pTag,
                          std::shared_ptr<ICancellationIndicator> pCancellationToken,
                          TItemIdListPtr pItemIdList = nullptr);

  /// The size and the free bytes of the file system of pPath (with a
  /// trailing separator); -1 for each on failure. Blocking.
  static void CalculateDriveSpace(std::string_view pPath, int64_t& pTotalSpace,
                                  int64_t& pFreeSpace);

  void DoWork() override;
  int64_t TotalSpace() const noexcept { return fTotalSpace.load(std::memory_order_acquire); }
  int64_t FreeSpace() const noexcept { return fFreeSpace.load(std::memory_order_acquire); }

protected:
  void WorkDone() override;

private:
  const std::string fPath;
  const TItemIdListPtr fItemIdList;
  std::atomic<int64_t> fTotalSpace{-1};
  std::atomic<int64_t> fFreeSpace{-1};
};

/// The size of a file or the total size of a folder tree, with its file and
/// folder counts. No viewer: the requester reads Size, FileCount and
/// FolderCount in its work-done callback. Queue it on the global pool.
///
/// The tree is read entry by entry (nothing is opened but folders); a folder
/// that cannot be read is skipped. A file with several hard links counts
/// once (by device and inode). A symbolic link is the counterpart of a
/// reparse point: below an ordinary folder it is skipped unless
/// FollowReparsePoints is set; below a folder reached through a link it is
/// followed. A followed link whose target lies inside the scanned root, or
/// leads to a folder already counted (by device and inode), is skipped, so
/// loops end and nothing counts twice. Cancellation is polled between
/// entries; a cancelled scan stops at once and delivers nothing.
class TVellFolderSizeWorkItem : public TBasicWorkItem {
public:
  TVellFolderSizeWorkItem(std::string pRootPath, int64_t pTag,
                          std::shared_ptr<ICancellationIndicator> pCancellationToken,
                          bool pRecursive = true, bool pFollowReparsePoints = false,
                          int pFactor = 1);

  /// Counts the root: nothing for a missing path; a file gives its size and
  /// FileCount 1; a folder FolderCount 1 and, with Recursive, its tree.
  void DoWork() override;

  /// Adds the entries below the folder pPath to the counters (negative
  /// counters passed in start at 0). pParentIsReparsePoint: the folder was
  /// reached through a symbolic link. Blocking.
  void ScanFolder(const std::string& pPath, int64_t& pSize, int64_t& pFileCount,
                  int64_t& pFolderCount, bool pParentIsReparsePoint);

  int Factor() const noexcept { return fFactor; }
  const std::string& Path() const noexcept { return fRootPath; }
  int64_t Size() const noexcept { return fSize.load(std::memory_order_acquire); }
  int64_t FileCount() const noexcept { return fFileCount.load(std::memory_order_acquire); }
  int64_t FolderCount() const noexcept { return fFolderCount.load(std::memory_order_acquire); }
  bool Recursive() const noexcept { return fRecursive; }
  bool FollowReparsePoints() const noexcept { return fFollowReparsePoints; }

private:
  using TFileId = std::pair<uint64_t, uint64_t>; // device, inode

  const int fFactor;
  const std::string fRootPath;
  const bool fRecursive;
  const bool fFollowReparsePoints;
  std::atomic<int64_t> fSize{0};
  std::atomic<int64_t> fFileCount{0};
  std::atomic<int64_t> fFolderCount{0};
  // Used by the worker thread only, while DoWork runs.
  /// The root resolved through its links, for the "inside the root" test.
  std::string fCanonicalRoot;
  std::set<TFileId> fVisitedFolders;
  std::set<TFileId> fCountedFiles;
};

/// The icon indexes of an item: normal (closed), selected (open) and its
/// overlay, for the types asked for. Queue it on the global pool.
class TIconWorkItem : public TViewerWorkItem<IIconViewer> {
public:
  /// pItemIdListViewer (may be empty) is handed an item id list work item
  /// for the resolved item, to queue when it wants the item's facts.
  TIconWorkItem(std::string pPath, TVellIconTypes pIconType, std::weak_ptr<IIconViewer> pIconViewer,
                int64_t pTag, std::shared_ptr<ICancellationIndicator> pCancellationToken,
                std::weak_ptr<IItemIDListViewer> pItemIdListViewer = {});
  TIconWorkItem(TItemIdListPtr pAbsoluteItemIdList, TVellIconTypes pIconType,
                std::weak_ptr<IIconViewer> pIconViewer, int64_t pTag,
                std::shared_ptr<ICancellationIndicator> pCancellationToken,
                std::weak_ptr<IItemIDListViewer> pItemIdListViewer = {});

  /// Parses the path into an item when there is none; then the asked
  /// indexes (-1 for one that cannot be had).
  void DoWork() override;
  /// Cancels and forgets both viewers.
  void Terminate() override;

  int NormalIconIndex() const noexcept { return fNormalIconIndex.load(); }
  int SelectedIconIndex() const noexcept { return fSelectedIconIndex.load(); }
  int OverlayIconIndex() const noexcept { return fOverlayIconIndex.load(); }
  TVellIconTypes IconType() const noexcept { return fIconType; }
  TItemIdListPtr AbsoluteItemIdList();

protected:
  /// Unless cancelled or without an icon viewer: first an item id list work
  /// item to the item id list viewer (when the item is resolved), then
  /// IconReady for normal, selected and overlay, those asked for.
  void WorkDone() override;

private:
  const std::string fPath;
  const TVellIconTypes fIconType;
  std::atomic<int> fNormalIconIndex{-1};
  std::atomic<int> fSelectedIconIndex{-1};
  std::atomic<int> fOverlayIconIndex{-1};
  std::mutex fLock;
  TItemIdListPtr fAbsoluteItemIdList;                 // Guarded by fLock.
  std::weak_ptr<IItemIDListViewer> fItemIdListViewer; // Guarded by fLock.
};

/// Resolves an item id list off the GUI thread and loads the facts the
/// lists show first (type, size, free space, name) into its caches; with
/// CheckIfExists, a file-system item that does not exist becomes the empty
/// item. Queue it on the global pool.
class TVellItemIdListWorkItem : public TViewerWorkItem<IItemIDListViewer>,
                                public IItemIdListWorkItem {
public:
  TVellItemIdListWorkItem(std::string pPath, std::weak_ptr<IItemIDListViewer> pItemIdListViewer,
                          int64_t pTag, std::shared_ptr<ICancellationIndicator> pCancellationToken,
                          TResolveItemIdListFlags pFlags = {});
  /// Path() is then the item's path.
  TVellItemIdListWorkItem(TItemIdListPtr pItemIdList,
                          std::weak_ptr<IItemIDListViewer> pItemIdListViewer, int64_t pTag,
                          std::shared_ptr<ICancellationIndicator> pCancellationToken,
                          TResolveItemIdListFlags pFlags = {});

  void DoWork() override;
  TItemIdListPtr ItemIdList() override;
  std::string Path() override { return fPath; }
  TResolveItemIdListFlags Flags() const noexcept { return fFlags; }

protected:
  /// ItemIdListReady(this) unless cancelled or without a viewer.
  void WorkDone() override;

private:
  const std::string fPath;
  const TResolveItemIdListFlags fFlags;
  std::mutex fLock;
  TItemIdListPtr fItemIdList; // Guarded by fLock.
};

/// The check state of an item in the selection (TVellSelectionList::
/// IsPIDLSelected). The list is held weakly: one that is gone, or that
/// raises, gives ssDisabled. Queue it on the global pool.
class TCheckBoxWorkItem : public TViewerWorkItem<ICheckBoxViewer> {
public:
  TCheckBoxWorkItem(TItemIdListPtr pPidl, std::weak_ptr<TVellSelectionList> pSelectionList,
                    std::weak_ptr<ICheckBoxViewer> pCheckBoxViewer, int64_t pTag,
                    std::shared_ptr<ICancellationIndicator> pCancellationToken);

  void DoWork() override;
  TVellSelectionState CheckState() const noexcept { return fSelectionState.load(); }
  bool IsSubItemOf() const noexcept { return fIsSubItemOf.load(); }
  const TItemIdListPtr& Pidl() const noexcept { return fPIDL; }

protected:
  /// CheckStateReady(*this) while a viewer is held.
  void WorkDone() override;

private:
  const TItemIdListPtr fPIDL;
  const std::weak_ptr<TVellSelectionList> fSelectionList;
  std::atomic<bool> fIsSubItemOf{false};
  std::atomic<TVellSelectionState> fSelectionState{TVellSelectionState::ssUnused};
};

/// Lists a folder for a control in the background: every item the engine
/// finds goes to the handler on the main thread (the worker waits for it),
/// then nePopulated with the folder. The network folders are listed again
/// (every item once more each round) while they keep growing: at most 10
/// rounds 3 s apart, ending once a round took over 1.5 s or, from round 4
/// on, found items but no more than the round before. Its completion stays
/// on the worker thread.
class TShellFolderEnumeratorWorkItem : public TBasicWorkItem {
public:
  /// A copy of the engine (settings, filter, folder; no error messages).
  /// Not queued.
  TShellFolderEnumeratorWorkItem(TVellShellNotifierEventPIDL pChangeEvent, const TVistrel& pVistrel,
                                 std::shared_ptr<ICancellationIndicator> pCancellationToken);
  ~TShellFolderEnumeratorWorkItem() override;

  /// With the notifier's item-id-list handler and the notifier's
  /// cancellation flag, queued on the global pool. Raises what AddWorkItem
  /// raises.
  static std::shared_ptr<TShellFolderEnumeratorWorkItem>
  Create(TVellShellChangeNotifier& pShellChangeNotifier, const TVistrel& pVistrel);
  /// With the notifier's handler and no cancellation flag (the requester
  /// terminates it); not queued.
  static std::shared_ptr<TShellFolderEnumeratorWorkItem>
  CreateNoAdd(TVellShellChangeNotifier& pShellChangeNotifier, const TVistrel& pVistrel);
  /// CreateNoAdd, queued on the global pool.
  static std::shared_ptr<IWorkItem> CreateAndQueue(TVellShellChangeNotifier& pShellChangeNotifier,
                                                   const TVistrel& pVistrel);
  /// The same with an engine standing on pFolder.
  static std::shared_ptr<IWorkItem> CreateAndQueue(TVellShellChangeNotifier& pShellChangeNotifier,
                                                   const TItemIdListPtr& pFolder);

  /// Whether another round follows a round (from 1) that found pCount items
  /// after pPreviousCount in the one before and took pMilliseconds. Pure.
  static bool ContinueRounds(bool pNetworkFolder, int pRound, int pCount, int pPreviousCount,
                             uint64_t pMilliseconds);

  void DoWork() override;
  /// The number of rounds the last DoWork ran.
  int Rounds() const noexcept { return fRounds.load(); }

private:
  /// Hands one event to the handler on the main thread, unless cancelled.
  void Deliver(TNotificationEvent pEvent, const TItemIdListPtr& pPidl1);

  const TVellShellNotifierEventPIDL fChangeEvent;
  /// Used by the worker thread only, while DoWork runs.
  const std::unique_ptr<TVistrel> fVistrel;
  std::atomic<int> fRounds{0};
};

} // namespace norvane
