// The work items through which the shell controls get slow facts off the
// GUI thread (thumbnails, drive space, folder sizes) and the viewer
// interfaces through which each reports its result. A work item runs DoWork
// on a pool thread and, unless it was cancelled, delivers on the main thread
// to a viewer that it holds only weakly, so a control that goes away is never
// called; Terminate forgets the viewer at once.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "platform/Enums.h"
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

/// Which icon of an item is asked for.
enum class TVellIconType : uint8_t { itNormal, itOverlay, itSelected };
std::string_view EnumTypeName(TVellIconType);
std::string_view EnumIdentifier(TVellIconType pValue);
using TVellIconTypes = TEnumSet<TVellIconType>;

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

  void DoWork() override;
  const std::string& Path() const noexcept { return fPath; }

protected:
  /// Hands the thumbnail over; without a viewer it is released.
  void WorkDone() override;

private:
  const std::string fPath;
  const TThumbnailOptions fOptions;
  const int fIndex;
  std::unique_ptr<TThumbnail> fBitmap; // Written by DoWork, taken by WorkDone.
};

/// Reads the size and free space of the drive that holds a path. Queue it
/// on the global pool.
class TCalculateSpaceWorkItem : public TViewerWorkItem<IDiskSpaceViewer> {
public:
  TCalculateSpaceWorkItem(std::string pPath, std::weak_ptr<IDiskSpaceViewer> pViewer, int64_t pTag,
                          std::shared_ptr<ICancellationIndicator> pCancellationToken);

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

} // namespace norvane
