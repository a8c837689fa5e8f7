// Tests of the search object and the search container: a search over two
// folder roots, its states and events, result lists per presenter, errors per
// root, cancellation with every worker stopped, pools released on their own
// threads, and many searches started and cancelled from several threads
// leaving nothing behind.
#include "model/search/Search.h"

#include "concurrency/ThreadingPool.h"
#include "model/HierarchicalObject.h"
#include "model/RemoteStorageInterfaces.h"
#include "model/metadata/MetaDataColumns.h"
#include "model/roots/Root.h"
#include "model/roots/RootRegistry.h"
#include "model/search/Lists.h"
#include "settings/PatternLists.h"
#include "tests/model/SearchTestSupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using searchtest::kTimeout;
using searchtest::TGate;
using searchtest::TStateLog;
using searchtest::TWorkerLog;
using searchtest::WaitUntil;

/// A root over a folder: its fill walks the folder tree and keeps the paths
/// it found; a missing folder makes the fill fail. Counts live instances.
class TFolderRoot : public TBaseRoot {
public:
  explicit TFolderRoot(std::string pPath) : TBaseRoot(std::move(pPath)) { sLive.fetch_add(1); }
  ~TFolderRoot() override { sLive.fetch_sub(1); }

  // Gives no element tree: searches here take their entries from Entries() instead.
  std::shared_ptr<IHierarchicalElement> GetRootElement() override { return nullptr; }
  // Returns a copy made under the lock, so a worker can walk the entries slowly, or be held at a
  // gate, without blocking a fill or another search that shares this root.
  std::vector<std::string> Entries() const {
    std::lock_guard lock(fLock);
    return fEntries;
  }

  // Shared by all tests in the process, which is why the leak test compares it with a value read
  // at its own start.
  static inline std::atomic<int> sLive{0};

protected:
  // Collects into a local list and publishes it only at the end. The directory iterator throws
  // when the folder is missing, and that is how a bad path turns into a fill error. A cancelled
  // fill returns before the assignment, so fEntries never holds a partial walk. Folders count as
  // entries too: tree A yields a1.txt, a2.txt, sub and sub/a3.txt.
  bool Fill() override {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(GetPath())) {
      if (IsCanceled())
        return !found.empty();
      found.push_back(entry.path().string());
    }
    // Directory iteration has no defined order; sorting gives the walk a fixed one. It is done
    // before the lock is taken, so readers wait only for the copy.
    std::sort(found.begin(), found.end());
    std::lock_guard lock(fLock);
    fEntries = found;
    return !fEntries.empty();
  }

private:
  mutable std::mutex fLock;
  std::vector<std::string> fEntries; // Guarded by fLock.
};

/// A content expression: cancelled through its own token. A test can run
/// code inside the cancel, after the search's token was cancelled.
class TContentExpression : public IExpression, public TCustomCancellationToken {
public:
  // A plain assignment without a lock: it must be complete before any other thread can call
  // Cancel.
  void SetOnCancel(std::function<void()> pOnCancel) { fOnCancel = std::move(pOnCancel); }
  // The base is called first, so the expression already reads as cancelled when the callback runs.
  // The callback runs on the cancelling thread, and Cancel does not return before it does; a test
  // can use this to hold up whoever cancels.
  void Cancel() override {
    TCustomCancellationToken::Cancel();
    if (fOnCancel)
      fOnCancel();
  }
  // The tree operations are not used here.
  std::string ToString() const override { return {}; }
  std::string ToInvariantString() const override { return {}; }
  void SetActive(bool) override {}
  bool GetActive() const override { return true; }
  std::shared_ptr<IMatchResult> Matches(IMetaDataFormatter&) const override { return nullptr; }
  std::shared_ptr<IMultiExpression> AndWith(const std::shared_ptr<IExpression>&) override {
    return nullptr;
  }
  std::shared_ptr<IMultiExpression> OrWith(const std::shared_ptr<IExpression>&) override {
    return nullptr;
  }
  std::string ToXMLString() const override { return {}; }
  std::string ToRemoteQuery() const override { return {}; }
  std::string ToJSON() const override { return {}; }
  int32_t GetCost() const override { return 0; }
  bool IsEqualTo(const std::shared_ptr<IExpression>&) const override { return false; }
  std::shared_ptr<IExpression> Clone() const override { return nullptr; }

private:
  std::function<void()> fOnCancel; // Set before the search starts.
};

/// A search over the roots of its paths: one work item per root on the
/// search's pool fills the root when needed, then adds every entry to the
/// result list of each presenter; a root that cannot be read goes to the
/// error list. Work items hold the search weakly.
class TFolderSearch : public TBaseSearch {
public:
  TFolderSearch(std::vector<std::string> pPaths, std::shared_ptr<TGate> pGate,
                std::shared_ptr<TWorkerLog> pLog, int pWorkers = 2)
      : fPaths(std::move(pPaths)), fGate(std::move(pGate)), fLog(std::move(pLog)),
        fWorkers(pWorkers), fExpression(std::make_shared<TContentExpression>()) {
    sLive.fetch_add(1);
  }
  ~TFolderSearch() override { sLive.fetch_sub(1); }

  int GetProgress() override { return 0; }
  // Builds a new dictionary per call but always puts the same expression in it, so a cancel made
  // through any of these dictionaries shows in Expression(). The key is fixed to Results,
  // whichever presenters the search runs for.
  std::shared_ptr<TSearchExpressions> GetSearchExpressions() override {
    auto expressions =
        std::make_shared<TConcurrentDictionary<TPresenterID, std::shared_ptr<IExpression>>>();
    expressions->AddOrSetValue(TKnownPresenters::Results, fExpression);
    return expressions;
  }
  std::shared_ptr<TContentExpression> Expression() const { return fExpression; }

  // Prepares a run on the calling thread and leaves only the walking to the pool. The base goes
  // first; lists, token, pool and roots are then looked up once and captured by the work items, so
  // a worker does not have to ask the search or its container for them again.
  void Restart(const TPresenterIDs& pPresenterIDs) override {
    TBaseSearch::Restart(pPresenterIDs);
    SetSearchPaths(fPaths);
    std::vector<std::shared_ptr<TResultList>> lists;
    // A search used without a container, as in the tests that call SetSearchRoots themselves, gets
    // no lists: its walk still runs and counts entries but stores no results. Otherwise the items
    // own the lists found here, so a run keeps writing to these even if the presenter's id is
    // registered to another search meanwhile.
    if (std::shared_ptr<TSearchCollection> collection = QuerySearchContainer()) {
      for (const TPresenterID& id : pPresenterIDs) {
        std::shared_ptr<TResultList> list;
        collection->TryGetValue(id, list);
        lists.push_back(list);
      }
    }
    // Captured by value in each item, so all items of this run test the same token, whatever
    // GetCancellationToken returns later.
    std::shared_ptr<ICancellationToken> token = GetCancellationToken();
    std::shared_ptr<TWorkerThreadPool> pool = GetThreadPool();
    // With the default of two, each of two roots can have a worker of its own; the test that stops
    // a run midway waits for two walks held at the gate at the same time.
    pool->SetMinWorkerThreads(fWorkers);
    // The search owns the pool and the pool owns the items. A strong pointer in an item would
    // close that circle and keep a search alive after its last user let go of it.
    std::weak_ptr<TFolderSearch> weakSelf =
        std::static_pointer_cast<TFolderSearch>(SharedSelf<TBaseSearch>());
    std::shared_ptr<IScanRoots> roots = GetSearchRoots();
    std::vector<std::shared_ptr<IWorkItem>> items;
    for (const std::string& path : fPaths) {
      // The pointer is null both for a path without a root and for a root of another type;
      // SearchRoot reports either as an error item instead of dropping the path silently.
      auto root = std::dynamic_pointer_cast<TFolderRoot>(roots->FindRoot(path));
      std::shared_ptr<TAsyncProcedure> item = TAsyncProcedure::Create(
          [weakSelf, root, path, lists, token] {
            // The strong reference lasts for the whole walk. If all other owners let go meanwhile,
            // the search is destroyed here, on a thread of its own pool. An item that starts after
            // the search is gone does nothing.
            if (std::shared_ptr<TFolderSearch> self = weakSelf.lock())
              self->SearchRoot(root, path, lists, token);
          },
          token);
      item->SetFireOnWorkDoneSynchronized(false);
      items.push_back(item);
    }
    // Handed over in one call once all items exist. If they were queued one by one, a quick first
    // item could be done before the second was added, and the run would look finished too early.
    pool->AddWorkItems(items, TPriority::Normal);
  }

  static inline std::atomic<int> sLive{0};

private:
  // Walks one root on a worker thread. Both error exits return before AddProcessedItems, so a root
  // that failed has an entry in the error list and none in the processed counts.
  void SearchRoot(const std::shared_ptr<TFolderRoot>& pRoot, const std::string& pPath,
                  const std::vector<std::shared_ptr<TResultList>>& pLists,
                  const std::shared_ptr<ICancellationToken>& pToken) {
    // Recorded before any early return, so threads that only met an error are also checked for
    // having ended.
    fLog->Record();
    if (!pRoot) {
      GetErrorList()->Add(THierarchicalBaseDummy::Create(pPath, "No root for the path", nullptr));
      return;
    }
    // Roots are shared between searches, so one that has already been scanned is not filled again.
    // The error and the entries are read right below, which needs Initialize to have completed the
    // fill when it returns.
    if (!pRoot->GetRootState().Contains(TRootState::rsScanFinished))
      pRoot->Initialize();
    if (std::string error = pRoot->GetFillError(); !error.empty()) {
      GetErrorList()->Add(THierarchicalBaseDummy::Create(pPath, error, pRoot));
      return;
    }
    int64_t files = 0;
    for (const std::string& entry : pRoot->Entries()) {
      // The gate comes before the token test, so a walk that was held here while its run was
      // cancelled leaves without adding one more item. With the order reversed, the entry it was
      // held on would still be added.
      fGate->Pass(pToken);
      if (pToken->IsCancellationRequested())
        break;
      SetStatusInformation(entry);
      // One object goes into the lists of all presenters; the root is passed along with it.
      auto item = THierarchicalBaseDummy::Create(entry, "", pRoot);
      for (const auto& list : pLists)
        list->Add(item);
      ++files;
    }
    // Also reached after a cancel, with the entries handled so far: a walk stopped at its first
    // entry reports 0. Folders are part of the number, so a full walk of tree A reports 4.
    AddProcessedItems(pPath, files, 0);
  }

  // The members are const because the workers read them without a lock. Gate and log are shared
  // with the test, which controls and inspects them while the workers run.
  const std::vector<std::string> fPaths;
  const std::shared_ptr<TGate> fGate;
  const std::shared_ptr<TWorkerLog> fLog;
  const int fWorkers;
  const std::shared_ptr<TContentExpression> fExpression;
};

// Sorted because two workers may add the entries of A and B in any interleaving, so the order
// inside a result list is not fixed from run to run.
std::vector<std::string> Paths(const std::shared_ptr<TResultList>& pList) {
  std::vector<std::string> paths;
  for (const auto& item : pList->ToArray())
    paths.push_back(item->GetFormattedString(MetaDataColumn(TViewType::vt_FullPath)));
  std::sort(paths.begin(), paths.end());
  return paths;
}

/// Two folder trees A and B and a path that does not exist.
class SearchTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id and test name keep test processes running side by side out of each other's trees.
    // A folder left under the same name by an earlier run is removed before the files are made.
    fBase = fs::temp_directory_path() /
            ("norvane-search-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(fBase);
    fA = (fBase / "A").string();
    fB = (fBase / "B").string();
    fMissing = (fBase / "Missing").string();
    MakeFile(fBase / "A" / "a1.txt");
    MakeFile(fBase / "A" / "a2.txt");
    MakeFile(fBase / "A" / "sub" / "a3.txt");
    MakeFile(fBase / "B" / "b1.txt");
    MakeFile(fBase / "B" / "B1.txt"); // a name that differs by case only is another file
    fGate = std::make_shared<TGate>();
    fLog = std::make_shared<TWorkerLog>();
  }
  // Waits first, so that pools still being wound down are done before the trees they may be
  // walking are deleted. The result is ignored here; tests that depend on it assert it themselves.
  void TearDown() override {
    detail::WaitForSearchPoolReaper(20000);
    fs::remove_all(fBase);
  }

  static void MakeFile(const fs::path& pPath) {
    // Creates the whole chain of parents, which is how the folder "sub" comes to exist and become
    // an entry of tree A.
    fs::create_directories(pPath.parent_path());
    std::ofstream(pPath) << "x";
  }
  // Walks the disk itself instead of asking a TFolderRoot, so the roots are checked against an
  // independent list. The result has 4 entries from A and 2 from B, 6 in all.
  std::vector<std::string> ExpectedEntries() const {
    std::vector<std::string> paths;
    for (const std::string& root : {fA, fB})
      for (const auto& entry : fs::recursive_directory_iterator(root))
        paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  // The roots are created unfilled and the folders are not read yet, so a path that does not exist
  // can be passed; it fails only when a search fills it.
  std::shared_ptr<IScanRoots> MakeRoots(const std::vector<std::string>& pPaths) {
    std::vector<std::shared_ptr<IHierarchicalRoot>> roots;
    for (const std::string& path : pPaths)
      roots.push_back(std::make_shared<TFolderRoot>(path));
    return std::make_shared<TDSMCustomRoots>(roots);
  }
  // Passes on the gate that fGate holds at this moment. A test that needs a closed gate must
  // replace fGate before it makes the search.
  std::shared_ptr<TFolderSearch> MakeSearch(std::vector<std::string> pPaths, int pWorkers = 2) {
    return std::make_shared<TFolderSearch>(std::move(pPaths), fGate, fLog, pWorkers);
  }

  fs::path fBase;
  std::string fA, fB, fMissing;
  std::shared_ptr<TGate> fGate;
  std::shared_ptr<TWorkerLog> fLog;
};

TEST_F(SearchTest, SearchOverTwoFolderRootsFillsListsPerPresenterAndReportsErrorsPerRoot) {
  TStateLog containerStates;
  TStateLog searchStates;
  std::shared_ptr<TFolderSearch> search;
  // Stores the search in the outer variable as well as returning it, since the container makes the
  // search and the test needs the concrete type later.
  auto factory = [&] { return search = MakeSearch({fA, fB, fMissing}); };
  auto startable = TSearchContainer::Create(MakeRoots({fA, fB, fMissing}), factory);
  // Added before the start, otherwise the change to ssSearching could be missed and the exact list
  // of states below would not match.
  startable->GetOnStateChanged().Add(containerStates.Handler());
  EXPECT_EQ(startable->GetContainerState(), TSearchState::ssInitializing);

  TPresenterIDs ids{TKnownPresenters::Results, TKnownPresenters::DetailsList};
  startable->StartSearch(ids, searchStates.Handler());
  // Asserted, not just expected: everything below reads the results of a completed run and would
  // race with the workers after a timeout.
  ASSERT_TRUE(containerStates.WaitFor(TSearchState::ssFinished));

  EXPECT_EQ(searchStates.States(),
            (std::vector<TSearchState>{TSearchState::ssSearching, TSearchState::ssFinished}));
  EXPECT_EQ(containerStates.States(),
            (std::vector<TSearchState>{TSearchState::ssSearching, TSearchState::ssFinished}));
  EXPECT_EQ(startable->GetSearch(TKnownPresenters::Results), search);
  EXPECT_EQ(startable->GetSearch(TKnownPresenters::PieChart), nullptr);

  // The same items in the list of each presenter; "b1.txt" and "B1.txt" both.
  std::shared_ptr<TResultList> results, details;
  ASSERT_TRUE(startable->GetSearchCollection()->TryGetValue(TKnownPresenters::Results, results));
  ASSERT_TRUE(
      startable->GetSearchCollection()->TryGetValue(TKnownPresenters::DetailsList, details));
  EXPECT_EQ(Paths(results), ExpectedEntries());
  EXPECT_EQ(Paths(details), ExpectedEntries());
  EXPECT_EQ(search->QuerySearchContainer(), startable->GetSearchCollection());

  // One error item for the root that cannot be read, naming it.
  std::vector<std::shared_ptr<IHierarchicalObject>> errors = search->GetErrorList()->ToArray();
  // Ends the test on a wrong size, since errors[0] is read next.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->GetFormattedString(MetaDataColumn(TViewType::vt_FullPath)), fMissing);
  EXPECT_FALSE(errors[0]->GetFormattedString(MetaDataColumn(TViewType::vt_Error)).empty());

  TItemCount count;
  ASSERT_TRUE(search->GetNumberOfProcessedItems()->TryGetValue(fA, count));
  EXPECT_EQ(count.Files, 4); // a1, a2, sub, sub/a3
  ASSERT_TRUE(search->GetNumberOfProcessedItems()->TryGetValue(fB, count));
  EXPECT_EQ(count.Files, 2);
  EXPECT_FALSE(search->GetNumberOfProcessedItems()->ContainsKey(fMissing));
  EXPECT_EQ(search->GetSearchPaths(), (std::vector<std::string>{fA, fB, fMissing}));

  // Registering another search for the id drops its list: the next request
  // yields a new, empty one.
  startable->RegisterSearch(MakeSearch({fA}), {TKnownPresenters::Results});
  std::shared_ptr<TResultList> fresh;
  ASSERT_TRUE(startable->GetSearchCollection()->TryGetValue(TKnownPresenters::Results, fresh));
  EXPECT_NE(fresh, results);
  EXPECT_EQ(fresh->GetCount(), 0);
  EXPECT_EQ(results->GetCount(), 0); // the dropped list was disposed
  // Only the id that was registered again lost its list; the other presenter keeps its 4 + 2 = 6
  // items.
  EXPECT_EQ(details->GetCount(), static_cast<int>(ExpectedEntries().size()));

  // Reset empties errors and status.
  search->SetStatusInformation("somewhere");
  search->Reset();
  EXPECT_EQ(search->GetErrorList()->GetCount(), 0);
  EXPECT_EQ(search->GetStatusInformation(), "");
}

TEST_F(SearchTest, StopMidRunCancelsTokenAndExpressionsAndEndsEveryWorker) {
  // A closed gate holds each walk before its first entry. It is never opened in this test, so the
  // workers can leave only because of the cancel.
  fGate = std::make_shared<TGate>(false);
  auto container = TSearchContainer::Create(MakeRoots({fA, fB}));
  auto search = MakeSearch({fA, fB});
  TStateLog states;
  search->GetOnStateChanged().Add(states.Handler());
  container->RegisterSearch(search, {TKnownPresenters::Results});
  search->Restart({TKnownPresenters::Results});
  // Held weakly, because a strong pointer in the test would itself keep the pool alive and make
  // the expired() check below fail.
  std::weak_ptr<TWorkerThreadPool> pool = search->GetThreadPool();

  // Both roots are being searched, each worker held inside its walk.
  ASSERT_TRUE(fGate->WaitForWaiters(2));
  EXPECT_EQ(search->GetSearchState(), TSearchState::ssSearching);
  // Fetched before Stop and kept, so the check afterwards looks at the token of the stopped run
  // and not at whatever the search holds by then.
  std::shared_ptr<ICancellationToken> token = search->GetCancellationToken();
  // The cancelled walks end their items before Stop goes on to the pool:
  // the pool still had work when Stop came, so Stop must end it itself.
  search->Expression()->SetOnCancel([&] {
    EXPECT_TRUE(WaitUntil([&] {
      // Locked again for each poll and let go at its end, so the callback does not prolong the
      // pool's life. A null pointer counts as failure: at this point of Stop the pool must still
      // exist, only without work.
      std::shared_ptr<TWorkerThreadPool> live = pool.lock();
      return live && live->WorkItemsCount() == 0;
    }));
  });

  search->Stop();

  EXPECT_EQ(search->GetSearchState(), TSearchState::ssFinished);
  EXPECT_TRUE(token->IsCancellationRequested());
  EXPECT_TRUE(search->Expression()->IsCancellationRequested());
  EXPECT_TRUE(pool.expired()); // ended by Stop on this thread
  EXPECT_EQ(fLog->Tids().size(), 2u);
  EXPECT_TRUE(WaitUntil([&] { return fLog->AllEnded(); }));
  EXPECT_EQ(states.States(),
            (std::vector<TSearchState>{TSearchState::ssSearching, TSearchState::ssFinished}));
  std::shared_ptr<TResultList> results;
  container->GetSearchCollection()->TryGetValue(TKnownPresenters::Results, results);
  // Both walks were held before their first entry, so the list must be short of the 6 entries a
  // full run would give.
  EXPECT_LT(results->GetCount(), static_cast<int>(ExpectedEntries().size()));

  // The next run gets a new pool with the same ceiling.
  std::shared_ptr<TWorkerThreadPool> next = search->GetThreadPool();
  EXPECT_NE(next.get(), nullptr);
  EXPECT_EQ(next->MaxCpuUsage(), TBaseSearch::kMaxCpuUsage);
}

TEST_F(SearchTest, StopFromStateHandlerOnPoolThreadHandsPoolToReaper) {
  auto container = TSearchContainer::Create(MakeRoots({fA, fB}));
  auto search = MakeSearch({fA, fB});
  std::atomic<bool> stoppedOnWorker{false};
  // The handler is stored in the search's own event; a strong pointer captured there would keep
  // the search alive forever.
  std::weak_ptr<TFolderSearch> weak = search;
  // On ssFinished (raised on the worker that ran the last item) a Restart
  // and a Stop: the Stop ends the pool of the very thread it runs on.
  std::atomic<int> finishes{0};
  search->GetOnStateChanged().Add([&, weak](TObject*, TSearchState pState) {
    // The counter moves only on ssFinished. The run's own finish reads 0 and goes on; the Stop
    // inside this handler raises ssFinished again, which reads 1 and returns. Without that the
    // handler would restart the search without end.
    if (pState != TSearchState::ssFinished || finishes.fetch_add(1) > 0)
      return;
    // Outside a pool thread the flag stays false and the wait below fails, so the test cannot pass
    // without having stopped the pool from one of its own threads.
    if (auto self = weak.lock(); self && TVellThread::Current()) {
      self->Restart({TKnownPresenters::Results});
      self->Stop();
      stoppedOnWorker = true;
    }
  });
  container->RegisterSearch(search, {TKnownPresenters::Results});
  search->Restart({TKnownPresenters::Results});
  // Must come before the wait for the reaper: until Stop has run on the worker, the reaper has not
  // been given the pool, and waiting for it would prove nothing.
  ASSERT_TRUE(WaitUntil([&] { return stoppedOnWorker.load(); }));
  ASSERT_TRUE(detail::WaitForSearchPoolReaper(20000));
  EXPECT_TRUE(WaitUntil([&] { return detail::LiveSearchPools() == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return fLog->AllEnded(); }));
  EXPECT_EQ(search->GetSearchState(), TSearchState::ssFinished);
}

TEST_F(SearchTest, StopOfOneSearchOnWorkerOfAnotherDoesNotWaitForItsWorkers) {
  // B's worker lets go only when its gate opens, and B's pool waits for it
  // without limit; the gate opens once A's handler, which stops B on A's
  // worker, has returned. Waiting there for B's workers would never end.
  auto gateB = std::make_shared<TGate>(false, true);
  auto roots = MakeRoots({fA, fB});
  auto searchB = std::make_shared<TFolderSearch>(std::vector<std::string>{fB}, gateB, fLog, 1);
  // No container is involved here: the roots are given to the searches directly, and the walks
  // store no results.
  searchB->SetSearchRoots(roots);
  searchB->Restart({TKnownPresenters::PieChart});
  // Applies to the pool of the run just started, so it is set after Restart and before anything
  // can stop B.
  searchB->GetThreadPool()->SetMaxTimeUntilHardTerminate(UINT32_MAX);
  ASSERT_TRUE(gateB->WaitForWaiters(1));

  auto searchA = MakeSearch({fA}, 1);
  searchA->SetSearchRoots(roots);
  std::atomic<bool> handlerReturned{false};
  searchA->GetOnStateChanged().Add([&](TObject*, TSearchState pState) {
    if (pState == TSearchState::ssFinished && TVellThread::Current()) {
      searchB->Stop();
      handlerReturned = true;
    }
  });
  searchA->Restart({TKnownPresenters::Results});
  // Only expected, so that a timeout still reaches Open below. Returning here would leave B's
  // worker held at its gate for good.
  EXPECT_TRUE(WaitUntil([&] { return handlerReturned.load(); }));
  gateB->Open();
  // Waits once more, now with the gate open: the handler uses locals of this test by reference and
  // must have returned before they go out of scope.
  ASSERT_TRUE(WaitUntil([&] { return handlerReturned.load(); }));
  EXPECT_EQ(searchB->GetSearchState(), TSearchState::ssFinished);
  searchA->Stop(); // A's idle worker ends with its pool
  ASSERT_TRUE(detail::WaitForSearchPoolReaper(20000));
  EXPECT_TRUE(WaitUntil([&] { return fLog->AllEnded(); }));
}

/// Holds the first finish of its pool until released; later restarts queue
/// no work, so a restarted run stays searching until it is stopped.
class TSlowFinishSearch : public TFolderSearch {
public:
  using TFolderSearch::TFolderSearch;
  // The first call queues the real walk; later calls go straight to the base, which puts the
  // search into its searching state without any work items. Such a run has no finish of its own,
  // so any change to ssFinished before a Stop must come from the earlier run.
  void Restart(const TPresenterIDs& pPresenterIDs) override {
    if (fRestarts.fetch_add(1) == 0)
      TFolderSearch::Restart(pPresenterIDs);
    else
      TBaseSearch::Restart(pPresenterIDs);
  }
  // The first finish reports its arrival and is held before the base sees it, which leaves the
  // test time to stop and restart the search. fReturned is set after the base call, so once it is
  // true the late finish has had its full effect.
  void ThreadsDone() override {
    if (fFinishes.fetch_add(1) == 0) {
      fEntered = true;
      WaitUntil([&] { return fRelease.load(); });
    }
    TBaseSearch::ThreadsDone();
    fReturned = true;
  }
  // Set on one thread and polled on another: the test writes fRelease, the worker the other two.
  std::atomic<bool> fEntered{false}, fRelease{false}, fReturned{false};

private:
  std::atomic<int> fRestarts{0}, fFinishes{0};
};

TEST_F(SearchTest, FinishOfAStoppedRunDoesNotEndTheRunStartedAfterIt) {
  auto search = std::make_shared<TSlowFinishSearch>(std::vector<std::string>{fA}, fGate, fLog, 1);
  search->SetSearchRoots(MakeRoots({fA}));
  search->Restart({TKnownPresenters::Results});
  ASSERT_TRUE(WaitUntil([&] { return search->fEntered.load(); }));
  // Stop and restart on a worker of another pool, so that the stopped pool
  // goes to the reaper instead of being waited for here.
  std::atomic<bool> restarted{false};
  auto other = TWorkerThreadPool::Create();
  other->AddWorkItem(TAsyncProcedure::Create([&] {
    search->Stop();
    search->Restart({TKnownPresenters::Results});
    restarted = true;
  }));
  ASSERT_TRUE(WaitUntil([&] { return restarted.load(); }));
  // Released only after the new run has started, so the finish of the old run arrives while the
  // newer one is searching.
  search->fRelease = true;
  ASSERT_TRUE(WaitUntil([&] { return search->fReturned.load(); }));
  // The second run has no work and was not stopped, so ssFinished here would mean that the old
  // pool's finish was taken for its own.
  EXPECT_EQ(search->GetSearchState(), TSearchState::ssSearching);
  search->Stop();
  EXPECT_EQ(search->GetSearchState(), TSearchState::ssFinished);
  other.reset();
}

TEST_F(SearchTest, LastReferenceLetGoOnPoolThreadFreesSearchAndPool) {
  fGate = std::make_shared<TGate>(false);
  auto roots = MakeRoots({fA});
  auto search = MakeSearch({fA}, 1);
  search->SetSearchRoots(roots);
  std::weak_ptr<TFolderSearch> weak = search;
  search->Restart({TKnownPresenters::Results});
  // The worker must already be inside the walk, and so hold its strong reference, before the test
  // lets go. Otherwise the reset could destroy the search on this thread and the case would not be
  // tested.
  ASSERT_TRUE(fGate->WaitForWaiters(1));
  // The worker holds the search while it walks; once this reference is gone
  // the search, and with it the pool, end on the worker.
  search.reset();
  fGate->Open();
  EXPECT_TRUE(WaitUntil([&] { return weak.expired(); }));
  ASSERT_TRUE(detail::WaitForSearchPoolReaper(20000));
  EXPECT_TRUE(WaitUntil([&] { return detail::LiveSearchPools() == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return fLog->AllEnded(); }));
}

TEST_F(SearchTest, ConcurrentStateChangesFireOncePerActualChange) {
  struct TCase {
    const char* fName;
    std::function<void(TSearchState)> fChange;
    TSearchStateChangedEvent* fEvent;
  };
  // The search is not registered with the container, so the two cases are independent: changes to
  // one raise no events in the other.
  auto search = MakeSearch({});
  auto container = TSearchContainer::Create(MakeRoots({}));
  std::vector<TCase> cases{
      {"search", [&](TSearchState pState) { search->ChangeSearchState(pState); },
       &search->GetOnStateChanged()},
      {"container", [&](TSearchState pState) { container->ChangeContainerState(pState); },
       &container->GetOnStateChanged()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fName);
    TStateLog log;
    auto token = c.fEvent->Add(log.Handler());
    // ssFinished comes twice on purpose: in the third round all 8 threads set the state that is
    // already there. The 4 rounds make 32 calls, of which only 3 may raise an event.
    for (TSearchState state : {TSearchState::ssSearching, TSearchState::ssFinished,
                               TSearchState::ssFinished, TSearchState::ssDiscarded}) {
      std::vector<std::thread> threads;
      std::atomic<bool> go{false};
      for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
          // The threads spin until all are created, so that their calls really collide instead of
          // running one after another.
          while (!go)
            std::this_thread::yield();
          c.fChange(state);
        });
      go = true;
      // Joined before the next state is tried, which fixes the order in which the states must
      // appear in the log.
      for (auto& thread : threads)
        thread.join();
    }
    EXPECT_EQ(log.States(),
              (std::vector<TSearchState>{TSearchState::ssSearching, TSearchState::ssFinished,
                                         TSearchState::ssDiscarded}));
    // The handler writes to a log local to this pass of the loop, so it has to be removed before
    // that log is gone.
    c.fEvent->Remove(token);
  }
}

TEST_F(SearchTest, TwoSearchesFinishingOnTwoPoolsFireContainerFinishedOnce) {
  auto container = TSearchContainer::Create(MakeRoots({fA, fB}));
  TStateLog containerStates;
  container->GetOnStateChanged().Add(containerStates.Handler());
  const TPresenterID first = TKnownPresenters::Results, second = TKnownPresenters::PieChart;
  for (int round = 1; round <= 20; ++round) {
    auto one = MakeSearch({fA}, 1);
    auto two = MakeSearch({fB}, 1);
    container->RegisterSearch(one, {first});
    container->RegisterSearch(two, {second});
    one->Restart({first});
    // The first search may be done before this line runs. The second has not finished by then, so
    // the container must not report ssFinished yet.
    two->Restart({second});
    // The log is kept over all rounds, so the wait asks for the total: in round 3, for the third
    // ssFinished.
    ASSERT_TRUE(containerStates.WaitFor(TSearchState::ssFinished, round));
    // Both searches are done once the container is.
    EXPECT_EQ(one->GetSearchState(), TSearchState::ssFinished);
    EXPECT_EQ(two->GetSearchState(), TSearchState::ssFinished);
    container->UnregisterSearches({first, second});
  }
  detail::WaitForSearchPoolReaper(20000);
  // Counted after the wait for the reaper, so that a second event raised late by a pool that is
  // ending would show up as a number above 20.
  EXPECT_EQ(containerStates.Count(TSearchState::ssFinished), 20);
}

/// A search whose state, once armed, is read and then held until Release:
/// the reader goes on with what it read, however the search changed meanwhile.
class TStaleReadSearch : public TFolderSearch {
public:
  using TFolderSearch::TFolderSearch;

  // The state is read before the lock, so what is returned may be outdated by the time the reader
  // is let go. Clearing fArmed means just one reader is held; the wait gives up the lock, so other
  // readers pass meanwhile. Without a Release the reader goes on after kTimeout.
  TSearchState GetSearchState() const override {
    const TSearchState state = TFolderSearch::GetSearchState();
    std::unique_lock lock(fLock);
    if (fArmed) {
      fArmed = false;
      fHeld = true;
      fChanged.notify_all();
      fChanged.wait_for(lock, kTimeout, [&] { return !fHeld; });
    }
    return state;
  }
  void Arm() {
    std::lock_guard lock(fLock);
    fArmed = true;
  }
  // Returns false if nobody read the state in time, so the caller can still clean up before it
  // fails.
  bool WaitUntilHeld() {
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, kTimeout, [&] { return fHeld; });
  }
  void Release() {
    std::lock_guard lock(fLock);
    fHeld = false;
    fChanged.notify_all();
  }

private:
  mutable std::mutex fLock;
  mutable std::condition_variable fChanged;
  mutable bool fArmed = false; // Guarded by fLock.
  mutable bool fHeld = false;  // Guarded by fLock.
};

TEST_F(SearchTest, SearchStartingAgainWhileAnotherFinishesKeepsContainerSearching) {
  auto container = TSearchContainer::Create(MakeRoots({fA, fB}));
  auto again = std::make_shared<TStaleReadSearch>(std::vector<std::string>{fA}, fGate, fLog, 1);
  auto last = MakeSearch({fB}, 1);
  container->RegisterSearch(again, {TKnownPresenters::Results});
  container->RegisterSearch(last, {TKnownPresenters::PieChart});
  again->ChangeSearchState(TSearchState::ssSearching);
  last->ChangeSearchState(TSearchState::ssSearching);
  again->ChangeSearchState(TSearchState::ssFinished);
  ASSERT_EQ(container->GetContainerState(), TSearchState::ssSearching);
  TStateLog containerStates;
  // Attached only now, so the counts below leave out the changes made while setting up.
  container->GetOnStateChanged().Add(containerStates.Handler());
  // The last search finishes and reads the other one finished; before it
  // acts on that, the other one starts a new run.
  again->Arm();
  // Needs a thread of its own: the change makes the container ask the other search for its state,
  // and that call blocks until Release.
  std::thread finishing([&] { last->ChangeSearchState(TSearchState::ssFinished); });
  const bool held = again->WaitUntilHeld();
  if (held)
    again->ChangeSearchState(TSearchState::ssSearching);
  again->Release();
  finishing.join();
  // Asserted only after the join. Leaving the test earlier would destroy a thread that is still
  // joinable, which ends the whole process.
  ASSERT_TRUE(held);
  EXPECT_EQ(container->GetContainerState(), TSearchState::ssSearching);
  EXPECT_EQ(containerStates.Count(TSearchState::ssFinished), 0);
  // Now both searches really are finished, so the container must follow, and with exactly one
  // event.
  again->ChangeSearchState(TSearchState::ssFinished);
  EXPECT_EQ(container->GetContainerState(), TSearchState::ssFinished);
  EXPECT_EQ(containerStates.Count(TSearchState::ssFinished), 1);
}

TEST_F(SearchTest, OneSearchFinishedWhileAnotherSearchesKeepsContainerSearching) {
  fGate = std::make_shared<TGate>(false);
  auto container = TSearchContainer::Create(MakeRoots({fA, fB}));
  // Has an open gate of its own, while the other search uses the closed one from the fixture; so
  // this one can finish while the other is certainly still at its first entry.
  auto quick = std::make_shared<TFolderSearch>(std::vector<std::string>{fA},
                                               std::make_shared<TGate>(), fLog, 1);
  auto held = MakeSearch({fB}, 1);
  container->RegisterSearch(quick, {TKnownPresenters::Results});
  container->RegisterSearch(held, {TKnownPresenters::PieChart});
  held->Restart({TKnownPresenters::PieChart});
  quick->Restart({TKnownPresenters::Results});
  ASSERT_TRUE(WaitUntil([&] { return quick->GetSearchState() == TSearchState::ssFinished; }));
  EXPECT_EQ(container->GetContainerState(), TSearchState::ssSearching);
  fGate->Open();
  EXPECT_TRUE(
      WaitUntil([&] { return container->GetContainerState() == TSearchState::ssFinished; }));
}

/// A root whose storage service reports a sign-in state.
class TRemoteRoot : public TFolderRoot, public IRemoteStorageServiceProvider {
public:
  class TService : public IRemoteStorageService {
  public:
    explicit TService(TAuthenticationState pState) : fState(pState) {}
    void Delete(const std::shared_ptr<IHierarchicalBase>&, bool) override {}
    void Upload(const std::string&, const std::shared_ptr<IHierarchicalBase>&) override {}
    void Download(const std::shared_ptr<IHierarchicalBase>&, const std::string&) override {}
    void Copy(const std::string&, const std::string&) override {}
    void Authenticate() override {}
    TAuthenticationState GetAuthenticationState() override { return fState; }
    // The only call that changes the state; the other operations do nothing, so a state that
    // differs after a Restart shows that the sign-in was reset.
    void ResetAuthentication() override { fState = TAuthenticationState::None; }
    std::atomic<TAuthenticationState> fState;
  };
  TRemoteRoot(std::string pPath, TAuthenticationState pState)
      : TFolderRoot(std::move(pPath)), fService(std::make_shared<TService>(pState)) {}
  std::shared_ptr<IRemoteStorageService> GetRemoteStorageService() override { return fService; }
  // Public, so that a test can read the state of the very service the search was given.
  const std::shared_ptr<TService> fService;
};

TEST_F(SearchTest, RestartResetsFailedAndCancelledSignInsOnly) {
  struct TCase {
    TAuthenticationState fBefore, fAfter;
  };
  const std::vector<TCase> cases{
      {TAuthenticationState::None, TAuthenticationState::None},
      {TAuthenticationState::Issued, TAuthenticationState::Issued}, // a sign-in is running
      {TAuthenticationState::Authenticated, TAuthenticationState::Authenticated},
      {TAuthenticationState::Failed, TAuthenticationState::None},
      {TAuthenticationState::Cancelled, TAuthenticationState::None},
  };
  std::vector<std::shared_ptr<IHierarchicalRoot>> roots;
  std::vector<std::shared_ptr<TRemoteRoot>> remote;
  for (size_t i = 0; i < cases.size(); ++i) {
    // These folders do not exist, which does not matter here: the search gets no paths and
    // therefore fills none of the roots.
    remote.push_back(
        std::make_shared<TRemoteRoot>(fA + "/remote" + std::to_string(i), cases[i].fBefore));
    roots.push_back(remote.back());
  }
  // Without paths no work items are made, so any reset comes from the Restart of the base class,
  // working on the registry. The states are read right after Restart, so the resets must be done
  // when it returns.
  auto search = MakeSearch({});
  search->SetSearchRoots(std::make_shared<TDSMCustomRoots>(roots));
  search->Restart({TKnownPresenters::Results});
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(EnumIdentifier(cases[i].fBefore));
    EXPECT_EQ(remote[i]->fService->GetAuthenticationState(), cases[i].fAfter);
  }
}

TEST_F(SearchTest, ConcurrentFirstRequestsGetOneRegistry) {
  std::atomic<int> made{0};
  TBaseSearch::SetScanRootsFactory([&] {
    made.fetch_add(1);
    return TDSMCustomRoots::Create();
  });
  auto search = MakeSearch({});
  std::vector<std::shared_ptr<IScanRoots>> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { seen[i] = search->GetSearchRoots(); });
  for (auto& thread : threads)
    thread.join();
  // The factory is static and refers to a local of this test, so it has to be taken out before the
  // test ends or a later search would call into a dead frame.
  TBaseSearch::SetScanRootsFactory(nullptr);
  for (const auto& roots : seen)
    EXPECT_EQ(roots, seen[0]);
  // Threads that race may each have a registry made; what counts is that all of them receive the
  // same one.
  EXPECT_GE(made.load(), 1);
}

TEST_F(SearchTest, StopAndDisposeWithoutRunFinishAndDoNothingElse) {
  auto search = MakeSearch({});
  TStateLog log;
  search->GetOnStateChanged().Add(log.Handler());
  search->Dispose(); // no token: nothing to cancel
  EXPECT_EQ(search->GetCancellationToken(), nullptr);
  search->Stop();
  EXPECT_EQ(search->GetSearchState(), TSearchState::ssFinished);
  // No ssSearching, as nothing ran, and a single ssFinished for Dispose and Stop together.
  EXPECT_EQ(log.States(), (std::vector<TSearchState>{TSearchState::ssFinished}));
}

TEST_F(SearchTest, ManySearchesStartedAndCancelledFromSeveralThreadsLeaveNothingBehind) {
  int rootsBefore = TFolderRoot::sLive.load();
  // Weak pointers throughout: strong ones would keep alive the very objects whose end is checked
  // below.
  std::vector<std::weak_ptr<ISearch>> searches;
  std::vector<std::weak_ptr<TResultList>> lists;
  std::mutex seenLock;
  {
    auto roots = MakeRoots({fA, fB});
    // Filled once up front, so the searches only walk them.
    for (const std::string& path : {fA, fB})
      roots->FindRoot(path)->Initialize();
    auto container = TSearchContainer::Create(roots, [&] {
      return std::static_pointer_cast<ISearch>(MakeSearch({fA, fB}));
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        // Each thread has its own id, so a start replaces only searches of the same thread.
        // StopAllSearches still reaches across threads and meets their searches at any point of a
        // run.
        TPresenterID id = TGuid::NewGuid();
        for (int i = 0; i < 15; ++i) {
          std::shared_ptr<ISearch> search = container->StartSearch({id}, nullptr);
          std::shared_ptr<TResultList> list;
          container->GetSearchCollection()->TryGetValue(id, list);
          {
            std::lock_guard lock(seenLock);
            searches.push_back(search);
            lists.push_back(list);
          }
          // Adding t shifts the pattern, so in the same round the 4 threads take 4 different ways
          // out. Thread 1 ends with (1 + 14) % 4 = 3 and leaves its last search to be ended with
          // the container, unless another thread stops it first.
          switch ((t + i) % 4) {
          case 0:
            search->Stop();
            break;
          case 1:
            container->UnregisterSearches({id});
            break;
          case 2:
            container->StopAllSearches();
            break;
          default:
            break; // replaced by the next start, or by the container's end
          }
        }
      });
    }
    for (auto& thread : threads)
      thread.join();
    // No Dispose: letting go of the container must be enough, since its
    // searches hold it only weakly.
    std::weak_ptr<TSearchContainer> weakContainer = container;
    container.reset();
    // A search's worker that is just ending may hold it a moment longer.
    EXPECT_TRUE(WaitUntil([&] { return weakContainer.expired(); }));
  }
  ASSERT_TRUE(detail::WaitForSearchPoolReaper(20000));
  EXPECT_TRUE(WaitUntil([&] { return detail::LiveSearchPools() == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return fLog->AllEnded(); }));
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard lock(seenLock);
    return std::all_of(searches.begin(), searches.end(),
                       [](const auto& pSearch) { return pSearch.expired(); });
  }));
  // Compared with 0 and not with an earlier value, so searches left behind by a previous test in
  // the same process would fail it too.
  EXPECT_EQ(TFolderSearch::sLive.load(), 0);
  for (const auto& list : lists)
    EXPECT_TRUE(list.expired());
  EXPECT_EQ(TFolderRoot::sLive.load(), rootsBefore);
  // 4 threads with 15 starts each; this shows that the checks above did not pass on an empty list.
  EXPECT_EQ(searches.size(), 60u);
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

/// Content readers, the expression kind and the user's answer, as set.
class TFakeIFilterServices : public IIFilterWarningServices {
public:
  // Answers from the field and ignores the expression, which is why the tests can pass a null one.
  bool IsFileContentSearchActive(const std::shared_ptr<IExpression>&) override { return fContent; }
  // Keeps the questions in order, so a test can see both which readers were asked about and where
  // the asking stopped.
  bool IsIFilterRegistered(const std::string& pExtension) override {
    fAsked.push_back(pExtension);
    return fRegistered.count(pExtension) > 0;
  }
  // Stands in for the user: hands back the preset button and tick, and keeps the title and the
  // number of dialogs for the checks.
  int ShowDialog(const TIFilterWarningDialog& pDialog, bool& pDoNotShowAgain) override {
    ++fDialogs;
    fTitle = pDialog.Title;
    pDoNotShowAgain = fTick;
    return fButton;
  }
  void OpenUrl(const std::string& pUrl) override { fOpened = pUrl; }
  std::string GetKnowledgeBaseUrl() override { return "https://kb.example"; }

  bool fContent = true;
  std::set<std::string> fRegistered;
  int fButton = TIFilterWarningDialog::kContinue;
  bool fTick = false;
  std::vector<std::string> fAsked;
  int fDialogs = 0;
  std::string fTitle, fOpened;
};

TEST(SearchIFilterTest, WarnsOnlyWhenAnOfficeReaderIsMissingAndStoresTheCheckBox) {
  using D = TIFilterWarningDialog;
  // fShow goes in by reference and fShowAfter is its expected value afterwards. In the table the
  // result is 11 when no dialog appears or the user continues or closes it, and 3 after kAbort and
  // kShowMoreInformation.
  struct TCase {
    const char* fName;
    bool fShow, fCheckExpression, fContent;
    std::set<std::string> fRegistered;
    int fButton;
    bool fTick;
    int fResult, fDialogs;
    bool fShowAfter;
    const char* fOpened;
  };
  const std::vector<TCase> cases{
      {"warning off", false, false, true, {}, D::kContinue, false, 11, 0, false, ""},
      {"no content expression", true, true, false, {}, D::kContinue, false, 11, 0, true, ""},
      {"all readers there",
       true,
       false,
       true,
       {"docx", "xlsx", "pptx"},
       D::kAbort,
       false,
       11,
       0,
       true,
       ""},
      {"continue and tick", true, false, true, {"docx"}, D::kContinue, true, 11, 1, false, ""},
      {"closed", true, true, true, {}, 0, false, 11, 1, true, ""},
      {"abort", true, false, true, {}, D::kAbort, false, 3, 1, true, ""},
      {"more information",
       true,
       false,
       true,
       {"docx", "xlsx"},
       D::kShowMoreInformation,
       false,
       3,
       1,
       true,
       "https://kb.example/7570"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fName);
    // Made anew for each case, so the dialog count and the opened address start out empty.
    TFakeIFilterServices services;
    services.fContent = c.fContent;
    services.fRegistered = c.fRegistered;
    services.fButton = c.fButton;
    services.fTick = c.fTick;
    // A copy, since the check may write to it: with the box ticked, as in "continue and tick", it
    // turns from true to false.
    bool show = c.fShow;
    EXPECT_EQ(TBaseSearch::CheckIfIFilterMissing(nullptr, c.fCheckExpression, show, services),
              c.fResult);
    EXPECT_EQ(services.fDialogs, c.fDialogs);
    EXPECT_EQ(show, c.fShowAfter);
    EXPECT_EQ(services.fOpened, c.fOpened);
    if (c.fDialogs > 0) {
      EXPECT_EQ(services.fTitle,
                "No file content reader for Office files is installed on your system.");
    }
  }
  // Asked in the order Word, Excel, PowerPoint, up to the first one missing.
  TFakeIFilterServices services;
  // The PowerPoint reader is there but is not asked about, because the missing Excel reader has
  // already settled the answer.
  services.fRegistered = {"docx", "pptx"};
  bool show = true;
  TBaseSearch::CheckIfIFilterMissing(nullptr, false, show, services);
  EXPECT_EQ(services.fAsked, (std::vector<std::string>{"docx", "xlsx"}));
}

} // namespace
} // namespace norvane
