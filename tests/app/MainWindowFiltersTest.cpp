// The main window's filters end to end, offscreen: a small folder tree is
// the search location and "*" the pattern; each filter input applied as the
// user applies it (the ribbon's size editor and check box, a label of the
// filter bar and its pop-up, the remove button, the files and folders
// pop-up, a date picker opened from the ribbon below its button, the file
// groups' pop-up, the input help with its group, extension, period and
// content, the date picker's rolling row, the file-group gallery clicked
// with and without Ctrl, a saved search) changes the search the window
// starts and the result list then holds exactly what `find` selects on that
// tree.
#include "app/DriveListPresenter.h"
#include "app/MainForm.h"
#include "app/MainFormFilters.h"
#include "app/MainFormRibbon.h"
#include "app/ResultListPresenter.h"
#include "app/SearchBoxFilters.h"
#include "app/SearchBoxPresenter.h"
#include "app/SearchBoxSavedSearches.h"
#include "app/StatusBar.h"
#include "search/Expressions.h"
#include "searchui/CustomStyleDropdown.h"
#include "searchui/FilterPopups.h"
#include "searchui/IntervalPicker.h"
#include "searchui/PopupControls.h"
#include "searchui/QueryComposer.h"
#include "settings/FileTypeGroups.h"
#include "settings/GlobalOptions.h"
#include "settings/Options.h"
#include "settings/OptionsFilters.h"
#include "shell/SystemImageList.h"
#include "shell/Thumbnail.h"
#include "shellui/ShellPixels.h"
#include "tests/app/MainWindowTestSupport.h"
#include "ui/Actions.h"
#include "ui/Dialogs.h"
#include "ui/DialogsInput.h"
#include "ui/Ribbon.h"
#include "ui/SpinEdit.h"
#include "ui/Style.h"
#include "ui/VirtualTree.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

/// The paths `find` prints for pArguments over pTree (one a line).
std::set<std::string> FindInTree(const std::string& pTree, const std::string& pArguments) {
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

class MainWindowFiltersTest : public test::TMainWindowTest {
protected:
  MainWindowFiltersTest() : TMainWindowTest("norvane-filters") {}

  void SetUp() override {
    TMainWindowTest::SetUp();
    if (HasFatalFailure())
      return;
    MakeTree();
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

  /// The rows of the result list as full paths, without a trailing "/".
  std::set<std::string> ListedPaths() { return TMainWindowTest::ListedPaths(true); }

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

  /// What `find` lists of the tree's files in the file group of that caption.
  std::set<std::string> FindInGroup(const std::string& pCaption) {
    std::shared_ptr<IFileTypeGroup> group = fOptions->GetFileTypes()->GetGroupByCaption(pCaption);
    if (!group)
      return {};
    std::string masks;
    for (const std::string& mask : group->GetPatterns().Masks())
      masks += (masks.empty() ? "" : " -o ") + std::string("-iname '") + mask + "'";
    return FindInTree(fTree, "-type f \\( " + masks + " \\)");
  }

  /// The index of the file group of that caption in the filter bar's list.
  int GroupIndex(const std::string& pCaption) {
    for (int i = 0; i < Filters().FileGroupCount(); ++i)
      if (Filters().FileGroupCaption(i) == pCaption)
        return i;
    return -1;
  }

  /// The texts of the filter bar's labels.
  std::set<std::string> LabelTexts() {
    std::set<std::string> texts;
    for (QLabel* label : Filters().FilterLabels())
      texts.insert(label->text().toStdString());
    return texts;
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

  std::string fTree;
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

  // Where the user points is the label itself: nothing covers one, also
  // not the remove button that shows beside the label before it.
  const auto widgetAt = [&](QLabel* pLabel, QPoint pInside) {
    return window.childAt(pLabel->mapTo(&window, pInside));
  };
  // The fields below move down once the window's layout has taken the
  // bar's new height.
  EXPECT_TRUE(DriveUntil([&] { return widgetAt(last, last->rect().center()) == last; }));
  const std::vector<QLabel*> labels = Filters().FilterLabels();
  for (QLabel* label : labels)
    EXPECT_EQ(widgetAt(label, label->rect().center()), label) << label->text().toStdString();
  int besideNext = 0;
  for (size_t i = 0; i + 1 < labels.size(); ++i) {
    QLabel* next = labels[i + 1];
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(labels[i], &enter);
    if (Filters().RemoveButton()->isVisible() && next->y() == labels[i]->y()) {
      ++besideNext;
      EXPECT_EQ(widgetAt(next, QPoint(0, next->height() / 2)), next)
          << "the remove button of " << labels[i]->text().toStdString();
    }
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(labels[i], &leave);
  }
  EXPECT_GE(besideNext, 1);
  // A click where the remove-all glyph is switches every filter off.
  const QPoint glyphCentre = last->mapTo(&window, last->rect().center());
  QWidget* glyph = window.childAt(glyphCentre);
  ASSERT_EQ(glyph, last);
  QTest::mouseClick(glyph, Qt::LeftButton, {}, glyph->mapFrom(&window, glyphCentre));
  EXPECT_FALSE(Filter().GetMinSizeFilterActive());
  EXPECT_FALSE(Filter().GetMaxSizeFilterActive());
  EXPECT_FALSE(Filter().GetDateModifiedFilterActive());
  EXPECT_EQ(LabelTexts(), (std::set<std::string>{"Files", ""}));
}

TEST_F(MainWindowFiltersTest, EachFilterInputChangesTheSearchAndTheListAsFindSelects) {
  const std::set<std::string> files = FindInTree(fTree, "-mindepth 1 -type f");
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
  EXPECT_TRUE(ListsAfterSearch(starts, FindInTree(fTree, "-type f -size +999c")));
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
  EXPECT_TRUE(ListsAfterSearch(starts, FindInTree(fTree, "-type f -size +999c -size -50001c")));

  // 3. The remove button of the minimum's label takes it out again.
  starts = fSearch->GetStartCount();
  QLabel* minLabel = Filters().FilterLabel(TSearchBoxFilters::cTagMinSize);
  ASSERT_NE(minLabel, nullptr);
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(minLabel, &enter);
  ASSERT_TRUE(Filters().RemoveButton()->isVisible());
  Filters().RemoveButton()->click();
  EXPECT_FALSE(Filter().GetMinSizeFilterActive());
  EXPECT_TRUE(ListsAfterSearch(starts, FindInTree(fTree, "-type f -size -50001c")));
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
  EXPECT_TRUE(ListsAfterSearch(starts, FindInTree(fTree, "-mindepth 1 -type d")));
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
      ListsAfterSearch(starts, FindInTree(fTree, "-type f -newermt 2000-01-01 ! -newermt 2003-01-01")));
  ASSERT_NE(Filters().FilterLabel(TSearchBoxFilters::cTagModified), nullptr);
  // Its ribbon check box switches it off again.
  starts = fSearch->GetStartCount();
  Action("DateModifiedCheckBoxAction")->trigger();
  EXPECT_FALSE(Filter().GetDateModifiedFilterActive());
  EXPECT_TRUE(ListsAfterSearch(starts, files));

  // 6. A file group: the gallery's command turns the filter on, the group
  // label's pop-up chooses the group.
  const int images = GroupIndex("Images");
  ASSERT_GE(images, 0);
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
  EXPECT_TRUE(ListsAfterSearch(starts, FindInGroup("Images")));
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
  EXPECT_TRUE(ListsAfterSearch(starts, FindInTree(fTree, "-type f -name '*.txt'")));
}

TEST_F(MainWindowFiltersTest, TheInputHelpsGroupDateAndContentEachReplaceTheFilterTheySay) {
  // A file whose text the content part looks for.
  std::ofstream(fTree + "/docs/greeting.txt") << "hello there";
  fOptions->SetShowContentField(true);
  const std::set<std::string> files = FindInTree(fTree, "-mindepth 1 -type f");
  OpenOverTree(files);
  TMainForm& window = *fWindow;
  QToolButton* help = window.findChild<QToolButton*>("QueryComposerBtn");
  ASSERT_NE(help, nullptr);
  TVellQueryComposer* composer = Filters().QueryComposer();
  // The input help as the user opens it, every field empty.
  const auto open = [&] {
    help->click();
    ASSERT_TRUE(composer->isVisible());
    composer->OnAskApply = [] { return TVellQueryComposer::cAnswerYes; };
    composer->ResetBtn()->click();
  };
  const std::set<std::string> images = FindInGroup("Images");
  ASSERT_EQ(images.size(), 2u) << "the fixture's own count";

  // 1. A file group while the group filter is off: the composed group
  // alone decides; no remembered group of the gallery joins it (with the
  // first group, "Application", nothing would be listed).
  uint64_t starts = fSearch->GetStartCount();
  open();
  composer->FileGroupsRadioBtn()->click();
  composer->FileGroupsBox()->setCurrentIndex(composer->FileGroupsBox()->findText("Images"));
  composer->OkBtn()->click();
  EXPECT_EQ(window.SearchComboBox()->Text(), "group: Images");
  EXPECT_FALSE(Filters().IsFileGroupFilterOn());
  EXPECT_TRUE(ListsAfterSearch(starts, images));

  // 2. With a group picked in the ribbon's gallery the list narrows; an
  // extension composed then replaces the group filter.
  TSearchBoxSavedSearches& saved = *window.SavedSearches();
  const int audio = GroupIndex("Audio");
  ASSERT_GE(audio, 0);
  starts = fSearch->GetStartCount();
  saved.GalleryActions(saved.FileGroupsGallery())[static_cast<size_t>(audio)]->trigger();
  ASSERT_TRUE(Filters().IsFileGroupFilterOn());
  EXPECT_TRUE(ListsAfterSearch(starts, {})) << "images that are audio files";
  starts = fSearch->GetStartCount();
  open();
  composer->FileExtensionRadioBtn()->click();
  QTest::keyClicks(composer->FileExtensionEdit(), "txt");
  composer->OkBtn()->click();
  EXPECT_EQ(window.SearchComboBox()->Text(), "ext: txt");
  EXPECT_FALSE(Filters().IsFileGroupFilterOn());
  EXPECT_TRUE(ListsAfterSearch(starts, FindInTree(fTree, "-type f -name '*.txt'")));
  EXPECT_FALSE(saved.FileGroupsGallery()->isChecked());
  EXPECT_FALSE(LabelTexts().contains("Audio"));

  // 3. A period replaces the ribbon's date filter: with 2000 to 2002 on,
  // only the old letter is listed; "This year" composed lists this year's
  // files (all but the two old ones).
  Filter().SetDateModifiedFilter(TTimespan::Create(36526.0, 37621.0 + 86399.0 / 86400.0));
  starts = fSearch->GetStartCount();
  Action("DateModifiedCheckBoxAction")->trigger();
  ASSERT_TRUE(Filter().GetDateModifiedFilterActive());
  EXPECT_TRUE(ListsAfterSearch(starts, FindInTree(fTree, "-type f -name '*.txt' ! -newermt 2003-01-01")));
  starts = fSearch->GetStartCount();
  open();
  composer->FileDateCheckBox()->setChecked(true);
  composer->FileDateCombobox()->setCurrentIndex(composer->FileDateCombobox()->findText("This year"));
  composer->OkBtn()->click();
  EXPECT_EQ(window.SearchComboBox()->Text().rfind("modified: >= ", 0), 0u)
      << window.SearchComboBox()->Text();
  EXPECT_FALSE(Filter().GetDateModifiedFilterActive());
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  const std::string newYear = fmt::format("{}-01-01", local.tm_year + 1900);
  EXPECT_TRUE(ListsAfterSearch(starts, FindInTree(fTree, "-type f -newermt " + newYear)));
  EXPECT_FALSE(Filters().FilterLabel(TSearchBoxFilters::cTagModified)) << "no label left";

  // 4. A content text empties the content field, whose text would else
  // narrow the composed search a second time. The content of the fixture's
  // "report.docx", which is no document, cannot be read: each content
  // search says so in the status bar, without a box (one that came would be
  // recorded and closed here), and still lists what it found and keeps its
  // location for the next search.
  std::string messages;
  QTimer closer;
  closer.setInterval(5);
  QObject::connect(&closer, &QTimer::timeout, [&messages] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
      return;
    for (QLabel* label : modal->findChildren<QLabel*>())
      messages += label->text().toStdString() + " | ";
    modal->close();
  });
  closer.start();
  starts = fSearch->GetStartCount();
  window.ContentField()->SetText("nothing-holds-this");
  window.SearchBoxPresenter()->StartSearchDelayed(-1);
  EXPECT_TRUE(ListsAfterSearch(starts, {}));
  starts = fSearch->GetStartCount();
  open();
  QTest::keyClicks(composer->FileContentEdit(), "hello");
  messages.clear();
  composer->OkBtn()->click();
  EXPECT_EQ(window.SearchComboBox()->Text(), "cont: hello");
  EXPECT_EQ(window.ContentField()->Text(), "");
  const std::set<std::string> greeting = {fTree + "/docs/greeting.txt"};
  ASSERT_EQ(FindInTree(fTree, "-type f -exec grep -l hello {} +"), greeting) << "grep's own answer";
  EXPECT_TRUE(ListsAfterSearch(starts, greeting));
  EXPECT_TRUE(DriveUntil([&] {
    return window.StatusBar()->PanelText(TVellBaseSearchStatusPresenter::kErrorsPanel) ==
           "1 file could not be read";
  })) << window.StatusBar()->PanelText(TVellBaseSearchStatusPresenter::kErrorsPanel);
  std::vector<std::string> unread;
  for (const auto& error : fSearch->AsSearch()->GetErrorList()->ToArray())
    unread.push_back(error->GetFullPath());
  EXPECT_EQ(unread, std::vector<std::string>{fTree + "/docs/report.docx"});
  EXPECT_TRUE(messages.empty()) << messages;
  EXPECT_EQ(window.DriveListPresenter()->GetSearchPaths(), std::vector<std::string>{fTree + "/"});
  starts = fSearch->GetStartCount();
  window.SearchComboBox()->SetText("*.txt cont: hello");
  window.SearchBoxPresenter()->StartSearchDelayed(-1);
  EXPECT_TRUE(ListsAfterSearch(starts, greeting)) << "the location is still searched";
}

TEST_F(MainWindowFiltersTest, TheDatePickersRollingRowAndTheRibbonsSizePopUpFilterTheList) {
  for (const auto& [name, age] : {std::pair{"pics/recent.png", "10 days ago"},
                                  std::pair{"docs/older.txt", "40 days ago"}}) {
    std::ofstream(fTree + "/" + name) << name;
    ASSERT_EQ(std::system(("touch -m -d '" + std::string(age) + "' '" + fTree + "/" + name + "'")
                              .c_str()),
              0);
  }
  const std::set<std::string> files = FindInTree(fTree, "-mindepth 1 -type f");
  OpenOverTree(files);
  TMainForm& window = *fWindow;
  ASSERT_TRUE(
      window.Ribbon()->SetActiveTab(window.Ribbon()->CommandByName("TabFilters")->CommandId()));
  TVellIntervalPickerPopup* picker = Filters().DateModifiedPicker();
  uint64_t starts = fSearch->GetStartCount();
  Action("DateModifiedIntervalAction")->trigger();
  ASSERT_TRUE(DriveUntil([&] { return picker->isVisible(); }));
  // "Within the last 30 days", as typed into the row's number.
  QSpinBox* number = picker->SpinEditSince();
  ASSERT_NE(number, nullptr);
  number->selectAll();
  QTest::keyClicks(number, "30");
  ASSERT_EQ(picker->GetSelectedRadioButton(), picker->RadioButtonCustomTimeSince());
  picker->ApplyButton()->click();
  ASSERT_TRUE(Filter().GetDateModifiedFilterActive());
  // From the start of the day 30 days back: the file of 10 days ago and
  // today's, not the one of 40 days ago.
  const std::time_t back = std::time(nullptr) - 30 * 86400;
  std::tm local{};
  ::localtime_r(&back, &local);
  const std::string since = fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900,
                                        local.tm_mon + 1, local.tm_mday);
  const std::set<std::string> recent = FindInTree(fTree, "-type f -newermt " + since);
  EXPECT_TRUE(recent.contains(fTree + "/pics/recent.png"));
  EXPECT_FALSE(recent.contains(fTree + "/docs/older.txt"));
  EXPECT_TRUE(ListsAfterSearch(starts, recent));
  QLabel* label = Filters().FilterLabel(TSearchBoxFilters::cTagModified);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text().toStdString(), "Modified: Within the last 30 days");

  // The label opens the picker again with that row; 2 months reach the
  // older file too.
  starts = fSearch->GetStartCount();
  Filters().FilterLabelClick(label);
  ASSERT_TRUE(picker->isVisible());
  EXPECT_EQ(picker->SpinEditSince()->value(), 30);
  picker->SpinEditSince()->setValue(2);
  picker->ComboboxSince()->setCurrentIndex(2); // months
  QTest::keyClick(picker, Qt::Key_Return);
  EXPECT_FALSE(picker->isVisible());
  // Two months reach back past the file of 40 days ago, not to 2001.
  EXPECT_TRUE(ListsAfterSearch(starts, FindInTree(fTree, "-type f -newermt 2003-01-01")));
  EXPECT_EQ(Filters().FilterLabel(TSearchBoxFilters::cTagModified)->text().toStdString(),
            "Modified: Within the last 2 months");

  // The ribbon's "Size filter" opens the size pop-up below itself, after
  // the ribbon has handled the click.
  TVellSizeFilter* size = Filters().SizeFilter();
  starts = fSearch->GetStartCount();
  Action("SizeFilterPopupAction")->trigger();
  EXPECT_FALSE(size->isVisible());
  ASSERT_TRUE(DriveUntil([&] { return size->isVisible(); }));
  QWidget* control = window.Ribbon()->ControlOf(
      window.Ribbon()->CommandByName("SizeFilterPopupAction")->CommandId());
  ASSERT_NE(control, nullptr);
  const QRect button(control->mapToGlobal(QPoint(0, 0)), control->size());
  EXPECT_EQ(size->pos(), TVellRibbonPopupTrigger::PlacePopup(button, size->size(),
                                                             TAlignment::taLeftJustify,
                                                             window.screen()->availableGeometry())
                             .topLeft());
  EXPECT_FALSE(size->MinimumSizeCheckbox()->isChecked());
  size->CustomSearchMinSize()->SetValue(3000);
  size->MinimumSizeCheckbox()->setChecked(true);
  QTest::keyClick(size, Qt::Key_Return);
  EXPECT_TRUE(Filter().GetMinSizeFilterActive());
  EXPECT_TRUE(ListsAfterSearch(starts, FindInTree(fTree, "-type f -newermt 2003-01-01 -size +2999c")));
}

TEST_F(MainWindowFiltersTest, CtrlClickedGroupsJoinTheFilterAndASavedSearchBringsItAllBack) {
  // The desktop's icons, as the program installs them at its start.
  const test::TDesktopPixelsScope pixels;
  const std::set<std::string> files = FindInTree(fTree, "-mindepth 1 -type f");
  OpenOverTree(files);
  TMainForm& window = *fWindow;
  TRibbon& ribbon = *window.Ribbon();
  TSearchBoxSavedSearches& saved = *window.SavedSearches();
  // The in-ribbon gallery of the Home tab: a cell for each of the first
  // groups (in their order: Application, Audio, Configuration, Container, ...).
  QWidget* gallery =
      ribbon.ControlOf(ribbon.CommandByName("FileGroupsCollectionAction")->CommandId());
  ASSERT_NE(gallery, nullptr);
  const auto cell = [&](const char* pCaption) -> QToolButton* {
    for (QToolButton* button : gallery->findChildren<QToolButton*>())
      if (button->defaultAction() &&
          button->defaultAction()->text() == QString::fromUtf8(pCaption))
        return button;
    return nullptr;
  };
  // Wide enough that the ribbon shows the group's cells (a narrow window
  // folds the group into a button).
  window.resize(ScaleToControlDpi(&window, 1280), window.height());
  ASSERT_TRUE(DriveUntil([&] {
    return cell("Container") && cell("Audio") && cell("Container")->isVisible() &&
           cell("Audio")->isVisible();
  })) << (cell("Audio") ? "the cells are hidden" : "no cells");
  // Each group shows its own kind of file, as the file-group dialog does,
  // not one picture for all.
  const auto picture = [&](const char* pCaption) {
    const int side = ScaleToControlDpi(gallery, 16);
    return cell(pCaption)->icon().pixmap(side, side).toImage();
  };
  EXPECT_FALSE(picture("Audio").isNull());
  EXPECT_NE(picture("Audio"), picture("Container"));
  EXPECT_NE(picture("Audio"), picture("Application"));
  const std::set<std::string> archives = FindInGroup("Container");
  std::set<std::string> media = archives;
  media.merge(FindInGroup("Audio"));
  ASSERT_EQ(media.size(), 2u) << "the fixture's own count";

  // A click picks one group; Ctrl+click adds one, and takes it away again.
  uint64_t starts = fSearch->GetStartCount();
  QTest::mouseClick(cell("Container"), Qt::LeftButton);
  EXPECT_TRUE(ListsAfterSearch(starts, archives));
  starts = fSearch->GetStartCount();
  QTest::mouseClick(cell("Audio"), Qt::LeftButton, Qt::ControlModifier);
  EXPECT_TRUE(ListsAfterSearch(starts, media));
  EXPECT_TRUE(LabelTexts().contains("Container"));
  EXPECT_TRUE(LabelTexts().contains("Audio"));
  EXPECT_TRUE(cell("Container")->isChecked());
  EXPECT_TRUE(cell("Audio")->isChecked());
  starts = fSearch->GetStartCount();
  QTest::mouseClick(cell("Container"), Qt::LeftButton, Qt::ControlModifier);
  EXPECT_TRUE(ListsAfterSearch(starts, FindInGroup("Audio")));
  EXPECT_FALSE(cell("Container")->isChecked());
  starts = fSearch->GetStartCount();
  QTest::mouseClick(cell("Container"), Qt::LeftButton, Qt::ControlModifier);
  EXPECT_TRUE(ListsAfterSearch(starts, media));

  // With a maximum size the search is saved through the gallery's "Save
  // current search".
  starts = fSearch->GetStartCount();
  TRibbonSizeValueEdit* maximum = window.Filters()->RibbonEdits()->MaxSizeEdit();
  maximum->SetValue(50000);
  maximum->SpinEdit()->Action()->trigger();
  const std::set<std::string> small = FindInTree(fTree, "-type f -size -50001c");
  std::set<std::string> smallMedia;
  for (const std::string& path : media)
    if (small.contains(path))
      smallMedia.insert(path);
  ASSERT_EQ(smallMedia.size(), 1u) << "the archive";
  EXPECT_TRUE(ListsAfterSearch(starts, smallMedia));
  EXPECT_FALSE(window.SearchComboBox()->BookmarkButton()->IsBookmark());
  saved.QueryTitle = [](TPasswordQuerySettings& pSettings) {
    pSettings.Value = "Small media";
    return true;
  };
  QAction* save = nullptr;
  for (QAction* item : saved.GalleryActions(saved.SavedSearchesGallery()))
    if (item->text() == QStringLiteral("&Save current search"))
      save = item;
  ASSERT_NE(save, nullptr);
  save->trigger();
  EXPECT_TRUE(window.SearchComboBox()->BookmarkButton()->IsBookmark());

  // Every filter removed: every file, the star dark.
  starts = fSearch->GetStartCount();
  Filters().FilterLabelClick(Filters().FilterLabel(TSearchBoxFilters::cTagRemoveAll));
  EXPECT_TRUE(ListsAfterSearch(starts, files));
  EXPECT_FALSE(window.SearchComboBox()->BookmarkButton()->IsBookmark());
  EXPECT_FALSE(cell("Audio")->isChecked());

  // Picked in the gallery, the saved search brings groups and size back.
  QAction* pick = nullptr;
  ASSERT_TRUE(DriveUntil([&] {
    for (QAction* item : saved.GalleryActions(saved.SavedSearchesGallery()))
      if (item->text() == QStringLiteral("Small media"))
        pick = item;
    return pick != nullptr;
  }));
  starts = fSearch->GetStartCount();
  pick->trigger();
  EXPECT_TRUE(ListsAfterSearch(starts, smallMedia));
  EXPECT_TRUE(Filters().IsFileGroupFilterOn());
  EXPECT_TRUE(cell("Container")->isChecked());
  EXPECT_TRUE(cell("Audio")->isChecked());
  EXPECT_TRUE(Filter().GetMaxSizeFilterActive());
  EXPECT_EQ(maximum->Value(), 50000);
  QLabel* maximumLabel = Filters().FilterLabel(TSearchBoxFilters::cTagMaxSize);
  ASSERT_NE(maximumLabel, nullptr);
  EXPECT_EQ(maximumLabel->text().toStdString().rfind("Maximum size: ", 0), 0u);
  EXPECT_TRUE(LabelTexts().contains("Container"));
  EXPECT_TRUE(LabelTexts().contains("Audio"));
  EXPECT_TRUE(window.SearchComboBox()->BookmarkButton()->IsBookmark());
}

} // namespace
} // namespace norvane
