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
  // The first call fixes the schema name for the whole process; a later call with another name
  // still gets the first schema. The schema holds only the pointer from name.c_str(), so name has
  // to be static as well and must be assigned before the schema is built.
  static std::once_flag once;
  static std::string name;
  static SecretSchema schema;
  std::call_once(once, [&] {
    name = pName;
    // With SECRET_SCHEMA_NONE libsecret matches the schema name along with the attributes. The
    // entry with the null name ends the attribute list.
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
  // The message belongs to the error, so it is copied before the error is freed. A null error or a
  // null message leaves pFailure empty.
  pFailure = pError && pError->message ? pError->message : "";
  if (pError)
    g_error_free(pError);
  // Drops libsecret's cached service connection, so that the next call connects afresh instead of
  // reusing one that may be dead. The result is always false, which lets callers return this call
  // directly.
  secret_service_disconnect();
  return false;
}

/// The schema's items of pKey's protocol, host and user that carry no port
/// attribute at all, as earlier versions stored them (a look-up by
/// attributes would also match every port's item). The caller frees the
/// list (g_object_unref on each).
bool PortlessItems(const std::string& pSchemaName, const TSecretAttributes& pKey, GList*& pItems,
                   std::string& pFailure) {
  pItems = nullptr;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service)
    return Failed(error, pFailure);
  // The table has no destroy functions: it borrows the strings of pKey, which must stay unchanged
  // until the search is over, and its unref frees the table alone.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("protocol"), const_cast<char*>(pKey.Protocol.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("host"), const_cast<char*>(pKey.Host.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("user"), const_cast<char*>(pKey.UserName.c_str()));
  // Without SECRET_SEARCH_ALL only one match would come back, perhaps one with a port. Loading the
  // secrets here lets Lookup read them from the item without another request.
  GList* found = secret_service_search_sync(
      service, CredentialSchema(pSchemaName), attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  // An empty result is a null list too, so only the error tells a failed search from one that
  // found nothing.
  if (error) {
    g_list_free_full(found, g_object_unref);
    return Failed(error, pFailure);
  }
  for (GList* at = found; at; at = at->next) {
    GHashTable* its = secret_item_get_attributes(SECRET_ITEM(at->data));
    const bool withPort = its && g_hash_table_contains(its, "port");
    if (its)
      g_hash_table_unref(its);
    // Each kept item gets its own reference, because the whole found list is released below.
    // Prepending reverses the order: from A with a port, B and C without, the result is C, B.
    if (!withPort)
      pItems = g_list_prepend(pItems, g_object_ref(at->data));
  }
  g_list_free_full(found, g_object_unref);
  return true;
}

// Holds no state; an empty Port picks the route through PortlessItems in Lookup and Remove.
// Finding nothing is a success with an empty pSecret or a false pRemoved; false is returned for a
// failed request, with the reason in pFailure.
class TSecretModule : public ISecretModule {
public:
  bool Store(const std::string& pSchemaName, const TSecretAttributes& pKey,
             const std::string& pLabel, const std::string& pSecret,
             std::string& pFailure) const override {
    GError* error = nullptr;
    // The attributes are a variable list of name and value pairs, and the final nullptr ends it.
    // An item already stored with the same attributes is updated, not doubled.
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
    if (pKey.Port.empty()) {
      GList* items = nullptr;
      if (!PortlessItems(pSchemaName, pKey, items, pFailure))
        return false;
      pSecret.reset();
      // Only the first item of the list is read, even when several match. A value that is not text
      // yields null and leaves pSecret empty; the text belongs to the value, hence the copy before
      // the unref.
      if (items)
        if (SecretValue* value = secret_item_get_secret(SECRET_ITEM(items->data))) {
          if (const gchar* text = secret_value_get_text(value))
            pSecret.emplace(text);
          secret_value_unref(value);
        }
      g_list_free_full(items, g_object_unref);
      return true;
    }
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(
        CredentialSchema(pSchemaName), nullptr, &error, "protocol", pKey.Protocol.c_str(),
        "host", pKey.Host.c_str(), "port", pKey.Port.c_str(), "user", pKey.UserName.c_str(), nullptr);
    // A null secret means either nothing found or a failure, so the error is tested first.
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
    if (pKey.Port.empty()) {
      GList* items = nullptr;
      if (!PortlessItems(pSchemaName, pKey, items, pFailure))
        return false;
      pRemoved = false;
      GError* error = nullptr;
      // The delete stands left of the || so that it runs for each item; the other way round, the
      // first success would skip the remaining deletes. The first error ends the loop, and
      // pRemoved may then be true although the method returns false.
      for (GList* at = items; at && !error; at = at->next)
        pRemoved = secret_item_delete_sync(SECRET_ITEM(at->data), nullptr, &error) || pRemoved;
      g_list_free_full(items, g_object_unref);
      return error ? Failed(error, pFailure) : true;
    }
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(
        CredentialSchema(pSchemaName), nullptr, &error, "protocol", pKey.Protocol.c_str(),
        "host", pKey.Host.c_str(), "port", pKey.Port.c_str(), "user", pKey.UserName.c_str(), nullptr);
    // A false result without an error means that no item matched, which is not a failure.
    if (error)
      return Failed(error, pFailure);
    pRemoved = removed;
    return true;
  }
};

} // namespace
} // namespace norvane::detail

// C linkage keeps the symbol name plain for a look-up at run time, and the visibility attribute
// exports it even from a build that hides symbols. Another version gets nullptr, so no caller uses
// an interface laid out differently. The object is static: the caller must not delete it.
extern "C" __attribute__((visibility("default"))) norvane::detail::ISecretModule*
NorvaneSecretModule(int pVersion) {
  static norvane::detail::TSecretModule sModule;
  return pVersion == norvane::detail::cSecretModuleVersion ? &sModule : nullptr;
}
