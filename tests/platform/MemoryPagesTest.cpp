// Prefaulting pages: every page a range touches is present afterwards (as
// mincore sees it), the pages around it are not, and what they held stays.
#include "platform/MemoryPages.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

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

} // namespace
} // namespace norvane
