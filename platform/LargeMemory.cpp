#include "platform/LargeMemory.h"

#include "platform/Sanitizers.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NORVANE_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define NORVANE_LEAK_CHECKED 1
#endif
#ifdef NORVANE_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace norvane {

namespace {

/// The size of a huge page, from the kernel's transparent huge page
/// settings; 2 MB, the x86-64 size, where it cannot be read.
size_t ReadHugePageSize() noexcept {
  size_t size = 0;
  if (FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "r")) {
    unsigned long long value = 0;
    if (std::fscanf(file, "%llu", &value) == 1)
      size = static_cast<size_t>(value);
    std::fclose(file);
  }
  const long page = ::sysconf(_SC_PAGESIZE);
  const size_t smallPage = page > 0 ? static_cast<size_t>(page) : 4096;
  // A power of two of whole pages, else the usual size.
  if (size < smallPage || (size & (size - 1)) != 0 || size > (size_t{1} << 30))
    size = size_t{2} << 20;
  return size;
}

size_t HugePageSize() noexcept {
  static const size_t size = ReadHugePageSize();
  return size;
}

size_t MappedBytes(size_t pBytes) noexcept {
  const size_t huge = HugePageSize();
  return (pBytes + huge - 1) & ~(huge - 1);
}

/// Mappings given back and kept for reuse, their pages offered to the
/// system (MADV_FREE): until it takes them, writing them costs no fault.
class TKeptMappings {
public:
  /// A kept mapping of at least pBytes (whole huge pages), its part beyond
  /// pBytes kept on; null when none is large enough.
  void* Take(size_t pBytes) noexcept {
    std::lock_guard lock(fLock);
    auto best = fKept.end();
    for (auto it = fKept.begin(); it != fKept.end(); ++it)
      if (it->Bytes >= pBytes && (best == fKept.end() || it->Bytes < best->Bytes))
        best = it;
    if (best == fKept.end())
      return nullptr;
    char* const address = best->Address;
    if (best->Bytes > pBytes) {
      best->Address += pBytes;
      best->Bytes -= pBytes;
    } else {
      fKept.erase(best);
    }
    fBytes -= pBytes;
    return address;
  }

  /// Keeps the mapping when the kept ones stay within the limit.
  bool Keep(void* pAddress, size_t pBytes) noexcept {
    std::lock_guard lock(fLock);
    if (fBytes + pBytes > LargeMemoryKeptLimit())
      return false;
    try {
      fKept.push_back({static_cast<char*>(pAddress), pBytes});
    } catch (...) {
      return false;
    }
    // The system may take the pages back while they are kept; a write
    // makes a page this process's again.
    ::madvise(pAddress, pBytes, MADV_FREE);
    fBytes += pBytes;
    return true;
  }

  size_t Bytes() noexcept {
    std::lock_guard lock(fLock);
    return fBytes;
  }

  void Release() noexcept {
    std::lock_guard lock(fLock);
    for (const TKept& kept : fKept)
      ::munmap(kept.Address, kept.Bytes);
    fKept.clear();
    fBytes = 0;
  }

private:
  struct TKept {
    char* Address;
    size_t Bytes;
  };
  std::mutex fLock;
  std::vector<TKept> fKept;
  size_t fBytes = 0;
};

TKeptMappings& Kept() noexcept {
  // Never destroyed: memory may be given back while other static objects end.
  static TKeptMappings* const kept = new TKeptMappings();
  return *kept;
}

/// A new mapping of pBytes (whole huge pages) that starts on a huge page's
/// boundary (only aligned whole huge pages are mapped as one).
void* MapAligned(size_t pBytes) {
  const size_t huge = HugePageSize();
  if (pBytes + huge < pBytes)
    throw std::bad_alloc();
  void* mapped =
      ::mmap(nullptr, pBytes + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED)
    throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + huge - 1) & ~(uintptr_t{huge} - 1);
  if (aligned > start)
    ::munmap(mapped, aligned - start);
  if (const size_t after = start + pBytes + huge - (aligned + pBytes); after > 0)
    ::munmap(reinterpret_cast<void*>(aligned + pBytes), after);
  // No MADV_HUGEPAGE: a huge page's first write clears it whole and may
  // wait for compaction to find one, which measured slower than the faults
  // of its small pages (a first sort of a million rows 291 -> 175 ms, the
  // million-row listing 310 -> 111 ms, with 22 GB free).
  return reinterpret_cast<void*>(aligned);
}

} // namespace

size_t HugePageBytes() noexcept {
  return HugePageSize();
}

void* MapHugePages(size_t pBytes) {
  if (pBytes == 0)
    throw std::bad_alloc();
  void* memory = MapAligned(pBytes);
  // Asked for here, unlike for the large arrays above: the storage's
  // writers fill a huge page from its start, one small piece after
  // another, so its one fault stands in for hundreds.
  ::madvise(memory, pBytes, MADV_HUGEPAGE);
  return memory;
}

void UnmapHugePages(void* pAddress, size_t pBytes) noexcept {
  if (pAddress)
    ::munmap(pAddress, pBytes);
}

void OfferHugePagesPart(void* pAddress, size_t pBytes) noexcept {
  if (pAddress && pBytes > 0)
    ::madvise(pAddress, pBytes, MADV_FREE);
}

size_t LargeMemoryThreshold() noexcept {
  return HugePageSize();
}

size_t LargeMemoryKeptLimit() noexcept {
  static const size_t limit = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    const uint64_t physical =
        pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 0;
    const uint64_t eighth = physical > 0 ? physical / 8 : uint64_t{256} << 20;
    return static_cast<size_t>(std::min<uint64_t>(eighth, uint64_t{1} << 30));
  }();
  return limit;
}

size_t LargeMemoryKeptBytes() noexcept {
  return Kept().Bytes();
}

void ReleaseKeptLargeMemory() noexcept {
  Kept().Release();
}

void* AllocateLargeMemory(size_t pBytes, bool pZeroed) {
  if (pBytes < LargeMemoryThreshold()) {
    void* memory =
        pZeroed ? std::calloc(pBytes == 0 ? 1 : pBytes, 1) : std::malloc(pBytes == 0 ? 1 : pBytes);
    if (!memory)
      throw std::bad_alloc();
    return memory;
  }
  const size_t bytes = MappedBytes(pBytes);
  if (bytes < pBytes)
    throw std::bad_alloc();
  void* memory = Kept().Take(bytes);
  if (memory) {
    // Kept pages hold what they held, or zeros where the system took them.
    if (pZeroed)
      std::memset(memory, 0, pBytes);
  } else {
    memory = MapAligned(bytes);
  }
#ifdef NORVANE_LEAK_CHECKED
  // Pointers to heap objects kept in here keep those reachable.
  __lsan_register_root_region(memory, bytes);
#endif
  return memory;
}

void FreeLargeMemory(void* pAddress, size_t pBytes) noexcept {
  if (!pAddress)
    return;
  if (pBytes < LargeMemoryThreshold()) {
    std::free(pAddress);
    return;
  }
  const size_t bytes = MappedBytes(pBytes);
#ifdef NORVANE_LEAK_CHECKED
  __lsan_unregister_root_region(pAddress, bytes);
#endif
  if (!Kept().Keep(pAddress, bytes))
    ::munmap(pAddress, bytes);
}

namespace {

/// Makes the pages from pBegin to pEnd present and writable.
void MakePresent(uintptr_t pBegin, uintptr_t pEnd, uintptr_t pPage) noexcept {
#if defined(NORVANE_RACE_CHECKED) && defined(MADV_POPULATE_WRITE)
  // The race checker would see the writes below meet the owner's.
  ::madvise(reinterpret_cast<void*>(pBegin), pEnd - pBegin, MADV_POPULATE_WRITE);
#else
  // Each page takes a write that leaves it as it is: a compare-and-swap of
  // zero for zero, which changes nothing where the owner wrote first or
  // writes meanwhile, and whose fault, taken as a write's, locks only this
  // mapping. MADV_POPULATE_WRITE holds the map lock of the whole process
  // for its range, and every mmap and brk of the other threads waited
  // behind it: the GUI thread, making a million rows while their pages
  // came, stood still for up to 18 ms.
  for (uintptr_t at = pBegin; at < pEnd; at += pPage) {
    unsigned char zero = 0;
    __atomic_compare_exchange_n(reinterpret_cast<unsigned char*>(at), &zero, 0, false,
                                __ATOMIC_RELAXED, __ATOMIC_RELAXED);
  }
#endif
}

} // namespace

struct TBackgroundPopulate::TRun {
  std::thread Thread;
  std::atomic<bool> Running{false};
};

TBackgroundPopulate::TBackgroundPopulate() : fRun(std::make_unique<TRun>()) {}

TBackgroundPopulate::~TBackgroundPopulate() {
  Wait();
}

bool TBackgroundPopulate::Start(void* pAddress, size_t pBytes) {
  if (pBytes == 0)
    return false;
  return Start(std::vector<std::pair<void*, size_t>>{{pAddress, pBytes}});
}

bool TBackgroundPopulate::Start(std::vector<std::pair<void*, size_t>> pRanges) {
  if (fRun->Running.load(std::memory_order_acquire) || pRanges.empty())
    return false;
  Wait();
  fRun->Running.store(true, std::memory_order_relaxed);
  try {
    fRun->Thread = std::thread([run = fRun.get(), ranges = std::move(pRanges)] {
      const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
      for (const auto& [address, bytes] : ranges) {
        // Whole pages only: a page cut at either end belongs to memory around.
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(address) + page - 1) & ~(page - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(address) + bytes) & ~(page - 1);
        if (end > begin)
          MakePresent(begin, end, page);
      }
      run->Running.store(false, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    // No thread: the faults stay with the thread that writes the memory.
    fRun->Running.store(false, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void TBackgroundPopulate::Wait() noexcept {
  if (fRun && fRun->Thread.joinable())
    fRun->Thread.join();
}

} // namespace norvane
