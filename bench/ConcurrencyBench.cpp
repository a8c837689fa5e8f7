// Throughput of the concurrency layer: how many tiny work items per second a
// worker pool runs. Each benchmark is a plain BENCHMARK function with an
// items-per-second counter (benchmark::Counter::kIsRate); add more beside them.
#include "concurrency/Threading.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace {

using namespace norvane;

// A work item that does next to nothing, so the pool's own cost is measured.
class TTinyItem : public TBasicWorkItem {
public:
  explicit TTinyItem(std::atomic<int64_t>& pCounter) : fCounter(pCounter) {
    SetFireOnWorkDoneSynchronized(false);
  }
  void DoWork() override { fCounter.fetch_add(1, std::memory_order_relaxed); }

private:
  std::atomic<int64_t>& fCounter;
};

// One producer adds a batch of tiny items one by one to a pool of N workers
// and waits until all have run.
void BM_PoolTinyItems(benchmark::State& pState) {
  auto pool = TWorkerThreadPool::Create();
  pool->SetMaxRunningThreads(static_cast<int>(pState.range(0)));
  pool->SetMinWorkerThreads(static_cast<int>(pState.range(0)));
  pool->SetMaxCpuUsage(100);
  constexpr int kBatch = 10000;
  std::atomic<int64_t> counter{0};
  int64_t items = 0;
  for (auto _ : pState) {
    std::shared_ptr<IWorkItem> last;
    for (int i = 0; i < kBatch; ++i) {
      last = std::make_shared<TTinyItem>(counter);
      pool->AddWorkItem(last);
    }
    while (pool->WorkItemsCount() > 0)
      last->WaitFor(1);
    items += kBatch;
  }
  pState.counters["items"] =
      benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PoolTinyItems)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// Several producers add at once (AddWorkItems in batches of 100).
void BM_PoolTinyItemsManyProducers(benchmark::State& pState) {
  static std::shared_ptr<TWorkerThreadPool> pool;
  static std::atomic<int64_t> counter{0};
  if (pState.thread_index() == 0) {
    pool = TWorkerThreadPool::Create();
    pool->SetMinWorkerThreads(4);
    pool->SetMaxCpuUsage(100);
  }
  constexpr int kBatch = 100;
  int64_t items = 0;
  for (auto _ : pState) {
    std::vector<std::shared_ptr<IWorkItem>> batch;
    batch.reserve(kBatch);
    for (int i = 0; i < kBatch; ++i)
      batch.push_back(std::make_shared<TTinyItem>(counter));
    pool->AddWorkItems(batch, TPriority::Normal);
    batch.back()->WaitFor();
    items += kBatch;
  }
  pState.counters["items"] =
      benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate);
  if (pState.thread_index() == 0) {
    pool.reset();
  }
}
BENCHMARK(BM_PoolTinyItemsManyProducers)->ThreadRange(1, 8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
