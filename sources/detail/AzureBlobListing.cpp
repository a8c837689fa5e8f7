/*
 * Turns XML answers of Azure Blob Storage into records, keeping no state between calls.
 * ParseAzureBlobListing walks the children of Blobs in document order, takes each name through
 * NameOf and, for blobs, reads size and times from Properties. Unparsable XML or a missing root
 * element raises EOSError, while an unreadable time only leaves its field empty. AzureErrorCode
 * reads the separate error document and answers unparsable text with an empty code.
 */
#include "sources/detail/AzureBlobListing.h"

#include "foundation/StringUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "sources/detail/ListingFields.h"

#include <cstring>
#include <cstdio>
#include <pugixml.hpp>

namespace norvane::detail {

namespace {

std::string NameOf(const pugi::xml_node& pEntry) {
  const pugi::xml_node name = pEntry.child("Name");
  std::string text = name.child_value();
  // Without the attribute as_bool gives false, so a "%2F" in an unmarked name stays as it is;
  // marked, it becomes "/".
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
  // Each width of 3 leaves room for the terminating zero in the four-byte buffers. Empty text
  // converts nothing, so an absent date element ends as nullopt here.
  if (std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d %3s", day, &dayOfMonth, month, &year,
                  &hour, &minute, &second, zone) != 8 ||
      std::strcmp(zone, "GMT") != 0)
    return std::nullopt;
  static constexpr const char* cMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Stays 0 for an unknown month name; "Oct" is found at index 9 and gives 10.
  int monthNumber = 0;
  for (int i = 0; i < 12; ++i)
    if (std::strcmp(month, cMonths[i]) == 0)
      monthNumber = i + 1;
  return UtcSecondsOf(year, monthNumber, dayOfMonth, hour, minute, second);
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
  // pugixml's null nodes have no children, so an answer without Blobs yields an empty listing, not
  // an error.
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
      item.Size = ParseListingSize(properties.child_value("Content-Length"));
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
