// The file-operation engine (TFileOperation): the one entry point that moves
// and copies the user's items in the background (Execute), with its collision
// rules, operation log and undo script, and the path rule that says where an
// item lands below a destination folder (CombinePath).
//
// A run never blocks its caller: Execute returns at once; one work item on
// the program-wide worker pool prepares the run and drives the run's own
// item threads; the end step and the finished callback run on that worker.
// Receivers of the callback hand their own work to the GUI thread.
//
// Local items are written with the kernel's no-replace primitives (a
// create with O_EXCL, renameat2 RENAME_NOREPLACE or its fallbacks), so a
// collision is decided by the write itself and two items aiming at one name
// never overwrite each other; the collision rule is asked only when the
// write found the name taken, and never writes onto the source itself
// (whatever path names it). A move across file systems removes the source
// only after the copy was flushed and compared. Folders are removed only
// with rmdir, never as a tree. Items of a list that shows names escaped go
// in at their real paths (RealPathOf); the text a row shows is refused.
#pragma once

#include "fileops/FileOperationLog.h"
#include "model/HierarchicalObject.h"
#include "model/ModelRecords.h"
#include "services/Progress.h"
#include "settings/FileOperationTypes.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// Items added from many threads at once. Thread-safe.
class TConcurrentItemList {
public:
  void Add(std::shared_ptr<IHierarchicalObject> pItem);
  THierarchicalObjects Snapshot() const;
  int Count() const;

private:
  mutable std::mutex fLock;
  THierarchicalObjects fItems; // guarded by fLock
};

/// What the item threads of a run report to. Any member may be null.
struct TFileOperationLogging {
  std::shared_ptr<IVellProgressControl> Progress;
  std::shared_ptr<IFileOperationLogFile> Logfile;
  /// Items written at their destination.
  std::shared_ptr<TConcurrentItemList> AffectedElements;
  std::shared_ptr<TConcurrentItemList> Errors;
  /// Items left alone by the collision rule (neither affected nor failed).
  std::shared_ptr<TConcurrentItemList> Skipped;
};

/// The end of a run: its options, the affected items, the failed items,
/// whether it was cancelled. Called once, on a worker thread.
using TOnOperationFinishedEvent =
    std::function<void(const TFileOperationOptions& pOptions, const THierarchicalObjects& pAffected,
                       const THierarchicalObjects& pFailed, bool pCancelled)>;

/// The state of one run, for callers that wait for it (the no-GUI use, the
/// tests). Thread-safe.
class TFileOperationRun {
public:
  /// Blocking: waits until the run's end step has run, at most pTimeoutMs.
  /// True when it ended.
  bool WaitFor(uint64_t pTimeoutMs);
  bool IsFinished() const;
  /// Valid once finished.
  bool Cancelled() const;
  THierarchicalObjects Affected() const;
  THierarchicalObjects Failed() const;
  THierarchicalObjects Skipped() const;
  /// The log and undo script names the run wrote (empty: none).
  std::string LogFileName() const;
  std::string UndoScriptName() const;

private:
  friend class TFileOperationWorkItem;
  void Finish(bool pCancelled, const TFileOperationLogging& pLogging, std::string pLogFileName,
              std::string pUndoScriptName);

  mutable std::mutex fLock;
  std::condition_variable fFinishedChanged;
  bool fFinished = false;  // guarded by fLock
  bool fCancelled = false; // guarded by fLock
  THierarchicalObjects fAffected, fFailed, fSkipped; // guarded by fLock
  std::string fLogFileName, fUndoScriptName;         // guarded by fLock
};

class IVellClipboard;

/// What a paste run does: the clipboard's files (items without root) and
/// the copy or move into the target folder.
struct TFileOperationPaste {
  THierarchicalObjects Sources;
  TFileOperationOptions Options;
};

/// Class methods of the file-operation engine; it has no instances.
class TFileOperation {
public:
  TFileOperation() = delete;

  /// The target of pSourcePath below pDestinationFolderPath.
  /// pPreserveSourceDirLevel: -1 keeps the file name alone; 0 keeps the
  /// whole path with its drive, share or host as the first folder
  /// ("C:\Data\a.txt" lands in "<dest>\C\Data\a.txt"); 1 drops that first
  /// part ("<dest>\Data\a.txt"); n > 1 drops n-1 more folders. Every "/"
  /// and "\" of a Windows-form path becomes pPathDelimiter; a native path
  /// ("/home/a.txt") has no drive part, so levels 0 and 1 both keep all of
  /// it, and a "\" in its names stays a name character. A URL source keeps
  /// its host as the first part. A ".zip" destination is not put in front:
  /// the result is then the path inside the archive. A source without URL
  /// going to a URL destination is percent-encoded. Raises EConvertError
  /// for a URL source that does not parse (TURL::Create). Pure;
  /// thread-safe.
  static std::string CombinePath(std::string_view pSourcePath,
                                 std::string_view pDestinationFolderPath,
                                 int pPreserveSourceDirLevel, std::string_view pPathDelimiter);

  /// Starts a run of pOptions over pHierarchicalObjects and returns at once
  /// (nullptr when nothing runs: NoOperation, or no items). pProgress is
  /// the progress display to report to and poll for cancellation; null: the
  /// one CreateProgressControl gives (none without user interface).
  /// pOnOperationFinished is called once at the run's end, also when the
  /// run stopped before any item work. Thread-safe; never blocks. A paste
  /// (below) runs on the GUI thread and raises EClipboardException when the
  /// clipboard cannot be read.
  static std::shared_ptr<TFileOperationRun>
  Execute(const THierarchicalObjects& pHierarchicalObjects, const TFileOperationOptions& pOptions,
          TOnOperationFinishedEvent pOnOperationFinished,
          std::shared_ptr<IVellProgressControl> pProgress = nullptr);

  /// A PasteOperation run's items are its one target folder: Execute reads
  /// the clipboard (on the calling thread, the GUI thread) and runs a copy,
  /// or a move when the files were cut, of its files into the folder, each
  /// taken name kept and the new item named beside it (" - Copy"). Nothing
  /// runs without a file list on the clipboard.
  ///
  /// The files of the clipboard's file list (the desktop's copied or cut
  /// files; a text is no file list), local absolute paths without repeats.
  /// GUI thread only; raises EClipboardException.
  static std::vector<std::string> ClipboardFiles(IVellClipboard& pClipboard);
  /// The run a paste of pClipboard into pTargets (one folder) makes from
  /// pOptions; no sources for another target or an empty file list. Files
  /// cut from the target folder itself are left where they are. GUI thread
  /// only; raises EClipboardException.
  static TFileOperationPaste PreparePaste(const THierarchicalObjects& pTargets,
                                          const TFileOperationOptions& pOptions,
                                          IVellClipboard& pClipboard);

  /// The sum of the items' sizes (unknown sizes left out) in the program's
  /// size format.
  static std::string GetAffectedElementsSize(const THierarchicalObjects& pAffectedElements);

  /// " (" + code + ") " + message: the error text of every item step.
  static std::string FormatOSError(uint32_t pCode, std::string_view pMessage);

  /// The path on the file system of an item of a result list: its shown
  /// path (without a folder's trailing "/"), with the names of an index
  /// read from a volume's records given back as they are on the volume
  /// (such an index shows a name no native folder can hold escaped, and a
  /// name that only looks escaped escaped itself). False, and pPath the
  /// shown path, when one of those names can be no native name (it holds
  /// "/" or NUL, or is empty, "." or ".."): no file of this system is that
  /// entry, and what the shown path names is another file. Every road from
  /// a row to the file system goes through it. Thread-safe.
  static bool RealPathOf(const std::shared_ptr<IHierarchicalObject>& pItem, std::string& pPath);
  /// The items as the engine takes them: each at its real path (RealPathOf;
  /// an item whose shown path differs is handed on as a TRealPathItem
  /// standing for it), in their order; an item without a real path is left
  /// out and its shown path added to pRefused. Thread-safe.
  static THierarchicalObjects ItemsAtRealPaths(const THierarchicalObjects& pItems,
                                               std::vector<std::string>& pRefused);
  /// What the user is told about pRefused (shown paths). Pure apart from
  /// translation.
  static std::string RefusedNamesMessage(const std::vector<std::string>& pRefused);
};

/// An item of a result list at its real path (TFileOperation::RealPathOf),
/// where that differs from the path the list shows: the engine takes its
/// path as it is. Carries the item's root, size and attributes, and the item
/// it stands for. Any other item of an index that shows escaped names is
/// refused by the engine when its shown path is not its real one.
class TRealPathItem : public THierarchicalBaseDummy {
public:
  TRealPathItem(const std::string& pRealPath, std::shared_ptr<IHierarchicalObject> pShown);
  const std::shared_ptr<IHierarchicalObject>& Shown() const { return fShown; }

private:
  std::shared_ptr<IHierarchicalObject> fShown;
};

} // namespace norvane
