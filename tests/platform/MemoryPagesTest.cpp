// Prefaulting pages: every page a range touches is present afterwards (as
// mincore sees it), the pages around it are not, and what they held stays.
// The heap's growth steps: as /proc/self/maps shows a new heap's writable
// room.
#include "platform/MemoryPages.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The address and thread sanitizers bring allocators of their own.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NORVANE_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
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

/// The figure that the test pTest prints ("heap figure N") when run anew
/// as a child (a new run of this program: no heap of an earlier thread to
/// take over) with cHeapChildVariable set to pValue; 0 when it prints none.
size_t HeapFigureOfAFreshProcess(const char* pTest, size_t pValue) {
  const std::string command = std::string(cHeapChildVariable) + "=" + std::to_string(pValue) +
                              " /proc/" + std::to_string(::getpid()) +
                              "/exe --gtest_filter=MemoryPages." + pTest;
  std::FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr)
    return 0;
  size_t figure = 0;
  char line[512];
  while (std::fgets(line, sizeof line, child) != nullptr)
    if (unsigned long long value = 0; std::sscanf(line, "heap figure %llu", &value) == 1)
      figure = static_cast<size_t>(value);
  ::pclose(child);
  return figure;
}

/// The process's resident bytes (VmRSS); 0 when unknown.
size_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (unsigned long long kilobytes = 0; std::sscanf(line.c_str(), "VmRSS: %llu kB", &kilobytes) == 1)
      return static_cast<size_t>(kilobytes) * 1024;
  return 0;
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
    std::printf("heap figure %zu\n", FirstHeapRoomOfAFreshThread());
    return;
  }
  if (const char* tunables = std::getenv("GLIBC_TUNABLES"); tunables && *tunables)
    GTEST_SKIP() << "GLIBC_TUNABLES sets the allocator";
  constexpr size_t cStep = 16 << 20;
  constexpr const char* cTest = "AFreshThreadsHeapIsMadeWritableInTheStepSetAndInASmallOneWithout";
  const size_t with = HeapFigureOfAFreshProcess(cTest, cStep);
  const size_t without = HeapFigureOfAFreshProcess(cTest, 0);
  ASSERT_GT(with, 0u);
  ASSERT_GT(without, 0u);
  EXPECT_GE(with, cStep);
  EXPECT_LT(without, cStep / 8);
#endif
}

TEST(MemoryPages, WhatIsFreedWhileTheStepsLiveGoesBackToTheSystemWhenTheyEnd) {
#ifdef NORVANE_OWN_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator has no such heaps";
#else
  constexpr size_t cBytes = 48 << 20;
  if (std::getenv(cHeapChildVariable)) {
    // The growth of the resident bytes that outlives 48 MB written and
    // freed by a thread while the steps lived (below a block still held,
    // as a fill's freed memory lies below the index it keeps).
    const size_t before = ResidentBytes();
    void* held = nullptr;
    {
      const THeapGrowthSteps steps(size_t{64} << 20);
      std::thread([&] {
        std::vector<void*> blocks;
        for (size_t done = 0; done < cBytes; done += 16 * 1024) {
          blocks.push_back(std::malloc(16 * 1024));
          std::memset(blocks.back(), 1, 16 * 1024);
        }
        held = std::malloc(16 * 1024);
        for (void* block : blocks)
          std::free(block);
      }).join();
    }
    const size_t after = ResidentBytes();
    std::free(held);
    std::printf("heap figure %zu\n", after > before ? after - before + 1 : 1);
    return;
  }
  if (const char* tunables = std::getenv("GLIBC_TUNABLES"); tunables && *tunables)
    GTEST_SKIP() << "GLIBC_TUNABLES sets the allocator";
  const size_t kept =
      HeapFigureOfAFreshProcess("WhatIsFreedWhileTheStepsLiveGoesBackToTheSystemWhenTheyEnd", 1);
  ASSERT_GT(kept, 0u);
  EXPECT_LT(kept, cBytes / 8) << "resident bytes kept after the steps ended";
#endif
}

} // namespace
} // namespace norvane
