// The reaper thread of search pools and the count of live search pools.
#include "model/search/detail/PoolReaper.h"

#include "concurrency/ThreadingPool.h"
#include "model/search/Search.h"
#include "platform/Diagnostics.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace norvane::detail {
namespace {

struct TReaperState {
  std::mutex fLock;
  std::condition_variable fIdle;
  std::deque<std::shared_ptr<TWorkerThreadPool>> fQueue; // Guarded by fLock.
  bool fRunning = false;                                  // Guarded by fLock.
  std::vector<std::weak_ptr<TWorkerThreadPool>> fPools;   // Guarded by fLock.
};

// Never freed: a reaper still ending a pool at program exit must find it.
TReaperState& State() {
  static TReaperState* state = new TReaperState;
  return *state;
}

void RunReaper() {
  TReaperState& state = State();
  std::unique_lock lock(state.fLock);
  while (!state.fQueue.empty()) {
    std::shared_ptr<TWorkerThreadPool> pool = std::move(state.fQueue.front());
    state.fQueue.pop_front();
    lock.unlock();
    try {
      pool.reset(); // ends the pool when this was its last owner; blocking
    } catch (...) {
      HandleApplicationException(std::current_exception(), "Ending a search pool");
    }
    lock.lock();
  }
  state.fRunning = false;
  state.fIdle.notify_all();
}

} // namespace

void ReleasePoolOffThread(std::shared_ptr<TWorkerThreadPool> pPool) {
  if (!pPool)
    return;
  TReaperState& state = State();
  std::lock_guard lock(state.fLock);
  state.fQueue.push_back(std::move(pPool));
  if (!state.fRunning) {
    state.fRunning = true;
    std::thread(RunReaper).detach();
  }
}

void TrackSearchPool(const std::shared_ptr<TWorkerThreadPool>& pPool) {
  TReaperState& state = State();
  std::lock_guard lock(state.fLock);
  std::erase_if(state.fPools, [](const auto& pPool) { return pPool.expired(); });
  state.fPools.push_back(pPool);
}

bool WaitForSearchPoolReaper(uint64_t pTimeoutMs) {
  TReaperState& state = State();
  std::unique_lock lock(state.fLock);
  return state.fIdle.wait_for(lock, std::chrono::milliseconds(pTimeoutMs),
                              [&] { return !state.fRunning && state.fQueue.empty(); });
}

int LiveSearchPools() {
  TReaperState& state = State();
  std::lock_guard lock(state.fLock);
  std::erase_if(state.fPools, [](const auto& pPool) { return pPool.expired(); });
  return static_cast<int>(state.fPools.size());
}

} // namespace norvane::detail
