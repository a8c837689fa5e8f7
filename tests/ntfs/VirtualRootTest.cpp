// The enumeration-filled root over real folder trees: its index equals what
// std::filesystem lists, numbers and parents follow the rules of the index, an
// unreadable folder costs one error entry, a missing root fails the fill (and
// a later fill may succeed), cancel and refresh end and restart fills.
#include "model/RemoteStorageInterfaces.h"
#include "ntfs/CustomRoots.h"
#include "ntfs/MftFileSystemData.h"
#include "ntfs/MftRecords.h"
#include "platform/Registry.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/GlobalOptions.h"
#include "tests/ntfs/RootTestSupport.h"
#include "tests/platform/FileSystemTestSupport.h"
#include "tests/support/WaitUntil.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using namespace root_test;

class VirtualRootTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterServices();
    fBase = fs::temp_directory_path() /
            fmt::format("norvane-vroot-{}-{}", getpid(),
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(fBase);
    fs::create_directories(fBase);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(fBase / "tree" / "locked", fs::perms::owner_all, ignored);
    fs::remove_all(fBase, ignored);
  }

  static void MakeFile(const fs::path& pPath, size_t pSize) {
    fs::create_directories(pPath.parent_path());
    std::ofstream(pPath, std::ios::binary) << std::string(pSize, 'x');
  }

  /// A tree with nested folders, an empty folder, names that differ only in
  /// case, non-ASCII names, a name that is not UTF-8, and a folder of many
  /// files.
  fs::path MakeTree() {
    fs::path tree = fBase / "tree";
    MakeFile(tree / "top.txt", 5);
    MakeFile(tree / "a" / "b" / "c" / "deep.bin", 4096);
    MakeFile(tree / "a" / "b" / "same", 1);
    MakeFile(tree / "a" / "b" / "SAME", 2);
    MakeFile(tree / "a" / "Ärger über Öl 中文.txt", 7);
    MakeFile(tree / std::string("bad\xff name"), 3);
    fs::create_directories(tree / "empty");
    for (int i = 0; i < 120; ++i)
      MakeFile(tree / "many" / fmt::format("file {:03}.dat", i), static_cast<size_t>(i));
    return tree;
  }

  /// What std::filesystem lists below pRoot (symbolic links not followed).
  static std::map<std::string, TListed> Expected(const fs::path& pRoot) {
    std::map<std::string, TListed> result;
    for (const auto& entry : fs::recursive_directory_iterator(pRoot)) {
      std::string relative = fs::relative(entry.path(), pRoot).string();
      bool folder = entry.is_directory() && !entry.is_symlink();
      result[relative] = TListed{folder, folder ? 0 : static_cast<int64_t>(entry.file_size())};
    }
    return result;
  }

  fs::path fBase;
};

TEST_F(VirtualRootTest, FillListsEveryEntryOfTheTreeAsTheFileSystemDoes) {
  fs::path tree = MakeTree();
  auto root = std::make_shared<TVirtualMftRoot>(tree.string());
  auto log = TLogCapture::Install();
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  log->Uninstall();

  EXPECT_EQ(root->GetLastFillError(), "");
  EXPECT_TRUE(HasState(*root, mft_state::Filled | mft_state::QueryMetaData));
  EXPECT_TRUE(LacksState(*root, mft_state::Filling | mft_state::NotFilled));
  std::map<std::string, TListed> expected = Expected(tree);
  std::map<std::string, TListed> listed = ListIndex(*root);
  EXPECT_EQ(Differences(expected, listed), "");
  EXPECT_EQ(root->GetFillStatistics().Entries, static_cast<int64_t>(expected.size()));
  EXPECT_TRUE(root->GetScanErrors().empty());

  // Invented numbers from 0x80000000, unique; top-level entries hang below 5,
  // the others below their folder's number.
  std::set<int64_t> records;
  for (const auto& [path, entry] : listed) {
    EXPECT_GE(entry.Record, kFirstVirtualRecordNumber) << path;
    EXPECT_LT(entry.Record, kFirstVirtualRecordNumber + static_cast<int64_t>(listed.size()));
    records.insert(entry.Record);
    std::string parent = fs::path(path).parent_path().string();
    int64_t expectedParent = parent.empty() ? kRootFolderRecordNumber : listed.at(parent).Record;
    EXPECT_EQ(entry.Parent, expectedParent) << path;
  }
  EXPECT_EQ(records.size(), listed.size());

  // The sub-folder table knows the top-level folders below the root folder.
  std::set<std::string> subFolders;
  for (const TMftHardlinkData& folder : root->GetSubFolders(kRootFolderRecordNumber))
    subFolders.insert(folder.MftUniqueHardlinkData.Name);
  EXPECT_EQ(subFolders, (std::set<std::string>{"a", "empty", "many"}));

  // One start and one end line in the debug log, with the counts of the tables.
  const std::string rootPath = tree.string() + "/";
  EXPECT_EQ(log->LinesStartingWith("<Virtual MFT INDEX start: "),
            std::vector<std::string>{"<Virtual MFT INDEX start: " + rootPath + ">"});
  std::vector<std::string> ends = log->LinesStartingWith("<INDEX: Duration: ");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_NE(ends[0].find(fmt::format(". Path: \"{}\". 126 files, 5 folders. Version: ", rootPath)),
            std::string::npos)
      << ends[0];
}

// A mount below the walked folder (here a bind mount of one of its own
// folders, as a walk of "/" meets them) is listed but not entered: the
// folder would be indexed twice, and another volume is a location of its
// own (a hung one would hold the fill forever).
TEST_F(VirtualRootTest, FillDoesNotEnterMountPointsBelowTheRoot) {
  fs::path tree = MakeTree();
  const fs::path bound = tree / "bound";
  fs::create_directories(bound);
  const std::string mount = "mount --bind '" + (tree / "a").string() + "' '" + bound.string() +
                            "' 2>/dev/null";
  if (::geteuid() != 0 || std::system(mount.c_str()) != 0)
    GTEST_SKIP() << "a bind mount needs root here";
  struct TUnmount {
    std::string Point;
    ~TUnmount() {
      if (std::system(("umount '" + Point + "' 2>/dev/null").c_str()) != 0)
        ADD_FAILURE() << "could not unmount " << Point;
    }
  } unmount{bound.string()};
  auto root = std::make_shared<TVirtualMftRoot>(tree.string());
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  EXPECT_EQ(root->GetLastFillError(), "");
  // What std::filesystem lists, without what lies below the mount point.
  std::map<std::string, TListed> expected = Expected(tree);
  std::erase_if(expected, [](const auto& pEntry) { return pEntry.first.starts_with("bound/"); });
  ASSERT_TRUE(expected.contains("bound"));
  EXPECT_EQ(Differences(expected, ListIndex(*root)), "");
}

TEST_F(VirtualRootTest, FillOnTheCallingThreadEndsBeforeScanReturns) {
  fs::path tree = MakeTree();
  auto root = std::make_shared<TVirtualMftRoot>(tree.string(), TNotifyEvent{}, false);
  root->Scan();
  EXPECT_TRUE(LacksState(*root, mft_state::Filling));
  EXPECT_TRUE(HasState(*root, mft_state::Filled));
  EXPECT_EQ(Differences(Expected(tree), ListIndex(*root)), "");
}

TEST_F(VirtualRootTest, MissingRootFailsTheFillWithItsErrorAndALaterFillSucceeds) {
  fs::path tree = fBase / "not there yet";
  auto root = std::make_shared<TVirtualMftRoot>(tree.string());
  auto observer = std::make_shared<TRootNotifications>();
  root->Subscribe(std::static_pointer_cast<IRootObserver>(observer));
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));

  // Failed: neither filled nor filling, the error kept three ways.
  EXPECT_TRUE(LacksState(*root, mft_state::Filled | mft_state::Filling));
  std::string error = root->GetLastFillError();
  EXPECT_NE(error, "");
  EXPECT_EQ(root->GetFormattedString(MetaDataColumn(TViewType::vt_Error)), error);
  std::vector<std::shared_ptr<IHierarchicalObject>> errors = root->GetScanErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->GetFormattedString(MetaDataColumn(TViewType::vt_Error)), error);

  // 0x2 was cleared, so the next fill runs and succeeds.
  MakeFile(tree / "now.txt", 3);
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  EXPECT_EQ(root->GetLastFillError(), "");
  EXPECT_TRUE(HasState(*root, mft_state::Filled));
  EXPECT_TRUE(root->GetScanErrors().empty());
  EXPECT_EQ(Differences(Expected(tree), ListIndex(*root)), "");
  EXPECT_EQ(observer->WaitFinished(2), 2); // told after the failed and the completed fill
}

TEST_F(VirtualRootTest, UnreadableFolderGivesOneErrorEntryAndItsSiblingsAreIndexed) {
  fs::path tree = MakeTree();
  MakeFile(tree / "locked" / "inside.txt", 1);
  ASSERT_EQ(::chmod((tree / "locked").c_str(), 0), 0);
  // As root, permissions stop nothing: the fill runs as an ordinary user in a
  // child process, on its calling thread.
  std::string result = fstest::RunUnprivileged(fBase.string(), [&] {
    auto root = std::make_shared<TVirtualMftRoot>(tree.string(), TNotifyEvent{}, false);
    root->Scan();
    std::string text = root->GetLastFillError().empty() ? "" : "fill failed;";
    for (const auto& [path, entry] : ListIndex(*root))
      text += path + ";";
    for (const auto& error : root->GetScanErrors())
      text += "|" + error->GetFullPath() + "|" +
              error->GetFormattedString(MetaDataColumn(TViewType::vt_Error));
    return text;
  });
  if (result == "setuid failed")
    GTEST_SKIP() << "cannot run the fill as an unprivileged user here";
  ::chmod((tree / "locked").c_str(), 0755);
  std::string expected;
  std::map<std::string, TListed> listing = Expected(tree);
  listing.erase("locked/inside.txt");
  for (const auto& [path, entry] : listing)
    expected += path + ";";
  expected += "|" + (tree / "locked").string() + "|";
  ASSERT_EQ(result.substr(0, expected.size()), expected);
  EXPECT_NE(result.find("ermission denied", expected.size()), std::string::npos) << result;
}

/// A root whose file table holds the fill at its first entry.
class TGatedVirtualRoot : public TVirtualMftRoot {
public:
  using TVirtualMftRoot::TVirtualMftRoot;
  std::shared_ptr<TGateObserver> fGate = std::make_shared<TGateObserver>();
  bool fGated = true;

protected:
  void PrepareTables(std::shared_ptr<IFolderDictionary>& pFolders,
                     std::shared_ptr<IFileDictionary>& pFiles,
                     std::shared_ptr<ISubFolderDictionary>& pSubFolders) override {
    TVirtualMftRoot::PrepareTables(pFolders, pFiles, pSubFolders);
    if (fGated)
      pFiles->GetItemDataObservable()->Subscribe(fGate);
  }
};

TEST_F(VirtualRootTest, CancelEndsTheFillWithoutFilledStateAndRefreshFillsAgain) {
  fs::path tree = MakeTree();
  auto root = std::make_shared<TGatedVirtualRoot>(tree.string());
  auto observer = std::make_shared<TRootNotifications>();
  root->Subscribe(std::static_pointer_cast<IRootObserver>(observer));
  auto log = TLogCapture::Install();
  root->Scan();
  ASSERT_TRUE(root->fGate->WaitReached());

  // A second Scan while the fill runs changes nothing.
  std::shared_ptr<IFileDictionary> files = root->GetFiles();
  root->Scan();
  EXPECT_EQ(root->GetFiles(), files);

  root->Cancel();
  root->fGate->Open();
  ASSERT_TRUE(root->WaitForScan(60000));
  EXPECT_TRUE(LacksState(*root, mft_state::Filled | mft_state::Filling));
  EXPECT_TRUE(HasState(*root, mft_state::Canceled));
  EXPECT_LT(ListIndex(*root).size(), Expected(tree).size());
  EXPECT_EQ(observer->Finished(), 0);
  EXPECT_EQ(log->LinesStartingWith("<INDEX CANCELED: Duration: ").size(), 1u);

  // Refresh: reset (0x201), a new fill to the end, the work-done event.
  root->fGated = false;
  root->Refresh(false);
  ASSERT_TRUE(root->WaitForScan(60000));
  log->Uninstall();
  EXPECT_TRUE(HasState(*root, mft_state::Filled));
  EXPECT_TRUE(LacksState(*root, mft_state::Canceled | mft_state::Filling));
  EXPECT_EQ(Differences(Expected(tree), ListIndex(*root)), "");
  EXPECT_EQ(observer->WaitFinished(1), 1);
}

TEST_F(VirtualRootTest, RefreshDuringAFillCancelsItAndTheNewFillIsComplete) {
  fs::path tree = MakeTree();
  std::atomic<int> workDone{0};
  TObject* sender = nullptr;
  auto root = std::make_shared<TGatedVirtualRoot>(tree.string(), [&](TObject* pSender) {
    sender = pSender;
    workDone.fetch_add(1);
  });
  root->Scan();
  ASSERT_TRUE(root->fGate->WaitReached());
  // The old fill's tables live as long as the old fill does.
  std::weak_ptr<IFileDictionary> oldFiles = root->GetFiles();
  root->fGated = false;
  // Cancel never waits for a fill, so the old one is still held at its gate
  // while the new one runs to its end.
  root->Refresh(false);
  EXPECT_EQ(workDone.load(), 1); // as soon as the new fill was started
  EXPECT_EQ(sender, static_cast<TObject*>(root.get()));
  ASSERT_TRUE(root->WaitForScan(60000));
  EXPECT_TRUE(HasState(*root, mft_state::Filled));
  // The old fill's end must not disturb the new index.
  root->fGate->Open();
  ASSERT_TRUE(test::WaitUntil([&] { return oldFiles.expired(); }));
  EXPECT_TRUE(HasState(*root, mft_state::Filled));
  EXPECT_EQ(Differences(Expected(tree), ListIndex(*root)), "");
  EXPECT_EQ(workDone.load(), 1);
}

TEST_F(VirtualRootTest, DisposeDuringAFillEndsItAndLaterScansDoNothing) {
  fs::path tree = MakeTree();
  auto root = std::make_shared<TGatedVirtualRoot>(tree.string());
  root->Scan();
  ASSERT_TRUE(root->fGate->WaitReached());
  root->Dispose();
  root->fGate->Open();
  ASSERT_TRUE(root->WaitForScan(60000));
  EXPECT_TRUE(HasState(*root, mft_state::Disposed));
  EXPECT_TRUE(LacksState(*root, mft_state::Filled | mft_state::Filling));
  root->Scan();
  EXPECT_TRUE(LacksState(*root, mft_state::Filling));
}

TEST_F(VirtualRootTest, NumberingAndFallbackEntriesRestartAfterAReset) {
  auto root = std::make_shared<TVirtualMftRoot>((fBase / "x").string());
  EXPECT_EQ(root->NextUID(), kFirstVirtualRecordNumber);
  EXPECT_EQ(root->NextUID(), kFirstVirtualRecordNumber + 1);

  // A path that cannot be read: one tick dates, a new number, nothing computed.
  TMftItemData item;
  root->FillItemData(item, 77, (fBase / "gone" / "name.txt").string(), false);
  EXPECT_EQ(item.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber,
            kFirstVirtualRecordNumber + 2);
  EXPECT_EQ(item.MftHardlinkData.MftCommonHardlinkData.LastChangeDate.ToInt64(), 1);
  EXPECT_EQ(item.MftHardlinkData.MftCommonHardlinkData.Attributes, 0u);
  EXPECT_EQ(item.MftHardlinkData.MftUniqueHardlinkData.ParentFRN, 77);
  EXPECT_EQ(item.MftHardlinkData.MftUniqueHardlinkData.Name, "name.txt");
  EXPECT_EQ(item.MftFileSizeData.Size, cMftNotComputed);
  EXPECT_EQ(item.NumberOfHardlinks, -1);

  // A readable one: its values from the file system.
  MakeFile(fBase / "x" / "real.txt", 11);
  root->FillItemData(item, 5, (fBase / "x" / "real.txt").string(), false);
  EXPECT_EQ(item.MftFileSizeData.Size, 11);
  EXPECT_EQ(item.MftHardlinkData.MftUniqueHardlinkData.Name, "real.txt");
  EXPECT_EQ(item.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber,
            kFirstVirtualRecordNumber + 3);

  root->ResetState();
  EXPECT_EQ(root->NextUID(), kFirstVirtualRecordNumber);
  EXPECT_TRUE(HasState(*root, mft_state::Initial));
}

TEST_F(VirtualRootTest, ChangesBelowAnExcludeAreNotAllowed) {
  auto root = std::make_shared<TVirtualMftRoot>((fBase / "x").string());
  root->SetFileChangeExcludes({"/data/skip/"});
  EXPECT_FALSE(root->IsChangeAllowed(""));
  EXPECT_FALSE(root->IsChangeAllowed("/data/skip/file"));
  EXPECT_TRUE(root->IsChangeAllowed("/data/skip"));
  EXPECT_TRUE(root->IsChangeAllowed("/data/skipped/file"));
  EXPECT_EQ(root->GetFileChangeExcludes(), std::vector<std::string>{"/data/skip/"});
}

TEST_F(VirtualRootTest, FullPathOfARecordInAParentLoopEnds) {
  MakeFile(fBase / "x" / "f.txt", 1);
  auto root = std::make_shared<TVirtualMftRoot>((fBase / "x").string());
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  // Two folders that name each other as parent, as on a damaged volume.
  TMftItemData a;
  a.MftHardlinkData.MftCommonHardlinkData.Attributes = cMftAttributeDirectory;
  a.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber = 0x90000001;
  a.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = 0x90000002;
  a.MftHardlinkData.MftUniqueHardlinkData.Name = "a";
  TMftItemData b = a;
  b.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber = 0x90000002;
  b.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = 0x90000001;
  b.MftHardlinkData.MftUniqueHardlinkData.Name = "b";
  root->AddItem(a);
  root->AddItem(b);
  EXPECT_EQ(root->GetFullPathOfRecord(0x90000001, "f"), "calculating...");
  // A chain that ends at the root folder is the root path and the names.
  TMftItemData c = a;
  c.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber = 0x90000003;
  c.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = kRootFolderRecordNumber;
  c.MftHardlinkData.MftUniqueHardlinkData.Name = "c";
  root->AddItem(c);
  EXPECT_EQ(root->GetFullPathOfRecord(0x90000003, "f"), (fBase / "x" / "c" / "f").string());
}

TEST_F(VirtualRootTest, ResultItemOfAnEntryBuildsItsPathFromTheIndex) {
  fs::path tree = MakeTree();
  auto root = std::make_shared<TVirtualMftRoot>(tree.string());
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  std::map<std::string, TListed> listed = ListIndex(*root);
  TEntrySnapshotPtr files = root->GetFiles()->GetFolderFiles(listed.at("a/b/c").Record);
  ASSERT_EQ(files->GetEntryCount(), 1u);
  auto result = TMftFileSystemData::Create(root, files->GetAll().GetItem(0));
  EXPECT_EQ(result->GetFullPath(), (tree / "a" / "b" / "c" / "deep.bin").string());
  EXPECT_EQ(result->GetSize(), 4096);
  EXPECT_FALSE(result->IsFolder());

  TEntrySnapshotPtr folders =
      root->GetFolders()->CollectFolders(nullptr, TCancellationToken::Construct());
  for (size_t i = 0; i < folders->GetEntryCount(); ++i) {
    TMftItemData folder = folders->GetAll().GetItem(i);
    if (folder.MftHardlinkData.MftUniqueHardlinkData.Name != "empty")
      continue;
    auto item = TMftFileSystemData::Create(root, folder);
    EXPECT_EQ(item->GetPlainValue(MetaDataColumn(TViewType::vt_Size)), cMftNotComputed);
  }
}

/// A walked root that pretends its volume has 1,000,000 records in use.
class TEstimatingRoot : public TGatedVirtualRoot {
public:
  using TGatedVirtualRoot::TGatedVirtualRoot;
  int64_t GetLastMftRecordNumberInUse() override { return 1000000; }
};

TEST_F(VirtualRootTest, FirstFillWithoutStoredCountsEstimatesFromTheLastRecordInUse) {
  fs::path tree = MakeTree();
  auto root = std::make_shared<TEstimatingRoot>(tree.string());
  root->Scan();
  ASSERT_TRUE(root->fGate->WaitReached());
  EXPECT_EQ(root->GetEstimatedFileCount(), 900000);
  EXPECT_EQ(root->GetEstimatedFolderCount(), 100000);
  EXPECT_EQ(root->GetProgress(), 0);
  root->fGate->Open();
  ASSERT_TRUE(root->WaitForScan(60000));
  // The completed fill's counts are the estimate of the next one.
  EXPECT_EQ(root->GetEstimatedFileCount(), 126);
  EXPECT_EQ(root->GetEstimatedFolderCount(), 5);
  EXPECT_EQ(root->GetProgress(), 100);
}

class VirtualRootSettingsTest : public VirtualRootTest {
protected:
  void SetUp() override {
    VirtualRootTest::SetUp();
    RegisterSettingsClasses();
    TRegistry::SetStoreFolders((fBase / "user").string(), (fBase / "machine").string());
    fOptions = TVellGlobalOptions::New<TVELLDiskSpaceGlobalOptions>(TGlobalOptionsConfig::Create(
        (fBase / "Settings.xml").string(), TSaveBeforeDestroy::sbdNever, 0, false));
  }
  void TearDown() override {
    fOptions.reset();
    TRegistry::SetStoreFolders({}, {});
    VirtualRootTest::TearDown();
  }
  std::shared_ptr<TVELLDiskSpaceGlobalOptions> fOptions;
};

TEST_F(VirtualRootSettingsTest, CompletedFillStoresItsCountsAndTheNextRootStartsFromThem) {
  if (TVellGlobalOptions::Instance() != fOptions.get())
    GTEST_SKIP() << "another settings object is the process's instance";
  fs::path tree = MakeTree();
  auto root = std::make_shared<TVirtualMftRoot>(tree.string());
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  TItemCount stored;
  ASSERT_TRUE(fOptions->GetEstimatedItemCount()->TryGetValue(tree.string() + "/", stored));
  EXPECT_EQ(stored.Files, 126);
  EXPECT_EQ(stored.Folders, 5);

  auto next = std::make_shared<TGatedVirtualRoot>(tree.string());
  EXPECT_EQ(next->GetEstimatedFileCount(), 126);
  EXPECT_EQ(next->GetEstimatedFolderCount(), 5);
  next->Scan();
  ASSERT_TRUE(next->fGate->WaitReached());
  EXPECT_LT(next->GetProgress(), 100);
  next->fGate->Open();
  ASSERT_TRUE(next->WaitForScan(60000));
  EXPECT_EQ(next->GetProgress(), 100);

  // A failed fill stores nothing.
  fOptions->GetEstimatedItemCount()->Clear();
  auto missing = std::make_shared<TVirtualMftRoot>((fBase / "missing").string());
  missing->Scan();
  ASSERT_TRUE(missing->WaitForScan(60000));
  EXPECT_FALSE(
      fOptions->GetEstimatedItemCount()->TryGetValue((fBase / "missing/").string(), stored));
}

/// A storage service that counts its sign-ins.
class TCountingStorageService : public IRemoteStorageService {
public:
  void Delete(const std::shared_ptr<IHierarchicalBase>&, bool) override {}
  void Upload(const std::string&, const std::shared_ptr<IHierarchicalBase>&) override {}
  void Download(const std::shared_ptr<IHierarchicalBase>&, const std::string&) override {}
  void Copy(const std::string&, const std::string&) override {}
  void Authenticate() override { sSignIns.fetch_add(1); }
  TAuthenticationState GetAuthenticationState() override { return {}; }
  void ResetAuthentication() override {}
  static inline std::atomic<int> sSignIns{0};
};

TEST_F(VirtualRootTest, WalkSignsInToItsStorageServiceOncePerFill) {
  // Registered in place of whatever an earlier test of this process left
  // there (the program's own service signs in without being counted).
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  container.RegisterType<IRemoteStorageService>("file:").DelegateTo(
      [] { return std::make_shared<TCountingStorageService>(); });
  container.Build();
  fs::path tree = MakeTree();
  auto root = std::make_shared<TVirtualMftRoot>(tree.string());
  const int before = TCountingStorageService::sSignIns.load();
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  EXPECT_EQ(TCountingStorageService::sSignIns.load() - before, 1); // not once per folder
  EXPECT_EQ(Differences(Expected(tree), ListIndex(*root)), "");
}

TEST(SharepointRootTest, CountsAsFilledFromTheStartAndHasNothingToFill) {
  auto root = std::make_shared<TVirtualSharepointMftRoot>(
      TResolveArgs{std::shared_ptr<IScanRoots>(), std::shared_ptr<IHierarchicalEnumerator>(),
                   std::string("sharepoint:https://example.invalid/sites/a/Shared Documents")});
  const auto state = root->GetRootState();
  EXPECT_TRUE(state.Contains(TRootState::rsScanFinished));
  EXPECT_FALSE(state.Contains(TRootState::rsUninitialized));
  root->Initialize();
  EXPECT_EQ(root->GetRootState(), state);
  EXPECT_EQ(root->GetFormattedString(MetaDataColumn(TViewType::vt_PathDelimiter)), "/");
  EXPECT_EQ(root->GetFormattedString(MetaDataColumn(TViewType::vt_ProtocolPrefix)), "sharepoint:");
  EXPECT_EQ(root->GetSearchEnumerator(root->GetPath()), nullptr);
  ASSERT_NE(root->GetRootElement(), nullptr);
  EXPECT_EQ(root->GetRootElement()->GetFullPath(), root->GetPath());
}

TEST_F(VirtualRootTest, AddedEntriesLoseCloudPlaceholderAndSizedReparseBits) {
  fs::create_directories(fBase / "x");
  auto root = std::make_shared<TVirtualMftRoot>((fBase / "x").string());
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  struct TCase {
    const char* Name;
    TAttributes Attributes;
    int64_t Size;
    TAttributes Expected;
  };
  const TCase cases[] = {
      {"placeholder", 0x400 | 0x400000 | 0x20, 0, 0x20},     // cloud placeholder
      {"sized reparse", 0x400 | 0x200 | 0x20, 10, 0x20},     // reparse point with data
      {"empty reparse", 0x400 | 0x200 | 0x20, 0, 0x620},     // stays a reparse point
      {"plain", 0x20, 10, 0x20},                             // untouched
      {"recall only", 0x400000 | 0x20, 10, 0x400000 | 0x20}, // untouched
  };
  const int64_t folder = 0x90000000;
  for (const TCase& test : cases) {
    TMftItemData item;
    item.MftHardlinkData.MftCommonHardlinkData.Attributes = test.Attributes;
    item.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber = folder + 1;
    item.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = folder;
    item.MftHardlinkData.MftUniqueHardlinkData.Name = test.Name;
    item.MftFileSizeData.Size = test.Size;
    root->AddItem(item);
  }
  std::map<std::string, TAttributes> stored;
  for (const TMftItemData& item : root->GetFolderFiles(folder))
    stored[item.MftHardlinkData.MftUniqueHardlinkData.Name] =
        item.MftHardlinkData.MftCommonHardlinkData.Attributes;
  for (const TCase& test : cases)
    EXPECT_EQ(stored[test.Name], test.Expected) << test.Name;
}

} // namespace
} // namespace norvane
