// Background shell work: folder sizes against du on a fixture with hard
// links, symbolic links, a link loop and a name that is not UTF-8, with and
// without following links; the simple cases of the root; a cancelled scan
// that stops and delivers nothing; thumbnail and drive-space deliveries to
// viewers that are gone or were terminated; icon indexes in their order,
// item id lists resolved with the existence check, check states from a
// selection that may be gone, and the background enumeration of a folder
// with its rounds.
#include "shell/WorkItems.h"

#include "ShellServicesSupport.h"
#include "concurrency/Dispatcher.h"
#include "concurrency/ThreadingPool.h"
#include "shell/SystemImageList.h"
#include "shell/Vistrel.h"

#include <atomic>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <unistd.h>

namespace norvane {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Adds up one whitespace-separated field per line, counted from 0. In "2049 131 4096" field 2
// gives 4096, and in du's "13402<tab>/path" field 0 gives 13402. An empty line adds nothing, and a
// chosen field that does not start with a number makes std::stoll throw.
int64_t SumOfLines(const std::string& pText, size_t pField = 0) {
  int64_t sum = 0;
  std::istringstream lines(pText);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string field;
    // Each extraction overwrites the one before, so after the loop field holds the word at pField.
    for (size_t i = 0; i <= pField && fields >> field; ++i) {
    }
    if (!field.empty())
      sum += std::stoll(field);
  }
  return sum;
}

// A tree with known byte counts. The files below root hold 1000 + 12345 + 7 + 50 = 13402 bytes in
// 4 distinct files and 5 folders; outside adds one file of 333 bytes and one folder. googletest
// builds a new fixture for each test, so a test may add entries without changing what the others
// see.
class FolderSizes : public testing::Test {
protected:
  void SetUp() override {
    fRoot = fScratch / "root";
    fOutside = fScratch / "outside";
    WriteFile(fRoot + "/a.txt", std::string(1000, 'a'));
    WriteFile(fRoot + "/sub/b.bin", std::string(12345, 'b'));
    WriteFile(fRoot + "/sub/deep/c", std::string(7, 'c'));
    // The bytes ff and fe never occur in UTF-8, so a scan that converts names to text and back
    // would lose this file and its 50 bytes.
    WriteFile(fRoot + "/n\xff\xfe.dat", std::string(50, 'n'));
    // The folder has to exist before the hard link below is made in it, as create_hard_link makes
    // no parent folders.
    fs::create_directories(fRoot + "/other");
    fs::create_directories(fRoot + "/empty");
    WriteFile(fOutside + "/o1", std::string(333, 'o'));
    // Both hard links are further names of a.txt's inode. A scan that counted names would report 6
    // files and 2000 bytes too many.
    fs::create_hard_link(fRoot + "/a.txt", fRoot + "/sub/hard");
    fs::create_hard_link(fRoot + "/a.txt", fRoot + "/other/hard2");
    fs::create_symlink("a.txt", fRoot + "/link-to-a");
    // Relative targets resolve from the folder that holds the link: loop leads from sub back to
    // root, out leads to the sibling folder outside, and back leads from there into root again.
    // Following links therefore meets a cycle inside root and another across the two trees.
    fs::create_symlink("..", fRoot + "/sub/loop");
    fs::create_symlink("../outside", fRoot + "/out");
    fs::create_symlink("../root", fOutside + "/back");
  }

  /// Runs the item on the global pool and waits for its delivery.
  std::shared_ptr<TVellFolderSizeWorkItem> Run(const std::string& pPath, bool pFollow,
                                               bool pRecursive = true) {
    // Tag 7 is what the tests expect back from GetTag, and the null argument means that no
    // cancellation flag is passed.
    auto item = std::make_shared<TVellFolderSizeWorkItem>(pPath, 7, nullptr, pRecursive, pFollow);
    // The callback refers to this local promise, so the wait below has to see the delivery before
    // the function returns. A second delivery would make set_value throw, as a promise can be
    // fulfilled only once.
    std::promise<void> delivered;
    item->SetOnWorkDone([&](const std::shared_ptr<IWorkItem>&) { delivered.set_value(); });
    EXPECT_TRUE(TWorkerPool::GlobalInstance()->AddWorkItem(item, TPriority::Normal));
    EXPECT_EQ(delivered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return item;
  }

  TScratchFolder fScratch;
  std::string fRoot;
  std::string fOutside;
};

TEST_F(FolderSizes, EqualDuWithoutItsFolderAndLinkSizes) {
  // du counts every entry's apparent size, folders and links included, and
  // each hard-linked file once; the work item counts files only. So the
  // comparable figure is du's total less the sizes find reports for
  // folders and links.
  const int64_t du = SumOfLines(RunTool({"du", "-sb", "--apparent-size", fRoot}));
  // The doubled backslash hands find the two characters \n, which its -printf turns into the line
  // break that SumOfLines splits on.
  const int64_t folders = SumOfLines(RunTool({"find", fRoot, "-type", "d", "-printf", "%s\\n"}));
  const int64_t links = SumOfLines(RunTool({"find", fRoot, "-type", "l", "-printf", "%s\\n"}));
  const auto item = Run(fRoot, false);
  // Folder sizes depend on the file system, so they are measured and subtracted, not written down.
  // The next check compares the same result with the fixture's own byte counts and so does not
  // depend on the tools.
  EXPECT_EQ(item->Size(), du - folders - links);
  EXPECT_EQ(item->Size(), 1000 + 12345 + 7 + 50);
  EXPECT_EQ(item->FileCount(), 4) << "the three links of a.txt are one file";
  EXPECT_EQ(item->FolderCount(), 5) << "root, sub, deep, other, empty";
  EXPECT_EQ(item->GetTag(), 7);
}

TEST_F(FolderSizes, FollowingLinksEqualsDuDereferencingAndSurvivesLoops) {
  // du -L follows every link and counts each file and folder once (it
  // reports the loops and leaves them); less the unique folders find -L
  // reaches, that is the file bytes.
  uint32_t code = 0;
  // The exit code is received but not asserted, because a run that meets a link loop can end with
  // a non-zero code and still print usable figures.
  const int64_t du = SumOfLines(RunTool({"du", "-sbL", "--apparent-size", fRoot}, {}, &code));
  const std::string dirs =
      RunTool({"find", "-L", fRoot, "-type", "d", "-printf", "%D %i %s\\n"}, {}, &code);
  // Each line is device, inode and size, so a folder reached by several paths prints the same line
  // each time and the set keeps one of them. This matches du, which counts such a folder once.
  std::set<std::string> unique;
  std::istringstream lines(dirs);
  for (std::string line; std::getline(lines, line);)
    unique.insert(line);
  int64_t folderBytes = 0;
  for (const std::string& line : unique)
    folderBytes += SumOfLines(line, 2);

  const auto item = Run(fRoot, true);
  EXPECT_EQ(item->Size(), du - folderBytes);
  // The 13402 bytes of root plus the 333 of outside/o1, which is reached through the link out.
  // Following link-to-a adds nothing, since a.txt is already counted.
  EXPECT_EQ(item->Size(), 1000 + 12345 + 7 + 50 + 333);
  EXPECT_EQ(item->FileCount(), 5);
  EXPECT_EQ(item->FolderCount(), 6) << "outside counts once; loop and back lead into the root";
}

TEST_F(FolderSizes, RootCases) {
  // Size, Files and Folders are the expected totals; What names the case in a failure message.
  struct TCase {
    const char* What;
    std::string Path;
    bool Recursive;
    int64_t Size, Files, Folders;
  };
  // The link lies beside root, not in it, so it does not change the tree that the other cases
  // scan.
  fs::create_symlink(fOutside, fScratch / "link-to-outside");
  // Missing and empty paths still have to deliver, with zeros, because Run waits for the delivery.
  // Without recursion the root folder itself is counted but none of the files directly in it. The
  // linked root gives the totals of both trees: 13402 + 333 bytes, 4 + 1 files and 5 + 1 folders.
  const TCase cases[] = {
      {"a file", fRoot + "/sub/b.bin", true, 12345, 1, 0},
      {"an empty folder", fRoot + "/empty", true, 0, 0, 1},
      {"a missing path", fRoot + "/missing", true, 0, 0, 0},
      {"not recursive", fRoot, false, 0, 0, 1},
      // Below a root that is itself a link, links are followed: back leads
      // to the other tree, whose out leads back into this root (skipped).
      {"a link to a folder", fScratch / "link-to-outside", true, 13735, 5, 6},
      {"an empty path", "", true, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    // Following is off in every case, so the totals for the linked root come from the root being a
    // link and not from the option.
    const auto item = Run(c.Path, false, c.Recursive);
    EXPECT_EQ(item->Size(), c.Size) << c.What;
    EXPECT_EQ(item->FileCount(), c.Files) << c.What;
    EXPECT_EQ(item->FolderCount(), c.Folders) << c.What;
  }
}

/// A cancellation flag that turns itself on at its n-th poll.
class TCancelAfter : public ICancellationIndicator {
public:
  explicit TCancelAfter(int pPolls) : fPolls(pPolls) {}
  // fetch_add returns the count before this poll, so the first fPolls polls answer false and later
  // ones true. With 30, the 31st poll is the first to report cancellation.
  bool IsCancellationRequested() const override { return fCount.fetch_add(1) >= fPolls; }
  int Polls() const { return fCount.load(); }

private:
  const int fPolls;
  // Mutable because polling is a const operation, and atomic because the pool's thread polls while
  // the test's thread reads the count.
  mutable std::atomic<int> fCount{0};
};

TEST_F(FolderSizes, CancelledScanStopsAndDeliversNothing) {
  // With the fixture's own 4 files a full scan would count 204, which leaves plenty of work after
  // the flag turns on.
  for (int i = 0; i < 200; ++i)
    WriteFile(fRoot + "/many/f" + std::to_string(i), "x");
  auto token = std::make_shared<TCancelAfter>(30);
  auto item = std::make_shared<TVellFolderSizeWorkItem>(fRoot, 0, token);
  std::atomic<bool> delivered{false};
  item->SetOnWorkDone([&](const std::shared_ptr<IWorkItem>&) { delivered = true; });
  ASSERT_TRUE(TWorkerPool::GlobalInstance()->AddWorkItem(item, TPriority::Normal));
  // A cancelled item makes no delivery, so the test waits for the item itself. The wait also has
  // to end before delivered goes out of scope, since the callback refers to it.
  ASSERT_TRUE(item->WaitFor(60000));
  EXPECT_EQ(item->GetStatus(), TTaskStatus::Canceled);
  EXPECT_FALSE(delivered);
  // The flag first shows at poll 31. The limit of 60 leaves room for a few more polls while the
  // scan unwinds, but not for one that carries on through the files.
  EXPECT_LT(token->Polls(), 60) << "the scan stopped at the first poll that saw the flag";
  EXPECT_LT(item->FileCount(), 200);
}

// Records deliveries for both viewer interfaces, so one object can serve thumbnail and drive-space
// items.
class TRecordingViewer : public IThumbnailViewer, public IDiskSpaceViewer {
public:
  void ThumbnailReady(std::unique_ptr<TThumbnail> pBitmap, int pIndex, int64_t pTag) override {
    // Only the presence of a bitmap is kept; the bitmap itself is destroyed when this call
    // returns.
    Thumbnails.push_back({pBitmap != nullptr, pIndex, pTag});
  }
  void DiskSpaceReady(const std::string& pPath, int64_t pTotalSpace, int64_t pFreeSpace) override {
    Spaces.push_back({pPath, pTotalSpace, pFreeSpace});
  }
  struct TThumb {
    bool HasBitmap;
    int Index;
    int64_t Tag;
  };
  struct TSpace {
    std::string Path;
    int64_t Total, Free;
  };
  std::vector<TThumb> Thumbnails;
  std::vector<TSpace> Spaces;
};

TEST(ViewerWorkItems, DeliverToLiveViewersOnlyAndNeverAfterTerminate) {
  TScratchFolder scratch;
  // The cache folder is a static setting shared by all extractors. It points into the scratch
  // folder for this test and is reset at the end, so later tests do not use a folder that is gone.
  TVellThumbnailExtractor::SetCacheFolder(scratch / "cache");
  const std::string text = scratch / "notes.txt";
  WriteFile(text, "x");
  auto viewer = std::make_shared<TRecordingViewer>();

  // Without a maker a text file has no thumbnail; the icon is acceptable.
  auto item = std::make_shared<TThumbnailWorkItem>(text, 64, 64, viewer, 3, 42, nullptr, true);
  // The test calls DoWork and then Finished itself, without the pool, so the delivery has happened
  // by the time the next line checks it.
  item->DoWork();
  item->Finished();
  ASSERT_EQ(viewer->Thumbnails.size(), 1u);
  EXPECT_TRUE(viewer->Thumbnails[0].HasBitmap);
  EXPECT_EQ(viewer->Thumbnails[0].Index, 3);
  EXPECT_EQ(viewer->Thumbnails[0].Tag, 42);

  auto terminated =
      std::make_shared<TThumbnailWorkItem>(text, 64, 64, viewer, 4, 43, nullptr, true);
  terminated->DoWork();
  // Terminate comes after the work and before the completion, so a result already exists and must
  // still be held back.
  terminated->Terminate();
  terminated->Finished();
  EXPECT_EQ(viewer->Thumbnails.size(), 1u);

  auto space = std::make_shared<TCalculateSpaceWorkItem>(scratch.Path(), viewer, 1, nullptr);
  space->DoWork();
  space->Finished();
  ASSERT_EQ(viewer->Spaces.size(), 1u);
  EXPECT_GT(viewer->Spaces[0].Total, 0);
  EXPECT_GE(viewer->Spaces[0].Free, 0);
  auto missing = std::make_shared<TCalculateSpaceWorkItem>("/no/such/folder", viewer, 1, nullptr);
  missing->DoWork();
  // -1 marks a space that could not be found out, which keeps it distinct from a full drive's 0
  // free bytes. Finished is not called here, so the viewer records nothing for this item.
  EXPECT_EQ(missing->TotalSpace(), -1);
  EXPECT_EQ(missing->FreeSpace(), -1);

  // A viewer that went away is not called.
  std::weak_ptr<TRecordingViewer> gone = viewer;
  auto late = std::make_shared<TCalculateSpaceWorkItem>(scratch.Path(), viewer, 1, nullptr);
  // This drops the only strong reference. The earlier items are still in scope, so the expiry
  // check below also shows that none of them keeps the viewer alive.
  viewer.reset();
  late->DoWork();
  late->Finished();
  EXPECT_TRUE(gone.expired());
  TVellThumbnailExtractor::SetCacheFolder({});
}

// Receives both icon indexes and resolved item id lists, which lets a test pass the same object
// for the two viewer arguments of an icon work item.
class TIconRecorder : public IIconViewer, public IItemIDListViewer {
public:
  void IconReady(int pIconIndex, TVellIconType pIconType, int64_t pTag) override {
    Icons.push_back({pIconIndex, pIconType, pTag});
  }
  void ItemIdListReady(const std::shared_ptr<IItemIdListWorkItem>& pWorkItem) override {
    Lists.push_back(pWorkItem);
  }
  struct TIcon {
    int Index;
    TVellIconType Type;
    int64_t Tag;
    // The defaulted comparison lets a test compare the whole vector at once, which checks order
    // and number of deliveries as well as their values.
    bool operator==(const TIcon&) const = default;
  };
  std::vector<TIcon> Icons;
  std::vector<std::shared_ptr<IItemIdListWorkItem>> Lists;
};

/// Runs an item's work and its completion on this thread, as the pool and
/// the dispatcher would.
void RunHere(TBasicWorkItem& pItem) {
  pItem.DoWork();
  pItem.Finished();
}

TEST(IconWorkItems, DeliverTheAskedIconsNormalFirstAndAnItemIdListToQueue) {
  TScratchFolder scratch;
  WriteFile(scratch / "doc.txt", "x");
  std::filesystem::create_symlink("doc.txt", scratch / "link");
  auto viewer = std::make_shared<TIconRecorder>();
  using T = TVellIconType;

  // The overlay is asked for first on purpose: the expected order below is normal, then overlay,
  // whatever the order of the request.
  auto item = std::make_shared<TIconWorkItem>(
      scratch / "link", TVellIconTypes{T::itOverlay, T::itNormal}, viewer, 9, nullptr, viewer);
  RunHere(*item);
  const int normal = TVellSystemImageList::GetIndexFromItemIdList(
      TVellItemIdList::Parse(scratch / "link"), TVellImageListSize::si_Small, false);
  // Rules out a zero or negative index, so the comparison below cannot pass merely because both
  // lookups failed alike.
  ASSERT_GT(normal, 0);
  EXPECT_EQ(viewer->Icons,
            (std::vector<TIconRecorder::TIcon>{{normal, T::itNormal, 9}, {1, T::itOverlay, 9}}))
      << "a link has overlay 1";
  ASSERT_EQ(viewer->Lists.size(), 1u) << "the resolved item, for the viewer to queue";
  EXPECT_EQ(viewer->Lists[0]->ItemIdList(), item->AbsoluteItemIdList());
  EXPECT_NE(std::dynamic_pointer_cast<IWorkItem>(viewer->Lists[0]), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<IWorkItem>(viewer->Lists[0])->GetStatus(),
            TTaskStatus::Created)
      << "handed over, not run";

  viewer->Icons.clear();
  auto missing = std::make_shared<TIconWorkItem>(scratch / "missing", TVellIconTypes{T::itOverlay},
                                                 viewer, 1, nullptr);
  RunHere(*missing);
  EXPECT_EQ(viewer->Icons, (std::vector<TIconRecorder::TIcon>{{-1, T::itOverlay, 1}}))
      << "an engine that cannot stand on the item gives -1";

  viewer->Icons.clear();
  viewer->Lists.clear();
  auto terminated = std::make_shared<TIconWorkItem>(
      scratch / "doc.txt", TVellIconTypes{T::itNormal}, viewer, 2, nullptr, viewer);
  terminated->DoWork();
  // One Terminate has to suppress both deliveries, the icon index and the item id list.
  terminated->Terminate();
  terminated->Finished();
  EXPECT_TRUE(viewer->Icons.empty());
  EXPECT_TRUE(viewer->Lists.empty());
}

TEST(ItemIdListWorkItems, CheckIfExistsTurnsAMissingFileSystemItemIntoTheEmptyItem) {
  TScratchFolder scratch;
  WriteFile(scratch / "here.txt", "x");
  auto viewer = std::make_shared<TIconRecorder>();
  const TResolveItemIdListFlags check{TResolveItemIdListFlag::CheckIfExists};
  struct TCase {
    const char* What;
    TItemIdListPtr Item;
    TResolveItemIdListFlags Flags;
    bool Kept;
  };
  // Items made from the text alone are valid whether or not the file exists.
  const TCase cases[] = {
      {"existing, checked", TVellItemIdList::CreateSimpleIdList(scratch / "here.txt"), check, true},
      {"missing, checked", TVellItemIdList::CreateSimpleIdList(scratch / "gone.txt"), check, false},
      {"missing, not checked", TVellItemIdList::CreateSimpleIdList(scratch / "gone.txt"), {}, true},
  };
  for (const TCase& c : cases) {
    auto item = std::make_shared<TVellItemIdListWorkItem>(c.Item, viewer, 5, nullptr, c.Flags);
    RunHere(*item);
    ASSERT_EQ(viewer->Lists.size(), 1u) << c.What;
    // The viewer is handed the work item itself, not a copy, so the two pointers are equal.
    EXPECT_EQ(viewer->Lists[0].get(), item.get()) << c.What;
    // The path stays the one asked for even when the check replaces the item id list with the
    // empty item, so a viewer can still tell which request failed.
    EXPECT_EQ(item->Path(), c.Item->Path()) << c.What;
    if (c.Kept)
      EXPECT_EQ(item->ItemIdList(), c.Item) << c.What;
    else
      EXPECT_EQ(item->ItemIdList(), TVellItemIdList::NullItemIdList()) << c.What;
    viewer->Lists.clear();
  }

  // From a path: parsed on the worker.
  auto byPath = std::make_shared<TVellItemIdListWorkItem>(scratch / "here.txt", viewer, 5, nullptr);
  RunHere(*byPath);
  ASSERT_NE(byPath->ItemIdList(), nullptr);
  EXPECT_EQ(byPath->ItemIdList()->Path(), scratch / "here.txt");
  EXPECT_TRUE(byPath->ItemIdList()->IsResolved());
}

// Copies the values out during the call, because the work item arrives by reference and the
// recorder holds no ownership of it.
class TCheckRecorder : public ICheckBoxViewer {
public:
  void CheckStateReady(TCheckBoxWorkItem& pWorkItem) override {
    States.push_back({pWorkItem.CheckState(), pWorkItem.IsSubItemOf(), pWorkItem.GetTag()});
  }
  struct TState {
    TVellSelectionState State;
    bool SubItem;
    int64_t Tag;
    bool operator==(const TState&) const = default;
  };
  std::vector<TState> States;
};

TEST(CheckBoxWorkItems, StatesFromTheSelectionAndDisabledWhenTheListIsGone) {
  TScratchFolder scratch;
  WriteFile(scratch / "ticked/inner.txt", "x");
  WriteFile(scratch / "other/file.txt", "x");
  auto list = std::make_shared<TVellSelectionList>();
  // Only the folder is ticked. inner.txt is expected as checked and as a sub-item because it lies
  // below that folder, while other/file.txt is neither.
  list->AddPathToSelection(scratch / "ticked");
  auto viewer = std::make_shared<TCheckRecorder>();
  using S = TVellSelectionState;

  for (const auto& [path, tag] :
       {std::pair{scratch / "ticked/inner.txt", 1}, std::pair{scratch / "other/file.txt", 2}}) {
    auto item = std::make_shared<TCheckBoxWorkItem>(TVellItemIdList::Parse(path), list, viewer, tag,
                                                    nullptr);
    RunHere(*item);
  }
  std::weak_ptr<TVellSelectionList> weak = list;
  // The items made in the loop are gone by now, so this frees the list and the weak pointer passed
  // below is already expired. The orphan reports disabled even though its path was checked a
  // moment ago.
  list.reset();
  auto orphan = std::make_shared<TCheckBoxWorkItem>(
      TVellItemIdList::Parse(scratch / "ticked/inner.txt"), weak, viewer, 3, nullptr);
  RunHere(*orphan);
  EXPECT_EQ(viewer->States,
            (std::vector<TCheckRecorder::TState>{
                {S::ssChecked, true, 1}, {S::ssUnChecked, false, 2}, {S::ssDisabled, false, 3}}));
}

TEST(DriveSpaceWorkItems, TheItemsPropertiesStandInWhenThePathGivesNone) {
  // Starting at -1 makes the check on total fail if the call leaves the values untouched.
  int64_t total = -1, free = -1;
  TCalculateSpaceWorkItem::CalculateDriveSpace("/", total, free);
  ASSERT_GT(total, 0);
  const TItemIdListPtr drive = std::make_shared<TVellItemIdList>(
      TItemIds{TItemId::VirtualFolder(TShellClassIds::Computer), TItemId::Drive("/")});
  auto viewer = std::make_shared<TRecordingViewer>();
  // The path yields no figures, so the space has to come from the drive item passed last. The same
  // call without that item, further down, stays at -1.
  auto item =
      std::make_shared<TCalculateSpaceWorkItem>("/no/such/folder", viewer, 1, nullptr, drive);
  RunHere(*item);
  EXPECT_EQ(item->TotalSpace(), total);
  // Free space can change between two readings, so only total is compared exactly.
  EXPECT_GE(item->FreeSpace(), 0);
  auto none = std::make_shared<TCalculateSpaceWorkItem>("/no/such/folder", viewer, 1, nullptr);
  RunHere(*none);
  EXPECT_EQ(none->TotalSpace(), -1);
}

TEST(FolderEnumeratorWorkItems, RoundsEndAsTheNetworkFolderStopsGrowing) {
  struct TCase {
    bool Network;
    int Round, Count, Previous;
    uint64_t Ms;
    bool Continue;
  };
  // Each row gives network, round, count, previous count, milliseconds and the expected answer.
  // The last row finds 11 after 10 in a quick round, so only the round number can end it. In the
  // row with 0 after 3 the count has not grown, yet the rounds go on.
  const TCase cases[] = {
      {false, 1, 5, 0, 10, false},  // an ordinary folder: once
      {true, 1, 5, 0, 10, true},    // the network: again
      {true, 3, 5, 5, 10, true},    // no growth counts from round 4 on
      {true, 4, 5, 5, 10, false},   // no more than the round before
      {true, 4, 6, 5, 10, true},    // still growing
      {true, 5, 0, 3, 10, true},    // found nothing: not yet an end
      {true, 2, 5, 0, 1501, false}, // a slow round
      {true, 9, 9, 8, 10, true},    {true, 10, 11, 10, 10, false}, // round 10 is the last
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TShellFolderEnumeratorWorkItem::ContinueRounds(c.Network, c.Round, c.Count,
                                                             c.Previous, c.Ms),
              c.Continue)
        << c.Round << " " << c.Count << " " << c.Previous;
}

TEST(FolderEnumeratorWorkItems, DeliversEveryItemOnTheMainThreadThenPopulated) {
  TScratchFolder scratch;
  for (const char* name : {"a.txt", "b.txt", "sub/c.txt"})
    WriteFile(scratch / name, "x");
  auto pump = std::make_shared<TPumpDispatcher>();
  // The dispatcher is installed before the item is queued, so that the worker's notifications go
  // through the pump and run on this thread inside ProcessUntil.
  TDispatcher::Install(pump);
  TVellShellChangeNotifier notifier;
  std::vector<std::pair<TNotificationEvent, std::string>> seen;
  TObject* sender = nullptr;
  // Once set it stays set, so a single call away from the main thread is enough to fail the check
  // at the end.
  bool offMain = false;
  notifier.OnChangePIDL = [&](TObject& pSender, TNotificationEvent pEvent,
                              const TItemIdListPtr& pPidl1, const TItemIdListPtr& pPidl2) {
    sender = &pSender;
    offMain = offMain || !TDispatcher::IsMainThread();
    EXPECT_TRUE(pPidl2->IsInvalid());
    seen.emplace_back(pEvent, pPidl1->Path());
  };
  TVistrel engine(scratch.Path());
  engine.SetFolder(scratch.Path());
  const std::shared_ptr<IWorkItem> item =
      TShellFolderEnumeratorWorkItem::CreateAndQueue(notifier, engine);
  // The predicate looks at the last event only, so it ends the pumping when the populated event
  // has arrived.
  EXPECT_TRUE(pump->ProcessUntil(
      [&] { return !seen.empty() && seen.back().first == TNotificationEvent::nePopulated; },
      60000));
  ASSERT_TRUE(item->WaitFor(60000));
  // The pump is closed and uninstalled only after the worker has finished, and before the locals
  // that the callback refers to go out of scope.
  pump->Close();
  TDispatcher::Install(nullptr);

  // A folder lists its entries in no fixed order, so the items are sorted. The last entry is left
  // out, which keeps the check that the populated event came after them. Only direct children are
  // expected: sub appears, sub/c.txt does not.
  std::sort(seen.begin(), seen.end() - 1);
  using E = TNotificationEvent;
  EXPECT_EQ(seen, (std::vector<std::pair<E, std::string>>{{E::neAsyncResult, scratch / "a.txt"},
                                                          {E::neAsyncResult, scratch / "b.txt"},
                                                          {E::neAsyncResult, scratch / "sub"},
                                                          {E::nePopulated, scratch.Path()}}));
  // The cast takes the address of the item's TObject part, which is the pointer type the callback
  // stored.
  EXPECT_EQ(sender, static_cast<TObject*>(
                        std::dynamic_pointer_cast<TShellFolderEnumeratorWorkItem>(item).get()))
      << "the work item is the sender";
  EXPECT_FALSE(offMain);
  EXPECT_EQ(std::dynamic_pointer_cast<TShellFolderEnumeratorWorkItem>(item)->Rounds(), 1);
}

TEST(FolderEnumeratorWorkItems, ACancelledEnumerationDeliversNoMore) {
  TScratchFolder scratch;
  for (int i = 0; i < 20; ++i)
    WriteFile(scratch / ("f" + std::to_string(i)), "x");
  TVellShellChangeNotifier notifier;
  int calls = 0;
  // Declared before the callback, which captures it by reference, and assigned before DoWork runs,
  // so the callback can terminate the item that is calling it.
  std::shared_ptr<TShellFolderEnumeratorWorkItem> item;
  notifier.OnChangePIDL = [&](TObject&, TNotificationEvent pEvent, const TItemIdListPtr&,
                              const TItemIdListPtr&) {
    EXPECT_NE(pEvent, TNotificationEvent::nePopulated);
    // The third of 20 items ends the enumeration from inside its own notification. No fourth call
    // and no populated event may follow, so the count stays at 3.
    if (++calls == 3)
      item->Terminate();
  };
  TVistrel engine;
  engine.SetFolder(scratch.Path());
  // No dispatcher: the calls run on this thread, so the count is exact.
  item = TShellFolderEnumeratorWorkItem::CreateNoAdd(notifier, engine);
  item->DoWork();
  EXPECT_EQ(calls, 3);
}

} // namespace
} // namespace norvane
