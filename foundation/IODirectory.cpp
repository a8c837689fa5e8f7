/*
 * Lists, searches, creates and deletes folders on Linux while reporting Windows error codes.
 * Listing and deletion share one pattern: open the folder, read all its entries, then work on them
 * by name relative to the open descriptor, so a path is not resolved again for each entry. Listing
 * problems go to the caller's error list or the debug log, and deletion gathers failures in one
 * TTreeDeletion and raises the first at the end. Creation works from the topmost missing parent
 * down, and removal of empty parents goes the other way, up to an operation root. The GetError
 * variants turn EOSError into its code.
 */
#include "foundation/IODirectory.h"

#include "foundation/Exceptions.h"
#include "foundation/FileMask.h"
#include "foundation/StringUtils.h"
#include "foundation/detail/NativePath.h"
#include "foundation/detail/Utf8.h"
#include "platform/Diagnostics.h"

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace norvane {

namespace detail {

// An empty pattern matches every name; FindFilesRecursive passes one when its path ends in a plain
// folder name.
bool MatchesWildcard(std::string_view pName, std::string_view pPattern) {
  if (pPattern.empty())
    return true;
  // One mask: ";" and blanks are characters of a name here.
  return TFileMask(pPattern, TFileMaskRules{false, true}).Matches(pName);
}

} // namespace detail

namespace {

// The pause before the single second attempt to remove a folder that was reported as not empty,
// giving entries that are just disappearing time to go.
constexpr auto kNotEmptyRetryDelay = std::chrono::milliseconds(50);

[[noreturn]] void RaiseForPath(const TLastError& pError, std::string_view pPath) {
  throw EOSErrorHelper::CreateFromLastError(pError, pPath);
}

// Does not raise the listing error, so one unreadable folder cannot end a whole search. With an
// error list the failure goes there and is not logged; without one it is only a debug message.
void ReportListingError(TFileErrors* pErrors, std::string_view pPath, const TLastError& pError) {
  if (pErrors) {
    pErrors->push_back({std::string(pPath), pError.Code, pError.Message()});
    return;
  }
  WriteMessage("Folder \"" + std::string(pPath) + "\" could not be listed: " + pError.Message(),
               TMessageLevel::mlDebug);
}

// Recognises a bare server name, which is no folder that could be opened: "\\server" and
// "\\server\" are accepted, while "\\server\share" fails on the inner backslash and "\\server*" on
// the wildcard.
bool IsUncServerText(std::string_view pPath) {
  if (pPath.size() <= 2 || pPath.substr(0, 2) != "\\\\")
    return false;
  std::string_view rest = pPath.substr(2);
  if (!rest.empty() && rest.back() == '\\')
    rest.remove_suffix(1);
  return rest.find('\\') == std::string_view::npos &&
         pPath.find_first_of("*?") == std::string_view::npos;
}

/// Whether an entry of an open folder is a folder: real folders, and links
/// whose target is one (listed as folders, never entered).
bool EntryIsFolder(int pDirFd, const TDirectoryEntry& pEntry, bool& pIsLink) {
  pIsLink = pEntry.Type == DT_LNK;
  if (pEntry.Type == DT_DIR)
    return true;
  if (pEntry.Type != DT_LNK && pEntry.Type != DT_UNKNOWN)
    return false;
  // A link needs a second look at its target, and some file systems give no entry type at all. For
  // an unknown type the entry itself is examined first, so that a link is still recognised and
  // pIsLink stops the caller from entering it.
  TFileStatus status;
  if (pEntry.Type == DT_UNKNOWN) {
    if (GetFileStatusAt(pDirFd, pEntry.Name.c_str(), false, status).Failed())
      return false;
    pIsLink = status.IsSymbolicLink();
    if (!pIsLink)
      return status.IsDirectory();
  }
  // This time the link is followed. A dangling link fails here and so counts as a file, not as a
  // folder.
  return !GetFileStatusAt(pDirFd, pEntry.Name.c_str(), true, status).Failed() &&
         status.IsDirectory();
}

/// Reads every entry of a folder first, so that changing the folder while
/// going through it cannot skip or repeat entries.
TLastError ReadAllEntries(int pDirFd, std::vector<TDirectoryEntry>& pEntries) {
  TDirectoryReader reader(pDirFd);
  TDirectoryEntry entry;
  TLastError error;
  // Next ends the loop both at the end of the folder and on a failure; only the returned error
  // tells the two apart. Entries read before a failure stay in pEntries, and callers go on to use
  // them.
  while (reader.Next(entry, error))
    pEntries.push_back(entry);
  return error;
}

// Appends the matches of one folder and, with pRecurse, of the folders below it. Results are depth
// first: entries are sorted by name within each folder, and a subfolder's content stands where the
// subfolder itself sorts, so the whole list is not in plain text order.
void FindFilesIn(int pDirFd, const std::string& pFolder, std::string_view pPattern, bool pFullPaths,
                 bool pRecurse, bool pIncludeFolders, std::vector<std::string>& pResult,
                 TFileErrors* pErrors) {
  std::vector<TDirectoryEntry> entries;
  if (TLastError error = ReadAllEntries(pDirFd, entries); error.Failed())
    ReportListingError(pErrors, pFolder, error); // what was read is still used
  std::sort(entries.begin(), entries.end(),
            [](const TDirectoryEntry& pA, const TDirectoryEntry& pB) { return pA.Name < pB.Name; });
  for (const TDirectoryEntry& entry : entries) {
    bool isLink = false;
    const bool isFolder = EntryIsFolder(pDirFd, entry, isLink);
    // The pattern decides what is reported, not what is entered: with "*.txt" a folder named
    // "docs" is not listed but is still searched.
    const bool matches = detail::MatchesWildcard(entry.Name, pPattern);
    const std::string fullPath = detail::JoinPath(pFolder, entry.Name);
    if (!isFolder) {
      if (matches)
        pResult.push_back(pFullPaths ? fullPath : entry.Name);
      continue;
    }
    if (pIncludeFolders && matches)
      pResult.push_back(pFullPaths ? fullPath : entry.Name);
    // Links to folders are reported but not entered, which keeps a link pointing back up the tree
    // from causing endless recursion.
    if (!pRecurse || isLink)
      continue;
    TFileDescriptor child;
    // Opened relative to the parent's descriptor, which stays open during the recursion. A folder
    // that cannot be opened is reported and its siblings are still searched.
    if (TLastError error = OpenDirectoryAt(pDirFd, entry.Name.c_str(), child); error.Failed()) {
      ReportListingError(pErrors, fullPath, error);
      continue;
    }
    FindFilesIn(child.Get(), fullPath, pPattern, pFullPaths, pRecurse, pIncludeFolders, pResult,
                pErrors);
  }
}

// One folder-tree deletion: the options, the counts, and the failures so far.
class TTreeDeletion {
public:
  TTreeDeletion(bool pForce, IDeleteProgress* pProgress, const TDeleteOptions& pOptions)
      : fForce(pForce), fProgress(pProgress), fOptions(pOptions) {}

  // Cancellation is thrown and not recorded through Fail, so it leaves the whole recursion at
  // once, and what was deleted so far stays deleted. Without a progress object there is no
  // cancellation.
  void CheckCancellation(std::string_view pPath) {
    if (fProgress && fProgress->CancellationRequested())
      throw EOSErrorHelper::CreateFromCodeAndText(ERROR_CANCELLED, pPath);
  }

  // Records a failure and lets the deletion go on. Only the first one is kept for RaiseFirstError,
  // because later ones are often its consequence: a file that cannot be deleted also makes each
  // folder above it fail as not empty.
  void Fail(const std::string& pPath, const TLastError& pError) {
    if (!fFirstError.Failed()) {
      fFirstError = pError;
      fFirstPath = pPath;
    }
    if (fOptions.Errors)
      fOptions.Errors->push_back({pPath, pError.Code, pError.Message()});
    else
      WriteMessage("\"" + pPath + "\" could not be deleted: " + pError.Message(),
                   TMessageLevel::mlDebug);
  }
  // For failures that arrive as exceptions. It also keeps the exception's finished message, so
  // that RaiseFirstError can repeat it instead of building a new one from the code and path.
  void Fail(const std::string& pPath, const EOSError& pError) {
    TLastError error = TLastError::FromCode(pError.ErrorCode());
    if (!fFirstError.Failed()) {
      fFirstError = error;
      fFirstPath = pPath;
      fFirstMessage = pError.Message();
    }
    if (fOptions.Errors)
      fOptions.Errors->push_back({pPath, error.Code, pError.Message()});
    else
      WriteMessage(pError.Message(), TMessageLevel::mlDebug);
  }

  /// Deletes everything inside the open folder pDirFd (at pFolder, on
  /// pDevice). Never leaves the folder: entries are reached by name relative
  /// to the descriptor, links are removed and not followed, and a folder on
  /// another device (a mount) is not entered.
  void DeleteContents(int pDirFd, const std::string& pFolder, uint64_t pDevice) {
    std::vector<TDirectoryEntry> entries;
    if (TLastError error = ReadAllEntries(pDirFd, entries); error.Failed())
      Fail(pFolder, error);
    // A failure on one entry is recorded and the loop continues, so as much as possible is
    // deleted. The folder pDirFd itself is left for the caller to remove.
    for (const TDirectoryEntry& entry : entries) {
      const std::string path = detail::JoinPath(pFolder, entry.Name);
      CheckCancellation(path);
      TFileStatus status;
      // The entry is examined without following links, so a link to a folder is not seen as a
      // directory and takes the DeleteEntry branch.
      if (TLastError error = GetFileStatusAt(pDirFd, entry.Name.c_str(), false, status);
          error.Failed()) {
        // An entry that vanished after the folder was read is already in the wanted state and is
        // no failure.
        if (error.Code != ERROR_FILE_NOT_FOUND)
          Fail(path, error);
        continue;
      }
      if (!status.IsDirectory()) {
        DeleteEntry(pDirFd, entry.Name, path, status);
        continue;
      }
      if (status.MountRoot || status.Device != pDevice) {
        // Another file system is mounted here: its content is not ours to
        // delete; removing the folder fails while it is mounted.
        RemoveFolderEntry(pDirFd, entry.Name, path, status);
        continue;
      }
      // Must come before the open and the recursion: without write and search permission on this
      // folder its entries could not be removed.
      MakeWritableWhenForced(pDirFd, entry.Name.c_str(), status);
      TFileDescriptor child;
      if (TLastError error = OpenDirectoryAt(pDirFd, entry.Name.c_str(), child); error.Failed()) {
        Fail(path, error);
        continue;
      }
      DeleteContents(child.Get(), path, status.Device);
      child.Close();
      RemoveFolderEntry(pDirFd, entry.Name, path, status);
    }
  }

  /// On Linux removing an entry needs write access to its folder, so the
  /// forced delete's "clear read-only" applies to a folder before its
  /// content goes.
  void MakeWritableWhenForced(int pDirFd, const char* pName, const TFileStatus& pStatus) {
    // The mask keeps the permission bits and drops the file type. A folder with mode 0444 becomes
    // 0444 | 0200 | 0100 = 0744: write permission to remove entries, search permission to reach
    // them by name.
    if (fForce && (pStatus.Attributes & FILE_ATTRIBUTE_READONLY))
      ChangeModeAt(pDirFd, pName, (pStatus.Mode & 07777) | S_IWUSR | S_IXUSR);
  }

  // Removes a file or link in up to three steps, each tried only if access is still denied: plain
  // removal, removal after making a read-only file writable (pForce, not for links), and removal
  // after taking ownership (TakeOwnership option).
  void DeleteEntry(int pDirFd, const std::string& pName, const std::string& pPath,
                   const TFileStatus& pStatus) {
    TLastError error = RemoveEntryAt(pDirFd, pName.c_str(), false);
    if (error.Code == ERROR_ACCESS_DENIED && fForce && !pStatus.IsSymbolicLink() &&
        (pStatus.Attributes & FILE_ATTRIBUTE_READONLY)) {
      ChangeModeAt(pDirFd, pName.c_str(), (pStatus.Mode & 07777) | S_IWUSR);
      error = RemoveEntryAt(pDirFd, pName.c_str(), false);
    }
    if (error.Code == ERROR_ACCESS_DENIED && fOptions.TakeOwnership) {
      try {
        TakeOwnership(pPath);
        error = RemoveEntryAt(pDirFd, pName.c_str(), false);
      } catch (const EOSError& e) {
        Fail(pPath, e);
        return;
      }
    }
    // An entry that is already gone is neither a failure nor a deletion: nothing is recorded, and
    // the progress object is not told.
    if (error.Failed() && error.Code != ERROR_FILE_NOT_FOUND) {
      Fail(pPath, error);
      return;
    }
    if (fProgress && !error.Failed())
      fProgress->FileDeleted(pPath);
  }

  // Removes a folder whose content was handled before. Not empty is retried once after the delay,
  // and denied access once after taking ownership if the options allow it. If entries inside could
  // not be deleted, this fails too and adds a failure of its own.
  void RemoveFolderEntry(int pDirFd, const std::string& pName, const std::string& pPath,
                         const TFileStatus& pStatus) {
    CheckCancellation(pPath);
    TLastError error = RemoveEntryAt(pDirFd, pName.c_str(), true);
    if (error.Code == ERROR_DIR_NOT_EMPTY) {
      std::this_thread::sleep_for(kNotEmptyRetryDelay);
      error = RemoveEntryAt(pDirFd, pName.c_str(), true);
    }
    if (error.Code == ERROR_ACCESS_DENIED && fOptions.TakeOwnership) {
      try {
        TakeOwnership(pPath);
        error = RemoveEntryAt(pDirFd, pName.c_str(), true);
      } catch (const EOSError& e) {
        Fail(pPath, e);
        return;
      }
    }
    (void)pStatus;
    // Counts only folders this call removed; one that had already disappeared is neither counted
    // nor reported.
    if (!error.Failed())
      ++fRemovedFolders;
    else if (error.Code != ERROR_FILE_NOT_FOUND)
      Fail(pPath, error);
  }

  void AddRemovedFolders(int pCount) { fRemovedFolders += pCount; }
  int RemovedFolders() const { return fRemovedFolders; }

  // Called last, after the counts were handed out. Returns quietly when nothing failed; otherwise
  // it raises the first failure, with the original message if that came from an exception, else
  // with one made from its code and path.
  void RaiseFirstError() const {
    if (!fFirstError.Failed())
      return;
    if (!fFirstMessage.empty())
      throw EOSErrorHelper::CreateWithMessage(fFirstMessage, fFirstError.Code);
    RaiseForPath(fFirstError, fFirstPath);
  }

private:
  const bool fForce;
  IDeleteProgress* const fProgress;
  // A reference, not a copy: the options must outlive this object, as DeleteFolder's parameter
  // does.
  const TDeleteOptions& fOptions;
  int fRemovedFolders = 0;
  // Not failed as long as nothing went wrong; this is the test for whether a failure is the first.
  TLastError fFirstError;
  std::string fFirstPath;
  // Filled only when the first failure came from an exception; empty tells RaiseFirstError to use
  // fFirstError and fFirstPath.
  std::string fFirstMessage;
};

// A folder that does not exist counts as success. With pRetry, a folder that is not empty gets one
// more attempt after the delay; the inner call passes false, so there are at most two attempts.
TLastError RemoveDirectoryWithRetry(std::string_view pFolder, bool pRetry) {
  TLastError error = RemoveDirectory(pFolder);
  if (error.Code == ERROR_FILE_NOT_FOUND || error.Code == ERROR_PATH_NOT_FOUND)
    return {};
  if (error.Code == ERROR_DIR_NOT_EMPTY && pRetry) {
    std::this_thread::sleep_for(kNotEmptyRetryDelay);
    return RemoveDirectoryWithRetry(pFolder, false);
  }
  return error;
}

// Creates a single level; the parent must exist. The flags choose whether mode, group, owner and
// times come from the template folder. If a later step fails, the new folder remains on disk.
void CreateOneFolder(const std::string& pFolder, const std::string& pTemplate,
                     TDirectoryCreationFlags pFlags) {
  // A mount point is not used as a template, so its permissions and times are not copied to an
  // ordinary folder.
  const bool useTemplate = !pTemplate.empty() && !IsMountPoint(pTemplate);
  TFileStatus templateStatus;
  bool haveTemplateStatus = false;
  // An unreadable template is no error here: the folder is then created without copied permissions
  // or times.
  if (useTemplate && (pFlags & (dcfCopySecurity | dcfKeepTimes)))
    haveTemplateStatus = !GetFileStatus(pTemplate, true, templateStatus).Failed();
  const std::string parent = detail::ParentFolder(pFolder);
  TFileTimes parentTimes;
  // Read before the folder is made, because adding an entry changes the parent's modification
  // time. The saved times are put back at the end.
  if ((pFlags & dcfKeepTimes) && !parent.empty())
    parentTimes = TryGetFileTimes(parent);

  if (TLastError error = MakeDirectory(pFolder); error.Failed())
    RaiseForPath(error, pFolder);

  if (haveTemplateStatus && (pFlags & dcfCopySecurity)) {
    // Mode and group come first and the owner last, each with its own error text. An id of -1
    // tells chown to leave that id unchanged, so each call changes just one of the two.
    TLastError error = ChangeMode(pFolder, templateStatus.Mode);
    if (!error.Failed())
      error = ChangeOwner(pFolder, static_cast<uid_t>(-1), templateStatus.Group);
    if (error.Failed())
      throw EOSErrorHelper::CreateWithMessage(
          Translate("file permissions could not be set.") + " " + error.Message(), error.Code);
    if (TLastError owner = ChangeOwner(pFolder, templateStatus.Owner, static_cast<gid_t>(-1));
        owner.Failed())
      throw EOSErrorHelper::CreateWithMessage(
          Translate("file owner could not be set.") + " " + owner.Message(), owner.Code);
  }
  if (pFlags & dcfKeepTimes) {
    // Linux keeps creation times itself; only the other two can be carried.
    if (haveTemplateStatus) {
      TFileTimes times = TFileTimes::Create(TVellFileTime(templateStatus.LastAccess),
                                            TVellFileTime(templateStatus.LastWrite), std::nullopt);
      SetFileTimes(pFolder, times, false);
    }
    if (!parent.empty()) {
      parentTimes.Creation.reset();
      if (parentTimes.HasValue())
        TrySetFileTimes(parent, parentTimes);
    }
  }
}

} // namespace

std::string_view EnumTypeName(TFolderAccessState) {
  return "TFolderAccessState";
}

// A value outside the enumeration gives an empty text.
std::string_view EnumIdentifier(TFolderAccessState pValue) {
  switch (pValue) {
  case TFolderAccessState::fasEmpty:
    return "fasEmpty";
  case TFolderAccessState::fasHasEntries:
    return "fasHasEntries";
  case TFolderAccessState::fasUnavailable:
    return "fasUnavailable";
  }
  return {};
}

// Lists the direct subfolders only, sorted by name, including links whose target is a folder. If
// the listing breaks off, the failure is reported and the folders found so far are returned.
std::vector<std::string> GetSubFolders(std::string_view pFolder, bool pFullPaths,
                                       TFileErrors* pErrors) {
  std::vector<std::string> result;
  TFileDescriptor fd;
  if (TLastError error = OpenDirectory(pFolder, fd); error.Failed()) {
    ReportListingError(pErrors, pFolder, error);
    return result;
  }
  std::vector<TDirectoryEntry> entries;
  if (TLastError error = ReadAllEntries(fd.Get(), entries); error.Failed())
    ReportListingError(pErrors, pFolder, error);
  for (const TDirectoryEntry& entry : entries) {
    bool isLink = false;
    if (EntryIsFolder(fd.Get(), entry, isLink))
      result.push_back(pFullPaths ? detail::JoinPath(pFolder, entry.Name) : entry.Name);
  }
  std::sort(result.begin(), result.end());
  return result;
}

std::vector<std::string> FindFilesRecursive(std::string_view pPath, bool pFullPaths, bool pRecurse,
                                            bool pIncludeFolders, TFileErrors* pErrors) {
  std::string_view name = detail::LastName(pPath);
  const bool hasPattern = name.find_first_of("*?") != std::string_view::npos;
  const std::string pattern = hasPattern ? std::string(name) : std::string();
  const std::string folder =
      hasPattern ? detail::ParentFolder(pPath) : std::string(detail::WithoutTrailingSlash(pPath));
  std::vector<std::string> result;
  TFileDescriptor fd;
  // An empty folder means the current one: it is opened as "." while the joined result paths are
  // still built from the empty text.
  if (TLastError error = OpenDirectory(folder.empty() ? "." : folder, fd); error.Failed()) {
    ReportListingError(pErrors, folder, error);
    return result;
  }
  FindFilesIn(fd.Get(), folder, pattern, pFullPaths, pRecurse, pIncludeFolders, result, pErrors);
  return result;
}

void DeleteFolder(std::string_view pFolder, bool pForce, bool pRemoveEmptyParents,
                  int* pRemovedFolders, IDeleteProgress* pProgress,
                  const TDeleteOptions& pOptions) {
  // The trailing slash has to go before the status is read: with it, the system would resolve a
  // link to its target, and the link test below would not see the link.
  const std::string folder(detail::WithoutTrailingSlash(pFolder));
  if (folder.empty())
    throw EOSErrorHelper::CreateFromCodeAndText(ERROR_INVALID_PARAMETER, pFolder);
  const bool driveRoot = IsMountPoint(folder);
  if (driveRoot) {
    const std::string text =
        FormatPlaceholders(Translate("You are trying to delete all content on drive \"{0}\"!"),
                           folder) +
        "\r\n\r\n" + Translate("Are you sure you want to proceed?");
    // Emptying a mount point needs explicit consent. Without a confirmation object the answer is
    // no, and the call ends with ERROR_CANCELLED before anything is touched.
    if (!pOptions.Confirmation ||
        !pOptions.Confirmation->Confirm(Translate("Confirm Delete Operation"), text))
      throw EOSErrorHelper::CreateFromCodeAndText(ERROR_CANCELLED, folder);
  }

  TFileStatus status;
  if (TLastError error = GetFileStatus(folder, false, status); error.Failed())
    RaiseForPath(error, folder);
  if (status.IsSymbolicLink()) {
    // A link given as the folder: the link goes, its target stays untouched.
    int removed = RemoveFolder(folder, pRemoveEmptyParents, pOptions.OperationRoot);
    if (pRemovedFolders)
      *pRemovedFolders = removed;
    return;
  }
  if (!status.IsDirectory())
    throw EOSErrorHelper::CreateFromCodeAndText(ERROR_DIRECTORY, folder);

  // From here on, failures on entries are collected and the work continues. Failing to open the
  // top folder is still raised at once, since nothing could be deleted then.
  TTreeDeletion deletion(pForce, pProgress, pOptions);
  deletion.MakeWritableWhenForced(AT_FDCWD, folder.c_str(), status);
  TFileDescriptor fd;
  if (TLastError error = OpenDirectoryAt(AT_FDCWD, folder.c_str(), fd); error.Failed())
    RaiseForPath(error, folder);
  deletion.DeleteContents(fd.Get(), folder, status.Device);
  fd.Close();

  // A mount point loses its content but stays itself, as a mounted folder cannot be removed.
  if (!driveRoot) {
    deletion.CheckCancellation(folder);
    int removed = 0;
    TLastError error = RemoveDirectoryWithRetry(folder, true);
    if (error.Failed()) {
      deletion.Fail(folder, error);
    } else {
      removed = 1;
      if (pRemoveEmptyParents) {
        // The folder itself is gone by now, so trouble with its parents is recorded like other
        // failures and does not discard the count.
        try {
          removed += RemoveEmptyParents(detail::ParentFolder(folder), pOptions.OperationRoot);
        } catch (const EOSError& e) {
          deletion.Fail(detail::ParentFolder(folder), e);
        }
      }
    }
    deletion.AddRemovedFolders(removed);
  }
  // Set before the first error is raised, so the caller learns how many folders went even when the
  // deletion was incomplete. A cancellation skips this line and leaves the caller's value alone.
  if (pRemovedFolders)
    *pRemovedFolders = deletion.RemovedFolders();
  deletion.RaiseFirstError();
}

// Returns the code of the first failure, or ERROR_SUCCESS. It passes no progress object, so it
// cannot be cancelled midway, but a mount point still asks for confirmation through pOptions.
uint32_t DeleteFolderGetError(std::string_view pFolder, bool pForce,
                              const TDeleteOptions& pOptions) {
  try {
    int counter = 0;
    DeleteFolder(pFolder, pForce, false, &counter, nullptr, pOptions);
    return ERROR_SUCCESS;
  } catch (const EOSError& e) {
    return e.ErrorCode();
  }
}

uint32_t RemoveDirectoryLongPath(std::string_view pFolder, bool pRetry) {
  return RemoveDirectoryWithRetry(pFolder, pRetry).Code;
}

// Removes one empty folder and returns the number removed, including emptied parents. A folder
// that was already missing counts as 1, because RemoveDirectoryWithRetry treats it as success.
int RemoveFolder(std::string_view pFolder, bool pRemoveEmptyParents,
                 std::string_view pOperationRoot) {
  if (TLastError error = RemoveDirectoryWithRetry(pFolder, true); error.Failed())
    RaiseForPath(error, pFolder);
  if (!pRemoveEmptyParents)
    return 1;
  return 1 + RemoveEmptyParents(detail::ParentFolder(pFolder), pOperationRoot);
}

int RemoveEmptyParents(std::string_view pFolder, std::string_view pOperationRoot) {
  int removed = 0;
  std::string folder(detail::WithoutTrailingSlash(pFolder));
  // Walks upward, since removing a folder may leave its parent empty. The root itself is kept:
  // from "/a/b/c" with root "/a", at most "/a/b/c" and "/a/b" are removed.
  while (detail::IsStrictlyBelow(folder, pOperationRoot)) {
    // A link on the way up is no empty folder of ours: the walk ends there.
    TFileStatus status;
    if (GetFileStatus(folder, false, status).Failed() || !status.IsDirectory())
      break;
    // A folder that cannot be read is not known to be empty, so it ends the walk just as one with
    // entries does.
    if (GetFolderAccessState(folder, false) != TFolderAccessState::fasEmpty)
      break;
    TLastError error = RemoveDirectory(folder);
    if (error.Code == ERROR_DIR_NOT_EMPTY)
      break; // filled meanwhile: it stays, as do its parents
    if (error.Failed())
      RaiseForPath(error, folder);
    ++removed;
    folder = detail::ParentFolder(folder);
  }
  return removed;
}

// pCounter is written only on success; on failure it keeps the caller's value.
uint32_t RemoveFolderGetError(std::string_view pFolder, bool pRemoveEmptyParents, int& pCounter,
                              std::string_view pOperationRoot) {
  try {
    pCounter = RemoveFolder(pFolder, pRemoveEmptyParents, pOperationRoot);
    return ERROR_SUCCESS;
  } catch (const EOSError& e) {
    return e.ErrorCode();
  }
}

// Creates the folder and its missing parents; an existing folder is left as it is. Template levels
// are paired from the end: for "/x/a/b" with template "/t/a/b", a missing "/x/a" is modelled on
// "/t/a".
void CreateDirectoryLongPath(std::string_view pFolder, std::string_view pTemplate,
                             TDirectoryCreationFlags pFlags) {
  if (pFolder.empty())
    throw EOSErrorHelper::CreateFromCodeAndText(ERROR_INVALID_PARAMETER, pFolder);
  if (DirectoryExistsLongPath(pFolder))
    return;
  const std::string folder(detail::WithoutTrailingSlash(pFolder));
  const std::string parent = detail::ParentFolder(folder);
  // A root that does not exist is its own parent; without this test the recursion would never end.
  if (parent == folder)
    throw EOSErrorHelper::CreateFromCodeAndText(ERROR_INVALID_DRIVE, folder);
  const std::string templateFolder(detail::WithoutTrailingSlash(pTemplate));
  if (!parent.empty())
    CreateDirectoryLongPath(
        parent, templateFolder.empty() ? std::string() : detail::ParentFolder(templateFolder),
        pFlags);
  try {
    CreateOneFolder(folder, templateFolder, pFlags);
  } catch (const EOSError& e) {
    // Tells a refused creation from a later failure. If access was denied but the folder exists,
    // it was made and only copying permissions or times failed, so taking over the parent would
    // not help and the error is passed on.
    const bool exists = DirectoryExistsLongPath(folder);
    if (e.ErrorCode() == ERROR_ALREADY_EXISTS && exists)
      return; // made by someone else in between
    if (e.ErrorCode() != ERROR_ACCESS_DENIED || exists)
      throw;
    if (!(pFlags & dcfTakeOwnershipOfParent))
      throw;
    if (!TryTakeOwnership(parent))
      throw EOSErrorHelper::CreateFromCodeAndText(ERROR_ACCESS_DENIED, parent);
    // The second and last attempt, now that the parent belongs to this process's user; a failure
    // here reaches the caller.
    CreateOneFolder(folder, templateFolder, pFlags);
  }
}

void ForceDirectoriesLongPath(std::string_view pFolder) {
  CreateDirectoryLongPath(pFolder, {}, 0);
}

// Links are followed, so a link to a folder counts as one and a dangling link does not. An
// unreadable status gives false, the same answer as a missing folder.
bool DirectoryExistsNT(std::string_view pPath) {
  TFileStatus status;
  return !pPath.empty() && !GetFileStatus(pPath, true, status).Failed() && status.IsDirectory();
}

bool DirectoryExistsLongPath(std::string_view pPath) {
  return DirectoryExistsNT(pPath);
}

// Tests only whether the folder can be opened; no entry is read.
uint32_t GetFolderEntriesError(std::string_view pFolder) {
  TFileDescriptor fd;
  return OpenDirectory(pFolder, fd).Code;
}

// Stops at the first entry that settles the answer, so large folders are not read in full. With
// pFilesOnly, a folder that holds nothing but subfolders, or links to folders, counts as empty.
TFolderAccessState GetFolderAccessState(std::string_view pPath, bool pFilesOnly) {
  if (pPath.empty())
    return TFolderAccessState::fasUnavailable;
  // A bare server name cannot be opened as a folder, so it is reported as having entries without a
  // look at the file system.
  if (IsUncServerText(pPath))
    return TFolderAccessState::fasHasEntries;
  TFileDescriptor fd;
  if (OpenDirectory(pPath, fd).Failed())
    return TFolderAccessState::fasUnavailable;
  TDirectoryReader reader(fd.Get());
  TDirectoryEntry entry;
  TLastError error;
  while (reader.Next(entry, error)) {
    if (!pFilesOnly)
      return TFolderAccessState::fasHasEntries;
    bool isLink = false;
    if (!EntryIsFolder(fd.Get(), entry, isLink))
      return TFolderAccessState::fasHasEntries;
  }
  // Empty is reported only after reading to the end without error; a listing that broke off proves
  // nothing and gives fasUnavailable.
  return error.Failed() ? TFolderAccessState::fasUnavailable : TFolderAccessState::fasEmpty;
}

bool IsLocalHostPath(std::string_view pPath) {
  std::string path(pPath);
  if (StartsWithText(path, "\\\\?\\UNC\\"))
    path = "\\\\" + path.substr(8);
  if (path.substr(0, 2) == "\\\\") {
    // The backslash after the name is part of the comparison, so on a host named "pc1" the path
    // "\\pc10\data" is not taken for local.
    return StartsWithText(path, "\\\\" + LocalHostName() + "\\") ||
           StartsWithText(path, "\\\\LOCALHOST\\");
  }
  return !IsOnNetworkFileSystem(path);
}

bool IsOnCDROMDrive(std::string_view pPath) {
  return IsOnOpticalDiscFileSystem(pPath);
}

} // namespace norvane
