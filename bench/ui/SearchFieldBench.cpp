// The cost of one keystroke in the search field with 10,000 pasted
// characters of query text: lexing and colouring the whole text (the
// mapping alone), and a typed character at the end with everything the edit
// does for it (the mapping, the formats of its text layout, the quick-search
// timer), on the offscreen platform.
//
// Goal: typing stays responsive, well under one frame (16 ms) per key.
#include "bench/ui/QtBenchMain.h"
#include "search/QuerySyntax.h"
#include "search/SyntaxPieces.h"
#include "searchui/CustomStyleEdit.h"
#include "searchui/SyntaxColorizing.h"
#include "ui/Style.h"

#include <QApplication>
#include <QKeyEvent>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>

namespace norvane {
namespace {

/// 10,000 characters of the usual query shapes: keywords, operators,
/// quoted words, brackets, "~" expressions and conjunctions.
std::string PastedQuery() {
  static const char* const parts[] = {"name:report ", "size:>10mb ",     "\"quoted words\" ",
                                      "(a OR b) ",    "ext:txt,pdf ",    "name:~^re.*t$ ",
                                      "AND ",         "path:/home/data "};
  std::string text;
  for (size_t i = 0; text.size() < 10000; ++i)
    text += parts[i % std::size(parts)];
  text.resize(10000);
  return text;
}

void BM_LexPieces(benchmark::State& pState) {
  TSyntaxPieceScanner scanner(std::make_shared<TDSMLexerGrammar>(TGrammarSettings::Default()));
  const std::string text = PastedQuery();
  size_t pieces = 0;
  for (auto _ : pState)
    pieces = scanner.Scan(text).size();
  pState.counters["pieces"] = static_cast<double>(pieces);
}

void BM_ColourMapping(benchmark::State& pState) {
  auto mapping = TDSMSyntaxColorizing::GetColorMapping(
      std::make_shared<TDSMLexerGrammar>(TGrammarSettings::Default()), nullptr);
  const std::string text = PastedQuery();
  for (auto _ : pState)
    benchmark::DoNotOptimize(mapping(text).size());
}

/// A typed character at the end of the pasted text and its repaint; with
/// range(0) 0 the edit draws without colouring (its default mapping), the
/// cost of the line edit itself.
void BM_KeystrokeInTheEdit(benchmark::State& pState) {
  TVellCustomStyleSearchEdit edit;
  edit.SetQuickSearch(false);
  if (pState.range(0) != 0) {
    edit.SetCustomStyleMapping(TDSMSyntaxColorizing::GetColorMapping(
        std::make_shared<TDSMLexerGrammar>(TGrammarSettings::Default()), &edit));
  }
  edit.resize(600, 24);
  edit.show();
  edit.setText(QString::fromStdString(PastedQuery()));
  edit.end(false);
  bool add = true;
  for (auto _ : pState) {
    QKeyEvent press(QEvent::KeyPress, add ? Qt::Key_X : Qt::Key_Backspace, Qt::NoModifier,
                    add ? QStringLiteral("x") : QString());
    QApplication::sendEvent(&edit, &press);
    add = !add;
    edit.repaint();
  }
  pState.counters["formats"] = static_cast<double>(edit.CurrentFormats().size());
}

BENCHMARK(BM_LexPieces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColourMapping)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeInTheEdit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvane

int main(int argc, char** argv) {
  return norvane::bench::RunQtBenchmarks(argc, argv);
}
