// Positional reads for large-file readers (PositionalFile.h).
#include "platform/PositionalFile.h"

#include "platform/FileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

// Opens a file, wraps its descriptor and serves its size and reads at given offsets. Open gets the
// descriptor in one of two ways, then fstat screens it before the object takes ownership. GetSize
// asks the kernel anew on a call, so a file that grows or shrinks is seen; ReadAt hands the work
// to the free function of the same name and folds its result into a count or -1.
std::unique_ptr<TPositionalFile> TPositionalFile::Open(std::string_view pPath, bool pKeepAccessTime,
                                                       TLastError& pError) {
  const std::string path(pPath);
  int descriptor = -1;
  if (pKeepAccessTime) {
    TFileDescriptor opened;
    pError = OpenForReading(path, opened);
    if (pError.Failed())
      return nullptr;
    descriptor = opened.Release();
  } else {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
      pError = PathError(errno, path);
      return nullptr;
    }
  }
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) {
    // errno is turned into an error before close, which may overwrite it.
    pError = TLastError::FromErrno(errno);
    ::close(descriptor);
    return nullptr;
  }
  // open with O_RDONLY succeeds on a folder, so without this test the failure would first show at
  // a read.
  if (S_ISDIR(info.st_mode)) {
    pError = TLastError::FromErrno(EISDIR);
    ::close(descriptor);
    return nullptr;
  }
  pError = {};
  return std::make_unique<TPositionalFile>(descriptor, path);
}

TPositionalFile::~TPositionalFile() {
  if (fOwnsDescriptor && fDescriptor >= 0)
    ::close(fDescriptor);
}

bool TPositionalFile::GetSize(int64_t& pSize, TLastError& pError) const noexcept {
  struct stat info {};
  if (::fstat(fDescriptor, &info) != 0) {
    pError = TLastError::FromErrno(errno);
    pSize = -1;
    return false;
  }
  pSize = static_cast<int64_t>(info.st_size);
  return true;
}

int64_t TPositionalFile::ReadAt(int64_t pOffset, void* pBuffer, size_t pSize,
                                TLastError& pError) const noexcept {
  size_t done = 0;
  if (TLastError error = norvane::ReadAt(fDescriptor, static_cast<uint64_t>(pOffset), pBuffer,
                                         pSize, done);
      error.Failed()) {
    pError = error;
    return -1;
  }
  return static_cast<int64_t>(done);
}

} // namespace norvane
