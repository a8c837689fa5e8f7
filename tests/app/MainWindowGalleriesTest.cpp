// The ribbon's column and language galleries through the real main window,
// offscreen, over a small folder tree searched with "*": a column ticked in
// "Columns" appears in the result list's header with the values stat(1)
// shows; "Sort by" orders the rows as `find ... | sort` does; the galleries
// follow a column hidden or shown in the header and columns
// chosen through "More columns..."; a language picked in "Language" turns
// the ribbon's captions into that language and back. Also: unticking
// "Include files" switches the file-group filter off at once, and the file
// operations command says it is not available and changes nothing.
#include "app/DriveListPresenter.h"
#include "app/MainForm.h"
#include "app/MainFormActions.h"
#include "app/MainFormFilters.h"
#include "app/ResultListPresenter.h"
#include "app/SearchBoxFilters.h"
#include "app/SearchBoxGalleries.h"
#include "app/SearchBoxPresenter.h"
#include "app/SearchBoxSavedSearches.h"
#include "model/metadata/MetaDataColumns.h"
#include "searchui/CustomStyleDropdown.h"
#include "services/Localization.h"
#include "settings/FileTypeGroups.h"
#include "settings/GlobalOptions.h"
#include "settings/Options.h"
#include "settings/OptionsFilters.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/ActionSearchBox.h"
#include "ui/Ribbon.h"
#include "ui/VirtualTree.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>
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
using VT = TViewType;

/// What a shell command prints, one entry a line, in its order.
std::vector<std::string> CommandOutputLines(const std::string& pCommand) {
  std::vector<std::string> lines;
  FILE* pipe = ::popen(pCommand.c_str(), "r");
  if (!pipe)
    return lines;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text = line;
    while (!text.empty() && text.back() == '\n')
      text.pop_back();
    lines.push_back(text);
  }
  ::pclose(pipe);
  return lines;
}

std::set<std::string> FindUnderTree(const std::string& pTree, const std::string& pArguments) {
  std::vector<std::string> lines = CommandOutputLines("find '" + pTree + "' " + pArguments);
  return {lines.begin(), lines.end()};
}

std::string Caption(VT pType) {
  return TMetaDataColumnHelper::GetDescription(MetaDataColumn(pType));
}

class MainWindowGalleriesTest : public test::TMainWindowTest {
protected:
  MainWindowGalleriesTest() : TMainWindowTest("norvane-galleries") {}

  void SetUp() override {
    TMainWindowTest::SetUp();
    if (HasFatalFailure())
      return;
    MakeTree();
  }

  void TearDown() override {
    // A test that picked another language leaves the next one in English.
    TLocalization::SetCurrentLanguage("en");
    TMainWindowTest::TearDown();
  }

  /// Files whose names, sizes, change and access times all differ, so that
  /// every sort has one order.
  void MakeTree() {
    fTree = fRoot + "/tree";
    fs::create_directories(fTree + "/docs/old");
    fs::create_directories(fTree + "/pics");
    struct TFile {
      const char* Name;
      size_t Size;
      const char* Modified;
      const char* Accessed;
    };
    const TFile files[] = {
        {"apple.txt", 310, "2011-03-01 10:00", "2021-05-01 08:00"},
        {"docs/berry.dat", 5020, "2004-07-12 09:30", "2023-01-09 12:00"},
        {"docs/old/cherry.log", 20, "2019-11-30 23:10", "2020-02-02 02:02"},
        {"pics/damson.png", 64000, "2015-01-01 00:00", "2024-06-30 18:45"},
        {"elder.md", 1700, "2008-08-08 08:08", "2019-09-09 09:09"},
        {"docs/fig.jpg", 880, "2022-12-24 17:00", "2022-12-25 17:00"},
    };
    for (const TFile& file : files) {
      const std::string path = fTree + "/" + file.Name;
      std::ofstream(path) << std::string(file.Size, 'x');
      ASSERT_EQ(std::system(fmt::format("touch -m -d '{}' '{}' && touch -a -d '{}' '{}'",
                                        file.Modified, path, file.Accessed, path)
                                .c_str()),
                0);
    }
  }

  /// The full paths of the rows, top to bottom, without a trailing "/".
  std::vector<std::string> Rows() {
    std::vector<std::string> paths;
    TVirtualStringTreeEx& tree = *fWindow->SearchResultList();
    for (TVirtualNode* node = tree.GetFirst(); node; node = tree.GetNext(node))
      if (auto item = fWindow->ResultListPresenter()->ItemOfNode(node)) {
        std::string path = item->GetFullPath();
        if (path.size() > 1 && path.back() == '/')
          path.pop_back();
        paths.push_back(path);
      }
    return paths;
  }
  std::set<std::string> Listed() { return ListedPaths(true); }

  ::testing::AssertionResult ListsAfterSearch(uint64_t pStartsBefore,
                                              const std::set<std::string>& pExpected) {
    if (DriveUntil([&] {
          return fSearch->GetStartCount() > pStartsBefore && fSearch->IsSettled() &&
                 Listed() == pExpected;
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "listed " << fmt::format("{}", fmt::join(Listed(), " | ")) << "; expected "
           << fmt::format("{}", fmt::join(pExpected, " | "));
  }

  /// Opens the window over the tree with "*" and waits for its files.
  void OpenOverTree() {
    TMainForm& window = MakeWindow();
    window.SearchComboBox()->SetText("*");
    window.HandleCommandLine("\"" + fTree + "\"");
    ASSERT_TRUE(window.isVisible());
    ASSERT_TRUE(DriveUntil([&] {
      return window.DriveListPresenter()->GetSearchPaths() == std::vector<std::string>{fTree + "/"};
    }));
    ASSERT_TRUE(ListsAfterSearch(0, FindUnderTree(fTree, "-type f")));
  }

  TRibbon& Ribbon() { return *fWindow->findChild<TRibbon*>("Ribbon"); }

  /// The entries of a gallery's drop-down menu as the user opens it (its
  /// tab shown first); headings left out.
  std::vector<QAction*> OpenGallery(const char* pGallery, const char* pTab) {
    TRibbon& ribbon = Ribbon();
    EXPECT_TRUE(ribbon.SetActiveTab(ribbon.CommandByName(pTab)->CommandId()));
    QCoreApplication::processEvents();
    TUICommand* command = ribbon.CommandByName(pGallery);
    EXPECT_NE(command, nullptr);
    if (!command)
      return {};
    auto* button = qobject_cast<QToolButton*>(ribbon.ControlOf(command->CommandId()));
    EXPECT_NE(button, nullptr) << pGallery << " on " << pTab;
    if (!button || !button->menu())
      return {};
    QMenu& menu = *button->menu();
    QMetaObject::invokeMethod(&menu, "aboutToShow");
    std::vector<QAction*> entries;
    for (QAction* entry : menu.actions())
      if (!entry->isSeparator())
        entries.push_back(entry);
    return entries;
  }
  QAction* Entry(const std::vector<QAction*>& pEntries, const std::string& pText) {
    for (QAction* entry : pEntries)
      if (entry->text().toStdString() == pText)
        return entry;
    return nullptr;
  }
  /// The captions of a gallery's ticked entries.
  std::set<std::string> Ticked(const std::vector<QAction*>& pEntries) {
    std::set<std::string> ticked;
    for (QAction* entry : pEntries)
      if (entry->isChecked())
        ticked.insert(entry->text().toStdString());
    return ticked;
  }

  std::vector<TShellColumnId> ShownColumns() {
    std::vector<TShellColumnId> shown;
    TResultListPresenter& list = *fWindow->ResultListPresenter();
    for (TColumnIndex index : fWindow->SearchResultList()->Header().Columns().GetVisibleColumns())
      shown.push_back(list.GetColumnId(index));
    return shown;
  }
  bool Shows(VT pType) {
    const std::vector<TShellColumnId> shown = ShownColumns();
    return std::find(shown.begin(), shown.end(), MetaDataColumn(pType)) != shown.end();
  }

  /// A header column shown or hidden as the header's own menu does it.
  void ToggleThroughHeader(VT pType) {
    TVirtualTreeColumn& column =
        fWindow->SearchResultList()
            ->Header()
            .Columns()[fWindow->ResultListPresenter()->IndexOfColumn(MetaDataColumn(pType))];
    TVTColumnOptions options = column.Options();
    if (column.Visible())
      options.Exclude(TVTColumnOption::coVisible);
    else
      options.Include(TVTColumnOption::coVisible);
    column.SetOptions(options);
  }

  std::string fTree;
};

// A link of the desktop (a .desktop file of type Link) is no symbolic link:
// only the shell knows where it leads, and the program's start hands its
// resolver to the layers below, so the Link target column names the target.
TEST_F(MainWindowGalleriesTest, TheLinkTargetColumnShowsWhereADesktopLinkLeads) {
  const std::string link = fTree + "/docs.desktop";
  std::ofstream(link) << "[Desktop Entry]\nType=Link\nName=Docs\nURL=file://" << fTree << "/docs\n";
  OpenOverTree();
  TResultListPresenter& list = *fWindow->ResultListPresenter();
  // As the column chooser shows it.
  ASSERT_TRUE(list.SetColumnVisible(MetaDataColumn(VT::vt_LinkTarget), true));
  ASSERT_TRUE(Shows(VT::vt_LinkTarget));
  const TColumnIndex column = list.IndexOfColumn(MetaDataColumn(VT::vt_LinkTarget));
  TVirtualStringTreeEx& tree = *fWindow->SearchResultList();
  TVirtualNode* row = RowOf(link);
  ASSERT_NE(row, nullptr);
  // The value arrives from a worker.
  EXPECT_TRUE(DriveUntil([&] { return tree.Text(row, column) == fTree + "/docs"; }))
      << tree.Text(row, column);
  // A plain file leads nowhere.
  TVirtualNode* plain = RowOf(fTree + "/apple.txt");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(tree.Text(plain, column), "");
}

TEST_F(MainWindowGalleriesTest, AColumnTickedInTheGalleryShowsItsValuesAsStatDoes) {
  OpenOverTree();
  const std::string owner = "&" + Caption(VT::vt_Owner);
  const std::string size = "&" + Caption(VT::vt_Size);
  std::vector<QAction*> entries = OpenGallery("VisibleColumnsCollectionAction", "TabView");
  // Every column the list offers, the shown ones ticked, then the chooser.
  EXPECT_EQ(Ticked(entries), (std::set<std::string>{"&" + Caption(VT::vt_Name),
                                                    "&" + Caption(VT::vt_DisplayPathWithoutName),
                                                    size, "&" + Caption(VT::vt_LastChange)}));
  ASSERT_NE(Entry(entries, owner), nullptr);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back()->text().toStdString(), "&More columns...");
  EXPECT_EQ(entries.size(), TResultListPresenter::GetAdditionallyAvailableMetaData(
                                TResultListPresenter::GetDefaultAvailableMetaData())
                                    .size() +
                                1);

  Entry(entries, owner)->trigger();
  ASSERT_TRUE(Shows(VT::vt_Owner));
  TResultListPresenter& list = *fWindow->ResultListPresenter();
  const TColumnIndex column = list.IndexOfColumn(MetaDataColumn(VT::vt_Owner));
  TVirtualStringTreeEx& tree = *fWindow->SearchResultList();
  EXPECT_EQ(tree.Header().Columns()[column].Text(), TMetaDataHelper::GetCaption(VT::vt_Owner));
  EXPECT_EQ(ShownColumns().back(), MetaDataColumn(VT::vt_Owner)) << "added at the end";
  // Each row's owner as stat names it (the value arrives from a worker).
  const std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 6u);
  for (TVirtualNode* node = tree.GetFirst(); node; node = tree.GetNext(node)) {
    const std::string path = list.ItemOfNode(node)->GetFullPath();
    const std::vector<std::string> expected = CommandOutputLines("stat -c %U '" + path + "'");
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_TRUE(DriveUntil([&] { return tree.Text(node, column) == expected[0]; }))
        << path << ": " << tree.Text(node, column) << " instead of " << expected[0];
  }
  entries = OpenGallery("VisibleColumnsCollectionAction", "TabView");
  EXPECT_TRUE(Entry(entries, owner)->isChecked());

  // Unticked, the column leaves the header; the last one shown stays.
  Entry(entries, size)->trigger();
  EXPECT_FALSE(Shows(VT::vt_Size));
  entries = OpenGallery("VisibleColumnsCollectionAction", "TabView");
  EXPECT_FALSE(Entry(entries, size)->isChecked());
  for (const std::string& caption : Ticked(entries))
    Entry(entries, caption)->trigger();
  EXPECT_EQ(ShownColumns().size(), 1u);
  EXPECT_EQ(Ticked(OpenGallery("VisibleColumnsCollectionAction", "TabView")).size(), 1u);
}

TEST_F(MainWindowGalleriesTest, TheSortGalleryOrdersTheRowsAsSortDoes) {
  OpenOverTree();
  struct TCase {
    VT Column;
    const char* Printf; // the key find prints before the path
    const char* SortOptions;
    TSortDirection Direction;
  };
  // Names up, sizes and dates newest first (their first directions); the
  // access time is not shown before it is picked.
  const TCase cases[] = {
      {VT::vt_Size, "%s", "-n -r", TSortDirection::sdDescending},
      {VT::vt_Name, "%f", "", TSortDirection::sdAscending},
      {VT::vt_LastChange, "%T@", "-n -r", TSortDirection::sdDescending},
      {VT::vt_LastAccess, "%A@", "-n -r", TSortDirection::sdDescending},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Caption(c.Column));
    std::vector<QAction*> entries = OpenGallery("SortColumnCollectionAction", "TabView");
    QAction* entry = Entry(entries, "&" + Caption(c.Column));
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    std::vector<std::string> expected;
    for (const std::string& line : CommandOutputLines(
             fmt::format("find '{}' -type f -printf '{} %p\\n' | LC_ALL=C sort -k1,1 {}", fTree,
                         c.Printf, c.SortOptions)))
      expected.push_back(line.substr(line.find(' ') + 1));
    ASSERT_EQ(expected.size(), 6u);
    EXPECT_TRUE(DriveUntil([&] { return Rows() == expected; }))
        << fmt::format("{}", fmt::join(Rows(), " | "));
    EXPECT_TRUE(Shows(c.Column));
    EXPECT_TRUE(fOptions->GetSortBy() == MetaDataColumn(c.Column));
    EXPECT_EQ(fOptions->GetSortDirection(), c.Direction);
    EXPECT_EQ(Ticked(OpenGallery("SortColumnCollectionAction", "TabView")),
              std::set<std::string>{"&" + Caption(c.Column)});
  }
}

TEST_F(MainWindowGalleriesTest, TheGalleriesFollowTheHeaderAndTheColumnChooser) {
  OpenOverTree();
  const std::string size = "&" + Caption(VT::vt_Size);
  ToggleThroughHeader(VT::vt_Size);
  ASSERT_FALSE(Shows(VT::vt_Size));
  EXPECT_FALSE(Entry(OpenGallery("VisibleColumnsCollectionAction", "TabView"), size)->isChecked());
  ToggleThroughHeader(VT::vt_Size);
  ASSERT_TRUE(Shows(VT::vt_Size));
  EXPECT_TRUE(Entry(OpenGallery("VisibleColumnsCollectionAction", "TabView"), size)->isChecked());

  // "More columns..." opens the chooser; a column ticked there is ticked in
  // both galleries' lists once the chooser closes.
  const std::string extension = TMetaDataHelper::GetCaption(VT::vt_Extension);
  bool ticked = false;
  test::WhenModalShows([&](QWidget* pWidget) {
    auto* form = dynamic_cast<TVellActionSearcherResultsForm*>(pWidget);
    ASSERT_NE(form, nullptr);
    form->ApplyItems(form->ActionSearcher().GetMatchingItems(""));
    TVirtualStringTreeEx& chooser = form->ResultList();
    for (TVirtualNode* node = chooser.GetFirst(); node; node = chooser.GetNext(node))
      if (auto item = form->ItemOf(node); item && item->GetCaption() == extension) {
        chooser.SetCheckState(node, TCheckState::csCheckedNormal);
        ticked = true;
      }
    form->OkButton().click();
  });
  std::vector<QAction*> entries = OpenGallery("VisibleColumnsCollectionAction", "TabView");
  ASSERT_NE(Entry(entries, "&More columns..."), nullptr);
  Entry(entries, "&More columns...")->trigger();
  ASSERT_TRUE(ticked);
  EXPECT_TRUE(Shows(VT::vt_Extension));
  QCoreApplication::processEvents();
  EXPECT_TRUE(Entry(OpenGallery("VisibleColumnsCollectionAction", "TabView"),
                    "&" + Caption(VT::vt_Extension))
                  ->isChecked());
  // A column moved by a drag keeps its entry and its tick.
  TVTHeader& header = fWindow->SearchResultList()->Header();
  header.moveSection(header.visualIndex(0), 2);
  QCoreApplication::processEvents();
  EXPECT_EQ(Ticked(OpenGallery("VisibleColumnsCollectionAction", "TabView")).size(),
            ShownColumns().size());
}

TEST_F(MainWindowGalleriesTest, ALanguagePickedTurnsTheRibbonsCaptionsAndBack) {
  ASSERT_EQ(TLocalization::GetCurrentLanguage(), "en");
  OpenOverTree();
  std::vector<QAction*> languages = OpenGallery("LanguageCollectionAction", "TabOptions");
  ASSERT_NE(Entry(languages, "English"), nullptr);
  ASSERT_NE(Entry(languages, "Deutsch"), nullptr);
  EXPECT_EQ(Ticked(languages), std::set<std::string>{"English"});
  EXPECT_TRUE(Ribbon().IsCaptionDisplayed("Language"));

  Entry(languages, "Deutsch")->trigger();
  EXPECT_EQ(TLocalization::GetCurrentLanguage(), "de");
  QCoreApplication::processEvents();
  EXPECT_TRUE(Ribbon().IsCaptionDisplayed("Sprache"));
  EXPECT_FALSE(Ribbon().IsCaptionDisplayed("Language"));
  EXPECT_EQ(Ticked(OpenGallery("LanguageCollectionAction", "TabOptions")),
            std::set<std::string>{"Deutsch"});
  // The column gallery is rebuilt in the new language.
  std::vector<QAction*> columns = OpenGallery("VisibleColumnsCollectionAction", "TabView");
  EXPECT_TRUE(Ribbon().IsCaptionDisplayed("Spalten"));
  ASSERT_FALSE(columns.empty());
  EXPECT_EQ(columns.back()->text().toStdString(), "&Weitere Spalten...");

  Entry(OpenGallery("LanguageCollectionAction", "TabOptions"), "English")->trigger();
  EXPECT_EQ(TLocalization::GetCurrentLanguage(), "en");
  QCoreApplication::processEvents();
  EXPECT_TRUE(Ribbon().IsCaptionDisplayed("Language"));
  columns = OpenGallery("VisibleColumnsCollectionAction", "TabView");
  EXPECT_TRUE(Ribbon().IsCaptionDisplayed("Columns"));
  EXPECT_EQ(columns.back()->text().toStdString(), "&More columns...");
}

TEST_F(MainWindowGalleriesTest, UntickingIncludeFilesSwitchesTheFileGroupFilterOff) {
  OpenOverTree();
  TSearchBoxFilters& filters = *fWindow->Filters()->Filters();
  int images = -1;
  for (int i = 0; i < filters.FileGroupCount(); ++i)
    if (filters.FileGroupCaption(i) == "Images")
      images = i;
  ASSERT_GE(images, 0);
  std::string masks;
  for (const std::string& mask : fOptions->GetFileTypes()->GetItem(images)->GetPatterns().Masks())
    masks += (masks.empty() ? "" : " -o ") + std::string("-iname '") + mask + "'";
  // The group picked in the file-group gallery.
  TSearchBoxSavedSearches& saved = *fWindow->SavedSearches();
  std::vector<QAction*> items = saved.GalleryActions(saved.FileGroupsGallery());
  ASSERT_GT(items.size(), static_cast<size_t>(images));
  uint64_t starts = fSearch->GetStartCount();
  items[static_cast<size_t>(images)]->trigger();
  ASSERT_TRUE(filters.IsFileGroupFilterOn());
  ASSERT_TRUE(ListsAfterSearch(starts, FindUnderTree(fTree, "-type f \\( " + masks + " \\)")));

  starts = fSearch->GetStartCount();
  QAction* includeFiles = fWindow->Actions()->Find("IncludeFilesAction");
  ASSERT_TRUE(includeFiles->isChecked());
  includeFiles->trigger();
  // At once, before the search runs: the filter, the gallery, its item and
  // the bar, which shows folders and no group.
  auto labels = [&filters] {
    std::set<std::string> texts;
    for (QLabel* label : filters.FilterLabels())
      texts.insert(label->text().toStdString());
    return texts;
  };
  EXPECT_FALSE(filters.IsFileGroupFilterOn());
  EXPECT_FALSE(saved.FileGroupsGallery()->isChecked());
  EXPECT_FALSE(items[static_cast<size_t>(images)]->isChecked());
  EXPECT_TRUE(labels().contains("Folders"));
  EXPECT_FALSE(labels().contains("Images"));
  EXPECT_TRUE(ListsAfterSearch(starts, FindUnderTree(fTree, "-mindepth 1 -type d")));
  EXPECT_TRUE(labels().contains("Folders"));
  EXPECT_FALSE(labels().contains("Images"));
}

TEST_F(MainWindowGalleriesTest, FileOperationsOpenTheirDialogAndCancelChangesNothing) {
  OpenOverTree();
  const std::set<std::string> before = FindUnderTree(fTree, "");
  const std::vector<std::string> rows = Rows();
  TVirtualStringTreeEx& tree = *fWindow->SearchResultList();
  tree.SelectAll();
  fWindow->Actions()->UpdateAll();
  QAction* move = fWindow->Actions()->Find("MoveCheckedAction");
  ASSERT_TRUE(move->isEnabled());
  std::string shown;
  test::WhenModalShows([&](QWidget* pDialog) {
    shown = pDialog->windowTitle().toStdString();
    if (auto* dialog = qobject_cast<QDialog*>(pDialog))
      dialog->reject();
    else
      pDialog->close();
  });
  move->trigger();
  EXPECT_EQ(shown, "File Operation");
  EXPECT_EQ(FindUnderTree(fTree, ""), before);
  EXPECT_EQ(Rows(), rows);
}

} // namespace
} // namespace norvane
