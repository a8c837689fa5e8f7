#include "platform/SecretStore.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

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

const SecretSchema* CredentialSchema() {
  static const SecretSchema schema = {TSecretServiceStore::cSecretSchemaName.data(),
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

/// Raises the error of a failed call (and frees it); the service's own
/// message says why (no bus, no service, a dismissed unlock prompt).
[[noreturn]] void RaiseUnavailable(GError* pError) {
  std::string reason = pError && pError->message ? pError->message : "no answer";
  if (pError)
    g_error_free(pError);
  // The connection is dropped so that the next call reaches the service
  // afresh (a keyring started or unlocked meanwhile).
  secret_service_disconnect();
  throw ESecretStoreUnavailable(
      fmt::format("The desktop's secret service could not be reached: {}", reason));
}

} // namespace

void TSecretServiceStore::StoreSecret(const TSecretKey& pKey, std::string_view pLabel,
                                      const std::string& pSecret) {
  GError* error = nullptr;
  const std::string label(pLabel);
  const gboolean stored = secret_password_store_sync(
      CredentialSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), pSecret.c_str(), nullptr,
      &error, "protocol", pKey.Protocol.c_str(), "host", pKey.Host.c_str(), "user",
      pKey.UserName.c_str(), nullptr);
  if (!stored || error)
    RaiseUnavailable(error);
}

std::optional<std::string> TSecretServiceStore::LookupSecret(const TSecretKey& pKey) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(CredentialSchema(), nullptr, &error, "protocol",
                                              pKey.Protocol.c_str(), "host", pKey.Host.c_str(),
                                              "user", pKey.UserName.c_str(), nullptr);
  if (error) {
    if (secret)
      secret_password_free(secret);
    RaiseUnavailable(error);
  }
  if (!secret)
    return std::nullopt;
  std::string result(secret);
  secret_password_free(secret);
  return result;
}

bool TSecretServiceStore::RemoveSecret(const TSecretKey& pKey) {
  GError* error = nullptr;
  const gboolean removed = secret_password_clear_sync(
      CredentialSchema(), nullptr, &error, "protocol", pKey.Protocol.c_str(), "host",
      pKey.Host.c_str(), "user", pKey.UserName.c_str(), nullptr);
  if (error)
    RaiseUnavailable(error);
  return removed;
}

} // namespace norvane
