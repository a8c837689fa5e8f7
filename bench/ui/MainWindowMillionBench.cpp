// The main window over a million entries, as its user meets it: an NTFS
// image of 1,000,000 files in 20,000 folders (NORVANE_BENCH_MILLION_IMAGE,
// else made once under the temporary folder; see bench/BenchImage.h) is the
// one location. Once it is indexed, "*" is searched in the window, and from
// the search's start (its typing delay is the forced 1 ms one) the time
// until the list has painted a full page of results, and until it holds
// every file; then the keyboard scrolls the list a page down (Page Down on
// the focused list, 20 times) and to the end and back (Ctrl+End,
// Ctrl+Home), the wheel scrolls it three lines (20 times), and clicks on
// the column headers sort it by name (both directions) and by size, each
// until the list has painted again, and Page Down (20 times) once more in
// the sorted list; then, with the option that keeps the sort across
// searches on, "*" once more with the list sorted by name, until it holds
// every file sorted and has painted (SortedSearch). The re-sort delay (2 s
// at this size, which folds several header clicks into one sort) is turned
// off for the header clicks and for the search's end: the figures are the
// work's; ResortDelayMs is the wait the delay adds for a user.
//
// Every figure is in milliseconds of wall time (…Ms) and of the process's
// CPU time (…CpuMs); for the repeated ones the slowest, and their median
// (…MedianMs), which a busy machine's stray waits do not decide;
// FirstRowsMs is when the list first held a page of rows (before it
// painted them). Bytes per row:
// TreeBytesPerRow is the node store with its node data and the item-to-node
// index, ItemRefBytesPerRow the presenter's dense item store (one item
// reference per row); RssBytesPerRow the growth of the resident memory from
// before the search to the full list, the items and the search's result
// list included; KeptBytesPerRow, of that, large memory given back and kept
// for reuse (platform/LargeMemory.h), which the system may take back.
//
// Goals: the first page painted within 16 ms of the search's start, every
// row listed within 100 ms, a page scrolled in under 8 ms, a sort by name
// in under 250 ms (all under a real X server), at most 64 bytes per row
// beyond the items. RankSorts counts the sorts by name that ordered the
// rows by the index's name ranks (search/NameRank.h), NameRankBytesPerEntry
// what those ranks hold. Runs offscreen, or on a display with
// QT_QPA_PLATFORM=xcb; NORVANE_BENCH_HOLD_MS keeps the window open that long
// at the end, the sorted list a few pages down, for tools/screenshot.
#include "app/MainForm.h"
#include "app/ResultListPresenter.h"
#include "app/SearchBoxPresenter.h"
#include "bench/BenchImage.h"
#include "bench/MainWindowBench.h"
#include "bench/ui/QtBenchMain.h"
#include "ntfs/NtfsInterfaces.h"
#include "ntfs/Roots.h"
#include "platform/LargeMemory.h"
#include "search/NameRank.h"
#include "searchui/CustomStyleDropdown.h"
#include "ui/VirtualTree.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

constexpr uint32_t cFiles = 1'000'000;

double ProcessCpuMs() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

/// Resident bytes of the process.
double ResidentBytes() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
      resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

/// Wall and CPU milliseconds of one act.
struct TTimes {
  double Wall = 0;
  double Cpu = 0;
};

/// For profiling one phase: with NORVANE_BENCH_PERF_CTL naming the control
/// fifo of a `perf record --control=fifo:FIFO -D -1` and
/// NORVANE_BENCH_PERF_PHASE one figure's name (as "PageDownSorted"), perf
/// records only while that figure is timed.
class TPerfPhase {
public:
  explicit TPerfPhase(const std::string& pName) {
    const char* fifo = std::getenv("NORVANE_BENCH_PERF_CTL");
    const char* phase = std::getenv("NORVANE_BENCH_PERF_PHASE");
    if (fifo && phase && pName == phase && (fControl = std::fopen(fifo, "w")))
      Send("enable");
  }
  ~TPerfPhase() {
    if (fControl) {
      Send("disable");
      std::fclose(fControl);
    }
  }
  TPerfPhase(const TPerfPhase&) = delete;
  TPerfPhase& operator=(const TPerfPhase&) = delete;

private:
  void Send(const char* pCommand) {
    std::fprintf(fControl, "%s\n", pCommand);
    std::fflush(fControl);
  }
  std::FILE* fControl = nullptr;
};

/// Runs pAct, then the events it caused and a paint of the list.
TTimes Timed(TVirtualStringTreeEx& pList, const std::function<void()>& pAct,
             const std::string& pName = {}) {
  TPerfPhase perf(pName);
  QElapsedTimer timer;
  timer.start();
  const double cpu = ProcessCpuMs();
  pAct();
  QCoreApplication::processEvents();
  pList.viewport()->repaint();
  return {static_cast<double>(timer.nsecsElapsed()) / 1e6, ProcessCpuMs() - cpu};
}

void Key(QWidget& pWidget, int pKey, Qt::KeyboardModifiers pModifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, pKey, pModifiers);
  QCoreApplication::sendEvent(&pWidget, &press);
  QKeyEvent release(QEvent::KeyRelease, pKey, pModifiers);
  QCoreApplication::sendEvent(&pWidget, &release);
}

void ClickHeader(QHeaderView& pHeader, int pSection) {
  const QPoint at(pHeader.sectionViewportPosition(pSection) + pHeader.sectionSize(pSection) / 2,
                  pHeader.height() / 2);
  const QPointF global = pHeader.viewport()->mapToGlobal(QPointF(at));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(pHeader.viewport(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(pHeader.viewport(), &release);
}

int SectionOf(QHeaderView& pHeader, const QString& pCaption) {
  for (int i = 0; i < pHeader.count(); ++i)
    if (pHeader.model()->headerData(i, Qt::Horizontal).toString() == pCaption &&
        !pHeader.isSectionHidden(i))
      return i;
  return -1;
}

/// Notes the first paint of the list's viewport that showed at least a page
/// of rows, and when it ended on pClock (one pass of the event loop may run
/// more work after it).
class TPagePaints : public QObject {
public:
  TPagePaints(TVirtualStringTreeEx& pList, uint32_t pPageRows, const QElapsedTimer& pClock)
      : fList(pList), fPage(pPageRows), fClock(pClock) {}
  bool eventFilter(QObject* pObject, QEvent* pEvent) override {
    if (pEvent->type() != QEvent::Paint || FullPagePainted || fList.RootNodeCount() < fPage)
      return QObject::eventFilter(pObject, pEvent);
    // The paint is delivered here, inside the filter, so that its end is
    // timed; the original delivery is then stopped.
    fList.viewport()->removeEventFilter(this);
    QCoreApplication::sendEvent(pObject, pEvent);
    FullPagePainted = true;
    PaintedMs = static_cast<double>(fClock.nsecsElapsed()) / 1e6;
    PaintedCpuMs = ProcessCpuMs();
    return true;
  }
  bool FullPagePainted = false;
  double PaintedMs = 0;
  double PaintedCpuMs = 0;

private:
  TVirtualStringTreeEx& fList;
  const uint32_t fPage;
  const QElapsedTimer& fClock;
};

void Report(benchmark::State& pState, const std::string& pName, const TTimes& pTimes) {
  pState.counters[pName + "Ms"] = pTimes.Wall;
  pState.counters[pName + "CpuMs"] = pTimes.Cpu;
}

/// The slowest and the median of pCount runs of pAct.
struct TRepeated {
  TTimes Slowest;
  TTimes Median;
};
TRepeated Repeated(TVirtualStringTreeEx& pList, int pCount, const std::function<void()>& pAct,
                   const std::string& pName) {
  // One recording for all runs: perf stops reading its control fifo once
  // the first writer has closed it.
  TPerfPhase perf(pName);
  std::vector<double> walls;
  std::vector<double> cpus;
  for (int i = 0; i < pCount; ++i) {
    const TTimes times = Timed(pList, pAct);
    walls.push_back(times.Wall);
    cpus.push_back(times.Cpu);
  }
  std::sort(walls.begin(), walls.end());
  std::sort(cpus.begin(), cpus.end());
  return {{walls.back(), cpus.back()}, {walls[walls.size() / 2], cpus[cpus.size() / 2]}};
}

void BM_MainWindowOverAMillionEntries(benchmark::State& pState) {
  std::string error;
  const std::string image = bench::MillionImage(error);
  if (image.empty()) {
    pState.SkipWithError(error.c_str());
    return;
  }
  bench::TMainWindowBenchEnvironment environment;
  if (!environment.Error().empty()) {
    pState.SkipWithError(environment.Error().c_str());
    return;
  }
  const std::string root = "vdisk:" + image;
  for (auto _ : pState) {
    bench::TMainWindowBenchServices services(environment, root);
    TMainForm window(services.Services());
    window.resize(1280, 800);
    window.HandleCommandLine("");
    while (!window.windowHandle() || !window.windowHandle()->isExposed())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The index first: the figures are the window's, not the fill's.
    QElapsedTimer fill;
    fill.start();
    std::shared_ptr<IMftRoot> mftRoot;
    while (!(mftRoot = std::dynamic_pointer_cast<IMftRoot>(TMftRoots::Instance()->FindRoot(root))))
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    while (!mftRoot->WaitForScan(10))
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    pState.counters["FillMs"] = static_cast<double>(fill.nsecsElapsed()) / 1e6;
    // Whatever the fill's end queued for the window, before the clock runs.
    for (int i = 0; i < 50; ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    TVirtualStringTreeEx& list = *window.SearchResultList();
    const uint32_t pageRows = static_cast<uint32_t>(
        std::max(1, list.viewport()->height() / std::max(1, list.RowHeight())));
    QElapsedTimer clock;
    TPagePaints pagePaints(list, pageRows, clock);
    list.viewport()->installEventFilter(&pagePaints);
    const double residentBefore = ResidentBytes();
    const double cpuAtStart = ProcessCpuMs();
    window.SearchComboBox()->SetText("*");
    clock.start();
    window.SearchBoxPresenter()->StartSearchDelayed(-1);
    TTimes firstPage;
    TTimes allRows;
    double firstRows = 0;
    std::optional<TPerfPhase> perf(std::in_place, "Search");
    while (clock.elapsed() < 600000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (firstRows == 0 && list.RootNodeCount() >= pageRows)
        firstRows = static_cast<double>(clock.nsecsElapsed()) / 1e6;
      if (firstPage.Wall == 0 && pagePaints.FullPagePainted)
        firstPage = {pagePaints.PaintedMs, pagePaints.PaintedCpuMs - cpuAtStart};
      if (allRows.Wall == 0 && list.RootNodeCount() >= cFiles) {
        list.viewport()->repaint();
        allRows = {static_cast<double>(clock.nsecsElapsed()) / 1e6, ProcessCpuMs() - cpuAtStart};
      }
      if (firstPage.Wall != 0 && allRows.Wall != 0)
        break;
    }
    perf.reset();
    list.viewport()->removeEventFilter(&pagePaints);
    // The search's end and the presenter's last batch, untimed.
    QElapsedTimer settle;
    settle.start();
    uint32_t rows = list.RootNodeCount();
    while (settle.elapsed() < 1500 || rows != list.RootNodeCount()) {
      rows = list.RootNodeCount();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      if (settle.elapsed() > 120000)
        break;
    }
    Report(pState, "FirstPage", firstPage);
    pState.counters["FirstRowsMs"] = firstRows;
    Report(pState, "AllRows", allRows);
    pState.counters["PageRows"] = pageRows;
    pState.counters["Rows"] = list.RootNodeCount();
    const double rowCount = std::max<double>(1, list.RootNodeCount());
    std::shared_ptr<TResultListPresenter> presenter = window.ResultListPresenter();
    pState.counters["TreeBytesPerRow"] =
        static_cast<double>(list.NodeStoreBytes() + presenter->Mapper().BytesHeld()) / rowCount;
    pState.counters["ItemRefBytesPerRow"] =
        static_cast<double>(presenter->Mapper().ItemStoreBytes()) / rowCount;
    pState.counters["RssBytesPerRow"] = (ResidentBytes() - residentBefore) / rowCount;
    pState.counters["KeptBytesPerRow"] = static_cast<double>(LargeMemoryKeptBytes()) / rowCount;

    const auto Once = [&](const char* pName, const std::function<void()>& pAct) {
      Report(pState, pName, Timed(list, pAct, pName));
    };
    const auto Twenty = [&](const char* pName, const std::function<void()>& pAct) {
      const TRepeated times = Repeated(list, 20, pAct, pName);
      Report(pState, pName, times.Slowest);
      Report(pState, std::string(pName) + "Median", times.Median);
    };
    list.setFocus();
    if (TVirtualNode* first = list.GetFirstVisible())
      list.SetFocusedNode(first);
    Twenty("PageDown", [&] { Key(list, Qt::Key_PageDown); });
    Once("CtrlEnd", [&] { Key(list, Qt::Key_End, Qt::ControlModifier); });
    Once("CtrlHome", [&] { Key(list, Qt::Key_Home, Qt::ControlModifier); });
    Twenty("Wheel", [&] {
      const QPointF at(list.viewport()->width() / 2.0, list.viewport()->height() / 2.0);
      QWheelEvent event(at, list.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(list.viewport(), &event);
    });
    presenter->SetNoSortDelay(true);
    QHeaderView& header = list.Header();
    const int name = SectionOf(header, "Name");
    const int size = SectionOf(header, "Size");
    const int sortsBefore = presenter->SortCount();
    const int rankSortsBefore = presenter->RankSortCount();
    if (name >= 0) {
      Once("SortName", [&] { ClickHeader(header, name); });
      Once("SortNameAgain", [&] { ClickHeader(header, name); });
    }
    if (size >= 0)
      Once("SortSize", [&] { ClickHeader(header, size); });
    // A click that reached no sort would time nothing.
    pState.counters["Sorts"] = presenter->SortCount() - sortsBefore;
    // The sorts by name that used the index's name ranks, and what the
    // ranks hold beside the index.
    pState.counters["RankSorts"] = presenter->RankSortCount() - rankSortsBefore;
    pState.counters["NameRankBytesPerEntry"] =
        static_cast<double>(TNameRanks::Instance().BytesHeld()) / rowCount;
    Twenty("PageDownSorted", [&] { Key(list, Qt::Key_PageDown); });

    // The same search again with the list sorted by name: from its start
    // until the list holds every file, sorted (the search's end re-sorts),
    // and has painted. An empty search first, so that "*" starts anew.
    if (name >= 0) {
      services.Options()->SetAutoSort(true);
      ClickHeader(header, name);
      QCoreApplication::processEvents();
      const auto search = [&](const char* pText) {
        window.SearchComboBox()->SetText(pText);
        window.SearchBoxPresenter()->StartSearchDelayed(-1);
      };
      search("zzzzqq");
      QElapsedTimer empty;
      empty.start();
      while (list.RootNodeCount() != 0 && empty.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      const int sorts = presenter->SortCount();
      TPerfPhase sortedPerf("SortedSearch");
      QElapsedTimer sorted;
      const double cpu = ProcessCpuMs();
      sorted.start();
      search("*");
      while (!(list.RootNodeCount() >= cFiles && presenter->SortCount() > sorts) &&
             sorted.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      list.viewport()->repaint();
      Report(pState, "SortedSearch",
             {static_cast<double>(sorted.nsecsElapsed()) / 1e6, ProcessCpuMs() - cpu});
      pState.counters["ResortDelayMs"] = presenter->ResortDelay();
    }
    // For a look at the window (tools/screenshot): the sorted list a few
    // pages down, held on screen for NORVANE_BENCH_HOLD_MS.
    if (const char* hold = std::getenv("NORVANE_BENCH_HOLD_MS")) {
      for (int i = 0; i < 3; ++i)
        Key(list, Qt::Key_PageDown);
      QElapsedTimer held;
      held.start();
      while (held.elapsed() < std::atol(hold))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    window.Dispose();
  }
}
BENCHMARK(BM_MainWindowOverAMillionEntries)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace norvane

int main(int argc, char** argv) {
  return norvane::bench::RunQtBenchmarks(argc, argv);
}
