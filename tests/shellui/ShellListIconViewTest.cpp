// The shell folder list's icon views: the View menu's entries choose them,
// the entries lie in a grid of equal cells (row by row, or column by column
// in the list view), clicks, keys and a rubber band find the cells the user
// sees, and the name editor opens over the name.
#include "shellui/ShellList.h"

#include "tests/shellui/TestShellList.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace norvane;

namespace {

class ShellListIconView : public testing::Test {
protected:
  void SetUp() override {
    for (int i = 0; i < cIconViewFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "file%03d.txt", i);
      fFolder.File(name, 10);
    }
    fList.resize(600, 400);
    ASSERT_TRUE(fList.SetPath(fFolder.Path()));
    fList.show();
  }
  void Choose(const char* pEntry) {
    QMenu menu;
    fList.BuildBackgroundMenu(menu);
    QAction* entry = menu.findChild<QAction*>(pEntry);
    ASSERT_NE(entry, nullptr) << pEntry;
    entry->trigger();
  }
  std::string CheckedView() {
    QMenu menu;
    fList.BuildBackgroundMenu(menu);
    std::string checked;
    for (QAction* action : menu.findChild<QMenu*>("ShellListView")->actions())
      if (action->isChecked())
        checked += action->objectName().toStdString();
    return checked;
  }
  int Row(TVirtualNode* pNode) { return static_cast<int>(fList.RowOfNode(pNode)); }
  void Press(int pKey, Qt::KeyboardModifiers pMods = Qt::NoModifier) {
    QTest::keyClick(&fList, static_cast<Qt::Key>(pKey), pMods);
  }
  void SendMouse(QEvent::Type pType, QPoint pAt, Qt::MouseButtons pButtons) {
    QMouseEvent event(pType, pAt, fList.viewport()->mapToGlobal(pAt), Qt::LeftButton, pButtons,
                      Qt::NoModifier);
    QApplication::sendEvent(fList.viewport(), &event);
  }

  static constexpr int cIconViewFiles = 60;
  test::TTempFolder fFolder;
  TVellShellList fList;
};

// Each entry of the View menu sets its view, and the menu then checks that
// entry alone; the grid (the thumbnails' too) has no header, the details
// have.
TEST_F(ShellListIconView, TheViewMenuChoosesEachViewAndChecksIt) {
  struct {
    const char* Entry;
    TViewStyle Style;
    bool Thumbnails;
    bool HeaderShown;
  } const table[] = {
      {"ShellListViewExtraLargeIcons", TViewStyle::vsIcon, false, false},
      {"ShellListViewLargeIcons", TViewStyle::vsIcon, false, false},
      {"ShellListViewSmallIcons", TViewStyle::vsSmallIcon, false, false},
      {"ShellListViewList", TViewStyle::vsList, false, false},
      {"ShellListViewThumbnails", TViewStyle::vsIcon, true, false},
      {"ShellListViewDetails", TViewStyle::vsReport, false, true},
  };
  for (const auto& row : table) {
    Choose(row.Entry);
    EXPECT_EQ(fList.ViewStyle(), row.Style) << row.Entry;
    EXPECT_EQ(fList.Thumbnails(), row.Thumbnails) << row.Entry;
    EXPECT_EQ(fList.Header().isVisible(), row.HeaderShown) << row.Entry;
    EXPECT_EQ(CheckedView(), row.Entry);
  }
  Choose("ShellListViewExtraLargeIcons");
  const QSize extraLarge = fList.CellSize();
  Choose("ShellListViewLargeIcons");
  EXPECT_GT(extraLarge.height(), fList.CellSize().height());
  EXPECT_EQ(fList.IconSize(), TVellIconSize::Large);
}

// The cells follow each other in a line and the lines follow each other:
// across in the icon views, down in the list view; a point finds the cell
// it is in, and the margin and the space after the last cell find none.
TEST_F(ShellListIconView, TheCellsLieInAGridTheHitTestFinds) {
  struct {
    TViewStyle Style;
    QPoint Along; // from one cell to the next in a line
  } const table[] = {{TViewStyle::vsIcon, {1, 0}}, {TViewStyle::vsSmallIcon, {1, 0}},
                     {TViewStyle::vsList, {0, 1}}};
  for (const auto& row : table) {
    fList.SetViewStyle(row.Style);
    const QSize cell = fList.CellSize();
    const int perLine = fList.CellsPerLine();
    ASSERT_GT(perLine, 1);
    ASSERT_LT(perLine, cIconViewFiles);
    const QRect first = fList.GetDisplayRect(fList.NodeAtRow(0), NoColumn);
    EXPECT_EQ(first.size(), cell);
    const QRect second = fList.GetDisplayRect(fList.NodeAtRow(1), NoColumn);
    EXPECT_EQ(second.topLeft() - first.topLeft(),
              QPoint(row.Along.x() * cell.width(), row.Along.y() * cell.height()));
    const QRect nextLine = fList.GetDisplayRect(fList.NodeAtRow(perLine), NoColumn);
    EXPECT_EQ(nextLine.topLeft() - first.topLeft(),
              QPoint(row.Along.y() * cell.width(), row.Along.x() * cell.height()));
    for (uint32_t index : {0u, 1u, uint32_t(perLine), uint32_t(perLine + 1)}) {
      TVirtualNode* node = fList.NodeAtRow(index);
      EXPECT_EQ(fList.GetNodeAt(fList.GetDisplayRect(node, NoColumn).center()), node) << index;
    }
    EXPECT_EQ(fList.GetNodeAt(QPoint(1, 1)), nullptr);
    // The list view fits its lines to the height: nothing lies below them.
    if (row.Style != TViewStyle::vsList)
      EXPECT_EQ(fList.GetNodeAt(first.topLeft() + QPoint(perLine * cell.width() + 1, 1)), nullptr);
  }
}

// The arrows move in the grid as a file manager's icon view does: along a
// line and across the lines; Home and End to the ends; Shift selects the
// range; at an edge the focus stays.
TEST_F(ShellListIconView, TheKeysMoveInTheGrid) {
  struct {
    TViewStyle Style;
    int Start;
    int Key;
    Qt::KeyboardModifiers Mods;
    int Expected; // -1: the line's step down from the start, -2: the last
    int Selected;
  } const table[] = {
      {TViewStyle::vsIcon, 0, Qt::Key_Right, Qt::NoModifier, 1, 1},
      {TViewStyle::vsIcon, 0, Qt::Key_Down, Qt::NoModifier, -1, 1},
      {TViewStyle::vsIcon, 0, Qt::Key_Left, Qt::NoModifier, 0, 1},
      {TViewStyle::vsIcon, 0, Qt::Key_Up, Qt::NoModifier, 0, 1},
      {TViewStyle::vsIcon, 5, Qt::Key_Home, Qt::NoModifier, 0, 1},
      {TViewStyle::vsIcon, 0, Qt::Key_End, Qt::NoModifier, -2, 1},
      {TViewStyle::vsIcon, 0, Qt::Key_Right, Qt::ShiftModifier, 1, 2},
      {TViewStyle::vsIcon, 0, Qt::Key_PageDown, Qt::NoModifier, -3, 1},
      {TViewStyle::vsList, 0, Qt::Key_Down, Qt::NoModifier, 1, 1},
      {TViewStyle::vsList, 0, Qt::Key_Right, Qt::NoModifier, -1, 1},
      {TViewStyle::vsList, 0, Qt::Key_End, Qt::ShiftModifier, -2, cIconViewFiles},
      {TViewStyle::vsSmallIcon, 1, Qt::Key_Left, Qt::NoModifier, 0, 1},
  };
  for (const auto& row : table) {
    fList.SetViewStyle(row.Style);
    fList.setFocus();
    ASSERT_TRUE(fList.ScrollIntoView(fList.NodeAtRow(row.Start)));
    QTest::mouseClick(fList.viewport(), Qt::LeftButton, Qt::NoModifier,
                      fList.GetDisplayRect(fList.NodeAtRow(row.Start), NoColumn).center());
    Press(row.Key, row.Mods);
    const int perLine = fList.CellsPerLine();
    int expected = row.Expected;
    if (expected == -1)
      expected = row.Start + perLine;
    else if (expected == -2)
      expected = cIconViewFiles - 1;
    else if (expected == -3) {
      // A page of lines further, the lines the viewport shows whole.
      const int lines = fList.viewport()->height() / fList.CellSize().height();
      expected = std::min(cIconViewFiles - 1, row.Start + perLine * std::max(1, lines));
    }
    ASSERT_NE(fList.FocusedNode(), nullptr);
    EXPECT_EQ(Row(fList.FocusedNode()), expected) << int(row.Style) << " key " << row.Key;
    EXPECT_EQ(int(fList.SelectedCount()), row.Selected) << int(row.Style) << " key " << row.Key;
  }
}

// A band drawn from the margin over two cells of two lines selects those
// four cells and no others.
TEST_F(ShellListIconView, ARubberBandSelectsTheCellsItCovers) {
  fList.SetViewStyle(TViewStyle::vsIcon);
  const int perLine = fList.CellsPerLine();
  ASSERT_GT(perLine, 2);
  const QPoint to = fList.GetDisplayRect(fList.NodeAtRow(perLine + 1), NoColumn).center();
  SendMouse(QEvent::MouseButtonPress, QPoint(1, 1), Qt::LeftButton);
  SendMouse(QEvent::MouseMove, to, Qt::LeftButton);
  SendMouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
  std::vector<int> selected;
  for (TVirtualNode* node = fList.GetFirstSelected(); node; node = fList.GetNextSelected(node))
    selected.push_back(Row(node));
  EXPECT_EQ(selected, (std::vector<int>{0, 1, perLine, perLine + 1}));
}

// A click selects the cell clicked; the name editor opens over the name in
// the cell, and a cell scrolled to is shown whole.
TEST_F(ShellListIconView, AClickSelectsAndTheEditorSitsOnTheName) {
  fList.SetViewStyle(TViewStyle::vsIcon);
  TVirtualNode* node = fList.NodeAtRow(3);
  const QRect cell = fList.GetDisplayRect(node, NoColumn);
  QTest::mouseClick(fList.viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  EXPECT_TRUE(fList.Selected(node));
  EXPECT_EQ(fList.SelectedCount(), 1u);
  ASSERT_TRUE(fList.EditSelected());
  ASSERT_NE(fList.NameEditor(), nullptr);
  EXPECT_TRUE(cell.intersects(fList.NameEditor()->geometry()));
  // Below the icon, over the name's whole width.
  const QRect name = fList.GetDisplayRect(node, TVellShellList::cColumnName);
  EXPECT_GT(fList.NameEditor()->geometry().top(), cell.top());
  EXPECT_EQ(fList.NameEditor()->geometry().left(), name.left());
  EXPECT_EQ(fList.NameEditor()->geometry().width(), name.width());
  fList.setFocus();
  Press(Qt::Key_Escape);
  TVirtualNode* last = fList.NodeAtRow(cIconViewFiles - 1);
  ASSERT_TRUE(fList.ScrollIntoView(last));
  EXPECT_TRUE(fList.viewport()->rect().contains(fList.GetDisplayRect(last, NoColumn)));
}

// Painted, a selected cell shows the style's highlight and an unselected
// one the base colour.
TEST_F(ShellListIconView, TheSelectedCellIsPaintedInTheHighlight) {
  for (TViewStyle style : {TViewStyle::vsIcon, TViewStyle::vsSmallIcon, TViewStyle::vsList}) {
    fList.SetViewStyle(style);
    fList.SetSelectedPaths({fFolder.Path() + "/file001.txt"});
    const QImage picture = fList.viewport()->grab().toImage();
    const qreal ratio = picture.devicePixelRatio();
    const QRect selected = fList.GetDisplayRect(fList.NodeAtRow(1), NoColumn);
    const QRect plain = fList.GetDisplayRect(fList.NodeAtRow(2), NoColumn);
    const QPoint inSelected = selected.topLeft() + QPoint(selected.width() - 8, selected.height() / 2);
    const QPoint inPlain = plain.topLeft() + QPoint(plain.width() - 8, plain.height() / 2);
    const QColor highlight = fList.palette().color(QPalette::Inactive, QPalette::Highlight);
    const QColor activeHighlight = fList.palette().color(QPalette::Active, QPalette::Highlight);
    const QColor shown = picture.pixelColor(inSelected * ratio);
    EXPECT_TRUE(shown == highlight || shown == activeHighlight) << int(style) << " " << shown.name().toStdString();
    EXPECT_EQ(picture.pixelColor(inPlain * ratio), fList.palette().color(QPalette::Base)) << int(style);
  }
}

// A narrower or wider window puts more or fewer cells in a line; the
// cell that was at the top stays in sight.
TEST_F(ShellListIconView, AResizeKeepsTheTopCellInSight) {
  fList.SetViewStyle(TViewStyle::vsIcon);
  TVirtualNode* middle = fList.NodeAtRow(cIconViewFiles / 2);
  ASSERT_TRUE(fList.ScrollIntoView(middle, true));
  ASSERT_GT(fList.verticalScrollBar()->value(), 0);
  for (const QSize size : {QSize(300, 400), QSize(900, 400)}) {
    TVirtualNode* top = nullptr;
    for (uint32_t row = 0; row < uint32_t(cIconViewFiles) && !top; ++row)
      if (fList.GetDisplayRect(fList.NodeAtRow(row), NoColumn).top() >= 0)
        top = fList.NodeAtRow(row);
    ASSERT_NE(top, nullptr);
    fList.resize(size);
    QApplication::processEvents();
    EXPECT_TRUE(fList.GetDisplayRect(top, NoColumn).intersects(fList.viewport()->rect()))
        << size.width();
  }
}

// The wheel scrolls the list view sideways, the icon view down.
TEST_F(ShellListIconView, TheWheelScrollsAlongTheLines) {
  fList.resize(300, 200);
  for (TViewStyle style : {TViewStyle::vsList, TViewStyle::vsIcon}) {
    fList.SetViewStyle(style);
    QScrollBar* along =
        style == TViewStyle::vsList ? fList.horizontalScrollBar() : fList.verticalScrollBar();
    ASSERT_GT(along->maximum(), 0) << int(style);
    const QPoint at = fList.viewport()->rect().center();
    QWheelEvent wheel(at, fList.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(fList.viewport(), &wheel);
    EXPECT_GT(along->value(), 0) << int(style);
  }
}

} // namespace
