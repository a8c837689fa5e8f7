/*
 * Turns S3's XML answers into plain records or an EOSError. Each function parses into its own
 * pugixml document, which ends with the call, so the results hold copied strings and no nodes.
 * Both listing parsers go through Root, which settles that the text is XML with the expected root
 * element before a field is read. pugixml answers a missing element with a null node whose text is
 * "", so an absent field becomes an empty string without a check of its own. ParseS3Error hands
 * back empty fields for text that is no XML, where the other document parsers raise.
 */
#include "sources/detail/S3Listing.h"

#include "foundation/StringUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "sources/detail/ListingFields.h"

#include <cstdio>
#include <cstring>
#include <pugixml.hpp>

namespace norvane::detail {

namespace {

/// The form-style decoding of encoding-type=url: "+" is a space, "%XX" a
/// byte; a "%" without two hex digits stays as it is.
std::string UrlDecoded(std::string_view pText) {
  std::string result;
  result.reserve(pText.size());
  for (size_t i = 0; i < pText.size(); ++i) {
    const char c = pText[i];
    if (c == '+') {
      result += ' ';
    } else if (c == '%' && i + 2 < pText.size() && HexDigitValue(pText[i + 1]) >= 0 && HexDigitValue(pText[i + 2]) >= 0) {
      // The condition has checked both digits, so neither value is negative here. "%2B" gives 2 *
      // 16 + 11 = 43, a literal "+" that the loop does not look at again, so "a+b%2Bc" becomes "a
      // b+c".
      result += static_cast<char>(HexDigitValue(pText[i + 1]) * 16 + HexDigitValue(pText[i + 2]));
      i += 2;
    } else {
      result += c;
    }
  }
  return result;
}

[[noreturn]] void RaiseUnreadable(std::string_view pReason) {
  throw EOSError("The object listing could not be read: " + std::string(pReason),
                 ERROR_INVALID_DATA);
}

// The returned node points into pDocument, so the caller keeps the document alive for as long as
// it reads. An empty text already fails the parse; well-formed XML with another root fails the
// lookup by name.
pugi::xml_node Root(pugi::xml_document& pDocument, std::string_view pXml, const char* pName) {
  const pugi::xml_parse_result parsed = pDocument.load_buffer(pXml.data(), pXml.size());
  if (!parsed)
    RaiseUnreadable(parsed.description());
  const pugi::xml_node root = pDocument.child(pName);
  if (!root)
    RaiseUnreadable(std::string("no ") + pName);
  return root;
}

} // namespace

std::optional<int64_t> ParseS3Time(std::string_view pText) {
  const std::string text(pText);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
  // sscanf does not count %n, so 6 means that every number was read and that consumed is set: 19
  // for "2009-10-12T17:50:30.000Z", which leaves ".000Z" to check.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                  &second, &consumed) != 6)
    return std::nullopt;
  std::string_view rest = std::string_view(text).substr(static_cast<size_t>(consumed));
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9')
      rest.remove_prefix(1);
  }
  // Fractions of a second were dropped above, not rounded. An offset such as "+02:00" gives
  // nullopt rather than a time that is hours off.
  if (rest != "Z")
    return std::nullopt;
  return UtcSecondsOf(year, month, day, hour, minute, second);
}

TS3Listing ParseS3ObjectListing(std::string_view pXml) {
  pugi::xml_document document;
  const pugi::xml_node result = Root(document, pXml, "ListBucketResult");
  // Keys may be decoded only when the answer says they are encoded: in a plain answer a "+" or
  // "%41" is part of the key itself.
  const bool encoded = std::strcmp(result.child_value("EncodingType"), "url") == 0;
  auto text = [encoded](const char* pValue) {
    return encoded ? UrlDecoded(pValue) : std::string(pValue);
  };
  TS3Listing listing;
  for (pugi::xml_node entry : result.children()) {
    TS3Entry item;
    if (std::strcmp(entry.name(), "Contents") == 0) {
      item.Key = text(entry.child_value("Key"));
      item.Size = ParseListingSize(entry.child_value("Size"));
      item.LastModified = ParseS3Time(entry.child_value("LastModified"));
    } else if (std::strcmp(entry.name(), "CommonPrefixes") == 0) {
      item.Key = text(entry.child_value("Prefix"));
      item.Prefix = true;
    } else {
      continue;
    }
    // An element without its Key or Prefix names nothing that could be asked for, so it is left
    // out and the rest of the page still counts.
    if (!item.Key.empty())
      listing.Entries.push_back(std::move(item));
  }
  if (std::strcmp(result.child_value("IsTruncated"), "true") == 0) {
    // Taken as it stands, not through text(): the url encoding does not cover the token, and
    // decoding would turn a "+" in it into a space.
    listing.NextContinuationToken = result.child_value("NextContinuationToken");
    if (listing.NextContinuationToken.empty())
      RaiseUnreadable("a truncated page without a continuation token");
  }
  return listing;
}

TS3BucketList ParseS3BucketList(std::string_view pXml) {
  pugi::xml_document document;
  const pugi::xml_node result = Root(document, pXml, "ListAllMyBucketsResult");
  TS3BucketList list;
  // Without a Buckets element the range is empty, so the result is an empty list and no error.
  for (pugi::xml_node bucket : result.child("Buckets").children("Bucket")) {
    TS3Bucket item;
    item.Name = bucket.child_value("Name");
    if (item.Name.empty())
      continue;
    item.Created = ParseS3Time(bucket.child_value("CreationDate"));
    list.Buckets.push_back(std::move(item));
  }
  list.ContinuationToken = result.child_value("ContinuationToken");
  return list;
}

std::string ParseS3UploadId(std::string_view pXml) {
  pugi::xml_document document;
  // Throws on every call, so the code below a check runs only when that check has passed.
  auto unreadable = [](const std::string& pReason) {
    throw EOSError("The multipart upload could not be started: " + pReason, ERROR_INVALID_DATA);
  };
  if (const pugi::xml_parse_result parsed = document.load_buffer(pXml.data(), pXml.size()); !parsed)
    unreadable(parsed.description());
  const pugi::xml_node result = document.child("InitiateMultipartUploadResult");
  if (!result)
    unreadable("no InitiateMultipartUploadResult");
  const std::string id = result.child_value("UploadId");
  // The id goes into later URLs: anything but plain text is no id.
  if (id.empty() || id.size() > 1024)
    unreadable("no upload id");
  // Accepts 0x21 to 0x7E: a space, a line break, DEL or any byte of a multi-byte UTF-8 character
  // raises.
  for (const char c : id)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      unreadable("an upload id that is not plain text");
  return id;
}

void CheckS3CompleteAnswer(std::string_view pXml) {
  pugi::xml_document document;
  if (!document.load_buffer(pXml.data(), pXml.size()))
    throw EOSError("The multipart upload could not be completed: the answer is no XML",
                   ERROR_INVALID_DATA);
  // The root element alone decides; its contents are not read.
  if (document.child("CompleteMultipartUploadResult"))
    return;
  const pugi::xml_node error = document.child("Error");
  std::string reason = error ? std::string(error.child_value("Code")) + " " +
                                   error.child_value("Message")
                             : std::string("no CompleteMultipartUploadResult");
  throw EOSError("The multipart upload could not be completed: " + reason, ERROR_INVALID_DATA);
}

TS3ErrorInfo ParseS3Error(std::string_view pXml) {
  pugi::xml_document document;
  TS3ErrorInfo info;
  if (!document.load_buffer(pXml.data(), pXml.size()))
    return info;
  // May be a null node, whose children read as "", so another document leaves the three fields
  // empty.
  const pugi::xml_node error = document.child("Error");
  info.Code = error.child_value("Code");
  info.Message = error.child_value("Message");
  info.Region = error.child_value("Region");
  return info;
}

} // namespace norvane::detail
