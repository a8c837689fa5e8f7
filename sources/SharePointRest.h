// The request layer of the SharePoint source: the address rules (browser
// addresses, object selectors, the parameter-alias form), the request
// executor with the server's throttling and retry rules, the web address and
// form digest of a site from "_api/contextinfo", paged reads that never leave
// the site's host, the chunked upload of large files, and the loading of the
// OData Atom answers that every reader queries with XPath.
//
// Every request of the SharePoint enumerators, storage operations and
// metadata supplier passes through one TSharePointRequestLayer per storage
// service; its throttle delay is shared by all threads that use it.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "services/NetUrl.h"

#include <pugixml.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane {

namespace detail {
class TKerberosCredentials;
}

/// The schemes of HTTP authentication an on-premises host may take, in the
/// order they are tried: Kerberos never shows the password to the host,
/// NTLM only a proof of it, Basic the password itself (over TLS).
enum class TSharePointHttpScheme : uint8_t { Negotiate, Ntlm, Basic };

/// The scheme's name in the WWW-Authenticate field ("Negotiate", "NTLM",
/// "Basic").
std::string_view SharePointHttpSchemeName(TSharePointHttpScheme pScheme);

/// The sign-in that the transport answers a host's challenges with, where
/// the handshake takes more than one request (NTLM, Negotiate).
struct TSharePointHttpSignIn {
  TSharePointHttpScheme Scheme = TSharePointHttpScheme::Negotiate;
  /// NTLM's user ("DOMAIN\user" or "user@domain") and password; never
  /// written to a log line.
  std::string UserName;
  std::string Password;
  /// Negotiate's tickets, got with the typed password; null: the user's own
  /// ticket cache.
  std::shared_ptr<detail::TKerberosCredentials> Kerberos;
};

/// The kind of objects a query lists, and the state of an enumerator.
enum class TSharepointEnumerationType : uint8_t {
  Initializing = 0,
  Folders = 1,
  FoldersFromList = 2,
  Files = 3,
  FilesNoList = 4,
  FilesFromList = 5,
  Webs = 6,
  WebFailure = 7,
  Invalid = 8,
  Versions = 9,
  SiteCollection = 10,
};

/// The display text (used in URLs and logs); empty for SiteCollection.
/// Raises EUnknownEnumException for a value outside the enumeration.
std::string_view SharepointEnumerationTypeText(TSharepointEnumerationType pType);

/// One request as the layer sends it. POST sends Body (possibly empty).
struct TSharePointRequest {
  std::string Url;
  bool Post = false;
  std::string Body;
  /// Further header lines ("Name: value"). Never written to a log line.
  std::vector<std::string> Headers;
  /// When set, the body of an answer below 400 goes here instead of into
  /// the response (false stops the transfer); Rewind is called before each
  /// repeat of the request, so that a repeated answer starts afresh.
  std::function<bool(std::string_view pBytes)> Sink;
  std::function<void()> Rewind;
  /// SharePoint's REST answers 400 and 500 for passing faults and is asked
  /// again; services whose 400 is final (Graph) clear this.
  bool RepeatServerErrors = true;
  /// False: a redirect is answered as it came (the sign-in form sets its
  /// cookies on the redirect itself).
  bool FollowRedirects = true;
  /// NTLM or Negotiate, answered by the transport; null: none (Basic and
  /// bearer sign-ins are lines of Headers).
  std::shared_ptr<const TSharePointHttpSignIn> HttpSignIn;
};

/// One answer.
struct TSharePointResponse {
  long Status = 0;
  std::string StatusText;
  std::string Body;
  /// Header fields, names in lower case, in the order received.
  std::vector<std::pair<std::string, std::string>> Headers;

  /// The first value of the (lower-case) field; empty when there is none.
  std::string Header(std::string_view pLowerCaseName) const;
};

/// How requests reach the server: libcurl in the program, a double in tests.
/// Implementations are thread-safe.
class ISharePointTransport {
public:
  virtual ~ISharePointTransport() = default;
  /// One exchange. Raises EOSError with the transport's code (12002 time-out,
  /// 12007 name not resolved, 12029 cannot connect, 12045 untrusted
  /// certificate, 12152 invalid answer, ...) when no answer came.
  virtual TSharePointResponse Send(const TSharePointRequest& pRequest) = 0;
};

/// The transport over the program's libcurl transfer: certificates always
/// checked (pCaFile replaces the system's bundle, for tests), a redirect
/// followed only to the same scheme, host and port, and answers of at most
/// pMaxBody bytes. pTimeoutMs > 0 bounds the connection and a stalled
/// answer (the probes of start addresses use 5000).
std::shared_ptr<ISharePointTransport> CreateCurlSharePointTransport(std::string pCaFile = {},
                                                                    size_t pMaxBody = 256u << 20,
                                                                    long pTimeoutMs = 0);

/// The waits of the throttling rules; a fake in tests.
struct TSharePointClock {
  /// Waits pWait, or less when cancelled; false when cancelled.
  std::function<bool(std::chrono::milliseconds pWait)> Wait;
  /// A number in [0, pBound).
  std::function<uint32_t(uint32_t pBound)> Random;
  /// Whether the calling thread is the user interface's (which never waits
  /// long for a throttled server).
  std::function<bool()> IsMainThread;
  /// Seconds since 1970 (UTC), for a Retry-After given as a date.
  std::function<int64_t()> UnixNow;

  /// Real waits on pCancel, std::random_device, the dispatcher's main-thread
  /// test, the system clock.
  static TSharePointClock System(std::shared_ptr<ICancellationIndicator> pCancel = {});
};

/// The settings the executor obeys.
struct TSharePointLimits {
  /// The settings' MaxThrottleWaitTime: minutes of throttling a request may
  /// wait in all; negative: no limit.
  int32_t MaxThrottleWaitMinutes = 10;
  /// No single wait is longer than this, whatever the server asks.
  int64_t MaxSingleWaitMs = 600000;
  /// Pages of one paged read.
  int MaxPages = 2000;
};

/// Loads OData Atom/XML answers. Document type declarations are skipped and
/// no entity other than XML's own is expanded, so an answer can neither read
/// local files nor blow up in memory. Element and attribute names are
/// rewritten to fixed prefixes by their namespace ("default:" Atom, "d:"
/// OData data, "m:" OData metadata, "georss:", "gml:"), whatever prefixes the
/// server chose, so that XPaths written with those prefixes select them.
class TSharePointXml {
public:
  TSharePointXml() = delete;
  /// False (and an empty document) for text that is no well-formed XML or is
  /// larger than pMaxSize bytes.
  static bool Load(std::string_view pText, pugi::xml_document& pDocument,
                   size_t pMaxSize = 256u << 20);
  /// The text of the first node under pContext matching pXPath; empty when
  /// none matches. Raises pugi::xpath_exception for a malformed XPath.
  static std::string Text(const pugi::xml_node& pContext, const char* pXPath);
};

/// Receives the bytes of an upload in order; answers how many it read (less
/// than asked only at the end). May raise.
using TSharePointReadFunction = std::function<size_t(char* pBuffer, size_t pSize)>;

/// The REST request layer of one SharePoint storage service. Thread-safe:
/// enumerators, search workers and file operations use one layer at once.
class TSharePointRequestLayer {
public:
  /// The current bearer token, or empty for none; may sign in again or
  /// refresh. Raises EOSError 1244 when there is no sign-in.
  using TTokenSource = std::function<std::string()>;
  /// One silent new sign-in after a not-authenticated answer; false when it
  /// failed.
  using TReauthenticate = std::function<bool()>;

  TSharePointRequestLayer(std::shared_ptr<ISharePointTransport> pTransport, TSharePointClock pClock,
                          TSharePointLimits pLimits, TTokenSource pTokens,
                          TReauthenticate pReauthenticate = {});

  /// The address of the folder or library behind an address copied from a
  /// browser (a library view, a personal-site view, a sharing link).
  static TURL TrimBrowserURL(const TURL& pURL);
  /// "GetFolderByServerRelativeUrl('…')" or, for paths with "%" or "#",
  /// "…Path(decodedurl='…')"; quotes doubled, the path percent-encoded.
  static std::string BuildObjectSelector(std::string_view pServerRelativePath, bool pIsFolder);
  /// Moves the selector's argument into the query parameter "@v"; a URL
  /// without a selector is returned unchanged.
  static std::string ToParameterAlias(std::string_view pUrl);
  /// Whether the answer holds one of the server's known, final errors that
  /// are never repeated.
  static bool HasKnownErrorMarker(std::string_view pAnswer);

  /// Sends the request with the throttling and retry rules and answers the
  /// final response; raises for HTTP statuses only where the rules give up
  /// (RaiseHTTPStatusError), EOSError for transport failures (message +
  /// " - Request: " + URL) and EOSError 1223 when cancelled during a wait.
  /// The bearer token and the form digest are added here.
  TSharePointResponse ExecuteRequest(TSharePointRequest pRequest);
  /// ToParameterAlias, ExecuteRequest, RaiseHTTPStatusError with the body;
  /// one silent new sign-in and one repeat after a 1244. The answer's body.
  std::string GetText(const std::string& pUrl);
  std::string PostText(const std::string& pUrl, std::string pBody = {},
                       std::vector<std::string> pHeaders = {});

  /// The absolute URL of the web (site or subsite) holding pURL, from
  /// "_api/contextinfo"; the answer's form digest becomes the one sent with
  /// later requests. The last query is cached. Raises EOSError "Failed to
  /// query the WebFullURL for: " + URL without a web URL in the answer, and
  /// EOSError 267 for an answer that is no XML.
  std::string GetWebFullURL(const TURL& pURL);
  /// HTTP authentication of an on-premises host: every request without a
  /// bearer token carries these credentials. An empty user name clears them.
  /// The caller sends them over TLS only.
  void SetBasicCredentials(const std::string& pUserName, const std::string& pPassword);
  /// NTLM or Negotiate for every request without a bearer token, in place of
  /// the Basic credentials; null clears it.
  void SetHttpSignIn(std::shared_ptr<const TSharePointHttpSignIn> pSignIn);
  /// The sign-in cookies of a cloud tenant host (name, value), sent with
  /// every later request of the layer; empty clears them.
  void SetCookies(const std::vector<std::pair<std::string, std::string>>& pCookies);
  /// The form digest of the site asked last.
  std::string XRequestDigest() const;
  /// The wait before the next request, in milliseconds.
  int64_t ThrottleDelay() const { return fThrottleDelay.load(); }

  /// Reads a paged feed from pFirstUrl: each page's "/*/default:entry" nodes
  /// appended to one "feed" element (xml:base pXmlBase) in pResult. Next
  /// links are followed only to the same scheme and host, at most MaxPages
  /// pages, and never to a page already read.
  void ReadPagedFeed(const std::string& pFirstUrl, const std::string& pXmlBase,
                     pugi::xml_document& pResult);

  /// Uploads pSize bytes from pRead as pFileName into the folder
  /// pFolderServerRelativePath of the web pWebUrl: a stub first (an existing
  /// file of the name raises EOSError 80 "exists" unless pOverwrite), then
  /// one PUT, or for 250 MiB and more the chunked upload in 8 MiB chunks,
  /// each chunk read until full or at the end. Raises when the bytes read
  /// differ from pSize; a failed chunked upload is cancelled on the server.
  void UploadStream(const std::string& pWebUrl, const std::string& pFolderServerRelativePath,
                    const std::string& pFileName, uint64_t pSize, const TSharePointReadFunction& pRead,
                    bool pOverwrite);

  /// Makes the folder pName in pParentServerRelativePath of the web.
  /// Raises EOSError 123 for a name that would leave the folder ("", ".",
  /// "..", separators, characters SharePoint refuses) before any request.
  void CreateFolder(const std::string& pWebUrl, const std::string& pParentServerRelativePath,
                    const std::string& pName);
  /// Makes the folder and its missing parents, from the top down.
  void CreateFolderPath(const std::string& pWebUrl, const std::string& pServerRelativePath, int pDepth = 0);
  /// Raises EOSError 123 for a new name that SharePoint cannot take as one
  /// path segment.
  static void CheckNewName(std::string_view pName);

  /// Size of one chunk of a chunked upload, and the size from which uploads
  /// go in chunks.
  static constexpr size_t cChunkSize = 8388608;
  static constexpr uint64_t cChunkedUploadFrom = 262144000;

private:
  TSharePointResponse SendOnce(const TSharePointRequest& pRequest);
  std::string SendChecked(TSharePointRequest pRequest);
  /// Waits the throttle delay, bounded by what is left of the budget.
  void WaitBeforeRequest(int64_t& pWaited, const TSharePointResponse* pPrevious,
                         const std::string& pPreviousText);
  void RaiseForAnswer(const TSharePointResponse& pResponse);

  std::shared_ptr<ISharePointTransport> fTransport;
  TSharePointClock fClock;
  TSharePointLimits fLimits;
  TTokenSource fTokens;
  TReauthenticate fReauthenticate;
  std::atomic<int64_t> fThrottleDelay{0};

  mutable std::mutex fLock;
  std::string fXRequestDigest;        // Guarded by fLock.
  std::string fLastWebFullURLQuery;   // Guarded by fLock.
  std::string fLastWebFullURLResult;  // Guarded by fLock.
  std::string fBasicAuthorization;    // Guarded by fLock.
  std::shared_ptr<const TSharePointHttpSignIn> fHttpSignIn; // Guarded by fLock.
  std::string fCookies;               // Guarded by fLock.
  std::mutex fReauthLock;             // Serialises the silent new sign-in.
};

/// Seconds of a Retry-After value: a number of seconds, or an HTTP date
/// (answered as the seconds from pUnixNow, 0 when past); -1 when unusable.
int64_t ParseRetryAfter(std::string_view pValue, int64_t pUnixNow);

} // namespace norvane
