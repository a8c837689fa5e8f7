// A prefetch that the compiler keeps: GCC 12 leaves out a __builtin_prefetch
// whose address takes loads to compute (the record of a list's entry, a hash
// slot) or that sits behind a test, so the index tables' prefetches made no
// instruction at all. An empty asm statement that takes the address makes
// it needed. Used only by the index tables and their maps.
#pragma once

namespace norvane::detail {

/// Asks the processor to load the cache line of pAddress for reading. Any
/// address (a prefetch never faults); no effect on what the program computes.
inline void PrefetchLine(const void* pAddress) noexcept {
  asm volatile("" ::"r"(pAddress));
  __builtin_prefetch(pAddress);
}

/// The same for a line about to be written (fresh storage the writer fills
/// in order: the line arrives owned, so the write does not wait for it).
inline void PrefetchLineForWriting(const void* pAddress) noexcept {
  asm volatile("" ::"r"(pAddress));
  __builtin_prefetch(pAddress, 1);
}

} // namespace norvane::detail
