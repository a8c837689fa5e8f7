// The query parser: turns the text of the search box (or of the content
// field) into one expression tree. Conditions are [property] [operator]
// value, joined strictly from left to right by their conjunctions (AND where
// none is written); brackets group. Bare words can also be read as
// extension, file group, size or date when the grammar asks for it.
#pragma once

#include "search/QueryLexer.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// Why a query gave no tree, or what in it was not understood.
struct TQueryDiagnostic {
  /// The text for the user, in the user's language ("Failed to parse: ...",
  /// "Missing closing bracket"); shown, never compared.
  std::string Message;
  /// 1-based character position in the query the message is about; 0 for none.
  int32_t Position = 0;
  /// The message of the error behind it (empty for none).
  std::string Detail;
};

/// The outcome of TryParse.
struct TQueryParseResult {
  /// The tree, or null (no condition, or an error).
  std::shared_ptr<IExpression> Expression;
  /// Set when the query could not be parsed; Expression is then null.
  bool Failed = false;
  /// The error when Failed; otherwise hints that did not stop the parse
  /// (a word that looks like an unknown property keyword, a size or date
  /// value that cannot be read).
  std::vector<TQueryDiagnostic> Diagnostics;
};

/// The parser of one grammar. Parse keeps no state between calls and builds
/// a fresh lexer and tree each time: thread-safe, several threads may parse
/// with one parser at once.
class IExpressionParser {
public:
  static constexpr TGuid IID{"{83710B70-A780-4E0F-AEBB-52F69570205F}"};
  virtual ~IExpressionParser() = default;
  virtual std::shared_ptr<ILexerGrammar> GetLexerGrammar() const = 0;
  /// The tree of pText; null when the text holds no condition or its
  /// brackets do not balance. Raises EInvalidArgumentValue "Failed to parse:
  /// <text>" (with the first error as inner exception) when a condition
  /// cannot be built or the brackets nest too deeply. A regular expression
  /// that does not compile (also one that is not UTF-8) is such a failure
  /// (it would make every item quietly not match), with the engine's reason
  /// in the inner exception.
  virtual std::shared_ptr<IExpression> Parse(std::string_view pText) const = 0;
  /// As Parse, but never raises: failures come back as a diagnostic with
  /// the position of the offending bracket, condition or pattern, and the
  /// inner error's message as detail. Fails for every text on which Parse
  /// raises, and for brackets that do not balance (where Parse gives null).
  virtual TQueryParseResult TryParse(std::string_view pText) const = 0;
};

/// The parser over a grammar. Thread-safe.
class TExpressionParser : public IExpressionParser {
public:
  /// Brackets nested deeper than this are refused (each level re-reads its
  /// inner text, and deep recursion would exhaust the stack).
  static constexpr int32_t cMaxBracketDepth = 64;

  explicit TExpressionParser(std::shared_ptr<ILexerGrammar> pLexerGrammar);
  std::shared_ptr<ILexerGrammar> GetLexerGrammar() const override { return fLexerGrammar; }
  std::shared_ptr<IExpression> Parse(std::string_view pText) const override;
  TQueryParseResult TryParse(std::string_view pText) const override;

private:
  std::shared_ptr<ILexerGrammar> fLexerGrammar;
};

/// The parser of the main search box over a TDSMLexerGrammar.
class TDSMExpressionParser : public TExpressionParser {
public:
  explicit TDSMExpressionParser(const TGrammarSettings& pSettings);
};

} // namespace norvane
