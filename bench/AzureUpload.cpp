// A 300 MiB sparse file uploaded to Azure Blob Storage (Azurite, the storage
// emulator, started by the program on 127.0.0.1 with a private folder) and
// downloaded again: the time of each and the memory they need, which stays
// flat however large the file is (the blocks are streamed from the file, the
// download to a temporary file).
//
// Counters: upload_peak_bytes and download_peak_bytes are the peak resident
// growth during the transfer (VmHWM after the peak was reset, less the
// resident size before); file_bytes is the file's size beside them.
//
// Run: build with -DNORVANE_BENCH=ON, then bench_AzureUpload (needs
// azurite-blob, which scripts/install-deps installs).
#include "model/HierarchicalObject.h"
#include "sources/AzureBlobStorage.h"
#include "tests/support/AzuriteServer.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace norvane {
namespace {

constexpr uint64_t kFileBytes = 300ull * 1024 * 1024;

double StatusBytes(const std::string& pField) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(pField + ":", 0) == 0)
      return std::stod(line.substr(pField.size() + 1)) * 1024.0;
  return 0;
}

void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_AzureUploadAndDownload(benchmark::State& pState) {
  test::TAzuriteServer server;
  if (const std::string error = server.Start(); !error.empty()) {
    pState.SkipWithError(error.c_str());
    return;
  }
  SetAzureBlobEndpoint(server.EndpointTemplate());
  std::string body;
  server.Curl("PUT", "/bench", "restype=container", body);
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("norvane-azure-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string file = (folder / "sparse.bin").string();
  std::ofstream(file).close();
  std::filesystem::resize_file(file, kFileBytes);
  TAzureRemoteStorageService service(test::cAzuriteAccount, test::cAzuriteKey, "bench");
  auto root = THierarchicalBaseDummy::Create("azureblob://bench", "", nullptr);
  auto item = THierarchicalBaseDummy::Create("azureblob://bench/sparse.bin", "", nullptr);
  double uploadPeak = 0, downloadPeak = 0;
  for (auto _ : pState) {
    double before = StatusBytes("VmRSS");
    ResetPeak();
    service.UploadFile(file, root, true);
    uploadPeak = std::max(uploadPeak, StatusBytes("VmHWM") - before);
    before = StatusBytes("VmRSS");
    ResetPeak();
    service.Download(item, (folder / "back.bin").string());
    downloadPeak = std::max(downloadPeak, StatusBytes("VmHWM") - before);
  }
  pState.counters["file_bytes"] = static_cast<double>(kFileBytes);
  pState.counters["upload_peak_bytes"] = uploadPeak;
  pState.counters["download_peak_bytes"] = downloadPeak;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_AzureUploadAndDownload)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace norvane

BENCHMARK_MAIN();
