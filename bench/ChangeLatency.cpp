// How soon a change on disk reaches a watched index: a file is made in the
// watched tree of an enumeration-filled root and the time until its entry is
// in the file table is measured (creations are applied on the monitor's
// thread at once; the figure is the live index's delay).
#include "model/ModelServices.h"
#include "ntfs/CustomRoots.h"
#include "ntfs/IndexTables.h"
#include "ntfs/NtfsInterfaces.h"
#include "services/GlobalContainer.h"
#include "sources/SourcesServices.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace norvane;
namespace fs = std::filesystem;

bool InIndex(IMftRoot& pRoot, const std::string& pName) {
  std::shared_ptr<IFileDictionary> files = pRoot.GetFiles();
  if (!files)
    return false;
  const TEntrySnapshotPtr snapshot = files->GetFolderFiles(5);
  const TEntryList list = snapshot->GetList(0);
  for (size_t i = 0; i < list.size(); ++i)
    if (list.GetEntry(i).Name == pName)
      return true;
  return false;
}

void BM_CreationReachesTheIndex(benchmark::State& pState) {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  RegisterModelServices(container);
  RegisterSourcesServices(container);
  container.Build();
  const fs::path tree = fs::temp_directory_path() / fmt::format("norvane-latency-{}", getpid());
  fs::remove_all(tree);
  fs::create_directories(tree / "sub");
  auto root = std::make_shared<TVirtualMftRoot>(tree.string());
  root->Scan();
  if (!root->WaitForScan(60000)) {
    pState.SkipWithError("the fill did not end");
    return;
  }
  root->SetRootState(
      TRootStates::FromBits(root->GetRootState().Bits() | mft_state::AutomaticUpdates));
  int64_t count = 0;
  double worstMs = 0;
  for (auto _ : pState) {
    const std::string name = fmt::format("f{}", count++);
    const auto start = std::chrono::steady_clock::now();
    std::ofstream(tree / name) << "x";
    while (!InIndex(*root, name)) {
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) {
        pState.SkipWithError("a creation did not reach the index within 10 s");
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    worstMs = std::max(worstMs, ms);
    pState.SetIterationTime(ms / 1000.0);
  }
  pState.counters["worst_ms"] = worstMs;
  root->Dispose();
  fs::remove_all(tree);
}
BENCHMARK(BM_CreationReachesTheIndex)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
