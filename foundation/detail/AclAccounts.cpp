// Account names of ACL entries on top of the file-security layer.
#include "foundation/detail/AclAccounts.h"

#include "platform/FileSecurity.h"
#include "platform/FileSystem.h"

namespace norvane::detail {

// Translates ACL account identities between SIDs and names, with the SID text itself as the
// fallback in both directions when no account matches.
TAclLogonName AclAccountOfSid(std::string_view pSid) {
  TAclLogonName result;
  TLastError error = LookupSidAccountName(pSid, result.Name, result.IsGroup);
  if (error.Code == ERROR_NONE_MAPPED) {
    result.Name = std::string(pSid);
    result.Domain.clear();
    return result;
  }
  if (error.Failed()) {
    // Other failures put the error's message in place of the name.
    result.Name = error.Message();
    return result;
  }
  bool isGroup = false;
  uint32_t id = 0;
  if (ParsePosixSid(pSid, isGroup, id))
    result.Domain = LocalHostName();
  return result;
}

std::string AclSidOfAccountName(std::string_view pName) {
  std::string_view name = pName;
  size_t slash = name.find('\\');
  if (slash != std::string_view::npos) {
    // Only this computer's accounts exist here.
    std::string_view domain = name.substr(0, slash);
    // The comparison is case-sensitive, and a foreign domain gives an empty SID.
    if (domain != LocalHostName())
      return {};
    name = name.substr(slash + 1);
  }
  std::string sid;
  if (!LookupAccountNameSid(name, sid).Failed())
    return sid;
  // Tried after the lookup, so an account whose name looks like a SID wins.
  if (AclIsValidSid(name))
    return std::string(name);
  return {};
}

bool AclIsValidSid(std::string_view pSid) noexcept {
  bool isGroup = false;
  uint32_t id = 0;
  // The three fixed SIDs are accepted by comparison, any other must parse as a POSIX one.
  return pSid == kSidEveryone || pSid == kSidCreatorOwner || pSid == kSidCreatorGroup ||
         ParsePosixSid(pSid, isGroup, id);
}

} // namespace norvane::detail
