// The entries of one file-system folder as the shell folder list shows them:
// read with statx without following links (as lstat) (a link is listed as itself, as `ls -A` and `find` list
// it), identified by their exact full path (names differing only in case are
// two entries), and the checks a new name for an entry must pass. No GUI.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

struct TVellShellFolderEntry {
  std::string Name;
  std::string Path;
  bool IsFolder = false;
  bool IsLink = false;
  /// The directory entry's size in bytes (lstat's st_size).
  int64_t Size = 0;
  /// The modification time in nanoseconds since the epoch.
  int64_t ModifiedNs = 0;
  /// The file system keeps the entry compressed or encrypted (statx's
  /// attributes; lsattr's "c" and "E").
  bool IsCompressed = false;
  bool IsEncrypted = false;
  /// Hidden apart from its name (a share whose name ends in "$").
  bool IsHidden = false;
  /// A mount point of the drives view; Kind holds its file-system type.
  bool IsDrive = false;
  std::string Kind;
  /// Of an entry of the trash: where it was deleted from (empty when its
  /// .trashinfo cannot be read).
  std::string OriginalPath;
};

/// The virtual folders of the list: the drives view (the mount points of
/// real file systems) and the user's trash.
inline constexpr std::string_view cDrivesFolder = "computer:///";
inline constexpr std::string_view cTrashFolder = "trash:///";
/// The computers of the network; a computer, a share and a share's folder
/// are their "\\server[\share...]" or "smb://server[:port][/share...]" paths.
inline constexpr std::string_view cNetworkFolder = "smb://";
/// pPath is cNetworkFolder or a network server, share or share folder path.
bool IsNetworkFolderPath(const std::string& pPath);
/// The folder holding a network path: the folder above in a share, the
/// server of a share, the network of a server; empty for the network.
std::string NetworkParentFolder(const std::string& pPath);

/// The mount points of real file systems (platform/MountTable.h), each a
/// folder entry named by its mount point. False with the error when the
/// mount table cannot be read.
bool ReadDrivesFolder(std::vector<TVellShellFolderEntry>& pEntries, std::string& pError);

/// The entries of the trash folder pTrash (its files/ folder), each named by
/// the original name its .trashinfo gives (the trashed name without one).
/// False with the system's error when files/ cannot be read.
bool ReadTrashFolder(const std::string& pTrash, std::vector<TVellShellFolderEntry>& pEntries,
                     std::string& pError);
/// Puts the trash entry at pPath (in pTrash's files/) back where its
/// .trashinfo says it came from, never over an entry there (renameat2
/// RENAME_NOREPLACE), and removes the .trashinfo. Empty on success, else
/// the error.
std::string RestoreTrashEntry(const std::string& pTrash, const std::string& pPath);
/// Removes the .trashinfo of the trash entry at pPath (after it was deleted
/// for good).
void RemoveTrashInfo(const std::string& pPath);

/// The trash entry at pPath (in pTrash's files/); false when nothing is there.
bool ReadTrashEntry(const std::string& pTrash, const std::string& pPath,
                    TVellShellFolderEntry& pEntry);

/// The entry at pPath; false when nothing is there.
bool ReadShellFolderEntry(const std::string& pPath, TVellShellFolderEntry& pEntry);

/// Every entry of the folder except "." and "..", in no particular order.
/// False with the system's error text when the folder cannot be read.
bool ReadShellFolder(const std::string& pFolder, std::vector<TVellShellFolderEntry>& pEntries,
                     std::string& pError);

/// The order of the list: folders first, then by name without regard to
/// case, names equal so by their bytes (so the order is total).
bool ShellFolderEntryLess(const TVellShellFolderEntry& pA, const TVellShellFolderEntry& pB);

/// pName in pFolder ("/" between them once).
std::string ShellJoinPath(const std::string& pFolder, std::string_view pName);
/// The last part of pPath (the whole text without a "/").
std::string ShellItemName(const std::string& pPath);

/// The folder holding pPath ("/" for "/x"); empty for "/" and a relative path.
std::string ShellParentFolder(std::string_view pPath);

/// pPath itself when it is an existing folder, else its nearest ancestor
/// that is; "/" at the end.
std::string NearestExistingFolder(std::string_view pPath);

/// Empty when pName may name an entry of a folder; otherwise the error text:
/// an empty name, "." and "..", and a name holding "/" or NUL are refused
/// (they would move the entry elsewhere or fail oddly).
std::string CheckShellItemName(std::string_view pName);

} // namespace norvane
