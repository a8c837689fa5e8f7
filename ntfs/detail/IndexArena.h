// The storage under the index tables: an append-only arena of variable-length
// entry records (name first, then one byte naming the record's shape, which
// says which values are the common ones and how the others are packed), in
// chunks that never move, so a reader holding a reference reads it without a
// lock while the writer appends. Each chunk also lists where its records
// begin (two bytes a record, from the chunk's end down), so a search can read
// a chunk's names as one run of bytes and tell which record a place in it
// belongs to. Used only by ntfs/IndexTables (and by the result items, which
// keep references into it, and the name scan of the search).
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

/// How far an arena was written at one moment (taken under the owning
/// table's lock): the chunks, and the records and bytes of the last one.
/// Every reference handed out by then lies within it. Plain value.
struct TArenaExtent {
  uint32_t Chunks = 0;
  uint32_t LastRecords = 0;
  uint32_t LastUsed = 0;
  /// A name of the last chunk holds a character that folds to ASCII.
  bool LastFolding = false;
};

/// The records of one chunk as far as an extent saw them: the bytes
/// [Base, Base + Used) hold them (after the chunk's header), record k begins
/// at offset Start(k), in rising order. Valid while the arena lives.
struct TChunkRecords {
  const uint8_t* Base = nullptr;
  uint32_t Used = 0;
  uint32_t Count = 0;
  /// Some name of the chunk holds a character beyond ASCII that folds to
  /// ASCII (foundation/AsciiText.h's HasCharFoldingToAscii); without one a
  /// case-blind search of ASCII text over the chunk's bytes finds every
  /// name that holds it.
  bool Folding = false;
  /// One past the first slot of the starts (they run from the chunk's end
  /// down).
  const uint8_t* StartsEnd = nullptr;

  uint32_t Start(uint32_t pRecord) const noexcept {
    uint16_t start;
    std::memcpy(&start, StartsEnd - 2 * (size_t{pRecord} + 1), sizeof(start));
    return start;
  }
  /// The record in which offset pOffset lies (the last that begins at or
  /// before it), searched from record pFrom on (which begins at or before
  /// it): a scan that maps places in rising order reads the starts near
  /// where it is.
  uint32_t RecordAt(uint32_t pOffset, uint32_t pFrom = 0) const noexcept {
    uint32_t low = pFrom;
    uint32_t step = 1;
    while (low + step < Count && Start(low + step) <= pOffset) {
      low += step;
      step *= 2;
    }
    uint32_t high = low + step < Count ? low + step : Count; // Start(low) <= pOffset < Start(high)
    while (high - low > 1) {
      const uint32_t middle = low + (high - low) / 2;
      if (Start(middle) <= pOffset)
        low = middle;
      else
        high = middle;
    }
    return low;
  }
};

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

  /// How far the arena is written now. Writer or under the table's lock.
  TArenaExtent GetExtent() const noexcept {
    return {static_cast<uint32_t>(fChunkCount), static_cast<uint32_t>(fChunkRecords),
            static_cast<uint32_t>(fChunkUsed), fChunkFolding};
  }
  /// The records of chunk pChunk (below pExtent.Chunks) that pExtent saw.
  /// Any thread holding the extent: what it covers was written before it
  /// was taken and never changes.
  TChunkRecords GetChunkRecords(uint32_t pChunk, const TArenaExtent& pExtent) const noexcept {
    const uint8_t* chunk = fPages[pChunk >> cPageBits][pChunk & (cPageSlots - 1)];
    THeader header;
    if (pChunk + 1 == pExtent.Chunks) {
      // The chunk being filled: its header moves on with the writer.
      std::memcpy(&header.Size, chunk + offsetof(THeader, Size), sizeof(header.Size));
      header.Records = pExtent.LastRecords;
      header.Used = pExtent.LastUsed;
      header.Folding = pExtent.LastFolding ? 1 : 0;
    } else {
      std::memcpy(&header, chunk, sizeof(header));
    }
    return {chunk, header.Used, header.Records, header.Folding != 0, chunk + header.Size};
  }
  /// Offset of a chunk's first record.
  static constexpr uint32_t FirstRecordOffset() noexcept { return cChunkHeader; }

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
  /// against (whole seconds: the first record's change date, truncated),
  /// then its size and how far it is written (kept by the writer with each
  /// record; a reader trusts them only for chunks written to the end).
  struct THeader {
    int64_t Base;
    uint32_t Size;
    uint32_t Records;
    uint32_t Used;
    uint32_t Folding;
  };
  static constexpr size_t cChunkHeader = sizeof(THeader);
  /// Bytes of a record's start in its chunk's list of starts.
  static constexpr size_t cStartBytes = sizeof(uint16_t);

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
  size_t fChunkCount = 0;     // chunks allocated
  size_t fChunkSize = 0;      // size of the current (last) chunk
  size_t fChunkUsed = 0;      // bytes used in the current chunk
  size_t fChunkRecords = 0;   // records in the current chunk
  bool fChunkFolding = false; // its header's Folding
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
