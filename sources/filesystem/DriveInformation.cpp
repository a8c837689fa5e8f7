// Volume facts from the mount table, statvfs and (for NTFS) the boot sector,
// cached per device; the drive functions of the NTFS index and drive list.
#include "sources/filesystem/DriveInformation.h"

#include "concurrency/ThreadUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/MountTable.h"
#include "platform/NtfsLayout.h"
#include "platform/NtfsVolume.h"
#include "services/Debug.h"
#include "services/NetUrl.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace norvane {

// ---------------------------------------------------------------------------
// Mount table

uint64_t TMountInfoEntry::Device() const {
  // Packs the two numbers the way st_dev is packed, so the result can be compared directly with
  // what stat() reports and used as the key of the volume cache.
  return makedev(Major, Minor);
}

bool DecodeMountInfoField(std::string_view pField, std::string& pResult) {
  return DecodeMountField(pField, pResult);
}

namespace {

/// The shape the kernel writes, which this reader insists on beyond what the
/// platform's parser accepts: fields separated by single blanks (no empty
/// field) and exactly four fields from the "-" on, the super options last.
bool HasKernelShape(std::string_view pLine) {
  size_t count = 0;
  size_t dash = std::string_view::npos;
  size_t start = 0;
  for (;;) {
    const size_t blank = pLine.find(' ', start);
    const std::string_view field =
        pLine.substr(start, blank == std::string_view::npos ? blank : blank - start);
    if (field.empty())
      return false;
    // Six fixed fields come before the separator, so a "-" at a lower index is ordinary data;
    // after the first hit, later ones are data too. The optional fields between may number zero or
    // more, which is why the index is searched for and not fixed.
    if (count >= 6 && dash == std::string_view::npos && field == "-")
      dash = count;
    ++count;
    if (blank == std::string_view::npos)
      break;
    start = blank + 1;
  }
  return dash != std::string_view::npos && dash + 4 == count;
}

// Compares whole path components: "/mnt/a" is a prefix of "/mnt/a" and "/mnt/a/x" but not of
// "/mnt/ab", because the character after the prefix must be a slash. Apart from "/", which is
// handled first, pPrefix is expected without a trailing slash.
bool IsComponentPrefix(std::string_view pPrefix, std::string_view pPath) {
  if (pPrefix == "/")
    return !pPath.empty() && pPath.front() == '/';
  return pPath.size() >= pPrefix.size() && pPath.compare(0, pPrefix.size(), pPrefix) == 0 &&
         (pPath.size() == pPrefix.size() || pPath[pPrefix.size()] == '/');
}

std::string WithTrailingSlash(std::string pPath) {
  if (pPath.empty() || pPath.back() != '/')
    pPath += '/';
  return pPath;
}

// The length check keeps the root: "/a//" becomes "/a", while "/" stays "/".
std::string WithoutTrailingSlash(std::string_view pPath) {
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.remove_suffix(1);
  return std::string(pPath);
}

} // namespace

// Returns false without touching pEntry when the line is refused; the fields are moved over only
// after both parsers and the root check have accepted it.
bool ParseMountInfoLine(std::string_view pLine, TMountInfoEntry& pEntry) {
  // One parser of the mount table for the whole program (platform/), with
  // this reader's stricter view of a line's shape.
  TMountEntry entry;
  if (!HasKernelShape(pLine) || !ParseMountLine(pLine, entry))
    return false;
  // Some entries carry a root that is no path, as the namespace mounts of nsfs do with
  // "net:[...]"; they are refused here and so reach the caller as malformed lines.
  if (entry.Root.empty() || entry.Root.front() != '/')
    return false;
  pEntry.MountId = entry.MountId;
  pEntry.ParentId = entry.ParentId;
  pEntry.Major = entry.Major;
  pEntry.Minor = entry.Minor;
  pEntry.Root = std::move(entry.Root);
  pEntry.MountPoint = std::move(entry.MountPoint);
  pEntry.MountOptions = std::move(entry.MountOptions);
  pEntry.FileSystemType = std::move(entry.FileSystemType);
  pEntry.Source = std::move(entry.Source);
  pEntry.SuperOptions = std::move(entry.SuperOptions);
  return true;
}

// An unreadable table gives an empty vector and a log line, not an exception, so callers see it as
// "no mount found". A malformed line costs only itself; the rest of the table is still read, in
// the order of the file.
std::vector<TMountInfoEntry> ReadMountInfo(std::string_view pFileName) {
  std::vector<TMountInfoEntry> result;
  std::ifstream in{std::string(pFileName)};
  if (!in) {
    TDebug::Log(fmt::format("Mount table {} cannot be read: {}", pFileName, ErrnoText(errno)));
    return result;
  }
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    TMountInfoEntry entry;
    if (ParseMountInfoLine(line, entry))
      result.push_back(std::move(entry));
    else
      TDebug::Log(fmt::format("Mount table {}: line {} is malformed and skipped: {}", pFileName,
                              number, line));
  }
  return result;
}

// Picks the longest mount point that contains the path, preferring entries on pDevice. The result
// points into pEntries and is valid only while that vector is alive and unchanged, so callers copy
// the entry. It is null when no mount point contains the path. pResolvedPath must be free of
// symbolic links, since only text is compared.
const TMountInfoEntry* FindMountForPath(const std::vector<TMountInfoEntry>& pEntries,
                                        uint64_t pDevice, std::string_view pResolvedPath) {
  const TMountInfoEntry* sameDevice = nullptr;
  const TMountInfoEntry* anyDevice = nullptr;
  for (const TMountInfoEntry& entry : pEntries) {
    if (!IsComponentPrefix(entry.MountPoint, pResolvedPath))
      continue;
    // With equal lengths the later entry wins (>=), because a file system mounted over another on
    // the same folder is listed after it and hides it.
    if (!anyDevice || entry.MountPoint.size() >= anyDevice->MountPoint.size())
      anyDevice = &entry;
    if (entry.Device() == pDevice &&
        (!sameDevice || entry.MountPoint.size() >= sameDevice->MountPoint.size()))
      sameDevice = &entry;
  }
  // The device can match no entry although the path is mounted: btrfs subvolumes, for one, report
  // a device number in stat() that differs from the one in the mount table. The longest match by
  // path alone then has to do.
  return sameDevice ? sameDevice : anyDevice;
}

// ---------------------------------------------------------------------------
// Enumeration names

namespace {
// Indexed by the numeric value of TDriveType, so the order must follow the enumeration.
constexpr std::array<std::string_view, 7> kDriveTypeNames{
    "dtUnknown", "dtNoRootDir", "dtRemovable", "dtFixed", "dtRemote", "dtCdRom", "dtRamDisk"};
} // namespace

std::string_view EnumTypeName(TDriveType) {
  return "TDriveType";
}
std::string_view EnumIdentifier(TDriveType pValue) {
  // A value outside the enumeration, negative ones included, becomes an index past the table and
  // yields an empty name.
  const auto index = static_cast<size_t>(pValue);
  return index < kDriveTypeNames.size() ? kDriveTypeNames[index] : std::string_view{};
}

// ---------------------------------------------------------------------------
// File-system kinds

namespace {

// Exact, case-sensitive comparison with the type names as the kernel writes them.
bool IsOneOf(std::string_view pValue, std::initializer_list<std::string_view> pValues) {
  for (std::string_view value : pValues)
    if (value == pValue)
      return true;
  return false;
}

// Decides two facts in TLocalVolumeInformation::Load(): such volumes are reported without
// case-sensitive search and reparse points, and with folders that occupy space.
bool IsFatFamily(std::string_view pType) {
  return IsOneOf(pType, {"vfat", "msdos", "fat", "exfat", "umsdos"});
}

bool IsCdFileSystem(std::string_view pType) {
  return IsOneOf(pType, {"iso9660", "udf"});
}

bool IsRemoteFileSystem(std::string_view pType) {
  return IsOneOf(pType,
                 {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "9p",
                  "davfs", "fuse.sshfs", "fuse.davfs2", "fuse.rclone", "fuse.glusterfs"});
}

// File systems with no storage behind them; GetDriveType() answers dtUnknown for them. tmpfs and
// ramfs are absent because they are reported as RAM disks.
bool IsPseudoFileSystem(std::string_view pType) {
  return IsOneOf(pType,
                 {"proc",      "sysfs",      "devpts",     "cgroup",      "cgroup2", "mqueue",
                  "debugfs",   "tracefs",    "securityfs", "pstore",      "bpf",     "configfs",
                  "fusectl",   "hugetlbfs",  "autofs",     "binfmt_misc", "nsfs",    "efivarfs",
                  "selinuxfs", "rpc_pipefs", "devtmpfs"});
}

// A sysfs flag of a block device or of the disk a partition belongs to.
bool IsRemovableDevice(uint32_t pMajor, uint32_t pMinor) {
  std::error_code error;
  // The link resolves to the device's folder in sysfs, where a partition lies inside the folder of
  // its disk, for example ".../block/sdb/sdb1" for 8:17.
  const std::filesystem::path device =
      std::filesystem::canonical(fmt::format("/sys/dev/block/{}:{}", pMajor, pMinor), error);
  if (error)
    return false;
  // A whole disk has the "removable" file in its own folder; a partition has none, so the read
  // fails and the parent, the disk, is asked. The first file that can be read decides.
  for (const std::filesystem::path& folder : {device, device.parent_path()}) {
    std::ifstream in(folder / "removable");
    char flag = 0;
    if (in >> flag)
      return flag == '1';
  }
  return false;
}

// The udev link of a device under /dev/disk/<pKind> (by-label, by-uuid);
// empty when none points to it. Names come with udev's \xHH escapes.
std::string DiskLinkName(std::string_view pKind, const std::string& pSource) {
  if (pSource.empty() || pSource.front() != '/')
    return {};
  std::error_code error;
  const std::filesystem::path device = std::filesystem::canonical(pSource, error);
  if (error)
    return {};
  std::filesystem::directory_iterator it(std::filesystem::path("/dev/disk") / pKind, error);
  if (error)
    return {};
  for (const auto& link : it) {
    std::error_code linkError;
    if (std::filesystem::canonical(link.path(), linkError) == device && !linkError)
      return link.path().filename().string();
  }
  return {};
}

// Turns "My\x20Disk" into "My Disk": at the backslash the two digits 20 are read as hexadecimal
// 32, a blank, and the index skips the rest of the escape. An incomplete or non-hexadecimal
// sequence is copied literally, and the digit checks keep std::stoi from throwing.
std::string DecodeUdevName(std::string_view pName) {
  std::string result;
  for (size_t i = 0; i < pName.size(); ++i) {
    if (pName[i] == '\\' && i + 3 < pName.size() && pName[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(pName[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(pName[i + 3]))) {
      result += static_cast<char>(std::stoi(std::string(pName.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else {
      result += pName[i];
    }
  }
  return result;
}

struct TBootSector {
  bool IsNtfs = false;
  int64_t BytesPerSector = 0;
  int64_t ClusterSize = 0;
  uint32_t SerialNumber = 0;
  int64_t MftOffset = 0;
};

// The NTFS facts of the boot sector read through pFd (the one boot-sector
// reader of platform/NtfsLayout.h); IsNtfs false when the sector cannot be
// read or is no sound NTFS boot sector.
TBootSector ReadBootSector(int pFd) {
  TBootSector result;
  std::array<unsigned char, 512> sector{};
  // pread leaves the file position of the descriptor alone, so the owner of pFd can go on using
  // it. A short read, as from an image under 512 bytes, counts as no boot sector.
  if (::pread(pFd, sector.data(), sector.size(), 0) != static_cast<ssize_t>(sector.size()))
    return result;
  const std::optional<TNtfsBootSector> boot = ParseNtfsBootSector(sector);
  if (!boot)
    return result;
  result.IsNtfs = true;
  result.BytesPerSector = boot->BytesPerSector;
  result.ClusterSize = boot->BytesPerCluster;
  // Keeps the lower 32 bits of the 64-bit serial number: 0x1122334455667788 becomes 0x55667788.
  result.SerialNumber = static_cast<uint32_t>(boot->VolumeSerialNumber);
  // The boot sector gives the position in clusters; the product is the byte offset. Cluster 786432
  // at 4096 bytes per cluster lies at 3221225472.
  result.MftOffset = boot->MftStartLcn * boot->BytesPerCluster;
  return result;
}

// The device (or image) behind a mount source, opened read-only; -1 when it
// is no path or cannot be opened.
int OpenSource(const std::string& pSource, int pFlags) {
  if (pSource.empty() || pSource.front() != '/') {
    errno = ENODEV;
    return -1;
  }
  return ::open(pSource.c_str(), O_RDONLY | O_CLOEXEC | pFlags);
}

} // namespace

// ---------------------------------------------------------------------------
// TVolumeInformationBase

TVolumeInformationBase::TVolumeInformationBase(int64_t pTotalSize, int64_t pFreeSpace,
                                               std::string pFileSystem, std::string pVolumeName,
                                               int64_t pClusterSize) {
  // Zero, an empty text and the default cluster size stand for "not known": the fact stays unset,
  // and its getter will call Load() the first time it is asked.
  if (pTotalSize != 0)
    fFacts.TotalSize = pTotalSize;
  if (pFreeSpace != 0)
    fFacts.FreeSpace = pFreeSpace;
  if (!pFileSystem.empty())
    fFacts.FileSystem = std::move(pFileSystem);
  if (!pVolumeName.empty())
    fFacts.VolumeName = std::move(pVolumeName);
  if (pClusterSize != cDefaultClusterSize)
    fFacts.ClusterSize = pClusterSize;
}

// Returns a copy, so callers can look at several facts, or go on to slow work, without holding
// fLock.
TVolumeInformationBase::TFacts TVolumeInformationBase::Snapshot() const {
  std::lock_guard lock(fLock);
  return fFacts;
}

// Fills what is still unset with neutral values and leaves known facts alone. The lazy getters
// below dereference their fact right after Load(), so each fact they serve must be set here. An
// override must therefore end with this call. Sizes and cluster size are left out because their
// getters handle an unset value themselves.
void TVolumeInformationBase::Load() {
  std::lock_guard lock(fLock);
  if (!fFacts.VolumeName)
    fFacts.VolumeName = std::string();
  if (!fFacts.VolumeSerialNumber)
    fFacts.VolumeSerialNumber = 0;
  if (!fFacts.FileSystem)
    fFacts.FileSystem = std::string();
  if (!fFacts.Flags)
    fFacts.Flags = 0;
  if (!fFacts.DriveType)
    fFacts.DriveType = TDriveType::dtUnknown;
  if (!fFacts.FoldersOccupySpace)
    fFacts.FoldersOccupySpace = false;
}

// Body of a getter: answer the fact if it is known, otherwise load and answer it. The inner block
// ends the lock before Load(), which takes fLock itself. Two threads may both load; that is
// harmless to the result because Load() keeps facts that are already set.
#define NORVANE_LAZY_FACT(Field)                                                                   \
  {                                                                                                \
    {                                                                                              \
      std::lock_guard lock(fLock);                                                                 \
      if (fFacts.Field)                                                                            \
        return *fFacts.Field;                                                                      \
    }                                                                                              \
    Load();                                                                                        \
    std::lock_guard lock(fLock);                                                                   \
    return *fFacts.Field;                                                                          \
  }

// Each signature is followed by the macro, which expands to its whole body in braces.
std::string TVolumeInformationBase::GetVolumeName()
    NORVANE_LAZY_FACT(VolumeName) uint32_t TVolumeInformationBase::GetVolumeSerialNumber()
        NORVANE_LAZY_FACT(VolumeSerialNumber) TDriveType TVolumeInformationBase::GetDriveType()
            NORVANE_LAZY_FACT(DriveType) std::string TVolumeInformationBase::GetFileSystem()
                NORVANE_LAZY_FACT(FileSystem) bool TVolumeInformationBase::GetFoldersOccupySpace()
                    NORVANE_LAZY_FACT(FoldersOccupySpace) uint32_t
    TVolumeInformationBase::GetFlags() NORVANE_LAZY_FACT(Flags)

#undef NORVANE_LAZY_FACT

        int64_t TVolumeInformationBase::GetClusterSize() {
  // Unlike the facts above, this one may still be unset after Load(). INT64_MIN is treated as
  // unknown too, and both cases give the default size.
  std::optional<int64_t> value = Snapshot().ClusterSize;
  if (!value) {
    Load();
    value = Snapshot().ClusterSize;
  }
  return !value || *value == INT64_MIN ? cDefaultClusterSize : *value;
}

// Answers 0 when the size is still unknown after loading, so 0 does not prove an empty volume.
int64_t TVolumeInformationBase::GetTotalSize() {
  if (auto value = Snapshot().TotalSize)
    return *value;
  Load();
  return Snapshot().TotalSize.value_or(0);
}

int64_t TVolumeInformationBase::GetFreeSpace() {
  if (auto value = Snapshot().FreeSpace)
    return *value;
  Load();
  return Snapshot().FreeSpace.value_or(0);
}

// ---------------------------------------------------------------------------
// TLocalVolumeInformation

TLocalVolumeInformation::TLocalVolumeInformation(std::string pDrive,
                                                 std::optional<TMountInfoEntry> pMount)
    : fDrive(std::move(pDrive)), fMount(std::move(pMount)), fMountLooked(fMount.has_value()) {
  // Checked after the move, hence on fDrive and not on the emptied parameter. A mount passed in
  // counts as already looked up, so GetMount() will not read the table for it.
  if (fDrive.empty() || fDrive.front() != '/')
    throw EInvalidArgumentValue(
        "The parameter pDrive of TVolumeInformation.Create must be an absolute path, but was: " +
        fDrive);
}

TLocalVolumeInformation::~TLocalVolumeInformation() {
  std::shared_ptr<TUpdateAggregator> query;
  {
    std::lock_guard lock(fLock);
    // Taken out under the lock and disposed of after it is released, so that fLock is not held
    // while the aggregator shuts down.
    query = std::move(fFreeSpaceQuery);
  }
  if (query)
    query->Dispose();
}

// Looks the mount up once and remembers the outcome, a failure included: after one miss the answer
// stays nullopt for the life of this object.
std::optional<TMountInfoEntry> TLocalVolumeInformation::GetMount() {
  {
    std::lock_guard lock(fLock);
    if (fMountLooked)
      return fMount;
  }
  // Read outside the lock: the mount table is a file, and reading it logs
  // malformed lines.
  std::optional<TMountInfoEntry> found;
  struct stat status {};
  char resolved[PATH_MAX];
  // Both calls are needed: stat() gives the device and realpath() the link-free path that
  // FindMountForPath() compares with the mount points.
  if (::stat(fDrive.c_str(), &status) == 0 && ::realpath(fDrive.c_str(), resolved)) {
    const std::vector<TMountInfoEntry> entries = ReadMountInfo();
    if (const TMountInfoEntry* entry = FindMountForPath(entries, status.st_dev, resolved))
      found = *entry;
  }
  std::lock_guard lock(fLock);
  // Another thread may have finished the same search meanwhile; the first result stays, so all
  // callers see the same mount.
  if (!fMountLooked) {
    fMountLooked = true;
    fMount = std::move(found);
  }
  return fMount;
}

// Reads the boot sector at most once per object unless threads race, in which case the first
// stored result is kept. GetMount() and the device access run without fLock.
TLocalVolumeInformation::TNtfsBoot TLocalVolumeInformation::NtfsBoot() {
  {
    std::lock_guard lock(fLock);
    if (fNtfsBoot)
      return *fNtfsBoot;
  }
  const std::optional<TMountInfoEntry> mount = GetMount();
  TNtfsBoot boot;
  // Only NTFS mounts and FUSE mounts (ntfs-3g: "fuseblk" on a device, "fuse"
  // on an image file) can have an NTFS device; other devices are not opened.
  if (mount &&
      IsOneOf(mount->FileSystemType, {"ntfs", "ntfs3", "fuseblk", "fuse", "fuse.ntfs-3g"})) {
    const int fd = OpenSource(mount->Source, 0);
    if (fd >= 0) {
      const TBootSector sector = ReadBootSector(fd);
      ::close(fd);
      boot.IsNtfs = sector.IsNtfs;
      // Zero tells GetClusterSize() that the boot sector gave no size, and it then asks statvfs.
      boot.ClusterSize = sector.IsNtfs ? sector.ClusterSize : 0;
      boot.SerialNumber = sector.SerialNumber;
    }
    // The type name alone proves NTFS only for the kernel drivers. A FUSE mount may be anything,
    // so it needs a boot sector that could be read. Serial number and cluster size stay 0 here.
    if (!boot.IsNtfs && (mount->FileSystemType == "ntfs" || mount->FileSystemType == "ntfs3"))
      boot.IsNtfs = true; // an NTFS mount whose device cannot be read
  }
  std::lock_guard lock(fLock);
  if (!fNtfsBoot)
    fNtfsBoot = boot;
  return *fNtfsBoot;
}

bool TLocalVolumeInformation::IsNtfs() {
  return NtfsBoot().IsNtfs;
}

// Gathers the slow facts first without the lock, then fills only those still unset. What cannot be
// found out is left to the base class, whose neutral values are then final, as the getters do not
// ask again for a fact that is set.
void TLocalVolumeInformation::Load() {
  // The drive type has its own reading; it runs first so that the neutral
  // values of the base never stand in for it.
  GetDriveType();
  std::optional<TMountInfoEntry> mount = GetMount();
  const TNtfsBoot boot = NtfsBoot();
  struct statvfs volume {};
  const bool haveVolume = ::statvfs(fDrive.c_str(), &volume) == 0;
  {
    std::lock_guard lock(fLock);
    if (mount) {
      const std::string& type = mount->FileSystemType;
      if (!fFacts.FileSystem)
        fFacts.FileSystem = type;
      if (!fFacts.FoldersOccupySpace)
        fFacts.FoldersOccupySpace = IsFatFamily(type) || IsCdFileSystem(type);
      if (!fFacts.Flags) {
        // For a read-only ext4 mount the result holds all four flags; a writable vfat mount has
        // only cFileCasePreservedNames.
        uint32_t flags = cFileCasePreservedNames;
        if (!IsFatFamily(type))
          flags |= cFileCaseSensitiveSearch | cFileSupportsReparsePoints;
        if (haveVolume && (volume.f_flag & ST_RDONLY))
          flags |= cFileReadOnlyVolume;
        fFacts.Flags = flags;
      }
    }
    if (!fFacts.VolumeSerialNumber) {
      // The NTFS serial number is preferred; otherwise the file system ID of statvfs, cut to 32
      // bits, takes its place. With neither, the base sets 0.
      if (boot.IsNtfs && boot.SerialNumber != 0)
        fFacts.VolumeSerialNumber = boot.SerialNumber;
      else if (haveVolume)
        fFacts.VolumeSerialNumber = static_cast<uint32_t>(volume.f_fsid);
    }
  }
  // The label search walks a folder under /dev/disk, so it runs without the lock and only when no
  // name is known; the second check keeps a name set in the meantime.
  if (mount && !Snapshot().VolumeName) {
    const std::string label = DecodeUdevName(DiskLinkName("by-label", mount->Source));
    std::lock_guard lock(fLock);
    if (!fFacts.VolumeName)
      fFacts.VolumeName = label;
  }
  // Must come last: it fills every gap it finds, and neutral values set earlier would block the
  // real ones.
  TVolumeInformationBase::Load();
}

int64_t TLocalVolumeInformation::GetClusterSize() {
  if (auto value = Snapshot().ClusterSize)
    return *value;
  int64_t size = cDefaultClusterSize;
  // The boot sector comes first, then the fragment size of statvfs, with the block size in its
  // place where f_frsize is 0.
  const TNtfsBoot boot = NtfsBoot();
  if (boot.IsNtfs && boot.ClusterSize > 0) {
    size = boot.ClusterSize;
  } else {
    struct statvfs volume {};
    if (::statvfs(fDrive.c_str(), &volume) == 0)
      size = static_cast<int64_t>(volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize);
  }
  // Accepts 1 byte up to 0x2000000 (33554432 bytes, 32 MiB); anything outside falls back to the
  // default, which keeps zero and negative sizes from callers that divide by it.
  if (size < 1 || size > 0x2000000)
    size = cDefaultClusterSize;
  std::lock_guard lock(fLock);
  if (!fFacts.ClusterSize)
    fFacts.ClusterSize = size;
  return *fFacts.ClusterSize;
}

// The order of the tests matters: the type name decides first, and only what is left is split into
// removable and fixed by the sysfs flag. A vfat stick on 8:17 whose disk has the flag "1" gives
// dtRemovable. The answer is kept, dtNoRootDir included, so a folder that appears later does not
// change it.
TDriveType TLocalVolumeInformation::GetDriveType() {
  if (auto value = Snapshot().DriveType)
    return *value;
  TDriveType type = TDriveType::dtUnknown;
  struct stat status {};
  if (::stat(fDrive.c_str(), &status) != 0) {
    type = TDriveType::dtNoRootDir;
  } else if (std::optional<TMountInfoEntry> mount = GetMount()) {
    const std::string& fs = mount->FileSystemType;
    if (IsRemoteFileSystem(fs))
      type = TDriveType::dtRemote;
    else if (IsCdFileSystem(fs))
      type = TDriveType::dtCdRom;
    else if (fs == "tmpfs" || fs == "ramfs")
      type = TDriveType::dtRamDisk;
    else if (IsPseudoFileSystem(fs))
      type = TDriveType::dtUnknown;
    else if (mount->Major != 0 && IsRemovableDevice(mount->Major, mount->Minor))
      type = TDriveType::dtRemovable;
    else
      type = TDriveType::dtFixed;
  }
  std::lock_guard lock(fLock);
  if (!fFacts.DriveType)
    fFacts.DriveType = type;
  return *fFacts.DriveType;
}

// Overwrites both sizes each time, unlike the other facts, which are set once. When statvfs fails,
// the last known values stay in place.
bool TLocalVolumeInformation::RefreshSpace() {
  struct statvfs volume {};
  if (::statvfs(fDrive.c_str(), &volume) != 0)
    return false;
  // The block counts of statvfs are in units of f_frsize, not f_bsize: 1000 blocks of 4096 bytes
  // give 4096000.
  const auto unit = static_cast<uint64_t>(volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize);
  const auto total = static_cast<int64_t>(static_cast<uint64_t>(volume.f_blocks) * unit);
  // f_bavail is the space open to ordinary users; blocks reserved for root are not counted as
  // free.
  const auto free = static_cast<int64_t>(static_cast<uint64_t>(volume.f_bavail) * unit);
  std::lock_guard lock(fLock);
  fFacts.TotalSize = total;
  fFacts.FreeSpace = free;
  return true;
}

int64_t TLocalVolumeInformation::GetTotalSize() {
  if (auto value = Snapshot().TotalSize)
    return *value;
  RefreshSpace();
  return Snapshot().TotalSize.value_or(0);
}

int64_t TLocalVolumeInformation::GetFreeSpace() {
  // Other threads may block, so they measure on each call. If no measurement ever succeeded they
  // get 0, whereas the main thread gets INT64_MIN for "not known yet".
  if (!IsMainThread()) {
    RefreshSpace();
    return Snapshot().FreeSpace.value_or(0);
  }
  // The main thread never waits for a slow volume: the refresh runs on a
  // worker, coalesced, and the last value known is answered.
  std::shared_ptr<TUpdateAggregator> query;
  {
    std::lock_guard lock(fLock);
    if (!fFreeSpaceQuery) {
      // A weak reference, because this object owns the aggregator: a strong one in the callback
      // would form a cycle and neither would be released. If the volume is gone when the worker
      // runs, the refresh does nothing.
      std::weak_ptr<TLocalVolumeInformation> weakSelf = SharedSelf<TLocalVolumeInformation>();
      fFreeSpaceQuery = std::make_shared<TUpdateAggregator>(
          [weakSelf] {
            if (auto self = weakSelf.lock())
              self->RefreshSpace();
          },
          true, 2000, true);
    }
    query = fFreeSpaceQuery;
  }
  // Called on the local copy after fLock is released, since RefreshSpace() needs that lock.
  query->Execute();
  // Only while no value is known, the worker gets 50 ms to deliver the first one; after that the
  // answer may be one refresh old.
  if (!Snapshot().FreeSpace)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return Snapshot().FreeSpace.value_or(INT64_MIN);
}

bool TLocalVolumeInformation::IsReady() {
  struct statvfs volume {};
  return ::statvfs(fDrive.c_str(), &volume) == 0;
}

// ---------------------------------------------------------------------------
// TVolumeInformationCache

namespace {

struct TVolumeCache {
  TSlimReaderWriterLock Lock;
  // Guarded by Lock. One entry per device.
  std::unordered_map<uint64_t, std::shared_ptr<TLocalVolumeInformation>> Volumes;
};

// Created on first use, which C++ guarantees to happen once even with several threads.
TVolumeCache& VolumeCache() {
  static TVolumeCache cache;
  return cache;
}

// pPath must not be empty, since front() is read unchecked; both callers test that first.
void CheckAbsolute(std::string_view pPath) {
  if (pPath.front() != '/')
    throw EInvalidArgumentValue(
        "The parameter pDrive of TVolumeInformation.Create must be an absolute path, but was: " +
        std::string(pPath));
}

// The nearest path at or above pPath that can be stat'ed; false when none.
bool StatNearest(std::string pPath, struct stat& pStatus, std::string& pFound) {
  for (;;) {
    if (::stat(pPath.c_str(), &pStatus) == 0) {
      pFound = pPath;
      return true;
    }
    const std::string trimmed = WithoutTrailingSlash(pPath);
    const size_t slash = trimmed.rfind('/');
    if (trimmed == "/" || slash == std::string::npos)
      return false;
    pPath = slash == 0 ? "/" : trimmed.substr(0, slash);
  }
}

} // namespace

// A path that does not exist yet gets the volume of its nearest existing parent, where it would be
// created. If not even that can be read, the object returned is not put in the cache, as there is
// no device number to file it under.
std::shared_ptr<IVolumeInformation>
TVolumeInformationCache::GetDriveInformation(std::string_view pPath) {
  if (pPath.empty())
    throw EInvalidArgumentValue(
        "The path given to TVolumeInformationCache.GetDriveInformation() must not be empty");
  CheckAbsolute(pPath);
  struct stat status {};
  std::string existing;
  if (!StatNearest(std::string(pPath), status, existing))
    return std::make_shared<TLocalVolumeInformation>(WithTrailingSlash(std::string(pPath)));
  return GetDriveInformation(status.st_dev, existing);
}

// Three steps: look in the cache, drop an entry that is out of date, otherwise create one. The
// path is needed only for the last step, so an empty one is accepted when the device is cached.
std::shared_ptr<IVolumeInformation>
TVolumeInformationCache::GetDriveInformation(uint64_t pDevice, std::string_view pPath) {
  TVolumeCache& cache = VolumeCache();
  std::shared_ptr<TLocalVolumeInformation> cached;
  {
    TReadLock lock(cache.Lock);
    if (auto it = cache.Volumes.find(pDevice); it != cache.Volumes.end())
      cached = it->second;
  }
  // Anonymous devices (major 0: tmpfs, FUSE, network and overlay mounts) get
  // their numbers again after an unmount; an entry whose mount point no
  // longer has the device belongs to a volume that is gone.
  if (cached && major(pDevice) == 0) {
    struct stat status {};
    if (::stat(cached->GetDrive().c_str(), &status) != 0 || status.st_dev != pDevice) {
      TWriteLock lock(cache.Lock);
      // The entry is compared again because the read lock was released before stat(): another
      // thread may already have put a fresh volume under the same number, and that one must stay.
      if (auto it = cache.Volumes.find(pDevice); it != cache.Volumes.end() && it->second == cached)
        cache.Volumes.erase(it);
      cached.reset();
    }
  }
  if (cached)
    return cached;
  if (pPath.empty())
    throw EInvalidArgumentValue(
        "The path given to TVolumeInformationCache.GetDriveInformation() must not be empty");
  CheckAbsolute(pPath);
  // A new volume: its mount point from the mount table, outside the lock.
  std::string drive(pPath);
  std::optional<TMountInfoEntry> mount;
  char resolved[PATH_MAX];
  if (::realpath(std::string(pPath).c_str(), resolved)) {
    drive = resolved;
    const std::vector<TMountInfoEntry> entries = ReadMountInfo();
    if (const TMountInfoEntry* found = FindMountForPath(entries, pDevice, resolved)) {
      mount = *found;
      drive = found->MountPoint;
    }
  }
  auto created =
      std::make_shared<TLocalVolumeInformation>(WithTrailingSlash(drive), std::move(mount));
  TWriteLock lock(cache.Lock);
  // emplace does not replace: if another thread added the device first, its object is returned and
  // the one made here is dropped, so callers share one object per device.
  auto [it, inserted] = cache.Volumes.emplace(pDevice, created);
  return it->second;
}

// Removes only the cache entry; callers that still hold the volume can go on using it. An empty
// path or one without an entry is ignored.
void TVolumeInformationCache::RemoveDriveInformation(std::string_view pPath) {
  if (pPath.empty())
    return;
  TVolumeCache& cache = VolumeCache();
  struct stat status {};
  const std::string path(pPath);
  // Declared before the lock on purpose: locals are destroyed in reverse order, so the volume's
  // destructor, which disposes of its aggregator, runs after the lock is gone.
  std::shared_ptr<TLocalVolumeInformation> removed; // released outside the lock
  TWriteLock lock(cache.Lock);
  if (::stat(path.c_str(), &status) == 0) {
    if (auto it = cache.Volumes.find(status.st_dev); it != cache.Volumes.end()) {
      removed = std::move(it->second);
      cache.Volumes.erase(it);
    }
    return;
  }
  // The path can no longer be stat'ed, so no device number is to be had. The entry is found by its
  // drive instead, which is stored with a trailing slash; here only the mount point itself
  // matches, not a folder below it.
  const std::string drive = WithTrailingSlash(path);
  for (auto it = cache.Volumes.begin(); it != cache.Volumes.end(); ++it)
    if (it->second->GetDrive() == drive) {
      removed = std::move(it->second);
      cache.Volumes.erase(it);
      return;
    }
}

size_t TVolumeInformationCache::Count() {
  TVolumeCache& cache = VolumeCache();
  TReadLock lock(cache.Lock);
  return cache.Volumes.size();
}

// ---------------------------------------------------------------------------
// Drive functions

namespace {

// Null if the volume is of another class, so callers test the pointer. Empty and relative paths
// raise EInvalidArgumentValue.
std::shared_ptr<TLocalVolumeInformation> VolumeOf(std::string_view pPath) {
  return std::dynamic_pointer_cast<TLocalVolumeInformation>(
      TVolumeInformationCache::GetDriveInformation(pPath));
}

} // namespace

uint32_t TDrive::IsReady(std::string_view pPath, bool /*pInteractive: no log-on here*/) {
  if (pPath.empty())
    throw EInvalidArgumentValue("The parameter pPath of TDrive.IsReady() must not be empty.");
  const std::string path(pPath);
  struct statvfs volume {};
  if (::statvfs(path.c_str(), &volume) == 0)
    return ERROR_SUCCESS;
  // errno is turned into a code before anything else runs, because building the log text could
  // change it.
  const uint32_t code = ErrorFromErrnoForPath(errno, pPath);
  TDebug::Log("TDrive.IsReady for " + path + " returns error: " + GetSystemErrorMessage(code));
  return code;
}

TDriveType GetCachedDriveType(std::string_view pPath) {
  return TVolumeInformationCache::GetDriveInformation(pPath)->GetDriveType();
}

bool IsNTFSDrive(std::string_view pPath) {
  // Filters out what GetDriveInformation() would reject, so URLs, empty and relative paths answer
  // false and raise nothing.
  if (pPath.empty() || TURL::IsURL(pPath) || pPath.front() != '/')
    return false;
  auto volume = VolumeOf(pPath);
  return volume && volume->IsNtfs();
}

// True for a mount point that shows a subfolder of its file system, as a bind mount does: the
// mount table then has a root such as "/data" in place of "/". A folder below such a mount point
// answers false, since the paths must be equal.
bool IsSubstDrive(std::string_view pPath) {
  if (pPath.empty() || pPath.front() != '/')
    return false;
  char resolved[PATH_MAX];
  if (!::realpath(std::string(pPath).c_str(), resolved))
    return false;
  for (const TMountInfoEntry& entry : ReadMountInfo())
    if (entry.MountPoint == resolved && entry.Root != "/")
      return true;
  return false;
}

// Accepts a device, an image file or any folder on a volume; for a folder the device behind its
// mount is opened. The short check wants a valid NTFS boot sector, the full one also a readable
// extent of the $MFT.
bool IsMftAccessible(std::string_view pDriveName, bool pCheckRetrievalPointers) {
  if (pDriveName.empty())
    throw EInvalidArgumentValue("$mft cannot be accessed. Parameter pDriveName must not be empty.");
  const std::string name(pDriveName);
  struct stat status {};
  if (::stat(name.c_str(), &status) != 0)
    return false;
  int fd = -1;
  if (S_ISBLK(status.st_mode) || S_ISREG(status.st_mode))
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC); // a device or an image itself
  else
    fd = GetVolumeDevicePath(name, 0);
  if (fd < 0)
    return false;
  // The volume layer owns the descriptor from here on and closes it.
  TNtfsVolume volume(fd, name, true);
  if (!pCheckRetrievalPointers) {
    // volume is still alive here, so the descriptor it owns is open; it must not be closed by hand
    // on either return.
    const TBootSector sector = ReadBootSector(fd);
    return sector.IsNtfs;
  }
  // The first extent of the $MFT, as the retrieval-pointers query answers it
  // (more extents following count as success).
  int64_t firstVcn = 0;
  std::vector<TRetrievalPointerExtent> extents;
  const uint32_t code = volume.GetMftRetrievalPointers(0, 1, firstVcn, extents);
  return code == ERROR_SUCCESS || code == ERROR_MORE_DATA;
}

// Answers the link "/dev/disk/by-uuid/..." of the device behind the path. Failures of any kind, an
// invalid path included, are logged or passed over and give an empty string, so callers need no
// handler.
std::string GetVolumeGUIDName(std::string_view pPath) {
  try {
    auto volume = VolumeOf(pPath);
    std::optional<TMountInfoEntry> mount = volume ? volume->GetMount() : std::nullopt;
    if (!mount)
      return {};
    const std::string uuid = DiskLinkName("by-uuid", mount->Source);
    return uuid.empty() ? std::string() : "/dev/disk/by-uuid/" + uuid;
  } catch (const std::exception& error) {
    TDebug::Log(fmt::format("GetVolumeGUIDName({}): {}", pPath, error.what()));
    return {};
  }
}

// The caller owns the descriptor returned. -1 comes with errno set, to ENODEV when there is no
// mount or its source is no path; an empty or relative pPath raises an exception instead.
int GetVolumeDevicePath(std::string_view pPath, int pFlags) {
  auto volume = VolumeOf(pPath);
  std::optional<TMountInfoEntry> mount = volume ? volume->GetMount() : std::nullopt;
  if (!mount) {
    errno = ENODEV;
    return -1;
  }
  return OpenSource(mount->Source, pFlags);
}

} // namespace norvane
