// Tests of match highlighting: the segments each kind of condition makes of
// a cell text, whole-word boundaries, negated conditions, a "~" value that
// does not compile (no mark, no exception), and the conditions a tree
// contributes to a column, gathered and compiled once per column and
// expression.
#include "search/MatchHighlighting.h"

#include "foundation/ItemModelTypes.h"
#include "search/ExpressionsColumns.h"
#include "search/Patterns.h"
#include "search/QueryParser.h"
#include "services/GlobalContainer.h"
#include "settings/FileTypeGroups.h"
#include "settings/PatternLists.h"
#include "shell/ShellTypes.h"

#include <gtest/gtest.h>
#include <string>

namespace norvane {
namespace {

/// The line as "report_ [foo] _ [FOO] .txt": highlighted segments bracketed.
std::string Render(std::string_view pText, const THighlightLine& pLine) {
  std::string out;
  for (const THighlightSegment& segment : pLine) {
    if (!out.empty())
      out += ' ';
    std::string_view piece = pText.substr(segment.Offset, segment.Length);
    if (segment.Highlighted)
      out += '[' + std::string(piece) + ']';
    else
      out += piece;
  }
  return out;
}

struct THighlightCase {
  const char* Text;
  const char* Value;
  TStringOperator Operator;
  bool WholeWord;
  const char* Expected;
};

TEST(MatchHighlighting, ConditionsMarkWhatTheyMatch) {
  using op = TStringOperator;
  const THighlightCase cases[] = {
      {"report_foo_FOO.txt", "*foo*", op::Matches, false, "report_ [foo] _ [FOO] .txt"},
      {"report_2024.txt", "report*.txt", op::Matches, false, "[report] _2024 [.txt]"},
      // The anchors stay: a "report" later in the name is no match.
      {"my report.txt.bak", "report*.txt", op::Matches, false, "my report.txt.bak"},
      {"a foo b", "foo", op::Equals, true, "a  [foo]  b"},
      {"afoob", "foo", op::Equals, true, "afoob"},
      {"foo.foo", "fo*o", op::StartsWith, false, "[foo] .foo"},
      {"foo.foo", "foo", op::EndsWith, false, "foo. [foo]"},
      {"a+b (1).txt", "(1)", op::Contains, false, "a+b  [(1)] .txt"},
      {"x12y34", "[0-9]+", op::MatchesRegEx, false, "x [12] y [34]"},
      {"report_foo", "foo", op::NotContains, false, ""},
      {"report_foo", "foo", op::NotMatchesRegEx, false, ""},
      {"", "foo", op::Contains, false, ""},
      {"nothing", "foo", op::Contains, false, "nothing"},
      // "~" values the engine refuses mark nothing.
      {"abc(", "(", op::MatchesRegEx, false, "abc("},
      {"abc", "[a-", op::MatchesRegEx, false, "abc"},
      {"abc", "a{2,1}", op::MatchesRegEx, false, "abc"},
  };
  for (const THighlightCase& c : cases) {
    EXPECT_EQ(Render(c.Text, GetHighlightSegments(c.Text, c.Value, c.Operator, c.WholeWord)),
              c.Expected)
        << c.Text << " / " << c.Value;
  }
}

TEST(MatchHighlighting, InvalidRegExReportsTheEnginesReason) {
  std::string error;
  THighlightLine line;
  ASSERT_NO_THROW(line = SplitByRegEx("abc", "(", false, &error));
  EXPECT_EQ(Render("abc", line), "abc");
  EXPECT_FALSE(error.empty());
}

TEST(MatchHighlighting, WholeWordBoundariesAreWhiteSpaceAndPunctuationButPlusAndEquals) {
  struct {
    const char* Text;
    size_t Start, Length;
    bool Whole;
  } cases[] = {
      {"a foo b", 2, 3, true}, {"afoob", 1, 3, false}, {"a-foo", 2, 3, true},
      {"a+foo", 2, 3, false},  {"foo=b", 0, 3, false}, {"foo", 0, 3, true},
      {"x(foo)", 2, 3, true},  {"x_foo", 2, 3, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsWholeWordMatch(c.Text, c.Start, c.Length), c.Whole) << c.Text;
}

class TFakeItem final : public IMetaDataFormatter {
public:
  std::string Name, FolderPath;
  /// Texts asked for other columns.
  int OthersAsked = 0;
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    if (pColumn == TExpressionColumns::Name())
      return Name;
    if (pColumn == TExpressionColumns::FolderPath())
      return FolderPath;
    ++OthersAsked;
    return {};
  }
  int64_t GetPlainValue(const TShellColumnId&) override { return cNoPlainValue; }
};

TEST(MatchHighlighting, ProviderCollectsTheColumnsConditionsInTreeOrder) {
  TDSMExpressionParser parser(TGrammarSettings::Default());
  TFakeItem item;
  item.Name = "report_foo.txt";
  item.FolderPath = "/home/foo";
  THighlightingProvider provider(parser.Parse("foo path:home name:!=x"));
  THighlightData name = provider.GetHighlightData(item, TExpressionColumns::Name());
  ASSERT_EQ(name.Lines.size(), 2u);
  EXPECT_EQ(Render(name.Text, name.Lines[0]), "report_ [foo] .txt");
  EXPECT_TRUE(name.Lines[1].empty());
  EXPECT_EQ(CountHighlightedLines(name), 1);
  // A path condition is shown on the folder path, not on the name.
  THighlightData folder = provider.GetHighlightData(item, TExpressionColumns::FolderPath());
  ASSERT_EQ(folder.Lines.size(), 1u);
  EXPECT_EQ(Render(folder.Text, folder.Lines[0]), "/ [home] /foo");
  provider.SetExpression(nullptr);
  EXPECT_TRUE(provider.GetHighlightData(item, TExpressionColumns::Name()).Lines.empty());
}

TEST(MatchHighlighting, PatternTargetsOnNamesAreShownOnTheNameColumn) {
  using C = TExpressionColumns;
  const struct {
    TShellColumnId Condition;
    TShellColumnId Shown;
  } cases[] = {
      {C::FileName(), C::Name()},
      {C::FolderName(), C::Name()},
      {C::ObjectName(), C::Name()},
      {C::Extension(), C::Name()},
      {C::FileType(), C::Name()},
      {C::Name(), C::Name()},
      {C::Path(), C::FolderPath()},
      {C::ParentFolderName(), C::FolderPath()},
      {C::AnyParentFolderName(), C::FolderPath()},
      {C::FileContent(), C::FileContentNoCase()},
      {C::Attributes(), C::Attributes()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetHighlightColumn(c.Condition), c.Shown) << c.Condition.PropertyId;
  // The ids are the pattern targets' own, so a filter's condition on them
  // (what the pattern lists build) reaches the name column's marks.
  EXPECT_EQ(C::FileName(), PatternTargetColumn(TPatternTarget::ptaFileName));
  EXPECT_EQ(C::FolderName(), PatternTargetColumn(TPatternTarget::ptaFolderName));
  EXPECT_EQ(C::ObjectName(), PatternTargetColumn(TPatternTarget::ptaObjectName));

  TFakeItem item;
  item.Name = "my notes.txt";
  auto tree = std::make_shared<TStringExpression>("note", TStringOperator::Contains,
                                                  C::ObjectName(), false);
  THighlightingProvider provider(tree);
  THighlightData name = provider.GetHighlightData(item, C::Name());
  ASSERT_EQ(name.Lines.size(), 1u);
  EXPECT_EQ(Render(name.Text, name.Lines[0]), "my  [note] s.txt");
  EXPECT_TRUE(provider.GetHighlightData(item, C::FolderPath()).Lines.empty());
}

class TDocsGroupsProvider final : public IFileTypeGroupsProvider {
public:
  std::shared_ptr<IFileTypeGroups> GetFileTypes() override {
    static const std::shared_ptr<IFileTypeGroups> groups = [] {
      auto result = std::make_shared<TFileTypeGroups>();
      result->AddGroup("Docs", "*.txt;<||*.md;report*", "", ".txt");
      result->AddGroup("Everything", "*", "", "");
      return result;
    }();
    ++Asked;
    return groups;
  }
  static inline int Asked = 0;
};

TEST(MatchHighlighting, FileGroupMarksWhatItsPatternsMatchNeverItsCaption) {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  RegisterPatternServices(container);
  container.RegisterType<IFileTypeGroupsProvider, TDocsGroupsProvider>();
  container.Build();
  TFakeItem item;
  item.Name = "report Docs.md.txt";
  struct {
    const char* Group;
    std::vector<std::string> Lines;
  } cases[] = {
      // "*.md" is switched off; "report*" marks the start, "*.txt" the end.
      {"docs", {"report Docs.md [.txt]", "[report]  Docs.md.txt"}},
      {"Everything", {}},
      {"Nothing", {}},
  };
  for (const auto& c : cases) {
    THighlightingProvider provider(
        std::make_shared<TFileTypeGroupExpression>(c.Group, TStringOperator::Equals, false));
    THighlightData data = provider.GetHighlightData(item, TExpressionColumns::Name());
    std::vector<std::string> lines;
    for (const THighlightLine& line : data.Lines)
      lines.push_back(Render(data.Text, line));
    EXPECT_EQ(lines, c.Lines) << c.Group;
  }
  container.RegisterType<IFileTypeGroupsProvider>().DelegateTo(
      []() -> std::shared_ptr<IFileTypeGroupsProvider> { return nullptr; });
  container.Build();
}

TEST(MatchHighlighting, EachColumnsConditionsAreGatheredAndCompiledOncePerExpression) {
  // Painting is the hot path: the first cell of a column walks the tree,
  // asks the file groups and compiles; every further cell only scans.
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  RegisterPatternServices(container);
  container.RegisterType<IFileTypeGroupsProvider, TDocsGroupsProvider>();
  container.Build();
  TDSMExpressionParser parser(TGrammarSettings::Default());
  const TShellColumnId size = MetaDataColumn(TViewType::vt_Size);
  THighlightingProvider provider(parser.Parse("foo group:docs name:foo path:home"));
  // The parser asks for the groups too.
  std::shared_ptr<IExpression> next = parser.Parse("group:docs");
  TDocsGroupsProvider::Asked = 0;
  const struct {
    const char* Name;
    const char* FolderPath;
    std::vector<std::string> NameLines, FolderLines;
  } rows[] = {
      // foo, the group's "*.txt" and "report*", name:foo.
      {"foo.txt",
       "/home/a",
       {"[foo] .txt", "foo [.txt]", "foo.txt", "[foo] .txt"},
       {"/ [home] /a"}},
      {"report.md", "/srv", {"report.md", "report.md", "[report] .md", "report.md"}, {"/srv"}},
      {"a foo b", "/home", {"a  [foo]  b", "a foo b", "a foo b", "a  [foo]  b"}, {"/ [home]"}},
  };
  TFakeItem item;
  for (int round = 0; round < 50; ++round)
    for (const auto& row : rows) {
      item.Name = row.Name;
      item.FolderPath = row.FolderPath;
      const THighlightData name = provider.GetHighlightData(item, TExpressionColumns::Name());
      const THighlightData folder =
          provider.GetHighlightData(item, TExpressionColumns::FolderPath());
      std::vector<std::string> nameLines, folderLines;
      for (const THighlightLine& line : name.Lines)
        nameLines.push_back(Render(name.Text, line));
      for (const THighlightLine& line : folder.Lines)
        folderLines.push_back(Render(folder.Text, line));
      ASSERT_EQ(nameLines, row.NameLines) << row.Name;
      ASSERT_EQ(folderLines, row.FolderLines) << row.Name;
      // A column no condition marks is not even asked for its text.
      EXPECT_TRUE(provider.GetHighlightData(item, size).Lines.empty());
    }
  EXPECT_EQ(item.OthersAsked, 0);
  EXPECT_EQ(provider.CollectCount(), 3);
  EXPECT_EQ(TDocsGroupsProvider::Asked, 1);
  // "foo" twice shares one compiled expression; the group's two live masks
  // and the folder are the others.
  EXPECT_EQ(provider.CompileCount(), 4);
  // The same expression keeps everything; another gathers anew.
  provider.SetExpression(next);
  provider.SetExpression(next);
  item.Name = "report.txt";
  const THighlightData data = provider.GetHighlightData(item, TExpressionColumns::Name());
  ASSERT_EQ(data.Lines.size(), 2u);
  EXPECT_EQ(Render(data.Text, data.Lines[1]), "[report] .txt");
  EXPECT_EQ(provider.CollectCount(), 4);
  EXPECT_EQ(TDocsGroupsProvider::Asked, 2);
  container.RegisterType<IFileTypeGroupsProvider>().DelegateTo(
      []() -> std::shared_ptr<IFileTypeGroupsProvider> { return nullptr; });
  container.Build();
}

} // namespace
} // namespace norvane
