// Account names of the SIDs in access-control lists, and the SIDs of account
// names, for the access-control unit. A small private form on top of the
// file-security layer (platform/FileSecurity.h): names are looked up every
// time (no cache), a POSIX account's domain is this computer's host name.
#pragma once

#include <string>
#include <string_view>

namespace norvane::detail {

/// An account as name, domain and group flag.
struct TAclLogonName {
  std::string Name;
  std::string Domain;
  bool IsGroup = false;

  /// "domain\name", or the name alone when there is no domain.
  std::string QualifiedName() const { return Domain.empty() ? Name : Domain + "\\" + Name; }
};

/// The account of a SID text. Never raises: a SID no account has gives its
/// text as Name (empty domain), a failure of the account databases gives the
/// error's text as Name. Thread-safe.
TAclLogonName AclAccountOfSid(std::string_view pSid);

/// The SID text of an account name ("name", or "domain\name" where the domain
/// is this computer), or of a SID text itself; empty when no account has the
/// name. Thread-safe.
std::string AclSidOfAccountName(std::string_view pName);

/// Whether the text is a SID this computer can write into an ACL or a
/// well-known SID (S-1-22-1-n, S-1-22-2-n, Everyone, the creator SIDs). Pure.
bool AclIsValidSid(std::string_view pSid) noexcept;

} // namespace norvane::detail
