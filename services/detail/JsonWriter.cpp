/*
 * Builds JSON text by appending to one string, with no check that the calls form a valid document.
 * Each value or key first passes BeforeValue, which places the commas from a stack holding one
 * flag per open container. Begin and End calls must therefore pair up, and each Key must be
 * followed by exactly one value.
 */
#include "services/detail/JsonWriter.h"

#include <fmt/format.h>

namespace norvane::detail {
namespace {

constexpr uint32_t cReplacement = 0xFFFD;

/// The next code point of pText at pAt (advanced); U+FFFD for a byte that
/// starts no valid sequence (one byte is consumed then).
uint32_t NextCodePoint(std::string_view pText, size_t& pAt) {
  auto c = static_cast<unsigned char>(pText[pAt]);
  if (c < 0x80) {
    ++pAt;
    return c;
  }
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
  size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (length == 0 || pAt + length > pText.size()) {
    ++pAt;
    return cReplacement;
  }
  uint32_t codePoint = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < length; ++k) {
    auto next = static_cast<unsigned char>(pText[pAt + k]);
    // Only the lead byte is consumed, so the bytes after it are examined afresh: E2 82 41 gives
    // U+FFFD twice, then "A".
    if ((next & 0xC0) != 0x80) {
      ++pAt;
      return cReplacement;
    }
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  // Refuses overlong forms, surrogates and values above U+10FFFF, which the bit pattern alone lets
  // through.
  if ((length == 3 && (codePoint < 0x800 || (codePoint >= 0xD800 && codePoint <= 0xDFFF))) ||
      (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF))) {
    ++pAt;
    return cReplacement;
  }
  pAt += length;
  return codePoint;
}

} // namespace

std::string TJsonWriter::Quote(std::string_view pValue) {
  std::string text = "\"";
  size_t at = 0;
  while (at < pValue.size()) {
    uint32_t codePoint = NextCodePoint(pValue, at);
    if (codePoint == '"')
      text += "\\\"";
    else if (codePoint == '\\')
      text += "\\\\";
    else if (codePoint >= 32 && codePoint <= 127)
      text += static_cast<char>(codePoint);
    else if (codePoint <= 0xFFFF)
      text += fmt::format("\\u{:04x}", codePoint);
    else {
      uint32_t value = codePoint - 0x10000;
      text += fmt::format("\\u{:04x}\\u{:04x}", 0xD800 + (value >> 10), 0xDC00 + (value & 0x3FF));
    }
  }
  text += '"';
  return text;
}

void TJsonWriter::BeforeValue() {
  // The comma was already placed before the key, so its value takes none.
  if (fAfterKey) {
    fAfterKey = false;
    return;
  }
  if (!fHasElement.empty()) {
    if (fHasElement.back())
      fText += ',';
    fHasElement.back() = true;
  }
}

TJsonWriter& TJsonWriter::BeginObject() {
  BeforeValue();
  fText += '{';
  // The new container starts without elements; its own entry in the parent was marked by
  // BeforeValue.
  fHasElement.push_back(false);
  return *this;
}

TJsonWriter& TJsonWriter::EndObject() {
  fText += '}';
  fHasElement.pop_back();
  return *this;
}

TJsonWriter& TJsonWriter::BeginArray() {
  BeforeValue();
  fText += '[';
  fHasElement.push_back(false);
  return *this;
}

TJsonWriter& TJsonWriter::EndArray() {
  fText += ']';
  fHasElement.pop_back();
  return *this;
}

TJsonWriter& TJsonWriter::Key(std::string_view pName) {
  BeforeValue();
  fText += Quote(pName);
  fText += ':';
  fAfterKey = true;
  return *this;
}

TJsonWriter& TJsonWriter::String(std::string_view pValue) {
  BeforeValue();
  fText += Quote(pValue);
  return *this;
}

TJsonWriter& TJsonWriter::Integer(int64_t pValue) {
  BeforeValue();
  fText += std::to_string(pValue);
  return *this;
}

TJsonWriter& TJsonWriter::Boolean(bool pValue) {
  BeforeValue();
  fText += pValue ? "true" : "false";
  return *this;
}

} // namespace norvane::detail
