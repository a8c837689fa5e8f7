// Speed of the query language: lexing and parsing a typical search-box query
// and pasted texts of 10,000 characters (plain words, words with keywords and
// brackets, a content value that swallows spaces), in characters per second.
// The search box lexes on every keystroke and parses on every change, so a
// long pasted text must stay in the millisecond range.
#include "search/QueryParser.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

using namespace norvane;

std::shared_ptr<ILexerGrammar> Grammar() {
  static const auto grammar = [] {
    TGrammarSettings settings;
    settings.LanguageProcessing = true;
    return std::make_shared<TDSMLexerGrammar>(settings);
  }();
  return grammar;
}

/// pPiece repeated to about 10,000 characters.
std::string Pasted(const std::string& pPiece) {
  std::string text;
  while (text.size() + pPiece.size() <= 10000)
    text += pPiece;
  return text;
}

const std::string& Text(int pKind) {
  static const std::string texts[] = {
      "report size:>1MB modified:>=2020-05-01 (ext:txt OR ext:doc)",
      Pasted("quarterly report draft "),
      Pasted("a OR (b name:c) size:>1MB ANDROID, "),
      "content:" + Pasted("lorem ipsum dolor sit amet "),
      Pasted("((x OR y) z) "),
  };
  return texts[pKind];
}

const char* const cNames[] = {"typical query", "10k words", "10k keywords and brackets",
                              "10k content value", "10k nested brackets"};

void Lex(benchmark::State& pState) {
  const std::string& text = Text(static_cast<int>(pState.range(0)));
  pState.SetLabel(cNames[pState.range(0)]);
  TExpressionLexer lexer("", Grammar());
  int64_t tokens = 0;
  for (auto _ : pState) {
    lexer.SetBuffer(text);
    while (lexer.NextToken())
      ++tokens;
  }
  benchmark::DoNotOptimize(tokens);
  pState.SetBytesProcessed(pState.iterations() * static_cast<int64_t>(text.size()));
  pState.counters["tokens"] =
      benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(Lex)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

void Parse(benchmark::State& pState) {
  const std::string& text = Text(static_cast<int>(pState.range(0)));
  pState.SetLabel(cNames[pState.range(0)]);
  TExpressionParser parser(Grammar());
  for (auto _ : pState) {
    auto result = parser.TryParse(text);
    benchmark::DoNotOptimize(result.Expression);
  }
  pState.SetBytesProcessed(pState.iterations() * static_cast<int64_t>(text.size()));
  pState.counters["queries"] =
      benchmark::Counter(static_cast<double>(pState.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(Parse)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
