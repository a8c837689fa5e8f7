#include "settings/CredentialStore.h"

#include "services/Debug.h"

#include <fmt/format.h>

namespace norvane {

namespace {

std::mutex gInstanceLock;
std::shared_ptr<TCredentialStore> gInstance; // Guarded by gInstanceLock.

/// The value of a default-user entry: user name, tab, password.
std::string DefaultUserValue(const TURL& pURL) {
  return pURL.Username + "\t" + pURL.Password;
}

bool SplitDefaultUserValue(const std::string& pValue, TURL& pURL) {
  const size_t tab = pValue.find('\t');
  if (tab == std::string::npos || tab == 0)
    return false;
  pURL.Username = pValue.substr(0, tab);
  pURL.Password = pValue.substr(tab + 1);
  return true;
}

} // namespace

TCredentialStore::TCredentialStore(std::shared_ptr<ISecretStore> pPersistent)
    : fPersistent(std::move(pPersistent)), fThisRun(std::make_shared<TMemorySecretStore>()) {}

std::shared_ptr<TCredentialStore> TCredentialStore::Instance() {
  std::lock_guard lock(gInstanceLock);
  if (!gInstance)
    gInstance = std::make_shared<TCredentialStore>(std::make_shared<TSecretServiceStore>());
  return gInstance;
}

void TCredentialStore::SetInstance(std::shared_ptr<TCredentialStore> pStore) {
  std::lock_guard lock(gInstanceLock);
  gInstance = std::move(pStore);
}

TSecretKey TCredentialStore::KeyOf(const TURL& pURL, const std::string& pUser) {
  return TSecretKey{pURL.Protocol, pURL.Host, pUser};
}

std::string TCredentialStore::LabelOf(const TURL& pURL, const std::string& pUser) {
  if (pUser == cDefaultLogonUser)
    return fmt::format("Norvane: default user of {}://{}", pURL.Protocol, pURL.Host);
  return fmt::format("Norvane: {} at {}://{}", pUser, pURL.Protocol, pURL.Host);
}

TCredentialStoreResult TCredentialStore::StoreCredentials(const TURL& pURL, bool pPermanent) {
  if (pURL.Username.empty())
    throw EArgumentException("To store credentials, a username is required.");
  const std::string defaultUser(cDefaultLogonUser);
  TCredentialStoreResult result;
  if (pPermanent && fPersistent) {
    try {
      fPersistent->StoreSecret(KeyOf(pURL, pURL.Username), LabelOf(pURL, pURL.Username),
                               pURL.Password);
      fPersistent->StoreSecret(KeyOf(pURL, defaultUser), LabelOf(pURL, defaultUser),
                               DefaultUserValue(pURL));
      fThisRun->RemoveSecret(KeyOf(pURL, pURL.Username));
      fThisRun->RemoveSecret(KeyOf(pURL, defaultUser));
      result.Keeping = TCredentialKeeping::ckSaved;
      return result;
    } catch (const ESecretStoreUnavailable& error) {
      result.Keeping = TCredentialKeeping::ckThisRunOnly;
      result.Problem =
          fmt::format("{} The credentials are kept until the program ends.", error.what());
    }
  } else if (pPermanent) {
    result.Keeping = TCredentialKeeping::ckThisRunOnly;
    result.Problem = "No secret service is set up. The credentials are kept until the program "
                     "ends.";
  }
  fThisRun->StoreSecret(KeyOf(pURL, pURL.Username), {}, pURL.Password);
  fThisRun->StoreSecret(KeyOf(pURL, defaultUser), {}, DefaultUserValue(pURL));
  return result;
}

bool TCredentialStore::TryGetPasswordAndUser(TURL& pURL) {
  const std::string defaultUser(cDefaultLogonUser);
  auto tryStore = [&](ISecretStore& pStore) {
    if (!pURL.Username.empty()) {
      if (std::optional<std::string> password = pStore.LookupSecret(KeyOf(pURL, pURL.Username))) {
        pURL.Password = *password;
        return true;
      }
      return false;
    }
    std::optional<std::string> value = pStore.LookupSecret(KeyOf(pURL, defaultUser));
    return value && SplitDefaultUserValue(*value, pURL);
  };
  if (tryStore(*fThisRun))
    return true;
  if (!fPersistent)
    return false;
  try {
    return tryStore(*fPersistent);
  } catch (const ESecretStoreUnavailable& error) {
    // Nothing can be read from a service that does not answer; the caller
    // then asks the user, as for an unknown target.
    TDebug::Log(fmt::format("TCredentialStore: {}", error.what()));
    return false;
  }
}

bool TCredentialStore::ForgetCredentials(const TURL& pURL) {
  const std::string defaultUser(cDefaultLogonUser);
  auto forget = [&](ISecretStore& pStore) {
    std::string user = pURL.Username;
    bool removeDefault = false;
    if (std::optional<std::string> value = pStore.LookupSecret(KeyOf(pURL, defaultUser))) {
      TURL holder;
      if (SplitDefaultUserValue(*value, holder)) {
        if (user.empty())
          user = holder.Username;
        removeDefault = holder.Username == user;
      } else {
        removeDefault = user.empty();
      }
    }
    bool forgotten = false;
    if (!user.empty())
      forgotten = pStore.RemoveSecret(KeyOf(pURL, user));
    if (removeDefault)
      forgotten = pStore.RemoveSecret(KeyOf(pURL, defaultUser)) || forgotten;
    return forgotten;
  };
  bool forgotten = forget(*fThisRun);
  if (fPersistent)
    forgotten = forget(*fPersistent) || forgotten;
  return forgotten;
}

} // namespace norvane
