// The mount points of the process's mount namespace, which stand in for the
// drive roots of the path rules. Read from /proc/self/mountinfo and read again
// only when the kernel reports a change of the mount table.
#pragma once

#include <string>
#include <string_view>

namespace norvane::detail {

/// The mount point that holds the native absolute path: the longest mount
/// point that is the path or one of its folders, compared by whole
/// components; "/" when the table cannot be read. Thread-safe.
std::string MountPointOf(std::string_view pNativePath);

/// The image root of a "vdisk:" path: "vdisk:" and the first prefix of the
/// path (by whole components) that exists and is no folder; the whole path
/// when no such prefix exists. Reads the file system. Thread-safe.
std::string VDiskRootOf(std::string_view pVDiskPath);

} // namespace norvane::detail
