// The hand-over of parsed entries from the $MFT reader's thread to the thread
// that writes them into the index tables: a fixed set of batches goes round,
// and the writer takes them in the order the reader filled them, so the
// tables receive the entries in the same order as from one thread. The
// reader's error (or its end) and the writer's stop travel with it. Used
// only by the $MFT fill (ntfs/MftRoot).
#pragma once

#include "ntfs/MftRecords.h"
#include "platform/MemoryPages.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace norvane::detail {

/// One reader and one writer thread. Thread-safe for that pair.
class TEntryBatchQueue {
public:
  /// Entries of one hand-over. The items stay with the batch when it comes
  /// back empty, so their name buffers are reused and a fill allocates
  /// nothing per entry once the batches have gone round.
  struct TBatch {
    std::span<TMftItemData> Items; // the first Count are the batch's
    size_t Count = 0;
  };

  /// The items of all batches lie in one block, made present in one request
  /// (the fill starts with them: item by item, their first-touch faults
  /// cost the start of a fill milliseconds). The batches hold a few
  /// milliseconds of either side's work (16,384 entries, about 2 MB): where
  /// the reader, the writer and the kernel's copies share fewer processors
  /// than they are, each waits out the others' time slices, and 4,096
  /// entries left the writer idle through them.
  ///
  /// A side that found nothing to take sleeps until the other has handed it
  /// a few batches, not one: each wake-up costs both sides a switch (on a
  /// virtual machine an interrupt to the other processor), and a writer
  /// woken per batch slept and woke hundreds of times per fill.
  ///
  /// With pMakeBatchesNow false the batches come with MakeBatches, which the
  /// writer calls while the reader opens the volume: new memory is slow to
  /// touch first (on a virtual machine several microseconds a page), and the
  /// reader's first batch is wanted only once its first records are parsed.
  explicit TEntryBatchQueue(size_t pBatches = 32, size_t pBatchSize = 512,
                            bool pMakeBatchesNow = true)
      : fBatchCount(std::max<size_t>(pBatches, 1)), fBatchSize(std::max<size_t>(pBatchSize, 1)),
        fWakeCount(std::clamp<size_t>(pBatches / 8, 1, 4)) {
    if (pMakeBatchesNow)
      MakeBatches();
  }
  TEntryBatchQueue(const TEntryBatchQueue&) = delete;
  TEntryBatchQueue& operator=(const TEntryBatchQueue&) = delete;

  /// Makes the batches and hands them to the reader (once; later calls do
  /// nothing). Raises std::bad_alloc. The writer's thread.
  void MakeBatches() {
    if (!fBatches.empty())
      return;
    std::vector<TMftItemData> items;
    items.reserve(fBatchCount * fBatchSize);
    PrefaultMemory(items.data(), items.capacity() * sizeof(TMftItemData));
    items.resize(fBatchCount * fBatchSize);
    std::vector<std::unique_ptr<TBatch>> batches;
    batches.reserve(fBatchCount);
    for (size_t i = 0; i < fBatchCount; ++i) {
      batches.push_back(std::make_unique<TBatch>());
      batches.back()->Items = std::span<TMftItemData>(items).subspan(i * fBatchSize, fBatchSize);
    }
    bool wake;
    {
      std::lock_guard lock(fLock);
      fItems = std::move(items); // the spans stay valid: a move keeps the storage
      fBatches = std::move(batches);
      for (const auto& batch : fBatches)
        fEmpty.push_back(batch.get());
      wake = fReaderAsleep;
    }
    if (wake)
      fEmptyReady.notify_one();
  }

  // --- Reader side

  /// An empty batch to fill; waits while the writer holds every one.
  /// nullptr once the writer stopped. Blocking.
  TBatch* TakeEmpty() {
    std::unique_lock lock(fLock);
    if (fEmpty.empty() && !fStopped.load()) {
      fReaderAsleep = true;
      fEmptyReady.wait(lock, [this] { return fEmpty.size() >= fWakeCount || fStopped.load(); });
      fReaderAsleep = false;
    }
    if (fStopped.load())
      return nullptr;
    TBatch* batch = fEmpty.front();
    fEmpty.pop_front();
    batch->Count = 0;
    return batch;
  }
  /// Hands a filled batch to the writer.
  void PutFull(TBatch* pBatch) {
    bool wake;
    {
      std::lock_guard lock(fLock);
      fFull.push_back(pBatch);
      wake = fWriterAsleep && fFull.size() >= fWakeCount;
    }
    if (wake)
      fFullReady.notify_one();
  }
  /// No more batches come; pError is what ended the reader early (nullptr
  /// for a reader that read everything or saw the stop).
  void Finish(std::exception_ptr pError) {
    {
      std::lock_guard lock(fLock);
      fError = std::move(pError);
      fFinished = true;
    }
    fFullReady.notify_all();
  }
  /// The writer stopped (a cancelled fill): the reader ends. No lock.
  bool Stopped() const noexcept { return fStopped.load(std::memory_order_relaxed); }

  // --- Writer side

  /// The next filled batch, in the order they were filled; waits for it.
  /// nullptr after the reader's Finish once every batch was taken, or
  /// after Stop. Blocking.
  TBatch* TakeFull() {
    std::unique_lock lock(fLock);
    if (fFull.empty() && !fFinished && !fStopped.load()) {
      fWriterAsleep = true;
      fFullReady.wait(lock, [this] {
        return fFull.size() >= fWakeCount || fFinished || fStopped.load();
      });
      fWriterAsleep = false;
    }
    if (fFull.empty() || fStopped.load())
      return nullptr;
    TBatch* batch = fFull.front();
    fFull.pop_front();
    return batch;
  }
  /// Gives a written batch back to the reader.
  void PutEmpty(TBatch* pBatch) {
    bool wake;
    {
      std::lock_guard lock(fLock);
      fEmpty.push_back(pBatch);
      wake = fReaderAsleep && fEmpty.size() >= fWakeCount;
    }
    if (wake)
      fEmptyReady.notify_one();
  }
  /// The writer takes no more batches; the reader's next TakeEmpty answers
  /// nullptr.
  void Stop() {
    {
      std::lock_guard lock(fLock);
      fStopped.store(true);
    }
    fFullReady.notify_all();
    fEmptyReady.notify_all();
  }
  /// What ended the reader early, once it finished; nullptr otherwise.
  std::exception_ptr Error() {
    std::lock_guard lock(fLock);
    return fError;
  }

private:
  const size_t fBatchCount;
  const size_t fBatchSize;
  std::vector<TMftItemData> fItems; // every batch's items
  std::vector<std::unique_ptr<TBatch>> fBatches; // written once, by MakeBatches
  const size_t fWakeCount; // batches that wake a side asleep
  std::mutex fLock;
  std::condition_variable fFullReady;  // the writer waits on it, with fLock
  std::condition_variable fEmptyReady; // the reader waits on it, with fLock
  bool fWriterAsleep = false;          // Guarded by fLock.
  bool fReaderAsleep = false;          // Guarded by fLock.
  std::deque<TBatch*> fEmpty;        // Guarded by fLock.
  std::deque<TBatch*> fFull;         // Guarded by fLock.
  bool fFinished = false;            // Guarded by fLock.
  std::exception_ptr fError;         // Guarded by fLock.
  std::atomic<bool> fStopped{false}; // written under fLock, read anywhere
};

} // namespace norvane::detail
