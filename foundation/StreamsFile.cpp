// The buffered file stream (Streams.h): opening, atomic replacement, the
// buffer, and line reading with encoding detection.
#include "foundation/Exceptions.h"
#include "foundation/IODirectory.h"
#include "foundation/Streams.h"
#include "foundation/StringUtils.h"
#include "foundation/detail/Utf8Validator.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

namespace {

// The last slash splits the path: "a/b.txt" gives "a" and a bare name gives ".". For "/b.txt" the
// substr would be empty, so the root is returned explicitly.
std::string ParentFolder(const std::string& pPath) {
  const size_t slash = pPath.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return pPath.substr(0, slash);
}

std::string FileNamePart(const std::string& pPath) {
  const size_t slash = pPath.find_last_of('/');
  return slash == std::string::npos ? pPath : pPath.substr(slash + 1);
}

// pErrno is taken by value, so callers can pass errno itself: it is read before the message is
// built and before later calls can change it.
[[noreturn]] void RaiseCreateError(const std::string& pFilename, int pErrno) {
  const TLastError error = TLastError::FromErrno(pErrno);
  SetLastErrorFromErrno(pErrno);
  throw EFCreateError("Cannot create file \"" + pFilename + "\". " + error.Message(), error.Code);
}

// Unlike RaiseCreateError and RaiseIoError, this one does not set the last error; OpenFile does
// that first, and the handle constructor passes the last error as it stands.
[[noreturn]] void RaiseOpenError(const std::string& pFilename, const TLastError& pError) {
  throw EFOpenError("Cannot open file \"" + pFilename + "\". " + pError.Message(), pError.Code);
}

[[noreturn]] void RaiseIoError(const std::string& pFilename, int pErrno) {
  SetLastErrorFromErrno(pErrno);
  throw EOSErrorHelper::CreateFromLastError(TLastError::FromErrno(pErrno), pFilename);
}

// Saturates instead of wrapping to a negative number: 3000000000 is reported as 2147483647.
int32_t ClampCount(size_t pCount) {
  return pCount > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(pCount);
}

/// Creates the folder chain of a file; a failure is only logged, the open
/// that follows reports the real problem.
void ForceFolderOf(const std::string& pFilename) {
  const std::string folder = ParentFolder(pFilename);
  try {
    ForceDirectoriesLongPath(folder);
  } catch (const EOSError& error) {
    DebugLog(FormatPlaceholders("TDirectory.Force failed for path \"{0}\" with error: {1}", folder,
                                error.Message()));
  }
}

// Runs after the rename has succeeded, so a folder that cannot be opened is passed over: the new
// file is already in place.
void SyncFolder(const std::string& pFolder) {
  const int folder = ::open(pFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0)
    return;
  // The rename is durable only once the folder entry is on disk; a folder
  // that refuses fsync (some network file systems) still has the new file.
  ::fsync(folder);
  ::close(folder);
}

} // namespace

// ---------------------------------------------------------------------------
// Opening and closing

TVellFileStream::TVellFileStream(std::string_view pFilename, bool pAppend,
                                 std::shared_ptr<ICancellationToken> pCancellationToken)
    : fBuffer(new uint8_t[cBufferSize]), fEncoding(TEncoding::UTF8()) {
  const std::string filename(pFilename);
  if (FileExistsLongPath(filename)) {
    if (pAppend) {
      // Appending works directly on the existing file, with no temporary, so what was flushed
      // stays there even when a later write fails.
      OpenFile(filename, fmOpenReadWrite);
      Seek(0, TSeekOrigin::soEnd);
    } else {
      // Replacing: the new content goes to a temporary file first.
      fFileName = filename;
      OpenReplacing(filename);
    }
  } else {
    OpenFile(filename, fmCreate);
    fCancellationToken = std::move(pCancellationToken);
  }
}

TVellFileStream::TVellFileStream(std::string_view pFilename, uint16_t pMode,
                                 std::shared_ptr<ICancellationToken> pCancellationToken)
    : fBuffer(new uint8_t[cBufferSize]), fEncoding(TEncoding::UTF8()),
      fCancellationToken(std::move(pCancellationToken)) {
  OpenFile(std::string(pFilename), pMode);
}

TVellFileStream::TVellFileStream(int pHandle,
                                 std::shared_ptr<ICancellationToken> pCancellationToken)
    : fHandle(pHandle), fBuffer(new uint8_t[cBufferSize]), fEncoding(TEncoding::UTF8()),
      fCancellationToken(std::move(pCancellationToken)) {
  if (pHandle < 0)
    RaiseOpenError("", GetLastErrorInfo());
  // Writability comes from the descriptor's own access mode; when fcntl fails, the stream counts
  // as read-only and Write refuses.
  const int flags = ::fcntl(pHandle, F_GETFL);
  fCanWrite = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
  // Reads and writes are positional; start where the descriptor stands.
  const off_t position = ::lseek(pHandle, 0, SEEK_CUR);
  fBufferStart = position > 0 ? position : 0;
}

void TVellFileStream::OpenFile(const std::string& pFilename, uint16_t pMode) {
  fFileName = pFilename;
  // A mode other than 0 may create missing parent folders, even when the file is then opened for
  // reading.
  if (pMode != 0)
    ForceFolderOf(pFilename);
  if (pMode == 0)
    pMode = fmShareDenyNone;
  struct stat info {};
  const bool exists = ::stat(pFilename.c_str(), &info) == 0;
  // Opening a missing file for writing becomes a creation, so the file gets its name only when
  // Close renames the temporary.
  if ((pMode & fmOpenWrite) && pMode < 256 && !exists)
    pMode |= fmCreate;
  // The full fmCreate bit pattern must be present; a mode that shares just some of its bits opens
  // the file in place.
  if ((pMode & fmCreate) == fmCreate) {
    OpenReplacing(pFilename);
    return;
  }
  int flags = O_CLOEXEC;
  // The low two bits choose the access; the sharing bits of the mode have no effect on this open.
  switch (pMode & 3) {
  case fmOpenWrite:
    flags |= O_WRONLY;
    break;
  case fmOpenReadWrite:
    flags |= O_RDWR;
    break;
  default:
    flags |= O_RDONLY;
    break;
  }
  fCanWrite = (flags & O_ACCMODE) != O_RDONLY;
  fHandle = ::open(pFilename.c_str(), flags);
  if (fHandle < 0) {
    // Copied at once, because the calls that follow may overwrite errno.
    const int error = errno;
    SetLastErrorFromErrno(error);
    RaiseOpenError(pFilename, TLastError::FromErrno(error));
  }
  // A read-only open succeeds on a directory, so it is turned away here instead of at the first
  // read. The handle is closed by hand because the destructor does not run for a constructor that
  // throws.
  if (::fstat(fHandle, &info) == 0 && S_ISDIR(info.st_mode)) {
    CloseHandle();
    SetLastErrorFromErrno(EISDIR);
    RaiseOpenError(pFilename, TLastError::FromErrno(EISDIR));
  }
}

// Prepares a new file in the target's own folder, which Close later renames over the target.
// Sharing the folder keeps the rename inside one file system, where it is atomic. The members are
// set last, so a failure before that leaves no pending replacement in the stream.
void TVellFileStream::OpenReplacing(const std::string& pFilename) {
  std::string target = pFilename;
  struct stat info {};
  const bool exists = ::stat(pFilename.c_str(), &info) == 0;
  if (exists) {
    if (S_ISDIR(info.st_mode))
      RaiseCreateError(pFilename, EISDIR);
    // Replacing a read-only file must fail as it would in place; the
    // rename alone would only need a writable folder.
    if (::access(pFilename.c_str(), W_OK) != 0)
      RaiseCreateError(pFilename, errno);
    // Through a symbolic link the link's target is replaced, not the link.
    struct stat linkInfo {};
    if (::lstat(pFilename.c_str(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode)) {
      std::error_code error;
      const std::filesystem::path resolved = std::filesystem::canonical(pFilename, error);
      if (!error)
        target = resolved.string();
    }
  }
  const std::string folder = ParentFolder(target);
  // O_PATH: a folder the user may write to but not list still takes the file.
  const TFileDescriptor folderFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folderFd.IsValid())
    RaiseCreateError(pFilename, errno);
  TFileDescriptor created;
  std::string tempName;
  if (TLastError error =
          CreateTemporaryBeside(folderFd.Get(), FileNamePart(target), O_RDWR, created, tempName);
      error.Failed())
    RaiseCreateError(pFilename, error.Errno);
  // Ownership leaves the TFileDescriptor here; from now on fHandle is what closes the descriptor.
  const int descriptor = created.Release();
  const std::string tempPath = folder + "/" + tempName;
  if (exists) {
    // The replacement keeps the old file's permissions (and its owner where
    // the process may set it).
    ::fchmod(descriptor, info.st_mode & 07777);
    if (::fchown(descriptor, info.st_uid, info.st_gid) != 0) {
      // Only a privileged process may give a file away; the permissions stay.
    }
  }
  fHandle = descriptor;
  fCanWrite = true;
  // A non-empty fTempPath marks a replacement still to be finished: Close renames it,
  // DiscardTemporary unlinks it, and the destructor tests it.
  fTempPath = tempPath;
  fTargetPath = target;
  // Baseline for the destructor. A stream opened while another exception is already unwinding has
  // 1 here and 1 at its end, so it is still committed; a count that has grown means this stream's
  // work was interrupted.
  fUncaughtAtOpen = std::uncaught_exceptions();
}

void TVellFileStream::CloseHandle() noexcept {
  if (fHandle >= 0)
    ::close(fHandle);
  // The value -1 makes a second call do nothing and is what EnsureOpen tests.
  fHandle = -1;
}

void TVellFileStream::DiscardTemporary() noexcept {
  CloseHandle();
  if (!fTempPath.empty())
    ::unlink(fTempPath.c_str());
  // Emptied so that a later call cannot unlink a path this stream no longer owns.
  fTempPath.clear();
}

// A replacement is committed in a fixed order: flush, fsync, close, rename, folder sync. Until the
// rename the old file is untouched, and a failure on the way removes the temporary. Without the
// fsync a crash could leave the target name on a file whose data never reached the disk.
// Afterwards fHandle is -1, so calling again returns at once.
void TVellFileStream::Close() {
  if (fHandle < 0)
    return;
  try {
    FlushBuffer();
  } catch (...) {
    DiscardTemporary();
    CloseHandle();
    throw;
  }
  if (fTempPath.empty()) {
    const int result = ::close(fHandle);
    // On Linux the descriptor is released even when close reports EINTR, so that case is neither
    // retried nor raised.
    const int error = errno;
    fHandle = -1;
    if (result != 0 && error != EINTR)
      RaiseIoError(fFileName, error);
    return;
  }
  if (::fsync(fHandle) != 0) {
    // Saved before DiscardTemporary, whose close and unlink may change errno.
    const int error = errno;
    DiscardTemporary();
    RaiseIoError(fFileName, error);
  }
  if (::close(fHandle) != 0) {
    const int error = errno;
    // Cleared first so that DiscardTemporary does not close the same number again; it may already
    // belong to another open file.
    fHandle = -1;
    DiscardTemporary();
    RaiseIoError(fFileName, error);
  }
  fHandle = -1;
  if (::rename(fTempPath.c_str(), fTargetPath.c_str()) != 0) {
    const int error = errno;
    DiscardTemporary();
    RaiseIoError(fFileName, error);
  }
  fTempPath.clear();
  SyncFolder(ParentFolder(fTargetPath));
}

TVellFileStream::~TVellFileStream() {
  if (fHandle < 0)
    return;
  // Only a replacement can be abandoned; a stream that writes in place still flushes its buffer
  // during unwinding.
  if (!fTempPath.empty() && std::uncaught_exceptions() > fUncaughtAtOpen) {
    // Unwinding: what was written is incomplete, the old file stays.
    DebugLog(FormatPlaceholders("Replacing \"{0}\" abandoned by an exception.", fFileName));
    DiscardTemporary();
    return;
  }
  try {
    // Commits when the owner did not call Close. An exception leaving a destructor would end the
    // program, so failures are reported instead; code that must react to them has to call Close
    // itself.
    Close();
  } catch (const std::exception&) {
    HandleApplicationException(std::current_exception(), "TVellFileStream: closing " + fFileName);
  }
}

void TVellFileStream::EnsureOpen() const {
  if (fHandle < 0)
    throw EStreamError("The stream is closed.");
}

// ---------------------------------------------------------------------------
// The buffer

void TVellFileStream::DiscardReadBuffer() noexcept {
  // In read mode fBufferStart is the file offset of fBuffer[0], fBufferLength counts the valid
  // bytes and fBufferIndex is the next one to hand out. In write mode fBufferLength counts bytes
  // waiting to go to fBufferStart. Dropping read-ahead keeps the logical position: start 4096 with
  // index 10 becomes start 4106. Write mode is left alone, since its bytes are not on disk yet.
  if (!fWriting) {
    fBufferStart += static_cast<int64_t>(fBufferIndex);
    fBufferLength = 0;
    fBufferIndex = 0;
  }
}

// Does not move fBufferStart; the callers add the size once the write has succeeded.
void TVellFileStream::WriteAt(const uint8_t* pData, size_t pSize) {
  const std::string_view data(reinterpret_cast<const char*>(pData), pSize);
  if (TLastError error = WriteAllAt(fHandle, static_cast<uint64_t>(fBufferStart), data);
      error.Failed())
    RaiseIoError(fFileName, error.Errno);
}

void TVellFileStream::FlushBuffer() {
  if (!fWriting || fBufferLength == 0)
    return;
  EnsureOpen();
  // If this throws, start and length are unchanged and the bytes stay pending.
  WriteAt(fBuffer.get(), fBufferLength);
  fBufferStart += static_cast<int64_t>(fBufferLength);
  fBufferLength = 0;
}

// One pread may deliver less than asked, so the loop runs until pSize is reached or the file ends;
// a short result therefore means end of file. An error throws even if part was already copied.
size_t TVellFileStream::Read(void* pBuffer, size_t pSize) {
  EnsureOpen();
  if (pSize == 0)
    return 0;
  if (fWriting) {
    // Pending bytes must reach the file before it is read. The flush also moves fBufferStart to
    // the logical position, where reading goes on.
    FlushBuffer();
    fWriting = false;
    fBufferLength = 0;
    fBufferIndex = 0;
  }
  auto* target = static_cast<uint8_t*>(pBuffer);
  size_t total = 0;
  while (total < pSize) {
    if (fBufferIndex < fBufferLength) {
      const size_t take = std::min(pSize - total, fBufferLength - fBufferIndex);
      std::memcpy(target + total, fBuffer.get() + fBufferIndex, take);
      fBufferIndex += take;
      total += take;
      continue;
    }
    // The buffer is used up at this point, so this moves fBufferStart just past it.
    DiscardReadBuffer();
    const size_t wanted = pSize - total;
    // Large reads go straight into the caller's memory.
    uint8_t* into = wanted >= cBufferSize ? target + total : fBuffer.get();
    const size_t size = wanted >= cBufferSize ? wanted : cBufferSize;
    ssize_t count;
    do {
      count = ::pread(fHandle, into, size, static_cast<off_t>(fBufferStart));
    } while (count < 0 && errno == EINTR);
    if (count < 0)
      RaiseIoError(fFileName, errno);
    if (count == 0)
      break;
    if (into == fBuffer.get()) {
      fBufferLength = static_cast<size_t>(count);
    } else {
      // A direct read bypasses the buffer, which stays empty, so the file position is advanced
      // here.
      fBufferStart += count;
      total += static_cast<size_t>(count);
    }
  }
  return total;
}

size_t TVellFileStream::Write(const void* pBuffer, size_t pSize) {
  EnsureOpen();
  if (pSize == 0)
    return 0;
  // Refused here, not at the next flush, where the failure would surface
  // far from its cause (or only in the destructor's log).
  if (!fCanWrite)
    throw EWriteError("Stream write error");
  if (!fWriting) {
    // Must come before fWriting is set, because DiscardReadBuffer does nothing in write mode and
    // the write would land at the start of the read-ahead.
    DiscardReadBuffer();
    fWriting = true;
    fBufferLength = 0;
    fBufferIndex = 0;
  }
  const auto* source = static_cast<const uint8_t*>(pBuffer);
  // Serves the direct path below too: a request of cBufferSize or more finds the buffer empty, so
  // bytes reach the file in the order written.
  if (fBufferLength + pSize > cBufferSize)
    FlushBuffer();
  if (pSize >= cBufferSize) {
    WriteAt(source, pSize);
    fBufferStart += static_cast<int64_t>(pSize);
    return pSize;
  }
  std::memcpy(fBuffer.get() + fBufferLength, source, pSize);
  fBufferLength += pSize;
  return pSize;
}

int64_t TVellFileStream::Seek(int64_t pOffset, TSeekOrigin pOrigin) {
  EnsureOpen();
  // Size() may flush below, but that only moves the count from fBufferLength into fBufferStart, so
  // this sum stays right.
  const int64_t current =
      fBufferStart + static_cast<int64_t>(fWriting ? fBufferLength : fBufferIndex);
  int64_t base = 0;
  switch (pOrigin) {
  case TSeekOrigin::soBeginning:
    break;
  case TSeekOrigin::soCurrent:
    base = current;
    break;
  case TSeekOrigin::soEnd:
    base = Size();
    break;
  default:
    throw UnknownEnum(pOrigin);
  }
  const int64_t target = base + pOffset;
  if (target < 0)
    throw EStreamError("Invalid stream position " + std::to_string(target));
  if (target == current)
    return current;
  // A target inside the read-ahead just moves the index. With start 100 and length 50, targets 100
  // to 150 qualify; 150 sets index 50, and the next Read refills.
  if (!fWriting && target >= fBufferStart &&
      target <= fBufferStart + static_cast<int64_t>(fBufferLength)) {
    fBufferIndex = static_cast<size_t>(target - fBufferStart);
    return target;
  }
  FlushBuffer();
  fBufferStart = target;
  fBufferLength = 0;
  fBufferIndex = 0;
  return target;
}

int64_t TVellFileStream::Size() {
  EnsureOpen();
  // Pending bytes may extend the file, so they are written before its size is taken.
  FlushBuffer();
  struct stat info {};
  if (::fstat(fHandle, &info) != 0)
    RaiseIoError(fFileName, errno);
  return static_cast<int64_t>(info.st_size);
}

void TVellFileStream::SetSize(int64_t pSize) {
  EnsureOpen();
  const int64_t position = Position();
  FlushBuffer();
  if (::ftruncate(fHandle, static_cast<off_t>(pSize)) != 0)
    RaiseIoError(fFileName, errno);
  // Shrinking pulls the position back to the new end, growing leaves it. The buffer is dropped
  // because it may hold bytes that were cut off.
  fBufferStart = std::min(position, pSize);
  fBufferLength = 0;
  fBufferIndex = 0;
}

// ---------------------------------------------------------------------------
// Text

int32_t TVellFileStream::WriteAnsiString(std::string_view pString) {
  WriteBuffer(pString.data(), pString.size());
  return ClampCount(pString.size());
}

int32_t TVellFileStream::WriteAnsiStringLine(std::string_view pString) {
  return WriteAnsiString(pString) + WriteAnsiString("\r\n");
}

int32_t TVellFileStream::WriteWideString(std::string_view pString, bool pUseBOM) {
  // The mark goes out even when the text is empty, and it is not part of the returned count.
  if (pUseBOM && fEncoding && Position() == 0) {
    const std::string_view preamble = fEncoding->GetPreamble();
    WriteBuffer(preamble.data(), preamble.size());
  }
  if (pString.empty() || !fEncoding)
    return 0;
  const std::string bytes = fEncoding->GetBytes(pString);
  WriteBuffer(bytes.data(), bytes.size());
  return ClampCount(bytes.size());
}

int32_t TVellFileStream::WriteWideStringLine(std::string_view pString, bool pUseBOM) {
  // The line break takes the caller's mark request: an empty first line
  // written without mark must not get one.
  const int32_t text = WriteWideString(pString, pUseBOM);
  // When a mark was written, the position is no longer 0 and this call adds no second one.
  return text + WriteWideString("\r\n", pUseBOM);
}

int32_t TVellFileStream::ReadAnsiString(std::string& pString, bool pFromPosition) {
  if (!pFromPosition)
    SetPosition(0);
  // A position beyond the end gives 0 instead of a negative size.
  const int64_t remaining = std::max<int64_t>(0, Size() - Position());
  pString.assign(static_cast<size_t>(remaining), '\0');
  pString.resize(Read(pString.data(), pString.size()));
  return ClampCount(pString.size());
}

int32_t TVellFileStream::ReadWideString(std::u16string& pString, bool pFromPosition) {
  if (!pFromPosition)
    SetPosition(0);
  const int64_t remaining = std::max<int64_t>(0, Size() - Position());
  // Whole 16-bit units only: with 7 bytes left, 6 are read.
  std::string bytes(static_cast<size_t>(remaining / 2) * 2, '\0');
  bytes.resize(Read(bytes.data(), bytes.size()) / 2 * 2);
  pString.resize(bytes.size() / 2);
  // Low byte first, so 41 00 becomes U+0041. The unsigned casts keep bytes from 0x80 up from
  // sign-extending into the other half.
  for (size_t i = 0; i < pString.size(); ++i)
    pString[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return ClampCount(pString.size());
}

bool TVellFileStream::ReadByte(uint8_t& pByte) {
  if (!fWriting && fBufferIndex < fBufferLength) {
    pByte = fBuffer[fBufferIndex++];
    return true;
  }
  return Read(&pByte, 1) == 1;
}

bool TVellFileStream::ReadUnit(char16_t& pUnit) {
  uint8_t bytes[2];
  // A single leftover byte at the end is no unit and counts as end of data.
  if (!ReadByte(bytes[0]) || !ReadByte(bytes[1]))
    return false;
  pUnit = static_cast<char16_t>(bytes[0] | (bytes[1] << 8));
  return true;
}

namespace {

// One line after the stream's rule: LF or CR LF ends it, a lone CR stays
// (uncounted), a CR at the very end stays once.
template <typename TString, typename TReadChar>
int32_t ReadOneLine(TString& pLine, TReadChar pReadChar) {
  using TChar = typename TString::value_type;
  pLine.clear();
  int32_t count = 0;
  // An empty line closed by LF returns 0, so -1 lets the caller tell the end of the data from a
  // blank line.
  const auto atEnd = [&]() { return count == 0 ? -1 : count; };
  TChar character{};
  for (;;) {
    if (!pReadChar(character))
      return atEnd();
    if (character == TChar('\r')) {
      if (!pReadChar(character)) {
        pLine += TChar('\r');
        return atEnd();
      }
      if (character == TChar('\n'))
        return count;
      // The CR stood alone and is kept; the character after it goes through the tests below.
      // "a\rb\n" gives "a\rb" with count 2.
      pLine += TChar('\r');
    }
    if (character == TChar('\n'))
      return count;
    pLine += character;
    if (count < INT32_MAX)
      ++count;
  }
}

} // namespace

int32_t TVellFileStream::ReadAnsiStringLine(std::string& pString) {
  return ReadOneLine(pString, [this](char& pChar) {
    uint8_t byte;
    if (!ReadByte(byte))
      return false;
    pChar = static_cast<char>(byte);
    return true;
  });
}

int32_t TVellFileStream::ReadWideStringLine(std::u16string& pString) {
  // Breaks are compared as 16-bit units, so a 0x0A byte inside a character such as U+0A05 does not
  // end the line.
  return ReadOneLine(pString, [this](char16_t& pChar) { return ReadUnit(pChar); });
}

void TVellFileStream::DetectEncoding() {
  // Pre-filled so that a file shorter than a mark cannot look like one.
  char head[4] = {'A', 'A', 'A', 'A'};
  SetPosition(0);
  Read(head, sizeof head);
  size_t preambleLength = 0;
  const TEncoding* encoding =
      TEncoding::DetectFromPreamble(std::string_view(head, sizeof head), preambleLength);
  if (!encoding) {
    // No mark: UTF-8 when the whole text is valid UTF-8, else the ANSI code
    // page, so that a legacy file is not read as broken UTF-8.
    SetPosition(0);
    detail::TUtf8Validator validator;
    // Checking piece by piece keeps memory at one buffer's size however long the file is.
    std::string chunk(cBufferSize, '\0');
    for (;;) {
      const size_t count = Read(chunk.data(), chunk.size());
      if (count == 0 || !validator.Feed(std::string_view(chunk.data(), count)))
        break;
    }
    encoding = validator.Finish() ? GetUTF8EncodingNoBOM() : TEncoding::ANSI();
  }
  // Steps over the mark so that it does not become part of the first line.
  SetPosition(static_cast<int64_t>(preambleLength));
  fEncoding = encoding;
}

int32_t TVellFileStream::ReadLine(std::string& pString) {
  // Detection belongs to the start of the file, so rewinding to 0 repeats it. Elsewhere the
  // current fEncoding is used, which the constructors set to UTF-8.
  if (Position() == 0)
    DetectEncoding();
  // Encodings are compared by pointer, so this relies on shared instances. The result counts
  // UTF-16 units, not the bytes of the converted pString.
  if (fEncoding == TEncoding::Unicode()) {
    std::u16string units;
    const int32_t result = ReadWideStringLine(units);
    pString = Utf16ToUtf8(units);
    return result;
  }
  if (fEncoding == TEncoding::UTF8() || fEncoding == GetUTF8EncodingNoBOM())
    return ReadAnsiStringLine(pString);
  // ASCII is decoded as ANSI, and the result counts the bytes before conversion.
  if (fEncoding == TEncoding::ANSI() || fEncoding == TEncoding::ASCII()) {
    std::string bytes;
    const int32_t result = ReadAnsiStringLine(bytes);
    pString = TEncoding::ANSI()->GetString(bytes);
    return result;
  }
  throw EEncodingError("Unknown Encoding " +
                       std::string(fEncoding ? fEncoding->ClassName() : std::string_view()));
}

// ---------------------------------------------------------------------------

std::unique_ptr<TVellFileStream> CreateFileStreamLongPath(std::string_view pFilename) {
  try {
    // These flags lead to OpenReplacing, so an existing file keeps its content until the stream is
    // closed.
    return std::make_unique<TVellFileStream>(pFilename,
                                             static_cast<uint16_t>(fmCreate | fmOpenWrite));
  } catch (const EFileStreamError& error) {
    // Callers get an EOSError with the same message and code, and the stream error as its inner
    // exception; other exception types pass through unchanged.
    EOSError outer = EOSErrorHelper::CreateWithMessage(error.Message(), error.ErrorCode());
    outer.SetInnerException(std::current_exception());
    throw outer;
  }
}

} // namespace norvane
