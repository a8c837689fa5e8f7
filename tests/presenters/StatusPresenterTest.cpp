// The status presenter over a recording status bar: the count panels for 0,
// 1 and 2 selected items and "checked wins", the errors link and its list,
// the update levels, the progress bar of the running search (a percentage,
// the marquee, and the marquee for a search that cannot tell), and the
// search-state hooks of the base.
#include "presenters/StatusPresenter.h"

#include "concurrency/GenericsList.h"
#include "model/HierarchicalObject.h"
#include "model/metadata/MetaDataColumns.h"
#include "model/search/Search.h"
#include "platform/FileSystem.h"
#include "presenters/SearchListPresenter.h"
#include "presenters/views/ItemDialogs.h"
#include "tests/presenters/PresenterTestSupport.h"
#include "ui/ProgressBar.h"

#include <QWidget>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace norvane {
namespace {

using test::MakeItem;
using test::TDrivenGuiThread;
using TItem = std::shared_ptr<IHierarchicalObject>;

// The fake list, its summary and the searches of the progress tests all carry this one ID. A
// search registered under another ID would not belong to the list the presenter is tested with.
const TPresenterID cList{"{33333333-0000-0000-0000-000000000001}"};

/// Remembers what the presenter wrote into each panel.
class TRecordingStatusBar : public IVellStatusBar {
public:
  // AddPanel pushes a default TPanel and sets the width alone, so an empty Click, an ImageIndex of
  // -1 or a null Control means that no later call has filled that field.
  struct TPanel {
    std::string Text;
    int Width = 0;
    bool AutoSize = false;
    std::function<void()> Click;
    int ImageIndex = -1;
    bool Link = false;
    QWidget* Control = nullptr;
  };
  QWidget* StatusBarWidget() override { return &fWidget; }
  // The index returned is the count after the push minus one, so the first panel is 0. Panels are
  // not removed, which keeps handed-out indexes valid.
  int AddPanel(int pWidthAt96) override {
    fPanels.push_back(TPanel{});
    fPanels.back().Width = pWidthAt96;
    return PanelCount() - 1;
  }
  int PanelCount() const override { return static_cast<int>(fPanels.size()); }
  // Here and in the other accessors at() checks the index: a panel that was not added throws
  // std::out_of_range, also for a negative index, and the test fails instead of reading stray
  // memory.
  void SetPanelAutoSize(int pIndex, bool pValue) override { fPanels.at(pIndex).AutoSize = pValue; }
  void SetPanelWidthAt96(int pIndex, int pWidthAt96) override {
    fPanels.at(pIndex).Width = pWidthAt96;
  }
  int PanelWidthAt96(int pIndex) const override { return fPanels.at(pIndex).Width; }
  void ChangePanelText(int pIndex, std::string_view pText) override {
    fPanels.at(pIndex).Text = std::string(pText);
  }
  std::string PanelText(int pIndex) const override { return fPanels.at(pIndex).Text; }
  void SetPanelClickHandler(int pIndex, std::function<void()> pHandler, int pImageIndex,
                            bool pFormatAsLink) override {
    TPanel& panel = fPanels.at(pIndex);
    panel.Click = std::move(pHandler);
    panel.ImageIndex = pImageIndex;
    // The test is on panel.Click because pHandler has been moved from by now. An empty handler
    // clears the link even when the caller asks for link format.
    panel.Link = pFormatAsLink && panel.Click;
  }
  bool PanelHasClickHandler(int pIndex) const override {
    return static_cast<bool>(fPanels.at(pIndex).Click);
  }
  // Only the pointer is recorded: the control is neither reparented nor owned here, so the tests
  // can compare it with the presenter's own progress bar.
  void SetPanelControl(int pIndex, QWidget* pControl) override {
    fPanels.at(pIndex).Control = pControl;
  }

  QWidget fWidget;
  std::vector<TPanel> fPanels;
};

/// A search list as the status presenter sees it: a summary and the
/// mark-state observers.
class TFakeSearchList : public TDisposableObject,
                        public IPresenter<IHierarchicalObject>,
                        public IVellBaseSearchListPresenter,
                        public IMarkStateObservable {
public:
  explicit TFakeSearchList(TPresenterID pID)
      : fID(pID), fSummary(std::make_shared<TSearchResultSummary>(pID)) {}
  void Dispose() override {}
  void Update(const TItem&, TUpdateLevel) override {}
  std::shared_ptr<IPresenterManager<IHierarchicalObject>> GetPresenterManager() override {
    return nullptr;
  }
  // Every call hands out the same summary object, so a change the tests make through fSummary is
  // what a reader of the list sees.
  std::shared_ptr<ISearchResultSummary> GetResultSummary() override { return fSummary; }
  void RemoveMatchingItems(const THierarchicalObjectPredicate&, TMarkState) override {}
  int32_t LockAllMatching(const std::shared_ptr<IExpression>&, TMarkState, bool) override {
    return 0;
  }
  TPresenterID GetPresenterID() override { return fID; }
  std::shared_ptr<IObservable<TMarkState>> GetMarkStateObservable() override { return fObservers; }

  /// Counts pCount items of 1000 bytes into the state and tells the
  /// observers.
  void Mark(TMarkState pState, int pCount) {
    // Both calls add to what is there, so 50 calls of Mark(ms_Checked, 1) end at 50 items and
    // 50,000 bytes.
    fSummary->AdjustNumberOfItems(pState, pCount);
    fSummary->AdjustSizeOfItems(pState, 1000 * pCount);
    // The notification comes last: an observer that reads the summary as soon as it is told must
    // find the new numbers, not the old ones.
    fObservers->NotifyObservers(pState, TElementOperation::tvoChanged);
  }

  const TPresenterID fID;
  // Public so that a test can change the numbers without telling the observers. What the panels
  // show afterwards must then come from an explicit Update.
  std::shared_ptr<TSearchResultSummary> fSummary;
  std::shared_ptr<TMarkStateObservable> fObservers = std::make_shared<TMarkStateObservable>();
};

/// A search whose state and progress the test sets.
class TFakeSearch : public TDisposableObject, public ISearch {
public:
  void Dispose() override {}
  void AssignErrorList(std::shared_ptr<TResultList>) override {}
  std::shared_ptr<TResultList> GetErrorList() override { return nullptr; }
  std::shared_ptr<TWorkerThreadPool> GetThreadPool() override { return nullptr; }
  TSearchStateChangedEvent& GetOnStateChanged() override { return fEvent; }
  void SetSearchRoots(std::shared_ptr<IScanRoots>) override {}
  std::shared_ptr<IScanRoots> GetSearchRoots() override { return nullptr; }
  // The exchange stores the new state and returns the old one in one step, so the event fires only
  // for a real change. Setting ssSearching twice in a row tells the listeners once.
  void ChangeSearchState(TSearchState pState) override {
    if (fState.exchange(pState) != pState)
      fEvent.Invoke(this, pState);
  }
  TSearchState GetSearchState() const override { return fState.load(); }
  void Reset() override {}
  // The IDs are ignored and no work starts: Restart and Stop just move the state, with the same
  // event rule as ChangeSearchState.
  void Restart(const TPresenterIDs&) override { ChangeSearchState(TSearchState::ssSearching); }
  void Stop() override { ChangeSearchState(TSearchState::ssFinished); }
  std::shared_ptr<TSearchCollection> QuerySearchContainer() override { return nullptr; }
  std::vector<std::string> GetSearchPaths() override { return {}; }
  std::shared_ptr<TSearchExpressions> GetSearchExpressions() override { return nullptr; }

private:
  TSearchStateChangedEvent fEvent;
  // A new search is not running yet. The progress test relies on this for its first check, where
  // an Update must leave the bar alone.
  std::atomic<TSearchState> fState{TSearchState::ssInitializing};
};

// IProgressive is all this class adds. The plain TFakeSearch lacks the interface, and that is how
// a test gets a search that cannot report progress at all.
class TFakeProgressiveSearch : public TFakeSearch, public IProgressive {
public:
  int GetProgress() override { return fProgress; }
  // A percentage when it is 0 or more. With -1 the progress test expects the marquee, as if the
  // search could not tell for the moment.
  int fProgress = 0;
};

/// Counts the hooks of the base.
class THookCountingPresenter : public TVellBaseSearchStatusPresenter {
public:
  using TVellBaseSearchStatusPresenter::TVellBaseSearchStatusPresenter;
  // Neither hook calls the base or looks at its arguments, so the counters show how often a hook
  // ran and nothing else.
  void SearchStarted(TObject*, TSearchState) override { ++fStarted; }
  void SearchFinished() override { ++fFinished; }
  // Atomic, so the counts stay right whichever thread a state change comes from.
  std::atomic<int> fStarted{0};
  std::atomic<int> fFinished{0};
};

class StatusPresenterTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The list is registered before the presenter is built and initialized, so it can already be
    // found when Initialize runs.
    fManager->RegisterPresenter(cList, fList, true);
    fPresenter = std::make_shared<THookCountingPresenter>(fBar, fManager, fErrors, fSearches);
    fPresenter->Initialize();
  }
  void TearDown() override {
    // The presenter goes first, while the manager and the search container it was given still
    // work. One test has already disposed it in its body, so Dispose must bear a second call.
    fPresenter->Dispose();
    fManager->Dispose();
    fSearches->Dispose();
  }

  /// Runs queued GUI work until pDone holds; only a hang reaches the bound.
  template <typename TCondition> bool PumpUntil(TCondition pDone) {
    // The steady clock does not jump when the system time is set, so the bound is a true 60
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The condition is checked before the clock and before pumping: one that already holds returns
    // at once, even with GUI work still queued.
    while (!pDone()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      // When nothing was run, the thread yields so that workers can get on and queue more, instead
      // of spinning at full speed.
      if (fGui.Pump() == 0)
        std::this_thread::yield();
    }
    return true;
  }

  std::string Text(int pPanel) const { return fBar.fPanels.at(pPanel).Text; }
  int Width(int pPanel) const { return fBar.fPanels.at(pPanel).Width; }

  // Members are destroyed in reverse order: fPresenter goes first, while the bar it writes to
  // still exists, and the GUI thread goes last, after all objects that may have queued work on it.
  TDrivenGuiThread fGui;
  TRecordingStatusBar fBar;
  std::shared_ptr<TSearchContainer> fSearches = TSearchContainer::Create();
  std::shared_ptr<TPresenterManager<IHierarchicalObject>> fManager =
      std::make_shared<TPresenterManager<IHierarchicalObject>>(nullptr);
  std::shared_ptr<TFakeSearchList> fList = std::make_shared<TFakeSearchList>(cList);
  // This kind of list tells its observers of each Add, so an error reaches the panel without an
  // Update. The update-level test uses a TConcurrentList because that one stays silent.
  std::shared_ptr<TResultList> fErrors = TObservableConcurrentList<TItem>::CreateList();
  std::shared_ptr<THookCountingPresenter> fPresenter;
};

TEST_F(StatusPresenterTest, PanelsInIndexOrderWithTheProgressBarInTheLast) {
  // An assertion that stops the test, because the lines below index fPanels with [], which does
  // not check the range.
  ASSERT_EQ(fBar.PanelCount(), 5);
  EXPECT_EQ(Width(0), 250);
  // Nothing marked and no errors yet: those two panels take no room.
  EXPECT_EQ(Width(1), 0);
  EXPECT_EQ(Width(2), 0);
  // The third index is the free-text panel, the one SetStatusText ends up in; it takes its width
  // by itself, so no fixed width is expected.
  EXPECT_TRUE(fBar.fPanels[3].AutoSize);
  EXPECT_EQ(Width(4), 200);
  ASSERT_NE(fPresenter->ProgressBarControl(), nullptr);
  EXPECT_EQ(fBar.fPanels[4].Control, fPresenter->ProgressBarControl());
  EXPECT_FALSE(fPresenter->ProgressBarControl()->isVisible());
  EXPECT_TRUE(fPresenter->ProgressBarControl()->ShowInTaskbar());
}

// Checks win over a selection, and a selection of one does not count: 2 selected with 1 checked
// gives "1 objects checked (", while 1 selected with none checked leaves the panel empty and 0
// wide.
TEST_F(StatusPresenterTest, MarkedPanelShowsChecksFirstThenASelectionOfTwoOrMore) {
  struct TCase {
    // Selected and Checked are the totals a row wants to see, not steps from the row before.
    int Selected;
    int Checked;
    std::string Expected; // the start of panel 1
    int Width;
  } cases[] = {
      {0, 0, "", 0},
      {1, 0, "", 0},
      {2, 0, "2 objects selected (", 250},
      {2, 1, "1 objects checked (", 250},
      {0, 3, "3 objects checked (", 250},
  };
  fList->Mark(TMarkState::ms_All, 5);
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Selected << " selected, " << c.Checked << " checked");
    auto summary = fList->fSummary;
    // The summary takes differences, so the current count is subtracted from the wanted one. From
    // the row {2, 1} to {0, 3} this adds -2 selected and +2 checked, which keeps the rows
    // independent of their order.
    summary->AdjustNumberOfItems(TMarkState::ms_Selected,
                                 c.Selected - summary->NumberOfItems(TMarkState::ms_Selected));
    summary->AdjustNumberOfItems(TMarkState::ms_Checked,
                                 c.Checked - summary->NumberOfItems(TMarkState::ms_Checked));
    // Needed because the summary was changed behind the observers' backs; without it the panel
    // would keep the text of the row before.
    fPresenter->Update(nullptr, TUpdateLevel::ualQuick);
    // Only the start is compared, as a size follows the bracket. If the text is shorter than the
    // expected start, substr returns all of it and the comparison fails cleanly.
    EXPECT_EQ(Text(1).substr(0, c.Expected.size()), c.Expected);
    // An empty start matches every text, so the rows that expect nothing need a check of the whole
    // text.
    if (c.Expected.empty()) {
      EXPECT_EQ(Text(1), "");
    }
    EXPECT_EQ(Width(1), c.Width);
    // With position 0, rfind looks at the very start only: 0 means the text begins so, npos that
    // it does not.
    EXPECT_EQ(Text(0).rfind("5 objects found (", 0), 0u) << Text(0);
  }
}

TEST_F(StatusPresenterTest, ChecksOnAWorkerReachThePanelsThroughTheAggregator) {
  std::thread worker([this] {
    for (int i = 0; i < 50; ++i)
      fList->Mark(TMarkState::ms_Checked, 1);
  });
  // Joining before this thread pumps puts all 50 checks into the summary first. It also means that
  // a notification must not wait for the GUI thread, which stands still here and would hang the
  // test.
  worker.join();
  ASSERT_TRUE(PumpUntil([this] { return Text(1).rfind("50 objects checked", 0) == 0; })) << Text(1);
}

TEST_F(StatusPresenterTest, ErrorsLinkAppearsWithTheFirstErrorAndOpensTheList) {
  EXPECT_EQ(Text(2), "");
  EXPECT_EQ(Width(2), 0);
  EXPECT_FALSE(fBar.PanelHasClickHandler(2));

  TItem error = MakeItem("/data/unreadable");
  fErrors->Add(error);
  ASSERT_TRUE(PumpUntil([this] { return Text(2) == "1 path could not be searched"; })) << Text(2);
  // The panel was 0 wide a moment ago; the first error gives it both its text and its room.
  EXPECT_EQ(Width(2), 100);
  EXPECT_TRUE(fBar.fPanels[2].Link);
  EXPECT_EQ(fBar.fPanels[2].ImageIndex, TVellBaseSearchStatusPresenter::kErrorsImageIndex);

  std::string caption;
  std::vector<TItem> shown;
  // The handler holds references to the two locals above, so the link may be clicked only within
  // this test body.
  fPresenter->OnShowScanErrors = [&](const std::string& pCaption,
                                     const std::vector<TItem>& pItems) {
    caption = pCaption;
    shown = pItems;
  };
  // Calls the recorded handler as a click on the panel would.
  fBar.fPanels[2].Click();
  EXPECT_EQ(caption, "Errors detected within the last scan. Right click to open folder or copy "
                     "the list.");
  ASSERT_EQ(shown.size(), 1u);
  // Shared pointers compare by address: the list must hand on the very item that was added, not a
  // copy of it.
  EXPECT_EQ(shown[0], error);
}

TEST_F(StatusPresenterTest, WithoutAHandlerTheErrorsLinkOpensTheErrorListWindow) {
  // The window the program shows: the path and error columns, the caption.
  std::vector<TItem> shown;
  std::vector<TShellColumnId> columns;
  std::string message;
  // The shower belongs to the dialog class, not to this fixture, and the presenter gets no
  // OnShowScanErrors here, so the click has to end up in this function.
  TDSMDialog::SetItemListShower([&](const THierarchicalObjects& pItems,
                                    const std::vector<TShellColumnId>& pColumns,
                                    const std::string& pMessageText, const std::string&) {
    shown = pItems;
    columns = pColumns;
    message = pMessageText;
  });
  TItem first = MakeItem("/srv/locked");
  TItem second = MakeItem("/srv/gone");
  fErrors->Add(first);
  fErrors->Add(second);
  ASSERT_TRUE(PumpUntil([this] { return Text(2) == "2 paths could not be searched"; })) << Text(2);
  ASSERT_TRUE(fBar.fPanels[2].Click);
  fBar.fPanels[2].Click();
  // Runs what the click may have queued. It has to happen before the shower is taken away and the
  // results are read.
  fGui.Pump();
  // Put back to none, because the function refers to locals of this test and would otherwise
  // outlive them.
  TDSMDialog::SetItemListShower(nullptr);
  EXPECT_EQ(message, "Errors detected within the last scan. Right click to open folder or copy "
                     "the list.");
  EXPECT_EQ(shown, (std::vector<TItem>{first, second}));
  // The order counts as well: the path column first, then the error.
  EXPECT_EQ(columns, (std::vector<TShellColumnId>{MetaDataColumn(TViewType::vt_DisplayPath),
                                                  MetaDataColumn(TViewType::vt_Error)}));
}

TEST_F(StatusPresenterTest, SameErrorListAgainDoesNothingAndNoListClearsTheLink) {
  fErrors->Add(MakeItem("/a"));
  fErrors->Add(MakeItem("/b"));
  ASSERT_TRUE(PumpUntil([this] { return Text(2) == "2 paths could not be searched"; }));

  // A marker no code would write: if it is still there afterwards, the presenter has not touched
  // the panel, whereas the real text could have been written again unnoticed.
  fBar.fPanels[2].Text = "untouched";
  fPresenter->SetScanErrors(fErrors);
  EXPECT_EQ(Text(2), "untouched");

  fPresenter->SetScanErrors(nullptr);
  EXPECT_EQ(Text(2), "");
  EXPECT_EQ(Width(2), 0);
  EXPECT_FALSE(fBar.PanelHasClickHandler(2));
  // The old list is no longer observed.
  fBar.fPanels[2].Text = "untouched";
  fErrors->Add(MakeItem("/c"));
  // Without this pump the check below would pass even if the old list were still observed, since
  // its work would merely be waiting.
  fGui.Pump();
  EXPECT_EQ(Text(2), "untouched");
}

TEST(StatusPresenterErrorsTextTest, TheLinkSaysWhatCouldNotBeRead) {
  // Folders the walk could not list, files a content condition could not
  // read, and whole locations (no attributes: a root that failed).
  const auto error = [](const std::string& pPath, uint32_t pAttributes) {
    std::shared_ptr<THierarchicalBaseDummy> item =
        THierarchicalBaseDummy::CreateErrorItem(pPath, 5, "Permission denied");
    // For 0 the attributes are left unset instead of being stored as 0; that is what marks an item
    // as a whole location.
    if (pAttributes != 0)
      item->SetValue(MetaDataColumn(TViewType::vt_Attributes), TVariant::FromInt(pAttributes));
    return std::shared_ptr<IHierarchicalObject>(item);
  };
  // Numbers the paths from zero, so folders(75) holds /d0 to /d74.
  const auto folders = [&](int pCount) {
    std::vector<std::shared_ptr<IHierarchicalObject>> items;
    for (int i = 0; i < pCount; ++i)
      items.push_back(error("/d" + std::to_string(i), FILE_ATTRIBUTE_DIRECTORY));
    return items;
  };
  // The list comes in by value and goes out again with one item more, so the caller's list is not
  // changed.
  const auto with = [](std::vector<std::shared_ptr<IHierarchicalObject>> pItems,
                       std::shared_ptr<IHierarchicalObject> pMore) {
    pItems.push_back(std::move(pMore));
    return pItems;
  };
  // The mix decides the noun: 2 folders and 1 file give "3 folders and files", but a single item
  // without attributes turns the whole count into paths, so 2 folders and a share give "3 paths".
  // The expected text for 1234 uses the same formatter as the program and so does not depend on
  // the separator.
  const struct {
    std::vector<std::shared_ptr<IHierarchicalObject>> Errors;
    std::string Expected;
  } cases[] = {
      {folders(1), "1 folder could not be read"},
      {folders(75), "75 folders could not be read"},
      {folders(1234), FormatWithThousands(1234) + " folders could not be read"},
      {{error("/f", FILE_ATTRIBUTE_NORMAL)}, "1 file could not be read"},
      {{error("/f", FILE_ATTRIBUTE_ARCHIVE), error("/g", FILE_ATTRIBUTE_READONLY)},
       "2 files could not be read"},
      {with(folders(2), error("/f", FILE_ATTRIBUTE_NORMAL)), "3 folders and files could not be read"},
      {{error("vdisk:/images/broken.img", 0)}, "1 path could not be searched"},
      {with(folders(2), error("/srv/share", 0)), "3 paths could not be searched"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TVellBaseSearchStatusPresenter::ScanErrorsText(c.Errors), c.Expected);
}

TEST_F(StatusPresenterTest, UpdateLevelsDecideWhatIsRefreshed) {
  // A list that tells nobody: only Update brings its count.
  std::shared_ptr<TResultList> silent = TConcurrentList<TItem>::CreateList();
  fPresenter->SetScanErrors(silent);
  silent->Add(MakeItem("/x"));
  silent->Add(MakeItem("/y"));
  silent->Add(MakeItem("/z"));
  // Adjusted directly and not through Mark, so that no observer is told and the levels below are
  // tested alone.
  fList->fSummary->AdjustNumberOfItems(TMarkState::ms_All, 7);

  // The earlier text is kept for comparison, because what the panel says at this point is not the
  // subject here.
  const std::string found = Text(0);
  fPresenter->Update(nullptr, TUpdateLevel::ualRepaint);
  EXPECT_EQ(Text(0), found);
  EXPECT_EQ(Text(2), "");

  fPresenter->Update(nullptr, TUpdateLevel::ualQuick);
  EXPECT_EQ(Text(0).rfind("7 objects found", 0), 0u) << Text(0);
  EXPECT_EQ(Text(2), "");

  // The full level alone counts the error list again; the quick one before it refreshed the found
  // items and left the errors empty.
  fPresenter->Update(nullptr, TUpdateLevel::ualFull);
  EXPECT_EQ(Text(2), "3 paths could not be searched");
}

TEST_F(StatusPresenterTest, RunningSearchDrivesTheProgressBar) {
  auto search = std::make_shared<TFakeProgressiveSearch>();
  fSearches->RegisterSearch(search, {cList});
  TVellProgressBar& bar = *fPresenter->ProgressBarControl();
  // 7 and 3 are values the presenter would not set for a progress of 40 out of 100, so finding
  // them again proves that the bar was left alone.
  bar.SetMax(7);
  bar.SetPosition(3);

  // Not searching: the bar is left as it is.
  search->fProgress = 40;
  fPresenter->Update(nullptr, TUpdateLevel::ualQuick);
  EXPECT_EQ(bar.GetMax(), 7);
  EXPECT_EQ(bar.GetPosition(), 3);

  search->ChangeSearchState(TSearchState::ssSearching);
  fPresenter->Update(nullptr, TUpdateLevel::ualQuick);
  EXPECT_FALSE(bar.GetMarquee());
  EXPECT_EQ(bar.GetMax(), 100);
  EXPECT_EQ(bar.GetPosition(), 40);

  search->fProgress = -1;
  fPresenter->Update(nullptr, TUpdateLevel::ualQuick);
  EXPECT_TRUE(bar.GetMarquee());

  // The search can tell again: the bar leaves the marquee for the value.
  search->fProgress = 55;
  fPresenter->Update(nullptr, TUpdateLevel::ualQuick);
  EXPECT_FALSE(bar.GetMarquee());
  EXPECT_EQ(bar.GetMax(), 100);
  EXPECT_EQ(bar.GetPosition(), 55);
}

TEST_F(StatusPresenterTest, SearchThatCannotTellItsProgressRunsTheMarquee) {
  // Not an IProgressive, so the presenter gets no progress to ask for; it must fall back to the
  // marquee and not throw.
  auto search = std::make_shared<TFakeSearch>();
  fSearches->RegisterSearch(search, {cList});
  search->ChangeSearchState(TSearchState::ssSearching);
  ASSERT_NO_THROW(fPresenter->Update(nullptr, TUpdateLevel::ualQuick));
  EXPECT_TRUE(fPresenter->ProgressBarControl()->GetMarquee());
}

TEST_F(StatusPresenterTest, ContainerStatesReachTheHooksUntilDisposed) {
  struct TCase {
    TSearchState State;
    // Running totals after the step, not changes: ssInitializing moves neither counter, and
    // ssDiscarded counts as a finish just like ssFinished.
    int Started;
    int Finished;
  } cases[] = {
      {TSearchState::ssSearching, 1, 0},    {TSearchState::ssFinished, 1, 1},
      {TSearchState::ssInitializing, 1, 1}, {TSearchState::ssSearching, 2, 1},
      {TSearchState::ssDiscarded, 2, 2},
  };
  for (const TCase& c : cases) {
    // The counters are read right after this call with no pump between, so the hooks have to run
    // before it returns.
    fSearches->ChangeContainerState(c.State);
    EXPECT_EQ(fPresenter->fStarted.load(), c.Started);
    EXPECT_EQ(fPresenter->fFinished.load(), c.Finished);
  }
  fPresenter->Dispose();
  // A real change of state, from ssDiscarded to ssSearching, that would have raised the count to 3
  // before Dispose.
  fSearches->ChangeContainerState(TSearchState::ssSearching);
  EXPECT_EQ(fPresenter->fStarted.load(), 2);
}

TEST_F(StatusPresenterTest, StatusTextIsShownOnlyWhenRefreshed) {
  fPresenter->SetStatusText("Scanning /data");
  // Setting the text only stores it; the quick update below is what writes it into the panel.
  EXPECT_EQ(Text(3), "");
  fPresenter->Update(nullptr, TUpdateLevel::ualQuick);
  EXPECT_EQ(Text(3), "Scanning /data");
}

} // namespace
} // namespace norvane
