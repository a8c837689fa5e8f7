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
#include "app/StartParameters.h"
#include "bench/BenchImage.h"
#include "bench/ui/QtBenchMain.h"
#include "foundation/LocalUNCPaths.h"
#include "model/ModelServices.h"
#include "ntfs/NtfsInterfaces.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "platform/Registry.h"
#include "search/MftSearch.h"
#include "search/SearchServices.h"
#include "services/GlobalContainer.h"
#include "settings/Options.h"
#include "sources/SourcesServices.h"
#include "ui/QtDispatcher.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace norvane {
namespace {

using bench::BenchImage;

/// Counts the paints of a window.
class TPaintCounter : public QObject {
public:
  int Paints = 0;
  bool eventFilter(QObject* pObject, QEvent* pEvent) override {
    if (pEvent->type() == QEvent::Paint || pEvent->type() == QEvent::UpdateRequest)
      ++Paints;
    return QObject::eventFilter(pObject, pEvent);
  }
};

void BM_MainWindowFirstShowWhileTheImageFills(benchmark::State& pState) {
  std::string error;
  const std::string image = BenchImage(error);
  if (image.empty()) {
    pState.SkipWithError(error.c_str());
    return;
  }
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  RegisterModelServices(container);
  RegisterSourcesServices(container);
  RegisterNtfsServices(container);
  RegisterSearchServices(container);
  container.Build();
  DeclareMainProgramSwitches();
  std::string folder = (std::filesystem::temp_directory_path() / "norvane-bench-XXXXXX").string();
  if (!::mkdtemp(folder.data())) {
    pState.SkipWithError("no temporary folder");
    return;
  }
  ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  TRegistry::SetStoreFolders(folder + "/config/Norvane", folder + "/machine");
  TLocalUNCPaths::InvalidateCommonAppDataPath();
  RegisterSettingsClasses();
  std::shared_ptr<TQtDispatcher> dispatcher = TQtDispatcher::InstallForApplication();
  int fillRunning = 0;
  double slowest = 0;
  for (auto _ : pState) {
    std::shared_ptr<TGlobalOptions> options = TGlobalOptions::GetInstance();
    options->SetSearchPaths({"vdisk:" + image});
    options->SetPinnedPaths({});
    options->SetDisableSplashScreen(true);
    std::shared_ptr<TMftSearch> search = TMftSearch::Create();
    auto searches = TMftSearchContainer::Create(search);
    TPaintCounter paints;
    QElapsedTimer timer;
    timer.start();
    {
      TMainFormServices services;
      services.Options = options;
      services.Search = search;
      services.Searches = searches;
      TMainForm window(std::move(services));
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
    search->Discard();
    search->WaitUntilSettled(60000);
    searches->Dispose();
    TMftRoots::FreeInstance();
    QCoreApplication::processEvents();
    options.reset();
    TGlobalOptions::FreeInstance();
  }
  pState.counters["FillRunning"] = fillRunning;
  pState.counters["SlowestMs"] = slowest * 1000;
  TDispatcher::Install(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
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
