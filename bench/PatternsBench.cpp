// Throughput of the patterns that filters and string conditions evaluate on
// every entry: names per second for a plain text (contains), a prefix, a
// general mask, an exact text, a regular expression (single thread and
// eight threads on one pattern, which must not serialise), and a pattern
// list of an include group and an exclude, over 1,000,000 generated names.
#include "settings/PatternLists.h"

#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace {

using namespace norvane;

// Builds the names on the first call. Name i is stem i % 10, a dash, i itself and extension i % 7,
// so 13 gives "main-13.pdf" and 12, whose extension is empty, "Quarterly Results-12". The number
// keeps every name distinct.
const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = [] {
    // The escapes spell a UTF-8 "Ä". A hex escape runs on over following hex digits, so a stem
    // with a letter from a to f there would need its literal split.
    const char* stems[] = {"report", "IMG_2024",          "Quarterly Results", "main",     "libfoo",
                           "README", "\xC3\x84nderungen", "photo-archive",     "Makefile", "notes"};
    const char* extensions[] = {".txt", ".TXT", ".jpg", ".cpp", ".tar.gz", "", ".pdf"};
    std::vector<std::string> made;
    made.reserve(1000000);
    for (size_t i = 0; made.size() < 1000000; ++i)
      made.push_back(std::string(stems[i % 10]) + "-" + std::to_string(i) + extensions[i % 7]);
    return made;
  }();
  return names;
}

void Run(benchmark::State& pState, const TCustomPattern& pPattern) {
  // Fetched before the loop, so that making the names is not timed.
  const std::vector<std::string>& names = Names();
  int64_t matched = 0;
  for (auto _ : pState)
    for (const std::string& name : names)
      matched += pPattern.MatchesString(name) ? 1 : 0;
  benchmark::DoNotOptimize(matched);
  // One iteration is a pass over the whole list: three iterations count as 3,000,000 names.
  pState.SetItemsProcessed(pState.iterations() * static_cast<int64_t>(names.size()));
}

const TShellColumnId& NameTarget() {
  static const TShellColumnId target = PatternTargetColumn(TPatternTarget::ptaObjectName);
  return target;
}

void PlainText(benchmark::State& pState) {
  static const TWildcardPattern pattern("result", NameTarget(), TPatternType::ptyInclude);
  Run(pState, pattern);
}
void Prefix(benchmark::State& pState) {
  // Only the stem "photo-archive" begins this way, a tenth of the names.
  static const TWildcardPattern pattern("photo*", NameTarget(), TPatternType::ptyInclude);
  Run(pState, pattern);
}
void Mask(benchmark::State& pState) {
  // Fits "main-123.tar.gz", for one.
  static const TWildcardPattern pattern("*-1?3*.t*", NameTarget(), TPatternType::ptyInclude);
  Run(pState, pattern);
}
void Exact(benchmark::State& pState) {
  static const TExactPattern pattern("readme-5.pdf", NameTarget(), TPatternType::ptyInclude);
  Run(pState, pattern);
}
void RegEx(benchmark::State& pState) {
  // Static, so all threads of a run share this one object. "photo-archive-107.jpg" matches, while
  // "photo-archive-37.jpg" is a digit short.
  static const TRegExPattern pattern("^(img|photo).*\\d{3}\\.jpg$", NameTarget(),
                                     TPatternType::ptyInclude);
  Run(pState, pattern);
}
void ListOfThree(benchmark::State& pState) {
  static TPatternList list(false, TPatternType::ptyInclude, true);
  // The library may call this function several times; the static's initializer adds the strings
  // only on the first, so the list does not grow.
  static const bool filled =
      (list.AddStrings("*.txt;*.cpp;(-)*secret*", TPatternType::ptyInclude), true);
  benchmark::DoNotOptimize(filled);
  const std::vector<std::string>& names = Names();
  int64_t matched = 0;
  for (auto _ : pState)
    for (const std::string& name : names)
      matched += list.Matches(name) ? 1 : 0;
  benchmark::DoNotOptimize(matched);
  pState.SetItemsProcessed(pState.iterations() * static_cast<int64_t>(names.size()));
}

} // namespace

BENCHMARK(PlainText)->Unit(benchmark::kMillisecond);
BENCHMARK(Prefix)->Unit(benchmark::kMillisecond);
BENCHMARK(Mask)->Unit(benchmark::kMillisecond);
BENCHMARK(Exact)->Unit(benchmark::kMillisecond);
BENCHMARK(RegEx)->Unit(benchmark::kMillisecond);
// Wall-clock time, because threads waiting for one another use little CPU time and the wait would
// not show.
BENCHMARK(RegEx)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ListOfThree)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
