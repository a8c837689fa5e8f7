// The pieces of a query text as the search box colours them: every token of
// the query lexer with its kind and whether it stands where the language does
// not allow it (a keyword before a conjunction, a conjunction at the start).
// Qt-free: searchui/ turns the pieces into colours and draws them. The edit
// asks for them on every repaint, so a scan is one linear pass over the text
// that reuses its buffers.
#pragma once

#include "search/QueryLexer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace norvane {

/// What a piece is coloured as.
enum class TSyntaxPieceKind : uint8_t {
  Property,    ///< a property keyword ("name:")
  Operator,    ///< an operator that follows no other operator
  Conjunction, ///< "AND", "OR", ",", the implied conjunction of a space
  Bracket,     ///< "(" or ")"
  Value,       ///< values, an operator right after another one, anything else
  Trailing     ///< the spaces after the last token
};

/// One piece: a byte range of the text (the token as written, with the
/// spaces in front of it) and how it is coloured.
struct TSyntaxPiece {
  size_t Offset = 0;
  size_t Length = 0;
  TSyntaxPieceKind Kind = TSyntaxPieceKind::Value;
  /// The token stands where the language does not allow it.
  bool Misplaced = false;
  /// The token's kind as the lexer read it.
  TTokenType TokenType = TTokenType::ValueToken;
};

/// Cuts texts into pieces with the lexer of one grammar. The pieces, joined
/// in order, give back the text (up to a character 0, where the lexer stops).
/// Not thread-safe: one caller (the edit's paint) at a time.
class TSyntaxPieceScanner {
public:
  explicit TSyntaxPieceScanner(std::shared_ptr<ILexerGrammar> pLexerGrammar);

  /// The pieces of pText; the reference stays valid until the next Scan.
  /// Linear in the text; allocates only when a text has more tokens than
  /// any text before it.
  const std::vector<TSyntaxPiece>& Scan(std::string_view pText);

private:
  TExpressionLexer fLexer;
  std::vector<TSyntaxPiece> fPieces;
};

} // namespace norvane
