/*
 * Reads a WebDAV multistatus answer into the entries directly inside one folder, plus what the
 * answer says of the folder itself. Elements are recognised by namespace and local name, since
 * servers choose their own prefixes. For each response the href becomes a decoded path and the
 * successful propstat blocks become a TProperties; the path then decides whether it is the folder,
 * a child or something to count as skipped. One odd response therefore costs only itself, while
 * text that is not XML or has another root raises.
 */
#include "sources/detail/WebDavListing.h"

#include "foundation/StringUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "sources/detail/AzureBlobListing.h"
#include "sources/detail/ListingFields.h"

#include <cstdio>
#include <cstring>
#include <pugixml.hpp>

namespace norvane::detail {

namespace {

constexpr std::string_view cDavNamespace = "DAV:";

[[noreturn]] void RaiseUnreadable(std::string_view pReason) {
  throw EOSError("The WebDAV folder listing could not be read: " + std::string(pReason),
                 ERROR_INVALID_DATA);
}

std::string_view LocalName(const pugi::xml_node& pNode) {
  std::string_view name = pNode.name();
  if (const size_t colon = name.find(':'); colon != std::string_view::npos)
    name.remove_prefix(colon + 1);
  return name;
}

/// The namespace the element's prefix is bound to (declared on it or an
/// ancestor); empty when it is bound to none.
std::string_view NamespaceOf(const pugi::xml_node& pNode) {
  // "D:href" looks for the attribute "xmlns:D", a name without a prefix for plain "xmlns". The
  // search starts at the element itself and goes outwards, so the nearest declaration wins.
  const std::string_view name = pNode.name();
  const size_t colon = name.find(':');
  const std::string attribute =
      colon == std::string_view::npos ? std::string("xmlns")
                                      : "xmlns:" + std::string(name.substr(0, colon));
  for (pugi::xml_node node = pNode; node && node.type() == pugi::node_element;
       node = node.parent())
    if (const pugi::xml_attribute declared = node.attribute(attribute.c_str()))
      return declared.value();
  return {};
}

// Matches "D:href", "d:href" and an unprefixed "href" alike, provided the prefix or default
// namespace is bound to "DAV:". Text nodes and null nodes never match, which lets callers test a
// node without checking it first.
bool IsDav(const pugi::xml_node& pNode, std::string_view pLocalName) {
  return pNode.type() == pugi::node_element && LocalName(pNode) == pLocalName &&
         NamespaceOf(pNode) == cDavNamespace;
}

pugi::xml_node DavChild(const pugi::xml_node& pParent, std::string_view pLocalName) {
  for (pugi::xml_node child : pParent.children())
    if (IsDav(child, pLocalName))
      return child;
  return {};
}

/// "200" of a status line "HTTP/1.1 200 OK"; 0 when unreadable.
int StatusCode(std::string_view pLine) {
  pLine = Trim(pLine);
  const size_t blank = pLine.find(' ');
  // Three characters must follow the blank: in "HTTP/1.1 200 OK" the blank is at 8, so the line
  // needs at least 12 characters.
  if (blank == std::string_view::npos || pLine.size() < blank + 4)
    return 0;
  int code = 0;
  for (const char c : pLine.substr(blank + 1, 3)) {
    if (c < '0' || c > '9')
      return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

// A lone "/" stays, so the root keeps a path. This lets "/dav/" and "/dav" compare equal.
std::string_view WithoutTrailingSlashes(std::string_view pPath) {
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.remove_suffix(1);
  return pPath;
}

// Names come from the server already decoded, so an encoded line break such as "%0A" is a real
// control character by now and is refused here.
bool IsUsableName(std::string_view pName) {
  if (pName.empty() || pName == "." || pName == "..")
    return false;
  for (const unsigned char c : pName)
    if (c < 0x20 || c == 0x7F || c == '/')
      return false;
  return true;
}

// Found is set once a successful propstat with a prop element was seen. Without it the other
// fields are mere defaults and say nothing about the entry.
struct TProperties {
  bool Found = false;
  bool Folder = false;
  int64_t Size = 0;
  std::optional<int64_t> LastModified;
  std::optional<int64_t> Created;
};

/// The properties of the response's propstat elements whose status is 2xx
/// (a server answers the properties it does not have with 404).
TProperties PropertiesOf(const pugi::xml_node& pResponse) {
  TProperties result;
  for (pugi::xml_node propstat : pResponse.children()) {
    if (!IsDav(propstat, "propstat"))
      continue;
    const int status = StatusCode(DavChild(propstat, "status").child_value());
    // A block for missing properties still names them, usually empty; reading it could overwrite
    // values from the 2xx block. A missing or unreadable status counts as 0 and is passed over
    // too.
    if (status < 200 || status > 299)
      continue;
    const pugi::xml_node prop = DavChild(propstat, "prop");
    if (!prop)
      continue;
    result.Found = true;
    for (pugi::xml_node value : prop.children()) {
      // An entry is a folder when resourcetype holds a collection element. Once seen, this is kept
      // even if a later block has a resourcetype without one.
      if (IsDav(value, "resourcetype"))
        result.Folder = result.Folder || static_cast<bool>(DavChild(value, "collection"));
      else if (IsDav(value, "getcontentlength"))
        result.Size = ParseListingSize(Trim(value.child_value()));
      else if (IsDav(value, "getlastmodified"))
        result.LastModified = ParseAzureHttpDate(Trim(value.child_value()));
      else if (IsDav(value, "creationdate"))
        result.Created = ParseWebDavIsoDate(Trim(value.child_value()));
    }
  }
  return result;
}

} // namespace

std::optional<int64_t> ParseWebDavIsoDate(std::string_view pText) {
  const std::string text(pText);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
  // The widths in the format are upper limits, so "2024-1-2T3:04:05" would also give six numbers;
  // the count of 19 characters turns such short forms away and makes the substr(19) below valid.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                  &second, &consumed) != 6 ||
      consumed != 19)
    return std::nullopt;
  const std::optional<int64_t> seconds = UtcSecondsOf(year, month, day, hour, minute, second);
  if (!seconds)
    return std::nullopt;
  std::string_view rest = std::string_view(text).substr(19);
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
      ++digits;
    // A point needs at least one digit after it. The fraction itself is dropped, as the result is
    // in whole seconds.
    if (digits == 0)
      return std::nullopt;
    rest.remove_prefix(digits);
  }
  int64_t offset = 0;
  if (rest == "Z" || rest == "z") {
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    int hours = 0, minutes = 0;
    // The length, sign and colon are already checked, so these four positions are the digits of
    // "+hh:mm".
    for (const size_t at : {size_t{1}, size_t{2}, size_t{4}, size_t{5}})
      if (rest[at] < '0' || rest[at] > '9')
        return std::nullopt;
    hours = (rest[1] - '0') * 10 + (rest[2] - '0');
    minutes = (rest[4] - '0') * 10 + (rest[5] - '0');
    if (hours > 23 || minutes > 59)
      return std::nullopt;
    offset = (rest[0] == '+' ? 1 : -1) * (hours * 3600 + minutes * 60);
  } else {
    return std::nullopt;
  }
  // Local time minus its offset is UTC: 2024-01-01T02:00:00+02:00 is 1704074400 - 7200 =
  // 1704067200, midnight UTC.
  return *seconds - offset;
}

std::optional<std::string> WebDavHrefPath(std::string_view pHref) {
  pHref = Trim(pHref);
  if (const size_t scheme = pHref.find("://");
      scheme != std::string_view::npos && scheme > 0 && pHref.find('/') > scheme) {
    const size_t path = pHref.find('/', scheme + 3);
    pHref = path == std::string_view::npos ? std::string_view("/") : pHref.substr(path);
  }
  // Cut before decoding, so that an encoded "%3F" or "%23" stays part of the name instead of
  // ending the path.
  if (const size_t query = pHref.find_first_of("?#"); query != std::string_view::npos)
    pHref = pHref.substr(0, query);
  if (pHref.empty() || pHref.front() != '/')
    return std::nullopt;
  std::string decoded = PercentDecode(pHref);
  // A zero byte would end the path early wherever it is later used as a C string.
  if (decoded.find('\0') != std::string::npos)
    return std::nullopt;
  return decoded;
}

TWebDavListing ParseWebDavListing(std::string_view pXml, std::string_view pFolderPath) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(pXml.data(), pXml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed)
    RaiseUnreadable(parsed.description());
  const pugi::xml_node multistatus = document.document_element();
  if (!IsDav(multistatus, "multistatus"))
    RaiseUnreadable("no multistatus element");
  // Compared with decoded hrefs below, so pFolderPath has to be the decoded path. The view borrows
  // the caller's text.
  const std::string_view folder = WithoutTrailingSlashes(pFolderPath);
  TWebDavListing listing;
  for (pugi::xml_node response : multistatus.children()) {
    if (!IsDav(response, "response"))
      continue;
    const std::optional<std::string> href = WebDavHrefPath(DavChild(response, "href").child_value());
    const TProperties properties = PropertiesOf(response);
    // Covers a missing or relative href and a response without any successful propstat.
    if (!href || !properties.Found) {
      ++listing.Skipped;
      continue;
    }
    const std::string_view path = WithoutTrailingSlashes(*href);
    // Servers usually list the folder along with its contents; it fills the Self fields and must
    // not appear as its own child.
    if (path == folder) {
      listing.SelfFound = true;
      listing.SelfFolder = properties.Folder;
      listing.SelfSize = properties.Size;
      listing.SelfLastModified = properties.LastModified;
      continue;
    }
    // WebDavHrefPath only returns paths that start with "/", so a slash is always found. "/dav/b
    // c.txt" splits into "/dav" and "b c.txt"; for "/x" the part before the slash is empty, so the
    // parent is set to "/".
    const size_t slash = path.rfind('/');
    const std::string_view parent =
        WithoutTrailingSlashes(slash == 0 ? std::string_view("/") : path.substr(0, slash));
    const std::string_view name = path.substr(slash + 1);
    // Keeps direct children only. Because decoding came first, an encoded slash counts as a
    // separator: "/dav/a%2Fb" has the parent "/dav/a" and is skipped in a listing of "/dav".
    if (parent != (folder.empty() ? std::string_view("/") : folder) || !IsUsableName(name)) {
      ++listing.Skipped;
      continue;
    }
    TWebDavEntry entry;
    entry.Name = std::string(name);
    entry.Folder = properties.Folder;
    // Some servers report a length for folders; it is not passed on.
    entry.Size = properties.Folder ? 0 : properties.Size;
    entry.LastModified = properties.LastModified;
    entry.Created = properties.Created;
    listing.Entries.push_back(std::move(entry));
  }
  return listing;
}

} // namespace norvane::detail
