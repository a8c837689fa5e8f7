/*
 * Hands out temporary files in folders private to the user and deletes them at program end or,
 * after a crash, at the next start. A registry first clears what ended runs left behind, then
 * opens a run list of its own; a new path is created, written to that list and remembered.
 * Finalize deletes the registered paths and shortens the list, or removes it when no name remains.
 * TTemporaryFiles holds the registry of the process, created on first use. TTemporaryFile wraps
 * one file, deletes it in Dispose and then tells the registry to forget it.
 */
#include "foundation/IOFilesTemporary.h"

#include "foundation/Exceptions.h"
#include "foundation/IODirectory.h"
#include "foundation/IOFiles.h"
#include "foundation/LocalUNCPaths.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/detail/NativePath.h"
#include "platform/Diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <utility>

namespace norvane {
namespace {

// IsOwnEntry refuses names that begin like this, so an entry in one run list cannot cause another
// run list to be deleted.
constexpr std::string_view kRunListPrefix = "vell_run_";
constexpr std::string_view kNotPrivateMessage =
    "The temporary folder \"{0}\" is not private to this user ({1}).";

std::string_view ReasonText(TPrivateFolderState pState) {
  switch (pState) {
  case TPrivateFolderState::pfsIsLink:
    return "it is a symbolic link";
  case TPrivateFolderState::pfsNoFolder:
    return "it is no folder";
  case TPrivateFolderState::pfsForeignOwner:
    return "it belongs to another user";
  case TPrivateFolderState::pfsOpenToOthers:
    return "other users have access to it";
  // These two give no text because MakePrivateFolder deals with them before it asks for a reason.
  case TPrivateFolderState::pfsPrivate:
  case TPrivateFolderState::pfsFailed:
    return {};
  }
  return {};
}

/// Makes pFolder private or raises why it cannot be.
std::string MakePrivateFolder(std::string_view pFolder) {
  // The normalized spelling is what gets stored and returned; IsOwnEntry compares parent folders
  // with it as plain strings.
  std::string folder = detail::NormalizedPath(pFolder);
  if (folder.empty() || folder.front() != '/')
    throw EInvalidArgumentValue("pTemporaryFolder", pFolder, "An absolute folder is required.");
  // Two kinds of refusal follow: a system call that failed keeps its own error code, while a
  // folder that exists but is not private is reported as ERROR_ACCESS_DENIED. CreateDefault reacts
  // to an EOSError by trying its next candidate.
  TPrivateFolderResult result = EnsurePrivateFolder(folder);
  if (result.State == TPrivateFolderState::pfsFailed)
    throw EOSErrorHelper::CreateFromLastError(result.Error, folder);
  if (!result.IsPrivate())
    throw EOSErrorHelper::CreateWithMessage(
        FormatPlaceholders2(kNotPrivateMessage, folder, ReasonText(result.State)),
        ERROR_ACCESS_DENIED);
  return folder;
}

/// Names go into the run list one per line and are joined to a folder: a
/// part that could break either is refused.
void CheckNamePart(std::string_view pParameter, std::string_view pValue) {
  // The explicit length 4 keeps the NUL in the search set; built from the literal alone, the view
  // would end before it.
  if (pValue.find_first_of(std::string_view("/\n\r\0", 4)) != std::string_view::npos)
    throw EInvalidArgumentValue(pParameter, pValue,
                                "A name part must not hold \"/\", a line break or NUL.");
}

// "txt" and ".txt" both give ".txt", and an empty extension gives no suffix at all, not a lone
// dot.
std::string ExtensionSuffix(std::string_view pFileExtension) {
  CheckNamePart("pFileExtension", pFileExtension);
  if (pFileExtension.empty())
    return {};
  std::string suffix;
  if (pFileExtension.front() != '.')
    suffix = ".";
  suffix += pFileExtension;
  return suffix;
}

/// Deletes one entry with force as what it is now: a folder as a tree
/// (links inside removed as links), anything else (a link too) as a file.
/// 0, or the error code; a missing entry counts as deleted.
uint32_t DeleteEntry(const std::string& pPath) {
  // The status is that of the entry itself, so a link to a folder is deleted as a file and the
  // folder behind it stays untouched.
  TFileStatus status;
  if (TLastError error = GetFileStatus(pPath, false, status); error.Failed())
    return (error.Code == ERROR_FILE_NOT_FOUND || error.Code == ERROR_PATH_NOT_FOUND) ? 0
                                                                                      : error.Code;
  uint32_t code =
      status.IsDirectory() ? DeleteFolderGetError(pPath, true) : DeleteFileGetError(pPath, true);
  // The entry may vanish between the status query and the deletion, so a missing one is accepted
  // here as well.
  return (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) ? 0 : code;
}

void LogDeleteFailure(const std::string& pPath, uint32_t pCode) {
  WriteMessage(fmt::format("Temporary file \"{}\" could not be deleted: {}", pPath,
                           TLastError::FromCode(pCode).Message()),
               TMessageLevel::mlDebug);
}

} // namespace

std::string_view EnumTypeName(TTemporaryFilesOption) {
  return "TTemporaryFilesOption";
}

std::string_view EnumIdentifier(TTemporaryFilesOption pValue) {
  switch (pValue) {
  case TTemporaryFilesOption::DeleteOnRestart:
    return "DeleteOnRestart";
  case TTemporaryFilesOption::ForExecution:
    return "ForExecution";
  }
  return {};
}

// --- TTemporaryFileRegistry --------------------------------------------------------

TTemporaryFileRegistry::TTemporaryFileRegistry(std::string pTemporaryFolder,
                                               TFolderProvider pExecutionFolder)
    : fTemporaryFolder(MakePrivateFolder(pTemporaryFolder)),
      fExecutionFolderProvider(std::move(pExecutionFolder)) {
  // Leftovers are handled before this run creates its own list. By now the folder is known to be
  // private and the execution provider is stored, both of which RemoveLeftovers needs through
  // IsOwnEntry. Problems with old lists are only logged, but without a list of its own the
  // registry refuses to exist.
  std::vector<TLastError> errors;
  HandleAbandonedRunLists(
      fTemporaryFolder,
      [this](const std::vector<std::string>& pEntries) { RemoveLeftovers(pEntries); }, &errors);
  for (const TLastError& error : errors)
    WriteMessage(fmt::format("Temporary files of an earlier run in \"{}\" could not be read: {}",
                             fTemporaryFolder, error.Message()),
                 TMessageLevel::mlDebug);
  if (TLastError error = fRunList.Create(fTemporaryFolder); error.Failed())
    throw EOSErrorHelper::CreateFromLastError(error, fTemporaryFolder);
}

TTemporaryFileRegistry::~TTemporaryFileRegistry() {
  // A folder of this run only: once Finalize has emptied it (its list is
  // removed then), nobody will look into it again.
  if (!fRemoveFolderAtEnd || fRunList.IsOpen())
    return;
  // Reached only for the run's own folder and with the list closed. A list that is still open may
  // hold names for the next start, which needs the folder to find them. A failure is logged, since
  // a destructor must not throw.
  if (TLastError error = RemoveDirectory(fTemporaryFolder); error.Failed())
    WriteMessage(fmt::format("The temporary folder \"{}\" could not be removed: {}",
                             fTemporaryFolder, error.Message()),
                 TMessageLevel::mlDebug);
}

std::shared_ptr<TTemporaryFileRegistry> TTemporaryFileRegistry::CreateDefault() {
  const TFolderProvider execution = [] {
    // Created with its parents (0700) by the application-data rules.
    return TLocalUNCPaths::GetAppDataPath({}, false, true) + "Temp";
  };
  // Folders of ended runs that had one of their own: no other start looks
  // into them.
  std::vector<TLastError> errors;
  // Comes before the candidates are tried, and its errors are only logged: old folders that resist
  // do not keep this run from getting one.
  RemoveAbandonedRunTemporaryFolders(&errors);
  for (const TLastError& error : errors)
    DebugLog(fmt::format("TTemporaryFileRegistry.CreateDefault: a temporary folder of an ended "
                         "run could not be removed: {}",
                         error.Message()));
  // Collects the message of each rejected candidate, so the final exception or log line tells why
  // none of them would do. The first candidate that works returns at once and later ones are not
  // touched.
  std::string failures;
  for (const std::string& candidate : PrivateTemporaryFolderCandidates()) {
    try {
      return std::make_shared<TTemporaryFileRegistry>(candidate, execution);
    } catch (const EOSError& e) {
      WriteMessage(e.what(), TMessageLevel::mlWarning);
      if (!failures.empty())
        failures += " ";
      failures += e.what();
    }
  }
  // Any local user may make "/tmp/norvane-<uid>" before us. A folder that
  // mkdtemp makes cannot have been planted, so this run uses one of its
  // own (removed by the next start once this run has ended, see above).
  std::string folder;
  if (TLastError error = CreateRunTemporaryFolder(folder); error.Failed())
    throw EOSErrorHelper::CreateWithMessage(failures + " " + error.Message(), error.Code);
  DebugLog(fmt::format("TTemporaryFileRegistry.CreateDefault: {} This run uses the new private "
                       "folder \"{}\".",
                       failures, folder));
  auto registry = std::make_shared<TTemporaryFileRegistry>(folder, execution);
  // Set only on this path: a candidate folder is shared by successive runs and must outlive the
  // registry.
  registry->fRemoveFolderAtEnd = true;
  return registry;
}

const std::string& TTemporaryFileRegistry::ExecutionFolder() {
  // Decided once: a provider that fails (no application-data folder) sends
  // every later request to the temporary folder without asking again.
  std::call_once(fExecutionOnce, [this] {
    // An exception other than EOSError leaves the once-flag unset, so the next request asks the
    // provider again. The provider must not ask this registry for its execution folder, as it
    // would wait for itself.
    if (!fExecutionFolderProvider)
      return;
    try {
      fExecutionFolder = MakePrivateFolder(fExecutionFolderProvider());
    } catch (const EOSError& e) {
      WriteMessage(fmt::format("No folder for temporary files to execute: {}", e.what()),
                   TMessageLevel::mlDebug);
    }
  });
  // Gives the reference something lasting to point at when there is no folder; callers test for
  // empty.
  static const std::string sNone;
  return fExecutionFolder ? *fExecutionFolder : sNone;
}

std::string TTemporaryFileRegistry::FolderFor(TTemporaryFilesOptions pOptions) {
  // Without an execution folder the request falls back to the temporary folder without an error,
  // and Get can tell only by comparing the folders.
  if (pOptions.Contains(TTemporaryFilesOption::ForExecution)) {
    const std::string& folder = ExecutionFolder();
    if (!folder.empty())
      return folder;
  }
  return fTemporaryFolder;
}

void TTemporaryFileRegistry::Register(std::string pPath, bool pFolder, bool pForProgramEnd,
                                      bool pForRestart) {
  // The two flags decide who deletes the file. Program end: Finalize does, with the run list as
  // backup after a crash. Restart: only the list does, at a later start. Neither: the owner does
  // and then calls Forget. The lock also covers writing the list, so entries of several threads do
  // not mix.
  std::lock_guard<std::mutex> guard(fLock);
  TLastError error;
  // Finalize removes the list only when fListed is empty, so the new list lacks no earlier name.
  // If creating it fails, that error is the one reported below.
  if (!fRunList.IsOpen())
    // Finalize removed the list of this run; a name handed out afterwards
    // gets a new one.
    error = fRunList.Create(fTemporaryFolder);
  if (fRunList.IsOpen())
    error = fRunList.Append(pPath);
  if (error.Failed()) {
    if (!pForRestart)
      WriteMessage(fmt::format("Temporary file \"{}\" could not be listed for the next start: {}",
                               pPath, error.Message()),
                   TMessageLevel::mlDebug);
    else
      // Nothing but the list removes this name: the failure is an error.
      WriteMessage(
          FormatPlaceholders1("File \"{0}\" could not be flagged as delete after reboot.", pPath) +
              "\r\n" + FormatPlaceholders2("{0}: {1}.", "Error", error.Message()),
          TMessageLevel::mlError);
  }
  // Remembered even when the list could not be written, so the next Rewrite in Finalize gets
  // another chance to record it.
  fListed.push_back(pPath);
  if (pForProgramEnd)
    fRegistered.push_back({std::move(pPath), pFolder});
}

std::string TTemporaryFileRegistry::Get(std::string_view pFileExtension,
                                        TTemporaryFilesOptions pOptions) {
  const std::string suffix = ExtensionSuffix(pFileExtension);
  const std::string folder = FolderFor(pOptions);
  std::string path;
  if (TLastError error = CreateUniqueFile(folder, cTemporaryFilePrefix, suffix, path);
      error.Failed())
    throw EOSErrorHelper::CreateFromLastError(error, folder);
  // Skipped when FolderFor fell back to the temporary folder; the file then keeps the mode it was
  // created with.
  if (pOptions.Contains(TTemporaryFilesOption::ForExecution) && folder != fTemporaryFolder) {
    // Only the owner may run, read or change it.
    if (TLastError error = ChangeMode(path, 0700); error.Failed()) {
      // The path is not registered yet, so nobody else would delete the file.
      RemoveFile(path);
      throw EOSErrorHelper::CreateFromLastError(error, path);
    }
  }
  // A file for restart is kept out of fRegistered: Finalize leaves it on disk and its name in the
  // list, and the next start removes it.
  const bool forRestart = pOptions.Contains(TTemporaryFilesOption::DeleteOnRestart);
  Register(path, false, !forRestart, forRestart);
  return path;
}

std::string TTemporaryFileRegistry::Get(const TFileTypeMask& pFileType,
                                        TTemporaryFilesOptions pOptions) {
  return Get(GetFileTypeDefaultExtension(pFileType), pOptions);
}

std::string TTemporaryFileRegistry::Get(const TFileTypeMask& pFileType,
                                        std::string_view pFilenamePrefix, bool pUseUniqueFolder) {
  // All checks on the name run before anything is created, so a refused argument leaves no folder
  // behind. The prefix "report" and the extension "txt" ask for "report.txt".
  CheckNamePart("pFilenamePrefix", pFilenamePrefix);
  const std::string extension = GetFileTypeDefaultExtension(pFileType);
  CheckNamePart("pFileType", extension);
  std::string name(pFilenamePrefix);
  if (!extension.empty())
    name += "." + extension;
  if (pFilenamePrefix.empty() || pFilenamePrefix == "." || pFilenamePrefix == "..")
    throw EInvalidArgumentValue("pFilenamePrefix", pFilenamePrefix, "The prefix must name a file.");
  std::string folder = fTemporaryFolder;
  if (pUseUniqueFolder) {
    std::string unique;
    if (TLastError error = CreateUniqueFolder(fTemporaryFolder, cTemporaryFilePrefix, unique);
        error.Failed())
      throw EOSErrorHelper::CreateFromLastError(error, fTemporaryFolder);
    // The folder must be listed before the file in it. Finalize deletes it as a tree and then
    // finds the file missing, which counts as deleted. At a next start the file's own entry is
    // left alone by IsOwnEntry, as its parent is not a private folder itself, so the folder's
    // entry has to do the work.
    Register(unique, true, true);
    folder = std::move(unique);
  }
  // Picks the name and creates the file in one step (O_EXCL), so two
  // callers with the same prefix get different numbers.
  std::string path = TPath::GetUniqueFileName(folder, name);
  Register(path, false, true);
  return path;
}

std::string TTemporaryFileRegistry::MakeUnregistered(std::string_view pFileExtension) {
  const std::string suffix = ExtensionSuffix(pFileExtension);
  std::string path;
  if (TLastError error = CreateUniqueFile(fTemporaryFolder, cTemporaryFilePrefix, suffix, path);
      error.Failed())
    throw EOSErrorHelper::CreateFromLastError(error, fTemporaryFolder);
  // Goes into the run list but not into fRegistered: Finalize does not delete a file that its
  // owner may still be using, while a crash still leaves its name for the next start.
  Register(path, false, false);
  return path;
}

// Changes the list in memory only; the run list on disk keeps the name until Finalize rewrites it.
// Until then a stale name does no harm, because DeleteEntry accepts a missing file. An unknown
// path is ignored.
void TTemporaryFileRegistry::Forget(std::string_view pPath) {
  std::lock_guard<std::mutex> guard(fLock);
  auto found = std::find(fListed.begin(), fListed.end(), pPath);
  if (found != fListed.end())
    fListed.erase(found);
}

// A copied snapshot of what Finalize would delete now; files for restart and those from
// MakeUnregistered do not appear.
std::vector<std::string> TTemporaryFileRegistry::RegisteredPaths() const {
  std::lock_guard<std::mutex> guard(fLock);
  std::vector<std::string> result;
  result.reserve(fRegistered.size());
  for (const TEntry& entry : fRegistered)
    result.push_back(entry.Path);
  return result;
}

void TTemporaryFileRegistry::Finalize() {
  // The entries are swapped out so that the slow deletion runs without the lock. Paths registered
  // meanwhile land in the emptied fRegistered and stay in fListed, so the rewritten list still
  // holds them. A second call finds nothing left to delete.
  std::vector<TEntry> registered;
  {
    std::lock_guard<std::mutex> guard(fLock);
    registered.swap(fRegistered);
  }
  // Deleted before the list is shortened: a crash in between leaves names
  // that the next start removes, never files that nobody lists.
  for (const TEntry& entry : registered)
    if (uint32_t code = DeleteEntry(entry.Path); code != 0)
      LogDeleteFailure(entry.Path, code);

  std::lock_guard<std::mutex> guard(fLock);
  for (const TEntry& entry : registered) {
    auto found = std::find(fListed.begin(), fListed.end(), entry.Path);
    if (found != fListed.end())
      fListed.erase(found);
  }
  if (!fRunList.IsOpen())
    return;
  // With A and B registered and C meant for restart, A and B are deleted and the list is rewritten
  // with C alone; without C the list file itself goes, which also lets the destructor remove a
  // folder of this run.
  TLastError error = fListed.empty() ? fRunList.Remove() : fRunList.Rewrite(fListed);
  if (error.Failed())
    WriteMessage(
        fmt::format("The list of temporary files could not be updated: {}", error.Message()),
        TMessageLevel::mlDebug);
}

bool TTemporaryFileRegistry::IsOwnEntry(std::string_view pPath) {
  // Only what lies directly in one of our private folders: a list is
  // ours, but a name in it is never trusted to point elsewhere.
  if (pPath.empty() || pPath.front() != '/' || detail::HasDotDotPart(pPath))
    return false;
  const std::string_view name = detail::LastName(pPath);
  // A folder's own dot entry and run lists are excluded even though they lie in the right place.
  if (name.empty() || name == "." || name.substr(0, kRunListPrefix.size()) == kRunListPrefix)
    return false;
  // Only direct children pass: with the private folder "/t", "/t/a" is accepted and "/t/a/b" is
  // not.
  const std::string parent = detail::NormalizedPath(detail::ParentFolder(pPath));
  if (parent == fTemporaryFolder)
    return true;
  // Asked only when the first folder does not match, because the first request may run the
  // provider and create the folder.
  const std::string& execution = ExecutionFolder();
  return !execution.empty() && parent == execution;
}

void TTemporaryFileRegistry::RemoveLeftovers(const std::vector<std::string>& pEntries) {
  for (const std::string& entry : pEntries) {
    if (!IsOwnEntry(entry)) {
      WriteMessage(fmt::format("Listed temporary file \"{}\" lies outside the temporary "
                               "folders and is left alone.",
                               entry),
                   TMessageLevel::mlDebug);
      continue;
    }
    if (uint32_t code = DeleteEntry(entry); code != 0)
      LogDeleteFailure(entry, code);
  }
}

// --- TTemporaryFiles -----------------------------------------------------------------

namespace {

struct TProcessRegistry {
  std::mutex Lock;
  std::shared_ptr<TTemporaryFileRegistry> Registry; // Guarded by Lock.

  // Program end without an explicit Finalize: the files still go.
  ~TProcessRegistry() {
    if (!Registry)
      return;
    // An exception that left this destructor would end the process through std::terminate.
    try {
      Registry->Finalize();
    } catch (const std::exception& e) {
      // Static destruction: the message framework may be gone already.
      std::fprintf(stderr, "Temporary files could not be deleted: %s\n", e.what());
    }
  }
};

TProcessRegistry& ProcessRegistry() {
  // Built on first use, with initialization that the language makes thread-safe, and destroyed at
  // program exit, which triggers the last Finalize.
  static TProcessRegistry sRegistry;
  return sRegistry;
}

} // namespace

std::shared_ptr<TTemporaryFileRegistry> TTemporaryFiles::Registry() {
  TProcessRegistry& state = ProcessRegistry();
  // Held while the default registry is created, so two first callers cannot end up with two
  // registries. CreateDefault must therefore not come back here. If it throws, the slot stays
  // empty and the next call tries again.
  std::lock_guard<std::mutex> guard(state.Lock);
  if (!state.Registry)
    state.Registry = TTemporaryFileRegistry::CreateDefault();
  return state.Registry;
}

void TTemporaryFiles::SetRegistry(std::shared_ptr<TTemporaryFileRegistry> pRegistry) {
  TProcessRegistry& state = ProcessRegistry();
  std::lock_guard<std::mutex> guard(state.Lock);
  // The previous registry is not finalized; its files stay until whoever still holds it does so or
  // a later start reads its list. Null makes the next Registry() call create the default again.
  state.Registry = std::move(pRegistry);
}

void TTemporaryFiles::Finalize() {
  // Only the pointer is copied under the lock, so Registry() stays usable during the deletion. No
  // registry is created just to be finalized, and an existing one stays in place: files requested
  // later start a new list and are deleted at exit.
  std::shared_ptr<TTemporaryFileRegistry> registry;
  {
    TProcessRegistry& state = ProcessRegistry();
    std::lock_guard<std::mutex> guard(state.Lock);
    registry = state.Registry;
  }
  if (registry)
    registry->Finalize();
}

std::string TTemporaryFiles::Get(std::string_view pFileExtension, TTemporaryFilesOptions pOptions) {
  return Registry()->Get(pFileExtension, pOptions);
}

std::string TTemporaryFiles::Get(const TFileTypeMask& pFileType, TTemporaryFilesOptions pOptions) {
  return Registry()->Get(pFileType, pOptions);
}

std::string TTemporaryFiles::Get(const TFileTypeMask& pFileType, std::string_view pFilenamePrefix,
                                 bool pUseUniqueFolder) {
  return Registry()->Get(pFileType, pFilenamePrefix, pUseUniqueFolder);
}

// --- TTemporaryFile ----------------------------------------------------------------

TTemporaryFile::TTemporaryFile(std::shared_ptr<TTemporaryFileRegistry> pRegistry,
                               std::string pFilePath)
    : fRegistry(std::move(pRegistry)), fFilePath(std::move(pFilePath)) {}

TTemporaryFile::~TTemporaryFile() {
  // Does nothing after an explicit Dispose, as fDisposed makes the second call return early.
  Dispose();
}

std::shared_ptr<ITemporaryFile> TTemporaryFile::Construct(std::string_view pFileExtension) {
  return Construct(TTemporaryFiles::Registry(), pFileExtension);
}

std::shared_ptr<ITemporaryFile>
TTemporaryFile::Construct(const std::shared_ptr<TTemporaryFileRegistry>& pRegistry,
                          std::string_view pFileExtension) {
  if (!pRegistry)
    throw EArgumentNilException("pRegistry");
  // The file exists on disk from here on, although it is opened only on first access. The shared
  // registry pointer keeps the registry alive until the file has been forgotten.
  return std::make_shared<TTemporaryFile>(pRegistry, pRegistry->MakeUnregistered(pFileExtension));
}

IStream& TTemporaryFile::Stream() {
  // Takes no lock itself: Read, Write, Seek and GetSize call it while holding fLock, which is not
  // recursive.
  if (fDisposed)
    throw EInvalidOperation(fmt::format("Temporary file \"{}\" is already released.", fFilePath));
  if (!fStream) {
    // Opened on first use, not in Construct, so the file may have been deleted in the meantime;
    // that is reported as a missing file.
    if (!FileExistsLongPath(fFilePath))
      throw EFOpenError(fmt::format("Cannot open file \"{}\". {}", fFilePath,
                                    TLastError::FromCode(ERROR_FILE_NOT_FOUND).Message()),
                        ERROR_FILE_NOT_FOUND);
    fFileStream = std::make_unique<TVellFileStream>(
        fFilePath, static_cast<uint16_t>(fmOpenReadWrite | fmShareDenyNone));
    // The adapter works on *fFileStream by reference, which is why Dispose drops fStream first.
    fStream = CreateStreamAdapter(*fFileStream);
  }
  return *fStream;
}

int32_t TTemporaryFile::Read(void* pBuffer, uint32_t pSize, uint32_t& pRead) {
  std::lock_guard<std::mutex> guard(fLock);
  return Stream().Read(pBuffer, pSize, pRead);
}

int32_t TTemporaryFile::Write(const void* pBuffer, uint32_t pSize, uint32_t& pWritten) {
  std::lock_guard<std::mutex> guard(fLock);
  return Stream().Write(pBuffer, pSize, pWritten);
}

int32_t TTemporaryFile::Seek(int64_t pOffset, TSeekOrigin pOrigin, int64_t& pNewPosition) {
  std::lock_guard<std::mutex> guard(fLock);
  return Stream().Seek(pOffset, pOrigin, pNewPosition);
}

int32_t TTemporaryFile::GetSize(int64_t& pSize) {
  std::lock_guard<std::mutex> guard(fLock);
  return Stream().GetSize(pSize);
}

void TTemporaryFile::Dispose() {
  {
    std::lock_guard<std::mutex> guard(fLock);
    if (fDisposed)
      return;
    // Set before closing, so a failed close still leaves the object released and later stream
    // access is refused.
    fDisposed = true;
    fStream.reset();
    if (fFileStream) {
      try {
        fFileStream->Close();
      } catch (const std::exception& e) {
        WriteMessage(
            fmt::format("Temporary file \"{}\" could not be closed: {}", fFilePath, e.what()),
            TMessageLevel::mlDebug);
      }
      fFileStream.reset();
    }
  }
  // Runs after the stream is closed and outside the lock. The name is forgotten only afterwards: a
  // Finalize in between still keeps it in the rewritten list, so a crash before the deletion
  // leaves it to the next start.
  if (uint32_t code = DeleteFileGetError(fFilePath, true);
      code != 0 && code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
    LogDeleteFailure(fFilePath, code);
  if (fRegistry)
    fRegistry->Forget(fFilePath);
}

} // namespace norvane
