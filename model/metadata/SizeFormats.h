// Byte sizes, ratios and growth as the lists, charts, filters and exports show
// and read them: the operations on foundation's TSizeUnit/TSizeFormat, the
// no-value marker and the fixed-point ratio scale every column value uses.
#pragma once

#include "foundation/ItemModelTypes.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace norvane {

// ---------------------------------------------------------------------------
// Shared conventions of 64-bit column values

/// A 64-bit column value that means "the item has no value for this
/// column": its text is empty and it sorts before every other value.
inline constexpr int64_t cNoValue = std::numeric_limits<int64_t>::min();
/// The ratio of an infinite growth (from nothing to something).
inline constexpr int64_t cInfiniteGrowth = std::numeric_limits<int64_t>::max();
/// Ratios (percent of parent, compression rate, growth, cost) are 64-bit
/// fixed-point numbers in which RatioScale stands for 1.0 (100 %).
inline constexpr int64_t RatioScale = 1000000;
/// One percent in ratio units.
inline constexpr int64_t PercentScale = 10000;

// ---------------------------------------------------------------------------
// Units and formats

/// Texts of the size units. Pure; thread-safe.
struct TSizeUnitHelper {
  /// The translated suffix of a concrete unit, with its leading blank
  /// (" Bytes", " KB", " MB", " GB", " TB"). EInvalidOperation "At this
  /// point the size unit needs to be concrete." for suAuto and suDefault;
  /// EUnknownEnumException for an ordinal outside the enumeration.
  static std::string GetSuffix(TSizeUnit pUnit);
  /// The unit's power of 1024 (1 for suByte). EInvalidOperation for suAuto
  /// and suDefault, EUnknownEnumException outside the enumeration.
  static int64_t Factor(TSizeUnit pUnit);
};

/// Formatting of byte sizes in a TSizeFormat. Decimal and thousands
/// separators are those of the process's format settings
/// (platform/Locale.h GetFormatSettings). Pure; thread-safe.
struct TSizeFormatHelper {
  /// The size in the format's unit (suAuto divides like suMega).
  /// EInvalidArgumentValue "TSizeUnit.suDefault cannot be used to actually
  /// format a size value." for suDefault; EUnknownEnumException outside the
  /// enumeration.
  static double ConvertToUnit(const TSizeFormat& pFormat, int64_t pSize);
  /// The size scaled to the format's unit, or for suAuto to the first unit
  /// (from bytes, at most up to TB) in which its absolute value is below
  /// 1000; pUsedUnit is always a concrete unit.
  static double ScaleSize(const TSizeFormat& pFormat, int64_t pSize, TSizeUnit& pUsedUnit);
  /// The size as text: "" for cNoValue; "1,234 Bytes" or "1234" in bytes
  /// with or without unit; otherwise the scaled value with the format's
  /// decimals (none when it stayed in bytes) and, unless iuNoUnit, the
  /// unit's suffix ("1.5 MB").
  static std::string FormatSize(const TSizeFormat& pFormat, int64_t pSize);
};

// ---------------------------------------------------------------------------
// Number texts

/// The value rounded to an integer with thousands separators; a non-empty
/// pUnitText follows after one blank (not doubled when either side has one).
std::string FormatThousands(double pValue, std::string_view pUnitText);
/// With pWithUnit: the value with thousands separators and pDecimals places,
/// a blank and pUnitText; without: the value with pDecimals places and no
/// thousands separators.
std::string FormatScaledSize(double pValue, int32_t pDecimals, bool pWithUnit,
                             std::string_view pUnitText);
/// A value already in percent with thousands separators and pDecimals
/// places, " %" appended when pWithSign.
std::string FormatPercent(double pValue, int32_t pDecimals, bool pWithSign);
/// pPart of pWhole as a ratio in RatioScale units (0 for an empty whole).
int64_t CalcPercentage(int64_t pPart, int64_t pWhole);
/// The growth of a value that is pCurrent now and changed by pChange, as a
/// ratio: 0 when both are 0, cInfiniteGrowth when the old value was 0.
int64_t CalcGrowthPercent(int64_t pCurrent, int64_t pChange);
/// "+∞" for cInfiniteGrowth, otherwise the ratio in percent with pDecimals
/// places and " %" ("12.50 %").
std::string FormatGrowthPercent(int64_t pRatio, int32_t pDecimals);
/// FormatGrowthPercent of CalcGrowthPercent, with "+" in front of a
/// positive finite growth.
std::string FormatGrowth(int64_t pCurrent, int64_t pChange, int32_t pDecimals);
/// The next multiple of pUnitSize above pSize when pUnitSize is not 0 and
/// does not divide pSize (the space whole clusters take); otherwise pSize.
int64_t RoundUpToMultiple(int64_t pSize, int64_t pUnitSize);

// ---------------------------------------------------------------------------
// Size texts typed by the user (size filters, settings)

/// The byte count of a text such as "10 GB", "1.000 KB" or "1 000" (a bare
/// number is megabytes unless pUnitRequired). Only integers are accepted;
/// ".", "," and blank are thousands marks and must separate groups of three
/// digits. Every failure, including a count that does not fit 64 bits
/// ("9999999999 TB"), raises EConvertError with a message for the user and
/// returns nothing.
int64_t ParseSizeWithUnit(std::string_view pText, bool pUnitRequired);
/// The factor of a unit word ("KB", "kibibyte", the unit suffixes ...;
/// trimmed, case ignored); false for any other word, pFactor unchanged.
bool ParseSizeUnitWord(std::string_view pWord, int64_t& pFactor);
/// The unit suffixes for messages: " Bytes,  KB,  MB,  GB,  TB" (translated).
std::string ValidSizeUnitsText();

} // namespace norvane
