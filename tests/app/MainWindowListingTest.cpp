// The main window while a search's hits are listed: they come in batches,
// and the user pages down and sorts by name before the last of them is in. At the end the list holds exactly what find
// finds in the tree, sorted by name, and the status bar counts as many.
#include "app/MainForm.h"
#include "app/MainFormActions.h"
#include "app/ResultListPresenter.h"
#include "app/StatusBar.h"
#include "foundation/NaturalOrder.h"
#include "foundation/StringUtils.h"
#include "searchui/CustomStyleDropdown.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/support/ShellCommands.h"
#include "ui/Edit.h"

#include <QApplication>
#include <QHeaderView>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace norvane {
namespace {

namespace fs = std::filesystem;

class MainWindowListingTest : public test::TMainWindowTest {
protected:
  MainWindowListingTest() : TMainWindowTest("norvane-listing") {}

  void SetUp() override {
    TMainWindowTest::SetUp();
    fTree = fRoot + "/tree";
    // Several of the search's blocks of hits (4,096 rows each).
    for (int folder = 0; folder < 3; ++folder) {
      const std::string path = fTree + "/folder " + std::to_string(folder);
      fs::create_directories(path);
      for (int i = 0; i < 4000; ++i)
        std::ofstream(path + "/file " + std::to_string(i) + (i % 3 == 0 ? ".txt" : ".jpg"));
    }
  }

  /// find's walk of the tree: every file below it (the list shows files).
  std::set<std::string> FoundPaths() { return test::FilesFoundBy(fTree); }

  int NameSection() {
    auto& header = Tree().Header();
    for (int i = 0; i < header.count(); ++i)
      if (header.model()->headerData(i, Qt::Horizontal).toString() == "Name" &&
          !header.isSectionHidden(i))
        return i;
    return -1;
  }

  std::string fTree;
};

TEST_F(MainWindowListingTest, PageDownAndASortDuringTheListingEndWithFindsFilesAndTheirCount) {
  MakeWindow();
  fWindow->HandleCommandLine("\"" + fTree + "\"");
  QApplication::setActiveWindow(fWindow.get());
  ASSERT_TRUE(WaitForTheLocationsFills());
  TResultListPresenter& presenter = *fWindow->ResultListPresenter();
  fWindow->SearchComboBox()->SetText("*");
  fWindow->SearchComboBox()->SetEditFocus();
  QTest::keyClick(fWindow->SearchComboBox()->EditField(), Qt::Key_Return);

  // As soon as a page of rows is listed: Page Down, then a click on Name.
  TVirtualStringTreeEx& list = Tree();
  const uint32_t page =
      static_cast<uint32_t>(std::max(1, list.viewport()->height() / std::max(1, list.RowHeight())));
  ASSERT_TRUE(DriveUntil([&] { return list.RootNodeCount() > 2 * page; }, 10));
  list.setFocus();
  list.SetFocusedNode(list.GetFirst());
  QTest::keyClick(&list, Qt::Key_PageDown);
  ASSERT_NE(list.FocusedNode(), nullptr);
  EXPECT_GT(list.RowOfNode(list.FocusedNode()), 0u);
  EXPECT_LT(list.RowOfNode(list.FocusedNode()), 2 * page);
  const int section = NameSection();
  ASSERT_GE(section, 0);
  auto& header = list.Header();
  QTest::mouseClick(
      header.viewport(), Qt::LeftButton, {},
      QPoint(header.sectionViewportPosition(section) + header.sectionSize(section) / 2,
             header.height() / 2));
  EXPECT_EQ(header.SortColumn(), section);

  // The end: exactly find's files, sorted by name, and their count below.
  const std::set<std::string> found = FoundPaths();
  ASSERT_EQ(found.size(), 12'000u);
  ASSERT_TRUE(DriveUntil([&] { return fSearch->IsSettled() && ListedPaths(true) == found; }, 10));
  const std::string count = FormatWithThousands(static_cast<int64_t>(found.size()));
  EXPECT_TRUE(DriveUntil([&] {
    return fWindow->StatusBar()->PanelText(0).find(count + " files found") != std::string::npos;
  })) << fWindow->StatusBar()->PanelText(0);
  EXPECT_TRUE(DriveUntil([&] {
    std::string last;
    for (TVirtualNode* node = list.GetFirst(); node; node = list.GetNext(node)) {
      const std::string name = presenter.ItemOfNode(node)->GetObjectName();
      if (!last.empty() && CompareTextNatural(last, name) > 0)
        return false;
      last = name;
    }
    return header.SortColumn() == section;
  }));

  // "File operations" for checked rows: enabled by one checked row, which
  // the commands' idle update counts without walking the list.
  list.ClearSelection();
  const auto moveEnabled = [&] {
    fWindow->Actions()->UpdateAll();
    return fWindow->Actions()->Find("MoveCheckedAction")->isEnabled();
  };
  EXPECT_FALSE(moveEnabled());
  TVirtualNode* last = list.GetLast();
  list.SetChecked(last, true);
  EXPECT_TRUE(moveEnabled());
  list.SetChecked(last, false);
  EXPECT_FALSE(moveEnabled());
}

} // namespace
} // namespace norvane
