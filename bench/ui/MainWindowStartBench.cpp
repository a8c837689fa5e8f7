// The start of the main window while its location fills: the window is made
// with an NTFS image of 200,000 files as its one search location (made once
// with tools/make-ntfs-image bulk, the image of bench_MftFill;
// NORVANE_BENCH_IMAGE names another), shown, and the time from the start of
// its creation to its first paint is measured. The index fill starts with
// the window and runs behind it; the counter FillRunning says whether it
// was still running when the window had painted (it should: the window
// must not wait for it).
//
// Goal: the window shown within 1 s of its start. Runs offscreen, or on a
// display with QT_QPA_PLATFORM=xcb (under Xvfb: tools/screenshot's
// display, or xvfb-run).
#include "app/MainForm.h"
#include "bench/BenchImage.h"
#include "bench/MainWindowBench.h"
#include "bench/ui/QtBenchMain.h"
#include "ntfs/NtfsInterfaces.h"
#include "ntfs/Roots.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <benchmark/benchmark.h>
#include <string>

namespace norvane {
namespace {

using bench::BenchImage;
using bench::TPaintCounter;

void BM_MainWindowFirstShowWhileTheImageFills(benchmark::State& pState) {
  std::string error;
  const std::string image = BenchImage(error);
  if (image.empty()) {
    pState.SkipWithError(error.c_str());
    return;
  }
  bench::TMainWindowBenchEnvironment environment;
  if (!environment.Error().empty()) {
    pState.SkipWithError(environment.Error().c_str());
    return;
  }
  int fillRunning = 0;
  double slowest = 0;
  for (auto _ : pState) {
    bench::TMainWindowBenchServices services(environment, "vdisk:" + image);
    TPaintCounter paints;
    QElapsedTimer timer;
    timer.start();
    {
      TMainForm window(services.Services());
      window.installEventFilter(&paints);
      window.HandleCommandLine("");
      while (paints.Paints == 0 || !window.windowHandle() || !window.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
      pState.SetIterationTime(seconds);
      slowest = std::max(slowest, seconds);
      auto root =
          std::dynamic_pointer_cast<IMftRoot>(TMftRoots::Instance()->FindRoot("vdisk:" + image));
      if (root && !root->WaitForScan(0))
        ++fillRunning;
      window.Dispose();
    }
  }
  pState.counters["FillRunning"] = fillRunning;
  pState.counters["SlowestMs"] = slowest * 1000;
}
BENCHMARK(BM_MainWindowFirstShowWhileTheImageFills)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
} // namespace norvane

int main(int argc, char** argv) {
  return norvane::bench::RunQtBenchmarks(argc, argv);
}
