// The POSIX account layer against the system's own databases and against
// accounts made for the test.
#include "platform/Accounts.h"

#include "platform/Capabilities.h"
#include "platform/ErrorCodes.h"
#include "tests/platform/AccountsTestSupport.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace norvane {
namespace {

// Checks account lookups by id and by name against root, against accounts that must not exist, and
// against a user and group made for the test, then the file identity a single thread can take on.
// The identity tests use one root-owned file as their probe: it opens before the identity is
// assumed, not while it is held, and again once it is given back. Tests that need accounts skip
// themselves when these cannot be made.
TEST(Accounts, LooksUpRootBothWays) {
  TPosixUser byId, byName;
  ASSERT_EQ(LookupUserById(0, byId), ERROR_SUCCESS);
  EXPECT_EQ(byId.Name, "root");
  ASSERT_EQ(LookupUserByName("root", byName), ERROR_SUCCESS);
  EXPECT_EQ(byName.Uid, 0u);
  TPosixGroup group;
  ASSERT_EQ(LookupGroupById(0, group), ERROR_SUCCESS);
  EXPECT_EQ(group.Name, "root");
}

TEST(Accounts, UnknownAccountsAreNoneMapped) {
  TPosixUser user;
  TPosixGroup group;
  EXPECT_EQ(LookupUserByName("nvtest-no-such-user", user), ERROR_NONE_MAPPED);
  EXPECT_EQ(LookupUserByName("", user), ERROR_NONE_MAPPED);
  // The view holds six bytes, "root", a NUL and "x". A lookup that passed only the pointer to a C
  // call would stop at the NUL and wrongly find root.
  EXPECT_EQ(LookupUserByName(std::string_view("root\0x", 6), user), ERROR_NONE_MAPPED);
  EXPECT_EQ(LookupGroupByName("nvtest-no-such-group", group), ERROR_NONE_MAPPED);
  // Fits an unsigned 32-bit id but exceeds 2147483647, so it would turn negative in a signed int.
  EXPECT_EQ(LookupUserById(4'000'000'000u, user), ERROR_NONE_MAPPED);
  std::vector<uint32_t> ids;
  EXPECT_EQ(GetUserGroupIds("nvtest-no-such-user", ids), ERROR_NONE_MAPPED);
}

TEST(Accounts, TestUserIsFoundWithItsGroups) {
  test::TTestAccounts accounts;
  // The macro skips by returning from the function it stands in, so it belongs in the test body
  // itself. The object above it still removes whatever was made by then.
  NORVANE_CREATE_TEST_ACCOUNTS(accounts);
  TPosixUser user;
  ASSERT_EQ(LookupUserByName(accounts.User(), user), ERROR_SUCCESS);
  EXPECT_EQ(user.Gecos, "Norvane Test,Room 7,,,");
  TPosixUser again;
  ASSERT_EQ(LookupUserById(user.Uid, again), ERROR_SUCCESS);
  EXPECT_EQ(again.Name, accounts.User());

  TPosixGroup group;
  ASSERT_EQ(LookupGroupByName(accounts.Group(), group), ERROR_SUCCESS);
  EXPECT_EQ(group.Members, std::vector<std::string>{accounts.User()});
  std::vector<uint32_t> ids;
  ASSERT_EQ(GetUserGroupIds(accounts.User(), ids), ERROR_SUCCESS);
  ASSERT_FALSE(ids.empty());
  // The primary group has to come first; the test group, joined through usermod, may stand
  // anywhere in the list.
  EXPECT_EQ(ids.front(), user.PrimaryGid);
  EXPECT_NE(std::find(ids.begin(), ids.end(), group.Gid), ids.end());
}

/// A file only root may read, in a folder everybody may enter.
class ThreadFsIdentityTest : public ::testing::Test {
protected:
  // Opens the file anew each time, because permission is checked at open and not on later reads.
  bool CanRead() const { return fSecret.CanOpen(O_RDONLY); }

  test::TOwnerOnlyFile fSecret{"fsid"};
};

TEST_F(ThreadFsIdentityTest, ActsAsTheAccountOnlyOnItsThreadUntilReverted) {
  test::TTestAccounts accounts;
  NORVANE_CREATE_TEST_ACCOUNTS(accounts);
  TPosixUser user;
  ASSERT_EQ(LookupUserByName(accounts.User(), user), ERROR_SUCCESS);
  std::vector<uint32_t> groups;
  ASSERT_EQ(GetUserGroupIds(user.Name, groups), ERROR_SUCCESS);
  // The baseline: without it, the refusal below could have some other cause than the identity.
  ASSERT_TRUE(CanRead());

  // A thread started before the change (one started after inherits the
  // changed identity, as every thread inherits its creator's).
  std::promise<void> assumed;
  // The async policy starts a real thread at once; a deferred call would run inside get() on this
  // thread, under the assumed identity.
  std::future<bool> otherThreadReads = std::async(std::launch::async, [&] {
    assumed.get_future().wait();
    return CanRead();
  });
  TThreadFsIdentity identity;
  ASSERT_EQ(identity.Assume(user.Uid, user.PrimaryGid, groups), ERROR_SUCCESS);
  EXPECT_TRUE(identity.Active());
  EXPECT_FALSE(CanRead()) << "the test account must not read a 0600 file of root";
  EXPECT_EQ(identity.Assume(user.Uid, user.PrimaryGid, groups), ERROR_INVALID_FUNCTION);
  assumed.set_value();
  // Waits for the other thread's answer before Revert, so its read falls while the identity is
  // held here.
  EXPECT_TRUE(otherThreadReads.get()) << "another thread keeps its own identity";

  EXPECT_EQ(identity.Revert(), ERROR_SUCCESS);
  EXPECT_FALSE(identity.Active());
  EXPECT_TRUE(CanRead());
  bool permitted = false, effective = false;
  ASSERT_EQ(QueryCapability(TCapability::capDacOverride, permitted, effective), ERROR_SUCCESS);
  EXPECT_TRUE(effective) << "the file capabilities come back with the identity";
}

TEST_F(ThreadFsIdentityTest, RevertsWhenItGoes) {
  test::TTestAccounts accounts;
  NORVANE_CREATE_TEST_ACCOUNTS(accounts);
  TPosixUser user;
  ASSERT_EQ(LookupUserByName(accounts.User(), user), ERROR_SUCCESS);
  {
    // No Revert call in this scope: the destructor alone has to bring the identity back.
    TThreadFsIdentity identity;
    ASSERT_EQ(identity.Assume(user.Uid, user.PrimaryGid, {user.PrimaryGid}), ERROR_SUCCESS);
    EXPECT_FALSE(CanRead());
  }
  EXPECT_TRUE(CanRead());
}

TEST_F(ThreadFsIdentityTest, WithoutSetuidCapabilityNothingChanges) {
  if (geteuid() != 0)
    GTEST_SKIP() << "Skipped: needs root to drop a capability in a child";
  // A dropped capability cannot be regained, hence the child. Each failing step returns its own
  // code, as gtest failures recorded in the child would be lost with it.
  int result = test::RunInChild([this] {
    if (DropCapability(TCapability::capSetuid) != ERROR_SUCCESS)
      return 10;
    TThreadFsIdentity identity;
    if (identity.Assume(65534, 65534, {65534}) != ERROR_PRIVILEGE_NOT_HELD)
      return 11;
    if (identity.Active() || !CanRead())
      return 12;
    return 0;
  });
  EXPECT_EQ(result, 0);
}

} // namespace
} // namespace norvane
