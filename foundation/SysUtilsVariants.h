// The loosely typed column value (TVariant) and the conversions the item
// model's column formatting uses: to integers with a default, to text, and to
// a column's display text.
#pragma once

#include "foundation/DateUtils.h"
#include "foundation/ShellColumnId.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norvane {

/// A value of one of the kinds column values take: empty (never assigned),
/// null (a value that is known to be missing), Boolean, signed or unsigned
/// 64-bit integer, floating point, local date-time, text, or an array of
/// values. A value type.
class TVariant {
public:
  enum class TKind {
    vkEmpty,
    vkNull,
    vkBoolean,
    vkInteger,
    vkUInt64,
    vkDouble,
    vkDate,
    vkString,
    vkArray
  };

  TVariant() = default;
  static TVariant Null();
  static TVariant FromBool(bool pValue);
  static TVariant FromInt(int64_t pValue);
  static TVariant FromUInt(uint64_t pValue);
  static TVariant FromDouble(double pValue);
  /// A local date-time (days since 1899-12-30).
  static TVariant FromDate(TDateTime pValue);
  static TVariant FromString(std::string_view pValue);
  static TVariant FromArray(std::vector<TVariant> pValues);

  TKind Kind() const noexcept { return static_cast<TKind>(fValue.index()); }
  bool IsEmptyOrNull() const noexcept {
    return Kind() == TKind::vkEmpty || Kind() == TKind::vkNull;
  }
  bool AsBool() const { return std::get<bool>(fValue); }
  int64_t AsInt() const { return std::get<int64_t>(fValue); }
  uint64_t AsUInt() const { return std::get<uint64_t>(fValue); }
  double AsDouble() const { return std::get<double>(fValue); }
  TDateTime AsDate() const { return std::get<TDate>(fValue).Value; }
  const std::string& AsString() const { return std::get<std::string>(fValue); }
  const std::vector<TVariant>& AsArray() const { return std::get<std::vector<TVariant>>(fValue); }

private:
  struct TNull {};
  struct TDate {
    TDateTime Value = 0;
  };
  std::variant<std::monostate, TNull, bool, int64_t, uint64_t, double, TDate, std::string,
               std::vector<TVariant>>
      fValue;
};

/// Empty or null give the default; otherwise the value's integer conversion
/// (Boolean true is -1; floating point and dates round half to even; texts
/// are read as integers or, failing that, as numbers and rounded). A value
/// that does not convert or does not fit gives the default. Unsigned,
/// signed and signed results respectively.
uint32_t VariantToIntDef(const TVariant& pValue, uint32_t pDefault);
int32_t VarToIntegerDef(const TVariant& pValue, int32_t pDefault);
int32_t VarToIntDef(const TVariant& pValue, int32_t pDefault);
/// Empty or null give the default; numbers convert (rounding as above); a
/// date-time gives its UTC file time (TVellFileTime, as a number); anything
/// else is read as a decimal integer text; what does not convert gives the
/// default.
int64_t VarToInt64Def(const TVariant& pValue, int64_t pDefault);
/// Empty or null give an empty text; an array joins the texts of its
/// elements that are not empty with ", "; a Boolean is "True"/"False"; a
/// number its shortest exact decimal form; a date-time the user's short date
/// and long time (the time left out at midnight); a text itself.
std::string VariantToText(const TVariant& pValue);
/// The display text of a value in a column. There is no desktop property
/// system below the user interface that formats values per column, so every
/// column shows VariantToText of its value.
std::string FormatVariantForColumn(const TVariant& pValue, const TShellColumnId& pColumn);
/// Masks every floating-point exception (FE_ALL_EXCEPT) for the calling
/// thread and returns the previously masked set (the FE_* flags).
int MaskFloatingPointExceptions() noexcept;

} // namespace norvane
