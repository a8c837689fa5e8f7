// Points in time and intervals: date-times (days since 1899-12-30, local),
// file times (100-ns ticks since 1601-01-01 UTC, the form in which the index
// and the file routines keep item dates), UTC date-times, the date interval
// of the search filters, and the formatting and reading of all of them.
//
// File-time arithmetic is exact (64-bit integers). Local time comes from the
// system time-zone database (TZ, /etc/localtime). Texts use the user's format
// settings of platform/Locale.h unless a routine takes settings of its own.
#pragma once

#include "platform/Enums.h"
#include "platform/Exceptions.h"
#include "platform/Locale.h"

#include <bitset>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

/// Days since 1899-12-30 00:00 local time; the fraction is the time of day.
/// Before that day the whole part counts the days back and the fraction,
/// taken without its sign, is still the time of day (-1.25 is 1899-12-29 06:00).
using TDateTime = double;

/// A file time as the index keeps it: 100-ns ticks since 1601-01-01 UTC.
using TFileTime = int64_t;

inline constexpr TDateTime kMinDateTime = -657434.0;        // 0100-01-01 00:00
inline constexpr TDateTime kMaxDateTime = 2958465.99999999; // 9999-12-31 23:59:59.999
inline constexpr TDateTime kUnixDateDelta = 25569.0;        // 1970-01-01
inline constexpr int64_t kFileTimeTicksPerSecond = 10'000'000;
/// Seconds from 1601-01-01 to 1970-01-01.
inline constexpr int64_t kFileTimeUnixEpochSeconds = 11'644'473'600;

/// A conversion of a date-time or file time that failed while the debug log
/// is active.
NORVANE_DECLARE_EXCEPTION(EDateTimeException, EConvertError);

/// The date and time text formats.
enum class TDateFormat {
  dfDate,
  dfDateTimeShort,
  dfDateTimeLong,
  dfDateTimeISO,
  dfDateTimeISOTZD,
  dfTimeShort,
  dfTimeLong,
  dfDateISO
};
std::string_view EnumTypeName(TDateFormat);
std::string_view EnumIdentifier(TDateFormat pValue);

/// Which date of an item a filter looks at.
enum class TDateType { dtLastAccess, dtLastChange, dtCreation, dtLastSave, dtNone };
std::string_view EnumTypeName(TDateType);
std::string_view EnumIdentifier(TDateType pValue);

/// The unit of a relative interval.
enum class TDateValue { dvDays, dvWeeks, dvMonths, dvYears };
std::string_view EnumTypeName(TDateValue);
std::string_view EnumIdentifier(TDateValue pValue);

/// Weekday numbers: 1 = Sunday to 7 = Saturday, 0 = none.
enum class TDayOfWeek {
  dwNone,
  dwSunday,
  dwMonday,
  dwTuesday,
  dwWednesday,
  dwThursday,
  dwFriday,
  dwSaturday
};
std::string_view EnumTypeName(TDayOfWeek);
std::string_view EnumIdentifier(TDayOfWeek pValue);

/// A day of the month; the 31st is expressed as md_Last.
// clang-format off
enum class TDayOfMonth : uint8_t {
  md_None, md_1,  md_2,  md_3,  md_4,  md_5,  md_6,  md_7,  md_8,  md_9,  md_10,
  md_11,   md_12, md_13, md_14, md_15, md_16, md_17, md_18, md_19, md_20, md_21,
  md_22,   md_23, md_24, md_25, md_26, md_27, md_28, md_29, md_30, md_Last
};
// clang-format on
std::string_view EnumTypeName(TDayOfMonth);
std::string_view EnumIdentifier(TDayOfMonth pValue);

/// A set of weekdays: bit n is weekday number n (1 = Sunday to 7 = Saturday).
using TDaysOfWeek = std::bitset<8>;
/// A set of days of the month: bit n is the TDayOfMonth of ordinal n.
using TDaysOfMonth = std::bitset<32>;

/// A moment broken down into calendar fields.
struct TDateTimeParts {
  int Year = 0;
  int Month = 0; // 1..12
  int Day = 0;   // 1..31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  uint32_t Ticks = 0;    // 100-ns ticks within the second, 0..9,999,999
  int DayOfWeek = 0;     // 1 = Sunday .. 7 = Saturday (filled by the decoders)
  int32_t UtcOffset = 0; // seconds east of UTC of a local moment (filled by the decoders)

  int Millisecond() const { return static_cast<int>(Ticks / 10'000); }
};

// --- Calendar and date-time arithmetic (all thread-safe, on values) ----------

bool IsLeapYear(int pYear) noexcept;
/// 0 for a month outside 1..12.
int DaysInMonth(int pYear, int pMonth) noexcept;

/// Date-time of the fields (Year..Second, milliseconds from Ticks); false for
/// fields outside the calendar or outside 0100-01-01..9999-12-31.
bool TryEncodeDateTime(const TDateTimeParts& pParts, TDateTime& pValue) noexcept;
/// The same; raises EConvertError "Invalid argument to date encode".
TDateTime EncodeDateTime(int pYear, int pMonth, int pDay, int pHour = 0, int pMinute = 0,
                         int pSecond = 0, int pMilliSecond = 0);
/// Fields of a date-time (rounded to the millisecond); false for NaN, infinity
/// and values outside kMinDateTime..kMaxDateTime.
bool TryDecodeDateTime(TDateTime pValue, TDateTimeParts& pParts) noexcept;
/// The same; raises EConvertError "Invalid floating point operation".
TDateTimeParts DecodeDateTime(TDateTime pValue);

/// Weekday number of the date, 1 = Sunday to 7 = Saturday.
int DayOfWeek(TDateTime pValue);
/// The whole-day part (midnight of the day).
TDateTime DatePart(TDateTime pValue);
/// The date moved by whole calendar months, the day clipped to the month's
/// last day, the time of day kept.
TDateTime IncMonth(TDateTime pValue, int pMonths);
/// The date-time moved by a number of milliseconds, exact across 1899-12-30.
TDateTime IncMilliSecond(TDateTime pValue, int64_t pMilliSeconds);

// --- Formatting and reading with format settings ---------------------------

/// Formats a date-time with a format in the program's notation (see
/// TFormatSettings): c, d, dd, ddd, dddd, ddddd, dddddd, m, mm, mmm, mmmm,
/// yy, yyyy, h, hh, n, nn, s, ss, z, zzz, t, tt, am/pm, a/p, ampm, "/", ":"
/// and quoted literals; letters are case-insensitive, "m" after an hour is
/// the minute. Raises EConvertError for a value outside the date-time range.
std::string FormatDateTime(std::string_view pFormat, TDateTime pValue,
                           const TFormatSettings& pSettings);

/// Reads a date and time as the user types it with the settings' short date
/// format (its order of day, month and year and the date separator) and the
/// time separator: "date", "date time" or "time" with optional seconds,
/// milliseconds and AM/PM text. After each field, the text that the short
/// date or long time format puts there is taken as well as the separator
/// ("2024年03月05日 14時07分09秒", "2024. 03. 05."). Blanks around are
/// ignored. False for any other text (never reads outside the text).
bool TryStrToDateTime(std::string_view pText, TDateTime& pValue, const TFormatSettings& pSettings);
/// The same; raises EConvertError "'text' is not a valid date and time".
TDateTime StrToDateTime(std::string_view pText, const TFormatSettings& pSettings);

class TVellFileTime;

/// Reads an XML-schema dateTime ("2024-03-01T13:00:00.5+01:00", zone
/// optional, fraction to 100 ns, "24:00:00" as the next midnight) as a file
/// time. A text without zone is local time. False for any other text and for
/// moments outside 1601-01-01..9999-12-31, except that the date 10000-01-01
/// with a zone is read: it is how the last hours of 9999 in a zone west of UTC
/// are written in UTC (FormatIsoUtc of the largest date-time there).
bool TryParseXmlDateTime(std::string_view pText, TVellFileTime& pValue);

/// The XML-schema dateTime text of a file time in local time with its offset
/// and milliseconds ("2024-03-01T13:00:00.000+01:00"); "Z" form in UTC for a
/// local offset that is no whole number of minutes (historic local mean time).
/// Empty for a file time that cannot be converted.
std::string FormatXmlDateTime(const TVellFileTime& pValue);

/// The serializable ISO 8601 form of a file time: UTC, seconds always,
/// milliseconds when not whole ("2024-03-01T12:00:00Z", "...:59.999Z").
/// Empty for a file time that cannot be converted.
std::string FormatIsoUtc(const TVellFileTime& pValue);

// --- UTC date-time -----------------------------------------------------------

/// A date-time known to be UTC (the exception log keeps these).
struct TUTCDateTime {
  double fData = 0;

  constexpr TUTCDateTime() = default;
  constexpr explicit TUTCDateTime(double pData) : fData(pData) {}
  constexpr explicit operator double() const { return fData; }

  /// From a local date-time: 0 stays 0; else through a file time.
  static TUTCDateTime FromLocal(TDateTime pLocal);
  /// To a local date-time: 0 stays 0; else through a file time.
  TDateTime ToLocal() const;
  TDateTime ExtractDate() const;
  TDateTime ExtractTime() const;
  /// Keeps its own date and takes the time of day of pSource.
  TUTCDateTime ReplaceTime(TUTCDateTime pSource) const;
  /// The current time in UTC.
  static TUTCDateTime Now();

  bool operator==(const TUTCDateTime&) const = default;
};

// --- File time ---------------------------------------------------------------

/// A UTC point in time as a 64-bit file time; 0 means "no date". Plain value:
/// thread-safe as any integer.
class TVellFileTime {
public:
  /// 100-ns ticks since 1601-01-01 00:00 UTC; 0 = no date.
  TFileTime Date = 0;

  constexpr TVellFileTime() = default;
  constexpr explicit TVellFileTime(TFileTime pDate) : Date(pDate) {}

  constexpr uint32_t dwLowDateTime() const {
    return static_cast<uint32_t>(static_cast<uint64_t>(Date));
  }
  constexpr uint32_t dwHighDateTime() const {
    return static_cast<uint32_t>(static_cast<uint64_t>(Date) >> 32);
  }
  static constexpr TVellFileTime FromHalves(uint32_t pLow, uint32_t pHigh) {
    return TVellFileTime(static_cast<TFileTime>((static_cast<uint64_t>(pHigh) << 32) | pLow));
  }

  /// The current UTC system time.
  static TVellFileTime Now();
  static constexpr TVellFileTime FromInt64(int64_t pValue) { return TVellFileTime(pValue); }
  constexpr int64_t ToInt64() const { return Date; }

  /// Text read as a local date-time with the user's settings; 0 (no date)
  /// when the text is unreadable.
  static TVellFileTime FromString(std::string_view pString);
  static TVellFileTime FromString(std::string_view pString, const TFormatSettings& pSettings);

  /// Sets the value from an XML-schema dateTime text; raises EConvertError
  /// with the reader's message when the text is none (the value is kept).
  void AssignFromISO(std::string_view pValue);

  /// The UTC date-time without zone conversion; 0 when it cannot be converted
  /// (no date, before 0100 or after 9999).
  TUTCDateTime ToUTCDateTime() const;
  static TVellFileTime FromUTCDateTime(TUTCDateTime pValue);

  /// The local date-time (to the millisecond, truncated). 0 stays 0. A value
  /// that cannot be converted gives 0, or, while the debug log is active,
  /// raises EDateTimeException.
  TDateTime ToLocalDateTime() const;
  /// From a local date-time by the time-zone rules of that date. A local time
  /// in a gap (spring forward) counts with the offset before the change; one
  /// that occurs twice (fall back) is its first occurrence. 0 for values
  /// outside the date-time range or before 1601 UTC.
  static TVellFileTime FromDateTime(TDateTime pLocal);
  /// Null gives 0; a value is read as a local date-time.
  static TVellFileTime FromVariant(const std::optional<TDateTime>& pValue);

  /// Seconds and nanoseconds since 1970 (floored, exact); false for no date.
  bool TryToUnixTime(int64_t& pSeconds, int32_t& pNanoSeconds) const;
  /// From seconds and nanoseconds since 1970 (nanoseconds truncated to 100 ns);
  /// 0 when the moment is before 1601 or beyond the 64-bit range.
  static TVellFileTime FromUnixTime(int64_t pSeconds, int64_t pNanoSeconds = 0);
  static TVellFileTime FromTimespec(const struct timespec& pValue);

  /// The calendar fields in UTC or in local time (with the offset in force);
  /// false for no date and for negative values. Exact to 100 ns.
  bool TryToParts(bool pLocal, TDateTimeParts& pParts) const;
  /// From calendar fields in UTC or local time (local as FromDateTime); 0 for
  /// fields outside the calendar or before 1601 UTC.
  static TVellFileTime FromParts(const TDateTimeParts& pParts, bool pLocal);

  bool IsValid() const { return Date != 0; }

  /// Empty when not valid; else the local date-time as text (short date, and
  /// short time with pWithTime). Raises EInvalidArgumentValue for a value that
  /// cannot be formatted.
  std::string ToString(bool pWithTime) const;
  std::string ToString(TDateFormat pDateFormat) const;
  /// Relative text ("Just now", "5 minutes ago", ...), the same for past and
  /// future values; empty when less than pLeaveBlankForLessSeconds away.
  std::string ToHumanReadable(int pLeaveBlankForLessSeconds) const;
  std::string ToHumanReadable(int pLeaveBlankForLessSeconds, TVellFileTime pNow) const;

  /// 1 when later than pFileTime by at least pResolution ticks, -1 when
  /// earlier by at least it, else 0 (unsigned comparison).
  int Compare(TVellFileTime pFileTime, uint64_t pResolution) const;
  uint64_t MilliSecondsBetween(TVellFileTime pOther) const;
  uint64_t SecondsBetween(TVellFileTime pOther) const;
  uint64_t MinutesBetween(TVellFileTime pOther) const;
  /// Rounded to the nearest whole hour.
  uint64_t HoursBetween(TVellFileTime pOther) const;

  bool operator==(const TVellFileTime& pOther) const { return Date == pOther.Date; }
  bool operator!=(const TVellFileTime& pOther) const { return Date != pOther.Date; }
  bool operator<(const TVellFileTime& pOther) const { return Unsigned() < pOther.Unsigned(); }
  bool operator<=(const TVellFileTime& pOther) const { return Unsigned() <= pOther.Unsigned(); }
  bool operator>(const TVellFileTime& pOther) const { return Unsigned() > pOther.Unsigned(); }
  bool operator>=(const TVellFileTime& pOther) const { return Unsigned() >= pOther.Unsigned(); }

private:
  uint64_t Unsigned() const { return static_cast<uint64_t>(Date); }
};
static_assert(sizeof(TVellFileTime) == 8);

// --- TDateUtils --------------------------------------------------------------

/// Texts of date-times in the user's locale or ISO form, file-name stamps and
/// date arithmetic. Class functions on values: thread-safe.
class TDateUtils {
public:
  /// The locale's short date format with "/" as the date separator and "M"
  /// for months; computed once per format settings and kept.
  static std::string GetShortDateFormat();
  /// The format string of a TDateFormat; EUnknownEnumException otherwise.
  static std::string GetDateFormat(TDateFormat pDateFormat);
  /// The form dates are written and read in: pFormat (the program's
  /// notation, "yyyy-MM-dd", "dd.MM.yyyy", "/" for the separator) in place
  /// of the short date format of the user's LC_TIME, whose separator then
  /// is pFormat's first character that is no letter; an empty pFormat, or
  /// one that is not days, months and years ("d", "M", "y") between ".",
  /// "/", "-" or blanks, brings the regional form back. Thread-safe.
  static void SetShortDateStyle(std::string_view pFormat);
  /// The short date format of the user's LC_TIME (as GetShortDateFormat
  /// gives it while no style stands in its place). Thread-safe.
  static std::string GetRegionalShortDateFormat();
  /// Windows-style format (M month, m minute, tt AM/PM) to the program's
  /// notation and back.
  static std::string NativeFormatToIso(std::string_view pFormat);
  static std::string IsoFormatToNativeFormat(std::string_view pIsoFormat);
  /// The user's settings with "-" and ":" separators, "yyyy-MM-dd" dates and
  /// "hh:mm:ss" times.
  static TFormatSettings GetISOFormatSettings();

  /// File-name stamps: "yyyy-MM-dd", "yyyy-MM-dd_hh-nn-ss", "hh-nn-ss".
  static std::string GetPrefixByDate(TDateTime pDate);
  static std::string GetPrefixByDateTime(TDateTime pDateTime);
  static std::string GetPrefixByTime(TDateTime pTime);

  /// Formats with the user's settings; EConvertError for an out-of-range value.
  static std::string DateTimeToString(std::string_view pFormat, TDateTime pDateTime);
  /// Empty for 0 and for moments not after 1970-01-01 00:00; else the short
  /// date (and short time). An out-of-range value gives an empty text with
  /// pCatchInvalidOpError, else EInvalidArgumentValue for "pDateTime".
  static std::string DateTimeToString(TDateTime pDateTime, bool pWithTime,
                                      bool pCatchInvalidOpError);
  static std::string DateTimeToString(TDateTime pDateTime, TDateFormat pDateTimeFormat,
                                      bool pCatchInvalidOpError);

  static TDateTime ExtractDate(TDateTime pValue);
  static TDateTime ExtractTime(TDateTime pValue);
  /// 0 when the two differ by less than pResolution days, else -1 or 1.
  static int Compare(TDateTime pDateTime1, TDateTime pDateTime2, double pResolution);
  static bool Equal(TDateTime pDateTime1, TDateTime pDateTime2, double pResolution);
  /// Same time of day on the last day of the month.
  static TDateTime GetLastDayOfMonth(TDateTime pDateTime);
  static TDateTime GetFirstDayOfNextMonth(TDateTime pDateTime);
  /// The first day of the next month; with a weekday (1..7) the first day on
  /// or after it that falls on that weekday. EUnknownEnumException for any
  /// other weekday than 0..7.
  static TDateTime GetFirstWeekDayOfNextMonth(TDateTime pDateTime, int pWeekday);
  /// 0: empty; 1..7: localized weekday name; else EUnknownEnumException.
  static std::string DayOfWeekToString(int pWeekday);
  static std::string DaysOfWeekToString(const TDaysOfWeek& pDaysOfWeek,
                                        std::string_view pSeparator);
  static std::string DayOfMonthToString(TDayOfMonth pDayOfMonth);
  static std::string DaysOfMonthToString(const TDaysOfMonth& pDaysOfMonth,
                                         std::string_view pSeparator);
  /// The shortest decimal text with "." as decimal point.
  static std::string ToSQLString(TDateTime pDateTime);
  static std::string ToMSSQLString(TDateTime pDateTime, double pOffset);
  /// "1 day, 1 hour, 1 minute, 1 second"; parts that are 0 left out.
  static std::string SecondsToTimeString(int64_t pSecondsValue);
  static TDateTime NextFullHour(TDateTime pDateTime);
  /// 23:59:59.000 of the day.
  static TDateTime EndOfDay(TDateTime pDateTime);
  /// The current local date-time.
  static TDateTime Now();
};

/// Formats a date-time value with a TDateFormat (errors give an empty text).
std::string DateTimeValueToString(TDateTime pDateTime, TDateFormat pDateTimeFormat);

/// A number of days as a count and unit for a relative interval (60 days: 2
/// months; 21 days: 3 weeks; 730 days: 2 years).
struct TTimespanUnitCount {
  int Count = 0;
  TDateValue Unit = TDateValue::dvDays;
  bool operator==(const TTimespanUnitCount&) const = default;
};
TTimespanUnitCount DaysToTimespanUnit(int pDays);

/// The fixed English word of a unit ("days", "weeks", "months", "years").
std::string_view TimespanUnitName(TDateValue pUnit);
/// The unit of a fixed English word (ASCII case ignored); EConvertError for
/// any other text.
TDateValue TimespanUnitFromName(std::string_view pName);

// --- Time span ---------------------------------------------------------------

/// The date interval of the search filters: absolute (between two local
/// date-times) or relative (the last n days, weeks, months or years, ending
/// today or some units before it). Bounds are computed on first use and kept
/// in the record, so a span shared between threads must have its bounds
/// computed (UpdateTimespanValues) before it is shared.
class TTimespan {
public:
  /// An absolute interval between two local date-times.
  static TTimespan Create(TDateTime pDateFrom, TDateTime pDateTo);
  /// A relative interval.
  static TTimespan Create(int32_t pOffsetFromToday, int32_t pIntervalLength,
                          TDateValue pIntervalUnit, bool pUseExactInterval);
  /// From 0 (1899-12-30) to the largest date-time.
  static TTimespan Unrestricted();

  /// Bounds as file times, computed on first use (start 0: no lower bound).
  /// Both are included. A date-time names a millisecond, so an end given as
  /// one (23:59:59.999 for the end of a day) stands for the last 100-ns tick
  /// of that millisecond: the span ends one tick before the next period
  /// begins.
  TVellFileTime GetTimespanStart();
  TVellFileTime GetTimespanEnd();
  /// Computes the end, then the start anew, for now or for a given local
  /// "now" (EUnknownEnumException for a unit outside TDateValue).
  void UpdateTimespanValues();
  void UpdateTimespanValues(TDateTime pNow);

  bool IsRelative() const { return fRelative; }
  /// A relative interval becomes the absolute one of its bounds now: both
  /// bounds are computed, kept, and also stored as fDateFrom and fDateTo so
  /// that Equals and the texts see the same interval.
  void MakeAbsolute();
  /// start <= pDate <= end.
  bool ContainsDate(TVellFileTime pDate);
  /// start <= end.
  bool IsValid();
  bool Equals(const TTimespan& pOther) const;

  /// Localized text: "Within the last 3 weeks" or "Between "..." and "..."".
  std::string ToString();
  /// Fixed English text for stored queries: "Within the last {0} {1}" with
  /// the English unit, or "Between "{0}" and "{1}"" with each bound in ISO
  /// 8601 UTC (FormatIsoUtc; empty for no bound).
  std::string ToSerializableString();
  /// Reads ToSerializableString's text; bounds may also be in the older form
  /// (the locale's short date and time, with pSettings) or any XML-schema
  /// dateTime. An end given to the millisecond covers that millisecond (as
  /// GetTimespanEnd). The text carries no "exact" flag: pUseExactInterval
  /// gives it for a relative span. Raises EConvertError for any other text.
  static TTimespan FromSerializableString(std::string_view pText, bool pUseExactInterval,
                                          const TFormatSettings& pSettings);
  static TTimespan FromSerializableString(std::string_view pText, bool pUseExactInterval = false);

  /// Localized word of a unit ("days", ...); EUnknownEnumException otherwise.
  static std::string UnitText(TDateValue pUnit);

  TDateTime DateFrom() const { return fDateFrom; }
  TDateTime DateTo() const { return fDateTo; }
  TDateValue IntervalUnit() const { return fIntervalUnit; }
  int32_t OffsetFromToday() const { return fOffsetFromToday; }
  int32_t IntervalLength() const { return fIntervalLength; }
  bool UseExactInterval() const { return fUseExactInterval; }

private:
  TVellFileTime ComputeStart(TDateTime pNow) const;
  TVellFileTime ComputeEnd(TDateTime pNow) const;

  bool fRelative = false;
  TDateTime fDateFrom = 0;
  TDateTime fDateTo = 0;
  std::optional<TVellFileTime> fTimespanStart;
  std::optional<TVellFileTime> fTimespanEnd;
  TDateValue fIntervalUnit = TDateValue::dvDays;
  int32_t fOffsetFromToday = 0;
  int32_t fIntervalLength = 0;
  bool fUseExactInterval = true;
};

} // namespace norvane
