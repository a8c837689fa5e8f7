// The file-operation component (TVellFileOperation): copies, moves, trashes,
// deletes, renames and creates items, packs them into a ZIP archive and
// copies ZIP contents out, for the shell controls and the program's file
// operations. It runs on the foundation's copy and move (never replacing an
// existing file unless asked), the freedesktop trash and an archive writer
// of its own, shows the program's progress dialog and collects one result
// per item with the program's error codes. It asks before a permanent delete
// and when a name is taken, and shows the failures at the end, through
// prompts that are the program's dialogs unless a caller installs others.
//
// A run is a task that owns everything it works on: the component may be
// freed as soon as Execute returns, also for an asynchronous run, whose
// outcome then reaches the caller through its handle (TFileOperationHandle)
// and the OnFinished callback. Nothing here includes Qt.
#pragma once

#include "foundation/ShellColumnId.h"
#include "shell/ItemIdList.h"
#include "shell/ItemIdListCollection.h"
#include "shell/ShellTypes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane {

class IVellProgressControl;

/// What a run does, in their stored order.
enum class TVellOperationType : uint8_t {
  otCopy,
  otDelete,
  otMove,
  otRename,
  otNewFile,
  otNewFolder,
  otSetProperties,
  otZip,
  otUnzip
};
std::string_view EnumTypeName(TVellOperationType);
std::string_view EnumIdentifier(TVellOperationType pValue);

/// The flag word the shell's file operation took for pOptions (FOF_ALLOWUNDO
/// 0x40 ...; soAsync has none; bits 10 to 15 are ignored). Kept because the
/// stored options and the callers speak in these values. Pure.
uint32_t OperationOptionsToFlags(TOperationOptions pOptions) noexcept;

/// The HRESULT of a Win32 code: (code AND 0xFFFF) OR 0x80070000; 0 stays 0,
/// a value with the high bit set is taken as an HRESULT already. Pure.
int32_t HResultFromErrorCode(uint32_t pErrorCode) noexcept;
/// 0x800704C7: the HRESULT of ERROR_CANCELLED (1223).
inline constexpr int32_t cHResultCancelled = static_cast<int32_t>(0x800704C7u);
/// 0x80070057: E_INVALIDARG.
inline constexpr int32_t cHResultInvalidArgument = static_cast<int32_t>(0x80070057u);

/// Property values in the order they are applied (otSetProperties).
using TShellPropertyChanges = std::vector<std::pair<TShellColumnId, TShellPropertyValue>>;

/// The outcome of one source item (or of the one new item of otNewFile and
/// otNewFolder).
struct TFileOperationItemResult {
  /// The item as it was given (its path; for new items the folder).
  std::string Source;
  /// Where it is now: the copy, the moved or renamed item, the new item, the
  /// trashed item in the trash's files/ folder; empty for a permanent delete
  /// and on failure.
  std::string Target;
  /// 0 when the item was done; else the Windows-style code
  /// (ERROR_ACCESS_DENIED, ERROR_ALREADY_EXISTS, ERROR_CANCELLED for items
  /// not reached after a cancel, ...).
  uint32_t ErrorCode = 0;
  /// The system's text of the failure, with the path; empty on success.
  std::string ErrorText;
  /// Skipped on purpose (soKeepNewer kept a newer target): no failure.
  bool Skipped = false;

  bool Succeeded() const noexcept { return ErrorCode == 0; }
};

/// The outcome of one run.
struct TFileOperationResult {
  TVellOperationType Operation = TVellOperationType::otCopy;
  /// One entry per source item in the order given (and per archive for
  /// otZip, whose items are reported together with the archive's result).
  std::vector<TFileOperationItemResult> Items;
  /// 0 (S_OK) when every item was done; else the HRESULT of the first
  /// failure (HResultFromErrorCode), cHResultCancelled after a cancel.
  int32_t LastErrorCode = 0;
  /// The user cancelled (progress dialog or handle): the run stopped early.
  /// Never set by a run that merely reported no progress.
  bool Aborted = false;

  /// No error and not aborted.
  bool Succeeded() const noexcept { return LastErrorCode >= 0 && !Aborted; }
  /// The items that failed (not the skipped ones), in order.
  std::vector<TFileOperationItemResult> Failures() const;
  /// Empty when nothing failed; else "The following paths could not be
  /// accessed:" and one line per failed item ("<path>: <text>").
  std::string ErrorReport() const;
};

/// How a name that is taken at the destination is settled.
enum class TFileConflictChoice : uint8_t {
  /// The item coming replaces the one there.
  fcReplace,
  /// The item stays where it is; reported as skipped, not as a failure.
  fcSkip,
  /// The item gets the next free name ("name (2).ext").
  fcKeepBoth,
  /// The run stops here; the items not done are reported as cancelled.
  fcCancel,
  /// Nothing is replaced and the item fails with ERROR_ALREADY_EXISTS (what
  /// a run without a user to ask reports).
  fcFail
};
std::string_view EnumTypeName(TFileConflictChoice);
std::string_view EnumIdentifier(TFileConflictChoice pValue);

/// A file whose name is taken at the destination of a copy or a move.
struct TFileConflict {
  TVellOperationType Operation = TVellOperationType::otCopy;
  /// The file coming and the file already there.
  std::string Source;
  std::string Target;
  uint64_t SourceSize = 0;
  uint64_t TargetSize = 0;
  /// Their last-write times (FILETIME ticks).
  int64_t SourceLastWrite = 0;
  int64_t TargetLastWrite = 0;
  /// The name the file would get with fcKeepBoth.
  std::string KeepBothName;
};

struct TFileConflictAnswer {
  TFileConflictChoice Choice = TFileConflictChoice::fcFail;
  /// The same answer for every later conflict of the run.
  bool ForAll = false;
};

/// The questions a run asks its user, as the shell's confirmation, conflict
/// and error dialogs did. Called on the thread that runs the task (a worker
/// for an asynchronous run): an implementation that shows windows hands
/// them to the GUI thread and waits for the answer.
class IFileOperationPrompts {
public:
  virtual ~IFileOperationPrompts() = default;
  /// Before a delete that cannot be undone (no soAllowUndo) of pItems,
  /// unless soNoConfirmation: true to go on. Moving to the trash asks
  /// nothing (it can be undone).
  virtual bool ConfirmDelete(const std::vector<std::string>& pItems) = 0;
  /// A file's name is taken at the destination and neither
  /// soNoConfirmation, soRenameCollision nor soKeepNewer says what to do.
  virtual TFileConflictAnswer ResolveConflict(const TFileConflict& pConflict) = 0;
  /// After a run in which items failed, unless soNoErrorUI: the failures
  /// (pResult.ErrorReport()). A run that was only cancelled shows nothing.
  virtual void ShowErrors(const TFileOperationResult& pResult) = 0;
};
using TFileOperationPromptsPtr = std::shared_ptr<IFileOperationPrompts>;

/// The prompts of runs whose component names none: the program's dialogs
/// (shellui/FileOperationPrompts.h) unless SetFileOperationPrompts installed
/// others. Thread-safe.
TFileOperationPromptsPtr GetFileOperationPrompts();
/// Installs the prompts of runs whose component names none; nullptr
/// restores the program's dialogs. Thread-safe.
void SetFileOperationPrompts(TFileOperationPromptsPtr pPrompts);

/// The shared state of one run: the caller, the worker and the component
/// each hold it, so it outlives whichever of them ends first. Thread-safe.
class TFileOperationHandle {
public:
  TFileOperationHandle() = default;
  TFileOperationHandle(const TFileOperationHandle&) = delete;
  TFileOperationHandle& operator=(const TFileOperationHandle&) = delete;

  /// True once the run has ended (successfully or not).
  bool IsDone() const;
  /// Asks the run to stop after the item it is working on; the result is
  /// then Aborted. Returns at once.
  void Cancel();
  bool IsCancellationRequested() const;
  /// Waits for the end and returns the result. Blocking: never call it on
  /// the GUI thread while the run may wait for that thread.
  TFileOperationResult Wait() const;
  /// Waits at most pTimeout; nothing when the run has not ended by then.
  std::optional<TFileOperationResult> WaitFor(std::chrono::milliseconds pTimeout) const;
  /// The result of an ended run; nothing while it runs.
  std::optional<TFileOperationResult> Result() const;
  /// Items done so far and the number of items (for a caller's own display).
  std::pair<int64_t, int64_t> Progress() const;

  // Used by the run itself.
  void SetProgress(int64_t pDone, int64_t pTotal);
  /// Stores the result and wakes the waiters; only the first call counts.
  void Finish(TFileOperationResult pResult);

private:
  mutable std::mutex fLock;
  mutable std::condition_variable fDoneChanged;
  std::optional<TFileOperationResult> fResult; // Guarded by fLock.
  std::atomic<bool> fCancelled{false};
  std::atomic<int64_t> fDone{0};
  std::atomic<int64_t> fTotal{0};
};
using TFileOperationHandlePtr = std::shared_ptr<TFileOperationHandle>;

/// Called once per run when it has ended, with its result; on the GUI thread
/// (through the dispatcher) for asynchronous runs, on the caller's thread for
/// synchronous ones.
using TFileOperationFinishedEvent = std::function<void(const TFileOperationResult& pResult)>;
/// Makes the progress control of a run (the program's progress dialog);
/// empty: CreateProgressControl of services/Progress.h. Called on the thread
/// that runs the task.
using TFileOperationProgressFactory = std::function<std::shared_ptr<IVellProgressControl>()>;

/// Runs one file operation. Not thread-safe itself: set it up and call
/// Execute on one thread; the runs it starts are independent of it.
class TVellFileOperation {
public:
  TVellFileOperation();
  ~TVellFileOperation();
  TVellFileOperation(const TVellFileOperation&) = delete;
  TVellFileOperation& operator=(const TVellFileOperation&) = delete;

  /// "TVellFileOperation V12.2.0.930".
  static std::string Version() { return "TVellFileOperation V12.2.0.930"; }

  // --- Settings -----------------------------------------------------------------

  /// Destination folder (copy, move, unzip), archive path (zip), new name
  /// (rename), full path or new name (new file, new folder).
  std::string Destination;
  /// Destination folder or archive as an item; wins over Destination.
  /// Cleared after every run.
  TItemIdListPtr DestinationIdList;
  /// Raise the failure of a synchronous run (EVistrelError with the code of
  /// the first failure, 1223 after a cancel) instead of returning false.
  bool RaiseExceptions = false;
  TVellOperationType Operation = TVellOperationType::otCopy;
  /// Default {soAllowUndo, soNoConfirmMkDir}. soAllowUndo makes otDelete go
  /// to the trash; soNoConfirmation asks nothing: a delete goes ahead and a
  /// taken name is replaced; soRenameCollision numbers names that are taken
  /// ("name (2).ext"); soKeepNewer keeps a newer target; without any of
  /// these a taken name is asked about (Prompts). soFilesOnly leaves folders
  /// among the items out (reported as skipped); soNoErrorUI shows no error
  /// dialog at the end; soSilent shows no progress; soAsync runs on the
  /// worker pool. soNoConfirmMkDir has nothing to skip: the destination must
  /// exist, and the folders a copy makes inside it are never asked about.
  /// soSimpleProgress shows no locations in the progress.
  TOperationOptions Options{TOperationOption::soAllowUndo, TOperationOption::soNoConfirmMkDir};
  /// Property values for otSetProperties; emptied after every run.
  TShellPropertyChanges Properties;
  /// Called when a run has ended (see TFileOperationFinishedEvent).
  TFileOperationFinishedEvent OnFinished;
  /// The progress control of a run; empty: the program's progress dialog.
  TFileOperationProgressFactory ProgressFactory;
  /// The questions of a run; nullptr: GetFileOperationPrompts().
  TFileOperationPromptsPtr Prompts;
  /// Written only (Enabled and Title of the run; the title becomes the
  /// progress dialog's caption when set).
  bool Enabled = true;
  std::string Title;

  /// The items to work on; the component's own collection. An item
  /// without a file-system path (a virtual folder) is deleted through its
  /// namespace's delete verb and fails ERROR_NOT_SUPPORTED otherwise. An
  /// image that is not mounted ("vdisk:") is read-only: what would change
  /// one of its entries, or write into it, fails with ERROR_WRITE_PROTECT;
  /// copying out of it is not supported (ERROR_NOT_SUPPORTED). A path that
  /// holds a NUL character names no file and fails ERROR_INVALID_NAME.
  IItemIdListCollection& SourceFiles() { return *fSourceFiles; }
  /// Replaces the items with those of pItems (never shares pItems).
  void SetSourceFiles(IItemIdListCollection& pItems);

  // --- Running ----------------------------------------------------------------

  /// Runs the configured operation. Synchronous (no soAsync, or otZip): the
  /// result's Succeeded(); with RaiseExceptions a failure raises instead.
  /// With soAsync: starts the run on the worker pool and returns true: that
  /// it started, never that it succeeded. Its outcome, also that of invalid
  /// settings, arrives through Handle() and OnFinished. Either way
  /// Properties are emptied and DestinationIdList is cleared afterwards.
  bool Execute();
  /// Starts the run on the worker pool whatever the options say and returns
  /// its handle. Invalid settings end the run at once with their error.
  TFileOperationHandlePtr ExecuteAsync();

  /// The handle of the last run (nullptr before the first).
  const TFileOperationHandlePtr& Handle() const noexcept { return fHandle; }
  /// HRESULT of the last synchronous run (0 before any and while an
  /// asynchronous one runs; then read the handle).
  int32_t LastErrorCode() const noexcept { return fLastErrorCode; }
  /// The last synchronous run was cancelled by the user.
  bool OperationAborted() const noexcept { return fOperationAborted; }
  /// The result of the last synchronous run.
  const TFileOperationResult& LastResult() const noexcept { return fLastResult; }

  // --- One call each: a temporary component with RaiseExceptions on ----------
  // Synchronous failures raise EVistrelError; with soAsync the call returns
  // once the run has started, and pOnFinished (when given) receives its
  // result on the GUI thread.

  static bool Copy(std::string_view pPath, std::string_view pFolder, TOperationOptions pOptions,
                   TFileOperationFinishedEvent pOnFinished = {});
  static bool Copy(IItemIdListCollection& pItems, const TItemIdListPtr& pFolder,
                   TOperationOptions pOptions, TFileOperationFinishedEvent pOnFinished = {});
  static bool Move(std::string_view pPath, std::string_view pFolder, TOperationOptions pOptions,
                   TFileOperationFinishedEvent pOnFinished = {});
  static bool Move(IItemIdListCollection& pItems, const TItemIdListPtr& pFolder,
                   TOperationOptions pOptions, TFileOperationFinishedEvent pOnFinished = {});
  static bool Delete(std::string_view pPath, TOperationOptions pOptions,
                     TFileOperationFinishedEvent pOnFinished = {});
  static bool Delete(IItemIdListCollection& pItems, TOperationOptions pOptions,
                     TFileOperationFinishedEvent pOnFinished = {});
  static bool Rename(std::string_view pPath, std::string_view pNewName, TOperationOptions pOptions,
                     TFileOperationFinishedEvent pOnFinished = {});
  /// Adds soRenameCollision: the items get "name", "name (2)", ...
  static bool Rename(IItemIdListCollection& pItems, std::string_view pNewName,
                     TOperationOptions pOptions, TFileOperationFinishedEvent pOnFinished = {});
  /// pFullFileName: an existing folder and the new name.
  static bool NewFile(std::string_view pFullFileName, TOperationOptions pOptions,
                      TFileOperationFinishedEvent pOnFinished = {});
  static bool NewFolder(std::string_view pFullFolderName, TOperationOptions pOptions,
                        TFileOperationFinishedEvent pOnFinished = {});
  /// Writes property values (on this system the modification and access
  /// times); a property the item cannot take fails that item with
  /// ERROR_NOT_SUPPORTED.
  static bool SetProperties(IItemIdListCollection& pItems, const TShellPropertyChanges& pProperties,
                            TOperationOptions pOptions);
  static bool SetProperties(std::string_view pPath, const TShellPropertyChanges& pProperties,
                            TOperationOptions pOptions);
  /// One property value (SetProperties with one pair).
  static bool SetProperty(IItemIdListCollection& pItems, const TShellColumnId& pProperty,
                          const TShellPropertyValue& pValue, TOperationOptions pOptions);
  static bool SetProperty(std::string_view pPath, const TShellColumnId& pProperty,
                          const TShellPropertyValue& pValue, TOperationOptions pOptions);
  /// Default options; always synchronous.
  static bool Zip(IItemIdListCollection& pItems, std::string_view pZipPath);
  static bool Unzip(std::string_view pZipPath, std::string_view pFolder, TOperationOptions pOptions,
                    TFileOperationFinishedEvent pOnFinished = {});

private:
  std::shared_ptr<TItemIdListCollection> fSourceFiles;
  TFileOperationHandlePtr fHandle;
  int32_t fLastErrorCode = 0;
  bool fOperationAborted = false;
  TFileOperationResult fLastResult;
};

} // namespace norvane
