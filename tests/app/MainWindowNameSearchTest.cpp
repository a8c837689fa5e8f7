// The main window's search by name over a folder of a few thousand files,
// offscreen: a word lists exactly the files whose names hold it, in any case
// and through the characters beyond ASCII that fold to an ASCII letter; a
// word no name holds lists nothing; and files made on disk afterwards (into
// the index's storage being filled, and into storage completed since) join
// the list of the running search and are found by the next one. The
// expected lists come from Python's casefold over os.walk, an independent
// reading of the same tree. A Return pressed as a search ends, before the
// window has enabled Start again, starts the next search; a location that
// joins after a search ran is searched with it.
#include "app/DriveListPresenter.h"
#include "app/MainForm.h"
#include "app/MainFormActions.h"
#include "concurrency/Core.h"
#include "model/search/SearchInterfaces.h"
#include "searchui/CustomStyleDropdown.h"
#include "searchui/DriveListPanel.h"
#include "settings/Options.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/support/ShellCommands.h"
#include "ui/Edit.h"

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>

namespace norvane {
namespace {

namespace fs = std::filesystem;

class MainWindowNameSearchTest : public test::TMainWindowTest {
protected:
  MainWindowNameSearchTest() : TMainWindowTest("norvane-name-search") {}

  void SetUp() override {
    TMainWindowTest::SetUp();
    fTree = fRoot + "/tree";
    fs::create_directories(fTree);
    // Enough names for the index's storage to hold several complete chunks.
    for (int i = 0; i < 3000; ++i)
      std::ofstream(fTree + "/photo " + std::to_string(i) + ".jpg");
    std::ofstream(fTree + "/Annual REPORT.pdf");
    std::ofstream(fTree + "/\xE2\x84\xAAReport notes.txt"); // Kelvin sign: "kreport" by folding
  }

  /// The files below the tree (or pFolder) whose names hold pWord, ignoring case as
  /// Python's casefold does.
  std::set<std::string> NamesHolding(const std::string& pWord) { return NamesHolding(pWord, fTree); }
  std::set<std::string> NamesHolding(const std::string& pWord, const std::string& pFolder) {
    const std::string command =
        "python3 -c 'import os,sys\n"
        "for d,_,fs in os.walk(sys.argv[1]):\n"
        "  for f in fs:\n"
        "    if sys.argv[2].casefold() in f.casefold(): print(os.path.join(d,f))' " +
        test::ShellQuote(pFolder) + " " + test::ShellQuote(pWord);
    int status = 0;
    const std::string output = test::CommandOutput(command, status);
    EXPECT_EQ(status, 0) << output;
    std::set<std::string> paths;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
      paths.insert(line);
    return paths;
  }

  /// Types pWord into the search field, starts the search with Return and
  /// waits until it has settled; the paths of its list (complete once
  /// settled).
  std::set<std::string> SearchFor(const std::string& pWord, const std::set<std::string>& pExpected) {
    // Return starts the search through the Start command, which is
    // enabled again once the window has seen the last search end.
    QAction* start = fWindow->Actions()->Find("StartSearchAction");
    EXPECT_TRUE(DriveUntil([&] { return start->isEnabled(); }));
    const uint64_t starts = fSearch->GetStartCount();
    fWindow->SearchComboBox()->SetText(pWord);
    fWindow->SearchComboBox()->SetEditFocus();
    QTest::keyClick(fWindow->SearchComboBox()->EditField(), Qt::Key_Return);
    // A start of the window's own (the end of a fill, a change heard) may
    // settle first: the word's run is the one whose results came.
    return SettledResults(starts, pExpected);
  }

  /// Runs the window until a search begun after the first pStarts starts
  /// has settled with pExpected as its list, or only a hang is left; the
  /// list it settled with last.
  std::set<std::string> SettledResults(uint64_t pStarts, const std::set<std::string>& pExpected) {
    std::set<std::string> found;
    DriveUntil([&] {
      if (fSearch->GetStartCount() <= pStarts || !fSearch->IsSettled())
        return false;
      found = ResultPaths();
      return found == pExpected;
    });
    return found;
  }

  /// The paths of the search's own list (complete once it has settled).
  std::set<std::string> ResultPaths() const {
    std::set<std::string> paths;
    for (const auto& item : fSearch->GetMainResultList()->ToArray())
      if (item)
        paths.insert(item->GetFullPath());
    return paths;
  }

  /// The window with the tree as its one location, once its fill has ended.
  void OpenTheTree() {
    MakeWindow();
    fWindow->HandleCommandLine("\"" + fTree + "\"");
    QApplication::setActiveWindow(fWindow.get());
    ASSERT_TRUE(WaitForTheLocationsFills());
  }

  std::string fTree;
};

TEST_F(MainWindowNameSearchTest, AWordListsTheNamesHoldingItAndFilesMadeLaterAreFound) {
  fOptions->SetDefaultValueAutomaticUpdates(true);
  ASSERT_NO_FATAL_FAILURE(OpenTheTree());
  for (const char* word : {"report", "kreport", "quokka", "photo 2999"}) {
    SCOPED_TRACE(word);
    const std::set<std::string> expected = NamesHolding(word);
    EXPECT_EQ(SearchFor(word, expected), expected);
    // What the list shows, once its batches reached the view.
    EXPECT_TRUE(DriveUntil([&] { return ListedPaths() == expected; })) << ListedPaths().size();
  }
  EXPECT_TRUE(NamesHolding("quokka").empty());

  // Made on disk after the fill while "quokka" is the search: the index
  // takes the file into the storage being filled, and the list shows it.
  EXPECT_TRUE(SearchFor("quokka", {}).empty());
  std::ofstream(fTree + "/Quokka notes.txt");
  EXPECT_TRUE(DriveUntil([&] { return ListedPaths() == NamesHolding("quokka"); }))
      << ListedPaths().size();
  // Enough more that the storage the first went to is complete by the next
  // search, which reads it through its name filter.
  for (int i = 0; i < 3000; ++i)
    std::ofstream(fTree + "/later " + std::to_string(i) + ".png");
  std::ofstream(fTree + "/QUOKKA at the end.txt");
  EXPECT_TRUE(DriveUntil([&] { return ListedPaths() == NamesHolding("quokka"); }))
      << ListedPaths().size();
  EXPECT_EQ(SearchFor("later 2999", NamesHolding("later 2999")), NamesHolding("later 2999"));
  EXPECT_EQ(SearchFor("quokka", NamesHolding("quokka")), NamesHolding("quokka"));
  EXPECT_TRUE(DriveUntil([&] { return ListedPaths() == NamesHolding("quokka"); }));
}

// The window updates its commands now and then; one update fell inside the
// search (made here as it starts), so Start is still disabled when the
// search has ended and the user presses Return with a new word. The Return
// must not be lost: it starts the search for the new word.
TEST_F(MainWindowNameSearchTest, AReturnAsASearchEndsBeforeStartIsEnabledStartsTheNextSearch) {
  // Only Return starts a search: typing starts none.
  fOptions->SetShowStartButton(true);
  ASSERT_NO_FATAL_FAILURE(OpenTheTree());
  QAction* start = fWindow->Actions()->Find("StartSearchAction");
  ASSERT_TRUE(DriveUntil([&] { return start->isEnabled(); }));
  TSearchStateChangedEvent& changes = fSearches->GetOnStateChanged();
  const auto token = changes.Add([&](TObject*, TSearchState pState) {
    if (pState == TSearchState::ssSearching && IsMainThread())
      fWindow->Actions()->UpdateAll();
  });
  const std::set<std::string> reports = NamesHolding("report");
  const uint64_t starts = fSearch->GetStartCount();
  fWindow->SearchComboBox()->SetEditFocus();
  QTest::keyClicks(fWindow->SearchComboBox()->EditField(), "report");
  QTest::keyClick(fWindow->SearchComboBox()->EditField(), Qt::Key_Return);
  // The start the Return asked for; no event runs until the search has
  // ended, so no later update of the commands comes between.
  fClock->Advance(1);
  EXPECT_EQ(fSearch->GetStartCount(), starts + 1);
  ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
  changes.Remove(token);
  ASSERT_FALSE(start->isEnabled()) << "the window updated its commands since the search ended";

  const std::set<std::string> expected = NamesHolding("kreport");
  ASSERT_NE(expected, reports);
  fWindow->SearchComboBox()->SetText("kreport");
  QTest::keyClick(fWindow->SearchComboBox()->EditField(), Qt::Key_Return);
  EXPECT_EQ(SettledResults(starts + 1, expected), expected)
      << fSearch->GetStartCount() - starts << " starts";
  EXPECT_TRUE(DriveUntil([&] { return ListedPaths() == expected; })) << ListedPaths().size();
}

// Return with a new word while the search for the last one still runs
// (Start is disabled then): the search is made anew for the new word.
TEST_F(MainWindowNameSearchTest, AReturnWhileASearchRunsSearchesForTheNewWord) {
  fOptions->SetShowStartButton(true);
  ASSERT_NO_FATAL_FAILURE(OpenTheTree());
  QAction* start = fWindow->Actions()->Find("StartSearchAction");
  ASSERT_TRUE(DriveUntil([&] { return start->isEnabled(); }));
  bool pressed = false;
  bool disabled = false;
  TSearchStateChangedEvent& changes = fSearches->GetOnStateChanged();
  const auto token = changes.Add([&](TObject*, TSearchState pState) {
    if (pState != TSearchState::ssSearching || !IsMainThread() || pressed)
      return;
    // The search for "report" has started and not ended: it cannot end
    // before this returns to it.
    pressed = true;
    fWindow->Actions()->UpdateAll();
    disabled = !start->isEnabled();
    fWindow->SearchComboBox()->SetText("kreport");
    QTest::keyClick(fWindow->SearchComboBox()->EditField(), Qt::Key_Return);
  });
  const uint64_t starts = fSearch->GetStartCount();
  fWindow->SearchComboBox()->SetEditFocus();
  fWindow->SearchComboBox()->SetText("report");
  QTest::keyClick(fWindow->SearchComboBox()->EditField(), Qt::Key_Return);
  const std::set<std::string> expected = NamesHolding("kreport");
  const std::set<std::string> found = SettledResults(starts + 1, expected);
  changes.Remove(token);
  EXPECT_TRUE(pressed);
  EXPECT_TRUE(disabled) << "Start was enabled while the search ran";
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(DriveUntil([&] { return ListedPaths() == expected; })) << ListedPaths().size();
}

// Only Start starts searches. A location checked after a search ran is
// searched once its file system is known, which cancels the run made
// without it: the search is then made again, with it, or the list stays
// empty until the user presses Start (the window's own fill of the first
// location can become known this late too, under load).
TEST_F(MainWindowNameSearchTest, ALocationKnownAfterASearchRanIsSearchedAgainWhereOnlyStartStarts) {
  fOptions->SetShowStartButton(true);
  const std::string other = fRoot + "/other";
  fs::create_directories(other);
  std::ofstream(other + "/Other report.txt");
  ASSERT_NO_FATAL_FAILURE(OpenTheTree());
  const std::set<std::string> inTree = NamesHolding("report");
  ASSERT_EQ(SearchFor("report", inTree), inTree);
  const uint64_t starts = fSearch->GetStartCount();

  fWindow->DriveListPresenter()->Panel().DriveList().Add(other, true);
  std::set<std::string> both = NamesHolding("report", other);
  ASSERT_EQ(both.size(), 1u);
  both.insert(inTree.begin(), inTree.end());
  EXPECT_EQ(SettledResults(starts, both), both) << fSearch->GetStartCount() - starts << " starts";
  EXPECT_TRUE(DriveUntil([&] { return ListedPaths() == both; })) << ListedPaths().size();
}

} // namespace
} // namespace norvane
