// The storage under the index tables: an append-only arena of variable-length
// entry records (name first, then one byte naming the record's shape, which
// says which values are the common ones and how the others are packed), in
// chunks that never move, so a reader holding a reference reads it without a
// lock while the writer appends. Used only by ntfs/IndexTables (and by the
// result items, which keep references into it).
#pragma once

#include "ntfs/detail/Prefetch.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace norvane {

using TAttributes = uint32_t; // foundation/ItemModelTypes.h
struct TMftItemData;
struct TMftHardlinkData;
struct TMftEntryView;

/// Where one entry record lies in its table's arena (chunk in the high 16
/// bits, byte offset in the low 16).
using TEntryRef = uint32_t;

namespace detail {

struct TRecordFields;

/// Append-only storage of entry records. A record, once written, is never
/// changed or moved: a changed entry is a new record, the old one becomes
/// dead bytes (counted). Writing (Append*, MarkDead) happens under the owning
/// table's exclusive lock; reading a reference obtained under the table's
/// lock (directly or through a snapshot made under it) needs no lock, because
/// the bytes and the chunk slot were written before that lock was released.
class TEntryArena {
public:
  // Chunks stay small (64 KB), so the one being filled wastes little; the
  // directory of chunks is made of pages of 256 slots made as needed, so a
  // small table does not pay for the directory of a large one.
  static constexpr uint32_t cOffsetBits = 16;
  static constexpr size_t cMaxChunkSize = size_t{1} << cOffsetBits;
  static constexpr size_t cMaxChunks = size_t{1} << (32 - cOffsetBits);
  static constexpr uint32_t cPageBits = 8;
  static constexpr size_t cPageSlots = size_t{1} << cPageBits;
  static constexpr size_t cPages = cMaxChunks / cPageSlots;
  static constexpr size_t cFirstChunkSize = 4096;
  /// Longest name the arena stores (bytes); longer ones are refused.
  static constexpr size_t cMaxNameLength = 32768;

  /// How a record holds its parent folder: a file table's records lie in
  /// the list of their parent and leave it out (the reader passes the
  /// list's key to Decode); a folder table's records keep it.
  enum class TParent : uint8_t { FromList, Stored };

  explicit TEntryArena(TParent pParent = TParent::Stored);
  ~TEntryArena();
  TEntryArena(const TEntryArena&) = delete;
  TEntryArena& operator=(const TEntryArena&) = delete;

  /// Writes a record of a file entry. EArgumentException for a name longer
  /// than cMaxNameLength; EInvalidOperation when the arena is full (4 GB).
  /// Writer only.
  TEntryRef Append(const TMftItemData& pItem);
  /// Writes a folder record (sizes 0, one hard link). Same failures.
  TEntryRef AppendFolder(const TMftHardlinkData& pFolder);
  TParent GetParentKind() const noexcept { return fParent; }
  /// Copies a record of another arena of the same parent kind (compaction);
  /// its values are packed anew for this arena's chunks. Same failures as
  /// Append. Writer only.
  TEntryRef CopyFrom(const TEntryArena& pSource, TEntryRef pRef);
  /// Takes pSource's tables of common attribute values and record shapes
  /// (so that a copy keeps the codes that came first). Only before anything
  /// is written.
  void TakeCodesOf(const TEntryArena& pSource) noexcept;
  /// Counts the record as no longer referenced. Writer only.
  void MarkDead(TEntryRef pRef) noexcept;
  /// True when dead records take so much room that copying the live ones
  /// to a new arena pays (more than 4 MB and more than half of all).
  bool IsWasteful() const noexcept {
    return fDeadBytes > cCompactionMinimum && fDeadBytes * 2 > fUsedBytes;
  }
  static constexpr size_t cCompactionMinimum = size_t{4} << 20;

  /// Asks the processor for the storage a few records past the end of what
  /// is written: the fill appends record after record to fresh chunks, and
  /// without it each of their lines stops the writer for a trip to memory.
  /// Writer only.
  void PrefetchAhead() const noexcept {
    if (fChunkCount > 0 && fChunkUsed + cPrefetchDistance < fChunkSize)
      PrefetchLineForWriting(
          fPages[(fChunkCount - 1) >> cPageBits][(fChunkCount - 1) & (cPageSlots - 1)] +
          fChunkUsed + cPrefetchDistance);
  }

  /// The start of a record. Any thread holding a valid reference.
  const uint8_t* At(TEntryRef pRef) const noexcept {
    const uint32_t chunk = pRef >> cOffsetBits;
    return fPages[chunk >> cPageBits][chunk & (cPageSlots - 1)] + (pRef & (cMaxChunkSize - 1));
  }
  /// The record's name (points into the arena; valid while the arena lives).
  std::string_view NameAt(TEntryRef pRef) const noexcept {
    const uint8_t* p = At(pRef);
    const uint64_t length = ReadVarint(p);
    return {reinterpret_cast<const char*>(p), static_cast<size_t>(length)};
  }
  /// Decodes every field of the record; returns the end of the record.
  /// pListKey is the parent of a record that leaves it out (the key of the
  /// list that holds it); a record that keeps its parent ignores it.
  const uint8_t* Decode(TEntryRef pRef, int64_t pListKey, TMftEntryView& pView) const noexcept;
  /// The record's length in bytes.
  size_t RecordLength(TEntryRef pRef) const noexcept;

  /// Bytes held in chunks and the chunk directory. Writer or under the
  /// table's lock.
  size_t GetAllocatedBytes() const noexcept { return fAllocatedBytes; }
  /// Bytes of records written, and of those no longer referenced.
  size_t GetUsedBytes() const noexcept { return fUsedBytes; }
  size_t GetDeadBytes() const noexcept { return fDeadBytes; }

  static uint64_t ReadVarint(const uint8_t*& pPos) noexcept {
    uint64_t value = 0;
    unsigned shift = 0;
    uint8_t byte;
    do {
      byte = *pPos++;
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      shift += 7;
    } while ((byte & 0x80) != 0 && shift < 64);
    return value;
  }

private:
  /// Attribute values a record names by a 3-bit code instead of storing
  /// them: the first seven distinct values written (files and folders of a
  /// volume share a handful).
  static constexpr uint16_t cCommonAttributes = 7;
  /// Record shapes a record names by its shape byte: the first 255 distinct
  /// ones written (a volume's records come in a few dozen); the byte 255
  /// says that the shape follows in three bytes.
  static constexpr uint32_t cCommonShapes = 255;
  /// Slots of the writer's look-up from shape to code (twice the codes).
  static constexpr uint32_t cShapeSlots = 512;
  /// How far ahead of the writing PrefetchAhead asks: about ten records.
  static constexpr size_t cPrefetchDistance = 512;
  /// Every chunk begins with the date its records' change dates are stored
  /// against (whole seconds: the first record's change date, truncated).
  static constexpr size_t cChunkHeader = sizeof(int64_t);

  uint8_t* Encode(uint8_t* pPos, const TRecordFields& pFields);
  /// Writes a record of pFields in the current chunk. Same failures as
  /// Append.
  TEntryRef Write(const TRecordFields& pFields);
  /// The code of pAttributes, adding it to the common values while there is
  /// room; 7 when the record must store it. Writer only.
  uint16_t AttributeCode(TAttributes pAttributes) noexcept;
  /// The code of pShape, adding it to the common shapes while there is
  /// room; cCommonShapes when the record must store it. Writer only.
  uint32_t ShapeCode(uint32_t pShape) noexcept;
  /// The change date the records of pRef's chunk are stored against.
  int64_t ChunkBase(TEntryRef pRef) const noexcept {
    int64_t base;
    std::memcpy(&base, At(pRef & ~static_cast<TEntryRef>(cMaxChunkSize - 1)), sizeof(base));
    return base;
  }
  uint8_t*& ChunkSlot(size_t pChunk) noexcept {
    return fPages[pChunk >> cPageBits][pChunk & (cPageSlots - 1)];
  }
  /// Room for pBytes more in the current chunk (a new chunk when needed).
  uint8_t* Reserve(size_t pBytes);
  TEntryRef Commit(uint8_t* pEnd);

  // A directory of fixed pages: pages and slots are only ever filled, never
  // moved, so readers index it while the writer adds chunks.
  const TParent fParent;
  std::array<uint8_t**, cPages> fPages{};
  size_t fChunkCount = 0; // chunks allocated
  size_t fChunkSize = 0;  // size of the current (last) chunk
  size_t fChunkUsed = 0;  // bytes used in the current chunk
  size_t fNextChunkSize = cFirstChunkSize;
  size_t fAllocatedBytes = 0; // writer only, like the three below
  size_t fUsedBytes = 0;
  size_t fDeadBytes = 0;
  // Slots are filled once, before a record that uses them is published.
  std::array<TAttributes, cCommonAttributes> fCommonAttributes{};
  uint16_t fCommonAttributeCount = 0; // writer only
  std::array<uint32_t, cCommonShapes> fCommonShapes{};
  uint32_t fCommonShapeCount = 0; // writer only, like the look-up below
  /// Code + 1 << 24 | shape, hashed by shape; 0 = free.
  std::array<uint32_t, cShapeSlots> fShapeSlots{};
};

} // namespace detail
} // namespace norvane
