// Deleting to the trash by the freedesktop.org trash rules, so that
// every compliant file manager lists and restores what the program deleted
// (the storage service, the file-operation component): the trash of the
// item's file system, its files/ and info/ folders, the .trashinfo written
// before the move and the cache of folder sizes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvane {

/// Where an item went.
struct TTrashedItem {
  /// The trash folder used (holding files/ and info/).
  std::string TrashFolder;
  /// The item's new path in files/.
  std::string TrashedPath;
  /// Its .trashinfo in info/.
  std::string InfoPath;
  /// The original path, made absolute with the links of its folder resolved.
  std::string OriginalPath;
};

/// Moves the file, link or folder at the absolute native path pPath to the
/// trash of its file system: pHomeTrash when it lies on the same file system,
/// else $topdir/.Trash/$uid (when $topdir/.Trash is a sticky folder and no
/// link), else $topdir/.Trash-$uid, $topdir being the top folder of the
/// item's file system. The .trashinfo (Path= percent-encoded, absolute for
/// the home trash and relative to $topdir otherwise; DeletionDate= in local
/// time) is created exclusively before the move, so two deletions never share
/// a name. A folder gets its line in the trash's directorysizes file (its disk
/// usage as `du -B1` counts it; a cache: its failure is logged, the item stays
/// in the trash). Raises EOSError 50
/// for "/" and a relative path, and EOSError with the system's code and the
/// path when the item or no trash can be used; then nothing was moved and no
/// .trashinfo is left. Blocking. Thread-safe (concurrent deletions into one
/// trash get different names).
TTrashedItem MoveToTrash(std::string_view pPath, const std::string& pHomeTrash);

/// $XDG_DATA_HOME/Trash (by default ~/.local/share/Trash).
std::string HomeTrashFolder();

/// The percent-encoding of the trash files: every byte but the unreserved
/// characters (letters, digits, "-", ".", "_", "~") and "/" as %XX.
std::string EncodeTrashPath(std::string_view pPath);
/// The reverse; a broken escape stays as it stands.
std::string DecodeTrashPath(std::string_view pText);

} // namespace norvane
