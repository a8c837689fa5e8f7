#include "foundation/NaturalOrder.h"

#include <cstdint>
#include <utf8proc.h>

namespace norvane {

namespace {

constexpr bool IsDigit(char pChar) noexcept {
  return pChar >= '0' && pChar <= '9';
}

/// Compares the digit runs starting at pA[i] and pB[j] by value and moves both
/// positions behind them.
int CompareDigitRuns(std::string_view pA, size_t& i, std::string_view pB, size_t& j) noexcept {
  while (i < pA.size() && pA[i] == '0' && i + 1 < pA.size() && IsDigit(pA[i + 1]))
    ++i;
  while (j < pB.size() && pB[j] == '0' && j + 1 < pB.size() && IsDigit(pB[j + 1]))
    ++j;
  size_t endA = i;
  while (endA < pA.size() && IsDigit(pA[endA]))
    ++endA;
  size_t endB = j;
  while (endB < pB.size() && IsDigit(pB[endB]))
    ++endB;
  int result = 0;
  if (endA - i != endB - j) {
    result = endA - i < endB - j ? -1 : 1; // more significant digits, larger value
  } else {
    const int order = pA.substr(i, endA - i).compare(pB.substr(j, endB - j));
    result = (order > 0) - (order < 0);
  }
  i = endA;
  j = endB;
  return result;
}

} // namespace

char32_t NextCharacterKey(std::string_view pText, size_t& pPos) noexcept {
  const auto first = static_cast<unsigned char>(pText[pPos]);
  if (first < 0x80) {
    ++pPos;
    return (first >= 'A' && first <= 'Z') ? first + 32 : first;
  }
  utf8proc_int32_t codePoint = 0;
  const utf8proc_ssize_t length =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(pText.data() + pPos),
                       static_cast<utf8proc_ssize_t>(pText.size() - pPos), &codePoint);
  if (length <= 0 || codePoint < 0) {
    ++pPos;
    return 0x110000 + first;
  }
  pPos += static_cast<size_t>(length);
  // Upper then lower joins letters that differ only in their upper form
  // (dotless i, long s, the Kelvin sign), as the program's other
  // case-insensitive comparisons do.
  return static_cast<char32_t>(utf8proc_tolower(utf8proc_toupper(codePoint)));
}

int CompareTextNaturalIgnoringTies(std::string_view pA, std::string_view pB) noexcept {
  size_t i = 0;
  size_t j = 0;
  while (i < pA.size() && j < pB.size()) {
    const bool digitA = IsDigit(pA[i]);
    const bool digitB = IsDigit(pB[j]);
    if (digitA && digitB) {
      if (const int result = CompareDigitRuns(pA, i, pB, j); result != 0)
        return result;
      continue;
    }
    // A digit run stands as '0' against a character: no character folds to a
    // digit, so the two never tie and the order stays transitive.
    char32_t keyA = U'0';
    char32_t keyB = U'0';
    if (digitA) {
      while (i < pA.size() && IsDigit(pA[i]))
        ++i;
    } else {
      keyA = NextCharacterKey(pA, i);
    }
    if (digitB) {
      while (j < pB.size() && IsDigit(pB[j]))
        ++j;
    } else {
      keyB = NextCharacterKey(pB, j);
    }
    if (keyA != keyB)
      return keyA < keyB ? -1 : 1;
  }
  if (i < pA.size())
    return 1;
  if (j < pB.size())
    return -1;
  return 0;
}

int CompareTextNatural(std::string_view pA, std::string_view pB) noexcept {
  if (const int result = CompareTextNaturalIgnoringTies(pA, pB); result != 0)
    return result;
  const int order = pA.compare(pB);
  return (order > 0) - (order < 0);
}

} // namespace norvane
