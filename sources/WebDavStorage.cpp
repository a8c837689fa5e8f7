// The requests of WebDAV servers (over the network module's libcurl) and the
// folder walk of the index.
#include "sources/WebDavStorage.h"

#include "foundation/DateUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "model/HierarchicalInterfaces.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "services/Curl.h"
#include "services/NetHTTP.h"
#include "settings/CredentialStore.h"
#include "sources/detail/CredentialSaving.h"
#include "sources/detail/RemoteTransfers.h"
#include "services/Progress.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

namespace {

constexpr std::string_view cCaller = "WebDAV";

/// The properties a listing asks for; servers answer the others with 404.
constexpr std::string_view cPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop>"
    "<D:resourcetype/><D:getcontentlength/><D:getlastmodified/><D:creationdate/>"
    "</D:prop></D:propfind>";

// Guards the map of services, one for each origin. The map shares ownership, so a service in use
// outlives its entry.
std::mutex gLocationsLock;
std::map<std::string, std::shared_ptr<TWebDavRemoteStorageService>> gLocations; // Guarded by gLocationsLock.

using detail::RaiseErrno;
using detail::TFile;

[[noreturn]] void RaiseNotWebDav(std::string_view pPath) {
  // A location text may carry a user name and password, so it passes StripCredentials before it
  // enters the message.
  throw EOSError("Not a WebDAV location: " + TURL::StripCredentials(pPath), ERROR_INVALID_NAME);
}

/// The parts of "scheme://[user@]host[:port]/path": the scheme as http or
/// https, the authority without user information, the path as it stands.
struct TLocationParts {
  std::string Scheme;
  // The lower-case host, followed by the port with its colon unless that is the scheme's default.
  std::string Authority;
  std::string Host;
  // Empty when the text has no "/" after the authority; it is not decoded.
  std::string Path;
};

// Changes ASCII letters only and does not depend on the locale; other bytes stay as they are.
std::string LowerAscii(std::string_view pText) {
  std::string text(pText);
  for (char& c : text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Splits by hand, without decoding anything. Scheme "WebDAVs" with authority "user@Files:443"
// gives "https", authority "files" and host "files". After false, pParts may be partly filled and
// must not be used.
bool SplitLocationText(std::string_view pText, TLocationParts& pParts) {
  const size_t separator = pText.find("://");
  if (separator == std::string_view::npos)
    return false;
  const std::string scheme = LowerAscii(pText.substr(0, separator));
  if (scheme == "http" || scheme == "webdav")
    pParts.Scheme = "http";
  else if (scheme == "https" || scheme == "webdavs")
    pParts.Scheme = "https";
  else
    return false;
  std::string_view rest = pText.substr(separator + 3);
  const size_t pathStart = rest.find('/');
  std::string_view authority = rest.substr(0, pathStart);
  pParts.Path = pathStart == std::string_view::npos ? std::string() : std::string(rest.substr(pathStart));
  // The last "@" ends the user information, so an "@" inside a password does not cut the host
  // short.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // The colons of an IPv6 address stand inside brackets and must not be taken for the port's:
  // "[::1]:8080" gives host "[::1]" and port ":8080".
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos)
      return false;
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  if (!port.empty()) {
    // The port text still has its colon, so two to six characters mean one to five digits. A colon
    // without digits is refused.
    if (port.front() != ':' || port.size() < 2 || port.size() > 6)
      return false;
    for (const char c : port.substr(1))
      if (c < '0' || c > '9')
        return false;
  }
  // The authority ends only at "/", so a "?" or "#" directly after the host ends up in it and is
  // refused here.
  if (host.empty() || host.find_first_of(" \t\r\n\\?#") != std::string_view::npos)
    return false;
  pParts.Host = LowerAscii(host);
  // Leaving out the default port gives "files" and "files:80" over http the same origin, and so
  // the same service and sign-in.
  const bool defaultPort = (pParts.Scheme == "http" && port == ":80") ||
                           (pParts.Scheme == "https" && port == ":443");
  pParts.Authority = pParts.Host + (defaultPort ? std::string() : std::string(port));
  return true;
}

// A lone "/" stays, so the root never becomes an empty path.
std::string WithoutTrailingSlashes(std::string pPath) {
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.pop_back();
  return pPath;
}

// Filled by RequestWebDavCredentialsSaving when the user chose to save, and asked by
// FindStoredLogin once there is a login to report on.
detail::TCredentialSaveRequests gSaveRequests;

// Scheme and host are lowered because their case has no meaning; the user name keeps its case. The
// line break keeps host and user name apart. The port is not part of the key.
std::string SaveRequestKey(const TURL& pURL) {
  return LowerAscii(pURL.Protocol) + "://" + LowerAscii(pURL.Host) + "\n" + pURL.Username;
}

/// The login helper of a WebDAV service: the first pass takes what is known
/// (the URL's credentials or the stored ones) and otherwise none, because
/// many servers need none; only a refusal asks the program's helper.
class TWebDavLoginHelper : public IUserLoginHelper {
public:
  TWebDavLoginHelper(std::shared_ptr<TCredentialStore> pStore,
                     std::shared_ptr<IUserLoginHelper> pProgram)
      : fStore(std::move(pStore)), fProgram(std::move(pProgram)) {}

  // With pIgnoreStoredValues false this never asks the user: a complete pair in the URL stays,
  // else the store is tried, else pURL goes on unchanged and the server is tried without a full
  // login. With true the known values have failed, and the program's helper must supply others.
  void Authenticate(TURL& pURL, bool pIgnoreStoredValues) override {
    if (!pIgnoreStoredValues) {
      if (!pURL.Username.empty() && !pURL.Password.empty())
        return;
      // The lookup works on a copy, so pURL is changed only when the store gives a password that
      // is not empty.
      TURL stored = pURL;
      if (fStore->TryGetPasswordAndUser(stored) && !stored.Password.empty()) {
        pURL.Username = stored.Username;
        pURL.Password = stored.Password;
      }
      return;
    }
    // Without a program helper nobody can be asked, so the refusal becomes the error for missing
    // credentials.
    if (!fProgram)
      throw EOSError(Translate(cWebDavCredentialsText), cNotAuthenticatedCode);
    fProgram->Authenticate(pURL, true);
  }
  TStoredLoginKind FindStoredLogin(const TURL& pURL) override {
    // An anonymous sign-in has nothing to keep.
    if (pURL.Username.empty())
      return TStoredLoginKind::None;
    // Credentials the chooser was asked to save: the server accepted them.
    if (gSaveRequests.Take(SaveRequestKey(pURL)))
      return TStoredLoginKind::Saved;
    return fProgram ? fProgram->FindStoredLogin(pURL) : TStoredLoginKind::None;
  }
  void StoreCredentials(const TURL& pURL, bool pPersistent) override {
    detail::StoreTestedCredentials(*fStore, pURL, pPersistent, "TWebDavRemoteStorageService");
  }
  void CredentialsAccepted(const TURL& pURL) override { fStore->Accepted(pURL); }
  void CredentialsRefused(const TURL& pURL) override { fStore->Refused(pURL); }

private:
  std::shared_ptr<TCredentialStore> fStore;
  // May be null; Authenticate and FindStoredLogin check it before use.
  std::shared_ptr<IUserLoginHelper> fProgram;
};

} // namespace

// One request as the methods below describe it; the defaults make a plain GET. Send translates it
// for the network layer and adds credentials, redirect limit and CA file, so callers do not set
// these.
struct TWebDavRemoteStorageService::TRequest {
  std::string Method = "GET";
  std::string Url;
  std::vector<std::string> Headers;
  /// Sent with its content type when not empty (a PROPFIND's query).
  std::string Body;
  std::string ContentType;
  /// Receives the body of a success; empty: the body is collected into the
  /// response, at most MaxBody bytes.
  std::function<bool(std::string_view)> Sink;
  // 16 MiB, or 16777216 bytes. ListFolder sets its own limit; with a Sink the value is not used.
  size_t MaxBody = 16u * 1024 * 1024;
  std::function<size_t(char*, size_t)> UploadSource;
  // Takes the source back to its start when the body has to be sent again, as after the first
  // round of a digest sign-in. UploadSource must then deliver the same UploadSize bytes again.
  std::function<bool()> UploadRewind;
  uint64_t UploadSize = 0;
};

// What Send gives back for any HTTP status, errors included. Body holds the error text from status
// 400 on; below that it stays empty when the request had a Sink.
struct TWebDavRemoteStorageService::TResponse {
  long Status = 0;
  std::string StatusText;
  std::string Body;
  detail::TCurlResult Result;
};

// --- locations ------------------------------------------------------------------------

TWebDavRemoteStorageService::TWebDavRemoteStorageService(const TURL& pOrigin)
    : TBaseRemoteStorageService(pOrigin), fOrigin(OriginOf(pOrigin.AsUrl())) {
  // A service without an origin could not match any path in ServerPath, so construction fails
  // instead.
  if (fOrigin.empty())
    RaiseNotWebDav(pOrigin.AsUrl());
}

// Judged by the text alone, without a request: any other http or https address is claimed, whether
// or not its server speaks WebDAV. The first listing shows that.
bool TWebDavRemoteStorageService::IsWebDavLocation(std::string_view pPath) {
  TLocationParts parts;
  if (!SplitLocationText(pPath, parts))
    return false;
  // Those hosts have sources of their own (the host is lower case here).
  return !parts.Host.ends_with(".sharepoint.com") &&
         !parts.Host.ends_with(".blob.core.windows.net");
}

// The normalised scheme and authority, without user information; empty for a text that is no
// location. It is the key of gLocations and the value ServerPath compares with.
std::string TWebDavRemoteStorageService::OriginOf(std::string_view pPath) {
  TLocationParts parts;
  if (!SplitLocationText(pPath, parts))
    return {};
  return parts.Scheme + "://" + parts.Authority;
}

std::shared_ptr<TWebDavRemoteStorageService>
TWebDavRemoteStorageService::ForLocation(const std::string& pPath) {
  const std::string origin = OriginOf(pPath);
  if (origin.empty())
    RaiseNotWebDav(pPath);
  std::shared_ptr<TWebDavRemoteStorageService> service;
  {
    // Held from lookup to construction, so two threads asking for the same origin cannot create
    // two services with separate sign-ins.
    std::lock_guard lock(gLocationsLock);
    // A new origin first gets a null entry. If the construction below throws, the null stays and
    // the next call tries again.
    std::shared_ptr<TWebDavRemoteStorageService>& known = gLocations[origin];
    if (!known) {
      TURL url = TURL::Create(origin);
      // Credentials written into the location (a command line's) are the
      // first ones tried; they never become part of a stored path.
      TURL given;
      // A wrong percent-encoding in the text must not fail the whole location; the service then
      // starts without credentials from it. Those of a later text for the same origin are not
      // read, because the service exists by then.
      try {
        if (TURL::TryParse(pPath, given)) {
          url.Username = given.Username;
          url.Password = given.Password;
        }
      } catch (const EEncodingError&) {
      }
      known = std::make_shared<TWebDavRemoteStorageService>(url);
    }
    service = known;
  }
  // Called after gLocationsLock is released, since RememberLocation takes the service's own lock.
  service->RememberLocation(pPath);
  return service;
}

// Services still held by enumerators live on. The next ForLocation builds a new one, with no
// remembered locations and a new sign-in.
void TWebDavRemoteStorageService::ForgetLocations() {
  std::lock_guard lock(gLocationsLock);
  gLocations.clear();
}

// Stores the text as given beside its decoded server path, for instance a text ending in
// "/My%20Docs" with "/My Docs". ServerPath needs both to tell the encoded start of a full path
// from the plain names below it.
void TWebDavRemoteStorageService::RememberLocation(const std::string& pPath) {
  std::string text = WithoutTrailingSlashes(pPath);
  // The location text is a URL whose path may be percent-encoded; the names
  // below it are not.
  std::string decoded;
  TURL url;
  bool parsed = false;
  try {
    parsed = TURL::TryParse(text, url);
  } catch (const EEncodingError&) {
  }
  if (parsed) {
    decoded = url.Path;
  } else {
    // The URL parser did not take the text, so its path is kept undecoded. A text that cannot be
    // split either is not remembered.
    TLocationParts parts;
    if (!SplitLocationText(text, parts))
      return;
    decoded = parts.Path;
  }
  if (decoded.empty())
    decoded = "/";
  std::lock_guard lock(fLock);
  // Compared as text: two spellings of one folder get an entry each, because full paths may begin
  // with either.
  for (const auto& [known, path] : fLocations)
    if (known == text)
      return;
  fLocations.emplace_back(std::move(text), WithoutTrailingSlashes(decoded));
  // Longest first, and two users rely on it: ServerPath takes the first match, which must be the
  // most specific, and PerformAuthentication takes the last entry as the shortest.
  std::stable_sort(fLocations.begin(), fLocations.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

// Turns a full path into the server's unencoded path. With a location ending in "/My%20Docs", the
// full path "/My%20Docs/50%20.txt" below the origin gives "/My Docs/50%20.txt": the location part
// is decoded, and the file name keeps its percent sign. The result is never empty.
std::string TWebDavRemoteStorageService::ServerPath(std::string_view pFullPath) {
  TLocationParts parts;
  // A path of another server raises here, so no request of this service is built from it.
  if (!SplitLocationText(pFullPath, parts) || parts.Scheme + "://" + parts.Authority != fOrigin)
    RaiseNotWebDav(pFullPath);
  {
    std::lock_guard lock(fLock);
    for (const auto& [location, decoded] : fLocations) {
      if (!pFullPath.starts_with(location))
        continue;
      const std::string_view rest = pFullPath.substr(location.size());
      // The match must end at a name's end: the location "/doc" must not take "/docs/a".
      if (!rest.empty() && rest.front() != '/')
        continue;
      // The root is dropped before joining, else "/" and "/a" would give "//a".
      std::string path = decoded == "/" ? std::string() : decoded;
      path += rest;
      return path.empty() ? std::string("/") : path;
    }
  }
  // Below no remembered location the path is taken as it stands, without decoding.
  return parts.Path.empty() ? std::string("/") : parts.Path;
}

// ServerPath gives at least "/", so back() has a character to read. pFolder adds the slash that
// spares a redirect from servers that insist on it.
std::string TWebDavRemoteStorageService::RequestUrl(std::string_view pFullPath, bool pFolder) {
  std::string url = fOrigin + TURL::EncodePath(ServerPath(pFullPath));
  if (pFolder && url.back() != '/')
    url += '/';
  return url;
}

// Send copies the value for each request, so a change applies from the next request on.
void TWebDavRemoteStorageService::SetCaFile(std::string pCaFile) {
  std::lock_guard lock(fLock);
  fCaFile = std::move(pCaFile);
}

// Null is allowed: GetUserLoginHelper then takes the program's shared store. Helpers handed out
// earlier keep the store they have.
void TWebDavRemoteStorageService::SetCredentialStore(std::shared_ptr<TCredentialStore> pStore) {
  std::lock_guard lock(fLock);
  fCredentials = std::move(pStore);
}

// --- requests -------------------------------------------------------------------------

TWebDavRemoteStorageService::TResponse
TWebDavRemoteStorageService::Send(const TRequest& pRequest, const TURL& pCredentials) {
  // Sends one request with exactly the given credentials and does not sign in. HTTP errors come
  // back as a status; cancellation and a body that is too large raise.
  detail::TCurlRequest request;
  request.Url = pRequest.Url;
  if (pRequest.Method != "GET")
    request.Method = pRequest.Method;
  request.Headers = pRequest.Headers;
  // The post fields only carry the body; request.Method, set above, still names the verb, such as
  // PROPFIND.
  if (!pRequest.Body.empty()) {
    request.Post = true;
    request.PostBody = pRequest.Body;
    request.PostContentType = pRequest.ContentType;
  }
  request.UploadSource = pRequest.UploadSource;
  request.UploadRewind = pRequest.UploadRewind;
  request.UploadSize = pRequest.UploadSize;
  request.UserName = pCredentials.Username;
  request.Password = pCredentials.Password;
  // Few: a server may move a folder's name to its form with "/". A
  // redirect to another host never gets the credentials (the network
  // layer's rule). libcurl counts the second round of a digest sign-in as
  // one of them.
  request.MaxRedirects = 3;
  request.UserAgent = "Norvane";
  {
    // Held just for the copy, so a long transfer does not block the setters or the location list.
    std::lock_guard lock(fLock);
    request.CaFile = fCaFile;
  }
  TResponse response;
  if (pRequest.Sink) {
    request.Sink = pRequest.Sink;
  } else {
    // Collects the body and checks before appending, so the limit holds at any moment: with
    // 16777000 bytes collected, a piece of 300 would make 16777300, more than 16777216, and
    // raises.
    request.Sink = [&](std::string_view pData) {
      if (response.Body.size() + pData.size() > pRequest.MaxBody)
        throw EOSError("The answer of the WebDAV server to " + pRequest.Method + " " +
                           TURL::StripCredentials(pRequest.Url) + " is larger than " +
                           std::to_string(pRequest.MaxBody) + " bytes.",
                       ERROR_INVALID_DATA);
      response.Body.append(pData);
      return true;
    };
  }
  response.Result = detail::PerformCurl(cCaller, request);
  if (response.Result.Outcome == detail::TCurlOutcome::Cancelled)
    throw EOSError("The operation was cancelled.", ERROR_CANCELLED);
  response.Status = response.Result.Status;
  response.StatusText = response.Result.StatusText;
  if (response.Status >= 400)
    response.Body = response.Result.ErrorBody;
  return response;
}

TWebDavRemoteStorageService::TResponse
TWebDavRemoteStorageService::SendSignedIn(const TRequest& pRequest) {
  // Signs in first, or raises; GetBaseURL then holds the credentials to send. A later 401 is
  // returned like any other status, for the caller to judge.
  Authenticate();
  return Send(pRequest, GetBaseURL());
}

void TWebDavRemoteStorageService::RaiseForStatus(const TResponse& pResponse,
                                                 std::string_view pPath) {
  // Everything below 400 passes, redirects included, so a caller that needs a certain success code
  // checks it itself.
  if (pResponse.Status < 400)
    return;
  // The reason text may be missing, as in HTTP/2; status 404 then reads "HTTP 404".
  const std::string text = pResponse.StatusText.empty()
                               ? "HTTP " + std::to_string(pResponse.Status)
                               : pResponse.StatusText;
  try {
    RaiseHTTPStatusError(static_cast<int>(pResponse.Status), text);
  } catch (const EOSError& error) {
    // The status alone does not say which item: the message names it.
    throw EOSError(std::string(error.what()) + ": " + TURL::StripCredentials(pPath),
                   error.ErrorCode());
  }
}

std::string TWebDavRemoteStorageService::FullPathOf(const std::shared_ptr<IHierarchicalBase>& pItem) {
  // A missing item is the caller's mistake and raises before any request is made.
  if (!pItem)
    throw EInvalidArgumentValue("pItem", "nil", "No item was given.");
  return pItem->GetFullPath();
}

// --- sign-in --------------------------------------------------------------------------

std::shared_ptr<IUserLoginHelper> TWebDavRemoteStorageService::GetUserLoginHelper() {
  std::shared_ptr<TCredentialStore> store;
  {
    // Only the pointer is copied under the lock; the helper then shares ownership of the store, so
    // a later SetCredentialStore cannot take it away.
    std::lock_guard lock(fLock);
    store = fCredentials;
  }
  return std::make_shared<TWebDavLoginHelper>(store ? store : TCredentialStore::Instance(),
                                              TBaseRemoteStorageService::GetUserLoginHelper());
}

// Tests the credentials in pURL with a PROPFIND of a single item. Only a 401 counts as a refusal:
// any other status, even 404 or 500, ends the sign-in without an error, and the request that
// follows reports its own.
void TWebDavRemoteStorageService::PerformAuthentication(TURL& pURL) {
  // The shortest known location: a server may guard only the folders it
  // shares, so its own root would let anyone in.
  std::string path = "/";
  {
    std::lock_guard lock(fLock);
    // The list is sorted longest first, so its last entry is the shortest location.
    if (!fLocations.empty())
      path = fLocations.back().second;
  }
  TRequest test;
  test.Method = "PROPFIND";
  test.Url = fOrigin + TURL::EncodePath(path);
  if (test.Url.back() != '/')
    test.Url += '/';
  test.Headers = {"Depth: 0"};
  test.Body = std::string(cPropfindBody);
  test.ContentType = "application/xml; charset=utf-8";
  // Send, not SendSignedIn: the latter would call Authenticate again in the middle of the sign-in.
  const TResponse response = Send(test, pURL);
  if (response.Status != 401)
    return;
  // A server that offers only Basic over plain http would get the password
  // in clear text: it is not sent, and asking again would not help.
  bool basic = false, other = false;
  // Each www-authenticate field counts by the scheme it starts with. Digest, Negotiate or NTLM set
  // the second flag, which rules out the clear-text error below.
  for (const auto& [name, value] : response.Result.Headers)
    if (name == "www-authenticate")
      (LowerAscii(value).starts_with("basic") ? basic : other) = true;
  // Applies only once a password was given; without one the error below comes first. The code
  // differs from that error's, so it is not taken for a wrong password.
  if (!pURL.Password.empty() && !StartsWithText(fOrigin, "https://") && basic && !other)
    throw EOSError(FormatPlaceholders1(
                       Translate("{0} asks for the password in clear text (Basic sign-in) over an "
                                 "unencrypted connection, so it is not sent. Use the server's "
                                 "https address."),
                       fOrigin),
                   ERROR_ACCESS_DENIED);
  throw EOSError(Translate(cWebDavCredentialsText), cNotAuthenticatedCode);
}

// --- listing --------------------------------------------------------------------------

detail::TWebDavListing TWebDavRemoteStorageService::ListFolder(const std::string& pFullPath) {
  // Asks for the folder and its direct members in one request. The answer must pass the status
  // checks, parse as a listing and describe a folder before it is returned.
  TRequest request;
  request.Method = "PROPFIND";
  request.Url = RequestUrl(pFullPath, true);
  request.Headers = {"Depth: 1"};
  request.Body = std::string(cPropfindBody);
  request.ContentType = "application/xml; charset=utf-8";
  request.MaxBody = cWebDavMaxListingBytes;
  const TResponse response = SendSignedIn(request);
  // A file named as a folder is refused by some servers in their own ways
  // (403, 404, 409): its own state tells what it is.
  if (response.Status >= 400 && response.Status != 401) {
    // Costs a second request, but only after a failure. A 401 is left out because the second
    // request would meet the same refusal. If Stat itself raises, its error takes the place of the
    // listing's.
    const TRemoteItemState state = Stat(pFullPath);
    if (state.Exists && !state.Folder)
      throw EOSError("Not a folder: " + TURL::StripCredentials(pFullPath), ERROR_DIRECTORY);
  }
  RaiseForStatus(response, pFullPath);
  // A plain web server may answer with 200 and a page; only 207 carries the listing, so anything
  // else is refused before parsing.
  if (response.Status != 207)
    throw EOSError("The WebDAV server answered the folder listing of " +
                       TURL::StripCredentials(pFullPath) + " with " +
                       std::to_string(response.Status) + " " + response.StatusText +
                       " instead of 207 Multi-Status.",
                   ERROR_INVALID_DATA);
  detail::TWebDavListing listing;
  try {
    // The second argument is the folder's own path, by which its entry is told from those of its
    // members.
    listing = detail::ParseWebDavListing(response.Body, ServerPath(pFullPath));
  } catch (const EOSError& error) {
    throw EOSError(std::string(error.what()) + " (" + TURL::StripCredentials(pFullPath) + ")",
                   error.ErrorCode());
  }
  // A server may also answer a file with 207 and describe just the file, so the entry for the path
  // itself decides.
  if (listing.SelfFound && !listing.SelfFolder)
    throw EOSError("Not a folder: " + TURL::StripCredentials(pFullPath), ERROR_DIRECTORY);
  // One skipped entry is not worth a message and is taken off the count: Skipped 3 logs 2.
  if (listing.Skipped > 1)
    DebugLog("TWebDavRemoteStorageService: left out " + std::to_string(listing.Skipped - 1) +
             " entries of " + TURL::StripCredentials(pFullPath) +
             " that are no usable members of the folder");
  return listing;
}

// Answers a missing item with Exists false instead of raising; the other error statuses raise.
// Delete, Copy and UploadTo build their checks on this difference.
TRemoteItemState TWebDavRemoteStorageService::Stat(const std::string& pFullPath) {
  TRequest request;
  request.Method = "PROPFIND";
  // No trailing slash, because the kind is not known yet; the redirect some servers send for a
  // folder is followed by Send.
  request.Url = RequestUrl(pFullPath);
  request.Headers = {"Depth: 0"};
  request.Body = std::string(cPropfindBody);
  request.ContentType = "application/xml; charset=utf-8";
  const TResponse response = SendSignedIn(request);
  TRemoteItemState state;
  if (response.Status == 404)
    return state;
  RaiseForStatus(response, pFullPath);
  // The item answers for itself under its own path.
  const detail::TWebDavListing listing =
      detail::ParseWebDavListing(response.Body, ServerPath(pFullPath));
  // Without an entry for the path itself, neither existence nor kind can be told, so this raises
  // rather than guess.
  if (!listing.SelfFound)
    throw EOSError("The WebDAV server did not describe " + TURL::StripCredentials(pFullPath) + ".",
                   ERROR_INVALID_DATA);
  state.Exists = true;
  state.Folder = listing.SelfFolder;
  // The date is optional in the answer; without it ModificationTime keeps its default.
  if (listing.SelfLastModified)
    state.ModificationTime =
        std::chrono::system_clock::from_time_t(static_cast<time_t>(*listing.SelfLastModified));
  return state;
}

// --- changes --------------------------------------------------------------------------

void TWebDavRemoteStorageService::Delete(const std::shared_ptr<IHierarchicalBase>& pItem, bool) {
  // The method's bool has no name and no effect here: the item goes straight to the server's
  // DELETE.
  const std::string path = FullPathOf(pItem);
  // DELETE takes a folder with everything below it. The check uses the server path, so a location
  // text without a path counts as the root too.
  if (ServerPath(path) == "/")
    throw EOSError("The root folder of a WebDAV server is not deleted.", ERROR_INVALID_PARAMETER);
  // A folder is named with its trailing "/" (servers answer a folder's
  // name without it with a redirect).
  const TRemoteItemState state = Stat(path);
  if (!state.Exists)
    throw EOSError("The item does not exist: " + TURL::StripCredentials(path), ERROR_FILE_NOT_FOUND);
  TRequest request;
  request.Method = "DELETE";
  request.Url = RequestUrl(path, state.Folder);
  RaiseForStatus(SendSignedIn(request), path);
}

void TWebDavRemoteStorageService::Copy(const std::string& pSource,
                                       const std::string& pTargetFullPath) {
  // The source's kind decides the trailing slash of both addresses, so they must agree on it.
  const TRemoteItemState source = Stat(pSource);
  if (!source.Exists)
    throw EOSError("The source does not exist: " + TURL::StripCredentials(pSource),
                   ERROR_FILE_NOT_FOUND);
  TRequest request;
  request.Method = "COPY";
  request.Url = RequestUrl(pSource, source.Folder);
  // "Overwrite: F" makes the server answer 412 for an existing target instead of replacing it, and
  // infinite depth takes a folder with its contents. RequestUrl raises for a target on another
  // server.
  request.Headers = {"Destination: " + RequestUrl(pTargetFullPath, source.Folder),
                     "Overwrite: F", "Depth: infinity"};
  const TResponse response = SendSignedIn(request);
  if (response.Status == 412)
    throw EOSError("The destination already exists: \"" + TURL::StripCredentials(pTargetFullPath) +
                       "\"",
                   ERROR_FILE_EXISTS);
  RaiseForStatus(response, pSource);
}

void TWebDavRemoteStorageService::CreateFolder(const std::string& pFullPath) {
  // MKCOL creates one level and needs the parent to exist, so the path is built from the top:
  // "/a/b" sends "/a" and then "/a/b". The root "/" sends nothing.
  const std::string path = ServerPath(pFullPath);
  // The folders above first, each only when it is missing.
  std::string done;
  // Starts behind the leading "/", so the first part is "/a" and not an empty one.
  size_t from = 1;
  for (;;) {
    const size_t slash = path.find('/', from);
    const std::string part = path.substr(0, slash);
    from = slash == std::string::npos ? path.size() : slash + 1;
    if (part.size() > 1 && part != done) {
      done = part;
      TRequest request;
      request.Method = "MKCOL";
      request.Url = fOrigin + TURL::EncodePath(part) + "/";
      const TResponse response = SendSignedIn(request);
      // 405: something is there already; it must be a folder.
      if (response.Status == 405 || response.Status == 409 || response.Status == 301) {
        TRequest stat;
        stat.Method = "PROPFIND";
        // Built from the server path directly. Stat expects a full path with the origin, which
        // part is not.
        stat.Url = fOrigin + TURL::EncodePath(part);
        stat.Headers = {"Depth: 0"};
        stat.Body = std::string(cPropfindBody);
        stat.ContentType = "application/xml; charset=utf-8";
        const TResponse answer = SendSignedIn(stat);
        RaiseForStatus(answer, pFullPath);
        const detail::TWebDavListing listing = detail::ParseWebDavListing(answer.Body, part);
        if (!listing.SelfFolder)
          throw EOSError("A file of that name exists: \"" + TURL::StripCredentials(pFullPath) + "\".",
                         ERROR_ALREADY_EXISTS);
      } else {
        RaiseForStatus(response, pFullPath);
      }
    }
    if (slash == std::string::npos)
      break;
  }
}

void TWebDavRemoteStorageService::UploadTo(const std::string& pLocalFilePath,
                                           const std::string& pTargetFullPath, bool pReplace) {
  // Must live until the request has returned, because the callbacks below only copy the
  // descriptor's number.
  TFile file;
  file.Fd = ::open(pLocalFilePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.Fd < 0)
    RaiseErrno(pLocalFilePath);
  struct stat status {};
  // Asks the open descriptor, not the path, so type and size belong to the very file that is read,
  // even if the name is given to another one meanwhile.
  if (::fstat(file.Fd, &status) != 0)
    RaiseErrno(pLocalFilePath);
  // The upload announces its size beforehand, which only a regular file can give; pipes and
  // devices are refused.
  if (!S_ISREG(status.st_mode))
    throw EOSError("Not a file: " + pLocalFilePath, ERROR_INVALID_PARAMETER);
  // Asked first so that a large file is not sent only to be refused. With pReplace this request is
  // saved.
  if (!pReplace && Stat(pTargetFullPath).Exists)
    throw EOSError("The destination already exists: \"" + TURL::StripCredentials(pTargetFullPath) +
                       "\"",
                   ERROR_FILE_EXISTS);
  TRequest request;
  request.Method = "PUT";
  request.Url = RequestUrl(pTargetFullPath);
  // Closes the time between the check and the upload where the server
  // honours it.
  if (!pReplace)
    request.Headers.push_back("If-None-Match: *");
  request.UploadSize = static_cast<uint64_t>(status.st_size);
  const int fd = file.Fd;
  // Gives the network layer the next piece; 0 at the end of the file ends the body. A read
  // interrupted by a signal is repeated, while other errors raise with the local path.
  request.UploadSource = [fd, &pLocalFilePath](char* pBuffer, size_t pSize) -> size_t {
    for (;;) {
      const ssize_t count = ::read(fd, pBuffer, pSize);
      if (count >= 0) {
        TContentTransfer::Moved(static_cast<uint64_t>(count));
        return static_cast<size_t>(count);
      }
      if (errno != EINTR)
        RaiseErrno(pLocalFilePath);
    }
  };
  // Seeks to the start for a second sending; false tells the network layer that this failed.
  request.UploadRewind = [fd] { return ::lseek(fd, 0, SEEK_SET) == 0; };
  const TResponse response = SendSignedIn(request);
  // The answer to "If-None-Match: *" when the target came into being after the check above; it
  // gives the same error as that check.
  if (response.Status == 412)
    throw EOSError("The destination already exists: \"" + TURL::StripCredentials(pTargetFullPath) +
                       "\"",
                   ERROR_FILE_EXISTS);
  RaiseForStatus(response, pTargetFullPath);
}

bool TWebDavRemoteStorageService::UploadFile(const std::string& pLocalFilePath,
                                             const std::shared_ptr<IHierarchicalBase>& pTargetFolder,
                                             bool pReplace) {
  if (!pTargetFolder)
    throw EInvalidArgumentValue("pTargetFolder", "nil", "No folder was given.");
  // The target keeps the local file's name. Trailing slashes of the folder are cut first, so
  // "docs/" and "a.txt" join to "docs/a.txt" with one slash.
  const std::string name = std::filesystem::path(pLocalFilePath).filename().string();
  std::string folder = pTargetFolder->GetFullPath();
  while (!folder.empty() && folder.back() == '/')
    folder.pop_back();
  UploadTo(pLocalFilePath, folder + "/" + name, pReplace);
  return true;
}

void TWebDavRemoteStorageService::Upload(const std::string& pLocalFilePath,
                                         const std::shared_ptr<IHierarchicalBase>& pTargetFolder) {
  // Never replaces: an existing target raises ERROR_FILE_EXISTS.
  UploadFile(pLocalFilePath, pTargetFolder, false);
}

void TWebDavRemoteStorageService::Download(const std::shared_ptr<IHierarchicalBase>& pItem,
                                           const std::string& pLocalFilePath) {
  const std::string path = FullPathOf(pItem);
  const std::filesystem::path target(pLocalFilePath);
  const std::string name = target.filename().string();
  // Checked before anything is created or requested; a path that ends in "/" has an empty file
  // name.
  if (name.empty() || name == "." || name == "..")
    throw EOSError(FormatPlaceholders1(Translate("The name \"{0}\" cannot be written."), name),
                   ERROR_INVALID_NAME);
  // Into a file beside the target, which takes its place only when whole.
  detail::TPartFile file(pLocalFilePath);
  TRequest request;
  request.Url = RequestUrl(path);
  // Writes each piece as it arrives, so the size of the download is not bound by MaxBody.
  request.Sink = [&file](std::string_view pData) {
    file.Write(pData);
    return true;
  };
  const TResponse response = SendSignedIn(request);
  // Must stay before Commit, or a failed request would replace the target with an incomplete or
  // empty file.
  RaiseForStatus(response, path);
  // A chunked answer has no length to check; a given one must match.
  const std::string length = response.Result.Header("content-length");
  // A connection that ended early would otherwise pass as a shorter file. The numbers are compared
  // as text: 1000 received bytes match only "1000".
  if (!length.empty() && std::to_string(file.Received()) != length)
    throw EOSError("The download of \"" + TURL::StripCredentials(path) + "\" ended after " +
                       std::to_string(file.Received()) + " bytes of " + length + ".",
                   ERROR_INVALID_DATA);
  // The last step: any error raised above leaves an existing target as it was.
  file.Commit();
}

void RequestWebDavCredentialsSaving(const TURL& pTarget) {
  // Only notes the wish under scheme, host and user name; FindStoredLogin looks for it under the
  // same key, so pTarget must name the same three.
  gSaveRequests.Add(SaveRequestKey(pTarget));
}

// --- the enumerator -------------------------------------------------------------------

TWebDavEnumerator::TWebDavEnumerator(std::shared_ptr<TWebDavRemoteStorageService> pService,
                                     std::string pPath, THierarchicalEnumeratorOptions pOptions)
    : TBaseHierarchicalEnumeratorUnix(std::move(pOptions)), fService(std::move(pService)),
      fPath(WithoutTrailingSlashes(std::move(pPath))) {}

std::shared_ptr<TWebDavEnumerator>
TWebDavEnumerator::CreateForPath(const std::string& pPath,
                                 const THierarchicalEnumeratorOptions& pOptions) {
  // The nullptr lets the factory ask its other enumerators. No request is sent here; the folder is
  // read by the first Next.
  if (!TWebDavRemoteStorageService::IsWebDavLocation(pPath))
    return nullptr;
  std::shared_ptr<TWebDavRemoteStorageService> service =
      TWebDavRemoteStorageService::ForLocation(pPath);
  // A new walk of a location is a new try: a refusal of an earlier one (the
  // credentials since corrected) does not stand in its way.
  if (service->GetAuthenticationState() == TAuthenticationState::Failed)
    service->ResetAuthentication();
  return std::make_shared<TWebDavEnumerator>(std::move(service), pPath, pOptions);
}

void TWebDavEnumerator::Reset(THierarchicalEnumeratorFlags pFlags) {
  TBaseHierarchicalEnumeratorUnix::Reset(pFlags);
  // Makes the next Next list the folder again; until then Current raises, because SIZE_MAX lies
  // beyond any listing.
  fStarted = false;
  fListing = {};
  fIndex = SIZE_MAX;
}

bool TWebDavEnumerator::Next() {
  if (!fStarted) {
    // Set before the request: if ListFolder raises, the next call finds an empty listing and
    // returns false instead of repeating the request. Only Reset starts a new try.
    fStarted = true;
    fListing = fService->ListFolder(fPath);
    fIndex = SIZE_MAX;
  }
  // From SIZE_MAX the unsigned increment wraps to 0, the first entry.
  ++fIndex;
  if (fIndex >= fListing.Entries.size()) {
    // Held at the end, so further calls keep returning false: with 3 entries the index goes to 4,
    // then back to 3.
    fIndex = fListing.Entries.size();
    return false;
  }
  return true;
}

const detail::TWebDavEntry& TWebDavEnumerator::Current() const {
  // One comparison covers both ends, since SIZE_MAX before the first Next and the size after the
  // last are both out of range. The returned reference is valid until Reset or a new listing.
  if (fIndex >= fListing.Entries.size())
    throw EInvalidOperation("This enumerator does not have a current object. Did you call Next()?");
  return fListing.Entries[fIndex];
}

std::shared_ptr<IHierarchicalEnumerator> TWebDavEnumerator::GetChildHierarchicalEnumerator() {
  const detail::TWebDavEntry& entry = Current();
  if (!entry.Folder)
    return nullptr;
  // Shares the service and with it the sign-in, and sends nothing until its own first Next. The
  // plain name is appended as it is; ServerPath expects names below a location undecoded.
  return std::make_shared<TWebDavEnumerator>(fService, fPath + "/" + entry.Name,
                                             GetChildOptions());
}

std::string TWebDavEnumerator::GetObjectName() {
  return Current().Name;
}

TAttributes TWebDavEnumerator::GetAttributes() {
  // The directory bit 0x10 or the archive bit 0x20 of Windows file attributes; the listing asks
  // for nothing that would give others.
  return Current().Folder ? 0x10 : 0x20;
}

int64_t TWebDavEnumerator::GetSize() {
  return Current().Size;
}

TVellFileTime TWebDavEnumerator::GetLastChangeDate() {
  const std::optional<int64_t>& time = Current().LastModified;
  // A server may leave the date out; the time is then empty.
  return time ? TVellFileTime::FromUnixTime(*time) : TVellFileTime{};
}

TVellFileTime TWebDavEnumerator::GetCreationDate() {
  // The creation date is optional for servers too; the last change stands in for it, and the time
  // is empty only when both are missing.
  const std::optional<int64_t>& time =
      Current().Created ? Current().Created : Current().LastModified;
  return time ? TVellFileTime::FromUnixTime(*time) : TVellFileTime{};
}

void RegisterWebDavEnumerator() {
  // The true asks for a place at the front of the factory's list, so a class registered later in
  // the same way, such as SharePoint's, is asked before this one.
  THierarchicalEnumeratorFactory::RegisterEnumerator(
      THierarchicalEnumeratorClass::Of<TWebDavEnumerator>("TWebDavEnumerator"), true);
}

} // namespace norvane
