// Conditions per second over 1,000,000 generated names, evaluated the way a
// search does: one light wrapper re-pointed at each entry, the names lent
// without copying. Cases: a plain name (contains), a wildcard, a regular
// expression and an AND of three conditions; one thread and eight.
#include "search/ExpressionsColumns.h"
#include "search/ExpressionsValues.h"
#include "search/Patterns.h"
#include "services/GlobalContainer.h"
#include "shell/ShellTypes.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace norvane;

// Measures how fast condition trees are evaluated over a shared table of generated entries. Each
// benchmark builds its tree once and hands it to Evaluate, which points a wrapper at one entry
// after another and counts the matches. The tree asks that wrapper for the column it needs and
// gets a view or number straight from the entry. Table and tree are shared by the threads of a
// run, while the wrapper and the count belong to one thread.
struct TEntry {
  std::string Name;
  std::string Extension;
  int64_t Size;
  uint32_t Attributes;
};

// The function-local static is built by the first caller while other threads wait, and the fixed
// seed repeats the same random sequence in each process.
const std::vector<TEntry>& Entries() {
  static const std::vector<TEntry> entries = [] {
    static const char* const kWords[] = {"report",  "invoice", "holiday", "IMG",
                                         "Bericht", "notes",   "draft",   "final",
                                         "backup",  "data",    "ärger",   "summary"};
    static const char* const kExtensions[] = {".txt", ".docx", ".jpg", ".pdf", ".log", ".cpp", ""};
    std::vector<TEntry> made;
    made.reserve(1'000'000);
    uint64_t state = 42;
    // The multiplication wraps modulo 2^64 by design. The shift returns the upper 31 bits, because
    // the low bits of such a generator repeat after short periods.
    auto next = [&] {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<uint32_t>(state >> 33);
    };
    for (size_t i = 0; i < 1'000'000; ++i) {
      TEntry entry;
      entry.Extension = kExtensions[next() % 7];
      entry.Name = std::string(kWords[next() % 12]) + "_" + kWords[next() % 12] + "_" +
                   std::to_string(next() % 100000) + entry.Extension;
      entry.Size = next() % 10'000'000;
      entry.Attributes = next() % 10 == 0 ? 0x22u : 0x20u;
      made.push_back(std::move(entry));
    }
    return made;
  }();
  return entries;
}

/// The search's light wrapper: points at one entry at a time.
class TEntryWrapper : public IMetaDataFormatter, public IMetaDataTextView {
public:
  // Keeps only the address, so the entry must outlive its use here, and this must run before a
  // getter reads a known column, as fEntry starts out null.
  void Point(const TEntry& pEntry) { fEntry = &pEntry; }
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    std::string scratch;
    return std::string(GetFormattedStringView(pColumn, scratch));
  }
  int64_t GetPlainValue(const TShellColumnId& pColumn) override {
    if (pColumn == MetaDataColumn(TViewType::vt_Size))
      return fEntry->Size;
    if (pColumn == MetaDataColumn(TViewType::vt_Attributes))
      return fEntry->Attributes;
    return cNoPlainValue;
  }
  // The view points into the entry's own string, so the scratch buffer stays untouched. Other
  // columns give an empty view.
  std::string_view GetFormattedStringView(const TShellColumnId& pColumn, std::string&) override {
    if (pColumn == MetaDataColumn(TViewType::vt_Name))
      return fEntry->Name;
    if (pColumn == MetaDataColumn(TViewType::vt_Extension))
      return fEntry->Extension;
    return {};
  }

private:
  const TEntry* fEntry = nullptr;
};

void Evaluate(benchmark::State& pState, const std::shared_ptr<IExpression>& pTree) {
  const auto& entries = Entries();
  TEntryWrapper wrapper;
  size_t matches = 0;
  // Threads split the entries between them, as the search's workers split
  // a root's tables.
  const size_t begin = entries.size() * pState.thread_index() / pState.threads();
  // Multiplying before dividing makes neighbouring ranges meet without gap or overlap: of eight
  // threads, index 3 takes entries 375,000 up to but excluding 500,000.
  const size_t end = entries.size() * (pState.thread_index() + 1) / pState.threads();
  try {
    for (auto _ : pState) {
      for (size_t i = begin; i < end; ++i) {
        wrapper.Point(entries[i]);
        matches += pTree->Matches(wrapper)->Value() == TMatchResultValue::Match;
      }
    }
  } catch (const std::exception& error) {
    // An exception leaving a benchmark thread would end the process, so it is reported as this
    // run's error instead.
    pState.SkipWithError(error.what());
    return;
  }
  benchmark::DoNotOptimize(matches);
  pState.SetItemsProcessed(static_cast<int64_t>(pState.iterations() * (end - begin)));
  // The library sums counters over threads, so the shares add up to the matches of one pass over
  // the whole table.
  pState.counters["matches"] =
      static_cast<double>(matches) / static_cast<double>(pState.iterations());
}

std::shared_ptr<IExpression> Name(std::string pValue, TStringOperator pOperator) {
  return std::make_shared<TStringExpression>(std::move(pValue), pOperator,
                                             MetaDataColumn(TViewType::vt_Name), false);
}

void BM_PlainName(benchmark::State& pState) {
  // Static because the library calls this function repeatedly and from several threads; building
  // the tree stays outside the timed loop.
  static const auto tree = Name("holiday", TStringOperator::Contains);
  Evaluate(pState, tree);
}

void BM_Wildcard(benchmark::State& pState) {
  static const auto tree = Name("rep*_1?3*.txt", TStringOperator::Matches);
  Evaluate(pState, tree);
}

void BM_RegularExpression(benchmark::State& pState) {
  // Exactly three digits must precede the extension: "invoice_data_417.pdf" fits,
  // "invoice_data_4170.pdf" does not.
  static const auto tree =
      Name("^(report|invoice)_.*_\\d{3}\\.pdf$", TStringOperator::MatchesRegEx);
  Evaluate(pState, tree);
}

void BM_AndOfThree(benchmark::State& pState) {
  static const auto tree = [] {
    auto root = std::make_shared<TExpressionAnd>();
    root->Add(Name("final", TStringOperator::Contains));
    root->Add(std::make_shared<TStringExpression>("pdf", TStringOperator::Equals,
                                                  MetaDataColumn(TViewType::vt_Extension), false));
    root->Add(std::make_shared<TSizeExpression>(MetaDataColumn(TViewType::vt_Size),
                                                TOperator::Larger, 1'000'000, false));
    root->Flatten(true);
    return root->Clone();
  }();
  Evaluate(pState, tree);
}

} // namespace

// Wall-clock time makes the rates for one and eight threads comparable.
BENCHMARK(BM_PlainName)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wildcard)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegularExpression)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AndOfThree)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int pArgc, char** pArgv) {
  // The wildcard and regular-expression conditions match through the
  // patterns' item form, which the search engine installs at start-up.
  RegisterPatternServices(TVellGlobalContainer::Global());
  benchmark::Initialize(&pArgc, pArgv);
  if (benchmark::ReportUnrecognizedArguments(pArgc, pArgv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
