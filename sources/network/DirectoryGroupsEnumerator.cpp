/*
 * Looks up the groups of a user or a group over LDAP and lists them as folders whose children are
 * the groups above them. Next runs the search once through the virtual RunSearch, sorts and
 * dedupes the result into fGroups, and from then on only moves fIndex; GetCurrentGroup,
 * GetObjectName and the child enumerator read that position. Requests go through Search, which
 * logs a failure and raises EDirectorySearchError. GetDirectoryUserGroups walks these enumerators
 * breadth first to collect nested membership.
 */
#include "sources/network/DirectoryGroupsEnumerator.h"

#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/ProgramModule.h"
#include "services/NetUrl.h"
#include "settings/CredentialStore.h"
#include "sources/detail/LdapModule.h"
#include "sources/network/DirectoryNames.h"
#include "sources/network/NetworkWindows.h"

#include <algorithm>
#include <deque>
#include <fmt/format.h>
#include <set>

namespace norvane {
namespace {

using detail::ILdapModule;
using detail::TLdapEntry;
using detail::TLdapFailure;
using detail::TLdapTarget;

/// The result code libldap gives for a bind the directory refused.
constexpr int cLdapInvalidCredentials = 49;
constexpr uint32_t cNotAuthenticated = 1244;

const ILdapModule& LdapModule() {
  // The function-local static defers loading to the first call and keeps the module for later
  // ones; if loading throws, the static stays uninitialised and the next call tries again.
  static const ILdapModule& sModule = ProgramModuleInterface<ILdapModule>(
      detail::cLdapModuleFile, detail::cLdapModuleEntry, detail::cLdapModuleVersion);
  return sModule;
}

/// "DC=corp,DC=example" -> "corp.example"; the base itself when it has
/// other parts than DC.
std::string BaseToDomain(std::string_view pBase) {
  std::optional<std::vector<TRdn>> rdns = ParseDistinguishedName(pBase);
  if (!rdns)
    return std::string(pBase);
  std::string result;
  for (const TRdn& rdn : *rdns) {
    if (!SameText(rdn.front().Type, "DC"))
      return std::string(pBase);
    if (!result.empty())
      result += '.';
    result += rdn.front().Value;
  }
  return result;
}

/// The target of a search: the configured URI and bind DN; the bind
/// password from the credential store (the secret service), keyed by the
/// server's URL and the bind DN.
TLdapTarget TargetOf(const detail::TLdapDefaults& pDefaults) {
  TLdapTarget target;
  target.Uri = pDefaults.Uri;
  target.BindDn = pDefaults.BindDn;
  if (target.BindDn.empty())
    return target;
  // The first URI of a list names the server whose password is kept.
  const std::string first = pDefaults.Uri.substr(0, pDefaults.Uri.find(' '));
  TURL url;
  if (TURL::TryParse(first, url)) {
    // The bind DN becomes the user part of the lookup key, and the password is cleared so that one
    // written in the URI does not enter the lookup. target.Uri still carries the whole list.
    url.Username = target.BindDn;
    url.Password.clear();
    if (TCredentialStore::Instance()->TryGetPasswordAndUser(url))
      target.Password = url.Password;
  }
  return target;
}

bool LessIgnoringCase(const TDirectoryGroup& pLeft, const TDirectoryGroup& pRight) {
  return CompareText(pLeft.Name, pRight.Name) < 0;
}

} // namespace

// --- TBaseGroupsEnumerator ---------------------------------------------------------

// Without a domain of its own the enumerator searches the domain this machine
// is joined to; a machine in no domain searches below the LDAP client's
// default base.
TBaseGroupsEnumerator::TBaseGroupsEnumerator(std::string pDomain, std::string pFilter)
    : TBaseHierarchicalEnumerator(THierarchicalEnumeratorOptions::Empty()),
      fDomain(pDomain.empty() ? TNetwork::GetMachineDomainName({}) : std::move(pDomain)),
      fFilter(std::move(pFilter)) {}

bool TBaseGroupsEnumerator::DirectoryConfigured() const {
  // libldap answers a URI (ldap://localhost) even when nothing is set up; a
  // search base is what a machine in a directory domain has configured.
  const detail::TLdapDefaults defaults = LdapModule().Defaults();
  // The base is required even when fDomain supplies its own through SearchBase: here it serves as
  // the sign that a directory is set up.
  return !defaults.Uri.empty() && !defaults.Base.empty();
}

std::string TBaseGroupsEnumerator::SearchBase() const {
  return fDomain.empty() ? LdapModule().Defaults().Base : DomainToSearchBase(fDomain);
}

bool TBaseGroupsEnumerator::Next() {
  if (!fGroups) {
    // Results gather in a local list, so a RunSearch that throws leaves fGroups unset and the
    // following Next searches again. An unconfigured machine stores an empty list, which counts as
    // searched.
    std::vector<TDirectoryGroup> groups;
    if (DirectoryConfigured())
      RunSearch(groups);
    else
      WriteMessage(fmt::format("The groups of {} are not looked up: this machine names no "
                               "directory (no LDAP search base is configured).",
                               Subject()));
    std::sort(groups.begin(), groups.end(), LessIgnoringCase);
    groups.erase(std::unique(groups.begin(), groups.end(),
                             [](const TDirectoryGroup& pA, const TDirectoryGroup& pB) {
                               return SameText(pA.Name, pB.Name);
                             }),
                 groups.end());
    fGroups = std::move(groups);
    fIndex = -1;
  }
  // At the end fIndex stays on the last item, so further calls keep returning false. The cast
  // keeps the comparison signed: with fIndex at -1 and no groups, 0 >= 0 ends at once.
  if (fIndex + 1 >= static_cast<int>(fGroups->size()))
    return false;
  ++fIndex;
  return true;
}

void TBaseGroupsEnumerator::Reset(THierarchicalEnumeratorFlags pFlags) {
  TBaseHierarchicalEnumerator::Reset(pFlags);
  fIndex = -1;
}

const TDirectoryGroup& TBaseGroupsEnumerator::GetCurrentGroup() const {
  // Returned before the first Next and after Reset; its empty Dn is what makes
  // GetChildHierarchicalEnumerator return null.
  static const TDirectoryGroup sNone;
  if (!fGroups || fIndex < 0 || fIndex >= static_cast<int>(fGroups->size()))
    return sNone;
  return (*fGroups)[static_cast<size_t>(fIndex)];
}

std::string TBaseGroupsEnumerator::GetObjectName() {
  return GetCurrentGroup().Name;
}

std::shared_ptr<IHierarchicalEnumerator> TBaseGroupsEnumerator::GetChildHierarchicalEnumerator() {
  const TDirectoryGroup& group = GetCurrentGroup();
  if (group.Dn.empty())
    return nullptr;
  return TADGroupGroupsEnumerator::ForDistinguishedName(group.Dn, fDomain);
}

std::vector<TBaseGroupsEnumerator::TEntry>
TBaseGroupsEnumerator::Search(const std::string& pBase, bool pBaseScope,
                              const std::string& pFilter) const {
  const ILdapModule& module = LdapModule();
  const detail::TLdapDefaults defaults = module.Defaults();
  std::vector<TLdapEntry> entries;
  TLdapFailure failure;
  if (!module.Search(TargetOf(defaults), pBase, pBaseScope, pFilter,
                     {"sAMAccountName", "memberOf", "primaryGroupID", "objectSid"}, entries,
                     failure)) {
    // Without a domain the message derives one from the base searched; when that base is a group's
    // DN, the text is the whole DN.
    const std::string domain = fDomain.empty() ? BaseToDomain(pBase) : fDomain;
    WriteMessage(fmt::format("Unable to get user groups because this machine is not part of the "
                             "domain {}: {}",
                             domain, failure.Reason),
                 TMessageLevel::mlWarning);
    throw EDirectorySearchError(
        fmt::format("The groups of {} could not be read from the directory of {} ({}): {}",
                    Subject(), domain, defaults.Uri, failure.Reason),
        failure.Code == cLdapInvalidCredentials ? cNotAuthenticated : 1);
  }
  std::vector<TEntry> result;
  for (TLdapEntry& entry : entries) {
    TEntry item;
    item.Dn = std::move(entry.Dn);
    item.Names = std::move(entry.Values["samaccountname"]);
    item.MemberOf = std::move(entry.Values["memberof"]);
    if (const auto& sid = entry.Values["objectsid"]; !sid.empty())
      item.ObjectSid = sid.front();
    if (const auto& id = entry.Values["primarygroupid"]; !id.empty()) {
      try {
        // A value such as "513" becomes 513. std::stoul throws for text with no leading number and
        // for a number too large for unsigned long; the id then stays empty and the entry is still
        // returned, so only the primary group is lost.
        item.PrimaryGroupId = static_cast<uint32_t>(std::stoul(id.front()));
      } catch (const std::exception& e) {
        WriteMessage(fmt::format("Directory entry {} has a primaryGroupID that is not a number: {}",
                                 item.Dn, e.what()));
      }
    }
    result.push_back(std::move(item));
  }
  return result;
}

void TBaseGroupsEnumerator::AddGroupsOf(const std::vector<std::string>& pDns,
                                        std::vector<TDirectoryGroup>& pGroups) {
  for (const std::string& dn : pDns) {
    // One search is made for each DN, and a failing one throws out of the loop, abandoning the
    // rest. The group keeps the DN from the link, not the entry's own.
    std::vector<TEntry> entries = Search(dn, true, "(objectClass=*)");
    if (entries.empty())
      continue; // a member link to a group that is gone
    TDirectoryGroup group;
    group.Dn = dn;
    // An entry without sAMAccountName takes its name from the DN, as "Staff" from
    // "CN=Staff,DC=corp"; when the DN yields none either, the group is dropped.
    if (!entries.front().Names.empty())
      group.Name = entries.front().Names.front();
    else if (std::optional<std::string> value = FirstRdnValue(dn))
      group.Name = *value;
    if (!group.Name.empty())
      pGroups.push_back(std::move(group));
  }
}

// --- TUserGroupsEnumerator ---------------------------------------------------------

TUserGroupsEnumerator::TUserGroupsEnumerator(std::string pUserName, std::string pDomain)
    : TBaseGroupsEnumerator(std::move(pDomain), "(&(objectClass=user)(sAMAccountName=" +
                                                    EscapeFilterValue(pUserName) + "))"),
      fUserName(std::move(pUserName)) {}

std::string TUserGroupsEnumerator::Subject() const {
  return fmt::format("the user \"{}\"", fUserName);
}

void TUserGroupsEnumerator::RunSearch(std::vector<TDirectoryGroup>& pGroups) {
  for (const TEntry& user : Search(SearchBase(), false, GetFilter())) {
    AddGroupsOf(user.MemberOf, pGroups);
    // memberOf never holds the primary group: it is the group whose SID
    // is the domain's with the account's primaryGroupID as its last part.
    if (!user.PrimaryGroupId)
      continue;
    // For an account SID ending in 1105 and a primaryGroupID of 513, this gives the same SID
    // ending in 513. A missing or malformed objectSid gives none, and the groups from memberOf
    // stand alone.
    std::optional<std::string> sid = SidWithRelativeId(user.ObjectSid, *user.PrimaryGroupId);
    if (!sid)
      continue;
    for (const TEntry& group :
         Search(SearchBase(), false,
                "(&(objectClass=group)(objectSid=" + EscapeBinaryFilterValue(*sid) + "))"))
      if (!group.Names.empty())
        pGroups.push_back({group.Names.front(), group.Dn});
  }
}

// --- TADGroupGroupsEnumerator ------------------------------------------------------

TADGroupGroupsEnumerator::TADGroupGroupsEnumerator(std::string pGroupName, std::string pDomain)
    : TBaseGroupsEnumerator(std::move(pDomain), "(&(objectClass=group)(sAMAccountName=" +
                                                    EscapeFilterValue(pGroupName) + "))"),
      fGroupName(std::move(pGroupName)) {}

std::shared_ptr<TADGroupGroupsEnumerator>
TADGroupGroupsEnumerator::ForDistinguishedName(const std::string& pDn, const std::string& pDomain) {
  // The empty name only fills the constructor's filter, which RunSearch ignores once fDn is set.
  // fGroupName is then just the label for messages: the DN's first value, or the whole DN when it
  // has none.
  auto result = std::make_shared<TADGroupGroupsEnumerator>("", pDomain);
  result->fDn = pDn;
  result->fGroupName = FirstRdnValue(pDn).value_or(pDn);
  return result;
}

std::string TADGroupGroupsEnumerator::Subject() const {
  return fmt::format("the group \"{}\"", fGroupName);
}

void TADGroupGroupsEnumerator::RunSearch(std::vector<TDirectoryGroup>& pGroups) {
  // A known DN is read directly, whatever search base is in effect; only a group given by account
  // name has to be searched for below SearchBase.
  const std::vector<TEntry> entries =
      fDn.empty() ? Search(SearchBase(), false, GetFilter()) : Search(fDn, true, "(objectClass=*)");
  for (const TEntry& group : entries)
    AddGroupsOf(group.MemberOf, pGroups);
}

// --- The closure -------------------------------------------------------------------

std::vector<std::string> GetDirectoryUserGroups(const std::string& pUserName,
                                                const std::string& pDomain) {
  std::vector<std::string> names;
  std::set<std::string> seenDns; // DNs compare ignoring case, as the directory does
  std::deque<std::shared_ptr<IHierarchicalEnumerator>> pending{
      std::make_shared<TUserGroupsEnumerator>(pUserName, pDomain)};
  // The user's direct groups come first, then the groups above them. With the user in A and B and
  // both in C, C is reported by A's enumerator and skipped in B's. Skipped groups queue no child,
  // so a membership cycle ends the walk.
  while (!pending.empty()) {
    std::shared_ptr<IHierarchicalEnumerator> enumerator = std::move(pending.front());
    pending.pop_front();
    // The queue holds only the user's enumerator and children made by ForDistinguishedName, both
    // derived from TBaseGroupsEnumerator, so the cast does not yield null.
    auto* groups = dynamic_cast<TBaseGroupsEnumerator*>(enumerator.get());
    while (enumerator->Next()) {
      // A group met twice (a cycle, or two ways up) is walked once.
      if (!seenDns.insert(LowerCase(groups->GetCurrentGroup().Dn)).second)
        continue;
      names.push_back(enumerator->GetObjectName());
      if (auto child = enumerator->GetChildHierarchicalEnumerator())
        pending.push_back(std::move(child));
    }
  }
  // seenDns tells groups apart by DN, so two with the same account name can both be here; sorting
  // puts them together for std::unique below.
  std::sort(names.begin(), names.end(),
            [](const std::string& pA, const std::string& pB) { return CompareText(pA, pB) < 0; });
  names.erase(
      std::unique(names.begin(), names.end(),
                  [](const std::string& pA, const std::string& pB) { return SameText(pA, pB); }),
      names.end());
  return names;
}

} // namespace norvane
