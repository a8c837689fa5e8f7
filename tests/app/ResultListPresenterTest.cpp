// The result-list presenter on the road of a search: the small NTFS image is
// checked in the location strip, a query runs over the paths the strip put
// into the search's options, and the tree holds exactly the entries of the
// image's description that the query selects. Then what the presenter adds
// at the start and end of a search (sort column, empty-list message, the
// discard that empties everything, the report of unreadable paths), the
// first sort direction of columns, and copying columns to the clipboard.
#include "app/ResultListPresenter.h"

#include "app/DriveListPresenter.h"
#include "platform/Locale.h"
#include "searchui/DriveListPanel.h"
#include "services/WindowsEventLog.h"
#include "tests/app/ListsTestSupport.h"
#include "tests/ui/ControlsTestSupport.h"

#include <QWidget>
#include <chrono>
#include <thread>

namespace norvane {
namespace {

using namespace lists_test;

const TSearchFlags cFiles{TSearchFlag::Includefiles};

/// Records what would go to the system log.
class TEventLogRecorder : public IEventLogWriter {
public:
  bool Write(std::string_view, int, std::string_view pText) override {
    std::lock_guard lock(fLock);
    fTexts.emplace_back(pText);
    return true;
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(fLock);
    return fTexts;
  }

private:
  std::mutex fLock;
  std::vector<std::string> fTexts;
};

/// Dialogs answer their default and write to the event log instead.
class NoGuiScope {
public:
  NoGuiScope() : fRecorder(std::make_shared<TEventLogRecorder>()) {
    TVELLCommonGlobalOptions::NoGUIMode();
    TProcessState::SetNoGui(true);
    SetEventLogWriter(fRecorder);
  }
  ~NoGuiScope() {
    SetEventLogWriter(nullptr);
    TProcessState::SetNoGui(false);
  }
  TEventLogRecorder& Recorder() { return *fRecorder; }

private:
  std::shared_ptr<TEventLogRecorder> fRecorder;
};

class ResultListPresenterTest : public ListsFixture {
protected:
  void SetUp() override {
    ListsFixture::SetUp();
    fManager = std::make_shared<TPresenterManager<IHierarchicalObject>>(nullptr);
    fTree.resize(900, 400);
  }
  void TearDown() override {
    // The manager holds its presenters and they hold it: its disposal ends
    // both sides, as the main window's does.
    fManager->Dispose();
    fPresenter.reset();
    fLocations.reset();
    fManager.reset();
    ListsFixture::TearDown();
  }

  void CreatePresenter() {
    fPresenter = TResultListPresenter::Create(fTree, fManager, fSearch, fContainer, fOptions);
    fPresenter->SetNoSortDelay(true);
    fManager->RegisterPresenter(TKnownPresenters::Results, fPresenter, true);
  }
  /// The location strip with only pPaths checked.
  void CreateLocations(std::vector<std::string> pPaths) {
    fOptions->SetSearchPaths(pPaths);
    fOptions->SetPinnedPaths({});
    fLocations = TDriveListPresenter::Create(fStripHost, fManager, fSearch, fOptions);
    fManager->RegisterPresenter(DriveListPresenterID, fLocations, true);
    // The checked locations get their roots from the GUI thread's queue,
    // once their file systems have answered on workers.
    fGui.Pump();
    for (int i = 0; i < 6000 && fLocations->IsCheckingLocations(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      fGui.Pump();
    }
    EXPECT_FALSE(fLocations->IsCheckingLocations());
  }
  /// The image unpacked, checked in the strip and indexed.
  std::string IndexImage() {
    const std::string image = root_test::UnpackTestImage("small-1k", fRoot);
    EXPECT_FALSE(image.empty());
    const std::string location = "vdisk:" + image;
    CreateLocations({location});
    std::shared_ptr<IHierarchicalRoot> root = fRegistry->FindRoot(location);
    EXPECT_TRUE(root) << "the checked location has no root";
    if (!root)
      return {};
    auto volume = std::dynamic_pointer_cast<IMftRoot>(root);
    EXPECT_TRUE(volume && volume->WaitForScan(cWaitMs));
    EXPECT_TRUE(WaitUntilFillHeard(root->GetPath()));
    EXPECT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
    return root->GetPath();
  }
  /// Lets the GUI thread apply what the search's workers queued.
  void ApplyHits() {
    for (int round = 0; round < 20; ++round)
      fGui.Advance(500);
  }
  std::multiset<std::string> TreePaths() {
    std::multiset<std::string> paths;
    for (TVirtualNode* node = fTree.GetFirst(); node; node = fTree.GetNext(node))
      paths.insert(
          fPresenter->ItemOfNode(node)->GetFormattedString(MetaDataColumn(TViewType::vt_FullPath)));
    return paths;
  }

  std::shared_ptr<TPresenterManager<IHierarchicalObject>> fManager;
  TVirtualStringTreeEx fTree;
  QWidget fStripHost;
  std::shared_ptr<TResultListPresenter> fPresenter;
  std::shared_ptr<TDriveListPresenter> fLocations;
};

TEST_F(ResultListPresenterTest, ASearchOverTheCheckedImageFillsTheTreeWithExactlyItsMatches) {
  const std::string rootPath = IndexImage();
  ASSERT_FALSE(rootPath.empty());
  const std::vector<TTreeEntry> entries = ReadDescribedTree(fRoot);
  ASSERT_GT(entries.size(), 1000u);
  CreatePresenter();

  auto name = [](const std::string& pPath) { return pPath.substr(pPath.rfind('/') + 1); };
  struct TCase {
    std::string Query;
    TSearchFlags Flags;
    std::function<bool(const TTreeEntry&)> Expected;
  };
  const std::vector<TCase> cases = {
      {"*.txt", cFiles,
       [&](const TTreeEntry& e) { return !e.Folder && name(e.Path).ends_with(".txt"); }},
      {"Folder*", TSearchFlags{TSearchFlag::IncludeFolders},
       [&](const TTreeEntry& e) { return e.Folder && name(e.Path).starts_with("Folder"); }},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Query);
    RunSearch(test.Query, test.Flags);
    ASSERT_EQ(fSearch->GetSearchState(), TSearchState::ssFinished);
    ApplyHits();
    std::multiset<std::string> expected;
    for (const TTreeEntry& entry : entries)
      if (test.Expected(entry))
        expected.insert(rootPath + entry.Path.substr(1));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(TreePaths(), expected);
    EXPECT_EQ(fPresenter->GetResultSummary()->NumberOfItems(TMarkState::ms_All),
              static_cast<int32_t>(expected.size()));
    // Rows are there: the empty-list message is for the state only.
    EXPECT_EQ(fTree.EmptyListMessage(), TResultListTexts::NothingFound);
  }
}

TEST_F(ResultListPresenterTest, SearchStartAndEndSetTheSortColumnAndTheEmptyListMessage) {
  const std::string rootPath = IndexImage();
  ASSERT_FALSE(rootPath.empty());
  struct TCase {
    bool AutoSort;
    std::string Query;
    TColumnIndex SortColumnAfter;
    std::string_view MessageAfter;
  };
  const std::vector<TCase> cases = {
      // Without AutoSort the hits stay in their order of arrival.
      {false, "*.txt", NoColumn, TResultListTexts::NothingFound},
      // With AutoSort the stored column sorts, also at the end.
      {true, "*.txt", 0, TResultListTexts::NothingFound},
      {false, "no-such-name-anywhere.xyz", NoColumn, TResultListTexts::NothingFound},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Query + (test.AutoSort ? " sorted" : " unsorted"));
    fOptions->SetAutoSort(test.AutoSort);
    fOptions->SetSortBy(MetaDataColumn(TViewType::vt_Name));
    fOptions->SetSortDirection(TSortDirection::sdAscending);
    CreatePresenter();
    fTree.Header().SetSortColumn(0);
    RunSearch(test.Query, cFiles);
    ApplyHits();
    EXPECT_EQ(fTree.Header().SortColumn(), test.SortColumnAfter);
    EXPECT_EQ(fTree.EmptyListMessage(), test.MessageAfter);
    if (test.SortColumnAfter == 0) {
      ASSERT_GT(fTree.RootNodeCount(), 1u);
      std::string previous;
      for (TVirtualNode* node = fTree.GetFirst(); node; node = fTree.GetNext(node)) {
        std::string key;
        fPresenter->GetSortKey(node, 0, key);
        EXPECT_LE(previous, key);
        previous = key;
      }
    }
    if (test.Query.starts_with("no-such")) {
      EXPECT_EQ(fTree.RootNodeCount(), 0u);
    }
    fPresenter->Dispose();
    fManager->UnregisterPresenter(TKnownPresenters::Results);
    fPresenter.reset();
  }
}

TEST_F(ResultListPresenterTest, HidingTheBoxesUnchecksEveryRowAndALaterChangeClearsNewChecks) {
  ASSERT_FALSE(IndexImage().empty());
  fOptions->SetShowCheckBoxes(true);
  CreatePresenter();
  RunSearch("*.txt", cFiles);
  ApplyHits();
  ASSERT_GT(fTree.RootNodeCount(), 2u);
  const auto checkedRows = [&] {
    int checked = 0;
    for (TVirtualNode* node = fTree.GetFirst(); node; node = fTree.GetNext(node))
      checked += fTree.CheckState(node) == TCheckState::csCheckedNormal ? 1 : 0;
    return checked;
  };
  // The window's options tell the presenters of every change through Update.
  const auto optionsChanged = [&] {
    fPresenter->Update(fPresenter->GetCurrentObject(), TUpdateLevel::ualFull);
    ApplyHits();
  };
  fTree.SetCheckState(fTree.GetFirst(), TCheckState::csCheckedNormal);
  fTree.SetCheckState(fTree.GetNext(fTree.GetFirst()), TCheckState::csCheckedNormal);
  ASSERT_EQ(checkedRows(), 2);
  fOptions->SetShowCheckBoxes(false);
  optionsChanged();
  EXPECT_EQ(checkedRows(), 0);
  EXPECT_FALSE(fTree.MiscOptions().Contains(TVTMiscOption::toCheckSupport));
  // A row checked while the boxes are hidden is cleared by the next change.
  fTree.SetCheckState(fTree.GetFirst(), TCheckState::csCheckedNormal);
  ASSERT_EQ(checkedRows(), 1);
  fOptions->SetSortBy(MetaDataColumn(TViewType::vt_Size));
  optionsChanged();
  EXPECT_EQ(checkedRows(), 0);
  fOptions->SetShowCheckBoxes(true);
  optionsChanged();
  EXPECT_TRUE(fTree.MiscOptions().Contains(TVTMiscOption::toCheckSupport));
}

TEST_F(ResultListPresenterTest, ADiscardedSearchEmptiesTheListWithoutAMessage) {
  const std::string rootPath = IndexImage();
  ASSERT_FALSE(rootPath.empty());
  CreatePresenter();
  RunSearch("*.txt", cFiles);
  ApplyHits();
  ASSERT_GT(fTree.RootNodeCount(), 0u);
  fSearch->Discard();
  ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
  ApplyHits();
  EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssDiscarded);
  EXPECT_EQ(fTree.RootNodeCount(), 0u);
  EXPECT_EQ(fSearch->GetMainResultList()->GetCount(), 0u);
  EXPECT_EQ(fTree.EmptyListMessage(), "");
  EXPECT_EQ(fPresenter->GetResultSummary()->NumberOfItems(TMarkState::ms_All), 0);
  // The next search fills the list again.
  RunSearch("*.txt", cFiles);
  ApplyHits();
  EXPECT_GT(fTree.RootNodeCount(), 0u);
}

TEST_F(ResultListPresenterTest, UnreadablePathsAreMarkedInTheLocationListWithoutABox) {
  NoGuiScope noGui;
  const std::string first = MakeFolder("first"), second = MakeFolder("second");
  CreateLocations({first, second});
  CreatePresenter();
  std::shared_ptr<TResultList> errors = fSearch->AsSearch()->GetErrorList();
  ASSERT_TRUE(errors);
  for (const std::string& path : {first, second})
    errors->Add(
        THierarchicalBaseDummy::CreateErrorItem(path, ERROR_ACCESS_DENIED, "denied: " + path));
  fSearch->AsSearch()->ChangeSearchState(TSearchState::ssFinished);
  ApplyHits();

  // No box (the status bar's link lists them): the list keeps them until
  // the next run.
  for (const std::string& text : noGui.Recorder().Texts())
    EXPECT_EQ(text.find(TResultListTexts::InaccessiblePathsTitle), std::string::npos) << text;
  EXPECT_EQ(errors->GetCount(), 2u);
  for (const std::string& path : {first, second}) {
    const TVellDriveListItem* item = fLocations->Panel().DriveList().Find(path);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->CheckState(), TVellSelectionState::ssGrayed) << path;
  }
  EXPECT_EQ(fOptions->GetSearchPaths(), std::vector<std::string>{});
}

TEST_F(ResultListPresenterTest, TheClipboardSwitchCopiesEveryRowAfterTheFirstFinishedSearch) {
  const std::string rootPath = IndexImage();
  ASSERT_FALSE(rootPath.empty());
  auto clipboard = test::TFakeClipboard::Install();
  struct TCase {
    std::string CommandLine;
    bool Copies;
    bool Closes;
  };
  const std::vector<TCase> cases = {
      {"-clipboard -close", true, true},
      {"-clipboard", true, false},
      {"", false, false},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.CommandLine);
    TGlobalOptions::SetCommandLine(test.CommandLine);
    clipboard->Content.clear();
    CreatePresenter();
    int closed = 0;
    TResultListPresenter::TWindowHooks hooks;
    hooks.CloseMainWindow = [&closed] { ++closed; };
    fPresenter->SetWindowHooks(hooks);
    RunSearch("readme.txt", cFiles);
    ApplyHits();
    ASSERT_GT(fTree.RootNodeCount(), 0u);
    // Every row, every column (Name, Folder Path, Size, Last Modified).
    std::string expected;
    for (TVirtualNode* node = fTree.GetFirst(); node; node = fTree.GetNext(node)) {
      if (!expected.empty())
        expected += "\r\n";
      for (const TShellColumnId& column : fPresenter->GetColumns())
        expected += fPresenter->ItemOfNode(node)->GetFormattedString(column) +
                    (GetFormatSettings()->DecimalSeparator == "," ? ";" : ",");
    }
    EXPECT_EQ(clipboard->Text(), test.Copies ? expected : "");
    EXPECT_EQ(closed, test.Closes ? 1 : 0);
    // Only the first finished search is copied.
    clipboard->Content.clear();
    RunSearch("*.txt", cFiles);
    ApplyHits();
    EXPECT_EQ(clipboard->Text(), "");
    EXPECT_EQ(closed, test.Closes ? 1 : 0);
    fPresenter->Dispose();
    fManager->UnregisterPresenter(TKnownPresenters::Results);
    fPresenter.reset();
  }
  TGlobalOptions::SetCommandLine({});
}

TEST_F(ResultListPresenterTest, ColumnsHaveTheirFirstSortDirection) {
  CreatePresenter();
  struct TCase {
    TShellColumnId Column;
    TSortDirection Expected;
  };
  const std::vector<TCase> cases = {
      {MetaDataColumn(TViewType::vt_Name), TSortDirection::sdAscending},
      {MetaDataColumn(TViewType::vt_DisplayPathWithoutName), TSortDirection::sdAscending},
      {MetaDataColumn(TViewType::vt_Size), TSortDirection::sdDescending},
      {MetaDataColumn(TViewType::vt_LastChange), TSortDirection::sdDescending},
      {MetaDataColumn(TViewType::vt_Cost), TSortDirection::sdDescending},
      {MetaDataColumn(TViewType::vt_Extension), TSortDirection::sdAscending},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(fPresenter->GetSortDirection(cases[i].Column), cases[i].Expected) << i;

  // The first click on "Last Modified" sorts the newest first and is stored.
  const TColumnIndex modified = fPresenter->IndexOfColumn(MetaDataColumn(TViewType::vt_LastChange));
  ASSERT_NE(modified, NoColumn);
  TVTHeaderHitInfo hit;
  hit.Column = modified;
  fPresenter->HeaderClick(hit);
  EXPECT_EQ(fTree.Header().SortColumn(), modified);
  EXPECT_EQ(fTree.Header().SortDirection(), TSortDirection::sdDescending);
  EXPECT_EQ(fOptions->GetSortBy(), MetaDataColumn(TViewType::vt_LastChange));
  EXPECT_EQ(fOptions->GetSortDirection(), TSortDirection::sdDescending);
  // On "Name" the base decides: its first direction, ascending.
  hit.Column = 0;
  fPresenter->HeaderClick(hit);
  EXPECT_EQ(fTree.Header().SortColumn(), 0);
  EXPECT_EQ(fTree.Header().SortDirection(), TSortDirection::sdAscending);
  EXPECT_EQ(fOptions->GetSortBy(), MetaDataColumn(TViewType::vt_Name));

  EXPECT_EQ(TResultListPresenter::GetDefaultAvailableMetaData().size(), 13u);
  EXPECT_EQ(TResultListPresenter::GetAdditionallyAvailableMetaData({}).size(), 6u);
  // A paste onto the result list does nothing and reports success.
  EXPECT_TRUE(fPresenter->InvokeCommandOnSelected(TShellCommand(TShellAction::saPaste)));
}

TEST_F(ResultListPresenterTest, CopyingColumnsPutsOneLinePerRowOnTheClipboard) {
  CreatePresenter();
  std::shared_ptr<TResultList> list = fSearch->GetMainResultList();
  for (const char* path : {"/data/a.txt", "/data/b.txt", "/data/c.txt", "/data/d.txt"})
    list->Add(THierarchicalBaseDummy::Create(path, {}, nullptr));
  ApplyHits();
  ASSERT_EQ(fTree.RootNodeCount(), 4u);
  auto clipboard = test::TFakeClipboard::Install();
  TFormatSettings settings = *GetFormatSettings();
  settings.DecimalSeparator = ",";
  SetFormatSettings(settings);

  const TShellColumnId path = MetaDataColumn(TViewType::vt_DisplayPath);
  const TShellColumnId name = MetaDataColumn(TViewType::vt_Name);
  TVirtualNode* first = fTree.GetFirst();
  TVirtualNode* second = fTree.GetNext(first);
  TVirtualNode* third = fTree.GetNext(second);
  struct TCase {
    std::vector<TVirtualNode*> Selected;
    std::vector<TShellColumnId> Columns;
    bool SelectedOnly;
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      {{first, second, third}, {path}, true, "/data/a.txt\r\n/data/b.txt\r\n/data/c.txt"},
      {{second}, {name, path}, true, "b.txt;/data/b.txt;"},
      {{}, {name}, false, "a.txt\r\nb.txt\r\nc.txt\r\nd.txt"},
      {{}, {path}, true, ""},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Expected);
    clipboard->Content = {{std::string(kMimeTextPlain), "old"}};
    fTree.ClearSelection();
    for (TVirtualNode* node : test.Selected)
      fTree.SetSelected(node, true);
    fPresenter->CopyToClipboard(test.Columns, test.SelectedOnly);
    EXPECT_EQ(clipboard->Text(), test.Expected);
  }
  ResetFormatSettings();
}

} // namespace
} // namespace norvane
