// The text forms of settings values (integers, floats, Booleans) as the
// settings file and the XML helpers read them.
#pragma once

#include "foundation/StringUtils.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace norvane::detail {

/// Decimal, or hexadecimal with "$" or "0x", optionally signed, blanks
/// around allowed; nullopt outside [pMin, pMax] or for anything else.
inline std::optional<int64_t> ParseInteger(std::string_view pText, int64_t pMin, int64_t pMax) {
  std::string_view text = Trim(pText);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text.front() == '-' || text.front() == '+')
    return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  if (negative) {
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1)
      return std::nullopt;
    int64_t value = magnitude == static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1
                        ? std::numeric_limits<int64_t>::min()
                        : -static_cast<int64_t>(magnitude);
    if (value < pMin)
      return std::nullopt;
    return value;
  }
  if (magnitude > static_cast<uint64_t>(pMax))
    return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

/// A floating-point number in the "C" form; a lone decimal comma (as older
/// files written under a German locale have it) is read as a point.
inline std::optional<double> ParseFloat(std::string_view pText) {
  std::string text(Trim(pText));
  if (text.find('.') == std::string::npos) {
    size_t comma = text.find(',');
    if (comma != std::string::npos && text.find(',', comma + 1) == std::string::npos)
      text[comma] = '.';
  }
  // from_chars takes one leading minus and no plus; allow one plus instead.
  if (!text.empty() && text.front() == '+') {
    text.erase(0, 1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
      return std::nullopt;
  }
  if (text.empty())
    return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

/// "True"/"False" in any case, or a number (0 is false, any other true).
inline std::optional<bool> ParseBool(std::string_view pText) {
  std::string_view text = Trim(pText);
  if (SameText(text, "true"))
    return true;
  if (SameText(text, "false"))
    return false;
  if (std::optional<double> number = ParseFloat(text))
    return *number != 0;
  return std::nullopt;
}

/// A "DelimitedText" value: items separated by ";", an item may be quoted
/// with '"' (a doubled quote inside stands for one).
inline std::vector<std::string> SplitDelimitedText(std::string_view pText) {
  std::vector<std::string> items;
  size_t i = 0;
  if (pText.empty())
    return items;
  while (true) {
    std::string item;
    if (i < pText.size() && pText[i] == '"') {
      ++i;
      while (i < pText.size()) {
        if (pText[i] == '"') {
          if (i + 1 < pText.size() && pText[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += pText[i++];
      }
      // Text between the closing quote and the delimiter belongs to the item.
      while (i < pText.size() && pText[i] != ';')
        item += pText[i++];
    } else {
      while (i < pText.size() && pText[i] != ';')
        item += pText[i++];
    }
    items.push_back(std::move(item));
    if (i >= pText.size())
      break;
    ++i; // the delimiter
  }
  return items;
}

} // namespace norvane::detail
