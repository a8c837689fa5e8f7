#include "sources/detail/AzureBlobListing.h"

#include "foundation/StringUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"

#include <cstring>
#include <cstdio>
#include <ctime>
#include <pugixml.hpp>

namespace norvane::detail {

namespace {

int64_t ToSize(const char* pText) {
  int64_t value = 0;
  for (const char* c = pText; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || value > (INT64_MAX - 9) / 10)
      return 0;
    value = value * 10 + (*c - '0');
  }
  return value;
}

std::string NameOf(const pugi::xml_node& pEntry) {
  const pugi::xml_node name = pEntry.child("Name");
  std::string text = name.child_value();
  if (name.attribute("Encoded").as_bool())
    text = PercentDecode(text);
  return text;
}

[[noreturn]] void RaiseUnreadable(std::string_view pReason) {
  throw EOSError("The blob listing could not be read: " + std::string(pReason),
                 ERROR_INVALID_DATA);
}

} // namespace

std::optional<int64_t> ParseAzureHttpDate(std::string_view pText) {
  // "Sun, 11 Oct 2009 21:49:13 GMT"
  const std::string text(pText);
  char day[4] = {}, month[4] = {}, zone[4] = {};
  int dayOfMonth = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d %3s", day, &dayOfMonth, month, &year,
                  &hour, &minute, &second, zone) != 8 ||
      std::strcmp(zone, "GMT") != 0)
    return std::nullopt;
  static constexpr const char* cMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int monthIndex = -1;
  for (int i = 0; i < 12; ++i)
    if (std::strcmp(month, cMonths[i]) == 0)
      monthIndex = i;
  if (monthIndex < 0 || dayOfMonth < 1 || dayOfMonth > 31 || year < 1601 || year > 9999 ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
    return std::nullopt;
  std::tm utc{};
  utc.tm_year = year - 1900;
  utc.tm_mon = monthIndex;
  utc.tm_mday = dayOfMonth;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  return static_cast<int64_t>(::timegm(&utc));
}

TAzureBlobListing ParseAzureBlobListing(std::string_view pXml) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(pXml.data(), pXml.size());
  if (!parsed)
    RaiseUnreadable(parsed.description());
  const pugi::xml_node results = document.child("EnumerationResults");
  if (!results)
    RaiseUnreadable("no EnumerationResults");
  TAzureBlobListing listing;
  for (pugi::xml_node entry : results.child("Blobs").children()) {
    const bool prefix = std::strcmp(entry.name(), "BlobPrefix") == 0;
    if (!prefix && std::strcmp(entry.name(), "Blob") != 0)
      continue;
    TAzureBlobEntry item;
    item.Name = NameOf(entry);
    if (item.Name.empty())
      continue;
    item.Prefix = prefix;
    if (!prefix) {
      const pugi::xml_node properties = entry.child("Properties");
      item.Size = ToSize(properties.child_value("Content-Length"));
      item.LastModified = ParseAzureHttpDate(properties.child_value("Last-Modified"));
      item.Created = ParseAzureHttpDate(properties.child_value("Creation-Time"));
    }
    listing.Entries.push_back(std::move(item));
  }
  listing.NextMarker = results.child_value("NextMarker");
  return listing;
}

std::string AzureErrorCode(std::string_view pXml) {
  pugi::xml_document document;
  if (!document.load_buffer(pXml.data(), pXml.size()))
    return {};
  return document.child("Error").child_value("Code");
}

} // namespace norvane::detail
