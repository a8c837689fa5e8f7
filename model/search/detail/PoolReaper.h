// The reaper of search pools: a pool whose last release by its search would
// happen on one of the pool's own threads is ended on this thread instead,
// since ending a pool waits for its workers.
#pragma once

#include <cstdint>
#include <memory>

namespace norvane {
class TWorkerThreadPool;
namespace detail {

/// Hands the reference to the reaper thread, which lets it go there (the
/// pool ends when that was the last owner). The thread starts on demand and
/// ends when it has nothing left. Thread-safe.
void ReleasePoolOffThread(std::shared_ptr<TWorkerThreadPool> pPool);
/// Remembers a search pool for LiveSearchPools. Thread-safe.
void TrackSearchPool(const std::shared_ptr<TWorkerThreadPool>& pPool);

} // namespace detail
} // namespace norvane
