// libacl and the account databases behind the file-security layer, and the
// mapping between POSIX ACLs and Windows-style DACLs described in the header.
#include "platform/FileSecurity.h"

#include "platform/FileSystem.h"

#include <acl/libacl.h>
#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

namespace {

// --- libacl glue -------------------------------------------------------------

/// Owns an acl_t.
struct TAclHandle {
  // Null when the libacl call that produced it failed. Callers test this member right after
  // construction and still find the reason in errno, because the constructor makes no call that
  // could change it.
  acl_t Acl = nullptr;
  explicit TAclHandle(acl_t pAcl) noexcept : Acl(pAcl) {}
  ~TAclHandle() {
    if (Acl)
      acl_free(Acl);
  }
  // A copy would hold the same pointer, and both destructors would then free it.
  TAclHandle(const TAclHandle&) = delete;
  TAclHandle& operator=(const TAclHandle&) = delete;
};

// These codes mean that the file system or kernel has no ACLs, not that the path is bad. Readers
// then fall back to the mode bits, and writers accept only what mode bits can hold.
bool NotSupported(int pErrno) noexcept {
  return pErrno == ENOTSUP || pErrno == EOPNOTSUPP || pErrno == ENOSYS;
}

bool TagFromAcl(acl_tag_t pTag, TPosixAclTag& pResult) noexcept {
  switch (pTag) {
  case ACL_USER_OBJ:
    pResult = TPosixAclTag::UserObj;
    return true;
  case ACL_USER:
    pResult = TPosixAclTag::User;
    return true;
  case ACL_GROUP_OBJ:
    pResult = TPosixAclTag::GroupObj;
    return true;
  case ACL_GROUP:
    pResult = TPosixAclTag::Group;
    return true;
  case ACL_MASK:
    pResult = TPosixAclTag::Mask;
    return true;
  case ACL_OTHER:
    pResult = TPosixAclTag::Other;
    return true;
  // An undefined or unknown tag leaves pResult untouched, and EntriesFromAcl turns the false into
  // EINVAL.
  default:
    return false;
  }
}

acl_tag_t TagToAcl(TPosixAclTag pTag) noexcept {
  switch (pTag) {
  case TPosixAclTag::UserObj:
    return ACL_USER_OBJ;
  case TPosixAclTag::User:
    return ACL_USER;
  case TPosixAclTag::GroupObj:
    return ACL_GROUP_OBJ;
  case TPosixAclTag::Group:
    return ACL_GROUP;
  case TPosixAclTag::Mask:
    return ACL_MASK;
  case TPosixAclTag::Other:
    return ACL_OTHER;
  }
  // Reached only by a value outside the enumerators; acl_set_tag_type refuses this tag, so
  // AclFromEntries fails instead of building a wrong entry.
  return ACL_UNDEFINED_TAG;
}

/// The entries of an acl_t; false (errno set) when libacl fails.
bool EntriesFromAcl(acl_t pAcl, std::vector<TPosixAclEntry>& pEntries) {
  pEntries.clear();
  acl_entry_t entry;
  // The position in the list is kept inside the acl_t itself: the first call must ask for
  // ACL_FIRST_ENTRY and the later ones for ACL_NEXT_ENTRY. A result of 1 is an entry, 0 the end
  // and -1 an error.
  for (int which = ACL_FIRST_ENTRY;; which = ACL_NEXT_ENTRY) {
    int got = acl_get_entry(pAcl, which, &entry);
    if (got < 0)
      return false;
    if (got == 0)
      break;
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0)
      return false;
    TPosixAclEntry result;
    if (!TagFromAcl(tag, result.Tag)) {
      // TagFromAcl does not touch errno, and callers build their error from it, so a value has to
      // be set here.
      errno = EINVAL;
      return false;
    }
    if (tag == ACL_USER || tag == ACL_GROUP) {
      // libacl hands out an allocated copy of the id, which has to be read through the type that
      // fits the tag and then released with acl_free.
      void* qualifier = acl_get_qualifier(entry);
      if (!qualifier)
        return false;
      result.Id =
          tag == ACL_USER ? *static_cast<uid_t*>(qualifier) : *static_cast<gid_t*>(qualifier);
      acl_free(qualifier);
    }
    acl_permset_t permset;
    if (acl_get_permset(entry, &permset) != 0)
      return false;
    // acl_get_perm gives 1 for a set bit, 0 for a clear one and -1 on error; comparing with 1
    // keeps an error from counting as a granted right.
    result.Perms =
        static_cast<uint8_t>((acl_get_perm(permset, ACL_READ) == 1 ? kPosixRead : 0) |
                             (acl_get_perm(permset, ACL_WRITE) == 1 ? kPosixWrite : 0) |
                             (acl_get_perm(permset, ACL_EXECUTE) == 1 ? kPosixExecute : 0));
    pEntries.push_back(result);
  }
  return true;
}

/// A new acl_t of the entries (not validated); nullptr with errno on failure.
acl_t AclFromEntries(const std::vector<TPosixAclEntry>& pEntries) {
  acl_t acl = acl_init(static_cast<int>(pEntries.size()));
  if (!acl)
    return nullptr;
  for (const TPosixAclEntry& item : pEntries) {
    acl_entry_t entry;
    acl_permset_t permset;
    // Each step runs only while ok holds, so after a failure nothing more is called and errno
    // still belongs to the step that failed. acl_create_entry takes the address of acl because it
    // may move the list to new storage.
    bool ok =
        acl_create_entry(&acl, &entry) == 0 && acl_set_tag_type(entry, TagToAcl(item.Tag)) == 0;
    if (ok && item.Tag == TPosixAclTag::User) {
      uid_t uid = item.Id;
      ok = acl_set_qualifier(entry, &uid) == 0;
    } else if (ok && item.Tag == TPosixAclTag::Group) {
      gid_t gid = item.Id;
      ok = acl_set_qualifier(entry, &gid) == 0;
    }
    ok = ok && acl_get_permset(entry, &permset) == 0 && acl_clear_perms(permset) == 0;
    if (ok && (item.Perms & kPosixRead))
      ok = acl_add_perm(permset, ACL_READ) == 0;
    if (ok && (item.Perms & kPosixWrite))
      ok = acl_add_perm(permset, ACL_WRITE) == 0;
    if (ok && (item.Perms & kPosixExecute))
      ok = acl_add_perm(permset, ACL_EXECUTE) == 0;
    if (ok)
      ok = acl_set_permset(entry, permset) == 0;
    if (!ok) {
      // acl_free may overwrite errno, which the caller reads after the nullptr.
      int saved = errno;
      acl_free(acl);
      errno = saved;
      return nullptr;
    }
  }
  return acl;
}

// True when plain mode bits can express the whole list. A mask entry alone already makes it false;
// an empty list counts as minimal.
bool IsMinimal(const std::vector<TPosixAclEntry>& pAcl) {
  return std::all_of(pAcl.begin(), pAcl.end(), [](const TPosixAclEntry& e) {
    return e.Tag == TPosixAclTag::UserObj || e.Tag == TPosixAclTag::GroupObj ||
           e.Tag == TPosixAclTag::Other;
  });
}

void SortEntries(std::vector<TPosixAclEntry>& pAcl) {
  // Relies on the declaration order of TPosixAclTag, which is the kernel's order; reordering the
  // enumerators would change every sorted list. The fixed order also lets SetFileDacl compare two
  // ACLs with a plain vector comparison.
  std::sort(pAcl.begin(), pAcl.end(), [](const TPosixAclEntry& a, const TPosixAclEntry& b) {
    return a.Tag != b.Tag ? a.Tag < b.Tag : a.Id < b.Id;
  });
}

std::vector<TPosixAclEntry> MinimalFromMode(uint32_t pMode) {
  // Mode 0754 gives owner 7, group 5 and other 4. The three entries are already in the order
  // SortEntries makes, and higher mode bits are cut off by the & 7.
  return {{TPosixAclTag::UserObj, 0, static_cast<uint8_t>((pMode >> 6) & 7)},
          {TPosixAclTag::GroupObj, 0, static_cast<uint8_t>((pMode >> 3) & 7)},
          {TPosixAclTag::Other, 0, static_cast<uint8_t>(pMode & 7)}};
}

// --- The mapping -----------------------------------------------------------------

/// The entries of one ACL sorted into the classes the mapping works with.
struct TAclClasses {
  uint8_t OwnerPerms = 0;
  uint8_t GroupPerms = 0;
  uint8_t OtherPerms = 0;
  bool HasMask = false;
  // All bits set by default, so code that combines stored bits with MaskPerms without asking
  // HasMask gets them back unchanged.
  uint8_t MaskPerms = 7;
  // Ordered maps make the entries come out by ascending id, so the same ACL gives the same DACL
  // each time. If an id occurs twice in the list, the later entry wins.
  std::map<uint32_t, uint8_t> Users;
  std::map<uint32_t, uint8_t> Groups;

  static TAclClasses From(const std::vector<TPosixAclEntry>& pAcl) {
    TAclClasses result;
    for (const TPosixAclEntry& e : pAcl) {
      switch (e.Tag) {
      case TPosixAclTag::UserObj:
        result.OwnerPerms = e.Perms;
        break;
      case TPosixAclTag::User:
        result.Users[e.Id] = e.Perms;
        break;
      case TPosixAclTag::GroupObj:
        result.GroupPerms = e.Perms;
        break;
      case TPosixAclTag::Group:
        result.Groups[e.Id] = e.Perms;
        break;
      case TPosixAclTag::Mask:
        result.HasMask = true;
        result.MaskPerms = e.Perms;
        break;
      case TPosixAclTag::Other:
        result.OtherPerms = e.Perms;
        break;
      }
    }
    return result;
  }
  // A named user stored as rwx (7) under a mask of r-x (5) effectively has 5. Owner and other bits
  // are never passed through here, since a POSIX mask does not limit them.
  uint8_t Masked(uint8_t pPerms) const noexcept { return HasMask ? pPerms & MaskPerms : pPerms; }
};

void AppendAcl(const std::vector<TPosixAclEntry>& pAcl, const TPosixFileSecurity& pSecurity,
               bool pDefault, std::vector<TAceRecord>& pDacl) {
  TAclClasses classes = TAclClasses::From(pAcl);
  const uint8_t flags =
      pDefault ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE : 0;
  const bool folder = pSecurity.IsDirectory;
  // The union of what the owning group and the named groups effectively grant. The owner or a
  // named user may belong to any of these groups, so it is the most they could gain from group
  // entries in the Windows reading.
  uint8_t groupClass = classes.Masked(classes.GroupPerms);
  for (const auto& [gid, perms] : classes.Groups)
    groupClass |= classes.Masked(perms);
  const uint8_t other = classes.OtherPerms;

  // Adds up to two entries for one account: its own bits as an allow entry and, as a deny entry,
  // the bits that pOthersGrant holds beyond them. With owner rw- (6), group r-x (5) and other r--
  // (4), the owner gets allow 6 and deny 5 & ~6 = 1, the execute bit it would otherwise gain
  // through the group.
  auto add = [&](const std::string& pSid, uint8_t pAllowed, uint8_t pOthersGrant, bool pAlways) {
    if (pAllowed || pAlways)
      pDacl.push_back(
          {ACCESS_ALLOWED_ACE_TYPE, flags, MaskFromPosixPerms(pAllowed, folder, false), pSid});
    uint8_t denied = pOthersGrant & ~pAllowed & 7;
    if (denied)
      pDacl.push_back(
          {ACCESS_DENIED_ACE_TYPE, flags, MaskFromPosixPerms(denied, folder, true), pSid});
  };

  // Passing pDefault as pAlways writes the entry even for no rights. On the way back such an entry
  // sets Named, which stops BuildAcl from filling the bits in from the access ACL.
  add(pDefault ? std::string(kSidCreatorOwner) : UserSidText(pSecurity.Owner), classes.OwnerPerms,
      groupClass | other, pDefault);
  // Named entries for the object's own owner or group are never consulted
  // (the owner entry and the group entries decide); write-back keeps them.
  for (const auto& [uid, perms] : classes.Users)
    if (pDefault || uid != pSecurity.Owner)
      add(UserSidText(uid), classes.Masked(perms), groupClass | other, true);
  // Only the other bits are denied here, not those of named groups: POSIX lets a member of several
  // groups in when any one of the matching group entries grants the access.
  add(pDefault ? std::string(kSidCreatorGroup) : GroupSidText(pSecurity.Group),
      classes.Masked(classes.GroupPerms), other, pDefault);
  for (const auto& [gid, perms] : classes.Groups)
    if (pDefault || gid != pSecurity.Group)
      add(GroupSidText(gid), classes.Masked(perms), other, true);
  // Nothing follows this entry from which Everyone could gain more, so pOthersGrant is 0 and no
  // deny entry can arise.
  add(std::string(kSidEveryone), other, 0, pDefault);
}

/// Allowed and denied bits per account of one ACL being built.
struct TGrants {
  uint8_t Allowed = 0;
  uint8_t Denied = 0;
  // Tells an account listed with no rights from one not listed at all, which Allowed and Denied
  // both being 0 cannot do.
  bool Named = false; // some entry names this account
};

/// The accounts of one target ACL (access or default).
struct TTarget {
  // Set once an entry has really landed in this target. PosixFromDacl builds a default ACL only
  // when it is set, so a folder without inheritable entries ends up with an empty one.
  bool Used = false;
  TGrants Owner;
  TGrants Group;
  TGrants Everyone;
  std::map<uint32_t, TGrants> Users;
  std::map<uint32_t, TGrants> Groups;

  uint8_t Perms(const TGrants& pAccount) const noexcept {
    // Denials win over grants whatever their order. An account with allow 4 and deny 2, next to
    // Everyone with allow 6, gets (4 | 6) & ~2 = 4. Passing Everyone itself gives its own grants
    // minus its own denials.
    return (pAccount.Allowed | Everyone.Allowed) & ~(pAccount.Denied | Everyone.Denied) & 7;
  }
};

void AddGrant(TGrants& pGrants, const TAceRecord& pAce) {
  uint8_t perms = PosixPermsFromMask(pAce.Mask);
  // Set even when the mask holds no POSIX bit, so that an entry without rights still counts as
  // one. The type needs only one test below because PosixFromDacl has refused everything but allow
  // and deny.
  pGrants.Named = true;
  if (pAce.AceType == ACCESS_ALLOWED_ACE_TYPE)
    pGrants.Allowed |= perms;
  else
    pGrants.Denied |= perms;
}

/// Puts one entry into a target; false for a SID without POSIX counterpart.
bool AddToTarget(TTarget& pTarget, const TAceRecord& pAce, const TPosixFileSecurity& pCurrent,
                 bool pDefault) {
  bool isGroup = false;
  uint32_t id = 0;
  if (pAce.Sid == kSidEveryone) {
    AddGrant(pTarget.Everyone, pAce);
  } else if (pAce.Sid == kSidCreatorOwner || pAce.Sid == kSidCreatorGroup) {
    // Returns before Used is set, but still with true: the SID is known and merely has no effect
    // here.
    if (!pDefault)
      return true; // no meaning for the object itself
    AddGrant(pAce.Sid == kSidCreatorOwner ? pTarget.Owner : pTarget.Group, pAce);
  } else if (ParsePosixSid(pAce.Sid, isGroup, id)) {
    // In the access ACL the SID of the current owner means the owner entry, not a named user. In a
    // default ACL the same uid stays a named user, because what is created in the folder may
    // belong to someone else; CREATOR OWNER is the owner entry there.
    if (!pDefault && !isGroup && id == pCurrent.Owner)
      AddGrant(pTarget.Owner, pAce);
    else if (!pDefault && isGroup && id == pCurrent.Group)
      AddGrant(pTarget.Group, pAce);
    else
      AddGrant(isGroup ? pTarget.Groups[id] : pTarget.Users[id], pAce);
  } else {
    return false;
  }
  pTarget.Used = true;
  return true;
}

/// The ACL of a target; pExisting supplies the stored bits hidden under the
/// mask and the named entries POSIX never consults.
/// pBase: for a default ACL, the new access ACL, whose owner, group and other
/// bits stand in for those no inheritable entry names (as setfacl does), so
/// that what is created in the folder stays usable by its creator.
std::vector<TPosixAclEntry> BuildAcl(const TTarget& pTarget,
                                     const std::vector<TPosixAclEntry>& pExisting,
                                     const TPosixFileSecurity& pCurrent, bool pDefault,
                                     const std::vector<TPosixAclEntry>* pBase = nullptr) {
  TAclClasses old = TAclClasses::From(pExisting);
  std::optional<TAclClasses> base;
  if (pBase)
    base = TAclClasses::From(*pBase);
  // The base bits are used only when neither the account nor Everyone is named; once Everyone is,
  // an unnamed account gets Everyone's bits. If a folder of mode 0750 has an inheritable entry for
  // user 1001 alone, its default ACL takes 7, 5 and 0 for owner, group and other.
  auto basePerms = [&](const TGrants& pGrants, uint8_t pFromBase) {
    return base && !pGrants.Named && !pTarget.Everyone.Named ? pFromBase : pTarget.Perms(pGrants);
  };
  std::vector<TPosixAclEntry> result;
  result.push_back(
      {TPosixAclTag::UserObj, 0, basePerms(pTarget.Owner, base ? base->OwnerPerms : 0)});
  result.push_back(
      {TPosixAclTag::Other, 0,
       base && !pTarget.Everyone.Named ? base->OtherPerms : pTarget.Perms(pTarget.Everyone)});

  // The group class: desired effective bits per entry.
  struct TWanted {
    TPosixAclTag Tag;
    uint32_t Id;
    uint8_t Effective;
    bool Existed;
    uint8_t Stored;
  };
  std::vector<TWanted> groupClass;
  // The owning group entry exists in every ACL, so Existed is true. Base bits are taken under the
  // base's mask, since the group of the folder has no more than that in effect.
  groupClass.push_back({TPosixAclTag::GroupObj, 0,
                        basePerms(pTarget.Group, base ? base->Masked(base->GroupPerms) : 0), true,
                        old.GroupPerms});
  for (const auto& [uid, grants] : pTarget.Users) {
    auto it = old.Users.find(uid);
    groupClass.push_back({TPosixAclTag::User, uid, pTarget.Perms(grants), it != old.Users.end(),
                          it != old.Users.end() ? it->second : uint8_t(0)});
  }
  for (const auto& [gid, grants] : pTarget.Groups) {
    auto it = old.Groups.find(gid);
    groupClass.push_back({TPosixAclTag::Group, gid, pTarget.Perms(grants), it != old.Groups.end(),
                          it != old.Groups.end() ? it->second : uint8_t(0)});
  }
  // Named entries of the account that owns the object are never consulted,
  // so the model cannot show them; they stay as they are.
  if (!pDefault) {
    // AddToTarget turned entries with this uid into the owner entry, so a named entry for it can
    // only come from the old ACL. Without this step each write-back would drop it.
    auto keepUser = old.Users.find(pCurrent.Owner);
    if (keepUser != old.Users.end() && !pTarget.Users.count(pCurrent.Owner))
      groupClass.push_back({TPosixAclTag::User, keepUser->first,
                            uint8_t(keepUser->second & old.MaskPerms), true, keepUser->second});
    auto keepGroup = old.Groups.find(pCurrent.Group);
    if (keepGroup != old.Groups.end() && !pTarget.Groups.count(pCurrent.Group))
      groupClass.push_back({TPosixAclTag::Group, keepGroup->first,
                            uint8_t(keepGroup->second & old.MaskPerms), true, keepGroup->second});
  }

  // With the owning group alone no mask is needed, and its effective bits are written directly. An
  // old mask disappears together with the last named entry.
  if (groupClass.size() == 1) {
    result.push_back({TPosixAclTag::GroupObj, 0, groupClass.front().Effective});
  } else {
    // Suppose the old mask is 5 and a user is stored as 7, so 5 is in effect. If 5 is still wanted
    // and the mask stays 5, then 7 & 5 = 5 and the stored 7 is kept. If another entry now needs
    // write, the mask grows to 7 and 7 & 7 differs from 5; the user is then stored as 5, since the
    // wider mask would otherwise uncover the write bit.
    uint8_t mask = old.HasMask ? old.MaskPerms : 0;
    for (const TWanted& w : groupClass)
      mask |= w.Effective;
    for (const TWanted& w : groupClass) {
      // Stored bits are hidden only under a mask; without one they were all
      // effective and are not made up now.
      bool keep = old.HasMask && w.Existed && (w.Stored & mask) == w.Effective;
      result.push_back({w.Tag, w.Id, keep ? w.Stored : w.Effective});
    }
    result.push_back({TPosixAclTag::Mask, 0, mask});
  }
  // Entries were added in the order of computation, with other in second place; SetFileDacl
  // compares the default list with one that was sorted on reading.
  SortEntries(result);
  return result;
}

bool ParseDecimal32(std::string_view pText, uint32_t& pValue) noexcept {
  // Ten digits fit the largest 32-bit number and keep the 64-bit sum below from overflowing. The
  // largest value accepted is 4294967294.
  if (pText.empty() || pText.size() > 10)
    return false;
  uint64_t value = 0;
  for (char c : pText) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value >= UINT32_MAX) // (uid_t)-1 is "no id"
    return false;
  pValue = static_cast<uint32_t>(value);
  return true;
}

} // namespace

// --- POSIX ACLs --------------------------------------------------------------------

TLastError ReadPosixFileSecurity(std::string_view pPath, TPosixFileSecurity& pSecurity) {
  // The C calls need a terminating NUL, which a string_view does not promise.
  std::string path(pPath);
  struct stat st {};
  if (path.empty())
    return PathError(ENOENT, pPath);
  if (stat(path.c_str(), &st) != 0)
    return PathError(errno, pPath);
  TPosixFileSecurity result;
  result.Owner = st.st_uid;
  result.Group = st.st_gid;
  result.Mode = st.st_mode;
  result.IsDirectory = S_ISDIR(st.st_mode);

  // For a file with only mode bits, libacl still returns an ACL, made of the three basic entries.
  // The fallback to st_mode is needed only where ACLs are not supported at all.
  TAclHandle access(acl_get_file(path.c_str(), ACL_TYPE_ACCESS));
  if (access.Acl) {
    if (!EntriesFromAcl(access.Acl, result.Access))
      return PathError(errno, pPath);
  } else if (NotSupported(errno)) {
    result.Access = MinimalFromMode(st.st_mode);
  } else {
    return PathError(errno, pPath);
  }
  SortEntries(result.Access);

  // Only folders can have a default ACL, and libacl reports an error when asked for one on
  // anything else. A folder without one yields an ACL of zero entries, so Default stays empty.
  if (result.IsDirectory) {
    TAclHandle def(acl_get_file(path.c_str(), ACL_TYPE_DEFAULT));
    if (def.Acl) {
      if (!EntriesFromAcl(def.Acl, result.Default))
        return PathError(errno, pPath);
      SortEntries(result.Default);
    } else if (!NotSupported(errno)) {
      return PathError(errno, pPath);
    }
  }
  // Assigned only after everything was read, so a failure leaves the caller's structure as it was.
  pSecurity = std::move(result);
  return {};
}

TLastError WritePosixAccessAcl(std::string_view pPath, const std::vector<TPosixAclEntry>& pAcl) {
  std::string path(pPath);
  TAclHandle acl(AclFromEntries(pAcl));
  if (!acl.Acl)
    return TLastError::FromErrno(errno);
  // Checked before the file is touched, so that a malformed list gets its own error code and is
  // told apart from a failure of the file system.
  if (acl_valid(acl.Acl) != 0)
    return TLastError::FromCode(ERROR_INVALID_PARAMETER);
  if (acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl.Acl) == 0)
    return {};
  int error = errno;
  if (!NotSupported(error))
    return PathError(error, pPath);
  if (!IsMinimal(pAcl))
    return TLastError{ERROR_NOT_SUPPORTED, error};
  // No ACLs on this file system: the three entries are the mode bits; the
  // set-id and sticky bits stay.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return PathError(errno, pPath);
  // chmod replaces all twelve bits, so the upper three must be passed along. A file of mode 04755
  // given the entries 6, 4 and 4 is set to 04000 | 0644 = 04644.
  mode_t mode = st.st_mode & 07000;
  for (const TPosixAclEntry& e : pAcl)
    mode |= e.Tag == TPosixAclTag::UserObj    ? e.Perms << 6
            : e.Tag == TPosixAclTag::GroupObj ? e.Perms << 3
                                              : e.Perms;
  if (chmod(path.c_str(), mode) != 0)
    return PathError(errno, pPath);
  return {};
}

TLastError WritePosixDefaultAcl(std::string_view pPath, const std::vector<TPosixAclEntry>& pAcl) {
  std::string path(pPath);
  // An empty list has to take this path, because acl_valid refuses an ACL without owner, group and
  // other entries.
  if (pAcl.empty()) {
    if (acl_delete_def_file(path.c_str()) == 0)
      return {};
    int error = errno;
    // Either way there is no default ACL left to remove, which is what the caller asked for.
    if (NotSupported(error) || error == ENODATA)
      return {};
    return PathError(error, pPath);
  }
  TAclHandle acl(AclFromEntries(pAcl));
  if (!acl.Acl)
    return TLastError::FromErrno(errno);
  if (acl_valid(acl.Acl) != 0)
    return TLastError::FromCode(ERROR_INVALID_PARAMETER);
  if (acl_set_file(path.c_str(), ACL_TYPE_DEFAULT, acl.Acl) == 0)
    return {};
  int error = errno;
  // Mode bits cannot hold a default ACL, so unlike the access ACL even a minimal one has no
  // fallback.
  if (NotSupported(error))
    return TLastError{ERROR_NOT_SUPPORTED, error};
  return PathError(error, pPath);
}

std::string PosixAclToText(const std::vector<TPosixAclEntry>& pAcl) {
  TAclHandle acl(AclFromEntries(pAcl));
  if (!acl.Acl || acl_valid(acl.Acl) != 0)
    return {};
  ssize_t length = 0;
  char* text = acl_to_text(acl.Acl, &length);
  if (!text)
    return {};
  // The length does not count the terminating NUL. The text belongs to libacl, so it is copied
  // before acl_free releases it.
  std::string result(text, static_cast<size_t>(length));
  acl_free(text);
  return result;
}

bool PosixAclFromText(std::string_view pText, std::vector<TPosixAclEntry>& pAcl) {
  std::string text(pText);
  TAclHandle acl(acl_from_text(text.c_str()));
  if (!acl.Acl)
    return false;
  std::vector<TPosixAclEntry> entries;
  // Only the syntax has been checked by now: a text lacking the owner entry, for instance, is not
  // refused here but by acl_valid when the list is written. pAcl changes only on success.
  if (!EntriesFromAcl(acl.Acl, entries))
    return false;
  SortEntries(entries);
  pAcl = std::move(entries);
  return true;
}

// --- The mapping ----------------------------------------------------------------------

uint8_t PosixPermsFromMask(uint32_t pMask) noexcept {
  // Only the listed bits count. FILE_GENERIC_WRITE, 0x00120116, contains 0x2 but neither 0x1 nor
  // 0x20 and gives 2; FILE_ALL_ACCESS contains all three and gives 7; READ_CONTROL alone gives 0.
  uint8_t perms = 0;
  if (pMask & (GENERIC_ALL))
    perms = 7;
  if (pMask & (FILE_READ_DATA | GENERIC_READ))
    perms |= kPosixRead;
  if (pMask & (FILE_WRITE_DATA | GENERIC_WRITE))
    perms |= kPosixWrite;
  if (pMask & (FILE_EXECUTE | GENERIC_EXECUTE))
    perms |= kPosixExecute;
  return perms;
}

uint32_t MaskFromPosixPerms(uint8_t pPerms, bool pDirectory, bool pDeny) noexcept {
  // The three generic masks share READ_CONTROL and SYNCHRONIZE_ACCESS, and read and execute also
  // share FILE_READ_ATTRIBUTES. Deny masks leave these out, since denying read would otherwise
  // take away parts of an allowed write or execute. Allowing rw- on a folder gives 0x00120089 |
  // 0x00120116 | 0x40 = 0x001201DF.
  uint32_t mask = 0;
  if (pPerms & kPosixRead)
    mask |= pDeny ? FILE_READ_DATA | FILE_READ_EA : FILE_GENERIC_READ;
  if (pPerms & kPosixWrite) {
    mask |= pDeny ? FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES
                  : FILE_GENERIC_WRITE;
    // Write permission on a POSIX folder includes removing its entries. PosixPermsFromMask ignores
    // this bit, so it does not grant write on its own.
    if (pDirectory)
      mask |= FILE_DELETE_CHILD;
  }
  if (pPerms & kPosixExecute)
    mask |= pDeny ? FILE_EXECUTE : FILE_GENERIC_EXECUTE;
  return mask;
}

bool ParsePosixSid(std::string_view pSid, bool& pIsGroup, uint32_t& pId) noexcept {
  // The prefix takes nine characters and the id at least one, as in "S-1-22-1-0". The length test
  // comes first so that the fixed positions read after it exist.
  if (pSid.size() < 10 || (pSid[0] != 'S' && pSid[0] != 's') || pSid.substr(1, 6) != "-1-22-" ||
      (pSid[7] != '1' && pSid[7] != '2') || pSid[8] != '-')
    return false;
  uint32_t id = 0;
  if (!ParseDecimal32(pSid.substr(9), id))
    return false;
  pIsGroup = pSid[7] == '2';
  pId = id;
  return true;
}

std::vector<TAceRecord> DaclFromPosix(const TPosixFileSecurity& pSecurity) {
  // A file of mode 0604 gives three entries: allow rw- for the owner, deny r for the group and
  // allow r-- for Everyone. Read back, the group gets (0 | 4) & ~4 = 0, so the mode survives the
  // round trip.
  std::vector<TAceRecord> dacl;
  AppendAcl(pSecurity.Access, pSecurity, false, dacl);
  if (pSecurity.IsDirectory && !pSecurity.Default.empty())
    AppendAcl(pSecurity.Default, pSecurity, true, dacl);
  return dacl;
}

TLastError PosixFromDacl(const std::vector<TAceRecord>& pDacl, const TPosixFileSecurity& pCurrent,
                         TPosixFileSecurity& pResult) {
  TTarget access;
  TTarget inherit;
  for (const TAceRecord& ace : pDacl) {
    if (ace.AceType != ACCESS_ALLOWED_ACE_TYPE && ace.AceType != ACCESS_DENIED_ACE_TYPE)
      return TLastError::FromCode(ERROR_INVALID_PARAMETER);
    // One entry may go to both targets: an inheritable entry without INHERIT_ONLY_ACE describes
    // the folder itself and what is created in it.
    bool inheritable = (ace.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) != 0;
    bool inheritOnly = (ace.AceFlags & INHERIT_ONLY_ACE) != 0;
    if (!inheritOnly && !AddToTarget(access, ace, pCurrent, false))
      return TLastError::FromCode(ERROR_NONE_MAPPED);
    if ((inheritable || inheritOnly) && pCurrent.IsDirectory &&
        !AddToTarget(inherit, ace, pCurrent, true))
      return TLastError::FromCode(ERROR_NONE_MAPPED);
    // Unknown SIDs are refused also where they would have no effect.
    bool isGroup = false;
    uint32_t id = 0;
    if (ace.Sid != kSidEveryone && ace.Sid != kSidCreatorOwner && ace.Sid != kSidCreatorGroup &&
        !ParsePosixSid(ace.Sid, isGroup, id))
      return TLastError::FromCode(ERROR_NONE_MAPPED);
  }
  TPosixFileSecurity result;
  result.Owner = pCurrent.Owner;
  result.Group = pCurrent.Group;
  result.Mode = pCurrent.Mode;
  result.IsDirectory = pCurrent.IsDirectory;
  // Must come before the default ACL, which borrows the owner, group and other bits of this new
  // access ACL, not those of the current one.
  result.Access = BuildAcl(access, pCurrent.Access, pCurrent, false);
  if (pCurrent.IsDirectory && inherit.Used)
    result.Default = BuildAcl(inherit, pCurrent.Default, pCurrent, true, &result.Access);
  // Each refusal above returns before this point, so pResult is either complete or untouched.
  pResult = std::move(result);
  return {};
}

// --- Descriptors of files ------------------------------------------------------------

TLastError GetFileSecurityDescriptor(std::string_view pPath, TFileSecurityDescriptor& pDescriptor) {
  TPosixFileSecurity security;
  if (TLastError error = ReadPosixFileSecurity(pPath, security); error.Failed())
    return error;
  TFileSecurityDescriptor result;
  result.OwnerSid = UserSidText(security.Owner);
  result.GroupSid = GroupSidText(security.Group);
  result.DaclPresent = true;
  result.Dacl = DaclFromPosix(security);
  result.IsDirectory = security.IsDirectory;
  pDescriptor = std::move(result);
  return {};
}

TLastError SetFileDacl(std::string_view pPath, const std::vector<TAceRecord>& pDacl) {
  TPosixFileSecurity current;
  if (TLastError error = ReadPosixFileSecurity(pPath, current); error.Failed())
    return error;
  TPosixFileSecurity wanted;
  // The mapping needs the current state for the owner and group ids and for the bits hidden under
  // the mask, hence the read just before it.
  if (TLastError error = PosixFromDacl(pDacl, current, wanted); error.Failed())
    return error;
  if (TLastError error = WritePosixAccessAcl(pPath, wanted.Access); error.Failed())
    return error;
  // Both lists are sorted, so equal ACLs compare equal and an unchanged default ACL is not written
  // again. An empty wanted list removes the old one. If this second write fails, the new access
  // ACL is already in place.
  if (current.IsDirectory && (wanted.Default != current.Default))
    return WritePosixDefaultAcl(pPath, wanted.Default);
  return {};
}

TLastError SetFileOwnerToSid(std::string_view pPath, std::string_view pSid) {
  bool isGroup = false;
  uint32_t id = 0;
  // isGroup means something only after a successful parse, so the order of the two tests matters.
  // A group SID cannot own a file here.
  if (!ParsePosixSid(pSid, isGroup, id) || isGroup)
    return TLastError::FromCode(ERROR_NONE_MAPPED);
  // An id of -1 tells chown to leave that side alone. ParseDecimal32 refuses 4294967295, so a SID
  // can never turn into this value by accident.
  return ChangeOwner(pPath, static_cast<uid_t>(id), static_cast<gid_t>(-1));
}

TLastError SetFileGroupToSid(std::string_view pPath, std::string_view pSid) {
  bool isGroup = false;
  uint32_t id = 0;
  if (!ParsePosixSid(pSid, isGroup, id) || !isGroup)
    return TLastError::FromCode(ERROR_NONE_MAPPED);
  return ChangeOwner(pPath, static_cast<uid_t>(-1), static_cast<gid_t>(id));
}

} // namespace norvane
