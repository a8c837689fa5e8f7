// The groups of a directory service (an Active Directory or any LDAP server
// with its schema): the groups a user is a direct member of, the groups a
// group is a direct member of, and the whole set a user belongs to through
// nesting, for the permission conditions that include a user's groups. The
// directory is the one the system's LDAP client configuration names
// (ldap.conf, LDAPURI); its bind password comes from the credential store
// (the secret service), never from the settings. libldap is loaded on the
// first search (libnorvane-ldap.so).
#pragma once

#include "sources/filesystem/HierarchicalEnumerator.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvane {

/// One group found: its account name and its distinguished name.
struct TDirectoryGroup {
  std::string Name;
  std::string Dn;
};

/// A search of the directory failed (no server, a refused bind, a refused
/// search): the message names the user or group, the domain and the reason.
/// Code 1244 for a bind the directory refused, 1 otherwise.
NORVANE_DECLARE_EXCEPTION(EDirectorySearchError, EOSError);

/// The base of the group enumerators: the search runs on the first Next;
/// its names come sorted (ignoring case), each once. A failing search raises
/// EDirectorySearchError from Next (and is logged); a machine whose LDAP
/// client names no directory (no search base) enumerates nothing and asks
/// nothing. Items are
/// folders whose child lists the groups that group belongs to. One thread at
/// a time.
class TBaseGroupsEnumerator : public TBaseHierarchicalEnumerator {
public:
  TBaseGroupsEnumerator(std::string pDomain, std::string pFilter);

  bool Next() override;
  /// Back before the first name; the names are kept (no new search).
  void Reset(THierarchicalEnumeratorFlags pFlags) override;
  std::string GetObjectName() override;
  std::string GetFullPath() override { return GetObjectName(); }
  /// "LDAP://" + the domain.
  std::string GetEnumeratedPath() override { return "LDAP://" + fDomain; }
  TAttributes GetAttributes() override { return 16; }
  /// The groups the current group is a direct member of, found by its DN.
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override;
  static std::string ProtocolPrefix() { return "LDAP:"; }
  std::string GetProtocolPrefix() const override { return ProtocolPrefix(); }

  /// The current group with its DN.
  const TDirectoryGroup& GetCurrentGroup() const;
  const std::string& GetDomain() const { return fDomain; }

protected:
  /// Fills pGroups; raises EDirectorySearchError.
  virtual void RunSearch(std::vector<TDirectoryGroup>& pGroups) = 0;
  /// What the failure messages name ("the user \"jdoe\"").
  virtual std::string Subject() const = 0;
  const std::string& GetFilter() const { return fFilter; }

  /// One search of the directory of fDomain; raises EDirectorySearchError.
  struct TEntry {
    std::string Dn;
    std::vector<std::string> Names;
    std::vector<std::string> MemberOf;
    std::string ObjectSid;
    std::optional<uint32_t> PrimaryGroupId;
  };
  std::vector<TEntry> Search(const std::string& pBase, bool pBaseScope,
                             const std::string& pFilter) const;
  /// The groups of the DNs, by a base search on each (names by
  /// sAMAccountName, the DN's first value where it has none).
  void AddGroupsOf(const std::vector<std::string>& pDns, std::vector<TDirectoryGroup>& pGroups);
  /// Whether the LDAP client names a directory: a URI and a search base.
  bool DirectoryConfigured() const;
  std::string SearchBase() const;

private:
  std::string fDomain;
  std::string fFilter;
  std::optional<std::vector<TDirectoryGroup>> fGroups;
  int fIndex = -1;
};

/// The groups of a user account (sAMAccountName), its primary group
/// (primaryGroupID) included.
class TUserGroupsEnumerator : public TBaseGroupsEnumerator {
public:
  /// pDomain "" is the machine's domain. Raises EInvalidArgumentValue for a
  /// name with a NUL byte.
  TUserGroupsEnumerator(std::string pUserName, std::string pDomain);

protected:
  void RunSearch(std::vector<TDirectoryGroup>& pGroups) override;
  std::string Subject() const override;

private:
  std::string fUserName;
};

/// The groups a group is a direct member of: the group named by its account
/// name, or (as children of another enumerator) by its DN.
class TADGroupGroupsEnumerator : public TBaseGroupsEnumerator {
public:
  TADGroupGroupsEnumerator(std::string pGroupName, std::string pDomain);
  static std::shared_ptr<TADGroupGroupsEnumerator> ForDistinguishedName(const std::string& pDn,
                                                                        const std::string& pDomain);

protected:
  void RunSearch(std::vector<TDirectoryGroup>& pGroups) override;
  std::string Subject() const override;

private:
  std::string fGroupName;
  std::string fDn;
};

/// Every group pUserName belongs to in the directory of pDomain ("" the
/// machine's), directly or through nested groups, by account name, sorted
/// ignoring case, each once. Empty without a directory. Raises
/// EDirectorySearchError when a search fails. Blocking.
std::vector<std::string> GetDirectoryUserGroups(const std::string& pUserName,
                                                const std::string& pDomain);

} // namespace norvane
