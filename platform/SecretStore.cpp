/*
 * Keeps secrets by key in one of two places: a map under a mutex, or the desktop's service,
 * reached through a module that is loaded on demand. For the service a key becomes a set of text
 * attributes, and each module call answers with a bool and fills a failure text. A false answer is
 * raised as ESecretStoreUnavailable, so callers can tell an unreachable service from a secret that
 * is not there.
 */
#include "platform/SecretStore.h"

#include "platform/ProgramModule.h"
#include "platform/detail/SecretModule.h"

#include <fmt/format.h>
#include <stdexcept>

namespace norvane {

// --- TMemorySecretStore ----------------------------------------------------------------

void TMemorySecretStore::StoreSecret(const TSecretKey& pKey, std::string_view,
                                     const std::string& pSecret) {
  std::lock_guard lock(fLock);
  fSecrets[pKey] = pSecret;
}

std::optional<std::string> TMemorySecretStore::LookupSecret(const TSecretKey& pKey) {
  std::lock_guard lock(fLock);
  auto found = fSecrets.find(pKey);
  if (found == fSecrets.end())
    return std::nullopt;
  // The copy is made before the lock is released, so later stores and removals cannot touch what
  // the caller holds.
  return found->second;
}

bool TMemorySecretStore::RemoveSecret(const TSecretKey& pKey) {
  std::lock_guard lock(fLock);
  return fSecrets.erase(pKey) > 0;
}

size_t TMemorySecretStore::Count() const {
  std::lock_guard lock(fLock);
  return fSecrets.size();
}

// --- TSecretServiceStore ---------------------------------------------------------------

namespace {

[[noreturn]] void RaiseUnavailable(std::string_view pReason) {
  throw ESecretStoreUnavailable(fmt::format("The desktop's secret service could not be reached: {}",
                                            pReason.empty() ? "no answer" : pReason));
}

/// The module that links libsecret, loaded on the first call; a missing
/// module leaves the service unreachable, as a missing bus does.
const detail::ISecretModule& SecretModule() {
  try {
    // A static local whose initialiser throws stays uninitialised, so a failed load is tried again
    // on the next call; after a success every call gets the same reference.
    static const detail::ISecretModule& sModule = ProgramModuleInterface<detail::ISecretModule>(
        detail::cSecretModuleFile, detail::cSecretModuleEntry, detail::cSecretModuleVersion);
    return sModule;
  } catch (const EOSError& error) {
    RaiseUnavailable(error.what());
  }
}

detail::TSecretAttributes AttributesOf(const TSecretKey& pKey) {
  // Port 0 becomes "0" and port 2222 becomes "2222"; a WithoutPort key gets an empty text, which
  // keeps it apart from port 0.
  return {pKey.Protocol, pKey.Host, pKey.UserName, pKey.WithoutPort ? std::string() : std::to_string(pKey.Port)};
}

const std::string cSchemaName(TSecretServiceStore::cSecretSchemaName);

} // namespace

void TSecretServiceStore::StoreSecret(const TSecretKey& pKey, std::string_view pLabel,
                                      const std::string& pSecret) {
  // Checked before the module is touched, so this misuse raises invalid_argument even where no
  // service can be reached.
  if (pKey.WithoutPort)
    throw std::invalid_argument("A secret is stored only under a key with its port.");
  std::string failure;
  if (!SecretModule().Store(cSchemaName, AttributesOf(pKey), std::string(pLabel), pSecret,
                            failure))
    RaiseUnavailable(failure);
}

std::optional<std::string> TSecretServiceStore::LookupSecret(const TSecretKey& pKey) {
  std::optional<std::string> secret;
  std::string failure;
  if (!SecretModule().Lookup(cSchemaName, AttributesOf(pKey), secret, failure))
    RaiseUnavailable(failure);
  return secret;
}

bool TSecretServiceStore::RemoveSecret(const TSecretKey& pKey) {
  bool removed = false;
  std::string failure;
  if (!SecretModule().Remove(cSchemaName, AttributesOf(pKey), removed, failure))
    RaiseUnavailable(failure);
  return removed;
}

} // namespace norvane
