// The FILE record checks, the attribute walk that fills a multi-name record,
// the merge of extension records and the item-record operations.
#include "ntfs/MftRecords.h"

#include "foundation/IOFilesMetadata.h"
#include "foundation/PathRules.h"
#include "ntfs/NtfsInterfaces.h"
#include "platform/NtfsLayout.h"
#include "shell/ShellTypes.h"
#include "sources/filesystem/HierarchicalEnumerator.h"

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norvane {

namespace {

// Offsets inside the resident values the parser reads.
constexpr size_t cSiCreation = 0x00;
constexpr size_t cSiLastWrite = 0x08;
constexpr size_t cSiLastAccess = 0x18;
constexpr size_t cSiAttributes = 0x20;
constexpr size_t cSiMinLength = 0x24;

constexpr size_t cFnParent = 0x00;
constexpr size_t cFnFlags = 0x38;
constexpr size_t cFnNameLength = 0x40;
constexpr size_t cFnNamespace = 0x41;
constexpr size_t cFnName = 0x42;

constexpr size_t cReparseMinLength = 4;

int64_t ReadTime(const uint8_t* p) noexcept {
  return static_cast<int64_t>(NtfsLE64(p));
}

/// Writes pCodePoint (below 0x110000) as UTF-8 at pOut; the end.
char* WriteUtf8(char* pOut, uint32_t pCodePoint) noexcept {
  if (pCodePoint < 0x80) {
    *pOut++ = static_cast<char>(pCodePoint);
  } else if (pCodePoint < 0x800) {
    *pOut++ = static_cast<char>(0xC0 | (pCodePoint >> 6));
    *pOut++ = static_cast<char>(0x80 | (pCodePoint & 0x3F));
  } else if (pCodePoint < 0x10000) {
    *pOut++ = static_cast<char>(0xE0 | (pCodePoint >> 12));
    *pOut++ = static_cast<char>(0x80 | ((pCodePoint >> 6) & 0x3F));
    *pOut++ = static_cast<char>(0x80 | (pCodePoint & 0x3F));
  } else {
    *pOut++ = static_cast<char>(0xF0 | (pCodePoint >> 18));
    *pOut++ = static_cast<char>(0x80 | ((pCodePoint >> 12) & 0x3F));
    *pOut++ = static_cast<char>(0x80 | ((pCodePoint >> 6) & 0x3F));
    *pOut++ = static_cast<char>(0x80 | (pCodePoint & 0x3F));
  }
  return pOut;
}

} // namespace

// ---------------------------------------------------------------------------
// Names

#if defined(__SSE2__)
namespace {

/// The eight units at pUnits are all below 0x80 (each its own UTF-8 byte).
inline bool EightAscii(const uint8_t* pUnits, __m128i& pLoaded) noexcept {
  pLoaded = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pUnits));
  const __m128i high = _mm_and_si128(pLoaded, _mm_set1_epi16(static_cast<short>(0xFF80)));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF;
}

/// Writes the eight ASCII units loaded as their eight bytes at pOut.
inline void StoreEight(char* pOut, __m128i pLoaded) noexcept {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(pOut), _mm_packus_epi16(pLoaded, pLoaded));
}

/// The sixteen units at pUnits, all below 0x80, packed into their sixteen
/// bytes; false when a unit is not ASCII.
inline bool SixteenAscii(const uint8_t* pUnits, __m128i& pPacked) noexcept {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pUnits));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pUnits + 16));
  const __m128i above =
      _mm_and_si128(_mm_or_si128(low, high), _mm_set1_epi16(static_cast<short>(0xFF80)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(above, _mm_setzero_si128())) != 0xFFFF)
    return false;
  pPacked = _mm_packus_epi16(low, high);
  return true;
}

/// The bytes of pPacked that may make a name need escaping ('/', '%', NUL:
/// ForeignNameNeedsEscape), as a mask.
inline __m128i SpecialBytes(__m128i pPacked) noexcept {
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(pPacked, _mm_set1_epi8('/')),
                                   _mm_cmpeq_epi8(pPacked, _mm_set1_epi8('%'))),
                      _mm_cmpeq_epi8(pPacked, _mm_setzero_si128()));
}

/// Decodes a name of at least eight units that is all ASCII (most names
/// are) in one pass, sixteen units at a time, the last eight overlapping
/// the block before them; false when a unit is not ASCII (pOut then holds
/// part of the name: the caller decodes it anew). pPlain: the name holds
/// none of '/', '%' and NUL. Inline: the parse decodes a name of every
/// record, and the call was a fifth of the decode.
[[gnu::always_inline]] inline bool DecodeAsciiName(const uint8_t* pBytes, size_t pCodeUnits,
                                                   std::string& pOut, bool& pPlain) {
  pOut.resize(pCodeUnits);
  char* const out = pOut.data();
  __m128i special = _mm_setzero_si128();
  __m128i packed;
  size_t i = 0;
  for (; i + 16 <= pCodeUnits; i += 16) {
    if (!SixteenAscii(pBytes + 2 * i, packed))
      return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
    special = _mm_or_si128(special, SpecialBytes(packed));
  }
  __m128i block;
  if (i + 8 <= pCodeUnits) {
    if (!EightAscii(pBytes + 2 * i, block))
      return false;
    packed = _mm_packus_epi16(block, block);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), packed);
    special = _mm_or_si128(special, SpecialBytes(packed));
    i += 8;
  }
  if (i < pCodeUnits) {
    if (!EightAscii(pBytes + 2 * (pCodeUnits - 8), block))
      return false;
    packed = _mm_packus_epi16(block, block);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + pCodeUnits - 8), packed);
    special = _mm_or_si128(special, SpecialBytes(packed));
  }
  pPlain = _mm_movemask_epi8(special) == 0;
  return true;
}

} // namespace
#endif

namespace {

/// DecodeUtf16LeName; true when the name surely needs no escaping (an ASCII
/// name of eight units or more without '/', '%' and NUL), false when that
/// is to be checked.
bool DecodeName(const uint8_t* pBytes, size_t pCodeUnits, std::string& pOut) {
#if defined(__SSE2__)
  bool plain = false;
  if (pCodeUnits >= 8 && DecodeAsciiName(pBytes, pCodeUnits, pOut, plain))
    return plain;
#endif
  DecodeUtf16LeName(pBytes, pCodeUnits, pOut);
  return false;
}

} // namespace

void DecodeUtf16LeName(const uint8_t* pBytes, size_t pCodeUnits, std::string& pOut) {
#if defined(__SSE2__)
  bool plain = false;
  if (pCodeUnits >= 8 && DecodeAsciiName(pBytes, pCodeUnits, pOut, plain))
    return;
#endif
  // A code unit takes at most three bytes (a pair's four come from two
  // units): the name is written into room made once, then cut to its length.
  pOut.resize(3 * pCodeUnits);
  char* const start = pOut.data();
  char* out = start;
  size_t i = 0;
  while (i < pCodeUnits) {
    // Most names are ASCII: eight units at a time while all eight are (a
    // unit below 0x80 is its own byte), then four.
#if defined(__SSE2__)
    __m128i block;
    if (i + 8 <= pCodeUnits && EightAscii(pBytes + 2 * i, block)) {
      StoreEight(out, block);
      out += 8;
      i += 8;
      continue;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
      if (i + 4 <= pCodeUnits) {
        uint64_t four;
        std::memcpy(&four, pBytes + 2 * i, sizeof(four));
        if ((four & 0xFF80FF80FF80FF80ull) == 0) {
          out[0] = static_cast<char>(four);
          out[1] = static_cast<char>(four >> 16);
          out[2] = static_cast<char>(four >> 32);
          out[3] = static_cast<char>(four >> 48);
          out += 4;
          i += 4;
          continue;
        }
      }
    }
    const uint16_t unit = NtfsLE16(pBytes + 2 * i);
    ++i;
    uint32_t codePoint = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i < pCodeUnits) {
      const uint16_t low = NtfsLE16(pBytes + 2 * i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        codePoint = 0x10000u + ((uint32_t{unit} - 0xD800u) << 10) + (uint32_t{low} - 0xDC00u);
        ++i;
      }
    }
    // An unpaired surrogate keeps its own three-byte form (WTF-8).
    out = WriteUtf8(out, codePoint);
  }
  pOut.resize(static_cast<size_t>(out - start));
}

// ---------------------------------------------------------------------------
// Header views

std::span<uint8_t>
MULTI_SECTOR_HEADER::GetUpdateSequenceArray(std::span<uint8_t> pRecord) const noexcept {
  const size_t offset = UsaOffset;
  const size_t bytes = size_t{UsaCount} * 2;
  if (offset > pRecord.size() || bytes > pRecord.size() - offset)
    return {};
  return pRecord.subspan(offset, bytes);
}

bool FILE_RECORD_HEADER::Read(std::span<const uint8_t> pRecord,
                              FILE_RECORD_HEADER& pHeader) noexcept {
  if (pRecord.size() < cSize)
    return false;
  const uint8_t* p = pRecord.data();
  FILE_RECORD_HEADER header;
  std::memcpy(header.MultiSectorHeader.RecordType.data(), p, 4);
  header.MultiSectorHeader.UsaOffset = NtfsLE16(p + 0x04);
  header.MultiSectorHeader.UsaCount = NtfsLE16(p + 0x06);
  header.Usn = NtfsLE64(p + 0x08);
  header.SequenceNumber = NtfsLE16(p + 0x10);
  header.LinkCount = NtfsLE16(p + 0x12);
  header.AttributeOffset = NtfsLE16(p + 0x14);
  header.Flags = NtfsLE16(p + 0x16);
  header.BytesInUse = NtfsLE32(p + 0x18);
  header.BytesAllocated = NtfsLE32(p + 0x1C);
  header.BaseFileRecord = NtfsLE32(p + 0x20);
  pHeader = header;
  return true;
}

bool FILE_RECORD_HEADER::IsExistingFileRecord(std::span<const uint8_t> pRecord) noexcept {
  FILE_RECORD_HEADER header;
  return Read(pRecord, header) && header.IsExistingFileRecord();
}

bool FILE_RECORD_HEADER::HasStandardAttribute(std::span<const uint8_t> pRecord) noexcept {
  FILE_RECORD_HEADER header;
  uint32_t type = 0;
  return Read(pRecord, header) && NtfsReadLE32(pRecord, header.AttributeOffset, type) &&
         type == cMftTypeStandardInformation;
}

bool FILE_RECORD_HEADER::FixupMFT(std::span<uint8_t> pRecord) noexcept {
  // One fix-up for every reader of raw records (the full scan uses it too).
  return ApplyNtfsFixup(pRecord) == TNtfsRecordStatus::Valid;
}

// ---------------------------------------------------------------------------
// Extents

int64_t TDataRuns::GetTotalLength() const noexcept {
  int64_t total = 0;
  for (const auto& run : Runs)
    total += run.second;
  return total;
}

// ---------------------------------------------------------------------------
// Item records

void TMftItemData::AssignFromObject(IHierarchicalEnumerator& pEnumerator, int64_t pRecordNumber,
                                    int64_t pParentRecordNumber) {
  auto& common = MftHardlinkData.MftCommonHardlinkData;
  auto& unique = MftHardlinkData.MftUniqueHardlinkData;
  const int64_t creation = pEnumerator.GetPlainValue(MetaDataColumn(TViewType::vt_CreationDate));
  common.CreationDate = TVellFileTime(creation == cNoPlainValue ? 0 : creation);
  common.LastChangeDate = pEnumerator.GetLastChangeDate();
  common.LastAccessDate = pEnumerator.GetLastAccessDate();
  common.MftRecordNumber = pRecordNumber;
  common.Attributes = pEnumerator.GetAttributes();
  unique.ParentFRN = pParentRecordNumber;
  unique.Name = pEnumerator.GetObjectName();
  unique.DOSName = false;
  MftFileSizeData.Size = pEnumerator.GetSize();
  MftFileSizeData.SizeOnDisk = pEnumerator.GetAllocated();
  MftFileSizeData.ADSSizeOnDisk = cMftNotComputed;
  NumberOfHardlinks = -1;
}

namespace {

// Sizes of one file add up over its streams. Each is below 2^63 (larger ones
// are refused as damage), so only damaged fields could make a sum pass
// INT64_MAX: it stays there rather than wrap to a negative size.
int64_t AddSize(int64_t pSum, int64_t pSize) noexcept {
  int64_t result;
  return __builtin_add_overflow(pSum, pSize, &result) ? INT64_MAX : result;
}

// Handles one $DATA attribute (resident or not) of a record being parsed.
// A copy: the header reads below that are not inline take its address, which
// would keep every attribute of the walk in memory instead of registers.
void ProcessDataAttribute(const TNtfsAttribute pAttribute, TMultiMftItemData& pItem) {
  auto& attributes = pItem.MftCommonHardlinkData.Attributes;
  auto& sizes = pItem.MftFileSizeData;
  const bool named = pAttribute.NameLength != 0;
  if ((attributes & cMftAttributeDirectory) != 0)
    return;
  if (named) {
    if (!pAttribute.NameFits()) {
      pItem.MalformedRecord = true;
      return;
    }
    if (pAttribute.NameEquals("Win32App_1", true) ||
        pAttribute.NameEquals("${3D0CE612-FDEE-43f7-8ACA-957BEC0CCBA0}.SyncRootIdentity", true))
      return;
  }
  if (!pAttribute.NonResident) {
    std::span<const uint8_t> value;
    if (named) {
      attributes |= cMftAttributeAlternateDataStreams;
    } else if (pAttribute.ResidentValue(value)) {
      sizes.Size = AddSize(sizes.Size, static_cast<int64_t>(value.size()));
      sizes.SizeOnDisk = 0;
    } else {
      pItem.MalformedRecord = true;
    }
    return;
  }

  // The sizes of a non-resident stream are valid only in its piece that
  // starts at VCN 0; later pieces (in extension records) repeat stale values.
  int64_t lowestVcn = -1;
  const bool sizesValid = pAttribute.LowestVcn(lowestVcn) && lowestVcn == 0;
  int64_t allocated = 0;
  int64_t dataSize = 0;
  int64_t compressed = 0;
  uint8_t compressionUnit = 0;
  if (sizesValid && !(pAttribute.AllocatedSize(allocated) && pAttribute.DataSize(dataSize) &&
                      pAttribute.CompressionUnit(compressionUnit))) {
    pItem.MalformedRecord = true;
    return;
  }
  // A compressed or sparse stream whose header lacks the compressed size
  // counts its allocation instead.
  if (compressionUnit != 0 && !pAttribute.CompressedSize(compressed))
    compressed = allocated;
  // The fields are unsigned on disk and no stream comes near 2^63 bytes: a
  // value with the top bit set is damage, which read as signed would give a
  // negative size.
  if (allocated < 0 || dataSize < 0 || compressed < 0) {
    pItem.MalformedRecord = true;
    return;
  }

  if (named) {
    if (pAttribute.NameEquals("WofCompressedData", true)) {
      attributes |= cMftAttributeCompressed;
      if (!sizesValid)
        return;
      if (sizes.SizeOnDisk == 0)
        sizes.SizeOnDisk = allocated;
      else
        sizes.ADSSizeOnDisk = AddSize(sizes.ADSSizeOnDisk, allocated);
      return;
    }
    attributes |= cMftAttributeAlternateDataStreams;
    if (sizesValid)
      sizes.ADSSizeOnDisk =
          AddSize(sizes.ADSSizeOnDisk, compressionUnit != 0 ? compressed : allocated);
    return;
  }
  if (!sizesValid)
    return;
  sizes.Size = AddSize(sizes.Size, dataSize);
  if (compressionUnit != 0)
    sizes.SizeOnDisk = AddSize(sizes.SizeOnDisk, compressed);
  else if ((attributes & cMftAttributeCompressed) == 0)
    sizes.SizeOnDisk = AddSize(sizes.SizeOnDisk, allocated);
}

} // namespace

bool TMultiMftItemData::ProcessFileRecord(std::span<const uint8_t> pRecord, int64_t pRecordNumber,
                                          bool pSkipDosNames) {
  MftCommonHardlinkData.MftRecordNumber = pRecordNumber;
  // The attribute walk of TNtfsAttributeWalk, checks and order alike, on
  // plain offsets: the fill walks every attribute of every record, and the
  // walk's attribute views (filled for every one, most never looked at)
  // were most of its work.
  const uint8_t* const base = pRecord.data();
  if (pRecord.size() < 0x30) {
    MalformedRecord = true;
    return false;
  }
  const size_t attributeOffset = NtfsLE16(base + 0x14);
  const size_t bytesInUse = NtfsLE32(base + 0x18);
  if (bytesInUse > pRecord.size() || attributeOffset < ntfs_detail::cMinAttributeLength ||
      attributeOffset >= bytesInUse) {
    MalformedRecord = true;
    return false;
  }
  bool handled = false;
  size_t offset = attributeOffset;
  for (;;) {
    const size_t remaining = bytesInUse - offset;
    const uint8_t* const p = base + offset;
    if (remaining < ntfs_detail::cMinAttributeLength) {
      // Room for the end marker only (the last step of most records); less
      // than that, or another type, is no attribute.
      if (remaining < 4 || NtfsLE32(p) != cMftTypeEnd)
        MalformedRecord = true;
      break;
    }
    const uint32_t type = NtfsLE32(p);
    if (type == cMftTypeEnd)
      break;
    const uint32_t length = NtfsLE32(p + 4);
    const bool nonResident = p[8] != 0;
    if (length < ntfs_detail::cMinAttributeLength || length > remaining ||
        (nonResident && length < ntfs_detail::cMinNonResidentLength)) {
      MalformedRecord = true;
      break;
    }
    offset += length; // at least cMinAttributeLength: the walk always ends
    if (type > cMftTypeReparsePoint)
      break;
    // A resident value inside its attribute (TNtfsAttribute::ResidentValue);
    // read only by the types that have one.
    const uint32_t valueLength = NtfsLE32(p + 0x10);
    const uint32_t valueOffset = NtfsLE16(p + 0x14);
    const auto valueFits = [&] {
      return !nonResident && valueOffset <= length && valueLength <= length - valueOffset;
    };
    const uint8_t* const value = p + valueOffset;
    switch (type) {
    case cMftTypeStandardInformation: {
      handled = true;
      if (!valueFits() || valueLength < cSiMinLength) {
        MalformedRecord = true;
        break;
      }
      MftCommonHardlinkData.CreationDate = TVellFileTime(ReadTime(value + cSiCreation));
      MftCommonHardlinkData.LastChangeDate = TVellFileTime(ReadTime(value + cSiLastWrite));
      MftCommonHardlinkData.LastAccessDate = TVellFileTime(ReadTime(value + cSiLastAccess));
      const uint32_t fileAttributes = NtfsLE32(value + cSiAttributes);
      MftCommonHardlinkData.Attributes =
          fileAttributes == 0xFFFFFFFFu ? cUnknownAttributes : fileAttributes;
      MftEntryAttributes.Include(cMftTypeStandardInformation);
      break;
    }
    case cMftTypeAttributeList:
      handled = true;
      MftEntryAttributes.Include(cMftTypeAttributeList);
      break;
    case cMftTypeFileName: {
      handled = true;
      if (!valueFits() || valueLength < cFnName) {
        MalformedRecord = true;
        break;
      }
      const size_t nameLength = value[cFnNameLength];
      const uint8_t nameSpace = value[cFnNamespace];
      if (valueLength - cFnName < 2 * nameLength) {
        MalformedRecord = true;
        break;
      }
      if (pSkipDosNames && nameSpace == cMftNamespaceDos)
        break;
      const uint64_t parentReference = NtfsLE64(value + cFnParent);
      const int64_t parent =
          parentReference == ~uint64_t{0} ? -1 : NtfsRecordNumberOf(parentReference);
      const bool isDos = nameSpace == cMftNamespaceDos;
      size_t slot = static_cast<size_t>(NumberOfHardlinks);
      if (!pSkipDosNames && NumberOfHardlinks > 0 && MftUniqueHardlinkData[slot - 1].DOSName) {
        --slot; // a DOS name gives way to the long name that follows it
      } else {
        if (slot >= MftUniqueHardlinkData.size())
          MftUniqueHardlinkData.resize(MftUniqueHardlinkData.size() + 32);
        ++NumberOfHardlinks;
      }
      TMftUniqueHardlinkData& entry = MftUniqueHardlinkData[slot];
      entry.ParentFRN = parent;
      entry.DOSName = isDos;
      const bool plain = DecodeName(value + cFnName, nameLength, entry.Name);
      // A crafted volume may name a file "../../x" or "a\0b": it enters the
      // index escaped, so that no path built from it leaves its folder. The
      // root folder's own name "." stays: no path is built from it. A long
      // ASCII name without '/', '%' and NUL (most names) needs no look.
      if (!plain && (pRecordNumber != kRootFolderRecordNumber || parent != kRootFolderRecordNumber))
        EscapeForeignName(entry.Name);
      if ((NtfsLE32(value + cFnFlags) & cMftFileNameDirectoryFlag) != 0)
        MftCommonHardlinkData.Attributes |= cMftAttributeDirectory;
      MftEntryAttributes.Include(cMftTypeFileName);
      break;
    }
    case cMftTypeData: {
      handled = true;
      MftEntryAttributes.Include(cMftTypeData);
      if (!nonResident && p[9] == 0) {
        // The unnamed resident stream of a small file, as
        // ProcessDataAttribute counts it: its value's bytes, none on disk.
        if ((MftCommonHardlinkData.Attributes & cMftAttributeDirectory) != 0)
          break;
        if (!valueFits()) {
          MalformedRecord = true;
          break;
        }
        MftFileSizeData.Size = AddSize(MftFileSizeData.Size, valueLength);
        MftFileSizeData.SizeOnDisk = 0;
        break;
      }
      TNtfsAttribute attribute;
      attribute.ReadHeader(p, length);
      ProcessDataAttribute(attribute, *this);
      break;
    }
    case cMftTypeReparsePoint:
      handled = true;
      if (!valueFits() || valueLength < cReparseMinLength) {
        // A non-resident reparse point is legal but carries no tag here.
        if (!nonResident)
          MalformedRecord = true;
        break;
      }
      if (IsCloudReparseTag(NtfsLE32(value)))
        MftCommonHardlinkData.Attributes |= cMftAttributeRecallOnDataAccess;
      break;
    default:
      break;
    }
  }
  return handled;
}

void TMultiMftItemData::AssignMftAttributeData(const TMultiMftItemData& pOther,
                                               uint32_t pTypeCode) {
  switch (pTypeCode) {
  case cMftTypeStandardInformation:
    MftCommonHardlinkData.CreationDate = pOther.MftCommonHardlinkData.CreationDate;
    MftCommonHardlinkData.LastChangeDate = pOther.MftCommonHardlinkData.LastChangeDate;
    MftCommonHardlinkData.LastAccessDate = pOther.MftCommonHardlinkData.LastAccessDate;
    break;
  case cMftTypeFileName: {
    // This record's array holds only its valid names before the append.
    MftUniqueHardlinkData.resize(
        static_cast<size_t>(NumberOfHardlinks < 0 ? 0 : NumberOfHardlinks));
    const auto names = pOther.Names();
    MftUniqueHardlinkData.insert(MftUniqueHardlinkData.end(), names.begin(), names.end());
    MftCommonHardlinkData.MftRecordNumber = pOther.MftCommonHardlinkData.MftRecordNumber;
    break;
  }
  case cMftTypeData:
    if (pOther.MftFileSizeData.Size > 0)
      MftFileSizeData.Size = pOther.MftFileSizeData.Size;
    if (pOther.MftFileSizeData.SizeOnDisk > 0)
      MftFileSizeData.SizeOnDisk = pOther.MftFileSizeData.SizeOnDisk;
    if (pOther.MftFileSizeData.ADSSizeOnDisk > 0)
      MftFileSizeData.ADSSizeOnDisk = pOther.MftFileSizeData.ADSSizeOnDisk;
    break;
  default:
    break;
  }
  MftCommonHardlinkData.Attributes =
      (MftCommonHardlinkData.Attributes | pOther.MftCommonHardlinkData.Attributes) & 0x7FFFFFFFu;
  MftEntryAttributes.Include(pTypeCode);
  MalformedRecord = MalformedRecord || pOther.MalformedRecord;
}

void TMultiMftItemData::GetItemEntry(int pIndex, TMftItemData& pItem) const {
  if (pIndex < 0 || pIndex >= NumberOfHardlinks ||
      static_cast<size_t>(pIndex) >= MftUniqueHardlinkData.size())
    return;
  pItem.MftHardlinkData.MftCommonHardlinkData = MftCommonHardlinkData;
  pItem.MftHardlinkData.MftUniqueHardlinkData = MftUniqueHardlinkData[static_cast<size_t>(pIndex)];
  pItem.MftFileSizeData = MftFileSizeData;
  pItem.NumberOfHardlinks = NumberOfHardlinks;
}

void TMultiMftItemData::TakeItemEntry(int pIndex, TMftItemData& pItem) {
  if (pIndex < 0 || pIndex >= NumberOfHardlinks ||
      static_cast<size_t>(pIndex) >= MftUniqueHardlinkData.size())
    return;
  TMftUniqueHardlinkData& name = MftUniqueHardlinkData[static_cast<size_t>(pIndex)];
  TMftUniqueHardlinkData& taken = pItem.MftHardlinkData.MftUniqueHardlinkData;
  pItem.MftHardlinkData.MftCommonHardlinkData = MftCommonHardlinkData;
  taken.ParentFRN = name.ParentFRN;
  taken.DOSName = name.DOSName;
  taken.Name.swap(name.Name);
  pItem.MftFileSizeData = MftFileSizeData;
  pItem.NumberOfHardlinks = NumberOfHardlinks;
}

int TMultiMftItemData::GetFirstNonDOSNamePosition() const noexcept {
  const auto names = Names();
  for (size_t i = 0; i < names.size() && !names[i].Name.empty(); ++i)
    if (!names[i].DOSName)
      return static_cast<int>(i);
  return 0;
}

} // namespace norvane
