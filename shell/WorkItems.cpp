#include "shell/WorkItems.h"

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "shell/ColumnCatalogue.h"

#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <vector>

namespace norvane {
namespace {

std::string JoinPath(const std::string& pFolder, std::string_view pName) {
  std::string path = pFolder;
  if (path.empty() || path.back() != '/')
    path.push_back('/');
  path.append(pName);
  return path;
}

/// The absolute path with every link resolved and no "." or ".." left, as
/// the kernel resolves it (so no target text is ever parsed by hand); false
/// for a dangling link or a loop of links.
bool CanonicalPath(const std::string& pPath, std::string& pCanonical) {
  char* resolved = ::realpath(pPath.c_str(), nullptr);
  if (resolved == nullptr)
    return false;
  pCanonical = resolved;
  std::free(resolved);
  return true;
}

bool IsSameOrBelow(const std::string& pFolder, const std::string& pPath) {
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
  throw EUnknownEnumException(fmt::format("Unknown TVellIconType value {}", int(pValue)));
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

void TThumbnailWorkItem::DoWork() {
  fBitmap = TVellThumbnailExtractor::GetThumbnailBitmap(fPath, fOptions, this);
}

void TThumbnailWorkItem::WorkDone() {
  std::unique_ptr<TThumbnail> bitmap = std::move(fBitmap);
  if (const std::shared_ptr<IThumbnailViewer> viewer = Viewer();
      viewer != nullptr && !IsCancellationRequested())
    viewer->ThumbnailReady(std::move(bitmap), fIndex, GetTag());
}

// ---------------------------------------------------------------------------
// TCalculateSpaceWorkItem

TCalculateSpaceWorkItem::TCalculateSpaceWorkItem(
    std::string pPath, std::weak_ptr<IDiskSpaceViewer> pViewer, int64_t pTag,
    std::shared_ptr<ICancellationIndicator> pCancellationToken)
    : TViewerWorkItem(std::move(pViewer), pTag, std::move(pCancellationToken)),
      fPath(std::move(pPath)) {}

void TCalculateSpaceWorkItem::CalculateDriveSpace(std::string_view pPath, int64_t& pTotalSpace,
                                                  int64_t& pFreeSpace) {
  std::string path(pPath);
  if (path.empty() || path.back() != '/')
    path.push_back('/');
  if (!GetDiskSpace(path, pTotalSpace, pFreeSpace))
    pTotalSpace = pFreeSpace = -1;
}

void TCalculateSpaceWorkItem::DoWork() {
  int64_t total = -1, free = -1;
  CalculateDriveSpace(fPath, total, free);
  fTotalSpace.store(total, std::memory_order_release);
  fFreeSpace.store(free, std::memory_order_release);
}

void TCalculateSpaceWorkItem::WorkDone() {
  if (const std::shared_ptr<IDiskSpaceViewer> viewer = Viewer();
      viewer != nullptr && !IsCancellationRequested())
    viewer->DiskSpaceReady(fPath, TotalSpace(), FreeSpace());
}

// ---------------------------------------------------------------------------
// TVellFolderSizeWorkItem

TVellFolderSizeWorkItem::TVellFolderSizeWorkItem(
    std::string pRootPath, int64_t pTag, std::shared_ptr<ICancellationIndicator> pCancellationToken,
    bool pRecursive, bool pFollowReparsePoints, int pFactor)
    : TBasicWorkItem(std::move(pCancellationToken)), fFactor(pFactor),
      fRootPath(std::move(pRootPath)), fRecursive(pRecursive),
      fFollowReparsePoints(pFollowReparsePoints) {
  SetTag(pTag);
}

void TVellFolderSizeWorkItem::DoWork() {
  fVisitedFolders.clear();
  fCountedFiles.clear();
  TFileStatus entry;
  if (fRootPath.empty() || GetFileStatus(fRootPath, false, entry).Failed())
    return;
  const bool rootIsLink = entry.IsSymbolicLink();
  if (rootIsLink && GetFileStatus(fRootPath, true, entry).Failed())
    return; // a dangling link names nothing
  if (!entry.IsDirectory()) {
    fSize.store(static_cast<int64_t>(entry.Size), std::memory_order_release);
    fFileCount.store(1, std::memory_order_release);
    return;
  }
  int64_t size = 0, files = 0, folders = 1;
  if (fRecursive && CanonicalPath(fRootPath, fCanonicalRoot)) {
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
  if (pSize < 0)
    pSize = 0;
  if (pFileCount < 0)
    pFileCount = 0;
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
      if (GetFileStatusAt(dir.Get(), item.Name.c_str(), false, status).Failed())
        continue;
      const std::string child = JoinPath(folder.Path, item.Name);
      if (status.IsSymbolicLink()) {
        if (!fFollowReparsePoints && !folder.ThroughLink)
          continue;
        std::string target;
        if (!CanonicalPath(child, target) || IsSameOrBelow(fCanonicalRoot, target))
          continue; // dangling, a loop of links, or counted inside the root anyway
        if (GetFileStatus(target, true, status).Failed())
          continue;
        if (status.IsDirectory()) {
          if (!fVisitedFolders.insert({status.Device, status.Inode}).second)
            continue;
          ++pFolderCount;
          pending.push_back({target, true});
          continue;
        }
      } else if (status.IsDirectory()) {
        // Bind mounts can show a folder inside itself.
        if (!fVisitedFolders.insert({status.Device, status.Inode}).second)
          continue;
        ++pFolderCount;
        pending.push_back({child, false});
        continue;
      }
      if (status.LinkCount > 1 && !fCountedFiles.insert({status.Device, status.Inode}).second)
        continue; // another hard link of a file already counted
      pSize += static_cast<int64_t>(status.Size);
      ++pFileCount;
    }
  }
}

} // namespace norvane
