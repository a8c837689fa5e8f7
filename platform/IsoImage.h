// ISO 9660 images (CD and DVD images, with their Joliet and Rock Ridge
// names) read as a list of files and folders, without mounting them: the
// list comes from libarchive's reader in the archive module, loaded on the
// first image read (platform/detail/ArchiveModule.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

namespace detail {
class IArchiveFileReader;
} // namespace detail

/// The bytes of one file of an ISO 9660 image, read straight out of the
/// image piece by piece as they are asked for: nothing of the file is read
/// before the first piece is wanted, nor beyond the last one. One thread at
/// a time.
class TIsoImageFileReader {
public:
  /// The file pInside (a Path of ReadIsoImageEntries) of the image pPath.
  /// Raises EOSError with the image's path and the reason: the codes of
  /// ReadIsoImageEntries, ERROR_FILE_NOT_FOUND for a file the image does
  /// not hold, ERROR_ACCESS_DENIED for a folder or a link. Blocking (reads
  /// the image's directories).
  TIsoImageFileReader(std::string pPath, std::string pInside);
  ~TIsoImageFileReader();
  TIsoImageFileReader(const TIsoImageFileReader&) = delete;
  TIsoImageFileReader& operator=(const TIsoImageFileReader&) = delete;

  /// The next up to pSize bytes into pBuffer: how many (0 once the file
  /// ended). Raises EOSError with the image's path and the reason
  /// (ERROR_FILE_CORRUPT for what is wrong with the bytes). Blocking.
  size_t Read(char* pBuffer, size_t pSize);

  /// Called with the file's path inside the image and the count after
  /// every piece read out of an image, on the reading thread (empty: none).
  /// Lets tests see how much was read and hold a reader in the middle of a
  /// file. Thread-safe.
  using TPieceHook = std::function<void(const std::string& pInside, size_t pBytes)>;
  static void SetPieceHook(TPieceHook pHook);

private:
  const std::string fPath;
  const std::string fInside;
  std::unique_ptr<detail::IArchiveFileReader> fReader;
};

} // namespace norvane
