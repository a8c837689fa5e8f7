#include "ntfs/Roots.h"

#include "concurrency/ThreadingFutures.h"
#include "foundation/IODirectory.h"
#include "foundation/PathRules.h"
#include "foundation/PathUtils.h"
#include "ntfs/CustomRoots.h"
#include "ntfs/VirtualDisk.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/NtfsVolume.h"
#include "services/NetUrl.h"
#include "sources/filesystem/DriveInformation.h"
#include "sources/network/NetworkEnumerators.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

namespace {

constexpr std::string_view cVDisk = "vdisk:";
/// How long a caller waits for the volume test.
constexpr uint64_t cVolumeTestTimeoutMs = 2000;

std::string WithoutTrailingSlash(std::string_view pPath) {
  std::string result(pPath);
  while (result.size() > 1 && result.back() == '/' &&
         !(result.size() == cVDisk.size() + 1 && result.starts_with(cVDisk)))
    result.pop_back();
  return result;
}

/// The image or device behind a "vdisk:" path that names it exactly (not a
/// folder inside it); empty otherwise.
std::string VDiskFileOf(const std::string& pPath) {
  if (!pPath.starts_with(cVDisk))
    return {};
  const std::string root = WithoutTrailingSlash(TPath::GetDrive(pPath, true));
  if (root.size() <= cVDisk.size() || WithoutTrailingSlash(pPath) != root)
    return {};
  return root.substr(cVDisk.size());
}

/// The file is a regular file or block device whose first sector says NTFS.
bool HasNtfsBootSector(const std::string& pFile) {
  struct stat status {};
  if (::stat(pFile.c_str(), &status) != 0 || !(S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)))
    return false;
  const int fd = ::open(pFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char sector[512];
  const bool ntfs = ::pread(fd, sector, sizeof sector, 0) == static_cast<ssize_t>(sizeof sector) &&
                    std::memcmp(sector + 3, "NTFS    ", 8) == 0 &&
                    static_cast<unsigned char>(sector[510]) == 0x55 &&
                    static_cast<unsigned char>(sector[511]) == 0xAA;
  ::close(fd);
  return ntfs;
}

TMftVolumeKind TestVolumeKind(const std::string& pPath) {
  if (pPath.starts_with(cVDisk)) {
    const std::string file = VDiskFileOf(pPath);
    if (!file.empty() && HasNtfsBootSector(file))
      return TMftVolumeKind::mvkVirtualDisk;
    // An NTFS partition of a partitioned image is a volume of its own, and
    // so is the disk inside a VHD or VHDX that holds one volume.
    const std::optional<TVirtualDiskPath> split = SplitVirtualDiskPath(WithoutTrailingSlash(pPath));
    return split &&
                   (split->PartitionNumber != 0 ||
                    GetVirtualDeviceType(split->ImagePath) == FILE_DEVICE_DISK) &&
                   IsVirtualDiskNtfsVolume(WithoutTrailingSlash(pPath))
               ? TMftVolumeKind::mvkVirtualDisk
               : TMftVolumeKind::mvkNone;
  }
  if (pPath.empty() || pPath.front() != '/')
    return TMftVolumeKind::mvkNone;
  // Only the mount point itself: a folder below it is walked, not indexed
  // from the $MFT (the index always covers the whole volume).
  const std::string drive = TPath::GetDrive(pPath, false);
  if (drive.empty() || WithoutTrailingSlash(drive) != WithoutTrailingSlash(pPath))
    return TMftVolumeKind::mvkNone;
  switch (GetCachedDriveType(pPath)) {
  case TDriveType::dtRemovable:
  case TDriveType::dtFixed:
    return IsNTFSDrive(pPath) && !IsSubstDrive(pPath) ? TMftVolumeKind::mvkMountPoint
                                                      : TMftVolumeKind::mvkNone;
  default:
    return TMftVolumeKind::mvkNone;
  }
}

/// TestVolumeKind, mvkNone (logged) when the test fails.
TMftVolumeKind AskVolumeKind(const std::string& pPath) {
  try {
    return TestVolumeKind(pPath);
  } catch (const std::exception&) {
    HandleApplicationException(std::current_exception(), "TMftRoots.IsMFTRoot(" + pPath + ")");
    return TMftVolumeKind::mvkNone;
  }
}

bool IsSkipped(const std::shared_ptr<IHierarchicalRoot>& pRoot) {
  const TRootStates state = pRoot->GetRootState();
  return state.Contains(TRootState::rsHidden) || state.Contains(TRootState::rsDisposed);
}

std::vector<std::shared_ptr<IHierarchicalRoot>> RootsOf(IScanRoots& pRoots) {
  std::vector<std::shared_ptr<IHierarchicalRoot>> roots;
  std::shared_ptr<IEnumerator<std::shared_ptr<IHierarchicalRoot>>> it = pRoots.GetEnumerator();
  while (it && it->MoveNext())
    if (std::shared_ptr<IHierarchicalRoot> root = it->GetCurrent())
      roots.push_back(std::move(root));
  return roots;
}

std::mutex gInstanceLock;
std::shared_ptr<TMftRoots> gInstance; // Guarded by gInstanceLock.

} // namespace

TMftRoots::TMftRoots(int pMaxCount) : TDSMCustomRoots(pMaxCount) {}

TMftRoots::~TMftRoots() = default;

std::shared_ptr<TMftRoots> TMftRoots::Instance() {
  std::lock_guard lock(gInstanceLock);
  if (!gInstance)
    gInstance = std::make_shared<TMftRoots>();
  return gInstance;
}

void TMftRoots::FreeInstance() {
  std::shared_ptr<TMftRoots> instance;
  {
    std::lock_guard lock(gInstanceLock);
    instance = std::move(gInstance);
  }
  if (instance)
    instance->Dispose();
}

std::shared_ptr<IHierarchicalRoot>
TMftRoots::CreateRoot(const std::string& pPath, const std::shared_ptr<IScanRoots>& pOwner) {
  // An image has no other reader: an unreadable one gets its index root all
  // the same, whose fill then fails with the reason. A mount point whose
  // device cannot be read is walked instead.
  // A folder inside an image can only be read through the image's index, so
  // it gets the index root of the whole image (paths below reuse it).
  // A partition of an image is the volume of the paths inside it.
  std::optional<TVirtualDiskPath> partition;
  if (pPath.starts_with(cVDisk))
    if (partition = SplitVirtualDiskPath(pPath); partition && partition->PartitionNumber == 0)
      partition.reset();
  const bool insideImage =
      pPath.starts_with(cVDisk) && WithoutTrailingSlash(pPath) != TPath::GetDrive(pPath, true);
  // Asked here, not on the work pool with a time-out: the caller is a
  // worker that may wait for a slow file system, and a pool thread held by
  // one that never answers would be lost to every other task.
  const TMftVolumeKind kind = AskVolumeKind(partition     ? partition->VolumeRoot
                                            : insideImage ? TPath::GetDrive(pPath, true)
                                                          : pPath);
  if (kind == TMftVolumeKind::mvkVirtualDisk ||
      (kind == TMftVolumeKind::mvkMountPoint && IsVolumeReadable(pPath))) {
    // The index covers the volume: its root is the drive with its delimiter.
    std::string drive = partition ? partition->VolumeRoot : TPath::GetDrive(pPath, false);
    if (drive.empty() || drive.back() != '/')
      drive += '/';
    return std::make_shared<TFileChangeMftRoot>(drive, GetRefreshEvent(), true);
  }
  // An image or device that cannot be opened: say so with the system's
  // reason, rather than walk it as a folder that lists nothing.
  if (const std::string file = VDiskFileOf(pPath); !file.empty()) {
    struct stat status {};
    int code = 0;
    if (::stat(file.c_str(), &status) != 0)
      code = errno;
    else if (S_ISDIR(status.st_mode))
      code = EISDIR;
    else if (const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd < 0)
      code = errno;
    else
      ::close(fd);
    if (code != 0) {
      const uint32_t error = ErrorFromErrnoForPath(code, file);
      throw EOSError(fmt::format("Unable to open virtual disk. {}: {}", std::strerror(code), file),
                     error);
    }
  }
  // An image (or a partition of one) without an NTFS volume: say what was
  // looked for, rather than that no reader takes the path.
  if (pPath.starts_with(cVDisk))
    if (const std::string missing = DescribeMissingNtfsVolume(pPath); !missing.empty())
      throw ENotSupportedException(missing);
  // A share, in either form ("\\server\share" or "smb://server/share"), is
  // a root of the share source, whose storage serves its entries.
  if (ParseSmbPath(pPath))
    return TDSMCustomRoots::CreateRoot(pPath, pOwner);
  // A native folder is indexed however it is named: "*", "?" or "|" are
  // characters of native names, not a mask (TPath::IsPath refuses them).
  if (TPath::IsPath(pPath) || (IsNativePath(pPath) && DirectoryExistsNT(pPath)))
    return std::make_shared<TVirtualMftRoot>(pPath, GetRefreshEvent(), true);
  return TDSMCustomRoots::CreateRoot(pPath, pOwner);
}

std::shared_ptr<IHierarchicalRoot> TMftRoots::FindRoot(const std::string& pPath) {
  if (pPath.empty())
    return nullptr;
  const std::string path = WithoutTrailingSlash(pPath);
  const std::vector<std::shared_ptr<IHierarchicalRoot>> roots = RootsOf(*this);
  for (const auto& root : roots)
    if (!IsSkipped(root) && WithoutTrailingSlash(root->GetPath()) == path)
      return root;
  // A path below a selected root reuses it: the root's index holds it.
  for (const auto& root : roots) {
    if (IsSkipped(root))
      continue;
    std::string prefix = WithoutTrailingSlash(root->GetPath());
    if (prefix.empty())
      continue;
    if (prefix.back() != '/')
      prefix += '/';
    if (path.size() > prefix.size() && path.starts_with(prefix))
      return root;
  }
  return nullptr;
}

void TMftRoots::Dispose() {
  SetRefreshEvent({});
  TDSMCustomRoots::Dispose();
}

void TMftRoots::SetRefreshEvent(TNotifyEvent pEvent) {
  std::lock_guard lock(fEventLock);
  fRefreshEvent = std::move(pEvent);
}

TNotifyEvent TMftRoots::GetRefreshEvent() {
  std::lock_guard lock(fEventLock);
  return fRefreshEvent;
}

std::vector<std::string> TMftRoots::GetStringRepresentation() {
  std::vector<std::string> paths;
  for (const auto& root : RootsOf(*this))
    paths.push_back(root->GetPath());
  return paths;
}

int TMftRoots::GetProgress() {
  int progress = 100;
  for (const auto& root : RootsOf(*this))
    if (auto progressive = std::dynamic_pointer_cast<IProgressive>(root))
      progress = std::min(progress, std::clamp(progressive->GetProgress(), 0, 100));
  return progress;
}

TMftVolumeKind TMftRoots::GetMftVolumeKind(const std::string& pPath) {
  try {
    const std::string path = pPath;
    std::shared_ptr<IFuture<int>> test = TFuture<int>::CreateAndQueue([path] {
      try {
        return static_cast<int>(TestVolumeKind(path));
      } catch (const std::exception&) {
        HandleApplicationException(std::current_exception(), "TMftRoots.IsMFTRoot(" + path + ")");
        return static_cast<int>(TMftVolumeKind::mvkNone);
      }
    });
    int kind = 0;
    if (test->TryGetValue(cVolumeTestTimeoutMs, kind) != TTaskStatus::Completed) {
      DebugLog("TMftRoots.IsMFTRoot(" + TURL::StripCredentials(pPath) +
               "): no answer within 2000 ms; not taken as an NTFS volume");
      return TMftVolumeKind::mvkNone;
    }
    return static_cast<TMftVolumeKind>(kind);
  } catch (const std::exception&) {
    HandleApplicationException(std::current_exception(), "TMftRoots.IsMFTRoot(" + pPath + ")");
    return TMftVolumeKind::mvkNone;
  }
}

bool TMftRoots::IsMFTRoot(const std::string& pPath) {
  return GetMftVolumeKind(pPath) != TMftVolumeKind::mvkNone;
}

bool TMftRoots::IsVolumeReadable(const std::string& pPath) {
  try {
    if (pPath.starts_with(cVDisk)) {
      const std::optional<TVirtualDiskPath> split =
          SplitVirtualDiskPath(WithoutTrailingSlash(pPath));
      if (!split || !split->InsideVolume.empty())
        return false;
      TLastError error;
      std::shared_ptr<TNtfsVolume> volume = OpenVirtualDiskVolume(split->VolumeRoot, error);
      TNtfsVolumeData data;
      return volume && volume->GetNtfsVolumeData(data) == ERROR_SUCCESS;
    }
    return !pPath.empty() && IsMftAccessible(pPath, true);
  } catch (const std::exception&) {
    HandleApplicationException(std::current_exception(),
                               "TMftRoots.IsVolumeReadable(" + pPath + ")");
    return false;
  }
}

namespace {

/// The source of the FUSE mount (ntfs-3g) whose mount point is pPath: a
/// device or an image file named by its path; empty for any other mount.
std::string FuseVolumeSource(const std::string& pPath) {
  char resolved[PATH_MAX];
  if (!::realpath(pPath.c_str(), resolved))
    return {};
  std::string source;
  for (const TMountInfoEntry& entry : ReadMountInfo())
    if (entry.MountPoint == resolved) // the last one is on top
      source = entry.Root == "/" &&
                       (entry.FileSystemType == "fuseblk" || entry.FileSystemType == "fuse" ||
                        entry.FileSystemType == "fuse.ntfs-3g") &&
                       entry.Source.starts_with('/')
                   ? entry.Source
                   : std::string();
  return source;
}

} // namespace

std::string TMftRoots::WhyVolumeIsWalked(const std::string& pPath) {
  try {
    const TMftVolumeKind kind = TestVolumeKind(pPath);
    std::string device;
    if (kind != TMftVolumeKind::mvkMountPoint) {
      // An ntfs-3g mount whose device cannot be opened does not show that it
      // holds NTFS; it is walked, and the way to its index is the device.
      if (kind != TMftVolumeKind::mvkNone)
        return {};
      device = FuseVolumeSource(pPath);
      if (device.empty())
        return {};
      const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
        return {};
      }
      const int code = errno;
      return fmt::format(
          "The volume {} is searched by walking its folders, which is slower: its device {} "
          "cannot be read ({}). For the fast NTFS index, give your user read rights on {} "
          "(for a disk, membership in the \"disk\" group).",
          pPath, device, std::strerror(code), device);
    }
    errno = 0;
    const int fd = GetVolumeDevicePath(pPath, 0);
    std::string reason;
    if (fd < 0) {
      reason = std::string("its device cannot be read directly (") +
               std::strerror(errno != 0 ? errno : ENODEV) +
               "); for the fast NTFS index, give your user read rights on the device (for a "
               "disk, membership in the \"disk\" group)";
    } else {
      ::close(fd);
      if (IsVolumeReadable(pPath))
        return {};
      reason = "its device holds no readable $MFT";
    }
    return "The NTFS volume " + pPath + " is searched by walking its folders: " + reason + ".";
  } catch (const std::exception&) {
    HandleApplicationException(std::current_exception(),
                               "TMftRoots.WhyVolumeIsWalked(" + pPath + ")");
    return {};
  }
}

bool TMftRoots::IsMFTRootIncluded(const std::shared_ptr<IScanRoots>& pRoots) {
  if (!pRoots)
    return false;
  for (const auto& root : RootsOf(*pRoots))
    if (std::dynamic_pointer_cast<IMftRoot>(root) &&
        !std::dynamic_pointer_cast<IVirtualMftRoot>(root))
      return true;
  return false;
}

} // namespace norvane
