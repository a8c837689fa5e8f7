// The part of a worker pool that its workers share with it: the queue of
// work items, the count of items not yet ended and the wake-up of idle
// workers. Workers hold it by shared pointer and the pool only weakly, so a
// worker can wait for work, and finish its item, while the pool is being
// destroyed, without touching the pool.
#pragma once

#include "concurrency/ThreadingWorkItems.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace norvane::detail {

/// Thread-safe.
class TWorkQueue {
public:
  /// Appends (pHighest: at the head, runs next) unless the queue is closed;
  /// false when closed. Wakes one idle worker.
  bool Enqueue(std::shared_ptr<IWorkItem> pItem, bool pHighest);
  /// Appends all in order in one step; false (nothing queued) when closed.
  bool EnqueueAll(const std::vector<std::shared_ptr<IWorkItem>>& pItems, bool pHighest);
  /// Takes the head, or nullptr. pGeneration receives the cancel generation
  /// at the time it was taken.
  std::shared_ptr<IWorkItem> Dequeue(uint64_t& pGeneration);
  /// Waits up to pMs until an item is queued, the queue closes, WakeAll is
  /// called or pStop() is true. Blocking.
  void WaitForWork(uint64_t pMs, const std::function<bool()>& pStop);
  /// Empties the queue and starts a new cancel generation, so that an item
  /// taken just before is cancelled by its worker; returns the dropped items.
  std::vector<std::shared_ptr<IWorkItem>> Clear();
  /// Clear, and refuse every later Enqueue.
  std::vector<std::shared_ptr<IWorkItem>> Close();
  bool Closed() const;
  uint64_t Generation() const;
  /// Wakes every waiting worker.
  void WakeAll();
  int Length() const;
  /// An idle worker is about to look at the queue again before sleeping; while
  /// one is, adds wake nobody (it takes the item itself).
  void BeginSpin() { fSpinning.fetch_add(1, std::memory_order_seq_cst); }
  void EndSpin() { fSpinning.fetch_sub(1, std::memory_order_seq_cst); }
  /// Length read without the lock (a hint for idle workers).
  bool LooksEmpty() const { return fLength.load(std::memory_order_relaxed) == 0; }
  /// The queued items from the head.
  std::vector<std::shared_ptr<IWorkItem>> Snapshot() const;

  // The count of items added and not yet ended (queued plus running).
  void IncrementCount() { fCount.fetch_add(1, std::memory_order_acq_rel); }
  /// Lowers the count by pCount, never below 0; returns the new count, or
  /// -1 when it was 0 already (the items were written off by a forced end).
  int SubtractCount(int pCount);
  /// Sets the count to 0 and returns the old one.
  int ExchangeCount() { return fCount.exchange(0, std::memory_order_acq_rel); }
  int Count() const { return fCount.load(std::memory_order_acquire); }

  /// How many all-done callbacks run now; workers take no item meanwhile.
  std::atomic<int> AllDoneRunning{0};

private:
  mutable std::mutex fLock;
  std::condition_variable fWork;                 // Waited on with fLock.
  std::deque<std::shared_ptr<IWorkItem>> fItems; // Guarded by fLock; the back is the head.
  bool fClosed = false;                          // Guarded by fLock.
  uint64_t fGeneration = 0;                      // Guarded by fLock.
  uint64_t fWakeUps = 0;                         // Guarded by fLock.
  std::atomic<int> fCount{0};
  std::atomic<int> fLength{0}; // Mirror of fItems.size(), written under fLock.
  std::atomic<int> fSpinning{0};
  std::atomic<int> fSleepers{0}; // Changed under fLock.

  /// Wakes one sleeping worker unless a spinning one will see the new item.
  void WakeOneForNewWork();
};

} // namespace norvane::detail
