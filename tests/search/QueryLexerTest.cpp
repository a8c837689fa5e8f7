// Tests of the query lexer: token kinds and texts of the search-box and
// content-field grammars, whole-token keywords, ignore characters, implied
// conjunctions, peeking without side effects and the raw texts that give
// back the query.
#include "search/QueryLexer.h"

#include "search/QuerySyntax.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvane {
namespace {

// Runs the query lexer over short texts and checks what it reports, either as a compact string of
// token kinds and texts or token by token. The string form reads tokens until the lexer reports
// the end, marks each with a kind letter and also joins the raw texts, so a table case can check
// that no character of the query was lost. The remaining tests peek, seek or restart within a
// text, or ask the grammar's keyword tables directly, since those tables decide where a text is
// cut.
char KindLetter(TTokenType pType) {
  switch (pType) {
  case TTokenType::PropertyToken:
    return 'P';
  case TTokenType::OperatorToken:
    return 'O';
  case TTokenType::ConjunctionToken:
    return 'C';
  case TTokenType::ValueToken:
    return 'V';
  case TTokenType::StartMarkerToken:
    return 'S';
  case TTokenType::EndMarkerToken:
    return 'E';
  // Invalid and end tokens land here, so one that turns up in mid-text shows as "?" in the
  // comparison.
  default:
    return '?';
  }
}

/// The tokens of a text as "P[name:] V[foo]", with the raw texts joined.
std::string Tokens(const std::shared_ptr<ILexerGrammar>& pGrammar, std::string_view pText,
                   std::string* pRaw = nullptr) {
  TExpressionLexer lexer(pText, pGrammar);
  std::string out, raw;
  // A lexer that never reached the end would loop forever. The limit leaves a token current that
  // is not the end, so the check after the loop fails instead.
  int guard = 0;
  while (lexer.NextToken() && ++guard < 1000000) {
    const TLexerToken& token = lexer.CurrentToken();
    if (!out.empty())
      out += ' ';
    out += KindLetter(token.TokenType);
    out += '[' + token.TokenString + ']';
    raw += token.TokenRawString;
  }
  // The end token carries the trailing spaces; without it the joined text of "   " would come out
  // empty.
  raw += lexer.CurrentToken().TokenRawString;
  EXPECT_EQ(lexer.CurrentToken().TokenType, TTokenType::EndOfFileToken);
  if (pRaw)
    *pRaw = raw;
  return out;
}

// Each call makes a new grammar object, which a test can then change by adding or removing
// keywords.
std::shared_ptr<ILexerGrammar> SearchGrammar(bool pBrackets = true) {
  TGrammarSettings settings;
  settings.SupportBrackets = pBrackets;
  return std::make_shared<TDSMLexerGrammar>(settings);
}

struct TLexCase {
  const char* Text;
  const char* Tokens;
};

TEST(QueryLexer, SearchBoxTokensFollowTheKeywordTables) {
  // A keyword needs its exact form: "Name : foo" has a space before the colon, so it gives plain
  // values. Which characters separate depends on what was read before: in "a,b" the comma is a
  // conjunction, after "content:" it is an ordinary value. After "~" brackets belong to the
  // pattern, so "a(b)" stays whole. An unclosed quote does not hold a text together: "\"a b"
  // splits at its space and keeps the quote in the first word.
  const TLexCase cases[] = {
      {"", ""},
      {"   ", ""},
      {"foo", "V[foo]"},
      {"foo bar", "V[foo] C[ ] V[bar]"},
      {"foo  bar", "V[foo] C[ ] V[bar]"},
      {"NAME:foo", "P[NAME:] V[foo]"},
      {"Name : foo", "V[Name] C[ ] V[:] C[ ] V[foo]"},
      {"size:>=10MB", "P[size:] O[>=] V[10MB]"},
      {"size:<=", "P[size:] O[<=]"},
      {"a,b", "V[a] C[,] V[b]"},
      {"content:a,b", "P[content:] V[a] V[,] V[b]"},
      {"content:hello world", "P[content:] V[hello] V[world]"},
      // Keywords only as whole tokens.
      {"ANDROID", "V[ANDROID]"},
      {"ORACLE", "V[ORACLE]"},
      {"PROGRA~1", "V[PROGRA~1]"},
      {"a!=b", "V[a!=b]"},
      {"android and", "V[android] C[ ] V[and]"},
      {"a AND b", "V[a] C[AND] V[b]"},
      {"a OR(b)", "V[a] C[OR] S[(] V[b] E[)]"},
      {"a AND,b", "V[a] C[AND] C[,] V[b]"},
      {"name:!=foo", "P[name:] O[!=] V[foo]"},
      {"name:==x", "P[name:] O[=] O[=] V[x]"},
      {"name:!~x", "P[name:] O[!~] V[x]"},
      {"\"a b\" c", "V[\"a b\"] C[ ] V[c]"},
      {"\"a b", "V[\"a] C[ ] V[b]"},
      {"(a OR b)", "S[(] V[a] C[OR] V[b] E[)]"},
      {"name:~a(b)", "P[name:] O[~] V[a(b)]"},
      {"name:~a (b) c", "P[name:] O[~] V[a] V[(b)] V[c]"},
      {"a\tb", "V[a\tb]"},
      {"path:my docs", "P[path:] V[my] V[docs]"},
      {"path:x name:y", "P[path:] V[x] P[name:] V[y]"},
      {"ext:txt;doc", "P[ext:] V[txt;doc]"},
      {"size:1MB-2MB", "P[size:] V[1MB-2MB]"},
      {"über straße", "V[über] C[ ] V[straße]"},
  };
  auto grammar = SearchGrammar();
  for (const auto& c : cases) {
    std::string raw;
    EXPECT_EQ(Tokens(grammar, c.Text, &raw), c.Tokens) << c.Text;
    EXPECT_EQ(raw, c.Text) << "raw texts give back the query: " << c.Text;
  }
}

TEST(QueryLexer, WithoutBracketsTheyAreOrdinaryCharacters) {
  EXPECT_EQ(Tokens(SearchGrammar(false), "(a"), "V[(a]");
  // Switching brackets off leaves the other keywords alone: OR still joins, while the brackets
  // stick to their words.
  EXPECT_EQ(Tokens(SearchGrammar(false), "(a OR b)"), "V[(a] C[OR] V[b)]");
  EXPECT_EQ(Tokens(SearchGrammar(true), "(a"), "S[(] V[a]");
}

TEST(QueryLexer, ContentFieldKeepsSpacesAndCommasInTheText) {
  auto grammar = std::make_shared<TContentLexerGrammar>();
  // Two words in a row give two values with no implied conjunction between them, unlike in the
  // search box; a written OR still gives one.
  EXPECT_EQ(Tokens(grammar, "alpha beta OR gamma"), "V[alpha] V[beta] C[OR] V[gamma]");
  EXPECT_EQ(Tokens(grammar, "a,b"), "V[a,b]");
  EXPECT_EQ(Tokens(grammar, "name:x"), "V[name:x]");
  EXPECT_EQ(Tokens(grammar, "a AND cont:~x"), "V[a] C[AND] P[cont:] O[~] V[x]");
}

TEST(QueryLexer, RawTextOfImpliedConjunctionAndEndHoldTheSpaces) {
  TExpressionLexer lexer("foo  bar  ", SearchGrammar());
  ASSERT_TRUE(lexer.NextToken());
  EXPECT_EQ(lexer.CurrentToken().TokenRawString, "foo");
  ASSERT_TRUE(lexer.NextToken());
  EXPECT_EQ(lexer.CurrentToken().TokenType, TTokenType::ConjunctionToken);
  EXPECT_EQ(lexer.CurrentToken().TokenString, " ");
  // The token text is reduced to one space, while the raw text keeps both that were typed.
  EXPECT_EQ(lexer.CurrentToken().TokenRawString, "  ");
  ASSERT_TRUE(lexer.NextToken());
  EXPECT_EQ(lexer.CurrentToken().TokenRawString, "bar");
  EXPECT_EQ(lexer.GetLastToken().TokenType, TTokenType::ConjunctionToken);
  // The read reports false but still moves to the end token, whose raw text is then the two
  // trailing spaces.
  EXPECT_FALSE(lexer.NextToken());
  EXPECT_EQ(lexer.CurrentToken().TokenRawString, "  ");
  // The end is returned again on every further read.
  EXPECT_FALSE(lexer.NextToken());
  EXPECT_EQ(lexer.CurrentToken().TokenType, TTokenType::EndOfFileToken);
}

TEST(QueryLexer, PeekShowsWhatReadsWouldGiveAndChangesNothing) {
  TExpressionLexer lexer("path:a b OR c", SearchGrammar());
  ASSERT_TRUE(lexer.NextToken()); // path:
  // Offsets count from the current token, so 0 is "path:" itself and 3 is "OR". An offset past the
  // end gives the end token.
  EXPECT_EQ(lexer.PeekToken(0).TokenString, "path:");
  EXPECT_EQ(lexer.PeekToken(2).TokenString, "b");
  EXPECT_EQ(lexer.PeekToken(3).TokenString, "OR");
  EXPECT_EQ(lexer.PeekToken(9).TokenType, TTokenType::EndOfFileToken);
  std::vector<std::string> read;
  // Reading goes on with "a", which shows that the peeks did not move the lexer.
  while (lexer.NextToken())
    read.push_back(lexer.CurrentToken().TokenString);
  EXPECT_EQ(read, (std::vector<std::string>{"a", "b", "OR", "c"}));
}

TEST(QueryLexer, GoToPositionReadsTheTokenAtACharacter) {
  TExpressionLexer lexer("äb size:>5", SearchGrammar());
  EXPECT_TRUE(lexer.GoToPosition(4));
  EXPECT_EQ(lexer.CurrentToken().TokenString, "size:");
  // Seeking also works backwards, from "size:" to the first word.
  EXPECT_TRUE(lexer.GoToPosition(1));
  EXPECT_EQ(lexer.CurrentToken().TokenString, "äb");
  EXPECT_FALSE(lexer.GoToPosition(100));
  lexer.SetBuffer("x");
  // A new text leaves no current token behind; one exists again after the next read.
  EXPECT_EQ(lexer.GetCurrentToken().TokenType, TTokenType::InvalidToken);
  EXPECT_TRUE(lexer.NextToken());
  EXPECT_EQ(lexer.CurrentToken().TokenString, "x");
}

TEST(QueryLexer, TablesMatchPropertiesWithoutCaseAndTheRestExactly) {
  auto grammar = SearchGrammar();
  EXPECT_EQ(grammar->GetTokenType("SIZE:"), TTokenType::PropertyToken);
  EXPECT_EQ(grammar->GetTokenType("and"), TTokenType::ValueToken);
  EXPECT_EQ(grammar->GetTokenType("AND"), TTokenType::ConjunctionToken);
  EXPECT_EQ(grammar->GetTokenType("<="), TTokenType::OperatorToken);
  EXPECT_EQ(grammar->GetTokenType("("), TTokenType::StartMarkerToken);
  EXPECT_EQ(grammar->GetTokenType(""), TTokenType::EndOfFileToken);
  EXPECT_EQ(grammar->GetProperties()->GetDefaultProperty().Identifier, "name:");
  // The ignore characters are also found without regard to case. They are why a comma after
  // "content:" does not end the text.
  EXPECT_EQ(grammar->GetProperties()->GetIgnoreChars("Content:"), " ,");
  EXPECT_EQ(grammar->GetOperators()->GetIgnoreChars("~"), " ,()");
  EXPECT_EQ(grammar->GetOperators()->GetDefaultOperator().Identifier, "=");
  auto conjunction = grammar->GetConjunctions()->GetDefaultConjunction();
  // A space is a second spelling of AND, so words side by side must both match.
  EXPECT_EQ(conjunction.Identifiers, (std::vector<std::string>{"AND", " "}));
  EXPECT_TRUE(grammar->GetConjunctions()->IsDefaultConjunction(" "));
  EXPECT_FALSE(grammar->GetConjunctions()->IsDefaultConjunction("OR"));

  TGrammarSettings basic;
  basic.UseAdditionalSyntax = false;
  auto plain = std::make_shared<TDSMLexerGrammar>(basic);
  EXPECT_FALSE(plain->GetProperties()->IsProperty("size:"));
  EXPECT_TRUE(plain->GetProperties()->IsProperty("attribute:"));

  // Removing the default property leaves a default with an empty identifier rather than an error.
  grammar->GetProperties()->RemoveProperty("name:");
  EXPECT_TRUE(grammar->GetProperties()->GetDefaultProperty().Identifier.empty());
  EXPECT_FALSE(grammar->GetProperties()->IsProperty("NAME:"));
}

TEST(QueryLexer, MetaDataKeywordsOnlyWhenSwitchedOn) {
  auto grammar = SearchGrammar();
  EXPECT_FALSE(grammar->GetProperties()->IsProperty("System.Author"));
  TDSMParserSyntax::RegisterMetaDataProperties(*grammar);
  EXPECT_TRUE(grammar->GetProperties()->IsProperty("System.Author"));
  // The keyword must also bring the function that builds its condition, not merely be recognised.
  EXPECT_TRUE(grammar->GetProperties()->GetPropertySettings("System.Author").PropertyFunction);
}

TEST(QueryLexer, LongTextsLexInOnePass) {
  // Many words, brackets, keywords and an unclosed quote: every character
  // belongs to exactly one token.
  std::string text;
  // Multiples of 7 give brackets, the remaining multiples of 5 a size condition and the others a
  // word with a lone quote: 10,110 characters in total.
  for (int i = 0; i < 2000; ++i)
    text += (i % 7 == 0) ? "(a OR b) " : (i % 5 == 0 ? "size:>1MB " : "\"x ");
  std::string raw;
  Tokens(SearchGrammar(), text, &raw);
  // Comparing inside EXPECT_TRUE keeps a failure from printing both long texts.
  EXPECT_TRUE(raw == text);
}

} // namespace
} // namespace norvane
