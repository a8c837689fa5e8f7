// The worker pools that run all background work of the program: a
// prioritised queue of work items served by worker threads that the pool
// creates on demand, between a minimum and a maximum, while the processor
// load stays under a ceiling; idle workers end after MaxIdleTime. Also the
// program-wide pool and the factory through which other code obtains pools.
#pragma once

#include "concurrency/ThreadingThread.h"
#include "concurrency/ThreadingWorkItems.h"
#include "platform/Guid.h"
#include "platform/Threads.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norvane {

namespace detail {
class TWorkQueue;
}

/// Called when the last counted work item has ended; the argument is the
/// pool's Terminated flag.
using TAllWorkItemsFinished = std::function<void(bool pTerminated)>;

class TWorkerThreadPool;
/// Called on a new worker thread before it takes its first item.
using TNewThreadEvent = std::function<void(TWorkerThreadPool& pSender, TVellThread& pThread)>;

/// A pool that runs work items. Thread-safe.
class IWorkerThreadPool {
public:
  static constexpr TGuid IID{"{10A44FA0-1A3E-4CDB-A1C2-07725C8D6919}"};
  virtual ~IWorkerThreadPool() = default;

  /// Queues the item. Raises EInvalidOperation "New workitems cannot be
  /// added to a threadpool that is destroying." while the pool is destroyed.
  /// While the pool cancels all its items the item is refused: it is set
  /// Canceled (so waiters are released), the refusal is logged, and the
  /// result is false. True when queued.
  virtual bool AddWorkItem(std::shared_ptr<IWorkItem> pWorkItem, TPriority pPriority) = 0;
  /// Queues the items in array order (with Highest the last runs first).
  /// Raises as AddWorkItem while destroying.
  virtual void AddWorkItems(const std::vector<std::shared_ptr<IWorkItem>>& pWorkItems,
                            TPriority pPriority) = 0;
  /// Whether a queued or running item matches.
  virtual bool ContainsWorkItemIf(const std::function<bool(IWorkItem&)>& pMatch) = 0;
  /// Whether a queued or running item has the tag (any item for tag 0).
  virtual bool ContainsWorkItem(int64_t pTag) = 0;
  /// Whether a queued or running item implements interface I.
  template <typename I> bool ContainsWorkItemOf() {
    return ContainsWorkItemIf([](IWorkItem& pItem) { return dynamic_cast<I*>(&pItem) != nullptr; });
  }
  /// Cancels every item and tells the workers to stop, without waiting.
  virtual void Dispose() = 0;
};

/// The settings of a pool made by TWorkerPool::CreateInstance.
struct TWorkerPoolConfig {
  int MaxCpuUsage = 80;
  int MaxRunningThreads = 0;
  int MinRunningThreads = 1;
  TThreadPriority ThreadPriority = TThreadPriority::tpNormal;
  TAllWorkItemsFinished OnAllWorkItemsFinished;

  /// 80 %, DefaultMaxRunningThreads, 1, tpNormal, no callback.
  static TWorkerPoolConfig Create();
};

/// A worker thread of a TWorkerThreadPool: takes items from the pool's queue
/// until it is told to stop or has been idle for MaxIdleTime.
class TWorkerThread : public TVellThread {
public:
  TWorkerThread(std::weak_ptr<TWorkerThreadPool> pPool, std::shared_ptr<detail::TWorkQueue> pQueue,
                std::string pName);

  /// The item being run, or nullptr while idle.
  std::shared_ptr<IWorkItem> WorkItem() const;
  /// Cancels the held item (Terminate); true when there was one.
  bool CancelWorkItem();
  /// Also pauses (Paused) or resumes (Running) the held item.
  void SetPaused(bool pValue) override;
  std::string HardTerminateMessage() const override;

protected:
  void Execute() override;
  /// Cancels the held item and wakes the thread if it waits for work.
  void TerminatedSet() override;
  /// Writes the held item off the pool's count at once, so that the count
  /// does not wait for a worker that may never come back.
  void Abandoned() override;

private:
  /// The next item, or nullptr (stop, idle time-out, pool gone).
  std::shared_ptr<IWorkItem> GetNextWorkItem(uint64_t& pGeneration);
  void RunWorkItem(const std::shared_ptr<IWorkItem>& pWorkItem, uint64_t pCancelGeneration);

  const std::weak_ptr<TWorkerThreadPool> fPool;
  const std::shared_ptr<detail::TWorkQueue> fQueue;
  const std::string fName;
  mutable std::mutex fWorkItemLock;
  std::shared_ptr<IWorkItem> fWorkItem; // Guarded by fWorkItemLock.
  /// Set while the held item is still in the pool's count; whoever clears it
  /// (the worker when done, or the pool when it abandons the worker) counts down.
  std::atomic<bool> fItemCounted{false};

  /// Takes the held item off the pool's count, once.
  void CountDownItem();
};

/// The worker pool. Make it with Create(): it must be owned by a shared
/// pointer. When the last owner reference goes, the pool refuses further
/// items, cancels the queued ones (they turn Canceled), cancels the running
/// ones, tells the workers to stop and waits up to MaxTimeUntilHardTerminate
/// for each, on the thread that let go; a worker still busy then is
/// abandoned and logged, and ends on its own later (it reaches the pool only
/// through a weak reference, so it never touches a freed pool). Thread-safe.
class TWorkerThreadPool : public TCustomThreadPool, public IWorkerThreadPool {
public:
  explicit TWorkerThreadPool(bool pInitializeCOM = false);
  ~TWorkerThreadPool() override;

  /// A new pool behind an owner handle (see TCustomThreadPool).
  static std::shared_ptr<TWorkerThreadPool> Create(bool pInitializeCOM = false);
  /// The program-wide pool, created on first use: MinWorkerThreads
  /// max(processors, 4) x 2, MaxRunningThreads max(processors, 4) x 4.
  static std::shared_ptr<IWorkerThreadPool> Instance();
  /// The system-wide processor load in percent (shared by all pools).
  static int GetCPUUsage();

  /// With Highest when UseLIFO is set, else Normal.
  bool AddWorkItem(std::shared_ptr<IWorkItem> pWorkItem);
  bool AddWorkItem(std::shared_ptr<IWorkItem> pWorkItem, TPriority pPriority) override;
  void AddWorkItems(const std::vector<std::shared_ptr<IWorkItem>>& pWorkItems,
                    TPriority pPriority) override;
  bool ContainsWorkItemIf(const std::function<bool(IWorkItem&)>& pMatch) override;
  bool ContainsWorkItem(int64_t pTag) override;
  /// TerminateAllThreads(false).
  void Dispose() override;

  /// Items waiting in the queue.
  int QueueLength() const;
  /// = TerminateAllThreads.
  void TerminateThreads(bool pForce) { TerminateAllThreads(pForce); }
  /// Cancels all items (queued ones turn Canceled and leave the queue), tells
  /// every worker to stop; with pForce waits for them. Blocking with pForce.
  void TerminateAllThreads(bool pForce) override;
  /// Drops every queued item (Canceled) and cancels every running one;
  /// returns how many. Adds are refused meanwhile.
  virtual int CancelAllWorkItems();

  /// Ms an idle worker waits for work before it ends; 60000.
  uint32_t MaxIdleTime() const { return fMaxIdleTime.load(std::memory_order_acquire); }
  void SetMaxIdleTime(uint32_t pValue) { fMaxIdleTime.store(pValue, std::memory_order_release); }
  void SetOnAllWorkItemsDone(TAllWorkItemsFinished pEvent);
  void SetOnNewThread(TNewThreadEvent pEvent);
  /// Items added and not yet ended (queued plus running).
  int WorkItemsCount() const;
  /// WorkItemsCount > 0. Raises EInvalidOperation "<class> should have worker
  /// threads in case it has worker items." when items are counted but the
  /// pool holds no thread.
  bool WorkItemsActive() const;
  int MaxCpuUsage() const { return fMaxCpuUsage.load(std::memory_order_acquire); }
  /// Clamped to 0..100.
  void SetMaxCpuUsage(int pValue);
  int MinWorkerThreads() const { return fMinWorkerThreads.load(std::memory_order_acquire); }
  /// Raises MaxRunningThreads to the value when lower, then adds a worker if
  /// work waits.
  void SetMinWorkerThreads(int pValue);
  /// Lowers MinWorkerThreads to max(value - 1, 1) when it exceeds the value.
  void SetMaxRunningThreads(int pValue) override;
  /// Whether the pool's workers, when they end, keep their system threads
  /// for later thread starts (TVellThread::SetReusesSystemThread): for a
  /// pool made anew for each short run. Off by default. Workers made after
  /// the change follow it.
  bool ReusesSystemThreads() const { return fReusesSystemThreads.load(std::memory_order_acquire); }
  void SetReusesSystemThreads(bool pValue) {
    fReusesSystemThreads.store(pValue, std::memory_order_release);
  }
  bool UseLIFO() const { return fUseLIFO.load(std::memory_order_acquire); }
  void SetUseLIFO(bool pValue) { fUseLIFO.store(pValue, std::memory_order_release); }
  /// Workers that hold an item.
  int ActiveThreadCount() const;
  /// Kept from the constructor for callers; there is no per-thread set-up
  /// of the kind on this platform.
  bool InitializeCOM() const { return fInitializeCOM; }
  /// Pauses or resumes the workers and their current items.
  void SetPaused(bool pValue) override;

protected:
  void RemoveThread(const std::shared_ptr<TVellThread>& pThread) override;
  /// OnNewThread; runs on the new worker.
  virtual void DoNewThread(TVellThread& pThread);
  /// Adds one worker when work waits, the maximum allows and the load
  /// ceiling (above MinWorkerThreads) is not reached.
  void AddWorkerIfNeeded();
  void DoAllWorkItemsDone();
  void ShutDown() override;

private:
  friend class TWorkerThread;

  bool IsGlobalPool() const;
  void RequireSharedOwner() const;
  /// Adds a worker again after a termination when items were queued meanwhile.
  void ResumeAfterTermination();
  /// Marks refused or dropped items Canceled.
  static void CancelDropped(const std::vector<std::shared_ptr<IWorkItem>>& pItems);

  const std::shared_ptr<detail::TWorkQueue> fQueue;
  const bool fInitializeCOM;
  std::atomic<int> fMinWorkerThreads{1};
  std::atomic<bool> fUseLIFO{false};
  std::atomic<bool> fReusesSystemThreads{false};
  std::atomic<int> fIsTerminatingAllWorkitems{0};
  std::atomic<int> fTerminatingThreads{0}; // TerminateAllThreads calls in progress.
  std::atomic<uint32_t> fMaxIdleTime{60000};
  std::atomic<uint64_t> fLastCheckAddNewWorkerThread{0};
  std::atomic<int> fMaxCpuUsage{80};
  std::mutex fCallbackLock;
  TAllWorkItemsFinished fOnAllWorkItemsDone; // Guarded by fCallbackLock.
  TNewThreadEvent fOnNewThread;              // Guarded by fCallbackLock.
};

/// A worker pool built from a TWorkerPoolConfig (the kind TWorkerPool hands out).
class TWorkerThreadPoolRefCounted : public TWorkerThreadPool {
public:
  TWorkerThreadPoolRefCounted();
  explicit TWorkerThreadPoolRefCounted(const TWorkerPoolConfig& pWorkerPoolConfig);
};

/// Where the rest of the program obtains worker pools.
class TWorkerPool {
public:
  /// = TWorkerThreadPool::Instance().
  static std::shared_ptr<IWorkerThreadPool> GlobalInstance();
  /// A new pool; it lives while a reference to it exists.
  static std::shared_ptr<IWorkerThreadPool>
  CreateInstance(const TWorkerPoolConfig& pWorkerPoolConfig);
  static std::shared_ptr<IWorkerThreadPool>
  CreateInstance(TAllWorkItemsFinished pAllWorkItemsFinished);
};

} // namespace norvane
