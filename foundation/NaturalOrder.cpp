#include "foundation/NaturalOrder.h"

#include <algorithm>
#include <cstdint>
#include <string>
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

namespace {

/// One byte string of a number in base 255, each digit + 1: no zero byte,
/// and the byte order is the order of the numbers.
void AppendBase255(uint32_t pValue, int pDigits, std::string& pKey) {
  char digits[4];
  for (int i = pDigits - 1; i >= 0; --i) {
    digits[i] = static_cast<char>(pValue % 255 + 1);
    pValue /= 255;
  }
  pKey.append(digits, static_cast<size_t>(pDigits));
}

/// A character key as one byte for the ASCII range and three bytes above
/// it (the first byte tells which): the bytes order as the keys, and the
/// lowest lead byte, 2, stays above the text's end mark (1). Keys of names
/// are mostly ASCII, so the first sixteen bytes a sort looks at first cover
/// about sixteen characters.
void AppendCharacterKey(char32_t pKeyValue, std::string& pKey) {
  const uint32_t value = static_cast<uint32_t>(pKeyValue);
  if (value <= 0x7D) {
    pKey.push_back(static_cast<char>(value + 2));
    return;
  }
  pKey.push_back(static_cast<char>(0x80 + (value >> 16)));
  pKey.push_back(static_cast<char>((value >> 8) & 0xFF));
  pKey.push_back(static_cast<char>(value & 0xFF));
}

} // namespace

void AppendNaturalKey(std::string_view pText, std::string& pKey) {
  // Mostly ASCII: two bytes per character and the marks.
  pKey.reserve(pKey.size() + 2 * pText.size() + 8);
  AppendNaturalKeyTokens(pText, pKey);
  AppendNaturalKeyTie(pText, pKey);
}

void AppendNaturalKeyTie(std::string_view pText, std::string& pKey) {
  pKey.append(pText);
  pKey.push_back('\0');
}

void AppendNaturalKeyTokens(std::string_view pText, std::string& pKey) {
  // Tokens: a character as its folded key; a digit run as the key of '0'
  // (where a digit stands against a character), its count of significant
  // digits and the digits. Then the end mark. Every token begins with a
  // byte above the mark, so no such part begins another one.
  pKey.reserve(pKey.size() + pText.size() + 8);
  const auto plain = [](unsigned char pByte) { return pByte < 0x7E && (pByte < '0' || pByte > '9'); };
  size_t i = 0;
  while (i < pText.size()) {
    if (plain(static_cast<unsigned char>(pText[i]))) {
      // AppendCharacterKey(NextCharacterKey(...)) of each ASCII character
      // below 0x7E up to the next other one, written in place without the
      // calls: a sort asks this of every byte of a million names.
      const size_t at = pKey.size();
      pKey.resize(at + (pText.size() - i));
      char* const out = pKey.data() + at;
      size_t written = 0;
      for (; i < pText.size(); ++i) {
        const auto byte = static_cast<unsigned char>(pText[i]);
        if (!plain(byte))
          break;
        out[written++] = static_cast<char>((byte >= 'A' && byte <= 'Z' ? byte + 32 : byte) + 2);
      }
      pKey.resize(at + written);
      continue;
    }
    if (pText[i] >= '0' && pText[i] <= '9') {
      size_t end = i;
      while (end < pText.size() && pText[end] >= '0' && pText[end] <= '9')
        ++end;
      size_t first = i;
      while (first + 1 < end && pText[first] == '0')
        ++first;
      AppendCharacterKey(U'0', pKey);
      AppendBase255(static_cast<uint32_t>(std::min<size_t>(end - first, 255 * 255 - 1)), 2, pKey);
      pKey.append(pText.substr(first, end - first));
      i = end;
      continue;
    }
    AppendCharacterKey(NextCharacterKey(pText, i), pKey);
  }
  pKey.push_back('\x01');
}

} // namespace norvane
