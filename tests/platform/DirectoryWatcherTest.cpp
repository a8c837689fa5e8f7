// Directory watcher on real folder trees, through inotify and (where the
// process may use it) fanotify: each kind of change, folders that appear with
// contents, moves in, out and inside the tree, overflow and the end of a watch,
// and a replay of every reported change that must give what find lists.
#include "platform/DirectoryWatcher.h"

#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "tests/platform/FileSystemTestSupport.h"
#include "tests/support/MountTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

// Every change but the last access (which the watcher's own listing of new
// folders would cause).
constexpr uint32_t cAllFilters = 0x15F;
constexpr int cGenerousWaitMs = 15000;

void WriteWatchedFile(const std::string& pPath, std::string_view pText = "x") {
  std::ofstream file(pPath, std::ios::binary | std::ios::app);
  file << pText;
}

/// Reads a watcher into one list until a condition on that list holds.
class TRecorder {
public:
  explicit TRecorder(TDirectoryWatcher& pWatcher) : fWatcher(pWatcher) {}

  /// Reads until pDone(changes) or the generous time-out; returns pDone's answer.
  bool ReadUntil(const std::function<bool(const std::vector<TWatchChange>&)>& pDone) {
    for (int waited = 0; waited < cGenerousWaitMs; waited += 50) {
      fWatcher.ReadChanges(fChanges);
      if (pDone(fChanges))
        return true;
      if (fWatcher.Ended())
        return false;
      fWaiter.Wait({&fWatcher}, 50);
    }
    return pDone(fChanges);
  }

  /// Reads what is there now.
  void ReadOnce() { fWatcher.ReadChanges(fChanges); }

  /// Reads until a change of pKind for pPath arrived.
  bool ReadUntilChange(TWatchChangeKind pKind, const std::string& pPath) {
    return ReadUntil([&](const std::vector<TWatchChange>&) { return Has(pKind, pPath); });
  }

  bool Has(TWatchChangeKind pKind, const std::string& pPath,
           const std::string& pOldPath = {}) const {
    for (const TWatchChange& change : fChanges)
      if (change.Kind == pKind && change.Path == pPath &&
          (pOldPath.empty() || change.OldPath == pOldPath))
        return true;
    return false;
  }
  bool Mentions(std::string_view pPart) const {
    for (const TWatchChange& change : fChanges)
      if (change.Path.find(pPart) != std::string::npos ||
          change.OldPath.find(pPart) != std::string::npos)
        return true;
    return false;
  }
  const std::vector<TWatchChange>& Changes() const { return fChanges; }
  void Forget() { fChanges.clear(); }

private:
  TDirectoryWatcher& fWatcher;
  TDirectoryWatchWaiter fWaiter;
  std::vector<TWatchChange> fChanges;
};

/// Every path below pRoot as find lists it.
std::set<std::string> FindTree(const std::string& pRoot) {
  std::set<std::string> result;
  std::string command = "find '" + pRoot + "' -mindepth 1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe)
    return result;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string path(line);
    if (!path.empty() && path.back() == '\n')
      path.pop_back();
    result.insert(path);
  }
  ::pclose(pipe);
  return result;
}

/// Applies reported changes to a set of paths the way an index would.
void Replay(std::set<std::string>& pTree, const std::vector<TWatchChange>& pChanges) {
  auto eraseBelow = [&](const std::string& pPath) {
    for (auto it = pTree.lower_bound(pPath); it != pTree.end();) {
      if (*it == pPath || it->rfind(pPath + "/", 0) == 0)
        it = pTree.erase(it);
      else if (it->compare(0, pPath.size(), pPath) != 0)
        break;
      else
        ++it;
    }
  };
  for (const TWatchChange& change : pChanges) {
    switch (change.Kind) {
    case TWatchChangeKind::wkAdded:
      pTree.insert(change.Path);
      break;
    case TWatchChangeKind::wkRemoved:
      eraseBelow(change.Path);
      break;
    case TWatchChangeKind::wkRenamed: {
      std::vector<std::string> moved;
      for (const std::string& path : pTree)
        if (path == change.OldPath || path.rfind(change.OldPath + "/", 0) == 0)
          moved.push_back(path);
      eraseBelow(change.OldPath);
      for (const std::string& path : moved)
        pTree.insert(change.Path + path.substr(change.OldPath.size()));
      break;
    }
    default:
      break;
    }
  }
}

class DirectoryWatcherTest : public ::testing::TestWithParam<TWatchBackend> {
protected:
  void SetUp() override {
    if (GetParam() == TWatchBackend::wbFanotify && !FanotifyPermitted(fRoot.Path()))
      GTEST_SKIP() << "fanotify is not permitted for this process here";
  }
  std::unique_ptr<TDirectoryWatcher> Watch(uint32_t pFilter = cAllFilters, bool pRecursive = true) {
    auto watcher =
        std::make_unique<TDirectoryWatcher>(fRoot.Path(), pFilter, pRecursive, GetParam());
    EXPECT_EQ(watcher->Backend(), GetParam());
    return watcher;
  }
  std::string P(std::string_view pRelative) const { return fRoot / pRelative; }

  // A fanotify test's folders lie on a file system of their own: its mark
  // would see all the machine's churn on the shared temporary folder.
  test::TOwnTemporaryFileSystem fOwnFileSystem{GetParam() == TWatchBackend::wbFanotify,
                                               FanotifyPermitted};
  fstest::TTempDir fRoot;
};

TEST_P(DirectoryWatcherTest, EachKindOfChangeIsReportedWithItsPaths) {
  fs::create_directories(P("old/deep/er"));
  WriteWatchedFile(P("old/deep/er/inner.txt"));
  auto watcher = Watch();
  TRecorder recorder(*watcher);

  struct TStep {
    const char* What;
    std::function<void()> Do;
    TWatchChangeKind Kind;
    std::string Path, OldPath;
    bool IsFolder;
  };
  const std::vector<TStep> steps = {
      {"create a file", [&] { WriteWatchedFile(P("a.txt")); }, TWatchChangeKind::wkAdded, P("a.txt"), "",
       false},
      {"create a folder", [&] { fs::create_directory(P("dir")); }, TWatchChangeKind::wkAdded,
       P("dir"), "", true},
      {"rename a file", [&] { fs::rename(P("a.txt"), P("b.txt")); }, TWatchChangeKind::wkRenamed,
       P("b.txt"), P("a.txt"), false},
      {"move a file to another folder", [&] { fs::rename(P("b.txt"), P("dir/b.txt")); },
       TWatchChangeKind::wkRenamed, P("dir/b.txt"), P("b.txt"), false},
      {"change a file's size", [&] { WriteWatchedFile(P("dir/b.txt"), "more"); },
       TWatchChangeKind::wkModified, P("dir/b.txt"), "", false},
      {"change a file's permissions",
       [&] { fs::permissions(P("dir/b.txt"), fs::perms::owner_read); },
       TWatchChangeKind::wkModified, P("dir/b.txt"), "", false},
      {"rename a folder with contents", [&] { fs::rename(P("old"), P("new")); },
       TWatchChangeKind::wkRenamed, P("new"), P("old"), true},
      {"create deep in the renamed folder", [&] { WriteWatchedFile(P("new/deep/er/later.txt")); },
       TWatchChangeKind::wkAdded, P("new/deep/er/later.txt"), "", false},
      {"move a folder into another", [&] { fs::rename(P("new"), P("dir/new")); },
       TWatchChangeKind::wkRenamed, P("dir/new"), P("new"), true},
      {"create deep in the moved folder", [&] { WriteWatchedFile(P("dir/new/deep/moved.txt")); },
       TWatchChangeKind::wkAdded, P("dir/new/deep/moved.txt"), "", false},
      {"delete a file", [&] { fs::remove(P("dir/new/deep/moved.txt")); },
       TWatchChangeKind::wkRemoved, P("dir/new/deep/moved.txt"), "", false},
      {"delete a folder with contents", [&] { fs::remove_all(P("dir")); },
       TWatchChangeKind::wkRemoved, P("dir"), "", true},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.What);
    step.Do();
    ASSERT_TRUE(recorder.ReadUntilChange(step.Kind, step.Path));
    const TWatchChange* found = nullptr;
    for (const TWatchChange& change : recorder.Changes())
      if (change.Kind == step.Kind && change.Path == step.Path)
        found = &change;
    EXPECT_EQ(found->OldPath, step.OldPath);
    EXPECT_EQ(found->IsFolder, step.IsFolder);
    recorder.Forget();
  }
  EXPECT_FALSE(watcher->Ended());
}

TEST_P(DirectoryWatcherTest, FolderDeletedWithContentsReportsEveryEntry) {
  fs::create_directories(P("tree/sub"));
  WriteWatchedFile(P("tree/one"));
  WriteWatchedFile(P("tree/sub/two"));
  auto watcher = Watch();
  TRecorder recorder(*watcher);
  fs::remove_all(P("tree"));
  ASSERT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkRemoved, P("tree")));
  EXPECT_TRUE(recorder.Has(TWatchChangeKind::wkRemoved, P("tree/one")));
  EXPECT_TRUE(recorder.Has(TWatchChangeKind::wkRemoved, P("tree/sub/two")));
  EXPECT_TRUE(recorder.Has(TWatchChangeKind::wkRemoved, P("tree/sub")));
}

TEST_P(DirectoryWatcherTest, FolderThatAppearsWithContentsReportsThemAll) {
  // Made outside and moved in: the kernel reports only the folder itself.
  fstest::TTempDir outside;
  fs::create_directories(outside / "pack/a/b");
  for (int i = 0; i < 20; ++i)
    WriteWatchedFile(outside / ("pack/a/b/f" + std::to_string(i)));
  auto watcher = Watch();
  TRecorder recorder(*watcher);
  fs::rename(outside / "pack", P("pack"));
  // A folder created and filled at once: its first entries predate its watch.
  fs::create_directories(P("burst/x/y"));
  for (int i = 0; i < 50; ++i)
    WriteWatchedFile(P("burst/x/y/g" + std::to_string(i)));
  ASSERT_TRUE(recorder.ReadUntil([&](const std::vector<TWatchChange>&) {
    return recorder.Has(TWatchChangeKind::wkAdded, P("pack/a/b/f19")) &&
           recorder.Has(TWatchChangeKind::wkAdded, P("burst/x/y/g49"));
  }));
  EXPECT_TRUE(recorder.Has(TWatchChangeKind::wkAdded, P("pack")));
  EXPECT_TRUE(recorder.Has(TWatchChangeKind::wkAdded, P("pack/a")));
  for (int i = 0; i < 20; ++i)
    EXPECT_TRUE(recorder.Has(TWatchChangeKind::wkAdded, P("pack/a/b/f" + std::to_string(i)))) << i;
  for (int i = 0; i < 50; ++i)
    EXPECT_TRUE(recorder.Has(TWatchChangeKind::wkAdded, P("burst/x/y/g" + std::to_string(i)))) << i;
  // And the new folders are watched from now on.
  recorder.Forget();
  WriteWatchedFile(P("pack/a/b/later"));
  EXPECT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkAdded, P("pack/a/b/later")));
}

// A folder made and then moved with the folder above it before the watcher
// read its creation: its watch cannot be added at the old path, and the
// move that comes next places it; from then on its changes are reported.
TEST_P(DirectoryWatcherTest, AFolderMovedWithItsParentBeforeItsWatchIsWatchedAtItsNewPlace) {
  fs::create_directories(P("parent"));
  auto watcher = Watch();
  TRecorder recorder(*watcher);
  fs::create_directory(P("parent/made"));
  fs::rename(P("parent"), P("moved"));
  ASSERT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkRenamed, P("moved")));
  recorder.Forget();
  WriteWatchedFile(P("moved/made/later"));
  WriteWatchedFile(P("sentinel"));
  ASSERT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkAdded, P("sentinel")));
  EXPECT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkAdded, P("moved/made/later")));
}

// A folder made and moved before the watcher read its creation had no watch
// where it was: what it held meanwhile is known from its listing only, so
// after the rename it is reported as appearing at its new place (a reader
// compares it there) and then with what it holds.
TEST(DirectoryWatcherInotifyTest, AFolderMovedBeforeItsWatchIsReportedAsAppearingAtItsNewPlace) {
  fstest::TTempDir root;
  TDirectoryWatcher watcher(root.Path(), cAllFilters, true, TWatchBackend::wbInotify);
  TRecorder recorder(watcher);
  fs::create_directory(root / "made");
  WriteWatchedFile(root / "made/inside");
  fs::rename(root / "made", root / "moved");
  ASSERT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkAdded, root / "moved/inside"));
  const std::vector<TWatchChange>& changes = recorder.Changes();
  auto at = [&](TWatchChangeKind pKind, const std::string& pPath) {
    return std::find_if(changes.begin(), changes.end(), [&](const TWatchChange& pChange) {
      return pChange.Kind == pKind && pChange.Path == pPath;
    });
  };
  const auto renamed = at(TWatchChangeKind::wkRenamed, root / "moved");
  const auto appeared = at(TWatchChangeKind::wkAdded, root / "moved");
  ASSERT_NE(renamed, changes.end());
  ASSERT_NE(appeared, changes.end()) << "the folder is reported as appearing where it is";
  EXPECT_LT(renamed, appeared);
  EXPECT_LT(appeared, at(TWatchChangeKind::wkAdded, root / "moved/inside"));
}

// A folder moved twice before the watcher read either move, through a
// folder that had no watch yet: neither move pairs, and the watch found at
// its new place is the one it had at the old. The watches below it move
// along: a change in a sub-folder (itself moved on by the time its folder is
// listed) is reported where that sub-folder was then, not at the folder's
// old place, where nothing is.
TEST(DirectoryWatcherInotifyTest, AFolderWhoseMovesWentUnpairedTakesTheWatchesBelowItAlong) {
  fstest::TTempDir root;
  fs::create_directories(root / "a/x/y");
  fs::create_directories(root / "b");
  fs::create_directories(root / "c");
  TDirectoryWatcher watcher(root.Path(), cAllFilters, true, TWatchBackend::wbInotify);
  TRecorder recorder(watcher);
  fs::create_directory(root / "t");
  fs::rename(root / "a/x", root / "t/x");
  fs::rename(root / "t/x", root / "b/z");
  WriteWatchedFile(root / "b/z/y/f");
  fs::rename(root / "b/z/y", root / "c/w");
  WriteWatchedFile(root / "c/w/g");
  WriteWatchedFile(root / "sentinel");
  ASSERT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkAdded, root / "sentinel"));
  EXPECT_TRUE(recorder.Has(TWatchChangeKind::wkAdded, root / "b/z/y/f"));
  EXPECT_FALSE(recorder.Mentions("a/x/y/")) << "a change named below a place its folder had left";
  EXPECT_TRUE(recorder.Has(TWatchChangeKind::wkRenamed, root / "c/w", root / "b/z/y"));
  EXPECT_TRUE(recorder.Has(TWatchChangeKind::wkAdded, root / "c/w/g"));
}

// A file moved out of the tree, then its folder renamed, both before the
// watcher reads them: the unpaired half of the move, reported as removed when
// the read ends (after the rename), names the file where its folder is then.
TEST(DirectoryWatcherInotifyTest, AnUnpairedMoveOutIsNamedWhereAMoveAboveItTookItsFolder) {
  fstest::TTempDir root, outside;
  fs::create_directories(root / "x");
  WriteWatchedFile(root / "x/f");
  std::set<std::string> tree = FindTree(root.Path());
  TDirectoryWatcher watcher(root.Path(), cAllFilters, true, TWatchBackend::wbInotify);
  TRecorder recorder(watcher);
  fs::rename(root / "x/f", outside / "f");
  fs::rename(root / "x", root / "y");
  WriteWatchedFile(root / "sentinel");
  ASSERT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkAdded, root / "sentinel"));
  EXPECT_TRUE(recorder.Has(TWatchChangeKind::wkRemoved, root / "y/f"));
  Replay(tree, recorder.Changes());
  EXPECT_EQ(tree, FindTree(root.Path()));
}

// A folder replaced at its path before the watcher read that: moved out of
// the tree, and another folder made or moved in at the same path. The new
// folder's watch is the one that stands there; what happens in the folder
// that left is never reported, not even under the new folder's path.
TEST(DirectoryWatcherInotifyTest, AFolderReplacedAtItsPathIsNeverMixedWithTheOneThatLeft) {
  struct TCase {
    const char* Name;
    std::function<void(const fs::path& pRoot, const fs::path& pOutside)> Replace;
  };
  const TCase cases[] = {
      {"another made there",
       [](const fs::path& pRoot, const fs::path& pOutside) {
         fs::rename(pRoot / "p", pOutside / "p");
         fs::create_directories(pRoot / "p/x");
         WriteWatchedFile(pRoot / "p/x/new");
       }},
      {"another moved in there",
       [](const fs::path& pRoot, const fs::path& pOutside) {
         fs::rename(pRoot / "p", pOutside / "p");
         fs::create_directories(pOutside / "q/x");
         WriteWatchedFile(pOutside / "q/x/came");
         fs::rename(pOutside / "q", pRoot / "p");
       }},
      {"an empty one made there, with a folder made in it after",
       [](const fs::path& pRoot, const fs::path& pOutside) {
         fs::rename(pRoot / "p", pOutside / "p");
         fs::create_directory(pRoot / "p");
         fs::create_directory(pRoot / "p/x");
       }},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    fstest::TTempDir root, outside;
    fs::create_directories(root / "p/x/y");
    WriteWatchedFile(root / "p/x/old");
    std::set<std::string> tree = FindTree(root.Path());
    TDirectoryWatcher watcher(root.Path(), cAllFilters, true, TWatchBackend::wbInotify);
    TRecorder recorder(watcher);
    test.Replace(fs::path(root.Path()), fs::path(outside.Path()));
    WriteWatchedFile(root / "sentinel");
    ASSERT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkAdded, root / "sentinel"));
    // Changes in the folder that left, and in the one that stands.
    WriteWatchedFile(outside / "p/stray");
    WriteWatchedFile(outside / "p/x/stray");
    WriteWatchedFile(outside / "p/x/y/stray");
    fs::create_directory(outside / "p/x/stray-folder");
    WriteWatchedFile(root / "p/here");
    WriteWatchedFile(root / "p/x/here");
    fs::create_directories(root / "p/x/deeper/still");
    WriteWatchedFile(root / "p/x/deeper/still/here");
    WriteWatchedFile(root / "sentinel2");
    ASSERT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkAdded, root / "sentinel2"));
    EXPECT_TRUE(recorder.Has(TWatchChangeKind::wkAdded, root / "p/x/deeper/still/here"));
    EXPECT_FALSE(recorder.Mentions("stray")) << "a change of the folder that left";
    Replay(tree, recorder.Changes());
    EXPECT_EQ(tree, FindTree(root.Path()));
  }
}

// Folders missed (gone before their watch) are placed when a move above them
// is read. Placing the first may find a folder above another at a new place
// (a move of it not paired): the other is placed where it is then, never at
// a place it never was.
TEST(DirectoryWatcherInotifyTest, MissedFoldersArePlacedOnlyWhereTheyAre) {
  fstest::TTempDir root;
  fs::create_directories(root / "o/p/q");
  TDirectoryWatcher watcher(root.Path(), cAllFilters, true, TWatchBackend::wbInotify);
  TRecorder recorder(watcher);
  fs::create_directory(root / "o/p/q/m");
  fs::create_directory(root / "o/n");
  fs::rename(root / "o/p", root / "o/n/p2");
  fs::rename(root / "o", root / "o2");
  WriteWatchedFile(root / "sentinel");
  ASSERT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkAdded, root / "sentinel"));
  EXPECT_TRUE(recorder.Has(TWatchChangeKind::wkAdded, root / "o2/n/p2/q/m"));
  EXPECT_FALSE(recorder.Mentions(root / "o2/p/")) << "a place where no folder ever was";
  recorder.Forget();
  WriteWatchedFile(root / "o2/n/p2/q/m/later");
  EXPECT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkAdded, root / "o2/n/p2/q/m/later"));
}

// A folder that moves just as its watch is added (the seam moves it then):
// it is listed all the same, the folder watched, and the folder below it is
// watched once the move is read.
TEST(DirectoryWatcherInotifyTest, AFolderThatMovesAsItIsWatchedIsListedAndItsSubFoldersWatched) {
  fstest::TTempDir root;
  TDirectoryWatcher watcher(root.Path(), cAllFilters, true, TWatchBackend::wbInotify);
  TRecorder recorder(watcher);
  const std::string moving = root / "p/q";
  SetInotifyWatchAddedHook([&](const std::string& pPath) {
    if (pPath == moving)
      fs::rename(moving, root / "p/q2");
  });
  struct THookBack {
    ~THookBack() { SetInotifyWatchAddedHook({}); }
  } hookBack;
  fs::create_directories(root / "p/q/r");
  WriteWatchedFile(root / "p/q/inside");
  ASSERT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkRenamed, root / "p/q2"));
  EXPECT_TRUE(recorder.Has(TWatchChangeKind::wkAdded, root / "p/q/inside"))
      << "the folder is listed although it left its path";
  WriteWatchedFile(root / "p/q2/r/later");
  EXPECT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkAdded, root / "p/q2/r/later"));
}

// A folder moved away and made again at its path before the watcher gets to
// them (the seam does both as its parent is watched): the new folder is
// watched and listed at the path, the one that left is watched and listed
// where it went, and a replay of what was reported gives what find lists,
// not the new folder's entries under the moved one's name.
TEST(DirectoryWatcherInotifyTest, AFolderMovedAwayAndMadeAgainBeforeItsWatchStaysApart) {
  fstest::TTempDir root;
  TDirectoryWatcher watcher(root.Path(), cAllFilters, true, TWatchBackend::wbInotify);
  TRecorder recorder(watcher);
  std::set<std::string> tree = FindTree(root.Path());
  const std::string parent = root / "q";
  bool moved = false;
  SetInotifyWatchAddedHook([&](const std::string& pPath) {
    if (pPath != parent || moved)
      return;
    moved = true;
    fs::rename(root / "q/r", root / "q2");
    fs::create_directories(root / "q/r/t/u");
    WriteWatchedFile(root / "q/r/t/u/g");
  });
  struct THookBack {
    ~THookBack() { SetInotifyWatchAddedHook({}); }
  } hookBack;
  fs::create_directories(root / "q/r/s");
  WriteWatchedFile(root / "q/r/s/f");
  WriteWatchedFile(root / "sentinel");
  ASSERT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkAdded, root / "sentinel"));
  ASSERT_TRUE(moved);
  Replay(tree, recorder.Changes());
  EXPECT_EQ(tree, FindTree(root.Path()));
  // Each folder is watched where it is.
  recorder.Forget();
  WriteWatchedFile(root / "q2/s/later");
  WriteWatchedFile(root / "q/r/t/later");
  WriteWatchedFile(root / "sentinel2");
  ASSERT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkAdded, root / "sentinel2"));
  EXPECT_TRUE(recorder.Has(TWatchChangeKind::wkAdded, root / "q2/s/later"));
  EXPECT_TRUE(recorder.Has(TWatchChangeKind::wkAdded, root / "q/r/t/later"));
  EXPECT_FALSE(recorder.Mentions(root / "q2/t")) << "the new folder named by the moved one";
}

// A folder moved away just as its watch was added, before the watcher noted
// where its stream of events stood: the move is its own, and its watch and
// what it lists follow it.
TEST(DirectoryWatcherInotifyTest, AFolderMovedJustAsItIsWatchedIsFollowed) {
  fstest::TTempDir root;
  TDirectoryWatcher watcher(root.Path(), cAllFilters, true, TWatchBackend::wbInotify);
  TRecorder recorder(watcher);
  std::set<std::string> tree = FindTree(root.Path());
  const std::string folder = root / "q/r";
  bool moved = false;
  SetInotifyWatchAddedHook([&](const std::string& pPath) {
    if (pPath != folder || moved)
      return;
    moved = true;
    fs::rename(root / "q/r", root / "q2");
  });
  struct THookBack {
    ~THookBack() { SetInotifyWatchAddedHook({}); }
  } hookBack;
  fs::create_directories(root / "q/r/s");
  WriteWatchedFile(root / "q/r/s/f");
  WriteWatchedFile(root / "sentinel");
  ASSERT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkAdded, root / "sentinel"));
  ASSERT_TRUE(moved);
  Replay(tree, recorder.Changes());
  EXPECT_EQ(tree, FindTree(root.Path()));
  recorder.Forget();
  WriteWatchedFile(root / "q2/later");
  WriteWatchedFile(root / "q2/s/later");
  WriteWatchedFile(root / "sentinel2");
  ASSERT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkAdded, root / "sentinel2"));
  EXPECT_TRUE(recorder.Has(TWatchChangeKind::wkAdded, root / "q2/later"));
  EXPECT_TRUE(recorder.Has(TWatchChangeKind::wkAdded, root / "q2/s/later"));
  EXPECT_FALSE(recorder.Mentions(root / "q/r")) << "changes named by where the folder was";
}

// With no watch left (the limit lowered through the seam), the folders that
// got none are listed for a rescan, follow a move, and are watched once a
// retry finds room.
TEST(DirectoryWatcherSharedInstanceTest,
     WatchersOfOneFolderEachReportWhatTheyAskAndOutliveEachOther) {
  fstest::TTempDir root;
  fs::create_directories(root / "sub");
  TInotifyInstance instance;
  auto tree = std::make_unique<TDirectoryWatcher>(root.Path(), cAllFilters, true, instance);
  // Names only: the modifications the tree asks for are not this one's.
  TDirectoryWatcher sub(root / "sub", FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME,
                        false, instance);
  EXPECT_EQ(sub.Backend(), TWatchBackend::wbInotify);
  TRecorder treeRecorder(*tree);
  TRecorder subRecorder(sub);
  WriteWatchedFile(root / "sub/made");
  ASSERT_TRUE(treeRecorder.ReadUntilChange(TWatchChangeKind::wkAdded, root / "sub/made"));
  ASSERT_TRUE(subRecorder.ReadUntilChange(TWatchChangeKind::wkAdded, root / "sub/made"));
  WriteWatchedFile(root / "sub/made", "more");
  ASSERT_TRUE(treeRecorder.ReadUntilChange(TWatchChangeKind::wkModified, root / "sub/made"));
  fs::rename(root / "sub/made", root / "sub/renamed");
  ASSERT_TRUE(subRecorder.ReadUntilChange(TWatchChangeKind::wkRenamed, root / "sub/renamed"));
  EXPECT_TRUE(
      subRecorder.Has(TWatchChangeKind::wkRenamed, root / "sub/renamed", root / "sub/made"));
  EXPECT_FALSE(subRecorder.Has(TWatchChangeKind::wkModified, root / "sub/made"));
  ASSERT_TRUE(treeRecorder.ReadUntilChange(TWatchChangeKind::wkRenamed, root / "sub/renamed"));

  // The folder's one kernel watch stays for the watcher that is left.
  tree.reset();
  WriteWatchedFile(root / "sub/after");
  EXPECT_TRUE(subRecorder.ReadUntilChange(TWatchChangeKind::wkAdded, root / "sub/after"));
  fs::remove_all(root / "sub");
  EXPECT_TRUE(subRecorder.ReadUntilChange(TWatchChangeKind::wkWatchEnded, root / "sub"));
  EXPECT_TRUE(sub.Ended());
}

TEST(DirectoryWatcherLimitTest, FoldersTheKernelRefusesAreListedAndPlacedLater) {
  fstest::TTempDir root;
  fs::create_directories(root / "one");
  SetInotifyWatchLimit(2);
  struct TLimitBack {
    ~TLimitBack() { SetInotifyWatchLimit(0); }
  } limitBack;
  TDirectoryWatcher watcher(root.Path(), cAllFilters, true, TWatchBackend::wbInotify);
  EXPECT_TRUE(watcher.UnwatchedFolders().empty());
  TRecorder recorder(watcher);
  fs::create_directory(root / "two");
  ASSERT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkAdded, root / "two"));
  EXPECT_EQ(watcher.UnwatchedFolders(), std::vector<std::string>{root / "two"});
  EXPECT_FALSE(recorder.Has(TWatchChangeKind::wkOverflow, root.Path()))
      << "a folder without a watch is rescanned, not the whole tree";
  fs::rename(root / "two", root / "one/three");
  ASSERT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkRenamed, root / "one/three"));
  EXPECT_EQ(watcher.UnwatchedFolders(), std::vector<std::string>{root / "one/three"});
  WriteWatchedFile(root / "one/three/inside");
  SetInotifyWatchLimit(0);
  std::vector<TWatchChange> placed;
  watcher.RetryUnwatchedFolders(placed);
  EXPECT_TRUE(watcher.UnwatchedFolders().empty());
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].Path, root / "one/three/inside");
  recorder.Forget();
  WriteWatchedFile(root / "one/three/later");
  EXPECT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkAdded, root / "one/three/later"));
}

TEST_P(DirectoryWatcherTest, FolderMovedOutIsRemovedAndNoLongerReported) {
  fstest::TTempDir outside;
  fs::create_directories(P("leaving/sub"));
  auto watcher = Watch();
  TRecorder recorder(*watcher);
  fs::rename(P("leaving"), outside / "gone");
  ASSERT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkRemoved, P("leaving")));
  WriteWatchedFile(outside / "gone/sub/elsewhere");
  WriteWatchedFile(P("sentinel"));
  ASSERT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkAdded, P("sentinel")));
  EXPECT_FALSE(recorder.Mentions("elsewhere"));
}

TEST_P(DirectoryWatcherTest, ReplayedChangesGiveWhatFindLists) {
  fs::create_directories(P("base/k"));
  WriteWatchedFile(P("base/k/keep"));
  auto watcher = Watch();
  TRecorder recorder(*watcher);
  std::set<std::string> tree = FindTree(fRoot.Path());
  // A script whose changes pile up between reads, so that renames of folders
  // come after changes inside them in one batch.
  for (int round = 0; round < 5; ++round) {
    std::string r = std::to_string(round);
    fs::create_directories(P("d" + r + "/s"));
    WriteWatchedFile(P("d" + r + "/s/f"));
    WriteWatchedFile(P("d" + r + "/top"));
    fs::rename(P("d" + r), P("e" + r));
    WriteWatchedFile(P("e" + r + "/s/g"));
    fs::rename(P("e" + r + "/s/f"), P("base/k/f" + r));
    if (round % 2 == 1) {
      fs::remove_all(P("e" + std::to_string(round - 1)));
      fs::rename(P("base/k"), P("base/k" + r));
      fs::create_directory(P("base/k"));
    }
    if (round == 2)
      recorder.ReadOnce();
  }
  WriteWatchedFile(P("zz-end"));
  ASSERT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkAdded, P("zz-end")));
  Replay(tree, recorder.Changes());
  EXPECT_EQ(tree, FindTree(fRoot.Path()));
}

TEST_P(DirectoryWatcherTest, FilterAndDepthLimitWhatIsReported) {
  fs::create_directory(P("sub"));
  {
    auto watcher = Watch(FILE_NOTIFY_CHANGE_FILE_NAME);
    TRecorder recorder(*watcher);
    fs::create_directory(P("folder-not-wanted"));
    WriteWatchedFile(P("sub/x"), "1"); // Added is wanted, a size change is not.
    WriteWatchedFile(P("sub/x"), "2");
    WriteWatchedFile(P("file-wanted"));
    ASSERT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkAdded, P("file-wanted")));
    EXPECT_FALSE(recorder.Mentions("folder-not-wanted"));
    for (const TWatchChange& change : recorder.Changes())
      EXPECT_NE(change.Kind, TWatchChangeKind::wkModified) << change.Path;
  }
  {
    auto watcher = Watch(cAllFilters, false);
    TRecorder recorder(*watcher);
    WriteWatchedFile(P("sub/below"));
    WriteWatchedFile(P("direct"));
    ASSERT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkAdded, P("direct")));
    EXPECT_FALSE(recorder.Mentions("below"));
  }
}

TEST_P(DirectoryWatcherTest, OverflowIsReportedAndTheWatchGoesOn) {
  fs::create_directory(P("flood"));
  auto watcher = Watch();
  TRecorder recorder(*watcher);
  // More events than the kernel queues while nothing reads: each new file is
  // a creation and a modification; fanotify queues 16384 events, inotify
  // max_queued_events.
  int queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  const int files = std::max(20000, queued + 1000);
  for (int i = 0; i < files; ++i)
    WriteWatchedFile(P("flood/" + std::to_string(i)));
  ASSERT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkOverflow, fRoot.Path()));
  // A mark on a whole file system also hears other processes' changes: a
  // flood there (parallel tests) can overflow the queue again and take a
  // change with it, reported as another overflow. The watch goes on when one
  // of a few later files is reported.
  bool reported = false;
  for (int i = 0; i < 10 && !reported; ++i) {
    recorder.Forget();
    const std::string after = P("flood/after-" + std::to_string(i));
    WriteWatchedFile(after);
    reported = recorder.ReadUntilChange(TWatchChangeKind::wkAdded, after);
  }
  EXPECT_TRUE(reported);
  EXPECT_FALSE(watcher->Ended());
}

TEST_P(DirectoryWatcherTest, DeletingTheWatchedFolderEndsTheWatch) {
  fstest::TTempDir watched;
  auto watcher = std::make_unique<TDirectoryWatcher>(watched.Path(), cAllFilters, true, GetParam());
  TRecorder recorder(*watcher);
  fs::remove_all(watched.Path());
  ASSERT_TRUE(recorder.ReadUntilChange(TWatchChangeKind::wkWatchEnded, watched.Path()));
  std::vector<TWatchChange> after;
  EXPECT_FALSE(watcher->ReadChanges(after));
  EXPECT_TRUE(after.empty());
}

TEST_P(DirectoryWatcherTest, WhatCannotBeWatchedRaisesWithItsCode) {
  WriteWatchedFile(P("plain"));
  struct TCase {
    std::string Path;
    uint32_t Code;
  };
  for (const TCase& item : {TCase{P("missing"), ERROR_PATH_NOT_FOUND},
                            TCase{P("plain"), ERROR_DIRECTORY}, TCase{"", ERROR_PATH_NOT_FOUND}}) {
    SCOPED_TRACE(item.Path);
    try {
      TDirectoryWatcher watcher(item.Path, cAllFilters, true, GetParam());
      ADD_FAILURE() << "no exception";
    } catch (const EOSError& error) {
      EXPECT_EQ(error.ErrorCode(), item.Code) << error.Message();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, DirectoryWatcherTest,
                         ::testing::Values(TWatchBackend::wbInotify, TWatchBackend::wbFanotify),
                         [](const ::testing::TestParamInfo<TWatchBackend>& pInfo) {
                           return std::string(EnumIdentifier(pInfo.param));
                         });

TEST(DirectoryWatchWaiterTest, WakeEndsAWaitFromAnotherThread) {
  fstest::TTempDir root;
  TDirectoryWatcher watcher(root.Path(), cAllFilters, true, TWatchBackend::wbInotify);
  TDirectoryWatchWaiter waiter;
  std::thread waker([&] { waiter.Wake(); });
  // Without the wake-up this would wait for ever.
  std::vector<size_t> ready = waiter.Wait({&watcher}, -1);
  waker.join();
  EXPECT_TRUE(ready.empty());
  WriteWatchedFile(root / "x");
  ready = waiter.Wait({nullptr, &watcher}, cGenerousWaitMs);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0], 1u);
}

} // namespace
} // namespace norvane
