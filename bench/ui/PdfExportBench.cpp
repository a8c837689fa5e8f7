// The PDF export of 10,000 and of 100,000 result rows (a name, a folder
// path, a size and a date per row, the columns of a result list) through the
// page layout and QPdfWriter, into a file in the working folder; the file's
// size and pages are reported beside the time.
// Run: build/release/bin/bench_PdfExportBench
//
// Measured (Release, 8 cores shared with other helpers' builds): 5.6 s for
// 100,000 rows on 1,316 A4 pages, a file of 5.1 MB; most of the time is Qt's
// PDF engine (text shaping, its page buffers, zlib). Working out ellipses
// only for cells that do not fit took it from 6.8 s.
#include "bench/ui/QtBenchMain.h"
#include "export/print/PdfExport.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace norvane {
namespace {

class TBenchRows : public IExportRowSource {
public:
  explicit TBenchRows(int64_t pCount) : fCount(pCount) {
    fColumns = {TExportColumn{MetaDataColumn(TViewType::vt_Name), "Name",
                              TExportAlignment::taLeftJustify, 30, 220},
                TExportColumn{MetaDataColumn(TViewType::vt_DisplayPathWithoutName), "Folder",
                              TExportAlignment::taLeftJustify, 40, 300},
                TExportColumn{MetaDataColumn(TViewType::vt_Size), "Size",
                              TExportAlignment::taRightJustify, 10, 80},
                TExportColumn{MetaDataColumn(TViewType::vt_CreationDate), "Created",
                              TExportAlignment::taLeftJustify, 16, 120}};
  }
  const std::vector<TExportColumn>& Columns() const override { return fColumns; }
  std::string Caption() const override { return "Search results"; }
  int64_t RowCount() const override { return fCount; }
  bool Next(TExportRow& pRow) override {
    if (fNext >= fCount)
      return false;
    pRow.Cells.resize(4);
    pRow.Cells[0] = "document-" + std::to_string(fNext) + ".txt";
    pRow.Cells[1] = "/home/user/projects/archive/" + std::to_string(fNext % 97);
    pRow.Cells[2] = std::to_string(fNext % 9973) + " KB";
    pRow.Cells[3] = "18.12.2026  07:00";
    pRow.Level = 0;
    pRow.IsLast = ++fNext == fCount;
    return true;
  }

private:
  int64_t fCount;
  int64_t fNext = 0;
  std::vector<TExportColumn> fColumns;
};

/// Rows: the argument (10,000: a large result list a user prints; 100,000).
void BM_PdfExport(benchmark::State& pState) {
  const auto rows = static_cast<int64_t>(pState.range(0));
  const std::string file =
      (std::filesystem::current_path() / ("pdf-bench-" + std::to_string(::getpid()) + ".pdf"))
          .string();
  for (auto _ : pState) {
    TPdfOptions options;
    options.Metric = true;
    options.Author = "Bench";
    options.Creator = "Norvane";
    TPDFExport exporter(file, TCanvasLayoutSettings{}, options);
    TListExportSettings settings;
    settings.Lists = {std::make_shared<TBenchRows>(rows)};
    settings.TitleLine = "Norvane Report";
    exporter.PerformExport(settings);
    exporter.Dispose();
    pState.counters["pages"] = exporter.PageCount();
  }
  pState.counters["rows"] = static_cast<double>(rows);
  pState.counters["MB"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
  std::filesystem::remove(file);
}
BENCHMARK(BM_PdfExport)->Arg(10000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfExport)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvane

int main(int argc, char** argv) {
  return norvane::bench::RunQtBenchmarks(argc, argv);
}
