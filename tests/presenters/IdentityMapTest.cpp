// The flat map of the item-to-node map against std::unordered_map: random
// adds, replacements and erasures (also of runs that wrap around the table
// and of entries whose node is another one) leave the same contents.
#include "presenters/detail/IdentityMap.h"

#include <gtest/gtest.h>
#include <random>
#include <unordered_map>
#include <vector>

namespace norvane {
namespace {

TEST(IdentityMapTest, AgreesWithAStandardMapThroughRandomChanges) {
  detail::TIdentityMap map;
  std::unordered_map<const void*, TVirtualNode*> reference;
  std::mt19937_64 random(5);
  // Keys from a small range, so runs collide, grow and wrap.
  auto key = [&] { return reinterpret_cast<const void*>((random() % 3000 + 1) * 16); };
  auto node = [&] { return reinterpret_cast<TVirtualNode*>((random() % 7 + 1) * 64); };
  for (int step = 0; step < 200000; ++step) {
    const void* k = key();
    switch (random() % 4) {
    case 0:
    case 1: {
      TVirtualNode* n = node();
      map.Set(k, n);
      reference[k] = n;
      break;
    }
    case 2: {
      const bool erased = map.Erase(k);
      EXPECT_EQ(erased, reference.erase(k) == 1);
      break;
    }
    default: {
      // Erase only when the entry is of this node.
      TVirtualNode* n = node();
      auto found = reference.find(k);
      const bool matches = found != reference.end() && found->second == n;
      EXPECT_EQ(map.Erase(k, n), matches);
      if (matches)
        reference.erase(found);
    }
    }
    if (step % 997 == 0) {
      ASSERT_EQ(map.Count(), reference.size());
      for (uint64_t i = 1; i <= 3000; ++i) {
        const void* probe = reinterpret_cast<const void*>(i * 16);
        auto found = reference.find(probe);
        ASSERT_EQ(map.Find(probe), found == reference.end() ? nullptr : found->second) << i;
      }
    }
  }
  map.Clear();
  EXPECT_EQ(map.Count(), 0u);
  EXPECT_EQ(map.Find(reinterpret_cast<const void*>(16)), nullptr);
}

} // namespace
} // namespace norvane
