// The name ranks beside an index's storage: the ranks order the records as
// the natural comparison orders their names (case folded, accents and
// other characters beyond ASCII by their folded code points, digit runs by
// value, identical names alike, bytes that are no UTF-8), and records
// written after the ranking (new entries, renamed ones) get keys that never
// contradict that order, so that a sort by these keys and then by the names
// equals a sort by the names.
#include "search/NameRank.h"

#include "foundation/NaturalOrder.h"
#include "ntfs/IndexTables.h"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace norvane {
namespace {

TMftItemData RankedFile(int64_t pRecord, int64_t pParent, const std::string& pName) {
  TMftItemData item;
  item.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber = pRecord;
  item.MftHardlinkData.MftCommonHardlinkData.Attributes = 0x20;
  item.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = pParent;
  item.MftHardlinkData.MftUniqueHardlinkData.Name = pName;
  item.NumberOfHardlinks = 1;
  return item;
}

/// Names of every kind the comparison treats apart, many of them alike.
std::string RankedName(std::mt19937_64& pRandom) {
  static const std::vector<std::string> pieces = {
      "report", "Report", "REPORT", "r\xC3\xA9sum\xC3\xA9", "re\xCC\x81sume\xCC\x81",
      "R\xC3\x89SUM\xC3\x89", "file", "File", "2", "10", "02", "007", "0", "99999999999999999999",
      " ", "-", "_", ".", ".txt", "\xE2\x84\xAA", "k", "\xC3\x9F", "ss", "\xCE\xA3", "\xCF\x83",
      "\xCF\x82", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\xFF", "~", "z"};
  std::string name;
  for (unsigned k = 0, count = 1 + static_cast<unsigned>(pRandom() % 4); k < count; ++k)
    name += pieces[pRandom() % pieces.size()];
  return name;
}

struct TRankedRow {
  TEntryRef Ref;
  std::string Name;
};

/// Every live record of pFiles with its name, in the names' natural order.
std::vector<TRankedRow> RowsInNameOrder(IFileDictionary& pFiles,
                                        std::shared_ptr<const detail::TEntryArena>& pStorage) {
  const TEntrySnapshotPtr snapshot = pFiles.CollectLists(nullptr, nullptr);
  pStorage = snapshot->GetStorage();
  std::vector<TRankedRow> rows;
  for (const TEntryRef ref : snapshot->GetAll().GetRefs())
    rows.push_back({ref, std::string(pStorage->NameAt(ref))});
  std::stable_sort(rows.begin(), rows.end(), [](const TRankedRow& a, const TRankedRow& b) {
    return CompareTextNatural(a.Name, b.Name) < 0;
  });
  return rows;
}

TEST(NameRank, RanksOrderTheRecordsAsTheNamesCompare) {
  std::mt19937_64 random(20261225);
  auto table = std::make_shared<TFileDictionary>();
  // Enough entries for chunks of several sizes; names recur in many folders.
  for (int i = 0; i < 12000; ++i)
    table->AddItem(RankedFile(100 + i, 5 + static_cast<int64_t>(random() % 400), RankedName(random)));
  const std::shared_ptr<const TNameRanking> ranking = TNameRanks::Instance().Rank(*table);
  ASSERT_NE(ranking, nullptr);
  EXPECT_EQ(TNameRanks::Instance().Find(ranking->StorageKey()), ranking);

  std::shared_ptr<const detail::TEntryArena> storage;
  const std::vector<TRankedRow> rows = RowsInNameOrder(*table, storage);
  ASSERT_EQ(ranking->RankedCount(), rows.size());
  TNameRuler ruler(ranking);
  ASSERT_TRUE(ruler.IsValid());
  size_t distinct = 0;
  uint32_t before = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const uint32_t rank = ruler.RankOf(rows[i].Ref);
    ASSERT_NE(rank, TNameRanking::cNoRank) << rows[i].Name;
    if (i > 0) {
      // Identical names rank alike; any other pair as the comparison says.
      if (rows[i].Name == rows[i - 1].Name)
        EXPECT_EQ(rank, before) << rows[i].Name;
      else
        EXPECT_EQ(rank, before + 1) << rows[i - 1].Name << " | " << rows[i].Name;
    }
    distinct += i == 0 || rows[i].Name != rows[i - 1].Name;
    // A name found by its text lands on its own rank.
    EXPECT_EQ(ruler.KeyOfName(rows[i].Name), 2 * uint64_t{rank} + 1) << rows[i].Name;
    before = rank;
  }
  EXPECT_EQ(ranking->DistinctCount(), distinct);
  EXPECT_LT(distinct, rows.size()); // names recur
  EXPECT_EQ(ruler.PlacedCount(), 0u);
  // The ranks cost four bytes per record and one reference per name.
  EXPECT_LE(ranking->BytesHeld(), rows.size() * 9 + 4096);
}

TEST(NameRank, RecordsWrittenAfterTheRankingAreKeyedInTheNamesOrder) {
  std::mt19937_64 random(20261226);
  auto table = std::make_shared<TFileDictionary>();
  std::vector<std::pair<int64_t, std::string>> added;
  for (int i = 0; i < 6000; ++i) {
    const int64_t parent = 5 + static_cast<int64_t>(random() % 200);
    added.emplace_back(parent, RankedName(random));
    table->AddItem(RankedFile(100 + i, parent, added.back().second));
  }
  const std::shared_ptr<const TNameRanking> ranking = TNameRanks::Instance().Rank(*table);
  ASSERT_NE(ranking, nullptr);
  // Afterwards: new entries (new names and names the ranking has), and
  // renamed ones, whose new records the ranking has not seen.
  for (int i = 0; i < 1500; ++i)
    table->AddItem(RankedFile(20000 + i, 5 + static_cast<int64_t>(random() % 200),
                              i % 3 == 0 ? added[random() % added.size()].second
                                         : RankedName(random) + "new"));
  for (int i = 0; i < 300; ++i) {
    const auto& [parent, name] = added[random() % added.size()];
    table->RenameItem(parent, name, RankedName(random));
  }

  std::shared_ptr<const detail::TEntryArena> storage;
  const std::vector<TRankedRow> rows = RowsInNameOrder(*table, storage);
  ASSERT_EQ(storage.get(), ranking->StorageKey());
  TNameRuler ruler(ranking);
  std::vector<uint64_t> keys;
  for (const TRankedRow& row : rows)
    keys.push_back(ruler.KeyOf(storage.get(), row.Ref, row.Name));
  EXPECT_GT(ruler.PlacedCount(), 1500u);
  EXPECT_LT(ruler.PlacedCount(), 2500u);
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_LE(keys[i - 1], keys[i]) << rows[i - 1].Name << " | " << rows[i].Name;
    if (rows[i].Name == rows[i - 1].Name)
      EXPECT_EQ(keys[i - 1], keys[i]) << rows[i].Name;
  }
  // A record of another storage is placed by its name alone.
  const size_t placed = ruler.PlacedCount();
  EXPECT_EQ(ruler.KeyOf(nullptr, rows.back().Ref, rows.back().Name),
            ruler.KeyOfName(rows.back().Name));
  EXPECT_EQ(ruler.PlacedCount(), placed + 1);
}

} // namespace
} // namespace norvane
