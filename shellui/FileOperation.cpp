// The file-operation component: one run is a task that owns copies of all it
// needs, runs on the caller's thread or a worker, and reports one result per
// item.
#include "shellui/FileOperation.h"

#include "concurrency/Dispatcher.h"
#include "concurrency/ThreadingPool.h"
#include "concurrency/ThreadingWorkItems.h"
#include "foundation/Exceptions.h"
#include "foundation/IODirectory.h"
#include "foundation/IOFiles.h"
#include "foundation/IOFilesCopy.h"
#include "foundation/PathRules.h"
#include "foundation/StringUtils.h"
#include "foundation/Trash.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/FileCopy.h"
#include "platform/FileMetadata.h"
#include "platform/FileSystem.h"
#include "services/Progress.h"
#include "shell/ShellErrors.h"
#include "shellui/FileOperationPrompts.h"
#include "zip/ZipArchive.h"

#include <algorithm>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

namespace norvane {

// --- Types ------------------------------------------------------------------------------------

std::string_view EnumTypeName(TVellOperationType) {
  return "TVellOperationType";
}

// Turns an enumerator into its own spelling. Add a case here along with a new enumerator,
// otherwise its value falls through to the exception at the end.
std::string_view EnumIdentifier(TVellOperationType pValue) {
  switch (pValue) {
  case TVellOperationType::otCopy:
    return "otCopy";
  case TVellOperationType::otDelete:
    return "otDelete";
  case TVellOperationType::otMove:
    return "otMove";
  case TVellOperationType::otRename:
    return "otRename";
  case TVellOperationType::otNewFile:
    return "otNewFile";
  case TVellOperationType::otNewFolder:
    return "otNewFolder";
  case TVellOperationType::otSetProperties:
    return "otSetProperties";
  case TVellOperationType::otZip:
    return "otZip";
  case TVellOperationType::otUnzip:
    return "otUnzip";
  }
  // Each case above returns, so only a number that matches none of them gets here; the exception
  // carries it in decimal.
  throw UnknownEnumValue("TVellOperationType", std::to_string(static_cast<int>(pValue)));
}

std::string_view EnumTypeName(TFileConflictChoice) {
  return "TFileConflictChoice";
}

std::string_view EnumIdentifier(TFileConflictChoice pValue) {
  switch (pValue) {
  case TFileConflictChoice::fcReplace:
    return "fcReplace";
  case TFileConflictChoice::fcSkip:
    return "fcSkip";
  case TFileConflictChoice::fcKeepBoth:
    return "fcKeepBoth";
  case TFileConflictChoice::fcCancel:
    return "fcCancel";
  case TFileConflictChoice::fcFail:
    return "fcFail";
  }
  // As above, reached only by a value without a case; the number goes into the exception text.
  throw UnknownEnumValue("TFileConflictChoice", std::to_string(static_cast<int>(pValue)));
}

// Collects the flag of each option that is set. Options without a row in the table, such as
// soAsync, add nothing. With soAllowUndo and soNoConfirmation the result is 0x40 | 0x10 = 0x50;
// with no options it is 0.
uint32_t OperationOptionsToFlags(TOperationOptions pOptions) noexcept {
  using O = TOperationOption;
  static constexpr std::pair<O, uint32_t> cFlags[] = {
      {O::soAllowUndo, 0x40},      {O::soFilesOnly, 0x80},
      {O::soNoConfirmation, 0x10}, {O::soNoConfirmMkDir, 0x200},
      {O::soNoErrorUI, 0x400},     {O::soRenameCollision, 0x8},
      {O::soSilent, 0x4},          {O::soSimpleProgress, 0x80000000u},
      {O::soKeepNewer, 0x400000}};
  uint32_t flags = 0;
  for (const auto& [option, flag] : cFlags)
    if (pOptions.Contains(option))
      flags |= flag;
  return flags;
}

// The cast keeps the bits, so a code whose top bit is set comes out as a negative number.
int32_t HResultFromErrorCode(uint32_t pErrorCode) noexcept {
  return static_cast<int32_t>(HResultFromWin32(pErrorCode));
}

// Returns copies in the order of the items, so the list stays usable after the result is gone. It
// is empty when nothing failed.
std::vector<TFileOperationItemResult> TFileOperationResult::Failures() const {
  std::vector<TFileOperationItemResult> failures;
  for (const TFileOperationItemResult& item : Items)
    if (!item.Succeeded())
      failures.push_back(item);
  return failures;
}

// Builds one text from all failed items: a heading, then one line per failure. Without a failure
// it stays empty, heading included.
std::string TFileOperationResult::ErrorReport() const {
  std::string report;
  for (const TFileOperationItemResult& item : Items) {
    if (item.Succeeded())
      continue;
    // An empty report means this is the first failure, so the heading is written once.
    if (report.empty())
      report = Translate("The following paths could not be accessed:");
    report += "\n";
    // The item's own text wins; an item that carries only a code gets "<source>: <system message>"
    // instead.
    report += item.ErrorText.empty()
                  ? fmt::format("{}: {}", item.Source, GetSystemErrorMessage(item.ErrorCode))
                  : item.ErrorText;
  }
  return report;
}

// --- Prompts ------------------------------------------------------------------------------------

namespace {

// Guards the pointer only; calls on the prompts themselves are made without it.
std::mutex gPromptsLock;
TFileOperationPromptsPtr gPrompts; // Guarded by gPromptsLock.

} // namespace

// Gives back the installed prompts, or asks for the program's own when none are installed. The
// result of the second case is not stored, so a later SetFileOperationPrompts still takes effect
// for the next caller.
TFileOperationPromptsPtr GetFileOperationPrompts() {
  {
    std::lock_guard lock(gPromptsLock);
    if (gPrompts)
      return gPrompts;
  }
  // The lock's scope has ended here, so the creating function may itself use
  // GetFileOperationPrompts or SetFileOperationPrompts without a deadlock.
  return CreateProgramFileOperationPrompts();
}

// Null takes the installed prompts away again. A run that has already been built keeps the prompts
// it was given, because BuildTask stores them in the task.
void SetFileOperationPrompts(TFileOperationPromptsPtr pPrompts) {
  std::lock_guard lock(gPromptsLock);
  gPrompts = std::move(pPrompts);
}

// --- Handle -------------------------------------------------------------------------------------

bool TFileOperationHandle::IsDone() const {
  // The presence of a result is the one mark of a finished run; there is no separate flag that
  // could disagree with it.
  std::lock_guard lock(fLock);
  return fResult.has_value();
}

// Only sets a flag and returns at once. The run looks at it between items and between the entries
// of a tree, so work in progress may go on for a while; use Wait to learn when it has ended. After
// the run has ended it changes nothing.
void TFileOperationHandle::Cancel() {
  fCancelled.store(true);
}

bool TFileOperationHandle::IsCancellationRequested() const {
  return fCancelled.load();
}

// Blocks until Finish has stored a result and returns a copy. For a run on a worker, OnFinished is
// queued after that, so it may not have been called yet when this returns.
TFileOperationResult TFileOperationHandle::Wait() const {
  std::unique_lock lock(fLock);
  // The predicate covers a run that finished before the wait began, and wake-ups without a result.
  fDoneChanged.wait(lock, [this] { return fResult.has_value(); });
  return *fResult;
}

std::optional<TFileOperationResult>
TFileOperationHandle::WaitFor(std::chrono::milliseconds pTimeout) const {
  std::unique_lock lock(fLock);
  // The predicate is tested once more when the time is up, so a result that arrives at the last
  // moment is still returned; nullopt means there was none.
  if (!fDoneChanged.wait_for(lock, pTimeout, [this] { return fResult.has_value(); }))
    return std::nullopt;
  return fResult;
}

std::optional<TFileOperationResult> TFileOperationHandle::Result() const {
  std::lock_guard lock(fLock);
  return fResult;
}

// Loads done first and total second, the reverse of the order in which SetProgress stores them. A
// reader that sees a new done value therefore also sees the total stored with it, or a later one.
std::pair<int64_t, int64_t> TFileOperationHandle::Progress() const {
  return {fDone.load(), fTotal.load()};
}

void TFileOperationHandle::SetProgress(int64_t pDone, int64_t pTotal) {
  // The total goes first; Progress relies on this order.
  fTotal.store(pTotal);
  fDone.store(pDone);
}

// Stores the result and wakes all waiters. The first result stays: a second call returns without
// changing it or notifying.
void TFileOperationHandle::Finish(TFileOperationResult pResult) {
  {
    std::lock_guard lock(fLock);
    if (fResult)
      return;
    fResult = std::move(pResult);
  }
  // Notified after the lock is released, so a woken waiter does not run straight into a lock still
  // held here.
  fDoneChanged.notify_all();
}

// --- The run ------------------------------------------------------------------------------------

namespace {

using O = TOperationOption;
using T = TVellOperationType;

/// Everything one run works on; copied from the component when it starts.
struct TRunTask {
  // Decides which of the fields below are used; Run and RunItem branch on it.
  TVellOperationType Operation = T::otCopy;
  /// The items' paths (empty for an item without one) and how they are
  /// named in messages.
  std::vector<std::string> Sources;
  // Sources, SourceTexts and Items run in parallel: index i means the same item in all three.
  // BuildTask appends to them together, and the runner relies on equal lengths.
  std::vector<std::string> SourceTexts;
  /// The items themselves, for otSetProperties.
  std::vector<TItemIdListPtr> Items;
  /// Destination folder (or archive); empty for delete, rename, properties.
  std::string Destination;
  /// The new name (rename, new file, new folder).
  std::string DestinationName;
  // Used by otSetProperties only; the changes are applied to each item in turn.
  TShellPropertyChanges Properties;
  TOperationOptions Options;
  // Empty stands for the operation's default title.
  std::string Title;
  // When empty, CreateProgressControl makes the progress display.
  TFileOperationProgressFactory ProgressFactory;
  // Without prompts a delete is not confirmed, a name conflict that the options leave open fails,
  // and no error display is shown.
  TFileOperationPromptsPtr Prompts;
  // Shared with whoever started the run: progress and the result go out through it, the cancel
  // request comes in.
  TFileOperationHandlePtr Handle;
};

// Adds a slash only where the folder lacks one: "/" and "a" give "/a", "/x" and "a" give "/x/a".
std::string JoinPath(const std::string& pFolder, const std::string& pName) {
  if (!pFolder.empty() && pFolder.back() == '/')
    return pFolder + pName;
  return pFolder + "/" + pName;
}

// Strips slashes from the end but keeps the last character, so the root stays "/": "/a//" becomes
// "/a", and "//" becomes "/".
std::string WithoutTrailingSlash(std::string pPath) {
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.pop_back();
  return pPath;
}

// "/a/b/" gives "b", and a text without a slash is returned whole. The root has no name: "/" gives
// an empty string.
std::string LastName(const std::string& pPath) {
  const std::string path = WithoutTrailingSlash(pPath);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/a/b" gives "/a" and "/a" gives "/". A plain name such as "a" has no parent and gives an empty
// string, which callers must not take for the root.
std::string ParentPath(const std::string& pPath) {
  const std::string path = WithoutTrailingSlash(pPath);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

/// pPath is pFolder or lies below it.
bool IsSameOrBelow(const std::string& pPath, const std::string& pFolder) {
  // Compares the texts only; links are not resolved. With folder "/a", "/a/b" lies below it while
  // "/ab" does not, because the character after the prefix has to be a slash. The root needs its
  // own test, as its prefix already ends in that slash.
  const std::string folder = WithoutTrailingSlash(pFolder);
  return pPath == folder ||
         (pPath.size() > folder.size() && pPath.compare(0, folder.size(), folder) == 0 &&
          (folder == "/" || pPath[folder.size()] == '/'));
}

/// A plain name: not empty, no separator, not "." or "..".
bool IsPlainName(const std::string& pName) {
  // A NUL is refused as well, since a path handed on as a C string would end there and name
  // something else.
  return !pName.empty() && pName != "." && pName != ".." && pName.find('/') == std::string::npos &&
         pName.find('\0') == std::string::npos;
}

/// "name (n).ext" (folders: "name (n)"); the name itself for n < 2.
std::string NumberedName(const std::string& pName, int pNumber, bool pFolder) {
  // Number 2 turns "a.tar.gz" into "a.tar (2).gz": the number goes before the last dot. A leading
  // dot is not an extension, so ".profile" becomes ".profile (2)", and a folder "v1.2" becomes
  // "v1.2 (2)".
  if (pNumber < 2)
    return pName;
  const size_t dot = pFolder ? std::string::npos : pName.rfind('.');
  if (dot == std::string::npos || dot == 0)
    return fmt::format("{} ({})", pName, pNumber);
  return fmt::format("{} ({}){}", pName.substr(0, dot), pNumber, pName.substr(dot));
}

// Looks at the entry itself rather than at what a link points to, so a link with a missing target
// still occupies its name.
bool Exists(const std::string& pPath) {
  TFileStatus status;
  return !GetFileStatus(pPath, false, status).Failed();
}

// Raises the error with "<path>: <message>" as its text. The code travels along, because the
// callers' handlers tell a cancel from a failure by it.
[[noreturn]] void RaiseFor(const TLastError& pError, const std::string& pPath) {
  throw EOSError(fmt::format("{}: {}", pPath, pError.Message()), pError.Code);
}

// The same for a bare code. Being noreturn, it can end a function or a switch case without a
// return or break after it.
[[noreturn]] void RaiseCode(uint32_t pCode, const std::string& pPath) {
  throw EOSError(fmt::format("{}: {}", pPath, GetSystemErrorMessage(pCode)), pCode);
}

/// A failure's text in the report's form, "<path>: <reason>": the layers
/// below also write "<reason>: <path>"; a text that names another path (one
/// inside a folder's tree) stays as it is.
std::string PathFirst(const std::string& pPath, std::string_view pText) {
  // A text that already begins with the item's path, or with another absolute path, is in the
  // wanted form.
  if (pText.starts_with(pPath) || pText.starts_with("/"))
    return std::string(pText);
  // For the path "/a/b" the text "Denied: /a/b" loses its suffix and becomes "/a/b: Denied". A
  // text that consists of the suffix alone is not shortened, which would leave no reason.
  const std::string suffix = ": " + pPath;
  if (pText.size() > suffix.size() && pText.ends_with(suffix))
    pText.remove_suffix(suffix.size());
  return fmt::format("{}: {}", pPath, pText);
}

/// The first free name of pName in pFolder (pName itself, then numbered).
std::string FreeTarget(const std::string& pFolder, const std::string& pName, bool pFolderName) {
  // Tries numbers 1 to 9999, number 1 being the plain name: with "a.txt" and "a (2).txt" taken,
  // the result ends in "a (3).txt". The name is looked up, not reserved; the caller creates the
  // entry afterwards.
  for (int number = 1; number < 10000; ++number) {
    const std::string candidate = JoinPath(pFolder, NumberedName(pName, number, pFolderName));
    if (!Exists(candidate))
      return candidate;
  }
  // All 9999 names are taken.
  RaiseCode(ERROR_FILE_EXISTS, JoinPath(pFolder, pName));
}

/// Collects the failures inside one item's tree: the walk goes on, the
/// first failure becomes the item's error.
struct TItemErrors {
  // Code and Text belong to the first failure and mean something only when Count is above 0.
  uint32_t Code = 0;
  std::string Text;
  int Count = 0;
  void Add(uint32_t pCode, std::string pText) {
    // Later failures are only counted. MoveEntry compares counts to see whether a subtree failed,
    // so each one has to pass through here.
    if (Count++ == 0) {
      Code = pCode;
      Text = std::move(pText);
    }
  }
};

// The settled outcome for one taken name. It has no value for a cancel, because DecideCollision
// raises that as an error instead of returning it.
enum class TCollision : uint8_t { Replace, Skip, Fail, KeepBoth };

// Carries out one task. An object serves a single Run, since the result and the answer "for all"
// pile up in its fields. Run settles what concerns the whole run, RunItem picks the method for one
// item, and CopyEntry and MoveEntry walk the trees. Item methods report failure by throwing; Run
// turns that into the item's result.
class TRunner {
public:
  // Keeps a reference, so the task must outlive the runner.
  explicit TRunner(TRunTask& pTask) : fTask(pTask) {}

  TFileOperationResult Run();

private:
  bool Has(O pOption) const { return fTask.Options.Contains(pOption); }
  // A cancel can come from three places: an answer given during this run, the handle, or the
  // progress display. Handle and display are both optional.
  bool CancelRequested() const {
    return fUserCancelled || (fTask.Handle && fTask.Handle->IsCancellationRequested()) ||
           (fProgress && fProgress->IsCancellationRequested());
  }
  // Turns a pending cancel into an ERROR_CANCELLED error, which the tree walks pass on instead of
  // collecting it as an ordinary failure.
  void CheckCancel(const std::string& pPath) const {
    if (CancelRequested())
      RaiseCode(ERROR_CANCELLED, pPath);
  }
  std::string DefaultTitle() const;
  void StartProgress(int64_t pTotal);
  void StepProgress(int64_t pDone, const std::string& pFrom, const std::string& pTo);
  void CheckDestinationFolder() const;

  bool ConfirmDelete();
  void ShowErrors();
  // Fills pItem on success or skip and throws on failure; the caller has already set pItem.Source.
  void RunItem(size_t pIndex, TFileOperationItemResult& pItem);
  void DeleteThroughShell(size_t pIndex, TFileOperationItemResult& pItem);
  void CopyItem(const std::string& pSource, TFileOperationItemResult& pItem);
  void MoveItem(const std::string& pSource, TFileOperationItemResult& pItem);
  void DeleteItem(const std::string& pSource, TFileOperationItemResult& pItem);
  void RenameItem(const std::string& pSource, TFileOperationItemResult& pItem);
  void NewItem(TFileOperationItemResult& pItem);
  void SetPropertiesOf(size_t pIndex, TFileOperationItemResult& pItem);
  // Takes no item, because all sources go into the archive in one step and the method appends
  // their results itself.
  void ZipItems();
  void UnzipItem(const std::string& pSource, TFileOperationItemResult& pItem);

  /// What to do with pSource when pTarget exists: the options decide, else
  /// the user is asked (once for all with "for all"). fcCancel stops the
  /// run (raises ERROR_CANCELLED).
  TCollision DecideCollision(const std::string& pSource, const TFileStatus& pSourceStatus,
                             const std::string& pTarget, const TFileStatus& pTargetStatus);
  /// Copies pSource to pTarget (a tree for a folder; links as links); an
  /// existing target folder is merged. Returns false when the item was
  /// skipped. pDone (when given) gets where the item went (another name
  /// when both were kept).
  bool CopyEntry(const std::string& pSource, std::string pTarget, TItemErrors& pErrors,
                 std::string* pDone = nullptr);
  bool MoveEntry(const std::string& pSource, std::string pTarget, TItemErrors& pErrors,
                 std::string* pDone = nullptr);

  // Not owned; see the constructor.
  TRunTask& fTask;
  // Stays null before StartProgress, with soSilent, and when the factory returns none; test it
  // before each use.
  std::shared_ptr<IVellProgressControl> fProgress;
  // Grows by one entry per handled item. While an item is being worked on, Items.size() is
  // therefore the number of items before it, and the methods below pass it on as the progress
  // position.
  TFileOperationResult fResult;
  /// The answer given "for all conflicts", once given.
  std::optional<TFileConflictChoice> fConflictForAll;
  /// The user chose Cancel in a question of the run.
  bool fUserCancelled = false;
};

std::string TRunner::DefaultTitle() const {
  switch (fTask.Operation) {
  case T::otCopy:
    return Translate("Copying");
  case T::otDelete:
    return Translate("Deleting");
  case T::otMove:
    return Translate("Moving");
  case T::otRename:
    return Translate("Renaming");
  case T::otNewFile:
  case T::otNewFolder:
    return Translate("Creating");
  case T::otSetProperties:
    return Translate("Applying properties");
  case T::otZip:
    return Translate("Compressing");
  case T::otUnzip:
    return Translate("Extracting");
  }
  // Only a value without a case ends here.
  return {};
}

// Resets the handle's progress and opens the display. Run calls it after the checks and the delete
// question, so a run that ends there shows no display.
void TRunner::StartProgress(int64_t pTotal) {
  if (fTask.Handle)
    fTask.Handle->SetProgress(0, pTotal);
  // The handle has its numbers already; soSilent suppresses only the visible display.
  if (Has(O::soSilent))
    return;
  // A factory may return null, and the run then goes on without a display.
  fProgress = fTask.ProgressFactory ? fTask.ProgressFactory() : CreateProgressControl();
  if (!fProgress)
    return;
  fProgress->SetCaption(fTask.Title.empty() ? DefaultTitle() : fTask.Title);
  fProgress->SetMax(pTotal);
  fProgress->SetPosition(0);
  fProgress->Show();
}

// pDone is the number of items finished before the one named by pFrom. Empty texts clear the
// lines, as the final call in Run does.
void TRunner::StepProgress(int64_t pDone, const std::string& pFrom, const std::string& pTo) {
  if (fTask.Handle)
    fTask.Handle->SetProgress(pDone, static_cast<int64_t>(fTask.Sources.size()));
  if (!fProgress)
    return;
  fProgress->SetPosition(pDone);
  // The text lines are an optional second interface; a control without it shows just the position.
  if (auto texts = std::dynamic_pointer_cast<IVellProgressTexts>(fProgress)) {
    texts->SetLine(1, pFrom);
    // soSimpleProgress shows no locations beside the item.
    texts->SetLine(2, pTo.empty() || Has(O::soSimpleProgress)
                          ? std::string()
                          : FormatPlaceholders(Translate("to {0}"), pTo));
  }
}

// Throws unless the destination is an existing folder. The image test comes first, so that such a
// path is reported as write-protected and not as missing.
void TRunner::CheckDestinationFolder() const {
  if (IsVDiskPath(fTask.Destination))
    RaiseCode(ERROR_WRITE_PROTECT, fTask.Destination); // an image root is read-only
  // Passes true here, unlike the other lookups, so that a link to a folder is accepted as a
  // destination.
  TFileStatus status;
  if (fTask.Destination.empty() || GetFileStatus(fTask.Destination, true, status).Failed() ||
      !status.IsDirectory())
    throw EVistrelError("Destination is invalid: Parameter 'Destination' contains an invalid path",
                        ERROR_PATH_NOT_FOUND);
}

// Settles a taken name for copy, move and unzip. The tests run in a fixed order of rank: a folder
// as target fails, then soKeepNewer, soNoConfirmation and soRenameCollision decide, then an
// earlier answer "for all", then a question. With both soNoConfirmation and soRenameCollision set,
// a conflict that gets this far ends in Replace.
TCollision TRunner::DecideCollision(const std::string& pSource, const TFileStatus& pSourceStatus,
                                    const std::string& pTarget, const TFileStatus& pTargetStatus) {
  if (pTargetStatus.IsDirectory() && !pTargetStatus.IsSymbolicLink())
    return TCollision::Fail; // a file never replaces a folder
  // Equal times count as "not newer" and skip: a target written at 200 stays against a source of
  // 200 or 100 and is replaced by one of 300.
  if (Has(O::soKeepNewer))
    return pTargetStatus.LastWrite >= pSourceStatus.LastWrite ? TCollision::Skip
                                                              : TCollision::Replace;
  if (Has(O::soNoConfirmation))
    return TCollision::Replace;
  if (Has(O::soRenameCollision))
    return TCollision::KeepBoth;
  // This value stands when there is neither an earlier answer nor anyone to ask, so nothing is
  // overwritten silently.
  TFileConflictChoice choice = TFileConflictChoice::fcFail;
  if (fConflictForAll) {
    choice = *fConflictForAll;
  } else if (fTask.Prompts) {
    TFileConflict conflict;
    conflict.Operation = fTask.Operation;
    conflict.Source = pSource;
    conflict.Target = pTarget;
    conflict.SourceSize = pSourceStatus.Size;
    conflict.TargetSize = pTargetStatus.Size;
    conflict.SourceLastWrite = pSourceStatus.LastWrite;
    conflict.TargetLastWrite = pTargetStatus.LastWrite;
    // The name offered in the question. When the user picks it, the caller looks for a free name
    // again, because this one may have been taken meanwhile.
    conflict.KeepBothName = LastName(FreeTarget(ParentPath(pTarget), LastName(pTarget), false));
    const TFileConflictAnswer answer = fTask.Prompts->ResolveConflict(conflict);
    choice = answer.Choice;
    // A cancel is not remembered as an answer; it ends the run by itself.
    if (answer.ForAll && choice != TFileConflictChoice::fcCancel)
      fConflictForAll = choice;
  }
  switch (choice) {
  case TFileConflictChoice::fcReplace:
    return TCollision::Replace;
  case TFileConflictChoice::fcSkip:
    return TCollision::Skip;
  case TFileConflictChoice::fcKeepBoth:
    return TCollision::KeepBoth;
  case TFileConflictChoice::fcCancel:
    // Set before the error is raised, so that CancelRequested also reports the items after this
    // one as cancelled.
    fUserCancelled = true;
    RaiseCode(ERROR_CANCELLED, pSource);
  case TFileConflictChoice::fcFail:
    break;
  }
  return TCollision::Fail;
}

// Copies one entry and calls itself for the children of a folder. False means that this entry was
// skipped. A failure goes into pErrors and still returns true, so a caller has to check pErrors
// before it believes the return value. Only a cancel leaves as an exception.
bool TRunner::CopyEntry(const std::string& pSource, std::string pTarget, TItemErrors& pErrors,
                        std::string* pDone) {
  CheckCancel(pSource);
  // Set at once and corrected below if another name is chosen.
  if (pDone)
    *pDone = pTarget;
  TFileStatus source;
  // Looks at a link itself, so links are copied as links and not followed.
  if (TLastError error = GetFileStatus(pSource, false, source); error.Failed()) {
    pErrors.Add(error.Code, fmt::format("{}: {}", pSource, error.Message()));
    return true;
  }
  TFileStatus target;
  const bool targetExists = !GetFileStatus(pTarget, false, target).Failed();
  try {
    if (source.IsDirectory()) {
      // An existing real folder is merged into; a file or a link in its place is an error and is
      // not removed.
      if (targetExists && !(target.IsDirectory() && !target.IsSymbolicLink()))
        RaiseCode(ERROR_ALREADY_EXISTS, pTarget);
      // The owner's rights are added for the time of the copy, since the entries could not be
      // created in a read-only folder: a source mode of 0555 is requested as 0555 | 0700 = 0755.
      // The exact mode is set after the children.
      if (!targetExists)
        if (TLastError error = MakeDirectory(pTarget, (source.Mode & 07777) | S_IRWXU);
            error.Failed())
          RaiseFor(error, pTarget);
      TFileDescriptor fd;
      if (TLastError error = OpenDirectoryAt(AT_FDCWD, pSource.c_str(), fd); error.Failed())
        RaiseFor(error, pSource);
      // All names are read before any is copied. The directory can then be closed before the
      // recursion, so a deep tree does not hold one open descriptor per level.
      std::vector<std::string> names;
      TDirectoryReader reader(fd.Get());
      TDirectoryEntry entry;
      TLastError error;
      while (reader.Next(entry, error))
        names.push_back(entry.Name);
      fd.Close();
      // A listing that broke off is recorded, and the names read so far are still copied.
      if (error.Failed())
        pErrors.Add(error.Code, fmt::format("{}: {}", pSource, error.Message()));
      // Makes the order, and with it which failure comes first, independent of the order in the
      // directory.
      std::sort(names.begin(), names.end());
      // The children's return values are dropped: a skipped file does not make its folder count as
      // skipped. Failures add up in the shared pErrors.
      for (const std::string& name : names)
        CopyEntry(JoinPath(pSource, name), JoinPath(pTarget, name), pErrors);
      // Only a folder created by this call gets the source's mode; one that was there before keeps
      // its own. A failure is logged and does not fail the item.
      if (!targetExists)
        if (TLastError mode = ChangeMode(pTarget, source.Mode & 07777); mode.Failed())
          DebugLog(fmt::format("Mode of {} not carried over: {}", pTarget, mode.Message()));
      return true;
    }
    // Devices, pipes and sockets have no contents that could be copied as a file.
    if (!source.IsSymbolicLink() && !source.IsRegularFile())
      RaiseCode(ERROR_NOT_SUPPORTED, pSource);
    bool replace = false;
    if (targetExists) {
      switch (DecideCollision(pSource, source, pTarget, target)) {
      case TCollision::Skip:
        // Nothing has been written so far, so the target stays as it was.
        return false;
      case TCollision::Fail:
        RaiseCode(ERROR_ALREADY_EXISTS, pTarget);
      case TCollision::Replace:
        replace = true;
        break;
      case TCollision::KeepBoth:
        // Changes the local copy of the target path; pDone tells the caller where the entry really
        // went.
        pTarget = FreeTarget(ParentPath(pTarget), LastName(pTarget), false);
        if (pDone)
          *pDone = pTarget;
        break;
      }
    }
    // The link's text is carried over unchanged, so a relative link then counts from its new
    // folder.
    if (source.IsSymbolicLink()) {
      std::string text;
      if (TLastError error = ReadSymbolicLink(pSource, text); error.Failed())
        RaiseFor(error, pSource);
      // A link cannot be created over an existing name, so the old entry goes first. By now the
      // source link has been read, so a failure there leaves the target in place.
      if (replace)
        if (TLastError error = RemoveFile(pTarget); error.Failed())
          RaiseFor(error, pTarget);
      if (TLastError error = CreateSymbolicLinkEntry(pTarget, text); error.Failed())
        RaiseFor(error, pTarget);
      return true;
    }
    // The last argument is false only after the decision to replace. With a new or numbered name
    // it is true, so an entry that appeared there meanwhile is not meant to be overwritten.
    CopyFileLongPath(pSource, pTarget, !replace);
  } catch (const EOSError& e) {
    // A cancel has to climb through all levels of the recursion. Other errors end here, so the
    // siblings of this entry are still copied.
    if (e.ErrorCode() == ERROR_CANCELLED)
      throw;
    pErrors.Add(e.ErrorCode(), e.what());
  }
  return true;
}

// Moves one entry and has the same contract as CopyEntry: false for a skip, failures in pErrors, a
// cancel as an exception. Existing folders are merged child by child; everything else is handed
// over as one move, with a copy as the way out for a folder that crosses file systems.
bool TRunner::MoveEntry(const std::string& pSource, std::string pTarget, TItemErrors& pErrors,
                        std::string* pDone) {
  CheckCancel(pSource);
  if (pDone)
    *pDone = pTarget;
  TFileStatus source;
  if (TLastError error = GetFileStatus(pSource, false, source); error.Failed()) {
    pErrors.Add(error.Code, fmt::format("{}: {}", pSource, error.Message()));
    return true;
  }
  TFileStatus target;
  const bool targetExists = !GetFileStatus(pTarget, false, target).Failed();
  try {
    const bool sourceIsFolder = source.IsDirectory() && !source.IsSymbolicLink();
    if (targetExists && sourceIsFolder) {
      if (!(target.IsDirectory() && !target.IsSymbolicLink()))
        RaiseCode(ERROR_ALREADY_EXISTS, pTarget);
      // Two folders of one name merge; the source folder goes once empty.
      TFileDescriptor fd;
      if (TLastError error = OpenDirectoryAt(AT_FDCWD, pSource.c_str(), fd); error.Failed())
        RaiseFor(error, pSource);
      // The names are collected first because the loop below takes entries out of this very
      // folder.
      std::vector<std::string> names;
      TDirectoryReader reader(fd.Get());
      TDirectoryEntry entry;
      TLastError error;
      while (reader.Next(entry, error))
        names.push_back(entry.Name);
      fd.Close();
      if (error.Failed())
        pErrors.Add(error.Code, fmt::format("{}: {}", pSource, error.Message()));
      // pErrors is shared with the whole item, so only the difference counts: 2 before and 2 after
      // means that nothing failed in this folder.
      const int failuresBefore = pErrors.Count;
      bool skipped = false;
      // MoveEntry stands to the left of the "or" on purpose of order: the other way round, the
      // first skip would keep the remaining names from being moved at all.
      for (const std::string& name : names)
        skipped = !MoveEntry(JoinPath(pSource, name), JoinPath(pTarget, name), pErrors) || skipped;
      if (pErrors.Count == failuresBefore && !skipped)
        if (TLastError removed = RemoveDirectory(pSource); removed.Failed())
          pErrors.Add(removed.Code, fmt::format("{}: {}", pSource, removed.Message()));
      return true;
    }
    // Allows a file to be moved to another file system by copying it and deleting the source.
    uint32_t flags = MOVEFILE_COPY_ALLOWED;
    // A folder with an existing target was handled above, so the source here is a file or a link;
    // that is why FreeTarget is told it is not a folder's name.
    if (targetExists) {
      switch (DecideCollision(pSource, source, pTarget, target)) {
      case TCollision::Skip:
        return false;
      case TCollision::Fail:
        RaiseCode(ERROR_ALREADY_EXISTS, pTarget);
      case TCollision::Replace:
        // Without this flag a taken target name makes the move fail.
        flags |= MOVEFILE_REPLACE_EXISTING;
        break;
      case TCollision::KeepBoth:
        pTarget = FreeTarget(ParentPath(pTarget), LastName(pTarget), false);
        if (pDone)
          *pDone = pTarget;
        break;
      }
    }
    TFileCopyOptions options = TFileCopyOptions::Default();
    options.MoveFlags = flags;
    // The parent exists by now: it is the checked destination or a folder met during the merge.
    options.CreateTargetFolder = false;
    try {
      MoveFileWithOptions(pSource, pTarget, options);
    } catch (const EOSError& e) {
      // Any other error, and a file's failure too, goes on to the outer handler, which records it
      // or passes on a cancel.
      if (e.ErrorCode() != ERROR_NOT_SAME_DEVICE || !sourceIsFolder)
        throw;
      // A folder cannot be renamed onto another file system: it is copied,
      // and the source goes only when the whole copy arrived.
      TItemErrors copyErrors;
      // The target did not exist at the lookup above, so the copy builds a new tree there. A
      // cancel during it leaves before the deletion below, and the source stays whole.
      CopyEntry(pSource, pTarget, copyErrors);
      // With even one failure the source is kept complete. Only the first failure is passed on, as
      // a single one, and the entries already copied stay at the target.
      if (copyErrors.Count > 0) {
        pErrors.Add(copyErrors.Code, copyErrors.Text);
        return true;
      }
      DeleteFolder(pSource, false);
    }
  } catch (const EOSError& e) {
    // As in CopyEntry: a cancel goes up, anything else is recorded so that the walk can go on.
    if (e.ErrorCode() == ERROR_CANCELLED)
      throw;
    pErrors.Add(e.ErrorCode(), e.what());
  }
  return true;
}

// Works out the target path for one source, lets CopyEntry do the work and turns the collected
// failures into one error for the item.
void TRunner::CopyItem(const std::string& pSource, TFileOperationItemResult& pItem) {
  TFileStatus source;
  if (TLastError error = GetFileStatus(pSource, false, source); error.Failed())
    RaiseFor(error, pSource);
  const bool folder = source.IsDirectory() && !source.IsSymbolicLink();
  std::string target = JoinPath(fTask.Destination, LastName(pSource));
  // Copying "/a" into "/a/b" would create "/a/b/a" inside the tree being read, so it is refused
  // before anything is written.
  if (folder && IsSameOrBelow(fTask.Destination, pSource) && target != pSource)
    throw EOSError(fmt::format("{}: {}", pSource,
                               Translate("The destination folder is inside the source folder.")),
                   ERROR_INVALID_PARAMETER);
  // A copy into its own folder, or with soRenameCollision, takes a free name.
  if (target == pSource || (Has(O::soRenameCollision) && Exists(target)))
    target = FreeTarget(fTask.Destination, LastName(pSource), folder);
  // Reported after the checks, so the display names an item once work on it really starts.
  StepProgress(static_cast<int64_t>(fResult.Items.size()), pSource, fTask.Destination);
  TItemErrors errors;
  std::string arrived;
  const bool done = CopyEntry(pSource, target, errors, &arrived);
  // Has to come before the return value is used, since CopyEntry also returns true for a failed
  // entry.
  if (errors.Count > 0)
    throw EOSError(errors.Text, errors.Code);
  // A skipped item has no target, because nothing of it arrived.
  pItem.Skipped = !done;
  pItem.Target = done ? arrived : std::string();
}

// Like CopyItem, but an item that is already in the destination is left alone, where a copy would
// make a numbered duplicate.
void TRunner::MoveItem(const std::string& pSource, TFileOperationItemResult& pItem) {
  TFileStatus source;
  if (TLastError error = GetFileStatus(pSource, false, source); error.Failed())
    RaiseFor(error, pSource);
  const bool folder = source.IsDirectory() && !source.IsSymbolicLink();
  std::string target = JoinPath(fTask.Destination, LastName(pSource));
  // Comes before all other work: moving "/a/x" into "/a" succeeds without touching anything, even
  // with soRenameCollision.
  if (target == pSource) {
    pItem.Target = target; // already there
    return;
  }
  if (folder && IsSameOrBelow(fTask.Destination, pSource))
    throw EOSError(fmt::format("{}: {}", pSource,
                               Translate("The destination folder is inside the source folder.")),
                   ERROR_INVALID_PARAMETER);
  // Gives the whole item a free name beforehand, so a folder is not merged into one of the same
  // name when this option is set.
  if (Has(O::soRenameCollision) && Exists(target))
    target = FreeTarget(fTask.Destination, LastName(pSource), folder);
  StepProgress(static_cast<int64_t>(fResult.Items.size()), pSource, fTask.Destination);
  TItemErrors errors;
  std::string arrived;
  const bool done = MoveEntry(pSource, target, errors, &arrived);
  // The first failure stands for the item; entries that had already moved stay at the target.
  if (errors.Count > 0)
    throw EOSError(errors.Text, errors.Code);
  pItem.Skipped = !done;
  pItem.Target = done ? arrived : std::string();
}

/// Hears of every file a permanent deletion removes and stops it on cancel.
class TDeleteWatch : public IDeleteProgress {
public:
  // The function is stored and called during the deletion, so whatever it captures has to live
  // until DeleteFolder returns.
  explicit TDeleteWatch(std::function<bool()> pCancelled) : fCancelled(std::move(pCancelled)) {}
  bool CancellationRequested() override { return fCancelled(); }
  // Nothing to do: the progress counts whole items, not the files inside them.
  void FileDeleted(std::string_view) override {}

private:
  std::function<bool()> fCancelled;
};

// Takes one of two ways: with soAllowUndo the item goes to the trash and Target tells where it
// lies now; otherwise it is deleted for good and Target stays empty.
void TRunner::DeleteItem(const std::string& pSource, TFileOperationItemResult& pItem) {
  StepProgress(static_cast<int64_t>(fResult.Items.size()), pSource, {});
  if (Has(O::soAllowUndo)) {
    const TTrashedItem trashed = MoveToTrash(pSource, HomeTrashFolder());
    pItem.Target = trashed.TrashedPath;
    return;
  }
  TFileStatus status;
  if (TLastError error = GetFileStatus(pSource, false, status); error.Failed())
    RaiseFor(error, pSource);
  // A link to a folder takes the other branch, so the link goes and the folder behind it stays.
  if (status.IsDirectory() && !status.IsSymbolicLink()) {
    // Lets a cancel stop the deletion inside a large tree. What was deleted before that is gone.
    TDeleteWatch watch([this] { return CancelRequested(); });
    DeleteFolder(pSource, false, false, nullptr, &watch);
  } else {
    DeleteFileEx(pSource, false);
  }
}

// Renames within the item's own folder. Only the last part of the given name counts, so
// "/x/new.txt" means "new.txt" and does not move the item to "/x".
void TRunner::RenameItem(const std::string& pSource, TFileOperationItemResult& pItem) {
  const std::string name = LastName(fTask.DestinationName);
  if (!IsPlainName(name))
    RaiseCode(ERROR_INVALID_NAME, fTask.DestinationName);
  TFileStatus source;
  if (TLastError error = GetFileStatus(pSource, false, source); error.Failed())
    RaiseFor(error, pSource);
  const bool folder = source.IsDirectory() && !source.IsSymbolicLink();
  const std::string parent = ParentPath(pSource);
  StepProgress(static_cast<int64_t>(fResult.Items.size()), pSource, name);
  // The name is already right, which counts as success.
  if (LastName(pSource) == name) {
    pItem.Target = pSource;
    return;
  }
  // The rename never replaces: a taken name fails, or with soRenameCollision
  // the next number is tried, each in one atomic no-replace step.
  const int last = Has(O::soRenameCollision) ? 9999 : 1;
  // Without soRenameCollision the limit is 1, so only the plain name is tried.
  for (int number = 1; number <= last; ++number) {
    const std::string target = JoinPath(parent, NumberedName(name, number, folder));
    // Numbering can arrive at the item's own name: renaming "b (2).txt" to "b.txt" while "b.txt"
    // is taken gets here with number 2. The item then keeps its name and counts as done.
    if (target == pSource) {
      pItem.Target = target;
      return;
    }
    TLastError error = MoveFileEntry(pSource, target, 0);
    if (!error.Failed()) {
      pItem.Target = target;
      return;
    }
    // Only a taken name leads to the next number; any other error would meet each of them and ends
    // the search.
    if (error.Code != ERROR_ALREADY_EXISTS && error.Code != ERROR_FILE_EXISTS)
      RaiseFor(error, pSource);
  }
  // The plain name, and with soRenameCollision the numbered ones too, were all taken.
  RaiseCode(ERROR_ALREADY_EXISTS, JoinPath(parent, name));
}

// Creates one empty file or folder in the destination. It has no source item, so it works from
// Destination and DestinationName alone.
void TRunner::NewItem(TFileOperationItemResult& pItem) {
  const bool folder = fTask.Operation == T::otNewFolder;
  const std::string name = LastName(fTask.DestinationName);
  // Set first, so that a failure below has a path to be reported with.
  pItem.Source = fTask.Destination;
  if (!IsPlainName(name))
    RaiseCode(ERROR_INVALID_NAME, fTask.DestinationName);
  CheckDestinationFolder();
  StepProgress(0, JoinPath(fTask.Destination, name), {});
  // A new item never replaces one: a taken name gets the next number.
  for (int number = 1; number < 10000; ++number) {
    const std::string target = JoinPath(fTask.Destination, NumberedName(name, number, folder));
    // The creating call itself finds out whether the name is taken. No lookup comes before it, so
    // there is no gap in which another program could take the name.
    TLastError error;
    if (folder) {
      error = MakeDirectory(target, 0777);
    } else {
      TFileDescriptor fd;
      error = CreateNewFileAt(AT_FDCWD, target.c_str(), 0666, fd);
    }
    if (!error.Failed()) {
      pItem.Target = target;
      return;
    }
    // As in RenameItem, only a taken name is worth another number.
    if (error.Code != ERROR_ALREADY_EXISTS && error.Code != ERROR_FILE_EXISTS)
      RaiseFor(error, target);
  }
  RaiseCode(ERROR_FILE_EXISTS, JoinPath(fTask.Destination, name));
}

// Works on the shell item and not on a path, which is why RunItem lets this operation through for
// items without one. If one property throws, those set before it stay changed.
void TRunner::SetPropertiesOf(size_t pIndex, TFileOperationItemResult& pItem) {
  // Not null: BuildTask leaves out null items.
  const TItemIdListPtr& item = fTask.Items[pIndex];
  StepProgress(static_cast<int64_t>(pIndex), pItem.Source, {});
  for (const auto& [key, value] : fTask.Properties)
    item->SetPropertyValue(key, value);
  pItem.Target = pItem.Source;
}

// Extracts one archive into the destination. Conflicts are answered by the lambda below, through
// the same DecideCollision as for a copy, so an answer "for all" also holds for the following
// entries and archives.
void TRunner::UnzipItem(const std::string& pSource, TFileOperationItemResult& pItem) {
  StepProgress(static_cast<int64_t>(fResult.Items.size()), pSource, fTask.Destination);
  // A taken name is settled as for a copy: the options, else the question.
  const auto ask = [this, &pSource](const std::string& pTarget, uint64_t pSize,
                                    int64_t pLastWrite) {
    // DecideCollision expects a status for the source. An entry in an archive has none on disk, so
    // one is filled with its size and time, the two values that are compared or shown.
    TFileStatus entry;
    entry.Size = pSize;
    entry.LastWrite = pLastWrite;
    TFileStatus existing;
    // The name is free, so zaReplace has nothing to replace here and simply extracts.
    if (GetFileStatus(pTarget, false, existing).Failed())
      return TZipEntryAnswer{TZipEntryAction::zaReplace, {}};
    // The entry as the user knows it: the archive and the name inside it.
    const size_t cut = fTask.Destination == "/" ? 1 : fTask.Destination.size() + 1;
    // With destination "/out", archive "/a.zip" and target "/out/d/x.txt", cut is 5 and the
    // question shows "/a.zip/d/x.txt". For the root the cut is 1, as "/" already contains the
    // separating slash.
    const std::string shown =
        pTarget.size() > cut ? JoinPath(pSource, pTarget.substr(cut)) : pSource;
    // A cancel in the question leaves the lambda as an exception and not as an answer.
    switch (DecideCollision(shown, entry, pTarget, existing)) {
    case TCollision::Replace:
      return TZipEntryAnswer{TZipEntryAction::zaReplace, {}};
    case TCollision::Skip:
      return TZipEntryAnswer{TZipEntryAction::zaSkip, {}};
    case TCollision::KeepBoth:
      // Only the new name is passed, without its folder.
      return TZipEntryAnswer{
          TZipEntryAction::zaRename,
          LastName(FreeTarget(ParentPath(pTarget), LastName(pTarget), false))};
    case TCollision::Fail:
      break;
    }
    return TZipEntryAnswer{TZipEntryAction::zaFail, {}};
  };
  TZipExtractOptions options;
  options.Cancelled = [this] { return CancelRequested(); };
  options.Ask = ask;
  options.RestoreLinks = true;
  options.RestoreModesAndTimes = true;
  const TZipExtractResult result = ExtractZip(pSource, fTask.Destination, options);
  // A cancelled extraction comes back as a result, not as an exception. It is raised here so that
  // the item gets the code by which Run recognises an aborted run.
  if (result.Cancelled)
    throw EOSError(fmt::format("{}: {}", pSource, GetSystemErrorMessage(ERROR_CANCELLED)),
                   ERROR_CANCELLED);
  // The first failed entry stands for the archive: its name goes in brackets after the archive's
  // path, its reason after that. A missing code becomes ERROR_GEN_FAILURE.
  if (!result.Failed.empty())
    throw EOSError(fmt::format("{} ({}): {}", pSource, result.Failed.front().first,
                               result.Failed.front().second),
                   result.FirstErrorCode ? result.FirstErrorCode : ERROR_GEN_FAILURE);
  // The target is the folder, since one archive may yield many entries.
  pItem.Target = fTask.Destination;
}

// Puts all usable sources into the archive with a single call. Items are appended first, one per
// source in the same order, and the outcomes are then written into them.
void TRunner::ZipItems() {
  StepProgress(0, fTask.Destination, {});
  std::vector<std::string> paths;
  // Leads from a position in paths back to the item. With three sources, the second without a
  // path, paths holds the first and third and indexes is {0, 2}, so outcome 1 belongs to item 2.
  std::vector<size_t> indexes;
  for (size_t i = 0; i < fTask.Sources.size(); ++i) {
    TFileOperationItemResult item;
    item.Source = fTask.SourceTexts[i];
    TFileStatus status;
    if (fTask.Sources[i].empty()) {
      item.ErrorCode = ERROR_NOT_SUPPORTED;
      item.ErrorText =
          fmt::format("{}: {}", item.Source, GetSystemErrorMessage(ERROR_NOT_SUPPORTED));
    } else if (Has(O::soFilesOnly) && !GetFileStatus(fTask.Sources[i], false, status).Failed() &&
               status.IsDirectory() && !status.IsSymbolicLink()) {
      item.Skipped = true; // files only
    } else {
      paths.push_back(fTask.Sources[i]);
      indexes.push_back(i);
    }
    // Unusable and skipped sources are appended as well, otherwise the positions in indexes would
    // be off.
    fResult.Items.push_back(std::move(item));
  }
  try {
    const std::vector<TZipOutcome> outcomes = AddToZipArchive(
        fTask.Destination, paths, Has(O::soNoConfirmation), [this] { return CancelRequested(); });
    for (size_t k = 0; k < outcomes.size(); ++k) {
      // Relies on the outcomes being in the order of paths.
      TFileOperationItemResult& item = fResult.Items[indexes[k]];
      item.ErrorCode = outcomes[k].ErrorCode;
      item.ErrorText = outcomes[k].ErrorText;
      // Names the place inside the archive by writing the archive as if it were a folder.
      if (!outcomes[k].Failed())
        item.Target = JoinPath(fTask.Destination, LastName(paths[k]));
    }
  } catch (const EOSError& e) {
    // The archive was not written: nothing of it counts as done.
    for (size_t index : indexes) {
      // Only the items handed to the archive are changed; those skipped or refused before keep
      // their own outcome.
      fResult.Items[index].ErrorCode = e.ErrorCode() ? e.ErrorCode() : ERROR_GEN_FAILURE;
      fResult.Items[index].ErrorText = e.what();
    }
  }
  StepProgress(static_cast<int64_t>(fTask.Sources.size()), fTask.Destination, {});
}

// Returns true when the run may go on. Only a permanent delete asks; a delete to the trash,
// soNoConfirmation or missing prompts go ahead without a question.
bool TRunner::ConfirmDelete() {
  if (fTask.Operation != T::otDelete || Has(O::soAllowUndo) || Has(O::soNoConfirmation) ||
      !fTask.Prompts)
    return true;
  // One question for the whole run, with all items in it.
  return fTask.Prompts->ConfirmDelete(fTask.SourceTexts);
}

// Shows the failures together, once, after the run has closed its progress display.
void TRunner::ShowErrors() {
  if (Has(O::soNoErrorUI) || !fTask.Prompts)
    return;
  // A cancel is the user's own doing: only real failures are shown.
  const bool failed = std::any_of(fResult.Items.begin(), fResult.Items.end(),
                                  [](const TFileOperationItemResult& pItem) {
                                    return !pItem.Succeeded() && pItem.ErrorCode != ERROR_CANCELLED;
                                  });
  if (failed)
    fTask.Prompts->ShowErrors(fResult);
}

void TRunner::DeleteThroughShell(size_t pIndex, TFileOperationItemResult& pItem) {
  // An item without a file-system path (a virtual folder, an entry of an
  // image) is deleted by its namespace's own delete verb, which says
  // itself what it cannot do (a read-only image root, for one).
  const TItemIdListPtr& item = fTask.Items[pIndex];
  StepProgress(static_cast<int64_t>(fResult.Items.size()), pItem.Source, {});
  TShellCommand command(Has(O::soAllowUndo) ? TShellAction::saDelete
                                            : TShellAction::saDeleteNoUndo);
  // The verb gets the options of this run, so that its own questions and messages follow them too.
  command.OperationOptions = fTask.Options;
  command.OperationOptions.Exclude(O::soAsync); // this run waits for it
  try {
    item->InvokeCommand(command);
  } catch (const ENotSupportedException& e) {
    // Gives the item the specific code and a text that begins with its source.
    throw EOSError(fmt::format("{}: {}", pItem.Source, e.what()), ERROR_NOT_SUPPORTED);
  }
}

// Checks what one item allows and passes it to the method of its operation. The order of the
// checks matters: the NUL test comes before any use of the path, and the cases for items without a
// path come before the code that needs one.
void TRunner::RunItem(size_t pIndex, TFileOperationItemResult& pItem) {
  const std::string& source = fTask.Sources[pIndex];
  // No file's path holds a NUL character (a name read from a crafted volume
  // may): handed to the system, the path would end there and name another
  // file, such as the folder the name began with.
  if (pItem.Source.find('\0') != std::string::npos || source.find('\0') != std::string::npos)
    RaiseCode(ERROR_INVALID_NAME, pItem.Source);
  if (source.empty() && IsVDiskPath(pItem.Source)) {
    // An entry of an image that is not mounted can be read from the index
    // only: what would change it meets a read-only root.
    const bool changes = fTask.Operation == T::otDelete || fTask.Operation == T::otMove ||
                         fTask.Operation == T::otRename || fTask.Operation == T::otSetProperties;
    // Copying such an entry gives ERROR_NOT_SUPPORTED, deleting it ERROR_WRITE_PROTECT.
    RaiseCode(changes ? ERROR_WRITE_PROTECT : ERROR_NOT_SUPPORTED, pItem.Source);
  }
  // Has to come before the next check, which refuses items without a path.
  if (source.empty() && fTask.Operation == T::otDelete) {
    DeleteThroughShell(pIndex, pItem);
    return;
  }
  if (source.empty() && fTask.Operation != T::otSetProperties)
    RaiseCode(ERROR_NOT_SUPPORTED, pItem.Source); // no file-system path
  // Unpacking works on an archive and properties on the item itself, so soFilesOnly does not apply
  // to them.
  if (Has(O::soFilesOnly) && fTask.Operation != T::otSetProperties &&
      fTask.Operation != T::otUnzip) {
    TFileStatus status;
    // A link to a folder is not a folder here and is handled. A failed lookup is left to the
    // operation, which reports it.
    if (!GetFileStatus(source, false, status).Failed() && status.IsDirectory() &&
        !status.IsSymbolicLink()) {
      pItem.Skipped = true; // files only: a folder is left as it is
      return;
    }
  }
  switch (fTask.Operation) {
  case T::otCopy:
    CopyItem(source, pItem);
    break;
  case T::otMove:
    MoveItem(source, pItem);
    break;
  case T::otDelete:
    DeleteItem(source, pItem);
    break;
  case T::otRename:
    RenameItem(source, pItem);
    break;
  case T::otSetProperties:
    SetPropertiesOf(pIndex, pItem);
    break;
  case T::otUnzip:
    UnzipItem(source, pItem);
    break;
  case T::otNewFile:
  case T::otNewFolder:
  case T::otZip:
    // Run deals with these before its loop over the items.
    break; // whole-run operations
  }
}

// Goes through the run in order: checks for the whole run, the delete question, progress display,
// the work, the summary, the error display. Each way out leaves at least one item in the result,
// so a failure has a place for its reason.
TFileOperationResult TRunner::Run() {
  fResult.Operation = fTask.Operation;
  const bool newItem = fTask.Operation == T::otNewFile || fTask.Operation == T::otNewFolder;
  try {
    // Creating a file or folder is the one kind of run that needs no sources.
    if (!newItem && fTask.Sources.empty())
      throw EVistrelError(std::string(), ERROR_PATH_NOT_FOUND);
    // Checked once here, so that a bad destination fails before any item is touched. NewItem makes
    // the same check itself.
    if (fTask.Operation == T::otCopy || fTask.Operation == T::otMove ||
        fTask.Operation == T::otUnzip)
      CheckDestinationFolder();
    if (fTask.Operation == T::otZip && IsVDiskPath(fTask.Destination))
      RaiseCode(ERROR_WRITE_PROTECT, fTask.Destination);
    if (fTask.Operation == T::otZip && fTask.Destination.empty())
      throw EVistrelError(
          "Destination is invalid: Parameter 'Destination' contains an invalid path",
          ERROR_PATH_NOT_FOUND);
  } catch (const EOSError& e) {
    // A run that cannot start fails every item with the reason.
    fResult.LastErrorCode = HResultFromErrorCode(e.ErrorCode());
    for (const std::string& text : fTask.SourceTexts)
      fResult.Items.push_back({text, {}, e.ErrorCode(), fmt::format("{}: {}", text, e.what())});
    // A run without sources would otherwise report a failure with no item to explain it.
    if (fResult.Items.empty())
      fResult.Items.push_back({fTask.Destination, {}, e.ErrorCode(), e.what()});
    return fResult;
  }

  if (!ConfirmDelete()) {
    // The user said no: nothing was touched.
    fResult.Aborted = true;
    fResult.LastErrorCode = cHResultCancelled;
    for (const std::string& text : fTask.SourceTexts)
      fResult.Items.push_back(
          {text,
           {},
           ERROR_CANCELLED,
           fmt::format("{}: {}", text, GetSystemErrorMessage(ERROR_CANCELLED))});
    return fResult;
  }

  StartProgress(newItem ? 1 : static_cast<int64_t>(fTask.Sources.size()));
  if (newItem) {
    TFileOperationItemResult item;
    try {
      NewItem(item);
    } catch (const EOSError& e) {
      // A caught error without a code gets ERROR_GEN_FAILURE, so that the failed item does not
      // carry 0.
      item.ErrorCode = e.ErrorCode() ? e.ErrorCode() : ERROR_GEN_FAILURE;
      item.ErrorText = e.what();
    }
    fResult.Items.push_back(std::move(item));
  } else if (fTask.Operation == T::otZip) {
    ZipItems();
  } else {
    for (size_t i = 0; i < fTask.Sources.size(); ++i) {
      TFileOperationItemResult item;
      item.Source = fTask.SourceTexts[i];
      // After a cancel the loop still runs to its end, so each source gets an item. With five
      // sources and a cancel during the second, the second to fifth are reported as cancelled.
      if (CancelRequested()) {
        item.ErrorCode = ERROR_CANCELLED;
        item.ErrorText = fmt::format("{}: {}", item.Source, GetSystemErrorMessage(ERROR_CANCELLED));
        fResult.Items.push_back(std::move(item));
        continue;
      }
      try {
        RunItem(i, item);
      } catch (const EOSError& e) {
        item.ErrorCode = e.ErrorCode() ? e.ErrorCode() : ERROR_GEN_FAILURE;
        // The lower layers place the path differently; this brings it to the front.
        item.ErrorText = PathFirst(item.Source, e.what());
        // A target set before the failure must not remain, as the item did not arrive.
        item.Target.clear();
      } catch (const EArgumentException& e) {
        item.ErrorCode = ERROR_INVALID_PARAMETER;
        item.ErrorText = fmt::format("{}: {}", item.Source, e.what());
        item.Target.clear();
      } catch (const Exception& e) {
        // Anything else one item raised (a namespace's delete verb) fails
        // that item only.
        item.ErrorCode = ERROR_GEN_FAILURE;
        item.ErrorText = fmt::format("{}: {}", item.Source, e.what());
        item.Target.clear();
      }
      // Reached after success, skip and failure alike, which keeps the items in step with the
      // sources.
      fResult.Items.push_back(std::move(item));
    }
  }
  StepProgress(static_cast<int64_t>(fResult.Items.size()), {}, {});
  if (fProgress)
    fProgress->Close();

  // Aborted: a cancel stopped the run before it had done everything; a run
  // that merely reported no progress, or failed, is not aborted.
  for (const TFileOperationItemResult& item : fResult.Items)
    fResult.Aborted = fResult.Aborted || item.ErrorCode == ERROR_CANCELLED;
  // The run reports the code of its first failure in item order.
  for (const TFileOperationItemResult& item : fResult.Items)
    if (!item.Succeeded()) {
      fResult.LastErrorCode = HResultFromErrorCode(item.ErrorCode);
      break;
    }
  // A cancel takes precedence, even if an earlier item failed for another reason.
  if (fResult.Aborted)
    fResult.LastErrorCode = cHResultCancelled;
  ShowErrors();
  return fResult;
}

// The outer guard of a run: it returns a result for any standard exception, so callers on both
// paths can pass it straight to Finish and nobody waits on a handle forever.
TFileOperationResult RunTask(TRunTask& pTask) {
  try {
    TRunner runner(pTask);
    return runner.Run();
  } catch (const std::exception& e) {
    // Anything else that broke the run fails it; it is never success.
    TFileOperationResult result;
    // The runner's own result is lost with the exception, so all sources are listed as failed.
    result.Operation = pTask.Operation;
    result.LastErrorCode = HResultFromErrorCode(ERROR_GEN_FAILURE);
    for (const std::string& text : pTask.SourceTexts)
      result.Items.push_back({text, {}, ERROR_GEN_FAILURE, fmt::format("{}: {}", text, e.what())});
    if (result.Items.empty())
      result.Items.push_back({pTask.Destination, {}, ERROR_GEN_FAILURE, e.what()});
    DebugLog(fmt::format("File operation failed: {}", e.what()));
    return result;
  }
}

/// The result of a run that never ran (dropped by its pool).
TFileOperationResult NotRunResult(const TRunTask& pTask) {
  // Has the same form as a run whose delete question was declined: aborted, with each source
  // marked as cancelled.
  TFileOperationResult result;
  result.Operation = pTask.Operation;
  result.Aborted = true;
  result.LastErrorCode = cHResultCancelled;
  for (const std::string& text : pTask.SourceTexts)
    result.Items.push_back({text,
                            {},
                            ERROR_CANCELLED,
                            fmt::format("{}: {}", text, GetSystemErrorMessage(ERROR_CANCELLED))});
  return result;
}

// Hands the result to the dispatcher's queue instead of calling the handler on the worker.
void DeliverFinished(const TFileOperationFinishedEvent& pOnFinished,
                     const TFileOperationResult& pResult) {
  if (!pOnFinished)
    return;
  try {
    // Captures copies, because the work item and its result may be gone by the time the queued
    // call runs.
    TDispatcher::Queue([pOnFinished, pResult] { pOnFinished(pResult); });
  } catch (const std::exception& e) {
    // Must not let an exception out: the work item's destructor calls this, and an exception
    // leaving a destructor would end the program.
    DebugLog(fmt::format("The end of a file operation was not reported: {}", e.what()));
  }
}

/// Runs one task on a worker. It owns the task; the handle is shared with
/// the caller, and a run that a pool drops unrun still finishes the handle.
class TFileOperationWorkItem : public TBasicWorkItem {
public:
  TFileOperationWorkItem(TRunTask pTask, TFileOperationFinishedEvent pOnFinished)
      : fTask(std::move(pTask)), fOnFinished(std::move(pOnFinished)) {
    SetFireOnWorkDoneSynchronized(false);
  }
  ~TFileOperationWorkItem() override {
    // After DoWork the handle has its result and nothing is left to do. Without one the item was
    // dropped unrun, and anyone in Wait would block for good if the handle were not finished here.
    if (!fTask.Handle->IsDone()) {
      TFileOperationResult result = NotRunResult(fTask);
      fTask.Handle->Finish(result);
      DeliverFinished(fOnFinished, result);
    }
  }
  void DoWork() override {
    TFileOperationResult result = RunTask(fTask);
    // The handle is finished first, so a handler that looks at it finds the run done.
    fTask.Handle->Finish(result);
    DeliverFinished(fOnFinished, result);
  }
  std::string GetWorkItemClass() const override { return "TVellFileOperationWorkItem"; }

private:
  TRunTask fTask;
  TFileOperationFinishedEvent fOnFinished;
};

} // namespace

// --- The component --------------------------------------------------------------------------

TVellFileOperation::TVellFileOperation()
    : fSourceFiles(std::make_shared<TItemIdListCollection>()) {}

TVellFileOperation::~TVellFileOperation() = default;

// Replaces the component's list with the items of pItems. The items are shared, the list is its
// own, so later changes to pItems do not reach it.
void TVellFileOperation::SetSourceFiles(IItemIdListCollection& pItems) {
  // Given its own collection, the Clear below would empty the very list to be taken over.
  if (&pItems == fSourceFiles.get())
    return;
  const std::vector<TItemIdListPtr> items = pItems.Items();
  fSourceFiles->Clear();
  for (const TItemIdListPtr& item : items)
    fSourceFiles->Add(item);
}

namespace {

// Copies everything the run needs out of the component, which may then be changed or destroyed
// while a worker runs. pDestination is the component's own field and is shortened for new files
// and folders.
TRunTask BuildTask(TVellFileOperation& pOperation, IItemIdListCollection& pSources,
                   std::string& pDestination, TItemIdListPtr& pDestinationIdList) {
  TRunTask task;
  task.Operation = pOperation.Operation;
  for (const TItemIdListPtr& item : pSources.Items()) {
    // Left out of all three lists, so the runner can use each item without a null test.
    if (!item)
      continue;
    std::string path = item->Path();
    // The text is kept for messages even when the path is cleared below.
    std::string text = path.empty() ? item->DisplayPath() : path;
    // Only a native path is one of the file system ("vdisk:" entries and
    // virtual folders are not).
    if (path.empty() || path.front() != '/')
      path.clear();
    task.Sources.push_back(std::move(path));
    task.SourceTexts.push_back(std::move(text));
    task.Items.push_back(item);
  }
  if (task.Operation == T::otNewFile || task.Operation == T::otNewFolder) {
    // A given folder item takes precedence. Otherwise the folder comes from the path: "/a/new.txt"
    // gives folder "/a" and name "new.txt".
    if (pDestinationIdList) {
      task.Destination = pDestinationIdList->Path();
    } else {
      task.Destination = ParentPath(pDestination);
    }
    pDestination = LastName(pDestination); // the field keeps the short name
    task.DestinationName = pDestination;
  } else if (task.Operation != T::otRename) {
    // UnzipItem counts on a destination without a slash at its end when it cuts it off an entry's
    // path.
    task.Destination =
        WithoutTrailingSlash(pDestinationIdList ? pDestinationIdList->Path() : pDestination);
    task.DestinationName = pDestination;
  } else {
    // A rename has no destination folder; RenameItem takes the source's own.
    task.DestinationName = pDestination;
  }
  task.Properties = pOperation.Properties;
  task.Options = pOperation.Options;
  task.Title = pOperation.Title;
  task.ProgressFactory = pOperation.ProgressFactory;
  // Settled at the start, so a change of the shared prompts does not affect a run under way.
  task.Prompts = pOperation.Prompts ? pOperation.Prompts : GetFileOperationPrompts();
  // Each run gets a fresh handle, because a handle takes a result only once.
  task.Handle = std::make_shared<TFileOperationHandle>();
  return task;
}

} // namespace

// Runs on the caller's thread, or passes on to ExecuteAsync. In the second case true only means
// that the run was handed over; its outcome comes through OnFinished or the handle.
bool TVellFileOperation::Execute() {
  // A zip runs on the caller's thread even when soAsync is set.
  const bool async = Options.Contains(O::soAsync) && Operation != T::otZip;
  if (async) {
    ExecuteAsync();
    return true;
  }
  TRunTask task = BuildTask(*this, *fSourceFiles, Destination, DestinationIdList);
  // The changes and the folder item hold for one run only; the task has its copies by now. Set
  // them again before the next Execute.
  Properties.clear();
  DestinationIdList.reset();
  fHandle = task.Handle;
  fLastResult = RunTask(task);
  fHandle->Finish(fLastResult);
  fLastErrorCode = fLastResult.LastErrorCode;
  fOperationAborted = fLastResult.Aborted;
  // Called directly on this thread and before an exception is raised, so the handler also hears of
  // a failed run.
  if (OnFinished)
    OnFinished(fLastResult);
  if (!fLastResult.Succeeded() && RaiseExceptions) {
    // A cancel is raised under its own code, so that callers can tell it from a failure.
    if (fLastResult.Aborted)
      throw EVistrelErrorHelper::Create(ERROR_CANCELLED);
    uint32_t code = ERROR_GEN_FAILURE;
    for (const TFileOperationItemResult& item : fLastResult.Items)
      if (!item.Succeeded()) {
        code = item.ErrorCode;
        break;
      }
    // The text lists all failures, while the code is that of the first.
    throw EVistrelError(fLastResult.ErrorReport(), code);
  }
  return fLastResult.Succeeded();
}

// Starts the run on the worker pool and returns its handle at once. Failures are reported through
// the result only; RaiseExceptions is not looked at here.
TFileOperationHandlePtr TVellFileOperation::ExecuteAsync() {
  TRunTask task = BuildTask(*this, *fSourceFiles, Destination, DestinationIdList);
  Properties.clear();
  DestinationIdList.reset();
  // Taken before the task is moved into the work item, as its handle moves along.
  fHandle = task.Handle;
  fLastErrorCode = 0;
  fOperationAborted = false;
  auto item = std::make_shared<TFileOperationWorkItem>(std::move(task), OnFinished);
  // A refused item is dropped by the pool and finishes the handle as not run.
  TWorkerPool::GlobalInstance()->AddWorkItem(item, TPriority::Normal);
  return fHandle;
}

// --- One call each ------------------------------------------------------------------------------

namespace {

// Shared by most of the static calls below. The sources are pItems if given, else the single path;
// with neither, the run has no source, as for a new file or folder.
bool RunOnce(TVellOperationType pOperation, IItemIdListCollection* pItems,
             std::string_view pSinglePath, std::string pDestination, TItemIdListPtr pFolder,
             TOperationOptions pOptions, TFileOperationFinishedEvent pOnFinished) {
  // A local component is enough even for soAsync, since the run owns its task and does not refer
  // back to it.
  TVellFileOperation operation;
  operation.Operation = pOperation;
  if (pItems)
    operation.SetSourceFiles(*pItems);
  else if (!pSinglePath.empty())
    operation.SourceFiles().Add(TVellItemIdList::Parse(pSinglePath));
  operation.Destination = std::move(pDestination);
  operation.DestinationIdList = std::move(pFolder);
  operation.Options = pOptions;
  // A run on this thread throws on failure or cancel. With soAsync nothing is thrown for the
  // outcome; only pOnFinished tells it.
  operation.RaiseExceptions = true;
  operation.OnFinished = std::move(pOnFinished);
  return operation.Execute();
}

} // namespace

bool TVellFileOperation::Copy(std::string_view pPath, std::string_view pFolder,
                              TOperationOptions pOptions, TFileOperationFinishedEvent pOnFinished) {
  return RunOnce(T::otCopy, nullptr, pPath, std::string(pFolder), nullptr, pOptions,
                 std::move(pOnFinished));
}

// The folder is passed as an item, which BuildTask prefers over the empty path.
bool TVellFileOperation::Copy(IItemIdListCollection& pItems, const TItemIdListPtr& pFolder,
                              TOperationOptions pOptions, TFileOperationFinishedEvent pOnFinished) {
  return RunOnce(T::otCopy, &pItems, {}, {}, pFolder, pOptions, std::move(pOnFinished));
}

bool TVellFileOperation::Move(std::string_view pPath, std::string_view pFolder,
                              TOperationOptions pOptions, TFileOperationFinishedEvent pOnFinished) {
  return RunOnce(T::otMove, nullptr, pPath, std::string(pFolder), nullptr, pOptions,
                 std::move(pOnFinished));
}

bool TVellFileOperation::Move(IItemIdListCollection& pItems, const TItemIdListPtr& pFolder,
                              TOperationOptions pOptions, TFileOperationFinishedEvent pOnFinished) {
  return RunOnce(T::otMove, &pItems, {}, {}, pFolder, pOptions, std::move(pOnFinished));
}

bool TVellFileOperation::Delete(std::string_view pPath, TOperationOptions pOptions,
                                TFileOperationFinishedEvent pOnFinished) {
  return RunOnce(T::otDelete, nullptr, pPath, {}, nullptr, pOptions, std::move(pOnFinished));
}

bool TVellFileOperation::Delete(IItemIdListCollection& pItems, TOperationOptions pOptions,
                                TFileOperationFinishedEvent pOnFinished) {
  return RunOnce(T::otDelete, &pItems, {}, {}, nullptr, pOptions, std::move(pOnFinished));
}

bool TVellFileOperation::Rename(std::string_view pPath, std::string_view pNewName,
                                TOperationOptions pOptions,
                                TFileOperationFinishedEvent pOnFinished) {
  return RunOnce(T::otRename, nullptr, pPath, std::string(pNewName), nullptr, pOptions,
                 std::move(pOnFinished));
}

bool TVellFileOperation::Rename(IItemIdListCollection& pItems, std::string_view pNewName,
                                TOperationOptions pOptions,
                                TFileOperationFinishedEvent pOnFinished) {
  // All items get the same new name, so numbering is forced: three files renamed to "x.txt" in one
  // folder become "x.txt", "x (2).txt" and "x (3).txt" if those names are free.
  pOptions.Include(O::soRenameCollision);
  return RunOnce(T::otRename, &pItems, {}, std::string(pNewName), nullptr, pOptions,
                 std::move(pOnFinished));
}

// Takes the full path; BuildTask splits it into folder and name. A taken name is numbered, so the
// file created may be called differently, and the result's Target holds its real path.
bool TVellFileOperation::NewFile(std::string_view pFullFileName, TOperationOptions pOptions,
                                 TFileOperationFinishedEvent pOnFinished) {
  return RunOnce(T::otNewFile, nullptr, {}, std::string(pFullFileName), nullptr, pOptions,
                 std::move(pOnFinished));
}

bool TVellFileOperation::NewFolder(std::string_view pFullFolderName, TOperationOptions pOptions,
                                   TFileOperationFinishedEvent pOnFinished) {
  return RunOnce(T::otNewFolder, nullptr, {}, std::string(pFullFolderName), nullptr, pOptions,
                 std::move(pOnFinished));
}

bool TVellFileOperation::SetProperties(IItemIdListCollection& pItems,
                                       const TShellPropertyChanges& pProperties,
                                       TOperationOptions pOptions) {
  // Sets up the component itself because RunOnce has no parameter for the property changes.
  TVellFileOperation operation;
  operation.Operation = T::otSetProperties;
  operation.SetSourceFiles(pItems);
  operation.Properties = pProperties;
  operation.Options = pOptions;
  operation.RaiseExceptions = true;
  return operation.Execute();
}

bool TVellFileOperation::SetProperties(std::string_view pPath,
                                       const TShellPropertyChanges& pProperties,
                                       TOperationOptions pOptions) {
  TItemIdListCollection items;
  items.Add(TVellItemIdList::Parse(pPath));
  return SetProperties(items, pProperties, pOptions);
}

bool TVellFileOperation::SetProperty(IItemIdListCollection& pItems,
                                     const TShellColumnId& pProperty,
                                     const TShellPropertyValue& pValue,
                                     TOperationOptions pOptions) {
  return SetProperties(pItems, {{pProperty, pValue}}, pOptions);
}

bool TVellFileOperation::SetProperty(std::string_view pPath, const TShellColumnId& pProperty,
                                     const TShellPropertyValue& pValue,
                                     TOperationOptions pOptions) {
  return SetProperties(pPath, {{pProperty, pValue}}, pOptions);
}

bool TVellFileOperation::Zip(IItemIdListCollection& pItems, std::string_view pZipPath) {
  // Never executed; it only supplies the default options, since this call takes none from its
  // caller.
  TVellFileOperation operation;
  return RunOnce(T::otZip, &pItems, {}, std::string(pZipPath), nullptr, operation.Options, {});
}

bool TVellFileOperation::Unzip(std::string_view pZipPath, std::string_view pFolder,
                               TOperationOptions pOptions,
                               TFileOperationFinishedEvent pOnFinished) {
  return RunOnce(T::otUnzip, nullptr, pZipPath, std::string(pFolder), nullptr, pOptions,
                 std::move(pOnFinished));
}

} // namespace norvane
