// Column values and their conversions.
#include "foundation/SysUtilsVariants.h"

#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "platform/Locale.h"

#include <cfenv>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <optional>

namespace norvane {

namespace {

// A double rounded half to even, when it fits a signed 64-bit integer.
std::optional<int64_t> RoundToInt64(double pValue) {
  // NaN and the infinities have no integer value, and the cast at the end would be undefined for
  // them.
  if (!std::isfinite(pValue))
    return std::nullopt;
  // In the default rounding mode a tie goes to the even neighbour: 2.5 gives 2, 3.5 gives 4 and
  // -2.5 gives -2.
  double rounded = std::nearbyint(pValue);
  // A double holds 2^63 exactly but not 2^63 - 1, hence the uneven test: -2^63 still fits, 2^63
  // does not.
  constexpr double cLimit = 9223372036854775808.0; // 2^63
  if (rounded < -cLimit || rounded >= cLimit)
    return std::nullopt;
  return static_cast<int64_t>(rounded);
}

// The whole trimmed text has to be consumed: " +42 " gives 42, while "42x", "4.0" and an empty
// text give nullopt. std::from_chars accepts no plus sign, so one is removed first.
std::optional<int64_t> ParseInteger(std::string_view pText) {
  std::string_view text = Trim(pText);
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// Takes the same steps as ParseInteger. std::from_chars ignores the locale, so "1.5" and "2e3" are
// read but "1,5" is not.
std::optional<double> ParseNumber(std::string_view pText) {
  std::string_view text = Trim(pText);
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// The integer conversion of a value; nullopt when there is none or it is
// beyond the signed 64-bit range.
std::optional<int64_t> IntegerOf(const TVariant& pValue) {
  using K = TVariant::TKind;
  switch (pValue.Kind()) {
  case K::vkBoolean:
    return pValue.AsBool() ? -1 : 0;
  case K::vkInteger:
    return pValue.AsInt();
  case K::vkUInt64:
    // Tested before the cast, which would turn 2^63 into the smallest negative number.
    if (pValue.AsUInt() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return std::nullopt;
    return static_cast<int64_t>(pValue.AsUInt());
  case K::vkDouble:
    return RoundToInt64(pValue.AsDouble());
  case K::vkDate:
    return RoundToInt64(pValue.AsDate());
  case K::vkString:
    // The integer reading comes first because a double has 53 bits of precision:
    // "9007199254740993" stays exact here but would end in 2 by way of ParseNumber.
    if (std::optional<int64_t> integer = ParseInteger(pValue.AsString()))
      return integer;
    if (std::optional<double> number = ParseNumber(pValue.AsString()))
      return RoundToInt64(*number);
    return std::nullopt;
  default:
    return std::nullopt;
  }
}

// The range is tested in 64 bits, before narrowing. A Boolean true is -1, so the int32_t form
// returns -1, while the uint32_t form finds it below 0 and returns the default.
template <typename T> T IntDef(const TVariant& pValue, T pDefault) {
  if (pValue.IsEmptyOrNull())
    return pDefault;
  std::optional<int64_t> value = IntegerOf(pValue);
  if (!value || *value < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      *value > static_cast<int64_t>(std::numeric_limits<T>::max()))
    return pDefault;
  return static_cast<T>(*value);
}

std::string DateText(TDateTime pValue) {
  try {
    return FormatDateTime("c", pValue, *GetFormatSettings());
  } catch (const EConvertError&) {
    return fmt::format("{}", pValue); // outside the calendar: the number itself
  }
}

} // namespace

// Kind() casts the index of the alternative held in fValue, so each factory sets the kind by the
// type it assigns. The alternatives must stay in the order of TKind.
TVariant TVariant::Null() {
  TVariant result;
  result.fValue = TNull{};
  return result;
}

TVariant TVariant::FromBool(bool pValue) {
  TVariant result;
  result.fValue = pValue;
  return result;
}

TVariant TVariant::FromInt(int64_t pValue) {
  TVariant result;
  result.fValue = pValue;
  return result;
}

TVariant TVariant::FromUInt(uint64_t pValue) {
  TVariant result;
  result.fValue = pValue;
  return result;
}

TVariant TVariant::FromDouble(double pValue) {
  TVariant result;
  result.fValue = pValue;
  return result;
}

TVariant TVariant::FromDate(TDateTime pValue) {
  TVariant result;
  // The TDate wrapper is an alternative of its own, which lets Kind() tell a date from a vkDouble.
  result.fValue = TDate{pValue};
  return result;
}

TVariant TVariant::FromString(std::string_view pValue) {
  TVariant result;
  result.fValue = std::string(pValue);
  return result;
}

TVariant TVariant::FromArray(std::vector<TVariant> pValues) {
  TVariant result;
  result.fValue = std::move(pValues);
  return result;
}

uint32_t VariantToIntDef(const TVariant& pValue, uint32_t pDefault) {
  return IntDef<uint32_t>(pValue, pDefault);
}

int32_t VarToIntegerDef(const TVariant& pValue, int32_t pDefault) {
  return IntDef<int32_t>(pValue, pDefault);
}

int32_t VarToIntDef(const TVariant& pValue, int32_t pDefault) {
  return IntDef<int32_t>(pValue, pDefault);
}

int64_t VarToInt64Def(const TVariant& pValue, int64_t pDefault) {
  using K = TVariant::TKind;
  switch (pValue.Kind()) {
  case K::vkEmpty:
  case K::vkNull:
    return pDefault;
  case K::vkDate:
    // Dates bypass IntegerOf here: VarToIntDef rounds the day number, whereas this returns a file
    // time.
    return TVellFileTime::FromDateTime(pValue.AsDate()).Date;
  case K::vkBoolean:
  case K::vkInteger:
  case K::vkUInt64:
  case K::vkDouble: {
    std::optional<int64_t> value = IntegerOf(pValue);
    return value ? *value : pDefault;
  }
  default: {
    // There is no second reading as a double, so "12.7" gives the default here but 13 from
    // VarToIntDef. An array is read through its joined text: a single "7" gives 7, "1, 2" gives
    // the default.
    std::optional<int64_t> value = ParseInteger(VariantToText(pValue));
    return value ? *value : pDefault;
  }
  }
}

std::string VariantToText(const TVariant& pValue) {
  using K = TVariant::TKind;
  switch (pValue.Kind()) {
  case K::vkEmpty:
  case K::vkNull:
    return {};
  case K::vkBoolean:
    return pValue.AsBool() ? "True" : "False";
  case K::vkInteger:
    return std::to_string(pValue.AsInt());
  case K::vkUInt64:
    return std::to_string(pValue.AsUInt());
  case K::vkDouble:
    return fmt::format("{}", pValue.AsDouble());
  case K::vkDate:
    return DateText(pValue.AsDate());
  case K::vkString:
    return pValue.AsString();
  case K::vkArray: {
    std::string result;
    for (const TVariant& element : pValue.AsArray()) {
      // Nested arrays come out flat: 1, null and an inner array of 2 and 3 give "1, 2, 3". Testing
      // the text rather than the kind also drops empty strings and empty arrays.
      std::string text = VariantToText(element);
      if (text.empty())
        continue;
      if (!result.empty())
        result += ", ";
      result += text;
    }
    return result;
  }
  }
  return {};
}

std::string FormatVariantForColumn(const TVariant& pValue, const TShellColumnId&) {
  return VariantToText(pValue);
}

int MaskFloatingPointExceptions() noexcept {
  // Read before the next call clears it; the result is the complement of this set within
  // FE_ALL_EXCEPT.
  int previouslyEnabled = fegetexcept();
  fedisableexcept(FE_ALL_EXCEPT);
  return FE_ALL_EXCEPT & ~previouslyEnabled;
}

} // namespace norvane
