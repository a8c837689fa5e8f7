// The file-operation engine beside cp: copying 10,000 small files and one
// 2 GB sparse file through TFileOperation::Execute, and the same trees with
// `cp -r` in the same run (started directly, no shell between), on the disk
// of the working folder; once with the engine's default options (nothing
// preserved, as plain cp -r), once preserving times and permissions (cp
// --preserve=mode,ownership,timestamps,xattr). Each pair reports its wall
// time; the ratio engine/cp is the figure to watch.
// Run: build/release/bin/bench_FileOperationsBench (in a folder on the disk
// to measure; about 5 GB free for the sparse file's worst case).
//
// Measured: see the commit that last changed the copy.
#include "fileops/FileOperations.h"
#include "model/HierarchicalObject.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

void CopyWithEngine(benchmark::State& pState, const std::string& pSource, bool pPreserve) {
  const std::string target = Trees().Base + "/engine-target";
  TFileOperationFlags flags;
  if (pPreserve) {
    flags.Include(TFileOperationFlag::PreserveTimestamps);
    flags.Include(TFileOperationFlag::PreservePermissions);
  }
  for (auto _ : pState) {
    pState.PauseTiming();
    fs::remove_all(target);
    pState.ResumeTiming();
    auto run = TFileOperation::Execute(
        {THierarchicalBaseDummy::Create(pSource, "", nullptr)},
        TFileOperationOptions::Create(target, TFileOperationType::CopyOperation, flags,
                                      TFileCollisionBehavior::KeepExisting, -1),
        nullptr);
    if (!run || !run->WaitFor(3'600'000) || !run->Failed().empty())
      pState.SkipWithError("the run failed");
  }
  fs::remove_all(target);
}

extern "C" char** environ;

/// Runs pArguments (the first the program, found in PATH) and waits for it;
/// its exit status, -1 when it could not start.
int RunProgram(const std::vector<std::string>& pArguments) {
  std::vector<char*> argv;
  for (const std::string& argument : pArguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR)
      return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void CopyWithCp(benchmark::State& pState, const std::string& pSource, bool pPreserve) {
  const std::string target = Trees().Base + "/cp-target";
  std::vector<std::string> command = {"cp", "-r"};
  if (pPreserve)
    command.push_back("--preserve=mode,ownership,timestamps,xattr");
  command.push_back(pSource);
  command.push_back(target + "/");
  for (auto _ : pState) {
    pState.PauseTiming();
    fs::remove_all(target);
    fs::create_directories(target);
    pState.ResumeTiming();
    if (RunProgram(command) != 0)
      pState.SkipWithError("cp failed");
  }
  fs::remove_all(target);
}

void BM_Engine_10000SmallFiles(benchmark::State& pState) {
  CopyWithEngine(pState, Trees().SmallFiles, false);
}
void BM_Cp_10000SmallFiles(benchmark::State& pState) { CopyWithCp(pState, Trees().SmallFiles, false); }
void BM_Engine_10000SmallFilesPreserved(benchmark::State& pState) {
  CopyWithEngine(pState, Trees().SmallFiles, true);
}
void BM_Cp_10000SmallFilesPreserved(benchmark::State& pState) {
  CopyWithCp(pState, Trees().SmallFiles, true);
}
void BM_Engine_2GBSparseFile(benchmark::State& pState) { CopyWithEngine(pState, Trees().Sparse, false); }
void BM_Cp_2GBSparseFile(benchmark::State& pState) { CopyWithCp(pState, Trees().Sparse, false); }

BENCHMARK(BM_Engine_10000SmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Cp_10000SmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Engine_10000SmallFilesPreserved)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_Cp_10000SmallFilesPreserved)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Engine_2GBSparseFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Cp_2GBSparseFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
} // namespace norvane

BENCHMARK_MAIN();
