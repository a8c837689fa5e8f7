// The file-security layer: POSIX ACLs read and written through libacl and
// checked with the kernel's own attribute, stat(1) and getfacl(1); the
// POSIX <-> DACL mapping table by table; real accounts' access after a
// write, checked from a child process that became the account.
#include "platform/FileSecurity.h"

#include "platform/FileSystem.h"
#include "tests/platform/FileSecurityTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace norvane {
namespace {

using acltest::RawAclText;
using acltest::StatMode;

constexpr uid_t kOwner = 1000;
constexpr gid_t kGroup = 100;

/// "A|D <sid tail> <rwx> [i]" per entry, " ; " between: the DACL in a form a
/// reader checks at a glance ("i" marks inherit-only default entries).
std::string Render(const std::vector<TAceRecord>& pDacl) {
  std::string text;
  for (const TAceRecord& ace : pDacl) {
    if (!text.empty())
      text += " ; ";
    text += ace.AceType == ACCESS_ALLOWED_ACE_TYPE ? "A " : "D ";
    std::string sid = ace.Sid;
    if (sid == kSidEveryone)
      sid = "Everyone";
    else if (sid == kSidCreatorOwner)
      sid = "CreatorOwner";
    else if (sid == kSidCreatorGroup)
      sid = "CreatorGroup";
    else if (sid.rfind("S-1-22-", 0) == 0)
      sid = (sid[7] == '1' ? "u" : "g") + sid.substr(9);
    text += sid + " ";
    uint8_t perms = PosixPermsFromMask(ace.Mask);
    text += perms == 0 ? "none"
                       : std::string(perms & 4 ? "r" : "") + (perms & 2 ? "w" : "") +
                             (perms & 1 ? "x" : "");
    if (ace.AceFlags == (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE))
      text += " i";
    else if (ace.AceFlags != 0)
      text += " flags" + std::to_string(ace.AceFlags);
  }
  return text;
}

TPosixFileSecurity Security(const char* pAccess, const char* pDefault = "", bool pFolder = false) {
  TPosixFileSecurity security;
  security.Owner = kOwner;
  security.Group = kGroup;
  security.IsDirectory = pFolder;
  security.Mode = pFolder ? S_IFDIR : S_IFREG;
  EXPECT_TRUE(PosixAclFromText(pAccess, security.Access)) << pAccess;
  if (*pDefault) {
    EXPECT_TRUE(PosixAclFromText(pDefault, security.Default)) << pDefault;
  }
  return security;
}

std::string ShortText(const std::vector<TPosixAclEntry>& pAcl) {
  std::string text;
  for (const TPosixAclEntry& e : pAcl) {
    if (!text.empty())
      text += ',';
    switch (e.Tag) {
    case TPosixAclTag::UserObj:
      text += "u::";
      break;
    case TPosixAclTag::User:
      text += "u:" + std::to_string(e.Id) + ":";
      break;
    case TPosixAclTag::GroupObj:
      text += "g::";
      break;
    case TPosixAclTag::Group:
      text += "g:" + std::to_string(e.Id) + ":";
      break;
    case TPosixAclTag::Mask:
      text += "m::";
      break;
    case TPosixAclTag::Other:
      text += "o::";
      break;
    }
    text += e.Perms & 4 ? 'r' : '-';
    text += e.Perms & 2 ? 'w' : '-';
    text += e.Perms & 1 ? 'x' : '-';
  }
  return text;
}

// --- The mapping -------------------------------------------------------------------

struct TReadCase {
  const char* Access;
  const char* Default;
  bool Folder;
  const char* Dacl;
};

TEST(FileSecurityMapping, PosixAclsReadAsAllowAndDenyEntries) {
  const TReadCase cases[] = {
      // Plain modes: no denies where the owner has at least what others have.
      {"u::rw-,g::r--,o::r--", "", false, "A u1000 rw ; A g100 r ; A Everyone r"},
      {"u::rwx,g::---,o::---", "", false, "A u1000 rwx"},
      // An empty ACL is an empty DACL.
      {"u::---,g::---,o::---", "", false, ""},
      // First match in POSIX: the group is denied what other may do.
      {"u::rw-,g::---,o::r--", "", false, "A u1000 rw ; D g100 r ; A Everyone r"},
      // An owner with fewer rights than the group and other.
      {"u::---,g::r--,o::rw-", "", false, "D u1000 rw ; A g100 r ; D g100 w ; A Everyone rw"},
      // Named entries under a mask show their effective bits; a named entry
      // without rights stays as an entry.
      {"u::rw-,u:1001:rwx,u:1002:---,g::r--,g:200:rw-,m::r-x,o::---", "", false,
       "A u1000 rw ; A u1001 rx ; A u1002 none ; D u1002 r ; A g100 r ; A g200 r"},
      // A folder's default ACL as inherit-only entries of the creator SIDs.
      {"u::rwx,g::r-x,o::r-x", "u::rwx,u:1001:rw-,g::r--,m::rw-,o::---", true,
       "A u1000 rwx ; A g100 rx ; A Everyone rx ; A CreatorOwner rwx i ; A u1001 rw i ; "
       "A CreatorGroup r i ; A Everyone none i"},
      // A default ACL names its three base entries even when they grant nothing.
      {"u::rwx,g::---,o::---", "u::---,g::---,o::---", true,
       "A u1000 rwx ; A CreatorOwner none i ; A CreatorGroup none i ; A Everyone none i"},
  };
  for (const TReadCase& c : cases)
    EXPECT_EQ(Render(DaclFromPosix(Security(c.Access, c.Default, c.Folder))), c.Dacl) << c.Access;
}

TEST(FileSecurityMapping, DaclOfAnAclWritesTheSameAclBack) {
  const TReadCase cases[] = {
      {"u::rw-,g::r--,o::r--", "", false, ""},
      {"u::---,g::r--,o::rw-", "", false, ""},
      {"u::rw-,g::---,o::r--", "", false, ""},
      {"u::---,g::---,o::---", "", false, ""},
      // Bits hidden under the mask and the mask itself survive.
      {"u::rw-,u:1001:rwx,u:1002:---,g::rwx,g:200:rw-,m::r--,o::---", "", false, ""},
      // A named entry for the owner's own uid (never consulted) stays.
      {"u::rw-,u:1000:rwx,g::r--,m::rwx,o::---", "", false, ""},
      {"u::rwx,g::r-x,o::--x", "u::rwx,u:1001:rw-,g::r--,m::rw-,o::---", true, ""},
      {"u::rwx,g::---,o::---", "u::---,g::---,o::---", true, ""},
  };
  for (const TReadCase& c : cases) {
    TPosixFileSecurity current = Security(c.Access, c.Default, c.Folder);
    TPosixFileSecurity written;
    ASSERT_FALSE(PosixFromDacl(DaclFromPosix(current), current, written).Failed()) << c.Access;
    EXPECT_EQ(ShortText(written.Access), ShortText(current.Access)) << c.Access;
    EXPECT_EQ(ShortText(written.Default), ShortText(current.Default)) << c.Default;
  }
}

TEST(FileSecurityMapping, EmptyDaclGivesNobodyAccessAndNoDefaultAcl) {
  TPosixFileSecurity current =
      Security("u::rwx,u:1001:rwx,g::rwx,m::rwx,o::rwx", "u::rwx,g::rwx,o::rwx", true);
  TPosixFileSecurity written;
  ASSERT_FALSE(PosixFromDacl({}, current, written).Failed());
  EXPECT_EQ(ShortText(written.Access), "u::---,g::---,o::---");
  EXPECT_TRUE(written.Default.empty());
}

TEST(FileSecurityMapping, EntriesAddUpLikeWindowsAndInheritableOnesReachTheDefaultAcl) {
  TPosixFileSecurity current = Security("u::rw-,g::r--,o::r--", "", true);
  const std::string owner = UserSidText(kOwner);
  std::vector<TAceRecord> dacl = {
      // Everyone's grant reaches every entry; a deny of the account removes.
      {ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_READ, std::string(kSidEveryone)},
      {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_GENERIC_WRITE, owner},
      {ACCESS_DENIED_ACE_TYPE, 0, FILE_READ_DATA, GroupSidText(kGroup)},
      // For this folder and what is created in it.
      {ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_ALL,
       UserSidText(1001)},
      // Only for what is created in it.
      {ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE, FILE_GENERIC_EXECUTE,
       std::string(kSidCreatorOwner)},
  };
  TPosixFileSecurity written;
  ASSERT_FALSE(PosixFromDacl(dacl, current, written).Failed());
  EXPECT_EQ(ShortText(written.Access), "u::rw-,u:1001:rwx,g::---,m::rwx,o::r--");
  // Group and other of the default ACL are named by no inheritable entry:
  // they come from the access ACL.
  EXPECT_EQ(ShortText(written.Default), "u::--x,u:1001:rwx,g::---,m::rwx,o::r--");
}

TEST(FileSecurityMapping, ForeignSidsAndOtherEntryTypesAreRefused) {
  TPosixFileSecurity current = Security("u::rw-,g::r--,o::r--");
  TPosixFileSecurity written;
  std::vector<TAceRecord> foreign = {
      {ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_READ, "S-1-5-21-1-2-3-1001"}};
  EXPECT_EQ(PosixFromDacl(foreign, current, written).Code, ERROR_NONE_MAPPED);
  // Also where it could not have any effect (inherit-only on a file).
  foreign[0].AceFlags = OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE;
  EXPECT_EQ(PosixFromDacl(foreign, current, written).Code, ERROR_NONE_MAPPED);
  std::vector<TAceRecord> audit = {{2, 0, GENERIC_READ, std::string(kSidEveryone)}};
  EXPECT_EQ(PosixFromDacl(audit, current, written).Code, ERROR_INVALID_PARAMETER);
}

TEST(FileSecurityMapping, SidTextsAndMasks) {
  bool group = false;
  uint32_t id = 0;
  EXPECT_TRUE(ParsePosixSid("S-1-22-1-1000", group, id));
  EXPECT_FALSE(group);
  EXPECT_EQ(id, 1000u);
  EXPECT_TRUE(ParsePosixSid("s-1-22-2-0", group, id));
  EXPECT_TRUE(group);
  EXPECT_EQ(id, 0u);
  for (const char* bad : {"S-1-22-3-5", "S-1-22-1-", "S-1-22-1-4294967295", "S-1-22-1-12a",
                          "S-1-1-0", "S-1-22-1-99999999999", "S-1-22-1--1"})
    EXPECT_FALSE(ParsePosixSid(bad, group, id)) << bad;
  EXPECT_EQ(PosixPermsFromMask(GENERIC_ALL), 7);
  EXPECT_EQ(PosixPermsFromMask(GENERIC_READ | GENERIC_EXECUTE), 5);
  EXPECT_EQ(PosixPermsFromMask(FILE_APPEND_DATA | DELETE_ACCESS | WRITE_DAC), 0);
  EXPECT_EQ(MaskFromPosixPerms(7, false, false),
            FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE);
  EXPECT_EQ(MaskFromPosixPerms(2, true, false), FILE_GENERIC_WRITE | FILE_DELETE_CHILD);
  for (uint8_t perms = 0; perms < 8; ++perms) {
    EXPECT_EQ(PosixPermsFromMask(MaskFromPosixPerms(perms, true, false)), perms);
    EXPECT_EQ(PosixPermsFromMask(MaskFromPosixPerms(perms, false, true)), perms);
  }
}

// --- Real files ---------------------------------------------------------------------

class FileSecurityFiles : public ::testing::Test {
protected:
  fstest::TTempDir fTemp;
};

TEST_F(FileSecurityFiles, ReadsAndWritesAclsAsTheKernelStoresThem) {
  std::string file = fTemp / "file";
  fstest::WriteFile(file, "x");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  TPosixFileSecurity security;
  ASSERT_FALSE(ReadPosixFileSecurity(file, security).Failed());
  EXPECT_EQ(ShortText(security.Access), "u::rw-,g::r--,o::---");
  EXPECT_EQ(RawAclText(file, false), "<none>"); // a plain mode has no attribute

  std::vector<TPosixAclEntry> acl;
  ASSERT_TRUE(PosixAclFromText("u::rw-,u:4242:r-x,g::r--,g:4343:rw-,m::rwx,o::---", acl));
  ASSERT_FALSE(WritePosixAccessAcl(file, acl).Failed());
  EXPECT_EQ(RawAclText(file, false), "u::rw-,u:4242:r-x,g::r--,g:4343:rw-,m::rwx,o::---");
  EXPECT_EQ(StatMode(file), "670"); // the group bits show the mask
  ASSERT_FALSE(ReadPosixFileSecurity(file, security).Failed());
  EXPECT_EQ(ShortText(security.Access), "u::rw-,u:4242:r-x,g::r--,g:4343:rw-,m::rwx,o::---");
  EXPECT_NE(PosixAclToText(acl).find("user:4242:r-x"), std::string::npos);
  if (acltest::HaveGetfacl())
    EXPECT_EQ(acltest::GetfaclText(file, false),
              "user::rw-,user:4242:r-x,group::r--,group:4343:rw-,mask::rwx,other::---");
  else
    GTEST_LOG_(INFO) << "getfacl(1) is not installed (Debian package acl): its check is skipped";

  // Bad lists change nothing.
  std::vector<TPosixAclEntry> noMask;
  ASSERT_TRUE(PosixAclFromText("u::rw-,g::r--,o::---", noMask));
  noMask.push_back({TPosixAclTag::User, 4242, 7});
  EXPECT_EQ(WritePosixAccessAcl(file, noMask).Code, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RawAclText(file, false), "u::rw-,u:4242:r-x,g::r--,g:4343:rw-,m::rwx,o::---");
  EXPECT_EQ(ReadPosixFileSecurity(fTemp / "missing", security).Code, ERROR_FILE_NOT_FOUND);
}

TEST_F(FileSecurityFiles, DaclWriteBackKeepsHiddenBitsAndEmptyDaclLocksEveryoneOut) {
  std::string folder = fTemp / "folder";
  fstest::MakeDir(folder, 0755);
  std::vector<TPosixAclEntry> acl, def;
  ASSERT_TRUE(PosixAclFromText("u::rwx,u:4242:rwx,g::r-x,m::r-x,o::r-x", acl));
  ASSERT_TRUE(PosixAclFromText("u::rwx,g:4343:rwx,g::r-x,m::rwx,o::---", def));
  ASSERT_FALSE(WritePosixAccessAcl(folder, acl).Failed());
  ASSERT_FALSE(WritePosixDefaultAcl(folder, def).Failed());

  TFileSecurityDescriptor descriptor;
  ASSERT_FALSE(GetFileSecurityDescriptor(folder, descriptor).Failed());
  EXPECT_TRUE(descriptor.IsDirectory);
  EXPECT_EQ(descriptor.OwnerSid, UserSidText(::geteuid()));
  ASSERT_FALSE(SetFileDacl(folder, descriptor.Dacl).Failed());
  EXPECT_EQ(RawAclText(folder, false), "u::rwx,u:4242:rwx,g::r-x,m::r-x,o::r-x");
  EXPECT_EQ(RawAclText(folder, true), "u::rwx,g::r-x,g:4343:rwx,m::rwx,o::---");

  ASSERT_FALSE(SetFileDacl(folder, {}).Failed());
  EXPECT_EQ(StatMode(folder), "0");
  EXPECT_EQ(RawAclText(folder, false), "<none>");
  EXPECT_EQ(RawAclText(folder, true), "<none>");
  ASSERT_FALSE(GetFileSecurityDescriptor(folder, descriptor).Failed());
  EXPECT_TRUE(descriptor.Dacl.empty());

  // A foreign SID leaves the folder as it was.
  ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
  EXPECT_EQ(SetFileDacl(folder, {{ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_ALL, "S-1-5-32-544"}}).Code,
            ERROR_NONE_MAPPED);
  EXPECT_EQ(StatMode(folder), "750");
}

TEST_F(FileSecurityFiles, OwnerAndGroupChangeOnlyThroughTheirOwnSids) {
  std::string file = fTemp / "file";
  fstest::WriteFile(file, "x");
  EXPECT_EQ(SetFileOwnerToSid(file, GroupSidText(0)).Code, ERROR_NONE_MAPPED);
  EXPECT_EQ(SetFileGroupToSid(file, UserSidText(0)).Code, ERROR_NONE_MAPPED);
  EXPECT_EQ(SetFileOwnerToSid(file, kSidEveryone).Code, ERROR_NONE_MAPPED);
  if (::geteuid() != 0)
    GTEST_SKIP() << "changing the owner needs root";
  ASSERT_FALSE(SetFileOwnerToSid(file, UserSidText(4242)).Failed());
  ASSERT_FALSE(SetFileGroupToSid(file, GroupSidText(4343)).Failed());
  EXPECT_EQ(fstest::RunCommand("stat -c %u:%g " + fstest::ShellQuote(file)), "4242:4343");
}

TEST_F(FileSecurityFiles, WrittenDaclDecidesWhatRealAccountsMayDo) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to make test accounts";
  acltest::TTestAccount reader("r"), writer("w"), outsider("o");
  acltest::TTestGroup team;
  ASSERT_TRUE(reader.Valid() && writer.Valid() && outsider.Valid() && team.Valid());
  ASSERT_EQ(::chmod(fTemp.Path().c_str(), 0755), 0);
  std::string file = fTemp / "file";
  fstest::WriteFile(file, "x");
  // The group of the file is the team; the writer is a member.
  ASSERT_EQ(::chown(file.c_str(), 0, team.Gid()), 0);
  std::vector<TAceRecord> dacl = {
      {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_GENERIC_READ, UserSidText(reader.Uid())},
      {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_GENERIC_READ | FILE_GENERIC_WRITE,
       GroupSidText(team.Gid())},
      {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_GENERIC_EXECUTE, std::string(kSidEveryone)},
  };
  ASSERT_FALSE(SetFileDacl(file, dacl).Failed());
  EXPECT_EQ(acltest::AccessAs(file, reader.Uid(), reader.Gid()), "r-x");
  EXPECT_EQ(acltest::AccessAs(file, writer.Uid(), writer.Gid(), {team.Gid()}), "rwx");
  EXPECT_EQ(acltest::AccessAs(file, outsider.Uid(), outsider.Gid()), "--x");

  // The empty DACL: nobody but root.
  ASSERT_FALSE(SetFileDacl(file, {}).Failed());
  EXPECT_EQ(acltest::AccessAs(file, reader.Uid(), reader.Gid()), "---");
  EXPECT_EQ(acltest::AccessAs(file, writer.Uid(), writer.Gid(), {team.Gid()}), "---");
}

} // namespace
} // namespace norvane
