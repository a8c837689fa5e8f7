// What the search tests share: waiting with a time-out, a log of the worker
// threads that ran search work (to check that each one ended), a gate that
// holds workers at a known point, and a log of reported search states.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "model/search/SearchInterfaces.h"
#include "tests/support/WaitUntil.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace norvane::searchtest {

using namespace std::chrono_literals;

inline constexpr auto kTimeout = 20s;

using norvane::test::WaitUntil;

inline int64_t CurrentTid() {
  return static_cast<int64_t>(syscall(SYS_gettid));
}

inline bool ThreadAlive(int64_t pTid) {
  return std::filesystem::exists("/proc/self/task/" + std::to_string(pTid));
}

/// Worker threads that ran search work, to check that each one ended.
class TWorkerLog {
public:
  void Record() {
    std::lock_guard lock(fLock);
    fTids.insert(CurrentTid());
  }
  std::set<int64_t> Tids() const {
    std::lock_guard lock(fLock);
    return fTids;
  }
  size_t Count() const { return Tids().size(); }
  bool AllEnded() const {
    for (int64_t tid : Tids()) {
      if (ThreadAlive(tid))
        return false;
    }
    return true;
  }

private:
  mutable std::mutex fLock;
  std::set<int64_t> fTids;
};

/// Holds workers until opened; a cancelled token lets them go at once.
class TGate {
public:
  /// With pIgnoreCancel only Open lets the workers go.
  explicit TGate(bool pOpen = true, bool pIgnoreCancel = false)
      : fOpen(pOpen), fIgnoreCancel(pIgnoreCancel) {}
  void Open() {
    std::lock_guard lock(fLock);
    fOpen = true;
    fChanged.notify_all();
  }
  /// Blocks until open or pToken is cancelled; counts the waiters.
  void Pass(const std::shared_ptr<ICancellationToken>& pToken) {
    std::unique_lock lock(fLock);
    if (fOpen)
      return;
    ++fWaiting;
    fChanged.notify_all();
    while (!fOpen && (fIgnoreCancel || !(pToken && pToken->IsCancellationRequested())))
      fChanged.wait_for(lock, 2ms);
    --fWaiting;
  }
  bool WaitForWaiters(int pCount) {
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, kTimeout, [&] { return fWaiting >= pCount; });
  }

private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fOpen;
  const bool fIgnoreCancel;
  int fWaiting = 0;
};

/// Records the states an event reported.
class TStateLog {
public:
  TSearchStateChangedHandler Handler() {
    return [this](TObject*, TSearchState pState) {
      std::lock_guard lock(fLock);
      fStates.push_back(pState);
      fChanged.notify_all();
    };
  }
  std::vector<TSearchState> States() const {
    std::lock_guard lock(fLock);
    return fStates;
  }
  int Count(TSearchState pState) const {
    std::lock_guard lock(fLock);
    return static_cast<int>(std::count(fStates.begin(), fStates.end(), pState));
  }
  bool WaitFor(TSearchState pState, int pCount = 1) {
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, kTimeout, [&] {
      return std::count(fStates.begin(), fStates.end(), pState) >= pCount;
    });
  }

private:
  mutable std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<TSearchState> fStates;
};

} // namespace norvane::searchtest
