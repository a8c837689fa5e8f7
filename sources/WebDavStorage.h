// WebDAV servers as a remote source: TWebDavRemoteStorageService, the storage
// service of one server (PROPFIND, GET, PUT, DELETE, COPY and MKCOL over the
// network module's libcurl, with basic or digest sign-in and verified TLS),
// and TWebDavEnumerator, which walks a server's folders for the index.
// Locations are plain http(s) URLs ("webdav://" and "webdavs://" are read as
// http and https); an item's path is its location's text, "/" and the
// decoded names below it. Credentials never become part of a stored path:
// they live in the secret service (TCredentialStore).
#pragma once

#include "foundation/Exceptions.h"
#include "sources/RemoteStorage.h"
#include "sources/detail/WebDavListing.h"
#include "sources/filesystem/HierarchicalEnumerator.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class TCredentialStore;

/// The sign-in error text of refused credentials (EOSError 1244).
inline constexpr std::string_view cWebDavCredentialsText =
    TranslateNoop("The WebDAV server refused the user name or password.");

/// An answer to a folder listing above this many bytes is refused (a
/// folder of about a million entries).
inline constexpr size_t cWebDavMaxListingBytes = 512u * 1024 * 1024;

/// One WebDAV server (scheme, host and port). All operations may be called
/// from any worker thread; each builds its own requests. Transport failures
/// raise the network layer's EOSError (12002 time-out, 12029 cannot
/// connect, 12045 certificate not trusted, ...); HTTP error answers the
/// status error of RaiseHTTPStatusError (404: code 2, 401: 1244, 403: 5).
class TWebDavRemoteStorageService : public TBaseRemoteStorageService,
                                    public IRemoteStorageItems,
                                    public std::enable_shared_from_this<TWebDavRemoteStorageService> {
public:
  /// The server of pOrigin (protocol "http" or "https", host, port; the
  /// user name and password, when given, are the first ones tried).
  explicit TWebDavRemoteStorageService(const TURL& pOrigin);

  /// The service of the server a location or item path names, one per
  /// server in the process, so that the root, its enumerators and the file
  /// operations share one sign-in. The text is remembered as a location, so
  /// that the paths below it map back to the server's URLs. Raises EOSError
  /// 123 (ERROR_INVALID_NAME) for a text that names no WebDAV server.
  static std::shared_ptr<TWebDavRemoteStorageService> ForLocation(const std::string& pPath);
  /// Forgets the services of ForLocation (for tests).
  static void ForgetLocations();

  /// Whether the text is a WebDAV location: "http(s)://" or "webdav(s)://"
  /// with a host that is not a SharePoint Online or blob storage host
  /// (those have sources of their own). Pure.
  static bool IsWebDavLocation(std::string_view pPath);
  /// "http://host:port" or "https://host:port" of a path (the default port
  /// left out, credentials dropped); empty when it names no server. Pure.
  static std::string OriginOf(std::string_view pPath);

  /// The request URL of an item path (percent-encoded, with a trailing "/"
  /// when pFolder). Raises EOSError 123 for a path of another server.
  std::string RequestUrl(std::string_view pFullPath, bool pFolder = false);
  /// The decoded server path of an item path ("/dav/my files/a%b.txt").
  std::string ServerPath(std::string_view pFullPath);

  /// The members of a folder (PROPFIND, Depth 1). A path that is a file
  /// raises EOSError 267 (ERROR_DIRECTORY); a missing one code 2; an
  /// unreadable answer code 13. Signs in first.
  detail::TWebDavListing ListFolder(const std::string& pFullPath);

  // --- IRemoteStorageService ---
  /// DELETE of the file or folder (with all it holds); a server has no
  /// recycle bin, so pPermanently changes nothing.
  void Delete(const std::shared_ptr<IHierarchicalBase>& pItem, bool pPermanently) override;
  /// PUT into the folder under the file's name; refuses an existing one
  /// with EOSError 80 (ERROR_FILE_EXISTS), leaving it unchanged.
  void Upload(const std::string& pLocalFilePath,
              const std::shared_ptr<IHierarchicalBase>& pTargetFolder) override;
  /// Into a temporary file beside the target, its length checked against
  /// the answer's, then renamed over the target: a failed download leaves
  /// the target as it was.
  void Download(const std::shared_ptr<IHierarchicalBase>& pItem,
                const std::string& pLocalFilePath) override;
  /// COPY on the server; an existing target is refused with EOSError 80.
  void Copy(const std::string& pSource, const std::string& pTargetFullPath) override;

  // --- IRemoteStorageItems ---
  /// PROPFIND with Depth 0.
  TRemoteItemState Stat(const std::string& pFullPath) override;
  /// MKCOL; an existing folder is fine, an existing file raises EOSError 183.
  void CreateFolder(const std::string& pFullPath) override;
  bool UploadFile(const std::string& pLocalFilePath,
                  const std::shared_ptr<IHierarchicalBase>& pTargetFolder, bool pReplace) override;

  /// Uploads the file to the item path; pReplace: an existing file is
  /// replaced, else EOSError 80.
  void UploadTo(const std::string& pLocalFilePath, const std::string& pTargetFullPath,
                bool pReplace);
  /// A bundle of trusted certificates instead of the system's (tests).
  void SetCaFile(std::string pCaFile);
  /// The credentials store the sign-in reads (default: the process's
  /// TCredentialStore::Instance()).
  void SetCredentialStore(std::shared_ptr<TCredentialStore> pStore);

protected:
  /// A PROPFIND of the server's root with the URL's credentials (none: an
  /// anonymous try). A refusal raises EOSError 1244 with
  /// cWebDavCredentialsText.
  void PerformAuthentication(TURL& pURL) override;
  /// The first pass tries the stored credentials, else none (a server may
  /// need none); later passes ask the program's login helper.
  std::shared_ptr<IUserLoginHelper> GetUserLoginHelper() override;

private:
  struct TRequest;
  struct TResponse;
  TResponse Send(const TRequest& pRequest, const TURL& pCredentials);
  /// Signs in, then sends with the signed-in credentials.
  TResponse SendSignedIn(const TRequest& pRequest);
  static void RaiseForStatus(const TResponse& pResponse, std::string_view pPath);
  void RememberLocation(const std::string& pPath);
  std::string FullPathOf(const std::shared_ptr<IHierarchicalBase>& pItem);

  const std::string fOrigin;
  std::mutex fLock;
  /// Location texts and their decoded server paths, longest first. Guarded by fLock.
  std::vector<std::pair<std::string, std::string>> fLocations;
  std::string fCaFile;                           // Guarded by fLock.
  std::shared_ptr<TCredentialStore> fCredentials; // Guarded by fLock.
};

/// The members of one folder of a WebDAV server, for the index: names,
/// sizes, times and folders (whose child enumerators list them in turn).
/// The folder is read with one PROPFIND on the first Next and then walked
/// in memory. One thread at a time.
class TWebDavEnumerator : public TBaseHierarchicalEnumeratorUnix {
public:
  TWebDavEnumerator(std::shared_ptr<TWebDavRemoteStorageService> pService, std::string pPath,
                    THierarchicalEnumeratorOptions pOptions);

  static std::string ProtocolPrefix() { return "webdav:"; }
  /// The enumerator of a WebDAV location (IsWebDavLocation); nullptr for
  /// any other path. Nothing is asked of the server before the first Next.
  static std::shared_ptr<TWebDavEnumerator>
  CreateForPath(const std::string& pPath, const THierarchicalEnumeratorOptions& pOptions);

  std::string GetProtocolPrefix() const override { return ProtocolPrefix(); }
  /// 4: the items are remote files that the file-system tests may read.
  int32_t GetSourceFlags() override { return 4; }
  std::string GetEnumeratedPath() override { return fPath; }
  bool Next() override;
  void Reset(THierarchicalEnumeratorFlags pFlags) override;
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override;
  std::string GetObjectName() override;
  TAttributes GetAttributes() override;
  int64_t GetSize() override;
  TVellFileTime GetLastChangeDate() override;
  TVellFileTime GetLastAccessDate() override { return GetLastChangeDate(); }
  TVellFileTime GetCreationDate() override;

private:
  const detail::TWebDavEntry& Current() const;

  std::shared_ptr<TWebDavRemoteStorageService> fService;
  std::string fPath;
  detail::TWebDavListing fListing;
  size_t fIndex = SIZE_MAX;
  bool fStarted = false;
};

/// The chooser's "Save these credentials" for a target: its user name and
/// password go to the secret service once the server has accepted them,
/// never before (until then they are kept for this run).
void RequestWebDavCredentialsSaving(const TURL& pTarget);

/// Registers TWebDavEnumerator with the enumerator factory (prefix
/// "webdav:", high priority).
void RegisterWebDavEnumerator();

} // namespace norvane
