// The cell-text rules of workbooks, which both the writer and the reader
// apply: compiled into export/ and into the workbook module alike, so it
// needs nothing but the standard library and fmt.
#include "export/detail/XlsxModule.h"

#include <fmt/format.h>

namespace norvane {

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The length of the valid UTF-8 sequence at pText[i], 0 when it is invalid.
size_t Utf8Length(std::string_view pText, size_t i, uint32_t& pCode) {
  // Read as unsigned, because a plain char may be signed and bytes from 0x80 up would then compare
  // as negative.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(pText[k]); };
  const unsigned char c = b(i);
  size_t n;
  if (c < 0x80) {
    pCode = c;
    return 1;
  }
  // 0xC0 and 0xC1 could only start overlong forms, so two-byte sequences begin at 0xC2.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    pCode = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    pCode = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    pCode = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > pText.size())
    return 0;
  // Every continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80)
      return 0;
    pCode = (pCode << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are invalid.
  if ((n == 3 && pCode < 0x800) || (n == 4 && (pCode < 0x10000 || pCode > 0x10FFFF)) ||
      (pCode >= 0xD800 && pCode <= 0xDFFF))
    return 0;
  return n;
}

// XlsxCellText counts characters of the source text against this, so an escape such as "_x0001_"
// counts as one.
constexpr size_t kMaxCellCharacters = 32767;

// Whether what stands at pText[i] is written starting with "_": a "_", or
// a character that becomes an escape. "_x0041" before either would read
// as an escape itself.
bool StartsAnEscape(std::string_view pText, size_t i) {
  const unsigned char c = static_cast<unsigned char>(pText[i]);
  if (c == '_' || (c < 0x20 && c != '\t' && c != '\n' && c != '\r'))
    return true;
  // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8.
  return pText.substr(i, 2) == "\xEF\xBF" && i + 2 < pText.size() &&
         (pText[i + 2] == '\xBE' || pText[i + 2] == '\xBF');
}

} // namespace

std::string XlsxCellText(std::string_view pText) {
  std::string out;
  out.reserve(pText.size());
  size_t characters = 0;
  for (size_t i = 0; i < pText.size() && characters < kMaxCellCharacters;) {
    uint32_t code = 0;
    const size_t n = Utf8Length(pText, i, code);
    ++characters;
    // One bad byte is replaced at a time, so a valid character right behind it is still found.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if ((code < 0x20 && code != '\t' && code != '\n' && code != '\r') || code == 0xFFFE ||
        code == 0xFFFF) {
      out += fmt::format("_x{:04X}_", code);
    } else if (code == '_' && i + 6 < pText.size() && pText[i + 1] == 'x' && IsHex(pText[i + 2]) &&
               IsHex(pText[i + 3]) && IsHex(pText[i + 4]) && IsHex(pText[i + 5]) &&
               StartsAnEscape(pText, i + 6)) {
      // Text that looks like an escape gets its first underscore escaped: "_x0041_" is stored as
      // "_x005F_x0041_", which XlsxDecodeText turns back into "_x0041_" and not into "A".
      out += "_x005F_";
    } else {
      out.append(pText.substr(i, n));
    }
    i += n;
  }
  return out;
}

namespace detail {

// Walks the text as XlsxCellText does, but a forbidden character becomes "?", a literal "_x0041_"
// stays as it stands and nothing is cut.
std::string XlsxFormulaText(std::string_view pText) {
  std::string out;
  out.reserve(pText.size());
  for (size_t i = 0; i < pText.size();) {
    uint32_t code = 0;
    const size_t n = Utf8Length(pText, i, code);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if ((code < 0x20 && code != '\t' && code != '\n' && code != '\r') || code == 0xFFFE ||
        code == 0xFFFF)
      out += '?';
    else
      out.append(pText.substr(i, n));
    i += n;
  }
  return out;
}

} // namespace detail

// Undoes the escapes in one pass from left to right. Decoded characters are not looked at again,
// which is what keeps an escaped underscore from opening a new escape.
std::string XlsxDecodeText(std::string_view pText) {
  std::string out;
  out.reserve(pText.size());
  for (size_t i = 0; i < pText.size();) {
    if (pText[i] == '_' && i + 6 < pText.size() && pText[i + 1] == 'x' && IsHex(pText[i + 2]) &&
        IsHex(pText[i + 3]) && IsHex(pText[i + 4]) && IsHex(pText[i + 5]) && pText[i + 6] == '_') {
      // Four hex digits, checked above, reach 0xFFFF at most, so stoul cannot throw and three
      // UTF-8 bytes are enough.
      const uint32_t code = static_cast<uint32_t>(std::stoul(std::string(pText.substr(i + 2, 4)), nullptr, 16));
      if (code < 0x80) {
        out += static_cast<char>(code);
      } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      }
      i += 7;
    } else {
      out += pText[i++];
    }
  }
  return out;
}

namespace detail {

// Returns the bytes of the first pCount characters unchanged. An invalid byte counts as one
// character, as in XlsxCharacterCount, and a valid sequence is never split.
std::string XlsxCutCharacters(std::string_view pText, size_t pCount) {
  size_t i = 0;
  for (size_t taken = 0; i < pText.size() && taken < pCount; ++taken) {
    uint32_t code = 0;
    const size_t n = Utf8Length(pText, i, code);
    i += n == 0 ? 1 : n;
  }
  return std::string(pText.substr(0, i));
}

size_t XlsxCharacterCount(std::string_view pText) {
  size_t count = 0;
  for (size_t i = 0; i < pText.size(); ++count) {
    uint32_t code = 0;
    const size_t n = Utf8Length(pText, i, code);
    i += n == 0 ? 1 : n;
  }
  return count;
}

} // namespace detail

// Replaces each unusable character by one underscore, then cuts. An empty name stays empty, so the
// caller has to supply a fallback.
std::string XlsxValidSheetName(std::string_view pName) {
  // Control characters cannot stand in a sheet name either.
  std::string name;
  for (size_t i = 0; i < pName.size();) {
    uint32_t code = 0;
    const size_t n = Utf8Length(pName, i, code);
    if (n == 0 || code < 0x20 || code == 0xFFFE || code == 0xFFFF) {
      name += '_';
      i += n == 0 ? 1 : n;
      continue;
    }
    // The cast keeps the low byte only, so U+015B would pass for "[" (0x5B); the test for code
    // below 0x80 keeps such letters.
    if (std::string_view("[]/\\*?:").find(static_cast<char>(code)) != std::string_view::npos &&
        code < 0x80)
      name += '_';
    else
      name.append(pName.substr(i, n));
    i += n;
  }
  // Cut before the apostrophes are checked, because the cut can move one from the middle to the
  // end, where a sheet name may not have it.
  name = detail::XlsxCutCharacters(name, detail::cXlsxSheetNameLength);
  if (!name.empty() && name.front() == '\'')
    name.front() = '_';
  if (!name.empty() && name.back() == '\'')
    name.back() = '_';
  return name;
}

} // namespace norvane
