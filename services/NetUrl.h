// TURL: the program's value type for locations that are not plain
// file-system paths (WebDAV and HTTP servers, S3-style buckets, Outlook
// folders, FTP and SSH hosts, "file:" URLs): recognising, parsing into parts
// and building the text back. UNC forms, wildcards and comparison come with
// the remote sources.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace norvane {

/// Options of building a URL text (and, later, of comparing URLs).
enum class TURLCompareOption : uint32_t {
  IgnoreCredentials = 1,
  IgnoreProtocol = 2,
  IgnoreSSL = 4,
  IgnoreParams = 8,
  IgnorePort = 16,
  DontEncodePath = 32,
  ComparePathCaseSensitive = 64,
};
std::string_view EnumTypeName(TURLCompareOption);
std::string_view EnumIdentifier(TURLCompareOption pValue);

/// A set of TURLCompareOption.
class TURLCompareOptions {
public:
  constexpr TURLCompareOptions() = default;
  constexpr TURLCompareOptions(TURLCompareOption pOption)
      : fBits(static_cast<uint32_t>(pOption)) {}
  constexpr TURLCompareOptions(std::initializer_list<TURLCompareOption> pOptions) {
    for (TURLCompareOption option : pOptions)
      fBits |= static_cast<uint32_t>(option);
  }
  constexpr bool Contains(TURLCompareOption pOption) const {
    return (fBits & static_cast<uint32_t>(pOption)) != 0;
  }
  constexpr uint32_t Bits() const { return fBits; }

private:
  uint32_t fBits = 0;
};

/// A URL split into its parts. A plain value: copy it freely; its static
/// operations are thread-safe.
struct TURL {
  /// Host name or address; "*" for a scheme-only S3 or Outlook URL.
  std::string Host;
  /// Path, percent-decoded, with its leading "/".
  std::string Path;
  /// As parsed, else the scheme's default; 0 = none.
  uint32_t Port = 0;
  /// Scheme without ":" ("http", "https", "file", "s3", "outlook", ...).
  std::string Protocol;
  /// Percent-decoded.
  std::string Password;
  /// Percent-decoded.
  std::string Username;
  /// The query with its leading "?" (or a fragment with its "#").
  std::string Params;
  /// True for "https" and "ftps" (ignoring case).
  bool UseSSL = false;

  /// Parses a URL text. Thread-safe. Messages quote the text without the
  /// user-info part of its authority. Raises EConvertError with
  /// - "Failure parsing URL "<text>": Input has to be a URL" for no URL;
  /// - "Failure parsing URL "<text>": Reserved characters in the username or
  ///   password ("@", ":") have to be encoded" for an unusable authority;
  /// - "Failure parsing URL "<text>" (Origin: + "<input>")" when the text
  ///   cannot be split (a port that is no number ...).
  /// Raises EEncodingError for a broken percent escape (after writing it,
  /// without credentials, to the debug log).
  static TURL Create(std::string_view pUrl);

  /// False (and pUrl untouched) where Create raises EConvertError; other
  /// errors pass through.
  static bool TryParse(std::string_view pText, TURL& pUrl);

  /// A URL from its parts; UseSSL from the scheme; for "s3" an empty host
  /// becomes "*" and a path of exactly "//" becomes empty.
  static TURL Construct(std::string pHost, std::string pPath, uint32_t pPort,
                        std::string pProtocol, std::string pUserName, std::string pPassword,
                        std::string pParams);

  /// A "file" URL of a file-system path; user name and password are kept.
  void Assign(std::string_view pFileSystemPath);
  /// A "file" URL with an empty path.
  static TURL Empty();
  /// No target: no protocol; a "file" or "vdisk" URL without path; an
  /// Outlook URL without host and path; any other without host ("s3" is
  /// never empty).
  bool IsEmpty() const;

  /// The URL text built from the parts (see the options). By default without
  /// user name and password, so that a text meant for display or a log never
  /// carries them; pass {} (or options without IgnoreCredentials) for the
  /// full text.
  std::string AsUrl(TURLCompareOptions pOptions = TURLCompareOption::IgnoreCredentials) const;

  /// Create, then the query joins the path: a "?" stays in the path as a
  /// wildcard unless the part before it ends with ".aspx", ".html" or ".php"
  /// and a "name=value" follows it, in which case it starts Params again.
  static TURL CreateWithWildcards(std::string_view pUrl);

  /// The fixed part of the URL and, in pWildcardPart, the mask of its path
  /// ("http://h/dir/*.txt" gives "http://h/dir/" and "*.txt"). The text keeps
  /// user name and password: it is meant for further requests, not logs.
  std::string SplitWithWildcards(std::string& pWildcardPart) const;
  /// CreateWithWildcards, then SplitWithWildcards.
  static std::string SplitPathWithWildCards(std::string_view pUrl, std::string& pWildCardPath);

  /// The WebDAV redirector form: "\\host[@SSL][@port]\path" or
  /// "\\host...\DavWWWRoot\" without path; IPv6 hosts as
  /// "<address with - for :>.ipv6-literal.net".
  std::string AsUnc() const;

  /// Host equal ignoring case, paths without trailing "/" (and "\" for
  /// "file") equal (case-sensitive only with ComparePathCaseSensitive), then
  /// port, credentials, params, UseSSL and protocol unless ignored.
  bool Equals(const TURL& pUrl, TURLCompareOptions pOptions = {}) const;
  /// Both texts parsed first; raises EConvertError for a text that is no URL.
  static bool Equals(std::string_view pLeft, std::string_view pRight,
                     TURLCompareOptions pOptions = {});

  /// The host up to its first "."; empty for no host or an IP address.
  std::string GetComputerName() const;

  /// A copy whose path is the parent folder of Path.
  TURL GetParentFolderURL() const;

  /// The URL text with user name and password removed, for logs and
  /// messages. A text that does not parse is returned without the part of
  /// its authority up to the last "@" (so a broken URL cannot leak a
  /// password either); a text without authority is returned unchanged.
  /// Never raises (beyond out of memory).
  static std::string StripCredentials(std::string_view pURLOrPath);

  /// True for a URL with scheme http or https and for a WebDAV redirector
  /// UNC text ("\\host@SSL...", "\\host@port...", or one naming
  /// "\DavWWWRoot"). Drive letters are not mapped on this system.
  static bool LooksLikeWebDavOrHTTP(std::string_view pUrl);

  /// The value of a query parameter (the name compared case-sensitively);
  /// empty when absent.
  std::string GetParameterValueByName(std::string_view pName) const;

  /// True when the text begins with a scheme of at least two ASCII letters or
  /// digits, ":" and a character other than backslash, "{", "}", "|", "^",
  /// "~", "[", "]", backquote, "<", ">", "#", "%", double quote and blank; or
  /// with "file:\". Drive paths ("C:\x") and UNC paths are no URLs.
  static bool IsURL(std::string_view pUrl);

  /// The text without its scheme prefix ("file://" forms give the local path).
  static std::string StripProtocol(std::string_view pUrl);

  /// True when the port is the scheme's default (ssh 22, http 80, https 443,
  /// ftp 21, gopher 70, socks 1080).
  static bool IsDefaultPort(std::string_view pProtocol, uint32_t pPort);

  /// Percent-encodes a path: bytes outside "!".."~" and "%" first, then per
  /// "/"-separated segment the characters that a path may not carry
  /// (including "!()[]'#$=," and pAdditionalUnsafe). Upper-case hex.
  static std::string EncodePath(std::string_view pPath, std::string_view pAdditionalUnsafe = {});
  /// Percent-encodes a user name or password (bytes outside "!".."~", "%",
  /// the reserved characters of the authority and pAdditionalUnsafe).
  static std::string EncodeAuth(std::string_view pUser, std::string_view pAdditionalUnsafe = {});
};

// The IP address tests of the network services, here so that URLs and the
// mail settings use them too.
/// A literal IPv4 address ("192.168.0.1"; four parts of 0 to 255).
bool IsIPv4Address(std::string_view pText);
/// A literal IPv6 address in full or compressed form, also with an embedded
/// IPv4 address and a zone after "%" ("fe80::1%12"), blanks around allowed.
bool IsIPv6Address(std::string_view pText);
/// IsIPv4Address, else IsIPv6Address.
bool IsIPAddress(std::string_view pText);

} // namespace norvane
