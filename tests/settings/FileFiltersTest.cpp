// The mask lists and the file types of the open and save dialogs: cutting a
// mask text, what an empty or match-all list lets through, plain names
// found anywhere in a path, the unchecked marker, one combined mask read
// from many threads, and the dialogs' types, filter strings and items.
#include "settings/FileFilters.h"

#include "foundation/FileTypeMasks.h"
#include "platform/Exceptions.h"
#include "settings/FileTypeGroups.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

// Each mask list test builds its own lists here: the list is named "G", gets its rule for the
// empty case, and only then parses the text. The name later shows whether an assignment carried it
// over. Lists come out sorted, so expected texts and vectors stand in that order and not in the
// order of the input. The file type tests build no list; they call static helpers with single
// values or sets and compare the results with literal strings. Case tables run in one loop and
// print the failing row.
TPatterns MaskList(std::string_view pText, bool pEmptyMatchesAll = false) {
  TPatterns masks("G", pEmptyMatchesAll);
  masks.AssignFromString(pText);
  return masks;
}

TEST(MaskListTest, MatchesByTheCombinedMask) {
  struct TCase {
    const char* Masks;
    bool EmptyMatchesAll;
    const char* Name;
    bool Expected;
  };
  // A mask with wildcards is held against the whole text, folders included: in "*.txt" the star
  // takes in "/a/b", while "a*.txt" fails on "/x/a1.txt" because that text begins with a slash. A
  // plain name must fill a whole path component, so "my_node_modules" does not count as
  // "node_modules".
  const TCase cases[] = {
      // Empty lists: by their rule; "*" alone: everything, whatever the rule.
      {"", false, "a.txt", false},
      {"", true, "a.txt", true},
      {"*", false, "anything", true},
      // A plain name (AutoWildcard): the name itself and any path holding it
      // as a component, also in Windows form.
      {"node_modules", false, "NODE_MODULES", true},
      {"node_modules", false, "/src/node_modules/x/y.js", true},
      {"node_modules", false, "/src/node_modules", true},
      {"node_modules", false, "C:\\src\\node_modules\\x", true},
      {"node_modules", false, "/src/my_node_modules/x", false},
      // Masks with wildcards are whole-text masks only.
      {"*.txt", false, "/a/b.txt", true},
      {"a*.txt", false, "/x/a1.txt", false},
      // A trailing "*.*" asks for a dot.
      {"read*.*", false, "readme", false},
      {"read*.*", false, "readme.md", true},
      // "*." is the no-extension mask.
      {"*.", false, "Makefile", true},
      {"*.", false, "main.c", false},
      // Only unchecked masks: the list counts as empty.
      {"<||*.txt", true, "a.doc", true},
      {"<||*.txt", false, "a.txt", false},
  };
  for (const TCase& c : cases) {
    const TPatterns masks = MaskList(c.Masks, c.EmptyMatchesAll);
    EXPECT_EQ(masks.Matches(c.Name), c.Expected) << c.Masks << " / " << c.Name;
  }
}

TEST(MaskListTest, EnvironmentVariablesInMasksAreExpanded) {
  ::setenv("NORVANE_MASK_TEST", "report", 1);
  // The variable is set before the list exists, so the list acts as "report*.pdf"; matching
  // ignores case, which lets "Report-2026.pdf" through.
  const TPatterns masks = MaskList("%NORVANE_MASK_TEST%*.pdf");
  EXPECT_TRUE(masks.Matches("Report-2026.pdf"));
  // The expanded text replaces the written one, so the unexpanded name no longer matches.
  EXPECT_FALSE(masks.Matches("%NORVANE_MASK_TEST%1.pdf"));
}

TEST(MaskListTest, AutoWildcardOffKeepsPlainNamesWhole) {
  TPatterns masks = MaskList("build");
  EXPECT_TRUE(masks.Matches("/x/build/y"));
  // The list has already been matched once, so the switch must also take effect on a list in use.
  masks.SetAutoWildcard(false);
  EXPECT_FALSE(masks.Matches("/x/build/y"));
  EXPECT_TRUE(masks.Matches("BUILD"));
}

TEST(MaskListTest, AChangeIsSeenByTheNextMatch) {
  TPatterns masks = MaskList("*.txt");
  // This first match matters: anything the list works out for matching now exists, and the later
  // Add and Clear must not leave it stale.
  EXPECT_TRUE(masks.Matches("a.txt"));
  masks.Add("*.doc");
  EXPECT_TRUE(masks.Matches("a.doc"));
  masks.Clear();
  // The cleared list was built without the match-all rule, so it lets nothing through.
  EXPECT_FALSE(masks.Matches("a.txt"));
  TPatterns copy(MaskList("*.md"));
  // Matching before the assignment puts the target in use too, so it must drop its own earlier
  // mask afterwards.
  EXPECT_TRUE(copy.Matches("x.md"));
  copy = masks;
  EXPECT_FALSE(copy.Matches("x.md"));
}

TEST(MaskListTest, UncheckedMasksTextsAndLookups) {
  TPatterns masks = MaskList("*.txt;<||*.tmp;my file.doc;*.a\"b");
  EXPECT_TRUE(TPatterns::PatternIsUnchecked("<||*.X"));
  EXPECT_FALSE(TPatterns::PatternIsUnchecked("*.x<||"));
  EXPECT_EQ(masks.GetDelimitedText(), "*.a\"b;*.txt;<||*.tmp;my file.doc");
  EXPECT_EQ(masks.GetDelimitedTextNoUnchecked(), "*.a\"b;*.txt;my file.doc");
  // A mask holding a blank or a quote is put in quotes, and a quote inside it is doubled: *.a"b
  // becomes "*.a""b".
  EXPECT_EQ(masks.GetSpaceText(), "\"*.a\"\"b\" *.txt <||*.tmp \"my file.doc\"");
  EXPECT_EQ(masks.GetMatchingPattern("NOTES.TXT"), "*.txt");
  EXPECT_EQ(masks.GetMatchingPattern("x.pdf"), "");
  TPatterns checked;
  checked.AssignWithoutUnchecked(masks);
  EXPECT_EQ(checked.Masks(), (std::vector<std::string>{"*.a\"b", "*.txt", "my file.doc"}));
  // The target was made without a name, so "G" can only have come from the source list.
  EXPECT_EQ(checked.GetName(), "G");
}

TEST(MaskListTest, AssignOfAnEqualListKeepsTheName) {
  TPatterns target = MaskList("*.b;*.a");
  target.SetName("Mine");
  // The two lists differ in letter case and in written order, and still count as equal.
  target.Assign(MaskList("*.A;*.B"));
  EXPECT_EQ(target.GetName(), "Mine") << "equal lists: nothing happens";
  target.Assign(MaskList("*.c"));
  EXPECT_EQ(target.GetName(), "G");
  EXPECT_EQ(target.Masks(), std::vector<std::string>{"*.c"});
}

TEST(MaskListTest, ALongTextKeepsAllItsMasks) {
  std::string text;
  for (int i = 0; i < 3000; ++i)
    text += "*.e" + std::to_string(i) + ";";
  // The text ends with a separator; the empty piece after it must not become mask number 3001.
  const TPatterns masks = MaskList(text);
  EXPECT_EQ(masks.Count(), 3000);
  EXPECT_TRUE(masks.Matches("x.e2999"));
}

TEST(MaskListTest, OneListIsMatchedFromManyThreadsAtOnce) {
  // Nothing matches this list before the threads start, so the very first match already happens
  // under concurrency.
  const TPatterns masks = MaskList("*.txt;*.doc;build;*.tar.gz");
  const std::vector<std::pair<std::string, bool>> names = {
      {"a.TXT", true}, {"/x/build/y", true}, {"b.tar.gz", true}, {"c.pdf", false}};
  // Each thread adds only to its own element, so no lock is needed, and the sums are read after
  // all threads are joined.
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i)
        for (const auto& [name, expected] : names)
          failures[t] += masks.Matches(name) != expected ? 1 : 0;
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

TEST(MatchesExtensionMaskTest, TheNoExtensionMask) {
  EXPECT_TRUE(MatchesExtensionMask("LICENSE", "*."));
  EXPECT_FALSE(MatchesExtensionMask("main.cpp", "*."));
  EXPECT_TRUE(MatchesExtensionMask("a.DOC", "*.txt;*.doc"));
}

TEST(FileFilterTest, TypesOfFilesByTheirNames) {
  struct TCase {
    const char* Path;
    TFileFilter Expected;
  };
  // Where two types share an extension, one of them wins: "xlsx" belongs to both Excel types and
  // yields ffExcelSave, while "xlsm" is only in the masks of ffExcelOpen. A double extension such
  // as "xml.zip" is recognised as a whole.
  const TCase cases[] = {
      {"/r/report.xml.zip", TFileFilter::ffxmlZippedSave},
      {"book.xlsm", TFileFilter::ffExcelOpen},
      {"book.XLSX", TFileFilter::ffExcelSave},
      {"data.xml", TFileFilter::ffXml},
      {"run.cmd", TFileFilter::ffBatch},
      {"run.ps1", TFileFilter::ffExec},
      {"page.htm", TFileFilter::ffHtml},
      {"mail.msg", TFileFilter::ffMsg},
      {"mail.eml", TFileFilter::ffEml},
      {"photo.jpeg", TFileFilter::ffJpeg},
      {"strange.qqq", TFileFilter::ffUndefined},
      {"noextension", TFileFilter::ffUndefined},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TFileFilterUtils::GetFileType(c.Path), c.Expected) << c.Path;
}

TEST(FileFilterTest, PerValueTextsAndRangeErrors) {
  EXPECT_EQ(TFileTypeHelper::GetCaption(TFileFilter::ffHtml), "HTML Files");
  EXPECT_EQ(TFileTypeHelper::GetMasks(TFileFilter::ffHtml), "*.html;*.htm");
  EXPECT_EQ(TFileTypeHelper::GetDefaultMask(TFileFilter::ffHtml), "*.html");
  // Both parts of the double extension are kept, not just the text after the last dot.
  EXPECT_EQ(TFileTypeHelper::GetDefaultExtension(TFileFilter::ffxmlZippedSave), "xml.zip");
  EXPECT_EQ(TFileTypeHelper::GetDefaultExtension(TFileFilter::ffAllFiles), "*");
  EXPECT_EQ(TFileTypeHelper::GetDefaultExtension(TFileFilter::ffUndefined), "");
  EXPECT_EQ(TFileTypeHelper::FillItem(TFileFilter::ffJpeg),
            (TFileTypeItem{"JPEG Files (*.jpg;*.jpeg)", "*.jpg;*.jpeg"}));
  // Values outside the enumeration must throw, not yield an empty text.
  EXPECT_THROW(TFileTypeHelper::GetCaption(static_cast<TFileFilter>(33)), EUnknownEnumException);
  EXPECT_THROW(TFileTypeHelper::GetMasks(static_cast<TFileFilter>(200)), EUnknownEnumException);
}

TEST(FileFilterTest, FilterStrings) {
  using F = TFileFilter;
  struct TCase {
    TFileFilters Filters;
    bool ShowExtensions;
    const char* Expected;
  };
  // ffSupported goes first wherever it is written and joins the masks of the other types; alone it
  // has none to join and becomes "All Files". The two Excel types together give one entry with the
  // save masks, so "*.xlsm" drops out.
  const TCase cases[] = {
      {{F::ffText, F::ffHtml, F::ffSupported},
       false,
       "Supported Files|*.txt;*.html;*.htm|Text Files|*.txt|HTML Files|*.html;*.htm"},
      {{F::ffText, F::ffAllFiles}, true, "Text Files (*.txt)|*.txt|All Files (*.*)|*.*"},
      {{F::ffExcelOpen, F::ffExcelSave}, false, "Microsoft Excel Files|*.xlsx;*.xls"},
      {{F::ffExcelOpen}, false, "Microsoft Excel Files|*.xlsx;*.xls;*.xlsm"},
      {{F::ffSupported}, false, "All Files|*.*"},
      {{}, false, ""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TFileFilterUtils::GetFilterString(c.Filters, c.ShowExtensions), c.Expected)
        << c.Expected;
  // The default type moves to the front and is not repeated at its usual place; this overload
  // shows the extensions.
  EXPECT_EQ(TFileFilterUtils::GetFilterString(TFileFilters{F::ffText, F::ffCsv}, F::ffCsv),
            "CSV Files (*.csv)|*.csv|Text Files (*.txt)|*.txt");
  EXPECT_EQ(TFileFilterUtils::GetFilterString(TFileFilters{F::ffCsv}, F::ffCsv),
            "CSV Files (*.csv)|*.csv");
}

TEST(FileFilterTest, DefaultExtensionOfTheLowestMember) {
  // The set is written with ffCsv first, yet ffText decides: the order of the enumeration counts,
  // not that of the call.
  EXPECT_EQ(TFileFilterUtils::GetDefaultExt({TFileFilter::ffCsv, TFileFilter::ffText}), "txt");
  EXPECT_EQ(TFileFilterUtils::GetDefaultExt({}), "");
}

TEST(FileFilterTest, ItemsAndTypesFromMasks) {
  using F = TFileFilter;
  const std::vector<TFileTypeItem> items =
      TFileTypesHelper::FillItems({F::ffAllFiles, F::ffExcelOpen, F::ffExcelSave, F::ffText});
  // Four types give three items because the Excel pair merges; the assertion stops the test before
  // a short vector is indexed.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].DisplayName, "Text Files (*.txt)");
  EXPECT_EQ(items[1].FileMask, "*.xlsx;*.xls");
  EXPECT_EQ(items[2], (TFileTypeItem{"All Files (*.*)", "*.*"}));
  const std::vector<TFileTypeItem> withDefault =
      TFileTypesHelper::FillItemsWithDefault({F::ffText, F::ffCsv, F::ffPdf}, F::ffPdf);
  ASSERT_EQ(withDefault.size(), 3u);
  EXPECT_EQ(withDefault[0].FileMask, "*.pdf");
  EXPECT_EQ(withDefault[1].FileMask, "*.txt");
  // A mask that belongs to no type is reported as ffUndefined instead of being dropped.
  EXPECT_EQ(TFileTypesHelper::FromMasks("*.*;*.txt;*.qqq"),
            (TFileFilters{F::ffAllFiles, F::ffText, F::ffUndefined}));
}

} // namespace
} // namespace norvane
