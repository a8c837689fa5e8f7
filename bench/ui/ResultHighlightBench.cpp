// The marks of the search's matches in the result list, on the offscreen
// platform: a page of rows painted with and without a search of three
// marking conditions (a word and a wildcard on the name, a folder on the
// folder path), and the highlight data of result cells alone, as the list
// asks it for each painted Name and Folder Path cell.
//
// Goal: a marked page costs little more than a plain one; painting is a hot
// path and a page is painted at every scroll step.
#include "bench/ui/QtBenchMain.h"
#include "model/search/Lists.h"
#include "model/search/Search.h"
#include "presenters/SearchListPresenter.h"
#include "search/ExpressionsColumns.h"
#include "search/MatchHighlighting.h"
#include "search/QueryParser.h"
#include "tests/presenters/PresenterTestSupport.h"
#include "tests/support/ExpressionSearch.h"
#include "tests/support/SettingsScope.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <vector>

namespace norvane {
namespace {

const TGuid cResults{"{22222222-0000-0000-0000-00000000B11C}"};
constexpr int cItems = 2'000;
constexpr const char* cQuery = "report path:data *.txt";

/// Two rows in three match every condition; the others only some.
std::vector<std::shared_ptr<IHierarchicalObject>> MakeItems() {
  static const char* const stems[] = {"report_q", "annual_report_", "notes_"};
  static const char* const folders[] = {"/data/projects/", "/home/user/data/", "/srv/archive/"};
  std::vector<std::shared_ptr<IHierarchicalObject>> items;
  for (int i = 0; i < cItems; ++i) {
    auto item = MakeConstructed<test::TResultItem>();
    item->SetFullPath(std::string(folders[i % 3]) + stems[(i / 3) % 3] + std::to_string(i) +
                      (i % 4 == 0 ? ".pdf" : ".txt"));
    item->SetSize(1000 + i);
    items.push_back(std::move(item));
  }
  return items;
}

std::shared_ptr<IExpression> Parse(const char* pQuery) {
  return TDSMExpressionParser(TGrammarSettings::Default()).Parse(pQuery);
}

/// range(0) 0: no search, the page as it paints without marks; 1: the
/// search's marks on every matching Name and Folder Path cell.
void BM_PaintPageOfResultRows(benchmark::State& pState) {
  test::TDrivenGuiThread gui;
  TVirtualStringTreeEx tree;
  auto searches = TSearchContainer::Create();
  auto presenter = TVellBaseListPresenter::Create<TVellBaseSearchListPresenter>(
      tree, nullptr, cResults, searches,
      std::vector<TShellColumnId>{TExpressionColumns::Name(), TExpressionColumns::FolderPath(),
                                  MetaDataColumn(TViewType::vt_Size)});
  std::shared_ptr<TResultList> list = TSearchResultList::Create(nullptr);
  presenter->SetResultList(list);
  for (auto& item : MakeItems())
    list->Add(std::move(item));
  gui.Advance(1000);
  tree.resize(1000, 700);
  tree.Header().Columns()[0].SetWidth(350);
  tree.Header().Columns()[1].SetWidth(350);
  tree.show();
  auto search = std::make_shared<test::TExpressionSearch>(cResults);
  if (pState.range(0) != 0) {
    searches->RegisterSearch(search, {cResults});
    search->SetExpression(Parse(cQuery));
  }
  for (auto _ : pState)
    benchmark::DoNotOptimize(tree.viewport()->grab());
  pState.counters["rows"] = static_cast<double>(tree.RootNodeCount());
  presenter->Dispose();
  searches->Dispose();
}

/// The highlight data of the Name and Folder Path cells of every item, as
/// many cells as a few hundred pages hold. range(0) 0: the provider as the
/// list uses it (each condition compiled once per search); 1: for
/// comparison, every cell collects its conditions and compiles each one's
/// expression anew.
void BM_HighlightDataOfCells(benchmark::State& pState) {
  const std::vector<std::shared_ptr<IHierarchicalObject>> items = MakeItems();
  THighlightingProvider provider(Parse(cQuery));
  const TShellColumnId columns[] = {TExpressionColumns::Name(), TExpressionColumns::FolderPath()};
  const bool perCell = pState.range(0) != 0;
  size_t marked = 0;
  for (auto _ : pState) {
    marked = 0;
    for (const auto& item : items) {
      for (const TShellColumnId& column : columns) {
        if (!perCell) {
          marked +=
              static_cast<size_t>(CountHighlightedLines(provider.GetHighlightData(*item, column)));
          continue;
        }
        THighlightData data;
        data.Text = item->GetFormattedString(column);
        for (const auto& condition : provider.GetStringExpressionsToHighlight(column))
          data.Lines.push_back(GetHighlightSegments(data.Text, condition.Value, condition.Operator,
                                                    condition.WholeWord));
        marked += static_cast<size_t>(CountHighlightedLines(data));
      }
    }
  }
  pState.SetItemsProcessed(static_cast<int64_t>(pState.iterations()) * cItems * 2);
  pState.counters["marked_lines"] = static_cast<double>(marked);
}

BENCHMARK(BM_PaintPageOfResultRows)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HighlightDataOfCells)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace norvane

int main(int argc, char** argv) {
  norvane::test::TSettingsScope settings;
  return norvane::bench::RunQtBenchmarks(argc, argv);
}
