// Stress of the change-tracking root's lost-notification path: the kernel's
// queue overflows behind a held monitor thread, the root rescans (and a second
// thread fills it again meanwhile), and the root is removed at a different
// moment of that each round. Run under AddressSanitizer and ThreadSanitizer:
// nothing may touch a root, a monitor or a handler's state after it went,
// every thread of the root ends, nothing keeps the root alive, and a removed
// root never starts watching again.
#include "ntfs/CustomRoots.h"
#include "tests/ntfs/RootTestSupport.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using namespace root_test;

constexpr auto cStressHangBound = std::chrono::seconds(60);

/// Holds the one thread that passes it while armed, until it is opened.
class THold {
public:
  void Arm() {
    std::lock_guard lock(fLock);
    fArmed = true;
    fReached = fOpen = false;
  }
  void Pass() {
    std::unique_lock lock(fLock);
    if (!fArmed)
      return;
    fArmed = false;
    fReached = true;
    fChanged.notify_all();
    fChanged.wait_for(lock, cStressHangBound, [this] { return fOpen; });
  }
  bool WaitReached() {
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, cStressHangBound, [this] { return fReached; });
  }
  void Open() {
    std::lock_guard lock(fLock);
    fArmed = false;
    fOpen = true;
    fChanged.notify_all();
  }

private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fArmed = false;   // Guarded by fLock.
  bool fReached = false; // Guarded by fLock.
  bool fOpen = false;    // Guarded by fLock.
};

/// Holds a fill at the first entry it adds while armed. The monitor thread
/// adds "hold" to the tables outside a fill; that one passes.
class TFillHold : public IMftItemDataObserver {
public:
  void UpdateElement(const TMftItemData& pItem, TElementOperation) override {
    if (pItem.MftHardlinkData.MftUniqueHardlinkData.Name != "hold")
      fHold.Pass();
  }
  THold fHold;
};

/// An enumeration root whose change handling holds the monitor thread at the
/// re-read of one chosen path, and whose fills can be held at their first
/// entry.
class TStressRoot : public TVirtualMftRoot {
public:
  using TVirtualMftRoot::TVirtualMftRoot;
  void FillItemData(TMftItemData& pItem, int64_t pParent, const std::string& pPath,
                    bool pIsFolder) override {
    if (pPath == fHeldPath)
      fChangeHold->Pass();
    TVirtualMftRoot::FillItemData(pItem, pParent, pPath, pIsFolder);
  }
  const std::shared_ptr<THold> fChangeHold = std::make_shared<THold>();
  const std::shared_ptr<TFillHold> fFillHold = std::make_shared<TFillHold>();
  std::string fHeldPath; // Set before the watch starts.

protected:
  void PrepareTables(std::shared_ptr<IFolderDictionary>& pFolders,
                     std::shared_ptr<IFileDictionary>& pFiles,
                     std::shared_ptr<ISubFolderDictionary>& pSubFolders) override {
    TVirtualMftRoot::PrepareTables(pFolders, pFiles, pSubFolders);
    pFiles->GetItemDataObservable()->Subscribe(fFillHold);
  }
};

/// Collects the messages of the roots, so a test can wait for the root's
/// word that notifications were lost.
class TMessageWaiter : public IMessageSink {
public:
  void Write(std::string_view pMessage, TMessageLevel, std::string_view) override {
    std::lock_guard lock(fLock);
    fMessages.emplace_back(pMessage);
    fChanged.notify_all();
  }
  void HandleException(std::exception_ptr pException, std::string_view pContext) override {
    Write(std::string(pContext) + ": " + DescribeException(pException), TMessageLevel::mlError, {});
  }
  bool DebugLogActive() const override { return false; }
  void DebugLog(std::string_view, int) override {}
  bool WaitFor(std::string_view pPart) {
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, cStressHangBound, [&] {
      for (const std::string& message : fMessages)
        if (message.find(pPart) != std::string::npos)
          return true;
      return false;
    });
  }

private:
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<std::string> fMessages; // Guarded by fLock.
};

/// When in a round the root is removed.
enum class TRemoval {
  rmWhileTheBacklogIsRaised, ///< At once: the monitor thread is applying the queued changes.
  rmWhenTheLossIsHeard,      ///< The root was told of the overflow; its rescan is due.
  rmDuringTheRescanFill,     ///< The rescan's fill is held at its first entry.
  rmWhenTheIndexIsCurrent    ///< Everything settled.
};

const char* Name(TRemoval pRemoval) {
  switch (pRemoval) {
  case TRemoval::rmWhileTheBacklogIsRaised:
    return "while the backlog is raised";
  case TRemoval::rmWhenTheLossIsHeard:
    return "when the loss is heard";
  case TRemoval::rmDuringTheRescanFill:
    return "during the rescan fill";
  case TRemoval::rmWhenTheIndexIsCurrent:
    return "when the index is current";
  }
  return "";
}

void MakeStressFile(const fs::path& pPath, std::string_view pText = "x") {
  fs::create_directories(pPath.parent_path());
  std::ofstream(pPath, std::ios::binary | std::ios::app) << pText;
}

/// More changes than the kernel queues: appends to two files by turns (the
/// kernel merges only a change equal to the one queued last).
void Flood(const fs::path& pFolder) {
  int queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  std::ofstream first(pFolder / "a", std::ios::binary | std::ios::app);
  std::ofstream second(pFolder / "b", std::ios::binary | std::ios::app);
  for (int i = 0; i < queued + 1000; ++i) {
    std::ofstream& file = i % 2 == 0 ? first : second;
    file << 'z';
    file.flush();
  }
}

/// Waits until the index lists what the disk lists; the tree is listed anew
/// at each look (the second filler may still be writing).
std::string WaitUntilStressedIndexMatches(IMftRoot& pRoot, const fs::path& pTree) {
  std::string differences;
  for (int i = 0; i < 1200; ++i) {
    differences = Differences(ListDisk(pTree), ListIndex(pRoot));
    if (differences.empty())
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return differences;
}

/// One round: fill, watch, hold the monitor thread, overflow the queue,
/// release it with a second filler running, remove the root at pRemoval.
void RunRound(TRemoval pRemoval, TMessageWaiter& pMessages) {
  TTempFolder folder("norvane-stress");
  const fs::path tree = fs::path(folder.Path()) / "tree";
  for (int i = 0; i < 40; ++i)
    MakeStressFile(tree / fmt::format("d{}", i % 4) / fmt::format("f{}.txt", i));
  fs::create_directories(tree / "flood");

  auto root = std::make_shared<TStressRoot>(tree.string());
  // The flood is ignored by the change handling (it costs the monitor thread
  // nothing), but it fills the kernel's queue all the same.
  root->SetFileChangeExcludes({(tree / "flood").string() + "/"});
  root->fHeldPath = (tree / "hold").string();
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  root->SetRootState(
      TRootStates::FromBits(root->GetRootState().Bits() | mft_state::AutomaticUpdates));
  ASSERT_TRUE(root->IsWatching());
  std::shared_ptr<TVellFileChangeMonitorThread> monitorThread =
      root->GetChangeNotifier()->GetMonitorThread();
  ASSERT_NE(monitorThread, nullptr);

  root->fChangeHold->Arm();
  MakeStressFile(tree / "hold");
  ASSERT_TRUE(root->fChangeHold->WaitReached());
  Flood(tree / "flood");
  MakeStressFile(tree / "d0" / "after-flood.txt"); // lost with the overflow: only the rescan finds it
  if (pRemoval == TRemoval::rmDuringTheRescanFill)
    root->fFillHold->fHold.Arm();

  // Fills in parallel with the overflow's rescan, until the root goes.
  std::weak_ptr<TStressRoot> weak = root;
  std::atomic<bool> removed{false};
  std::thread filler([weak, &removed] {
    for (int i = 0; i < 3 && !removed.load(); ++i)
      if (std::shared_ptr<TStressRoot> alive = weak.lock())
        alive->Rescan();
  });
  root->fChangeHold->Open();

  switch (pRemoval) {
  case TRemoval::rmWhileTheBacklogIsRaised:
    break;
  case TRemoval::rmWhenTheLossIsHeard:
    EXPECT_TRUE(pMessages.WaitFor(tree.string() + " were lost (wlOverflow)"));
    break;
  case TRemoval::rmDuringTheRescanFill:
    EXPECT_TRUE(root->fFillHold->fHold.WaitReached());
    break;
  case TRemoval::rmWhenTheIndexIsCurrent:
    EXPECT_TRUE(pMessages.WaitFor(tree.string() + " were lost (wlOverflow)"));
    filler.join();
    EXPECT_EQ(WaitUntilStressedIndexMatches(*root, tree), "");
    break;
  }

  root->Dispose();
  removed.store(true);
  root->fFillHold->fHold.Open();
  if (filler.joinable())
    filler.join();
  // Disposed for good: no rescan or fill that was under way brought the
  // watch back.
  EXPECT_FALSE(root->IsWatching());
  EXPECT_EQ(root->GetChangeNotifier(), nullptr);
  root.reset();

  EXPECT_TRUE(monitorThread->WaitFor(60000)) << "the monitor thread did not end";
  // Work still queued (a re-read batch, a rescan) holds the root only
  // weakly, and what held it strongly (fills, handlers) ends.
  for (int i = 0; i < 1200 && !weak.expired(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(weak.expired()) << "the removed root is kept alive";
  // Changes after the removal reach nothing.
  MakeStressFile(tree / "d1" / "late.txt");
  fs::remove_all(tree / "d2");
}

TEST(ChangeTrackingStressTest, OverflowsWithFillsAndRemovalsInParallelLeaveNothingBehind) {
  RegisterServices();
  auto messages = std::make_shared<TMessageWaiter>();
  std::shared_ptr<IMessageSink> previous = GetMessageSink();
  SetMessageSink(messages);
  for (int round = 0; round < 2; ++round)
    for (TRemoval removal : {TRemoval::rmWhileTheBacklogIsRaised, TRemoval::rmWhenTheLossIsHeard,
                             TRemoval::rmDuringTheRescanFill, TRemoval::rmWhenTheIndexIsCurrent}) {
      SCOPED_TRACE(fmt::format("round {}: removed {}", round, Name(removal)));
      RunRound(removal, *messages);
      if (HasFatalFailure())
        break;
    }
  SetMessageSink(previous);
}

} // namespace
} // namespace norvane
