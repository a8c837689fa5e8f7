// What platform/IsoImage.cpp asks of the archive module
// (libnorvane-archive.so, built from platform/module/), the one part of the
// program that links libarchive and, through it, its compression and XML
// libraries: the program loads it when it first reads an ISO 9660 image, so
// a start that never does so does not load and relocate them. The module
// links none of the program's libraries, raises nothing but std::bad_alloc,
// and hands failures back as data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::detail {

/// The module's file and its entry: `IArchiveModule* NorvaneArchiveModule(int
/// pVersion)`, null when pVersion is not cArchiveModuleVersion.
inline constexpr std::string_view cArchiveModuleFile = "libnorvane-archive.so";
inline constexpr std::string_view cArchiveModuleEntry = "NorvaneArchiveModule";
/// Changes with every change of this header's types.
inline constexpr int cArchiveModuleVersion = 3;

enum class TArchiveEntryKind : uint8_t { aekFile, aekFolder, aekSymbolicLink, aekOther };

/// A time as the image stores it: seconds and nanoseconds since 1970 (UTC).
struct TArchiveTime {
  bool Set = false;
  int64_t Seconds = 0;
  int32_t Nanoseconds = 0;
};

/// One entry as the image lists it.
struct TArchiveEntry {
  /// "/"-separated as stored, in UTF-8 where the image's names convert to
  /// it (Joliet's UTF-16 always does), else the stored bytes.
  std::string Path;
  TArchiveEntryKind Kind = TArchiveEntryKind::aekFile;
  int64_t Size = 0;
  TArchiveTime Modification;
  TArchiveTime Access;
  TArchiveTime Change;
  TArchiveTime Birth;
  /// The target of a symbolic link; for a further name of a file (a hard
  /// link) the path of the entry listed before it under its first name.
  std::string LinkTarget;
  bool HardLink = false;
};

/// The bytes of one file of an image, in order, each read straight out of
/// the image.
class IArchiveFileReader {
public:
  virtual ~IArchiveFileReader() = default;
  /// Up to pSize bytes into pBuffer: how many (0 at the end), or -1 with
  /// pErrno and pFailure as IArchiveModule's calls give them.
  virtual int64_t Read(char* pBuffer, size_t pSize, int& pErrno, std::string& pFailure) = 0;
};

class IArchiveModule {
public:
  virtual ~IArchiveModule() = default;
  /// Every entry of the ISO 9660 image pPath, with the names of its Rock
  /// Ridge or Joliet extensions where it has them. False with the errno of
  /// a system error (0 for what is wrong with the bytes) and the library's message
  /// (an image that is none says so). Thread-safe: every call reads with
  /// an archive reader of its own.
  virtual bool ListIsoImage(const std::string& pPath, std::vector<TArchiveEntry>& pEntries,
                            int& pErrno, std::string& pFailure) const = 0;
  /// The bytes of the file pInside (a path as ListIsoImage lists it,
  /// without "./" or a leading or trailing "/") of the ISO 9660 image pPath,
  /// read from its start as they are asked for; a further name of a file
  /// gives that file's bytes. Null as ListIsoImage fails, with pErrno ENOENT
  /// when the image has no such file and EISDIR when it names no file.
  /// Thread-safe; the reader is used by one thread at a time.
  virtual std::unique_ptr<IArchiveFileReader> OpenIsoImageFile(const std::string& pPath,
                                                               const std::string& pInside,
                                                               int& pErrno,
                                                               std::string& pFailure) const = 0;
};

} // namespace norvane::detail
