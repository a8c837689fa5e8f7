// The mount table of the process (/proc/self/mountinfo) as the drive list and
// "This PC" see it: which mounts are real file systems (those `findmnt
// --real` lists, plus tmpfs and overlay mounts outside the system's own
// trees), the kind of drive each one is (local disk, removable, network,
// optical, RAM disk: judged from the file-system type and the block device's
// removable and read-only flags in /sys), the space figures of a mount
// (statvfs), and a watch that wakes when a file system is mounted or
// unmounted (the kernel marks the open table with POLLPRI on every change).
//
// The pure parts (parsing a line, judging a type) take their input as
// arguments, so the tests feed them fixture texts. Thread-safe throughout.
#pragma once

#include "platform/ErrorCodes.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// What kind of drive a mount is (the Windows drive types the drive list
/// branches on: local disk DRIVE_FIXED, removable DRIVE_REMOVABLE, network
/// DRIVE_REMOTE, optical DRIVE_CDROM, RAM disk DRIVE_RAMDISK).
enum class TMountKind : uint8_t { mkLocalDisk, mkRemovable, mkNetwork, mkOptical, mkRamDisk };
std::string_view EnumTypeName(TMountKind);
std::string_view EnumIdentifier(TMountKind pValue);
/// The Windows drive-type code of a kind (3, 2, 4, 5, 6).
uint32_t DriveTypeCode(TMountKind pKind);

/// One line of the mount table, its escapes decoded.
struct TMountEntry {
  uint32_t MountId = 0;
  uint32_t ParentId = 0;
  /// The device of the file system (st_dev of its files).
  uint32_t Major = 0;
  uint32_t Minor = 0;
  /// The folder of the file system mounted here ("/" unless a bind mount).
  std::string Root;
  std::string MountPoint;
  /// The per-mount options ("rw,relatime").
  std::string MountOptions;
  std::string FileSystemType;
  /// The mount source: a device path, "tmpfs", "server:/export" ...
  std::string Source;
  std::string SuperOptions;

  /// The mount is read-only ("ro" among its per-mount options).
  bool IsReadOnly() const;
};

/// Decodes the octal escapes of a mount-table field ("\040" blank, "\011"
/// tab, "\012" newline, "\134" backslash). False for a backslash that is not
/// followed by three octal digits up to \377 (pResult is then unspecified).
/// Pure.
bool DecodeMountField(std::string_view pField, std::string& pResult);

/// Parses one line: mount id, parent id, major:minor, root, mount point,
/// mount options, optional fields up to "-", type, source, super options.
/// False for a line without this shape (pEntry unspecified). Pure.
bool ParseMountLine(std::string_view pLine, TMountEntry& pEntry);

/// Every line of a mount-table text that parses, in table order; a line that
/// does not is reported through the debug log and skipped. Pure apart from
/// the log.
std::vector<TMountEntry> ParseMountTable(std::string_view pText);

/// Reads and parses the table (default: this process's). Blocking.
TLastError ReadMountTable(std::vector<TMountEntry>& pEntries,
                          std::string_view pFileName = "/proc/self/mountinfo");

/// The kernel's and the system's own file systems that hold no user files
/// (proc, sysfs, cgroup, devpts, tmpfs, overlay ...: the types that
/// `findmnt --real` leaves out). Pure.
bool IsPseudoFileSystemType(std::string_view pType);
/// File systems of another machine (NFS, SMB/CIFS, SSHFS, 9p, Ceph ...). Pure.
bool IsNetworkFileSystemType(std::string_view pType);
/// File systems that a program or another machine answers for (FUSE, the
/// network ones), which may take long or never answer. Pure.
bool IsUnansweredMountRisk(std::string_view pType);
/// Whether pPath lies on a FUSE or network mount (IsUnansweredMountRisk),
/// judged from the mount table's text alone: nothing is asked of the mount.
/// False for a path that is not absolute. Thread-safe; the table is read
/// again only after it changed.
bool IsOnUnansweredMount(std::string_view pPath);
/// CD and DVD file systems (iso9660, udf). Pure.
bool IsOpticalFileSystemType(std::string_view pType);

/// The network share a mount shows, in UNC form: a CIFS or SMB mount of
/// "//server/share/folder" gives "\\server\share\folder", an NFS mount of
/// "server:/export/folder" gives "\\server\export\folder" (an IPv6 server
/// in its literal form, "fe80--1.ipv6-literal.net"). Empty for every other
/// type, and for a source without both a server and a share. Pure.
std::string NetworkShareOf(const TMountEntry& pEntry);

/// Whether a mount holds files a user searches: any type that is not
/// pseudo; and tmpfs and overlay mounts (a RAM disk, a container's root)
/// when they lie outside /proc, /sys, /dev and /run, where the system keeps
/// its own. Pure.
bool IsRealMount(const TMountEntry& pEntry);

/// What /sys tells about the block device behind a mount.
struct TBlockDeviceFlags {
  /// The device is a block device known to /sys.
  bool Known = false;
  /// Its disk (the whole disk of a partition) says removable=1.
  bool Removable = false;
  /// Its ro flag is set.
  bool ReadOnly = false;
  /// Its disk is a CD/DVD drive (an "sr" disk of the SCSI CD-ROM major 11).
  bool Optical = false;
};

/// Reads the flags of block device pMajor:pMinor under pSysRoot
/// (/sys/dev/block/M:m; a partition's removable flag is its disk's).
/// Unknown (all false) for a device /sys does not list. Blocking.
TBlockDeviceFlags ReadBlockDeviceFlags(uint32_t pMajor, uint32_t pMinor,
                                       std::string_view pSysRoot = "/sys");

/// The kind of a mount: network by its type; optical by its type or its
/// device; RAM disk for tmpfs and ramfs; removable by its device's flag;
/// else a local disk. Pure.
TMountKind ClassifyMount(const TMountEntry& pEntry, const TBlockDeviceFlags& pDevice);

/// A real mount as a drive: its table line, its kind, and whether it can
/// only be read (the mount's ro option or its device's ro flag).
struct TDriveMount {
  TMountEntry Entry;
  TMountKind Kind = TMountKind::mkLocalDisk;
  bool ReadOnly = false;
};

/// The drives of a table: real mounts whose mount point is a folder
/// (pIsFolder), each mount point once (the mount on top, that is the last
/// one listed for it), in table order; pDeviceOf gives the block device flags
/// of an entry. Pure apart from the two callbacks.
std::vector<TDriveMount>
SelectDriveMounts(const std::vector<TMountEntry>& pEntries,
                  const std::function<TBlockDeviceFlags(const TMountEntry&)>& pDeviceOf,
                  const std::function<bool(const std::string&)>& pIsFolder);

/// The drives of this process's mount table (SelectDriveMounts over it, the
/// device flags from /sys, a mount whose source is a device node, such as
/// ntfs-3g's fuseblk, judged by that device). Blocking, but it asks no
/// FUSE or network file system (IsUnansweredMountRisk): their mount points
/// are taken as folders.
TLastError ReadDriveMounts(std::vector<TDriveMount>& pDrives);

/// The figures `df -B1` shows for a file system.
struct TVolumeSpace {
  /// The size (f_blocks).
  uint64_t TotalBytes = 0;
  /// Free for the caller (f_bavail), what df calls available.
  uint64_t AvailableBytes = 0;
  /// Free in all, the reserve of the administrator included (f_bfree).
  uint64_t FreeBytes = 0;
};
/// statvfs of pPath (links followed). Blocking (a network mount can take
/// long).
TLastError GetVolumeSpace(std::string_view pPath, TVolumeSpace& pSpace);

/// Wakes when a file system is mounted or unmounted in this process's mount
/// namespace. One thread waits at a time; Descriptor may be watched by an
/// event loop instead (for POLLPRI, an exception notifier).
class TMountTableWatcher {
public:
  /// Opens the table; EOSError with the system's text when it cannot be read.
  explicit TMountTableWatcher(std::string_view pFileName = "/proc/self/mountinfo");
  TMountTableWatcher(const TMountTableWatcher&) = delete;
  TMountTableWatcher& operator=(const TMountTableWatcher&) = delete;

  /// The open table; POLLPRI (with POLLERR) is raised on it after a change.
  int Descriptor() const noexcept { return fFd.Get(); }
  /// Waits until the table changes or pTimeoutMs passed (-1: no time-out; 0:
  /// only looks). True after a change, which is then consumed. Blocking.
  bool WaitForChange(int pTimeoutMs);
  /// Consumes a change that an event loop saw on Descriptor.
  void Acknowledge() { WaitForChange(0); }

private:
  TFileDescriptor fFd;
};

} // namespace norvane
