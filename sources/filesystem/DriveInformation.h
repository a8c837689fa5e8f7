// Facts about the volume under a path: cluster size, file system, label,
// drive type, total and free space. One process-wide cache hands out one
// IVolumeInformation per VOLUME (the device of the file system, as the mount
// table and stat name it), never one per folder. Beside it the mount table
// reader (/proc/self/mountinfo) and the drive functions that the NTFS index
// and the drive list ask.
#pragma once

#include "concurrency/Core.h"
#include "platform/Enums.h"
#include "platform/Guid.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class TUpdateAggregator;

// ---------------------------------------------------------------------------
// The mount table

/// One line of /proc/self/mountinfo, escapes decoded.
struct TMountInfoEntry {
  uint32_t MountId = 0;
  uint32_t ParentId = 0;
  /// The device of the file system (st_dev of its files).
  uint32_t Major = 0;
  uint32_t Minor = 0;
  /// The folder of the file system that is mounted here ("/" for a whole
  /// file system, a folder for a bind mount).
  std::string Root;
  std::string MountPoint;
  std::string MountOptions;
  std::string FileSystemType;
  /// The mount source (a device path, "tmpfs", a server share ...).
  std::string Source;
  std::string SuperOptions;

  /// The device as st_dev encodes it (makedev).
  uint64_t Device() const;
};

/// Decodes the octal escapes of a mount-table field ("\040" blank, "\011"
/// tab, "\012" newline, "\134" backslash; any \ooo of three octal digits up
/// to \377). False, pResult unspecified, for a backslash not followed by
/// three octal digits or a value above 255. Pure.
bool DecodeMountInfoField(std::string_view pField, std::string& pResult);

/// Parses one line of /proc/self/mountinfo: mount id, parent id,
/// major:minor, root, mount point, mount options, optional fields up to
/// "-", file-system type, source, super options. False for a line that does
/// not have this shape (missing fields, numbers that do not parse, a bad
/// escape); pEntry is then unspecified. Pure.
bool ParseMountInfoLine(std::string_view pLine, TMountInfoEntry& pEntry);

/// The mount table of this process. A line that does not parse is reported
/// through the debug log with its number and skipped; the others are read.
/// Empty when the file cannot be read (reported too). Blocking: reads
/// pFileName (default /proc/self/mountinfo).
std::vector<TMountInfoEntry> ReadMountInfo(std::string_view pFileName = "/proc/self/mountinfo");

/// The mount that holds pResolvedPath (an absolute path with links
/// resolved) on device pDevice: of the entries of that device, the one with
/// the longest mount point above the path (the last listed when several
/// share it); when none of that device lies above the path, the longest
/// mount point above it of any device. nullptr when nothing fits. Pure.
const TMountInfoEntry* FindMountForPath(const std::vector<TMountInfoEntry>& pEntries,
                                        uint64_t pDevice, std::string_view pResolvedPath);

// ---------------------------------------------------------------------------
// Volume information

/// The kind of a drive (ordinals of the Windows drive-type codes).
enum class TDriveType : uint8_t {
  dtUnknown,
  dtNoRootDir,
  dtRemovable,
  dtFixed,
  dtRemote,
  dtCdRom,
  dtRamDisk
};
std::string_view EnumTypeName(TDriveType);
std::string_view EnumIdentifier(TDriveType pValue);
using TDriveTypes = TEnumSet<TDriveType>;

/// File-system flags of GetFlags (the Windows bit values the callers test).
inline constexpr uint32_t cFileCaseSensitiveSearch = 0x00000001u;
inline constexpr uint32_t cFileCasePreservedNames = 0x00000002u;
inline constexpr uint32_t cFileSupportsReparsePoints = 0x00000080u;
inline constexpr uint32_t cFileReadOnlyVolume = 0x00080000u;

/// The cluster size assumed when a volume does not tell.
inline constexpr int64_t cDefaultClusterSize = 4096;

/// What is known of one volume. Facts are read lazily, once; the free space
/// is refreshed. Thread-safe.
class IVolumeInformation {
public:
  static constexpr TGuid IID{"{5DE0CABD-F61F-4774-BC24-A0C701B071D4}"};
  virtual ~IVolumeInformation() = default;
  /// The volume label; "" without one.
  virtual std::string GetVolumeName() = 0;
  /// Bytes per allocation unit; 4096 when unknown.
  virtual int64_t GetClusterSize() = 0;
  virtual uint32_t GetVolumeSerialNumber() = 0;
  virtual TDriveType GetDriveType() = 0;
  /// The file-system type as the mount table names it ("ext4", "ntfs3",
  /// "fuseblk" ...); "" when unknown.
  virtual std::string GetFileSystem() = 0;
  /// Whether folders take allocation units of their own (FAT family, CD
  /// file systems).
  virtual bool GetFoldersOccupySpace() = 0;
  virtual uint32_t GetFlags() = 0;
  /// Bytes; 0 when unknown.
  virtual int64_t GetTotalSize() = 0;
  /// Free bytes for the caller; see TLocalVolumeInformation for the main thread.
  virtual int64_t GetFreeSpace() = 0;
  virtual bool IsReady() = 0;
};

/// Volume facts held in optional fields; a getter runs Load when its field
/// is empty. Load fills every still-empty field with a neutral value (empty
/// texts, 0, dtUnknown, folders occupy no space). Thread-safe: the fields
/// are guarded by fLock; Load runs outside it (two threads may read the same
/// fact at once; they get the same value).
class TVolumeInformationBase : public TInterfacedObject, public IVolumeInformation {
public:
  TVolumeInformationBase() = default;
  /// Known facts; a size or free space of 0, an empty text and a cluster
  /// size of exactly 4096 leave the field empty.
  TVolumeInformationBase(int64_t pTotalSize, int64_t pFreeSpace, std::string pFileSystem,
                         std::string pVolumeName, int64_t pClusterSize);

  std::string GetVolumeName() override;
  /// 4096 when empty or holding the no-value marker.
  int64_t GetClusterSize() override;
  uint32_t GetVolumeSerialNumber() override;
  TDriveType GetDriveType() override;
  std::string GetFileSystem() override;
  bool GetFoldersOccupySpace() override;
  uint32_t GetFlags() override;
  /// 0 when empty.
  int64_t GetTotalSize() override;
  /// 0 when empty.
  int64_t GetFreeSpace() override;
  /// True.
  bool IsReady() override { return true; }

protected:
  virtual void Load();

  struct TFacts {
    std::optional<std::string> VolumeName;
    std::optional<int64_t> ClusterSize;
    std::optional<uint32_t> VolumeSerialNumber;
    std::optional<TDriveType> DriveType;
    std::optional<std::string> FileSystem;
    std::optional<bool> FoldersOccupySpace;
    std::optional<uint32_t> Flags;
    std::optional<int64_t> TotalSize;
    std::optional<int64_t> FreeSpace;
  };
  /// A copy of the facts. Thread-safe.
  TFacts Snapshot() const;

  mutable std::mutex fLock;
  TFacts fFacts; // Guarded by fLock.
};

/// The volume information object of the enumerators (named apart from the
/// platform's TVolumeInformation record of platform/FileMetadata.h, which
/// holds the statvfs answer for the drive columns).
///
/// The facts of the volume mounted at fDrive, from the mount table and
/// statvfs (for NTFS the cluster size and serial number from the boot
/// sector when the device can be read). The free space is refreshed on a
/// background worker through an update aggregator (2000 ms, one run at a
/// time); on the main thread GetFreeSpace starts that refresh and answers
/// the last value known, waiting at most 50 ms once for the first one (no
/// value, INT64_MIN, until it arrives). Thread-safe. Create with
/// std::make_shared.
class TLocalVolumeInformation : public TVolumeInformationBase {
public:
  /// EInvalidArgumentValue "The parameter pDrive of TVolumeInformation.Create
  /// must be an absolute path, but was: <pDrive>" for a relative path.
  /// pMount, when given, is the mount entry of the volume (else it is looked
  /// up on first use).
  explicit TLocalVolumeInformation(std::string pDrive,
                                   std::optional<TMountInfoEntry> pMount = std::nullopt);
  ~TLocalVolumeInformation() override;

  int64_t GetClusterSize() override;
  TDriveType GetDriveType() override;
  int64_t GetTotalSize() override;
  int64_t GetFreeSpace() override;
  /// The mount point can be read (statvfs succeeds).
  bool IsReady() override;

  /// The path the object describes (the mount point), with trailing "/".
  const std::string& GetDrive() const { return fDrive; }
  /// The mount entry, when one was found.
  std::optional<TMountInfoEntry> GetMount();
  /// Whether the volume is NTFS: the mount table says ntfs or ntfs3, or a
  /// FUSE mount (ntfs-3g) whose device or image has an NTFS boot sector
  /// (read once).
  bool IsNtfs();

protected:
  void Load() override;

private:
  /// Reads total and free bytes at once (statvfs); false when it fails.
  bool RefreshSpace();

  /// What the NTFS boot sector of the device says; read once.
  struct TNtfsBoot {
    bool IsNtfs = false;
    int64_t ClusterSize = 0;
    uint32_t SerialNumber = 0;
  };
  TNtfsBoot NtfsBoot();

  const std::string fDrive;
  std::optional<TMountInfoEntry> fMount; // Guarded by fLock.
  bool fMountLooked = false;             // Guarded by fLock.
  std::optional<TNtfsBoot> fNtfsBoot;    // Guarded by fLock.
  // Made on the first main-thread request; guarded by fLock.
  std::shared_ptr<TUpdateAggregator> fFreeSpaceQuery;
};

/// The process-wide cache of volume information, keyed by volume (device).
/// Thread-safe.
class TVolumeInformationCache {
public:
  /// The information of the volume that holds pPath (never nullptr): one
  /// object per device, shared by every path on it. A path that does not
  /// exist is answered for its nearest existing parent folder; when not even
  /// that can be read, a fresh object with neutral facts (not cached).
  /// EInvalidArgumentValue "The path given to TVolumeInformationCache.Get-
  /// DriveInformation() must not be empty" for ""; the EInvalidArgumentValue
  /// of TLocalVolumeInformation for a relative path. Blocking: one stat, and the
  /// mount table once per new volume.
  static std::shared_ptr<IVolumeInformation> GetDriveInformation(std::string_view pPath);
  /// The same for a device whose st_dev the caller already has (no system
  /// call for a known volume on a device with a major number; one stat of
  /// the mount point for anonymous devices, whose numbers come again after an
  /// unmount); pPath is a path on it, used when the volume is new.
  static std::shared_ptr<IVolumeInformation> GetDriveInformation(uint64_t pDevice,
                                                                 std::string_view pPath);
  /// Drops the entry of the volume that holds pPath (or that is mounted at
  /// pPath when it can no longer be reached), so that its facts are read
  /// again. Nothing when there is none.
  static void RemoveDriveInformation(std::string_view pPath);
  /// The number of volumes held.
  static size_t Count();
};

// ---------------------------------------------------------------------------
// Drive functions

struct TDrive {
  /// 0 when the volume of pPath can be read, else the Windows error code of
  /// the failure (3 path not found, 5 access denied, 21 not ready ...);
  /// failures are written to the debug log. EInvalidArgumentValue "The
  /// parameter pPath of TDrive.IsReady() must not be empty." for "".
  static uint32_t IsReady(std::string_view pPath, bool pInteractive);
};

/// GetDriveType of the cached volume information of pPath.
TDriveType GetCachedDriveType(std::string_view pPath);
/// Whether pPath lies on an NTFS volume (ntfs, ntfs3, or a FUSE mount whose
/// device or image has an NTFS boot sector); false for URLs and empty paths.
bool IsNTFSDrive(std::string_view pPath);
// IsDriveLetterPath: foundation/PathRules.h.
/// The counterpart of a SUBST drive: pPath is a mount point of a bind mount
/// of a folder (the mount's root is not "/").
bool IsSubstDrive(std::string_view pPath);
/// Whether the NTFS master file table of the volume at pDriveName can be
/// read: the device opens read-only and its boot sector says NTFS; with
/// pCheckRetrievalPointers also the $MFT's own record reads, fixed up, and its
/// run list maps inside the volume (the retrieval-pointers query answers). EInvalidArgumentValue "$mft cannot be accessed. Parameter
/// pDriveName must not be empty." for "".
bool IsMftAccessible(std::string_view pDriveName, bool pCheckRetrievalPointers);
/// The stable name of the volume of pPath: "/dev/disk/by-uuid/<uuid>" when
/// the device has one, else ""; never raises.
std::string GetVolumeGUIDName(std::string_view pPath);
/// Opens the device of the volume of pPath read-only (plus pFlags of
/// open(2)); the file descriptor, owned by the caller, or -1 (errno set).
int GetVolumeDevicePath(std::string_view pPath, int pFlags);

} // namespace norvane
