// The entries of one file-system folder as the shell folder list shows them:
// read with lstat (a link is listed as itself, as `ls -A` and `find` list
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
};

/// The entry at pPath; false when nothing is there.
bool ReadShellFolderEntry(const std::string& pPath, TVellShellFolderEntry& pEntry);

/// Every entry of the folder except "." and "..", in no particular order.
/// False with the system's error text when the folder cannot be read.
bool ReadShellFolder(const std::string& pFolder, std::vector<TVellShellFolderEntry>& pEntries,
                     std::string& pError);

/// The order of the list: folders first, then by name without regard to
/// case, names equal so by their bytes (so the order is total).
bool ShellFolderEntryLess(const TVellShellFolderEntry& pA, const TVellShellFolderEntry& pB);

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
