// Tests of patterns and pattern lists as the settings hold them: the
// one-line text form (prefixes, quotes, regular expressions) in and out,
// duplicates, equality over all or only the active patterns, the
// match-all flag, copies instead of shared patterns, the settings form in a
// file (also the older string-list form and bad items), and concurrent use.
#include "settings/PatternLists.h"

#include "services/GlobalContainer.h"
#include "settings/OptionsReaderWriter.h"
#include "tests/support/DebugLogCapture.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using TP = TPatternType;
using TC = TPatternClass;

TShellColumnId Column(TPatternTarget pTarget) {
  return PatternTargetColumn(pTarget);
}

// Holds the properties that the tests compare as plain values. The defaulted operator== goes
// member by member, so the text counts with its case, unlike TPatternList::Equal. Case sensitivity
// of a regular expression is not part of it; tests that care cast the pattern to TRegExPattern and
// ask there. Rows are filled by position, so changing the member order changes the meaning of
// every table below.
struct TPatternView {
  TPatternClass Class;
  std::string Text;
  TPatternType Type;
  bool Active;
  TShellColumnId Target;
  bool operator==(const TPatternView&) const = default;
};

// GoogleTest calls this to print a view when a comparison fails. It is found through the namespace
// of its argument, so it has to stay in the same namespace as TPatternView.
std::ostream& operator<<(std::ostream& pStream, const TPatternView& pView) {
  return pStream << EnumIdentifier(pView.Class) << " '" << pView.Text << "' "
                 << EnumIdentifier(pView.Type) << (pView.Active ? " active " : " inactive ")
                 << pView.Target.FormatId.ToString() << "/" << pView.Target.PropertyId;
}

// Takes the patterns in list order, so comparing two results checks number and order as well as
// content. An equality that ignores order needs Equal instead.
std::vector<TPatternView> Views(const IPatterns& pList) {
  std::vector<TPatternView> views;
  for (const auto& pattern : pList.ToArray())
    views.push_back({pattern->PatternClass(), pattern->GetPattern(), pattern->GetPatternType(),
                     pattern->GetActive(), pattern->GetTarget()});
  return views;
}

struct TPatternsConvertLog {
  std::vector<std::string> fMessages;
  // The handler keeps a pointer to this log, so the log must stay alive and at the same address
  // for as long as the storage may report an error.
  void Attach(IOptionsReaderWriter& pStorage) {
    pStorage.SetOnConvertException([this](std::exception_ptr pException, const std::string&) {
      try {
        // An exception_ptr gives no access to its exception; rethrowing it is the way to reach the
        // message. Only types derived from std::exception are caught here, others would leave the
        // handler.
        std::rethrow_exception(pException);
      } catch (const std::exception& e) {
        fMessages.push_back(e.what());
      }
    });
  }
};

TEST(PatternListTest, TheTextFormOfOnePatternGivesItsClassTypeStateAndTarget) {
  const TShellColumnId name = Column(TPatternTarget::ptaObjectName);
  const TShellColumnId path = Column(TPatternTarget::ptaFullPath);
  struct TCase {
    const char* Text;
    TPatternView Expected;
    bool CaseSensitive = false; // regular expressions only
  };
  const TCase cases[] = {
      {"  *.tmp ", {TC::pcWildcard, "*.tmp", TP::ptyInclude, true, name}},
      {"<||(-)/ab+c/I", {TC::pcRegEx, "ab+c", TP::ptyExclude, false, name}},
      {"/x\\\\y/", {TC::pcRegEx, "x\\\\y", TP::ptyInclude, true, path}, true},
      {"(+)\"a*b\"", {TC::pcExact, "a*b", TP::ptyInclude, true, name}},
      {"(-)C:\\Temp\\", {TC::pcWildcard, "C:\\Temp\\", TP::ptyExclude, true, path}},
      {"/home/*.log", {TC::pcWildcard, "/home/*.log", TP::ptyInclude, true, path}},
      {"<||abc", {TC::pcWildcard, "abc", TP::ptyInclude, false, name}},
      {"(+)(-)x", {TC::pcWildcard, "(-)x", TP::ptyInclude, true, name}},
  };
  for (const TCase& c : cases) {
    TPatternList list;
    list.Add(c.Text, TP::ptyInclude);
    // Has to be an ASSERT: front() on an empty vector in the next check would be undefined
    // behaviour.
    ASSERT_EQ(list.Count(), 1) << c.Text;
    EXPECT_EQ(Views(list).front(), c.Expected) << c.Text;
    // The cast gives null for the wildcard and exact rows, so CaseSensitive is compared only where
    // the pattern has such a property.
    if (auto regex = std::dynamic_pointer_cast<TRegExPattern>(list.GetItem(0))) {
      EXPECT_EQ(regex->GetCaseSensitive(), c.CaseSensitive) << c.Text;
    }
  }
  TPatternList list;
  // Each of these has nothing left once blanks, prefixes or the two slashes are taken off. Add
  // must throw and leave the list as it was, which the count of 0 after the loop confirms.
  for (const char* empty : {"", "   ", "(-)", "<||", "//"})
    EXPECT_THROW(list.Add(empty, TP::ptyInclude), EInvalidArgumentValue) << empty;
  EXPECT_EQ(list.Count(), 0);
  // Three quote characters: the outer two are the delimiters, the middle one remains as the text.
  // The list is still empty at this point, so front() is this pattern.
  list.Add("\"\"\"", TP::ptyInclude);
  EXPECT_EQ(Views(list).front().Text, "\"") << "a quoted text is an exact pattern";
}

TEST(PatternListTest, AddStringsSplitsAtSemicolonsSkipsEmptyPartsAndTakesTheGivenType) {
  TPatternList list;
  // The six semicolons give seven parts, of which three are empty or blank and are dropped without
  // the exception that Add throws for such a text. The passed exclude type is only a default:
  // "(+)*.doc" carries its own prefix and becomes an include pattern.
  list.AddStrings("*.bak;;\"my file.txt\"; ;(+)*.doc;  ~$* ;", TP::ptyExclude);
  const TShellColumnId name = Column(TPatternTarget::ptaObjectName);
  EXPECT_EQ(Views(list), (std::vector<TPatternView>{
                             {TC::pcWildcard, "*.bak", TP::ptyExclude, true, name},
                             {TC::pcExact, "my file.txt", TP::ptyExclude, true, name},
                             {TC::pcWildcard, "*.doc", TP::ptyInclude, true, name},
                             {TC::pcWildcard, "~$*", TP::ptyExclude, true, name},
                         }));
  TPatternList lines;
  lines.AddStrings(std::vector<std::string>{"a", "", "(-)b"}, TP::ptyInclude);
  // The stars are put in by ToString for a wildcard text that has none; GetPattern still returns
  // the bare text, as the "abc" row of the first test shows.
  EXPECT_EQ(lines.ToString(), "(+)*a*; (-)*b*");
}

TEST(PatternListTest, AnEqualPatternIsNotAddedTwiceButActivatesAnInactiveOne) {
  TPatternList list;
  list.Add("<||*.TMP", TP::ptyInclude);
  // Differs from the first only in case, so it counts as a duplicate. Being inactive itself, it
  // leaves the state of the present pattern alone.
  list.Add("<||*.tmp", TP::ptyInclude);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_FALSE(list.GetItem(0)->GetActive());
  // Whether two patterns are duplicates does not depend on their active state. Adding an active
  // one therefore finds the inactive "*.TMP" and switches it on instead of adding a second entry.
  list.Add("*.tmp", TP::ptyInclude);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_TRUE(list.GetItem(0)->GetActive());
  EXPECT_EQ(list.GetItem(0)->GetPattern(), "*.TMP") << "the present pattern stays";
  list.Add("(-)*.tmp", TP::ptyInclude);
  list.Add("\"*.tmp\"", TP::ptyInclude);
  EXPECT_EQ(list.Count(), 3) << "other type, other class: other patterns";
  // Found despite the different case. The exclude and the exact pattern added later have the same
  // text, but the first position is returned.
  EXPECT_EQ(list.IndexOf("*.tmp"), 0);
  EXPECT_EQ(list.IndexOf("none"), -1);
  // Remove looks for an equal pattern, not for this very object. The probe equals "(-)*.tmp" in
  // class, type and text apart from case, so one of three patterns goes and the second call finds
  // nothing.
  TWildcardPattern probe("*.Tmp", TP::ptyExclude);
  EXPECT_TRUE(list.Remove(probe));
  EXPECT_FALSE(list.Remove(probe));
  EXPECT_EQ(list.Count(), 2);
}

TEST(PatternListTest, EqualComparesAllOrOnlyTheActivePatterns) {
  auto make = [](std::string_view pText) {
    auto list = std::make_shared<TPatternList>();
    list->AddStrings(pText, TP::ptyInclude);
    return list;
  };
  struct TCase {
    const char* Left;
    const char* Right;
    bool All;
    bool ActiveOnly;
  };
  // Each row gives the expected result for all patterns and for the active ones. In "a;<||b"
  // against "a;b" both are false: over all patterns the state of b differs, and over the active
  // ones b exists only on the right.
  const TCase cases[] = {
      {"a;b", "B;A", true, true},      // order and case do not matter
      {"a;<||b", "a", false, true},    // an inactive pattern counts only for all
      {"a;<||b", "a;b", false, false}, // the active state is compared
      {"a;<||b", "<||b;a", true, true}, {"a", "(-)a", false, false}, // the type is compared
      {"a;b", "a;c", false, false},     {"", "", true, true},
  };
  for (const TCase& c : cases) {
    auto left = make(c.Left), right = make(c.Right);
    EXPECT_EQ(left->Equal(right, false), c.All) << c.Left << " | " << c.Right;
    // Equality must not depend on which list is asked, so the comparison over all patterns runs in
    // both directions.
    EXPECT_EQ(right->Equal(left, false), c.All) << c.Right << " | " << c.Left;
    EXPECT_EQ(left->Equal(right, true), c.ActiveOnly) << c.Left << " | " << c.Right;
  }
  EXPECT_FALSE(make("a")->Equal(nullptr, false));

  // A list holding a pattern twice (AddRange does not test for duplicates)
  // is not equal to one that holds it and another.
  auto twice = make("");
  // Both lists end up with two patterns, and each pattern of "a", "a" also occurs in "a;b".
  // Comparing the counts and looking up one side in the other would thus call them equal; the
  // check in both directions below rules that out.
  twice->AddRange(make("a"), false);
  twice->AddRange(make("a"), false);
  EXPECT_FALSE(twice->Equal(make("a;b"), false));
  EXPECT_FALSE(make("a;b")->Equal(twice, false));
}

TEST(PatternListTest, MatchesAllFollowsTheActivePatterns) {
  struct TCase {
    const char* Text;
    bool EmptyMatchesAll;
    bool Expected;
  };
  const TCase cases[] = {
      {"", false, false},           {"", true, true},
      {"*", false, true},           {"*;*.txt", false, true},
      {"*;(-)*.bak", false, false}, {"*.txt", true, false},
      {"<||*.txt", true, true},     {"(-)*", false, false},
      {"/.*/", false, true},        {"(-)/.*?/", true, false},
  };
  for (const TCase& c : cases) {
    TPatternList list(c.EmptyMatchesAll, TP::ptyInclude, false);
    list.AddStrings(c.Text, TP::ptyInclude);
    EXPECT_EQ(list.MatchesAll(), c.Expected) << c.Text << " " << c.EmptyMatchesAll;
  }
  TPatternList list;
  list.AddStrings("*", TP::ptyInclude);
  // The state is changed on the pattern itself, without a call to the list, and is then switched
  // back on through Activate by target and type. MatchesAll has to follow these changes as well as
  // Clear and the new flag, so a remembered result must not outlive any of them.
  list.GetItem(0)->SetActive(false);
  list.Activate({Column(TPatternTarget::ptaObjectName)}, {TP::ptyInclude}, true);
  EXPECT_TRUE(list.MatchesAll());
  list.Clear();
  EXPECT_FALSE(list.MatchesAll());
  list.SetEmptyPatternListMatchesAll(true);
  EXPECT_TRUE(list.MatchesAll());
}

TEST(PatternListTest, TheTextFormOfAListIsParsedBackToAnEqualList) {
  auto list = std::make_shared<TPatternList>();
  list->Add(std::make_shared<TWildcardPattern>("abc", TP::ptyInclude));
  list->Add(std::make_shared<TRegExPattern>("x+", TP::ptyExclude, true));
  EXPECT_EQ(list->ToString(TPatternsToStringRepresentationOptions::Default()),
            "(+)*abc*; (-)/x+/i");
  list->Add("<||\"Grüße\"", TP::ptyInclude);
  list->Add("(-)C:\\Windows", TP::ptyInclude);
  list->Add("/Case/", TP::ptyInclude);
  EXPECT_EQ(list->ToString(TPatternsToStringRepresentationOptions::Create(true, {TP::ptyExclude},
                                                                          {}, ", ", false)),
            "/x+/i, C:\\Windows*")
      << "one type: no prefixes; a rooted path gets a star";
  // An empty type set selects every type, and the inactive pattern is written too, marked with
  // "<||". The trailing i stands for an expression that ignores case; "/Case/" without it is
  // case-sensitive, and the text must keep that difference.
  const auto all = TPatternsToStringRepresentationOptions::Create(false, {}, {}, "; ", true);
  const std::string text = list->ToString(all);
  EXPECT_EQ(text, "(+)*abc*; (-)/x+/i; <||(+)\"Grüße\"; (-)C:\\Windows*; (+)/Case/");

  auto parsed = std::make_shared<TPatternList>();
  // "abc" was written as "*abc*" and is read with those stars in its text. Writing it again must
  // not add more, otherwise the text would grow with every round trip.
  parsed->AddStrings(text, TP::ptyInclude);
  // The wildcard texts come back with their stars, so compare the text forms.
  EXPECT_EQ(parsed->ToString(all), text);
  // Five patterns were parsed, but the quoted one came back inactive, and Count(true) counts the
  // active ones only.
  EXPECT_EQ(parsed->Count(true), 4);
  auto regex = std::dynamic_pointer_cast<TRegExPattern>(parsed->GetItem(4));
  ASSERT_TRUE(regex);
  EXPECT_TRUE(regex->GetCaseSensitive());
}

TEST(PatternListTest, AssignAndAddRangeCopyThePatternsInsteadOfSharingThem) {
  auto source = std::make_shared<TPatternList>(true, TP::ptyInclude, true);
  source->AddStrings("*.a;<||*.b", TP::ptyInclude);
  TPatternList target;
  target.AddStrings("old", TP::ptyInclude);
  // Replaces the content, so "old" is gone, and takes over the empty-list flag and the auto-sort
  // flag along with the patterns.
  target.Assign(source, false);
  EXPECT_EQ(Views(target), Views(*source));
  EXPECT_TRUE(target.GetEmptyPatternListMatchesAll());
  EXPECT_TRUE(target.GetAutoSort());

  source->GetItem(0)->SetPattern("*.changed");
  source->GetItem(1)->SetActive(true);
  EXPECT_EQ(target.GetItem(0)->GetPattern(), "*.a") << "a saved copy must not change";
  EXPECT_FALSE(target.GetItem(1)->GetActive());

  TPatternList activeOnly;
  activeOnly.Assign(source, true);
  EXPECT_EQ(activeOnly.Count(), 2);
  // Changes the copy only. Were the pattern shared, the first pattern of the source would now be
  // inactive too, and the second Assign, which takes active patterns only, would give 1 instead of
  // 2. Both source patterns are active here because the second was switched on above.
  activeOnly.GetItem(0)->SetActive(false);
  activeOnly.Assign(source, true);
  EXPECT_EQ(activeOnly.Count(), 2);

  auto self = std::make_shared<TPatternList>();
  self->AddStrings("x;y", TP::ptyInclude);
  // Source and target are the same object: clearing the target before the source has been read
  // would lose both patterns.
  self->Assign(self, false);
  EXPECT_EQ(self->Count(), 2) << "assigning a list to itself changes nothing";
}

TEST(PatternListTest, AutoSortKeepsCheapPatternsFirst) {
  TPatternList list(false, TP::ptyInclude, true);
  list.Add("ContentWord", Column(TPatternTarget::ptaFileContent), TP::ptyInclude, TC::pcWildcard);
  list.Add("root", Column(TPatternTarget::ptaOwner), TP::ptyInclude, TC::pcExact);
  list.Add("/x/", TP::ptyExclude);
  list.Add("*.txt", TP::ptyInclude);
  list.Add("C:\\Data", Column(TPatternTarget::ptaFullPath), TP::ptyInclude, TC::pcWildcard);
  std::vector<int> costs;
  for (const auto& pattern : list.ToArray())
    costs.push_back(TPatternList::PatternCost(*pattern));
  // ToArray returns list order, so a rising row of costs shows that the patterns were sorted
  // although they were added in another order. The exact numbers also pin PatternCost: whoever
  // changes its weights has to change this row.
  EXPECT_EQ(costs, (std::vector<int>{18, 22, 24, 34, 52}));
}

TEST(PatternListTest, PathsMatchWithoutTheSearchEngineButExpressionsNeedIt) {
  TPatternList list;
  list.AddStrings("*.txt", TP::ptyInclude);
  EXPECT_TRUE(list.Matches("/a/b.txt"));
  EXPECT_FALSE(list.Matches("/a/b.doc"));
  // ToExpression is expected to throw only while no pattern services are present, so the check
  // depends on what the process has set up. The path matching above holds either way.
  if (!GetPatternServices()) {
    EXPECT_THROW(list.ToExpression(), ENotImplemented);
  }
}

TEST(PatternListTest, LocationsAreLiteralPathsWhileWildcardsKeepTheirMeaning) {
  ::setenv("NORVANE_PATTERN_TEST", "home", 1);
  TPatternList locations(false, TP::ptyInclude, true);
  for (const char* path :
       {"/t/a*b/", "/t/q?x/", "/t/%NORVANE_PATTERN_TEST%/", "/t/Docs/", "/t/docs/", "/t/Docs"})
    locations.Add(std::make_shared<TLocationPattern>(path));
  // "Docs" and "docs" are two folders; "/t/Docs" is "/t/Docs/" again.
  EXPECT_EQ(locations.Count(), 5);
  // The same texts as the wildcard patterns a user writes ("/t/a*b/*").
  TPatternList wildcards(false, TP::ptyInclude, true);
  for (const auto& pattern : locations.ToArray())
    wildcards.Add(pattern->GetPattern() + "*", Column(TPatternTarget::ptaFullPath), TP::ptyInclude,
                  TC::pcWildcard);
  // The rows where the two lists differ show what a location takes literally. "*" and "?" stand
  // for other characters only in the wildcard list, "%NORVANE_PATTERN_TEST%" becomes "home" only
  // there, and "/t/DOCS/x" matches only there because locations compare case.
  const struct {
    const char* Path;
    bool Location;
    bool Wildcard;
  } cases[] = {
      {"/t/a*b/x", true, true},
      {"/t/aXb/x", false, true},
      {"/t/q?x/x", true, true},
      {"/t/qax/x", false, true},
      {"/t/%NORVANE_PATTERN_TEST%/x", true, false},
      {"/t/home/x", false, true},
      {"/t/Docs/sub/x", true, true},
      {"/t/docs/x", true, true},
      {"/t/DOCS/x", false, true},
      {"/t/other/x", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(locations.Matches(c.Path), c.Location) << c.Path;
    EXPECT_EQ(wildcards.Matches(c.Path), c.Wildcard) << c.Path;
  }
  EXPECT_FALSE(locations.Matches("/t/Docs")) << "a location is not below itself";
  auto location = std::make_shared<TLocationPattern>("/t/a*b/");
  EXPECT_EQ(location->GetTarget(), Column(TPatternTarget::ptaFullPath));
  // A folder can be reached when it lies above the location, is the location itself or lies below
  // it. The star is literal here as well, so the sibling "/t/aXb" is refused.
  EXPECT_TRUE(location->FullPathCanBeReached("/t"));
  EXPECT_TRUE(location->FullPathCanBeReached("/t/a*b"));
  EXPECT_TRUE(location->FullPathCanBeReached("/t/a*b/sub"));
  EXPECT_FALSE(location->FullPathCanBeReached("/t/aXb"));
  EXPECT_FALSE(location->Equals(std::make_shared<TLocationPattern>("/t/A*b/").get(), false));
  EXPECT_TRUE(location->Equals(location->Clone().get(), true));
  ::unsetenv("NORVANE_PATTERN_TEST");
}

// --- Settings form -------------------------------------------------------------

class TPatternsTempDir {
public:
  TPatternsTempDir() {
    // mkdtemp overwrites the six X characters in place with a unique ending, so it needs a
    // writable buffer, and the string holds the real path afterwards.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "norvane-patterns-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed");
    fPath = pattern;
  }
  ~TPatternsTempDir() {
    // The overload with an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(fPath, ignored);
  }
  std::string File(const std::string& pName) const { return fPath + "/" + pName; }

private:
  std::string fPath;
};

TEST(PatternListSettingsTest, AListRoundTripsThroughASettingsFile) {
  TPatternsTempDir dir;
  auto written = std::make_shared<TExcludePatternList>();
  // Chosen to strain the file format: an inactive pattern, non-ASCII letters, the XML special
  // characters & and <, a backslash, and the control character 1, which XML 1.0 does not allow in
  // a document. These four parts take positions 0 to 3; the three patterns added next take 4 to 6,
  // which the casts below rely on.
  written->AddStrings("<||*.tmp;\"Grüße & <Co>\";(+)/^a\\d+$/;Files\x01Odd", TP::ptyExclude);
  written->Add("Images", Column(TPatternTarget::ptaFileType), TP::ptyExclude, TC::pcWildcard);
  written->Add(std::make_shared<TFileGroupPattern>("Office", TP::ptyInclude));
  written->Add(std::make_shared<TLocationPattern>("/data/a*b/", TP::ptyExclude));
  TXMLOptionsReaderWriter storage;
  storage.EnsureWriteSettings();
  written->WriteProperties(storage, "Filter\\ExcludePatterns");
  const std::string file = dir.File("settings.xml");
  storage.SaveToFile(file);

  // A second storage object is used, so nothing but the content of the file can reach the list
  // being read.
  TXMLOptionsReaderWriter loaded;
  loaded.LoadFromFile(file);
  auto read = std::make_shared<TExcludePatternList>();
  // Must be gone after reading: the stored patterns replace the present ones and are not added to
  // them.
  read->AddStrings("stale", TP::ptyInclude);
  ASSERT_TRUE(read->ReadProperties(loaded, "Filter\\ExcludePatterns"));
  EXPECT_EQ(Views(*read), Views(*written));
  EXPECT_TRUE(read->Equal(written, false));
  EXPECT_TRUE(std::dynamic_pointer_cast<TFileGroupPattern>(read->GetItem(5)));
  auto location = std::dynamic_pointer_cast<TLocationPattern>(read->GetItem(6));
  ASSERT_TRUE(location);
  EXPECT_TRUE(location->Matches("/data/a*b/x", false));
  EXPECT_FALSE(location->Matches("/data/aXb/x", false)) << "still a literal path";
  auto regex = std::dynamic_pointer_cast<TRegExPattern>(read->GetItem(2));
  ASSERT_TRUE(regex);
  EXPECT_TRUE(regex->GetCaseSensitive()) << "no \"i\" after the slash";
  EXPECT_EQ(loaded.ReadCurrentName(), "Settings") << "back where reading started";
  EXPECT_FALSE(read->ReadProperties(loaded, "Filter\\Missing"));
  EXPECT_EQ(read->Count(), 7) << "a missing section changes nothing";
}

TEST(PatternListSettingsTest, ReadsTheStoredElementShapesAndSkipsBadItems) {
  TXMLOptionsReaderWriter storage;
  storage.LoadFromString(R"(<GlobalOptions>
    <ExcludeFilter Type="TNVExcludePatternList">
      <Item Type="TWildcardPattern">
        <Pattern>*.bak</Pattern><Active>True</Active><PatternType>1</PatternType>
        <Target><Column><fmtid>{B0461F53-EAF6-4DA1-B879-BEA641BF670E}</fmtid><pid>54</pid></Column></Target>
      </Item>
      <Item Type="TSomethingElse"><Pattern>lost</Pattern></Item>
      <Item Type="TWildcardPattern"><Pattern></Pattern></Item>
      <Item Type="TRegExPattern">
        <Pattern>^~</Pattern><Active>False</Active><PatternType>7</PatternType><CaseSensitive>True</CaseSensitive>
      </Item>
      <Other Type="TExactPattern"><Pattern>not an item</Pattern></Other>
      <Item Type="TExactPattern"><Pattern>Thumbs.db</Pattern>
        <Target><FormatId>{DE632DE0-4253-4BAB-85C4-CA3BE18AA0F6}</FormatId><PropertyId>1</PropertyId></Target>
      </Item>
    </ExcludeFilter>
  </GlobalOptions>)");
  TPatternsConvertLog log;
  log.Attach(storage);
  TExcludePatternList list;
  ASSERT_TRUE(list.ReadProperties(storage, "ExcludeFilter"));
  // The bad type value 7 costs only the type: the item stays and becomes an include pattern. A
  // missing type also gives include, even in an exclude list, a missing state gives active and a
  // missing target the object name. The target is accepted both as fmtid and pid inside Column and
  // as FormatId and PropertyId.
  EXPECT_EQ(
      Views(list),
      (std::vector<TPatternView>{
          {TC::pcWildcard, "*.bak", TP::ptyExclude, true, Column(TPatternTarget::ptaFileName)},
          {TC::pcRegEx, "^~", TP::ptyInclude, false, Column(TPatternTarget::ptaObjectName)},
          {TC::pcExact, "Thumbs.db", TP::ptyInclude, true, Column(TPatternTarget::ptaFullPath)},
      }));
  auto regex = std::dynamic_pointer_cast<TRegExPattern>(list.GetItem(1));
  ASSERT_NE(regex, nullptr);
  EXPECT_TRUE(regex->GetCaseSensitive());
  // One message each for the unknown class, the empty pattern and the bad type value, in the order
  // of the items. The element named Other is passed over without a message.
  ASSERT_EQ(log.fMessages.size(), 3u);
  EXPECT_EQ(log.fMessages[0], "'TSomethingElse' is no known pattern class");
  EXPECT_NE(log.fMessages[1].find("Empty patterns are not allowed!"), std::string::npos);
  EXPECT_EQ(log.fMessages[2], "'7' is not a valid TPatternType value");
}

// A stored list of which no item reads is damaged: the list keeps what it
// held (its defaults) and the user is told; a list with no items at all is
// the user's own empty list.
TEST(PatternListSettingsTest, AStoredListOfWhichNothingReadsKeepsTheDefaults) {
  TXMLOptionsReaderWriter storage;
  storage.LoadFromString(R"(<GlobalOptions>
    <Damaged Type="TNVExcludePatternList">
      <Item Type="TSomethingElse"><Pattern>lost</Pattern></Item>
      <Item Type="TWildcardPattern"><Pattern></Pattern></Item>
    </Damaged>
    <Empty Type="TNVExcludePatternList"></Empty>
  </GlobalOptions>)");
  std::shared_ptr<test::TDebugLogCapture> capture = test::TDebugLogCapture::Install();
  TExcludePatternList damaged;
  damaged.AddStrings("*.tmp", TP::ptyExclude);
  EXPECT_FALSE(damaged.ReadProperties(storage, "Damaged"));
  EXPECT_EQ(damaged.ToString(), "(-)*.tmp");
  TExcludePatternList empty;
  empty.AddStrings("*.tmp", TP::ptyExclude);
  empty.ReadProperties(storage, "Empty");
  // Stands before the checks because a failing ASSERT returns from the test at once. The captured
  // messages can still be read afterwards.
  capture->Uninstall();
  EXPECT_EQ(empty.Count(), 0) << "the user's own empty list";
  const std::vector<std::string> messages = capture->Messages();
  // Two lists were read but only the damaged one may report; the empty list is a valid setting and
  // stays silent.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("could not be read; the defaults are used"), std::string::npos);
}

TEST(PatternListSettingsTest, TheOlderStringListFormGivesPatternsOfTheListsDefaultType) {
  TXMLOptionsReaderWriter storage;
  storage.LoadFromString(R"(<GlobalOptions>
    <Exclude Type="TStringList"><Item>*.tmp</Item><Item>ClassName</Item><Item>(+)*.keep</Item>
      <Item>EmptyPatternsMatchAll</Item><Item></Item></Exclude>
    <Include Type="TPatterns"><Item>*.doc</Item></Include>
  </GlobalOptions>)");
  TExcludePatternList exclude;
  ASSERT_TRUE(exclude.ReadProperties(storage, "Exclude"));
  // Items without a prefix take the default type of the reading list, here exclude, while
  // "(+)*.keep" keeps its own. The items ClassName and EmptyPatternsMatchAll give no patterns, and
  // neither does the empty one.
  EXPECT_EQ(exclude.ToString(), "(-)*.tmp; (+)*.keep");
  TPatternList include;
  ASSERT_TRUE(include.ReadProperties(storage, "Include"));
  EXPECT_EQ(include.ToString(), "(+)*.doc");
}

TEST(PatternListTest, SeveralThreadsChangeAndReadOneList) {
  TPatternList list(false, TP::ptyInclude, true);
  std::vector<std::thread> threads;
  // The list is captured by reference and has to outlive the threads, hence the joins before the
  // checks. The thread number is captured by value, because the loop variable changes while the
  // threads run.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&list, t] {
      if (t == 0)
        list.Add("*", TP::ptyInclude);
      for (int i = 0; i < 50; ++i) {
        list.Add("*." + std::to_string(t) + "_" + std::to_string(i), TP::ptyInclude);
        if (i % 10 == 0) {
          list.Add("(-)x" + std::to_string(i), TP::ptyInclude); // shared by all threads
          (void)list.ToString();
        }
        (void)list.Count(true);
        (void)list.MatchesAll();
      }
    });
  for (auto& thread : threads)
    thread.join();
  // 200 names differ by thread and index. The exclude patterns x0, x10, x20, x30 and x40 are added
  // by all four threads but kept once each, and "*" comes from thread 0 alone, which makes 206. A
  // higher count would mean that the duplicate test and the insertion are not one step under the
  // lock.
  EXPECT_EQ(list.Count(), 4 * 50 + 5 + 1);
  EXPECT_FALSE(list.MatchesAll()) << "the exclude patterns added meanwhile count";
}

// --- Content-search expressions -------------------------------------------------

class TTestExpression final : public IExpression {
public:
  explicit TTestExpression(std::string pText) : fText(std::move(pText)) {}
  // The tree operations are not used here.
  std::string ToString() const override { return fText; }
  std::string ToInvariantString() const override { return fText; }
  void SetActive(bool) override {}
  bool GetActive() const override { return true; }
  std::shared_ptr<IMatchResult> Matches(IMetaDataFormatter&) const override { return nullptr; }
  std::shared_ptr<IMultiExpression> AndWith(const std::shared_ptr<IExpression>&) override {
    return nullptr;
  }
  std::shared_ptr<IMultiExpression> OrWith(const std::shared_ptr<IExpression>&) override {
    return nullptr;
  }
  std::string ToXMLString() const override { return {}; }
  std::string ToRemoteQuery() const override { return {}; }
  std::string ToJSON() const override { return {}; }
  int32_t GetCost() const override { return 0; }
  bool IsEqualTo(const std::shared_ptr<IExpression>&) const override { return false; }
  std::shared_ptr<IExpression> Clone() const override { return nullptr; }
  std::string fText;
};

// Encodes each call as method name and group count instead of building a real expression, so a
// test can tell from the text that its call arrived at the right method.
class TTestExpressionFactory final : public IContentExpressionFactory {
public:
  std::shared_ptr<IExpression>
  AndOfGroupsNotEqual(const std::vector<std::string>& pGroups) override {
    return std::make_shared<TTestExpression>("and:" + std::to_string(pGroups.size()));
  }
  std::shared_ptr<IExpression> OrOfGroupsEqual(const std::vector<std::string>& pGroups) override {
    return std::make_shared<TTestExpression>("or:" + std::to_string(pGroups.size()));
  }
};

TEST(ContentExpressionFactoryTest, NoneUntilTheSearchEngineRegistersOne) {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  // The container is shared by the whole process and the registration below stays in it. The null
  // result can therefore be expected only while nothing has been registered yet.
  if (!container.IsRegistered<IContentExpressionFactory>()) {
    EXPECT_EQ(GetContentExpressionFactory(), nullptr);
  }
  container.RegisterType<IContentExpressionFactory, TTestExpressionFactory>().AsSingleton();
  // Build follows the registration, and the factory is fetched anew after it; the null result from
  // before says nothing about the container now.
  container.Build();
  auto factory = GetContentExpressionFactory();
  ASSERT_TRUE(factory);
  // The interface does not offer fText, so the cast back to the test type is needed, and it also
  // proves that the registered factory made the object. Two groups passed to OrOfGroupsEqual give
  // "or:2".
  auto expression =
      std::dynamic_pointer_cast<TTestExpression>(factory->OrOfGroupsEqual({"Text", "Office"}));
  ASSERT_TRUE(expression);
  EXPECT_EQ(expression->fText, "or:2");
}

} // namespace
} // namespace norvane
