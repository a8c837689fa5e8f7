/*
 * Writes two records of a file operation: a text or CSV log of what was done, and a shell script
 * that undoes it. Log methods gather their fields into one line, pass each through the virtual
 * Field, and write the line under the lock. The undo writer puts commands into the script as the
 * work proceeds, but keeps created folders in memory until the footer, where their removal is
 * written. When appending, it sets the earlier script text aside on opening and copies it back
 * behind the new block in the footer. Log write errors are dropped, whereas script write errors
 * raise EOSError, except in Dispose, which logs them.
 */
#include "fileops/FileOperationLog.h"

#include "foundation/DateUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/IOFiles.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/Locale.h"
#include "services/Debug.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {
namespace {

constexpr std::string_view kProductTitle = "Norvane";
// Must match the start of a written script byte for byte, because the undo writer recognises and
// strips it by this text when appending. Otherwise the header would turn up again in the middle of
// the script.
constexpr std::string_view kScriptHeader = "#!/bin/sh\n"
                                           "# shellcheck disable=SC2016\n"
                                           "# Names are quoted as written; nothing in them expands.\n"
                                           "\n";
constexpr std::string_view kRule = "# #############################";

EOSError OSError(std::string_view pWhat, std::string_view pPath, int pErrno) {
  const TLastError error = TLastError::FromErrno(pErrno);
  return EOSError(std::string(pWhat) + " \"" + std::string(pPath) + "\": " + error.Message(),
                  error.Code);
}

/// Writes all of pText at the file's position; false on failure (errno set).
bool WriteAllBytes(int pFile, std::string_view pText) {
  // write may accept only part of the text, so the accepted bytes are cut off the front and the
  // rest is tried again. A call interrupted by a signal is repeated.
  while (!pText.empty()) {
    const ssize_t written = ::write(pFile, pText.data(), pText.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    pText.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Appends to pText, so the caller passes an empty string. After false, pText may hold the part
// read before the error.
bool ReadWhole(const std::string& pPath, std::string& pText) {
  const int file = ::open(pPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0)
    return false;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      ::close(file);
      return got == 0;
    }
    pText.append(buffer, static_cast<size_t>(got));
  }
}

std::string NowText(TDateFormat pFormat) {
  return TDateUtils::DateTimeToString(TDateUtils::Now(), pFormat, true);
}

} // namespace

// ---------------------------------------------------------------------------
// TTextLog

std::string EscapeControlCharacters(std::string_view pText) {
  std::string escaped;
  escaped.reserve(pText.size());
  for (const char c : pText) {
    // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would pass
    // the "< 0x20" test. The unsigned value keeps them unescaped.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '\n':
      escaped += "\\n";
      break;
    case '\r':
      escaped += "\\r";
      break;
    case '\t':
      escaped += "\\t";
      break;
    default:
      if (byte < 0x20 || byte == 0x7F) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        // Two hex digits, high half first: byte 0x1B gives 1 and 11, hence "\x1B".
        escaped += "\\x";
        escaped += kHex[byte >> 4];
        escaped += kHex[byte & 0xF];
      } else {
        escaped += c;
      }
    }
  }
  return escaped;
}

// pFilename is changed to the name really opened, so the caller can show or reuse it. It differs
// from the requested one when that file was locked.
TTextLog::TTextLog(std::string& pFilename, bool pAppend) {
  pFilename = GetUnusedFileName(pFilename, true);
  fFile = ::open(pFilename.c_str(),
                 O_WRONLY | O_CREAT | O_CLOEXEC | (pAppend ? O_APPEND : O_TRUNC), 0644);
  if (fFile < 0)
    throw OSError(Translate("The log file could not be opened"), pFilename, errno);
}

TTextLog::~TTextLog() { Dispose(); }

void TTextLog::Dispose() {
  std::lock_guard lock(fLock);
  if (fFile >= 0)
    ::close(fFile);
  fFile = -1;
}

// An unlocked name is returned even if the file exists; the constructor then appends to it or
// truncates it. For a locked one the date goes before the extension: with extension ".log" and
// date D, "run.log" becomes "run(D).log", then "run(D)_2.log", "run(D)_3.log" and so on.
std::string TTextLog::GetUnusedFileName(const std::string& pInitialName, bool pLogFile) {
  (void)pLogFile;
  if (!IsFileLocked(pInitialName, false))
    return pInitialName;
  std::string date = TDateUtils::DateTimeToString(TDateUtils::Now(), TDateFormat::dfDate, true);
  // The date text may hold separators such as "/", which would otherwise be taken as folders in
  // the path.
  for (char& c : date)
    if (std::string_view(":\\/*?<>|\"\x7f\t").find(c) != std::string_view::npos)
      c = '.';
  std::string extension = TPath::ExtractFileExtension(pInitialName, 32);
  const std::string base =
      pInitialName.substr(0, pInitialName.size() - extension.size()) + "(" + date + ")";
  std::string candidate = base + extension;
  struct stat info {};
  // lstat does not follow links, so a name held by a dangling symbolic link also counts as taken.
  for (int n = 2; ::lstat(candidate.c_str(), &info) == 0; ++n)
    candidate = base + "_" + std::to_string(n) + extension;
  return candidate;
}

std::string TTextLog::Field(std::string_view pText) const {
  // One entry is one line: a name holding a line break must not start
  // what reads as an entry of its own.
  return EscapeControlCharacters(pText);
}

void TTextLog::WriteRaw(const std::string& pLine) {
  std::lock_guard lock(fLock);
  // A log line that cannot be written is not worth stopping the file work
  // for; the failed items are in the run's result anyway.
  if (fFile >= 0 && !WriteAllBytes(fFile, pLine))
    return;
}

// Every field is followed by a separator, the last one too. Without a timestamp two bare
// separators stand in for date and time, so the columns stay aligned: with ";" as separator, the
// fields Move, a, b and an empty one give ";;Move;a;b;;".
void TTextLog::WriteFields(bool pWithTimestamp, const std::vector<std::string_view>& pFields) {
  std::string line;
  if (pWithTimestamp)
    line = NowText(TDateFormat::dfDate) + fListSeparator + NowText(TDateFormat::dfTimeLong) +
           fListSeparator;
  else if (!pFields.empty())
    line = fListSeparator + fListSeparator;
  for (std::string_view field : pFields)
    line += Field(field) + fListSeparator;
  WriteRaw(line + "\r\n");
}

void TTextLog::WriteEntry(bool pWithTimestamp, std::string_view pOperation,
                          std::string_view pSource, std::string_view pDestination,
                          std::string_view pInformation) {
  WriteFields(pWithTimestamp, {pOperation, pSource, pDestination, pInformation});
}

void TTextLog::Start(const TFileOperationOptions& pOptions) {
  (void)pOptions;
  bool holdsText = false;
  {
    // This block ends before WriteRaw is called, because WriteRaw takes the same lock itself.
    std::lock_guard lock(fLock);
    struct stat info {};
    holdsText = fFile >= 0 && ::fstat(fFile, &info) == 0 && info.st_size > 0;
  }
  // A blank line sets this run apart from text already in the file; a new or truncated log starts
  // without one.
  if (holdsText)
    WriteRaw("\r\n");
  WriteFields(true, {Translate("Starting file operation.")});
}

void TTextLog::WriteHeader() {
  WriteFields(true, {Translate("Operation"), Translate("Source"), Translate("Destination"),
                     Translate("Information")});
}

void TTextLog::WriteAborted() {
  WriteFields(true, {Translate("Operation aborted by user.")});
}

void TTextLog::WriteSummary(std::string_view pAffectedSize, int pAffectedCount,
                            int pFailedCount) {
  const std::string affected = FormatPlaceholdersArray(
      Translate("Affected objects ({0}): {1}"),
      TStringList{std::string(pAffectedSize), std::to_string(pAffectedCount)});
  const std::string failed = FormatPlaceholdersArray(Translate("Failed objects: {0}"),
                                                     TStringList{std::to_string(pFailedCount)});
  WriteFields(true, {affected, failed});
}

void TTextLog::WriteFinished() {
  WriteFields(true, {Translate("File operation finished.")});
}

// ---------------------------------------------------------------------------
// TCSVLog

TCSVLog::TCSVLog(std::string& pFilename, bool pAppend) : TTextLog(pFilename, pAppend) {
  // Where the comma is the decimal sign, ";" separates the fields. The base constructor writes no
  // line, so the separator is in place before the first one.
  fListSeparator = GetFormatSettings()->DecimalSeparator == "," ? ";" : ",";
}

// Replaces the escaping of the base class: line breaks stay as they are, inside quotes. A field is
// quoted if it starts with a formula character or holds a quote, a line break or the separator,
// and inner quotes are doubled: a"b becomes "a""b".
std::string TCSVLog::Field(std::string_view pText) const {
  const bool formula =
      !pText.empty() && std::string_view("=+-@").find(pText.front()) != std::string_view::npos;
  const bool special = pText.find_first_of("\"\r\n") != std::string_view::npos ||
                       pText.find(fListSeparator) != std::string_view::npos;
  if (!formula && !special)
    return std::string(pText);
  std::string field = "\"";
  for (char c : pText) {
    if (c == '"')
      field += '"';
    field += c;
  }
  return field + "\"";
}

std::shared_ptr<IFileOperationLogFile> CreateFileOperationLog(std::string& pFilename,
                                                              bool pAppend) {
  if (HasFileExtension(pFilename, ".csv"))
    return std::make_shared<TCSVLog>(pFilename, pAppend);
  return std::make_shared<TTextLog>(pFilename, pAppend);
}

// ---------------------------------------------------------------------------
// TFileOperationsUndoStreamWriter

std::string TFileOperationsUndoStreamWriter::Quote(std::string_view pText) {
  // Nothing is special to the shell inside single quotes except the closing quote. Each one in the
  // text therefore ends the quoting, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'.
  std::string quoted = "'";
  for (char c : pText) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

TFileOperationsUndoStreamWriter::TFileOperationsUndoStreamWriter(const std::string& pFileName,
                                                                 bool pAppend)
    : fFileName(pFileName) {
  std::string earlier;
  if (pAppend && ReadWhole(pFileName, earlier)) {
    // The header is dropped because the earlier text will follow a new block, which brings its
    // own.
    if (earlier.starts_with(kScriptHeader))
      earlier.erase(0, kScriptHeader.size());
    if (!earlier.empty()) {
      // The earlier runs wait beside the script until the new block is
      // complete, so that a crash mid-run loses none of them.
      fPreviousName = pFileName + ".previous";
      // The text is written and synced under a temporary name and then renamed, so the ".previous"
      // name never stands for a half-written copy.
      const std::string temporary = fPreviousName + ".tmp";
      const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (file < 0)
        throw OSError(Translate("The undo script could not be opened"), temporary, errno);
      const bool written = WriteAllBytes(file, earlier) && ::fsync(file) == 0;
      // Kept because close and unlink below may overwrite errno before a write error is reported.
      const int error = errno;
      ::close(file);
      if (!written || ::rename(temporary.c_str(), fPreviousName.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw OSError(Translate("The undo script could not be opened"), fPreviousName,
                      written ? errno : error);
      }
    }
  }
  fFile = ::open(pFileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
  if (fFile < 0)
    throw OSError(Translate("The undo script could not be opened"), pFileName, errno);
  std::lock_guard lock(fLock);
  // WriteLine adds a line feed, so the header's last one is left off. The file then starts with
  // exactly kScriptHeader, which a later append looks for.
  WriteLine(std::string(kScriptHeader.substr(0, kScriptHeader.size() - 1)));
  WriteLine(std::string(kRule));
  WriteLine("# " + std::string(kProductTitle));
  WriteLine("# Undo Script for move operation (" +
            TDateUtils::GetPrefixByDateTime(TDateUtils::Now()) + ")");
}

TFileOperationsUndoStreamWriter::~TFileOperationsUndoStreamWriter() { Dispose(); }

// The caller holds fLock. Once the file is closed, lines are silently dropped.
void TFileOperationsUndoStreamWriter::WriteLine(const std::string& pLine) {
  if (fFile >= 0 && !WriteAllBytes(fFile, pLine + "\n"))
    throw OSError(Translate("The undo script could not be written"), fFileName, errno);
}

void TFileOperationsUndoStreamWriter::WriteDeleteOperation(std::string_view pTarget) {
  std::lock_guard lock(fLock);
  WriteLine("rm -f -- " + Quote(pTarget));
}

// pSource is where the item came from and pTarget where it is now, so the written mv runs from
// target to source. Moving /a/x to /b/x without a link gives: mkdir -p -- '/a' && mv -n -- '/b/x'
// '/a/x'.
void TFileOperationsUndoStreamWriter::WriteMoveOperation(std::string_view pSource,
                                                         std::string_view pTarget,
                                                         TLinkType pLinkType) {
  std::lock_guard lock(fLock);
  // A link left in the old place has to go first, since mv -n does not overwrite an existing name.
  // A shortcut lies under the source name with the shortcut extension, other links under the
  // source name itself.
  if (pLinkType == TLinkType::ltShortCut)
    WriteLine("rm -f -- " + Quote(TPath::EnsureFileExtension(pSource, cShortcutExtension)));
  else if (pLinkType != TLinkType::ltNone)
    WriteLine("rm -f -- " + Quote(pSource));
  std::string folder = TPath::ExtractFilePath(pSource);
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  WriteLine("mkdir -p -- " + Quote(folder.empty() ? "/" : folder) + " && mv -n -- " +
            Quote(pTarget) + " " + Quote(pSource));
}

// mv -n leaves an existing pOriginal alone, so this line has an effect only if the script has
// already cleared that name by the time it gets here.
void TFileOperationsUndoStreamWriter::WriteRestoreBackup(std::string_view pBackup,
                                                         std::string_view pOriginal) {
  std::lock_guard lock(fLock);
  WriteLine("mv -n -- " + Quote(pBackup) + " " + Quote(pOriginal));
}

// Escaping matters here beyond looks: a raw line break in the name would end the comment, and the
// shell would run the rest as a command.
void TFileOperationsUndoStreamWriter::WriteReplacedNote(std::string_view pTarget) {
  std::lock_guard lock(fLock);
  // The script's comments are English, as its other lines are.
  WriteLine("# Replaced; the earlier file cannot be restored: " + EscapeControlCharacters(pTarget));
}

void TFileOperationsUndoStreamWriter::WriteRestoreFolder(std::string_view pFolder) {
  std::lock_guard lock(fLock);
  WriteLine("mkdir -p -- " + Quote(pFolder));
}

// Only remembers the folder; AddFooter writes the rmdir line. A folder added after the footer is
// no longer written.
void TFileOperationsUndoStreamWriter::AddCreatedFolder(std::string_view pFolder) {
  std::lock_guard lock(fLock);
  fFolders.emplace_back(pFolder);
}

void TFileOperationsUndoStreamWriter::AddFooter() {
  std::lock_guard lock(fLock);
  if (fFooterWritten || fFile < 0)
    return;
  // Set before the first write, so that a footer failing halfway is not started again by Dispose.
  fFooterWritten = true;
  // Deepest first, so that a folder is empty when its turn comes.
  std::sort(fFolders.begin(), fFolders.end(), [](const std::string& a, const std::string& b) {
    // Depth is the number of slashes: "/a/b/c" has 3 and comes before "/a/b" with 2. rmdir removes
    // only empty folders, so one that holds other files by then stays.
    const auto depth = [](const std::string& p) { return std::count(p.begin(), p.end(), '/'); };
    return depth(a) != depth(b) ? depth(a) > depth(b) : a > b;
  });
  for (const std::string& folder : fFolders)
    WriteLine("rmdir -- " + Quote(folder));
  WriteLine("# Undo Script completed");
  WriteLine(std::string(kRule));
  if (!fPreviousName.empty()) {
    std::string earlier;
    if (ReadWhole(fPreviousName, earlier)) {
      // One closing line feed is cut because WriteLine adds it again; otherwise each append would
      // lengthen the script by a blank line.
      WriteLine(earlier.ends_with('\n') ? earlier.substr(0, earlier.size() - 1) : earlier);
      // The copy of the earlier runs is deleted only after the complete script has been synced to
      // disk; if reading or syncing fails, it stays.
      if (::fsync(fFile) == 0)
        ::unlink(fPreviousName.c_str());
    }
  }
}

void TFileOperationsUndoStreamWriter::Dispose() {
  try {
    // Runs before the lock below because AddFooter takes fLock itself. Catching the error here
    // also keeps it from leaving the destructor, which would end the program.
    AddFooter();
  } catch (const EOSError& e) {
    // The lines written so far stay; the earlier runs stay in ".previous".
    TDebug::Log(std::string("TFileOperationsUndoStreamWriter.Dispose: ") + e.what());
  }
  std::lock_guard lock(fLock);
  if (fFile >= 0)
    ::close(fFile);
  // Marks the file as closed, so a second Dispose, such as the destructor's after an explicit
  // call, neither writes a footer nor closes the descriptor again.
  fFile = -1;
}

} // namespace norvane
