// Sorting many strings in byte order (the order of std::string's operator<)
// without comparing their common beginnings again and again: a three-way
// radix quicksort. Paths of one volume share long prefixes, on which a
// comparison sort spends most of its time in memcmp.
#pragma once

#include <algorithm>
#include <iterator>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace norvane {

namespace detail {

/// The step of the sort: seven bytes are ordered at a time.
inline constexpr size_t kByteOrderStep = 7;

/// The seven bytes from pDepth (zeros past the end) in the high bits, and in
/// the low byte how many of them the text has, 8 when it goes on beyond
/// them: keys order as the texts' pieces do, a text that ends first first.
inline uint64_t KeyAt(std::string_view pText, size_t pDepth) {
  const size_t rest = pDepth < pText.size() ? pText.size() - pDepth : 0;
  const size_t count = std::min(rest, kByteOrderStep);
  uint64_t key = 0;
  for (size_t i = 0; i < count; ++i)
    key |= uint64_t{static_cast<unsigned char>(pText[pDepth + i])} << (56 - 8 * i);
  return key | (rest > kByteOrderStep ? kByteOrderStep + 1 : rest);
}

/// The key of a text that ends within the seven bytes: equal keys of that
/// kind are equal texts.
inline bool EndsWithin(uint64_t pKey) {
  return (pKey & 0xFF) <= kByteOrderStep;
}

template <typename T> void SortByteOrderFrom(std::span<T> pItems, size_t pDepth) {
  // The largest part is sorted in this frame and the two smaller ones by
  // calls, so the calls nest at most log2(n) deep whatever the texts.
  while (pItems.size() > 1) {
    if (pItems.size() <= 16) {
      for (size_t i = 1; i < pItems.size(); ++i)
        for (size_t j = i; j > 0 && std::string_view(pItems[j]).substr(pDepth) <
                                        std::string_view(pItems[j - 1]).substr(pDepth);
             --j)
          std::swap(pItems[j], pItems[j - 1]);
      return;
    }
    // The median of three keys as the pivot keeps sorted input fast.
    const uint64_t a = KeyAt(pItems[0], pDepth);
    const uint64_t b = KeyAt(pItems[pItems.size() / 2], pDepth);
    const uint64_t c = KeyAt(pItems[pItems.size() - 1], pDepth);
    const uint64_t pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
    // [0, less) < pivot, [less, i) == pivot, [greater, end) > pivot.
    size_t less = 0;
    size_t i = 0;
    size_t greater = pItems.size();
    while (i < greater) {
      const uint64_t key = KeyAt(pItems[i], pDepth);
      if (key < pivot)
        std::swap(pItems[less++], pItems[i++]);
      else if (key > pivot)
        std::swap(pItems[i], pItems[--greater]);
      else
        ++i;
    }
    const std::span<T> below = pItems.first(less);
    const std::span<T> equal = pItems.subspan(less, greater - less);
    const std::span<T> above = pItems.subspan(greater);
    // Texts that end with the pivot's bytes are equal: nothing more to order.
    const size_t equalSize = EndsWithin(pivot) ? 0 : equal.size();
    if (equalSize >= below.size() && equalSize >= above.size() && equalSize > 0) {
      SortByteOrderFrom(below, pDepth);
      SortByteOrderFrom(above, pDepth);
      pItems = equal;
      pDepth += kByteOrderStep;
    } else if (below.size() >= above.size()) {
      SortByteOrderFrom(above, pDepth);
      if (equalSize > 0)
        SortByteOrderFrom(equal, pDepth + kByteOrderStep);
      pItems = below;
    } else {
      SortByteOrderFrom(below, pDepth);
      if (equalSize > 0)
        SortByteOrderFrom(equal, pDepth + kByteOrderStep);
      pItems = above;
    }
  }
}

} // namespace detail

/// Sorts pItems (std::string or std::string_view) in byte order, as
/// std::sort with operator< would; equal texts keep no particular order.
/// Large inputs are sorted in two halves on two threads and merged.
template <typename T> void SortByteOrder(std::span<T> pItems) {
  if (pItems.size() < (size_t{1} << 16) || std::thread::hardware_concurrency() < 2) {
    detail::SortByteOrderFrom(pItems, 0);
    return;
  }
  const size_t half = pItems.size() / 2;
  std::thread first([&] { detail::SortByteOrderFrom(pItems.first(half), 0); });
  detail::SortByteOrderFrom(pItems.subspan(half), 0);
  first.join();
  std::vector<T> merged;
  merged.reserve(pItems.size());
  std::merge(std::make_move_iterator(pItems.begin()), std::make_move_iterator(pItems.begin() + half),
             std::make_move_iterator(pItems.begin() + half), std::make_move_iterator(pItems.end()),
             std::back_inserter(merged));
  std::move(merged.begin(), merged.end(), pItems.begin());
}

} // namespace norvane
