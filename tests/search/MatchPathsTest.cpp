// The paths of a search's rows: made from the rows (each folder's path once),
// and from the row's item where the row cannot tell (an item made and
// changed since, a name holding the separator, a folder whose path is not
// known): then the path is the item's own, as the window shows it.
#include "search/MatchPaths.h"

#include "model/search/Lists.h"
#include "ntfs/MftResultItems.h"
#include "ntfs/MftRoot.h"
#include "services/Localization.h"
#include "tests/ntfs/RootTestSupport.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvane {
namespace {

using root_test::TableEntry;

TEST(MatchPathsTest, RowsTheirFolderCannotNameTakeTheirItemsPath) {
  root_test::RegisterServices();
  auto root = std::make_shared<root_test::TTableRoot>("/nonexistent-match-paths-root");
  root->Scan();
  ASSERT_TRUE(root->GetFiles() && root->GetFolders());
  constexpr int64_t top = kRootFolderRecordNumber;
  const std::vector<TMftItemData> entries = {
      TableEntry(20, top, "docs", true),
      TableEntry(21, 20, "a.txt", false),
      TableEntry(22, 20, "b.txt", false),   // its item is made and changed
      TableEntry(23, 20, "x/y.txt", false), // a name no folder path can take
      TableEntry(24, 99, "lost.txt", false), // its folder is not in the index
      TableEntry(25, 20, "c.txt", false),
  };
  for (const TMftItemData& entry : entries)
    root->AddItem(entry);

  TMftResultBatchBuilder builder(root);
  for (const TMftItemData& entry : entries)
    builder.Add(entry);
  std::vector<std::shared_ptr<TMftResultBatch>> blocks = builder.FinishBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  TMftResultBatch& block = *blocks[0];
  // The item of row 1, made as the window makes it, then told of a new size
  // and name as a change in the volume tells it.
  std::shared_ptr<IHierarchicalObject> changed = block.Item(1);
  auto* setter = dynamic_cast<IViewTypeSetter*>(changed.get());
  ASSERT_NE(setter, nullptr);
  setter->SetValue(MetaDataColumn(TViewType::vt_Name), TVariant::FromString("renamed.txt"));
  ASSERT_EQ(changed->GetObjectName(), "renamed.txt");

  TSearchResultList list;
  list.AddBlock(blocks[0]);
  for (const bool relative : {false, true}) {
    const std::string rootPath = root->GetPath();
    TMatchPaths paths = relative ? TMatchPaths([&](const std::string& pPath) {
      return pPath.starts_with(rootPath) ? pPath.substr(rootPath.size()) : pPath;
    })
                                 : TMatchPaths();
    size_t count = 0;
    CollectMatches(list, &paths, count);
    EXPECT_EQ(count, entries.size());
    std::vector<std::string> listed;
    for (const std::string_view path : paths.Views())
      listed.emplace_back(path);
    // Each row's path is its item's (made now for the comparison).
    std::vector<std::string> expected;
    for (uint32_t row = 0; row < block.Count(); ++row)
      expected.push_back(paths.Shown(block.Item(row)->GetFullPath()));
    EXPECT_EQ(listed, expected) << (relative ? "relative" : "full");
    EXPECT_EQ(listed[1], paths.Shown(rootPath + "docs/renamed.txt"));
    EXPECT_EQ(listed[3], paths.Shown(rootPath + "docs/x/y.txt"));
    EXPECT_NE(listed[4].find("lost.txt"), std::string::npos) << listed[4];
    EXPECT_EQ(listed[5], paths.Shown(rootPath + "docs/c.txt"));
  }
  // A count makes no path and no item.
  TMftResultBatchBuilder again(root);
  for (const TMftItemData& entry : entries)
    again.Add(entry);
  auto counted = again.FinishBlocks();
  TSearchResultList countedList;
  countedList.AddBlock(counted[0]);
  size_t count = 0;
  CollectMatches(countedList, nullptr, count);
  EXPECT_EQ(count, entries.size());
  EXPECT_FALSE(counted[0]->HasMadeItems());
}

} // namespace
} // namespace norvane
