/*
 * Wraps Linux file calls so that failures come back as TLastError, which pairs an error code with
 * the errno behind it, and file details come back in Windows terms such as attribute bits and
 * 1601-based times. Status queries end in FillStatus. Most path-based opens go through
 * OpenWithFlags, which, like GetFileStatus, falls back to OpenLongPathFolder when the kernel finds
 * a path too long. ReplaceFileAtomically builds on CreateTemporaryBeside and WriteAll, and its
 * order of steps matters. Functions ending in At work relative to an open folder descriptor, so a
 * caller can work inside a folder without repeating its path.
 */
#include "platform/FileSystem.h"

#include "platform/Accounts.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <linux/magic.h>
#include <random>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#ifndef STATX_ATTR_MOUNT_ROOT
// Supplies the flag where the system headers lack it. Whether the running kernel reports it is
// checked separately through stx_attributes_mask.
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace norvane {
namespace {

// A string_view need not end in a zero byte, but system calls expect one. Where the result is used
// as a temporary, it lives until the end of the full expression, so c_str() stays valid for that
// call only.
std::string ZeroTerminated(std::string_view pText) {
  return std::string(pText);
}

int64_t FileTimeOf(const struct statx_timestamp& pTime) noexcept {
  return FileTimeFromUnix(pTime.tv_sec, pTime.tv_nsec);
}

// Shared last step of the three status functions. pName serves only to derive the hidden
// attribute, since the kernel's record carries no name.
void FillStatus(const struct statx& pStx, std::string_view pName, TFileStatus& pStatus) {
  pStatus.Mode = pStx.stx_mode;
  pStatus.Owner = pStx.stx_uid;
  pStatus.Group = pStx.stx_gid;
  pStatus.Size = pStx.stx_size;
  // stx_blocks counts units of 512 bytes whatever the file system's block size, so 8 blocks give
  // 4096 bytes. A sparse file can show less here than in Size.
  pStatus.AllocatedSize = pStx.stx_blocks * 512u;
  pStatus.LinkCount = pStx.stx_nlink;
  // Major number in the upper half, minor in the lower: device 8:1 becomes 0x0000000800000001.
  // Together with Inode it identifies a file, for example to recognise hard links.
  pStatus.Device = (static_cast<uint64_t>(pStx.stx_dev_major) << 32) | pStx.stx_dev_minor;
  pStatus.Inode = pStx.stx_ino;
  pStatus.LastAccess = FileTimeOf(pStx.stx_atime);
  pStatus.LastWrite = FileTimeOf(pStx.stx_mtime);
  pStatus.StatusChange = FileTimeOf(pStx.stx_ctime);
  // Not every file system records a birth time. The mask tells whether this one did; without the
  // reset a reused pStatus would keep the creation time of an earlier file.
  if (pStx.stx_mask & STATX_BTIME)
    pStatus.Creation = FileTimeOf(pStx.stx_btime);
  else
    pStatus.Creation.reset();
  // Both words are needed: the mask says whether the bit is supported, the attributes say whether
  // it is set. An unsupported bit counts as false here, while IsMountPoint has a fallback for it.
  pStatus.MountRoot = (pStx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                      (pStx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  pStatus.Attributes =
      AttributesFromMode(pStx.stx_mode, pName, pStx.stx_attributes & pStx.stx_attributes_mask);
}

// Trailing slashes are dropped first, so "/a/b//" gives "b". For "/" the loop keeps the single
// slash and the result is empty, which AttributesFromMode accepts.
std::string_view LastComponent(std::string_view pPath) {
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.remove_suffix(1);
  size_t slash = pPath.rfind('/');
  return slash == std::string_view::npos ? pPath : pPath.substr(slash + 1);
}

constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

// statfs follows links, so the type is that of the file system holding the target. On failure
// pType is left as it was.
bool StatfsType(std::string_view pPath, int64_t& pType) {
  struct statfs info {};
  if (statfs(ZeroTerminated(pPath).c_str(), &info) != 0)
    return false;
  pType = static_cast<int64_t>(info.f_type);
  return true;
}

} // namespace

TFileDescriptor& TFileDescriptor::operator=(TFileDescriptor&& pOther) noexcept {
  if (this != &pOther) {
    // The old descriptor is closed before the new one is taken over, and Release empties the
    // source, so one descriptor never has two owners. The self-check keeps an object from closing
    // what it is about to keep.
    Close();
    fFd = pOther.Release();
  }
  return *this;
}

// Hands ownership to the caller, who must now close the descriptor; this object's Close then does
// nothing.
int TFileDescriptor::Release() noexcept {
  int fd = fFd;
  fFd = -1;
  return fd;
}

void TFileDescriptor::Close() noexcept {
  if (fFd >= 0)
    ::close(fFd);
  // Reset whatever close() returned: the number may already belong to another open file, so a
  // second close could hit a stranger.
  fFd = -1;
}

bool TFileStatus::IsDirectory() const noexcept {
  return S_ISDIR(Mode);
}
bool TFileStatus::IsSymbolicLink() const noexcept {
  return S_ISLNK(Mode);
}
bool TFileStatus::IsRegularFile() const noexcept {
  return S_ISREG(Mode);
}

uint32_t AttributesFromMode(uint32_t pMode, std::string_view pName, uint64_t pStatxAttributes) {
  uint32_t attributes = 0;
  // Read-only means that nobody has a write bit: 0444 qualifies, 0644 does not. This describes the
  // file, not whether the current process may write to it. An immutable file counts as read-only
  // whatever its mode.
  if ((pMode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || (pStatxAttributes & STATX_ATTR_IMMUTABLE))
    attributes |= FILE_ATTRIBUTE_READONLY;
  if (!pName.empty() && pName[0] == '.' && pName != "." && pName != "..")
    attributes |= FILE_ATTRIBUTE_HIDDEN;
  if (S_ISDIR(pMode))
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (S_ISLNK(pMode))
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (S_ISCHR(pMode) || S_ISBLK(pMode))
    attributes |= FILE_ATTRIBUTE_DEVICE;
  if (pStatxAttributes & STATX_ATTR_COMPRESSED)
    attributes |= FILE_ATTRIBUTE_COMPRESSED;
  if (pStatxAttributes & STATX_ATTR_ENCRYPTED)
    attributes |= FILE_ATTRIBUTE_ENCRYPTED;
  // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it is set just when no other bit applies.
  if (attributes == 0)
    attributes = FILE_ATTRIBUTE_NORMAL;
  return attributes;
}

// Converts to 100-nanosecond ticks since 1601. One second and 500 ns after the Unix epoch gives
// 11,644,473,601 * 10,000,000 + 5 = 116,444,736,010,000,005. Times before 1601 or too late for the
// result type give 0.
int64_t FileTimeFromUnix(int64_t pSeconds, uint32_t pNanoSeconds) noexcept {
  constexpr int64_t kEpochDelta = 11'644'473'600; // seconds from 1601 to 1970
  // The extra second taken off leaves room for the fraction added below, which is under 10,000,000
  // ticks for a valid nanosecond value, so neither the product nor the sum can overflow.
  constexpr int64_t kMaxSeconds = INT64_MAX / 10'000'000 - kEpochDelta - 1;
  if (pSeconds < -kEpochDelta || pSeconds > kMaxSeconds)
    return 0;
  return (pSeconds + kEpochDelta) * 10'000'000 + pNanoSeconds / 100;
}

// Keeps the raw errno beside the translated code because callers here still decide by it, such as
// the EPERM retry in OpenForReading.
TLastError PathError(int pErrno, std::string_view pPath) noexcept {
  return {ErrorFromErrnoForPath(pErrno, pPath), pErrno};
}

namespace {

// A path of PATH_MAX bytes or more is refused by the kernel (ENAMETOOLONG),
// yet deep trees hold such files (NTFS allows 32,767 characters). Opens the
// folders of pPath piecewise, each step shorter than PATH_MAX, and leaves in
// pFolder the folder that holds the last piece and in pRest that piece
// (possibly several components). Intermediate links are followed as open()
// follows them. False with errno set when a step fails.
bool OpenLongPathFolder(const std::string& pPath, TFileDescriptor& pFolder, std::string& pRest) {
  // With a PATH_MAX of 4096 a step is 2048 bytes. In an absolute path of 5000 bytes whose slashes
  // fall at 2040 and 4080, the loop opens two pieces and leaves the last 919 bytes in pRest.
  constexpr size_t kStep = PATH_MAX / 2;
  int at = AT_FDCWD;
  size_t start = 0;
  if (!pPath.empty() && pPath[0] == '/') {
    pFolder = TFileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (pFolder.Get() < 0)
      return false;
    at = pFolder.Get();
    start = 1;
  }
  while (pPath.size() - start >= kStep) {
    // The longest run of whole components that fits one step.
    const size_t cut = pPath.rfind('/', start + kStep);
    if (cut == std::string::npos || cut <= start) {
      errno = ENAMETOOLONG; // one component longer than a step
      return false;
    }
    const std::string piece = pPath.substr(start, cut - start);
    TFileDescriptor next(::openat(at, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (next.Get() < 0)
      return false;
    // The previous folder is closed only here, after the next one was opened relative to it.
    // Moving earlier would invalidate the descriptor that openat still needs.
    pFolder = std::move(next);
    at = pFolder.Get();
    start = cut + 1;
  }
  // Still at the working directory means the path was relative and shorter than one step, so the
  // length error came from something splitting cannot cure, such as a single overlong name.
  if (at == AT_FDCWD) {
    errno = ENAMETOOLONG; // nothing to split at
    return false;
  }
  pRest = pPath.substr(start);
  return true;
}

} // namespace

// Describes the link itself when pFollowLinks is false, otherwise its target. pStatus is written
// only on success.
TLastError GetFileStatus(std::string_view pPath, bool pFollowLinks, TFileStatus& pStatus) {
  if (pPath.empty())
    return PathError(ENOENT, pPath);
  struct statx stx {};
  const std::string path = ZeroTerminated(pPath);
  const int flags = pFollowLinks ? 0 : AT_SYMLINK_NOFOLLOW;
  if (statx(AT_FDCWD, path.c_str(), flags, kStatxMask, &stx) != 0) {
    // Saved at once because the long-path attempt makes further system calls that overwrite errno.
    int error = errno;
    TFileDescriptor folder;
    std::string rest;
    // Only ENAMETOOLONG leads to the piecewise attempt. If that fails too, its own errno is
    // reported, so a missing file deep in the tree shows as missing and not as a path that is too
    // long.
    if (error != ENAMETOOLONG || !OpenLongPathFolder(path, folder, rest) ||
        statx(folder.Get(), rest.c_str(), flags, kStatxMask, &stx) != 0)
      return PathError(error == ENAMETOOLONG ? errno : error, pPath);
  }
  FillStatus(stx, LastComponent(pPath), pStatus);
  return {};
}

TLastError GetFileStatusAt(int pDirFd, const char* pName, bool pFollowLinks, TFileStatus& pStatus) {
  struct statx stx {};
  if (statx(pDirFd, pName, pFollowLinks ? 0 : AT_SYMLINK_NOFOLLOW, kStatxMask, &stx) != 0) {
    int error = errno;
    return {ErrorFromErrno(error), error};
  }
  FillStatus(stx, LastComponent(pName), pStatus);
  return {};
}

// AT_EMPTY_PATH makes statx describe the open descriptor itself, so a rename in the meantime does
// not matter. This also works for descriptors from OpenPath, where it can describe a link.
TLastError GetFileStatusOfDescriptor(int pFd, std::string_view pName, TFileStatus& pStatus) {
  struct statx stx {};
  if (statx(pFd, "", AT_EMPTY_PATH, kStatxMask, &stx) != 0) {
    int error = errno;
    return {ErrorFromErrno(error), error};
  }
  FillStatus(stx, LastComponent(pName), pStatus);
  return {};
}

namespace {

// Opens pPath with pFlags into pFd (closed first); a failure names the path.
TLastError OpenWithFlags(std::string_view pPath, int pFlags, TFileDescriptor& pFd) {
  pFd.Close();
  const std::string path = ZeroTerminated(pPath);
  int fd = ::open(path.c_str(), pFlags);
  if (fd < 0 && errno == ENAMETOOLONG) {
    TFileDescriptor folder;
    std::string rest;
    if (OpenLongPathFolder(path, folder, rest))
      fd = ::openat(folder.Get(), rest.c_str(), pFlags);
  }
  if (fd < 0)
    return PathError(errno, pPath);
  pFd = TFileDescriptor(fd);
  return {};
}

} // namespace

// Tries to read without touching the access time. The kernel refuses O_NOATIME with EPERM for
// files of other owners, hence the second attempt without it.
TLastError OpenForReading(std::string_view pPath, TFileDescriptor& pFd) {
  pFd.Close();
  if (pPath.empty())
    return PathError(ENOENT, pPath);
  TLastError error = OpenWithFlags(pPath, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOATIME, pFd);
  if (error.Errno == EPERM) // O_NOATIME needs ownership or CAP_FOWNER
    error = OpenWithFlags(pPath, O_RDONLY | O_CLOEXEC | O_NOCTTY, pFd);
  return error;
}

TLastError OpenPlainFileForReading(std::string_view pPath, TFileDescriptor& pFd, int64_t* pSize) {
  pFd.Close();
  if (pPath.empty())
    return PathError(ENOENT, pPath);
  // No link is followed at the end and nothing waits for a writer: what is
  // opened is checked below, and only a plain file is kept.
  constexpr int cFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  TLastError error = OpenWithFlags(pPath, cFlags | O_NOATIME, pFd);
  if (error.Errno == EPERM) // O_NOATIME needs ownership or CAP_FOWNER
    error = OpenWithFlags(pPath, cFlags, pFd);
  if (error.Failed())
    return error;
  // Checks the descriptor rather than the path, so the answer concerns the very object that was
  // opened even if the name has since been given to another file.
  struct stat info {};
  if (::fstat(pFd.Get(), &info) != 0) {
    // The error is built before Close, which may change errno.
    error = PathError(errno, pPath);
    pFd.Close();
    return error;
  }
  if (!S_ISREG(info.st_mode)) {
    pFd.Close();
    return {ERROR_NOT_SUPPORTED, S_ISDIR(info.st_mode) ? EISDIR : EINVAL};
  }
  if (pSize)
    *pSize = static_cast<int64_t>(info.st_size);
  return {};
}

// Needs an existing file, as O_CREAT is absent. O_APPEND puts each write at the current end, and
// O_RDWR lets the caller read the existing content as well.
TLastError OpenForAppending(std::string_view pPath, TFileDescriptor& pFd) {
  return OpenWithFlags(pPath, O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY, pFd);
}

// Neither creates nor truncates: old content stays until overwritten. O_NONBLOCK keeps the open
// from hanging on a pipe without a reader; it fails instead.
TLastError OpenForWriting(std::string_view pPath, TFileDescriptor& pFd) {
  return OpenWithFlags(pPath, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, pFd);
}

// O_PATH yields a handle for status queries and as a base for the At functions, not for reading or
// writing. With O_NOFOLLOW a link at the end is opened itself.
TLastError OpenPath(std::string_view pPath, TFileDescriptor& pFd) {
  return OpenWithFlags(pPath, O_PATH | O_NOFOLLOW | O_CLOEXEC, pFd);
}

// Without O_EXCL and O_TRUNC an existing file keeps its content and counts as success, provided it
// may be opened for writing. The umask narrows the 0666.
TLastError CreateFileIfMissing(std::string_view pPath) {
  int fd = ::open(ZeroTerminated(pPath).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0)
    return PathError(errno, pPath);
  ::close(fd);
  return {};
}

TLastError CheckFolderWritable(std::string_view pFolder) {
  const std::string folder = pFolder.empty() ? std::string(".") : std::string(pFolder);
  // Adding an entry to a folder takes both write and search permission. AT_EACCESS tests the
  // effective user, which is the one later file operations run as; plain access checks use the
  // real user.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return PathError(errno, pFolder);
  return {};
}

TLastError OpenDirectory(std::string_view pPath, TFileDescriptor& pFd) {
  pFd.Close();
  if (pPath.empty())
    return PathError(ENOENT, pPath);
  return OpenWithFlags(pPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, pFd);
}

// Unlike OpenDirectory this refuses a link as the last component, so a walk down a tree does not
// leave it through a link.
TLastError OpenDirectoryAt(int pDirFd, const char* pName, TFileDescriptor& pFd) {
  pFd.Close();
  int fd = ::openat(pDirFd, pName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    int error = errno;
    // Relative to AT_FDCWD the name is an ordinary path and gets the path-aware translation;
    // inside an open folder the plain one is used. MakeDirectoryAt and CreateNewFileAt choose the
    // same way.
    return pDirFd == AT_FDCWD ? PathError(error, pName) : TLastError{ErrorFromErrno(error), error};
  }
  pFd = TFileDescriptor(fd);
  return {};
}

// Reads from the descriptor's current position and appends, so earlier content of pData stays.
// After a failure pData also holds what was read until then.
TLastError ReadToEnd(int pFd, std::string& pData) {
  std::array<char, 65536> chunk;
  for (;;) {
    ssize_t got = ::read(pFd, chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return TLastError::FromErrno(errno);
    }
    if (got == 0)
      return {};
    pData.append(chunk.data(), static_cast<size_t>(got));
  }
}

// Uses pread, so the descriptor's position does not move. Reaching the end of the file is no
// error: 100 bytes asked at offset 950 of a 1000-byte file succeed with pRead at 50. Callers must
// therefore compare pRead with pCount.
TLastError ReadAt(int pFd, uint64_t pOffset, void* pBuffer, size_t pCount, size_t& pRead) noexcept {
  auto* target = static_cast<char*>(pBuffer);
  pRead = 0;
  while (pRead < pCount) {
    ssize_t got = ::pread(pFd, target + pRead, pCount - pRead, static_cast<off_t>(pOffset + pRead));
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return TLastError::FromErrno(errno);
    }
    if (got == 0)
      break;
    pRead += static_cast<size_t>(got);
  }
  return {};
}

TLastError ReadAt(int pFd, uint64_t pOffset, size_t pCount, std::string& pData) {
  pData.assign(pCount, '\0');
  size_t done = 0;
  if (TLastError error = ReadAt(pFd, pOffset, pData.data(), pCount, done); error.Failed()) {
    pData.clear();
    return error;
  }
  // Cuts off the zero filling that lies beyond the end of the file, so the string's size is the
  // number of bytes read.
  pData.resize(done);
  return {};
}

// write() may take only part of the data: if 4 of 10 bytes are taken, the view shrinks to the
// other 6 and the loop goes on. After an error the part already written stays in the file.
TLastError WriteAll(int pFd, std::string_view pData) {
  while (!pData.empty()) {
    ssize_t written = ::write(pFd, pData.data(), pData.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return TLastError::FromErrno(errno);
    }
    // A write that takes nothing would repeat for ever; the device is full
    // or broken.
    if (written == 0)
      return TLastError::FromErrno(EIO);
    pData.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

TLastError WriteAllAt(int pFd, uint64_t pOffset, std::string_view pData) {
  while (!pData.empty()) {
    ssize_t written = ::pwrite(pFd, pData.data(), pData.size(), static_cast<off_t>(pOffset));
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return TLastError::FromErrno(errno);
    }
    if (written == 0)
      return TLastError::FromErrno(EIO);
    pData.remove_prefix(static_cast<size_t>(written));
    // The offset advances together with the view; otherwise the rest of a partial write would
    // overwrite its beginning.
    pOffset += static_cast<uint64_t>(written);
  }
  return {};
}

// Returns one entry per call and refills the buffer when the last batch is used up. False means
// either the end or a failure, and only pError tells them apart.
bool TDirectoryReader::Next(TDirectoryEntry& pEntry, TLastError& pError) {
  pError = {};
  for (;;) {
    if (fPos >= fFill) {
      if (fBuffer.empty())
        fBuffer.resize(32768);
      ssize_t got = ::getdents64(fDirFd, fBuffer.data(), fBuffer.size());
      if (got < 0) {
        if (errno == EINTR)
          continue;
        pError = TLastError::FromErrno(errno);
        return false;
      }
      if (got == 0)
        return false;
      fPos = 0;
      fFill = static_cast<size_t>(got);
    }
    // The kernel's record: inode, offset, record length, type, name.
    const char* record = fBuffer.data() + fPos;
    unsigned short recordLength = 0;
    // Copied rather than read through a pointer cast, since a char buffer promises no alignment
    // for the field.
    std::memcpy(&recordLength, record + offsetof(struct dirent64, d_reclen), sizeof recordLength);
    unsigned char type = static_cast<unsigned char>(record[offsetof(struct dirent64, d_type)]);
    const char* name = record + offsetof(struct dirent64, d_name);
    // Advances before the check for "." and "..", so that skipping them cannot read the same
    // record again. Records vary in length with their names.
    fPos += recordLength;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
      continue;
    pEntry.Name.assign(name);
    // Some file systems report DT_UNKNOWN here, so a caller that depends on the type must be ready
    // to query the status.
    pEntry.Type = type;
    return true;
  }
}

TLastError SetFileTimesOfPath(std::string_view pPath, std::optional<int64_t> pLastAccess,
                              std::optional<int64_t> pLastWrite) {
  const auto toTimespec = [](std::optional<int64_t> pTime) {
    struct timespec value {};
    if (!pTime) {
      // UTIME_OMIT leaves this timestamp unchanged, so one time can be set without reading and
      // rewriting the other.
      value.tv_nsec = UTIME_OMIT;
      return value;
    }
    constexpr int64_t kEpochDelta = 11'644'473'600;
    int64_t ticks = *pTime;
    // Reverses FileTimeFromUnix: 116,444,736,010,000,005 ticks give second 1, and the remaining 5
    // ticks give 500 ns.
    value.tv_sec = ticks / 10'000'000 - kEpochDelta;
    value.tv_nsec = (ticks % 10'000'000) * 100;
    return value;
  };
  const struct timespec times[2] = {toTimespec(pLastAccess), toTimespec(pLastWrite)};
  if (utimensat(AT_FDCWD, ZeroTerminated(pPath).c_str(), times, 0) != 0)
    return PathError(errno, pPath);
  return {};
}

// Creates the file in the target's own folder, because a rename can replace a file only within one
// file system. The caller must rename or remove pTempName afterwards.
TLastError CreateTemporaryBeside(int pDirFd, std::string_view pName, int pAccess,
                                 TFileDescriptor& pFd, std::string& pTempName) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint32_t random = 0;
    if (getrandom(&random, sizeof random, 0) != sizeof random)
      random = static_cast<uint32_t>(std::random_device{}());
    // Cutting the name to 200 bytes keeps the result at 214 at most, below the usual limit of 255.
    // For "a.txt" and the number 0x1f the name is ".a.txt.tmp-0000001f".
    pTempName = fmt::format(".{}.tmp-{:08x}", pName.substr(0, 200), random);
    const int fd =
        ::openat(pDirFd, pTempName.c_str(),
                 (pAccess & O_ACCMODE) | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      pFd = TFileDescriptor(fd);
      return {};
    }
    if (errno != EEXIST)
      return TLastError::FromErrno(errno);
  }
  return TLastError::FromErrno(EEXIST);
}

// Writes a complete new file beside the target and renames it over the old one, so readers see
// either the old or the new content, never a part. A failure up to and including the rename
// removes the temporary file and leaves the target as it was.
TLastError ReplaceFileAtomically(std::string_view pPath, std::string_view pData) {
  std::string target(pPath);
  struct stat existing {};
  bool exists = false;
  if (::lstat(target.c_str(), &existing) == 0) {
    if (S_ISLNK(existing.st_mode)) {
      // Write through the link: replacing the link by a file would lose it.
      if (char* resolved = ::realpath(target.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
        exists = ::stat(target.c_str(), &existing) == 0;
      }
    } else {
      exists = true;
    }
    if (exists && S_ISDIR(existing.st_mode))
      return PathError(EISDIR, pPath);
  }
  while (target.size() > 1 && target.back() == '/')
    target.pop_back();
  size_t slash = target.rfind('/');
  // "dir/file" gives folder "dir", "/file" gives "/", and a bare "file" gives ".", so the
  // temporary file lands beside the target in each case.
  const std::string folder =
      slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);

  TFileDescriptor dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd.IsValid())
    return PathError(errno, target);

  std::string tempName;
  TFileDescriptor tempFd;
  if (TLastError error = CreateTemporaryBeside(dirFd.Get(), name, O_WRONLY, tempFd, tempName);
      error.Failed())
    return PathError(error.Errno, pPath);

  // Takes the error by value, so it is already built when closing and unlinking change errno.
  const auto fail = [&](TLastError pError) {
    tempFd.Close();
    ::unlinkat(dirFd.Get(), tempName.c_str(), 0);
    return pError;
  };
  if (exists) {
    // The new file takes the old one's owner where the process may give it
    // (a program run as root must not take a user's file away from them).
    if ((existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) &&
        ::fchown(tempFd.Get(), existing.st_uid, existing.st_gid) != 0)
      ::fchown(tempFd.Get(), static_cast<uid_t>(-1), existing.st_gid);
    // The mode comes after the owner because a change of owner can clear the set-user and
    // set-group bits.
    if (::fchmod(tempFd.Get(), existing.st_mode & 07777) != 0)
      return fail(PathError(errno, pPath));
  }
  if (TLastError error = WriteAll(tempFd.Get(), pData); error.Failed())
    return fail(error);
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on a file with incomplete content.
  if (::fsync(tempFd.Get()) != 0)
    return fail(TLastError::FromErrno(errno));
  // Closed by hand because some file systems report a late write error only here. Release gives up
  // ownership first, so the descriptor is not closed twice.
  if (::close(tempFd.Release()) != 0)
    return fail(TLastError::FromErrno(errno));
  if (::renameat(dirFd.Get(), tempName.c_str(), dirFd.Get(), name.c_str()) != 0)
    return fail(PathError(errno, pPath));
  // The rename is durable only once the folder itself is on disk.
  if (::fsync(dirFd.Get()) != 0 && errno != EINVAL)
    return TLastError::FromErrno(errno);
  return {};
}

// The mask drops the file type bits, so a Mode taken from TFileStatus can be passed as it is:
// 0100644 becomes 0644. A link is followed to its target.
TLastError ChangeMode(std::string_view pPath, uint32_t pMode) {
  if (::chmod(ZeroTerminated(pPath).c_str(), pMode & 07777) != 0)
    return PathError(errno, pPath);
  return {};
}

TLastError ChangeModeAt(int pDirFd, const char* pName, uint32_t pMode) {
  if (::fchmodat(pDirFd, pName, pMode & 07777, AT_SYMLINK_NOFOLLOW) != 0) {
    int error = errno;
    return {ErrorFromErrno(error), error};
  }
  return {};
}

TLastError MakeDirectory(std::string_view pPath, uint32_t pMode) {
  if (::mkdir(ZeroTerminated(pPath).c_str(), pMode) != 0)
    return PathError(errno, pPath);
  return {};
}

TLastError MakeDirectoryAt(int pDirFd, const char* pName, uint32_t pMode) {
  if (::mkdirat(pDirFd, pName, pMode) != 0) {
    int error = errno;
    return pDirFd == AT_FDCWD ? PathError(error, pName) : TLastError{ErrorFromErrno(error), error};
  }
  return {};
}

// Succeeds only if the name did not exist, even as a dangling link, so the caller knows the file
// is its own creation.
TLastError CreateNewFileAt(int pDirFd, const char* pName, uint32_t pMode, TFileDescriptor& pFd) {
  pFd.Close();
  int fd = ::openat(pDirFd, pName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                    pMode);
  if (fd < 0) {
    int error = errno;
    // Set explicitly so that a clash of names yields this code whatever the general errno
    // translation gives.
    if (error == EEXIST)
      return {ERROR_FILE_EXISTS, error};
    return pDirFd == AT_FDCWD ? PathError(error, pName) : TLastError{ErrorFromErrno(error), error};
  }
  pFd = TFileDescriptor(fd);
  return {};
}

// rmdir refuses a link with ENOTDIR even when it points to a folder. In that case the link itself
// is removed and its target stays untouched.
TLastError RemoveDirectory(std::string_view pPath) {
  const std::string path = ZeroTerminated(pPath);
  if (::rmdir(path.c_str()) == 0)
    return {};
  int error = errno;
  struct stat info {};
  if (error == ENOTDIR && ::lstat(path.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) {
      if (::unlink(path.c_str()) == 0)
        return {};
      return PathError(errno, pPath);
    }
    // Not a folder: the path exists, so "path not found" would be wrong.
    return {ERROR_DIRECTORY, ENOTDIR};
  }
  return PathError(error, pPath);
}

TLastError RemoveFile(std::string_view pPath) {
  if (::unlink(ZeroTerminated(pPath).c_str()) != 0)
    return PathError(errno, pPath);
  return {};
}

// unlinkat needs AT_REMOVEDIR for folders and refuses them without it, so pFolder must match the
// entry. A link to a folder counts as a non-folder.
TLastError RemoveEntryAt(int pDirFd, const char* pName, bool pFolder) {
  if (::unlinkat(pDirFd, pName, pFolder ? AT_REMOVEDIR : 0) != 0) {
    int error = errno;
    return {ErrorFromErrno(error), error};
  }
  return {};
}

std::string LocalHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the buffer holds keeps the last zero in place, so the name is
  // terminated even if it was cut.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == 0)
    return "localhost";
  return name;
}

TLastError ChangeOwner(std::string_view pPath, uid_t pOwner, gid_t pGroup) {
  if (::chown(ZeroTerminated(pPath).c_str(), pOwner, pGroup) != 0)
    return PathError(errno, pPath);
  return {};
}

std::string UserSidText(uid_t pUid) {
  return fmt::format("S-1-22-1-{}", pUid);
}
std::string GroupSidText(gid_t pGid) {
  return fmt::format("S-1-22-2-{}", pGid);
}

// Accepts only the user form written by UserSidText, so "S-1-22-1-1000" gives 1000, while a group
// SID or a bare prefix is refused. pUid is set only on success.
bool UidFromSidText(std::string_view pSid, uid_t& pUid) {
  constexpr std::string_view kPrefix = "S-1-22-1-";
  if (pSid.size() <= kPrefix.size() || pSid.substr(0, kPrefix.size()) != kPrefix)
    return false;
  uint64_t value = 0;
  for (char c : pSid.substr(kPrefix.size())) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so the 64-bit value cannot overflow however long the text is;
    // 4294967296 is the first number refused.
    if (value > UINT32_MAX)
      return false;
  }
  pUid = static_cast<uid_t>(value);
  return true;
}

// An empty string means that no name was found, so callers can fall back to the number or the SID
// text.
std::string UserNameOfUid(uid_t pUid) {
  TPosixUser user;
  return LookupUserById(static_cast<uint32_t>(pUid), user) == ERROR_SUCCESS ? user.Name
                                                                            : std::string();
}

bool UidOfUserName(std::string_view pName, uid_t& pUid) {
  TPosixUser user;
  if (LookupUserByName(pName, user) != ERROR_SUCCESS)
    return false;
  pUid = static_cast<uid_t>(user.Uid);
  return true;
}

bool IsMountPoint(std::string_view pPath) {
  std::string path(pPath);
  // With a trailing slash the kernel would follow a link despite AT_SYMLINK_NOFOLLOW, and a link
  // to a mount point would pass for one.
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  if (path == "/")
    return true;
  struct statx stx {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &stx) != 0 ||
      !S_ISDIR(stx.stx_mode))
    return false;
  // If the mask has the bit, the kernel's answer is final, also when it says no; only otherwise is
  // the parent compared.
  if (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
    return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  // Older kernels: a mount root lies on another device than its parent, or
  // is its own parent.
  struct statx parent {};
  if (statx(AT_FDCWD, (path + "/..").c_str(), 0, STATX_BASIC_STATS, &parent) != 0)
    return false;
  return parent.stx_dev_major != stx.stx_dev_major || parent.stx_dev_minor != stx.stx_dev_minor ||
         parent.stx_ino == stx.stx_ino;
}

bool IsOnNetworkFileSystem(std::string_view pPath) {
  int64_t type = 0;
  if (!StatfsType(pPath, type))
    return false;
  // Compares the low 32 bits only. Where f_type is a signed 32-bit field, a value such as
  // 0xFF534D42 is negative and gets sign-extended when widened; the cast restores it.
  switch (static_cast<uint32_t>(type)) {
  case NFS_SUPER_MAGIC:
  case SMB_SUPER_MAGIC:
  case 0xFF534D42u: // CIFS
  case 0xFE534D42u: // SMB2
  case AFS_SUPER_MAGIC:
  case CODA_SUPER_MAGIC:
  case NCP_SUPER_MAGIC:
  case V9FS_MAGIC:
  case 0x00C36400u: // Ceph
    return true;
  default:
    return false;
  }
}

bool IsOnOpticalDiscFileSystem(std::string_view pPath) {
  int64_t type = 0;
  if (!StatfsType(pPath, type))
    return false;
  return static_cast<uint32_t>(type) == ISOFS_SUPER_MAGIC ||
         static_cast<uint32_t>(type) == UDF_SUPER_MAGIC;
}

// Asks whether a write lock on the whole file could be placed, without placing it. A write lock
// conflicts with read and write locks alike, but not with those held through this same open file.
// A failed query counts as no conflict.
bool HasConflictingLock(int pFd) {
  // The zero fill matters, since the F_OFD commands require l_pid to be 0.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // A length of 0 means up to the end of the file, however far it grows.
  lock.l_len = 0;
  if (::fcntl(pFd, F_OFD_GETLK, &lock) != 0)
    return false;
  // The kernel overwrites the structure with a conflicting lock, or sets only l_type to F_UNLCK if
  // there is none.
  return lock.l_type != F_UNLCK;
}

} // namespace norvane
