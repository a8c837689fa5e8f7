/*
 * Keeps pending save requests in a locked list and passes tested credentials to the store under a
 * URL without its path.
 */
#include "sources/detail/CredentialSaving.h"

#include "platform/Diagnostics.h"
#include "settings/CredentialStore.h"

#include <algorithm>

namespace norvane::detail {

// Duplicates are kept: a key added twice can be taken twice.
void TCredentialSaveRequests::Add(std::string pKey) {
  std::lock_guard lock(fLock);
  fKeys.push_back(std::move(pKey));
}

// Search and removal share one lock, so two threads cannot take the same request.
bool TCredentialSaveRequests::Take(const std::string& pKey) {
  std::lock_guard lock(fLock);
  auto found = std::find(fKeys.begin(), fKeys.end(), pKey);
  if (found == fKeys.end())
    return false;
  fKeys.erase(found);
  return true;
}

void StoreTestedCredentials(TCredentialStore& pStore, const TURL& pURL, bool pPersistent,
                            std::string_view pCaller) {
  TURL url = pURL;
  url.Path.clear();
  const TCredentialStoreResult result = pStore.StoreCredentials(url, pPersistent);
  if (!result.Problem.empty())
    DebugLog(std::string(pCaller) + ": " + result.Problem);
}

} // namespace norvane::detail
