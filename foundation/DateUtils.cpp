/*
 * Converts between day-count date-times, UTC date-times, file times counted in 100-nanosecond
 * ticks, and text. Conversions between the date-time and file time forms meet in TDateTimeParts: a
 * value is decoded to calendar fields, changed or checked there and encoded again, with whole
 * milliseconds as the integer step for date-times. The local time zone enters where a file time is
 * split into parts or built from them. Formatting reads the current format settings; one cache
 * shared under a lock and one kept per thread are tagged with the settings' generation, so
 * replaced settings make them miss. The Try functions report failure as false, which their callers
 * turn into an exception or into a zero, default or empty value.
 */
#include "foundation/DateUtils.h"

#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "foundation/detail/DateCalendar.h"
#include "platform/Diagnostics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <cctype>
#include <tuple>
#include <optional>
#include <mutex>
#include <time.h>

namespace norvane {

// --- Enumeration names --------------------------------------------------------

namespace {

// The enumerator's numeric value is the index, so each table must list its names in the order of
// the enumerators. A value past the table gives an empty view; a negative one becomes a huge
// size_t and ends the same way.
template <size_t N, typename T>
std::string_view NameOf(const std::array<std::string_view, N>& pNames, T pValue) {
  auto index = static_cast<size_t>(pValue);
  return index < N ? pNames[index] : std::string_view();
}

constexpr std::array<std::string_view, 8> kDateFormatNames{
    "dfDate",           "dfDateTimeShort", "dfDateTimeLong", "dfDateTimeISO",
    "dfDateTimeISOTZD", "dfTimeShort",     "dfTimeLong",     "dfDateISO"};
constexpr std::array<std::string_view, 5> kDateTypeNames{"dtLastAccess", "dtLastChange",
                                                         "dtCreation", "dtLastSave", "dtNone"};
constexpr std::array<std::string_view, 4> kDateValueNames{"dvDays", "dvWeeks", "dvMonths",
                                                          "dvYears"};
constexpr std::array<std::string_view, 8> kDayOfWeekNames{"dwNone",    "dwSunday",    "dwMonday",
                                                          "dwTuesday", "dwWednesday", "dwThursday",
                                                          "dwFriday",  "dwSaturday"};
// Index 31 is md_Last, not a 31st day, so the positions agree with the bits that
// DaysOfMonthToString tests.
constexpr std::array<std::string_view, 32> kDayOfMonthNames{
    "md_None", "md_1",  "md_2",  "md_3",  "md_4",  "md_5",  "md_6",  "md_7",
    "md_8",    "md_9",  "md_10", "md_11", "md_12", "md_13", "md_14", "md_15",
    "md_16",   "md_17", "md_18", "md_19", "md_20", "md_21", "md_22", "md_23",
    "md_24",   "md_25", "md_26", "md_27", "md_28", "md_29", "md_30", "md_Last"};

} // namespace

// In the EnumTypeName overloads the argument only selects the overload; its value is not read.
std::string_view EnumTypeName(TDateFormat) {
  return "TDateFormat";
}
std::string_view EnumIdentifier(TDateFormat pValue) {
  return NameOf(kDateFormatNames, pValue);
}
std::string_view EnumTypeName(TDateType) {
  return "TDateType";
}
std::string_view EnumIdentifier(TDateType pValue) {
  return NameOf(kDateTypeNames, pValue);
}
std::string_view EnumTypeName(TDateValue) {
  return "TDateValue";
}
std::string_view EnumIdentifier(TDateValue pValue) {
  return NameOf(kDateValueNames, pValue);
}
std::string_view EnumTypeName(TDayOfWeek) {
  return "TDayOfWeek";
}
std::string_view EnumIdentifier(TDayOfWeek pValue) {
  return NameOf(kDayOfWeekNames, pValue);
}
std::string_view EnumTypeName(TDayOfMonth) {
  return "TDayOfMonth";
}
std::string_view EnumIdentifier(TDayOfMonth pValue) {
  return NameOf(kDayOfMonthNames, pValue);
}

// --- Calendar -----------------------------------------------------------------

namespace detail {

// The integer part carries the sign and the fraction always counts forward within its day. So
// -1.25 gives day -1 and fraction 0.25, that is -86400000 + 21600000 = -64800000 ms, six in the
// morning of the day before day 0. pMs is written only on success.
bool TryDateTimeToMs(TDateTime pValue, int64_t& pMs) noexcept {
  // The range is tested before the cast to int64_t, as converting a NaN or a double too large for
  // the integer is undefined behaviour.
  if (!std::isfinite(pValue) || pValue < kMinDateTime || pValue >= 2958466.0)
    return false;
  double days = std::trunc(pValue);
  double fraction = std::fabs(pValue - days);
  int64_t ms = static_cast<int64_t>(days) * kMsPerDay +
               static_cast<int64_t>(std::llround(fraction * static_cast<double>(kMsPerDay)));
  // Rounding can carry a time just before midnight into the next day, so the limits are tested
  // again on the millisecond count.
  if (ms > kMaxDateTimeMs || ms < kMinDateTimeMs)
    return false;
  pMs = ms;
  return true;
}

int64_t DateTimeToMs(TDateTime pValue) {
  int64_t ms = 0;
  if (!TryDateTimeToMs(pValue, ms))
    throw EConvertError("Invalid floating point operation");
  return ms;
}

// The inverse of TryDateTimeToMs. The floor division gives the day and a remainder that is never
// negative; for a negative day the time is subtracted, so that it ends up in the fraction:
// -64800000 gives day -1 and 0.25, hence -1.25. Adding it would give -0.75, which reads back as
// another moment.
TDateTime MsToDateTime(int64_t pMs) noexcept {
  int64_t days = FloorDiv(pMs, kMsPerDay);
  double time = static_cast<double>(pMs - days * kMsPerDay) / static_cast<double>(kMsPerDay);
  return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

// The offset in seconds, positive east of UTC, that the zone has at this very moment, daylight
// saving included. A time that localtime_r can't convert counts as UTC.
int32_t LocalOffsetAt(int64_t pUtcSeconds) noexcept {
  time_t t = static_cast<time_t>(pUtcSeconds);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr)
    return 0;
  return static_cast<int32_t>(local.tm_gmtoff);
}

// A wall-clock time can occur twice or not at all when the clocks change. Of two solutions the
// earlier is returned; with none, the offset of the day before is used. If the offset goes from
// 3600 to 7200 at 02:00, the skipped 02:30 becomes 01:30 UTC, which the local clock shows as
// 03:30.
int64_t LocalToUtcSeconds(int64_t pLocalSeconds) noexcept {
  // The offsets around the wall-clock time are the only candidates; one that
  // maps back onto itself is a solution.
  const int32_t before = LocalOffsetAt(pLocalSeconds - 86400);
  const int32_t probes[3] = {before, LocalOffsetAt(pLocalSeconds),
                             LocalOffsetAt(pLocalSeconds + 86400)};
  bool found = false;
  int64_t best = 0;
  for (int32_t offset : probes) {
    int64_t utc = pLocalSeconds - offset;
    if (LocalOffsetAt(utc) != offset)
      continue;
    // When the clocks go back from 7200 to 3600, 02:30 fits both 00:30 and 01:30 UTC; the smaller
    // one is kept, whatever the order of the probes.
    if (!found || utc < best)
      best = utc;
    found = true;
  }
  return found ? best : pLocalSeconds - before;
}

} // namespace detail

using namespace detail;

bool IsLeapYear(int pYear) noexcept {
  return (pYear % 4 == 0 && pYear % 100 != 0) || pYear % 400 == 0;
}

// A month outside 1 to 12 has 0 days, so the table is never indexed with it.
int DaysInMonth(int pYear, int pMonth) noexcept {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (pMonth < 1 || pMonth > 12)
    return 0;
  return pMonth == 2 && IsLeapYear(pYear) ? 29 : kDays[pMonth - 1];
}

namespace {

// The month is tested before the day, whose limit depends on it. Ticks are 100-nanosecond units
// within the second and unsigned, so an upper limit is enough. A second of 60 is refused. The
// caller sets the last year, as file times reach further than date-times.
bool ValidFields(const TDateTimeParts& p, int pMaxYear) {
  return p.Year >= 1 && p.Year <= pMaxYear && p.Month >= 1 && p.Month <= 12 && p.Day >= 1 &&
         p.Day <= DaysInMonth(p.Year, p.Month) && p.Hour >= 0 && p.Hour < 24 && p.Minute >= 0 &&
         p.Minute < 60 && p.Second >= 0 && p.Second < 60 && p.Ticks < 10'000'000;
}

// Floor division keeps the time of day from 0 up to a day also before day 0: -64800000 ms splits
// into day -1 and 21600000 ms, so the hour is 6. The result is a bare wall-clock reading, hence
// the zero UtcOffset.
void FillFromMs(int64_t pMs, TDateTimeParts& pParts) {
  int64_t days = FloorDiv(pMs, kMsPerDay);
  int64_t ms = pMs - days * kMsPerDay;
  int64_t year = 0;
  CivilFromDays(days + kDateTimeEpochDays, year, pParts.Month, pParts.Day);
  pParts.Year = static_cast<int>(year);
  pParts.Hour = static_cast<int>(ms / 3'600'000);
  pParts.Minute = static_cast<int>(ms / 60'000 % 60);
  pParts.Second = static_cast<int>(ms / 1000 % 60);
  pParts.Ticks = static_cast<uint32_t>(ms % 1000) * 10'000;
  pParts.DayOfWeek = WeekdayFromDays(days + kDateTimeEpochDays);
  pParts.UtcOffset = 0;
}

// Expects fields that ValidFields has accepted. Ticks below a whole millisecond are cut off, not
// rounded, so the result can't spill into the next second.
int64_t PartsToMs(const TDateTimeParts& p) {
  int64_t days = DaysFromCivil(p.Year, p.Month, p.Day) - kDateTimeEpochDays;
  return days * kMsPerDay + (p.Hour * 3600LL + p.Minute * 60LL + p.Second) * 1000 +
         p.Ticks / 10'000;
}

} // namespace

// Years below 100 are refused here although ValidFields takes them from 1. DayOfWeek and UtcOffset
// are not looked at, so parts may be changed and encoded without updating them. pValue stays as it
// was on failure.
bool TryEncodeDateTime(const TDateTimeParts& pParts, TDateTime& pValue) noexcept {
  if (!ValidFields(pParts, 9999) || pParts.Year < 100)
    return false;
  pValue = MsToDateTime(PartsToMs(pParts));
  return true;
}

TDateTime EncodeDateTime(int pYear, int pMonth, int pDay, int pHour, int pMinute, int pSecond,
                         int pMilliSecond) {
  TDateTimeParts parts;
  parts.Year = pYear;
  parts.Month = pMonth;
  parts.Day = pDay;
  parts.Hour = pHour;
  parts.Minute = pMinute;
  parts.Second = pSecond;
  TDateTime value = 0;
  // Tested before the multiplication, which is done in 32 bits and could wrap to a tick count that
  // ValidFields accepts: 429497 * 10000 would leave 2704.
  if (pMilliSecond < 0 || pMilliSecond > 999)
    throw EConvertError("Invalid argument to date encode");
  parts.Ticks = static_cast<uint32_t>(pMilliSecond) * 10'000;
  if (!TryEncodeDateTime(parts, value))
    throw EConvertError("Invalid argument to date encode");
  return value;
}

bool TryDecodeDateTime(TDateTime pValue, TDateTimeParts& pParts) noexcept {
  int64_t ms = 0;
  if (!TryDateTimeToMs(pValue, ms))
    return false;
  FillFromMs(ms, pParts);
  return true;
}

TDateTimeParts DecodeDateTime(TDateTime pValue) {
  TDateTimeParts parts;
  if (!TryDecodeDateTime(pValue, parts))
    throw EConvertError("Invalid floating point operation");
  return parts;
}

int DayOfWeek(TDateTime pValue) {
  return DecodeDateTime(pValue).DayOfWeek;
}

// Works on rounded milliseconds, so a time less than half a millisecond before midnight already
// belongs to the next day: 45000.999999999 gives 45001, where std::trunc would give 45000. Only
// values outside the date-time range are simply truncated.
TDateTime DatePart(TDateTime pValue) {
  int64_t ms = 0;
  if (!TryDateTimeToMs(pValue, ms))
    return std::trunc(pValue);
  return MsToDateTime(FloorDiv(ms, kMsPerDay) * kMsPerDay);
}

// The time of day is kept, and the day is lowered to the length of the new month: January 31 plus
// one month is February 28 or 29. Going back a month afterwards therefore need not return the
// starting day.
TDateTime IncMonth(TDateTime pValue, int pMonths) {
  TDateTimeParts parts = DecodeDateTime(pValue);
  int64_t year = 0;
  ShiftMonths(parts.Year, parts.Month, pMonths, year, parts.Month);
  parts.Year = static_cast<int>(year);
  // For a year outside this range the day is left alone; TryEncodeDateTime then refuses the parts
  // and the error is raised below.
  if (parts.Year >= 1 && parts.Year <= 9999)
    parts.Day = std::min(parts.Day, DaysInMonth(parts.Year, parts.Month));
  TDateTime result = 0;
  if (!TryEncodeDateTime(parts, result))
    throw EConvertError("Invalid argument to date encode");
  return result;
}

// Adds on the millisecond count rather than on the double, which keeps results exact to the
// millisecond and correct across day 0, where the fraction changes sign.
TDateTime IncMilliSecond(TDateTime pValue, int64_t pMilliSeconds) {
  const int64_t ms = DateTimeToMs(pValue);
  int64_t result = 0;
  if (__builtin_add_overflow(ms, pMilliSeconds, &result) || result > kMaxDateTimeMs ||
      result < kMinDateTimeMs)
    throw EConvertError("Invalid argument to date encode");
  return MsToDateTime(result);
}

// --- UTC date-time --------------------------------------------------------------

TUTCDateTime TUTCDateTime::FromLocal(TDateTime pLocal) {
  // Zero stands for "no time" and must not pass through the time zone, which would make an
  // ordinary moment of it. ToLocal keeps the same rule the other way.
  if (pLocal == 0)
    return TUTCDateTime();
  return TVellFileTime::FromDateTime(pLocal).ToUTCDateTime();
}

TDateTime TUTCDateTime::ToLocal() const {
  if (fData == 0)
    return 0;
  return TVellFileTime::FromUTCDateTime(*this).ToLocalDateTime();
}

TDateTime TUTCDateTime::ExtractDate() const {
  return DatePart(fData);
}

TDateTime TUTCDateTime::ExtractTime() const {
  return TDateUtils::ExtractTime(fData);
}

// The time is the size of the fraction and has to be attached with the sign of the date: day -2
// with 0.25 is -2.25, since -1.75 would lie on day -1.
TUTCDateTime TUTCDateTime::ReplaceTime(TUTCDateTime pSource) const {
  TDateTime date = DatePart(fData);
  TDateTime time = TDateUtils::ExtractTime(pSource.fData);
  return TUTCDateTime(date >= 0 ? date + time : date - time);
}

TUTCDateTime TUTCDateTime::Now() {
  return TVellFileTime::Now().ToUTCDateTime();
}

// --- File time --------------------------------------------------------------------

TVellFileTime TVellFileTime::Now() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return FromTimespec(now);
}

// Any result that overflows or lies before the start of file time is a default TVellFileTime, not
// an error. Floor division makes the carry work for negative nanoseconds too: -1 becomes one
// second less and 999999999 nanoseconds. What is left below 100 nanoseconds is cut off.
TVellFileTime TVellFileTime::FromUnixTime(int64_t pSeconds, int64_t pNanoSeconds) {
  // Nanoseconds beyond a second are carried, so any timespec-like pair works.
  int64_t seconds = 0;
  if (__builtin_add_overflow(pSeconds, FloorDiv(pNanoSeconds, 1'000'000'000), &seconds))
    return TVellFileTime();
  int64_t nanos = pNanoSeconds - FloorDiv(pNanoSeconds, 1'000'000'000) * 1'000'000'000;
  int64_t ticks = 0;
  // The epoch shift comes before the scaling to ticks, and each step is checked, because signed
  // overflow would be undefined behaviour.
  if (__builtin_add_overflow(seconds, kFileTimeUnixEpochSeconds, &seconds) ||
      __builtin_mul_overflow(seconds, kFileTimeTicksPerSecond, &ticks) ||
      __builtin_add_overflow(ticks, nanos / 100, &ticks) || ticks < 0)
    return TVellFileTime();
  return TVellFileTime(ticks);
}

TVellFileTime TVellFileTime::FromTimespec(const struct timespec& pValue) {
  return FromUnixTime(pValue.tv_sec, pValue.tv_nsec);
}

// A zero Date means that there is no time, and the outputs stay untouched. Negative dates are
// converted, unlike in TryToParts; the floor division keeps the nanoseconds from 0 to 999999900.
bool TVellFileTime::TryToUnixTime(int64_t& pSeconds, int32_t& pNanoSeconds) const {
  if (Date == 0)
    return false;
  int64_t seconds = FloorDiv(Date, kFileTimeTicksPerSecond);
  pNanoSeconds = static_cast<int32_t>((Date - seconds * kFileTimeTicksPerSecond) * 100);
  pSeconds = seconds - kFileTimeUnixEpochSeconds;
  return true;
}

// The offset is added before the split into day and time, so the date is the one on the wall
// clock: 23:30 UTC with an offset of 3600 gives 00:30 of the next day. Ticks keep the full
// 100-nanosecond precision, and UtcOffset records the offset that was used.
bool TVellFileTime::TryToParts(bool pLocal, TDateTimeParts& pParts) const {
  if (Date <= 0)
    return false;
  int64_t seconds = Date / kFileTimeTicksPerSecond;
  auto ticks = static_cast<uint32_t>(Date % kFileTimeTicksPerSecond);
  int64_t unixSeconds = seconds - kFileTimeUnixEpochSeconds;
  int32_t offset = pLocal ? LocalOffsetAt(unixSeconds) : 0;
  int64_t wall = unixSeconds + offset;
  int64_t days = FloorDiv(wall, 86400);
  int64_t secondOfDay = wall - days * 86400;
  int64_t year = 0;
  CivilFromDays(days, year, pParts.Month, pParts.Day);
  pParts.Year = static_cast<int>(year);
  pParts.Hour = static_cast<int>(secondOfDay / 3600);
  pParts.Minute = static_cast<int>(secondOfDay / 60 % 60);
  pParts.Second = static_cast<int>(secondOfDay % 60);
  pParts.Ticks = ticks;
  pParts.DayOfWeek = WeekdayFromDays(days);
  pParts.UtcOffset = offset;
  return true;
}

// The ticks are added after the zone conversion, which works in whole seconds. UtcOffset in pParts
// is ignored: pLocal alone decides whether the fields are local or UTC, and the offset is looked
// up anew.
TVellFileTime TVellFileTime::FromParts(const TDateTimeParts& pParts, bool pLocal) {
  if (!ValidFields(pParts, 30828))
    return TVellFileTime();
  int64_t wall = DaysFromCivil(pParts.Year, pParts.Month, pParts.Day) * 86400 +
                 pParts.Hour * 3600LL + pParts.Minute * 60LL + pParts.Second;
  int64_t utc = pLocal ? LocalToUtcSeconds(wall) : wall;
  TVellFileTime whole = FromUnixTime(utc);
  int64_t ticks = 0;
  // FromUnixTime returns a zero Date both for failure and for the exact start of file time. Only
  // that one second may go on, since ticks added to it can still make a non-zero time.
  if (whole.Date == 0 && utc != -kFileTimeUnixEpochSeconds)
    return TVellFileTime();
  // A second near the top of the range may fit while its ticks no longer do.
  if (__builtin_add_overflow(whole.Date, static_cast<int64_t>(pParts.Ticks), &ticks))
    return TVellFileTime();
  return TVellFileTime(ticks);
}

namespace {

/// The file time on the local or the UTC wall clock as a date-time, truncated
/// to the millisecond; false when it lies outside the date-time range.
bool TryFileTimeToDateTime(const TVellFileTime& pTime, bool pLocal, TDateTime& pValue) {
  TDateTimeParts parts;
  if (!pTime.TryToParts(pLocal, parts))
    return false;
  parts.Ticks -= parts.Ticks % 10'000;
  return TryEncodeDateTime(parts, pValue);
}

/// A date-time on the local or the UTC wall clock as a file time; invalid
/// for what is no date-time.
TVellFileTime FileTimeFromDateTime(TDateTime pValue, bool pLocal) {
  TDateTimeParts parts;
  if (!TryDecodeDateTime(pValue, parts))
    return TVellFileTime();
  return TVellFileTime::FromParts(parts, pLocal);
}

} // namespace

// A zero result means either no time or one outside the date-time range. The second case raises an
// exception only while the debug log is active, so callers can't rely on being told.
TDateTime TVellFileTime::ToLocalDateTime() const {
  if (Date == 0)
    return 0;
  TDateTime value = 0;
  if (TryFileTimeToDateTime(*this, true, value))
    return value;
  if (DebugLogActive())
    throw EDateTimeException(fmt::format(
        "EConvertError in TVellFileTime.Implicit(TVellFileTime): TDateTime. pSource = \"{}\"",
        Date));
  return 0;
}

TVellFileTime TVellFileTime::FromDateTime(TDateTime pLocal) {
  return FileTimeFromDateTime(pLocal, true);
}

TVellFileTime TVellFileTime::FromVariant(const std::optional<TDateTime>& pValue) {
  return pValue ? FromDateTime(*pValue) : TVellFileTime();
}

// Precision below a millisecond is lost, and a time outside the date-time range gives the default
// value, so a round trip through TUTCDateTime need not return the same ticks.
TUTCDateTime TVellFileTime::ToUTCDateTime() const {
  TDateTime value = 0;
  if (!TryFileTimeToDateTime(*this, false, value))
    return TUTCDateTime();
  return TUTCDateTime(value);
}

TVellFileTime TVellFileTime::FromUTCDateTime(TUTCDateTime pValue) {
  if (pValue.fData == 0)
    return TVellFileTime();
  return FileTimeFromDateTime(pValue.fData, false);
}

TVellFileTime TVellFileTime::FromString(std::string_view pString) {
  return FromString(pString, *GetFormatSettings());
}

// The text is read as local time. Text that can't be parsed gives a default value, where
// AssignFromISO raises an error.
TVellFileTime TVellFileTime::FromString(std::string_view pString,
                                        const TFormatSettings& pSettings) {
  TDateTime value = 0;
  if (!TryStrToDateTime(pString, value, pSettings))
    return TVellFileTime();
  return FromDateTime(value);
}

// Parses into a temporary, so this object keeps its old time when the text is refused.
void TVellFileTime::AssignFromISO(std::string_view pValue) {
  TVellFileTime value;
  if (!TryParseXmlDateTime(pValue, value))
    throw EConvertError(fmt::format("\"{}\" is not a valid XML date and time", pValue));
  *this = value;
}

// A time beyond the date-time range comes back from ToLocalDateTime as 0, which DateTimeToString
// turns into empty text, as for an invalid time.
std::string TVellFileTime::ToString(bool pWithTime) const {
  if (!IsValid())
    return {};
  return TDateUtils::DateTimeToString(ToLocalDateTime(), pWithTime, false);
}

std::string TVellFileTime::ToString(TDateFormat pDateFormat) const {
  if (!IsValid())
    return {};
  return TDateUtils::DateTimeToString(ToLocalDateTime(), pDateFormat, false);
}

std::string TVellFileTime::ToHumanReadable(int pLeaveBlankForLessSeconds) const {
  return ToHumanReadable(pLeaveBlankForLessSeconds, Now());
}

// The distance has no sign, so a time in the future also reads as "ago". Minutes are used up to 99
// and hours after that: 90 minutes reads "90 minutes ago", while 100 minutes rounds to 2 hours.
// From 24 rounded hours the date and time are shown, and from 72 the date alone.
std::string TVellFileTime::ToHumanReadable(int pLeaveBlankForLessSeconds,
                                           TVellFileTime pNow) const {
  uint64_t seconds = SecondsBetween(pNow);
  // Tested first, so a limit above 59 also suppresses "Just now". A limit of 0 or less turns the
  // blank off.
  if (pLeaveBlankForLessSeconds > 0 && seconds < static_cast<uint64_t>(pLeaveBlankForLessSeconds))
    return {};
  if (seconds <= 59)
    return Translate("Just now");
  uint64_t minutes = MinutesBetween(pNow);
  if (minutes <= 99)
    return FormatPlaceholdersInt1(Translate("{0} minutes ago"), static_cast<int64_t>(minutes));
  uint64_t hours = HoursBetween(pNow);
  if (hours <= 23)
    return FormatPlaceholdersInt1(Translate("{0} hours ago"), static_cast<int64_t>(hours));
  if (hours <= 71)
    return ToString(TDateFormat::dfDateTimeShort);
  return ToString(TDateFormat::dfDate);
}

namespace {
// The larger value is picked before subtracting, as the unsigned difference would wrap the other
// way round.
uint64_t AbsoluteDifference(TFileTime pA, TFileTime pB) {
  auto a = static_cast<uint64_t>(pA);
  auto b = static_cast<uint64_t>(pB);
  return a > b ? a - b : b - a;
}
} // namespace

// Times closer than pResolution ticks count as equal; a distance of exactly pResolution does not.
// With 10000000, one second, 9999999 ticks apart gives 0 and 10000000 gives 1 or -1. The test for
// 0 keeps identical times equal when the resolution is 0.
int TVellFileTime::Compare(TVellFileTime pFileTime, uint64_t pResolution) const {
  uint64_t difference = AbsoluteDifference(Date, pFileTime.Date);
  if (difference == 0 || difference < pResolution)
    return 0;
  return *this > pFileTime ? 1 : -1;
}

// Counts whole units only, as do the seconds and minutes below: 59.9 seconds are 59. HoursBetween
// rounds instead.
uint64_t TVellFileTime::MilliSecondsBetween(TVellFileTime pOther) const {
  return AbsoluteDifference(Date, pOther.Date) / 10'000;
}
uint64_t TVellFileTime::SecondsBetween(TVellFileTime pOther) const {
  return AbsoluteDifference(Date, pOther.Date) / 10'000'000;
}
uint64_t TVellFileTime::MinutesBetween(TVellFileTime pOther) const {
  return AbsoluteDifference(Date, pOther.Date) / 600'000'000;
}
// Rounds to the nearest hour, halves upwards: 89 minutes are 1 hour, 90 minutes are 2. Looking at
// the remainder avoids adding half an hour to a difference that might be near the top of the
// range.
uint64_t TVellFileTime::HoursBetween(TVellFileTime pOther) const {
  constexpr uint64_t kHour = 36'000'000'000ULL;
  uint64_t difference = AbsoluteDifference(Date, pOther.Date);
  return difference / kHour + (difference % kHour >= kHour / 2 ? 1 : 0);
}

// --- TDateUtils ---------------------------------------------------------------------

namespace {

/// Case-sensitive replacement through the string utilities: every
/// occurrence, or the first one.
void ReplaceAll(std::string& pText, std::string_view pFrom, std::string_view pTo) {
  pText = StringReplace(pText, pFrom, pTo, rfReplaceAll);
}

void ReplaceFirst(std::string& pText, std::string_view pFrom, std::string_view pTo) {
  pText = StringReplace(pText, pFrom, pTo, 0);
}

// The short date format is derived once per format settings; the generation
// tells when the settings were replaced.
std::mutex gShortDateLock;
uint64_t gShortDateGeneration = 0; // Guarded by gShortDateLock.
std::string gShortDateFormat;      // Guarded by gShortDateLock.

// fmt writes the shortest digits that read back as the same double, with a dot whatever the
// locale.
std::string DecimalText(double pValue) {
  return fmt::format("{}", pValue);
}

} // namespace

// The generation is read before the settings. If they are replaced in between, the newer format is
// stored under the older number and the next call merely builds it again; read the other way
// round, an outdated format could be kept as current.
std::string TDateUtils::GetShortDateFormat() {
  uint64_t generation = FormatSettingsGeneration();
  {
    std::lock_guard lock(gShortDateLock);
    if (gShortDateGeneration == generation)
      return gShortDateFormat;
  }
  auto settings = GetFormatSettings();
  std::string format = settings->ShortDateFormat;
  ReplaceAll(format, "/", settings->DateSeparator);
  ReplaceAll(format, "m", "M");
  // The lock is not held while the format is built, so two threads may both do it. A late one with
  // an older generation overwrites the newer entry at worst, which costs another rebuild.
  std::lock_guard lock(gShortDateLock);
  gShortDateFormat = format;
  gShortDateGeneration = generation;
  return format;
}

namespace {

// The regional short date form while a style of the user's stands in its
// place. Guarded by gShortDateStyleLock.
std::mutex gShortDateStyleLock;
// Holds the ShortDateFormat first and the DateSeparator second; empty means that the settings in
// force are the regional ones.
std::optional<std::pair<std::string, std::string>> gRegionalShortDate;

} // namespace

void TDateUtils::SetShortDateStyle(std::string_view pFormat) {
  // A form of a day, a month and a year in digits, with separators between
  // them; anything else (a damaged settings file) leaves the regional one.
  const bool valid =
      !pFormat.empty() && pFormat.find_first_not_of("dMy./- ") == std::string_view::npos &&
      pFormat.find('d') != std::string_view::npos && pFormat.find('M') != std::string_view::npos &&
      pFormat.find('y') != std::string_view::npos;
  if (!valid)
    pFormat = {};
  // Held until the settings are written back, so that two calls can't both save or restore the
  // regional pair or lose each other's change.
  std::lock_guard lock(gShortDateStyleLock);
  TFormatSettings settings = *GetFormatSettings();
  if (pFormat.empty()) {
    // No style is in place, so the settings are left alone and the caches keyed by their
    // generation stay valid.
    if (!gRegionalShortDate)
      return;
    std::tie(settings.ShortDateFormat, settings.DateSeparator) = *gRegionalShortDate;
    gRegionalShortDate.reset();
    SetFormatSettings(settings);
    return;
  }
  // Saved only for the first style. A second style would otherwise store the first one as the
  // regional form, and it could not be restored.
  if (!gRegionalShortDate)
    gRegionalShortDate.emplace(settings.ShortDateFormat, settings.DateSeparator);
  settings.ShortDateFormat = std::string(pFormat);
  // The first character that is no letter becomes the separator: "dd.MM.yyyy" gives ".". A form
  // without one, such as "ddMMyyyy", keeps the separator in force.
  for (const char c : pFormat)
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      settings.DateSeparator = std::string(1, c);
      break;
    }
  SetFormatSettings(settings);
}

std::string TDateUtils::GetRegionalShortDateFormat() {
  {
    std::lock_guard lock(gShortDateStyleLock);
    // The saved pair gets the same replacements as in GetShortDateFormat, so both functions return
    // the same notation. Without a saved pair the current format is the regional one.
    if (gRegionalShortDate) {
      std::string format = gRegionalShortDate->first;
      ReplaceAll(format, "/", gRegionalShortDate->second);
      ReplaceAll(format, "m", "M");
      return format;
    }
  }
  return GetShortDateFormat();
}

std::string TDateUtils::GetDateFormat(TDateFormat pDateFormat) {
  // The settings write the AM/PM marker as "tt"; the date formatting here is given "AMPM" instead.
  auto timeFormat = [](const std::string& pFormat) {
    std::string format = pFormat;
    ReplaceAll(format, "tt", "AMPM");
    return format;
  };
  switch (pDateFormat) {
  case TDateFormat::dfDate:
    return GetShortDateFormat();
  case TDateFormat::dfDateTimeShort:
    return GetShortDateFormat() + " " + GetDateFormat(TDateFormat::dfTimeShort);
  case TDateFormat::dfDateTimeLong:
    return GetShortDateFormat() + " " + GetDateFormat(TDateFormat::dfTimeLong);
  case TDateFormat::dfDateTimeISO:
    return "yyyy-MM-dd\"T\"hh:mm:ss";
  case TDateFormat::dfDateTimeISOTZD:
    // DateTimeToString does not use this form: it writes dfDateTimeISOTZD through
    // FormatXmlDateTime.
    return "yyyy-MM-dd\"T\"hh:mm:ss.sTZD";
  case TDateFormat::dfTimeShort:
    return timeFormat(GetFormatSettings()->ShortTimeFormat);
  case TDateFormat::dfTimeLong:
    return timeFormat(GetFormatSettings()->LongTimeFormat);
  case TDateFormat::dfDateISO:
    return "yyyy-MM-dd";
  }
  throw UnknownEnum(pDateFormat);
}

// The order matters. The AM/PM markers go first, while their "m" and "/" are still intact; then
// months become "M" before minutes take over "m", as otherwise minutes would end up as months.
// "yyyy-mm-dd hh:nn am/pm" becomes "yyyy-MM-dd hh:mm tt", with a "/" between date fields turned
// into the user's separator.
std::string TDateUtils::NativeFormatToIso(std::string_view pFormat) {
  std::string format(pFormat);
  ReplaceFirst(format, "am/pm", "tt");
  ReplaceFirst(format, "ampm", "tt");
  ReplaceFirst(format, "ap", "t");
  ReplaceAll(format, "m", "M");
  ReplaceAll(format, "n", "m");
  ReplaceAll(format, "/", GetFormatSettings()->DateSeparator);
  return format;
}

// Runs the other way, with the order reversed for the same reason: minutes leave "m" before months
// take it. The markers come last, so the "m" and "/" in "am/pm" aren't replaced, and "tt" goes
// before "t", which would match half of it.
std::string TDateUtils::IsoFormatToNativeFormat(std::string_view pIsoFormat) {
  std::string format(pIsoFormat);
  ReplaceAll(format, GetFormatSettings()->DateSeparator, "/");
  ReplaceAll(format, "m", "n");
  ReplaceAll(format, "M", "m");
  ReplaceFirst(format, "tt", "am/pm");
  ReplaceFirst(format, "t", "ap");
  return format;
}

TFormatSettings TDateUtils::GetISOFormatSettings() {
  TFormatSettings settings = *GetFormatSettings();
  settings.DateSeparator = "-";
  settings.TimeSeparator = ":";
  settings.LongDateFormat = settings.ShortDateFormat = "yyyy-MM-dd";
  settings.LongTimeFormat = settings.ShortTimeFormat = "hh:mm:ss";
  return settings;
}

std::string TDateUtils::GetPrefixByDate(TDateTime pDate) {
  return FormatDateTime("yyyy-MM-dd", pDate, *GetFormatSettings());
}
std::string TDateUtils::GetPrefixByDateTime(TDateTime pDateTime) {
  // The fields run from the largest to the smallest, so names that start with this prefix sort by
  // time. Minutes are "nn" in this notation, as "mm" stands for the month.
  return FormatDateTime("yyyy-MM-dd_hh-nn-ss", pDateTime, *GetFormatSettings());
}
std::string TDateUtils::GetPrefixByTime(TDateTime pTime) {
  return FormatDateTime("hh-nn-ss", pTime, *GetFormatSettings());
}

std::string TDateUtils::DateTimeToString(std::string_view pFormat, TDateTime pDateTime) {
  return FormatDateTime(pFormat, pDateTime, *GetFormatSettings());
}

namespace {

// Runs pFormat for dates after kUnixDateDelta only; that value itself and earlier ones, 0
// included, give empty text. An EConvertError becomes empty text or an EInvalidArgumentValue that
// names the value, as pCatchInvalidOpError says.
template <typename F>
std::string FormatOrRaise(TDateTime pDateTime, bool pCatchInvalidOpError, F pFormat) {
  if (pDateTime == 0 || pDateTime <= kUnixDateDelta)
    return {};
  try {
    return pFormat();
  } catch (const EConvertError& e) {
    if (pCatchInvalidOpError)
      return {};
    EInvalidArgumentValue error("pDateTime", DecimalText(pDateTime), e.Message());
    // Must be taken inside the handler, where the original error is still the current exception.
    error.SetInnerException(std::current_exception());
    throw error;
  }
}

} // namespace

namespace {

/// Whether a text of pFormat depends on the date alone: no time, AM/PM or
/// whole-form specifier outside quotes (a form of five or six "d"s is the
/// settings' own, which may hold anything).
bool IsDateOnlyFormat(std::string_view pFormat) {
  for (size_t i = 0; i < pFormat.size(); ++i) {
    const char c = pFormat[i];
    if (c == '"' || c == '\'') {
      const size_t close = pFormat.find(c, i + 1);
      // An unclosed quote makes the rest of the form literal, and nothing before it depended on
      // the time.
      if (close == std::string_view::npos)
        return true;
      i = close;
      continue;
    }
    // Setting bit 0x20 folds ASCII capitals to small letters. "m" is not listed because months use
    // it too; a form with hours is already refused by its "h".
    switch (c | 0x20) {
    case 'h':
    case 'n':
    case 's':
    case 'z':
    case 't':
    case 'a':
    case 'c':
      return false;
    case 'd': {
      size_t end = i;
      while (end < pFormat.size() && (pFormat[end] | 0x20) == 'd')
        ++end;
      if (end - i >= 5)
        return false;
      // Goes to the last "d" of the run, as the loop's own increment then moves past it.
      i = end - 1;
      break;
    }
    default:
      break;
    }
  }
  return true;
}

/// The last date text this thread made in a date-only form: a list or an
/// export asks for the dates of one day many times in a row.
struct TDayText {
  // 0 marks an entry without a text to reuse; DateTextOfDay sets it back to that after a form that
  // shows the time.
  uint64_t Generation = 0;
  TDateFormat Format = TDateFormat::dfDate;
  int Year = 0, Month = 0, Day = 0;
  std::string Text;
};

/// The text of pDateTime in pDateTimeFormat with the user's settings.
std::string DateTextOfDay(TDateTime pDateTime, TDateFormat pDateTimeFormat) {
  // Each thread has its own entry, so no lock is needed, at the price that threads don't share
  // texts.
  thread_local TDayText kept;
  // Read first: settings that change meanwhile make the next call miss.
  const uint64_t generation = FormatSettingsGeneration();
  // Decoding comes before the lookup and raises EConvertError for a value out of range, which
  // FormatOrRaise handles around this call.
  const TDateTimeParts parts = DecodeDateTime(pDateTime);
  // The time of day is not compared. That holds only because texts are kept for date-only forms
  // alone; keeping any other would return the time of an earlier call.
  if (kept.Generation == generation && kept.Format == pDateTimeFormat && kept.Year == parts.Year &&
      kept.Month == parts.Month && kept.Day == parts.Day)
    return kept.Text;
  const std::string format = TDateUtils::GetDateFormat(pDateTimeFormat);
  std::string text = FormatDateTime(format, pDateTime, *GetFormatSettings());
  if (IsDateOnlyFormat(format)) {
    kept.Generation = generation;
    kept.Format = pDateTimeFormat;
    kept.Year = parts.Year;
    kept.Month = parts.Month;
    kept.Day = parts.Day;
    kept.Text = text;
  } else {
    kept.Generation = 0;
  }
  return text;
}

} // namespace

std::string TDateUtils::DateTimeToString(TDateTime pDateTime, bool pWithTime,
                                         bool pCatchInvalidOpError) {
  return FormatOrRaise(pDateTime, pCatchInvalidOpError, [&] {
    std::string format = GetShortDateFormat();
    if (pWithTime)
      format += " " + GetDateFormat(TDateFormat::dfTimeShort);
    return FormatDateTime(format, pDateTime, *GetFormatSettings());
  });
}

std::string TDateUtils::DateTimeToString(TDateTime pDateTime, TDateFormat pDateTimeFormat,
                                         bool pCatchInvalidOpError) {
  return FormatOrRaise(pDateTime, pCatchInvalidOpError, [&] {
    switch (pDateTimeFormat) {
    case TDateFormat::dfDateTimeISOTZD: {
      // This form goes through a file time, because the daylight saving in force at that moment
      // decides the offset. The error raised below is caught by FormatOrRaise like other
      // conversion errors.
      TVellFileTime fileTime = TVellFileTime::FromDateTime(pDateTime);
      if (!fileTime.IsValid())
        throw EConvertError("Invalid floating point operation");
      return FormatXmlDateTime(fileTime);
    }
    case TDateFormat::dfDateTimeISO:
      // The ISO settings replace the user's separators, which would otherwise appear in place of
      // the ":" in this form.
      return FormatDateTime(GetDateFormat(pDateTimeFormat), pDateTime, GetISOFormatSettings());
    default:
      return DateTextOfDay(pDateTime, pDateTimeFormat);
    }
  });
}

TDateTime TDateUtils::ExtractDate(TDateTime pValue) {
  return DatePart(pValue);
}

// Works on the raw double without rounding to milliseconds, unlike DatePart; -1.25 gives 0.25.
TDateTime TDateUtils::ExtractTime(TDateTime pValue) {
  return std::fabs(pValue - std::trunc(pValue));
}

int TDateUtils::Compare(TDateTime pDateTime1, TDateTime pDateTime2, double pResolution) {
  if (std::fabs(pDateTime1 - pDateTime2) < pResolution)
    return 0;
  return pDateTime1 < pDateTime2 ? -1 : 1;
}

bool TDateUtils::Equal(TDateTime pDateTime1, TDateTime pDateTime2, double pResolution) {
  return Compare(pDateTime1, pDateTime2, pResolution) == 0;
}

// Only the day is changed; the time of day stays.
TDateTime TDateUtils::GetLastDayOfMonth(TDateTime pDateTime) {
  TDateTimeParts parts = DecodeDateTime(pDateTime);
  parts.Day = DaysInMonth(parts.Year, parts.Month);
  TDateTime value = 0;
  TryEncodeDateTime(parts, value);
  return value;
}

// One day after the last day of the month, so December runs over into January without a special
// case. The time of day is kept.
TDateTime TDateUtils::GetFirstDayOfNextMonth(TDateTime pDateTime) {
  return IncMilliSecond(GetLastDayOfMonth(pDateTime), kMsPerDay);
}

TDateTime TDateUtils::GetFirstWeekDayOfNextMonth(TDateTime pDateTime, int pWeekday) {
  if (pWeekday < 0 || pWeekday > 7)
    throw UnknownEnum(static_cast<TDayOfWeek>(pWeekday));
  TDateTime day = GetFirstDayOfNextMonth(pDateTime);
  if (pWeekday == 0)
    return day;
  // Adding 7 keeps the operand of % from going negative. If the month starts on a Friday (6) and
  // Monday (2) is wanted, (2 - 6 + 7) % 7 = 3 days lead to the 4th; if the first day already fits,
  // the shift is 0.
  int shift = (pWeekday - DayOfWeek(day) + 7) % 7;
  return IncMilliSecond(day, shift * kMsPerDay);
}

std::string TDateUtils::DayOfWeekToString(int pWeekday) {
  // Starts with Sunday, while weekdays count from 1, hence the index pWeekday - 1 after the range
  // check. The names are only marked here and translated at each call, so they follow the language
  // in use.
  static constexpr std::array<std::string_view, 7> kNames{
      TranslateNoop("Sunday"),    TranslateNoop("Monday"),   TranslateNoop("Tuesday"),
      TranslateNoop("Wednesday"), TranslateNoop("Thursday"), TranslateNoop("Friday"),
      TranslateNoop("Saturday")};
  if (pWeekday == 0)
    return {};
  if (pWeekday < 0 || pWeekday > 7)
    throw UnknownEnum(static_cast<TDayOfWeek>(pWeekday));
  return Translate(kNames[pWeekday - 1]);
}

std::string TDateUtils::DaysOfWeekToString(const TDaysOfWeek& pDaysOfWeek,
                                           std::string_view pSeparator) {
  std::string text;
  // Bit 0, the value for no day, is skipped, so the set's text always starts with a real day.
  for (int day = 1; day <= 7; ++day) {
    if (!pDaysOfWeek.test(day))
      continue;
    if (!text.empty())
      text += pSeparator;
    text += DayOfWeekToString(day);
  }
  return text;
}

std::string TDateUtils::DayOfMonthToString(TDayOfMonth pDayOfMonth) {
  auto ordinal = static_cast<int>(pDayOfMonth);
  if (pDayOfMonth == TDayOfMonth::md_None)
    return {};
  // Tested before the range, as md_Last is 31 and would be refused there.
  if (pDayOfMonth == TDayOfMonth::md_Last)
    return Translate("Last");
  if (ordinal < 1 || ordinal > 30)
    throw UnknownEnum(pDayOfMonth);
  return std::to_string(ordinal);
}

std::string TDateUtils::DaysOfMonthToString(const TDaysOfMonth& pDaysOfMonth,
                                            std::string_view pSeparator) {
  std::string text;
  // Bit 31 is md_Last, so "Last" comes at the end of the list.
  for (int day = 1; day <= 31; ++day) {
    if (!pDaysOfMonth.test(day))
      continue;
    if (!text.empty())
      text += pSeparator;
    text += DayOfMonthToString(static_cast<TDayOfMonth>(day));
  }
  return text;
}

std::string TDateUtils::ToSQLString(TDateTime pDateTime) {
  std::string text = DecimalText(pDateTime);
  ReplaceAll(text, ",", ".");
  return text;
}

// pOffset is a number of days, added to the value before it is written as a decimal number.
std::string TDateUtils::ToMSSQLString(TDateTime pDateTime, double pOffset) {
  return ToSQLString(pDateTime + pOffset);
}

// Takes the units from the largest down and passes the remainder on; units with a count of 0 are
// left out. 86460 gives "1 day, 1 minute" and 90061 names all four units. Zero seconds give empty
// text.
std::string TDateUtils::SecondsToTimeString(int64_t pSecondsValue) {
  struct TPart {
    int64_t Size;
    const char* Singular;
    const char* Plural;
  };
  static constexpr TPart kParts[] = {{86400, TranslateNoop("day"), TranslateNoop("days")},
                                     {3600, TranslateNoop("hour"), TranslateNoop("hours")},
                                     {60, TranslateNoop("minute"), TranslateNoop("minutes")},
                                     {1, TranslateNoop("second"), TranslateNoop("seconds")}};
  std::string text;
  int64_t rest = pSecondsValue;
  for (const TPart& part : kParts) {
    int64_t count = rest / part.Size;
    rest -= count * part.Size;
    if (count == 0)
      continue;
    if (!text.empty())
      text += ", ";
    text += std::to_string(count) + " " + Translate(count == 1 ? part.Singular : part.Plural);
  }
  return text;
}

// From day 0 on the result is later than the input: a value exactly on the hour moves to the next
// one, so 10.5, hour 252, gives 253 / 24.
TDateTime TDateUtils::NextFullHour(TDateTime pDateTime) {
  return (std::trunc(pDateTime * 24) + 1) / 24;
}

// The last whole second of the day, 23:59:59, not its last millisecond.
TDateTime TDateUtils::EndOfDay(TDateTime pDateTime) {
  return IncMilliSecond(DatePart(pDateTime), kMsPerDay - 1000);
}

TDateTime TDateUtils::Now() {
  return TVellFileTime::Now().ToLocalDateTime();
}

// Passes true, so a conversion error gives empty text here and no exception.
std::string DateTimeValueToString(TDateTime pDateTime, TDateFormat pDateTimeFormat) {
  return TDateUtils::DateTimeToString(pDateTime, pDateTimeFormat, true);
}

} // namespace norvane
