// The shell tree against the file system: listings match `find`, LocateNode
// opens exactly the chain to a path, path identity is exact, and the check
// boxes show and change the selection list.
#include "shellui/ShellTree.h"

#include "concurrency/ThreadingPool.h"
#include "platform/Exceptions.h"
#include "shellui/ShellBreadCrumbBar.h"

#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <unistd.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;

/// Long enough that only a hang reaches it.
constexpr int cHangBound = 120000;

class ShellTreeTest : public testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/norvane-shelltree-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fRoot = pattern;
    for (const char* folder : {"a/b/c", "a/b2", "a2/x", "A/inner", ".hidden/deep", ".other"})
      fs::create_directories(fRoot + "/" + folder);
    std::ofstream(fRoot + "/a/file.txt") << "x";
    fTree.resize(600, 400);
    fTree.SetRootedAtFileSystemFolder(fRoot);
    fTree.show();
  }
  void TearDown() override { fs::remove_all(fRoot); }

  void Settle() {
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !fTree.IsLoading() && fTree.PendingSelection().empty(); }, cHangBound));
  }

  /// What `find` lists below pDir (pDepth 1: the folder's own sub-folders).
  static std::set<std::string> Find(const std::string& pDir, int pDepth) {
    std::string command = "find '" + pDir + "' -mindepth 1";
    if (pDepth > 0)
      command += " -maxdepth " + std::to_string(pDepth);
    command += " -type d -not -name '.*' -not -path '*/.*'";
    std::set<std::string> result;
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[4096];
    while (pipe && std::fgets(line, sizeof line, pipe)) {
      std::string path = line;
      if (!path.empty() && path.back() == '\n')
        path.pop_back();
      result.insert(path);
    }
    if (pipe)
      ::pclose(pipe);
    return result;
  }

  std::set<std::string> ChildPaths(TVellShellTreeNode* pNode) {
    std::set<std::string> result;
    for (TVellShellTreeNode* child : fTree.Children(pNode))
      result.insert(child->Path());
    return result;
  }

  /// The folders of the list (it keeps a folder as "path/*"), sorted.
  static std::vector<std::string> Folders(TVellSelectionList& pList) {
    std::vector<std::string> result;
    for (std::string path : pList.Paths()) {
      if (path.ends_with("/*"))
        path.resize(path.size() - 2);
      result.push_back(path);
    }
    std::sort(result.begin(), result.end());
    return result;
  }

  Qt::CheckState Shown(const std::string& pPath) {
    TVellShellTreeNode* node = fTree.LocateNode(pPath, TLocateMode::lmFind);
    EXPECT_NE(node, nullptr) << pPath;
    return node ? fTree.IndexOf(node).data(Qt::CheckStateRole).value<Qt::CheckState>()
                : Qt::Unchecked;
  }

  std::string fRoot;
  TVellShellTree fTree;
};

TEST_F(ShellTreeTest, ListingOfAFolderEqualsFindsSubFolders) {
  Settle();
  EXPECT_EQ(ChildPaths(fTree.RootNode()), Find(fRoot, 1));
  EXPECT_TRUE(fTree.isExpanded(fTree.IndexOf(fTree.RootNode())));
}

TEST_F(ShellTreeTest, LocateNodeOpensExactlyTheChainThreeLevelsDeep) {
  const std::string target = fRoot + "/a/b/c";
  fTree.LocateNode(target, TLocateMode::lmSelect);
  Settle();
  EXPECT_EQ(fTree.SelectedFolder(), target);
  TVellShellTreeNode* node = fTree.LocateNode(target, TLocateMode::lmFind);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Level(), 3);
  EXPECT_EQ(node->Text(), "c");
  for (const char* open : {"", "/a", "/a/b"})
    EXPECT_TRUE(
        fTree.isExpanded(fTree.IndexOf(fTree.LocateNode(fRoot + open, TLocateMode::lmFind))))
        << open;
  // Siblings on the way stay closed and unlisted.
  for (const char* closed : {"/a2", "/A", "/a/b2"}) {
    TVellShellTreeNode* sibling = fTree.LocateNode(fRoot + closed, TLocateMode::lmFind);
    ASSERT_NE(sibling, nullptr) << closed;
    EXPECT_FALSE(fTree.isExpanded(fTree.IndexOf(sibling))) << closed;
    EXPECT_TRUE(fTree.Children(sibling).empty()) << closed;
  }
  EXPECT_EQ(ChildPaths(fTree.LocateNode(fRoot + "/a", TLocateMode::lmFind)), Find(fRoot + "/a", 1));
  // The selected node is asked for again: it answers at once.
  EXPECT_EQ(fTree.LocateNode(target, TLocateMode::lmSelect), node);
}

TEST_F(ShellTreeTest, FoldersDifferingInCaseAreTwoNodes) {
  for (const char* name : {"a", "A", "a", "A"}) {
    const std::string path = fRoot + "/" + name;
    fTree.LocateNode(path, TLocateMode::lmSelect);
    Settle();
    EXPECT_EQ(fTree.SelectedFolder(), path);
    ASSERT_NE(fTree.Selected(), nullptr);
    EXPECT_EQ(fTree.Selected()->Text(), name);
  }
  fTree.LocateNode(fRoot + "/A/inner", TLocateMode::lmSelect);
  Settle();
  EXPECT_EQ(fTree.SelectedFolder(), fRoot + "/A/inner");
}

TEST_F(ShellTreeTest, LocatingAHiddenFolderAddsItAloneAndOtherHiddenStayHidden) {
  fTree.LocateNode(fRoot + "/.hidden/deep", TLocateMode::lmSelect);
  Settle();
  EXPECT_EQ(fTree.SelectedFolder(), fRoot + "/.hidden/deep");
  EXPECT_NE(fTree.LocateNode(fRoot + "/.hidden", TLocateMode::lmFind), nullptr);
  EXPECT_EQ(fTree.LocateNode(fRoot + "/.other", TLocateMode::lmFind), nullptr);
}

TEST_F(ShellTreeTest, AMissingFolderSelectsTheNearestFolderOnTheWay) {
  fTree.LocateNode(fRoot + "/a/missing/deeper", TLocateMode::lmSelect);
  Settle();
  EXPECT_EQ(fTree.SelectedFolder(), fRoot + "/a");
  // Outside the root nothing is found and nothing changes.
  EXPECT_EQ(fTree.LocateNode("/", TLocateMode::lmSelect), nullptr);
  EXPECT_EQ(fTree.LocateNode("relative/path", TLocateMode::lmSelect), nullptr);
  EXPECT_EQ(fTree.SelectedFolder(), fRoot + "/a");
}

TEST_F(ShellTreeTest, RootingAtAFileOrMissingFolderSaysSo) {
  for (const std::string& path : {fRoot + "/a/file.txt", fRoot + "/none", std::string()}) {
    try {
      fTree.SetRootedAtFileSystemFolder(path);
      ADD_FAILURE() << "accepted " << path;
    } catch (const EArgumentException& error) {
      EXPECT_EQ(std::string(error.what()),
                "TVellShellTree cannot be rooted at a file or non existing folder. Path: " + path);
    }
  }
  EXPECT_EQ(fTree.RootedAtFileSystemFolder(), fRoot);
}

TEST_F(ShellTreeTest, ShowFilesListsMatchingFilesOnly) {
  std::ofstream(fRoot + "/a/disk.img") << "x";
  fTree.SetShowFiles(true);
  fTree.SetFilter("*.img;*.vhd");
  fTree.LocateNode(fRoot + "/a/disk.img", TLocateMode::lmSelect);
  Settle();
  EXPECT_EQ(fTree.SelectedFolder(), fRoot + "/a/disk.img");
  EXPECT_EQ(fTree.LocateNode(fRoot + "/a/file.txt", TLocateMode::lmFind), nullptr);
}

TEST_F(ShellTreeTest, CheckboxesNeedASelectionList) {
  fTree.SetCheckboxes(true);
  EXPECT_FALSE(fTree.Checkboxes());
  fTree.SetSelectionList(std::make_shared<TVellSelectionList>());
  fTree.SetCheckboxes(true);
  EXPECT_TRUE(fTree.Checkboxes());
}

TEST_F(ShellTreeTest, CheckedNodesEqualTheSelectionList) {
  auto list = std::make_shared<TVellSelectionList>();
  fTree.SetSelectionList(list);
  fTree.SetCheckboxes(true);
  std::map<std::string, std::vector<TVellSelectionState>> events;
  fTree.OnTreeNodeCheckStateChanged = [&](TVellShellTreeNode& pNode, TVellSelectionState pState) {
    events[pNode.Path()].push_back(pState);
  };
  fTree.LocateNode(fRoot + "/a/b/c", TLocateMode::lmSelect);
  Settle();
  // The first states raise nothing.
  EXPECT_TRUE(events.empty());
  ASSERT_TRUE(fTree.ToggleCheck(fTree.LocateNode(fRoot + "/a/b", TLocateMode::lmFind)));
  // Space on the selected node toggles it too.
  fTree.LocateNode(fRoot + "/a2", TLocateMode::lmSelect);
  Settle();
  QTest::keyClick(&fTree, Qt::Key_Space);
  Settle();
  std::vector<std::string> expected{fRoot + "/a/b", fRoot + "/a2"};
  std::vector<std::string> listed = Folders(*list);
  EXPECT_EQ(listed, expected);

  struct TCase {
    const char* Path;
    Qt::CheckState State;
  };
  for (const TCase& check :
       {TCase{"", Qt::PartiallyChecked}, TCase{"/a", Qt::PartiallyChecked},
        TCase{"/a/b", Qt::Checked}, TCase{"/a/b/c", Qt::Checked}, TCase{"/a/b2", Qt::Unchecked},
        TCase{"/a2", Qt::Checked}, TCase{"/A", Qt::Unchecked}})
    EXPECT_EQ(Shown(fRoot + check.Path), check.State) << check.Path;
  // A checked node whose parent is not checked is an entry of the list.
  std::vector<std::string> checked;
  std::vector<TVellShellTreeNode*> pending{fTree.RootNode()};
  while (!pending.empty()) {
    TVellShellTreeNode* node = pending.back();
    pending.pop_back();
    const bool on = fTree.IndexOf(node).data(Qt::CheckStateRole) == Qt::Checked;
    const bool parentOn =
        node->Parent() && fTree.IndexOf(node->Parent()).data(Qt::CheckStateRole) == Qt::Checked;
    if (on && !parentOn)
      checked.push_back(node->Path());
    for (TVellShellTreeNode* child : fTree.Children(node))
      pending.push_back(child);
  }
  std::sort(checked.begin(), checked.end());
  EXPECT_EQ(checked, expected);
  // One event per change of a computed state.
  EXPECT_EQ(events[fRoot + "/a/b"], std::vector{TVellSelectionState::ssChecked});
  EXPECT_EQ(events[fRoot + "/a"], std::vector{TVellSelectionState::ssGrayed});
  EXPECT_EQ(events[fRoot + "/a/b/c"], std::vector{TVellSelectionState::ssChecked});

  // Unchecking takes the folder out of the list again.
  ASSERT_TRUE(fTree.ToggleCheck(fTree.LocateNode(fRoot + "/a/b", TLocateMode::lmFind)));
  Settle();
  EXPECT_EQ(Folders(*list), std::vector{fRoot + "/a2"});
  EXPECT_EQ(Shown(fRoot + "/a/b/c"), Qt::Unchecked);
  EXPECT_EQ(Shown(fRoot + "/a"), Qt::Unchecked);
}

TEST_F(ShellTreeTest, KeyboardReachesEveryFolder) {
  Settle();
  fTree.setFocus();
  QTest::keyClick(&fTree, Qt::Key_Home);
  std::set<std::string> visited;
  for (int step = 0; step < 200; ++step) {
    visited.insert(fTree.SelectedFolder());
    const QModelIndex current = fTree.currentIndex();
    if (!fTree.isExpanded(current)) {
      QTest::keyClick(&fTree, Qt::Key_Right);
      Settle();
    }
    QTest::keyClick(&fTree, Qt::Key_Down);
    if (fTree.currentIndex() == current)
      break;
  }
  std::set<std::string> expected = Find(fRoot, 0);
  expected.insert(fRoot);
  EXPECT_EQ(visited, expected);
  // Alt+Up goes to the parent folder, and stops at the root.
  fTree.LocateNode(fRoot + "/a/b", TLocateMode::lmSelect);
  Settle();
  QTest::keyClick(&fTree, Qt::Key_Up, Qt::AltModifier);
  EXPECT_EQ(fTree.SelectedFolder(), fRoot + "/a");
  QTest::keyClick(&fTree, Qt::Key_Up, Qt::AltModifier);
  QTest::keyClick(&fTree, Qt::Key_Up, Qt::AltModifier);
  EXPECT_EQ(fTree.SelectedFolder(), fRoot);
}

TEST_F(ShellTreeTest, CreateDirSelectsTheNewFolderByItsExactName) {
  auto list = std::make_shared<TVellSelectionList>();
  fTree.SetSelectionList(list);
  fTree.SetCheckboxes(true);
  fTree.LocateNode(fRoot + "/a2", TLocateMode::lmSelect);
  Settle();
  ASSERT_TRUE(fTree.ToggleCheck(fTree.Selected()));
  Settle();
  // "A" is there: the new "a2/A" and then "a" beside "A" are their own nodes.
  EXPECT_EQ(fTree.CreateDir(fRoot + "/a2", "A"), fRoot + "/a2/A");
  Settle();
  EXPECT_EQ(fTree.SelectedFolder(), fRoot + "/a2/A");
  EXPECT_EQ(Shown(fRoot + "/a2/A"), Qt::Checked) << "made in a checked folder";
  fs::remove_all(fRoot + "/a");
  fTree.SetShowHidden(true); // lists again: "a" is gone
  Settle();
  EXPECT_EQ(fTree.CreateDir(fRoot, "a"), fRoot + "/a");
  Settle();
  ASSERT_NE(fTree.Selected(), nullptr);
  EXPECT_EQ(fTree.Selected()->Text(), "a");
  EXPECT_EQ(fTree.CreateDir(fRoot, ""), fRoot + "/New folder");
  EXPECT_EQ(fTree.CreateDir(fRoot, ""), fRoot + "/New folder (2)");
  Settle();
  EXPECT_EQ(fTree.SelectedFolder(), fRoot + "/New folder (2)");
  fTree.SetShowHidden(false);
  Settle();
  EXPECT_EQ(ChildPaths(fTree.RootNode()), Find(fRoot, 1));
}

TEST_F(ShellTreeTest, CreateDirRefusesBadNamesAndParentsCreatingNothing) {
  const std::set<std::string> before = Find(fRoot, 0);
  struct TCase {
    std::string Parent, Name, Message;
  };
  for (const TCase& bad :
       {TCase{"", "x", "Parent folder must be specified."},
        TCase{fRoot + "/none", "x", "Parent folder of a new folder must be valid."},
        TCase{fRoot + "/a", "..", FolderNameError("..")},
        TCase{fRoot + "/a", ".", FolderNameError(".")},
        TCase{fRoot + "/a", "../escape", FolderNameError("/")},
        TCase{fRoot + "/a", std::string("x\0y", 3), FolderNameError("/")}}) {
    try {
      fTree.CreateDir(bad.Parent, bad.Name);
      ADD_FAILURE() << "created " << bad.Name;
    } catch (const EArgumentException& error) {
      EXPECT_EQ(std::string(error.what()), bad.Message) << bad.Name;
    }
  }
  EXPECT_EQ(Find(fRoot, 0), before);
  EXPECT_FALSE(fs::exists(fRoot + "/escape"));
}

// Listings still on their way when a control goes find no control.
TEST_F(ShellTreeTest, ResultsForAControlThatWentAreDropped) {
  for (int round = 0; round < 20; ++round) {
    auto tree = std::make_unique<TVellShellTree>();
    tree->SetSelectionList(std::make_shared<TVellSelectionList>());
    tree->SetCheckboxes(true);
    tree->SetRootedAtFileSystemFolder(fRoot);
    tree->LocateNode(fRoot + "/a/b/c", TLocateMode::lmSelect);
    auto bar = std::make_unique<TVellShellBreadCrumbBar>();
    bar->SetRootedAtFileSystemFolder(fRoot);
    bar->ShowDropDown(0);
    tree.reset();
    bar.reset();
  }
  std::shared_ptr<IWorkerThreadPool> pool = TWorkerThreadPool::Instance();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !pool->ContainsWorkItem(0); }, cHangBound));
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

TEST(FolderNameErrorTest, RefusesNamesThatLeaveTheFolder) {
  for (std::string_view bad :
       {std::string_view(""), std::string_view("."), std::string_view(".."),
        std::string_view("a/b"), std::string_view("/"), std::string_view("a\0b", 3)})
    EXPECT_FALSE(FolderNameError(bad).empty()) << bad;
  for (std::string_view good : {"a", "...", ".hidden", "name with space"})
    EXPECT_TRUE(FolderNameError(good).empty()) << good;
}

} // namespace
} // namespace norvane
