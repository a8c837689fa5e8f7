// Listing one folder for the shell controls (the tree's nodes, the
// breadcrumb bar's drop-downs): called on a worker, never on the GUI thread,
// since a folder on a slow mount may take long to answer.
#pragma once

#include <QStringList>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace norvane::detail {

/// pPath without "." and ".." steps and trailing "/" (the root stays "/").
std::string NormalFolderPath(const std::string& pPath);

/// Folders before files, then by name ignoring case, then exactly (so "A"
/// and "a" keep a stable order).
bool ComesBefore(const std::string& pNameA, bool pFolderA, const std::string& pNameB,
                 bool pFolderB);

/// One entry of a folder as the shell controls show it.
struct TFolderEntry {
  std::string Name;
  /// A folder, or a link to one.
  bool IsFolder = false;
  /// A symbolic link.
  bool IsLink = false;
  /// The entry's inode in the listed folder (of a mount point the folder
  /// below it): tells a renamed folder from a new one.
  uint64_t Inode = 0;
  /// A folder this process may not open (no read or search right).
  bool Unreadable = false;
  /// The file system keeps it compressed or encrypted (read only when
  /// asked for).
  bool IsCompressed = false;
  bool IsEncrypted = false;
  /// For a file the theme icon's name of its type (by its name alone); for
  /// a folder empty.
  std::string IconName;
};

/// ListFolder with what each entry is; the same entries in the same order.
/// Reads the folder itself (and follows links to learn whether they lead to
/// folders) but touches no entry's own file system: Unreadable, IsCompressed
/// and IsEncrypted stay false until ReadFolderEntryDetails. Thread-safe;
/// blocking.
std::vector<TFolderEntry> ListFolderEntries(const std::string& pPath, bool pShowHidden,
                                            bool pShowFiles, const QStringList& pMasks,
                                            const std::string& pWanted, bool& pFailed);

/// Fills in what each listed entry of pPath is beyond its name: Unreadable
/// for folders, and with pAttributes the compressed and encrypted states
/// (one statx more per entry). pOnEntry, when set, is called with each
/// entry's path before it is looked at. Asks every entry, so a mount point
/// among them that does not answer holds it up; thread-safe; blocking.
void ReadFolderEntryDetails(const std::string& pPath, std::vector<TFolderEntry>& pEntries,
                            bool pAttributes,
                            const std::function<void(const std::string&)>& pOnEntry = {});

/// The entries of pPath as (name, is a folder), in ComesBefore order: its
/// folders (links to folders count), hidden ones (".name") only with
/// pShowHidden or when named pWanted, and with pShowFiles the files that
/// match pMasks (empty: all). pFailed: the folder could not be read.
/// Thread-safe; blocking.
std::vector<std::pair<std::string, bool>> ListFolder(const std::string& pPath, bool pShowHidden,
                                                     bool pShowFiles, const QStringList& pMasks,
                                                     const std::string& pWanted, bool& pFailed);

} // namespace norvane::detail
