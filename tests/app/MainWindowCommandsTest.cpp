// The main window's commands on found files, offscreen: a small folder tree
// is the search location and "*" the pattern. A double click and Enter on a
// row open its file, "Open file location" its folder (both reach the shell's
// item command, which the test takes in place of the desktop's programs);
// copy and cut put the selected files on the clipboard as the desktop's file
// managers read them; a right click selects the row under the mouse and
// opens the menu of these commands; delete asks, moves the file to the trash (read back
// with trash-list) and the row leaves the list, while "No" keeps both; a file
// deleted through the program does not come back on a new search. F2
// renames a found file in place (bad names change nothing) and Properties shows what
// stat(1) says. A
// double click or Enter on a location in the strip's pop-up opens it, and
// with "Minimize on double click" the window then minimises.
#include "app/DriveListPresenter.h"
#include "app/MainForm.h"
#include "app/MainFormActions.h"
#include "app/ResultListPresenter.h"
#include "app/StatusBar.h"
#include "ntfs/Roots.h"
#include "searchui/CustomStyleDropdown.h"
#include "searchui/DriveListPanel.h"
#include "settings/Options.h"
#include "shell/ItemIdList.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Actions.h"
#include "ui/Clipboard.h"
#include "ui/Edit.h"
#include "ui/VirtualTree.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

/// Takes the shell's item commands the desktop would carry out (open,
/// explore) and keeps what it was asked.
class TRecordingCommands : public IItemCommandHandler {
public:
  bool InvokeCommand(const TItemIdListPtr& pItem, const TShellCommand& pCommand) override {
    Calls.emplace_back(pCommand.Action(), pItem->Path());
    return true;
  }
  std::vector<std::pair<TShellAction, std::string>> Calls;
};

/// What `trash-list` reads from the trash under pDataHome: the original
/// paths, one a line after the date.
std::set<std::string> TrashListed(const std::string& pDataHome) {
  std::set<std::string> paths;
  const std::string command = "XDG_DATA_HOME='" + pDataHome + "' trash-list 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe)
    return paths;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text = line;
    if (!text.empty() && text.back() == '\n')
      text.pop_back();
    // "2026-12-17 03:40:12 /tmp/…/tree/a.txt"
    if (const size_t path = text.find(" /"); path != std::string::npos)
      paths.insert(text.substr(path + 1));
  }
  ::pclose(pipe);
  return paths;
}

class MainWindowCommandsTest : public test::TMainWindowTest {
protected:
  MainWindowCommandsTest() : TMainWindowTest("norvane-commands") {}

  void SetUp() override {
    TMainWindowTest::SetUp();
    fTree = fRoot + "/tree";
    fs::create_directories(fTree + "/docs");
    for (const char* file : {"a.txt", "b.txt", "docs/c.md"})
      std::ofstream(fTree + "/" + file) << file;
    // The trash of this test lives in its own folder, never in the user's.
    if (const char* old = std::getenv("XDG_DATA_HOME"))
      fOldDataHome = old;
    fDataHome = fRoot + "/data";
    fs::create_directories(fDataHome);
    ::setenv("XDG_DATA_HOME", fDataHome.c_str(), 1);
    fCommands = std::make_shared<TRecordingCommands>();
    SetItemCommandHandler(fCommands);
  }

  void TearDown() override {
    TMainWindowTest::TearDown();
    SetItemCommandHandler(nullptr);
    if (fOldDataHome)
      ::setenv("XDG_DATA_HOME", fOldDataHome->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }

  /// Opens the window over the tree with "*" and waits until it lists the
  /// tree's three files.
  void OpenOverTree() {
    MakeWindow();
    fWindow->SearchComboBox()->SetText("*");
    fWindow->HandleCommandLine("\"" + fTree + "\"");
    ASSERT_TRUE(fWindow->isVisible());
    // Keys go where the focus is, as in an active window.
    QApplication::setActiveWindow(fWindow.get());
    ASSERT_TRUE(DriveUntil([&] {
      return fSearch->GetStartCount() > 0 && fSearch->IsSettled() && ListedPaths() == AllFiles();
    })) << ListedPaths().size();
  }

  std::set<std::string> AllFiles() const {
    return {fTree + "/a.txt", fTree + "/b.txt", fTree + "/docs/c.md"};
  }

  std::string fTree, fDataHome;
  std::optional<std::string> fOldDataHome;
  std::shared_ptr<TRecordingCommands> fCommands;
};

using TShellCalls = std::vector<std::pair<TShellAction, std::string>>;

TEST_F(MainWindowCommandsTest, ADoubleClickOrEnterOpensTheFileAndOpenFileLocationItsFolder) {
  OpenOverTree();
  const std::string file = fTree + "/docs/c.md";
  Select({file});
  const QRect row = Tree().GetDisplayRect(RowOf(file), 0);
  ASSERT_FALSE(row.isEmpty());
  QTest::mouseDClick(Tree().viewport(), Qt::LeftButton, {}, row.center());
  EXPECT_EQ(fCommands->Calls, (TShellCalls{{TShellAction::saDefault, file}}));
  EXPECT_FALSE(fWindow->isMinimized()) << "Minimize on double click is off";

  fCommands->Calls.clear();
  QTest::keyClick(&Tree(), Qt::Key_Return);
  EXPECT_EQ(fCommands->Calls, (TShellCalls{{TShellAction::saDefault, file}}));

  // Two files of one folder: the file manager opens at that folder, once
  // (the item asked is the folder's first file; the shell goes to its parent).
  fCommands->Calls.clear();
  Select({fTree + "/a.txt", fTree + "/b.txt"});
  Run("OpenInExplorerAction");
  ASSERT_EQ(fCommands->Calls.size(), 1u);
  EXPECT_EQ(fCommands->Calls[0].first, TShellAction::saExplore);

  // With the option on, opening gets the window out of the way.
  fCommands->Calls.clear();
  fOptions->SetMinimizeOnOpen(true);
  Select({file});
  QTest::mouseDClick(Tree().viewport(), Qt::LeftButton, {},
                     Tree().GetDisplayRect(RowOf(file), 0).center());
  EXPECT_EQ(fCommands->Calls, (TShellCalls{{TShellAction::saDefault, file}}));
  EXPECT_TRUE(fWindow->isMinimized());
  // Nothing was opened or changed on disk.
  EXPECT_EQ(ListedPaths(), AllFiles());
}

TEST_F(MainWindowCommandsTest, CopyAndCutPutTheSelectedFilesOnTheClipboardAsFileManagersReadThem) {
  OpenOverTree();
  const std::vector<std::string> chosen{fTree + "/a.txt", fTree + "/docs/c.md"};
  Select(chosen);
  Run("CopySearchResultsAction");
  std::shared_ptr<IVellClipboard> clipboard = GetClipboard();
  std::vector<std::string> files = GetFileNamesFromClipboard(*clipboard);
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()),
            std::set<std::string>(chosen.begin(), chosen.end()));
  EXPECT_EQ(GetClipboardPreferredDropEffect(*clipboard), TVellDropEffect::deCopy);
  const std::string gnome = clipboard->Data(kMimeGnomeCopiedFiles).value_or("");
  EXPECT_TRUE(gnome.starts_with("copy\n")) << gnome;

  Select({fTree + "/b.txt"});
  Run("CutSearchResultsAction");
  files = GetFileNamesFromClipboard(*clipboard);
  EXPECT_EQ(files, std::vector<std::string>{fTree + "/b.txt"});
  EXPECT_EQ(GetClipboardPreferredDropEffect(*clipboard), TVellDropEffect::deMove);
  // Copying changes nothing on disk or in the list.
  EXPECT_TRUE(fs::exists(fTree + "/b.txt"));
  EXPECT_EQ(ListedPaths(), AllFiles());
}

TEST_F(MainWindowCommandsTest, ARightClickSelectsTheRowAndItsMenuRunsTheCommandsOnIt) {
  OpenOverTree();
  const std::string file = fTree + "/a.txt";
  const std::string other = fTree + "/b.txt";
  Select({other});
  const QPoint at = Tree().GetDisplayRect(RowOf(file), 0).center();
  QTest::mouseClick(Tree().viewport(), Qt::RightButton, {}, at);
  QMenu* menu = fWindow->SearchListPopupMenu();
  ASSERT_NE(menu, nullptr);
  if (!menu->isVisible()) {
    // Where the platform makes no menu event of the click.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, Tree().viewport()->mapToGlobal(at));
    QApplication::sendEvent(Tree().viewport(), &event);
  }
  ASSERT_TRUE(test::PumpUntil([&] { return menu->isVisible(); }));
  EXPECT_TRUE(Tree().Selected(RowOf(file)));
  EXPECT_FALSE(Tree().Selected(RowOf(other)));
  std::vector<std::string> names;
  for (QAction* action : menu->actions())
    names.push_back(action->isSeparator() ? "-" : action->objectName().toStdString());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "OpenAction", "OpenWithMenu", "OpenInExplorerAction", "-",
                       "CutSearchResultsAction",
                       "CopySearchResultsAction", "PasteAction", "DeleteAction", "RenameAction",
                       "NewFolderAction", "-", "MoveCheckedAction", "BulkRenameAction", "-",
                       "CompressAction", "DecompressAction", "-",
                       "CopyPathToClipboardAction", "CopyNameToClipboardAction",
                       "CopyFolderPathToClipboardAction", "-", "SelectAllSearchResultsAction",
                       "InvertSelectionAction", "-", "OpenPropertiesAction"}));
  QAction* open = menu->defaultAction();
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->objectName(), "OpenAction");
  EXPECT_TRUE(open->isEnabled()) << "a row is selected";
  open->trigger();
  menu->hide();
  EXPECT_EQ(fCommands->Calls, (TShellCalls{{TShellAction::saOpen, file}}));
}

TEST_F(MainWindowCommandsTest, DeleteAsksMovesTheFileToTheTrashAndTheRowLeavesTheList) {
  OpenOverTree();
  const std::string file = fTree + "/b.txt";
  // "No" keeps the file and the row.
  Select({file});
  test::WhenModalShows([](QWidget* pDialog) {
    QAbstractButton* no = test::FindButton(pDialog, QStringLiteral("Button7"));
    ASSERT_NE(no, nullptr);
    no->click();
  });
  Run("DeleteAction");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(ListedPaths(), AllFiles());
  EXPECT_TRUE(TrashListed(fDataHome).empty());

  // "Yes": the file goes to the trash, where trash-list finds it, and its
  // row leaves the list.
  Select({file});
  test::WhenModalShows([](QWidget* pDialog) {
    QAbstractButton* yes = test::FindButton(pDialog, QStringLiteral("Button6"));
    ASSERT_NE(yes, nullptr);
    yes->click();
  });
  Run("DeleteAction");
  std::set<std::string> rest = AllFiles();
  rest.erase(file);
  EXPECT_TRUE(DriveUntil([&] { return !fs::exists(file) && ListedPaths() == rest; }))
      << ListedPaths().size();
  EXPECT_EQ(TrashListed(fDataHome), std::set<std::string>{file});
  EXPECT_TRUE(fs::exists(fTree + "/a.txt"));
}

/// The texts of a dialog's labels, one after the other.
std::string LabelTexts(QWidget* pDialog) {
  std::string text;
  for (const QLabel* label : pDialog->findChildren<QLabel*>())
    text += label->text().toStdString() + "\n";
  return text;
}

/// Closes a message dialog with its first button.
void CloseWithFirstButton(QWidget* pDialog) {
  const auto buttons = pDialog->findChildren<QAbstractButton*>();
  ASSERT_FALSE(buttons.isEmpty());
  buttons.front()->click();
}

/// The output of a shell command without its last line feed.
std::string Output(const std::string& pCommand) {
  std::string output;
  if (FILE* pipe = ::popen(pCommand.c_str(), "r")) {
    char buffer[4096];
    while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
      output.append(buffer, got);
    ::pclose(pipe);
  }
  while (!output.empty() && output.back() == '\n')
    output.pop_back();
  return output;
}

// F2 on a found file edits its name in place, the name without its
// extension chosen, and Enter renames it on disk; its row follows. Escape
// leaves it. A name that is taken, empty, ".", ".." or holds "/" is refused
// with a message and nothing changes.
TEST_F(MainWindowCommandsTest, F2RenamesAFoundFileOnDiskItsRowFollowsAndBadNamesChangeNothing) {
  OpenOverTree();
  const std::string file = fTree + "/a.txt";
  auto edit = [&]() -> QLineEdit* {
    Select({file});
    QTest::keyClick(&Tree(), Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(Tree().NodeEditor());
    if (!editor)
      ADD_FAILURE() << "F2 started no edit";
    return editor;
  };
  const auto unchanged = [&] {
    EXPECT_EQ(Output("cat '" + file + "'"), "a.txt");
    EXPECT_EQ(Output("cat '" + fTree + "/b.txt'"), "b.txt");
    EXPECT_EQ(Output("find '" + fTree + "' -type f | sort"),
              fTree + "/a.txt\n" + fTree + "/b.txt\n" + fTree + "/docs/c.md");
    EXPECT_EQ(ListedPaths(), AllFiles());
  };
  {
    QLineEdit* editor = edit();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text().toStdString(), "a.txt");
    EXPECT_EQ(editor->selectedText().toStdString(), "a");
    editor->setText("escaped.txt");
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(Tree().IsEditing());
    unchanged();
  }
  for (const char* name : {"b.txt", "", ".", "..", "x/y", "../a.txt"}) {
    SCOPED_TRACE(name);
    QLineEdit* editor = edit();
    ASSERT_NE(editor, nullptr);
    editor->setText(name);
    std::string told;
    test::WhenModalShows([&told](QWidget* pMessage) {
      told = LabelTexts(pMessage);
      CloseWithFirstButton(pMessage);
    });
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(DriveUntil([&] { return !told.empty(); }));
    EXPECT_FALSE(Tree().IsEditing());
    unchanged();
  }
  QLineEdit* editor = edit();
  ASSERT_NE(editor, nullptr);
  editor->setText("renamed.txt");
  QTest::keyClick(editor, Qt::Key_Return);
  const std::string renamed = fTree + "/renamed.txt";
  std::set<std::string> expected = {renamed, fTree + "/b.txt", fTree + "/docs/c.md"};
  EXPECT_TRUE(DriveUntil([&] { return fs::exists(renamed) && ListedPaths() == expected; }))
      << ListedPaths().size();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(Output("cat '" + renamed + "'"), "a.txt");
  // The renamed row is the selected one.
  EXPECT_TRUE(DriveUntil([&] { return RowOf(renamed) && Tree().Selected(RowOf(renamed)); }));
  EXPECT_EQ(Tree().SelectedCount(), 1u);
}

// Properties shows what stat(1) says of the file: size, modification time,
// owner, group and permissions.
TEST_F(MainWindowCommandsTest, PropertiesShowWhatStatSaysOfTheFile) {
  OpenOverTree();
  const std::string file = fTree + "/docs/c.md";
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  Select({file});
  std::string shown;
  test::WhenModalShows([&shown](QWidget* pDialog) {
    shown = LabelTexts(pDialog);
    CloseWithFirstButton(pDialog);
  });
  Run("OpenPropertiesAction");
  ASSERT_TRUE(DriveUntil([&] { return !shown.empty(); }));
  const std::string stat = "stat -c '%s|%y|%U|%G|%A' '" + file + "'";
  const std::string facts = Output(stat);
  std::vector<std::string> parts;
  for (size_t start = 0, bar; start <= facts.size(); start = bar + 1) {
    bar = facts.find('|', start);
    if (bar == std::string::npos)
      bar = facts.size();
    parts.push_back(facts.substr(start, bar - start));
  }
  ASSERT_EQ(parts.size(), 5u) << facts;
  EXPECT_NE(shown.find("Size: " + parts[0] + " bytes"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Modified: " + parts[1].substr(0, 19)), std::string::npos) << shown;
  EXPECT_NE(shown.find("Owner: " + parts[2]), std::string::npos) << shown;
  EXPECT_NE(shown.find("Group: " + parts[3]), std::string::npos) << shown;
  EXPECT_NE(shown.find("Permissions: " + parts[4].substr(1) + " (644)"), std::string::npos)
      << shown;
}

// "New folder" on a found file makes the folder beside it under the name
// asked for; its row comes and is the one selected. A taken name or one
// that would land elsewhere is refused with a message and nothing is made.
TEST_F(MainWindowCommandsTest, NewFolderMakesTheFolderBesideTheFileAndSelectsItsRow) {
  fOptions->SetDefaultValueAutomaticUpdates(false);
  fOptions->GetFilterOptions()->SetIncludeFolders(true);
  MakeWindow();
  fWindow->SearchComboBox()->SetText("*");
  fWindow->HandleCommandLine("\"" + fTree + "\"");
  QApplication::setActiveWindow(fWindow.get());
  std::set<std::string> listed = AllFiles();
  listed.insert(fTree + "/docs");
  ASSERT_TRUE(DriveUntil([&] {
    return fSearch->GetStartCount() > 0 && fSearch->IsSettled() && ListedPaths(true) == listed;
  })) << ListedPaths().size();
  const std::string file = fTree + "/docs/c.md";
  auto answer = [](const char* pName, std::string* pTold) {
    test::WhenModalShows([pName, pTold](QWidget* pDialog) {
      auto* edit = pDialog->findChild<TVELLEdit*>(QStringLiteral("ValueEdit"));
      ASSERT_NE(edit, nullptr);
      EXPECT_EQ(edit->Text(), "New Folder");
      edit->SetText(pName);
      if (pTold)
        test::WhenModalShows([pTold](QWidget* pMessage) {
          *pTold = LabelTexts(pMessage);
          CloseWithFirstButton(pMessage);
        });
      test::FindButton(pDialog, QStringLiteral("OKButton"))->click();
    });
  };
  for (const char* name : {"c.md", "..", "a/b"}) {
    SCOPED_TRACE(name);
    Select({file});
    std::string told;
    answer(name, &told);
    Run("NewFolderAction");
    ASSERT_TRUE(DriveUntil([&] { return !told.empty(); }));
    EXPECT_EQ(Output("find '" + fTree + "' -type d | sort"), fTree + "\n" + fTree + "/docs");
  }
  Select({file});
  answer("fresh", nullptr);
  Run("NewFolderAction");
  const std::string fresh = fTree + "/docs/fresh";
  listed.insert(fresh);
  EXPECT_TRUE(DriveUntil([&] { return ListedPaths(true) == listed; })) << ListedPaths().size();
  EXPECT_EQ(Output("find '" + fTree + "' -type d | sort"),
            fTree + "\n" + fTree + "/docs\n" + fresh);
  // The new row is the one selected.
  std::vector<std::string> selected;
  for (TVirtualNode* node = Tree().GetFirstSelected(); node; node = Tree().GetNextSelected(node))
    if (auto item = fWindow->ResultListPresenter()->ItemOfNode(node))
      selected.push_back(item->GetFullPath());
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_TRUE(selected[0] == fresh || selected[0] == fresh + "/") << selected[0];
}

// The list's menu offers "Open with" the desktop's applications for the
// selected file's type; choosing one starts it with the file, without a
// shell.
TEST_F(MainWindowCommandsTest, OpenWithOffersTheApplicationsOfTheFileTypeAndStartsTheChosenOne) {
  const std::string script = fRoot + "/tool.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << fRoot << "/args.tmp'\nmv '"
                        << fRoot << "/args.tmp' '" << fRoot << "/args'\n";
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(fDataHome + "/applications");
  std::ofstream(fDataHome + "/applications/norvane-test-tool.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test Tool\nExec=" << script
      << " %f\nMimeType=text/plain;\n";
  // The cache the desktop's update-desktop-database writes of it.
  std::ofstream(fDataHome + "/applications/mimeinfo.cache")
      << "[MIME Cache]\ntext/plain=norvane-test-tool.desktop;\n";
  OpenOverTree();
  const std::string file = fTree + "/a.txt";
  Select({file});
  QMenu* menu = fWindow->SearchListPopupMenu();
  ASSERT_NE(menu, nullptr);
  menu->popup(QPoint(10, 10));
  auto* openWith = menu->findChild<QMenu*>(QStringLiteral("OpenWithMenu"));
  ASSERT_NE(openWith, nullptr);
  QAction* tool = nullptr;
  std::vector<std::string> offered;
  for (QAction* action : openWith->actions()) {
    offered.push_back(action->text().toStdString());
    if (action->objectName() == "openwith:norvane-test-tool.desktop")
      tool = action;
  }
  menu->hide();
  ASSERT_NE(tool, nullptr) << offered.size();
  EXPECT_EQ(tool->text().toStdString(), "Test Tool");
  tool->trigger();
  EXPECT_TRUE(DriveUntil([&] { return fs::exists(fRoot + "/args"); }));
  EXPECT_EQ(Output("cat '" + fRoot + "/args'"), file);
}

// Compress and Decompress switch the file system's compression flag of the
// selected files, as lsattr reads it.
TEST_F(MainWindowCommandsTest, CompressAndDecompressSwitchTheFlagOfTheSelectedFiles) {
  if (std::system(("chattr +c '" + fTree + "/b.txt' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "the file system of " << fTree << " keeps no compression flag";
  std::system(("chattr -c '" + fTree + "/b.txt'").c_str());
  auto compressed = [](const std::string& pPath) {
    const std::string listed = Output("lsattr -d '" + pPath + "'");
    return listed.substr(0, listed.find(' ')).find('c') != std::string::npos;
  };
  OpenOverTree();
  const std::string file = fTree + "/a.txt";
  Select({file});
  Run("CompressAction");
  EXPECT_TRUE(DriveUntil([&] { return compressed(file); }));
  EXPECT_FALSE(compressed(fTree + "/b.txt"));
  Select({file});
  Run("DecompressAction");
  EXPECT_TRUE(DriveUntil([&] { return !compressed(file); }));
  EXPECT_EQ(ListedPaths(), AllFiles()) << "no row leaves the list";
}

// What the program deleted leaves the index it was found in, not only the
// list: a new search does not list it again, deleted to the trash (where
// trash-list finds it) or for good, whether or not the location's changes are
// followed; where they are, the watch's own report of the deletion removes
// nothing more, and the count stays exact.
TEST_F(MainWindowCommandsTest, AFileDeletedThroughTheProgramDoesNotComeBackOnANewSearch) {
  for (const bool followed : {false, true}) {
    SCOPED_TRACE(followed ? "changes followed" : "automatic updates off");
    fOptions->SetDefaultValueAutomaticUpdates(followed);
    OpenOverTree();
    struct TCase {
      const char* Name;
      const char* File;
      bool ToTrash;
    };
    // To the trash through the ribbon's command, for good with Shift+Delete.
    const TCase cases[] = {{"delete", "/b.txt", true}, {"permanent delete", "/docs/c.md", false}};
    std::set<std::string> rest = AllFiles();
    std::set<std::string> trashed = TrashListed(fDataHome);
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      const std::string file = fTree + c.File;
      Select({file});
      test::WhenModalShows([](QWidget* pDialog) {
        QAbstractButton* yes = test::FindButton(pDialog, QStringLiteral("Button6"));
        ASSERT_NE(yes, nullptr);
        yes->click();
      });
      if (c.ToTrash)
        Run("DeleteAction");
      else
        QTest::keyClick(&Tree(), Qt::Key_Delete, Qt::ShiftModifier);
      rest.erase(file);
      if (c.ToTrash)
        trashed.insert(file);
      const std::string count = std::to_string(rest.size()) + " files found";
      EXPECT_TRUE(DriveUntil([&] {
        return !fs::exists(file) && ListedPaths() == rest &&
               fWindow->StatusBar()->PanelText(0).find(count) != std::string::npos;
      })) << ListedPaths().size()
          << " rows; " << fWindow->StatusBar()->PanelText(0);
      EXPECT_EQ(TrashListed(fDataHome), trashed);
      // The same search again lists what the index holds.
      const uint64_t starts = fSearch->GetStartCount();
      QTest::keyClick(fWindow->SearchComboBox()->EditField(), Qt::Key_Return);
      ASSERT_TRUE(
          DriveUntil([&] { return fSearch->GetStartCount() > starts && fSearch->IsSettled(); }));
      // The search's own list is complete once it has settled; the rows
      // reach the view in the list's batches.
      std::set<std::string> found;
      for (const auto& item : fSearch->GetMainResultList()->ToArray())
        if (item)
          found.insert(item->GetFullPath());
      EXPECT_EQ(found, rest);
      EXPECT_TRUE(DriveUntil([&] {
        return ListedPaths() == rest &&
               fWindow->StatusBar()->PanelText(0).find(count) != std::string::npos;
      })) << ListedPaths().size()
          << " rows; " << fWindow->StatusBar()->PanelText(0);
    }
    // The next round over a tree as it was, in a window and index of its own.
    fWindow->Dispose();
    fWindow.reset();
    fSearch->Discard();
    ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
    TMftRoots::FreeInstance();
    for (const char* file : {"b.txt", "docs/c.md"})
      std::ofstream(fTree + "/" + file) << file;
  }
}

TEST_F(MainWindowCommandsTest, ADoubleClickOrEnterOnALocationOpensItAndMayMinimiseTheWindow) {
  OpenOverTree();
  TVellPinDriveListPanel& panel = fWindow->DriveListPresenter()->Panel();
  panel.DropDown();
  TVellDriveList* view = &panel.DriveList();
  ASSERT_TRUE(test::PumpUntil([&] { return view->isVisible(); }));
  auto treeRow = [&]() -> int {
    for (int i = 0; i < view->ItemCount(); ++i)
      if (view->Item(i)->Path().starts_with(fTree))
        return i;
    return -1;
  };
  int row = treeRow();
  ASSERT_GE(row, 0) << "the tree is listed";
  // A click selects the location, a double click on it opens it.
  const QPoint at = view->visualRect(view->model()->index(row, 0)).center();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(view->IsItemSelected(row));
  EXPECT_TRUE(fCommands->Calls.empty()) << "a click opens nothing";
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
  ASSERT_EQ(fCommands->Calls.size(), 1u);
  EXPECT_EQ(fCommands->Calls[0].first, TShellAction::saDefault);
  std::string opened = fCommands->Calls[0].second;
  if (opened.ends_with('/'))
    opened.pop_back();
  EXPECT_EQ(opened, fTree);
  EXPECT_FALSE(fWindow->isMinimized());

  fOptions->SetMinimizeOnOpen(true);
  fCommands->Calls.clear();
  if (!view->isVisible())
    panel.DropDown();
  ASSERT_TRUE(test::PumpUntil([&] { return view->isVisible(); }));
  row = treeRow();
  ASSERT_GE(row, 0);
  view->setCurrentIndex(view->model()->index(row, 0));
  view->clearSelection();
  view->SetItemSelected(row, true);
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_EQ(fCommands->Calls.size(), 1u);
  EXPECT_EQ(fCommands->Calls[0].first, TShellAction::saDefault);
  EXPECT_TRUE(fWindow->isMinimized());
  // Opening a location leaves its check and the search as they were.
  EXPECT_EQ(fWindow->DriveListPresenter()->GetSearchPaths(), std::vector<std::string>{fTree + "/"});
}

} // namespace
} // namespace norvane
