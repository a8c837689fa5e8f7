// Result blocks: the matches a search hands to a result list in one step,
// kept as compact rows (a name, a folder mark and a size per row, plus what
// the source keeps to make the row's item) instead of one item object per
// match. A row's item is made the first time someone asks for it (a painted
// row, a command on the selection, an export) and is the same object from
// then on, for as long as the block lives; what the lists and views do with
// every row (count it, sum its size, sort it by name) they read from the
// rows without making items. The result list (model/search/Lists.h) keeps
// runs of blocks, and tells observers that take them (IResultBlockObserver)
// a whole run in one call. A source that writes many rows in place takes
// their memory from a TResultRowMemory.
#pragma once

#include "model/HierarchicalInterfaces.h"
#include "model/metadata/SizeFormats.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class TResultBlock;

/// A piece of memory for the rows of result blocks, and what keeps it: part
/// of a larger memory that several blocks share, or memory of its own. The
/// bytes are not set.
struct TRowMemoryPiece {
  std::shared_ptr<void> Keeper;
  uint8_t* Data = nullptr;
  size_t Bytes = 0;
};

/// Hands out memory for the rows that a source writes in place, for one
/// walk of a search: small pieces from the heap, large ones (the rows of a
/// batch that most entries matched) cut one after another from shared
/// memory of a few megabytes, which is given back when the last block cut
/// from it ends and kept for the next such memory (platform/LargeMemory.h).
/// A search that lists a million matches would otherwise clear and map
/// some forty megabytes afresh each time, which cost about a quarter of
/// its time. What such memory holds beyond its blocks (the rest of the last
/// one cut from) stays until those blocks end: a source that writes a batch
/// now and then (a follower's changes) takes every piece from the heap
/// instead. One thread.
class TResultRowMemory {
public:
  /// pShared: large pieces are cut from shared memory (else every piece is
  /// the heap's).
  explicit TResultRowMemory(bool pShared = true) : fSharing(pShared) {}
  TResultRowMemory(const TResultRowMemory&) = delete;
  TResultRowMemory& operator=(const TResultRowMemory&) = delete;
  ~TResultRowMemory();

  /// pBytes (aligned for any standard type), not set. Throws std::bad_alloc.
  TRowMemoryPiece Take(size_t pBytes);
  /// Makes pPiece pBytes long in place, its bytes kept, when it is the last
  /// piece cut from the shared memory and that has room; false otherwise
  /// (nothing changes). A batch whose names outgrow their guess goes on
  /// without a copy.
  bool Extend(TRowMemoryPiece& pPiece, size_t pBytes) noexcept;
  /// Gives pPiece's bytes beyond pBytes back for the next pieces, when it is
  /// the last piece cut from the shared memory; false otherwise.
  bool Shrink(TRowMemoryPiece& pPiece, size_t pBytes) noexcept;

  /// Pieces from this size on are cut from shared memory.
  static constexpr size_t cSharedFrom = size_t{48} << 10;
  /// The bytes of shared memory that rows hold now (every walk's), for
  /// measurements: it lies outside the heap's own count. Thread-safe.
  static size_t SharedBytesInUse() noexcept;

private:
  struct TShared;
  bool IsLast(const TRowMemoryPiece& pPiece) const noexcept;
  const bool fSharing;
  std::shared_ptr<TShared> fShared;
  size_t fUsed = 0;
};

/// The columns of a block's rows (Count entries each, names one after
/// another, NameBytes in all) and the pieces that keep them.
struct TResultColumns {
  uint32_t Count = 0;
  const char* Names = nullptr;
  size_t NameBytes = 0;
  const uint32_t* NameEnds = nullptr;
  const int64_t* Sizes = nullptr;
  const uint8_t* Flags = nullptr;
  std::shared_ptr<const void> RowsPiece;
  std::shared_ptr<const void> NamesPiece;
};

/// An item that is a row of a result block: what makes it findable by its
/// row (a view that maps rows, a list that keeps them).
class IResultBlockRow {
public:
  virtual ~IResultBlockRow() = default;
  virtual TResultBlock& GetResultBlock() const noexcept = 0;
  virtual uint32_t GetResultRow() const noexcept = 0;
};

/// The rows of one block. Made by a source (the index search) once, never
/// changed afterwards except for the items it makes on demand; share it
/// through std::shared_ptr (Item needs the owner). Thread-safe: rows are
/// read-only, items are made and published with atomics.
class TResultBlock : public std::enable_shared_from_this<TResultBlock> {
public:
  TResultBlock(const TResultBlock&) = delete;
  TResultBlock& operator=(const TResultBlock&) = delete;
  virtual ~TResultBlock();

  uint32_t Count() const noexcept { return fCount; }

  /// The row's name, folder mark and size as its item answers them
  /// (GetObjectNameView, IsFolder, GetPlainValue of vt_Size: cNoValue for a
  /// folder) until something is set on the item: readers that must see such
  /// changes ask MadeItem first.
  std::string_view Name(uint32_t pRow) const noexcept {
    const uint32_t begin = pRow == 0 ? 0 : fNameEnds[pRow - 1];
    return std::string_view(fNames + begin, fNameEnds[pRow] - begin);
  }
  bool IsFolder(uint32_t pRow) const noexcept { return (fFlags[pRow] & cFolderRow) != 0; }
  int64_t Size(uint32_t pRow) const noexcept { return IsFolder(pRow) ? cNoValue : fSizes[pRow]; }
  /// The sum of the sizes of rows [pBegin, pBegin + pCount) that are at
  /// least 1 (what a result summary adds up).
  int64_t SumOfSizes(uint32_t pBegin, uint32_t pCount) const noexcept;

  /// The row's item, made on the first call; the same object on every later
  /// call. It shares the block's owner. Never nullptr (a failing source
  /// raises what making it raised).
  std::shared_ptr<IHierarchicalObject> Item(uint32_t pRow);
  /// The item when it has been made, else nullptr (makes nothing).
  IHierarchicalObject* MadeItem(uint32_t pRow) const noexcept {
    const auto* table = fItems.load(std::memory_order_acquire);
    return table ? table[pRow].load(std::memory_order_acquire) : nullptr;
  }
  /// Whether any item of the block has been made.
  bool HasMadeItems() const noexcept { return fItems.load(std::memory_order_acquire) != nullptr; }

  /// The block and row of pItem when it is a block's row; false for any
  /// other item (and nullptr).
  static bool RowOf(const IMetaDataFormatter* pItem, TResultBlock*& pBlock, uint32_t& pRow);

  /// Bytes of the rows (not of items made from them), for measurements.
  size_t RowBytes() const noexcept;

protected:
  /// The rows' compact values: names one after another (row i's end at
  /// pNameEnds[i]), sizes, and folder marks (cFolderRow; the other bits are
  /// the source's own). All vectors hold one entry per row.
  static constexpr uint8_t cFolderRow = 1;
  TResultBlock(std::string pNames, std::vector<uint32_t> pNameEnds, std::vector<int64_t> pSizes,
               std::vector<uint8_t> pFlags);
  /// The same values in memory that pColumns' pieces keep (a source that
  /// writes its rows in place, TResultRowMemory).
  explicit TResultBlock(TResultColumns pColumns);

  uint8_t Flags(uint32_t pRow) const noexcept { return fFlags[pRow]; }
  /// The size as the source gave it (also a folder's).
  int64_t RawSize(uint32_t pRow) const noexcept { return fSizes[pRow]; }
  /// A new item for pRow; the block owns it from then on. May run for one
  /// row on two threads at once: the first published is kept, the other
  /// dropped. Must not call back into Item for the same row.
  virtual std::unique_ptr<IHierarchicalObject> MakeItem(uint32_t pRow) = 0;

private:
  const uint32_t fCount;
  /// What keeps the columns' memory.
  const std::shared_ptr<const void> fRowsPiece;
  const std::shared_ptr<const void> fNamesPiece;
  const char* const fNames;
  const uint32_t* const fNameEnds;
  const int64_t* const fSizes;
  const uint8_t* const fFlags;
  const size_t fNameBytes;
  /// One slot per row once the first item is made (published once); each
  /// slot holds its item once made (published once).
  std::atomic<std::atomic<IHierarchicalObject*>*> fItems{nullptr};
};

/// A run of a result list's rows: rows [Begin, Begin + Count) of Block, or
/// (no block) the items of Items.
struct TResultRun {
  std::shared_ptr<TResultBlock> Block;
  std::vector<std::shared_ptr<IHierarchicalObject>> Items;
  uint32_t Begin = 0;
  uint32_t Count = 0;

  /// The item of the run's row pOffset (made for a block row).
  std::shared_ptr<IHierarchicalObject> Item(uint32_t pOffset) const {
    return Block ? Block->Item(Begin + pOffset) : Items[pOffset];
  }
  /// The item when it exists (a block row's once made), else nullptr.
  IHierarchicalObject* Peek(uint32_t pOffset) const noexcept {
    return Block ? Block->MadeItem(Begin + pOffset) : Items[pOffset].get();
  }
};

/// An observer of a result list that takes a block's run of rows in one
/// call: rows [pBegin, pBegin + pCount) of pBlock, added or removed
/// (pOperation), numbered pFirstSequence onwards in their order. The same
/// as one notification per row's item, which is not made for it.
class IResultBlockObserver {
public:
  virtual ~IResultBlockObserver() = default;
  virtual void UpdateBlockInSequence(const std::shared_ptr<TResultBlock>& pBlock, uint32_t pBegin,
                                     uint32_t pCount, TElementOperation pOperation,
                                     uint64_t pFirstSequence) = 0;
};

} // namespace norvane
