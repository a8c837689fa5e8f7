// The node store of the virtual tree: counted children are made only when
// touched, the row arithmetic agrees with a plain walk of the shown nodes
// whatever is hidden, expanded, inserted, deleted or sorted, and node data
// is made and ended exactly once.
#include "ui/detail/NodeStore.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace norvane::detail {
namespace {

/// The shown nodes in tree order, by a plain recursive walk.
void CollectShown(TNodeStore& pStore, TVirtualNode* pParent, std::vector<TVirtualNode*>& pOut) {
  for (uint32_t i = 0; i < pParent->ChildCount; ++i) {
    // Child makes a node that is only counted so far, so the walk creates every child it passes,
    // hidden ones too. A test that cares about unmade nodes has to check them before it calls
    // this.
    TVirtualNode* child = pStore.Child(pParent, i);
    // Either state alone takes a node out. The skip comes before the recursion, so an expanded
    // node that is hidden takes its whole subtree out of the rows.
    if (child->Has(TVirtualNodeState::vsHidden) || child->Has(TVirtualNodeState::vsFiltered))
      continue;
    pOut.push_back(child);
    if (child->Has(TVirtualNodeState::vsExpanded))
      CollectShown(pStore, child, pOut);
  }
}

void ExpectRowsAgreeWithWalk(TNodeStore& pStore) {
  std::vector<TVirtualNode*> shown;
  CollectShown(pStore, pStore.Root(), shown);
  // The sizes are compared first because the loop below runs over the walk's length and would not
  // notice surplus rows in the store.
  ASSERT_EQ(pStore.RowCount(), shown.size());
  for (uint32_t row = 0; row < shown.size(); ++row) {
    // Both directions are checked for each row: row to node and node back to row. Pointers are
    // compared, so a second record for the same place would fail as well.
    ASSERT_EQ(pStore.NodeAtRow(row), shown[row]) << "row " << row;
    ASSERT_EQ(pStore.RowOf(shown[row]), row) << "row " << row;
  }
  // The row just past the end gives null. For an empty tree that is row 0.
  EXPECT_EQ(pStore.NodeAtRow(static_cast<uint32_t>(shown.size())), nullptr);
}

TEST(NodeStoreTest, ACountMakesNoNodeAndARowMakesOnlyItsOwn) {
  TNodeStore store;
  store.SetChildCount(store.Root(), 1'000'000);
  EXPECT_EQ(store.RowCount(), 1'000'000u);
  EXPECT_EQ(store.MadeCount(), 0u);
  // With only collapsed children under the root, row and index are the same, so the last row must
  // give the child with index 999,999 without making the ones before it.
  TVirtualNode* last = store.NodeAtRow(999'999);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Index, 999'999u);
  EXPECT_EQ(store.MadeCount(), 1u);
  EXPECT_EQ(store.NodeAtRow(999'999), last);
  EXPECT_EQ(store.MadeCount(), 1u);
  // ChildIfMade only looks: a child that was counted but never touched comes back as null and
  // stays unmade.
  EXPECT_EQ(store.ChildIfMade(store.Root(), 5), nullptr);
}

TEST(NodeStoreTest, RowsFollowHidingExpandingInsertingDeletingAndSorting) {
  // A random mix of every change on a small tree, checked against a plain
  // walk after each step.
  TNodeStore store;
  store.SetChildCount(store.Root(), 40);
  // The fixed seed makes a failing run repeatable with the same standard library. The
  // distributions may give other values with another library, so step numbers are not comparable
  // between them.
  std::mt19937 random(20240611);
  // The list is gathered anew on each call, because an earlier step may have freed nodes and
  // pointers kept across steps would dangle.
  auto anyNode = [&]() -> TVirtualNode* {
    std::vector<TVirtualNode*> all;
    for (TVirtualNode* node = store.Next(store.Root()); node; node = store.Next(node))
      all.push_back(node);
    // This must come before the pick below: with an empty list, size() - 1 would wrap round to the
    // largest size_t.
    if (all.empty())
      return nullptr;
    return all[std::uniform_int_distribution<size_t>(0, all.size() - 1)(random)];
  };
  for (int step = 0; step < 400; ++step) {
    TVirtualNode* node = anyNode();
    // Deletions can empty the tree. It is then filled with ten fresh children, and this step makes
    // no other change.
    if (!node) {
      store.SetChildCount(store.Root(), 10);
      continue;
    }
    switch (std::uniform_int_distribution<int>(0, 7)(random)) {
    case 0:
      // The new count may be lower than the old one, which removes children together with their
      // subtrees, or higher, which adds children.
      store.SetChildCount(node, std::uniform_int_distribution<uint32_t>(0, 6)(random));
      break;
    case 1:
      store.SetExpanded(node, !node->Has(TVirtualNodeState::vsExpanded));
      break;
    case 2:
      // Hidden and filtered are switched separately, so a node can carry both. Clearing one must
      // not bring its rows back while the other is still set.
      store.SetHiddenState(node, TVirtualNodeState::vsHidden,
                           !node->Has(TVirtualNodeState::vsHidden));
      break;
    case 3:
      store.SetHiddenState(node, TVirtualNodeState::vsFiltered,
                           !node->Has(TVirtualNodeState::vsFiltered));
      break;
    case 4:
      // The new sibling is asked for at the node's own index, so the insertion can fall at the
      // front or in the middle of the list. Parent is never null here, since anyNode starts after
      // the root.
      store.InsertChild(node->Parent, node->Index);
      break;
    case 5:
      store.Delete(node);
      break;
    case 6: {
      std::vector<TVirtualNode*> doomed{node};
      // The second node may be an ancestor or a descendant of the first, which DeleteMany has to
      // cope with. The same node is left out, so the list never names one twice.
      if (TVirtualNode* other = anyNode(); other && other != node)
        doomed.push_back(other);
      store.DeleteMany(doomed);
      break;
    }
    case 7:
      // Many nodes tie on this key, and the siblings that move can have subtrees of different
      // sizes. The order itself is not checked here, only that the rows follow it.
      store.SortChildren(node->Parent, [](TVirtualNode* pLeft, TVirtualNode* pRight) {
        return pLeft->ChildCount > pRight->ChildCount;
      });
      break;
    }
    // A fatal assertion inside the helper leaves only the helper, so the failure is asked for
    // afterwards to stop the loop at the first bad step.
    ExpectRowsAgreeWithWalk(store);
    if (testing::Test::HasFatalFailure())
      return;
  }
}

TEST(NodeStoreTest, SortIsStableAndRenumbersTheSiblings) {
  TNodeStore store;
  store.SetChildCount(store.Root(), 6);
  const uint32_t keys[] = {3, 1, 3, 0, 1, 3};
  std::vector<TVirtualNode*> original;
  for (uint32_t i = 0; i < 6; ++i) {
    TVirtualNode* node = store.Child(store.Root(), i);
    node->ChildCount = 0;
    node->TotalRows = 1;
    original.push_back(node);
  }
  store.SortChildren(store.Root(), [&](TVirtualNode* pLeft, TVirtualNode* pRight) {
    // The key is found through the node's place in the saved list and not through Index, because
    // the sort rewrites Index.
    const auto left = std::find(original.begin(), original.end(), pLeft) - original.begin();
    const auto right = std::find(original.begin(), original.end(), pRight) - original.begin();
    return keys[left] < keys[right];
  });
  // Key 0 is at place 3, key 1 at places 1 and 4, key 3 at places 0, 2 and 5. Equal keys keep
  // their old order, which gives 3, 1, 4, 0, 2, 5.
  const std::vector<TVirtualNode*> expected{original[3], original[1], original[4],
                                            original[0], original[2], original[5]};
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(store.Child(store.Root(), i), expected[i]) << i;
    EXPECT_EQ(expected[i]->Index, i);
  }
}

// The run-and-merge sort against std::stable_sort: many equal keys (their
// order must survive the merge of runs), runs of one element, lengths that
// leave a short last run, both directions, and a list of many runs.
TEST(NodeStoreTest, TheCacheSortOrdersLikeTheStandardStableSort) {
  struct TItem {
    uint32_t Key;
    uint32_t Place;
  };
  std::mt19937 random(81);
  // For example, 200 items in runs of 64 make three full runs and a last one of 8, while 63 items
  // do not fill even one. Lengths 0 and 1 must pass through unchanged.
  const size_t lengths[] = {0, 1, 2, 5, 16, 17, 63, 200, 1000, 20'000};
  const size_t runLengths[] = {1, 2, 3, 7, 64, kCacheSortRun};
  for (const size_t length : lengths)
    for (const size_t runLength : runLengths)
      for (const uint32_t keys : {2u, 50u, 1u << 30})
        for (const bool ascending : {true, false}) {
          std::vector<TItem> items(length);
          for (uint32_t i = 0; i < length; ++i)
            items[i] = {static_cast<uint32_t>(random() % keys), i};
          std::vector<TItem*> sorted(length);
          for (size_t i = 0; i < length; ++i)
            sorted[i] = &items[i];
          // Copied before either sort runs, so both start from the same order and ties can be
          // compared.
          std::vector<TItem*> expected = sorted;
          // Descending order turns the comparison round. Reversing an ascending result instead
          // would also reverse the items with equal keys.
          auto less = [ascending](const TItem* pLeft, const TItem* pRight) {
            return ascending ? pLeft->Key < pRight->Key : pLeft->Key > pRight->Key;
          };
          std::stable_sort(expected.begin(), expected.end(), less);
          CacheStableSort(sorted.data(), sorted.data() + length, less, runLength);
          // The lists hold pointers, so two items with equal keys in swapped places fail here
          // although their keys look right.
          ASSERT_EQ(sorted, expected) << length << " items, runs of " << runLength << ", " << keys
                                      << " keys, ascending " << ascending;
        }
}

struct TCounted {
  static inline int Made = 0;
  static inline int Ended = 0;
  TCounted() { ++Made; }
  ~TCounted() { ++Ended; }
  int Value = 7;
};

TEST(NodeStoreTest, NodeDataIsMadeAndEndedOnceAndFreeNodeSeesOnlyInitialisedNodes) {
  // The counters are static and outlive a test, so they start from zero here.
  TCounted::Made = TCounted::Ended = 0;
  int freedInitialised = 0;
  int records = 0;
  {
    TNodeStore store;
    // The layout is set before the first node is made; with nodes present the store refuses it, as
    // the end of this block checks.
    store.SetDataLayout({sizeof(TCounted), [](void* p) { new (p) TCounted(); },
                         [](void* p) { static_cast<TCounted*>(p)->~TCounted(); }});
    store.OnFreeNode = [&](TVirtualNode*) { ++freedInitialised; };
    store.OnRecordFreed = [&](TVirtualNode*) { ++records; };
    store.SetChildCount(store.Root(), 100);
    TVirtualNode* node = store.Child(store.Root(), 10);
    EXPECT_EQ(static_cast<TCounted*>(TNodeStore::DataOf(node))->Value, 7);
    node->Set(TVirtualNodeState::vsInitialized, true);
    store.SetChildCount(node, 3);
    store.Child(node, 0);
    store.Child(node, 2)->Set(TVirtualNodeState::vsInitialized, true);
    store.Child(store.Root(), 50);
    // The four are nodes 10 and 50 and the children 0 and 2 of node 10. Children that are only
    // counted have no data to construct.
    EXPECT_EQ(TCounted::Made, 4);
    store.SetChildCount(store.Root(), 20); // frees node 50
    EXPECT_EQ(TCounted::Ended, 1);
    // Node 50 was never marked as initialised, so OnFreeNode is not called for it, though its data
    // was ended.
    EXPECT_EQ(freedInitialised, 0);
    EXPECT_THROW(store.SetDataLayout({}), EInvalidOperation);
  } // the rest with the store
  EXPECT_EQ(TCounted::Ended, 4);
  EXPECT_EQ(records, 4);
  // Only node 10 and its child 2 carried vsInitialized. The other two records were freed without
  // this call.
  EXPECT_EQ(freedInitialised, 2);
}

TEST(NodeStoreTest, DeletingANodeWithItsAncestorInOneCallFreesItOnce) {
  int freed = 0; // before the store, whose end frees the rest
  TNodeStore store;
  store.OnRecordFreed = [&](TVirtualNode*) { ++freed; };
  store.SetChildCount(store.Root(), 3);
  TVirtualNode* parent = store.Child(store.Root(), 1);
  store.SetChildCount(parent, 2);
  store.SetExpanded(parent, true);
  TVirtualNode* child = store.Child(parent, 1);
  // The child is named before its parent, whose deletion would take it along anyway. Two records
  // are freed, because the parent's other child was never made. The rows fall from five (three
  // plus two expanded) to two.
  store.DeleteMany({child, parent});
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(store.Root()->ChildCount, 2u);
  ExpectRowsAgreeWithWalk(store);
}

TEST(NodeStoreTest, TheWalkInMemoryOrderSeesEveryLiveNodeOnceAndNoFreedOne) {
  TNodeStore store;
  store.SetChildCount(store.Root(), 200);
  std::vector<TVirtualNode*> made;
  // Only even indexes are made, 100 nodes in all, so unmade children lie between them. Thus
  // made[3] is the child with index 6.
  for (uint32_t i = 0; i < 200; i += 2)
    made.push_back(store.Child(store.Root(), i));
  store.SetChildCount(made[3], 5);
  for (uint32_t i = 0; i < 5; ++i)
    made.push_back(store.Child(made[3], i));
  // Freed records (a subtree among them) lie between live ones.
  store.Delete(made[10]);
  store.Delete(made[3]); // with its five children
  store.Delete(made[50]);
  std::vector<TVirtualNode*> live;
  for (TVirtualNode* node = store.NextMade(store.Root()); node; node = store.NextMade(node))
    live.push_back(node);
  std::vector<TVirtualNode*> walked;
  store.ForEachRecord([&walked](TVirtualNode* pNode) { walked.push_back(pNode); });
  // One walk follows the tree and the other the memory, so both lists are sorted by address before
  // they are compared.
  std::sort(live.begin(), live.end());
  std::sort(walked.begin(), walked.end());
  EXPECT_EQ(walked, live);
  EXPECT_EQ(walked.size(), store.MadeCount());
  // 105 nodes were made. The deletions took 1, 6 and 1 of them, which leaves 97.
  EXPECT_EQ(walked.size(), 100u - 3u);
  // A record made again in a freed slot is seen again.
  store.Child(store.Root(), 1);
  size_t count = 0;
  store.ForEachRecord([&count](TVirtualNode*) { ++count; });
  EXPECT_EQ(count, 98u);
  // The root still has children, so an empty order cannot name them all and is refused.
  EXPECT_THROW(store.SetChildOrder(store.Root(), {}), EInvalidOperation);
}

TEST(NodeStoreTest, ClearGivesTheBlocksBack) {
  TNodeStore store;
  store.SetChildCount(store.Root(), 10'000);
  store.MakeAllChildren(store.Root());
  // At least, not exactly: blocks can hold more room than the records in use.
  EXPECT_GE(store.BytesHeld(), 10'000u * sizeof(TVirtualNode));
  store.Clear();
  EXPECT_EQ(store.RowCount(), 0u);
  EXPECT_EQ(store.MadeCount(), 0u);
  EXPECT_EQ(store.BytesHeld(), 0u);
}

TEST(NodeStoreTest, RecordNumbersAreDenseAndStayWithTheirRecord) {
  TNodeStore store;
  store.SetDataLayout({8, nullptr, nullptr});
  // Past the growing blocks (64 to 65,536 records) into the full-size ones.
  constexpr uint32_t count = 200'000;
  store.SetChildCount(store.Root(), count);
  store.MakeAllChildren(store.Root());
  ASSERT_GE(store.RecordCount(), count);
  std::vector<bool> seen(store.RecordCount(), false);
  for (uint32_t i = 0; i < count; ++i) {
    TVirtualNode* node = store.Child(store.Root(), i);
    const uint32_t number = store.RecordNumber(node);
    // Each number is below RecordCount and belongs to one node, so a plain array of that size can
    // hold a value for every record.
    ASSERT_LT(number, store.RecordCount()) << i;
    ASSERT_FALSE(seen[number]) << i;
    seen[number] = true;
    ASSERT_EQ(store.RecordAt(number), node) << i;
  }
  // Never made: no record yet. Out of range: none.
  EXPECT_EQ(store.RecordAt(count), nullptr);
  EXPECT_EQ(store.RecordAt(static_cast<uint32_t>(store.RecordCount())), nullptr);
  // A freed record keeps its number, marked as freed; the next node made
  // takes it, and a sort moves no record.
  TVirtualNode* freed = store.Child(store.Root(), 70'000);
  const uint32_t number = store.RecordNumber(freed);
  store.Delete(freed);
  ASSERT_EQ(store.RecordAt(number), freed);
  EXPECT_TRUE(freed->Has(TVirtualNodeState::vsDeleting));
  TVirtualNode* again = store.AddChild(store.Root());
  EXPECT_EQ(store.RecordNumber(again), number);
  EXPECT_FALSE(store.RecordAt(number)->Has(TVirtualNodeState::vsDeleting));
  TVirtualNode* first = store.Child(store.Root(), 0);
  const uint32_t firstNumber = store.RecordNumber(first);
  // This comparison reads Index, so it relies on the sort leaving Index alone until the order is
  // settled. The first child moves to the last place, yet its record number stays.
  store.SortChildren(store.Root(), [](const TVirtualNode* a, const TVirtualNode* b) {
    return a->Index > b->Index;
  });
  EXPECT_EQ(store.RecordNumber(first), firstNumber);
  // Emptied, the numbers begin again.
  store.Clear();
  EXPECT_EQ(store.RecordCount(), 0u);
  EXPECT_EQ(store.RecordNumber(store.AddChild(store.Root())), 0u);
}

TEST(NodeStoreTest, AReservedListFilledInStepsHoldsFreshNodesInOrder) {
  TNodeStore store;
  // Node data of 8 bytes, set by its constructor: a record from a block
  // made ahead of need must come as zeroed as any other.
  store.SetDataLayout({8, [](void* pData) { *static_cast<uint64_t*>(pData) += 7; }, nullptr});
  constexpr uint32_t count = 300'000;
  constexpr uint32_t step = 4096;
  store.ReserveChildren(store.Root(), count);
  std::vector<TVirtualNode*> made(step);
  std::vector<TVirtualNode*> all;
  for (uint32_t done = 0; done < count; done += step) {
    // The last step is shorter: 300,000 is 73 steps of 4096 and 992 more. Beyond those 992 the
    // buffer still holds pointers of the step before, so only the first part is copied.
    const uint32_t now = std::min(step, count - done);
    store.AppendChildren(store.Root(), now, made.data());
    all.insert(all.end(), made.begin(), made.begin() + now);
  }
  ASSERT_EQ(store.RowCount(), count);
  for (uint32_t i = 0; i < count; ++i) {
    TVirtualNode* node = all[i];
    // ChildIfMade is used so that a missing node shows as null and is not quietly made by the
    // check.
    ASSERT_EQ(store.ChildIfMade(store.Root(), i), node) << i;
    ASSERT_EQ(node->Index, i);
    ASSERT_EQ(node->States, 0u) << i;
    // The constructor adds 7 to what it finds, so leftover bytes or a second call (14) would show.
    ASSERT_EQ(*static_cast<uint64_t*>(TNodeStore::DataOf(node)), 7u) << i;
    ASSERT_EQ(store.RecordAt(store.RecordNumber(node)), node) << i;
  }
  ExpectRowsAgreeWithWalk(store);
  store.Clear();
  EXPECT_EQ(store.BytesHeld(), 0u);
}

TEST(NodeStoreTest, NodesAppendedInRunsAreWholeAndNumberedWhateverWasFreedOrReserved) {
  struct TCase {
    const char* Name;
    bool FreeSomeFirst; // freed records are taken before fresh ones
    bool ReserveRecords;
  };
  const TCase cases[] = {
      {"fresh", false, false},
      {"after frees", true, false},
      {"reserved", false, true},
      {"reserved after frees", true, true},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TNodeStore store;
    store.SetDataLayout({8, [](void* pData) { *static_cast<uint64_t*>(pData) += 7; }, nullptr});
    std::vector<TVirtualNode*> before;
    for (int i = 0; i < 1000; ++i)
      before.push_back(store.AddChild(store.Root()));
    if (test.FreeSomeFirst) {
      std::vector<TVirtualNode*> freed;
      for (size_t i = 0; i < before.size(); i += 3)
        freed.push_back(before[i]);
      store.DeleteMany(freed);
    }
    // After the frees this is 666, since every third of 1000 nodes, 334 in all, is gone. New nodes
    // are numbered on from here, so the checks below add it to i.
    const uint32_t first = store.Root()->ChildCount;
    constexpr uint32_t count = 200'000;
    constexpr uint32_t step = 4096;
    if (test.ReserveRecords) {
      // The child list is reserved for its full length, with the children already there, while the
      // records are reserved for the new nodes only.
      store.ReserveChildren(store.Root(), first + count);
      store.ReserveRecords(count);
    }
    std::vector<TVirtualNode*> made(step);
    std::vector<uint32_t> madeNumbers(step);
    std::vector<TVirtualNode*> all;
    std::vector<uint32_t> numbersAsMade;
    for (uint32_t done = 0; done < count; done += step) {
      const uint32_t now = std::min(step, count - done);
      store.AppendChildren(store.Root(), now, made.data(), madeNumbers.data());
      all.insert(all.end(), made.begin(), made.begin() + now);
      numbersAsMade.insert(numbersAsMade.end(), madeNumbers.begin(), madeNumbers.begin() + now);
    }
    std::vector<uint32_t> numbers(all.size());
    // The numbers given while appending, those fetched for the whole list and those asked for one
    // by one below must agree.
    store.RecordNumbers(all.data(), all.size(), numbers.data());
    EXPECT_EQ(numbers, numbersAsMade);
    std::vector<bool> taken(store.RecordCount());
    for (uint32_t i = 0; i < count; ++i) {
      TVirtualNode* node = all[i];
      ASSERT_EQ(store.ChildIfMade(store.Root(), first + i), node) << i;
      ASSERT_EQ(node->Index, first + i);
      ASSERT_EQ(node->States, 0u) << i;
      ASSERT_EQ(*static_cast<uint64_t*>(TNodeStore::DataOf(node)), 7u) << i;
      ASSERT_EQ(numbers[i], store.RecordNumber(node)) << i;
      ASSERT_EQ(store.RecordAt(numbers[i]), node) << i;
      ASSERT_FALSE(taken[numbers[i]]) << i;
      taken[numbers[i]] = true;
    }
    // Every child of the root has been made by now; none is merely counted.
    EXPECT_EQ(store.MadeCount(), store.Root()->ChildCount);
    ExpectRowsAgreeWithWalk(store);
    store.Clear();
    EXPECT_EQ(store.BytesHeld(), 0u);
  }
}

TEST(NodeStoreTest, CountedChildrenMadeAtOnceAreWholeBesideThoseMadeBefore) {
  TNodeStore store;
  store.SetDataLayout({8, [](void* pData) { *static_cast<uint64_t*>(pData) += 7; }, nullptr});
  constexpr uint32_t count = 150'000;
  store.SetChildCount(store.Root(), count);
  // One node near the front and the last one are made first, so MakeAllChildren has to fill in
  // around them and keep both records where callers already point to them.
  TVirtualNode* early = store.Child(store.Root(), 5);
  TVirtualNode* late = store.Child(store.Root(), count - 1);
  store.MakeAllChildren(store.Root());
  EXPECT_EQ(store.MadeCount(), count);
  EXPECT_EQ(store.ChildIfMade(store.Root(), 5), early);
  EXPECT_EQ(store.ChildIfMade(store.Root(), count - 1), late);
  std::vector<bool> taken(store.RecordCount());
  for (uint32_t i = 0; i < count; ++i) {
    TVirtualNode* node = store.ChildIfMade(store.Root(), i);
    ASSERT_NE(node, nullptr) << i;
    ASSERT_EQ(node->Index, i);
    ASSERT_EQ(*static_cast<uint64_t*>(TNodeStore::DataOf(node)), 7u) << i;
    const uint32_t number = store.RecordNumber(node);
    ASSERT_EQ(store.RecordAt(number), node) << i;
    ASSERT_FALSE(taken[number]) << i;
    taken[number] = true;
  }
  ExpectRowsAgreeWithWalk(store);
  store.Clear();
  EXPECT_EQ(store.BytesHeld(), 0u);
}

} // namespace
} // namespace norvane::detail
