// After a storm the live index matches the disk within a bound and, once it
// does, keeps matching while the disk is still: on a walked folder and on an
// ntfs-3g volume root, with folders renamed back and forth while files come
// and go in them (the storm that used to drop such a folder, and all it
// holds, from an index that had matched) beside the mixed storm of moves.
// The index is sampled against a fresh walk every 0.5 s and whenever its
// tables change: for a few seconds after each seed's storm, and for a minute
// once, after the storms of all seeds at once, for each kind of root.
#include "ntfs/CustomRoots.h"
#include "tests/ntfs/RootTestSupport.h"
#include "tests/ntfs/StormSupport.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using namespace root_test;
using ntfs_test::TWritableNtfsMount;

/// The seeds whose storms dropped a folder from an index that had matched.
constexpr unsigned cBackAndForthSeeds[] = {1, 2, 3};

/// A folder renamed back and forth (three folders, 3,000 changes) below
/// pTree, in a folder of the seed's own.
void BackAndForthStormOf(const fs::path& pTree, unsigned pSeed) {
  const fs::path part = pTree / fmt::format("b{}", pSeed);
  fs::create_directories(part);
  BackAndForthStorm(part, pSeed, 3, 3000);
}

/// The mixed storm and a storm of folders renamed back and forth of each
/// seed, side by side, each below pTree in a folder of its own.
void StormsAtOnce(const fs::path& pTree) {
  std::vector<std::thread> storms;
  for (unsigned seed : cBackAndForthSeeds)
    storms.emplace_back([&pTree, seed] { BackAndForthStormOf(pTree, seed + 10); });
  storms.emplace_back([&pTree] {
    const fs::path part = pTree / "mixed";
    fs::create_directories(part);
    Storm(part, 7, 1500);
  });
  for (std::thread& storm : storms)
    storm.join();
}

void WatchStormedRoot(TFileChangeMftRoot& pRoot) {
  pRoot.SetRootState(
      TRootStates::FromBits(pRoot.GetRootState().Bits() | mft_state::AutomaticUpdates));
  ASSERT_TRUE(pRoot.IsWatching());
}

void ExpectSettled(const TSettled& pSettled) {
  EXPECT_TRUE(pSettled.Matched) << pSettled.Drift;
  EXPECT_EQ(pSettled.Drift, "") << "the index changed while the disk was still";
}

/// The storms of one root and their checks: each seed's storm alone, its
/// backlog watched for a few seconds after the first match (a drift shows
/// in the moments the index works off what is left); then all storms at
/// once, and the index watched for a minute.
void StormAndCheck(TFileChangeMftRoot& pRoot, const fs::path& pTree) {
  for (unsigned seed : cBackAndForthSeeds) {
    SCOPED_TRACE(fmt::format("folders renamed back and forth, seed {}", seed));
    BackAndForthStormOf(pTree, seed);
    ExpectSettled(
        MatchThenStayEqual(pRoot, pTree, std::chrono::seconds(180), std::chrono::seconds(5)));
  }
  SCOPED_TRACE("all storms at once");
  StormsAtOnce(pTree);
  const TSettled settled = MatchThenStayEqual(pRoot, pTree, std::chrono::seconds(180));
  ExpectSettled(settled);
  ::testing::Test::RecordProperty("seconds_to_match", fmt::format("{:.1f}", settled.Seconds));
  ::testing::Test::RecordProperty("rescans", static_cast<int>(pRoot.RescanCount()));
}

TEST(ChangeTrackingSettleTest, AfterStormsAWalkedFolderMatchesAndKeepsMatchingWhileStill) {
  RegisterServices();
  TTempFolder folder("norvane-settle");
  const fs::path tree = fs::path(folder.Path()) / "tree";
  fs::create_directories(tree);
  auto root = std::make_shared<TVirtualMftRoot>(tree.string());
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  WatchStormedRoot(*root);
  StormAndCheck(*root, tree);
  root->Dispose();
}

TEST(ChangeTrackingNtfsSettleTest, AfterStormsAnNtfs3gVolumeRootMatchesAndKeepsMatchingWhileStill) {
  RegisterServices();
  TTempFolder folder("norvane-settle-ntfs");
  TWritableNtfsMount mount(folder.Path(), 128);
  if (!mount.Mounted())
    GTEST_SKIP() << "no read-write ntfs-3g mount here (mkntfs, ntfs-3g or FUSE missing)";
  const fs::path tree = mount.Point();
  for (const auto& entry : fs::directory_iterator(tree))
    if (entry.path().filename().string().front() == '$' ||
        entry.path().filename() == "System Volume Information")
      GTEST_SKIP() << "the driver shows system entries at the root";
  RunShell("sync");
  // The root the registry gives a mounted volume: filled from the raw
  // volume, its changes read from the mounted file system.
  auto root = std::make_shared<TFileChangeMftRoot>(mount.Point(), TNotifyEvent{}, true);
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  ASSERT_EQ(root->GetLastFillError(), "");
  WatchStormedRoot(*root);
  StormAndCheck(*root, tree);
  root->Dispose();
}

} // namespace
} // namespace norvane
