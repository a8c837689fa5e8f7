// The GUI thread while the preview pane loads files that are slow or hostile
// to read: a 2 GB sparse file and a damaged PDF, focused in turn, on the
// offscreen platform with the program's own dispatcher. A 1 ms timer ticks
// on the GUI thread throughout; the longest gap between two ticks is the
// longest the window would have stood still.
//
// Goal: the longest stall stays under 50 ms.
#include "app/PreviewPresenter.h"
#include "bench/ui/QtBenchMain.h"
#include "tests/app/PreviewFixtures.h"
#include "tests/presenters/PresenterTestSupport.h"
#include "ui/QtDispatcher.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace norvane {
namespace {

namespace fs = std::filesystem;

/// range(0) 0: the 2 GB sparse file; 1: the damaged PDF; 2: both in turn.
void BM_LongestGuiStallWhilePreviewLoads(benchmark::State& pState) {
  std::string folder = (fs::temp_directory_path() / "norvane-bench-preview-XXXXXX").string();
  if (!::mkdtemp(folder.data())) {
    pState.SkipWithError("no temporary folder");
    return;
  }
  {
    // Sparse: 2 GB of holes, read as zeros (NUL bytes pass the text test, so
    // only the size keeps it from being read as text).
    std::ofstream big(folder + "/big.bin", std::ios::binary);
  }
  fs::resize_file(folder + "/big.bin", 2'000'000'000);
  test::WriteCorruptPdf(folder + "/broken.pdf");
  // A damaged PDF that is large too: its object table is searched for.
  {
    std::ofstream large(folder + "/large-broken.pdf", std::ios::binary);
    large << "%PDF-1.7\n";
    std::string junk(1 << 20, 'x');
    for (int i = 0; i < 64; ++i)
      large << junk << "\n1 0 obj << /Type /Page /Parent 2 0 R >>\n";
  }

  auto dispatcher = TQtDispatcher::InstallForApplication();
  auto root = std::make_shared<test::TCountingRoot>(folder);
  std::vector<std::shared_ptr<IHierarchicalObject>> items;
  const int which = static_cast<int>(pState.range(0));
  if (which == 0 || which == 2)
    items.push_back(test::ItemOf(root, folder + "/big.bin"));
  if (which == 1 || which == 2) {
    items.push_back(test::ItemOf(root, folder + "/broken.pdf"));
    items.push_back(test::ItemOf(root, folder + "/large-broken.pdf"));
  }
  {
    TPreviewPane pane;
    pane.resize(400, 700);
    pane.show();
    auto presenter = std::make_shared<TPreviewPresenter>(pane, nullptr);
    int64_t longest = 0;
    for (auto _ : pState) {
      for (const auto& item : items) {
        QElapsedTimer clock;
        clock.start();
        int64_t last = 0;
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
          const int64_t now = clock.nsecsElapsed();
          longest = std::max(longest, now - last);
          last = now;
        });
        tick.start();
        // The focus moves to the item: the GUI thread's share of the load.
        presenter->Update(item, TUpdateLevel::ualFull);
        last = clock.nsecsElapsed();
        longest = std::max(longest, last);
        QEventLoop loop;
        QTimer done;
        QObject::connect(&done, &QTimer::timeout, [&] {
          if (!pane.IsLoading() && !pane.Properties().empty())
            loop.quit();
        });
        done.start(1);
        loop.exec();
        tick.stop();
        presenter->Update(nullptr, TUpdateLevel::ualFull);
      }
    }
    pState.counters["longest_stall_ms"] = static_cast<double>(longest) / 1e6;
    presenter->Dispose();
  }
  TDispatcher::Install(nullptr);
  dispatcher.reset();
  std::error_code error;
  fs::remove_all(folder, error);
}
BENCHMARK(BM_LongestGuiStallWhilePreviewLoads)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
} // namespace norvane

int main(int argc, char** argv) {
  return norvane::bench::RunQtBenchmarks(argc, argv);
}
