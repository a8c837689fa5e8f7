// Amazon S3 as a remote source: TS3RemoteStorageService, the storage service
// of one bucket, or of all buckets of an account (requests signed with AWS
// Signature Version 4 over libcurl: listing, reading, uploading, copying,
// deleting), and TS3Enumerator, which walks a bucket's virtual folders ("/"
// in keys) for the index. Items are addressed as "s3://<bucket>/<key>", the
// buckets of an account as "s3://*/<bucket>/<key>"; the secret access key is
// never part of a stored path: it lives in the secret service
// (TCredentialStore) with the access key as its user name.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "foundation/Exceptions.h"
#include "sources/RemoteStorage.h"
#include "sources/detail/PagedListingEnumerator.h"
#include "sources/detail/S3Listing.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

class IStream;
class TCredentialStore;

/// The sign-in error text of a refused access key or secret key.
inline constexpr std::string_view cS3CredentialsText =
    TranslateNoop("The connection to the chosen bucket could not be established with the "
                  "provided credentials. Please make sure to use the correct access key and "
                  "secret access key.");

/// Where the requests go. An empty endpoint is Amazon's own
/// ("https://<bucket>.s3.<region>.amazonaws.com", TLS with the certificate
/// checked); any other ("http://127.0.0.1:PORT") is addressed path-style
/// ("<endpoint>/<bucket>/<key>"). The region signs the requests; a bucket
/// that answers it lies in another region is asked again there.
struct TS3Connection {
  std::string Endpoint;
  std::string Region = "us-east-1";
};
/// The connection of every request: the one set here, else the settings'
/// S3Endpoint and S3Region (nullopt: back to the settings). Thread-safe.
void SetS3Connection(std::optional<TS3Connection> pConnection);
TS3Connection GetS3Connection();

/// How files go up. A file above the threshold goes up in parts (a
/// multipart upload); a part that fails in transport or with a server error
/// is sent again a few times, after a pause that doubles.
struct TS3UploadTuning {
  uint64_t MultipartThreshold = 64ull << 20;
  /// The smallest part; larger for a file that 10,000 of these cannot hold.
  uint64_t PartSize = 16ull << 20;
  int PartAttempts = 4;
  std::chrono::milliseconds RetryPause{1000};
  /// Called after each part went up, with its number (for tests).
  std::function<void(int)> AfterPart;
};
/// The tuning of every upload: the one set here, else the defaults
/// (nullopt). For tests; thread-safe.
void SetS3UploadTuning(std::optional<TS3UploadTuning> pTuning);

/// One bucket, or with the bucket "*" every bucket the credentials see.
/// All operations may be called from any worker thread; each builds its own
/// requests. HTTP error answers raise the status error with the service's
/// code and message; transport failures EOSError 12xxx.
class TS3RemoteStorageService : public TBaseRemoteStorageService,
                                public IRemoteStorageItems,
                                public std::enable_shared_from_this<TS3RemoteStorageService> {
public:
  /// The access key and secret key (each only when not empty) and the
  /// bucket ("*": all of the account).
  TS3RemoteStorageService(const std::string& pAccessKey, const std::string& pSecretKey,
                          const std::string& pBucket);

  /// The service of the location "s3://<bucket>/..." or "s3://*/...", one
  /// per bucket in the process, so that the root, its enumerators and the
  /// file operations share one sign-in. EOSError 123 (ERROR_INVALID_NAME)
  /// for a path of another form.
  static std::shared_ptr<TS3RemoteStorageService> ForLocation(const std::string& pPath);
  /// Forgets the services of ForLocation (for tests).
  static void ForgetLocations();

  // --- location forms (pure) ---
  /// The bucket and key of "s3://[user@]bucket/key" or "s3://*/bucket/key"
  /// (the key as it stands, never decoded, leading "/" removed). False for
  /// another form. pHost is the location's bucket or "*".
  static bool SplitLocation(std::string_view pPath, std::string& pHost, std::string& pBucket,
                            std::string& pKey);
  /// A segment of a key that may become a local name: not empty, not "." or
  /// "..", no "\" and no control character.
  static bool IsSafeNameSegment(std::string_view pSegment);

  // --- IRemoteStorageService ---
  /// Objects are deleted for good. EOSError 87 for an empty key.
  void Delete(const std::shared_ptr<IHierarchicalBase>& pItem, bool pPermanently) override;
  /// Refuses an existing object: EOSError 80 (ERROR_FILE_EXISTS), the
  /// object unchanged.
  void Upload(const std::string& pLocalFilePath,
              const std::shared_ptr<IHierarchicalBase>& pTargetFolder) override;
  /// Into a temporary file beside the target, its length checked, then
  /// renamed over the target: a failed download leaves the target as it was.
  void Download(const std::shared_ptr<IHierarchicalBase>& pItem,
                const std::string& pLocalFilePath) override;
  /// Server-side copy within the account; the source stays.
  void Copy(const std::string& pSource, const std::string& pTargetFullPath) override;

  // --- IRemoteStorageItems ---
  /// An object (HEAD) or a virtual folder (an object below it).
  TRemoteItemState Stat(const std::string& pFullPath) override;
  /// Folders are virtual: nothing to create; an object of that name raises
  /// EOSError 183 (ERROR_ALREADY_EXISTS).
  void CreateFolder(const std::string& pFullPath) override;
  bool UploadFile(const std::string& pLocalFilePath,
                  const std::shared_ptr<IHierarchicalBase>& pTargetFolder, bool pReplace) override;

  // --- More ---
  /// One page of ListObjectsV2 of pBucket below pPrefix (with pDelimiter its
  /// virtual folders), from pToken on; pMaxKeys 0: the service's page size.
  detail::TS3Listing ListObjects(const std::string& pBucket, const std::string& pPrefix,
                                 const std::string& pDelimiter, const std::string& pToken,
                                 int pMaxKeys = 0);
  /// The buckets the credentials see, every page.
  std::vector<detail::TS3Bucket> ListBuckets();
  /// The object's content in memory (for previews).
  std::shared_ptr<IStream> GetObjectStream(const std::shared_ptr<IHierarchicalBase>& pItem);
  /// Uploads the file under the key; pReplace: an existing object is
  /// replaced, else EOSError 80. A file above the tuning's threshold goes
  /// up in parts, read from the file as they are sent; an upload that fails
  /// or is cancelled (EOSError 1223) is aborted, so that no unfinished
  /// upload is left in the bucket.
  void UploadObject(const std::string& pLocalFilePath, const std::string& pFullPath,
                    bool pReplace,
                    const std::shared_ptr<ICancellationIndicator>& pCancellation = nullptr);
  const std::string& GetHost() const { return fHost; }
  /// The credentials store the sign-in reads (default: the process's
  /// TCredentialStore::Instance()).
  void SetCredentialStore(std::shared_ptr<TCredentialStore> pStore);

  TURL GetBaseURL() override;

protected:
  /// Tests the keys in the URL (a listing of at most one object, or of the
  /// buckets), unless they are the pair that passed last. A refused pair:
  /// EOSError 1244 with cS3CredentialsText and the service's message.
  void PerformAuthentication(TURL& pURL) override;
  std::shared_ptr<IUserLoginHelper> GetUserLoginHelper() override;

private:
  struct TRequest;
  struct TResponse;
  /// One request with the keys of the sign-in; signs in first while there
  /// are none. HTTP errors are left to the caller.
  TResponse Send(const TRequest& pRequest);
  TResponse SendWith(const TRequest& pRequest, const std::string& pAccessKey,
                     const std::string& pSecretKey);
  TResponse SendOnce(const TRequest& pRequest, const std::string& pAccessKey,
                     const std::string& pSecretKey, const std::string& pRegion);
  /// Raises the error of a status of 400 or more.
  static void RaiseForStatus(const TResponse& pResponse);
  /// The parts of a file of pSize bytes under the key of pTarget (its
  /// bucket, key and headers set).
  void UploadParts(const TRequest& pTarget, const std::string& pLocalFilePath, uint64_t pSize,
                   bool pReplace, const std::shared_ptr<ICancellationIndicator>& pCancellation);
  /// The bucket and key of an item's or a location's full path; EOSError
  /// 123 for a path outside this service's bucket.
  void Resolve(std::string_view pFullPath, std::string& pBucket, std::string& pKey) const;
  std::string KeyOfItem(const std::shared_ptr<IHierarchicalBase>& pItem, std::string& pBucket) const;

  std::mutex fConnectionLock;
  std::string fAccessKey; // Guarded by fConnectionLock.
  std::string fSecretKey; // Guarded by fConnectionLock.
  std::string fTestedAccessKey; // Guarded by fConnectionLock.
  std::string fTestedSecretKey; // Guarded by fConnectionLock.
  std::string fRegion;          // Guarded by fConnectionLock; empty: the connection's.
  const std::string fHost;
  std::shared_ptr<TCredentialStore> fCredentials;
  /// The text of the last refusal, which a second pass of the sign-in raises.
  std::shared_ptr<std::string> fRefusal; // Guarded by fConnectionLock.
};

/// The virtual folders and objects of one folder of a bucket for the index,
/// or the buckets of an account as its top folders: keys with "/" are listed
/// as folders and their files; names whose segments could leave a local
/// folder ("..", "\", control characters) are left out and logged. Pages
/// are read as Next reaches them. One thread at a time.
class TS3Enumerator
    : public detail::TPagedListingEnumerator<TS3RemoteStorageService, detail::TS3Listing,
                                             &detail::TS3Entry::Key,
                                             &detail::TS3Listing::NextContinuationToken> {
public:
  /// pBucket empty: the buckets of the account.
  TS3Enumerator(std::shared_ptr<TS3RemoteStorageService> pService, std::string pPath,
                std::string pBucket, std::string pPrefix, THierarchicalEnumeratorOptions pOptions);

  static std::string ProtocolPrefix() { return "s3:"; }
  /// The enumerator of an "s3://" path (the service signs in on the first
  /// Next); nullptr for any other path.
  static std::shared_ptr<TS3Enumerator> CreateForPath(const std::string& pPath,
                                                      const THierarchicalEnumeratorOptions& pOptions);

  std::string GetProtocolPrefix() const override { return ProtocolPrefix(); }
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override;

private:
  detail::TS3Listing ReadPage(const std::string& pToken) override;

  std::string fBucket;
};

/// The chooser's "Save these credentials" for a target: its keys go to the
/// secret service once a sign-in has tested them, never before.
void RequestS3CredentialsSaving(const TURL& pTarget);

/// Registers TS3Enumerator with the enumerator factory (prefix "s3:").
void RegisterS3Enumerator();

} // namespace norvane
