// The live result list with 1,000,000 hits, on the offscreen platform: a
// search thread adds the hits to the result list in batches of 1,000 while
// the GUI thread runs its event loop, and the time until the tree holds
// every hit is measured (the presenter's batches are at most one per 500 ms
// plus a trailing one, so the figure includes that rhythm); then the sort of
// the full list by name (the view models' sort keys, asked once per row).
// Counters: bytes_per_row, what each row costs beyond the items (node store
// with its 8-byte node data, child lists and the item-to-node index);
// item_refs_per_row, the presenter's dense item store (one shared reference
// per node record, which keeps an item alive while its row is shown).
//
// Goals: a sort by name in under 1 s, at most 64 bytes per row.
#include "bench/BenchNames.h"
#include "model/HierarchicalObject.h"
#include "model/search/Lists.h"
#include "model/search/Search.h"
#include "presenters/SearchListPresenter.h"
#include "tests/support/SettingsScope.h"
#include "ui/QtDispatcher.h"
#include "ui/Style.h"

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace norvane {
namespace {

constexpr uint32_t cRows = 1'000'000;
constexpr uint32_t cBatch = 1'000;

const std::vector<std::shared_ptr<IHierarchicalObject>>& Items() {
  static const std::vector<std::shared_ptr<IHierarchicalObject>> items = [] {
    std::vector<std::shared_ptr<IHierarchicalObject>> result;
    result.reserve(cRows);
    std::mt19937_64 random(24);
    for (uint32_t i = 0; i < cRows; ++i) {
      auto item = THierarchicalObject::Create(nullptr);
      item->SetFullPath("/data/folder" + std::to_string(i % 997) + "/" +
                        bench::MakeName(random, i));
      item->SetSize(static_cast<int64_t>(random() % 100'000'000));
      result.push_back(std::move(item));
    }
    return result;
  }();
  return items;
}

struct TBenchList {
  TBenchList() {
    tree.resize(1000, 700);
    tree.show();
    presenter = TVellBaseListPresenter::Create<TVellBaseSearchListPresenter>(
        tree, nullptr, TKnownPresenters::Results, TSearchContainer::Create());
    presenter->SetResultList(list);
  }
  ~TBenchList() { presenter->Dispose(); }

  /// A search thread adds every item; the GUI loop runs until the tree has
  /// them all. Milliseconds.
  double Fill() {
    QElapsedTimer clock;
    clock.start();
    std::thread search([this] {
      const auto& items = Items();
      for (uint32_t start = 0; start < cRows; start += cBatch) {
        std::vector<std::shared_ptr<IHierarchicalObject>> batch(items.begin() + start,
                                                                items.begin() + start + cBatch);
        for (auto& item : batch)
          list->Add(std::move(item));
      }
    });
    while (tree.RootNodeCount() < cRows)
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    search.join();
    return elapsed;
  }

  TVirtualStringTreeEx tree{nullptr, "ResultList"};
  std::shared_ptr<TResultList> list = TSearchResultList::Create(nullptr);
  std::shared_ptr<TVellBaseSearchListPresenter> presenter;
};

void BM_SearchThreadFillsTheTree(benchmark::State& pState) {
  Items();
  for (auto _ : pState) {
    pState.PauseTiming();
    auto bench = std::make_unique<TBenchList>();
    pState.ResumeTiming();
    const double ms = bench->Fill();
    pState.SetIterationTime(ms / 1000.0);
    pState.PauseTiming();
    const double rowBytes =
        static_cast<double>(bench->tree.NodeStoreBytes() + bench->presenter->Mapper().BytesHeld()) /
        static_cast<double>(cRows);
    pState.counters["bytes_per_row"] = rowBytes;
    pState.counters["item_refs_per_row"] =
        static_cast<double>(bench->presenter->Mapper().ItemStoreBytes()) /
        static_cast<double>(cRows);
    pState.counters["batches"] = bench->presenter->BatchCount();
    bench.reset();
    pState.ResumeTiming();
  }
}

void BM_SortByName(benchmark::State& pState) {
  Items();
  TBenchList bench;
  bench.Fill();
  bench.presenter->SetNoSortDelay(true);
  TVTHeaderHitInfo click;
  click.Column = 0;
  click.HitPosition.Include(TVTHeaderHitPosition::hhiOnColumn);
  for (auto _ : pState) {
    // Each click turns the direction: every run reorders every row (the
    // first is the first sort of the arrival order).
    bench.presenter->HeaderClick(click);
  }
  pState.counters["sorts"] = bench.presenter->SortCount();
  // How much of a sort is asking the keys through the presenter (tree order).
  QElapsedTimer clock;
  clock.start();
  std::string key;
  for (TVirtualNode* node = bench.tree.GetFirst(); node; node = bench.tree.GetNext(node)) {
    key.clear();
    bench.presenter->GetSortKey(node, 0, key);
  }
  pState.counters["key_ms"] = static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

/// The part of the sort that is the view models': one key per row.
void BM_SortKeysOfAllRows(benchmark::State& pState) {
  const auto& items = Items();
  std::string key;
  size_t bytes = 0;
  for (auto _ : pState) {
    bytes = 0;
    for (const auto& item : items) {
      key.clear();
      ProviderSortKey(*item, MetaDataColumn(TViewType::vt_Name), 1, key);
      bytes += key.size();
    }
  }
  pState.counters["key_bytes"] = static_cast<double>(bytes) / static_cast<double>(cRows);
}

BENCHMARK(BM_SortKeysOfAllRows)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SearchThreadFillsTheTree)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);
BENCHMARK(BM_SortByName)->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace
} // namespace norvane

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  norvane::ApplyProgramStyle(application, norvane::TProgramStyle::psLight);
  norvane::test::TSettingsScope settings;
  std::shared_ptr<norvane::TQtDispatcher> dispatcher =
      norvane::TQtDispatcher::InstallForApplication();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  norvane::TDispatcher::Install(nullptr);
  return 0;
}
