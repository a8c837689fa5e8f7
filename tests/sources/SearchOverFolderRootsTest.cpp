// A search over two folder roots whose fill walks the real folders with the
// file-system enumerators of this folder (made by the container's enumerator
// factory): its states, the result lists per presenter holding exactly the
// entries a std::filesystem listing shows, an error for a root that cannot be
// read, and Stop mid-run ending every worker.
#include "concurrency/ThreadingPool.h"
#include "model/HierarchicalObject.h"
#include "model/metadata/MetaDataColumns.h"
#include "model/roots/Root.h"
#include "model/roots/RootRegistry.h"
#include "model/search/Lists.h"
#include "model/search/Search.h"
#include "services/GlobalContainer.h"
#include "sources/SourcesServices.h"
#include "sources/filesystem/HierarchicalEnumerator.h"
#include "tests/model/SearchTestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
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

/// A root over a local folder: its fill walks the folder tree with the
/// enumerators the factory makes, descending through the child enumerators,
/// and keeps one item per entry. A folder that cannot be read makes the
/// enumerator raise, and with it the fill.
class TWalkedFolderRoot : public TBaseRoot {
public:
  TWalkedFolderRoot(std::string pPath, std::shared_ptr<IHierarchicalEnumeratorFactory> pFactory)
      : TBaseRoot(std::move(pPath)), fFactory(std::move(pFactory)) {}

  std::shared_ptr<IHierarchicalElement> GetRootElement() override { return nullptr; }
  std::vector<std::shared_ptr<THierarchicalObject>> Items() const {
    std::lock_guard lock(fLock);
    return fItems;
  }
  /// The items hold the root; disposing them breaks that cycle.
  void Dispose() override {
    TBaseRoot::Dispose();
    std::vector<std::shared_ptr<THierarchicalObject>> items;
    {
      std::lock_guard lock(fLock);
      items.swap(fItems);
    }
    for (const auto& item : items)
      item->Dispose();
  }

protected:
  bool Fill() override {
    std::vector<std::shared_ptr<THierarchicalObject>> found;
    Walk(fFactory->CreateForPath(GetPath(), {}, false), found);
    std::lock_guard lock(fLock);
    fItems = found;
    return !fItems.empty();
  }

private:
  void Walk(const std::shared_ptr<IHierarchicalEnumerator>& pEnumerator,
            std::vector<std::shared_ptr<THierarchicalObject>>& pFound) {
    while (!IsCanceled() && pEnumerator->Next()) {
      pFound.push_back(THierarchicalObject::Create(*pEnumerator, SharedSelf<IHierarchicalRoot>()));
      if (pEnumerator->IsFolder())
        if (std::shared_ptr<IHierarchicalEnumerator> child =
                pEnumerator->GetChildHierarchicalEnumerator())
          Walk(child, pFound);
    }
  }

  const std::shared_ptr<IHierarchicalEnumeratorFactory> fFactory;
  mutable std::mutex fLock;
  std::vector<std::shared_ptr<THierarchicalObject>> fItems; // Guarded by fLock.
};

/// One work item per root path on the search's pool: fills the root when
/// needed, then adds its items to the result list of each presenter; a root
/// that cannot be read goes to the error list. Work items hold the search
/// weakly.
class TWalkSearch : public TBaseSearch {
public:
  TWalkSearch(std::vector<std::string> pPaths, std::shared_ptr<TGate> pGate,
              std::shared_ptr<TWorkerLog> pLog)
      : fPaths(std::move(pPaths)), fGate(std::move(pGate)), fLog(std::move(pLog)) {}

  int GetProgress() override { return 0; }
  std::shared_ptr<TSearchExpressions> GetSearchExpressions() override {
    return std::make_shared<TConcurrentDictionary<TPresenterID, std::shared_ptr<IExpression>>>();
  }

  void Restart(const TPresenterIDs& pPresenterIDs) override {
    TBaseSearch::Restart(pPresenterIDs);
    SetSearchPaths(fPaths);
    std::vector<std::shared_ptr<TResultList>> lists;
    if (std::shared_ptr<TSearchCollection> collection = QuerySearchContainer())
      for (const TPresenterID& id : pPresenterIDs) {
        std::shared_ptr<TResultList> list;
        if (collection->TryGetValue(id, list))
          lists.push_back(list);
      }
    std::shared_ptr<ICancellationToken> token = GetCancellationToken();
    std::shared_ptr<TWorkerThreadPool> pool = GetThreadPool();
    pool->SetMinWorkerThreads(static_cast<int>(fPaths.size()));
    std::weak_ptr<TWalkSearch> weakSelf = SharedSelf<TWalkSearch>();
    std::vector<std::shared_ptr<IWorkItem>> items;
    for (const std::string& path : fPaths) {
      auto root = std::dynamic_pointer_cast<TWalkedFolderRoot>(GetSearchRoots()->FindRoot(path));
      auto item = TAsyncProcedure::Create(
          [weakSelf, root, path, lists, token] {
            if (std::shared_ptr<TWalkSearch> self = weakSelf.lock())
              self->SearchRoot(root, path, lists, token);
          },
          token);
      item->SetFireOnWorkDoneSynchronized(false);
      items.push_back(item);
    }
    pool->AddWorkItems(items, TPriority::Normal);
  }

private:
  void SearchRoot(const std::shared_ptr<TWalkedFolderRoot>& pRoot, const std::string& pPath,
                  const std::vector<std::shared_ptr<TResultList>>& pLists,
                  const std::shared_ptr<ICancellationToken>& pToken) {
    fLog->Record();
    if (!pRoot->GetRootState().Contains(TRootState::rsScanFinished))
      pRoot->Initialize();
    if (std::string error = pRoot->GetFillError(); !error.empty()) {
      GetErrorList()->Add(THierarchicalBaseDummy::Create(pPath, error, pRoot));
      return;
    }
    int64_t files = 0, folders = 0;
    for (const auto& item : pRoot->Items()) {
      fGate->Pass(pToken);
      if (pToken->IsCancellationRequested())
        break;
      for (const auto& list : pLists)
        list->Add(item);
      ++(item->IsFolder() ? folders : files);
    }
    AddProcessedItems(pPath, files, folders);
  }

  const std::vector<std::string> fPaths;
  const std::shared_ptr<TGate> fGate;
  const std::shared_ptr<TWorkerLog> fLog;
};

/// Path, size and folder flag of an entry.
using TListing = std::vector<std::tuple<std::string, int64_t, bool>>;

TListing ListingOf(const std::shared_ptr<TResultList>& pList) {
  TListing listing;
  for (const auto& item : pList->ToArray())
    listing.emplace_back(item->GetFormattedString(MetaDataColumn(TViewType::vt_FullPath)),
                         item->GetSize(), item->IsFolder());
  std::sort(listing.begin(), listing.end());
  return listing;
}

/// Folders A (with a subfolder) and B in a temporary directory, a path
/// beside them that does not exist, and the container's enumerator factory
/// over the file-system enumerators alone.
class SearchOverFolderRootsTest : public ::testing::Test {
protected:
  void SetUp() override {
    fSavedClasses = THierarchicalEnumeratorFactory::ExchangeRegisteredClasses({});
    RegisterSourcesServices(fContainer);
    fContainer.Build();
    fFactory = fContainer.Resolve<IHierarchicalEnumeratorFactory>();
    fBase = fs::temp_directory_path() /
            ("norvane-searchwalk-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(fBase);
    fA = (fBase / "A").string();
    fB = (fBase / "B").string();
    fMissing = (fBase / "Missing").string();
    MakeFile(fBase / "A" / "a1.txt", "one");
    MakeFile(fBase / "A" / "a2.txt", "");
    MakeFile(fBase / "A" / "sub" / "a3.txt", "three3");
    MakeFile(fBase / "B" / "b1.txt", "b");
    MakeFile(fBase / "B" / "B1.txt", "B and more"); // differs by case only: another file
  }
  void TearDown() override {
    detail::WaitForSearchPoolReaper(20000);
    for (const auto& root : fRoots)
      root->Dispose();
    fs::remove_all(fBase);
    THierarchicalEnumeratorFactory::ExchangeRegisteredClasses(std::move(fSavedClasses));
  }

  static void MakeFile(const fs::path& pPath, const std::string& pText) {
    fs::create_directories(pPath.parent_path());
    std::ofstream(pPath) << pText;
  }
  TListing ExpectedListing() const {
    TListing listing;
    for (const std::string& root : {fA, fB})
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        bool folder = entry.is_directory();
        listing.emplace_back(entry.path().string(),
                             folder ? 0 : static_cast<int64_t>(entry.file_size()), folder);
      }
    std::sort(listing.begin(), listing.end());
    return listing;
  }
  std::shared_ptr<IScanRoots> MakeRoots(const std::vector<std::string>& pPaths) {
    std::vector<std::shared_ptr<IHierarchicalRoot>> roots;
    for (const std::string& path : pPaths) {
      fRoots.push_back(std::make_shared<TWalkedFolderRoot>(path, fFactory));
      roots.push_back(fRoots.back());
    }
    return std::make_shared<TDSMCustomRoots>(roots);
  }
  std::shared_ptr<TWalkSearch> MakeSearch(std::vector<std::string> pPaths) {
    return std::make_shared<TWalkSearch>(std::move(pPaths), fGate, fLog);
  }

  std::vector<THierarchicalEnumeratorClass> fSavedClasses;
  TVellGlobalContainer fContainer;
  std::shared_ptr<IHierarchicalEnumeratorFactory> fFactory;
  std::vector<std::shared_ptr<TWalkedFolderRoot>> fRoots;
  fs::path fBase;
  std::string fA, fB, fMissing;
  std::shared_ptr<TGate> fGate = std::make_shared<TGate>(true);
  std::shared_ptr<TWorkerLog> fLog = std::make_shared<TWorkerLog>();
};

TEST_F(SearchOverFolderRootsTest, ListsPerPresenterHoldEveryWalkedEntryAndTheMissingRootIsAnError) {
  TStateLog containerStates, searchStates;
  std::shared_ptr<TWalkSearch> search;
  auto container = TSearchContainer::Create(MakeRoots({fA, fB, fMissing}), [&] {
    return search = MakeSearch({fA, fB, fMissing});
  });
  container->GetOnStateChanged().Add(containerStates.Handler());
  const TPresenterIDs ids{TKnownPresenters::Results, TKnownPresenters::DetailsList};
  container->StartSearch(ids, searchStates.Handler());
  ASSERT_TRUE(containerStates.WaitFor(TSearchState::ssFinished));

  const std::vector<TSearchState> run{TSearchState::ssSearching, TSearchState::ssFinished};
  EXPECT_EQ(searchStates.States(), run);
  EXPECT_EQ(containerStates.States(), run);

  // Each presenter's list holds every file and folder of both trees, with
  // the sizes the walk read; "b1.txt" and "B1.txt" both.
  const TListing expected = ExpectedListing();
  ASSERT_EQ(expected.size(), 6u);
  for (const TPresenterID& id : ids) {
    std::shared_ptr<TResultList> list;
    ASSERT_TRUE(container->GetSearchCollection()->TryGetValue(id, list));
    EXPECT_EQ(ListingOf(list), expected);
  }

  // One error, naming the root that does not exist.
  std::vector<std::shared_ptr<IHierarchicalObject>> errors = search->GetErrorList()->ToArray();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->GetFormattedString(MetaDataColumn(TViewType::vt_FullPath)), fMissing);
  EXPECT_FALSE(errors[0]->GetFormattedString(MetaDataColumn(TViewType::vt_Error)).empty());
  EXPECT_FALSE(fRoots[2]->GetRootState().Contains(TRootState::rsScanFinished));

  TItemCount count;
  ASSERT_TRUE(search->GetNumberOfProcessedItems()->TryGetValue(fA, count));
  EXPECT_EQ(count.Files, 3);
  EXPECT_EQ(count.Folders, 1);
  ASSERT_TRUE(search->GetNumberOfProcessedItems()->TryGetValue(fB, count));
  EXPECT_EQ(count.Files, 2);
  EXPECT_EQ(count.Folders, 0);
  EXPECT_FALSE(search->GetNumberOfProcessedItems()->ContainsKey(fMissing));
  container->Dispose();
}

TEST_F(SearchOverFolderRootsTest, StopMidWalkCancelsTheRunAndEndsEveryWorker) {
  fGate = std::make_shared<TGate>(false);
  auto container = TSearchContainer::Create(MakeRoots({fA, fB}));
  auto search = MakeSearch({fA, fB});
  TStateLog states;
  search->GetOnStateChanged().Add(states.Handler());
  container->RegisterSearch(search, {TKnownPresenters::Results});
  search->Restart({TKnownPresenters::Results});
  std::weak_ptr<TWorkerThreadPool> pool = search->GetThreadPool();

  // Both roots were walked and each worker is held at its first item.
  ASSERT_TRUE(fGate->WaitForWaiters(2));
  EXPECT_EQ(search->GetSearchState(), TSearchState::ssSearching);
  std::shared_ptr<ICancellationToken> token = search->GetCancellationToken();

  search->Stop();

  EXPECT_EQ(search->GetSearchState(), TSearchState::ssFinished);
  EXPECT_TRUE(token->IsCancellationRequested());
  EXPECT_TRUE(pool.expired());
  EXPECT_EQ(fLog->Count(), 2u);
  EXPECT_TRUE(WaitUntil([&] { return fLog->AllEnded(); }));
  EXPECT_EQ(states.States(),
            (std::vector<TSearchState>{TSearchState::ssSearching, TSearchState::ssFinished}));
  std::shared_ptr<TResultList> results;
  ASSERT_TRUE(container->GetSearchCollection()->TryGetValue(TKnownPresenters::Results, results));
  EXPECT_EQ(results->GetCount(), 0); // both held before their first item
  container->Dispose();
}

} // namespace
} // namespace norvane
