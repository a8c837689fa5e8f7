// The pieces of a query text: one lexing pass fills the token list, a second
// pass over that list decides what is misplaced by looking at its neighbours
// (no lexer peeks, which would lex the rest of the text again per token).
#include "search/SyntaxPieces.h"

namespace norvane {

TSyntaxPieceScanner::TSyntaxPieceScanner(std::shared_ptr<ILexerGrammar> pLexerGrammar)
    : fLexer("", std::move(pLexerGrammar)) {}

namespace {

bool IsType(const std::vector<TSyntaxPiece>& pPieces, size_t pIndex, TTokenType pType) {
  return pIndex < pPieces.size() && pPieces[pIndex].TokenType == pType;
}

/// A keyword is misplaced when the next token (past an operator) is a keyword
/// or a conjunction; a conjunction when it opens the text, follows a keyword
/// or is followed by another conjunction; an unreadable token always.
bool IsMisplaced(const std::vector<TSyntaxPiece>& pPieces, size_t pIndex) {
  switch (pPieces[pIndex].TokenType) {
  case TTokenType::PropertyToken: {
    size_t next = pIndex + 1;
    if (IsType(pPieces, next, TTokenType::OperatorToken))
      ++next;
    return IsType(pPieces, next, TTokenType::PropertyToken) ||
           IsType(pPieces, next, TTokenType::ConjunctionToken);
  }
  case TTokenType::ConjunctionToken:
    if (pIndex == 0 || pPieces[pIndex - 1].TokenType == TTokenType::PropertyToken)
      return true;
    return IsType(pPieces, pIndex + 1, TTokenType::ConjunctionToken);
  case TTokenType::InvalidToken:
    return true;
  default:
    return false;
  }
}

TSyntaxPieceKind KindOf(TTokenType pType, bool pAfterOperator) {
  switch (pType) {
  case TTokenType::PropertyToken:
    return TSyntaxPieceKind::Property;
  case TTokenType::OperatorToken:
    return pAfterOperator ? TSyntaxPieceKind::Value : TSyntaxPieceKind::Operator;
  case TTokenType::ConjunctionToken:
    return TSyntaxPieceKind::Conjunction;
  case TTokenType::StartMarkerToken:
  case TTokenType::EndMarkerToken:
    return TSyntaxPieceKind::Bracket;
  default:
    return TSyntaxPieceKind::Value;
  }
}

} // namespace

const std::vector<TSyntaxPiece>& TSyntaxPieceScanner::Scan(std::string_view pText) {
  fPieces.clear();
  fLexer.SetBuffer(pText);
  size_t offset = 0;
  for (;;) {
    bool more = fLexer.NextToken();
    const TLexerToken& token = fLexer.CurrentToken();
    size_t length = token.TokenRawString.size();
    if (!more) {
      // The end token's raw text is the run of spaces after the last token.
      if (length > 0) {
        TSyntaxPiece trailing;
        trailing.Offset = offset;
        trailing.Length = length;
        trailing.Kind = TSyntaxPieceKind::Trailing;
        trailing.TokenType = TTokenType::EndOfFileToken;
        fPieces.push_back(trailing);
      }
      break;
    }
    TSyntaxPiece piece;
    piece.Offset = offset;
    piece.Length = length;
    piece.TokenType = token.TokenType;
    bool afterOperator = !fPieces.empty() && fPieces.back().TokenType == TTokenType::OperatorToken;
    piece.Kind = KindOf(token.TokenType, afterOperator);
    fPieces.push_back(piece);
    offset += length;
  }
  for (size_t i = 0; i < fPieces.size(); ++i) {
    if (fPieces[i].Kind != TSyntaxPieceKind::Trailing)
      fPieces[i].Misplaced = IsMisplaced(fPieces, i);
  }
  return fPieces;
}

} // namespace norvane
