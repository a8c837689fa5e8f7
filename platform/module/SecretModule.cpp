// The secret module (libnorvane-secret.so): libsecret behind ISecretModule.
// Loaded by platform/SecretStore.cpp on the first call to the desktop's
// secret service; links libsecret and nothing of the program.
#include "platform/detail/SecretModule.h"

#include <libsecret/secret.h>
#include <mutex>
#include <string>

namespace norvane::detail {
namespace {

/// The schema of the program's secrets; its name outlives every call.
const SecretSchema* CredentialSchema(const std::string& pName) {
  static std::once_flag once;
  static std::string name;
  static SecretSchema schema;
  std::call_once(once, [&] {
    name = pName;
    schema = SecretSchema{name.c_str(),
                          SECRET_SCHEMA_NONE,
                          {
                              {"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING},
                              {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
                              {"port", SECRET_SCHEMA_ATTRIBUTE_STRING},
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
  });
  return &schema;
}

/// The failure's message (and frees it); the service's own message says why
/// (no bus, no service, a dismissed unlock prompt).
bool Failed(GError* pError, std::string& pFailure) {
  pFailure = pError && pError->message ? pError->message : "";
  if (pError)
    g_error_free(pError);
  secret_service_disconnect();
  return false;
}

class TSecretModule : public ISecretModule {
public:
  bool Store(const std::string& pSchemaName, const TSecretAttributes& pKey,
             const std::string& pLabel, const std::string& pSecret,
             std::string& pFailure) const override {
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        CredentialSchema(pSchemaName), SECRET_COLLECTION_DEFAULT, pLabel.c_str(),
        pSecret.c_str(), nullptr, &error, "protocol", pKey.Protocol.c_str(), "host",
        pKey.Host.c_str(), "port", pKey.Port.c_str(), "user", pKey.UserName.c_str(), nullptr);
    if (!stored || error)
      return Failed(error, pFailure);
    return true;
  }

  bool Lookup(const std::string& pSchemaName, const TSecretAttributes& pKey,
              std::optional<std::string>& pSecret, std::string& pFailure) const override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(
        CredentialSchema(pSchemaName), nullptr, &error, "protocol", pKey.Protocol.c_str(),
        "host", pKey.Host.c_str(), "port", pKey.Port.c_str(), "user", pKey.UserName.c_str(), nullptr);
    if (error) {
      if (secret)
        secret_password_free(secret);
      return Failed(error, pFailure);
    }
    pSecret.reset();
    if (secret) {
      pSecret.emplace(secret);
      secret_password_free(secret);
    }
    return true;
  }

  bool Remove(const std::string& pSchemaName, const TSecretAttributes& pKey, bool& pRemoved,
              std::string& pFailure) const override {
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(
        CredentialSchema(pSchemaName), nullptr, &error, "protocol", pKey.Protocol.c_str(),
        "host", pKey.Host.c_str(), "port", pKey.Port.c_str(), "user", pKey.UserName.c_str(), nullptr);
    if (error)
      return Failed(error, pFailure);
    pRemoved = removed;
    return true;
  }
};

} // namespace
} // namespace norvane::detail

extern "C" __attribute__((visibility("default"))) norvane::detail::ISecretModule*
NorvaneSecretModule(int pVersion) {
  static norvane::detail::TSecretModule sModule;
  return pVersion == norvane::detail::cSecretModuleVersion ? &sModule : nullptr;
}
