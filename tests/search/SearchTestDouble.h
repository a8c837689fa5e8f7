// The search that work items under test belong to: the real search base
// (token, pool, scan errors) with a plain concurrent list as result list.
#pragma once

#include "concurrency/GenericsList.h"
#include "concurrency/ThreadingPool.h"
#include "model/search/Search.h"
#include "ntfs/NtfsServices.h"
#include "search/Patterns.h"
#include "search/SearchInterfaces.h"
#include "search/SearchServices.h"
#include "search/SearchWorkItems.h"
#include "services/GlobalContainer.h"
#include "settings/DiskSpaceOptions.h"
#include "tests/ntfs/RootTestSupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace norvane::search_test {

/// Registers what a search over index and folder roots needs in the global
/// container: the roots' services, patterns, the settings' providers, the
/// index and the search.
inline void RegisterSearchRunServices() {
  root_test::RegisterServices();
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  RegisterPatternServices(container);
  RegisterDiskSpaceOptionsServices(container);
  RegisterNtfsServices(container);
  RegisterSearchServices(container);
  container.Build();
}

/// A search for work item tests. Prepare starts a run (options, fresh token,
/// nothing found, no scan errors); Queue/RunOnPool hand work items to its
/// pool and WaitDone waits until the pool ran everything. Thread-safe as far
/// as the work items use it; the test thread drives the runs.
class TTestSearch : public TBaseSearch, public IMftSearch {
public:
  TTestSearch() : fResults(TConcurrentList<std::shared_ptr<IHierarchicalObject>>::CreateList()) {}

  static std::shared_ptr<TTestSearch> Create() { return std::make_shared<TTestSearch>(); }

  std::shared_ptr<ISearch> AsSearch() override { return SharedSelf<ISearch>(); }
  std::shared_ptr<IMftSearch> Self() { return SharedSelf<IMftSearch>(); }
  void Start(std::shared_ptr<IMftSearchOptions>) override {}
  std::shared_ptr<IHierarchicalRoot> AddIndexRoot(const std::string&) override { return nullptr; }
  void RemoveIndexRoot(const std::string&, bool) override {}
  void RefreshIndexRoots() override {}
  void SetSearchOptions(std::shared_ptr<IMftSearchOptions> pOptions) override {
    std::lock_guard lock(fLock);
    fOptions = std::move(pOptions);
  }
  std::shared_ptr<IMftSearchOptions> GetSearchOptions() override {
    std::lock_guard lock(fLock);
    return fOptions;
  }
  void Discard() override {
    EndRun();
    CancelRun();
  }
  int32_t IncrementSearchedItemsCount() override { return fSearched.fetch_add(1); }
  int32_t AddSearchedItemsCount(int32_t pCount) override { return fSearched.fetch_add(pCount); }
  int32_t GetSearchedItemsCount() override { return fSearched.load(); }
  void AddUncheckedNames(int64_t pCount) override { fUnchecked.fetch_add(pCount); }
  int64_t GetUncheckedNamesCount() const override { return fUnchecked.load(); }
  std::shared_ptr<TWorkerThreadPool> GetThreadPool() override {
    return TBaseSearch::GetThreadPool();
  }
  void SetEstimatedItemsCount(int32_t pValue) override { fEstimated.store(pValue); }
  std::shared_ptr<ICancellationToken> GetCancellationToken() const override {
    return TBaseSearch::GetCancellationToken();
  }
  std::shared_ptr<TResultList> GetMainResultList() override { return fResults; }
  bool QueueRunWork(const std::shared_ptr<ICancellationIndicator>& pRunToken,
                    std::shared_ptr<IWorkItem> pItem) override {
    std::lock_guard lock(fRunLock);
    std::shared_ptr<ICancellationIndicator> current = GetCancellationToken();
    if (!pRunToken || current != pRunToken || pRunToken->IsCancellationRequested())
      return false;
    GetThreadPool()->AddWorkItem(std::move(pItem), TPriority::Normal);
    return true;
  }
  void AddRunFollower(const std::shared_ptr<ICancellationIndicator>&,
                      const std::shared_ptr<IDisposable>& pFollower) override {
    std::lock_guard lock(fRunLock);
    fFollowers.push_back(pFollower);
  }
  TRunTables ReadRunTables(const std::shared_ptr<ICancellationIndicator>&,
                           IMftRoot& pRoot) override {
    return {pRoot.GetFiles(), pRoot.GetFolders(),
            (static_cast<uint32_t>(pRoot.GetRootState().Bits()) & mft_state::Filling) != 0};
  }
  void KeepWalkSnapshot(const std::shared_ptr<IFileDictionary>&,
                        std::shared_ptr<const TEntrySnapshot>) override {}
  std::shared_ptr<TSearchExpressions> GetSearchExpressions() override { return nullptr; }
  int GetProgress() override { return -1; }

  void ThreadsDone() override {
    std::lock_guard lock(fLock);
    fDone = true;
    fDoneChanged.notify_all();
  }

  /// Prepares a run: options, a fresh token, empty results, scan errors and
  /// count.
  void Prepare(std::shared_ptr<IMftSearchOptions> pOptions) {
    // The last run ends: nothing of it reaches this one's results. Its pool
    // stops too (a follower's batch queued before the end may still run),
    // before the results are cleared, as a real start does.
    EndRun();
    CancelRun();
    SetSearchOptions(std::move(pOptions));
    fResults->Clear();
    GetErrorList()->Clear();
    fSearched.store(0);
    fUnchecked.store(0);
    {
      std::lock_guard lock(fLock);
      fDone = false;
    }
    Restart({});
  }
  /// Queues the work items of the roots (all at once, so the pool cannot
  /// run dry in between).
  void Queue(const std::vector<std::shared_ptr<IHierarchicalRoot>>& pRoots) {
    std::vector<std::shared_ptr<IWorkItem>> items;
    for (const auto& root : pRoots)
      items.push_back(TBaseSearchWorkItem::CreateForSearch(SharedSelf<IMftSearch>(), root));
    GetThreadPool()->AddWorkItems(items, TPriority::Normal);
  }
  /// Blocking: true when the pool ran everything within 60 s.
  bool WaitDone() {
    std::unique_lock lock(fLock);
    return fDoneChanged.wait_for(lock, std::chrono::seconds(60), [this] { return fDone; });
  }
  /// Prepare, Queue, WaitDone.
  bool Run(std::shared_ptr<IMftSearchOptions> pOptions,
           const std::vector<std::shared_ptr<IHierarchicalRoot>>& pRoots) {
    Prepare(std::move(pOptions));
    Queue(pRoots);
    return WaitDone();
  }
  /// Queues pItem and waits (60 s at most) until the pool ran everything.
  bool RunOnPool(std::shared_ptr<IWorkItem> pItem) {
    GetThreadPool()->AddWorkItem(std::move(pItem), TPriority::Normal);
    return WaitDone();
  }

  /// The full paths of the results, as often as each is listed.
  std::multiset<std::string> ResultPaths() const {
    std::multiset<std::string> paths;
    for (const auto& item : fResults->ToArray())
      paths.insert(item->GetFullPath());
    return paths;
  }
  std::vector<std::shared_ptr<IHierarchicalObject>> ResultItems() const {
    return fResults->ToArray();
  }
  size_t ResultCount() const { return static_cast<size_t>(fResults->GetCount()); }
  std::vector<std::shared_ptr<IHierarchicalObject>> Errors() { return GetErrorList()->ToArray(); }
  /// The last estimate the work items gave.
  int32_t Estimated() const { return fEstimated.load(); }

private:
  /// Cancels the current run's token (no later work of it is queued) and
  /// lets its followers go.
  void EndRun() {
    std::vector<std::weak_ptr<IDisposable>> followers;
    {
      std::lock_guard lock(fRunLock);
      if (std::shared_ptr<ICancellationToken> token = GetCancellationToken())
        token->Cancel();
      followers.swap(fFollowers);
    }
    for (const auto& weak : followers)
      if (std::shared_ptr<IDisposable> follower = weak.lock())
        follower->Dispose();
  }

  std::mutex fRunLock;
  std::vector<std::weak_ptr<IDisposable>> fFollowers; // Guarded by fRunLock.
  std::mutex fLock;
  std::condition_variable fDoneChanged;
  bool fDone = false;                          // Guarded by fLock.
  std::shared_ptr<IMftSearchOptions> fOptions; // Guarded by fLock.
  std::atomic<int32_t> fSearched{0};
  std::atomic<int64_t> fUnchecked{0};
  std::atomic<int32_t> fEstimated{0};
  const std::shared_ptr<TResultList> fResults;
};

} // namespace norvane::search_test
