// Speed and memory of the result list's tree with 1,000,000 rows of file
// names, on the offscreen platform: setting the count, painting a page after
// scrolling one page (and after jumping to the end), selecting all rows, and
// sorting by the name column (through the comparison event, and through sort
// keys asked once per node). Counters: the bytes each node costs in the node
// store (record, node data, child lists and row tables, with every node made),
// and the texts asked per painted page.
//
// Goals: a page scrolls and paints in under 16 ms, the sort takes under 1 s,
// at most 64 bytes per row.
#include "bench/BenchNames.h"
#include "bench/ui/QtBenchMain.h"
#include "ui/Style.h"
#include "ui/VirtualTree.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace norvane {
namespace {

constexpr uint32_t cRows = 1'000'000;

/// The items the rows show: names of the usual shapes, and sizes.
const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> result;
    result.reserve(cRows);
    std::mt19937_64 random(24);
    for (uint32_t i = 0; i < cRows; ++i)
      result.push_back(bench::MakeName(random, i));
    return result;
  }();
  return names;
}

/// A tree as the result list sets it up: three columns, multi-select, node
/// data the index of the row's item.
class TBenchTree {
public:
  TBenchTree() : fTree(std::make_unique<TVirtualStringTreeEx>(nullptr, "ResultList")) {
    TVirtualStringTreeEx& tree = *fTree;
    tree.SetNodeDataSize(sizeof(uint32_t));
    tree.OnInitNode = [](TVirtualStringTree& pSender, TVirtualNode*, TVirtualNode* pNode,
                         TVirtualNodeInitStates&) {
      *pSender.GetNodeData<uint32_t>(pNode) = pNode->Index;
    };
    tree.OnGetText = [this](TVirtualStringTree& pSender, TVirtualNode* pNode, TColumnIndex pColumn,
                            TVSTTextType, std::string& pText) {
      ++TextsAsked;
      const uint32_t item = *pSender.GetNodeData<uint32_t>(pNode);
      if (pColumn <= 0) {
        pText = Names()[item];
      } else {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, item * 37u % 100000u).ptr;
        pText.assign(digits, end);
        pText += pColumn == 1 ? " KB" : " files";
      }
    };
    tree.OnCompareNodes = [](TVirtualStringTree& pSender, TVirtualNode* pLeft, TVirtualNode* pRight,
                             TColumnIndex, int& pResult) {
      pResult = Names()[*pSender.GetNodeData<uint32_t>(pLeft)].compare(
          Names()[*pSender.GetNodeData<uint32_t>(pRight)]);
    };
    TVTHeaderOptions header = tree.Header().Options();
    header.Include(TVTHeaderOption::hoVisible);
    tree.Header().SetOptions(header);
    for (const char* caption : {"Name", "Size", "Folder"})
      tree.Header().Columns().Add().SetText(caption);
    tree.Header().Columns()[0].SetWidth(420);
    TVTSelectionOptions selection = tree.SelectionOptions();
    selection.Include(TVTSelectionOption::toMultiSelect);
    selection.Include(TVTSelectionOption::toFullRowSelect);
    tree.SetSelectionOptions(selection);
    tree.resize(1000, 700);
    tree.show();
  }

  TVirtualStringTreeEx& operator*() { return *fTree; }
  TVirtualStringTreeEx* operator->() { return fTree.get(); }

  /// Paints the viewport as the screen would.
  void Paint() {
    if (fImage.size() != fTree->viewport()->size())
      fImage = QImage(fTree->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    fTree->viewport()->render(&fImage);
  }

  int64_t TextsAsked = 0;

private:
  std::unique_ptr<TVirtualStringTreeEx> fTree;
  QImage fImage;
};

void BM_SetRootNodeCount(benchmark::State& pState) {
  Names();
  TBenchTree tree;
  for (auto _ : pState) {
    tree->SetRootNodeCount(cRows);
    tree.Paint();
    pState.PauseTiming();
    tree->Clear();
    pState.ResumeTiming();
  }
}

void BM_ScrollOnePage(benchmark::State& pState) {
  TBenchTree tree;
  tree->SetRootNodeCount(cRows);
  tree.Paint();
  QScrollBar* bar = tree->verticalScrollBar();
  tree.TextsAsked = 0;
  int64_t pages = 0;
  for (auto _ : pState) {
    const int next = bar->value() + bar->pageStep();
    bar->setValue(next > bar->maximum() ? 0 : next);
    tree.Paint();
    ++pages;
  }
  pState.counters["texts_per_page"] =
      static_cast<double>(tree.TextsAsked) / static_cast<double>(std::max<int64_t>(1, pages));
}

void BM_ScrollToTheEnd(benchmark::State& pState) {
  TBenchTree tree;
  tree->SetRootNodeCount(cRows);
  tree.Paint();
  QScrollBar* bar = tree->verticalScrollBar();
  bool atEnd = false;
  for (auto _ : pState) {
    bar->setValue(atEnd ? 0 : bar->maximum());
    atEnd = !atEnd;
    tree.Paint();
  }
}

void BM_SelectAll(benchmark::State& pState) {
  TBenchTree tree;
  tree->SetRootNodeCount(cRows);
  tree.Paint();
  for (auto _ : pState) {
    tree->SelectAll();
    tree.Paint();
    pState.PauseTiming();
    if (tree->SelectedCount() != cRows)
      pState.SkipWithError("not every row was selected");
    tree->ClearSelection();
    pState.ResumeTiming();
  }
  // Every node is made now: what the store holds per row.
  pState.counters["bytes_per_node"] =
      static_cast<double>(tree->NodeStoreBytes()) / static_cast<double>(cRows);
}

void BM_SortByName(benchmark::State& pState) {
  TBenchTree tree;
  for (auto _ : pState) {
    pState.PauseTiming();
    tree->Clear();
    tree->SetRootNodeCount(cRows);
    tree.Paint();
    pState.ResumeTiming();
    tree->Header().SetSortColumn(0); // sorts: the tree sorts automatically
    tree.Paint();
    pState.PauseTiming();
    if (Names()[*tree->GetNodeData<uint32_t>(tree->NodeAtRow(0))] >
        Names()[*tree->GetNodeData<uint32_t>(tree->NodeAtRow(1))])
      pState.SkipWithError("not sorted");
    tree->Header().SetSortColumn(NoColumn);
    pState.ResumeTiming();
  }
  pState.counters["bytes_per_node"] =
      static_cast<double>(tree->NodeStoreBytes()) / static_cast<double>(cRows);
}

/// The same sort with the names as sort keys, asked once per node.
void BM_SortByNameWithKeys(benchmark::State& pState) {
  TBenchTree tree;
  tree->OnGetSortKey = [](TVirtualStringTree& pSender, TVirtualNode* pNode, TColumnIndex,
                          std::string& pKey) {
    pKey = Names()[*pSender.GetNodeData<uint32_t>(pNode)];
  };
  for (auto _ : pState) {
    pState.PauseTiming();
    tree->Clear();
    tree->SetRootNodeCount(cRows);
    tree.Paint();
    pState.ResumeTiming();
    tree->Header().SetSortColumn(0);
    tree.Paint();
    pState.PauseTiming();
    for (uint32_t row = 1; row < cRows; row += 997)
      if (Names()[*tree->GetNodeData<uint32_t>(tree->NodeAtRow(row - 1))] >
          Names()[*tree->GetNodeData<uint32_t>(tree->NodeAtRow(row))]) {
        pState.SkipWithError("not sorted");
        break;
      }
    tree->Header().SetSortColumn(NoColumn);
    pState.ResumeTiming();
  }
}

/// Sorting again (the other direction) once every node is made, as when the
/// user clicks the header a second time.
void BM_SortAgainWithKeys(benchmark::State& pState) {
  TBenchTree tree;
  tree->OnGetSortKey = [](TVirtualStringTree& pSender, TVirtualNode* pNode, TColumnIndex,
                          std::string& pKey) {
    pKey = Names()[*pSender.GetNodeData<uint32_t>(pNode)];
  };
  tree->SetRootNodeCount(cRows);
  tree->Header().SetSortColumn(0);
  bool ascending = true;
  for (auto _ : pState) {
    ascending = !ascending;
    tree->Header().SetSortDirection(ascending ? TSortDirection::sdAscending
                                              : TSortDirection::sdDescending);
    tree.Paint();
  }
}

/// The same comparisons without a tree: what the compare itself costs.
void BM_SortIndexesByNameAlone(benchmark::State& pState) {
  for (auto _ : pState) {
    pState.PauseTiming();
    std::vector<uint32_t> order(cRows);
    for (uint32_t i = 0; i < cRows; ++i)
      order[i] = i;
    pState.ResumeTiming();
    std::stable_sort(order.begin(), order.end(), [](uint32_t pLeft, uint32_t pRight) {
      return Names()[pLeft] < Names()[pRight];
    });
    benchmark::DoNotOptimize(order.data());
  }
}

BENCHMARK(BM_SetRootNodeCount)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ScrollOnePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollToTheEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortByName)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortByNameWithKeys)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortAgainWithKeys)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_SortIndexesByNameAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace norvane

int main(int argc, char** argv) {
  return norvane::bench::RunQtBenchmarks(argc, argv);
}
