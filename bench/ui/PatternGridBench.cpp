// The pattern grid with many patterns, as the exclude filter dialog shows
// them: Assign of a list until the grid has painted (only the rows in view
// build their controls), AssignTo of all rows back into a list (rows not
// built give their stored patterns), and the same Assign with every row
// built, the cost the lazy rows avoid. On the offscreen platform; range(0)
// is the number of patterns.
//
// Goal: a dialog of a few hundred patterns opens and closes without a
// noticeable wait (well under 100 ms).
#include "bench/ui/QtBenchMain.h"
#include "searchui/PatternManagerEx.h"
#include "settings/PatternLists.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <string>

namespace norvane {
namespace {

std::shared_ptr<TPatternList> Patterns(int64_t pCount) {
  auto list = std::make_shared<TPatternList>();
  list->BeginUpdate();
  for (int64_t i = 0; i < pCount; ++i)
    list->Add("*.e" + std::to_string(i), TPatternType::ptyInclude);
  list->EndUpdate();
  return list;
}

struct TGridWindow {
  QWidget Window;
  TPatternManagerEx* Grid;
  TGridWindow() : Grid(new TPatternManagerEx(&Window)) {
    Window.resize(700, 400);
    Grid->setGeometry(0, 0, 700, 400);
    Window.show();
    QApplication::processEvents();
  }
  void Paint() {
    // The paint, then the rows it found unbuilt build themselves.
    for (int i = 0; i < 3; ++i) {
      Window.repaint();
      QApplication::processEvents();
    }
  }
};

void BM_AssignAndPaint(benchmark::State& pState) {
  TGridWindow window;
  const auto list = Patterns(pState.range(0));
  for (auto _ : pState) {
    window.Grid->Assign(list);
    window.Paint();
  }
  int built = 0;
  for (int i = 0; i < window.Grid->Count(); ++i)
    built += window.Grid->GetPatternGridPanel(i)->IsInitialized() ? 1 : 0;
  pState.counters["builtRows"] = built;
}

void BM_AssignBuildingEveryRow(benchmark::State& pState) {
  TGridWindow window;
  const auto list = Patterns(pState.range(0));
  for (auto _ : pState) {
    window.Grid->Assign(list);
    for (int i = 0; i < window.Grid->Count(); ++i)
      window.Grid->GetPatternGridPanel(i)->Initialize();
    window.Paint();
  }
}

void BM_AssignTo(benchmark::State& pState) {
  TGridWindow window;
  window.Grid->Assign(Patterns(pState.range(0)));
  window.Paint();
  auto back = std::make_shared<TPatternList>();
  for (auto _ : pState) {
    window.Grid->AssignTo(back, TIncludeType::itAll);
    benchmark::DoNotOptimize(back->Count());
  }
}

BENCHMARK(BM_AssignAndPaint)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssignBuildingEveryRow)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssignTo)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvane

int main(int argc, char** argv) {
  return norvane::bench::RunQtBenchmarks(argc, argv);
}
