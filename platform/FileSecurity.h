// The file-security layer in place of the Windows security-descriptor
// interfaces: a file's owner, group, mode bits and POSIX ACLs (libacl) read as
// a Windows-style descriptor (owner SID, group SID, a DACL of allow and deny
// entries with access masks and inheritance flags) and written back to the same.
//
// The object model of access-control lists above this layer
// (foundation/SecurityAccessControl.h) sees only descriptors; this file alone
// knows POSIX ACLs. The mapping between the two:
//
// SIDs
//   file owner          S-1-22-1-<uid>
//   file group          S-1-22-2-<gid>
//   ACL_USER <uid>      S-1-22-1-<uid>  (a named user entry)
//   ACL_GROUP <gid>     S-1-22-2-<gid>  (a named group entry)
//   ACL_OTHER           S-1-1-0 Everyone. In POSIX "other" is everybody whom
//                       no earlier entry matched; the deny entries below make
//                       the Windows reading (Everyone includes everybody) give
//                       the same result.
//   default ACL owner   S-1-3-0 CREATOR OWNER, default ACL group S-1-3-1
//                       CREATOR GROUP (the owner and group of what is created
//                       in the folder), default ACL other: Everyone.
//
// Rights (the POSIX bits r=4, w=2, x=1)
//   allow r  FILE_GENERIC_READ    0x00120089   deny r  0x00000009
//   allow w  FILE_GENERIC_WRITE   0x00120116   deny w  0x00000116
//            folders also FILE_DELETE_CHILD 0x40 with w (allow and deny)
//   allow x  FILE_GENERIC_EXECUTE 0x001200A0   deny x  0x00000020
//            (x on a folder is "traverse folder")
//   Back from a mask: r from FILE_READ_DATA or GENERIC_READ, w from
//   FILE_WRITE_DATA or GENERIC_WRITE, x from FILE_EXECUTE or GENERIC_EXECUTE,
//   all three from GENERIC_ALL. Every other bit has no POSIX counterpart of
//   its own and is not written: DELETE is the write and search right on the
//   parent folder; reading and changing permissions belong to the owner
//   whatever the entries say (as a Windows owner's implicit rights do), taking
//   ownership needs CAP_CHOWN.
//
// Reading (DaclFromPosix), access ACL then default ACL, each in the order
// owner, named users, owning group, named groups, other:
//   - The effective bits of named users and of the group class are the bits
//     under the ACL_MASK entry (a minimal ACL has no mask).
//   - Allow entries with the effective bits; the owner's, group's and other's
//     only when they grant something, a named entry always (also with no
//     rights, so that it survives a write-back).
//   - POSIX takes the first matching entry while Windows adds up every entry
//     of an account's SIDs, so deny entries remove what an account would
//     otherwise gain from later entries: owner and named users deny what the
//     group class and other grant beyond their own bits; the owning group and
//     named groups deny what other grants beyond theirs.
//   - Access entries have no inheritance flags; default entries have
//     OBJECT_INHERIT | CONTAINER_INHERIT | INHERIT_ONLY (0x0B). A folder's
//     default ACL always gives its CREATOR OWNER, CREATOR GROUP and Everyone
//     entries (also without rights), so that it round-trips exactly.
//   - The DACL is always present: POSIX has no "no DACL" state.
//
// Writing (PosixFromDacl), per account: allowed := the bits its allow entries
// and Everyone's allow entries grant, minus the bits its own and Everyone's
// deny entries take (the order of the entries does not matter; group grants
// do not flow into user entries, which in POSIX shadow the groups).
//   - Entries without inheritance flags go to the access ACL; entries with
//     OBJECT_INHERIT or CONTAINER_INHERIT also to a folder's default ACL, and
//     with INHERIT_ONLY only there. A folder whose DACL has no inheritable
//     entry loses its default ACL. Inheritable entries of a file, and CREATOR
//     OWNER/GROUP entries outside a default ACL, have no effect (as on
//     Windows) and are not written. The owner, group and other bits of a
//     default ACL that no inheritable entry names (CREATOR OWNER, CREATOR
//     GROUP, Everyone) come from the folder's access ACL, as setfacl does, so
//     that a creator can still use what it creates there.
//     NO_PROPAGATE_INHERIT and INHERITED have no POSIX counterpart (a default
//     ACL always passes on to subfolders).
//   - The owner, group and other entries are always written: an account
//     without entries gets Everyone's bits. So an empty DACL is mode 0000 with
//     no named entries and no default ACL: nobody has access, and the owner
//     keeps only what POSIX always leaves an owner (reading and changing the
//     permissions), which is the meaning of an empty DACL on Windows.
//   - Named entries that the DACL no longer names are removed. What the model
//     does not show is kept: when an entry's effective bits did not change,
//     its stored bits (those hidden under the mask) stay, and the mask only
//     grows to cover the new effective bits. Named entries for the owner's own
//     uid or the owning group's own gid (which POSIX never consults) stay.
//   - A SID that is none of the above (another system's account) cannot be
//     written: ERROR_NONE_MAPPED, and nothing is changed. An entry type other
//     than allow and deny: ERROR_INVALID_PARAMETER.
//
// File systems without ACL support report the minimal ACL of the mode bits
// and accept only minimal ACLs (written as mode bits); anything more is
// ERROR_NOT_SUPPORTED. Paths follow symbolic links (as getfacl and setfacl
// do). Every routine is thread-safe.
#pragma once

#include "platform/ErrorCodes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace norvane {

// ---------------------------------------------------------------------------
// The Windows-style model

inline constexpr uint8_t ACCESS_ALLOWED_ACE_TYPE = 0;
inline constexpr uint8_t ACCESS_DENIED_ACE_TYPE = 1;

inline constexpr uint8_t OBJECT_INHERIT_ACE = 0x01;
inline constexpr uint8_t CONTAINER_INHERIT_ACE = 0x02;
inline constexpr uint8_t NO_PROPAGATE_INHERIT_ACE = 0x04;
inline constexpr uint8_t INHERIT_ONLY_ACE = 0x08;
inline constexpr uint8_t INHERITED_ACE = 0x10;

inline constexpr uint32_t FILE_READ_DATA = 0x00000001;
inline constexpr uint32_t FILE_WRITE_DATA = 0x00000002;
inline constexpr uint32_t FILE_APPEND_DATA = 0x00000004;
inline constexpr uint32_t FILE_READ_EA = 0x00000008;
inline constexpr uint32_t FILE_WRITE_EA = 0x00000010;
inline constexpr uint32_t FILE_EXECUTE = 0x00000020;
inline constexpr uint32_t FILE_DELETE_CHILD = 0x00000040;
inline constexpr uint32_t FILE_READ_ATTRIBUTES = 0x00000080;
inline constexpr uint32_t FILE_WRITE_ATTRIBUTES = 0x00000100;
inline constexpr uint32_t DELETE_ACCESS = 0x00010000;
inline constexpr uint32_t READ_CONTROL = 0x00020000;
inline constexpr uint32_t WRITE_DAC = 0x00040000;
inline constexpr uint32_t WRITE_OWNER = 0x00080000;
inline constexpr uint32_t SYNCHRONIZE_ACCESS = 0x00100000;
inline constexpr uint32_t FILE_ALL_ACCESS = 0x001F01FF;
inline constexpr uint32_t GENERIC_ALL = 0x10000000;
inline constexpr uint32_t GENERIC_EXECUTE = 0x20000000;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000;
inline constexpr uint32_t GENERIC_READ = 0x80000000;
inline constexpr uint32_t FILE_GENERIC_READ = 0x00120089;
inline constexpr uint32_t FILE_GENERIC_WRITE = 0x00120116;
inline constexpr uint32_t FILE_GENERIC_EXECUTE = 0x001200A0;

// The parts of a descriptor (security-information flags).
inline constexpr uint32_t OWNER_SECURITY_INFORMATION = 1;
inline constexpr uint32_t GROUP_SECURITY_INFORMATION = 2;
inline constexpr uint32_t DACL_SECURITY_INFORMATION = 4;

/// The well-known SIDs this layer writes and reads.
inline constexpr std::string_view kSidEveryone = "S-1-1-0";
inline constexpr std::string_view kSidCreatorOwner = "S-1-3-0";
inline constexpr std::string_view kSidCreatorGroup = "S-1-3-1";

/// One access-control entry: type, header flags, access mask and the SID in
/// its text form ("S-1-22-1-1000").
struct TAceRecord {
  uint8_t AceType = ACCESS_ALLOWED_ACE_TYPE;
  uint8_t AceFlags = 0;
  uint32_t Mask = 0;
  std::string Sid;
  bool operator==(const TAceRecord&) const = default;
};

/// A file's security descriptor in the Windows model.
struct TFileSecurityDescriptor {
  std::string OwnerSid;
  std::string GroupSid;
  /// Always true for POSIX files (kept for the model, where false means "no
  /// DACL: everyone has full access").
  bool DaclPresent = true;
  std::vector<TAceRecord> Dacl;
  bool IsDirectory = false;
};

// ---------------------------------------------------------------------------
// POSIX ACLs

enum class TPosixAclTag : uint8_t { UserObj, User, GroupObj, Group, Mask, Other };

inline constexpr uint8_t kPosixRead = 4;
inline constexpr uint8_t kPosixWrite = 2;
inline constexpr uint8_t kPosixExecute = 1;

/// One POSIX ACL entry; Id is the uid or gid of ACL_USER and ACL_GROUP
/// entries and 0 otherwise; Perms the bits r=4, w=2, x=1.
struct TPosixAclEntry {
  TPosixAclTag Tag = TPosixAclTag::Other;
  uint32_t Id = 0;
  uint8_t Perms = 0;
  bool operator==(const TPosixAclEntry&) const = default;
};

/// What a file's POSIX security consists of.
struct TPosixFileSecurity {
  uid_t Owner = 0;
  gid_t Group = 0;
  /// st_mode: the type and every permission bit (set-id and sticky too).
  uint32_t Mode = 0;
  bool IsDirectory = false;
  /// The access ACL in the kernel's order (tag, then id); for a file without
  /// an extended ACL the three entries of its mode bits.
  std::vector<TPosixAclEntry> Access;
  /// A folder's default ACL; empty when it has none (always for files).
  std::vector<TPosixAclEntry> Default;
};

/// Reads owner, group, mode and both ACLs of pPath (links followed).
TLastError ReadPosixFileSecurity(std::string_view pPath, TPosixFileSecurity& pSecurity);

/// Replaces the access ACL of pPath. The entries must form a valid ACL
/// (owner, group and other once each, a mask when there are named entries,
/// no id twice), else ERROR_INVALID_PARAMETER and nothing is changed.
TLastError WritePosixAccessAcl(std::string_view pPath, const std::vector<TPosixAclEntry>& pAcl);

/// Replaces the default ACL of the folder pPath; an empty list removes it.
TLastError WritePosixDefaultAcl(std::string_view pPath, const std::vector<TPosixAclEntry>& pAcl);

/// The long text form of an ACL (acl_to_text: "user::rw-\ngroup::r--\n...",
/// names where the system knows them). Empty for an invalid list.
std::string PosixAclToText(const std::vector<TPosixAclEntry>& pAcl);

/// The entries of an ACL text in the form setfacl accepts ("u::rwx,g::r-x,
/// o::---,u:1001:r--,m::r-x"); false for a text libacl rejects.
bool PosixAclFromText(std::string_view pText, std::vector<TPosixAclEntry>& pAcl);

// ---------------------------------------------------------------------------
// The mapping (pure)

/// The DACL of a file's POSIX security, as described at the top of this file.
std::vector<TAceRecord> DaclFromPosix(const TPosixFileSecurity& pSecurity);

/// The access and default ACL that pDacl stands for on the file whose current
/// security is pCurrent (its owner, group and type decide the entries; its
/// ACLs supply what the model does not show). ERROR_SUCCESS with pResult
/// filled (owner, group and mode copied from pCurrent); ERROR_NONE_MAPPED for
/// a SID without POSIX counterpart; ERROR_INVALID_PARAMETER for an entry type
/// other than allow and deny.
TLastError PosixFromDacl(const std::vector<TAceRecord>& pDacl, const TPosixFileSecurity& pCurrent,
                         TPosixFileSecurity& pResult);

/// The POSIX bits (r=4, w=2, x=1) an access mask grants.
uint8_t PosixPermsFromMask(uint32_t pMask) noexcept;
/// The mask of allow (pDeny false) or deny entries for POSIX bits.
uint32_t MaskFromPosixPerms(uint8_t pPerms, bool pDirectory, bool pDeny) noexcept;

/// Parses an S-1-22-1-<uid> (pIsGroup false) or S-1-22-2-<gid> (pIsGroup
/// true) SID text; false for any other text. Pure.
bool ParsePosixSid(std::string_view pSid, bool& pIsGroup, uint32_t& pId) noexcept;

// ---------------------------------------------------------------------------
// Descriptors of files

/// The descriptor of pPath: owner and group SIDs and the DACL.
TLastError GetFileSecurityDescriptor(std::string_view pPath, TFileSecurityDescriptor& pDescriptor);

/// Writes pDacl to pPath (read, mapped and written in one go: the access ACL
/// first, then a folder's default ACL). Nothing is written when the mapping
/// fails.
TLastError SetFileDacl(std::string_view pPath, const std::vector<TAceRecord>& pDacl);

/// Makes the account of an S-1-22-1 SID the owner of pPath (chown; needs
/// CAP_CHOWN unless it is already the owner). ERROR_NONE_MAPPED for any other
/// SID. The privilege is never raised here: callers that want it ask for it.
TLastError SetFileOwnerToSid(std::string_view pPath, std::string_view pSid);
/// Makes the group of an S-1-22-2 SID the group of pPath (a member of it, or
/// CAP_CHOWN, may).
TLastError SetFileGroupToSid(std::string_view pPath, std::string_view pSid);

} // namespace norvane
