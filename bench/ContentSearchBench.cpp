// Throughput of the plain content search (bytes per second) over a 64 MiB
// text file in the page cache, for each search it runs: bytes with and
// without case, whole words, UTF-16 LE units, and UTF-8 decoded to units for
// a case-insensitive pattern beyond ASCII. The pattern does not occur, so
// the whole file is read. The file is prose in lines of some 80 bytes, as
// text files are; grep -F (-i, -w) over the same file, as a whole process
// in the same run, is the peer (Grep/...: its wall time per run).
#include "search/ContentSearch.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace norvane;

constexpr size_t cFileSize = 64u * 1024 * 1024;

/// Writes the file once per process: words and punctuation of ordinary
/// prose, in UTF-8 or as UTF-16 LE with its mark.
std::string MakeFile(bool pUtf16) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            (std::string("norvane-content-bench-") + (pUtf16 ? "16-" : "8-") +
                             std::to_string(::getpid()) + ".txt"))
                               .string();
  const std::string sentence =
      "The quick brown fox jumps over the lazy dog, and Grüße aus Köln (naïve café). ";
  std::string text;
  text.reserve(cFileSize);
  // One sentence a line: a search over one line of 64 MiB is no text
  // file's (and no peer's) ground.
  while (text.size() + sentence.size() + 1 < cFileSize) {
    text += sentence;
    text += '\n';
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (pUtf16) {
    const std::u16string units = Utf8ToUtf16(text);
    file.write("\xFF\xFE", 2);
    for (const char16_t unit : units) {
      const char bytes[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
      file.write(bytes, 2);
    }
  } else {
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  return path;
}

/// The two files, made on first use and removed when the process ends
/// (they are 64 and 128 MiB; an object of their own, so nothing reads the
/// names after they are gone).
struct TBenchFiles {
  std::string Utf8 = MakeFile(false);
  std::string Utf16;
  TBenchFiles() {
    try {
      Utf16 = MakeFile(true);
    } catch (...) {
      Remove();
      throw;
    }
  }
  ~TBenchFiles() { Remove(); }
  void Remove() const {
    std::error_code error;
    std::filesystem::remove(Utf8, error);
    if (!Utf16.empty())
      std::filesystem::remove(Utf16, error);
  }
};

const std::string& File(bool pUtf16) {
  static const TBenchFiles files;
  return pUtf16 ? files.Utf16 : files.Utf8;
}

void Search(benchmark::State& pState, bool pUtf16, const char* pPattern, bool pIgnoreCase,
            bool pWholeWord) {
  const std::string& path = File(pUtf16);
  const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
  for (auto _ : pState) {
    TTextFileContentSearch search(pPattern, path, pIgnoreCase, pWholeWord, TOpenMode::omMMFile,
                                  nullptr);
    benchmark::DoNotOptimize(search.Search());
  }
  pState.SetBytesProcessed(pState.iterations() * size);
}

BENCHMARK_CAPTURE(Search, BytesCaseSensitive, false, "quokka", false, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Search, BytesIgnoreCase, false, "QUOKKA", true, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Search, BytesWholeWordShortPattern, false, "fo", false, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Search, Utf8DecodedIgnoreCase, false, "GRÜSSEN", true, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Search, Utf16IgnoreCase, true, "QUOKKA", true, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

/// grep over the same file, one whole process per run (no shell between):
/// -F, with -i and -w as the search's own flags, -q as a yes/no search.
void Grep(benchmark::State& pState, bool pUtf16, const char* pPattern, bool pIgnoreCase,
          bool pWholeWord) {
  const std::string& path = File(pUtf16);
  const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
  std::vector<std::string> arguments = {"grep", "-F", "-q"};
  if (pIgnoreCase)
    arguments.emplace_back("-i");
  if (pWholeWord)
    arguments.emplace_back("-w");
  arguments.emplace_back("-e");
  arguments.emplace_back(pPattern);
  arguments.push_back(path);
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (auto _ : pState) {
    pid_t child = 0;
    if (::posix_spawnp(&child, "grep", nullptr, nullptr, argv.data(), environ) != 0) {
      pState.SkipWithError("grep could not be started");
      return;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // 1: not found, as for the search.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) {
      pState.SkipWithError("grep found the pattern or failed");
      return;
    }
  }
  pState.SetBytesProcessed(pState.iterations() * size);
}

BENCHMARK_CAPTURE(Grep, BytesCaseSensitive, false, "quokka", false, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Grep, BytesIgnoreCase, false, "QUOKKA", true, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Grep, BytesWholeWordShortPattern, false, "fo", false, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Grep, Utf8DecodedIgnoreCase, false, "GRÜSSEN", true, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
