// The kind of an item as the desktop's file managers show it: its MIME type
// (by the rules GLib applies to local files: the file's kind, its name in the
// shared MIME database, and a look at the content when the name does not
// decide) and its icon names (the type's icon and generic icon, and the
// folder, drive and place icons of the freedesktop icon naming rules). The
// system image list (shell/SystemImageList.h) turns icon names into indexes.
#pragma once

#include "shell/ItemIdList.h"

#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// Item kinds. Thread-safe (the MIME database is GetMimeTypes()).
struct TShellItemTypes {
  /// The MIME type of the entry at pPath, as GLib reports it for a local
  /// file: a folder "inode/directory", a link whose target is missing (or
  /// any link with pFollowLinks false) "inode/symlink", devices, FIFOs and
  /// sockets "inode/chardevice", "inode/blockdevice", "inode/fifo",
  /// "inode/socket"; an empty regular file "text/plain" (it is not read);
  /// else the type of its name; a name without type is decided by its first
  /// 4096 bytes: "text/plain" when no byte is a control character other
  /// than blanks, line ends and backspace, else "application/octet-stream".
  /// "application/octet-stream" for an entry that cannot be examined.
  /// Links are followed with pFollowLinks.
  static std::string ContentType(std::string_view pPath, bool pFollowLinks = true);

  /// The icon names of a file-system entry, best first, as GLib lists the
  /// names that are not symbolic: the home folder "user-home", the desktop
  /// folder "user-desktop", the other XDG user folders "folder-documents"
  /// (and the like) then "folder"; other entries the icon and generic icon
  /// of ContentType ("text-plain", "text-x-generic"; "inode-directory",
  /// "folder").
  static std::vector<std::string> IconNamesForPath(std::string_view pPath);

  /// The icon names of any item: file-system entries as IconNamesForPath,
  /// the desktop "user-desktop", "This PC" "computer", the network
  /// "network-workgroup", the trash "user-trash-full" or "user-trash",
  /// drives "drive-harddisk" ("folder-remote" on a network file system),
  /// remote places "folder-remote", search folders "folder-saved-search",
  /// images "drive-harddisk"; always ends with a name every theme has
  /// ("folder" or "text-x-generic"). Empty for no item or an invalid one.
  static std::vector<std::string> IconNames(const TItemIdListPtr& pItem);
};

} // namespace norvane
