#include "concurrency/ThreadingPool.h"

#include "concurrency/Dispatcher.h"
#include "concurrency/detail/ThreadingWorkQueue.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/ProcessorLoad.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace norvane {
namespace {

constexpr const char* kDestroyingMessage =
    "New workitems cannot be added to a threadpool that is destroying.";
constexpr const char* kCancellingMessage =
    "A work item was refused: the threadpool is cancelling all its workitems. Item: ";

// Worker checks are throttled to one per this many ms once the pool holds
// more than MinWorkerThreads threads.
constexpr uint64_t kWorkerCheckIntervalMs = 400;
// An idle worker looks for work at least this often.
constexpr uint64_t kIdleWaitSliceMs = 500;
// How often an idle worker looks again (yielding in between) before it sleeps.
constexpr int kSpinBeforeSleep = 32;

std::atomic<const TWorkerThreadPool*> gGlobalPool{nullptr};

// Runs a cleanup on every way out of a scope.
template <typename F> struct TScopeExit {
  F fAction;
  ~TScopeExit() { fAction(); }
};
template <typename F> TScopeExit(F) -> TScopeExit<F>;

} // namespace

TWorkerPoolConfig TWorkerPoolConfig::Create() {
  TWorkerPoolConfig config;
  config.MaxCpuUsage = 80;
  config.MaxRunningThreads = TCustomThreadPool::DefaultMaxRunningThreads();
  config.MinRunningThreads = 1;
  config.ThreadPriority = TThreadPriority::tpNormal;
  return config;
}

// ---------------------------------------------------------------------------

TWorkerThread::TWorkerThread(std::weak_ptr<TWorkerThreadPool> pPool,
                             std::shared_ptr<detail::TWorkQueue> pQueue, std::string pName)
    : fPool(std::move(pPool)), fQueue(std::move(pQueue)), fName(std::move(pName)) {}

std::shared_ptr<IWorkItem> TWorkerThread::WorkItem() const {
  std::lock_guard lock(fWorkItemLock);
  return fWorkItem;
}

bool TWorkerThread::CancelWorkItem() {
  std::shared_ptr<IWorkItem> item = WorkItem();
  if (!item)
    return false;
  item->Terminate();
  return true;
}

void TWorkerThread::SetPaused(bool pValue) {
  TVellThread::SetPaused(pValue);
  if (std::shared_ptr<IWorkItem> item = WorkItem()) {
    TTaskStatus status = item->GetStatus();
    if (pValue && status == TTaskStatus::Running)
      item->SetStatus(TTaskStatus::Paused);
    else if (!pValue && status == TTaskStatus::Paused)
      item->SetStatus(TTaskStatus::Running);
  }
}

std::string TWorkerThread::HardTerminateMessage() const {
  if (std::shared_ptr<IWorkItem> item = WorkItem())
    return "Terminating worker Thread with work item" + item->GetWorkItemClass() + " the hard way.";
  return TVellThread::HardTerminateMessage();
}

void TWorkerThread::CountDownItem() {
  if (!fItemCounted.exchange(false, std::memory_order_acq_rel))
    return;
  if (fQueue->SubtractCount(1) == 0) {
    if (std::shared_ptr<TWorkerThreadPool> pool = fPool.lock())
      pool->DoAllWorkItemsDone();
  }
}

void TWorkerThread::Abandoned() {
  CountDownItem();
}

void TWorkerThread::TerminatedSet() {
  CancelWorkItem();
  fQueue->WakeAll();
}

void TWorkerThread::Execute() {
  if (CheckTerminated())
    return;
  SetCurrentThreadName(fName);
  {
    std::shared_ptr<TWorkerThreadPool> pool = fPool.lock();
    if (!pool)
      return;
    try {
      pool->DoNewThread(*this);
    } catch (...) {
      HandleApplicationException(std::current_exception(), "OnNewThread");
    }
  }
  while (!CheckTerminated()) {
    uint64_t generation = 0;
    std::shared_ptr<IWorkItem> item = GetNextWorkItem(generation);
    if (item)
      RunWorkItem(item, generation);
  }
}

std::shared_ptr<IWorkItem> TWorkerThread::GetNextWorkItem(uint64_t& pGeneration) {
  if (CheckTerminated())
    return nullptr;
  if (fQueue->AllDoneRunning.load(std::memory_order_acquire) > 0) {
    // The all-done callback runs: take nothing until it has ended.
    fQueue->WaitForWork(10, [this] { return Terminated(); });
    return nullptr;
  }
  uint64_t start = GetTickCount64();
  std::shared_ptr<IWorkItem> item = fQueue->Dequeue(pGeneration);
  // A busy producer usually queues the next item within microseconds: look a
  // few times before sleeping, which spares a wake-up per item.
  if (!item) {
    fQueue->BeginSpin();
    for (int spin = 0; !item && spin < kSpinBeforeSleep && !Terminated(); ++spin) {
      std::this_thread::yield();
      if (!fQueue->LooksEmpty())
        item = fQueue->Dequeue(pGeneration);
    }
    fQueue->EndSpin();
  }
  while (!item) {
    if (fQueue->Closed())
      return nullptr;
    uint32_t maxIdle = 0;
    if (std::shared_ptr<TWorkerThreadPool> pool = fPool.lock())
      maxIdle = pool->MaxIdleTime();
    else
      return nullptr;
    uint64_t idle = GetTickCount64() - start;
    if (idle >= maxIdle) {
      // Idle for long enough: end, whatever MinWorkerThreads says.
      Terminate();
      return nullptr;
    }
    fQueue->WaitForWork(std::min<uint64_t>(kIdleWaitSliceMs, maxIdle - idle),
                        [this] { return Terminated(); });
    if (CheckTerminated())
      return nullptr;
    item = fQueue->Dequeue(pGeneration);
  }
  if (std::shared_ptr<TWorkerThreadPool> pool = fPool.lock()) {
    try {
      pool->AddWorkerIfNeeded();
    } catch (...) {
      HandleApplicationException(std::current_exception(), "TWorkerThread");
    }
  }
  return item;
}

void TWorkerThread::RunWorkItem(const std::shared_ptr<IWorkItem>& pWorkItem,
                                uint64_t pCancelGeneration) {
  {
    std::lock_guard lock(fWorkItemLock);
    fWorkItem = pWorkItem;
    fItemCounted.store(true, std::memory_order_release);
  }
  TScopeExit cleanup{[&] {
    {
      std::lock_guard lock(fWorkItemLock);
      fWorkItem.reset();
    }
    CountDownItem();
  }};
  // All items were cancelled between taking this one and holding it: the
  // cancel did not see it, so cancel it here.
  if (fQueue->Generation() != pCancelGeneration)
    pWorkItem->SetStatus(TTaskStatus::Canceled);
  if (pWorkItem->GetStatus() == TTaskStatus::Canceled)
    return; // Neither run nor finished.
  pWorkItem->SetStatus(Paused() ? TTaskStatus::Paused : TTaskStatus::Running);
  try {
    pWorkItem->DoWork();
  } catch (...) {
    // Reported before the status changes, so whoever waits for the item
    // finds the failure already reported when it wakes.
    HandleApplicationException(std::current_exception(),
                               "TWorkerThread running " + pWorkItem->GetWorkItemClass());
    pWorkItem->SetStatus(TTaskStatus::Canceled);
  }
  if (pWorkItem->GetStatus() != TTaskStatus::Canceled)
    pWorkItem->SetStatus(TTaskStatus::Completed);
  try {
    pWorkItem->Finished();
  } catch (...) {
    HandleApplicationException(std::current_exception(),
                               "TWorkerThread finishing " + pWorkItem->GetWorkItemClass());
  }
}

// ---------------------------------------------------------------------------

TWorkerThreadPool::TWorkerThreadPool(bool pInitializeCOM)
    : fQueue(std::make_shared<detail::TWorkQueue>()), fInitializeCOM(pInitializeCOM) {}

TWorkerThreadPool::~TWorkerThreadPool() {
  fDestroying.store(true, std::memory_order_release);
  if (!BeginShutDown())
    return;
  // Made without an owner handle: the workers cannot reach the pool any
  // more, so they end without removing themselves or calling back.
  bool hadItems = fQueue->Count() > 0;
  CancelDropped(fQueue->Close());
  ShutDownThreads(); // Telling the workers to stop cancels their items.
  fQueue->ExchangeCount();
  if (hadItems)
    DoAllWorkItemsDone();
  std::lock_guard lock(fCallbackLock);
  fOnAllWorkItemsDone = nullptr;
  fOnNewThread = nullptr;
}

void TWorkerThreadPool::ShutDown() {
  if (!BeginShutDown())
    return;
  fDestroying.store(true, std::memory_order_release);
  std::vector<std::shared_ptr<IWorkItem>> dropped = fQueue->Close();
  CancelDropped(dropped);
  if (!dropped.empty() && fQueue->SubtractCount(static_cast<int>(dropped.size())) == 0)
    DoAllWorkItemsDone();
  // Telling the workers to stop cancels their items; each finishing worker
  // counts down (and the last one reports all done) as usual.
  TCustomThreadPool::TerminateAllThreads(true);
  if (fQueue->ExchangeCount() != 0)
    DoAllWorkItemsDone();
  std::lock_guard lock(fCallbackLock);
  fOnAllWorkItemsDone = nullptr;
  fOnNewThread = nullptr;
}

std::shared_ptr<TWorkerThreadPool> TWorkerThreadPool::Create(bool pInitializeCOM) {
  return CreatePool<TWorkerThreadPool>(pInitializeCOM);
}

std::shared_ptr<IWorkerThreadPool> TWorkerThreadPool::Instance() {
  // Made once on first use and never freed: a worker that ends while the
  // program exits may still ask for the pool, and copying a shared pointer
  // whose destructor has begun would revive it and free the pool twice. The
  // guard below stops the workers at program end instead.
  static const auto* const pool = new std::shared_ptr<TWorkerThreadPool>([] {
    std::shared_ptr<TWorkerThreadPool> global = Create(true);
    gGlobalPool.store(global.get(), std::memory_order_release);
    int processors = std::max(ProcessorCount(), 4);
    global->SetMinWorkerThreads(processors * 2);
    global->SetMaxRunningThreads(processors * 4);
    return global;
  }());
  // Local, so that it may call the protected ShutDown.
  struct TShutDownAtExit {
    TWorkerThreadPool* Pool;
    ~TShutDownAtExit() {
      try {
        Pool->ShutDown();
      } catch (...) {
        HandleApplicationException(std::current_exception(), "Shutting down the global pool");
      }
    }
  };
  static const TShutDownAtExit shutDown{pool->get()};
  return *pool;
}

void TWorkerThreadPool::RequireSharedOwner() const {
  // Workers reach the pool through a weak reference; without a shared owner
  // no worker could ever be made and the items would wait for ever.
  if (weak_from_this().expired())
    throw EInvalidOperation(ClassName() + " must be owned by a shared pointer to run work items.");
}

bool TWorkerThreadPool::IsGlobalPool() const {
  return gGlobalPool.load(std::memory_order_acquire) == this;
}

int TWorkerThreadPool::GetCPUUsage() {
  return SystemProcessorLoad();
}

bool TWorkerThreadPool::AddWorkItem(std::shared_ptr<IWorkItem> pWorkItem) {
  return AddWorkItem(std::move(pWorkItem), UseLIFO() ? TPriority::Highest : TPriority::Normal);
}

bool TWorkerThreadPool::AddWorkItem(std::shared_ptr<IWorkItem> pWorkItem, TPriority pPriority) {
  if (!pWorkItem)
    throw EArgumentNilException("pWorkItem");
  if (fDestroying.load(std::memory_order_acquire))
    throw EInvalidOperation(kDestroyingMessage);
  RequireSharedOwner();
  if (fIsTerminatingAllWorkitems.load(std::memory_order_acquire) > 0) {
    // Refused, not lost: the item turns Canceled, so whoever waits for it
    // is released, and the refusal is logged.
    WriteMessage(kCancellingMessage + pWorkItem->GetWorkItemClass(), TMessageLevel::mlDebug);
    pWorkItem->SetStatus(TTaskStatus::Canceled);
    return false;
  }
  pWorkItem->SetStatus(TTaskStatus::WaitingToRun);
  fQueue->IncrementCount();
  if (!fQueue->Enqueue(pWorkItem, pPriority == TPriority::Highest)) {
    fQueue->SubtractCount(1);
    throw EInvalidOperation(kDestroyingMessage);
  }
  AddWorkerIfNeeded();
  return true;
}

void TWorkerThreadPool::AddWorkItems(const std::vector<std::shared_ptr<IWorkItem>>& pWorkItems,
                                     TPriority pPriority) {
  if (fDestroying.load(std::memory_order_acquire))
    throw EInvalidOperation(kDestroyingMessage);
  RequireSharedOwner();
  std::vector<std::shared_ptr<IWorkItem>> items;
  items.reserve(pWorkItems.size());
  for (const auto& item : pWorkItems) {
    if (!item)
      throw EArgumentNilException("pWorkItems");
    items.push_back(item);
  }
  if (items.empty())
    return;
  for (const auto& item : items)
    item->SetStatus(TTaskStatus::WaitingToRun);
  for (size_t i = 0; i < items.size(); ++i)
    fQueue->IncrementCount();
  if (!fQueue->EnqueueAll(items, pPriority == TPriority::Highest)) {
    fQueue->SubtractCount(static_cast<int>(items.size()));
    throw EInvalidOperation(kDestroyingMessage);
  }
  AddWorkerIfNeeded();
}

bool TWorkerThreadPool::ContainsWorkItemIf(const std::function<bool(IWorkItem&)>& pMatch) {
  for (const auto& item : fQueue->Snapshot()) {
    if (pMatch(*item))
      return true;
  }
  std::vector<std::shared_ptr<TVellThread>> threads = SnapshotThreads();
  for (auto it = threads.rbegin(); it != threads.rend(); ++it) {
    if (auto worker = std::dynamic_pointer_cast<TWorkerThread>(*it)) {
      if (std::shared_ptr<IWorkItem> item = worker->WorkItem(); item && pMatch(*item))
        return true;
    }
  }
  return false;
}

bool TWorkerThreadPool::ContainsWorkItem(int64_t pTag) {
  for (const auto& item : fQueue->Snapshot()) {
    if (pTag == 0 || item->GetTag() == pTag)
      return true;
  }
  std::vector<std::shared_ptr<TVellThread>> threads = SnapshotThreads();
  for (auto it = threads.rbegin(); it != threads.rend(); ++it) {
    if (auto worker = std::dynamic_pointer_cast<TWorkerThread>(*it)) {
      if (std::shared_ptr<IWorkItem> item = worker->WorkItem(); item && item->GetTag() == pTag)
        return true;
    }
  }
  return false;
}

void TWorkerThreadPool::Dispose() {
  TerminateAllThreads(false);
}

int TWorkerThreadPool::QueueLength() const {
  return fQueue->Length();
}

void TWorkerThreadPool::CancelDropped(const std::vector<std::shared_ptr<IWorkItem>>& pItems) {
  for (const auto& item : pItems) {
    try {
      item->SetStatus(TTaskStatus::Canceled);
    } catch (...) {
      HandleApplicationException(std::current_exception(),
                                 "Cancelling " + item->GetWorkItemClass());
    }
  }
}

int TWorkerThreadPool::CancelAllWorkItems() {
  if (fQueue->Count() == 0)
    return 0;
  fIsTerminatingAllWorkitems.fetch_add(1, std::memory_order_acq_rel);
  TScopeExit clear{[this] { fIsTerminatingAllWorkitems.fetch_sub(1, std::memory_order_acq_rel); }};
  std::vector<std::shared_ptr<IWorkItem>> dropped = fQueue->Clear();
  CancelDropped(dropped);
  int cancelled = static_cast<int>(dropped.size());
  if (cancelled > 0 && fQueue->SubtractCount(cancelled) == 0) {
    DoAllWorkItemsDone();
    return cancelled;
  }
  std::vector<std::shared_ptr<TVellThread>> threads = SnapshotThreads();
  for (auto it = threads.rbegin(); it != threads.rend(); ++it) {
    if (auto worker = std::dynamic_pointer_cast<TWorkerThread>(*it);
        worker && worker->CancelWorkItem())
      ++cancelled;
  }
  return cancelled;
}

void TWorkerThreadPool::TerminateAllThreads(bool pForce) {
  fTerminatingThreads.fetch_add(1, std::memory_order_acq_rel);
  {
    TScopeExit done{[this] { fTerminatingThreads.fetch_sub(1, std::memory_order_acq_rel); }};
    TCustomThreadPool::TerminateAllThreads(false);
    CancelAllWorkItems();
    fQueue->WakeAll();
    TCustomThreadPool::TerminateAllThreads(pForce);
    if (pForce) {
      CancelDropped(fQueue->Clear());
      if (fQueue->ExchangeCount() != 0)
        DoAllWorkItemsDone();
    }
  }
  ResumeAfterTermination();
  if (TDispatcher::IsMainThread())
    TDispatcher::ProcessPending();
}

void TWorkerThreadPool::ResumeAfterTermination() {
  if (fDestroying.load(std::memory_order_acquire) || fQueue->Length() == 0)
    return;
  try {
    AddWorkerIfNeeded();
  } catch (...) {
    HandleApplicationException(std::current_exception(), ClassName());
  }
}

void TWorkerThreadPool::SetOnAllWorkItemsDone(TAllWorkItemsFinished pEvent) {
  std::lock_guard lock(fCallbackLock);
  fOnAllWorkItemsDone = std::move(pEvent);
}

void TWorkerThreadPool::SetOnNewThread(TNewThreadEvent pEvent) {
  std::lock_guard lock(fCallbackLock);
  fOnNewThread = std::move(pEvent);
}

int TWorkerThreadPool::WorkItemsCount() const {
  return fQueue->Count();
}

bool TWorkerThreadPool::WorkItemsActive() const {
  if (fQueue->Count() <= 0)
    return false;
  if (!ThreadsActive())
    throw EInvalidOperation(ClassName() +
                            " should have worker threads in case it has worker items.");
  return true;
}

void TWorkerThreadPool::SetMaxCpuUsage(int pValue) {
  fMaxCpuUsage.store(std::clamp(pValue, 0, 100), std::memory_order_release);
}

void TWorkerThreadPool::SetMinWorkerThreads(int pValue) {
  pValue = std::max(pValue, 0);
  fMinWorkerThreads.store(pValue, std::memory_order_release);
  if (MaxRunningThreads() < pValue)
    SetMaxRunningThreads(pValue);
  AddWorkerIfNeeded();
}

void TWorkerThreadPool::SetMaxRunningThreads(int pValue) {
  if (MinWorkerThreads() > pValue)
    fMinWorkerThreads.store(std::max(pValue - 1, 1), std::memory_order_release);
  TCustomThreadPool::SetMaxRunningThreads(pValue);
}

int TWorkerThreadPool::ActiveThreadCount() const {
  std::vector<std::shared_ptr<TVellThread>> threads = SnapshotThreads();
  return static_cast<int>(std::count_if(threads.begin(), threads.end(), [](const auto& pThread) {
    auto worker = std::dynamic_pointer_cast<TWorkerThread>(pThread);
    return worker && worker->WorkItem() != nullptr;
  }));
}

void TWorkerThreadPool::SetPaused(bool pValue) {
  TCustomThreadPool::SetPaused(pValue);
}

void TWorkerThreadPool::RemoveThread(const std::shared_ptr<TVellThread>& pThread) {
  // Removed first, then the check: a worker that ends while an item was just
  // queued must not count itself as the thread that would run it.
  TCustomThreadPool::RemoveThread(pThread);
  ResumeAfterTermination();
}

void TWorkerThreadPool::DoNewThread(TVellThread& pThread) {
  TNewThreadEvent event;
  {
    std::lock_guard lock(fCallbackLock);
    event = fOnNewThread;
  }
  if (event)
    event(*this, pThread);
}

void TWorkerThreadPool::AddWorkerIfNeeded() {
  if (fDestroying.load(std::memory_order_acquire))
    return;
  uint64_t now = GetTickCount64();
  if (now - fLastCheckAddNewWorkerThread.load(std::memory_order_acquire) < kWorkerCheckIntervalMs &&
      ThreadCount() > MinWorkerThreads())
    return;
  {
    std::lock_guard lock(fLock);
    int count = static_cast<int>(fThreads.size());
    if (count < MaxRunningThreads() && fQueue->Length() > 0 && !Terminated() &&
        fTerminatingThreads.load(std::memory_order_acquire) == 0) {
      if (count < MinWorkerThreads() || GetCPUUsage() < MaxCpuUsage()) {
        auto self = std::static_pointer_cast<TWorkerThreadPool>(
            std::shared_ptr<TCustomThreadPool>(weak_from_this().lock()));
        if (self) {
          auto worker = std::make_shared<TWorkerThread>(
              self, fQueue, IsGlobalPool() ? "TWorkerThread in GlobalThreadPool" : "TWorkerThread");
          worker->SetReusesSystemThread(ReusesSystemThreads());
          try {
            AddLocked(worker);
          } catch (const std::system_error& e) {
            // Without any worker the items would wait for ever: say so.
            if (count == 0)
              throw;
            WriteMessage(std::string("A worker thread could not be created: ") + e.what(),
                         TMessageLevel::mlDebug);
          }
        }
      }
    }
  }
  fLastCheckAddNewWorkerThread.store(now, std::memory_order_release);
}

void TWorkerThreadPool::DoAllWorkItemsDone() {
  TAllWorkItemsFinished event;
  {
    std::lock_guard lock(fCallbackLock);
    event = fOnAllWorkItemsDone;
  }
  if (!event)
    return;
  // One callback at a time. An end reported while one runs (an item taken
  // just before the callback began has ended meanwhile) is not dropped: the
  // running caller reports once more for it when the pool is still idle
  // then; else those items report their own end. Dropping it would leave an
  // owner that waits for the end waiting for ever.
  if (fQueue->AllDoneRunning.fetch_add(1, std::memory_order_acq_rel) != 0)
    return;
  int claimed = 1;
  bool report = true;
  for (;;) {
    if (report) {
      try {
        event(Terminated());
      } catch (...) {
        HandleApplicationException(std::current_exception(), "OnAllWorkItemsDone");
      }
    }
    const int left =
        fQueue->AllDoneRunning.fetch_sub(claimed, std::memory_order_acq_rel) - claimed;
    if (left == 0)
      break;
    claimed = left;
    report = fQueue->Count() == 0;
  }
  fQueue->WakeAll();
}

// ---------------------------------------------------------------------------

TWorkerThreadPoolRefCounted::TWorkerThreadPoolRefCounted() : TWorkerThreadPool(true) {}

TWorkerThreadPoolRefCounted::TWorkerThreadPoolRefCounted(const TWorkerPoolConfig& pWorkerPoolConfig)
    : TWorkerThreadPool(true) {
  SetMaxCpuUsage(pWorkerPoolConfig.MaxCpuUsage);
  if (pWorkerPoolConfig.MaxRunningThreads > 0)
    SetMaxRunningThreads(pWorkerPoolConfig.MaxRunningThreads);
  SetMinWorkerThreads(std::max(pWorkerPoolConfig.MinRunningThreads, 1));
  SetPriority(pWorkerPoolConfig.ThreadPriority);
  SetOnAllWorkItemsDone(pWorkerPoolConfig.OnAllWorkItemsFinished);
}

// ---------------------------------------------------------------------------

std::shared_ptr<IWorkerThreadPool> TWorkerPool::GlobalInstance() {
  return TWorkerThreadPool::Instance();
}

std::shared_ptr<IWorkerThreadPool>
TWorkerPool::CreateInstance(const TWorkerPoolConfig& pWorkerPoolConfig) {
  return TCustomThreadPool::CreatePool<TWorkerThreadPoolRefCounted>(pWorkerPoolConfig);
}

std::shared_ptr<IWorkerThreadPool>
TWorkerPool::CreateInstance(TAllWorkItemsFinished pAllWorkItemsFinished) {
  TWorkerPoolConfig config = TWorkerPoolConfig::Create();
  config.OnAllWorkItemsFinished = std::move(pAllWorkItemsFinished);
  return CreateInstance(config);
}

} // namespace norvane
