// The runs of a search result list.
#include "model/search/detail/ResultRows.h"

#include <algorithm>
#include <exception>
#include <iterator>

namespace norvane::detail {

// Recomputes the first-row index of each run from pFromRun on. The starts before pFromRun must
// already be right, since the sum continues from the run before it. pFromRun may equal the number
// of runs, as after an erase at the end; then only the size of fStarts is adjusted.
void TResultRows::Restart(size_t pFromRun) {
  fStarts.resize(fRuns.size());
  uint32_t start = pFromRun == 0 ? 0 : fStarts[pFromRun - 1] + fRuns[pFromRun - 1].Count;
  for (size_t run = pFromRun; run < fRuns.size(); ++run) {
    fStarts[run] = start;
    start += fRuns[run].Count;
  }
}

// Binary search for the first start above pIndex; the run before it holds the row. With starts 0,
// 4, 9 and pIndex 5 the search stops at 9, giving run 1 and offset 1. This relies on no run being
// empty, so that the starts strictly rise.
size_t TResultRows::Locate(uint32_t pIndex, uint32_t& pOffset) const {
  const auto after = std::upper_bound(fStarts.begin(), fStarts.end(), pIndex);
  const size_t run = static_cast<size_t>(after - fStarts.begin()) - 1;
  pOffset = pIndex - fStarts[run];
  return run;
}

void TResultRows::Split(size_t pRun, uint32_t pOffset) {
  TResultRun tail;
  TResultRun& head = fRuns[pRun];
  tail.Count = head.Count - pOffset;
  if (head.Block) {
    // Both halves share the block and only the window is divided: Begin 20, Count 10 split at 4
    // leaves rows 20 to 23 in the head and 24 to 29 in the tail.
    tail.Block = head.Block;
    tail.Begin = head.Begin + pOffset;
  } else {
    tail.Items.assign(std::make_move_iterator(head.Items.begin() + pOffset),
                      std::make_move_iterator(head.Items.end()));
    head.Items.resize(pOffset);
  }
  // Must come before the insert below, which may reallocate fRuns and leave head dangling.
  head.Count = pOffset;
  fRuns.insert(fRuns.begin() + static_cast<std::ptrdiff_t>(pRun) + 1, std::move(tail));
  // The number of rows is unchanged, so later starts stay valid and no Restart is needed.
  fStarts.insert(fStarts.begin() + static_cast<std::ptrdiff_t>(pRun) + 1, fStarts[pRun] + pOffset);
}

void TResultRows::AppendBlock(std::shared_ptr<TResultBlock> pBlock, uint32_t pBegin,
                              uint32_t pCount) {
  if (pCount == 0)
    return;
  // Rows that continue the last run of the same block extend it, so a block delivered in pieces (0
  // to 99, then 100 to 149) stays one run.
  if (!fRuns.empty() && fRuns.back().Block == pBlock &&
      fRuns.back().Begin + fRuns.back().Count == pBegin) {
    fRuns.back().Count += pCount;
  } else {
    fStarts.push_back(fCount);
    fRuns.push_back(TResultRun{std::move(pBlock), {}, pBegin, pCount});
  }
  fCount += pCount;
}

// Items only ever go into item runs. A place inside a block run splits that run first; then an
// adjacent item run is reused where there is one, which keeps single additions from making a run
// each.
void TResultRows::Insert(uint32_t pIndex, const TItem* pItems, size_t pCount) {
  if (pCount == 0)
    return;
  size_t run = fRuns.size();
  uint32_t offset = 0;
  if (pIndex < fCount) {
    run = Locate(pIndex, offset);
    if (fRuns[run].Block && offset > 0) {
      Split(run, offset);
      ++run;
      offset = 0;
    }
  }
  // Into an item run that holds the place, or that ends right before it.
  if (run < fRuns.size() && !fRuns[run].Block) {
    // offset is inside this item run
  } else if (run > 0 && !fRuns[run - 1].Block) {
    --run;
    offset = fRuns[run].Count;
  } else {
    fRuns.insert(fRuns.begin() + static_cast<std::ptrdiff_t>(run), TResultRun{});
    // A placeholder that keeps one start per run; Restart below computes the real value.
    fStarts.insert(fStarts.begin() + static_cast<std::ptrdiff_t>(run), 0);
    offset = 0;
  }
  TResultRun& target = fRuns[run];
  target.Items.insert(target.Items.begin() + offset, pItems, pItems + pCount);
  target.Count += static_cast<uint32_t>(pCount);
  fCount += static_cast<uint32_t>(pCount);
  Restart(run);
}

TResultRows::TItem TResultRows::At(uint32_t pIndex) const {
  uint32_t offset = 0;
  return fRuns[Locate(pIndex, offset)].Item(offset);
}

void TResultRows::Set(uint32_t pIndex, TItem& pItem) {
  uint32_t offset = 0;
  size_t run = Locate(pIndex, offset);
  // An item run is changed in place; the swap hands the former item back through pItem.
  if (!fRuns[run].Block) {
    std::swap(fRuns[run].Items[offset], pItem);
    return;
  }
  // The block's row becomes a run of its own that holds the new item.
  if (offset > 0) {
    Split(run, offset);
    ++run;
  }
  // Cuts off the rows after the replaced one: setting row 4 of a block run of 10 leaves runs of 4,
  // 1 and 5 rows.
  if (fRuns[run].Count > 1)
    Split(run, 1);
  TResultRun& single = fRuns[run];
  // Fetched while the run still refers to its block, because a run without Block reads from Items
  // instead.
  TItem old = single.Item(0);
  single.Block.reset();
  single.Begin = 0;
  single.Items.push_back(std::move(pItem));
  pItem = std::move(old);
}

void TResultRows::Erase(uint32_t pIndex, uint32_t pCount, std::vector<TResultRun>& pRemoved) {
  // Clamps the range to the rows present without wrapping below zero: of 10 rows, pIndex 8 with
  // pCount 5 takes 2, and pIndex 12 takes none.
  pCount = std::min(pCount, fCount - std::min(pIndex, fCount));
  if (pCount == 0)
    return;
  uint32_t offset = 0;
  const size_t first = Locate(pIndex, offset);
  size_t run = first;
  uint32_t left = pCount;
  while (left > 0) {
    TResultRun& current = fRuns[run];
    const uint32_t take = std::min(left, current.Count - offset);
    TResultRun removed;
    removed.Count = take;
    if (current.Block) {
      removed.Block = current.Block;
      removed.Begin = current.Begin + offset;
      // Only the last pass can get here, since rows remain after the taken ones. Erasing 2 rows at
      // offset 3 of a 10-row run leaves 3 rows and a tail of 5 that begins 5 rows further into the
      // block.
      if (offset > 0 && offset + take < current.Count) {
        // From the middle: the rest after the gap becomes a run of its own.
        TResultRun tail{
            current.Block, {}, current.Begin + offset + take, current.Count - offset - take};
        current.Count = offset;
        fRuns.insert(fRuns.begin() + static_cast<std::ptrdiff_t>(run) + 1, std::move(tail));
        fStarts.insert(fStarts.begin() + static_cast<std::ptrdiff_t>(run) + 1, 0);
      } else if (offset == 0) {
        current.Begin += take;
        current.Count -= take;
      } else {
        current.Count -= take;
      }
    } else {
      const auto begin = current.Items.begin() + offset;
      removed.Items.assign(std::make_move_iterator(begin), std::make_move_iterator(begin + take));
      current.Items.erase(begin, begin + take);
      current.Count -= take;
    }
    pRemoved.push_back(std::move(removed));
    left -= take;
    // Indexed afresh because the insert above may have invalidated current. Emptied runs are
    // removed, which Locate depends on.
    if (fRuns[run].Count == 0) {
      fRuns.erase(fRuns.begin() + static_cast<std::ptrdiff_t>(run));
      fStarts.erase(fStarts.begin() + static_cast<std::ptrdiff_t>(run));
    } else {
      ++run;
    }
    // Only the first run can be entered midway; the following ones are taken from their start.
    offset = 0;
  }
  fCount -= pCount;
  Restart(first);
}

int64_t TResultRows::Find(const IHierarchicalObject* pItem, bool pLast) const {
  if (!pItem)
    return -1;
  TResultBlock* block = nullptr;
  uint32_t row = 0;
  // Asked once, so that a block run is checked by arithmetic instead of row by row. Item runs are
  // scanned in either case, as an item made by a block can also have been inserted singly.
  const bool blockRow = TResultBlock::RowOf(pItem, block, row);
  const auto inRun = [&](size_t pRun) -> int64_t {
    const TResultRun& run = fRuns[pRun];
    if (run.Block) {
      // A run may cover just part of its block, so the row must lie in its window. Block row 25 in
      // a run with Begin 20 that starts at list row 40 is list row 45.
      if (blockRow && run.Block.get() == block && row >= run.Begin && row < run.Begin + run.Count &&
          run.Block->MadeItem(row) == pItem)
        return fStarts[pRun] + (row - run.Begin);
      return -1;
    }
    if (pLast) {
      for (uint32_t i = run.Count; i-- > 0;)
        if (run.Items[i].get() == pItem)
          return fStarts[pRun] + i;
    } else {
      for (uint32_t i = 0; i < run.Count; ++i)
        if (run.Items[i].get() == pItem)
          return fStarts[pRun] + i;
    }
    return -1;
  };
  if (pLast) {
    for (size_t run = fRuns.size(); run-- > 0;)
      if (const int64_t found = inRun(run); found >= 0)
        return found;
  } else {
    for (size_t run = 0; run < fRuns.size(); ++run)
      if (const int64_t found = inRun(run); found >= 0)
        return found;
  }
  return -1;
}

std::vector<TResultRows::TItem> TResultRows::ToVector() const {
  std::vector<TItem> items;
  items.reserve(fCount);
  for (const TResultRun& run : fRuns) {
    if (run.Block) {
      for (uint32_t i = 0; i < run.Count; ++i)
        items.push_back(run.Block->Item(run.Begin + i));
    } else {
      items.insert(items.end(), run.Items.begin(), run.Items.end());
    }
  }
  return items;
}

void TResultRows::Assign(std::vector<TItem> pItems) {
  fRuns.clear();
  fStarts.clear();
  // Read before pItems is moved into the run below.
  fCount = static_cast<uint32_t>(pItems.size());
  if (pItems.empty())
    return;
  fRuns.push_back(TResultRun{nullptr, std::move(pItems), 0, fCount});
  fStarts.push_back(0);
}

void TResultRows::Clear(std::vector<TResultRun>& pRemoved) {
  for (TResultRun& run : fRuns)
    pRemoved.push_back(std::move(run));
  fRuns.clear();
  fStarts.clear();
  fCount = 0;
}

void TResultRows::Filter(const std::function<bool(const TResultRun&, uint32_t)>& pKeep,
                         std::vector<TResultRun>& pRemoved) {
  // Decisions first (the rows keep their places meanwhile), then the runs
  // are built again from what is kept.
  std::vector<std::vector<bool>> dropped(fRuns.size());
  std::exception_ptr error;
  try {
    for (size_t run = fRuns.size(); run-- > 0;) {
      const TResultRun& current = fRuns[run];
      for (uint32_t offset = current.Count; offset-- > 0;) {
        if (pKeep(current, offset))
          continue;
        // The flags are allocated at the first dropped row, so an empty vector later means that
        // the whole run is kept.
        if (dropped[run].empty())
          dropped[run].assign(current.Count, false);
        dropped[run][offset] = true;
        TResultRun removed;
        removed.Count = 1;
        if (current.Block) {
          removed.Block = current.Block;
          removed.Begin = current.Begin + offset;
        } else {
          // Copied, not moved: the row must stay intact while pKeep is still being asked about
          // others.
          removed.Items.push_back(current.Items[offset]);
        }
        pRemoved.push_back(std::move(removed));
      }
    }
  } catch (...) {
    // Held back until the runs are rebuilt, so that rows already handed to pRemoved do not also
    // stay in the list.
    error = std::current_exception();
  }
  std::vector<TResultRun> kept;
  kept.reserve(fRuns.size());
  for (size_t run = 0; run < fRuns.size(); ++run) {
    TResultRun& current = fRuns[run];
    if (dropped[run].empty()) {
      kept.push_back(std::move(current));
      continue;
    }
    if (current.Block) {
      for (uint32_t offset = 0; offset < current.Count;) {
        if (dropped[run][offset]) {
          ++offset;
          continue;
        }
        // Each unbroken stretch of kept rows becomes one run: dropping rows 2 and 3 of six leaves
        // two runs of 2 rows, at Begin and Begin + 4.
        uint32_t end = offset;
        while (end < current.Count && !dropped[run][end])
          ++end;
        kept.push_back(TResultRun{current.Block, {}, current.Begin + offset, end - offset});
        offset = end;
      }
    } else {
      TResultRun items;
      for (uint32_t offset = 0; offset < current.Count; ++offset)
        if (!dropped[run][offset])
          items.Items.push_back(std::move(current.Items[offset]));
      items.Count = static_cast<uint32_t>(items.Items.size());
      if (items.Count > 0)
        kept.push_back(std::move(items));
    }
  }
  fRuns = std::move(kept);
  fCount = 0;
  for (const TResultRun& run : fRuns)
    fCount += run.Count;
  Restart(0);
  if (error)
    std::rethrow_exception(error);
}

} // namespace norvane::detail
