// Reading of numbers with units typed by the user (StringUtils.h).
// Separators come from format settings, never from the C library's locale,
// so the same text reads the same on every machine for the same settings.
#include "foundation/StringUtils.h"

#include "foundation/detail/Utf8.h"
#include "platform/Locale.h"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <initializer_list>

namespace norvane {

namespace {

using detail::DecodeNext;

// Says whether a code point is a decimal digit in any script. ASCII is answered without the
// Unicode table, and values above U+10FFFF are refused before the cast to utf8proc's signed type.
// ConvertDecimal is narrower and takes only '0' to '9'.
bool IsDecimalDigit(char32_t pChar) noexcept {
  if (pChar < 0x80) return pChar >= '0' && pChar <= '9';
  if (pChar > 0x10FFFF) return false;
  return utf8proc_category(static_cast<utf8proc_int32_t>(pChar)) == UTF8PROC_CATEGORY_ND;
}

// An empty pPart never matches. IsNumberText relies on this: with an unset separator it would
// otherwise advance by zero bytes and loop forever. The range check keeps substr from throwing
// inside a noexcept function.
bool At(std::string_view pText, size_t pPos, std::string_view pPart) noexcept {
  return !pPart.empty() && pPos <= pText.size() && pText.substr(pPos).starts_with(pPart);
}

/// Converts a plain decimal number written with pDecimal as its decimal
/// separator: optional sign, digits with at most one separator, optional
/// exponent. Rejects everything else, including values a double cannot hold.
bool ConvertDecimal(std::string_view pText, std::string_view pDecimal, double& pValue) {
  // The text is rebuilt in the one form std::from_chars reads, with '.' as separator, so "-12,5"
  // with "," becomes "-12.5".
  pText = Trim(pText);
  std::string ascii;
  ascii.reserve(pText.size());
  size_t pos = 0;
  if (pos < pText.size() && (pText[pos] == '+' || pText[pos] == '-')) {
    // A leading '+' is dropped because std::from_chars does not accept one.
    if (pText[pos] == '-') ascii += '-';
    ++pos;
  }
  size_t mantissaDigits = 0;
  bool seenSeparator = false;
  while (pos < pText.size()) {
    const char c = pText[pos];
    if (c >= '0' && c <= '9') {
      ascii += c;
      ++mantissaDigits;
      ++pos;
    } else if (!seenSeparator && At(pText, pos, pDecimal)) {
      ascii += '.';
      seenSeparator = true;
      pos += pDecimal.size();
    } else {
      break;
    }
  }
  // Digits may stand on either side of the separator, so "5," and ",5" pass while "," alone does
  // not.
  if (mantissaDigits == 0) return false;
  if (pos < pText.size() && (pText[pos] == 'e' || pText[pos] == 'E')) {
    ascii += 'e';
    ++pos;
    if (pos < pText.size() && (pText[pos] == '+' || pText[pos] == '-')) ascii += pText[pos++];
    size_t exponentDigits = 0;
    while (pos < pText.size() && pText[pos] >= '0' && pText[pos] <= '9') {
      ascii += pText[pos++];
      ++exponentDigits;
    }
    // An 'e' needs at least one digit after it: "12e3" gives 12000, "12e" fails.
    if (exponentDigits == 0) return false;
  }
  if (pos != pText.size()) return false;
  double value = 0;
  const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  // Out-of-range values such as "1e999" come back as an error, and pValue is then left untouched.
  if (error != std::errc() || end != ascii.data() + ascii.size() || !std::isfinite(value)) {
    return false;
  }
  pValue = value;
  return true;
}

/// The first code point of a separator text, for splitting (0 when empty).
char32_t FirstCodePoint(std::string_view pText) noexcept {
  if (pText.empty()) return 0;
  size_t pos = 0;
  return DecodeNext(pText, pos);
}

} // namespace

// Looks at characters, not at grammar: the order and number of separators are not checked. An
// empty text is no number.
bool IsNumberText(std::string_view pText, bool pAllowSeparators, const TFormatSettings& pSettings) {
  if (pText.empty()) return false;
  size_t pos = 0;
  while (pos < pText.size()) {
    if (pAllowSeparators && At(pText, pos, pSettings.DecimalSeparator)) {
      pos += pSettings.DecimalSeparator.size();
    } else if (pAllowSeparators && At(pText, pos, pSettings.ThousandSeparator)) {
      pos += pSettings.ThousandSeparator.size();
    } else if (!IsDecimalDigit(DecodeNext(pText, pos))) {
      return false;
    }
  }
  return true;
}

bool IsNumberText(std::string_view pText, bool pAllowSeparators) {
  return IsNumberText(pText, pAllowSeparators, *GetFormatSettings());
}

// Splits off the unit first, then checks the thousands groups, then converts what is left. On
// failure pValue is 0, but pUnit may already hold the text taken for a unit.
bool ParseNumberWithUnit(std::string_view pText, double& pValue, std::string& pUnit,
                         const TFormatSettings& pSettings) {
  pValue = 0;
  pUnit.clear();
  const std::string_view text = Trim(pText);
  std::string_view number = text;

  // A last blank followed by a non-digit starts the unit: "12,5 kg" gives "kg" and "12,5". In "1
  // 234" a digit follows, so the blank stays part of the number.
  const size_t blank = text.rfind(' ');
  bool unitAfterBlank = false;
  if (blank != std::string_view::npos && blank + 1 < text.size()) {
    size_t next = blank + 1;
    unitAfterBlank = !IsDecimalDigit(DecodeNext(text, next));
  }
  if (unitAfterBlank) {
    pUnit.assign(text.substr(blank + 1));
    number = Trim(text.substr(0, blank));
  } else {
    size_t unitStart = std::string_view::npos;
    // Without such a blank, the rightmost of these signs starts the unit, so "12,5%" splits into
    // "12,5" and "%".
    for (const std::string_view sign : {"%", "\u20AC", "$"}) {
      const size_t found = text.rfind(sign);
      if (found != std::string_view::npos &&
          (unitStart == std::string_view::npos || found > unitStart)) {
        unitStart = found;
      }
    }
    if (unitStart != std::string_view::npos) {
      const std::string_view unit = text.substr(unitStart);
      pUnit.assign(unit);
      // For a longer tail or one with a dot, the number keeps the whole text, sign included, and
      // the conversion refuses it.
      if (unit.find('.') == std::string_view::npos && CharCount(unit) < 8) {
        number = Trim(text.substr(0, unitStart));
      }
    }
  }

  const std::string& thousand = pSettings.ThousandSeparator;
  const std::string& decimal = pSettings.DecimalSeparator;
  std::string digits(number);
  if (!thousand.empty()) {
    // Groups after the first must have three digits ("1.234,5"): "12.34"
    // with "." as thousand separator is no number.
    const TStringList parts = SplitQuoted(number, FirstCodePoint(thousand), U'"', 0);
    if (parts.size() > 1) {
      for (size_t i = 1; i + 1 < parts.size(); ++i) {
        if (CharCount(parts[i]) != 3) return false;
      }
      const std::string& last = parts.back();
      const bool threeDigits = CharCount(last) == 3;
      // The last group may also run on into decimals: in "1.234,5" it is "234,5", with the decimal
      // separator right after three characters. Positions count code points, since separators can
      // take several bytes.
      const bool decimalAtFour = detail::ByteOffsetOfCodePoint(last, 3) < last.size() &&
                                 At(last, detail::ByteOffsetOfCodePoint(last, 3), decimal);
      if (!threeDigits && !decimalAtFour) return false;
    }
    digits = StringReplace(digits, thousand, {}, rfReplaceAll);
  }
  // A price with a dash for the cents: "5,-".
  if (!decimal.empty()) {
    const std::string dashCents = decimal + "-";
    // "5,-" becomes "5" here, because ConvertDecimal would stop at the dash.
    if (digits.ends_with(dashCents)) digits.resize(digits.size() - dashCents.size());
  }
  double value = 0;
  if (!ConvertDecimal(digits, decimal.empty() ? std::string_view(".") : std::string_view(decimal),
                      value)) {
    return false;
  }
  pValue = value;
  return true;
}

bool ParseNumberWithUnit(std::string_view pText, double& pValue, std::string& pUnit) {
  return ParseNumberWithUnit(pText, pValue, pUnit, *GetFormatSettings());
}

// The magnitude is taken in unsigned arithmetic because the lowest int64_t has no positive
// counterpart; negating it as signed would overflow.
std::string FormatWithThousands(int64_t pValue, std::string_view pSeparator) {
  const uint64_t magnitude =
      pValue < 0 ? uint64_t{0} - static_cast<uint64_t>(pValue) : static_cast<uint64_t>(pValue);
  const std::string digits = std::to_string(magnitude);
  std::string result = pValue < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    // A separator goes where a multiple of three digits remains: 1234567 gets one at i = 1 (6
    // left) and i = 4 (3 left). The test i > 0 keeps "123" from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0)
      result += pSeparator;
    result += digits[i];
  }
  return result;
}

std::string FormatWithThousands(int64_t pValue) {
  return FormatWithThousands(pValue, GetFormatSettings()->ThousandSeparator);
}

} // namespace norvane
