// The processor load from /proc/stat text and between two samples.
#include "platform/ProcessorLoad.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

TEST(ProcessorLoadTest, ParsesTheAllProcessorsLine) {
  struct TCase {
    const char* Text;
    bool Valid;
    uint64_t Idle;
    uint64_t Total;
  } cases[] = {
      {"cpu  10 2 8 70 10 0 0 0 0 0\ncpu0 5 1 4 35 5 0 0 0 0 0\n", true, 80, 100},
      {"intr 1 2\ncpu  1 0 1 2\n", true, 2, 4}, // Older kernels: four fields.
      {"cpu0 1 2 3 4\n", false, 0, 0},          // Only a per-processor line.
      {"cpu  1 2\n", false, 0, 0},              // Too few fields.
      {"cpu  1 x 3 4\n", false, 0, 0},          // Not a number.
      {"", false, 0, 0},
  };
  for (const TCase& c : cases) {
    std::optional<TProcessorTimes> times = ParseProcessorTimes(c.Text);
    ASSERT_EQ(times.has_value(), c.Valid) << c.Text;
    if (c.Valid) {
      EXPECT_EQ(times->Idle, c.Idle) << c.Text;
      EXPECT_EQ(times->Total, c.Total) << c.Text;
    }
  }
}

TEST(ProcessorLoadTest, LoadBetweenSamplesIsTheBusyShareInPercent) {
  struct TCase {
    TProcessorTimes Before, After;
    int Load;
  } cases[] = {
      {{100, 200}, {150, 300}, 50},  {{100, 200}, {200, 300}, 0},   {{100, 200}, {100, 300}, 100},
      {{100, 200}, {100, 200}, 100}, // No time passed: the safe answer.
      {{0, 0}, {1, 3}, 67},          {{500, 600}, {400, 700}, 100}, // Idle going backwards counts
                                                                    // as busy.
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ProcessorLoadBetween(c.Before, c.After), c.Load);
}

TEST(ProcessorLoadTest, TheSystemLoadIsReadableAndAPercentage) {
  ASSERT_TRUE(ReadProcessorTimes().has_value());
  int load = SystemProcessorLoad();
  EXPECT_GE(load, 0);
  EXPECT_LE(load, 100);
}

} // namespace
} // namespace norvane
