// Search options: defaults, cloning (own tree, shared path list), flags from
// many threads, the path-list factory, the file-type limitation of a tree
// and the binding of content conditions to a further condition.
#include "search/SearchOptions.h"

#include "foundation/PathUtils.h"
#include "platform/Exceptions.h"
#include "search/Expressions.h"
#include "search/ExpressionsColumns.h"
#include "search/ExpressionsValues.h"
#include "settings/PatternLists.h"

#include <barrier>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using Op = TStringOperator;

// Name conditions in these tests are built on this column. The parent folder case in the file type
// test uses another expression class and is not taken as a file type, even for "backup.old".
const TShellColumnId kNameColumn = MetaDataColumn(TViewType::vt_Name);

// Builds a new object on each call, so two calls with the same text give conditions that are equal
// by IsEqualTo but differ as pointers. The tests rely on that difference to tell a copy from a
// shared object.
std::shared_ptr<IExpression> Name(std::string pValue, Op pOperator = Op::Matches) {
  return std::make_shared<TStringExpression>(std::move(pValue), pOperator, kNameColumn, false);
}

std::shared_ptr<IExpression> Content(std::string pValue) {
  return std::make_shared<TFileContentExpression>(TStringExpressionParameters::CreateForFileContent(
      std::move(pValue), Op::Contains, false, false, false));
}

std::shared_ptr<IExpression> Size(int64_t pBytes) {
  return std::make_shared<TSizeExpression>(MetaDataColumn(TViewType::vt_Size), TOperator::Larger,
                                           pBytes, false);
}

// The order of pItems matters to the callers: the file type test expects the collected types in
// the order in which the conditions stand in the tree.
std::shared_ptr<IExpression> And(std::initializer_list<std::shared_ptr<IExpression>> pItems) {
  return TMultiExpression::Combine<TExpressionAnd>(pItems);
}

std::shared_ptr<IExpression> Or(std::initializer_list<std::shared_ptr<IExpression>> pItems) {
  return TMultiExpression::Combine<TExpressionOr>(pItems);
}

// Switches off the object passed in and returns that same pointer, not a copy. Pass a fresh
// expression unless the other holders of it are meant to see it inactive too.
std::shared_ptr<IExpression> Inactive(std::shared_ptr<IExpression> pExpression) {
  pExpression->SetActive(false);
  return pExpression;
}

TEST(SearchOptionsTest, DefaultOptionsHoldAnEmptyAndAnEmptyIncludeListThatMatchesAllAndNoFlags) {
  TMftSearchOptions options;
  auto expression = std::dynamic_pointer_cast<TExpressionAnd>(options.GetSearchExpression());
  ASSERT_NE(expression, nullptr);
  // Without conditions the tree is still an object, an AND with no children, so code that reads
  // the default options gets no null expression.
  EXPECT_EQ(expression->GetSubExpressionCount(), 0);
  auto paths = std::dynamic_pointer_cast<TPatternList>(options.GetSearchPaths());
  ASSERT_NE(paths, nullptr);
  EXPECT_EQ(paths->Count(), 0);
  EXPECT_TRUE(paths->GetEmptyPatternListMatchesAll());
  EXPECT_TRUE(paths->MatchesAll());
  EXPECT_EQ(paths->GetDefaultPatternType(), TPatternType::ptyInclude);
  EXPECT_TRUE(paths->GetAutoSort());
  EXPECT_TRUE(options.GetFlags().Empty());

  // A null part would only crash a worker thread later.
  auto list = std::make_shared<TPatternList>();
  EXPECT_THROW(TMftSearchOptions(nullptr, list, {}), EArgumentNilException);
  EXPECT_THROW(TMftSearchOptions(Name("a"), nullptr, {}), EArgumentNilException);
  // ForPaths rejects a null expression as well, even when the path given with it is usable.
  EXPECT_THROW(TMftSearchOptions::ForPaths(nullptr, {"/a"}, {}), EArgumentNilException);
}

TEST(SearchOptionsTest, CloneCopiesTheTreeButSharesThePathList) {
  // Kept in its own variable so that the test can later ask this very leaf of the source tree
  // whether a change to the copy reached it.
  auto content = Content("invoice");
  auto expression = And({Name("*.pdf"), content});
  const std::string before = expression->ToInvariantString();
  TMftSearchOptions source(expression,
                           std::make_shared<TPatternList>(true, TPatternType::ptyInclude, true),
                           {TSearchFlag::Includefiles, TSearchFlag::WaitForMft});

  std::shared_ptr<IMftSearchOptions> copy = source.Clone();
  EXPECT_EQ(copy->GetFlags(), source.GetFlags());
  // Comparing the pointers shows that the root is a new object; IsEqualTo on the next line shows
  // that its contents are the same. A clone that only passed the pointer on would fail here.
  EXPECT_NE(copy->GetSearchExpression(), expression);
  EXPECT_TRUE(copy->GetSearchExpression()->IsEqualTo(expression));

  // Changing the copy's conditions leaves the source untouched.
  auto copiedTree = std::dynamic_pointer_cast<IMultiExpression>(copy->GetSearchExpression());
  ASSERT_NE(copiedTree, nullptr);
  // If the clone had copied only the root and shared the leaves, this loop would also switch off
  // the source's content condition, and the GetActive check below would fail.
  for (const auto& sub : copiedTree->GetSubExpressions())
    sub->SetActive(false);
  // The copy now has three conditions while the source must still have two, which shows that the
  // child lists are separate as well.
  copiedTree->Add(Size(10));
  EXPECT_TRUE(content->GetActive());
  EXPECT_EQ(expression->ToInvariantString(), before);
  EXPECT_EQ(std::dynamic_pointer_cast<IMultiExpression>(expression)->GetSubExpressionCount(), 2);

  // The path list is one object: a path added through the copy is seen by
  // the source.
  EXPECT_EQ(copy->GetSearchPaths(), source.GetSearchPaths());
  copy->GetSearchPaths()->Add(std::make_shared<TWildcardPattern>(
      "/mnt/data/", PatternTargetColumn(TPatternTarget::ptaFullPath), TPatternType::ptyInclude));
  EXPECT_EQ(source.GetSearchPaths()->Count(), 1);

  // The flags are the copy's own.
  copy->IncludeFlags({TSearchFlag::MultiThreading});
  // MultiThreading is not among the flags the source was built with, so it could only appear here
  // through the copy.
  EXPECT_FALSE(source.GetFlags().Contains(TSearchFlag::MultiThreading));
}

TEST(SearchOptionsTest, FlagsAreReplacedOrAddedAndNamedByTheEnumContract) {
  TMftSearchOptions options;
  options.SetFlags({TSearchFlag::Includefiles, TSearchFlag::IncludeFolders});
  options.IncludeFlags({TSearchFlag::WaitForMft});
  EXPECT_EQ(options.GetFlags(),
            (TSearchFlags{TSearchFlag::Includefiles, TSearchFlag::IncludeFolders,
                          TSearchFlag::WaitForMft}));
  // 0x0B is 1 + 2 + 8, so bits 0, 1 and 3 are set: the two flags from SetFlags and the one
  // IncludeFlags added. The numeric check pins the enum values, which the comparison of flag sets
  // above would not.
  EXPECT_EQ(options.GetFlags().Bits(), 0x0Bu);
  options.SetFlags({TSearchFlag::MultiThreading});
  // SetFlags replaces the earlier set. Had it added to it, the result would be 0x0B + 0x20 = 0x2B.
  EXPECT_EQ(options.GetFlags().Bits(), 0x20u);

  const struct {
    TSearchFlag Flag;
    const char* Identifier;
  } names[] = {{TSearchFlag::Includefiles, "Includefiles"},
               {TSearchFlag::IncludeFolders, "IncludeFolders"},
               {TSearchFlag::ExcludeSubfolders, "ExcludeSubfolders"},
               {TSearchFlag::WaitForMft, "WaitForMft"},
               {TSearchFlag::MatchNormalizedText, "MatchNormalizedText"},
               {TSearchFlag::MultiThreading, "MultiThreading"}};
  for (const auto& name : names) {
    EXPECT_EQ(EnumTypeName(name.Flag), "TSearchFlag");
    EXPECT_EQ(EnumIdentifier(name.Flag), name.Identifier);
  }
  // The named flags take the values 0 to 5, so 6 is the first value without a name. It gives an
  // empty identifier and no exception.
  EXPECT_EQ(EnumIdentifier(static_cast<TSearchFlag>(6)), "");
  EXPECT_STREQ(UnknownEnum(TSearchFlag::WaitForMft).what(),
               "Unexpected flag found for enum type TSearchFlag: WaitForMft");
}

TEST(SearchOptionsTest, FlagsIncludedFromManyThreadsAtOnceLoseNoBit) {
  // Each round every thread adds its own bit at the same moment while the
  // main thread reads; a read-modify-write that is not one atomic step
  // loses bits (and is a data race under ThreadSanitizer).
  constexpr int kThreads = 6;
  constexpr int kRounds = 2000;
  TMftSearchOptions options;
  // The extra place is for the main thread, which takes part in each round. With only kThreads
  // places, rounds would start before the flags were reset.
  std::barrier sync(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Workers and main thread must run the same number of rounds with two waits in each; one
      // wait more or less on either side would leave the barrier waiting forever. The first wait
      // starts the writes together, the second ends the round.
      for (int round = 0; round < kRounds; ++round) {
        sync.arrive_and_wait();
        // The thread number is the enum value, so the six threads set bits 0 to 5, one each.
        options.IncludeFlags({static_cast<TSearchFlag>(t)});
        sync.arrive_and_wait();
      }
    });
  int incomplete = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Safe from overlapping with the writes: the workers have passed the last round's second wait
    // and cannot go beyond the first wait of this one until the main thread arrives there.
    options.SetFlags({});
    sync.arrive_and_wait();
    (void)options.GetFlags(); // read while the others write
    sync.arrive_and_wait();
    // After the second wait the six writes are done, so the full set is (1 << 6) - 1 = 0x3F.
    // Rounds with a missing bit are counted, so that a failure reports one number instead of up to
    // 2000 messages.
    if (options.GetFlags().Bits() != 0x3F)
      ++incomplete;
  }
  // The threads hold references to the barrier and the options, and destroying a std::thread that
  // was not joined ends the process.
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(incomplete, 0);
}

TEST(SearchOptionsTest, ForPathsIncludesEachPathAndWhatLiesBelowItOnly) {
  auto expression = Name("*.txt");
  // Six inputs give four patterns: the empty path is dropped, the repeated "/mnt/x/docs" is kept
  // once, and a final slash is added where it is missing.
  auto options = TMftSearchOptions::ForPaths(
      expression, {"/mnt/x/docs", "/mnt/x/music/", "", "/mnt/x/docs", "/mnt/x/Docs", "/mnt/x/a*"},
      {TSearchFlag::Includefiles});
  // The expression is taken over as the same object, not cloned.
  EXPECT_EQ(options->GetSearchExpression(), expression);
  EXPECT_EQ(options->GetFlags(), TSearchFlags{TSearchFlag::Includefiles});

  std::vector<std::string> texts;
  for (const auto& pattern : options->GetSearchPaths()->ToArray()) {
    EXPECT_EQ(pattern->ClassName(), "TLocationPattern");
    EXPECT_EQ(pattern->GetTarget(), PatternTargetColumn(TPatternTarget::ptaFullPath));
    EXPECT_EQ(pattern->GetPatternType(), TPatternType::ptyInclude);
    EXPECT_TRUE(pattern->GetActive());
    texts.push_back(pattern->GetPattern());
  }
  // Sorting frees the check from the list's own order. Comparison is by character code, so "Docs"
  // comes before "a*", and "a*" before "docs".
  std::sort(texts.begin(), texts.end());
  // "Docs" is another folder than "docs"; "a*" is a folder of that name.
  EXPECT_EQ(texts, (std::vector<std::string>{"/mnt/x/Docs/", "/mnt/x/a*/", "/mnt/x/docs/",
                                             "/mnt/x/music/"}));

  // The final slash decides the near misses: "/mnt/x/docs2/a.txt" does not begin with
  // "/mnt/x/docs/". "/mnt/x/ab/b" would match if the star in "a*" were read as a wildcard.
  const struct {
    const char* Path;
    bool Expected;
  } cases[] = {{"/mnt/x/docs/a.txt", true},   {"/mnt/x/docs/sub/b.txt", true},
               {"/mnt/x/music/c.mp3", true},  {"/mnt/x/docs2/a.txt", false},
               {"/mnt/x/documents/a", false}, {"/mnt/x/other/a.txt", false},
               {"/mnt/x/Docs/a.txt", true},   {"/mnt/x/DOCS/a.txt", false},
               {"/mnt/x/a*/b", true},         {"/mnt/x/ab/b", false}};
  for (const auto& c : cases)
    EXPECT_EQ(options->GetSearchPaths()->Matches(c.Path), c.Expected) << c.Path;

  // The stored texts still compare as the paths they name.
  EXPECT_TRUE(TPath::IsSubPathOf("/mnt/x/", "/mnt/x/docs/"));
  EXPECT_FALSE(TPath::IsSubPathOf("/mnt/x/docs/", "/mnt/x/docs2/"));

  // No paths at all is valid input and gives an empty list, not an exception.
  auto none = TMftSearchOptions::ForPaths(expression, {}, {});
  EXPECT_EQ(none->GetSearchPaths()->Count(), 0);
}

TEST(SearchOptionsTest, FileTypeLimitationComesFromActiveNameExtensionsAndFileGroups) {
  // These two strings fix the limit: an extension of 32 characters, not counting the dot, still
  // counts as a file type, and one of 33 does not.
  const std::string ext32(32, 'e');
  const std::string ext33(33, 'e');
  // Shared with the last part of this test, which checks by pointer that this very object ends up
  // in the collected tree.
  auto group = std::make_shared<TFileTypeGroupExpression>("Documents", Op::Equals, false);
  const struct {
    const char* Label;
    std::shared_ptr<IExpression> Tree;
    bool Expected;
    const char* CollectedGroup; // the file group condition collected second
  } cases[] = {
      {"*.pdf", Name("*.pdf"), true, ".pdf"},
      {"equals with extension", Name("Report.DOCX", Op::Equals), true, ".DOCX"},
      {"report", Name("report"), false, nullptr},
      {"32-character extension", Name("a." + ext32), true, nullptr},
      {"33-character extension", Name("a." + ext33), false, nullptr},
      {"file group", group, true, "Documents"},
      {"inactive file group",
       Inactive(std::make_shared<TFileTypeGroupExpression>("Documents", Op::Equals, false)), false,
       nullptr},
      {"inactive name", And({Inactive(Name("*.pdf")), Size(5)}), false, nullptr},
      {"parent folder is no file type",
       std::make_shared<TParentFolderNameExpression>("backup.old", Op::Equals, false, false), false,
       nullptr},
      {"content is no file type", Content("notes.txt"), false, nullptr},
      {"nested in OR", Or({Size(1), And({Content("x"), Name("*.xlsx")})}), true, ".xlsx"},
      {"no tree", nullptr, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    std::shared_ptr<IExpression> collected;
    // The search goes down into nested conditions: in the OR case, "*.xlsx" is found inside an AND
    // although the other branch only limits the size. The second argument is filled whatever the
    // result is, also for a null tree.
    EXPECT_EQ(TMftSearchOptions::HasFileTypeLimitation(c.Tree, collected), c.Expected);
    ASSERT_NE(collected, nullptr);
    if (!c.Expected) {
      auto empty = std::dynamic_pointer_cast<TExpressionAnd>(collected);
      ASSERT_NE(empty, nullptr);
      EXPECT_EQ(empty->GetSubExpressionCount(), 0);
      continue;
    }
    // An OR of the initial empty AND and one group per type found.
    auto alternatives = std::dynamic_pointer_cast<TExpressionOr>(collected);
    ASSERT_NE(alternatives, nullptr);
    TExpressions subs = alternatives->GetSubExpressions();
    // For "*.pdf" the result is OR(AND(), group ".pdf"): the starting AND at index 0, the type
    // found at index 1. The extension keeps its dot and its case, as ".DOCX" shows.
    ASSERT_EQ(subs.size(), 2u);
    auto first = std::dynamic_pointer_cast<TExpressionAnd>(subs[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetSubExpressionCount(), 0);
    auto found = std::dynamic_pointer_cast<TFileTypeGroupExpression>(subs[1]);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetOperator(), Op::Equals);
    EXPECT_FALSE(found->GetNegated());
    if (c.CollectedGroup) {
      EXPECT_EQ(found->GetValue(), c.CollectedGroup);
    }
  }

  // A file group met is taken over itself; several types add to one OR.
  std::shared_ptr<IExpression> collected;
  EXPECT_TRUE(TMftSearchOptions::HasFileTypeLimitation(Or({group, Name("*.odt"), Name("*.md")}),
                                                       collected));
  auto alternatives = std::dynamic_pointer_cast<IMultiExpression>(collected);
  ASSERT_NE(alternatives, nullptr);
  TExpressions subs = alternatives->GetSubExpressions();
  // Four entries: the starting AND, then the group, ".odt" and ".md" in the order of the tree.
  // They join one OR, not an OR nested in another for each type.
  ASSERT_EQ(subs.size(), 4u);
  EXPECT_EQ(subs[1], group);
  EXPECT_EQ(std::dynamic_pointer_cast<IStringExpression>(subs[2])->GetValue(), ".odt");
  EXPECT_EQ(std::dynamic_pointer_cast<IStringExpression>(subs[3])->GetValue(), ".md");
}

TEST(SearchOptionsTest, ContentConditionsAreBoundToTheGivenConditionInPlace) {
  // This one object is used for the calls and inside the expected trees. That is harmless, because
  // the trees are compared by content.
  auto x = Name("*.txt");
  auto inactiveContent = Inactive(Content("skip"));
  // A content condition inside a tree is replaced by AND(condition, x) at its own place, at
  // whatever depth it stands. An inactive one keeps its form, and a tree that consists of a lone
  // content condition comes back unchanged.
  const struct {
    const char* Label;
    std::shared_ptr<IExpression> Tree;
    std::shared_ptr<IExpression> Expected;
  } cases[] = {
      {"AND(name, content)", And({Name("a*"), Content("c")}),
       And({Name("a*"), And({Content("c"), x})})},
      {"OR(content1, AND(size, content2))", Or({Content("c1"), And({Size(5), Content("c2")})}),
       Or({And({Content("c1"), x}), And({Size(5), And({Content("c2"), x})})})},
      {"single content condition", Content("c"), Content("c")},
      {"inactive content stays", And({inactiveContent, Content("c")}),
       And({Inactive(Content("skip")), And({Content("c"), x})})},
      {"no content", Or({Name("a"), And({Size(1)})}), Or({Name("a"), And({Size(1)})})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    // A second pointer to the same root, so that the check below would notice if the call put
    // another object into tree.
    std::shared_ptr<IExpression> tree = c.Tree;
    TMftSearchOptions::ApplyExpressionToContentExpressions(tree, x);
    EXPECT_EQ(tree, c.Tree); // in place
    EXPECT_TRUE(tree->IsEqualTo(c.Expected))
        << tree->ToInvariantString() << " <> " << c.Expected->ToInvariantString();
    EXPECT_EQ(tree->ToInvariantString(), c.Expected->ToInvariantString());
  }
  // This is the object that stood in the tree, not the equal one built for the expected side, so
  // it shows that the call left the condition switched off.
  EXPECT_FALSE(inactiveContent->GetActive());
}

} // namespace
} // namespace norvane
