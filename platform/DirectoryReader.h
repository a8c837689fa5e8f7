// The folder reader of the file-system enumerators: one open folder read with
// getdents64 into a 64 KB buffer that is walked in place, and the status of
// each entry by statx relative to the folder's descriptor, so a walk costs
// one system call per buffer of entries plus one per entry.
//
// Unlike TDirectoryReader (platform/FileSystem.h), which copies each name,
// this reader hands out views into its buffer and tells the end of a folder
// (a read of 0 bytes) from a failed read in the middle of one.
#pragma once

#include "platform/ErrorCodes.h"
#include "platform/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <sys/types.h>

namespace norvane {

/// One entry of a folder as getdents64 reports it. Name points into the
/// reader's buffer (zero-terminated there) and is valid until the next call
/// of Next or Close.
struct TDirectoryRecord {
  std::string_view Name;
  uint64_t Inode = 0;
  /// The d_type of the entry (DT_DIR, DT_LNK, ..., DT_UNKNOWN).
  unsigned char Type = 0;
};

/// The system call that fills the buffer: getdents64's signature. Replaceable
/// (SetDirectoryReadFunction) so that failures in the middle of a folder,
/// which a real file system gives only under faults, can be reproduced.
using TDirectoryReadFunction = ssize_t (*)(int pFd, void* pBuffer, size_t pSize);

/// Installs the function every TDirectoryStream reads with from now on;
/// nullptr restores getdents64. Returns the one installed before.
/// Thread-safe (streams already reading pick the change up on their next
/// read).
TDirectoryReadFunction SetDirectoryReadFunction(TDirectoryReadFunction pFunction) noexcept;

/// One folder open for listing. Not copyable; one thread at a time.
class TDirectoryStream {
public:
  /// Bytes read per getdents64 call.
  static constexpr size_t cBufferSize = 65536;

  TDirectoryStream() noexcept = default;
  TDirectoryStream(const TDirectoryStream&) = delete;
  TDirectoryStream& operator=(const TDirectoryStream&) = delete;
  ~TDirectoryStream() = default;

  /// Opens the folder pName below the folder descriptor pParentFd (AT_FDCWD:
  /// pName is absolute or relative to the current folder). With pFollowLink
  /// false a symbolic link in the last component is refused (ELOOP), so a
  /// walk enters a link only where it decided to. An open stream is closed
  /// first. Failures: the mapped code (ERROR_PATH_NOT_FOUND for a missing
  /// folder, ERROR_DIRECTORY for something that is no folder, ...).
  TLastError Open(int pParentFd, const char* pName, bool pFollowLink);

  bool IsOpen() const noexcept { return fFd.IsValid(); }
  /// The folder's descriptor (-1 when closed); stays owned by the stream.
  int Descriptor() const noexcept { return fFd.Get(); }

  /// Moves to the next entry, skipping "." and "..". True with pRecord set;
  /// false at the end of the folder with pError cleared, or false with
  /// pError set when a read failed: a failure is never taken for the end.
  /// After the end or a failure every further call answers the same.
  bool Next(TDirectoryRecord& pRecord, TLastError& pError);

  /// The status of pName in this folder; a link is reported itself unless
  /// pFollowLink. Fails with the mapped code (ERROR_FILE_NOT_FOUND for an
  /// entry removed since it was listed).
  TLastError Status(const char* pName, bool pFollowLink, TFileStatus& pStatus) const;

  /// Closes the folder and releases the buffer.
  void Close() noexcept;

private:
  TFileDescriptor fFd;
  std::unique_ptr<char[]> fBuffer;
  size_t fPos = 0;
  size_t fFill = 0;
  bool fEnded = false;
  TLastError fFailure;
};

} // namespace norvane
