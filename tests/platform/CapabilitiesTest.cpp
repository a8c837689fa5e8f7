// Raising and lowering capabilities on the calling thread, and the refusal
// when a capability is not permitted.
#include "platform/Capabilities.h"

#include "platform/ErrorCodes.h"
#include "tests/platform/AccountsTestSupport.h"

#include <gtest/gtest.h>
#include <thread>

namespace norvane {
namespace {

// Checks enabling, disabling, saving and dropping capabilities, with each change made on a
// short-lived thread or in a forked child so that the test runner keeps its own set. Linux holds
// capabilities per thread and a new thread starts with its creator's, which is why the main thread
// can serve as the unchanged reference. The fixture skips its tests where cap_dac_read_search is
// not permitted; the test of invalid values needs no privilege and does without it.
class CapabilitiesTest : public ::testing::Test {
protected:
  void SetUp() override {
    bool permitted = false, effective = false;
    ASSERT_EQ(QueryCapability(TCapability::capDacReadSearch, permitted, effective), ERROR_SUCCESS);
    if (!permitted)
      GTEST_SKIP() << "Skipped: the process does not hold cap_dac_read_search";
  }
  static bool Effective(TCapability pCapability) {
    bool permitted = false, effective = false;
    // EXPECT rather than ASSERT, since ASSERT can only return from a void function.
    EXPECT_EQ(QueryCapability(pCapability, permitted, effective), ERROR_SUCCESS);
    return effective;
  }
};

TEST_F(CapabilitiesTest, EnableAndDisableChangeOnlyTheCallingThread) {
  std::thread([] {
    ASSERT_EQ(DisableCapability(TCapability::capDacReadSearch), ERROR_SUCCESS);
    EXPECT_FALSE(Effective(TCapability::capDacReadSearch));
    ASSERT_EQ(EnableCapability(TCapability::capDacReadSearch), ERROR_SUCCESS);
    EXPECT_TRUE(Effective(TCapability::capDacReadSearch));
  }).join();
  EXPECT_TRUE(Effective(TCapability::capDacReadSearch));
  // The first thread switched the capability back on, which would hide a process-wide change. This
  // one ends with it off, so the check after it can tell.
  std::thread([] {
    ASSERT_EQ(DisableCapability(TCapability::capDacReadSearch), ERROR_SUCCESS);
  }).join();
  EXPECT_TRUE(Effective(TCapability::capDacReadSearch)) << "another thread's change stays there";
}

TEST_F(CapabilitiesTest, SavedStateComesBack) {
  std::thread([] {
    // Has to be constructed before the capability is disabled, as it records the state found at
    // that moment.
    TThreadCapabilityState saved;
    ASSERT_TRUE(saved.Saved());
    ASSERT_EQ(DisableCapability(TCapability::capChown), ERROR_SUCCESS);
    EXPECT_FALSE(Effective(TCapability::capChown));
    EXPECT_EQ(saved.Restore(), ERROR_SUCCESS);
    EXPECT_TRUE(Effective(TCapability::capChown));
    // A second restore has nothing left to change and must still succeed.
    EXPECT_EQ(saved.Restore(), ERROR_SUCCESS);
  }).join();
}

TEST_F(CapabilitiesTest, DroppedCapabilityCannotBeEnabled) {
  int result = test::RunInChild([] {
    if (DropCapability(TCapability::capDacReadSearch) != ERROR_SUCCESS)
      return 10;
    // Both start as true, so a query that wrote nothing would be caught here.
    bool permitted = true, effective = true;
    if (QueryCapability(TCapability::capDacReadSearch, permitted, effective) != ERROR_SUCCESS ||
        permitted || effective)
      return 11;
    if (EnableCapability(TCapability::capDacReadSearch) != ERROR_NOT_ALL_ASSIGNED)
      return 12;
    // The others are untouched.
    if (EnableCapability(TCapability::capChown) != ERROR_SUCCESS)
      return 13;
    return 0;
  });
  EXPECT_EQ(result, 0);
}

TEST(Capabilities, ValueOutsideTheEnumerationIsRefused) {
  auto bad = static_cast<TCapability>(200);
  bool permitted = true, effective = true;
  EXPECT_EQ(EnableCapability(bad), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DisableCapability(bad), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(QueryCapability(bad, permitted, effective), ERROR_INVALID_PARAMETER);
  // The flags went in as true: a refused query must clear them, not leave them as they were.
  EXPECT_FALSE(permitted || effective);
  EXPECT_TRUE(EnumIdentifier(bad).empty());
  EXPECT_EQ(CapabilitySystemName(TCapability::capDacReadSearch), "cap_dac_read_search");
}

} // namespace
} // namespace norvane
