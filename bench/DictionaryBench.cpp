// Throughput of the concurrent dictionary under contention: several threads
// look up, set and remove keys of one shared table at once. Reports items
// (operations) per second for each mix and thread count.
#include "concurrency/GenericsDictionary.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <memory>

namespace {

using norvane::TConcurrentDictionary;

constexpr int64_t kKeys = 1 << 16;

/// One table shared by every thread of a run; filled before the run starts.
TConcurrentDictionary<int64_t, int64_t>& SharedTable() {
  static auto* table = [] {
    auto* made = new TConcurrentDictionary<int64_t, int64_t>(kKeys);
    for (int64_t key = 0; key < kKeys; ++key)
      made->Add(key, key);
    return made;
  }();
  return *table;
}

/// pWritePercent of the operations change the table (half set, half remove
/// and re-add), the rest look a key up.
void Contention(benchmark::State& pState) {
  auto& table = SharedTable();
  const int64_t writePercent = pState.range(0);
  // A cheap per-thread key sequence (xorshift) so threads spread over keys.
  uint64_t seed = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(pState.thread_index() + 1);
  int64_t found = 0;
  for (auto _ : pState) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    int64_t key = static_cast<int64_t>(seed % kKeys);
    int64_t choice = static_cast<int64_t>((seed >> 32) % 100);
    if (choice < writePercent / 2) {
      table.AddOrSetValue(key, key);
    } else if (choice < writePercent) {
      if (table.Remove(key))
        table.AddOrSetValue(key, key);
    } else {
      int64_t value = 0;
      found += table.TryGetValue(key, value);
    }
  }
  benchmark::DoNotOptimize(found);
  pState.SetItemsProcessed(pState.iterations());
}

/// Enumeration copies the table under the shared lock: one full snapshot of
/// 65,536 pairs per iteration while other threads keep reading.
void Snapshot(benchmark::State& pState) {
  auto& table = SharedTable();
  for (auto _ : pState) {
    auto enumerator = table.GetKeys();
    benchmark::DoNotOptimize(enumerator);
  }
  pState.SetItemsProcessed(pState.iterations() * kKeys);
}

} // namespace

BENCHMARK(Contention)
    ->ArgName("write%")
    ->Arg(0)
    ->Arg(10)
    ->Arg(50)
    ->ThreadRange(1, 8)
    ->UseRealTime();
BENCHMARK(Snapshot)->ThreadRange(1, 4)->UseRealTime();

BENCHMARK_MAIN();
