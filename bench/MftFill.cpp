// The full fill of an index from a cached image of 200,000 files in 10,000
// folders (made once with tools/make-ntfs-image bulk and kept in the
// temporary folder): records read per second and index bytes per entry, the
// figures norvane-find --stats reports. NORVANE_BENCH_IMAGE names another
// image to fill instead. BM_MftFill refills in one process, which by then
// reuses the memory of the fills before it; BM_MftFillFreshProcess fills
// once in a new process each round, as norvane-find does.
// NORVANE_BENCH_PARSERS sets the fill's parser threads (0: the serial fill
// of one reading and one writing thread; default: one per usable CPU); the
// "parsers" counter says how many were used.
#include "bench/BenchImage.h"
#include "bench/IndexMemory.h"
#include "model/ModelServices.h"
#include "ntfs/IndexListing.h"
#include "ntfs/NtfsInterfaces.h"
#include "ntfs/MftRoot.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "services/GlobalContainer.h"
#include "sources/SourcesServices.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace norvane;

using bench::BenchImage;

constexpr const char* cFillOnceSwitch = "--fill-once";

void RegisterOnce() {
  static bool done = [] {
    if (const char* parsers = std::getenv("NORVANE_BENCH_PARSERS"); parsers && *parsers)
      TMftRootWorkItem::SetParserCount(std::atoi(parsers));
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    RegisterModelServices(container);
    RegisterSourcesServices(container);
    RegisterNtfsServices(container);
    container.Build();
    return true;
  }();
  (void)done;
}

/// The bench image, or empty with the benchmark skipped.
std::string ImageOrSkip(benchmark::State& pState) {
  std::string error;
  std::string image = BenchImage(error);
  if (image.empty())
    pState.SkipWithError(error.c_str());
  return image;
}

/// The index root of pImage in pRoots (nullptr when it gets none).
std::shared_ptr<IMftRoot> ImageRoot(TMftRoots& pRoots, const std::string& pImage) {
  return std::dynamic_pointer_cast<IMftRoot>(pRoots.CreateRootIfNotExists("vdisk:" + pImage, true));
}

void BM_MftFill(benchmark::State& pState) {
  const std::string image = ImageOrSkip(pState);
  if (image.empty())
    return;
  RegisterOnce();
  int64_t records = 0, entries = 0, memory = 0, lastEntries = 0, lastMemory = 0;
  TIndexMemoryBreakdown breakdown;
  for (auto _ : pState) {
    auto roots = std::make_shared<TMftRoots>();
    std::shared_ptr<IMftRoot> mft = ImageRoot(*roots, image);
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
  pState.counters["parsers"] = static_cast<double>(TMftRootWorkItem::ParserCount());
  bench::SetBreakdownCounters(pState, breakdown, static_cast<double>(lastEntries));
}
BENCHMARK(BM_MftFill)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

/// One fill of pImage in this process: prints "records milliseconds" of the
/// fill (as --stats counts them) on standard output; 1 on failure.
int FillOnce(const std::string& pImage) {
  RegisterOnce();
  auto roots = std::make_shared<TMftRoots>();
  std::shared_ptr<IMftRoot> mft = ImageRoot(*roots, pImage);
  if (!mft)
    return 1;
  const auto started = std::chrono::steady_clock::now();
  mft->Scan();
  mft->WaitForScan();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (!mft->GetLastFillError().empty())
    return 1;
  std::printf("%lld %.3f\n", static_cast<long long>(mft->GetFillStatistics().RecordsRead), ms);
  roots->Dispose();
  return 0;
}

void BM_MftFillFreshProcess(benchmark::State& pState) {
  const std::string image = ImageOrSkip(pState);
  if (image.empty())
    return;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = fmt::format("'{}' {} '{}'", self, cFillOnceSwitch, image);
  int64_t records = 0;
  for (auto _ : pState) {
    std::FILE* child = ::popen(command.c_str(), "r");
    long long read = 0;
    double ms = 0;
    const bool parsed = child && std::fscanf(child, "%lld %lf", &read, &ms) == 2;
    const int status = child ? ::pclose(child) : -1;
    if (!parsed || status != 0) {
      pState.SkipWithError("the fill in a new process failed");
      return;
    }
    records += read;
    pState.SetIterationTime(ms / 1000.0);
  }
  pState.counters["records/s"] =
      benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
  RegisterOnce();
  pState.counters["parsers"] = static_cast<double>(TMftRootWorkItem::ParserCount());
}
BENCHMARK(BM_MftFillFreshProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

/// Listing every entry with its path (what norvane-find prints), over a
/// filled index.
void BM_ListIndexEntries(benchmark::State& pState) {
  const std::string image = ImageOrSkip(pState);
  if (image.empty())
    return;
  RegisterOnce();
  auto roots = std::make_shared<TMftRoots>();
  std::shared_ptr<IMftRoot> mft = ImageRoot(*roots, image);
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

int main(int pArgc, char** pArgv) {
  if (pArgc == 3 && std::strcmp(pArgv[1], cFillOnceSwitch) == 0)
    return FillOnce(pArgv[2]);
  benchmark::Initialize(&pArgc, pArgv);
  if (benchmark::ReportUnrecognizedArguments(pArgc, pArgv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
