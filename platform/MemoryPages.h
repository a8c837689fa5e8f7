// Pages of memory made present before they are written: the fill of an index
// and the listing of a volume write tens of megabytes of fresh memory, and
// every first write of a page stops the writing thread for the kernel's page
// fault (on a virtual machine one costs tens of microseconds, many times what
// mapping the same page in a batch costs). The callers are the index fill
// and the driver's listing. The heap's growth steps for the time of a fill
// are set here as well.
#pragma once

#include <cstddef>

namespace norvane {

/// Makes the pages that [pAddress, pAddress + pBytes) touches present and
/// writable in one request to the kernel (MADV_POPULATE_WRITE), so that the
/// first writes into them do not fault; where the kernel lacks it, writes
/// one byte of every page instead (the contents are kept: a byte is written
/// back as it was read). The range must be writable memory of this process
/// (a heap block, a mapping); nothing is allocated. Never fails: memory the
/// kernel cannot supply now is left to be faulted in later. Thread-safe.
void PrefaultMemory(void* pAddress, size_t pBytes) noexcept;

/// While one lives, the C library's heaps grow (and keep at their top when
/// trimmed) at least pBytes at a time instead of about what each allocation
/// needs. Each growth of a thread's heap changes the process's mappings,
/// which holds up every other thread's page faults and mapping calls: the
/// parsers of a fill, each writing tens of megabytes of index in blocks of
/// tens of kilobytes, grew theirs over a thousand times and spent much of
/// the fill waiting on one another. The first of several at once sets the
/// step; the last one to end restores the library's default and gives the
/// memory freed meanwhile back to the system (malloc_trim). Left alone when
/// the user set the step (GLIBC_TUNABLES). Thread-safe.
class THeapGrowthSteps {
public:
  explicit THeapGrowthSteps(size_t pBytes) noexcept;
  ~THeapGrowthSteps();
  THeapGrowthSteps(const THeapGrowthSteps&) = delete;
  THeapGrowthSteps& operator=(const THeapGrowthSteps&) = delete;
};

} // namespace norvane
