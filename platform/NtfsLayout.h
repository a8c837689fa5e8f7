// The small on-disk helpers of NTFS that every reader of raw records needs:
// little-endian field reads, the boot sector, the FILE record header, the
// update-sequence fix-up, a bounds-checked attribute walk, $ATTRIBUTE_LIST
// entries, run-list (mapping pairs) decoding and the LZNT1 decompression of
// compressed files. Everything here works on byte spans and never reads or
// writes outside them, whatever the bytes say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace norvane {

// ---- little-endian reads -------------------------------------------------

/// Reads an unsigned little-endian value of N bytes at pOffset; the caller
/// guarantees pOffset + N <= pBytes.size() (use the checked forms otherwise).
inline uint16_t NtfsLE16(const uint8_t* p) noexcept {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t NtfsLE32(const uint8_t* p) noexcept {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v; // x86-64 and every target of this program are little-endian.
}
inline uint64_t NtfsLE64(const uint8_t* p) noexcept {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

namespace ntfs_detail {
/// The smallest resident and non-resident attribute headers.
inline constexpr uint32_t cMinAttributeLength = 0x18;
inline constexpr uint32_t cMinNonResidentLength = 0x40;
/// pLength bytes from pOffset lie inside pSize bytes.
inline bool Fits(size_t pSize, size_t pOffset, size_t pLength) noexcept {
  return pOffset <= pSize && pLength <= pSize - pOffset;
}
} // namespace ntfs_detail

/// Checked reads: false when the field does not lie inside pBytes.
bool NtfsReadLE16(std::span<const uint8_t> pBytes, size_t pOffset, uint16_t& pValue) noexcept;
bool NtfsReadLE32(std::span<const uint8_t> pBytes, size_t pOffset, uint32_t& pValue) noexcept;
bool NtfsReadLE64(std::span<const uint8_t> pBytes, size_t pOffset, uint64_t& pValue) noexcept;

// ---- constants -----------------------------------------------------------

/// The stride of the update sequence array: NTFS protects every 512 bytes of
/// a multi-sector record, whatever the device's sector size.
inline constexpr uint32_t NTFS_FIXUP_STRIDE = 512;

inline constexpr uint32_t NTFS_ATTR_STANDARD_INFORMATION = 0x10;
inline constexpr uint32_t NTFS_ATTR_ATTRIBUTE_LIST = 0x20;
inline constexpr uint32_t NTFS_ATTR_FILE_NAME = 0x30;
inline constexpr uint32_t NTFS_ATTR_OBJECT_ID = 0x40;
inline constexpr uint32_t NTFS_ATTR_SECURITY_DESCRIPTOR = 0x50;
inline constexpr uint32_t NTFS_ATTR_VOLUME_NAME = 0x60;
inline constexpr uint32_t NTFS_ATTR_VOLUME_INFORMATION = 0x70;
inline constexpr uint32_t NTFS_ATTR_DATA = 0x80;
inline constexpr uint32_t NTFS_ATTR_INDEX_ROOT = 0x90;
inline constexpr uint32_t NTFS_ATTR_INDEX_ALLOCATION = 0xA0;
inline constexpr uint32_t NTFS_ATTR_BITMAP = 0xB0;
inline constexpr uint32_t NTFS_ATTR_REPARSE_POINT = 0xC0;
inline constexpr uint32_t NTFS_ATTR_END = 0xFFFFFFFF;

/// FILE record header flags (offset 0x16).
inline constexpr uint16_t NTFS_RECORD_IN_USE = 0x0001;
inline constexpr uint16_t NTFS_RECORD_IS_DIRECTORY = 0x0002;

/// Attribute record flags (offset 0x0C).
inline constexpr uint16_t NTFS_ATTRIBUTE_COMPRESSION_MASK = 0x00FF; ///< 1: LZNT1
inline constexpr uint16_t NTFS_ATTRIBUTE_ENCRYPTED = 0x4000;
inline constexpr uint16_t NTFS_ATTRIBUTE_SPARSE = 0x8000;

/// Fixed record numbers of the metafiles.
inline constexpr int64_t NTFS_RECORD_MFT = 0;
inline constexpr int64_t NTFS_RECORD_ROOT = 5;
inline constexpr int64_t NTFS_RECORD_EXTEND = 11;
inline constexpr int64_t NTFS_FIRST_USER_RECORD = 16;

/// The low 48 bits of a file reference are the record number.
inline constexpr uint64_t NTFS_FILE_REFERENCE_MASK = 0x0000FFFFFFFFFFFFull;
inline constexpr int64_t NtfsRecordNumberOf(uint64_t pFileReference) noexcept {
  return static_cast<int64_t>(pFileReference & NTFS_FILE_REFERENCE_MASK);
}

// ---- boot sector ---------------------------------------------------------

/// The geometry an NTFS boot sector declares, checked for sane values.
struct TNtfsBootSector {
  uint32_t BytesPerSector = 0;            ///< 256 .. 4096, a power of two
  uint32_t BytesPerCluster = 0;           ///< a power of two, <= 2 MiB
  uint32_t BytesPerFileRecordSegment = 0; ///< a power of two, 256 .. 64 KiB
  uint32_t BytesPerIndexRecord = 0;
  int64_t TotalSectors = 0;  ///< sectors of the volume (0x28)
  int64_t TotalClusters = 0; ///< TotalSectors * BytesPerSector / BytesPerCluster
  int64_t MftStartLcn = 0;   ///< first cluster of $MFT
  int64_t Mft2StartLcn = 0;  ///< first cluster of $MFTMirr
  uint64_t VolumeSerialNumber = 0;
};

/// Parses the first sector of a volume (at least 512 bytes). Returns nothing
/// when it is not an NTFS boot sector ("NTFS    " at 3, 0x55AA at 510) or
/// declares a geometry no NTFS volume can have.
std::optional<TNtfsBootSector> ParseNtfsBootSector(std::span<const uint8_t> pSector) noexcept;

// ---- FILE records --------------------------------------------------------

/// The fields of a FILE record header (offsets 0x00 .. 0x30).
struct TNtfsRecordHeader {
  uint32_t Magic = 0; ///< "FILE" (0x454C4946) for a file record
  uint16_t UsaOffset = 0;
  uint16_t UsaCount = 0; ///< entries, the update sequence number included
  uint64_t LogSequenceNumber = 0;
  uint16_t SequenceNumber = 0;
  uint16_t LinkCount = 0;
  uint16_t AttributeOffset = 0;
  uint16_t Flags = 0;
  uint32_t BytesInUse = 0;
  uint32_t BytesAllocated = 0;
  uint64_t BaseFileRecord = 0; ///< full reference; 0 in a base record
  uint16_t NextAttributeId = 0;
  uint32_t RecordNumber = 0; ///< NTFS 3.1 (offset 0x2C), when AttributeOffset >= 0x30

  bool IsFileRecord() const noexcept { return Magic == 0x454C4946u; }
  bool IsInUse() const noexcept { return (Flags & NTFS_RECORD_IN_USE) != 0; }
  bool IsDirectory() const noexcept { return (Flags & NTFS_RECORD_IS_DIRECTORY) != 0; }
  /// The base record's number (low 48 bits), 0 for a base record.
  int64_t BaseRecordNumber() const noexcept { return NtfsRecordNumberOf(BaseFileRecord); }
};

/// Reads the header fields of a record. False when pRecord is shorter than
/// the 0x30-byte header. The values are not checked (see CheckNtfsRecord).
bool ReadNtfsRecordHeader(std::span<const uint8_t> pRecord, TNtfsRecordHeader& pHeader) noexcept;

/// What a fix-up or a structural check found.
enum class TNtfsRecordStatus : uint8_t {
  Valid,     ///< "FILE", sound header, every protected sector carried the USN
  NotFile,   ///< not a FILE record (free slot never used, "BAAD", zeros)
  Malformed, ///< header values outside the record (USA, attribute offset, bytes in use)
  Torn,      ///< a sector's last word differs from the update sequence number
};

/// Checks that a FILE record's header fits the record: "FILE" magic, the
/// update sequence array (UsaCount - 1 == size / 512) inside the header
/// area, 0x18 <= AttributeOffset < BytesInUse <= size, 8-byte aligned.
/// Does not look at the fix-up words. Inline, as ApplyNtfsFixup: the fill
/// checks every record.
inline TNtfsRecordStatus CheckNtfsRecordHeader(std::span<const uint8_t> pRecord) noexcept {
  const size_t size = pRecord.size();
  if (size < 0x30)
    return TNtfsRecordStatus::Malformed;
  const uint8_t* p = pRecord.data();
  if (NtfsLE32(p) != 0x454C4946u) // "FILE"
    return TNtfsRecordStatus::NotFile;
  if (size % NTFS_FIXUP_STRIDE != 0)
    return TNtfsRecordStatus::Malformed;
  const size_t blocks = size / NTFS_FIXUP_STRIDE;
  const uint16_t usaOffset = NtfsLE16(p + 0x04);
  const uint16_t usaCount = NtfsLE16(p + 0x06);
  const uint16_t attributeOffset = NtfsLE16(p + 0x14);
  const uint32_t bytesInUse = NtfsLE32(p + 0x18);
  if (usaCount != blocks + 1 || (usaOffset & 1) != 0 || usaOffset < 0x28)
    return TNtfsRecordStatus::Malformed;
  // The array must end before the first attribute (and inside the first block).
  const size_t usaEnd = size_t{usaOffset} + 2 * size_t{usaCount};
  if (usaEnd > NTFS_FIXUP_STRIDE - 2 || usaEnd > attributeOffset)
    return TNtfsRecordStatus::Malformed;
  if (attributeOffset < ntfs_detail::cMinAttributeLength || (attributeOffset & 7) != 0 ||
      bytesInUse > size || attributeOffset >= bytesInUse)
    return TNtfsRecordStatus::Malformed;
  return TNtfsRecordStatus::Valid;
}

/// Applies the update sequence array in place: the last word of every
/// 512-byte block is checked against the update sequence number and replaced
/// by its saved value. Returns Valid, or the first fault met (NotFile,
/// Malformed, Torn). A Torn record has still had every word restored, but its
/// contents are not to be trusted. Never writes outside pRecord.
inline TNtfsRecordStatus ApplyNtfsFixup(std::span<uint8_t> pRecord) noexcept {
  const TNtfsRecordStatus check = CheckNtfsRecordHeader(pRecord);
  if (check != TNtfsRecordStatus::Valid)
    return check;
  uint8_t* p = pRecord.data();
  const uint16_t usaOffset = NtfsLE16(p + 0x04);
  const uint16_t usaCount = NtfsLE16(p + 0x06);
  const uint8_t* usa = p + usaOffset;
  const uint16_t usn = NtfsLE16(usa);
  bool torn = false;
  for (size_t i = 1; i < usaCount; ++i) {
    uint8_t* last = p + i * NTFS_FIXUP_STRIDE - 2;
    if (NtfsLE16(last) != usn)
      torn = true;
    last[0] = usa[2 * i];
    last[1] = usa[2 * i + 1];
  }
  return torn ? TNtfsRecordStatus::Torn : TNtfsRecordStatus::Valid;
}

/// Writes the update sequence array into a record (the inverse of the fix-up,
/// as a writer does before a record goes to disk): the last word of every
/// block is saved in the array and replaced by pUsn. False when the header
/// does not fit. Used by tests to build records.
bool ProtectNtfsRecord(std::span<uint8_t> pRecord, uint16_t pUsn) noexcept;

// ---- attributes ----------------------------------------------------------

/// One attribute record inside a FILE record, checked to lie inside it.
/// Accessors return empty spans / false where the bytes do not fit.
struct TNtfsAttribute {
  uint32_t Type = 0;
  uint32_t Length = 0;
  bool NonResident = false;
  uint8_t NameLength = 0; ///< UTF-16 code units
  uint16_t NameOffset = 0;
  uint16_t Flags = 0; ///< 0x0001 compressed, 0x4000 encrypted, 0x8000 sparse
  uint16_t AttributeId = 0;
  std::span<const uint8_t> Bytes; ///< the whole attribute record (Length bytes)

  /// The attribute of pLength bytes at p, whose length the caller checked.
  void ReadHeader(const uint8_t* p, uint32_t pLength) noexcept {
    Type = NtfsLE32(p);
    Length = pLength;
    NonResident = p[8] != 0;
    NameLength = p[9];
    NameOffset = NtfsLE16(p + 0x0A);
    Flags = NtfsLE16(p + 0x0C);
    AttributeId = NtfsLE16(p + 0x0E);
    Bytes = std::span<const uint8_t>(p, pLength);
  }
  /// The name as little-endian UTF-16 bytes (2 * NameLength); empty when the
  /// attribute is unnamed or the name lies outside the attribute.
  std::span<const uint8_t> NameBytes() const noexcept;
  /// True when the name lies inside the attribute (or there is none).
  bool NameFits() const noexcept;
  /// Compares the name with an ASCII text, code unit by code unit, the whole
  /// name (pPrefix false) or only its first strlen(pAscii) units (pPrefix
  /// true: false when the name is shorter).
  bool NameEquals(const char* pAscii, bool pPrefix = false) const noexcept;

  /// Resident only: the value (0x10 length, 0x14 offset). Empty span with
  /// false when non-resident or the value lies outside the attribute.
  /// Inline: the fill asks it of several attributes of every record.
  bool ResidentValue(std::span<const uint8_t>& pValue) const noexcept {
    pValue = {};
    if (NonResident || Bytes.size() < ntfs_detail::cMinAttributeLength)
      return false;
    const uint32_t length = NtfsLE32(Bytes.data() + 0x10);
    const uint16_t offset = NtfsLE16(Bytes.data() + 0x14);
    if (!ntfs_detail::Fits(Bytes.size(), offset, length))
      return false;
    pValue = Bytes.subspan(offset, length);
    return true;
  }

  /// Non-resident header fields. Each returns false when the attribute is
  /// resident or too short for the field.
  bool LowestVcn(int64_t& pVcn) const noexcept;        // 0x10
  bool HighestVcn(int64_t& pVcn) const noexcept;       // 0x18
  bool CompressionUnit(uint8_t& pUnit) const noexcept; // 0x22
  bool AllocatedSize(int64_t& pSize) const noexcept;   // 0x28
  bool DataSize(int64_t& pSize) const noexcept;        // 0x30
  bool InitializedSize(int64_t& pSize) const noexcept; // 0x38
  bool CompressedSize(int64_t& pSize) const noexcept;  // 0x40, needs Length >= 0x48
  /// The mapping pairs (0x20 offset), up to the end of the attribute.
  bool MappingPairs(std::span<const uint8_t>& pPairs) const noexcept;
};

/// Walks the attributes of one FILE record (already fixed up). The walk
/// stays inside the first BytesInUse bytes: it requires 0x18 <= length <=
/// what remains (and 0x40 for a non-resident attribute), advances by the full
/// length, and stops at the end marker or at the first attribute that does
/// not fit (then Malformed() is true). Bounded by the record size, so it
/// always ends.
///
///   TNtfsAttributeWalk walk(record);
///   for (TNtfsAttribute a; walk.Next(a);) { ... }
///   if (walk.Malformed()) ...
class TNtfsAttributeWalk {
public:
  /// pRecord: the whole record; the header is read from it. A record whose
  /// header does not fit yields no attribute and Malformed(). Inline, as
  /// Next: the fill makes a walk of every record, whose state then stays in
  /// registers.
  explicit TNtfsAttributeWalk(std::span<const uint8_t> pRecord) noexcept {
    // The record header's size, its attribute offset and bytes in use.
    if (pRecord.size() < 0x30) {
      End(true);
      return;
    }
    const uint16_t attributeOffset = NtfsLE16(pRecord.data() + 0x14);
    const uint32_t bytesInUse = NtfsLE32(pRecord.data() + 0x18);
    if (bytesInUse > pRecord.size() || attributeOffset < ntfs_detail::cMinAttributeLength ||
        attributeOffset >= bytesInUse) {
      End(true);
      return;
    }
    fRecord = pRecord.first(bytesInUse);
    fOffset = attributeOffset;
  }

  /// The next attribute, or false at the end (marker or fault). Inline:
  /// the fill walks every attribute of every record.
  bool Next(TNtfsAttribute& pAttribute) noexcept {
    if (fEnded)
      return false;
    const size_t remaining = fRecord.size() - fOffset;
    if (remaining < 4)
      return End(true); // no end marker
    const uint8_t* p = fRecord.data() + fOffset;
    const uint32_t type = NtfsLE32(p);
    if (type == NTFS_ATTR_END)
      return End(false);
    if (remaining < ntfs_detail::cMinAttributeLength)
      return End(true);
    const uint32_t length = NtfsLE32(p + 4);
    const bool nonResident = p[8] != 0;
    if (length <
            (nonResident ? ntfs_detail::cMinNonResidentLength : ntfs_detail::cMinAttributeLength) ||
        length > remaining)
      return End(true);
    pAttribute.ReadHeader(p, length);
    fOffset += length; // the full length: every step moves forward by at least 0x18
    return true;
  }
  /// True when the walk ended on bytes that are not a valid attribute list.
  bool Malformed() const noexcept { return fMalformed; }

private:
  bool End(bool pMalformed) noexcept {
    fEnded = true;
    fMalformed = pMalformed;
    return false;
  }

  std::span<const uint8_t> fRecord; // limited to BytesInUse
  size_t fOffset = 0;
  bool fEnded = false;
  bool fMalformed = false;
};

/// One entry of an $ATTRIBUTE_LIST value.
struct TNtfsAttributeListEntry {
  uint32_t Type = 0;
  uint16_t Length = 0;
  uint8_t NameLength = 0;
  uint8_t NameOffset = 0;
  int64_t LowestVcn = 0;
  uint64_t FileReference = 0; ///< the record that holds this attribute piece
  uint16_t AttributeId = 0;
  std::span<const uint8_t> NameBytes; ///< UTF-16LE, empty when unnamed
};

/// Decodes an $ATTRIBUTE_LIST value. Returns false (with the entries decoded
/// up to the fault) when an entry is shorter than 0x1A bytes, runs past the
/// value or has a name outside it; a zero length ends the list.
bool DecodeNtfsAttributeList(std::span<const uint8_t> pValue,
                             std::vector<TNtfsAttributeListEntry>& pEntries);

// ---- run lists -----------------------------------------------------------

/// One extent of a non-resident attribute: Length clusters from Vcn, stored
/// at Lcn (-1 for a sparse hole, which has no clusters on disk).
struct TNtfsExtent {
  int64_t Vcn = 0;
  int64_t Lcn = 0;
  int64_t Length = 0;
  bool IsSparse() const noexcept { return Lcn < 0; }
};

/// Result of decoding mapping pairs.
enum class TNtfsRunListStatus : uint8_t {
  Ok,
  Truncated,   ///< a pair runs past the bytes, or no terminating 0 byte
  BadHeader,   ///< a length or offset field wider than 8 bytes, or a zero-length run
  OutOfVolume, ///< an extent lies (partly) before cluster 0 or past pTotalClusters
  Overflow,    ///< VCN or LCN arithmetic overflowed
};

/// Decodes mapping pairs into extents appended to pExtents, the first at
/// pStartVcn. Each extent's clusters must lie in [0, pTotalClusters) (pass
/// INT64_MAX when the volume size is unknown); sparse runs are kept with Lcn
/// -1. On a fault the extents decoded before it stay appended.
TNtfsRunListStatus DecodeNtfsRunList(std::span<const uint8_t> pPairs, int64_t pStartVcn,
                                     int64_t pTotalClusters, std::vector<TNtfsExtent>& pExtents);

/// Encodes extents as mapping pairs (for tests and test images). Sparse
/// extents are written without an offset. Ends with the 0 byte.
std::vector<uint8_t> EncodeNtfsRunList(std::span<const TNtfsExtent> pExtents);

// ---- LZNT1 compression ---------------------------------------------------

/// The bytes of uncompressed data one LZNT1 chunk stands for.
inline constexpr size_t NTFS_LZNT1_CHUNK_SIZE = 4096;

/// Result of decompressing one compression unit.
enum class TNtfsLznt1Status : uint8_t {
  Ok,
  Truncated, ///< a chunk or a copy token runs past the input
  BadChunk,  ///< an uncompressed chunk longer than 4096 bytes, or a chunk
             ///< that starts where less than its 4096 bytes of output remain
  BadToken,  ///< a copy reaches back before its chunk's start or past its end
};

/// Decompresses the LZNT1 data of one compression unit (the clusters NTFS
/// stores for it) into pOutput (the unit's size). The input is a sequence of
/// chunks, each a 16-bit header (bits 0-11: the chunk's bytes after the
/// header minus 1; bit 15: compressed) and its data, until a zero header or
/// the end of the input; every chunk stands for the next 4096 bytes of
/// output, and what a chunk leaves of them, like everything after the last
/// chunk, is zeros. A compressed chunk is groups of a flag byte and eight
/// items (a literal byte for a 0 bit, for a 1 bit a 16-bit copy token whose
/// split between back distance and length widens the distance as the
/// chunk's output grows: 4 bits up to 16 bytes of output, 12 bits at 2048
/// and beyond). pWritten receives the bytes the chunks produced (the rest
/// of pOutput is zeroed all the same). On a fault pOutput holds what was
/// decoded up to it and zeros after it. Never reads or writes outside the
/// spans.
TNtfsLznt1Status DecompressNtfsLznt1(std::span<const uint8_t> pInput, std::span<uint8_t> pOutput,
                                     size_t& pWritten) noexcept;

/// Compresses pData as LZNT1 chunks (ended by a zero header when they end
/// before pCapacity bytes), the way NTFS stores one compression unit: a
/// chunk that does not shrink is stored uncompressed. A simple greedy
/// encoder, for tests and fuzzing; empty when the result would not fit in
/// pCapacity bytes.
std::vector<uint8_t> CompressNtfsLznt1(std::span<const uint8_t> pData, size_t pCapacity);

} // namespace norvane
