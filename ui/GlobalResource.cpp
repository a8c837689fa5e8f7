#include "ui/GlobalResource.h"

#include "concurrency/Dispatcher.h"
#include "platform/Diagnostics.h"
#include "services/ApplicationHelper.h"

#include <atomic>
#include <condition_variable>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace norvane {
namespace {

std::atomic<int64_t> gSettleTimeoutMs{30000};

/// Heterogeneous lookup, so a key is not copied to be looked up.
struct TKeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view pKey) const noexcept {
    return std::hash<std::string_view>{}(pKey);
  }
};

} // namespace

struct TGlobalResourceReferences::TState {
  std::mutex Lock;
  std::condition_variable Settled;
  // Guarded by Lock.
  std::unordered_map<std::string, int32_t, TKeyHash, std::equal_to<>> Counts;
  // The open batches: references added per thread since its last
  // FinishAdding. Guarded by Lock.
  std::map<std::thread::id, int64_t> OpenBatches;

  /// Waits (lock held by pLock) until no batch is open or the settle time
  /// passed; the number of batches still open then (0: settled). The GUI
  /// thread waits in slices and runs its pending calls between them, so the
  /// window keeps painting.
  size_t WaitUntilSettled(std::unique_lock<std::mutex>& pLock) {
    if (OpenBatches.empty())
      return 0;
    const bool mainThread = TDispatcher::IsMainThread();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(gSettleTimeoutMs.load());
    while (!OpenBatches.empty()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline)
        return OpenBatches.size();
      auto until = deadline;
      if (mainThread)
        until = std::min(deadline, now + std::chrono::milliseconds(100));
      Settled.wait_until(pLock, until, [this] { return OpenBatches.empty(); });
      if (mainThread && !OpenBatches.empty()) {
        pLock.unlock();
        TApplicationHelper::ProcessPaintMessages();
        pLock.lock();
      }
    }
    return 0;
  }
};

/// Outside the lock: a reader went on without the open batches.
static void ReportUnsettled(size_t pOpenBatches, std::string_view pKey) {
  if (pOpenBatches == 0)
    return;
  WriteMessage(fmt::format("Resource references: {} batch(es) of references still open after "
                           "{} ms (FinishAdding missing?); \"{}\" is read as it stands",
                           pOpenBatches, gSettleTimeoutMs.load(), pKey),
               TMessageLevel::mlWarning);
}

TGlobalResourceReferences::TGlobalResourceReferences() : fState(std::make_unique<TState>()) {}

TGlobalResourceReferences::~TGlobalResourceReferences() = default;

std::shared_ptr<IGlobalResourceReferences> TGlobalResourceReferences::Instance() {
  // A function-local static is made once, whichever thread comes first.
  static const std::shared_ptr<IGlobalResourceReferences> instance(new TGlobalResourceReferences());
  return instance;
}

void TGlobalResourceReferences::SetSettleTimeout(std::chrono::milliseconds pTimeout) {
  gSettleTimeoutMs.store(pTimeout.count());
}

void TGlobalResourceReferences::AddReference(std::string_view pKey) {
  std::lock_guard lock(fState->Lock);
  auto found = fState->Counts.find(pKey);
  if (found == fState->Counts.end())
    found = fState->Counts.emplace(std::string(pKey), 0).first;
  ++found->second;
  ++fState->OpenBatches[std::this_thread::get_id()];
}

void TGlobalResourceReferences::FinishAdding() {
  bool closedOthers = false;
  {
    std::lock_guard lock(fState->Lock);
    if (fState->OpenBatches.erase(std::this_thread::get_id()) == 0 &&
        !fState->OpenBatches.empty()) {
      fState->OpenBatches.clear();
      closedOthers = true;
    }
  }
  fState->Settled.notify_all();
  if (closedOthers)
    DebugLog("Resource references: FinishAdding from a thread without a batch of its own closed "
             "the open batches of other threads");
}

int32_t TGlobalResourceReferences::GetReferenceCount(std::string_view pKey) {
  std::unique_lock lock(fState->Lock);
  const size_t unsettled = fState->WaitUntilSettled(lock);
  const auto found = fState->Counts.find(pKey);
  const int32_t count = found == fState->Counts.end() ? 0 : found->second;
  lock.unlock();
  ReportUnsettled(unsettled, pKey);
  return count;
}

void TGlobalResourceReferences::RemoveReference(std::string_view pKey) {
  std::unique_lock lock(fState->Lock);
  const size_t unsettled = fState->WaitUntilSettled(lock);
  const auto found = fState->Counts.find(pKey);
  if (found == fState->Counts.end() || found->second <= 0) {
    lock.unlock();
    ReportUnsettled(unsettled, pKey);
    WriteMessage(fmt::format("Resource references: \"{}\" released more often than it was taken; "
                             "its count stays 0",
                             pKey),
                 TMessageLevel::mlWarning);
    return;
  }
  if (--found->second == 0)
    fState->Counts.erase(found);
  lock.unlock();
  ReportUnsettled(unsettled, pKey);
}

} // namespace norvane
