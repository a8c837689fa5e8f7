// Prefaulting memory pages (MemoryPages.h).
#include "platform/MemoryPages.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older headers lack the name
#endif

namespace norvane {

namespace {

size_t PageSize() noexcept {
  static const size_t size = [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : size_t{4096};
  }();
  return size;
}

/// False once the kernel answered that it does not know the request.
std::atomic<bool> gPopulateKnown{true};

/// One byte of every page of [pStart, pEnd), each inside the range (the
/// bytes around it may be another thread's), read and written back: the
/// page is mapped for writing and its contents stay.
void TouchEveryPage(uint8_t* pStart, uint8_t* pEnd, size_t pPage) noexcept {
  uint8_t* next = pStart;
  while (next < pEnd) {
    volatile uint8_t* byte = next;
    *byte = *byte;
    next = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(next) | (pPage - 1)) + 1);
  }
}

} // namespace

void PrefaultMemory(void* pAddress, size_t pBytes) noexcept {
  if (pAddress == nullptr || pBytes == 0)
    return;
  const size_t page = PageSize();
  const uintptr_t begin = reinterpret_cast<uintptr_t>(pAddress) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(pAddress) + pBytes;
  if (end < begin)
    return;
  if (gPopulateKnown.load(std::memory_order_relaxed)) {
    if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0)
      return;
    if (errno != EINVAL)
      return; // no memory now (ENOMEM, EFAULT...): the writes fault in what they need
    gPopulateKnown.store(false, std::memory_order_relaxed);
  }
  TouchEveryPage(static_cast<uint8_t*>(pAddress), reinterpret_cast<uint8_t*>(end), page);
}

namespace {

/// glibc's documented default of M_TOP_PAD.
constexpr int cDefaultTopPad = 128 * 1024;

std::mutex gHeapStepsLock;
int gHeapStepsUsers = 0; // Guarded by gHeapStepsLock.

bool TopPadSetByUser() noexcept {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables != nullptr && std::strstr(tunables, "malloc.top_pad") != nullptr;
}

} // namespace

THeapGrowthSteps::THeapGrowthSteps(size_t pBytes) noexcept {
  std::lock_guard lock(gHeapStepsLock);
  if (gHeapStepsUsers++ == 0 && !TopPadSetByUser())
    ::mallopt(M_TOP_PAD, static_cast<int>(std::min<size_t>(pBytes, INT_MAX)));
}

THeapGrowthSteps::~THeapGrowthSteps() {
  std::lock_guard lock(gHeapStepsLock);
  if (--gHeapStepsUsers == 0 && !TopPadSetByUser()) {
    ::mallopt(M_TOP_PAD, cDefaultTopPad);
    // What was freed meanwhile stayed at the heaps' tops (a trim keeps the
    // step): it goes back to the system now, not at some later free.
    ::malloc_trim(0);
  }
}

} // namespace norvane
