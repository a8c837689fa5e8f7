// File-system metadata beyond name and size, in place of reparse points,
// alternate data streams, compression and security descriptors: symbolic
// link texts, named streams as extended attributes of the user namespace,
// inode flags (compression, immutability), the security facts a copy carries
// over (owner, group, mode bits, POSIX ACLs as their raw attribute form), and
// where a mount point leads.
//
// Callers: the link, metadata and copy routines of the foundation layer
// (foundation/IOFilesMetadata.h, foundation/IOFilesCopy.h). Failures come back
// as TLastError. Every routine is thread-safe.
#pragma once

#include "platform/ErrorCodes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace norvane {

/// The text a symbolic link holds (not resolved; may be relative). A path
/// that is no link fails with ERROR_NOT_A_REPARSE_POINT.
TLastError ReadSymbolicLink(std::string_view pPath, std::string& pTarget);

/// The code of "the file or directory is not a reparse point".
inline constexpr uint32_t ERROR_NOT_A_REPARSE_POINT = 4390;

/// Sets the last-access and last-write time (file times; none leaves that
/// one) of pPath itself: a symbolic link gets them, not what it points to.
TLastError SetLinkTimes(std::string_view pPath, std::optional<int64_t> pLastAccess,
                        std::optional<int64_t> pLastWrite);

/// One named stream: an extended attribute of the "user." namespace, named
/// without that prefix.
struct TNamedStream {
  std::string Name;
  uint64_t Size = 0;
};

/// The named streams of pPath itself (a link is not followed; links carry
/// none). A file system without extended attributes gives an empty list and
/// success. Other failures (missing file) are returned.
TLastError ListNamedStreams(std::string_view pPath, std::vector<TNamedStream>& pStreams);
/// The same for an open descriptor (not an O_PATH one).
TLastError ListNamedStreamsOfDescriptor(int pFd, std::vector<TNamedStream>& pStreams);
/// The NUL-separated names of every extended attribute of an open descriptor
/// (flistxattr, read again while the list changes size). A file system
/// without extended attributes gives an empty list and success.
TLastError ListAttributeNamesOfDescriptor(int pFd, std::string& pNames);

/// Inode flags (FS_IOC_GETFLAGS) the program looks at.
inline constexpr uint32_t cInodeFlagCompressed = 0x00000004; // FS_COMPR_FL
inline constexpr uint32_t cInodeFlagImmutable = 0x00000010;  // FS_IMMUTABLE_FL

/// The inode flags of pPath (links followed). A file system that keeps none
/// fails with ERROR_NOT_SUPPORTED.
TLastError GetInodeFlags(std::string_view pPath, uint32_t& pFlags);
/// Sets (pOn) or clears the flags pMask on pPath. ERROR_NOT_SUPPORTED where
/// the file system keeps no such flag; ERROR_ACCESS_DENIED without the right.
TLastError ChangeInodeFlags(std::string_view pPath, uint32_t pMask, bool pOn);

/// The security facts of a file that a copy can carry over.
struct TFileSecurityData {
  uid_t Owner = 0;
  gid_t Group = 0;
  /// Permission bits with set-id and sticky bits (07777).
  uint32_t Mode = 0;
  /// The raw access ACL ("system.posix_acl_access"); none when the file has
  /// only its mode bits.
  std::optional<std::string> AccessAcl;
  /// The raw default ACL of a folder ("system.posix_acl_default").
  std::optional<std::string> DefaultAcl;
};

/// Reads owner, group, mode and ACLs of pPath (links followed).
TLastError ReadFileSecurity(std::string_view pPath, TFileSecurityData& pData);
/// Gives pPath the owner and group of pData (links followed).
TLastError ApplyFileOwner(std::string_view pPath, const TFileSecurityData& pData);
/// Gives pPath the mode and ACLs of pData; an ACL the target's file system
/// cannot hold fails with ERROR_NOT_SUPPORTED after the mode bits were set.
TLastError ApplyFilePermissions(std::string_view pPath, const TFileSecurityData& pData);

/// Where a mount point leads: for a bind mount of a folder, the path of that
/// folder through another mount of the same file system; for the root of a
/// file system, its source (the device). False for a path that is no mount
/// point or when the mount table cannot be read.
bool GetMountPointTarget(std::string_view pPath, std::string& pTarget);

/// What a file system tells about itself, for the drive columns.
struct TVolumeInformation {
  /// Bytes the caller may still write, and the size of the file system.
  uint64_t FreeBytes = 0;
  uint64_t TotalBytes = 0;
  /// The file system's block size.
  uint64_t ClusterSize = 0;
  /// The file-system type of its mount ("ext4", "tmpfs", "ntfs3" ...).
  std::string FileSystemName;
  /// The label of its device (/dev/disk/by-label); empty without one.
  std::string VolumeName;
};

/// The information of the file system that holds pPath (links followed).
TLastError GetVolumeInformationOfPath(std::string_view pPath, TVolumeInformation& pInfo);

} // namespace norvane
