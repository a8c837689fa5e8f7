// Access control of files and folders as objects: a file's owner, group and
// discretionary access-control list (DACL) read into a list of allow and deny
// elements, written back in canonical order, merged from several files,
// consolidated per account, and the short permission texts of the
// permissions column ("alice: +r+w | Everyone: +r").
//
// The descriptors come from platform/FileSecurity.h, which maps POSIX owner,
// group, mode bits and ACLs to SIDs and access masks (the mapping is
// described there). Entries are matched by SID, never by bare account name:
// two accounts of different domains may share a name.
#pragma once

#include "foundation/SecurityUser.h"
#include "platform/Enums.h"
#include "platform/FileSecurity.h"
#include "platform/Guid.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// A set of access rights: bit n is bit n of the Windows access mask.
using TAccessRights = uint32_t;
/// A set of entry flags: bit n is bit n of an entry's header flags
/// (OBJECT_INHERIT_ACE ... INHERITED_ACE); only the low 8 bits are written.
using TInheritance = uint32_t;

enum class TAccessElementType { aetAccessAllowed, aetAccessDenied, aetNoEffectiveAccess };
inline std::string_view EnumTypeName(TAccessElementType) {
  return "TAccessElementType";
}
std::string_view EnumIdentifier(TAccessElementType pValue);

/// Which entries a text or a consolidation covers.
enum class TAclInheritance { aiAll, aiInheritedOnly, aiNonInheritedOnly };
inline std::string_view EnumTypeName(TAclInheritance) {
  return "TAclInheritance";
}
std::string_view EnumIdentifier(TAclInheritance pValue);

/// How the rights of two entries relate.
enum class TPrivilegeRelation { prEqual, prHigher, prLower, prDifferent };
inline std::string_view EnumTypeName(TPrivilegeRelation) {
  return "TPrivilegeRelation";
}
std::string_view EnumIdentifier(TPrivilegeRelation pValue);

/// The format of the permission texts; the unit always writes UnixEnhanced.
enum class TAclStringFormat { UnixEnhanced, BitVector };
inline std::string_view EnumTypeName(TAclStringFormat) {
  return "TAclStringFormat";
}
std::string_view EnumIdentifier(TAclStringFormat pValue);

/// The translated name of access-right bit pBit (0..31: "List folder / read
/// data" ...); empty for bits without a name.
std::string AccessRightToString(unsigned pBit);
/// "Access allowed", "Access denied", "No effective access" (translated);
/// EUnknownEnumException outside the enumeration.
std::string EffectiveAccessToString(TAccessElementType pValue);
/// "Inherited and own", "Inherited only", "Own only" (translated);
/// EUnknownEnumException outside the enumeration.
std::string InheritanceToString(TAclInheritance pValue);

class TAccessControlList;
class TObjectWithSecurity;

/// One access-control entry. Owns its SID (a private copy, with the account
/// name once resolved). Not thread-safe.
class TAccessControlElement {
public:
  /// Not added to pOwner's list by the constructor. A TSIDEx made with an
  /// account name keeps that name.
  TAccessControlElement(TAccessControlList* pOwner, TAccessElementType pType, TAccessRights pRights,
                        TSIDEx pSID, TInheritance pInherit);
  /// A copy of pOther (type, rights, SID with its name if resolved, flags) for pOwner.
  TAccessControlElement(TAccessControlList* pOwner, const TAccessControlElement& pOther);

  const TSIDEx& SID() const noexcept { return fSID; }
  /// Whether the element's SID is pSid.
  bool HasSid(const TSid& pSid) const noexcept { return fSID.Equals(pSid); }
  /// The SID's text ("S-1-22-1-1000"); empty without a SID.
  std::string SIDText() const { return SidToString(fSID.Sid()); }
  TAccessElementType AccessElementType() const noexcept { return fAccessElementType; }
  void SetAccessElementType(TAccessElementType pValue) noexcept { fAccessElementType = pValue; }
  TAccessRights AccessRights() const noexcept { return fAccessRights; }
  void SetAccessRights(TAccessRights pValue) noexcept { fAccessRights = pValue; }
  TInheritance Inheritance() const noexcept { return fInheritance; }
  void SetInheritance(TInheritance pValue) noexcept { fInheritance = pValue; }
  TAccessControlList* Owner() const noexcept { return fOwner; }

  /// Rights, type, SID and IsInherited equal; false for nullptr.
  bool Equals(const TAccessControlElement* pACE) const noexcept;
  /// How this element's rights relate to pCompare's: prDifferent for other
  /// types or rights missing both ways, prEqual for the same rights; when
  /// only this one has more: prHigher for allow elements and prLower for
  /// others (more denied rights are less privilege), and the other way round.
  TPrivilegeRelation ComparePrivileges(const TAccessControlElement& pCompare) const noexcept;
  /// The INHERITED_ACE flag.
  bool IsInherited() const noexcept;
  /// Flags OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERITED_ACE (0x13).
  void SetDirectoryDefaultInheritance() noexcept;
  /// The account of the SID, resolved on first use (through the SID cache,
  /// with the remote system of the list's owner) and kept.
  const TLogonName& LogonName();

private:
  TInheritance fInheritance;
  TSIDEx fSID;
  TAccessElementType fAccessElementType;
  TAccessRights fAccessRights;
  TAccessControlList* fOwner; // not owned
};

/// A DACL as a list of elements that it owns. Not thread-safe.
class TAccessControlList {
public:
  explicit TAccessControlList(TObjectWithSecurity* pOwner = nullptr);
  TAccessControlList(const TAccessControlList&) = delete;
  TAccessControlList& operator=(const TAccessControlList&) = delete;

  /// Whether the descriptor has a DACL at all (false: everyone has full access).
  bool Present() const noexcept { return fPresent; }
  void SetPresent(bool pPresent) noexcept { fPresent = pPresent; }
  TObjectWithSecurity* Owner() const noexcept { return fOwner; }

  size_t Count() const noexcept { return fItems.size(); }
  TAccessControlElement& operator[](size_t pIndex) const { return *fItems.at(pIndex); }
  /// Appends a new element and returns it.
  TAccessControlElement& Add(TAccessElementType pType, TAccessRights pRights, TSIDEx pSID,
                             TInheritance pInherit);
  /// Appends a copy of pElement (flags as given) and returns it.
  TAccessControlElement& AddCopy(const TAccessControlElement& pElement);
  /// Removes (and releases) one element; EArgumentOutOfRangeException for a bad index.
  void Delete(size_t pIndex);
  /// Removes (and releases) the element; false when it is not in the list.
  bool Remove(const TAccessControlElement* pElement);
  void Clear() noexcept;

  /// The first element whose bare account name equals pOwnerGroupName
  /// ignoring ASCII case; nullptr when none. Names are ambiguous across
  /// domains: matching of entries uses FindBySid.
  TAccessControlElement* Find(std::string_view pOwnerGroupName);
  /// The first element with that SID, nullptr when none.
  TAccessControlElement* FindBySid(const TSid& pSID) const;
  /// True when this list is empty or every element has an equal element
  /// (Equals) with the same SID in pACL; elements only pACL has do not
  /// matter. False for nullptr.
  bool Equals(const TAccessControlList* pACL) const;
  /// Deletes every element that an earlier element Equals; the first stays.
  void RemoveDuplicates();
  /// Merges another list into this one, entry by entry, matched by SID: a
  /// new account is appended (flags empty), a foreign element that grants
  /// more than (or denies less than) the account's first element replaces
  /// it, one of the other type or with rights differing both ways is merged
  /// into the account's allow and deny elements (allow winning).
  void MergeInto(const TAccessControlList& pForeignACL);
  /// Canonical order: elements without flags, then with flags but not
  /// inherited, then inherited; deny elements first within each group
  /// (stable).
  void MakeCanonical();

  /// The permission text: "Everyone: full" without DACL, "Everyone: -r-w-x"
  /// for an empty one, else per account (sorted ignoring case) the name, ": "
  /// and the consolidated right's text, joined by pSeparator (" | " when
  /// empty); accounts whose text is empty are left out.
  std::string ToString(TAclInheritance pShow, std::string_view pSeparator = {});
  std::string ToString() { return ToString(TAclInheritance::aiAll, {}); }

  /// Entries of types the model does not hold (kept as read, written back
  /// after the elements).
  const std::vector<TAceRecord>& OtherEntries() const noexcept { return fOtherEntries; }
  void SetOtherEntries(std::vector<TAceRecord> pEntries) { fOtherEntries = std::move(pEntries); }

  /// Gives pDestination the DACL of pSource: false when reading the source or
  /// writing the destination fails with EOSError; otherwise the destination's
  /// list is written once more (an EOSError of that write leaves) and true.
  static bool CopyAccessControlList(std::string_view pSource, std::string_view pDestination);

private:
  std::vector<std::unique_ptr<TAccessControlElement>> fItems;
  std::vector<TAceRecord> fOtherEntries;
  bool fPresent = false;
  TObjectWithSecurity* fOwner; // not owned
};

/// The allowed and denied rights of one account (SID) within a list: its
/// last allow element and its last element of another type, created on
/// demand. Valid while the list and those elements live. Not thread-safe.
class TUserPermission {
public:
  TUserPermission(TAccessControlList& pOwner, TSid pSID);

  const TSid& SID() const noexcept { return fSID; }
  void SetSID(TSid pSID) { fSID = std::move(pSID); }
  /// The allowed rights; a missing allow element is created (rights and
  /// flags empty) and appended to the list first.
  TAccessRights AllowedPermissions();
  /// The denied rights; a missing deny element is created the same way.
  TAccessRights DeniedPermissions();
  /// Takes pValue out of the denied rights, then sets the allowed rights.
  void SetAllowedPermissions(TAccessRights pValue);
  /// Sets the denied rights to pValue minus the allowed rights.
  void SetDeniedPermissions(TAccessRights pValue);
  /// denied := own denied or other's denied, minus own allowed; allowed :=
  /// own allowed or other's allowed (taken out of the denied); then elements
  /// left without rights are deleted from the list, the allow element first.
  void Merge(TUserPermission& pOtherUser);

private:
  TAccessControlElement& Allowed();
  TAccessControlElement& Denied();
  TSid fSID;
  TAccessControlElement* fAllowedPermissionsElement = nullptr; // owned by fOwner
  TAccessControlElement* fDeniedPermissionsElement = nullptr;  // owned by fOwner
  TAccessControlList* fOwner;
};

/// What a folder is created with: the descriptor of an object (owned by
/// that object) and whether handles are inherited.
struct TSecurityAttributes {
  size_t nLength = 0;
  const TFileSecurityDescriptor* lpSecurityDescriptor = nullptr;
  bool bInheritHandle = false;
};

/// An object with a security descriptor. Owner, group and DACL are read on
/// first request and kept. Not thread-safe: one thread at a time.
class TObjectWithSecurity {
public:
  TObjectWithSecurity();
  virtual ~TObjectWithSecurity();
  TObjectWithSecurity(const TObjectWithSecurity&) = delete;
  TObjectWithSecurity& operator=(const TObjectWithSecurity&) = delete;

  /// The bare account name of the owner; "No information" when the
  /// descriptor names none. EOSError when the descriptor cannot be read.
  virtual std::string GetOwner();
  /// Makes the account of the SID the owner. EOSError on failure.
  virtual void SetOwnerSid(const TSid& pSID) = 0;
  /// The same for an account name (or a SID text). EOSError for an unknown name.
  virtual void SetOwner(std::string_view pValue) = 0;
  virtual std::string GetGroup();
  virtual void SetGroupSid(const TSid& pSID) = 0;
  virtual void SetGroup(std::string_view pValue) = 0;
  /// The DACL, read on first request. EOSError when it cannot be read.
  virtual TAccessControlList& GetAccessControlList();
  /// Replaces the object's list by copies of pValue's elements (in their
  /// order) and writes it; nothing when pValue is the object's own list.
  virtual void SetAccessControlList(const TAccessControlList& pValue);

  TAccessControlList& AccessControlList() { return GetAccessControlList(); }
  /// The owner and group SIDs, read on first request (nullptr when the
  /// descriptor names none); EOSError on failure.
  const TSid* OwnerSID();
  const TSid* GroupSID();

  /// Writes the list in canonical order. An empty list is written as an
  /// empty DACL that is present (nobody has access), never as "no DACL".
  /// EInvalidArgumentValue for an element of type aetNoEffectiveAccess;
  /// EOSError when writing fails.
  void ApplyAccessControlList();
  /// Owner SIDs, group SIDs and lists equal; false for nullptr.
  bool Equals(TObjectWithSecurity* pObject);
  /// Fills pSecAttributes with the object's DACL descriptor; false when the
  /// DACL cannot be read.
  bool GetSecurityAttributes(TSecurityAttributes& pSecAttributes);
  /// The list's permission text; the message of an EOSError instead of it.
  std::string ToString(TAclInheritance pInheritance, std::string_view pSeparator = {});

  const std::string& RemoteSystemName() const noexcept { return fRemoteSystemName; }
  /// Forgets everything read so far and stores the server of a UNC path, or
  /// the value as given.
  void SetRemoteSystemName(std::string_view pValue);

protected:
  /// Reads one part (OWNER_/GROUP_/DACL_SECURITY_INFORMATION) of the
  /// descriptor into pDescriptor; EOSError on failure.
  virtual void ReadSecurityInfo(uint32_t pPart,
                                std::optional<TFileSecurityDescriptor>& pDescriptor) = 0;
  /// Writes one part of pDescriptor; EOSError on failure.
  virtual void WriteSecurityInfo(uint32_t pPart, const TFileSecurityDescriptor& pDescriptor) = 0;
  /// Forgets the list and the descriptors (they are read again on request).
  void DropSecurity();

  // Read yet, and the SID read (none when the descriptor names none).
  bool fOwnerRead = false;
  bool fGroupRead = false;
  std::optional<TSid> fOwnerSID;
  std::optional<TSid> fGroupSID;
  std::string fRemoteSystemName;
  std::unique_ptr<TAccessControlList> fAccessControlList;
  std::optional<TFileSecurityDescriptor> fOwnerSecurityDescriptor;
  std::optional<TFileSecurityDescriptor> fGroupSecurityDescriptor;
  std::optional<TFileSecurityDescriptor> fDACLSecurityDescriptor;
};

/// The security of a file or folder (links followed). Not thread-safe.
/// There is deliberately no routine that opens files or trees to Everyone:
/// access is granted to named accounts only.
class TFileSecurity : public TObjectWithSecurity {
public:
  explicit TFileSecurity(std::string_view pFilePath);

  const std::string& FilePath() const noexcept { return fFilePath; }
  /// Stores the path and forgets what was read; the remote system is the
  /// server of a UNC path (empty for a local path).
  void SetFilePath(std::string_view pValue);

  /// chown to the account of an S-1-22-1 SID. Needs CAP_CHOWN unless the
  /// account already owns the file; no privilege is raised on the way.
  void SetOwnerSid(const TSid& pSID) override;
  void SetOwner(std::string_view pValue) override;
  void SetGroupSid(const TSid& pSID) override;
  void SetGroup(std::string_view pValue) override;

  /// The permission text of a path; the error's message when it cannot be read.
  static std::string GetPermissions(std::string_view pFullPath, TAclInheritance pInheritance,
                                    std::string_view pSeparator = {});
  /// Merges the DACL of every source (in order) into the destination's and
  /// writes it once. EInvalidArgumentValue "The number of source path was 0."
  /// for no sources (nothing written); EOSError on failure.
  static void MergePermissions(std::string_view pDestinationPath,
                               const std::vector<std::string>& pSourcePaths);
  static void MergePermissions(std::string_view pDestinationPath, std::string_view pSourcePath);
  /// Grants pRights to an account (the user the thread acts as for an empty
  /// name), as an explicit allow element inheritable in folders. EOSError
  /// "User name not found." / "SID of user is invalid" before the file is
  /// touched; false when the list cannot be read or written.
  static bool SetUserAccessRights(std::string_view pFullPath, TAccessRights pRights,
                                  std::string_view pUserName);
  /// Gives the SID exactly full access (GENERIC_ALL, inheritable in folders),
  /// replacing its explicit entries. EOSError on failure. The owner is not
  /// changed.
  static void GrantFullAccessPermissions(std::string_view pFullPath, const TSid& pUserSID);

protected:
  void ReadSecurityInfo(uint32_t pPart,
                        std::optional<TFileSecurityDescriptor>& pDescriptor) override;
  void WriteSecurityInfo(uint32_t pPart, const TFileSecurityDescriptor& pDescriptor) override;

private:
  std::string fFilePath;
};

/// The allowed and denied rights of one account after consolidation.
struct TConsolidatedAccessControlRight {
  TAccessRights AccessAllowedRights = 0;
  TAccessRights AccessDeniedRights = 0;

  /// (rights, none) for an allow element, (none, rights) for a deny element;
  /// EUnknownEnumException for other types.
  static TConsolidatedAccessControlRight From(const TAccessControlElement& pElement);
  /// allowed := (allowed or other's allowed) minus other's denied; denied :=
  /// denied or other's denied.
  void Combine(const TConsolidatedAccessControlRight& pOther) noexcept;
  friend TConsolidatedAccessControlRight
  operator+(TConsolidatedAccessControlRight pA,
            const TConsolidatedAccessControlRight& pB) noexcept {
    pA.Combine(pB);
    return pA;
  }
  /// aetAccessDenied without allowed rights, aetAccessAllowed without denied
  /// rights; EInvalidOperation when both are set.
  TAccessElementType AccessElementType() const;
  /// "full" (translated) for full file rights or generic all; else the
  /// denied part ("-r", "-w", "-x") and then the effective part ("+r" ...).
  std::string ToString() const;
};

/// The rights of every account in a list, consolidated per SID (accounts of
/// different domains with the same name stay apart), in first-seen order.
class TConsolidatedAccessControlList {
public:
  struct TEntry {
    TSid SID;
    TLogonName LogonName;
    TConsolidatedAccessControlRight Right;
  };

  /// Consolidates the elements pInheritanceType covers (aiInheritedOnly:
  /// inherited ones, aiNonInheritedOnly: the others).
  TConsolidatedAccessControlList(TAccessControlList& pAccessControlList,
                                 TAclInheritance pInheritanceType);

  const std::vector<TEntry>& Entries() const noexcept { return fEntries; }
  size_t Count() const noexcept { return fEntries.size(); }
  /// The entry of a SID, nullptr when none.
  const TEntry* FindBySid(const TSid& pSID) const;
  /// The name shown for an entry: the bare name; when another entry has the
  /// same bare name, a group that shares it with a user is "name (group)",
  /// accounts of different domains are "domain\name", and anything still
  /// ambiguous is the SID text.
  std::string DisplayName(const TEntry& pEntry) const;

private:
  std::vector<TEntry> fEntries;
};

/// A permission condition of the query language.
struct TPermissionSetting {
  std::string Username;
  TAclInheritance Inheritance = TAclInheritance::aiAll;
  TAccessRights AccessRights = 0;

  static TPermissionSetting Create(std::string pUsername, TAclInheritance pInheritance,
                                   TAccessRights pRights) {
    return {std::move(pUsername), pInheritance, pRights};
  }
  /// "Users: [List folder / read data, Traverse folder / execute file]
  /// (Inherited only)"; the inheritance part only when not aiAll.
  std::string ToString() const;
};

/// Hands out a new security object for an item (implemented by the file
/// enumerators).
class ISecurityInfo {
public:
  static constexpr TGuid IID{"{3074E744-AF38-4C09-964E-4FD9888CBD5E}"};
  virtual ~ISecurityInfo() = default;
  virtual std::unique_ptr<TObjectWithSecurity> GetSecurityObject() = 0;
};

} // namespace norvane
