// The folder routines of the foundation layer: listing subfolders and
// matching files, creating a folder chain (optionally with the permissions,
// owner and times of a template folder), deleting a folder tree with the
// confirmation before a whole drive root is emptied, removing emptied folders
// up to a boundary the caller gives, and folder tests.
//
// Every walk works relative to open folder descriptors and never follows a
// symbolic link (a link is listed or removed as itself), so a walk stays
// inside the folder it was given even when the tree changes meanwhile.
// Per-item failures are collected (TFileErrors) or logged, never dropped.
// No routine keeps shared state: all may run on any thread (the drive-root
// confirmation decides itself where its dialog runs).
#pragma once

#include "foundation/IOFiles.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The answer of GetFolderAccessState.
enum class TFolderAccessState : uint8_t {
  /// The folder has no entries (of the kind asked for).
  fasEmpty = 0,
  /// It has entries, or is a UNC server.
  fasHasEntries = 1,
  /// No path, a path type that cannot be listed, or the folder cannot be read.
  fasUnavailable = 2,
};

std::string_view EnumTypeName(TFolderAccessState);
std::string_view EnumIdentifier(TFolderAccessState pValue);

/// Flags of CreateDirectoryLongPath (shared with copying and moving).
using TDirectoryCreationFlags = uint8_t;
/// Copy the permission bits, group and owner of the template folder.
inline constexpr TDirectoryCreationFlags dcfCopySecurity = 1;
/// Keep time stamps: the template's on the new folder, and the parent's own.
inline constexpr TDirectoryCreationFlags dcfKeepTimes = 2;
/// When creating is denied, try to take ownership of the parent first. Off
/// unless asked for; this system cannot take ownership, so with it the
/// failure reports that.
inline constexpr TDirectoryCreationFlags dcfTakeOwnershipOfParent = 4;

/// The subfolders of pFolder (links to folders included, not followed), as
/// full paths or names, sorted by name. A folder that cannot be listed gives
/// what was found; the error goes to pErrors, or to the debug log without it.
std::vector<std::string> GetSubFolders(std::string_view pFolder, bool pFullPaths,
                                       TFileErrors* pErrors = nullptr);

/// The files below a path; a last part with "*" or "?" is the name pattern
/// (case-insensitive), else every file matches. Folders are added with
/// pIncludeFolders (when they match), and with pRecurse every real subfolder
/// is searched with the same pattern; links are listed, never followed.
/// Errors as GetSubFolders. Blocking: walks the tree.
std::vector<std::string> FindFilesRecursive(std::string_view pPath, bool pFullPaths, bool pRecurse,
                                            bool pIncludeFolders, TFileErrors* pErrors = nullptr);

/// Deletes a folder tree. A drive root (on Linux "/" or a mount point) asks
/// pOptions.Confirmation first ("Confirm Delete Operation"); a refusal or a
/// missing confirmation raises EOSError 1223 and deletes nothing; after a
/// yes the content goes but the root stays. A link given as the folder is
/// removed as a link. Inside, links and other mounts are never entered: a
/// link is removed as itself, a mounted folder is reported as an error.
/// Files go through the rules of DeleteFileEx (pForce). Every item that
/// cannot be removed is collected in pOptions.Errors and the deletion goes
/// on; at the end the first error is raised as EOSError. pProgress may cancel
/// (EOSError 1223) and hears of each deleted file. pRemovedFolders counts the
/// removed folders. Blocking; the confirmation may show a dialog.
void DeleteFolder(std::string_view pFolder, bool pForce, bool pRemoveEmptyParents = false,
                  int* pRemovedFolders = nullptr, IDeleteProgress* pProgress = nullptr,
                  const TDeleteOptions& pOptions = {});
/// DeleteFolder; 0 or the code of the EOSError (1223 when declined).
uint32_t DeleteFolderGetError(std::string_view pFolder, bool pForce,
                              const TDeleteOptions& pOptions = {});

/// Removes an empty folder (a link in its place as a link): 0 on success and
/// when it is already gone; a folder that is not empty, with pRetry, is tried
/// once more after 50 ms; other errors are returned.
uint32_t RemoveDirectoryLongPath(std::string_view pFolder, bool pRetry);
/// Removes the folder (EOSError on failure); with pRemoveEmptyParents also its
/// empty parents strictly below pOperationRoot. The number of removed folders.
int RemoveFolder(std::string_view pFolder, bool pRemoveEmptyParents,
                 std::string_view pOperationRoot = {});
/// Removes pFolder and then its parents while they are empty and strictly
/// below pOperationRoot (which itself stays; empty: nothing is removed). Ends
/// at the first folder that has entries or cannot be read. The number of
/// removed folders; a failing removal raises EOSError.
int RemoveEmptyParents(std::string_view pFolder, std::string_view pOperationRoot);
/// RemoveFolder: 0 with the count in pCounter, or the EOSError's code (the
/// counter then unchanged).
uint32_t RemoveFolderGetError(std::string_view pFolder, bool pRemoveEmptyParents, int& pCounter,
                              std::string_view pOperationRoot = {});

/// Creates the folder and its missing parents. An empty path raises EOSError
/// 87; an existing folder is left alone (also when another thread made it
/// meanwhile); a file in the way raises 183. pTemplate (when not empty and no
/// root) lends its permissions and owner (dcfCopySecurity) and its times
/// (dcfKeepTimes; the parent's times are put back too). Raises EOSError.
void CreateDirectoryLongPath(std::string_view pFolder, std::string_view pTemplate = {},
                             TDirectoryCreationFlags pFlags = 0);
/// CreateDirectoryLongPath without template and flags.
void ForceDirectoriesLongPath(std::string_view pFolder);

/// True when the path names a folder (links followed); false for an empty
/// path and on any error.
bool DirectoryExistsNT(std::string_view pPath);
bool DirectoryExistsLongPath(std::string_view pPath);
/// 0 when the folder can be listed, else the error (5 when it cannot be read).
uint32_t GetFolderEntriesError(std::string_view pFolder);
/// Whether a folder has entries (with pFilesOnly: entries that are no
/// folder); see TFolderAccessState.
TFolderAccessState GetFolderAccessState(std::string_view pPath, bool pFilesOnly);

/// True for a path on this computer: a native path on a local file system,
/// or a UNC text naming this host ("\\<host name>\" or "\\LOCALHOST\");
/// false for other UNC texts and for paths on network file systems.
bool IsLocalHostPath(std::string_view pPath);
/// True when the path lies on an optical disc (ISO 9660 or UDF).
bool IsOnCDROMDrive(std::string_view pPath);

} // namespace norvane
