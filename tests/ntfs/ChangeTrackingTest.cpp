// The change-tracking root keeping its index current: a script of file-system
// changes (create, delete, rename, moves between folders, folder renames and
// deletes with contents, size changes) on a temporary tree and on a
// read-write ntfs-3g mount reaches the index, which then equals a fresh fill;
// changes during a fill are applied after it; lost notifications rescan; a
// failed re-read keeps the rest of its batch.
#include "foundation/PathRules.h"
#include "ntfs/CustomRoots.h"
#include "ntfs/MftRecords.h"
#include "tests/ntfs/RootTestSupport.h"
#include "tests/ntfs/StormSupport.h"
#include "tests/ntfs/WatchWalkHold.h"
#include "tests/support/WaitUntil.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using namespace root_test;

/// Waits (at most pSeconds) until the index lists what the file system
/// lists; the remaining differences ("" when equal).
std::string WaitUntilIndexMatches(IMftRoot& pRoot, const fs::path& pTree, int pSeconds = 30) {
  // The tree no longer changes while the index catches up: it is walked once.
  const auto expected = ListDisk(pTree);
  // A deadline, not a count of looks: on a loaded machine one look at a
  // large index takes long.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(pSeconds);
  std::string differences;
  do {
    differences = Differences(expected, ListIndex(pRoot));
    if (differences.empty())
      return differences;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return differences;
}

/// A new enumeration-filled root over pTree, filled.
std::shared_ptr<TVirtualMftRoot> FreshFill(const fs::path& pTree) {
  auto root = std::make_shared<TVirtualMftRoot>(pTree.string());
  root->Scan();
  EXPECT_TRUE(root->WaitForScan(60000));
  return root;
}

void WatchOn(TFileChangeMftRoot& pRoot) {
  pRoot.SetRootState(
      TRootStates::FromBits(pRoot.GetRootState().Bits() | mft_state::AutomaticUpdates));
  ASSERT_TRUE(pRoot.IsWatching());
}

struct TStep {
  const char* Name;
  std::function<void(const fs::path&)> Change;
};

/// The script: every kind of change the index must follow.
std::vector<TStep> Script() {
  return {
      {"create file", [](const fs::path& t) { WriteFileOfSize(t / "a" / "new.txt", 11); }},
      {"delete file", [](const fs::path& t) { fs::remove(t / "top.txt"); }},
      {"rename in place",
       [](const fs::path& t) { fs::rename(t / "a" / "new.txt", t / "a" / "renamed.txt"); }},
      {"move between folders",
       [](const fs::path& t) { fs::rename(t / "a" / "renamed.txt", t / "b" / "moved.txt"); }},
      {"rename over an existing file",
       [](const fs::path& t) {
         WriteFileOfSize(t / "b" / "tmp.save", 33);
         fs::rename(t / "b" / "tmp.save", t / "b" / "moved.txt");
       }},
      {"folder rename with contents",
       [](const fs::path& t) { fs::rename(t / "a" / "sub", t / "a" / "sub2"); }},
      {"create below a renamed folder's sub-folder",
       [](const fs::path& t) { WriteFileOfSize(t / "a" / "sub2" / "deep" / "later.txt", 7); }},
      {"folder move between folders",
       [](const fs::path& t) { fs::rename(t / "a" / "sub2", t / "b" / "sub3"); }},
      {"folder delete with contents", [](const fs::path& t) { fs::remove_all(t / "b" / "sub3"); }},
      {"size change",
       [](const fs::path& t) {
         std::ofstream(t / "b" / "moved.txt", std::ios::binary | std::ios::app)
             << std::string(5000, 'y');
       }},
      {"nested folders made at once",
       [](const fs::path& t) { WriteFileOfSize(t / "n1" / "n2" / "n3" / "leaf.bin", 3); }},
      {"folder moved in from outside",
       [](const fs::path& t) {
         fs::path outside = t.parent_path() / "outside";
         WriteFileOfSize(outside / "in" / "x.txt", 9);
         WriteFileOfSize(outside / "in" / "y" / "z.txt", 4);
         fs::rename(outside / "in", t / "in");
       }},
      {"folder moved out",
       [](const fs::path& t) { fs::rename(t / "n1", t.parent_path() / "n1-out"); }}};
}

void MakeScriptTree(const fs::path& pTree) {
  WriteFileOfSize(pTree / "top.txt", 5);
  WriteFileOfSize(pTree / "a" / "sub" / "deep" / "d.bin", 4096);
  WriteFileOfSize(pTree / "a" / "sub" / "s.txt", 1);
  fs::create_directories(pTree / "b");
}

/// Runs the script on a watched root over pTree: each step must reach the
/// index, and at the end the index equals a fresh fill.
void RunScript(const std::shared_ptr<TFileChangeMftRoot>& pRoot, const fs::path& pTree) {
  for (const TStep& step : Script()) {
    step.Change(pTree);
    EXPECT_EQ(WaitUntilIndexMatches(*pRoot, pTree), "") << "after: " << step.Name;
  }
  std::shared_ptr<TVirtualMftRoot> fresh = FreshFill(pTree);
  EXPECT_EQ(Differences(ListIndex(*fresh), ListIndex(*pRoot)), "");
}

class ChangeTrackingTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterServices();
    fTree = fs::path(fFolder.Path()) / "tree";
    MakeScriptTree(fTree);
  }
  TTempFolder fFolder{"norvane-tracking"};
  fs::path fTree;
};

TEST_F(ChangeTrackingTest, ScriptedChangesReachTheIndexAndItEndsEqualToAFreshFill) {
  std::shared_ptr<TVirtualMftRoot> root = FreshFill(fTree);
  WatchOn(*root);
  ASSERT_EQ(WaitUntilIndexMatches(*root, fTree), "");
  RunScript(root, fTree);
  EXPECT_EQ(root->RescanCount(), 0) << "every change was applied, none needed a rescan";
  root->Dispose();
}

TEST_F(ChangeTrackingTest, MovesKeepTheRecordNumberOfTheEntry) {
  std::shared_ptr<TVirtualMftRoot> root = FreshFill(fTree);
  WatchOn(*root);
  const int64_t file = ListIndex(*root).at("a/sub/s.txt").Record;
  const int64_t folder = ListIndex(*root).at("a/sub").Record;
  fs::rename(fTree / "a" / "sub" / "s.txt", fTree / "b" / "s2.txt");
  fs::rename(fTree / "a" / "sub", fTree / "b" / "sub");
  ASSERT_EQ(WaitUntilIndexMatches(*root, fTree), "");
  std::map<std::string, TListed> listed = ListIndex(*root);
  EXPECT_EQ(listed.at("b/s2.txt").Record, file);
  EXPECT_EQ(listed.at("b/sub").Record, folder);
  EXPECT_EQ(listed.at("b/sub/deep/d.bin").Parent, listed.at("b/sub/deep").Record);
  root->Dispose();
}

TEST_F(ChangeTrackingTest, ChangesReportedDuringTheFillAreAppliedWhenItEnds) {
  auto root = std::make_shared<TGatedRoot>(fTree.string());
  // The paths the monitor has handed to the root so far.
  std::mutex reportedLock;
  std::vector<std::string> reported; // Guarded by reportedLock.
  TVellFileChangeMonitor* monitor = root->GetChangeNotifier();
  ASSERT_NE(monitor, nullptr);
  monitor->SetOnChange([&, toRoot = monitor->GetOnChange()](TDirectoryChangeAction pKind,
                                                            const std::string& pPath,
                                                            const std::string& pOldPath) {
    toRoot(pKind, pPath, pOldPath);
    std::lock_guard lock(reportedLock);
    reported.push_back(pPath);
  });
  auto wasReported = [&](std::string_view pEnd) {
    std::lock_guard lock(reportedLock);
    return std::any_of(reported.begin(), reported.end(),
                       [&](const std::string& pPath) { return pPath.ends_with(pEnd); });
  };
  WatchOn(*root);
  root->Scan();
  ASSERT_TRUE(root->fGate->WaitReached());
  // The fill is held at its first file: these changes come while it runs.
  WriteFileOfSize(fTree / "during" / "made.txt", 21);
  fs::remove(fTree / "top.txt");
  fs::rename(fTree / "a" / "sub", fTree / "b" / "sub");
  // The root has them (kept for the fill's end) before the fill goes on.
  ASSERT_TRUE(test::WaitUntil([&] {
    return (wasReported("/during") || wasReported("/during/made.txt")) && wasReported("/top.txt") &&
           wasReported("/b/sub");
  }));
  root->fGate->Open();
  ASSERT_TRUE(root->WaitForScan(60000));
  EXPECT_EQ(WaitUntilIndexMatches(*root, fTree), "");
  root->Dispose();
}

// Notices the index cannot place as they stand, as a storm gives them (the
// disk far ahead, a notice before it never seen): each ends equal to the
// disk by comparing the folders concerned, not by reading the whole root.
TEST_F(ChangeTrackingTest, NoticesTheIndexCannotPlaceEndEqualToTheDisk) {
  struct TCase {
    const char* Name;
    std::function<void(const fs::path&)> Change;
    TDirectoryChangeAction Kind;
    const char* Path;
    const char* OldPath;
  };
  const std::vector<TCase> cases = {
      {"a file moved into a folder the index does not hold",
       [](const fs::path& pTree) {
         fs::create_directory(pTree / "b" / "new");
         fs::rename(pTree / "a" / "sub" / "s.txt", pTree / "b" / "new" / "s2.txt");
       },
       TDirectoryChangeAction::dcFileRename, "b/new/s2.txt", "a/sub/s.txt"},
      {"a folder moved into a folder the index does not hold",
       [](const fs::path& pTree) {
         fs::create_directory(pTree / "b" / "new");
         fs::rename(pTree / "a" / "sub", pTree / "b" / "new" / "sub2");
       },
       TDirectoryChangeAction::dcFolderRename, "b/new/sub2", "a/sub"},
      {"a file removed from a folder whose move was never told",
       [](const fs::path& pTree) {
         fs::rename(pTree / "a" / "sub", pTree / "a" / "moved");
         fs::remove(pTree / "a" / "moved" / "s.txt");
       },
       TDirectoryChangeAction::dcDelete, "a/moved/s.txt", ""},
      {"a folder told of again after entries left it unseen",
       [](const fs::path& pTree) {
         fs::remove(pTree / "a" / "sub" / "s.txt");
         fs::remove_all(pTree / "a" / "sub" / "deep");
         WriteFileOfSize(pTree / "a" / "sub" / "new.txt", 2);
       },
       TDirectoryChangeAction::dcFolderCreate, "a/sub", ""},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    fs::remove_all(fTree);
    MakeScriptTree(fTree);
    std::shared_ptr<TVirtualMftRoot> root = FreshFill(fTree);
    test.Change(fTree);
    root->OnFileChange(test.Kind, (fTree / test.Path).string(),
                       *test.OldPath ? (fTree / test.OldPath).string() : std::string());
    EXPECT_EQ(WaitUntilIndexMatches(*root, fTree), "");
    EXPECT_EQ(root->RescanCount(), 0);
    root->Dispose();
  }
}

/// What find lists below pTree, as ListIndex lists the index: relative
/// paths, folders, and file sizes.
std::map<std::string, TListed> FindListing(const fs::path& pTree) {
  std::map<std::string, TListed> result;
  const std::string command = "find '" + pTree.string() + "' -mindepth 1 -printf '%y %s %P\\n'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe)
    return result;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n')
      text.pop_back();
    const size_t space = text.find(' '), second = text.find(' ', space + 1);
    if (space == std::string::npos || second == std::string::npos)
      continue;
    const bool folder = text[0] == 'd';
    result[text.substr(second + 1)] =
        TListed{folder, folder ? 0 : std::stoll(text.substr(space + 1, second - space - 1))};
  }
  ::pclose(pipe);
  return result;
}

/// Waits (with a bound only a hang reaches) until the index lists what find
/// lists; the remaining differences.
std::string WaitUntilIndexMatchesFind(IMftRoot& pRoot, const fs::path& pTree) {
  const auto expected = FindListing(pTree);
  EXPECT_FALSE(expected.empty());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string differences;
  do {
    differences = Differences(expected, ListIndex(pRoot));
    if (differences.empty())
      return differences;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return differences;
}

// A watched level moved away and made again at once, with new levels below
// it: when the watcher lists the new folder before it reads the move, the
// move must not take the new folder's entries along (on a loaded machine the
// index once held q2/t/u/g in place of q2/s/f).
TEST_F(ChangeTrackingTest, ALevelMovedAndMadeAgainAtOnceEndsEqualToTheDisk) {
  std::shared_ptr<TVirtualMftRoot> root = FreshFill(fTree);
  WatchOn(*root);
  ASSERT_EQ(std::system(("cd '" + fTree.string() +
                         "' && mkdir -p q/r/s && touch q/r/s/f && mv q/r q2 && mkdir -p q/r/t/u && "
                         "touch q/r/t/u/g")
                            .c_str()),
            0);
  EXPECT_EQ(WaitUntilIndexMatchesFind(*root, fTree), "");
  root->Dispose();
}

// Folders made several levels deep at once while the tree is watched land
// with every level, by the kernel's own notifications; and a change named in
// a folder the index does not hold (its own creation never told) makes the
// index compare the whole missing tree from the nearest folder it holds
// down, every level of it, not that folder alone.
TEST_F(ChangeTrackingTest, AChangeInAFolderTheIndexDoesNotHoldBringsInTheWholeMissingTree) {
  {
    SCOPED_TRACE("watched: mkdir -p and a file at the bottom");
    std::shared_ptr<TVirtualMftRoot> root = FreshFill(fTree);
    WatchOn(*root);
    ASSERT_EQ(std::system(("cd '" + fTree.string() +
                           "' && mkdir -p m/b/c && touch m/b/c/f && mkdir -p a/sub/deep/x/y/z && "
                           "echo data > a/sub/deep/x/y/z/g")
                              .c_str()),
              0);
    EXPECT_EQ(WaitUntilIndexMatchesFind(*root, fTree), "");
    EXPECT_EQ(root->RescanCount(), 0);
    root->Dispose();
  }
  using K = TDirectoryChangeAction;
  struct TCase {
    const char* Name;
    const char* Made;  // made with every level (mkdir -p), unseen by the index
    const char* Named; // the one change the index is told of
    K Kind;
  };
  const TCase cases[] = {
      {"below the root", "n/b/c", "n/b/c/f", K::dcFileCreate},
      {"below a held folder", "a/sub/deep/p/q/r", "a/sub/deep/p/q/r/f", K::dcFileCreate},
      {"a change of a file", "b/u/v", "b/u/v/f", K::dcFileChange},
      {"a folder named", "b/w/x/y", "b/w/x/y", K::dcFolderCreate},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    fs::remove_all(fTree);
    MakeScriptTree(fTree);
    std::shared_ptr<TVirtualMftRoot> root = FreshFill(fTree);
    const fs::path made = fTree / test.Made;
    ASSERT_EQ(std::system(("mkdir -p '" + made.string() + "' && touch '" + made.string() +
                           "/f' && mkdir '" + made.parent_path().string() + "/side' && echo x > '" +
                           made.parent_path().string() + "/side/g'")
                              .c_str()),
              0);
    root->OnFileChange(test.Kind, (fTree / test.Named).string(), {});
    EXPECT_EQ(WaitUntilIndexMatchesFind(*root, fTree), "");
    EXPECT_EQ(root->RescanCount(), 0);
    root->Dispose();
  }
}

/// An enumeration root that reads one path under the record number of a
/// folder it holds, as a volume gives a deleted folder's record to the next
/// folder made.
class TReusedRecordRoot : public TVirtualMftRoot {
public:
  using TVirtualMftRoot::TVirtualMftRoot;
  std::string ReusedAt; // The path read under Reused.
  int64_t Reused = -1;
  void FillItemData(TMftItemData& pItem, int64_t pParent, const std::string& pPath,
                    bool pIsFolder) override {
    TVirtualMftRoot::FillItemData(pItem, pParent, pPath, pIsFolder);
    if (pPath == ReusedAt)
      pItem.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber = Reused;
  }
};

// A folder deleted, and a new one made that gets its record, told in the
// other order (the removal came late: it was the unpaired half of a move):
// the new folder holds what the disk holds, not the deleted one's entries.
TEST_F(ChangeTrackingTest, ANewFolderWithTheRecordOfADeletedOneHoldsOnlyItsOwnEntries) {
  auto root = std::make_shared<TReusedRecordRoot>(fTree.string());
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  root->Reused = ListIndex(*root).at("a/sub").Record;
  root->ReusedAt = (fTree / "b" / "new").string();
  fs::remove_all(fTree / "a" / "sub");
  WriteFileOfSize(fTree / "b" / "new" / "own.txt", 3);
  using K = TDirectoryChangeAction;
  root->OnFileChange(K::dcFolderCreate, (fTree / "b" / "new").string(), {});
  root->OnFileChange(K::dcDelete, (fTree / "a" / "sub").string(), {});
  EXPECT_EQ(WaitUntilIndexMatches(*root, fTree), "");
  EXPECT_EQ(root->RescanCount(), 0);
  root->Dispose();
}

TEST_F(ChangeTrackingTest, LostNotificationsRescanTheRoot) {
  std::shared_ptr<TVirtualMftRoot> root = FreshFill(fTree);
  // Changes the root cannot have seen (not watched), then the report that
  // notifications were lost.
  WriteFileOfSize(fTree / "unseen" / "u.txt", 3);
  fs::remove_all(fTree / "a");
  ASSERT_NE(Differences(ListDisk(fTree), ListIndex(*root)), "");
  root->OnOverflow(fTree.string(), TDirectoryWatchLoss::wlOverflow);
  EXPECT_EQ(WaitUntilIndexMatches(*root, fTree), "");
  EXPECT_EQ(root->RescanCount(), 1);
  EXPECT_FALSE(root->NeedsRescan());
  root->Dispose();
}

/// An enumeration root whose next fill (not the first) holds at its first
/// file until its gate opens.
class TRescanGateRoot : public TVirtualMftRoot {
public:
  using TVirtualMftRoot::TVirtualMftRoot;
  std::atomic<bool> fGateNextFill{false};
  const std::shared_ptr<TGateObserver> fGate = std::make_shared<TGateObserver>();

protected:
  void PrepareTables(std::shared_ptr<IFolderDictionary>& pFolders,
                     std::shared_ptr<IFileDictionary>& pFiles,
                     std::shared_ptr<ISubFolderDictionary>& pSubFolders) override {
    TVirtualMftRoot::PrepareTables(pFolders, pFiles, pSubFolders);
    if (fGateNextFill.exchange(false))
      pFiles->GetItemDataObservable()->Subscribe(fGate);
  }
};

// A root read again (its notifications were lost) is never seen half read:
// searches go on reading the tables as they were until the new fill is
// whole, which then replaces them at once.
TEST_F(ChangeTrackingTest, ARescanLeavesTheTablesInPlaceUntilItsFillIsWhole) {
  auto root = std::make_shared<TRescanGateRoot>(fTree.string());
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  const std::map<std::string, TListed> before = ListIndex(*root);
  WriteFileOfSize(fTree / "unseen" / "u.txt", 3); // not watched: only the rescan finds it
  root->fGateNextFill = true;
  root->OnOverflow(fTree.string(), TDirectoryWatchLoss::wlOverflow);
  ASSERT_TRUE(root->fGate->WaitReached());
  EXPECT_EQ(Differences(before, ListIndex(*root)), "") << "the tables were replaced half read";
  root->fGate->Open();
  EXPECT_EQ(WaitUntilIndexMatches(*root, fTree), "");
  EXPECT_EQ(root->RescanCount(), 1);
  root->Dispose();
}

/// An enumeration root that, in its reset, hands itself one change (a
/// folder made, with a file that is gone again before the fill lists it),
/// as the monitor may while a rescan resets the tables.
class TChangeInResetRoot : public TVirtualMftRoot {
public:
  using TVirtualMftRoot::TVirtualMftRoot;
  fs::path Made; // Set before the rescan is asked for.
  std::atomic<bool> Told{false};
  void ResetState() override {
    TVirtualMftRoot::ResetState();
    if (Made.empty() || Told.load())
      return;
    WriteFileOfSize(Made / "gone.txt", 1);
    OnFileChange(TDirectoryChangeAction::dcFolderCreate, Made.string(), {});
    fs::remove(Made / "gone.txt");
    Told.store(true);
  }
};

TEST_F(ChangeTrackingTest, AChangeWhileARescanResetsTheTablesEndsEqualToTheDisk) {
  auto root = std::make_shared<TChangeInResetRoot>(fTree.string());
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  root->Made = fTree / "b" / "made";
  root->OnOverflow(fTree.string(), TDirectoryWatchLoss::wlOverflow);
  // The rescan runs on a worker; the disk holds the made folder from its reset on.
  ASSERT_TRUE(test::WaitUntil([&] { return root->Told.load(); }));
  EXPECT_EQ(WaitUntilIndexMatches(*root, fTree), "");
  EXPECT_TRUE(test::WaitUntil([&] { return root->WaitForScan(0); }));
  EXPECT_EQ(Differences(ListIndex(*FreshFill(fTree)), ListIndex(*root)), "");
  EXPECT_EQ(root->RescanCount(), 1);
  root->Dispose();
}

/// An enumeration root whose change handling can be held: the monitor
/// thread waits at the read of one path until the test lets it go on, so
/// that every change queued meanwhile is applied to a disk far ahead of it.
class THeldRoot : public TVirtualMftRoot {
public:
  using TVirtualMftRoot::TVirtualMftRoot;
  void FillItemData(TMftItemData& pItem, int64_t pParent, const std::string& pPath,
                    bool pIsFolder) override {
    {
      // The hold path is the test thread's to change: compared under the lock.
      std::unique_lock lock(fLock);
      if (pPath == fHoldPath) {
        fReached = true;
        fChanged.notify_all();
        fChanged.wait_for(lock, std::chrono::seconds(60), [this] { return fOpen; });
      }
    }
    TVirtualMftRoot::FillItemData(pItem, pParent, pPath, pIsFolder);
  }
  /// Holds the monitor thread at a creation of pPath; true once it waits.
  bool HoldAt(const fs::path& pPath) {
    {
      std::lock_guard lock(fLock);
      fHoldPath = pPath.string();
      fReached = fOpen = false;
    }
    WriteFileOfSize(pPath, 1);
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, std::chrono::seconds(60), [this] { return fReached; });
  }
  void Release() {
    std::lock_guard lock(fLock);
    fHoldPath.clear();
    fOpen = true;
    fChanged.notify_all();
  }

private:
  std::mutex fLock;
  std::condition_variable fChanged;
  std::string fHoldPath; // Guarded by fLock.
  bool fReached = false; // Guarded by fLock.
  bool fOpen = false;    // Guarded by fLock.
};

TEST_F(ChangeTrackingTest, AStormWithMovesBetweenFoldersAndFolderRenamesEndsEqualToAFreshFill) {
  auto root = std::make_shared<THeldRoot>(fTree.string());
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  WatchOn(*root);
  for (unsigned seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(fmt::format("storm {}", seed));
    // Every change of the storm reaches the index late, after the disk has
    // moved on (fewer than the kernel queues: none is lost)...
    ASSERT_TRUE(root->HoldAt(fTree / fmt::format("hold{}", seed)));
    Storm(fTree / fmt::format("held{}", seed), seed, 600);
    root->Release();
    EXPECT_EQ(WaitUntilIndexMatches(*root, fTree, 120), "");
    // ...or as soon as the monitor gets to it.
    Storm(fTree / fmt::format("free{}", seed), seed, 1000);
    EXPECT_EQ(WaitUntilIndexMatches(*root, fTree, 120), "");
  }
  std::shared_ptr<TVirtualMftRoot> fresh = FreshFill(fTree);
  EXPECT_EQ(Differences(ListIndex(*fresh), ListIndex(*root)), "");
  RecordProperty("rescans", static_cast<int>(root->RescanCount()));
  root->Dispose();
}

TEST_F(ChangeTrackingTest, FoldersWithoutAWatchAreToldOfOnceAndKeptCurrentByRescans) {
  // Three watches for the five folders of the tree, as if the system's
  // per-user limit were reached.
  SetInotifyWatchLimit(3);
  struct TLimitBack {
    ~TLimitBack() { SetInotifyWatchLimit(0); }
  } limitBack;
  auto log = TLogCapture::Install();
  std::shared_ptr<TVirtualMftRoot> root = FreshFill(fTree);
  WatchOn(*root);
  auto toldOf = [&] {
    size_t count = 0;
    for (const std::string& message : log->Messages())
      if (message.find("the system allows no more folder watches") != std::string::npos)
        ++count;
    return count;
  };
  EXPECT_TRUE(test::WaitUntil([&] { return toldOf() > 0; }));
  // Changes in every folder, watched or not, twice.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    for (const char* folder : {"", "a", "b", "a/sub", "a/sub/deep"})
      WriteFileOfSize(fTree / folder / fmt::format("new{}.txt", round), 3 + round);
    std::ofstream(fTree / "a" / "sub" / "deep" / "d.bin", std::ios::binary | std::ios::app) << "y";
    WriteFileOfSize(fTree / "a" / "sub" / fmt::format("made{}", round) / "inside.txt", 2);
    fs::rename(fTree / "a" / "sub" / "deep" / fmt::format("new{}.txt", round),
               fTree / "b" / fmt::format("moved{}.txt", round));
    EXPECT_EQ(WaitUntilIndexMatches(*root, fTree, 120), "");
  }
  EXPECT_EQ(toldOf(), 1u) << "told of once";
  EXPECT_EQ(root->RescanCount(), 0) << "the folders without a watch are compared, not the root";
  log->Uninstall();
  root->Dispose();
}

TEST_F(ChangeTrackingTest, BurstThatOverflowsTheQueueEndsEqualToAFreshFill) {
  std::shared_ptr<TVirtualMftRoot> root = FreshFill(fTree);
  WatchOn(*root);
  // 100,000 changes (75,000 files made, every third deleted again), far more
  // than the kernel queues (16,384 by default): the monitor overflows or
  // keeps up; either way the index must end current.
  constexpr int cFiles = 75000;
  fs::create_directories(fTree / "burst");
  for (int i = 0; i < cFiles; ++i) {
    fs::path file = fTree / "burst" / fmt::format("f{:05}", i);
    std::ofstream(file, std::ios::binary) << "z";
    if (i % 3 == 0)
      fs::remove(file);
  }
  EXPECT_EQ(WaitUntilIndexMatches(*root, fTree, 180), "");
  RecordProperty("rescans", static_cast<int>(root->RescanCount()));
  std::shared_ptr<TVirtualMftRoot> fresh = FreshFill(fTree);
  EXPECT_EQ(Differences(ListIndex(*fresh), ListIndex(*root)), "");
  root->Dispose();
}

/// An enumeration root that, while a comparison with the disk reads one
/// path's entry, changes the disk and applies that change as the watch
/// would: a change that lands between a folder's listing and its use.
class TMidListingRoot : public TVirtualMftRoot {
public:
  using TVirtualMftRoot::TVirtualMftRoot;
  void FillItemData(TMftItemData& pItem, int64_t pParent, const std::string& pPath,
                    bool pIsFolder) override {
    std::function<void()> change;
    {
      std::lock_guard lock(fLock);
      if (pPath == fAtPath)
        change.swap(fChange);
    }
    if (change) {
      change();
      fChanged.store(true);
    }
    TVirtualMftRoot::FillItemData(pItem, pParent, pPath, pIsFolder);
  }
  void ChangeAt(const fs::path& pPath, std::function<void()> pChange) {
    std::lock_guard lock(fLock);
    fAtPath = pPath.string();
    fChange = std::move(pChange);
  }
  std::atomic<bool> fChanged{false};

private:
  std::mutex fLock;
  std::string fAtPath;           // Guarded by fLock.
  std::function<void()> fChange; // Guarded by fLock.
};

TEST_F(ChangeTrackingTest, AComparisonWithTheDiskKeepsWhatChangesToldWhileItListed) {
  struct TCase {
    const char* What;
    std::function<void(const fs::path&, TFileChangeMonitorData&)> Change;
  };
  const TCase cases[] = {
      {"a file made",
       [](const fs::path& pSub, TFileChangeMonitorData& pData) {
         WriteFileOfSize(pSub / "made.txt", 3);
         pData = {(pSub / "made.txt").string(), "", TDirectoryChangeAction::dcFileCreate};
       }},
      {"a file removed",
       [](const fs::path& pSub, TFileChangeMonitorData& pData) {
         fs::remove(pSub / "s.txt");
         pData = {(pSub / "s.txt").string(), "", TDirectoryChangeAction::dcDelete};
       }},
      {"a folder made",
       [](const fs::path& pSub, TFileChangeMonitorData& pData) {
         fs::create_directories(pSub / "made");
         pData = {(pSub / "made").string(), "", TDirectoryChangeAction::dcFolderCreate};
       }},
      {"a file renamed",
       [](const fs::path& pSub, TFileChangeMonitorData& pData) {
         fs::rename(pSub / "s.txt", pSub / "r.txt");
         pData = {(pSub / "r.txt").string(), (pSub / "s.txt").string(),
                  TDirectoryChangeAction::dcFileRename};
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove_all(fTree);
    MakeScriptTree(fTree);
    const fs::path sub = fTree / "a" / "sub";
    WriteFileOfSize(sub / "t.txt", 2); // read after s.txt: the change comes once s.txt is read
    auto root = std::make_shared<TMidListingRoot>(fTree.string());
    root->Scan();
    ASSERT_TRUE(root->WaitForScan(60000));
    TMidListingRoot* self = root.get();
    root->ChangeAt(sub / "t.txt", [&c, &sub, self] {
      TFileChangeMonitorData data;
      c.Change(sub, data);
      self->ApplyFileChange(data);
    });
    const int64_t compared = root->GetChangeStatistics().FoldersCompared;
    root->MarkFolderUncertain(ListIndex(*root).at("a/sub").Record);
    // Settled: the change made, a comparison since, and none waiting.
    ASSERT_TRUE(test::WaitUntil([&] {
      return root->fChanged.load() && root->GetChangeStatistics().FoldersCompared > compared &&
             root->UncertainFolderCount() == 0;
    }));
    EXPECT_EQ(WaitUntilIndexMatches(*root, fTree), "");
    root->Dispose();
  }
}

/// An enumeration root that looks at its own index while it reads a
/// changed path's entry: the moment a create of a held name used to find
/// the name gone.
class TProbeRoot : public TVirtualMftRoot {
public:
  using TVirtualMftRoot::TVirtualMftRoot;
  void FillItemData(TMftItemData& pItem, int64_t pParent, const std::string& pPath,
                    bool pIsFolder) override {
    if (pPath == fProbePath)
      fListedMeanwhile = ListIndex(*this);
    TVirtualMftRoot::FillItemData(pItem, pParent, pPath, pIsFolder);
  }
  std::string fProbePath;
  std::map<std::string, TListed> fListedMeanwhile;
};

/// Records what a table tells, by operation.
class TOperationLog : public IMftItemDataObserver {
public:
  void UpdateElement(const TMftItemData&, TElementOperation pOperation) override {
    std::lock_guard lock(fLock);
    fSeen.push_back(pOperation);
  }
  std::vector<TElementOperation> Take() {
    std::lock_guard lock(fLock);
    return std::move(fSeen);
  }

private:
  std::mutex fLock;
  std::vector<TElementOperation> fSeen; // Guarded by fLock.
};

TEST_F(ChangeTrackingTest, ACreationOfAHeldFileReplacesItWithoutAGap) {
  auto root = std::make_shared<TProbeRoot>(fTree.string());
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  auto log = std::make_shared<TOperationLog>();
  root->GetFiles()->GetItemDataObservable()->Subscribe(log);
  const std::string file = "a/sub/s.txt";
  const int64_t record = ListIndex(*root).at(file).Record;
  root->fProbePath = (fTree / file).string();
  struct TCase {
    const char* What;
    std::function<void()> Change;
    std::vector<TElementOperation> Told;
  };
  const TCase cases[] = {
      // A creation replayed (a late notification after a rescan read the
      // file already): nothing to write, nothing to tell.
      {"the file as the index holds it", [] {}, {}},
      {"the file grown meanwhile",
       [&] { std::ofstream(fTree / file, std::ios::binary | std::ios::app) << "more"; },
       {TElementOperation::tvoChanged}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    c.Change();
    root->fListedMeanwhile.clear();
    root->OnFileChange(TDirectoryChangeAction::dcFileCreate, root->fProbePath, {});
    EXPECT_EQ(root->fListedMeanwhile.count(file), 1u) << "the file was gone while it was read";
    EXPECT_EQ(log->Take(), c.Told);
    EXPECT_EQ(Differences(ListDisk(fTree), ListIndex(*root)), "");
    EXPECT_EQ(ListIndex(*root).at(file).Record, record) << "the entry keeps its number";
  }
  root->GetFiles()->GetItemDataObservable()->Unsubscribe(log);
  root->Dispose();
}

// The program's exit while the watch of a large root (such as "/") is still
// being placed, folder by folder: the root's removal ends that walk at once
// instead of waiting for it, so the process ends within a moment.
TEST_F(ChangeTrackingTest, RemovingARootWhileItsWatchesOpenDoesNotWaitForThem) {
  ntfs_test::TWatchWalkHold::MakeFolders(fTree / "many", 300);
  std::shared_ptr<TVirtualMftRoot> root = FreshFill(fTree);
  root->GetChangeNotifier()->SetBackend(TWatchBackend::wbInotify);
  ntfs_test::TWatchWalkHold hold;
  std::thread watcher([&] {
    root->SetRootState(
        TRootStates::FromBits(root->GetRootState().Bits() | mft_state::AutomaticUpdates));
  });
  ASSERT_TRUE(hold.WaitReached());
  root->Dispose();
  watcher.join();
  EXPECT_TRUE(hold.SawStop()) << "the removal waited for the watches to open";
  EXPECT_EQ(hold.WatchedAfterStop(), 0) << "the walk went on after the removal";
  EXPECT_FALSE(root->IsWatching());
  EXPECT_EQ(root->GetChangeNotifier(), nullptr);
}

TEST_F(ChangeTrackingTest, IgnoredChangesLeaveTheIndexAsItWas) {
  std::shared_ptr<TVirtualMftRoot> root = FreshFill(fTree);
  root->SetFileChangeExcludes({(fTree / "b").string() + "/"});
  WriteFileOfSize(fTree / "b" / "excluded.txt", 1);
  WriteFileOfSize(fTree.parent_path() / "elsewhere" / "x.txt", 1);
  const std::map<std::string, TListed> before = ListIndex(*root);
  struct TCase {
    TDirectoryChangeAction Kind;
    std::string Path;
  };
  const TCase cases[] = {
      {TDirectoryChangeAction::dcFileCreate, (fTree / "b" / "excluded.txt").string()},
      {TDirectoryChangeAction::dcFileCreate,
       (fTree.parent_path() / "elsewhere" / "x.txt").string()},
      {TDirectoryChangeAction::dcFileCreate, (fTree / "a" / "not-there.txt").string()},
      {TDirectoryChangeAction::dcFolderModified, (fTree / "a").string()},
      {TDirectoryChangeAction::dcRenamedOldName, (fTree / "top.txt").string()},
      {TDirectoryChangeAction::dcFileCreate, ""},
  };
  for (const TCase& c : cases) {
    root->OnFileChange(c.Kind, c.Path, {});
    EXPECT_EQ(Differences(before, ListIndex(*root)), "") << c.Path;
  }
  EXPECT_FALSE(root->NeedsRescan());
  // A disposed root takes no change.
  root->Dispose();
  root->OnFileChange(TDirectoryChangeAction::dcDelete, (fTree / "top.txt").string(), {});
}

TEST_F(ChangeTrackingTest, AFailedReReadKeepsTheRestOfItsBatch) {
  std::shared_ptr<TVirtualMftRoot> root = FreshFill(fTree);
  int64_t sub = -1;
  ASSERT_TRUE(root->TryGetFolderRecordNumber((fTree / "a" / "sub").string(), sub));
  auto log = TLogCapture::Install();
  std::ofstream(fTree / "a" / "sub" / "s.txt", std::ios::binary | std::ios::app)
      << std::string(99, 'q');
  root->EnqueueUpdate(sub, (fTree / "a" / "sub" / "gone.txt").string());
  root->EnqueueUpdate(sub, (fTree / "a" / "sub" / "s.txt").string());
  EXPECT_EQ(WaitUntilIndexMatches(*root, fTree), "");
  EXPECT_EQ(ListIndex(*root).at("a/sub/s.txt").Size, 100);
  const bool logged = test::WaitUntil(
      [&] { return !log->LinesStartingWith("TVirtualMftRoot.TryChangeItem error: ").empty(); });
  log->Uninstall();
  EXPECT_TRUE(logged);
  root->Dispose();
}

using ntfs_test::TWritableNtfsMount;

/// Unmounts pMount, then reads the volume's own $MFT with the raw reader,
/// the independent fill: it lists what pLive lists.
void ExpectTheImageLists(TWritableNtfsMount& pMount, const std::map<std::string, TListed>& pLive) {
  pMount.Unmount();
  auto fresh =
      std::make_shared<THierarchicalMftRoot>("vdisk:" + pMount.Image(), TNotifyEvent{}, false);
  fresh->Scan();
  ASSERT_TRUE(fresh->WaitForScan(60000));
  EXPECT_EQ(fresh->GetLastFillError(), "");
  EXPECT_EQ(Differences(ListIndex(*fresh), pLive), "");
}

TEST(ChangeTrackingNtfsTest, ScriptOnAWritableNtfs3gMountEndsEqualToAFillOfTheImage) {
  RegisterServices();
  TTempFolder folder("norvane-tracking-ntfs");
  TWritableNtfsMount mount(folder.Path(), 64);
  if (!mount.Mounted())
    GTEST_SKIP() << "no read-write ntfs-3g mount here (mkntfs, ntfs-3g or FUSE missing)";
  const fs::path tree = mount.Point();
  MakeScriptTree(tree);
  // Entries the driver shows at the volume root that are not the script's.
  for (const auto& entry : fs::directory_iterator(tree))
    if (entry.path().filename().string().front() == '$' ||
        entry.path().filename() == "System Volume Information")
      GTEST_SKIP() << "the driver shows system entries at the root";
  std::shared_ptr<TVirtualMftRoot> root = FreshFill(tree);
  WatchOn(*root);
  ASSERT_EQ(WaitUntilIndexMatches(*root, tree), "");
  // The outside folder of the script lies on another file system: moving in
  // becomes copy and delete, which the index must follow as well.
  for (const TStep& step : Script()) {
    try {
      step.Change(tree);
    } catch (const fs::filesystem_error&) {
      // A rename across file systems (EXDEV): copy in, or delete what
      // would have moved out.
      if (std::string(step.Name) == "folder moved in from outside")
        fs::copy(tree.parent_path() / "outside" / "in", tree / "in", fs::copy_options::recursive);
      else
        fs::remove_all(tree / "n1");
    }
    EXPECT_EQ(WaitUntilIndexMatches(*root, tree), "") << "after: " << step.Name;
  }
  const std::map<std::string, TListed> live = ListIndex(*root);
  root->Dispose();
  ExpectTheImageLists(mount, live);
}

// The storm on a volume that ntfs-3g has mounted read-write: the live index
// ends equal to a fresh walk, and to the volume's own $MFT read once the
// volume is unmounted.
TEST(ChangeTrackingNtfsTest, AStormOnAWritableNtfs3gMountEndsEqualToAFillOfTheImage) {
  RegisterServices();
  TTempFolder folder("norvane-tracking-storm");
  TWritableNtfsMount mount(folder.Path(), 64);
  if (!mount.Mounted())
    GTEST_SKIP() << "no read-write ntfs-3g mount here (mkntfs, ntfs-3g or FUSE missing)";
  const fs::path tree = mount.Point();
  for (const auto& entry : fs::directory_iterator(tree))
    if (entry.path().filename().string().front() == '$' ||
        entry.path().filename() == "System Volume Information")
      GTEST_SKIP() << "the driver shows system entries at the root";
  auto root = std::make_shared<THeldRoot>(tree.string());
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  WatchOn(*root);
  ASSERT_TRUE(root->HoldAt(tree / "hold"));
  Storm(tree / "held", 7, 500);
  root->Release();
  EXPECT_EQ(WaitUntilIndexMatches(*root, tree, 120), "");
  Storm(tree / "free", 7, 400);
  EXPECT_EQ(WaitUntilIndexMatches(*root, tree, 120), "");
  EXPECT_EQ(Differences(ListIndex(*FreshFill(tree)), ListIndex(*root)), "");
  const std::map<std::string, TListed> live = ListIndex(*root);
  root->Dispose();
  ExpectTheImageLists(mount, live);
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

// The root the registry gives a mounted NTFS volume: its index read from the
// raw volume behind the mount, its changes watched on the mount point and
// re-read from the mounted file system.
TEST(ChangeTrackingNtfsTest, VolumeRootOfAWritableNtfs3gMountFollowsTheScript) {
  RegisterServices();
  TTempFolder folder("norvane-tracking-volume");
  TWritableNtfsMount mount(folder.Path(), 64);
  if (!mount.Mounted())
    GTEST_SKIP() << "no read-write ntfs-3g mount here (mkntfs, ntfs-3g or FUSE missing)";
  const fs::path tree = mount.Point();
  MakeScriptTree(tree);
  RunShell("sync"); // what the fill reads from the raw volume is on it
  auto root = std::make_shared<TFileChangeMftRoot>(mount.Point(), TNotifyEvent{}, true);
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  ASSERT_EQ(root->GetLastFillError(), "");
  EXPECT_GT(root->GetFillStatistics().RecordsRead, 16) << "filled from the $MFT, not walked";
  ASSERT_EQ(WaitUntilIndexMatches(*root, tree), "") << "the fill of the raw volume";
  WatchOn(*root);
  for (const TStep& step : Script()) {
    try {
      step.Change(tree);
    } catch (const fs::filesystem_error&) {
      // A rename across file systems (EXDEV), as in the test above.
      if (std::string(step.Name) == "folder moved in from outside")
        fs::copy(tree.parent_path() / "outside" / "in", tree / "in", fs::copy_options::recursive);
      else
        fs::remove_all(tree / "n1");
    }
    EXPECT_EQ(WaitUntilIndexMatches(*root, tree), "") << "after: " << step.Name;
  }
  root->Dispose();
}

// A folder moved into one made an instant before: the watch of the new
// folder comes too late to pair the two halves of the move, so the watcher
// reports the new folder with what it holds, then the old path as removed.
// On a volume the record of a folder is its inode, the same at both places:
// the folder found at the new path is the one the index holds, moved; the
// removal of the old path must not take it (and its files) away.
TEST(ChangeTrackingNtfsTest, AFolderMovedIntoANewFolderBeforeItsWatchStaysIndexed) {
  RegisterServices();
  TTempFolder folder("norvane-tracking-unpaired");
  TWritableNtfsMount mount(folder.Path(), 64);
  if (!mount.Mounted())
    GTEST_SKIP() << "no read-write ntfs-3g mount here (mkntfs, ntfs-3g or FUSE missing)";
  const fs::path tree = mount.Point();
  WriteFileOfSize(tree / "src" / "old" / "file.txt", 10);
  WriteFileOfSize(tree / "src" / "old" / "deeper" / "more.txt", 20);
  RunShell("sync");
  auto root = std::make_shared<TFileChangeMftRoot>(mount.Point(), TNotifyEvent{}, true);
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  ASSERT_EQ(root->GetLastFillError(), "");
  ASSERT_EQ(WaitUntilIndexMatches(*root, tree), "");
  const int64_t record = ListIndex(*root).at("src/old").Record;

  fs::create_directory(tree / "dest");
  fs::rename(tree / "src" / "old", tree / "dest" / "old");
  // As the watcher reports it: the new folder, what it held when its watch
  // was added, then the unpaired old half of the move.
  using K = TDirectoryChangeAction;
  for (const auto& [kind, path] : std::vector<std::pair<K, fs::path>>{
           {K::dcFolderCreate, tree / "dest"},
           {K::dcFolderCreate, tree / "dest" / "old"},
           {K::dcFileCreate, tree / "dest" / "old" / "file.txt"},
           {K::dcFolderCreate, tree / "dest" / "old" / "deeper"},
           {K::dcFileCreate, tree / "dest" / "old" / "deeper" / "more.txt"},
           {K::dcDelete, tree / "src" / "old"}})
    root->OnFileChange(kind, path.string(), {});
  EXPECT_EQ(WaitUntilIndexMatches(*root, tree), "");
  const std::map<std::string, TListed> listed = ListIndex(*root);
  ASSERT_TRUE(listed.contains("dest/old"));
  EXPECT_EQ(listed.at("dest/old").Record, record) << "the same folder, moved";
  // Later changes below the moved folder find it at its new path.
  WriteFileOfSize(tree / "dest" / "old" / "deeper" / "later.txt", 5);
  root->OnFileChange(K::dcFileCreate, (tree / "dest" / "old" / "deeper" / "later.txt").string(),
                     {});
  EXPECT_EQ(WaitUntilIndexMatches(*root, tree), "");
  root->Dispose();
}

/// What std::filesystem lists below pRoot, each name in the escaped form an
/// index read from the volume gives it ("a%2Fb" is "a%252Fb").
std::map<std::string, TListed> EscapedListed(const fs::path& pRoot) {
  std::map<std::string, TListed> result;
  for (const auto& [relative, listed] : ListDisk(pRoot)) {
    std::string escaped;
    for (const fs::path& name : fs::path(relative))
      escaped += (escaped.empty() ? "" : "/") + EscapedForeignName(name.string());
    result[escaped] = listed;
  }
  return result;
}

/// Waits (bounded) until the index of pRoot lists the escaped names below
/// pTree; the remaining differences ("" when equal).
std::string WaitUntilIndexMatchesEscaped(IMftRoot& pRoot, const fs::path& pTree) {
  const auto expected = EscapedListed(pTree);
  std::string differences;
  for (int i = 0; i < 30 * 20; ++i) {
    differences = Differences(expected, ListIndex(pRoot));
    if (differences.empty())
      return differences;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return differences;
}

// The volume's index holds names the escape rule changes ("a%2Fb.txt" is
// "a%252Fb.txt" there) while the watcher reports the kernel's names: each
// change must find, replace or remove the entry the fill made, never add
// a second one beside it or leave it behind.
TEST(ChangeTrackingNtfsTest, NamesThatTheEscapeRuleChangesAreFollowedUnderTheirIndexNames) {
  RegisterServices();
  TTempFolder folder("norvane-tracking-escaped");
  TWritableNtfsMount mount(folder.Path(), 64);
  if (!mount.Mounted())
    GTEST_SKIP() << "no read-write ntfs-3g mount here (mkntfs, ntfs-3g or FUSE missing)";
  const fs::path tree = mount.Point();
  WriteFileOfSize(tree / "plain", 3);
  WriteFileOfSize(tree / "old%2Fname.txt", 4);
  WriteFileOfSize(tree / "dir%25x" / "inside.txt", 5);
  WriteFileOfSize(tree / "x%25y" / "%2E%2E", 6);
  RunShell("sync"); // what the fill reads from the raw volume is on it
  auto root = std::make_shared<TFileChangeMftRoot>(mount.Point(), TNotifyEvent{}, true);
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  ASSERT_EQ(root->GetLastFillError(), "");
  ASSERT_EQ(WaitUntilIndexMatchesEscaped(*root, tree), "") << "the fill of the raw volume";
  ASSERT_TRUE(ListIndex(*root).contains("dir%2525x/inside.txt")) << "the fill escapes";
  WatchOn(*root);
  const TStep steps[] = {
      {"create a%2Fb.txt", [](const fs::path& t) { WriteFileOfSize(t / "a%2Fb.txt", 7); }},
      {"create the folder %2E with a file",
       [](const fs::path& t) { WriteFileOfSize(t / "%2E" / "in.txt", 8); }},
      {"create %", [](const fs::path& t) { WriteFileOfSize(t / "%", 9); }},
      {"rename plain to p%2Fq", [](const fs::path& t) { fs::rename(t / "plain", t / "p%2Fq"); }},
      {"change a%2Fb.txt",
       [](const fs::path& t) {
         std::ofstream(t / "a%2Fb.txt", std::ios::binary | std::ios::app) << std::string(90, 'y');
       }},
      {"create and change inside dir%25x",
       [](const fs::path& t) {
         WriteFileOfSize(t / "dir%25x" / "new%2F.txt", 10);
         std::ofstream(t / "dir%25x" / "inside.txt", std::ios::binary | std::ios::app) << "more";
       }},
      {"delete old%2Fname.txt", [](const fs::path& t) { fs::remove(t / "old%2Fname.txt"); }},
      {"delete %", [](const fs::path& t) { fs::remove(t / "%"); }},
      {"rename the folder dir%25x to dir%2Ey, then create inside",
       [](const fs::path& t) {
         fs::rename(t / "dir%25x", t / "dir%2Ey");
         WriteFileOfSize(t / "dir%2Ey" / "later.txt", 11);
       }},
      {"move a%2Fb.txt into x%25y",
       [](const fs::path& t) { fs::rename(t / "a%2Fb.txt", t / "x%25y" / "a%2Fb.txt"); }},
      {"delete the folder %2E with its file", [](const fs::path& t) { fs::remove_all(t / "%2E"); }},
  };
  for (const TStep& step : steps) {
    step.Change(tree);
    EXPECT_EQ(WaitUntilIndexMatchesEscaped(*root, tree), "") << "after: " << step.Name;
  }
  const std::map<std::string, TListed> live = ListIndex(*root);
  EXPECT_EQ(root->RescanCount(), 0) << "every change was applied, none needed a rescan";
  root->Dispose();
  ExpectTheImageLists(mount, live);
}

} // namespace
} // namespace norvane
