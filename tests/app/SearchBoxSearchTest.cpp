// The search box driving the real index search over a small NTFS image:
// what is typed into the field, and what the command line hands over, fills
// the search container's result list with exactly the entries a plain
// filter selects from the image's description (tools/make-ntfs-image
// --print-tree, which the image was made from). Time is the test's own
// clock; the search's end is waited for, never a fixed time.
#include "app/SearchBoxPresenter.h"
#include "model/roots/RootRegistry.h"
#include "ntfs/Roots.h"
#include "search/MftSearch.h"
#include "tests/app/SearchBoxTestSupport.h"
#include "tests/ntfs/RootTestSupport.h"
#include "tests/support/TestPaths.h"
#include "tests/ui/FakeUiClock.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace norvane::test {
namespace {

constexpr uint64_t cWaitMs = 60000;

/// One entry of the image's description.
struct TEntry {
  bool Folder;
  std::string Path; // "/data/x"
};

bool EndsWithIgnoringCase(const std::string& pText, const std::string& pSuffix) {
  return pText.size() >= pSuffix.size() &&
         std::equal(pSuffix.rbegin(), pSuffix.rend(), pText.rbegin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

class SearchBoxSearchTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterSearchOnce();
    ASSERT_TRUE(fSettings.Options());
    ASSERT_FALSE(fFolder.Path().empty());
    fLog = root_test::TLogCapture::Install();
    fRegistry = TMftRoots::Instance();
    fSearch = TMftSearch::Create();
    fContainer = TMftSearchContainer::Create(fSearch);
    // As the result-list presenter does: a discarded run's results go, so
    // that a new start fills an empty list.
    fStateToken = fSearch->GetOnStateChanged().Add([this](TObject*, TSearchState pState) {
      if (pState == TSearchState::ssDiscarded)
        fSearch->GetMainResultList()->Clear();
    });
  }
  void TearDown() override {
    if (fPresenter)
      fPresenter->Dispose();
    fPresenter.reset();
    fSearch->Discard();
    EXPECT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
    fSearch->GetOnStateChanged().Remove(fStateToken);
    fContainer->Dispose();
    fContainer.reset();
    fSearch.reset();
    fRegistry.reset();
    TMftRoots::FreeInstance();
    fLog->Uninstall();
  }

  /// The image as an index root, filled, and the search told of its end;
  /// its path (ending with "/").
  std::string FillImage() {
    const std::string image = root_test::UnpackTestImage("small-1k", fFolder.Path());
    EXPECT_FALSE(image.empty());
    std::shared_ptr<IHierarchicalRoot> volume =
        fRegistry->CreateRootIfNotExists("vdisk:" + image, true);
    auto mftVolume = std::dynamic_pointer_cast<IMftRoot>(volume);
    EXPECT_TRUE(mftVolume);
    if (!mftVolume)
      return {};
    mftVolume->Scan();
    EXPECT_TRUE(mftVolume->WaitForScan(cWaitMs));
    EXPECT_EQ(mftVolume->GetLastFillError(), "");
    // The search hears of the fill's end on a thread of its own; a restart
    // it asks for must be over before the test starts its own searches.
    const std::string heard = "Indexing finished: " + mftVolume->GetPath();
    for (int i = 0; i < 6000 && fLog->LinesStartingWith(heard).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fLog->LinesStartingWith(heard).empty());
    EXPECT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
    return volume->GetPath();
  }

  /// The entries of the image's description.
  std::vector<TEntry> Described() {
    const std::string tree = fFolder.Path() + "/tree.txt";
    EXPECT_EQ(root_test::RunShell(test::SourceDir() + "/tools/make-ntfs-image --print-tree " +
                                  test::TestDataDir() + "/small-1k.ntfs.txt > \"" + tree + "\""),
              0);
    std::vector<TEntry> entries;
    std::ifstream listing(tree);
    for (std::string line; std::getline(listing, line);) {
      std::istringstream fields(line);
      std::string kind, path;
      std::getline(fields, kind, '\t');
      std::getline(fields, path, '\t');
      if (kind == "f" || kind == "d")
        entries.push_back({kind == "d", path});
    }
    return entries;
  }

  /// What the location list does when the user checks a location: the
  /// search's options hold the selected paths.
  void SelectLocations(const std::vector<std::string>& pPaths) {
    fSearch->SetSearchOptions(
        TMftSearchOptions::ForPaths(std::make_shared<TExpressionAnd>(), pPaths, {}));
  }

  void MakePresenter() {
    TSearchBoxControls controls;
    controls.SearchCombobox = fWindow.SearchField;
    controls.ContentField = fWindow.ContentField;
    TSearchBoxServices services;
    services.Options = fSettings.Options();
    services.Search = fSearch;
    fPresenter = std::make_shared<TSearchBoxPresenter>(controls, services, nullptr);
  }

  /// The full paths in the container's result list of the main window.
  std::multiset<std::string> ResultList() {
    std::shared_ptr<TResultList> list;
    EXPECT_TRUE(fContainer->GetSearchCollection()->TryGetValue(TKnownPresenters::Results, list));
    std::multiset<std::string> paths;
    if (list)
      for (const auto& item : list->ToArray())
        if (item)
          paths.insert(item->GetFullPath());
    return paths;
  }

  std::multiset<std::string> Expected(const std::string& pRoot,
                                      const std::function<bool(const TEntry&)>& pSelects) {
    std::multiset<std::string> paths;
    for (const TEntry& entry : fEntries)
      if (pSelects(entry))
        paths.insert(pRoot + entry.Path.substr(1));
    return paths;
  }

  TFakeUiClockScope fClock;
  TProgramSettingsScope fSettings;
  TSearchBoxWindow fWindow;
  root_test::TTempFolder fFolder{"norvane-searchbox"};
  std::shared_ptr<root_test::TLogCapture> fLog;
  std::shared_ptr<TMftRoots> fRegistry;
  std::shared_ptr<TMftSearch> fSearch;
  std::shared_ptr<TMftSearchContainer> fContainer;
  std::shared_ptr<TSearchBoxPresenter> fPresenter;
  std::vector<TEntry> fEntries;
  TSearchStateChangedEvent::TToken fStateToken = 0;
};

TEST_F(SearchBoxSearchTest, TypingAndTheCommandLineFillTheResultListWithExactlyTheMatches) {
  const std::string root = FillImage();
  ASSERT_FALSE(root.empty());
  fEntries = Described();
  ASSERT_GT(fEntries.size(), 1000u);
  SelectLocations({root});
  MakePresenter();

  // Typed: one search, half a second after the last key.
  const uint64_t before = fSearch->GetStartCount(); // the fill's end may have run one
  QTest::keyClicks(fWindow.SearchEdit(), "*.txt");
  fClock->Advance(499);
  EXPECT_EQ(fSearch->GetStartCount(), before);
  fClock->Advance(1);
  ASSERT_EQ(fSearch->GetStartCount(), before + 1);
  ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
  EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssFinished);
  const auto texts = Expected(
      root, [](const TEntry& e) { return !e.Folder && EndsWithIgnoringCase(e.Path, ".txt"); });
  ASSERT_GT(texts.size(), 900u);
  EXPECT_EQ(ResultList(), texts);

  // Handed over by a second start: a pattern and a folder path with a blank.
  fPresenter->SearchForPatterns({"*.bin", root + "Program Files"});
  fClock->Advance(500);
  ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
  EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssFinished);
  const auto handedOver = Expected(root, [](const TEntry& e) {
    return !e.Folder &&
           (EndsWithIgnoringCase(e.Path, ".bin") || e.Path.starts_with("/Program Files/"));
  });
  ASSERT_EQ(handedOver.size(), 6u);
  EXPECT_EQ(ResultList(), handedOver);
}

TEST_F(SearchBoxSearchTest, WithoutALocationTheSearchIsDiscardedAtOnce) {
  SelectLocations({});
  MakePresenter();
  QTest::keyClicks(fWindow.SearchEdit(), "*.txt");
  fClock->Advance(500);
  ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
  EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssDiscarded);
  EXPECT_TRUE(ResultList().empty());
  fSettings.Options()->SetSearchPaths({});
  fPresenter->UpdateSearchHint();
  EXPECT_EQ(fWindow.SearchField->EditField()->TextHint().toStdString(),
            TSearchBoxPresenter::cNoPathHint);
}

} // namespace
} // namespace norvane::test
