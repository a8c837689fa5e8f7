// The compact rows of a search's matches and their items made on demand.
#include "model/search/ResultBlock.h"

#include "platform/LargeMemory.h"
#include "platform/MemoryPages.h"

#include <algorithm>
#include <cstddef>
#include <typeinfo>

namespace norvane {

// ---------------------------------------------------------------------------
// TResultRowMemory

namespace {
std::atomic<size_t> gSharedBytes{0};

/// Bytes of one shared memory: a huge page's, the size from which memory
/// given back is kept for reuse.
size_t SharedMemoryBytes() noexcept {
  return LargeMemoryThreshold();
}

constexpr size_t cPieceAlignment = alignof(std::max_align_t);

size_t Aligned(size_t pBytes) noexcept {
  return (pBytes + cPieceAlignment - 1) & ~(cPieceAlignment - 1);
}
} // namespace

struct TResultRowMemory::TShared {
  explicit TShared(size_t pBytes)
      : Memory(static_cast<uint8_t*>(AllocateLargeMemory(pBytes, false))), Bytes(pBytes) {
    gSharedBytes.fetch_add(Bytes, std::memory_order_relaxed);
  }
  TShared(const TShared&) = delete;
  TShared& operator=(const TShared&) = delete;
  ~TShared() {
    FreeLargeMemory(Memory, Bytes);
    gSharedBytes.fetch_sub(Bytes, std::memory_order_relaxed);
  }
  uint8_t* const Memory;
  const size_t Bytes;
};

TResultRowMemory::~TResultRowMemory() = default;

TRowMemoryPiece TResultRowMemory::Take(size_t pBytes) {
  const size_t bytes = Aligned(std::max<size_t>(pBytes, 1));
  const size_t shared = SharedMemoryBytes();
  if (!fSharing || bytes < cSharedFrom || bytes > shared / 4) {
    // Small rows come and go with the heap; very large ones are rare (a
    // follower's batch while a root fills) and get memory of their own.
    // In units of the strictest alignment: the columns hold 64-bit values.
    std::shared_ptr<std::max_align_t[]> own = std::make_shared_for_overwrite<std::max_align_t[]>(
        (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    auto* const data = reinterpret_cast<uint8_t*>(own.get());
    return {std::move(own), data, bytes};
  }
  if (!fShared || fShared->Bytes - fUsed < bytes) {
    // Memory mapped afresh is made present in one request, not page by page
    // as the rows are written; memory kept from earlier rows already is
    // (asking again would still walk its pages). Whether some is kept is
    // only a guess at what the allocation takes, which does no harm either
    // way.
    const bool fresh = LargeMemoryKeptBytes() < shared;
    fShared = std::make_shared<TShared>(shared);
    fUsed = 0;
    if (fresh)
      PrefaultMemory(fShared->Memory, fShared->Bytes);
  }
  uint8_t* const data = fShared->Memory + fUsed;
  fUsed += bytes;
  return {std::shared_ptr<void>(fShared, data), data, bytes};
}

bool TResultRowMemory::IsLast(const TRowMemoryPiece& pPiece) const noexcept {
  return fShared && pPiece.Data >= fShared->Memory &&
         pPiece.Data + pPiece.Bytes == fShared->Memory + fUsed;
}

bool TResultRowMemory::Extend(TRowMemoryPiece& pPiece, size_t pBytes) noexcept {
  if (!IsLast(pPiece))
    return false;
  const size_t begin = static_cast<size_t>(pPiece.Data - fShared->Memory);
  const size_t bytes = Aligned(pBytes);
  if (bytes < pPiece.Bytes || bytes > fShared->Bytes - begin)
    return false;
  pPiece.Bytes = bytes;
  fUsed = begin + bytes;
  return true;
}

bool TResultRowMemory::Shrink(TRowMemoryPiece& pPiece, size_t pBytes) noexcept {
  const size_t bytes = Aligned(std::max<size_t>(pBytes, 1));
  if (!IsLast(pPiece) || bytes > pPiece.Bytes)
    return false;
  pPiece.Bytes = bytes;
  fUsed = static_cast<size_t>(pPiece.Data - fShared->Memory) + bytes;
  return true;
}

size_t TResultRowMemory::SharedBytesInUse() noexcept {
  return gSharedBytes.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// TResultBlock

namespace {
/// The columns of a block made from vectors, kept as they are.
struct TColumnVectors {
  std::string Names;
  std::vector<uint32_t> NameEnds;
  std::vector<int64_t> Sizes;
  std::vector<uint8_t> Flags;
};

TResultColumns ColumnsOf(std::shared_ptr<TColumnVectors> pVectors) {
  TResultColumns columns;
  columns.Count = static_cast<uint32_t>(pVectors->NameEnds.size());
  columns.Names = pVectors->Names.data();
  columns.NameBytes = pVectors->Names.size();
  columns.NameEnds = pVectors->NameEnds.data();
  columns.Sizes = pVectors->Sizes.data();
  columns.Flags = pVectors->Flags.data();
  columns.RowsPiece = std::move(pVectors);
  return columns;
}
} // namespace

TResultBlock::TResultBlock(std::string pNames, std::vector<uint32_t> pNameEnds,
                           std::vector<int64_t> pSizes, std::vector<uint8_t> pFlags)
    : TResultBlock(ColumnsOf(std::make_shared<TColumnVectors>(TColumnVectors{
          std::move(pNames), std::move(pNameEnds), std::move(pSizes), std::move(pFlags)}))) {}

TResultBlock::TResultBlock(TResultColumns pColumns)
    : fCount(pColumns.Count), fRowsPiece(std::move(pColumns.RowsPiece)),
      fNamesPiece(std::move(pColumns.NamesPiece)), fNames(pColumns.Names),
      fNameEnds(pColumns.NameEnds), fSizes(pColumns.Sizes), fFlags(pColumns.Flags),
      fNameBytes(pColumns.NameBytes) {}

TResultBlock::~TResultBlock() {
  std::atomic<IHierarchicalObject*>* table = fItems.load(std::memory_order_acquire);
  if (!table)
    return;
  for (uint32_t row = 0; row < fCount; ++row)
    delete table[row].load(std::memory_order_relaxed);
  delete[] table;
}

int64_t TResultBlock::SumOfSizes(uint32_t pBegin, uint32_t pCount) const noexcept {
  int64_t sum = 0;
  for (uint32_t row = pBegin; row < pBegin + pCount; ++row)
    if (!IsFolder(row) && fSizes[row] >= 1)
      sum += fSizes[row];
  return sum;
}

std::shared_ptr<IHierarchicalObject> TResultBlock::Item(uint32_t pRow) {
  std::atomic<IHierarchicalObject*>* table = fItems.load(std::memory_order_acquire);
  if (!table) {
    auto made = std::make_unique<std::atomic<IHierarchicalObject*>[]>(fCount);
    for (uint32_t row = 0; row < fCount; ++row)
      made[row].store(nullptr, std::memory_order_relaxed);
    if (fItems.compare_exchange_strong(table, made.get(), std::memory_order_acq_rel,
                                       std::memory_order_acquire))
      table = made.release();
    // else another thread published first: table holds its table
  }
  IHierarchicalObject* item = table[pRow].load(std::memory_order_acquire);
  if (!item) {
    std::unique_ptr<IHierarchicalObject> made = MakeItem(pRow);
    if (table[pRow].compare_exchange_strong(item, made.get(), std::memory_order_acq_rel,
                                            std::memory_order_acquire))
      item = made.release();
    // else the other thread's item is the row's; this one is dropped
  }
  return std::shared_ptr<IHierarchicalObject>(shared_from_this(), item);
}

bool TResultBlock::RowOf(const IMetaDataFormatter* pItem, TResultBlock*& pBlock, uint32_t& pRow) {
  if (!pItem)
    return false;
  // The cross-cast walks the class graph of the item's virtual bases; with
  // items of another source it fails, several times per item on the way
  // into a list. Nearly all items of such a list are of one class, so the
  // last class found to be no row answers from its type alone.
  thread_local const std::type_info* lastNoRow = nullptr;
  const std::type_info& type = typeid(*pItem);
  if (lastNoRow && *lastNoRow == type)
    return false;
  const auto* row = dynamic_cast<const IResultBlockRow*>(pItem);
  if (!row) {
    lastNoRow = &type;
    return false;
  }
  pBlock = &row->GetResultBlock();
  pRow = row->GetResultRow();
  return true;
}

size_t TResultBlock::RowBytes() const noexcept {
  return sizeof(*this) + fNameBytes +
         size_t{fCount} * (sizeof(uint32_t) + sizeof(int64_t) + sizeof(uint8_t));
}

} // namespace norvane
