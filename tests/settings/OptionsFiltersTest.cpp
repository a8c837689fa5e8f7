// Filter options, saved searches and file-type groups: defaults, copying,
// comparing, the hint text and the settings form.
#include "settings/OptionsFilters.h"

#include "concurrency/GenericsSerializable.h"
#include "settings/OptionsReaderWriter.h"
#include "settings/Rtti.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

// --- helpers ----------------------------------------------------------------

// A list that counts how often it saves the settings instead of going to
// the settings instance.
class TCountingSearchList : public TNRVFileMatchOptionsList {
public:
  // Atomic because ListServesSeveralThreadsAtOnce adds and removes entries from several threads,
  // which reach the override below at the same time.
  std::atomic<int> fSaves{0};

protected:
  // Counts calls, not entries: a SetSearches with several entries adds one.
  void SaveSettings() override { ++fSaves; }
};

// Searches made with a title alone share the pattern "*.txt", so EqualsOption finds them equal
// whatever their titles are. Several tests below build on that.
std::shared_ptr<TNRVFileMatchOptions> Search(std::string pTitle, std::string pPattern = "*.txt") {
  auto search = std::make_shared<TNRVFileMatchOptions>();
  search->SetTitle(std::move(pTitle));
  search->SetSearchPattern(std::move(pPattern));
  return search;
}

// Keeps the order of the list, so callers check order and content at once. Comparing the result
// for false and for true shows which patterns are present but inactive.
std::vector<std::string> PatternTexts(const IPatterns& pPatterns, bool pActiveOnly) {
  std::vector<std::string> texts;
  for (const auto& pattern : pPatterns.ToArray())
    if (!pActiveOnly || pattern->GetActive())
      texts.push_back(pattern->GetPattern());
  return texts;
}

std::vector<std::string> Titles(const INRVFileMatchOptionsList& pList) {
  std::vector<std::string> titles;
  for (const auto& item : pList.ToArray())
    titles.push_back(item->GetTitle());
  return titles;
}

// Writes pWrite into a fresh storage, hands the saved text to a second
// storage and gives it to pRead: what a restart of the program sees.
template <typename FWrite, typename FRead> void ThroughSettingsFile(FWrite pWrite, FRead pRead) {
  // Writer and reader are separate objects, so nothing but the text can carry a value from one to
  // the other.
  TXMLOptionsReaderWriter writer("GlobalOptions");
  writer.EnsureWriteSettings();
  pWrite(writer);
  const std::string xml = writer.SaveToString();
  TXMLOptionsReaderWriter reader("GlobalOptions");
  reader.LoadFromString(xml);
  // The reader ends with this function, so pRead must finish reading here. Callers let it fill an
  // object they captured by reference and check that afterwards.
  pRead(reader, xml);
}

// A filter with every value away from its default.
void FillFilter(TNRVFilterOptions& pFilter) {
  // Both include flags are the reverse of a fresh filter's (files on, folders off). A value lost
  // on the way falls back to its default and is noticed.
  pFilter.SetIncludeFiles(false);
  pFilter.SetIncludeFolders(true);
  pFilter.SetExcludeFilterEnabled(true);
  pFilter.GetExcludePatterns()->AddStrings("*.tmp;*.bak", TPatternType::ptyExclude);
  // Quarters have an exact binary form, so comparing the interval after a round trip does not hang
  // on rounding.
  pFilter.SetDateCreatedFilter(TTimespan::Create(45000.25, 45100.75));
  pFilter.SetDateAccessedFilter(TTimespan::Create(0, 3, TDateValue::dvWeeks, false));
  pFilter.SetDateModifiedFilter(TTimespan::Create(2, 1, TDateValue::dvMonths, true));
  pFilter.SetMinSizeFilter(1024);
  // The value is 5,497,558,138,880, too large for 32 bits, so a narrowing on the way would show.
  // The cast comes before the shift because shifting a 32-bit int by 40 is undefined.
  pFilter.SetMaxSizeFilter(int64_t{5} << 40);
  pFilter.SetMinSizeFilterActive(true);
  pFilter.SetMaxSizeFilterActive(true);
  pFilter.SetDateAccessedFilterActive(true);
  pFilter.SetDateCreatedFilterActive(true);
  pFilter.SetDateModifiedFilterActive(true);
}

// Leaves out the five active flags: a plain filter loses them in a restart and a saved search
// keeps them, so each caller checks them itself.
void ExpectFilterValuesEqual(const TNRVFilterOptions& pExpected, const TNRVFilterOptions& pActual) {
  EXPECT_EQ(pActual.GetIncludeFiles(), pExpected.GetIncludeFiles());
  EXPECT_EQ(pActual.GetIncludeFolders(), pExpected.GetIncludeFolders());
  EXPECT_EQ(pActual.GetExcludeFilterEnabled(), pExpected.GetExcludeFilterEnabled());
  EXPECT_TRUE(pActual.GetExcludePatterns()->Equal(pExpected.GetExcludePatterns(), false));
  EXPECT_TRUE(pActual.GetDateCreatedFilter().Equals(pExpected.GetDateCreatedFilter()));
  EXPECT_TRUE(pActual.GetDateAccessedFilter().Equals(pExpected.GetDateAccessedFilter()));
  EXPECT_TRUE(pActual.GetDateModifiedFilter().Equals(pExpected.GetDateModifiedFilter()));
  EXPECT_EQ(pActual.GetMinSizeFilter(), pExpected.GetMinSizeFilter());
  EXPECT_EQ(pActual.GetMaxSizeFilter(), pExpected.GetMaxSizeFilter());
}

// --- the filter --------------------------------------------------------------

TEST(OptionsFiltersTest, FreshFilterFindsFilesOnlyWithoutAnyFilter) {
  TNRVFilterOptions filter;
  EXPECT_TRUE(filter.GetIncludeFiles());
  EXPECT_FALSE(filter.GetIncludeFolders());
  EXPECT_FALSE(filter.GetExcludeFilterEnabled());
  // ASSERT rather than EXPECT, because the next line dereferences the pointer.
  ASSERT_NE(filter.GetExcludePatterns(), nullptr);
  EXPECT_EQ(filter.GetExcludePatterns()->Count(), 0);
  EXPECT_EQ(filter.GetMinSizeFilter(), 0);
  EXPECT_EQ(filter.GetMaxSizeFilter(), 0);
  EXPECT_FALSE(filter.GetMinSizeFilterActive());
  EXPECT_FALSE(filter.GetMaxSizeFilterActive());
  EXPECT_FALSE(filter.GetDateAccessedFilterActive());
  EXPECT_FALSE(filter.GetDateCreatedFilterActive());
  EXPECT_FALSE(filter.GetDateModifiedFilterActive());
  // Taking these addresses works only because the getters return references, so the loop looks at
  // the filter's own intervals and not at copies.
  for (const TTimespan* span : {&filter.GetDateCreatedFilter(), &filter.GetDateAccessedFilter(),
                                &filter.GetDateModifiedFilter()}) {
    EXPECT_FALSE(span->IsRelative());
    EXPECT_TRUE(span->Equals(TTimespan()));
  }
}

TEST(OptionsFiltersTest, DefaultExcludeListHoldsRecycleBinAndSystemVolumeInformation) {
  // The constructor argument decides whether the default entries are put in: true gives the two
  // below, false gives an empty list.
  TNVExcludePatternList defaults(true);
  const auto patterns = defaults.ToArray();
  ASSERT_EQ(patterns.size(), 2u);
  EXPECT_EQ(patterns[0]->GetPattern(), "*\\$Recycle.Bin*");
  EXPECT_EQ(patterns[0]->PatternClass(), TPatternClass::pcWildcard);
  EXPECT_EQ(patterns[1]->GetPattern(), "*\\System Volume Information*");
  // Both texts carry stars, yet the classes differ, so the class of a pattern cannot be told from
  // its text.
  EXPECT_EQ(patterns[1]->PatternClass(), TPatternClass::pcExact);
  for (const auto& pattern : patterns) {
    EXPECT_EQ(pattern->GetPatternType(), TPatternType::ptyExclude);
    EXPECT_TRUE(pattern->GetActive());
  }
  EXPECT_EQ(TNVExcludePatternList(false).Count(), 0);
}

TEST(OptionsFiltersTest, AfterARestartTheFilterHasItsValuesButItsFlagsAreOff) {
  TNRVFilterOptions filter;
  FillFilter(filter);
  TNRVFilterOptions restored;
  ThroughSettingsFile(
      [&](IOptionsReaderWriter& pWriter) {
        WritePublishedProperties(filter, pWriter, "FilterOptions");
      },
      [&](IOptionsReaderWriter& pReader, const std::string& pXml) {
        // "FilterActive" is the common tail of all five flag names, such as MinSizeFilterActive,
        // so one search covers them. ExcludeFilterEnabled does not contain it and is still stored.
        EXPECT_EQ(pXml.find("FilterActive"), std::string::npos) << pXml;
        EXPECT_TRUE(ReadPublishedProperties(restored, pReader, "FilterOptions"));
      });
  ExpectFilterValuesEqual(filter, restored);
  // The source had these five on, so false here means that they were not carried over.
  EXPECT_FALSE(restored.GetMinSizeFilterActive());
  EXPECT_FALSE(restored.GetMaxSizeFilterActive());
  EXPECT_FALSE(restored.GetDateAccessedFilterActive());
  EXPECT_FALSE(restored.GetDateCreatedFilterActive());
  EXPECT_FALSE(restored.GetDateModifiedFilterActive());
}

TEST(OptionsFiltersTest, ASavedSearchKeepsItsActiveFlagsAcrossARestart) {
  TNRVFileMatchOptions search;
  FillFilter(search);
  search.SetTitle("Big logs");
  search.SetContentPattern("error");
  search.SetFileGroups({"Documents", "Text"});
  TNRVFileMatchOptions restored;
  ThroughSettingsFile(
      [&](IOptionsReaderWriter& pWriter) { WritePublishedProperties(search, pWriter, "Search"); },
      [&](IOptionsReaderWriter& pReader, const std::string&) {
        EXPECT_TRUE(ReadPublishedProperties(restored, pReader, "Search"));
      });
  // The same values are used as for the plain filter in the test above. The difference between the
  // two classes lies in the flags checked next.
  ExpectFilterValuesEqual(search, restored);
  EXPECT_TRUE(restored.GetMinSizeFilterActive());
  EXPECT_TRUE(restored.GetMaxSizeFilterActive());
  EXPECT_TRUE(restored.GetDateAccessedFilterActive());
  EXPECT_TRUE(restored.GetDateCreatedFilterActive());
  EXPECT_TRUE(restored.GetDateModifiedFilterActive());
  EXPECT_EQ(restored.GetTitle(), "Big logs");
  // Covers the content pattern and the file groups, which are not compared one by one.
  // EqualsOption ignores the title, hence the separate check before it.
  EXPECT_TRUE(restored.EqualsOption(search));
}

// --- equality ------------------------------------------------------------------

TEST(OptionsFiltersTest, SavedSearchesCompareByCriteriaNotByTitleOrExcludeOrder) {
  struct TCase {
    const char* fName;
    // A plain function pointer is enough because the lambdas in the table capture nothing. One
    // with a capture would not compile here.
    void (*fChange)(TNRVFileMatchOptions&);
    bool fEqual;
  };
  // A row changes one criterion only, so a wrong result points straight to it.
  const TCase cases[] = {
      {"only the title differs", [](TNRVFileMatchOptions& p) { p.SetTitle("Other"); }, true},
      {"exclude patterns in other order",
       [](TNRVFileMatchOptions& p) {
         // The untouched search holds "*.tmp" before "*.bak". Clearing and adding them the other
         // way round leaves the same set, which counts as equal.
         p.GetExcludePatterns()->Clear();
         p.GetExcludePatterns()->AddStrings("*.bak;*.tmp", TPatternType::ptyExclude);
       },
       true},
      {"search pattern in other case", [](TNRVFileMatchOptions& p) { p.SetSearchPattern("*.TXT"); },
       false},
      {"content pattern", [](TNRVFileMatchOptions& p) { p.SetContentPattern("x"); }, false},
      {"file groups in other order",
       [](TNRVFileMatchOptions& p) {
         // Order does count for file groups, unlike for exclude patterns: "Documents, Text" and
         // "Text, Documents" are different criteria.
         p.SetFileGroups({"Text", "Documents"});
       },
       false},
      {"an exclude pattern inactive",
       [](TNRVFileMatchOptions& p) { p.GetExcludePatterns()->ToArray()[0]->SetActive(false); },
       false},
      {"folders too", [](TNRVFileMatchOptions& p) { p.SetIncludeFolders(true); }, false},
      {"a size flag", [](TNRVFileMatchOptions& p) { p.SetMinSizeFilterActive(true); }, false},
      {"a size limit", [](TNRVFileMatchOptions& p) { p.SetMaxSizeFilter(1); }, false},
      {"a date interval",
       [](TNRVFileMatchOptions& p) {
         // The flag for this interval stays off, and the searches still differ. Values take part
         // in the comparison even while their flag is inactive, as the size limit above does too.
         p.SetDateModifiedFilter(TTimespan::Create(0, 1, TDateValue::dvDays, true));
       },
       false},
  };
  for (const TCase& testCase : cases) {
    SCOPED_TRACE(testCase.fName);
    // Both sides are built anew for each case, so a change made to one cannot reach the next.
    auto make = [] {
      auto search = Search("Mine");
      search->SetFileGroups({"Documents", "Text"});
      search->GetExcludePatterns()->AddStrings("*.tmp;*.bak", TPatternType::ptyExclude);
      return search;
    };
    auto left = make();
    auto right = make();
    testCase.fChange(*right);
    EXPECT_EQ(left->EqualsOption(*right), testCase.fEqual);
    // Asked in both directions, since a comparison that walks only its own patterns could pass one
    // way and fail the other.
    EXPECT_EQ(right->EqualsOption(*left), testCase.fEqual);
  }
}

// --- Assign -------------------------------------------------------------------

TEST(OptionsFiltersTest, AssignFromADisabledExcludeFilterLeavesTheOwnPatterns) {
  TNRVFilterOptions source;
  FillFilter(source);
  // Only the switch goes off; the source still holds "*.tmp" and "*.bak". Their absence from the
  // target shows that the switch decides whether patterns are taken over.
  source.SetExcludeFilterEnabled(false);
  TNRVFilterOptions target;
  // The prefix "<||" makes an entry inactive and is not part of its text: "*.old" is active here,
  // "*.cache" is not.
  target.GetExcludePatterns()->AddStrings("*.old;<||*.cache", TPatternType::ptyExclude);

  target.Assign(source);

  EXPECT_EQ(PatternTexts(*target.GetExcludePatterns(), false),
            (std::vector<std::string>{"*.old", "*.cache"}));
  // The active states must survive as well as the texts, so the list is checked once in full and
  // once for its active part.
  EXPECT_EQ(PatternTexts(*target.GetExcludePatterns(), true), std::vector<std::string>{"*.old"});
  EXPECT_FALSE(target.GetExcludeFilterEnabled());
  // Limits, flags and intervals are copied although the patterns are not.
  EXPECT_EQ(target.GetMaxSizeFilter(), source.GetMaxSizeFilter());
  EXPECT_TRUE(target.GetDateAccessedFilterActive());
  EXPECT_TRUE(target.GetDateModifiedFilter().Equals(source.GetDateModifiedFilter()));
}

TEST(OptionsFiltersTest, AssignFromAnEnabledExcludeFilterMergesThePatterns) {
  TNRVFilterOptions source;
  source.SetExcludeFilterEnabled(true);
  source.GetExcludePatterns()->AddStrings("*.tmp;<||*.old;*.new", TPatternType::ptyExclude);
  TNRVFilterOptions target;
  target.GetExcludePatterns()->AddStrings("*.old;*.tmp;<||*.keep", TPatternType::ptyExclude);

  // Traced: "*.old" is active here but inactive in the source, so it goes off. "*.tmp" is active
  // in both and stays on. "*.keep" was off and stays off. "*.new" is unknown here and is appended
  // as active.
  target.Assign(source);

  EXPECT_TRUE(target.GetExcludeFilterEnabled());
  // Own patterns stay in place; only the source's active ones are active;
  // the unknown active one is appended, the source's inactive one is not.
  EXPECT_EQ(PatternTexts(*target.GetExcludePatterns(), false),
            (std::vector<std::string>{"*.old", "*.tmp", "*.keep", "*.new"}));
  EXPECT_EQ(PatternTexts(*target.GetExcludePatterns(), true),
            (std::vector<std::string>{"*.tmp", "*.new"}));
}

TEST(OptionsFiltersTest, AssignIgnoresOtherClassesAndItself) {
  class TOther : public IRttiObject {
  public:
    // Claims the class info of a filter without being one. Assign must therefore go by the real
    // C++ type; a cast based on this answer would read members that do not exist.
    const TClassInfo& GetClassInfo() const override { return TNRVFilterOptions::StaticClassInfo(); }
  };
  TNRVFileMatchOptions search;
  FillFilter(search);
  search.SetTitle("Kept");
  search.Assign(TOther());
  // FillFilter turned the exclude filter on, so the pattern merge runs with the search as its own
  // source. Emptying the target before reading the source would lose both patterns.
  search.Assign(search);
  EXPECT_EQ(search.GetTitle(), "Kept");
  EXPECT_FALSE(search.GetIncludeFiles());
  EXPECT_EQ(search.GetExcludePatterns()->Count(), 2);

  // A saved search takes a plain filter's part only.
  TNRVFilterOptions filter;
  // The inherited part takes the plain filter's values, so files are included again. The title has
  // no counterpart in the plain filter and stays.
  search.Assign(filter);
  EXPECT_TRUE(search.GetIncludeFiles());
  EXPECT_EQ(search.GetTitle(), "Kept");
}

TEST(OptionsFiltersTest, AssignCopiesInsteadOfSharingWithTheSource) {
  TNRVFileMatchOptions source;
  source.SetTitle("Source");
  source.SetFileGroups({"Audio"});
  // Needed for the pattern to be copied at all, as a disabled exclude filter leaves the target's
  // patterns alone.
  source.SetExcludeFilterEnabled(true);
  source.GetExcludePatterns()->AddStrings("*.tmp", TPatternType::ptyExclude);
  TNRVFileMatchOptions target;
  target.Assign(source);
  // Equality has to hold first, or the differences checked later would prove nothing.
  ASSERT_TRUE(target.EqualsOption(source));

  // Editing the source afterwards leaves the copy as it was.
  source.GetFileGroups()->push_back("Video");
  // ToArray hands out pointers to the list's own patterns, so this edits the source in place. The
  // target stays unchanged only if Assign copied the pattern objects and not just the pointers.
  source.GetExcludePatterns()->ToArray()[0]->SetPattern("*.changed");
  source.GetExcludePatterns()->ToArray()[0]->SetActive(false);

  // Compares pointers, not contents: the two searches must own separate group lists.
  EXPECT_NE(target.GetFileGroups(), source.GetFileGroups());
  EXPECT_EQ(static_cast<std::vector<std::string>&>(*target.GetFileGroups()),
            std::vector<std::string>{"Audio"});
  EXPECT_EQ(PatternTexts(*target.GetExcludePatterns(), true), std::vector<std::string>{"*.tmp"});
}

TEST(OptionsFiltersTest, GetActiveIsAReadViewOfTheSamePatterns) {
  TNVExcludePatternList list;
  list.AddStrings("*.a;<||*.b;*.c", TPatternType::ptyExclude);
  const auto active = list.GetActive();
  ASSERT_EQ(PatternTexts(*active, false), (std::vector<std::string>{"*.a", "*.c"}));
  // Compares pointers too. "*.b" is inactive and skipped, so index 1 of the view is the very
  // object at index 2 of the list.
  EXPECT_EQ(active->ToArray()[1], list.ToArray()[2]);

  std::shared_ptr<IPattern> found;
  // Differs from the stored "*.b" in letter case and in active state, and must find it all the
  // same.
  auto probe = std::make_shared<TWildcardPattern>("*.B", TPatternType::ptyExclude);
  probe->SetActive(true);
  EXPECT_TRUE(list.TryGetValue(probe, found)); // active state and letter case not considered
  EXPECT_EQ(found, list.ToArray()[1]);
  auto unknown = std::make_shared<TWildcardPattern>("*.z", TPatternType::ptyExclude);
  EXPECT_FALSE(list.TryGetValue(unknown, found));
  // The lookup before left a pattern in found, so null here shows that a failed lookup clears it.
  EXPECT_EQ(found, nullptr);
}

// --- the hint -------------------------------------------------------------------

TEST(OptionsFiltersTest, HintOfAFreshSearchIsTheSingleLineFilesOnly) {
  EXPECT_EQ(TNRVFileMatchOptions().ToHint(false), "Files only\r\n");
}

TEST(OptionsFiltersTest, HintListsTheSetCriteriaLineByLine) {
  TNRVFileMatchOptions search;
  search.SetTitle("Logs");
  search.SetSearchPattern("*.log");
  search.SetContentPattern("panic");
  search.SetIncludeFolders(true);
  search.SetFileGroups({"Text", "Documents"});
  search.SetMinSizeFilter(10);
  search.SetMinSizeFilterActive(true);
  search.SetMaxSizeFilter(20); // not active: not listed
  search.SetDateModifiedFilter(TTimespan::Create(0, 3, TDateValue::dvWeeks, true));
  search.SetDateModifiedFilterActive(true);
  // One active pattern is enough for the section to appear, and it then lists the inactive ones as
  // well. That is why "*.zip" stands in the expected text.
  search.GetExcludePatterns()->AddStrings("*.gz;<||*.zip", TPatternType::ptyExclude);
  std::string rule;
  // The rule under the title is twelve em dashes, though "Logs" has four letters, so its length
  // does not follow the title.
  for (int i = 0; i < 12; ++i)
    rule += "\u2014";
  // The line order is fixed by ToHint and not by the calls above: the size was set before the
  // date, yet "Modified" comes before "Minimum size".
  EXPECT_EQ(search.ToHint(true), "Logs\r\n" + rule +
                                     "\r\n"
                                     "Search pattern: *.log\r\n"
                                     "File content: panic\r\n"
                                     "Files and folders\r\n"
                                     "File groups: Text, Documents\r\n"
                                     "Modified: Within the last 3 weeks\r\n"
                                     "Minimum size: 10\r\n"
                                     "Exclude filter:\r\n"
                                     "*.gz, *.zip\r\n");
  search.SetIncludeFiles(false);
  // With "*.gz" off no active pattern is left, so the whole exclude section goes, heading
  // included.
  search.GetExcludePatterns()->ToArray()[0]->SetActive(false);
  // Passing false drops the title together with its rule.
  const std::string hint = search.ToHint(false);
  EXPECT_EQ(hint.find("Logs"), std::string::npos);
  EXPECT_NE(hint.find("Folders only\r\n"), std::string::npos);
  EXPECT_EQ(hint.find("Exclude filter:"), std::string::npos);
}

// --- the list of saved searches -----------------------------------------------

TEST(OptionsFiltersTest, RemoveSearchFindsTheTitleInAnyLetterCase) {
  TCountingSearchList list;
  list.SetSearches({Search("Ärger im Büro"), Search("Other")});
  // SetSearches has saved once already; the reset leaves only the removal to be counted.
  list.fSaves = 0;

  // The case of every letter is swapped, umlauts included, so folding ASCII letters alone would
  // miss the entry.
  list.RemoveSearch("äRGER IM bÜRO");
  EXPECT_EQ(Titles(list), std::vector<std::string>{"Other"});
  EXPECT_EQ(list.fSaves.load(), 1);

  list.RemoveSearch("unknown");
  // Only the beginning of "Other": a title has to match as a whole.
  list.RemoveSearch("Othe");
  EXPECT_EQ(Titles(list), std::vector<std::string>{"Other"});
  EXPECT_EQ(list.fSaves.load(), 1) << "an unknown title neither removes nor saves";
}

TEST(OptionsFiltersTest, ChangingOperationsSaveTheSettingsAndLookUpsDoNot) {
  TCountingSearchList list;
  list.AddSearch(Search("One"));
  EXPECT_EQ(list.fSaves.load(), 1);
  // Replaces "One", drops the null entry and saves once for the whole call.
  list.SetSearches({Search("Two"), nullptr, Search("Three")});
  EXPECT_EQ(list.fSaves.load(), 2);
  EXPECT_EQ(Titles(list), (std::vector<std::string>{"Two", "Three"}));

  std::shared_ptr<TNRVFileMatchOptions> found;
  EXPECT_TRUE(list.TryGetSearch("THREE", found));
  EXPECT_EQ(found->GetTitle(), "Three");
  EXPECT_FALSE(list.TryGetSearch("One", found));
  EXPECT_EQ(found, nullptr);

  std::string title = "stale";
  // Both entries have the pattern "*.txt" and so equal these criteria. The title of the first one,
  // "Two", is returned, and the title given here plays no part.
  auto criteria = Search("Whatever", "*.txt");
  EXPECT_TRUE(list.TryGetTitleOfEqual(*criteria, title));
  EXPECT_EQ(title, "Two");
  criteria->SetSearchPattern("*.doc");
  EXPECT_FALSE(list.TryGetTitleOfEqual(*criteria, title));
  // A failed lookup empties the title instead of leaving "Two" in it.
  EXPECT_EQ(title, "");
  // Unchanged since SetSearches: none of the four lookups saved.
  EXPECT_EQ(list.fSaves.load(), 2);
}

TEST(OptionsFiltersTest, SetSearchesTakesTheListsOwnEditedItems) {
  TCountingSearchList list;
  list.SetSearches({Search("A"), Search("B"), Search("C")});
  // The array is a copy, but it points to the list's own items. Changing a title through it
  // changes the list, while erasing from it does not until SetSearches is called.
  auto items = list.ToArray();
  items[0]->SetTitle("A edited");
  items.erase(items.begin() + 1);

  list.SetSearches(items);
  // Gives up the array's hold on the items, so from here on they live through the list alone.
  items.clear();

  EXPECT_EQ(Titles(list), (std::vector<std::string>{"A edited", "C"}));
  // The enumerator walks the same items.
  auto enumerator = list.GetEnumerator();
  std::vector<std::string> walked;
  // MoveNext comes before the first Current and returns false after the last item.
  while (enumerator->MoveNext())
    walked.push_back(enumerator->Current()->GetTitle());
  EXPECT_EQ(walked, Titles(list));
  EXPECT_EQ(list.Count(), 2);
}

TEST(OptionsFiltersTest, RemovedSearchLivesOnWhileHeldElsewhere) {
  TCountingSearchList list;
  list.AddSearch(Search("Held"));
  std::shared_ptr<TNRVFileMatchOptions> held;
  // Found by a title in other letter case; held is now a second owner of the search.
  ASSERT_TRUE(list.TryGetSearch("held", held));
  list.RemoveSearch("Held");
  EXPECT_EQ(list.Count(), 0);
  held->SetTitle("Still usable");
  // Twelve is the length of "Still usable", with which the hint begins.
  EXPECT_EQ(held->ToHint(true).substr(0, 12), "Still usable");
}

TEST(OptionsFiltersTest, SavedSearchesRoundTripThroughTheSettingsFile) {
  auto first = Search("Pictures of 2024", "*.jpg");
  FillFilter(*first);
  first->SetFileGroups({"Images"});
  // The title has characters that are markup in XML, and the pattern is empty, so both escaping
  // and empty values are covered.
  auto second = Search("Ünïcödé <&> \"quoted\"", "");
  second->SetContentPattern("needle");
  TCountingSearchList list;
  list.SetSearches({first, second});

  TCountingSearchList restored;
  // Must be gone after reading, since ReadProperties replaces the content. Adding it causes the
  // one save counted at the end.
  restored.AddSearch(Search("replaced by reading"));
  ThroughSettingsFile(
      [&](IOptionsReaderWriter& pWriter) {
        list.WriteProperties(pWriter, "CustomSearchOptionsList");
      },
      [&](IOptionsReaderWriter& pReader, const std::string& pXml) {
        // The raw text is checked too, because a round trip alone would pass with any form that
        // writer and reader agree on.
        EXPECT_NE(pXml.find("TNRVFileMatchOptionsList"), std::string::npos) << pXml;
        EXPECT_NE(pXml.find("<Item Type=\"TNRVFileMatchOptions\""), std::string::npos) << pXml;
        EXPECT_TRUE(restored.ReadProperties(pReader, "CustomSearchOptionsList"));
      });

  // Titles are compared here because EqualsOption ignores them; the ASSERT also guards the two
  // index accesses below.
  ASSERT_EQ(Titles(restored), Titles(list));
  const auto items = restored.ToArray();
  EXPECT_TRUE(items[0]->EqualsOption(*first));
  EXPECT_TRUE(items[1]->EqualsOption(*second));
  EXPECT_TRUE(items[0]->GetDateAccessedFilterActive());
  EXPECT_EQ(restored.fSaves.load(), 1) << "reading does not save";
}

TEST(OptionsFiltersTest, ReadingAListElementWithoutItemsGivesAnEmptyList) {
  TCountingSearchList list;
  list.AddSearch(Search("Before"));
  ThroughSettingsFile(
      [&](IOptionsReaderWriter& pWriter) {
        TCountingSearchList().WriteProperties(pWriter, "CustomSearchOptionsList");
      },
      [&](IOptionsReaderWriter& pReader, const std::string&) {
        // Both reads return false, so the result does not tell the cases apart. This one must come
        // first: it keeps the entry, and the next one removes it.
        EXPECT_FALSE(list.ReadProperties(pReader, "NoSuchElement"));
        EXPECT_EQ(list.Count(), 1) << "a missing element leaves the list";
        EXPECT_FALSE(list.ReadProperties(pReader, "CustomSearchOptionsList"));
      });
  EXPECT_EQ(list.Count(), 0);
}

TEST(OptionsFiltersTest, ReadingTakesEveryChildWhateverItsNameAndType) {
  TXMLOptionsReaderWriter reader("GlobalOptions");
  // The second child has another name and an unregistered type and is read as a saved search all
  // the same.
  reader.LoadFromString("<GlobalOptions><List Type=\"TNRVFileMatchOptionsList\">"
                        "<Item Type=\"TNRVFileMatchOptions\"><Title>First</Title></Item>"
                        "<Other Type=\"Unknown\"><Title>Second</Title>"
                        "<MinSizeFilterActive>True</MinSizeFilterActive></Other>"
                        "</List></GlobalOptions>");
  TCountingSearchList list;
  EXPECT_TRUE(list.ReadProperties(reader, "List"));
  EXPECT_EQ(Titles(list), (std::vector<std::string>{"First", "Second"}));
  // An item without this element gets false, while the second one has it set in the text.
  EXPECT_FALSE(list.ToArray()[0]->GetMinSizeFilterActive());
  EXPECT_TRUE(list.ToArray()[1]->GetMinSizeFilterActive());
}

TEST(OptionsFiltersTest, ListServesSeveralThreadsAtOnce) {
  TCountingSearchList list;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 40;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    // No writer uses this pattern, so the lookup below has to fail however far the writers have
    // got.
    auto criteria = Search("probe", "never used");
    std::string title;
    while (!done.load()) {
      for (const auto& item : list.ToArray())
        EXPECT_FALSE(item->GetTitle().empty());
      EXPECT_FALSE(list.TryGetTitleOfEqual(*criteria, title));
      // A storage of its own for each pass, so that the list is the only object the threads share.
      TXMLOptionsReaderWriter storage("GlobalOptions");
      storage.EnsureWriteSettings();
      list.WriteProperties(storage, "List");
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop variable changes while the thread runs.
    writers.emplace_back([&list, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Titles such as "t2-7" belong to one thread, so no thread can remove or find the entry of
        // another and the lookup has a fixed result.
        const std::string title = "t" + std::to_string(t) + "-" + std::to_string(i);
        list.AddSearch(Search(title));
        if (i % 2 == 1)
          list.RemoveSearch(title);
        std::shared_ptr<TNRVFileMatchOptions> found;
        // Odd numbers were removed just before, even ones must be there.
        EXPECT_EQ(list.TryGetSearch(title, found), i % 2 == 0);
      }
    });
  }
  for (auto& writer : writers)
    writer.join();
  // Set after the writers have ended, so the reader overlaps their whole run, and before the join,
  // which would otherwise never return.
  done.store(true);
  reader.join();
  // Each thread keeps its 20 even numbers out of 40: 4 * 40 / 2 = 80.
  EXPECT_EQ(list.Count(), kThreads * kPerThread / 2);
}

// --- text comparison and file-type groups ---------------------------------------

TEST(OptionsFiltersTest, TitlesCompareAfterUpperCasingLatin1Letters) {
  struct TCase {
    const char* fLeft;
    const char* fRight;
    int fSign;
  };
  // Latin-1 small letters lie 0x20 above their capitals, and so does the division sign above the
  // multiplication sign, U+00F7 above U+00D7. A plain shift over the whole range would make those
  // two equal, so the sign row guards the exception.
  const TCase cases[] = {
      {"abc", "ABC", 0},       {"àéîõüþ", "ÀÉÎÕÜÞ", 0},
      {"÷", "×", 1},           // U+00F7 is no letter: not folded onto U+00D7
      {"ÿ", "Ÿ", -1},          // U+00FF's capital lies above U+00FF: not folded
      {"ω", "Ω", 1},           // beyond Latin-1: as it is
      {"apple", "Banana", -1}, // order ignores case
      {"Zebra", "élan", -1},   // code-point order: Z before É
      {"ab", "abc", -1},       {"a\xC3", "A\xC3", 0}, // a cut sequence stays a byte
  };
  for (const TCase& testCase : cases) {
    SCOPED_TRACE(std::string(testCase.fLeft) + " vs " + testCase.fRight);
    // The result is exactly -1, 0 or 1, not just any number of that sign.
    EXPECT_EQ(CompareTextLatin1(testCase.fLeft, testCase.fRight), testCase.fSign);
    EXPECT_EQ(CompareTextLatin1(testCase.fRight, testCase.fLeft), -testCase.fSign);
    EXPECT_EQ(SameTextLatin1(testCase.fLeft, testCase.fRight), testCase.fSign == 0);
  }
}

TEST(OptionsFiltersTest, ProgramFileTypesLackTheCatchAllGroupAndSortByName) {
  TStandardFileTypes standard;
  TNVFileTypes types;
  // The standard types have one group more, the catch-all that the loop below must not find.
  EXPECT_EQ(types.Count(), standard.Count() - 1);
  for (const auto& group : types.ToArray())
    EXPECT_FALSE(group->ContainsAllFilesMask()) << group->GetCaption();

  types.AddGroup("ändern", "*.x", "", "");
  types.AddGroup("Zeta", "*.y", "", "");
  types.Sort(TFileTypeGroupComparer::AsComparer());
  const auto groups = types.ToArray();
  for (size_t i = 1; i < groups.size(); ++i)
    EXPECT_LE(CompareTextLatin1(groups[i - 1]->GetCaption(), groups[i]->GetCaption()), 0)
        << groups[i - 1]->GetCaption() << " before " << groups[i]->GetCaption();
  // Added in lower case and before "Zeta", it still ends up last.
  EXPECT_EQ(groups.back()->GetCaption(), "ändern"); // Ä (U+00C4) after every ASCII letter

  auto audio = std::make_shared<TFileTypeGroup>("audio", "*.mp3", "", "");
  auto audioUpper = std::make_shared<TFileTypeGroup>("AUDIO", "*.ogg", "", "");
  // Only the captions are compared: the two groups have different masks and still count as equal.
  EXPECT_EQ(TFileTypeGroupComparer::Compare(audio, audioUpper), 0);
  // A null group sorts before any real one and is not dereferenced.
  EXPECT_LT(TFileTypeGroupComparer::Compare(nullptr, audio), 0);
}

TEST(OptionsFiltersTest, RegisteredClassesAreCreatedFromTheirStoredType) {
  RegisterFilterOptionClasses();
  // The second call shows that registering again does no harm: the lookups below still work.
  RegisterFilterOptionClasses();
  auto search = TRtti::CreateInstance("TNRVFileMatchOptions");
  ASSERT_NE(std::dynamic_pointer_cast<TNRVFileMatchOptions>(search), nullptr);
  auto filter = TRtti::CreateInstance("TNRVFilterOptions");
  EXPECT_NE(std::dynamic_pointer_cast<TNRVFilterOptions>(filter), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<TNRVFileMatchOptionsList>(
                TSerializableClassRegistry::Create("TNRVFileMatchOptionsList")),
            nullptr);
  // The name is in lower case on purpose, as the registry finds classes without regard to case.
  EXPECT_NE(std::dynamic_pointer_cast<TNVExcludePatternList>(
                TSerializableClassRegistry::Create("tnvexcludepatternlist")),
            nullptr);
  EXPECT_NE(
      std::dynamic_pointer_cast<TNVFileTypes>(TSerializableClassRegistry::Create("TNVFileTypes")),
      nullptr);
}

} // namespace
} // namespace norvane
