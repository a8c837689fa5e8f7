// Prefaulting pages: every page a range touches is present afterwards (as
// mincore sees it), the pages around it are not, and what they held stays.
// The heap's growth steps: as /proc/self/maps shows a new heap's writable
// room.
#include "platform/MemoryPages.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NORVANE_OWN_ALLOCATOR 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define NORVANE_OWN_ALLOCATOR 1
#endif

namespace norvane {
namespace {

TEST(MemoryPages, PrefaultMakesThePagesOfTheRangePresentAndKeepsTheirBytes) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  constexpr size_t cPages = 64;
  void* mapping =
      ::mmap(nullptr, cPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto* bytes = static_cast<uint8_t*>(mapping);
  bytes[3 * page + 7] = 0x5A; // a page already written keeps its byte
  auto present = [&] {
    std::vector<unsigned char> residency(cPages);
    EXPECT_EQ(::mincore(mapping, cPages * page, residency.data()), 0);
    std::vector<bool> pages(cPages);
    for (size_t i = 0; i < cPages; ++i)
      pages[i] = (residency[i] & 1) != 0;
    return pages;
  };
  ASSERT_FALSE(present()[10]) << "a fresh page is not present before it is written";

  // From inside page 2 to inside page 40.
  PrefaultMemory(bytes + 2 * page + 100, 38 * page);
  const std::vector<bool> after = present();
  for (size_t i = 2; i <= 40; ++i)
    EXPECT_TRUE(after[i]) << "page " << i;
  for (size_t i = 41; i < cPages; ++i)
    EXPECT_FALSE(after[i]) << "page " << i << " lies past the range";
  EXPECT_EQ(bytes[3 * page + 7], 0x5A);
  EXPECT_EQ(bytes[20 * page], 0);

  // Nothing to do for an empty range or none.
  PrefaultMemory(bytes + 50 * page, 0);
  PrefaultMemory(nullptr, page);
  EXPECT_FALSE(present()[50]);
  ::munmap(mapping, cPages * page);
}

#ifndef NORVANE_OWN_ALLOCATOR
constexpr const char* cHeapChildVariable = "NORVANE_HEAP_STEP_CHILD";

/// The bytes that the heap holding a fresh thread's first block can be
/// written, as /proc/self/maps tells them; 0 when it cannot be told.
size_t FirstHeapRoomOfAFreshThread() {
  void* block = nullptr;
  std::thread([&] { block = std::malloc(16 * 1024); }).join();
  size_t room = 0;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    uintptr_t from = 0, to = 0;
    char permissions[5] = {};
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %4s", &from, &to, permissions) == 3 &&
        reinterpret_cast<uintptr_t>(block) >= from && reinterpret_cast<uintptr_t>(block) < to &&
        std::string_view(permissions).starts_with("rw"))
      room = to - from;
  }
  std::free(block);
  return room;
}

/// FirstHeapRoomOfAFreshThread in a new run of this program (no heap of an
/// earlier thread to take over), with pStep as THeapGrowthSteps when not 0.
size_t FirstHeapRoomInAFreshProcess(size_t pStep) {
  const std::string command =
      std::string(cHeapChildVariable) + "=" + std::to_string(pStep) +
      " /proc/" + std::to_string(::getpid()) +
      "/exe --gtest_filter=MemoryPages.AFreshThreadsHeapIsMadeWritableInTheStepSetAndInASmallOneWithout";
  std::FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr)
    return 0;
  size_t room = 0;
  char line[512];
  while (std::fgets(line, sizeof line, child) != nullptr)
    if (unsigned long long value = 0; std::sscanf(line, "heap room %llu", &value) == 1)
      room = static_cast<size_t>(value);
  ::pclose(child);
  return room;
}
#endif

TEST(MemoryPages, AFreshThreadsHeapIsMadeWritableInTheStepSetAndInASmallOneWithout) {
#ifdef NORVANE_OWN_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator has no such heaps";
#else
  if (const char* step = std::getenv(cHeapChildVariable)) {
    std::optional<THeapGrowthSteps> steps;
    if (const size_t bytes = std::strtoull(step, nullptr, 10); bytes != 0)
      steps.emplace(bytes);
    std::printf("heap room %zu\n", FirstHeapRoomOfAFreshThread());
    return;
  }
  if (const char* tunables = std::getenv("GLIBC_TUNABLES"); tunables && *tunables)
    GTEST_SKIP() << "GLIBC_TUNABLES sets the allocator";
  constexpr size_t cStep = 16 << 20;
  const size_t with = FirstHeapRoomInAFreshProcess(cStep);
  const size_t without = FirstHeapRoomInAFreshProcess(0);
  ASSERT_GT(with, 0u);
  ASSERT_GT(without, 0u);
  EXPECT_GE(with, cStep);
  EXPECT_LT(without, cStep / 8);
#endif
}

} // namespace
} // namespace norvane
