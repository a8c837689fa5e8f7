// The two files a file operation may leave beside its work: the operation log
// (plain text, or CSV when its name ends in ".csv") that lists every step
// with its result, and the undo script, a POSIX sh script that moves moved
// files back, removes copies and removes the folders the run created.
//
// Both are written line by line from many item threads at once; each line is
// written whole under the object's lock and reaches the file before the call
// returns, so a crash or a hang mid-run leaves every line written so far.
// Callers: the file-operation run (fileops/FileOperations.h).
#pragma once

#include "foundation/IOFilesCopy.h"
#include "settings/FileOperationTypes.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The operation log of one run. Thread-safe: every method takes the log's
/// lock for one line.
class IFileOperationLogFile {
public:
  virtual ~IFileOperationLogFile() = default;
  /// One entry: operation, source, destination, information.
  virtual void WriteEntry(bool pWithTimestamp, std::string_view pOperation,
                          std::string_view pSource, std::string_view pDestination,
                          std::string_view pInformation) = 0;
  /// An empty line when the file already holds something, then
  /// "Starting file operation.".
  virtual void Start(const TFileOperationOptions& pOptions) = 0;
  /// The column header.
  virtual void WriteHeader() = 0;
  /// "Operation aborted by user.".
  virtual void WriteAborted() = 0;
  /// "Affected objects ({0}): {1}" and "Failed objects: {0}".
  virtual void WriteSummary(std::string_view pAffectedSize, int pAffectedCount,
                            int pFailedCount) = 0;
  /// "File operation finished.".
  virtual void WriteFinished() = 0;
  /// Closes the file; later lines are dropped.
  virtual void Dispose() = 0;
};

/// pText with its control characters written out, so that it stays on one
/// line: "\n", "\r", "\t", and "\xHH" for the others (DEL too); every
/// other byte as it is, so that ordinary names read as they are. Pure.
std::string EscapeControlCharacters(std::string_view pText);

/// The plain-text log: fields separated by one blank, each line starting with
/// the date and time. Fields are written with their control characters
/// escaped (EscapeControlCharacters): a name holding a line break cannot
/// forge an entry.
class TTextLog : public IFileOperationLogFile {
public:
  /// Opens (creates) pFilename for appending (pAppend) or emptied. A file
  /// that another process holds locked is not touched: pFilename becomes a
  /// free name beside it (GetUnusedFileName). Raises EOSError when the file
  /// cannot be opened.
  TTextLog(std::string& pFilename, bool pAppend);
  ~TTextLog() override;

  void WriteEntry(bool pWithTimestamp, std::string_view pOperation, std::string_view pSource,
                  std::string_view pDestination, std::string_view pInformation) override;
  void Start(const TFileOperationOptions& pOptions) override;
  void WriteHeader() override;
  void WriteAborted() override;
  void WriteSummary(std::string_view pAffectedSize, int pAffectedCount, int pFailedCount) override;
  void WriteFinished() override;
  void Dispose() override;

  /// pInitialName when no other process holds that file locked; else
  /// "<name>(<date>)<ext>", or "<name>(<date>)_2<ext>", ... the first free
  /// one. pLogFile tells the log from the undo script (the text of the
  /// notice). Blocking: tests the file system.
  static std::string GetUnusedFileName(const std::string& pInitialName, bool pLogFile);

protected:
  /// One field as the file writes it.
  virtual std::string Field(std::string_view pText) const;
  /// Writes one line of fields (each followed by the separator) with CR LF.
  void WriteFields(bool pWithTimestamp, const std::vector<std::string_view>& pFields);

  std::string fListSeparator = " ";

private:
  void WriteRaw(const std::string& pLine);

  std::mutex fLock;
  int fFile = -1; // guarded by fLock
};

/// The CSV log: the list separator of the user's number format ("," where
/// the decimal separator is ".", else ";"), and every field quoted as
/// RFC 4180 asks when it holds the separator, a quote or a line break, or
/// when it starts with "=", "+", "-" or "@" (so a spreadsheet reads it as
/// text, not as a formula).
class TCSVLog : public TTextLog {
public:
  TCSVLog(std::string& pFilename, bool pAppend);

protected:
  std::string Field(std::string_view pText) const override;
};

/// The log for the name: a CSV log for ".csv" (any case), else a text log.
std::shared_ptr<IFileOperationLogFile> CreateFileOperationLog(std::string& pFilename, bool pAppend);

/// The undo script of one run, a POSIX sh script. Paths are single-quoted
/// (an embedded quote as '\'') after "--", so no name is ever run or read as
/// an option. A moved file goes back with "mv -n" (never over a file that
/// came back meanwhile), after "mkdir -p" of its old folder; a copied file
/// is removed with "rm -f" (a file, never a tree); folders the run created
/// are removed with "rmdir" at the end of the run's block, deepest first,
/// and only when empty. When the script already holds earlier runs, the new
/// run's block goes before them, so that running the script undoes the
/// newest run first; until the run ends the earlier blocks wait in
/// "<script>.previous" beside it. Thread-safe; each line is written whole
/// and reaches the file before the call returns.
class TFileOperationsUndoStreamWriter {
public:
  /// Opens pFileName. pAppend keeps the runs already in the file (after the
  /// new one); otherwise the file is written anew. Writes the header (a new
  /// file) and the run's title. Raises EOSError.
  TFileOperationsUndoStreamWriter(const std::string& pFileName, bool pAppend);
  ~TFileOperationsUndoStreamWriter();

  /// The undo of a copy: remove pTarget.
  void WriteDeleteOperation(std::string_view pTarget);
  /// The undo of a move from pSource to pTarget; pLinkType is the link the
  /// move left at pSource (removed first).
  void WriteMoveOperation(std::string_view pSource, std::string_view pTarget, TLinkType pLinkType);
  /// After the undo line of an item: a backup the run made of the file it
  /// then replaced (pBackup, once pOriginal) goes back to its name, never
  /// over a file that is there ("mv -n"). Backups are written newest first,
  /// in the order their renames must be undone.
  void WriteRestoreBackup(std::string_view pBackup, std::string_view pOriginal);
  /// A comment line: the file that was at pTarget was replaced and cannot
  /// be brought back by the script (its name with control characters
  /// escaped, so the comment stays one line).
  void WriteReplacedNote(std::string_view pTarget);
  /// The undo of removing the source folder pFolder of a move: make it
  /// again before anything moves back into it.
  void WriteRestoreFolder(std::string_view pFolder);
  /// A folder the run created; removed (when empty) at the block's end.
  void AddCreatedFolder(std::string_view pFolder);
  /// The rmdir lines of the created folders, the footer, and the earlier
  /// runs. Called once at the run's end; Dispose calls it when it was not.
  void AddFooter();
  void Dispose();

  /// pText in single quotes for sh.
  static std::string Quote(std::string_view pText);

private:
  void WriteLine(const std::string& pLine); // with fLock held

  std::mutex fLock;
  std::string fFileName;
  int fFile = -1;                       // guarded by fLock
  bool fFooterWritten = false;          // guarded by fLock
  std::vector<std::string> fFolders;    // guarded by fLock
  std::string fPreviousName;            // earlier runs, empty when none
};

} // namespace norvane
