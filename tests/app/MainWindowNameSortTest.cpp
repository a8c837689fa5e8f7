// The main window's sort by name over an index, as a click on the Name
// header sorts it: the list orders its rows by the ranks the index keeps
// of its names, and the order is exactly that of comparing the names
// (folders first, then names with case folded, accents by their folded
// characters, digit runs by value, then the paths of equal names), in both
// directions, also after files were made and renamed on disk since the
// ranking. The rows come from find's walk of the same tree.
#include "app/MainForm.h"
#include "app/ResultListPresenter.h"
#include "foundation/NaturalOrder.h"
#include "presenters/detail/NameRankKeys.h"
#include "search/NameRank.h"
#include "searchui/CustomStyleDropdown.h"
#include "settings/Options.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/support/ShellCommands.h"
#include "ui/Edit.h"

#include <QApplication>
#include <QHeaderView>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

/// A row as the sort sees it.
struct TSortedRow {
  bool Folder;
  std::string Name;
  std::string Path;
  bool operator==(const TSortedRow&) const = default;
};

std::ostream& operator<<(std::ostream& pOut, const TSortedRow& pRow) {
  return pOut << pRow.Path;
}

class MainWindowNameSortTest : public test::TMainWindowTest {
protected:
  MainWindowNameSortTest() : TMainWindowTest("norvane-name-sort") {}

  void SetUp() override {
    TMainWindowTest::SetUp();
    fTree = fRoot + "/tree";
    // The same names in several folders, names that differ only in case,
    // accents (composed and decomposed), digit runs and their zeros.
    const std::vector<std::string> folders = {"a", "B", "\xC3\xA9t\xC3\xA9", "e\xCC\x81te\xCC\x81",
                                              "10", "9", "Zeta 2"};
    const std::vector<std::string> names = {
        "report.txt", "Report.txt", "REPORT.TXT", "r\xC3\xA9sum\xC3\xA9.pdf",
        "re\xCC\x81sume\xCC\x81.pdf", "R\xC3\x89SUM\xC3\x89.pdf", "file2", "file10", "file02",
        "file 1", "file1", "\xC3\x9F" "e", "sse", "\xCE\xA3\xCE\xBF\xCF\x82", "\xE6\x97\xA5\xE8\xA8\x98",
        "_under", "-dash", "~tilde", "\xE2\x84\xAA" "elvin", "kelvin", "007 bond", "7 bond"};
    for (const std::string& folder : folders) {
      fs::create_directories(fTree + "/" + folder + "/inner");
      for (const std::string& name : names)
        std::ofstream(fTree + "/" + folder + "/" + name);
      std::ofstream(fTree + "/" + folder + "/inner/" + names[0]);
    }
    // Enough names for several chunks of the index's storage.
    for (int i = 0; i < 2500; ++i)
      std::ofstream(fTree + "/photo " + std::to_string(i) + ".jpg");
  }

  /// find's walk of the tree: every file below it (the list shows files).
  std::set<std::string> FoundPaths() { return test::FilesFoundBy(fTree); }

  /// The list's rows in its order.
  std::vector<TSortedRow> Rows() {
    std::vector<TSortedRow> rows;
    for (TVirtualNode* node = Tree().GetFirst(); node; node = Tree().GetNext(node))
      if (auto item = fWindow->ResultListPresenter()->ItemOfNode(node))
        rows.push_back({item->IsFolder(), item->GetObjectName(), item->GetFullPath()});
    return rows;
  }

  /// pRows in the order of comparing them one by one.
  static std::vector<TSortedRow> ComparedOrder(std::vector<TSortedRow> pRows, bool pAscending) {
    std::sort(pRows.begin(), pRows.end(), [](const TSortedRow& a, const TSortedRow& b) {
      if (a.Folder != b.Folder)
        return a.Folder;
      if (const int names = CompareTextNatural(a.Name, b.Name); names != 0)
        return names < 0;
      return CompareTextNatural(a.Path, b.Path) < 0;
    });
    if (!pAscending)
      std::reverse(pRows.begin(), pRows.end());
    return pRows;
  }

  /// Clicks the Name header and waits for the sort it starts; the
  /// direction sorted in.
  bool ClickName() {
    QHeaderView& header = Tree().Header();
    int section = -1;
    for (int i = 0; i < header.count(); ++i)
      if (header.model()->headerData(i, Qt::Horizontal).toString() == "Name" &&
          !header.isSectionHidden(i))
        section = i;
    EXPECT_GE(section, 0);
    const int sorts = fWindow->ResultListPresenter()->SortCount();
    QTest::mouseClick(header.viewport(), Qt::LeftButton, {},
                      QPoint(header.sectionViewportPosition(section) + header.sectionSize(section) / 2,
                             header.height() / 2));
    EXPECT_TRUE(DriveUntil([&] { return fWindow->ResultListPresenter()->SortCount() > sorts; }));
    EXPECT_EQ(Tree().Header().SortColumn(), section);
    return Tree().Header().SortDirection() == TSortDirection::sdAscending;
  }

  /// Two clicks on Name: each order is that of comparing the rows.
  void SortBothWaysAsCompared() {
    for (int click = 0; click < 2; ++click) {
      SCOPED_TRACE(click);
      const bool ascending = ClickName();
      const std::vector<TSortedRow> rows = Rows();
      EXPECT_EQ(rows, ComparedOrder(rows, ascending));
    }
  }

  /// The list holds exactly find's entries.
  bool ListsWhatFindFinds() {
    return DriveUntil([&] { return ListedPaths(true) == FoundPaths(); });
  }

  /// What the list and find disagree on.
  std::string Missing() {
    const std::set<std::string> listed = ListedPaths(true);
    const std::set<std::string> found = FoundPaths();
    std::string text;
    for (const std::string& path : found)
      if (!listed.contains(path))
        text += "not listed: " + path + "\n";
    for (const std::string& path : listed)
      if (!found.contains(path))
        text += "not found: " + path + "\n";
    return text;
  }

  std::string fTree;
};

TEST_F(MainWindowNameSortTest, ASortByNameOrdersByTheRanksAsComparingTheNamesWould) {
  fOptions->SetDefaultValueAutomaticUpdates(true);
  const uint64_t ranked = TNameRanks::Instance().MadeCount();
  MakeWindow();
  fWindow->HandleCommandLine("\"" + fTree + "\"");
  QApplication::setActiveWindow(fWindow.get());
  ASSERT_TRUE(WaitForTheLocationsFills());
  fWindow->SearchComboBox()->SetText("*");
  fWindow->SearchComboBox()->SetEditFocus();
  QTest::keyClick(fWindow->SearchComboBox()->EditField(), Qt::Key_Return);
  ASSERT_TRUE(ListsWhatFindFinds()) << Missing();
  // The first search after the fill ranks the index's names in the
  // background once it has ended.
  EXPECT_TRUE(DriveUntil([&] { return TNameRanks::Instance().MadeCount() > ranked; }));
  TNameRanks::Instance().WaitIdle();

  TResultListPresenter& presenter = *fWindow->ResultListPresenter();
  const int rankSorts = presenter.RankSortCount();
  // Ranked on several threads, each a run of the blocks, as a large list's
  // rows are; the second sort takes the first one's ranks over.
  detail::TNameRankKeys::SetRowsPerThread(300);
  SortBothWaysAsCompared();
  detail::TNameRankKeys::SetRowsPerThread(0);
  EXPECT_EQ(presenter.RankSortCount(), rankSorts + 2);

  // Changed on disk since the ranking: renamed files (new records of the
  // index), new ones with names it has and has not, a new folder.
  fs::rename(fTree + "/a/report.txt", fTree + "/a/Report 3.txt");
  fs::rename(fTree + "/B/file2", fTree + "/B/\xC3\xA9" "clair");
  fs::rename(fTree + "/photo 7.jpg", fTree + "/photo 0007.jpg");
  std::ofstream(fTree + "/9/file 01");
  std::ofstream(fTree + "/10/kelvin");
  std::ofstream(fTree + "/Zeta 2/\xC3\x89" "clair");
  fs::create_directories(fTree + "/file3");
  std::ofstream(fTree + "/file3/file3");
  ASSERT_TRUE(ListsWhatFindFinds()) << Missing();
  SortBothWaysAsCompared();
  EXPECT_EQ(presenter.RankSortCount(), rankSorts + 4);
}

} // namespace
} // namespace norvane
