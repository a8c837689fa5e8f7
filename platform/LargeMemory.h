// Memory for arrays of megabytes (a million rows' nodes, sort keys, child
// lists): mapped by itself, in whole huge pages' sizes, and kept for the
// next such array when given back. Fresh memory is what costs: its first write stops the thread for a
// page fault and the system's clearing of the page (on a virtual machine
// tens of microseconds a page, the host's own fault included), and a
// million rows are made, sorted and dropped again with every search. Memory
// kept is offered to the system (it may take it back when short of memory)
// and reused in place while it is still there. Huge pages are not asked
// for these arrays: their faults (a whole huge page cleared at once,
// compaction to find one) measured slower than those of small pages for
// them. Arrays smaller than a huge page come from the ordinary heap. Memory
// that asks for huge pages (MapHugePages) is for the index's storage, whose
// small pieces fill each huge page from its start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace norvane {

/// The size from which an allocation is mapped by itself (a huge page).
size_t LargeMemoryThreshold() noexcept;

/// pBytes of memory, aligned for any standard type, zeroed when pZeroed
/// (else its contents are unspecified). From LargeMemoryThreshold() on, a
/// mapping of its own of whole huge pages' sizes, one given back before
/// where one fits; below, the ordinary heap. Throws
/// std::bad_alloc when there is no memory. Thread-safe.
void* AllocateLargeMemory(size_t pBytes, bool pZeroed = true);

/// Gives back memory of AllocateLargeMemory(pBytes), pBytes the same: a
/// mapping is kept for reuse while the kept ones stay below
/// LargeMemoryKeptLimit(), else unmapped. Null is ignored. Thread-safe.
void FreeLargeMemory(void* pAddress, size_t pBytes) noexcept;

/// The most bytes of given-back mappings kept for reuse: an eighth of the
/// physical memory, at most 1 GB.
size_t LargeMemoryKeptLimit() noexcept;

/// The bytes of the mappings kept for reuse now (for tests and benches).
size_t LargeMemoryKeptBytes() noexcept;

/// Unmaps every kept mapping.
void ReleaseKeptLargeMemory() noexcept;

/// The size of the system's huge pages (2 MB on x86-64, also where the
/// kernel does not say).
size_t HugePageBytes() noexcept;

/// A fresh mapping of pBytes that starts on a huge page's boundary, zeroed,
/// its whole huge pages asked to be backed by huge pages (MADV_HUGEPAGE):
/// for storage that many small pieces fill one after another, where one
/// fault and one clearing per huge page cost a fraction of the faults of its
/// small pages (64 MB written: about 6 ms against 30 to 55 ms on the
/// virtual machines measured). Where the system has no huge page to give,
/// small pages as for any mapping. Throws std::bad_alloc. Thread-safe.
void* MapHugePages(size_t pBytes);

/// Unmaps memory of MapHugePages(pBytes), pBytes the same. Null is
/// ignored. Thread-safe.
void UnmapHugePages(void* pAddress, size_t pBytes) noexcept;

/// Offers the pages of pBytes at pAddress, a part of memory of MapHugePages
/// no longer used, to the system (MADV_FREE): it takes them when it is
/// short of memory, and until then they stay; the next write makes them
/// this process's again (zeroed where the system took them). Thread-safe.
void OfferHugePagesPart(void* pAddress, size_t pBytes) noexcept;

/// Makes the pages of pBytes at pAddress present and writable, as a write
/// would, without changing what they hold; on a thread of its own, so that
/// the thread that fills the memory next does not stop for their faults
/// (most of the cost of fresh memory on a virtual machine). Does nothing
/// where the system cannot. The memory must stay mapped until Wait (or the
/// destructor) has returned. Not thread-safe: one owner.
class TBackgroundPopulate {
public:
  TBackgroundPopulate();
  TBackgroundPopulate(const TBackgroundPopulate&) = delete;
  TBackgroundPopulate& operator=(const TBackgroundPopulate&) = delete;
  /// Blocking: waits until the pages asked for last are present.
  ~TBackgroundPopulate();

  /// Starts on pBytes at pAddress; false (nothing started) while the run
  /// asked for before still runs. Never waits.
  bool Start(void* pAddress, size_t pBytes);
  /// Start for several ranges, one after the other in their order (the
  /// order the owner fills them in).
  bool Start(std::vector<std::pair<void*, size_t>> pRanges);
  /// Blocking: waits until the run asked for last has ended.
  void Wait() noexcept;

private:
  struct TRun;
  std::unique_ptr<TRun> fRun;
};

/// An allocator for the standard containers that takes large arrays from
/// AllocateLargeMemory (not zeroed: the containers write what they use).
template <typename T> struct TLargeAllocator {
  using value_type = T;

  TLargeAllocator() noexcept = default;
  template <typename U> TLargeAllocator(const TLargeAllocator<U>&) noexcept {}

  T* allocate(size_t pCount) {
    if (pCount > SIZE_MAX / sizeof(T))
      throw std::bad_array_new_length();
    return static_cast<T*>(AllocateLargeMemory(pCount * sizeof(T), false));
  }
  void deallocate(T* pAddress, size_t pCount) noexcept {
    FreeLargeMemory(pAddress, pCount * sizeof(T));
  }

  template <typename U> bool operator==(const TLargeAllocator<U>&) const noexcept { return true; }
};

/// A fixed array of pCount elements of a type that needs no constructor,
/// in memory of AllocateLargeMemory, not set (the owner writes them).
template <typename T> class TLargeArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
  explicit TLargeArray(size_t pCount)
      : fData(static_cast<T*>(AllocateLargeMemory(Bytes(pCount), false))), fCount(pCount) {}
  TLargeArray(TLargeArray&& pOther) noexcept
      : fData(std::exchange(pOther.fData, nullptr)), fCount(std::exchange(pOther.fCount, 0)) {}
  TLargeArray& operator=(TLargeArray&& pOther) noexcept {
    if (this != &pOther) {
      FreeLargeMemory(fData, Bytes(fCount));
      fData = std::exchange(pOther.fData, nullptr);
      fCount = std::exchange(pOther.fCount, 0);
    }
    return *this;
  }
  ~TLargeArray() { FreeLargeMemory(fData, Bytes(fCount)); }

  T* Data() const noexcept { return fData; }
  size_t Size() const noexcept { return fCount; }
  T& operator[](size_t pIndex) const noexcept { return fData[pIndex]; }

private:
  static size_t Bytes(size_t pCount) {
    if (pCount > SIZE_MAX / sizeof(T))
      throw std::bad_array_new_length();
    return pCount * sizeof(T);
  }

  T* fData;
  size_t fCount;
};

} // namespace norvane
