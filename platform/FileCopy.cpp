#include "platform/FileCopy.h"

#include "platform/FileMetadata.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <strings.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace norvane {

namespace {

constexpr size_t kChunk = 1 << 20;
constexpr std::string_view kUserPrefix = "user.";
constexpr std::string_view kAccessAclName = "system.posix_acl_access";

std::string FolderOf(std::string_view pPath) {
  const size_t slash = pPath.rfind('/');
  if (slash == std::string_view::npos)
    return ".";
  if (slash == 0)
    return "/";
  return std::string(pPath.substr(0, slash));
}

std::string NameOf(std::string_view pPath) {
  const size_t slash = pPath.rfind('/');
  return std::string(slash == std::string_view::npos ? pPath : pPath.substr(slash + 1));
}

// A name for a temporary entry beside pTarget: hidden, marked, so a crash
// leaves something recognisable, and short whatever the target's name, so
// a target of the longest name the file system takes has one too.
std::string TemporaryNameBeside(std::string_view pTarget) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string folder = FolderOf(pTarget);
  if (folder != "/")
    folder += '/';
  return folder + ".norvane-" + std::to_string(random() % 1000000000ULL);
}

// A temporary file beside pTarget, created exclusively with pMode (under
// the umask): never more open to others than the source it copies.
TLastError CreateTemporaryBeside(std::string_view pTarget, mode_t pMode, TFileDescriptor& pFd,
                                 std::string& pPath) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    pPath = TemporaryNameBeside(pTarget);
    const int fd = ::open(pPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, pMode);
    if (fd >= 0) {
      pFd = TFileDescriptor(fd);
      return {};
    }
    if (errno != EEXIST)
      return PathError(errno, pTarget);
  }
  return TLastError::FromErrno(EEXIST);
}

// An unlinked file is named through /proc/self/fd, which needs no privilege
// (AT_EMPTY_PATH would need CAP_DAC_READ_SEARCH); without /proc mounted the
// copies take temporary names instead.
bool CanNameUnnamedFiles() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

// A new file without a name in the folder of pTarget (O_TMPFILE). False in
// pMade where the file system has no such files; an error for a missing
// folder and every other failure.
TLastError CreateUnnamedBeside(std::string_view pTarget, mode_t pMode, TFileDescriptor& pFd,
                               bool& pMade) {
  pMade = false;
  if (!CanNameUnnamedFiles())
    return {};
  const int fd = ::open(FolderOf(pTarget).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, pMode);
  if (fd >= 0) {
    pFd = TFileDescriptor(fd);
    pMade = true;
    return {};
  }
  // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without.
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
    return {};
  return PathError(errno, pTarget);
}

// The most one system call copies of a file: between two pieces the copy
// reports its bytes and may be cancelled, so Cancel answers within a piece
// even on a slow disk, while the calls stay too few to count.
constexpr size_t kPiece = kChunk * 4;

// The caller's hooks of one copy of a file of Size bytes: told of each
// piece written, asked between pieces whether to stop. A file whose last
// piece is written is complete: it is never cancelled then.
struct TPieceHooks {
  const TCopyProgress& Written;
  const std::function<bool()>& Cancelled;
  const uint64_t Size;

  // Tells Written of pBytes more copied, up to the offset pReached; false
  // when the copy is to stop before its next piece.
  bool Copied(uint64_t pBytes, uint64_t pReached) const {
    if (Written && pBytes > 0)
      Written(pBytes);
    return pReached >= Size || !Cancelled || !Cancelled();
  }
};

TLastError CancelledError() { return TLastError::FromCode(ERROR_CANCELLED); }

TLastError CopyDataReadWrite(int pFrom, int pTo, const TPieceHooks& pHooks) {
  std::vector<char> buffer(kChunk);
  for (uint64_t copied = 0;;) {
    const ssize_t got = ::read(pFrom, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return TLastError::FromErrno(errno);
    }
    if (got == 0)
      return {};
    if (TLastError error = WriteAll(pTo, std::string_view(buffer.data(), static_cast<size_t>(got)));
        error.Failed())
      return error;
    copied += static_cast<uint64_t>(got);
    if (!pHooks.Copied(static_cast<uint64_t>(got), copied))
      return CancelledError();
  }
}

// Copies [pStart, pEnd) of pFrom to the same offsets of pTo: copy_file_range,
// or pread/pwrite where the kernel cannot.
TLastError CopyRange(int pFrom, int pTo, off_t pStart, off_t pEnd, const TPieceHooks& pHooks) {
  off_t in = pStart;
  off_t out = pStart;
  bool readWrite = false;
  std::vector<char> buffer;
  while (in < pEnd) {
    const size_t want = static_cast<size_t>(std::min<off_t>(pEnd - in, off_t(kPiece)));
    if (!readWrite) {
      const ssize_t got = ::copy_file_range(pFrom, &in, pTo, &out, want, 0);
      if (got > 0) {
        if (!pHooks.Copied(static_cast<uint64_t>(got), static_cast<uint64_t>(in)))
          return CancelledError();
        continue;
      }
      if (got == 0)
        return {}; // the file shrank meanwhile
      if (errno == EINTR)
        continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
          errno != EPERM)
        return TLastError::FromErrno(errno);
      readWrite = true;
      buffer.resize(kChunk);
    }
    const ssize_t got = ::pread(pFrom, buffer.data(), std::min(want, buffer.size()), in);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return TLastError::FromErrno(errno);
    if (got == 0)
      return {};
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::pwrite(pTo, buffer.data() + done, static_cast<size_t>(got - done),
                                   out + done);
      if (put < 0 && errno == EINTR)
        continue;
      if (put < 0)
        return TLastError::FromErrno(errno);
      done += put;
    }
    in += got;
    out += got;
    if (!pHooks.Copied(static_cast<uint64_t>(got), static_cast<uint64_t>(in)))
      return CancelledError();
  }
  return {};
}

// A sparse file (fewer blocks than its size needs): only its data segments
// are copied (SEEK_DATA / SEEK_HOLE) and the holes stay holes, as cp keeps
// them. False in pHandled where the file system cannot tell its holes.
TLastError CopySparseData(int pFrom, const struct stat& pStatus, int pTo, bool& pHandled,
                          const TPieceHooks& pHooks) {
  pHandled = false;
  if (!S_ISREG(pStatus.st_mode) || pStatus.st_blocks * 512 >= pStatus.st_size)
    return {};
  const off_t end = pStatus.st_size;
  off_t position = 0;
  while (position < end) {
    const off_t data = ::lseek(pFrom, position, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO)
        break; // a hole up to the end
      if (position == 0)
        return {};
      return TLastError::FromErrno(errno);
    }
    pHandled = true;
    off_t hole = ::lseek(pFrom, data, SEEK_HOLE);
    if (hole < 0 || hole > end)
      hole = end;
    if (TLastError error = CopyRange(pFrom, pTo, data, hole, pHooks); error.Failed())
      return error;
    position = hole;
  }
  pHandled = true;
  if (::ftruncate(pTo, end) != 0)
    return TLastError::FromErrno(errno);
  return {};
}

TLastError CopyData(int pFrom, const struct stat& pStatus, int pTo, const TPieceHooks& pHooks) {
  // A clone shares the blocks where the file system can (btrfs, XFS), as cp
  // does first; holes stay holes. It is instant, so it is never cut into
  // pieces. Anything else copies.
  if (pStatus.st_size > 0 && ::ioctl(pTo, FICLONE, pFrom) == 0) {
    if (pHooks.Written)
      pHooks.Written(static_cast<uint64_t>(pStatus.st_size));
    return {};
  }
  bool sparse = false;
  if (TLastError error = CopySparseData(pFrom, pStatus, pTo, sparse, pHooks);
      error.Failed() || sparse)
    return error;
  uint64_t copied = 0;
  for (;;) {
    const ssize_t got = ::copy_file_range(pFrom, nullptr, pTo, nullptr, kPiece, 0);
    if (got > 0) {
      copied += static_cast<uint64_t>(got);
      if (!pHooks.Copied(static_cast<uint64_t>(got), copied))
        return CancelledError();
      continue;
    }
    if (got == 0) {
      // Pseudo files report a size of 0 and copy nothing: read them instead.
      if (copied == 0)
        return CopyDataReadWrite(pFrom, pTo, pHooks);
      return {};
    }
    if (errno == EINTR)
      continue;
    if (copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                        errno == EOPNOTSUPP || errno == EBADF || errno == EPERM))
      return CopyDataReadWrite(pFrom, pTo, pHooks);
    return TLastError::FromErrno(errno);
  }
}

// Carries the named streams (pStreams) and the access ACL (pAcl) over. A
// target that cannot hold extended attributes loses nothing the caller
// asked to keep except those; that is the file system's limit, not a
// failure.
TLastError CopyAttributes(int pFrom, int pTo, bool pStreams, bool pAcl) {
  std::string names;
  if (TLastError error = ListAttributeNamesOfDescriptor(pFrom, names); error.Failed())
    return error;
  size_t pos = 0;
  std::string value;
  while (pos < names.size()) {
    size_t end = names.find('\0', pos);
    if (end == std::string::npos)
      end = names.size();
    const std::string name = names.substr(pos, end - pos);
    pos = end + 1;
    const bool stream = name.compare(0, kUserPrefix.size(), kUserPrefix) == 0;
    if (!(pStreams && stream) && !(pAcl && name == kAccessAclName))
      continue;
    const ssize_t size = ::fgetxattr(pFrom, name.c_str(), nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA)
        continue;
      return TLastError::FromErrno(errno);
    }
    value.resize(static_cast<size_t>(size));
    const ssize_t got =
        size == 0 ? 0 : ::fgetxattr(pFrom, name.c_str(), value.data(), value.size());
    if (got < 0)
      return TLastError::FromErrno(errno);
    if (::fsetxattr(pTo, name.c_str(), value.data(), static_cast<size_t>(got), 0) != 0 &&
        errno != ENOTSUP && errno != EOPNOTSUPP)
      return TLastError::FromErrno(errno);
  }
  return {};
}

// Reads up to pBuffer.size() bytes at pOffset (less only at the end).
TLastError ReadChunk(int pFd, uint64_t pOffset, std::vector<char>& pBuffer, size_t& pGot) {
  return ReadAt(pFd, pOffset, pBuffer.data(), pBuffer.size(), pGot);
}

TLastError CompareDescriptors(int pFirst, int pSecond, bool& pEqual) {
  pEqual = false;
  std::vector<char> a(kChunk);
  std::vector<char> b(kChunk);
  for (uint64_t offset = 0;;) {
    size_t gotA = 0;
    size_t gotB = 0;
    if (TLastError error = ReadChunk(pFirst, offset, a, gotA); error.Failed())
      return error;
    if (TLastError error = ReadChunk(pSecond, offset, b, gotB); error.Failed())
      return error;
    if (gotA != gotB || std::memcmp(a.data(), b.data(), gotA) != 0)
      return {};
    if (gotA < a.size()) {
      pEqual = true;
      return {};
    }
    offset += gotA;
  }
}

// Puts a finished temporary entry in place. pNoReplace never replaces an
// existing target (RenameNoReplace).
TLastError Commit(const std::string& pTemporary, std::string_view pTarget, bool pNoReplace,
                  uint32_t pExistsCode) {
  const std::string target(pTarget);
  if (!pNoReplace) {
    if (::rename(pTemporary.c_str(), target.c_str()) != 0)
      return PathError(errno, pTarget);
    return {};
  }
  TLastError error = RenameNoReplace(pTemporary, pTarget);
  if (error.Code == ERROR_ALREADY_EXISTS)
    return {pExistsCode, EEXIST};
  return error;
}

// Gives the unnamed file pFd the name pTarget, never replacing an entry.
TLastError LinkUnnamed(int pFd, std::string_view pTarget, uint32_t pExistsCode) {
  const std::string self = "/proc/self/fd/" + std::to_string(pFd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, std::string(pTarget).c_str(),
               AT_SYMLINK_FOLLOW) == 0)
    return {};
  if (errno == EEXIST)
    return {pExistsCode, EEXIST};
  return PathError(errno, pTarget);
}

struct TCopyJob {
  bool NoReplace = false;
  uint32_t ExistsCode = ERROR_FILE_EXISTS;
  bool Sync = false;
  bool Verify = false;
  bool KeepOwnerAndAcl = false;
  bool KeepMode = true;
  bool KeepTimes = true;
  bool KeepNamedStreams = true;
  TCopyProgress OnWritten;
  std::function<bool()> Cancelled;
};

// The error of a new file's name that was taken: pExistsCode, or for a
// folder (or a link to one) ERROR_ACCESS_DENIED as a copy onto a folder
// gives.
TLastError TakenNameError(std::string_view pTarget, uint32_t pExistsCode) {
  struct stat state {};
  if (::stat(std::string(pTarget).c_str(), &state) == 0 && S_ISDIR(state.st_mode))
    return {ERROR_ACCESS_DENIED, EISDIR};
  return {pExistsCode, EEXIST};
}

// Copies the open regular file pFrom into a new file and gives it the name
// pTarget. Without replacing, a plain copy creates pTarget itself with
// O_EXCL, as cp does: the create is the no-clobber check, and a failure
// removes the file it made. A durable copy (Sync, the copy of a move) is
// made unnamed and linked into place only when complete, so not even a
// crash leaves a part of it under the name. Replacing writes a temporary
// file beside the target that is renamed over it.
TLastError CopyOpenFile(int pFrom, const struct stat& pFromStatus, std::string_view pTarget,
                        const TCopyJob& pJob) {
  const mode_t mode = pFromStatus.st_mode & 0777;
  const std::string target(pTarget);
  TFileDescriptor to;
  std::string temporary;
  bool unnamed = false;
  bool direct = false;
  if (pJob.NoReplace && !pJob.Sync) {
    const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
      return errno == EEXIST ? TakenNameError(pTarget, pJob.ExistsCode) : PathError(errno, pTarget);
    to = TFileDescriptor(fd);
    direct = true;
  } else if (pJob.NoReplace) {
    if (TLastError error = CreateUnnamedBeside(pTarget, mode, to, unnamed); error.Failed())
      return error;
  }
  if (!direct && !unnamed)
    if (TLastError error = CreateTemporaryBeside(pTarget, mode, to, temporary); error.Failed())
      return error;
  const auto fail = [&](TLastError pError) {
    to.Close();
    if (direct)
      ::unlink(target.c_str());
    else if (!unnamed)
      ::unlink(temporary.c_str());
    return pError;
  };
  if (TLastError error =
          CopyData(pFrom, pFromStatus, to.Get(),
                   TPieceHooks{pJob.OnWritten, pJob.Cancelled,
                               static_cast<uint64_t>(std::max<off_t>(pFromStatus.st_size, 0))});
      error.Failed())
    return fail(error);
  if (pJob.Verify) {
    // Before the times are set: reading back must not move them.
    bool equal = false;
    if (TLastError error = CompareDescriptors(pFrom, to.Get(), equal); error.Failed())
      return fail(error);
    if (!equal)
      return fail(TLastError::FromCode(ERROR_FILE_INVALID));
  }
  if (pJob.KeepOwnerAndAcl && ::fchown(to.Get(), pFromStatus.st_uid, pFromStatus.st_gid) != 0 &&
      errno != EPERM)
    return fail(TLastError::FromErrno(errno));
  // After the owner: a change of owner clears the set-id bits.
  if (pJob.KeepMode && ::fchmod(to.Get(), pFromStatus.st_mode & 07777) != 0)
    return fail(TLastError::FromErrno(errno));
  if (pJob.KeepNamedStreams || pJob.KeepOwnerAndAcl)
    if (TLastError error =
            CopyAttributes(pFrom, to.Get(), pJob.KeepNamedStreams, pJob.KeepOwnerAndAcl);
        error.Failed())
      return fail(error);
  if (pJob.KeepTimes) {
    const struct timespec times[2] = {pFromStatus.st_atim, pFromStatus.st_mtim};
    if (::futimens(to.Get(), times) != 0)
      return fail(TLastError::FromErrno(errno));
  }
  if (pJob.Sync && ::fsync(to.Get()) != 0)
    return fail(TLastError::FromErrno(errno));
  if (direct) {
    if (::close(to.Release()) != 0)
      return fail(TLastError::FromErrno(errno));
  } else if (unnamed) {
    // The file exists only while it is open: it is named first, and a
    // failed close takes the name away again (the file was new and ours).
    if (TLastError error = LinkUnnamed(to.Get(), pTarget, pJob.ExistsCode); error.Failed())
      return fail(error.Code == pJob.ExistsCode ? TakenNameError(pTarget, pJob.ExistsCode)
                                                : error);
    if (::close(to.Release()) != 0) {
      const TLastError error = TLastError::FromErrno(errno);
      ::unlink(target.c_str());
      return error;
    }
  } else {
    if (::close(to.Release()) != 0)
      return fail(TLastError::FromErrno(errno));
    if (TLastError error = Commit(temporary, pTarget, pJob.NoReplace, pJob.ExistsCode);
        error.Failed()) {
      ::unlink(temporary.c_str());
      return error;
    }
  }
  if (pJob.Sync) {
    TFileDescriptor folder(::open(FolderOf(pTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.IsValid())
      ::fsync(folder.Get());
  }
  return {};
}

// Whether pSource, which names the same file as pTarget, is a name of its
// own (another hard link) rather than the same entry reached another way
// (a link to its folder, "//", "..", a bind mount, another letter case where
// the file system ignores case).
bool IsOtherNameOfTheFile(const std::string& pSource, const std::string& pTarget,
                          const struct stat& pSourceStatus) {
  if (S_ISDIR(pSourceStatus.st_mode) || pSourceStatus.st_nlink < 2)
    return false;
  struct stat sourceFolder {}, targetFolder {};
  if (::stat(FolderOf(pSource).c_str(), &sourceFolder) != 0 ||
      ::stat(FolderOf(pTarget).c_str(), &targetFolder) != 0)
    return false;
  if (sourceFolder.st_dev != targetFolder.st_dev || sourceFolder.st_ino != targetFolder.st_ino)
    return true;
  return ::strcasecmp(NameOf(pSource).c_str(), NameOf(pTarget).c_str()) != 0;
}

TLastError MoveAcrossFileSystems(std::string_view pSource, const struct stat& pSourceStatus,
                                 std::string_view pTarget, bool pReplace) {
  if (S_ISDIR(pSourceStatus.st_mode))
    return {ERROR_NOT_SAME_DEVICE, EXDEV};
  const std::string target(pTarget);
  struct stat targetStatus {};
  if (!pReplace && ::lstat(target.c_str(), &targetStatus) == 0)
    return {ERROR_ALREADY_EXISTS, EEXIST};
  // Fail before copying when the source could not be removed afterwards.
  if (TLastError error = CheckFolderWritable(FolderOf(pSource)); error.Failed())
    return error;
  const std::string source(pSource);
  if (S_ISLNK(pSourceStatus.st_mode)) {
    std::string text(PATH_MAX, '\0');
    const ssize_t got = ::readlink(source.c_str(), text.data(), text.size());
    if (got < 0)
      return PathError(errno, pSource);
    text.resize(static_cast<size_t>(got));
    std::string temporary;
    int result = -1;
    for (int attempt = 0; attempt < 16 && result != 0; ++attempt) {
      temporary = TemporaryNameBeside(pTarget);
      result = ::symlink(text.c_str(), temporary.c_str());
      if (result != 0 && errno != EEXIST)
        return PathError(errno, pTarget);
    }
    if (result != 0)
      return TLastError::FromErrno(EEXIST);
    if (TLastError error = Commit(temporary, pTarget, !pReplace, ERROR_ALREADY_EXISTS);
        error.Failed()) {
      ::unlink(temporary.c_str());
      return error;
    }
  } else if (S_ISREG(pSourceStatus.st_mode)) {
    TFileDescriptor from;
    if (TLastError error = OpenForReading(pSource, from); error.Failed())
      return error;
    struct stat fromStatus {};
    if (::fstat(from.Get(), &fromStatus) != 0)
      return TLastError::FromErrno(errno);
    TCopyJob job;
    job.NoReplace = !pReplace;
    job.ExistsCode = ERROR_ALREADY_EXISTS;
    job.Sync = true;
    job.Verify = true;
    job.KeepOwnerAndAcl = true;
    if (TLastError error = CopyOpenFile(from.Get(), fromStatus, pTarget, job); error.Failed())
      return error;
  } else {
    return {ERROR_NOT_SUPPORTED, EXDEV};
  }
  if (::unlink(source.c_str()) != 0)
    return PathError(errno, pSource);
  return {};
}

} // namespace

TLastError CopyFileContent(std::string_view pSource, std::string_view pTarget,
                           const TCopyContentOptions& pOptions) {
  if (pSource.empty())
    return PathError(ENOENT, pSource);
  if (pTarget.empty())
    return PathError(ENOENT, pTarget);
  TFileDescriptor from;
  if (TLastError error = OpenForReading(pSource, from); error.Failed())
    return error;
  struct stat fromStatus {};
  if (::fstat(from.Get(), &fromStatus) != 0)
    return TLastError::FromErrno(errno);
  if (S_ISDIR(fromStatus.st_mode))
    return {ERROR_ACCESS_DENIED, EISDIR};
  if (!S_ISREG(fromStatus.st_mode))
    return {ERROR_NOT_SUPPORTED, EINVAL};
  const std::string target(pTarget);
  struct stat targetStatus {};
  // Without replacing, the create itself finds a taken name: no look-up
  // before it.
  if (!pOptions.FailIfExists && ::lstat(target.c_str(), &targetStatus) == 0) {
    // A link to a folder counts as that folder, as the folder itself does;
    // any other link is an entry like a file: replaced itself, never
    // written through.
    struct stat followed {};
    if (S_ISDIR(targetStatus.st_mode) ||
        (S_ISLNK(targetStatus.st_mode) && ::stat(target.c_str(), &followed) == 0 &&
         S_ISDIR(followed.st_mode)))
      return {ERROR_ACCESS_DENIED, EISDIR};
    if (targetStatus.st_dev == fromStatus.st_dev && targetStatus.st_ino == fromStatus.st_ino)
      return {ERROR_SHARING_VIOLATION, EBUSY}; // a file cannot be copied onto itself
  }
  TCopyJob job;
  job.NoReplace = pOptions.FailIfExists;
  job.ExistsCode = ERROR_FILE_EXISTS;
  job.Sync = pOptions.Sync;
  job.Verify = pOptions.Verify;
  job.KeepOwnerAndAcl = pOptions.KeepOwnerAndAcl;
  job.KeepMode = pOptions.KeepMode;
  job.KeepTimes = pOptions.KeepTimes;
  job.KeepNamedStreams = pOptions.KeepNamedStreams;
  job.OnWritten = pOptions.OnWritten;
  job.Cancelled = pOptions.Cancelled;
  return CopyOpenFile(from.Get(), fromStatus, target, job);
}

TLastError MoveFileEntry(std::string_view pSource, std::string_view pTarget, uint32_t pFlags) {
  if (pSource.empty())
    return PathError(ENOENT, pSource);
  if (pTarget.empty())
    return PathError(ENOENT, pTarget);
  const std::string source(pSource);
  const std::string target(pTarget);
  struct stat sourceStatus {};
  if (::lstat(source.c_str(), &sourceStatus) != 0)
    return PathError(errno, pSource);
  const bool replace = (pFlags & MOVEFILE_REPLACE_EXISTING) != 0;
  struct stat targetStatus {};
  if (source != target && ::lstat(target.c_str(), &targetStatus) == 0) {
    const bool sameFile =
        targetStatus.st_dev == sourceStatus.st_dev && targetStatus.st_ino == sourceStatus.st_ino;
    if (sameFile) {
      // Two names of one file: rename would silently do nothing. Removing
      // the source is a move only when it is a name of its own; when both
      // are one entry spelled two ways it would remove the only copy.
      if (!replace || !IsOtherNameOfTheFile(source, target, sourceStatus))
        return {ERROR_ALREADY_EXISTS, EEXIST};
      if (::unlink(source.c_str()) != 0)
        return PathError(errno, pSource);
      return {};
    }
    // A link onto the file it points to would leave a link to itself.
    struct stat pointed {};
    if (S_ISLNK(sourceStatus.st_mode) && ::stat(source.c_str(), &pointed) == 0 &&
        pointed.st_dev == targetStatus.st_dev && pointed.st_ino == targetStatus.st_ino)
      return {ERROR_ALREADY_EXISTS, EEXIST};
  }
  int result = 0;
  if (replace) {
    result = ::rename(source.c_str(), target.c_str());
  } else {
    const TLastError error = RenameNoReplace(source, target);
    if (!error.Failed())
      return {};
    if (error.Code == ERROR_ALREADY_EXISTS)
      return error;
    if (error.Code != ERROR_NOT_SAME_DEVICE)
      return error;
    result = -1;
    errno = EXDEV;
  }
  if (result == 0)
    return {};
  const int failure = errno;
  if (failure == EEXIST || (failure == ENOTEMPTY && !replace))
    return {ERROR_ALREADY_EXISTS, failure};
  if (failure != EXDEV)
    return PathError(failure, failure == ENOENT ? pTarget : pSource);
  if (!replace && ::lstat(target.c_str(), &targetStatus) == 0)
    return {ERROR_ALREADY_EXISTS, EEXIST};
  if ((pFlags & MOVEFILE_COPY_ALLOWED) == 0)
    return {ERROR_NOT_SAME_DEVICE, EXDEV};
  return MoveAcrossFileSystems(pSource, sourceStatus, pTarget, replace);
}

TLastError RenameNoReplace(std::string_view pSource, std::string_view pTarget) {
  const std::string source(pSource);
  const std::string target(pTarget);
  const auto failure = [&](int pErrno) -> TLastError {
    if (pErrno == EEXIST || pErrno == ENOTEMPTY)
      return {ERROR_ALREADY_EXISTS, pErrno};
    if (pErrno == EXDEV)
      return {ERROR_NOT_SAME_DEVICE, EXDEV};
    return PathError(pErrno, pErrno == ENOENT ? pTarget : pSource);
  };
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    return failure(errno);
  struct stat status {};
  if (::lstat(source.c_str(), &status) != 0)
    return PathError(errno, pSource);
  if (!S_ISDIR(status.st_mode)) {
    // A new name is made only where none is: link fails on an existing one.
    if (::link(source.c_str(), target.c_str()) == 0) {
      if (::unlink(source.c_str()) == 0)
        return {};
      const int error = errno;
      ::unlink(target.c_str());
      return PathError(error, pSource);
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS)
      return failure(errno);
  }
  // Neither flag nor links here (a folder, or a file system without hard
  // links): the name is checked, then renamed; only a writer that takes it
  // in between is not kept out.
  if (::lstat(target.c_str(), &status) == 0)
    return {ERROR_ALREADY_EXISTS, EEXIST};
  if (errno != ENOENT)
    return failure(errno);
  if (::rename(source.c_str(), target.c_str()) != 0)
    return failure(errno);
  return {};
}

TLastError CreateHardLinkEntry(std::string_view pLink, std::string_view pTarget) {
  const std::string link(pLink);
  const std::string target(pTarget);
  if (::link(target.c_str(), link.c_str()) != 0) {
    const int failure = errno;
    struct stat status {};
    // The missing side decides between "file" and "path" not found.
    if (failure == ENOENT && ::lstat(target.c_str(), &status) != 0)
      return PathError(failure, pTarget);
    return PathError(failure, pLink);
  }
  return {};
}

TLastError CreateSymbolicLinkEntry(std::string_view pLink, std::string_view pTarget) {
  const std::string link(pLink);
  const std::string target(pTarget);
  if (::symlink(target.c_str(), link.c_str()) != 0)
    return PathError(errno, pLink);
  return {};
}

TLastError CompareFileContent(std::string_view pFirst, std::string_view pSecond, bool& pEqual) {
  pEqual = false;
  TFileDescriptor first;
  TFileDescriptor second;
  if (TLastError error = OpenForReading(pFirst, first); error.Failed())
    return error;
  if (TLastError error = OpenForReading(pSecond, second); error.Failed())
    return error;
  return CompareDescriptors(first.Get(), second.Get(), pEqual);
}

} // namespace norvane
