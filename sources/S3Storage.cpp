// The requests of Amazon S3 (Signature Version 4 over the network module's
// libcurl) and the bucket walk of the index.
#include "sources/S3Storage.h"

#include "foundation/DateUtils.h"
#include "foundation/Streams.h"
#include "foundation/StringUtils.h"
#include "model/HierarchicalInterfaces.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "services/Curl.h"
#include "services/NetHTTP.h"
#include "settings/CredentialStore.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/GlobalOptions.h"
#include "sources/detail/AzureBlobListing.h"
#include "sources/detail/CredentialSaving.h"
#include "sources/detail/HttpAnswer.h"
#include "sources/detail/RemoteTransfers.h"
#include "sources/detail/S3Signing.h"
#include "services/Progress.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

namespace {

constexpr std::string_view cCaller = "Amazon S3";
// Its length is also used to cut the scheme off a path, in SplitLocation and in CreateForPath.
constexpr std::string_view cScheme = "s3://";

std::mutex gConnectionLock;
// When set, this connection wins over the program's settings; see GetS3Connection.
std::optional<TS3Connection> gConnection; // Guarded by gConnectionLock.

std::mutex gTuningLock;
std::optional<TS3UploadTuning> gTuning; // Guarded by gTuningLock.

// Answers a copy, so an upload goes on with the values it read even if the tuning is replaced
// meanwhile.
TS3UploadTuning GetUploadTuning() {
  std::lock_guard lock(gTuningLock);
  return gTuning ? *gTuning : TS3UploadTuning{};
}

// Guards the map alone. The services in it are shared by all callers and protect their own keys
// and region with fConnectionLock.
std::mutex gLocationsLock;
// Guarded by gLocationsLock.
std::map<std::string, std::shared_ptr<TS3RemoteStorageService>> gLocations;

using detail::RaiseErrno;
using detail::TFile;

/// What tells that a file was written to: its size and modification time.
struct TFileVersion {
  uint64_t Size = 0;
  // Whole seconds would miss a second write within the same second that leaves the size as it was.
  int64_t Modified = 0; // Nanoseconds since 1970.
  bool operator==(const TFileVersion&) const = default;
};

TFileVersion VersionOf(const struct stat& pInfo) {
  // Seconds and nanoseconds are joined in 64 bits: 5 s and 7 ns give 5000000007.
  return {static_cast<uint64_t>(pInfo.st_size),
          static_cast<int64_t>(pInfo.st_mtim.tv_sec) * 1000000000 + pInfo.st_mtim.tv_nsec};
}

[[noreturn]] void RaiseChanged(const std::string& pPath) {
  throw EOSError(
      FormatPlaceholders1(Translate("The file \"{0}\" changed while it was being uploaded."), pPath),
      ERROR_INVALID_DATA);
}

/// A transport failure that the same request may not meet again: a
/// time-out, a connection refused or broken. A name not resolved or a
/// certificate not trusted stays as it is.
bool IsPassingFailure(uint32_t pCode) {
  return pCode == 12002 || pCode == 12004 || pCode == 12029;
}

// Goes through the text once, character by character, so the "&" of an entity it has just written
// is not escaped again. UploadParts needs this for ETags, which come with quotation marks around
// them.
std::string XmlEscaped(std::string_view pText) {
  std::string result;
  for (const char c : pText) {
    switch (c) {
    case '&': result += "&amp;"; break;
    case '<': result += "&lt;"; break;
    case '>': result += "&gt;"; break;
    case '"': result += "&quot;"; break;
    default: result += c;
    }
  }
  return result;
}

[[noreturn]] void RaiseExists(const std::string& pKey) {
  throw EOSError(FormatPlaceholders1(Translate("The destination already exists: \"{0}\"."), pKey),
                 ERROR_FILE_EXISTS);
}

} // namespace

// --- connection -----------------------------------------------------------------------

void SetS3UploadTuning(std::optional<TS3UploadTuning> pTuning) {
  // An empty value brings the defaults of TS3UploadTuning back.
  std::lock_guard lock(gTuningLock);
  gTuning = std::move(pTuning);
}

// An empty value makes later requests read the settings again. SendOnce asks for the connection on
// each send, so a change also reaches services that exist already.
void SetS3Connection(std::optional<TS3Connection> pConnection) {
  std::lock_guard lock(gConnectionLock);
  gConnection = std::move(pConnection);
}

TS3Connection GetS3Connection() {
  {
    // The lock is held only for the copy and is released before the settings are read.
    std::lock_guard lock(gConnectionLock);
    if (gConnection)
      return *gConnection;
  }
  TS3Connection connection;
  // Without an options object of this type the defaults of TS3Connection stay. An empty region in
  // the settings does not overwrite the default region either, because a region is part of the
  // host name and of the signature.
  if (auto* options = dynamic_cast<TVELLDiskSpaceGlobalOptions*>(TVellGlobalOptions::Instance())) {
    connection.Endpoint = options->GetS3Endpoint();
    if (std::string region = options->GetS3Region(); !region.empty())
      connection.Region = std::move(region);
  }
  return connection;
}

// --- requests -------------------------------------------------------------------------

struct TS3RemoteStorageService::TRequest {
  // GET, HEAD, PUT and DELETE are sent from here, and POST with PostBody. SendOnce chooses the
  // body by this text, so a PUT without UploadFile, as Copy makes it, has none.
  std::string Method = "GET";
  /// Empty: the account's bucket list.
  std::string Bucket;
  // The key as it is, not percent-encoded; SendOnce encodes it. An encoded key put in here would
  // be encoded twice.
  std::string Key;
  // Plain names and values too. A parameter without a value, such as "uploads", has an empty
  // second part.
  std::vector<std::pair<std::string, std::string>> Query;
  // Sent and signed. The host, date and payload hash headers are added by SendOnce and must not be
  // given here.
  std::vector<std::pair<std::string, std::string>> Headers;
  /// A PUT's body is this local file (opened for each send) when set: its
  /// UploadLength bytes from UploadOffset on, or all of it.
  std::string UploadFile;
  // Needs UploadLength when it is not 0: without a length SendOnce takes the size of the whole
  // file, which does not fit behind an offset.
  uint64_t UploadOffset = 0;
  std::optional<uint64_t> UploadLength;
  /// The file as it was when an upload in parts began: a part of a file
  /// written to since would join bytes of two versions in one object.
  std::optional<TFileVersion> UploadVersion;
  /// A POST sends this body (signed) of that type.
  std::string PostBody;
  // Read only for a POST.
  std::string PostContentType;
  std::shared_ptr<ICancellationIndicator> Cancellation;
  /// Receives a GET's body; empty: the body is kept in TResponse::Body.
  std::function<bool(std::string_view)> Sink;
};

struct TS3RemoteStorageService::TResponse : detail::THttpAnswer {};

TS3RemoteStorageService::TS3RemoteStorageService(const std::string& pAccessKey,
                                                 const std::string& pSecretKey,
                                                 const std::string& pBucket)
    : TBaseRemoteStorageService([&] {
        // The base class gets the location without keys; GetBaseURL adds the current ones on each
        // call.
        TURL url = TURL::Empty();
        url.Protocol = "s3";
        url.Host = pBucket.empty() ? "*" : pBucket;
        url.Port = 0;
        url.UseSSL = false;
        return url;
      }()),
      fAccessKey(pAccessKey), fSecretKey(pSecretKey), fHost(pBucket.empty() ? "*" : pBucket),
      fRefusal(std::make_shared<std::string>()) {}

std::shared_ptr<TS3RemoteStorageService> TS3RemoteStorageService::ForLocation(const std::string& pPath) {
  // Services are kept per host, so two paths in the bucket "photos" share one service and with it
  // the sign-in and the region it found. Paths through "*" share the account's service, whatever
  // bucket they name.
  std::string host, bucket, key;
  if (!SplitLocation(pPath, host, bucket, key))
    throw EOSError("Not an Amazon S3 location: " + TURL::StripCredentials(pPath),
                   ERROR_INVALID_NAME);
  // Held over the look and the insertion, so two threads asking for the same host at once get the
  // same service. The service starts without keys, which makes its first Send sign in.
  std::lock_guard lock(gLocationsLock);
  std::shared_ptr<TS3RemoteStorageService>& service = gLocations[host];
  if (!service)
    service = std::make_shared<TS3RemoteStorageService>("", "", host);
  return service;
}

void TS3RemoteStorageService::ForgetLocations() {
  // Whoever still holds a service goes on using it; the next ForLocation makes a new one, which
  // has to sign in again.
  std::lock_guard lock(gLocationsLock);
  gLocations.clear();
}

bool TS3RemoteStorageService::SplitLocation(std::string_view pPath, std::string& pHost,
                                            std::string& pBucket, std::string& pKey) {
  // When this is no S3 path the out parameters stay untouched, so a caller must look at the result
  // before using them.
  if (!StartsWithText(pPath, cScheme))
    return false;
  std::string_view rest = pPath.substr(cScheme.size());
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view key = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  // Credentials never belong in a location; what stands before "@" is left out.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  while (!key.empty() && key.front() == '/')
    key.remove_prefix(1);
  pHost = authority.empty() ? "*" : std::string(authority);
  // For the account the bucket is the first segment of the path, not the host. It stays empty for
  // the account itself, which Resolve refuses and CreateForPath takes as the list of buckets.
  if (pHost == "*") {
    const size_t end = key.find('/');
    pBucket = std::string(key.substr(0, end));
    key = end == std::string_view::npos ? std::string_view() : key.substr(end + 1);
  } else {
    pBucket = pHost;
  }
  pKey = std::string(key);
  return true;
}

bool TS3RemoteStorageService::IsSafeNameSegment(std::string_view pSegment) {
  return detail::IsSafeNameSegment(pSegment);
}

void TS3RemoteStorageService::Resolve(std::string_view pFullPath, std::string& pBucket,
                                      std::string& pKey) const {
  // A service of one bucket accepts only paths with its own host, since its keys were tested
  // against that bucket. The "*" service accepts the paths of every bucket. The key may come back
  // empty, for the bucket itself, so callers that need an object must check it.
  std::string host;
  if (!SplitLocation(pFullPath, host, pBucket, pKey) || (fHost != "*" && host != fHost) ||
      pBucket.empty())
    throw EOSError("URL could not be parsed: " + TURL::StripCredentials(pFullPath),
                   ERROR_INVALID_NAME);
}

std::string TS3RemoteStorageService::KeyOfItem(const std::shared_ptr<IHierarchicalBase>& pItem,
                                               std::string& pBucket) const {
  if (!pItem)
    throw EInvalidArgumentValue("pItem", "nil", "No item was given.");
  std::string key;
  // The path is resolved on each call, so an item that belongs to another bucket's service is
  // refused here and not looked for in this one.
  Resolve(pItem->GetFullPath(), pBucket, key);
  return key;
}

void TS3RemoteStorageService::SetCredentialStore(std::shared_ptr<TCredentialStore> pStore) {
  fCredentials = std::move(pStore);
}

TURL TS3RemoteStorageService::GetBaseURL() {
  TURL url = TBaseRemoteStorageService::GetBaseURL();
  url.Host = fHost;
  // Both keys are read under one lock, so that a sign-in in another thread cannot give the access
  // key of one pair and the secret of another.
  std::lock_guard lock(fConnectionLock);
  url.Username = fAccessKey;
  url.Password = fSecretKey;
  return url;
}

TS3RemoteStorageService::TResponse
TS3RemoteStorageService::SendOnce(const TRequest& pRequest, const std::string& pAccessKey,
                                  const std::string& pSecretKey, const std::string& pRegion) {
  const TS3Connection connection = GetS3Connection();
  std::string origin, host, path;
  // Without an endpoint the request goes to Amazon. The bucket "photos" becomes part of the host
  // name and the path starts with the key; "my.photos" stays in the path, as "/my.photos/a.jpg".
  // Without a bucket the path is just "/", which asks for the bucket list.
  if (connection.Endpoint.empty()) {
    // Names with dots do not match the certificate of a virtual host.
    const bool virtualHost =
        !pRequest.Bucket.empty() && pRequest.Bucket.find('.') == std::string::npos;
    host = (virtualHost ? pRequest.Bucket + "." : std::string()) + "s3." + pRegion +
           ".amazonaws.com";
    origin = "https://" + host;
    if (!virtualHost && !pRequest.Bucket.empty())
      path = "/" + detail::S3EncodePath(pRequest.Bucket);
  } else {
    // With an endpoint the bucket is in the path at all times. For the host "nas:9000" followed by
    // "/store/", the closing slash is dropped, host becomes "nas:9000", and the object "a.jpg" of
    // "photos" gets the path "/store/photos/a.jpg".
    std::string endpoint = connection.Endpoint;
    while (!endpoint.empty() && endpoint.back() == '/')
      endpoint.pop_back();
    const size_t authority = endpoint.find("://");
    const size_t hostStart = authority == std::string::npos ? 0 : authority + 3;
    const size_t pathStart = endpoint.find('/', hostStart);
    origin = endpoint.substr(0, pathStart);
    // Keeps the port, because the signed host header must match what the server receives.
    host = origin.substr(hostStart);
    if (pathStart != std::string::npos)
      path = endpoint.substr(pathStart);
    if (!pRequest.Bucket.empty())
      path += "/" + detail::S3EncodePath(pRequest.Bucket);
  }
  // The slash is added for an empty key as well, so the path is never empty.
  path += "/" + detail::S3EncodePath(pRequest.Key);

  struct stat info {};
  TFile file;
  uint64_t uploadSize = 0;
  if (!pRequest.UploadFile.empty()) {
    // Opened before the headers are signed, so a missing or unreadable file fails before anything
    // is sent. The size and version come from the open descriptor and so belong to the very file
    // that is read below.
    file.Fd = ::open(pRequest.UploadFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.Fd < 0 || ::fstat(file.Fd, &info) != 0)
      RaiseErrno(pRequest.UploadFile);
    const auto fileSize = static_cast<uint64_t>(info.st_size);
    uploadSize = pRequest.UploadLength.value_or(fileSize);
    // The offset is compared first, so that the subtraction cannot wrap below zero. A part of 4
    // bytes at offset 16 fits a file of 20 bytes; if the file has shrunk to 18, then 4 is more
    // than the 2 that are left and the upload ends as changed.
    if (pRequest.UploadOffset > fileSize || uploadSize > fileSize - pRequest.UploadOffset ||
        (pRequest.UploadVersion && VersionOf(info) != *pRequest.UploadVersion))
      RaiseChanged(pRequest.UploadFile);
    if (pRequest.UploadOffset > 0 &&
        ::lseek(file.Fd, static_cast<off_t>(pRequest.UploadOffset), SEEK_SET) < 0)
      RaiseErrno(pRequest.UploadFile);
  }
  const bool post = pRequest.Method == "POST";

  // Taken once: the x-amz-date header and the signature must carry the same time, or the service
  // refuses the request.
  const std::string date = detail::S3RequestDate();
  detail::TS3SignedRequest signing;
  signing.Method = pRequest.Method;
  signing.EncodedPath = path;
  signing.Query = pRequest.Query;
  signing.Headers = pRequest.Headers;
  signing.Headers.emplace_back("host", host);
  signing.Headers.emplace_back("x-amz-date", date);
  // A file's bytes are streamed, so the signature does not cover them.
  signing.PayloadHash = !pRequest.UploadFile.empty() ? std::string(detail::cS3UnsignedPayload)
                        : post ? detail::S3Sha256Hex(pRequest.PostBody)
                               : std::string(detail::cS3EmptyPayloadHash);
  // Added before the signature is computed, so that it is signed with the other headers. A header
  // added to the request after S3Authorization would go out unsigned.
  signing.Headers.emplace_back("x-amz-content-sha256", signing.PayloadHash);

  detail::TCurlRequest request;
  request.Url = origin + path;
  // Signature Version 4 signs the query in its canonical form, so the URL carries that form and
  // not one put together separately.
  if (const std::string query = detail::S3CanonicalQuery(pRequest.Query); !query.empty())
    request.Url += "?" + query;
  for (const auto& [name, value] : signing.Headers)
    request.Headers.push_back(name + ": " + value);
  request.Headers.push_back("Authorization: " +
                            detail::S3Authorization(pAccessKey, pSecretKey, pRegion, "s3", date,
                                                    signing));
  // The signature covers host and path, so it would not hold at another address. SendWith deals
  // with a bucket of another region by signing anew.
  request.MaxRedirects = 0;
  request.Cancellation = pRequest.Cancellation;
  // The upload source below counts this down through a reference. That works because PerformCurl
  // runs the whole transfer before this function returns.
  uint64_t remaining = uploadSize;
  if (post) {
    request.Post = true;
    request.PostBody = pRequest.PostBody;
    request.PostContentType = pRequest.PostContentType;
  } else if (pRequest.Method != "GET") {
    // DELETE, HEAD and PUT are set by name; a plain GET keeps the default of the transfer.
    request.Method = pRequest.Method;
    if (file.Fd >= 0) {
      request.UploadSize = uploadSize;
      request.UploadSource = [&](char* pBuffer, size_t pSize) -> size_t {
        if (remaining == 0)
          return 0;
        // Reads at most what remains, so a part ends at its own last byte even though the file
        // goes on behind it.
        const ssize_t count =
            ::read(file.Fd, pBuffer, static_cast<size_t>(std::min<uint64_t>(pSize, remaining)));
        if (count < 0)
          RaiseErrno(pRequest.UploadFile);
        // A file that shrank would leave the request short of its length.
        if (count == 0)
          RaiseChanged(pRequest.UploadFile);
        remaining -= static_cast<uint64_t>(count);
        TContentTransfer::Moved(static_cast<uint64_t>(count));
        return static_cast<size_t>(count);
      };
    }
  }
  TResponse response;
  // A caller's sink takes the place of the buffer; response.Body then stays empty on success.
  if (pRequest.Sink)
    request.Sink = pRequest.Sink;
  else
    request.Sink = [&response](std::string_view pData) {
      response.Body.append(pData);
      return true;
    };
  const detail::TCurlResult result = detail::PerformCurl(cCaller, request);
  if (result.Outcome == detail::TCurlOutcome::Cancelled)
    throw EOSError(Translate("The upload was cancelled."), cCancelledCode);
  response.Status = result.Status;
  response.StatusText = result.StatusText;
  response.Headers = result.Headers;
  // The error text is put into Body even when a sink was given, because SendWith and
  // RaiseForStatus read the region, code and message from there. A 3xx answer keeps a body it has
  // already collected.
  if (result.Status >= 400 || (result.Status >= 300 && response.Body.empty()))
    response.Body = result.ErrorBody;
  return response;
}

TS3RemoteStorageService::TResponse
TS3RemoteStorageService::SendWith(const TRequest& pRequest, const std::string& pAccessKey,
                                  const std::string& pSecretKey) {
  std::string region;
  {
    // Copied out, so the lock is not held during the request, which may take long.
    std::lock_guard lock(fConnectionLock);
    region = fRegion;
  }
  // Until a service has learnt the region of its bucket, the configured one is used.
  if (region.empty())
    region = GetS3Connection().Region;
  TResponse response = SendOnce(pRequest, pAccessKey, pSecretKey, region);
  // A bucket of another region says which: asked there once more.
  if (response.Status == 301 || response.Status == 400) {
    // The header is asked first because the answer to a HEAD has no body to parse.
    std::string other = response.Header("x-amz-bucket-region");
    if (other.empty())
      other = detail::ParseS3Error(response.Body).Region;
    // The same region again means the 301 or 400 has another cause, and the answer goes back as it
    // is. As there is no loop, a request is sent twice at most.
    if (!other.empty() && other != region) {
      DebugLog("TS3RemoteStorageService: the bucket lies in the region " + other);
      {
        std::lock_guard lock(fConnectionLock);
        // Later requests of this service go to this region at once. Only one region is kept per
        // service, so on the "*" service a change between buckets of different regions can cost
        // the additional request again.
        fRegion = other;
      }
      response = SendOnce(pRequest, pAccessKey, pSecretKey, other);
    }
  }
  return response;
}

TS3RemoteStorageService::TResponse TS3RemoteStorageService::Send(const TRequest& pRequest) {
  std::string access, secret;
  {
    std::lock_guard lock(fConnectionLock);
    access = fAccessKey;
    secret = fSecretKey;
  }
  // The lock must be free here: PerformAuthentication takes it itself, and a std::mutex cannot be
  // locked twice by one thread. The keys are read again after the sign-in because it may have
  // replaced them.
  if (secret.empty() || GetAuthenticationState() != TAuthenticationState::Authenticated) {
    // A service made from a location gets its keys from the sign-in, which
    // a caller may not have asked for yet.
    Authenticate();
    std::lock_guard lock(fConnectionLock);
    access = fAccessKey;
    secret = fSecretKey;
  }
  return SendWith(pRequest, access, secret);
}

void TS3RemoteStorageService::RaiseForStatus(const TResponse& pResponse) {
  if (pResponse.Status < 300)
    return;
  const detail::TS3ErrorInfo info = detail::ParseS3Error(pResponse.Body);
  // Built from what there is: "Not Found" with the code NoSuchKey and a message becomes "Not Found
  // - NoSuchKey: " and the message. A body without an S3 error leaves the status text alone.
  std::string text = pResponse.StatusText;
  if (!info.Code.empty())
    text += " - " + info.Code;
  if (!info.Message.empty())
    text += ": " + info.Message;
  RaiseHTTPStatusError(static_cast<int>(pResponse.Status), text);
}

// --- sign-in --------------------------------------------------------------------------

namespace {

detail::TCredentialSaveRequests gSaveRequests;

// The secret is not part of it. An empty host becomes "*" as in the constructor, so a request
// noted for the account is found by the account's service.
std::string SaveRequestKey(const TURL& pURL) {
  return pURL.Username + "@" + (pURL.Host.empty() ? std::string("*") : pURL.Host);
}

/// The keys of a bucket: what the store knows of it. A refused pair cannot
/// be asked for again here (the chooser asks), so the sign-in then fails
/// with the service's refusal. A pair is kept for later runs only after it
/// passed.
class TS3LoginHelper : public IUserLoginHelper {
public:
  // pLock is the service's fConnectionLock and is kept by reference, so the helper must not
  // outlive the service. The refusal text is shared and is read under that lock.
  TS3LoginHelper(std::shared_ptr<TCredentialStore> pStore, std::shared_ptr<std::string> pRefusal,
                 std::mutex& pLock)
      : fStore(std::move(pStore)), fRefusal(std::move(pRefusal)), fLock(pLock) {}

  void Authenticate(TURL& pURL, bool pIgnoreStoredValues) override {
    // Nobody can be asked for another pair at this point, so the text PerformAuthentication left
    // is raised, or the general one if there is none.
    if (pIgnoreStoredValues) {
      std::lock_guard lock(fLock);
      throw EOSError(fRefusal->empty() ? Translate(cS3CredentialsText) : *fRefusal,
                     cNotAuthenticatedCode);
    }
    TURL stored = pURL;
    stored.Path.clear();
    // Only the two keys are taken over; the rest of pURL stays as it was. If the store knows no
    // pair, pURL is left unchanged and PerformAuthentication refuses the empty keys.
    if (fStore->TryGetPasswordAndUser(stored) && !stored.Password.empty()) {
      pURL.Username = stored.Username;
      pURL.Password = stored.Password;
    }
  }
  // Answers Saved only where RequestS3CredentialsSaving noted the same access key and bucket
  // before.
  TStoredLoginKind FindStoredLogin(const TURL& pURL) override {
    return gSaveRequests.Take(SaveRequestKey(pURL)) ? TStoredLoginKind::Saved
                                                    : TStoredLoginKind::None;
  }
  void StoreCredentials(const TURL& pURL, bool pPersistent) override {
    detail::StoreTestedCredentials(*fStore, pURL, pPersistent, "TS3RemoteStorageService");
  }
  void CredentialsAccepted(const TURL& pURL) override { fStore->Accepted(pURL); }
  void CredentialsRefused(const TURL& pURL) override { fStore->Refused(pURL); }

private:
  std::shared_ptr<TCredentialStore> fStore;
  std::shared_ptr<std::string> fRefusal;
  std::mutex& fLock;
};

} // namespace

void RequestS3CredentialsSaving(const TURL& pTarget) {
  gSaveRequests.Add(SaveRequestKey(pTarget));
}

std::shared_ptr<IUserLoginHelper> TS3RemoteStorageService::GetUserLoginHelper() {
  // Every helper is new but shares the refusal text of this service, so it can report a sign-in
  // that failed before it was made. Without a store of its own the service uses the program's.
  return std::make_shared<TS3LoginHelper>(fCredentials ? fCredentials : TCredentialStore::Instance(),
                                          fRefusal, fConnectionLock);
}

void TS3RemoteStorageService::PerformAuthentication(TURL& pURL) {
  const std::string access = pURL.Username;
  const std::string secret = pURL.Password;
  {
    std::lock_guard lock(fConnectionLock);
    // A pair that passed before is taken without a request. Both halves must match, so a changed
    // secret for the same access key is tested again.
    if (!access.empty() && !secret.empty() && access == fTestedAccessKey &&
        secret == fTestedSecretKey) {
      fAccessKey = access;
      fSecretKey = secret;
      return;
    }
  }
  // Always throws, and takes fConnectionLock, so it must not be called with that lock held.
  // Clearing the secret makes the next Send sign in again instead of using the refused pair.
  auto refuse = [&](const std::string& pDetail) {
    std::string text = Translate(cS3CredentialsText);
    if (!pDetail.empty())
      text += "\n" + pDetail;
    std::lock_guard lock(fConnectionLock);
    fSecretKey.clear();
    *fRefusal = text;
    throw EOSError(text, cNotAuthenticatedCode);
  };
  if (access.empty() || secret.empty())
    refuse({});
  // The smallest request that proves the keys: a listing of one object in the service's bucket, or
  // the bucket list for the account. Keys that may read one bucket but not list all of them can
  // therefore still sign in to that bucket.
  TRequest test;
  if (fHost != "*") {
    test.Bucket = fHost;
    test.Query = {{"list-type", "2"}, {"max-keys", "1"}};
  }
  // SendWith and not Send, because Send would itself ask for a sign-in. The keys are passed along
  // and enter the service only after they have passed.
  const TResponse response = SendWith(test, access, secret);
  if (response.Status > 0 && response.Status < 300) {
    std::lock_guard lock(fConnectionLock);
    fAccessKey = access;
    fSecretKey = secret;
    fTestedAccessKey = access;
    fTestedSecretKey = secret;
    fRefusal->clear();
    return;
  }
  const detail::TS3ErrorInfo info = detail::ParseS3Error(response.Body);
  DebugLog("TS3RemoteStorageService: the sign-in was answered " + std::to_string(response.Status) +
           " " + info.Code);
  // Only these answers mean that the keys are wrong. A 403 with another code, such as
  // AccessDenied, comes from keys that are known but not allowed to do this, and is raised below
  // as a status error, so the refusal text stays as it was.
  if (response.Status == 403 && (info.Code == "InvalidAccessKeyId" ||
                                 info.Code == "SignatureDoesNotMatch" || info.Code.empty()))
    refuse(info.Message.empty() ? info.Code : info.Message);
  {
    std::lock_guard lock(fConnectionLock);
    fSecretKey.clear();
  }
  RaiseForStatus(response);
  // RaiseForStatus lets statuses below 300 pass. Of those only 0 or less can get here, and they
  // count as a refusal too.
  refuse({});
}

// --- data operations ------------------------------------------------------------------

detail::TS3Listing TS3RemoteStorageService::ListObjects(const std::string& pBucket,
                                                        const std::string& pPrefix,
                                                        const std::string& pDelimiter,
                                                        const std::string& pToken, int pMaxKeys) {
  TRequest request;
  request.Bucket = pBucket;
  // XML cannot carry every character a key may hold, so the service is asked to send the keys
  // percent-encoded.
  request.Query = {{"list-type", "2"}, {"encoding-type", "url"}};
  if (!pPrefix.empty())
    request.Query.emplace_back("prefix", pPrefix);
  // With a delimiter, keys that have it behind the prefix are folded into common prefixes, which
  // gives one level of a folder. Without one, the listing holds everything below the prefix.
  if (!pDelimiter.empty())
    request.Query.emplace_back("delimiter", pDelimiter);
  if (!pToken.empty())
    request.Query.emplace_back("continuation-token", pToken);
  // With 0 or less the service chooses the page size.
  if (pMaxKeys > 0)
    request.Query.emplace_back("max-keys", std::to_string(pMaxKeys));
  const TResponse response = Send(request);
  RaiseForStatus(response);
  return detail::ParseS3ObjectListing(response.Body);
}

std::vector<detail::TS3Bucket> TS3RemoteStorageService::ListBuckets() {
  std::vector<detail::TS3Bucket> buckets;
  std::string token;
  do {
    TRequest request;
    if (!token.empty())
      request.Query.emplace_back("continuation-token", token);
    const TResponse response = Send(request);
    RaiseForStatus(response);
    detail::TS3BucketList page = detail::ParseS3BucketList(response.Body);
    // A service that repeats its token would keep this loop running for ever. The first round has
    // no token to compare with.
    if (!token.empty() && page.ContinuationToken == token)
      throw EOSError("The bucket list could not be read: the same page came twice",
                     ERROR_INVALID_DATA);
    token = std::move(page.ContinuationToken);
    for (detail::TS3Bucket& bucket : page.Buckets)
      buckets.push_back(std::move(bucket));
  } while (!token.empty());
  return buckets;
}

void TS3RemoteStorageService::Delete(const std::shared_ptr<IHierarchicalBase>& pItem, bool) {
  TRequest request;
  request.Key = KeyOfItem(pItem, request.Bucket);
  // Without a key the DELETE would be addressed to the bucket itself.
  if (request.Key.empty())
    throw EOSError(Translate("An empty object key cannot be deleted."), ERROR_INVALID_PARAMETER);
  request.Method = "DELETE";
  // S3 answers success for a key that does not exist as well, so deleting an object twice raises
  // nothing.
  RaiseForStatus(Send(request));
}

void TS3RemoteStorageService::Upload(const std::string& pLocalFilePath,
                                     const std::shared_ptr<IHierarchicalBase>& pTargetFolder) {
  // Never replaces: an existing object of that name raises ERROR_FILE_EXISTS.
  UploadFile(pLocalFilePath, pTargetFolder, false);
}

bool TS3RemoteStorageService::UploadFile(const std::string& pLocalFilePath,
                                         const std::shared_ptr<IHierarchicalBase>& pTargetFolder,
                                         bool pReplace) {
  if (!pTargetFolder)
    throw EInvalidArgumentValue("pTargetFolder", "nil", "No target folder was given.");
  std::string folder = pTargetFolder->GetFullPath();
  // The closing slashes go, so that the one added below does not make an empty segment such as
  // "2024//a.jpg".
  while (!folder.empty() && folder.back() == '/')
    folder.pop_back();
  UploadObject(pLocalFilePath,
               folder + "/" + std::filesystem::path(pLocalFilePath).filename().string(), pReplace);
  return true;
}

void TS3RemoteStorageService::UploadObject(const std::string& pLocalFilePath,
                                           const std::string& pFullPath, bool pReplace,
                                           const std::shared_ptr<ICancellationIndicator>& pCancellation) {
  TRequest request;
  request.Cancellation = pCancellation;
  Resolve(pFullPath, request.Bucket, request.Key);
  // A key that ends in a slash would be shown as a folder and not as the uploaded file.
  if (request.Key.empty() || request.Key.back() == '/')
    throw EOSError(
        FormatPlaceholders1(Translate("The object key \"{0}\" cannot be uploaded."), request.Key),
        ERROR_INVALID_NAME);
  if (!pReplace) {
    // Stat also answers Exists for a folder, so a file does not take the name of a folder that has
    // objects in it.
    const TRemoteItemState state = Stat(pFullPath);
    if (state.Exists)
      RaiseExists(request.Key);
    // Refused by a service that knows the condition when the key is taken
    // between the look and the upload.
    request.Headers.emplace_back("If-None-Match", "*");
  }
  struct stat info {};
  if (::stat(pLocalFilePath.c_str(), &info) != 0)
    RaiseErrno(pLocalFilePath);
  const auto size = static_cast<uint64_t>(info.st_size);
  if (size > detail::cS3MaximumObjectSize)
    throw EOSError(FormatPlaceholders1(Translate("The file \"{0}\" is larger than Amazon S3 "
                                                 "takes in one object (5 TB)."),
                                       pLocalFilePath),
                   ERROR_FILE_TOO_LARGE);
  const TS3UploadTuning tuning = GetUploadTuning();
  // A file exactly as large as the threshold still goes in one PUT. The smaller of the two values
  // counts, so a threshold set too high cannot lead to a PUT larger than S3 takes.
  if (size > std::min(tuning.MultipartThreshold, detail::cS3MaximumPartSize)) {
    // From the same stat as the size, so the parts are planned for exactly the version they are
    // checked against.
    request.UploadVersion = VersionOf(info);
    UploadParts(request, pLocalFilePath, size, pReplace, pCancellation);
    return;
  }
  request.Method = "PUT";
  request.UploadFile = pLocalFilePath;
  const TResponse response = Send(request);
  // The service answers 412 when If-None-Match fails. The condition is only sent without pReplace,
  // so otherwise a 412 is raised as a plain status.
  if (!pReplace && response.Status == 412)
    RaiseExists(request.Key);
  RaiseForStatus(response);
}

void TS3RemoteStorageService::UploadParts(const TRequest& pTarget,
                                          const std::string& pLocalFilePath, uint64_t pSize,
                                          bool pReplace,
                                          const std::shared_ptr<ICancellationIndicator>& pCancellation) {
  const TS3UploadTuning tuning = GetUploadTuning();
  const uint64_t partSize = detail::S3PartSize(pSize, tuning.PartSize);
  // Rounded up, so a rest gets its own part: 20 bytes in parts of 8 make (20 + 7) / 8 = 3 parts at
  // the offsets 0, 8 and 16, and the last one is min(8, 20 - 16) = 4 bytes long.
  const uint64_t parts = (pSize + partSize - 1) / partSize;

  TRequest start;
  start.Method = "POST";
  start.Bucket = pTarget.Bucket;
  start.Key = pTarget.Key;
  start.Query = {{"uploads", ""}};
  start.PostContentType = "binary/octet-stream";
  start.Cancellation = pCancellation;
  const TResponse started = Send(start);
  RaiseForStatus(started);
  // From here on the bucket holds an open upload under this id, so whatever fails below must go
  // through the catch that aborts it.
  const std::string uploadId = detail::ParseS3UploadId(started.Body);

  auto cancelled = [&] { return pCancellation && pCancellation->IsCancellationRequested(); };
  std::string manifest = "<CompleteMultipartUpload>";
  try {
    for (uint64_t part = 1; part <= parts; ++part) {
      TRequest request;
      request.Method = "PUT";
      request.Bucket = pTarget.Bucket;
      request.Key = pTarget.Key;
      request.Query = {{"partNumber", std::to_string(part)}, {"uploadId", uploadId}};
      request.UploadFile = pLocalFilePath;
      request.UploadOffset = (part - 1) * partSize;
      request.UploadLength = std::min(partSize, pSize - request.UploadOffset);
      request.UploadVersion = pTarget.UploadVersion;
      request.Cancellation = pCancellation;
      TResponse response;
      // Left by the break with an answer, or by an exception. Each attempt opens the file anew in
      // SendOnce and checks its version again, so a repeated part starts at its first byte and
      // never sends changed content.
      for (int attempt = 1;; ++attempt) {
        if (cancelled())
          throw EOSError(Translate("The upload was cancelled."), cCancelledCode);
        std::string why;
        try {
          response = Send(request);
          // The last attempt leaves the loop with its 500 or 503 too, which RaiseForStatus then
          // raises.
          if ((response.Status != 500 && response.Status != 503) || attempt >= tuning.PartAttempts)
            break;
          why = std::to_string(response.Status) + " " + response.StatusText;
        } catch (const EOSError& error) {
          if (!IsPassingFailure(error.ErrorCode()) || attempt >= tuning.PartAttempts)
            throw;
          why = error.what();
        }
        DebugLog("TS3RemoteStorageService: part " + std::to_string(part) + " of \"" +
                 pTarget.Key + "\" is sent again: " + why);
        // The pause doubles with each attempt: a RetryPause of 1 s gives 1 s, 2 s, 4 s. A
        // cancellation during the pause is noticed at the start of the next attempt.
        std::this_thread::sleep_for(tuning.RetryPause * (1 << (attempt - 1)));
      }
      RaiseForStatus(response);
      const std::string etag = response.Header("etag");
      if (etag.empty())
        throw EOSError("The part " + std::to_string(part) + " of \"" + pTarget.Key +
                           "\" was answered without an ETag.",
                       ERROR_INVALID_DATA);
      // S3 wants the parts in ascending order, which the loop gives, each with the ETag it was
      // answered with.
      manifest += "<Part><PartNumber>" + std::to_string(part) + "</PartNumber><ETag>" +
                  XmlEscaped(etag) + "</ETag></Part>";
      if (tuning.AfterPart)
        tuning.AfterPart(static_cast<int>(part));
    }
    manifest += "</CompleteMultipartUpload>";
    // Written to while the last part was read, or grown after it: the parts
    // would make an object that the file never was.
    struct stat info {};
    if (::stat(pLocalFilePath.c_str(), &info) != 0)
      RaiseErrno(pLocalFilePath);
    if (pTarget.UploadVersion && VersionOf(info) != *pTarget.UploadVersion)
      RaiseChanged(pLocalFilePath);
    // The last look at the token. The completing request does not carry it, so once it is sent the
    // upload is no longer cancelled from here.
    if (cancelled())
      throw EOSError(Translate("The upload was cancelled."), cCancelledCode);
    TRequest complete;
    complete.Method = "POST";
    complete.Bucket = pTarget.Bucket;
    complete.Key = pTarget.Key;
    complete.Query = {{"uploadId", uploadId}};
    // The If-None-Match of the target belongs to this request, because only now does an object
    // appear under the key; the start and the parts go without it.
    complete.Headers = pTarget.Headers;
    complete.PostBody = manifest;
    complete.PostContentType = "application/xml";
    const TResponse response = Send(complete);
    if (!pReplace && response.Status == 412)
      RaiseExists(pTarget.Key);
    RaiseForStatus(response);
    // S3 may begin its answer with status 200 and report a failure in the body, so the status
    // alone does not prove that the object exists.
    detail::CheckS3CompleteAnswer(response.Body);
  } catch (...) {
    // The parts sent so far would stay in the bucket (and be paid for)
    // until someone aborts the upload.
    TRequest abort;
    // Gets no cancellation token: the token of a cancelled upload is still set and would stop the
    // abort as well.
    abort.Method = "DELETE";
    abort.Bucket = pTarget.Bucket;
    abort.Key = pTarget.Key;
    abort.Query = {{"uploadId", uploadId}};
    try {
      const TResponse response = Send(abort);
      // A 404 means there is no such upload any more, which is what the abort is for. Other
      // failures are only logged, so they do not hide the error that ended the upload.
      if (response.Status >= 300 && response.Status != 404)
        DebugLog("TS3RemoteStorageService: the abort of the upload of \"" + pTarget.Key +
                 "\" was answered " + std::to_string(response.Status));
    } catch (const std::exception& error) {
      DebugLog("TS3RemoteStorageService: the upload of \"" + pTarget.Key +
               "\" could not be aborted: " + error.what());
    }
    // The inner handler has ended by now, so this raises the upload's own failure again.
    throw;
  }
}

void TS3RemoteStorageService::Download(const std::shared_ptr<IHierarchicalBase>& pItem,
                                       const std::string& pLocalFilePath) {
  TRequest request;
  request.Key = KeyOfItem(pItem, request.Bucket);
  // Without a key the GET would bring a listing of the bucket and save it as the file.
  if (request.Key.empty())
    throw EOSError(Translate("An empty object key cannot be downloaded."), ERROR_INVALID_PARAMETER);
  const std::filesystem::path target(pLocalFilePath);
  const std::string name = target.filename().string();
  if (!IsSafeNameSegment(name))
    throw EOSError(FormatPlaceholders1(Translate("The name \"{0}\" cannot be written."), name),
                   ERROR_INVALID_NAME);
  // Into a file beside the target, which takes its place only when whole.
  detail::TPartFile file(pLocalFilePath);
  request.Sink = [&file](std::string_view pData) {
    file.Write(pData);
    return true;
  };
  const TResponse response = Send(request);
  RaiseForStatus(response);
  const std::string length = response.Header("content-length");
  // Compared as text with the bytes written: a header "1000" and 998 received bytes raise here,
  // before Commit. Without the header there is nothing to compare.
  if (!length.empty() && std::to_string(file.Received()) != length)
    throw EOSError("The download of \"" + request.Key + "\" ended after " +
                       std::to_string(file.Received()) + " bytes of " + length + ".",
                   ERROR_INVALID_DATA);
  file.Commit();
}

void TS3RemoteStorageService::Copy(const std::string& pSource, const std::string& pTargetFullPath) {
  std::string sourceBucket, sourceKey;
  // Both paths must belong to this service, so a service of one bucket copies within that bucket
  // and only the "*" service copies between buckets.
  Resolve(pSource, sourceBucket, sourceKey);
  TRequest request;
  Resolve(pTargetFullPath, request.Bucket, request.Key);
  if (sourceKey.empty() || request.Key.empty())
    throw EOSError(Translate("An empty object key cannot be copied."), ERROR_INVALID_PARAMETER);
  // The service copies the bytes itself; none pass through this program. An object already at the
  // target key is replaced, so a caller that must not lose it has to look with Stat first.
  request.Method = "PUT";
  request.Headers = {{"x-amz-copy-source", "/" + detail::S3EncodePath(sourceBucket) + "/" +
                                               detail::S3EncodePath(sourceKey)}};
  const TResponse response = Send(request);
  RaiseForStatus(response);
  // A copy can fail after its answer began: the body then is an error.
  if (response.Body.find("<Error>") != std::string::npos) {
    const detail::TS3ErrorInfo info = detail::ParseS3Error(response.Body);
    throw EOSError("The copy to \"" + request.Key + "\" failed: " + info.Code + " " + info.Message,
                   ERROR_INVALID_DATA);
  }
}

std::shared_ptr<IStream>
TS3RemoteStorageService::GetObjectStream(const std::shared_ptr<IHierarchicalBase>& pItem) {
  TRequest request;
  request.Key = KeyOfItem(pItem, request.Bucket);
  if (request.Key.empty())
    throw EOSError(Translate("An empty object key cannot be read."), ERROR_INVALID_PARAMETER);
  // No sink is set, so the whole object is held in memory before the stream exists; its size is
  // the memory needed.
  TResponse response = Send(request);
  RaiseForStatus(response);
  return std::make_shared<detail::TMemoryObjectStream>(std::move(response.Body));
}

TRemoteItemState TS3RemoteStorageService::Stat(const std::string& pFullPath) {
  TRequest request;
  Resolve(pFullPath, request.Bucket, request.Key);
  // The name is asked without closing slashes, so "2024" and "2024/" get the same answer.
  while (!request.Key.empty() && request.Key.back() == '/')
    request.Key.pop_back();
  TRemoteItemState state;
  // The bucket itself counts as an existing folder without a request, so this does not prove that
  // the bucket exists.
  if (request.Key.empty()) {
    state.Exists = true;
    state.Folder = true;
    return state;
  }
  request.Method = "HEAD";
  const TResponse response = Send(request);
  if (response.Status == 200) {
    state.Exists = true;
    // A missing or unreadable date leaves the modification time unset; the object still exists.
    if (std::optional<int64_t> time =
            detail::ParseAzureHttpDate(response.Header("last-modified")))
      state.ModificationTime = std::chrono::system_clock::from_time_t(static_cast<time_t>(*time));
    return state;
  }
  // A refusal such as 403 is raised and not taken as "does not exist", which would let an upload
  // believe the name is free.
  if (response.Status != 404)
    RaiseForStatus(response);
  // S3 has no folders: "2024" is one when some key begins with "2024/". A single entry proves
  // that, hence the limit of 1.
  const detail::TS3Listing below = ListObjects(request.Bucket, request.Key + "/", "/", "", 1);
  state.Exists = state.Folder = !below.Entries.empty();
  return state;
}

void TS3RemoteStorageService::CreateFolder(const std::string& pFullPath) {
  // Nothing is sent to create it: a folder comes into being with the first object uploaded below
  // it. The call only makes sure that no object has the name; an existing folder is accepted.
  const TRemoteItemState state = Stat(pFullPath);
  if (state.Exists && !state.Folder)
    throw EOSError("An object of that name exists: \"" + TURL::StripCredentials(pFullPath) + "\".",
                   ERROR_ALREADY_EXISTS);
}

// --- the enumerator -------------------------------------------------------------------

TS3Enumerator::TS3Enumerator(std::shared_ptr<TS3RemoteStorageService> pService, std::string pPath,
                             std::string pBucket, std::string pPrefix,
                             THierarchicalEnumeratorOptions pOptions)
    : TPagedListingEnumerator(std::move(pService), std::move(pPath), std::move(pPrefix),
                              std::move(pOptions), "TS3Enumerator: left out the key"),
      fBucket(std::move(pBucket)) {}

std::shared_ptr<TS3Enumerator>
TS3Enumerator::CreateForPath(const std::string& pPath, const THierarchicalEnumeratorOptions& pOptions) {
  std::string host, bucket, key;
  // Null and not an exception, so a path of another kind is simply not this enumerator's.
  if (!TS3RemoteStorageService::SplitLocation(pPath, host, bucket, key))
    return nullptr;
  // The enumerator factory hands URLs over with their paths percent-encoded
  // ("%" itself too); keys are the names as they are.
  key = PercentDecode(key);
  // The scheme as the root names it ("S3://*" of the roots registry).
  std::string path = pPath.substr(0, cScheme.size()) + host;
  if (host == "*" && !bucket.empty())
    path += "/" + bucket;
  while (!key.empty() && key.back() == '/')
    key.pop_back();
  if (!key.empty())
    path += "/" + key;
  return std::make_shared<TS3Enumerator>(TS3RemoteStorageService::ForLocation(pPath), path, bucket,
                                         key.empty() ? key : key + "/", pOptions);
}

detail::TS3Listing TS3Enumerator::ReadPage(const std::string& pToken) {
  // The delimiter keeps each page to one level; deeper levels are read by the child enumerators.
  if (!fBucket.empty())
    return fService->ListObjects(fBucket, fPrefix, "/", pToken);
  // The buckets are one page: folders of the account.
  detail::TS3Listing page;
  for (detail::TS3Bucket& bucket : fService->ListBuckets()) {
    detail::TS3Entry entry;
    // The slash gives a bucket the form of a common prefix, so it is walked like any other folder.
    entry.Key = std::move(bucket.Name) + "/";
    entry.Prefix = true;
    entry.LastModified = bucket.Created;
    page.Entries.push_back(std::move(entry));
  }
  return page;
}

std::shared_ptr<IHierarchicalEnumerator> TS3Enumerator::GetChildHierarchicalEnumerator() {
  // Only folders have children; an object ends the descent here.
  if (!Current().Prefix)
    return nullptr;
  // At the account level the name is a bucket, so the child gets it as its bucket with an empty
  // prefix. Within a bucket the prefix grows instead: "2024/" and the name "05" make "2024/05/".
  // The service is handed on, so the walk shares one sign-in.
  if (fBucket.empty())
    return std::make_shared<TS3Enumerator>(fService, fPath + "/" + fName, fName, "",
                                           GetChildOptions());
  return std::make_shared<TS3Enumerator>(fService, fPath + "/" + fName, fBucket,
                                         fPrefix + fName + "/", GetChildOptions());
}

void RegisterS3Enumerator() {
  THierarchicalEnumeratorFactory::RegisterEnumerator(
      THierarchicalEnumeratorClass::Of<TS3Enumerator>("TS3Enumerator"), true);
}

} // namespace norvane
