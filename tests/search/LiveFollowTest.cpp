// A finished search follows its roots: what the tables of a root it searched
// add, remove, rename, move or change in place after the run ended reaches
// its result list (once, only when it matches; a changed file shows its new
// size), below a renamed or moved folder every row shows its new path and
// what matched by the folders' names comes or goes, for a walked root driven
// through its change handler and for an NTFS volume's index driven through
// its tables; a folder made in the instant between the two snapshots of a
// selected folder's walk is not missed; a run that meets a refill of its
// root ends with what the refill read, wherever the two meet; and a run that
// was discarded or replaced adds nothing to the next run's list, neither a
// batch it was evaluating nor one it still had queued.
#include "ntfs/CustomRoots.h"
#include "ntfs/FileChangeMonitor.h"
#include "ntfs/IndexTables.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "search/Expressions.h"
#include "search/ExpressionsColumns.h"
#include "search/MftSearch.h"
#include "search/QueryParser.h"
#include "search/SearchOptions.h"
#include "search/SearchServices.h"
#include "tests/ntfs/RootTestSupport.h"
#include "tests/search/GateExpression.h"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace norvane {
namespace {
// Its helpers share names with other files of the folder's unity batches.
namespace live_follow {

namespace fs = std::filesystem;
using root_test::TTempFolder;
using TPaths = std::multiset<std::string>;

constexpr uint64_t cLiveWaitMs = 60000;

void RegisterLiveServicesOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    root_test::RegisterServices();
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    RegisterNtfsServices(container);
    RegisterSearchServices(container);
    container.Build();
  });
}

void MakeLiveFile(const fs::path& pPath) {
  fs::create_directories(pPath.parent_path());
  std::ofstream(pPath) << "x";
}

/// Files below pBase whose names end in pSuffix, as the file system lists
/// them.
TPaths LiveFilesEndingIn(const fs::path& pBase, const std::string& pSuffix) {
  TPaths files;
  for (const auto& entry : fs::recursive_directory_iterator(pBase))
    if (entry.is_regular_file() && entry.path().filename().string().ends_with(pSuffix))
      files.insert(entry.path().string());
  return files;
}

/// What "path:<pPart>" selects below pBase, as the file system lists it:
/// the entries (files, and folders with pFolders) below a folder of pBase
/// whose name holds pPart.
TPaths BelowFolderNamed(const fs::path& pBase, const std::string& pPart, bool pFolders) {
  TPaths paths;
  for (const auto& entry : fs::recursive_directory_iterator(pBase)) {
    if (!pFolders && !entry.is_regular_file())
      continue;
    for (const fs::path& folder : fs::relative(entry.path().parent_path(), pBase))
      if (folder.string().find(pPart) != std::string::npos) {
        paths.insert(entry.path().string());
        break;
      }
  }
  return paths;
}

/// Polls pDone until it holds; false after 60 s.
bool WaitFor(const std::function<bool()>& pDone) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(cLiveWaitMs);
  while (!pDone()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::shared_ptr<IMftSearchOptions> Options(std::shared_ptr<IExpression> pExpression,
                                           const std::string& pPath) {
  return TMftSearchOptions::ForPaths(std::move(pExpression), {pPath},
                                     TSearchFlags{TSearchFlag::Includefiles});
}

std::shared_ptr<IExpression> Query(const std::string& pQuery) {
  TDSMExpressionParser parser(TGrammarSettings::Default());
  TQueryParseResult result = parser.TryParse(pQuery);
  EXPECT_FALSE(result.Failed) << pQuery;
  return result.Expression;
}

class LiveFollowTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterLiveServicesOnce();
    ASSERT_FALSE(fFolder.Path().empty());
    fRegistry = TMftRoots::Instance();
    fSearch = TMftSearch::Create();
    fContainer = TMftSearchContainer::Create(fSearch);
  }
  void TearDown() override {
    fSearch->Discard();
    EXPECT_TRUE(fSearch->WaitUntilSettled(cLiveWaitMs));
    fContainer->Dispose();
    fContainer.reset();
    fSearch.reset();
    fRegistry.reset();
    TMftRoots::FreeInstance();
  }

  /// a.txt, b.txt, c.txt, x.log, sub/d.txt below pName; its path.
  fs::path MakeTree(const std::string& pName) {
    const fs::path tree = fs::path(fFolder.Path()) / pName;
    for (const char* file : {"a.txt", "b.txt", "c.txt", "x.log", "sub/d.txt"})
      MakeLiveFile(tree / file);
    return tree;
  }
  /// A registered walked root over pTree, filled.
  std::shared_ptr<TVirtualMftRoot> WalkedRoot(const fs::path& pTree) {
    auto root = std::make_shared<TVirtualMftRoot>(pTree.string(), TNotifyEvent{}, false);
    fRegistry->AddRoot(root);
    root->Scan();
    EXPECT_EQ(root->GetLastFillError(), "");
    return root;
  }
  /// Runs pOptions to its end.
  void Run(std::shared_ptr<IMftSearchOptions> pOptions) {
    fSearch->Start(std::move(pOptions));
    ASSERT_TRUE(fSearch->WaitUntilSettled(cLiveWaitMs));
    ASSERT_EQ(fSearch->GetSearchState(), TSearchState::ssFinished);
  }
  TPaths Results() {
    TPaths paths;
    for (const auto& item : fSearch->GetMainResultList()->ToArray())
      if (item)
        paths.insert(item->GetFullPath());
    return paths;
  }
  /// The size the row of pPath shows; −1 when no row has that path.
  int64_t ListedSize(const fs::path& pPath) {
    for (const auto& item : fSearch->GetMainResultList()->ToArray())
      if (item && item->GetFullPath() == pPath.string())
        return item->GetSize();
    return -1;
  }
  /// Waits until the results are pExpected (60 s at most).
  bool WaitForResults(const TPaths& pExpected) {
    return WaitFor([&] { return Results() == pExpected; });
  }

  TTempFolder fFolder{"norvane-livefollow"};
  std::shared_ptr<TMftRoots> fRegistry;
  std::shared_ptr<TMftSearch> fSearch;
  std::shared_ptr<TMftSearchContainer> fContainer;
};

/// Tells the walked root of a change as its monitor would.
void Change(TVirtualMftRoot& pRoot, TDirectoryChangeAction pKind, const fs::path& pPath,
            const fs::path& pOldPath = {}) {
  pRoot.OnFileChange(pKind, pPath.string(), pOldPath.string());
}

TEST_F(LiveFollowTest, AWalkedRootsChangesAfterTheRunReachTheList) {
  const fs::path tree = MakeTree("tree");
  std::shared_ptr<TVirtualMftRoot> root = WalkedRoot(tree);
  Run(Options(Query("*.txt"), tree.string()));
  ASSERT_EQ(Results(), LiveFilesEndingIn(tree, ".txt"));

  // A new file that does not match, then one that does: once the second is
  // listed, the first had its turn (batches apply in order).
  MakeLiveFile(tree / "new.log");
  Change(*root, TDirectoryChangeAction::dcFileCreate, tree / "new.log");
  MakeLiveFile(tree / "sub" / "new.txt");
  Change(*root, TDirectoryChangeAction::dcFileCreate, tree / "sub" / "new.txt");
  ASSERT_TRUE(WaitFor([&] { return Results().count((tree / "sub" / "new.txt").string()) > 0; }));
  EXPECT_EQ(Results(), LiveFilesEndingIn(tree, ".txt")) << "listed once, the .log not at all";

  // A deletion leaves; renames stay under the new name, leave when they no
  // longer match, join when they now match; a move shows the new folder.
  fs::remove(tree / "a.txt");
  Change(*root, TDirectoryChangeAction::dcDelete, tree / "a.txt");
  fs::rename(tree / "b.txt", tree / "b2.txt");
  Change(*root, TDirectoryChangeAction::dcFileRename, tree / "b2.txt", tree / "b.txt");
  fs::rename(tree / "c.txt", tree / "c.log");
  Change(*root, TDirectoryChangeAction::dcFileRename, tree / "c.log", tree / "c.txt");
  fs::rename(tree / "x.log", tree / "x.txt");
  Change(*root, TDirectoryChangeAction::dcFileRename, tree / "x.txt", tree / "x.log");
  fs::rename(tree / "sub" / "d.txt", tree / "d.txt");
  Change(*root, TDirectoryChangeAction::dcFileRename, tree / "d.txt", tree / "sub" / "d.txt");
  const TPaths expected = LiveFilesEndingIn(tree, ".txt");
  ASSERT_EQ(expected, (TPaths{(tree / "b2.txt").string(), (tree / "d.txt").string(),
                              (tree / "sub" / "new.txt").string(), (tree / "x.txt").string()}));
  EXPECT_TRUE(WaitForResults(expected)) << Results().size() << " listed";
  EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssFinished) << "no new run";
}

// A location whose entries cannot be read again one by one renames a row by
// setting its new name on it, then has its index forget the old entry: that
// removal takes the rows of the old name, not the renamed row.
TEST_F(LiveFollowTest, ARowRenamedInPlaceStaysWhenItsOldEntryIsRemoved) {
  const fs::path tree = MakeTree("tree");
  std::shared_ptr<TVirtualMftRoot> root = WalkedRoot(tree);
  Run(Options(Query("*.txt"), tree.string()));
  ASSERT_EQ(Results(), LiveFilesEndingIn(tree, ".txt"));
  std::shared_ptr<IHierarchicalObject> row;
  for (const auto& item : fSearch->GetMainResultList()->ToArray())
    if (item && item->GetFullPath() == (tree / "a.txt").string())
      row = item;
  ASSERT_NE(row, nullptr);
  auto* setter = dynamic_cast<IViewTypeSetter*>(row.get());
  ASSERT_NE(setter, nullptr);

  fs::rename(tree / "a.txt", tree / "renamed.txt");
  setter->SetValue(MetaDataColumn(TViewType::vt_Name), TVariant::FromString("renamed.txt"));
  setter->SetValue(MetaDataColumn(TViewType::vt_FullPath),
                   TVariant::FromString((tree / "renamed.txt").string()));
  Change(*root, TDirectoryChangeAction::dcDelete, tree / "a.txt");
  // Batches apply in order: once a later file is listed, the removal had
  // its turn.
  MakeLiveFile(tree / "later.txt");
  Change(*root, TDirectoryChangeAction::dcFileCreate, tree / "later.txt");
  ASSERT_TRUE(WaitFor([&] { return Results().count((tree / "later.txt").string()) > 0; }));
  EXPECT_EQ(Results(), LiveFilesEndingIn(tree, ".txt")) << "the renamed row stays, once";
}

// A search of a folder below the root walks only that folder's tree; its
// follower still sees the whole root and lists only what lies in the folder.
TEST_F(LiveFollowTest, ASelectedFoldersChangesReachTheListAndOthersDoNot) {
  const fs::path tree = MakeTree("tree");
  std::shared_ptr<TVirtualMftRoot> root = WalkedRoot(tree);
  const fs::path sub = tree / "sub";
  Run(Options(Query("*.txt"), sub.string()));
  ASSERT_EQ(Results(), LiveFilesEndingIn(sub, ".txt"));

  MakeLiveFile(tree / "outside.txt");
  Change(*root, TDirectoryChangeAction::dcFileCreate, tree / "outside.txt");
  fs::remove(sub / "d.txt");
  Change(*root, TDirectoryChangeAction::dcDelete, sub / "d.txt");
  MakeLiveFile(sub / "deeper" / "inside.txt");
  Change(*root, TDirectoryChangeAction::dcFolderCreate, sub / "deeper");
  const TPaths expected{(sub / "deeper" / "inside.txt").string()};
  ASSERT_EQ(LiveFilesEndingIn(sub, ".txt"), expected);
  EXPECT_TRUE(WaitForResults(expected)) << Results().size() << " listed";

  // A folder of the root moved into the selected one brings its files; one
  // moved out takes them along.
  MakeLiveFile(tree / "away" / "far" / "moved.txt");
  Change(*root, TDirectoryChangeAction::dcFolderCreate, tree / "away");
  fs::rename(tree / "away", sub / "away");
  Change(*root, TDirectoryChangeAction::dcFolderRename, sub / "away", tree / "away");
  ASSERT_EQ(LiveFilesEndingIn(sub, ".txt").size(), 2u);
  EXPECT_TRUE(WaitForResults(LiveFilesEndingIn(sub, ".txt"))) << Results().size() << " listed";
  fs::rename(sub / "deeper", tree / "deeper");
  Change(*root, TDirectoryChangeAction::dcFolderRename, tree / "deeper", sub / "deeper");
  EXPECT_TRUE(WaitForResults(TPaths{(sub / "away" / "far" / "moved.txt").string()}))
      << Results().size() << " listed";
}

// A folder renamed or moved: every row below it shows its new path, and
// what matched because of its folders' names comes or goes. Folders are
// listed too, so their rows below follow as well.
TEST_F(LiveFollowTest, RowsBelowARenamedOrMovedFolderShowItsNewPathAndAreEvaluatedAgain) {
  const fs::path tree = fs::path(fFolder.Path()) / "tree";
  for (const char* file : {"a.txt", "keep/b.txt", "keep/deep/c.txt", "other/d.txt",
                           "other/inner/e.txt", "other/inner/further/f.txt"})
    MakeLiveFile(tree / file);
  std::shared_ptr<TVirtualMftRoot> root = WalkedRoot(tree);
  Run(TMftSearchOptions::ForPaths(
      Query("path:keep"), {tree.string()},
      TSearchFlags{TSearchFlag::Includefiles, TSearchFlag::IncludeFolders}));
  ASSERT_EQ(Results(), BelowFolderNamed(tree, "keep", true));
  ASSERT_EQ(Results().size(), 3u) << "keep/b.txt, keep/deep, keep/deep/c.txt";

  struct TStep {
    const char* From;
    const char* To;
    const char* What;
  };
  for (const TStep& step : {
           TStep{"keep", "archive", "renamed: everything below goes"},
           TStep{"other", "keeper", "renamed: everything below comes, with its new path"},
           TStep{"keeper/inner", "archive/inner", "moved out: goes"},
           TStep{"archive/deep", "keeper/deep", "moved in: comes"},
           TStep{"keeper", "keepsake", "renamed, still matching: the rows show the new path"},
           TStep{"keepsake/deep", "keepsake/d2", "a folder below the match renamed"},
       }) {
    fs::rename(tree / step.From, tree / step.To);
    Change(*root, TDirectoryChangeAction::dcFolderRename, tree / step.To, tree / step.From);
    const TPaths expected = BelowFolderNamed(tree, "keep", true);
    EXPECT_TRUE(WaitForResults(expected))
        << step.What << ": " << Results().size() << " listed of " << expected.size();
  }
  EXPECT_EQ(Results().count((tree / "keepsake" / "d2" / "c.txt").string()), 1u);
  EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssFinished) << "no new run";
}

// A file whose size or date changes is evaluated again: it joins the list
// when it now matches, leaves it when it no longer does, and its row shows
// the new value.
TEST_F(LiveFollowTest, AFileChangedInPlaceIsEvaluatedAgainAndShowsItsNewSize) {
  const fs::path tree = MakeTree("tree");
  std::shared_ptr<TVirtualMftRoot> root = WalkedRoot(tree);
  Run(Options(Query("*.txt size:>10"), tree.string()));
  ASSERT_TRUE(Results().empty());
  const fs::path file = tree / "a.txt";
  auto write = [&](size_t pBytes) {
    std::ofstream(file, std::ios::trunc) << std::string(pBytes, 'x');
    Change(*root, TDirectoryChangeAction::dcFileChange, file);
  };
  write(100);
  EXPECT_TRUE(WaitFor([&] { return ListedSize(file) == 100; })) << "grown past the bound";
  write(150);
  EXPECT_TRUE(WaitFor([&] { return ListedSize(file) == 150; })) << "grown again";
  EXPECT_EQ(Results(), TPaths{file.string()}) << "one row";
  write(1);
  EXPECT_TRUE(WaitForResults({})) << "back under the bound";

  // A date condition, the same way.
  fSearch->GetMainResultList()->Clear();
  Run(Options(Query("*.txt modified:<2000-01-01"), tree.string()));
  ASSERT_TRUE(Results().empty());
  const fs::path old = tree / "sub" / "d.txt";
  const struct timespec times[2] = {{631152000, 0}, {631152000, 0}}; // 1990-01-01
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
  Change(*root, TDirectoryChangeAction::dcFileChange, old);
  EXPECT_TRUE(WaitForResults(TPaths{old.string()})) << "dated back";
  std::ofstream(old, std::ios::app) << "now";
  Change(*root, TDirectoryChangeAction::dcFileChange, old);
  EXPECT_TRUE(WaitForResults({})) << "written today";
}

/// A walked root whose file table runs a step once when the files of chosen
/// folders are asked for: the walk of selected folders asks so right after
/// its snapshot of their folder tree, so the step falls between the walk's
/// two snapshots.
class THookedRoot : public TVirtualMftRoot {
public:
  using TVirtualMftRoot::TVirtualMftRoot;
  void SetStep(std::function<void()> pStep) {
    std::lock_guard lock(fLock);
    fStep = std::move(pStep);
  }
  bool StepRan() {
    std::lock_guard lock(fLock);
    return fRan;
  }
  void RunStep() {
    std::function<void()> step;
    {
      std::lock_guard lock(fLock);
      step = std::exchange(fStep, nullptr);
      fRan = fRan || step;
    }
    if (step)
      step();
  }

protected:
  void PrepareTables(std::shared_ptr<IFolderDictionary>& pFolders,
                     std::shared_ptr<IFileDictionary>& pFiles,
                     std::shared_ptr<ISubFolderDictionary>& pSubFolders) override;

private:
  std::mutex fLock;
  std::function<void()> fStep; // Guarded by fLock.
  bool fRan = false;           // Guarded by fLock.
};

/// The file table of a THookedRoot: the real table, with the step first in
/// CollectFolderLists.
class THookedFiles : public TInterfacedObject, public IFileDictionary {
public:
  THookedFiles(std::shared_ptr<IFileDictionary> pTable, THookedRoot& pRoot)
      : fTable(std::move(pTable)), fRoot(pRoot) {}
  void AddItem(const TMftItemData& pItem) override { fTable->AddItem(pItem); }
  bool RemoveItem(int64_t pParent, std::string_view pName, TMftItemData& pItem) override {
    return fTable->RemoveItem(pParent, pName, pItem);
  }
  bool MoveItem(int64_t pOldParent, int64_t pNewParent, std::string_view pOldName,
                std::string_view pNewName) override {
    return fTable->MoveItem(pOldParent, pNewParent, pOldName, pNewName);
  }
  bool RenameItem(int64_t pParent, std::string_view pOldName, std::string_view pNewName) override {
    return fTable->RenameItem(pParent, pOldName, pNewName);
  }
  bool ReplaceItem(const TMftItemData& pItem, bool pKeepRecordNumber) override {
    return fTable->ReplaceItem(pItem, pKeepRecordNumber);
  }
  bool UpdateFromEnumerator(IHierarchicalEnumerator& pEnumerator, int64_t pParent) override {
    return fTable->UpdateFromEnumerator(pEnumerator, pParent);
  }
  bool SetAttributes(int64_t pParent, int64_t pRecordNumber, std::string_view pName,
                     TAttributes pAttributes) override {
    return fTable->SetAttributes(pParent, pRecordNumber, pName, pAttributes);
  }
  TEntrySnapshotPtr GetFolderFiles(int64_t pParent) override {
    return fTable->GetFolderFiles(pParent);
  }
  uint64_t FileCount() const override { return fTable->FileCount(); }
  TEntrySnapshotPtr
  CollectLists(const std::shared_ptr<IMftItemDataObserver>& pObserver,
               const std::shared_ptr<ICancellationIndicator>& pCancellation) override {
    return fTable->CollectLists(pObserver, pCancellation);
  }
  TEntrySnapshotPtr
  CollectFolderLists(std::span<const int64_t> pFolders,
                     const std::shared_ptr<ICancellationIndicator>& pCancellation) override {
    fRoot.RunStep();
    return fTable->CollectFolderLists(pFolders, pCancellation);
  }
  std::shared_ptr<IEnumerator<TPair<int64_t, std::vector<TMftItemData>>>>
  GetSafeEnumerator() override {
    return fTable->GetSafeEnumerator();
  }
  std::shared_ptr<IMftItemDataObservable> GetItemDataObservable() override {
    return fTable->GetItemDataObservable();
  }
  uint64_t GetSequence() const override { return fTable->GetSequence(); }
  size_t GetFolderCount() const override { return fTable->GetFolderCount(); }
  size_t GetMemoryUsage() const override { return fTable->GetMemoryUsage(); }
  void Dispose() override { fTable->Dispose(); }

private:
  const std::shared_ptr<IFileDictionary> fTable;
  THookedRoot& fRoot; // the root owns the table
};

void THookedRoot::PrepareTables(std::shared_ptr<IFolderDictionary>& pFolders,
                                std::shared_ptr<IFileDictionary>& pFiles,
                                std::shared_ptr<ISubFolderDictionary>& pSubFolders) {
  TVirtualMftRoot::PrepareTables(pFolders, pFiles, pSubFolders);
  pFiles = std::make_shared<THookedFiles>(pFiles, *this);
}

// The walk of a selected folder takes its folder tree, then the files of
// the folders found. A folder made with a file in it between the two is in
// neither snapshot; the file still reaches the list.
TEST_F(LiveFollowTest, AFolderMadeBetweenTheTwoSnapshotsOfASelectedFoldersWalkIsListed) {
  const fs::path tree = MakeTree("tree");
  const fs::path sub = tree / "sub";
  auto root = std::make_shared<THookedRoot>(tree.string(), TNotifyEvent{}, false);
  fRegistry->AddRoot(root);
  root->Scan();
  ASSERT_EQ(root->GetLastFillError(), "");
  root->SetStep([&] {
    MakeLiveFile(sub / "made" / "found.txt");
    Change(*root, TDirectoryChangeAction::dcFolderCreate, sub / "made");
  });
  Run(Options(Query("*.txt"), sub.string()));
  ASSERT_TRUE(root->StepRan()) << "the selected folder was walked";
  const TPaths expected = LiveFilesEndingIn(sub, ".txt");
  ASSERT_EQ(expected.count((sub / "made" / "found.txt").string()), 1u);
  EXPECT_TRUE(WaitForResults(expected)) << Results().size() << " listed";
}

TEST_F(LiveFollowTest, AVolumeIndexsTableChangesAfterTheRunReachTheList) {
  const std::string image = root_test::UnpackTestImage("small-1k", fFolder.Path());
  ASSERT_FALSE(image.empty());
  auto root =
      std::dynamic_pointer_cast<IMftRoot>(fRegistry->CreateRootIfNotExists("vdisk:" + image, true));
  ASSERT_TRUE(root);
  ASSERT_FALSE(std::dynamic_pointer_cast<IVirtualMftRoot>(root)) << "an index read from $MFT";
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(cLiveWaitMs));
  ASSERT_EQ(root->GetLastFillError(), "");
  const std::string rootPath = root->GetPath();
  // What the index holds, as the tables list it (not through the search).
  auto expected = [&] {
    TPaths paths;
    for (const auto& [relative, entry] : root_test::ListIndex(*root))
      if (!entry.Folder && relative.ends_with(".txt"))
        paths.insert(rootPath + relative);
    return paths;
  };
  Run(Options(Query("*.txt"), rootPath));
  ASSERT_EQ(Results(), expected());
  ASSERT_GT(Results().size(), 3u);

  // Two listed entries to change, both in the root folder when there are.
  std::vector<std::pair<int64_t, std::string>> listed;
  for (const auto& [relative, entry] : root_test::ListIndex(*root))
    if (!entry.Folder && relative.ends_with(".txt") && listed.size() < 2)
      listed.emplace_back(entry.Parent, relative.substr(relative.rfind('/') + 1));
  ASSERT_EQ(listed.size(), 2u);

  auto entry = [](int64_t pRecord, const std::string& pName) {
    TMftItemData item;
    item.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber = pRecord;
    item.MftHardlinkData.MftCommonHardlinkData.Attributes = 0x20;
    item.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = kRootFolderRecordNumber;
    item.MftHardlinkData.MftUniqueHardlinkData.Name = pName;
    item.MftFileSizeData.Size = 1;
    item.NumberOfHardlinks = 1;
    return item;
  };
  root->AddItem(entry(0x90000001LL, "added.log"));
  root->AddItem(entry(0x90000002LL, "added.txt"));
  ASSERT_TRUE(WaitFor([&] { return Results().count(rootPath + "added.txt") > 0; }));
  EXPECT_EQ(Results(), expected());

  std::shared_ptr<IFileDictionary> files = root->GetFiles();
  TMftItemData removed;
  ASSERT_TRUE(files->RemoveItem(listed[0].first, listed[0].second, removed));
  ASSERT_TRUE(files->RenameItem(listed[1].first, listed[1].second, "renamed.bin"));
  ASSERT_TRUE(files->RenameItem(kRootFolderRecordNumber, "added.log", "now.txt"));
  ASSERT_TRUE(files->MoveItem(kRootFolderRecordNumber, listed[0].first, "added.txt", "moved.txt"));
  const TPaths now = expected();
  ASSERT_EQ(now.count(rootPath + "now.txt"), 1u);
  EXPECT_TRUE(WaitForResults(now)) << Results().size() << " listed of " << now.size();

  // A folder that holds listed entries renamed in the folder table: their
  // rows show the new path.
  int64_t renamed = -1;
  for (const auto& [relative, entry] : root_test::ListIndex(*root))
    if (entry.Folder && renamed < 0)
      for (const std::string& path : now)
        if (path.starts_with(rootPath + relative + "/"))
          renamed = entry.Record;
  ASSERT_GE(renamed, 0) << "a folder with a listed entry below it";
  TMftHardlinkData folder;
  ASSERT_TRUE(root->GetFolders()->TryGetValue(renamed, folder));
  TMftItemData item;
  item.MftHardlinkData = folder;
  item.MftHardlinkData.MftUniqueHardlinkData.Name += " renamed";
  root->AddItem(item);
  const TPaths afterRename = expected();
  ASSERT_NE(afterRename, now);
  EXPECT_TRUE(WaitForResults(afterRename))
      << Results().size() << " listed of " << afterRename.size();
}

// Lost notifications make the root read its tree again into new tables; the
// finished search then runs again instead of following tables that no
// longer change.
TEST_F(LiveFollowTest, ARefillOfAFollowedRootRunsTheSearchAgain) {
  const fs::path tree = MakeTree("tree");
  std::shared_ptr<TVirtualMftRoot> root = WalkedRoot(tree);
  Run(Options(Query("*.txt"), tree.string()));
  const uint64_t starts = fSearch->GetStartCount();
  MakeLiveFile(tree / "unseen.txt"); // the monitor missed it
  root->Rescan();
  EXPECT_TRUE(WaitFor([&] {
    return fSearch->GetStartCount() > starts && fSearch->IsSettled() &&
           Results().count((tree / "unseen.txt").string()) > 0;
  }));
  EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssFinished);
  // The new run follows the new tables.
  fSearch->GetMainResultList()->Clear();
  MakeLiveFile(tree / "later.txt");
  Change(*root, TDirectoryChangeAction::dcFileCreate, tree / "later.txt");
  EXPECT_TRUE(WaitFor([&] { return Results() == TPaths{(tree / "later.txt").string()}; }));
}

/// Where a refill of a TMeetingRoot and a search's work item of it are held
/// while the other goes on.
enum class TMeetingPoint {
  /// The work item, in its read of the file table: it reads after the refill.
  SearchReads,
  /// The work item, after its read of the tables while no fill ran, before
  /// it follows them (its question which entries have a path).
  SearchFollows,
  /// The refill, before it puts its new tables in place (the root fills).
  FillPublishes,
  /// The refill, at the first file it adds to its new tables.
  FillAdds,
};

/// A walked root without a work-done event (as a remote location's root),
/// whose refill and whose search's work item meet where a test says: the
/// armed point holds the first thread other than the test's that reaches it
/// until Open. A search's read of the tables is seen (WaitRead) without
/// holding it.
class TMeetingRoot : public TVirtualMftRoot {
public:
  explicit TMeetingRoot(const std::string& pPath) : TVirtualMftRoot(pPath, TNotifyEvent{}, false) {}

  void Arm(TMeetingPoint pPoint) {
    std::lock_guard lock(fLock);
    fArmed = pPoint;
    fTestThread = std::this_thread::get_id();
  }
  /// Blocking: true when the armed point was reached within 60 s.
  bool WaitReached() {
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, std::chrono::milliseconds(cLiveWaitMs),
                             [this] { return fReached; });
  }
  /// Blocking: true when a thread other than the test's (and the one held)
  /// read the folder table within 60 s.
  bool WaitRead() {
    std::unique_lock lock(fLock);
    fWatchReads = true;
    return fChanged.wait_for(lock, std::chrono::milliseconds(cLiveWaitMs),
                             [this] { return fRead; });
  }
  void Open() {
    std::lock_guard lock(fLock);
    fOpen = true;
    fChanged.notify_all();
  }

  std::shared_ptr<IFileDictionary> GetFiles() override {
    Meet(TMeetingPoint::SearchReads);
    return TVirtualMftRoot::GetFiles();
  }
  std::shared_ptr<IFolderDictionary> GetFolders() override {
    {
      std::lock_guard lock(fLock);
      if (fWatchReads && std::this_thread::get_id() != fTestThread &&
          std::this_thread::get_id() != fHeldThread) {
        fRead = true;
        fChanged.notify_all();
      }
    }
    return TVirtualMftRoot::GetFolders();
  }
  std::shared_ptr<const TIndexReachability> GetReachability() override {
    Meet(TMeetingPoint::SearchFollows);
    return TVirtualMftRoot::GetReachability();
  }

protected:
  void PrepareTables(std::shared_ptr<IFolderDictionary>& pFolders,
                     std::shared_ptr<IFileDictionary>& pFiles,
                     std::shared_ptr<ISubFolderDictionary>& pSubFolders) override {
    Meet(TMeetingPoint::FillPublishes);
    TVirtualMftRoot::PrepareTables(pFolders, pFiles, pSubFolders);
    bool adds = false;
    {
      std::lock_guard lock(fLock);
      adds = fArmed == TMeetingPoint::FillAdds;
    }
    if (adds)
      pFiles->GetItemDataObservable()->Subscribe(std::make_shared<TFirstAddition>(*this));
  }

private:
  /// Meets the fill at its first file (the root outlives its tables' fill).
  class TFirstAddition : public IMftItemDataObserver {
  public:
    explicit TFirstAddition(TMeetingRoot& pRoot) : fRoot(pRoot) {}
    void UpdateElement(const TMftItemData&, TElementOperation) override {
      fRoot.Meet(TMeetingPoint::FillAdds);
    }

  private:
    TMeetingRoot& fRoot;
  };

  void Meet(TMeetingPoint pPoint) {
    std::unique_lock lock(fLock);
    if (fArmed != pPoint || fReached || std::this_thread::get_id() == fTestThread)
      return;
    fReached = true;
    fHeldThread = std::this_thread::get_id();
    fChanged.notify_all();
    fChanged.wait_for(lock, std::chrono::milliseconds(cLiveWaitMs), [this] { return fOpen; });
  }

  std::mutex fLock;
  std::condition_variable fChanged;         // Waited on with fLock.
  std::optional<TMeetingPoint> fArmed;      // Guarded by fLock.
  std::thread::id fTestThread, fHeldThread; // Guarded by fLock.
  bool fReached = false, fOpen = false;     // Guarded by fLock.
  bool fWatchReads = false, fRead = false;  // Guarded by fLock.
};

// "Rescan" of a location whose root tells no search of its refill (a remote
// bucket) while a search of it runs: wherever the refill and the run's read
// of the tables meet, the search ends with what the refill read, and runs a
// second time only when its run had read tables the refill replaced.
TEST_F(LiveFollowTest, ARunThatMeetsARefillListsWhatTheRefillRead) {
  struct TCase {
    const char* Name;
    TMeetingPoint Point;
    uint64_t Reruns;
  };
  const TCase cases[] = {
      {"read after the refill ended", TMeetingPoint::SearchReads, 0},
      {"read the old tables, followed them after the refill ended", TMeetingPoint::SearchFollows,
       1},
      {"read the old tables while the refill held its new ones", TMeetingPoint::FillPublishes, 1},
      {"read the new tables while the refill filled them", TMeetingPoint::FillAdds, 0},
  };
  // As the window does: the rows of a run go when a start discards it.
  const std::shared_ptr<TResultList> list = fSearch->GetMainResultList();
  const auto clearing = fSearch->GetOnStateChanged().Add([list](TObject*, TSearchState pState) {
    if (pState == TSearchState::ssDiscarded)
      list->Clear();
  });
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path tree = MakeTree(std::string("tree-") + std::to_string(&c - cases));
    auto root = std::make_shared<TMeetingRoot>(tree.string());
    fRegistry->AddRoot(root);
    root->Scan();
    ASSERT_EQ(root->GetLastFillError(), "");
    Run(Options(Query("*.txt"), tree.string()));
    ASSERT_EQ(Results(), LiveFilesEndingIn(tree, ".txt"));
    MakeLiveFile(tree / "rescanned.txt"); // only a fill reads it

    root->Arm(c.Point);
    uint64_t starts = 0;
    const bool searchHeld =
        c.Point == TMeetingPoint::SearchReads || c.Point == TMeetingPoint::SearchFollows;
    if (searchHeld) {
      fSearch->Start(Options(Query("*.txt"), tree.string()));
      starts = fSearch->GetStartCount();
      EXPECT_TRUE(root->WaitReached());
      root->Refresh(false); // the whole refill while the work item is held
      root->Open();
    } else {
      std::thread refill([&] { root->Refresh(false); });
      EXPECT_TRUE(root->WaitReached());
      fSearch->Start(Options(Query("*.txt"), tree.string()));
      starts = fSearch->GetStartCount();
      EXPECT_TRUE(root->WaitRead());
      root->Open();
      refill.join();
    }
    ASSERT_EQ(root->GetLastFillError(), "");
    ASSERT_TRUE(fSearch->WaitUntilSettled(cLiveWaitMs));
    EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssFinished);
    EXPECT_EQ(Results(), LiveFilesEndingIn(tree, ".txt"));
    EXPECT_EQ(fSearch->GetStartCount() - starts, c.Reruns);

    fSearch->Discard();
    ASSERT_TRUE(fSearch->WaitUntilSettled(cLiveWaitMs));
    fRegistry->Remove(root);
    root->Dispose();
  }
  fSearch->GetOnStateChanged().Remove(clearing);
}

// A run that is replaced while its follow-up batch evaluates adds nothing of
// that batch: the next run lists the new file once, from its own walk.
TEST_F(LiveFollowTest, ABatchOfAReplacedRunDoesNotReachTheNextRunsList) {
  const fs::path tree = MakeTree("tree");
  std::shared_ptr<TVirtualMftRoot> root = WalkedRoot(tree);
  // Names ending in ".txt" match; the first evaluation of a name holding
  // "held" waits until the gate opens.
  auto held = search_test::TGateExpression::Create(
      false, [](std::string_view pName) { return pName.find("held") != std::string_view::npos; },
      [](std::string_view pName) { return pName.ends_with(".txt"); });
  Run(Options(held, tree.string()));
  ASSERT_EQ(Results(), LiveFilesEndingIn(tree, ".txt"));
  const std::shared_ptr<ICancellationToken> first = fSearch->GetCancellationToken();

  MakeLiveFile(tree / "held.txt");
  Change(*root, TDirectoryChangeAction::dcFileCreate, tree / "held.txt");
  ASSERT_TRUE(held->WaitReached()) << "the follow-up batch evaluates";
  // The next start ends the first run, then waits for its worker.
  std::thread next([&] {
    fSearch->GetMainResultList()->Clear(); // as the window does for a new run
    fSearch->Start(Options(Query("*.txt"), tree.string()));
  });
  EXPECT_TRUE(WaitFor([&] { return first->IsCancellationRequested(); }));
  held->Open();
  next.join();
  ASSERT_TRUE(fSearch->WaitUntilSettled(cLiveWaitMs));
  EXPECT_EQ(Results(), LiveFilesEndingIn(tree, ".txt"));

  // A change still queued when the run is replaced: the new run's walk lists
  // it, the old run's follower never does. A later change, listed by the
  // new run's follower, comes after anything the old one could have sent.
  // The run ends before its list is cleared, as in the window (a search
  // discarded, then its rows cleared): a batch it sent before it ended is
  // cleared with the rest, however slowly this machine runs.
  MakeLiveFile(tree / "queued.txt");
  Change(*root, TDirectoryChangeAction::dcFileCreate, tree / "queued.txt");
  fSearch->Discard();
  fSearch->GetMainResultList()->Clear();
  Run(Options(Query("*.txt"), tree.string()));
  MakeLiveFile(tree / "marker.txt");
  Change(*root, TDirectoryChangeAction::dcFileCreate, tree / "marker.txt");
  ASSERT_TRUE(WaitFor([&] { return Results().count((tree / "marker.txt").string()) > 0; }));
  EXPECT_EQ(Results(), LiveFilesEndingIn(tree, ".txt"));
}

} // namespace live_follow
} // namespace
} // namespace norvane
