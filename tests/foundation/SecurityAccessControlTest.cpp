// Access-control lists as objects: permission texts, consolidation, canonical
// order, merging matched by SID (also between accounts of different domains
// that share a name), and the file operations on real files and folders,
// checked with the kernel's raw ACL attribute, stat(1) and test accounts.
#include "foundation/SecurityAccessControl.h"

#include "foundation/StringUtils.h"
#include "platform/FileSystem.h"
#include "tests/platform/FileSecurityTestSupport.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace norvane {
namespace {

using acltest::RawAclText;
using acltest::StatMode;

// In the Windows definitions of these masks, read, write and execute share the READ_CONTROL and
// SYNCHRONIZE bits. Taking one mask out of another therefore removes the shared bits as well,
// which is why later expectations say kWrite & ~kRead instead of kWrite.
constexpr TAccessRights kRead = FILE_GENERIC_READ;
constexpr TAccessRights kWrite = FILE_GENERIC_WRITE;
constexpr TAccessRights kExecute = FILE_GENERIC_EXECUTE;
constexpr auto kAllow = TAccessElementType::aetAccessAllowed;
constexpr auto kDeny = TAccessElementType::aetAccessDenied;

/// Accounts of two directory domains that share the name "alice", and one
/// more account; their names are known up front, as a directory would give them.
const TLogonName kCorpAlice{"alice", "CORP", false};
const TLogonName kLabAlice{"alice", "LAB", false};
const TLogonName kCorpBob{"bob", "CORP", false};
// Both alice SIDs end in 1001 and differ just in the domain part, so code that compared the name
// or the last number alone would mix the two accounts up. The results are dereferenced unchecked,
// so these literals must stay parseable.
const TSid kCorpAliceSid = *TSid::TryParse("S-1-5-21-100-200-300-1001");
const TSid kLabAliceSid = *TSid::TryParse("S-1-5-21-400-500-600-1001");
const TSid kCorpBobSid = *TSid::TryParse("S-1-5-21-100-200-300-1002");

// Passes the SID together with a ready name, because these domain accounts are invented and a
// lookup on the test machine could not name them.
TAccessControlElement& AddNamed(TAccessControlList& pList, TAccessElementType pType,
                                TAccessRights pRights, const TSid& pSid, const TLogonName& pName,
                                TInheritance pFlags = 0) {
  return pList.Add(pType, pRights, TSIDEx(pSid, pName), pFlags);
}

/// "A alice CORP 0x...|D ..." for each element in order.
std::string Describe(TAccessControlList& pList) {
  // Turns a list into one string so that a single comparison checks element order, type, account,
  // rights and flags together.
  std::string text;
  for (size_t i = 0; i < pList.Count(); ++i) {
    TAccessControlElement& e = pList[i];
    if (!text.empty())
      text += " ; ";
    // Anything that is not an allow element prints as D, so a no-effective-access element would
    // look like a deny here.
    text += e.AccessElementType() == kAllow ? "A " : "D ";
    text += e.LogonName().ToString(TUsernameFormat::unfUserAndDomainName);
    text += " " + fmt::format("{:#x}", e.AccessRights());
    // Flags appear only when nonzero. An expected text without an "f0x..." part thus also proves
    // that the element carries no inheritance flags.
    if (e.Inheritance())
      text += fmt::format(" f{:#x}", e.Inheritance());
  }
  return text;
}

/// A security object whose descriptor lives in memory: what is written is
/// what the next read gives.
class TMemorySecurity : public TObjectWithSecurity {
public:
  TFileSecurityDescriptor Stored;
  // Counts descriptor writes, so a test can show that a refused apply never reached the storage.
  int Writes = 0;

  // The owner and group setters change the stored texts directly. They bypass WriteSecurityInfo,
  // so Writes does not count them.
  void SetOwnerSid(const TSid& pSID) override { Stored.OwnerSid = pSID.ToString(); }
  void SetOwner(std::string_view pValue) override { Stored.OwnerSid = std::string(pValue); }
  void SetGroupSid(const TSid& pSID) override { Stored.GroupSid = pSID.ToString(); }
  void SetGroup(std::string_view pValue) override { Stored.GroupSid = std::string(pValue); }

protected:
  // Ignores the requested information mask and hands out a copy of the whole descriptor. A later
  // change to Stored is therefore seen only after another read.
  void ReadSecurityInfo(uint32_t, std::optional<TFileSecurityDescriptor>& pDescriptor) override {
    pDescriptor = Stored;
  }
  // Replaces the whole stored descriptor whatever the mask says, so the tests can inspect exactly
  // what the base class built.
  void WriteSecurityInfo(uint32_t, const TFileSecurityDescriptor& pDescriptor) override {
    Stored = pDescriptor;
    ++Writes;
  }
};

// --- Texts ----------------------------------------------------------------------

TEST(SecurityAccessControlTexts, ConsolidatedRightTexts) {
  struct TCase {
    TAccessRights Allowed;
    TAccessRights Denied;
    const char* Text;
  };
  // Denied letters come before allowed ones, and one denied data bit is enough: kRead with
  // FILE_WRITE_DATA denied gives "-w+r". Any such deny also ends "full", so 0x001F01FF then reads
  // "-w+r+x". DELETE_ACCESS and READ_CONTROL belong to no letter and give an empty text.
  const TCase cases[] = {
      {kRead | kExecute, 0, "+r+x"},
      {0x001F01FF, 0, "full"},
      {GENERIC_ALL, 0, "full"},
      {kRead, FILE_WRITE_DATA, "-w+r"},
      {kRead | kWrite, FILE_READ_DATA, "-r+w"},
      {0x001F01FF, FILE_WRITE_DATA, "-w+r+x"},
      {DELETE_ACCESS | READ_CONTROL, 0, ""},
      {0, kRead | kWrite | kExecute, "-r-w-x"},
  };
  // The extra parentheses around the expression are needed: the preprocessor does not treat braces
  // as grouping, so the comma between the two masks would otherwise split the macro argument.
  for (const TCase& c : cases)
    EXPECT_EQ((TConsolidatedAccessControlRight{c.Allowed, c.Denied}.ToString()), c.Text)
        << c.Allowed;
}

TEST(SecurityAccessControlTexts, ListWithoutDaclEmptyOrMixedEntries) {
  // A new list counts as having no DACL, which means full access for everyone. Once marked
  // present, the same empty list means access for nobody. The two states differ in the Present
  // flag alone, not in Count.
  TAccessControlList list;
  EXPECT_FALSE(list.Present());
  EXPECT_EQ(list.ToString(), "Everyone: full");
  list.SetPresent(true);
  EXPECT_EQ(list.ToString(), "Everyone: -r-w-x");

  // Bob gets two allows with a deny between them. The rights are gathered per account before the
  // deny is applied, so the later allow of kWrite does not bring "+w" back.
  AddNamed(list, kAllow, kRead, kCorpBobSid, kCorpBob);
  AddNamed(list, kDeny, FILE_WRITE_DATA, kCorpBobSid, kCorpBob);
  AddNamed(list, kAllow, kWrite, kCorpBobSid, kCorpBob);
  AddNamed(list, kAllow, kRead | kExecute, kCorpAliceSid, kCorpAlice, INHERITED_ACE);
  // Names sorted ignoring case; bob's deny removes his write.
  EXPECT_EQ(list.ToString(), "alice: +r+x | bob: -w+r");
  // The filter looks at INHERITED_ACE on each element: bob's three are explicit and alice's one is
  // inherited, so each filter leaves a single account.
  EXPECT_EQ(list.ToString(TAclInheritance::aiNonInheritedOnly, ", "), "bob: -w+r");
  EXPECT_EQ(list.ToString(TAclInheritance::aiInheritedOnly), "alice: +r+x");
  // Index 3 is alice's element, the only inherited one. Three elements remain in the list, so a
  // filter that matches none of them gives an empty text and not the "Everyone: -r-w-x" of an
  // empty list.
  list.Delete(3);
  EXPECT_EQ(list.ToString(TAclInheritance::aiInheritedOnly), "");
}

// When two SIDs in a list share a user name, the text adds the domain to tell them apart. If the
// rights were summed by name, LAB's deny would cancel CORP's read.
TEST(SecurityAccessControlTexts, SameNameOfDifferentAccountsStaysApart) {
  TAccessControlList list;
  list.SetPresent(true);
  AddNamed(list, kAllow, kRead, kCorpAliceSid, kCorpAlice);
  AddNamed(list, kDeny, FILE_READ_DATA, kLabAliceSid, kLabAlice);
  AddNamed(list, kAllow, kWrite, kLabAliceSid, kLabAlice);
  // One account's deny must not take the other's read.
  EXPECT_EQ(list.ToString(), "CORP\\alice: +r | LAB\\alice: -r+w");
  // Three elements become two entries, one per SID. The count is asserted first because the lines
  // below dereference the result of FindBySid without a check.
  TConsolidatedAccessControlList consolidated(list, TAclInheritance::aiAll);
  ASSERT_EQ(consolidated.Count(), 2u);
  EXPECT_EQ(consolidated.FindBySid(kCorpAliceSid)->Right.AccessAllowedRights, kRead);
  EXPECT_EQ(consolidated.FindBySid(kCorpAliceSid)->Right.AccessDeniedRights, 0u);

  // A user and the group of the same name (a private group).
  TAccessControlList posix;
  // User 1000 and group 1000 share number, name and domain, but their SIDs differ. The domain
  // could not separate them, so the text marks the group instead.
  posix.SetPresent(true);
  AddNamed(posix, kAllow, kRead | kWrite, TSid::ForUser(1000), {"carol", "host", false});
  AddNamed(posix, kAllow, kRead, TSid::ForGroup(1000), {"carol", "host", true});
  EXPECT_EQ(posix.ToString(), "carol: +r+w | carol (group): +r");
}

TEST(SecurityAccessControlTexts, EnumerationTextsAndPermissionSettings) {
  EXPECT_EQ(EffectiveAccessToString(TAccessElementType::aetNoEffectiveAccess),
            "No effective access");
  EXPECT_EQ(InheritanceToString(TAclInheritance::aiNonInheritedOnly), "Own only");
  // The values 7 and 9 match no enumerator, and both functions throw for them instead of returning
  // a placeholder text.
  EXPECT_THROW(InheritanceToString(static_cast<TAclInheritance>(7)), EUnknownEnumException);
  EXPECT_THROW(EffectiveAccessToString(static_cast<TAccessElementType>(9)), EUnknownEnumException);
  // The argument is a bit number, not a mask: bit 19 is 0x80000, the right to take ownership. Bit
  // 9 has no name and gives an empty text.
  EXPECT_EQ(AccessRightToString(19), "Take ownership");
  EXPECT_EQ(AccessRightToString(9), "");

  // 0x21 has bits 0 and 5 set, which gives the two names in ascending bit order. The inheritance
  // part is added for a restricted setting but left out for aiAll.
  EXPECT_EQ(TPermissionSetting::Create("Users", TAclInheritance::aiInheritedOnly, 0x21).ToString(),
            "Users: [List folder / read data, Traverse folder / execute file] (Inherited only)");
  EXPECT_EQ(TPermissionSetting::Create("Users", TAclInheritance::aiAll, 0x200).ToString(),
            "Users: []");
  // 0x201 has bits 0 and 9 set. The nameless bit 9 still takes its place in the list, hence the
  // comma with nothing after it.
  EXPECT_EQ(TPermissionSetting::Create("x", TAclInheritance::aiAll, 0x201).ToString(),
            "x: [List folder / read data, ]");

  // With no rights at all the type is deny, and with allowed rights alone it is allow. With both
  // kinds set there is no single type to return, so the call throws.
  EXPECT_EQ((TConsolidatedAccessControlRight{0, 0}.AccessElementType()), kDeny);
  EXPECT_EQ((TConsolidatedAccessControlRight{1, 0}.AccessElementType()), kAllow);
  EXPECT_THROW((TConsolidatedAccessControlRight{1, 2}.AccessElementType()), EInvalidOperation);
  TAccessControlList list;
  // Built directly with the list as its parent and never added to it. From accepts allow and deny
  // elements, but this third type has no side to go to and raises.
  TAccessControlElement odd(&list, TAccessElementType::aetNoEffectiveAccess, 1, kCorpBobSid, 0);
  EXPECT_THROW(TConsolidatedAccessControlRight::From(odd), EUnknownEnumException);
  // Adding joins the allowed masks and the denied masks separately, then takes the denied bits out
  // of the allowed ones. With the Windows values, 0x120089 | 0x120116 minus 0x120116 leaves 0x89,
  // because the shared bits go too.
  auto sum = TConsolidatedAccessControlRight{kRead | kWrite, 0} +
             TConsolidatedAccessControlRight{0, kWrite};
  EXPECT_EQ(sum.AccessAllowedRights, kRead & ~kWrite);
  EXPECT_EQ(sum.AccessDeniedRights, kWrite);
}

// --- The list model --------------------------------------------------------------

TEST(SecurityAccessControlList, ComparePrivileges) {
  // These elements merely name the list as their parent; the list itself stays empty, since
  // ComparePrivileges looks at two elements and not at their neighbours.
  TAccessControlList list;
  TAccessControlElement allowRW(&list, kAllow, kRead | kWrite, kCorpBobSid, 0);
  TAccessControlElement allowR(&list, kAllow, kRead, kCorpBobSid, 0);
  TAccessControlElement allowX(&list, kAllow, FILE_EXECUTE, kCorpBobSid, 0);
  TAccessControlElement denyRW(&list, kDeny, kRead | kWrite, kCorpBobSid, 0);
  TAccessControlElement denyR(&list, kDeny, kRead, kCorpBobSid, 0);
  EXPECT_EQ(allowRW.ComparePrivileges(allowR), TPrivilegeRelation::prHigher);
  EXPECT_EQ(allowR.ComparePrivileges(allowRW), TPrivilegeRelation::prLower);
  EXPECT_EQ(allowR.ComparePrivileges(allowR), TPrivilegeRelation::prEqual);
  // Neither mask contains the other, so there is no higher or lower. An allow against a deny is
  // also prDifferent, even when the masks are equal.
  EXPECT_EQ(allowR.ComparePrivileges(allowX), TPrivilegeRelation::prDifferent);
  EXPECT_EQ(allowR.ComparePrivileges(denyR), TPrivilegeRelation::prDifferent);
  // For denies the scale is reversed: denying more leaves the account with less, so the larger
  // mask ranks lower.
  EXPECT_EQ(denyRW.ComparePrivileges(denyR), TPrivilegeRelation::prLower);
  EXPECT_EQ(denyR.ComparePrivileges(denyRW), TPrivilegeRelation::prHigher);
}

TEST(SecurityAccessControlList, CanonicalOrderKeepsOrderWithinGroups) {
  // The rights 1 to 8 serve as labels here, so the order after sorting can be read as a string of
  // digits.
  TAccessControlList list;
  AddNamed(list, kAllow, 1, kCorpBobSid, kCorpBob, INHERITED_ACE);      // inherited allow
  AddNamed(list, kAllow, 2, kCorpBobSid, kCorpBob);                     // explicit allow
  AddNamed(list, kAllow, 3, kCorpBobSid, kCorpBob, OBJECT_INHERIT_ACE); // explicit, flags
  AddNamed(list, kDeny, 4, kCorpBobSid, kCorpBob, INHERITED_ACE);       // inherited deny
  AddNamed(list, kDeny, 5, kCorpBobSid, kCorpBob);                      // explicit deny
  AddNamed(list, kAllow, 6, kCorpBobSid, kCorpBob);                     // explicit allow
  AddNamed(list, TAccessElementType::aetNoEffectiveAccess, 7, kCorpBobSid, kCorpBob);
  AddNamed(list, kDeny, 8, kCorpBobSid, kCorpBob); // explicit deny
  list.MakeCanonical();
  std::string order;
  for (size_t i = 0; i < list.Count(); ++i)
    order += std::to_string(list[i].AccessRights());
  // Explicit denies 5 and 8 come first, then the plain explicit allows 2 and 6, then 7, then the
  // allow with flags 3, then the inherited deny 4 and the inherited allow 1. An unstable sort
  // could swap 5 with 8 or 2 with 6, which would change the meaning of equal-ranked entries'
  // order.
  EXPECT_EQ(order, "58267341");
}

TEST(SecurityAccessControlList, MergeIntoMatchesBySidNotByName) {
  // Starts with CORP\alice before bob. The merge removes alice's weaker entry and appends the
  // stronger one, so bob moves to the front in the expected text.
  TAccessControlList local;
  local.SetPresent(true);
  AddNamed(local, kAllow, kRead, kCorpAliceSid, kCorpAlice, OBJECT_INHERIT_ACE);
  AddNamed(local, kAllow, kRead, kCorpBobSid, kCorpBob);
  TAccessControlList foreign;
  // Grants more than local's CORP\alice entry: replaces it (at the end,
  // without flags).
  AddNamed(foreign, kAllow, kRead | kWrite, kCorpAliceSid, kCorpAlice, INHERITED_ACE);
  // Another account of the same name: added, and CORP\alice's entry stays.
  AddNamed(foreign, kAllow, kExecute, kLabAliceSid, kLabAlice, INHERITED_ACE);
  // The other type for bob: allow and deny without overlap, allow winning.
  AddNamed(foreign, kDeny, kRead | kWrite, kCorpBobSid, kCorpBob);
  local.MergeInto(foreign);
  EXPECT_EQ(Describe(local),
            fmt::format("A CORP\\bob {:#x} ; A CORP\\alice {:#x} ; A LAB\\alice {:#x} ; "
                        "D CORP\\bob {:#x}",
                        kRead, kRead | kWrite, kExecute, kWrite & ~kRead));
  // The foreign list is not changed by the merge.
  EXPECT_EQ(foreign.Count(), 3u);
  // Lower or equal rights change nothing.
  TAccessControlList lower;
  // kRead is contained in the kRead | kWrite that CORP\alice holds by now, so the merge must
  // neither replace her entry nor add a fifth one.
  AddNamed(lower, kAllow, kRead, kCorpAliceSid, kCorpAlice);
  local.MergeInto(lower);
  EXPECT_EQ(local.Count(), 4u);
}

TEST(SecurityAccessControlList, EqualsRemoveDuplicatesAndUserPermission) {
  TAccessControlList a, b;
  AddNamed(a, kAllow, kRead, kCorpBobSid, kCorpBob);
  AddNamed(a, kDeny, kWrite, kCorpBobSid, kCorpBob);
  AddNamed(b, kAllow, kRead, kCorpBobSid, kCorpBob);
  AddNamed(b, kDeny, kWrite, kCorpBobSid, kCorpBob);
  AddNamed(b, kAllow, kRead, kCorpAliceSid, kCorpAlice);
  EXPECT_TRUE(a.Equals(&b)); // an allow and a deny of one account both find their partner
  // The comparison runs one way: each element of the list it is called on needs a partner in the
  // argument. Both of a's elements exist in b, but b's entry for alice has none in a, so swapping
  // the lists changes the answer.
  EXPECT_FALSE(b.Equals(&a));
  EXPECT_FALSE(a.Equals(nullptr));
  // Same name, other domain: not equal.
  TAccessControlList c;
  AddNamed(c, kAllow, kRead, kLabAliceSid, kLabAlice);
  TAccessControlList d;
  AddNamed(d, kAllow, kRead, kCorpAliceSid, kCorpAlice);
  EXPECT_FALSE(c.Equals(&d));

  AddNamed(a, kAllow, kRead, kCorpBobSid, kCorpBob,
           OBJECT_INHERIT_ACE); // equal: flags other than inherited
  AddNamed(a, kAllow, kRead, kCorpBobSid, kCorpBob, INHERITED_ACE); // differs: inherited
  // The list now holds an allow, a deny, the allow with OBJECT_INHERIT_ACE and the inherited
  // allow. The third repeats the first and goes; the earlier one is kept, so a[0] still has no
  // flags and the inherited entry moves up to index 2.
  a.RemoveDuplicates();
  EXPECT_EQ(a.Count(), 3u);
  EXPECT_EQ(a[0].Inheritance(), 0u);
  EXPECT_EQ(a[2].Inheritance(), INHERITED_ACE);

  TAccessControlList list;
  // TUserPermission works on the caller's list: each setter stores its mask there as an element
  // for this SID, one for allow and one for deny.
  TUserPermission user(list, kCorpBobSid);
  user.SetAllowedPermissions(kRead);
  user.SetDeniedPermissions(kRead | kWrite);
  EXPECT_EQ(user.AllowedPermissions(), kRead);
  // Allowed rights win whichever setter runs last. Denying read and write while read is allowed
  // keeps just the write bits outside kRead, and allowing both afterwards empties the deny.
  EXPECT_EQ(user.DeniedPermissions(), kWrite & ~kRead);
  user.SetAllowedPermissions(kRead | kWrite);
  EXPECT_EQ(user.DeniedPermissions(), 0u);
  // The deny element stays in the list with a zero mask and is not removed, so the count is two.
  EXPECT_EQ(list.Count(), 2u);
}

TEST(SecurityAccessControlList, EmptiedListIsWrittenAsPresentEmptyDacl) {
  TMemorySecurity object;
  object.Stored.OwnerSid = "S-1-22-1-1000";
  object.Stored.Dacl = {{ACCESS_ALLOWED_ACE_TYPE, 0, kRead, "S-1-1-0"},
                        {ACCESS_DENIED_ACE_TYPE, 0, kWrite, "S-1-22-1-1000"}};
  EXPECT_EQ(object.AccessControlList().Count(), 2u);
  // The first AccessControlList call read the descriptor; later calls return the same list, so
  // Clear edits the list that ApplyAccessControlList writes.
  object.AccessControlList().Clear();
  object.ApplyAccessControlList();
  // Present and empty must be written together: a descriptor with no DACL at all would mean full
  // access for everyone, the opposite of an emptied list.
  EXPECT_TRUE(object.Stored.DaclPresent);
  EXPECT_TRUE(object.Stored.Dacl.empty());
  EXPECT_TRUE(object.AccessControlList().Present());

  // A list holding a no-effective-access element is refused before writing.
  object.AccessControlList().Add(TAccessElementType::aetNoEffectiveAccess, kRead,
                                 TSIDEx(TSid::Everyone()), 0);
  EXPECT_THROW(object.ApplyAccessControlList(), EInvalidArgumentValue);
  // Still the one write from the emptied list, so the refused apply did not store a partial
  // descriptor.
  EXPECT_EQ(object.Writes, 1);

  // Entries of other types are written back as they were read.
  TMemorySecurity other;
  // Type 2 is neither allow nor deny, so the list does not show it (Count is 1). It has to survive
  // the round trip all the same, with its flags, rights and position unchanged.
  TAceRecord audit{2, 0x40, kRead, "S-1-1-0"};
  other.Stored.Dacl = {{ACCESS_ALLOWED_ACE_TYPE, 0, kRead, "S-1-1-0"}, audit};
  EXPECT_EQ(other.AccessControlList().Count(), 1u);
  other.ApplyAccessControlList();
  ASSERT_EQ(other.Stored.Dacl.size(), 2u);
  EXPECT_EQ(other.Stored.Dacl[1], audit);
}

TEST(SecurityAccessControlList, RemoteSystemNameForgetsWhatWasRead) {
  TMemorySecurity object;
  object.Stored.OwnerSid = "S-1-22-1-0";
  ASSERT_NE(object.OwnerSID(), nullptr);
  EXPECT_EQ(*object.OwnerSID(), TSid::ForUser(0));
  EXPECT_EQ(object.GetOwner(), "root");
  // Changes the storage behind the object's back. The owner read earlier is still returned, which
  // shows that the object keeps its first read.
  object.Stored.OwnerSid.clear();
  ASSERT_NE(object.OwnerSID(), nullptr); // kept
  EXPECT_EQ(object.OwnerSID()->ToString(), "S-1-22-1-0");
  // Setting a system name reduces a UNC path to its server part and drops the kept data. The next
  // GetOwner reads again and finds the emptied owner text.
  object.SetRemoteSystemName("\\\\server\\share\\folder");
  EXPECT_EQ(object.RemoteSystemName(), "server");
  EXPECT_EQ(object.GetOwner(), "No information");
  object.SetRemoteSystemName("plain");
  EXPECT_EQ(object.RemoteSystemName(), "plain");
}

// --- Files ------------------------------------------------------------------------

class SecurityAccessControlFiles : public ::testing::Test {
protected:
  // Other accounts must be able to pass through the temporary folder, or the access checks with
  // test accounts would fail there and not at the file under test.
  void SetUp() override { ASSERT_EQ(::chmod(fTemp.Path().c_str(), 0755), 0); }
  // Sets the mode with chmod after writing, since the mode a file gets at creation depends on the
  // umask. The name may include a folder, which must exist already.
  std::string NewFile(const char* pName, mode_t pMode) {
    std::string path = fTemp / pName;
    fstest::WriteFile(path, "data");
    EXPECT_EQ(::chmod(path.c_str(), pMode), 0);
    return path;
  }
  std::string Me() { return UserNameOfUid(::geteuid()); }
  fstest::TTempDir fTemp;
};

TEST_F(SecurityAccessControlFiles, PermissionTextsOfRealFiles) {
  std::string file = NewFile("file", 0640);
  // A file can take its group from a set-group-ID parent folder, so the group is set explicitly
  // before the text is compared.
  ASSERT_EQ(::chown(file.c_str(), ::geteuid(), ::getegid()), 0);
  std::string group = fstest::RunCommand("stat -c %G " + fstest::ShellQuote(file));
  // An account's private group often has the account's own name, and then the text marks the
  // group. The order also depends on the names, so the expectation is built for both orders.
  std::string groupName = group == Me() ? group + " (group)" : group;
  EXPECT_EQ(TFileSecurity::GetPermissions(file, TAclInheritance::aiAll),
            CompareText(Me(), groupName) < 0 ? Me() + ": +r+w | " + groupName + ": +r"
                                             : groupName + ": +r | " + Me() + ": +r+w");
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  EXPECT_EQ(TFileSecurity::GetPermissions(file, TAclInheritance::aiAll), "Everyone: -r-w-x");
  // POSIX checks a member of the file's group against the group bits alone and never goes on to
  // the others. The list must therefore carry a deny for the group, or "Everyone: +r" would seem
  // to let its members read.
  ASSERT_EQ(::chmod(file.c_str(), 0604), 0);
  std::string text = TFileSecurity::GetPermissions(file, TAclInheritance::aiAll, "; ");
  EXPECT_NE(text.find(groupName + ": -r"), std::string::npos) << text; // the group may not read
  EXPECT_NE(text.find("Everyone: +r"), std::string::npos) << text;
  // No raise for a missing file: the error's text.
  EXPECT_NE(
      TFileSecurity::GetPermissions(fTemp / "missing", TAclInheritance::aiAll).find("No such file"),
      std::string::npos);
  // Constructing the object for a missing path does not raise; the error comes when the list is
  // first read.
  TFileSecurity missing(fTemp / "missing");
  EXPECT_THROW(missing.AccessControlList(), EOSError);
}

TEST_F(SecurityAccessControlFiles, ListWrittenBackUnchangedKeepsTheAcl) {
  std::string folder = fTemp / "folder";
  fstest::MakeDir(folder, 0750);
  std::vector<TPosixAclEntry> acl, def;
  // User 4242 has rwx under a mask of r-x, so the write bit is stored but has no effect. The
  // default ACL differs from the access ACL so that a mix-up of the two would show.
  ASSERT_TRUE(PosixAclFromText("u::rwx,u:4242:rwx,g::r-x,g:4343:r--,m::r-x,o::---", acl));
  ASSERT_TRUE(PosixAclFromText("u::rwx,u:4242:r--,g::---,m::r--,o::---", def));
  ASSERT_FALSE(WritePosixAccessAcl(folder, acl).Failed());
  ASSERT_FALSE(WritePosixDefaultAcl(folder, def).Failed());
  std::string accessBefore = RawAclText(folder, false), defaultBefore = RawAclText(folder, true);

  TFileSecurity security(folder);
  EXPECT_TRUE(security.AccessControlList().Present());
  // Writing back an untouched list must keep even the masked write bit, so the raw attribute is
  // compared and not the effective rights.
  security.ApplyAccessControlList();
  EXPECT_EQ(RawAclText(folder, false), accessBefore);
  EXPECT_EQ(RawAclText(folder, true), defaultBefore);

  // Copying it to another folder gives that folder the same ACLs.
  std::string copy = fTemp / "copy";
  fstest::MakeDir(copy, 0777);
  EXPECT_TRUE(TAccessControlList::CopyAccessControlList(folder, copy));
  // (The source's bit hidden under its mask is not part of the list.)
  EXPECT_EQ(RawAclText(copy, false), "u::rwx,u:4242:r-x,g::r-x,g:4343:r--,m::r-x,o::---");
  EXPECT_EQ(RawAclText(copy, true), defaultBefore);
  // A missing source is reported by returning false, and the destination keeps the ACLs it had.
  EXPECT_FALSE(TAccessControlList::CopyAccessControlList(fTemp / "missing", copy));
  EXPECT_EQ(RawAclText(copy, true), defaultBefore);

  // An emptied list: nobody has access, and no default ACL is left.
  TFileSecurity again(copy);
  again.AccessControlList().Clear();
  again.ApplyAccessControlList();
  EXPECT_EQ(StatMode(copy), "0");
  EXPECT_EQ(RawAclText(copy, true), "<none>");
  EXPECT_EQ(TFileSecurity::GetPermissions(copy, TAclInheritance::aiAll), "Everyone: -r-w-x");
  if (acltest::HaveGetfacl())
    EXPECT_EQ(acltest::GetfaclText(copy, false), "user::---,group::---,other::---");
  else
    GTEST_LOG_(INFO) << "getfacl(1) is not installed (Debian package acl): its check is skipped";
}

TEST_F(SecurityAccessControlFiles, MergePermissionsAddsTheSourcesAccounts) {
  std::string destination = NewFile("destination", 0600);
  std::string source = NewFile("source", 0600);
  std::vector<TPosixAclEntry> acl;
  ASSERT_TRUE(PosixAclFromText("u::rw-,u:4242:r--,g::---,m::r--,o::---", acl));
  ASSERT_FALSE(WritePosixAccessAcl(source, acl).Failed());
  // An empty list of sources is refused before anything is written, so the destination still has
  // no ACL attribute.
  EXPECT_THROW(TFileSecurity::MergePermissions(destination, std::vector<std::string>{}),
               EInvalidArgumentValue);
  EXPECT_EQ(RawAclText(destination, false), "<none>");
  // Both files have the same owner bits, so user 4242 is the one addition. A named user needs a
  // mask entry, which is why m::r-- appears as well. Unlike CopyAccessControlList, a missing
  // source raises here.
  TFileSecurity::MergePermissions(destination, source);
  EXPECT_EQ(RawAclText(destination, false), "u::rw-,u:4242:r--,g::---,m::r--,o::---");
  EXPECT_THROW(TFileSecurity::MergePermissions(destination, fTemp / "missing"), EOSError);
}

TEST_F(SecurityAccessControlFiles, GrantedRightsReachARealAccount) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to make test accounts";
  acltest::TTestAccount reader("r"), other("o");
  ASSERT_TRUE(reader.Valid() && other.Valid());
  std::string folder = fTemp / "shared";
  fstest::MakeDir(folder, 0700);
  std::string file = NewFile("shared/file", 0600);
  // The starting point: without this check the later "r--" would not prove that the grant made the
  // difference.
  EXPECT_EQ(acltest::AccessAs(file, reader.Uid(), reader.Gid()), "---");

  EXPECT_THROW(TFileSecurity::SetUserAccessRights(folder, kRead, "no-such-account-nv"), EOSError);
  // Execute on the folder is what lets the account reach a file inside it; read on the file alone
  // would not be enough.
  ASSERT_TRUE(TFileSecurity::SetUserAccessRights(folder, kRead | kExecute, reader.Name()));
  ASSERT_TRUE(TFileSecurity::SetUserAccessRights(file, kRead, reader.Name()));
  // Inheritable in the folder: its default ACL names the account too.
  EXPECT_EQ(RawAclText(folder, false),
            "u::rwx,u:" + std::to_string(reader.Uid()) + ":r-x,g::---,m::r-x,o::---");
  // Its first default ACL keeps the owner's bits for what is created there.
  EXPECT_EQ(RawAclText(folder, true),
            "u::rwx,u:" + std::to_string(reader.Uid()) + ":r-x,g::---,m::r-x,o::---");
  EXPECT_EQ(acltest::AccessAs(folder, reader.Uid(), reader.Gid()), "r-x");
  EXPECT_EQ(acltest::AccessAs(file, reader.Uid(), reader.Gid()), "r--");
  EXPECT_EQ(acltest::AccessAs(file, other.Uid(), other.Gid()), "---");
  // This text holds only while the test account's name sorts before "root", because entries are
  // ordered by name.
  EXPECT_EQ(TFileSecurity::GetPermissions(file, TAclInheritance::aiAll),
            reader.Name() + ": +r | root: +r+w");

  TFileSecurity::GrantFullAccessPermissions(file, TSid::ForUser(other.Uid()));
  EXPECT_EQ(acltest::AccessAs(file, other.Uid(), other.Gid()),
            "---"); // the folder still keeps them out
  TFileSecurity::GrantFullAccessPermissions(folder, TSid::ForUser(other.Uid()));
  // The full access granted on the file earlier takes effect once the account can enter the
  // folder.
  EXPECT_EQ(acltest::AccessAs(file, other.Uid(), other.Gid()), "rwx");
  EXPECT_EQ(fstest::RunCommand("stat -c %u " + fstest::ShellQuote(file)),
            "0"); // the owner is not changed

  // Changing the owner is an explicit call; a failed one changes nothing.
  TFileSecurity security(file);
  EXPECT_THROW(security.SetOwner("no-such-account-nv"), EOSError);
  security.SetOwner(reader.Name());
  EXPECT_EQ(fstest::RunCommand("stat -c %u " + fstest::ShellQuote(file)),
            std::to_string(reader.Uid()));
  // The object that made the change reports the new owner, and a fresh one confirms it from the
  // file itself. The group is left as it was.
  EXPECT_EQ(security.GetOwner(), reader.Name());
  TFileSecurity fresh(file);
  EXPECT_EQ(fresh.GetOwner(), reader.Name());
  EXPECT_EQ(fresh.GetGroup(), "root");
}

} // namespace
} // namespace norvane
