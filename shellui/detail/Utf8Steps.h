// Stepping through UTF-8 texts by whole characters, so that a text cut for
// display never splits a character. A byte that does not start a valid
// sequence counts as one character (names from disk need not be UTF-8).
// Pure.
#pragma once

#include <cstddef>
#include <string_view>

namespace norvane::shellui_detail {

/// The byte position after the character that starts at pPos (pPos <
/// pText.size()).
inline size_t NextCodePoint(std::string_view pText, size_t pPos) noexcept {
  const auto lead = static_cast<unsigned char>(pText[pPos]);
  size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4;
  if (pPos + length > pText.size())
    return pPos + 1;
  for (size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(pText[pPos + i]) & 0xC0) != 0x80)
      return pPos + 1;
  return pPos + length;
}

} // namespace norvane::shellui_detail
