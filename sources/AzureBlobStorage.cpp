// The requests of Azure Blob Storage (Shared Key signed, over the network
// module's libcurl) and the container walk of the index.
#include "sources/AzureBlobStorage.h"

#include "concurrency/Core.h"
#include "foundation/DateUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/Streams.h"
#include "foundation/StringUtils.h"
#include "model/HierarchicalInterfaces.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/GlobalOptions.h"
#include "services/Curl.h"
#include "services/NetHTTP.h"
#include "settings/CredentialStore.h"
#include "sources/detail/AzureSharedKey.h"
#include "sources/detail/CredentialSaving.h"
#include "sources/detail/HttpAnswer.h"
#include "sources/detail/RemoteTransfers.h"
#include "services/Progress.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <random>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

namespace {

// Reads and writes the blobs of one container per service object through signed HTTP requests. An
// operation fills a TRequest, Send signs and performs it, Retried repeats it after a transport
// failure, and RaiseForStatus turns a status of 400 or more into an exception. Account and key are
// shared under fConnectionLock: Connection copies them and starts the sign-in when the key is
// empty, and PerformAuthentication tests a new pair with a small listing before keeping it.
// Services made from a path are shared through gLocations, while the cancel flag has its own lock
// and also ends waits. The enumerator walks a container level by level, reading its pages through
// ListBlobs.
constexpr std::string_view cCaller = "Azure blob storage";
constexpr std::string_view cScheme = "azureblob://";
constexpr std::string_view cCancelledText = "The operation was cancelled.";

std::mutex gEndpointLock;
constexpr std::string_view cPublicEndpoint = "https://{account}.blob.core.windows.net";
std::string gEndpoint; // Guarded by gEndpointLock; empty: the settings' endpoint.

std::mutex gLocationsLock;
// Guarded by gLocationsLock.
std::map<std::string, std::shared_ptr<TAzureRemoteStorageService>> gLocations;

// The range is half open: 12000 and 12199 count, 12200 does not. Retried repeats an attempt just
// for these codes, so a cancellation (ERROR_CANCELLED) passes straight through it.
bool IsTransportFailure(const EOSError& pError) {
  return pError.ErrorCode() >= 12000 && pError.ErrorCode() < 12200;
}

[[noreturn]] void RaiseCancelled() {
  throw EOSError(std::string(cCancelledText), ERROR_CANCELLED);
}

/// The cancel flag of a service as the transfers' indicator.
class TServiceCancellation : public ICancellationIndicator {
public:
  explicit TServiceCancellation(std::function<bool()> pIsCancelled)
      : fIsCancelled(std::move(pIsCancelled)) {}
  bool IsCancellationRequested() const override { return fIsCancelled(); }

private:
  std::function<bool()> fIsCancelled;
};

using detail::RaiseErrno;
using detail::TFile;

/// The block ids of a staged upload: all of one length, as the service asks.
std::string BlockId(size_t pIndex) {
  // "block-" and eight digits make 14 characters, and the terminator brings them to 15. Index 3
  // gives "block-00000003", whose base64 form has 20 characters. The fixed width keeps the ids
  // equally long up to index 99,999,999.
  char text[16];
  std::snprintf(text, sizeof text, "block-%08zu", pIndex);
  char encoded[sodium_base64_ENCODED_LEN(14, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(encoded, sizeof encoded, reinterpret_cast<const unsigned char*>(text), 14,
                    sodium_base64_VARIANT_ORIGINAL);
  return encoded;
}

} // namespace

// --- endpoint -------------------------------------------------------------------------

void SetAzureBlobEndpoint(std::string pTemplate) {
  std::lock_guard lock(gEndpointLock);
  gEndpoint = std::move(pTemplate);
}

// An endpoint set by SetAzureBlobEndpoint wins over the settings, and the public one is the last
// resort. The set value is returned as it stands, without passing through AzureEndpointTemplate;
// the lock is released before the settings are read.
std::string GetAzureBlobEndpoint() {
  {
    std::lock_guard lock(gEndpointLock);
    if (!gEndpoint.empty())
      return gEndpoint;
  }
  std::string endpoint;
  // When the options instance is null or of another type, the cast gives null and the endpoint
  // stays empty, which leads to the public endpoint below.
  if (auto* options = dynamic_cast<TVELLDiskSpaceGlobalOptions*>(TVellGlobalOptions::Instance()))
    endpoint = AzureEndpointTemplate(options->GetAzureEndpoint());
  return endpoint.empty() ? std::string(cPublicEndpoint) : endpoint;
}

// A setting "X//" becomes "X/{account}", while one that already holds the placeholder just loses
// its surrounding blanks and trailing slashes. A blank setting or a lone "/" gives an empty
// result, which GetAzureBlobEndpoint takes as "not set".
std::string AzureEndpointTemplate(std::string_view pSetting) {
  std::string endpoint(Trim(pSetting));
  while (!endpoint.empty() && endpoint.back() == '/')
    endpoint.pop_back();
  if (endpoint.empty())
    return {};
  // Without the placeholder the account is the first part of the path.
  if (endpoint.find("{account}") == std::string::npos)
    endpoint += "/{account}";
  return endpoint;
}

// --- requests -------------------------------------------------------------------------

struct TAzureRemoteStorageService::TRequest {
  std::string Method = "GET";
  /// Empty: a request of the container itself.
  std::string BlobName;
  // Values are given unencoded: Send encodes them for the URL and passes them raw to the signing.
  // Names go into the URL as they are.
  std::vector<std::pair<std::string, std::string>> Query;
  std::vector<std::pair<std::string, std::string>> Headers;
  /// A PUT's body: Body, or Size bytes from Source.
  std::string Body;
  // Fills the buffer and returns the number of bytes. A source with a read position must be built
  // anew for each attempt, since a retry has to start at the first byte again.
  std::function<size_t(char*, size_t)> Source;
  // Counts only together with Source, where it is signed as the content length, so it has to match
  // what Source delivers. For Body the length is taken from the string.
  uint64_t Size = 0;
  /// Receives a GET's body; empty: the body is kept in TResponse::Body.
  std::function<bool(std::string_view)> Sink;
};

struct TAzureRemoteStorageService::TResponse : detail::THttpAnswer {};

TAzureRemoteStorageService::TAzureRemoteStorageService(const std::string& pName,
                                                       const std::string& pKey,
                                                       const std::string& pContainerName)
    : TBaseRemoteStorageService(GetAzureUrl(pContainerName)), fAccountName(pName),
      fAccountKey(pKey), fContainerName(pContainerName) {
  // The lambda holds a bare this, so the indicator must not be used once the service is gone. It
  // reads the flag at each call, which lets a cancel set during a transfer take effect.
  fCancellation = std::make_shared<TServiceCancellation>([this] { return GetWasCanceled(); });
}

// All paths with the same account and container get the same service, and with it the same
// credentials and cancel flag. The key starts empty, so the first request that needs it goes
// through the sign-in in Connection.
std::shared_ptr<TAzureRemoteStorageService>
TAzureRemoteStorageService::ForLocation(const std::string& pPath) {
  std::string account, container, blob;
  if (!SplitLocation(pPath, account, container, blob) || account.empty() || container.empty())
    throw EOSError("Not an Azure blob storage location: " + TURL::StripCredentials(pPath),
                   ERROR_INVALID_NAME);
  std::lock_guard lock(gLocationsLock);
  // Account "acc" and container "c" share the entry "acc@c". The lookup inserts a null pointer for
  // a new key; the reference to it is filled and copied while the lock is still held.
  std::shared_ptr<TAzureRemoteStorageService>& service = gLocations[account + "@" + container];
  if (!service)
    service = std::make_shared<TAzureRemoteStorageService>(account, "", container);
  return service;
}

// Later lookups create fresh services without a key. Whoever still holds a shared pointer to an
// old service keeps using that one with its credentials.
void TAzureRemoteStorageService::ForgetLocations() {
  std::lock_guard lock(gLocationsLock);
  gLocations.clear();
}

// Makes a single attempt and does not judge the status: a 404 or 409 comes back as a response, and
// the caller has to look at it or call RaiseForStatus. Account and key are parameters so that
// PerformAuthentication can try a pair that is not stored yet.
TAzureRemoteStorageService::TResponse
TAzureRemoteStorageService::Send(const TRequest& pRequest, const std::string& pAccount,
                                 const std::string& pKey) {
  std::string endpoint = GetAzureBlobEndpoint();
  if (const size_t at = endpoint.find("{account}"); at != std::string::npos)
    endpoint.replace(at, 9, pAccount);
  while (!endpoint.empty() && endpoint.back() == '/')
    endpoint.pop_back();
  const size_t authority = endpoint.find("://");
  const size_t pathStart =
      authority == std::string::npos ? std::string::npos : endpoint.find('/', authority + 3);
  std::string path = pathStart == std::string::npos ? std::string() : endpoint.substr(pathStart);
  path += "/" + fContainerName;
  if (!pRequest.BlobName.empty())
    path += "/" + detail::AzureEncodePath(pRequest.BlobName);

  // Signing and sending must see the same path, query and headers, because the service computes
  // the signature again from what arrives. A header added to the request alone would be missing
  // from the signature's input.
  detail::TAzureSignedRequest signing;
  signing.Method = pRequest.Method;
  signing.EncodedPath = path;
  signing.Query = pRequest.Query;
  signing.Headers = pRequest.Headers;
  // The date is fetched inside Send, so a retry after a long wait is signed with a new date
  // instead of the first attempt's.
  signing.Headers.emplace_back("x-ms-date", detail::AzureRequestDate());
  signing.Headers.emplace_back("x-ms-version", std::string(detail::cAzureApiVersion));
  // Methods other than PUT sign a length of 0. A PUT without Source and with an empty Body, such
  // as the request of Copy, gives 0 as well.
  signing.ContentLength =
      pRequest.Method == "PUT" ? (pRequest.Source ? pRequest.Size : pRequest.Body.size()) : 0;

  detail::TCurlRequest request;
  request.Url = endpoint.substr(0, pathStart == std::string::npos ? endpoint.size() : pathStart) +
                path;
  for (size_t i = 0; i < pRequest.Query.size(); ++i)
    request.Url += (i == 0 ? "?" : "&") + pRequest.Query[i].first + "=" +
                   detail::AzureEncodeQueryValue(pRequest.Query[i].second);
  // Taken from the signing headers rather than from pRequest.Headers, so that the date and version
  // added above are sent as well as signed.
  for (const auto& [name, value] : signing.Headers)
    request.Headers.push_back(name + ": " + value);
  request.Headers.push_back("Authorization: " +
                            detail::AzureSharedKeyAuthorization(pAccount, pKey, signing));
  // The Authorization header was computed for this account and path and would not fit the target
  // of a redirect.
  request.MaxRedirects = 0;
  request.Cancellation = fCancellation;
  // A GET leaves the method and upload fields of the curl request at their defaults.
  if (pRequest.Method == "PUT" || pRequest.Method == "HEAD" || pRequest.Method == "DELETE") {
    request.Method = pRequest.Method;
    request.PostBody = pRequest.Body;
    request.UploadSource = pRequest.Source;
    request.UploadSize = pRequest.Size;
  }
  TResponse response;
  // Without a Sink the whole body is collected in memory, which suits listings and GetBlobStream.
  // Download passes its own, so that a blob of any size goes to disk piece by piece.
  if (pRequest.Sink)
    request.Sink = pRequest.Sink;
  else
    request.Sink = [&response](std::string_view pData) {
      response.Body.append(pData);
      return true;
    };
  const detail::TCurlResult result = detail::PerformCurl(cCaller, request);
  if (result.Outcome == detail::TCurlOutcome::Cancelled)
    RaiseCancelled();
  response.Status = result.Status;
  response.StatusText = result.StatusText;
  response.Headers = result.Headers;
  // The error body comes from the curl result, so RaiseForStatus finds the service's error code in
  // Body even when the caller supplied a Sink.
  if (result.Status >= 400)
    response.Body = result.ErrorBody;
  return response;
}

// Runs pAttempt up to four times, or once on the main thread, and returns its first result. Only
// exceptions with a transport code lead to a retry; an HTTP error status is an ordinary result
// here. The callable must be repeatable, so callers that stream data reset their file or position
// inside it.
template <typename F> auto TAzureRemoteStorageService::Retried(F&& pAttempt) -> decltype(pAttempt()) {
  uint32_t wait = 0;
  // A clock set through SetRetryClock decides the first wait. Otherwise it is a random 900 to 1099
  // ms, which keeps clients that failed together from retrying in step. The generator is per
  // thread and so needs no lock.
  if (fClock.FirstWaitMs) {
    wait = fClock.FirstWaitMs();
  } else {
    thread_local std::mt19937 random{std::random_device{}()};
    wait = 900 + std::uniform_int_distribution<uint32_t>(0, 199)(random);
  }
  // The GUI thread never sits in a wait: there an operation gets one try.
  int retries = IsMainThread() ? 0 : 3;
  for (;;) {
    // Checked before the first attempt too: while the cancel flag stays set, nothing is sent.
    if (GetWasCanceled())
      RaiseCancelled();
    try {
      return pAttempt();
    } catch (const EOSError& error) {
      if (!IsTransportFailure(error))
        throw;
      // When the tries are used up, the last error's text is kept but its code becomes 12007, so
      // callers get one code for a connection that failed for good.
      if (retries == 0)
        throw EOSError(error.what(), 12007);
      DebugLog("Retry: " + std::to_string(retries));
      const bool waited = fClock.Wait ? fClock.Wait(std::chrono::milliseconds(wait))
                                      : WaitOrCancel(std::chrono::milliseconds(wait));
      if (!waited)
        RaiseCancelled();
      // With a first wait of 1000 ms the pauses are 1000, 2000 and 4000 ms, so the fourth attempt
      // starts after 7 seconds of waiting.
      wait *= 2;
      --retries;
    }
  }
}

// Hands out account and key as a pair copied under the lock, so that a sign-in on another thread
// cannot mix an old account with a new key. The lock must be free when Authenticate runs, because
// PerformAuthentication takes it itself; the pair is read again afterwards.
void TAzureRemoteStorageService::Connection(std::string& pAccount, std::string& pKey) {
  {
    std::lock_guard lock(fConnectionLock);
    pAccount = fAccountName;
    pKey = fAccountKey;
  }
  if (!pKey.empty())
    return;
  // A service made from a location gets its key from the sign-in, which
  // a caller may not have asked for yet.
  Authenticate();
  std::lock_guard lock(fConnectionLock);
  pAccount = fAccountName;
  pKey = fAccountKey;
}

// The credentials are fetched once, ahead of the retry loop. The same request object is sent at
// each attempt, so this suits requests without Source or Sink; streaming ones call Retried
// themselves and rebuild their state.
TAzureRemoteStorageService::TResponse
TAzureRemoteStorageService::SendRetried(const TRequest& pRequest) {
  std::string account, key;
  Connection(account, key);
  return Retried([&] { return Send(pRequest, account, key); });
}

// Statuses below 400 pass. With the status text "Not Found" and the code "BlobNotFound" in the
// body, the message reads "Not Found - BlobNotFound"; without a code, the status text stands
// alone.
void TAzureRemoteStorageService::RaiseForStatus(const TResponse& pResponse) {
  if (pResponse.Status < 400)
    return;
  const std::string code = detail::AzureErrorCode(pResponse.Body);
  const std::string text =
      code.empty() ? pResponse.StatusText : pResponse.StatusText + " - " + code;
  RaiseHTTPStatusError(static_cast<int>(pResponse.Status), text);
}

// True means that the full time has passed, false that the operation was cancelled. The condition
// is tested before sleeping, so a flag that is already set returns false at once, and
// SetWasCanceled ends a running wait early.
bool TAzureRemoteStorageService::WaitOrCancel(std::chrono::milliseconds pWait) {
  std::unique_lock lock(fCancelLock);
  return !fCancelChanged.wait_for(lock, pWait, [this] { return fWasCanceled; });
}

// Stored without a lock, so it has to be set before other threads use the service. A member left
// empty falls back to the built-in wait.
void TAzureRemoteStorageService::SetRetryClock(TAzureRetryClock pClock) {
  fClock = std::move(pClock);
}

// The flag stays set until someone passes false, and until then Retried raises for each new
// operation. Notifying after the lock is released lets a woken WaitOrCancel take it right away.
void TAzureRemoteStorageService::SetWasCanceled(bool pValue) {
  {
    std::lock_guard lock(fCancelLock);
    fWasCanceled = pValue;
  }
  fCancelChanged.notify_all();
}

bool TAzureRemoteStorageService::GetWasCanceled() {
  std::lock_guard lock(fCancelLock);
  return fWasCanceled;
}

std::string TAzureRemoteStorageService::GetAccountName() {
  std::lock_guard lock(fConnectionLock);
  return fAccountName;
}

// Also stored without a lock. A null store makes GetUserLoginHelper fall back to the shared
// instance.
void TAzureRemoteStorageService::SetCredentialStore(std::shared_ptr<TCredentialStore> pStore) {
  fCredentials = std::move(pStore);
}

// The clone starts with the current cancel state but has its own flag from then on. The tested
// pair is not copied, so a sign-in on the clone sends a test request again; an empty key stays
// empty until Connection needs it.
std::shared_ptr<IAzureStorageService> TAzureRemoteStorageService::Clone() {
  std::string account, key;
  {
    std::lock_guard lock(fConnectionLock);
    account = fAccountName;
    key = fAccountKey;
  }
  auto clone = std::make_shared<TAzureRemoteStorageService>(account, key, fContainerName);
  clone->SetWasCanceled(GetWasCanceled());
  clone->fBlockSize = fBlockSize;
  clone->fClock = fClock;
  clone->fCredentials = fCredentials;
  return clone;
}

// --- URL forms ------------------------------------------------------------------------

TURL TAzureRemoteStorageService::GetAzureUrl(const std::string& pContainerName) {
  TURL url = TURL::Empty();
  url.Protocol = "azureblob";
  url.Host = pContainerName;
  if (pContainerName.empty())
    url.Path = "//";
  url.Port = 0;
  url.UseSSL = false;
  return url;
}

// Turns the web form, with the account in the host name and the container first in the path, into
// the internal form. Host "acc" plus the blob domain and path "/c/dir/x" give host "c", path
// "/dir/x" and user "acc". The path "/c/" leaves an empty rest, the same as "/c".
TURL TAzureRemoteStorageService::ConvertToInternalURL(const TURL& pUrl) {
  const std::string& path = pUrl.Path;
  std::string rest;
  std::string containerPart = path;
  if (std::count(path.begin(), path.end(), '/') >= 2) {
    const size_t first = path.find('/');
    const size_t second = path.find('/', first + 1);
    rest = path.substr(second);
    containerPart = path.substr(0, second);
    if (rest == "/")
      rest.clear();
  }
  // An empty path or one of slashes alone gives an empty container, which IsValid refuses as an
  // empty host.
  size_t start = containerPart.find_first_not_of('/');
  const std::string container = start == std::string::npos ? "" : containerPart.substr(start);
  std::string account = pUrl.Host;
  const std::string suffix = "." + std::string(cAzureBlobDomain);
  if (account.size() >= suffix.size() &&
      SameAsciiText(std::string_view(account).substr(account.size() - suffix.size()), suffix))
    account.resize(account.size() - suffix.size());
  TURL result = TURL::Empty();
  result.Host = container;
  result.Path = rest;
  result.Protocol = "azureblob";
  result.Username = account;
  result.Password = pUrl.Password;
  return result;
}

// The internal scheme needs nothing but a host. A web URL must have a host that ends in
// cAzureBlobDomain, compared without regard to case, so a storage server under another name is
// recognised only in its internal form.
bool TAzureRemoteStorageService::IsValid(const TURL& pUrl) {
  if (pUrl.Host.empty())
    return false;
  if (SameAsciiText(pUrl.Protocol, "azureblob"))
    return true;
  const std::string suffix = std::string(cAzureBlobDomain);
  return StartsWithText(pUrl.Protocol, "http") && pUrl.Host.size() >= suffix.size() &&
         SameAsciiText(std::string_view(pUrl.Host).substr(pUrl.Host.size() - suffix.size()),
                       suffix);
}

// Gives the path in the form of a listing prefix: "/a/b//" becomes "a/b/", while an empty path or
// "/" becomes empty, which stands for the whole container.
std::string TAzureRemoteStorageService::ExtractSubPath(const TURL& pURL) {
  const size_t start = pURL.Path.find_first_not_of('/');
  if (start == std::string::npos)
    return {};
  std::string path = pURL.Path.substr(start);
  while (!path.empty() && path.back() == '/')
    path.pop_back();
  return path.empty() ? path : path + "/";
}

bool TAzureRemoteStorageService::SplitLocation(std::string_view pPath, std::string& pAccount,
                                               std::string& pContainer, std::string& pBlobName) {
  if (!StartsWithText(pPath, cScheme))
    return false;
  std::string_view rest = pPath.substr(cScheme.size());
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view name = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  pAccount.clear();
  // The last "@" of the authority separates user and container, so an earlier one stays in the
  // user part. Without any "@" the account remains empty, which ForLocation refuses but
  // GetFullBlobName accepts.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view user = authority.substr(0, at);
    // A password never belongs in a location; what stands before ":" is the account.
    user = user.substr(0, user.find(':'));
    pAccount = PercentDecode(user);
    authority = authority.substr(at + 1);
  }
  pContainer = std::string(authority);
  while (!name.empty() && name.front() == '/')
    name.remove_prefix(1);
  pBlobName = std::string(name);
  return !pContainer.empty();
}

// Returns an empty name for the container itself, which callers that need a blob must check. The
// path's container is dropped here while Send addresses fContainerName, so the path has to belong
// to this service's container.
std::string TAzureRemoteStorageService::GetFullBlobName(std::string_view pFullPath) {
  std::string account, container, blob;
  if (!SplitLocation(pFullPath, account, container, blob))
    throw EOSError("URL could not be parsed: " + TURL::StripCredentials(pFullPath));
  return blob;
}

bool TAzureRemoteStorageService::IsSafeNameSegment(std::string_view pSegment) {
  return detail::IsSafeNameSegment(pSegment);
}

// The result carries the account key as its password, so it has to go through
// TURL::StripCredentials before it appears in a message.
TURL TAzureRemoteStorageService::GetBaseURL() {
  TURL url = TBaseRemoteStorageService::GetBaseURL();
  url.Host = fContainerName;
  std::lock_guard lock(fConnectionLock);
  url.Username = fAccountName;
  url.Password = fAccountKey;
  return url;
}

// --- sign-in --------------------------------------------------------------------------

namespace {

detail::TCredentialSaveRequests gSaveRequests;

// RequestAzureCredentialsSaving and FindStoredLogin must build the same key, or a wish to save the
// credentials would not be found at the sign-in.
std::string SaveRequestKey(const TURL& pURL) {
  return pURL.Username + "@" + pURL.Host;
}

/// The credentials of a container: what the store knows of it; a refused
/// pair cannot be asked for again here (the chooser asks), so the sign-in
/// fails then. A pair is written back only after it passed.
class TAzureLoginHelper : public IUserLoginHelper {
public:
  explicit TAzureLoginHelper(std::shared_ptr<TCredentialStore> pStore) : fStore(std::move(pStore)) {}

  void Authenticate(TURL& pURL, bool pIgnoreStoredValues) override {
    if (pIgnoreStoredValues)
      throw EOSError(Translate(cAzureCredentialsText), cNotAuthenticatedCode);
    // The store works on a copy, so pURL stays as it was when no password is found.
    // PerformAuthentication then refuses the empty key without a request.
    TURL stored = pURL;
    if (fStore->TryGetPasswordAndUser(stored) && !stored.Password.empty()) {
      pURL.Username = stored.Username;
      pURL.Password = stored.Password;
    }
  }
  // The kind comes from a request left by RequestAzureCredentialsSaving, not from a look into the
  // store.
  TStoredLoginKind FindStoredLogin(const TURL& pURL) override {
    return gSaveRequests.Take(SaveRequestKey(pURL)) ? TStoredLoginKind::Saved
                                                    : TStoredLoginKind::Temporary;
  }
  void StoreCredentials(const TURL& pURL, bool pPersistent) override {
    detail::StoreTestedCredentials(*fStore, pURL, pPersistent, "TAzureRemoteStorageService");
  }
  void CredentialsAccepted(const TURL& pURL) override { fStore->Accepted(pURL); }
  void CredentialsRefused(const TURL& pURL) override { fStore->Refused(pURL); }

private:
  std::shared_ptr<TCredentialStore> fStore;
};

} // namespace

void RequestAzureCredentialsSaving(const TURL& pTarget) {
  gSaveRequests.Add(SaveRequestKey(pTarget));
}

std::shared_ptr<IUserLoginHelper> TAzureRemoteStorageService::GetUserLoginHelper() {
  return std::make_shared<TAzureLoginHelper>(fCredentials ? fCredentials
                                                          : TCredentialStore::Instance());
}

// Accepts the pair in pURL by using it: a listing must succeed before the account and key are
// stored for Connection. A refusal clears the stored key, so the next request that needs one signs
// in again.
void TAzureRemoteStorageService::PerformAuthentication(TURL& pURL) {
  const std::string account = pURL.Username;
  const std::string key = pURL.Password;
  {
    // The pair that passed last is adopted without another request, which matters because sign-ins
    // can repeat for the same container.
    std::lock_guard lock(fConnectionLock);
    if (!account.empty() && !key.empty() && account == fTestedAccount && key == fTestedKey) {
      fAccountName = account;
      fAccountKey = key;
      return;
    }
  }
  // Ends with an exception on each call, so code after it is not reached. It takes fConnectionLock
  // itself and must not be called while that lock is held.
  auto refuse = [&] {
    std::lock_guard lock(fConnectionLock);
    fAccountKey.clear();
    throw EOSError(Translate(cAzureCredentialsText), cNotAuthenticatedCode);
  };
  if (account.empty() || key.empty())
    refuse();
  TRequest test;
  // One entry is enough to show that the signature is valid and that the container may be listed,
  // and it keeps the answer small.
  test.Query = {{"restype", "container"}, {"comp", "list"}, {"delimiter", "/"},
                {"maxresults", "1"}};
  TResponse response;
  try {
    // Calls Send directly, because SendRetried would go through Connection, which starts a sign-in
    // when the key is empty and would lead back here.
    response = Send(test, account, key);
  } catch (const EOSError& error) {
    // A cancel says nothing about the credentials, so it leaves the stored key alone.
    if (error.ErrorCode() == ERROR_CANCELLED)
      throw;
    DebugLog(std::string("TAzureRemoteStorageService: ") + error.what());
    // A service that cannot be reached has refused nothing: blaming the key
    // would send the user after the wrong fault, and asking again is vain.
    if (error.ErrorCode() >= 12000 && error.ErrorCode() < 13000)
      throw EOSError(FormatPlaceholders2(Translate("The blob storage of {0} cannot be reached: {1}"),
                                         account, error.what()),
                     error.ErrorCode());
    refuse();
  }
  // Any status from 1 to 399 accepts the pair; 0, meaning no status, does not. Keeping it as the
  // tested pair as well lets the next sign-in take the short way at the top.
  if (response.Status == 200 || (response.Status > 0 && response.Status < 400)) {
    std::lock_guard lock(fConnectionLock);
    fAccountName = account;
    fAccountKey = key;
    fTestedAccount = account;
    fTestedKey = key;
    return;
  }
  DebugLog("TCloudResponseInfo.StatusMessage: " + response.StatusText +
           " Code: " + std::to_string(response.Status));
  {
    std::lock_guard lock(fConnectionLock);
    fAccountKey.clear();
  }
  // The service answers a wrong key with 403. It is passed on as 401, the status for failed
  // authentication, together with the credentials text.
  if (response.Status == 403)
    RaiseHTTPStatusError(401, Translate(cAzureCredentialsText));
  RaiseHTTPStatusError(static_cast<int>(response.Status), response.StatusText);
}

// --- data operations ------------------------------------------------------------------

std::string TAzureRemoteStorageService::BlobNameOfItem(const std::shared_ptr<IHierarchicalBase>& pItem) {
  if (!pItem)
    throw EInvalidArgumentValue("pItem", "nil", "No item was given.");
  return GetFullBlobName(pItem->GetFullPath());
}

// Fetches one page. Empty arguments are left out of the query, and pMaxResults of 0 or less leaves
// the page size to the service. With the delimiter "/", names that reach deeper than the prefix's
// own level are folded into one prefix entry per subfolder.
detail::TAzureBlobListing TAzureRemoteStorageService::ListBlobs(const std::string& pPrefix,
                                                                const std::string& pDelimiter,
                                                                const std::string& pMarker,
                                                                int pMaxResults) {
  TRequest request;
  request.Query = {{"restype", "container"}, {"comp", "list"}};
  if (!pPrefix.empty())
    request.Query.emplace_back("prefix", pPrefix);
  if (!pDelimiter.empty())
    request.Query.emplace_back("delimiter", pDelimiter);
  if (!pMarker.empty())
    request.Query.emplace_back("marker", pMarker);
  if (pMaxResults > 0)
    request.Query.emplace_back("maxresults", std::to_string(pMaxResults));
  const TResponse response = SendRetried(request);
  RaiseForStatus(response);
  return detail::ParseAzureBlobListing(response.Body);
}

// A folder exists only as the common beginning of blob names, so one entry below the prefix proves
// it. pPath is used as the prefix unchanged and should end in "/", since "dir" would match
// "dir2/x" as well.
bool TAzureRemoteStorageService::CheckFolderPath(const std::string& pPath) {
  return !ListBlobs(pPath, "/", "", 1).Entries.empty();
}

void TAzureRemoteStorageService::Delete(const std::shared_ptr<IHierarchicalBase>& pItem, bool) {
  const std::string blob = BlobNameOfItem(pItem);
  // An empty BlobName stands for the container itself in Send, so the DELETE would no longer be
  // aimed at a blob.
  if (blob.empty())
    throw EOSError(Translate("An empty blob path cannot be deleted."), ERROR_INVALID_PARAMETER);
  TRequest request;
  request.Method = "DELETE";
  request.BlobName = blob;
  RaiseForStatus(SendRetried(request));
}

void TAzureRemoteStorageService::Upload(const std::string& pLocalFilePath,
                                        const std::shared_ptr<IHierarchicalBase>& pTargetFolder) {
  UploadFile(pLocalFilePath, pTargetFolder, false);
}

// The blob takes the local file's name below the target folder: "a.txt" into "docs/" becomes
// "docs/a.txt". A null folder or the container itself puts it at the top level. Failures are
// raised, so the result is true whenever the call returns.
bool TAzureRemoteStorageService::UploadFile(const std::string& pLocalFilePath,
                                            const std::shared_ptr<IHierarchicalBase>& pTargetFolder,
                                            bool pReplace) {
  const std::string name = std::filesystem::path(pLocalFilePath).filename().string();
  std::string blob = name;
  if (pTargetFolder) {
    std::string folder = GetFullBlobName(pTargetFolder->GetFullPath());
    while (!folder.empty() && folder.back() == '/')
      folder.pop_back();
    if (!folder.empty())
      blob = folder + "/" + name;
  }
  UploadBlob(pLocalFilePath, blob, pReplace);
  return true;
}

// A file of up to fBlockSize bytes goes out in one PUT, a larger one through UploadInBlocks.
// Without pReplace both ways raise ERROR_FILE_EXISTS for a name that is taken.
void TAzureRemoteStorageService::UploadBlob(const std::string& pLocalFilePath,
                                            const std::string& pBlobName, bool pReplace) {
  if (pBlobName.empty() || pBlobName.back() == '/')
    throw EOSError(
        FormatPlaceholders1(Translate("The blob name \"{0}\" cannot be uploaded."), pBlobName),
        ERROR_INVALID_NAME);
  struct stat info {};
  if (::stat(pLocalFilePath.c_str(), &info) != 0)
    RaiseErrno(pLocalFilePath);
  // The size is read once and announced for each attempt, so the file should keep its length until
  // the upload ends.
  const auto size = static_cast<uint64_t>(info.st_size);
  if (size > fBlockSize) {
    UploadInBlocks(pLocalFilePath, pBlobName, size, pReplace);
    return;
  }
  std::string account, key;
  Connection(account, key);
  TResponse response = Retried([&] {
    // Opened per attempt: a retry sends the file from its start.
    auto file = std::make_shared<TFile>();
    file->Fd = ::open(pLocalFilePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (file->Fd < 0)
      RaiseErrno(pLocalFilePath);
    TRequest request;
    request.Method = "PUT";
    request.BlobName = pBlobName;
    request.Headers = {{"x-ms-blob-type", "BlockBlob"}};
    // Makes the service itself refuse an existing blob with 409 or 412. The check and the write
    // are then one step, with no gap in which another client could create the blob.
    if (!pReplace)
      request.Headers.emplace_back("If-None-Match", "*");
    request.Size = size;
    // The shared pointer is captured by value, which keeps the open file alive for as long as a
    // copy of the callback exists. A repeated attempt reports its bytes to TContentTransfer again.
    request.Source = [file](char* pBuffer, size_t pSize) -> size_t {
      const ssize_t count = ::read(file->Fd, pBuffer, pSize);
      if (count < 0)
        RaiseErrno("read");
      TContentTransfer::Moved(static_cast<uint64_t>(count));
      return static_cast<size_t>(count);
    };
    return Send(request, account, key);
  });
  if (!pReplace && (response.Status == 409 || response.Status == 412))
    throw EOSError(
        FormatPlaceholders1(Translate("The destination already exists: \"{0}\"."), pBlobName),
        ERROR_FILE_EXISTS);
  RaiseForStatus(response);
}

// Blocks are staged under the blob's name but stay invisible until the block list is committed, so
// a failure on the way leaves an existing blob as it was. The first check relies on Stat, which
// also counts a name as taken when it exists just as a folder.
void TAzureRemoteStorageService::UploadInBlocks(const std::string& pLocalFilePath,
                                                const std::string& pBlobName, uint64_t pSize,
                                                bool pReplace) {
  // Nothing is staged for a name that is taken; the commit below checks
  // again, for a blob that appears meanwhile.
  if (!pReplace && Stat("azureblob://" + fContainerName + "/" + pBlobName).Exists)
    throw EOSError(
        FormatPlaceholders1(Translate("The destination already exists: \"{0}\"."), pBlobName),
        ERROR_FILE_EXISTS);
  std::string account, key;
  Connection(account, key);
  // One descriptor serves all blocks and attempts, because pread takes its offset explicitly and
  // does not depend on a shared file position.
  TFile file;
  file.Fd = ::open(pLocalFilePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.Fd < 0)
    RaiseErrno(pLocalFilePath);
  std::string list = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
  size_t index = 0;
  // With 10 bytes and a block size of 4 the offsets are 0, 4 and 8 and the lengths 4, 4 and 2.
  // fBlockSize must be above 0, or the loop would not advance.
  for (uint64_t offset = 0; offset < pSize; offset += fBlockSize, ++index) {
    const uint64_t length = std::min(fBlockSize, pSize - offset);
    // The id is fixed outside the retry, so a block sent twice replaces its own staged copy
    // instead of adding a second one.
    const std::string id = BlockId(index);
    const TResponse response = Retried([&] {
      // Starts at the block's beginning in each attempt, whatever an earlier one had already read.
      uint64_t position = offset;
      TRequest request;
      request.Method = "PUT";
      request.BlobName = pBlobName;
      request.Query = {{"comp", "block"}, {"blockid", id}};
      request.Size = length;
      request.Source = [&](char* pBuffer, size_t pRoom) -> size_t {
        // Keeps a read from running into the next block: with offset 4, length 4 and position 6,
        // at most 2 bytes are read however large the buffer is. At position 8 the result is 0,
        // which ends the body.
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(pRoom, offset + length - position));
        const ssize_t count = ::pread(file.Fd, pBuffer, want, static_cast<off_t>(position));
        if (count < 0)
          RaiseErrno("read");
        position += static_cast<uint64_t>(count);
        TContentTransfer::Moved(static_cast<uint64_t>(count));
        return static_cast<size_t>(count);
      };
      return Send(request, account, key);
    });
    // Raising here leaves the upload uncommitted. The id joins the list only after its block was
    // accepted.
    RaiseForStatus(response);
    // The order of the ids in the list is the order of the content. Base64 text has no characters
    // that XML would need escaped.
    list += "<Latest>" + id + "</Latest>";
  }
  list += "</BlockList>";
  TRequest commit;
  commit.Method = "PUT";
  commit.BlobName = pBlobName;
  commit.Query = {{"comp", "blocklist"}};
  if (!pReplace)
    commit.Headers.emplace_back("If-None-Match", "*");
  // The list is sent as Body rather than Source, so SendRetried can repeat the commit without
  // rewinding anything.
  commit.Body = std::move(list);
  const TResponse response = SendRetried(commit);
  if (!pReplace && (response.Status == 409 || response.Status == 412))
    throw EOSError(
        FormatPlaceholders1(Translate("The destination already exists: \"{0}\"."), pBlobName),
        ERROR_FILE_EXISTS);
  RaiseForStatus(response);
}

void TAzureRemoteStorageService::Download(const std::shared_ptr<IHierarchicalBase>& pItem,
                                          const std::string& pLocalFilePath) {
  const std::string blob = BlobNameOfItem(pItem);
  if (blob.empty())
    throw EOSError(Translate("An empty blob path cannot be downloaded."), ERROR_INVALID_PARAMETER);
  const std::filesystem::path target(pLocalFilePath);
  const std::string name = target.filename().string();
  if (!IsSafeNameSegment(name))
    throw EOSError(FormatPlaceholders1(Translate("The name \"{0}\" cannot be written."), name),
                   ERROR_INVALID_NAME);
  // Into a file beside the target, which takes its place only when whole.
  detail::TPartFile file(pLocalFilePath);
  std::string account, key;
  Connection(account, key);
  const TResponse response = Retried([&] {
    // Drops what an earlier attempt wrote; otherwise a retry would append the whole blob to a
    // partial one.
    file.Restart();
    TRequest request;
    request.BlobName = blob;
    request.Sink = [&file](std::string_view pData) {
      file.Write(pData);
      return true;
    };
    return Send(request, account, key);
  });
  // Has to come before the length check and Commit, so that an error answer is reported as such
  // and cannot take the target's place.
  RaiseForStatus(response);
  // The lengths are compared as text: 500 bytes received against "1000" raise an error, and so
  // does an answer without the header, since completeness could not be shown.
  const std::string length = response.Header("content-length");
  if (length.empty() || std::to_string(file.Received()) != length)
    throw EOSError("The download of \"" + blob + "\" ended after " +
                       std::to_string(file.Received()) + " bytes of " +
                       (length.empty() ? "?" : length) + ".",
                   ERROR_INVALID_DATA);
  file.Commit();
}

// The service copies the data itself, so nothing passes through this machine. Source and target
// are both addressed in fContainerName, and an existing target is overwritten because no condition
// is sent.
void TAzureRemoteStorageService::Copy(const std::string& pSource,
                                      const std::string& pTargetFullPath) {
  TURL source;
  if (!TURL::TryParse(pSource, source))
    throw EOSError("URL could not be parsed: " + TURL::StripCredentials(pSource), ERROR_INVALID_DATA);
  if (!SameAsciiText(source.Protocol, "azureblob"))
    throw EOSErrorHelper::CreateFromCodeAndText(ERROR_INVALID_DATA,
                                                TURL::StripCredentials(pSource));
  const std::string sourceBlob = GetFullBlobName(pSource);
  const std::string targetBlob = GetFullBlobName(pTargetFullPath);
  if (sourceBlob.empty() || targetBlob.empty())
    throw EOSError(Translate("An empty blob path cannot be copied."), ERROR_INVALID_PARAMETER);
  std::string account = GetAccountName();
  std::string endpoint = GetAzureBlobEndpoint();
  if (const size_t at = endpoint.find("{account}"); at != std::string::npos)
    endpoint.replace(at, 9, account);
  while (!endpoint.empty() && endpoint.back() == '/')
    endpoint.pop_back();
  TRequest request;
  request.Method = "PUT";
  request.BlobName = targetBlob;
  // The header needs the full URL of the source, so the endpoint is filled in here in the same way
  // as in Send, with the blob name percent-encoded.
  request.Headers = {{"x-ms-copy-source",
                      endpoint + "/" + fContainerName + "/" + detail::AzureEncodePath(sourceBlob)}};
  const TResponse response = SendRetried(request);
  RaiseForStatus(response);
  WaitForCopy(targetBlob, response.Header("x-ms-copy-status"));
}

// Asks again every 500 ms while the status is "pending" or empty, with no time limit: it ends at a
// final status, an error or a cancel. An unknown status raises an error instead of being waited
// for.
void TAzureRemoteStorageService::WaitForCopy(const std::string& pBlobName, std::string pStatus) {
  // A copy may still run when the request has been answered: the target is
  // whole only at "success".
  for (;;) {
    if (pStatus == "success")
      return;
    if (pStatus == "failed" || pStatus == "aborted")
      throw EOSError("The copy to \"" + pBlobName + "\" ended as \"" + pStatus + "\".",
                     ERROR_INVALID_DATA);
    if (!pStatus.empty() && pStatus != "pending")
      throw EOSError("The copy to \"" + pBlobName + "\" reported \"" + pStatus + "\".",
                     ERROR_INVALID_DATA);
    const bool waited = fClock.Wait ? fClock.Wait(std::chrono::milliseconds(500))
                                    : WaitOrCancel(std::chrono::milliseconds(500));
    if (!waited)
      RaiseCancelled();
    TRequest request;
    request.Method = "HEAD";
    request.BlobName = pBlobName;
    const TResponse response = SendRetried(request);
    RaiseForStatus(response);
    pStatus = response.Header("x-ms-copy-status");
    // A blob without a copy status was not made by a copy: it is there.
    if (pStatus.empty())
      return;
  }
}

// Loads the whole blob into memory and makes a single attempt. A transport failure gets the same
// code 12007 that Retried uses after its last try; other errors pass unchanged.
std::shared_ptr<IStream>
TAzureRemoteStorageService::GetBlobStream(const std::shared_ptr<IHierarchicalBase>& pItem) {
  TRequest request;
  request.BlobName = BlobNameOfItem(pItem);
  if (request.BlobName.empty())
    throw EOSError(Translate("An empty blob path cannot be read."), ERROR_INVALID_PARAMETER);
  std::string account, key;
  Connection(account, key);
  TResponse response;
  try {
    response = Send(request, account, key);
  } catch (const EOSError& error) {
    if (IsTransportFailure(error))
      throw EOSError(error.what(), 12007);
    throw;
  }
  RaiseForStatus(response);
  return std::make_shared<detail::TMemoryObjectStream>(std::move(response.Body));
}

// Tries the name as a blob first and as a folder second, so a blob hides a folder of the same
// name. The container itself is reported as an existing folder without asking the service.
TRemoteItemState TAzureRemoteStorageService::Stat(const std::string& pFullPath) {
  std::string blob = GetFullBlobName(pFullPath);
  while (!blob.empty() && blob.back() == '/')
    blob.pop_back();
  TRemoteItemState state;
  if (blob.empty()) {
    state.Exists = true;
    state.Folder = true;
    return state;
  }
  TRequest request;
  request.Method = "HEAD";
  request.BlobName = blob;
  const TResponse response = SendRetried(request);
  if (response.Status == 200) {
    state.Exists = true;
    // A missing or unreadable date leaves ModificationTime unset, while the blob still counts as
    // existing.
    if (std::optional<int64_t> time =
            detail::ParseAzureHttpDate(response.Header("last-modified")))
      state.ModificationTime = std::chrono::system_clock::from_time_t(static_cast<time_t>(*time));
    return state;
  }
  // A 404 only says that there is no blob of that name, so the listing below decides about a
  // folder. Other error statuses are raised, which keeps a refused request from looking like a
  // missing item.
  if (response.Status != 404)
    RaiseForStatus(response);
  // The trailing slash keeps "docs" from being found through "docs2/x".
  const detail::TAzureBlobListing below = ListBlobs(blob + "/", "/", "", 1);
  state.Exists = state.Folder = !below.Entries.empty();
  return state;
}

// Sends nothing that would create a folder: it comes into being with the first blob uploaded below
// it. The call just makes sure that no blob already has the name.
void TAzureRemoteStorageService::CreateFolder(const std::string& pFullPath) {
  const TRemoteItemState state = Stat(pFullPath);
  if (state.Exists && !state.Folder)
    throw EOSError("A blob of that name exists: \"" + TURL::StripCredentials(pFullPath) + "\".",
                   ERROR_ALREADY_EXISTS);
}

// --- the enumerator -------------------------------------------------------------------

TAzureBlobEnumerator::TAzureBlobEnumerator(std::shared_ptr<TAzureRemoteStorageService> pService,
                                           std::string pPath, std::string pPrefix,
                                           THierarchicalEnumeratorOptions pOptions)
    : TPagedListingEnumerator(std::move(pService), std::move(pPath), std::move(pPrefix),
                              std::move(pOptions), "TAzureBlobEnumerator: left out the blob name") {}

std::shared_ptr<TAzureBlobEnumerator>
TAzureBlobEnumerator::CreateForPath(const std::string& pPath,
                                    const THierarchicalEnumeratorOptions& pOptions) {
  std::string account, container, blob;
  if (!TAzureRemoteStorageService::SplitLocation(pPath, account, container, blob) ||
      account.empty())
    return nullptr;
  // The enumerator factory hands URLs over with their paths percent-encoded;
  // blob names and the items' paths are the names as they are.
  std::string path = PercentDecode(pPath);
  // Decoded after the split, so that an encoded "/" or "@" is not taken for a separator while the
  // location is taken apart.
  blob = PercentDecode(blob);
  while (!path.empty() && path.back() == '/')
    path.pop_back();
  while (!blob.empty() && blob.back() == '/')
    blob.pop_back();
  // ForLocation gets the path as it came in, since SplitLocation decodes the account itself. The
  // prefix ends in "/" except at the top of the container, where it has to be empty to match all
  // names.
  return std::make_shared<TAzureBlobEnumerator>(TAzureRemoteStorageService::ForLocation(pPath),
                                                path, blob.empty() ? blob : blob + "/", pOptions);
}

// The token goes to the service as the marker, and an empty one asks for the first page. The "/"
// delimiter limits the page to one folder level.
detail::TAzureBlobListing TAzureBlobEnumerator::ReadPage(const std::string& pToken) {
  return fService->ListBlobs(fPrefix, "/", pToken);
}

// Only a prefix entry has children; a blob gives null. The child shares this enumerator's service
// and goes one level down: prefix "docs/" and name "old" give "docs/old/".
std::shared_ptr<IHierarchicalEnumerator> TAzureBlobEnumerator::GetChildHierarchicalEnumerator() {
  const detail::TAzureBlobEntry& entry = Current();
  if (!entry.Prefix)
    return nullptr;
  return std::make_shared<TAzureBlobEnumerator>(fService, fPath + "/" + fName,
                                                fPrefix + fName + "/", GetChildOptions());
}

// Falls back to the last modification when the listing gave no creation time.
TVellFileTime TAzureBlobEnumerator::GetCreationDate() {
  return FileTimeOf(Current().Created ? Current().Created : Current().LastModified);
}

void RegisterAzureBlobEnumerator() {
  THierarchicalEnumeratorFactory::RegisterEnumerator(
      THierarchicalEnumeratorClass::Of<TAzureBlobEnumerator>("TAzureBlobEnumerator"), true);
}

} // namespace norvane
