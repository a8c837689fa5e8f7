// The directory module (libnorvane-ldap.so): libldap behind ILdapModule.
// Loaded by sources/network/DirectoryGroupsEnumerator.cpp on the first
// directory search; links libldap and nothing of the program. Bound
// connections are kept per server and account and reused, one search at a
// time each.
#include "sources/detail/LdapModule.h"

#include <cstdlib>
#include <ldap.h>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <tuple>
#include <vector>

namespace norvane::detail {
namespace {

/// Network and search time-outs: a directory that does not answer ends the
/// search with an error instead of holding the search's worker.
constexpr int cTimeoutSeconds = 15;

std::string OptionText(int pOption) {
  char* value = nullptr;
  if (ldap_get_option(nullptr, pOption, &value) != LDAP_OPT_SUCCESS || !value)
    return {};
  std::string result(value);
  ldap_memfree(value);
  return result;
}

struct TConnection {
  LDAP* Handle = nullptr;
  ~TConnection() {
    if (Handle)
      ldap_unbind_ext_s(Handle, nullptr, nullptr);
  }
};

using TKey = std::tuple<std::string, std::string, std::string>;

void Fail(LDAP* pHandle, int pCode, TLdapFailure& pFailure) {
  pFailure.Code = pCode;
  pFailure.Reason = ldap_err2string(pCode);
  char* diagnostic = nullptr;
  if (pHandle &&
      ldap_get_option(pHandle, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS &&
      diagnostic) {
    if (*diagnostic)
      pFailure.Reason += std::string(" (") + diagnostic + ")";
    ldap_memfree(diagnostic);
  }
}

class TLdapModule : public ILdapModule {
public:
  TLdapDefaults Defaults() const override {
    TLdapDefaults result;
    result.Uri = OptionText(LDAP_OPT_URI);
    result.Base = OptionText(LDAP_OPT_DEFBASE);
    // libldap keeps BINDDN for its tools only; the environment carries it.
    if (const char* binddn = std::getenv("LDAPBINDDN"))
      result.BindDn = binddn;
    return result;
  }

  bool Search(const TLdapTarget& pTarget, const std::string& pBase, bool pBaseScope,
              const std::string& pFilter, const std::vector<std::string>& pAttributes,
              std::vector<TLdapEntry>& pEntries, TLdapFailure& pFailure) const override {
    pEntries.clear();
    pFailure = {};
    // A walk up nested groups asks many times: a bound connection is kept
    // per server and account and reused, one search at a time each.
    std::unique_ptr<TConnection> connection = Take(pTarget);
    // A kept connection the server has dropped since fails once more; a
    // new one then answers for the server as it is now.
    if (connection &&
        SearchWith(*connection, pBase, pBaseScope, pFilter, pAttributes, pEntries, pFailure)) {
      Give(pTarget, std::move(connection));
      return true;
    }
    pEntries.clear();
    pFailure = {};
    connection = Connect(pTarget, pFailure);
    if (!connection)
      return false;
    if (!SearchWith(*connection, pBase, pBaseScope, pFilter, pAttributes, pEntries, pFailure))
      return false; // the connection may be broken: it is not kept
    Give(pTarget, std::move(connection));
    return true;
  }

private:
  static std::unique_ptr<TConnection> Connect(const TLdapTarget& pTarget, TLdapFailure& pFailure) {
    auto connection = std::make_unique<TConnection>();
    int code = ldap_initialize(&connection->Handle, pTarget.Uri.c_str());
    if (code != LDAP_SUCCESS) {
      Fail(nullptr, code, pFailure);
      return nullptr;
    }
    const int version = LDAP_VERSION3;
    ldap_set_option(connection->Handle, LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_option(connection->Handle, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    timeval timeout{cTimeoutSeconds, 0};
    ldap_set_option(connection->Handle, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
    ldap_set_option(connection->Handle, LDAP_OPT_TIMEOUT, &timeout);
    berval credentials{};
    credentials.bv_val = const_cast<char*>(pTarget.Password.data());
    credentials.bv_len = pTarget.Password.size();
    code = ldap_sasl_bind_s(connection->Handle, pTarget.BindDn.c_str(), LDAP_SASL_SIMPLE,
                            &credentials, nullptr, nullptr, nullptr);
    if (code != LDAP_SUCCESS) {
      Fail(connection->Handle, code, pFailure);
      return nullptr;
    }
    return connection;
  }

  static bool SearchWith(TConnection& pConnection, const std::string& pBase, bool pBaseScope,
                         const std::string& pFilter, const std::vector<std::string>& pAttributes,
                         std::vector<TLdapEntry>& pEntries, TLdapFailure& pFailure) {
    TConnection& connection = pConnection;
    timeval timeout{cTimeoutSeconds, 0};
    std::vector<char*> attributes;
    for (const std::string& attribute : pAttributes)
      attributes.push_back(const_cast<char*>(attribute.c_str()));
    attributes.push_back(nullptr);
    LDAPMessage* answer = nullptr;
    const int code = ldap_search_ext_s(
        connection.Handle, pBase.c_str(), pBaseScope ? LDAP_SCOPE_BASE : LDAP_SCOPE_SUBTREE,
        pFilter.c_str(), attributes.data(), 0, nullptr, nullptr, &timeout, 0, &answer);
    if (code == LDAP_NO_SUCH_OBJECT) {
      ldap_msgfree(answer);
      return true;
    }
    if (code != LDAP_SUCCESS) {
      ldap_msgfree(answer);
      Fail(connection.Handle, code, pFailure);
      return false;
    }
    for (LDAPMessage* entry = ldap_first_entry(connection.Handle, answer); entry;
         entry = ldap_next_entry(connection.Handle, entry)) {
      TLdapEntry result;
      if (char* dn = ldap_get_dn(connection.Handle, entry)) {
        result.Dn = dn;
        ldap_memfree(dn);
      }
      BerElement* position = nullptr;
      for (char* name = ldap_first_attribute(connection.Handle, entry, &position); name;
           name = ldap_next_attribute(connection.Handle, entry, position)) {
        std::string key(name);
        for (char& c : key)
          if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        std::vector<std::string>& values = result.Values[key];
        if (berval** list = ldap_get_values_len(connection.Handle, entry, name)) {
          for (berval** value = list; *value; ++value)
            values.emplace_back((*value)->bv_val, (*value)->bv_len);
          ldap_value_free_len(list);
        }
        ldap_memfree(name);
      }
      if (position)
        ber_free(position, 0);
      pEntries.push_back(std::move(result));
    }
    ldap_msgfree(answer);
    return true;
  }

  std::unique_ptr<TConnection> Take(const TLdapTarget& pTarget) const {
    std::lock_guard lock(fLock);
    auto found = fIdle.find({pTarget.Uri, pTarget.BindDn, pTarget.Password});
    if (found == fIdle.end() || found->second.empty())
      return nullptr;
    std::unique_ptr<TConnection> connection = std::move(found->second.back());
    found->second.pop_back();
    return connection;
  }

  void Give(const TLdapTarget& pTarget, std::unique_ptr<TConnection> pConnection) const {
    std::lock_guard lock(fLock);
    fIdle[{pTarget.Uri, pTarget.BindDn, pTarget.Password}].push_back(std::move(pConnection));
  }

  mutable std::mutex fLock;
  mutable std::map<TKey, std::vector<std::unique_ptr<TConnection>>> fIdle; // Guarded by fLock.
};

} // namespace
} // namespace norvane::detail

extern "C" __attribute__((visibility("default"))) norvane::detail::ILdapModule*
NorvaneLdapModule(int pVersion) {
  static norvane::detail::TLdapModule sModule;
  return pVersion == norvane::detail::cLdapModuleVersion ? &sModule : nullptr;
}
