// Pattern lists: paths and items pass by groups (one include per group is
// enough, every group with an include must match, any exclude rejects),
// exclude patterns on file-only targets never remove folders, groups whose
// patterns interleave in cost order, folder walks that stop, the matching
// pattern, the expression form, the one-line text form read back, and one
// list matched from many threads while another thread changes it.
#include "search/Expressions.h"
#include "search/ExpressionsColumns.h"
#include "search/Patterns.h"
#include "settings/OptionsReaderWriter.h"
#include "tests/search/ExpressionTestSupport.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using exprtest::TTestItem;
using TP = TPatternType;
using TT = TPatternTarget;

// Builds pattern lists from texts or ready-made patterns, feeds them paths and in-memory items,
// and compares the verdicts, costs, text forms and expression trees with tables or literals. The
// fixture fills the global service container before the tests run and supplies the File and Folder
// items. Path strings and items enter through separate Matches overloads that treat groups and
// folders differently, so several tests ask both. The lists are local to their tests; the
// container is the state the tests share. The last two tests go further: one edits a list while
// eight threads match it, the other reads pattern files from a temporary folder.
TShellColumnId Column(TPatternTarget pTarget) {
  return PatternTargetColumn(pTarget);
}

class PatternListMatchTest : public testing::Test {
protected:
  // Runs once for the suite, not for each test. The services are registered before Build, so that
  // the built container knows them when the first list is made.
  static void SetUpTestSuite() {
    RegisterPatternServices(TVellGlobalContainer::Global());
    TVellGlobalContainer::Global().Build();
  }

  // Derives the text columns from the path alone, without touching the disk: "/h/notes.md" gives
  // the name "notes.md" and the extension ".md", dot included. The owner defaults to "ann" so that
  // tests which ignore owners need not name one.
  static std::shared_ptr<TTestItem> File(const std::string& pPath,
                                         const std::string& pOwner = "ann") {
    auto item = std::make_shared<TTestItem>();
    // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole text becomes the
    // name.
    const size_t slash = pPath.rfind('/');
    const std::string name = pPath.substr(slash + 1);
    // The dot is looked for in the name rather than the path: "/a.b/c" has no extension, although
    // a folder above it holds a dot.
    const size_t dot = name.rfind('.');
    item->Text(TViewType::vt_Name, name)
        .Text(TViewType::vt_FullPath, pPath)
        .Text(TViewType::vt_DisplayPath, pPath)
        .Text(TViewType::vt_Extension, dot == std::string::npos ? "" : name.substr(dot))
        .Text(TViewType::vt_Owner, pOwner);
    return item;
  }
  // Reuses File, so a file and a folder made from one path have the same texts and differ in their
  // kind alone. Tests that compare the two verdicts rely on this.
  static std::shared_ptr<TTestItem> Folder(const std::string& pPath) {
    auto item = File(pPath);
    item->Folder(); // a folder "photos.jpg" has the extension ".jpg" too
    return item;
  }
};

// Covers the path form. In the last row "/data" does not match "/home/y.txt", but "*.txt" does,
// and as both sit in the name group one match is enough. Were the path include a group of its own,
// that row would be rejected.
TEST_F(PatternListMatchTest, PathsPassByGroupsAndExcludesReject) {
  struct TCase {
    const char* Include;
    const char* Exclude;
    const char* Path;
    bool Expected;
  };
  const TCase cases[] = {
      {"*.txt;*.doc", "", "/a/b.doc", true}, // one group: either include
      {"*.txt;*.doc", "", "/a/b.pdf", false},
      {"*.txt", "secret", "/a/secret.txt", false}, // any exclude rejects
      {"*.txt", "secret", "/a/public.txt", true},
      {"", "*.tmp", "/a/b.txt", true}, // only excludes: the rest passes
      {"", "*.tmp", "/a/b.tmp", false},
      {"/data", "", "/data/x/y.txt", true}, // a path include is in the name group
      {"/data;*.txt", "", "/home/y.txt", true},
  };
  for (const TCase& c : cases) {
    auto list = TPatternList::CreateFor(c.Include, c.Exclude);
    EXPECT_EQ(list->Matches(c.Path), c.Expected)
        << "+" << c.Include << " -" << c.Exclude << " " << c.Path;
  }
}

// The first constructor argument is the answer of a list without patterns: false rejects
// everything, true passes everything. The path form and the item form must agree on it.
TEST_F(PatternListMatchTest, EmptyListsAndMatchAll) {
  TPatternList none(false, TP::ptyInclude, false);
  EXPECT_FALSE(none.Matches("/a"));
  EXPECT_FALSE(none.Matches(File("/a"), false));
  TPatternList all(true, TP::ptyInclude, false);
  EXPECT_TRUE(all.Matches("/a"));
  EXPECT_TRUE(all.Matches(File("/a"), false));
  // An include "*" and an exclude: not everything, and the exclude works.
  TPatternList star(false, TP::ptyInclude, false);
  // The "(-)" prefix overrides the type passed as the default, so one text yields an include and
  // an exclude.
  star.AddStrings("*;(-)*.tmp", TP::ptyInclude);
  // MatchesAll has to take the exclude into account: a true here would contradict the rejection of
  // "/x/a.tmp" below.
  EXPECT_FALSE(star.MatchesAll());
  EXPECT_TRUE(star.Matches("/x/a.txt"));
  EXPECT_FALSE(star.Matches("/x/a.tmp"));
}

// The two masks form the name group and the owner pattern a second one. For "notes.md" of "ann",
// "*.md" settles the first group and "ann" the second; losing either match rejects the item.
TEST_F(PatternListMatchTest, ItemsNeedAMatchInEveryGroupWithAnInclude) {
  TPatternList list(false, TP::ptyInclude, true);
  list.Add("*.txt", TP::ptyInclude);
  list.Add("*.md", TP::ptyInclude);
  list.Add("ann", Column(TT::ptaOwner), TP::ptyInclude, TPatternClass::pcExact);
  EXPECT_TRUE(list.Matches(File("/h/notes.md", "ann"), false));
  EXPECT_FALSE(list.Matches(File("/h/notes.md", "bob"), false)) << "the owner group has no match";
  EXPECT_FALSE(list.Matches(File("/h/notes.pdf", "ann"), false)) << "the name group has none";
}

TEST_F(PatternListMatchTest, ExcludesOnFileOnlyTargetsNeverRemoveFolders) {
  struct TCase {
    const char* Text;
    TShellColumnId Target;
    bool RejectsFile;
    bool RejectsFolder;
  };
  const TCase cases[] = {
      {".jpg", Column(TT::ptaFileType), true, false},
      {"*", Column(TT::ptaFileName), true, false},
      {"*", Column(TT::ptaFolderName), false, true},
      {"photos*", Column(TT::ptaObjectName), true, true},
      {"ann", Column(TT::ptaOwner), true, true},
      {".jpg", MetaDataColumn(TViewType::vt_Extension), true, false}, // another column
  };
  for (const TCase& c : cases) {
    // A list with no include passes whatever its exclude leaves alone, so a false from Matches can
    // come from that one exclude and nothing else.
    TPatternList list(true, TP::ptyInclude, false);
    // The pattern is built directly, which fixes its class and column to those of the row instead
    // of having the list choose them from the text.
    list.Add(std::make_shared<TWildcardPattern>(c.Text, c.Target, TP::ptyExclude));
    EXPECT_EQ(!list.Matches(File("/h/photos.jpg"), false), c.RejectsFile) << c.Text;
    EXPECT_EQ(!list.Matches(Folder("/h/photos.jpg"), false), c.RejectsFolder) << c.Text;
  }
  // In the path form, the exclude rejects every path it matches.
  TPatternList list(true, TP::ptyInclude, false);
  list.Add(std::make_shared<TWildcardPattern>(".jpg", Column(TT::ptaFileType), TP::ptyExclude));
  EXPECT_FALSE(list.Matches("/h/photos.jpg"));
}

TEST_F(PatternListMatchTest, AGroupWhosePatternsInterleaveWithAnotherStillMatches) {
  // In cost order the name group's exact pattern (16) and wildcard (18) lie
  // on both sides of the attribute column's wildcard (17): a walk that gave
  // up on the name group when the other group began rejected "b.txt".
  TPatternList list(false, TP::ptyInclude, true);
  list.Add("a.txt", Column(TT::ptaObjectName), TP::ptyInclude, TPatternClass::pcExact);
  list.Add("*", MetaDataColumn(TViewType::vt_Attributes), TP::ptyInclude,
           TPatternClass::pcWildcard);
  list.Add("b*", Column(TT::ptaObjectName), TP::ptyInclude, TPatternClass::pcWildcard);
  std::vector<int> costs;
  for (const auto& pattern : list.ToArray())
    costs.push_back(TPatternList::PatternCost(*pattern));
  // This is a precondition, hence the ASSERT: "b*" must cost more than the attribute pattern, so
  // that a name pattern still follows when the other group has had its turn. With other costs the
  // match below would prove nothing.
  ASSERT_EQ(costs, (std::vector<int>{16, 16, 18}));
  auto item = File("/h/b.txt");
  // The attribute column needs a text for "*" to match. The item then fails "a.txt", passes the
  // attribute group and is accepted through "b*", the last pattern.
  item->Text(TViewType::vt_Attributes, "A");
  EXPECT_TRUE(list.Matches(item, false));
  // Two groups of equal cost in either order.
  TPatternList equal(false, TP::ptyInclude, true);
  equal.Add("*.txt", TP::ptyInclude); // name, 18
  equal.Add(
      std::make_shared<TWildcardPattern>(".txt", Column(TT::ptaFileType), TP::ptyInclude)); // 18
  equal.Add("b*", TP::ptyInclude); // name, 18
  // "b.md" satisfies the name group through "b*", but its extension ".md" fails ".txt". "x.txt"
  // fails "b*" and still passes, because "*.txt" covers the name group and ".txt" the other one.
  EXPECT_FALSE(equal.Matches(File("/h/b.md"), false)) << "the file-group group has no match";
  EXPECT_TRUE(equal.Matches(File("/h/x.txt"), false));
}

TEST_F(PatternListMatchTest, FolderWalksStopWhereNothingBelowCanPass) {
  TPatternList list(false, TP::ptyInclude, false);
  list.Add("/data/projects/*", Column(TT::ptaFullPath), TP::ptyInclude, TPatternClass::pcWildcard);
  list.Add("/data/projects/cache", Column(TT::ptaFullPath), TP::ptyExclude, TPatternClass::pcExact);
  // "/data" does not match the include itself, yet it lies on the way to "/data/projects/".
  // Stopping there would lose all the files the list is meant to find.
  EXPECT_FALSE(list.StopTraversing(Folder("/data")));
  EXPECT_FALSE(list.StopTraversing(Folder("/data/projects")));
  EXPECT_TRUE(list.StopTraversing(Folder("/home")));
  EXPECT_TRUE(list.StopTraversing(Folder("/data/projects/cache"))) << "an exclude matches";
  EXPECT_TRUE(list.StopTraversing(File("/data/projects/a.txt"))) << "files have nothing below";
  // With the full hierarchy, a folder passes unless its walk can stop.
  EXPECT_TRUE(list.Matches(Folder("/data"), true));
  EXPECT_FALSE(list.Matches(Folder("/home"), true));
  TPatternList names(false, TP::ptyInclude, false);
  // A name mask says nothing about where a file lies, so no folder can be ruled out by it.
  names.Add("*.txt", TP::ptyInclude);
  EXPECT_FALSE(names.StopTraversing(Folder("/anything"))) << "no path restriction";
}

// The answer is one pattern, not a verdict. "notes.md" matches both "*.md" and "note*", and the
// one that comes first is returned.
TEST_F(PatternListMatchTest, TheMatchingPatternIsTheFirstActiveOneThatMatches) {
  TPatternList list(false, TP::ptyInclude, false);
  list.AddStrings("<||*.txt;*.md;note*;(-)*.tmp", TP::ptyInclude);
  auto found = list.GetMatchingPattern(File("/h/notes.md"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetPattern(), "*.md");
  EXPECT_EQ(list.GetMatchingPattern(File("/h/x.txt")), nullptr) << "the inactive one is skipped";
  // An exclude is reported as well, so a non-null result does not mean that the item passes; the
  // type of the pattern has to be looked at.
  EXPECT_EQ(list.GetMatchingPattern(File("/h/x.tmp"))->GetPattern(), "*.tmp");
}

TEST_F(PatternListMatchTest, TheListAsOneExpression) {
  TPatternList single(false, TP::ptyInclude, false);
  single.AddStrings("*.txt;*.md", TP::ptyInclude);
  // The cast checks the type of the node: a lone group must not be wrapped in an AND with a single
  // member.
  auto or_ = std::dynamic_pointer_cast<TExpressionOr>(single.ToExpression());
  ASSERT_NE(or_, nullptr) << "one group without excludes is that group's OR";
  EXPECT_EQ(or_->GetSubExpressionCount(), 2);

  TPatternList list(false, TP::ptyInclude, false);
  list.AddStrings("*.txt;*.md;(-)*.tmp", TP::ptyInclude);
  list.Add("ann", Column(TT::ptaOwner), TP::ptyInclude, TPatternClass::pcExact);
  auto and_ = std::dynamic_pointer_cast<TExpressionAnd>(list.ToExpression());
  ASSERT_NE(and_, nullptr);
  // The tree is an AND of three parts: not "*.tmp", then "*.txt" or "*.md", then the owner. "a.md"
  // of "ann" satisfies all three, the second through "*.md".
  EXPECT_EQ(and_->GetSubExpressionCount(), 3) << "the exclude, the name group, the owner group";
  TTestItem item;
  item.Text(TViewType::vt_Name, "a.md").Text(MetaDataColumn(TViewType::vt_Owner), "ann");
  EXPECT_EQ(and_->Matches(item)->Value(), TMatchResultValue::Match);
  TTestItem other;
  other.Text(TViewType::vt_Name, "a.tmp").Text(MetaDataColumn(TViewType::vt_Owner), "ann");
  // The check is for anything other than Match, since the value type is not limited here to a
  // plain no. "a.tmp" fails the exclude and the name group alike.
  EXPECT_NE(and_->Matches(other)->Value(), TMatchResultValue::Match);
}

// The marks are read from the left: "<||" switches the pattern off, "(-)" or "(+)" sets the type,
// then slashes mean a regular expression, quotes an exact text and anything else a wildcard. A
// closing "i" in either case makes the expression ignore case, so the first row reads as an
// inactive, case-ignoring exclude.
TEST_F(PatternListMatchTest, TheOneLineTextFormIsReadBack) {
  struct TCase {
    const char* Text;
    TPatternClass Class;
    TPatternType Type;
    bool Active;
    const char* Pattern;
    bool CaseSensitive;
  };
  const TCase cases[] = {
      {"<||(-)/^x\\d+$/I", TPatternClass::pcRegEx, TP::ptyExclude, false, "^x\\d+$", false},
      {"(+)\"a*b\"", TPatternClass::pcExact, TP::ptyInclude, true, "a*b", false},
      {"/abc/", TPatternClass::pcRegEx, TP::ptyInclude, true, "abc", true},
      {"  *.txt  ", TPatternClass::pcWildcard, TP::ptyInclude, true, "*.txt", false},
      {"(-)notes", TPatternClass::pcWildcard, TP::ptyExclude, true, "notes", false},
  };
  for (const TCase& c : cases) {
    TPatternList list;
    // Include is just the default type; the rows starting with "(-)" must come out as excludes all
    // the same.
    list.Add(std::string_view(c.Text), TP::ptyInclude);
    ASSERT_EQ(list.Count(), 1) << c.Text;
    auto pattern = list.GetItem(0);
    EXPECT_EQ(pattern->PatternClass(), c.Class) << c.Text;
    EXPECT_EQ(pattern->GetPatternType(), c.Type) << c.Text;
    EXPECT_EQ(pattern->GetActive(), c.Active) << c.Text;
    EXPECT_EQ(pattern->GetPattern(), c.Pattern) << c.Text;
    // Case sensitivity is checked for regular expressions alone; in the other rows that column has
    // no effect.
    if (auto regex = std::dynamic_pointer_cast<TRegExPattern>(pattern)) {
      EXPECT_EQ(regex->GetCaseSensitive(), c.CaseSensitive) << c.Text;
    }
  }
  // The whole list: written and read back into an equal list.
  TPatternList list;
  // (A wildcard without stars is written with them: "*inactive*" reads
  // back as an equivalent, not an equal, pattern.)
  list.AddStrings("*.txt;(-)/tmp\\d/i;\"exact\";<||in*active", TP::ptyInclude);
  const std::string text =
      list.ToString(TPatternsToStringRepresentationOptions::Create(false, {}, {}, "; ", true));
  TPatternList read;
  // The separator is written with a blank after the semicolon, which reading has to drop again for
  // the lists to be equal.
  read.AddStrings(text, TP::ptyInclude);
  // Equal takes a shared pointer, but the list lives on the stack. The empty deleter keeps the
  // pointer from freeing it.
  EXPECT_TRUE(read.Equal(std::shared_ptr<IPatterns>(&list, [](IPatterns*) {}), false)) << text;
  // Restricted to excludes, the text holds the regular expression alone, here without its "(-)"
  // prefix.
  EXPECT_EQ(list.ToString(TPatternsToStringRepresentationOptions::Create(true, {TP::ptyExclude}, {},
                                                                         "; ", false)),
            "/tmp\\d/i");
  EXPECT_EQ(list.IndexOf("no such text"), -1);
}

TEST_F(PatternListMatchTest, ManyThreadsMatchWhileTheListChanges) {
  TPatternList list(false, TP::ptyInclude, true);
  list.AddStrings("*.txt;report*;(-)*secret*", TP::ptyInclude);
  // The third item matches "*.txt" and is still rejected by "*secret*", so a reader that missed
  // the exclude during an edit would show up as a failure.
  const std::vector<std::pair<std::shared_ptr<TTestItem>, bool>> items = {
      {File("/h/a.txt"), true},
      {File("/h/report.pdf"), true},
      {File("/h/secret.txt"), false},
      {File("/h/x.pdf"), false}};
  std::atomic<bool> stop{false};
  // Another thread adds and removes a pattern that changes no answer.
  std::thread changer([&] {
    // The loop ends after 300 rounds or as soon as the readers have finished, whichever comes
    // first.
    for (int i = 0; i < 300 && !stop; ++i) {
      // The texts run from "zzz0" to "zzz6". None of the items contains "zzz", so the expected
      // answers hold whether or not the extra exclude is in the list at that moment.
      auto extra =
          std::make_shared<TWildcardPattern>("zzz" + std::to_string(i % 7), TP::ptyExclude);
      list.Add(extra);
      list.Remove(*extra);
    }
  });
  // Each thread writes to its own slot, so the counters need no lock; the main thread reads them
  // after the joins.
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // The threads work on copies of the items, which leaves the list as the object under
      // contention in the item form.
      std::vector<std::shared_ptr<TTestItem>> mine;
      for (const auto& entry : items)
        mine.push_back(std::make_shared<TTestItem>(*entry.first));
      for (int i = 0; i < 500; ++i)
        for (size_t k = 0; k < items.size(); ++k) {
          failures[t] += list.Matches(mine[k], false) != items[k].second ? 1 : 0;
          failures[t] += list.Matches(items[k].first->GetFullPath()) != items[k].second ? 1 : 0;
        }
    });
  for (std::thread& thread : threads)
    thread.join();
  // The flag is set after the readers are done, so that edits can overlap their work. The changer
  // must be joined before the list it refers to goes out of scope.
  stop = true;
  changer.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

TEST_F(PatternListMatchTest, PatternFilesByTheirExtension) {
  // mkdtemp writes the chosen name into this array, so it has to be a modifiable buffer and not a
  // pointer to a literal.
  char folder[] = "/tmp/norvane-pattern-files-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string root = folder;
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before it is read. Commas, blanks and line breaks separate the patterns, while quotes hold "my
  // file" together. The upper-case extension must still select the text reader.
  std::ofstream(root + "/list.TXT") << "a.txt, \"my file\" *.doc\n(-)*.tmp\n";
  std::ofstream(root + "/list.csv") << "*.txt;*.md;\"a;b\"\n";
  auto text = TPatternList::CreateFromFile(root + "/list.TXT", TP::ptyInclude);
  std::vector<std::string> texts;
  for (const auto& pattern : text->ToArray())
    texts.push_back(pattern->GetPattern());
  EXPECT_EQ(texts, (std::vector<std::string>{"a.txt", "my file", "*.doc", "*.tmp"}));
  EXPECT_EQ(text->GetItem(3)->GetPatternType(), TP::ptyExclude);
  // The last argument is the delimiter. Quotes protect it, so "a;b" stays one pattern and the
  // count is 3, not 4. Without prefixes, the entries take the exclude type passed in.
  auto csv = TPatternList::CreateFromFile(root + "/list.csv", TP::ptyExclude, ';');
  ASSERT_EQ(csv->Count(), 3);
  EXPECT_EQ(csv->GetItem(2)->GetPattern(), "a;b");
  EXPECT_EQ(csv->GetItem(0)->GetPatternType(), TP::ptyExclude);

  // A settings file holding a list, and one in the older string-list form.
  TPatternList written(false, TP::ptyInclude, false);
  written.AddStrings("*.txt;(-)/x\\d/i", TP::ptyInclude);
  TXMLOptionsReaderWriter storage;
  // The storage is switched to writing before the list puts its properties into it, and saved to
  // the file afterwards.
  storage.EnsureWriteSettings();
  written.WriteProperties(storage, {});
  storage.SaveToFile(root + "/list.xml");
  auto xml = TPatternList::CreateFromFile(root + "/list.xml", TP::ptyInclude);
  EXPECT_TRUE(xml->Equal(std::shared_ptr<IPatterns>(&written, [](IPatterns*) {}), false));
  std::ofstream(root + "/old.xml")
      << "<Settings Type=\"TStringList\"><Item>*.bak</Item><Item>(+)keep*</Item></Settings>";
  // The passed type applies to "*.bak", which has no prefix; "(+)" makes "keep*" an include in
  // spite of it.
  auto old = TPatternList::CreateFromFile(root + "/old.xml", TP::ptyExclude);
  ASSERT_EQ(old->Count(), 2);
  EXPECT_EQ(old->GetItem(0)->GetPatternType(), TP::ptyExclude);
  EXPECT_EQ(old->GetItem(1)->GetPatternType(), TP::ptyInclude);
  // A missing file is an error, not an empty list, which could otherwise pass for a list without
  // restrictions.
  EXPECT_ANY_THROW(TPatternList::CreateFromFile(root + "/missing.txt", TP::ptyInclude));
  std::filesystem::remove_all(root);
}

} // namespace
} // namespace norvane
