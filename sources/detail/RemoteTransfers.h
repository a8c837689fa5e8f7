// The local side of the remote storage services' transfers (Azure blob,
// Amazon S3, WebDAV): a descriptor closed with its scope, the error of a
// failed file call, the check of a name that is to become a local file, an
// object's bytes in memory as a read stream, and the temporary file that a
// download writes beside its target. Used by sources/ only.
#pragma once

#include "foundation/Streams.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace norvane::detail {

/// A file descriptor closed at the end of its scope.
struct TFile {
  int Fd = -1;
  TFile() = default;
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;
  ~TFile();
};

/// Raises EOSError "<pWhat>: <errno text>", ERROR_FILE_NOT_FOUND for ENOENT,
/// else ERROR_ACCESS_DENIED.
[[noreturn]] void RaiseErrno(const std::string& pWhat);

/// A segment of a remote name that may become a local name: not empty, not
/// "." or "..", no "/", no "\" and no control character.
bool IsSafeNameSegment(std::string_view pSegment);

/// An object's bytes in memory, as a read stream (for previews).
class TMemoryObjectStream : public IStream {
public:
  explicit TMemoryObjectStream(std::string pData) : fData(std::move(pData)) {}
  int32_t Read(void* pBuffer, uint32_t pSize, uint32_t& pRead) override;
  /// Refused: STG_E_WRITEFAULT.
  int32_t Write(const void* pBuffer, uint32_t pSize, uint32_t& pWritten) override;
  int32_t Seek(int64_t pOffset, TSeekOrigin pOrigin, int64_t& pNewPosition) override;
  int32_t GetSize(int64_t& pSize) override;

private:
  std::string fData;
  size_t fPosition = 0;
};

/// The file a download writes into: "." + the target's name + ".part-XXXXXX"
/// in the target's folder, which takes the target's place only when Commit
/// is called, so that a failed download leaves the target as it was. Not
/// committed, it is removed with this object. One thread at a time.
class TPartFile {
public:
  /// Creates the target's folder where missing and the file. Raises
  /// RaiseErrno(pTarget) when the file cannot be made.
  explicit TPartFile(std::string pTarget);
  TPartFile(const TPartFile&) = delete;
  TPartFile& operator=(const TPartFile&) = delete;
  ~TPartFile();

  /// Appends the bytes; RaiseErrno(Path()) when they cannot be written.
  void Write(std::string_view pData);
  /// Empties the file for another attempt of the download.
  void Restart();
  /// The bytes written since the start or the last Restart.
  uint64_t Received() const { return fReceived; }
  /// Flushes the file to disk and renames it over the target;
  /// RaiseErrno(target) when either fails.
  void Commit();
  const std::string& Path() const { return fPath; }

private:
  std::string fTarget;
  std::string fPath;
  TFile fFile;
  uint64_t fReceived = 0;
  bool fCommitted = false;
};

} // namespace norvane::detail
