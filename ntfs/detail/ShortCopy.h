// A copy of a few bytes (a name: mostly short) without a call: the
// library's copy of a length it is not told ahead costs a call and its
// dispatch, which the index pays for every record written and every row
// made.
#pragma once

#include <cstddef>
#include <cstring>

namespace norvane::detail {

/// Copies pSize bytes from pFrom to pTo in copies of fixed sizes that may
/// overlap; reads and writes only those bytes.
__attribute__((always_inline)) inline void CopyShortBytes(void* pTo, const void* pFrom,
                                                          size_t pSize) noexcept {
  auto* to = static_cast<char*>(pTo);
  const auto* from = static_cast<const char*>(pFrom);
  if (pSize >= 16) {
    for (size_t i = 0; i + 16 < pSize; i += 16)
      std::memcpy(to + i, from + i, 16);
    std::memcpy(to + pSize - 16, from + pSize - 16, 16);
  } else if (pSize >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + pSize - 8, from + pSize - 8, 8);
  } else if (pSize >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + pSize - 4, from + pSize - 4, 4);
  } else if (pSize > 0) {
    to[0] = from[0];
    to[pSize / 2] = from[pSize / 2];
    to[pSize - 1] = from[pSize - 1];
  }
}

} // namespace norvane::detail
