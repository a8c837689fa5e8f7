// Byte tests of the name matchers over ASCII text: whether a text is ASCII,
// and where a lower-case ASCII needle lies in it, ASCII letter case ignored.
// Sixteen bytes at a time where the processor has SSE2; the matchers take
// these roads only for names whose characters are all ASCII, where a
// character is a byte and folds to a byte.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace norvane {

/// ASCII upper case to lower case; every other byte as it is.
constexpr std::array<unsigned char, 256> kAsciiLower = [] {
  std::array<unsigned char, 256> table{};
  for (unsigned i = 0; i < 256; ++i)
    table[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + ('a' - 'A') : i);
  return table;
}();

/// True when every byte of pText is below 0x80.
bool IsAsciiText(std::string_view pText) noexcept;

/// The first position at or after pFrom where pText, ASCII upper case read
/// as lower case, holds pLowerNeedle (lower-case ASCII bytes); npos when
/// none. An empty needle lies at pFrom (when pFrom <= size). Bytes of 0x80
/// and above in pText equal only themselves.
size_t FindAsciiFolded(std::string_view pText, std::string_view pLowerNeedle,
                       size_t pFrom = 0) noexcept;

/// pText at pPosition holds pLowerNeedle, ASCII case ignored (the caller
/// keeps pPosition + pLowerNeedle.size() within pText).
inline bool AsciiFoldedAt(std::string_view pText, size_t pPosition,
                          std::string_view pLowerNeedle) noexcept {
  for (size_t i = 0; i < pLowerNeedle.size(); ++i)
    if (kAsciiLower[static_cast<unsigned char>(pText[pPosition + i])] !=
        static_cast<unsigned char>(pLowerNeedle[i]))
      return false;
  return true;
}

} // namespace norvane
