// The small views of dialogs and the thumbnail view: the sortable list's
// order (dates, sizes by their bytes, numbers, text; the header's toggle),
// its column chooser, its settings in the registry and its text for the
// clipboard (cells with tabs stay cells); the string list's buttons as the
// selection moves and its moves; the thumbnail tiles' padding, their
// rebuild after any change of the children and their pictures by item.
#include "foundation/DateUtils.h"
#include "presenters/NodeMapper.h"
#include "presenters/views/ListViewEx.h"
#include "presenters/views/StringListView.h"
#include "presenters/views/ThumbnailView.h"
#include "tests/presenters/PresenterTestSupport.h"
#include "tests/support/SettingsScope.h"
#include "ui/SpeedButtonEx.h"
#include "ui/VirtualTree.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

namespace norvane {
namespace {

using test::MakeItem;

// --- Sortable list view
// ----------------------------------------------------------------------------

std::vector<std::string> Captions(const TListViewEx& pList, int pColumn = 0) {
  std::vector<std::string> captions;
  for (int i = 0; i < pList.topLevelItemCount(); ++i)
    captions.push_back(pList.topLevelItem(i)->text(pColumn).toStdString());
  return captions;
}

TEST(ListViewExTest, CellTextsCompareAsDatesSizesNumbersOrText) {
  const std::string day1 = TDateUtils::DateTimeToString(EncodeDateTime(2024, 3, 9), false, false);
  const std::string day2 = TDateUtils::DateTimeToString(EncodeDateTime(2024, 11, 2), false, false);
  const std::string moment1 =
      TDateUtils::DateTimeToString(EncodeDateTime(2024, 3, 9, 9, 30), true, false);
  const std::string moment2 =
      TDateUtils::DateTimeToString(EncodeDateTime(2024, 3, 9, 14, 5), true, false);
  struct TCase {
    std::string Left, Right;
    int Sign;
  };
  const TCase cases[] = {
      {day1 + " 9:30", day1 + " 14:05", -1}, // not in the order of the texts
      {day1, day2, -1},
      {moment2, moment1, 1},
      {"9:05", "10:00", -1},
      {"12 KB", "3 MB", -1},
      {"3 MB", "12 KB", 1},
      {"1 GB", "1024 MB", 0},
      {"512 B", "1 KB", -1},
      {"3", "12", -1},
      {"12 kg", "3 kg", 1},
      {"50%", "7%", 1},
      {"apple", "banana", -1},
      {"b", "b", 0},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TListViewEx::CompareTexts(c.Left, c.Right), c.Sign) << c.Left << " vs " << c.Right;
}

TEST(ListViewExTest, TheSortColumnTogglesAndAnotherColumnStartsAscending) {
  TListViewEx list;
  list.setColumnCount(2);
  list.setHeaderLabels({"Name", "Size"});
  for (const auto& [name, size] : std::vector<std::pair<const char*, const char*>>{
           {"b", "3 MB"}, {"a", "12 KB"}, {"c", "1 GB"}})
    list.Add(name, false)->setText(1, size);
  list.ColumnClick(1);
  EXPECT_EQ(list.SortDirection(), TListSortDirection::sdAscending);
  EXPECT_EQ(Captions(list), (std::vector<std::string>{"a", "b", "c"}));
  list.ColumnClick(1);
  EXPECT_EQ(list.SortDirection(), TListSortDirection::sdDescending);
  EXPECT_EQ(Captions(list), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_TRUE(list.header()->isSortIndicatorShown());
  EXPECT_EQ(list.header()->sortIndicatorSection(), 1);
  list.ColumnClick(0);
  EXPECT_EQ(list.SortDirection(), TListSortDirection::sdAscending);
  EXPECT_EQ(Captions(list), (std::vector<std::string>{"a", "b", "c"}));
  // A handler of the owner orders instead (the direction still applies).
  list.OnCompare = [](QTreeWidgetItem* pA, QTreeWidgetItem* pB, int) {
    return pB->text(0).compare(pA->text(0));
  };
  list.Resort();
  EXPECT_EQ(Captions(list), (std::vector<std::string>{"c", "b", "a"}));
}

TEST(ListViewExTest, AddReusesACaptionWithoutCaseUnlessDuplicatesAreAllowed) {
  TListViewEx list;
  QTreeWidgetItem* first = list.Add("/home/u", false);
  EXPECT_EQ(list.Add("/HOME/U", true), first);
  EXPECT_EQ(first->checkState(0), Qt::Checked);
  EXPECT_EQ(list.topLevelItemCount(), 1);
  list.SetAllowDuplicates(true);
  EXPECT_NE(list.Add("/home/u", false), first);
  EXPECT_EQ(list.topLevelItemCount(), 2);
  list.CheckAll();
  EXPECT_EQ(list.topLevelItem(1)->checkState(0), Qt::Checked);
  list.UncheckAll();
  EXPECT_EQ(first->checkState(0), Qt::Unchecked);
}

TEST(ListViewExTest, RowsHaveRoomAroundTheTextAndAlignedColumnsStayAligned) {
  TListViewEx list;
  list.setColumnCount(2);
  list.setHeaderLabels({"Folder", "Size"});
  list.SetColumnAlignment(1, Qt::AlignRight);
  QTreeWidgetItem* first = list.Add("/home/u", false);
  first->setText(1, "12 KB");
  list.resize(400, 200);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  // Check boxes and texts of neighbouring rows do not touch.
  EXPECT_GE(list.visualItemRect(first).height(), list.fontMetrics().height() + 4);
  // The caption and every cell, also of rows added later, keep the side.
  QTreeWidgetItem* second = list.Add("/srv", false);
  for (QTreeWidgetItem* item : {list.headerItem(), first, second})
    EXPECT_TRUE(item->textAlignment(1) & Qt::AlignRight) << item->text(0).toStdString();
  EXPECT_FALSE(second->textAlignment(0) & Qt::AlignRight);
}

// A cell's rectangle starts where the columns before it end; the caption
// cell is the row's own bounds; a border shrinks it on every side.
TEST(ListViewExTest, ASubItemsRectangleFollowsTheColumnWidths) {
  TListViewEx list;
  list.setColumnCount(3);
  list.setHeaderLabels({"Path", "Size", "Note"});
  QTreeWidgetItem* item = list.Add("/home/u", false);
  item->setText(1, "12 KB");
  list.header()->setStretchLastSection(false);
  list.setColumnWidth(0, 100);
  list.setColumnWidth(1, 60);
  list.setColumnWidth(2, 80);
  list.resize(400, 200);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  const QRect row = list.visualItemRect(item);
  struct TCase {
    int SubItem, Border, Left, Width;
  };
  const TCase cases[] = {{1, 0, 100, 60}, {2, 0, 160, 80}, {1, 3, 103, 54}, {2, 1, 161, 78}};
  for (const TCase& c : cases) {
    const QRect rect = list.GetSubItemRect(item, c.SubItem, c.Border);
    EXPECT_EQ(rect.left(), row.left() + c.Left) << c.SubItem << "/" << c.Border;
    EXPECT_EQ(rect.width(), c.Width) << c.SubItem << "/" << c.Border;
    EXPECT_EQ(rect.top(), row.top() + c.Border);
    EXPECT_EQ(rect.height(), row.height() - 2 * c.Border);
  }
  EXPECT_EQ(list.GetSubItemRect(item, 0), row);
  EXPECT_TRUE(list.GetSubItemRect(nullptr, 1).isNull());
  // The same text is as wide as the list's font makes it.
  EXPECT_EQ(list.GetTextWidth("/home/u"), list.fontMetrics().horizontalAdvance("/home/u"));
  EXPECT_GT(list.GetTextWidth("/home/user/Documents"), list.GetTextWidth("/home/u"));
  EXPECT_EQ(list.GetTextWidth(""), 0);
}

// Only a cut cell offers its whole text, and only with the option on; a
// cell's own tool tip is left to it.
TEST(ListViewExTest, ACutCellShowsItsWholeTextInATooltip) {
  TListViewEx list;
  list.setColumnCount(2);
  list.setHeaderLabels({"Path", "Note"});
  const QString longPath = "/srv/share/projects/norvane/a rather long folder name/report.pdf";
  QTreeWidgetItem* cut = list.Add(longPath.toStdString(), false);
  cut->setText(1, "short");
  QTreeWidgetItem* own = list.Add("/srv/share/projects/norvane/another long folder/x.txt", false);
  own->setToolTip(0, "its own tip");
  list.setColumnWidth(0, 120);
  list.setColumnWidth(1, 200);
  list.resize(400, 200);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  // Inside the cell of a column (the caption's rectangle is the row's).
  auto at = [&](QTreeWidgetItem* pItem, int pColumn) {
    return QPoint(pColumn == 0 ? 60 : 220, list.visualItemRect(pItem).center().y());
  };
  struct TCase {
    const char* Name;
    QPoint Point;
    bool Option;
    QString Tip;
  };
  const TCase cases[] = {
      {"cut caption", at(cut, 0), true, longPath},
      {"short note", at(cut, 1), true, ""},
      {"own tip", at(own, 0), true, ""},
      {"option off", at(cut, 0), false, ""},
      {"below the rows", QPoint(10, 180), true, ""},
  };
  for (const TCase& c : cases) {
    list.SetShowLongLineToolTip(c.Option);
    EXPECT_EQ(list.LongLineToolTip(c.Point), c.Tip) << c.Name;
  }
  // Widened, the caption is whole and has nothing to add.
  list.SetShowLongLineToolTip(true);
  list.setColumnWidth(0, list.GetTextWidth(longPath) + 80);
  EXPECT_EQ(list.LongLineToolTip(at(cut, 0)), "");
}

// Entries that cannot be used, and partly checked ones, are drawn in grey:
// their darkest text pixel is lighter than that of the ordinary entries.
TEST(ListViewExTest, DisabledAndPartlyCheckedItemsAreDrawnGrey) {
  TListViewEx list;
  list.setColumnCount(2);
  list.setHeaderLabels({"Path", "Note"});
  struct TCase {
    const char* Name;
    Qt::CheckState Check;
    bool Enabled;
    bool Grey;
  };
  const TCase cases[] = {{"unchecked", Qt::Unchecked, true, false},
                         {"checked", Qt::Checked, true, false},
                         {"partly", Qt::PartiallyChecked, true, true},
                         {"disabled", Qt::Checked, false, true}};
  std::vector<QTreeWidgetItem*> items;
  for (const TCase& c : cases) {
    QTreeWidgetItem* item = list.Add(c.Name, false);
    item->setText(1, "MMMMMMMM");
    item->setCheckState(0, c.Check);
    if (!c.Enabled)
      item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
    items.push_back(item);
  }
  list.setColumnWidth(0, 120);
  list.resize(400, 200);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  const QImage image = list.viewport()->grab().toImage();
  auto darkest = [&](QTreeWidgetItem* pItem) {
    const QRect cell = list.GetSubItemRect(pItem, 1) & image.rect();
    int value = 255;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      for (int x = cell.left(); x <= cell.right(); ++x)
        value = std::min(value, qGray(image.pixel(x, y)));
    return value;
  };
  const int ordinary = darkest(items[0]);
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(TListViewEx::IsDrawnGrey(*items[i]), cases[i].Grey) << cases[i].Name;
    if (cases[i].Grey)
      EXPECT_GT(darkest(items[i]), ordinary + 40) << cases[i].Name;
    else
      EXPECT_LE(darkest(items[i]), ordinary + 10) << cases[i].Name;
  }
}

// With the desktop's font the list follows a change of it; with a font of
// its own it keeps that one.
TEST(ListViewExTest, TheDesktopFontIsFollowedUnlessTheListHasItsOwn) {
  const QFont desktop = QApplication::font();
  struct TRestore {
    QFont Font;
    ~TRestore() { QApplication::setFont(Font); }
  } restore{desktop};
  TListViewEx list;
  EXPECT_TRUE(list.UseExplorerFontSettings());
  QFont larger = desktop;
  larger.setPointSize(desktop.pointSize() + 6);
  // The running program tells every window so; the test has no event loop.
  auto setDesktopFont = [&](const QFont& pFont) {
    QApplication::setFont(pFont);
    QEvent change(QEvent::ApplicationFontChange);
    QApplication::sendEvent(&list, &change);
  };
  setDesktopFont(larger);
  EXPECT_EQ(list.font().pointSize(), larger.pointSize());

  list.SetUseExplorerFontSettings(false);
  EXPECT_FALSE(list.UseExplorerFontSettings());
  setDesktopFont(desktop);
  EXPECT_EQ(list.font().pointSize(), larger.pointSize()) << "its own font now";

  list.SetUseExplorerFontSettings(true);
  EXPECT_TRUE(list.UseExplorerFontSettings());
  EXPECT_EQ(list.font().pointSize(), desktop.pointSize());
}

TEST(ListViewExTest, TheChooserHidesAColumnFromResizeAndCopyAndBringsItsWidthBack) {
  TListViewEx list;
  list.setColumnCount(3);
  list.setHeaderLabels({"Path", "Size", "Note"});
  list.setColumnWidth(1, 77);
  QTreeWidgetItem* item = list.Add("/d/a", false);
  item->setText(1, "1 KB");
  item->setText(2, "first\tline");
  QMenu* chooser = list.BuildColumnChooser();
  ASSERT_EQ(chooser->actions().size(), 3);
  EXPECT_TRUE(chooser->actions()[1]->isChecked());
  chooser->actions()[1]->trigger(); // hide Size
  EXPECT_FALSE(list.IsColumnShown(1));
  EXPECT_TRUE(list.header()->isSectionHidden(1)) << "a hidden section takes no drag";
  // Tab-separated with a header line; the tab inside a cell is quoted.
  EXPECT_EQ(list.AsText(), "Path\tNote\r\n/d/a\t\"first\tline\"\r\n");
  chooser = list.BuildColumnChooser();
  EXPECT_FALSE(chooser->actions()[1]->isChecked());
  chooser->actions()[1]->trigger();
  EXPECT_TRUE(list.IsColumnShown(1));
  EXPECT_EQ(list.columnWidth(1), 77);
  EXPECT_EQ(list.AsText("\t", {}, false), "/d/a\t1 KB\t\"first\tline\"\r\n");
  EXPECT_EQ(list.AsText(";", "'", true), "'Path';'Size';'Note'\r\n'/d/a';'1 KB';'first\tline'\r\n");

  TListViewCopy copy(&list);
  EXPECT_EQ(copy.text().toStdString(), "&Copy list to clipboard");
  EXPECT_TRUE(copy.isEnabled());
  copy.trigger();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), list.AsText());
  TListViewEx empty;
  TListViewCopy nothing(&empty);
  EXPECT_FALSE(nothing.isEnabled());
}

// A dialog makes the action before it fills its list: the action follows
// the items, and a list destroyed before the action leaves it disabled.
TEST(ListViewExTest, TheCopyActionFollowsItsListsItemsAndOutlivesIt) {
  auto list = std::make_unique<TListViewEx>();
  list->setHeaderLabels({"Folder"});
  TListViewCopy copy(list.get());
  EXPECT_FALSE(copy.isEnabled());
  list->Add("/srv", false);
  EXPECT_TRUE(copy.isEnabled());
  list->clear();
  EXPECT_FALSE(copy.isEnabled());
  list->Add("/home", false);
  ASSERT_TRUE(copy.isEnabled());
  list.reset();
  EXPECT_EQ(copy.ListView(), nullptr);
  EXPECT_FALSE(copy.isEnabled());
  copy.trigger(); // nothing to copy, nothing touched
  EXPECT_EQ(copy.AsText(), "");
}

// Without a list of its own the action takes the first list with items
// that gets the focus, and stays with it.
TEST(ListViewExTest, TheCopyActionWithoutAListTakesTheFocusedOne) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* empty = new TListViewEx(&window);
  auto* filled = new TListViewEx(&window);
  filled->Add("/data", false);
  auto* other = new TListViewEx(&window);
  other->Add("/other", false);
  layout->addWidget(empty);
  layout->addWidget(filled);
  layout->addWidget(other);
  TListViewCopy copy(nullptr);
  EXPECT_FALSE(copy.isEnabled());
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  empty->setFocus();
  EXPECT_EQ(copy.ListView(), nullptr) << "a list without items is not taken";
  filled->setFocus();
  EXPECT_EQ(copy.ListView(), filled);
  EXPECT_TRUE(copy.isEnabled());
  other->setFocus();
  EXPECT_EQ(copy.ListView(), filled);
  copy.trigger();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "1\r\n/data\r\n");
}

// Transparent items let the window behind the list show through its rows
// and empty space; switched off, the list has its own colour again.
TEST(ListViewExTest, TransparentItemsShowWhatIsBehindTheList) {
  QWidget window;
  QPalette behind = window.palette();
  behind.setColor(QPalette::Window, QColor(200, 30, 30));
  window.setPalette(behind);
  window.setAutoFillBackground(true);
  window.resize(300, 200);
  auto* list = new TListViewEx(&window);
  list->setGeometry(10, 10, 280, 180);
  list->setHeaderLabels({"Folder"});
  QTreeWidgetItem* item = list->Add("/srv", false);
  list->setFocusPolicy(Qt::NoFocus); // no current row drawn as selected
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  list->clearSelection();
  auto colourAt = [&](QPoint pViewportPoint) {
    const QPoint point = list->viewport()->mapTo(&window, pViewportPoint);
    return window.grab().toImage().pixelColor(point);
  };
  const QRect row = list->visualItemRect(item);
  const QPoint inRow(row.right() - 4, row.center().y());
  const QPoint belowRows(row.center().x(), row.bottom() + 40);
  const QColor base = list->palette().color(QPalette::Base);
  EXPECT_FALSE(list->TransparentItems());
  EXPECT_EQ(colourAt(inRow), base);
  list->SetTransparentItems(true);
  EXPECT_EQ(colourAt(inRow), QColor(200, 30, 30));
  EXPECT_EQ(colourAt(belowRows), QColor(200, 30, 30));
  list->SetTransparentItems(false);
  EXPECT_EQ(colourAt(belowRows), base);
}

/// A mouse event of the left button on a widget, sent as the window would.
void SendMouse(QWidget* pWidget, QEvent::Type pType, QPoint pPoint, Qt::MouseButton pButton,
               Qt::MouseButtons pButtons) {
  QMouseEvent event(pType, QPointF(pPoint), pWidget->mapToGlobal(QPointF(pPoint)), pButton,
                    pButtons, Qt::NoModifier);
  QApplication::sendEvent(pWidget, &event);
}

// Qt's header tells only of a press and of each new width: a drag of a
// divider is one begin (the width before), the widths, one end (the last).
TEST(ListViewExTest, ADividerDragIsOneBeginTheWidthsAndOneEndOnRelease) {
  TListViewEx list;
  list.setColumnCount(2);
  list.setHeaderLabels({"Path", "Size"});
  list.resize(400, 200);
  list.header()->setStretchLastSection(false); // one width changes per step
  list.show();
  list.setColumnWidth(0, 100);
  std::vector<std::string> events;
  auto record = [&events](const char* pKind) {
    return [&events, pKind](TListViewEx&, int pColumn, int pWidth) {
      events.push_back(std::string(pKind) + " " + std::to_string(pColumn) + " " +
                       std::to_string(pWidth));
    };
  };
  list.OnBeginColumnResize = record("begin");
  list.OnColumnResize = record("resize");
  list.OnEndColumnResize = record("end");

  QWidget* header = list.header()->viewport();
  const int y = list.header()->height() / 2;
  const int divider = list.header()->sectionViewportPosition(0) + 100 - 1;
  SendMouse(header, QEvent::MouseButtonPress, {divider, y}, Qt::LeftButton, Qt::LeftButton);
  SendMouse(header, QEvent::MouseMove, {divider + 20, y}, Qt::NoButton, Qt::LeftButton);
  SendMouse(header, QEvent::MouseMove, {divider + 30, y}, Qt::NoButton, Qt::LeftButton);
  SendMouse(header, QEvent::MouseButtonRelease, {divider + 30, y}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(events,
            (std::vector<std::string>{"begin 0 100", "resize 0 120", "resize 0 130", "end 0 130"}));

  // A click on a caption resizes nothing: no begin, no end; a width set by
  // code is a resize alone.
  events.clear();
  SendMouse(header, QEvent::MouseButtonPress, {40, y}, Qt::LeftButton, Qt::LeftButton);
  SendMouse(header, QEvent::MouseButtonRelease, {40, y}, Qt::LeftButton, Qt::NoButton);
  list.setColumnWidth(0, 90);
  EXPECT_EQ(events, (std::vector<std::string>{"resize 0 90"}));
}

TEST(ListViewExTest, SortStateAndWidthsComeBackFromTheRegistry) {
  test::TSettingsScope settings;
  {
    TListViewEx list;
    list.setObjectName("PathList");
    list.setColumnCount(2);
    list.SetAutoSaveSettings(true);
    list.setColumnWidth(1, 123);
    list.SetSortDirection(TListSortDirection::sdDescending);
    list.SetSortColumn(1);
  } // saved when destroyed
  TListViewEx again;
  again.setObjectName("PathList");
  again.setColumnCount(2);
  EXPECT_EQ(again.SortColumn(), -1);
  again.SetAutoSaveSettings(true);
  EXPECT_EQ(again.SortColumn(), 1);
  EXPECT_EQ(again.SortDirection(), TListSortDirection::sdDescending);
  EXPECT_EQ(again.columnWidth(1), 123);
  EXPECT_NE(again.SettingsKey().find("\\Software\\VELL Software\\"), std::string::npos);
}

// A column hidden through the chooser is stored with width 0 and comes back
// hidden (unticked in the chooser), not as a shown column no one can see.
TEST(ListViewExTest, AColumnHiddenByTheChooserStaysHiddenAfterReopening) {
  test::TSettingsScope settings;
  {
    TListViewEx list;
    list.setObjectName("RuleList");
    list.setColumnCount(3);
    list.setHeaderLabels({"Rule", "Size", "Note"});
    list.SetAutoSaveSettings(true);
    list.setColumnWidth(0, 140);
    list.setColumnWidth(2, 90);
    list.BuildColumnChooser()->actions()[1]->trigger(); // hide Size
    ASSERT_FALSE(list.IsColumnShown(1));
  }
  TListViewEx again;
  again.setObjectName("RuleList");
  again.setColumnCount(3);
  again.setHeaderLabels({"Rule", "Size", "Note"});
  again.Add("a", false)->setText(1, "1 KB");
  again.SetAutoSaveSettings(true);
  EXPECT_FALSE(again.IsColumnShown(1));
  EXPECT_FALSE(again.BuildColumnChooser()->actions()[1]->isChecked());
  EXPECT_EQ(again.columnWidth(0), 140);
  EXPECT_EQ(again.columnWidth(2), 90);
  EXPECT_EQ(again.AsText(), "Rule\tNote\r\na\t\r\n");
  // Shown again, it gets room for its caption.
  again.BuildColumnChooser()->actions()[1]->trigger();
  EXPECT_TRUE(again.IsColumnShown(1));
  EXPECT_GE(again.columnWidth(1), again.GetTextWidth("Size"));
}

// --- String list view
// --------------------------------------------------------------------------------

class StringListViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    fView.resize(300, 200);
    TVirtualStringTreeEx& list = fView.ListView();
    list.SetNodeDataType<int>();
    list.OnGetText = [](TVirtualStringTree& pTree, TVirtualNode* pNode, TColumnIndex, TVSTTextType,
                        std::string& pText) {
      pText = std::to_string(*pTree.GetNodeData<int>(pNode));
    };
    for (int i = 1; i <= 4; ++i)
      *list.GetNodeData<int>(list.AddChild(nullptr)) = i;
  }
  TVirtualNode* Entry(int pIndex) {
    TVirtualNode* node = fView.ListView().GetFirstChild(nullptr);
    while (pIndex-- > 0)
      node = fView.ListView().GetNextSibling(node);
    return node;
  }
  std::string Order() {
    std::string order;
    TVirtualStringTreeEx& list = fView.ListView();
    for (TVirtualNode* node = list.GetFirstChild(nullptr); node; node = list.GetNextSibling(node))
      order += std::to_string(*list.GetNodeData<int>(node));
    return order;
  }
  void Select(std::initializer_list<int> pEntries) {
    fView.ListView().ClearSelection();
    for (int entry : pEntries)
      fView.ListView().SetSelected(Entry(entry), true);
  }
  /// Delete, up, down as 'x' (enabled) or '-'.
  std::string Buttons() {
    std::string states;
    for (TVellSpeedButton* button :
         {&fView.ButtonDelete(), &fView.MoveUpButton(), &fView.MoveDownButton()})
      states += button->isEnabled() ? 'x' : '-';
    return states;
  }
  TVellStringListView fView;
};

TEST_F(StringListViewTest, ButtonsFollowTheSelection) {
  const std::pair<std::vector<int>, const char*> cases[] = {
      {{}, "---"}, {{0}, "x-x"}, {{3}, "xx-"}, {{1, 2}, "xxx"}, {{0, 3}, "x--"}};
  for (const auto& [selection, states] : cases) {
    fView.ListView().ClearSelection();
    for (int entry : selection)
      fView.ListView().SetSelected(Entry(entry), true);
    EXPECT_EQ(Buttons(), states) << selection.size();
  }
  EXPECT_TRUE(fView.ButtonAdd().isEnabled());
  EXPECT_TRUE(fView.MenuButton().isEnabled());
}

// The owner deletes what is selected (the delete button only tells): the
// buttons follow; a single entry can move nowhere.
TEST_F(StringListViewTest, TheButtonsFollowDeletionsDownToASingleEntry) {
  Select({1, 3});
  EXPECT_EQ(Buttons(), "xx-");
  fView.OnButtonDeleteClicked = [this] { fView.ListView().DeleteSelectedNodes(); };
  fView.ButtonDelete().click();
  EXPECT_EQ(Order(), "13");
  EXPECT_EQ(Buttons(), "---") << "nothing is selected any more";
  Select({1});
  EXPECT_EQ(Buttons(), "xx-");
  fView.ListView().DeleteNode(Entry(0));
  Select({0});
  EXPECT_EQ(Order(), "3");
  EXPECT_EQ(Buttons(), "x--");
  fView.ButtonDelete().click();
  EXPECT_EQ(Order(), "");
  EXPECT_EQ(Buttons(), "---");
}

TEST_F(StringListViewTest, SelectedEntriesMoveUpAndDownTogether) {
  int ups = 0;
  fView.OnButtonUpClicked = [&] { ++ups; };
  Select({1, 2});
  fView.MoveUpButton().click();
  EXPECT_EQ(Order(), "2314");
  EXPECT_EQ(ups, 1);
  EXPECT_EQ(Buttons(), "x-x") << "the first entry is selected now";
  fView.MoveDown();
  fView.MoveDown();
  EXPECT_EQ(Order(), "1423");
  EXPECT_EQ(Buttons(), "xx-");
  fView.MoveDown(); // nothing below any more
  EXPECT_EQ(Order(), "1423");
  // Dropped above the first entry.
  fView.MoveSelectedTo(Entry(0), true);
  EXPECT_EQ(Order(), "2314");
}

TEST_F(StringListViewTest, OnlyDragsFromTheListItselfAreTaken) {
  ASSERT_TRUE(fView.ListView().OnDragOver);
  QObject stranger;
  for (QObject* source :
       {static_cast<QObject*>(&stranger), static_cast<QObject*>(&fView.ListView())}) {
    Qt::DropActions effect = Qt::CopyAction;
    bool accept = true;
    fView.ListView().OnDragOver(fView.ListView(), source, {}, {}, TDragState::dsDragMove, {},
                                TDropMode::dmAbove, effect, accept);
    EXPECT_EQ(accept, source == &fView.ListView());
  }
}

TEST_F(StringListViewTest, HiddenButtonsShrinkTheButtonRowTowardsTheRightEdge) {
  EXPECT_EQ(fView.ButtonPanel().width(), 5 * 27 + 2);
  for (TVellSpeedButton* button :
       {&fView.ButtonDelete(), &fView.MoveUpButton(), &fView.MoveDownButton(), &fView.MenuButton()})
    button->hide();
  fView.LayoutButtons();
  EXPECT_EQ(fView.ButtonPanel().width(), 29);
  EXPECT_EQ(fView.ButtonPanel().geometry().right() + 1, fView.width() - 3);
  EXPECT_EQ(fView.ButtonPanel().y(), 6);
  // The menu button without a menu only tells.
  int menus = 0;
  fView.OnButtonMenuClicked = [&] { ++menus; };
  fView.MenuButton().click();
  EXPECT_EQ(menus, 1);
}

// The button row stands on the caption line and paints over it, and the
// list begins below it, also with a larger caption font: no button covers
// the list's frame.
TEST_F(StringListViewTest, TheButtonRowCoversTheCaptionLineButNotTheList) {
  fView.SetCaption("Saved searches");
  fView.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&fView));
  auto listTop = [this] {
    TVirtualStringTreeEx& list = fView.ListView();
    return list.mapTo(&fView, QPoint(0, 0)).y();
  };
  EXPECT_TRUE(fView.ButtonPanel().autoFillBackground());
  EXPECT_GT(listTop(), fView.ButtonPanel().geometry().bottom());
  QFont larger = fView.font();
  larger.setPointSize(larger.pointSize() * 2);
  fView.setFont(larger);
  QApplication::processEvents();
  EXPECT_GT(listTop(), fView.ButtonPanel().geometry().bottom());
  EXPECT_EQ(fView.ButtonPanel().y(), 6);
}

// The hand shows that an entry can be taken (clicked, dragged); below the
// last entry and after the mouse has left, the arrow is back.
TEST_F(StringListViewTest, TheHandShowsOverAnEntryOnly) {
  fView.show();
  QWidget* viewport = fView.ListView().viewport();
  const QRect second = fView.ListView().GetDisplayRect(Entry(1), NoColumn);
  const QRect last = fView.ListView().GetDisplayRect(Entry(3), NoColumn);
  ASSERT_LT(last.bottom() + 10, viewport->height()) << "room below the entries";
  auto moveTo = [&](QPoint pPoint) {
    QMouseEvent move(QEvent::MouseMove, pPoint, viewport->mapToGlobal(pPoint), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    return viewport->cursor().shape();
  };
  const std::pair<QPoint, Qt::CursorShape> cases[] = {
      {second.center(), Qt::PointingHandCursor},
      {QPoint(last.left() + 2, last.bottom() + 8), Qt::ArrowCursor},
      {QPoint(second.right() - 2, second.top() + 1), Qt::PointingHandCursor},
  };
  for (const auto& [point, shape] : cases)
    EXPECT_EQ(moveTo(point), shape) << point.x() << "," << point.y();
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(viewport, &leave);
  EXPECT_EQ(viewport->cursor().shape(), Qt::ArrowCursor);
}

// --- Thumbnail view
// ------------------------------------------------------------------------------------

TEST(ThumbnailPaddingTest, LandscapeKeepsToTheBottomPortraitIsCentred) {
  QImage landscape(96, 60, QImage::Format_ARGB32);
  landscape.fill(Qt::red);
  QImage padded = PadThumbnail(landscape, 96, Qt::white);
  ASSERT_EQ(padded.size(), QSize(96, 96));
  EXPECT_EQ(padded.pixelColor(50, 35), QColor(Qt::white));
  EXPECT_EQ(padded.pixelColor(50, 36), QColor(Qt::red));
  EXPECT_EQ(padded.pixelColor(50, 95), QColor(Qt::red));

  QImage portrait(60, 96, QImage::Format_ARGB32);
  portrait.fill(Qt::blue);
  padded = PadThumbnail(portrait, 96, Qt::white);
  EXPECT_EQ(padded.pixelColor(17, 50), QColor(Qt::white));
  EXPECT_EQ(padded.pixelColor(18, 50), QColor(Qt::blue));
  EXPECT_EQ(padded.pixelColor(77, 50), QColor(Qt::blue));
  EXPECT_EQ(padded.pixelColor(78, 50), QColor(Qt::white));

  QImage odd(61, 96, QImage::Format_ARGB32);
  odd.fill(Qt::blue);
  padded = PadThumbnail(odd, 96, Qt::white);
  EXPECT_EQ(padded.pixelColor(16, 50), QColor(Qt::white)) << "(96 - 61) / 2 = 17 on the left";
  EXPECT_EQ(padded.pixelColor(17, 50), QColor(Qt::blue));
}

class ThumbnailViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    fTree.SetNodeDataType<TNodeItem>();
    TVTMiscOptions misc = fTree.MiscOptions();
    misc.Include(TVTMiscOption::toCheckSupport);
    fTree.SetMiscOptions(misc);
    TVTSelectionOptions selection = fTree.SelectionOptions();
    selection.Include(TVTSelectionOption::toMultiSelect);
    fTree.SetSelectionOptions(selection);
    for (const char* path : {"/d/a.png", "/d/b.png", "/d/c.png"})
      Add(path);
    fView = std::make_unique<TVirtualThumbnailView>(&fParent, fTree);
    fView->OnRequestThumbnail = [this](const TVirtualThumbnailView::TItem& pItem, int,
                                       std::shared_ptr<ICancellationToken>) {
      fRequested.push_back(pItem);
    };
    fView->OnThumbnailChecked = [this](TVirtualNode* pNode, bool pValue) {
      fChecked.emplace_back(Path(pNode), pValue);
      fTree.SetCheckState(pNode,
                          pValue ? TCheckState::csCheckedNormal : TCheckState::csUncheckedNormal);
    };
  }
  TVirtualNode* Add(const std::string& pPath) {
    TVirtualNode* node = fTree.AddChild(nullptr);
    fTree.SetCheckType(node, TCheckType::ctCheckBox);
    fTree.GetNodeData<TNodeItem>(node)->Item = MakeItem(pPath);
    return node;
  }
  std::string Path(TVirtualNode* pNode) {
    return fTree.GetNodeData<TNodeItem>(pNode)->Item->GetFormattedString(
        MetaDataColumn(TViewType::vt_FullPath));
  }
  std::vector<std::string> Tiles() {
    std::vector<std::string> tiles;
    for (int i = 0; i < fView->rowCount(); ++i)
      tiles.push_back(Path(fView->NodeOf(i)));
    return tiles;
  }

  QWidget fParent;
  TVirtualStringTreeEx fTree;
  std::unique_ptr<TVirtualThumbnailView> fView;
  std::vector<TVirtualThumbnailView::TItem> fRequested;
  std::vector<std::pair<std::string, bool>> fChecked;
};

// A removal and an addition keep the count: the tiles must still follow,
// and never point at the freed node.
TEST_F(ThumbnailViewTest, AnyChangeOfTheChildrenRebuildsTheTilesAndTheSameOnesOnlyResync) {
  const int builds = fView->RebuildCount();
  fTree.SetSelected(fTree.GetFirst(), true);
  fView->Update();
  EXPECT_EQ(fView->RebuildCount(), builds);
  EXPECT_TRUE(fView->View().selectionModel()->isSelected(fView->index(0)));
  fTree.DeleteNode(fTree.GetNextSibling(fTree.GetFirstChild(nullptr)));
  Add("/d/new.png");
  fView->Update();
  EXPECT_EQ(fView->RebuildCount(), builds + 1);
  EXPECT_EQ(Tiles(), (std::vector<std::string>{"/d/a.png", "/d/c.png", "/d/new.png"}));
  EXPECT_EQ(fView->data(fView->index(2), Qt::DisplayRole).toString().toStdString(), "new.png");
}

TEST_F(ThumbnailViewTest, PicturesAreKeptByItemAndAThumbnailReplacesTheIcon) {
  const QModelIndex first = fView->index(0);
  fView->data(first, Qt::DecorationRole); // drawn: icon now, thumbnail asked
  ASSERT_EQ(fRequested.size(), 1u);
  const TVirtualThumbnailView::TItem item = fRequested[0];
  QImage landscape(96, 60, QImage::Format_ARGB32);
  landscape.fill(Qt::red);
  fView->ThumbnailReady(item, landscape);
  const QImage shown = fView->CachedPicture(item.get()).toImage();
  ASSERT_EQ(shown.height(), 96);
  EXPECT_EQ(shown.pixelColor(48, 95), QColor(Qt::red));
  // Above the picture the tile's background shows through, whatever the
  // style is now or later.
  EXPECT_EQ(shown.pixelColor(48, 10).alpha(), 0);
  fView->data(first, Qt::DecorationRole);
  EXPECT_EQ(fRequested.size(), 1u) << "the kept picture is shown, nothing asked again";
  // The item leaves the list: its picture goes; a late thumbnail is dropped.
  fTree.DeleteNode(fTree.GetFirstChild(nullptr));
  fView->Update();
  EXPECT_TRUE(fView->CachedPicture(item.get()).isNull());
  fView->ThumbnailReady(item, landscape);
  EXPECT_TRUE(fView->CachedPicture(item.get()).isNull());
}

TEST_F(ThumbnailViewTest, SpaceGivesTheSelectedTilesTheOppositeOfTheFirstsCheck) {
  fTree.SetCheckState(fTree.GetFirstChild(nullptr), TCheckState::csCheckedNormal);
  for (TVirtualNode* node = fTree.GetFirstChild(nullptr); node; node = fTree.GetNextSibling(node))
    fTree.SetSelected(node, true);
  fView->Update();
  int brackets = 0;
  fView->OnBeginUpdate = [&] { ++brackets; };
  fView->OnEndUpdate = [&] { --brackets; };
  fView->ToggleCheck();
  EXPECT_EQ(fChecked, (std::vector<std::pair<std::string, bool>>{
                          {"/d/a.png", false}, {"/d/b.png", false}, {"/d/c.png", false}}));
  EXPECT_EQ(brackets, 0);
  EXPECT_EQ(fView->data(fView->index(0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
  // The user changes the selection in the tiles: told per differing tile.
  std::vector<std::pair<std::string, bool>> selected;
  fView->OnThumbnailSelected = [&](TVirtualNode* pNode, bool pValue) {
    selected.emplace_back(Path(pNode), pValue);
  };
  fView->View().selectionModel()->select(fView->index(1), QItemSelectionModel::Deselect);
  EXPECT_EQ(selected, (std::vector<std::pair<std::string, bool>>{{"/d/b.png", false}}));
}

// The right button selects on its release: an unselected tile becomes the
// only selected one before the mouse-up handler runs; a tile inside a
// multi-selection keeps it.
TEST_F(ThumbnailViewTest, ARightClickSelectsTheTileUnderTheMouseBeforeTheMouseUpHandler) {
  fParent.resize(600, 400);
  fView->View().resize(600, 400);
  fParent.show();
  TVirtualNode* first = fTree.GetFirstChild(nullptr);
  TVirtualNode* second = fTree.GetNextSibling(first);
  fTree.SetSelected(first, true);
  fTree.SetSelected(second, true);
  fView->Update();
  fView->OnThumbnailSelected = [this](TVirtualNode* pNode, bool pValue) {
    fTree.SetSelected(pNode, pValue);
  };
  std::vector<std::vector<std::string>> selectionAtMouseUp;
  fView->OnMouseUp = [&](Qt::MouseButton pButton, Qt::KeyboardModifiers, QPoint) {
    if (pButton != Qt::RightButton)
      return;
    std::vector<std::string> selected;
    for (TVirtualNode* node : fTree.GetSelectedNodes())
      selected.push_back(Path(node));
    selectionAtMouseUp.push_back(selected);
  };
  QWidget* tiles = fView->View().viewport();
  auto rightClick = [&](int pTile) {
    const QPoint centre = fView->View().visualRect(fView->index(pTile)).center();
    SendMouse(tiles, QEvent::MouseButtonPress, centre, Qt::RightButton, Qt::RightButton);
    SendMouse(tiles, QEvent::MouseButtonRelease, centre, Qt::RightButton, Qt::NoButton);
  };
  rightClick(1); // inside the selection
  rightClick(2); // outside it
  ASSERT_EQ(selectionAtMouseUp.size(), 2u);
  EXPECT_EQ(selectionAtMouseUp[0], (std::vector<std::string>{"/d/a.png", "/d/b.png"}));
  EXPECT_EQ(selectionAtMouseUp[1], (std::vector<std::string>{"/d/c.png"}));
  // Nothing under the mouse: the selection is cleared.
  SendMouse(tiles, QEvent::MouseButtonRelease, {599, 399}, Qt::RightButton, Qt::NoButton);
  EXPECT_TRUE(fTree.GetSelectedNodes().empty());
}

} // namespace
} // namespace norvane
