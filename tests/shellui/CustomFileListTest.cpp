// The custom file list: adding lines with and without "-" marks, Paths read
// back and assigned again, duplicates, virtual items in a file-system list,
// the existence check, and the commands that act on entries, not files;
// the desktop's context menu on the entries (Open with starts the
// application with the file), drags that offer only what
// every entry allows, and the info tip.
#include "shellui/CustomFileList.h"

#include "shellui/FileListOperations.h"
#include "shellui/FileOperation.h"
#include "shell/MimeApps.h"
#include "tests/shellui/TestShellList.h"
#include "ui/Clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

void WriteText(const std::string& pPath, const std::string& pText) {
  std::ofstream(pPath, std::ios::binary | std::ios::trunc) << pText;
}

/// The custom list with the columns name and size.
class TTestFileList : public TVellCustomFileList {
public:
  using TVellCustomFileList::TVellCustomFileList;
  void CreateColumns() override {
    Columns().BeginUpdate();
    for (const TShellColumnId& id : {TShellColumns::Name(), TShellColumns::Size()})
      AddColumn(ReadColumnInfo(id));
    Columns().EndUpdate();
    SetColumnsCreated(true);
  }
  std::vector<TVellSelectionState> States() const {
    std::vector<TVellSelectionState> states;
    for (int i = 0; i < ItemCount(); ++i)
      states.push_back(Item(i)->CheckState());
    return states;
  }
};

class CustomFileList : public testing::Test {
protected:
  void SetUp() override {
    fA = fs::path(fFolder.Path()) / "alpha";
    fB = fs::path(fFolder.Path()) / "beta";
    fs::create_directories(fA);
    fs::create_directories(fB);
    fList.CreateColumns();
  }
  test::TTempFolder fFolder;
  std::string fA;
  std::string fB;
  TTestFileList fList;
};

TEST_F(CustomFileList, AddStringsReadsMarksAndTheNetworkLine) {
  fList.SetCheckboxes(true);
  fList.FileSystemOnly = false;
  fList.AddStrings({fA, "", "-" + fB, "\\\\"}, true);
  ASSERT_EQ(fList.ItemCount(), 3);
  EXPECT_EQ(fList.Item(0)->Path(), fA);
  EXPECT_EQ(fList.Item(0)->CheckState(), TVellSelectionState::ssChecked);
  EXPECT_EQ(fList.Item(1)->Path(), fB);
  EXPECT_EQ(fList.Item(1)->CheckState(), TVellSelectionState::ssUnChecked);
  EXPECT_TRUE(
      fList.FileItem(2)->AbsoluteItemIdList()->IsSpecialFolder(TVellShellFolder::SF_NETWORK));
}

TEST_F(CustomFileList, PathsRoundTripThroughPathsAndAddStrings) {
  fList.SetCheckboxes(true);
  fList.PrefixCheckStates = true;
  fList.AddStrings({fB, "-" + fA}, true);
  const std::vector<std::string> saved = fList.Paths();
  EXPECT_EQ(saved, (std::vector<std::string>{"-" + fA, fB}));

  // Assigned back, the marks are check states again, not parts of paths.
  fList.SetPaths(saved);
  EXPECT_EQ(fList.Paths(), saved);
  ASSERT_NE(fList.ReturnItemInList(fA), nullptr);
  EXPECT_EQ(fList.ReturnItemInList(fA)->CheckState(), TVellSelectionState::ssUnChecked);
  EXPECT_EQ(fList.ReturnItemInList(fB)->CheckState(), TVellSelectionState::ssChecked);
  EXPECT_EQ(fList.ReturnItemInList("-" + fA), nullptr);

  // And through a second list, as a stored setting comes back.
  TTestFileList other;
  other.CreateColumns();
  other.SetCheckboxes(true);
  other.PrefixCheckStates = true;
  other.AddStrings(saved, true);
  EXPECT_EQ(other.Paths(), saved);
}

TEST_F(CustomFileList, PathsOfAnyNameRoundTrip) {
  // Names a settings file carries back: blanks, a leading "-" inside the
  // path, wildcard characters, a backslash, non-ASCII and bytes that are no
  // UTF-8; only a mark in front of the whole path is a check state.
  std::vector<std::string> folders;
  for (const char* name : {"two words", "-dash", "star*?", "back\\slash", "f\xc3\xbcr",
                           "bad\xff\xfe", "trailing "}) {
    const std::string path = fFolder.Path() + "/" + name;
    fs::create_directories(path);
    folders.push_back(path);
  }
  fList.SetCheckboxes(true);
  fList.PrefixCheckStates = true;
  std::vector<std::string> lines;
  for (size_t i = 0; i < folders.size(); ++i)
    lines.push_back(i % 2 ? "-" + folders[i] : folders[i]);
  fList.AddStrings(lines, true);
  ASSERT_EQ(fList.ItemCount(), static_cast<int>(folders.size()));
  std::vector<std::string> saved = fList.Paths();
  std::vector<std::string> expected = lines;
  std::sort(expected.begin(), expected.end());
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(saved, expected);

  TTestFileList other;
  other.CreateColumns();
  other.SetCheckboxes(true);
  other.PrefixCheckStates = true;
  other.SetPaths(fList.Paths());
  EXPECT_EQ(other.Paths(), fList.Paths());
  for (size_t i = 0; i < folders.size(); ++i) {
    TVellFileListItem* entry = other.ReturnItemInList(folders[i]);
    ASSERT_NE(entry, nullptr) << folders[i];
    EXPECT_EQ(entry->CheckState(),
              i % 2 ? TVellSelectionState::ssUnChecked : TVellSelectionState::ssChecked)
        << folders[i];
    EXPECT_TRUE(fs::is_directory(entry->Path())) << entry->Path();
  }
}

TEST_F(CustomFileList, DuplicatesAreOneEntryUnlessAllowed) {
  TVellFileListItem* first = fList.Add(fA, false);
  EXPECT_EQ(fList.Add(fA + "/", false), first);
  EXPECT_EQ(fList.ItemCount(), 1);
  fList.AllowDuplicates = true;
  fList.Add(fA, false);
  EXPECT_EQ(fList.ItemCount(), 2);
  fList.DeleteItem(fA);
  EXPECT_EQ(fList.ItemCount(), 0);
}

TEST_F(CustomFileList, BadAddsRaiseTheirMessages) {
  const auto message = [](auto&& pCall) {
    try {
      pCall();
    } catch (const EArgumentException& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  EXPECT_EQ(message([&] { fList.Add(std::string(), false); }), "pPath must be assigned");
  EXPECT_EQ(message([&] { fList.Add(TItemIdListPtr(), false); }), "pItemIdList must be assigned");
  EXPECT_EQ(message([&] {
              fList.Add(TVellItemIdList::CreateForSpecialFolder(TVellShellFolder::SF_DRIVES),
                        false);
            }),
            "Virtual elements cannot be added if FileSystemOnly is true");
  EXPECT_EQ(fList.ItemCount(), 0);
}

TEST_F(CustomFileList, RefusedEntriesAreNotAdded) {
  fList.OnAddPath = [&](QObject*, const std::string& pPath, bool& pCanAdd) {
    pCanAdd = pPath != fB;
  };
  EXPECT_NE(fList.Add(fA, false), nullptr);
  EXPECT_EQ(fList.Add(fB, false), nullptr);
  EXPECT_EQ(fList.ItemCount(), 1);
}

TEST_F(CustomFileList, MissingPathGoesAfterTheExistenceCheck) {
  fList.CheckIfExists = true;
  int deletions = 0;
  QObject::connect(fList.model(), &QAbstractItemModel::rowsRemoved, [&] { ++deletions; });
  fList.Add(fA, false);
  fList.Add(fFolder.Path() + "/missing", false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fList.ItemCount() == 1; }, 60000));
  EXPECT_EQ(fList.Item(0)->Path(), fA);
  EXPECT_EQ(deletions, 1);
}

TEST_F(CustomFileList, EntriesFollowTheirFoldersBeingRenamedAndDeleted) {
  fList.CheckIfExists = true;
  fList.Add(fA, false);
  fList.Add(fB, false);
  // Once the existence checks have answered, the folder that holds the
  // entries is watched.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const std::vector<std::string> watched = fList.ChangeNotifier().Directories();
        return std::find(watched.begin(), watched.end(), fFolder.Path()) != watched.end();
      },
      60000));
  const std::string renamed = fFolder.Path() + "/alpha renamed";
  fs::rename(fA, renamed);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fList.ReturnItemInList(renamed) != nullptr; }, 60000))
      << "the rename was not followed";
  EXPECT_EQ(fList.ReturnItemInList(renamed)->Caption(), renamed);
  EXPECT_EQ(fList.ReturnItemInList(fA), nullptr);
  fs::remove_all(fB);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fList.ReturnItemInList(fB) == nullptr; }, 60000))
      << "the deletion was not followed";
  EXPECT_EQ(fList.ItemCount(), 1);
}

TEST_F(CustomFileList, DeleteRemovesEntriesAndLeavesTheDisk) {
  fList.Add(fA, false);
  fList.Add(fB, false);
  fList.SetSelectedPaths({fA});
  EXPECT_EQ(fList.SelectedPaths(), std::vector<std::string>{fA});
  EXPECT_FALSE(fList.InvokeCommandOnSelected(TShellCommand(TShellAction::saDelete)));
  ASSERT_EQ(fList.ItemCount(), 1);
  EXPECT_EQ(fList.Item(0)->Path(), fB);
  EXPECT_TRUE(fs::exists(fA));
  fList.SetSelectedPaths({});
  EXPECT_TRUE(fList.SelectedPaths().empty());
}

TEST_F(CustomFileList, PasteAndDropAddEntriesAndCopyNothing) {
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(QString::fromStdString(fA)),
                 QUrl::fromLocalFile(QString::fromStdString(fB))});
  QApplication::clipboard()->setMimeData(data);
  EXPECT_TRUE(fList.InvokeCommandOnSelected(TShellCommand(TShellAction::saPaste)));
  EXPECT_EQ(fList.ItemCount(), 2);
  // Nothing was copied: the folder holds the two folders it had.
  EXPECT_EQ(std::distance(fs::directory_iterator(fFolder.Path()), fs::directory_iterator()), 2);

  fList.Clear();
  QMimeData dropped;
  dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(fB))});
  bool asked = false;
  fList.OnBeforeShellDrop = [&](QObject*, TVellCheckableListItem*,
                                const std::vector<std::string>& pFiles, bool& pExecute, int) {
    asked = true;
    EXPECT_EQ(pFiles, std::vector<std::string>{fB});
    pExecute = false;
  };
  fList.Drop(&dropped, 0, {});
  EXPECT_TRUE(asked);
  EXPECT_EQ(fList.ItemCount(), 0);
  fList.OnBeforeShellDrop = nullptr;
  fList.Drop(&dropped, 0, {});
  ASSERT_EQ(fList.ItemCount(), 1);
  EXPECT_EQ(fList.Item(0)->Path(), fB);
  EXPECT_EQ(fList.Item(0)->CheckState(), TVellSelectionState::ssUnused);
}

/// A file-operation runner that deletes what it is told to except the
/// paths in Refuse, and reports each item as the component does.
struct TFakeRunner {
  std::vector<std::string> Refuse;
  std::vector<std::string> Sources;
  TVellOperationType Operation = TVellOperationType::otCopy;
  std::string Destination;
  std::function<void(const TFileOperationResult&)> Finish;

  TFileListOperationRunner Runner() {
    return [this](TVellOperationType pOperation, const std::vector<std::string>& pSources,
                  const std::string& pDestination, TOperationOptions,
                  std::function<void(const TFileOperationResult&)> pOnFinished) {
      Operation = pOperation;
      Sources = pSources;
      Destination = pDestination;
      Finish = std::move(pOnFinished);
    };
  }
  /// Ends the run: the items not refused are done.
  void End() {
    TFileOperationResult result;
    result.Operation = Operation;
    for (const std::string& source : Sources) {
      TFileOperationItemResult item;
      item.Source = source;
      if (std::find(Refuse.begin(), Refuse.end(), source) != Refuse.end()) {
        item.ErrorCode = 5;
        item.ErrorText = source + ": Access is denied.";
        result.LastErrorCode = static_cast<int32_t>(0x80070005u);
      } else if (Operation == TVellOperationType::otDelete) {
        fs::remove_all(source);
      }
      result.Items.push_back(item);
    }
    Finish(result);
  }
};

struct TListReported {
  TVellShellOperations Operations;
  std::vector<std::string> Files;
  std::string Destination;
};

TEST_F(CustomFileList, ExecutedDeleteRemovesAndReportsOnlyWhatTheComponentDeleted) {
  const std::string c = fFolder.Path() + "/gamma";
  fs::create_directories(c);
  fList.ExecuteDelete = true;
  TFakeRunner fake;
  fake.Refuse = {fB, c};
  fList.FileOperationRunner = fake.Runner();
  std::vector<TListReported> reported;
  fList.OnOperation = [&](QObject*, TVellShellOperations pOperations,
                          const std::vector<std::string>& pFiles, const std::string& pDestination) {
    reported.push_back({pOperations, pFiles, pDestination});
  };
  for (const std::string& path : {fA, fB, c})
    fList.Add(path, false);
  fList.SelectAll();
  EXPECT_TRUE(fList.InvokeCommandOnSelected(TShellCommand(TShellAction::saDelete)));
  // Nothing is claimed before the component has ended.
  EXPECT_EQ(fList.ItemCount(), 3);
  EXPECT_TRUE(reported.empty());
  // The component failed on gamma, yet gamma is gone by other means.
  fs::remove_all(c);
  fake.End();
  ASSERT_EQ(fList.ItemCount(), 1);
  EXPECT_EQ(fList.Item(0)->Path(), fB) << "the entry whose file stayed must stay";
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].Operations,
            (TVellShellOperations{TVellShellOperation::sopDelete, TVellShellOperation::sopRemove}));
  EXPECT_EQ(reported[0].Files, std::vector<std::string>{fA});
  EXPECT_TRUE(fs::exists(fB));
}

TEST_F(CustomFileList, WithoutARunnerAnExecutedDeleteChangesNothing) {
  SetFileListOperationRunner(nullptr);
  fList.ExecuteDelete = true;
  fList.Add(fA, false);
  fList.SelectAll();
  EXPECT_FALSE(fList.InvokeCommandOnSelected(TShellCommand(TShellAction::saDelete)));
  SetFileListOperationRunner(FileOperationComponentRunner());
  EXPECT_EQ(fList.ItemCount(), 1);
  EXPECT_TRUE(fs::exists(fA));
}

TEST_F(CustomFileList, AnExecutedDeleteGoesThroughTheFileOperationComponentByDefault) {
  // The trash of this test lives in its own folder, never in the user's.
  const std::optional<std::string> oldDataHome =
      std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME"))
                                   : std::nullopt;
  const fs::path dataHome = fs::path(fFolder.Path()) / "data";
  fs::create_directories(dataHome);
  ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
  fList.ExecuteDelete = true;
  fList.Add(fA, false);
  fList.Add(fB, false);
  fList.SetSelectedPaths({fA});
  std::vector<std::vector<std::string>> reported;
  fList.OnOperation = [&](QObject*, TVellShellOperations, const std::vector<std::string>& pFiles,
                          const std::string&) { reported.push_back(pFiles); };
  EXPECT_TRUE(fList.InvokeCommandOnSelected(TShellCommand(TShellAction::saDelete)));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !reported.empty(); }, 60000));
  if (oldDataHome)
    ::setenv("XDG_DATA_HOME", oldDataHome->c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
  EXPECT_FALSE(fs::exists(fA));
  EXPECT_TRUE(fs::exists(fB));
  ASSERT_EQ(fList.ItemCount(), 1);
  EXPECT_EQ(fList.Item(0)->Path(), fB);
  EXPECT_EQ(reported, std::vector<std::vector<std::string>>{{fA}});
}

TEST_F(CustomFileList, PasteIntoAFolderReportsTheConfirmedItemsAsMoved) {
  const std::string one = fFolder.File("src/one.txt", 3);
  const std::string two = fFolder.File("src/two.txt", 3);
  auto* data = new QMimeData;
  PutClipboardItems(*data, FileListClipboardItems({one, two}, true));
  QApplication::clipboard()->setMimeData(data);
  TFakeRunner fake;
  fake.Refuse = {two};
  fList.FileOperationRunner = fake.Runner();
  std::vector<TListReported> reported;
  fList.OnOperation = [&](QObject*, TVellShellOperations pOperations,
                          const std::vector<std::string>& pFiles, const std::string& pDestination) {
    reported.push_back({pOperations, pFiles, pDestination});
  };
  fList.Add(fA, false);
  fList.SetSelectedPaths({fA});
  ASSERT_TRUE(fList.PasteIntoSelected());
  EXPECT_EQ(fake.Operation, TVellOperationType::otMove);
  EXPECT_EQ(fake.Destination, fA);
  EXPECT_TRUE(reported.empty());
  fake.End();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].Operations,
            (TVellShellOperations{TVellShellOperation::sopPaste, TVellShellOperation::sopAdd,
                                  TVellShellOperation::sopMove}));
  EXPECT_EQ(reported[0].Files, std::vector<std::string>{one});
  EXPECT_EQ(reported[0].Destination, fA);
}

/// The captions of a menu's entries, a submenu as "caption >", a disabled
/// entry with " (off)".
std::vector<std::string> Captions(QMenu& pMenu) {
  std::vector<std::string> offered;
  for (QAction* action : pMenu.actions())
    if (!action->isSeparator())
      offered.push_back(action->text().toStdString() + (action->menu() ? " >" : "") +
                        (action->isEnabled() ? "" : " (off)"));
  return offered;
}

/// The action captioned pCaption in the menu or its submenus; nullptr.
QAction* FindAction(QMenu& pMenu, const std::string& pCaption) {
  for (QAction* action : pMenu.actions()) {
    if (action->menu())
      if (QAction* inner = FindAction(*action->menu(), pCaption))
        return inner;
    if (!action->menu() && action->text().toStdString() == pCaption)
      return action;
  }
  return nullptr;
}

TEST_F(CustomFileList, TheContextMenuOffersTheDesktopsCommandsOnTheSelection) {
  const std::string file = fFolder.Path() + "/note.txt";
  WriteText(file, "x");
  // One application for text files, which writes its arguments to a file.
  const std::string apps = fFolder.Path() + "/apps";
  const std::string record = fFolder.Path() + "/opened";
  fs::create_directories(apps + "/data/applications");
  fs::create_directories(apps + "/config");
  WriteText(apps + "/record", "#!/bin/sh\nout=\"$1\"; shift\n"
                              "printf '%s\\n' \"$@\" > \"$out.tmp\"; mv \"$out.tmp\" \"$out\"\n");
  fs::permissions(apps + "/record", fs::perms::owner_all);
  WriteText(apps + "/data/applications/viewer.desktop",
            "[Desktop Entry]\nType=Application\nName=Viewer\nExec=\"" + apps + "/record\" \"" +
                record + "\" %F\n");
  WriteText(apps + "/data/applications/mimeinfo.cache",
            "[MIME Cache]\ntext/plain=viewer.desktop;\n");
  TMimeAppsFolders folders;
  folders.ConfigHome = apps + "/config";
  folders.DataHome = apps + "/data";
  fList.MimeApps = std::make_shared<const TMimeApps>(folders);

  fList.Add(fA, false);
  fList.Add(file, false);
  QMenu extra;
  bool extraRan = false;
  QObject::connect(extra.addAction("Extra"), &QAction::triggered, [&] { extraRan = true; });
  fList.PopupMenu = &extra;
  std::vector<std::string> offered;
  std::string pick;
  fList.ExecContextMenu = [&](QMenu& pMenu, QPoint) -> QAction* {
    offered = Captions(pMenu);
    QAction* chosen = FindAction(pMenu, pick);
    if (chosen && chosen->text() == "Extra")
      chosen->trigger(); // as QMenu::exec runs it
    return chosen;
  };
  // Nothing selected: no menu.
  EXPECT_EQ(fList.ShowContextMenu({}), "");
  EXPECT_TRUE(offered.empty());

  // A file: the desktop's file menu without what nobody here carries out.
  fList.SetItemSelected(1, true);
  pick = "Viewer";
  EXPECT_EQ(fList.ShowContextMenu({}), "openwith:viewer.desktop");
  EXPECT_EQ(offered, (std::vector<std::string>{"&Open", "Open wit&h... >",
                                               "&Open in File Explorer", "Cu&t", "&Copy",
                                               "Cop&y as Path", "Open &command prompt", "&Rename",
                                               "&Delete", "Extra"}));
  // The application got the file (a bound only a hang reaches).
  for (int i = 0; i < 6000 && !fs::exists(record); ++i)
    QTest::qWait(10);
  std::ifstream opened(record);
  std::string line;
  std::getline(opened, line);
  EXPECT_EQ(line, file);

  // The before-command chain may refuse what starts programs.
  std::vector<std::string> asked;
  fList.OnBeforeCommand = [&](TBeforeCommandEventArgs& pArgs) {
    asked.push_back(pArgs.fCommand.ToCommand());
    pArgs.fCancel = true;
    return false;
  };
  QApplication::clipboard()->setText("before");
  pick = "Cop&y as Path";
  fList.ShowContextMenu({});
  EXPECT_EQ(asked, std::vector<std::string>{"copypath"});
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "before");
  fList.OnBeforeCommand = nullptr;
  // Copy as Path of both entries: one path a line, in list order.
  fList.SelectAll();
  EXPECT_EQ(fList.ShowContextMenu({}), "copypath");
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), fA + "\n" + file);

  // Delete removes the entry; the file stays (the list's delete removes
  // entries).
  fList.SetSelectedPaths({});
  fList.SetItemSelected(1, true);
  pick = "&Delete";
  EXPECT_EQ(fList.ShowContextMenu({}), "delete");
  ASSERT_EQ(fList.ItemCount(), 1);
  EXPECT_TRUE(fs::exists(file));

  // A folder: Paste, off while the clipboard holds no files.
  fList.SetItemSelected(0, true);
  pick = "";
  fList.ShowContextMenu({});
  EXPECT_NE(std::find(offered.begin(), offered.end(), "&Paste (off)"), offered.end());

  // A read-only list offers no command that changes anything.
  fList.SetReadOnly(true);
  pick = "&Delete";
  EXPECT_EQ(fList.ShowContextMenu({}), "");
  EXPECT_EQ(offered, (std::vector<std::string>{"&Open", "&Open in File Explorer", "&Copy",
                                               "Cop&y as Path", "Open &command prompt",
                                               "Extra"}));
  EXPECT_EQ(fList.ItemCount(), 1);
  pick = "Extra";
  EXPECT_EQ(fList.ShowContextMenu({}), "");
  EXPECT_TRUE(extraRan);
  // Copy puts the entry on the clipboard; the owner may handle the menu.
  pick = "&Copy";
  EXPECT_EQ(fList.ShowContextMenu({}), "copy");
  ASSERT_NE(QApplication::clipboard()->mimeData(), nullptr);
  EXPECT_EQ(QApplication::clipboard()->mimeData()->urls().value(0).toLocalFile().toStdString(), fA);
  fList.OnContextPopup = [](QObject*, QPoint, bool& pHandled) { pHandled = true; };
  offered.clear();
  EXPECT_EQ(fList.ShowContextMenu({}), "");
  EXPECT_TRUE(offered.empty());
}

TEST_F(CustomFileList, ADragOffersOnlyWhatEveryEntryAllows) {
  const std::string file = fFolder.Path() + "/moved.txt";
  WriteText(file, "x");
  fList.Add(file, false);
  fList.Add("/", false); // a drive: copied or linked, never moved
  fList.SetAllowedDragEffects({TVellDropEffect::deCopy, TVellDropEffect::deMove});
  fList.SetItemSelected(0, true);
  const struct {
    TVellDropEffect CopyMode;
    bool WithDrive;
    uint32_t Effects;
  } cases[] = {
      {TVellDropEffect::deDefault, false, 3}, {TVellDropEffect::deDefault, true, 1},
      {TVellDropEffect::deMove, false, 2},    {TVellDropEffect::deMove, true, 0},
      {TVellDropEffect::deLink, true, 4},
  };
  for (const auto& c : cases) {
    fList.CopyMode = c.CopyMode;
    fList.SetItemSelected(1, c.WithDrive);
    EXPECT_EQ(fList.DragEffectsOfSelection(), c.Effects)
        << EnumIdentifier(c.CopyMode) << (c.WithDrive ? " with the drive" : "");
  }
  // The drag runs with those effects and reports what the target did.
  std::vector<std::string> reports;
  fList.OnOperation = [&](QObject*, TVellShellOperations pOperations,
                          const std::vector<std::string>& pFiles, const std::string&) {
    reports.push_back(std::to_string(pOperations.Contains(TVellShellOperation::sopDrag)) +
                      std::to_string(pOperations.Contains(TVellShellOperation::sopMove)) +
                      std::to_string(pOperations.Contains(TVellShellOperation::sopRemove)) + " " +
                      (pFiles.empty() ? "" : pFiles.front()));
  };
  uint32_t offeredEffects = 99;
  bool targetMoves = true;
  fList.ExecDrag = [&](QMimeData* pData, uint32_t pEffects) -> uint32_t {
    offeredEffects = pEffects;
    EXPECT_TRUE(pData->hasUrls());
    if ((pEffects & 2) && targetMoves)
      std::rename(file.c_str(), (file + ".there").c_str());
    return pEffects & 2;
  };
  fList.CopyMode = TVellDropEffect::deDefault;
  fList.SetItemSelected(1, false);
  fList.StartShellDrag(Qt::LeftButton);
  EXPECT_EQ(offeredEffects, 3u);
  EXPECT_EQ(reports, std::vector<std::string>{"111 " + file});
  EXPECT_EQ(fList.DragButton(), 0);
  // A target that says it moved the file but left it in its place: no move
  // is reported (its entry would go while the file is still there).
  std::rename((file + ".there").c_str(), file.c_str());
  targetMoves = false;
  fList.StartShellDrag(Qt::LeftButton);
  EXPECT_EQ(reports.size(), 1u);
  // With the drive no move is offered; nothing moved, nothing reported.
  fList.SetItemSelected(1, true);
  fList.StartShellDrag(Qt::LeftButton);
  EXPECT_EQ(offeredEffects, 1u);
  EXPECT_EQ(reports.size(), 1u);
  // The owner may take the data away: no drag then.
  fList.OnBeforeShellDrag = [](QObject*, QMimeData*& pData) {
    delete pData;
    pData = nullptr;
  };
  offeredEffects = 99;
  fList.StartShellDrag(Qt::LeftButton);
  EXPECT_EQ(offeredEffects, 99u);
}

TEST_F(CustomFileList, TheInfoTipIsFetchedOnceAndNotForADrive) {
  const std::string file = fFolder.Path() + "/tip.txt";
  WriteText(file, "twelve bytes");
  TVellFileListItem* entry = fList.Add(file, false);
  TVellFileListItem* drive = fList.Add("/", false);
  ASSERT_TRUE(entry && drive);
  const std::string tip = fList.InfoTipOf(*entry, true, {});
  EXPECT_NE(tip.find("12"), std::string::npos) << tip; // the size line
  EXPECT_EQ(entry->InfoTip, tip);
  // The cached tip is used: a changed file shows the old tip until the
  // entry's data is reset.
  WriteText(file, "now it is longer");
  EXPECT_EQ(fList.InfoTipOf(*entry, true, {}), tip);
  entry->ResetData();
  EXPECT_NE(fList.InfoTipOf(*entry, true, {}), tip);
  // A drive is not asked; an extra line stands alone then.
  EXPECT_EQ(fList.InfoTipOf(*drive, true, {}), "");
  EXPECT_EQ(drive->InfoTip, "-");
  EXPECT_EQ(fList.InfoTipOf(*drive, false, "free: 1 GB"), "free: 1 GB");
  EXPECT_EQ(fList.InfoTipOf(*entry, true, "extra"), entry->InfoTip + "\r\nextra");
  fList.OnInfoTip = [](QObject*, TVellFileListItem*, std::string& pTip) { pTip = "mine"; };
  EXPECT_EQ(fList.InfoTipOf(*entry, true, {}), "mine");
}

} // namespace
} // namespace norvane
