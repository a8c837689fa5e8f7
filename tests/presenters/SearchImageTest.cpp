// A search over the index of a small NTFS image fills the result list's tree
// from the search's worker threads: the columns are Name, Folder Path, Size
// and Last Modified, and the rows are the items of the search's result list,
// in the order they arrived, with the texts of their columns; the title of
// the view names the searched path.
#include "foundation/NaturalOrder.h"
#include "model/roots/RootRegistry.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "presenters/SearchListPresenter.h"
#include "search/Expressions.h"
#include "search/MftSearch.h"
#include "search/QueryParser.h"
#include "search/SearchOptions.h"
#include "search/SearchServices.h"
#include "tests/ntfs/RootTestSupport.h"
#include "tests/presenters/PresenterTestSupport.h"
#include "tests/support/SettingsScope.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace norvane {
namespace {

constexpr uint64_t cWaitMs = 60000;

/// The services the search needs, registered for each test and forgotten
/// after it: left in the global container they would change what the other
/// suites of this program see (a column's title asks the settings once the
/// model's column providers are registered).
void RegisterSearchImageServices() {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  RegisterModelServices(container);
  RegisterSourcesServices(container);
  RegisterNtfsServices(container);
  RegisterSearchServices(container);
  container.Build();
}

class SearchImageTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterSearchImageServices();
    ASSERT_NE(fSettings.Options(), nullptr);
    fLog = root_test::TLogCapture::Install();
    fRegistry = TMftRoots::Instance();
    fSearch = TMftSearch::Create();
    fContainer = TMftSearchContainer::Create(fSearch);
  }
  void TearDown() override {
    fSearch->Discard();
    EXPECT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
    fContainer->Dispose();
    fContainer.reset();
    fSearch.reset();
    fRegistry.reset();
    TMftRoots::FreeInstance();
    fLog->Uninstall();
    TVellGlobalContainer::Global().Clear();
  }

  test::TSettingsScope fSettings;
  test::TDrivenGuiThread fGui;
  root_test::TTempFolder fFolder{"norvane-presenters"};
  std::shared_ptr<root_test::TLogCapture> fLog;
  std::shared_ptr<TMftRoots> fRegistry;
  std::shared_ptr<TMftSearch> fSearch;
  std::shared_ptr<TMftSearchContainer> fContainer;
};

TEST_F(SearchImageTest, SearchOverAnNtfsImageFillsTheTreeWithTheResultList) {
  const std::string image = root_test::UnpackTestImage("small-1k", fFolder.Path());
  ASSERT_FALSE(image.empty());
  std::shared_ptr<IHierarchicalRoot> volume =
      fRegistry->CreateRootIfNotExists("vdisk:" + image, true);
  auto mftVolume = std::dynamic_pointer_cast<IMftRoot>(volume);
  ASSERT_TRUE(mftVolume);
  mftVolume->Scan();
  ASSERT_TRUE(mftVolume->WaitForScan(cWaitMs));
  ASSERT_EQ(mftVolume->GetLastFillError(), "");
  // The search starts once it heard the end of the fill.
  bool heard = false;
  for (int i = 0; i < 6000 && !heard; ++i) {
    heard = !fLog->LinesStartingWith("Indexing finished: " + mftVolume->GetPath()).empty();
    if (!heard)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(heard);
  ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));

  TVirtualStringTreeEx tree;
  tree.resize(900, 400);
  auto presenter = TVellBaseListPresenter::Create<TVellBaseSearchListPresenter>(
      tree, nullptr, TKnownPresenters::Results, fContainer);
  presenter->SetCaption("Search");
  std::shared_ptr<TResultList> list = fSearch->GetMainResultList();
  presenter->SetResultList(list);

  // The hits arrive on the search's workers while this thread, the GUI
  // thread, does not run; they wait in the presenter's queue.
  TDSMExpressionParser parser(TGrammarSettings::Default());
  TQueryParseResult query = parser.TryParse("*.txt");
  ASSERT_FALSE(query.Failed);
  const std::string rootPath = volume->GetPath();
  fSearch->Start(TMftSearchOptions::ForPaths(query.Expression, {rootPath},
                                             TSearchFlags{TSearchFlag::Includefiles}));
  ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
  ASSERT_EQ(fSearch->GetSearchState(), TSearchState::ssFinished);
  const std::vector<std::shared_ptr<IHierarchicalObject>> items = list->ToArray();
  ASSERT_GT(items.size(), 100u);
  for (int round = 0; round < 100 && tree.RootNodeCount() < items.size(); ++round)
    fGui.Advance(500);
  ASSERT_EQ(tree.RootNodeCount(), items.size());

  ASSERT_EQ(tree.Header().Columns().Count(), 4);
  EXPECT_EQ(tree.Header().Columns()[0].Text(), "Name");
  EXPECT_EQ(tree.Header().Columns()[1].Text(), "Folder Path");
  EXPECT_EQ(tree.Header().Columns()[2].Text(), "Size");
  EXPECT_EQ(tree.Header().Columns()[3].Text(), "Last Modified");
  size_t row = 0;
  for (TVirtualNode* node = tree.GetFirst(); node; node = tree.GetNext(node), ++row) {
    const std::shared_ptr<IHierarchicalObject>& item = items[row];
    ASSERT_EQ(presenter->ItemOfNode(node), item) << row;
    EXPECT_EQ(tree.Text(node, 0), item->GetFormattedString(MetaDataColumn(TViewType::vt_Title)));
    EXPECT_TRUE(tree.Text(node, 0).ends_with(".txt")) << tree.Text(node, 0);
    EXPECT_FALSE(tree.Text(node, 1).empty());
    EXPECT_EQ(tree.Text(node, 2),
              TSizeFormatHelper::FormatSize(fSettings.Options()->GetSizeFormat(), item->GetSize()));
    EXPECT_FALSE(tree.Text(node, 3).empty());
  }
  std::shared_ptr<ISearchResultSummary> summary = presenter->GetResultSummary();
  EXPECT_EQ(summary->NumberOfItems(TMarkState::ms_All), static_cast<int32_t>(items.size()));
  const std::string title = presenter->GetViewModelProvider()->GetTitle(TMarkState::ms_All);
  EXPECT_NE(title.find("Search path(s): \"" + rootPath + "\""), std::string::npos) << title;

  // Sorted by name, the rows follow their keys.
  presenter->SortBy(MetaDataColumn(TViewType::vt_Name));
  std::string previous;
  for (TVirtualNode* node = tree.GetFirst(); node; node = tree.GetNext(node)) {
    std::string key;
    presenter->GetSortKey(node, 0, key);
    EXPECT_LE(previous, key);
    previous = key;
  }
  // ... which read the names in place: the names, asked as copies, are in
  // natural order.
  std::string previousName;
  for (TVirtualNode* node = tree.GetFirst(); node; node = tree.GetNext(node)) {
    const std::string name = presenter->ItemOfNode(node)->GetObjectName();
    EXPECT_LE(CompareTextNaturalIgnoringTies(previousName, name), 0) << previousName << " / " << name;
    previousName = name;
  }
  presenter->Dispose();
}

} // namespace
} // namespace norvane
