// The sliding read-only window over a file (MemoryMappedFile.h).
#include "foundation/MemoryMappedFile.h"

#include "foundation/Exceptions.h"
#include "foundation/SysUtils.h"
#include "platform/ErrorCodes.h"

#include <string>

namespace norvane {

namespace {

// Does not return, so the callers need no branch after it.
[[noreturn]] void RaiseReadError(const TLastError& pError, const TPositionalFile& pFile) {
  throw EOSErrorHelper::CreateFromLastError(pError, pFile.Path());
}

} // namespace

TReadOnlyMemoryMappedFile::TReadOnlyMemoryMappedFile(
    std::shared_ptr<TPositionalFile> pFileStream, uint32_t pWindowSize, int64_t pPreambleLength,
    std::shared_ptr<ICancellationIndicator> pCancellationToken)
    : fStream(std::move(pFileStream)), fOffset(pPreambleLength), fWindowSize(pWindowSize) {
  fCancellationIndicator = std::move(pCancellationToken);
  if (!fStream)
    throw EUnknownValueException("File Stream not set. Function not allowed if page file is used.");
  // Must be set before MapWindow runs, which divides by it; a zero would make that remainder
  // undefined.
  fAllocationGranularity = TSystem::GetMemoryAllocationGranularity();
  if (fAllocationGranularity == 0 || fAllocationGranularity == UINT32_MAX)
    throw EOSErrorHelper::CreateFromLastError(GetLastErrorInfo());
  TLastError error;
  if (!fStream->GetSize(fSize, error))
    RaiseReadError(error, *fStream);
  if (fSize == 0)
    throw EOSErrorHelper::CreateWithMessage(
        "The file cannot be mapped: it is empty: " + fStream->Path(), ERROR_FILE_INVALID);
  // The first window is read during construction, so a finished object already has its bytes and a
  // read failure surfaces as a failed creation. Auto-alignment is still on here, so an unaligned
  // preamble is moved down, not refused.
  MapWindow();
}

std::shared_ptr<TReadOnlyMemoryMappedFile>
TReadOnlyMemoryMappedFile::Create(std::shared_ptr<TPositionalFile> pFileStream,
                                  uint32_t pWindowSize, int64_t pPreambleLength,
                                  std::shared_ptr<ICancellationIndicator> pCancellationToken) {
  return std::make_shared<TReadOnlyMemoryMappedFile>(
      std::move(pFileStream), pWindowSize, pPreambleLength, std::move(pCancellationToken));
}

std::shared_ptr<TReadOnlyMemoryMappedFile>
TReadOnlyMemoryMappedFile::Create(std::unique_ptr<TPositionalFile> pFileHandle,
                                  uint32_t pWindowSize,
                                  std::shared_ptr<ICancellationIndicator> pCancellationToken) {
  // A null file passes through as a null shared pointer and is refused by the constructor.
  return Create(std::shared_ptr<TPositionalFile>(std::move(pFileHandle)), pWindowSize, 0,
                std::move(pCancellationToken));
}

std::shared_ptr<TReadOnlyMemoryMappedFile>
TReadOnlyMemoryMappedFile::Create(std::shared_ptr<IHandle> pFileHandle, uint32_t pWindowSize,
                                  std::shared_ptr<ICancellationIndicator> pCancellationToken) {
  if (!pFileHandle)
    throw EArgumentNilException("pFileHandle");
  pFileHandle->CheckValid();
  auto file = std::make_shared<TPositionalFile>(pFileHandle->GetHandle(), std::string(), false);
  std::shared_ptr<TReadOnlyMemoryMappedFile> result;
  // A constructor that throws never gets its destructor run, so the handle has to be disposed here
  // for failures such as an empty file.
  try {
    result = Create(std::move(file), pWindowSize, 0, std::move(pCancellationToken));
  } catch (...) {
    // The object that would have disposed the handle was never made.
    pFileHandle->Dispose();
    throw;
  }
  // Attached only after creation succeeded; from here the destructor does the disposing, so the
  // catch block and the destructor never both do it.
  result->fHandle = std::move(pFileHandle);
  return result;
}

TReadOnlyMemoryMappedFile::~TReadOnlyMemoryMappedFile() {
  // The reading object goes first: it only borrows the handle's descriptor.
  fStream.reset();
  if (fHandle)
    fHandle->Dispose();
}

// Reads the window at fOffset into the buffer. With a granularity of 4096, a 10000-byte file and a
// 4096-byte window, offset 5000 becomes 4096 and the pointer then shows byte 4096, so a reader
// wanting byte 5000 must skip 904 bytes. Offset 8192 gives a window of 1808 bytes.
void TReadOnlyMemoryMappedFile::MapWindow() {
  if (!fStream)
    throw EUnknownValueException("File Stream not set. Function not allowed if page file is used.");
  if (fOffset % fAllocationGranularity != 0) {
    if (!fAutoAlignOffset)
      throw EInvalidArgumentValue("fOffset", std::to_string(fOffset),
                                  "The offset must be a multiple of the allocation granularity. "
                                  "You maybe want to set AutoAlignOffset to true.");
    fOffset -= fOffset % fAllocationGranularity;
  }
  // Can be negative when the preamble lies beyond the end; the clamp to 0 below keeps the cast
  // from turning that into a huge length.
  const int64_t remaining = fSize - fOffset;
  const uint32_t length = remaining < static_cast<int64_t>(fWindowSize)
                              ? static_cast<uint32_t>(remaining > 0 ? remaining : 0)
                              : fWindowSize;
  fActualWindowSize = length;
  if (length == 0) {
    // The previous window stays readable, as it was.
    fEOF = true;
    return;
  }
  // The buffer only grows, so a shorter last window reuses it. The pointer is cleared because the
  // old buffer is gone and the read may still fail.
  if (fWindowCapacity < length) {
    // Not zero-filled: every byte is overwritten by the read below.
    fWindow.reset(new uint8_t[length]);
    fWindowCapacity = length;
    fWindowPointer = nullptr;
  }
  TLastError error;
  const int64_t read = fStream->ReadAt(fOffset, fWindow.get(), length, error);
  if (read < 0)
    RaiseReadError(error, *fStream);
  if (read < static_cast<int64_t>(length)) {
    fEOF = true;
    // A reader that catches the error sees an empty window instead of partly read bytes.
    fActualWindowSize = 0;
    throw EOSErrorHelper::CreateWithMessage(
        "The file was truncated while it was read (" + std::to_string(fSize) + " bytes at start, " +
            std::to_string(fOffset + read) + " readable now): " + fStream->Path(),
        ERROR_HANDLE_EOF);
  }
  fWindowPointer = fWindow.get();
  fEOF = false;
}

void TReadOnlyMemoryMappedFile::SetWindowPosition(int64_t pOffset) {
  if (pOffset == fOffset)
    return;
  // At or beyond the end nothing is read. The end itself must not be
  // aligned down: that would read the last window again and a reader moving
  // by the actual window size would never reach the end.
  if (pOffset >= fSize) {
    // In a 10000-byte file a reader moves through 0, 4096 and 8192, then adds the actual 1808
    // bytes and arrives here at exactly 10000.
    fOffset = fSize;
    fEOF = true;
    fActualWindowSize = 0;
    return;
  }
  if (pOffset < 0)
    throw EInvalidArgumentValue("pOffset", std::to_string(pOffset), "Negative window position.");
  fOffset = pOffset;
  MapWindow();
}

void TReadOnlyMemoryMappedFile::SetWindowSize(uint32_t pNewWindowSize) {
  // Creation has no such limit: there an oversized window is simply cut at the end of the file.
  if (static_cast<int64_t>(pNewWindowSize) > fSize)
    throw EInvalidArgumentValue("pNewWindowSize", std::to_string(pNewWindowSize),
                                "Window size larger than file.");
  fWindowSize = pNewWindowSize;
  // A larger window may replace the buffer, so pointers fetched earlier must be fetched again.
  MapWindow();
}

} // namespace norvane
