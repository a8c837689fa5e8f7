// Tests of the query parser and the property keywords: query texts and the
// fixed-language text of the tree they give, the same trees evaluated on a
// few items, brackets, conjunctions from left to right, bare words read as
// extension, group, size or date, errors with their positions, conditions
// that never inherit a value from the one before, and many threads parsing
// with one parser.
#include "search/QueryParser.h"

#include "ExpressionTestSupport.h"
#include "platform/Exceptions.h"
#include "platform/Locale.h"
#include "search/Patterns.h"
#include "search/QuerySyntax.h"
#include "services/GlobalContainer.h"
#include "services/Localization.h"
#include "settings/FileTypeGroups.h"
#include "tests/services/CatalogueTestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using exprtest::TTestItem;

/// The file groups of the settings in these tests.
class TQueryGroupsProvider final : public IFileTypeGroupsProvider {
public:
  // Gives the container the same list that tests can also pass to a parser through its settings.
  std::shared_ptr<IFileTypeGroups> GetFileTypes() override { return Groups(); }
  static std::shared_ptr<IFileTypeGroups> Groups() {
    // Built once, on first use, and shared from then on. One caption has two words and the other a
    // capital letter, which the caption tests rely on.
    static const std::shared_ptr<IFileTypeGroups> groups = [] {
      auto list = std::make_shared<TFileTypeGroups>();
      list->Add(std::make_shared<TFileTypeGroup>("office documents", "*.doc;*.xls", "", ""));
      list->Add(std::make_shared<TFileTypeGroup>("Pictures", "*.png", "", ""));
      return list;
    }();
    return groups;
  }
};

/// Fixes the format settings (ISO-like dates, "yyyy-MM-dd" with "-") and
/// installs the pattern services and the file groups.
class QueryParserTest : public ::testing::Test {
protected:
  // The format settings and the container are global, so they are set before each test.
  // Registrations come before Build, and the parser tests then read dates such as 2020-05-01 in
  // the short date format.
  void SetUp() override {
    TFormatSettings settings = TFormatSettings::Invariant();
    settings.ShortDateFormat = "yyyy-MM-dd";
    settings.DateSeparator = "-";
    SetFormatSettings(settings);
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    RegisterPatternServices(container);
    container.RegisterType<IFileTypeGroupsProvider, TQueryGroupsProvider>();
    container.Build();
  }
  // Undoes the global changes for tests that run later in the same process: the formats are reset,
  // and the groups provider is replaced by one that gives null, followed by another Build.
  void TearDown() override {
    ResetFormatSettings();
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    container.RegisterType<IFileTypeGroupsProvider>().DelegateTo(
        []() -> std::shared_ptr<IFileTypeGroupsProvider> { return nullptr; });
    container.Build();
  }

  // A missing tree becomes "<null>", so queries without a result fit in the same tables as the
  // others.
  static std::string Text(const std::shared_ptr<IExpression>& pExpression) {
    return pExpression ? pExpression->ToInvariantString() : std::string("<null>");
  }
  // Makes a new parser for each call, so no case can depend on a query parsed before it. pLanguage
  // switches on the reading of bare words as sizes, dates or extensions.
  std::string Parse(std::string_view pText, bool pLanguage = false) const {
    TGrammarSettings settings;
    settings.LanguageProcessing = pLanguage;
    return Text(TDSMExpressionParser(settings).Parse(pText));
  }
};

struct TParseCase {
  const char* Query;
  const char* Tree;
};

TEST_F(QueryParserTest, QueriesGiveTheirTrees) {
  // The expected texts list operands in sorted order, not in query order: "foo bar" shows bar
  // first, and an operand in brackets comes before a bare one because "(" sorts before letters.
  // Grouping still follows the query from left to right, so "a OR b c" is (a OR b) AND c. A
  // condition without a usable value is dropped: "a name:;" leaves just a. Unbalanced brackets
  // give no tree at all.
  const TParseCase cases[] = {
      {"", "<null>"},
      {"   ", "<null>"},
      {"foo", "Name matches pattern \"*foo*\""},
      {"foo bar", "(Name matches pattern \"*bar*\") AND (Name matches pattern \"*foo*\")"},
      {"foo,bar", "(Name matches pattern \"*bar*\") OR Name matches pattern \"*foo*\""},
      {"foo OR bar", "(Name matches pattern \"*bar*\") OR Name matches pattern \"*foo*\""},
      {"foo and bar", "(Name matches pattern \"*and*\") AND (Name matches pattern \"*bar*\") AND "
                      "(Name matches pattern \"*foo*\")"},
      {"ANDROID", "Name matches pattern \"*ANDROID*\""},
      {"ORACLE", "Name matches pattern \"*ORACLE*\""},
      {"PROGRA~1", "Name matches pattern \"*PROGRA~1*\""},
      // An operator at the start of a word starts a new condition.
      {"foo >5", "(Name matches pattern \"*5*\") AND (Name matches pattern \"*foo*\")"},
      {"foo>5", "Name matches pattern \"*foo>5*\""},
      // Left to right, no precedence.
      {"a OR b c", "((Name matches pattern \"*b*\") OR Name matches pattern \"*a*\") AND (Name "
                   "matches pattern \"*c*\")"},
      {"a b OR c", "((Name matches pattern \"*a*\") AND (Name matches pattern \"*b*\")) OR (Name "
                   "matches pattern \"*c*\")"},
      // Brackets.
      {"(a OR b) c", "((Name matches pattern \"*b*\") OR Name matches pattern \"*a*\") AND (Name "
                     "matches pattern \"*c*\")"},
      {"c (a OR b)", "((Name matches pattern \"*b*\") OR Name matches pattern \"*a*\") AND (Name "
                     "matches pattern \"*c*\")"},
      {"x OR (a b)", "((Name matches pattern \"*a*\") AND (Name matches pattern \"*b*\")) OR Name "
                     "matches pattern \"*x*\""},
      {"x (a) OR b", "((Name matches pattern \"*a*\") AND (Name matches pattern \"*x*\")) OR (Name "
                     "matches pattern \"*b*\")"},
      {"((a))", "Name matches pattern \"*a*\""},
      {"(a", "<null>"},
      {"a)", "<null>"},
      {")a(", "<null>"},
      {"()", "<null>"},
      // Missing values and lists without items.
      {"name:", "<null>"},
      {"foo name:", "Name matches pattern \"*foo*\""},
      {"name:;;", "<null>"},
      {"a name:;", "Name matches pattern \"*a*\""},
      {"a b name:;", "(Name matches pattern \"*a*\") AND (Name matches pattern \"*b*\")"},
      {"name:; a", "Name matches pattern \"*a*\""},
      // Names.
      {"size:>1MB name:foo", "(Name matches pattern \"*foo*\") AND Size > 1 MB"},
      {"name:=foo", "Name matches pattern \"*foo*\""},
      {"name:==foo", "Name matches pattern \"*=foo*\""},
      {"name:!=foo", "Name does not match pattern \"*foo*\""},
      {"NAME:~^foo", "Name matches Regular Expression \"^foo\""},
      {"name:~a(b)", "Name matches Regular Expression \"a(b)\""},
      {"name:a;b;c", "Name matches pattern \"*a*\" OR Name matches pattern \"*b*\" OR Name matches "
                     "pattern \"*c*\""},
      {"name:*.txt", "Name matches pattern \"*.txt\""},
      {"name:\"exact\"", "Name matches pattern \"exact\""},
      {"name:\"ex*ct\"", "Name matches pattern \"*ex*ct*\""},
      {"name:/temp/x", "DisplayPath matches pattern \"*/temp/x*\""},
      {"name:a/b;c",
       "DisplayPath matches pattern \"*a/b*\" OR DisplayPath matches pattern \"*c*\""},
      // Paths.
      {"path:temp", "AnyParentFolderName matches pattern \"*temp*\""},
      {"path:/tmp/*", "FullPath matches pattern \"/tmp/*\""},
      {"path:~foo", "AnyParentFolderName matches Regular Expression \".*foo.*\""},
      {"path:my docs", "AnyParentFolderName matches pattern \"*my docs*\""},
      // Extensions and groups.
      {"ext:txt;doc", "FileType equals \".doc\" OR FileType equals \".txt\""},
      {"ext:*.txt", "FileType equals \"*.txt\""},
      {"ext:!=txt", "FileType does not equal \".txt\""},
      {"extension:\".a;b\"", "FileType equals \".a;b\""},
      // Content.
      {"content:hello world", "FileContentCaseInsensitive contains \"hello world\""},
      {"content:\"foo\"", "FileContentCaseInsensitive contains \"foo\""},
      {"content:~fo+", "FileContentCaseInsensitive matches Regular Expression \"fo+\""},
      {"content:a,b", "FileContentCaseInsensitive contains \"a,b\""},
      // Attributes.
      {"attribute:HS", "Attributes [HS] set"},
      {"attribute:h s", "Attributes [HS] set"},
      {"attribute:!=R", "Attributes [R] not set"},
      {"attribute:XY", "Attributes [] set"},
      // Sizes.
      {"size:>10MB", "Size > 10 MB"},
      {"size:>1000", "Size > 1 KB"},
      {"size:1MB-2MB", "Size <= 2 MB AND Size >= 1 MB"},
      {"size:1-2", "Size <= 2 MB AND Size >= 1 MB"},
      {"size:>abc", "Size > 8,388,608 TB"},
      {"allocated:<=4KB", "Allocated <= 4 KB"},
      // Owner and keywords.
      {"owner:bob;alice", "Owner contains \"alice\" OR Owner contains \"bob\""},
      {"keyword:x", "System.Keywords contains \"x\""},
  };
  // Some trees hide a rule: one path delimiter in "name:a/b;c" moves both items to the display
  // path, and "size:1-2" counts in MB. "size:>abc" becomes a comparison with 8,388,608 TB, which
  // is 2^63 bytes, so an unreadable size matches nothing instead of being ignored.
  for (const auto& c : cases)
    EXPECT_EQ(Parse(c.Query), c.Tree) << c.Query;
}

TEST_F(QueryParserTest, BareWordsAlsoReadAsExtensionSizeOrDate) {
  // The second reading is added with OR and the name condition stays, so a file named "10MB" is
  // still found. A number without a unit, as in 1234, stays a name, and so does a value behind an
  // explicit "name:".
  const TParseCase cases[] = {
      {".txt", "FileType equals \".txt\" OR Name matches pattern \"*.txt*\""},
      {"10MB", "Name matches pattern \"*10MB*\" OR Size = 10 MB"},
      {"report", "Name matches pattern \"*report*\""},
      {"1234", "Name matches pattern \"*1234*\""},
      {"name:10MB", "Name matches pattern \"*10MB*\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Parse(c.Query, true), c.Tree) << c.Query;
  // A date: the name OR the day's modification condition.
  EXPECT_EQ(Parse("2020-05-01", true),
            Parse("modified:2020-05-01") + " OR Name matches pattern \"*2020-05-01*\"");
  EXPECT_EQ(Parse("2020-05-01-2020-05-31", true),
            Parse("modified:2020-05-01-2020-05-31") +
                " OR Name matches pattern \"*2020-05-01-2020-05-31*\"");
  // Without language processing a bare word is only a name.
  EXPECT_EQ(Parse("10MB"), "Name matches pattern \"*10MB*\"");
}

TEST_F(QueryParserTest, BareWordsSpellingAGroupCaptionAlsoGiveTheGroup) {
  TGrammarSettings settings;
  settings.LanguageProcessing = true;
  // The captions that bare words are compared with come from these settings.
  settings.AvailableFileGroups = TQueryGroupsProvider::Groups();
  TDSMExpressionParser parser(settings);
  // The caption spans two words. They stay two name conditions joined by AND, and the group is an
  // alternative to both together.
  EXPECT_EQ(Text(parser.Parse("office documents")),
            "((Name matches pattern \"*documents*\") AND (Name matches pattern \"*office*\")) OR "
            "FileType equals \"office documents\"");
  // Only the word that spells the caption gets the alternative; x must match in either case.
  EXPECT_EQ(Text(parser.Parse("Pictures x")),
            "(FileType equals \"Pictures\" OR Name matches pattern \"*Pictures*\") AND (Name "
            "matches pattern \"*x*\")");
  // The caption is compared with its case.
  EXPECT_EQ(Text(parser.Parse("pictures")), "Name matches pattern \"*pictures*\"");
}

TEST_F(QueryParserTest, ContentFieldSearchesTextsJoinedOnlyByAndOr) {
  // The lexer gives "alpha" and "beta" as separate values, and the parser puts them back together
  // with their space into one searched text. An operator such as "~" works here without a property
  // before it, and "name:" is searched as plain text.
  TExpressionParser parser(std::make_shared<TContentLexerGrammar>());
  EXPECT_EQ(Text(parser.Parse("alpha beta OR gamma")),
            "FileContentCaseInsensitive contains \"alpha beta\" OR FileContentCaseInsensitive "
            "contains \"gamma\"");
  EXPECT_EQ(Text(parser.Parse("a,b AND ~c+")),
            "FileContentCaseInsensitive contains \"a,b\" AND FileContentCaseInsensitive matches "
            "Regular Expression \"c+\"");
  EXPECT_EQ(Text(parser.Parse("name:x")), "FileContentCaseInsensitive contains \"name:x\"");
}

TEST_F(QueryParserTest, TreesSelectTheExpectedItems) {
  // Reads the time with the ISO settings instead of the current ones, so the items do not depend
  // on the formats set by the fixture.
  auto at = [](const char* pIso) {
    TDateTime local = 0;
    EXPECT_TRUE(TryStrToDateTime(pIso, local, TDateUtils::GetISOFormatSettings()));
    return TVellFileTime::FromDateTime(local).ToInt64();
  };
  auto item = [&](const char* pName, int64_t pSize, const char* pModified, TAttributes pAttrs) {
    TTestItem result;
    result.Text(TViewType::vt_Name, pName)
        .Value(TViewType::vt_Size, pSize)
        .Value(TViewType::vt_LastChange, at(pModified))
        .Attributes(pAttrs);
    return result;
  };
  // Attributes: bit 0 read-only, bit 1 hidden.
  std::vector<TTestItem> items;
  // The values sit on the edges of the queries: 3 MB and 1 MB are the two ends of "size:1MB-3MB",
  // 23:00 on 31 May is still inside the month, and one second past midnight on 1 June is outside
  // it.
  items.push_back(item("report.txt", 500, "2020-05-01 12:00:00", 0));
  items.push_back(item("Report_final.doc", 3 * 1048576, "2020-05-31 23:00:00", 1));
  items.push_back(item("photo.png", 20 * 1048576, "2020-06-01 00:00:01", 2));
  items.push_back(item("android.apk", 1048576, "2019-12-31 23:59:59", 3));

  struct TEvalCase {
    const char* Query;
    // The letters follow the order in which the items were added, so ".x.x" means the second and
    // the fourth.
    const char* Matches; // one letter per item, x = match
  };
  // A date stands for its whole day. "modified:>2020-05-31" leaves out the item changed at 23:00
  // that day and takes the one from 00:00:01 on the next, while "modified:!=2020-05-01" leaves out
  // the item changed at noon. In "2020-05-31 OR size:>10MB" the second item matches by its date
  // and the third by its size. Names match without regard to case, so "report" also finds
  // "Report_final.doc".
  const TEvalCase cases[] = {
      {"report", "xx.."},
      {"\"report.txt\"", "x..."},
      {"report final", ".x.."},
      {"report OR photo", "xxx."},
      {"report photo OR android", "...x"},
      {"(report OR photo) size:>1MB", ".xx."},
      {"size:1MB-3MB", ".x.x"},
      {"size:<1KB", "x..."},
      {"size:>abc", "...."},
      {"modified:2020-05-01-2020-05-31", "xx.."},
      {"modified:<2020-05-01", "...x"},
      {"modified:>2020-05-31", "..x."},
      {"modified:!=2020-05-01", ".xxx"},
      {"attribute:R", ".x.x"},
      {"attribute:!=H", "xx.."},
      {"attribute:XY", "...."},
      {"name:~^rep", "xx.."},
      {"modified:2020-05-01", "x..."},
      {"modified:>=2020-05-01 modified:<=2020-05-31", "xx.."},
      {"2020-05-31 OR size:>10MB", ".xx."},
      {"name:!=report", "..xx"},
      {"ANDROID", "...x"},
      {"a name:; pk", "...x"},
  };
  TGrammarSettings settings;
  settings.LanguageProcessing = true;
  // One parser serves all the cases, so they also run on a parser that has been used before.
  TDSMExpressionParser parser(settings);
  for (const auto& c : cases) {
    auto tree = parser.Parse(c.Query);
    // Stops here on a missing tree, because the loop below dereferences it.
    ASSERT_TRUE(tree) << c.Query;
    std::string got;
    for (auto& entry : items)
      got += tree->Matches(entry)->Value() == TMatchResultValue::Match ? 'x' : '.';
    EXPECT_EQ(got, c.Matches) << c.Query;
  }
}

TEST_F(QueryParserTest, ConditionsNeverInheritTheValueOfThePreviousOne) {
  TDSMExpressionParser parser(TGrammarSettings::Default());
  // This parser never sees the queries that prepare the other one, so its trees show what a query
  // means on its own.
  TDSMExpressionParser fresh(TGrammarSettings::Default());
  // An unreadable range, and "~" after a size, read the same whatever the
  // parser built before.
  for (const char* before : {"size:>5MB", "size:<=1KB", "size:1-9"}) {
    // The preparing queries set a lower limit, an upper limit and a range, which are the values a
    // later unreadable condition could pick up by mistake.
    ASSERT_TRUE(parser.Parse(before));
    for (const char* query : {"size:=1-2-3", "size:~5MB", "size:=-5", "modified:~2020-05-01"})
      EXPECT_EQ(Text(parser.Parse(query)), Text(fresh.Parse(query))) << before << " then " << query;
  }
  // Within one query the conditions stay apart as well: "~" after a size reads as "equals", with
  // its own 1 MB and not the 5 MB before it.
  EXPECT_EQ(Text(parser.Parse("size:>5MB size:~1MB")), "Size = 1 MB AND Size > 5 MB");
}

TEST_F(QueryParserTest, DatesReadInTheUsersFormatAndTheInvariantOne) {
  TFormatSettings german = TFormatSettings::Invariant();
  german.ShortDateFormat = "dd.MM.yyyy";
  german.DateSeparator = ".";
  // Replaces the formats set by SetUp; TearDown resets them.
  SetFormatSettings(german);
  const std::string day = Parse("modified:01.05.2020");
  // Day and month must come in the user's order: read the other way round, 01.05.2020 would be 5
  // January.
  EXPECT_NE(day.find("2020-05-01T00:00:00"), std::string::npos) << day;
  // The form with the year first is still accepted and gives the same condition as the German one.
  EXPECT_EQ(Parse("modified:2020-05-01"), day);
  const std::string month = Parse("modified:01.05.2020-31.05.2020");
  // The range runs to the last second of its end day, so files changed during 31 May are included.
  EXPECT_NE(month.find("2020-05-31T23:59:59"), std::string::npos) << month;
  EXPECT_EQ(Parse("01.05.2020", true), day + " OR Name matches pattern \"*01.05.2020*\"");
  // Not a date in these formats (and a path delimiter makes it a path).
  EXPECT_EQ(Parse("05/01/2020", true), "DisplayPath matches pattern \"*05/01/2020*\"");
}

TEST_F(QueryParserTest, BadInputIsExplainedWithItsPosition) {
  TDSMExpressionParser parser(TGrammarSettings::Default());
  struct TErrorCase {
    const char* Query;
    const char* Message;
    // Counted in characters from 1. In "äb) c" the bracket is at 3, although ä takes two bytes in
    // UTF-8.
    int32_t Position;
  };
  // A missing bracket is reported where the unmatched one was opened. In "(a (b) c" the inner pair
  // is complete, so the position is 1 and not 4.
  const TErrorCase cases[] = {
      {"a (b", "Missing closing bracket", 3},
      {"äb) c", "Closing bracket without opening bracket", 3},
      {"(a (b) c", "Missing closing bracket", 1},
  };
  for (const auto& c : cases) {
    // TryParse returns the error in its result, where Parse gives no tree for the same unbalanced
    // brackets.
    auto result = parser.TryParse(c.Query);
    EXPECT_TRUE(result.Failed) << c.Query;
    EXPECT_FALSE(result.Expression) << c.Query;
    ASSERT_EQ(result.Diagnostics.size(), 1u) << c.Query;
    EXPECT_EQ(result.Diagnostics[0].Message, c.Message) << c.Query;
    EXPECT_EQ(result.Diagnostics[0].Position, c.Position) << c.Query;
  }
  // Values that cannot be read and a word that looks like a mistyped
  // keyword: the tree stands, with hints.
  auto hinted = parser.TryParse("nmae:foo x size:>abc modified:soon");
  EXPECT_FALSE(hinted.Failed);
  ASSERT_TRUE(hinted.Expression);
  // The hints come in the order of the query: the word at 1, then the two values.
  ASSERT_EQ(hinted.Diagnostics.size(), 3u);
  EXPECT_EQ(hinted.Diagnostics[0].Message, "Unknown property 'nmae:'");
  EXPECT_EQ(hinted.Diagnostics[0].Position, 1);
  EXPECT_EQ(hinted.Diagnostics[1].Message, "'abc' is not a size");
  // A hint about a value points at the value, not at its keyword: "size:" starts at 12, ">" is at
  // 17 and "abc" begins at 18.
  EXPECT_EQ(hinted.Diagnostics[1].Position, 18);
  EXPECT_EQ(hinted.Diagnostics[2].Message, "'soon' is not a date");
  EXPECT_EQ(hinted.Diagnostics[2].Position, 31);
  // Readable values give no hints, and a word with a colon such as "C:x" is not taken for a
  // mistyped property.
  EXPECT_TRUE(parser.TryParse("C:x size:>10MB size:1-2 modified:2020-05-01").Diagnostics.empty());
  auto range = parser.TryParse("size:=1-2-3");
  ASSERT_EQ(range.Diagnostics.size(), 1u);
  // The whole range is quoted, since "1-2-3" has no single part that could be called wrong.
  EXPECT_EQ(range.Diagnostics[0].Message, "'1-2-3' is not a size");
  EXPECT_EQ(range.Diagnostics[0].Position, 7);
}

// A pattern that does not compile would make every item quietly not match:
// the query fails with the engine's reason and the pattern's place.
TEST_F(QueryParserTest, RegularExpressionsThatDoNotCompileFailTheQuery) {
  TDSMExpressionParser parser(TGrammarSettings::Default());
  struct TCase {
    const char* Query;
    bool Fails;
    int32_t Position;
  };
  // The position is that of the pattern, after the keyword and the operator: in "report name:~(a"
  // the keyword starts at 8, "~" is at 13 and the pattern at 14. The last two patterns compile, so
  // brackets and "|" in a pattern are not errors in themselves.
  const TCase cases[] = {
      {"report name:~(a", true, 14},         {"name:!~[x", true, 8},    {"a OR name:~x[", true, 12},
      {"name:~^(song|budget)\\s", false, 0}, {"name:~a(b)c", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Query);
    auto result = parser.TryParse(c.Query);
    EXPECT_EQ(result.Failed, c.Fails);
    // A failed query must not hand out a tree, and a query that compiles must.
    EXPECT_EQ(static_cast<bool>(result.Expression), !c.Fails);
    if (!c.Fails) {
      EXPECT_TRUE(result.Diagnostics.empty());
      continue;
    }
    ASSERT_EQ(result.Diagnostics.size(), 1u);
    EXPECT_EQ(result.Diagnostics[0].Position, c.Position);
    EXPECT_NE(result.Diagnostics[0].Detail.find("regular expression"), std::string::npos)
        << result.Diagnostics[0].Detail;
  }
  // The content field's grammar is checked the same way.
  TExpressionParser content(std::make_shared<TContentLexerGrammar>());
  // An unclosed "[" fails here as well, and closing it is enough to make the query pass.
  EXPECT_TRUE(content.TryParse("~a[").Failed);
  EXPECT_FALSE(content.TryParse("~a[b]").Failed);
}

// Parse and TryParse go through one check of the patterns: a query that one
// refuses, the other refuses with the same message. Among the cases, two
// inputs the fuzz target found taken by Parse: a pattern that is not UTF-8,
// and one that is not closed before the NUL bytes that end the text.
TEST_F(QueryParserTest, BothEntryPointsRefuseAPatternThatDoesNotCompileAlike) {
  // The second grammar reads bare words as well as keywords, which is a different way to reach a
  // pattern than an explicit "name:~".
  TGrammarSettings words;
  words.LanguageProcessing = true;
  words.SupportBrackets = true;
  // The cases below choose a grammar by its index in this array.
  const std::shared_ptr<ILexerGrammar> grammars[] = {
      std::make_shared<TDSMLexerGrammar>(TGrammarSettings::Default()),
      std::make_shared<TDSMLexerGrammar>(words), std::make_shared<TContentLexerGrammar>()};
  struct TCase {
    size_t Grammar;
    // A std::string, because one query contains NUL bytes, at which a C string would end.
    std::string Query;
    const char* Read; // the query as the message quotes it
    int32_t Position;
    const char* Reason;
  };
  // The length 12 keeps the two NUL bytes and the "c" after them; the expected message ends before
  // the first NUL. In "bad( y" the pattern includes the space, because "~" does not end at spaces.
  // The byte C3 announces a second byte that "(" cannot be, so that pattern is not valid UTF-8.
  const TCase cases[] = {
      {0, "name:~a(b) c\x83", "name:~a(b) c\x83", 7,
       "\"a(b) c\x83\": UTF-8 error: isolated byte with 0x80 bit set at offset 6"},
      {0, std::string("name:~a(b\0\0c", 12), "name:~a(b", 7,
       "\"a(b\": missing closing parenthesis at offset 3"},
      {1, "x ~\xC3(", "x ~\xC3(", 4, "UTF-8 error"},
      {1, "(a) OR name:!~[x", "(a) OR name:!~[x", 15, "missing terminating ]"},
      {1, "name:~ok name:~bad( y", "name:~ok name:~bad( y", 16,
       "\"bad( y\": missing closing parenthesis"},
      {2, "a ~\x83", "a ~\x83", 4, "UTF-8 error"},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the bytes that could not be printed as they are.
    SCOPED_TRACE(testing::PrintToString(c.Query));
    TExpressionParser parser(grammars[c.Grammar]);
    const TQueryParseResult result = parser.TryParse(c.Query);
    ASSERT_TRUE(result.Failed);
    EXPECT_FALSE(result.Expression);
    ASSERT_EQ(result.Diagnostics.size(), 1u);
    const TQueryDiagnostic& diagnostic = result.Diagnostics[0];
    EXPECT_EQ(diagnostic.Message, std::string("Failed to parse: ") + c.Read);
    EXPECT_EQ(diagnostic.Position, c.Position);
    EXPECT_NE(diagnostic.Detail.find(c.Reason), std::string::npos) << diagnostic.Detail;
    // Parse must throw what TryParse reported: the same message outside and the detail as the
    // inner exception.
    try {
      parser.Parse(c.Query);
      // ADD_FAILURE lets the remaining cases run, where FAIL would leave the test.
      ADD_FAILURE() << "Parse took the query";
    } catch (const EInvalidArgumentValue& e) {
      EXPECT_EQ(e.what(), diagnostic.Message);
      // Must hold before the rethrow, since rethrowing an empty exception pointer is undefined.
      ASSERT_TRUE(e.InnerException());
      try {
        std::rethrow_exception(e.InnerException());
      } catch (const EInvalidArgumentValue& inner) {
        EXPECT_EQ(inner.what(), diagnostic.Detail);
      }
    }
  }
}

TEST_F(QueryParserTest, ConditionErrorsBecomeFailedToParseWithTheText) {
  auto grammar = std::make_shared<TDSMLexerGrammar>(TGrammarSettings::Default());
  // Adds a keyword whose builder throws, so the parser's handling of errors from a condition can
  // be tested without a real faulty one. The value chooses the kind: "arg" throws an invalid
  // argument, anything else a runtime error.
  grammar->GetProperties()->AddProperty(
      "boom:",
      [](std::string_view, std::string_view pValue,
         std::string_view) -> std::shared_ptr<IExpression> {
        if (pValue == "arg")
          throw EInvalidArgumentValue("bad value");
        throw std::runtime_error("broken");
      },
      "", false);
  TExpressionParser parser(grammar);
  try {
    parser.Parse("a boom:arg");
    FAIL() << "no exception";
  } catch (const EInvalidArgumentValue& e) {
    // The outer message quotes the whole query, while the builder's own text is kept in the inner
    // exception.
    EXPECT_STREQ(e.what(), "Failed to parse: a boom:arg");
    ASSERT_TRUE(e.InnerException());
    EXPECT_THROW(std::rethrow_exception(e.InnerException()), EInvalidArgumentValue);
  }
  auto result = parser.TryParse("a boom:arg");
  ASSERT_TRUE(result.Failed);
  EXPECT_EQ(result.Diagnostics[0].Message, "Failed to parse: a boom:arg");
  EXPECT_EQ(result.Diagnostics[0].Detail, "bad value");
  // For an error raised by the builder the position is that of the keyword: "boom:" starts at 3,
  // its value at 8.
  EXPECT_EQ(result.Diagnostics[0].Position, 3);
  // Any other error is explained the same way by TryParse.
  auto other = parser.TryParse("x (boom:y)");
  ASSERT_TRUE(other.Failed);
  EXPECT_EQ(other.Diagnostics[0].Detail, "broken");
  EXPECT_EQ(other.Diagnostics[0].Position, 4);
}

TEST_F(QueryParserTest, DeepBracketsAreRefusedInsteadOfExhaustingTheStack) {
  TDSMExpressionParser parser(TGrammarSettings::Default());
  const int ok = TExpressionParser::cMaxBracketDepth;
  // Exactly the allowed depth must still parse, and the redundant brackets leave no trace in the
  // tree.
  std::string fine = std::string(ok, '(') + "a" + std::string(ok, ')');
  EXPECT_EQ(Text(parser.Parse(fine)), "Name matches pattern \"*a*\"");
  std::string deep = std::string(100000, '(') + "a" + std::string(100000, ')');
  // Too deep a nesting throws, unlike unbalanced brackets, for which Parse gives null.
  EXPECT_THROW(parser.Parse(deep), EInvalidArgumentValue);
  auto result = parser.TryParse(deep);
  ASSERT_TRUE(result.Failed);
  // The brackets start at position 1, so the first one beyond the limit is at the limit plus one.
  EXPECT_EQ(result.Diagnostics[0].Position, ok + 1);
}

/// The parser's messages with the program's German catalogue registered.
class QueryParserLanguageTest : public QueryParserTest {
protected:
  // The language is set to English before the catalogue is registered, so a test starts with
  // English messages and switches by itself.
  void SetUp() override {
    QueryParserTest::SetUp();
    TLocalization::SetCurrentLanguage("en");
    TLocalization::RegisterCatalogue("de", l10ntest::GermanCatalogue());
  }
  // Goes back to English before the German catalogue is removed, so the current language is not
  // the one being taken away.
  void TearDown() override {
    TLocalization::SetCurrentLanguage("en");
    TLocalization::UnregisterCatalogue("de");
    QueryParserTest::TearDown();
  }

  /// What the parser made of the queries: whether Parse raised or gave
  /// nothing, and what TryParse explained, in the current language.
  struct TOutcome {
    // Stays false when Parse returns normally, so a missing exception shows up in the test that
    // compares the outcomes.
    bool DeepRaised = false;
    std::string DeepMessage, DeepInner;
    bool UnbalancedGaveNull = false;
    std::vector<std::string> Messages;
    // Holds one entry for each message, in the same order.
    std::vector<int32_t> Positions;
  };
  // Runs the same queries in whatever language is current. The test calls it once for each
  // language and compares the results, which catches a decision that depends on the translated
  // text of an error.
  static TOutcome Outcome() {
    TDSMExpressionParser parser(TGrammarSettings::Default());
    TOutcome outcome;
    // One level more than allowed, the smallest depth that is refused.
    const int depth = TExpressionParser::cMaxBracketDepth + 1;
    const std::string deep = std::string(depth, '(') + "a" + std::string(depth, ')');
    try {
      parser.Parse(deep);
    } catch (const EInvalidArgumentValue& error) {
      outcome.DeepRaised = true;
      outcome.DeepMessage = error.what();
      try {
        std::rethrow_exception(error.InnerException());
      } catch (const std::exception& inner) {
        outcome.DeepInner = inner.what();
      }
    }
    outcome.UnbalancedGaveNull = parser.Parse("a (b") == nullptr;
    for (const char* query : {"a (b", "äb) c", "(((((((((a", "a OR name:~x["}) {
      auto result = parser.TryParse(query);
      EXPECT_TRUE(result.Failed) << query;
      for (const auto& diagnostic : result.Diagnostics) {
        // Without a detail the entry ends in " | ", which the expected texts include.
        outcome.Messages.push_back(diagnostic.Message + " | " + diagnostic.Detail);
        outcome.Positions.push_back(diagnostic.Position);
      }
    }
    // These queries do not fail, so their hints are collected by message alone, after the errors.
    for (const auto& hint : parser.TryParse("nmae:foo x size:>abc modified:soon").Diagnostics) {
      outcome.Messages.push_back(hint.Message);
      outcome.Positions.push_back(hint.Position);
    }
    return outcome;
  }
};

TEST_F(QueryParserLanguageTest, ErrorsAreShownInGermanAndDecidedAsInEnglish) {
  // Must be taken before the language changes.
  const TOutcome english = Outcome();
  TLocalization::SetCurrentLanguage("de");
  // Without this check a switch that did not work would compare English with English.
  ASSERT_EQ(TLocalization::GetCurrentLanguage(), "de");
  const TOutcome german = Outcome();

  // The same decisions: brackets nested too deeply raise, unbalanced ones
  // give no tree, and every diagnostic stands at the same place.
  EXPECT_TRUE(english.DeepRaised);
  EXPECT_TRUE(german.DeepRaised);
  EXPECT_TRUE(english.UnbalancedGaveNull);
  EXPECT_TRUE(german.UnbalancedGaveNull);
  EXPECT_EQ(german.Positions, english.Positions);

  const std::string levels = std::to_string(TExpressionParser::cMaxBracketDepth);
  EXPECT_EQ(english.DeepInner, "Brackets nested deeper than " + levels + " levels");
  EXPECT_EQ(german.DeepInner, "Klammern tiefer als " + levels + " Ebenen verschachtelt");
  // Only the start is compared, because the message goes on to quote the long query.
  EXPECT_TRUE(german.DeepMessage.starts_with("Auswertung fehlgeschlagen: (("))
      << german.DeepMessage;
  // Four failing queries with one diagnostic each and three hints; the size is checked before the
  // entries are read by index.
  ASSERT_EQ(german.Messages.size(), 7u);
  EXPECT_EQ(german.Messages[0], "Schließende Klammer fehlt | ");
  EXPECT_EQ(german.Messages[1], "Schließende Klammer ohne öffnende Klammer | ");
  EXPECT_EQ(german.Messages[2], "Schließende Klammer fehlt | ");
  // The text after the last colon is the engine's own reason, so the comparison stops there. The
  // quotation marks around the pattern are also translated.
  EXPECT_TRUE(german.Messages[3].starts_with(
      "Auswertung fehlgeschlagen: a OR name:~x[ | ungültiger regulärer Ausdruck „x[“: "))
      << german.Messages[3];
  EXPECT_TRUE(english.Messages[3].starts_with(
      "Failed to parse: a OR name:~x[ | invalid regular expression \"x[\": "))
      << english.Messages[3];
  EXPECT_EQ(german.Messages[4], "Unbekannte Eigenschaft „nmae:“");
  EXPECT_EQ(german.Messages[5], "„abc“ ist keine Größe");
  EXPECT_EQ(german.Messages[6], "„soon“ ist kein Datum");
  EXPECT_EQ(english.Messages[0], "Missing closing bracket | ");
  EXPECT_EQ(english.Messages[4], "Unknown property 'nmae:'");
}

TEST_F(QueryParserTest, ManyThreadsParseWithOneParser) {
  TDSMExpressionParser parser(TGrammarSettings::Default());
  const std::vector<std::string> queries{"size:>5MB name:x",
                                         "size:=1-2-3",
                                         "a (b OR c) d",
                                         "modified:>=2020-05-01 ext:txt",
                                         "size:~1MB",
                                         "content:x y, z",
                                         "path:a b OR name:\"q\""};
  // Computed on one thread first, so the threads are compared with results that no other thread
  // could have disturbed.
  std::vector<std::string> expected;
  for (const auto& query : queries)
    expected.push_back(Text(parser.Parse(query)));
  // Atomic, because several threads may count a mismatch at the same moment.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // Threads started one after the other begin at different queries: thread 0 at query 0,
        // thread 1 at query 1, and thread 7 at 0 again, as there are seven. This mixes sizes,
        // dates, names and texts in the shared parser, over 1,600 parses in total.
        size_t index = static_cast<size_t>(t + round) % queries.size();
        if (Text(parser.Parse(queries[index])) != expected[index])
          ++mismatches;
      }
    });
  // All threads must end before the count is read and before the parser and the lists they refer
  // to are destroyed.
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
} // namespace norvane
