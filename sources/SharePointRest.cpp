/*
 * Talks to a SharePoint site over its REST interface: builds addresses, sends requests, waits and
 * repeats when the server throttles or fails, and reads the XML answers. GetText and PostText go
 * through SendChecked, which signs in anew after a refusal, to ExecuteRequest, which adds the
 * credentials and loops over WaitBeforeRequest and SendOnce down to the transport. The requests of
 * one layer share fThrottleDelay, so a wait asked of one holds back the others. GetWebFullURL
 * stores the form digest that later requests carry, so a write that needs the digest must come
 * after it. UploadStream calls ExecuteRequest directly, because it decides by the status codes
 * itself.
 */
#include "sources/SharePointRest.h"

#include "concurrency/Core.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "services/Curl.h"
#include "services/NetHTTP.h"
#include "services/WindowsEventLog.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace norvane {
namespace {

// Windows system error numbers, carried as the code of an EOSError. Callers tell failures apart by
// them: SendChecked tries a new sign-in for 1244 and passes the others on.
constexpr uint32_t cNotAuthenticated = 1244;
constexpr uint32_t cCancelled = 1223;
constexpr uint32_t cInvalidFolderName = 267;
constexpr uint32_t cFileExists = 80;

constexpr std::string_view cAtomNamespace = "http://www.w3.org/2005/Atom";
constexpr std::string_view cDataNamespace = "http://schemas.microsoft.com/ado/2007/08/dataservices";
constexpr std::string_view cMetadataNamespace =
    "http://schemas.microsoft.com/ado/2007/08/dataservices/metadata";
constexpr std::string_view cGeoRssNamespace = "http://www.georss.org/georss";
constexpr std::string_view cGmlNamespace = "http://www.opengis.net/gml";

/// The answers that are final: repeating the request gives the same.
/// The shortest wait after a throttled answer.
constexpr int64_t cMinThrottleWaitMs = 1000;

// Texts that mark a 400 or 500 answer as final for ExecuteRequest, which otherwise repeats such
// answers until the wait budget is used up. The two markers UploadStream looks for must stay in
// this list: without them an existing file or a bad name would be asked for again and again before
// the caller heard of it.
constexpr std::array<std::string_view, 10> cKnownErrorMarkers = {
    "<m:code>-2130575257, Microsoft.SharePoint.SPException</m:code>",
    "<m:code>-2146232832, Microsoft.SharePoint.SPException</m:code>",
    "The length of the URL for this request exceeds the configured maxUrlLength value",
    "HTTP Error 400. The request URL is invalid.",
    "<m:code>-2130247139, Microsoft.SharePoint.SPException</m:code>",
    "<m:code>-2147024860, Microsoft.SharePoint.SPQueryThrottledException</m:code>",
    "<m:code>-2130575245, Microsoft.SharePoint.SPException</m:code>",
    "<m:code>-2113929210, Microsoft.SharePoint.SPException</m:code>",
    "<m:code>-1, Microsoft.SharePoint.Client.InvalidClientQueryException</m:code>",
    "<m:code>-1, Microsoft.Office.Server.Search.REST.SearchServiceException</m:code>",
};

/// The stub answer of a file that exists already.
constexpr std::string_view cFileExistsMarker =
    "<m:code>-2130575257, Microsoft.SharePoint.SPException</m:code>";
constexpr std::string_view cBlankNameMarker =
    "<m:code>-2130575245, Microsoft.SharePoint.SPException</m:code>";

// The casts to unsigned char are needed because tolower is undefined for negative values, which
// bytes above 127 have where char is signed. Only the length of pPrefix is compared, so an empty
// prefix matches.
bool StartsWithNoCase(std::string_view pText, std::string_view pPrefix) {
  return pText.size() >= pPrefix.size() &&
         std::equal(pPrefix.begin(), pPrefix.end(), pText.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

bool EndsWithNoCase(std::string_view pText, std::string_view pSuffix) {
  // The size test must come first: with a longer suffix the subtraction would wrap around and
  // substr would throw.
  return pText.size() >= pSuffix.size() && StartsWithNoCase(pText.substr(pText.size() - pSuffix.size()), pSuffix);
}

/// Removes pSuffix once from the end of pText, ignoring case.
void RemoveSuffixNoCase(std::string& pText, std::string_view pSuffix) {
  if (EndsWithNoCase(pText, pSuffix))
    pText.erase(pText.size() - pSuffix.size());
}

// Lets callers append a relative part without a double slash: "/Docs" and "/Docs/" both give
// "/Docs/", and an empty text gives "/".
std::string WithTrailingSlash(std::string pText) {
  if (pText.empty() || pText.back() != '/')
    pText += '/';
  return pText;
}

std::string ApiBase(const std::string& pWebUrl) { return WithTrailingSlash(pWebUrl) + "_api/Web/"; }

/// The canonical prefix of a namespace; empty for one the readers never ask.
std::string_view CanonicalPrefix(std::string_view pNamespace) {
  if (pNamespace == cAtomNamespace)
    return "default";
  if (pNamespace == cDataNamespace)
    return "d";
  if (pNamespace == cMetadataNamespace)
    return "m";
  if (pNamespace == cGeoRssNamespace)
    return "georss";
  if (pNamespace == cGmlNamespace)
    return "gml";
  return {};
}

using TNamespaces = std::map<std::string, std::string>; // prefix ("" default) -> URI

/// Rewrites the names of pNode and below to the canonical prefixes, with the
/// declarations in scope.
void CanonicalizeNames(pugi::xml_node pNode, TNamespaces pScope, int pDepth) {
  // Deeper than any answer the readers query: a hostile document cannot run
  // the stack out.
  if (pDepth > 256)
    throw EConvertError("The answer of the server is nested too deeply.");
  // The declarations are gathered before any renaming, because an element may use a prefix that it
  // declares itself. pScope is a copy for each element, so a declaration holds for the element and
  // what lies below it but does not leak to its siblings.
  for (pugi::xml_attribute attribute : pNode.attributes()) {
    std::string_view name = attribute.name();
    if (name == "xmlns")
      pScope[""] = attribute.value();
    else if (name.substr(0, 6) == "xmlns:")
      pScope[std::string(name.substr(6))] = attribute.value();
  }
  // Maps one name through the scope. With xmlns set to the Atom address, "entry" becomes
  // "default:entry"; with xmlns:x set to the metadata address, "x:properties" becomes
  // "m:properties". A prefix that is not declared, or whose namespace has no canonical prefix,
  // leaves the name as it was.
  auto rename = [&](std::string_view pName, bool pIsElement) -> std::string {
    size_t colon = pName.find(':');
    std::string prefix = colon == std::string_view::npos ? std::string() : std::string(pName.substr(0, colon));
    std::string_view local = colon == std::string_view::npos ? pName : pName.substr(colon + 1);
    if (prefix == "xml" || prefix == "xmlns" || (!pIsElement && prefix.empty()))
      return std::string(pName); // Unprefixed attributes belong to no namespace.
    auto found = pScope.find(prefix);
    if (found == pScope.end())
      return std::string(pName);
    std::string_view canonical = CanonicalPrefix(found->second);
    if (canonical.empty())
      return std::string(pName);
    return fmt::format("{}:{}", canonical, local);
  };
  pNode.set_name(rename(pNode.name(), true).c_str());
  // The xmlns attributes keep their names, as they are declarations and not data.
  for (pugi::xml_attribute attribute : pNode.attributes()) {
    std::string_view name = attribute.name();
    if (name != "xmlns" && name.substr(0, 6) != "xmlns:")
      attribute.set_name(rename(name, false).c_str());
  }
  for (pugi::xml_node child : pNode.children())
    if (child.type() == pugi::node_element)
      CanonicalizeNames(child, pScope, pDepth + 1);
}

/// Scheme, host and port of a URL text, lower-case; empty when it does not
/// parse.
std::string Origin(const std::string& pUrl) {
  // Used to compare two addresses before a token is sent along. A text that does not parse gives
  // an empty origin, which differs from the origin of any address that does parse, so such a
  // comparison fails and the address is refused.
  TURL url;
  if (!TURL::TryParse(pUrl, url))
    return {};
  return fmt::format("{}://{}:{}", LowerCase(url.Protocol), LowerCase(url.Host), url.Port);
}

/// A new chunked upload's id: a GUID written without braces.
std::string NewUploadId() {
  std::random_device random;
  std::array<uint8_t, 16> bytes{};
  for (auto& byte : bytes)
    byte = static_cast<uint8_t>(random());
  // Sets the version and variant bits of a random (version 4) GUID: the third group then starts
  // with 4 and the fourth with 8, 9, a or b. A byte 0xAB at index 6, for example, becomes 0x0B |
  // 0x40 = 0x4B.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10)
      text += '-';
    text += fmt::format("{:02x}", bytes[i]);
  }
  return text;
}

/// Reads pSize bytes or up to the end: a short read is no end of the data.
size_t ReadFull(const TSharePointReadFunction& pRead, char* pBuffer, size_t pSize) {
  // Loops until the buffer is full or pRead returns 0. UploadStream relies on this: a result
  // smaller than pSize means the end of the data, which is how it recognises the last chunk.
  size_t done = 0;
  while (done < pSize) {
    size_t count = pRead(pBuffer + done, pSize - done);
    if (count == 0)
      break;
    done += count;
  }
  return done;
}

/// The file name as the last part of a server path: quotes doubled and
/// percent-encoded, without the "/" the encoder puts before a bare name.
std::string EncodedName(std::string_view pName) {
  // The quote is doubled before the encoding, as the name stands inside a quoted OData literal
  // where a single quote would end it: "It's" is first turned into "It''s".
  std::string doubled;
  for (char c : pName) {
    doubled += c;
    if (c == '\'')
      doubled += '\'';
  }
  std::string encoded = TURL::EncodePath(doubled, "&+");
  if (!encoded.empty() && encoded.front() == '/')
    encoded.erase(0, 1);
  if (!encoded.empty() && encoded.back() == '/')
    encoded.pop_back();
  return encoded;
}

/// The byte count a chunked upload's answer names (the server's count of
/// bytes received so far).
int64_t UploadedOffset(std::string_view pAnswer) {
  pugi::xml_document document;
  if (TSharePointXml::Load(pAnswer, document)) {
    // Follows the first child of each level only, so the element must be the root or sit on that
    // first path. It takes the first "d:" element whose name ends in "Upload", such as
    // d:StartUpload or d:ContinueUpload, and whose text is all digits. Names carry "d:" because
    // Load has made the prefixes canonical.
    for (pugi::xml_node node = document.document_element(); node; node = node.first_child()) {
      std::string_view name = node.name();
      if (name.size() > 2 && name.substr(0, 2) == "d:" && EndsWithNoCase(name, "Upload")) {
        std::string text = node.text().as_string();
        if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
          return std::stoll(text);
      }
    }
  }
  // Going on without an offset would place the next chunk by guesswork, so the upload fails here.
  // The answer is cut to 200 bytes to keep the message short.
  throw EConvertError(fmt::format("The chunked upload's answer names no offset: {}",
                                  pAnswer.substr(0, std::min<size_t>(pAnswer.size(), 200))));
}

} // namespace

std::string_view SharepointEnumerationTypeText(TSharepointEnumerationType pType) {
  // Has no default case, so that compilers can warn when an enumerator is added and not handled
  // here. A number outside the enumeration falls out of the switch and raises.
  switch (pType) {
  case TSharepointEnumerationType::Initializing: return "Initializing";
  case TSharepointEnumerationType::Folders: return "Folders";
  case TSharepointEnumerationType::FoldersFromList: return "Folders from a list";
  case TSharepointEnumerationType::Files: return "Files";
  case TSharepointEnumerationType::FilesNoList: return "Files not part of a list";
  case TSharepointEnumerationType::FilesFromList: return "Files from a list";
  case TSharepointEnumerationType::Webs: return "Webs";
  case TSharepointEnumerationType::WebFailure: return "WebFailure";
  case TSharepointEnumerationType::Invalid: return "Invalid";
  case TSharepointEnumerationType::Versions: return "Versions";
  case TSharepointEnumerationType::SiteCollection: return "";
  }
  throw EUnknownEnumException(fmt::format("Unexpected flag found for enum type {}: {}",
                                          "TSharepointEnumerationType", static_cast<int>(pType)));
}

std::string_view SharePointHttpSchemeName(TSharePointHttpScheme pScheme) {
  switch (pScheme) {
  case TSharePointHttpScheme::Negotiate: return "Negotiate";
  case TSharePointHttpScheme::Ntlm: return "NTLM";
  case TSharePointHttpScheme::Basic: return "Basic";
  }
  throw EUnknownEnumException(fmt::format("Unexpected flag found for enum type {}: {}", "TSharePointHttpScheme",
                                          static_cast<int>(pScheme)));
}

std::string TSharePointResponse::Header(std::string_view pLowerCaseName) const {
  // Compares exactly, so pLowerCaseName must be lower-case and the transport must deliver the
  // names that way. The first header of a repeated name wins, and a missing header cannot be told
  // from an empty one.
  for (const auto& [name, value] : Headers)
    if (name == pLowerCaseName)
      return value;
  return {};
}

// --- The libcurl transport -------------------------------------------------

namespace {

// Sends one request with libcurl and follows redirects itself. It holds only its settings and no
// state between calls; statuses of 400 and above are returned as answers and not raised, since
// ExecuteRequest decides on them.
class TCurlSharePointTransport : public ISharePointTransport {
public:
  TCurlSharePointTransport(std::string pCaFile, size_t pMaxBody, long pTimeoutMs)
      : fCaFile(std::move(pCaFile)), fMaxBody(pMaxBody), fTimeoutMs(pTimeoutMs) {}

  TSharePointResponse Send(const TSharePointRequest& pRequest) override {
    std::string url = pRequest.Url;
    // Taken once from the first address and not renewed at each step, so every redirect is
    // compared with the host the caller asked for.
    const std::string origin = Origin(url);
    for (int redirects = 0;; ++redirects) {
      detail::TCurlRequest request;
      request.Url = url;
      request.Post = pRequest.Post;
      request.PostBody = pRequest.Body;
      request.Headers = pRequest.Headers;
      request.CaFile = fCaFile;
      if (const auto& signIn = pRequest.HttpSignIn) {
        request.Authentication = signIn->Scheme == TSharePointHttpScheme::Ntlm ? detail::THttpAuthentication::Ntlm
                                                                               : detail::THttpAuthentication::Negotiate;
        request.AuthUserName = signIn->UserName;
        request.AuthPassword = signIn->Password;
        if (signIn->Kerberos)
          request.KerberosCache = signIn->Kerberos->CacheName();
      }
      // Redirects are followed here, so that none leaves the site's host
      // with the token.
      request.MaxRedirects = 0;
      request.StallTimeoutS = 120;
      // A limit of 0 or less keeps the stall limit of 120 seconds. Otherwise the milliseconds are
      // cut to whole seconds, but at least one: 2500 gives 2, and 500 gives 1 where the plain
      // division would give 0.
      if (fTimeoutMs > 0) {
        request.ConnectTimeoutMs = fTimeoutMs;
        request.StallTimeoutS = std::max(1L, fTimeoutMs / 1000);
      }
      TSharePointResponse response;
      // With a sink of the caller's own the bytes go straight there: Body stays empty on success
      // and fMaxBody is not applied. Otherwise the answer is gathered in Body up to that limit.
      if (pRequest.Sink)
        request.Sink = pRequest.Sink;
      else
        request.Sink = [&](std::string_view pBytes) {
        // Tested before the append, so Body never grows beyond fMaxBody, however large the answer
        // is.
        if (response.Body.size() + pBytes.size() > fMaxBody)
          throw EOSError("The answer of the server is too large.", 12152);
        response.Body.append(pBytes);
        return true;
      };
      detail::TCurlResult result = detail::PerformCurl("SharePoint", request);
      response.Status = result.Status;
      response.StatusText = result.StatusText;
      response.Headers = std::move(result.Headers);
      // Error texts come from ErrorBody, so callers find them in Body even when the request had a
      // sink of its own.
      if (result.Status >= 400)
        response.Body = std::move(result.ErrorBody);
      if (result.Status < 300 || result.Status >= 400 || !pRequest.FollowRedirects)
        return response;
      // A redirect without a location, or the one after five followed redirects, is handed back as
      // it is, with its 3xx status. That bounds the loop to six requests.
      std::string location = response.Header("location");
      if (location.empty() || redirects >= 5)
        return response;
      if (location.front() == '/')
        location = origin.substr(0, origin.rfind(':')) + location;
      // The next round sends the same headers again, the authorization among them, so another
      // scheme, host or port must end the request here. The address is logged without its
      // credentials.
      if (Origin(location) != origin)
        throw EOSError(fmt::format("A redirect to another host was refused: {}", TURL::StripCredentials(location)),
                       12156);
      url = location;
    }
  }

private:
  std::string fCaFile;
  size_t fMaxBody;
  long fTimeoutMs;
};

} // namespace

std::shared_ptr<ISharePointTransport> CreateCurlSharePointTransport(std::string pCaFile, size_t pMaxBody,
                                                                    long pTimeoutMs) {
  return std::make_shared<TCurlSharePointTransport>(std::move(pCaFile), pMaxBody, pTimeoutMs);
}

TSharePointClock TSharePointClock::System(std::shared_ptr<ICancellationIndicator> pCancel) {
  TSharePointClock clock;
  // Returns false when the operation was cancelled and true when the full time went by. The steady
  // clock keeps changes of the system time from stretching or cutting the wait.
  clock.Wait = [pCancel](std::chrono::milliseconds pWait) {
    // Checks the token every 50 ms: a cancelled operation ends within that.
    const auto end = std::chrono::steady_clock::now() + pWait;
    while (std::chrono::steady_clock::now() < end) {
      if (pCancel && pCancel->IsCancellationRequested())
        return false;
      auto left = end - std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
    }
    // Asks once more, so a cancellation that came during the last slice of sleep is still
    // reported.
    return !(pCancel && pCancel->IsCancellationRequested());
  };
  // Gives a number from 0 to pBound - 1. A bound of 0 is handled apart, because pBound - 1 would
  // wrap to the largest uint32_t. The generator belongs to the thread, since several threads may
  // not share one without a lock.
  clock.Random = [](uint32_t pBound) {
    static thread_local std::mt19937 generator{std::random_device{}()};
    return pBound == 0 ? 0u : std::uniform_int_distribution<uint32_t>(0, pBound - 1)(generator);
  };
  clock.IsMainThread = [] { return norvane::IsMainThread(); };
  clock.UnixNow = [] { return static_cast<int64_t>(std::time(nullptr)); };
  return clock;
}

// --- XML -----------------------------------------------------------------

bool TSharePointXml::Load(std::string_view pText, pugi::xml_document& pDocument, size_t pMaxSize) {
  // On failure the document is left empty, so a caller that ignores the result reads no data of an
  // earlier answer. load_buffer works on its own copy, so pText need not outlive the call.
  pDocument.reset();
  if (pText.size() > pMaxSize)
    return false;
  // No parse_doctype: a DOCTYPE is skipped, its entities never defined, so
  // "&e;" stays text and nothing outside the answer is read.
  const unsigned options = pugi::parse_default & ~pugi::parse_doctype;
  pugi::xml_parse_result result = pDocument.load_buffer(pText.data(), pText.size(), options, pugi::encoding_utf8);
  if (!result || !pDocument.document_element()) {
    pDocument.reset();
    return false;
  }
  try {
    // pugixml does not resolve namespaces: its XPath compares the written prefixes. The names are
    // therefore rewritten here, before any query, whatever prefixes the server chose. Too deep a
    // nesting is reported as a failed load.
    CanonicalizeNames(pDocument.document_element(), {}, 0);
  } catch (const EConvertError& error) {
    DebugLog(error.what());
    pDocument.reset();
    return false;
  }
  return true;
}

std::string TSharePointXml::Text(const pugi::xml_node& pContext, const char* pXPath) {
  // Takes the first match and accepts paths that end in an element or in an attribute. No match
  // gives an empty text, the same as an empty element, so callers treat both as missing.
  pugi::xpath_node node = pContext.select_node(pXPath);
  if (!node)
    return {};
  if (node.attribute())
    return node.attribute().value();
  return node.node().text().as_string();
}

// --- Address rules ----------------------------------------------------------

TURL TSharePointRequestLayer::TrimBrowserURL(const TURL& pURL) {
  TURL url = pURL;
  // Reads from pURL and not from the copy, because the branches below clear the copy's parameters
  // before they ask for the folder.
  auto parameter = [&](std::string_view pName) { return PercentDecode(pURL.GetParameterValueByName(pName)); };
  if (url.Path.find("/AllItems.aspx") != std::string::npos) {
    url.Params.clear();
    RemoveSuffixNoCase(url.Path, "/Forms/AllItems.aspx");
    RemoveSuffixNoCase(url.Path, "/AllItems.aspx");
    std::string folder = parameter("id");
    if (folder.empty())
      folder = parameter("RootFolder");
    // The folder replaces the path only when it begins with the library's path.
    // "/sites/a/Docs/Forms/AllItems.aspx" with id "/sites/a/Docs/Sub" becomes "/sites/a/Docs/Sub";
    // with an id elsewhere it stays at "/sites/a/Docs".
    if (!folder.empty() && folder.compare(0, url.Path.size(), url.Path) == 0)
      url.Path = folder;
  } else if (url.Path.find("/onedrive.aspx") != std::string::npos) {
    url.Params.clear();
    RemoveSuffixNoCase(url.Path, "/onedrive.aspx");
    // "/_layouts/15" and the like: the site's layout pages, not a folder.
    for (size_t at = 0; (at = LowerCase(url.Path).find("/_layouts/", at)) != std::string::npos;) {
      // "/_layouts/" has 10 characters, so the two digits are at offsets 10 and 11 and 12
      // characters go: "/personal/u/_layouts/15" becomes "/personal/u". Without two digits the
      // search moves on by one, or it would find the same place forever.
      if (at + 12 <= url.Path.size() && std::isdigit(static_cast<unsigned char>(url.Path[at + 10])) &&
          std::isdigit(static_cast<unsigned char>(url.Path[at + 11])))
        url.Path.erase(at, 12);
      else
        ++at;
    }
    std::string folder = parameter("id");
    if (!folder.empty()) {
      if (folder.compare(0, url.Path.size(), url.Path) == 0)
        url.Path = folder;
    } else {
      url.Path = WithTrailingSlash(url.Path) + "Documents";
    }
  } else if (url.Path.rfind("/:f", 0) == 0) {
    url.Params.clear();
    // Removes "/:f" and then the marker after it, if known. "/:f:/r/sites/a/Docs" becomes
    // ":/r/sites/a/Docs" and then "/sites/a/Docs"; "/:f:/s/a/Docs" becomes ":/s/a/Docs" and then
    // "/sites/a/Docs". The order matters, since each test looks at what the one before it left.
    url.Path.erase(0, 3);
    if (url.Path.rfind(":/r/", 0) == 0)
      url.Path.erase(0, 3);
    if (url.Path.rfind(":/e/", 0) == 0)
      url.Path.erase(0, 3);
    if (url.Path.rfind(":/s/", 0) == 0)
      url.Path = "/sites/" + url.Path.substr(4);
    if (url.Path.rfind("/s/", 0) == 0)
      url.Path = "/sites/" + url.Path.substr(3);
  }
  return url;
}

std::string TSharePointRequestLayer::BuildObjectSelector(std::string_view pServerRelativePath, bool pIsFolder) {
  // Makes the part of an address that names a file or folder. "/Docs/a.txt" gives
  // GetFileByServerRelativeUrl('/Docs/a.txt'), while a path with % or # takes the
  // Path(decodedurl='...') form. The choice looks at the raw path, before the encoding adds
  // percent signs of its own.
  std::string selector = pIsFolder ? "GetFolderByServerRelative" : "GetFileByServerRelative";
  const bool special = pServerRelativePath.find_first_of("%#") != std::string_view::npos;
  selector += special ? "Path(decodedurl='" : "Url('";
  std::string doubled;
  for (char c : pServerRelativePath) {
    doubled += c;
    if (c == '\'')
      doubled += '\'';
  }
  std::string value = TURL::EncodePath(doubled, "&+");
  // The server path needs a leading slash and no closing one, so "Docs/" ends up as "/Docs". The
  // size test keeps the root "/" from becoming empty.
  if (value.empty() || value.front() != '/')
    value.insert(0, "/");
  if (value.size() > 1 && value.back() == '/')
    value.pop_back();
  return selector + value + "')";
}

std::string TSharePointRequestLayer::ToParameterAlias(std::string_view pUrl) {
  // Moves the path out of the address into a query parameter:
  // ".../GetFileByServerRelativeUrl('/Docs/a.txt')/$value" becomes
  // ".../GetFileByServerRelativeUrl(@v)/$value?@v='/Docs/a.txt'". This keeps a long path out of
  // the part of the address before the "?".
  static constexpr std::array<std::string_view, 4> cMarkers = {
      "GetFolderByServerRelativePath(decodedurl=", "GetFileByServerRelativePath(decodedurl=",
      "GetFolderByServerRelativeUrl(", "GetFileByServerRelativeUrl("};
  for (std::string_view marker : cMarkers) {
    size_t at = pUrl.find(marker);
    if (at == std::string_view::npos)
      continue;
    const size_t headEnd = at + marker.size();
    size_t open = pUrl.find('\'', headEnd);
    size_t close = open == std::string_view::npos ? open : pUrl.find('\'', open + 1);
    // Also makes a second call harmless: after the first one "@v" stands at headEnd instead of a
    // quote, and the address comes back unchanged.
    if (open != headEnd || close == std::string_view::npos)
      return std::string(pUrl); // No quoted argument: nothing to move.
    std::string value(pUrl.substr(headEnd, close + 1 - headEnd));
    std::string result(pUrl.substr(0, headEnd));
    result += "@v";
    result += pUrl.substr(close + 1);
    result += pUrl.find('?') != std::string_view::npos ? "&@v=" : "?@v=";
    result += value;
    return result;
  }
  return std::string(pUrl);
}

bool TSharePointRequestLayer::HasKnownErrorMarker(std::string_view pAnswer) {
  return std::any_of(cKnownErrorMarkers.begin(), cKnownErrorMarkers.end(),
                     [&](std::string_view pMarker) { return pAnswer.find(pMarker) != std::string_view::npos; });
}

// Returns the seconds to wait, or -1 when the value is missing or not understood, for which
// ExecuteRequest uses its own wait. "120" gives 120; a date gives its distance from pUnixNow, and
// 0 when it has passed.
int64_t ParseRetryAfter(std::string_view pValue, int64_t pUnixNow) {
  while (!pValue.empty() && std::isspace(static_cast<unsigned char>(pValue.front())))
    pValue.remove_prefix(1);
  while (!pValue.empty() && std::isspace(static_cast<unsigned char>(pValue.back())))
    pValue.remove_suffix(1);
  if (pValue.empty())
    return -1;
  if (std::all_of(pValue.begin(), pValue.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // More digits than any sensible wait: taken as the longest one.
    if (pValue.size() > 12)
      return INT64_MAX / 1000;
    return std::stoll(std::string(pValue));
  }
  // The HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
  std::tm time{};
  std::string text(pValue);
  const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &time);
  if (end == nullptr || *end != '\0')
    return -1;
  const int64_t at = static_cast<int64_t>(::timegm(&time));
  return std::max<int64_t>(0, at - pUnixNow);
}

// --- The request executor ------------------------------------------------------

TSharePointRequestLayer::TSharePointRequestLayer(std::shared_ptr<ISharePointTransport> pTransport,
                                                 TSharePointClock pClock, TSharePointLimits pLimits,
                                                 TTokenSource pTokens, TReauthenticate pReauthenticate)
    : fTransport(std::move(pTransport)), fClock(std::move(pClock)), fLimits(pLimits),
      fTokens(std::move(pTokens)), fReauthenticate(std::move(pReauthenticate)) {}

std::string TSharePointRequestLayer::XRequestDigest() const {
  std::lock_guard lock(fLock);
  return fXRequestDigest;
}

// Holds a request back while fThrottleDelay is set, and raises once the budget is used up.
// pPrevious is the failed answer of this same request; null means its first attempt, held back by
// what another request was told. pWaited counts the waits of one ExecuteRequest call.
void TSharePointRequestLayer::WaitBeforeRequest(int64_t& pWaited, const TSharePointResponse* pPrevious,
                                                const std::string& pPreviousText) {
  const int64_t delay = fThrottleDelay.load();
  if (delay == 0)
    return;
  const int64_t limit = fLimits.MaxThrottleWaitMinutes;
  const bool mainThread = fClock.IsMainThread && fClock.IsMainThread();
  // A negative limit means no end to throttled waits. With a limit of 5 the budget is 300000 ms: a
  // delay of 120000 gives waits of 120000, 120000 and 60000, if MaxSingleWaitMs allows them, and
  // then the last answer is raised. A limit of 0 gives up before any wait.
  const int64_t throttleBudget = limit >= 0 ? limit * 60000 : INT64_MAX;
  // With a limit set, the main thread does not wait for a throttling server at all, as it would
  // stand still for that time. Other failures may hold it for 20 seconds, against 300 elsewhere.
  const bool giveUpThrottled = limit >= 0 && (mainThread || pWaited >= throttleBudget);
  const int64_t otherBudget = mainThread ? 20000 : 300000;
  const bool giveUpOther = pWaited >= otherBudget;
  const bool throttledAnswer = pPrevious == nullptr || pPrevious->Status == 429 || pPrevious->Status == 503;
  if (pPrevious == nullptr && giveUpThrottled)
    RaiseHTTPStatusError(429, "Too Many Requests", pPreviousText);
  if (pPrevious != nullptr && ((throttledAnswer && giveUpThrottled) || (!throttledAnswer && giveUpOther)))
    RaiseHTTPStatusError(static_cast<int>(pPrevious->Status), pPrevious->StatusText, pPreviousText);
  // Never longer than what is left of the budget, nor than the longest single
  // wait: a server cannot park a worker for longer than the user allowed.
  const int64_t left = (throttledAnswer ? throttleBudget : otherBudget) - pWaited;
  const int64_t wait = std::max<int64_t>(1, std::min({delay, left, fLimits.MaxSingleWaitMs}));
  if (!fClock.Wait(std::chrono::milliseconds(wait)))
    throw EOSError("The operation was cancelled.", cCancelled);
  pWaited += wait;
}

TSharePointResponse TSharePointRequestLayer::SendOnce(const TSharePointRequest& pRequest) {
  // Adds the address to the message of a failed transfer, without its credentials, and keeps the
  // error code, which callers test. Code 12152 passes unchanged, because ExecuteRequest repeats it
  // and adds the address itself when it gives up.
  try {
    return fTransport->Send(pRequest);
  } catch (const EOSError& error) {
    // 12152: an answer the client could not read; repeated below.
    if (error.ErrorCode() == 12152)
      throw;
    throw EOSError(fmt::format("{} - Request: {}", error.what(), TURL::StripCredentials(pRequest.Url)),
                   error.ErrorCode());
  }
}

namespace {

std::string Base64(std::string_view pBytes) {
  static constexpr char cAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < pBytes.size(); i += 3) {
    // The casts to uint8_t matter: a negative char would be widened with set bits and spoil the
    // group. Three bytes make four characters, and missing bytes become "=": "a:" gives the group
    // 0x613A00, with the indexes 24, 19 and 40, so "YTo=".
    uint32_t group = static_cast<uint8_t>(pBytes[i]) << 16;
    if (i + 1 < pBytes.size())
      group |= static_cast<uint8_t>(pBytes[i + 1]) << 8;
    if (i + 2 < pBytes.size())
      group |= static_cast<uint8_t>(pBytes[i + 2]);
    out += cAlphabet[(group >> 18) & 63];
    out += cAlphabet[(group >> 12) & 63];
    out += i + 1 < pBytes.size() ? cAlphabet[(group >> 6) & 63] : '=';
    out += i + 2 < pBytes.size() ? cAlphabet[group & 63] : '=';
  }
  return out;
}

} // namespace

void TSharePointRequestLayer::SetBasicCredentials(const std::string& pUserName, const std::string& pPassword) {
  // An empty user name removes the Basic sign-in. The value is used only when there is neither a
  // token nor an HTTP sign-in.
  std::lock_guard lock(fLock);
  fBasicAuthorization = pUserName.empty() ? std::string() : "Basic " + Base64(pUserName + ":" + pPassword);
}

void TSharePointRequestLayer::SetHttpSignIn(std::shared_ptr<const TSharePointHttpSignIn> pSignIn) {
  // Takes precedence over the Basic credentials, but not over a token; null removes it. Requests
  // copy the shared pointer, so one that is under way keeps its sign-in when it is replaced here.
  std::lock_guard lock(fLock);
  fHttpSignIn = std::move(pSignIn);
}

void TSharePointRequestLayer::SetCookies(const std::vector<std::pair<std::string, std::string>>& pCookies) {
  // Joins the pairs as the Cookie header wants them, "a=1; b=2". The text replaces the earlier
  // one, so an empty list means that no cookies are sent.
  std::string header;
  for (const auto& [name, value] : pCookies)
    header += (header.empty() ? "" : "; ") + name + "=" + value;
  std::lock_guard lock(fLock);
  fCookies = std::move(header);
}

// Sends one request until it gets an answer that need not be repeated, which may still be an error
// such as 404. pRequest is a copy on purpose: the headers added here do not reach the caller's
// request, so a second call with it starts afresh and picks up a new token, cookies and digest.
TSharePointResponse TSharePointRequestLayer::ExecuteRequest(TSharePointRequest pRequest) {
  // The order of preference is token, HTTP sign-in, Basic. These headers are set once for the
  // call, so all its repetitions send the same ones.
  const std::string token = fTokens ? fTokens() : std::string();
  if (!token.empty()) {
    pRequest.Headers.push_back("Authorization: Bearer " + token);
  } else {
    std::lock_guard lock(fLock);
    if (fHttpSignIn)
      pRequest.HttpSignIn = fHttpSignIn;
    else if (!fBasicAuthorization.empty())
      pRequest.Headers.push_back("Authorization: " + fBasicAuthorization);
  }
  {
    std::lock_guard lock(fLock);
    if (!fCookies.empty())
      pRequest.Headers.push_back("Cookie: " + fCookies);
  }
  const std::string digest = XRequestDigest();
  if (!digest.empty())
    pRequest.Headers.push_back("X-RequestDigest: " + digest);

  int64_t waited = 0;
  std::optional<TSharePointResponse> previous;
  std::string previousText;
  for (;;) {
    WaitBeforeRequest(waited, previous ? &*previous : nullptr, previousText);
    // Runs before each attempt: what an earlier one has already consumed or written must start
    // from the beginning again.
    if (pRequest.Rewind)
      pRequest.Rewind();
    TSharePointResponse response;
    try {
      response = SendOnce(pRequest);
    } catch (const EOSError& error) {
      if (error.ErrorCode() != 12152)
        throw;
      // Repeated within the budget; without a limit only as long as other
      // failures are, so that a broken server does not hold a worker forever.
      const int64_t limit = fLimits.MaxThrottleWaitMinutes;
      const int64_t budget = limit >= 0 ? limit * 60000 : 300000;
      if (waited >= budget)
        throw EOSError(fmt::format("{} - Request: {}", error.what(), TURL::StripCredentials(pRequest.Url)),
                       error.ErrorCode());
      // Waits 900 to 1099 ms; the random part keeps workers that failed together from asking again
      // at the same moment. This wait concerns only this request, so the shared fThrottleDelay
      // stays as it is.
      const int64_t wait = 900 + (fClock.Random ? fClock.Random(200) : 0);
      if (!fClock.Wait(std::chrono::milliseconds(wait)))
        throw EOSError("The operation was cancelled.", cCancelled);
      waited += wait;
      continue;
    }
    const long status = response.Status;
    if (status == 429 || status == 503) {
      // "Retry-After: 30" gives 30000 ms, 0 is raised to 1000, and a missing or unreadable value
      // gives 120000. The seconds are capped before the multiplication, which could overflow
      // otherwise.
      int64_t seconds = ParseRetryAfter(response.Header("retry-after"), fClock.UnixNow ? fClock.UnixNow() : 0);
      // At least a second: a server that answers "Retry-After: 0" again and
      // again would otherwise be asked in a tight loop whose waits never
      // reach the budget.
      const int64_t asked = std::max<int64_t>(
          seconds >= 0 ? std::min<int64_t>(seconds, INT64_MAX / 1000) * 1000 : 120000, cMinThrottleWaitMs);
      // Only ever raises the shared delay: if another thread has stored a longer one meanwhile,
      // the exchange fails, current is read again and the loop ends. A plain store could shorten a
      // wait the server asked for.
      int64_t current = fThrottleDelay.load();
      while (current < asked && !fThrottleDelay.compare_exchange_weak(current, asked)) {
      }
      TWindowsEventLog::LogError(
          fmt::format("{} Retry-After value is set to {} seconds.", cThrottledRequestText, fThrottleDelay.load() / 1000),
          4);
      // Copied before the move, which may leave response without its text. Both serve
      // WaitBeforeRequest, which raises them when the budget is used up.
      previousText = response.StatusText;
      previous = std::move(response);
      continue;
    }
    if ((status == 400 || status == 500) && pRequest.RepeatServerErrors) {
      const std::string line =
          fmt::format("A request failed with ResponseCode {}. Request was: \"{}\". ResponseText: \"{}\" + Result: \"{}",
                      status, TURL::StripCredentials(pRequest.Url), response.StatusText, response.Body);
      if (HasKnownErrorMarker(response.Body)) {
        DebugLog("Skip without retry for known error: " + line);
        return response;
      }
      DebugLog("Retry for error: " + line);
      // Other failures ask for one second at least and keep a longer delay that is already set.
      // With a delay of 1000 ms the main thread waits 20 times, so up to 21 requests are sent
      // before the error is raised.
      int64_t current = fThrottleDelay.load();
      while (current < 1000 && !fThrottleDelay.compare_exchange_weak(current, 1000)) {
      }
      previousText = response.Body;
      previous = std::move(response);
      continue;
    }
    // An answer that is neither throttled nor repeated ends the waiting for every request of this
    // layer.
    fThrottleDelay.store(0);
    return response;
  }
}

void TSharePointRequestLayer::RaiseForAnswer(const TSharePointResponse& pResponse) {
  RaiseHTTPStatusError(static_cast<int>(pResponse.Status), pResponse.StatusText, pResponse.Body);
}

std::string TSharePointRequestLayer::SendChecked(TSharePointRequest pRequest) {
  // Sends a request, raises for an error status and returns the body. On code 1244 it signs in
  // once and repeats once; a second refusal goes to the caller, so a login that never works cannot
  // loop.
  pRequest.Url = ToParameterAlias(pRequest.Url);
  try {
    TSharePointResponse response = ExecuteRequest(pRequest);
    RaiseForAnswer(response);
    return std::move(response.Body);
  } catch (const EOSError& error) {
    if (error.ErrorCode() != cNotAuthenticated || !fReauthenticate)
      throw;
    bool signedIn = false;
    {
      // Lets one thread at a time sign in, so that several refused requests do not run
      // fReauthenticate at once.
      std::lock_guard lock(fReauthLock);
      try {
        signedIn = fReauthenticate();
      } catch (const EOSError& reauthError) {
        // Only logged: the "throw" below then passes on the first error, the refusal of the
        // request, which tells the caller more than the failed sign-in.
        DebugLog(std::string("The new sign-in failed: ") + reauthError.what());
      }
    }
    if (!signedIn)
      throw;
    // pRequest still has no credentials in it, so ExecuteRequest asks fTokens again and sends what
    // the new sign-in has brought.
    TSharePointResponse response = ExecuteRequest(pRequest);
    RaiseForAnswer(response);
    return std::move(response.Body);
  }
}

std::string TSharePointRequestLayer::GetText(const std::string& pUrl) {
  TSharePointRequest request;
  request.Url = pUrl;
  return SendChecked(std::move(request));
}

std::string TSharePointRequestLayer::PostText(const std::string& pUrl, std::string pBody,
                                              std::vector<std::string> pHeaders) {
  TSharePointRequest request;
  request.Url = pUrl;
  request.Post = true;
  request.Body = std::move(pBody);
  request.Headers = std::move(pHeaders);
  return SendChecked(std::move(request));
}

std::string TSharePointRequestLayer::GetWebFullURL(const TURL& pURL) {
  // Finds the web that pURL lies in. Only the last question and its answer are kept, which suits
  // many calls for the same address; another address replaces them.
  const std::string key = pURL.AsUrl();
  {
    // The lock is released before the request, since ExecuteRequest takes fLock itself. Two
    // threads may therefore both ask for the same address; the later answer is kept.
    std::lock_guard lock(fLock);
    if (!fLastWebFullURLQuery.empty() && key == fLastWebFullURLQuery)
      return fLastWebFullURLResult;
  }
  const std::string answer = PostText(WithTrailingSlash(key) + "_api/contextinfo");
  pugi::xml_document document;
  if (!TSharePointXml::Load(answer, document))
    throw EOSError(fmt::format("The directory name is invalid: {}", key), cInvalidFolderName);
  const std::string web = TSharePointXml::Text(document, "//d:WebFullUrl");
  if (web.empty())
    throw EOSError("Failed to query the WebFullURL for: " + key, 1);
  // The web URL names where every later request of this site goes: one on
  // another host would carry the token there.
  if (Origin(web) != Origin(key))
    throw EOSError(fmt::format("The site answered a web address on another host: {}", TURL::StripCredentials(web)), 1);
  // The address, the result and the digest are replaced under one lock, and only after all checks,
  // so a failed query leaves the earlier values as they were.
  std::lock_guard lock(fLock);
  fLastWebFullURLQuery = key;
  fLastWebFullURLResult = web;
  fXRequestDigest = TSharePointXml::Text(document, "//d:FormDigestValue");
  return web;
}

void TSharePointRequestLayer::ReadPagedFeed(const std::string& pFirstUrl, const std::string& pXmlBase,
                                            pugi::xml_document& pResult) {
  // Joins the entries of all pages under one feed element. A page that does not parse ends the
  // reading with the entries gathered so far, while an error raised by GetText goes to the caller
  // and leaves pResult partly filled.
  pResult.reset();
  pugi::xml_node feed = pResult.append_child("feed");
  feed.append_attribute("xml:base") = pXmlBase.c_str();
  const std::string origin = Origin(pFirstUrl);
  std::set<std::string> fetched;
  std::string next = pFirstUrl;
  for (int page = 0; !next.empty(); ++page) {
    if (page >= fLimits.MaxPages) {
      DebugLog(fmt::format("Paged read stopped after {} pages: {}", page, TURL::StripCredentials(pFirstUrl)));
      break;
    }
    // A server whose next link leads back to an earlier page would otherwise keep the loop going,
    // and its entries would be copied again, until MaxPages.
    if (!fetched.insert(next).second) {
      DebugLog("Paged read stopped at a page read before: " + TURL::StripCredentials(next));
      break;
    }
    pugi::xml_document document;
    if (!TSharePointXml::Load(GetText(next), document))
      break;
    // The entries are copied because document ends with this round. Their names are canonical
    // already, so the joined feed answers the same queries as a single page.
    for (pugi::xpath_node entry : document.select_nodes("/*/default:entry"))
      feed.append_copy(entry.node());
    std::string link = TSharePointXml::Text(document, "//default:link[@rel=\"next\"]/@href");
    // The token goes along with each page, so a link to another origin is dropped; the reading
    // then ends with what it has.
    if (!link.empty() && Origin(link) != origin) {
      DebugLog("A next link to another host was not followed: " + TURL::StripCredentials(link));
      link.clear();
    }
    next = std::move(link);
  }
}

void TSharePointRequestLayer::CreateFolder(const std::string& pWebUrl, const std::string& pParentServerRelativePath,
                                           const std::string& pName) {
  // Checked before the name is joined to the parent path. With the parent "/sites/a/Docs" and the
  // name "New" the server is asked for "/sites/a/Docs/New".
  CheckNewName(pName);
  nlohmann::json body = {{"__metadata", {{"type", "SP.Folder"}}},
                         {"ServerRelativeUrl", WithTrailingSlash(pParentServerRelativePath) + pName}};
  // ensure_ascii: every character outside ASCII travels as a \u escape.
  PostText(ApiBase(pWebUrl) + "folders", body.dump(-1, ' ', true),
           {"Content-Type: application/json;odata=verbose"});
}

void TSharePointRequestLayer::CreateFolderPath(const std::string& pWebUrl, const std::string& pServerRelativePath,
                                               int pDepth) {
  std::string path = pServerRelativePath;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  const size_t slash = path.rfind('/');
  // The closing slashes are gone by now. A path of a single part, such as "/Docs", has no parent
  // to create it in and is refused, which also ends the recursion at the top; pDepth bounds it for
  // very long paths.
  if (slash == std::string::npos || slash == 0 || pDepth > 64)
    throw EOSError(fmt::format("The folder cannot be created: {}", pServerRelativePath), 3);
  const std::string parent = path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  try {
    CreateFolder(pWebUrl, parent, name);
  } catch (const EOSError& error) {
    // Tries the folder itself first and turns to the parent only on code 2, taken as a missing
    // parent. For "/sites/a/X/Y" with X missing, Y fails, X is made by the recursive call, and Y
    // is tried once more. Other errors end the whole attempt.
    if (error.ErrorCode() != 2)
      throw;
    CreateFolderPath(pWebUrl, parent, pDepth + 1);
    CreateFolder(pWebUrl, parent, name);
  }
}

void TSharePointRequestLayer::CheckNewName(std::string_view pName) {
  // A name is joined into a server path: a separator or a dot name would put
  // the item somewhere else on the site.
  static constexpr std::string_view cForbidden = "/\\\"*:<>?|";
  if (pName.empty() || pName == "." || pName == ".." ||
      pName.find_first_of(cForbidden) != std::string_view::npos ||
      std::any_of(pName.begin(), pName.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
    throw EOSError(fmt::format("The name is not valid on the server: \"{}\"", pName), 123);
}

void TSharePointRequestLayer::UploadStream(const std::string& pWebUrl, const std::string& pFolderServerRelativePath,
                                           const std::string& pFileName, uint64_t pSize,
                                           const TSharePointReadFunction& pRead, bool pOverwrite) {
  const std::string base = ApiBase(pWebUrl);
  DebugLog(fmt::format("Uploading stream to \"{}\", Filename: \"{}\", Size: {}", pFolderServerRelativePath,
                       pFileName, pSize));
  // The upload begins with an empty stub made with overwrite=false. That reserves the name and
  // shows whether a file is there already, before any content is sent; the content then goes to
  // the file itself.
  const std::string stubUrl = base + BuildObjectSelector(pFolderServerRelativePath, true) +
                              "/Files/AddStubUsingPath(decodedurl='" + EncodedName(pFileName) + "',overwrite=false)";
  TSharePointRequest stub;
  stub.Url = ToParameterAlias(stubUrl);
  stub.Post = true;
  TSharePointResponse answer = ExecuteRequest(stub);
  if (answer.Status == 404) {
    // The folder is missing: made with its missing parents, then the stub again.
    CreateFolderPath(pWebUrl, pFolderServerRelativePath);
    answer = ExecuteRequest(stub);
  }
  // The status alone does not tell, as other faults give 400 too; the marker decides. With
  // pOverwrite this answer counts as success and the upload goes on to replace the content.
  const bool exists = answer.Status == 400 && answer.Body.find(cFileExistsMarker) != std::string::npos;
  // The engine settles collisions: a file that is there is only replaced
  // when the caller asked for it.
  if (exists && !pOverwrite)
    throw EOSError(fmt::format("The file exists already: {}/{}", pFolderServerRelativePath, pFileName), cFileExists);
  if (answer.Status >= 400 && !exists) {
    // Puts the server's own message in place of the raw XML, and reports it as 400 whatever the
    // status was. If the XML cannot be read, the message is empty apart from the hint about
    // blanks.
    if ((answer.Status == 401 || answer.Status == 500) && answer.Body.find("<m:error") != std::string::npos) {
      pugi::xml_document document;
      std::string message;
      if (TSharePointXml::Load(answer.Body, document))
        message = TSharePointXml::Text(document, "//m:message");
      if (answer.Body.find(cBlankNameMarker) != std::string::npos)
        message += ". The filename may also not start or end with a blank character, like a space.";
      RaiseHTTPStatusError(400, message);
    }
    RaiseForAnswer(answer);
  }
  const std::string fileSelector =
      base + BuildObjectSelector(WithTrailingSlash(pFolderServerRelativePath) + pFileName, false);
  uint64_t sent = 0;
  auto check = [&](const TSharePointResponse& pResponse) {
    if (pResponse.Status >= 400) {
      DebugLog(fmt::format("Upload failed with code {}: {}", pResponse.Status, pResponse.StatusText));
      RaiseForAnswer(pResponse);
    }
  };
  // Small files go in one request from memory. X-HTTP-Method turns the POST into a PUT.
  if (pSize < cChunkedUploadFrom) {
    TSharePointRequest put;
    put.Url = ToParameterAlias(fileSelector + "/$value");
    put.Post = true;
    put.Headers.push_back("X-HTTP-Method: PUT");
    put.Body.resize(static_cast<size_t>(pSize));
    sent = ReadFull(pRead, put.Body.data(), put.Body.size());
    char extra = 0;
    // Reads one byte beyond the announced size, since only that shows that the source has grown.
    // Fewer bytes than pSize mean it has shrunk. Both are found before the request is sent.
    if (sent != pSize || ReadFull(pRead, &extra, 1) != 0)
      throw EOSError(fmt::format("The file changed its size while it was read: {}", pFileName));
    check(ExecuteRequest(put));
    return;
  }
  const std::string id = NewUploadId();
  std::string chunk(cChunkSize, '\0');
  // Every chunk goes through the shared buffer, so it must be sent before the next read.
  // ExecuteRequest may repeat it, as the request has its own copy of the bytes.
  auto sendChunk = [&](const std::string& pOperation, size_t pBytes) {
    TSharePointRequest request;
    request.Url = ToParameterAlias(fileSelector + "/" + pOperation);
    request.Post = true;
    request.Body.assign(chunk.data(), pBytes);
    TSharePointResponse response = ExecuteRequest(request);
    check(response);
    return response;
  };
  try {
    size_t bytes = ReadFull(pRead, chunk.data(), chunk.size());
    DebugLog(fmt::format("Uploading first chunk. Size: {}", bytes));
    int64_t offset = UploadedOffset(sendChunk("startupload(uploadId=guid'" + id + "')", bytes).Body);
    sent = bytes;
    for (;;) {
      bytes = ReadFull(pRead, chunk.data(), chunk.size());
      // A chunk that is not full is the last one and is kept for finishupload. Two and a half
      // chunks give start, continue and finish with half a chunk; exactly two give start, continue
      // and a finish with 0 bytes.
      if (bytes < chunk.size())
        break;
      DebugLog(fmt::format("Uploading next chunk. Size: {}", bytes));
      offset = UploadedOffset(
          sendChunk(fmt::format("continueupload(uploadId=guid'{}',fileOffset={})", id, offset), bytes).Body);
      sent += bytes;
    }
    sent += bytes;
    // Checked before finishupload, so a source that changed while it was read is cancelled below
    // and not completed as the new content.
    if (sent != pSize)
      throw EOSError(fmt::format("The file changed its size while it was read: {}", pFileName));
    DebugLog(fmt::format("Uploading final chunk. Size: {}", bytes));
    sendChunk(fmt::format("finishupload(uploadId=guid'{}',fileOffset={})", id, offset), bytes);
  } catch (const Exception&) {
    // Tells the server to drop the chunks received so far. A failure of the cancelling itself is
    // only logged, so that the "throw" below passes on the error that stopped the upload.
    TSharePointRequest cancel;
    cancel.Url = ToParameterAlias(fileSelector + "/cancelupload(uploadId=guid'" + id + "')");
    cancel.Post = true;
    try {
      ExecuteRequest(cancel);
    } catch (const Exception& error) {
      DebugLog(std::string("Cancelling the chunked upload failed: ") + error.what());
    }
    throw;
  }
}

} // namespace norvane
