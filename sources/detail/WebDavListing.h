// The answer of a WebDAV server to PROPFIND (a "207 Multi-Status" XML
// document from outside) read into plain records: the members of one folder
// with their names, sizes, times and folder flag. Pure; used by
// sources/WebDavStorage.cpp and fuzzed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::detail {

struct TWebDavEntry {
  /// The member's name within the listed folder, percent-decoded.
  std::string Name;
  bool Folder = false;
  int64_t Size = 0;
  /// Seconds since 1970 (UTC); nullopt when the answer had none or an
  /// unreadable one.
  std::optional<int64_t> LastModified;
  std::optional<int64_t> Created;
};

struct TWebDavListing {
  /// Whether the answer described the listed folder itself, and whether that
  /// is a collection (a PROPFIND of a file answers the file alone).
  bool SelfFound = false;
  bool SelfFolder = false;
  int64_t SelfSize = 0;
  std::optional<int64_t> SelfLastModified;
  /// The members, in the order of the answer.
  std::vector<TWebDavEntry> Entries;
  /// Responses left out: outside the folder, deeper than one level, names
  /// that cannot be a name (".", "..", control characters) or without a
  /// successful property status.
  size_t Skipped = 0;
};

/// Reads the document for the folder whose decoded path is pFolderPath
/// ("/dav/my files", with or without trailing "/"). Element names are
/// matched in the "DAV:" namespace whatever prefix the server chose. A
/// size that is no number counts 0. Raises EOSError 13 (ERROR_INVALID_DATA)
/// "The WebDAV folder listing could not be read: ..." for a document that
/// is not such an answer. Never reads past pXml.
TWebDavListing ParseWebDavListing(std::string_view pXml, std::string_view pFolderPath);

/// An ISO 8601 time as WebDAV's creationdate has it ("2024-03-01T10:20:30Z",
/// fractions and a "+01:00" offset allowed) as seconds since 1970; nullopt
/// when it is none.
std::optional<int64_t> ParseWebDavIsoDate(std::string_view pText);

/// The decoded path of an href: an absolute URL loses its scheme and
/// authority, the rest is percent-decoded; nullopt for a text that is no
/// path (empty, relative, or decoding to a NUL byte).
std::optional<std::string> WebDavHrefPath(std::string_view pHref);

} // namespace norvane::detail
