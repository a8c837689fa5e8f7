// `norvane FOLDER` with a large "/" beside it: the stored locations are "/"
// (checked and pinned, the machine's whole tree) and the command line names
// a folder of 20,000 files (made once in a temporary folder). Measured: the
// time from the start of the window's creation to its first paint, and to
// the end of the folder's search for "*" (its count shown in the status
// bar). Counters: FoundExact (1 when the shown count is the folder's file
// count by std::filesystem), SlashRootMade (1 when "/" got an index root: it
// must stay untouched), SlowestPaintMs.
//
// Goal: painted within 1 s, the folder's count exact, "/" not walked. Runs
// offscreen, or on a display with QT_QPA_PLATFORM=xcb (under Xvfb).
#include "app/MainForm.h"
#include "app/StatusBar.h"
#include "bench/MainWindowBench.h"
#include "bench/ui/QtBenchMain.h"
#include "ntfs/Roots.h"
#include "searchui/CustomStyleDropdown.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using bench::TPaintCounter;

/// The folder of the command line: 20,000 files in 200 folders, made once.
std::string BenchFolder(size_t& pFiles) {
  static const std::string folder = [] {
    const fs::path root = fs::temp_directory_path() / "norvane-bench-folder-20k";
    if (!fs::exists(root / "done")) {
      fs::remove_all(root);
      for (int d = 0; d < 200; ++d) {
        const fs::path sub = root / ("folder " + std::to_string(d));
        fs::create_directories(sub);
        for (int f = 0; f < 100; ++f)
          std::ofstream(sub / ("file " + std::to_string(f) + ".txt")) << f;
      }
      std::ofstream(root / "done") << "";
    }
    return root.string();
  }();
  pFiles = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
    pFiles += entry.is_regular_file() ? 1 : 0;
  return folder;
}

void BM_MainWindowFolderArgumentBesideALargeSlash(benchmark::State& pState) {
  bench::TMainWindowBenchEnvironment environment;
  if (!environment.Error().empty()) {
    pState.SkipWithError(environment.Error().c_str());
    return;
  }
  size_t files = 0;
  const std::string folder = BenchFolder(files);
  int exact = 0;
  int slashRoots = 0;
  double slowestPaint = 0;
  double searchSeconds = 0;
  for (auto _ : pState) {
    bench::TMainWindowBenchServices services(environment, "/");
    services.Options()->SetPinnedPaths({"/"});
    TPaintCounter paints;
    QElapsedTimer timer;
    timer.start();
    {
      TMainForm window(services.Services());
      window.installEventFilter(&paints);
      window.SearchComboBox()->SetText("*");
      window.HandleCommandLine("\"" + folder + "\"");
      while (paints.Paints == 0 || !window.windowHandle() || !window.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      const double painted = static_cast<double>(timer.nsecsElapsed()) / 1e9;
      pState.SetIterationTime(painted);
      slowestPaint = std::max(slowestPaint, painted);
      const std::string shown = std::to_string(files) + " files found";
      // Bounded: a search that never ends shows in the counters, not as a hang.
      while (timer.elapsed() < 120000 &&
             !(services.Search()->GetStartCount() > 0 && services.Search()->IsSettled() &&
               window.StatusBar()->PanelText(0).find(shown) != std::string::npos))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      searchSeconds = std::max(searchSeconds, static_cast<double>(timer.nsecsElapsed()) / 1e9);
      exact += window.StatusBar()->PanelText(0).find(shown) != std::string::npos ? 1 : 0;
      const std::shared_ptr<IHierarchicalRoot> slash = TMftRoots::Instance()->FindRoot("/");
      slashRoots += slash && slash->GetPath() == "/" ? 1 : 0;
      window.Dispose();
    }
  }
  const double runs = static_cast<double>(pState.iterations());
  pState.counters["FoundExact"] = exact / runs;
  pState.counters["SlashRootMade"] = slashRoots / runs;
  pState.counters["SlowestPaintMs"] = slowestPaint * 1000;
  pState.counters["SlowestSearchEndMs"] = searchSeconds * 1000;
  pState.counters["Files"] = static_cast<double>(files);
}
BENCHMARK(BM_MainWindowFolderArgumentBesideALargeSlash)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace
} // namespace norvane

int main(int argc, char** argv) {
  return norvane::bench::RunQtBenchmarks(argc, argv);
}
