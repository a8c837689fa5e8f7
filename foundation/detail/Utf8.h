// Code-point level reading and writing of UTF-8 for the string utilities, and
// the per-code-point case folding that every case-insensitive routine shares.
//
// Texts from disk need not be valid UTF-8, so the decoder never fails: a byte
// that starts no valid sequence comes back as a value of its own above the
// Unicode range (cInvalidByteBase + byte), and the encoder writes that value
// back as the same single byte. Every text therefore round-trips unchanged.
// Surrogate code points (WTF-8, as NTFS names may carry) are read as code points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::detail {

/// Values at and above this stand for one undecodable byte (value - base).
inline constexpr char32_t cInvalidByteBase = 0x110000;

/// Reads the code point at pPos (which must be < size) and moves pPos past it.
inline char32_t DecodeNext(std::string_view pText, size_t& pPos) noexcept {
  const auto byteAt = [&](size_t pIndex) { return static_cast<uint8_t>(pText[pIndex]); };
  const uint8_t lead = byteAt(pPos);
  if (lead < 0x80) {
    ++pPos;
    return lead;
  }
  size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  }
  if (length == 0 || pText.size() - pPos < length) {
    ++pPos;
    return cInvalidByteBase + lead;
  }
  for (size_t i = 1; i < length; ++i) {
    const uint8_t next = byteAt(pPos + i);
    if ((next & 0xC0) != 0x80) {
      ++pPos;
      return cInvalidByteBase + lead;
    }
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF) {
    ++pPos;
    return cInvalidByteBase + lead;
  }
  pPos += length;
  return value;
}

/// Appends a code point (or an undecodable byte from DecodeNext) as UTF-8.
inline void AppendUtf8(std::string& pOut, char32_t pCodePoint) {
  if (pCodePoint < 0x80) {
    pOut += static_cast<char>(pCodePoint);
  } else if (pCodePoint < 0x800) {
    pOut += static_cast<char>(0xC0 | (pCodePoint >> 6));
    pOut += static_cast<char>(0x80 | (pCodePoint & 0x3F));
  } else if (pCodePoint < 0x10000) {
    pOut += static_cast<char>(0xE0 | (pCodePoint >> 12));
    pOut += static_cast<char>(0x80 | ((pCodePoint >> 6) & 0x3F));
    pOut += static_cast<char>(0x80 | (pCodePoint & 0x3F));
  } else if (pCodePoint <= 0x10FFFF) {
    pOut += static_cast<char>(0xF0 | (pCodePoint >> 18));
    pOut += static_cast<char>(0x80 | ((pCodePoint >> 12) & 0x3F));
    pOut += static_cast<char>(0x80 | ((pCodePoint >> 6) & 0x3F));
    pOut += static_cast<char>(0x80 | (pCodePoint & 0x3F));
  } else {
    pOut += static_cast<char>(static_cast<uint8_t>(pCodePoint - cInvalidByteBase));
  }
}

inline std::string EncodeUtf8(char32_t pCodePoint) {
  std::string result;
  AppendUtf8(result, pCodePoint);
  return result;
}

/// The number of code points (an undecodable byte counts as one).
inline size_t CodePointCount(std::string_view pText) noexcept {
  size_t count = 0;
  for (size_t pos = 0; pos < pText.size(); ++count) DecodeNext(pText, pos);
  return count;
}

/// Byte offset of the code point with index pIndex (the size when past the end).
inline size_t ByteOffsetOfCodePoint(std::string_view pText, size_t pIndex) noexcept {
  size_t pos = 0;
  for (size_t i = 0; i < pIndex && pos < pText.size(); ++i) DecodeNext(pText, pos);
  return pos;
}

/// The simple (one to one) case fold of a code point, so that folded texts
/// keep their character positions. Defined with utf8proc in StringUtils.cpp.
char32_t FoldCodePoint(char32_t pCodePoint) noexcept;

/// Upper- and lower-case mapping of one code point through utf8proc.
char32_t UpperCodePoint(char32_t pCodePoint) noexcept;
char32_t LowerCodePoint(char32_t pCodePoint) noexcept;

/// The text folded code point by code point with the byte offset where each
/// code point starts in the original text (one extra entry: the size).
struct TFoldedCodePoints {
  std::u32string fCodePoints;
  std::vector<size_t> fOffsets;
};
TFoldedCodePoints FoldText(std::string_view pText);

} // namespace norvane::detail
