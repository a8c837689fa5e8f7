/*
 * Converts listing text and calendar fields to integers, refusing bad input by its return value
 * instead of raising.
 */
#include "sources/detail/ListingFields.h"

#include <ctime>

namespace norvane::detail {

int64_t ParseListingSize(std::string_view pText) {
  int64_t value = 0;
  for (const char c : pText) {
    // The bound is tested before multiplying: at most 922337203685477579 passes, and ten times
    // that plus 9 still fits.
    if (c < '0' || c > '9' || value > (INT64_MAX - 9) / 10)
      return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<int64_t> UtcSecondsOf(int pYear, int pMonth, int pDay, int pHour, int pMinute,
                                    int pSecond) {
  if (pYear < 1601 || pYear > 9999 || pMonth < 1 || pMonth > 12 || pDay < 1 || pDay > 31 ||
      pHour < 0 || pHour > 23 || pMinute < 0 || pMinute > 59 || pSecond < 0 || pSecond > 60)
    return std::nullopt;
  std::tm utc{};
  utc.tm_year = pYear - 1900;
  utc.tm_mon = pMonth - 1;
  utc.tm_mday = pDay;
  utc.tm_hour = pHour;
  utc.tm_min = pMinute;
  utc.tm_sec = pSecond;
  // timegm carries second 60 over: 23:59:60 becomes 00:00:00 of the next day.
  return static_cast<int64_t>(::timegm(&utc));
}

} // namespace norvane::detail
