// The check-box selection: compact entries when folders fill up and empty,
// states, links, invalid paths, sizes through the calculator (and their
// cancellation), INI files, the walk over selected files and the probes.
#include "shell/SelectionList.h"

#include "platform/Exceptions.h"
#include "tests/shell/ShellTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <unistd.h>

namespace norvane {
namespace {

using Strings = std::vector<std::string>;
using S = TVellSelectionState;
using test::MakeDir;
using test::WriteFile;

// Walks the tree at once on the calling thread (a real calculator reports
// on the main thread later; both are allowed).
class TSyncCalculator : public IFolderSizeCalculator {
public:
  // The result is reported before Start returns, so a test can read Size and FileCount right after
  // ticking. If the token is cancelled already, pOnDone is not called.
  void Start(const std::string& pRootPath, const std::shared_ptr<ICancellationIndicator>& pToken,
             bool, std::function<void(const TFolderSizeResult&)> pOnDone) override {
    if (pToken->IsCancellationRequested())
      return;
    TFolderSizeResult result;
    // The iterator gives the entries below the root but not the root itself, so the root is not
    // part of FolderCount. It does not descend into linked folders by default.
    for (auto& entry : std::filesystem::recursive_directory_iterator(pRootPath)) {
      if (entry.is_directory())
        ++result.FolderCount;
      else {
        ++result.FileCount;
        result.Size += static_cast<int64_t>(entry.file_size());
      }
    }
    pOnDone(result);
  }
};

// Keeps the calls so that a test runs them when it wants.
class TDeferredCalculator : public IFolderSizeCalculator {
public:
  void Start(const std::string& pRootPath, const std::shared_ptr<ICancellationIndicator>& pToken,
             bool, std::function<void(const TFolderSizeResult&)> pOnDone) override {
    Pending.push_back({pRootPath, pToken, std::move(pOnDone)});
  }
  // The token is looked at here and not in Start, so a cancellation made between the two
  // suppresses the report. The callbacks must not lead to another Start on this object: that would
  // add to Pending while the loop runs over it. Clearing afterwards makes each call run once.
  void RunAll(const TFolderSizeResult& pResult) {
    for (auto& call : Pending)
      if (!call.Token->IsCancellationRequested())
        call.OnDone(pResult);
    Pending.clear();
  }
  struct TCall {
    std::string Root;
    std::shared_ptr<ICancellationIndicator> Token;
    std::function<void(const TFolderSizeResult&)> OnDone;
  };
  std::vector<TCall> Pending;
};

// The calculator is shared by all selection lists, so it is set before each test and taken away
// after it. The files hold 1 to 5 bytes, which lets the size tests tell by the sum what was
// counted.
class SelectionList : public testing::Test {
protected:
  void SetUp() override {
    // root/a/{f1,f2,sub/g1}, root/b/h1, root/c.txt
    fRoot = fDir / "root";
    WriteFile(fRoot + "/a/f1", "1");
    WriteFile(fRoot + "/a/f2", "22");
    WriteFile(fRoot + "/a/sub/g1", "333");
    WriteFile(fRoot + "/b/h1", "4444");
    WriteFile(fRoot + "/c.txt", "55555");
    // Without this file, ticking the whole root would also complete the folder above it. The entry
    // would move up there, and Entries could no longer cut off the root.
    WriteFile(fDir / "beside-root", "so that the root's folder is never complete");
    SetFolderSizeCalculator(fCalculator);
  }
  void TearDown() override { SetFolderSizeCalculator(nullptr); }
  std::string P(std::string_view pRelative) const { return fRoot + "/" + std::string(pRelative); }
  std::set<std::string> Entries(TVellSelectionList& pList) const {
    std::set<std::string> entries;
    for (const std::string& entry : pList.Paths())
      entries.insert(entry.substr(fRoot.size() + 1));
    return entries;
  }

  test::TShellTempDir fDir;
  std::string fRoot;
  std::shared_ptr<IFolderSizeCalculator> fCalculator = std::make_shared<TSyncCalculator>();
};

TEST_F(SelectionList, TickingEveryFileMakesFolderEntriesUpwards) {
  TVellSelectionList list;
  list.AddPathToSelection(P("a/f1"));
  list.AddPathToSelection(P("a/f2"));
  EXPECT_EQ(Entries(list), (std::set<std::string>{"a/f1", "a/f2"}));
  EXPECT_EQ(list.IsPathSelected(P("a")), S::ssGrayed);
  // Ticking g1 as well would complete "a" (and no more: b and c.txt are not ticked).
  EXPECT_EQ(list.CompletePathSelected(P("a/sub/g1")), P("a"));
  EXPECT_EQ(list.CompletePIDLSelected(TVellItemIdList::Parse(P("a/sub/g1")))->Path(), P("a"));
  list.AddPathToSelection(P("a/sub/g1"));
  EXPECT_EQ(Entries(list), (std::set<std::string>{"a/*"}));
  list.AddPathToSelection(P("b/h1"));
  list.AddPathToSelection(P("c.txt"));
  EXPECT_EQ(list.Paths(), Strings{fRoot + "/*"});
  EXPECT_EQ(list.IsPathSelected(P("a/sub/g1")), S::ssChecked);
  EXPECT_EQ(list.Size(), 1 + 2 + 3 + 4 + 5);
  EXPECT_EQ(list.FileCount(), 5);
}

TEST_F(SelectionList, UntickingBelowATickedFolderExpandsItLevelByLevel) {
  TVellSelectionList list;
  list.AddPathToSelection(fRoot);
  ASSERT_EQ(list.Paths(), Strings{fRoot + "/*"});
  bool isSub = false;
  EXPECT_EQ(list.GetSelectionState(P("a/sub/g1"), isSub), S::ssChecked);
  EXPECT_TRUE(isSub);
  list.RemovePathFromSelection(P("a/sub/g1"));
  EXPECT_EQ(Entries(list), (std::set<std::string>{"a/f1", "a/f2", "b/*", "c.txt"}));
  EXPECT_EQ(list.IsPathSelected(P("a/sub/g1")), S::ssUnChecked);
  EXPECT_EQ(list.IsPathSelected(P("a")), S::ssGrayed);
  EXPECT_EQ(list.IsPathSelected(P("b/h1")), S::ssChecked);
  // Ticking it again fills every level up again.
  list.AddPathToSelection(P("a/sub/g1"));
  EXPECT_EQ(list.Paths(), Strings{fRoot + "/*"});
}

TEST_F(SelectionList, TickingAPartlyTickedFolderReplacesItsEntries) {
  TVellSelectionList list;
  list.AddPathToSelection(P("a/f1"));
  list.AddPathToSelection(P("a/sub/g1"));
  EXPECT_EQ(list.IsPathSelected(P("a")), S::ssGrayed);
  // The entry for the whole folder takes the place of f1 and g1, and f2, which was not ticked
  // before, is now covered as well. The trailing delimiter makes no difference.
  list.AddPathToSelection(P("a/"));
  EXPECT_EQ(Entries(list), (std::set<std::string>{"a/*"}));
  list.RemovePathFromSelection(P("a"));
  EXPECT_TRUE(list.IsEmpty());
  list.AddPathToSelection(P("a/f1"));
  // "a" has no entry itself here, so removing it has to find the entries beneath it.
  list.RemovePathFromSelection(P("a")); // grayed: the entries below go
  EXPECT_TRUE(list.IsEmpty());
}

TEST_F(SelectionList, InvalidPathsAreReportedAndByDefaultNotAdded) {
  TVellSelectionList list;
  Strings invalid;
  list.OnInvalidPath = [&](TVellBaseSelectionList&, const std::string& pPath) {
    invalid.push_back(pPath);
    list.Count(); // runs after the lock is let go: reading the list does not hang
  };
  list.AddPathToSelection(P("missing"));
  EXPECT_EQ(invalid, Strings{P("missing")});
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.IsPathSelected(P("missing")), S::ssDisabled);
  list.RemoveInvalidPaths = false;
  list.AddPathToSelection(P("missing"));
  EXPECT_EQ(list.Paths(), Strings{P("missing")});
}

TEST_F(SelectionList, ALinkToAFolderStandsForItsTarget) {
  ::symlink(P("b").c_str(), P("a/to-b").c_str());
  TVellSelectionList list;
  list.AddPathToSelection(P("a/to-b"));
  // The entry names the target, not the link, so ticking the link is the same as ticking "b"
  // itself.
  EXPECT_EQ(list.Paths(), Strings{P("b/*")});
  // With link handling off the link can no longer be ticked, and its state is ssDisabled instead
  // of that of "b".
  list.HandleShellLinks = false;
  EXPECT_EQ(list.IsPathSelected(P("a/to-b")), S::ssDisabled);
}

TEST_F(SelectionList, RemovingTheLastEntryResetsTheTotalsAndCancelsTheWork) {
  auto deferred = std::make_shared<TDeferredCalculator>();
  SetFolderSizeCalculator(deferred);
  TVellSelectionList list;
  int completed = 0;
  list.OnCompletedCalculateFiles = [&](TVellBaseSelectionList&) { ++completed; };
  list.AddPathToSelection(P("b"));
  // The folder's calculation has been started but not answered, the state in which the removal has
  // to cancel it.
  ASSERT_EQ(deferred->Pending.size(), 1u);
  list.RemovePathFromSelection(P("b"));
  EXPECT_TRUE(list.IsEmpty());
  // The removal may raise the completed event by itself, so the count is taken now and compared
  // with the one after the late result.
  const int before = completed;
  // If the cancelled result were taken, the size below would be 100 and not 0.
  deferred->RunAll({100, 1, 1}); // the cancelled calculation has no effect
  EXPECT_EQ(completed, before);
  EXPECT_EQ(list.Size(), 0);
  EXPECT_EQ(list.FileCount(), 0);
  // A calculation that is not cancelled counts.
  list.AddPathToSelection(P("b"));
  // RunAll emptied the list of calls, so this answers just the new calculation, with the 4 bytes
  // and one file that "b" really has.
  deferred->RunAll({4, 1, 0});
  EXPECT_EQ(list.Size(), 4);
  EXPECT_EQ(list.FileCount(), 1);
}

TEST_F(SelectionList, ComputerAndNetworkItems) {
  TVellSelectionList list;
  bool isSub = false;
  TItemIdListPtr computer = TVellItemIdList::CreateForSpecialFolder(TVellShellFolder::SF_DRIVES);
  TItemIdListPtr network = TVellItemIdList::CreateForSpecialFolder(TVellShellFolder::SF_NETWORK);
  // The computer item shows whether something is selected anywhere: disabled for an empty list,
  // grayed once a local file is ticked. The network item is not affected by a local file, and a
  // null item counts as disabled.
  EXPECT_EQ(list.IsPIDLSelected(computer, isSub), S::ssDisabled);
  list.AddPIDLToSelection(TVellItemIdList::Parse(P("c.txt")));
  EXPECT_EQ(list.IsPIDLSelected(computer, isSub), S::ssGrayed);
  EXPECT_EQ(list.IsPIDLSelected(network, isSub), S::ssDisabled);
  EXPECT_EQ(list.IsPIDLSelected(nullptr, isSub), S::ssDisabled);
  EXPECT_EQ(list.IsPIDLSelected(TVellItemIdList::Parse(P("c.txt")), isSub), S::ssChecked);
}

TEST_F(SelectionList, IniFilesKeepTheEntriesInTheirOrderAndOtherSections) {
  // "=" and ";" have a meaning of their own in INI files, so a name with both shows whether an
  // entry comes back from the file as it was saved.
  WriteFile(P("we=ird;name"), "x");
  const std::string ini = fDir / "sel.ini";
  // The old key in the section has to disappear on saving, because the section is replaced and not
  // added to. The other section must stay as it is.
  WriteFile(ini, "[Other]\nkey=value\n[Selection]\nold=\n");
  TVellSelectionList list;
  list.AddPathToSelection(P("c.txt"));
  list.AddPathToSelection(P("b"));
  list.AddPathToSelection(P("we=ird;name"));
  list.SaveToIniFile(ini, "Selection");
  TVellSelectionList loaded;
  // The section is found although it is written in another case than when it was saved.
  loaded.LoadFromIniFile(ini, "selection");
  EXPECT_EQ(loaded.Paths(), list.Paths());
  std::ifstream in(ini);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("[Other]\nkey=value\n"), std::string::npos);
  EXPECT_EQ(text.find("old="), std::string::npos);
  TVellSelectionList none;
  // A missing file leaves the list empty and throws nothing.
  none.LoadFromIniFile(fDir / "missing.ini", "Selection");
  EXPECT_TRUE(none.IsEmpty());
}

TEST_F(SelectionList, TheWalkGivesEverySelectedFileOnce) {
  TVellSelectionList list;
  list.AddPathToSelection(P("a"));
  list.AddPathToSelection(P("c.txt"));
  ::symlink(P("b").c_str(), P("a/link-to-b").c_str()); // never entered
  const TVellPathList files = list.GetListOfAllFiles();
  // "b"-style folder entries are walked after the file entries, so "c.txt" comes before the files
  // of "a" although it was ticked later.
  EXPECT_EQ(files[0], P("c.txt")); // file entries first
  const Strings all = files.Strings();
  std::set<std::string> walked(all.begin(), all.end());
  EXPECT_EQ(walked, (std::set<std::string>{P("c.txt"), P("a/f1"), P("a/f2"), P("a/sub/g1")}));
  // The set would hide a file that was given twice, so the number is checked as well.
  EXPECT_EQ(files.Count(), 4);
  // The iteration position survives GetListOfAllFiles.
  list.ResetFindNext();
  EXPECT_EQ(list.FindNext(), P("c.txt"));
  list.GetListOfAllFiles();
  // GetListOfAllFiles walks from the start for itself. Had it moved the position of the caller,
  // "c.txt" would come up a second time here.
  EXPECT_NE(list.FindNext(), P("c.txt"));
}

TEST_F(SelectionList, RenamesMoveTheEntries) {
  TVellSelectionList list;
  list.AddPathToSelection(P("a/f1"));
  list.AddPathToSelection(P("b"));
  list.PathWasRenamed(P("a"), P("A2"));
  list.PathWasRenamed(P("b"), P("B2"));
  EXPECT_EQ(Entries(list), (std::set<std::string>{"A2/f1", "B2/*"}));
}

TEST_F(SelectionList, WritersAndReadersOnManyThreadsDoNotBlockEachOther) {
  // SetPaths adds through the same code as AddPathToSelection, and the
  // completion ticks parents from inside an add: with one lock taken twice
  // on one thread this would hang.
  TVellSelectionList list;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Two threads write and two read. The answer of the readers is not checked, as it depends
        // on how far a writer has come.
        if (t % 2 == 0)
          list.SetPaths({P("a/f1"), P("a/f2"), P("a/sub")});
        else
          list.IsPathSelected(P("a/sub/g1"));
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  // Both writers set the same paths, so the end does not depend on which was last: f1, f2 and
  // "sub" together fill "a" and become one entry.
  EXPECT_EQ(Entries(list), (std::set<std::string>{"a/*"}));
}

TEST(SelectionProbes, FilesFoldersAndCreation) {
  test::TShellTempDir dir;
  try {
    TVellSelectionList::ForceDirectories("");
    ADD_FAILURE();
  } catch (const EInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "VellForceDirectories() cannot be called with an empty path.");
  }
  // Missing levels in between are created too, and the trailing delimiter is accepted.
  EXPECT_TRUE(TVellSelectionList::ForceDirectories(dir / "x/y/z/"));
  EXPECT_TRUE(TVellSelectionList::IsFolder(dir / "x/y/z"));
  EXPECT_TRUE(TVellSelectionList::CreateFile(dir / "x/f"));
  EXPECT_TRUE(TVellSelectionList::IsFile(dir / "x/f"));
  EXPECT_FALSE(TVellSelectionList::IsFolder(dir / "x/f"));
  // "f" is a file, so no folder can be made below it; the failure is returned, whereas an empty
  // path throws.
  EXPECT_FALSE(TVellSelectionList::ForceDirectories(dir / "x/f/below"));
  EXPECT_FALSE(TVellSelectionList::IsFolder(""));
  // The trailing delimiter does not count as a level: "x/y/" leads to "x/", and the parent keeps a
  // delimiter at its end.
  EXPECT_EQ(TVellSelectionList::GetParentPathFromPath(dir / "x/y/"), dir / "x/");
  TFindData data;
  EXPECT_TRUE(TVellSelectionList::FindFirstFile(dir / "x/f", data));
  // The found name is the last part alone, without the folder it was looked up in.
  EXPECT_EQ(data.Name, "f");
  EXPECT_FALSE(TVellSelectionList::FindFirstFile("relative", data));
  EXPECT_TRUE(TVellSelectionList::IsFolderToIgnore(".."));
}

} // namespace
} // namespace norvane
