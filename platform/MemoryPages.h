// Pages of memory made present before they are written: the fill of an index
// and the listing of a volume write tens of megabytes of fresh memory, and
// every first write of a page stops the writing thread for the kernel's page
// fault (on a virtual machine one costs tens of microseconds, many times what
// mapping the same page in a batch costs). The callers are the index fill
// and the driver's listing.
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

} // namespace norvane
