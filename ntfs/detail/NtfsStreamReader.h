// The bytes of one NTFS data attribute, read straight from the volume: its
// layout (a resident value, or extents with holes and the sizes of a
// non-resident attribute, pieced together from the attribute's records) and a
// reader that maps a byte range onto clusters - holes and the bytes past the
// valid data length read as zeros, compression units of a compressed
// attribute are decompressed (LZNT1). Everything the layout says comes from
// the volume and is checked before it is used; the reader never reads
// outside the extents or writes outside the caller's buffer. TMftDataStream
// (ntfs/MftDataStream.h) opens these for the files of an image; the fuzz
// target drives them over bytes of its own.
#pragma once

#include "platform/NtfsLayout.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace norvane::detail {

/// Reads pSize bytes at pOffset of the volume into pBuffer: ERROR_SUCCESS,
/// ERROR_HANDLE_EOF when the volume ends first, or the read's code.
using TNtfsVolumeRead = std::function<uint32_t(int64_t pOffset, void* pBuffer, size_t pSize)>;

/// The largest compression unit read (bytes): NTFS compresses in units of
/// 16 clusters of at most 4 KiB; a unit beyond this is taken as corrupt
/// rather than allocated.
inline constexpr int64_t cMaxNtfsCompressionUnitBytes = 4 * 1024 * 1024;

/// Where the bytes of one data attribute lie.
struct TNtfsStreamLayout {
  bool Resident = false;
  /// The value of a resident attribute.
  std::vector<uint8_t> Value;
  /// The extents of a non-resident attribute, contiguous from VCN 0 (holes
  /// have Lcn -1); they cover at least the clusters up to DataSize.
  std::vector<TNtfsExtent> Extents;
  int64_t DataSize = 0;
  /// Bytes from here to DataSize read as zeros (the valid data length).
  int64_t InitializedSize = 0;
  int64_t AllocatedSize = 0;
  uint32_t ClusterSize = 0;
  /// Clusters per compression unit; 0 when the attribute is not compressed.
  uint32_t CompressionUnitClusters = 0;

  /// True when an extent is a hole.
  bool HasHoles() const noexcept;
};

/// What BuildNtfsStreamLayout found wrong.
struct TNtfsLayoutFault {
  uint32_t Code = 0;  ///< ERROR_FILE_CORRUPT, ERROR_NOT_SUPPORTED, ERROR_ACCESS_DENIED
  std::string Reason; ///< for the message: "its run list is corrupt"
};

/// Builds the layout of one attribute from its records (pPieces: the
/// attribute records of one type and name from the base record and its
/// extension records, in any order; they must stay valid during the call).
/// pClusterSize and pTotalClusters are the volume's; runs outside it are
/// corrupt. A resident attribute must be the only piece. Encrypted
/// attributes (ERROR_ACCESS_DENIED) and compression other than LZNT1
/// (ERROR_NOT_SUPPORTED) are refused; pieces that leave gaps or overlap,
/// bad run lists, sizes that do not hold together (data size above the
/// allocated size or the mapped clusters) are ERROR_FILE_CORRUPT. True on
/// success; false with pFault.
bool BuildNtfsStreamLayout(std::span<const TNtfsAttribute> pPieces, uint32_t pClusterSize,
                           int64_t pTotalClusters, TNtfsStreamLayout& pLayout,
                           TNtfsLayoutFault& pFault);

/// Reads the bytes of one layout through a volume read function. Keeps the
/// last decompressed compression unit, so reading a compressed file in
/// pieces decompresses each unit once. One thread at a time.
class TNtfsStreamReader {
public:
  TNtfsStreamReader(TNtfsStreamLayout pLayout, TNtfsVolumeRead pRead);

  const TNtfsStreamLayout& Layout() const noexcept { return fLayout; }
  int64_t Size() const noexcept { return fLayout.DataSize; }

  /// Reads up to pSize bytes at pOffset (>= 0) into pBuffer; pRead receives
  /// the count (fewer only at the end of the data, 0 at or past it).
  /// ERROR_SUCCESS, ERROR_FILE_CORRUPT (a cluster the extents do not map, a
  /// compression unit that does not decompress, a cluster past the end of
  /// the volume), ERROR_INVALID_PARAMETER for a negative offset, or the
  /// volume read's code. On a failure pBuffer's bytes are unspecified.
  uint32_t Read(int64_t pOffset, uint8_t* pBuffer, size_t pSize, size_t& pRead);

private:
  uint32_t ReadMapped(int64_t pOffset, uint8_t* pBuffer, size_t pSize);
  uint32_t ReadCompressed(int64_t pOffset, uint8_t* pBuffer, size_t pSize);
  uint32_t LoadUnit(int64_t pUnit);

  const TNtfsStreamLayout fLayout;
  const TNtfsVolumeRead fRead;
  std::vector<uint8_t> fUnit;   // the decompressed unit fUnitIndex
  std::vector<uint8_t> fPacked; // its compressed clusters
  int64_t fUnitIndex = -1;
};

} // namespace norvane::detail
