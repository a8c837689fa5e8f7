// The storage under the index tables: an append-only arena of variable-length
// entry records (name first, then one byte naming the record's shape, which
// says which values are the common ones and how the others are packed), in
// chunks that never move, so a reader holding a reference reads it without a
// lock while the writer appends. Each chunk also lists where its records
// begin (two bytes a record, from the chunk's end down), so a search can read
// a chunk's names as one run of bytes and tell which record a place in it
// belongs to. The parsers of a parallel fill write records with chunk
// writers of their own (same codes, chunks of their own), whose complete
// chunks the table then takes in whole. Used only by ntfs/IndexTables and
// the fill (and by the result items, which keep references into it, and the
// name scan of the search).
#pragma once

#include "ntfs/detail/Prefetch.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
/// table's lock): the chunks, and the records and bytes of the one its own
/// writer was filling then (every other chunk was written to its end: the
/// chunks a fill's writers wrote are taken in only once complete). Every
/// reference handed out by then lies within it. Plain value.
struct TArenaExtent {
  uint32_t Chunks = 0;
  /// The chunk being filled (UINT32_MAX for none) and how far.
  uint32_t WritingChunk = UINT32_MAX;
  uint32_t WritingRecords = 0;
  uint32_t WritingUsed = 0;
  /// A name of the chunk being filled holds a character that folds to ASCII.
  bool WritingFolding = false;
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
#if defined(__SSE2__)
    // The place mostly lies a few dozen records on: the next starts are
    // compared eight at a time (no branch per record), before the search
    // by halves takes over for a place further away.
    const __m128i signBits = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i offset = _mm_set1_epi16(static_cast<short>(pOffset ^ 0x8000U));
    for (int step = 0; step < 4 && low + 9 <= Count; ++step) {
      // Records low + 1 to low + 8, the last in the first lane; unsigned
      // compared as signed with the sign bits flipped.
      const __m128i starts =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(StartsEnd - 2 * (size_t{low} + 9)));
      const auto after = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpgt_epi16(_mm_xor_si128(starts, signBits), offset)));
      // The lanes after it are the first ones: their two mask bits each
      // are the lowest.
      if (after != 0)
        return low + 8 - static_cast<uint32_t>(std::bit_width(after)) / 2;
      low += 8;
    }
#endif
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

/// The fields of one entry record, as the arena's writers take them (the
/// name points to storage of the caller's).
struct TEntryFields {
  std::string_view Name;
  bool DOSName = false;
  TAttributes Attributes = 0;
  int64_t MftRecordNumber = -1;
  int64_t ParentFRN = -1;
  int64_t CreationDate = 0;
  int64_t LastChangeDate = 0;
  int64_t LastAccessDate = 0;
  int64_t Size = 0;
  int64_t SizeOnDisk = 0;
  int64_t ADSSizeOnDisk = 0;
  int32_t NumberOfHardlinks = 1;
};

class TEntryChunkWriter;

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
  /// is written, and with no chunk writer.
  void TakeCodesOf(const TEntryArena& pSource) noexcept;
  /// Counts the record as no longer referenced. Writer only.
  void MarkDead(TEntryRef pRef) noexcept;
  /// True when dead records take so much room that copying the live ones
  /// to a new arena pays (more than 4 MB and more than half of all).
  bool IsWasteful() const noexcept {
    return fDeadBytes > cCompactionMinimum && fDeadBytes * 2 > fUsedBytes;
  }
  static constexpr size_t cCompactionMinimum = size_t{4} << 20;
  /// Chunk writers (TEntryChunkWriter) write for this arena: its records
  /// must stay where they are (no compaction into another arena).
  bool HasChunkWriters() const noexcept {
    return fChunkWriters.load(std::memory_order_acquire) > 0;
  }
  /// Takes a complete chunk of a chunk writer of this arena into the
  /// directory (the arena owns it, and pNameFilter, its name filter when
  /// made, from then on); its number. EInvalidOperation
  /// when the directory is full (nothing changes then). Writer only (under
  /// the table's exclusive lock).
  uint32_t AdoptChunk(uint8_t* pChunk, uint64_t* pNameFilter = nullptr);

  /// Asks the processor for the storage a few records past the end of what
  /// is written: the fill appends record after record to fresh chunks, and
  /// without it each of their lines stops the writer for a trip to memory.
  /// Writer only.
  void PrefetchAhead() const noexcept {
    if (fOwn.Chunk != nullptr && fOwn.Used + cPrefetchDistance < fOwn.Size)
      PrefetchLineForWriting(fOwn.Chunk + fOwn.Used + cPrefetchDistance);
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
  /// Decodes what a result row keeps of the record (name, DOS name mark,
  /// attributes, record number, parent and size), steps over the dates and
  /// leaves the other fields of pView as they were: a search's matches need
  /// no more.
  void DecodeListed(TEntryRef pRef, int64_t pListKey, TMftEntryView& pView) const noexcept;
  /// What DecodeListed gives of one record, as a result row keeps it.
  struct TListedRecord {
    std::string_view Name;
    int64_t MftRecordNumber = -1;
    int64_t ParentFRN = -1;
    int64_t Size = 0;
    TAttributes Attributes = 0;
  };
  /// DecodeListed of pRefs[pBegin, pEnd) from the last down: pRecords[k]
  /// (room for pEnd - pBegin) gets pRefs[pEnd - 1 - k]. The records are
  /// asked for from memory a few ahead, below pBegin too: a walk that keeps
  /// every entry decodes one run after another without waiting for memory
  /// at each run's start.
  void DecodeListedDown(std::span<const TEntryRef> pRefs, size_t pBegin, size_t pEnd,
                        int64_t pListKey, TListedRecord* pRecords) const noexcept;
  /// The record's length in bytes.
  size_t RecordLength(TEntryRef pRef) const noexcept;
  /// Bytes that may be read from the start of any record's name, however
  /// short: its fields and the room its writer left after it lie in its
  /// chunk. Those past the record may be the next one's, being written.
  static constexpr size_t cReadableFromName = 16;

  /// How far the arena is written now. Writer or under the table's lock.
  TArenaExtent GetExtent() const noexcept {
    return {static_cast<uint32_t>(fChunkCount), static_cast<uint32_t>(fOwnChunk),
            static_cast<uint32_t>(fOwn.Records), static_cast<uint32_t>(fOwn.Used), fOwn.Folding};
  }
  /// The records of chunk pChunk (below pExtent.Chunks) that pExtent saw.
  /// Any thread holding the extent: what it covers was written before it
  /// was taken and never changes.
  TChunkRecords GetChunkRecords(uint32_t pChunk, const TArenaExtent& pExtent) const noexcept {
    const uint8_t* chunk = fPages[pChunk >> cPageBits][pChunk & (cPageSlots - 1)];
    THeader header;
    if (pChunk == pExtent.WritingChunk) {
      // The chunk being filled: its header moves on with the writer.
      std::memcpy(&header.Size, chunk + offsetof(THeader, Size), sizeof(header.Size));
      header.Records = pExtent.WritingRecords;
      header.Used = pExtent.WritingUsed;
      header.Folding = pExtent.WritingFolding ? 1 : 0;
    } else {
      std::memcpy(&header, chunk, sizeof(header));
    }
    return {chunk, header.Used, header.Records, header.Folding != 0, chunk + header.Size};
  }
  /// Offset of a chunk's first record.
  static constexpr uint32_t FirstRecordOffset() noexcept { return cChunkHeader; }

  /// The trigram filter of chunk pChunk's names (ntfs/detail/NameFilter.h),
  /// made by the first caller that asks for it: a complete chunk never
  /// changes, so its filter stays exact. nullptr for the chunk pExtent saw
  /// being filled (its names are read instead) and when memory is short.
  /// Any thread holding the extent.
  const uint64_t* NameFilter(uint32_t pChunk, const TArenaExtent& pExtent) const noexcept;
  /// The name filter of the complete chunk pChunk, made for its owner
  /// (delete[]); nullptr when memory is short. Any thread.
  static uint64_t* MakeNameFilter(const uint8_t* pChunk) noexcept;
  /// Bytes of the name filters made so far. Any thread.
  size_t GetNameFilterBytes() const noexcept {
    return fNameFilterBytes.load(std::memory_order_relaxed);
  }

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
  /// The fields every decoding reads first (name, DOS name mark where
  /// pFields has one, attributes, record number, parent) of the record at
  /// p, into pFields (a TMftEntryView or a TListedRecord); gives the
  /// record's shape and returns where its dates begin.
  template <class TFields>
  const uint8_t* DecodeIdentity(const uint8_t* p, int64_t pListKey, TFields& pFields,
                                uint32_t& pShape) const noexcept;
  friend class TEntryChunkWriter;

  /// Attribute values a record names by a 3-bit code instead of storing
  /// them: the first seven distinct values written (files and folders of a
  /// volume share a handful).
  static constexpr uint16_t cCommonAttributes = 7;
  /// Record shapes a record names by its shape byte: the first 255 distinct
  /// ones written (a volume's records come in a few dozen); the byte 255
  /// says that the shape follows in three bytes.
  static constexpr uint32_t cCommonShapes = 255;
  /// Slots of a writer's look-up from shape to code (twice the codes).
  static constexpr uint32_t cShapeSlots = 512;
  /// Attribute values that must be stored a writer remembers, so that it
  /// does not ask the arena's codes again for each.
  static constexpr uint32_t cStoredAttributeSlots = 16;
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

  /// Where one writer writes: its current chunk and how far it is filled.
  struct TCursor {
    uint8_t* Chunk = nullptr;
    size_t Size = 0;    // of the chunk
    size_t Used = 0;    // bytes used in it
    size_t Records = 0; // records in it
    bool Folding = false;
  };
  /// One writer's memory of the arena's codes: the shapes it met (code + 1
  /// << 24 | shape, hashed by shape; 0 = free; code 255 = stored in the
  /// record), the common attribute values it met and values it found to be
  /// stored. The arena's own codes are the truth; a writer asks them (under
  /// fCodesLock) only for what it has not met.
  struct TCodeCache {
    std::array<uint32_t, cShapeSlots> Shapes{};
    uint32_t ShapeCount = 0;
    std::array<TAttributes, cCommonAttributes> Attributes{};
    std::array<uint16_t, cCommonAttributes> AttributeCodes{};
    uint16_t AttributeCount = 0;
    std::array<uint64_t, cStoredAttributeSlots> Stored{}; // value + 1 << 32 | 1; 0 = free
    /// The attribute value asked for last (value << 1 | 1; 0 = none) and
    /// its code, the same for the shape (a shape has 21 bits: UINT32_MAX
    /// is none).
    uint64_t LastAttributes = 0;
    uint16_t LastAttributeCode = 0;
    uint32_t LastShape = UINT32_MAX;
    uint32_t LastShapeCode = 0;
  };

  /// Where a record's name lies in its chunk, and whether it is all ASCII.
  struct TStoredName {
    std::string_view Name;
    bool Ascii = false;
  };
  /// Encodes pFields at pPos in pCursor's chunk (a record of this arena's
  /// codes); the end. pStored, when given, gets the name as stored.
  uint8_t* Encode(uint8_t* pPos, const TEntryFields& pFields, TCursor& pCursor, TCodeCache& pCodes,
                  TStoredName* pStored = nullptr);
  /// Writes a record of pFields in the own writer's chunk. Same failures as
  /// Append.
  TEntryRef Write(const TEntryFields& pFields);
  /// The code of pAttributes, adding it to the common values while there is
  /// room; 7 when the record must store it.
  /// In line for the value asked for last (records written one after
  /// another mostly have the same): a value's code never changes, since a
  /// code once given stays and a value stored in its records once the
  /// codes ran out is stored for ever.
  uint16_t AttributeCode(TAttributes pAttributes, TCodeCache& pCodes) noexcept {
    const uint64_t asked = uint64_t{pAttributes} << 1 | 1;
    if (pCodes.LastAttributes != asked) {
      pCodes.LastAttributeCode = LookUpAttributeCode(pAttributes, pCodes);
      pCodes.LastAttributes = asked;
    }
    return pCodes.LastAttributeCode;
  }
  /// AttributeCode of a value other than the one asked for last.
  uint16_t LookUpAttributeCode(TAttributes pAttributes, TCodeCache& pCodes) noexcept;
  /// The code of pShape, adding it to the common shapes while there is
  /// room; cCommonShapes when the record must store it.
  /// In line for the shape asked for last, as AttributeCode.
  uint32_t ShapeCode(uint32_t pShape, TCodeCache& pCodes) noexcept {
    if (pCodes.LastShape != pShape) {
      pCodes.LastShapeCode = LookUpShapeCode(pShape, pCodes);
      pCodes.LastShape = pShape;
    }
    return pCodes.LastShapeCode;
  }
  /// ShapeCode of a shape other than the one asked for last.
  uint32_t LookUpShapeCode(uint32_t pShape, TCodeCache& pCodes) noexcept;
  /// The change date the records of pRef's chunk are stored against.
  int64_t ChunkBase(TEntryRef pRef) const noexcept {
    int64_t base;
    std::memcpy(&base, At(pRef & ~static_cast<TEntryRef>(cMaxChunkSize - 1)), sizeof(base));
    return base;
  }
  /// Sets pFilter (made by MakeNameFilter) as chunk pChunk's name filter,
  /// unless one is set already (then it is freed).
  void PublishNameFilter(uint32_t pChunk, uint64_t* pFilter) noexcept;
  uint8_t*& ChunkSlot(size_t pChunk) noexcept {
    return fPages[pChunk >> cPageBits][pChunk & (cPageSlots - 1)];
  }
  /// The next slot of the directory (its page made when needed).
  uint8_t*& NewSlot();
  /// Room for pBytes more in the own writer's chunk (a new chunk when
  /// needed).
  uint8_t* Reserve(size_t pBytes);
  /// Starts pChunk of pSize bytes in pCursor (its header written).
  static void StartChunk(TCursor& pCursor, uint8_t* pChunk, size_t pSize) noexcept;
  /// Room for pBytes more in pCursor's chunk.
  static bool HasRoom(const TCursor& pCursor, size_t pBytes) noexcept {
    return pCursor.Chunk != nullptr &&
           pCursor.Size - pCursor.Used >= pBytes + (pCursor.Records + 1) * cStartBytes;
  }
  /// Ends the record that runs to pEnd in pCursor's chunk; its offset.
  static uint32_t CommitIn(TCursor& pCursor, uint8_t* pEnd) noexcept;

  // A directory of fixed pages: pages and slots are only ever filled, never
  // moved, so readers index it while the writer adds chunks.
  const TParent fParent;
  std::array<uint8_t**, cPages> fPages{};
  /// Each chunk's name filter, beside fPages (a page made with its page):
  /// set once, by whichever reader makes it first.
  std::array<std::atomic<uint64_t*>*, cPages> fNameFilters{};
  mutable std::atomic<size_t> fNameFilterBytes{0};
  size_t fChunkCount = 0;      // chunks in the directory
  size_t fOwnChunk = SIZE_MAX; // the own writer's chunk (none yet)
  TCursor fOwn;                // the own writer's place in it
  size_t fNextChunkSize = cFirstChunkSize;
  size_t fAllocatedBytes = 0; // writer only, like the two below
  size_t fUsedBytes = 0;
  size_t fDeadBytes = 0;
  std::atomic<int> fChunkWriters{0};
  // The codes: slots are filled once (under fCodesLock), before a record
  // that uses them is published, so readers see them as they see the
  // record.
  mutable std::mutex fCodesLock;
  std::array<TAttributes, cCommonAttributes> fCommonAttributes{};
  uint16_t fCommonAttributeCount = 0; // Guarded by fCodesLock.
  std::array<uint32_t, cCommonShapes> fCommonShapes{};
  uint32_t fCommonShapeCount = 0; // Guarded by fCodesLock.
  /// The arena's look-up from shape to code (TCodeCache's form).
  std::array<uint32_t, cShapeSlots> fShapeSlots{}; // Guarded by fCodesLock.
  TCodeCache fOwnCodes;                            // the own writer's
};

/// Writes entry records for an arena on a thread of its own (a parser of a
/// parallel fill): into chunks of its own, with the arena's codes, so that
/// the table takes each chunk in whole once it is complete (AdoptChunk)
/// and turns the writer's references into the arena's (GlobalRef). A chunk
/// is complete once the writer moved on to the next or was sealed; the
/// chunks are sized to what the writer is told to expect, so that sealing
/// leaves little unused. While a writer lives its arena is never
/// compacted. Writing (Append, Seal, the Expect calls) is for one thread;
/// CompleteChunks for any, GlobalRef for the table (under its exclusive
/// lock). Cache lines of its own: the writers of a fill's parsers are made
/// one after another, and one's last fields (written for every record) shared
/// a line with the next one's first.
class alignas(64) TEntryChunkWriter {
public:
  explicit TEntryChunkWriter(std::shared_ptr<TEntryArena> pArena);
  /// Frees the chunks the arena did not take.
  ~TEntryChunkWriter();
  TEntryChunkWriter(const TEntryChunkWriter&) = delete;
  TEntryChunkWriter& operator=(const TEntryChunkWriter&) = delete;

  /// Writes a record; its reference local to this writer (the writer's
  /// chunk number << 16 | offset). The arena's failures.
  TEntryRef Append(const TEntryFields& pFields);
  /// About pBytes more (records and their starts) are to come before the
  /// next Seal: a new chunk is made no larger than that needs (SIZE_MAX,
  /// as at first: chunks of the full size).
  void ExpectBytes(size_t pBytes) noexcept {
    fExpected = pBytes;
    fAtRate = false;
  }
  /// What is to come before the next Seal told by progress: pDone units
  /// (records) done since the last Seal (or the start), pLeft to come; a new
  /// chunk is made for what pLeft more need at the rate of the bytes written
  /// for the pDone (worked out only when a chunk is made).
  void ExpectAtRate(size_t pDone, size_t pLeft) noexcept {
    fDone = pDone;
    fLeft = pLeft;
    fAtRate = true;
  }
  /// Bytes written so far (records and their starts).
  size_t WrittenBytes() const noexcept { return fWritten; }
  /// The local number of the last chunk made; −1 before the first record.
  int64_t CurrentChunk() const noexcept { return static_cast<int64_t>(fCount) - 1; }
  /// Every chunk written so far is complete: the next record goes to a new
  /// one.
  void Seal() noexcept;
  /// Chunks 0 … n − 1 are complete. Any thread.
  uint32_t CompleteChunks() const noexcept { return fComplete.load(std::memory_order_acquire); }
  const std::shared_ptr<TEntryArena>& Arena() const noexcept { return fArena; }
  /// The arena's reference of local reference pRef, whose chunk must be
  /// complete: the chunk is adopted on first use. The table's writer only,
  /// with the arena it was made for.
  TEntryRef GlobalRef(TEntryRef pRef) {
    // Inline for the chunks already adopted: the fill asks once per entry.
    const uint32_t local = pRef >> TEntryArena::cOffsetBits;
    if (local < fGlobal.size() && fGlobal[local] != UINT32_MAX)
      return (fGlobal[local] << TEntryArena::cOffsetBits) |
             (pRef & static_cast<TEntryRef>(TEntryArena::cMaxChunkSize - 1));
    return AdoptFor(pRef);
  }

private:
  uint8_t* ChunkAt(uint32_t pLocal) const noexcept {
    return fPages[pLocal >> TEntryArena::cPageBits][pLocal & (TEntryArena::cPageSlots - 1)];
  }
  uint64_t*& FilterAt(uint32_t pLocal) noexcept {
    return fFilters[pLocal >> TEntryArena::cPageBits][pLocal & (TEntryArena::cPageSlots - 1)];
  }
  /// GlobalRef of a chunk not adopted yet: adopts it.
  TEntryRef AdoptFor(TEntryRef pRef);
  /// Makes the name filters of the chunks complete now that were not made
  /// as they were written (on the writer's thread, before they are
  /// published complete).
  void FilterCompleteChunks(uint32_t pComplete) noexcept;

  const std::shared_ptr<TEntryArena> fArena;
  TEntryArena::TCursor fCursor;
  TEntryArena::TCodeCache fCodes;
  std::array<uint8_t**, TEntryArena::cPages> fPages{};
  /// Each chunk's name filter, made as it completes (pages made with
  /// fPages'); handed to the arena with its chunk.
  std::array<uint64_t**, TEntryArena::cPages> fFilters{};
  uint32_t fFiltered = 0; // chunks whose filters were made (the writer's thread)
  uint64_t* fFilter = nullptr; // the current chunk's filter (none: made at its end)
  std::string_view fPreviousName; // the last name written to the current chunk
  uint32_t fCount = 0;    // chunks made (the writer's thread)
  size_t fExpected = SIZE_MAX;
  size_t fWritten = 0;
  size_t fSealed = 0; // fWritten at the last Seal
  size_t fDone = 0;
  size_t fLeft = 0;
  bool fAtRate = false;
  std::atomic<uint32_t> fComplete{0};
  std::vector<uint32_t> fGlobal; // local → the arena's chunk number; the table's writer only
};

} // namespace detail
} // namespace norvane
