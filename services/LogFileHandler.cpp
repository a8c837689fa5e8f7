/*
 * Appends log lines to a file with one open, write and close per line, and bounds its size by
 * renaming or deleting it. WriteMessage builds the line, takes fFileLock, runs OpenLocked if the
 * current path has not been opened yet, and passes the text to AppendLocked, which ends in
 * RotateIfFullLocked. Methods ending in Locked need fFileLock held already; the mutex is not
 * recursive, so they must not call a getter or setter that takes it.
 */
#include "services/LogFileHandler.h"

#include "foundation/IOFilesCopy.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/SpecialFolders.h"
#include "services/Console.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {
namespace {

constexpr uint64_t cMegaByte = 1048576u;
constexpr int32_t cMaxFileSizeMB = 2047;
constexpr std::string_view cUtf8Bom = "\xEF\xBB\xBF";

// Works on the text alone: the file need not exist and links are not resolved. With the current
// folder /home/u, "logs/../a.log" gives "/home/u/a.log". SetFilePath relies on this one spelling
// to recognise an unchanged path.
std::string FullPath(std::string_view pPath) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(pPath), error);
  if (error)
    full = std::filesystem::path(pPath);
  return full.lexically_normal().string();
}

/// The console's error output is where a log that cannot be written
/// reports: the message framework itself is what failed. pWhat names the
/// step for the fallback line when even the console fails.
void ReportFailure(std::string_view pWhat, const TLastError& pError, std::string_view pPath) {
  // Runs with fFileLock held, so nothing reached from here may write to the same handler.
  try {
    TConsole::WriteError(pError.Code, pPath);
  } catch (const std::exception& e) {
    std::string text = fmt::format("{}: {} \"{}\" (error {}); console: {}\n", pWhat,
                                   pError.Message(), pPath, pError.Code, e.what());
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
}

TLastError CreateFoldersOf(const std::string& pPath) {
  std::filesystem::path folder = std::filesystem::path(pPath).parent_path();
  if (folder.empty())
    return {};
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    return TLastError::FromErrno(error.value());
  return {};
}

} // namespace

// An empty result marks a value outside the enumeration; SetAppend uses it as its validity test.
std::string_view EnumIdentifier(TFileMessageHandlerModes pMode) {
  switch (pMode) {
  case TFileMessageHandlerModes::fmhmAppend:
    return "fmhmAppend";
  case TFileMessageHandlerModes::fmhmOverwrite:
    return "fmhmOverwrite";
  }
  return {};
}

TFileMessageHandler::TFileMessageHandler() {
  std::string documents = TSpecialFolders::UserDir(TXdgUserDir::udDocuments);
  fFilePath = documents.empty()
                  ? FullPath(cDefaultLogFileName)
                  : FullPath((std::filesystem::path(documents) / cDefaultLogFileName).string());
}

TFileMessageHandlerModes TFileMessageHandler::GetAppend() const {
  std::lock_guard lock(fFileLock);
  return fAppend;
}

std::string TFileMessageHandler::GetFilePath() const {
  std::lock_guard lock(fFileLock);
  return fFilePath;
}

int32_t TFileMessageHandler::GetMaxBakFileCount() const {
  std::lock_guard lock(fFileLock);
  return fMaxBakFileCount;
}

int32_t TFileMessageHandler::GetMaxFileSize() const {
  std::lock_guard lock(fFileLock);
  // Rounds up, so a small limit never shows as 0: 1,572,864 bytes give (1572864 + 1048575) /
  // 1048576 = 2.
  return static_cast<int32_t>((fMaxFileSize + cMegaByte - 1) / cMegaByte);
}

uint64_t TFileMessageHandler::GetMaxFileSizeInBytes() const {
  std::lock_guard lock(fFileLock);
  return fMaxFileSize;
}

bool TFileMessageHandler::GetPrintHeader() const {
  std::lock_guard lock(fFileLock);
  return fPrintHeader;
}

void TFileMessageHandler::SetAppend(TFileMessageHandlerModes pMode) {
  if (EnumIdentifier(pMode).empty())
    throw EUnknownEnumException(UnknownEnum(pMode));
  std::lock_guard lock(fFileLock);
  fAppend = pMode;
}

void TFileMessageHandler::SetFilePath(std::string_view pFilePath) {
  if (pFilePath.empty())
    throw EArgumentException("TFileMessageHandler.SetFilePath: the path must not be empty");
  std::string full = FullPath(pFilePath);
  std::lock_guard lock(fFileLock);
  if (full == fFilePath)
    return;
  fFilePath = std::move(full);
  // There is no descriptor to close; the flag makes the next line run OpenLocked on the new path.
  // In mode fmhmOverwrite that deletes a regular file already there, which is why an unchanged
  // path returns earlier.
  fFileClosed = true;
}

void TFileMessageHandler::SetMaxBakFileCount(int32_t pCount) {
  std::lock_guard lock(fFileLock);
  // Rotation touches only the numbers 0 to n-1, so after lowering the count from 5 to 2 the
  // backups 2 to 4 stay on disk.
  fMaxBakFileCount = pCount < 0 ? 0 : pCount;
}

void TFileMessageHandler::SetMaxFileSize(int32_t pMaxSizeInMB) {
  int32_t size =
      pMaxSizeInMB < 1 ? 1 : (pMaxSizeInMB > cMaxFileSizeMB ? cMaxFileSizeMB : pMaxSizeInMB);
  std::lock_guard lock(fFileLock);
  fMaxFileSize = static_cast<uint64_t>(size) * cMegaByte;
}

void TFileMessageHandler::SetMaxFileSizeInBytes(uint64_t pMaxSize) {
  std::lock_guard lock(fFileLock);
  // With a limit of 0 even an empty file would count as full; with 1 only a file with content
  // does.
  fMaxFileSize = pMaxSize == 0 ? 1 : pMaxSize;
}

void TFileMessageHandler::SetPrintHeader(bool pPrintHeader) {
  std::lock_guard lock(fFileLock);
  fPrintHeader = pPrintHeader;
}

void TFileMessageHandler::WriteMessage(std::string_view pMessage, std::string_view pExceptionText,
                                       TMessageLevel pMessageLevel, std::string_view pCategory) {
  // Formatted before fFileLock is taken, so writers wait less; two lines may therefore reach the
  // file in another order than their times.
  std::string line = FormatMessage(pMessage, pExceptionText, pMessageLevel, pCategory);
  line += "\r\n";
  std::lock_guard lock(fFileLock);
  if (fFileClosed)
    OpenLocked();
  AppendLocked(line);
}

void TFileMessageHandler::OpenLocked() {
  struct stat status {};
  // A folder, device or pipe at the path counts as not existing, so this method neither deletes
  // nor rotates it.
  bool exists = ::stat(fFilePath.c_str(), &status) == 0 && S_ISREG(status.st_mode);
  bool header = fPrintHeader && (!exists || fAppend == TFileMessageHandlerModes::fmhmOverwrite);
  // Cleared before the rotation below, which returns at once while the flag is set.
  fRotationFailed = false;
  if (exists && fAppend == TFileMessageHandlerModes::fmhmOverwrite) {
    // A failure leaves the old file to be appended to; nothing is lost.
    ::unlink(fFilePath.c_str());
  } else if (exists) {
    RotateIfFullLocked(static_cast<uint64_t>(status.st_size));
  }
  fFileClosed = false;
  if (header)
    AppendLocked(GetMessageFormat() + "\r\n");
}

void TFileMessageHandler::AppendLocked(std::string_view pText) {
  if (pText.empty())
    return;
  int fd = ::open(fFilePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // O_CREAT makes a missing file itself, so ENOENT points to a missing folder. The folders are
  // created and the opening is tried once more.
  if (fd < 0 && errno == ENOENT) {
    TLastError folders = CreateFoldersOf(fFilePath);
    if (folders.Failed()) {
      ReportFailure("TFileMessageHandler.WriteMessage: line lost", folders, fFilePath);
      return;
    }
    fd = ::open(fFilePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  }
  if (fd < 0) {
    ReportFailure("TFileMessageHandler.WriteMessage: line lost", TLastError::FromErrno(errno),
                  fFilePath);
    return;
  }
  TFileDescriptor file(fd);
  struct stat status {};
  // If the size cannot be read, 1 stands in for it: any value but 0 keeps the byte-order mark from
  // landing in the middle of a file that has content.
  uint64_t size = ::fstat(fd, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 1;
  // One write of mark and text, so a reader never sees a mark alone.
  std::string data;
  if (size == 0) {
    data.reserve(cUtf8Bom.size() + pText.size());
    data += cUtf8Bom;
  }
  data += pText;
  TLastError written = WriteAll(fd, data);
  if (written.Failed()) {
    ReportFailure("TFileMessageHandler.WriteMessage: line lost", written, fFilePath);
    return;
  }
  file.Close();
  // The size before the write plus the bytes written: a 40-byte line in a new file counts 0 + 43,
  // mark included. Checking after the write lets a file pass the limit by part of a line, but a
  // line is not split over two files.
  RotateIfFullLocked(size + data.size());
}

void TFileMessageHandler::RotateIfFullLocked(uint64_t pSize) {
  if (pSize < fMaxFileSize || fRotationFailed)
    return;
  if (fMaxBakFileCount == 0) {
    // ENOENT means that the file is already gone, which is the result wanted.
    if (::unlink(fFilePath.c_str()) != 0 && errno != ENOENT) {
      fRotationFailed = true;
      ReportFailure("TFileMessageHandler: full log file not removed", TLastError::FromErrno(errno),
                    fFilePath);
    }
    return;
  }
  // Renames, not copies: the full file becomes backup 0 in one step, and
  // the next line starts a new file.
  std::string oldest = GetBackupCopyPath(fFilePath, "bak", fMaxBakFileCount - 1);
  ::unlink(oldest.c_str());
  // Goes from the highest number down, because rename replaces its target and the other direction
  // would overwrite backups still to be moved. With a count of 3, backup 2 is dropped, 1 becomes
  // 2, 0 becomes 1, and the log becomes 0. With a count of 1 the loop does not run. A gap in the
  // numbers gives ENOENT and is skipped.
  for (int32_t number = fMaxBakFileCount - 2; number >= 0; --number) {
    std::string from = GetBackupCopyPath(fFilePath, "bak", number);
    std::string to = GetBackupCopyPath(fFilePath, "bak", number + 1);
    if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT)
      ReportFailure("TFileMessageHandler: backup not moved", TLastError::FromErrno(errno), from);
  }
  std::string newest = GetBackupCopyPath(fFilePath, "bak", 0);
  if (::rename(fFilePath.c_str(), newest.c_str()) != 0 && errno != ENOENT) {
    fRotationFailed = true;
    ReportFailure("TFileMessageHandler: full log file not rotated", TLastError::FromErrno(errno),
                  fFilePath);
  }
}

} // namespace norvane
