// Privileges as capabilities: the name table, enabling on the thread, the
// refusals, the process-wide backup rule and account rights.
#include "foundation/SecurityPrivileges.h"

#include "foundation/SecurityUser.h"
#include "foundation/SysUtils.h"
#include "platform/Capabilities.h"
#include "platform/ErrorCodes.h"
#include "tests/platform/AccountsTestSupport.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace norvane {
namespace {

/// Puts the test hooks and the backup rule back after each test.
class PrivilegeTest : public ::testing::Test {
protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // The hooks and the backup rule are static state of TPrivilege, shared by the whole process, so
  // they are cleared before a test as well as after it. A test then starts the same way whatever
  // ran earlier.
  static void Reset() {
    TPrivilege::SetTickSourceForTesting(nullptr);
    TPrivilege::SetCapabilityEnablerForTesting(nullptr);
    TPrivilege::ResetBackupRuleForTesting();
    TUser::ResetForTesting();
  }
  // A query that fails also gives false, so a false result alone does not prove that the
  // capability was readable and lowered.
  static bool Effective(TCapability pCapability) {
    bool permitted = false, effective = false;
    return QueryCapability(pCapability, permitted, effective) == ERROR_SUCCESS && effective;
  }
  static bool Permitted(TCapability pCapability) {
    bool permitted = false, effective = false;
    return QueryCapability(pCapability, permitted, effective) == ERROR_SUCCESS && permitted;
  }
};

TEST_F(PrivilegeTest, NamesMapToCapabilities) {
  using C = TCapability;
  // The vectors are compared element by element, so the order of the capabilities counts too. The
  // lower-case row checks that letter case in the name is ignored.
  struct {
    const char* Name;
    std::vector<TCapability> Capabilities;
  } cases[] = {{"SeBackupPrivilege", {C::capDacReadSearch}},
               {"sebackupprivilege", {C::capDacReadSearch}},
               {"SeRestorePrivilege", {C::capDacOverride, C::capFowner}},
               {"SeTakeOwnershipPrivilege", {C::capChown}},
               {"SeSecurityPrivilege", {C::capFowner}},
               {"SeDebugPrivilege", {C::capSysPtrace}},
               {"SeShutdownPrivilege", {C::capSysBoot}},
               {"SeImpersonatePrivilege", {C::capSetuid, C::capSetgid}}};
  for (const auto& c : cases) {
    std::vector<TCapability> capabilities;
    ASSERT_TRUE(TPrivilege::CapabilitiesOfPrivilege(c.Name, capabilities)) << c.Name;
    EXPECT_EQ(capabilities, c.Capabilities) << c.Name;
  }
  std::vector<TCapability> none;
  EXPECT_FALSE(TPrivilege::CapabilitiesOfPrivilege("SeNoSuchPrivilege", none));
  EXPECT_FALSE(TPrivilege::GetPrivilege("SeNoSuchPrivilege"));
  EXPECT_FALSE(TPrivilege::GetPrivilege(""));
}

TEST_F(PrivilegeTest, EnablingRaisesTheCapabilityOnTheThread) {
  if (!Permitted(TCapability::capDacReadSearch) || !Permitted(TCapability::capChown))
    GTEST_SKIP() << "Skipped: the process does not hold the file capabilities";
  // Linux keeps capability sets per thread. Lowering them on a short-lived thread leaves the test
  // runner's own thread as it was.
  std::thread([] {
    // Lowering the capability first is what gives the later check its meaning: it can only be
    // effective again because GetPrivilege raised it.
    ASSERT_EQ(DisableCapability(TCapability::capDacReadSearch), ERROR_SUCCESS);
    ASSERT_FALSE(Effective(TCapability::capDacReadSearch));
    EXPECT_TRUE(TPrivilege::GetPrivilege("SeBackupPrivilege"));
    EXPECT_TRUE(Effective(TCapability::capDacReadSearch));
    for (TCapability c :
         {TCapability::capChown, TCapability::capFowner, TCapability::capDacOverride})
      ASSERT_EQ(DisableCapability(c), ERROR_SUCCESS);
    EXPECT_TRUE(TPrivilege::GetFileSystemPrivilege());
    EXPECT_TRUE(Effective(TCapability::capChown));
    EXPECT_TRUE(Effective(TCapability::capFowner));
    EXPECT_TRUE(Effective(TCapability::capDacOverride));
  }).join();
}

TEST_F(PrivilegeTest, PrivilegesNotHeldAreRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "Skipped: needs root to drop capabilities in a child";
  // Dropping a capability cannot be undone, so it happens in a child process. The child reports
  // through its exit value: 0 means that all steps held, and each other number names the step that
  // failed.
  int result = test::RunInChild([] {
    if (DropCapability(TCapability::capDacReadSearch) != ERROR_SUCCESS ||
        DropCapability(TCapability::capChown) != ERROR_SUCCESS)
      return 10;
    if (TPrivilege::GetPrivilege("SeBackupPrivilege"))
      return 11;
    // All three are tried; one missing fails the whole.
    if (TPrivilege::GetFileSystemPrivilege())
      return 12;
    // A false result does not mean that nothing is enabled: capChown is gone, yet the other two
    // capabilities must be effective after the call.
    if (!Effective(TCapability::capFowner) || !Effective(TCapability::capDacOverride))
      return 13;
    // With a token, the outcome is read from the token's own mask. A refused privilege must leave
    // that mask at 0.
    auto token = std::make_shared<TUserToken>("x", 65534, 65534, std::vector<uint32_t>{});
    if (TPrivilege::GetPrivilege("SeBackupPrivilege", token) || token->EnabledCapabilities() != 0)
      return 14;
    // SeSecurityPrivilege maps to capFowner, which was not dropped. The mask must hold exactly one
    // bit, at the position given by the enum value.
    if (!TPrivilege::GetPrivilege("SeSecurityPrivilege", token) ||
        token->EnabledCapabilities() != 1u << static_cast<unsigned>(TCapability::capFowner))
      return 15;
    return 0;
  });
  EXPECT_EQ(result, 0);
}

TEST_F(PrivilegeTest, CapabilitiesThatCannotBeReadAreAFailure) {
  // The hook stands in for the real capability call and refuses each request, so this test needs
  // no root and gives the same result whatever the process holds.
  TPrivilege::SetCapabilityEnablerForTesting([](TCapability) { return ErrorFromErrno(EPERM); });
  EXPECT_FALSE(TPrivilege::GetPrivilege("SeBackupPrivilege"));
  EXPECT_FALSE(TPrivilege::GetDebugPrivilege());
  EXPECT_FALSE(TPrivilege::GetShutDownPrivilege());
  EXPECT_FALSE(TPrivilege::GetFileSystemPrivilege());
  EXPECT_FALSE(TPrivilege::GetPrivilege("SeBackupPrivilege", nullptr));
}

/// A clock the test moves and a capability call that counts.
class BackupRuleTest : public PrivilegeTest {
protected:
  // The base SetUp clears the hooks, so it has to run before they are installed. Both lambdas
  // capture this; the inherited TearDown removes them while the fixture still exists.
  void SetUp() override {
    PrivilegeTest::SetUp();
    TPrivilege::SetTickSourceForTesting([this] { return fNow.load(); });
    TPrivilege::SetCapabilityEnablerForTesting([this](TCapability pCapability) {
      EXPECT_EQ(pCapability, TCapability::capDacReadSearch);
      ++fAttempts;
      return fAnswer.load();
    });
  }
  // These are atomic because the hooks may run on several threads at once.
  std::atomic<uint64_t> fNow{10'000};
  std::atomic<int> fAttempts{0};
  std::atomic<uint32_t> fAnswer{ERROR_SUCCESS};
};

TEST_F(BackupRuleTest, AtMostOneAttemptPer500Milliseconds) {
  EXPECT_TRUE(TPrivilege::GetBackupPrivilege());
  EXPECT_EQ(fAttempts, 1);
  // Only 200 ms have passed since the attempt at 10'000. The refusal must come from the rule
  // itself, without calling the enabler, so the count stays at 1.
  fNow = 10'200;
  EXPECT_FALSE(TPrivilege::GetBackupPrivilege()) << "within 500 ms even after a success";
  fNow = 10'500;
  EXPECT_FALSE(TPrivilege::GetBackupPrivilege()) << "the limit itself is still inside";
  EXPECT_EQ(fAttempts, 1);
  fNow = 10'501;
  // The enabler now fails, so false alone could mean either a refusal by the rule or a failed
  // attempt. The count rising to 2 shows that it was an attempt.
  fAnswer = ERROR_NOT_ALL_ASSIGNED;
  EXPECT_FALSE(TPrivilege::GetBackupPrivilege());
  EXPECT_EQ(fAttempts, 2) << "a new attempt once the time has passed";
  // This is 501 ms after the attempt at 10'501, so the next one is due even if a failed attempt
  // starts a new interval.
  fNow = 11'002;
  fAnswer = ERROR_SUCCESS;
  EXPECT_TRUE(TPrivilege::GetBackupPrivilege());
  EXPECT_EQ(fAttempts, 3);
}

TEST_F(BackupRuleTest, ThreadsAskingAtOnceMakeOneAttempt) {
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::future<bool>> results;
  for (int t = 0; t < 8; ++t)
    results.push_back(std::async(std::launch::async, [start] {
      start.wait();
      return TPrivilege::GetBackupPrivilege();
    }));
  go.set_value();
  int granted = 0;
  for (auto& result : results)
    granted += result.get();
  // The clock stands still, so one thread uses up the interval. The other seven get false although
  // the attempt succeeded.
  EXPECT_EQ(fAttempts, 1);
  EXPECT_EQ(granted, 1);
}

TEST_F(PrivilegeTest, AccountRightsResolveTheAccountFirst) {
  std::string host = TSystem::GetComputerName(TComputerNameFormat::ComputerNameDnsHostname);
  EXPECT_EQ(TPrivilege::AddRemovePrivilege("nvtest-nobody", "", "SeServiceLogonRight", true),
            ERROR_NONE_MAPPED);
  EXPECT_EQ(TPrivilege::AddRemovePrivilege("root", "OTHERDOMAIN", "SeServiceLogonRight", true),
            ERROR_NONE_MAPPED);
  // This system keeps no account rights; a resolved account says so.
  EXPECT_EQ(TPrivilege::AddRemovePrivilege("root", host, "SeServiceLogonRight", true),
            ERROR_NOT_SUPPORTED);
  // A trailing backslash on the domain is tolerated, and removing a right gives the same answer as
  // adding one.
  EXPECT_EQ(TPrivilege::AddRemovePrivilege("root", host + "\\", "SeServiceLogonRight", false),
            ERROR_NOT_SUPPORTED);
  EXPECT_EQ(TPrivilege::AddLogOnAsServicePrivilege("root", ""), ERROR_NOT_SUPPORTED);
}

} // namespace
} // namespace norvane
