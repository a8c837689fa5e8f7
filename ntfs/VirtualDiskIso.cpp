// ISO 9660 images as "vdisk:" locations: the image's files as a tree of
// folders, shared by the enumerators of one location, and the enumerator of
// one folder of it.
#include "ntfs/VirtualDisk.h"

#include "foundation/Exceptions.h"
#include "foundation/IOFilesTemporary.h"
#include "platform/Exceptions.h"
#include "platform/IsoImage.h"
#include "platform/PositionalFile.h"

#include <fmt/format.h>
#include <map>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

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
  // A name of its own in the private temporary folder, removed as soon as
  // it is open: nothing is left behind however the reader ends.
  std::shared_ptr<TTemporaryFileRegistry> registry = TTemporaryFiles::Registry();
  const std::string target = registry->MakeUnregistered(".content");
  const auto forget = [&] {
    ::unlink(target.c_str());
    registry->Forget(target);
  };
  const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    forget();
    throw EOSError(target + ": " + std::strerror(error), ERROR_ACCESS_DENIED);
  }
  forget();
  try {
    ExtractIsoImageFile(split->ImagePath, inside, fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  // Named by the entry: messages and the format's extension are its own.
  return std::make_unique<TPositionalFile>(fd, path);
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
