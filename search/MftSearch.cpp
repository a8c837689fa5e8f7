// The index search and its container.
#include "search/MftSearch.h"

#include "concurrency/NotifyEvent.h"
#include "concurrency/ThreadingThread.h"
#include "foundation/Exceptions.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "model/HierarchicalObject.h"
#include "model/roots/RootRegistry.h"
#include "model/search/Lists.h"
#include "ntfs/NtfsInterfaces.h"
#include "ntfs/Roots.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "search/NameRank.h"
#include "search/SearchOptions.h"
#include "search/SearchWorkItems.h"
#include "search/detail/SerialExecutor.h"
#include "services/GlobalContainer.h"
#include "services/NetUrl.h"
#include "settings/PatternLists.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <utility>
#include <vector>

namespace norvane {

namespace detail {

/// What the roots and the registry hold of the search: it forwards their
/// notifications while the search lives and keeps nothing alive.
class TMftSearchRootObserver : public IRootObserver {
public:
  explicit TMftSearchRootObserver(std::weak_ptr<TMftSearch> pSearch)
      : fSearch(std::move(pSearch)) {}
  void UpdateElement(const std::shared_ptr<IHierarchicalRoot>& pRoot,
                     TElementOperation pOperation) override {
    if (std::shared_ptr<TMftSearch> search = fSearch.lock())
      search->UpdateElement(pRoot, pOperation);
  }

private:
  const std::weak_ptr<TMftSearch> fSearch;
};

} // namespace detail

namespace {

/// The system tick count in milliseconds.
uint64_t TickCount() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

/// pNumerator / pDenominator (> 0) rounded to the nearest integer, halves to
/// the even neighbour, computed exactly.
int64_t RoundHalfEven(int64_t pNumerator, int64_t pDenominator) {
  int64_t quotient = pNumerator / pDenominator;
  int64_t remainder = pNumerator % pDenominator;
  if (remainder < 0) { // floor division
    --quotient;
    remainder += pDenominator;
  }
  if (2 * remainder > pDenominator || (2 * remainder == pDenominator && (quotient & 1) != 0))
    ++quotient;
  return quotient;
}

std::vector<std::string> PathTexts(const std::shared_ptr<IMftSearchOptions>& pOptions) {
  std::vector<std::string> texts;
  std::shared_ptr<IPatterns> paths = pOptions ? pOptions->GetSearchPaths() : nullptr;
  if (!paths)
    return texts;
  for (const std::shared_ptr<IPattern>& pattern : paths->ToArray())
    if (pattern)
      texts.push_back(pattern->GetPattern());
  return texts;
}

std::vector<std::shared_ptr<IHierarchicalRoot>> RootsOf(const std::shared_ptr<IScanRoots>& pRoots) {
  std::vector<std::shared_ptr<IHierarchicalRoot>> roots;
  if (!pRoots)
    return roots;
  std::shared_ptr<IEnumerator<std::shared_ptr<IHierarchicalRoot>>> it = pRoots->GetEnumerator();
  while (it && it->MoveNext())
    if (std::shared_ptr<IHierarchicalRoot> root = it->GetCurrent())
      roots.push_back(std::move(root));
  return roots;
}

/// Whether pRoot counts as an active scan of its registry (as
/// TDSMCustomRoots::ActiveScans counts them): not disposed, and not yet
/// initialised, scanning or updating.
bool IsActiveScan(IHierarchicalRoot& pRoot) {
  const TRootStates state = pRoot.GetRootState();
  if (state.Contains(TRootState::rsDisposed))
    return false;
  return state.Contains(TRootState::rsUninitialized) || state.Contains(TRootState::rsScanning) ||
         state.Contains(TRootState::rsUpdating);
}

std::string WithoutTrailingDelimiter(const std::string& pPath) {
  std::string path = pPath;
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
    path.pop_back();
  return path;
}

/// A root registered for exactly pPath (trailing delimiters ignored), not
/// one above it.
std::shared_ptr<IHierarchicalRoot> FindExactRoot(const std::shared_ptr<IScanRoots>& pRoots,
                                                 const std::string& pPath) {
  std::shared_ptr<IHierarchicalRoot> root = pRoots ? pRoots->FindRoot(pPath) : nullptr;
  if (root && WithoutTrailingDelimiter(root->GetPath()) == WithoutTrailingDelimiter(pPath))
    return root;
  return nullptr;
}

/// One line of the debug log built from an expression form that may raise.
void LogForm(std::string_view pCaption, const std::function<std::string()>& pForm) {
  std::string text;
  try {
    text = std::string(Trim(pForm()));
  } catch (...) {
    text = DescribeException(std::current_exception());
  }
  DebugLog(std::string(pCaption) + text);
}

/// Whether the calling thread is a worker of some pool (a fill, a search
/// pool, the global pool): such a thread must not run a start, which ends
/// the search's pool and waits for its workers.
bool OnWorkerThread() {
  return TVellThread::Current() != nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// TMftSearch

TMftSearch::TMftSearch()
    : fSearchOptions(std::make_shared<TMftSearchOptions>()),
      fOwner(std::make_shared<detail::TSerialExecutor>("MftSearchOwner")) {}

TMftSearch::~TMftSearch() {
  fOwner->Shutdown(10000);
  std::shared_ptr<TMftRoots> roots;
  std::shared_ptr<detail::TMftSearchRootObserver> observer;
  {
    std::lock_guard lock(fBindLock);
    roots = fBoundRoots.lock();
    observer = std::move(fRootObserver);
  }
  // The registry outlives the search: it should not keep our observer.
  if (roots && observer) {
    roots->Unsubscribe(observer);
    for (const auto& root : RootsOf(roots))
      if (auto observable = std::dynamic_pointer_cast<IRootObservable>(root))
        observable->Unsubscribe(observer);
  }
}

std::shared_ptr<TMftSearch> TMftSearch::Create() {
  return std::make_shared<TMftSearch>();
}

std::shared_ptr<IMftSearch> TMftSearch::Instance() {
  return std::dynamic_pointer_cast<IMftSearch>(TBaseSearch::Instance());
}

void TMftSearch::SetSearchRoots(std::shared_ptr<IScanRoots> pRoots) {
  (void)pRoots; // the search always works on the index-roots registry
}

std::shared_ptr<IScanRoots> TMftSearch::GetSearchRoots() {
  std::shared_ptr<TMftRoots> roots = TMftRoots::Instance();
  std::lock_guard lock(fBindLock);
  if (fBoundRoots.lock() != roots)
    BindRegistry(roots);
  return roots;
}

void TMftSearch::BindRegistry(const std::shared_ptr<TMftRoots>& pRoots) {
  std::weak_ptr<TMftSearch> weakSelf =
      std::dynamic_pointer_cast<TMftSearch>(weak_from_this().lock());
  if (!fRootObserver)
    fRootObserver = std::make_shared<detail::TMftSearchRootObserver>(weakSelf);
  // Weak: the registry lives until the program ends and must not keep the
  // search alive. The refresh restarts on the owner thread, never on the
  // thread that refreshes a root.
  pRoots->SetRefreshEvent(MakeNotifyEvent([weakSelf] {
    if (std::shared_ptr<TMftSearch> self = weakSelf.lock())
      self->PostStart(false);
  }));
  // The registry first: a root added meanwhile is then heard of or listed.
  pRoots->Subscribe(fRootObserver);
  for (const auto& root : RootsOf(pRoots))
    if (auto observable = std::dynamic_pointer_cast<IRootObservable>(root))
      observable->Subscribe(fRootObserver);
  fBoundRoots = pRoots;
}

void TMftSearch::ObserveRoot(const std::shared_ptr<IHierarchicalRoot>& pRoot) {
  auto observable = std::dynamic_pointer_cast<IRootObservable>(pRoot);
  if (!observable)
    return;
  std::shared_ptr<detail::TMftSearchRootObserver> observer;
  {
    std::lock_guard lock(fBindLock);
    observer = fRootObserver;
  }
  if (!observer) {
    GetSearchRoots(); // binds, and so makes the observer
    std::lock_guard lock(fBindLock);
    observer = fRootObserver;
  }
  if (observer)
    observable->Subscribe(observer); // a set: a second subscription changes nothing
}

std::shared_ptr<TSearchExpressions> TMftSearch::GetSearchExpressions() {
  auto expressions =
      std::make_shared<TConcurrentDictionary<TPresenterID, std::shared_ptr<IExpression>>>();
  std::shared_ptr<IMftSearchOptions> options = GetSearchOptions();
  if (std::shared_ptr<IExpression> expression = options ? options->GetSearchExpression() : nullptr)
    expressions->AddOrSetValue(TKnownPresenters::Results, expression);
  return expressions;
}

std::string TMftSearch::ExpressionText(const std::shared_ptr<IMftSearchOptions>& pOptions) {
  std::shared_ptr<IExpression> expression = pOptions ? pOptions->GetSearchExpression() : nullptr;
  return expression ? std::string(Trim(expression->ToString())) : std::string();
}

bool TMftSearch::MustWaitForFill(const std::shared_ptr<IMftSearchOptions>& pOptions,
                                 const std::shared_ptr<IScanRoots>& pRoots) {
  // Only an NTFS volume root can hold a selected folder in its index while
  // that folder also gets a root of its own.
  if (!TMftRoots::IsMFTRootIncluded(pRoots))
    return false;
  const std::vector<std::shared_ptr<IHierarchicalRoot>> registered = RootsOf(pRoots);
  TStringList rootPaths;
  for (const auto& root : registered)
    rootPaths.push_back(root->GetPath());
  const TStringList paths = PathTexts(pOptions);
  bool below = false;
  for (const std::string& path : paths)
    below = TPath::IsSubPathOf(rootPaths, path) || below;
  if (!below)
    return false;
  pOptions->IncludeFlags({TSearchFlag::WaitForMft});
  // The fills the selected paths use: the root each is searched in, and the
  // roots at or below one (a folder's own root below a selected volume).
  for (const std::string& path : paths) {
    std::shared_ptr<IHierarchicalRoot> own = pRoots->FindRoot(path);
    for (const auto& root : registered) {
      const bool used = root == own || TPath::Equals(root->GetPath(), path) ||
                        TPath::IsSubPathOf(path, root->GetPath());
      if (used && IsActiveScan(*root))
        return true;
    }
  }
  return false;
}

void TMftSearch::ChangeSearchState(TSearchState pState) {
  if (pState == GetSearchState())
    return;
  if (pState == TSearchState::ssInitializing || pState == TSearchState::ssSearching) {
    std::shared_ptr<IMftSearchOptions> options = GetSearchOptions();
    std::shared_ptr<IScanRoots> roots = GetSearchRoots();
    std::shared_ptr<IPatterns> paths = options ? options->GetSearchPaths() : nullptr;
    if (ExpressionText(options).empty())
      pState = TDSMCustomRoots::ActiveScans(roots) > 0 ? TSearchState::ssInitializing
                                                       : TSearchState::ssDiscarded;
    else if (!paths || paths->Count(false) == 0)
      pState = TSearchState::ssDiscarded;
    else if (MustWaitForFill(options, roots))
      pState = TSearchState::ssInitializing;
  }
  TBaseSearch::ChangeSearchState(pState);
  NotifySettle();
}

void TMftSearch::ThreadsDone() {
  fThreadsDoneRunning.fetch_add(1);
  struct TDoneGuard {
    TMftSearch& Search;
    ~TDoneGuard() {
      Search.fThreadsDoneRunning.fetch_sub(1);
      Search.NotifySettle();
    }
  } done{*this};
  TNameRanks::Instance().SearchEnded();
  // The tick difference as 32 bits, as the line has always shown it.
  const auto duration =
      static_cast<int32_t>(static_cast<uint32_t>(TickCount() - fTickCountBefore.load()));
  const std::string text = ExpressionText(GetSearchOptions());
  std::shared_ptr<ICancellationToken> token = TBaseSearch::GetCancellationToken();
  const bool cancelled = token && token->IsCancellationRequested();
  // The run had finished; its followers' batches ran dry the pool again.
  if (!cancelled && GetSearchState() == TSearchState::ssFinished)
    return;
  if (cancelled) {
    DebugLog(
        fmt::format("<SEARCH CANCELED: Duration: {} ms. Search term: \"{}\">", duration, text));
    // Tied to the run's token: a start that cancelled this run while its
    // end was reported makes a new token, and that run is not at rest.
    std::lock_guard lock(fSettleLock);
    fCancelledRunToken = token;
  } else {
    ChangeSearchState(TSearchState::ssFinished);
    // A start that began meanwhile keeps its run searching; the base then
    // dropped the change, and this run's end is not that run's.
    if (duration >= 0 && GetSearchState() == TSearchState::ssFinished)
      DebugLog(
          fmt::format("<SEARCH FINISHED: Duration: {} ms. Search term: \"{}\">", duration, text));
  }
}

int TMftSearch::GetProgress() {
  const int32_t estimated = fEstimatedItemsCount.load();
  const int64_t progress =
      estimated == 0 ? -1 : RoundHalfEven(int64_t{fSearchedItemsCount.load()} * 100, estimated);
  std::shared_ptr<IMftSearchOptions> options = GetSearchOptions();
  if (!options || !options->GetFlags().Contains(TSearchFlag::WaitForMft))
    return static_cast<int>(progress);
  std::shared_ptr<IScanRoots> roots = GetSearchRoots();
  if (TDSMCustomRoots::ActiveScans(roots) == 0)
    return static_cast<int>(RoundHalfEven(progress, 2) + 50);
  auto progressive = std::dynamic_pointer_cast<IProgressive>(roots);
  return static_cast<int>(RoundHalfEven(progressive ? progressive->GetProgress() : 0, 2));
}

std::shared_ptr<TWorkerThreadPool> TMftSearch::GetThreadPool() {
  std::shared_ptr<TWorkerThreadPool> pool = TBaseSearch::GetThreadPool();
  // Every run gets a new pool: its workers take the threads the pools of
  // earlier runs left, instead of new ones.
  pool->SetReusesSystemThreads(true);
  return pool;
}

std::shared_ptr<ISearch> TMftSearch::AsSearch() {
  return SharedSelf<ISearch>();
}

void TMftSearch::Start(std::shared_ptr<IMftSearchOptions> pOptions) {
  if (OnWorkerThread()) {
    // A pool thread must not end the search's pool (it may be one of its
    // workers): the owner thread runs it, with the latest options posted.
    {
      std::lock_guard lock(fOptionsLock);
      fPostedOptions = std::move(pOptions);
    }
    PostStart(false);
    return;
  }
  std::lock_guard lock(fStartLock);
  {
    // This start supersedes options a worker posted before it.
    std::lock_guard optionsLock(fOptionsLock);
    fPostedOptions.reset();
  }
  StartLocked(std::move(pOptions));
}

void TMftSearch::PostStart(bool pOnlyWhenWaiting) {
  std::weak_ptr<TMftSearch> weakSelf =
      std::dynamic_pointer_cast<TMftSearch>(weak_from_this().lock());
  if (weakSelf.expired())
    return; // going away
  // A start that is queued and has not begun covers this one (it decides
  // later than now); one that starts anyway covers one that starts only
  // when waiting. So a burst of fills or refreshes costs one start.
  const int kind = pOnlyWhenWaiting ? cQueuedWhenWaiting : cQueuedAlways;
  int queued = fQueuedStart.load();
  while (queued < kind && !fQueuedStart.compare_exchange_weak(queued, kind)) {
  }
  if (queued != 0)
    return;
  fPendingStarts.fetch_add(1);
  const bool posted = fOwner->Post([weakSelf] {
    std::shared_ptr<TMftSearch> self = weakSelf.lock();
    if (!self)
      return;
    try {
      std::lock_guard lock(self->fStartLock);
      // Decided under the lock, after any start that runs now: a fill that
      // ended while that start saw it running finds the search waiting.
      const int what = self->fQueuedStart.exchange(0);
      // Fills noted before the exchange are taken here; a later one posts
      // its own start.
      const std::vector<std::weak_ptr<IHierarchicalRoot>> ended = self->TakeEndedFills();
      if (what == cQueuedAlways) {
        // Options posted with it (or with a later start it covers); their
        // poster queues a start that starts anyway, so none is left behind.
        std::shared_ptr<IMftSearchOptions> options;
        {
          std::lock_guard optionsLock(self->fOptionsLock);
          options = std::move(self->fPostedOptions);
        }
        self->StartLocked(std::move(options));
      } else if (what == cQueuedWhenWaiting &&
                 (self->GetSearchState() == TSearchState::ssInitializing ||
                  self->RunReadReplacedTables(ended))) {
        self->StartLocked(nullptr);
      }
    } catch (...) {
      HandleApplicationException(std::current_exception(), "TMftSearch.Start");
    }
    self->fPendingStarts.fetch_sub(1);
    self->NotifySettle();
  });
  if (!posted) {
    fQueuedStart.store(0);
    fPendingStarts.fetch_sub(1);
    NotifySettle();
  }
}

void TMftSearch::StartLocked(std::shared_ptr<IMftSearchOptions> pOptions) {
  fRunningStarts.fetch_add(1);
  fStartCount.fetch_add(1);
  struct TRunningGuard {
    TMftSearch& Search;
    ~TRunningGuard() {
      Search.fRunningStarts.fetch_sub(1);
      Search.NotifySettle();
    }
  } running{*this};
  {
    std::lock_guard lock(fSettleLock);
    fCancelledRunToken.reset();
  }

  // 1. The last run ends, and what it could not read with it: each run
  // collects its own scan errors (a root's fill errors again each time).
  EndRun();
  CancelRun();
  ChangeSearchState(TSearchState::ssDiscarded);
  if (std::shared_ptr<TResultList> errors = GetErrorList())
    errors->Clear();

  // 2.
  if (pOptions)
    SetSearchOptions(pOptions);
  std::shared_ptr<IMftSearchOptions> options = GetSearchOptions();

  // 3. One root per selected path; a path below another selected path is
  // searched by that path's work item.
  std::shared_ptr<IScanRoots> registry = GetSearchRoots();
  const TStringList paths = PathTexts(options);
  SetSearchPaths(paths);
  std::vector<std::shared_ptr<IHierarchicalRoot>> roots;
  for (const std::string& path : paths) {
    if (TPath::IsSubPathOf(paths, path))
      continue;
    std::shared_ptr<IHierarchicalRoot> root = registry->FindRoot(path);
    if (root && std::find(roots.begin(), roots.end(), root) == roots.end())
      roots.push_back(std::move(root));
  }

  // 4. The estimate.
  fSearchedItemsCount.store(0);
  fUncheckedNamesCount.store(0);
  fEstimatedItemsCount.store(0);
  const TSearchFlags flags = options ? options->GetFlags() : TSearchFlags();
  for (const auto& root : roots) {
    auto mftRoot = std::dynamic_pointer_cast<IMftRoot>(root);
    if (!mftRoot)
      continue;
    if (flags.Contains(TSearchFlag::Includefiles))
      fEstimatedItemsCount.fetch_add(mftRoot->GetEstimatedFileCount());
    if (flags.Contains(TSearchFlag::IncludeFolders))
      fEstimatedItemsCount.fetch_add(mftRoot->GetEstimatedFolderCount());
  }

  // 5.
  if (roots.empty()) {
    ChangeSearchState(TSearchState::ssDiscarded);
    return;
  }

  // 6. The state rules may hold the run back until a fill ends (the root's
  // tvoFinished restarts it) or refuse it.
  ChangeSearchState(TSearchState::ssSearching);
  if (GetSearchState() != TSearchState::ssSearching)
    return;

  // 7.
  Restart({TKnownPresenters::Results});

  // 8.
  const std::string text = ExpressionText(options);
  if (DebugLogActive()) {
    std::shared_ptr<IExpression> expression = options->GetSearchExpression();
    DebugLog("Start searching: " + text);
    LogForm("Search Expression to MS Search query: ", [&] { return expression->ToRemoteQuery(); });
    LogForm("Search Expression to JSON string: ", [&] { return expression->ToJSON(); });
    DebugLog("<SEARCH START: Search term: \"" + text + "\">");
  }

  // 9.
  fTickCountBefore.store(TickCount());

  // 10. All items go to the pool in one call, so that the pool cannot run
  // out of work (and report the run done) between two of them.
  std::shared_ptr<IMftSearch> self = SharedSelf<TMftSearch>();
  std::vector<std::shared_ptr<IWorkItem>> items;
  for (const auto& root : roots) {
    try {
      if (std::shared_ptr<IWorkItem> item = TBaseSearchWorkItem::CreateForSearch(self, root))
        items.push_back(std::move(item));
      else
        WriteMessage("TMftSearch.Start: no search work item for " + root->GetPath(),
                     TMessageLevel::mlWarning);
    } catch (...) {
      // The other roots are searched all the same; this one says why it was
      // not (a run that simply lacked it would look complete).
      const std::exception_ptr error = std::current_exception();
      HandleApplicationException(error, "TMftSearch.Start(" + root->GetPath() + ")");
      try {
        if (std::shared_ptr<TResultList> errors = GetErrorList())
          errors->Add(
              THierarchicalBaseDummy::Create(root->GetPath(), DescribeException(error), root));
      } catch (...) {
        HandleApplicationException(std::current_exception(), "TMftSearch.Start: scan error");
      }
    }
  }
  bool queued = false;
  if (!items.empty()) {
    try {
      GetThreadPool()->AddWorkItems(items, TPriority::Normal);
      queued = true;
    } catch (...) {
      HandleApplicationException(std::current_exception(), "TMftSearch.Start");
    }
  }
  // Without a queued item the pool never reports the run done.
  if (!queued)
    ThreadsDone();
}

std::shared_ptr<IHierarchicalRoot> TMftSearch::AddIndexRoot(const std::string& pPath) {
  std::shared_ptr<IScanRoots> registry = GetSearchRoots();
  if (std::shared_ptr<IHierarchicalRoot> root = registry->FindRoot(pPath))
    return root;
  std::shared_ptr<IHierarchicalRoot> root = registry->CreateRootIfNotExists(pPath, true);
  if (!root)
    return nullptr;
  ObserveRoot(root);
  DebugLog("Start indexing: " + TURL::StripCredentials(root->GetPath()));
  if (auto mftRoot = std::dynamic_pointer_cast<IMftRoot>(root))
    mftRoot->Scan();
  return root;
}

void TMftSearch::RemoveIndexRoot(const std::string& pPath, bool pForce) {
  std::shared_ptr<IScanRoots> registry = GetSearchRoots();
  // Exactly this path's root: a folder's path must not take its volume's
  // index with it.
  std::shared_ptr<IHierarchicalRoot> root = FindExactRoot(registry, pPath);
  if (!root)
    return;
  const bool filled = (static_cast<uint32_t>(root->GetRootState().Bits()) & mft_state::Filled) != 0;
  if (!pForce && filled)
    return;
  registry->Remove(root);
  root->Dispose();
}

void TMftSearch::RefreshIndexRoots() {
  std::shared_ptr<IScanRoots> registry = GetSearchRoots();
  std::vector<std::shared_ptr<IHierarchicalRoot>> done;
  for (const std::string& path : PathTexts(GetSearchOptions())) {
    std::shared_ptr<IHierarchicalRoot> root = registry->FindRoot(path);
    if (!root || std::find(done.begin(), done.end(), root) != done.end())
      continue;
    done.push_back(root);
    if (auto refreshable = std::dynamic_pointer_cast<IRefreshable>(root))
      refreshable->Refresh(false);
  }
}

void TMftSearch::SetSearchOptions(std::shared_ptr<IMftSearchOptions> pOptions) {
  std::shared_ptr<IMftSearchOptions> previous; // released after the lock
  std::lock_guard lock(fOptionsLock);
  previous = std::exchange(fSearchOptions, std::move(pOptions));
}

std::shared_ptr<IMftSearchOptions> TMftSearch::GetSearchOptions() {
  std::lock_guard lock(fOptionsLock);
  return fSearchOptions;
}

void TMftSearch::KeepWalkSnapshot(const std::shared_ptr<IFileDictionary>& pTable,
                                  std::shared_ptr<const TEntrySnapshot> pSnapshot) {
  if (!pTable || !pSnapshot)
    return;
  std::vector<TKeptWalk> gone; // let go after the lock
  std::lock_guard lock(fKeptWalksLock);
  for (size_t i = fKeptWalks.size(); i-- > 0;) {
    std::shared_ptr<IFileDictionary> table = fKeptWalks[i].Table.lock();
    if (table && table != pTable)
      continue;
    gone.push_back(std::move(fKeptWalks[i]));
    fKeptWalks.erase(fKeptWalks.begin() + static_cast<ptrdiff_t>(i));
  }
  fKeptWalks.push_back({pTable, std::move(pSnapshot)});
}

void TMftSearch::Discard() {
  {
    std::vector<TKeptWalk> kept;
    std::lock_guard lock(fKeptWalksLock);
    kept.swap(fKeptWalks);
  }
  if (OnWorkerThread()) {
    // The start lock may be held by a start that waits for this very worker.
    EndRun();
    CancelRun();
    ChangeSearchState(TSearchState::ssDiscarded);
    return;
  }
  std::lock_guard lock(fStartLock);
  EndRun();
  CancelRun();
  ChangeSearchState(TSearchState::ssDiscarded);
}

void TMftSearch::Stop() {
  EndRun();
  TBaseSearch::Stop();
}

void TMftSearch::NoteFillEnded(const std::shared_ptr<IHierarchicalRoot>& pRoot) {
  if (!pRoot)
    return;
  std::lock_guard lock(fEndedFillsLock);
  for (const std::weak_ptr<IHierarchicalRoot>& noted : fEndedFills)
    if (noted.lock() == pRoot)
      return;
  fEndedFills.push_back(pRoot);
}

std::vector<std::weak_ptr<IHierarchicalRoot>> TMftSearch::TakeEndedFills() {
  std::lock_guard lock(fEndedFillsLock);
  return std::exchange(fEndedFills, {});
}

bool TMftSearch::RunReadReplacedTables(
    const std::vector<std::weak_ptr<IHierarchicalRoot>>& pRoots) {
  for (const std::weak_ptr<IHierarchicalRoot>& weak : pRoots) {
    std::shared_ptr<IHierarchicalRoot> root = weak.lock();
    auto mftRoot = std::dynamic_pointer_cast<IMftRoot>(root);
    if (!mftRoot)
      continue;
    // The fill has ended: these are its tables (or a later fill's). A work
    // item that has not read yet reads them or later ones.
    const std::shared_ptr<IFileDictionary> files = mftRoot->GetFiles();
    const std::shared_ptr<IFolderDictionary> folders = mftRoot->GetFolders();
    std::lock_guard lock(fRunLock);
    for (const TRunRead& read : fRunReads)
      if (read.Root == root.get() && (read.Files.lock() != files || read.Folders.lock() != folders))
        return true;
  }
  return false;
}

void TMftSearch::EndRun() {
  std::vector<std::weak_ptr<IDisposable>> followers;
  std::vector<TRunRead> reads; // let go after the lock
  {
    std::lock_guard lock(fRunLock);
    if (std::shared_ptr<ICancellationToken> token = TBaseSearch::GetCancellationToken())
      token->Cancel();
    followers.swap(fRunFollowers);
    reads.swap(fRunReads);
  }
  for (const std::weak_ptr<IDisposable>& weak : followers)
    if (std::shared_ptr<IDisposable> follower = weak.lock())
      follower->Dispose();
}

bool TMftSearch::QueueRunWork(const std::shared_ptr<ICancellationIndicator>& pRunToken,
                              std::shared_ptr<IWorkItem> pItem) {
  std::lock_guard lock(fRunLock);
  std::shared_ptr<ICancellationIndicator> current = TBaseSearch::GetCancellationToken();
  if (!pRunToken || current != pRunToken || pRunToken->IsCancellationRequested())
    return false;
  GetThreadPool()->AddWorkItem(std::move(pItem), TPriority::Normal);
  return true;
}

void TMftSearch::AddRunFollower(const std::shared_ptr<ICancellationIndicator>& pRunToken,
                                const std::shared_ptr<IDisposable>& pFollower) {
  if (!pFollower)
    return;
  {
    std::lock_guard lock(fRunLock);
    std::shared_ptr<ICancellationIndicator> current = TBaseSearch::GetCancellationToken();
    if (pRunToken && current == pRunToken && !pRunToken->IsCancellationRequested()) {
      fRunFollowers.push_back(pFollower);
      return;
    }
  }
  pFollower->Dispose(); // its run has ended already
}

TRunTables TMftSearch::ReadRunTables(const std::shared_ptr<ICancellationIndicator>& pRunToken,
                                     IMftRoot& pRoot) {
  // Plain reads of the root's fields, under the run lock: the check at a
  // fill's end finds this read kept, or it comes after that fill's end.
  std::lock_guard lock(fRunLock);
  TRunTables read;
  read.Files = pRoot.GetFiles();
  read.Folders = pRoot.GetFolders();
  read.Filling = (static_cast<uint32_t>(pRoot.GetRootState().Bits()) & mft_state::Filling) != 0;
  std::shared_ptr<ICancellationIndicator> current = TBaseSearch::GetCancellationToken();
  if (pRunToken && current == pRunToken && !pRunToken->IsCancellationRequested())
    fRunReads.push_back({pRoot.GetHierarchicalRoot().get(), read.Files, read.Folders});
  return read;
}

int32_t TMftSearch::IncrementSearchedItemsCount() {
  return fSearchedItemsCount.fetch_add(1);
}

int32_t TMftSearch::AddSearchedItemsCount(int32_t pCount) {
  return fSearchedItemsCount.fetch_add(pCount);
}

int32_t TMftSearch::GetSearchedItemsCount() {
  return fSearchedItemsCount.load();
}

void TMftSearch::AddUncheckedNames(int64_t pCount) {
  fUncheckedNamesCount.fetch_add(pCount, std::memory_order_relaxed);
}

int64_t TMftSearch::GetUncheckedNamesCount() const {
  return fUncheckedNamesCount.load(std::memory_order_relaxed);
}

void TMftSearch::SetEstimatedItemsCount(int32_t pValue) {
  fEstimatedItemsCount.store(pValue);
}

std::shared_ptr<ICancellationToken> TMftSearch::GetCancellationToken() const {
  return TBaseSearch::GetCancellationToken();
}

std::shared_ptr<TResultList> TMftSearch::GetMainResultList() {
  std::shared_ptr<TSearchCollection> collection = QuerySearchContainer();
  std::shared_ptr<TResultList> list;
  if (!collection || !collection->TryGetValue(TKnownPresenters::Results, list) || !list)
    throw EInvalidOperation("The search has no result list.");
  return list;
}

void TMftSearch::Terminate() {
  EndRun();
}

void TMftSearch::UpdateElement(const std::shared_ptr<IHierarchicalRoot>& pRoot,
                               TElementOperation pOperation) {
  switch (pOperation) {
  case TElementOperation::tvoFinished:
    DebugLog("Indexing finished: " +
             (pRoot ? TURL::StripCredentials(pRoot->GetPath()) : std::string()));
    // Always posted: whether the search waits, and whether its run read
    // this fill's tables, is decided on the owner thread after any start
    // that runs now, which may have seen this fill running.
    NoteFillEnded(pRoot);
    PostStart(true);
    // The names in the list's order for sorts by name, made in the
    // background once the search this fill's end starts has ended.
    if (auto mftRoot = std::dynamic_pointer_cast<IMftRoot>(pRoot))
      TNameRanks::Instance().RankAfterSearch(mftRoot->GetFiles());
    break;
  case TElementOperation::tvoAdd:
    if (pRoot)
      ObserveRoot(pRoot);
    break;
  case TElementOperation::tvoRemove: {
    // A root taken out never reports the fill the search may wait for. A
    // registry that is being disposed (program end) cleared its refresh
    // event first: nothing is left to search then.
    std::shared_ptr<TMftRoots> bound;
    {
      std::lock_guard lock(fBindLock);
      bound = fBoundRoots.lock();
    }
    if (bound && bound->GetRefreshEvent())
      PostStart(true);
    break;
  }
  default:
    break;
  }
}

void TMftSearch::NotifySettle() {
  {
    std::lock_guard lock(fSettleLock); // pairs with the waiters' test
  }
  fSettleChanged.notify_all();
}

bool TMftSearch::IsSettled() const {
  std::lock_guard lock(fSettleLock);
  return IsSettledLocked();
}

bool TMftSearch::IsSettledLocked() const {
  if (!Idle())
    return false;
  switch (GetSearchState()) {
  case TSearchState::ssFinished:
  case TSearchState::ssDiscarded:
    return true;
  case TSearchState::ssSearching: {
    std::shared_ptr<ICancellationToken> cancelled = fCancelledRunToken.lock();
    return cancelled && cancelled == TBaseSearch::GetCancellationToken();
  }
  default:
    return false;
  }
}

bool TMftSearch::Idle() const {
  return fPendingStarts.load() == 0 && fRunningStarts.load() == 0 &&
         fThreadsDoneRunning.load() == 0;
}

bool TMftSearch::WaitUntilSettled(uint64_t pTimeoutMs) {
  std::unique_lock lock(fSettleLock);
  return fSettleChanged.wait_for(lock, std::chrono::milliseconds(pTimeoutMs),
                                 [this] { return IsSettledLocked(); });
}

bool TMftSearch::WaitForState(TSearchState pState, uint64_t pTimeoutMs) {
  std::unique_lock lock(fSettleLock);
  return fSettleChanged.wait_for(lock, std::chrono::milliseconds(pTimeoutMs),
                                 [&] { return Idle() && GetSearchState() == pState; });
}

std::string UncheckedNamesText(int64_t pCount) {
  const std::string text =
      pCount == 1
          ? Translate("{} name could not be checked: the regular expression is too complex")
          : Translate("{} names could not be checked: the regular expression is too complex");
  return fmt::format(fmt::runtime(text), FormatWithThousands(pCount));
}

// ---------------------------------------------------------------------------
// TMftSearchContainer

TMftSearchContainer::TMftSearchContainer()
    : TSearchContainer(
          // The base's own registry is never used (GetSearchRoots answers the
          // search's); it is only what the base disposes.
          nullptr,
          [] {
            std::shared_ptr<IMftSearch> search = TMftSearch::Instance();
            return search ? search->AsSearch() : nullptr;
          },
          [](const std::shared_ptr<IScanRoots>&) {
            return TSearchResultList::CreateList(TMftRoots::Instance());
          }) {}

std::shared_ptr<TMftSearchContainer>
TMftSearchContainer::Create(std::shared_ptr<IMftSearch> pSearch) {
  if (!pSearch)
    pSearch = TMftSearch::Instance();
  if (!pSearch)
    throw EResolveException("No index search is registered.");
  auto container = std::make_shared<TMftSearchContainer>();
  container->fSearch = pSearch;
  container->RegisterSearch(pSearch->AsSearch(), {TKnownPresenters::Results});
  return container;
}

std::shared_ptr<IScanRoots> TMftSearchContainer::GetSearchRoots() {
  if (std::shared_ptr<IMftSearch> search = fSearch.lock())
    return search->AsSearch()->GetSearchRoots();
  return TMftRoots::Instance();
}

} // namespace norvane
