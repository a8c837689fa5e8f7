// The entry arena of the index tables: record encoding and chunk management.
//
// Record layout (varints are LEB128, signed values zigzag-coded):
//   varint  name length << 1 | DOSName
//   bytes   name (UTF-8)
//   2 bytes flags (little-endian), the shape of what follows:
//           bits 0-2   attributes: one of the arena's seven common values,
//                      or 7 = a varint follows
//           bits 3-4   CreationDate: LastChangeDate, or a varint follows of
//                      how much earlier (1) or later (2) it is
//           bit  5     LastAccessDate equals LastChangeDate (else a varint
//                      of the difference follows)
//           bits 6-7   SizeOnDisk: 0, Size rounded up to 4 KB, Size, or a
//                      varint of SizeOnDisk − Size follows
//           bits 8-9   ADSSizeOnDisk: not computed, 0, or a varint follows
//           bit  10    NumberOfHardlinks is 1 (else a varint follows)
//           bits 11-12 Size: 0, a varint of it, or a varint of its
//                      complement (negative)
//           bits 13-15 bytes of LastChangeDate's offset, less one
//   [varint] Attributes
//   varint  MftRecordNumber − ParentFRN (a file table's record: its parent is
//           the key of the list that holds it and is not stored), or
//           MftRecordNumber, ParentFRN − MftRecordNumber (a folder's)
//   1-8 bytes LastChangeDate − cDateBase (little-endian, only the bytes the
//           value needs)
//   [varint] CreationDate's distance, LastAccessDate − LastChangeDate
//   [varint] Size, SizeOnDisk − Size, ADSSizeOnDisk, NumberOfHardlinks
// Differences are taken modulo 2^64, so every value round-trips exactly; the
// common cases (equal dates, sizes rounded to a cluster, no streams, one
// link, the usual attributes) cost a flag bit and no byte.
#include "ntfs/detail/IndexArena.h"

#include "ntfs/IndexTables.h"
#include "ntfs/detail/StorageChunks.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace norvane::detail {

namespace {

// Worst case of everything but the name: the name length, the flags, nine
// varints of at most 10 bytes and the 8 bytes of the date.
constexpr size_t cMaxFixedPart = 3 + 2 + 9 * 10 + 8;

// Dates are stored as their distance from 2020-01-01, in the bytes it needs:
// dates within a century of it take 7 bytes rather than 8, those within five
// months 6.
constexpr int64_t cDateBase = 132223104000000000;
constexpr int64_t cClusterRounding = 4096;

namespace flags {
constexpr unsigned cAttributesShift = 0;
constexpr uint16_t cAttributesMask = 0x7;
constexpr uint16_t cAttributesFollow = 0x7;
constexpr unsigned cCreationShift = 3;
enum : uint16_t { cCreationIsChange, cCreationEarlier, cCreationLater };
constexpr uint16_t cAccessIsChange = 1u << 5;
constexpr unsigned cSizeOnDiskShift = 6;
enum : uint16_t { cSodZero, cSodRounded, cSodSize, cSodFollows };
constexpr unsigned cStreamsShift = 8;
enum : uint16_t { cStreamsNotComputed, cStreamsZero, cStreamsFollow };
constexpr uint16_t cOneLink = 1u << 10;
constexpr unsigned cSizeShift = 11;
enum : uint16_t { cSizeZero, cSizePositive, cSizeNegative };
constexpr unsigned cDateBytesShift = 13;
} // namespace flags

inline uint64_t ZigZag(int64_t pValue) noexcept {
  return (static_cast<uint64_t>(pValue) << 1) ^ static_cast<uint64_t>(pValue >> 63);
}
inline int64_t UnZigZag(uint64_t pValue) noexcept {
  return static_cast<int64_t>((pValue >> 1) ^ (~(pValue & 1) + 1));
}
inline int64_t Difference(int64_t pA, int64_t pB) noexcept {
  return static_cast<int64_t>(static_cast<uint64_t>(pA) - static_cast<uint64_t>(pB));
}
inline int64_t Sum(int64_t pA, int64_t pB) noexcept {
  return static_cast<int64_t>(static_cast<uint64_t>(pA) + static_cast<uint64_t>(pB));
}
/// pSize rounded up to a whole cluster of 4 KB (modulo 2^64, as the reader
/// computes it).
inline int64_t RoundedToCluster(int64_t pSize) noexcept {
  return static_cast<int64_t>((static_cast<uint64_t>(pSize) + (cClusterRounding - 1)) &
                              ~static_cast<uint64_t>(cClusterRounding - 1));
}

inline uint8_t* WriteVarint(uint8_t* pPos, uint64_t pValue) noexcept {
  while (pValue >= 0x80) {
    *pPos++ = static_cast<uint8_t>(pValue | 0x80);
    pValue >>= 7;
  }
  *pPos++ = static_cast<uint8_t>(pValue);
  return pPos;
}

void CheckName(std::string_view pName) {
  if (pName.size() > TEntryArena::cMaxNameLength)
    throw EArgumentException("The name is too long for the index");
}

} // namespace

/// The fields of one record, as Encode takes them.
struct TRecordFields {
  std::string_view Name;
  bool DOSName;
  TAttributes Attributes;
  int64_t MftRecordNumber;
  int64_t ParentFRN;
  int64_t CreationDate;
  int64_t LastChangeDate;
  int64_t LastAccessDate;
  int64_t Size;
  int64_t SizeOnDisk;
  int64_t ADSSizeOnDisk;
  int32_t NumberOfHardlinks;
};

uint8_t* TEntryArena::Encode(uint8_t* p, const TRecordFields& f) noexcept {
  using namespace flags;
  p = WriteVarint(p, (static_cast<uint64_t>(f.Name.size()) << 1) | (f.DOSName ? 1 : 0));
  std::memcpy(p, f.Name.data(), f.Name.size());
  p += f.Name.size();
  uint8_t* const flagBytes = p;
  p += 2;

  const uint16_t attributeCode = AttributeCode(f.Attributes);
  uint16_t shape = static_cast<uint16_t>(attributeCode << cAttributesShift);
  if (attributeCode == cAttributesFollow)
    p = WriteVarint(p, f.Attributes);

  if (fParent == TParent::FromList) {
    p = WriteVarint(p, ZigZag(Difference(f.MftRecordNumber, f.ParentFRN)));
  } else {
    p = WriteVarint(p, ZigZag(f.MftRecordNumber));
    p = WriteVarint(p, ZigZag(Difference(f.ParentFRN, f.MftRecordNumber)));
  }

  const uint64_t change = ZigZag(Difference(f.LastChangeDate, cDateBase));
  const unsigned dateBytes = change == 0 ? 1 : (std::bit_width(change) + 7) / 8;
  shape |= static_cast<uint16_t>((dateBytes - 1) << cDateBytesShift);
  for (unsigned i = 0; i < dateBytes; ++i)
    *p++ = static_cast<uint8_t>(change >> (8 * i));
  // Files are mostly created before their last change: the sign goes to
  // the flags, which saves the varint a bit.
  if (const int64_t created = Difference(f.CreationDate, f.LastChangeDate); created == 0) {
    shape |= cCreationIsChange << cCreationShift;
  } else if (created < 0) {
    shape |= cCreationEarlier << cCreationShift;
    p = WriteVarint(p, 0 - static_cast<uint64_t>(created));
  } else {
    shape |= cCreationLater << cCreationShift;
    p = WriteVarint(p, static_cast<uint64_t>(created));
  }
  if (f.LastAccessDate == f.LastChangeDate)
    shape |= cAccessIsChange;
  else
    p = WriteVarint(p, ZigZag(Difference(f.LastAccessDate, f.LastChangeDate)));

  if (f.Size == 0) {
    shape |= cSizeZero << cSizeShift;
  } else if (f.Size > 0) {
    shape |= cSizePositive << cSizeShift;
    p = WriteVarint(p, static_cast<uint64_t>(f.Size));
  } else {
    shape |= cSizeNegative << cSizeShift;
    p = WriteVarint(p, ~static_cast<uint64_t>(f.Size));
  }
  if (f.SizeOnDisk == 0) {
    shape |= cSodZero << cSizeOnDiskShift;
  } else if (f.SizeOnDisk == RoundedToCluster(f.Size)) {
    shape |= cSodRounded << cSizeOnDiskShift;
  } else if (f.SizeOnDisk == f.Size) {
    shape |= cSodSize << cSizeOnDiskShift;
  } else {
    shape |= cSodFollows << cSizeOnDiskShift;
    p = WriteVarint(p, ZigZag(Difference(f.SizeOnDisk, f.Size)));
  }
  if (f.ADSSizeOnDisk == cMftNotComputed) {
    shape |= cStreamsNotComputed << cStreamsShift;
  } else if (f.ADSSizeOnDisk == 0) {
    shape |= cStreamsZero << cStreamsShift;
  } else {
    shape |= cStreamsFollow << cStreamsShift;
    p = WriteVarint(p, ZigZag(f.ADSSizeOnDisk));
  }
  if (f.NumberOfHardlinks == 1)
    shape |= cOneLink;
  else
    p = WriteVarint(p, ZigZag(f.NumberOfHardlinks));

  flagBytes[0] = static_cast<uint8_t>(shape);
  flagBytes[1] = static_cast<uint8_t>(shape >> 8);
  return p;
}

uint16_t TEntryArena::AttributeCode(TAttributes pAttributes) noexcept {
  for (uint16_t i = 0; i < fCommonAttributeCount; ++i)
    if (fCommonAttributes[i] == pAttributes)
      return i;
  if (fCommonAttributeCount == cCommonAttributes)
    return flags::cAttributesFollow;
  // Written before any record that uses it is published (under the table's
  // lock), so readers see it as they see the record.
  fCommonAttributes[fCommonAttributeCount] = pAttributes;
  return fCommonAttributeCount++;
}

void TEntryArena::TakeCodesOf(const TEntryArena& pSource) noexcept {
  assert(fUsedBytes == 0);
  fCommonAttributes = pSource.fCommonAttributes;
  fCommonAttributeCount = pSource.fCommonAttributeCount;
}

static_assert(TEntryArena::cMaxChunkSize == cStorageChunkSize);
static_assert(TEntryArena::cMaxNameLength + cMaxFixedPart <= TEntryArena::cMaxChunkSize,
              "a record of the longest name fits in one chunk");

TEntryArena::TEntryArena(TParent pParent) : fParent(pParent) {
  fAllocatedBytes = sizeof(*this);
}

TEntryArena::~TEntryArena() {
  for (size_t i = 0; i < fChunkCount; ++i)
    delete[] ChunkSlot(i);
  for (uint8_t** page : fPages)
    delete[] page;
}

uint8_t* TEntryArena::Reserve(size_t pBytes) {
  if (fChunkCount > 0 && fChunkSize - fChunkUsed >= pBytes)
    return ChunkSlot(fChunkCount - 1) + fChunkUsed;
  if (fChunkCount == cMaxChunks)
    throw EInvalidOperation("The index table is full");
  size_t size = std::max(fNextChunkSize, std::bit_ceil(pBytes));
  size = std::min(size, cMaxChunkSize);
  uint8_t**& page = fPages[fChunkCount >> cPageBits];
  if (!page) {
    page = new uint8_t*[cPageSlots]();
    fAllocatedBytes += cPageSlots * sizeof(uint8_t*);
  }
  // The chunk is filled before its slot is published to readers (which
  // see it only through references handed out under the table's lock).
  // Full-size chunks may come made ahead by a fill's helper thread.
  uint8_t* chunk = size == cStorageChunkSize ? NewStorageChunk() : new uint8_t[size];
  // What is left of the old chunk stays unused (counted as allocated).
  ChunkSlot(fChunkCount++) = chunk;
  fChunkSize = size;
  fChunkUsed = 0;
  fAllocatedBytes += size;
  fNextChunkSize = std::min(fNextChunkSize * 2, cMaxChunkSize);
  return chunk;
}

TEntryRef TEntryArena::Commit(uint8_t* pEnd) {
  const uint8_t* start = ChunkSlot(fChunkCount - 1) + fChunkUsed;
  const size_t length = static_cast<size_t>(pEnd - start);
  const TEntryRef ref = static_cast<TEntryRef>(((fChunkCount - 1) << cOffsetBits) | fChunkUsed);
  fChunkUsed += length;
  fUsedBytes += length;
  return ref;
}

TEntryRef TEntryArena::Append(const TMftItemData& pItem) {
  const TMftCommonHardlinkData& common = pItem.MftHardlinkData.MftCommonHardlinkData;
  const TMftUniqueHardlinkData& unique = pItem.MftHardlinkData.MftUniqueHardlinkData;
  CheckName(unique.Name);
  uint8_t* p = Reserve(unique.Name.size() + cMaxFixedPart);
  const TRecordFields fields{unique.Name,
                             unique.DOSName,
                             common.Attributes,
                             common.MftRecordNumber,
                             unique.ParentFRN,
                             common.CreationDate.ToInt64(),
                             common.LastChangeDate.ToInt64(),
                             common.LastAccessDate.ToInt64(),
                             pItem.MftFileSizeData.Size,
                             pItem.MftFileSizeData.SizeOnDisk,
                             pItem.MftFileSizeData.ADSSizeOnDisk,
                             pItem.NumberOfHardlinks};
  return Commit(Encode(p, fields));
}

TEntryRef TEntryArena::AppendFolder(const TMftHardlinkData& pFolder) {
  const TMftCommonHardlinkData& common = pFolder.MftCommonHardlinkData;
  const TMftUniqueHardlinkData& unique = pFolder.MftUniqueHardlinkData;
  CheckName(unique.Name);
  uint8_t* p = Reserve(unique.Name.size() + cMaxFixedPart);
  const TRecordFields fields{unique.Name,
                             unique.DOSName,
                             common.Attributes,
                             common.MftRecordNumber,
                             unique.ParentFRN,
                             common.CreationDate.ToInt64(),
                             common.LastChangeDate.ToInt64(),
                             common.LastAccessDate.ToInt64(),
                             0,
                             0,
                             0,
                             1};
  return Commit(Encode(p, fields));
}

TEntryRef TEntryArena::CopyFrom(const TEntryArena& pSource, TEntryRef pRef) {
  const size_t length = pSource.RecordLength(pRef);
  uint8_t* p = Reserve(length);
  std::memcpy(p, pSource.At(pRef), length);
  return Commit(p + length);
}

void TEntryArena::MarkDead(TEntryRef pRef) noexcept {
  fDeadBytes += RecordLength(pRef);
}

const uint8_t* TEntryArena::Decode(TEntryRef pRef, int64_t pListKey,
                                   TMftEntryView& pView) const noexcept {
  using namespace flags;
  const uint8_t* p = At(pRef);
  const uint64_t head = ReadVarint(p);
  const size_t nameLength = static_cast<size_t>(head >> 1);
  pView.DOSName = (head & 1) != 0;
  pView.Name = std::string_view(reinterpret_cast<const char*>(p), nameLength);
  p += nameLength;
  const uint16_t shape = static_cast<uint16_t>(p[0] | (p[1] << 8));
  p += 2;

  const uint16_t attributeCode = (shape >> cAttributesShift) & cAttributesMask;
  pView.Attributes = attributeCode == cAttributesFollow ? static_cast<TAttributes>(ReadVarint(p))
                                                        : fCommonAttributes[attributeCode];
  if (fParent == TParent::FromList) {
    pView.ParentFRN = pListKey;
    pView.MftRecordNumber = Sum(pListKey, UnZigZag(ReadVarint(p)));
  } else {
    pView.MftRecordNumber = UnZigZag(ReadVarint(p));
    pView.ParentFRN = Sum(pView.MftRecordNumber, UnZigZag(ReadVarint(p)));
  }

  const unsigned dateBytes = (shape >> cDateBytesShift) + 1u;
  uint64_t change = 0;
  for (unsigned i = 0; i < dateBytes; ++i)
    change |= static_cast<uint64_t>(*p++) << (8 * i);
  const int64_t changeDate = Sum(cDateBase, UnZigZag(change));
  pView.LastChangeDate = TVellFileTime(changeDate);
  switch ((shape >> cCreationShift) & 0x3) {
  case cCreationIsChange:
    pView.CreationDate = TVellFileTime(changeDate);
    break;
  case cCreationEarlier:
    pView.CreationDate = TVellFileTime(Difference(changeDate, static_cast<int64_t>(ReadVarint(p))));
    break;
  default:
    pView.CreationDate = TVellFileTime(Sum(changeDate, static_cast<int64_t>(ReadVarint(p))));
    break;
  }
  pView.LastAccessDate = TVellFileTime(
      (shape & cAccessIsChange) != 0 ? changeDate : Sum(changeDate, UnZigZag(ReadVarint(p))));

  switch ((shape >> cSizeShift) & 0x3) {
  case cSizeZero:
    pView.Size = 0;
    break;
  case cSizePositive:
    pView.Size = static_cast<int64_t>(ReadVarint(p));
    break;
  default:
    pView.Size = static_cast<int64_t>(~ReadVarint(p));
    break;
  }
  switch ((shape >> cSizeOnDiskShift) & 0x3) {
  case cSodZero:
    pView.SizeOnDisk = 0;
    break;
  case cSodRounded:
    pView.SizeOnDisk = RoundedToCluster(pView.Size);
    break;
  case cSodSize:
    pView.SizeOnDisk = pView.Size;
    break;
  default:
    pView.SizeOnDisk = Sum(pView.Size, UnZigZag(ReadVarint(p)));
    break;
  }
  switch ((shape >> cStreamsShift) & 0x3) {
  case cStreamsNotComputed:
    pView.ADSSizeOnDisk = cMftNotComputed;
    break;
  case cStreamsZero:
    pView.ADSSizeOnDisk = 0;
    break;
  default:
    pView.ADSSizeOnDisk = UnZigZag(ReadVarint(p));
    break;
  }
  pView.NumberOfHardlinks =
      (shape & cOneLink) != 0 ? 1 : static_cast<int32_t>(UnZigZag(ReadVarint(p)));
  return p;
}

size_t TEntryArena::RecordLength(TEntryRef pRef) const noexcept {
  TMftEntryView view;
  return static_cast<size_t>(Decode(pRef, 0, view) - At(pRef));
}

} // namespace norvane::detail
