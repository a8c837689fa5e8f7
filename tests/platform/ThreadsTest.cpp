// The processor count override, thread names and priorities.
#include "platform/Threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>

namespace norvane {
namespace {

// Text that is not wholly a number ("4x", " 4") falls back to System, while a number out of range
// is clamped: "0" gives 1. Both 23-digit strings exceed 64 bits, so overflow has to clamp by sign.
// System is clamped too: 5000 gives the maximum.
TEST(ProcessorCountTest, TheEnvironmentOverrideIsUsedOnlyWhenItIsASaneNumber) {
  struct TCase {
    const char* Env;
    int System;
    int Expected;
  } cases[] = {
      {nullptr, 6, 6},
      {"8", 6, 8},
      {"0", 6, 1},
      {"-3", 6, 1},
      {"100000", 6, MAX_PROCESSOR_COUNT},
      {"99999999999999999999999", 6, MAX_PROCESSOR_COUNT},
      {"-99999999999999999999999", 6, MIN_PROCESSOR_COUNT},
      {"abc", 6, 6},
      {"4x", 6, 6},
      {" 4", 6, 6},
      {"", 6, 6},
      {nullptr, 0, 1},
      {nullptr, 5000, MAX_PROCESSOR_COUNT},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ProcessorCountFrom(c.Env, c.System), c.Expected) << (c.Env ? c.Env : "(unset)");
  EXPECT_GE(ProcessorCount(), MIN_PROCESSOR_COUNT);
  EXPECT_LE(ProcessorCount(), MAX_PROCESSOR_COUNT);
}

// Linux keeps 15 characters of a thread name plus the terminator, and "TWorkerThread i" is exactly
// 15.
TEST(ThreadFactsTest, NamesAreCutToWhatTheKernelKeeps) {
  std::string name;
  std::thread([&] {
    SetCurrentThreadName("TWorkerThread in GlobalThreadPool");
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
    // The join below orders this write before the comparison.
    name = buffer;
  }).join();
  EXPECT_EQ(name, "TWorkerThread i");
}

TEST(ThreadFactsTest, TheLowestPriorityIsAlwaysAllowedAndMapsToItsNiceValue) {
  int nice = 0;
  bool lowered = false;
  // Linux holds the nice value per thread, so a short-lived thread keeps the test runner's own
  // priority unchanged.
  std::thread([&] {
    lowered = SetThreadPriorityOf(CurrentThreadSystemId(), TThreadPriority::tpIdle);
    nice = getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadSystemId()));
  }).join();
  EXPECT_TRUE(lowered);
  EXPECT_EQ(nice, NiceValueOf(TThreadPriority::tpIdle));
  // Id 0 must be refused, since setpriority would take it as the calling thread.
  EXPECT_FALSE(SetThreadPriorityOf(0, TThreadPriority::tpLower));
  EXPECT_EQ(EnumIdentifier(TThreadPriority::tpTimeCritical), "tpTimeCritical");
  EXPECT_EQ(EnumTypeName(TThreadPriority::tpIdle), "TThreadPriority");
}

} // namespace
} // namespace norvane
