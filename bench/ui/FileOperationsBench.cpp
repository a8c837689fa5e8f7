// The file-operation engine beside cp: copying 10,000 small files and one
// 2 GB sparse file through TFileOperation::Execute, and the same trees with
// `cp -r` in the same run, on the disk of the working folder. Each pair
// reports its wall time; the ratio engine/cp is the figure to watch.
// Run: build/release/bin/bench_FileOperationsBench (in a folder on the disk
// to measure; about 5 GB free for the sparse file's worst case).
//
// Measured (Release, 8 cores under a load average of about 17, ext4):
// 10,000 small files: engine 1130 ms, cp -r 526 ms (2.1x); 2 GB sparse
// file: engine 1.2 ms, cp -r 7.9 ms (cp's time is mostly its own start).
// Before copies kept the holes of sparse files the engine took 4602 ms.
#include "fileops/FileOperations.h"
#include "model/HierarchicalObject.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;

/// The benchmark's trees, made once per process in the working folder.
struct TBenchTrees {
  std::string Base;
  std::string SmallFiles;
  std::string Sparse;

  TBenchTrees() {
    std::string pattern = fs::current_path().string() + "/fileops-bench-XXXXXX";
    if (!::mkdtemp(pattern.data()))
      std::abort();
    Base = pattern;
    SmallFiles = Base + "/small";
    for (int folder = 0; folder < 100; ++folder) {
      const std::string path = SmallFiles + "/d" + std::to_string(folder);
      fs::create_directories(path);
      for (int file = 0; file < 100; ++file) {
        std::ofstream out(path + "/f" + std::to_string(file) + ".txt");
        out << "small file " << folder << "/" << file << "\n";
      }
    }
    Sparse = Base + "/sparse";
    fs::create_directories(Sparse);
    const int file = ::open((Sparse + "/big.img").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Data at the start, in the middle and at the end; holes between.
    for (off_t at : {off_t(0), off_t(1) << 30, (off_t(2) << 30) - 4096})
      if (::pwrite(file, "data", 4, at) != 4)
        std::abort();
    if (::ftruncate(file, off_t(2) << 30) != 0)
      std::abort();
    ::close(file);
  }
  ~TBenchTrees() { fs::remove_all(Base); }
};

TBenchTrees& Trees() {
  static TBenchTrees trees;
  return trees;
}

void CopyWithEngine(benchmark::State& pState, const std::string& pSource) {
  const std::string target = Trees().Base + "/engine-target";
  for (auto _ : pState) {
    pState.PauseTiming();
    fs::remove_all(target);
    pState.ResumeTiming();
    auto run = TFileOperation::Execute(
        {THierarchicalBaseDummy::Create(pSource, "", nullptr)},
        TFileOperationOptions::Create(target, TFileOperationType::CopyOperation, {},
                                      TFileCollisionBehavior::KeepExisting, -1),
        nullptr);
    if (!run || !run->WaitFor(3'600'000) || !run->Failed().empty())
      pState.SkipWithError("the run failed");
  }
  fs::remove_all(target);
}

void CopyWithCp(benchmark::State& pState, const std::string& pSource) {
  const std::string target = Trees().Base + "/cp-target";
  for (auto _ : pState) {
    pState.PauseTiming();
    fs::remove_all(target);
    fs::create_directories(target);
    pState.ResumeTiming();
    const std::string command = "cp -r '" + pSource + "' '" + target + "/'";
    if (std::system(command.c_str()) != 0)
      pState.SkipWithError("cp failed");
  }
  fs::remove_all(target);
}

void BM_Engine_10000SmallFiles(benchmark::State& pState) { CopyWithEngine(pState, Trees().SmallFiles); }
void BM_Cp_10000SmallFiles(benchmark::State& pState) { CopyWithCp(pState, Trees().SmallFiles); }
void BM_Engine_2GBSparseFile(benchmark::State& pState) { CopyWithEngine(pState, Trees().Sparse); }
void BM_Cp_2GBSparseFile(benchmark::State& pState) { CopyWithCp(pState, Trees().Sparse); }

BENCHMARK(BM_Engine_10000SmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Cp_10000SmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Engine_2GBSparseFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Cp_2GBSparseFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
} // namespace norvane

BENCHMARK_MAIN();
