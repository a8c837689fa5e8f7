// The stock of storage chunks made ahead, and the helper thread that fills it.
#include "ntfs/detail/StorageChunks.h"

#include "platform/LargeMemory.h"
#include "platform/MemoryPages.h"
#include "platform/Threads.h"

#include <algorithm>
#include <bit>
#include <new>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NORVANE_CHUNKS_POISONED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define NORVANE_CHUNKS_POISONED 1
#endif
#ifdef NORVANE_CHUNKS_POISONED
#include <sanitizer/asan_interface.h>
#endif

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

/// The huge pages the chunks are carved from ("slabs"), each with the
/// chunks of it that are free. A free chunk is poisoned for the address
/// sanitizer, so that a write into one is found as it is in the heap.
class TSlabs {
public:
  /// A free chunk, from the slab of the highest address that has one (a
  /// new slab when none has). May raise std::bad_alloc.
  uint8_t* Take() {
    std::lock_guard lock(fLock);
    for (auto it = fSlabs.rbegin(); it != fSlabs.rend(); ++it)
      if (it->Free != 0)
        return TakeFrom(*it);
    const size_t bytes = SlabBytes();
    auto* base = static_cast<uint8_t*>(MapHugePages(bytes));
    try {
      // In address order, for Give's search.
      const auto at = std::upper_bound(
          fSlabs.begin(), fSlabs.end(), base,
          [](const uint8_t* pAt, const TSlab& pSlab) { return pAt < pSlab.Base; });
      TSlab& slab = *fSlabs.insert(at, TSlab{base, AllFree()});
#ifdef NORVANE_CHUNKS_POISONED
      ASAN_POISON_MEMORY_REGION(base, bytes);
#endif
      return TakeFrom(slab);
    } catch (const std::bad_alloc&) {
      UnmapHugePages(base, bytes);
      throw;
    }
  }

  /// Takes back pChunk when it lies in a slab; false when it does not.
  bool Give(uint8_t* pChunk) noexcept {
    const size_t bytes = SlabBytes();
    std::lock_guard lock(fLock);
    // The last slab that begins at or before the chunk.
    auto it = std::upper_bound(
        fSlabs.begin(), fSlabs.end(), pChunk,
        [](const uint8_t* pAt, const TSlab& pSlab) { return pAt < pSlab.Base; });
    if (it == fSlabs.begin())
      return false;
    --it;
    uint8_t* const base = it->Base;
    if (pChunk >= base + bytes)
      return false;
    it->Free |= uint64_t{1} << (static_cast<size_t>(pChunk - base) / cStorageChunkSize);
#ifdef NORVANE_CHUNKS_POISONED
    ASAN_POISON_MEMORY_REGION(pChunk, cStorageChunkSize);
#endif
    if (it->Free != AllFree()) {
      // The huge page stays for its other chunks: the system may take this
      // one's memory back when it needs it (a dropped index whose chunks lie
      // among a living one's would else hold its memory until reused), but
      // not before a keep ends.
      if (fKeeps > 0)
        it->Kept |= uint64_t{1} << (static_cast<size_t>(pChunk - base) / cStorageChunkSize);
      else
        OfferHugePagesPart(pChunk, cStorageChunkSize);
    } else {
      it->Kept = 0;
      // One empty slab stays for the next chunk: a table made and dropped
      // again and again would otherwise fault in and clear a huge page
      // each time.
      if (!fEmptyKept) {
        fEmptyKept = true;
        return true;
      }
#ifdef NORVANE_CHUNKS_POISONED
      ASAN_UNPOISON_MEMORY_REGION(base, bytes);
#endif
      UnmapHugePages(base, bytes);
      fSlabs.erase(it);
    }
    return true;
  }

  void BeginKeep() noexcept {
    std::lock_guard lock(fLock);
    ++fKeeps;
  }

  /// Offers the chunks kept, a run of neighbours at a time, once no keep
  /// is left. Under the lock: a chunk taken and written before its offer
  /// could lose what was written.
  void EndKeep() noexcept {
    std::lock_guard lock(fLock);
    if (--fKeeps > 0)
      return;
    for (TSlab& slab : fSlabs) {
      for (uint64_t kept = slab.Kept; kept != 0;) {
        const auto from = static_cast<size_t>(std::countr_zero(kept));
        const auto run = static_cast<size_t>(std::countr_one(kept >> from));
        OfferHugePagesPart(slab.Base + from * cStorageChunkSize, run * cStorageChunkSize);
        kept = from + run >= 64 ? 0 : kept & ~((uint64_t{1} << (from + run)) - 1);
      }
      slab.Kept = 0;
    }
  }

  /// The chunks given back and not offered yet (for tests).
  size_t KeptCount() noexcept {
    std::lock_guard lock(fLock);
    size_t count = 0;
    for (const TSlab& slab : fSlabs)
      count += static_cast<size_t>(std::popcount(slab.Kept));
    return count;
  }

  /// The slabs mapped now (for tests).
  size_t Count() noexcept {
    std::lock_guard lock(fLock);
    return fSlabs.size();
  }

private:
  struct TSlab {
    uint8_t* Base;
    uint64_t Free;     // bit i: chunk i is free
    uint64_t Kept = 0; // bit i: chunk i is free and not offered to the system
  };

  /// One huge page of whole chunks, at most 64 of them (the bits of
  /// TSlab::Free).
  static size_t SlabBytes() noexcept {
    static const size_t bytes =
        std::clamp(HugePageBytes() / cStorageChunkSize, size_t{1}, size_t{64}) * cStorageChunkSize;
    return bytes;
  }
  static uint64_t AllFree() noexcept {
    const size_t chunks = SlabBytes() / cStorageChunkSize;
    return chunks == 64 ? ~uint64_t{0} : (uint64_t{1} << chunks) - 1;
  }
  uint8_t* TakeFrom(TSlab& pSlab) noexcept {
    if (pSlab.Free == AllFree())
      fEmptyKept = false; // the empty slab kept, if it is this one, is in use again
    const auto index = static_cast<size_t>(std::countr_zero(pSlab.Free));
    pSlab.Free &= pSlab.Free - 1;
    pSlab.Kept &= ~(uint64_t{1} << index);
    uint8_t* chunk = pSlab.Base + index * cStorageChunkSize;
#ifdef NORVANE_CHUNKS_POISONED
    ASAN_UNPOISON_MEMORY_REGION(chunk, cStorageChunkSize);
#endif
    return chunk;
  }

  std::mutex fLock;
  std::vector<TSlab> fSlabs; // by address; Guarded by fLock.
  bool fEmptyKept = false;   // one of fSlabs is empty; Guarded by fLock.
  size_t fKeeps = 0;         // living TStorageChunkKeep; Guarded by fLock.
};

TSlabs& Slabs() {
  static TSlabs* slabs = new TSlabs; // never destroyed, as the stock
  return *slabs;
}

/// A chunk of a slab, its pages made present. May raise std::bad_alloc.
uint8_t* MakeChunk() {
  uint8_t* chunk = Slabs().Take();
  PrefaultMemory(chunk, cStorageChunkSize);
  return chunk;
}

} // namespace

void FreeStorageChunk(uint8_t* pChunk) noexcept {
  if (pChunk && !Slabs().Give(pChunk))
    delete[] pChunk;
}

size_t StorageChunkSlabs() {
  return Slabs().Count();
}

size_t StorageChunksKept() {
  return Slabs().KeptCount();
}

TStorageChunkKeep::TStorageChunkKeep() {
  Slabs().BeginKeep();
}

TStorageChunkKeep::~TStorageChunkKeep() {
  Slabs().EndKeep();
}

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
  return MakeChunk();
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
    FreeStorageChunk(chunk);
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
    uint8_t* chunk = nullptr;
    try {
      chunk = MakeChunk();
    } catch (const std::bad_alloc&) {
      return; // out of memory: the fill makes its chunks itself (and reports)
    }
    std::lock_guard lock(stock.Lock);
    try {
      stock.Chunks.push_back(chunk);
    } catch (const std::bad_alloc&) {
      FreeStorageChunk(chunk);
      return;
    }
  }
}

} // namespace norvane::detail
