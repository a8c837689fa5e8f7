// The entry arena of the index tables: record encoding and chunk management.
//
// Record layout (varints are LEB128, signed values zigzag-coded):
//   varint  name length
//   bytes   name (UTF-8)
//   1 byte  the record's shape: one of the arena's first 255 distinct shapes,
//           or 255 and the shape in the 3 bytes that follow (little-endian):
//           bits 0-2   attributes: one of the arena's seven common values,
//                      or 7 = a varint follows
//           bits 3-4   CreationDate: LastChangeDate, or a varint follows of
//                      how much earlier (1) or later (2) it is
//           bit  5     that distance is in whole seconds
//           bits 6-7   LastAccessDate: LastChangeDate, CreationDate, or a
//                      varint follows of its distance from LastChangeDate
//                      (2) or from CreationDate (3)
//           bit  8     that distance is in whole seconds
//           bits 9-10  SizeOnDisk: 0, Size rounded up to 4 KB, Size, or a
//                      varint of SizeOnDisk − Size follows
//           bits 11-12 ADSSizeOnDisk: not computed, 0, or a varint follows
//           bit  13    NumberOfHardlinks is 1 (else a varint follows)
//           bits 14-15 Size: 0, a varint of it, or a varint of its
//                      complement (negative)
//           bits 16-18 bytes of LastChangeDate's offset, less one
//           bit  19    that offset is in whole seconds
//           bit  20    DOSName
//   [varint] Attributes
//   varint  MftRecordNumber − ParentFRN (a file table's record: its parent is
//           the key of the list that holds it and is not stored), or
//           MftRecordNumber, ParentFRN − MftRecordNumber (a folder's)
//   1-8 bytes LastChangeDate − the chunk's base date (little-endian, only
//           the bytes the value needs; in seconds where it is whole seconds)
//   [varint] CreationDate's distance, LastAccessDate's distance
//   [varint] Size, SizeOnDisk − Size, ADSSizeOnDisk, NumberOfHardlinks
// Differences are taken modulo 2^64, so every value round-trips exactly; the
// common cases (equal dates, sizes rounded to a cluster, no streams, one
// link, the usual attributes) cost a bit of the shape and no byte, and the
// dates that files copied from archives and packages keep (whole seconds)
// take their seconds only. A chunk's base date is that of its first record,
// so the change dates of records written together (a volume's files are
// mostly made in runs) take few bytes.
#include "ntfs/detail/IndexArena.h"

#include "foundation/AsciiText.h"
#include "ntfs/IndexTables.h"
#include "ntfs/detail/NameFilter.h"
#include "ntfs/detail/ShortCopy.h"
#include "ntfs/detail/StorageChunks.h"
#include "platform/Exceptions.h"
#include "platform/Sanitizers.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <new>

namespace norvane::detail {

namespace {

// Worst case of everything but the name: the name length, the shape, nine
// varints of at most 10 bytes and the 8 bytes of the date.
constexpr size_t cMaxFixedPart = 3 + 4 + 9 * 10 + 8;

constexpr int64_t cTicksPerSecond = 10000000;
constexpr int64_t cClusterRounding = 4096;
constexpr uint8_t cShapeFollows = 255;

namespace shape {
constexpr unsigned cAttributesShift = 0;
constexpr uint32_t cAttributesMask = 0x7;
constexpr uint32_t cAttributesFollow = 0x7;
constexpr unsigned cCreationShift = 3;
enum : uint32_t { cCreationIsChange, cCreationEarlier, cCreationLater };
constexpr uint32_t cCreationSeconds = 1u << 5;
constexpr unsigned cAccessShift = 6;
enum : uint32_t { cAccessIsChange, cAccessIsCreation, cAccessFromChange, cAccessFromCreation };
constexpr uint32_t cAccessSeconds = 1u << 8;
constexpr unsigned cSizeOnDiskShift = 9;
enum : uint32_t { cSodZero, cSodRounded, cSodSize, cSodFollows };
constexpr unsigned cStreamsShift = 11;
enum : uint32_t { cStreamsNotComputed, cStreamsZero, cStreamsFollow };
constexpr uint32_t cOneLink = 1u << 13;
constexpr unsigned cSizeShift = 14;
enum : uint32_t { cSizeZero, cSizePositive, cSizeNegative };
constexpr unsigned cDateBytesShift = 16;
constexpr uint32_t cChangeSeconds = 1u << 19;
constexpr uint32_t cDOSName = 1u << 20;
constexpr unsigned cBits = 21;
} // namespace shape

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
/// pTicks in whole seconds when it is that, with pFlag added to pShape.
inline uint64_t InSecondsWhenWhole(uint64_t pTicks, uint32_t pFlag, uint32_t& pShape) noexcept {
  if (pTicks % cTicksPerSecond != 0)
    return pTicks;
  pShape |= pFlag;
  return pTicks / cTicksPerSecond;
}
/// A signed distance pDistance as a varint's value, in seconds when whole.
inline uint64_t SignedInSecondsWhenWhole(int64_t pDistance, uint32_t pFlag,
                                         uint32_t& pShape) noexcept {
  if (pDistance % cTicksPerSecond != 0)
    return ZigZag(pDistance);
  pShape |= pFlag;
  return ZigZag(pDistance / cTicksPerSecond);
}
inline int64_t SignedFromSeconds(uint64_t pValue, bool pSeconds) noexcept {
  const int64_t value = UnZigZag(pValue);
  return pSeconds ? value * cTicksPerSecond : value;
}

inline uint8_t* WriteVarint(uint8_t* pPos, uint64_t pValue) noexcept {
  while (pValue >= 0x80) {
    *pPos++ = static_cast<uint8_t>(pValue | 0x80);
    pValue >>= 7;
  }
  *pPos++ = static_cast<uint8_t>(pValue);
  return pPos;
}

/// The name holds only ASCII bytes: most names do, and none of those has a
/// character that folds to ASCII. In line, a word at a time, the last word
/// overlapping the one before, so that a name costs a few instructions
/// rather than a call and a loop over its last bytes.
inline bool IsAsciiName(std::string_view pName) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(pName.data());
  const size_t length = pName.size();
  uint64_t any = 0;
  if (length >= 8) {
    size_t i = 0;
    for (; i + 8 < length; i += 8) {
      uint64_t word;
      std::memcpy(&word, p + i, sizeof(word));
      any |= word;
    }
    uint64_t last;
    std::memcpy(&last, p + length - 8, sizeof(last));
    any |= last;
  } else {
    for (size_t i = 0; i < length; ++i)
      any |= p[i];
  }
  return (any & 0x8080808080808080ull) == 0;
}

inline uint64_t ToLittleEndian(uint64_t pValue) noexcept {
  if constexpr (std::endian::native == std::endian::big)
    return __builtin_bswap64(pValue);
  else
    return pValue;
}

[[noreturn]] __attribute__((noinline, cold)) void RefuseLongName() {
  throw EArgumentException("The name is too long for the index");
}

/// In line: every record's writing asks.
inline void CheckName(std::string_view pName) {
  if (pName.size() > TEntryArena::cMaxNameLength) [[unlikely]]
    RefuseLongName();
}

} // namespace

// In line in both writers: the call and the registers it saved were an
// eighth of a record's encoding and writing.
__attribute__((always_inline)) inline uint8_t*
TEntryArena::Encode(uint8_t* p, const TEntryFields& f, TCursor& pCursor, TCodeCache& pCodes,
                    TStoredName* pStored) {
  using namespace shape;
  uint8_t* const chunk = pCursor.Chunk;
  int64_t base;
  if (pCursor.Used == cChunkHeader) {
    // The chunk's first record sets its base (written before the record is
    // published, as the record is).
    base = Difference(f.LastChangeDate, f.LastChangeDate % cTicksPerSecond);
    std::memcpy(chunk, &base, sizeof(base));
  } else {
    std::memcpy(&base, chunk, sizeof(base));
  }

  const bool ascii = IsAsciiName(f.Name);
  if (!ascii && !pCursor.Folding && HasCharFoldingToAscii(f.Name)) {
    pCursor.Folding = true;
    const uint32_t folding = 1;
    std::memcpy(chunk + offsetof(THeader, Folding), &folding, sizeof(folding));
  }
  p = WriteVarint(p, f.Name.size());
  CopyShortBytes(p, f.Name.data(), f.Name.size());
  if (pStored)
    *pStored = {{reinterpret_cast<const char*>(p), f.Name.size()}, ascii};
  p += f.Name.size();
  // The shape byte comes first but is known last: the values are written
  // after its place, and moved on in the rare case that the shape follows.
  uint8_t* const shapeAt = p;
  uint8_t* const fields = p + 1;
  uint8_t* q = fields;

  const uint32_t attributeCode = AttributeCode(f.Attributes, pCodes);
  uint32_t shape = (attributeCode << cAttributesShift) | (f.DOSName ? cDOSName : 0);
  if (attributeCode == cAttributesFollow)
    q = WriteVarint(q, f.Attributes);

  if (fParent == TParent::FromList) {
    q = WriteVarint(q, ZigZag(Difference(f.MftRecordNumber, f.ParentFRN)));
  } else {
    q = WriteVarint(q, ZigZag(f.MftRecordNumber));
    q = WriteVarint(q, ZigZag(Difference(f.ParentFRN, f.MftRecordNumber)));
  }

  const uint64_t change =
      SignedInSecondsWhenWhole(Difference(f.LastChangeDate, base), cChangeSeconds, shape);
  const unsigned dateBytes = change == 0 ? 1 : (std::bit_width(change) + 7) / 8;
  shape |= (dateBytes - 1) << cDateBytesShift;
  // All eight bytes at once (the room asked for holds them), the ones past
  // what the offset needs overwritten by what follows or left unused.
  const uint64_t changeBytes = ToLittleEndian(change);
  std::memcpy(q, &changeBytes, sizeof(changeBytes));
  q += dateBytes;
  // Files are mostly created before their last change: the sign goes to
  // the shape, which saves the varint a bit.
  if (const int64_t created = Difference(f.CreationDate, f.LastChangeDate); created == 0) {
    shape |= cCreationIsChange << cCreationShift;
  } else if (created < 0) {
    shape |= cCreationEarlier << cCreationShift;
    q = WriteVarint(
        q, InSecondsWhenWhole(0 - static_cast<uint64_t>(created), cCreationSeconds, shape));
  } else {
    shape |= cCreationLater << cCreationShift;
    q = WriteVarint(q, InSecondsWhenWhole(static_cast<uint64_t>(created), cCreationSeconds, shape));
  }
  // The last access is told from whichever of the other two dates lies
  // nearer (a copied file was read when it was made, long after its change).
  if (f.LastAccessDate == f.LastChangeDate) {
    shape |= cAccessIsChange << cAccessShift;
  } else if (f.LastAccessDate == f.CreationDate) {
    shape |= cAccessIsCreation << cAccessShift;
  } else {
    const int64_t fromChange = Difference(f.LastAccessDate, f.LastChangeDate);
    const int64_t fromCreation = Difference(f.LastAccessDate, f.CreationDate);
    const bool nearerCreation = ZigZag(fromCreation) < ZigZag(fromChange);
    shape |= (nearerCreation ? cAccessFromCreation : cAccessFromChange) << cAccessShift;
    q = WriteVarint(q, SignedInSecondsWhenWhole(nearerCreation ? fromCreation : fromChange,
                                                cAccessSeconds, shape));
  }

  if (f.Size == 0) {
    shape |= cSizeZero << cSizeShift;
  } else if (f.Size > 0) {
    shape |= cSizePositive << cSizeShift;
    q = WriteVarint(q, static_cast<uint64_t>(f.Size));
  } else {
    shape |= cSizeNegative << cSizeShift;
    q = WriteVarint(q, ~static_cast<uint64_t>(f.Size));
  }
  if (f.SizeOnDisk == 0) {
    shape |= cSodZero << cSizeOnDiskShift;
  } else if (f.SizeOnDisk == RoundedToCluster(f.Size)) {
    shape |= cSodRounded << cSizeOnDiskShift;
  } else if (f.SizeOnDisk == f.Size) {
    shape |= cSodSize << cSizeOnDiskShift;
  } else {
    shape |= cSodFollows << cSizeOnDiskShift;
    q = WriteVarint(q, ZigZag(Difference(f.SizeOnDisk, f.Size)));
  }
  if (f.ADSSizeOnDisk == cMftNotComputed) {
    shape |= cStreamsNotComputed << cStreamsShift;
  } else if (f.ADSSizeOnDisk == 0) {
    shape |= cStreamsZero << cStreamsShift;
  } else {
    shape |= cStreamsFollow << cStreamsShift;
    q = WriteVarint(q, ZigZag(f.ADSSizeOnDisk));
  }
  if (f.NumberOfHardlinks == 1)
    shape |= cOneLink;
  else
    q = WriteVarint(q, ZigZag(f.NumberOfHardlinks));

  static_assert(cBits <= 24, "a shape that follows fits in three bytes");
  const uint32_t code = ShapeCode(shape, pCodes);
  *shapeAt = static_cast<uint8_t>(code);
  if (code != cShapeFollows)
    return q;
  std::memmove(fields + 3, fields, static_cast<size_t>(q - fields));
  for (unsigned i = 0; i < 3; ++i)
    fields[i] = static_cast<uint8_t>(shape >> (8 * i));
  return q + 3;
}

uint16_t TEntryArena::LookUpAttributeCode(TAttributes pAttributes, TCodeCache& pCodes) noexcept {
  for (uint16_t i = 0; i < pCodes.AttributeCount; ++i)
    if (pCodes.Attributes[i] == pAttributes)
      return pCodes.AttributeCodes[i];
  const uint64_t stored = (uint64_t{pAttributes} << 1) | 1;
  uint64_t& storedSlot = pCodes.Stored[(pAttributes * 0x9E3779B1u) >> 28];
  if (storedSlot == stored)
    return shape::cAttributesFollow;
  uint16_t code = shape::cAttributesFollow;
  {
    std::lock_guard lock(fCodesLock);
    for (uint16_t i = 0; i < fCommonAttributeCount; ++i)
      if (fCommonAttributes[i] == pAttributes) {
        code = i;
        break;
      }
    if (code == shape::cAttributesFollow && fCommonAttributeCount < cCommonAttributes) {
      // Written before any record that uses it is published (under the
      // table's lock), so readers see it as they see the record.
      fCommonAttributes[fCommonAttributeCount] = pAttributes;
      code = fCommonAttributeCount++;
    }
  }
  if (code == shape::cAttributesFollow) {
    storedSlot = stored;
  } else {
    // At most seven values ever get a code, so each writer keeps them all.
    pCodes.Attributes[pCodes.AttributeCount] = pAttributes;
    pCodes.AttributeCodes[pCodes.AttributeCount++] = code;
  }
  return code;
}

namespace {
/// A writer's memory of a shape: code << 24 | 1 << 23 | shape (shapes have
/// 21 bits); 0 = free. It remembers at most this many (the slots are 512),
/// so a probe always ends at a free slot.
constexpr uint32_t cCachedShapeMark = 1u << 23;
constexpr uint32_t cMaxCachedShapes = 448;
} // namespace

uint32_t TEntryArena::LookUpShapeCode(uint32_t pShape, TCodeCache& pCodes) noexcept {
  const uint32_t key = pShape & 0xFFFFFF;
  uint32_t cacheSlot = (pShape * 0x9E3779B1u) >> 23;
  for (;; cacheSlot = (cacheSlot + 1) % cShapeSlots) {
    const uint32_t held = pCodes.Shapes[cacheSlot];
    if (held == 0)
      break;
    if ((held & (cCachedShapeMark - 1)) == key)
      return held >> 24;
  }
  uint32_t code = cShapeFollows;
  {
    std::lock_guard lock(fCodesLock);
    for (uint32_t slot = (pShape * 0x9E3779B1u) >> 23;; slot = (slot + 1) % cShapeSlots) {
      const uint32_t held = fShapeSlots[slot];
      if (held == 0) {
        if (fCommonShapeCount < cCommonShapes) {
          // As for the attributes: written before a record that uses it.
          fCommonShapes[fCommonShapeCount] = pShape;
          fShapeSlots[slot] = ((fCommonShapeCount + 1) << 24) | key;
          code = fCommonShapeCount++;
        }
        break;
      }
      if ((held & 0xFFFFFF) == key) {
        code = (held >> 24) - 1;
        break;
      }
    }
  }
  // The writer stops remembering once its slots fill up (then only shapes
  // that are stored in their records are asked for again).
  if (pCodes.ShapeCount < cMaxCachedShapes) {
    pCodes.Shapes[cacheSlot] = (code << 24) | cCachedShapeMark | key;
    ++pCodes.ShapeCount;
  }
  return code;
}

void TEntryArena::TakeCodesOf(const TEntryArena& pSource) noexcept {
  assert(fUsedBytes == 0);
  std::scoped_lock lock(fCodesLock, pSource.fCodesLock);
  fCommonAttributes = pSource.fCommonAttributes;
  fCommonAttributeCount = pSource.fCommonAttributeCount;
  fCommonShapes = pSource.fCommonShapes;
  fCommonShapeCount = pSource.fCommonShapeCount;
  fShapeSlots = pSource.fShapeSlots;
  fOwnCodes = TCodeCache{};
}

static_assert(TEntryArena::cMaxChunkSize == cStorageChunkSize);
static_assert(TEntryArena::cFirstChunkSize > sizeof(int64_t));

TEntryArena::TEntryArena(TParent pParent) : fParent(pParent) {
  fAllocatedBytes = sizeof(*this);
}

TEntryArena::~TEntryArena() {
  for (size_t i = 0; i < fChunkCount; ++i) {
    FreeStorageChunk(ChunkSlot(i));
    delete[] fNameFilters[i >> cPageBits][i & (cPageSlots - 1)].load(std::memory_order_relaxed);
  }
  for (uint8_t** page : fPages)
    delete[] page;
  for (std::atomic<uint64_t*>* page : fNameFilters)
    delete[] page;
}

const uint64_t* TEntryArena::NameFilter(uint32_t pChunk,
                                        const TArenaExtent& pExtent) const noexcept {
  if (pChunk >= pExtent.Chunks || pChunk == pExtent.WritingChunk)
    return nullptr;
  std::atomic<uint64_t*>* const page = fNameFilters[pChunk >> cPageBits];
  if (!page)
    return nullptr; // its page could not be made
  std::atomic<uint64_t*>& slot = page[pChunk & (cPageSlots - 1)];
  if (const uint64_t* made = slot.load(std::memory_order_acquire))
    return made;
  // A chunk whose filter was not made as it completed (memory was short).
  const uint8_t* const chunk = fPages[pChunk >> cPageBits][pChunk & (cPageSlots - 1)];
  std::unique_ptr<uint64_t[]> filter(MakeNameFilter(chunk));
  if (!filter)
    return nullptr;
  uint32_t chunkSize;
  std::memcpy(&chunkSize, chunk + offsetof(THeader, Size), sizeof(chunkSize));
  // Two readers may make it at once: the first one's is kept.
  uint64_t* expected = nullptr;
  if (!slot.compare_exchange_strong(expected, filter.get(), std::memory_order_acq_rel,
                                    std::memory_order_acquire))
    return expected;
  fNameFilterBytes.fetch_add(TNameFilter::WordsFor(chunkSize) * sizeof(uint64_t),
                             std::memory_order_relaxed);
  return filter.release();
}

uint64_t* TEntryArena::MakeNameFilter(const uint8_t* pChunk) noexcept {
  THeader header;
  std::memcpy(&header, pChunk, sizeof(header));
  const size_t words = TNameFilter::WordsFor(header.Size);
  auto* filter = new (std::nothrow) uint64_t[words];
  if (!filter)
    return nullptr;
  TNameFilter::Clear(filter, header.Size);
  const uint8_t* const starts = pChunk + header.Size;
  // Names written one after another often begin alike (the files of one
  // folder): each is added with the one before.
  std::string_view previous;
  for (uint32_t record = 0; record < header.Records; ++record) {
    uint16_t start;
    std::memcpy(&start, starts - 2 * (size_t{record} + 1), sizeof(start));
    const uint8_t* name = pChunk + start;
    const uint64_t length = ReadVarint(name);
    const std::string_view current(reinterpret_cast<const char*>(name),
                                   static_cast<size_t>(length));
    TNameFilter::AddName(filter, current, previous);
    previous = current;
  }
  return filter;
}

void TEntryArena::PublishNameFilter(uint32_t pChunk, uint64_t* pFilter) noexcept {
  std::atomic<uint64_t*>* const page = fNameFilters[pChunk >> cPageBits];
  uint64_t* expected = nullptr;
  if (!page || !page[pChunk & (cPageSlots - 1)].compare_exchange_strong(
                   expected, pFilter, std::memory_order_acq_rel, std::memory_order_acquire)) {
    delete[] pFilter;
    return;
  }
  THeader header;
  std::memcpy(&header, ChunkSlot(pChunk), sizeof(header));
  fNameFilterBytes.fetch_add(TNameFilter::WordsFor(header.Size) * sizeof(uint64_t),
                             std::memory_order_relaxed);
}

uint8_t*& TEntryArena::NewSlot() {
  if (fChunkCount == cMaxChunks)
    throw EInvalidOperation("The index table is full");
  uint8_t**& page = fPages[fChunkCount >> cPageBits];
  if (!page) {
    page = new uint8_t*[cPageSlots]();
    fAllocatedBytes += cPageSlots * sizeof(uint8_t*);
    fNameFilters[fChunkCount >> cPageBits] = new std::atomic<uint64_t*>[cPageSlots]();
    fAllocatedBytes += cPageSlots * sizeof(std::atomic<uint64_t*>);
  }
  return ChunkSlot(fChunkCount);
}

void TEntryArena::StartChunk(TCursor& pCursor, uint8_t* pChunk, size_t pSize) noexcept {
  // The header's base date is written with the chunk's first record, its
  // counts with each record.
  const THeader header{0, static_cast<uint32_t>(pSize), 0, static_cast<uint32_t>(cChunkHeader), 0};
  std::memcpy(pChunk, &header, sizeof(header));
  pCursor = TCursor{pChunk, pSize, cChunkHeader, 0, false};
}

uint32_t TEntryArena::CommitIn(TCursor& pCursor, uint8_t* pEnd) noexcept {
  uint8_t* const chunk = pCursor.Chunk;
  const size_t length = static_cast<size_t>(pEnd - (chunk + pCursor.Used));
  const auto offset = static_cast<uint16_t>(pCursor.Used);
  std::memcpy(chunk + pCursor.Size - (pCursor.Records + 1) * cStartBytes, &offset, sizeof(offset));
  ++pCursor.Records;
  pCursor.Used += length;
  const auto records = static_cast<uint32_t>(pCursor.Records);
  const auto used = static_cast<uint32_t>(pCursor.Used);
  std::memcpy(chunk + offsetof(THeader, Records), &records, sizeof(records));
  std::memcpy(chunk + offsetof(THeader, Used), &used, sizeof(used));
  return offset;
}

uint8_t* TEntryArena::Reserve(size_t pBytes) {
  // A record also takes its start's slot at the chunk's end.
  if (HasRoom(fOwn, pBytes))
    return fOwn.Chunk + fOwn.Used;
  size_t size = std::max(fNextChunkSize, std::bit_ceil(pBytes + cChunkHeader + cStartBytes));
  size = std::min(size, cMaxChunkSize);
  uint8_t*& slot = NewSlot();
  // The chunk is filled before its slot is published to readers (which
  // see it only through references handed out under the table's lock).
  // Full-size chunks may come made ahead by a fill's helper thread.
  uint8_t* chunk = size == cStorageChunkSize ? NewStorageChunk() : new uint8_t[size];
  // The chunk before is complete from here on: its names' filter is made
  // before a reader sees it so.
  if (fOwnChunk != SIZE_MAX)
    if (uint64_t* filter = MakeNameFilter(ChunkSlot(fOwnChunk)))
      PublishNameFilter(static_cast<uint32_t>(fOwnChunk), filter);
  // What is left of the old chunk stays unused (counted as allocated).
  slot = chunk;
  fOwnChunk = fChunkCount++;
  StartChunk(fOwn, chunk, size);
  fUsedBytes += cChunkHeader;
  fAllocatedBytes += size;
  fNextChunkSize = std::min(fNextChunkSize * 2, cMaxChunkSize);
  return chunk + cChunkHeader;
}

uint32_t TEntryArena::AdoptChunk(uint8_t* pChunk, uint64_t* pNameFilter) {
  THeader header;
  std::memcpy(&header, pChunk, sizeof(header));
  uint8_t*& slot = NewSlot();
  slot = pChunk;
  fAllocatedBytes += header.Size;
  fUsedBytes += header.Used + size_t{header.Records} * cStartBytes;
  const auto chunk = static_cast<uint32_t>(fChunkCount++);
  if (pNameFilter)
    PublishNameFilter(chunk, pNameFilter);
  return chunk;
}

TEntryRef TEntryArena::Write(const TEntryFields& pFields) {
  static_assert(cMaxNameLength + cMaxFixedPart + cChunkHeader + cStartBytes <= cMaxChunkSize,
                "a record of the longest name fits in one chunk");
  CheckName(pFields.Name);
  uint8_t* p = Reserve(pFields.Name.size() + cMaxFixedPart);
  uint8_t* const end = Encode(p, pFields, fOwn, fOwnCodes);
  const size_t length = static_cast<size_t>(end - p);
  const uint32_t offset = CommitIn(fOwn, end);
  fUsedBytes += length + cStartBytes;
  return static_cast<TEntryRef>((fOwnChunk << cOffsetBits) | offset);
}

TEntryRef TEntryArena::Append(const TMftItemData& pItem) {
  const TMftCommonHardlinkData& common = pItem.MftHardlinkData.MftCommonHardlinkData;
  const TMftUniqueHardlinkData& unique = pItem.MftHardlinkData.MftUniqueHardlinkData;
  return Write({unique.Name, unique.DOSName, common.Attributes, common.MftRecordNumber,
                unique.ParentFRN, common.CreationDate.ToInt64(), common.LastChangeDate.ToInt64(),
                common.LastAccessDate.ToInt64(), pItem.MftFileSizeData.Size,
                pItem.MftFileSizeData.SizeOnDisk, pItem.MftFileSizeData.ADSSizeOnDisk,
                pItem.NumberOfHardlinks});
}

TEntryRef TEntryArena::AppendFolder(const TMftHardlinkData& pFolder) {
  const TMftCommonHardlinkData& common = pFolder.MftCommonHardlinkData;
  const TMftUniqueHardlinkData& unique = pFolder.MftUniqueHardlinkData;
  return Write({unique.Name, unique.DOSName, common.Attributes, common.MftRecordNumber,
                unique.ParentFRN, common.CreationDate.ToInt64(), common.LastChangeDate.ToInt64(),
                common.LastAccessDate.ToInt64(), 0, 0, 0, 1});
}

TEntryRef TEntryArena::CopyFrom(const TEntryArena& pSource, TEntryRef pRef) {
  assert(pSource.fParent == fParent);
  // Read with parent 0 and written with parent 0: a file record's number
  // relative to its parent stays what it was.
  TMftEntryView view;
  pSource.Decode(pRef, 0, view);
  return Write({view.Name, view.DOSName, view.Attributes, view.MftRecordNumber, view.ParentFRN,
                view.CreationDate.ToInt64(), view.LastChangeDate.ToInt64(),
                view.LastAccessDate.ToInt64(), view.Size, view.SizeOnDisk, view.ADSSizeOnDisk,
                view.NumberOfHardlinks});
}

void TEntryArena::MarkDead(TEntryRef pRef) noexcept {
  fDeadBytes += RecordLength(pRef);
}

// ---------------------------------------------------------------------------
// Reading. A record's varints are read with one load of eight bytes each
// instead of a byte at a time (a loop whose branches a processor cannot
// foresee for sizes and dates of every length). Such a load may reach past
// the record's end: every record is followed in its chunk by room the
// writers reserved and did not use (they reserve cMaxFixedPart for the
// fields, more than any record's take), so it stays in the chunk.

namespace {

/// The most a record's fields other than its name take: the name's length,
/// the shape that follows, the attributes, two record numbers, the date, two
/// distances of dates, the size and three varints more.
constexpr size_t cLongestFields = 3 + 4 + 5 + 2 * 10 + 8 + 2 * 10 + 9 + 2 * 10 + 5;
/// Bytes a reader may read past a record's end: a load of eight at its end,
/// or a varint's longest form read the slow way.
constexpr size_t cReadPastEnd = 10;
static_assert(cLongestFields + cReadPastEnd <= cMaxFixedPart,
              "a load of eight bytes in a record stays in its chunk");
// After a name come at least the shape, the record number and the date (a
// byte each), then the room left and the record's slot among the starts.
static_assert(3 + (cMaxFixedPart - cLongestFields) + sizeof(uint16_t) >=
                  TEntryArena::cReadableFromName,
              "the bytes from a name's start that a reader may read stay in its chunk");

constexpr uint64_t cHighBits = 0x8080808080808080;

/// The eight bytes at p, the first in the lowest bits. Those past the
/// record may be the next record's, which the writer may be writing now:
/// they are never used, and the race checker is not shown the load.
__attribute__((always_inline)) inline uint64_t LoadWord(const uint8_t* p) noexcept {
  uint64_t word;
#if defined(NORVANE_RACE_CHECKED) && defined(__x86_64__)
  asm("movq %1, %0" : "=r"(word) : "m"(*reinterpret_cast<const uint8_t(*)[8]>(p)));
#else
  std::memcpy(&word, p, sizeof(word));
#endif
  if constexpr (std::endian::native == std::endian::big)
    word = __builtin_bswap64(word);
  return word;
}

/// The varint at p; p moves past it. Those of up to eight bytes from one
/// load, their seven-bit groups joined by halves.
__attribute__((always_inline)) inline uint64_t LoadVarint(const uint8_t*& p) noexcept {
  uint64_t word = LoadWord(p);
  const uint64_t ends = ~word & cHighBits;
  if (ends == 0) [[unlikely]]
    return TEntryArena::ReadVarint(p);
  const unsigned bits = static_cast<unsigned>(std::countr_zero(ends)) + 1; // 8, 16 … 64
  p += bits / 8;
  word &= (~uint64_t{0} >> (64 - bits)) & ~cHighBits;
  word = (word & 0x007F007F007F007F) | ((word & 0x7F007F007F007F00) >> 1);
  word = (word & 0x00003FFF00003FFF) | ((word & 0x3FFF00003FFF0000) >> 2);
  return (word & 0x000000000FFFFFFF) | ((word & 0x0FFFFFFF00000000) >> 4);
}

/// A varint that is mostly one byte (a name's length).
__attribute__((always_inline)) inline uint64_t LoadShortVarint(const uint8_t*& p) noexcept {
  if (*p < 0x80) [[likely]]
    return *p++;
  return LoadVarint(p);
}

/// Steps over pCount (0 to 2) varints at p.
__attribute__((always_inline)) inline void SkipVarints(const uint8_t*& p,
                                                       unsigned pCount) noexcept {
  uint64_t ends = ~LoadWord(p) & cHighBits;
  // The second one's end is wanted: the first one's is cleared.
  if (pCount > 1)
    ends &= ends - 1;
  if (ends == 0) [[unlikely]] {
    for (unsigned i = 0; i < pCount; ++i)
      TEntryArena::ReadVarint(p);
    return;
  }
  p += pCount == 0 ? 0 : static_cast<unsigned>(std::countr_zero(ends)) / 8 + 1;
}

/// The size of a record of pShape, whose varint (if it has one) is at p.
/// Read without a branch on the shape: the varint is loaded always (past
/// the record's end for a size of 0), and what the shape says is made of it.
__attribute__((always_inline)) inline int64_t LoadSize(const uint8_t*& p,
                                                       uint32_t pShape) noexcept {
  using namespace shape;
  const uint32_t kind = (pShape >> cSizeShift) & 0x3;
  const uint8_t* q = p;
  const uint64_t value = LoadVarint(q);
  const uint64_t keep = 0 - static_cast<uint64_t>(kind != cSizeZero);
  const uint64_t complement = 0 - static_cast<uint64_t>(kind == cSizeNegative);
  p = kind == cSizeZero ? p : q;
  return static_cast<int64_t>((value ^ complement) & keep);
}

/// The number of varints of a record of pShape between its change date and
/// its size (the distances of its creation and access dates).
constexpr unsigned DateVarints(uint32_t pShape) noexcept {
  using namespace shape;
  return static_cast<unsigned>(((pShape >> cCreationShift) & 0x3) != cCreationIsChange) +
         static_cast<unsigned>(((pShape >> cAccessShift) & 0x3) >= cAccessFromChange);
}

/// Steps over the dates of a record of pShape that begin at p.
__attribute__((always_inline)) inline void SkipDates(const uint8_t*& p, uint32_t pShape) noexcept {
  using namespace shape;
  p += ((pShape >> cDateBytesShift) & 0x7) + 1u;
  SkipVarints(p, DateVarints(pShape));
}

} // namespace

// In line: every decoding begins with it.
template <class TFields>
__attribute__((always_inline)) inline const uint8_t*
TEntryArena::DecodeIdentity(const uint8_t* p, int64_t pListKey, TFields& pFields,
                            uint32_t& pShape) const noexcept {
  using namespace shape;
  const size_t nameLength = static_cast<size_t>(LoadShortVarint(p));
  pFields.Name = std::string_view(reinterpret_cast<const char*>(p), nameLength);
  p += nameLength;
  const uint8_t code = *p++;
  uint32_t shape;
  if (code != cShapeFollows) [[likely]] {
    shape = fCommonShapes[code];
  } else {
    shape = p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
    p += 3;
  }
  if constexpr (requires { pFields.DOSName; })
    pFields.DOSName = (shape & cDOSName) != 0;

  const uint32_t attributeCode = (shape >> cAttributesShift) & cAttributesMask;
  if (attributeCode != cAttributesFollow) [[likely]]
    pFields.Attributes = fCommonAttributes[attributeCode];
  else
    pFields.Attributes = static_cast<TAttributes>(LoadVarint(p));
  if (fParent == TParent::FromList) {
    pFields.ParentFRN = pListKey;
    pFields.MftRecordNumber = Sum(pListKey, UnZigZag(LoadVarint(p)));
  } else {
    pFields.MftRecordNumber = UnZigZag(LoadVarint(p));
    pFields.ParentFRN = Sum(pFields.MftRecordNumber, UnZigZag(LoadVarint(p)));
  }
  pShape = shape;
  return p;
}

const uint8_t* TEntryArena::Decode(TEntryRef pRef, int64_t pListKey,
                                   TMftEntryView& pView) const noexcept {
  using namespace shape;
  uint32_t shape = 0;
  const uint8_t* p = DecodeIdentity(At(pRef), pListKey, pView, shape);

  const unsigned dateBytes = ((shape >> cDateBytesShift) & 0x7) + 1u;
  uint64_t change = 0;
  for (unsigned i = 0; i < dateBytes; ++i)
    change |= static_cast<uint64_t>(*p++) << (8 * i);
  const int64_t changeDate =
      Sum(ChunkBase(pRef), SignedFromSeconds(change, (shape & cChangeSeconds) != 0));
  pView.LastChangeDate = TVellFileTime(changeDate);
  int64_t creationDate = changeDate;
  if (const uint32_t creation = (shape >> cCreationShift) & 0x3; creation != cCreationIsChange) {
    uint64_t distance = LoadVarint(p);
    if ((shape & cCreationSeconds) != 0)
      distance *= cTicksPerSecond;
    creationDate = creation == cCreationEarlier
                       ? Difference(changeDate, static_cast<int64_t>(distance))
                       : Sum(changeDate, static_cast<int64_t>(distance));
  }
  pView.CreationDate = TVellFileTime(creationDate);
  switch ((shape >> cAccessShift) & 0x3) {
  case cAccessIsChange:
    pView.LastAccessDate = TVellFileTime(changeDate);
    break;
  case cAccessIsCreation:
    pView.LastAccessDate = TVellFileTime(creationDate);
    break;
  case cAccessFromChange:
    pView.LastAccessDate = TVellFileTime(
        Sum(changeDate, SignedFromSeconds(LoadVarint(p), (shape & cAccessSeconds) != 0)));
    break;
  default:
    pView.LastAccessDate = TVellFileTime(
        Sum(creationDate, SignedFromSeconds(LoadVarint(p), (shape & cAccessSeconds) != 0)));
    break;
  }

  pView.Size = LoadSize(p, shape);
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
    pView.SizeOnDisk = Sum(pView.Size, UnZigZag(LoadVarint(p)));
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
    pView.ADSSizeOnDisk = UnZigZag(LoadVarint(p));
    break;
  }
  pView.NumberOfHardlinks =
      (shape & cOneLink) != 0 ? 1 : static_cast<int32_t>(UnZigZag(LoadVarint(p)));
  return p;
}

void TEntryArena::DecodeListed(TEntryRef pRef, int64_t pListKey,
                               TMftEntryView& pView) const noexcept {
  // The fields in the order Decode reads them; the dates only stepped over.
  uint32_t shape = 0;
  const uint8_t* p = DecodeIdentity(At(pRef), pListKey, pView, shape);
  SkipDates(p, shape);
  pView.Size = LoadSize(p, shape);
}

void TEntryArena::DecodeListedDown(std::span<const TEntryRef> pRefs, size_t pBegin, size_t pEnd,
                                   int64_t pListKey, TListedRecord* pRecords) const noexcept {
  // Far enough ahead to cover a trip to memory at a few nanoseconds a record.
  constexpr size_t cAhead = 16;
  // The records' places as they were asked for, by index modulo cAhead:
  // a record's decoding begins with one load, not the three of At.
  std::array<const uint8_t*, cAhead> places;
  for (size_t i = pEnd; i-- > pBegin && pEnd - i <= cAhead;)
    places[i % cAhead] = At(pRefs[i]);
  for (size_t i = pEnd, k = 0; i-- > pBegin; ++k) {
    // Straight into the row's fields.
    TListedRecord& record = pRecords[k];
    const uint8_t* p = places[i % cAhead];
    if (i >= cAhead) {
      const uint8_t* ahead = At(pRefs[i - cAhead]);
      PrefetchLine(ahead);
      PrefetchLine(ahead + 63);
      places[i % cAhead] = ahead;
    }
    uint32_t shape = 0;
    p = DecodeIdentity(p, pListKey, record, shape);
    SkipDates(p, shape);
    record.Size = LoadSize(p, shape);
  }
}

size_t TEntryArena::RecordLength(TEntryRef pRef) const noexcept {
  TMftEntryView view;
  return static_cast<size_t>(Decode(pRef, 0, view) - At(pRef));
}

} // namespace norvane::detail

namespace norvane::detail {

// ---------------------------------------------------------------------------
// TEntryChunkWriter

TEntryChunkWriter::TEntryChunkWriter(std::shared_ptr<TEntryArena> pArena)
    : fArena(std::move(pArena)) {
  fArena->fChunkWriters.fetch_add(1, std::memory_order_acq_rel);
}

TEntryChunkWriter::~TEntryChunkWriter() {
  for (uint32_t i = 0; i < fCount; ++i)
    if (i >= fGlobal.size() || fGlobal[i] == UINT32_MAX) {
      FreeStorageChunk(ChunkAt(i));
      delete[] FilterAt(i);
    }
  for (uint8_t** page : fPages)
    delete[] page;
  for (uint64_t** page : fFilters)
    delete[] page;
  fArena->fChunkWriters.fetch_sub(1, std::memory_order_acq_rel);
}

TEntryRef TEntryChunkWriter::Append(const TEntryFields& pFields) {
  CheckName(pFields.Name);
  const size_t bytes = pFields.Name.size() + cMaxFixedPart;
  if (!TEntryArena::HasRoom(fCursor, bytes)) {
    if (fCount == TEntryArena::cMaxChunks)
      throw EInvalidOperation("The index table is full");
    // Full chunks, but for the last of what is expected: it gets about what
    // that needs (in steps of 1 KB), so that a seal leaves little unused.
    constexpr size_t cStep = 1024;
    const size_t least = bytes + TEntryArena::cChunkHeader + TEntryArena::cStartBytes;
    size_t size = cStorageChunkSize;
    const size_t expected = !fAtRate    ? fExpected
                            : fDone > 0 ? (fWritten - fSealed) / fDone * fLeft +
                                              (fWritten - fSealed) % fDone * fLeft / fDone
                                        : SIZE_MAX;
    if (expected != SIZE_MAX) {
      const size_t wanted = expected + expected / 16 + TEntryArena::cChunkHeader;
      size = std::min(cStorageChunkSize, (std::max(wanted, least) + cStep - 1) / cStep * cStep);
    }
    uint8_t**& page = fPages[fCount >> TEntryArena::cPageBits];
    if (!page) {
      std::unique_ptr<uint64_t*[]> filters(new uint64_t*[TEntryArena::cPageSlots]());
      page = new uint8_t*[TEntryArena::cPageSlots]();
      fFilters[fCount >> TEntryArena::cPageBits] = filters.release();
    }
    uint8_t* chunk = size == cStorageChunkSize ? NewStorageChunk() : new uint8_t[size];
    page[fCount & (TEntryArena::cPageSlots - 1)] = chunk;
    // The chunk before is written to its end.
    FilterCompleteChunks(fCount);
    fComplete.store(fCount, std::memory_order_release);
    // The new chunk's names go to its filter as they are written, while
    // they are in the cache (read back at the chunk's end they cost a
    // second pass over it); without memory for it the filter is made at
    // the end.
    uint64_t* filter = new (std::nothrow) uint64_t[TNameFilter::WordsFor(size)];
    if (filter)
      TNameFilter::Clear(filter, size);
    FilterAt(fCount) = filter;
    fFilter = filter;
    fPreviousName = {};
    ++fCount;
    TEntryArena::StartChunk(fCursor, chunk, size);
  }
  uint8_t* const p = fCursor.Chunk + fCursor.Used;
  TEntryArena::TStoredName stored;
  uint8_t* const end = fArena->Encode(p, pFields, fCursor, fCodes, &stored);
  if (fFilter) {
    // The name as the chunk holds it: the one before is read from there.
    if (stored.Ascii)
      TNameFilter::AddAsciiName(fFilter, stored.Name, fPreviousName);
    else
      TNameFilter::AddName(fFilter, stored.Name, fPreviousName);
    fPreviousName = stored.Name;
  }
  const uint32_t offset = TEntryArena::CommitIn(fCursor, end);
  const size_t written = static_cast<size_t>(end - p) + TEntryArena::cStartBytes;
  fWritten += written;
  if (fExpected != SIZE_MAX)
    fExpected = fExpected > written ? fExpected - written : 0;
  return static_cast<TEntryRef>(((fCount - 1) << TEntryArena::cOffsetBits) | offset);
}

void TEntryChunkWriter::FilterCompleteChunks(uint32_t pComplete) noexcept {
  // A chunk's filter was made as it was written, unless memory was short.
  for (; fFiltered < pComplete; ++fFiltered)
    if (FilterAt(fFiltered) == nullptr)
      FilterAt(fFiltered) = TEntryArena::MakeNameFilter(ChunkAt(fFiltered));
}

void TEntryChunkWriter::Seal() noexcept {
  FilterCompleteChunks(fCount);
  fComplete.store(fCount, std::memory_order_release);
  fCursor = TEntryArena::TCursor{};
  fFilter = nullptr;
  fSealed = fWritten;
  fAtRate = false;
}

TEntryRef TEntryChunkWriter::AdoptFor(TEntryRef pRef) {
  const uint32_t local = pRef >> TEntryArena::cOffsetBits;
  assert(local < CompleteChunks());
  if (local >= fGlobal.size())
    fGlobal.resize(size_t{local} + 1, UINT32_MAX);
  if (fGlobal[local] == UINT32_MAX) {
    fGlobal[local] = fArena->AdoptChunk(ChunkAt(local), FilterAt(local));
    FilterAt(local) = nullptr; // the arena's now
  }
  return (fGlobal[local] << TEntryArena::cOffsetBits) |
         (pRef & static_cast<TEntryRef>(TEntryArena::cMaxChunkSize - 1));
}

} // namespace norvane::detail
