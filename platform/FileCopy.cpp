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

// A name for a temporary entry beside pTarget; hidden and marked, so a crash
// leaves something recognisable.
std::string TemporaryNameBeside(std::string_view pTarget) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string folder = FolderOf(pTarget);
  if (folder != "/")
    folder += '/';
  return folder + "." + NameOf(pTarget) + ".norvane-" + std::to_string(random() % 1000000000ULL);
}

// A temporary file beside pTarget, created exclusively and open to the owner
// only until the copy takes the source's permissions (CreateTemporaryBeside of
// the file system creates with 0666 under the umask, as a file made in place).
TLastError CreatePrivateTemporaryBeside(std::string_view pTarget, TFileDescriptor& pFd,
                                        std::string& pPath) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    pPath = TemporaryNameBeside(pTarget);
    const int fd = ::open(pPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      pFd = TFileDescriptor(fd);
      return {};
    }
    if (errno != EEXIST)
      return PathError(errno, pTarget);
  }
  return TLastError::FromErrno(EEXIST);
}

TLastError CopyDataReadWrite(int pFrom, int pTo) {
  std::vector<char> buffer(kChunk);
  for (;;) {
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
  }
}

// Copies [pStart, pEnd) of pFrom to the same offsets of pTo: copy_file_range,
// or pread/pwrite where the kernel cannot.
TLastError CopyRange(int pFrom, int pTo, off_t pStart, off_t pEnd) {
  off_t in = pStart;
  off_t out = pStart;
  bool readWrite = false;
  std::vector<char> buffer;
  while (in < pEnd) {
    const size_t want = static_cast<size_t>(std::min<off_t>(pEnd - in, off_t(kChunk) * 16));
    if (!readWrite) {
      const ssize_t got = ::copy_file_range(pFrom, &in, pTo, &out, want, 0);
      if (got > 0)
        continue;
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
  }
  return {};
}

// A sparse file (fewer blocks than its size needs): only its data segments
// are copied (SEEK_DATA / SEEK_HOLE) and the holes stay holes, as cp keeps
// them. False in pHandled where the file system cannot tell its holes.
TLastError CopySparseData(int pFrom, int pTo, bool& pHandled) {
  pHandled = false;
  struct stat status {};
  if (::fstat(pFrom, &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_blocks * 512 >= status.st_size)
    return {};
  const off_t end = status.st_size;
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
    if (TLastError error = CopyRange(pFrom, pTo, data, hole); error.Failed())
      return error;
    position = hole;
  }
  pHandled = true;
  if (::ftruncate(pTo, end) != 0)
    return TLastError::FromErrno(errno);
  return {};
}

TLastError CopyData(int pFrom, int pTo) {
  bool sparse = false;
  if (TLastError error = CopySparseData(pFrom, pTo, sparse); error.Failed() || sparse)
    return error;
  uint64_t copied = 0;
  for (;;) {
    const ssize_t got = ::copy_file_range(pFrom, nullptr, pTo, nullptr, kChunk * 16, 0);
    if (got > 0) {
      copied += static_cast<uint64_t>(got);
      continue;
    }
    if (got == 0) {
      // Pseudo files report a size of 0 and copy nothing: read them instead.
      if (copied == 0)
        return CopyDataReadWrite(pFrom, pTo);
      return {};
    }
    if (errno == EINTR)
      continue;
    if (copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                        errno == EOPNOTSUPP || errno == EBADF || errno == EPERM))
      return CopyDataReadWrite(pFrom, pTo);
    return TLastError::FromErrno(errno);
  }
}

// Carries the named streams (and with pWithAcl the access ACL) over. A target
// that cannot hold extended attributes loses nothing the caller asked to
// keep except those; that is the file system's limit, not a failure.
TLastError CopyAttributes(int pFrom, int pTo, bool pWithAcl) {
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
    if (!stream && !(pWithAcl && name == kAccessAclName))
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
// existing target: renameat2 RENAME_NOREPLACE, or link and unlink where the
// file system lacks it (both are atomic about an existing name).
TLastError Commit(const std::string& pTemporary, std::string_view pTarget, bool pNoReplace,
                  uint32_t pExistsCode) {
  const std::string target(pTarget);
  if (!pNoReplace) {
    if (::rename(pTemporary.c_str(), target.c_str()) != 0)
      return PathError(errno, pTarget);
    return {};
  }
  if (::renameat2(AT_FDCWD, pTemporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  if (errno == EEXIST)
    return {pExistsCode, EEXIST};
  if (errno != EINVAL && errno != ENOSYS)
    return PathError(errno, pTarget);
  if (::link(pTemporary.c_str(), target.c_str()) != 0)
    return errno == EEXIST ? TLastError{pExistsCode, EEXIST} : PathError(errno, pTarget);
  ::unlink(pTemporary.c_str());
  return {};
}

struct TCopyJob {
  bool NoReplace = false;
  uint32_t ExistsCode = ERROR_FILE_EXISTS;
  bool Sync = false;
  bool Verify = false;
  bool KeepOwnerAndAcl = false;
};

// Copies the open regular file pFrom into a temporary file beside pTarget and
// commits it. Removes the temporary file on every failure.
TLastError CopyOpenFile(int pFrom, const struct stat& pFromStatus, std::string_view pTarget,
                        const TCopyJob& pJob) {
  TFileDescriptor to;
  std::string temporary;
  if (TLastError error = CreatePrivateTemporaryBeside(pTarget, to, temporary); error.Failed())
    return error;
  const auto fail = [&](TLastError pError) {
    to.Close();
    ::unlink(temporary.c_str());
    return pError;
  };
  if (TLastError error = CopyData(pFrom, to.Get()); error.Failed())
    return fail(error);
  if (pJob.KeepOwnerAndAcl && ::fchown(to.Get(), pFromStatus.st_uid, pFromStatus.st_gid) != 0 &&
      errno != EPERM)
    return fail(TLastError::FromErrno(errno));
  if (::fchmod(to.Get(), pFromStatus.st_mode & 07777) != 0)
    return fail(TLastError::FromErrno(errno));
  if (TLastError error = CopyAttributes(pFrom, to.Get(), pJob.KeepOwnerAndAcl); error.Failed())
    return fail(error);
  const struct timespec times[2] = {pFromStatus.st_atim, pFromStatus.st_mtim};
  if (::futimens(to.Get(), times) != 0)
    return fail(TLastError::FromErrno(errno));
  if (pJob.Sync && ::fsync(to.Get()) != 0)
    return fail(TLastError::FromErrno(errno));
  if (pJob.Verify) {
    // O_NOATIME: reading back must not undo the access time just set (the
    // file is ours, so the kernel allows it).
    TFileDescriptor check(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME));
    if (!check.IsValid())
      return fail(TLastError::FromErrno(errno));
    bool equal = false;
    if (TLastError error = CompareDescriptors(pFrom, check.Get(), equal); error.Failed())
      return fail(error);
    if (!equal)
      return fail(TLastError::FromCode(ERROR_FILE_INVALID));
  }
  if (::close(to.Release()) != 0)
    return fail(TLastError::FromErrno(errno));
  if (TLastError error = Commit(temporary, pTarget, pJob.NoReplace, pJob.ExistsCode);
      error.Failed()) {
    ::unlink(temporary.c_str());
    return error;
  }
  if (pJob.Sync) {
    TFileDescriptor folder(::open(FolderOf(pTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.IsValid())
      ::fsync(folder.Get());
  }
  return {};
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
  std::string target(pTarget);
  struct stat targetStatus {};
  if (::stat(target.c_str(), &targetStatus) == 0) {
    if (S_ISDIR(targetStatus.st_mode))
      return {ERROR_ACCESS_DENIED, EISDIR};
    if (pOptions.FailIfExists)
      return {ERROR_FILE_EXISTS, EEXIST};
    if (targetStatus.st_dev == fromStatus.st_dev && targetStatus.st_ino == fromStatus.st_ino)
      return {ERROR_SHARING_VIOLATION, EBUSY}; // a file cannot be copied onto itself
    // A link names the file to overwrite, as a copy onto a link writes
    // through it; the link itself stays.
    struct stat linkStatus {};
    char resolved[PATH_MAX];
    if (::lstat(target.c_str(), &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode) &&
        ::realpath(target.c_str(), resolved))
      target = resolved;
  } else if (pOptions.FailIfExists && ::lstat(target.c_str(), &targetStatus) == 0) {
    return {ERROR_FILE_EXISTS, EEXIST}; // a dangling link is an existing name
  }
  TCopyJob job;
  job.NoReplace = pOptions.FailIfExists;
  job.ExistsCode = ERROR_FILE_EXISTS;
  job.Sync = pOptions.Sync;
  job.Verify = pOptions.Verify;
  job.KeepOwnerAndAcl = pOptions.KeepOwnerAndAcl;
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
  if (source != target && ::lstat(target.c_str(), &targetStatus) == 0 &&
      targetStatus.st_dev == sourceStatus.st_dev && targetStatus.st_ino == sourceStatus.st_ino) {
    // Two names of one file: rename would silently do nothing.
    if (!replace)
      return {ERROR_ALREADY_EXISTS, EEXIST};
    if (::unlink(source.c_str()) != 0)
      return PathError(errno, pSource);
    return {};
  }
  int result = 0;
  if (replace) {
    result = ::rename(source.c_str(), target.c_str());
  } else {
    result = ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS) && !S_ISDIR(sourceStatus.st_mode)) {
      // No RENAME_NOREPLACE here: a hard link fails on an existing name too.
      result = ::link(source.c_str(), target.c_str());
      if (result == 0 && ::unlink(source.c_str()) != 0) {
        const int failure = errno;
        ::unlink(target.c_str());
        return PathError(failure, pSource);
      }
      if (result != 0 && errno == EPERM)
        errno = EXDEV; // no hard links here: take the copying path
    } else if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      if (::lstat(target.c_str(), &targetStatus) == 0)
        return {ERROR_ALREADY_EXISTS, EEXIST};
      result = ::rename(source.c_str(), target.c_str());
    }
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
