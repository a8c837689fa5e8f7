// The custom file list: adding lines with and without "-" marks, Paths read
// back and assigned again, duplicates, virtual items in a file-system list,
// the existence check, and the commands that act on entries, not files.
#include "shellui/CustomFileList.h"

#include "shellui/FileListOperations.h"
#include "shellui/FileOperation.h"
#include "tests/shellui/TestShellList.h"
#include "ui/Clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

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

struct TReported {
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
  std::vector<TReported> reported;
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
  std::vector<TReported> reported;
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

} // namespace
} // namespace norvane
