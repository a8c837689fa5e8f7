// Azure Blob Storage as a remote source: TAzureRemoteStorageService, the
// storage service of one container of a storage account (Shared Key signed
// REST requests over libcurl: listing, reading, uploading in blocks, copying
// with its status followed, deleting), and TAzureBlobEnumerator, which walks
// a container's virtual folders for the index. Items are addressed as
// "azureblob://<account>@<container>/<blob name>"; the account key is never
// part of a stored path: it lives in the secret service (TCredentialStore).
#pragma once

#include "foundation/Exceptions.h"
#include "sources/RemoteStorage.h"
#include "sources/detail/AzureBlobListing.h"
#include "sources/detail/PagedListingEnumerator.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace norvane {

class IStream;
class TCredentialStore;

/// The sign-in error text of a refused account name or key (EOSError 1244).
inline constexpr std::string_view cAzureCredentialsText =
    TranslateNoop("The connection to the chosen container could not be established with the "
                  "provided credentials. Please make sure to use the correct storage account name "
                  "and access key.");

/// What the storage service of one blob container offers beside
/// IRemoteStorageService (not derived from it: the service has one
/// IRemoteStorageService, that of its base).
class IAzureStorageService {
public:
  static constexpr TGuid IID{"{548F94C4-FE89-4B73-B483-DE552CFD85A8}"};
  virtual ~IAzureStorageService() = default;
  /// A new service of the same account, key, container and cancel flag.
  virtual std::shared_ptr<IAzureStorageService> Clone() = 0;
  /// Cancels the waits and transfers of the running operations (true) or
  /// lets new ones run (false). Thread-safe.
  virtual void SetWasCanceled(bool pValue) = 0;
  virtual bool GetWasCanceled() = 0;
  /// The blob's content in memory (for previews). Not retried: EOSError
  /// 12007 for a network failure, the HTTP status error otherwise.
  virtual std::shared_ptr<IStream> GetBlobStream(const std::shared_ptr<IHierarchicalBase>& pItem) = 0;
};

/// Where the requests go: the base URL of an account's blob endpoint with
/// "{account}" in place of the account name. The public cloud:
/// "https://{account}.blob.core.windows.net" (TLS with the certificate
/// checked); the emulator: "http://127.0.0.1:PORT/{account}" (path-style).
/// Set: that one; empty (the start): the settings' AzureEndpoint
/// (AzureEndpointTemplate), else the public cloud's. Thread-safe.
void SetAzureBlobEndpoint(std::string pTemplate);
std::string GetAzureBlobEndpoint();
/// The endpoint template of the setting's text: trimmed, without trailing
/// "/", "/{account}" appended when it names no "{account}"; empty for an
/// empty text. Pure.
std::string AzureEndpointTemplate(std::string_view pSetting);
/// The public blob domain of the storage service ("blob.core.windows.net").
inline constexpr std::string_view cAzureBlobDomain = "blob.core.windows.net";

/// The waits between retries: the first wait in milliseconds (900 + a
/// random value below 200 in production) and the wait itself, which answers
/// false when it was cancelled. Tests put a fake clock in.
struct TAzureRetryClock {
  std::function<uint32_t()> FirstWaitMs;
  /// Empty: the service's own wait on its cancel flag.
  std::function<bool(std::chrono::milliseconds)> Wait;
};

/// One blob container. All operations may be called from any worker thread;
/// each builds its own requests. A transport failure is retried three times
/// (waits W, 2W, 4W, W from 900 to 1099 ms, on the cancel flag; never on
/// the GUI thread), then EOSError 12007; HTTP error answers are not retried.
class TAzureRemoteStorageService : public TBaseRemoteStorageService,
                                   public IAzureStorageService,
                                   public IRemoteStorageItems,
                                   public std::enable_shared_from_this<TAzureRemoteStorageService> {
public:
  /// The account and key (each only when not empty) and the container.
  TAzureRemoteStorageService(const std::string& pName, const std::string& pKey,
                             const std::string& pContainerName);

  /// The service of the location "azureblob://<account>@<container>/...",
  /// one per account and container in the process, so that the root, its
  /// enumerators and the file operations share one sign-in. Raises EOSError
  /// 123 (ERROR_INVALID_NAME) for a path of another form.
  static std::shared_ptr<TAzureRemoteStorageService> ForLocation(const std::string& pPath);
  /// Forgets the services of ForLocation (for tests).
  static void ForgetLocations();

  // --- URL forms (pure) ---
  /// "azureblob" with the container as host (no container: path "//").
  static TURL GetAzureUrl(const std::string& pContainerName);
  /// https://<account>.blob.core.windows.net/<container>/<path> to the
  /// internal form (host = container, path = the rest, user = account).
  static TURL ConvertToInternalURL(const TURL& pUrl);
  /// A host and protocol "azureblob", or http(s) on the public blob domain.
  static bool IsValid(const TURL& pUrl);
  /// The path without leading "/" and with one trailing "/"; "" for "".
  static std::string ExtractSubPath(const TURL& pURL);
  /// The blob name of a full path "azureblob://[account@]container/name"
  /// (the name as it stands, never decoded, leading "/" removed). EOSError
  /// "URL could not be parsed: " + the text for another form.
  static std::string GetFullBlobName(std::string_view pFullPath);
  /// The account and container of such a path.
  static bool SplitLocation(std::string_view pPath, std::string& pAccount,
                            std::string& pContainer, std::string& pBlobName);
  /// A segment of a blob name that may become a local name: not empty,
  /// not "." or "..", no "\" and no control character.
  static bool IsSafeNameSegment(std::string_view pSegment);

  // --- IRemoteStorageService ---
  /// Blobs are always deleted for good. EOSError 87 for an empty blob name
  /// (the container is never deleted this way).
  void Delete(const std::shared_ptr<IHierarchicalBase>& pItem, bool pPermanently) override;
  /// Refuses an existing blob: EOSError 80 (ERROR_FILE_EXISTS), the blob
  /// unchanged. Files above the block threshold go up in blocks streamed from
  /// the file, each block retried on its own.
  void Upload(const std::string& pLocalFilePath,
              const std::shared_ptr<IHierarchicalBase>& pTargetFolder) override;
  /// Into a temporary file beside the target, its length checked against
  /// the blob's, then renamed over the target: a failed download leaves
  /// the target as it was.
  void Download(const std::shared_ptr<IHierarchicalBase>& pItem,
                const std::string& pLocalFilePath) override;
  /// Within the container; returns once the copy's status is "success"
  /// (EOSError for "failed" or "aborted"). The source stays.
  void Copy(const std::string& pSource, const std::string& pTargetFullPath) override;

  // --- IAzureStorageService ---
  std::shared_ptr<IAzureStorageService> Clone() override;
  void SetWasCanceled(bool pValue) override;
  bool GetWasCanceled() override;
  std::shared_ptr<IStream> GetBlobStream(const std::shared_ptr<IHierarchicalBase>& pItem) override;

  // --- IRemoteStorageItems ---
  /// A blob (Get Blob Properties) or a virtual folder (a blob below it).
  TRemoteItemState Stat(const std::string& pFullPath) override;
  /// Folders are virtual: nothing to create; a blob of that name raises
  /// EOSError 183 (ERROR_ALREADY_EXISTS).
  void CreateFolder(const std::string& pFullPath) override;
  bool UploadFile(const std::string& pLocalFilePath,
                  const std::shared_ptr<IHierarchicalBase>& pTargetFolder, bool pReplace) override;

  // --- More ---
  /// One page of the listing below pPrefix (with pDelimiter its virtual
  /// folders), from pMarker on. Retried.
  detail::TAzureBlobListing ListBlobs(const std::string& pPrefix, const std::string& pDelimiter,
                                      const std::string& pMarker, int pMaxResults = 0);
  /// Whether the container holds a blob whose name starts with pPath (a
  /// listing of at most one). A network failure raises EOSError 12007, an
  /// HTTP error the status error.
  bool CheckFolderPath(const std::string& pPath);
  /// Uploads the file under the blob name; pReplace: an existing blob is
  /// replaced, else EOSError 80.
  void UploadBlob(const std::string& pLocalFilePath, const std::string& pBlobName, bool pReplace);
  /// Files above this many bytes go up in blocks of this size.
  void SetBlockSize(uint64_t pBytes) { fBlockSize = pBytes; }
  uint64_t GetBlockSize() const { return fBlockSize; }
  void SetRetryClock(TAzureRetryClock pClock);
  /// Waits pWait on the cancel flag; false when cancelled (at once when it is).
  bool WaitOrCancel(std::chrono::milliseconds pWait);
  const std::string& GetContainerName() const { return fContainerName; }
  std::string GetAccountName();
  /// The credentials store the sign-in reads and writes (default: the
  /// process's TCredentialStore::Instance()).
  void SetCredentialStore(std::shared_ptr<TCredentialStore> pStore);

  TURL GetBaseURL() override;

protected:
  /// Tests the account and key in the URL against the container, unless
  /// they are the pair that passed last. A refused pair: EOSError 1244 with
  /// cAzureCredentialsText.
  void PerformAuthentication(TURL& pURL) override;
  std::shared_ptr<IUserLoginHelper> GetUserLoginHelper() override;

private:
  struct TResponse;
  struct TRequest;
  /// One request, not retried; HTTP errors are left to the caller.
  TResponse Send(const TRequest& pRequest, const std::string& pAccount, const std::string& pKey);
  /// With the retry rule.
  TResponse SendRetried(const TRequest& pRequest);
  /// The account and key of the requests; signs in first while there is no key.
  void Connection(std::string& pAccount, std::string& pKey);
  /// Retries pAttempt by the retry rule.
  template <typename F> auto Retried(F&& pAttempt) -> decltype(pAttempt());
  /// Raises the error of a status of 400 or more.
  static void RaiseForStatus(const TResponse& pResponse);
  void UploadInBlocks(const std::string& pLocalFilePath, const std::string& pBlobName,
                      uint64_t pSize, bool pReplace);
  void WaitForCopy(const std::string& pBlobName, std::string pStatus);
  std::string BlobNameOfItem(const std::shared_ptr<IHierarchicalBase>& pItem);
  std::shared_ptr<ICancellationIndicator> CancellationOfOperations();

  std::mutex fConnectionLock;
  std::string fAccountName; // Guarded by fConnectionLock.
  std::string fAccountKey;  // Guarded by fConnectionLock.
  /// The pair that passed the last test. Guarded by fConnectionLock.
  std::string fTestedAccount;
  std::string fTestedKey;
  const std::string fContainerName;
  uint64_t fBlockSize = 8 * 1024 * 1024;

  std::mutex fCancelLock;
  std::condition_variable fCancelChanged;
  bool fWasCanceled = false; // Guarded by fCancelLock.
  std::shared_ptr<ICancellationIndicator> fCancellation;
  TAzureRetryClock fClock; // Set before use; read without a lock.
  std::shared_ptr<TCredentialStore> fCredentials;
};

/// The virtual folders and blobs of one folder of a container, for the
/// index: blobs named with "/" are listed as folders and their files; names
/// whose segments could leave a local folder ("..", "\", control
/// characters) are left out and logged. Pages of the listing are read as
/// Next reaches them. One thread at a time.
class TAzureBlobEnumerator
    : public detail::TPagedListingEnumerator<TAzureRemoteStorageService, detail::TAzureBlobListing,
                                             &detail::TAzureBlobEntry::Name,
                                             &detail::TAzureBlobListing::NextMarker> {
public:
  TAzureBlobEnumerator(std::shared_ptr<TAzureRemoteStorageService> pService, std::string pPath,
                       std::string pPrefix, THierarchicalEnumeratorOptions pOptions);

  static std::string ProtocolPrefix() { return "azureblob:"; }
  /// The enumerator of an "azureblob://" path (the service signs in on the
  /// first Next); nullptr for any other path.
  static std::shared_ptr<TAzureBlobEnumerator> CreateForPath(const std::string& pPath,
                                                             const THierarchicalEnumeratorOptions& pOptions);

  std::string GetProtocolPrefix() const override { return ProtocolPrefix(); }
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override;
  /// The blob's creation time where the listing has one, else its last change.
  TVellFileTime GetCreationDate() override;

private:
  detail::TAzureBlobListing ReadPage(const std::string& pToken) override;
};

/// The chooser's "Save these credentials" for a target: its account and
/// key go to the secret service once a sign-in has tested them, never before.
void RequestAzureCredentialsSaving(const TURL& pTarget);

/// Registers TAzureBlobEnumerator with the enumerator factory (prefix
/// "azureblob:").
void RegisterAzureBlobEnumerator();

} // namespace norvane
