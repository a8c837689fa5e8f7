// Size, ratio and growth texts, and the parser of sizes the user types
// (see SizeFormats.h).
#include "model/metadata/SizeFormats.h"

#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "platform/Enums.h"
#include "platform/Exceptions.h"
#include "platform/Locale.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <fmt/compile.h>
#include <fmt/format.h>
#include <initializer_list>
#include <limits>
#include <utf8proc.h>

namespace norvane {

namespace {

// Powers of 1024, indexed by the numeric value of TSizeUnit: Factor, ConvertToUnit and
// ParseSizeUnitWord rely on suByte to suTera being 0 to 4 in this order.
constexpr std::array<int64_t, 5> kUnitFactors = {1, 1024, 1048576, 1073741824, 1099511627776};

// The template's "%s" replaced by the values from left to right; values are
// inserted as they are and not scanned again.
std::string FillS(std::string_view pTemplate, std::initializer_list<std::string_view> pValues) {
  std::string result;
  auto value = pValues.begin();
  size_t pos = 0;
  while (pos < pTemplate.size()) {
    // Once the values are used up, a further "%s" stays in the text as it is. Since the values are
    // copied into the result, callers may pass views of temporaries that live until the end of the
    // call expression.
    if (pTemplate.compare(pos, 2, "%s") == 0 && value != pValues.end()) {
      result += *value++;
      pos += 2;
    } else {
      result += pTemplate[pos++];
    }
  }
  return result;
}

// A number with pDecimals places in the separators of the process's format
// settings; thousands separators only when pThousands.
std::string FormatNumber(double pValue, int32_t pDecimals, bool pThousands) {
  // A negative precision counts as 0 and one above 18 as 18.
  const int32_t decimals = std::clamp(pDecimals, 0, 18);
  // Every size cell of a list or an export comes here: the digits are made
  // in a buffer on the stack and the text in one allocation.
  fmt::memory_buffer plainBuffer;
  auto out = std::back_inserter(plainBuffer);
  // The usual precisions with their format compiled (parsing "{:.{}f}" cost
  // as much as the digits); the same writer either way.
  switch (decimals) {
  case 0:
    fmt::format_to(out, FMT_COMPILE("{:.0f}"), pValue);
    break;
  case 1:
    fmt::format_to(out, FMT_COMPILE("{:.1f}"), pValue);
    break;
  case 2:
    fmt::format_to(out, FMT_COMPILE("{:.2f}"), pValue);
    break;
  default:
    fmt::format_to(out, "{:.{}f}", pValue, decimals);
    break;
  }
  const std::string_view plain(plainBuffer.data(), plainBuffer.size());
  const std::shared_ptr<const TFormatSettings> settings = GetFormatSettings();
  // "-0" after rounding reads as 0.
  bool negative = !plain.empty() && plain[0] == '-';
  const std::string_view digits = negative ? plain.substr(1) : plain;
  // With 2 decimals, -0.004 is written as "-0.00"; only zeros and the point remain after the sign,
  // so the sign is dropped and "0.00" results.
  if (negative && digits.find_first_not_of("0.") == std::string_view::npos)
    negative = false;
  // Without decimals there is no point: npos then makes the integral part the whole text and
  // leaves the fraction empty.
  const size_t point = digits.find('.');
  const std::string_view integral = digits.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : digits.substr(point + 1);
  std::string result;
  // An upper bound: the digits, a sign, one thousands separator per three integral digits and the
  // decimal separator, whose texts may be longer than one byte.
  result.reserve(digits.size() + 1 + integral.size() / 3 * settings->ThousandSeparator.size() +
                 settings->DecimalSeparator.size());
  if (negative)
    result += '-';
  for (size_t i = 0; i < integral.size(); ++i) {
    // A separator goes before a digit when the number of digits still to come, itself included, is
    // a multiple of 3: "1234567" gets one at i = 1 (6 left) and at i = 4 (3 left).
    if (pThousands && i > 0 && (integral.size() - i) % 3 == 0)
      result += settings->ThousandSeparator;
    result += integral[i];
  }
  if (!fraction.empty()) {
    result += settings->DecimalSeparator;
    result += fraction;
  }
  return result;
}

// The position after the last Unicode decimal digit of the text; 0 when
// there is none.
size_t EndOfLastDigit(std::string_view pText) {
  size_t end = 0;
  size_t pos = 0;
  while (pos < pText.size()) {
    utf8proc_int32_t codePoint = 0;
    const utf8proc_ssize_t length =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(pText.data() + pos),
                         static_cast<utf8proc_ssize_t>(pText.size() - pos), &codePoint);
    // An invalid UTF-8 sequence gives a negative length; stepping over a single byte keeps the
    // loop moving and lets it find digits after it.
    const size_t step = length > 0 ? static_cast<size_t>(length) : 1;
    if (length > 0 && utf8proc_category(codePoint) == UTF8PROC_CATEGORY_ND)
      end = pos + step;
    pos += step;
  }
  return end;
}

// Rounded half to even; a ratio beyond the 64-bit range (a part of an
// empty whole) stays at the range's ends instead of an undefined conversion.
int64_t RoundRatio(double pValue) {
  const double rounded = std::nearbyint(pValue);
  if (std::isnan(rounded))
    return 0;
  // The literal is rounded to 2^63 as a double, the first value that no longer fits, so the
  // comparison has to include equality.
  if (rounded >= 9223372036854775807.0)
    return std::numeric_limits<int64_t>::max();
  if (rounded <= -9223372036854775808.0)
    return std::numeric_limits<int64_t>::min() + 1; // never the no-value marker
  return static_cast<int64_t>(rounded);
}

[[noreturn]] void RaiseTooLarge(std::string_view pText) {
  throw EConvertError(FillS(Translate("\"%s\" is too large for a size. Sizes up to %s bytes are "
                                      "supported."),
                            {pText, std::to_string(std::numeric_limits<int64_t>::max())}));
}

} // namespace

// --- Units and formats --------------------------------------------------------

std::string TSizeUnitHelper::GetSuffix(TSizeUnit pUnit) {
  switch (pUnit) {
  case TSizeUnit::suByte:
    return Translate(" Bytes");
  case TSizeUnit::suKilo:
    return Translate(" KB");
  case TSizeUnit::suMega:
    return Translate(" MB");
  case TSizeUnit::suGiga:
    return Translate(" GB");
  case TSizeUnit::suTera:
    return Translate(" TB");
  case TSizeUnit::suAuto:
  case TSizeUnit::suDefault:
    throw EInvalidOperation("At this point the size unit needs to be concrete.");
  }
  // Reached only by a value outside the enumeration. There is no default label, so that compilers
  // can warn when a new unit is not handled.
  throw UnknownEnum(pUnit);
}

int64_t TSizeUnitHelper::Factor(TSizeUnit pUnit) {
  const auto index = static_cast<size_t>(pUnit);
  if (index < kUnitFactors.size())
    return kUnitFactors[index];
  if (pUnit == TSizeUnit::suAuto || pUnit == TSizeUnit::suDefault)
    throw EInvalidOperation("At this point the size unit needs to be concrete.");
  throw UnknownEnum(pUnit);
}

// For suAuto the result is in megabytes, a fixed unit; choosing a unit to fit the value is done by
// ScaleSize, which handles suAuto itself and does not come here for it.
double TSizeFormatHelper::ConvertToUnit(const TSizeFormat& pFormat, int64_t pSize) {
  switch (pFormat.SizeUnit) {
  case TSizeUnit::suByte:
    return static_cast<double>(pSize);
  case TSizeUnit::suKilo:
  case TSizeUnit::suMega:
  case TSizeUnit::suGiga:
  case TSizeUnit::suTera:
    return static_cast<double>(pSize) /
           static_cast<double>(kUnitFactors[static_cast<size_t>(pFormat.SizeUnit)]);
  case TSizeUnit::suAuto:
    return static_cast<double>(pSize) / 1048576.0;
  case TSizeUnit::suDefault:
    throw EInvalidArgumentValue(
        "TSizeUnit.suDefault cannot be used to actually format a size value.");
  }
  throw UnknownEnum(pFormat.SizeUnit);
}

double TSizeFormatHelper::ScaleSize(const TSizeFormat& pFormat, int64_t pSize,
                                    TSizeUnit& pUsedUnit) {
  // A fixed unit is used whatever the magnitude. The conversion comes before pUsedUnit is set, so
  // suDefault raises with the caller's variable unchanged.
  if (pFormat.SizeUnit != TSizeUnit::suAuto) {
    const double value = ConvertToUnit(pFormat, pSize);
    pUsedUnit = pFormat.SizeUnit;
    return value;
  }
  double value = static_cast<double>(pSize);
  auto unit = static_cast<int>(TSizeUnit::suByte);
  // The step up comes at 1000 although the divisor is 1024, which keeps at most three integral
  // digits before rounding: 1000 bytes become 0.9765625 KB, and 1000000 bytes stop at 976.5625 KB.
  // Terabytes are the last unit and may grow beyond 1000. fabs lets negative sizes scale the same
  // way.
  while (std::fabs(value) >= 1000 && unit < static_cast<int>(TSizeUnit::suTera)) {
    value /= 1024;
    ++unit;
  }
  pUsedUnit = static_cast<TSizeUnit>(unit);
  return value;
}

std::string TSizeFormatHelper::FormatSize(const TSizeFormat& pFormat, int64_t pSize) {
  if (pSize == cNoValue)
    return {};
  const bool withUnit = pFormat.IncludeUnit != TIncludeUnit::iuNoUnit;
  if (pFormat.SizeUnit != TSizeUnit::suByte) {
    TSizeUnit used = TSizeUnit::suByte;
    const double value = ScaleSize(pFormat, pSize, used);
    // Decides by the unit really used: an automatic format that stays at bytes shows no decimals,
    // whatever the format asks for.
    const int32_t decimals = used == TSizeUnit::suByte ? 0 : pFormat.Decimals;
    std::string text = FormatNumber(value, decimals, true);
    if (withUnit)
      text += TSizeUnitHelper::GetSuffix(used);
    return text;
  }
  // Bytes with a unit are grouped, as in "1,234 Bytes"; without one they are bare digits, "1234",
  // written from the integer and so exact even where a double would round.
  if (withUnit)
    return FormatThousands(static_cast<double>(pSize), {}) +
           TSizeUnitHelper::GetSuffix(TSizeUnit::suByte);
  return std::to_string(pSize);
}

// --- Number texts -------------------------------------------------------------

std::string FormatThousands(double pValue, std::string_view pUnitText) {
  return ConcatWithSeparator(FormatNumber(pValue, 0, true), pUnitText, " ");
}

// Grouping depends on the unit: with it the number has thousands separators, without it only the
// decimal separator. The space is added here, whereas the untranslated suffixes of GetSuffix
// already begin with one.
std::string FormatScaledSize(double pValue, int32_t pDecimals, bool pWithUnit,
                             std::string_view pUnitText) {
  if (pWithUnit)
    return FormatNumber(pValue, pDecimals, true) + " " + std::string(pUnitText);
  return FormatNumber(pValue, pDecimals, false);
}

// Expects a value already in percent: 12.5 with one decimal gives "12.5 %", with nothing
// multiplied by 100.
std::string FormatPercent(double pValue, int32_t pDecimals, bool pWithSign) {
  std::string text = FormatNumber(pValue, pDecimals, true);
  if (pWithSign)
    text += " %";
  return text;
}

// The result is in units of RatioScale, which stands for the whole: 1 of 4 gives a quarter of it.
// The small addend avoids a division by zero, so 0 of 0 is 0, while a part of an empty whole
// becomes huge and RoundRatio limits it.
int64_t CalcPercentage(int64_t pPart, int64_t pWhole) {
  return RoundRatio(static_cast<double>(RatioScale) * static_cast<double>(pPart) /
                    (static_cast<double>(pWhole) + 1e-8));
}

int64_t CalcGrowthPercent(int64_t pCurrent, int64_t pChange) {
  // Has to come before the next test, which 0 and 0 would also meet: nothing that stayed nothing
  // is no growth, not infinite growth.
  if (pCurrent == 0 && pChange == 0)
    return 0;
  // A change equal to the current value means the previous value was 0, so no ratio exists and the
  // marker is returned.
  if (pCurrent == pChange)
    return cInfiniteGrowth;
  const double current = static_cast<double>(pCurrent);
  // A current 150 with a change of 50 gives a previous 100 and a growth of half of RatioScale. The
  // addend still matters after the test above: two different large integers can become the same
  // double, and their difference would be 0.
  const double previous = current - static_cast<double>(pChange) + 1e-8;
  return RoundRatio((current / previous - 1) * static_cast<double>(RatioScale));
}

std::string FormatGrowthPercent(int64_t pRatio, int32_t pDecimals) {
  // The marker has to be caught before scaling, or it would be shown as an ordinary percentage.
  if (pRatio == cInfiniteGrowth)
    return "+\u221E";
  const double percent = static_cast<double>(pRatio) / static_cast<double>(RatioScale) * 100.0;
  return FormatNumber(percent, pDecimals, true) + " %";
}

std::string FormatGrowth(int64_t pCurrent, int64_t pChange, int32_t pDecimals) {
  const int64_t ratio = CalcGrowthPercent(pCurrent, pChange);
  std::string text = FormatGrowthPercent(ratio, pDecimals);
  // Negative ratios bring their own sign and the infinite text already starts with a plus.
  if (ratio > 0 && ratio != cInfiniteGrowth)
    text.insert(0, "+");
  return text;
}

// With a unit of 4096, 4097 becomes 8192 while 4096 and 0 stay. A unit of 0 leaves the size as it
// is; it is tested first because the remainder by 0 is undefined.
int64_t RoundUpToMultiple(int64_t pSize, int64_t pUnitSize) {
  if (pUnitSize != 0 && pSize % pUnitSize != 0)
    return pUnitSize * (pSize / pUnitSize + 1);
  return pSize;
}

// --- Parsing ------------------------------------------------------------------

bool ParseSizeUnitWord(std::string_view pWord, int64_t& pFactor) {
  // Case and surrounding blanks do not matter. pFactor is written only on a match, so a caller's
  // default survives a false result.
  const std::string word = UpperCase(Trim(pWord));
  static constexpr std::array<std::array<std::string_view, 4>, 5> kWords = {{
      {"B", "BYTE", "BYTES", ""},
      {"KB", "KIB", "KIBIBYTE", "KILOBYTE"},
      {"MB", "MIB", "MEBIBYTE", "MEGABYTE"},
      {"GB", "GIB", "GIBIBYTE", "GIGABYTE"},
      {"TB", "TIB", "TEBIBYTE", "TERABYTE"},
  }};
  for (size_t unit = 0; unit < kWords.size(); ++unit) {
    // The suffix as it is shown in the interface language (" Octets"), which
    // the message of a bad unit lists as valid.
    const std::string shown = UpperCase(Trim(TSizeUnitHelper::GetSuffix(static_cast<TSizeUnit>(unit))));
    bool found = !shown.empty() && word == shown;
    // The empty entry only fills up the row of bytes; without the check for it an empty word would
    // be taken as bytes.
    for (std::string_view candidate : kWords[unit])
      found = found || (!candidate.empty() && word == candidate);
    if (found) {
      pFactor = kUnitFactors[unit];
      return true;
    }
  }
  return false;
}

std::string ValidSizeUnitsText() {
  std::string text = TSizeUnitHelper::GetSuffix(TSizeUnit::suByte);
  for (TSizeUnit unit :
       {TSizeUnit::suKilo, TSizeUnit::suMega, TSizeUnit::suGiga, TSizeUnit::suTera})
    text += ", " + TSizeUnitHelper::GetSuffix(unit);
  return text;
}

int64_t ParseSizeWithUnit(std::string_view pText, bool pUnitRequired) {
  const std::string_view text = Trim(pText);
  // Everything up to the last digit is the number and the rest the unit: "1,024 KB" splits into
  // "1,024" and " KB" and gives 1048576. Text without a digit leaves an empty number, which the
  // checks below refuse.
  const size_t end = EndOfLastDigit(text);
  const std::string number(Trim(text.substr(0, end)));
  const std::string_view unit = text.substr(end);

  // Without a unit, where that is allowed, the number counts megabytes: "5" gives 5242880.
  int64_t factor = 1048576;
  if (!unit.empty()) {
    if (!ParseSizeUnitWord(unit, factor))
      throw EConvertError(FillS(Translate("\"%s\" is no valid unit. Valid units are: %s"),
                                {unit, ValidSizeUnitsText()}));
  } else if (pUnitRequired) {
    throw EConvertError(
        FillS(Translate("\"%s\" is expected to contain a unit, but none was found. Valid "
                        "units are: %s"),
              {text, ValidSizeUnitsText()}));
  }

  if (!MatchesRegEx(R"(\d[\d,. ]*)", number))
    throw EConvertError(
        FillS(Translate("\"%s\" is no valid number. Valid numbers may only consist of digits "
                        "(0-9) and a thousands separator (\".\" or \",\")"),
              {number}));
  // Tells decimals from thousands marks: mixed marks, or a last point or comma followed by one,
  // two or more than three digits. "1.5" and "1.2345" are refused here, while "1.234" passes and
  // is read as 1234. It runs before the block check so that such input gets the message about
  // decimals.
  if (MatchesRegEx(R"((.*\..*[, ].*)|(.*,.*[\. ].*)|(.* .*[\.,].*)|(.*[,.]((\d\d?)|(\d{4}\d*)))$)",
                   number))
    throw EConvertError(
        FillS(Translate("\"%s\" is a decimal value and not supported. Please use a smaller size "
                        "unit and provide the number as an integer."),
              {number}));
  // Either digits alone, or one to three digits followed by blocks of exactly three, all with the
  // same mark. "1,23,456" passes the check above and fails here.
  if (!MatchesRegEx(R"((^\d*$)|(^\d\d?\d?(\.\d{3})*$)|(^\d\d?\d?(,\d{3})*$)|(^\d\d?\d?( \d{3})*$))",
                    number))
    throw EConvertError(
        FillS(Translate("The thousands marks for \"%s\" are invalid. Please assure each "
                        "separated block represents a multiple of thousands."),
              {number}));

  // Checked all the way: a count that does not fit (digits or digits times
  // the unit) is an error for the user, never a wrapped or negative size.
  int64_t count = 0;
  for (char ch : number) {
    // The marks can be skipped without looking at their places, which the patterns above have
    // already checked.
    if (ch == '.' || ch == ',' || ch == ' ')
      continue;
    if (ch < '0' || ch > '9') // a digit of another script: \d matched it
      throw EConvertError(
          FillS(Translate("\"%s\" is no valid number. Valid numbers may only consist of digits "
                          "(0-9) and a thousands separator (\".\" or \",\")"),
                {number}));
    // The addition runs only if the multiplication did not overflow. 9223372036854775807 still
    // fits; with a last digit of 8 the addition overflows.
    if (__builtin_mul_overflow(count, int64_t{10}, &count) ||
        __builtin_add_overflow(count, int64_t{ch - '0'}, &count))
      RaiseTooLarge(text);
  }
  int64_t result = 0;
  // The digits may fit and the bytes not: 8388607 TB is accepted, 8388608 TB is 2^63 and raises.
  if (__builtin_mul_overflow(count, factor, &result))
    RaiseTooLarge(text);
  return result;
}

} // namespace norvane
