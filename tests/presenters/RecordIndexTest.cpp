// The item-to-record index on its own, against a plain map: long probe runs
// (a table filled to its limit), keys that share their hash byte, erasing
// from the middle of a run and growing while full.
#include "presenters/detail/RecordIndex.h"

#include <gtest/gtest.h>
#include <random>
#include <unordered_map>
#include <vector>

namespace norvane {
namespace {

struct alignas(16) TIndexedObject {
  int Value = 0;
};

TEST(RecordIndexTest, AgreesWithAPlainMapThroughRandomInsertsAndErases) {
  // The keys are addresses of objects; a record's key is read back through
  // the owner's array, as the node map does.
  std::vector<TIndexedObject> objects(4000);
  std::vector<const void*> keyOfRecord(objects.size() * 4, nullptr);
  const auto keyOf = [&](uint32_t pRecord) { return keyOfRecord.at(pRecord); };
  detail::TRecordIndex index;
  std::unordered_map<const void*, uint32_t> reference;
  std::vector<uint32_t> freeRecords;
  for (uint32_t record = 0; record < keyOfRecord.size(); ++record)
    freeRecords.push_back(static_cast<uint32_t>(keyOfRecord.size()) - 1 - record);
  std::mt19937_64 random(33);
  for (int step = 0; step < 60000; ++step) {
    const void* key = &objects[random() % objects.size()];
    const auto found = reference.find(key);
    // Mostly adds until about 3,000 keys are in (of 4,096 slots), then as many erases as adds:
    // the table stays near three quarters full, where probe runs are long.
    const bool add = found == reference.end() && (reference.size() < 3000 || random() % 2 == 0);
    if (add) {
      const uint32_t record = freeRecords.back();
      freeRecords.pop_back();
      keyOfRecord[record] = key;
      index.Insert(key, record, keyOf);
      reference[key] = record;
    } else if (found != reference.end() && random() % 3 != 0) {
      ASSERT_TRUE(index.Erase(key, found->second, keyOf)) << step;
      keyOfRecord[found->second] = nullptr;
      freeRecords.push_back(found->second);
      reference.erase(found);
    } else if (found != reference.end()) {
      // The wrong record erases nothing.
      ASSERT_FALSE(index.Erase(key, found->second + 1, keyOf)) << step;
    }
    ASSERT_EQ(index.Count(), reference.size()) << step;
    if (step % 500 == 0) {
      for (const TIndexedObject& object : objects) {
        const auto entry = reference.find(&object);
        ASSERT_EQ(index.Find(&object, keyOf),
                  entry == reference.end() ? detail::TRecordIndex::cNone : entry->second)
            << step;
      }
    }
    if (step == 30000)
      index.Reserve(reference.size() * 3, keyOf); // a rehash in the middle
  }
  index.Clear();
  EXPECT_EQ(index.Find(&objects[0], keyOf), detail::TRecordIndex::cNone);
  EXPECT_EQ(index.Count(), 0u);
}

} // namespace
} // namespace norvane
