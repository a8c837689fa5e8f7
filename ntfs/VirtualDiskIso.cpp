// ISO 9660 images as "vdisk:" locations: the image's files as a tree of
// folders, shared by the enumerators of one location, and the enumerator of
// one folder of it.
#include "ntfs/VirtualDisk.h"

#include "foundation/Exceptions.h"
#include "foundation/IOFilesTemporary.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/IsoImage.h"
#include "platform/PositionalFile.h"
#include "services/Debug.h"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace norvane {

namespace {

// The shared images by path, with the file's size and change time when it
// was read: an image written anew is read anew.
struct TIsoSlot {
  std::weak_ptr<const TIsoImage> Image;
  int64_t Size = -1;
  int64_t ChangeTime = -1;
};
std::mutex gIsoLock;
std::map<std::string, TIsoSlot> gIsoImages; // Guarded by gIsoLock.

bool StatusOf(const std::string& pPath, int64_t& pSize, int64_t& pChangeTime) {
  struct stat status {};
  if (::stat(pPath.c_str(), &status) != 0)
    return false;
  pSize = status.st_size;
  pChangeTime = static_cast<int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
  return true;
}

} // namespace

TIsoImage::TIsoImage(std::string pPath) : fPath(std::move(pPath)) {
  std::vector<TIsoImageEntry> entries;
  try {
    entries = ReadIsoImageEntries(fPath);
  } catch (const EOSError& e) {
    throw EOSError(std::string("Unable to open virtual disk. ") + e.what(), e.ErrorCode());
  }
  fNodes.emplace_back(); // the root
  fNodes[0].Folder = true;
  std::unordered_map<std::string, int32_t> byPath{{std::string(), 0}};
  // The folder of pPath, made up (with its parents) when the image lists a
  // path below it before the folder itself, or never.
  const auto folderOf = [&](std::string_view pPath, auto& pSelf) -> int32_t {
    const size_t slash = pPath.rfind('/');
    const std::string parent(slash == std::string_view::npos ? std::string_view() : pPath.substr(0, slash));
    if (const auto found = byPath.find(parent); found != byPath.end())
      return found->second;
    const int32_t grand = pSelf(parent, pSelf);
    TNode node;
    node.Name = parent.substr(parent.rfind('/') == std::string::npos ? 0 : parent.rfind('/') + 1);
    node.Parent = grand;
    node.Folder = true;
    const auto index = static_cast<int32_t>(fNodes.size());
    fNodes.push_back(std::move(node));
    fNodes[static_cast<size_t>(grand)].Children.push_back(index);
    byPath.emplace(parent, index);
    return index;
  };
  for (const TIsoImageEntry& entry : entries) {
    if (const auto found = byPath.find(entry.Path); found != byPath.end()) {
      // Listed after a path below it made the folder up: its own details.
      TNode& node = fNodes[static_cast<size_t>(found->second)];
      node.LastWriteTime = TVellFileTime(entry.LastWriteTime);
      node.LastAccessTime = TVellFileTime(entry.LastAccessTime);
      node.CreationTime = TVellFileTime(entry.CreationTime);
      continue;
    }
    const int32_t parent = folderOf(entry.Path, folderOf);
    TNode node;
    const size_t slash = entry.Path.rfind('/');
    node.Name = slash == std::string::npos ? entry.Path : entry.Path.substr(slash + 1);
    node.Parent = parent;
    node.Folder = entry.Folder;
    node.SymbolicLink = entry.SymbolicLink;
    node.Size = entry.Size;
    node.LastWriteTime = TVellFileTime(entry.LastWriteTime);
    node.LastAccessTime = TVellFileTime(entry.LastAccessTime);
    node.CreationTime = TVellFileTime(entry.CreationTime);
    const auto index = static_cast<int32_t>(fNodes.size());
    fNodes.push_back(std::move(node));
    fNodes[static_cast<size_t>(parent)].Children.push_back(index);
    byPath.emplace(entry.Path, index);
  }
}

int32_t TIsoImage::Find(std::string_view pInside) const {
  int32_t node = 0;
  while (!pInside.empty()) {
    const size_t slash = pInside.find('/');
    const std::string_view name = pInside.substr(0, slash);
    pInside = slash == std::string_view::npos ? std::string_view() : pInside.substr(slash + 1);
    if (name.empty())
      continue;
    int32_t next = -1;
    for (const int32_t child : fNodes[static_cast<size_t>(node)].Children)
      if (fNodes[static_cast<size_t>(child)].Name == name) {
        next = child;
        break;
      }
    if (next < 0)
      return -1;
    node = next;
  }
  return node;
}

std::shared_ptr<const TIsoImage> TIsoImage::Acquire(const std::string& pPath) {
  int64_t size = -1;
  int64_t changed = -1;
  StatusOf(pPath, size, changed);
  {
    std::lock_guard lock(gIsoLock);
    if (const auto found = gIsoImages.find(pPath);
        found != gIsoImages.end() && found->second.Size == size &&
        found->second.ChangeTime == changed)
      if (std::shared_ptr<const TIsoImage> image = found->second.Image.lock())
        return image;
  }
  // Read outside the lock: a large image's directories take a while. Two
  // racing callers may both read it; the first to publish wins.
  auto image = std::make_shared<const TIsoImage>(pPath);
  std::lock_guard lock(gIsoLock);
  TIsoSlot& slot = gIsoImages[pPath];
  if (std::shared_ptr<const TIsoImage> existing = slot.Image.lock();
      existing && slot.Size == size && slot.ChangeTime == changed)
    return existing;
  slot = {image, size, changed};
  for (auto it = gIsoImages.begin(); it != gIsoImages.end();)
    it = it->second.Image.expired() ? gIsoImages.erase(it) : std::next(it);
  return image;
}

bool IsIsoImageRoot(std::string_view pRootPath) {
  while (pRootPath.size() > 1 && pRootPath.back() == '/')
    pRootPath.remove_suffix(1);
  return pRootPath.starts_with("vdisk:") &&
         GetVirtualStorageType(pRootPath).DeviceId == VIRTUAL_STORAGE_TYPE_DEVICE_ISO;
}

namespace {

/// The bytes of a file of an ISO image with reads anywhere in them: the
/// image hands its files out in order only, so what was read is kept in an
/// unnamed file of the program's private temporary folder, and the image is
/// read no further than the furthest byte asked for. A reader that only
/// asks for the size or the start (a preview's type check) reads nothing or
/// just that start of the image.
class TIsoImageContent final : public IPositionalReader {
public:
  TIsoImageContent(std::string pImage, std::string pInside, std::string pPath, int64_t pSize)
      : fImage(std::move(pImage)), fInside(std::move(pInside)), fPath(std::move(pPath)),
        fSize(pSize) {}
  ~TIsoImageContent() override {
    if (fKept >= 0)
      ::close(fKept);
  }
  TIsoImageContent(const TIsoImageContent&) = delete;
  TIsoImageContent& operator=(const TIsoImageContent&) = delete;

  bool GetSize(int64_t& pSize, TLastError&) const noexcept override {
    pSize = fSize;
    return true;
  }
  int64_t SizeAtOpen() const noexcept override { return fSize; }
  const std::string& Path() const noexcept override { return fPath; }

  int64_t ReadAt(int64_t pOffset, void* pBuffer, size_t pSize,
                 TLastError& pError) const noexcept override {
    if (pOffset < 0) {
      pError = TLastError::FromCode(ERROR_INVALID_PARAMETER);
      return -1;
    }
    std::lock_guard lock(fLock);
    const int64_t end =
        pOffset + static_cast<int64_t>(std::min<size_t>(pSize, INT64_MAX - pOffset));
    if (!ReadUpTo(end, pError))
      return -1;
    if (pOffset >= fRead)
      return 0;
    const auto wanted = static_cast<size_t>(std::min(end, fRead) - pOffset);
    TPositionalFile kept(fKept, {}, false);
    return kept.ReadAt(pOffset, pBuffer, wanted, pError);
  }

private:
  // Reads the image on until pEnd is kept or the file ended. Under fLock.
  bool ReadUpTo(int64_t pEnd, TLastError& pError) const noexcept {
    constexpr size_t cPiece = 256 * 1024;
    try {
      while (fRead < pEnd && !fEnded) {
        if (fKept < 0 && (fKept = OpenKept(pError)) < 0)
          return false;
        if (!fReader)
          fReader = std::make_unique<TIsoImageFileReader>(fImage, fInside);
        fPiece.resize(cPiece);
        const size_t read = fReader->Read(fPiece.data(), fPiece.size());
        if (read == 0) {
          fEnded = true;
          break;
        }
        if (const TLastError error = WriteAllAt(fKept, static_cast<uint64_t>(fRead),
                                                std::string_view(fPiece.data(), read));
            error.Failed()) {
          pError = error;
          return false;
        }
        fRead += static_cast<int64_t>(read);
      }
      return true;
    } catch (const EOSError& e) {
      TDebug::Log(std::string("TIsoImageContent: ") + e.what());
      pError = TLastError::FromCode(e.ErrorCode());
    } catch (const std::bad_alloc&) {
      pError = TLastError::FromCode(ERROR_NOT_ENOUGH_MEMORY);
    }
    return false;
  }

  // A name of its own in the private temporary folder, removed as soon as
  // it is open: nothing is left behind however the reader ends.
  static int OpenKept(TLastError& pError) {
    std::shared_ptr<TTemporaryFileRegistry> registry = TTemporaryFiles::Registry();
    const std::string target = registry->MakeUnregistered(".content");
    const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int error = errno;
    ::unlink(target.c_str());
    registry->Forget(target);
    if (fd < 0)
      pError = TLastError::FromErrno(error);
    return fd;
  }

  const std::string fImage;
  const std::string fInside;
  const std::string fPath;
  const int64_t fSize;
  mutable std::mutex fLock;
  mutable std::unique_ptr<TIsoImageFileReader> fReader; // Guarded by fLock.
  mutable int fKept = -1;                               // Guarded by fLock.
  mutable int64_t fRead = 0;                            // Guarded by fLock.
  mutable bool fEnded = false;                          // Guarded by fLock.
  mutable std::vector<char> fPiece;                     // Guarded by fLock.
};

} // namespace

std::unique_ptr<IPositionalReader> OpenIsoImageContent(std::string_view pFullPath) {
  std::string path(pFullPath);
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  const std::optional<TVirtualDiskPath> split = SplitVirtualDiskPath(path);
  if (!split || GetVirtualStorageType(split->ImagePath).DeviceId != VIRTUAL_STORAGE_TYPE_DEVICE_ISO)
    return nullptr;
  // An ISO image holds no partitions: a folder named like one is a folder.
  std::string inside = split->InsideVolume;
  if (split->PartitionNumber != 0)
    inside = VirtualDiskPartitionName(split->PartitionNumber) + (inside.empty() ? "" : "/" + inside);
  if (inside.empty())
    return nullptr;
  const std::shared_ptr<const TIsoImage> image = TIsoImage::Acquire(split->ImagePath);
  const int32_t node = image->Find(inside);
  if (node < 0)
    throw EOSError(fmt::format("The ISO image {} has no file \"{}\".", split->ImagePath, inside),
                   ERROR_FILE_NOT_FOUND);
  if (image->Node(node).Folder || image->Node(node).SymbolicLink)
    return nullptr;
  return std::make_unique<TIsoImageContent>(split->ImagePath, std::move(inside), std::move(path),
                                            image->Node(node).Size);
}

// ---------------------------------------------------------------------------
// TIsoImageEnumerator

TIsoImageEnumerator::TIsoImageEnumerator(std::string pImagePath, std::string pInside,
                                         std::shared_ptr<const TIsoImage> pImage,
                                         THierarchicalEnumeratorOptions pOptions)
    : TBaseHierarchicalEnumeratorUnix(std::move(pOptions)), fImagePath(std::move(pImagePath)),
      fInside(std::move(pInside)),
      fFolderPath("vdisk:" + fImagePath + (fInside.empty() ? "" : "/" + fInside)),
      fImage(std::move(pImage)) {}

bool TIsoImageEnumerator::Next() {
  if (!fImage)
    fImage = TIsoImage::Acquire(fImagePath);
  if (fFolder < 0) {
    fFolder = fImage->Find(fInside);
    if (fFolder < 0 || !fImage->Node(fFolder).Folder)
      throw EOSError(fmt::format("The ISO image {} has no folder \"{}\".", fImagePath, fInside),
                     ERROR_PATH_NOT_FOUND);
  }
  const std::vector<int32_t>& children = fImage->Node(fFolder).Children;
  if (fIndex + 1 >= static_cast<int32_t>(children.size())) {
    fIndex = static_cast<int32_t>(children.size());
    return false;
  }
  ++fIndex;
  return true;
}

void TIsoImageEnumerator::Reset(THierarchicalEnumeratorFlags pFlags) {
  fIndex = -1;
  TBaseHierarchicalEnumeratorUnix::Reset(pFlags);
}

const TIsoImage::TNode* TIsoImageEnumerator::Current() const {
  if (!fImage || fFolder < 0)
    return nullptr;
  const std::vector<int32_t>& children = fImage->Node(fFolder).Children;
  if (fIndex < 0 || fIndex >= static_cast<int32_t>(children.size()))
    return nullptr;
  return &fImage->Node(children[static_cast<size_t>(fIndex)]);
}

std::shared_ptr<IHierarchicalEnumerator> TIsoImageEnumerator::GetChildHierarchicalEnumerator() {
  const TIsoImage::TNode* node = Current();
  if (node == nullptr || !node->Folder)
    return nullptr;
  return std::make_shared<TIsoImageEnumerator>(
      fImagePath, fInside.empty() ? node->Name : fInside + "/" + node->Name, fImage,
      GetChildOptions());
}

std::string TIsoImageEnumerator::GetObjectName() {
  const TIsoImage::TNode* node = Current();
  return node ? node->Name : std::string();
}

std::string TIsoImageEnumerator::GetFullPath() {
  const TIsoImage::TNode* node = Current();
  if (node == nullptr)
    return {};
  return fFolderPath + "/" + node->Name + (node->Folder ? "/" : "");
}

TAttributes TIsoImageEnumerator::GetAttributes() {
  const TIsoImage::TNode* node = Current();
  if (node == nullptr)
    return 0;
  if (node->Folder)
    return 0x10;
  return node->SymbolicLink ? 0x401 : 0x1;
}

bool TIsoImageEnumerator::IsFolder() {
  const TIsoImage::TNode* node = Current();
  return node && node->Folder;
}

int64_t TIsoImageEnumerator::GetSize() {
  const TIsoImage::TNode* node = Current();
  return node ? node->Size : 0;
}

TVellFileTime TIsoImageEnumerator::GetLastAccessDate() {
  const TIsoImage::TNode* node = Current();
  return node ? node->LastAccessTime : TVellFileTime();
}

TVellFileTime TIsoImageEnumerator::GetLastChangeDate() {
  const TIsoImage::TNode* node = Current();
  return node ? node->LastWriteTime : TVellFileTime();
}

TVellFileTime TIsoImageEnumerator::GetCreationDate() {
  const TIsoImage::TNode* node = Current();
  return node ? node->CreationTime : TVellFileTime();
}

} // namespace norvane
