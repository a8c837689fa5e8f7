// A CSV and an XLSX export of 1,000,000 results: the time of the whole run (cells asked
// from the items, quoted, written through the temporary file that replaces
// the target) and the memory it needs beside the list's own. The results are
// those of a search over an index, as the program lists them (the result
// list's items over its blocks, each row's folder path from the index): a
// root over an empty temporary folder given 1,000 folders of 1,000 files
// each, and the search "*" for files.
//
// Counters: list_bytes_per_row is what the million items of the list cost
// (the heap's growth while they were made), list_cache_bytes_per_row what
// the items keep after the first export asked them for their folder paths
// (their metadata cache); export_peak_bytes is the peak
// resident growth during the export (VmHWM after the peak was reset, less
// the resident size before), which stays flat however many rows are written
// apart from the one reference per row that the export's snapshot of the
// list holds (16 bytes a row, let go as each row is written).
//
// Run: build with -DNORVANE_BENCH=ON, then bench_ExportBench. With
// NORVANE_EXPORT_BENCH_KEEP set to a file name, the last CSV written is
// kept there (to compare the output of two builds).
#include "bench/BenchIndex.h"
#include "export/ExportHelper.h"
#include "model/HierarchicalObject.h"
#include "model/ModelServices.h"
#include "ntfs/CustomRoots.h"
#include "ntfs/MftRecords.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "search/MftSearch.h"
#include "search/Patterns.h"
#include "search/QueryParser.h"
#include "search/SearchOptions.h"
#include "search/SearchServices.h"
#include "services/GlobalContainer.h"
#include "sources/SourcesServices.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <mutex>
#include <string>
#include <vector>

namespace norvane {
namespace {

constexpr int64_t kRows = 1'000'000;

double HeapBytesInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

// A field of /proc/self/status in bytes.
double StatusBytes(const std::string& pField) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(pField + ":", 0) == 0)
      return std::stod(line.substr(pField.size() + 1)) * 1024.0;
  return 0;
}

// The peak resident size starts again from the current one.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

using TItems = std::vector<std::shared_ptr<IHierarchicalObject>>;

/// The index the results come from: made once, removed at exit.
struct TIndex : bench::TIndexRoot {
  TIndex();
  std::shared_ptr<TMftRoots> Registry;
};

TIndex::TIndex() : TIndexRoot("norvane-export") {
  TIndex& made = *this;
  constexpr int64_t cDate = 134100000000000000; // late 2025 as FILETIME
  auto stamp = [&](TMftItemData& pItem, int64_t pParent, bool pFolder, int64_t pIndex) {
    auto& common = pItem.MftHardlinkData.MftCommonHardlinkData;
    common.MftRecordNumber = made.Root->NextUID();
    common.CreationDate = TVellFileTime(cDate - pIndex * 10000000);
    common.LastChangeDate = TVellFileTime(cDate + pIndex * 10000000);
    common.LastAccessDate = common.LastChangeDate;
    common.Attributes = pFolder ? 0x10 : 0x20;
    pItem.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = pParent;
    pItem.NumberOfHardlinks = 1;
  };
  for (int64_t f = 0; f < 1000; ++f) {
    TMftItemData folder;
    stamp(folder, kRootFolderRecordNumber, true, f);
    folder.MftHardlinkData.MftUniqueHardlinkData.Name = "folder" + std::to_string(f);
    made.Root->AddItem(folder);
    const int64_t parent = folder.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber;
    for (int64_t i = f; i < kRows; i += 1000) {
      TMftItemData file;
      stamp(file, parent, false, i);
      // A comma and quotes: every name is quoted, its quotes doubled.
      file.MftHardlinkData.MftUniqueHardlinkData.Name = "file, \"" + std::to_string(i) + "\".txt";
      file.MftFileSizeData.Size = i * 37;
      file.MftFileSizeData.SizeOnDisk = (i * 37 + 4095) / 4096 * 4096;
      made.Root->AddItem(file);
    }
  }
  made.Registry = TMftRoots::Instance();
  made.Registry->AddRoot(made.Root);
}

TIndex& Index() {
  static TIndex index;
  return index;
}

/// The search's items for every file of the index.
TItems MakeList() {
  TIndex& index = Index();
  std::shared_ptr<TMftSearch> search = TMftSearch::Create();
  TGrammarSettings grammar;
  std::shared_ptr<IExpression> tree = TDSMExpressionParser(grammar).Parse("*");
  search->Start(TMftSearchOptions::ForPaths(tree, {index.Root->GetPath()},
                                            TSearchFlags{TSearchFlag::Includefiles}));
  if (!search->WaitForState(TSearchState::ssFinished, 120000))
    std::abort();
  TItems items = search->GetMainResultList()->ToArray();
  search->Discard();
  search->WaitUntilSettled(60000);
  if (static_cast<int64_t>(items.size()) != kRows)
    std::abort();
  return items;
}

/// Keeps the CSV at pTarget where NORVANE_EXPORT_BENCH_KEEP says, else
/// removes it.
void KeepOrRemove(const std::string& pTarget) {
  if (const char* keep = std::getenv("NORVANE_EXPORT_BENCH_KEEP"); keep && *keep)
    std::filesystem::rename(pTarget, keep);
  else
    std::filesystem::remove(pTarget);
}

// The rows as the main window's source gives them: a snapshot of the
// list's references, each let go when its row is written.
class TItemSource : public IExportRowSource {
public:
  explicit TItemSource(TItems pItems) : fItems(std::move(pItems)) {
    for (auto [type, caption] : {std::pair{TViewType::vt_Title, "Name"},
                                 std::pair{TViewType::vt_DisplayPathWithoutName, "Folder Path"},
                                 std::pair{TViewType::vt_Size, "Size"},
                                 std::pair{TViewType::vt_LastChange, "Last Modified"}})
      fColumns.push_back(
          TExportColumn{MetaDataColumn(type), caption, TExportAlignment::taLeftJustify, 20});
  }
  const std::vector<TExportColumn>& Columns() const override { return fColumns; }
  std::string Caption() const override { return {}; }
  int64_t RowCount() const override { return static_cast<int64_t>(fItems.size()); }
  bool Next(TExportRow& pRow) override {
    if (fNext >= fItems.size())
      return false;
    const std::shared_ptr<IHierarchicalObject> item = std::move(fItems[fNext++]);
    pRow.Cells.resize(fColumns.size());
    pRow.Values.resize(pRow.WantsValues ? fColumns.size() : 0);
    for (size_t i = 0; i < fColumns.size(); ++i) {
      pRow.Cells[i] = item->GetFormattedString(fColumns[i].Id);
      if (pRow.WantsValues)
        pRow.Values[i] = item->GetPlainValue(fColumns[i].Id);
    }
    if (pRow.WantsPath)
      pRow.Path = item->GetFullPath();
    else
      pRow.Path.clear();
    return true;
  }

private:
  TItems fItems;
  std::vector<TExportColumn> fColumns;
  size_t fNext = 0;
};

// One timed CSV export of the source pMakeSource makes (made inside the
// timing); pPeak takes the run's peak growth. Returns the resident bytes
// before the run, timing paused, or -1 when the export failed.
template <typename TMakeSource>
double TimedCsvExport(benchmark::State& pState, const std::string& pTarget,
                      const TMakeSource& pMakeSource, double& pPeak,
                      TMediaType pMedium = TMediaType::cmCSV) {
  pState.PauseTiming();
  const double residentBefore = StatusBytes("VmRSS");
  ResetPeak();
  pState.ResumeTiming();
  TListExportSettings settings;
  settings.Media.ListSeparator = ",";
  settings.Lists = {pMakeSource()};
  const TExportOutcome outcome = RunExport(pMedium, pTarget, settings, false, true);
  pState.PauseTiming();
  if (outcome.Kind != TExportOutcome::TKind::Succeeded) {
    pState.SkipWithError(outcome.Message.c_str());
    return -1;
  }
  pPeak = std::max(pPeak, StatusBytes("VmHWM") - residentBefore);
  return residentBefore;
}

void BM_CsvExportOfAMillionResults(benchmark::State& pState) {
  Index(); // made before: the index is not the list's memory
  const double heapBefore = HeapBytesInUse();
  const TItems list = MakeList();
  const double listBytes = HeapBytesInUse() - heapBefore;
  const std::string target =
      (std::filesystem::temp_directory_path() / "norvane-export-bench.csv").string();
  double peak = 0;
  double retained = 0;
  int64_t fileBytes = 0;
  // The first export asks every item for its folder path, which the item
  // model computes once and keeps in its metadata cache: that growth stays
  // with the list (it is the list's memory, not the export's) and is
  // counted on its own.
  {
    const double residentBefore = StatusBytes("VmRSS");
    TListExportSettings settings;
    settings.Lists = {std::make_shared<TItemSource>(list)};
    RunExport(TMediaType::cmCSV, target, settings, false, true);
    pState.counters["list_cache_bytes_per_row"] =
        (StatusBytes("VmRSS") - residentBefore) / static_cast<double>(kRows);
  }
  for (auto _ : pState) {
    // The snapshot is part of the run, as in the export command.
    const double residentBefore = TimedCsvExport(
        pState, target, [&] { return std::make_shared<TItemSource>(list); }, peak);
    if (residentBefore < 0)
      return;
    retained = StatusBytes("VmRSS") - residentBefore;
    fileBytes = static_cast<int64_t>(std::filesystem::file_size(target));
    pState.ResumeTiming();
  }
  KeepOrRemove(target);
  pState.SetItemsProcessed(pState.iterations() * kRows);
  pState.counters["rows"] = static_cast<double>(kRows);
  pState.counters["list_bytes_per_row"] = listBytes / static_cast<double>(kRows);
  pState.counters["export_peak_bytes"] = peak;
  pState.counters["export_peak_bytes_per_row"] = peak / static_cast<double>(kRows);
  pState.counters["file_bytes"] = static_cast<double>(fileBytes);
  pState.counters["resident_growth_after"] = retained;
}
BENCHMARK(BM_CsvExportOfAMillionResults)->Unit(benchmark::kMillisecond)->Iterations(3);

// The writer alone: rows made up on the spot, no list behind them.
class TMadeUpSource : public IExportRowSource {
public:
  TMadeUpSource() {
    for (const char* caption : {"Name", "Folder Path", "Size", "Last Modified"})
      fColumns.push_back(TExportColumn{MetaDataColumn(TViewType::vt_Name), caption,
                                       TExportAlignment::taLeftJustify, 20});
  }
  const std::vector<TExportColumn>& Columns() const override { return fColumns; }
  std::string Caption() const override { return {}; }
  int64_t RowCount() const override { return kRows; }
  bool Next(TExportRow& pRow) override {
    if (fNext >= kRows)
      return false;
    pRow.Cells.resize(4);
    pRow.Cells[0] = "file, \"" + std::to_string(fNext) + "\".txt";
    pRow.Cells[1] = "/data/folder" + std::to_string(fNext % 1000);
    pRow.Cells[2] = std::to_string(fNext * 37 / 1024) + " KB";
    pRow.Cells[3] = "12/18/2026 04:05";
    ++fNext;
    return true;
  }

private:
  std::vector<TExportColumn> fColumns;
  int64_t fNext = 0;
};

void BM_CsvWriterAlone(benchmark::State& pState) {
  const std::string target =
      (std::filesystem::temp_directory_path() / "norvane-export-bench-alone.csv").string();
  double peak = 0;
  for (auto _ : pState) {
    if (TimedCsvExport(pState, target, [] { return std::make_shared<TMadeUpSource>(); }, peak) <
        0)
      return;
    pState.ResumeTiming();
  }
  std::filesystem::remove(target);
  pState.SetItemsProcessed(pState.iterations() * kRows);
  pState.counters["export_peak_bytes"] = peak;
}
BENCHMARK(BM_CsvWriterAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same million results as an XLSX workbook: typed cells (the folder
// path a link, then HYPERLINK formulas past the sheet's 65,530 links), the
// rows streamed to the library's temporary file, then packed. The list is
// asked once before, so that its metadata cache is not counted.
void BM_XlsxExportOfAMillionResults(benchmark::State& pState) {
  const TItems list = MakeList();
  const std::string target =
      (std::filesystem::temp_directory_path() / "norvane-export-bench.xlsx").string();
  {
    // A workbook asks the items for more than a CSV file does (the cells'
    // values): the first export is one.
    TListExportSettings settings;
    settings.Lists = {std::make_shared<TItemSource>(list)};
    RunExport(TMediaType::cmExcel, target + ".first.xlsx", settings, false, true);
    std::filesystem::remove(target + ".first.xlsx");
  }
  double peak = 0;
  int64_t fileBytes = 0;
  for (auto _ : pState) {
    if (TimedCsvExport(
            pState, target, [&] { return std::make_shared<TItemSource>(list); }, peak,
            TMediaType::cmExcel) < 0)
      return;
    fileBytes = static_cast<int64_t>(std::filesystem::file_size(target));
    pState.ResumeTiming();
  }
  std::filesystem::remove(target);
  pState.SetItemsProcessed(pState.iterations() * kRows);
  pState.counters["rows"] = static_cast<double>(kRows);
  pState.counters["export_peak_bytes"] = peak;
  pState.counters["export_peak_bytes_per_row"] = peak / static_cast<double>(kRows);
  pState.counters["file_bytes"] = static_cast<double>(fileBytes);
}
BENCHMARK(BM_XlsxExportOfAMillionResults)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
} // namespace norvane

BENCHMARK_MAIN();
