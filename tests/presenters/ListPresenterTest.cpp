// The result list in the tree: batches of live changes (bracketed, in the
// order of the changes, late older changes skipped), sorting (arrival order
// until the first sort, one delayed sort for quick header clicks, a re-sort
// that meets an edit), disposal, the update bracket of the presenter, the
// counts and texts of the result summary, the removal after a delete, the
// empty-list messages and the HTML of exports; a sort by an expensive column
// prepared on a worker first, and a cheap sort under its progress.
#include "model/metadata/MetaDataColumns.h"
#include "model/search/Lists.h"
#include "model/search/Search.h"
#include "presenters/ListSortPreparation.h"
#include "presenters/SearchListPresenter.h"
#include "presenters/TreeEvents.h"
#include "search/Patterns.h"
#include "search/QueryParser.h"
#include "services/Progress.h"
#include "settings/DiskSpaceOptions.h"
#include "tests/presenters/PresenterTestSupport.h"
#include "tests/support/SettingsScope.h"
#include "tests/support/TestResultBlock.h"
#include "tests/ui/UiTestSupport.h"

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using test::MakeItem;
using test::TDrivenGuiThread;
using TItem = std::shared_ptr<IHierarchicalObject>;

const TGuid cResults{"{22222222-0000-0000-0000-000000000001}"};

/// Records, for every item a batch adds, whether the tree was inside an
/// update and which batch it was.
class TRecordingPresenter : public TVellBaseSearchListPresenter {
public:
  using TVellBaseSearchListPresenter::TVellBaseSearchListPresenter;
  struct TAdd {
    bool InUpdate;
    int Batch;
  };
  std::vector<TAdd> fAdds;
  /// The full paths of the items whose rows were repainted for a change.
  std::vector<std::string> fChanged;

protected:
  void ItemAdded(const std::shared_ptr<IMetaDataFormatter>& pItem) override {
    fAdds.push_back({GetView()->IsUpdating(), BatchCount()});
    TVellBaseSearchListPresenter::ItemAdded(pItem);
  }
  void ItemChanged(const std::shared_ptr<IMetaDataFormatter>& pItem) override {
    auto* object = dynamic_cast<IHierarchicalObject*>(pItem.get());
    fChanged.push_back(object ? object->GetFullPath() : std::string());
    TVellBaseSearchListPresenter::ItemChanged(pItem);
  }
};

class ListPresenterTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(fSettings.Options(), nullptr);
    fSearches = TSearchContainer::Create();
    fPresenter =
        TVellBaseListPresenter::Create<TRecordingPresenter>(fTree, nullptr, cResults, fSearches);
    fPresenter->SetResultList(fList);
  }
  void TearDown() override {
    fPresenter->Dispose();
    fSearches->Dispose();
  }

  /// The full paths of the rows, top to bottom.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (TVirtualNode* node = fTree.GetFirst(); node; node = fTree.GetNext(node))
      rows.push_back(fPresenter->ItemOfNode(node)->GetFullPath());
    return rows;
  }
  std::vector<std::string> Paths(const std::vector<TItem>& pItems) {
    std::vector<std::string> paths;
    for (const TItem& item : pItems)
      paths.push_back(item->GetFullPath());
    return paths;
  }
  TItem Add(const std::string& pPath, int64_t pSize = 1) {
    TItem item = MakeItem(pPath, pSize);
    fList->Add(item);
    return item;
  }
  void ClickHeader(TColumnIndex pColumn) {
    TVTHeaderHitInfo info;
    info.Column = pColumn;
    info.HitPosition.Include(TVTHeaderHitPosition::hhiOnColumn);
    fPresenter->HeaderClick(info);
  }

  test::TSettingsScope fSettings;
  TDrivenGuiThread fGui;
  TVirtualStringTreeEx fTree;
  std::shared_ptr<TSearchContainer> fSearches;
  std::shared_ptr<TResultList> fList = TSearchResultList::Create(nullptr);
  std::shared_ptr<TRecordingPresenter> fPresenter;
};

TEST_F(ListPresenterTest, BurstOfAdditionsReachesTheTreeInBracketedBatches) {
  Add("/data/first");
  fGui.Pump(); // the first of a quiet period: the next GUI cycle
  EXPECT_EQ(fTree.RootNodeCount(), 1u);
  for (int i = 0; i < 999; ++i)
    Add("/data/item" + std::to_string(i));
  fGui.Pump();
  EXPECT_EQ(fTree.RootNodeCount(), 1u); // within the interval: held back
  fGui.Advance(499);
  EXPECT_EQ(fTree.RootNodeCount(), 1u);
  fGui.Advance(1);
  EXPECT_EQ(fTree.RootNodeCount(), 1000u);
  EXPECT_EQ(fPresenter->BatchCount(), 2);
  ASSERT_EQ(fPresenter->fAdds.size(), 1000u);
  for (const auto& add : fPresenter->fAdds)
    EXPECT_TRUE(add.InUpdate);
  EXPECT_EQ(fPresenter->fAdds.front().Batch, 1);
  EXPECT_EQ(fPresenter->fAdds.back().Batch, 2);
  EXPECT_EQ(Rows(), Paths(fList->ToArray())); // arrival order
  EXPECT_FALSE(fTree.IsUpdating());
}

TEST_F(ListPresenterTest, ChangesOfOneBatchApplyInTheirOrder) {
  const TItem kept = Add("/data/kept");
  const TItem gone = Add("/data/gone");
  fGui.Advance(1000);
  ASSERT_EQ(fTree.RootNodeCount(), 2u);
  // Remove then add again: the item is in the list, so is its row. Add then
  // remove: neither.
  fList->Remove(kept);
  fList->Add(kept);
  const TItem brief = Add("/data/brief");
  fList->Remove(brief);
  fList->Remove(gone);
  fGui.Advance(1000);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/data/kept"}));
  EXPECT_EQ(fPresenter->GetResultSummary()->NumberOfItems(TMarkState::ms_All), 1);
}

// A list handed over with its first hits in it already (a search on a
// worker sets its list while it fills it) counts the rows it shows, and a
// cleared one counts none.
TEST_F(ListPresenterTest, AListShownWithItsHitsAlreadyInItCountsThem) {
  auto list = std::dynamic_pointer_cast<TSearchResultList>(TSearchResultList::Create(nullptr));
  ASSERT_NE(list, nullptr);
  std::vector<TItem> hits;
  for (int i = 0; i < 5; ++i)
    hits.push_back(MakeItem("/data/ready" + std::to_string(i), 10));
  list->AddBatch(hits);
  list->Add(MakeItem("/data/one", 3));
  fPresenter->SetResultList(list);
  fGui.Advance(1000);
  ASSERT_EQ(fTree.RootNodeCount(), 6u);
  std::shared_ptr<ISearchResultSummary> summary = fPresenter->GetResultSummary();
  EXPECT_EQ(summary->NumberOfItems(TMarkState::ms_All), 6);
  EXPECT_EQ(summary->SizeOfItems(TMarkState::ms_All), 53);
  list->Clear();
  fGui.Advance(1000);
  EXPECT_EQ(fTree.RootNodeCount(), 0u);
  EXPECT_EQ(summary->NumberOfItems(TMarkState::ms_All), 0);
  EXPECT_EQ(summary->SizeOfItems(TMarkState::ms_All), 0);
}

TEST_F(ListPresenterTest, LateOlderChangeOfAnItemIsSkipped) {
  const TItem item = MakeItem("/data/late");
  auto observable = std::dynamic_pointer_cast<IObservable<TItem>>(fList);
  const uint64_t addSequence = observable->ReserveSequence();
  const uint64_t removeSequence = observable->ReserveSequence();
  // The removal is heard first and applied; the add, drawn before it,
  // arrives in a later batch.
  fPresenter->UpdateElementInSequence(item, TElementOperation::tvoRemove, removeSequence);
  fGui.Advance(1000);
  fPresenter->UpdateElementInSequence(item, TElementOperation::tvoAdd, addSequence);
  fGui.Advance(1000);
  EXPECT_EQ(fTree.RootNodeCount(), 0u);
}

// Each list numbers its changes on its own: a removal from the list shown
// before does not hide the item's addition to the next list.
TEST_F(ListPresenterTest, ItemRemovedFromTheOldListShowsInTheNewOne) {
  for (int i = 0; i < 20; ++i)
    Add("/d/" + std::to_string(i));
  const TItem moved = Add("/d/moved");
  fGui.Advance(1000);
  fList->Remove(moved);
  fGui.Advance(1000);
  auto other = TSearchResultList::Create(nullptr);
  fPresenter->SetResultList(other);
  other->Add(moved);
  fGui.Advance(1000);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/d/moved"}));
}

TEST_F(ListPresenterTest, ArrivalOrderHoldsUntilTheFirstSortAndQuickClicksSortOnce) {
  for (const char* path : {"/d/b", "/d/c", "/d/a"})
    Add(path);
  fGui.Advance(1000);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/d/b", "/d/c", "/d/a"}));
  // Name ascending, descending, ascending: the header changes at once, the
  // rows once after the delay, in the final direction.
  ClickHeader(0);
  EXPECT_EQ(fTree.Header().SortDirection(), TSortDirection::sdAscending);
  ClickHeader(0);
  EXPECT_EQ(fTree.Header().SortDirection(), TSortDirection::sdDescending);
  ClickHeader(0);
  EXPECT_EQ(fTree.Header().SortColumn(), 0);
  EXPECT_EQ(fTree.Header().SortDirection(), TSortDirection::sdAscending);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/d/b", "/d/c", "/d/a"}));
  EXPECT_EQ(fPresenter->SortCount(), 0);
  fGui.Advance(fPresenter->ResortDelay());
  EXPECT_EQ(fPresenter->SortCount(), 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/d/a", "/d/b", "/d/c"}));
  fGui.Advance(10000);
  EXPECT_EQ(fPresenter->SortCount(), 1);
}

TEST_F(ListPresenterTest, ReSortDueDuringAnEditWaitsAndThenSorts) {
  for (const char* path : {"/d/b", "/d/a"})
    Add(path);
  fGui.Advance(1000);
  fPresenter->SetEditing(true);
  ClickHeader(0);
  fGui.Advance(fPresenter->ResortDelay());
  EXPECT_EQ(fPresenter->SortCount(), 0);
  fPresenter->SetEditing(false);
  fGui.Advance(fPresenter->ResortDelay());
  EXPECT_EQ(fPresenter->SortCount(), 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/d/a", "/d/b"}));
  ClickHeader(0); // sorting still works afterwards
  fGui.Advance(fPresenter->ResortDelay());
  EXPECT_EQ(fPresenter->SortCount(), 2);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/d/b", "/d/a"}));
}

// Without the delay a re-sort (as the end of a search asks) sorts at once,
// in place of one already scheduled, so it sorts once; an edit still makes
// it wait.
TEST_F(ListPresenterTest, ReSortWithoutTheDelaySortsAtOnceAndOnlyOnce) {
  for (const char* path : {"/d/c", "/d/a", "/d/b"})
    Add(path);
  fGui.Advance(1000);
  ClickHeader(0); // scheduled with the delay
  ASSERT_TRUE(fPresenter->IsResortScheduled());
  fPresenter->SetNoSortDelay(true);
  fPresenter->ReSort();
  EXPECT_FALSE(fPresenter->IsResortScheduled());
  EXPECT_EQ(fPresenter->SortCount(), 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/d/a", "/d/b", "/d/c"}));
  fGui.Advance(10000);
  EXPECT_EQ(fPresenter->SortCount(), 1);

  Add("/d/0");
  fGui.Advance(1000);
  fPresenter->SetEditing(true);
  fPresenter->ReSort();
  EXPECT_EQ(fPresenter->SortCount(), 1);
  EXPECT_TRUE(fPresenter->IsResortScheduled());
  fPresenter->SetEditing(false);
  fGui.Advance(fPresenter->ResortDelay());
  EXPECT_EQ(fPresenter->SortCount(), 2);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/d/0", "/d/a", "/d/b", "/d/c"}));
}

TEST_F(ListPresenterTest, SortBySizeDescendingKeepsEqualSizesInAscendingNames) {
  Add("/d/x10", 5);
  Add("/d/big", 9);
  Add("/d/x2", 5);
  Add("/d/small", 1);
  fGui.Advance(1000);
  ClickHeader(2); // Size: first direction descending
  fGui.Advance(fPresenter->ResortDelay());
  EXPECT_EQ(fTree.Header().SortDirection(), TSortDirection::sdDescending);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/d/big", "/d/x2", "/d/x10", "/d/small"}));
}

TEST_F(ListPresenterTest, DisposedPresenterNeverUpdatesTheTree) {
  Add("/data/one");
  fGui.Advance(1000);
  Add("/data/two");
  ClickHeader(0);
  fPresenter->Dispose();
  fGui.Advance(10000);
  Add("/data/three");
  fGui.Advance(10000);
  EXPECT_EQ(fPresenter->SortCount(), 0);
  EXPECT_FALSE(fTree.OnGetText);
  EXPECT_FALSE(fTree.OnFreeNode);
  EXPECT_FALSE(fTree.OnFreeRecord);
}

TEST_F(ListPresenterTest, HitsDuringTheUpdateBracketAreShownAtItsEnd) {
  std::shared_ptr<IUpdatable> updatable = fPresenter->GetUpdatable();
  updatable->BeginUpdate();
  Add("/data/during");
  fGui.Advance(1000);
  EXPECT_EQ(fTree.RootNodeCount(), 0u);
  updatable->EndUpdate();
  fGui.Advance(1000);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/data/during"}));
}

// A search hands its hits over in batches: they reach the tree in their
// order, each counted once (an item of a batch shown already stays one row),
// also when a batch comes from a worker; a batch that arrives inside the
// update bracket is shown at its end.
TEST_F(ListPresenterTest, BatchesOfHitsReachTheTreeInOrderAndAreCountedOnce) {
  auto list = std::dynamic_pointer_cast<TSearchResultList>(fList);
  ASSERT_NE(list, nullptr);
  const TItem first = Add("/data/first", 2);
  fGui.Advance(1000);
  std::vector<TItem> batch;
  std::vector<std::string> expected{"/data/first"};
  for (int i = 0; i < 3000; ++i) {
    batch.push_back(MakeItem("/data/hit" + std::to_string(i), 1));
    expected.push_back("/data/hit" + std::to_string(i));
  }
  std::thread worker([&] { list->AddBatch({batch.begin(), batch.begin() + 2000}); });
  worker.join();
  list->AddBatch({batch.begin() + 2000, batch.end()});
  fPresenter->UpdateElement(first, TElementOperation::tvoAdd); // told again
  fGui.Advance(1000);
  EXPECT_EQ(Rows(), expected);
  std::shared_ptr<ISearchResultSummary> summary = fPresenter->GetResultSummary();
  EXPECT_EQ(summary->NumberOfItems(TMarkState::ms_All), 3001);
  EXPECT_EQ(summary->SizeOfItems(TMarkState::ms_All), 3002);

  std::shared_ptr<IUpdatable> updatable = fPresenter->GetUpdatable();
  updatable->BeginUpdate();
  list->AddBatch({MakeItem("/data/during-a"), MakeItem("/data/during-b")});
  fGui.Advance(1000);
  EXPECT_EQ(fTree.RootNodeCount(), 3001u);
  updatable->EndUpdate();
  fGui.Advance(1000);
  expected.push_back("/data/during-a");
  expected.push_back("/data/during-b");
  EXPECT_EQ(Rows(), expected);
}

// A search hands its matches over as blocks of rows: they are shown,
// counted and sorted by name from the rows, no item made for it, in the same
// order as items of the same names, and a row's item, once made, is the one
// the list removes.
TEST_F(ListPresenterTest, BlockRowsAreShownCountedAndSortedWithoutMakingItems) {
  auto list = std::dynamic_pointer_cast<TSearchResultList>(fList);
  ASSERT_NE(list, nullptr);
  Add("/d/a1", 3);
  auto block = std::make_shared<test::TTestBlock>(
      nullptr,
      std::vector<test::TTestBlock::TRow>{{"b2", 10}, {"a10", 20}, {"sub", 7, true}, {"a9", 40}});
  list->AddBlock(block);
  Add("/d/b10", 5);
  fGui.Advance(1000);
  EXPECT_EQ(fTree.RootNodeCount(), 6u);
  std::shared_ptr<ISearchResultSummary> summary = fPresenter->GetResultSummary();
  EXPECT_EQ(summary->NumberOfItems(TMarkState::ms_All), 6);
  EXPECT_EQ(summary->SizeOfItems(TMarkState::ms_All), 3 + 10 + 20 + 40 + 5)
      << "a folder has no size";
  ClickHeader(0);
  fGui.Advance(fPresenter->ResortDelay());
  EXPECT_EQ(fPresenter->SortCount(), 1);
  EXPECT_EQ(block->Made(), 0);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/sub", "/d/a1", "/a9", "/a10", "/b2", "/d/b10"}));
  // Rows() made the items; the list's removal of one takes its row.
  fList->Remove(block->Item(1));
  fGui.Advance(1000);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/sub", "/d/a1", "/a9", "/b2", "/d/b10"}));
  EXPECT_EQ(summary->NumberOfItems(TMarkState::ms_All), 5);
  EXPECT_EQ(summary->SizeOfItems(TMarkState::ms_All), 3 + 10 + 40 + 5);
}

TEST_F(ListPresenterTest, BindingFromAWorkerNeverWaitsForTheGuiThread) {
  auto other = TSearchResultList::Create(nullptr);
  other->Add(MakeItem("/other/a"));
  std::thread worker([&] { fPresenter->SetResultList(other); });
  worker.join(); // returns while the GUI thread is not pumping
  fGui.Pump();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/other/a"}));
  Add("/data/old-list");
  fGui.Advance(1000);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/other/a"}));
}

TEST_F(ListPresenterTest, SummaryCountsEachShownItemOnceAndFollowsChecks) {
  const TItem item = Add("/data/a", 100);
  Add("/data/b", 50);
  fGui.Advance(1000);
  // The list tells of the same item again: still one row, one count.
  fPresenter->UpdateElement(item, TElementOperation::tvoAdd);
  fGui.Advance(1000);
  std::shared_ptr<ISearchResultSummary> summary = fPresenter->GetResultSummary();
  EXPECT_EQ(summary->NumberOfItems(TMarkState::ms_All), 2);
  EXPECT_EQ(summary->SizeOfItems(TMarkState::ms_All), 150);
  fTree.SetCheckState(fTree.GetFirst(), TCheckState::csCheckedNormal);
  EXPECT_EQ(summary->NumberOfItems(TMarkState::ms_Checked), 1);
  fList->Remove(item);
  fGui.Advance(1000);
  EXPECT_EQ(summary->NumberOfItems(TMarkState::ms_All), 1);
  EXPECT_EQ(summary->NumberOfItems(TMarkState::ms_Checked), 0);
  EXPECT_THROW(summary->NumberOfItems(TMarkState::ms_UnChecked), ENotImplemented);
}

TEST_F(ListPresenterTest, ChecksAndSelectionChangesTellTheMarkStateObservers) {
  Add("/data/a", 100);
  Add("/data/b", 50);
  fGui.Advance(1000);
  std::vector<TMarkState> told;
  auto observer = std::make_shared<TFunctionObserver<TMarkState>>(
      [&](const TMarkState& pState, TElementOperation, uint64_t) { told.push_back(pState); });
  fPresenter->GetMarkStateObservable()->Subscribe(observer);
  fTree.SetCheckState(fTree.GetFirst(), TCheckState::csCheckedNormal);
  EXPECT_EQ(told, std::vector<TMarkState>{TMarkState::ms_Checked});
  told.clear();
  fTree.SetSelected(fTree.GetFirst(), true);
  EXPECT_EQ(told, std::vector<TMarkState>{TMarkState::ms_Selected});
  fPresenter->GetMarkStateObservable()->Unsubscribe(observer);
}

TEST(SearchResultSummaryTest, TextsByMarkStateAndContext) {
  test::TSettingsScope settings;
  TSearchResultSummary summary(cResults);
  summary.AdjustNumberOfItems(TMarkState::ms_All, 12345);
  summary.AdjustNumberOfItems(TMarkState::ms_Checked, 2);
  summary.AdjustSizeOfItems(TMarkState::ms_Checked, 2048);
  const TSizeFormat bytes = TSizeFormat::Bytes();
  struct TCase {
    TMarkState State;
    TFilesFolders Context;
    bool IncludeSize;
    std::string Title;
    std::string Expected;
  };
  const std::string sep = FormatWithThousands(1000).substr(1, FormatWithThousands(1000).size() - 4);
  const std::vector<TCase> cases = {
      {TMarkState::ms_All, TFilesFolders::ffFilesAndFolders, false, "Search",
       "Search: 12" + sep + "345 objects found"},
      {TMarkState::ms_All, TFilesFolders::ffFilesOnly, false, "", "12" + sep + "345 files found"},
      {TMarkState::ms_Checked, TFilesFolders::ffFoldersOnly, true, "", "2 folders checked (2048)"},
      {TMarkState::ms_Selected, TFilesFolders::ffFilesAndFolders, false, "", "0 objects selected"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Expected);
    EXPECT_EQ(summary.FormatSummary(TSummaryFormatOptions::Create(
                  test.State, test.Context, test.IncludeSize, bytes, test.Title)),
              test.Expected);
  }
}

TEST_F(ListPresenterTest, DeleteRemovesTheAffectedItemsExceptTheFailedOnesAlsoAfterCancel) {
  const TItem a = Add("/d/a");
  const TItem b = Add("/d/b");
  const TItem c = Add("/d/c");
  const TItem d = Add("/d/d");
  fGui.Advance(1000);
  // The selection changed while the delete ran: it decides nothing.
  fTree.SetSelected(fTree.GetLast(), true);
  TFileOperationOptions options;
  options.OperationType = TFileOperationType::DeleteOperation;
  fPresenter->CommandOnSelectedFinished(options, {a, b, c}, {b}, false);
  fGui.Advance(1000);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/d/b", "/d/d"}));
  fPresenter->CommandOnSelectedFinished(options, {d}, {}, true); // cancelled after d
  fGui.Advance(1000);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/d/b"}));
  options.OperationType = TFileOperationType::CopyOperation;
  fPresenter->CommandOnSelectedFinished(options, {b}, {}, false);
  fGui.Advance(1000);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/d/b"}));
}

// Locking unchecks what the expression matches and disables its boxes; a row
// locked already does not count as changed, unlocking frees the boxes
// without counting them out of the checked rows a second time, and a locked
// row is drawn faded.
TEST_F(ListPresenterTest, LockAllMatchingUnchecksAndLocksWhatTheExpressionMatches) {
  for (const char* path : {"/d/report1", "/d/report2", "/d/report3", "/d/other"})
    Add(path, 10);
  fGui.Advance(1000);
  auto node = [&](int pIndex) {
    TVirtualNode* result = fTree.GetFirst();
    for (int i = 0; i < pIndex; ++i)
      result = fTree.GetNext(result);
    return result;
  };
  std::shared_ptr<ISearchResultSummary> summary = fPresenter->GetResultSummary();
  fTree.SetCheckState(node(0), TCheckState::csCheckedNormal);
  fTree.SetCheckState(node(3), TCheckState::csCheckedNormal);
  fTree.SetCheckState(node(2), TCheckState::csUncheckedDisabled); // locked already
  ASSERT_EQ(summary->NumberOfItems(TMarkState::ms_Checked), 2);
  int told = 0;
  auto observer = std::make_shared<TFunctionObserver<TMarkState>>(
      [&](const TMarkState& pState, TElementOperation, uint64_t) {
        told += pState == TMarkState::ms_Checked;
      });
  fPresenter->GetMarkStateObservable()->Subscribe(observer);
  // The patterns match items through the search engine's services.
  static const bool engine = [] {
    SetPatternServices(std::make_shared<TPatternServices>());
    return true;
  }();
  (void)engine;
  const std::shared_ptr<IExpression> reports =
      TDSMExpressionParser(TGrammarSettings::Default()).Parse("report");

  EXPECT_EQ(fPresenter->LockAllMatching(reports, TMarkState::ms_All, true), 2);
  auto states = [&] {
    std::vector<TCheckState> result;
    for (int i = 0; i < 4; ++i)
      result.push_back(fTree.CheckState(node(i)));
    return result;
  };
  using CS = TCheckState;
  EXPECT_EQ(states(), (std::vector<CS>{CS::csUncheckedDisabled, CS::csUncheckedDisabled,
                                       CS::csUncheckedDisabled, CS::csCheckedNormal}));
  EXPECT_EQ(summary->NumberOfItems(TMarkState::ms_Checked), 1) << "report1 was counted out";
  EXPECT_EQ(summary->SizeOfItems(TMarkState::ms_Checked), 10);
  EXPECT_EQ(told, 1) << "one notice after the update";
  // A locked box stays unchecked through a check of everything.
  fTree.Checkall();
  EXPECT_EQ(fTree.CheckState(node(0)), CS::csUncheckedDisabled);
  EXPECT_EQ(fPresenter->LockAllMatching(reports, TMarkState::ms_All, true), 0);

  // Locked rows are drawn lighter than the free one (dark text on light).
  fTree.resize(600, 200);
  const QImage picture = fTree.viewport()->grab().toImage();
  auto darkest = [&](int pIndex) {
    const QRect cell = fTree.GetDisplayRect(node(pIndex), 0).intersected(picture.rect());
    int result = 255;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      for (int x = cell.left(); x <= cell.right(); ++x)
        result = std::min(result, qGray(picture.pixel(x, y)));
    return result;
  };
  EXPECT_LT(darkest(3), 100) << "the free row's text is dark";
  EXPECT_GT(darkest(1), darkest(3) + 80) << "the locked row's text is faded";

  // Only the selected rows: one of them freed.
  fTree.SetSelected(node(1), true);
  EXPECT_EQ(fPresenter->LockAllMatching(reports, TMarkState::ms_Selected, false), 1);
  EXPECT_EQ(fTree.CheckState(node(1)), CS::csUncheckedNormal);
  EXPECT_EQ(fTree.CheckState(node(0)), CS::csUncheckedDisabled);
  EXPECT_EQ(fPresenter->LockAllMatching(reports, TMarkState::ms_All, false), 2);
  EXPECT_EQ(states(), (std::vector<CS>{CS::csUncheckedNormal, CS::csUncheckedNormal,
                                       CS::csUncheckedNormal, CS::csCheckedNormal}));
  EXPECT_EQ(summary->NumberOfItems(TMarkState::ms_Checked), 1) << "freed boxes are not counted out";
  // Inside an update of the tree, and without an expression, nothing.
  fTree.BeginUpdate();
  EXPECT_EQ(fPresenter->LockAllMatching(reports, TMarkState::ms_All, true), 0);
  fTree.EndUpdate();
  EXPECT_EQ(fPresenter->LockAllMatching(nullptr, TMarkState::ms_All, true), 0);
  EXPECT_EQ(fTree.CheckState(node(0)), CS::csUncheckedNormal);
  fPresenter->GetMarkStateObservable()->Unsubscribe(observer);
}

TEST_F(ListPresenterTest, EmptyListMessageFollowsTheCurrentObject) {
  EXPECT_FALSE(fPresenter->UpdateEmptyListMessage());
  EXPECT_EQ(fPresenter->GetEmptyListMessage(), "No folder is selected");
  fPresenter->SetCurrentObject(MakeItem("/d/file.txt", 1));
  EXPECT_FALSE(fPresenter->UpdateEmptyListMessage());
  EXPECT_EQ(fPresenter->GetEmptyListMessage(), "No folder is selected");
}

TEST_F(ListPresenterTest, HtmlExportEscapesNamesAndEncodesLinks) {
  Add("/d/<b>&\"x\" 100%.txt");
  fGui.Advance(1000);
  const std::string cell = fPresenter->GetExportCellText(fTree.GetFirst(), 0, TExportType::etHTML);
  EXPECT_EQ(cell,
            "<a href=\"file:///d/%3Cb%3E%26%22x%22%20100%25.txt\">&lt;b&gt;&amp;&quot;x&quot; "
            "100%.txt</a>");
  EXPECT_EQ(fPresenter->GetExportCellText(fTree.GetFirst(), 0, TExportType::etText),
            "<b>&\"x\" 100%.txt");
}

// --- Keys and renaming -----------------------------------------------------------------------

class TCommands : public IUICommandInvokable {
public:
  bool InvokeCommandOnSelected(const TShellCommand& pCommand) override {
    fActions.push_back(pCommand.Action());
    return true;
  }
  int GetSelCount() override { return 0; }
  std::string ShowContextMenu(const TPoint&) override { return {}; }
  std::vector<TShellAction> fActions;
};

TEST_F(ListPresenterTest, KeysBecomeCommandsAndRenamingFollowsTheSettings) {
  Add("/d/report.final.docx");
  Add("/d/other");
  fGui.Advance(1000);
  TCommands commands;
  TVTCommonEvents events(fTree, &commands, nullptr);
  int bulkRenames = 0;
  std::vector<std::string> renamed;
  events.OnBulkRename = [&](std::vector<TItem>) { ++bulkRenames; };
  events.OnRename = [&](const TItem&, const std::string& pName) { renamed.push_back(pName); };
  fTree.SetSelected(fTree.GetFirst(), true);
  fTree.SetSelected(fTree.GetLast(), true);
  EXPECT_TRUE(events.KeyDown(Qt::Key_Delete, Qt::ShiftModifier));
  EXPECT_TRUE(events.KeyDown(Qt::Key_Return, Qt::AltModifier));
  EXPECT_TRUE(events.KeyDown(Qt::Key_Return, Qt::AltModifier | Qt::ControlModifier));
  EXPECT_EQ(commands.fActions,
            (std::vector<TShellAction>{TShellAction::saDeleteNoUndo, TShellAction::saProperties,
                                       TShellAction::saDefault}));
  EXPECT_TRUE(events.KeyDown(Qt::Key_F2, {}));
  EXPECT_EQ(bulkRenames, 1);
  // One item and no editor in the row: the rename command asks for the name.
  fTree.SetSelected(fTree.GetLast(), false);
  commands.fActions.clear();
  EXPECT_TRUE(events.KeyDown(Qt::Key_F2, {}));
  EXPECT_EQ(commands.fActions, (std::vector<TShellAction>{TShellAction::saRename}));
  fTree.SetSelected(fTree.GetLast(), true);

  TVELLDiskSpaceGlobalOptions& options = *fSettings.Options();
  options.SetReadOnlyMode(true);
  commands.fActions.clear();
  EXPECT_TRUE(events.KeyDown(Qt::Key_F2, {})); // taken, but no rename
  EXPECT_FALSE(events.KeyDown(Qt::Key_Delete, {}));
  EXPECT_TRUE(events.KeyDown(Qt::Key_C, Qt::ControlModifier));
  EXPECT_EQ(bulkRenames, 1);
  EXPECT_FALSE(events.Editing(fTree.GetFirst()));
  options.SetReadOnlyMode(false);

  for (const char* bad : {"", ".", "..", "../escape", "a/b", "a\\b", "line\nbreak"})
    EXPECT_THROW(events.NewText(fTree.GetFirst(), bad), EInvalidArgumentValue) << bad;
  EXPECT_TRUE(renamed.empty());
  events.NewText(fTree.GetFirst(), "report.docx");
  EXPECT_EQ(renamed, (std::vector<std::string>{"report.docx"}));
  EXPECT_EQ(NameWithoutExtensionLength("report.final.docx"), 12u);
  EXPECT_EQ(NameWithoutExtensionLength(".gitignore"), 10u);
  EXPECT_EQ(NameWithoutExtensionLength("README"), 6u);
}

TEST_F(ListPresenterTest, TreeKeysRunCommandsOnTheSelectionThroughThePresenter) {
  Add("/d/a");
  Add("/d/b");
  Add("/d/c");
  fGui.Advance(1000);
  std::vector<std::pair<TShellAction, std::vector<std::string>>> runs;
  fPresenter->SetCommandRunner([&](std::vector<TItem> pItems, const TShellCommand& pCommand,
                                   TVellBaseSearchListPresenter::TFinishedCallback) {
    runs.emplace_back(pCommand.Action(), Paths(pItems));
  });
  ASSERT_TRUE(fTree.OnKeyAction);
  auto press = [&](int pKey, Qt::KeyboardModifiers pShift) {
    bool doDefault = true;
    fTree.OnKeyAction(fTree, pKey, pShift, doDefault);
    return !doDefault;
  };
  EXPECT_FALSE(press(Qt::Key_Delete, {})); // nothing selected
  fTree.SetSelected(fTree.GetLast(), true);
  fTree.SetSelected(fTree.GetFirst(), true);
  // A deletion is asked first.
  test::WhenModalShows([](QWidget* pDialog) {
    QAbstractButton* yes = test::FindButton(pDialog, QStringLiteral("Button6"));
    ASSERT_NE(yes, nullptr);
    yes->click();
  });
  EXPECT_TRUE(press(Qt::Key_Delete, {}));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].first, TShellAction::saDelete);
  EXPECT_EQ(runs[0].second, (std::vector<std::string>{"/d/a", "/d/c"})); // tree order
  fSettings.Options()->SetReadOnlyMode(true);
  EXPECT_FALSE(
      fPresenter->InvokeCommandOnSelected(TShellCommand::Create(TShellAction::saCopy, "")));
  fSettings.Options()->SetReadOnlyMode(false);
  EXPECT_EQ(runs.size(), 1u);
  // Type-ahead: natural order, no case.
  ASSERT_TRUE(fTree.OnIncrementalSearch);
  int result = 1;
  fTree.OnIncrementalSearch(fTree, fTree.GetFirst(), "A", result);
  EXPECT_EQ(result, 0);
}

// A worker asks for a row's state: the question is answered on the GUI
// thread when it runs; a worker whose GUI thread is gone (the map disposed)
// is released with false instead of waiting for ever.
TEST_F(ListPresenterTest, StateInViewFromAWorkerNeverBlocksTheGuiThread) {
  const TItem item = Add("/d/a");
  fGui.Advance(1000);
  fTree.SetSelected(fTree.GetFirst(), true);
  std::atomic<int> answer{-1};
  std::thread worker([&] {
    answer = fPresenter->Mapper().GetStateInView(item.get(), TViewState::vsSelected) ? 1 : 0;
  });
  EXPECT_TRUE(fGui.Dispatcher().ProcessUntil([&] { return answer.load() != -1; }, 60000));
  worker.join();
  EXPECT_EQ(answer.load(), 1);
  EXPECT_FALSE(
      fPresenter->Mapper().GetStateInView(MakeItem("/d/none").get(), TViewState::vsVisible));
  EXPECT_TRUE(
      fPresenter->Mapper().GetStateInView(MakeItem("/d/none").get(), TViewState::vsExpandable));

  auto cancel = TCustomCancellationToken::Construct();
  std::atomic<bool> done{false};
  std::thread waiting([&] {
    answer =
        fPresenter->Mapper().GetStateInView(item.get(), TViewState::vsSelected, cancel) ? 1 : 0;
    done = true;
  });
  cancel->Cancel(); // the GUI thread never pumps for it
  waiting.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(answer.load(), 0);
}

// --- Sorting with a progress, and the preparation of expensive columns -----------------------

/// A progress that records what the list does with it; it says cancelled
/// once asked more than CancelAfterPolls times (the user's click arriving
/// while the sort runs). Thread-safe: the preparation drives it on a worker.
class TRecordingProgress : public IVellProgressControl {
public:
  explicit TRecordingProgress(int pCancelAfterPolls) : fCancelAfterPolls(pCancelAfterPolls) {}
  bool IsCancellationRequested() const override {
    if (Shows.load() > Closes.load())
      ++PollsWhileShown;
    return fCancelled.load() || (fCancelAfterPolls >= 0 && ++fPolls > fCancelAfterPolls);
  }
  void Cancel() override { fCancelled = true; }
  int64_t GetMax() const override { return Max.load(); }
  std::string GetCaption() const override {
    std::lock_guard lock(fLock);
    return fCaption;
  }
  void SetMax(int64_t pValue) override { Max = pValue; }
  void SetCaption(std::string_view pValue) override {
    std::lock_guard lock(fLock);
    fCaption = pValue;
  }
  void SetPosition(int64_t pValue) override { Position = pValue; }
  void SetMarquee(bool) override {}
  bool GetMarquee() const override { return false; }
  using IVellProgressControl::StepIt;
  /// On the GUI thread a step runs OnStep: the events a real dialog runs
  /// there.
  void StepIt(int64_t pDelta) override {
    Position += pDelta;
    if (OnStep && TDispatcher::IsMainThread())
      OnStep();
  }
  void Show() override { ++Shows; }
  void Close() override { ++Closes; }

  std::function<void()> OnStep;

  std::atomic<int64_t> Max{0};
  std::atomic<int64_t> Position{0};
  std::atomic<int> Shows{0};
  std::atomic<int> Closes{0};
  mutable std::atomic<int> PollsWhileShown{0};

private:
  const int fCancelAfterPolls;
  mutable std::atomic<int> fPolls{0};
  std::atomic<bool> fCancelled{false};
  mutable std::mutex fLock;
  std::string fCaption; // guarded by fLock
};

/// Holds the workers' reads of the owner column until it is opened, so that
/// a test acts while the preparation works.
struct TReadGate {
  std::mutex Lock;
  std::condition_variable Opened;
  bool IsOpen = true;
  void Close() {
    std::lock_guard lock(Lock);
    IsOpen = false;
  }
  void Open() {
    {
      std::lock_guard lock(Lock);
      IsOpen = true;
    }
    Opened.notify_all();
  }
  void Pass() {
    std::unique_lock lock(Lock);
    Opened.wait_for(lock, std::chrono::seconds(60), [this] { return IsOpen; });
  }
};

const TShellColumnId cOwner = MetaDataColumn(TViewType::vt_Owner);

/// An item whose owner is an expensive value: it counts who reads it.
class TOwnedItem : public THierarchicalObject {
public:
  TOwnedItem(std::string pOwner, std::shared_ptr<TReadGate> pGate)
      : THierarchicalObject(nullptr), fOwner(std::move(pOwner)), fGate(std::move(pGate)) {}
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    if (pColumn != cOwner)
      return THierarchicalObject::GetFormattedString(pColumn);
    if (TDispatcher::IsMainThread()) {
      ++GuiReads;
    } else {
      ++WorkerReads;
      fGate->Pass();
    }
    return fOwner;
  }
  std::atomic<int> WorkerReads{0};
  std::atomic<int> GuiReads{0};

private:
  const std::string fOwner;
  const std::shared_ptr<TReadGate> fGate;
};

class ListSortTest : public ListPresenterTest {
protected:
  void SetUp() override {
    ListPresenterTest::SetUp();
    SetProgressDialogFactory([this](TProgressOptions, int, std::string_view, void*) {
      auto progress = std::make_shared<TRecordingProgress>(fCancelAfterPolls);
      progress->OnStep = [this, raw = progress.get()] {
        if (fOnStep)
          fOnStep(*raw);
      };
      std::lock_guard lock(fProgressLock);
      fProgresses.push_back(progress);
      return progress;
    });
  }
  void TearDown() override {
    fOnStep = nullptr;
    fGate->Open();
    SetProgressDialogFactory(nullptr);
    ListPresenterTest::TearDown();
  }
  /// Rows c, a, b (names) owned by kim, zed, amy.
  void AddOwnedRows() {
    for (const auto& [path, owner] : {std::pair{"/d/c", "kim"}, {"/d/a", "zed"}, {"/d/b", "amy"}}) {
      auto item = std::make_shared<TOwnedItem>(owner, fGate);
      item->SetFullPath(path);
      fOwned.push_back(item);
      fList->Add(item);
    }
    fGui.Advance(1000);
    ASSERT_TRUE(fPresenter->SetColumnVisible(cOwner, true));
  }
  int WorkerReads() {
    int reads = 0;
    for (const auto& item : fOwned)
      reads += item->WorkerReads.load();
    return reads;
  }
  std::vector<std::shared_ptr<TRecordingProgress>> Progresses() {
    std::lock_guard lock(fProgressLock);
    return fProgresses;
  }
  /// Sorts by the owner: the click's delayed sort starts the preparation.
  std::shared_ptr<TListSortPreparationWorkItem> StartOwnerSort() {
    ClickHeader(fPresenter->IndexOfColumn(cOwner));
    fGui.Advance(fPresenter->ResortDelay());
    return fPresenter->SortPreparation();
  }
  bool WaitFor(const std::function<bool()>& pDone) {
    return fGui.Dispatcher().ProcessUntil(pDone, 60000);
  }
  /// The owner sort's preparation, held at its first read; nullptr when it
  /// did not start.
  std::shared_ptr<TListSortPreparationWorkItem> StartHeldOwnerSort() {
    AddOwnedRows();
    fGate->Close();
    std::shared_ptr<TListSortPreparationWorkItem> preparation = StartOwnerSort();
    if (!preparation || !WaitFor([&] { return WorkerReads() == 1; }))
      return nullptr;
    return preparation;
  }

  int fCancelAfterPolls = -1;
  /// What runs at a step of a sort's progress on the GUI thread.
  std::function<void(TRecordingProgress&)> fOnStep;
  std::shared_ptr<TReadGate> fGate = std::make_shared<TReadGate>();
  std::vector<std::shared_ptr<TOwnedItem>> fOwned;
  std::mutex fProgressLock;
  std::vector<std::shared_ptr<TRecordingProgress>> fProgresses; // guarded by fProgressLock
};

TEST_F(ListSortTest, ExpensiveColumnIsPreparedOnAWorkerThenSortedOnce) {
  AddOwnedRows();
  const auto preparation = StartOwnerSort();
  ASSERT_NE(preparation, nullptr);
  EXPECT_EQ(preparation->SortType(), cOwner);
  EXPECT_EQ(fPresenter->SortCount(), 0);
  ASSERT_TRUE(WaitFor([&] {
    return fPresenter->IsResortScheduled() && preparation->Progress() &&
           static_cast<TRecordingProgress&>(*preparation->Progress()).Closes.load() == 1;
  }));
  auto& progress = static_cast<TRecordingProgress&>(*preparation->Progress());
  EXPECT_EQ(progress.GetCaption(),
            "Calculating data to sort by " + TMetaDataColumnHelper::GetDescription(cOwner));
  EXPECT_EQ(progress.Shows.load(), 1);
  EXPECT_EQ(progress.Max.load(), 3);
  EXPECT_EQ(progress.Position.load(), 3);
  for (const auto& item : fOwned) {
    EXPECT_EQ(item->WorkerReads.load(), 1);
    EXPECT_EQ(item->GuiReads.load(), 0); // nothing sorted yet
  }
  fGui.Advance(fPresenter->ResortDelay());
  EXPECT_EQ(fPresenter->SortCount(), 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/d/b", "/d/c", "/d/a"})); // amy, kim, zed
  EXPECT_EQ(fPresenter->SortPreparation(), nullptr);
  EXPECT_EQ(WorkerReads(), 3);
  EXPECT_EQ(Progresses().size(), 1u) << "a prepared sort runs without a second progress";
  fGui.Advance(10000);
  EXPECT_EQ(fPresenter->SortCount(), 1);
}

TEST_F(ListSortTest, ChangingTheSortColumnCancelsThePreparation) {
  const auto preparation = StartHeldOwnerSort();
  ASSERT_NE(preparation, nullptr);
  ClickHeader(0); // Name
  fGui.Advance(fPresenter->ResortDelay());
  EXPECT_TRUE(preparation->IsCancellationRequested());
  EXPECT_EQ(fPresenter->SortPreparation(), nullptr);
  EXPECT_EQ(fPresenter->SortCount(), 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/d/a", "/d/b", "/d/c"}));
  fGate->Open();
  auto& progress = static_cast<TRecordingProgress&>(*preparation->Progress());
  ASSERT_TRUE(WaitFor([&] { return progress.Closes.load() == 1; }));
  EXPECT_EQ(WorkerReads(), 1) << "the cancelled preparation stopped";
  fGui.Advance(10000);
  EXPECT_EQ(fPresenter->SortCount(), 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/d/a", "/d/b", "/d/c"}));
}

TEST_F(ListSortTest, CancellingThePreparationsProgressLeavesTheListUnsorted) {
  const auto preparation = StartHeldOwnerSort();
  ASSERT_NE(preparation, nullptr);
  preparation->Progress()->Cancel(); // the dialog's Cancel button
  fGate->Open();
  auto& progress = static_cast<TRecordingProgress&>(*preparation->Progress());
  ASSERT_TRUE(WaitFor([&] { return progress.Closes.load() == 1; }));
  fGui.Advance(10000);
  EXPECT_FALSE(fPresenter->IsResortScheduled());
  EXPECT_EQ(fPresenter->SortCount(), 0);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/d/c", "/d/a", "/d/b"}));
  EXPECT_EQ(fTree.Header().SortColumn(), fPresenter->IndexOfColumn(cOwner));
  EXPECT_EQ(WorkerReads(), 1);
}

// A sort by a cheap own column shows "List is being sorted..." while the tree
// sorts and closes it at the end; a cancel arriving during the sort leaves
// the rows as they were, and the next sort works.
class CheapSortTest : public ListSortTest,
                      public ::testing::WithParamInterface<std::pair<int, bool>> {};

TEST_P(CheapSortTest, SortsUnderAProgressWhoseCancelStopsTheSort) {
  const auto [cancelAfterPolls, sorted] = GetParam();
  fCancelAfterPolls = cancelAfterPolls;
  fPresenter->SetNoSortDelay(true);
  for (const char* path : {"/d/c", "/d/a", "/d/b"})
    Add(path);
  fGui.Advance(1000);
  ClickHeader(0); // Name
  EXPECT_EQ(fPresenter->SortPreparation(), nullptr);
  const auto progresses = Progresses();
  ASSERT_EQ(progresses.size(), 1u);
  EXPECT_EQ(progresses[0]->GetCaption(), "List is being sorted...");
  EXPECT_EQ(progresses[0]->Shows.load(), 1);
  EXPECT_EQ(progresses[0]->Closes.load(), 1);
  EXPECT_GE(progresses[0]->PollsWhileShown.load(), 2) << "the sort ran while it showed";
  EXPECT_EQ(Rows(), sorted ? (std::vector<std::string>{"/d/a", "/d/b", "/d/c"})
                           : (std::vector<std::string>{"/d/c", "/d/a", "/d/b"}));
  EXPECT_EQ(fPresenter->SortCount(), sorted ? 1 : 0);

  fCancelAfterPolls = -1;
  ClickHeader(0); // descending, not cancelled
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/d/c", "/d/b", "/d/a"}));
  ASSERT_EQ(Progresses().size(), 2u);
  EXPECT_EQ(Progresses()[1]->Closes.load(), 1);
}

// Not cancelled; cancelled after the first row's key was read.
INSTANTIATE_TEST_SUITE_P(CancelOrNot, CheapSortTest,
                         ::testing::Values(std::pair{-1, true}, std::pair{1, false}));

// A long sort keeps its progress alive: every few thousand keys a step runs
// the events a dialog would run there (fOnStep stands for them). What they
// do to the list waits for the sort's end.
class SortWithEventsTest : public ListSortTest {
protected:
  /// pCount rows /d/n00000... in a scrambled order, shown; their paths in
  /// that order.
  std::vector<std::string> AddScrambledRows(int pCount) {
    std::vector<std::string> paths;
    for (int i = 0; i < pCount; ++i) {
      const int number = static_cast<int>((static_cast<int64_t>(i) * 7919) % pCount);
      char name[32];
      std::snprintf(name, sizeof name, "/d/n%05d", number);
      paths.emplace_back(name);
      Add(name);
    }
    fGui.Advance(1000);
    EXPECT_EQ(Rows(), paths);
    return paths;
  }
  static std::vector<std::string> Sorted(std::vector<std::string> pPaths, bool pAscending) {
    std::sort(pPaths.begin(), pPaths.end());
    if (!pAscending)
      std::reverse(pPaths.begin(), pPaths.end());
    return pPaths;
  }
  /// More than one step's keys.
  static constexpr int cRows = 6000;
};

TEST_F(SortWithEventsTest, ACancelAmongTheEventsLeavesTheOldOrderAndTheHeader) {
  const std::vector<std::string> before = AddScrambledRows(cRows);
  fPresenter->SetNoSortDelay(true);
  int steps = 0;
  fOnStep = [&](TRecordingProgress& pProgress) {
    ++steps;
    pProgress.Cancel(); // the dialog's Cancel, clicked while the keys are read
  };
  ClickHeader(0); // Name, ascending
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(Rows(), before);
  EXPECT_EQ(fPresenter->SortCount(), 0);
  EXPECT_FALSE(fPresenter->IsSorting());
  EXPECT_EQ(fTree.Header().SortColumn(), 0);
  EXPECT_EQ(fTree.Header().SortDirection(), TSortDirection::sdAscending);
  ASSERT_EQ(Progresses().size(), 1u);
  EXPECT_EQ(Progresses()[0]->Closes.load(), 1);

  fOnStep = nullptr;
  ClickHeader(0); // descending, runs to its end
  EXPECT_EQ(Rows(), Sorted(before, false));
  EXPECT_EQ(fPresenter->SortCount(), 1);
}

TEST_F(SortWithEventsTest, ABatchThatComesDueAmongTheEventsIsAppliedAfterTheSort) {
  const std::vector<std::string> before = AddScrambledRows(cRows);
  fPresenter->SetNoSortDelay(true);
  const int batchesBefore = fPresenter->BatchCount();
  std::vector<std::string> added;
  uint32_t rowsDuringTheSort = 0;
  int batchesDuringTheSort = -1;
  fOnStep = [&](TRecordingProgress&) {
    if (!added.empty())
      return;
    for (int i = 0; i < 100; ++i) {
      added.push_back("/e/added" + std::to_string(i));
      Add(added.back());
    }
    fGui.Advance(1000); // the batch comes due while the keys are read
    rowsDuringTheSort = fTree.RootNodeCount();
    batchesDuringTheSort = fPresenter->BatchCount();
  };
  ClickHeader(0);
  EXPECT_EQ(rowsDuringTheSort, static_cast<uint32_t>(cRows)) << "nothing applied inside the sort";
  EXPECT_EQ(batchesDuringTheSort, batchesBefore);
  EXPECT_EQ(fPresenter->SortCount(), 1);
  EXPECT_EQ(fPresenter->BatchCount(), batchesBefore + 1);
  const std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), before.size() + added.size());
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + cRows), Sorted(before, true));
  std::vector<std::string> all = before;
  all.insert(all.end(), added.begin(), added.end());
  EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()),
            std::set<std::string>(all.begin(), all.end()));
}

class SortWithEventsClickTest : public SortWithEventsTest,
                                public ::testing::WithParamInterface<bool> {};

TEST_P(SortWithEventsClickTest, AHeaderClickAmongTheEventsSortsOnceAfterTheSort) {
  const bool noDelay = GetParam();
  const std::vector<std::string> before = AddScrambledRows(cRows);
  fPresenter->SetNoSortDelay(noDelay);
  int steps = 0;
  int sortsDuringTheSort = -1;
  size_t progressesDuringTheSort = 0;
  fOnStep = [&](TRecordingProgress&) {
    if (steps++ > 0)
      return;
    ClickHeader(0); // descending now
    if (!noDelay)
      fGui.Advance(fPresenter->ResortDelay()); // its delay runs out among the events
    sortsDuringTheSort = fPresenter->SortCount();
    progressesDuringTheSort = Progresses().size();
  };
  ClickHeader(0); // ascending
  if (!noDelay)
    fGui.Advance(fPresenter->ResortDelay());
  EXPECT_EQ(sortsDuringTheSort, 0) << "no sort inside the sort";
  EXPECT_EQ(progressesDuringTheSort, 1u);
  if (!noDelay)
    fGui.Advance(fPresenter->ResortDelay());
  EXPECT_EQ(fPresenter->SortCount(), 2);
  EXPECT_EQ(Rows(), Sorted(before, false));
  EXPECT_EQ(fTree.Header().SortDirection(), TSortDirection::sdDescending);
  fGui.Advance(10000);
  EXPECT_EQ(fPresenter->SortCount(), 2);
  EXPECT_EQ(Progresses().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutTheDelay, SortWithEventsClickTest, ::testing::Bool());

TEST_F(SortWithEventsTest, AListReplacedAmongTheEventsIsShownAfterTheSort) {
  AddScrambledRows(cRows);
  fPresenter->SetNoSortDelay(true);
  std::shared_ptr<TResultList> next = TSearchResultList::Create(nullptr);
  for (const char* path : {"/n/b", "/n/a"})
    next->Add(MakeItem(path));
  uint32_t rowsDuringTheSort = 0;
  fOnStep = [&](TRecordingProgress&) {
    if (rowsDuringTheSort != 0)
      return;
    fPresenter->SetResultList(next); // a new search's list
    rowsDuringTheSort = fTree.RootNodeCount();
  };
  ClickHeader(0);
  EXPECT_EQ(rowsDuringTheSort, static_cast<uint32_t>(cRows));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/n/b", "/n/a"}));
}

TEST_F(SortWithEventsTest, DisposedAmongTheEventsTheSortStopsAndTheTreeGoesAfterIt) {
  AddScrambledRows(cRows);
  fPresenter->SetNoSortDelay(true);
  uint32_t rowsDuringTheSort = 0;
  fOnStep = [&](TRecordingProgress&) {
    fPresenter->Dispose(); // the window closes
    rowsDuringTheSort = fTree.RootNodeCount();
  };
  ClickHeader(0);
  EXPECT_EQ(rowsDuringTheSort, static_cast<uint32_t>(cRows)) << "the tree stays while it sorts";
  EXPECT_EQ(fPresenter->SortCount(), 0);
  EXPECT_FALSE(fPresenter->IsSorting());
  EXPECT_EQ(fPresenter->GetView(), nullptr);
  EXPECT_FALSE(fTree.OnGetSortKey);
  EXPECT_EQ(fTree.RootNodeCount(), 0u);
}

// The current object's root tells of its items; the rows stay the result
// list's. Only a change of a shown item repaints its row.
TEST_F(ListPresenterTest, TheCurrentObjectsRootAddsNoRowsAndRepaintsTheRowsItChanges) {
  auto root = std::make_shared<test::TCountingRoot>("/r");
  const TItem shown = test::ItemOf(root, "/r/shown");
  fList->Add(shown);
  fGui.Advance(1000);
  const size_t changedBefore = fPresenter->fChanged.size();
  fPresenter->Update(test::ItemOf(root, "/r"), TUpdateLevel::ualFull);
  ASSERT_EQ(root->Observers(), 1u);
  std::thread([&] {
    root->NotifyObservers(test::ItemOf(root, "/r/new"), TElementOperation::tvoAdd);
    root->NotifyObservers(test::ItemOf(root, "/r/unshown"), TElementOperation::tvoChanged);
    root->NotifyObservers(shown, TElementOperation::tvoRemove);
    root->NotifyObservers(shown, TElementOperation::tvoChanged);
    root->NotifyObservers(shown, TElementOperation::tvoFinished);
  }).join();
  fGui.Advance(1000);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/r/shown"}));
  EXPECT_EQ(std::vector<std::string>(fPresenter->fChanged.begin() + changedBefore,
                                     fPresenter->fChanged.end()),
            (std::vector<std::string>{"/r/shown"}));
  fPresenter->Dispose();
  EXPECT_EQ(root->Observers(), 0u);
}

} // namespace
} // namespace norvane
