// The search box's filter dialogs through the real main window, offscreen,
// over a small folder tree: each dialog is opened from its ribbon command
// (or the filter bar's label, or the file-group gallery's last item),
// changed as a user changes it, closed with "OK", and the search the window
// starts then lists exactly what `find` (and grep, for content) selects on
// the tree. The window's commands reach the dialogs through the search-box
// presenter; each dialog is made once and kept.
#include "app/DriveListPresenter.h"
#include "app/MainForm.h"
#include "app/MainFormActions.h"
#include "app/MainFormFilters.h"
#include "app/ResultListPresenter.h"
#include "app/SearchBoxDialogs.h"
#include "app/SearchBoxFilters.h"
#include "app/SearchBoxPresenter.h"
#include "app/SearchBoxSavedSearches.h"
#include "app/Startup.h"
#include "model/ModelServices.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "search/MftSearch.h"
#include "search/SearchServices.h"
#include "presenters/views/ListViewEx.h"
#include "searchui/CustomStyleDropdown.h"
#include "searchui/ExcludePatternDialog.h"
#include "searchui/FileContentFilterDialog.h"
#include "searchui/FileGroupEdit.h"
#include "searchui/FileGroupsDialog.h"
#include "searchui/IntervalPicker.h"
#include "searchui/PatternManager.h"
#include "searchui/PatternManagerEx.h"
#include "searchui/PatternPreview.h"
#include "services/GlobalContainer.h"
#include "settings/FileTypeGroups.h"
#include "settings/GlobalOptions.h"
#include "settings/Options.h"
#include "settings/OptionsFilters.h"
#include "shell/ColumnCatalogue.h"
#include "shellui/ShellList.h"
#include "shellui/ShellTree.h"
#include "sources/SourcesServices.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/support/PrivateConfigHome.h"
#include "tests/ui/FakeUiClock.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/QtDispatcher.h"
#include "ui/VirtualTree.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QContextMenuEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

/// What a shell command prints, one entry a line.
std::set<std::string> Lines(const std::string& pCommand) {
  std::set<std::string> lines;
  FILE* pipe = ::popen(pCommand.c_str(), "r");
  if (!pipe)
    return lines;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text = line;
    while (!text.empty() && text.back() == '\n')
      text.pop_back();
    lines.insert(text);
  }
  ::pclose(pipe);
  return lines;
}

std::set<std::string> Find(const std::string& pTree, const std::string& pArguments) {
  return Lines("find '" + pTree + "' " + pArguments);
}

class MainWindowDialogsTest : public test::TMainWindowTest {
protected:
  MainWindowDialogsTest() : TMainWindowTest("norvane-dialogs") {}

  void SetUp() override {
    TMainWindowTest::SetUp();
    MakeTree();
  }

  /// Texts, notes and logs, some holding the word "needle".
  void MakeTree() {
    fTree = fRoot + "/tree";
    fs::create_directories(fTree + "/notes/old");
    const std::pair<const char*, const char*> files[] = {
        {"readme.txt", "a needle in the text\n"},    {"plain.txt", "nothing here\n"},
        {"notes/idea.md", "the needle of a note\n"}, {"notes/todo.md", "no match\n"},
        {"notes/old/run.log", "needle, logged\n"},   {"notes/old/data.csv", "1,2,3\n"},
        {"photo.jpg", "jpeg needle bytes\n"},
    };
    for (const auto& [name, text] : files)
      std::ofstream(fTree + "/" + name) << text;
  }

  std::set<std::string> Listed() {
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

  std::string Composed() {
    std::shared_ptr<IExpression> expression =
        fWindow->SearchBoxPresenter()->ComposeSearchExpression();
    return expression ? expression->ToInvariantString() : "(none)";
  }

  ::testing::AssertionResult ListsAfterSearch(uint64_t pStartsBefore,
                                              const std::set<std::string>& pExpected) {
    if (DriveUntil([&] {
          return fSearch->GetStartCount() > pStartsBefore && fSearch->IsSettled() &&
                 Listed() == pExpected;
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "starts " << fSearch->GetStartCount() - pStartsBefore << "; listed "
           << fmt::format("{}", fmt::join(Listed(), " | ")) << "; expected "
           << fmt::format("{}", fmt::join(pExpected, " | ")) << "; search " << Composed();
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
    ASSERT_TRUE(ListsAfterSearch(0, Find(fTree, "-type f")));
  }

  /// Triggers the window's command and, once its dialog is shown, runs
  /// pAct on it; true when a dialog of that type came and closed.
  template <typename TForm> bool RunDialog(QAction* pCommand, std::function<void(TForm&)> pAct) {
    bool shown = false;
    test::WhenModalShows([&](QWidget* pModal) {
      auto* form = qobject_cast<TForm*>(pModal);
      if (!form) {
        ADD_FAILURE() << "another dialog: " << pModal->metaObject()->className();
        pModal->close();
        return;
      }
      shown = true;
      pAct(*form);
      if (form->isVisible())
        form->reject();
    });
    pCommand->trigger();
    return shown;
  }

  /// Clicks the button captioned pButton (access keys aside) of the next
  /// modal window other than pBesides, once it shows.
  static void AnswerNextModal(QWidget* pBesides, const QString& pButton) {
    auto* timer = new QTimer();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, pBesides, pButton] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || modal == pBesides || !modal->isVisible())
        return;
      timer->stop();
      timer->deleteLater();
      for (QPushButton* button : modal->findChildren<QPushButton*>())
        if (button->text().remove('&') == pButton) {
          button->click();
          return;
        }
      ADD_FAILURE() << "no button " << pButton.toStdString();
      modal->close();
    });
    timer->start();
  }

  QAction* Action(const char* pName) { return fWindow->Actions()->Find(pName); }
  TSearchBoxFilters& Filters() { return *fWindow->Filters()->Filters(); }

  /// Opens the exclude dialog from its command, adds a row leaving out the
  /// names "old", opens the row's "Preview..." and runs pAct on the preview
  /// over the folder tree, then closes both; true when the preview came.
  bool OnExcludeRowsPreview(const std::function<void(TPatternPreviewForm&)>& pAct) {
    bool previewed = false;
    const bool dialog = RunDialog<TExcludePatternOptionForm>(
        Action("CustomizeExcludeFilterAction"), [&](TExcludePatternOptionForm& pForm) {
          TPatternManagerEx& grid = *pForm.Grid();
          grid.AddNewPattern();
          TPatternGridPanel* row = grid.GetPatternGridPanel(grid.Count() - 1);
          ASSERT_NE(row, nullptr);
          row->TargetBox()->setCurrentText(QStringLiteral("File or Folder Name"));
          QTest::keyClicks(row->PatternEdit()->lineEdit(), "old");
          test::WhenModalShows([&](QWidget* pModal) {
            auto* preview = qobject_cast<TPatternPreviewForm*>(pModal);
            ASSERT_NE(preview, nullptr);
            previewed = true;
            pAct(*preview);
            preview->CancelButton()->click();
          });
          row->ShowPreview();
          pForm.reject();
        });
    return dialog && previewed;
  }

  std::string fTree;
};

TEST_F(MainWindowDialogsTest, TheCommandsReachTheDialogsThroughTheSearchBoxPresenter) {
  OpenOverTree();
  std::shared_ptr<ISearchBoxDialogs> dialogs = fWindow->SearchBoxPresenter()->Dialogs();
  ASSERT_NE(dialogs, nullptr);
  EXPECT_EQ(dialogs.get(), fWindow->SearchBoxDialogs());
  // The date filters' buttons open their pickers (the filter bar's), now
  // through the dialogs.
  Action("DateCreatedIntervalAction")->trigger();
  EXPECT_TRUE(DriveUntil([&] { return Filters().DateCreatedPicker()->isVisible(); }));
  Filters().DateCreatedPicker()->hide();
}

TEST_F(MainWindowDialogsTest, TheExcludeDialogFromItsCommandFiltersTheList) {
  OpenOverTree();
  const uint64_t starts = fSearch->GetStartCount();
  ASSERT_TRUE(RunDialog<TExcludePatternOptionForm>(
      Action("CustomizeExcludeFilterAction"), [](TExcludePatternOptionForm& pForm) {
        EXPECT_EQ(pForm.windowTitle().toStdString(), "Exclude Filter");
        TPatternManagerEx& grid = *pForm.Grid();
        grid.AddNewPattern();
        TPatternGridPanel* row = grid.GetPatternGridPanel(grid.Count() - 1);
        ASSERT_NE(row, nullptr);
        QTest::keyClicks(row->PatternEdit()->lineEdit(), "*.md");
        row->SetActive(true);
        pForm.findChild<QPushButton*>("OkBtn")->click();
      }));
  EXPECT_TRUE(fOptions->GetFilterOptions()->GetExcludeFilterEnabled());
  EXPECT_TRUE(ListsAfterSearch(starts, Find(fTree, "-type f ! -name '*.md'")));
  // The bar shows the exclude filter; its label opens the same dialog with
  // the stored rows, and Cancel there changes nothing.
  QLabel* label = Filters().FilterLabel(TSearchBoxFilters::cTagExclude);
  ASSERT_NE(label, nullptr);
  TExcludePatternOptionForm* made = fWindow->SearchBoxDialogs()->ExcludeFilterDialog();
  ASSERT_NE(made, nullptr);
  bool shown = false;
  test::WhenModalShows([&](QWidget* pModal) {
    shown = pModal == made;
    bool listed = false;
    for (int i = 0; i < made->Grid()->Count(); ++i)
      if (TPatternGridPanel* row = made->Grid()->GetPatternGridPanel(i))
        listed = listed || row->PatternEdit()->currentText() == QStringLiteral("*.md");
    EXPECT_TRUE(listed);
    made->reject();
  });
  Filters().FilterLabelClick(label);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(fOptions->GetFilterOptions()->GetExcludeFilterEnabled());
  EXPECT_EQ(fWindow->SearchBoxDialogs()->ExcludeFilterDialog(), made) << "made once, kept";
}

TEST_F(MainWindowDialogsTest, TheExcludeDialogsRowsEachHaveANameOfTheirOwn) {
  OpenOverTree();
  std::vector<std::string> names;
  ASSERT_TRUE(RunDialog<TExcludePatternOptionForm>(
      Action("CustomizeExcludeFilterAction"), [&](TExcludePatternOptionForm& pForm) {
        TPatternManagerEx& grid = *pForm.Grid();
        const int before = grid.Count();
        for (int i = 0; i < 3; ++i)
          grid.AddNewPattern();
        ASSERT_EQ(grid.Count(), before + 3);
        for (int i = 0; i < grid.Count(); ++i)
          if (TPatternGridPanel* row = grid.GetPatternGridPanel(i))
            names.push_back(row->objectName().toStdString());
        pForm.reject();
      }));
  // The dialog is destroyed with the window while it holds several rows, the
  // focus in the last: the grid once handed the focus on while it went.
  ASSERT_GE(names.size(), 3u);
  const std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), names.size()) << "two rows share a name";
  for (const std::string& name : names)
    EXPECT_EQ(name.rfind("TPatternGridPanel", 0), 0u) << name;
  EXPECT_TRUE(distinct.count("TPatternGridPanel2") || distinct.count("TPatternGridPanelB2"));
}

TEST_F(MainWindowDialogsTest, AnExcludeRowsPreviewColoursTheFolderTreeAsFindSelects) {
  OpenOverTree();
  std::map<std::string, QColor> shown; // each folder of the tree: its colour
  ASSERT_TRUE(OnExcludeRowsPreview([&](TPatternPreviewForm& pPreview) {
    TVellShellTree& tree = *pPreview.ShellTree();
    pPreview.SelectFolder(fTree + "/notes/old");
    // The tree lists the way there on workers and goes on in the event loop.
    ASSERT_TRUE(DriveUntil([&] { return tree.SelectedFolder() == fTree + "/notes/old"; }))
        << tree.SelectedFolder();
    EXPECT_EQ(pPreview.ShellList()->Path(), fTree + "/notes/old");
    // Every folder on the way, as the tree shows it.
    for (TVellShellTreeNode* node = tree.Selected(); node && node->Path() != "/";
         node = node->Parent())
      if (node->Path().rfind(fTree + "/", 0) == 0)
        shown[node->Path()] =
            tree.model()->data(tree.IndexOf(node), Qt::ForegroundRole).value<QBrush>().color();
  }));
  // The exclude row leaves out the folders find names "old": those are red,
  // the others green.
  const std::set<std::string> folders = Find(fTree, "-mindepth 1 -type d");
  const std::set<std::string> excluded = Find(fTree, "-mindepth 1 -type d -name old");
  ASSERT_EQ(excluded.size(), 1u);
  ASSERT_EQ(shown.size(), folders.size());
  for (const std::string& folder : folders) {
    ASSERT_EQ(shown.count(folder), 1u) << folder;
    EXPECT_EQ(shown[folder], excluded.count(folder) ? TPatternPreviewForm::FailColour()
                                                    : TPatternPreviewForm::PassColour())
        << folder;
  }
}

/// Right-clicks the header of pList and, once its menu pops up, runs pAct
/// on it; true when the menu came.
bool OnHeaderMenu(TVellShellList& pList, const std::function<void(QMenu&)>& pAct) {
  bool shown = false;
  auto* poll = new QTimer();
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [&, poll] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu)
      return;
    poll->stop();
    poll->deleteLater();
    shown = true;
    pAct(*menu);
    menu->close();
  });
  poll->start();
  // A mouse's menu event goes to the header's viewport, as a click's does.
  QWidget& header = *pList.Header().viewport();
  const QPoint at(header.width() / 2, header.height() / 2);
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, header.mapToGlobal(at));
  QApplication::sendEvent(&header, &event);
  return shown;
}

TEST_F(MainWindowDialogsTest, TheExplorerViewsListChoosesItsColumnsFromTheHeadersMenu) {
  OpenOverTree();
  ASSERT_TRUE(OnExcludeRowsPreview([&](TPatternPreviewForm& pPreview) {
    pPreview.SelectFolder(fTree + "/notes/old");
    TVellShellList& list = *pPreview.ShellList();
    ASSERT_TRUE(DriveUntil([&] { return list.Path() == fTree + "/notes/old"; }));
    TVirtualTreeColumns& columns = list.Header().Columns();
    // Each further column, once chosen in the header's menu, shows
    // what stat says of the file.
    const std::string file = fTree + "/notes/old/run.log";
    const struct {
      TShellColumnId Id;
      std::string Expected;
    } cases[] = {
        {TShellColumns::Owner(), *Lines("stat -c %U '" + file + "'").begin()},
        {TShellColumns::Path(), *Lines("realpath -s '" + file + "'").begin()},
    };
    for (const auto& c : cases) {
      const TColumnIndex column = list.ColumnOfId(c.Id);
      ASSERT_NE(column, NoColumn);
      EXPECT_FALSE(columns[column].Visible());
      const std::string name = "ShellListColumn_" + TShellColumnIdText::ToString(c.Id);
      EXPECT_TRUE(OnHeaderMenu(list, [&](QMenu& pMenu) {
        QAction* entry = pMenu.findChild<QAction*>(QString::fromStdString(name));
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_FALSE(entry->isChecked());
        entry->trigger();
      }));
      EXPECT_TRUE(columns[column].Visible()) << name;
      EXPECT_EQ(list.CellText(list.NodeOfPath(file), column), c.Expected) << name;
    }
    // The menu holds the folder's columns; the name cannot go, the
    // type can; the drives' columns are not offered here.
    EXPECT_TRUE(OnHeaderMenu(list, [&](QMenu& pMenu) {
      QStringList titles;
      for (QAction* entry : pMenu.actions())
        if (!entry->isSeparator())
          titles << entry->text();
      EXPECT_EQ(titles.size(), static_cast<int>(list.OfferedColumns().size()) + 1);
      EXPECT_TRUE(titles.contains(QStringLiteral("Additional...")));
      EXPECT_FALSE(titles.contains(QStringLiteral("Free space")));
      QAction* name = pMenu.findChild<QAction*>("ShellListColumn_System.ItemNameDisplay");
      ASSERT_NE(name, nullptr);
      EXPECT_TRUE(name->isChecked());
      EXPECT_FALSE(name->isEnabled());
      QAction* type = pMenu.findChild<QAction*>("ShellListColumn_System.ItemTypeText");
      ASSERT_NE(type, nullptr);
      type->trigger();
    }));
    EXPECT_FALSE(columns[TVellShellList::cColumnType].Visible());
    EXPECT_TRUE(columns[TVellShellList::cColumnName].Visible());
  }));
}

TEST_F(MainWindowDialogsTest, AGroupMadeInTheFileGroupDialogFiltersTheListThroughTheGallery) {
  OpenOverTree();
  ASSERT_TRUE(RunDialog<TFileGroupsOptionForm>(
      Action("OpenFileGroupsAction"), [](TFileGroupsOptionForm& pForm) {
        EXPECT_EQ(pForm.windowTitle().toStdString(), "Edit File Groups");
        TFileGroupsEditFrame& frame = *pForm.Frame();
        EXPECT_GT(frame.Tree()->topLevelItemCount(), 3) << "the program's groups";
        QTest::keyClicks(frame.CaptionEdit(), "Notes");
        QTest::keyClick(frame.CaptionEdit(), Qt::Key_Return);
        QTest::keyClicks(frame.Extensions()->Edit(), "md");
        QTest::keyClick(frame.Extensions()->Edit(), Qt::Key_Return);
        pForm.OkButton()->click();
      }));
  ASSERT_TRUE(fOptions->GetFileTypes()->GetGroupByCaption("Notes"));
  // The gallery lists the new group on the next turn; picking it filters.
  TSearchBoxSavedSearches& saved = *fWindow->SavedSearches();
  QAction* notes = nullptr;
  ASSERT_TRUE(DriveUntil([&] {
    for (QAction* item : saved.GalleryActions(saved.FileGroupsGallery()))
      if (item->text() == QStringLiteral("Notes"))
        notes = item;
    return notes != nullptr;
  }));
  uint64_t starts = fSearch->GetStartCount();
  notes->trigger();
  ASSERT_TRUE(ListsAfterSearch(starts, Find(fTree, "-type f -iname '*.md'")));

  // The gallery's last item opens the dialog again at its first group;
  // another extension of the group in use changes the list at once.
  std::vector<QAction*> items = saved.GalleryActions(saved.FileGroupsGallery());
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.back()->text().toStdString(), "&Configure file groups");
  starts = fSearch->GetStartCount();
  TFileGroupsOptionForm* made = fWindow->SearchBoxDialogs()->FileGroupsDialog();
  ASSERT_TRUE(RunDialog<TFileGroupsOptionForm>(items.back(), [&](TFileGroupsOptionForm& pForm) {
    EXPECT_EQ(&pForm, made) << "made once, kept";
    TFileGroupsEditFrame& frame = *pForm.Frame();
    frame.SelectGroup("Notes");
    // "Text" lists *.log already: the question comes first.
    AnswerNextModal(&pForm, QStringLiteral("Yes"));
    QTest::keyClicks(frame.Extensions()->Edit(), "log");
    QTest::keyClick(frame.Extensions()->Edit(), Qt::Key_Return);
    EXPECT_TRUE(frame.SelectedGroup()->GetPatterns().ContainsMask("*.log"));
    pForm.OkButton()->click();
  }));
  EXPECT_TRUE(
      ListsAfterSearch(starts, Find(fTree, "-type f \\( -iname '*.md' -o -iname '*.log' \\)")));

  // From the group's label in the filter bar the dialog shows that group.
  QLabel* label = nullptr;
  for (QLabel* candidate : Filters().FilterLabels())
    if (candidate->text() == QStringLiteral("Notes"))
      label = candidate;
  ASSERT_NE(label, nullptr);
  std::string selected;
  test::WhenModalShows([&](QWidget*) {
    selected = made->Frame()->SelectedGroup()->GetCaption();
    made->reject();
  });
  fWindow->SearchBoxDialogs()->ShowFileGroupsDialog(label);
  EXPECT_EQ(selected, "Notes");
}

TEST_F(MainWindowDialogsTest, TheContentSearchReadsTheExtensionsOfTheContentDialog) {
  fOptions->SetShowContentField(true);
  OpenOverTree();
  TMainForm& window = *fWindow;
  uint64_t starts = fSearch->GetStartCount();
  window.ContentField()->SetText("needle");
  window.SearchBoxPresenter()->StartSearchDelayed(-1);
  // By default text and log files are read, notes (*.md) and pictures not.
  const std::set<std::string> byDefault =
      Lines("grep -rl --include='*.txt' --include='*.log' needle '" + fTree + "'");
  ASSERT_EQ(byDefault.size(), 2u);
  ASSERT_TRUE(ListsAfterSearch(starts, byDefault));

  starts = fSearch->GetStartCount();
  ASSERT_TRUE(RunDialog<TFileContentFilterForm>(
      Action("OpenContentFilterAction"), [this](TFileContentFilterForm& pForm) {
        TVellPatternManager& list = *pForm.PatternManager();
        EXPECT_GE(list.IndexOf("*.txt"), 0);
        EXPECT_LT(list.IndexOf("*.md"), 0);
        QTest::keyClicks(list.Edit(), "md");
        QTest::keyClick(list.Edit(), Qt::Key_Return);
        // The list is the sortable list view: its rows, the new one among
        // them, in the order sort(1) gives the same masks.
        TListViewEx& view = *list.ListBox();
        EXPECT_EQ(view.SortColumn(), 0);
        std::string shown;
        std::string input;
        for (int i = 0; i < view.topLevelItemCount(); ++i) {
          shown += view.topLevelItem(i)->text(0).toStdString() + "\n";
          input += view.topLevelItem(i)->text(0).toStdString() + "\n";
        }
        const std::string sortedFile = fRoot + "/masks.txt";
        std::ofstream(sortedFile) << input;
        std::string sorted;
        for (const std::string& line : Lines("LC_ALL=C sort '" + sortedFile + "' | cat -n"))
          sorted += line.substr(line.find('\t') + 1) + "\n";
        EXPECT_EQ(shown, sorted);
        EXPECT_NE(shown.find("*.md\n"), std::string::npos);
        pForm.findChild<QPushButton*>("OkBtn")->click();
      }));
  const std::vector<std::string>& stored = fOptions->GetFileContentIncludes();
  EXPECT_NE(std::find(stored.begin(), stored.end(), "*.md"), stored.end());
  EXPECT_TRUE(ListsAfterSearch(
      starts, Lines("grep -rl --include='*.txt' --include='*.log' --include='*.md' needle '" +
                    fTree + "'")));
}

} // namespace
} // namespace norvane
