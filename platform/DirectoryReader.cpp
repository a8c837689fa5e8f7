#include "platform/DirectoryReader.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace norvane {
namespace {

ssize_t ReadEntries(int pFd, void* pBuffer, size_t pSize) {
  return ::getdents64(pFd, pBuffer, pSize);
}

std::atomic<TDirectoryReadFunction> gReadFunction{&ReadEntries};

bool IsDotOrDotDot(const char* pName) noexcept {
  return pName[0] == '.' && (pName[1] == 0 || (pName[1] == '.' && pName[2] == 0));
}

} // namespace

TDirectoryReadFunction SetDirectoryReadFunction(TDirectoryReadFunction pFunction) noexcept {
  return gReadFunction.exchange(pFunction ? pFunction : &ReadEntries);
}

TLastError TDirectoryStream::Open(int pParentFd, const char* pName, bool pFollowLink) {
  Close();
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
  if (!pFollowLink)
    flags |= O_NOFOLLOW;
  int fd;
  do
    fd = ::openat(pParentFd, pName, flags);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
    // A folder that is missing is "path not found", as a folder listing
    // reports it; the errno text stays.
    if (error == ENOENT)
      return {ERROR_PATH_NOT_FOUND, error};
    // O_DIRECTORY on something that is no folder: "the directory name is
    // invalid", the code callers branch on.
    if (error == ENOTDIR)
      return {ERROR_DIRECTORY, error};
    return TLastError::FromErrno(error);
  }
  fFd = TFileDescriptor(fd);
  return {};
}

bool TDirectoryStream::Next(TDirectoryRecord& pRecord, TLastError& pError) {
  pError = {};
  if (!fFd.IsValid()) {
    pError = TLastError::FromErrno(EBADF);
    return false;
  }
  for (;;) {
    if (fPos >= fFill) {
      if (fEnded || fFailure.Failed()) {
        pError = fFailure;
        return false;
      }
      if (!fBuffer)
        fBuffer = std::make_unique<char[]>(cBufferSize);
      ssize_t got =
          gReadFunction.load(std::memory_order_relaxed)(fFd.Get(), fBuffer.get(), cBufferSize);
      if (got < 0) {
        if (errno == EINTR)
          continue;
        fFailure = TLastError::FromErrno(errno);
        pError = fFailure;
        return false;
      }
      if (got == 0) {
        fEnded = true;
        return false;
      }
      fPos = 0;
      fFill = static_cast<size_t>(got);
    }
    // The kernel's record: inode, offset, record length, type, name.
    const char* record = fBuffer.get() + fPos;
    unsigned short recordLength = 0;
    std::memcpy(&recordLength, record + offsetof(struct dirent64, d_reclen), sizeof recordLength);
    if (recordLength == 0 || recordLength > fFill - fPos) {
      // A record that does not fit what was read would walk out of the
      // buffer: the listing is broken, not ended.
      fFailure = TLastError::FromErrno(EIO);
      pError = fFailure;
      return false;
    }
    fPos += recordLength;
    const char* name = record + offsetof(struct dirent64, d_name);
    if (IsDotOrDotDot(name))
      continue;
    uint64_t inode = 0;
    std::memcpy(&inode, record + offsetof(struct dirent64, d_ino), sizeof inode);
    pRecord.Inode = inode;
    pRecord.Type = static_cast<unsigned char>(record[offsetof(struct dirent64, d_type)]);
    pRecord.Name =
        std::string_view(name, ::strnlen(name, recordLength - offsetof(struct dirent64, d_name)));
    return true;
  }
}

TLastError TDirectoryStream::Status(const char* pName, bool pFollowLink,
                                    TFileStatus& pStatus) const {
  return GetFileStatusAt(fFd.Get(), pName, pFollowLink, pStatus);
}

void TDirectoryStream::Close() noexcept {
  fFd.Close();
  fBuffer.reset();
  fPos = 0;
  fFill = 0;
  fEnded = false;
  fFailure = {};
}

} // namespace norvane
