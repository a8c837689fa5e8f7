// The "Save these credentials" of the chooser for the remote sources (Azure
// blob, Amazon S3, WebDAV): a request per target, kept until a sign-in has
// tested its credentials and the login helper takes it, and the write of
// the tested credentials to the secret service. Used by sources/ only.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class TCredentialStore;
struct TURL;

namespace detail {

/// The targets whose credentials are to be saved, by a key that each
/// source forms from the target. Thread-safe.
class TCredentialSaveRequests {
public:
  void Add(std::string pKey);
  /// True, and the request gone, when one was made for the key.
  bool Take(const std::string& pKey);

private:
  std::mutex fLock;
  std::vector<std::string> fKeys; // Guarded by fLock.
};

/// Writes the URL's user and password (its path left out) to the store; a
/// problem of the store is logged as "<pCaller>: <problem>", never raised.
void StoreTestedCredentials(TCredentialStore& pStore, const TURL& pURL, bool pPersistent,
                            std::string_view pCaller);

} // namespace detail

} // namespace norvane
