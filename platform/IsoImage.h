// ISO 9660 images (CD and DVD images, with their Joliet and Rock Ridge
// names) read as a list of files and folders, without mounting them: the
// list comes from libarchive's reader in the archive module, loaded on the
// first image read (platform/detail/ArchiveModule.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvane {

/// One file or folder of an image.
struct TIsoImageEntry {
  /// The path inside the image: "/"-separated, without a leading or
  /// trailing "/" ("docs/report.txt").
  std::string Path;
  bool Folder = false;
  bool SymbolicLink = false;
  /// Bytes of a file (of the file a further name of it names); 0 for folders
  /// and links.
  int64_t Size = 0;
  /// FILETIME ticks (UTC); the recording time where the image gives no
  /// other.
  int64_t LastWriteTime = 0;
  int64_t LastAccessTime = 0;
  int64_t CreationTime = 0;
  /// The target of a symbolic link.
  std::string LinkTarget;
};

/// Every entry of the ISO 9660 image pPath, in the image's order, each path
/// once (a further name of a file is an entry of its own with that file's
/// size). Raises EOSError with the path and the reason: the code of the
/// open error (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ...);
/// ERROR_FILE_CORRUPT for a file that holds no ISO 9660 image or a damaged
/// one; ERROR_MOD_NOT_FOUND when the archive module is missing. Blocking
/// (reads the image's directories); thread-safe.
std::vector<TIsoImageEntry> ReadIsoImageEntries(const std::string& pPath);

/// Writes the bytes of the file pInside (a Path of ReadIsoImageEntries) of
/// the ISO 9660 image pPath to the file pFd, from its current position.
/// Raises EOSError with the image's path and the reason: the codes of
/// ReadIsoImageEntries, ERROR_FILE_NOT_FOUND for a file the image does not
/// hold, ERROR_ACCESS_DENIED for a folder or a link, the write's code.
/// Blocking (reads the image up to the file); thread-safe.
void ExtractIsoImageFile(const std::string& pPath, const std::string& pInside, int pFd);

} // namespace norvane
