// The index search over real roots of the process's registry: enumeration
// roots over temporary trees (one held in the middle of its fill) and the
// index root of a small NTFS image. The state a start ends in, the wait for a
// fill and the restart after it (on the search's owner thread, never on the
// notifying one), starts racing with fill notifications, progress, a
// cancelled run, a run started while the last one still walks, the registry
// the search keeps, root management, the registration, and full searches
// checked against the image's description.
#include "search/MftSearch.h"

#include "concurrency/ThreadingThread.h"
#include "model/roots/RootRegistry.h"
#include "model/search/Search.h"
#include "ntfs/CustomRoots.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "platform/Exceptions.h"
#include "search/Expressions.h"
#include "search/QueryParser.h"
#include "search/SearchOptions.h"
#include "search/SearchServices.h"
#include "settings/PatternLists.h"
#include "tests/ntfs/RootTestSupport.h"
#include "tests/search/GateExpression.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/TestPaths.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using root_test::TLogCapture;
using root_test::TTempFolder;

constexpr uint64_t cWaitMs = 60000;

void RegisterSearchServicesOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    root_test::RegisterServices();
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    RegisterNtfsServices(container);
    RegisterSearchServices(container);
    container.Build();
  });
}

void MakeFile(const fs::path& pPath) {
  fs::create_directories(pPath.parent_path());
  std::ofstream(pPath) << "x";
}

/// The files of a tree below pBase whose names end in pSuffix, as the file
/// system lists them (the independent answer).
std::multiset<std::string> FilesEndingIn(const fs::path& pBase, const std::string& pSuffix) {
  std::multiset<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(pBase))
    if (entry.is_regular_file() && entry.path().filename().string().ends_with(pSuffix))
      files.insert(entry.path().string());
  return files;
}

std::shared_ptr<IExpression> Parse(const std::string& pQuery) {
  if (pQuery.empty())
    return std::make_shared<TExpressionAnd>();
  TDSMExpressionParser parser(TGrammarSettings::Default());
  TQueryParseResult result = parser.TryParse(pQuery);
  EXPECT_FALSE(result.Failed) << pQuery;
  return result.Expression;
}

const TSearchFlags cFiles{TSearchFlag::Includefiles};

std::shared_ptr<IMftSearchOptions> Options(const std::string& pQuery,
                                           const std::vector<std::string>& pPaths,
                                           TSearchFlags pFlags = cFiles) {
  return TMftSearchOptions::ForPaths(Parse(pQuery), pPaths, pFlags);
}

/// Records the thread of every notification it hears (the filling thread).
class TThreadGate : public root_test::TGateObserver {
public:
  void UpdateElement(const TMftItemData& pItem, TElementOperation pOperation) override {
    {
      std::lock_guard lock(fIdLock);
      fThread = std::this_thread::get_id();
    }
    TGateObserver::UpdateElement(pItem, pOperation);
  }

private:
  std::mutex fIdLock;
  std::thread::id fThread; // Guarded by fIdLock.
};

using TGatedRoot = root_test::TBasicGatedRoot<TThreadGate>;

/// Hears which thread reports a root's tvoFinished.
class TFinishedThread : public IRootObserver {
public:
  void UpdateElement(const std::shared_ptr<IHierarchicalRoot>&,
                     TElementOperation pOperation) override {
    if (pOperation != TElementOperation::tvoFinished)
      return;
    std::lock_guard lock(fLock);
    fThreads.push_back(std::this_thread::get_id());
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard lock(fLock);
    return fThreads;
  }

private:
  std::mutex fLock;
  std::vector<std::thread::id> fThreads; // Guarded by fLock.
};

struct TStateChange {
  TSearchState State;
  std::thread::id Thread;
  bool OnWorker; // a worker of some pool
};

class MftSearchTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterSearchServicesOnce();
    ASSERT_FALSE(fFolder.Path().empty());
    fLog = TLogCapture::Install();
    fRegistry = TMftRoots::Instance();
    fSearch = TMftSearch::Create();
    fContainer = TMftSearchContainer::Create(fSearch);
    fChangesToken = fSearch->GetOnStateChanged().Add([this](TObject*, TSearchState pState) {
      std::lock_guard lock(fChangesLock);
      fChanges.push_back({pState, std::this_thread::get_id(), TVellThread::Current() != nullptr});
    });
  }

  void TearDown() override {
    fSearch->Discard();
    EXPECT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
    fSearch->GetOnStateChanged().Remove(fChangesToken);
    fContainer->Dispose();
    fContainer.reset();
    fSearch.reset();
    fRegistry.reset();
    // As at program end: the registry goes while roots may still fill.
    TMftRoots::FreeInstance();
    fLog->Uninstall();
  }

  /// A tree with files in two levels; its path.
  fs::path MakeTree(const std::string& pName) {
    fs::path tree = fs::path(fFolder.Path()) / pName;
    MakeFile(tree / "a.txt");
    MakeFile(tree / "b.log");
    MakeFile(tree / "sub" / "c.txt");
    MakeFile(tree / "sub" / "deeper" / "d.txt");
    MakeFile(tree / "other" / "e.txt");
    return tree;
  }

  /// A registered enumeration root over pPath, filled when pFill is set.
  std::shared_ptr<TVirtualMftRoot> AddRoot(const fs::path& pPath, bool pFill) {
    auto root = std::make_shared<TVirtualMftRoot>(pPath.string(), TNotifyEvent{}, false);
    fRegistry->AddRoot(root);
    if (pFill) {
      root->Scan();
      EXPECT_EQ(root->GetLastFillError(), "");
    }
    return root;
  }

  /// 6000 files in 30 folders below pTree, enough that a walk is cut into
  /// several chunks; the paths of those whose names begin with "keep".
  std::multiset<std::string> MakeManyFiles(const fs::path& pTree) {
    std::multiset<std::string> kept;
    for (int i = 0; i < 6000; ++i) {
      const fs::path file = pTree / ("d" + std::to_string(i % 30)) /
                            ((i % 3 == 0 ? "keep" : "other") + std::to_string(i) + ".txt");
      MakeFile(file);
      if (i % 3 == 0)
        kept.insert(file.string());
    }
    return kept;
  }

  /// The full paths of the main result list.
  std::multiset<std::string> Results() {
    std::multiset<std::string> paths;
    for (const auto& item : fSearch->GetMainResultList()->ToArray())
      if (item)
        paths.insert(item->GetFullPath());
    return paths;
  }

  std::vector<TStateChange> Changes() {
    std::lock_guard lock(fChangesLock);
    return fChanges;
  }
  void ClearChanges() {
    std::lock_guard lock(fChangesLock);
    fChanges.clear();
  }
  bool EverReached(TSearchState pState) {
    for (const TStateChange& change : Changes())
      if (change.State == pState)
        return true;
    return false;
  }

  /// Waits until the search heard the end of pRoot's fill (WaitForScan returns
  /// when the fill bit clears, before the observers are told) and the start
  /// it asks for has run (at most 60 s).
  bool WaitUntilFillHeard(const std::string& pRootPath) {
    for (int i = 0; i < 6000 && fLog->LinesStartingWith("Indexing finished: " + pRootPath).empty();
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !fLog->LinesStartingWith("Indexing finished: " + pRootPath).empty() &&
           fSearch->WaitUntilSettled(cWaitMs);
  }

  /// Waits until more than pCount starts ran (at most 60 s).
  bool WaitForStarts(uint64_t pCount) {
    for (int i = 0; i < 6000 && fSearch->GetStartCount() <= pCount; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fSearch->GetStartCount() > pCount;
  }

  TTempFolder fFolder{"norvane-mftsearch"};
  std::shared_ptr<TLogCapture> fLog;
  std::shared_ptr<TMftRoots> fRegistry;
  std::shared_ptr<TMftSearch> fSearch;
  std::shared_ptr<TMftSearchContainer> fContainer;
  std::mutex fChangesLock;
  std::vector<TStateChange> fChanges; // Guarded by fChangesLock.
  TSearchStateChangedEvent::TToken fChangesToken = 0;
};

// --- The state a start ends in ----------------------------------------------------------

TEST_F(MftSearchTest, StartWithoutUsableRootPathOrTextIsDiscarded) {
  const fs::path tree = MakeTree("tree");
  AddRoot(tree, true);
  struct TCase {
    const char* Name;
    std::string Query;
    std::vector<std::string> Paths;
  };
  const std::vector<TCase> cases = {
      {"empty path list", "*.txt", {}},
      {"paths without a registered root",
       "*.txt",
       {(fs::path(fFolder.Path()) / "elsewhere").string(), "/nonexistent/norvane"}},
      {"empty text while no root fills", "", {tree.string()}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    fSearch->Start(Options(test.Query, test.Paths));
    EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssDiscarded);
    ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
    EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssDiscarded);
    EXPECT_TRUE(fLog->LinesStartingWith("<SEARCH START").empty());
    EXPECT_TRUE(Results().empty());
  }
}

TEST_F(MftSearchTest, EmptyTextWaitsForTheFillThenRestartsAndIsDiscarded) {
  const fs::path tree = MakeTree("tree");
  std::shared_ptr<TVirtualMftRoot> root = AddRoot(tree, false); // not filled: an active scan
  fSearch->Start(Options("", {tree.string()}));
  EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssInitializing);
  EXPECT_FALSE(fSearch->IsSettled());
  const uint64_t starts = fSearch->GetStartCount();

  root->Scan(); // the search hears its tvoFinished and starts again
  ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
  EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssDiscarded);
  EXPECT_EQ(fSearch->GetStartCount(), starts + 1);
  EXPECT_EQ(fLog->LinesStartingWith("Indexing finished: " + root->GetPath()).size(), 1u);
}

// A folder inside an NTFS volume's index and a folder whose root fills: the
// search waits (WaitForMft), and the fill's end restarts it on the owner
// thread, which then finds the files of both.
TEST_F(MftSearchTest, FolderBelowVolumeRootWaitsForFillAndRestartsOnOwnerThread) {
  const std::string image = root_test::UnpackTestImage("small-1k", fFolder.Path());
  ASSERT_FALSE(image.empty());
  std::shared_ptr<IHierarchicalRoot> volume =
      fRegistry->CreateRootIfNotExists("vdisk:" + image, true);
  auto mftVolume = std::dynamic_pointer_cast<IMftRoot>(volume);
  ASSERT_TRUE(mftVolume);
  ASSERT_FALSE(std::dynamic_pointer_cast<IVirtualMftRoot>(volume));
  mftVolume->Scan();
  ASSERT_TRUE(mftVolume->WaitForScan(cWaitMs));
  ASSERT_EQ(mftVolume->GetLastFillError(), "");
  ASSERT_TRUE(WaitUntilFillHeard(mftVolume->GetPath()));

  const fs::path filling = MakeTree("filling");
  auto gated = std::make_shared<TGatedRoot>(filling.string(), TNotifyEvent{}, true);
  auto finished = std::make_shared<TFinishedThread>();
  gated->Subscribe(std::static_pointer_cast<IRootObserver>(finished));
  fRegistry->AddRoot(gated);
  gated->Scan();
  ASSERT_TRUE(gated->fGate->WaitReached());

  const std::string folder = volume->GetPath() + "Program Files";
  std::shared_ptr<IMftSearchOptions> options = Options("*.txt", {folder, filling.string()});
  fSearch->Start(options);
  EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssInitializing);
  EXPECT_TRUE(options->GetFlags().Contains(TSearchFlag::WaitForMft));
  EXPECT_FALSE(fSearch->IsSettled());
  ClearChanges();

  gated->fGate->Open();
  ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
  EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssFinished);
  std::multiset<std::string> expected = FilesEndingIn(filling, ".txt");
  ASSERT_EQ(expected.size(), 4u);
  expected.insert(
      {folder + "/A long file name.txt", folder + "/explicit name.txt", folder + "/readme.txt"});
  EXPECT_EQ(Results(), expected);

  const std::vector<std::thread::id> notifiers = finished->Threads();
  ASSERT_EQ(notifiers.size(), 1u);
  const std::vector<TStateChange> changes = Changes();
  ASSERT_FALSE(changes.empty());
  for (const TStateChange& change : changes)
    EXPECT_NE(change.Thread, notifiers.front()) << EnumIdentifier(change.State);
}

// The fill of a root that no selected path uses does not hold a search of a
// folder inside a volume: it runs and finishes while that fill still waits.
TEST_F(MftSearchTest, AnUnrelatedRootsFillDoesNotHoldTheSearch) {
  const std::string image = root_test::UnpackTestImage("small-1k", fFolder.Path());
  ASSERT_FALSE(image.empty());
  auto volume =
      std::dynamic_pointer_cast<IMftRoot>(fRegistry->CreateRootIfNotExists("vdisk:" + image, true));
  ASSERT_TRUE(volume);
  volume->Scan();
  ASSERT_TRUE(volume->WaitForScan(cWaitMs));
  ASSERT_TRUE(WaitUntilFillHeard(volume->GetPath()));
  // A walked root beside the volume, held in its fill.
  auto gated = std::make_shared<TGatedRoot>(MakeTree("elsewhere").string(), TNotifyEvent{}, true);
  fRegistry->AddRoot(gated);
  gated->Scan();
  ASSERT_TRUE(gated->fGate->WaitReached());

  const std::string folder = volume->GetPath() + "Program Files";
  std::shared_ptr<IMftSearchOptions> options = Options("*.txt", {folder});
  fSearch->Start(options);
  // Not held back for the other fill (a search of three files may already
  // have finished by now).
  const TSearchState started = fSearch->GetSearchState();
  EXPECT_TRUE(started == TSearchState::ssSearching || started == TSearchState::ssFinished)
      << EnumIdentifier(started);
  EXPECT_TRUE(options->GetFlags().Contains(TSearchFlag::WaitForMft)) << "below a volume root";
  ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
  EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssFinished);
  EXPECT_TRUE(root_test::HasState(*gated, mft_state::Filling)) << "the other fill still waits";
  EXPECT_EQ(Results(),
            (std::multiset<std::string>{folder + "/A long file name.txt",
                                        folder + "/explicit name.txt", folder + "/readme.txt"}));
  gated->fGate->Open();
  ASSERT_TRUE(gated->WaitForScan(cWaitMs));
}

TEST_F(MftSearchTest, TvoFinishedHandlerNeverStartsOnTheNotifyingThread) {
  const fs::path tree = MakeTree("tree");
  std::shared_ptr<TVirtualMftRoot> root = AddRoot(tree, false);
  fSearch->Start(Options("", {tree.string()}));
  ASSERT_EQ(fSearch->GetSearchState(), TSearchState::ssInitializing);
  ClearChanges();
  const uint64_t starts = fSearch->GetStartCount();

  fSearch->UpdateElement(root, TElementOperation::tvoFinished);
  for (const TStateChange& change : Changes())
    EXPECT_NE(change.Thread, std::this_thread::get_id());

  ASSERT_TRUE(WaitForStarts(starts));
  ASSERT_TRUE(fSearch->WaitForState(TSearchState::ssInitializing, cWaitMs));
  const std::vector<TStateChange> changes = Changes();
  ASSERT_GE(changes.size(), 2u); // discarded by the start, then waiting again
  for (const TStateChange& change : changes) {
    EXPECT_NE(change.Thread, std::this_thread::get_id());
    EXPECT_EQ(change.Thread, changes.front().Thread); // one owner thread
  }
}

// A state handler at the end of a run runs on a worker of the search's pool;
// a Start it makes is handed to the owner thread.
TEST_F(MftSearchTest, StartFromAPoolThreadRunsOnTheOwnerThread) {
  const fs::path tree = MakeTree("tree");
  AddRoot(tree, true);
  std::atomic<bool> restarted{false};
  std::atomic<bool> startReturned{false};
  std::thread::id handlerThread;
  const std::shared_ptr<IMftSearchOptions> second = Options("*.log", {tree.string()});
  std::weak_ptr<TMftSearch> weakSearch = fSearch;
  const auto token = fSearch->GetOnStateChanged().Add([&](TObject*, TSearchState pState) {
    if (pState != TSearchState::ssFinished || restarted.exchange(true))
      return;
    handlerThread = std::this_thread::get_id();
    if (std::shared_ptr<TMftSearch> search = weakSearch.lock())
      search->Start(second);
    startReturned.store(true);
  });
  ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs)); // what the fill's end asked for
  const uint64_t starts = fSearch->GetStartCount();
  ClearChanges();
  fSearch->Start(Options("*.txt", {tree.string()}));
  for (int i = 0; i < 6000 && !startReturned.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(startReturned.load());
  ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
  fSearch->GetOnStateChanged().Remove(token);
  EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssFinished);
  EXPECT_EQ(fSearch->GetSearchOptions(), second);
  EXPECT_EQ(fSearch->GetStartCount(), starts + 2);
  std::multiset<std::string> expected = FilesEndingIn(tree, ".txt");
  expected.insert((tree / "b.log").string());
  EXPECT_EQ(Results(), expected);
  // The second start ran on the owner thread, not on the pool's.
  const std::vector<TStateChange> changes = Changes();
  auto finished = std::find_if(changes.begin(), changes.end(), [](const TStateChange& pChange) {
    return pChange.State == TSearchState::ssFinished;
  });
  ASSERT_NE(finished, changes.end());
  EXPECT_TRUE(finished->OnWorker);
  ASSERT_NE(finished + 1, changes.end());
  EXPECT_EQ(finished[1].State, TSearchState::ssDiscarded);
  EXPECT_FALSE(finished[1].OnWorker);
  EXPECT_NE(finished[1].Thread, handlerThread);
}

// Starts from the "GUI" thread while fill notifications and refreshes ask
// for restarts from another thread: every start is serialised (clean under
// ThreadSanitizer) and the search settles with every match exactly once.
TEST_F(MftSearchTest, StartsRacingWithFillNotificationsSettleWithExactResults) {
  const fs::path tree = MakeTree("tree");
  AddRoot(tree, true);
  std::shared_ptr<TVirtualMftRoot> waiting = AddRoot(MakeTree("waiting"), false);
  const std::shared_ptr<IMftSearchOptions> real = Options("*.txt", {tree.string()});
  const std::shared_ptr<IMftSearchOptions> empty = Options("", {tree.string()});
  fSearch->GetSearchRoots(); // binds the refresh event
  TNotifyEvent refresh = fRegistry->GetRefreshEvent();
  ASSERT_TRUE(refresh);

  constexpr int cRounds = 200;
  std::atomic<bool> done{false};
  std::thread notifier([&] {
    while (!done.load()) {
      fSearch->UpdateElement(waiting, TElementOperation::tvoFinished);
      refresh(nullptr);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int round = 0; round < cRounds; ++round)
    fSearch->Start(round % 2 == 0 ? empty : real);
  fSearch->Start(real);
  done.store(true);
  notifier.join();
  ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
  EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssFinished);

  fSearch->GetMainResultList()->Clear();
  fSearch->Start(real);
  ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
  EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssFinished);
  EXPECT_EQ(Results(), FilesEndingIn(tree, ".txt"));
}

// --- Roots, progress, cancellation ----------------------------------------------------------

/// A condition tree that cannot be copied: the work item of every root fails
/// to build its own tree from it.
class TUncopyableAnd : public TExpressionAnd {
public:
  std::shared_ptr<IExpression> Clone() const override {
    throw EInvalidOperation("this condition cannot be copied");
  }
};

TEST_F(MftSearchTest, RootWhoseWorkItemCannotBeMadeIsAScanErrorNotASilentMiss) {
  const fs::path tree = MakeTree("tree");
  AddRoot(tree, true);
  auto condition = std::make_shared<TUncopyableAnd>();
  condition->Add(Parse("*.txt"));
  fSearch->Start(std::make_shared<TMftSearchOptions>(
      condition, Options("", {tree.string()})->GetSearchPaths(), cFiles));
  ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
  EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssFinished);
  EXPECT_TRUE(Results().empty());
  const auto errors = fSearch->GetErrorList()->ToArray();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->GetFullPath(), fRegistry->FindRoot(tree.string())->GetPath());
  EXPECT_NE(errors[0]
                ->GetFormattedString(MetaDataColumn(TViewType::vt_Error))
                .find("this condition cannot be copied"),
            std::string::npos);
}

TEST_F(MftSearchTest, RootAndFolderWithItsOwnRootBelowYieldOneWorkItem) {
  const fs::path tree = MakeTree("tree");
  AddRoot(tree, true);
  AddRoot(tree / "sub", true); // a root of its own, below the selected tree
  fSearch->Start(Options("*.txt", {tree.string(), (tree / "sub").string()}));
  ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
  EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssFinished);
  // A second work item over the sub-root would list sub's files twice.
  EXPECT_EQ(Results(), FilesEndingIn(tree, ".txt"));
  EXPECT_EQ(fLog->LinesStartingWith("<SEARCH START: Search term: \"").size(), 1u);
  EXPECT_EQ(fLog->LinesStartingWith("<SEARCH FINISHED: Duration: ").size(), 1u);
}

TEST_F(MftSearchTest, ProgressRoundsHalvesToEvenAndCountsTheFillAsFirstHalf) {
  struct TCase {
    int32_t Searched;
    int32_t Estimated;
    bool WaitForMft;
    int Expected;
  };
  const std::vector<TCase> cases = {
      {0, 0, false, -1},   {5, 0, false, -1}, {0, 0, true, 50},  // nothing estimated
      {1, 8, false, 12},   {3, 8, false, 38}, {5, 8, false, 62}, // 12.5, 37.5, 62.5
      {1, 4, true, 62},    {3, 4, true, 88},                     // 25 -> 12.5, 75 -> 37.5
      {10, 4, false, 250},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(testing::Message()
                 << test.Searched << "/" << test.Estimated << (test.WaitForMft ? " waiting" : ""));
    fSearch->Start(Options("", {})); // a start sets both counts to 0
    ASSERT_EQ(fSearch->GetSearchedItemsCount(), 0);
    TSearchFlags flags = cFiles;
    if (test.WaitForMft)
      flags.Include(TSearchFlag::WaitForMft);
    fSearch->SetSearchOptions(Options("*.txt", {"/x"}, flags));
    fSearch->SetEstimatedItemsCount(test.Estimated);
    for (int32_t i = 0; i < test.Searched; ++i)
      EXPECT_EQ(fSearch->IncrementSearchedItemsCount(), i);
    EXPECT_EQ(fSearch->GetProgress(), test.Expected);
  }
}

TEST_F(MftSearchTest, TerminatedRunWritesCanceledLineAndNeverFinishes) {
  auto gated = std::make_shared<TGatedRoot>(MakeTree("filling").string(), TNotifyEvent{}, true);
  fRegistry->AddRoot(gated);
  gated->Scan();
  ASSERT_TRUE(gated->fGate->WaitReached());
  // The root's own path: no wait; the work item follows the fill.
  fSearch->Start(Options("*.txt", {gated->GetPath()}));
  ASSERT_EQ(fSearch->GetSearchState(), TSearchState::ssSearching);
  EXPECT_FALSE(fSearch->IsSettled());

  fSearch->Terminate();
  ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
  EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssSearching);
  EXPECT_FALSE(EverReached(TSearchState::ssFinished));
  const std::vector<std::string> canceled = fLog->LinesStartingWith("<SEARCH CANCELED: Duration: ");
  ASSERT_EQ(canceled.size(), 1u);
  EXPECT_NE(canceled.front().find(" ms. Search term: \""), std::string::npos) << canceled.front();
  EXPECT_TRUE(canceled.front().ends_with("\">")) << canceled.front();
  EXPECT_TRUE(fLog->LinesStartingWith("<SEARCH FINISHED").empty());
  gated->fGate->Open();
}

// Program end: the registry is freed while the search waits for a fill
// that is held, then the search goes. Neither waits for the other, and no
// new registry is made for a restart (LeakSanitizer checks the rest).
TEST_F(MftSearchTest, ARunStartedWhileTheLastOneWalksListsOnlyItsOwnMatchesAndEndsOnce) {
  const fs::path tree = fs::path(fFolder.Path()) / "many";
  const std::multiset<std::string> kept = MakeManyFiles(tree);
  AddRoot(tree, true);
  // The first run's walkers are held at their first entries, so it lists
  // nothing; the next start cancels it, and they go on only then, while
  // that start ends their pool.
  auto gate = search_test::TGateExpression::Create(true);
  fSearch->Start(TMftSearchOptions::ForPaths(gate, {tree.string()}, cFiles));
  ASSERT_TRUE(gate->WaitReached());
  const std::shared_ptr<ICancellationToken> first = fSearch->GetCancellationToken();
  std::thread opener([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(cWaitMs);
    while (!first->IsCancellationRequested() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gate->Open();
  });
  ClearChanges();
  fSearch->Start(Options("keep", {tree.string()}));
  opener.join();
  ASSERT_TRUE(fSearch->WaitForState(TSearchState::ssFinished, cWaitMs));
  EXPECT_EQ(Results(), kept);

  // Once the first run's pool is gone as well, the second run has ended
  // once, with its own matches only.
  ASSERT_TRUE(detail::WaitForSearchPoolReaper(cWaitMs));
  ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
  const std::vector<TStateChange> changes = Changes();
  EXPECT_EQ(std::count_if(changes.begin(), changes.end(),
                          [](const TStateChange& pChange) {
                            return pChange.State == TSearchState::ssFinished;
                          }),
            1);
  EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssFinished);
  EXPECT_EQ(Results(), kept);

  // A run after both takes their pools' threads and finds the same.
  fSearch->GetMainResultList()->Clear();
  fSearch->Start(Options("keep", {tree.string()}));
  ASSERT_TRUE(fSearch->WaitForState(TSearchState::ssFinished, cWaitMs));
  EXPECT_EQ(Results(), kept);
}

constexpr const char* cOneProcessorChild = "NORVANE_TEST_ONE_PROCESSOR_CHILD";

TEST_F(MftSearchTest, OnOneProcessorARunsOwnWorkerWalksEveryChunk) {
  if (!std::getenv(cOneProcessorChild)) {
    // The processor count is read once per process: the runs go to a child
    // that has one processor, so no helper takes part.
    int status = 0;
    const std::string log = test::CommandOutput(
        std::string(cOneProcessorChild) + "=1 NUMBER_OF_PROCESSORS=1 " +
            test::ShellQuote(fs::read_symlink("/proc/self/exe").string()) +
            " --gtest_filter=MftSearchTest.OnOneProcessorARunsOwnWorkerWalksEveryChunk 2>&1",
        status);
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
    return;
  }
  ASSERT_EQ(ProcessorCount(), 1);
  const fs::path tree = fs::path(fFolder.Path()) / "many";
  const std::multiset<std::string> kept = MakeManyFiles(tree);
  AddRoot(tree, true);
  // Twice: the second run on a new pool.
  for (int run = 0; run < 2; ++run) {
    fSearch->GetMainResultList()->Clear();
    fSearch->Start(Options("keep", {tree.string()}));
    ASSERT_TRUE(fSearch->WaitForState(TSearchState::ssFinished, cWaitMs));
    EXPECT_EQ(Results(), kept) << run;
    EXPECT_EQ(fSearch->GetSearchedItemsCount(), 6000) << run;
  }
}

TEST_F(MftSearchTest, FreeingTheRegistryWhileTheSearchWaitsNeitherHangsNorRestarts) {
  const std::string image = root_test::UnpackTestImage("small-1k", fFolder.Path());
  ASSERT_FALSE(image.empty());
  auto volume =
      std::dynamic_pointer_cast<IMftRoot>(fRegistry->CreateRootIfNotExists("vdisk:" + image, true));
  ASSERT_TRUE(volume);
  volume->Scan();
  ASSERT_TRUE(volume->WaitForScan(cWaitMs));
  ASSERT_TRUE(WaitUntilFillHeard(volume->GetPath()));
  auto gated = std::make_shared<TGatedRoot>(MakeTree("filling").string(), TNotifyEvent{}, true);
  fRegistry->AddRoot(gated);
  gated->Scan();
  ASSERT_TRUE(gated->fGate->WaitReached());
  fSearch->Start(Options("*.txt", {volume->GetPath() + "data", gated->GetPath()}));
  ASSERT_EQ(fSearch->GetSearchState(), TSearchState::ssInitializing);
  const uint64_t starts = fSearch->GetStartCount();

  std::weak_ptr<TMftRoots> freed = fRegistry;
  fRegistry.reset();
  TMftRoots::FreeInstance();
  gated->fGate->Open();
  ASSERT_TRUE(gated->WaitForScan(cWaitMs));
  EXPECT_TRUE(gated->GetRootState().Contains(TRootState::rsDisposed));
  // The canceled fill reports nothing and the removals (heard inside
  // FreeInstance) start nothing: no start is pending and the search waits.
  EXPECT_TRUE(fSearch->WaitForState(TSearchState::ssInitializing, 5000));
  EXPECT_EQ(fSearch->GetStartCount(), starts);
  EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssInitializing);

  std::weak_ptr<TMftSearch> search = fSearch;
  fContainer->Dispose();
  fContainer.reset();
  fSearch.reset();
  EXPECT_TRUE(search.expired());
  fSearch = TMftSearch::Create(); // for TearDown
  fContainer = TMftSearchContainer::Create(fSearch);
  fRegistry = TMftRoots::Instance();
  EXPECT_NE(fRegistry, freed.lock());
}

TEST_F(MftSearchTest, SetSearchRootsLeavesTheIndexRegistry) {
  std::shared_ptr<IScanRoots> other = TDSMCustomRoots::Create();
  fSearch->SetSearchRoots(other);
  EXPECT_EQ(fSearch->GetSearchRoots(), std::static_pointer_cast<IScanRoots>(fRegistry));
  // A container hands its registry to what it registers: ignored too.
  std::shared_ptr<TSearchContainer> plain = TSearchContainer::Create(other);
  plain->RegisterSearch(fSearch, {TKnownPresenters::PieChart});
  EXPECT_EQ(fSearch->GetSearchRoots(), std::static_pointer_cast<IScanRoots>(fRegistry));
  EXPECT_EQ(fContainer->GetSearchRoots(), std::static_pointer_cast<IScanRoots>(fRegistry));
  plain->UnregisterSearches({TKnownPresenters::PieChart});
  // The registry made after the process's one was freed is followed.
  TMftRoots::FreeInstance();
  fRegistry = TMftRoots::Instance();
  EXPECT_EQ(fSearch->GetSearchRoots(), std::static_pointer_cast<IScanRoots>(fRegistry));
  EXPECT_TRUE(fRegistry->GetRefreshEvent());
}

TEST_F(MftSearchTest, IndexRootsAreAddedObservedRefreshedAndRemoved) {
  const fs::path tree = MakeTree("tree");
  fSearch->SetSearchOptions(Options("*.txt", {tree.string()}));
  std::shared_ptr<IHierarchicalRoot> root = fSearch->AddIndexRoot(tree.string());
  ASSERT_TRUE(root);
  EXPECT_EQ(fRegistry->FindRoot(tree.string()), root);
  EXPECT_EQ(fSearch->AddIndexRoot(tree.string()), root);
  EXPECT_EQ(fLog->LinesStartingWith("Start indexing: " + root->GetPath()).size(), 1u);
  auto mftRoot = std::dynamic_pointer_cast<IMftRoot>(root);
  ASSERT_TRUE(mftRoot);
  ASSERT_TRUE(mftRoot->WaitForScan(cWaitMs));
  for (int i = 0; i < 3000 && fLog->LinesStartingWith("Indexing finished: ").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fLog->LinesStartingWith("Indexing finished: " + root->GetPath()).size(), 1u);

  // A root the registry makes by itself is observed as well.
  const fs::path second = MakeTree("second");
  auto made =
      std::dynamic_pointer_cast<IMftRoot>(fRegistry->CreateRootIfNotExists(second.string(), true));
  ASSERT_TRUE(made);
  made->Scan();
  ASSERT_TRUE(made->WaitForScan(cWaitMs));
  for (int i = 0;
       i < 3000 && fLog->LinesStartingWith("Indexing finished: " + made->GetPath()).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fLog->LinesStartingWith("Indexing finished: " + made->GetPath()).size(), 1u);

  // Refreshing the selected roots fills again and restarts the search. (A
  // search never started waits, ssInitializing, so the first fill's end has
  // run it already.)
  ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
  fSearch->GetMainResultList()->Clear();
  const uint64_t starts = fSearch->GetStartCount();
  fSearch->RefreshIndexRoots();
  ASSERT_TRUE(WaitForStarts(starts));
  ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
  EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssFinished);
  EXPECT_EQ(Results(), FilesEndingIn(tree, ".txt"));

  // A folder's path never takes its root with it; a filled root stays
  // unless forced.
  fSearch->RemoveIndexRoot((tree / "sub").string(), true);
  EXPECT_EQ(fRegistry->FindRoot(tree.string()), root);
  ASSERT_TRUE(mftRoot->WaitForScan(cWaitMs));
  fSearch->RemoveIndexRoot(tree.string(), false);
  EXPECT_EQ(fRegistry->FindRoot(tree.string()), root);
  fSearch->RemoveIndexRoot(tree.string(), true);
  EXPECT_EQ(fRegistry->FindRoot(tree.string()), nullptr);
  EXPECT_TRUE(root->GetRootState().Contains(TRootState::rsDisposed));
}

// --- Registration and full searches --------------------------------------------------------

TEST_F(MftSearchTest, GlobalContainerResolvesTheOneSearchAndItsContainer) {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  std::shared_ptr<ISearch> search = container.Resolve<ISearch>();
  ASSERT_TRUE(std::dynamic_pointer_cast<TMftSearch>(search));
  EXPECT_EQ(container.Resolve<ISearch>(), search);
  std::shared_ptr<IMftSearch> instance = TMftSearch::Instance();
  ASSERT_TRUE(instance);
  EXPECT_EQ(instance->AsSearch(), search);
  std::shared_ptr<ISearchContainer> searches = container.Resolve<ISearchContainer>();
  ASSERT_TRUE(std::dynamic_pointer_cast<TMftSearchContainer>(searches));
  EXPECT_EQ(searches->GetSearch(TKnownPresenters::Results), search);
  std::shared_ptr<TResultList> list;
  ASSERT_TRUE(searches->GetSearchCollection()->TryGetValue(TKnownPresenters::Results, list));
  EXPECT_EQ(instance->GetMainResultList(), list);
  EXPECT_EQ(searches->GetSearchRoots(), search->GetSearchRoots());
}

// Searches of the image's index against its description (tools/make-ntfs-image
// --print-tree, which the image was made from).
TEST_F(MftSearchTest, SearchOfImageFindsWhatItsDescriptionHolds) {
  const std::string image = root_test::UnpackTestImage("small-1k", fFolder.Path());
  ASSERT_FALSE(image.empty());
  std::shared_ptr<IHierarchicalRoot> volume =
      fRegistry->CreateRootIfNotExists("vdisk:" + image, true);
  auto mftVolume = std::dynamic_pointer_cast<IMftRoot>(volume);
  ASSERT_TRUE(mftVolume);
  mftVolume->Scan();
  ASSERT_TRUE(mftVolume->WaitForScan(cWaitMs));
  ASSERT_EQ(mftVolume->GetLastFillError(), "");
  ASSERT_TRUE(WaitUntilFillHeard(mftVolume->GetPath()));

  const std::string tree = fFolder.Path() + "/tree.txt";
  ASSERT_EQ(root_test::RunShell(test::SourceDir() + "/tools/make-ntfs-image --print-tree " +
                                test::TestDataDir() + "/small-1k.ntfs.txt > \"" + tree + "\""),
            0);
  struct TEntry {
    bool Folder;
    std::string Path; // "/data/x"
  };
  std::vector<TEntry> entries;
  std::ifstream listing(tree);
  for (std::string line; std::getline(listing, line);) {
    std::istringstream fields(line);
    std::string kind, path;
    std::getline(fields, kind, '\t');
    std::getline(fields, path, '\t');
    if (kind == "f" || kind == "d")
      entries.push_back({kind == "d", path});
  }
  ASSERT_GT(entries.size(), 1000u);

  const std::string rootPath = volume->GetPath(); // ends with "/"
  struct TCase {
    std::string Query;
    std::string Folder; // selected folder below the root ("" = the root)
    TSearchFlags Flags;
    std::function<bool(const TEntry&)> Expected;
  };
  auto name = [](const std::string& pPath) { return pPath.substr(pPath.rfind('/') + 1); };
  const std::vector<TCase> cases = {
      {"*.txt", "", cFiles,
       [&](const TEntry& e) { return !e.Folder && name(e.Path).ends_with(".txt"); }},
      {"*.txt", "many files", cFiles,
       [&](const TEntry& e) {
         return !e.Folder && e.Path.starts_with("/many files/") && name(e.Path).ends_with(".txt");
       }},
      {"Folder*", "", TSearchFlags{TSearchFlag::IncludeFolders},
       [&](const TEntry& e) { return e.Folder && name(e.Path).starts_with("Folder"); }},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Query + " in \"" + test.Folder + "\"");
    fSearch->GetMainResultList()->Clear();
    fSearch->Start(Options(test.Query, {rootPath + test.Folder}, test.Flags));
    ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
    EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssFinished);
    std::multiset<std::string> expected;
    for (const TEntry& entry : entries)
      if (test.Expected(entry))
        expected.insert(rootPath + entry.Path.substr(1));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Results(), expected);
  }
}

} // namespace
} // namespace norvane
