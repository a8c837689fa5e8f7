// Tests of the most-recently-used lists: the bound, newest-first order (also
// within one clock tick and when the clock goes back), case rules of texts
// and of native paths, canonical paths, the existence filter for fresh local
// files and the recent-documents report. The settings form is tested in
// tests/settings/RecentlyUsedListsTest.cpp.
#include "foundation/PathUtilsRecentlyUsed.h"

#include "FileTestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace norvane {
namespace {

using testing::TTempFolder;
using testing::WriteBytes;

// Tests lists that keep the most recently used texts or paths up to a maximum, newest first. The
// helper below walks an enumerator to the end, so a test can compare the whole order at once. Text
// lists run on a clock the test sets by hand, which makes ties and a clock going back repeatable.
// Path lists work on a temporary folder, because a freshly added path is checked against the disk
// while a stored entry is not.
std::vector<std::string> Texts(IRecentlyUsedStrings& pList) {
  std::vector<std::string> result;
  auto enumerator = pList.GetEnumerator();
  while (enumerator->MoveNext())
    result.push_back(enumerator->Current());
  return result;
}

/// A list whose clock the test sets.
class TClockedStrings : public TRecentlyUsedStrings {
public:
  using TRecentlyUsedStrings::TRecentlyUsedStrings;
  // Counted in days, the fraction being the time of day. A step of 0.001 is therefore 86.4
  // seconds.
  TDateTime fNow = 45000.5;

protected:
  TDateTime CurrentTime() const override { return fNow; }
};

TEST(RecentlyUsedStringsTest, KeepsTheNewestWithinTheBoundAndRefreshesIgnoringCase) {
  TClockedStrings list(3);
  for (const char* text : {"A", "B", "C", "D"}) {
    list.Add(text);
    list.fNow += 0.001;
  }
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"D", "C", "B"}));
  // Matches the stored "B": the entry moves to the front but keeps its first spelling, and nothing
  // is dropped.
  list.Add("b");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetNewest(), "B") << "refreshed as first stored";
  EXPECT_EQ(list.GetOldest(), "C");
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"B", "D", "C"}));
}

// The stamps are all equal here, so time alone could not tell which entry to drop. The order of
// use has to break the tie.
TEST(RecentlyUsedStringsTest, UsesWithinOneClockTickRankByTheirOrder) {
  TClockedStrings list(3); // the clock stands still
  for (const char* text : {"A", "B", "C", "D"})
    list.Add(text);
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"D", "C", "B"}));
  list.Add("C");
  EXPECT_EQ(list.GetNewest(), "C");
  EXPECT_EQ(list.GetOldest(), "B");
}

TEST(RecentlyUsedStringsTest, EntryJustUsedStaysWhenTheClockWentBack) {
  TClockedStrings list(2);
  list.Add("summer 1");
  list.Add("summer 2");
  // "winter" now gets an earlier stamp than both other entries. Dropping by stamp alone would
  // remove the entry just added; "summer 1" must go instead.
  list.fNow -= 1.0 / 24; // local time falls back an hour
  list.Add("winter");
  EXPECT_EQ(list.GetNewest(), "winter");
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"winter", "summer 2"}));
}

TEST(RecentlyUsedStringsTest, MaximumCutsTheOldestAndEmptyListsGiveEmptyTexts) {
  TClockedStrings list(5);
  EXPECT_EQ(list.GetNewest(), "");
  EXPECT_EQ(list.GetOldest(), "");
  EXPECT_TRUE(Texts(list).empty());
  for (const char* text : {"one", "two", "three"}) {
    list.Add(text);
    list.fNow += 0.001;
  }
  // A lower maximum takes effect at once, not with the next Add.
  list.SetMaxEntries(1);
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"three"}));
  // A negative maximum is taken as 0, and such a list stays empty whatever is added.
  list.SetMaxEntries(-4);
  EXPECT_EQ(list.GetMaxEntries(), 0);
  EXPECT_EQ(list.Count(), 0);
  list.Add("x");
  EXPECT_EQ(list.Count(), 0);
}

TEST(RecentlyUsedStringsTest, EmptyTextsAreIgnoredAndDeleteOfMissingDoesNothing) {
  TClockedStrings list(3);
  list.Add("");
  list.AddEntry("", 1.0);
  EXPECT_EQ(list.Count(), 0);
  list.Add("kept");
  list.Delete("missing");
  list.Delete("KEPT");
  EXPECT_EQ(list.Count(), 0) << "deleting ignores case like adding";
}

TEST(RecentlyUsedStringsTest, EnumeratorIsASnapshotAndClonesAreIndependent) {
  TClockedStrings list(4);
  list.Add("a");
  list.fNow += 0.001;
  list.Add("b");
  // Taken before the list is cleared, so the loop below proves that the enumerator holds its own
  // copy of the entries.
  auto enumerator = list.GetEnumerator();
  std::shared_ptr<IRecentlyUsedStrings> clone = list.Clone();
  list.Clear();
  std::vector<std::string> seen;
  while (enumerator->MoveNext())
    seen.push_back(enumerator->Current());
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(clone->Count(), 2);
  EXPECT_EQ(clone->GetMaxEntries(), 4);
  EXPECT_EQ(clone->GetNewest(), "b");
}

// The target is left with two entries at a maximum of 1, because Assign replaces the entries
// without applying the bound. The old entry is gone.
TEST(RecentlyUsedStringsTest, AssignCopiesEntriesButNotTheMaximum) {
  TClockedStrings source(5);
  source.Add("x");
  source.Add("y");
  TRecentlyUsedStrings target(1);
  target.Add("old");
  target.Assign(source);
  EXPECT_EQ(target.GetMaxEntries(), 1);
  EXPECT_EQ(target.Count(), 2);
  TDateTime stamp = 0;
  ASSERT_TRUE(target.TryGetTimeStamp("x", stamp));
  // The target runs on the real clock, so this value shows that the stamp was copied and not taken
  // anew.
  EXPECT_EQ(stamp, 45000.5);
  EXPECT_FALSE(target.TryGetTimeStamp("old", stamp));
}

class RecentlyUsedPathsTest : public ::testing::Test {
protected:
  // A real folder, since adding a path asks the disk whether the file exists.
  TTempFolder fFolder;
};

TEST_F(RecentlyUsedPathsTest, NativePathsCompareCaseSensitivelyAndIgnoreATrailingSlash) {
  const std::string lower = fFolder / "file.txt";
  const std::string upper = fFolder / "FILE.txt";
  WriteBytes(lower, "a");
  WriteBytes(upper, "b");
  TRecentlyUsedPaths list(5);
  list.Add(lower);
  list.Add(upper);
  EXPECT_EQ(list.Count(), 2) << "two native paths that differ in case are two paths";
  // The folder is added with and without its slash, which must raise the count by one, from 2 to
  // 3.
  list.Add(fFolder.Path());
  list.Add(fFolder.Path() + "/");
  EXPECT_EQ(list.Count(), 3);
  // Windows-form paths from old settings keep their rule: case is ignored.
  list.AddEntry("C:\\Data\\File.txt", 40000);
  // Entered with a stamp, as stored entries are, so no file has to exist. It differs from the line
  // before in case alone and adds nothing to the count.
  list.AddEntry("c:\\data\\FILE.TXT", 40001);
  EXPECT_EQ(list.Count(), 4);
}

TEST_F(RecentlyUsedPathsTest, PathsAreStoredCanonicAndDeletedByAnyForm) {
  std::filesystem::create_directory(fFolder / "Dir");
  const std::string file = fFolder / "File.txt";
  WriteBytes(file, "x");
  TRecentlyUsedPaths list(5);
  list.Add(fFolder / "Dir/../File.txt");
  EXPECT_EQ(list.GetNewest(), file);
  // Delete brings its argument into canonical form as Add does, so another spelling finds the
  // entry.
  list.Delete(fFolder / "Dir/./../File.txt");
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(RecentlyUsedPathsTest, FreshlyUsedMissingFileIsRefusedButStoredEntriesAreKept) {
  const std::string missing = fFolder / "gone.txt";
  TRecentlyUsedPaths list(5);
  list.Add(missing);
  EXPECT_EQ(list.Count(), 0);
  // A file may be away for a while, for example on a drive that is not mounted, so stored history
  // is taken over without a check.
  list.AddEntry(missing, TDateUtils::Now() - 2.0); // as read from the settings
  EXPECT_EQ(list.Count(), 1);
  // Patterns and folders are taken up without a file check.
  list.Add(fFolder / "*.txt");
  list.Add(fFolder.Path());
  EXPECT_EQ(list.Count(), 3);
}

TEST_F(RecentlyUsedPathsTest, ExistingFilesAreReportedToTheRecentDocuments) {
  // Collects the reports under a lock, so that a report from another thread would not disturb the
  // list.
  struct TRecorder : IRecentDocuments {
    std::mutex Lock;
    std::vector<std::string> Paths;
    void AddToRecentDocuments(std::string_view pPath) override {
      std::lock_guard<std::mutex> guard(Lock);
      Paths.emplace_back(pPath);
    }
  };
  auto recorder = std::make_shared<TRecorder>();
  SetRecentDocuments(recorder);
  const std::string file = fFolder / "doc.txt";
  WriteBytes(file, "x");
  TRecentlyUsedPaths list(5);
  list.Add(fFolder / "./doc.txt");
  list.Add(fFolder / "missing.txt");
  list.Add(fFolder.Path());
  // The receiver is shared by the whole process and has to be removed before later tests add
  // paths.
  SetRecentDocuments(nullptr);
  // One report is expected, in canonical form: the missing file and the folder do not count as
  // documents.
  EXPECT_EQ(recorder->Paths, (std::vector<std::string>{file}));
}

TEST_F(RecentlyUsedPathsTest, CloneIsAPathList) {
  TRecentlyUsedPaths list(2);
  list.Add(fFolder.Path());
  auto clone = list.Clone();
  // The clone must keep the path rules and not fall back to a plain list of texts.
  EXPECT_TRUE(std::dynamic_pointer_cast<TRecentlyUsedPaths>(clone));
  EXPECT_EQ(clone->GetNewest(), fFolder.Path());
}

} // namespace
} // namespace norvane
