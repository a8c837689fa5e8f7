/*
 * Translates locations of remote items between the application's own form and the URIs a desktop
 * exchanges, in both directions. On the way out, a prefix selects the storage, that storage's
 * parser takes the location apart, the host must pass a character check, and the path is
 * percent-encoded. On the way in, the URI is split first, addresses of the blob endpoint are
 * recognised before plain web addresses, and the path is decoded once. Both directions answer an
 * empty string for what they cannot translate. The code keeps no state of its own, but blob
 * addresses depend on the endpoint configured at the time of the call.
 */
#include "sources/RemoteUris.h"

#include "foundation/StringUtils.h"
#include "shell/ShellWin32.h"
#include "sources/AzureBlobStorage.h"
#include "sources/network/NetworkEnumerators.h"
#include "sources/network/SshEnumerator.h"

#include <algorithm>
#include <optional>

namespace norvane {
namespace {

/// Every byte outside the unreserved characters and "/" percent-encoded, as
/// in the addresses of local files.
std::string EncodePath(std::string_view pPath) {
  // The encoder for local files does the escaping and its scheme is cut off again, so "/a b"
  // becomes "/a%20b".
  return PathToFileUri(pPath).substr(std::string_view("file://").size());
}

/// The path decoded; nullopt for a broken escape and for an escaped "/" or
/// NUL, which would name another path than the one written.
std::optional<std::string> DecodePath(std::string_view pPath) {
  std::string decoded;
  decoded.reserve(pPath.size());
  for (size_t i = 0; i < pPath.size(); ++i) {
    if (pPath[i] != '%') {
      decoded += pPath[i];
      continue;
    }
    // The bounds checks turn an escape cut short by the end of the text into -1, so "%4" is
    // refused like "%zz".
    const int high = i + 1 < pPath.size() ? HexDigitValue(pPath[i + 1]) : -1;
    const int low = i + 2 < pPath.size() ? HexDigitValue(pPath[i + 2]) : -1;
    if (high < 0 || low < 0)
      return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65, the letter "A". Bytes above 127 pass through singly, so a
    // multi-byte character is reassembled from its escapes.
    const char byte = static_cast<char>(high * 16 + low);
    if (byte == '/' || byte == '\0')
      return std::nullopt;
    decoded += byte;
    // Skips the two digits; the loop's own step skips the "%".
    i += 2;
  }
  return decoded;
}

/// A host (with its port) that a URI can carry as it is: letters, digits,
/// ".", "-", "_", "~", and ":", "[", "]" of ports and IPv6 addresses.
bool IsPlainAuthority(std::string_view pAuthority) {
  // Hosts are inserted into addresses without escaping, so a "/", "@" or "%" let through here
  // would move the border between host and path or change the host's meaning. An empty host fails
  // too.
  return !pAuthority.empty() && std::all_of(pAuthority.begin(), pAuthority.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || std::string_view(".-_~:[]").find(c) != std::string_view::npos;
  });
}

// Port 0 stands for no port given and adds nothing.
std::string PortPart(uint32_t pPort) {
  return pPort == 0 ? std::string() : ":" + std::to_string(pPort);
}

/// A URI split into scheme, user, host with port ("h:1"), and path.
struct TUriParts {
  std::string Scheme;
  std::string User;
  std::string Authority;
  std::string Path;
};

std::optional<TUriParts> SplitUri(std::string_view pUri) {
  const size_t colon = pUri.find("://");
  if (colon == std::string_view::npos || colon == 0)
    return std::nullopt;
  TUriParts parts;
  for (const char c : pUri.substr(0, colon))
    parts.Scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  std::string_view rest = pUri.substr(colon + 3);
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  // A URI without a path gets "/", so the path is never empty and starts with a slash.
  parts.Path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
  // The last "@" ends the user part, so an "@" inside a password does not end up in the host.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view user = authority.substr(0, at);
    parts.User = std::string(user.substr(0, user.find(':'))); // a password is never taken
    authority = authority.substr(at + 1);
  }
  // A raw "?" or "#" begins a query or fragment, which no item location can express. Escaped ones
  // ("%3F", "%23") pass and are decoded later as part of a name.
  if (authority.empty() || parts.Path.find_first_of("?#") != std::string::npos)
    return std::nullopt;
  parts.Authority = std::string(authority);
  return parts;
}

/// The path of an https (or http) address of the blob endpoint in use:
/// account, container and blob name; false for another address.
bool SplitBlobAddress(std::string_view pUri, std::string& pAccount, std::string& pContainer,
                      std::string& pBlob) {
  const std::string endpoint = GetAzureBlobEndpoint();
  const size_t placeholder = endpoint.find("{account}");
  if (placeholder == std::string::npos)
    return false;
  const std::string before = endpoint.substr(0, placeholder);
  // 9 is the length of "{account}".
  const std::string after = endpoint.substr(placeholder + 9);
  if (!StartsWithText(pUri, before))
    return false;
  std::string_view rest = pUri.substr(before.size());
  // The account runs up to what follows the placeholder ("." and the
  // domain, or "/" of a path-style emulator).
  const size_t end = after.empty() ? rest.find('/') : rest.find(after);
  if (end == std::string_view::npos || end == 0)
    return false;
  pAccount = std::string(rest.substr(0, end));
  // With ".x" after the placeholder, "acc.x/c/d/e" gives account "acc", container "c" and blob
  // "d/e".
  rest = rest.substr(end + after.size());
  // The slash must follow at once, otherwise a longer host such as "acc.xy" would pass for the
  // endpoint.
  if (!rest.starts_with('/'))
    return false;
  rest.remove_prefix(1);
  const size_t slash = rest.find('/');
  pContainer = std::string(rest.substr(0, slash));
  // Without a slash after the container the blob name is empty, which names the container itself
  // and is no failure.
  std::optional<std::string> blob =
      DecodePath(slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1));
  if (pContainer.empty() || !blob)
    return false;
  pBlob = *blob;
  return true;
}

} // namespace

// The addresses carry no user name or password, even where the location had one.
std::string DesktopUriOfRemoteItem(std::string_view pPrefix, std::string_view pFullPath) {
  // A NUL names nothing on any of these storages, and no address can hold it.
  if (pFullPath.find('\0') != std::string_view::npos)
    return {};
  if (SameText(pPrefix, "smb:")) {
    const std::optional<TSmbLocation> location = ParseSmbPath(pFullPath);
    if (!location || !IsPlainAuthority(location->Host))
      return {};
    std::string path;
    // A location without a share names the server itself and becomes "/"; a folder counts only
    // below a share.
    if (!location->Share.empty())
      path = "/" + location->Share + (location->Folder.empty() ? "" : "/" + location->Folder);
    return "smb://" + location->Host + PortPart(location->Port) + EncodePath(path.empty() ? "/" : path);
  }
  if (SameText(pPrefix, "ssh:")) {
    const std::optional<TSshLocation> location = ParseSshPath(pFullPath);
    if (!location || !IsPlainAuthority(location->Host))
      return {};
    return "sftp://" + location->Host + PortPart(location->Port) + EncodePath(location->Path);
  }
  if (SameText(pPrefix, "webdav:")) {
    const std::optional<TUriParts> parts = SplitUri(pFullPath);
    if (!parts || (parts->Scheme != "http" && parts->Scheme != "https") ||
        !IsPlainAuthority(parts->Authority))
      return {};
    // The path is taken as unescaped text, so a "%" in it is encoded again as "%25".
    // RemoteItemOfDesktopUri undoes this by decoding.
    return (parts->Scheme == "https" ? "davs://" : "dav://") + parts->Authority +
           EncodePath(parts->Path);
  }
  if (SameText(pPrefix, "s3:")) {
    if (!StartsWithText(pFullPath, "s3://"))
      return {};
    const std::string_view rest = pFullPath.substr(5);
    const size_t slash = rest.find('/');
    const std::string_view bucket = rest.substr(0, slash);
    if (!IsPlainAuthority(bucket))
      return {};
    return "s3://" + std::string(bucket) +
           EncodePath(slash == std::string_view::npos ? "/" : rest.substr(slash));
  }
  if (SameText(pPrefix, "azureblob:")) {
    std::string account, container, blob;
    if (!TAzureRemoteStorageService::SplitLocation(pFullPath, account, container, blob) ||
        !IsPlainAuthority(account) || !IsPlainAuthority(container))
      return {};
    std::string endpoint = GetAzureBlobEndpoint();
    endpoint.replace(endpoint.find("{account}"), 9, account);
    return endpoint + "/" + container + EncodePath("/" + blob);
  }
  return {};
}

std::string RemoteItemOfDesktopUri(std::string_view pUri) {
  const std::optional<TUriParts> parts = SplitUri(pUri);
  if (!parts)
    return {};
  // Only the smb and ssh results below use the user name; the other forms drop it.
  const std::string user = parts->User.empty() ? std::string() : parts->User + "@";
  if (parts->Scheme == "http" || parts->Scheme == "https") {
    std::string account, container, blob;
    // Must come before the WebDAV cases, which would claim every http and https address. A blob
    // address with a broken escape does not slip through as WebDAV: the same escape makes
    // DecodePath below fail.
    if (SplitBlobAddress(pUri, account, container, blob))
      return "azureblob://" + account + "@" + container + "/" + blob;
  }
  const std::optional<std::string> path = DecodePath(parts->Path);
  if (!path)
    return {};
  // A bare server gets no trailing slash: the "/" that SplitUri fills in is dropped again.
  if (parts->Scheme == "smb")
    return "smb://" + user + parts->Authority + (*path == "/" ? std::string() : *path);
  if (parts->Scheme == "sftp" || parts->Scheme == "ssh")
    return "ssh://" + user + parts->Authority + *path;
  if (parts->Scheme == "dav" || parts->Scheme == "http")
    return "http://" + parts->Authority + *path;
  if (parts->Scheme == "davs" || parts->Scheme == "https")
    return "https://" + parts->Authority + *path;
  if (parts->Scheme == "s3")
    return "s3://" + parts->Authority + *path;
  return {};
}

} // namespace norvane
