// The per-folder hash table of the index tables against std::unordered_map:
// inserts, finds and erases in runs of colliding keys, where erasing by
// shifting back is easiest to get wrong.
#include "ntfs/detail/FlatRecordMap.h"

#include <gtest/gtest.h>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

namespace norvane {
namespace {

using detail::TFlatRecordMap;

/// Every key of pReference is found with its value, nothing else is there,
/// and iteration visits each entry once.
void ExpectSame(const TFlatRecordMap<std::vector<int64_t>>& pMap,
                const std::unordered_map<int64_t, std::vector<int64_t>>& pReference) {
  ASSERT_EQ(pMap.size(), pReference.size());
  for (const auto& [key, value] : pReference) {
    const auto found = pMap.find(key);
    ASSERT_NE(found, pMap.end()) << key;
    EXPECT_EQ(found->second, value) << key;
  }
  std::map<int64_t, std::vector<int64_t>> visited;
  for (const auto& [key, value] : pMap)
    EXPECT_TRUE(visited.emplace(key, value).second) << "visited twice: " << key;
  EXPECT_EQ(visited.size(), pReference.size());
}

TEST(FlatRecordMap, AgreesWithAnUnorderedMapThroughInsertsAndErases) {
  struct TCase {
    const char* What;
    int64_t KeyRange; // keys drawn from Offset + [-KeyRange/2, KeyRange/2) * Stride
    int64_t Stride;
    int64_t Offset = 0;
  };
  // Few distinct keys make long probe runs that erases cut into; a stride
  // of a power of two and negative keys are what record numbers and callers
  // may also give. Keys from 0 to 2^32 − 2 are kept in 32 bits, the others
  // in a table of their own: keys on both sides of each edge meet.
  const TCase cases[] = {{"dense keys, many collisions", 64, 1},
                         {"many keys", 1 << 20, 1},
                         {"power-of-two stride", 512, 4096},
                         {"negative and extreme keys", 1000, (int64_t{1} << 52) + 1},
                         {"keys around 2^32", 64, 1, int64_t{UINT32_MAX}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::mt19937_64 random(20261216);
    TFlatRecordMap<std::vector<int64_t>> map;
    std::unordered_map<int64_t, std::vector<int64_t>> reference;
    for (int step = 0; step < 20000; ++step) {
      const int64_t key =
          c.Offset +
          (static_cast<int64_t>(random() % static_cast<uint64_t>(c.KeyRange)) - c.KeyRange / 2) *
              c.Stride;
      switch (random() % 3) {
      case 0:
      case 1: {
        const auto [position, inserted] = map.try_emplace(key);
        EXPECT_EQ(inserted, !reference.contains(key));
        position->second.push_back(step);
        reference[key].push_back(step);
        break;
      }
      default:
        EXPECT_EQ(map.erase(key), reference.erase(key) == 1);
      }
      if (step % 997 == 0)
        ExpectSame(map, reference);
    }
    ExpectSame(map, reference);
    // Erasing everything through iterators leaves nothing behind.
    for (auto position = map.begin(); position != map.end(); position = map.begin())
      map.erase(position);
    EXPECT_EQ(map.find(0), map.end());
    EXPECT_EQ(map.begin(), map.end());
  }
}

TEST(FlatRecordMap, ReservedRoomHoldsTheExpectedCountWithoutGrowing) {
  TFlatRecordMap<int64_t> map(1000);
  const size_t slots = map.bucket_count();
  EXPECT_GE(slots, 1000u);
  for (int64_t key = 0; key < 1000; ++key)
    map[key] = key * 2;
  EXPECT_EQ(map.bucket_count(), slots);
  for (int64_t key = 0; key < 1000; ++key)
    EXPECT_EQ(map.find(key)->second, key * 2);
  TFlatRecordMap<int64_t> moved(std::move(map));
  EXPECT_EQ(moved.size(), 1000u);
  EXPECT_TRUE(map.empty());
  EXPECT_FALSE(map.contains(1));
}

} // namespace
} // namespace norvane
