// The contextual tab "Result list" and the commands a user reaches on it, in
// the list's pop-up menu and by F2, through the real main window offscreen,
// each effect read back by an independent tool: the tab shows while the
// list holds results or a search runs; "File operations" copies and moves as
// `cp -r` and `mv` do (`diff -r`), packs a ZIP file `unzip -t` accepts and
// writes an undo script that `shellcheck` accepts and `dash` runs to restore
// the tree; "Bulk rename" from the tab and F2 on two rows rename on disk
// (`find`, `stat`); "Paste" copies or moves the clipboard's files into the
// selected folder (`diff -r`); a paste that has nothing to paste, a folder
// that is gone and a list without results are told and change nothing.
#include "app/MainForm.h"
#include "app/MainFormActions.h"
#include "app/ResultListPresenter.h"
#include "app/RibbonMarkup.h"
#include "app/SearchBoxDialogs.h"
#include "fileops/BulkRenameDialog.h"
#include "fileops/MoveDialog.h"
#include "fileops/MoveOptionsFrame.h"
#include "presenters/views/ItemDialogs.h"
#include "searchui/CustomStyleDropdown.h"
#include "settings/FileOperationTypes.h"
#include "settings/OptionsFilters.h"
#include "shellui/PathEdit.h"
#include "tests/app/HoldingProgress.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Clipboard.h"
#include "ui/Ribbon.h"
#include "ui/VirtualTree.h"
#include "ui/detail/RibbonWidgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

/// A path quoted for the shell.
std::string TabQuoted(const std::string& pPath) {
  std::string quoted = "'";
  for (char c : pPath)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

/// Runs a shell command; its exit code, its output (stdout and stderr) in
/// pOutput when given.
int TabShell(const std::string& pCommand, std::string* pOutput = nullptr) {
  std::string output;
  FILE* pipe = ::popen((pCommand + " 2>&1").c_str(), "r");
  if (!pipe)
    return -1;
  char buffer[4096];
  while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
    output.append(buffer, got);
  const int status = ::pclose(pipe);
  if (pOutput)
    *pOutput = output;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// The entries below pFolder as `find` lists them, one a line, sorted.
std::string TabFindListing(const std::string& pFolder) {
  std::string output;
  TabShell("cd " + TabQuoted(pFolder) + " && find . -mindepth 1 | LC_ALL=C sort", &output);
  return output;
}

/// The inode numbers `stat` gives of pPaths, in their order.
std::vector<std::string> TabInodes(const std::vector<std::string>& pPaths) {
  std::vector<std::string> inodes;
  for (const std::string& path : pPaths) {
    std::string output;
    TabShell("stat -c %i " + TabQuoted(path), &output);
    inodes.push_back(output);
  }
  return inodes;
}

class MainWindowResultListTabTest : public test::TMainWindowTest {
protected:
  MainWindowResultListTabTest() : TMainWindowTest("norvane-resulttab") {}

  void SetUp() override {
    TMainWindowTest::SetUp();
    fTree = fRoot + "/tree";
    fs::create_directories(fTree + "/sub dir");
    // Names a shell would read as something else.
    for (const char* name : {"a b.txt", "q'uote.txt", "$dollar.txt", "-dash.txt", "sub dir/inner.txt"})
      std::ofstream(fTree + "/" + name) << "content of " << name << "\n";
    fs::copy(fTree, fRoot + "/before", fs::copy_options::recursive);
    // The rows stay while the test changes the disk behind the program.
    fOptions->SetDefaultValueAutomaticUpdates(false);
    fOptions->GetFilterOptions()->SetIncludeFolders(true);
    // The failures of a run are listed in a window; here they are kept.
    TDSMDialog::SetItemListShower([this](const THierarchicalObjects& pItems,
                                         const std::vector<TShellColumnId>&, const std::string&,
                                         const std::string&) {
      std::lock_guard lock(fListedLock);
      for (const auto& item : pItems)
        fListed.push_back(item->GetFullPath() + ": " +
                          item->GetFormattedString(MetaDataColumn(TViewType::vt_Error)));
    });
  }

  void TearDown() override {
    TMainWindowTest::TearDown();
    TDSMDialog::SetItemListShower(nullptr);
  }

  /// What a file manager puts on the clipboard for a copy or a cut of pPaths.
  static void PutFilesOnClipboard(const std::vector<std::string>& pPaths, bool pCut) {
    auto* data = new QMimeData();
    QByteArray list;
    QByteArray gnome = pCut ? "cut" : "copy";
    for (const std::string& path : pPaths) {
      const QByteArray url = QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded();
      list += url + "\r\n";
      gnome += "\n" + url;
    }
    data->setData("x-special/gnome-copied-files", gnome);
    data->setData("text/uri-list", list);
    QApplication::clipboard()->setMimeData(data);
  }

  std::vector<std::string> Listed() {
    std::lock_guard lock(fListedLock);
    return fListed;
  }

  std::vector<std::string> TopLevel() const {
    return {fTree + "/a b.txt", fTree + "/q'uote.txt", fTree + "/$dollar.txt",
            fTree + "/-dash.txt", fTree + "/sub dir"};
  }

  /// The window over the tree with "*"; waits until every entry is listed.
  void OpenOverTree() {
    MakeWindow();
    fWindow->SearchComboBox()->SetText("*");
    fWindow->HandleCommandLine("\"" + fTree + "\"");
    ASSERT_TRUE(fWindow->isVisible());
    // Room for every group of the tab to show its buttons.
    fWindow->resize(2000, 900);
    QApplication::setActiveWindow(fWindow.get());
    const std::vector<std::string> top = TopLevel();
    std::set<std::string> all(top.begin(), top.end());
    all.insert(fTree + "/sub dir/inner.txt");
    ASSERT_TRUE(DriveUntil([&] {
      return fSearch->GetStartCount() > 0 && fSearch->IsSettled() && ListedPaths(true) == all;
    })) << ListedPaths().size();
  }

  detail::TRibbonTabBar& TabBar() {
    for (QWidget* child : fWindow->Ribbon()->findChildren<QWidget*>())
      if (auto* bar = dynamic_cast<detail::TRibbonTabBar*>(child))
        return *bar;
    throw std::runtime_error("the ribbon has no tab bar");
  }

  /// Whether the tab bar shows the result list's tab.
  bool ResultListTabShown() {
    for (const auto& tab : TabBar().Tabs())
      if (tab.CommandId == ribbon_cmd::TabOperations)
        return tab.Contextual && !tab.Rect.isEmpty();
    return false;
  }

  /// Clicks the result list's tab on the tab bar.
  void ClickResultListTab() {
    ASSERT_TRUE(DriveUntil([&] { return ResultListTabShown(); }));
    for (const auto& tab : TabBar().Tabs())
      if (tab.CommandId == ribbon_cmd::TabOperations)
        QTest::mouseClick(&TabBar(), Qt::LeftButton, {}, tab.Rect.center());
    ASSERT_EQ(fWindow->Ribbon()->ActiveTab(), ribbon_cmd::TabOperations);
  }

  /// Clicks the button of pCommand on the result list's tab, as the user
  /// does, after the commands' update of this moment.
  void ClickOnTab(std::string_view pCommand) {
    ClickResultListTab();
    fWindow->Actions()->UpdateAll();
    QApplication::processEvents();
    TUICommand* command = fWindow->Ribbon()->CommandByName(pCommand);
    ASSERT_NE(command, nullptr) << pCommand;
    auto* button = qobject_cast<QToolButton*>(fWindow->Ribbon()->ControlOf(command->CommandId()));
    ASSERT_NE(button, nullptr) << pCommand << " is not on the tab";
    ASSERT_TRUE(button->isVisibleTo(fWindow.get()) && button->isEnabled()) << pCommand;
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() / 2));
  }

  /// Opens the pop-up menu on the row of pPath and runs its entry pCommand
  /// (object name) as a click on it does.
  void RunFromPopupMenu(const std::string& pPath, const QString& pCommand) {
    QMenu* menu = OpenListMenuOn(pPath);
    ASSERT_NE(menu, nullptr) << pPath;
    QAction* entry = nullptr;
    for (QAction* action : menu->actions())
      if (action->objectName() == pCommand)
        entry = action;
    ASSERT_NE(entry, nullptr) << pCommand.toStdString() << " is not in the menu";
    ASSERT_TRUE(entry->isEnabled()) << pCommand.toStdString();
    entry->trigger();
    menu->hide();
  }

  /// "File operations" on the tab; pFill sets the dialog, then "Execute".
  /// Waits for the run's end.
  void FileOperations(const std::function<void(TMoveOptionsFrame&)>& pFill) {
    const auto before = fWindow->SearchBoxDialogs()->LastFileOperationRun();
    bool shown = false;
    test::WhenModalShows([&](QWidget* pModal) {
      auto* dialog = qobject_cast<TMoveToDialog*>(pModal);
      if (!dialog) {
        ADD_FAILURE() << "another window: " << pModal->windowTitle().toStdString();
        pModal->close();
        return;
      }
      shown = true;
      pFill(*dialog->Frame());
      dialog->OKButton()->click();
    });
    ClickOnTab("MoveCheckedAction");
    ASSERT_TRUE(shown) << "no file-operation dialog";
    const auto run = fWindow->SearchBoxDialogs()->LastFileOperationRun();
    ASSERT_TRUE(run && run != before) << "no run started";
    ASSERT_TRUE(DriveUntil([&] { return run->IsFinished(); }));
  }

  /// The next message box: its texts, closed with its first button.
  void TakeMessage(std::string& pText) {
    test::WhenModalShows([&pText](QWidget* pMessage) {
      for (QLabel* label : pMessage->findChildren<QLabel*>())
        pText += label->text().toStdString() + "\n";
      const auto buttons = pMessage->findChildren<QAbstractButton*>();
      if (!buttons.isEmpty())
        buttons.front()->click();
      else
        pMessage->close();
    });
  }

  std::string fTree;
  std::mutex fListedLock;
  std::vector<std::string> fListed; // Guarded by fListedLock.
};

// --- the tab --------------------------------------------------------------------------------

TEST_F(MainWindowResultListTabTest, TheTabShowsWhileTheListHoldsResultsOrASearchRuns) {
  MakeWindow();
  fWindow->HandleCommandLine("\"" + fRoot + "/before\"");
  QApplication::setActiveWindow(fWindow.get());
  ASSERT_TRUE(WaitForTheLocationsFills());
  // No results: no tab, and nothing to operate on.
  fWindow->SearchComboBox()->SetText("no-such-name");
  Run("StartSearchAction");
  ASSERT_TRUE(DriveUntil([&] { return fSearch->IsSettled() && fSearch->GetStartCount() > 1; }));
  ASSERT_TRUE(DriveUntil([&] { return !ResultListTabShown(); }));
  fWindow->Actions()->UpdateAll();
  EXPECT_FALSE(fWindow->Actions()->Find("MoveCheckedAction")->isEnabled());
  EXPECT_FALSE(fWindow->Actions()->Find("ExportAction")->isEnabled());
  // A running search that has found nothing yet shows the tab; its end
  // without results hides it again (each seen at the list's next paint).
  // The window's own searches may change the container's state meanwhile
  // (a change heard in the location runs the search again): each round
  // keeps the state the case is about.
  const auto paintedAs = [&](TSearchState pState) {
    if (fSearches->GetContainerState() != pState) {
      fSearches->ChangeContainerState(pState);
      Tree().viewport()->update();
    }
  };
  fSearches->ChangeContainerState(TSearchState::ssSearching);
  Tree().viewport()->update();
  EXPECT_TRUE(DriveUntil([&] {
    paintedAs(TSearchState::ssSearching);
    return ResultListTabShown();
  }));
  fSearches->ChangeContainerState(TSearchState::ssFinished);
  Tree().viewport()->update();
  EXPECT_TRUE(DriveUntil([&] {
    paintedAs(TSearchState::ssFinished);
    return !ResultListTabShown();
  }));
  // Results show it, and a click brings its commands.
  fWindow->SearchComboBox()->SetText("*");
  Run("StartSearchAction");
  ASSERT_TRUE(DriveUntil([&] { return fSearch->IsSettled() && !ListedPaths().empty(); }));
  ClickResultListTab();
  for (const char* name : {"OpenAction", "MoveCheckedAction", "BulkRenameAction", "RenameAction",
                           "SelectAllSearchResultsAction", "ExportAction"})
    EXPECT_TRUE(fWindow->Ribbon()->IsCommandVisible(
        fWindow->Ribbon()->CommandByName(name)->CommandId()))
        << name;
}

TEST_F(MainWindowResultListTabTest, TheTabComingAndGoingLeavesTheShownTabsGalleryAndFieldsAlone) {
  MakeWindow();
  fWindow->HandleCommandLine("\"" + fRoot + "/before\"");
  fWindow->resize(2000, 900);
  QApplication::setActiveWindow(fWindow.get());
  ASSERT_TRUE(WaitForTheLocationsFills());
  fWindow->SearchComboBox()->SetText("no-such-name");
  Run("StartSearchAction");
  ASSERT_TRUE(DriveUntil([&] { return fSearch->IsSettled() && fSearch->GetStartCount() > 1; }));
  ASSERT_TRUE(DriveUntil([&] { return !ResultListTabShown(); }));
  // A search that runs shows the tab, its end without results hides it
  // (each at the list's next paint); pCheck looks at what the user held.
  const auto showAndHideTheTab = [&](const std::function<void(const char*)>& pCheck) {
    for (const TSearchState state : {TSearchState::ssSearching, TSearchState::ssFinished}) {
      const bool shows = state == TSearchState::ssSearching;
      fSearches->ChangeContainerState(state);
      Tree().viewport()->update();
      ASSERT_TRUE(DriveUntil([&] { return ResultListTabShown() == shows; })) << shows;
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      pCheck(shows ? "with the tab" : "without the tab");
    }
  };
  TRibbon& ribbon = *fWindow->Ribbon();
  const auto control = [&ribbon](const char* pCommand) {
    return ribbon.ControlOf(ribbon.CommandByName(pCommand)->CommandId());
  };

  // On the Home tab, a cell of the file-group gallery under the mouse.
  ASSERT_EQ(ribbon.ActiveTab(), ribbon_cmd::TabHome);
  const QPointer<QWidget> gallery = control("FileGroupsCollectionAction");
  ASSERT_FALSE(gallery.isNull());
  QPointer<QToolButton> cell;
  ASSERT_TRUE(DriveUntil([&] {
    for (QToolButton* button : gallery->findChildren<QToolButton*>())
      if (button->defaultAction() && button->defaultAction()->text() == "Audio")
        cell = button;
    return !cell.isNull();
  }));
  showAndHideTheTab([&](const char* pWhen) {
    ASSERT_FALSE(gallery.isNull()) << pWhen;
    EXPECT_EQ(control("FileGroupsCollectionAction"), gallery.data()) << pWhen;
    ASSERT_FALSE(cell.isNull()) << pWhen;
    ASSERT_NE(cell->defaultAction(), nullptr) << pWhen;
    EXPECT_EQ(cell->defaultAction()->text(), "Audio") << pWhen;
  });

  // On the Filters tab, the maximum size half typed.
  const int filters = ribbon.CommandByName("TabFilters")->CommandId();
  for (const auto& tab : TabBar().Tabs())
    if (tab.CommandId == filters)
      QTest::mouseClick(&TabBar(), Qt::LeftButton, {}, tab.Rect.center());
  ASSERT_EQ(ribbon.ActiveTab(), filters);
  const QPointer<QDoubleSpinBox> maximum =
      qobject_cast<QDoubleSpinBox*>(control("MaxSizeSpinEditAction"));
  ASSERT_FALSE(maximum.isNull());
  ASSERT_TRUE(maximum->isVisibleTo(fWindow.get()));
  maximum->setFocus(Qt::MouseFocusReason);
  maximum->selectAll();
  QTest::keyClicks(maximum, "7");
  ASSERT_EQ(QApplication::focusWidget(), maximum.data());
  showAndHideTheTab([&](const char* pWhen) {
    EXPECT_EQ(ribbon.ActiveTab(), filters) << pWhen;
    ASSERT_FALSE(maximum.isNull()) << pWhen;
    EXPECT_EQ(QApplication::focusWidget(), maximum.data()) << pWhen;
    EXPECT_EQ(maximum->text(), "7") << pWhen;
  });
}

// --- File operations --------------------------------------------------------------------------

TEST_F(MainWindowResultListTabTest, FileOperationsOnTheTabCopyAsCpAndMoveAsMvDo) {
  OpenOverTree();
  ClickOnTab("SelectAllSearchResultsAction");
  ASSERT_EQ(Tree().SelectedCount(), 6u);
  const std::string copied = fRoot + "/copied";
  FileOperations([&](TMoveOptionsFrame& pFrame) {
    pFrame.CopyRadioButton()->click();
    pFrame.PreserveDirStructureCheckBox()->setChecked(false);
    pFrame.PathEdit()->SetPath(copied);
  });
  std::string output;
  ASSERT_EQ(TabShell("mkdir " + TabQuoted(fRoot + "/cp") + " && cp -r " + TabQuoted(fTree) + "/. " +
                     TabQuoted(fRoot + "/cp")),
            0);
  EXPECT_EQ(TabShell("diff -r " + TabQuoted(fRoot + "/cp") + " " + TabQuoted(copied), &output), 0)
      << output;

  // The move against mv over a twin of the tree.
  ASSERT_EQ(TabShell("cp -r " + TabQuoted(fTree) + " " + TabQuoted(fRoot + "/twin")), 0);
  ClickOnTab("SelectAllSearchResultsAction");
  const std::string moved = fRoot + "/moved";
  FileOperations([&](TMoveOptionsFrame& pFrame) {
    pFrame.MoveRadioButton()->click();
    pFrame.PreserveDirStructureCheckBox()->setChecked(false);
    pFrame.PathEdit()->SetPath(moved);
  });
  ASSERT_EQ(TabShell("mkdir " + TabQuoted(fRoot + "/mv") + " && cd " + TabQuoted(fRoot + "/twin") +
                     " && mv -- * " + TabQuoted(fRoot + "/mv")),
            0);
  EXPECT_EQ(TabShell("diff -r " + TabQuoted(fRoot + "/mv") + " " + TabQuoted(moved), &output), 0)
      << output;
  EXPECT_EQ(TabFindListing(fTree), "") << "the moved items left the tree";
}

TEST_F(MainWindowResultListTabTest, FileOperationsOnTheTabPackAZipAndWriteAnUndoScriptThatRestores) {
  OpenOverTree();
  ClickOnTab("SelectAllSearchResultsAction");
  const std::string archive = fRoot + "/out.zip";
  FileOperations([&](TMoveOptionsFrame& pFrame) {
    pFrame.ZipRadioButton()->click();
    pFrame.ZipKeepCheckBox()->setChecked(true);
    pFrame.PreserveDirStructureCheckBox()->setChecked(false);
    pFrame.PathEdit()->SetPath(archive);
  });
  std::string output;
  EXPECT_EQ(TabShell("unzip -t " + TabQuoted(archive), &output), 0) << output;
  EXPECT_NE(output.find("No errors detected"), std::string::npos) << output;
  TabShell("unzip -Z1 " + TabQuoted(archive) + " | LC_ALL=C sort", &output);
  EXPECT_EQ(output, "$dollar.txt\n-dash.txt\na b.txt\nq'uote.txt\nsub dir/inner.txt\n");
  EXPECT_EQ(TabShell("diff -r " + TabQuoted(fRoot + "/before") + " " + TabQuoted(fTree)), 0)
      << "the items stay";

  // A move with its undo script: the script passes shellcheck, and dash
  // running it puts the tree back as it was.
  ClickOnTab("SelectAllSearchResultsAction");
  const std::string undo = fRoot + "/undo.sh";
  FileOperations([&](TMoveOptionsFrame& pFrame) {
    pFrame.MoveRadioButton()->click();
    pFrame.PreserveDirStructureCheckBox()->setChecked(false);
    pFrame.PathEdit()->SetPath(fRoot + "/elsewhere");
    pFrame.UndoScriptCheckBox()->setChecked(true);
    pFrame.UndoScriptPathEdit()->SetPath(undo);
  });
  ASSERT_TRUE(fs::exists(undo));
  EXPECT_EQ(TabFindListing(fTree), "");
  EXPECT_EQ(TabShell("shellcheck -s sh " + TabQuoted(undo), &output), 0) << output;
  EXPECT_EQ(TabShell("cd " + TabQuoted(fRoot) + " && dash " + TabQuoted(undo), &output), 0) << output;
  EXPECT_EQ(TabShell("diff -r " + TabQuoted(fRoot + "/before") + " " + TabQuoted(fTree), &output), 0)
      << output;
}

TEST_F(MainWindowResultListTabTest, AResultThatVanishedIsToldAndTheOthersGo) {
  OpenOverTree();
  // Gone behind the program's back, while its row is still listed.
  fs::remove(fTree + "/-dash.txt");
  Select({fTree + "/a b.txt", fTree + "/-dash.txt"});
  FileOperations([&](TMoveOptionsFrame& pFrame) {
    pFrame.CopyRadioButton()->click();
    pFrame.PreserveDirStructureCheckBox()->setChecked(false);
    pFrame.PathEdit()->SetPath(fRoot + "/copied");
  });
  EXPECT_EQ(fWindow->SearchBoxDialogs()->LastFileOperationRun()->Failed().size(), 1u);
  // The user is shown which item failed, and why.
  ASSERT_TRUE(DriveUntil([&] { return !Listed().empty(); }));
  ASSERT_EQ(Listed().size(), 1u);
  EXPECT_EQ(Listed()[0], fTree + "/-dash.txt: File not found.");
  EXPECT_EQ(TabFindListing(fRoot + "/copied"), "./a b.txt\n");
  EXPECT_EQ(TabShell("cmp " + TabQuoted(fTree + "/a b.txt") + " " + TabQuoted(fRoot + "/copied/a b.txt")),
            0);
}

// --- Bulk rename ----------------------------------------------------------------------------

TEST_F(MainWindowResultListTabTest, BulkRenameShowsAnInvalidExpressionAndWillNotRunIt) {
  OpenOverTree();
  Select({fTree + "/a b.txt", fTree + "/q'uote.txt"});
  ClickOnTab("BulkRenameAction");
  TRenamerDialog* dialog = TRenamerDialog::Instance();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->isVisible());
  dialog->SetRules({});
  auto* useRegEx = dialog->findChild<QCheckBox*>("CheckBoxUseRegExReplace");
  auto* search = dialog->findChild<TRegExEdit*>("EditSearchFor");
  auto* replace = dialog->findChild<QLineEdit*>("EditReplaceWith");
  ASSERT_TRUE(useRegEx && search && replace);
  const QString ownHint = search->toolTip();
  QTest::mouseClick(useRegEx, Qt::LeftButton, {}, QPoint(4, useRegEx->height() / 2));
  ASSERT_TRUE(useRegEx->isChecked());
  QTest::keyClicks(replace, "x");
  QTest::keyClicks(search, "(a");
  ASSERT_TRUE(DriveUntil([&] { return !dialog->IsComputing(); }));
  EXPECT_FALSE(search->IsValid());
  EXPECT_TRUE(search->toolTip().contains("missing closing parenthesis")) << search->toolTip().toStdString();
  // The red frame is drawn over the edit's own border.
  const QImage shown = search->grab().toImage();
  const QColor frame = shown.pixelColor(0, shown.height() / 2);
  EXPECT_TRUE(frame.red() > 200 && frame.green() < 60 && frame.blue() < 60) << frame.name().toStdString();
  EXPECT_FALSE(dialog->ExecuteButton()->isEnabled());
  dialog->ExecuteButton()->click();
  EXPECT_EQ(TabFindListing(fTree), TabFindListing(fRoot + "/before")) << "nothing was renamed";

  // Closing the parenthesis makes it an expression the rename runs.
  QTest::keyClicks(search, ")");
  EXPECT_TRUE(search->IsValid());
  EXPECT_EQ(search->toolTip(), ownHint);
  ASSERT_TRUE(DriveUntil([&] { return !dialog->IsComputing() && dialog->ExecuteButton()->isEnabled(); }));
  dialog->OnShowMessage = [](const std::string&, const std::string&, bool) {};
  dialog->ExecuteButton()->click();
  EXPECT_EQ(TabFindListing(fTree),
            "./$dollar.txt\n./-dash.txt\n./q'uote.txt\n./sub dir\n./sub dir/inner.txt\n./x b.txt\n");
  dialog->close();
}

TEST_F(MainWindowResultListTabTest, BulkRenameFromTheTabTakesTheCheckedRowsAndF2TheSelectedOnes) {
  fOptions->SetShowCheckBoxes(true);
  OpenOverTree();
  const std::vector<std::string> checked = {fTree + "/a b.txt", fTree + "/q'uote.txt"};
  const std::vector<std::string> inodes = TabInodes(checked);
  Select({fTree + "/$dollar.txt"});
  for (const std::string& path : checked)
    Tree().SetCheckState(RowOf(path), TCheckState::csCheckedNormal);
  ClickOnTab("BulkRenameAction");
  TRenamerDialog* dialog = TRenamerDialog::Instance();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->isVisible());
  const std::vector<std::string> items = dialog->Items().Paths();
  EXPECT_EQ(std::set<std::string>(items.begin(), items.end()),
            std::set<std::string>(checked.begin(), checked.end()))
      << "the checked rows, not the selected one";
  using C = TRenamingConfiguration;
  dialog->SetRules({C::CreateInsertRuleConfiguration("new-", 1, true, TRenamingScope::FileNameOnly, true)});
  ASSERT_TRUE(DriveUntil([&] { return !dialog->IsComputing() && dialog->CanExecute(); }));
  std::vector<std::string> messages;
  dialog->OnShowMessage = [&](const std::string& pUpper, const std::string& pLower, bool) {
    messages.push_back(pUpper + ": " + pLower);
  };
  dialog->ExecuteButton()->click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Rename operation finished: 2 out of 2 items were renamed");
  EXPECT_EQ(TabFindListing(fTree),
            "./$dollar.txt\n./-dash.txt\n./new-a b.txt\n./new-q'uote.txt\n./sub dir\n"
            "./sub dir/inner.txt\n");
  // Renamed, not copied: the same inodes.
  EXPECT_EQ(TabInodes({fTree + "/new-a b.txt", fTree + "/new-q'uote.txt"}), inodes);
  dialog->close();

  // F2 with two selected rows opens it on those two.
  for (const std::string& path : checked)
    if (TVirtualNode* row = RowOf(path))
      Tree().SetCheckState(row, TCheckState::csUncheckedNormal);
  QApplication::setActiveWindow(fWindow.get());
  Select({fTree + "/$dollar.txt", fTree + "/-dash.txt"});
  QTest::keyClick(&Tree(), Qt::Key_F2);
  ASSERT_TRUE(dialog->isVisible());
  EXPECT_FALSE(Tree().IsEditing());
  const std::vector<std::string> selected = dialog->Items().Paths();
  EXPECT_EQ(std::set<std::string>(selected.begin(), selected.end()),
            (std::set<std::string>{fTree + "/$dollar.txt", fTree + "/-dash.txt"}));
  dialog->SetRules({C::CreateInsertRuleConfiguration("f2-", 1, true, TRenamingScope::FileNameOnly, true)});
  ASSERT_TRUE(DriveUntil([&] { return !dialog->IsComputing() && dialog->CanExecute(); }));
  dialog->ExecuteButton()->click();
  EXPECT_EQ(TabFindListing(fTree),
            "./f2-$dollar.txt\n./f2--dash.txt\n./new-a b.txt\n./new-q'uote.txt\n./sub dir\n"
            "./sub dir/inner.txt\n");
  dialog->close();
}

// --- Paste ----------------------------------------------------------------------------------

TEST_F(MainWindowResultListTabTest, PasteCopiesTheCopiedFilesIntoTheFolderAndNamesTakenOnesBeside) {
  OpenOverTree();
  // Copied with the tab's "Copy", pasted from the folder's pop-up menu.
  Select({fTree + "/a b.txt", fTree + "/q'uote.txt"});
  ClickOnTab("CopySearchResultsAction");
  RunFromPopupMenu(fTree + "/sub dir", "PasteAction");
  const std::string expected = fRoot + "/expected";
  ASSERT_EQ(TabShell("cp -r " + TabQuoted(fRoot + "/before/sub dir") + " " + TabQuoted(expected) +
                     " && cp " + TabQuoted(fTree + "/a b.txt") + " " + TabQuoted(fTree + "/q'uote.txt") +
                     " " + TabQuoted(expected)),
            0);
  std::string output;
  EXPECT_TRUE(DriveUntil([&] {
    return TabShell("diff -r " + TabQuoted(expected) + " " + TabQuoted(fTree + "/sub dir"), &output) == 0;
  })) << output;
  EXPECT_EQ(TabShell("diff -r " + TabQuoted(fRoot + "/before") + " " + TabQuoted(fTree) +
                     " | grep -v '^Only in .*sub dir: \\(a b\\|q.uote\\).txt$'",
                     &output),
            1)
      << "nothing else changed: " << output;

  // Pasted into the folder it came from, the copy gets a name beside it.
  Select({fTree + "/sub dir/inner.txt"});
  ClickOnTab("CopySearchResultsAction");
  RunFromPopupMenu(fTree + "/sub dir", "PasteAction");
  const std::string beside = fTree + "/sub dir/inner - Copy.txt";
  EXPECT_TRUE(DriveUntil([&] { return fs::exists(beside); }));
  EXPECT_EQ(TabShell("cmp " + TabQuoted(beside) + " " + TabQuoted(fTree + "/sub dir/inner.txt")), 0);
}

// Paths inside a ZIP file on the clipboard are taken out of the archive:
// a copy leaves the archive as it was, a cut takes the entry (by its exact
// name) out of it; unzip checks the archive after each.
TEST_F(MainWindowResultListTabTest, PasteTakesFilesOutOfAZipFile) {
  OpenOverTree();
  const std::string packed = fRoot + "/packed";
  fs::create_directories(packed + "/docs");
  std::ofstream(packed + "/docs/report.txt") << "the report\n";
  std::ofstream(packed + "/docs/report.txt.bak") << "the old report\n";
  std::ofstream(packed + "/docs/notes.txt") << "notes\n";
  const std::string archive = fRoot + "/source.zip";
  ASSERT_EQ(TabShell("cd " + TabQuoted(packed) + " && zip -q -r " + TabQuoted(archive) + " docs"), 0);
  const auto onClipboard = [&](const std::vector<std::string>& pPaths, bool pCut) {
    PutFilesOnClipboard(pPaths, pCut);
  };
  const std::string folder = fTree + "/sub dir";
  onClipboard({archive + "/docs/report.txt", archive + "/docs/notes.txt"}, false);
  RunFromPopupMenu(folder, "PasteAction");
  EXPECT_TRUE(DriveUntil([&] { return fs::exists(folder + "/notes.txt") && fs::exists(folder + "/report.txt"); }));
  for (const char* name : {"report.txt", "notes.txt"})
    EXPECT_EQ(TabShell("unzip -p " + TabQuoted(archive) + " docs/" + name + " | cmp - " +
                       TabQuoted(folder + "/" + name)),
              0)
        << name;
  std::string listing;
  ASSERT_EQ(TabShell("zipinfo -1 " + TabQuoted(archive) + " | LC_ALL=C sort", &listing), 0);
  EXPECT_EQ(listing, "docs/\ndocs/notes.txt\ndocs/report.txt\ndocs/report.txt.bak\n");

  // Cut: the file comes out and its entry goes, its neighbours stay.
  fs::remove(folder + "/notes.txt");
  onClipboard({archive + "/docs/notes.txt"}, true);
  RunFromPopupMenu(folder, "PasteAction");
  EXPECT_TRUE(DriveUntil([&] {
    std::string names;
    TabShell("zipinfo -1 " + TabQuoted(archive) + " | LC_ALL=C sort", &names);
    return names == "docs/\ndocs/report.txt\ndocs/report.txt.bak\n";
  }));
  EXPECT_EQ(TabShell("cmp " + TabQuoted(packed + "/docs/notes.txt") + " " + TabQuoted(folder + "/notes.txt")), 0);
  EXPECT_EQ(TabShell("unzip -tq " + TabQuoted(archive)), 0);
}

// A folder inside a ZIP file on the clipboard is pasted with everything
// below it, empty folders too, as unzip extracts it; entries named to lead
// out of the folder ("../", a doubled "/") are reported and written nowhere.
TEST_F(MainWindowResultListTabTest, PasteTakesAWholeFolderOutOfAZipFile) {
  OpenOverTree();
  const std::string archive = fRoot + "/folders.zip";
  const std::string script = fRoot + "/make-zip.py";
  std::ofstream(script) << "import sys, zipfile\n"
                           "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                           "    z.writestr('docs/', '')\n"
                           "    z.writestr('docs/report.txt', 'the report\\n')\n"
                           "    z.writestr('docs/year 2024/q1.txt', 'first quarter\\n' * 50000)\n"
                           "    z.writestr('docs/empty/', '')\n"
                           "    z.writestr('docs/../../evil.txt', 'evil\\n')\n"
                           "    z.writestr('docs//abs.txt', 'absolute\\n')\n"
                           "    z.writestr('other.txt', 'not below the folder\\n')\n";
  ASSERT_EQ(TabShell("python3 " + TabQuoted(script) + " " + TabQuoted(archive)), 0);
  const std::string unzipped = fRoot + "/unzipped";
  fs::create_directories(unzipped);
  // unzip itself refuses the two unsafe names; what it writes is the folder.
  TabShell("cd " + TabQuoted(unzipped) + " && unzip -q " + TabQuoted(archive) +
           " 'docs/report.txt' 'docs/year 2024/*' 'docs/empty/' >/dev/null 2>&1");
  ASSERT_TRUE(fs::exists(unzipped + "/docs/empty"));
  ASSERT_EQ(TabShell("cp " + TabQuoted(archive) + " " + TabQuoted(archive + ".before")), 0);

  const std::string folder = fTree + "/sub dir";
  std::string told;
  TakeMessage(told);
  PutFilesOnClipboard({archive + "/docs"}, false);
  RunFromPopupMenu(folder, "PasteAction");
  std::string output;
  EXPECT_TRUE(DriveUntil([&] {
    return TabShell("diff -r " + TabQuoted(unzipped + "/docs") + " " + TabQuoted(folder + "/docs"), &output) == 0;
  })) << output;
  // The run's failures are told: the two entries, not the folder's files.
  ASSERT_TRUE(DriveUntil([&] { return !told.empty(); }));
  EXPECT_NE(told.find("evil.txt"), std::string::npos) << told;
  EXPECT_NE(told.find("abs.txt"), std::string::npos) << told;
  EXPECT_EQ(told.find("report.txt"), std::string::npos) << told;
  ASSERT_EQ(TabShell("cd " + TabQuoted(fRoot) + " && find . -name evil.txt -o -name abs.txt", &output), 0);
  EXPECT_EQ(output, "") << "nothing is written outside the folder";
  EXPECT_FALSE(fs::exists("/abs.txt"));
  EXPECT_EQ(TabShell("cmp " + TabQuoted(archive) + " " + TabQuoted(archive + ".before")), 0)
      << "the archive is not changed";
}

// Cancel in the progress window while a pasted folder of a ZIP file is
// copied out: the copy is held after the first megabyte of one of its
// large files until the window's cancel has reached the run; released, it
// stops inside that file. Nothing of the file is left (find), no temporary
// file either, the files that came out before are whole (cmp against
// unzip -p), and the archive is not changed (cmp).
TEST_F(MainWindowResultListTabTest,
       CancelInTheProgressWindowStopsAPastedZipFolderWithinALargeFile) {
  OpenOverTree();
  const std::string archive = fRoot + "/large.zip";
  const std::string script = fRoot + "/make-large-zip.py";
  std::ofstream(script) << "import os, sys, zipfile\n"
                           "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                           "    z.writestr('big/', '')\n"
                           "    for i in range(4):\n"
                           "        z.writestr('big/f%d.bin' % i, os.urandom(8 << 20))\n";
  ASSERT_EQ(TabShell("python3 " + TabQuoted(script) + " " + TabQuoted(archive)), 0);
  ASSERT_EQ(TabShell("cp " + TabQuoted(archive) + " " + TabQuoted(archive + ".before")), 0);
  test::THoldingProgressFactory holding(1 << 20, cWaitMs);
  // The window is the program's main form, as its start makes it: the
  // progress window belongs to it, not to the pop-up menu the paste came
  // from.
  TVELLForm::SetMainForm(fWindow.get());
  struct TForgetMainForm {
    ~TForgetMainForm() { TVELLForm::SetMainForm(nullptr); }
  } forget;

  const std::string folder = fTree + "/sub dir";
  PutFilesOnClipboard({archive + "/big"}, false);
  RunFromPopupMenu(folder, "PasteAction");
  QPointer<QWidget> window;
  ASSERT_TRUE(DriveUntil([&] {
    const std::shared_ptr<test::THoldingProgress> progress = holding.Last();
    window = progress ? progress->Dialog->Window() : nullptr;
    return progress && progress->IsHeld() && window && window->isVisible();
  })) << "the progress window over the copy held inside a large file";
  ASSERT_TRUE(test::ClickCancel(holding));
  EXPECT_TRUE(DriveUntil([&] { return holding.Last()->IsCancellationRequested(); }))
      << "the cancel reached the run while the file was written";
  holding.Last()->Release();
  // The run's end: the window gone, and the file it was inside removed.
  const auto partsLeft = [&] {
    std::string found;
    TabShell("cd " + TabQuoted(folder) + " && find . -name '.norvane-*'", &found);
    return found;
  };
  EXPECT_TRUE(DriveUntil([&] { return (!window || !window->isVisible()) && partsLeft().empty(); }))
      << "left: " << partsLeft();
  std::string copied;
  TabShell("cd " + TabQuoted(folder) + " && find big -type f | LC_ALL=C sort", &copied);
  EXPECT_NE(copied, "big/f0.bin\nbig/f1.bin\nbig/f2.bin\nbig/f3.bin\n")
      << "the copy stopped before its end";
  std::istringstream files(copied);
  for (std::string file; std::getline(files, file);) {
    SCOPED_TRACE(file);
    EXPECT_EQ(TabShell("unzip -p " + TabQuoted(archive) + " " + TabQuoted(file) + " | cmp - " +
                       TabQuoted(folder + "/" + file)),
              0)
        << "what came out is whole";
  }
  EXPECT_EQ(TabShell("cmp " + TabQuoted(archive) + " " + TabQuoted(archive + ".before")), 0)
      << "the archive is not changed";
  EXPECT_TRUE(Listed().empty()) << "a cancel is no failure";
}

TEST_F(MainWindowResultListTabTest, PasteMovesWhatAFileManagerCut) {
  OpenOverTree();
  const std::string outside = fRoot + "/outside";
  fs::create_directories(outside + "/folder");
  std::ofstream(outside + "/cut.txt") << "cut\n";
  std::ofstream(outside + "/folder/deep.txt") << "deep\n";
  ASSERT_EQ(TabShell("cp -r " + TabQuoted(outside) + " " + TabQuoted(fRoot + "/outside-before")), 0);
  // What a file manager puts on the clipboard for a cut.
  auto* data = new QMimeData();
  const QByteArray first = QUrl::fromLocalFile(QString::fromStdString(outside + "/cut.txt")).toEncoded();
  const QByteArray second = QUrl::fromLocalFile(QString::fromStdString(outside + "/folder")).toEncoded();
  data->setData("x-special/gnome-copied-files", "cut\n" + first + "\n" + second);
  data->setData("text/uri-list", first + "\r\n" + second + "\r\n");
  QApplication::clipboard()->setMimeData(data);
  RunFromPopupMenu(fTree + "/sub dir", "PasteAction");
  std::string output;
  EXPECT_TRUE(DriveUntil([&] { return !fs::exists(outside + "/cut.txt"); }));
  EXPECT_EQ(TabShell("diff " + TabQuoted(fRoot + "/outside-before/cut.txt") + " " +
                         TabQuoted(fTree + "/sub dir/cut.txt"),
                     &output),
            0)
      << output;
  EXPECT_EQ(TabShell("diff -r " + TabQuoted(fRoot + "/outside-before/folder") + " " +
                         TabQuoted(fTree + "/sub dir/folder"),
                     &output),
            0)
      << output;
  EXPECT_FALSE(fs::exists(outside + "/folder"));
}

TEST_F(MainWindowResultListTabTest, APasteWithNothingToPasteOrIntoAVanishedFolderIsToldAndChangesNothing) {
  OpenOverTree();
  // Text is no file to paste.
  QApplication::clipboard()->setText(QString::fromStdString(fTree + "/a b.txt"));
  std::string told;
  TakeMessage(told);
  RunFromPopupMenu(fTree + "/sub dir", "PasteAction");
  ASSERT_TRUE(DriveUntil([&] { return !told.empty(); }));
  EXPECT_NE(told.find("nothing that can be pasted"), std::string::npos) << told;
  EXPECT_EQ(TabShell("diff -r " + TabQuoted(fRoot + "/before") + " " + TabQuoted(fTree)), 0);

  // A folder that is gone behind the program's back.
  Select({fTree + "/a b.txt"});
  ClickOnTab("CopySearchResultsAction");
  fs::rename(fTree + "/sub dir", fRoot + "/sub dir moved");
  told.clear();
  TakeMessage(told);
  RunFromPopupMenu(fTree + "/sub dir", "PasteAction");
  ASSERT_TRUE(DriveUntil([&] { return !told.empty(); }));
  EXPECT_NE(told.find("does not exist any more"), std::string::npos) << told;
  EXPECT_FALSE(fs::exists(fTree + "/sub dir"));
  EXPECT_EQ(TabFindListing(fRoot + "/sub dir moved"), "./inner.txt\n");

  // Paste takes one folder: a file offers none.
  Select({fTree + "/a b.txt"});
  fWindow->Actions()->UpdateAll();
  EXPECT_FALSE(fWindow->Actions()->Find("PasteAction")->isEnabled());
}

} // namespace
} // namespace norvane
