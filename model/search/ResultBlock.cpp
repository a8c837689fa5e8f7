// The compact rows of a search's matches and their items made on demand.
#include "model/search/ResultBlock.h"

#include <typeinfo>

namespace norvane {

TResultBlock::TResultBlock(std::string pNames, std::vector<uint32_t> pNameEnds,
                           std::vector<int64_t> pSizes, std::vector<uint8_t> pFlags)
    : fCount(static_cast<uint32_t>(pNameEnds.size())), fNames(std::move(pNames)),
      fNameEnds(std::move(pNameEnds)), fSizes(std::move(pSizes)), fFlags(std::move(pFlags)) {}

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
  return sizeof(*this) + fNames.capacity() + fNameEnds.capacity() * sizeof(uint32_t) +
         fSizes.capacity() * sizeof(int64_t) + fFlags.capacity();
}

} // namespace norvane
