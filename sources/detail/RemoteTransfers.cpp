/*
 * Covers the local end of a transfer: checking names, serving bytes from memory and writing a
 * download to disk. A download goes through TPartFile, which is written in pieces, may be
 * restarted for another attempt and replaces its target at Commit. Failed file calls end in
 * RaiseErrno, which must run before anything else changes errno.
 */
#include "sources/detail/RemoteTransfers.h"

#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "services/Progress.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace norvane::detail {

TFile::~TFile() {
  if (Fd >= 0)
    ::close(Fd);
}

void RaiseErrno(const std::string& pWhat) {
  // Saved first, since building the message may itself change errno.
  const int error = errno;
  throw EOSError(pWhat + ": " + std::strerror(error),
                 error == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
}

bool IsSafeNameSegment(std::string_view pSegment) {
  if (pSegment.empty() || pSegment == "." || pSegment == "..")
    return false;
  for (char c : pSegment) {
    // Where char is signed, the bytes of "é" would be negative and count as control characters
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '/' || byte < 0x20 || byte == 0x7F)
      return false;
  }
  return true;
}

// --- TMemoryObjectStream ----------------------------------------------------------------

int32_t TMemoryObjectStream::Read(void* pBuffer, uint32_t pSize, uint32_t& pRead) {
  // Seek keeps fPosition within the data, so the subtraction cannot wrap. With 10 bytes and
  // position 8, a request for 4 copies 2 and returns S_FALSE.
  const size_t count = std::min<size_t>(pSize, fData.size() - fPosition);
  std::memcpy(pBuffer, fData.data() + fPosition, count);
  fPosition += count;
  pRead = static_cast<uint32_t>(count);
  return count == pSize ? S_OK : S_FALSE;
}

int32_t TMemoryObjectStream::Write(const void*, uint32_t, uint32_t& pWritten) {
  pWritten = 0;
  return STG_E_WRITEFAULT;
}

int32_t TMemoryObjectStream::Seek(int64_t pOffset, TSeekOrigin pOrigin, int64_t& pNewPosition) {
  const int64_t base = pOrigin == TSeekOrigin::soBeginning ? 0
                       : pOrigin == TSeekOrigin::soCurrent ? static_cast<int64_t>(fPosition)
                                                           : static_cast<int64_t>(fData.size());
  // From the end of 10 bytes, offset -4 gives 6. The end itself is a valid position; a refused
  // target leaves the position unchanged.
  const int64_t target = base + pOffset;
  if (target < 0 || target > static_cast<int64_t>(fData.size()))
    return STG_E_READFAULT;
  fPosition = static_cast<size_t>(target);
  pNewPosition = target;
  return S_OK;
}

int32_t TMemoryObjectStream::GetSize(int64_t& pSize) {
  pSize = static_cast<int64_t>(fData.size());
  return S_OK;
}

// --- TPartFile --------------------------------------------------------------------------

TPartFile::TPartFile(std::string pTarget) : fTarget(std::move(pTarget)) {
  const std::filesystem::path target(fTarget);
  std::error_code error;
  if (target.has_parent_path())
    std::filesystem::create_directories(target.parent_path(), error);
  // The same folder keeps the later rename within one file system. A failure to create the folder
  // is not reported above; it shows when mkstemp fails, which also replaces the X characters in
  // fPath.
  fPath = (target.parent_path() / ("." + target.filename().string() + ".part-XXXXXX")).string();
  fFile.Fd = ::mkstemp(fPath.data());
  if (fFile.Fd < 0)
    RaiseErrno(fTarget);
}

TPartFile::~TPartFile() {
  if (!fCommitted)
    ::unlink(fPath.c_str());
}

void TPartFile::Write(std::string_view pData) {
  size_t done = 0;
  while (done < pData.size()) {
    const ssize_t count = ::write(fFile.Fd, pData.data() + done, pData.size() - done);
    if (count < 0) {
      if (errno == EINTR)
        continue;
      RaiseErrno(fPath);
    }
    // write may accept only part of the data, so the loop goes on from the first byte not yet
    // written.
    done += static_cast<size_t>(count);
  }
  fReceived += pData.size();
  // Whoever follows the download sees these bytes, and may stop it here.
  TContentTransfer::Moved(pData.size());
}

void TPartFile::Restart() {
  // Truncating does not move the file offset; without the seek, the next write would leave a gap
  // of zero bytes at the start.
  if (::ftruncate(fFile.Fd, 0) != 0 || ::lseek(fFile.Fd, 0, SEEK_SET) != 0)
    RaiseErrno(fPath);
  fReceived = 0;
}

void TPartFile::Commit() {
  // The data is flushed before the rename, so the target's name does not come to stand for
  // unwritten content. If either call fails, fCommitted stays false and the destructor removes the
  // file.
  if (::fsync(fFile.Fd) != 0 || ::rename(fPath.c_str(), fTarget.c_str()) != 0)
    RaiseErrno(fTarget);
  fCommitted = true;
}

} // namespace norvane::detail
