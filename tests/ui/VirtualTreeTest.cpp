// The virtual tree as a person uses it: rows off the screen are never asked
// for their text, keys and clicks move the focus and the selection, type-
// ahead finds rows, the header sorts with its arrow, and the selection tells
// once per action. Then the program's tree: the master check box, the
// accessible name, the selection and check operations that leave hidden rows
// alone, the drop rules of a right-button drag, expanding the selection, the
// sort during updates, the tint of the sort column and the chevrons.
#include "ui/VirtualTree.h"

#include "FakeUiClock.h"
#include "UiTestSupport.h"
#include "services/Progress.h"
#include "ui/Controls.h"
#include "ui/Graphics.h"
#include "tests/support/DrawnTexts.h"

#include <QAccessible>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <initializer_list>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace norvane {
namespace {

/// A tree over a list of names; node data is the index of the row's name.
class TTreeFixture {
public:
  // Handlers and options go in before the row count, so the first nodes made already meet them.
  // The handlers hold this, so a fixture must stay where it was built; helpers that return one do
  // so through a unique_ptr. Tests that put in handlers of their own often pass 0 rows and set the
  // count afterwards.
  explicit TTreeFixture(uint32_t pCount, int pColumns = 2, std::string_view pName = "TestTree") {
    Tree = std::make_unique<TVirtualStringTreeEx>(nullptr, pName);
    // Node data is one uint32_t. The size has to be set before any node exists, as the handlers
    // below read and write the data through that type.
    Tree->SetNodeDataSize(sizeof(uint32_t));
    // The item number is written once, from the position the node has when it is initialised. A
    // sort moves nodes but leaves this number alone, so after a sort tests read the data to learn
    // which item stands in a row.
    Tree->OnInitNode = [this](TVirtualStringTree& pSender, TVirtualNode*, TVirtualNode* pNode,
                              TVirtualNodeInitStates&) {
      *pSender.GetNodeData<uint32_t>(pNode) = pNode->Index;
      pNode->CheckType = TCheckType::ctCheckBox;
      // Counts initialisations, not rows. The test with a million rows uses it to see that far
      // fewer nodes than rows were made.
      ++Initialised;
    };
    Tree->OnGetText = [this](TVirtualStringTree& pSender, TVirtualNode* pNode, TColumnIndex pColumn,
                             TVSTTextType, std::string& pText) {
      const uint32_t item = *pSender.GetNodeData<uint32_t>(pNode);
      // Column 0, and a negative column number, give the name; the other columns give the item
      // modulo 97. Item 100 shows "3" there, and items 0 and 97 both show "0", so these columns
      // contain equal values to sort.
      pText = pColumn <= 0 ? NameOf(item) : fmt::format("{}", item % 97);
      // Tests set OnText after construction, so it may still be empty while the constructor shows
      // the tree.
      if (OnText)
        OnText(pNode);
    };
    // Compares the numbers or names behind the cells without asking for a cell text. Item texts
    // are padded to six digits, so "item 000009" comes before "item 000010"; up to item 999999 the
    // order of names is the order of numbers.
    Tree->OnCompareNodes = [](TVirtualStringTree& pSender, TVirtualNode* pLeft,
                              TVirtualNode* pRight, TColumnIndex pColumn, int& pResult) {
      const uint32_t left = *pSender.GetNodeData<uint32_t>(pLeft);
      const uint32_t right = *pSender.GetNodeData<uint32_t>(pRight);
      // Both remainders are cast to int before the subtraction, because an unsigned difference
      // would wrap round. Items 98 and 5 give 1 - 5 = -4; items 0 and 97 give 0, a tie.
      if (pColumn == 1)
        pResult = static_cast<int>(left % 97) - static_cast<int>(right % 97);
      else
        pResult = NameOf(left).compare(NameOf(right));
    };
    // Each option set is read into a local copy, changed and handed back. A change to the copy
    // alone would not reach the tree, hence the Set call after every group.
    TVTHeaderOptions header = Tree->Header().Options();
    header.Include(TVTHeaderOption::hoVisible);
    header.Include(TVTHeaderOption::hoHeaderClickAutoSort);
    Tree->Header().SetOptions(header);
    // With more than two columns, the second and the later ones all get the caption "Kind" and the
    // same texts.
    for (int i = 0; i < pColumns; ++i)
      Tree->Header().Columns().Add().SetText(i == 0 ? "Name" : "Kind");
    TVTSelectionOptions selection = Tree->SelectionOptions();
    selection.Include(TVTSelectionOption::toMultiSelect);
    selection.Include(TVTSelectionOption::toFullRowSelect);
    Tree->SetSelectionOptions(selection);
    TVTMiscOptions misc = Tree->MiscOptions();
    misc.Include(TVTMiscOption::toCheckSupport);
    Tree->SetMiscOptions(misc);
    // Without the root level shown, check boxes begin near the left edge of a row. The test that
    // clicks an expand button puts toShowRoot back first.
    TVTPaintOptions paint = Tree->PaintOptions();
    paint.Exclude(TVTPaintOption::toShowRoot);
    Tree->SetPaintOptions(paint);
    // Set after the handlers and the options, since from here on nodes may be initialised and
    // asked for their texts.
    Tree->SetRootNodeCount(pCount);
    Tree->resize(420, 300);
    Tree->show();
  }

  /// "item 00000" and so on; the names sort like their numbers.
  static std::string NameOf(uint32_t pItem) { return fmt::format("item {:06}", pItem); }

  /// Paints the tree as the screen would (also where no window is exposed).
  void Paint() { Tree->grab(); }
  // Counts whole rows: a viewport 270 pixels high with rows of 20 gives 13, and the half row below
  // is left out. Limits built on this number add one or two for rows that are partly in view.
  uint32_t RowsPerPage() const {
    return static_cast<uint32_t>(Tree->viewport()->height() / Tree->RowHeight());
  }
  // The scroll bar counts pixels. The division rounds down, so a row scrolled half out of view is
  // still the top row: 50 pixels with rows of 20 give row 2.
  uint32_t TopRow() const {
    return static_cast<uint32_t>(Tree->verticalScrollBar()->value() / Tree->RowHeight());
  }
  /// The row of each selected node.
  std::set<uint32_t> SelectedRows() {
    // A set, so the order in which the tree lists the nodes is lost here. Tests that care about
    // that order compare GetSelectedNodes itself.
    std::set<uint32_t> rows;
    for (TVirtualNode* node : Tree->GetSelectedNodes())
      rows.insert(Tree->RowOfNode(node));
    return rows;
  }
  uint32_t FocusedRow() {
    // UINT32_MAX stands for no focus, a number no row of these trees has. The key cases use
    // UINT32_MAX - 1 for a different purpose, so the two cannot be mixed up.
    return Tree->FocusedNode() ? Tree->RowOfNode(Tree->FocusedNode()) : UINT32_MAX;
  }
  /// The middle of a row, in the viewport (the row must be in view).
  QPoint RowPoint(uint32_t pRow, int pX = 200) {
    // Row 3 with rows of 20 and no scrolling gives 60 - 0 + 10 = 70. The row is cast to int first,
    // so that a row above the view gives a negative y instead of a huge one.
    return QPoint(pX, static_cast<int>(pRow) * Tree->RowHeight() -
                          Tree->verticalScrollBar()->value() + Tree->RowHeight() / 2);
  }
  /// A point of the row's check box.
  QPoint CheckBoxPoint(uint32_t pRow) {
    // Probes the row from the left, a pixel at a time, and takes the first x that the tree itself
    // reports as check box. Nothing about indents or margins is assumed, so the layout may change
    // without touching the tests.
    for (int x = 0; x < 120; ++x) {
      const QPoint point = RowPoint(pRow, x);
      if (Tree->GetHitInfoAt(point).HitPositions.Contains(THitPosition::hiOnItemCheckbox))
        return point;
    }
    // ADD_FAILURE marks the test as failed but does not leave it. The caller goes on with the
    // point (0, 0).
    ADD_FAILURE() << "no check box in row " << pRow;
    return {};
  }
  // Mouse events of a scroll area arrive at its viewport, and RowPoint gives viewport coordinates,
  // so the click is sent there and not to the tree.
  void Click(QPoint pPoint, Qt::KeyboardModifiers pModifiers = {}) {
    QTest::mouseClick(Tree->viewport(), Qt::LeftButton, pModifiers, pPoint);
  }
  /// A click on the header's check box of column 0.
  void ClickMasterCheckBox() {
    TVTHeader& header = Tree->Header();
    // Searches the width of column 0 at half the header's height, in the same way as the search in
    // a row. It returns after the first click, because clicking again at the next pixel would flip
    // the box back.
    for (int x = 0; x < header.sectionSize(0); ++x) {
      const QPoint point(x, header.height() / 2);
      if (header.GetHitInfo(point).HitPosition.Contains(TVTHeaderHitPosition::hhiOnCheckbox)) {
        QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, point);
        return;
      }
    }
    ADD_FAILURE() << "no check box in the header";
  }

  std::unique_ptr<TVirtualStringTreeEx> Tree;
  // Called after the text is set, for each request made through the fixture's own OnGetText. A
  // test that replaces Tree->OnGetText no longer gets these calls.
  std::function<void(TVirtualNode*)> OnText;
  int Initialised = 0;
};

// --- The base tree ---------------------------------------------------------------

TEST(VirtualTreeTest, AStretchedLastColumnFillsTheViewportAsTheVerticalBarComesAndGoes) {
  // The vertical bar appears after the tree is shown (rows arrive later, as
  // with a search), and goes again; only the viewport changes size then.
  const std::vector<uint32_t> rowCounts{0, 2, 500, 3, 1000};
  // Starts without rows and then goes up and down in count, so that each step except 0 to 2 makes
  // the vertical bar appear or vanish after the tree has been shown.
  TTreeFixture fixture(0, 3);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  tree.Header().setStretchLastSection(true);
  for (const uint32_t rows : rowCounts) {
    SCOPED_TRACE(fmt::format("{} rows", rows));
    tree.SetRootNodeCount(rows);
    // A change of the viewport's size can leave work in the event queue. It is run here, so the
    // widths below are those the tree settles on.
    QCoreApplication::processEvents();
    fixture.Paint();
    const TVTHeader& header = tree.Header();
    const int viewport = tree.viewport()->width();
    int sum = 0;
    for (int i = 0; i < header.count(); ++i)
      sum += header.sectionSize(i);
    // Two separate demands: the header widget is as wide as the viewport, and its sections
    // together fill exactly that width. One pixel more would call for the horizontal bar, which
    // the next check rules out.
    EXPECT_EQ(header.width(), viewport);
    EXPECT_EQ(sum, viewport);
    EXPECT_EQ(tree.horizontalScrollBar()->maximum(), 0) << "no horizontal bar for the columns";
    // The limit of 100 just parts the counts used here: 0, 2 and 3 rows fit in the window, 500 and
    // 1000 do not.
    EXPECT_EQ(tree.verticalScrollBar()->maximum() > 0, rows > 100);
  }
}

// Every text request is checked against the rows in view at that moment, while the tree is
// painted, scrolled, paged, sorted and selected. A single walk over all texts would add a million
// strays.
TEST(VirtualTreeTest, RowsThatAreNotShownAreNeverAskedForTheirText) {
  TTreeFixture fixture(1'000'000, 3);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  std::vector<std::string> strays;
  int asked = 0;
  fixture.OnText = [&](TVirtualNode* pNode) {
    ++asked;
    const uint32_t row = tree.RowOfNode(pNode);
    const uint32_t top = fixture.TopRow();
    // One row beyond the page is allowed for a partly visible row at the bottom. With top row 10
    // and 13 rows to a page, rows 10 to 24 pass and row 25 is a stray.
    if (row < top || row > top + fixture.RowsPerPage() + 1)
      strays.push_back(fmt::format("row {} while rows {} to {} are shown", row, top,
                                   top + fixture.RowsPerPage()));
  };
  fixture.Paint();
  EXPECT_GT(asked, 0);
  // Only the rows on the screen were made and initialised.
  EXPECT_LE(fixture.Initialised, static_cast<int>(fixture.RowsPerPage()) + 2);
  // Jumps straight to the end, so the rows between have no reason to be asked for anything.
  tree.verticalScrollBar()->setValue(tree.verticalScrollBar()->maximum());
  fixture.Paint();
  QTest::keyClick(&tree, Qt::Key_PageUp);
  fixture.Paint();
  // Sorting compares through OnCompareNodes, not through the texts.
  tree.Header().SetSortColumn(1);
  fixture.Paint();
  tree.SelectAll();
  fixture.Paint();
  // The message after << is evaluated just when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(strays.empty()) << strays.front();
  // Room for six rounds of painting with three columns each; the test itself paints five times.
  // With 13 rows to a page the limit is 6 * 3 * 15 = 270 requests, however many rows the tree has.
  EXPECT_LE(asked, 6 * 3 * static_cast<int>(fixture.RowsPerPage() + 2));
}

TEST(VirtualTreeTest, TextsAreFittedInTheFontTheTreeHasNowAfterAFontChange) {
  // The tree keeps the advances of its font, made when it is idle after it
  // is shown; names that fit with room in the old font are elided in a
  // font twice as large exactly as in a tree that only ever had that font.
  const std::string name = "Mum ate wide names";
  const QFont small = QApplication::font();
  // Room for the check box and the margins beside a name that fits.
  const int column = QFontMetrics(small).horizontalAdvance(QString::fromStdString(name)) * 3 / 2 +
                     QFontInfo(small).pixelSize() * 3;
  // A copy, so family and style stay the same and the size is the one difference between the two
  // fonts.
  QFont large = small;
  // QFontInfo gives the pixel size really used, where QFont::pixelSize returns -1 for a font set
  // in points. The lower limit of 8 makes the large font at least 16 pixels.
  large.setPixelSize(std::max(QFontInfo(small).pixelSize(), 8) * 2);
  const auto makeTree = [&](const QFont& pFont) {
    auto fixture = std::make_unique<TTreeFixture>(40);
    fixture->Tree->OnGetText = [&](TVirtualStringTree&, TVirtualNode*, TColumnIndex pColumn,
                                   TVSTTextType, std::string& pText) {
      pText = pColumn <= 0 ? name : std::string();
    };
    // The font is set before the events are run and the tree is painted, so whatever the tree
    // keeps for a font is made for pFont. That gives the later change something stale to fall back
    // on, if it did.
    fixture->Tree->setFont(pFont);
    fixture->Tree->Header().Columns()[0].SetWidth(column);
    QCoreApplication::processEvents();
    fixture->Paint();
    return fixture;
  };
  const std::unique_ptr<TTreeFixture> changed = makeTree(small);
  // Only the font changes here; column width, rows and texts stay as they were. A picture still
  // fitted by the old advances would cut the names at another place than the fresh tree does.
  changed->Tree->setFont(large);
  QCoreApplication::processEvents();
  const QImage afterChange = changed->Tree->grab().toImage();
  const std::unique_ptr<TTreeFixture> fresh = makeTree(large);
  const QImage fromTheStart = fresh->Tree->grab().toImage();
  // The sizes are compared first and with ASSERT, so a difference in the widget's size is reported
  // as such and not as a difference in the painted text.
  ASSERT_EQ(afterChange.size(), fromTheStart.size());
  EXPECT_TRUE(afterChange == fromTheStart);
}

TEST(VirtualTreeTest, CellTextsPaintAsQtLaysThemOutAlsoFromTheKeptLayouts) {
  // Texts that fit, that are elided (Latin-1 and not), right-aligned ones,
  // in two colours, with grid lines and a framed run of selected rows:
  // painted as Qt's own
  // laid-out drawing of the elided text paints them, the first time and
  // again from the kept layouts after the rows were scrolled away and back.
  const std::vector<std::string> names = {
      "item 000001.txt", "a rather long name that cannot fit the narrow column.txt",
      "Ünïcödé Åström", "długa nazwa pliku, która się nie zmieści w kolumnie.txt", "x",
      "WAVy.To;V.A fi ffl"};
  // Builds the same tree in two ways: with pLaidOut the texts are drawn by Qt through OnDrawText,
  // as the reference, and without it by the tree's own code. Everything else must stay equal in
  // both, as the pictures are compared pixel by pixel.
  const auto makeTree = [&](bool pLaidOut) {
    auto fixture = std::make_unique<TTreeFixture>(200, 3);
    TVirtualStringTreeEx& tree = *fixture->Tree;
    // The fourth column. Column 0 is 150 pixels wide so that the long names are cut, and column 1
    // is 60 so that more of them are.
    tree.Header().Columns().Add().SetText("Size");
    tree.Header().Columns()[0].SetWidth(150);
    tree.Header().Columns()[1].SetWidth(60);
    tree.Header().Columns()[2].SetAlignment(Qt::AlignRight);
    tree.OnGetText = [&](TVirtualStringTree&, TVirtualNode* pNode, TColumnIndex pColumn,
                         TVSTTextType, std::string& pText) {
      // In column 1 the index is divided by 3, so rows 0, 1 and 2 carry the same name. Row 1 of
      // each such group has the colour of its own, so one text occurs in two colours and a layout
      // kept with its first pen would show.
      pText = pColumn == 2   ? fmt::format("{} KB", pNode->Index * 37)
              : pColumn == 1 ? names[(pNode->Index / 3) % names.size()]
                             : names[pNode->Index % names.size()];
    };
    // A colour of its own on every third row: the kept layouts take the
    // painter's pen, whatever it was when they were made.
    tree.OnPaintText = [](TVirtualStringTree&, QPainter& pPainter, TVirtualNode* pNode,
                          TColumnIndex, TVSTTextType) {
      if (pNode->Index % 3 == 1)
        pPainter.setPen(QColor(200, 30, 40));
    };
    if (pLaidOut)
      tree.OnDrawText = [](TVirtualStringTree& pTree, QPainter& pPainter, TVirtualNode*,
                           TColumnIndex pColumn, const QString& pText, const QRect& pRect,
                           bool& pDefaultDraw) {
        // Takes only the horizontal part of the column's alignment; the vertical centring is added
        // in the call below, where TextSingleLine makes it take effect.
        const Qt::Alignment alignment =
            pTree.Header().Columns()[pColumn].Alignment() & Qt::AlignHorizontal_Mask;
        pPainter.drawText(pRect, static_cast<int>(alignment | Qt::AlignVCenter) | Qt::TextSingleLine,
                          pPainter.fontMetrics().elidedText(pText, Qt::ElideRight, pRect.width()));
        // Tells the tree that the text is drawn. Otherwise its own drawing would lie over the
        // reference and the comparison would prove nothing.
        pDefaultDraw = false;
      };
    TVTPaintOptions paint = tree.PaintOptions();
    paint.Include(TVTPaintOption::toShowHorzGridLines);
    paint.Include(TVTPaintOption::toShowVertGridLines);
    tree.SetPaintOptions(paint);
    tree.setFocus();
    uint32_t row = 0;
    // Selects rows 2, 3 and 4 as a run of neighbours and row 7 alone, so that frames around
    // several rows and around one row both occur.
    for (TVirtualNode* node = tree.GetFirst(); node && row < 8; node = tree.GetNext(node), ++row)
      if (row == 2 || row == 3 || row == 4 || row == 7)
        tree.SetSelected(node, true);
    QCoreApplication::processEvents();
    return fixture;
  };
  // The rows as painted on a screen of that many device pixels per pixel
  // (150 % scales the painter by a fraction).
  const auto rows = [](TVirtualStringTreeEx& pTree, qreal pRatio) {
    // The image has as many real pixels as the ratio asks for: a viewport of 400 by 250 at 1.5
    // needs 600 by 375. The ratio set on the next line then lets the viewport paint in its own
    // coordinates.
    QImage image(pTree.viewport()->size() * pRatio, QImage::Format_RGB32);
    image.setDevicePixelRatio(pRatio);
    // A colour the tree does not use: a pixel that one way of drawing leaves unpainted differs
    // from the other picture instead of matching by chance.
    image.fill(Qt::magenta);
    pTree.viewport()->render(&image);
    return image;
  };
  for (const qreal ratio : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(fmt::format("device pixel ratio {}", ratio));
    // One tree at a time, so that each has the focus.
    const QImage expected = rows(*makeTree(true)->Tree, ratio);
    // The reference tree was a temporary and is gone once its picture is taken, so this tree can
    // take the focus and paints its selection in the same colours.
    const std::unique_ptr<TTreeFixture> fast = makeTree(false);
    EXPECT_TRUE(rows(*fast->Tree, ratio) == expected);
    // Three pages on, none of the first rows is in view. Painting there and coming back makes the
    // last comparison use what was kept from the first painting; 200 rows leave enough room to
    // scroll that far.
    const int page = fast->Tree->verticalScrollBar()->pageStep();
    fast->Tree->verticalScrollBar()->setValue(page * 3);
    rows(*fast->Tree, ratio);
    fast->Tree->verticalScrollBar()->setValue(0);
    EXPECT_TRUE(rows(*fast->Tree, ratio) == expected) << "from the kept layouts";
  }
}

TEST(VirtualTreeTest, AColumnElidedInTheMiddleKeepsTheEndOfItsTextsInView) {
  // Paths under one long folder: cut at their end, every row shows the same
  // start; cut in the middle, each keeps its start and its last names. A
  // text that fits is drawn whole either way.
  TTreeFixture fixture(4);
  // Four rows: three long paths that differ in the year and the last name, and "/tmp/" in row 3,
  // which fits. Row 0 reads "/home/someone/projects/reports/2020/leaf0".
  TVirtualStringTreeEx& tree = *fixture.Tree;
  tree.Header().Columns()[1].SetWidth(150);
  const auto pathOf = [](uint32_t pRow) {
    return pRow == 3 ? std::string("/tmp/") : fmt::format("/home/someone/projects/reports/{}/leaf{}", 2020 + pRow, pRow);
  };
  tree.OnGetText = [&](TVirtualStringTree&, TVirtualNode* pNode, TColumnIndex pColumn,
                       TVSTTextType, std::string& pText) {
    pText = pColumn <= 0 ? TTreeFixture::NameOf(pNode->Index) : pathOf(pNode->Index);
  };
  // Where column 1 begins. It tells the paths from the names when the drawn texts of all columns
  // come back in one list.
  const int left = tree.Header().Columns()[1].Left();
  const auto paths = [&] {
    std::vector<std::string> shown;
    // Reads what was really drawn, with the ellipsis in it, and not the text the handler gave. The
    // checks below index the result by row, so they count on the texts coming from the top row
    // down.
    for (const test::TDrawnText& text : test::DrawnTexts(*tree.viewport()))
      if (text.Place.x() >= left)
        shown.push_back(text.Text.toStdString());
    return shown;
  };
  const std::vector<std::string> right = paths();
  // ASSERT, because the loop and the last checks index the vector; with fewer entries they would
  // read past its end.
  ASSERT_EQ(right.size(), 4u);
  for (uint32_t row = 0; row < 3; ++row) {
    EXPECT_TRUE(right[row].starts_with("/home/someone/")) << right[row];
    EXPECT_TRUE(right[row].ends_with("\u2026")) << right[row];
  }
  // The mode is changed on a tree that has already painted these texts, so texts cut in the old
  // way must not be used again.
  tree.Header().Columns()[1].SetElideMode(Qt::ElideMiddle);
  const std::vector<std::string> middle = paths();
  ASSERT_EQ(middle.size(), 4u);
  for (uint32_t row = 0; row < 3; ++row) {
    SCOPED_TRACE(middle[row]);
    EXPECT_TRUE(middle[row].starts_with("/home/"));
    EXPECT_NE(middle[row].find("\u2026"), std::string::npos);
    // Row 1 has to end in "/leaf1": the end of the path is what tells the rows apart, and cutting
    // at the end had removed it.
    EXPECT_TRUE(middle[row].ends_with(fmt::format("/leaf{}", row)));
  }
  EXPECT_EQ(middle[3], "/tmp/");
  EXPECT_EQ(right[3], "/tmp/");
}

TEST(VirtualTreeTest, GridLinesPaintAsAOnePixelPenDrawsThem) {
  // Each row's level line ends at the last column's right edge, both ends
  // drawn, as QPainter::drawLine draws it over the same rows painted
  // without grid lines.
  const auto makeTree = [](bool pGrid) {
    // Both trees get the line colour and the same column widths, 170 and 90 pixels. The one
    // difference is whether the level lines are switched on.
    auto fixture = std::make_unique<TTreeFixture>(60);
    fixture->Tree->Colors().GridLineColor = 0x000000FF; // red, as $00BBGGRR
    fixture->Tree->Header().Columns()[0].SetWidth(170);
    fixture->Tree->Header().Columns()[1].SetWidth(90);
    if (pGrid) {
      TVTPaintOptions paint = fixture->Tree->PaintOptions();
      paint.Include(TVTPaintOption::toShowHorzGridLines);
      fixture->Tree->SetPaintOptions(paint);
    }
    QCoreApplication::processEvents();
    return fixture;
  };
  const QImage painted = makeTree(true)->Tree->viewport()->grab().toImage();
  const std::unique_ptr<TTreeFixture> plain = makeTree(false);
  QImage expected = plain->Tree->viewport()->grab().toImage();
  {
    // The painter lives in a block of its own, so it has finished with the image before the image
    // is compared.
    QPainter painter(&expected);
    painter.setPen(ToQColor(0x000000FF));
    const int rowHeight = plain->Tree->RowHeight();
    // The two columns make 260. A line from 0 to 260 covers 261 pixels, since drawLine paints both
    // of its ends; the tree's own line has to have that last pixel too.
    const int width = plain->Tree->Header().Columns().TotalWidth();
    // A line lies on the last pixel row of each tree row: with rows of 20 at y = 19, 39, 59 and so
    // on. This holds because the tree is not scrolled.
    for (int y = rowHeight - 1; y < expected.height(); y += rowHeight)
      painter.drawLine(0, y, width, y);
  }
  EXPECT_TRUE(painted == expected);
}

/// Counts the paints of a widget.
class TPaintCounter : public QObject {
public:
  // Counts and then hands the event on. The base class returns false, so the widget still paints
  // as usual.
  bool eventFilter(QObject* pObject, QEvent* pEvent) override {
    if (pEvent->type() == QEvent::Paint)
      ++Paints;
    return QObject::eventFilter(pObject, pEvent);
  }
  // Counts Paint events that reach the watched widget, so an update() that was merely asked for
  // does not show here.
  int Paints = 0;
};

// Qt asks for paints at low priority, behind every posted event: the first
// rows of a list, which a long batch of further rows follows in a search,
// are painted before work queued after them; a full page keeps Qt's order.
TEST(VirtualTreeTest, RowsThatReachAShortPageArePaintedBeforeTheWorkQueuedAfterThem) {
  TTreeFixture fixture(0);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  // Before the window is exposed, the screen asks for no paints and the counts would mean nothing.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
  fixture.Paint(); // the empty page
  TPaintCounter counter;
  // Installed after the empty page is painted, so the count begins at 0 with the first rows.
  tree.viewport()->installEventFilter(&counter);
  // Sets the row count, queues a small job right behind it and returns how many paints had
  // happened when that job ran. The result 1 for the first rows means they were painted ahead of
  // the job.
  const auto PaintsBeforeQueuedWork = [&](uint32_t pRows) {
    tree.SetRootNodeCount(pRows);
    // -1 means the queued job has not run. It ends the loop below as soon as it changes, while the
    // limit of 1000 rounds keeps a lost job from hanging the test.
    int seen = -1;
    QMetaObject::invokeMethod(
        &tree, [&] { seen = counter.Paints; }, Qt::QueuedConnection);
    for (int i = 0; i < 1000 && seen < 0; ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return seen;
  };
  // Five rows do not fill the page, so they are painted at once, in one paint.
  EXPECT_EQ(PaintsBeforeQueuedWork(5), 1);
  // The page is full once 1000 rows are painted: more rows wait their turn.
  PaintsBeforeQueuedWork(1000);
  fixture.Paint();
  // The count is taken after a full page has been painted. Going from 1000 to 2000 rows must leave
  // it as it is until the queued job has run.
  const int paints = counter.Paints;
  EXPECT_EQ(PaintsBeforeQueuedWork(2000), paints);
}

// A long bulk change (a search's first large batch of rows) shows its first
// page when asked between its steps, once; a change that a sort waits for,
// a full page, or no change at all paint nothing then.
TEST(VirtualTreeTest, RowsForAShortPageArePaintedWithinALongChangeWhenAsked) {
  TTreeFixture fixture(0);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
  fixture.Paint(); // the empty page
  TPaintCounter counter;
  tree.viewport()->installEventFilter(&counter);
  std::vector<std::string> painted;
  // Notes the rows whose texts were asked for, which shows that the paint inside the update really
  // drew the new rows and not just an empty page.
  fixture.OnText = [&](TVirtualNode* pNode) {
    painted.push_back(fmt::format("{}", tree.RowOfNode(pNode)));
  };
  tree.PaintNewRowsWithinUpdate(); // outside a change
  EXPECT_EQ(counter.Paints, 0);

  tree.BeginUpdate();
  tree.PaintNewRowsWithinUpdate(); // no new rows
  EXPECT_EQ(counter.Paints, 0);
  // No events are run between this line and the check, so the paint counted there must have
  // happened inside the call itself.
  tree.SetRootNodeCount(1000);
  tree.PaintNewRowsWithinUpdate();
  EXPECT_EQ(counter.Paints, 1);
  EXPECT_FALSE(painted.empty()) << "the new rows were painted";
  EXPECT_GT(tree.verticalScrollBar()->maximum(), 0) << "the scroll range covers them";
  tree.SetRootNodeCount(2000);
  tree.PaintNewRowsWithinUpdate(); // the page was full
  EXPECT_EQ(counter.Paints, 1);
  EXPECT_TRUE(tree.IsUpdating());
  // The paint in the middle needs updates switched on for a moment. They have to be off again
  // afterwards, or the rest of the long change would be painted step by step.
  EXPECT_FALSE(tree.viewport()->updatesEnabled()) << "the change goes on unpainted";
  tree.EndUpdate();
  EXPECT_EQ(tree.RootNodeCount(), 2000u);
}

TEST(VirtualTreeTest, RowsThatASortWaitsForAreNotPaintedBeforeTheChangeEnds) {
  TTreeFixture fixture(0);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
  // Auto-sort and a sort column together make the new rows wait for a sort. They are set before
  // the update begins, while the tree is still empty.
  TVTAutoOptions options = tree.AutoOptions();
  options.Include(TVTAutoOption::toAutoSort);
  tree.SetAutoOptions(options);
  tree.Header().SetSortColumn(1);
  fixture.Paint();
  TPaintCounter counter;
  tree.viewport()->installEventFilter(&counter);
  tree.BeginUpdate();
  tree.SetRootNodeCount(100);
  // The rows stand in their order of arrival here and would jump once sorted, so the request is
  // passed over although the page is empty.
  tree.PaintNewRowsWithinUpdate();
  EXPECT_EQ(counter.Paints, 0);
  tree.EndUpdate();
}

// One row of the key table: the keys are pressed in order on a fresh tree of 100 rows where
// nothing has the focus, then focus and selection are compared.
struct TKeyCase {
  const char* Name;
  std::vector<std::pair<int, Qt::KeyboardModifiers>> Keys;
  // UINT32_MAX - 1 stands for one page below the top. That row depends on the height of the window
  // and the font, so the test works it out when it runs and then ignores Selected.
  uint32_t FocusedRow;
  std::set<uint32_t> Selected;
};

class VirtualTreeKeyTest : public testing::TestWithParam<TKeyCase> {};

TEST_P(VirtualTreeKeyTest, KeysMoveTheFocusAndTheSelection) {
  TTreeFixture fixture(100);
  // A page down goes from the first to the last whole row in view, one less than the rows on a
  // page: with 13 rows from row 0 to row 12.
  const uint32_t page = fixture.RowsPerPage() - 1;
  for (const auto& [key, modifiers] : GetParam().Keys)
    QTest::keyClick(fixture.Tree.get(), static_cast<Qt::Key>(key), modifiers);
  uint32_t focused = GetParam().FocusedRow;
  std::set<uint32_t> selected = GetParam().Selected;
  if (focused == UINT32_MAX - 1) { // "a page down from the top"
    focused = page;
    selected = {page};
  }
  EXPECT_EQ(fixture.FocusedRow(), focused);
  EXPECT_EQ(fixture.SelectedRows(), selected);
  // The focused row is in view.
  EXPECT_GE(focused, fixture.TopRow());
  // Together with the line above: the focused row lies between the top row and the last whole row
  // of the page, so a key that moves the focus must also scroll.
  EXPECT_LT(focused, fixture.TopRow() + fixture.RowsPerPage());
}

const Qt::KeyboardModifiers kNone{};
// The first Down on a tree without focus takes row 0, so three of them end on row 2. Shift+End
// after End, Up, Up keeps 97 as its fixed end and gives 97 to 99. Ctrl with Down moves the focus
// away and leaves row 0 selected; Ctrl with Space then adds row 2.
INSTANTIATE_TEST_SUITE_P(
    Keys, VirtualTreeKeyTest,
    testing::Values(TKeyCase{"DownThrice",
                             {{Qt::Key_Down, kNone}, {Qt::Key_Down, kNone}, {Qt::Key_Down, kNone}},
                             2,
                             {2}},
                    TKeyCase{"End", {{Qt::Key_End, kNone}}, 99, {99}},
                    TKeyCase{"EndThenHome", {{Qt::Key_End, kNone}, {Qt::Key_Home, kNone}}, 0, {0}},
                    TKeyCase{"EndThenUp", {{Qt::Key_End, kNone}, {Qt::Key_Up, kNone}}, 98, {98}},
                    TKeyCase{"PageDown",
                             {{Qt::Key_Home, kNone}, {Qt::Key_PageDown, kNone}},
                             UINT32_MAX - 1,
                             {}},
                    TKeyCase{"ShiftExtends",
                             {{Qt::Key_Down, kNone},
                              {Qt::Key_Down, Qt::ShiftModifier},
                              {Qt::Key_Down, Qt::ShiftModifier}},
                             2,
                             {0, 1, 2}},
                    TKeyCase{"ShiftEndSelectsToTheEnd",
                             {{Qt::Key_End, kNone},
                              {Qt::Key_Up, kNone},
                              {Qt::Key_Up, kNone},
                              {Qt::Key_End, Qt::ShiftModifier}},
                             99,
                             {97, 98, 99}},
                    TKeyCase{"CtrlMovesTheFocusOnlyAndCtrlSpaceSelects",
                             {{Qt::Key_Down, kNone},
                              {Qt::Key_Down, Qt::ControlModifier},
                              {Qt::Key_Down, Qt::ControlModifier},
                              {Qt::Key_Space, Qt::ControlModifier}},
                             2,
                             {0, 2}},
                    TKeyCase{"CtrlASelectsAll",
                             {{Qt::Key_Down, kNone}, {Qt::Key_A, Qt::ControlModifier}},
                             0,
                             [] {
                               // Built in a lambda called on the spot, because the case needs all
                               // hundred rows as a value in the middle of the list.
                               std::set<uint32_t> all;
                               for (uint32_t i = 0; i < 100; ++i)
                                 all.insert(i);
                               return all;
                             }()}),
    [](const testing::TestParamInfo<TKeyCase>& pInfo) { return std::string(pInfo.param.Name); });

// Down takes row 0 and Space ticks it; two Shift+Down select rows 0 to 2. The second Space ticks
// all three, and row 0 stays ticked instead of being flipped.
TEST(VirtualTreeTest, SpaceTicksTheFocusedRowAndEverySelectedRowWithIt) {
  TTreeFixture fixture(10);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  int checked = 0;
  tree.OnChecked = [&](TVirtualStringTree&, TVirtualNode*) { ++checked; };
  QTest::keyClick(&tree, Qt::Key_Down);
  QTest::keyClick(&tree, Qt::Key_Space);
  EXPECT_EQ(tree.CheckState(tree.NodeAtRow(0)), TCheckState::csCheckedNormal);
  QTest::keyClick(&tree, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(&tree, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(&tree, Qt::Key_Space);
  for (uint32_t row = 0; row < 3; ++row)
    EXPECT_EQ(tree.CheckState(tree.NodeAtRow(row)), TCheckState::csCheckedNormal) << row;
  // One notice from the first Space and two from the second: row 0 was already ticked and is not
  // told again.
  EXPECT_EQ(checked, 3);
  EXPECT_EQ(tree.CheckState(tree.NodeAtRow(3)), TCheckState::csUncheckedNormal);
}

TEST(VirtualTreeTest, TypeAheadFindsByPrefixStepsOnOneLetterAndStartsAgainAfterThePause) {
  // Replaces the clock for the length of the test, so the pause between keys is moved by hand and
  // a slow machine cannot split a typed word.
  test::TFakeUiClockScope clock;
  TTreeFixture fixture(0);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  const std::vector<std::string> names{"alpha", "beta", "bravo", "Brick", "charlie", "bravado"};
  // Takes the name by the node's position, which is enough here as this tree is not sorted. The
  // handler is set before the rows are made.
  tree.OnGetText = [&](TVirtualStringTree&, TVirtualNode* pNode, TColumnIndex, TVSTTextType,
                       std::string& pText) { pText = names[pNode->Index]; };
  tree.SetRootNodeCount(static_cast<uint32_t>(names.size()));
  auto focused = [&] { return names[tree.FocusedNode()->Index]; };
  // Both letters form one prefix: "beta" fits the "b" but not the "br", so the focus ends on
  // "bravo". The "i" typed next makes it "bri".
  QTest::keyClicks(&tree, "br");
  EXPECT_EQ(focused(), "bravo");
  QTest::keyClicks(&tree, "i");
  EXPECT_EQ(focused(), "Brick"); // case is ignored
  // Moves the clock just past the pause, so the next letter begins a new prefix instead of making
  // "bric".
  clock->Advance(1001);
  QTest::keyClicks(&tree, "c");
  EXPECT_EQ(focused(), "charlie");
  clock->Advance(1001);
  QTest::keyClicks(&tree, "b");
  EXPECT_EQ(focused(), "bravado"); // the next one after the focused row
  // No pause before this one. "bb" begins no name, so the repeated letter counts as a step to the
  // next "b": from "bravado", the last row, on past the end and over "alpha" to "beta".
  QTest::keyClicks(&tree, "b");
  EXPECT_EQ(focused(), "beta"); // the same letter again steps on, round the end
  EXPECT_EQ(tree.SelectedCount(), 1u);
}

TEST(VirtualTreeTest, ClicksSelectCtrlAddsShiftExtendsAndBoxesAndButtonsAct) {
  TTreeFixture fixture(20);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  fixture.Click(fixture.RowPoint(3));
  EXPECT_EQ(fixture.SelectedRows(), (std::set<uint32_t>{3}));
  // Ctrl adds row 5 and makes it the fixed end of a range. The Shift click on row 8 therefore
  // selects 5 to 8 and drops row 3, which was selected before.
  fixture.Click(fixture.RowPoint(5), Qt::ControlModifier);
  EXPECT_EQ(fixture.SelectedRows(), (std::set<uint32_t>{3, 5}));
  fixture.Click(fixture.RowPoint(8), Qt::ShiftModifier);
  EXPECT_EQ(fixture.SelectedRows(), (std::set<uint32_t>{5, 6, 7, 8}));
  fixture.Click(fixture.RowPoint(6)); // a plain click on a selected row keeps only it
  EXPECT_EQ(fixture.SelectedRows(), (std::set<uint32_t>{6}));
  // The box is found by its hit position, so the click lands on the box and not on the row's text.
  fixture.Click(fixture.CheckBoxPoint(2));
  EXPECT_EQ(tree.CheckState(tree.NodeAtRow(2)), TCheckState::csCheckedNormal);
  EXPECT_EQ(fixture.SelectedRows(), (std::set<uint32_t>{6})); // a box click selects nothing

  // A node with children: its button opens it and the rows below move.
  uint32_t asked = 0;
  tree.OnInitChildren = [&](TVirtualStringTree&, TVirtualNode*, uint32_t& pCount) {
    ++asked;
    pCount = 4;
  };
  // The fixture leaves the root level out. It is shown here so that a top-level row has a button
  // to click.
  TVTPaintOptions paint = tree.PaintOptions();
  paint.Include(TVTPaintOption::toShowRoot);
  tree.SetPaintOptions(paint);
  TVirtualNode* parent = tree.NodeAtRow(1);
  // Only says that there are children; how many is asked when the node is opened. The count of
  // questions, 0 before and 1 after, checks that delay.
  tree.SetHasChildren(parent, true);
  EXPECT_EQ(asked, 0u); // the children are asked for only when needed
  QPoint button;
  // The loop ends at the first hit because the point is then no longer null. QPoint counts (0, 0)
  // as null, but a point of row 1 has a y above 0, so even a hit at x = 0 would be noticed.
  for (int x = 0; x < 60 && button.isNull(); ++x)
    if (tree.GetHitInfoAt(fixture.RowPoint(1, x))
            .HitPositions.Contains(THitPosition::hiOnItemButton))
      button = fixture.RowPoint(1, x);
  ASSERT_FALSE(button.isNull());
  fixture.Click(button);
  EXPECT_TRUE(tree.Expanded(parent));
  EXPECT_EQ(asked, 1u);
  // The 20 rows and the 4 children of row 1. The children come directly below their parent, so the
  // first one is row 2.
  EXPECT_EQ(tree.VisibleCount(), 24u);
  EXPECT_EQ(tree.RowOfNode(tree.GetFirstChild(parent)), 2u);
}

TEST(VirtualTreeTest, ARubberBandFromTheEmptyAreaSelectsTheRowsItCrosses) {
  TTreeFixture fixture(6);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  // Below the last of the six rows, with 30 pixels to spare: with rows of 20 at y = 150. The check
  // after it makes sure that this empty area is still inside the viewport.
  const QPoint below(100, 6 * tree.RowHeight() + 30);
  ASSERT_LT(below.y(), tree.viewport()->height());
  QTest::mousePress(tree.viewport(), Qt::LeftButton, {}, below);
  // Made by hand so that it carries the held left button in its buttons. The button argument
  // itself is NoButton, as a move is not caused by one.
  QMouseEvent move(QEvent::MouseMove, QPointF(fixture.RowPoint(3, 120)),
                   tree.viewport()->mapToGlobal(QPointF(fixture.RowPoint(3, 120))), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(tree.viewport(), &move);
  QTest::mouseRelease(tree.viewport(), Qt::LeftButton, {}, fixture.RowPoint(3, 120));
  // The band runs from below row 5 up to the middle of row 3. A row that is merely touched counts
  // as crossed.
  EXPECT_EQ(fixture.SelectedRows(), (std::set<uint32_t>{3, 4, 5}));
}

TEST(VirtualTreeTest, HeaderClicksSortWithTheArrowAndTheSecondFlipsTheDirection) {
  TTreeFixture fixture(200);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  TVTHeader& header = tree.Header();
  // Thirty pixels into the section, clear of the edge where a press would start to resize the
  // column.
  const QPoint kindCaption(header.sectionPosition(1) + 30, header.height() / 2);
  std::vector<TColumnIndex> clicked;
  tree.OnHeaderClick = [&](TVTHeader&, const TVTHeaderHitInfo& pInfo) {
    clicked.push_back(pInfo.Column);
  };
  auto kindOfRow = [&](uint32_t pRow) {
    return *tree.GetNodeData<uint32_t>(tree.NodeAtRow(pRow)) % 97;
  };
  QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, kindCaption);
  EXPECT_EQ(header.SortColumn(), 1);
  EXPECT_EQ(header.SortDirection(), TSortDirection::sdAscending);
  // The tree keeps its own sort column and direction, and QHeaderView keeps the arrow it paints.
  // Both are checked so that they cannot drift apart.
  EXPECT_EQ(header.sortIndicatorSection(), 1);
  EXPECT_EQ(header.sortIndicatorOrder(), Qt::AscendingOrder);
  // Not strictly rising: among 200 items, 0, 97 and 194 all have the kind 0. ASSERT stops at the
  // first wrong pair instead of reporting each one.
  for (uint32_t row = 1; row < 200; ++row)
    ASSERT_LE(kindOfRow(row - 1), kindOfRow(row)) << row;
  QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, kindCaption);
  EXPECT_EQ(header.SortDirection(), TSortDirection::sdDescending);
  EXPECT_EQ(header.sortIndicatorOrder(), Qt::DescendingOrder);
  for (uint32_t row = 1; row < 200; ++row)
    ASSERT_GE(kindOfRow(row - 1), kindOfRow(row)) << row;
  // Sorting by click does not swallow the click: the handler hears both, each with column 1.
  EXPECT_EQ(clicked, (std::vector<TColumnIndex>{1, 1}));
}

TEST(VirtualTreeTest, SortKeysOrderAsTheirBytesAndEqualKeysKeepTheirOrder) {
  // Long common beginnings, a key that begins another, a zero byte, bytes
  // above 0x7F (unsigned), an empty key and one key twice.
  const std::vector<std::string> keys{"beta",
                                      "alpha",
                                      "amd64_microsoft-windows-b",
                                      "amd64_microsoft-windows-a",
                                      "amd64_microsoft-windows",
                                      "ab",
                                      std::string("ab\0", 3),
                                      "a",
                                      "",
                                      "\xC3\xBC",
                                      "z",
                                      "alpha"};
  TTreeFixture fixture(0);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  int asked = 0;
  // The key is looked up by the item number in the node data, which stays with its node when rows
  // move.
  tree.OnGetSortKey = [&](TVirtualStringTree& pSender, TVirtualNode* pNode, TColumnIndex,
                          std::string& pKey) {
    ++asked;
    pKey = keys[*pSender.GetNodeData<uint32_t>(pNode)];
  };
  int compared = 0;
  // Leaves the result untouched and just counts. If the sort compared nodes in pairs despite the
  // keys, the count would show it.
  tree.OnCompareNodes = [&](TVirtualStringTree&, TVirtualNode*, TVirtualNode*, TColumnIndex, int&) {
    ++compared;
  };
  tree.SetRootNodeCount(static_cast<uint32_t>(keys.size()));
  for (const TSortDirection direction :
       {TSortDirection::sdAscending, TSortDirection::sdDescending}) {
    tree.Sort(nullptr, 0, TSortDirection::sdAscending); // back to a known order first
    tree.Sort(nullptr, 0, direction);
    // std::string compares bytes as unsigned values; stable_sort keeps ties.
    std::vector<uint32_t> expected(keys.size());
    for (uint32_t i = 0; i < expected.size(); ++i)
      expected[i] = i;
    // Descending swaps the two sides of the comparison; it does not turn the ascending result
    // round. So the two "alpha" keys, items 1 and 11, stay in that order in both directions.
    std::stable_sort(expected.begin(), expected.end(), [&](uint32_t pLeft, uint32_t pRight) {
      return direction == TSortDirection::sdAscending ? keys[pLeft] < keys[pRight]
                                                      : keys[pRight] < keys[pLeft];
    });
    std::vector<uint32_t> sorted;
    for (TVirtualNode* node = tree.GetFirst(); node; node = tree.GetNext(node))
      sorted.push_back(*tree.GetNodeData<uint32_t>(node));
    EXPECT_EQ(sorted, expected) << EnumIdentifier(direction);
  }
  // Each sort asked every node once and compared no pairs.
  EXPECT_EQ(asked, 4 * static_cast<int>(keys.size()));
  // Four sorts were run, two in each round, and none of them fell back to OnCompareNodes.
  EXPECT_EQ(compared, 0);
}

TEST(VirtualTreeTest, ALargeListSortedAgainByKeysKeepsTheOrderOfEqualKeys) {
  // Enough rows that a second sort reads the nodes in the order of memory,
  // which the first sort no longer matches, and that the sort's arrays are
  // made present on other threads while the keys are written; many keys
  // occur several times.
  constexpr uint32_t kCount = 70'000;
  // Spreads the items over 1000 keys, 70 items to each: items 0 and 1000 both get "group 0000",
  // item 1 gets "group 0919". The largest product is about 554 million and fits in 32 bits.
  auto keyOf = [](uint32_t pItem) { return fmt::format("group {:04}", pItem * 7919 % 1000); };
  TTreeFixture fixture(0);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  tree.OnGetSortKey = [&](TVirtualStringTree& pSender, TVirtualNode* pNode, TColumnIndex,
                          std::string& pKey) {
    pKey = keyOf(*pSender.GetNodeData<uint32_t>(pNode));
  };
  tree.SetRootNodeCount(kCount);
  auto rows = [&tree] {
    std::vector<uint32_t> items;
    for (TVirtualNode* node = tree.GetFirst(); node; node = tree.GetNext(node))
      items.push_back(*tree.GetNodeData<uint32_t>(node));
    return items;
  };
  // Kept from one direction to the next, as the tree keeps its order too. Each sort starts from
  // the result of the one before, so ties keep the order they last had and not that of the item
  // numbers.
  std::vector<uint32_t> expected(kCount);
  for (uint32_t i = 0; i < kCount; ++i)
    expected[i] = i;
  for (const TSortDirection direction :
       {TSortDirection::sdAscending, TSortDirection::sdDescending, TSortDirection::sdAscending}) {
    // Stable from the order before this sort.
    std::stable_sort(expected.begin(), expected.end(), [&](uint32_t pLeft, uint32_t pRight) {
      return direction == TSortDirection::sdAscending ? keyOf(pLeft) < keyOf(pRight)
                                                      : keyOf(pRight) < keyOf(pLeft);
    });
    tree.Sort(nullptr, 0, direction);
    ASSERT_EQ(rows(), expected) << EnumIdentifier(direction);
    // Looks up the last row's node and asks for its row again, so the search by row and the search
    // by node must agree in the new order.
    EXPECT_EQ(tree.RowOfNode(tree.NodeAtRow(kCount - 1)), kCount - 1);
  }
}

/// Sorts the rows of a tree whose sort keys are pKeys in each of pDirections
/// in turn: each order is std::stable_sort's of the order before.
void ExpectKeySortsLikeTheStableSort(const std::vector<std::string>& pKeys,
                                     std::initializer_list<TSortDirection> pDirections) {
  // Rows are made after the key handler is set. pKeys is used by reference while the tree sorts,
  // so it has to outlive this call, as a parameter does.
  TTreeFixture fixture(0);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  tree.OnGetSortKey = [&](TVirtualStringTree& pSender, TVirtualNode* pNode, TColumnIndex,
                          std::string& pKey) {
    pKey = pKeys[*pSender.GetNodeData<uint32_t>(pNode)];
  };
  tree.SetRootNodeCount(static_cast<uint32_t>(pKeys.size()));
  std::vector<uint32_t> expected(pKeys.size());
  for (uint32_t i = 0; i < expected.size(); ++i)
    expected[i] = i;
  for (const TSortDirection direction : pDirections) {
    // Sorts the previous expectation again in place and not a fresh list, because the tree also
    // starts from the order it has now.
    std::stable_sort(expected.begin(), expected.end(), [&](uint32_t pLeft, uint32_t pRight) {
      return direction == TSortDirection::sdAscending ? pKeys[pLeft] < pKeys[pRight]
                                                      : pKeys[pRight] < pKeys[pLeft];
    });
    tree.Sort(nullptr, 0, direction);
    std::vector<uint32_t> sorted;
    for (TVirtualNode* node = tree.GetFirst(); node; node = tree.GetNext(node))
      sorted.push_back(*tree.GetNodeData<uint32_t>(node));
    // ASSERT leaves this helper at the first wrong direction; the calling test then goes on to its
    // own end.
    ASSERT_EQ(sorted, expected) << EnumIdentifier(direction);
  }
}

TEST(VirtualTreeTest, KeysThatAgreeBeyondSixteenBytesSortByAllTheirBytes) {
  // Keys that share 15 to 33 bytes, then end or go on with a zero byte, an
  // "a" or a byte above 0x7F: the sort goes past the first sixteen bytes in
  // steps, and a key that ends within a step must still sort before the
  // keys it begins, also when they go on with zero bytes.
  const std::string common(40, 'x');
  std::vector<std::string> keys;
  uint32_t seed = 7;
  // A small generator with a fixed start, so each run builds the same keys. The unsigned product
  // wraps as intended, and the upper bits are used because the low bits of such a generator repeat
  // quickly.
  auto draw = [&seed](uint32_t pBelow) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % pBelow;
  };
  for (int i = 0; i < 3000; ++i) {
    // Lengths just below, at and just above 16 and 32, where a comparison in steps of sixteen
    // bytes passes from one step to the next.
    static const size_t cShared[] = {15, 16, 17, 31, 32, 33};
    std::string key = common.substr(0, cShared[draw(6)]);
    // Adds up to three bytes, picked from the literal by index; index 0 is a real zero byte. That
    // leaves 6 * 40 = 240 different keys for 3000 rows, so equal keys are plenty.
    for (uint32_t tail = draw(4); tail > 0; --tail)
      key += "\0a\xFF"[draw(3)];
    keys.push_back(std::move(key));
  }
  ExpectKeySortsLikeTheStableSort(
      keys, {TSortDirection::sdDescending, TSortDirection::sdAscending, TSortDirection::sdDescending});
}

TEST(VirtualTreeTest, ManyKeysWithLongSharedBeginningsSortAsTheirBytes) {
  // Enough keys that the sort goes by bytes, down to runs of more than a
  // few dozen keys that agree on all their first sixteen bytes; beginnings
  // shared by all, by many and by few; zero bytes and bytes above 0x7F;
  // keys that occur many times.
  std::vector<std::string> keys;
  uint32_t seed = 29;
  auto draw = [&seed](uint32_t pBelow) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % pBelow;
  };
  const std::string shared = "file number 00";
  for (int i = 0; i < 20000; ++i) {
    // Three keys in four begin with all 14 shared bytes, the others with 0 to 14 of them. The
    // random bytes added next therefore straddle the sixteenth byte for many keys.
    std::string key = shared.substr(0, draw(4) == 0 ? draw(15) : shared.size());
    for (uint32_t length = draw(24); length > 0; --length)
      key += "\0ab0\x7F\x80\xFF"[draw(7)];
    // About one key in five becomes sixteen "q" with none, one or two "z" behind them. That is
    // some 4000 rows with three different keys, all alike in their first sixteen bytes.
    if (draw(5) == 0)
      key = std::string(16, 'q') + std::string(draw(3), 'z'); // runs past sixteen bytes
    keys.push_back(std::move(key));
  }
  ExpectKeySortsLikeTheStableSort(
      keys, {TSortDirection::sdAscending, TSortDirection::sdDescending, TSortDirection::sdAscending});
}

TEST(VirtualTreeTest, TieKeysOrderOnlyTheRunsOfEqualSortKeys) {
  // Sort keys that end within and at the steps of sixteen bytes, with zero
  // bytes and bytes above 0x7F, many of them several times; tie keys with
  // equal ones among them. The order is that of the pair (sort key, tie
  // key), equal pairs in their former order, and only nodes whose sort key
  // occurs more than once are asked their tie key.
  const std::string common(40, 'x');
  std::vector<std::string> heads;
  std::vector<std::string> tails;
  uint32_t seed = 11;
  auto draw = [&seed](uint32_t pBelow) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % pBelow;
  };
  for (int i = 0; i < 3000; ++i) {
    static const size_t cShared[] = {0, 3, 15, 16, 17, 32, 33};
    // A head of length 0 is included, so together with no further bytes some sort keys are empty.
    std::string head = common.substr(0, cShared[draw(7)]);
    for (uint32_t rest = draw(4); rest > 0; --rest)
      head += "\0a\xFF"[draw(3)];
    heads.push_back(std::move(head));
    std::string tail;
    for (uint32_t rest = draw(20); rest > 0; --rest)
      tail += "\0b\xFE"[draw(3)];
    tails.push_back(std::move(tail));
  }
  // No generated head contains these letters, so at least one sort key is certain to occur once
  // and its tie key must not be asked for.
  heads.push_back("only once");
  tails.push_back("never asked");
  // How often each sort key occurs. It answers both questions of the test: which nodes may be
  // asked for a tie key, and how many.
  std::map<std::string, int> headCount;
  for (const std::string& head : heads)
    ++headCount[head];
  TTreeFixture fixture(0);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  tree.OnGetSortKey = [&](TVirtualStringTree& pSender, TVirtualNode* pNode, TColumnIndex,
                          std::string& pKey) {
    pKey = heads[*pSender.GetNodeData<uint32_t>(pNode)];
  };
  int asked = 0;
  bool askedALoneKey = false;
  tree.OnGetSortTieKey = [&](TVirtualStringTree& pSender, TVirtualNode* pNode, TColumnIndex,
                             std::string& pKey) {
    const uint32_t item = *pSender.GetNodeData<uint32_t>(pNode);
    ++asked;
    // Remembers a single wrong question for the whole test: |= keeps it true once any node with a
    // lone sort key was asked.
    askedALoneKey |= headCount[heads[item]] < 2;
    pKey = tails[item];
  };
  tree.SetRootNodeCount(static_cast<uint32_t>(heads.size()));
  std::vector<uint32_t> expected(heads.size());
  for (uint32_t i = 0; i < expected.size(); ++i)
    expected[i] = i;
  int repeated = 0;
  // Adds up the rows of the keys that occur more than once: counts of 3, 1 and 2 give 5. Each of
  // these rows has to be asked exactly once in a sort.
  for (const auto& [head, count] : headCount)
    repeated += count > 1 ? count : 0;
  for (const TSortDirection direction :
       {TSortDirection::sdAscending, TSortDirection::sdDescending, TSortDirection::sdAscending}) {
    // std::tie compares the sort key first and the tie key when those are equal, byte by byte as
    // std::string does. It holds references, so no key is copied while sorting.
    const auto pair = [&](uint32_t pItem) { return std::tie(heads[pItem], tails[pItem]); };
    std::stable_sort(expected.begin(), expected.end(), [&](uint32_t pLeft, uint32_t pRight) {
      return direction == TSortDirection::sdAscending ? pair(pLeft) < pair(pRight)
                                                      : pair(pRight) < pair(pLeft);
    });
    // Counted per sort: a tie key kept from the sort before, or asked for twice, would both give a
    // wrong number.
    asked = 0;
    tree.Sort(nullptr, 0, direction);
    std::vector<uint32_t> sorted;
    for (TVirtualNode* node = tree.GetFirst(); node; node = tree.GetNext(node))
      sorted.push_back(*tree.GetNodeData<uint32_t>(node));
    ASSERT_EQ(sorted, expected) << EnumIdentifier(direction);
    EXPECT_EQ(asked, repeated) << EnumIdentifier(direction);
  }
  EXPECT_FALSE(askedALoneKey);
}

TEST(VirtualTreeTest, TheSelectionTellsOncePerActionAndOncePerUpdate) {
  TTreeFixture fixture(50);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  int notices = 0;
  tree.OnChange = [&](TVirtualStringTree&, TVirtualNode*) { ++notices; };
  // Changes fifty rows and tells once. Home then leaves row 0 alone selected, and Shift+End
  // selects from there to the end, one notice for each key.
  tree.SelectAll();
  EXPECT_EQ(notices, 1);
  QTest::keyClick(&tree, Qt::Key_Home);
  EXPECT_EQ(notices, 2);
  QTest::keyClick(&tree, Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(notices, 3);
  // Eleven calls change the selection inside the update. Notices are held back until EndUpdate,
  // which tells once for all of them.
  tree.BeginUpdate();
  tree.ClearSelection();
  for (uint32_t row = 0; row < 10; ++row)
    tree.SetSelected(tree.NodeAtRow(row), true);
  EXPECT_EQ(notices, 3);
  tree.EndUpdate();
  EXPECT_EQ(notices, 4);
  EXPECT_EQ(tree.SelectedCount(), 10u);
}

TEST(VirtualTreeTest, DeletingSelectedAndFocusedNodesLeavesNothingDangling) {
  TTreeFixture fixture(30);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  fixture.Click(fixture.RowPoint(4));
  // Selects rows 4 to 9, six nodes with the focused one among them, so 24 of 30 remain after the
  // deletion.
  fixture.Click(fixture.RowPoint(9), Qt::ShiftModifier);
  tree.DeleteSelectedNodes();
  EXPECT_EQ(tree.SelectedCount(), 0u);
  EXPECT_EQ(tree.FocusedNode(), nullptr);
  EXPECT_EQ(tree.RootNodeCount(), 24u);
  // Painting and the key press use the selection and the focus again, and would run into a freed
  // node if either still pointed to one.
  fixture.Paint();
  QTest::keyClick(&tree, Qt::Key_Down);
  // With no focused node left, Down starts again at the first row.
  EXPECT_EQ(fixture.FocusedRow(), 0u);
  // Items 4 to 9 are gone, so row 4 now holds item 10.
  EXPECT_EQ(*tree.GetNodeData<uint32_t>(tree.NodeAtRow(4)), 10u);
}

TEST(VirtualTreeTest, TheSelectedNodesComeInTreeOrderThroughRandomChangesFewAndMany) {
  // A few selected nodes are kept in a list, many only in the nodes' bits;
  // both must answer as a walk over every node does, through selection
  // changes, sorts, deletions and clears, at every level.
  TVirtualStringTreeEx tree;
  tree.SetNodeDataSize(sizeof(uint32_t));
  TVTSelectionOptions selection = tree.SelectionOptions();
  selection.Include(TVTSelectionOption::toMultiSelect);
  tree.SetSelectionOptions(selection);
  // Compares instead of subtracting: the data are random 32-bit numbers, whose difference may not
  // fit in an int.
  tree.OnCompareNodes = [](TVirtualStringTree& pSender, TVirtualNode* pLeft, TVirtualNode* pRight,
                           TColumnIndex, int& pResult) {
    const uint32_t left = *pSender.GetNodeData<uint32_t>(pLeft);
    const uint32_t right = *pSender.GetNodeData<uint32_t>(pRight);
    pResult = left < right ? -1 : (left > right ? 1 : 0);
  };
  // A fixed seed: a failure at some step comes back at the same step in the next run.
  std::mt19937 random(27);
  const auto add = [&](TVirtualNode* pParent) {
    TVirtualNode* node = tree.AddChild(pParent);
    *tree.GetNodeData<uint32_t>(node) = static_cast<uint32_t>(random());
    return node;
  };
  // Makes 600 top-level nodes and three children for every seventh of them: 86 parents, 258
  // children, 858 nodes in all.
  const auto refill = [&] {
    for (int i = 0; i < 600; ++i) {
      TVirtualNode* node = add(nullptr);
      if (i % 7 == 0)
        for (int j = 0; j < 3; ++j)
          add(node);
    }
  };
  // The plain walk over all nodes that the tree's quicker answers are measured against.
  const auto all = [&] {
    std::vector<TVirtualNode*> nodes;
    for (TVirtualNode* node = tree.GetFirst(); node; node = tree.GetNext(node))
      nodes.push_back(node);
    return nodes;
  };
  refill();
  for (int step = 0; step < 3000; ++step) {
    // Taken anew in each step, because the step before may have deleted nodes or sorted them.
    std::vector<TVirtualNode*> nodes = all();
    // Deletions and clears can empty the tree. It is filled again, and this step ends here, since
    // there is no node to draw and random() % 0 is not defined.
    if (nodes.empty()) {
      refill();
      continue;
    }
    TVirtualNode* node = nodes[random() % nodes.size()];
    // Out of twenty draws, twelve set a single node, two delete one, and the rest change, sort or,
    // rarely, clear everything. So the selection wanders between few and many nodes.
    switch (random() % 20) {
    case 0:
      tree.SelectAll(false); // past the listed few
      break;
    case 1:
      tree.ClearSelection();
      break;
    case 2:
      tree.InvertSelection(false);
      break;
    case 3:
      tree.Sort(nullptr, 0,
                random() % 2 ? TSortDirection::sdAscending : TSortDirection::sdDescending);
      break;
    case 4:
      // A top-level node has no parent to sort under and the step leaves the tree as it is.
      // Sorting one parent's children changes the tree order of selected nodes below it.
      if (tree.NodeParent(node))
        tree.Sort(tree.NodeParent(node), 0, TSortDirection::sdDescending);
      break;
    case 5:
    case 6:
      tree.DeleteNode(node); // selected or not, perhaps with selected children
      break;
    case 7:
      // One step in a thousand, about three times in the whole run, so that the tree has time to
      // reach mixed states in between.
      if (random() % 50 == 0)
        tree.Clear();
      break;
    default:
      tree.SetSelected(node, random() % 3 != 0);
      break;
    }
    // Built by asking each node whether it is selected, without using the tree's own list. Count,
    // list and the first-next chain must each give the same nodes in the same order.
    std::vector<TVirtualNode*> expected;
    for (TVirtualNode* each : all())
      if (tree.Selected(each))
        expected.push_back(each);
    ASSERT_EQ(tree.SelectedCount(), expected.size()) << step;
    ASSERT_EQ(tree.GetSelectedNodes(), expected) << step;
    std::vector<TVirtualNode*> chained;
    for (TVirtualNode* each = tree.GetFirstSelected(); each; each = tree.GetNextSelected(each))
      chained.push_back(each);
    ASSERT_EQ(chained, expected) << step;
  }
}

// --- The program's tree -----------------------------------------------------------

using TS = TCheckState;

// One row of the table for the master box: the states to start from, the clicks made in order, and
// what the master box and the rows show afterwards.
struct TMasterCase {
  const char* Name;
  std::vector<TCheckState> Nodes; ///< Set inside one update (so the master follows them).
  std::vector<int> Clicks;        ///< Row check boxes; -1 is the master box.
  TCheckState Master;
  std::vector<TCheckState> After;
};

class MasterCheckboxTest : public testing::TestWithParam<TMasterCase> {};

TEST_P(MasterCheckboxTest, TheMasterBoxMirrorsAndDrivesTheNodes) {
  const TMasterCase& step = GetParam();
  TTreeFixture fixture(0);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  // Switched on while the tree is empty, so the master box is there before any state changes that
  // it has to follow.
  tree.SetShowMasterCheckbox(true);
  tree.BeginUpdate();
  tree.SetRootNodeCount(static_cast<uint32_t>(step.Nodes.size()));
  for (uint32_t i = 0; i < step.Nodes.size(); ++i)
    tree.SetCheckState(tree.NodeAtRow(i), step.Nodes[i]);
  tree.EndUpdate();
  // Clicks go through the real boxes on the screen, so hit testing, the row's state and the
  // master's answer are all exercised together.
  for (int click : step.Clicks) {
    if (click < 0)
      fixture.ClickMasterCheckBox();
    else
      fixture.Click(fixture.CheckBoxPoint(static_cast<uint32_t>(click)));
  }
  EXPECT_EQ(tree.Header().Columns()[0].CheckState(), step.Master);
  std::vector<TCheckState> after;
  for (uint32_t i = 0; i < step.Nodes.size(); ++i)
    after.push_back(tree.CheckState(tree.NodeAtRow(i)));
  EXPECT_EQ(after, step.After);
}

// Disabled rows neither change with the master nor count for it: in "MasterChecksEnabledNodesOnly"
// the master ends checked although row 1 stays unchecked. From a mixed state the first click
// checks the enabled rows and the second unchecks them.
INSTANTIATE_TEST_SUITE_P(
    Cases, MasterCheckboxTest,
    testing::Values(TMasterCase{"Empty", {}, {}, TS::csUncheckedNormal, {}},
                    TMasterCase{"OneNodeChecked",
                                {TS::csUncheckedNormal},
                                {0},
                                TS::csCheckedNormal,
                                {TS::csCheckedNormal}},
                    TMasterCase{"OneNodeUncheckedAgain",
                                {TS::csUncheckedNormal},
                                {0, 0},
                                TS::csUncheckedNormal,
                                {TS::csUncheckedNormal}},
                    TMasterCase{"ThreeCheckedFollowTheUpdate",
                                {TS::csCheckedNormal, TS::csCheckedNormal, TS::csCheckedNormal},
                                {},
                                TS::csCheckedNormal,
                                {TS::csCheckedNormal, TS::csCheckedNormal, TS::csCheckedNormal}},
                    TMasterCase{"ThreeWithOneUnchecked",
                                {TS::csCheckedNormal, TS::csCheckedNormal, TS::csCheckedNormal},
                                {1},
                                TS::csMixedNormal,
                                {TS::csCheckedNormal, TS::csUncheckedNormal, TS::csCheckedNormal}},
                    TMasterCase{"ThreeCheckedAgain",
                                {TS::csCheckedNormal, TS::csCheckedNormal, TS::csCheckedNormal},
                                {1, 1},
                                TS::csCheckedNormal,
                                {TS::csCheckedNormal, TS::csCheckedNormal, TS::csCheckedNormal}},
                    TMasterCase{"MasterChecksEnabledNodesOnly",
                                {TS::csUncheckedNormal, TS::csUncheckedDisabled,
                                 TS::csCheckedDisabled, TS::csUncheckedNormal},
                                {-1},
                                TS::csCheckedNormal,
                                {TS::csCheckedNormal, TS::csUncheckedDisabled,
                                 TS::csCheckedDisabled, TS::csCheckedNormal}},
                    TMasterCase{"MixedMasterChecksThenUnchecks",
                                {TS::csCheckedNormal, TS::csUncheckedDisabled,
                                 TS::csCheckedDisabled, TS::csUncheckedNormal},
                                {-1, -1},
                                TS::csUncheckedNormal,
                                {TS::csUncheckedNormal, TS::csUncheckedDisabled,
                                 TS::csCheckedDisabled, TS::csUncheckedNormal}}),
    [](const testing::TestParamInfo<TMasterCase>& pInfo) { return std::string(pInfo.param.Name); });

TEST(MasterCheckboxTest, AnEmptyTreeHasNothingToExpandAndAnUncheckedMaster) {
  TTreeFixture fixture(0);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  tree.SetShowMasterCheckbox(true);
  EXPECT_EQ(tree.CommonCheckState(), TCheckState::csUncheckedNormal);
  EXPECT_FALSE(tree.HasNonExpandedItems());
  // Neither call has a node to work on. Both must come back without one, and ExpandTo must also
  // accept a null node.
  tree.FullExpand();
  tree.ExpandTo(nullptr);
  EXPECT_EQ(tree.VisibleCount(), 0u);
}

struct TNameCase {
  const char* Component;
  const char* Accessible;
};

class AccessibleNameTest : public testing::TestWithParam<TNameCase> {};

TEST_P(AccessibleNameTest, TheNameComesFromTheComponentName) {
  // The rule is tested three times: as a function, as the name the tree gives itself, and as the
  // name an assistive program gets from the accessible interface.
  EXPECT_EQ(AccessibleNameFromComponentName(GetParam().Component), GetParam().Accessible);
  TVirtualStringTreeEx tree(nullptr, GetParam().Component);
  EXPECT_EQ(tree.accessibleName().toStdString(), GetParam().Accessible);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&tree);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), GetParam().Accessible);
}

// A space goes before a capital that follows a small letter, and an underscore becomes a space.
// "ResultList_Files" gets one space there, not two, and the run of capitals in "fileListXML" stays
// together. An empty name stays empty.
INSTANTIATE_TEST_SUITE_P(Names, AccessibleNameTest,
                         testing::Values(TNameCase{"SearchResultList", "Search Result List"},
                                         TNameCase{"ResultList_Files", "Result List Files"},
                                         TNameCase{"list", "list"}, TNameCase{"A_b_C", "A b C"},
                                         TNameCase{"fileListXML", "file List XML"},
                                         TNameCase{"", ""}));

TEST(AccessibleNameTest, AGivenNameStaysAndAMadeOneFollowsTheComponentName) {
  TVirtualStringTreeEx tree(nullptr, "ResultList");
  // The name made from "ResultList" is replaced, as nobody has given one by hand yet. After
  // setAccessibleName, a new object name must leave it alone.
  tree.setObjectName("PreviewList");
  EXPECT_EQ(tree.accessibleName().toStdString(), "Preview List");
  tree.setAccessibleName("Found files");
  tree.setObjectName("OtherList");
  EXPECT_EQ(tree.accessibleName().toStdString(), "Found files");
}

TEST(VirtualTreeExTest, TheProgramsTreeStartsWithItsOwnDefaults) {
  // Made without the fixture, whose constructor sets options of its own, so what is read here is
  // what the class starts with.
  TVirtualStringTreeEx tree;
  EXPECT_TRUE(tree.AutoOptions().Contains(TVTAutoOption::toAutoChangeScale));
  EXPECT_FALSE(tree.AutoOptions().Contains(TVTAutoOption::toAutoDeleteMovedNodes));
  for (TVTSelectionOption option :
       {TVTSelectionOption::toRightClickSelect, TVTSelectionOption::toSimpleDrawSelection,
        TVTSelectionOption::toAlwaysSelectNode})
    EXPECT_TRUE(tree.SelectionOptions().Contains(option)) << EnumIdentifier(option);
  for (TVTPaintOption option :
       {TVTPaintOption::toHideFocusRect, TVTPaintOption::toHotTrack,
        TVTPaintOption::toGhostedIfUnfocused, TVTPaintOption::toUseExplorerTheme})
    EXPECT_TRUE(tree.PaintOptions().Contains(option)) << EnumIdentifier(option);
  EXPECT_EQ(tree.DefaultNodeHeight(), 20);
  EXPECT_EQ(tree.ProgressDialog(), nullptr);
  EXPECT_FALSE(tree.ShowMasterCheckbox());
  // A drag offers every effect; the target chooses.
  EXPECT_EQ(tree.DragOperations(), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
  EXPECT_TRUE(tree.Header().ColorizeSortColumn());
  for (TVTHeaderOption option : {TVTHeaderOption::hoDblClickResize, TVTHeaderOption::hoHotTrack,
                                 TVTHeaderOption::hoAutoColumnPopupMenu})
    EXPECT_TRUE(tree.Header().Options().Contains(option)) << EnumIdentifier(option);
}

TEST(VirtualTreeExTest, InvertSelectionAndCheckallLeaveHiddenAndFilteredRowsAlone) {
  TTreeFixture fixture(8);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  // The nodes are collected before any is hidden. Afterwards the rows below move up, and
  // NodeAtRow(5) would be a different node.
  std::vector<TVirtualNode*> nodes;
  for (TVirtualNode* node = tree.GetFirst(); node; node = tree.GetNext(node))
    nodes.push_back(node);
  tree.SetIsVisible(nodes[2], false);
  tree.SetIsFiltered(nodes[5], true);
  tree.SetSelected(nodes[0], true);
  // Node 0 was selected and is cleared; nodes 1, 3, 4, 6 and 7 become selected. Nodes 2, hidden,
  // and 5, filtered out, stay unselected.
  tree.InvertSelection();
  for (size_t i = 0; i < nodes.size(); ++i)
    EXPECT_EQ(tree.Selected(nodes[i]), i != 0 && i != 2 && i != 5) << i;
  tree.Checkall();
  for (size_t i = 0; i < nodes.size(); ++i)
    EXPECT_EQ(tree.Checked(nodes[i]), i != 2 && i != 5) << i;
  // The counts include the nodes left alone: 2 and 5 are unchecked, and 0, 2 and 5 are unselected.
  EXPECT_EQ(tree.UnCheckedCount(), 2u);
  EXPECT_EQ(tree.UnSelectedCount(), 3u);
}

/// Sends a drag entering the tree and a drop on it, as the desktop does.
Qt::DropActions DropOffered(TVirtualStringTreeEx& pTree, Qt::MouseButtons pDragButtons,
                            Qt::DropActions pSourceAllows) {
  // Filled by the drop handler below, which refers to this variable. The handler is valid during
  // this call, so further drops have to go through this function, which sets a new one.
  Qt::DropActions offered;
  pTree.OnDragOver = [](TVirtualStringTree&, QObject*, Qt::KeyboardModifiers, Qt::MouseButtons,
                        TDragState, QPoint, TDropMode, Qt::DropActions&,
                        bool& pAccept) { pAccept = true; };
  // Records the effects at the moment of the drop, after the tree has worked out what to offer. It
  // stays empty if no drop is delivered.
  pTree.OnDragDrop = [&](TVirtualStringTree&, QObject*, const QMimeData*, Qt::KeyboardModifiers,
                         Qt::MouseButtons, QPoint, Qt::DropActions& pEffect,
                         TDropMode) { offered = pEffect; };
  QMimeData data;
  data.setText("/home/anna/report.pdf");
  const QPointF point(50, pTree.RowHeight() / 2.0);
  // Carries the mouse button that drags. The drop event after it has NoButton, as the button is
  // already released then, so the tree must remember which one it was.
  QDragEnterEvent enter(point.toPoint(), pSourceAllows, &data, pDragButtons, Qt::NoModifier);
  QApplication::sendEvent(pTree.viewport(), &enter);
  QDropEvent drop(point, pSourceAllows, &data, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(pTree.viewport(), &drop);
  return offered;
}

TEST(VirtualTreeExTest, ARightButtonDropOffersOnlyWhatTheSourceAllows) {
  TTreeFixture fixture(3);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  // The source allows copying alone, and the choice offered after a right-button drag must not
  // contain more than that.
  EXPECT_EQ(DropOffered(tree, Qt::RightButton, Qt::CopyAction), Qt::DropActions(Qt::CopyAction));
  EXPECT_TRUE(TVirtualStringTreeEx::RightButtonDrag());
  EXPECT_EQ(DropOffered(tree, Qt::RightButton, Qt::CopyAction | Qt::LinkAction),
            Qt::CopyAction | Qt::LinkAction);
  EXPECT_EQ(DropOffered(tree, Qt::LeftButton, Qt::CopyAction | Qt::MoveAction),
            Qt::CopyAction | Qt::MoveAction);
  // The flag belongs to the class and not to one tree, so a later left-button drag has to reset
  // it.
  EXPECT_FALSE(TVirtualStringTreeEx::RightButtonDrag());
  // The drag came from another program (no source here): it was accepted
  // with its own effects, not narrowed to a suggestion.
  EXPECT_EQ(tree.LastDropEffect(), static_cast<int32_t>((Qt::CopyAction | Qt::MoveAction).toInt()));
}

/// A progress control that counts how often it was shown and closed.
class TRecordingProgress : public TDummyProgressControl {
public:
  // Calls the base class first, so the control behaves as the dummy does and the count is all that
  // is added.
  void Show() override {
    TDummyProgressControl::Show();
    ++Shown;
  }
  // Counts the call and does nothing else.
  void Close() override { ++Closed; }
  int Shown = 0;
  int Closed = 0;
};

TEST(VirtualTreeExTest, ArrowKeysOpenAndCloseEverySelectedNodeWithTheProgressShown) {
  TTreeFixture fixture(0);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  // Each node that is opened gets two children. They are made on opening, which gives the progress
  // something to follow.
  tree.OnInitChildren = [](TVirtualStringTree&, TVirtualNode*, uint32_t& pCount) { pCount = 2; };
  tree.SetRootNodeCount(5);
  for (uint32_t row = 0; row < 5; ++row)
    tree.SetHasChildren(tree.NodeAtRow(row), true);
  auto progress = std::make_shared<TRecordingProgress>();
  tree.SetProgressDialog(progress);
  // The nodes are picked by row while all are closed. Once the first opens, the row numbers of the
  // others change, but the pointers still fit.
  std::vector<TVirtualNode*> chosen{tree.NodeAtRow(0), tree.NodeAtRow(2), tree.NodeAtRow(4)};
  for (TVirtualNode* node : chosen)
    tree.SetSelected(node, true);
  tree.SetFocusedNode(chosen[0]);
  QTest::keyClick(&tree, Qt::Key_Right);
  for (TVirtualNode* node : chosen)
    EXPECT_TRUE(tree.Expanded(node));
  // Row 1 lies between two selected nodes but is not selected itself, so it must stay closed.
  EXPECT_FALSE(tree.Expanded(tree.GetNextSibling(chosen[0])));
  // One step for each of the three selected nodes. The control is shown and closed once for the
  // whole action, not once per node.
  EXPECT_EQ(progress->GetMax(), 3);
  EXPECT_EQ(progress->GetPosition(), 3);
  EXPECT_EQ(progress->Shown, 1);
  EXPECT_EQ(progress->Closed, 1);
  // Then the key went on as usual: to the focused row's first child.
  EXPECT_EQ(tree.FocusedNode(), tree.GetFirstChild(chosen[0]));
  EXPECT_EQ(tree.SelectedCount(), 1u);

  for (TVirtualNode* node : chosen)
    tree.SetSelected(node, true);
  // The focus is on a child that the key had selected. It is taken out, so that exactly the three
  // parents are selected when Left is pressed.
  tree.SetSelected(tree.FocusedNode(), false);
  tree.SetFocusedNode(chosen[0]);
  QTest::keyClick(&tree, Qt::Key_Left);
  for (TVirtualNode* node : chosen)
    EXPECT_FALSE(tree.Expanded(node));

  // With one node selected only the key's own handling runs: it opens the
  // focused node alone.
  tree.ClearSelection();
  tree.SetSelected(chosen[1], true);
  tree.SetFocusedNode(chosen[1]);
  QTest::keyClick(&tree, Qt::Key_Right);
  EXPECT_TRUE(tree.Expanded(chosen[1]));
  EXPECT_FALSE(tree.Expanded(chosen[0]));
  EXPECT_FALSE(tree.Expanded(chosen[2]));
}

TEST(VirtualTreeExTest, FullExpandStopsWhenTheProgressIsCancelledAndAlwaysEndsItsUpdate) {
  TTreeFixture fixture(0);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  // Three levels: the top two have children.
  tree.OnInitNode = [&tree](TVirtualStringTree&, TVirtualNode*, TVirtualNode* pNode,
                            TVirtualNodeInitStates& pStates) {
    // Levels 0 and 1 announce children and level 2 does not, which keeps a full expansion finite.
    if (tree.GetNodeLevel(pNode) < 2)
      pStates.Include(TVirtualNodeInitState::ivsHasChildren);
  };
  int expansions = 0;
  auto progress = std::make_shared<TDummyProgressControl>();
  tree.OnInitChildren = [&](TVirtualStringTree&, TVirtualNode*, uint32_t& pCount) {
    pCount = 2;
    // Cancels from inside the work, while the third node is being opened. The count of exactly 3
    // below shows that no further node is opened after that.
    if (++expansions == 3)
      progress->Cancel();
  };
  tree.SetRootNodeCount(4);
  tree.SetProgressDialog(progress);
  tree.FullExpand();
  EXPECT_EQ(expansions, 3);
  // Leaving early must still pass through the end of the update; otherwise the tree would stay
  // frozen.
  EXPECT_FALSE(tree.IsUpdating());
  EXPECT_TRUE(tree.HasNonExpandedItems());
  // The cancelled control is taken away, so the expansions that follow run without one and to
  // their end.
  tree.SetProgressDialog(nullptr);
  // A subtree: every node below the first top-level node, and nothing after it.
  TVirtualNode* first = tree.GetFirst();
  tree.FullExpand(first);
  EXPECT_FALSE(tree.IsUpdating());
  // In tree order everything between a node and its next sibling is its subtree, so this loop
  // visits the first node and all below it. Levels 0 and 1 must be open; level 2 has nothing to
  // open.
  for (TVirtualNode* node = first; node != tree.GetNextSibling(first); node = tree.GetNext(node))
    EXPECT_EQ(tree.Expanded(node), tree.GetNodeLevel(node) < 2) << tree.GetNodeLevel(node);
  EXPECT_FALSE(tree.Expanded(tree.GetNextSibling(first)));
  EXPECT_EQ(tree.VisibleCount(), 4u + 2u + 4u); // 4 top-level rows, 2 children, 4 grandchildren
  tree.FullExpand();
  EXPECT_FALSE(tree.HasNonExpandedItems());
  // Each top-level node now shows itself, 2 children and 4 grandchildren: 4 * 7 = 28 rows.
  EXPECT_EQ(tree.VisibleCount(), 4u * (1 + 2 + 4));
}

TEST(VirtualTreeExTest, ASortDuringAnAutoSortUpdateWaitsForTheUpdatesEnd) {
  TTreeFixture fixture(50);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  tree.BeginUpdate();
  // The direction is set before the column, so the one sort that follows already runs downwards.
  tree.Header().SetSortDirection(TSortDirection::sdDescending);
  tree.Header().SetSortColumn(0);
  tree.SortTree();
  EXPECT_EQ(*tree.GetNodeData<uint32_t>(tree.NodeAtRow(0)), 0u); // not yet
  // The sort that was asked for inside the update runs now. Of items 0 to 49 the last name comes
  // first.
  tree.EndUpdate();
  EXPECT_EQ(*tree.GetNodeData<uint32_t>(tree.NodeAtRow(0)), 49u);
}

TEST(VirtualTreeExTest, TheSortColumnIsTintedAndTheOldOneGetsItsColourBack) {
  TTreeFixture fixture(5, 3);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  TVirtualTreeColumns& columns = tree.Header().Columns();
  // The expected tint is worked out from the tree's own background, so the test holds for light
  // and dark colours. The check that it differs from the background keeps the comparison from
  // passing with no tint at all.
  const TColor tint = TColorHelper::GetReducedColor(tree.BackgroundColor(), 0.04);
  tree.Header().SetSortColumn(1);
  EXPECT_FALSE(columns[1].Options().Contains(TVTColumnOption::coParentColor));
  EXPECT_EQ(columns[1].Color(), tint);
  EXPECT_NE(tint, tree.BackgroundColor());
  tree.Header().SetSortColumn(2);
  // Having the parent's colour again is what gives the column its old look; a colour merely set to
  // today's background would not follow a later change.
  EXPECT_TRUE(columns[1].Options().Contains(TVTColumnOption::coParentColor));
  EXPECT_EQ(columns[2].Color(), tint);
  tree.Header().SetColorizeSortColumn(false);
  EXPECT_TRUE(columns[2].Options().Contains(TVTColumnOption::coParentColor));
  // The deleted column is the sort column, so the header must drop the reference to it.
  columns.Delete(2);
  EXPECT_EQ(tree.Header().SortColumn(), NoColumn);
}

TEST(VirtualTreeExTest, ChevronsAreElevenPixelsAtNormalSizeAndTwentyTwoAtDoubleSize) {
  struct TCase {
    int Dpi;
    int Size;
    const char* Closed;
  };
  for (const TCase& step :
       {TCase{96, 11, "Chevron_Closed_11"}, TCase{192, 22, "Chevron_Closed_22"}}) {
    // Set before the tree is made, so that the tree is built for this resolution from the start.
    SetLogicalDpiForTesting(step.Dpi);
    TVirtualStringTreeEx tree;
    QImage plus, plusHot, plusSelectedHot, minus, minusHot, minusSelectedHot;
    QSize size;
    tree.PrepareChevronButtonBitmaps(tree, plus, plusHot, plusSelectedHot, minus, minusHot,
                                     minusSelectedHot, size);
    EXPECT_EQ(size, QSize(step.Size, step.Size)) << step.Dpi;
    // All three sizes must agree: the size reported, the size of the picture made, and the number
    // in the resource name.
    EXPECT_EQ(plus.size(), size);
    EXPECT_EQ(ChevronResourceName(false, false, size.width()), step.Closed);
    EXPECT_FALSE(ChevronResourceImage(step.Closed).isNull());
    EXPECT_NE(plus, minus);
    EXPECT_NE(plus, plusHot);
  }
  // The resolution was set outside any tree, so it is put back here, or later tests would run with
  // 192.
  SetLogicalDpiForTesting(0);
  // Two sizes of picture exist in these names, 11 and 22. A wanted size of 15 still takes the
  // small one, and 16 takes the large one.
  EXPECT_EQ(ChevronResourceName(true, true, 15), "Chevron_Opened_Hot_11");
  EXPECT_EQ(ChevronResourceName(true, false, 16), "Chevron_Opened_22");
  // A name without a picture gives a null image and not an error, so callers can test for it.
  EXPECT_TRUE(ChevronResourceImage("Chevron_Sideways_11").isNull());
}

TEST(VirtualTreeExTest, SetCheckedLeavesDisabledNodesAndGivesOthersABox) {
  TTreeFixture fixture(3);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  TVirtualNode* disabled = tree.NodeAtRow(0);
  TVirtualNode* plain = tree.NodeAtRow(1);
  tree.SetCheckState(disabled, TCheckState::csCheckedDisabled);
  // SetChecked passes over a disabled node, whereas SetCheckState, used the line before, writes
  // any state it is given.
  tree.SetChecked(disabled, false);
  EXPECT_EQ(tree.CheckState(disabled), TCheckState::csCheckedDisabled);
  // A node without a box could not show the state, so SetChecked gives it a plain check box first.
  tree.SetCheckType(plain, TCheckType::ctNone);
  tree.SetChecked(plain, true);
  EXPECT_EQ(tree.CheckType(plain), TCheckType::ctCheckBox);
  EXPECT_TRUE(tree.Checked(plain));
  // A box held down while checked still counts as checked for Checked(), and a mixed one does not.
  // CheckedCount is stricter and leaves pressed boxes out.
  tree.SetCheckState(plain, TCheckState::csCheckedPressed);
  EXPECT_TRUE(tree.Checked(plain));
  tree.SetCheckState(plain, TCheckState::csMixedNormal);
  EXPECT_FALSE(tree.Checked(plain));
}

TEST(VirtualTreeExTest, TheCheckedCountFollowsEveryWayAStateChangesOrANodeGoes) {
  TTreeFixture fixture(6);
  TVirtualStringTreeEx& tree = *fixture.Tree;
  // Counts by walking over all nodes, as a reference for the number the tree gives. It counts
  // csCheckedNormal alone, the same rule as CheckedCount.
  const auto walked = [&tree] {
    uint32_t count = 0;
    for (TVirtualNode* node = tree.GetFirst(); node; node = tree.GetNext(node))
      count += tree.CheckState(node) == TCheckState::csCheckedNormal ? 1 : 0;
    return count;
  };
  std::vector<TVirtualNode*> nodes;
  for (uint32_t row = 0; row < 6; ++row)
    nodes.push_back(tree.NodeAtRow(row));
  tree.SetChecked(nodes[0], true);
  tree.SetCheckState(nodes[1], TCheckState::csCheckedNormal);
  tree.SetCheckState(nodes[2], TCheckState::csCheckedNormal);
  tree.SetCheckState(nodes[3], TCheckState::csCheckedPressed); // not counted
  EXPECT_EQ(tree.CheckedCount(), 3u);
  EXPECT_EQ(tree.CheckedCount(), walked());
  // One leaves and one joins: node 1 becomes mixed, and node 3 goes from pressed to checked. The
  // count stays 3 although two states changed.
  tree.SetCheckState(nodes[1], TCheckState::csMixedNormal);
  tree.SetCheckState(nodes[3], TCheckState::csCheckedNormal);
  EXPECT_EQ(tree.CheckedCount(), 3u);
  // Radio buttons: checking one unchecks its checked siblings.
  tree.SetCheckType(nodes[4], TCheckType::ctRadioButton);
  tree.SetCheckType(nodes[5], TCheckType::ctRadioButton);
  tree.SetCheckState(nodes[4], TCheckState::csCheckedNormal);
  // Checking node 5 unchecks node 4 without a call for node 4. The count must see that change too:
  // nodes 0, 2, 3 and 5 make 4.
  tree.SetCheckState(nodes[5], TCheckState::csCheckedNormal);
  EXPECT_EQ(tree.CheckState(nodes[4]), TCheckState::csUncheckedNormal);
  EXPECT_EQ(tree.CheckedCount(), walked());
  // A checked node deleted, with a checked child of its own.
  TVirtualNode* child = tree.AddChild(nodes[0]);
  tree.SetCheckState(child, TCheckState::csCheckedNormal);
  EXPECT_EQ(tree.CheckedCount(), 5u);
  // Takes two checked nodes away at once, node 0 and its child, so the count falls from 5 to 3.
  tree.DeleteNode(nodes[0]);
  EXPECT_EQ(tree.CheckedCount(), 3u);
  EXPECT_EQ(tree.CheckedCount(), walked());
  tree.Clear();
  EXPECT_EQ(tree.CheckedCount(), 0u);
  // A node made again in a freed record starts unchecked.
  TVirtualNode* again = tree.AddChild(nullptr);
  EXPECT_EQ(tree.CheckState(again), TCheckState::csUncheckedNormal);
  EXPECT_EQ(tree.CheckedCount(), 0u);
}

TEST(VirtualTreeExTest, SelectedNodeObjectsComeInTreeOrder) {
  struct IItem {
    virtual ~IItem() = default;
    std::string Name;
  };
  TVirtualStringTreeEx tree;
  // The node data is a shared_ptr, which has to be constructed and destroyed properly, so the tree
  // is told the type and not just a number of bytes.
  tree.SetNodeDataType<std::shared_ptr<IItem>>();
  TVTSelectionOptions selection = tree.SelectionOptions();
  selection.Include(TVTSelectionOption::toMultiSelect);
  tree.SetSelectionOptions(selection);
  for (const char* name : {"a", "b", "c"}) {
    TVirtualNode* node = tree.AddChild(nullptr);
    auto item = std::make_shared<IItem>();
    item->Name = name;
    *tree.GetNodeData<std::shared_ptr<IItem>>(node) = item;
  }
  tree.AddChild(nullptr); // without data
  // Selected from the bottom up, rows 3, 2 and 0, so a list in the order of selecting would differ
  // from one in tree order.
  tree.SetSelected(tree.NodeAtRow(3), true);
  tree.SetSelected(tree.NodeAtRow(2), true);
  tree.SetSelected(tree.NodeAtRow(0), true);
  const std::vector<std::shared_ptr<IItem>> objects = tree.GetSelectedNodeObjects<IItem>();
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0]->Name, "a");
  EXPECT_EQ(objects[1]->Name, "c");
  // A selected node without an object gives a null entry instead of being left out, so the result
  // has one entry for each selected node and callers must check for null.
  EXPECT_EQ(objects[2], nullptr);
}

} // namespace
} // namespace norvane
