// A stable sort of pointers for lists far larger than the cache. Comparing
// two nodes of the tree follows pointers (the node, its data, the item it
// shows, the item's text), so a million-row sort costs mostly cache misses,
// not comparisons: a merge sort loads every element's data from memory
// again at each of its upper levels. This one sorts runs small enough for
// the cache, then merges all runs in one pass through a loser tree whose
// leaves (one head per run) stay in the cache, so each element's data comes
// from memory about twice. The comparisons are about as many as a merge
// sort's, and the order is std::stable_sort's: the comparisons decide,
// equal elements keep their order.
#pragma once

#include "platform/LargeMemory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace norvane::detail {

/// Elements per run sorted within the cache: a run's records and what their
/// comparisons read should fit in one core's second-level cache.
inline constexpr size_t kCacheSortRun = 2048;

/// Sorts [pBegin, pEnd) by pLess, stably. pRun is the length of the runs
/// sorted before the merge (any length above 0; tests use short ones).
template <typename T, typename TLess>
void CacheStableSort(T** pBegin, T** pEnd, TLess& pLess, size_t pRun = kCacheSortRun) {
  const auto count = static_cast<size_t>(pEnd - pBegin);
  if (count <= pRun) {
    std::stable_sort(pBegin, pEnd, pLess);
    return;
  }
  const size_t runs = (count + pRun - 1) / pRun;
  struct TRun {
    T** Next;
    T** End;
  };
  std::vector<TRun> heads(runs);
  for (size_t run = 0; run < runs; ++run) {
    T** first = pBegin + run * pRun;
    T** last = pBegin + std::min(count, (run + 1) * pRun);
    std::stable_sort(first, last, pLess);
    heads[run] = {first, last};
  }
  // Whether run pLeft's head goes before run pRight's: the smaller one, and
  // of equal ones the one of the earlier run. An ended run goes last.
  const auto goesFirst = [&](size_t pLeft, size_t pRight) {
    const TRun& left = heads[pLeft];
    const TRun& right = heads[pRight];
    if (left.Next == left.End)
      return false;
    if (right.Next == right.End)
      return true;
    return pLeft < pRight ? !pLess(*right.Next, *left.Next) : pLess(*left.Next, *right.Next);
  };
  // The tree: leaf of run r at runs + r, inner nodes 1 .. runs - 1 (each with
  // two children, whatever the number of runs); an inner node keeps the
  // loser of the match between its subtrees' winners.
  std::vector<uint32_t> losers(runs);
  {
    std::vector<uint32_t> winners(2 * runs);
    for (size_t run = 0; run < runs; ++run)
      winners[runs + run] = static_cast<uint32_t>(run);
    for (size_t node = runs - 1; node >= 1; --node) {
      const uint32_t left = winners[2 * node];
      const uint32_t right = winners[2 * node + 1];
      const bool leftWins = goesFirst(left, right);
      winners[node] = leftWins ? left : right;
      losers[node] = leftWins ? right : left;
    }
    losers[0] = winners[1];
  }
  std::vector<T*, TLargeAllocator<T*>> merged(count);
  uint32_t winner = losers[0];
  for (size_t i = 0; i < count; ++i) {
    TRun& run = heads[winner];
    merged[i] = *run.Next++;
    // The record of the head after the new one: needed when the new head is
    // taken, many outputs later.
    if (run.End - run.Next > 1)
      __builtin_prefetch(run.Next[1]);
    for (size_t node = (runs + winner) / 2; node >= 1; node /= 2)
      if (goesFirst(losers[node], winner))
        std::swap(losers[node], winner);
  }
  std::copy(merged.begin(), merged.end(), pBegin);
}

} // namespace norvane::detail
