// The location-list presenter keeps the strip, the settings and the roots of
// the search in step: checked locations become the search paths (settings
// and the search's options) and have index roots; pinned ones come first in
// natural order and keep their roots while unchecked; paths added by typing
// or from the clipboard are checked and indexed, a plain word is marked not
// available with the system's message; removed paths go for good; the
// command line's folder is the only one checked; and the locations survive
// a save and a new start; a listed folder that is renamed, or a folder
// above it, is searched under its new name; the pop-up keeps its height. An NTFS volume whose
// device cannot be read is walked and says why, without a dialog.
#include "app/DriveListPresenter.h"

#include "app/MenuLookup.h"
#include "app/SearchBoxPresenter.h"
#include "searchui/DriveListPanel.h"
#include "shell/ColumnCatalogue.h"
#include "tests/app/ListsTestSupport.h"
#include "tests/support/MountTestSupport.h"
#include "tests/ui/ControlsTestSupport.h"
#include "ui/Dialogs.h"

#include <QAction>
#include <QMenu>
#include <QWidget>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace norvane {
namespace {

using namespace lists_test;

class DriveListPresenterTest : public ListsFixture {
protected:
  void TearDown() override {
    if (fPresenter)
      fPresenter->Dispose();
    fPresenter.reset();
    ListsFixture::TearDown();
  }

  void Create(std::vector<std::string> pSearchPaths, std::vector<std::string> pPinned) {
    fOptions->SetSearchPaths(std::move(pSearchPaths));
    fOptions->SetPinnedPaths(std::move(pPinned));
    Create();
  }
  void Create() {
    // "/" stays out of the list, so that no test walks the whole machine.
    std::vector<std::string> excludes = fOptions->GetDriveListExcludes();
    if (std::find(excludes.begin(), excludes.end(), "/") == excludes.end())
      excludes.push_back("/");
    fOptions->SetDriveListExcludes(excludes);
    fHost = std::make_unique<QWidget>();
    TDriveListPresenter::THooks hooks;
    hooks.StartSearchDelayed = [this](int pDelay) {
      EXPECT_EQ(pDelay, 1);
      ++fStarts;
    };
    hooks.LocationError = [this](const std::string& pMessage) { fErrors.push_back(pMessage); };
    hooks.StatusText = [this](const std::string& pText) { fStatusLines.push_back(pText); };
    hooks.ClipboardImportMessage = [this](TVellDialogType, const std::string& pText) {
      fImportMessages.push_back(pText);
    };
    fPresenter = TDriveListPresenter::Create(*fHost, nullptr, fSearch, fOptions, hooks);
    // The checked locations get their roots from the GUI thread's queue.
    fGui.Pump();
  }
  TVellDriveList& List() { return fPresenter->Panel().DriveList(); }
  /// The paths of the search's options, without their trailing delimiter.
  std::vector<std::string> OptionPaths() {
    std::vector<std::string> paths;
    for (const auto& pattern : fSearch->GetSearchOptions()->GetSearchPaths()->ToArray()) {
      std::string text = pattern->GetPattern();
      if (text.size() > 1 && text.back() == '/')
        text.pop_back();
      paths.push_back(text);
    }
    return paths;
  }
  /// Runs the GUI thread's queue until every checked location's file system
  /// has answered (they are asked on workers); false after a minute.
  bool LocationsChecked() {
    return PumpUntil([&] { return !fPresenter->IsCheckingLocations(); });
  }
  bool HasRoot(const std::string& pPath) {
    EXPECT_TRUE(LocationsChecked());
    std::shared_ptr<IHierarchicalRoot> root = fRegistry->FindRoot(pPath);
    return root && root->GetPath().rfind(pPath, 0) == 0;
  }
  /// Waits for the fill of the root of pPath (walked folders fill on the
  /// index's threads).
  bool WaitForFill(const std::string& pPath) {
    EXPECT_TRUE(LocationsChecked());
    auto root = std::dynamic_pointer_cast<IMftRoot>(fRegistry->FindRoot(pPath));
    return root && root->WaitForScan(cWaitMs);
  }
  /// Runs the GUI thread's queue until pReached holds; false only after a
  /// minute (the watches and the mount table report on their own threads).
  bool PumpUntil(const std::function<bool()>& pReached) {
    for (int i = 0; i < 6000 && !pReached(); ++i) {
      fGui.Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pReached();
  }
  /// The rows of the pop-up, top to bottom.
  std::vector<std::string> PopupRows() { return List().ItemPaths(); }

  std::unique_ptr<QWidget> fHost;
  std::shared_ptr<TDriveListPresenter> fPresenter;
  int fStarts = 0;
  std::vector<std::string> fErrors;
  std::vector<std::string> fImportMessages;
  std::vector<std::string> fStatusLines;
};

TEST_F(DriveListPresenterTest, CheckedLocationsAreTheSearchPathsAndHaveRoots) {
  const std::string a = MakeFolder("a"), b = MakeFolder("b");
  Create({a, "-" + b}, {});
  // The stored "-" entry is listed unchecked and not indexed.
  EXPECT_EQ(fPresenter->GetSearchPaths(), std::vector<std::string>{a});
  EXPECT_EQ(fOptions->GetSearchPaths(), std::vector<std::string>{a});
  EXPECT_EQ(OptionPaths(), std::vector<std::string>{a});
  EXPECT_TRUE(HasRoot(a));
  EXPECT_FALSE(HasRoot(b));
  ASSERT_TRUE(List().Find(b));

  List().SetChecked(b, true);
  EXPECT_EQ(fOptions->GetSearchPaths(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(OptionPaths(), (std::vector<std::string>{a, b}));
  EXPECT_TRUE(HasRoot(b));
  EXPECT_EQ(fStarts, 1);

  // Unchecking drops an index that has not filled yet, so the fill of a
  // ends before a is unchecked.
  ASSERT_TRUE(WaitForFill(a));
  List().SetChecked(a, false);
  EXPECT_EQ(fOptions->GetSearchPaths(), std::vector<std::string>{b});
  EXPECT_EQ(OptionPaths(), std::vector<std::string>{b});
  EXPECT_EQ(fStarts, 2);
  // A filled index stays cached for the next check until the cache of the
  // location is cleared; a checked location's cache cannot be cleared.
  EXPECT_TRUE(HasRoot(a));
  List().SetItemSelected(List().Find(a)->Index(), true);
  fPresenter->RemoveFromCache();
  EXPECT_FALSE(HasRoot(a));
  EXPECT_TRUE(HasRoot(b));
}

TEST_F(DriveListPresenterTest, PinnedLocationsComeFirstInNaturalOrderAndKeepTheirRoots) {
  const std::string f2 = MakeFolder("Folder 2"), f10 = MakeFolder("Folder 10"),
                    other = MakeFolder("Another");
  Create({f10, f2, other}, {});
  fPresenter->PinPath(f10, true);
  fPresenter->PinPath(f2, true);
  EXPECT_EQ(fOptions->GetPinnedPaths(), (std::vector<std::string>{f2, f10}));
  std::vector<std::string> rows = PopupRows();
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0], f2);
  EXPECT_EQ(rows[1], f10);

  // Unchecked, the pinned one keeps its root and its label.
  List().SetChecked(f2, false);
  List().SetChecked(other, false);
  EXPECT_TRUE(HasRoot(f2));
  EXPECT_NE(fPresenter->Panel().LabelOf(f2), nullptr);
  EXPECT_EQ(fOptions->GetSearchPaths(), std::vector<std::string>{f10});

  fPresenter->PinPath(f2, false);
  EXPECT_EQ(fOptions->GetPinnedPaths(), std::vector<std::string>{f10});
  EXPECT_EQ(fPresenter->Panel().LabelOf(f2), nullptr) << "unpinned and unchecked: no label";
  rows = PopupRows();
  EXPECT_EQ(rows[0], f10);
}

TEST_F(DriveListPresenterTest, TypedAndClipboardPathsAreCheckedAndAWordIsNotAvailable) {
  const std::string typed = MakeFolder("typed"), one = MakeFolder("one"), two = MakeFolder("two");
  Create({}, {});
  fPresenter->AddTypedPath(typed);
  EXPECT_EQ(fOptions->GetSearchPaths(), std::vector<std::string>{typed});
  EXPECT_TRUE(HasRoot(typed));

  auto clipboard = test::TFakeClipboard::Install();
  clipboard->Content = {{std::string(kMimeTextPlain), one + "\n" + two + "\n"}};
  EXPECT_EQ(fPresenter->ImportPathsFromClipboard(), 2);
  EXPECT_EQ(fOptions->GetSearchPaths(), (std::vector<std::string>{one, two, typed}));
  EXPECT_TRUE(HasRoot(one));
  EXPECT_TRUE(HasRoot(two));
  EXPECT_EQ(fImportMessages, std::vector<std::string>{
                                 "A total number of 2 path(s) has been imported from clipboard."});
  // The same again: nothing new.
  EXPECT_EQ(fPresenter->ImportPathsFromClipboard(), 0);
  EXPECT_EQ(fImportMessages.back(),
            "A total number of 0 path(s) has been imported from clipboard.");

  // Neither a path nor a URL: marked not available, never searched, and the
  // system's message for error 3 shown once, a moment later.
  fPresenter->AddTypedPath("plainword");
  const TVellDriveListItem* item = List().Find("plainword");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->CheckState(), TVellSelectionState::ssGrayed);
  EXPECT_EQ(fOptions->GetSearchPaths(), (std::vector<std::string>{one, two, typed}));
  EXPECT_TRUE(fErrors.empty());
  fGui.Advance(300);
  ASSERT_EQ(fErrors.size(), 1u);
  EXPECT_EQ(fErrors[0], GetSystemErrorMessage(ERROR_PATH_NOT_FOUND) + ": plainword");
}

TEST_F(DriveListPresenterTest, RemovedPathsLeaveTheListTheSettingsAndTheRoots) {
  const std::string keep = MakeFolder("keep"), gone = MakeFolder("gone");
  Create({keep, gone}, {gone});
  ASSERT_TRUE(HasRoot(gone));
  fPresenter->RemovePath(gone);
  EXPECT_EQ(List().Find(gone), nullptr);
  EXPECT_TRUE(List().IsExcluded(gone));
  EXPECT_EQ(fOptions->GetSearchPaths(), std::vector<std::string>{keep});
  EXPECT_TRUE(fOptions->GetPinnedPaths().empty());
  EXPECT_EQ(fOptions->GetDriveListExcludes(), (std::vector<std::string>{"/", gone}));
  EXPECT_FALSE(HasRoot(gone));
  EXPECT_EQ(fStarts, 1);
  // Typing it again brings it back.
  fPresenter->AddTypedPath(gone);
  EXPECT_FALSE(List().IsExcluded(gone));
  EXPECT_EQ(fOptions->GetSearchPaths(), (std::vector<std::string>{gone, keep}));
}

TEST_F(DriveListPresenterTest, ChecksWhileThePopupIsOpenStartOneSearchWhenItCloses) {
  const std::string a = MakeFolder("a"), b = MakeFolder("b");
  Create({"-" + a, "-" + b}, {});
  fHost->show();
  fPresenter->Panel().DropDown();
  ASSERT_TRUE(fPresenter->Panel().IsPopupShowing());
  List().SetChecked(a, true);
  List().SetChecked(b, true);
  EXPECT_EQ(fStarts, 0);
  fPresenter->Panel().DropDown(); // closes it
  ASSERT_FALSE(fPresenter->Panel().IsPopupShowing());
  EXPECT_EQ(fStarts, 1);
  EXPECT_EQ(fOptions->GetSearchPaths(), (std::vector<std::string>{a, b}));
  EXPECT_TRUE(HasRoot(a));
  EXPECT_TRUE(HasRoot(b));
}

TEST_F(DriveListPresenterTest, TheCommandLineFolderIsTheOnlyCheckedLocation) {
  const std::string wanted = MakeFolder("wanted"), other = MakeFolder("other"),
                    pinned = MakeFolder("pinned");
  Create({other, pinned}, {pinned});
  fPresenter->SetCommandLinePaths({wanted + "/"});
  EXPECT_EQ(fPresenter->GetSearchPaths().size(), 1u);
  ASSERT_TRUE(List().Find(wanted));
  EXPECT_TRUE(List().Find(wanted)->Checked());
  EXPECT_EQ(List().Find(other), nullptr) << "an unpinned folder leaves the strip";
  ASSERT_TRUE(List().Find(pinned));
  EXPECT_FALSE(List().Find(pinned)->Checked());
  // A path that is not listed is left alone.
  fPresenter->SetPathAvailable("/no/such/location", false);
  EXPECT_EQ(List().Find("/no/such/location"), nullptr);
}

TEST_F(DriveListPresenterTest, LocationsSurviveASaveAndANewStart) {
  const std::string a = MakeFolder("a"), b = MakeFolder("b"), c = MakeFolder("c");
  Create({a}, {});
  fPresenter->AddTypedPath(b);
  fPresenter->PinPath(b, true);
  fPresenter->AddTypedPath(c);
  fPresenter->RemovePath(c);
  List().SetChecked(a, false);
  fPresenter->Dispose();
  fPresenter.reset();
  fOptions->WriteOptions();
  fOptions.reset();
  TGlobalOptions::FreeInstance();
  TMftRoots::FreeInstance();
  fRegistry = TMftRoots::Instance();

  fOptions = TVellGlobalOptions::New<TGlobalOptions>();
  EXPECT_EQ(fOptions->GetSearchPaths(), std::vector<std::string>{b});
  EXPECT_EQ(fOptions->GetPinnedPaths(), std::vector<std::string>{b});
  EXPECT_EQ(fOptions->GetDriveListExcludes(), (std::vector<std::string>{"/", c}));
  Create();
  EXPECT_EQ(fPresenter->GetSearchPaths(), std::vector<std::string>{b});
  EXPECT_TRUE(fPresenter->Panel().IsPinned(b));
  EXPECT_EQ(List().Find(c), nullptr);
  EXPECT_TRUE(HasRoot(b));
  EXPECT_EQ(OptionPaths(), std::vector<std::string>{b});
}

/// A search box that counts what the location list asks of it.
class TCountingSearchBox : public TPresenter<IHierarchicalObject>, public ISearchBoxPresenter {
public:
  explicit TCountingSearchBox(std::shared_ptr<TGlobalOptions> pOptions)
      : TPresenter(nullptr, SearchBoxPresenterID), fOptions(std::move(pOptions)) {}
  void SearchForPatterns(const std::vector<std::string>&) override {}
  void StartSearchDelayed(int pDelayMs) override { Delays.push_back(pDelayMs); }
  void ApplyHistoryOption() override {}
  void UpdateSearchHint() override { HintPaths.push_back(fOptions->GetSearchPaths()); }
  void ResetSearch() override {}
  void StopSearch() override {}
  std::vector<int> Delays;
  std::vector<std::vector<std::string>> HintPaths;

private:
  std::shared_ptr<TGlobalOptions> fOptions;
};

TEST_F(DriveListPresenterTest, WithoutHooksTheRegisteredSearchBoxIsAskedForHintAndStart) {
  const std::string a = MakeFolder("a"), b = MakeFolder("b");
  fOptions->SetSearchPaths({a, "-" + b});
  fOptions->SetPinnedPaths({});
  fOptions->SetDriveListExcludes({"/"});
  auto manager = std::make_shared<TPresenterManager<IHierarchicalObject>>(nullptr);
  auto searchBox = std::make_shared<TCountingSearchBox>(fOptions);
  manager->RegisterPresenter(SearchBoxPresenterID, searchBox, true);
  fHost = std::make_unique<QWidget>();
  fPresenter = TDriveListPresenter::Create(*fHost, manager, fSearch, fOptions);
  ASSERT_EQ(searchBox->HintPaths.size(), 1u);
  EXPECT_EQ(searchBox->HintPaths[0], std::vector<std::string>{a});
  EXPECT_TRUE(searchBox->Delays.empty());
  List().SetChecked(b, true);
  // The hint is asked for after the settings hold the new paths.
  ASSERT_EQ(searchBox->HintPaths.size(), 2u);
  EXPECT_EQ(searchBox->HintPaths[1], (std::vector<std::string>{a, b}));
  EXPECT_EQ(searchBox->Delays, std::vector<int>{1});
  manager->Dispose();
}

TEST_F(DriveListPresenterTest, ThePanelOutlivesItsPresenterWithoutCallingIt) {
  const std::string a = MakeFolder("a");
  Create({a}, {});
  TVellPinDriveListPanel* panel = &fPresenter->Panel();
  QMenu* menu = panel->DriveListPopupContextMenu();
  const QStringList withPresenter = [&] {
    QStringList texts;
    for (QAction* action : menu->actions())
      texts << action->text();
    return texts;
  }();
  EXPECT_TRUE(withPresenter.contains("Clear internal cache"));
  EXPECT_TRUE(withPresenter.contains("Import paths from clipboard"));
  fPresenter->Dispose();
  fPresenter.reset();
  // The panel belongs to its parent and stays; what the presenter added goes.
  for (QAction* action : menu->actions())
    EXPECT_NE(action->text(), "Clear internal cache");
  QMetaObject::invokeMethod(menu, "aboutToShow");
  panel->DriveList().SetChecked(a, false);
  panel->DriveList().SetChecked(a, true);
  EXPECT_EQ(fStarts, 0);
}

TEST_F(DriveListPresenterTest, ItsMenuItemsAreFoundByTheirTagsAndTakeTheirTextsAgain) {
  Create({}, {});
  QMenu* menu = fPresenter->Panel().DriveListPopupContextMenu();
  struct TCase {
    int Tag;
    const char* Caption;
  };
  const TCase cases[] = {{TDriveListPresenter::cMenuTagOpen, "Open"},
                         {TDriveListPresenter::cMenuTagRemoveFromCache, "Clear internal cache"},
                         {TDriveListPresenter::cMenuTagCheckAllPaths, "Check all paths"},
                         {TDriveListPresenter::cMenuTagResetToDefault, "Reset to default"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Caption);
    QAction* item = FindMenuItemByTag(menu, c.Tag);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), c.Caption);
    // However the menu's owner moved or renamed it: the presenter finds its
    // own item and gives it its text again.
    menu->removeAction(item);
    menu->insertAction(menu->actions().value(0), item);
    item->setText("stale");
    fPresenter->Relocalize();
    EXPECT_EQ(item->text(), c.Caption);
  }
  EXPECT_EQ(FindMenuItemByTag(menu, TDriveListPresenter::cMenuTagRemoveFromCache)->toolTip(),
            "Removes the cached file and folder information of the selected paths from the "
            "internal cache. Ticking the checkbox of a path again, will trigger a new caching.");
}

TEST_F(DriveListPresenterTest, ADriveThatArrivesIsCheckedAndOneThatLeavesIsNotAvailable) {
  fOptions->SetAutoCheckDrives(true);
  const std::string other = MakeFolder("other");
  Create({other}, {});
  test::TTmpfsMount drive;
  if (!drive.Mounted())
    GTEST_SKIP() << "no tmpfs can be mounted here: " << drive.Error();
  const std::string point = drive.Point();
  ASSERT_TRUE(PumpUntil([&] {
    const TVellDriveListItem* item = List().Find(point);
    return item && item->Checked();
  })) << "the new drive was not checked";
  // Other suites mount and unmount their own drives while this one runs, and
  // with arrivals checked theirs join the search paths too: only the paths
  // of this test are compared.
  const auto ownPaths = [&] {
    std::vector<std::string> own;
    for (const std::string& path : fOptions->GetSearchPaths())
      if (path == other || path == point)
        own.push_back(path);
    return own;
  };
  EXPECT_EQ(ownPaths(), (std::vector<std::string>{other, point}));
  EXPECT_TRUE(HasRoot(point));
  EXPECT_GE(fStarts, 1);

  const int starts = fStarts;
  ASSERT_TRUE(drive.Unmount());
  ASSERT_TRUE(PumpUntil([&] {
    const TVellDriveListItem* item = List().Find(point);
    return item && item->CheckState() == TVellSelectionState::ssGrayed;
  })) << "the drive that left is not marked";
  EXPECT_EQ(ownPaths(), std::vector<std::string>{other});
  EXPECT_FALSE(HasRoot(point));
  EXPECT_GT(fStarts, starts);
}

TEST_F(DriveListPresenterTest, AnUncheckedDriveThatComesAndGoesStartsNoSearch) {
  // Another program's mount (a stick not searched, a container's tmpfs)
  // must not reset the results of a search over other locations.
  fOptions->SetAutoCheckDrives(false);
  const std::string other = MakeFolder("other");
  Create({other}, {});
  const int starts = fStarts;
  test::TTmpfsMount drive;
  if (!drive.Mounted())
    GTEST_SKIP() << "no tmpfs can be mounted here: " << drive.Error();
  const std::string point = drive.Point();
  ASSERT_TRUE(PumpUntil([&] { return List().Find(point) != nullptr; }))
      << "the new drive is not listed";
  EXPECT_FALSE(List().Find(point)->Checked());
  ASSERT_TRUE(drive.Unmount());
  ASSERT_TRUE(PumpUntil([&] { return List().Find(point) == nullptr; }))
      << "the drive that left is listed";
  EXPECT_EQ(fStarts, starts);
  EXPECT_EQ(fOptions->GetSearchPaths(), std::vector<std::string>{other});
}

TEST_F(DriveListPresenterTest, ARenamedLocationFolderIsSearchedUnderItsNewName) {
  const std::string before = MakeFolder("before");
  const std::string other = MakeFolder("other");
  Create({before, other}, {});
  ASSERT_TRUE(HasRoot(before));
  // A filled index is kept when its location is only unchecked; the rename
  // must drop it all the same (it went only by luck of timing before).
  ASSERT_TRUE(WaitForFill(before));
  const std::string after = fRoot + "/after";
  ASSERT_EQ(::rename(before.c_str(), after.c_str()), 0);
  ASSERT_TRUE(PumpUntil([&] {
    const TVellDriveListItem* item = List().Find(after);
    return item && item->Checked();
  })) << "the rename did not reach the strip";
  EXPECT_EQ(List().Find(before), nullptr);
  EXPECT_EQ(fPresenter->Panel().LabelOf(before), nullptr);
  ASSERT_NE(fPresenter->Panel().LabelOf(after), nullptr);
  EXPECT_TRUE(fPresenter->Panel().LabelOf(after)->Checked());
  EXPECT_EQ(fOptions->GetSearchPaths(), (std::vector<std::string>{after, other}));
  EXPECT_EQ(fPresenter->GetSearchPaths(), (std::vector<std::string>{after, other}));
  EXPECT_TRUE(HasRoot(after));
  EXPECT_FALSE(HasRoot(before));
}

TEST_F(DriveListPresenterTest, ARenameOfAFolderAboveLocationsMovesThem) {
  const std::string outer = MakeFolder("outer");
  const std::string inner = MakeFolder("outer/inner");
  const std::string deeper = MakeFolder("outer/x/deeper");
  const std::string other = MakeFolder("other");
  Create({inner, "-" + deeper, other}, {deeper});
  ASSERT_TRUE(HasRoot(inner));
  ASSERT_TRUE(WaitForFill(inner));
  // Pinned but not checked: not searched, so not indexed.
  EXPECT_FALSE(HasRoot(deeper));
  const std::string moved = fRoot + "/moved";
  ASSERT_EQ(::rename(outer.c_str(), moved.c_str()), 0);
  const std::string newInner = moved + "/inner", newDeeper = moved + "/x/deeper";
  ASSERT_TRUE(PumpUntil([&] {
    const TVellDriveListItem* first = List().Find(newInner);
    return first && first->Checked() && List().Find(newDeeper);
  })) << "the rename above the locations did not reach the strip";
  EXPECT_EQ(List().Find(inner), nullptr);
  EXPECT_EQ(List().Find(deeper), nullptr);
  EXPECT_FALSE(List().Find(newDeeper)->Checked());
  EXPECT_TRUE(fPresenter->Panel().IsPinned(newDeeper));
  EXPECT_EQ(fOptions->GetSearchPaths(), (std::vector<std::string>{newInner, other}));
  EXPECT_EQ(fOptions->GetPinnedPaths(), std::vector<std::string>{newDeeper});
  EXPECT_TRUE(HasRoot(newInner));
  // The indexes of the old paths, checked and pinned, went with them.
  EXPECT_FALSE(HasRoot(inner));
  EXPECT_FALSE(HasRoot(deeper));

  // The watches move along (queued once per burst of list changes): a
  // second rename, now of the location's own parent under its new name, is
  // followed too.
  fGui.Pump();
  fGui.Pump();
  const std::string again = moved + "/y";
  ASSERT_EQ(::rename((moved + "/x").c_str(), again.c_str()), 0);
  EXPECT_TRUE(PumpUntil([&] { return List().Find(again + "/deeper") != nullptr; }))
      << "the second rename did not reach the strip";
}

TEST_F(DriveListPresenterTest, ThePopupOpensAsHighAsItWasLeft) {
  fOptions->SetDriveListPanelHeight(321);
  Create({}, {});
  TVellDriveListPopup& popup = *fPresenter->Panel().Popup();
  EXPECT_EQ(popup.height(), 321);
  popup.resize(popup.width(), 345);
  fPresenter->Panel().DropDown();
  fPresenter->Panel().DropDown();
  EXPECT_EQ(fOptions->GetDriveListPanelHeight(), 345);
  // Too low a stored height gives the pop-up its minimum.
  fPresenter->Dispose();
  fPresenter.reset();
  fOptions->SetDriveListPanelHeight(5);
  Create({}, {});
  EXPECT_EQ(fPresenter->Panel().Popup()->height(), fPresenter->Panel().Popup()->minimumHeight());
}

TEST_F(DriveListPresenterTest, ThePopupsColumnsKeepTheWidthsTheUserGaveThem) {
  Create({}, {});
  TVellDriveList& list = fPresenter->Panel().DriveList();
  const auto column = [&](const TShellColumnId& pId) -> TVellShellListColumn& {
    return *list.Columns().GetColumnBySHColumnId(pId);
  };
  // Dragged in the header, as the user does it.
  const int freeSection = column(TShellColumns::FreeSize()).SubItemIndex() + 1;
  const int pinSection = column(TVellDriveList::PinColumnId()).SubItemIndex() + 1;
  list.header()->resizeSection(freeSection, 157);
  list.header()->resizeSection(pinSection, 51);
  // Across the pop-up's openings and a refresh of the list (F5 rebuilds the
  // columns).
  fPresenter->Panel().DropDown();
  fPresenter->Panel().DropDown();
  list.FullRefresh();
  EXPECT_EQ(column(TShellColumns::FreeSize()).Width(), 157);
  EXPECT_EQ(column(TVellDriveList::PinColumnId()).Width(), 51);
  // Across a new start, through the settings file.
  fPresenter->Dispose();
  fPresenter.reset();
  fOptions->WriteOptions();
  fOptions.reset();
  TGlobalOptions::FreeInstance();
  fOptions = TVellGlobalOptions::New<TGlobalOptions>();
  Create();
  TVellDriveList& again = fPresenter->Panel().DriveList();
  EXPECT_EQ(again.Columns().GetColumnBySHColumnId(TShellColumns::FreeSize())->Width(), 157);
  EXPECT_EQ(again.Columns().GetColumnBySHColumnId(TVellDriveList::PinColumnId())->Width(), 51);
  EXPECT_EQ(again.header()->sectionSize(freeSection), 157);
  // A damaged entry is passed over, the others still apply.
  const std::vector<std::string> stored = again.ColumnLayout();
  again.SetColumnLayout({"nonsense", "{x} 1=abc", "=5", stored.front()});
  EXPECT_EQ(again.Columns().GetColumnBySHColumnId(TVellDriveList::PinColumnId())->Width(), 51);
}

TEST_F(DriveListPresenterTest, ThePinColumnShowsAsItWasLeft) {
  fOptions->SetIsPinColumnVisible(false);
  Create({}, {});
  TVellDriveListPopup& popup = *fPresenter->Panel().Popup();
  EXPECT_FALSE(fPresenter->Panel().PinColumnVisible());
  TVellDriveList& list = popup.DriveList();
  const int pinSection = list.Columns()[list.PinColumn()].SubItemIndex() + 1;
  EXPECT_TRUE(list.header()->isSectionHidden(pinSection));
  // Shown again through the header's menu: the setting follows.
  TVellHeaderMenuItem* pin =
      TVellHeaderMenuItem::FindBySHColId(list.GetHeaderMenu(), TVellDriveList::PinColumnId());
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->text(), "Pin");
  EXPECT_FALSE(pin->isChecked());
  pin->trigger();
  EXPECT_TRUE(fPresenter->Panel().PinColumnVisible());
  EXPECT_FALSE(list.header()->isSectionHidden(pinSection));
  EXPECT_TRUE(fOptions->GetIsPinColumnVisible());
  pin = TVellHeaderMenuItem::FindBySHColId(list.GetHeaderMenu(), TVellDriveList::PinColumnId());
  ASSERT_NE(pin, nullptr);
  pin->trigger();
  EXPECT_FALSE(fOptions->GetIsPinColumnVisible());
}

TEST_F(DriveListPresenterTest, AnNtfsMountWhoseDeviceCannotBeReadIsWalkedAndSaysWhy) {
  const std::string image = root_test::UnpackTestImage("small-1k", fRoot);
  ASSERT_FALSE(image.empty());
  std::unique_ptr<root_test::TNtfs3gMount> mount = root_test::TNtfs3gMount::Mount(image);
  if (!mount)
    GTEST_SKIP() << "ntfs-3g cannot mount an image here";
  if (TMftRoots::GetMftVolumeKind(mount->Point()) != TMftVolumeKind::mvkMountPoint)
    GTEST_SKIP() << "the image's ntfs-3g mount is not taken for an NTFS volume here";
  // ntfs-3g keeps the image open; the program can no longer open it.
  ASSERT_EQ(::unlink(image.c_str()), 0);
  Create({mount->Point()}, {});
  ASSERT_TRUE(LocationsChecked());
  std::shared_ptr<IHierarchicalRoot> root = fRegistry->FindRoot(mount->Point());
  ASSERT_TRUE(root);
  EXPECT_TRUE(std::dynamic_pointer_cast<IVirtualMftRoot>(root)) << "the mount is walked";
  ASSERT_EQ(fStatusLines.size(), 1u);
  EXPECT_NE(fStatusLines[0].find(mount->Point()), std::string::npos) << fStatusLines[0];
  EXPECT_NE(fStatusLines[0].find("No such file or directory"), std::string::npos)
      << fStatusLines[0];
  fGui.Advance(300);
  EXPECT_TRUE(fErrors.empty()) << "no error dialog";
  EXPECT_EQ(fPresenter->GetSearchPaths(), std::vector<std::string>{mount->Point()});
  fPresenter->Dispose();
  fPresenter.reset();
  TMftRoots::FreeInstance();
  fRegistry = TMftRoots::Instance();
}

} // namespace
} // namespace norvane
