// Patterns: the wildcard preparation (automatic stars, starts-with,
// ends-with and contains forms, quotes, blanks, ";" edges, "*.", "*.*",
// variables), exact texts, regular expressions (validity, case, limits),
// file groups, the target rules in path and item form, reachability of
// full paths, the text and XML forms, the expression form, and one pattern
// read from many threads while it is evaluated.
#include "search/Patterns.h"

#include "foundation/SysUtils.h"
#include "search/ExpressionsColumns.h"
#include "settings/FileTypeGroups.h"
#include "settings/XmlHelpers.h"
#include "tests/search/ExpressionTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

using exprtest::TTestItem;
using TP = TPatternType;
using TT = TPatternTarget;

// Checks single patterns of the four classes, first as plain text matchers and then on paths,
// items and folders, and last in their text, XML and expression forms. A text is prepared when it
// is set, with stars added and variables expanded; MatchesString compares a subject with the
// prepared form, while Matches first fetches the value that the target column asks for. The
// fixtures share the global container, and the file-group fixture swaps a provider in and out
// around its tests. Path rules are tested on real temporary files, item rules on in-memory items.
TShellColumnId TargetColumn(TPatternTarget pTarget) {
  return PatternTargetColumn(pTarget);
}

class PatternsTest : public testing::Test {
protected:
  // Derived fixtures inherit this function, so it runs once for each suite built on the class.
  // Registering and building again on the same global container is therefore part of normal use
  // here.
  static void SetUpTestSuite() {
    RegisterPatternServices(TVellGlobalContainer::Global());
    TVellGlobalContainer::Global().Build();
  }
};

// --- Wildcards ---------------------------------------------------------------

struct TWildcardCase {
  const char* Text;
  // Decides the star rules as well as the column: "/home/ann" as a full path is a starts-with
  // pattern, whereas a plain name such as "report" is a contains pattern.
  TPatternTarget Target;
  // End stars are folded into the kind of comparison and vanish from this text: "rep*" becomes
  // "rep". A star inside stays, as in "a*c".
  const char* Converted; // nullptr: not checked
  // Goes straight to MatchesString, so it must already be the value of the target: a name, a full
  // path, or an extension with its dot.
  const char* Subject;
  bool Expected;
};

// Adds the table parameter to the common fixture, so each row runs and fails as a test of its own.
class WildcardTable : public PatternsTest, public testing::WithParamInterface<TWildcardCase> {};

// The converted text is read before anything is matched, so the constructor must already have
// prepared the pattern.
TEST_P(WildcardTable, PreparesAndMatchesAsTheRulesSay) {
  const TWildcardCase& c = GetParam();
  TWildcardPattern pattern(c.Text, TargetColumn(c.Target), TP::ptyInclude);
  // Rows without a converted text test the match alone; a null pointer must not reach the string
  // comparison.
  if (c.Converted) {
    EXPECT_EQ(pattern.GetConvertedPattern(), c.Converted) << c.Text;
  }
  EXPECT_EQ(pattern.MatchesString(c.Subject), c.Expected)
      << "pattern \"" << c.Text << "\" subject \"" << c.Subject << "\"";
}

// Rows come largely in pairs, a subject that passes next to one that just fails. ";abc" shows the
// semicolon rule: the left side gets no star and the right side does, giving the list ";abc*",
// whose mask "abc*" accepts "ABCdef" and refuses "xabc". "*.txt" compares the end of the name, so
// "a.txt.bak" fails although it contains ".txt". "a*c" has a star inside, gets none at its ends
// and must cover the whole name, so "abcd" fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, WildcardTable,
    testing::Values(
        // Plain letters: contains, in any case.
        TWildcardCase{"report", TT::ptaObjectName, "report", "Annual-REPORT-2026.pdf", true},
        TWildcardCase{"report", TT::ptaObjectName, "report", "repor.txt", false},
        // Stars at the ends only: starts-with, ends-with, contains.
        TWildcardCase{"rep*", TT::ptaObjectName, "rep", "REPORT.txt", true},
        TWildcardCase{"rep*", TT::ptaObjectName, "rep", "xrep", false},
        TWildcardCase{"*.txt", TT::ptaObjectName, ".txt", "a.TXT", true},
        TWildcardCase{"*.txt", TT::ptaObjectName, ".txt", "a.txt.bak", false},
        TWildcardCase{"*port*", TT::ptaObjectName, "port", "Report", true},
        // A dot alone is a plain text: names holding a dot.
        TWildcardCase{".", TT::ptaObjectName, ".", "README", false},
        TWildcardCase{".", TT::ptaObjectName, ".", "a.b", true},
        // Wildcards inside: the whole name against the mask.
        TWildcardCase{"r?p*t", TT::ptaObjectName, "r?p*t", "REPORT", true},
        TWildcardCase{"r?p*t", TT::ptaObjectName, "r?p*t", "xREPORT", false},
        TWildcardCase{"a*c", TT::ptaObjectName, "a*c", "abc", true},
        TWildcardCase{"a*c", TT::ptaObjectName, "a*c", "abcd", false},
        // Quoted: that name alone, no automatic stars.
        TWildcardCase{"\"notes\"", TT::ptaObjectName, "notes", "NOTES", true},
        TWildcardCase{"\"notes\"", TT::ptaObjectName, "notes", "notes.txt", false},
        TWildcardCase{"\"n*s\"", TT::ptaObjectName, "n*s", "notes", true},
        // No extension.
        TWildcardCase{"*.", TT::ptaObjectName, "*.", "Makefile", true},
        TWildcardCase{"*.", TT::ptaObjectName, "*.", "main.c", false},
        TWildcardCase{"M*.", TT::ptaObjectName, "M*.", "Makefile", true},
        TWildcardCase{"M*.", TT::ptaObjectName, "M*.", "LICENSE", false},
        // Blanks only: those blanks anywhere.
        TWildcardCase{"   ", TT::ptaObjectName, "   ", "a   b", true},
        TWildcardCase{"   ", TT::ptaObjectName, "   ", "a b", false},
        // A ";" at one end suppresses the star on that side; the converted
        // text is a list of masks.
        TWildcardCase{";abc", TT::ptaObjectName, ";abc*", "ABCdef", true},
        TWildcardCase{";abc", TT::ptaObjectName, ";abc*", "xabc", false},
        TWildcardCase{"abc;", TT::ptaObjectName, "*abc;", "xxABC", true},
        TWildcardCase{"abc;", TT::ptaObjectName, "*abc;", "abcx", false},
        TWildcardCase{"*.txt;*.doc", TT::ptaObjectName, "*.txt;*.doc", "a.DOC", true},
        // A trailing "*.*" asks for a dot (set through the text).
        TWildcardCase{"abc*.*", TT::ptaObjectName, "abc*.*.*", "abc", false},
        TWildcardCase{"abc*.*", TT::ptaObjectName, "abc*.*.*", "abc.txt", true},
        // Full paths: a rooted folder gets a star at its end (starts-with),
        // a relative one stars on both sides (contains).
        TWildcardCase{"/home/ann", TT::ptaFullPath, "/home/ann", "/home/ANN/docs/a.txt", true},
        TWildcardCase{"/home/ann", TT::ptaFullPath, "/home/ann", "/x/home/ann", false},
        TWildcardCase{"C:\\Data", TT::ptaFullPath, "C:\\Data", "c:\\data\\x", true},
        TWildcardCase{"docs/old", TT::ptaFullPath, "docs/old", "/home/ann/docs/old/a", true},
        TWildcardCase{"/data/*.txt", TT::ptaFullPath, "/data/*.txt", "/data/a.txt", true},
        TWildcardCase{"/data/*.txt", TT::ptaFullPath, "/data/*.txt", "/y/data/a.txt", false},
        // A folder given with its trailing delimiter is the same folder.
        TWildcardCase{"/data/*", TT::ptaFullPath, nullptr, "/data/x/", true},
        // File groups take the text as it is (the group pattern replaces it).
        TWildcardCase{"*.mp3", TT::ptaFileType, "*.mp3", ".MP3", true}));

TEST_F(PatternsTest, VariablesAndTheDateAreExpandedWhenThePatternIsPrepared) {
  ::setenv("NORVANE_PATTERN_TEST", "budget", 1);
  // The variable is replaced during construction, which turns the text into "budget*", a
  // starts-with pattern that ignores case and so accepts "Budget-2026.xlsx".
  TWildcardPattern variable("%NORVANE_PATTERN_TEST%*", TargetColumn(TT::ptaObjectName), TP::ptyInclude);
  EXPECT_TRUE(variable.MatchesString("Budget-2026.xlsx"));
  const std::string today = TSystem::ExpandEnvironmentStrings("%DATE%");
  // Makes sure that the date really is expanded. If it were not, both sides of the comparison
  // below would hold the same raw text and agree for the wrong reason.
  ASSERT_NE(today, "%DATE%");
  TWildcardPattern dated("log-%DATE%", TargetColumn(TT::ptaObjectName), TP::ptyInclude);
  EXPECT_EQ(dated.GetConvertedPattern(), "log-" + today);
  ::setenv("NORVANE_PATTERN_TEST", "other", 1);
  // The variable now says "other", but the pattern keeps the value it was prepared with. A change
  // in the environment takes effect when a pattern is prepared again, not while it matches.
  EXPECT_TRUE(variable.MatchesString("budget.txt")) << "expanded once, not at matching time";
}

// Follows the special endings through several preparations of one object. Each step reuses the
// same pattern, so a mode left over from the step before would give a wrong answer here.
TEST_F(PatternsTest, SetTargetPreparesAgainWithoutTheDotAskingTail) {
  TWildcardPattern pattern("abc*.*", TargetColumn(TT::ptaObjectName), TP::ptyInclude);
  EXPECT_FALSE(pattern.MatchesString("abc"));
  // Setting the text to "abc*.*" asks for a dot, which "abc" lacks. Changing the target prepares
  // the same text again without that demand, and "abc" passes.
  pattern.SetTarget(TargetColumn(TT::ptaFileName));
  EXPECT_TRUE(pattern.MatchesString("abc"));
  pattern.SetPattern("*.");
  EXPECT_TRUE(pattern.MatchesString("abc"));
  EXPECT_FALSE(pattern.MatchesString("abc.txt"));
  // The "*." before this accepted names without an extension alone. That mode must end with the
  // new text, or "abc.txt" would still be refused.
  pattern.SetPattern("*.txt");
  EXPECT_TRUE(pattern.MatchesString("abc.txt")) << "an ordinary mask again";
}

// MatchesAll tells whether a pattern restricts anything, and the answer depends on class, type and
// active state as well as on the text.
TEST_F(PatternsTest, MatchesAllTexts) {
  auto wildcard = [](const char* pText, TP pType) {
    return TWildcardPattern(pText, TargetColumn(TT::ptaObjectName), pType).MatchesAll();
  };
  EXPECT_TRUE(wildcard("*", TP::ptyInclude));
  // An exclude "*" rejects everything, so it must not be reported as a pattern that lets
  // everything through.
  EXPECT_FALSE(wildcard("*", TP::ptyExclude));
  // "*.*" asks for a dot, so names such as "Makefile" fall outside it.
  EXPECT_FALSE(wildcard("*.*", TP::ptyInclude));
  // For regular expressions the text alone decides: ".*" counts as matching all even as an
  // exclude, unlike the wildcard "*" above.
  EXPECT_TRUE(TRegExPattern(".*", TP::ptyExclude).MatchesAll());
  EXPECT_TRUE(TRegExPattern(".*?", TP::ptyInclude).MatchesAll());
  EXPECT_FALSE(TRegExPattern("a.*", TP::ptyInclude).MatchesAll());
  TExactPattern inactive("x", TP::ptyExclude);
  // An inactive pattern restricts nothing, so even an exclude with an ordinary text reports true
  // once it is switched off.
  inactive.SetActive(false);
  EXPECT_TRUE(inactive.MatchesAll());
}

TEST_F(PatternsTest, EmptyTextsAreRefusedExceptForExactPatterns) {
  TWildcardPattern wildcard("a", TP::ptyInclude);
  EXPECT_THROW(wildcard.SetPattern(""), EInvalidArgumentValue);
  // A refused text must leave the object as it was: both the old text and its prepared contains
  // form survive the exception, so "xax" still matches "a".
  EXPECT_EQ(wildcard.GetPattern(), "a");
  EXPECT_TRUE(wildcard.MatchesString("xax"));
  TExactPattern exact("a", TP::ptyInclude);
  EXPECT_NO_THROW(exact.SetPattern(""));
  // An empty exact text is accepted but does not act as a wildcard: it differs from "a" and so
  // does not match.
  EXPECT_FALSE(exact.MatchesString("a"));
}

// --- Exact texts and regular expressions ---------------------------------------

TEST_F(PatternsTest, ExactPatternsCompareTheWholeTextIgnoringCase) {
  // The star is part of the name here, so "report*.txt" matches while "report1.txt" does not. Only
  // case may differ.
  TExactPattern name("Report*.TXT", TargetColumn(TT::ptaObjectName), TP::ptyInclude);
  EXPECT_TRUE(name.MatchesString("report*.txt"));
  EXPECT_FALSE(name.MatchesString("report1.txt")) << "wildcards are plain characters";
  TExactPattern umlaut("\xC3\x84rger", TargetColumn(TT::ptaObjectName), TP::ptyInclude);
  // Both texts are given as UTF-8 bytes, and the umlaut differs in case as well, so the comparison
  // must fold letters beyond ASCII. A bytewise or ASCII-only comparison would fail here.
  EXPECT_TRUE(umlaut.MatchesString("\xC3\xA4RGER"));
  TExactPattern path("/data/old", TargetColumn(TT::ptaFullPath), TP::ptyInclude);
  EXPECT_TRUE(path.MatchesString("/data/old/")) << "a trailing delimiter on a path";
  TExactPattern parent("src", TargetColumn(TT::ptaAnyParentFolderName), TP::ptyInclude);
  // The parent target takes the path apart and compares whole folder names: "SRC" equals "src" but
  // "srcx" does not.
  EXPECT_TRUE(parent.Matches("/home/SRC/main.c", false));
  EXPECT_FALSE(parent.Matches("/home/srcx/main.c", false));
  EXPECT_FALSE(parent.Matches("/home/ann/src", false)) << "the last component is no parent";
}

TEST_F(PatternsTest, RegularExpressionsValidityCaseAndLimits) {
  TRegExPattern digits("^\\d{4}-", TP::ptyInclude);
  EXPECT_TRUE(digits.IsValid());
  // The expression is searched for within the text. It is its own "^" that ties the digits to the
  // start and makes "report-2026" fail.
  EXPECT_TRUE(digits.MatchesString("2026-report"));
  EXPECT_FALSE(digits.MatchesString("report-2026"));

  // The group is never closed. Construction does not throw; the pattern reports itself invalid,
  // keeps a message and matches nothing, not even the plain "abc".
  TRegExPattern broken("(abc", TP::ptyInclude);
  EXPECT_FALSE(broken.IsValid());
  EXPECT_FALSE(broken.ErrorMessage().empty());
  EXPECT_FALSE(broken.MatchesString("abc"));
  // The verdict and the message belong to the old text and must both be renewed, or a corrected
  // pattern would stay unusable.
  broken.SetPattern("abc");
  EXPECT_TRUE(broken.IsValid()) << "a new text is validated anew";
  EXPECT_TRUE(broken.ErrorMessage().empty());

  // The third argument means "ignore case", whereas SetCaseSensitive below takes the opposite
  // sense. True here and false there ask for the same behaviour.
  TRegExPattern caseless("abc", TP::ptyInclude, true);
  EXPECT_TRUE(caseless.MatchesString("xABCx"));
  TRegExPattern caseSensitive("abc", TP::ptyInclude, false);
  EXPECT_FALSE(caseSensitive.MatchesString("xABCx"));
  caseSensitive.SetCaseSensitive(false);
  EXPECT_TRUE(caseSensitive.MatchesString("xABCx"));

  // Exponential backtracking stops at the limit and counts as no match.
  TRegExPattern hostile("^(a|aa)+$", TP::ptyInclude);
  // Eighty letters can be cut into ones and twos in a vast number of ways, and each of them fails
  // at the "!". The call has to come back with false instead of trying them all, while "aaaa"
  // shows that the expression itself works.
  EXPECT_FALSE(hostile.MatchesString(std::string(80, 'a') + "!"));
  EXPECT_TRUE(hostile.MatchesString("aaaa"));

  // In the C++ literal four backslashes stand for two, the escaped backslash of the expression.
  // The drive at the start marks a full path; "\d+" also holds a backslash but is taken for a
  // name.
  EXPECT_EQ(TRegExPattern::GuessTarget("C:\\\\Data"), TargetColumn(TT::ptaFullPath));
  EXPECT_EQ(TRegExPattern::GuessTarget("\\d+"), TargetColumn(TT::ptaObjectName));
}

// --- File groups ---------------------------------------------------------------

class TTestGroupsProvider final : public IFileTypeGroupsProvider {
public:
  // The groups are a function-local static: created on the first call, then shared by all
  // instances of the provider.
  std::shared_ptr<IFileTypeGroups> GetFileTypes() override {
    static const std::shared_ptr<IFileTypeGroups> groups = std::make_shared<TStandardFileTypes>();
    return groups;
  }
};

class FileGroupPatternsTest : public PatternsTest {
protected:
  // The base suite has already built the container, so it is built again after the provider is
  // registered to make the change take effect.
  void SetUp() override {
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    container.RegisterType<IFileTypeGroupsProvider, TTestGroupsProvider>();
    container.Build();
  }
  // Replaces the provider with a factory that returns null. The container outlives the test, and
  // without this the standard groups would stay visible to tests that run later.
  void TearDown() override {
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    container.RegisterType<IFileTypeGroupsProvider>().DelegateTo(
        []() -> std::shared_ptr<IFileTypeGroupsProvider> { return nullptr; });
    container.Build();
  }
};

// The pattern text names a group, and the group's masks do the matching. The same answer has to
// come from an extension, from a path whose extension must be cut out first, and from an item that
// carries the extension as a column.
TEST_F(FileGroupPatternsTest, AGroupMatchesTheExtensionsOfItsMasks) {
  TFileGroupPattern audio("audio", TP::ptyInclude);
  EXPECT_TRUE(audio.IsValid());
  EXPECT_TRUE(audio.ErrorMessage().empty());
  // No target was passed: the class sets the file type column itself.
  EXPECT_EQ(audio.GetTarget(), TargetColumn(TT::ptaFileType));
  EXPECT_TRUE(audio.MatchesString(".MP3"));
  EXPECT_FALSE(audio.MatchesString(".txt"));
  EXPECT_TRUE(audio.Matches("/music/song.flac", false));
  EXPECT_FALSE(audio.Matches("/music/notes.txt", false));
  TTestItem song;
  song.Text(TViewType::vt_Name, "song.ogg").Text(TViewType::vt_Extension, ".ogg");
  EXPECT_TRUE(audio.Matches(song, false));
}

TEST_F(FileGroupPatternsTest, AMissingGroupIsNotValidAndSaysWhich) {
  TFileGroupPattern missing("Holograms", TP::ptyInclude);
  // An unknown group is not an exception. The pattern can be created and kept in a list, reports
  // itself as invalid and matches nothing.
  EXPECT_FALSE(missing.IsValid());
  EXPECT_EQ(missing.ErrorMessage(), "No file group found matching \"Holograms\"");
  EXPECT_FALSE(missing.MatchesString(".mp3"));
  TPatternList list;
  // Two patterns are invalid for different reasons, an unknown group and a broken expression;
  // "Images" is the one that has to stay on.
  list.Add(std::make_shared<TFileGroupPattern>("Holograms", TP::ptyInclude));
  list.Add(std::make_shared<TRegExPattern>("(x", TP::ptyInclude));
  list.Add(std::make_shared<TFileGroupPattern>("Images", TP::ptyInclude));
  list.Sanitize();
  // Passing true counts the active patterns. The invalid ones are switched off but not removed,
  // which is why index 2 can still be read below.
  EXPECT_EQ(list.Count(true), 1) << "Sanitize deactivates the invalid patterns";
  EXPECT_EQ(list.ToArray()[2]->GetActive(), true);
}

TEST_F(PatternsTest, WithoutGroupsToLookInAssignKeepsGroupPatternsOn) {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  // The missing provider is set up here explicitly, so the outcome does not depend on whether the
  // file-group tests ran before this one.
  container.RegisterType<IFileTypeGroupsProvider>().DelegateTo(
      []() -> std::shared_ptr<IFileTypeGroupsProvider> { return nullptr; });
  container.Build();
  auto source = std::make_shared<TPatternList>();
  source->Add(std::make_shared<TFileGroupPattern>("Office", TP::ptyExclude));
  source->Add(std::make_shared<TRegExPattern>("(x", TP::ptyInclude));
  TPatternList target;
  // Assign copies the patterns and switches off the invalid ones. A group pattern is exempt while
  // there is nothing to look it up in, since its name may turn out to be valid later; the broken
  // expression has no such excuse.
  target.Assign(source, false);
  ASSERT_EQ(target.Count(), 2);
  EXPECT_TRUE(target.GetItem(0)->GetActive()) << "the group cannot be looked up yet";
  EXPECT_FALSE(target.GetItem(1)->GetActive()) << "an invalid expression is switched off";
}

// --- Target rules --------------------------------------------------------------

class PatternTargetsTest : public PatternsTest {
protected:
  // Path rules need real entries: "/src/lib" carries no hint of its kind, so whether it is a file
  // or a folder has to come from the disk. Two nested folders are needed to tell the direct parent
  // from a parent further up.
  void SetUp() override {
    char folder[] = "/tmp/norvane-patterns-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    fRoot = folder;
    std::filesystem::create_directories(fRoot + "/src/lib");
    std::ofstream(fRoot + "/src/lib/main.c") << "int main() { return 0; }\n";
    std::ofstream(fRoot + "/notes.txt") << "alpha beta\ngamma\n";
  }
  void TearDown() override { std::filesystem::remove_all(fRoot); }
  // Set after mkdtemp has succeeded. The test tables build their paths on it, and TearDown deletes
  // everything below it.
  std::string fRoot;
};

TEST_F(PatternTargetsTest, PathFormRules) {
  struct TCase {
    const char* Text;
    TPatternTarget Target;
    std::string Path;
    bool Expected;
  };
  // For "/src/lib/main.c" the direct parent is "lib", so "src" fails as the parent folder name but
  // passes as any parent folder name. Braces in content patterns list words that must all occur:
  // "notes.txt" holds "alpha" and "gamma", so the first pair passes, while "delta" is missing and
  // fails the second. Content respects case unless the target says otherwise, as the two "BETA"
  // rows show.
  const TCase cases[] = {
      {"main", TT::ptaObjectName, fRoot + "/src/lib/main.c", true},
      {"lib", TT::ptaObjectName, fRoot + "/src/lib/", true},
      {"lib", TT::ptaFileName, fRoot + "/src/lib", false}, // a folder is no file
      {"lib", TT::ptaFolderName, fRoot + "/src/lib", true},
      {"main", TT::ptaFolderName, fRoot + "/src/lib/main.c", false},
      {"main", TT::ptaFileName, fRoot + "/src/lib/main.c", true},
      {"lib", TT::ptaParentFolderName, fRoot + "/src/lib/main.c", true},
      {"src", TT::ptaParentFolderName, fRoot + "/src/lib/main.c", false},
      {"src", TT::ptaAnyParentFolderName, fRoot + "/src/lib/main.c", true},
      {"*.c", TT::ptaFileType, fRoot + "/src/lib/main.c", true}, // the text is ".c"
      {".c", TT::ptaFileType, fRoot + "/src/lib/main.C", true},
      {"*.c", TT::ptaFileType, fRoot + "/src/lib", false},
      {"\"beta\"", TT::ptaFileContent, fRoot + "/notes.txt", false}, // a whole-text wildcard
      {"beta", TT::ptaFileContent, fRoot + "/notes.txt", true},
      {"BETA", TT::ptaFileContent, fRoot + "/notes.txt", false},
      {"BETA", TT::ptaFileContentCaseInsensitive, fRoot + "/notes.txt", true},
      {"{alpha;gamma}", TT::ptaFileContent, fRoot + "/notes.txt", true},
      {"{alpha;delta}", TT::ptaFileContent, fRoot + "/notes.txt", false},
      {"x", TT::ptaObjectName, "", false},
  };
  for (const TCase& c : cases) {
    TWildcardPattern pattern(c.Text, TargetColumn(c.Target), TP::ptyInclude);
    EXPECT_EQ(pattern.Matches(c.Path, false), c.Expected) << c.Text << " on " << c.Path;
  }
  // The exclude type inverts, also the raw false of an empty path.
  TWildcardPattern exclude("x", TargetColumn(TT::ptaObjectName), TP::ptyExclude);
  // The second argument says whether the pattern type is applied. With true an exclude turns the
  // raw false into true; with false the raw result comes back, whatever the type.
  EXPECT_TRUE(exclude.Matches("", true));
  EXPECT_FALSE(exclude.Matches("", false));
  TWildcardPattern custom("x", MetaDataColumn(TViewType::vt_Size), TP::ptyInclude);
  // A plain metadata column such as the size has no counterpart in a bare path, so the path form
  // throws instead of answering false.
  EXPECT_THROW(custom.Matches("/a/x", false), EUnknownEnumException);
}

// The item form takes its values from the columns instead of the disk, so these paths need not
// exist.
TEST_F(PatternsTest, ItemFormRules) {
  TTestItem file;
  file.Text(TViewType::vt_Name, "main.c")
      .Text(TViewType::vt_FullPath, "/home/ann/src/lib/main.c")
      .Text(TViewType::vt_DisplayPath, "/home/ann/src/lib/main.c")
      .Text(TViewType::vt_Extension, ".c")
      .Text(TViewType::vt_Owner, "ann")
      .Text(TViewType::vt_OwnerSID, "S-1-22-1-1000")
      .Text(TViewType::vt_ProtocolPrefix, "file:");
  // This folder is given neither an owner nor an extension, so "ann" as the owner fails on it
  // without an error.
  TTestItem folder;
  folder.Folder()
      .Text(TViewType::vt_Name, "lib")
      .Text(TViewType::vt_FullPath, "/home/ann/src/lib")
      .Text(TViewType::vt_DisplayPath, "/home/ann/src/lib")
      .Text(TViewType::vt_ProtocolPrefix, "file:");
  struct TCase {
    const char* Text;
    TShellColumnId Target;
    bool File;
    bool Folder;
  };
  // The owner target accepts either the name or the SID, so both texts match the file. The parent
  // rows switch sides: the parent of the file is "lib", whereas the parent of the folder "lib" is
  // "src".
  const TCase cases[] = {
      {"main", TargetColumn(TT::ptaObjectName), true, false},
      {"lib", TargetColumn(TT::ptaObjectName), false, true},
      {"*", TargetColumn(TT::ptaFileName), true, false},
      {"*", TargetColumn(TT::ptaFolderName), false, true},
      {"ann", TargetColumn(TT::ptaOwner), true, false},
      {"S-1-22-1-1000", TargetColumn(TT::ptaOwner), true, false},
      {"lib", TargetColumn(TT::ptaParentFolderName), true, false},
      {"src", TargetColumn(TT::ptaParentFolderName), false, true},
      {"ann", TargetColumn(TT::ptaAnyParentFolderName), true, true},
      {"*.c", TargetColumn(TT::ptaFileType), true, false},
      {".h", TargetColumn(TT::ptaFileType), false, false},
      {"/home/ann/src", TargetColumn(TT::ptaFullPath), true, true},
      {"ann", MetaDataColumn(TViewType::vt_Owner), true, false},
  };
  for (const TCase& c : cases) {
    TWildcardPattern pattern(c.Text, c.Target, TP::ptyInclude);
    EXPECT_EQ(pattern.Matches(file, false), c.File) << c.Text << " on the file";
    EXPECT_EQ(pattern.Matches(folder, false), c.Folder) << c.Text << " on the folder";
  }
  // Content: a folder never matches; a source that is no file, stream or
  // temporary file is refused.
  TWildcardPattern content("x", TargetColumn(TT::ptaFileContent), TP::ptyInclude);
  // A folder has no content, so it is answered with false before any reading is tried.
  EXPECT_FALSE(content.Matches(folder, false));
  TTestItem remote;
  remote.Text(TViewType::vt_ProtocolPrefix, "s3:").Text(TViewType::vt_FullPath, "/b/k");
  // Content that cannot be read raises an error. A plain false would look like a file that was
  // searched without a hit.
  EXPECT_THROW(content.Matches(remote, false), EOSError);
}

// Answers whether a walk should enter a folder, so doubt counts as yes: a wrong yes costs time, a
// wrong no loses files.
TEST_F(PatternsTest, FullPathsThatCanBeReachedBelowAFolder) {
  struct TCase {
    const char* Pattern;
    const char* Folder;
    bool Expected;
  };
  const TCase cases[] = {
      {"/data/projects/*.txt", "/data", true},          // on the way down
      {"/data/projects/*.txt", "/data/projects", true}, // the folder itself
      {"/data/projects/*.txt", "/data/projects/old", true},
      {"/data/projects/*.txt", "/home", false},
      {"/data/projects/*.txt", "/data/other", false},
      {"/data/pro*/x", "/data/PROJECTS", true}, // last component against the mask
      {"/data/pro*/x", "/data/misc", false},
      {"relative/*", "/anything", true}, // not rooted: anything may match
  };
  for (const TCase& c : cases) {
    TWildcardPattern pattern(c.Pattern, TargetColumn(TT::ptaFullPath), TP::ptyInclude);
    EXPECT_EQ(pattern.FullPathCanBeReached(c.Folder), c.Expected)
        << c.Pattern << " below " << c.Folder;
  }
}

// --- Text, XML and expression forms -------------------------------------------

TEST_F(PatternsTest, TextFormsOfThePatterns) {
  // The written form spells out the automatic stars: "abc" means contains and becomes "*abc*",
  // while the rooted "/home" gets one star at its end.
  EXPECT_EQ(TWildcardPattern("abc", TP::ptyInclude).ToString(), "*abc*");
  EXPECT_EQ(TWildcardPattern("a*", TP::ptyInclude).ToString(), "a*");
  EXPECT_EQ(TWildcardPattern("/home", TP::ptyInclude).ToString(), "/home*");
  EXPECT_EQ(TExactPattern("abc", TP::ptyInclude).ToString(), "\"abc\"");
  // The constructor flag for ignoring case shows up as the "i" after the closing slash.
  EXPECT_EQ(TRegExPattern("a.c", TP::ptyInclude, true).ToString(), "/a.c/i");
  EXPECT_EQ(TRegExPattern("a.c", TP::ptyInclude, false).ToString(), "/a.c/");
}

// Reads the saved file with an independent parser and returns the attributes in document order,
// with escapes resolved. A file that cannot be loaded is reported as a failure and yields an empty
// list.
std::vector<TXMLSAXAttributes> ReadPatternElements(const std::string& pFile) {
  pugi::xml_document document;
  EXPECT_TRUE(document.load_file(pFile.c_str()));
  std::vector<TXMLSAXAttributes> elements;
  for (pugi::xml_node node : document.child("Filter").children("Pattern")) {
    TXMLSAXAttributes attributes;
    for (pugi::xml_attribute attribute : node.attributes())
      attributes.emplace_back(attribute.name(), attribute.value());
    elements.push_back(attributes);
  }
  return elements;
}

TEST_F(PatternsTest, TheXmlElementFormRoundTripsWithEscapedTexts) {
  TPatternList list(true, TP::ptyInclude, false);
  // The text holds "&", "<", ">" and quotes, characters that would damage an attribute if they
  // were written without escaping.
  list.Add(std::make_shared<TWildcardPattern>("a&b<c>\"d\"*", TP::ptyInclude));
  auto regex = std::make_shared<TRegExPattern>("^x\\d+$", TP::ptyExclude, true);
  regex->SetActive(false);
  list.Add(regex);
  list.Add(std::make_shared<TExactPattern>("/data/old", TargetColumn(TT::ptaFullPath), TP::ptyInclude));
  char file[] = "/tmp/norvane-pattern-xml-XXXXXX";
  // mkstemp creates the file and opens it. Just the name is needed, so the descriptor is closed
  // before the stream opens the file itself.
  const int fd = ::mkstemp(file);
  ASSERT_GE(fd, 0);
  ::close(fd);
  {
    // The inner block destroys the stream before the file is parsed, so that nothing is still held
    // back in the writer.
    TXMLFileStream stream(file, false);
    stream.StartDocument();
    list.WriteToXML(stream, "Filter");
    stream.EndDocument();
  }
  pugi::xml_document document;
  ASSERT_TRUE(document.load_file(file));
  // The list writes its true flag as "-1", while the inactive pattern below has "0" for false.
  EXPECT_STREQ(document.child("Filter").attribute("EmptyPatternListMatchesAll").value(), "-1");
  const std::vector<TXMLSAXAttributes> elements = ReadPatternElements(file);
  // The elements are indexed right after this, so a wrong count has to end the test.
  ASSERT_EQ(elements.size(), 3u);
  // Element 1 is the regular expression. Attributes are checked by position, with the class at 0,
  // the active flag at 2 and the type at 5, so the order of writing is part of what is tested.
  EXPECT_EQ(elements[1][0], (std::pair<std::string, std::string>("Class", "TRegExPattern")));
  EXPECT_EQ(elements[1][2], (std::pair<std::string, std::string>("Active", "0")));
  EXPECT_EQ(elements[1][5], (std::pair<std::string, std::string>("PatternType", "1")));
  TPatternList read(true, TP::ptyInclude, false);
  for (const TXMLSAXAttributes& element : elements)
    read.Add(TCustomPattern::CreateForXML(element));
  // The patterns are rebuilt one by one through CreateForXML, and the resulting list must equal
  // the written one, including the inactive state of the expression.
  EXPECT_TRUE(read.Equal(std::shared_ptr<IPatterns>(&list, [](IPatterns*) {}), false));
  EXPECT_EQ(read.ToArray()[0]->GetPattern(), "a&b<c>\"d\"*");
  // An unknown class name is refused; skipping it would silently change what a filter lets
  // through.
  EXPECT_THROW(TCustomPattern::CreateForXML({{"Class", "TNoPattern"}, {"Text", "x"}}),
               EUnknownValueException);
  // The older target attribute: the ordinal of the named target.
  auto older = TCustomPattern::CreateForXML(
      {{"Class", "TWildcardPattern"}, {"Text", "x"}, {"PatternTarget", "1"}, {"Active", "True"}});
  EXPECT_EQ(older->GetTarget(), TargetColumn(TT::ptaFullPath));
  // The active flag is also accepted in its word form "True", not just as a number.
  EXPECT_TRUE(older->GetActive());
  // The list cannot be read by this call: it throws, which is why the loop above adds the elements
  // itself.
  EXPECT_THROW(read.ReadFromXML({}), ENotImplemented);
  std::filesystem::remove(file);
}

TEST_F(PatternsTest, ExpressionFormsByTargetAndType) {
  struct TCase {
    std::shared_ptr<IPattern> Pattern;
    const char* ClassName;
    TStringOperator Operator;
    TShellColumnId Column;
  };
  // An exclude is expressed through the operator: Matches turns into NotMatches and Equals into
  // NotEquals, with no extra node around the expression. The target selects the node class and the
  // column, so "word" on file content becomes a content expression using Contains instead of
  // Matches.
  const TCase cases[] = {
      {std::make_shared<TWildcardPattern>("*.txt", TP::ptyInclude), "TStringExpression",
       TStringOperator::Matches, MetaDataColumn(TViewType::vt_Name)},
      {std::make_shared<TWildcardPattern>("*.txt", TP::ptyExclude), "TStringExpression",
       TStringOperator::NotMatches, MetaDataColumn(TViewType::vt_Name)},
      {std::make_shared<TRegExPattern>("\\d", TP::ptyInclude), "TStringExpression",
       TStringOperator::MatchesRegEx, MetaDataColumn(TViewType::vt_Name)},
      {std::make_shared<TExactPattern>("a", TargetColumn(TT::ptaOwner), TP::ptyExclude),
       "TStringExpression", TStringOperator::NotEquals, TargetColumn(TT::ptaOwner)},
      {std::make_shared<TWildcardPattern>("word", TargetColumn(TT::ptaFileContent), TP::ptyInclude),
       "TFileContentExpression", TStringOperator::Contains, TExpressionColumns::FileContent()},
      {std::make_shared<TWildcardPattern>("src", TargetColumn(TT::ptaAnyParentFolderName),
                                          TP::ptyExclude),
       "TParentFolderNameExpression", TStringOperator::NotMatches,
       TExpressionColumns::AnyParentFolderName()},
      {std::make_shared<TFileGroupPattern>("Audio", TP::ptyInclude), "TFileTypeGroupExpression",
       TStringOperator::Equals, TExpressionColumns::FileType()},
  };
  for (const TCase& c : cases) {
    // The pattern is switched off before the conversion to show that the expression comes out
    // active all the same.
    c.Pattern->SetActive(false);
    std::shared_ptr<IExpression> expression = c.Pattern->ToExpression();
    // The cast goes to the common base class, so it succeeds for the content, parent folder and
    // file group nodes too; ClassName then tells them apart.
    auto node = std::dynamic_pointer_cast<TStringExpression>(expression);
    ASSERT_NE(node, nullptr) << c.ClassName;
    EXPECT_EQ(node->ClassName(), c.ClassName);
    EXPECT_EQ(node->GetOperator(), c.Operator) << c.ClassName;
    EXPECT_EQ(node->GetMetaData(), c.Column) << c.ClassName;
    EXPECT_TRUE(expression->GetActive());
  }
}

// Nothing is matched before the threads start, so the first use of both patterns happens under
// contention as well.
TEST_F(PatternsTest, OnePatternIsMatchedFromManyThreads) {
  TWildcardPattern wildcard("*port*", TP::ptyInclude);
  TRegExPattern regex("^r.p", TP::ptyInclude);
  TTestItem item;
  item.Text(TViewType::vt_Name, "Report.txt");
  // One counter per thread avoids shared writes; they are read after the joins.
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Each thread has its own copy of the item, so the two patterns are the objects being
      // shared.
      TTestItem mine(item);
      for (int i = 0; i < 3000; ++i) {
        failures[t] += wildcard.Matches(mine, false) ? 0 : 1;
        failures[t] += regex.Matches(mine, false) ? 0 : 1;
        // "xyz" does not contain "port". Mixing a miss in with the hits exposes a result or buffer
        // that leaks from one thread into another.
        failures[t] += wildcard.MatchesString("xyz") ? 1 : 0;
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

} // namespace
} // namespace norvane
