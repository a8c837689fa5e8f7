// The shell folder list's commands as a user meets them: the selection's
// context menu with "Open with" from the desktop's associations, the
// before-command chain that may refuse any command, renaming in place,
// ghosted cut rows, reports that say only what the file-operation engine
// confirmed, drops from a file manager, links pasted from the clipboard,
// the history of folders, type icons against gio, the filter.
#include "shellui/ShellList.h"

#include "shell/ColumnCatalogue.h"
#include "shell/ItemIdList.h"
#include "shell/ItemIdListCollection.h"
#include "shell/MimeApps.h"
#include "shell/Thumbnail.h"
#include "shellui/FileOperation.h"
#include "shellui/ShellPixels.h"
#include "shellui/detail/ShellListImages.h"
#include "tests/shellui/TestShellList.h"
#include "tests/support/EnvScope.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/WaitUntil.h"
#include "ui/Clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QHelpEvent>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace norvane;
namespace fs = std::filesystem;

namespace {

constexpr int cCommandsHangBound = 60000; // only a hang waits this long

using test::ShellQuote;

std::string Output(const std::string& pCommand) {
  int status = 0;
  return test::CommandOutput(pCommand, status);
}

std::vector<std::string> SortedCommandPaths(std::vector<std::string> pPaths) {
  std::sort(pPaths.begin(), pPaths.end());
  return pPaths;
}

bool Exists(const std::string& pPath) {
  struct stat info {};
  return ::lstat(pPath.c_str(), &info) == 0;
}

/// One report of OnOperation.
struct TReport {
  TVellShellOperations Operations;
  std::vector<std::string> Files;
  std::string Destination;
};

/// A file-operation runner that only records what it was asked; the test
/// ends the run with the result it chooses.
struct TFakeRunner {
  TVellOperationType Operation = TVellOperationType::otCopy;
  std::vector<std::string> Sources;
  std::string Destination;
  TOperationOptions Options;
  std::function<void(const TFileOperationResult&)> Finish;
  int Calls = 0;
  TFileListOperationRunner Runner() {
    return [this](TVellOperationType pOperation, const std::vector<std::string>& pSources,
                  const std::string& pDestination, TOperationOptions pOptions,
                  std::function<void(const TFileOperationResult&)> pOnFinished) {
      ++Calls;
      Operation = pOperation;
      Sources = pSources;
      Destination = pDestination;
      Options = pOptions;
      Finish = std::move(pOnFinished);
    };
  }
};

class ShellListCommands : public testing::Test {
protected:
  void SetUp() override {
    fList.resize(600, 400);
    fList.OnOperation = [this](TVellShellList&, TVellShellOperations pOperations,
                               const std::vector<std::string>& pFiles,
                               const std::string& pDestination) {
      fReports.push_back({pOperations, pFiles, pDestination});
    };
    fList.OnError = [this](const std::string& pText) { fErrors.push_back(pText); };
  }
  std::string In(const std::string& pName) const { return fFolder.Path() + "/" + pName; }
  /// Chooses the menu entry of the verb when the list shows its menu.
  void ChooseVerb(const std::string& pVerb) {
    fList.ExecContextMenu = [this, pVerb](QMenu& pMenu, QPoint) -> QAction* {
      fMenuTexts.clear();
      for (QAction* action : pMenu.findChildren<QAction*>())
        fMenuTexts.push_back(action->objectName().toStdString());
      return pMenu.findChild<QAction*>(QString::fromStdString("ShellListVerb_" + pVerb));
    };
  }
  void Select(const std::vector<std::string>& pPaths) { fList.SetSelectedPaths(pPaths); }

  test::TTempFolder fFolder;
  TVellShellList fList;
  std::vector<TReport> fReports;
  std::vector<std::string> fErrors;
  std::vector<std::string> fMenuTexts;
};

// --- The before-command chain and the context menu ---------------------------------------

// One refusing handler stops a command from every way in: the key, the
// context menu and the call; nothing runs and nothing is reported.
TEST_F(ShellListCommands, TheVetoTableStopsEachCommandFromEveryWayIn) {
  const std::string a = fFolder.File("a.txt", 1);
  const std::string b = fFolder.File("b.txt", 1);
  const std::string c = fFolder.File("c.txt", 1);
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  TFakeRunner runner;
  fList.FileOperationRunner = runner.Runner();
  std::vector<std::string> asked;
  std::string refused;
  fList.OnBeforeShellCommand = [&](TVellShellList&, const std::string& pCommand,
                                   const std::shared_ptr<IItemIdListCollection>& pItems,
                                   bool& pAllow) {
    asked.push_back(pCommand);
    EXPECT_GT(pItems->Count(), 0);
    pAllow = !SameText(pCommand, refused);
  };
  struct TCase {
    const char* Verb;
    std::function<void()> Start;
    std::function<bool()> Ran;
  };
  const auto key = [&](Qt::Key pKey, Qt::KeyboardModifiers pMods = Qt::NoModifier) {
    return [&, pKey, pMods] { QTest::keyClick(&fList, pKey, pMods); };
  };
  const auto menu = [&](const char* pVerb) {
    return [&, pVerb] {
      ChooseVerb(pVerb);
      fList.ShowContextMenu({0, 0});
    };
  };
  const auto call = [&](TShellAction pAction) {
    return [&, pAction] { fList.InvokeCommandOnSelected(TShellCommand(pAction)); };
  };
  const auto deleted = [&] { return runner.Calls > 0; };
  const auto onClipboard = [&] {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    return data && data->hasUrls();
  };
  const auto editing = [&] { return fList.NameEditor() != nullptr; };
  const TCase cases[] = {
      {"delete", key(Qt::Key_Delete), deleted},
      {"delete", menu("delete"), deleted},
      {"delete", call(TShellAction::saDelete), deleted},
      {"copy", key(Qt::Key_C, Qt::ControlModifier), onClipboard},
      {"copy", menu("copy"), onClipboard},
      {"cut", key(Qt::Key_X, Qt::ControlModifier), onClipboard},
      {"rename", key(Qt::Key_F2), editing},
      {"rename", menu("rename"), editing},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Verb);
    for (const bool refuse : {true, false}) {
      SCOPED_TRACE(refuse ? "refused" : "allowed");
      QApplication::clipboard()->clear();
      runner.Calls = 0;
      fReports.clear();
      asked.clear();
      refused = refuse ? test.Verb : "";
      if (test.Verb == std::string("rename"))
        Select({a});
      else
        Select({a, b, c});
      test.Start();
      EXPECT_FALSE(asked.empty()) << "the chain is asked";
      EXPECT_EQ(test.Ran(), !refuse);
      if (refuse)
        EXPECT_TRUE(fReports.empty());
      if (QLineEdit* editor = fList.NameEditor())
        QTest::keyClick(editor, Qt::Key_Escape);
    }
  }
  // GoUp asks too, and a refusal keeps the folder.
  refused = "GoUp";
  fList.OnBeforeShellCommand = [&](TVellShellList&, const std::string& pCommand,
                                   const std::shared_ptr<IItemIdListCollection>&, bool& pAllow) {
    pAllow = !SameText(pCommand, "GoUp") && !SameText(pCommand, "up");
    asked.push_back(pCommand);
  };
  asked.clear();
  EXPECT_FALSE(fList.GoUp());
  EXPECT_EQ(fList.Path(), fFolder.Path());
  EXPECT_EQ(asked.size(), 1u);
}

// A delete chosen in the menu of three items reports the three paths once
// the engine has ended, and only those it confirms.
TEST_F(ShellListCommands, TheMenuOfThreeItemsDeletesAndReportsWhatTheEngineConfirms) {
  const std::string a = fFolder.File("a.txt", 1);
  const std::string b = fFolder.File("b.txt", 1);
  const std::string c = fFolder.File("c.txt", 1);
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  TFakeRunner runner;
  fList.FileOperationRunner = runner.Runner();
  Select({a, b, c});
  ChooseVerb("delete");
  // OnContextMenuSelect may drop the choice: nothing runs.
  fList.OnContextMenuSelect = [](TVellShellList&, const std::string& pVerb, bool& pExecute) {
    pExecute = pVerb != "delete";
  };
  EXPECT_EQ(fList.ShowContextMenu({0, 0}), "");
  EXPECT_EQ(runner.Calls, 0);
  fList.OnContextMenuSelect = nullptr;
  EXPECT_EQ(fList.ShowContextMenu({0, 0}), "delete");
  // The program's verbs are offered; a menu without OnProperties has none.
  for (const char* verb : {"ShellListVerb_open", "ShellListVerb_copy", "ShellListVerb_cut",
                           "ShellListVerb_copypath", "ShellListVerb_delete"})
    EXPECT_NE(std::find(fMenuTexts.begin(), fMenuTexts.end(), verb), fMenuTexts.end()) << verb;
  EXPECT_EQ(std::find(fMenuTexts.begin(), fMenuTexts.end(), "ShellListVerb_properties"),
            fMenuTexts.end());
  ASSERT_EQ(runner.Operation, TVellOperationType::otDelete);
  EXPECT_TRUE(runner.Options.Contains(TOperationOption::soAllowUndo)) << "to the trash";
  EXPECT_TRUE(fReports.empty()) << "nothing before the engine ends";
  TFileOperationResult result;
  result.Operation = TVellOperationType::otDelete;
  for (const std::string& path : {a, b, c})
    result.Items.push_back({path, "", 0, "", false});
  runner.Finish(result);
  ASSERT_EQ(fReports.size(), 1u);
  EXPECT_EQ(fReports[0].Operations,
            (TVellShellOperations{TVellShellOperation::sopDelete, TVellShellOperation::sopRemove}));
  EXPECT_EQ(SortedCommandPaths(fReports[0].Files), SortedCommandPaths({a, b, c}));

  // Shift+Delete deletes for good; a read-only list deletes nothing.
  Select({a});
  QTest::keyClick(&fList, Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_FALSE(runner.Options.Contains(TOperationOption::soAllowUndo));
  runner.Calls = 0;
  fList.ReadOnly = true;
  QTest::keyClick(&fList, Qt::Key_Delete);
  EXPECT_EQ(runner.Calls, 0);
}

// "Open with" lists the applications the desktop's associations name for
// the selected file's type, and starts the chosen one with the file.
TEST_F(ShellListCommands, OpenWithListsAndStartsTheDesktopsApplications) {
  test::TTempFolder desktop;
  const std::string out = desktop.Path() + "/opened";
  const std::string script = desktop.File("viewer.sh", 0);
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > " << ShellQuote(out) << "\n";
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(desktop.Path() + "/data/applications");
  std::ofstream(desktop.Path() + "/data/applications/testviewer.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test Viewer\nExec=" << script
      << " %f\nMimeType=text/plain;\n";
  fs::create_directories(desktop.Path() + "/config");
  std::ofstream(desktop.Path() + "/config/mimeapps.list")
      << "[Added Associations]\ntext/plain=testviewer.desktop;\n";
  TMimeAppsFolders folders;
  folders.ConfigHome = desktop.Path() + "/config";
  folders.DataHome = desktop.Path() + "/data";
  folders.DataDirs = {"/usr/share"};
  fList.MimeApps = std::make_shared<const TMimeApps>(folders);

  const std::string file = fFolder.File("notes.txt", 4);
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  Select({file});
  ChooseVerb("openwith:testviewer.desktop");
  EXPECT_EQ(fList.ShowContextMenu({0, 0}), "openwith:testviewer.desktop");
  ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(out) && fs::file_size(out) > 0; }, cCommandsHangBound));
  EXPECT_EQ(Output("cat " + ShellQuote(out)), file);
}

// --- Renaming in place --------------------------------------------------------------------

TEST_F(ShellListCommands, RenamingInPlaceChecksTheNameAndNeverReplaces) {
  const std::string old = fFolder.File("old.txt", 3);
  const std::string other = fFolder.File("other.txt", 7);
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  const std::string otherSum = Output("sha256sum " + ShellQuote(other)).substr(0, 64);
  std::vector<std::pair<std::string, std::string>> renamed;
  fList.OnItemRenamed = [&](const std::string& pOld, const std::string& pNew) {
    renamed.emplace_back(pOld, pNew);
  };
  Select({old});
  QTest::keyClick(&fList, Qt::Key_F2);
  QLineEdit* editor = fList.NameEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(), "old.txt");
  EXPECT_EQ(editor->selectedText(), "old") << "the name without its extension";

  // Refused names: the editor stays, nothing moves.
  for (const char* name : {"", ".", "..", "sub/new.txt", "other.txt"}) {
    SCOPED_TRACE(name);
    fErrors.clear();
    editor->setText(name);
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(fList.NameEditor(), editor);
    EXPECT_EQ(fErrors.size(), 1u);
    EXPECT_TRUE(Exists(old));
  }
  EXPECT_EQ(Output("sha256sum " + ShellQuote(other)).substr(0, 64), otherSum);
  EXPECT_TRUE(renamed.empty());

  editor->setText("new name.txt");
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_EQ(fList.NameEditor(), nullptr);
  EXPECT_FALSE(Exists(old));
  EXPECT_EQ(Output("stat -c %s " + ShellQuote(In("new name.txt"))), "3");
  ASSERT_NE(fList.NodeOfPath(In("new name.txt")), nullptr);
  EXPECT_EQ(renamed, (std::vector<std::pair<std::string, std::string>>{{old, In("new name.txt")}}));

  // Escape leaves the name as it was.
  Select({other});
  QTest::keyClick(&fList, Qt::Key_F2);
  ASSERT_NE(fList.NameEditor(), nullptr);
  fList.NameEditor()->setText("changed.txt");
  QTest::keyClick(fList.NameEditor(), Qt::Key_Escape);
  EXPECT_EQ(fList.NameEditor(), nullptr);
  EXPECT_TRUE(Exists(other));
}

// A new folder from the menu opens its name for editing at once.
TEST_F(ShellListCommands, ANewFolderOpensItsNameForEditing) {
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  ASSERT_TRUE(fList.InvokeCommandOnFolder(TShellCommand::FromString("NewFolder")));
  ASSERT_NE(fList.NameEditor(), nullptr);
  EXPECT_EQ(fList.NameEditor()->text(), "New folder");
  fList.NameEditor()->setText("Projects");
  QTest::keyClick(fList.NameEditor(), Qt::Key_Enter);
  EXPECT_TRUE(fs::is_directory(In("Projects")));
  EXPECT_FALSE(Exists(In("New folder")));
}

// --- Cut, paste and their reports ----------------------------------------------------------

// Cut rows are ghosted until Escape or another clipboard command; a cut
// item that vanishes leaves the list and is never reported as moved.
TEST_F(ShellListCommands, CutRowsAreGhostedAndAVanishedOneIsNotReportedMoved) {
  const std::string a = fFolder.File("a", 1);
  const std::string b = fFolder.File("b", 1);
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  Select({a, b});
  QTest::keyClick(&fList, Qt::Key_X, Qt::ControlModifier);
  EXPECT_TRUE(fList.IsCut(fList.NodeOfPath(a)));
  EXPECT_TRUE(fList.IsCut(fList.NodeOfPath(b)));
  QTest::keyClick(&fList, Qt::Key_Escape);
  EXPECT_FALSE(fList.IsCut(fList.NodeOfPath(a)));
  QTest::keyClick(&fList, Qt::Key_X, Qt::ControlModifier);
  Select({b});
  QTest::keyClick(&fList, Qt::Key_C, Qt::ControlModifier);
  EXPECT_FALSE(fList.IsCut(fList.NodeOfPath(a))) << "a copy ends the cut";
  QTest::keyClick(&fList, Qt::Key_X, Qt::ControlModifier);
  ASSERT_TRUE(fList.IsCut(fList.NodeOfPath(b)));
  TFakeRunner runner;
  fList.FileOperationRunner = runner.Runner();
  QTest::keyClick(&fList, Qt::Key_V, Qt::ControlModifier);
  EXPECT_FALSE(fList.IsCut(fList.NodeOfPath(b))) << "so does a paste";
  fList.FileOperationRunner = nullptr;

  Select({a});
  QTest::keyClick(&fList, Qt::Key_X, Qt::ControlModifier);
  fReports.clear();
  fs::remove(a); // deleted by someone else, not pasted anywhere
  ASSERT_TRUE(QTest::qWaitFor([&] { return fList.NodeOfPath(a) == nullptr; }, cCommandsHangBound));
  for (const TReport& report : fReports)
    EXPECT_FALSE(report.Operations.Contains(TVellShellOperation::sopMove));
}

// A paste of cut files reports as moved only the items the engine moved.
TEST_F(ShellListCommands, APasteReportsOnlyTheItemsTheEngineMoved) {
  test::TTempFolder source;
  const std::string moved = source.File("moved", 1);
  const std::string failed = source.File("failed", 1);
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  auto* data = new QMimeData;
  PutClipboardItems(*data, FileListClipboardItems({moved, failed}, true));
  QApplication::clipboard()->setMimeData(data);
  TFakeRunner runner;
  fList.FileOperationRunner = runner.Runner();
  QTest::keyClick(&fList, Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(runner.Operation, TVellOperationType::otMove);
  EXPECT_EQ(runner.Destination, fFolder.Path());
  EXPECT_TRUE(fReports.empty());
  TFileOperationResult result;
  result.Operation = TVellOperationType::otMove;
  result.Items.push_back({moved, In("moved"), 0, "", false});
  result.Items.push_back({failed, "", 5, failed + ": Permission denied", false});
  runner.Finish(result);
  ASSERT_EQ(fReports.size(), 1u);
  EXPECT_TRUE(fReports[0].Operations.Contains(TVellShellOperation::sopMove));
  EXPECT_EQ(fReports[0].Files, std::vector<std::string>{moved});
  EXPECT_EQ(fReports[0].Destination, fFolder.Path());
}

// "Paste as link" makes symbolic links to the clipboard's files, never
// over an entry that is there.
TEST_F(ShellListCommands, PasteAsLinkMakesSymbolicLinks) {
  test::TTempFolder source;
  const std::string one = source.File("one.txt", 1);
  const std::string taken = fFolder.File("one.txt", 5);
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  auto* data = new QMimeData;
  PutClipboardItems(*data, FileListClipboardItems({one}, false));
  QApplication::clipboard()->setMimeData(data);
  QMenu menu;
  fList.BuildBackgroundMenu(menu);
  QAction* links = menu.findChild<QAction*>("ShellListPasteLinks");
  ASSERT_NE(links, nullptr);
  ASSERT_TRUE(links->isEnabled());
  links->trigger();
  EXPECT_EQ(Output("readlink " + ShellQuote(In("one.txt (1)"))), one);
  EXPECT_EQ(fs::file_size(taken), 5u);
  EXPECT_NE(fList.NodeOfPath(In("one.txt (1)")), nullptr);
}

// --- Drag and drop ---------------------------------------------------------------------------

/// Drops the files on the list's viewport at pPoint as a file manager does.
Qt::DropAction DropOnto(TVellShellList& pList, const std::vector<std::string>& pFiles, QPoint pPoint,
                        Qt::KeyboardModifiers pKeys = Qt::NoModifier) {
  QMimeData data;
  QList<QUrl> urls;
  for (const std::string& file : pFiles)
    urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file)));
  data.setUrls(urls);
  data.setData("x-special/gnome-copied-files", "copy\n" + urls.front().toEncoded());
  QDragEnterEvent enter(pPoint, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data,
                        Qt::LeftButton, pKeys);
  QApplication::sendEvent(pList.viewport(), &enter);
  QDropEvent drop(QPointF(pPoint), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data,
                  Qt::LeftButton, pKeys);
  QApplication::sendEvent(pList.viewport(), &drop);
  return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

// A drop moves within one file system through the engine, answers the
// source with a copy (so it deletes nothing on the list's account) and
// reports the move once the engine confirms it; the moved file is gone and
// its target exists.
TEST_F(ShellListCommands, ADropMovesThroughTheEngineAndReportsWhatIsConfirmed) {
  const std::string source = fFolder.File("outside/dropped.txt", 6);
  fs::create_directory(In("shown"));
  fs::create_directory(In("shown/inner"));
  ASSERT_TRUE(fList.SetPath(In("shown")));
  // Onto the background: the shown folder.
  const QPoint background(10, fList.viewport()->height() - 5);
  EXPECT_EQ(DropOnto(fList, {source}, background), Qt::CopyAction);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !fReports.empty(); }, cCommandsHangBound));
  EXPECT_EQ(fReports[0].Operations,
            (TVellShellOperations{TVellShellOperation::sopMove, TVellShellOperation::sopDrop}));
  EXPECT_EQ(fReports[0].Files, std::vector<std::string>{source});
  EXPECT_EQ(fReports[0].Destination, In("shown"));
  EXPECT_FALSE(Exists(source));
  EXPECT_EQ(Output("stat -c %s " + ShellQuote(In("shown/dropped.txt"))), "6");

  // Onto a folder row with Ctrl: a copy into that folder.
  fReports.clear();
  const std::string copied = fFolder.File("outside/copied.txt", 2);
  TVirtualNode* inner = fList.NodeOfPath(In("shown/inner"));
  ASSERT_NE(inner, nullptr);
  const QPoint onInner = fList.GetDisplayRect(inner, TVellShellList::cColumnName).center();
  EXPECT_EQ(DropOnto(fList, {copied}, onInner, Qt::ControlModifier), Qt::CopyAction);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !fReports.empty(); }, cCommandsHangBound));
  EXPECT_TRUE(fReports[0].Operations.Contains(TVellShellOperation::sopCopy));
  EXPECT_EQ(fReports[0].Destination, In("shown/inner"));
  EXPECT_TRUE(Exists(copied));
  EXPECT_TRUE(Exists(In("shown/inner/copied.txt")));
}

// A drop that is refused or fails reports nothing: no source is told its
// files moved.
TEST_F(ShellListCommands, ARefusedOrFailedDropReportsNothing) {
  const std::string source = fFolder.File("outside/file", 1);
  fs::create_directory(In("shown"));
  ASSERT_TRUE(fList.SetPath(In("shown")));
  const QPoint background(10, fList.viewport()->height() - 5);
  bool execute = false;
  fList.OnBeforeShellDrop = [&](TVellShellList&, const std::string& pTarget,
                                const std::vector<std::string>& pFiles, bool& pExecute) {
    EXPECT_EQ(pTarget, In("shown"));
    EXPECT_EQ(pFiles, std::vector<std::string>{source});
    pExecute = execute;
  };
  EXPECT_EQ(DropOnto(fList, {source}, background), Qt::IgnoreAction);
  EXPECT_TRUE(Exists(source));

  execute = true;
  TFakeRunner runner;
  fList.FileOperationRunner = runner.Runner();
  DropOnto(fList, {source}, background);
  ASSERT_TRUE(runner.Finish);
  TFileOperationResult result;
  result.Operation = TVellOperationType::otMove;
  result.Items.push_back({source, "", 5, source + ": Permission denied", false});
  runner.Finish(result);
  EXPECT_TRUE(fReports.empty());

  // A folder never into itself; a read-only list takes nothing; a list that
  // allows copies only never moves.
  std::string target;
  const QPoint onShown(10, 5);
  EXPECT_EQ(fList.DropEffectAt(background, {In("shown")}, {}, target), TVellDropEffect::deNone);
  fList.AllowedDropEffects = {TVellDropEffect::deCopy};
  EXPECT_EQ(fList.DropEffectAt(background, {source}, Qt::ShiftModifier, target),
            TVellDropEffect::deCopy);
  fList.ReadOnly = true;
  EXPECT_EQ(fList.DropEffectAt(onShown, {source}, {}, target), TVellDropEffect::deNone);
}

// A drag carries the desktop's formats.
TEST_F(ShellListCommands, ADragCarriesTheDesktopsFormats) {
  const std::string one = fFolder.File("one", 1);
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  EXPECT_EQ(fList.CreateDragData(), nullptr);
  Select({one});
  std::unique_ptr<QMimeData> data(fList.CreateDragData());
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->urls().size(), 1);
  EXPECT_EQ(data->urls().front().toLocalFile().toStdString(), one);
  EXPECT_TRUE(data->data("x-special/gnome-copied-files").startsWith("copy\n"));
  // OnBeforeShellDrag may clear the data: no drag.
  fList.OnBeforeShellDrag = [](TVellShellList&, QMimeData*& pData) { pData = nullptr; };
  EXPECT_EQ(fList.CreateDragData(), nullptr);
}

// A list given no folder shows the drives view when first shown; with
// NoFillOnStartup it stays empty until a navigation.
TEST_F(ShellListCommands, NoFillOnStartupWaitsForANavigation) {
  for (const bool wait : {true, false}) {
    SCOPED_TRACE(wait ? "NoFillOnStartup" : "fill");
    TVellShellList list;
    list.NoFillOnStartup = wait;
    list.show();
    EXPECT_EQ(list.Path(), wait ? std::string() : std::string(cDrivesFolder));
    EXPECT_EQ(list.ItemCount() == 0, wait);
    ASSERT_TRUE(list.SetPath(fFolder.Path()));
    EXPECT_EQ(list.Path(), fFolder.Path());
  }
}

// --- Navigation -------------------------------------------------------------------------------

TEST_F(ShellListCommands, TheHistoryGoesBackAndForwardWithoutNewEntries) {
  for (const char* name : {"a", "b", "c", "d"})
    fs::create_directory(In(name));
  ASSERT_TRUE(fList.SetPath(In("a")));
  EXPECT_FALSE(fList.IsMovePossible(-1)) << "the first folder alone";
  ASSERT_TRUE(fList.SetPath(In("b")));
  ASSERT_TRUE(fList.SetPath(In("c")));
  EXPECT_TRUE(fList.MoveInHistory(-1));
  EXPECT_EQ(fList.Path(), In("b"));
  QTest::keyClick(&fList, Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(fList.Path(), In("a"));
  EXPECT_EQ(fList.History().size(), 3u);
  EXPECT_FALSE(fList.MoveInHistory(-1));
  QTest::keyClick(&fList, Qt::Key_Left, Qt::AltModifier | Qt::ControlModifier);
  EXPECT_EQ(fList.Path(), In("a")) << "Alt+Ctrl+Left is no history key";
  QTest::keyClick(&fList, Qt::Key_Right, Qt::AltModifier);
  EXPECT_EQ(fList.Path(), In("b"));
  QTest::mouseClick(fList.viewport(), Qt::ForwardButton);
  EXPECT_EQ(fList.Path(), In("c"));
  QTest::mouseClick(fList.viewport(), Qt::BackButton);
  EXPECT_EQ(fList.Path(), In("b"));
  // A new folder ends the forward part.
  ASSERT_TRUE(fList.SetPath(In("d")));
  EXPECT_EQ(fList.History(), (std::vector<std::string>{In("a"), In("b"), In("d")}));
  EXPECT_FALSE(fList.IsMovePossible(1));
  // A refused move keeps the place.
  fList.OnBeforeNavigate = [](const std::string&) { return false; };
  EXPECT_FALSE(fList.MoveInHistory(-1));
  EXPECT_EQ(fList.HistoryIndex(), 2);
  EXPECT_EQ(fList.Path(), In("d"));
}

// Opening a link to a folder shows the link's target; Enter on a folder
// opens it.
TEST_F(ShellListCommands, ALinkToAFolderOpensItsTarget) {
  fs::create_directories(In("real/inside"));
  fs::create_directory_symlink(In("real"), In("link"));
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  std::vector<std::string> asked;
  fList.OnBeforeShellCommand = [&](TVellShellList&, const std::string&,
                                   const std::shared_ptr<IItemIdListCollection>& pItems, bool&) {
    asked.push_back(pItems->GetItem(0)->DisplayPath());
  };
  Select({In("link")});
  QTest::keyClick(&fList, Qt::Key_Return);
  EXPECT_EQ(fList.Path(), fs::canonical(In("real")).string());
  EXPECT_NE(fList.NodeOfPath(fList.Path() + "/inside"), nullptr);
  EXPECT_EQ(asked.back(), fs::canonical(In("real")).string()) << "the chain sees the target";
}

// "Additional..." of the header's menu: the column selection dialog shows
// and hides the list's columns; one the list has no column for is left out.
TEST_F(ShellListCommands, TheHeadersColumnDialogShowsAndHidesColumns) {
  fFolder.File("a.txt", 10);
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  bool sawDialog = false;
  QTimer::singleShot(0, [&] {
    auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    sawDialog = true;
    auto* rows = form->findChild<QListWidget*>("ColumnsList");
    auto* ok = form->findChild<QPushButton*>("OkButton");
    ASSERT_TRUE(rows && ok);
    for (int i = 0; i < rows->count(); ++i) {
      const QString text = rows->item(i)->text();
      if (text == "Size")
        rows->item(i)->setCheckState(Qt::Unchecked);
      if (text == "Attributes" || text == "Title")
        rows->item(i)->setCheckState(Qt::Checked);
    }
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  QMenu menu;
  fList.FillHeaderMenu(menu);
  QAction* additional = menu.findChild<QAction*>("ColumnSelectionDialogEntry");
  ASSERT_NE(additional, nullptr);
  additional->trigger();
  EXPECT_TRUE(sawDialog);
  const TVirtualTreeColumns& columns = fList.Header().Columns();
  EXPECT_TRUE(columns[fList.ColumnOfId(TShellColumns::Attributes())].Visible());
  EXPECT_FALSE(columns[TVellShellList::cColumnSize].Visible());
  EXPECT_TRUE(columns[TVellShellList::cColumnName].Visible());
  EXPECT_EQ(fList.ColumnOfId(TShellColumns::Title()), NoColumn);
}

// A further column sorts by its values, not its texts: the access dates
// touch gives, in the order `ls -tu` lists them (oldest first here).
TEST_F(ShellListCommands, AFurtherColumnSortsByItsValuesAsLsOrdersThem) {
  const struct {
    const char* Name;
    const char* Accessed;
  } files[] = {{"a.txt", "2021-03-01 10:00"}, {"b.txt", "2009-11-20 08:30"},
               {"c.txt", "2021-02-28 23:59"}, {"d.txt", "1999-12-31 12:00"}};
  for (const auto& f : files) {
    fFolder.File(f.Name, 1);
    ASSERT_EQ(Output("touch -a -d " + ShellQuote(f.Accessed) + " " + ShellQuote(In(f.Name)) +
                     " && echo done"),
              "done");
  }
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  ASSERT_TRUE(fList.SetColumnVisibility(TShellColumns::AccessTime(), true));
  const TColumnIndex accessed = fList.ColumnOfId(TShellColumns::AccessTime());
  fList.Header().SetSortColumn(accessed);
  fList.SortTree(accessed, TSortDirection::sdAscending);
  std::vector<std::string> expected;
  for (const std::string& name : [&] {
         std::vector<std::string> lines;
         std::istringstream listing(Output("cd " + ShellQuote(fFolder.Path()) + " && ls -1tur"));
         for (std::string line; std::getline(listing, line);)
           lines.push_back(line);
         return lines;
       }())
    expected.push_back(In(name));
  EXPECT_EQ(fList.ItemPaths(), expected);
  // Written as the modification date is, the date touch set.
  EXPECT_EQ(fList.CellText(fList.NodeOfPath(In("d.txt")), accessed), "1999-12-31 12:00");
}

// A folder too large to read its further column while the click waits: the
// values are read on workers (the list says so right after the click) and
// the rows are then sorted by them, as `ls -tu` orders them, to the minute
// within one day (not by the day alone) and in both directions.
TEST_F(ShellListCommands, ALargeFolderIsSortedByAFurtherColumnOnceItsValuesAreRead) {
  constexpr int cFiles = 1200;
  for (int i = 0; i < cFiles; ++i) {
    const std::string path = In("file " + std::to_string(i) + ".txt");
    fFolder.File("file " + std::to_string(i) + ".txt", 1);
    // One day, a minute apart, in an order the names do not have.
    const int minute = (i * 7919) % cFiles;
    timespec times[2] = {{1'600'000'000 + minute * 60, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  ASSERT_TRUE(fList.SetColumnVisibility(TShellColumns::AccessTime(), true));
  const TColumnIndex accessed = fList.ColumnOfId(TShellColumns::AccessTime());
  const auto lsOrder = [&](const char* pOptions) {
    std::vector<std::string> paths;
    std::istringstream listing(
        Output("cd " + ShellQuote(fFolder.Path()) + " && ls -1 " + pOptions));
    for (std::string line; std::getline(listing, line);)
      paths.push_back(In(line));
    return paths;
  };
  fList.Header().SetSortColumn(accessed);
  fList.Header().SetSortDirection(TSortDirection::sdAscending);
  EXPECT_TRUE(fList.ReadingColumnValues());
  ASSERT_TRUE(test::WaitUntil([&] {
    QCoreApplication::processEvents();
    return !fList.ReadingColumnValues();
  }));
  EXPECT_EQ(fList.ItemPaths(), lsOrder("-tur"));
  fList.Header().SetSortDirection(TSortDirection::sdDescending);
  EXPECT_FALSE(fList.ReadingColumnValues()) << "the values are in";
  EXPECT_EQ(fList.ItemPaths(), lsOrder("-tu"));
}

// --- Special folders -------------------------------------------------------------------------

// The drives view shows the drives' columns, as findmnt and df see them;
// the header's menu offers those.
TEST_F(ShellListCommands, TheDrivesViewShowsCapacityAndFileSystemAsDfAndFindmnt) {
  ASSERT_TRUE(fList.SetSpecialFolder(TVellShellFolder::SF_DRIVES));
  const TVirtualTreeColumns& columns = fList.Header().Columns();
  std::vector<TShellColumnId> shown;
  for (TColumnIndex column = 0; column < static_cast<TColumnIndex>(columns.Count()); ++column)
    if (columns[column].Visible())
      shown.push_back(fList.ColumnId(column));
  EXPECT_EQ(shown, (std::vector<TShellColumnId>{TShellColumns::Name(), TShellColumns::StorageType(),
                                                TShellColumns::FullCapacity(),
                                                TShellColumns::FreeSize(),
                                                TShellColumns::FileSystem()}));
  EXPECT_EQ(fList.OfferedColumns(), shown);
  QMenu menu;
  fList.FillHeaderMenu(menu);
  QStringList titles;
  for (QAction* entry : menu.actions())
    if (!entry->isSeparator())
      titles << entry->text();
  EXPECT_EQ(titles, (QStringList{"Name", "Type", "Total size", "Free space", "File system",
                                 "Additional..."}));
  // The root's volume as findmnt and df report it.
  const struct {
    TShellColumnId Id;
    std::string Expected;
  } cases[] = {
      {TShellColumns::FileSystem(), Output("findmnt -n -o FSTYPE --mountpoint /")},
      {TShellColumns::FullCapacity(),
       FormatFileSize(std::stoll(Output("df -B1 --output=size / | tail -1")), false)},
      {TShellColumns::StorageType(), Output("findmnt -n -o FSTYPE --mountpoint /")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fList.CellText(fList.NodeOfPath("/"), fList.ColumnOfId(c.Id)), c.Expected)
        << TShellColumnIdText::ToString(c.Id);
}

// The drives view lists mount points (each one findmnt knows), "/" among
// them; "/" goes up to it and it goes up nowhere.
TEST_F(ShellListCommands, TheDrivesViewListsMountPoints) {
  ASSERT_TRUE(fList.SetSpecialFolder(TVellShellFolder::SF_DRIVES));
  EXPECT_EQ(fList.SpecialFolder(), TVellShellFolder::SF_DRIVES);
  const std::vector<std::string> drives = fList.ItemPaths();
  ASSERT_NE(std::find(drives.begin(), drives.end(), "/"), drives.end());
  for (const std::string& drive : drives) {
    SCOPED_TRACE(drive);
    EXPECT_EQ(Output("findmnt -n -o TARGET --mountpoint " + ShellQuote(drive) + " | head -1"), drive);
    EXPECT_FALSE(fList.CellText(fList.NodeOfPath(drive), TVellShellList::cColumnType).empty());
  }
  EXPECT_FALSE(fList.GoUp());
  Select({"/"});
  QTest::keyClick(&fList, Qt::Key_Return);
  EXPECT_EQ(fList.Path(), "/");
  EXPECT_EQ(fList.SpecialFolder(), TVellShellFolder::SF_FILESYSTEMFOLDER);
  EXPECT_TRUE(fList.GoUp());
  EXPECT_EQ(fList.Path(), std::string(cDrivesFolder));
  // Nothing is made in the drives view.
  std::string error;
  EXPECT_TRUE(fList.CreateNewFolder(error).empty());
  // Printers have no source here: refused with a reason.
  EXPECT_FALSE(fList.SetSpecialFolder(TVellShellFolder::SF_PRINTERS, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(fList.Path(), std::string(cDrivesFolder));
}

// The trash lists what gio put there by its original names, as trash-list
// does; Restore puts an entry back, Delete ends one for good.
TEST_F(ShellListCommands, TheTrashListsRestoresAndDeletesForGood) {
  if (!test::HaveProgram("gio") || !test::HaveProgram("trash-list"))
    GTEST_SKIP() << "gio or trash-list (trash-cli) is missing";
  test::TTempFolder data;
  test::TEnvScope home("XDG_DATA_HOME", data.Path().c_str());
  const std::string kept = fFolder.File("kept.txt", 3);
  const std::string ended = fFolder.File("ended.txt", 4);
  ASSERT_EQ(Output("gio trash " + ShellQuote(kept) + " " + ShellQuote(ended) + " && echo ok"), "ok");
  ASSERT_TRUE(fList.SetSpecialFolder(TVellShellFolder::SF_BITBUCKET));
  std::vector<std::string> names;
  for (TVirtualNode* node = fList.GetFirst(); node; node = fList.GetNextSibling(node))
    names.push_back(fList.CellText(node, TVellShellList::cColumnName));
  EXPECT_EQ(SortedCommandPaths(names), SortedCommandPaths({"ended.txt", "kept.txt"}));
  const std::string listed = Output("trash-list");
  EXPECT_NE(listed.find(kept), std::string::npos) << listed;

  const std::string trashedKept = data.Path() + "/Trash/files/kept.txt";
  ASSERT_NE(fList.NodeOfPath(trashedKept), nullptr);
  Select({trashedKept});
  ChooseVerb("restore");
  EXPECT_EQ(fList.ShowContextMenu({0, 0}), "restore");
  EXPECT_EQ(Output("stat -c %s " + ShellQuote(kept)), "3");
  EXPECT_EQ(fList.NodeOfPath(trashedKept), nullptr);
  EXPECT_EQ(Output("trash-list").find(kept), std::string::npos);

  const std::string trashedEnded = data.Path() + "/Trash/files/ended.txt";
  TFakeRunner runner;
  fList.FileOperationRunner = runner.Runner();
  Select({trashedEnded});
  QTest::keyClick(&fList, Qt::Key_Delete);
  ASSERT_EQ(runner.Operation, TVellOperationType::otDelete);
  EXPECT_FALSE(runner.Options.Contains(TOperationOption::soAllowUndo)) << "no trash in the trash";
  fs::remove(trashedEnded);
  TFileOperationResult result;
  result.Operation = TVellOperationType::otDelete;
  result.Items.push_back({trashedEnded, "", 0, "", false});
  runner.Finish(result);
  EXPECT_EQ(Output("trash-list"), "");
  EXPECT_FALSE(Exists(data.Path() + "/Trash/info/ended.txt.trashinfo"));
}

// --- Icons, filter and the items added ---------------------------------------------------

// Each type's icon is the theme icon gio names for the file (the first of
// its list that the theme has).
TEST_F(ShellListCommands, TypeIconsAreTheOnesGioNames) {
  if (!test::HaveProgram("gio"))
    GTEST_SKIP() << "gio (libglib2.0-bin) is missing";
  // The theme and its places, as the program installs them at start.
  RegisterShellUiPixels();
  const std::string text = fFolder.File("notes.txt", 1);
  const std::string image = fFolder.File("picture.png", 1);
  const std::string html = fFolder.File("page.html", 1);
  fs::create_directory(In("folder"));
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  const auto* images = dynamic_cast<const TShellListImages*>(fList.Images());
  ASSERT_NE(images, nullptr);
  for (const std::string& path : {text, image, html, In("folder")}) {
    SCOPED_TRACE(path);
    TVirtualNode* node = fList.NodeOfPath(path);
    ASSERT_NE(node, nullptr);
    bool ghosted = false;
    int index = -1;
    fList.OnGetImageIndex(fList, node, TVTImageKind::ikNormal, TVellShellList::cColumnName,
                          ghosted, index);
    ASSERT_GE(index, 0);
    const std::string gio =
        Output("gio info -a standard::icon " + ShellQuote(path) + " | sed -n 's/.*standard::icon: //p'");
    std::string expected;
    size_t start = 0;
    while (expected.empty() && start < gio.size()) {
      const size_t end = std::min(gio.find(", ", start), gio.size());
      const std::string name = gio.substr(start, end - start);
      if (QIcon::hasThemeIcon(QString::fromStdString(name)) &&
          name.find("-symbolic") == std::string::npos)
        expected = name;
      start = end + 2;
    }
    ASSERT_FALSE(expected.empty()) << "the theme has none of " << gio;
    EXPECT_EQ(images->NameAt(index), expected) << gio;
  }
}

TEST_F(ShellListCommands, TheFilterAndOnAddItemChooseTheFilesShown) {
  fFolder.File("a.txt", 1);
  fFolder.File("B.MD", 1);
  fFolder.File("c.log", 1);
  fs::create_directory(In("sub.dir"));
  fList.SetFilter("*.txt; *.md");
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  EXPECT_EQ(SortedCommandPaths(fList.ItemPaths()), SortedCommandPaths({In("a.txt"), In("B.MD"), In("sub.dir")}));
  fList.SetFilter("*");
  EXPECT_EQ(fList.ItemCount(), 4u);
  fList.OnAddItem = [](TVellShellList&, const TVellShellFolderEntry& pEntry, bool& pCanAdd) {
    pCanAdd = pEntry.Name != "c.log";
  };
  fList.FullRefresh();
  EXPECT_EQ(fList.NodeOfPath(In("c.log")), nullptr);
  fFolder.File("d.log", 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fList.NodeOfPath(In("d.log")) != nullptr; }, cCommandsHangBound));
}

// The parent's " .. " row comes first in either order, opens the parent,
// is no item of a command and cannot be renamed.
TEST_F(ShellListCommands, TheParentRowGoesUpAndIsNoItem) {
  fs::create_directory(In("sub"));
  const std::string file = fFolder.File("sub/file", 1);
  fList.SetShowParentFolder(true);
  ASSERT_TRUE(fList.SetPath(In("sub")));
  TVirtualNode* parent = fList.ParentItem();
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(fList.GetFirst(), parent);
  EXPECT_EQ(fList.CellText(parent, TVellShellList::cColumnName), " .. ");
  EXPECT_EQ(fList.ItemPaths(), std::vector<std::string>{file});
  fList.Header().SetSortDirection(TSortDirection::sdDescending);
  fList.SortTree(TVellShellList::cColumnName, TSortDirection::sdDescending);
  EXPECT_EQ(fList.GetFirst(), parent);
  fList.Header().SetSortDirection(TSortDirection::sdAscending);
  fList.ClearSelection();
  fList.SetSelected(parent, true);
  fList.SetFocusedNode(parent);
  EXPECT_TRUE(fList.SelectedPaths().empty());
  QTest::keyClick(&fList, Qt::Key_F2);
  EXPECT_EQ(fList.NameEditor(), nullptr);
  TFakeRunner runner;
  fList.FileOperationRunner = runner.Runner();
  QTest::keyClick(&fList, Qt::Key_Delete);
  EXPECT_EQ(runner.Calls, 0);
  QTest::keyClick(&fList, Qt::Key_Return);
  EXPECT_EQ(fList.Path(), fFolder.Path());
  // A root has no parent row.
  ASSERT_TRUE(fList.SetPath("/"));
  EXPECT_EQ(fList.ParentItem(), nullptr);
}

TEST_F(ShellListCommands, FileNameFormatHidesOnlyTheLastExtensionOfFiles) {
  fFolder.File("archive.tar.gz", 1);
  fFolder.File(".profile", 1);
  fs::create_directory(In("folder.d"));
  fList.SetShowHidden(true);
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  const std::map<std::string, std::string> shown = {
      {"archive.tar.gz", "archive.tar"}, {".profile", ".profile"}, {"folder.d", "folder.d"}};
  for (const auto& [name, text] : shown) {
    SCOPED_TRACE(name);
    TVirtualNode* node = fList.NodeOfPath(In(name));
    EXPECT_EQ(fList.CellText(node, TVellShellList::cColumnName), name);
    fList.SetFileNameFormat(TVellFileNameFormat::ExcludeExtensions);
    EXPECT_EQ(fList.CellText(node, TVellShellList::cColumnName), text);
    fList.SetFileNameFormat(TVellFileNameFormat::Auto);
  }
}

// The columns as the user left them come back for the same kind of folder;
// another kind keeps its own.
TEST_F(ShellListCommands, ColumnSettingsAreKeptPerKindOfFolder) {
  fs::create_directory(In("a"));
  fs::create_directory(In("b"));
  fFolder.File("b/big", 3000);
  fFolder.File("b/small", 1);
  ASSERT_TRUE(fList.SetPath(In("a")));
  TVirtualTreeColumns& columns = fList.Header().Columns();
  columns[TVellShellList::cColumnSize].SetWidth(137);
  fList.Header().SetSortColumn(TVellShellList::cColumnSize);
  fList.Header().SetSortDirection(TSortDirection::sdDescending);
  ASSERT_TRUE(fList.SetSpecialFolder(TVellShellFolder::SF_DRIVES));
  // The drives show their free space, not a size.
  const TColumnIndex freeSpace = fList.ColumnOfId(TShellColumns::FreeSize());
  ASSERT_NE(freeSpace, NoColumn);
  EXPECT_TRUE(columns[freeSpace].Visible());
  EXPECT_FALSE(columns[TVellShellList::cColumnSize].Visible());
  columns[freeSpace].SetWidth(61);
  ASSERT_TRUE(fList.SetPath(In("b")));
  EXPECT_EQ(columns[TVellShellList::cColumnSize].Width(), 137);
  EXPECT_TRUE(columns[TVellShellList::cColumnSize].Visible());
  EXPECT_FALSE(columns[freeSpace].Visible());
  EXPECT_EQ(fList.Header().SortColumn(), TVellShellList::cColumnSize);
  EXPECT_EQ(fList.ItemPaths(), (std::vector<std::string>{In("b/big"), In("b/small")}));
  ASSERT_TRUE(fList.SetSpecialFolder(TVellShellFolder::SF_DRIVES));
  EXPECT_EQ(columns[freeSpace].Width(), 61);
  // None keeps nothing.
  fList.PersistViewSettings = TVellPersistViewSettings::None;
  columns[TVellShellList::cColumnSize].SetWidth(99);
  ASSERT_TRUE(fList.SetPath(In("a")));
  EXPECT_EQ(columns[TVellShellList::cColumnSize].Width(), 99);
}

// The background picture is painted from memory at its corner; no file is
// made for it (inotifywait watches the temporary folder meanwhile).
TEST_F(ShellListCommands, TheBackgroundPictureIsPaintedFromMemoryAtItsCorner) {
  if (!test::HaveProgram("inotifywait"))
    GTEST_SKIP() << "inotifywait (inotify-tools) is missing";
  fFolder.File("a", 1);
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  fList.resize(300, 300);
  fList.show();
  const std::string tmp = fs::temp_directory_path().string();
  QProcess watch;
  watch.start("inotifywait", {"-m", "-e", "create,moved_to", "--format", "%f",
                              QString::fromStdString(tmp)});
  ASSERT_TRUE(watch.waitForStarted(cCommandsHangBound));
  // inotifywait says on stderr when its watch stands.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return watch.readAllStandardError().contains("Watches established"); }, cCommandsHangBound));
  const QImage plain = fList.viewport()->grab().toImage();
  QImage picture(40, 40, QImage::Format_RGB32);
  picture.fill(Qt::red);
  const struct TCase {
    TVellBackgroundImageStyle Style;
    QPoint Painted, Clear;
  } cases[] = {
      // Left-top: below the first row, where only the background was.
      {TVellBackgroundImageStyle::bisLeftTop, {20, 30},
       {fList.viewport()->width() - 20, fList.viewport()->height() - 20}},
      {TVellBackgroundImageStyle::bisRightBottom,
       {fList.viewport()->width() - 20, fList.viewport()->height() - 20},
       {20, fList.viewport()->height() - 20}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(static_cast<int>(test.Style));
    fList.SetBackgroundImageStyle(test.Style);
    fList.SetBackgroundImage(picture);
    const QImage shown = fList.viewport()->grab().toImage();
    const auto at = [](const QImage& pImage, QPoint pPoint) {
      return pImage.pixelColor(pPoint * pImage.devicePixelRatio());
    };
    EXPECT_NE(at(shown, test.Painted), at(plain, test.Painted));
    EXPECT_GT(at(shown, test.Painted).red(), at(shown, test.Painted).blue());
    EXPECT_EQ(at(shown, test.Clear), at(plain, test.Clear));
  }
  fList.SetBackgroundImage({});
  EXPECT_EQ(fList.viewport()->grab().toImage().pixelColor(20, 30), plain.pixelColor(20, 30));
  watch.terminate();
  ASSERT_TRUE(watch.waitForFinished(cCommandsHangBound));
  EXPECT_EQ(watch.readAllStandardOutput().indexOf("TVellShellList"), -1);
}

// The info tip of a row names it, its type, size and date.
TEST_F(ShellListCommands, TheInfoTipShowsTheRowsData) {
  const std::string file = fFolder.File("report.txt", 2048);
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  fList.show();
  TVirtualNode* node = fList.NodeOfPath(file);
  const QPoint at = fList.GetDisplayRect(node, TVellShellList::cColumnName).center();
  QHelpEvent help(QEvent::ToolTip, at, fList.viewport()->mapToGlobal(at));
  QApplication::sendEvent(fList.viewport(), &help);
  const std::string tip = QToolTip::text().toStdString();
  for (const std::string& part :
       {std::string("report.txt"), fList.CellText(node, TVellShellList::cColumnType),
        std::string("2 KB"), fList.CellText(node, TVellShellList::cColumnModified)})
    EXPECT_NE(tip.find(part), std::string::npos) << part << " in " << tip;
}

// The Thumbnails view shows a picture's thumbnail, made with Qt's readers
// and kept in the desktop's cache under the MD5 of its URI (md5sum); rows
// grow to hold it.
TEST_F(ShellListCommands, TheThumbnailsViewShowsAndCachesThumbnails) {
  test::TTempFolder cache;
  TVellThumbnailExtractor::SetCacheFolder(cache.Path());
  RegisterShellUiPixels();
  const std::string picture = fFolder.Path() + "/picture.png";
  QImage image(300, 200, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  ASSERT_TRUE(image.save(QString::fromStdString(picture)));
  const std::string text = fFolder.File("notes.txt", 10);
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  const int rowHeight = fList.GetDisplayRect(fList.NodeOfPath(text), NoColumn).height();
  QMenu menu;
  fList.BuildBackgroundMenu(menu);
  menu.findChild<QAction*>("ShellListViewThumbnails")->trigger();
  ASSERT_TRUE(fList.Thumbnails());
  EXPECT_GE(fList.GetDisplayRect(fList.NodeOfPath(text), NoColumn).height(), fList.ThumbnailSize());
  EXPECT_GT(fList.ThumbnailSize(), rowHeight);
  fList.show();
  fList.viewport()->grab(); // paints the rows, which asks for their thumbnails
  TVirtualNode* node = fList.NodeOfPath(picture);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fList.HasThumbnail(node); }, cCommandsHangBound));
  const std::string md5 =
      Output("printf %s " + ShellQuote("file://" + picture) + " | md5sum | cut -c1-32");
  EXPECT_TRUE(Exists(cache.Path() + "/normal/" + md5 + ".png")) << md5;
  TVellThumbnailExtractor::SetCacheFolder({});
}

// A file the file system keeps compressed (chattr +c, as lsattr shows it)
// shows in the compressed colour when the list colours them.
TEST_F(ShellListCommands, CompressedEntriesShowInTheirColour) {
  if (!test::HaveProgram("chattr") || !test::HaveProgram("lsattr"))
    GTEST_SKIP() << "chattr or lsattr (e2fsprogs) is missing";
  const std::string packed = fFolder.File("packed", 10);
  const std::string plain = fFolder.File("plain", 10);
  Output("chattr +c " + ShellQuote(packed) + " 2>/dev/null");
  const std::string flags = Output("lsattr -d " + ShellQuote(packed) + " | cut -d' ' -f1");
  if (flags.find('c') == std::string::npos)
    GTEST_SKIP() << "this file system keeps no compression flag (lsattr: " << flags << ")";
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  EXPECT_TRUE(fList.EntryOf(fList.NodeOfPath(packed))->IsCompressed);
  EXPECT_FALSE(fList.EntryOf(fList.NodeOfPath(plain))->IsCompressed);
  EXPECT_FALSE(fList.ItemTextColor(fList.NodeOfPath(packed)).isValid()) << "off by default";
  fList.ColorCompressed = true;
  fList.InvalidateTextColors();
  const QColor packedColour = fList.ItemTextColor(fList.NodeOfPath(packed));
  EXPECT_TRUE(packedColour.isValid());
  EXPECT_GT(packedColour.blue(), packedColour.red());
  EXPECT_FALSE(fList.ItemTextColor(fList.NodeOfPath(plain)).isValid());
}

// The background menu sorts by each shown column.
TEST_F(ShellListCommands, TheSortMenuOrdersByTheChosenColumn) {
  fFolder.File("big", 3000);
  fFolder.File("small", 10);
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  QMenu menu;
  fList.BuildBackgroundMenu(menu);
  QAction* bySize = menu.findChild<QAction*>(
      QString("_SortColumnPopupMenuItem%1").arg(TVellShellList::cColumnSize));
  ASSERT_NE(bySize, nullptr);
  bySize->trigger();
  EXPECT_EQ(fList.ItemPaths(), (std::vector<std::string>{In("small"), In("big")}));
  fList.BuildBackgroundMenu(menu);
  bySize = menu.findChild<QAction*>(
      QString("_SortColumnPopupMenuItem%1").arg(TVellShellList::cColumnSize));
  EXPECT_TRUE(bySize->isChecked());
  bySize->trigger();
  EXPECT_EQ(fList.ItemPaths(), (std::vector<std::string>{In("big"), In("small")}));
}

} // namespace
