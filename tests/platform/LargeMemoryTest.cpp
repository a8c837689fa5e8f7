// Large memory: zeroed where asked also when a mapping given back before is
// reused (its old bytes are still there), a kept mapping split between
// smaller requests without overlap, the containers' allocator across the
// threshold, and allocations from many threads at once.
#include "platform/LargeMemory.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

bool AllBytesAre(const void* pMemory, size_t pBytes, unsigned char pValue) {
  const auto* bytes = static_cast<const unsigned char*>(pMemory);
  for (size_t i = 0; i < pBytes; ++i)
    if (bytes[i] != pValue)
      return false;
  return true;
}

class LargeMemoryTest : public testing::Test {
protected:
  void SetUp() override { ReleaseKeptLargeMemory(); }
  void TearDown() override { ReleaseKeptLargeMemory(); }
  const size_t fHuge = LargeMemoryThreshold();
};

TEST_F(LargeMemoryTest, ZeroedMemoryIsZeroAlsoWhenAWrittenMappingIsReused) {
  for (const size_t bytes : {size_t{100}, fHuge - 1, fHuge, 3 * fHuge + 5}) {
    void* first = AllocateLargeMemory(bytes);
    ASSERT_TRUE(AllBytesAre(first, bytes, 0)) << bytes;
    std::memset(first, 0xAB, bytes);
    FreeLargeMemory(first, bytes);
    void* second = AllocateLargeMemory(bytes);
    EXPECT_TRUE(AllBytesAre(second, bytes, 0)) << bytes;
    FreeLargeMemory(second, bytes);
  }
}

TEST_F(LargeMemoryTest, KeptMappingIsSplitBetweenRequestsThatDoNotOverlap) {
  char* whole = static_cast<char*>(AllocateLargeMemory(3 * fHuge, false));
  FreeLargeMemory(whole, 3 * fHuge);
  ASSERT_EQ(LargeMemoryKeptBytes(), 3 * fHuge);
  auto* a = static_cast<char*>(AllocateLargeMemory(fHuge, false));
  auto* b = static_cast<char*>(AllocateLargeMemory(2 * fHuge - 10, false));
  EXPECT_EQ(LargeMemoryKeptBytes(), 0u);
  EXPECT_TRUE(a + fHuge <= b || b + 2 * fHuge <= a);
  std::memset(a, 1, fHuge);
  std::memset(b, 2, 2 * fHuge - 10);
  EXPECT_TRUE(AllBytesAre(a, fHuge, 1));
  EXPECT_TRUE(AllBytesAre(b, 2 * fHuge - 10, 2));
  // A request larger than anything kept maps anew and leaves the kept alone.
  FreeLargeMemory(a, fHuge);
  auto* c = static_cast<char*>(AllocateLargeMemory(2 * fHuge, false));
  EXPECT_EQ(LargeMemoryKeptBytes(), fHuge);
  FreeLargeMemory(b, 2 * fHuge - 10);
  FreeLargeMemory(c, 2 * fHuge);
  EXPECT_EQ(LargeMemoryKeptBytes(), 5 * fHuge);
  ReleaseKeptLargeMemory();
  EXPECT_EQ(LargeMemoryKeptBytes(), 0u);
}

TEST_F(LargeMemoryTest, VectorKeepsItsValuesWhileGrowingPastTheThreshold) {
  std::vector<uint64_t, TLargeAllocator<uint64_t>> values;
  const size_t count = 3 * fHuge / sizeof(uint64_t);
  for (uint64_t i = 0; i < count; ++i)
    values.push_back(i * 7);
  bool same = true;
  for (uint64_t i = 0; i < count; ++i)
    same = same && values[i] == i * 7;
  EXPECT_TRUE(same);
  values = {};
  TLargeArray<uint32_t> array(fHuge);
  array[fHuge - 1] = 5;
  TLargeArray<uint32_t> moved(std::move(array));
  EXPECT_EQ(moved[fHuge - 1], 5u);
  EXPECT_EQ(moved.Size(), fHuge);
  EXPECT_EQ(array.Data(), nullptr);
}

TEST_F(LargeMemoryTest, ThreadsAllocatingAtOnceGetMemoryOfTheirOwn) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        const size_t bytes = fHuge * (1 + (round + t) % 3);
        auto* memory = static_cast<unsigned char*>(AllocateLargeMemory(bytes));
        if (!AllBytesAre(memory, bytes, 0))
          ++wrong[t];
        std::memset(memory, t + 1, bytes);
        if (!AllBytesAre(memory, bytes, static_cast<unsigned char>(t + 1)))
          ++wrong[t];
        FreeLargeMemory(memory, bytes);
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

/// Pages of pBytes at pMemory (page-aligned) that are resident.
size_t ResidentPages(void* pMemory, size_t pBytes) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((pBytes + page - 1) / page);
  if (::mincore(pMemory, pBytes, resident.data()) != 0)
    return 0;
  size_t count = 0;
  for (const unsigned char flags : resident)
    count += flags & 1;
  return count;
}

TEST_F(LargeMemoryTest, BackgroundPopulateMakesPagesPresentAndKeepsTheirBytes) {
  const size_t bytes = 2 * fHuge;
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  auto* memory = static_cast<unsigned char*>(AllocateLargeMemory(bytes));
  // Fresh memory: nothing resident yet but the page written here.
  std::memset(memory, 0x5A, page);
  ASSERT_LT(ResidentPages(memory, bytes), bytes / page);
  {
    TBackgroundPopulate populate;
    // Not page-aligned at either end: the whole pages inside are done.
    ASSERT_TRUE(populate.Start(memory + 10, bytes - 20));
    populate.Wait();
    EXPECT_GE(ResidentPages(memory, bytes), bytes / page - 2);
    EXPECT_TRUE(AllBytesAre(memory, page, 0x5A));
    EXPECT_TRUE(AllBytesAre(memory + page, bytes - page, 0));
    // Idle again: a second run starts; the destructor waits for it.
    EXPECT_TRUE(populate.Start(memory, bytes));
    EXPECT_FALSE(populate.Start(nullptr, 0));
  }
  FreeLargeMemory(memory, bytes);
}

TEST_F(LargeMemoryTest, BackgroundPopulateKeepsWhatTheOwnerWritesBeforeAndMeanwhile) {
  const size_t bytes = 4 * fHuge;
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t pages = bytes / page;
  struct TCase {
    const char* Name;
    bool WrittenBefore; // else written while the pages are made present
  };
  for (const TCase& test : {TCase{"before", true}, TCase{"meanwhile", false}}) {
    SCOPED_TRACE(test.Name);
    auto* memory = static_cast<unsigned char*>(AllocateLargeMemory(bytes, false));
    // The first byte of each page is what a populate touches.
    const auto mark = [&](size_t pPage) {
      return static_cast<unsigned char>(1 + pPage % 251);
    };
    const auto write = [&] {
      for (size_t i = 0; i < pages; ++i)
        memory[i * page] = mark(i);
    };
    TBackgroundPopulate populate;
    if (test.WrittenBefore)
      write();
    ASSERT_TRUE(populate.Start(memory, bytes));
    if (!test.WrittenBefore)
      write();
    populate.Wait();
    size_t wrong = 0;
    for (size_t i = 0; i < pages; ++i)
      wrong += memory[i * page] != mark(i);
    EXPECT_EQ(wrong, 0u);
    FreeLargeMemory(memory, bytes);
  }
}

} // namespace
} // namespace norvane
