/*
 * Keeps the waiting items in a deque whose back runs next, and lets idle workers sleep until there
 * is something to do. One mutex guards the deque, the closed flag, the generation and the wake-up
 * counter, and notifications go out after it is released. The count of unfinished items is a
 * separate atomic that adding, taking and clearing leave alone, so callers must keep it in step.
 */
#include "concurrency/detail/ThreadingWorkQueue.h"

#include <algorithm>
#include <chrono>

namespace norvane::detail {

bool TWorkQueue::Enqueue(std::shared_ptr<IWorkItem> pItem, bool pHighest) {
  {
    std::lock_guard lock(fLock);
    if (fClosed)
      return false;
    // With A and B added as Normal and then H as Highest, the deque holds B, A, H from front to
    // back, so H runs first, then A, then B.
    if (pHighest)
      fItems.push_back(std::move(pItem));
    else
      fItems.push_front(std::move(pItem));
    fLength.store(static_cast<int>(fItems.size()), std::memory_order_relaxed);
  }
  WakeOneForNewWork();
  return true;
}

void TWorkQueue::WakeOneForNewWork() {
  // A worker that stops spinning checks the queue under the lock before it
  // sleeps, and counts itself a sleeper under the same lock; so either it
  // sees the item, or this sees it sleeping. Sparing the wake-up per item is
  // what lets a busy producer go on without a system call each time.
  if (fSpinning.load(std::memory_order_seq_cst) > 0)
    return;
  if (fSleepers.load(std::memory_order_seq_cst) > 0)
    fWork.notify_one();
}

bool TWorkQueue::EnqueueAll(const std::vector<std::shared_ptr<IWorkItem>>& pItems, bool pHighest) {
  {
    std::lock_guard lock(fLock);
    if (fClosed)
      return false;
    // With pHighest the last item of the list ends up at the head: A, B, C run as C, B, A.
    for (const auto& item : pItems) {
      if (pHighest)
        fItems.push_back(item);
      else
        fItems.push_front(item);
    }
    fLength.store(static_cast<int>(fItems.size()), std::memory_order_relaxed);
  }
  fWork.notify_all();
  return true;
}

std::shared_ptr<IWorkItem> TWorkQueue::Dequeue(uint64_t& pGeneration) {
  std::lock_guard lock(fLock);
  // Read under the same lock as the removal, so a later Clear shows as a difference: an item taken
  // at generation 4 finds Generation() at 5.
  pGeneration = fGeneration;
  if (fItems.empty())
    return nullptr;
  std::shared_ptr<IWorkItem> item = std::move(fItems.back());
  fItems.pop_back();
  fLength.store(static_cast<int>(fItems.size()), std::memory_order_relaxed);
  return item;
}

void TWorkQueue::WaitForWork(uint64_t pMs, const std::function<bool()>& pStop) {
  std::unique_lock lock(fLock);
  uint64_t wakeUps = fWakeUps;
  fSleepers.fetch_add(1, std::memory_order_seq_cst);
  // The predicate runs with fLock held, so pStop must not call a method that locks this queue.
  fWork.wait_for(lock, std::chrono::milliseconds(pMs), [&] {
    return !fItems.empty() || fClosed || fWakeUps != wakeUps || (pStop && pStop());
  });
  fSleepers.fetch_sub(1, std::memory_order_seq_cst);
}

std::vector<std::shared_ptr<IWorkItem>> TWorkQueue::Clear() {
  std::vector<std::shared_ptr<IWorkItem>> dropped;
  std::lock_guard lock(fLock);
  ++fGeneration;
  dropped.assign(std::make_move_iterator(fItems.rbegin()), std::make_move_iterator(fItems.rend()));
  fItems.clear();
  fLength.store(0, std::memory_order_relaxed);
  return dropped;
}

std::vector<std::shared_ptr<IWorkItem>> TWorkQueue::Close() {
  std::vector<std::shared_ptr<IWorkItem>> dropped;
  {
    std::lock_guard lock(fLock);
    fClosed = true;
    ++fGeneration;
    ++fWakeUps;
    dropped.assign(std::make_move_iterator(fItems.rbegin()),
                   std::make_move_iterator(fItems.rend()));
    fItems.clear();
    fLength.store(0, std::memory_order_relaxed);
  }
  fWork.notify_all();
  return dropped;
}

bool TWorkQueue::Closed() const {
  std::lock_guard lock(fLock);
  return fClosed;
}

uint64_t TWorkQueue::Generation() const {
  std::lock_guard lock(fLock);
  return fGeneration;
}

void TWorkQueue::WakeAll() {
  {
    std::lock_guard lock(fLock);
    ++fWakeUps;
  }
  fWork.notify_all();
}

int TWorkQueue::Length() const {
  std::lock_guard lock(fLock);
  return static_cast<int>(fItems.size());
}

std::vector<std::shared_ptr<IWorkItem>> TWorkQueue::Snapshot() const {
  std::lock_guard lock(fLock);
  return std::vector<std::shared_ptr<IWorkItem>>(fItems.rbegin(), fItems.rend());
}

int TWorkQueue::SubtractCount(int pCount) {
  int current = fCount.load(std::memory_order_acquire);
  while (true) {
    if (current <= 0)
      return -1;
    // Subtracting 5 from 3 gives 0, and a further call returns -1. When another thread changes the
    // count first, the failed exchange reloads current and the loop recalculates.
    int next = std::max(current - pCount, 0);
    if (fCount.compare_exchange_weak(current, next, std::memory_order_acq_rel))
      return next;
  }
}

} // namespace norvane::detail
