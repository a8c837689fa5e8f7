// Access-control lists of files and folders as objects, their texts, merging
// and consolidation.
#include "foundation/SecurityAccessControl.h"

#include "foundation/Exceptions.h"
#include "foundation/IODirectory.h"
#include "foundation/LocalUNCPaths.h"
#include "foundation/PathRules.h"
#include "foundation/StringUtils.h"

#include <algorithm>

namespace norvane {

namespace {

// These masks feed the short texts built in TConsolidatedAccessControlRight::ToString.
// kFullFileRights covers bits 0 to 8 and 16 to 20, the same bits that AccessRightToString names
// one by one. The read, write and execute letters are each decided by a single bit: 0, 1 and 5.
constexpr TAccessRights kFullFileRights = 0x001F01FF;
constexpr TAccessRights kGenericAll = 0x10000000;
constexpr TAccessRights kRightRead = 0x01;
constexpr TAccessRights kRightWrite = 0x02;
constexpr TAccessRights kRightExecute = 0x20;

[[noreturn]] void RaiseLastError(const TLastError& pError, std::string_view pPath) {
  throw EOSErrorHelper::CreateFromLastError(pError, pPath);
}

// An unset SID matches nothing, not even another unset one. Elements without a SID are therefore
// never equal, so RemoveDuplicates keeps them all.
bool SameSid(const TSIDEx& pA, const TSIDEx& pB) noexcept {
  return pA.Sid() && pB.Sid() && *pA.Sid() == *pB.Sid();
}

std::string EveryoneText(std::string_view pRight) {
  return Translate("Everyone") + ": " + std::string(pRight);
}

} // namespace

// --- Enumerations -----------------------------------------------------------------

std::string_view EnumIdentifier(TAccessElementType pValue) {
  switch (pValue) {
  case TAccessElementType::aetAccessAllowed:
    return "aetAccessAllowed";
  case TAccessElementType::aetAccessDenied:
    return "aetAccessDenied";
  case TAccessElementType::aetNoEffectiveAccess:
    return "aetNoEffectiveAccess";
  }
  // A value outside the enumeration yields empty text here, while EffectiveAccessToString and
  // InheritanceToString throw for it. This lets the identifier be put into an error message
  // without raising a second error.
  return {};
}

std::string_view EnumIdentifier(TAclInheritance pValue) {
  switch (pValue) {
  case TAclInheritance::aiAll:
    return "aiAll";
  case TAclInheritance::aiInheritedOnly:
    return "aiInheritedOnly";
  case TAclInheritance::aiNonInheritedOnly:
    return "aiNonInheritedOnly";
  }
  return {};
}

std::string_view EnumIdentifier(TPrivilegeRelation pValue) {
  switch (pValue) {
  case TPrivilegeRelation::prEqual:
    return "prEqual";
  case TPrivilegeRelation::prHigher:
    return "prHigher";
  case TPrivilegeRelation::prLower:
    return "prLower";
  case TPrivilegeRelation::prDifferent:
    return "prDifferent";
  }
  return {};
}

std::string_view EnumIdentifier(TAclStringFormat pValue) {
  switch (pValue) {
  case TAclStringFormat::UnixEnhanced:
    return "UnixEnhanced";
  case TAclStringFormat::BitVector:
    return "BitVector";
  }
  return {};
}

std::string AccessRightToString(unsigned pBit) {
  // The index is the bit number, so the null entries must stay in place: "Delete" has to remain at
  // 16 and "Full control" at 28. Removing a null would shift each name behind it to a wrong right.
  static constexpr const char* kNames[32] = {TranslateNoop("List folder / read data"),
                                             TranslateNoop("Create files / write data"),
                                             TranslateNoop("Create folders / append data"),
                                             TranslateNoop("Read extended attributes"),
                                             TranslateNoop("Write extended attributes"),
                                             TranslateNoop("Traverse folder / execute file"),
                                             TranslateNoop("Delete subfolders and files"),
                                             TranslateNoop("Read attributes"),
                                             TranslateNoop("Write attributes"),
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             TranslateNoop("Delete"),
                                             TranslateNoop("Read permissions"),
                                             TranslateNoop("Change permissions"),
                                             TranslateNoop("Take ownership"),
                                             TranslateNoop("Synchronize"),
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             TranslateNoop("Full control"),
                                             TranslateNoop("Execute"),
                                             TranslateNoop("Write"),
                                             TranslateNoop("Read")};
  // The range test has to come first, as the table has exactly 32 entries. A bit without a name
  // gives empty text, not an error.
  if (pBit >= 32 || !kNames[pBit])
    return {};
  // The constexpr table is fixed at compile time, so the translation can only happen here, at each
  // call.
  return Translate(kNames[pBit]);
}

std::string EffectiveAccessToString(TAccessElementType pValue) {
  switch (pValue) {
  case TAccessElementType::aetAccessAllowed:
    return Translate("Access allowed");
  case TAccessElementType::aetAccessDenied:
    return Translate("Access denied");
  case TAccessElementType::aetNoEffectiveAccess:
    return Translate("No effective access");
  }
  throw UnknownEnum(pValue);
}

std::string InheritanceToString(TAclInheritance pValue) {
  switch (pValue) {
  case TAclInheritance::aiAll:
    return Translate("Inherited and own");
  case TAclInheritance::aiInheritedOnly:
    return Translate("Inherited only");
  case TAclInheritance::aiNonInheritedOnly:
    return Translate("Own only");
  }
  throw UnknownEnum(pValue);
}

// --- TAccessControlElement --------------------------------------------------------

TAccessControlElement::TAccessControlElement(TAccessControlList* pOwner, TAccessElementType pType,
                                             TAccessRights pRights, TSIDEx pSID,
                                             TInheritance pInherit)
    : fInheritance(pInherit), fSID(std::move(pSID)), fAccessElementType(pType),
      fAccessRights(pRights), fOwner(pOwner) {}

// Takes over everything but the owner. The copy belongs to the list it is added to, and LogonName
// later asks that list's object for the system on which the name is looked up.
TAccessControlElement::TAccessControlElement(TAccessControlList* pOwner,
                                             const TAccessControlElement& pOther)
    : fInheritance(pOther.fInheritance), fSID(pOther.fSID),
      fAccessElementType(pOther.fAccessElementType), fAccessRights(pOther.fAccessRights),
      fOwner(pOwner) {}

// Of the inheritance flags, only inherited or not inherited counts. Two elements that differ
// merely in OBJECT_INHERIT_ACE or CONTAINER_INHERIT_ACE are equal, and RemoveDuplicates drops the
// later one.
bool TAccessControlElement::Equals(const TAccessControlElement* pACE) const noexcept {
  return pACE && fAccessRights == pACE->fAccessRights &&
         fAccessElementType == pACE->fAccessElementType && SameSid(fSID, pACE->fSID) &&
         IsInherited() == pACE->IsInherited();
}

// Judges this element against pCompare by comparing their rights as sets. The SIDs are not looked
// at, so the caller must pair elements of the same account, as MergeInto does through FindBySid.
TPrivilegeRelation
TAccessControlElement::ComparePrivileges(const TAccessControlElement& pCompare) const noexcept {
  if (fAccessElementType != pCompare.fAccessElementType)
    return TPrivilegeRelation::prDifferent;
  // Rights 0x03 against 0x01 leave 0x02 only on this side, so onlyMine is true and onlyTheirs
  // false. With 0x01 against 0x02 both are true, neither set contains the other, and the result is
  // prDifferent.
  bool onlyMine = (fAccessRights & ~pCompare.fAccessRights) != 0;
  bool onlyTheirs = (pCompare.fAccessRights & ~fAccessRights) != 0;
  if (!onlyMine && !onlyTheirs)
    return TPrivilegeRelation::prEqual;
  if (onlyMine && onlyTheirs)
    return TPrivilegeRelation::prDifferent;
  // For a deny element the meaning turns round: more denied bits mean fewer privileges. Allowing
  // 0x03 is higher than allowing 0x01, but denying 0x03 is lower than denying 0x01.
  bool allowed = fAccessElementType == TAccessElementType::aetAccessAllowed;
  if (onlyMine)
    return allowed ? TPrivilegeRelation::prHigher : TPrivilegeRelation::prLower;
  return allowed ? TPrivilegeRelation::prLower : TPrivilegeRelation::prHigher;
}

bool TAccessControlElement::IsInherited() const noexcept {
  return (fInheritance & INHERITED_ACE) != 0;
}

void TAccessControlElement::SetDirectoryDefaultInheritance() noexcept {
  fInheritance = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERITED_ACE;
}

const TLogonName& TAccessControlElement::LogonName() {
  // The server name stays empty when the list has no owning object, as with the scratch list in
  // MergeInto.
  std::string server;
  if (fOwner && fOwner->Owner())
    server = fOwner->Owner()->RemoteSystemName();
  return fSID.LogonName(server);
}

// --- TAccessControlList -----------------------------------------------------------

TAccessControlList::TAccessControlList(TObjectWithSecurity* pOwner) : fOwner(pOwner) {}

// The list owns its elements through unique_ptr, so the returned reference stays valid while the
// vector grows or is sorted. It ends when the element is deleted, removed or cleared.
// TUserPermission and SetUserAccessRights rely on this when they keep element pointers across
// further additions.
TAccessControlElement& TAccessControlList::Add(TAccessElementType pType, TAccessRights pRights,
                                               TSIDEx pSID, TInheritance pInherit) {
  fItems.push_back(
      std::make_unique<TAccessControlElement>(this, pType, pRights, std::move(pSID), pInherit));
  return *fItems.back();
}

TAccessControlElement& TAccessControlList::AddCopy(const TAccessControlElement& pElement) {
  fItems.push_back(std::make_unique<TAccessControlElement>(this, pElement));
  return *fItems.back();
}

void TAccessControlList::Delete(size_t pIndex) {
  if (pIndex >= fItems.size())
    throw EArgumentOutOfRangeException("Argument out of range");
  fItems.erase(fItems.begin() + static_cast<ptrdiff_t>(pIndex));
}

// Looks for the object itself, not for an equal element. On success the element is destroyed, so
// pElement must not be used afterwards.
bool TAccessControlList::Remove(const TAccessControlElement* pElement) {
  auto it = std::find_if(fItems.begin(), fItems.end(),
                         [&](const auto& e) { return e.get() == pElement; });
  if (it == fItems.end())
    return false;
  fItems.erase(it);
  return true;
}

void TAccessControlList::Clear() noexcept {
  fItems.clear();
}

// Compares the bare account name without its domain and returns the first hit in list order. Names
// are resolved through LogonName on the way, so FindBySid is the exact choice when the SID is
// known.
TAccessControlElement* TAccessControlList::Find(std::string_view pOwnerGroupName) {
  for (auto& element : fItems)
    if (SameAsciiText(element->LogonName().Name, pOwnerGroupName))
      return element.get();
  return nullptr;
}

// Returns the first element of the SID, whether it allows or denies. An account with both kinds is
// thus represented by whichever stands earlier in the list.
TAccessControlElement* TAccessControlList::FindBySid(const TSid& pSID) const {
  for (const auto& element : fItems)
    if (element->HasSid(pSID))
      return element.get();
  return nullptr;
}

bool TAccessControlList::Equals(const TAccessControlList* pACL) const {
  if (!pACL)
    return false;
  // An account may have an allow and a deny element: any element of the
  // same SID may be the partner, not only the first.
  for (const auto& mine : fItems) {
    bool found = std::any_of(pACL->fItems.begin(), pACL->fItems.end(),
                             [&](const auto& theirs) { return mine->Equals(theirs.get()); });
    if (!found)
      return false;
  }
  return true;
}

// Walks from the back and erases an element if an equal one stands before it, so the first
// occurrence survives and the order is kept. With A, B, A the last A goes and A, B remains.
void TAccessControlList::RemoveDuplicates() {
  for (size_t i = fItems.size(); i-- > 1;) {
    for (size_t j = 0; j < i; ++j) {
      if (fItems[j]->Equals(fItems[i].get())) {
        fItems.erase(fItems.begin() + static_cast<ptrdiff_t>(i));
        // Index i may now lie past the end, so the inner loop must stop before it reads fItems[i]
        // again.
        break;
      }
    }
  }
}

// Adds the foreign accounts' rights to this list in memory only; ApplyAccessControlList writes
// them. The foreign list must be a different one, because elements are added and removed here
// while its items are being iterated.
void TAccessControlList::MergeInto(const TAccessControlList& pForeignACL) {
  for (const auto& foreign : pForeignACL.fItems) {
    const TSid* sid = foreign->SID().Sid();
    TAccessControlElement* mine = sid ? FindBySid(*sid) : nullptr;
    if (!mine) {
      // Taken-over elements lose their inheritance flags and so count as this object's own. An
      // element without a SID has no partner to be found and always ends up here.
      AddCopy(*foreign).SetInheritance(0);
      continue;
    }
    switch (foreign->ComparePrivileges(*mine)) {
    case TPrivilegeRelation::prHigher:
      // The stronger foreign element replaces the own one. After Remove the pointer dangles, but
      // sid still points into the foreign element and remains valid.
      Remove(mine);
      AddCopy(*foreign).SetInheritance(0);
      break;
    case TPrivilegeRelation::prDifferent: {
      // Reading the foreign account's rights must not add elements to the
      // foreign list; a copy of the account's elements is read instead.
      TAccessControlList scratch(nullptr);
      for (const auto& item : pForeignACL.fItems)
        if (item->HasSid(*sid))
          scratch.AddCopy(*item);
      TUserPermission theirs(scratch, *sid);
      TUserPermission own(*this, *sid);
      own.Merge(theirs);
      break;
    }
    // The own element already gives at least as much, so nothing changes. Example: own allow 0x03
    // and foreign allow 0x01 compare as prLower.
    case TPrivilegeRelation::prEqual:
    case TPrivilegeRelation::prLower:
      break;
    }
  }
}

// Sorts into three groups: elements without any flags, elements with flags but not inherited, and
// inherited ones. Within each group deny comes before allow. The stable sort keeps the former
// order of elements that rank the same, and since only the owning pointers move, references to
// elements stay valid.
void TAccessControlList::MakeCanonical() {
  auto group = [](const TAccessControlElement& e) {
    if (e.Inheritance() == 0)
      return 0;
    return e.IsInherited() ? 2 : 1;
  };
  auto denied = [](const TAccessControlElement& e) {
    return e.AccessElementType() == TAccessElementType::aetAccessDenied;
  };
  std::stable_sort(fItems.begin(), fItems.end(), [&](const auto& a, const auto& b) {
    int ga = group(*a), gb = group(*b);
    if (ga != gb)
      return ga < gb;
    return denied(*a) && !denied(*b);
  });
}

std::string TAccessControlList::ToString(TAclInheritance pShow, std::string_view pSeparator) {
  // Must be tested before the empty list, because a missing DACL has no items either but means the
  // opposite: no DACL gives everyone full access, an empty one gives nobody any.
  if (!fPresent)
    return EveryoneText(Translate("full"));
  if (fItems.empty())
    return EveryoneText("-r-w-x");
  // Reduces the list to one entry per SID, so an account with an allow and a deny element gets a
  // single line.
  TConsolidatedAccessControlList consolidated(*this, pShow);
  struct TLine {
    std::string Name;
    std::string Text;
  };
  std::vector<TLine> lines;
  for (const auto& entry : consolidated.Entries()) {
    std::string text = entry.Right.ToString();
    // Rights without a read, write or execute bit, such as 0x80 alone, give an empty text, and the
    // account is then left out.
    if (!text.empty())
      lines.push_back({consolidated.DisplayName(entry), std::move(text)});
  }
  // Sorting by display name makes the text independent of the order of the elements in the list.
  // An example of the result with the default separator is "alice: +r | bob: full".
  std::stable_sort(lines.begin(), lines.end(),
                   [](const TLine& a, const TLine& b) { return CompareText(a.Name, b.Name) < 0; });
  std::string separator = pSeparator.empty() ? std::string(" | ") : std::string(pSeparator);
  std::string result;
  for (const TLine& line : lines) {
    if (!result.empty())
      result += separator;
    result += line.Name + ": " + line.Text;
  }
  return result;
}

bool TAccessControlList::CopyAccessControlList(std::string_view pSource,
                                               std::string_view pDestination) {
  TFileSecurity source(pSource);
  TFileSecurity destination(pDestination);
  try {
    // Reads both lists and writes the destination, so an operating-system error in any of these
    // steps ends in the false result.
    destination.SetAccessControlList(source.AccessControlList());
  } catch (const EOSError&) {
    return false;
  }
  destination.ApplyAccessControlList();
  return true;
}

// --- TUserPermission --------------------------------------------------------------

TUserPermission::TUserPermission(TAccessControlList& pOwner, TSid pSID)
    : fSID(std::move(pSID)), fOwner(&pOwner) {
  // Only looks up existing elements and adds none. If the account has several of one kind, the
  // last one is kept. The stored pointers refer into the list, so these elements must not be
  // removed by others while this object is in use.
  for (size_t i = 0; i < pOwner.Count(); ++i) {
    TAccessControlElement& element = pOwner[i];
    if (!element.HasSid(fSID))
      continue;
    if (element.AccessElementType() == TAccessElementType::aetAccessAllowed)
      fAllowedPermissionsElement = &element;
    else
      fDeniedPermissionsElement = &element;
  }
}

namespace {
/// A new element of the account without rights or flags; it takes the name
/// of the account's other element when that one is known.
TAccessControlElement& AddEmpty(TAccessControlList& pList, TAccessElementType pType,
                                const TSid& pSID, const TAccessControlElement* pSibling) {
  if (!pSibling)
    return pList.Add(pType, 0, TSIDEx(pSID), 0);
  TAccessControlElement& element = pList.AddCopy(*pSibling);
  element.SetAccessElementType(pType);
  element.SetAccessRights(0);
  element.SetInheritance(0);
  return element;
}
} // namespace

// Creates the element on first access. Even the reading AllowedPermissions() can therefore add an
// element with no rights to the list; Merge removes such leftovers from its own list at the end.
TAccessControlElement& TUserPermission::Allowed() {
  if (!fAllowedPermissionsElement)
    fAllowedPermissionsElement =
        &AddEmpty(*fOwner, TAccessElementType::aetAccessAllowed, fSID, fDeniedPermissionsElement);
  return *fAllowedPermissionsElement;
}

TAccessControlElement& TUserPermission::Denied() {
  if (!fDeniedPermissionsElement)
    fDeniedPermissionsElement =
        &AddEmpty(*fOwner, TAccessElementType::aetAccessDenied, fSID, fAllowedPermissionsElement);
  return *fDeniedPermissionsElement;
}

TAccessRights TUserPermission::AllowedPermissions() {
  return Allowed().AccessRights();
}

TAccessRights TUserPermission::DeniedPermissions() {
  return Denied().AccessRights();
}

// Allowing wins over an existing denial: the new bits are taken out of the deny element first.
// With 0x23 denied, allowing 0x03 leaves 0x20 denied. An account without a deny element doesn't
// get one here.
void TUserPermission::SetAllowedPermissions(TAccessRights pValue) {
  if (fDeniedPermissionsElement)
    fDeniedPermissionsElement->SetAccessRights(fDeniedPermissionsElement->AccessRights() & ~pValue);
  Allowed().SetAccessRights(pValue);
}

// Bits that are already allowed are not denied: with 0x01 allowed, a request to deny 0x21 stores
// 0x20. The allow element is read through its pointer and not through Allowed(), which would
// create it.
void TUserPermission::SetDeniedPermissions(TAccessRights pValue) {
  TAccessRights allowed =
      fAllowedPermissionsElement ? fAllowedPermissionsElement->AccessRights() : 0;
  Denied().SetAccessRights(pValue & ~allowed);
}

// Unites the rights of both sides, with allowed bits taking precedence over denied ones. Example:
// own allow 0x01 and deny 0x02, other allow 0x02 and deny 0x20. The denials first become 0x22,
// then allowing 0x03 cuts them to 0x20. The other user's list may gain empty elements, so pass a
// copy if it must not change.
void TUserPermission::Merge(TUserPermission& pOtherUser) {
  TAccessRights ownAllowed = AllowedPermissions();
  TAccessRights otherAllowed = pOtherUser.AllowedPermissions();
  TAccessRights otherDenied = pOtherUser.DeniedPermissions();
  SetDeniedPermissions(DeniedPermissions() | otherDenied);
  SetAllowedPermissions(ownAllowed | otherAllowed);
  // Reading and setting may have left elements without any rights, and these would otherwise be
  // written as entries of their own. Remove destroys the element, so the pointer is cleared to let
  // a later Allowed() create a new one.
  if (fAllowedPermissionsElement && fAllowedPermissionsElement->AccessRights() == 0) {
    fOwner->Remove(fAllowedPermissionsElement);
    fAllowedPermissionsElement = nullptr;
  }
  if (fDeniedPermissionsElement && fDeniedPermissionsElement->AccessRights() == 0) {
    fOwner->Remove(fDeniedPermissionsElement);
    fDeniedPermissionsElement = nullptr;
  }
}

// --- TObjectWithSecurity ----------------------------------------------------------

TObjectWithSecurity::TObjectWithSecurity() = default;
TObjectWithSecurity::~TObjectWithSecurity() = default;

std::string TObjectWithSecurity::GetOwner() {
  const TSid* sid = OwnerSID();
  if (!sid)
    return Translate("No information");
  return TSID2Username::GetUserNameFromSystem(*sid, {}).ToString();
}

std::string TObjectWithSecurity::GetGroup() {
  const TSid* sid = GroupSID();
  if (!sid)
    return Translate("No information");
  return TSID2Username::GetUserNameFromSystem(*sid, {}).ToString();
}

// Reads the owner once and keeps it; SetOwnerSid and DropSecurity renew or discard it. Null means
// that no valid owner SID was found, and this result is kept as well. The returned pointer refers
// to a member and ends with DropSecurity.
const TSid* TObjectWithSecurity::OwnerSID() {
  if (!fOwnerRead) {
    ReadSecurityInfo(OWNER_SECURITY_INFORMATION, fOwnerSecurityDescriptor);
    fOwnerSID = fOwnerSecurityDescriptor ? TSid::TryParse(fOwnerSecurityDescriptor->OwnerSid)
                                         : std::nullopt;
    // Set only after the read succeeded: if ReadSecurityInfo throws, the next call tries again.
    fOwnerRead = true;
  }
  return fOwnerSID ? &*fOwnerSID : nullptr;
}

const TSid* TObjectWithSecurity::GroupSID() {
  if (!fGroupRead) {
    ReadSecurityInfo(GROUP_SECURITY_INFORMATION, fGroupSecurityDescriptor);
    fGroupSID = fGroupSecurityDescriptor ? TSid::TryParse(fGroupSecurityDescriptor->GroupSid)
                                         : std::nullopt;
    fGroupRead = true;
  }
  return fGroupSID ? &*fGroupSID : nullptr;
}

// Loads the list at first use and returns the same object until it is dropped. Changes to it stay
// in memory until ApplyAccessControlList is called.
TAccessControlList& TObjectWithSecurity::GetAccessControlList() {
  if (fAccessControlList)
    return *fAccessControlList;
  ReadSecurityInfo(DACL_SECURITY_INFORMATION, fDACLSecurityDescriptor);
  auto list = std::make_unique<TAccessControlList>(this);
  if (fDACLSecurityDescriptor && fDACLSecurityDescriptor->DaclPresent) {
    list->SetPresent(true);
    // Entries that are neither plain allow nor plain deny, or whose SID can't be parsed, have no
    // element type. Without keeping them aside, the next write would delete them from the object.
    std::vector<TAceRecord> others;
    for (const TAceRecord& ace : fDACLSecurityDescriptor->Dacl) {
      std::optional<TSid> sid = TSid::TryParse(ace.Sid);
      if (sid && ace.AceType == ACCESS_ALLOWED_ACE_TYPE)
        list->Add(TAccessElementType::aetAccessAllowed, ace.Mask, TSIDEx(*sid), ace.AceFlags);
      else if (sid && ace.AceType == ACCESS_DENIED_ACE_TYPE)
        list->Add(TAccessElementType::aetAccessDenied, ace.Mask, TSIDEx(*sid), ace.AceFlags);
      else
        others.push_back(ace); // kept for the write-back
    }
    list->SetOtherEntries(std::move(others));
  }
  // Stored only when complete, so a failed read leaves no half-filled list behind and the next
  // call starts afresh.
  fAccessControlList = std::move(list);
  return *fAccessControlList;
}

// Replaces the whole list, including the entries kept aside, and writes it at once.
void TObjectWithSecurity::SetAccessControlList(const TAccessControlList& pValue) {
  TAccessControlList& own = GetAccessControlList();
  // Without this test, passing the object's own list would clear it before it is copied.
  if (&pValue == &own)
    return;
  own.Clear();
  // AddCopy makes this list the owner of each new element, so pValue's elements are not shared and
  // pValue may be destroyed afterwards.
  for (size_t i = 0; i < pValue.Count(); ++i)
    own.AddCopy(pValue[i]);
  own.SetOtherEntries(pValue.OtherEntries());
  ApplyAccessControlList();
}

// Sorts the list, turns it into a descriptor and writes it. The descriptor is built completely
// before the write, so an element that can't be expressed as an entry throws while the object is
// still unchanged.
void TObjectWithSecurity::ApplyAccessControlList() {
  TAccessControlList& list = GetAccessControlList();
  list.MakeCanonical();
  TFileSecurityDescriptor descriptor;
  if (fDACLSecurityDescriptor) {
    descriptor.OwnerSid = fDACLSecurityDescriptor->OwnerSid;
    descriptor.GroupSid = fDACLSecurityDescriptor->GroupSid;
    descriptor.IsDirectory = fDACLSecurityDescriptor->IsDirectory;
  }
  // Always a present DACL: an empty one grants nobody anything, while "no
  // DACL" would give everyone full access.
  descriptor.DaclPresent = true;
  for (size_t i = 0; i < list.Count(); ++i) {
    const TAccessControlElement& element = list[i];
    uint8_t type;
    switch (element.AccessElementType()) {
    case TAccessElementType::aetAccessAllowed:
      type = ACCESS_ALLOWED_ACE_TYPE;
      break;
    case TAccessElementType::aetAccessDenied:
      type = ACCESS_DENIED_ACE_TYPE;
      break;
    default:
      // aetNoEffectiveAccess has no matching entry type; skipping it silently would write a list
      // that differs from the one in memory.
      throw EInvalidArgumentValue(
          "AccessElementType", std::string(EnumIdentifier(element.AccessElementType())),
          "an access-control list holds only allow and deny elements when written");
    }
    descriptor.Dacl.push_back({type, static_cast<uint8_t>(element.Inheritance() & 0xFF),
                               element.AccessRights(), element.SIDText()});
  }
  for (const TAceRecord& other : list.OtherEntries())
    descriptor.Dacl.push_back(other);
  WriteSecurityInfo(DACL_SECURITY_INFORMATION, descriptor);
  // The stored descriptor follows only after a successful write. If the write throws, it still
  // shows the former state, while the list keeps its edits for another attempt.
  fDACLSecurityDescriptor = std::move(descriptor);
  list.SetPresent(true);
}

bool TObjectWithSecurity::Equals(TObjectWithSecurity* pObject) {
  if (!pObject)
    return false;
  // If at least one pointer is null, the pointers themselves are compared, which is true only when
  // both are null. Two objects without a readable owner thus agree on the owner.
  auto same = [](const TSid* pA, const TSid* pB) { return pA && pB ? *pA == *pB : pA == pB; };
  return same(OwnerSID(), pObject->OwnerSID()) && same(GroupSID(), pObject->GroupSID()) &&
         AccessControlList().Equals(&pObject->AccessControlList());
}

// On failure the result is false and pSecAttributes remains untouched.
bool TObjectWithSecurity::GetSecurityAttributes(TSecurityAttributes& pSecAttributes) {
  try {
    GetAccessControlList();
  } catch (const EOSError&) {
    return false;
  }
  pSecAttributes.nLength = sizeof(TSecurityAttributes);
  // Points into this object and is not a copy. It must not be used after this object is destroyed
  // or its security data is dropped, and a new path or owner drops it too.
  pSecAttributes.lpSecurityDescriptor =
      fDACLSecurityDescriptor ? &*fDACLSecurityDescriptor : nullptr;
  pSecAttributes.bInheritHandle = true;
  return true;
}

std::string TObjectWithSecurity::ToString(TAclInheritance pInheritance,
                                          std::string_view pSeparator) {
  try {
    return AccessControlList().ToString(pInheritance, pSeparator);
  } catch (EOSError& error) {
    // The error message takes the place of the list text, so a caller can't tell the two apart by
    // type. Use AccessControlList() where a failure has to be noticed.
    return error.Message();
  }
}

// Forgets everything that was read, along with list changes not yet applied; nothing is written.
// References and pointers obtained from GetAccessControlList, OwnerSID or GroupSID end here.
void TObjectWithSecurity::DropSecurity() {
  fAccessControlList.reset();
  fOwnerSecurityDescriptor.reset();
  fGroupSecurityDescriptor.reset();
  fDACLSecurityDescriptor.reset();
  fOwnerSID.reset();
  fGroupSID.reset();
  fOwnerRead = false;
  fGroupRead = false;
}

void TObjectWithSecurity::SetRemoteSystemName(std::string_view pValue) {
  // The kept elements may hold names looked up on the former system, so they are discarded before
  // the name changes. A full UNC path is accepted too and reduced to its server.
  DropSecurity();
  if (TPathListRules::IsUNCPath(pValue))
    fRemoteSystemName = TLocalUNCPaths::GetServerName(pValue);
  else
    fRemoteSystemName = std::string(pValue);
}

// --- TFileSecurity ----------------------------------------------------------------

TFileSecurity::TFileSecurity(std::string_view pFilePath) {
  SetFilePath(pFilePath);
}

// Passing through SetRemoteSystemName also drops the data of the former path; otherwise the old
// file's list could be written to the new one. A path that isn't UNC clears the remote name. The
// descriptor is read later, at first use.
void TFileSecurity::SetFilePath(std::string_view pValue) {
  fFilePath = std::string(pValue);
  SetRemoteSystemName(TPathListRules::IsUNCPath(pValue) ? TLocalUNCPaths::GetServerName(pValue)
                                                       : std::string());
}

// The requested part is ignored, as one call fills the whole descriptor. pDescriptor is assigned
// only on success and keeps its former value when this throws.
void TFileSecurity::ReadSecurityInfo(uint32_t,
                                     std::optional<TFileSecurityDescriptor>& pDescriptor) {
  TFileSecurityDescriptor descriptor;
  if (TLastError error = GetFileSecurityDescriptor(fFilePath, descriptor); error.Failed())
    RaiseLastError(error, fFilePath);
  pDescriptor = std::move(descriptor);
}

// Writes exactly one part per call and uses only the matching field of the descriptor, which is
// why SetOwnerSid may leave the others empty. Combined flags match no branch and end in
// ERROR_INVALID_PARAMETER.
void TFileSecurity::WriteSecurityInfo(uint32_t pPart, const TFileSecurityDescriptor& pDescriptor) {
  TLastError error;
  if (pPart == OWNER_SECURITY_INFORMATION)
    error = SetFileOwnerToSid(fFilePath, pDescriptor.OwnerSid);
  else if (pPart == GROUP_SECURITY_INFORMATION)
    error = SetFileGroupToSid(fFilePath, pDescriptor.GroupSid);
  else if (pPart == DACL_SECURITY_INFORMATION)
    error = SetFileDacl(fFilePath, pDescriptor.Dacl);
  else
    error = TLastError::FromCode(ERROR_INVALID_PARAMETER);
  if (error.Failed())
    RaiseLastError(error, fFilePath);
}

void TFileSecurity::SetOwnerSid(const TSid& pSID) {
  TFileSecurityDescriptor descriptor;
  descriptor.OwnerSid = pSID.ToString();
  WriteSecurityInfo(OWNER_SECURITY_INFORMATION, descriptor);
  // Only after the change took place: a failed chown leaves the old owner.
  fOwnerSecurityDescriptor = descriptor;
  fOwnerSID = pSID;
  // Marks the new owner as known, so OwnerSID() returns it without reading again.
  fOwnerRead = true;
  fAccessControlList.reset(); // the owner's entry is another SID now
  fDACLSecurityDescriptor.reset();
}

// Works in the same order as SetOwnerSid: write first, then renew the stored group. The
// access-control list is discarded and read again at next use, so apply pending list changes
// before calling this.
void TFileSecurity::SetGroupSid(const TSid& pSID) {
  TFileSecurityDescriptor descriptor;
  descriptor.GroupSid = pSID.ToString();
  WriteSecurityInfo(GROUP_SECURITY_INFORMATION, descriptor);
  fGroupSecurityDescriptor = descriptor;
  fGroupSID = pSID;
  fGroupRead = true;
  fAccessControlList.reset();
  fDACLSecurityDescriptor.reset();
}

void TFileSecurity::SetOwner(std::string_view pValue) {
  SetOwnerSid(UserNameToSid(pValue));
}

void TFileSecurity::SetGroup(std::string_view pValue) {
  SetGroupSid(UserNameToSid(pValue));
}

std::string TFileSecurity::GetPermissions(std::string_view pFullPath, TAclInheritance pInheritance,
                                          std::string_view pSeparator) {
  TFileSecurity security(pFullPath);
  return security.ToString(pInheritance, pSeparator);
}

// Collects all sources in memory and writes once at the end. If one source can't be read, the
// exception leaves the destination as it was.
void TFileSecurity::MergePermissions(std::string_view pDestinationPath,
                                     const std::vector<std::string>& pSourcePaths) {
  if (pSourcePaths.empty())
    throw EInvalidArgumentValue("The number of source path was 0.");
  TFileSecurity destination(pDestinationPath);
  TAccessControlList& list = destination.AccessControlList();
  for (const std::string& sourcePath : pSourcePaths) {
    TFileSecurity source(sourcePath);
    list.MergeInto(source.AccessControlList());
  }
  destination.ApplyAccessControlList();
}

void TFileSecurity::MergePermissions(std::string_view pDestinationPath,
                                     std::string_view pSourcePath) {
  MergePermissions(pDestinationPath, std::vector<std::string>{std::string(pSourcePath)});
}

// Gives the account at least pRights on the path; an empty name means the current user. An unknown
// name or invalid SID throws, whereas failing to read or write the list returns false. Deny
// elements of the account are left alone and may still hold back a right.
bool TFileSecurity::SetUserAccessRights(std::string_view pFullPath, TAccessRights pRights,
                                        std::string_view pUserName) {
  std::optional<TSid> sid;
  if (!pUserName.empty()) {
    try {
      sid = UserNameToSid(pUserName);
    } catch (const EOSError&) {
      throw EOSError(Translate("User name not found."), ERROR_NONE_MAPPED);
    }
  } else {
    sid = GetCurrentUserSID();
  }
  if (!sid || sid->SubAuthorities.empty())
    throw EOSError(Translate("SID of user is invalid"), ERROR_INVALID_PARAMETER);

  TFileSecurity security(pFullPath);
  TAccessControlList* list = nullptr;
  try {
    list = &security.AccessControlList();
  } catch (const EOSError&) {
    return false;
  }
  const bool folder = DirectoryExistsLongPath(pFullPath);
  TAccessControlElement* existing = nullptr;
  // Stops at the first allow element of the account, whose rights alone decide what is missing.
  for (size_t i = 0; i < list->Count() && !existing; ++i)
    if ((*list)[i].HasSid(*sid) &&
        (*list)[i].AccessElementType() == TAccessElementType::aetAccessAllowed)
      existing = &(*list)[i];
  if (existing) {
    // Only the bits not yet allowed: with 0x01 present and 0x21 requested, 0x20 is missing.
    TAccessRights missing = pRights & ~existing->AccessRights();
    if (missing) {
      TAccessControlElement* changed = existing;
      // An inherited element comes from the parent folder and is not edited; the missing bits go
      // into an additional element. An own element is simply extended.
      if (existing->IsInherited())
        changed = &list->Add(TAccessElementType::aetAccessAllowed, missing, TSIDEx(*sid), 0);
      else
        existing->SetAccessRights(existing->AccessRights() | pRights);
      if (folder)
        changed->SetDirectoryDefaultInheritance();
      try {
        security.ApplyAccessControlList();
        return true;
      } catch (const EOSError&) {
        // Tried once more below with an element of its own.
      }
    }
  }
  TAccessControlElement& added =
      list->Add(TAccessElementType::aetAccessAllowed, pRights, TSIDEx(*sid), 0);
  if (folder)
    added.SetDirectoryDefaultInheritance();
  try {
    security.ApplyAccessControlList();
    return true;
  } catch (const EOSError&) {
    return false;
  }
}

// Removes the account's own allow and deny entries and adds a single entry with full rights;
// inherited entries stay. The loop runs backwards so that a deletion doesn't shift the indexes
// still to be visited.
void TFileSecurity::GrantFullAccessPermissions(std::string_view pFullPath, const TSid& pUserSID) {
  TFileSecurity security(pFullPath);
  TAccessControlList& list = security.AccessControlList();
  // Set access: the SID's own (not inherited) entries are replaced.
  for (size_t i = list.Count(); i-- > 0;)
    if (list[i].HasSid(pUserSID) && !list[i].IsInherited())
      list.Delete(i);
  // The two flags pass the entry on to files and subfolders. The right is the single generic bit,
  // which TConsolidatedAccessControlRight::ToString recognizes separately as "full".
  list.Add(TAccessElementType::aetAccessAllowed, GENERIC_ALL, TSIDEx(pUserSID),
           OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  security.ApplyAccessControlList();
}

// --- Consolidation ----------------------------------------------------------------

TConsolidatedAccessControlRight
TConsolidatedAccessControlRight::From(const TAccessControlElement& pElement) {
  switch (pElement.AccessElementType()) {
  case TAccessElementType::aetAccessAllowed:
    return {pElement.AccessRights(), 0};
  case TAccessElementType::aetAccessDenied:
    return {0, pElement.AccessRights()};
  default:
    throw UnknownEnum(pElement.AccessElementType());
  }
}

// Adds another element of the same account. Example: allowed 0x23 combined with denied 0x02 gives
// allowed 0x21 and denied 0x02. If the denial came first, the bit stays in both fields, so a
// reader must mask the allowed rights with the denied ones, as ToString does.
void TConsolidatedAccessControlRight::Combine(
    const TConsolidatedAccessControlRight& pOther) noexcept {
  AccessAllowedRights =
      (AccessAllowedRights | pOther.AccessAllowedRights) & ~pOther.AccessDeniedRights;
  AccessDeniedRights |= pOther.AccessDeniedRights;
}

TAccessElementType TConsolidatedAccessControlRight::AccessElementType() const {
  // An entry with neither right set also counts as denied, since this test comes first.
  if (AccessAllowedRights == 0)
    return TAccessElementType::aetAccessDenied;
  if (AccessDeniedRights == 0)
    return TAccessElementType::aetAccessAllowed;
  throw EInvalidOperation(
      "TConsolidatedAccessControlRight.AccessElementType can only return a valid value if "
      "either AccessAllowedRights or AccessDeniedRights, but not if both are set.");
}

std::string TConsolidatedAccessControlRight::ToString() const {
  // Masking again makes the text independent of the order in which the elements were combined.
  TAccessRights effective = AccessAllowedRights & ~AccessDeniedRights;
  // All bits of the full mask must be present, so a single denied one prevents "full". Allowing
  // 0x001F01FF while denying 0x02 gives "-w+r+x".
  if ((effective & kFullFileRights) == kFullFileRights || effective == kGenericAll)
    return Translate("full");
  auto part = [](TAccessRights pRights, char pSign) {
    std::string text;
    for (auto [bit, letter] :
         {std::pair{kRightRead, 'r'}, {kRightWrite, 'w'}, {kRightExecute, 'x'}})
      if (pRights & bit) {
        text += pSign;
        text += letter;
      }
    return text;
  };
  // Denials come first. Bits other than the three tested leave no trace in the text.
  return part(AccessDeniedRights, '-') + part(effective, '+');
}

TConsolidatedAccessControlList::TConsolidatedAccessControlList(
    TAccessControlList& pAccessControlList, TAclInheritance pInheritanceType) {
  // Builds one entry per SID, in the order in which the SIDs first appear, from the elements that
  // pass the inheritance filter. An element that neither allows nor denies makes From throw.
  for (size_t i = 0; i < pAccessControlList.Count(); ++i) {
    TAccessControlElement& element = pAccessControlList[i];
    if (pInheritanceType == TAclInheritance::aiInheritedOnly && !element.IsInherited())
      continue;
    if (pInheritanceType == TAclInheritance::aiNonInheritedOnly && element.IsInherited())
      continue;
    const TSid* sid = element.SID().Sid();
    // Without a SID there is no key under which the element could be combined.
    if (!sid)
      continue;
    TConsolidatedAccessControlRight right = TConsolidatedAccessControlRight::From(element);
    auto it = std::find_if(fEntries.begin(), fEntries.end(),
                           [&](const TEntry& e) { return e.SID == *sid; });
    if (it != fEntries.end())
      it->Right.Combine(right);
    else
      fEntries.push_back({*sid, element.LogonName(), right});
  }
}

const TConsolidatedAccessControlList::TEntry*
TConsolidatedAccessControlList::FindBySid(const TSid& pSID) const {
  for (const TEntry& entry : fEntries)
    if (entry.SID == pSID)
      return &entry;
  return nullptr;
}

// Picks the shortest name that still tells this entry from the others in the list: the plain name,
// the name marked as a group, the name with its domain, and finally the SID.
std::string TConsolidatedAccessControlList::DisplayName(const TEntry& pEntry) const {
  bool sameName = false, sameKind = false, sameQualified = false;
  for (const TEntry& other : fEntries) {
    // The entry itself is among fEntries and is recognized by its SID; without this test each name
    // would clash with itself.
    if (other.SID == pEntry.SID || !SameText(other.LogonName.Name, pEntry.LogonName.Name))
      continue;
    sameName = true;
    sameKind = sameKind || other.LogonName.IsGroup == pEntry.LogonName.IsGroup;
    sameQualified =
        sameQualified || SameText(other.LogonName.ToString(TUsernameFormat::unfUserAndDomainName),
                                  pEntry.LogonName.ToString(TUsernameFormat::unfUserAndDomainName));
  }
  if (!sameName)
    return pEntry.LogonName.Name;
  // A user and the group of the same name (a user's private group).
  if (!sameKind)
    return pEntry.LogonName.IsGroup ? pEntry.LogonName.Name + " (" + Translate("group") + ")"
                                    : pEntry.LogonName.Name;
  // Accounts of different domains with the same name.
  if (!sameQualified && !pEntry.LogonName.Domain.empty())
    return pEntry.LogonName.ToString(TUsernameFormat::unfUserAndDomainName);
  // Reached when a namesake of the same kind shares the qualified name too, or when no domain is
  // known. The SID is unique among the entries.
  return pEntry.SID.ToString();
}

// --- TPermissionSetting -----------------------------------------------------------

std::string TPermissionSetting::ToString() const {
  std::string result = Username + ": [";
  bool first = true;
  // Lists the rights from the lowest bit up. The unsigned 1u matters, because shifting into bit 31
  // has to work for the last name in the table as well. Rights 0x03 give "List folder / read data,
  // Create files / write data" between the brackets.
  for (unsigned bit = 0; bit < 32; ++bit) {
    if (!(AccessRights & (1u << bit)))
      continue;
    if (!first)
      result += ", ";
    result += AccessRightToString(bit);
    first = false;
  }
  result += "]";
  // aiAll is the unrestricted case and gets no suffix.
  if (Inheritance != TAclInheritance::aiAll)
    result += " (" + InheritanceToString(Inheritance) + ")";
  return result;
}

} // namespace norvane
