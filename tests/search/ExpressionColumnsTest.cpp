// String conditions: the twelve operators on column texts, the prepared
// value, whole words, negation, pruning of path sub-trees, the content and
// file-group conditions' rules, and the text and remote forms.
#include "ExpressionTestSupport.h"
#include "platform/Exceptions.h"
#include "search/ExpressionsColumns.h"
#include "search/Patterns.h"
#include "services/GlobalContainer.h"
#include "settings/FileTypeGroups.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {
namespace {

using exprtest::TTestItem;
using V = TMatchResultValue;
using Op = TStringOperator;

// The condition under test and the test item are keyed with the same column id, so a condition
// reads exactly the text its test stored for that column.
const TShellColumnId kName = MetaDataColumn(TViewType::vt_Name);
const TShellColumnId kPath = MetaDataColumn(TViewType::vt_DisplayPath);
const TShellColumnId kFullPath = MetaDataColumn(TViewType::vt_FullPath);
const TShellColumnId kExtension = MetaDataColumn(TViewType::vt_Extension);
const TShellColumnId kOwner = MetaDataColumn(TViewType::vt_Owner);

TTestItem NameItem(std::string pName) {
  TTestItem item;
  item.Text(kName, std::move(pName));
  return item;
}

// The answer is folded to a bool: NoMatch and NeverMatch both come back as false, so a test that
// cares about pruning has to call Matches itself. Mind the order of the two flags: this helper
// takes whole word before negated, while Create takes negated before whole word.
bool NameMatches(std::string pValue, Op pOperator, std::string pName, bool pWholeWord = false,
                 bool pNegated = false) {
  TStringExpression condition(TStringExpressionParameters::Create(
      std::move(pValue), pOperator, kName, pNegated, pWholeWord, false));
  TTestItem item = NameItem(std::move(pName));
  return condition.Matches(item)->Value() == V::Match;
}

TEST(ExpressionColumnsTest, OperatorsCompareTheColumnTextIgnoringCase) {
  struct TCase {
    const char* Value;
    Op Operator;
    const char* Name;
    bool Expected;
  } cases[] = {
      {"report", Op::Equals, "REPORT", true},
      {"report", Op::Equals, "report.txt", false},
      {"Rep", Op::StartsWith, "report.txt", true},
      {"txt", Op::StartsWith, "report.txt", false},
      {"PORT", Op::Contains, "report.txt", true},
      {"", Op::Contains, "anything", true},
      {"xyz", Op::Contains, "report.txt", false},
      {".TXT", Op::EndsWith, "report.txt", true},
      {"report", Op::EndsWith, "report.txt", false},
      {"report", Op::NotEquals, "report", false},
      {"xyz", Op::NotContains, "report.txt", true},
      {"rep", Op::NotStartsWith, "report.txt", false},
      {".txt", Op::NotEndsWith, "report.doc", true},
      // Wildcards are dropped from own columns for these operators.
      {"a*b", Op::Contains, "xxabyy", true},
      {"a?b", Op::Contains, "xxa-byy", false},
      // Unicode case folding, also where a folded letter is ASCII.
      {"ärger", Op::Contains, "GROSSER ÄRGER.txt", true},
      {"kelvin", Op::StartsWith, "\u212Aelvin", true},
      {"link", Op::EndsWith, "LIN\u212A", true},
      {"ink", Op::Contains, "a lin\u212A", true},
      {"abc", Op::StartsWith, "\u00e4b", false},
      {"abc", Op::EndsWith, "\u00e4", false},
      {"straße", Op::Contains, "STRASSE", false},
  };
  for (const auto& testCase : cases)
    EXPECT_EQ(NameMatches(testCase.Value, testCase.Operator, testCase.Name), testCase.Expected)
        << testCase.Value << " " << EnumIdentifier(testCase.Operator) << " " << testCase.Name;
}

// An item made with false refuses to lend its text, so the condition must fetch a copy. The count
// of one read shows that the copy is made once per match, and the name is long so that the copied
// string cannot live in a small inline buffer.
TEST(ExpressionColumnsTest, ItemsThatCannotLendTextsAreReadByCopy) {
  TStringExpression condition("port", Op::Contains, kName, false);
  TTestItem item(false);
  item.Text(kName, "a rather long name of a report that does not fit small buffers.txt");
  EXPECT_EQ(condition.Matches(item)->Value(), V::Match);
  EXPECT_EQ(item.TextReads(), 1);
}

// Extensions are stored with their dot, so an Equals test for "txt" has to compare with ".txt" or
// it would never hold. The dot is added only for Equals, as Contains works on any part of the
// text, and an empty value stays empty rather than turning into a lone dot.
TEST(ExpressionColumnsTest, ExtensionEqualsGetsItsDot) {
  TStringExpression condition("txt", Op::Equals, kExtension, false);
  EXPECT_EQ(condition.GetValueForMatching(), ".txt");
  TTestItem item;
  item.Text(kExtension, ".TXT");
  EXPECT_EQ(condition.Matches(item)->Value(), V::Match);
  EXPECT_EQ(TStringExpression("", Op::Equals, kExtension, false).GetValueForMatching(), "");
  EXPECT_EQ(TStringExpression("txt", Op::Contains, kExtension, false).GetValueForMatching(), "txt");
}

// An occurrence counts only if both its sides are a delimiter or an end of the text. In "catalog
// log" the first hit at index 4 follows the letter "a" and fails, so the test must go on to the
// second one after the space. Dot, space, hyphen and underscore bound a word in these rows. The
// NotContains rows are the exact opposite of Contains under the same rule: "catalog.txt" holds no
// whole word "log" and therefore matches.
TEST(ExpressionColumnsTest, WholeWordsAreBoundedByDelimitersOrTheEnds) {
  struct TCase {
    const char* Value;
    Op Operator;
    const char* Name;
    bool Expected;
  } cases[] = {
      {"log", Op::Contains, "my log.txt", true},
      {"log", Op::Contains, "log", true},
      {"log", Op::Contains, "catalog.txt", false},
      // Every occurrence is tried, and the end of the text bounds a word.
      {"log", Op::Contains, "catalog log", true},
      {"log", Op::Contains, "catalog-log", true},
      {"log", Op::Contains, "x+log", false}, // "+" is no delimiter
      {"log", Op::StartsWith, "log_2024", true},
      {"log", Op::StartsWith, "logfile", false},
      {"log", Op::StartsWith, "LOG", true},
      {"txt", Op::EndsWith, "a.txt", true},
      {"txt", Op::EndsWith, "atxt", false},
      {"log", Op::NotContains, "catalog.txt", true},
      {"log", Op::NotContains, "my log.txt", false},
  };
  for (const auto& testCase : cases)
    EXPECT_EQ(NameMatches(testCase.Value, testCase.Operator, testCase.Name, true),
              testCase.Expected)
        << testCase.Value << " " << EnumIdentifier(testCase.Operator) << " " << testCase.Name;
}

TEST(ExpressionColumnsTest, PatternOperatorsMatchThroughTheirPattern) {
  // The pattern operators get their services from the global container, so these are registered
  // before any row is matched.
  RegisterPatternServices(TVellGlobalContainer::Global());
  struct TCase {
    const char* Value;
    Op Operator;
    const char* Name;
    bool WholeWord;
    bool Expected;
  } cases[] = {
      {"rep*.txt", Op::Matches, "Report.TXT", false, true},
      {"rep*.txt", Op::Matches, "report.doc", false, false},
      {"rep*.txt", Op::NotMatches, "report.doc", false, true},
      {"^r.p", Op::MatchesRegEx, "Report", false, true},
      {"^r.p$", Op::MatchesRegEx, "report", false, false},
      {"^r.p$", Op::NotMatchesRegEx, "report", false, true},
      // Plain text is a contains test; as a whole word it must stand alone.
      {"log", Op::Matches, "catalog.txt", false, true},
      {"log", Op::Matches, "catalog.txt", true, false},
      {"log", Op::Matches, "my log.txt", true, true},
      {"log", Op::Matches, "log", true, true},
  };
  for (const auto& testCase : cases)
    EXPECT_EQ(NameMatches(testCase.Value, testCase.Operator, testCase.Name, testCase.WholeWord),
              testCase.Expected)
        << testCase.Value << " " << EnumIdentifier(testCase.Operator) << " " << testCase.Name;
  // Only operators that work through a pattern own one; for the others GetPattern gives null, and
  // a caller has to check for that.
  EXPECT_NE(TStringExpression("a*", Op::Matches, kName, false).GetPattern(), nullptr);
  EXPECT_EQ(TStringExpression("a*", Op::Contains, kName, false).GetPattern(), nullptr);
}

TEST(ExpressionColumnsTest, NegatedFlagAndNegateAreTheSameCondition) {
  EXPECT_TRUE(NameMatches("xyz", Op::Contains, "report", false, true));
  EXPECT_FALSE(NameMatches("rep", Op::Contains, "report", false, true));

  TStringExpression condition("rep", Op::Contains, kName, false);
  // Negate swaps the operator for its opposite and leaves the flag alone: Contains becomes
  // NotContains, and both the returned value and GetNegated are false. Setting the flag as well
  // would cancel the negation out.
  EXPECT_FALSE(condition.Negate());
  EXPECT_EQ(condition.GetOperator(), Op::NotContains);
  EXPECT_FALSE(condition.GetNegated());
  TTestItem item = NameItem("report");
  EXPECT_EQ(condition.Matches(item)->Value(), V::NoMatch);
}

// The reason describes the condition and not the item, so one object can serve every match. The
// test compares addresses: two different names must yield the same result object, with the text of
// the condition itself.
TEST(ExpressionColumnsTest, MatchingReturnsTheConditionsOneSharedReason) {
  TStringExpression condition("rep", Op::Contains, kName, false);
  TTestItem first = NameItem("report");
  TTestItem second = NameItem("repair");
  auto a = condition.Matches(first);
  auto b = condition.Matches(second);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a->ToString(), condition.ToString());
  EXPECT_NE(a->ToString().find("\"rep\""), std::string::npos);
}

TEST(ExpressionColumnsTest, PathEqualityIgnoresCaseAndTrailingSeparators) {
  // The value ends in a separator and the item's path does not, and still they are equal. The
  // second path shows that dropping the separator must not turn equality into a prefix test:
  // "/data/reports2" begins with the value but is another folder.
  TStringExpression condition("/Data/Reports/", Op::Equals, kPath, false);
  TTestItem item;
  item.Text(kPath, "/data/reports");
  EXPECT_EQ(condition.Matches(item)->Value(), V::Match);
  item.Text(kPath, "/data/reports2");
  EXPECT_EQ(condition.Matches(item)->Value(), V::NoMatch);
}

// Both negative answers mean that the folder itself does not match; NeverMatch adds that nothing
// below it can, so the search may skip the subtree. A wrong NeverMatch loses results, whereas a
// wrong NoMatch only costs time. For the value "/data/reports" the folder "/data" must stay open,
// as the value lies below it. "/data/rep" is a prefix of the value as text only: paths below it
// begin with "/data/rep/", so it can be pruned.
TEST(ExpressionColumnsTest, PathConditionsPruneOnlySubtreesThatCannotMatch) {
  struct TCase {
    const char* Value;
    Op Operator;
    bool Negated;
    const char* Folder;
    V Expected;
  } cases[] = {
      // A folder that fails "starts with" prunes unless the value lies below it.
      {"/data/reports", Op::StartsWith, false, "/data", V::NoMatch},
      {"/data/reports", Op::StartsWith, false, "/DATA/", V::NoMatch},
      {"/data/reports", Op::StartsWith, false, "/other", V::NeverMatch},
      {"/data/reports", Op::StartsWith, false, "/data/rep", V::NeverMatch},
      // Failing a negative test means the folder holds the value, and so
      // does everything below it.
      {"/data", Op::NotStartsWith, false, "/data/x", V::NeverMatch},
      {"tmp", Op::NotContains, false, "/a/tmp", V::NeverMatch},
      {"tmp", Op::Contains, true, "/a/tmp", V::NeverMatch},
      {"tmp", Op::Contains, false, "/a/b", V::NoMatch},
      // Patterns ask whether anything below the folder can still match.
      {"/data/rep*", Op::Matches, false, "/other", V::NeverMatch},
      {"/data/rep*", Op::Matches, false, "/data", V::NoMatch},
      {"*foo*", Op::Matches, true, "/a/foo", V::NeverMatch},
      // A negated "does not match" asks for a match: a folder without it
      // may still hold one.
      {"*foo*", Op::NotMatches, true, "/bar", V::NoMatch},
  };
  RegisterPatternServices(TVellGlobalContainer::Global());
  for (const auto& testCase : cases) {
    TStringExpression condition(TStringExpressionParameters::Create(
        testCase.Value, testCase.Operator, kPath, testCase.Negated, false, false));
    // A path test can rule out whole subtrees, and its cost of 5 is below the 12 of the name
    // condition further down, so ordering by cost puts it first.
    EXPECT_TRUE(condition.CanPruneSubtrees());
    EXPECT_EQ(condition.GetCost(), 5);
    TTestItem folder;
    // The item has to be marked as a folder, since the answers expected here speak about what lies
    // below it.
    folder.Folder().Text(kPath, testCase.Folder).Text(kFullPath, testCase.Folder);
    EXPECT_EQ(condition.Matches(folder)->Value(), testCase.Expected)
        << testCase.Value << " " << EnumIdentifier(testCase.Operator) << " " << testCase.Folder;
  }
  // Conditions read back from storage never check sub-folder paths.
  TStringExpression plain("x", Op::Contains, kName, false);
  EXPECT_FALSE(plain.CanPruneSubtrees());
  EXPECT_EQ(plain.GetCost(), 12);
  EXPECT_FALSE(TStringExpression().CanPruneSubtrees());
}

TEST(ExpressionColumnsTest, ContentConditionsNeverMatchFoldersAndRejectOtherOperators) {
  // Builds a fresh condition for each expectation. For file content the flags come as
  // case-sensitive, whole word, negated, which differs from the order that Create takes.
  auto make = [](Op pOperator, bool pNegated) {
    return TFileContentExpression(TStringExpressionParameters::CreateForFileContent(
        "needle", pOperator, false, false, pNegated));
  };
  TTestItem folder;
  folder.Folder().Text(kFullPath, "/nowhere");
  // A folder has no content, yet the negative forms must not match it either, or "does not
  // contain" would list every folder. The answer is NoMatch and not NeverMatch, because files
  // below the folder can still match.
  EXPECT_EQ(make(Op::Contains, false).Matches(folder)->Value(), V::NoMatch);
  EXPECT_EQ(make(Op::Contains, true).Matches(folder)->Value(), V::NoMatch);
  EXPECT_EQ(make(Op::NotContains, false).Matches(folder)->Value(), V::NoMatch);

  TTestItem file;
  file.Text(kFullPath, "/nowhere");
  // The item has no protocol prefix and could not be read anyway. That ENotImplemented comes out,
  // and not the EOSError of the next case, shows that the operator is checked before the source is
  // opened.
  EXPECT_THROW(make(Op::StartsWith, false).Matches(file), ENotImplemented);
  // A source that is neither a file, a stream nor a temporary file.
  EXPECT_THROW(make(Op::Contains, false).Matches(file), EOSError);
  // At 80 a content condition is far dearer than a name condition at 12 or a path condition at 5,
  // so sorting by cost leaves reading the file for last.
  EXPECT_EQ(make(Op::Contains, false).GetCost(), 80);
  EXPECT_EQ(make(Op::Contains, false).GetMetaData(), TExpressionColumns::FileContentNoCase());
}

TEST(ExpressionColumnsTest, ContentConditionsFindEveryWordOfAListInRealFiles) {
  std::string folder =
      (std::filesystem::temp_directory_path() / "norvane-content-expr-XXXXXX").string();
  // mkdtemp replaces the X characters inside the string itself, so from here on the variable holds
  // the real folder name. A failure has to end the test, as every later path is built on it.
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before a condition opens the file.
  std::ofstream(folder + "/both.txt") << "first Alpha then\nsome beta at the end";
  std::ofstream(folder + "/one.txt") << "only alpha here";
  // The "file:" prefix is what makes the item readable as an ordinary file; an item with a path
  // alone raises EOSError.
  auto file = [&](const std::string& pName) {
    TTestItem item;
    item.Text(kFullPath, folder + "/" + pName)
        .Text(MetaDataColumn(TViewType::vt_ProtocolPrefix), "file:");
    return item;
  };
  TTestItem both = file("both.txt");
  TTestItem one = file("one.txt");
  auto contains = [](std::string pValue, bool pCaseSensitive, bool pWholeWord) {
    return TFileContentExpression(TStringExpressionParameters::CreateForFileContent(
        std::move(pValue), Op::Contains, pCaseSensitive, pWholeWord, false));
  };
  // A list in braces asks for all of its words, wherever they stand: in both.txt "Alpha" is on the
  // first line and "beta" on the second, while one.txt lacks "beta".
  EXPECT_EQ(contains("{alpha;beta}", false, false).Matches(both)->Value(), V::Match);
  EXPECT_EQ(contains("{alpha;beta}", false, false).Matches(one)->Value(), V::NoMatch);
  EXPECT_EQ(contains("alpha", true, false).Matches(both)->Value(), V::NoMatch);
  // "end" is the last word of the file, so the end of the content must bound a word just as a
  // delimiter does; "alp" in the next case is only a part of "alpha".
  EXPECT_EQ(contains("end", false, true).Matches(both)->Value(), V::Match);
  EXPECT_EQ(contains("alp", false, true).Matches(one)->Value(), V::NoMatch);
  // The expression needs an "h" directly after the white space: "alpha here" has it, "Alpha then"
  // continues with "t" and fails.
  TFileContentExpression regex(TStringExpressionParameters::CreateForFileContent(
      "al.ha\\s+h", Op::MatchesRegEx, false, false, false));
  EXPECT_EQ(regex.Matches(one)->Value(), V::Match);
  EXPECT_EQ(regex.Matches(both)->Value(), V::NoMatch);
  std::filesystem::remove_all(folder);
}

// A file the index knows as plain is opened in one step; whatever is at its
// path by the time of the search, the result is the one of the checked open
// (links followed, other kinds of files refused, no wait on a FIFO).
TEST(ExpressionColumnsTest, ContentOfAFileTheIndexCallsPlainIsReadAsWhatIsThereNow) {
  std::string folder =
      (std::filesystem::temp_directory_path() / "norvane-content-plain-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  std::ofstream(folder + "/file.txt") << "a quokka here";
  std::ofstream(folder + "/target.txt") << "another quokka";
  ASSERT_EQ(::symlink((folder + "/target.txt").c_str(), (folder + "/link.txt").c_str()), 0);
  // Opening a FIFO for reading normally waits until a writer appears, and none ever does here. An
  // open that waits would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((folder + "/fifo.txt").c_str(), 0600), 0);
  const TFileContentExpression contains(TStringExpressionParameters::CreateForFileContent(
      "quokka", Op::Contains, false, false, false));
  // Turns an evaluation into text, either the answer or the error number, so that both ways of
  // opening the file can be compared with one EXPECT_EQ. Only EOSError is caught; any other
  // exception fails the test.
  auto outcome = [&](const std::string& pName, bool pIndexedAsPlain) {
    TTestItem item;
    item.Text(kFullPath, folder + "/" + pName)
        .Text(MetaDataColumn(TViewType::vt_ProtocolPrefix), "file:");
    if (pIndexedAsPlain)
      item.Attributes(0x20); // archive: a plain file when the index was filled
    try {
      return std::string(contains.Matches(item)->Value() == V::Match ? "match" : "no match");
    } catch (const EOSError& e) {
      return std::string("error ") + std::to_string(e.ErrorCode());
    }
  };
  struct TCase {
    const char* Name;
    std::string Expected;
  };
  // For the FIFO and the missing file the expected text is taken from the checked open rather than
  // written down, so the test demands the same error number from both ways without fixing which
  // one it is.
  const TCase cases[] = {{"file.txt", "match"},
                         {"link.txt", "match"},
                         {"fifo.txt", outcome("fifo.txt", false)},
                         {"gone.txt", outcome("gone.txt", false)}};
  for (const TCase& entry : cases) {
    SCOPED_TRACE(entry.Name);
    EXPECT_EQ(outcome(entry.Name, true), entry.Expected);
    EXPECT_EQ(outcome(entry.Name, false), entry.Expected);
  }
  // The two ways could also agree on a wrong answer, so the FIFO's row is checked on its own: it
  // must not count as a match.
  EXPECT_NE(cases[2].Expected, "match");
  std::filesystem::remove_all(folder);
}

// The folder directly above the item is "src"; with Any set, "home" and "Alice" are tried as well.
// So "alice" fails without Any and matches with it. NotEquals with Any is the opposite of the
// whole question, not a search for some folder that differs: "src" is not "alice", but as one of
// the folders above is, the answer is no.
TEST(ExpressionColumnsTest, ParentFolderConditionsReadTheFoldersAboveTheItem) {
  RegisterPatternServices(TVellGlobalContainer::Global());
  TTestItem item;
  item.Text(kName, "x.txt").Text(kFullPath, "/home/Alice/src/x.txt");
  struct TCase {
    const char* Value;
    Op Operator;
    bool Any;
    bool Expected;
  } cases[] = {
      {"src", Op::Equals, false, true},      {"SRC", Op::Equals, false, true},
      {"sr", Op::Equals, false, false},      {"sr", Op::StartsWith, false, true},
      {"rc", Op::EndsWith, false, true},     {"r", Op::Contains, false, true},
      {"alice", Op::Equals, false, false},   {"alice", Op::Equals, true, true},
      {"ali", Op::StartsWith, true, true},   {"bob", Op::Equals, true, false},
      {"alice", Op::NotEquals, true, false},
  };
  for (const auto& testCase : cases) {
    TParentFolderNameExpression condition(testCase.Value, testCase.Operator, testCase.Any, false);
    EXPECT_EQ(condition.Matches(item)->Value() == V::Match, testCase.Expected)
        << testCase.Value << " " << EnumIdentifier(testCase.Operator) << " any " << testCase.Any;
  }
}

TEST(ExpressionColumnsTest, FileGroupConditionsTakeOnlyEqualsAndNotEquals) {
  TFileTypeGroupExpression condition("Documents", Op::Contains, false);
  TTestItem item;
  item.Text(kExtension, ".txt");
  // The constructor accepts the operator; it is the evaluation that refuses it, so a caller must
  // be ready for the exception at match time.
  EXPECT_THROW(condition.Matches(item), EInvalidArgumentValue);
}

class TStandardGroupsProvider final : public IFileTypeGroupsProvider {
public:
  std::shared_ptr<IFileTypeGroups> GetFileTypes() override {
    // A function-local static is built once, on the first call, so all provider instances hand out
    // the same groups object.
    static const std::shared_ptr<IFileTypeGroups> groups = std::make_shared<TStandardFileTypes>();
    return groups;
  }
};

// Installs the standard file groups in the global container around each test, since group
// conditions look up their extensions through the registered provider.
class ExpressionFileGroupTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterPatternServices(TVellGlobalContainer::Global());
    TVellGlobalContainer::Global().RegisterType<IFileTypeGroupsProvider, TStandardGroupsProvider>();
    TVellGlobalContainer::Global().Build();
  }
  void TearDown() override {
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    // The container outlives the fixture, so the standard groups would stay visible to later tests
    // of the same process. A provider that resolves to null takes their place, and Build is called
    // again after the new registration.
    container.RegisterType<IFileTypeGroupsProvider>().DelegateTo(
        []() -> std::shared_ptr<IFileTypeGroupsProvider> { return nullptr; });
    container.Build();
  }
  static bool InGroup(const TFileTypeGroupExpression& pCondition, std::string pExtension) {
    TTestItem item;
    // The extension is used twice, and the order matters: the name is put together in the first
    // call of the chain before the second call moves the string away.
    item.Text(kName, "file" + pExtension).Text(kExtension, std::move(pExtension));
    return pCondition.Matches(item)->Value() == V::Match;
  }
};

TEST_F(ExpressionFileGroupTest, GroupsClaimTheirExtensionsAndTheFallbackGroupTheRest) {
  TFileTypeGroupExpression audio("audio", Op::Equals, false);
  TFileTypeGroupExpression notAudio("audio", Op::NotEquals, false);
  EXPECT_FALSE(audio.IsFallbackGroup());
  EXPECT_TRUE(InGroup(audio, ".mp3"));
  EXPECT_FALSE(InGroup(audio, ".zzz"));
  EXPECT_FALSE(InGroup(notAudio, ".mp3"));
  EXPECT_TRUE(InGroup(notAudio, ".zzz"));

  // The fallback group has no extensions to compare with; it takes what no other group claims.
  // ".mp3" belongs to audio and is therefore outside, ".zzz" belongs to nobody and is inside.
  // NotEquals and a negated Equals have to give the same answers.
  TFileTypeGroupExpression rest("Miscellaneous Files", Op::Equals, false);
  TFileTypeGroupExpression notRest("Miscellaneous Files", Op::NotEquals, false);
  TFileTypeGroupExpression negatedRest("Miscellaneous Files", Op::Equals, true);
  EXPECT_TRUE(rest.IsFallbackGroup());
  for (const char* claimed : {".mp3", ".txt", ".jpg"}) {
    EXPECT_FALSE(InGroup(rest, claimed)) << claimed;
    EXPECT_TRUE(InGroup(notRest, claimed)) << claimed;
    EXPECT_TRUE(InGroup(negatedRest, claimed)) << claimed;
  }
  EXPECT_TRUE(InGroup(rest, ".zzz"));
  EXPECT_FALSE(InGroup(notRest, ".zzz"));

  // The remote forms name the masks; the fallback group negates the others'.
  const auto json = nlohmann::json::parse(audio.ToJSON());
  ASSERT_TRUE(json.contains("or"));
  EXPECT_FALSE(json["or"].empty());
  EXPECT_EQ(json["or"][0]["operator"], "Equal");
  // "In none of the groups" is written as every mask being unequal, joined by "and", the logical
  // opposite of the "or" of equal masks that an ordinary group sends.
  const auto restJson = nlohmann::json::parse(rest.ToJSON());
  ASSERT_TRUE(restJson.contains("and"));
  EXPECT_EQ(restJson["and"][0]["operator"], "NotEqual");
  // A search with rfind from position 0 can only hit at the very start, so a result of 0 means
  // that the text begins with this prefix.
  EXPECT_EQ(rest.ToRemoteQuery().rfind("NOT (", 0), 0u);
  EXPECT_EQ(audio.ToRemoteQuery().rfind("(", 0), 0u);
}

TEST(ExpressionColumnsTest, TextFormsNameColumnOperatorAndValue) {
  // NotContains together with the negated flag is a double negation, so the text form must read as
  // a plain "contains".
  TStringExpression condition(
      TStringExpressionParameters::Create("rep", Op::NotContains, kName, true, false, false));
  EXPECT_NE(condition.ToInvariantString().find(" contains \"rep\""), std::string::npos);
  // The value brings its own quotation marks. They must not land unchanged next to the mark that
  // opens the quoted value, which would show as two marks before the x.
  EXPECT_EQ(TStringExpression("\"x\"", Op::Equals, kName, false).ToInvariantString().find("\"\"x"),
            std::string::npos);
}

TEST(ExpressionColumnsTest, RemoteQueriesSendAQuotedPrefix) {
  // Neither a lone "*" nor an empty value leaves any text to ask for, so the query is empty.
  EXPECT_EQ(TStringExpression("*", Op::Matches, kName, false).ToRemoteQuery(), "");
  EXPECT_EQ(TStringExpression("", Op::Contains, kName, false).ToRemoteQuery(), "");
  // The value is cut at its first wildcard and sent as a prefix: "report*.docx" becomes "report*".
  // The ending is lost, so the remote side may return more than the condition itself accepts.
  EXPECT_EQ(TStringExpression("report*.docx", Op::Matches, kName, false).ToRemoteQuery(),
            "\"report*\"");
  const std::string onPath =
      TStringExpression("report*.docx", Op::Matches, kPath, false).ToRemoteQuery();
  EXPECT_TRUE(onPath.ends_with(":\"report*\"")) << onPath;
  EXPECT_FALSE(onPath.starts_with("\""));
  // NotContains with Negated is a plain Contains.
  EXPECT_EQ(TStringExpression(TStringExpressionParameters::Create("abc", Op::NotContains, kName,
                                                                  true, false, false))
                .ToRemoteQuery(),
            "\"abc\"");
  EXPECT_EQ(TStringExpression("abc", Op::NotContains, kName, false).ToRemoteQuery(),
            "NOT (\"abc\")");
  // A quotation mark in the value cannot end the quoted value early.
  const std::string injected =
      TStringExpression("a\" OR author:\"x", Op::Contains, kName, false).ToRemoteQuery();
  // The value holds two marks of its own, so passing them on would give four; exactly two means
  // that only the enclosing pair is left.
  EXPECT_EQ(std::count(injected.begin(), injected.end(), '"'), 2) << injected;
}

TEST(ExpressionColumnsTest, JsonIsValidAndCarriesTheValueAsEntered) {
  // The value has a backslash and a quotation mark, both of which JSON needs escaped. The parser
  // throws on malformed text, so parsing proves validity, and the comparison proves that the value
  // survives unchanged.
  TStringExpression regex("\\d\"x", Op::MatchesRegEx, kName, false);
  const auto parsed = nlohmann::json::parse(regex.ToJSON());
  EXPECT_EQ(parsed["value"], "\\d\"x");
  EXPECT_EQ(parsed["operator"], "Match");
  TStringExpression notEquals("a", Op::NotEquals, kOwner, false);
  EXPECT_EQ(nlohmann::json::parse(notEquals.ToJSON())["operator"], "NotEqual");
  auto andNode = std::make_shared<TExpressionAnd>();
  andNode->Add(std::make_shared<TStringExpression>("a", Op::Contains, kName, false));
  // With a single child the AND writes just that child, without an "and" array around it; readers
  // of the JSON must expect both shapes.
  EXPECT_EQ(andNode->ToJSON(), andNode->GetSubExpressions()[0]->ToJSON());
  // A backslash at the end of the value would swallow the closing quotation mark if it were not
  // escaped.
  andNode->Add(std::make_shared<TStringExpression>("b\\", Op::Contains, kName, false));
  const auto both = nlohmann::json::parse(andNode->ToJSON());
  ASSERT_TRUE(both.contains("and"));
  EXPECT_EQ(both["and"].size(), 2u);
  EXPECT_EQ(both["and"][1]["value"], "b\\");
}

} // namespace
} // namespace norvane
