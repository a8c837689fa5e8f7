// The file-system layer in place of the Windows file interfaces: file status
// through statx reported as Windows-style attribute bits and file times,
// owners as POSIX ids (and their S-1-22 SID texts), opening files without
// changing their access time, folder listing through getdents64 relative to
// a folder descriptor, and atomic replacement of a file's content.
//
// Everything above platform/ reaches the file system through here (the file
// and folder routines of foundation/IOFiles.h and foundation/IODirectory.h).
// Failures come back as TLastError: the Windows-style code the program's rules
// branch on, with the errno kept for the message. Every routine is
// thread-safe unless its comment says otherwise.
#pragma once

#include "platform/ErrorCodes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace norvane {

// Windows file attribute bits, as the program stores and compares them.
inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr uint32_t FILE_ATTRIBUTE_DEVICE = 0x40;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr uint32_t FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr uint32_t FILE_ATTRIBUTE_SPARSE_FILE = 0x200;
inline constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr uint32_t FILE_ATTRIBUTE_COMPRESSED = 0x800;
inline constexpr uint32_t FILE_ATTRIBUTE_OFFLINE = 0x1000;
inline constexpr uint32_t FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x2000;
inline constexpr uint32_t FILE_ATTRIBUTE_ENCRYPTED = 0x4000;
/// The attribute value of a path that cannot be read (all bits set).
inline constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

/// An owned file descriptor, closed when the object goes. Not copyable.
class TFileDescriptor {
public:
  TFileDescriptor() noexcept = default;
  explicit TFileDescriptor(int pFd) noexcept : fFd(pFd) {}
  TFileDescriptor(TFileDescriptor&& pOther) noexcept : fFd(pOther.Release()) {}
  TFileDescriptor& operator=(TFileDescriptor&& pOther) noexcept;
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  ~TFileDescriptor() { Close(); }

  int Get() const noexcept { return fFd; }
  bool IsValid() const noexcept { return fFd >= 0; }
  /// Gives up ownership; the descriptor becomes invalid.
  int Release() noexcept;
  /// Closes the descriptor (EINTR is not retried: Linux has closed it anyway).
  void Close() noexcept;

private:
  int fFd = -1;
};

/// What statx tells about one file-system object. Times are file times
/// (100-ns units since 1601-01-01 UTC).
struct TFileStatus {
  /// Windows-style attribute bits (FILE_ATTRIBUTE_*), see AttributesFromMode.
  uint32_t Attributes = 0;
  /// The POSIX type and permission bits.
  uint32_t Mode = 0;
  uid_t Owner = 0;
  gid_t Group = 0;
  uint64_t Size = 0;
  /// The space the file takes on disk: 512-byte blocks times 512.
  uint64_t AllocatedSize = 0;
  uint64_t LinkCount = 0;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t LastAccess = 0;
  int64_t LastWrite = 0;
  /// The time of the last status change (ctime).
  int64_t StatusChange = 0;
  /// The creation (birth) time; none where the file system does not keep it.
  std::optional<int64_t> Creation;
  /// The object is the root of a mount (known where the kernel reports it).
  bool MountRoot = false;

  bool IsDirectory() const noexcept;
  bool IsSymbolicLink() const noexcept;
  bool IsRegularFile() const noexcept;
};

/// Windows-style attributes from POSIX facts: read-only when no write bit is
/// set (or the file is immutable), hidden for names starting with "." (not
/// "." and ".."), directory, reparse point for a symbolic link, device for
/// character and block devices, compressed and encrypted from the file
/// system's own flags, and FILE_ATTRIBUTE_NORMAL when nothing else applies.
/// pStatxAttributes are statx's STATX_ATTR_* bits. Pure.
uint32_t AttributesFromMode(uint32_t pMode, std::string_view pName, uint64_t pStatxAttributes = 0);

/// File time from seconds and nanoseconds since 1970; 0 for moments before
/// 1601. Pure.
int64_t FileTimeFromUnix(int64_t pSeconds, uint32_t pNanoSeconds) noexcept;

/// The error for a failed call on pPath with the errno it set: ENOENT tells
/// a missing file (2) from a missing folder (3). Thread-safe.
TLastError PathError(int pErrno, std::string_view pPath) noexcept;

/// The status of pPath; pFollowLinks false reports a symbolic link itself.
/// Thread-safe.
TLastError GetFileStatus(std::string_view pPath, bool pFollowLinks, TFileStatus& pStatus);
/// The status of pName relative to the folder descriptor pDirFd (AT_FDCWD for
/// the current folder); never follows a link when pFollowLinks is false.
TLastError GetFileStatusAt(int pDirFd, const char* pName, bool pFollowLinks, TFileStatus& pStatus);
/// The status of an open descriptor.
TLastError GetFileStatusOfDescriptor(int pFd, std::string_view pName, TFileStatus& pStatus);

/// Opens pPath for reading without changing its access time: O_NOATIME is
/// asked for and dropped silently where the kernel refuses it (EPERM: the
/// caller owns neither the file nor CAP_FOWNER). Links are followed.
/// Thread-safe.
TLastError OpenForReading(std::string_view pPath, TFileDescriptor& pFd);

/// Opens pPath for reading as OpenForReading does, but only a plain file:
/// a link at its end is refused (ELOOP), nothing blocks on a FIFO, and what
/// fstat does not call a regular file is closed again (ERROR_NOT_SUPPORTED).
/// For callers that know from an index that the path was a plain file: it
/// opens it with one path look-up. pSize, when given, takes the file's size
/// at the open (from the same check). Thread-safe.
TLastError OpenPlainFileForReading(std::string_view pPath, TFileDescriptor& pFd,
                                   int64_t* pSize = nullptr);

/// Opens an existing file for reading and appending (O_APPEND: every write
/// goes to the end, also when another process appends at the same time).
TLastError OpenForAppending(std::string_view pPath, TFileDescriptor& pFd);
/// Opens an existing file for writing without truncating it and without
/// waiting (a FIFO without reader fails instead of blocking).
TLastError OpenForWriting(std::string_view pPath, TFileDescriptor& pFd);
/// Opens pPath itself without data access (O_PATH; a link is not followed).
TLastError OpenPath(std::string_view pPath, TFileDescriptor& pFd);
/// Creates an empty file when pPath does not exist; an existing file is left
/// as it is.
TLastError CreateFileIfMissing(std::string_view pPath);
/// Whether the caller may remove entries of the folder pFolder (write and
/// search access, with the effective ids). Thread-safe.
TLastError CheckFolderWritable(std::string_view pFolder);

/// Opens the folder pPath for listing; a link in its place is followed (the
/// caller named it as the folder to list).
TLastError OpenDirectory(std::string_view pPath, TFileDescriptor& pFd);

/// Opens the folder pName below pDirFd (AT_FDCWD: relative to the current
/// folder, or pName absolute) for listing; a symbolic link is refused
/// (ELOOP / ENOTDIR), so a walk through these descriptors never leaves the
/// tree it started in. Thread-safe.
TLastError OpenDirectoryAt(int pDirFd, const char* pName, TFileDescriptor& pFd);

/// Reads from pFd until the end (a read of 0 bytes), appending to pData;
/// never trusts the size a file reported, so a file that shrinks or grows
/// while it is read gives what was really there. EINTR is retried.
TLastError ReadToEnd(int pFd, std::string& pData);
/// Reads up to pCount bytes at pOffset into pBuffer, repeating after short
/// reads and EINTR; pRead is the number read (fewer only at the end of the
/// file, and what was read before an error). Moves no file position.
TLastError ReadAt(int pFd, uint64_t pOffset, void* pBuffer, size_t pCount, size_t& pRead) noexcept;
/// Reads up to pCount bytes at pOffset into pData (replacing it); fewer at
/// the end of the file, empty on an error.
TLastError ReadAt(int pFd, uint64_t pOffset, size_t pCount, std::string& pData);
/// Writes all of pData (partial writes and EINTR continue); a write that
/// takes nothing fails with EIO instead of repeating for ever.
TLastError WriteAll(int pFd, std::string_view pData);
/// Writes all of pData at pOffset, as WriteAll does; moves no file position.
TLastError WriteAllAt(int pFd, uint64_t pOffset, std::string_view pData);

/// One entry of a folder listing.
struct TDirectoryEntry {
  std::string Name;
  /// The d_type of the entry (DT_DIR, DT_LNK, ..., DT_UNKNOWN).
  unsigned char Type = 0;
};

/// Lists the entries of an open folder descriptor with getdents64, without
/// "." and "..". The descriptor stays owned by the caller. One thread at a
/// time.
class TDirectoryReader {
public:
  explicit TDirectoryReader(int pDirFd) noexcept : fDirFd(pDirFd) {}
  /// The next entry: true with the entry, false at the end or on an error
  /// (then pError is set; it is cleared otherwise).
  bool Next(TDirectoryEntry& pEntry, TLastError& pError);

private:
  int fDirFd;
  std::vector<char> fBuffer;
  size_t fPos = 0;
  size_t fFill = 0;
};

/// Sets the last-access and last-write time of pPath (file times; none leaves
/// that time as it is). Links are followed. Thread-safe.
TLastError SetFileTimesOfPath(std::string_view pPath, std::optional<int64_t> pLastAccess,
                              std::optional<int64_t> pLastWrite);

/// Creates a new, empty file ".<pName>.tmp-XXXXXXXX" in the folder pDirFd
/// (AT_FDCWD: the current folder) to take content that is later renamed
/// over pName. It is created exclusively, so a name someone else prepared (a
/// link) is never written through; the stem is cut to 200 bytes, as a
/// target may already use all of NAME_MAX. pAccess is O_WRONLY or O_RDWR;
/// the mode is 0666 under the umask, as a file created in place would get.
/// pTempName receives the name (relative to pDirFd). Fails with the errno of
/// the create (not mapped to a path), EEXIST after 100 taken names.
/// Thread-safe.
TLastError CreateTemporaryBeside(int pDirFd, std::string_view pName, int pAccess,
                                 TFileDescriptor& pFd, std::string& pTempName);

/// Replaces the content of pPath atomically: the data goes into a new file
/// beside the target (same folder, so the rename stays on one file system),
/// is flushed to disk, renamed over the target, and the folder is flushed.
/// A crash leaves either the old or the new content, never a mix; a stale
/// temporary file (".<name>.tmp-XXXXXX") may stay behind after a crash. An
/// existing target keeps its permission bits; a symbolic link is replaced
/// at its target, so the link stays. Thread-safe.
TLastError ReplaceFileAtomically(std::string_view pPath, std::string_view pData);

/// Changes the permission bits of pPath (links followed).
TLastError ChangeMode(std::string_view pPath, uint32_t pMode);
/// Changes the permission bits of pName below pDirFd without following a
/// link (a link is refused with ERROR_NOT_SUPPORTED).
TLastError ChangeModeAt(int pDirFd, const char* pName, uint32_t pMode);
/// Changes the owner and group of pPath (links followed); (uid_t)-1 or
/// (gid_t)-1 leaves that one.
TLastError ChangeOwner(std::string_view pPath, uid_t pOwner, gid_t pGroup);

/// Creates one folder (pMode before the umask). Thread-safe.
TLastError MakeDirectory(std::string_view pPath, uint32_t pMode = 0777);
/// Creates the folder pName below pDirFd (pMode before the umask); an
/// existing entry of any kind fails with ERROR_ALREADY_EXISTS. Thread-safe.
TLastError MakeDirectoryAt(int pDirFd, const char* pName, uint32_t pMode = 0777);
/// Creates the new, empty file pName below pDirFd and opens it for writing
/// (O_EXCL: an existing entry, also a link, fails with ERROR_FILE_EXISTS
/// and is never written through). pMode before the umask. Thread-safe.
TLastError CreateNewFileAt(int pDirFd, const char* pName, uint32_t pMode, TFileDescriptor& pFd);
/// Removes an empty folder; a symbolic link in its place is removed as a
/// link (its target is never touched). Thread-safe.
TLastError RemoveDirectory(std::string_view pPath);
/// Removes a file, a link or anything else that is not a folder. Thread-safe.
TLastError RemoveFile(std::string_view pPath);
/// Removes pName below pDirFd: an empty folder with pFolder, else a file or
/// link (never followed). Thread-safe.
TLastError RemoveEntryAt(int pDirFd, const char* pName, bool pFolder);

/// The computer's host name ("localhost" when the system has none).
std::string LocalHostName();

/// The SID text that stands for a POSIX user ("S-1-22-1-<uid>") or group
/// ("S-1-22-2-<gid>"). Pure.
std::string UserSidText(uid_t pUid);
std::string GroupSidText(gid_t pGid);
/// The user id of an S-1-22-1 SID text; false for any other text. Pure.
bool UidFromSidText(std::string_view pSid, uid_t& pUid);
/// The account name of a user id; empty when the system knows none.
/// Thread-safe.
std::string UserNameOfUid(uid_t pUid);
/// The user id of an account name; false when there is no such user.
/// Thread-safe.
bool UidOfUserName(std::string_view pName, uid_t& pUid);

/// True when pPath is "/" or the root of a mounted file system (the
/// Linux form of a drive root). Thread-safe.
bool IsMountPoint(std::string_view pPath);
/// True when pPath lies on a network file system (NFS, SMB/CIFS, AFS, 9p,
/// Ceph, FUSE over ssh is not detectable and counts as local). Thread-safe.
bool IsOnNetworkFileSystem(std::string_view pPath);
/// True when pPath lies on an optical disc file system (ISO 9660, UDF).
bool IsOnOpticalDiscFileSystem(std::string_view pPath);

/// True when another open file description holds a lock (fcntl, POSIX or
/// open-file-description) on the file open at pFd that would block a write
/// lock. Thread-safe.
bool HasConflictingLock(int pFd);

} // namespace norvane
