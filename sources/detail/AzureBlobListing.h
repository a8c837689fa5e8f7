// The answer of Azure Blob Storage's "List Blobs" request (an XML document
// from outside) read into plain records: the blobs with their size and
// times, the virtual folders of a listing with a delimiter, and the marker
// of the next page. Pure; used by sources/AzureBlobStorage.cpp and fuzzed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::detail {

struct TAzureBlobEntry {
  /// The whole blob name within the container ("dir/b c.txt"), decoded.
  std::string Name;
  /// A virtual folder of a listing with a delimiter (its name ends with it).
  bool Prefix = false;
  int64_t Size = 0;
  /// Seconds since 1970 (UTC); nullopt when the answer had none or an
  /// unreadable one.
  std::optional<int64_t> LastModified;
  std::optional<int64_t> Created;
};

struct TAzureBlobListing {
  std::vector<TAzureBlobEntry> Entries;
  /// Empty on the last page.
  std::string NextMarker;
};

/// Reads the document. A name marked Encoded="true" is percent-decoded; a
/// size that is no number counts 0. Raises EOSError 13 (ERROR_INVALID_DATA)
/// "The blob listing could not be read: ..." for a document that is not
/// such a listing. Never reads past pXml.
TAzureBlobListing ParseAzureBlobListing(std::string_view pXml);

/// An RFC 1123 time ("Sun, 11 Oct 2009 21:49:13 GMT") as seconds since
/// 1970; nullopt when it is none.
std::optional<int64_t> ParseAzureHttpDate(std::string_view pText);

/// The blob's error code in an error answer ("<Code>BlobNotFound</Code>");
/// empty when there is none.
std::string AzureErrorCode(std::string_view pXml);

} // namespace norvane::detail
