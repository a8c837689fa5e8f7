// The properties of one file or folder as the Properties command shows
// them: size, times, owner, group and permissions, read with lstat, so a
// link shows itself and not what it points at.
#pragma once

#include <cstdint>
#include <string>

namespace norvane {

/// What the Properties command lists of an entry.
struct TFileProperties {
  std::string Path;
  std::string Kind; ///< "File", "Folder", "Link" or "Other"
  int64_t Size = 0;
  /// Local time as "yyyy-mm-dd hh:nn:ss".
  std::string Modified, Accessed, Changed;
  std::string Owner, Group;
  /// "rwxr-xr-x" and the octal form ("755").
  std::string Permissions, OctalPermissions;

  /// Raises EOSError with the system's code when the entry cannot be read.
  /// Blocking.
  static TFileProperties Read(const std::string& pPath);
  /// One "Label: value" line per property, in the order above.
  std::string ToText() const;
};

} // namespace norvane
