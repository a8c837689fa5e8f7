// The storage contract of remote sources as far as the item model uses it:
// the sign-in state of a storage service and the interface through which a
// root or an enumerator hands out its service. The services themselves live
// in sources/; the search container resets failed sign-ins through this.
#pragma once

#include "platform/Enums.h"
#include "platform/Guid.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace norvane {

class IHierarchicalBase;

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

/// Changes data on a target that is not a local disk and signs in to it
/// once. Failures raise (EOSError with the program's codes). Thread-safe.
class IRemoteStorageService {
public:
  static constexpr TGuid IID{"{A4FBE996-FA46-49F8-A739-3F98E8F07CE2}"};
  virtual ~IRemoteStorageService() = default;
  virtual void Delete(const std::shared_ptr<IHierarchicalBase>& pItem, bool pPermanently) = 0;
  virtual void Upload(const std::string& pLocalFilePath,
                      const std::shared_ptr<IHierarchicalBase>& pTargetFolder) = 0;
  virtual void Download(const std::shared_ptr<IHierarchicalBase>& pItem,
                        const std::string& pLocalFilePath) = 0;
  virtual void Copy(const std::string& pSource, const std::string& pTargetFullPath) = 0;
  /// Signs in once. A sign-in that ends in any exception leaves the state
  /// Failed or Cancelled, never Issued, so a later reset can retry it.
  virtual void Authenticate() = 0;
  virtual TAuthenticationState GetAuthenticationState() = 0;
  /// Back to None: the next Authenticate signs in again.
  virtual void ResetAuthentication() = 0;
};

/// Hands out the storage service that serves an object (roots, enumerators).
class IRemoteStorageServiceProvider {
public:
  static constexpr TGuid IID{"{5E573439-E0DD-43D6-9FE9-E4BC3CCAD90C}"};
  virtual ~IRemoteStorageServiceProvider() = default;
  /// nullptr when the object has no service.
  virtual std::shared_ptr<IRemoteStorageService> GetRemoteStorageService() = 0;
};

} // namespace norvane
