// The status-bar presenter on a real status bar, driven with a fake index
// search and a fake root registry: "Searching..." and the running progress
// bar during a search, "Scanning" with the roots still being read after it,
// a discarded search that stops the bar like a finished one, the counts
// worded by the files and folders switches, and a language change.
#include "app/StatusbarPresenter.h"

#include "app/StatusBar.h"
#include "model/roots/Root.h"
#include "model/search/Search.h"
#include "presenters/SearchListPresenter.h"
#include "services/Localization.h"
#include "settings/OptionsFilters.h"
#include "tests/presenters/PresenterTestSupport.h"
#include "tests/search/SearchTestDouble.h"
#include "tests/ui/ControlsTestSupport.h"
#include "ui/ProgressBar.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

using test::TDrivenGuiThread;
using TItem = std::shared_ptr<IHierarchicalObject>;
using TRootPtr = std::shared_ptr<IHierarchicalRoot>;

// Ties the fixtures together: the manager registers the list under this ID, the search container
// maps the search to it, and the list's summary is built with it. All of them must use the same
// value.
const TPresenterID cList{"{44444444-0000-0000-0000-000000000001}"};

// A result list with only an identity and a summary. GetPresenterID and GetResultSummary return
// something usable; the other overrides do nothing or return null or zero, so whatever the status
// bar says about results comes from fSummary.
class TFakeSearchList : public TDisposableObject,
                        public IPresenter<IHierarchicalObject>,
                        public IVellBaseSearchListPresenter {
public:
  void Dispose() override {}
  void Update(const TItem&, TUpdateLevel) override {}
  std::shared_ptr<IPresenterManager<IHierarchicalObject>> GetPresenterManager() override {
    return nullptr;
  }
  std::shared_ptr<ISearchResultSummary> GetResultSummary() override { return fSummary; }
  void RemoveMatchingItems(const THierarchicalObjectPredicate&, TMarkState) override {}
  int32_t LockAllMatching(const std::shared_ptr<IExpression>&, TMarkState, bool) override {
    return 0;
  }
  TPresenterID GetPresenterID() override { return cList; }
  // Public so that a test can set the counts and sizes directly, without adding any items.
  std::shared_ptr<TSearchResultSummary> fSummary = std::make_shared<TSearchResultSummary>(cList);
};

/// The index search: its state and progress are the test's.
class TFakeIndexSearch : public TDisposableObject, public ISearch, public IProgressive {
public:
  void Dispose() override {}
  void AssignErrorList(std::shared_ptr<TResultList>) override {}
  std::shared_ptr<TResultList> GetErrorList() override { return nullptr; }
  std::shared_ptr<TWorkerThreadPool> GetThreadPool() override { return nullptr; }
  TSearchStateChangedEvent& GetOnStateChanged() override { return fEvent; }
  void SetSearchRoots(std::shared_ptr<IScanRoots>) override {}
  std::shared_ptr<IScanRoots> GetSearchRoots() override { return nullptr; }
  // The exchange stores the new state and fetches the old one in a single step, and the event
  // fires only when the two differ. A listener that asks GetSearchState during the event already
  // gets the new state. Setting the same state twice is silent.
  void ChangeSearchState(TSearchState pState) override {
    if (fState.exchange(pState) != pState)
      fEvent.Invoke(this, pState);
  }
  TSearchState GetSearchState() const override { return fState.load(); }
  void Reset() override {}
  void Restart(const TPresenterIDs&) override {}
  void Stop() override {}
  std::shared_ptr<TSearchCollection> QuerySearchContainer() override { return nullptr; }
  std::vector<std::string> GetSearchPaths() override { return {}; }
  std::shared_ptr<TSearchExpressions> GetSearchExpressions() override { return nullptr; }
  int GetProgress() override { return fProgress; }

  // Written by the tests and returned unchanged by GetProgress. The first test uses 25 and 60 as
  // positions and -1 for a progress that is not known.
  std::atomic<int> fProgress{0};

private:
  TSearchStateChangedEvent fEvent;
  // Differs from ssSearching, so the first change to searching in a test does raise the event.
  std::atomic<TSearchState> fState{TSearchState::ssInitializing};
};

// A root with no content: it has no element and Fill succeeds without reading anything. Only its
// path and the state given to it matter here.
class TTestRoot : public TBaseRoot {
public:
  explicit TTestRoot(std::string pPath) : TBaseRoot(std::move(pPath)) {}
  std::shared_ptr<IHierarchicalElement> GetRootElement() override { return nullptr; }

protected:
  bool Fill() override { return true; }
};

/// A registry of fixed roots.
class TFakeRoots : public IScanRoots {
public:
  std::shared_ptr<IEnumerator<TRootPtr>> GetEnumerator() override {
    return TDeletionSafeEnumerator<TRootPtr>::Create(fRoots);
  }
  void Remove(const TRootPtr&) override {}
  TRootPtr CreateRootIfNotExists(const std::string&, bool) override { return nullptr; }
  TRootPtr FindRoot(const std::string&) override { return nullptr; }
  int GetCount() override { return static_cast<int>(fRoots.size()); }
  TRootPtr GetFirst() override { return fRoots.empty() ? nullptr : fRoots.front(); }

  /// A root in the given state.
  void Add(const std::string& pPath, TRootStates pStates) {
    auto root = std::make_shared<TTestRoot>(pPath);
    // The state is set before the root joins the list, so an enumeration never meets it without
    // its state.
    root->SetRootState(pStates);
    fRoots.push_back(root);
  }
  // Public because tests also change the states of roots already added, or empty the list between
  // two runs.
  std::vector<TRootPtr> fRoots;
};

// Joins a real bar, presenter manager and search container to the fake list, search and roots. A
// test changes a fake, then triggers the presenter by a search state, an Update call or the driven
// clock, and reads the result from the bar's panels.
class StatusbarPresenterTest : public ::testing::Test {
protected:
  void SetUp() override {
    fBar.resize(1200, 26);
    fBar.show();
    // The list and the search are registered before the presenter is built and initialised, so
    // both can already be found at its first look.
    fManager->RegisterPresenter(cList, fList, true);
    fSearches->RegisterSearch(fSearch, {cList});
    fPresenter = std::make_shared<TStatusbarPresenter>(fBar, fManager, nullptr, fSearch, fRoots,
                                                       fFilter, fSearches);
    fPresenter->Initialize();
  }
  void TearDown() override {
    // The presenter goes first, while the manager and the search container it was given are still
    // undisposed.
    fPresenter->Dispose();
    fManager->Dispose();
    fSearches->Dispose();
  }

  // Panel 3 carries the status text. Panel 0 holds the counts and panel 4 is the place of the
  // progress bar.
  std::string StatusText() const { return fBar.Panel(3).Text(); }
  TVellProgressBar& Progress() const { return *fPresenter->ProgressBarControl(); }

  // Declared first, so it is constructed before the bar and the presenter and destroyed after
  // them.
  TDrivenGuiThread fGui;
  TVellStatusBar fBar;
  std::shared_ptr<TSearchContainer> fSearches = TSearchContainer::Create();
  std::shared_ptr<TPresenterManager<IHierarchicalObject>> fManager =
      std::make_shared<TPresenterManager<IHierarchicalObject>>(nullptr);
  std::shared_ptr<TFakeSearchList> fList = std::make_shared<TFakeSearchList>();
  std::shared_ptr<TFakeIndexSearch> fSearch = std::make_shared<TFakeIndexSearch>();
  std::shared_ptr<TFakeRoots> fRoots = std::make_shared<TFakeRoots>();
  std::shared_ptr<TNRVFilterOptions> fFilter = std::make_shared<TNRVFilterOptions>();
  std::shared_ptr<TStatusbarPresenter> fPresenter;
};

TEST_F(StatusbarPresenterTest, SearchRunsTheProgressBarAndSaysSearching) {
  EXPECT_TRUE(Progress().isHidden());
  // Set before the state change because the bar takes its first position when the search starts;
  // the 25 is still there at 499 ms.
  fSearch->fProgress = 25;
  fSearch->ChangeSearchState(TSearchState::ssSearching);
  EXPECT_FALSE(Progress().isHidden());
  EXPECT_TRUE(fPresenter->IsProgressTimerActive());
  EXPECT_EQ(StatusText(), "Searching...");
  EXPECT_TRUE(fBar.PanelRect(4).contains(Progress().geometry()));

  // The bar is refreshed every 500 ms while the search runs.
  fSearch->fProgress = 60;
  fGui.Advance(499);
  EXPECT_EQ(Progress().GetPosition(), 25);
  fGui.Advance(1);
  EXPECT_EQ(Progress().GetPosition(), 60);
  // A negative progress has no position to show, so the next refresh turns the bar into a marquee.
  fSearch->fProgress = -1;
  fGui.Advance(500);
  EXPECT_TRUE(Progress().GetMarquee());

  fSearch->ChangeSearchState(TSearchState::ssFinished);
  EXPECT_TRUE(Progress().isHidden());
  EXPECT_FALSE(fPresenter->IsProgressTimerActive());
  // With no root being read, no hint and no location notice, nothing is left to say.
  EXPECT_EQ(StatusText(), "");
}

TEST_F(StatusbarPresenterTest, ACommandsHintStaysUntilTheNextSearch) {
  // The notice is set before the hint, yet the hint is what shows. The notice stays behind it and
  // comes back once the hint has ended.
  fPresenter->SetLocationNotice("Location notice");
  fPresenter->SetHint("Finished exporting search results to file \"/tmp/a.csv\".");
  EXPECT_EQ(StatusText(), "Finished exporting search results to file \"/tmp/a.csv\".");
  fPresenter->Update(nullptr, TUpdateLevel::ualFull);
  EXPECT_EQ(StatusText(), "Finished exporting search results to file \"/tmp/a.csv\".");
  // A search names itself, and its start ends the hint.
  fSearch->ChangeSearchState(TSearchState::ssSearching);
  EXPECT_EQ(StatusText(), "Searching...");
  fSearch->ChangeSearchState(TSearchState::ssFinished);
  EXPECT_EQ(StatusText(), "Location notice");
  fPresenter->SetHint("Told");
  // An empty hint withdraws the current one, with no search needed, and the notice shows again.
  fPresenter->SetHint("");
  EXPECT_EQ(StatusText(), "Location notice");
}

TEST_F(StatusbarPresenterTest, DiscardedSearchStopsTheBarLikeAFinishedOne) {
  fSearch->ChangeSearchState(TSearchState::ssSearching);
  fSearch->ChangeSearchState(TSearchState::ssDiscarded);
  EXPECT_TRUE(Progress().isHidden());
  EXPECT_FALSE(fPresenter->IsProgressTimerActive());
  // A value the bar would pick up if it were still refreshed: 2000 ms would cover four refreshes
  // of 500 ms.
  fSearch->fProgress = 80;
  fGui.Advance(2000);
  EXPECT_NE(Progress().GetPosition(), 80);
}

TEST_F(StatusbarPresenterTest, AfterTheSearchTheRootsStillBeingReadAreNamed) {
  fRoots->Add("/media/usb", TRootStates{TRootState::rsScanning});
  fRoots->Add("/srv/ready", TRootStates{});
  fRoots->Add("/home/user", TRootStates{TRootState::rsUpdating});
  // A disposed root is left out even though its scanning flag is set. With the idle /srv/ready
  // also skipped, two of the four roots are named, in the order they were added.
  fRoots->Add("/mnt/gone", TRootStates{TRootState::rsScanning, TRootState::rsDisposed});
  fSearch->ChangeSearchState(TSearchState::ssSearching);
  // Two roots are already being read at this point, but a running search takes precedence over
  // them.
  EXPECT_EQ(StatusText(), "Searching...");
  fSearch->ChangeSearchState(TSearchState::ssFinished);
  EXPECT_EQ(StatusText(), "Scanning /media/usb, /home/user");

  for (const TRootPtr& root : fRoots->fRoots)
    root->SetRootState(TRootStates{});
  fPresenter->Update(nullptr, TUpdateLevel::ualQuick);
  EXPECT_EQ(StatusText(), "");
}

TEST_F(StatusbarPresenterTest, CountsAreWordedByTheFilesAndFoldersSwitches) {
  struct TCase {
    bool Files;
    bool Folders;
    std::string Found;
    // Whether a size in parentheses is expected. It is missing when only folders are included.
    bool Size;
  } cases[] = {
      {true, true, " 3 objects found", true},
      {false, true, " 3 folders found", false},
      {true, false, " 3 files found", true},
  };
  // Set once for all cases: three items of 3000 bytes in total. Only the switches change from case
  // to case, so any difference in the text comes from them.
  fList->fSummary->AdjustNumberOfItems(TMarkState::ms_All, 3);
  fList->fSummary->AdjustSizeOfItems(TMarkState::ms_All, 3000);
  for (const TCase& c : cases) {
    fFilter->SetIncludeFiles(c.Files);
    fFilter->SetIncludeFolders(c.Folders);
    fPresenter->Update(nullptr, TUpdateLevel::ualQuick);
    const std::string text = fBar.Panel(0).Text();
    // Only the beginning is compared, which leaves the wording of the size open; the next check
    // looks just for its opening parenthesis.
    EXPECT_EQ(text.substr(0, c.Found.size()), c.Found) << text;
    EXPECT_EQ(text.find('(') != std::string::npos, c.Size) << text;
  }
}

TEST_F(StatusbarPresenterTest, NamesTheIndexSearchCouldNotCheckAreToldUntilTheNextRun) {
  // An index search (the real search base) in place of the fake one, on a
  // bar of its own.
  auto search = search_test::TTestSearch::Create();
  // The container now has two searches for the same list. The fixture's presenter stays with the
  // fake one, while the presenter made below follows this one.
  fSearches->RegisterSearch(search, {cList});
  TVellStatusBar bar;
  bar.resize(1200, 26);
  bar.show();
  auto presenter = std::make_shared<TStatusbarPresenter>(bar, fManager, nullptr, search, fRoots,
                                                         fFilter, fSearches);
  presenter->Initialize();
  const auto text = [&] { return bar.Panel(3).Text(); };

  search->Prepare(nullptr);
  EXPECT_EQ(text(), "Searching...");
  // Counted while the search runs, but told only after it has finished.
  search->AddUncheckedNames(12);
  search->ChangeSearchState(TSearchState::ssFinished);
  EXPECT_EQ(text(), "12 names could not be checked: the regular expression is too complex");
  // A scan that still runs is named as well.
  fRoots->Add("/media/usb", TRootStates{TRootState::rsScanning});
  presenter->Update(nullptr, TUpdateLevel::ualQuick);
  EXPECT_EQ(text(), "Scanning /media/usb; 12 names could not be checked: the regular "
                    "expression is too complex");
  // Emptied so that the scanning part does not appear in the texts of the following runs.
  fRoots->fRoots.clear();

  search->Prepare(nullptr);
  EXPECT_EQ(text(), "Searching...");
  search->AddUncheckedNames(1);
  search->ChangeSearchState(TSearchState::ssFinished);
  EXPECT_EQ(text(), "1 name could not be checked: the regular expression is too complex");
  // A run without unchecked names: the single name counted in the run before must not carry over.
  search->Prepare(nullptr);
  search->ChangeSearchState(TSearchState::ssFinished);
  EXPECT_EQ(text(), "");
  // TearDown knows only fPresenter, so this one is disposed here, before its search is discarded
  // and its local bar is destroyed.
  presenter->Dispose();
  search->Discard();
}

TEST_F(StatusbarPresenterTest, LanguageChangeTranslatesTheStatusTextAtOnce) {
  TLocalization::RegisterCatalogue("nl", test::MoCatalogue({{"Searching...", "Zoeken..."}}));
  fSearch->ChangeSearchState(TSearchState::ssSearching);
  EXPECT_EQ(StatusText(), "Searching...");
  // No Update call and no advance of the clock follows, so the language change alone must rewrite
  // the text.
  TLocalization::SetCurrentLanguage("nl");
  EXPECT_EQ(StatusText(), "Zoeken...");
  // The language is process-wide, so it is set back for later tests, and before the catalogue in
  // use is taken away.
  TLocalization::SetCurrentLanguage("en");
  TLocalization::UnregisterCatalogue("nl");
  EXPECT_EQ(StatusText(), "Searching...");
}

} // namespace
} // namespace norvane
