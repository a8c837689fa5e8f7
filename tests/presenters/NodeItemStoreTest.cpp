// The dense item store behind the rows of a list presenter: the item of a
// node is kept at the node's record number, so a row whose item left the list
// still shows it until the removal's batch, a freed record made again for the
// next row starts with that row's item only, a row freed before it was ever
// painted is forgotten too, the map agrees with a plain map through random
// changes, and the tree's sort keeps rows of equal keys in their order.
#include "model/search/Lists.h"
#include "model/search/Search.h"
#include "presenters/NodeMapper.h"
#include "presenters/SearchListPresenter.h"
#include "tests/presenters/PresenterTestSupport.h"
#include "tests/support/SettingsScope.h"
#include "tests/support/TestResultBlock.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <vector>

namespace norvane {
namespace {

using test::MakeItem;
using TItem = std::shared_ptr<IHierarchicalObject>;

const TGuid cStoreResults{"{22222222-0000-0000-0000-000000000033}"};

class NodeItemStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(fSettings.Options(), nullptr);
    fSearches = TSearchContainer::Create();
    fPresenter = TVellBaseListPresenter::Create<TVellBaseSearchListPresenter>(fTree, nullptr,
                                                                              cStoreResults, fSearches);
    fPresenter->SetResultList(fList);
  }
  void TearDown() override {
    fPresenter->Dispose();
    fSearches->Dispose();
  }

  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (TVirtualNode* node = fTree.GetFirst(); node; node = fTree.GetNext(node))
      rows.push_back(fPresenter->ItemOfNode(node)->GetFullPath());
    return rows;
  }
  TItem Add(const std::string& pPath, int64_t pSize = 1) {
    TItem item = MakeItem(pPath, pSize);
    fList->Add(item);
    return item;
  }
  TVirtualNode* NodeOf(const TItem& pItem) {
    TVirtualNode* node = nullptr;
    fPresenter->Mapper().TryGetValue(pItem.get(), node);
    return node;
  }

  test::TSettingsScope fSettings;
  test::TDrivenGuiThread fGui;
  TVirtualStringTreeEx fTree;
  std::shared_ptr<TSearchContainer> fSearches;
  std::shared_ptr<TResultList> fList = TSearchResultList::Create(nullptr);
  std::shared_ptr<TVellBaseSearchListPresenter> fPresenter;
};

TEST_F(NodeItemStoreTest, RowOfAnItemRemovedFromTheListShowsItUntilItsBatch) {
  TItem item = Add("/data/shown");
  Add("/data/other");
  fGui.Advance(1000);
  TVirtualNode* node = NodeOf(item);
  ASSERT_NE(node, nullptr);
  std::weak_ptr<IHierarchicalObject> weak = item;
  fList->Remove(item);
  item.reset();
  // The list let go; the removal waits for the next batch. Meanwhile the
  // row paints and answers its item.
  ASSERT_FALSE(weak.expired());
  EXPECT_EQ(fTree.Text(node, 0), "shown");
  ASSERT_NE(fPresenter->ItemOfNode(node), nullptr);
  EXPECT_EQ(fPresenter->ItemOfNode(node)->GetFullPath(), "/data/shown");
  fGui.Advance(1000);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/data/other"}));
  // The row's reference went with its node.
  EXPECT_TRUE(weak.expired());
}

TEST_F(NodeItemStoreTest, FreedRecordMadeAgainHoldsOnlyTheNewRowsItem) {
  const TItem first = Add("/data/first");
  const TItem kept = Add("/data/kept");
  fGui.Advance(1000);
  ASSERT_NE(NodeOf(first), nullptr);
  const uint32_t record = fTree.NodeRecordNumber(NodeOf(first));
  fList->Remove(first);
  fGui.Advance(1000);
  EXPECT_FALSE(fPresenter->Mapper().ContainsKey(first.get()));
  EXPECT_EQ(NodeOf(first), nullptr);
  EXPECT_EQ(fTree.NodeOfRecordNumber(record), nullptr);

  const TItem next = Add("/data/next");
  fGui.Advance(1000);
  TVirtualNode* node = NodeOf(next);
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(fTree.NodeRecordNumber(node), record); // the freed record, made again
  EXPECT_EQ(fPresenter->ItemOfNode(node), next);
  EXPECT_EQ(fTree.Text(node, 0), "next");
  EXPECT_FALSE(fPresenter->Mapper().ContainsKey(first.get()));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/data/kept", "/data/next"}));

  // The first item comes back on a record of its own.
  fList->Add(first);
  fGui.Advance(1000);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/data/kept", "/data/next", "/data/first"}));
  EXPECT_EQ(fPresenter->ItemOfNode(NodeOf(next)), next);
  EXPECT_EQ(fPresenter->Mapper().Count(), 3u);
}

TEST_F(NodeItemStoreTest, RowsOfEqualKeysKeepTheirOrderInBothDirections) {
  // Same size and same name: equal keys for the size column.
  Add("/x/same", 5);
  Add("/big", 9);
  Add("/a/same", 5);
  Add("/small", 1);
  Add("/m/same", 5);
  fGui.Advance(1000);
  fPresenter->SetNoSortDelay(true);
  fPresenter->SortBy(MetaDataColumn(TViewType::vt_Size), TSortDirection::sdAscending);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/small", "/x/same", "/a/same", "/m/same", "/big"}));
  fPresenter->SortBy(MetaDataColumn(TViewType::vt_Size), TSortDirection::sdDescending);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/big", "/x/same", "/a/same", "/m/same", "/small"}));
}

// The map on its own, over a tree whose nodes are never initialised (rows
// that were never painted), against a plain map.
TEST(NodeMapperTest, AgreesWithAPlainMapThroughRandomChangesOfUnpaintedRows) {
  TVirtualStringTreeEx tree;
  tree.SetNodeDataType<TNodeRow>();
  TFolderDataTreeNodeMapper mapper(tree);
  std::vector<TItem> items;
  for (int i = 0; i < 300; ++i)
    items.push_back(MakeItem("/d/item" + std::to_string(i)));
  std::map<const IHierarchicalObject*, TVirtualNode*> reference; // item -> node
  std::map<TVirtualNode*, TItem> shown;                          // node -> item
  std::mt19937_64 random(33);
  for (int step = 0; step < 20000; ++step) {
    const TItem& item = items[random() % items.size()];
    switch (random() % 3) {
    case 0: { // a new row for the item (an item shown elsewhere moves here)
      TVirtualNode* node = tree.AddChild(nullptr);
      mapper.Add(item, node);
      reference[item.get()] = node;
      shown[node] = item;
      break;
    }
    case 1: { // the row of a random shown item goes
      if (shown.empty())
        break;
      auto victim = std::next(shown.begin(), static_cast<long>(random() % shown.size()));
      TVirtualNode* node = victim->first;
      ASSERT_FALSE(node->Has(TVirtualNodeState::vsInitialized));
      if (auto found = reference.find(victim->second.get());
          found != reference.end() && found->second == node)
        reference.erase(found);
      shown.erase(victim);
      tree.DeleteNode(node);
      break;
    }
    default: { // an existing row shows another item
      if (shown.empty())
        break;
      auto target = std::next(shown.begin(), static_cast<long>(random() % shown.size()));
      if (auto found = reference.find(target->second.get());
          found != reference.end() && found->second == target->first)
        reference.erase(found);
      mapper.Add(item, target->first);
      reference[item.get()] = target->first;
      target->second = item;
      break;
    }
    }
    // The item just changed, asked right away and twice (the map keeps its
    // last answer), and sometimes room made for many more rows.
    for (int twice = 0; twice < 2; ++twice) {
      TVirtualNode* node = nullptr;
      const auto found = reference.find(item.get());
      ASSERT_EQ(mapper.ContainsKey(item.get()), found != reference.end()) << step;
      ASSERT_EQ(mapper.TryGetValue(item.get(), node), found != reference.end()) << step;
      ASSERT_EQ(node, found != reference.end() ? found->second : nullptr) << step;
    }
    if (step % 1000 == 0)
      mapper.ReserveItems(random() % 5000);
    if (step % 97 == 0) {
      ASSERT_EQ(mapper.Count(), reference.size()) << step;
      for (const TItem& each : items) {
        TVirtualNode* node = nullptr;
        const auto found = reference.find(each.get());
        ASSERT_EQ(mapper.TryGetValue(each.get(), node), found != reference.end()) << step;
        ASSERT_EQ(mapper.ContainsKey(each.get()), found != reference.end()) << step;
        if (found != reference.end()) {
          ASSERT_EQ(node, found->second) << step;
        }
      }
      for (const auto& [node, item] : shown)
        ASSERT_EQ(mapper.ItemOf(node), item) << step;
    }
  }
  mapper.Reset();
  EXPECT_EQ(tree.RootNodeCount(), 0u);
  EXPECT_EQ(mapper.Count(), 0u);
  mapper.Dispose();
  EXPECT_FALSE(tree.OnFreeRecord);
}

TEST(NodeMapperTest, BlockRowsAgreeWithAPlainMapThroughRandomBatches) {
  // Batches as a search's and a rebuild's come: new nodes for new rows and
  // for rows shown already, nodes that showed another row, gaps (no node),
  // and rows whose nodes go between the batches.
  TVirtualStringTreeEx tree;
  tree.SetNodeDataType<TNodeRow>();
  TFolderDataTreeNodeMapper mapper(tree);
  std::vector<std::shared_ptr<TResultBlock>> blocks;
  for (int b = 0; b < 2; ++b) {
    std::vector<std::string> names;
    for (int i = 0; i < 500; ++i)
      names.push_back("b" + std::to_string(b) + "row" + std::to_string(i));
    blocks.push_back(test::TTestBlock::Make(nullptr, names));
  }
  using TRow = std::pair<const TResultBlock*, uint32_t>;
  std::map<TRow, TVirtualNode*> nodeOfRow;
  std::map<TVirtualNode*, TRow> rowOfNode;
  // A node that stops showing a row: the row is found at no node unless
  // another node took it over since.
  const auto forget = [&](const TRow& pRow, TVirtualNode* pNode) {
    if (auto found = nodeOfRow.find(pRow); found != nodeOfRow.end() && found->second == pNode)
      nodeOfRow.erase(found);
  };
  std::mt19937_64 random(81);
  for (int step = 0; step < 400; ++step) {
    const std::shared_ptr<TResultBlock>& block = blocks[random() % blocks.size()];
    const auto count = static_cast<uint32_t>(1 + random() % 300);
    std::vector<TVirtualNode*> nodes(count);
    tree.AddChildren(nullptr, count, nodes.data());
    std::vector<uint32_t> rows(count);
    for (uint32_t i = 0; i < count; ++i) {
      rows[i] = static_cast<uint32_t>(random() % block->Count());
      const uint64_t kind = random() % 8;
      if (kind == 0 && !rowOfNode.empty()) // a node that shows another row
        nodes[i] = std::next(rowOfNode.begin(), static_cast<long>(random() % rowOfNode.size()))->first;
      else if (kind == 1)
        nodes[i] = nullptr;
    }
    mapper.AddRows(block, rows.data(), nodes.data(), count);
    for (uint32_t i = 0; i < count; ++i) {
      if (!nodes[i])
        continue;
      if (auto old = rowOfNode.find(nodes[i]); old != rowOfNode.end())
        forget(old->second, nodes[i]);
      rowOfNode[nodes[i]] = {block.get(), rows[i]};
      nodeOfRow[{block.get(), rows[i]}] = nodes[i];
    }
    // Nodes made for a gap show nothing: they go, and some others with them.
    std::vector<TVirtualNode*> going;
    for (TVirtualNode* node = tree.GetFirst(); node; node = tree.GetNextSibling(node))
      if (!rowOfNode.count(node) || random() % 16 == 0)
        going.push_back(node);
    for (TVirtualNode* node : going) {
      if (auto shown = rowOfNode.find(node); shown != rowOfNode.end()) {
        forget(shown->second, node);
        rowOfNode.erase(shown);
      }
    }
    tree.DeleteNodes(going);
    ASSERT_EQ(mapper.Count(), nodeOfRow.size()) << step;
    for (const auto& each : blocks)
      for (uint32_t row = 0; row < each->Count(); ++row) {
        const auto found = nodeOfRow.find({each.get(), row});
        ASSERT_EQ(mapper.NodeOfRow(*each, row), found != nodeOfRow.end() ? found->second : nullptr)
            << step;
      }
    std::map<const TResultBlock*, size_t> live;
    for (const auto& [node, row] : rowOfNode) {
      TResultBlock* shownBlock = nullptr;
      uint32_t shownRow = 0;
      ASSERT_TRUE(mapper.BlockRowOf(node, shownBlock, shownRow)) << step;
      ASSERT_EQ(TRow(shownBlock, shownRow), row) << step;
      ++live[row.first];
    }
    std::map<const TResultBlock*, size_t> mapped;
    mapper.ForEachBlock([&](const TResultBlock& pBlock, size_t pRows) { mapped[&pBlock] = pRows; });
    ASSERT_EQ(mapped, live) << step;
  }
  mapper.Reset();
  EXPECT_EQ(mapper.Count(), 0u);
  mapper.Dispose();
}

} // namespace
} // namespace norvane
