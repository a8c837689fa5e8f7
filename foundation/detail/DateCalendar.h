// Integer calendar arithmetic shared by the date units: civil dates to day
// numbers and back, date-times as exact milliseconds, and the local offset
// of the system time-zone database. Private to foundation/.
#pragma once

#include "foundation/DateUtils.h"

#include <cstdint>

namespace norvane::detail {

inline constexpr int64_t kMsPerDay = 86'400'000;
/// Days from 1970-01-01 back to 1899-12-30.
inline constexpr int64_t kDateTimeEpochDays = -25'569;

constexpr int64_t FloorDiv(int64_t pA, int64_t pB) {
  int64_t q = pA / pB;
  return (pA % pB != 0 && ((pA < 0) != (pB < 0))) ? q - 1 : q;
}

/// Days since 1970-01-01 of a proleptic Gregorian date (any month/day that
/// is valid; no checks).
constexpr int64_t DaysFromCivil(int64_t pYear, int pMonth, int pDay) {
  pYear -= pMonth <= 2 ? 1 : 0;
  const int64_t era = FloorDiv(pYear, 400);
  const int64_t yoe = pYear - era * 400;
  const int64_t mp = (pMonth + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + pDay - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

/// The date of a day number since 1970-01-01.
constexpr void CivilFromDays(int64_t pDays, int64_t& pYear, int& pMonth, int& pDay) {
  pDays += 719468;
  const int64_t era = FloorDiv(pDays, 146097);
  const int64_t doe = pDays - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  pDay = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  pMonth = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  pYear = yoe + era * 400 + (pMonth <= 2 ? 1 : 0);
}

/// The year and month (1-12) pMonths months after pYear/pMonth; the year may
/// lie outside the date-time range.
constexpr void ShiftMonths(int64_t pYear, int pMonth, int64_t pMonths, int64_t& pNewYear,
                           int& pNewMonth) {
  const int64_t month = pYear * 12 + (pMonth - 1) + pMonths;
  pNewYear = FloorDiv(month, 12);
  pNewMonth = static_cast<int>(month - pNewYear * 12) + 1;
}

/// Weekday number (1 = Sunday) of a day number since 1970-01-01 (a Thursday).
constexpr int WeekdayFromDays(int64_t pDays) {
  return static_cast<int>(((pDays % 7) + 7 + 4) % 7) + 1;
}

/// A date-time as milliseconds since 1899-12-30 00:00, continuous across
/// that day; false for NaN, infinity and values outside the date-time range.
bool TryDateTimeToMs(TDateTime pValue, int64_t& pMs) noexcept;
/// As TryDateTimeToMs; EConvertError "Invalid floating point operation" for
/// what it refuses.
int64_t DateTimeToMs(TDateTime pValue);
/// Back to a date-time (the caller keeps the range).
TDateTime MsToDateTime(int64_t pMs) noexcept;
/// Milliseconds of kMaxDateTime.
inline constexpr int64_t kMaxDateTimeMs = 2'958'465 * kMsPerDay + kMsPerDay - 1;
inline constexpr int64_t kMinDateTimeMs = -657'434 * kMsPerDay;

/// Seconds east of UTC in force at a UTC moment (system time-zone database).
int32_t LocalOffsetAt(int64_t pUtcSeconds) noexcept;
/// The UTC second of a local wall-clock second (seconds since 1970 as if the
/// wall clock were UTC): the first occurrence when it occurs twice, the
/// offset before the change when it falls into a gap.
int64_t LocalToUtcSeconds(int64_t pLocalSeconds) noexcept;

} // namespace norvane::detail
