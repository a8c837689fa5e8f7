// The bulk rename's run and undo in a real folder, checked with find, the
// refusal of new names that collide, and the preview worker.
#include "fileops/BulkRename.h"
#include "fileops/RootOperations.h"
#include "tests/fileops/BulkRenameTestSupport.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using C = TRenamingConfiguration;

class BulkRenameRun : public fileopstest::TBulkRenameFolderTest {
protected:
  static std::vector<std::string> NewNames(const TRenamingConfigurations& pRules,
                                           const TBulkRenameSet& pSet) {
    TRenamingRules rules;
    for (const auto& c : pRules)
      rules.push_back(CreateRule(c));
    // The names come back in the order of the set's paths, the same order in which Execute pairs
    // them with its items. Adding, removing or reordering items between the two calls would give
    // names to the wrong files.
    return ComputeBulkRenamePreview(rules, pSet.Paths()).NewNames;
  }
};

TEST_F(BulkRenameRun, ExecuteAndUndoKeepEveryInodeUnderTheNewAndThenTheOldNames) {
  TBulkRenameSet set;
  // Added out of alphabetical order on purpose: "b.txt" comes first and gets 01, which shows that
  // the numbers follow the set and not the folder.
  for (const char* name : {"b.txt", "a.txt", "c.txt", "keep.dat"})
    set.Add(Make(name));
  const std::string before = Listing();
  // The second rule replaces "dat" with itself, so it changes no name but has to work together
  // with the numbering in one run.
  const auto names = NewNames({C::CreateSequenceRuleConfiguration(1, 1, 2, true, TRenamingScope::FileNameOnly, true),
                               C::CreateReplaceRuleConfiguration("dat", "dat", TRenamingScope::ExtensionOnly, false, true)},
                              set);
  ASSERT_THAT(names, testing::ElementsAre("01b.txt", "02a.txt", "03c.txt", "04keep.dat"));
  const TBulkRenameRunResult result = set.Execute(names);
  EXPECT_FALSE(result.Refused);
  EXPECT_EQ(result.Renamed, 4);
  EXPECT_EQ(result.Failed, 0);
  // Same inodes, new names: "<name> <inode>" with the names mapped.
  std::string expected;
  {
    // A rename keeps the inode, whereas a copy followed by a delete would not. The old listing is
    // translated to the new names and sorted again, because the order changes: "01b.txt" now
    // stands before "02a.txt".
    std::istringstream lines(before);
    std::vector<std::string> mapped;
    std::string name, inode;
    const std::vector<std::pair<std::string, std::string>> map = {
        {"a.txt", "02a.txt"}, {"b.txt", "01b.txt"}, {"c.txt", "03c.txt"}, {"keep.dat", "04keep.dat"}};
    while (lines >> name >> inode)
      for (const auto& [from, to] : map)
        if (from == name)
          mapped.push_back(to + " " + inode + "\n");
    std::sort(mapped.begin(), mapped.end());
    for (const auto& line : mapped)
      expected += line;
  }
  // Every expected line ends with a newline, but the listing comes without its last one.
  EXPECT_EQ(Listing() + "\n", expected);
  // Each item is keyed by its new path.
  EXPECT_EQ(set.Items()[0].Path, (fDir / "01b.txt"));
  // The path follows the rename while the original name stays behind; the two differ until the
  // undo.
  EXPECT_EQ(set.Items()[0].OriginalName, "b.txt");
  // Zero means renamed. An item that was never tried has no value at all.
  EXPECT_EQ(set.Items()[0].RenameError, 0u);
  ASSERT_TRUE(set.CanUndo());
  EXPECT_TRUE(set.Undo());
  EXPECT_EQ(Listing(), before);
  // After a complete undo nothing is left to take back.
  EXPECT_FALSE(set.CanUndo());
  EXPECT_EQ(set.Items()[1].Path, (fDir / "a.txt"));
}

TEST_F(BulkRenameRun, TwoItemsGivenOneNameAreRefusedAndNothingIsRenamed) {
  TBulkRenameSet set;
  set.Add(Make("a1.txt", "one"));
  set.Add(Make("a2.txt", "two"));
  set.Add(Make("other.txt", "three"));
  const std::string listing = Listing();
  const std::string digests = Digests();
  // The first rule strips the digits, which makes "a.txt" of both "a1.txt" and "a2.txt", and the
  // second puts "x" in front. Two items now want "xa.txt", while "other.txt" becomes "xother.txt"
  // without a conflict.
  const auto names =
      NewNames({C::CreateDeletionRuleConfiguration("[0-9]", 0, 0, true, TRenamingScope::FileNameOnly, true, true),
                C::CreateInsertRuleConfiguration("x", 1, true, TRenamingScope::FileNameOnly, true)},
               set);
  EXPECT_THAT(CheckNewNames(set.Paths(), names),
              testing::ElementsAre(TNewNameState::nsDuplicate, TNewNameState::nsDuplicate,
                                   TNewNameState::nsChanged));
  const TBulkRenameRunResult result = set.Execute(names);
  // The run is refused as a whole: the third item stays as it is too, although its own new name is
  // free.
  EXPECT_TRUE(result.Refused);
  EXPECT_THAT(result.Conflicts, testing::ElementsAre("a1.txt -> xa.txt", "a2.txt -> xa.txt"));
  EXPECT_EQ(result.Renamed, 0);
  EXPECT_EQ(Listing(), listing);
  // The listing shows names and inodes. The digests show in addition that no file's content was
  // replaced.
  EXPECT_EQ(Digests(), digests);
  EXPECT_FALSE(set.HasResults());
}

TEST_F(BulkRenameRun, ANameTakenByAnotherEntryIsRefusedBeforeAndDuringTheRun) {
  TBulkRenameSet set;
  set.Add(Make("a.txt", "mine"));
  // This file is in the folder but not in the set, so the conflict is with the disk and not with
  // another item.
  Make("b.txt", "someone else's");
  const std::string digests = Digests();
  const std::vector<std::string> names = {"b.txt"};
  EXPECT_THAT(CheckNewNames(set.Paths(), names), testing::ElementsAre(TNewNameState::nsExists));
  EXPECT_TRUE(set.Execute(names).Refused);
  EXPECT_EQ(Digests(), digests);

  // Taken between the check and the rename: that item fails alone
  // (RENAME_NOREPLACE), nothing is replaced.
  TBulkRenameSet raced;
  raced.Add(Make("c.txt", "c"));
  raced.Add(Make("d.txt", "d"));
  const std::string racedDigests = Digests();
  // The callback receives an item's current name before that item is renamed. Creating "e.txt"
  // there puts it on the disk after the check has passed, so the rename itself has to notice it.
  // SIZE_MAX stands for a list in which every name is computed.
  const TBulkRenameRunResult result = raced.Execute(
      {"e.txt", "f.txt"}, SIZE_MAX, {}, [&](const std::string& pName) {
        if (pName == "c.txt")
          Make("e.txt", "appeared");
      });
  EXPECT_FALSE(result.Refused);
  EXPECT_EQ(result.Renamed, 1);
  EXPECT_EQ(result.Failed, 1);
  EXPECT_EQ(raced.Items()[0].RenameError, ERROR_ALREADY_EXISTS);
  // A failed item keeps its old path, so the set still points at the file that exists.
  EXPECT_EQ(raced.Items()[0].Path, (fDir / "c.txt"));
  EXPECT_EQ(raced.Items()[1].Path, (fDir / "f.txt"));
  std::ifstream appeared((fDir / "e.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(appeared), {}), "appeared");
}

TEST_F(BulkRenameRun, InvalidAndUncomputedNamesAreNeverSubmitted) {
  TBulkRenameSet set;
  for (const char* name : {"a", "b", "c", "d", "e", "f"})
    set.Add(Make(name));
  const std::string listing = Listing();
  // ".." would move the item up, "x/y" into another folder, "" nowhere.
  const std::vector<std::string> names = {"..", "x/y", "", ".", std::string("n\0ul", 4), "f2"};
  const auto invalid = TNewNameState::nsInvalid;
  // The last argument tells how many names are computed. The sixth lies beyond it and gets nsNone,
  // although "f2" would be a valid name.
  EXPECT_THAT(CheckNewNames(set.Paths(), names, 5),
              testing::ElementsAre(invalid, invalid, invalid, invalid, invalid, TNewNameState::nsNone));
  // The sixth name is not computed yet: skipped, counted as neither.
  const TBulkRenameRunResult result = set.Execute(names, 5);
  // Invalid names do not refuse the run, unlike colliding ones. They fail one by one, each with
  // its own error.
  EXPECT_FALSE(result.Refused);
  EXPECT_EQ(result.Failed, 5);
  EXPECT_EQ(result.Renamed, 0);
  EXPECT_EQ(result.Processed, 5);
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(set.Items()[i].RenameError, ERROR_INVALID_NAME) << i;
  EXPECT_FALSE(set.Items()[5].RenameError.has_value());
  EXPECT_EQ(Listing(), listing);
}

TEST_F(BulkRenameRun, ThePreviewRefusesExactlyWhatTheRunRefuses) {
  const std::vector<std::string> names = {"", ".", "..", "x/y", "b\\ad", std::string("n\0ul", 4),
                                          "fine", "a b", "...", "100%"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Each name starts with a new set and a file called "item". When a name is accepted, the undo
    // at the end of the turn restores "item", so that no renamed file is left over for the next
    // turn.
    TBulkRenameSet set;
    set.Add(Make("item"));
    const std::string listing = Listing();
    const bool previewRefuses =
        CheckNewNames(set.Paths(), {name}, 1).front() == TNewNameState::nsInvalid;
    bool runRefuses = false;
    // The root operations report a bad name by raising, the preview by a state. Turning the
    // exception into a flag makes the two comparable; if they disagreed, the preview would accept
    // a name that the run then fails on, or the reverse.
    try {
      TBaseRootOperations::CheckNewName(name);
    } catch (const EInvalidArgumentValue&) {
      runRefuses = true;
    }
    EXPECT_EQ(previewRefuses, runRefuses);
    const TBulkRenameRunResult result = set.Execute({name}, 1);
    EXPECT_EQ(result.Failed, previewRefuses ? 1 : 0);
    if (previewRefuses)
      EXPECT_EQ(Listing(), listing);
    else
      set.Undo();
  }
}

TEST_F(BulkRenameRun, AnItemThatRaisesMidRunFailsAloneAndEveryItemKeepsItsCurrentPath) {
  TBulkRenameSet set;
  for (const char* name : {"x1", "x2", "x3"})
    set.Add(Make(name));
  const std::string before = Listing();
  // The root operations refuse a name with a backslash by raising.
  const TBulkRenameRunResult result = set.Execute({"y1", "b\\ad", "y3"});
  // The exception for the second item stays within that item: "x3" after it is still renamed.
  EXPECT_EQ(result.Renamed, 2);
  EXPECT_EQ(result.Failed, 1);
  EXPECT_EQ(set.Items()[1].RenameError, ERROR_INVALID_NAME);
  EXPECT_THAT(set.Paths(), testing::ElementsAre((fDir / "y1"), (fDir / "x2"),
                                                (fDir / "y3")));
  // The set knows the new paths: a second run and the undo act on them.
  EXPECT_FALSE(set.Add((fDir / "y1")));
  // The undo succeeds although one item failed, as that item has nothing to take back.
  EXPECT_TRUE(set.Undo());
  EXPECT_EQ(Listing(), before);
}

TEST_F(BulkRenameRun, UndoNeverReplacesWhatTookTheOriginalName) {
  TBulkRenameSet set;
  set.Add(Make("a.txt", "mine"));
  ASSERT_EQ(set.Execute({"b.txt"}).Renamed, 1);
  Make("a.txt", "new file");
  // The original name is in use again, so the undo reports failure and leaves the new file alone.
  EXPECT_FALSE(set.Undo());
  std::ifstream taken((fDir / "a.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "new file");
  EXPECT_TRUE(fs::exists((fDir / "b.txt")));
  // The item stays under the name it really has, because its undo did not happen.
  EXPECT_EQ(set.Items()[0].Path, (fDir / "b.txt"));
}

TEST(BulkRenameSet, KeysItemsByPathAndFollowsAnOrder) {
  TBulkRenameSet set;
  // The trailing slash is dropped from the key, which makes the next line a duplicate.
  EXPECT_TRUE(set.Add("/x/a/"));
  EXPECT_FALSE(set.Add("/x/a"));
  EXPECT_FALSE(set.Add(""));
  EXPECT_TRUE(set.Add("/x/b"));
  EXPECT_TRUE(set.Add("/x/c"));
  // Each entry is the old index of the item that moves to that place: 2, 0, 1 turns a, b, c into
  // c, a, b.
  set.SetOrder({2, 0, 1});
  EXPECT_THAT(set.Paths(), testing::ElementsAre("/x/c", "/x/a", "/x/b"));
  // The order has to name every index exactly once; here 0 occurs twice and 2 is missing. The
  // order set before remains, as the check after Remove shows.
  EXPECT_THROW(set.SetOrder({0, 0, 1}), EInvalidArgumentValue);
  set.Remove(1);
  EXPECT_THAT(set.Paths(), testing::ElementsAre("/x/c", "/x/b"));
  // Removing an item frees its path, so it can be added again.
  EXPECT_TRUE(set.Add("/x/a"));
}

TEST(BulkRenamePreviewer, ComputesOnItsOwnCopiesAndReportsTheLatestRequest) {
  std::mutex lock;
  std::condition_variable done;
  std::vector<TBulkRenamePreview> previews;
  // The callback runs on the worker's thread, hence the lock around the list. The previewer is
  // declared after the lock, the condition and the list, and is therefore destroyed before them,
  // so its callback never outlives what it refers to.
  TBulkRenamePreviewer previewer([&](TBulkRenamePreview pPreview) {
    std::lock_guard guard(lock);
    previews.push_back(std::move(pPreview));
    done.notify_all();
  });
  TRenamingRules rules = {CreateRule(C::CreateSequenceRuleConfiguration(
      1, 1, 0, true, TRenamingScope::FileNameAndExtension, true))};
  std::vector<std::string> paths;
  // A long first request makes it likely that the worker is still busy when the second one
  // arrives.
  for (int i = 0; i < 5000; ++i)
    paths.push_back("/nowhere/n" + std::to_string(i));
  previewer.Request(CopyRules(rules), paths);
  // The returned number identifies this request, and its preview carries the same number in
  // Generation.
  const uint64_t last = previewer.Request(CopyRules(rules), {"/nowhere/a.txt", "/nowhere/b.txt"});
  // The editor may change its own rule meanwhile: the copies are unaffected.
  rules[0]->SetActive(false);
  std::unique_lock guard(lock);
  // The condition is tested before waiting, so a preview that has already arrived is not missed,
  // and one from the first request does not end the wait. The two minutes merely keep a hang from
  // lasting forever.
  ASSERT_TRUE(done.wait_for(guard, std::chrono::minutes(2), [&] {
    return !previews.empty() && previews.back().Generation == last;
  }));
  // Numbering starts at 1 again: each request is a run of its own and does not go on from the 5000
  // names before it.
  EXPECT_THAT(previews.back().NewNames, testing::ElementsAre("1a.txt", "2b.txt"));
  EXPECT_THAT(previews.back().States,
              testing::ElementsAre(TNewNameState::nsChanged, TNewNameState::nsChanged));
  // Whether the first request was still reported depends on timing, so the number of previews is
  // not checked, just that none is newer than the last request.
  for (const auto& preview : previews)
    EXPECT_LE(preview.Generation, last);
}

} // namespace
} // namespace norvane
