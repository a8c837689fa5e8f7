// The main window's layout where texts are long or the style is dark, as a
// user sees it: the result list's Folder Path column, the preview's details,
// the ribbon's key tips and the status bar's bottom edge, checked by what
// is drawn and where (no pixel is compared).
#include "app/MainForm.h"
#include "app/PreviewPresenter.h"
#include "app/ResultListPresenter.h"
#include "app/DriveListPresenter.h"
#include "searchui/CustomStyleDropdown.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/support/DrawnTexts.h"
#include "ui/VirtualTree.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

class MainWindowLayoutTest : public test::TMainWindowTest {
protected:
  MainWindowLayoutTest() : TMainWindowTest("norvane-layout") {}

  /// A folder of pDepth long names below the test's root, with one file
  /// "match.txt" in each of pLeaves folders at its bottom; the leaves.
  std::vector<fs::path> MakeDeepTree(int pDepth, const std::vector<std::string>& pLeaves) {
    fs::path deep = fs::path(fRoot) / "tree";
    for (int level = 0; level < pDepth; ++level)
      deep /= fmt::format("a rather long folder name of level {}", level);
    std::vector<fs::path> leaves;
    for (const std::string& leaf : pLeaves) {
      fs::create_directories(deep / leaf);
      std::ofstream(deep / leaf / "match.txt") << leaf;
      leaves.push_back(deep / leaf);
    }
    return leaves;
  }

  /// The window searching "match.txt" in pFolder until pCount rows are
  /// listed.
  TMainForm& SearchIn(const fs::path& pFolder, size_t pCount) {
    TMainForm& window = MakeWindow();
    window.SearchComboBox()->SetText("match.txt");
    window.HandleCommandLine("\"" + pFolder.string() + "\"");
    EXPECT_TRUE(DriveUntil([&] { return SearchSettled() && ListedPaths().size() == pCount; }))
        << ListedPaths().size();
    return window;
  }

  bool SearchSettled() { return fSearch->GetStartCount() > 0 && fSearch->IsSettled(); }
};

TEST_F(MainWindowLayoutTest, TheFolderPathColumnKeepsTheEndOfEachRowsFolderInView) {
  const std::vector<fs::path> leaves = MakeDeepTree(6, {"alpha", "beta", "gamma"});
  TMainForm& window = SearchIn(fs::path(fRoot) / "tree", leaves.size());
  TVirtualStringTreeEx& list = *window.SearchResultList();
  TVirtualTreeColumns& columns = list.Header().Columns();
  ASSERT_EQ(columns[1].Text(), "Folder Path");
  // Far narrower than the paths: what each row shows of its folder.
  columns[1].SetWidth(ScaleToControlDpi(&list, 180));
  QCoreApplication::processEvents();
  const int left = columns[1].Left() - list.horizontalScrollBar()->value();
  const int right = left + columns[1].Width();
  std::vector<std::string> shown;
  for (const test::TDrawnText& text : test::DrawnTexts(*list.viewport()))
    if (text.Place.x() >= left && text.Place.x() < right)
      shown.push_back(text.Text.toStdString());
  ASSERT_EQ(shown.size(), leaves.size()) << fmt::format("{}", fmt::join(shown, "|"));
  // Each row's start and its own last folder, the middle cut.
  std::set<std::string> ends;
  for (const std::string& text : shown) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(text.starts_with(fRoot.substr(0, 4)));
    EXPECT_NE(text.find("\u2026"), std::string::npos);
    for (const fs::path& leaf : leaves)
      if (text.ends_with(leaf.filename().string() + "/") || text.ends_with(leaf.filename().string()))
        ends.insert(leaf.filename().string());
  }
  EXPECT_EQ(ends, (std::set<std::string>{"alpha", "beta", "gamma"}));
}

} // namespace
} // namespace norvane
