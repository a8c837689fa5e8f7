// The main window over a million entries, as its user meets it: an NTFS
// image of 1,000,000 files (NORVANE_BENCH_MILLION_IMAGE; make one with
// tools/make-ntfs-image and "bulk Bulk files=1000000 dirs=20000
// names=long") is the one location; once it is indexed, "*" is searched in
// the window and the time until the result list holds every entry and has
// painted is taken; then the keyboard scrolls the list a page down (Page
// Down on the focused list) and to the end and back (Ctrl+End, Ctrl+Home),
// the wheel scrolls it three lines, and a click on the column headers sorts
// it by name and by size, each until the list has painted again.
//
// Goals: a page scrolled in under 16 ms, a sort by name in under 1 s.
// Runs offscreen, or on a display with QT_QPA_PLATFORM=xcb.
#include "app/MainForm.h"
#include "app/SearchBoxPresenter.h"
#include "app/StartParameters.h"
#include "bench/ui/QtBenchMain.h"
#include "foundation/LocalUNCPaths.h"
#include "model/ModelServices.h"
#include "ntfs/NtfsInterfaces.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "platform/Registry.h"
#include "search/MftSearch.h"
#include "search/SearchServices.h"
#include "searchui/CustomStyleDropdown.h"
#include "services/GlobalContainer.h"
#include "settings/Options.h"
#include "sources/SourcesServices.h"
#include "ui/QtDispatcher.h"
#include "ui/VirtualTree.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace norvane {
namespace {

constexpr uint32_t cEntries = 1'000'000;

/// Runs pAct, then the events it caused and a paint of the list; the time
/// in milliseconds.
double Timed(TVirtualStringTreeEx& pList, const std::function<void()>& pAct) {
  QElapsedTimer timer;
  timer.start();
  pAct();
  QCoreApplication::processEvents();
  pList.viewport()->repaint();
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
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

void BM_MainWindowOverAMillionEntries(benchmark::State& pState) {
  const char* image = std::getenv("NORVANE_BENCH_MILLION_IMAGE");
  if (!image || !*image || !std::filesystem::exists(image)) {
    pState.SkipWithError("NORVANE_BENCH_MILLION_IMAGE names no image");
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
  const std::string root = std::string("vdisk:") + image;
  for (auto _ : pState) {
    std::shared_ptr<TGlobalOptions> options = TGlobalOptions::GetInstance();
    options->SetSearchPaths({root});
    options->SetPinnedPaths({});
    options->SetDisableSplashScreen(true);
    std::shared_ptr<TMftSearch> search = TMftSearch::Create();
    auto searches = TMftSearchContainer::Create(search);
    {
      TMainFormServices services;
      services.Options = options;
      services.Search = search;
      services.Searches = searches;
      TMainForm window(std::move(services));
      window.resize(1280, 800);
      window.HandleCommandLine("");
      QCoreApplication::processEvents();
      // The index first: the figures are the window's, not the fill's.
      QElapsedTimer fill;
      fill.start();
      auto mftRoot = std::dynamic_pointer_cast<IMftRoot>(TMftRoots::Instance()->FindRoot(root));
      while (!mftRoot) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        mftRoot = std::dynamic_pointer_cast<IMftRoot>(TMftRoots::Instance()->FindRoot(root));
      }
      while (!mftRoot->WaitForScan(10))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      pState.counters["FillMs"] = static_cast<double>(fill.nsecsElapsed()) / 1e6;

      TVirtualStringTreeEx& list = *window.SearchResultList();
      QElapsedTimer all;
      all.start();
      window.SearchComboBox()->SetText("*");
      window.SearchBoxPresenter()->StartSearchDelayed(-1);
      // Every entry is there once the count reached the files and stood
      // still for a second (the folders come too).
      double firstRowsMs = 0;
      double lastChangeMs = 0;
      uint32_t count = 0;
      while (all.elapsed() < 600000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double now = static_cast<double>(all.nsecsElapsed()) / 1e6;
        if (list.RootNodeCount() != count) {
          count = list.RootNodeCount();
          list.viewport()->repaint();
          lastChangeMs = static_cast<double>(all.nsecsElapsed()) / 1e6;
          if (firstRowsMs == 0)
            firstRowsMs = lastChangeMs;
        } else if (count >= cEntries && now - lastChangeMs > 1000) {
          break;
        }
      }
      pState.counters["FirstRowsMs"] = firstRowsMs;
      pState.counters["AllRowsMs"] = lastChangeMs;
      pState.counters["Rows"] = list.RootNodeCount();

      list.setFocus();
      if (TVirtualNode* first = list.GetFirstVisible())
        list.SetFocusedNode(first);
      double pageDown = 0;
      for (int i = 0; i < 20; ++i)
        pageDown = std::max(pageDown, Timed(list, [&] { Key(list, Qt::Key_PageDown); }));
      pState.counters["PageDownMs"] = pageDown;
      pState.counters["CtrlEndMs"] =
          Timed(list, [&] { Key(list, Qt::Key_End, Qt::ControlModifier); });
      pState.counters["CtrlHomeMs"] =
          Timed(list, [&] { Key(list, Qt::Key_Home, Qt::ControlModifier); });
      double wheel = 0;
      for (int i = 0; i < 20; ++i)
        wheel = std::max(
            wheel, Timed(list, [&] {
              const QPointF at(list.viewport()->width() / 2.0, list.viewport()->height() / 2.0);
              QWheelEvent event(at, list.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                                Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
              QCoreApplication::sendEvent(list.viewport(), &event);
            }));
      pState.counters["WheelMs"] = wheel;
      QHeaderView& header = list.Header();
      const int name = SectionOf(header, "Name");
      const int size = SectionOf(header, "Size");
      if (name >= 0) {
        pState.counters["SortNameMs"] = Timed(list, [&] { ClickHeader(header, name); });
        pState.counters["SortNameAgainMs"] = Timed(list, [&] { ClickHeader(header, name); });
      }
      if (size >= 0)
        pState.counters["SortSizeMs"] = Timed(list, [&] { ClickHeader(header, size); });
      pState.counters["PageDownSortedMs"] = Timed(list, [&] { Key(list, Qt::Key_PageDown); });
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
  TDispatcher::Install(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_MainWindowOverAMillionEntries)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace norvane

int main(int argc, char** argv) {
  return norvane::bench::RunQtBenchmarks(argc, argv);
}
