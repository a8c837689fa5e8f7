// The entry arena of the index tables: record encoding and chunk management.
//
// Record layout (varints are LEB128, signed values zigzag-coded):
//   varint  name length << 1 | DOSName
//   bytes   name (UTF-8)
//   varint  Attributes
//   varint  MftRecordNumber − ParentFRN (a file table's record: its parent is
//           the key of the list that holds it and is not stored), or
//           MftRecordNumber, ParentFRN − MftRecordNumber (a folder's)
//   8 bytes LastChangeDate (little-endian)
//   varint  CreationDate − LastChangeDate, LastAccessDate − LastChangeDate
//   varint  Size, SizeOnDisk − Size
//   varint  ADSSizeOnDisk (0 = not computed, else zigzag + 1)
//   varint  NumberOfHardlinks
// Differences are taken modulo 2^64, so every value round-trips exactly; the
// common ones (equal dates, sizes rounded to a cluster, an entry written soon
// after its folder) take one or two bytes.
#include "ntfs/detail/IndexArena.h"

#include "ntfs/IndexTables.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <bit>

namespace norvane::detail {

namespace {

// Worst case of everything but the name: 10 varints of at most 10 bytes
// and the 8 bytes of the date.
constexpr size_t cMaxFixedPart = 10 * 10 + 8;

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

inline uint8_t* WriteVarint(uint8_t* pPos, uint64_t pValue) noexcept {
  while (pValue >= 0x80) {
    *pPos++ = static_cast<uint8_t>(pValue | 0x80);
    pValue >>= 7;
  }
  *pPos++ = static_cast<uint8_t>(pValue);
  return pPos;
}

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

uint8_t* Encode(uint8_t* p, const TRecordFields& f, TEntryArena::TParent pParent) noexcept {
  p = WriteVarint(p, (static_cast<uint64_t>(f.Name.size()) << 1) | (f.DOSName ? 1 : 0));
  std::memcpy(p, f.Name.data(), f.Name.size());
  p += f.Name.size();
  p = WriteVarint(p, f.Attributes);
  if (pParent == TEntryArena::TParent::FromList) {
    p = WriteVarint(p, ZigZag(Difference(f.MftRecordNumber, f.ParentFRN)));
  } else {
    p = WriteVarint(p, ZigZag(f.MftRecordNumber));
    p = WriteVarint(p, ZigZag(Difference(f.ParentFRN, f.MftRecordNumber)));
  }
  const uint64_t change = static_cast<uint64_t>(f.LastChangeDate);
  for (int i = 0; i < 8; ++i)
    *p++ = static_cast<uint8_t>(change >> (8 * i));
  p = WriteVarint(p, ZigZag(Difference(f.CreationDate, f.LastChangeDate)));
  p = WriteVarint(p, ZigZag(Difference(f.LastAccessDate, f.LastChangeDate)));
  p = WriteVarint(p, ZigZag(f.Size));
  p = WriteVarint(p, ZigZag(Difference(f.SizeOnDisk, f.Size)));
  p = WriteVarint(p, f.ADSSizeOnDisk == cMftNotComputed ? 0 : ZigZag(f.ADSSizeOnDisk) + 1);
  p = WriteVarint(p, ZigZag(f.NumberOfHardlinks));
  return p;
}

void CheckName(std::string_view pName) {
  if (pName.size() > TEntryArena::cMaxNameLength)
    throw EArgumentException("The name is too long for the index");
}

} // namespace

TEntryArena::TEntryArena(TParent pParent) : fParent(pParent), fChunks(new uint8_t*[cMaxChunks]()) {
  fAllocatedBytes = cMaxChunks * sizeof(uint8_t*);
}

TEntryArena::~TEntryArena() {
  for (size_t i = 0; i < fChunkCount; ++i)
    delete[] fChunks[i];
}

uint8_t* TEntryArena::Reserve(size_t pBytes) {
  if (fChunkCount > 0 && fChunkSize - fChunkUsed >= pBytes)
    return fChunks[fChunkCount - 1] + fChunkUsed;
  if (fChunkCount == cMaxChunks)
    throw EInvalidOperation("The index table is full");
  size_t size = std::max(fNextChunkSize, std::bit_ceil(pBytes));
  size = std::min(size, cMaxChunkSize);
  // The chunk is filled before its slot is published to readers (which
  // see it only through references handed out under the table's lock).
  uint8_t* chunk = new uint8_t[size];
  // What is left of the old chunk stays unused (counted as allocated).
  fChunks[fChunkCount++] = chunk;
  fChunkSize = size;
  fChunkUsed = 0;
  fAllocatedBytes += size;
  fNextChunkSize = std::min(fNextChunkSize * 2, cMaxChunkSize);
  return chunk;
}

TEntryRef TEntryArena::Commit(uint8_t* pEnd) {
  const uint8_t* start = fChunks[fChunkCount - 1] + fChunkUsed;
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
  return Commit(Encode(p, fields, fParent));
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
  return Commit(Encode(p, fields, fParent));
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
  const uint8_t* p = At(pRef);
  const uint64_t head = ReadVarint(p);
  const size_t nameLength = static_cast<size_t>(head >> 1);
  pView.DOSName = (head & 1) != 0;
  pView.Name = std::string_view(reinterpret_cast<const char*>(p), nameLength);
  p += nameLength;
  pView.Attributes = static_cast<TAttributes>(ReadVarint(p));
  if (fParent == TParent::FromList) {
    pView.ParentFRN = pListKey;
    pView.MftRecordNumber = Sum(pListKey, UnZigZag(ReadVarint(p)));
  } else {
    pView.MftRecordNumber = UnZigZag(ReadVarint(p));
    pView.ParentFRN = Sum(pView.MftRecordNumber, UnZigZag(ReadVarint(p)));
  }
  uint64_t change = 0;
  for (int i = 0; i < 8; ++i)
    change |= static_cast<uint64_t>(*p++) << (8 * i);
  const int64_t changeDate = static_cast<int64_t>(change);
  pView.LastChangeDate = TVellFileTime(changeDate);
  pView.CreationDate = TVellFileTime(Sum(changeDate, UnZigZag(ReadVarint(p))));
  pView.LastAccessDate = TVellFileTime(Sum(changeDate, UnZigZag(ReadVarint(p))));
  pView.Size = UnZigZag(ReadVarint(p));
  pView.SizeOnDisk = Sum(pView.Size, UnZigZag(ReadVarint(p)));
  const uint64_t ads = ReadVarint(p);
  pView.ADSSizeOnDisk = ads == 0 ? cMftNotComputed : UnZigZag(ads - 1);
  pView.NumberOfHardlinks = static_cast<int32_t>(UnZigZag(ReadVarint(p)));
  return p;
}

size_t TEntryArena::RecordLength(TEntryRef pRef) const noexcept {
  TMftEntryView view;
  return static_cast<size_t>(Decode(pRef, 0, view) - At(pRef));
}

} // namespace norvane::detail
