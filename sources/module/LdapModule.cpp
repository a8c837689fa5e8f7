// The directory module (libnorvane-ldap.so): libldap behind ILdapModule.
// Loaded by sources/network/DirectoryGroups.cpp on the first directory
// search; links libldap and nothing of the program.
#include "sources/detail/LdapModule.h"

#include <ldap.h>
#include <new>
#include <string>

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

void Fail(LDAP* pHandle, int pCode, TLdapFailure& pFailure) {
  pFailure.Code = pCode;
  pFailure.Reason = ldap_err2string(pCode);
  char* diagnostic = nullptr;
  if (pHandle && ldap_get_option(pHandle, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) ==
                     LDAP_OPT_SUCCESS &&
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
    TConnection connection;
    int code = ldap_initialize(&connection.Handle, pTarget.Uri.c_str());
    if (code != LDAP_SUCCESS) {
      Fail(nullptr, code, pFailure);
      return false;
    }
    const int version = LDAP_VERSION3;
    ldap_set_option(connection.Handle, LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_option(connection.Handle, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    timeval timeout{cTimeoutSeconds, 0};
    ldap_set_option(connection.Handle, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
    ldap_set_option(connection.Handle, LDAP_OPT_TIMEOUT, &timeout);
    berval credentials{};
    credentials.bv_val = const_cast<char*>(pTarget.Password.data());
    credentials.bv_len = pTarget.Password.size();
    code = ldap_sasl_bind_s(connection.Handle, pTarget.BindDn.c_str(), LDAP_SASL_SIMPLE,
                            &credentials, nullptr, nullptr, nullptr);
    if (code != LDAP_SUCCESS) {
      Fail(connection.Handle, code, pFailure);
      return false;
    }
    std::vector<char*> attributes;
    for (const std::string& attribute : pAttributes)
      attributes.push_back(const_cast<char*>(attribute.c_str()));
    attributes.push_back(nullptr);
    LDAPMessage* answer = nullptr;
    code = ldap_search_ext_s(connection.Handle, pBase.c_str(),
                             pBaseScope ? LDAP_SCOPE_BASE : LDAP_SCOPE_SUBTREE, pFilter.c_str(),
                             attributes.data(), 0, nullptr, nullptr, &timeout, 0, &answer);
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
};

} // namespace
} // namespace norvane::detail

extern "C" __attribute__((visibility("default"))) norvane::detail::ILdapModule*
NorvaneLdapModule(int pVersion) {
  static norvane::detail::TLdapModule sModule;
  return pVersion == norvane::detail::cLdapModuleVersion ? &sModule : nullptr;
}
