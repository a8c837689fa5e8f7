// The storage of a search result list: its rows in order as runs, each run
// either rows of a result block (whose items are made only when asked) or
// items added one by one or as a batch. Appending a block is one run, not a
// reference per row. Not thread-safe: the list guards it with its lock.
#pragma once

#include "model/HierarchicalInterfaces.h"
#include "model/search/ResultBlock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace norvane::detail {

class TResultRows {
public:
  using TItem = std::shared_ptr<IHierarchicalObject>;

  uint32_t Count() const noexcept { return fCount; }
  const std::vector<TResultRun>& Runs() const noexcept { return fRuns; }

  /// Appends rows [pBegin, pBegin + pCount) of pBlock as one run.
  void AppendBlock(std::shared_ptr<TResultBlock> pBlock, uint32_t pBegin, uint32_t pCount);
  /// Inserts pCount items at pIndex (0..Count).
  void Insert(uint32_t pIndex, const TItem* pItems, size_t pCount);
  /// The item of row pIndex (below Count), made for a block row.
  TItem At(uint32_t pIndex) const;
  /// Replaces row pIndex by pItem; pItem then holds the row's former item.
  void Set(uint32_t pIndex, TItem& pItem);
  /// Takes rows [pIndex, pIndex + pCount) out, into pRemoved as runs in
  /// their order.
  void Erase(uint32_t pIndex, uint32_t pCount, std::vector<TResultRun>& pRemoved);
  /// The first (pLast: last) row whose existing item is pItem; -1 for none.
  /// Rows whose items were never made are not pItem.
  int64_t Find(const IHierarchicalObject* pItem, bool pLast) const;
  /// Every row's item in order (block rows' items are made).
  std::vector<TItem> ToVector() const;
  /// Replaces every row by pItems (one run of items).
  void Assign(std::vector<TItem> pItems);
  /// Takes every row out, into pRemoved.
  void Clear(std::vector<TResultRun>& pRemoved);
  /// Keeps the rows pKeep answers true for (row by row from the last to the
  /// first, told the run and the offset in it), the others go in the order
  /// pKeep met them, each as a run of one row. pKeep may throw: the rows
  /// decided by then are applied, the rest kept, and the exception passes.
  void Filter(const std::function<bool(const TResultRun&, uint32_t)>& pKeep,
              std::vector<TResultRun>& pRemoved);

private:
  /// The run holding row pIndex (below Count) and the offset in it.
  size_t Locate(uint32_t pIndex, uint32_t& pOffset) const;
  /// Splits run pRun before its row pOffset (0 < pOffset < Count): pRun
  /// then ends there and pRun + 1 holds the rest.
  void Split(size_t pRun, uint32_t pOffset);
  void Restart(size_t pFromRun);

  std::vector<TResultRun> fRuns;
  /// The first row of each run (one entry per run).
  std::vector<uint32_t> fStarts;
  uint32_t fCount = 0;
};

} // namespace norvane::detail
