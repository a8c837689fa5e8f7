// Throughput of the file-mask matcher that every name search runs: names per
// second for the common mask shapes (extension, prefix, several stars, a ";"
// list, non-ASCII letters), over a fixed list of realistic names. The
// one-shot form, which compiles the mask for each name, is measured too, and
// glibc's fnmatch (ASCII case folding only, one mask) as a point of reference.
#include "foundation/FileMask.h"

#include <benchmark/benchmark.h>
#include <fnmatch.h>
#include <string>
#include <vector>

namespace {

using norvane::TFileMask;

const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = [] {
    const std::vector<std::string> stems = {
        "report",
        "IMG_20240611_183355",
        "Quarterly Results 2024",
        "main",
        "libfoo.so",
        "README",
        "\xC3\x84nderungen \xC3\xBC"
        "ber alles",
        "photo-archive",
        "Makefile",
        "\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82"};
    const std::vector<std::string> extensions = {".txt", ".TXT",  ".jpg", ".cpp", ".tar.gz",
                                                 "",     ".docx", ".pdf", ".1",   ".\xC3\x96L"};
    std::vector<std::string> made;
    for (const std::string& stem : stems)
      for (const std::string& extension : extensions)
        made.push_back(stem + extension);
    return made;
  }();
  return names;
}

void MatchNames(benchmark::State& pState, const char* pMask) {
  const TFileMask mask(pMask);
  const std::vector<std::string>& names = Names();
  int64_t matched = 0;
  for (auto _ : pState)
    for (const std::string& name : names)
      matched += mask.Matches(name) ? 1 : 0;
  benchmark::DoNotOptimize(matched);
  pState.SetItemsProcessed(pState.iterations() * static_cast<int64_t>(names.size()));
}

void MatchNamesOneShot(benchmark::State& pState, const char* pMask) {
  const std::vector<std::string>& names = Names();
  int64_t matched = 0;
  for (auto _ : pState)
    for (const std::string& name : names)
      matched += norvane::MatchesFileMask(name, pMask) ? 1 : 0;
  benchmark::DoNotOptimize(matched);
  pState.SetItemsProcessed(pState.iterations() * static_cast<int64_t>(names.size()));
}

void FnmatchReference(benchmark::State& pState, const char* pMask) {
  const std::vector<std::string>& names = Names();
  int64_t matched = 0;
  for (auto _ : pState)
    for (const std::string& name : names)
      matched += ::fnmatch(pMask, name.c_str(), FNM_CASEFOLD) == 0 ? 1 : 0;
  benchmark::DoNotOptimize(matched);
  pState.SetItemsProcessed(pState.iterations() * static_cast<int64_t>(names.size()));
}

BENCHMARK_CAPTURE(MatchNames, Extension, "*.txt");
BENCHMARK_CAPTURE(MatchNames, Prefix, "IMG_*");
BENCHMARK_CAPTURE(MatchNames, Exact, "makefile");
BENCHMARK_CAPTURE(MatchNames, NoExtension, "*.");
BENCHMARK_CAPTURE(MatchNames, SeveralStars, "*2024*res*.*");
BENCHMARK_CAPTURE(MatchNames, QuestionMarks, "????????.??");
BENCHMARK_CAPTURE(MatchNames, List, "*.jpg;*.png;*.gif;*.tar.gz;*.docx");
BENCHMARK_CAPTURE(MatchNames, NonAscii,
                  "*\xC3\xBC"
                  "BER*.\xC3\xB6l");
BENCHMARK_CAPTURE(MatchNamesOneShot, Extension, "*.txt");
BENCHMARK_CAPTURE(FnmatchReference, Extension, "*.txt");
BENCHMARK_CAPTURE(FnmatchReference, SeveralStars, "*2024*res*.*");

} // namespace

BENCHMARK_MAIN();
