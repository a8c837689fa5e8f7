// What the directory-service group enumerators ask of the directory module
// (libnorvane-ldap.so, built from sources/module/LdapModule.cpp), the one part
// of the program that links libldap: it is loaded on the first directory
// search, so a start that never asks a directory does not load libldap and
// its TLS and SASL libraries. The module links nothing of the program,
// raises nothing but std::bad_alloc, and hands failures back as data.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::detail {

inline constexpr std::string_view cLdapModuleFile = "libnorvane-ldap.so";
inline constexpr std::string_view cLdapModuleEntry = "NorvaneLdapModule";
/// Changes with every change of this header's types.
inline constexpr int cLdapModuleVersion = 1;

/// The directory as the system's LDAP client configuration names it
/// (ldap.conf, ~/.ldaprc and the LDAP* environment variables).
struct TLdapDefaults {
  /// The server URIs ("ldap://dc.corp.example"); libldap's own default
  /// (ldap://localhost) when none is configured.
  std::string Uri;
  /// The default search base ("DC=corp,DC=example"); may be empty.
  std::string Base;
  /// The DN to bind as (BINDDN); empty for an anonymous bind.
  std::string BindDn;
};

/// Where and as whom to search. The password never leaves the module.
struct TLdapTarget {
  std::string Uri;
  std::string BindDn;
  std::string Password;
};

/// One entry of a search answer: its DN and its values by attribute name in
/// lower case (binary values as their bytes).
struct TLdapEntry {
  std::string Dn;
  std::map<std::string, std::vector<std::string>> Values;
};

/// Why a search failed.
struct TLdapFailure {
  /// 0: no failure; else libldap's result code (49: the bind was refused,
  /// -1: the server cannot be reached).
  int Code = 0;
  /// libldap's text for the code, with the server's diagnostic when it gave one.
  std::string Reason;
};

class ILdapModule {
public:
  virtual ~ILdapModule() = default;
  /// The client configuration's defaults.
  virtual TLdapDefaults Defaults() const = 0;
  /// Binds (simple bind; anonymous without a DN), runs one search of
  /// pBase (base scope when pBaseScope, else the whole subtree) for pFilter
  /// fetching pAttributes, and unbinds. False with pFailure set on failure;
  /// a base that does not exist is an empty answer. Blocking (at most the
  /// module's time-outs); thread-safe.
  virtual bool Search(const TLdapTarget& pTarget, const std::string& pBase, bool pBaseScope,
                      const std::string& pFilter, const std::vector<std::string>& pAttributes,
                      std::vector<TLdapEntry>& pEntries, TLdapFailure& pFailure) const = 0;
};

} // namespace norvane::detail
