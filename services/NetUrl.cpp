/*
 * Parses URL texts into TURL values, writes them back as URLs or UNC paths, and compares, splits
 * and classifies them. Create is the centre: it tests the text with IsURL, checks the authority,
 * lets SplitUrl cut the raw parts and only then percent-decodes user, password and path, except
 * for file URLs. AsUrl goes the other way and encodes again, so the fields of a parsed network URL
 * hold plain text while Params keeps its escapes. Error messages quote input through
 * RemoveUserInfo, which works on texts that cannot be parsed. The address tests at the end serve
 * the host checks.
 */
#include "services/NetUrl.h"

#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "services/Debug.h"

#include <fmt/format.h>
#include <optional>
#include <regex>

namespace norvane {
namespace {

// Plain ranges instead of isalnum: the result does not depend on the locale, and bytes of
// multi-byte characters never match.
bool IsAsciiAlnum(char pChar) {
  return (pChar >= 'a' && pChar <= 'z') || (pChar >= 'A' && pChar <= 'Z') ||
         (pChar >= '0' && pChar <= '9');
}

bool IsAsciiLetter(char pChar) {
  return (pChar >= 'a' && pChar <= 'z') || (pChar >= 'A' && pChar <= 'Z');
}

bool IsHexDigit(char pChar) { return HexDigitValue(pChar) >= 0; }

// Declared ahead because RaiseParseError needs it before its definition.
std::string RemoveUserInfo(std::string_view pText);

/// Messages quote the input without its credentials: callers log them.
[[noreturn]] void RaiseParseError(std::string_view pText, std::string_view pReason) {
  throw EConvertError(fmt::format("Failure parsing URL \"{}\": {}", RemoveUserInfo(pText), pReason));
}

bool SchemeIs(std::string_view pScheme, std::string_view pName) { return SameText(pScheme, pName); }

/// The default port the URL splitter gives a scheme; 0 for none.
uint32_t DefaultPort(std::string_view pScheme) {
  if (SchemeIs(pScheme, "http"))
    return 80;
  if (SchemeIs(pScheme, "https"))
    return 443;
  if (SchemeIs(pScheme, "ftp"))
    return 21;
  if (SchemeIs(pScheme, "gopher"))
    return 70;
  if (SchemeIs(pScheme, "socks"))
    return 1080;
  // Schemes such as "ssh", "ftps" or "s3" end here, so a parsed URL of theirs without a port keeps
  // Port 0.
  return 0;
}

/// A bracketed IPv6 literal: hex digits, colons (two to seven) and the dots
/// of an embedded IPv4 address.
bool IsBracketedIPv6(std::string_view pText) {
  // Four characters is the shortest form, "[::]".
  if (pText.size() < 4 || pText.front() != '[' || pText.back() != ']')
    return false;
  int colons = 0;
  for (char c : pText.substr(1, pText.size() - 2)) {
    if (c == ':')
      ++colons;
    else if (!IsHexDigit(c) && c != '.')
      return false;
  }
  // A coarse test of characters and colon count, not of grouping: "[::1]" has two colons and
  // passes, "[1:2]" has one and fails.
  return colons >= 2 && colons <= 7;
}

/// The authority of a URL holds at most one "@", at most one ":" in the user
/// part and one ":" (before the port) in the host part.
bool IsUsableAuthority(std::string_view pAuthority) {
  // Searches the first "@", so a second one lands in the host part and is refused: "u:p@h:80"
  // passes, "u@x@h" and "u:p:q@h" do not.
  size_t at = pAuthority.find('@');
  std::string_view hostPort = pAuthority;
  if (at != std::string_view::npos) {
    std::string_view userInfo = pAuthority.substr(0, at);
    hostPort = pAuthority.substr(at + 1);
    if (CountChar(userInfo, ':') > 1 || hostPort.find('@') != std::string_view::npos)
      return false;
  }
  // The colons of an IPv6 literal would upset the count below, so only what follows the bracket is
  // examined: "[::1]:80" passes, "[::1]x" and "[::1]:80:1" do not.
  if (!hostPort.empty() && hostPort.front() == '[') {
    size_t closing = hostPort.find(']');
    if (closing == std::string_view::npos || !IsBracketedIPv6(hostPort.substr(0, closing + 1)))
      return false;
    std::string_view rest = hostPort.substr(closing + 1);
    return rest.empty() || (rest.front() == ':' && rest.find(':', 1) == std::string_view::npos);
  }
  return CountChar(hostPort, ':') <= 1;
}

// Raw pieces, still percent-encoded. Host keeps the brackets of an IPv6 literal, Extra starts with
// its "?" or "#", and Port 0 means that none is known.
struct TUrlParts {
  std::string Scheme;
  std::string Host;
  std::string User;
  std::string Password;
  std::string Path;
  std::string Extra;
  uint32_t Port = 0;
};

/// Splits a URL text into its parts; nullopt when it cannot. With
/// pFixedBuffers, parts longer than the splitter's buffers for "file:" texts
/// fail as they do there.
std::optional<TUrlParts> SplitUrl(std::string_view pText, bool pFixedBuffers) {
  size_t colon = pText.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return std::nullopt;
  TUrlParts parts;
  parts.Scheme = pText.substr(0, colon);
  for (char c : parts.Scheme)
    if (!IsAsciiAlnum(c) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  // Without "//" there is no authority, and all up to a "?" or "#" becomes the path:
  // "vdisk:/x.img" gives Path "/x.img" and an empty Host.
  std::string_view rest = pText.substr(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    std::string_view hostPort = authority;
    // The last "@" ends the user info and the first ":" in it ends the user name, so any further
    // ones belong to the password.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userInfo = authority.substr(0, at);
      hostPort = authority.substr(at + 1);
      size_t separator = userInfo.find(':');
      parts.User = userInfo.substr(0, separator);
      if (separator != std::string_view::npos)
        parts.Password = userInfo.substr(separator + 1);
    }
    std::string_view portText;
    bool hasPort = false;
    if (!hostPort.empty() && hostPort.front() == '[') {
      size_t closing = hostPort.find(']');
      if (closing == std::string_view::npos)
        return std::nullopt;
      parts.Host = hostPort.substr(0, closing + 1);
      std::string_view after = hostPort.substr(closing + 1);
      if (!after.empty()) {
        if (after.front() != ':')
          return std::nullopt;
        portText = after.substr(1);
        hasPort = true;
      }
    } else {
      size_t separator = hostPort.find(':');
      parts.Host = hostPort.substr(0, separator);
      if (separator != std::string_view::npos) {
        portText = hostPort.substr(separator + 1);
        hasPort = true;
      }
    }
    // "h:" with nothing after the colon is accepted and treated as having no port.
    if (hasPort && !portText.empty()) {
      uint64_t port = 0;
      for (char c : portText) {
        if (c < '0' || c > '9')
          return std::nullopt;
        // Testing after each digit keeps the number small whatever the length of the text: before
        // the test it is at most 65535 * 10 + 9.
        port = port * 10 + static_cast<uint64_t>(c - '0');
        if (port > 65535)
          return std::nullopt;
      }
      parts.Port = static_cast<uint32_t>(port);
    }
  }
  size_t extra = rest.find_first_of("?#");
  parts.Path = rest.substr(0, extra);
  if (extra != std::string_view::npos)
    parts.Extra = rest.substr(extra);
  if (parts.Port == 0)
    parts.Port = DefaultPort(parts.Scheme);
  // The limits are exclusive: a host of 255 bytes passes, one of 256 fails.
  if (pFixedBuffers && (parts.Scheme.size() >= 32 || parts.Host.size() >= 256 ||
                        parts.User.size() >= 128 || parts.Password.size() >= 128 ||
                        parts.Path.size() >= 2048 || parts.Extra.size() >= 1024))
    return std::nullopt;
  return parts;
}

/// Like PercentDecode, but an escape that is not two hexadecimal digits is an
/// error: a URL that holds one is malformed.
std::string StrictPercentDecode(std::string_view pText) {
  std::string result;
  result.reserve(pText.size());
  for (size_t i = 0; i < pText.size(); ++i) {
    if (pText[i] != '%') {
      result += pText[i];
      continue;
    }
    // "%4" at the end of the text fails the length test, "%zz" the digit tests.
    if (i + 2 >= pText.size() || !IsHexDigit(pText[i + 1]) || !IsHexDigit(pText[i + 2]))
      throw EEncodingError(fmt::format("Invalid percent escape in \"{}\"", pText));
    // "%2F" gives 2 * 16 + 15 = 47, a "/". The result is not scanned again, so "%2541" becomes
    // "%41" and not "A".
    result += static_cast<char>(HexDigitValue(pText[i + 1]) * 16 + HexDigitValue(pText[i + 2]));
    i += 2;
  }
  return result;
}

// The unsigned parameter matters: a byte such as 0xC3 has to print as "%C3", not as a negative
// number.
void AppendEscaped(std::string& pResult, unsigned char pByte) {
  pResult += fmt::format("%{:02X}", pByte);
}

// Blanks, control characters and all bytes from 0x7F up count as outside, so UTF-8 characters are
// escaped byte by byte.
bool IsOutsidePrintable(unsigned char pByte) { return pByte < '!' || pByte > '~'; }

/// Every occurrence of one byte replaced by a text (paths may hold any bytes).
void ReplaceByte(std::string& pText, char pOld, std::string_view pNew) {
  // Built anew because pNew may be longer than one byte; inserted text is not searched again.
  std::string result;
  result.reserve(pText.size());
  for (char c : pText) {
    if (c == pOld)
      result += pNew;
    else
      result += c;
  }
  pText = std::move(result);
}

/// The text with the user-info part of its authority (up to the last "@"
/// before the path) removed; unchanged without "//".
std::string RemoveUserInfo(std::string_view pText) {
  size_t slashes = pText.find("//");
  if (slashes == std::string_view::npos)
    return std::string(pText);
  size_t start = slashes + 2;
  size_t end = pText.find_first_of("/\\?#", start);
  std::string_view authority =
      pText.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos)
    return std::string(pText);
  std::string result(pText.substr(0, start));
  result += pText.substr(start + at + 1);
  return result;
}

/// An IPv6 literal, with or without its brackets.
bool IsIPv6Literal(std::string_view pHost) {
  if (pHost.size() >= 2 && pHost.front() == '[' && pHost.back() == ']')
    pHost = pHost.substr(1, pHost.size() - 2);
  return IsIPv6Address(pHost);
}

/// "name=value" (letters and digits, then one of letters, digits, "%()-_").
bool HasQueryAssignment(std::string_view pText) {
  for (size_t i = 0; i < pText.size(); ++i) {
    // Tries every start, so the "?" or "&" before a name is simply passed over. "?id=1" matches;
    // "?.txt" and "?x=*" do not, which lets CreateWithWildcards keep those as wildcards.
    size_t j = i;
    while (j < pText.size() && IsAsciiAlnum(pText[j]))
      ++j;
    if (j > i && j + 1 < pText.size() && pText[j] == '=') {
      char c = pText[j + 1];
      if (IsAsciiAlnum(c) || c == '%' || c == '(' || c == ')' || c == '-' || c == '_')
        return true;
    }
  }
  return false;
}

std::string TrimTrailing(std::string_view pPath, std::string_view pChars) {
  // A lone "/" shrinks to nothing, so a root path and an empty one compare equal in Equals.
  while (!pPath.empty() && pChars.find(pPath.back()) != std::string_view::npos)
    pPath.remove_suffix(1);
  return std::string(pPath);
}

} // namespace

std::string_view EnumTypeName(TURLCompareOption) { return "TURLCompareOption"; }

std::string_view EnumIdentifier(TURLCompareOption pValue) {
  switch (pValue) {
  case TURLCompareOption::IgnoreCredentials:
    return "IgnoreCredentials";
  case TURLCompareOption::IgnoreProtocol:
    return "IgnoreProtocol";
  case TURLCompareOption::IgnoreSSL:
    return "IgnoreSSL";
  case TURLCompareOption::IgnoreParams:
    return "IgnoreParams";
  case TURLCompareOption::IgnorePort:
    return "IgnorePort";
  case TURLCompareOption::DontEncodePath:
    return "DontEncodePath";
  case TURLCompareOption::ComparePathCaseSensitive:
    return "ComparePathCaseSensitive";
  }
  // Reached only by a value outside the enumerators. Without a default case, compilers can warn
  // when a new enumerator is not handled above.
  return {};
}

bool TURL::IsURL(std::string_view pUrl) {
  // A drive path ("C:\x") or a UNC-like text never is one: their second
  // character ends any scheme of two or more characters.
  if (pUrl.starts_with("file:\\"))
    return true;
  size_t length = 0;
  // Only letters and digits count as a scheme here, although SplitUrl would also take "+", "-" and
  // ".".
  while (length < pUrl.size() && IsAsciiAlnum(pUrl[length]))
    ++length;
  if (length < 2 || length + 1 >= pUrl.size() || pUrl[length] != ':')
    return false;
  // The character after the colon separates URLs from ordinary text: "note: text" fails on the
  // blank.
  constexpr std::string_view forbidden = "\\{}|^~[]`<>#%\" ";
  return forbidden.find(pUrl[length + 1]) == std::string_view::npos;
}

std::string TURL::StripProtocol(std::string_view pUrl) {
  if (pUrl.starts_with("file://") || pUrl.starts_with("file:\\\\")) {
    std::string text(pUrl);
    auto isSeparator = [](char c) { return c == '\\' || c == '/'; };
    // 1-based: characters 8 and 9 are indexes 7 and 8.
    if (text.size() > 8 && isSeparator(text[7]) && isSeparator(text[8]))
      text.erase(5, 2);
    if (text.size() > 8 && text[8] == ':')
      return text.substr(7);
    return text.substr(5);
  }
  size_t length = 0;
  while (length < pUrl.size() && IsAsciiLetter(pUrl[length]))
    ++length;
  // A single letter before the colon is a drive, so "C:/x" comes back unchanged.
  if (length < 2 || length >= pUrl.size() || pUrl[length] != ':')
    return std::string(pUrl);
  std::string_view rest = pUrl.substr(length + 1);
  if (rest.starts_with("//"))
    rest.remove_prefix(2);
  return std::string(rest);
}

// Stores the parts as given, without any decoding, so the caller passes them in plain form. UseSSL
// follows from the protocol, and an s3 URL without a host gets the host "*".
TURL TURL::Construct(std::string pHost, std::string pPath, uint32_t pPort, std::string pProtocol,
                     std::string pUserName, std::string pPassword, std::string pParams) {
  TURL url;
  url.Host = std::move(pHost);
  url.Path = std::move(pPath);
  url.Port = pPort;
  url.Protocol = std::move(pProtocol);
  url.Username = std::move(pUserName);
  url.Password = std::move(pPassword);
  url.Params = std::move(pParams);
  url.UseSSL = SchemeIs(url.Protocol, "https") || SchemeIs(url.Protocol, "ftps");
  if (url.Protocol == "s3") {
    if (url.Host.empty())
      url.Host = "*";
    if (url.Path == "//")
      url.Path.clear();
  }
  return url;
}

TURL TURL::Create(std::string_view pUrl) {
  if (!IsURL(pUrl))
    RaiseParseError(pUrl, "Input has to be a URL");

  std::string stripped = StripProtocol(pUrl);
  // A file text such as "//srv/a" gives an empty authority and skips the check.
  std::string_view authority = std::string_view(stripped).substr(0, stripped.find_first_of("\\/"));
  if (!authority.empty() && !IsUsableAuthority(authority))
    RaiseParseError(pUrl, "Reserved characters in the username or password (\"@\", \":\") have "
                          "to be encoded");

  // Only a scheme ("s3:", "s3://").
  {
    size_t colon = pUrl.find(':');
    std::string_view scheme = pUrl.substr(0, colon);
    std::string_view after = pUrl.substr(colon + 1);
    if (!scheme.empty() && ContainsOnlyChars(scheme, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOP"
                                                     "QRSTUVWXYZ0123456789") &&
        (after.empty() || after == "//"))
      return Construct({}, after.empty() ? std::string() : std::string("//"), 0,
                       std::string(scheme), {}, {}, {});
  }

  std::string text(pUrl);
  if (text.starts_with("file:\\"))
    ReplaceByte(text, '\\', "/");
  // A literal "+" must stay a "+" through percent-decoding.
  ReplaceByte(text, '+', "%2B");
  const bool isFile = text.starts_with("file:");

  std::optional<TUrlParts> parts = SplitUrl(text, isFile);
  if (!parts) {
    std::string modified = text;
    size_t slashes = text.find("//");
    if (slashes != std::string::npos && !isFile && !text.starts_with("outlook:")) {
      size_t authorityEnd = text.find('/', slashes + 2);
      if (authorityEnd == std::string::npos)
        authorityEnd = text.size();
      if (text.substr(slashes + 2, authorityEnd - slashes - 2).find('@') == std::string::npos) {
        modified.insert(authorityEnd, "@");
        parts = SplitUrl(modified, false);
      }
    }
    if (!parts)
      throw EConvertError(
          fmt::format("Failure parsing URL \"{}\" (Origin: + \"{}\")", RemoveUserInfo(modified),
                      RemoveUserInfo(pUrl)));
  }

  TURL url;
  if (isFile) {
    url = Construct(parts->Host, parts->Path, parts->Port, parts->Scheme, parts->User,
                    parts->Password, parts->Extra);
  } else {
    // Host and Params stay encoded. Decoding Params here would turn a "%26" inside a value into an
    // "&" that GetParameterValueByName takes for a separator.
    url.Host = parts->Host;
    url.Path = parts->Path;
    url.Port = parts->Port;
    url.Protocol = parts->Scheme;
    url.Username = parts->User;
    url.Password = parts->Password;
    url.Params = parts->Extra;
    url.UseSSL = SchemeIs(url.Protocol, "https") || SchemeIs(url.Protocol, "ftps");
    if (url.Protocol == "s3" || url.Protocol == "outlook") {
      if (url.Host.empty())
        url.Host = "*";
      if (url.Path == "//")
        url.Path.clear();
    }
    try {
      url.Username = StrictPercentDecode(url.Username);
      url.Password = StrictPercentDecode(url.Password);
      url.Path = StrictPercentDecode(url.Path);
    } catch (const EEncodingError&) {
      // The escape may sit in the password itself: log and message get the
      // text without its authority's credentials, not the input.
      std::string message = fmt::format("Invalid percent escape in \"{}\"", RemoveUserInfo(pUrl));
      TDebug::Log("TURL.Create: " + message);
      throw EEncodingError(message);
    }
  }

  if (url.Protocol == "outlook") {
    std::string path;
    if (!url.Username.empty())
      path = url.Username + "@" + url.Host;
    if (!url.Path.empty()) {
      std::string folder = url.Path;
      ReplaceByte(folder, '/', "\\");
      if (!folder.starts_with('\\'))
        folder.insert(0, "\\");
      path += folder;
    }
    if (!path.empty())
      url.Host.clear();
    url.Path = path;
    url.Username.clear();
  }
  return url;
}

// On failure pUrl keeps its old value, as the assignment happens only after Create has returned.
// Exceptions other than EConvertError pass through, which is why StripCredentials and
// LooksLikeWebDavOrHTTP catch Exception around this call.
bool TURL::TryParse(std::string_view pText, TURL& pUrl) {
  try {
    pUrl = Create(pText);
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

// Takes the path literally, without parsing or decoding.
void TURL::Assign(std::string_view pFileSystemPath) {
  Protocol = "file";
  Path = pFileSystemPath;
  Host.clear();
  Params.clear();
  Port = 0;
  UseSSL = false;
}

// An empty URL is a file URL without a path, which IsEmpty recognizes.
TURL TURL::Empty() {
  TURL url;
  url.Assign({});
  return url;
}

bool TURL::IsEmpty() const {
  if (Protocol.empty())
    return true;
  // An s3 URL counts as filled even without a host or path.
  if (Protocol == "s3")
    return false;
  // A disk image ("vdisk:/x.img") is named by its path, like a file target.
  if (Protocol == "file" || Protocol == "vdisk")
    return Path.empty();
  if (Protocol != "outlook")
    return Host.empty();
  if (Host == "*")
    return false;
  return ExcludeLeadingChar(Path, U'/').empty();
}

// "ssh" is known here but not in DefaultPort: parsing leaves its port at 0, yet AsUrl still omits
// an explicit 22.
bool TURL::IsDefaultPort(std::string_view pProtocol, uint32_t pPort) {
  if (SchemeIs(pProtocol, "ssh"))
    return pPort == 22;
  uint32_t port = DefaultPort(pProtocol);
  return port != 0 && port == pPort;
}

// Expects plain text, since "%" is escaped too: "a@b" gives "a%40b", but "a%40b" would give
// "a%2540b". Escaping "@", ":" and "/" keeps the authority readable for Create, whose decoding
// restores the text.
std::string TURL::EncodeAuth(std::string_view pUser, std::string_view pAdditionalUnsafe) {
  constexpr std::string_view unsafe = "\"#'/:;<=>?@[\\]^`{|}";
  std::string result;
  for (char c : pUser) {
    auto byte = static_cast<unsigned char>(c);
    if (IsOutsidePrintable(byte) || c == '%' || unsafe.find(c) != std::string_view::npos ||
        pAdditionalUnsafe.find(c) != std::string_view::npos)
      AppendEscaped(result, byte);
    else
      result += c;
  }
  return result;
}

std::string TURL::EncodePath(std::string_view pPath, std::string_view pAdditionalUnsafe) {
  if (pPath.empty())
    return {};
  // Two passes: the first escapes "%", blanks and non-ASCII bytes, the second the reserved
  // characters. "a b#1" becomes "/a%20b#1" and then "/a%20b%231". A "/" is never escaped, not even
  // when pAdditionalUnsafe holds it, and an empty path stays empty.
  std::string first;
  for (char c : pPath) {
    auto byte = static_cast<unsigned char>(c);
    if (IsOutsidePrintable(byte) || c == '%')
      AppendEscaped(first, byte);
    else
      first += c;
  }
  if (!first.starts_with('/'))
    first.insert(0, "/");
  constexpr std::string_view unsafe = "\"#<>?\\^`{|}!()[]'$=,";
  std::string result;
  for (char c : first) {
    // The escapes of the first pass contain no character of these sets.
    if (c != '/' && (unsafe.find(c) != std::string_view::npos ||
                     pAdditionalUnsafe.find(c) != std::string_view::npos))
      AppendEscaped(result, static_cast<unsigned char>(c));
    else
      result += c;
  }
  return result;
}

std::string TURL::AsUrl(TURLCompareOptions pOptions) const {
  const bool fileLike = SchemeIs(Protocol, "file") || SchemeIs(Protocol, "outlook");
  std::string text;
  if (!pOptions.Contains(TURLCompareOption::IgnoreProtocol))
    text = Protocol + ":";
  // A password without a user name is not written. With credentials the "//" appears even when the
  // protocol is left out.
  if (!pOptions.Contains(TURLCompareOption::IgnoreCredentials) && !Username.empty()) {
    text += "//" + EncodeAuth(Username);
    if (!Password.empty())
      text += ":" + EncodeAuth(Password);
    text += "@";
  } else if (!pOptions.Contains(TURLCompareOption::IgnoreProtocol) &&
             (!Host.empty() || Path.empty() || fileLike)) {
    text += "//";
  }
  text += Host;
  // Port 443 of an https URL is dropped, 8443 is written.
  if (!pOptions.Contains(TURLCompareOption::IgnorePort) && Port != 0 &&
      !IsDefaultPort(Protocol, Port))
    text += ":" + std::to_string(Port);

  std::string path;
  if (fileLike) {
    path = Path;
    ReplaceByte(path, '\\', "/");
  } else if (!pOptions.Contains(TURLCompareOption::DontEncodePath)) {
    path = EncodePath(Path);
  } else {
    path = Path;
  }
  if (Path.find('\\') != std::string::npos && Path.find('/') == std::string::npos)
    ReplaceByte(path, '/', "\\");
  // EncodePath has already put a slash in front; with DontEncodePath a relative path would
  // otherwise run into the host.
  if (!path.empty() && !fileLike && path.front() != '\\' && path.front() != '/')
    path.insert(0, "/");
  text += path;

  if (!pOptions.Contains(TURLCompareOption::IgnoreParams)) {
    if (path.empty() && !Params.empty())
      text += "/";
    text += Params;
  }
  return text;
}

std::string TURL::GetParameterValueByName(std::string_view pName) const {
  if (pName.empty())
    return {};
  // The separator belongs to the key, so that "id" does not match inside "uid=". The "&" form is
  // tried first: "?id=1&id=2" gives "2".
  std::string key = "&" + std::string(pName) + "=";
  size_t at = Params.find(key);
  if (at == std::string::npos) {
    key[0] = '?';
    at = Params.find(key);
  }
  if (at == std::string::npos)
    return {};
  size_t start = at + key.size();
  size_t end = Params.find('&', start);
  std::string_view value = std::string_view(Params).substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Equal signs at both ends are removed, so "?k=ab==" gives "ab". The value is returned without
  // percent-decoding.
  while (!value.empty() && value.front() == '=')
    value.remove_prefix(1);
  while (!value.empty() && value.back() == '=')
    value.remove_suffix(1);
  return std::string(value);
}

TURL TURL::CreateWithWildcards(std::string_view pUrl) {
  TURL url = Create(pUrl);
  // Create takes a "?" for the start of the parameters, but here it may be a wildcard, so both are
  // joined again: "/a/f" and "?.txt" become "/a/f?.txt". Only a page name followed by an
  // assignment, as in "/p.aspx?id=1", is split once more.
  url.Path += url.Params;
  url.Params.clear();
  size_t question = url.Path.find('?');
  if (question != std::string::npos) {
    std::string_view before = std::string_view(url.Path).substr(0, question);
    if ((EndsWithText(before, ".aspx") || EndsWithText(before, ".html") ||
         EndsWithText(before, ".php")) &&
        HasQueryAssignment(std::string_view(url.Path).substr(question))) {
      url.Params = url.Path.substr(question);
      url.Path.resize(question);
    }
  }
  return url;
}

std::string TURL::SplitWithWildcards(std::string& pWildcardPart) const {
  // Split with its leading "/": the path rules read it as an absolute path,
  // which a relative one would not be.
  std::string folder = TPath::SplitPathWithWildcards(Path, pWildcardPart);
  // A result without a wildcard therefore has no trailing separator; one with a wildcard gets
  // exactly one back below.
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
    folder.pop_back();
  TURL copy = *this;
  copy.Path = folder;
  if (!pWildcardPart.empty()) {
    // Follows the style of the original path: a backslash only when it holds backslashes and no
    // slash.
    const char delimiter =
        Path.find('\\') != std::string::npos && Path.find('/') == std::string::npos ? '\\' : '/';
    if (copy.Path.empty() || copy.Path.back() != delimiter)
      copy.Path += delimiter;
  }
  return copy.AsUrl({});
}

std::string TURL::SplitPathWithWildCards(std::string_view pUrl, std::string& pWildCardPath) {
  return CreateWithWildcards(pUrl).SplitWithWildcards(pWildCardPath);
}

std::string TURL::AsUnc() const {
  std::string text = "\\\\";
  if (IsIPv6Literal(Host)) {
    std::string host = Host;
    if (host.size() >= 2 && host.front() == '[')
      host = host.substr(1, host.size() - 2);
    // A colon is not allowed in a UNC host name, so Windows writes "[fe80::1]" as
    // "fe80--1.ipv6-literal.net".
    ReplaceByte(host, ':', "-");
    text += host + ".ipv6-literal.net";
  } else {
    text += Host;
  }
  if (UseSSL)
    text += "@SSL";
  if (Port != 0 && !IsDefaultPort(Protocol, Port))
    text += "@" + std::to_string(Port);
  std::string path = ExcludeLeadingChar(Path, U'/');
  ReplaceByte(path, '/', "\\");
  // The server root has no share name to give, and the Windows WebDAV client uses this fixed word
  // in its place.
  if (path.empty())
    text += "\\DavWWWRoot\\";
  else
    text += "\\" + path;
  return text;
}

bool TURL::Equals(const TURL& pUrl, TURLCompareOptions pOptions) const {
  if (!SameText(Host, pUrl.Host))
    return false;
  // This object's protocol alone decides which trailing separators are ignored, for both paths.
  const std::string_view trailing = SchemeIs(Protocol, "file") ? "/\\" : "/";
  std::string left = TrimTrailing(Path, trailing);
  std::string right = TrimTrailing(pUrl.Path, trailing);
  if (pOptions.Contains(TURLCompareOption::ComparePathCaseSensitive) ? left != right
                                                                     : !SameText(left, right))
    return false;
  // Compares the stored numbers, so a URL built by Construct with port 0 differs from a parsed one
  // that carries its default port.
  if (!pOptions.Contains(TURLCompareOption::IgnorePort) && Port != pUrl.Port)
    return false;
  if (!pOptions.Contains(TURLCompareOption::IgnoreCredentials) &&
      (!SameText(Password, pUrl.Password) || !SameText(Username, pUrl.Username)))
    return false;
  if (!pOptions.Contains(TURLCompareOption::IgnoreParams) && !SameText(Params, pUrl.Params))
    return false;
  if (!pOptions.Contains(TURLCompareOption::IgnoreSSL) && UseSSL != pUrl.UseSSL)
    return false;
  if (!pOptions.Contains(TURLCompareOption::IgnoreProtocol) && !SameText(Protocol, pUrl.Protocol))
    return false;
  return true;
}

// Raises whatever Create raises when one of the texts is no URL.
bool TURL::Equals(std::string_view pLeft, std::string_view pRight, TURLCompareOptions pOptions) {
  return Create(pLeft).Equals(Create(pRight), pOptions);
}

std::string TURL::GetComputerName() const {
  if (Host.empty() || IsIPAddress(Host) || IsIPv6Literal(Host))
    return {};
  return Host.substr(0, Host.find('.'));
}

TURL TURL::GetParentFolderURL() const {
  TURL url = *this;
  // Only the path changes; parameters and credentials of the copy stay.
  url.Path = Path.empty() ? std::string() : TPath::GetParentFolder(Path);
  return url;
}

std::string TURL::StripCredentials(std::string_view pURLOrPath) {
  // Credentials stand before an "@": a text without one carries none and is
  // kept as it is (a path with blanks is not percent-encoded in a log).
  if (pURLOrPath.find('@') == std::string_view::npos)
    return std::string(pURLOrPath);
  try {
    TURL url;
    // A parsed text is written anew by AsUrl, so its path may come back encoded and a default port
    // may vanish. A text that does not parse is only cut by RemoveUserInfo.
    if (TryParse(pURLOrPath, url))
      return url.AsUrl(TURLCompareOption::IgnoreCredentials);
  } catch (const Exception&) {
    // A broken escape: fall through to the textual form.
  }
  return RemoveUserInfo(pURLOrPath);
}

bool TURL::LooksLikeWebDavOrHTTP(std::string_view pUrl) {
  TURL url;
  try {
    if (TryParse(pUrl, url) && (SchemeIs(url.Protocol, "http") || SchemeIs(url.Protocol, "https")))
      return true;
  } catch (const Exception&) {
    return false;
  }
  if (!pUrl.starts_with("\\\\"))
    return false;
  std::string_view rest = pUrl.substr(2);
  // Looks at what ends the host: "\\srv@SSL\x" and "\\srv@8080\x" are accepted here, while
  // "\\srv\x" goes on to the test for the root word.
  size_t hostEnd = rest.find_first_of("\\@");
  if (hostEnd != 0 && hostEnd != std::string_view::npos && rest[hostEnd] == '@') {
    std::string_view after = rest.substr(hostEnd + 1);
    if (after.starts_with("SSL"))
      return true;
    size_t digits = 0;
    while (digits < after.size() && after[digits] >= '0' && after[digits] <= '9')
      ++digits;
    // Five digits are enough for the highest port, 65535.
    if (digits >= 1 && digits <= 5)
      return true;
  }
  // The search needs a backslash after the word; the second test covers a text that ends with it.
  return LowerCase(pUrl).find("\\davwwwroot\\") != std::string::npos ||
         EndsWithText(pUrl, "\\DavWWWRoot");
}

// The address forms, as the program's rules write them.
bool IsIPv4Address(std::string_view pText) {
  // Compiled once, on the first call. Octets up to 255 match, also with leading zeros as in "010".
  static const std::regex pattern(
      R"(^(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)$)",
      std::regex::icase);
  return pText.find('.') != std::string_view::npos &&
         std::regex_match(pText.begin(), pText.end(), pattern);
}

bool IsIPv6Address(std::string_view pText) {
  // Takes no brackets, which IsIPv6Literal removes beforehand, but does allow blanks around the
  // address and a zone such as "%eth0" after it.
  static const std::regex pattern(
      R"(^\s*((([0-9A-Fa-f]{1,4}:){7}([0-9A-Fa-f]{1,4}|:))|(([0-9A-Fa-f]{1,4}:){6}(:[0-9A-Fa-f]{1,4}|((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3})|:))|(([0-9A-Fa-f]{1,4}:){5}(((:[0-9A-Fa-f]{1,4}){1,2})|:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3})|:))|(([0-9A-Fa-f]{1,4}:){4}(((:[0-9A-Fa-f]{1,4}){1,3})|((:[0-9A-Fa-f]{1,4})?:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:))|(([0-9A-Fa-f]{1,4}:){3}(((:[0-9A-Fa-f]{1,4}){1,4})|((:[0-9A-Fa-f]{1,4}){0,2}:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:))|(([0-9A-Fa-f]{1,4}:){2}(((:[0-9A-Fa-f]{1,4}){1,5})|((:[0-9A-Fa-f]{1,4}){0,3}:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:))|(([0-9A-Fa-f]{1,4}:){1}(((:[0-9A-Fa-f]{1,4}){1,6})|((:[0-9A-Fa-f]{1,4}){0,4}:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:))|(:(((:[0-9A-Fa-f]{1,4}){1,7})|((:[0-9A-Fa-f]{1,4}){0,5}:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:)))(%.+)?\s*$)",
      std::regex::icase);
  // The quick search for a colon spares most host names the costly expression.
  return pText.find(':') != std::string_view::npos &&
         std::regex_match(pText.begin(), pText.end(), pattern);
}

bool IsIPAddress(std::string_view pText) {
  return IsIPv4Address(pText) || IsIPv6Address(pText);
}

} // namespace norvane
