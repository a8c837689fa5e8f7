// The search object and the search container.
#include "model/search/Search.h"

#include "model/RemoteStorageInterfaces.h"
#include "model/roots/RootRegistry.h"
#include "model/search/Lists.h"
#include "model/search/detail/PoolReaper.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "services/GlobalContainer.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/PatternLists.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace norvane {

// ---------------------------------------------------------------------------
// TSearchState

std::string_view EnumTypeName(TSearchState) {
  return "TSearchState";
}

std::string_view EnumIdentifier(TSearchState pValue) {
  switch (pValue) {
  case TSearchState::ssInitializing:
    return "ssInitializing";
  case TSearchState::ssSearching:
    return "ssSearching";
  case TSearchState::ssDiscarded:
    return "ssDiscarded";
  case TSearchState::ssFinished:
    return "ssFinished";
  }
  return {};
}

// ---------------------------------------------------------------------------
// TSearchStateChangedEvent

TSearchStateChangedEvent::TToken TSearchStateChangedEvent::Add(TSearchStateChangedHandler pHandler) {
  if (!pHandler)
    return 0;
  auto handler = std::make_shared<const TSearchStateChangedHandler>(std::move(pHandler));
  std::lock_guard lock(fLock);
  TToken token = fNextToken++;
  fHandlers.emplace_back(token, std::move(handler));
  return token;
}

bool TSearchStateChangedEvent::Remove(TToken pToken) {
  std::shared_ptr<const TSearchStateChangedHandler> removed; // released after the lock
  std::lock_guard lock(fLock);
  auto found = std::find_if(fHandlers.begin(), fHandlers.end(),
                            [&](const auto& pEntry) { return pEntry.first == pToken; });
  if (found == fHandlers.end())
    return false;
  removed = std::move(found->second);
  fHandlers.erase(found);
  return true;
}

void TSearchStateChangedEvent::Invoke(TObject* pSender, TSearchState pState) const {
  std::vector<std::shared_ptr<const TSearchStateChangedHandler>> snapshot;
  {
    std::lock_guard lock(fLock);
    snapshot.reserve(fHandlers.size());
    for (const auto& entry : fHandlers)
      snapshot.push_back(entry.second);
  }
  for (const auto& handler : snapshot)
    (*handler)(pSender, pState);
}

size_t TSearchStateChangedEvent::Count() const {
  std::lock_guard lock(fLock);
  return fHandlers.size();
}

void TSearchStateChangedEvent::Clear() {
  decltype(fHandlers) removed; // released after the lock
  std::lock_guard lock(fLock);
  removed.swap(fHandlers);
}

// ---------------------------------------------------------------------------
// TBaseSearch

namespace {

std::mutex gFactoryLock;
TScanRootsFactory gScanRootsFactory; // Guarded by gFactoryLock.

std::mutex gSearchInstanceLock;
std::shared_ptr<ISearch> gSearchInstance; // Guarded by gSearchInstanceLock.
bool gSearchInstanceResolved = false;     // Guarded by gSearchInstanceLock.

std::mutex gContainerInstanceLock;
std::shared_ptr<ISearchContainer> gContainerInstance; // Guarded by gContainerInstanceLock.

std::shared_ptr<TResultList> NewItemList() {
  return TObservableConcurrentList<std::shared_ptr<IHierarchicalObject>>::CreateList();
}

} // namespace

TBaseSearch::TBaseSearch()
    : fScanErrors(NewItemList()),
      fNumberOfProcessedItems(
          std::make_shared<TConcurrentDictionary<std::string, TItemCount>>()) {}

TBaseSearch::~TBaseSearch() {
  Dispose();
  std::shared_ptr<TWorkerThreadPool> pool;
  {
    std::lock_guard lock(fLock);
    pool = std::move(fSearchThreadPool);
    // A new run: what the detached pool reports no longer finishes anything.
    fRunState.fetch_add(uint64_t{1} << 8);
  }
  if (pool) {
    pool->SetOnAllWorkItemsDone(nullptr);
    ReleasePool(std::move(pool));
  }
}

void TBaseSearch::Dispose() {
  std::shared_ptr<ICancellationToken> token = GetCancellationToken();
  if (token)
    token->Cancel();
}

void TBaseSearch::AssignErrorList(std::shared_ptr<TResultList> pList) {
  std::lock_guard lock(fLock);
  fScanErrors = std::move(pList);
}

std::shared_ptr<TResultList> TBaseSearch::GetErrorList() {
  std::lock_guard lock(fLock);
  return fScanErrors;
}

std::shared_ptr<TWorkerThreadPool> TBaseSearch::GetThreadPool() {
  std::lock_guard lock(fLock);
  if (!fSearchThreadPool) {
    std::shared_ptr<TWorkerThreadPool> pool = TWorkerThreadPool::Create(true);
    pool->SetMaxCpuUsage(kMaxCpuUsage);
    // Weak: the pool must not keep its search alive (the search owns the
    // pool), and a search that is gone has nothing to finish.
    std::weak_ptr<TBaseSearch> weakSelf =
        std::dynamic_pointer_cast<TBaseSearch>(weak_from_this().lock());
    const uint64_t run = fRunState.load() >> 8;
    pool->SetOnAllWorkItemsDone([weakSelf, run](bool) {
      if (std::shared_ptr<TBaseSearch> self = weakSelf.lock())
        self->PoolDone(run);
    });
    detail::TrackSearchPool(pool);
    fSearchThreadPool = std::move(pool);
  }
  return fSearchThreadPool;
}

namespace {
/// A search whose pool finished a run, while its ThreadsDone runs on this
/// thread; the first state change of that search belongs to the run.
struct TFinishingRun {
  const TBaseSearch* Search;
  uint64_t Run;
  const TFinishingRun* Outer;
};
thread_local const TFinishingRun* tFinishing = nullptr;
} // namespace

void TBaseSearch::PoolDone(uint64_t pRun) {
  // A pool detached by a cancel reports its dropped items too; that run is
  // finished by whoever cancelled it.
  if ((fRunState.load() >> 8) != pRun)
    return;
  const TFinishingRun mark{this, pRun, tFinishing};
  tFinishing = &mark;
  ThreadsDone();
  tFinishing = mark.Outer;
}

void TBaseSearch::SetSearchRoots(std::shared_ptr<IScanRoots> pRoots) {
  std::shared_ptr<IScanRoots> previous; // released after the lock
  std::lock_guard lock(fLock);
  previous = std::exchange(fSearchRoots, std::move(pRoots));
}

std::shared_ptr<IScanRoots> TBaseSearch::GetSearchRoots() {
  {
    std::lock_guard lock(fLock);
    if (fSearchRoots)
      return fSearchRoots;
  }
  // Made outside the lock; the first one installed wins, the other is let go.
  std::shared_ptr<IScanRoots> created = CreateScanRoots();
  std::shared_ptr<IScanRoots> loser;
  std::lock_guard lock(fLock);
  if (!fSearchRoots)
    fSearchRoots = std::move(created);
  else
    loser = std::move(created);
  return fSearchRoots;
}

void TBaseSearch::ChangeSearchState(TSearchState pState) {
  // One exchange decides which caller made the change, so of several
  // threads setting the same state only one fires the event.
  // While a finished pool's ThreadsDone runs, its state counts only for its
  // own run: a cancel and restart in between keep the new run searching.
  // Handlers of that change (a Stop, a Restart) are not bound to the run.
  std::optional<uint64_t> run;
  if (tFinishing && tFinishing->Search == this) {
    run = tFinishing->Run;
    tFinishing = tFinishing->Outer;
  }
  uint64_t current = fRunState.load();
  uint64_t desired;
  do {
    if (run && (current >> 8) != *run)
      return;
    desired = (current & ~uint64_t{0xFF}) | static_cast<uint64_t>(pState);
  } while (!fRunState.compare_exchange_weak(current, desired));
  if (static_cast<TSearchState>(current & 0xFF) != pState)
    fOnStateChanged.Invoke(this, pState);
}

void TBaseSearch::ThreadsDone() {
  DebugLog("TBaseSearch.ThreadsDone-> Setting state to finished");
  ChangeSearchState(TSearchState::ssFinished);
  DebugLog("TBaseSearch.ThreadsDone-> State set to finished successful");
}

void TBaseSearch::Reset() {
  if (GetSearchState() == TSearchState::ssSearching)
    Stop();
  if (std::shared_ptr<TResultList> errors = GetErrorList())
    errors->Clear();
  std::lock_guard lock(fStatusLock);
  fLastSeenPath.clear();
}

void TBaseSearch::Restart(const TPresenterIDs& pPresenterIDs) {
  (void)pPresenterIDs;
  std::shared_ptr<ICancellationToken> previous; // released after the lock
  {
    std::lock_guard lock(fLock);
    previous = std::exchange(fCancellationToken, TCustomCancellationToken::Construct());
  }
  TSearchContainer::ResetRootAuthentication(GetSearchRoots());
  ChangeSearchState(TSearchState::ssSearching);
}

void TBaseSearch::CancelRun() {
  // Read before the cancel: a cancelled item may end at once, and a run
  // stopped mid-way must still be ended here, not on the reaper thread.
  bool hadWork = false;
  {
    std::lock_guard lock(fLock);
    hadWork = fSearchThreadPool && fSearchThreadPool->WorkItemsCount() != 0;
  }
  if (std::shared_ptr<ICancellationToken> token = GetCancellationToken())
    token->Cancel();
  if (std::shared_ptr<TSearchExpressions> expressions = GetSearchExpressions()) {
    // Content expressions stop reading files through their own token.
    std::shared_ptr<IEnumerator<TPair<TPresenterID, std::shared_ptr<IExpression>>>> pairs =
        expressions->GetEnumerator();
    while (pairs && pairs->MoveNext()) {
      if (auto token = std::dynamic_pointer_cast<ICancellationToken>(pairs->GetCurrent().Value))
        token->Cancel();
    }
  }
  std::shared_ptr<TWorkerThreadPool> pool;
  {
    std::lock_guard lock(fLock);
    pool = std::move(fSearchThreadPool);
    // A new run: what the detached pool reports no longer finishes anything.
    fRunState.fetch_add(uint64_t{1} << 8);
  }
  if (pool) {
    // A pool with no item queued or running (the run had finished) has
    // nothing that could still reach a list: its idle workers end on the
    // reaper thread, so the next start does not wait for them.
    if (!hadWork && pool->WorkItemsCount() == 0) {
      pool->SetOnAllWorkItemsDone(nullptr);
      detail::ReleasePoolOffThread(std::move(pool));
      return;
    }
    // Stopped now, whoever else still holds a reference.
    pool->TerminateAllThreads(false);
    ReleasePool(std::move(pool));
  }
}

void TBaseSearch::ReleasePool(std::shared_ptr<TWorkerThreadPool> pPool) {
  // Ending a pool waits for its workers: on one of them it would wait for
  // itself, and on a worker of another pool two pools could wait for each
  // other. So a release on any pool thread goes to the reaper thread.
  if (TVellThread::Current())
    detail::ReleasePoolOffThread(std::move(pPool));
  else
    pPool.reset();
}

void TBaseSearch::Stop() {
  CancelRun();
  ChangeSearchState(TSearchState::ssFinished);
}

std::shared_ptr<TSearchCollection> TBaseSearch::QuerySearchContainer() {
  std::shared_ptr<ISearchContainer> container;
  {
    std::lock_guard lock(fLock);
    container = fSearchContainer.lock();
  }
  if (!container)
    container = TSearchContainer::Instance();
  return container ? container->GetSearchCollection() : nullptr;
}

std::vector<std::string> TBaseSearch::GetSearchPaths() {
  std::lock_guard lock(fLock);
  return fSearchPaths;
}

void TBaseSearch::SetSearchPaths(std::vector<std::string> pPaths) {
  std::lock_guard lock(fLock);
  fSearchPaths = std::move(pPaths);
}

void TBaseSearch::SetStatusInformation(const std::string& pText) {
  std::unique_lock lock(fStatusLock, std::try_to_lock);
  if (lock.owns_lock())
    fLastSeenPath = pText;
}

std::string TBaseSearch::GetStatusInformation() {
  std::unique_lock lock(fStatusLock, std::try_to_lock);
  return lock.owns_lock() ? fLastSeenPath : std::string();
}

std::shared_ptr<ICancellationToken> TBaseSearch::GetCancellationToken() const {
  std::lock_guard lock(fLock);
  return fCancellationToken;
}

void TBaseSearch::AddProcessedItems(const std::string& pRootPath, int64_t pFiles,
                                    int64_t pFolders) {
  std::lock_guard lock(fCountsLock);
  TItemCount count;
  fNumberOfProcessedItems->TryGetValue(pRootPath, count);
  count.Files += pFiles;
  count.Folders += pFolders;
  fNumberOfProcessedItems->AddOrSetValue(pRootPath, count);
}

void TBaseSearch::SetSearchContainer(const std::weak_ptr<ISearchContainer>& pContainer) {
  std::lock_guard lock(fLock);
  fSearchContainer = pContainer;
}

std::shared_ptr<ISearch> TBaseSearch::Instance() {
  std::lock_guard lock(gSearchInstanceLock);
  if (!gSearchInstanceResolved) {
    gSearchInstanceResolved = true;
    try {
      gSearchInstance = TVellGlobalContainer::Global().Resolve<ISearch>();
    } catch (const EResolveException&) {
      gSearchInstance = nullptr; // nothing registered
    }
  }
  return gSearchInstance;
}

void TBaseSearch::DisposeInstance() {
  std::shared_ptr<ISearch> instance;
  {
    std::lock_guard lock(gSearchInstanceLock);
    instance = std::move(gSearchInstance);
    gSearchInstanceResolved = false;
  }
}

int TBaseSearch::CheckIfIFilterMissing(const std::shared_ptr<IExpression>& pExpression,
                                       bool pCheckExpression, bool& pShowWarning,
                                       IIFilterWarningServices& pServices) {
  if (!pShowWarning)
    return kResultContinue;
  if (pCheckExpression && !pServices.IsFileContentSearchActive(pExpression))
    return kResultContinue;
  // The default extensions of the Word, Excel and PowerPoint filters.
  bool missing = false;
  for (const char* extension : {"docx", "xlsx", "pptx"}) {
    if (!pServices.IsIFilterRegistered(extension)) {
      missing = true;
      break;
    }
  }
  if (!missing)
    return kResultContinue;
  bool doNotShowAgain = false;
  int button = pServices.ShowDialog(TIFilterWarningDialog(), doNotShowAgain);
  int result = kResultContinue;
  if (button == TIFilterWarningDialog::kShowMoreInformation) {
    pServices.OpenUrl(pServices.GetKnowledgeBaseUrl() + "/" + "7570");
    result = kResultAbort;
  } else if (button == TIFilterWarningDialog::kAbort) {
    result = kResultAbort;
  }
  pShowWarning = !doNotShowAgain;
  return result;
}

int TBaseSearch::CheckIfIFilterMissing(const std::shared_ptr<IExpression>& pExpression,
                                       bool pCheckExpression) {
  std::shared_ptr<IIFilterWarningServices> services;
  try {
    services = TVellGlobalContainer::Global().Resolve<IIFilterWarningServices>();
  } catch (const EResolveException&) {
    return kResultContinue; // nothing can check or ask
  }
  if (!services || !TVellGlobalOptions::Instance())
    return kResultContinue;
  TVELLDiskSpaceGlobalOptions& options = TVELLDiskSpaceGlobalOptions::Instance();
  bool show = options.GetShowIFilterNotRegisteredWarning();
  int result = CheckIfIFilterMissing(pExpression, pCheckExpression, show, *services);
  options.SetShowIFilterNotRegisteredWarning(show);
  return result;
}

void TBaseSearch::SetScanRootsFactory(TScanRootsFactory pFactory) {
  std::lock_guard lock(gFactoryLock);
  gScanRootsFactory = std::move(pFactory);
}

std::shared_ptr<IScanRoots> TBaseSearch::CreateScanRoots() {
  TScanRootsFactory factory;
  {
    std::lock_guard lock(gFactoryLock);
    factory = gScanRootsFactory;
  }
  return factory ? factory() : TDSMCustomRoots::Create();
}

// ---------------------------------------------------------------------------
// TSearchContainer

TSearchContainer::TSearchContainer(std::shared_ptr<IScanRoots> pRoots,
                                   TSearchFactory pSearchFactory,
                                   TResultListFactory pResultListFactory)
    : fSearchRoots(pRoots ? std::move(pRoots) : TBaseSearch::CreateScanRoots()),
      fSearches(std::make_shared<TConcurrentDictionary<TPresenterID, std::shared_ptr<ISearch>>>()),
      fSearchCollection(std::make_shared<TCollection>(
          [factory = std::move(pResultListFactory), roots = std::weak_ptr(fSearchRoots)] {
            return factory ? factory(roots.lock()) : TSearchResultList::CreateList(roots.lock());
          })),
      fSearchFactory(std::move(pSearchFactory)) {}

TSearchContainer::~TSearchContainer() {
  Dispose();
}

std::shared_ptr<TSearchContainer> TSearchContainer::Create(std::shared_ptr<IScanRoots> pRoots,
                                                           TSearchFactory pSearchFactory,
                                                           TResultListFactory pResultListFactory) {
  return std::make_shared<TSearchContainer>(std::move(pRoots), std::move(pSearchFactory),
                                            std::move(pResultListFactory));
}

void TSearchContainer::Dispose() {
  TPresenterIDs ids;
  for (const auto& pair : fSearches->ToArray())
    ids.push_back(pair.Key);
  UnregisterSearches(ids);
  std::shared_ptr<IScanRoots> roots;
  {
    std::lock_guard lock(fLock);
    roots = std::move(fSearchRoots);
  }
  if (auto disposable = std::dynamic_pointer_cast<IDisposable>(roots))
    disposable->Dispose();
}

std::shared_ptr<IScanRoots> TSearchContainer::GetSearchRoots() {
  std::lock_guard lock(fLock);
  return fSearchRoots;
}

void TSearchContainer::RegisterSearch(const std::shared_ptr<ISearch>& pSearch,
                                      const TPresenterIDs& pPresenterIDs) {
  if (!pSearch)
    throw EArgumentNilException("pSearch");
  UnregisterSearches(pPresenterIDs);
  pSearch->SetSearchRoots(GetSearchRoots());
  std::weak_ptr<TSearchContainer> weakSelf =
      std::dynamic_pointer_cast<TSearchContainer>(weak_from_this().lock());
  if (auto search = std::dynamic_pointer_cast<TBaseSearch>(pSearch))
    search->SetSearchContainer(weakSelf);
  // Weak: the container holds the search, so a strong reference here would
  // be a cycle.
  pSearch->GetOnStateChanged().Add([weakSelf](TObject* pSender, TSearchState pState) {
    if (std::shared_ptr<TSearchContainer> self = weakSelf.lock())
      self->SearchStateChanged(pSender, pState);
  });
  for (const TPresenterID& id : pPresenterIDs)
    fSearches->AddOrSetValue(id, pSearch);
}

void TSearchContainer::UnregisterSearches(const TPresenterIDs& pPresenterIDs) {
  for (const TPresenterID& id : pPresenterIDs) {
    std::shared_ptr<ISearch> search;
    if (!fSearches->TryGetValue(id, search) || !search)
      continue;
    if (search->GetSearchState() == TSearchState::ssSearching)
      search->Stop();
    if (auto disposable = std::dynamic_pointer_cast<IDisposable>(search))
      disposable->Dispose();
    fSearches->Remove(id);
    // The plain lookup: the collection's own one would make a list.
    std::shared_ptr<TResultList> list;
    if (fSearchCollection->TConcurrentDictionary<TPresenterID, std::shared_ptr<TResultList>>::
            TryGetValue(id, list)) {
      fSearchCollection->Remove(id);
      if (auto disposable = std::dynamic_pointer_cast<IDisposable>(list))
        disposable->Dispose();
    }
  }
}

std::shared_ptr<ISearch> TSearchContainer::StartSearch(const TPresenterIDs& pPresenterIDs,
                                                       TSearchStateChangedHandler pHandler) {
  std::shared_ptr<ISearch> search =
      fSearchFactory ? fSearchFactory() : TVellGlobalContainer::Global().Resolve<ISearch>();
  if (!search)
    throw EResolveException("No search could be made for the presenters.");
  search->GetOnStateChanged().Add(std::move(pHandler));
  RegisterSearch(search, pPresenterIDs);
  search->Restart(pPresenterIDs);
  return search;
}

std::shared_ptr<ISearch> TSearchContainer::GetSearch(const TPresenterID& pPresenterID) {
  std::shared_ptr<ISearch> search;
  fSearches->TryGetValue(pPresenterID, search);
  return search;
}

void TSearchContainer::ChangeContainerState(TSearchState pState) {
  // Every call counts as a change, even to the same state: a search that
  // starts again while the container still searches must void a decision
  // "all finished" that another search is about to store.
  uint64_t current = fStateWord.load();
  uint64_t desired;
  do {
    desired = (((current >> 8) + 1) << 8) | static_cast<uint64_t>(pState);
  } while (!fStateWord.compare_exchange_weak(current, desired));
  if (static_cast<TSearchState>(current & 0xFF) != pState)
    fOnStateChanged.Invoke(this, pState);
}

void TSearchContainer::SearchStateChanged(TObject* pSender, TSearchState pState) {
  if (pState != TSearchState::ssFinished) {
    ChangeContainerState(pState);
    return;
  }
  // Each search stores its state before it calls here, so of two searches
  // finishing at once at least the later one sees both finished; the
  // exchange below lets only one of them fire. The states read are stored
  // only while the container did not change meanwhile: a search that went
  // on searching after its state was read (a new run) keeps it searching.
  (void)pSender;
  uint64_t seen = fStateWord.load();
  for (;;) {
    for (const auto& pair : fSearches->ToArray()) {
      if (pair.Value && pair.Value->GetSearchState() != TSearchState::ssFinished)
        return;
    }
    const uint64_t finished =
        (((seen >> 8) + 1) << 8) | static_cast<uint64_t>(TSearchState::ssFinished);
    if (fStateWord.compare_exchange_strong(seen, finished))
      break;
  }
  if (static_cast<TSearchState>(seen & 0xFF) != TSearchState::ssFinished)
    fOnStateChanged.Invoke(this, TSearchState::ssFinished);
}

void TSearchContainer::StopAllSearches() {
  for (const auto& pair : fSearches->ToArray()) {
    if (pair.Value && pair.Value->GetSearchState() == TSearchState::ssSearching)
      pair.Value->Stop();
  }
}

std::shared_ptr<ISearchContainer> TSearchContainer::Instance() {
  std::lock_guard lock(gContainerInstanceLock);
  if (!gContainerInstance) {
    try {
      gContainerInstance = TVellGlobalContainer::Global().Resolve<ISearchContainer>();
    } catch (const EResolveException&) {
      gContainerInstance = Create();
    }
  }
  return gContainerInstance;
}

void TSearchContainer::DisposeInstance() {
  std::shared_ptr<ISearchContainer> instance;
  {
    std::lock_guard lock(gContainerInstanceLock);
    instance = std::move(gContainerInstance);
  }
  if (auto disposable = std::dynamic_pointer_cast<IDisposable>(instance))
    disposable->Dispose();
}

void TSearchContainer::ResetRootAuthentication(const std::shared_ptr<IScanRoots>& pRoots) {
  if (!pRoots)
    return;
  std::shared_ptr<IEnumerator<std::shared_ptr<IHierarchicalRoot>>> roots = pRoots->GetEnumerator();
  while (roots && roots->MoveNext()) {
    std::shared_ptr<IHierarchicalRoot> root = roots->GetCurrent();
    auto provider = std::dynamic_pointer_cast<IRemoteStorageServiceProvider>(root);
    if (!provider)
      continue;
    std::shared_ptr<IRemoteStorageService> service = provider->GetRemoteStorageService();
    if (!service)
      continue;
    TAuthenticationState state = service->GetAuthenticationState();
    if (state == TAuthenticationState::Failed || state == TAuthenticationState::Cancelled)
      service->ResetAuthentication();
  }
}

void TSearchContainer::ResetRootAuthentication() {
  if (std::shared_ptr<ISearchContainer> container = Instance())
    ResetRootAuthentication(container->GetSearchRoots());
}

} // namespace norvane
