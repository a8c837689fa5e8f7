// The data of one file of an NTFS volume read through the volume itself, not
// through a file system: the unnamed data stream or a named one of a file
// record, found in its base record or through its $ATTRIBUTE_LIST in its
// extension records, resident or in clusters, with holes, compressed (LZNT1)
// or not. The content search reads the files of a "vdisk:" image this way,
// since no mounted file system serves their paths; mounted volumes are read
// through their file system as before.
#pragma once

#include "platform/PositionalFile.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace norvane {

class TNtfsVolume; // platform/NtfsVolume.h
namespace detail {
class TNtfsStreamReader; // ntfs/detail/NtfsStreamReader.h
}

/// One data stream of one file record, opened read-only. Thread-safe: reads
/// from several threads take turns (a lock guards the decompressed unit that
/// is kept between reads).
class TMftDataStream final : public IPositionalReader {
public:
  /// Opens the stream pStreamName ("" for the unnamed data stream; names are
  /// compared code unit by code unit) of base record pRecordNumber of
  /// pVolume. pPath names the file in messages. Raises EOSError "The file
  /// "<path>" cannot be read from its volume: <reason>" with the code:
  /// ERROR_FILE_NOT_FOUND (the record is not in use, is an extension record,
  /// or has no such stream), ERROR_FILE_CORRUPT (a torn or malformed record,
  /// an attribute list or run list that does not hold together),
  /// ERROR_ACCESS_DENIED (encrypted), ERROR_NOT_SUPPORTED (a compression
  /// other than LZNT1), or the volume's code. Blocking.
  static std::unique_ptr<TMftDataStream> Open(std::shared_ptr<TNtfsVolume> pVolume,
                                              int64_t pRecordNumber, std::string_view pStreamName,
                                              std::string pPath);
  ~TMftDataStream() override;
  TMftDataStream(const TMftDataStream&) = delete;
  TMftDataStream& operator=(const TMftDataStream&) = delete;

  // IPositionalReader
  /// The stream's size; never fails.
  bool GetSize(int64_t& pSize, TLastError& pError) const noexcept override;
  /// Holes and bytes past the valid data length read as zeros. -1 with
  /// ERROR_FILE_CORRUPT when the clusters do not hold what the record
  /// says (a compression unit that does not decompress),
  /// ERROR_NOT_ENOUGH_MEMORY, or the volume's code.
  int64_t ReadAt(int64_t pOffset, void* pBuffer, size_t pSize,
                 TLastError& pError) const noexcept override;
  const std::string& Path() const noexcept override { return fPath; }

  int64_t Size() const noexcept;
  /// The bytes lie in the record itself.
  bool IsResident() const noexcept;
  /// Compressed in compression units (LZNT1).
  bool IsCompressed() const noexcept;
  /// The run list has holes (a sparse file, or the units a compression saved).
  bool HasHoles() const noexcept;
  /// The runs of the run list (0 for a resident stream).
  size_t RunCount() const noexcept;
  /// The records the stream's attribute was gathered from: 1, or more when
  /// its pieces lie in extension records.
  size_t RecordCount() const noexcept { return fRecordCount; }

private:
  TMftDataStream(std::shared_ptr<TNtfsVolume> pVolume, std::string pPath,
                 std::unique_ptr<detail::TNtfsStreamReader> pReader, size_t pRecordCount);

  const std::shared_ptr<TNtfsVolume> fVolume;
  const std::string fPath;
  mutable std::mutex fLock;
  const std::unique_ptr<detail::TNtfsStreamReader> fReader; // Reads guarded by fLock.
  const size_t fRecordCount;
};

/// Opens the data stream pStreamName of record pRecordNumber on the volume
/// that the index root pDrive reads (a "vdisk:" image or partition, through
/// the volume the index itself opened). pPath names the file in messages.
/// Raises EOSError as TMftDataStream::Open, also when the volume cannot be
/// opened. Blocking; thread-safe.
std::unique_ptr<TMftDataStream> OpenMftDataStream(const std::string& pDrive, int64_t pRecordNumber,
                                                  std::string_view pStreamName, std::string pPath);

} // namespace norvane
