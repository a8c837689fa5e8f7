// The full fill of an index from a cached image of 200,000 files in 10,000
// folders (made once with tools/make-ntfs-image bulk and kept in the
// temporary folder): records read per second and index bytes per entry, the
// figures norvane-find --stats reports. NORVANE_BENCH_IMAGE names another
// image to fill instead.
#include "bench/BenchImage.h"
#include "bench/IndexMemory.h"
#include "model/ModelServices.h"
#include "ntfs/IndexListing.h"
#include "ntfs/NtfsInterfaces.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "services/GlobalContainer.h"
#include "sources/SourcesServices.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace norvane;

using bench::BenchImage;

void RegisterOnce() {
  static bool done = [] {
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    RegisterModelServices(container);
    RegisterSourcesServices(container);
    RegisterNtfsServices(container);
    container.Build();
    return true;
  }();
  (void)done;
}

void BM_MftFill(benchmark::State& pState) {
  std::string error;
  const std::string image = BenchImage(error);
  if (image.empty()) {
    pState.SkipWithError(error.c_str());
    return;
  }
  RegisterOnce();
  int64_t records = 0, entries = 0, memory = 0, lastEntries = 0, lastMemory = 0;
  TIndexMemoryBreakdown breakdown;
  for (auto _ : pState) {
    auto roots = std::make_shared<TMftRoots>();
    auto mft =
        std::dynamic_pointer_cast<IMftRoot>(roots->CreateRootIfNotExists("vdisk:" + image, true));
    if (!mft) {
      pState.SkipWithError("the image did not get an index root");
      return;
    }
    mft->Scan();
    mft->WaitForScan();
    const std::string failure = mft->GetLastFillError();
    if (!failure.empty()) {
      pState.SkipWithError(failure.c_str());
      return;
    }
    const TMftFillStatistics stats = mft->GetFillStatistics();
    records += stats.RecordsRead;
    entries += stats.Entries;
    memory += stats.IndexMemoryBytes;
    lastEntries = stats.Entries;
    lastMemory = stats.IndexMemoryBytes;
    pState.PauseTiming();
    breakdown = bench::BreakdownOf(mft->GetFiles(), mft->GetFolders());
    // What the file and folder tables do not hold is the sub-folder table.
    breakdown.ChildListBytes += static_cast<size_t>(stats.IndexMemoryBytes) - breakdown.Total();
    pState.ResumeTiming();
    pState.PauseTiming();
    roots->Dispose(); // freeing the tables is not part of the fill
    pState.ResumeTiming();
  }
  pState.counters["records/s"] =
      benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
  pState.counters["entries/s"] =
      benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
  pState.counters["entries"] = static_cast<double>(lastEntries);
  pState.counters["bytes/entry"] =
      entries > 0 ? static_cast<double>(memory) / static_cast<double>(entries) : 0.0;
  pState.counters["index bytes"] = static_cast<double>(lastMemory);
  bench::SetBreakdownCounters(pState, breakdown, static_cast<double>(lastEntries));
}
BENCHMARK(BM_MftFill)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

/// Listing every entry with its path (what norvane-find prints), over a
/// filled index.
void BM_ListIndexEntries(benchmark::State& pState) {
  std::string error;
  const std::string image = BenchImage(error);
  if (image.empty()) {
    pState.SkipWithError(error.c_str());
    return;
  }
  RegisterOnce();
  auto roots = std::make_shared<TMftRoots>();
  auto mft =
      std::dynamic_pointer_cast<IMftRoot>(roots->CreateRootIfNotExists("vdisk:" + image, true));
  if (!mft) {
    pState.SkipWithError("the image did not get an index root");
    return;
  }
  mft->Scan();
  mft->WaitForScan();
  int64_t listed = 0;
  for (auto _ : pState) {
    size_t bytes = 0;
    const TIndexListingCounts counts = ListIndexEntries(
        *mft, [&](const std::string& pPath, const TMftEntryView&) { bytes += pPath.size(); });
    benchmark::DoNotOptimize(bytes);
    listed += counts.Entries;
  }
  pState.counters["entries/s"] =
      benchmark::Counter(static_cast<double>(listed), benchmark::Counter::kIsRate);
  roots->Dispose();
}
BENCHMARK(BM_ListIndexEntries)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
