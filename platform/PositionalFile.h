// An open file read at explicit offsets (pread). Readers of large files use it
// in place of a memory mapping: a mapped file that another process truncates
// kills the reader with SIGBUS, a positional read just comes back short. The
// interface it implements lets the same readers take bytes that no file
// descriptor serves (a file inside an NTFS image that is not mounted).
#pragma once

#include "platform/ErrorCodes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace norvane {

/// Bytes read at explicit offsets: an open file, or a stream that a reader
/// of its own serves. Reads do not move any shared position. Each
/// implementation says whether it may be read from several threads.
class IPositionalReader {
public:
  virtual ~IPositionalReader() = default;
  /// The size in bytes now. False (and pError) when it cannot be known.
  virtual bool GetSize(int64_t& pSize, TLastError& pError) const noexcept = 0;
  /// Reads up to pSize bytes at pOffset: the number of bytes read (fewer
  /// only at the end), or -1 with pError on a read error. Blocking.
  virtual int64_t ReadAt(int64_t pOffset, void* pBuffer, size_t pSize,
                         TLastError& pError) const noexcept = 0;
  /// The path that names the bytes in messages (and whose extension tells
  /// their format).
  virtual const std::string& Path() const noexcept = 0;
  /// The size the file had when its opener opened it, if the opener read
  /// it (-1 otherwise): a reader that starts right after the open may take
  /// it as the end, instead of a read only to meet the end.
  virtual int64_t SizeAtOpen() const noexcept { return -1; }
};

/// An owned read-only file descriptor with positional reads. Reads do not
/// move any shared position, so one object may serve several readers.
/// Thread-safe for ReadAt and GetSize; closing happens in the destructor.
class TPositionalFile final : public IPositionalReader {
public:
  /// Opens pPath for reading. With pKeepAccessTime the open asks the kernel
  /// not to update the access time (OpenForReading of platform/FileSystem.h:
  /// O_NOATIME where the kernel allows it). Returns null
  /// and fills pError when the file cannot be opened; a folder is refused
  /// with ERROR_ACCESS_DENIED ("Is a directory").
  static std::unique_ptr<TPositionalFile> Open(std::string_view pPath, bool pKeepAccessTime,
                                               TLastError& pError);

  /// Reads through an open descriptor; with pOwnsDescriptor the destructor
  /// closes it, else its owner does (and keeps it open while this object is
  /// in use).
  /// pSizeAtOpen: the size the opener saw (SizeAtOpen).
  explicit TPositionalFile(int pDescriptor, std::string pPath = {}, bool pOwnsDescriptor = true,
                           int64_t pSizeAtOpen = -1) noexcept
      : fDescriptor(pDescriptor), fPath(std::move(pPath)), fOwnsDescriptor(pOwnsDescriptor),
        fSizeAtOpen(pSizeAtOpen) {}
  ~TPositionalFile() override;
  TPositionalFile(const TPositionalFile&) = delete;
  TPositionalFile& operator=(const TPositionalFile&) = delete;

  int Descriptor() const noexcept { return fDescriptor; }
  /// The path it was opened with (empty for a wrapped descriptor).
  const std::string& Path() const noexcept override { return fPath; }

  /// The file's size now. False (and pError) when it cannot be read.
  bool GetSize(int64_t& pSize, TLastError& pError) const noexcept override;

  /// Reads up to pSize bytes at pOffset, repeating after short reads and
  /// interruptions until pSize bytes are read or the file ends. Returns the
  /// number of bytes read (fewer only at the end of the file), or -1 with
  /// pError on a read error. Blocking.
  int64_t ReadAt(int64_t pOffset, void* pBuffer, size_t pSize,
                 TLastError& pError) const noexcept override;
  int64_t SizeAtOpen() const noexcept override { return fSizeAtOpen; }

private:
  const int fDescriptor; // Set once; closed by the destructor when owned.
  const std::string fPath;
  const bool fOwnsDescriptor;
  const int64_t fSizeAtOpen;
};

} // namespace norvane
