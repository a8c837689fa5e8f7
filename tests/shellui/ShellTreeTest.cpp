// The shell tree against the file system: listings match `find`, LocateNode
// opens exactly the chain to a path, path identity is exact, the check boxes
// show and change the selection list, open folders follow what `inotifywait`
// sees happen on disk (also during a label edit), and the commands, renames
// and drops report only what was done.
#include "shellui/ShellTree.h"

#include "concurrency/Dispatcher.h"
#include "concurrency/ThreadingPool.h"
#include "platform/Exceptions.h"
#include "services/Localization.h"
#include "shell/ShellChangeNotifier.h"
#include "shellui/FileListOperations.h"
#include "shellui/FileOperation.h"
#include "shellui/ShellBreadCrumbBar.h"
#include "shellui/ShellPixels.h"
#include "ui/Clipboard.h"

#include <QAbstractItemDelegate>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;

/// Long enough that only a hang reaches it.
constexpr int cTreeHangBound = 120000;

class ShellTreeTest : public testing::Test {
protected:
  void SetUp() override {
    // Under the run's own TMPDIR, so a killed run leaves nothing in /tmp.
    std::string pattern = (fs::temp_directory_path() / "norvane-shelltree-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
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
        [&] { return !fTree.IsLoading() && fTree.PendingSelection().empty(); }, cTreeHangBound));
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

  /// Every open folder's children equal what `find` lists in it (and the
  /// tree shows nothing that is not on disk).
  bool OpenFoldersEqualTheDisk() {
    std::vector<TVellShellTreeNode*> pending = fTree.RootNodes();
    while (!pending.empty()) {
      TVellShellTreeNode* node = pending.back();
      pending.pop_back();
      if (!fs::is_directory(node->Path()))
        return false;
      if (!fTree.isExpanded(fTree.IndexOf(node)))
        continue;
      if (ChildPaths(node) != Find(node->Path(), 1))
        return false;
      for (TVellShellTreeNode* child : fTree.Children(node))
        pending.push_back(child);
    }
    return true;
  }

  void WaitUntilOpenFoldersEqualTheDisk() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fTree.IsLoading() && OpenFoldersEqualTheDisk(); },
                                cTreeHangBound));
  }

  TVellShellTreeNode* Node(const std::string& pRelative) {
    return fTree.LocateNode(fRoot + pRelative, TLocateMode::lmFind);
  }

  void Select(const std::string& pRelative) {
    fTree.LocateNode(fRoot + pRelative, TLocateMode::lmSelect);
    Settle();
    ASSERT_EQ(fTree.SelectedFolder(), fRoot + pRelative);
  }

  std::string fRoot;
  TVellShellTree fTree;
};

/// `inotifywait -m -r` on a folder, the reference of what the kernel
/// reported; stopped (and never left behind) when the object goes.
class TInotifyWait {
public:
  explicit TInotifyWait(const std::string& pFolder) {
    int out[2];
    if (::pipe(out) != 0)
      return;
    fPid = ::fork();
    if (fPid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::close(out[0]);
      ::execlp("inotifywait", "inotifywait", "-m", "-r", "-q", "-e",
               "create,delete,moved_from,moved_to", "--format", "%e %w%f", pFolder.c_str(),
               nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    fOut = out[0];
  }
  ~TInotifyWait() {
    if (fPid > 0) {
      ::kill(fPid, SIGTERM);
      ::waitpid(fPid, nullptr, 0);
    }
    if (fOut >= 0)
      ::close(fOut);
  }
  /// Waits (bounded only against a hang) until a reported line holds pText.
  bool WaitFor(const std::string& pText) {
    for (int round = 0; round < 1200; ++round) {
      if (fSeen.find(pText) != std::string::npos)
        return true;
      pollfd poll{fOut, POLLIN, 0};
      if (::poll(&poll, 1, 100) > 0) {
        char buffer[4096];
        const ssize_t got = ::read(fOut, buffer, sizeof buffer);
        if (got <= 0)
          return false;
        fSeen.append(buffer, static_cast<size_t>(got));
      }
    }
    return false;
  }
  /// inotifywait watches the tree (it says nothing before with -q, so a
  /// folder made and seen proves it).
  bool Ready(const std::string& pFolder) {
    const std::string probe = pFolder + "/.probe";
    for (int round = 0; round < 600; ++round) {
      fs::create_directory(probe);
      if (WaitForQuick(probe)) {
        fs::remove(probe);
        return WaitFor("DELETE,ISDIR " + probe);
      }
      fs::remove(probe);
    }
    return false;
  }
  const std::string& Seen() const { return fSeen; }

private:
  bool WaitForQuick(const std::string& pText) {
    pollfd poll{fOut, POLLIN, 0};
    if (::poll(&poll, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t got = ::read(fOut, buffer, sizeof buffer);
      if (got > 0)
        fSeen.append(buffer, static_cast<size_t>(got));
    }
    return fSeen.find(pText) != std::string::npos;
  }

  pid_t fPid = -1;
  int fOut = -1;
  std::string fSeen;
};

/// A file-operation runner that does what it is told to with
/// std::filesystem, except for the paths in Refuse, and reports each item
/// as the component does, when the test ends the run.
struct TTreeRunner {
  std::vector<std::string> Refuse;
  std::vector<std::string> Sources;
  TVellOperationType Operation = TVellOperationType::otCopy;
  std::string Destination;
  std::function<void(const TFileOperationResult&)> Finish;
  int Runs = 0;

  TFileListOperationRunner Runner() {
    return [this](TVellOperationType pOperation, const std::vector<std::string>& pSources,
                  const std::string& pDestination, TOperationOptions,
                  std::function<void(const TFileOperationResult&)> pOnFinished) {
      ++Runs;
      Operation = pOperation;
      Sources = pSources;
      Destination = pDestination;
      Finish = std::move(pOnFinished);
    };
  }
  void End() {
    TFileOperationResult result;
    result.Operation = Operation;
    for (const std::string& source : Sources) {
      TFileOperationItemResult item;
      item.Source = source;
      const std::string target = Destination + "/" + fs::path(source).filename().string();
      if (std::find(Refuse.begin(), Refuse.end(), source) != Refuse.end()) {
        item.ErrorCode = 5;
        item.ErrorText = source + ": Access is denied.";
        result.LastErrorCode = static_cast<int32_t>(0x80070005u);
      } else if (Operation == TVellOperationType::otDelete) {
        fs::remove_all(source);
      } else if (Operation == TVellOperationType::otMove) {
        fs::rename(source, target);
        item.Target = target;
      } else {
        fs::copy(source, target, fs::copy_options::recursive);
        item.Target = target;
      }
      result.Items.push_back(item);
    }
    Finish(result);
  }
};

struct TTreeReported {
  TVellShellOperations Operations;
  std::vector<std::string> Files;
  std::string Destination;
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

// The masks match as Qt's own QDir::match does: the whole name, any case,
// "?" and "[...]" as in a glob.
TEST_F(ShellTreeTest, TheFilterMatchesNamesAsQtsGlobDoes) {
  const QString filter = QStringLiteral("*.img;d?sk.*;[xy].vhd");
  const QStringList masks = filter.split(QLatin1Char(';'));
  const std::string folder = fRoot + "/a2/x";
  std::set<std::string> expected;
  for (const char* name : {"disk.img", "DISK.IMG", "disk.img.txt", "dask.txt", "img", "a.imgx",
                           "x.vhd", "Y.VHD", "z.vhd", "[x].vhd", "my disk.img"}) {
    std::ofstream(folder + "/" + name) << "x";
    if (QDir::match(masks, QString::fromUtf8(name)))
      expected.insert(folder + "/" + name);
  }
  ASSERT_EQ(expected.size(), 7u) << "the table covers both sides";
  fTree.SetShowFiles(true);
  fTree.SetFilter(filter.toStdString());
  fTree.LocateNode(folder + "/disk.img", TLocateMode::lmSelect);
  Settle();
  EXPECT_EQ(ChildPaths(fTree.LocateNode(folder, TLocateMode::lmFind)), expected);
}

// A folder on the way that something writes into all the time (/tmp on a
// busy machine) changes during every reading of it; the path below it is
// still reached, through what each reading saw.
TEST_F(ShellTreeTest, AFolderThatChangesWhileItIsReadDoesNotHoldUpAPathBelowIt) {
  Settle();
  const std::string busy = fRoot + "/a";
  const std::string target = busy + "/b/c";
  auto churning = std::make_shared<std::atomic<bool>>(true);
  int readings = 0;
  // The change is queued before the listing is handed over, so the tree
  // has it when the listing arrives.
  fTree.OnFolderRead = [&, busy, churning](const std::string& pPath) {
    if (pPath != busy || !*churning)
      return;
    TDispatcher::Queue([&, busy, churning] {
      if (!*churning)
        return;
      ++readings;
      fTree.HandleChange(TNotificationEvent::neFolderCreate, busy + "/made meanwhile", "");
    });
  };
  fTree.LocateNode(target, TLocateMode::lmSelect);
  const bool reached =
      QTest::qWaitFor([&] { return fTree.SelectedFolder() == target; }, cTreeHangBound);
  *churning = false;
  Settle();
  ASSERT_TRUE(reached) << fTree.SelectedFolder();
  EXPECT_GE(readings, 1) << "the folder changed while it was read";
  EXPECT_EQ(fTree.SelectedFolder(), target);
  EXPECT_EQ(ChildPaths(fTree.LocateNode(busy, TLocateMode::lmFind)), Find(busy, 1));
}

// An entry of a folder on the way does not answer when it is asked what it
// is (a mount point whose server went away): the folder's names show and
// the path below it is reached all the same; the entry's state follows
// once it answers.
TEST_F(ShellTreeTest, AnEntryThatDoesNotAnswerDoesNotHoldUpAPathBesideIt) {
  Settle();
  const std::string silent = fRoot + "/a/b2";
  const std::string target = fRoot + "/a/b/c";
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
  bool asked = false;
  fTree.OnReadingEntry = [&, silent](const std::string& pPath) {
    if (pPath != silent)
      return;
    std::unique_lock hold(lock);
    asked = true;
    released.wait(hold, [&] { return release; });
  };
  fTree.LocateNode(target, TLocateMode::lmSelect);
  const bool reached =
      QTest::qWaitFor([&] { return fTree.SelectedFolder() == target; }, cTreeHangBound);
  const bool loading = fTree.IsLoading();
  {
    std::lock_guard hold(lock);
    release = true;
  }
  released.notify_all();
  Settle();
  fTree.OnReadingEntry = nullptr;
  ASSERT_TRUE(reached) << fTree.SelectedFolder();
  EXPECT_TRUE(loading) << "the silent entry was still being asked";
  {
    std::lock_guard hold(lock);
    EXPECT_TRUE(asked);
  }
  EXPECT_EQ(ChildPaths(fTree.LocateNode(fRoot + "/a", TLocateMode::lmFind)), Find(fRoot + "/a", 1));
  EXPECT_EQ(fTree.SelectedFolder(), target);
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

TEST_F(ShellTreeTest, OpenFoldersFollowWhatTheKernelReports) {
  Select("/a/b");
  TVellShellTreeNode* b = Node("/a/b");
  fTree.expand(fTree.IndexOf(b));
  Settle();
  EXPECT_EQ(fTree.WatchedFolders(),
            (std::vector<std::string>{fRoot, fRoot + "/a", fRoot + "/a/b"}));
  TInotifyWait reference(fRoot);
  ASSERT_TRUE(reference.Ready(fRoot)) << reference.Seen();
  fs::create_directory(fRoot + "/made");
  fs::create_directory(fRoot + "/a/b/inner");
  fs::rename(fRoot + "/a/b2", fRoot + "/a/b3");
  fs::remove_all(fRoot + "/A");
  fs::create_directory(fRoot + "/a2/never-opened");
  fs::rename(fRoot + "/a/b", fRoot + "/a/bb"); // open and selected
  std::ofstream(fRoot + "/a/plain-file") << "x";
  for (const std::string& line :
       {"CREATE,ISDIR " + fRoot + "/made", "CREATE,ISDIR " + fRoot + "/a/b/inner",
        "MOVED_TO,ISDIR " + fRoot + "/a/b3", "DELETE,ISDIR " + fRoot + "/A",
        "CREATE,ISDIR " + fRoot + "/a2/never-opened", "MOVED_TO,ISDIR " + fRoot + "/a/bb"})
    ASSERT_TRUE(reference.WaitFor(line)) << line << "\n" << reference.Seen();
  WaitUntilOpenFoldersEqualTheDisk();
  // The renamed folder is the same node, still open, still selected, its
  // listing and its watch moved with it (b is not used after a failure here:
  // another node would mean b was freed).
  ASSERT_EQ(Node("/a/bb"), b);
  EXPECT_TRUE(fTree.isExpanded(fTree.IndexOf(b)));
  EXPECT_EQ(fTree.SelectedFolder(), fRoot + "/a/bb");
  EXPECT_EQ(ChildPaths(b), Find(fRoot + "/a/bb", 1));
  EXPECT_EQ(fTree.WatchedFolders(),
            (std::vector<std::string>{fRoot, fRoot + "/a", fRoot + "/a/bb"}));
  // A folder never opened shows its new folder only when it opens.
  TVellShellTreeNode* a2 = Node("/a2");
  ASSERT_NE(a2, nullptr);
  EXPECT_TRUE(fTree.Children(a2).empty());
  Select("/a2/never-opened");
  EXPECT_EQ(ChildPaths(a2), Find(fRoot + "/a2", 1));
  // A closed folder is no longer watched; it is listed afresh when opened.
  fTree.collapse(fTree.IndexOf(Node("/a")));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return fTree.WatchedFolders() == std::vector<std::string>{fRoot, fRoot + "/a2"};
      },
      cTreeHangBound));
  fs::create_directory(fRoot + "/a/while-closed");
  Select("/a/while-closed");
  WaitUntilOpenFoldersEqualTheDisk();
  // A folder moved between two open folders leaves one and joins the
  // other; one renamed to a hidden name goes.
  fs::rename(fRoot + "/a/b3", fRoot + "/a2/b3");
  fs::rename(fRoot + "/made", fRoot + "/.made");
  ASSERT_TRUE(reference.WaitFor("MOVED_TO,ISDIR " + fRoot + "/.made")) << reference.Seen();
  WaitUntilOpenFoldersEqualTheDisk();
  EXPECT_NE(Node("/a2/b3"), nullptr);
  EXPECT_EQ(Node("/.made"), nullptr);
}

TEST_F(ShellTreeTest, AFolderRenamedBeforeItsParentIsListedAgainStaysTheSameNode) {
  // The parent's listing can read the new name before the rename is
  // reported (a rename in a burst of changes): the listing alone must keep
  // the node, as the report would. Without reports here, so the listing
  // surely comes first.
  fTree.SetAutomaticRefresh(false);
  Select("/a/b");
  TVellShellTreeNode* b = Node("/a/b");
  fTree.expand(fTree.IndexOf(b));
  Settle();
  fs::rename(fRoot + "/a/b", fRoot + "/a/bb");
  fs::create_directory(fRoot + "/a/new");
  fs::remove_all(fRoot + "/a/b2");
  fTree.FullRefresh();
  Settle();
  EXPECT_EQ(ChildPaths(Node("/a")), Find(fRoot + "/a", 1));
  ASSERT_EQ(Node("/a/bb"), b);
  EXPECT_TRUE(fTree.isExpanded(fTree.IndexOf(b)));
  EXPECT_EQ(fTree.SelectedFolder(), fRoot + "/a/bb");
  EXPECT_EQ(ChildPaths(b), Find(fRoot + "/a/bb", 1));
  // A located folder deleted meanwhile goes; the selection moves up.
  Select("/a2/x");
  Settle();
  fs::remove_all(fRoot + "/a2/x");
  fTree.FullRefresh();
  Settle();
  EXPECT_EQ(ChildPaths(Node("/a2")), Find(fRoot + "/a2", 1));
  EXPECT_EQ(fTree.SelectedFolder(), fRoot + "/a2");
}

TEST_F(ShellTreeTest, AFolderShownTwiceFollowsTheDiskInBothPlaces) {
  // As home is shown as its own root and below "/": here "a" is.
  fTree.SetMultipleRoots(TMultipleRoots::mrMultipleRoots);
  TVellShellTreeNode* whole = fTree.AddRoot(fRoot, true);
  TVellShellTreeNode* own = fTree.AddRoot(fRoot + "/a", true);
  Settle();
  TVellShellTreeNode* inWhole = fTree.Children(whole)[1];
  ASSERT_EQ(inWhole->Path(), fRoot + "/a");
  fTree.expand(fTree.IndexOf(inWhole));
  Settle();
  fs::create_directory(fRoot + "/a/new");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return !fTree.IsLoading() && ChildPaths(own) == Find(fRoot + "/a", 1) &&
               ChildPaths(inWhole) == Find(fRoot + "/a", 1);
      },
      cTreeHangBound));
  // One copy closes: the other still follows the disk.
  fTree.collapse(fTree.IndexOf(inWhole));
  ASSERT_TRUE(QTest::qWaitFor([&] { return fTree.Children(inWhole).empty(); }, cTreeHangBound));
  EXPECT_EQ(fTree.WatchedFolders(), (std::vector<std::string>{fRoot, fRoot + "/a"}));
  fs::remove_all(fRoot + "/a/b");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !fTree.IsLoading() && ChildPaths(own) == Find(fRoot + "/a", 1); },
      cTreeHangBound));
}

TEST_F(ShellTreeTest, ChangesDuringALabelEditAreAppliedWhenItEnds) {
  Select("/a/b");
  fTree.setFocus();
  int canceled = 0;
  fTree.OnEditCanceled = [&](TVellShellTreeNode&) { ++canceled; };
  fTree.edit(fTree.IndexOf(Node("/a/b2")));
  ASSERT_EQ(fTree.IsEditing(), true);
  fs::create_directory(fRoot + "/made");
  fs::remove_all(fRoot + "/A");
  fs::rename(fRoot + "/a/b", fRoot + "/a/c");
  // Each change has reached the tree and waits.
  ASSERT_TRUE(QTest::qWaitFor([&] { return fTree.DeferredChangeCount() >= 3; }, cTreeHangBound));
  EXPECT_NE(Node("/A"), nullptr) << "applied while the label was edited";
  QWidget* editor = QApplication::focusWidget();
  ASSERT_NE(qobject_cast<QLineEdit*>(editor), nullptr);
  QTest::keyClick(editor, Qt::Key_Escape);
  EXPECT_EQ(canceled, 1);
  WaitUntilOpenFoldersEqualTheDisk();
  EXPECT_EQ(fTree.DeferredChangeCount(), 0u);
  EXPECT_EQ(fTree.SelectedFolder(), fRoot + "/a/c");
}

TEST_F(ShellTreeTest, RenamingInPlaceKeepsTheNodeAndNeverReplaces) {
  auto list = std::make_shared<TVellSelectionList>();
  list->AddPathToSelection(fRoot + "/a/b");
  fTree.SetSelectionList(list);
  Select("/a/b/c");
  Select("/a/b");
  TVellShellTreeNode* b = fTree.Selected();
  std::vector<TTreeReported> reported;
  fTree.OnOperation = [&](TVellShellOperations pOperations, const std::vector<std::string>& pFiles,
                          const std::string& pDestination) {
    reported.push_back({pOperations, pFiles, pDestination});
  };
  std::vector<std::string> errors;
  fTree.OnError = [&](const std::string& pText) { errors.push_back(pText); };
  // F2, a new name, Enter.
  fTree.setFocus();
  QTest::keyClick(&fTree, Qt::Key_F2);
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  editor->setText(QStringLiteral("renamed"));
  QTest::keyClick(editor, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !fTree.IsEditing(); }, cTreeHangBound));
  EXPECT_TRUE(fs::is_directory(fRoot + "/a/renamed/c"));
  EXPECT_FALSE(fs::exists(fRoot + "/a/b"));
  EXPECT_EQ(Node("/a/renamed"), b);
  EXPECT_EQ(b->Text(), "renamed");
  EXPECT_EQ(ChildPaths(b), std::set<std::string>{fRoot + "/a/renamed/c"});
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].Operations, TVellShellOperations{TVellShellOperation::sopRename});
  EXPECT_EQ(reported[0].Files, std::vector<std::string>{fRoot + "/a/b"});
  EXPECT_EQ(reported[0].Destination, fRoot + "/a/renamed");
  EXPECT_EQ(Folders(*list), std::vector<std::string>{fRoot + "/a/renamed"});
  EXPECT_TRUE(errors.empty());

  // Names that would leave the folder or replace an entry are refused, and
  // nothing on disk changes.
  const std::set<std::string> before = Find(fRoot, 0);
  for (const std::string& bad :
       {std::string(), std::string("."), std::string(".."), std::string("x/y"),
        std::string("../up"), std::string("n\0ul", 4), std::string("b2")}) {
    EXPECT_FALSE(fTree.RenameNode(b, bad).empty()) << bad;
    EXPECT_EQ(b->Path(), fRoot + "/a/renamed") << bad;
  }
  EXPECT_EQ(fTree.RenameNode(b, "b2"), fRoot + "/a/b2: " + std::strerror(EEXIST));
  EXPECT_EQ(Find(fRoot, 0), before);
  EXPECT_EQ(reported.size(), 1u);
  // A root is not renamed, nor is anything in a read-only tree.
  EXPECT_FALSE(fTree.RenameNode(fTree.RootNode(), "x").empty());
  fTree.ReadOnly = true;
  EXPECT_FALSE(fTree.RenameNode(b, "other").empty());
  EXPECT_EQ(Find(fRoot, 0), before);
}

TEST_F(ShellTreeTest, ContextMenuCarriesOutTheChosenVerb) {
  Select("/a/b");
  std::vector<std::string> offered;
  std::string choose;
  fTree.ExecContextMenu = [&](QMenu& pMenu, QPoint) -> QAction* {
    offered.clear();
    QAction* chosen = nullptr;
    for (QAction* action : pMenu.findChildren<QAction*>())
      if (!action->objectName().isEmpty() && action->isEnabled() && !action->isSeparator()) {
        offered.push_back(action->objectName().toStdString());
        if (action->objectName().toStdString() == choose)
          chosen = action;
      }
    return chosen;
  };
  choose = "copypath";
  EXPECT_EQ(fTree.ShowContextMenu({}), "copypath");
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), fRoot + "/a/b");
  for (const char* verb :
       {"open", "explore", "cut", "copy", "copypath", "cmd", "rename", "delete", "newfolder"})
    EXPECT_NE(std::find(offered.begin(), offered.end(), verb), offered.end()) << verb;
  // Cut marks the node and puts the folder on the clipboard as the file
  // managers read it; Escape takes the mark away.
  choose = "cut";
  EXPECT_EQ(fTree.ShowContextMenu({}), "cut");
  EXPECT_TRUE(Node("/a/b")->IsCut());
  const QMimeData* data = QApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->data(QString::fromStdString(std::string(kMimeGnomeCopiedFiles))).toStdString(),
            "cut\nfile://" + fRoot + "/a/b");
  QTest::keyClick(&fTree, Qt::Key_Escape);
  EXPECT_FALSE(Node("/a/b")->IsCut());
  // "New folder" makes one and opens its name for editing.
  choose = "newfolder";
  EXPECT_EQ(fTree.ShowContextMenu({}), "newfolder");
  Settle();
  EXPECT_EQ(fTree.SelectedFolder(), fRoot + "/a/b/New folder");
  EXPECT_EQ(fTree.IsEditing(), true);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  // Read-only: only the verbs that change nothing; the root is never
  // renamed or deleted.
  fTree.ReadOnly = true;
  choose = "delete";
  EXPECT_EQ(fTree.ShowContextMenu({}), "");
  for (const char* verb : {"cut", "rename", "delete", "newfolder", "paste"})
    EXPECT_EQ(std::find(offered.begin(), offered.end(), verb), offered.end()) << verb;
  fTree.ReadOnly = false;
  Select("");
  EXPECT_EQ(fTree.ShowContextMenu({}), "");
  for (const char* verb : {"cut", "rename", "delete"})
    EXPECT_EQ(std::find(offered.begin(), offered.end(), verb), offered.end()) << verb;
  EXPECT_TRUE(fs::is_directory(fRoot));
  // A refusal of the before-command chain stops the verb.
  fTree.OnBeforeCommand = [](const std::string& pVerb, const std::vector<std::string>&) {
    return pVerb != "copypath";
  };
  QApplication::clipboard()->clear();
  choose = "copypath";
  EXPECT_EQ(fTree.ShowContextMenu({}), "");
  EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
}

// The pop-up menu's commands in every language of the program: none left in
// English, each with its access key.
TEST_F(ShellTreeTest, TheContextMenuSpeaksTheProgramsLanguage) {
  struct TEnglishAgain {
    ~TEnglishAgain() { TLocalization::SetCurrentLanguage("en"); }
  } english;
  Select("/a/b");
  std::map<std::string, std::string> shown; // object name -> text
  fTree.ExecContextMenu = [&](QMenu& pMenu, QPoint) -> QAction* {
    shown.clear();
    for (QAction* action : pMenu.findChildren<QAction*>())
      if (!action->objectName().isEmpty() && !action->isSeparator())
        shown[action->objectName().toStdString()] = action->text().toStdString();
    return nullptr;
  };
  fTree.ShowContextMenu({});
  const std::map<std::string, std::string> inEnglish = shown;
  ASSERT_GE(inEnglish.size(), 8u);
  for (const std::string& language : TLocalization::GetAvailableLanguages()) {
    if (language == "en")
      continue;
    SCOPED_TRACE(language);
    TLocalization::SetCurrentLanguage(language);
    fTree.ShowContextMenu({});
    ASSERT_EQ(shown.size(), inEnglish.size());
    for (const auto& [name, text] : shown) {
      EXPECT_NE(text, inEnglish.at(name)) << name;
      EXPECT_EQ(std::count(text.begin(), text.end(), '&'), 1) << name << ": " << text;
    }
  }
}

TEST_F(ShellTreeTest, DeleteAndPasteReportWhatTheEngineConfirmsAfterItEnds) {
  TTreeRunner runner;
  fTree.FileOperationRunner = runner.Runner();
  std::vector<TTreeReported> reported;
  fTree.OnOperation = [&](TVellShellOperations pOperations, const std::vector<std::string>& pFiles,
                          const std::string& pDestination) {
    reported.push_back({pOperations, pFiles, pDestination});
  };
  // A refused delete: the folder and its node stay, nothing is claimed.
  Select("/a2");
  runner.Refuse = {fRoot + "/a2"};
  QTest::keyClick(&fTree, Qt::Key_Delete);
  ASSERT_EQ(runner.Runs, 1);
  EXPECT_EQ(runner.Operation, TVellOperationType::otDelete);
  runner.End();
  EXPECT_TRUE(reported.empty());
  EXPECT_NE(Node("/a2"), nullptr);
  // A delete that is done: reported when the engine ends, not before.
  runner.Refuse.clear();
  EXPECT_TRUE(fTree.InvokeCommandOnSelected("delete"));
  EXPECT_TRUE(reported.empty());
  EXPECT_NE(Node("/a2"), nullptr);
  runner.End();
  EXPECT_EQ(Node("/a2"), nullptr);
  EXPECT_EQ(fTree.SelectedFolder(), fRoot) << "the folder above is selected";
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].Operations,
            (TVellShellOperations{TVellShellOperation::sopDelete, TVellShellOperation::sopRemove}));
  EXPECT_EQ(reported[0].Files, std::vector<std::string>{fRoot + "/a2"});
  // Paste of cut folders into "A": one is refused; only the moved one is
  // reported, as a move, once the run has ended.
  auto* data = new QMimeData;
  PutClipboardItems(*data, FileListClipboardItems({fRoot + "/a/b", fRoot + "/a/b2"}, true));
  QApplication::clipboard()->setMimeData(data);
  Select("/A");
  runner.Refuse = {fRoot + "/a/b2"};
  QTest::keyClick(&fTree, Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(runner.Runs, 3);
  EXPECT_EQ(runner.Operation, TVellOperationType::otMove);
  EXPECT_EQ(runner.Destination, fRoot + "/A");
  EXPECT_EQ(reported.size(), 1u);
  runner.End();
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[1].Operations,
            (TVellShellOperations{TVellShellOperation::sopMove, TVellShellOperation::sopPaste,
                                  TVellShellOperation::sopAdd}));
  EXPECT_EQ(reported[1].Files, std::vector<std::string>{fRoot + "/a/b"});
  EXPECT_EQ(reported[1].Destination, fRoot + "/A");
  EXPECT_TRUE(fs::is_directory(fRoot + "/A/b"));
  EXPECT_TRUE(fs::is_directory(fRoot + "/a/b2"));
  Select("/A/b");
  WaitUntilOpenFoldersEqualTheDisk();
}

TEST_F(ShellTreeTest, APasteThroughTheFileOperationsIsReportedWhenTheyEnd) {
  std::ofstream(fRoot + "/a/b/c/deep.txt") << "deep";
  fTree.FileOperationRunner = FileOperationComponentRunner();
  std::vector<TTreeReported> reported;
  fTree.OnOperation = [&](TVellShellOperations pOperations, const std::vector<std::string>& pFiles,
                          const std::string& pDestination) {
    reported.push_back({pOperations, pFiles, pDestination});
  };
  Select("/a/b");
  QTest::keyClick(&fTree, Qt::Key_C, Qt::ControlModifier);
  Select("/A");
  QTest::keyClick(&fTree, Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !reported.empty(); }, cTreeHangBound));
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].Operations,
            (TVellShellOperations{TVellShellOperation::sopCopy, TVellShellOperation::sopPaste,
                                  TVellShellOperation::sopAdd}));
  EXPECT_EQ(reported[0].Files, std::vector<std::string>{fRoot + "/a/b"});
  EXPECT_EQ(reported[0].Destination, fRoot + "/A");
  // The copy is the folder, as diff sees it.
  EXPECT_EQ(std::system(("diff -r '" + fRoot + "/a/b' '" + fRoot + "/A/b'").c_str()), 0);
}

TEST_F(ShellTreeTest, DropEffectsFollowTheKeysAndRefuseWhatCannotBe) {
  Select("/a/b");
  Select("/a2");
  TVellShellTreeNode* a2 = Node("/a2");
  TVellShellTreeNode* b = Node("/a/b");
  const std::vector<std::string> b2{fRoot + "/a/b2"};
  struct TCase {
    std::vector<std::string> Sources;
    TVellShellTreeNode* Target;
    Qt::KeyboardModifiers Keys;
    TVellDropEffect Effect;
  };
  const Qt::KeyboardModifiers none;
  for (const TCase& check : {
           TCase{b2, a2, none, TVellDropEffect::deMove}, // one file system
           TCase{b2, a2, Qt::ControlModifier, TVellDropEffect::deCopy},
           TCase{b2, a2, Qt::ShiftModifier, TVellDropEffect::deMove},
           TCase{b2, a2, Qt::ControlModifier | Qt::ShiftModifier, TVellDropEffect::deLink},
           TCase{{fRoot + "/a"}, b, none, TVellDropEffect::deNone},   // into itself
           TCase{{fRoot + "/a/b"}, b, none, TVellDropEffect::deNone}, // onto itself
           TCase{b2, Node("/a"), none, TVellDropEffect::deNone},      // its own folder
           TCase{{}, a2, none, TVellDropEffect::deNone},
       })
    EXPECT_EQ(fTree.DropEffectFor(check.Sources, check.Target, check.Keys), check.Effect)
        << check.Target->Path() << " " << check.Keys.toInt();
  fTree.CopyMode = TVellDropEffect::deLink;
  EXPECT_EQ(fTree.DropEffectFor(b2, a2, Qt::ShiftModifier), TVellDropEffect::deLink);
  fTree.CopyMode = TVellDropEffect::deNone;
  EXPECT_EQ(fTree.DropEffectFor(b2, a2, none), TVellDropEffect::deNone);
  fTree.CopyMode = TVellDropEffect::deDefault;
  fTree.ReadOnly = true;
  EXPECT_EQ(fTree.DropEffectFor(b2, a2, none), TVellDropEffect::deNone);
}

TEST_F(ShellTreeTest, ADropReportsEachItemByWhatTheEngineConfirms) {
  Select("/a2");
  std::ofstream(fRoot + "/one") << "1";
  std::ofstream(fRoot + "/two") << "2";
  TTreeRunner runner;
  runner.Refuse = {fRoot + "/two"};
  fTree.FileOperationRunner = runner.Runner();
  std::vector<TTreeReported> reported;
  fTree.OnOperation = [&](TVellShellOperations pOperations, const std::vector<std::string>& pFiles,
                          const std::string& pDestination) {
    reported.push_back({pOperations, pFiles, pDestination});
  };
  QMimeData data;
  PutClipboardItems(data, FileListClipboardItems({fRoot + "/one", fRoot + "/two"}, false));
  const QPoint point = fTree.visualRect(fTree.IndexOf(Node("/a2"))).center();
  QDragEnterEvent enter(point, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                        Qt::ShiftModifier);
  QApplication::sendEvent(fTree.viewport(), &enter);
  QDragMoveEvent move(point, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                      Qt::ShiftModifier);
  QApplication::sendEvent(fTree.viewport(), &move);
  EXPECT_TRUE(move.isAccepted());
  EXPECT_EQ(move.dropAction(), Qt::MoveAction);
  // The owner may refuse the drop.
  std::vector<std::string> asked;
  fTree.OnBeforeShellDrop = [&](TVellShellTreeNode& pTarget,
                                const std::vector<std::string>& pFiles) {
    asked = pFiles;
    return pTarget.Path() != fRoot + "/a2";
  };
  QDropEvent refused(point, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                     Qt::ShiftModifier);
  QApplication::sendEvent(fTree.viewport(), &refused);
  EXPECT_FALSE(refused.isAccepted());
  EXPECT_EQ(asked, (std::vector<std::string>{fRoot + "/one", fRoot + "/two"}));
  EXPECT_EQ(runner.Runs, 0);
  fTree.OnBeforeShellDrop = nullptr;
  // A new drag over the tree, as each drop is.
  QApplication::sendEvent(fTree.viewport(), &enter);
  QApplication::sendEvent(fTree.viewport(), &move);
  QDropEvent drop(point, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::ShiftModifier);
  QApplication::sendEvent(fTree.viewport(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  // The source is never told "moved" before the engine has moved anything.
  EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
  ASSERT_EQ(runner.Runs, 1);
  EXPECT_EQ(runner.Operation, TVellOperationType::otMove);
  EXPECT_EQ(runner.Destination, fRoot + "/a2");
  EXPECT_TRUE(reported.empty());
  runner.End();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].Operations,
            (TVellShellOperations{TVellShellOperation::sopMove, TVellShellOperation::sopDrop}));
  EXPECT_EQ(reported[0].Files, std::vector<std::string>{fRoot + "/one"});
  EXPECT_EQ(reported[0].Destination, fRoot + "/a2");
  EXPECT_TRUE(fs::exists(fRoot + "/two"));
  // Links are made at once, one by one.
  reported.clear();
  EXPECT_TRUE(fTree.DropFiles({fRoot + "/two"}, Node("/a2"), TVellDropEffect::deLink));
  EXPECT_EQ(fs::read_symlink(fRoot + "/a2/two"), fs::path(fRoot + "/two"));
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].Files, std::vector<std::string>{fRoot + "/two"});
}

TEST_F(ShellTreeTest, ADragOutCarriesTheFolderAsTheFileManagersReadIt) {
  Settle();
  std::vector<std::string> dragged;
  fTree.OnBeforeShellDrag = [&](QObject*, QMimeData*& pData) {
    dragged.push_back(pData->data(QString::fromStdString(std::string(kMimeUriList))).toStdString());
    pData = nullptr; // no drag: the test has no one to drop on
  };
  auto drag = [&](const std::string& pRelative) {
    const QPoint from = fTree.visualRect(fTree.IndexOf(Node(pRelative))).center();
    QTest::mousePress(fTree.viewport(), Qt::LeftButton, {}, from);
    // The first move starts dragging, the next one beyond the distance the
    // drag itself.
    QTest::mouseMove(fTree.viewport(), from + QPoint(0, 1));
    QTest::mouseMove(fTree.viewport(), from + QPoint(0, 3 * QApplication::startDragDistance()));
    QTest::mouseRelease(fTree.viewport(), Qt::LeftButton, {}, from);
  };
  drag("/a2");
  ASSERT_EQ(dragged.size(), 1u);
  EXPECT_EQ(dragged[0], "file://" + fRoot + "/a2\r\n");
  drag(""); // the root the tree stands on
  EXPECT_EQ(dragged.size(), 1u);
}

TEST_F(ShellTreeTest, FirstLevelRootsAreTheSubFoldersAndFollowTheDisk) {
  TVellShellTree tree;
  tree.SetMultipleRoots(TMultipleRoots::mrFirstLevel);
  tree.SetRootedAtFileSystemFolder(fRoot);
  auto roots = [&] {
    std::set<std::string> paths;
    for (TVellShellTreeNode* root : tree.RootNodes())
      paths.insert(root->Path());
    return paths;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tree.IsLoading() && roots() == Find(fRoot, 1); },
                              cTreeHangBound));
  fs::create_directory(fRoot + "/later");
  fs::remove_all(fRoot + "/A");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tree.IsLoading() && roots() == Find(fRoot, 1); },
                              cTreeHangBound));
  tree.LocateNode(fRoot + "/a/b/c", TLocateMode::lmSelect);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return tree.SelectedFolder() == fRoot + "/a/b/c"; }, cTreeHangBound));
  EXPECT_EQ(tree.Selected()->Level(), 2);
  // The roots here are entries of the folder: they can be renamed.
  TVellShellTreeNode* a2 = tree.LocateNode(fRoot + "/a2", TLocateMode::lmFind);
  ASSERT_NE(a2, nullptr);
  EXPECT_EQ(tree.RenameNode(a2, "a3"), "");
  EXPECT_TRUE(fs::is_directory(fRoot + "/a3"));
  EXPECT_EQ(tree.LocateNode(fRoot + "/a3", TLocateMode::lmFind), a2);
}

/// The mount points as findmnt lists them, its "\xNN" escapes (a blank of a
/// path, say) decoded.
std::set<std::string> FindmntTargets() {
  std::set<std::string> mounts;
  FILE* pipe = ::popen("findmnt -rn -o TARGET", "r");
  char line[4096];
  while (pipe && std::fgets(line, sizeof line, pipe)) {
    std::string raw = line;
    if (!raw.empty() && raw.back() == '\n')
      raw.pop_back();
    std::string path;
    for (size_t i = 0; i < raw.size(); ++i)
      if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x') {
        path += static_cast<char>(std::stoi(raw.substr(i + 2, 2), nullptr, 16));
        i += 3;
      } else {
        path += raw[i];
      }
    mounts.insert(path);
  }
  if (pipe)
    ::pclose(pipe);
  return mounts;
}

TEST_F(ShellTreeTest, AutoRootsAreHomeTheFileSystemAndTheOtherDrives) {
  // Tests beside this one mount and unmount: a root is a mount point of the
  // table before the tree read it or after.
  std::set<std::string> mounts = FindmntTargets();
  TVellShellTree tree;
  tree.show();
  std::vector<TVellShellTreeNode*> roots = tree.RootNodes();
  mounts.merge(FindmntTargets());
  ASSERT_GE(roots.size(), 2u);
  const std::string home = std::getenv("HOME");
  EXPECT_EQ(roots[0]->Path(),
            fs::weakly_canonical(home).string() == home ? home : roots[0]->Path());
  EXPECT_EQ(roots[0]->Text(), "Home");
  EXPECT_EQ(roots[0]->IconName(), "user-home");
  EXPECT_EQ(roots[1]->Path(), "/");
  EXPECT_EQ(roots[1]->IconName(), "drive-harddisk");
  // Every further root is a mount point as findmnt lists them, none of them
  // the root or above the home folder.
  for (size_t i = 2; i < roots.size(); ++i) {
    EXPECT_TRUE(mounts.contains(roots[i]->Path())) << roots[i]->Path();
    EXPECT_NE(roots[i]->Path(), "/");
    EXPECT_FALSE(home.starts_with(roots[i]->Path() + "/")) << roots[i]->Path();
  }
  // A path below the home folder is found under Home, the deepest root.
  tree.LocateNode(home, TLocateMode::lmSelect);
  EXPECT_EQ(tree.Selected(), roots[0]);
  tree.SetMultipleRoots(TMultipleRoots::mrMultipleRoots);
  EXPECT_TRUE(tree.RootNodes().empty());
  ASSERT_NE(tree.AddRoot(fRoot, false), nullptr);
  EXPECT_EQ(tree.AddRoot("relative", false), nullptr);
  EXPECT_EQ(tree.RootNodes().size(), 1u);
}

TEST_F(ShellTreeTest, KeyboardMovesWaitForTheChangeDelayArrowsActAtOnce) {
  Select("/a");
  fTree.setFocus();
  std::vector<std::string> announced;
  fTree.OnSelectionChanged = [&](const std::string& pPath) { announced.push_back(pPath); };
  // Down three times: the selection moves each time, the announcement waits.
  for (int i = 0; i < 3; ++i)
    QTest::keyClick(&fTree, Qt::Key_Down);
  const std::string landed = fTree.SelectedFolder();
  EXPECT_NE(landed, fRoot + "/a");
  EXPECT_TRUE(announced.empty());
  EXPECT_TRUE(fTree.ChangePending());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !announced.empty(); }, cTreeHangBound));
  EXPECT_EQ(announced, std::vector<std::string>{landed});
  // Home, End and letters wait too.
  for (Qt::Key key : {Qt::Key_Home, Qt::Key_End, Qt::Key_A}) {
    announced.clear();
    const std::string before = fTree.SelectedFolder();
    QTest::keyClick(&fTree, key);
    ASSERT_NE(fTree.SelectedFolder(), before) << key;
    EXPECT_TRUE(announced.empty()) << key;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !announced.empty(); }, cTreeHangBound));
    EXPECT_EQ(announced.back(), fTree.SelectedFolder());
  }
  // Left, Up and Right act at once.
  Select("/a/b");
  announced.clear();
  QTest::keyClick(&fTree, Qt::Key_Left); // to the parent
  EXPECT_EQ(announced, std::vector<std::string>{fRoot + "/a"});
  QTest::keyClick(&fTree, Qt::Key_Up);
  EXPECT_EQ(announced.size(), 2u);
  EXPECT_FALSE(fTree.ChangePending());
  // A click announces at once.
  announced.clear();
  const QModelIndex a2 = fTree.IndexOf(Node("/a2"));
  QTest::mouseClick(fTree.viewport(), Qt::LeftButton, {}, fTree.visualRect(a2).center());
  EXPECT_EQ(announced, std::vector<std::string>{fRoot + "/a2"});
  // The mouse's back button, Alt+Left and Alt+Right walk the folders
  // announced: ..., a/b, a, A (Up from a), a2.
  QTest::mouseClick(fTree.viewport(), Qt::BackButton, {}, fTree.visualRect(a2).center());
  EXPECT_EQ(fTree.SelectedFolder(), fRoot + "/A");
  QTest::keyClick(&fTree, Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(fTree.SelectedFolder(), fRoot + "/a");
  QTest::keyClick(&fTree, Qt::Key_Right, Qt::AltModifier);
  EXPECT_EQ(fTree.SelectedFolder(), fRoot + "/A");
  QTest::keyClick(&fTree, Qt::Key_Right, Qt::AltModifier);
  EXPECT_EQ(fTree.SelectedFolder(), fRoot + "/a2");
  EXPECT_FALSE(fTree.IsMovePossible(1));
  EXPECT_FALSE(fTree.MoveInHistory(1));
  // Alt+Up goes to the parent folder; at a root it does nothing.
  EXPECT_TRUE(fTree.GoUp());
  EXPECT_EQ(fTree.SelectedFolder(), fRoot);
  EXPECT_FALSE(fTree.GoUp());
}

TEST_F(ShellTreeTest, F5ReadsALargeOpenFolderAgainKeepingTheSelection) {
  fTree.SetAutomaticRefresh(false);
  for (int i = 0; i < 600; ++i)
    fs::create_directory(fRoot + "/a2/sub" + std::to_string(i));
  Select("/a2/sub300");
  TVellShellTreeNode* selected = fTree.Selected();
  for (int i = 0; i < 600; i += 7)
    if (i != 300)
      fs::remove(fRoot + "/a2/sub" + std::to_string(i));
  fs::create_directory(fRoot + "/a2/Zeta");
  EXPECT_NE(ChildPaths(Node("/a2")), Find(fRoot + "/a2", 1)) << "nothing followed the disk";
  fTree.setFocus();
  QTest::keyClick(&fTree, Qt::Key_F5);
  Settle();
  EXPECT_EQ(ChildPaths(Node("/a2")), Find(fRoot + "/a2", 1));
  EXPECT_EQ(fTree.Selected(), selected);
  EXPECT_EQ(fTree.SelectedFolder(), fRoot + "/a2/sub300");
  // The order is the listing's: folders by name without regard to case.
  std::vector<std::string> names;
  for (TVellShellTreeNode* child : fTree.Children(Node("/a2")))
    names.push_back(child->Text());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const auto& pA, const auto& pB) {
    return QString::fromStdString(pA).compare(QString::fromStdString(pB), Qt::CaseInsensitive) < 0;
  }));
}

TEST_F(ShellTreeTest, ExpandOnSelectedOpensTheChosenFolderAndClosesItsSiblings) {
  Select("/a/b");
  fTree.expand(fTree.IndexOf(Node("/A")));
  Settle();
  fTree.ExpandOnSelected = true;
  Select("/a2");
  Settle();
  EXPECT_TRUE(fTree.isExpanded(fTree.IndexOf(Node("/a2"))));
  EXPECT_EQ(ChildPaths(Node("/a2")), Find(fRoot + "/a2", 1));
  for (const char* sibling : {"/a", "/A"})
    EXPECT_FALSE(fTree.isExpanded(fTree.IndexOf(Node(sibling)))) << sibling;
  // No folder: the first root (no "/" root here).
  fTree.SetSelectedFolder("");
  EXPECT_EQ(fTree.SelectedFolder(), fRoot);
}

TEST_F(ShellTreeTest, RefreshLevelsOutsideTheThreeAreRefused) {
  Settle();
  fs::create_directory(fRoot + "/quiet");
  fTree.SetAutomaticRefresh(false);
  fTree.Refresh(TRefreshLevel::rfCheckboxes);
  fTree.Refresh(TRefreshLevel::rfFull);
  Settle();
  EXPECT_NE(Node("/quiet"), nullptr);
  try {
    fTree.Refresh(static_cast<TRefreshLevel>(3));
    ADD_FAILURE() << "accepted";
  } catch (const EInvalidOperation& error) {
    EXPECT_EQ(std::string(error.what()), "Unknown TRefreshLevel");
  }
}

TEST_F(ShellTreeTest, IconsComeFromTheTypeAndLinksWearTheEmblem) {
  RegisterShellUiPixels(); // the program's theme, as at start-up
  fs::create_directory_symlink(fRoot + "/a", fRoot + "/link-to-a");
  std::ofstream(fRoot + "/a/notes.txt") << "x";
  fTree.SetShowFiles(true);
  Select("/a/notes.txt");
  TVellShellTreeNode* link = Node("/link-to-a");
  TVellShellTreeNode* plain = Node("/a2");
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->IsLink());
  EXPECT_TRUE(link->IsFolder());
  EXPECT_FALSE(plain->IsLink());
  EXPECT_EQ(plain->IconName(), "folder");
  const QIcon linkIcon = fTree.IndexOf(link).data(Qt::DecorationRole).value<QIcon>();
  const QIcon plainIcon = fTree.IndexOf(plain).data(Qt::DecorationRole).value<QIcon>();
  EXPECT_NE(linkIcon.pixmap(16).toImage(), plainIcon.pixmap(16).toImage());
  // The file's icon is its type's, as gio names it.
  FILE* pipe = ::popen(("gio info -a standard::icon '" + fRoot + "/a/notes.txt'").c_str(), "r");
  std::string gio;
  char line[4096];
  while (pipe && std::fgets(line, sizeof line, pipe))
    gio += line;
  if (pipe)
    ::pclose(pipe);
  const std::string icon = Node("/a/notes.txt")->IconName();
  EXPECT_FALSE(icon.empty());
  EXPECT_NE(gio.find("standard::icon: " + icon), std::string::npos) << gio;
}

TEST_F(ShellTreeTest, ScreenReadersReadTheTreeAndItsFolders) {
  Select("/a/b");
  QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(&fTree);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->text(QAccessible::Name).toStdString(), "Shell Tree");
  fTree.setObjectName(QStringLiteral("FileSystem_ShellTree"));
  EXPECT_EQ(tree->text(QAccessible::Name).toStdString(), "File System Shell Tree");
  fTree.setAccessibleName(QStringLiteral("Folders"));
  fTree.setObjectName(QStringLiteral("Other"));
  EXPECT_EQ(tree->text(QAccessible::Name).toStdString(), "Folders") << "a name given stays";
  // Each row is read by its folder's name, the path as its description.
  const QModelIndex b = fTree.IndexOf(Node("/a/b"));
  EXPECT_EQ(b.data(Qt::AccessibleTextRole).toString().toStdString(), "b");
  EXPECT_EQ(b.data(Qt::AccessibleDescriptionRole).toString().toStdString(), fRoot + "/a/b");
}

// Listings still on their way when a control goes find no control.
TEST_F(ShellTreeTest, ResultsForAControlThatWentAreDropped) {
  for (int round = 0; round < 20; ++round) {
    auto tree = std::make_unique<TVellShellTree>();
    tree->SetSelectionList(std::make_shared<TVellSelectionList>());
    tree->SetCheckboxes(true);
    tree->SetRootedAtFileSystemFolder(fRoot);
    tree->LocateNode(fRoot + "/a/b/c", TLocateMode::lmSelect);
    // Changes on their way to the tree as it goes are dropped too.
    fs::create_directory(fRoot + "/gone" + std::to_string(round));
    fs::remove(fRoot + "/gone" + std::to_string(round));
    auto bar = std::make_unique<TVellShellBreadCrumbBar>();
    bar->SetRootedAtFileSystemFolder(fRoot);
    bar->ShowDropDown(0);
    tree.reset();
    bar.reset();
  }
  std::shared_ptr<IWorkerThreadPool> pool = TWorkerThreadPool::Instance();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !pool->ContainsWorkItem(0); }, cTreeHangBound));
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
