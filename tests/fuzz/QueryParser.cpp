// Feeds arbitrary query texts to the lexer and the parsers of the search box
// (with bare-word readings) and of the content field. A crash, a hang, an
// exception out of TryParse, a token stream that does not give back the text,
// or Parse and TryParse disagreeing is a finding.
#include "search/QueryParser.h"

#include "platform/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace norvane;

namespace {

std::shared_ptr<ILexerGrammar> SearchGrammar() {
  static const auto grammar = [] {
    TGrammarSettings settings;
    settings.LanguageProcessing = true;
    return std::make_shared<TDSMLexerGrammar>(settings);
  }();
  return grammar;
}

std::shared_ptr<ILexerGrammar> ContentGrammar() {
  static const auto grammar = std::make_shared<TContentLexerGrammar>();
  return grammar;
}

void CheckLexer(const std::shared_ptr<ILexerGrammar>& pGrammar, std::string_view pText) {
  TExpressionLexer lexer(pText, pGrammar);
  std::string raw;
  size_t tokens = 0;
  while (lexer.NextToken()) {
    raw += lexer.CurrentToken().TokenRawString;
    if (++tokens > pText.size() * 2 + 2)
      std::abort(); // more tokens than the text can hold: no progress
  }
  raw += lexer.CurrentToken().TokenRawString;
  if (raw != lexer.Buffer())
    std::abort();
}

void CheckParser(const std::shared_ptr<ILexerGrammar>& pGrammar, std::string_view pText) {
  TExpressionParser parser(pGrammar);
  TQueryParseResult result;
  try {
    result = parser.TryParse(pText);
  } catch (...) {
    std::abort(); // TryParse explains every failure
  }
  if (result.Expression) {
    (void)result.Expression->Clone();
    // Every tree the parser hands out has its text forms.
    (void)result.Expression->ToInvariantString();
    (void)result.Expression->ToString();
  }
  try {
    auto expression = parser.Parse(pText);
    if (result.Failed && result.Expression)
      std::abort();
    if (static_cast<bool>(expression) != static_cast<bool>(result.Expression))
      std::abort();
  } catch (const EInvalidArgumentValue&) {
    if (!result.Failed)
      std::abort();
  } catch (const std::exception&) {
    // Other errors of a condition pass through Parse unchanged (TryParse
    // explained them).
    if (!result.Failed)
      std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  if (pSize > 4096)
    return 0;
  std::string_view text(reinterpret_cast<const char*>(pData), pSize);
  CheckLexer(SearchGrammar(), text);
  CheckLexer(ContentGrammar(), text);
  CheckParser(SearchGrammar(), text);
  CheckParser(ContentGrammar(), text);
  return 0;
}
