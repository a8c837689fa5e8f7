// The shell folder list over one folder of 100,000 files, on the offscreen
// platform: showing the folder (reading every entry with its lstat, sorting,
// filling the rows and painting the first page), and scrolling one page and
// painting it (the type, size and date texts and the theme's type icons are
// found for the painted rows only). Run: build/release/bin/bench_ShellListBench (it makes its files in
// a temporary folder and removes them).
//
// Goals: the folder shows within 1 s; a page scrolls and paints in under
// 16 ms.
//
// Measured (Release, 8 cores under a load average of 10 to 28, ext4, with
// the theme's type icons): 405 to 573 ms to show the folder of 100,000
// files; 1.75 to 2.07 ms to scroll and paint a page. The icon views
// (Release, two runs under load averages of 8 to 21): 493 to 854 ms wall
// (488 to 545 ms CPU) to show the folder in the large icons, small icons
// and list views; 4.1 to 6.1 ms to scroll and paint a page of each (the
// details' 1.70 to 1.87 ms in the same runs).
//
// A further column first sorted by (Release, 15 cores under a load average
// of 12 to 14): the click held the window 2233 ms (Owner) and 2304 ms (Date
// created) while every row's value was read on the GUI thread; now 57 to
// 71 ms, the values in and the rows sorted by them 529 to 780 ms later.
// Sorting again by it, the values in: 57 to 94 ms.
#include "bench/ui/QtBenchMain.h"
#include "shellui/ShellList.h"
#include "shell/ColumnCatalogue.h"
#include "shellui/ShellPixels.h"

#include <QCoreApplication>
#include <QImage>
#include <QScrollBar>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 100000;

/// 100,000 empty files of mixed types in a temporary folder, made once.
struct TBenchFolder {
  std::string Base;
  TBenchFolder() {
    std::string pattern = (fs::temp_directory_path() / "shell-list-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      std::abort();
    Base = pattern;
    static const char* const extensions[] = {".txt", ".jpg", ".pdf", ".cpp", ".mp3"};
    for (int i = 0; i < kEntries; ++i) {
      const std::string path =
          Base + "/document " + std::to_string(i) + extensions[i % 5];
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0)
        std::abort();
      ::close(fd);
    }
  }
  ~TBenchFolder() { fs::remove_all(Base); }
};

TBenchFolder& Folder() {
  static TBenchFolder folder;
  return folder;
}

class TBenchList {
public:
  TBenchList() {
    // The theme's type icons, as the program finds them.
    RegisterShellUiPixels();
    fList.resize(1000, 700);
    fList.show();
  }
  TVellShellList& operator*() { return fList; }
  TVellShellList* operator->() { return &fList; }
  void Paint() {
    if (fImage.size() != fList.viewport()->size())
      fImage = QImage(fList.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    fList.viewport()->render(&fImage);
  }

private:
  TVellShellList fList;
  QImage fImage;
};

void BM_ShowFolderOf100000(benchmark::State& pState) {
  const TBenchFolder& folder = Folder();
  TBenchList list;
  for (auto _ : pState) {
    if (!list->SetPath(folder.Base) || list->ItemCount() != kEntries)
      pState.SkipWithError("the folder did not show");
    list.Paint();
  }
}

void BM_ScrollOnePage(benchmark::State& pState) {
  TBenchList list;
  list->SetPath(Folder().Base);
  list.Paint();
  QScrollBar* bar = list->verticalScrollBar();
  for (auto _ : pState) {
    const int next = bar->value() + bar->pageStep();
    bar->setValue(next > bar->maximum() ? 0 : next);
    list.Paint();
  }
}

// The icon views over the same folder: argument 0 large icons (a grid
// scrolled down), 1 small icons, 2 the list (scrolled sideways).
TViewStyle IconViewOf(int64_t pArgument) {
  return pArgument == 0 ? TViewStyle::vsIcon
         : pArgument == 1 ? TViewStyle::vsSmallIcon
                          : TViewStyle::vsList;
}

void BM_ShowFolderOf100000InIconView(benchmark::State& pState) {
  const TBenchFolder& folder = Folder();
  TBenchList list;
  list->SetViewStyle(IconViewOf(pState.range(0)));
  for (auto _ : pState) {
    if (!list->SetPath(folder.Base) || list->ItemCount() != kEntries)
      pState.SkipWithError("the folder did not show");
    list.Paint();
  }
}

void BM_ScrollOnePageInIconView(benchmark::State& pState) {
  TBenchList list;
  list->SetViewStyle(IconViewOf(pState.range(0)));
  list->SetPath(Folder().Base);
  list.Paint();
  QScrollBar* bar = list->ViewStyle() == TViewStyle::vsList ? list->horizontalScrollBar()
                                                             : list->verticalScrollBar();
  for (auto _ : pState) {
    const int next = bar->value() + bar->pageStep();
    bar->setValue(next > bar->maximum() ? 0 : next);
    list.Paint();
  }
}

// A further column shown and sorted by for the first time: every row's
// value is read for the sort (first argument 0: Owner; 1: Date created).
// With the second argument 0 the time the window is held (the click's
// handling and a paint); with 1 until the values are in and the rows are
// sorted by them.
void BM_FirstSortByAFurtherColumn(benchmark::State& pState) {
  const TShellColumnId id =
      pState.range(0) == 0 ? TShellColumns::Owner() : TShellColumns::CreateTime();
  TBenchList list;
  for (auto _ : pState) {
    pState.PauseTiming();
    list->Header().SetSortColumn(TVellShellList::cColumnName);
    if (!list->SetPath(Folder().Base) || list->ItemCount() != kEntries)
      pState.SkipWithError("the folder did not show");
    list->SetColumnVisibility(id, true);
    list.Paint();
    pState.ResumeTiming();
    list->Header().SetSortColumn(list->ColumnOfId(id));
    list.Paint();
    if (pState.range(1) == 1) {
      // Until the values are in and the list sorted by them.
      while (list->ReadingColumnValues())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
      list.Paint();
    }
  }
}

// Sorting again by a further column whose values are all in.
void BM_SortAgainByAFurtherColumn(benchmark::State& pState) {
  const TShellColumnId id =
      pState.range(0) == 0 ? TShellColumns::Owner() : TShellColumns::CreateTime();
  TBenchList list;
  list->Header().SetSortColumn(TVellShellList::cColumnName);
  list->SetPath(Folder().Base);
  list->SetColumnVisibility(id, true);
  list->Header().SetSortColumn(list->ColumnOfId(id));
  while (list->ReadingColumnValues())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  for (auto _ : pState) {
    pState.PauseTiming();
    list->Header().SetSortColumn(TVellShellList::cColumnName);
    list.Paint();
    pState.ResumeTiming();
    list->Header().SetSortColumn(list->ColumnOfId(id));
    list.Paint();
  }
}

BENCHMARK(BM_ShowFolderOf100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSortByAFurtherColumn)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortAgainByAFurtherColumn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollOnePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowFolderOf100000InIconView)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollOnePageInIconView)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvane

int main(int argc, char** argv) {
  return norvane::bench::RunQtBenchmarks(argc, argv);
}
