// Entries per second of a whole-tree walk by the file-system enumerator
// against a plain getdents64 loop (names only) and a getdents64 + statx loop
// (the system calls the enumerator needs at least) over the same generated
// tree. The tree (100,000 entries by default, NORVANE_BENCH_TREE_ENTRIES)
// is made once with tools/make-file-tree in the temporary folder and read
// warm from the page cache.
#include "platform/Exceptions.h"
#include "sources/filesystem/FileSystemEnumerator.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

// Owns the generated tree: the constructor makes a fresh temporary folder and has the tool fill
// "tree" inside it, and the destructor deletes the whole folder. Failures while building throw,
// whereas a failed removal is only printed, since a destructor must not throw.
class TBenchTree {
public:
  TBenchTree() {
    const char* entries = std::getenv("NORVANE_BENCH_TREE_ENTRIES");
    fEntries = entries ? std::atoi(entries) : 100000;
    std::string pattern = (std::filesystem::temp_directory_path() / "norvane-walk-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so the pattern must be a writable string, and
    // afterwards it holds the real folder's path.
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed");
    fBase = pattern;
    fRoot = fBase + "/tree";
    // The tool beside this program's source (NORVANE_SOURCE_DIR overrides).
    const char* sourceDir = std::getenv("NORVANE_SOURCE_DIR");
    // Two parent_path steps lead from /src/bench/FileSystemWalkBench.cpp to /src, where tools/
    // lies.
    std::string source = sourceDir
                             ? std::string(sourceDir)
                             : std::filesystem::path(__FILE__).parent_path().parent_path().string();
    std::string command = fmt::format(
        "python3 {}/tools/make-file-tree --entries {} '{}' >/dev/null", source, fEntries, fRoot);
    if (std::system(command.c_str()) != 0)
      throw std::runtime_error("make-file-tree failed");
  }
  ~TBenchTree() {
    if (std::system(fmt::format("rm -rf '{}'", fBase).c_str()) != 0)
      std::fprintf(stderr, "cannot remove %s\n", fBase.c_str());
  }
  const std::string& Root() const { return fRoot; }
  int Entries() const { return fEntries; }

private:
  int fEntries = 0;
  std::string fBase;
  std::string fRoot;
};

// The tree is built on the first call, shared by the three benchmarks and removed at program exit.
// Each benchmark calls this before its timing loop, so building is not measured.
TBenchTree& Tree() {
  static TBenchTree tree;
  return tree;
}

// Counts what lies below the enumerator, not its own root: a folder adds one for itself plus its
// descendants, or just one if it yields no child enumerator.
int64_t WalkEnumerator(const std::shared_ptr<IHierarchicalEnumerator>& pEnumerator) {
  int64_t count = 0;
  while (pEnumerator->Next()) {
    ++count;
    benchmark::DoNotOptimize(pEnumerator->GetSize());
    if (pEnumerator->IsFolder())
      if (auto child = pEnumerator->GetChildHierarchicalEnumerator())
        count += WalkEnumerator(child);
  }
  return count;
}

/// The plain loop: getdents64 with a 64 KB buffer, descending by d_type,
/// optionally with one statx per entry.
int64_t WalkGetdents(int pParentFd, const char* pName, bool pStatx) {
  // Opening relative to the parent's descriptor resolves one name per level instead of the full
  // path. A folder that cannot be opened adds nothing beyond the one its caller counted.
  int fd = ::openat(pParentFd, pName, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return 0;
  int64_t count = 0;
  // Each recursion level needs its own buffer, because the caller is still reading records, and
  // the name passed down, from its own.
  std::vector<char> buffer(65536);
  for (;;) {
    ssize_t got = ::getdents64(fd, buffer.data(), buffer.size());
    if (got <= 0)
      break;
    for (ssize_t pos = 0; pos < got;) {
      auto* record = reinterpret_cast<struct dirent64*>(buffer.data() + pos);
      // Records vary in length. Stepping on before the "." test keeps the continue below from
      // looping on the same record.
      pos += record->d_reclen;
      const char* name = record->d_name;
      // Skips exactly "." and "..", which would make the recursion endless; names such as ".a" or
      // "..b" still count.
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
        continue;
      ++count;
      if (pStatx) {
        struct statx stx {};
        ::statx(fd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx);
        benchmark::DoNotOptimize(stx.stx_size);
      }
      // The type comes from the directory record itself, so the names-only walk descends without a
      // stat call.
      if (record->d_type == DT_DIR)
        count += WalkGetdents(fd, name, pStatx);
    }
  }
  ::close(fd);
  return count;
}

void ReportEntries(benchmark::State& pState, int64_t pEntries) {
  pState.counters["entries"] = static_cast<double>(pEntries);
  // The entries are those of one iteration; this flag multiplies them by the iterations and
  // divides by the time. 100,000 entries in 10 iterations taking 2 s give 500,000 per second.
  pState.counters["entries_per_second"] = benchmark::Counter(
      static_cast<double>(pEntries), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FileSystemEnumeratorWalk(benchmark::State& pState) {
  const std::string& root = Tree().Root();
  int64_t entries = 0;
  for (auto _ : pState)
    entries = WalkEnumerator(TFileSystemEnumerator::CreateForPath(root, {}));
  // Compares the last iteration's count, so a walk that missed entries is reported as an error
  // rather than as a fast result.
  if (entries != Tree().Entries())
    pState.SkipWithError("the walk did not see every entry");
  ReportEntries(pState, entries);
}

void BM_GetdentsLoop(benchmark::State& pState) {
  const std::string& root = Tree().Root();
  int64_t entries = 0;
  for (auto _ : pState)
    entries = WalkGetdents(AT_FDCWD, root.c_str(), false);
  ReportEntries(pState, entries);
}

void BM_GetdentsStatxLoop(benchmark::State& pState) {
  const std::string& root = Tree().Root();
  int64_t entries = 0;
  for (auto _ : pState)
    entries = WalkGetdents(AT_FDCWD, root.c_str(), true);
  ReportEntries(pState, entries);
}

// Rates use wall-clock time, so time spent waiting counts as well as CPU time.
BENCHMARK(BM_FileSystemEnumeratorWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetdentsLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetdentsStatxLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace norvane

BENCHMARK_MAIN();
