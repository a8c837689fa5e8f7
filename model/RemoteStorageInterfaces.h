// The storage contract of remote sources: the storage service that deletes,
// uploads, downloads and copies items and signs in once, the interface through
// which a root or an enumerator hands out its service, and the authenticator
// interfaces of the sign-in kinds. The services live in sources/ and ntfs/.
#pragma once

#include "platform/Enums.h"
#include "platform/Guid.h"
#include "services/NetUrl.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

class IHierarchicalBase;
class THTTPClient;

/// The sign-in state of a storage service.
enum class TAuthenticationState : uint8_t {
  None = 0,
  Issued = 1, ///< A sign-in is running.
  Authenticated = 2,
  Failed = 3,
  Cancelled = 4,
};

inline std::string_view EnumTypeName(TAuthenticationState) {
  return "TAuthenticationState";
}
inline std::string_view EnumIdentifier(TAuthenticationState pValue) {
  switch (pValue) {
  case TAuthenticationState::None:
    return "None";
  case TAuthenticationState::Issued:
    return "Issued";
  case TAuthenticationState::Authenticated:
    return "Authenticated";
  case TAuthenticationState::Failed:
    return "Failed";
  case TAuthenticationState::Cancelled:
    return "Cancelled";
  }
  return {};
}

/// The ways of signing in to a SharePoint target (settings/DiskSpaceOptions.h
/// defines them with TAuthTypes).
enum class TAuthType : uint8_t;

/// Changes data on a target that is not a local disk and signs in to it
/// once. Failures raise (EOSError with the program's codes). The four data
/// operations do not sign in themselves: a caller calls Authenticate first.
/// Thread-safe.
class IRemoteStorageService {
public:
  static constexpr TGuid IID{"{A4FBE996-FA46-49F8-A739-3F98E8F07CE2}"};
  virtual ~IRemoteStorageService() = default;
  /// Removes the item: to the recycle bin (trash) unless pPermanently, where
  /// the storage has one.
  virtual void Delete(const std::shared_ptr<IHierarchicalBase>& pItem, bool pPermanently) = 0;
  /// Copies a local file into the folder item; the new item keeps its name.
  virtual void Upload(const std::string& pLocalFilePath,
                      const std::shared_ptr<IHierarchicalBase>& pTargetFolder) = 0;
  /// Copies the item to a local file path.
  virtual void Download(const std::shared_ptr<IHierarchicalBase>& pItem,
                        const std::string& pLocalFilePath) = 0;
  /// Copies the item whose full path or URL is pSource to pTargetFullPath on
  /// the same storage; the source stays (a rename is Copy, then Delete).
  virtual void Copy(const std::string& pSource, const std::string& pTargetFullPath) = 0;
  /// Signs in once. A sign-in that ends in any exception leaves the state
  /// Failed or Cancelled, never Issued, so a later reset can retry it.
  virtual void Authenticate() = 0;
  virtual TAuthenticationState GetAuthenticationState() = 0;
  /// Back to None: the next Authenticate signs in again.
  virtual void ResetAuthentication() = 0;
  /// The error code that ended the last sign-in: 1244 (credentials
  /// refused), 1223 (cancelled), 5 (access denied), or another code when the
  /// target could not be asked (unreachable); 0 while none failed.
  virtual uint32_t GetSignInFailure() { return 0; }
};

/// What a storage service says of one of its items.
struct TRemoteItemState {
  bool Exists = false;
  bool Folder = false;
  /// Empty when the storage did not give it.
  std::optional<std::chrono::system_clock::time_point> ModificationTime;
};

/// The item queries a storage service may offer beside
/// IRemoteStorageService: the state of an item by its full path (a stat or
/// a listing of its folder) and the creation of folders. Thread-safe.
class IRemoteStorageItems {
public:
  virtual ~IRemoteStorageItems() = default;
  /// Raises EOSError when the storage cannot be asked. Blocking.
  virtual TRemoteItemState Stat(const std::string& pFullPath) = 0;
  /// Creates the folder and the missing ones above it; an existing folder
  /// is no error, an existing file there raises EOSError. Blocking.
  virtual void CreateFolder(const std::string& pFullPath) = 0;
  /// Uploads as IRemoteStorageService::Upload, replacing an existing item
  /// only with pReplace; without it an existing item raises EOSError 80
  /// (ERROR_FILE_EXISTS) and stays as it was. False when the storage offers
  /// no such upload (the caller then uses IRemoteStorageService::Upload).
  /// Blocking.
  virtual bool UploadFile(const std::string& pLocalFilePath,
                          const std::shared_ptr<IHierarchicalBase>& pTargetFolder, bool pReplace) {
    (void)pLocalFilePath;
    (void)pTargetFolder;
    (void)pReplace;
    return false;
  }
  /// Moves the item pFrom to pTo on the same storage in one step (a rename),
  /// never over an existing item (EOSError ERROR_ALREADY_EXISTS). False
  /// when the storage has no such move (the caller then copies and
  /// deletes). Blocking.
  virtual bool MoveItem(const std::string& pFrom, const std::string& pTo) {
    (void)pFrom;
    (void)pTo;
    return false;
  }
};

/// Hands out the storage service that serves an object (roots, enumerators).
class IRemoteStorageServiceProvider {
public:
  static constexpr TGuid IID{"{5E573439-E0DD-43D6-9FE9-E4BC3CCAD90C}"};
  virtual ~IRemoteStorageServiceProvider() = default;
  /// nullptr when the object has no service.
  virtual std::shared_ptr<IRemoteStorageService> GetRemoteStorageService() = 0;
};

/// One way of signing in to a target (the SharePoint authenticators).
class IAuthenticationType {
public:
  static constexpr TGuid IID{"{3BC7D858-FD0A-42C6-BA02-39402B229037}"};
  virtual ~IAuthenticationType() = default;
  /// True when this way of signing in works for the URL; pSilent: never ask.
  virtual bool Authenticate(const TURL& pURL, const std::string& pScope, bool pSilent) = 0;
  /// A new HTTP client that sends the request digest; the caller owns it.
  virtual std::shared_ptr<THTTPClient> CreateHTTPClient(const std::string& pRequestDigest) = 0;
  virtual TURL GetBaseURL() = 0;
};

/// Tries the ways of signing in to a target and keeps the one that works.
class IRemoteStorageAuthenticator {
public:
  static constexpr TGuid IID{"{FF337D40-434B-411B-AAD9-B4490AB051C8}"};
  virtual ~IRemoteStorageAuthenticator() = default;
  /// True when the way of signing in works for the target.
  virtual bool TryAuthenticationType(TAuthType pAuthType) = 0;
  /// Signs in; raises EOSError when no way works.
  virtual void Authenticate() = 0;
  /// The way that worked; nullptr before a sign-in.
  virtual std::shared_ptr<IAuthenticationType> GetAuthenticator() = 0;
};

} // namespace norvane
