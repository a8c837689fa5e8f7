// Tests of the pieces the search box colours: the kinds and misplaced marks
// of the lexer's own tokens on a table of queries, and pieces that always
// give back the text.
#include "search/SyntaxPieces.h"

#include "search/QuerySyntax.h"

#include <gtest/gtest.h>
#include <string>

namespace norvane {
namespace {

char KindLetter(TSyntaxPieceKind pKind) {
  switch (pKind) {
  case TSyntaxPieceKind::Property:
    return 'P';
  case TSyntaxPieceKind::Operator:
    return 'O';
  case TSyntaxPieceKind::Conjunction:
    return 'C';
  case TSyntaxPieceKind::Bracket:
    return 'B';
  case TSyntaxPieceKind::Value:
    return 'V';
  case TSyntaxPieceKind::Trailing:
    return 'T';
  }
  return '?';
}

/// The pieces as "P[name:] V[foo]", a misplaced piece with "!" after its
/// letter; fails the test when the pieces do not join to the text.
std::string Pieces(TSyntaxPieceScanner& pScanner, std::string_view pText) {
  std::string out, joined;
  for (const TSyntaxPiece& piece : pScanner.Scan(pText)) {
    std::string_view text = pText.substr(piece.Offset, piece.Length);
    if (!out.empty())
      out += ' ';
    out += KindLetter(piece.Kind);
    if (piece.Misplaced)
      out += '!';
    out += '[';
    out += text;
    out += ']';
    joined += text;
  }
  EXPECT_EQ(joined, pText) << "pieces do not give back the text";
  return out;
}

struct TPiecesCase {
  const char* Query;
  const char* Expected;
};

TEST(SyntaxPieces, SearchBoxQueriesAreCutIntoColouredTokens) {
  TSyntaxPieceScanner scanner(std::make_shared<TDSMLexerGrammar>(TGrammarSettings::Default()));
  const TPiecesCase cases[] = {
      {"", ""},
      {"name:foo", "P[name:] V[foo]"},
      // A keyword before a conjunction and the conjunction after it.
      {"name: AND foo", "P![name:] C![ AND] V[ foo]"},
      {"AND foo", "C![AND] V[ foo]"},
      {"a OR OR b", "V[a] C![ OR] C[ OR] V[ b]"},
      {"a b", "V[a] C[ ] V[b]"},
      {"name:==x", "P[name:] O[=] V[=] V[x]"},
      {"foo  ", "V[foo] T[  ]"},
      {"\"a b\" c", "V[\"a b\"] C[ ] V[c]"},
      {"(a OR b) c", "B[(] V[a] C[ OR] V[ b] B[)] V[ c]"},
      {"name:~^re.*t$", "P[name:] O[~] V[^re.*t$]"},
      // A keyword followed by a keyword.
      {"name: size:>1", "P![name:] P[ size:] O[>] V[1]"},
      {", x", "C![,] V[ x]"},
      {"(ext:txt OR ext:pdf) AND OR name:x",
       "B[(] P[ext:] V[txt] C[ OR] P[ ext:] V[pdf] B[)] C![ AND] C[ OR] P[ name:] V[x]"},
  };
  for (const TPiecesCase& c : cases)
    EXPECT_EQ(Pieces(scanner, c.Query), c.Expected) << c.Query;
}

TEST(SyntaxPieces, ContentFieldHasNoImpliedConjunction) {
  TSyntaxPieceScanner scanner(std::make_shared<TContentLexerGrammar>());
  EXPECT_EQ(Pieces(scanner, "hello world"), "V[hello] V[ world]");
  EXPECT_EQ(Pieces(scanner, "a OR b"), "V[a] C[ OR] V[ b]");
}

TEST(SyntaxPieces, ScannerIsReusedAcrossTextsOfEveryLength) {
  TSyntaxPieceScanner scanner(std::make_shared<TDSMLexerGrammar>(TGrammarSettings::Default()));
  std::string pasted;
  for (int i = 0; i < 2000; ++i)
    pasted += "ab (c ";
  const auto& pieces = scanner.Scan(pasted);
  size_t end = 0;
  for (const TSyntaxPiece& piece : pieces) {
    ASSERT_EQ(piece.Offset, end);
    end += piece.Length;
  }
  EXPECT_EQ(end, pasted.size());
  EXPECT_EQ(Pieces(scanner, "x"), "V[x]");
}

} // namespace
} // namespace norvane
