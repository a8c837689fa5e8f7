// The main window's filters end to end, offscreen: a small folder tree is
// the search location and "*" the pattern; each filter input applied as the
// user applies it (the ribbon's size editor and check box, a label of the
// filter bar and its pop-up, the remove button, the files and folders
// pop-up, a date picker opened from the ribbon below its button, the file
// groups' pop-up, the input help) changes the search the window starts and
// the result list then holds exactly what `find` selects on that tree.
#include "app/DriveListPresenter.h"
#include "app/MainForm.h"
#include "app/MainFormFilters.h"
#include "app/MainFormRibbon.h"
#include "app/ResultListPresenter.h"
#include "app/SearchBoxFilters.h"
#include "app/SearchBoxPresenter.h"
#include "app/Startup.h"
#include "foundation/LocalUNCPaths.h"
#include "model/ModelServices.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "platform/Registry.h"
#include "search/Expressions.h"
#include "search/MftSearch.h"
#include "search/SearchServices.h"
#include "searchui/CustomStyleDropdown.h"
#include "searchui/FilterPopups.h"
#include "searchui/IntervalPicker.h"
#include "searchui/PopupControls.h"
#include "searchui/QueryComposer.h"
#include "services/GlobalContainer.h"
#include "settings/FileTypeGroups.h"
#include "settings/GlobalOptions.h"
#include "settings/Options.h"
#include "settings/OptionsFilters.h"
#include "sources/SourcesServices.h"
#include "tests/ui/FakeUiClock.h"
#include "ui/Actions.h"
#include "ui/Dialogs.h"
#include "ui/QtDispatcher.h"
#include "ui/Ribbon.h"
#include "ui/SpinEdit.h"
#include "ui/Style.h"
#include "ui/VirtualTree.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

constexpr int cWaitMs = 60000;

void RegisterOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    RegisterModelServices(container);
    RegisterSourcesServices(container);
    RegisterNtfsServices(container);
    RegisterSearchServices(container);
    // The file groups of a search come from the settings.
    RegisterSettingsServices(container);
    container.Build();
    DeclareMainProgramSwitches();
  });
}

/// The paths `find` prints for pArguments over pTree (one a line).
std::set<std::string> Find(const std::string& pTree, const std::string& pArguments) {
  std::set<std::string> paths;
  const std::string command = "find '" + pTree + "' " + pArguments;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe)
    return paths;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string path = line;
    if (!path.empty() && path.back() == '\n')
      path.pop_back();
    paths.insert(path);
  }
  ::pclose(pipe);
  return paths;
}

class MainWindowFiltersTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterOnce();
    std::string pattern = (fs::temp_directory_path() / "norvane-filters-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fRoot = pattern;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old)
      fOldConfigHome = old;
    ::setenv("XDG_CONFIG_HOME", (fRoot + "/config").c_str(), 1);
    TRegistry::SetStoreFolders(fRoot + "/config/Norvane", fRoot + "/machine");
    TLocalUNCPaths::InvalidateCommonAppDataPath();
    RegisterSettingsClasses();
    TGlobalOptions::FreeInstance();
    fOptions = TGlobalOptions::GetInstance();
    ASSERT_NE(fOptions, nullptr);
    // Only the test's tree is indexed (see MainWindowTest: without a pinned
    // location the list would pin and walk "/").
    fs::create_directory(fRoot + "/pinned");
    fOptions->SetSearchPaths({});
    fOptions->SetPinnedPaths({fRoot + "/pinned/"});
    fOptions->SetAutoCheckDrives(false);
    fOptions->SetShowStartButton(false);
    // The input help applies its text without asking.
    TGlobalOptions::SetCommandLine("");
    fDispatcher = TQtDispatcher::InstallForApplication();
    fSearch = TMftSearch::Create();
    fSearches = TMftSearchContainer::Create(fSearch);
    MakeTree();
  }

  void TearDown() override {
    if (fWindow) {
      fWindow->Dispose();
      fWindow.reset();
    }
    if (fSearch) {
      fSearch->Discard();
      EXPECT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
    }
    if (fSearches)
      fSearches->Dispose();
    fSearches.reset();
    fSearch.reset();
    TMftRoots::FreeInstance();
    QCoreApplication::processEvents();
    TDispatcher::Install(nullptr);
    fDispatcher.reset();
    fOptions.reset();
    TGlobalOptions::FreeInstance();
    TGlobalOptions::SetCommandLine("");
    TRegistry::SetStoreFolders({}, {});
    if (fOldConfigHome)
      ::setenv("XDG_CONFIG_HOME", fOldConfigHome->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    TLocalUNCPaths::InvalidateCommonAppDataPath();
    std::error_code ignored;
    fs::remove_all(fRoot, ignored);
  }

  /// Files of several sizes, kinds and ages in a few folders.
  void MakeTree() {
    fTree = fRoot + "/tree";
    fs::create_directories(fTree + "/docs/old");
    fs::create_directories(fTree + "/pics");
    const std::vector<std::pair<std::string, size_t>> files = {
        {"small.txt", 10},
        {"notes.txt", 2000},
        {"photo.jpg", 5000},
        {"song.mp3", 120000},
        {"docs/report.docx", 3000},
        {"docs/empty.txt", 0},
        {"pics/beach.png", 60000},
        {"docs/old/archive.zip", 40000},
        {"docs/old/letter.txt", 1500},
    };
    for (const auto& [name, size] : files)
      std::ofstream(fTree + "/" + name) << std::string(size, 'x');
    // Two old files, far from any bound of the interval the test picks.
    for (const char* old : {"docs/old/archive.zip", "docs/old/letter.txt"})
      ASSERT_EQ(std::system(("touch -m -d '2001-06-15 12:00' '" + fTree + "/" + old + "'").c_str()),
                0);
  }

  TMainForm& MakeWindow() {
    TMainFormServices services;
    services.Options = fOptions;
    services.Search = fSearch;
    services.Searches = fSearches;
    services.RibbonSettingsFile = fRoot + "/RibbonOptions.xml";
    fWindow = std::make_unique<TMainForm>(std::move(services));
    return *fWindow;
  }

  bool DriveUntil(const std::function<bool()>& pDone, int pStepMs = 100) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(cWaitMs);
    while (!pDone()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      fClock->Advance(pStepMs);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

  /// The rows of the result list as full paths, without a trailing "/".
  std::set<std::string> ListedPaths() {
    std::set<std::string> paths;
    TVirtualStringTreeEx& tree = *fWindow->SearchResultList();
    for (TVirtualNode* node = tree.GetFirst(); node; node = tree.GetNext(node))
      if (auto item = fWindow->ResultListPresenter()->ItemOfNode(node)) {
        std::string path = item->GetFullPath();
        if (path.size() > 1 && path.back() == '/')
          path.pop_back();
        paths.insert(path);
      }
    return paths;
  }

  /// Runs the event loop and the clock until a search started after the
  /// call has ended and the list holds pExpected.
  ::testing::AssertionResult ListsAfterSearch(uint64_t pStartsBefore,
                                              const std::set<std::string>& pExpected) {
    const bool done = DriveUntil([&] {
      return fSearch->GetStartCount() > pStartsBefore && fSearch->IsSettled() &&
             ListedPaths() == pExpected;
    });
    if (done)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "starts " << fSearch->GetStartCount() - pStartsBefore << "; listed "
           << fmt::format("{}", fmt::join(ListedPaths(), " | ")) << "; expected "
           << fmt::format("{}", fmt::join(pExpected, " | ")) << "; search " << Composed();
  }

  std::string Composed() {
    std::shared_ptr<IExpression> expression =
        fWindow->SearchBoxPresenter()->ComposeSearchExpression();
    return expression ? expression->ToInvariantString() : "(none)";
  }

  TSearchBoxFilters& Filters() { return *fWindow->Filters()->Filters(); }
  TNRVFilterOptions& Filter() { return *fOptions->GetFilterOptions(); }
  QAction* Action(const char* pName) { return fWindow->Actions()->Find(pName); }

  /// Opens the window over the tree with "*" and waits for the first list.
  void OpenOverTree(const std::set<std::string>& pExpected) {
    TMainForm& window = MakeWindow();
    window.SearchComboBox()->SetText("*");
    window.HandleCommandLine("\"" + fTree + "\"");
    ASSERT_TRUE(window.isVisible());
    ASSERT_TRUE(DriveUntil([&] {
      return window.DriveListPresenter()->GetSearchPaths() == std::vector<std::string>{fTree + "/"};
    }));
    ASSERT_TRUE(ListsAfterSearch(0, pExpected));
  }

  std::string fRoot;
  std::string fTree;
  std::optional<std::string> fOldConfigHome;
  std::shared_ptr<TGlobalOptions> fOptions;
  std::shared_ptr<TQtDispatcher> fDispatcher;
  test::TFakeUiClockScope fClock;
  std::shared_ptr<TMftSearch> fSearch;
  std::shared_ptr<TMftSearchContainer> fSearches;
  std::unique_ptr<TMainForm> fWindow;
};

TEST_F(MainWindowFiltersTest, TheFilterBarSitsInTheWindowAndShowsItsCaptionAndRemoveAll) {
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  ASSERT_TRUE(window.isVisible());
  QWidget* bar = window.FilterPanel();
  EXPECT_TRUE(bar->isVisible());
  QLabel* files = Filters().FilterLabel(TSearchBoxFilters::cTagFiles);
  QLabel* removeAll = Filters().FilterLabel(TSearchBoxFilters::cTagRemoveAll);
  ASSERT_NE(files, nullptr);
  ASSERT_NE(removeAll, nullptr);
  // One row after the caption, left to right, inside the bar.
  QLabel* caption = bar->findChild<QLabel*>("FilterLabel");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->text(), "Filters: ");
  EXPECT_GT(files->x(), caption->x() + caption->width());
  EXPECT_GT(removeAll->x(), files->x() + files->width());
  EXPECT_EQ(files->y(), caption->y());
  EXPECT_LE(removeAll->x() + removeAll->width(), bar->width());
  // Narrower than its labels, the bar wraps them into rows and grows.
  Filter().SetMinSizeFilterActive(true);
  Filter().SetMaxSizeFilterActive(true);
  Filter().SetDateModifiedFilterActive(true);
  Filters().UpdateFilterPanel();
  const int oneRow = bar->height();
  window.resize(ScaleToControlDpi(&window, 560), window.height());
  ASSERT_TRUE(DriveUntil([&] { return bar->width() < ScaleToControlDpi(&window, 560); }));
  QLabel* last = Filters().FilterLabel(TSearchBoxFilters::cTagRemoveAll);
  ASSERT_NE(last, nullptr);
  EXPECT_GT(last->y(), caption->y()) << "a second row";
  EXPECT_GT(bar->height(), oneRow);
  // A new row starts at the left, one label height lower.
  int rowStarts = 0;
  for (QLabel* label : Filters().FilterLabels())
    if (label->x() == ScaleToControlDpi(bar, 1)) {
      ++rowStarts;
      EXPECT_EQ((label->y() - caption->y()) % ScaleToControlDpi(bar, 24), 0);
    }
  EXPECT_GE(rowStarts, 1);
  for (QLabel* label : Filters().FilterLabels())
    EXPECT_LE(label->x() + label->width(), bar->width()) << label->text().toStdString();
}

TEST_F(MainWindowFiltersTest, EachFilterInputChangesTheSearchAndTheListAsFindSelects) {
  const std::set<std::string> files = Find(fTree, "-mindepth 1 -type f");
  ASSERT_EQ(files.size(), 9u) << "the fixture's own count";
  OpenOverTree(files);
  TMainForm& window = *fWindow;

  // 1. The ribbon's minimum size: a value typed into its editor turns the
  // filter on.
  uint64_t starts = fSearch->GetStartCount();
  ASSERT_NE(window.Filters()->RibbonEdits(), nullptr);
  TRibbonSizeValueEdit* minimum = window.Filters()->RibbonEdits()->MinSizeEdit();
  ASSERT_TRUE(minimum && minimum->IsInitialized()) << "bound to the ribbon's commands";
  minimum->SetValue(1000);
  minimum->SpinEdit()->Action()->trigger();
  EXPECT_TRUE(Filter().GetMinSizeFilterActive());
  EXPECT_EQ(Filter().GetMinSizeFilter(), 1000);
  EXPECT_TRUE(Action("MinSizeCheckBoxAction")->isChecked());
  EXPECT_NE(Composed().find("Size >="), std::string::npos) << Composed();
  EXPECT_TRUE(ListsAfterSearch(starts, Find(fTree, "-type f -size +999c")));
  ASSERT_NE(Filters().FilterLabel(TSearchBoxFilters::cTagMinSize), nullptr);

  // 2. The filter bar: the size label opens the size pop-up; a maximum
  // added there joins the search.
  starts = fSearch->GetStartCount();
  Filters().FilterLabelClick(Filters().FilterLabel(TSearchBoxFilters::cTagMinSize));
  TVellSizeFilter* size = Filters().SizeFilter();
  ASSERT_TRUE(size->isVisible());
  EXPECT_TRUE(size->MinimumSizeCheckbox()->isChecked());
  size->MaximumSizeCheckbox()->setChecked(true);
  size->CustomSearchMaxSize()->SetValue(50000);
  QTest::keyClick(size, Qt::Key_Return);
  EXPECT_TRUE(ListsAfterSearch(starts, Find(fTree, "-type f -size +999c -size -50001c")));

  // 3. The remove button of the minimum's label takes it out again.
  starts = fSearch->GetStartCount();
  QLabel* minLabel = Filters().FilterLabel(TSearchBoxFilters::cTagMinSize);
  ASSERT_NE(minLabel, nullptr);
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(minLabel, &enter);
  ASSERT_TRUE(Filters().RemoveButton()->isVisible());
  Filters().RemoveButton()->click();
  EXPECT_FALSE(Filter().GetMinSizeFilterActive());
  EXPECT_TRUE(ListsAfterSearch(starts, Find(fTree, "-type f -size -50001c")));
  // And the ribbon's check box of the maximum switches that off.
  starts = fSearch->GetStartCount();
  Action("MaxSizeCheckBoxAction")->trigger();
  EXPECT_FALSE(Filter().GetMaxSizeFilterActive());
  EXPECT_TRUE(ListsAfterSearch(starts, files));

  // 4. Files and folders: folders only through the "Files" label's pop-up,
  // then the "Folders" label removed: files only again.
  starts = fSearch->GetStartCount();
  Filters().FilterLabelClick(Filters().FilterLabel(TSearchBoxFilters::cTagFiles));
  TVellFilesFoldersDropdown* kinds = Filters().FilesFoldersDropdown();
  ASSERT_TRUE(kinds->isVisible());
  kinds->IncludeFoldersCheckbox()->setChecked(true);
  kinds->IncludeFilesCheckbox()->setChecked(false);
  QTest::keyClick(kinds, Qt::Key_Return);
  EXPECT_TRUE(ListsAfterSearch(starts, Find(fTree, "-mindepth 1 -type d")));
  EXPECT_EQ(Filters().FilterLabel(TSearchBoxFilters::cTagFiles), nullptr);
  starts = fSearch->GetStartCount();
  Filters().RemoveFilter(TSearchBoxFilters::cTagFolders);
  EXPECT_TRUE(ListsAfterSearch(starts, files));

  // 5. The date modified, chosen in the picker that its ribbon button opens
  // below itself.
  ASSERT_TRUE(
      window.Ribbon()->SetActiveTab(window.Ribbon()->CommandByName("TabFilters")
                                        ? window.Ribbon()->CommandByName("TabFilters")->CommandId()
                                        : 0));
  starts = fSearch->GetStartCount();
  TVellIntervalPickerPopup* picker = Filters().DateModifiedPicker();
  Action("DateModifiedIntervalAction")->trigger();
  EXPECT_FALSE(picker->isVisible()) << "opened after the ribbon's own handling";
  ASSERT_TRUE(DriveUntil([&] { return picker->isVisible(); }));
  // Below the interval button itself, not below the check box of the same
  // caption.
  QWidget* control = window.Ribbon()->ControlOf(
      window.Ribbon()->CommandByName("DateModifiedIntervalAction")->CommandId());
  ASSERT_NE(control, nullptr);
  const QRect button(control->mapToGlobal(QPoint(0, 0)), control->size());
  // The window's accessibility tree knows the caption too (the first of the
  // two controls that show it).
  EXPECT_FALSE(TMainFormFilters::FindRibbonCommand(
                   &window, Action("DateModifiedIntervalAction")->text(), false)
                   .isEmpty());
  // Below the button, left-justified, inside the screen's work area.
  const QRect placed = TVellRibbonPopupTrigger::PlacePopup(
      button, picker->size(), TAlignment::taLeftJustify, window.screen()->availableGeometry());
  EXPECT_EQ(picker->pos(), placed.topLeft());
  EXPECT_EQ(picker->y(), button.top() + button.height());
  QWidget* dummy = Filters().DateTrigger(2)->DummyTrigger();
  ASSERT_NE(dummy, nullptr);
  EXPECT_EQ(QRect(dummy->mapToGlobal(QPoint(0, 0)), dummy->size()), button);
  // 2000-01-01 to 2002-12-31 (days since 1899-12-30).
  picker->SetTimespan(TTimespan::Create(36526.0, 37621.0 + 86399.0 / 86400.0));
  picker->ApplyButton()->click();
  EXPECT_TRUE(Filter().GetDateModifiedFilterActive());
  EXPECT_TRUE(
      ListsAfterSearch(starts, Find(fTree, "-type f -newermt 2000-01-01 ! -newermt 2003-01-01")));
  ASSERT_NE(Filters().FilterLabel(TSearchBoxFilters::cTagModified), nullptr);
  // Its ribbon check box switches it off again.
  starts = fSearch->GetStartCount();
  Action("DateModifiedCheckBoxAction")->trigger();
  EXPECT_FALSE(Filter().GetDateModifiedFilterActive());
  EXPECT_TRUE(ListsAfterSearch(starts, files));

  // 6. A file group: the gallery's command turns the filter on, the group
  // label's pop-up chooses the group.
  int images = -1;
  for (int i = 0; i < Filters().FileGroupCount(); ++i)
    if (Filters().FileGroupCaption(i) == "Images")
      images = i;
  ASSERT_GE(images, 0);
  std::string masks;
  std::shared_ptr<IFileTypeGroups> groups = fOptions->GetFileTypes();
  for (const std::string& mask : groups->GetItem(images)->GetPatterns().Masks())
    masks += (masks.empty() ? "" : " -o ") + std::string("-iname '") + mask + "'";
  starts = fSearch->GetStartCount();
  Filters().ToggleFileGroupFilter();
  ASSERT_TRUE(DriveUntil([&] {
    return Filters().FilterLabels().front()->property("filterTag").toInt() >=
           TSearchBoxFilters::cTagGroupBase;
  })) << "the bar shows the group instead of \"Files\"";
  QLabel* group = Filters().FilterLabels().front();
  Filters().FilterLabelClick(group);
  QListWidget* list = Filters().FileGroupsDropdown()->FileGroups();
  ASSERT_TRUE(Filters().FileGroupsDropdown()->isVisible());
  for (int i = 0; i < list->count(); ++i)
    list->item(i)->setSelected(i == images);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_TRUE(ListsAfterSearch(starts, Find(fTree, "-type f \\( " + masks + " \\)")));
  EXPECT_EQ(Filters().FilterLabels().front()->text().toStdString(), "Images");
  starts = fSearch->GetStartCount();
  Filters().RemoveFilter(TSearchBoxFilters::cTagRemoveAll);
  EXPECT_TRUE(ListsAfterSearch(starts, files));

  // 7. The input help, opened by its button: an extension.
  starts = fSearch->GetStartCount();
  QToolButton* help = window.findChild<QToolButton*>("QueryComposerBtn");
  ASSERT_NE(help, nullptr);
  help->click();
  TVellQueryComposer* composer = Filters().QueryComposer();
  ASSERT_TRUE(composer->isVisible());
  composer->OnAskApply = [] { return TVellQueryComposer::cAnswerYes; };
  composer->FileNameEdit()->clear();
  composer->FileExtensionRadioBtn()->setChecked(true);
  composer->FileExtensionEdit()->setText("txt");
  composer->OkBtn()->click();
  EXPECT_NE(window.SearchComboBox()->Text().find("txt"), std::string::npos)
      << window.SearchComboBox()->Text();
  EXPECT_TRUE(ListsAfterSearch(starts, Find(fTree, "-type f -name '*.txt'")));
}

} // namespace
} // namespace norvane
