// The fields that the remote sources' listings (answers from outside, read
// by sources/detail/AzureBlobListing, S3Listing and WebDavListing) have in
// common: a size in decimal digits, and a calendar time in UTC turned into
// seconds since 1970 once its fields are checked. Pure; fuzzed through the
// listing readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace norvane::detail {

/// The decimal digits as a size; 0 for an empty text, any other character
/// (a sign, a blank) or a value beyond int64_t.
int64_t ParseListingSize(std::string_view pText);

/// Seconds since 1970 of a time in UTC (month 1 to 12); nullopt when a field
/// lies outside its range (years 1601 to 9999, day 1 to 31, second 60 kept
/// for a leap second).
std::optional<int64_t> UtcSecondsOf(int pYear, int pMonth, int pDay, int pHour, int pMinute,
                                    int pSecond);

} // namespace norvane::detail
