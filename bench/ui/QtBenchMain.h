// The main of the benchmarks of the desktop folders: an offscreen Qt
// application in the program's light style, then Google Benchmark.
#pragma once

#include "ui/Style.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>

namespace norvane::bench {

inline int RunQtBenchmarks(int argc, char** argv) {
  // Before the QApplication: the platform plugin is chosen when it is made.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  ApplyProgramStyle(application, TProgramStyle::psLight);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

} // namespace norvane::bench
