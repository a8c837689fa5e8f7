// The stock of storage chunks made ahead, and the helper thread that fills it.
#include "ntfs/detail/StorageChunks.h"

#include "platform/MemoryPages.h"
#include "platform/Threads.h"

#include <new>
#include <vector>

namespace norvane::detail {

namespace {

/// The chunks made ahead, shared by every fill that runs.
struct TStock {
  std::mutex Lock;
  std::condition_variable Taken; // a chunk was taken or a prefetch ends; with Lock
  std::vector<uint8_t*> Chunks;  // Guarded by Lock.
  size_t Prefetches = 0;         // living TStorageChunkPrefetch; Guarded by Lock.
};

TStock& Stock() {
  static TStock* stock = new TStock; // never destroyed: fills may end during exit
  return *stock;
}

} // namespace

uint8_t* NewStorageChunk() {
  TStock& stock = Stock();
  {
    std::lock_guard lock(stock.Lock);
    if (!stock.Chunks.empty()) {
      uint8_t* chunk = stock.Chunks.back();
      stock.Chunks.pop_back();
      stock.Taken.notify_all();
      return chunk;
    }
  }
  uint8_t* chunk = new uint8_t[cStorageChunkSize];
  PrefaultMemory(chunk, cStorageChunkSize);
  return chunk;
}

size_t StorageChunksMadeAhead() {
  TStock& stock = Stock();
  std::lock_guard lock(stock.Lock);
  return stock.Chunks.size();
}

TStorageChunkPrefetch::TStorageChunkPrefetch(size_t pAhead, int pProcessors)
    : fAhead(pProcessors > 1 ? pAhead : 0) {
  {
    std::lock_guard lock(Stock().Lock);
    ++Stock().Prefetches;
  }
  if (fAhead > 0)
    fThread = std::thread([this] { Run(); });
}

TStorageChunkPrefetch::~TStorageChunkPrefetch() {
  TStock& stock = Stock();
  std::vector<uint8_t*> unused;
  {
    std::lock_guard lock(stock.Lock);
    fStop = true;
  }
  stock.Taken.notify_all();
  if (fThread.joinable())
    fThread.join();
  {
    std::lock_guard lock(stock.Lock);
    if (--stock.Prefetches == 0)
      unused.swap(stock.Chunks);
  }
  for (uint8_t* chunk : unused)
    delete[] chunk;
}

void TStorageChunkPrefetch::Run() {
  SetCurrentThreadName("index prefetch");
  TStock& stock = Stock();
  while (true) {
    {
      std::unique_lock lock(stock.Lock);
      stock.Taken.wait(lock, [&] { return fStop || stock.Chunks.size() < fAhead; });
      if (fStop)
        return;
    }
    uint8_t* chunk = new (std::nothrow) uint8_t[cStorageChunkSize];
    if (!chunk)
      return; // out of memory: the fill makes its chunks itself (and reports)
    PrefaultMemory(chunk, cStorageChunkSize);
    std::lock_guard lock(stock.Lock);
    try {
      stock.Chunks.push_back(chunk);
    } catch (const std::bad_alloc&) {
      delete[] chunk;
      return;
    }
  }
}

} // namespace norvane::detail
