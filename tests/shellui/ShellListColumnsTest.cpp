// The columns of the base shell list: widths that come back after hiding,
// removal of a middle column (column N keeps showing sub-item N-1, the
// visual order stays), the insert position of a shown column, the name
// column that stays first, the remembered widths of any column number.
#include "../ui/FakeUiClock.h"
#include "TestShellList.h"
#include "shell/ColumnCatalogue.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <gtest/gtest.h>

namespace norvane::test {
namespace {

using C = TShellColumns;

class ShellListColumns : public ::testing::Test {
protected:
  void SetUp() override {
    fFolder.File("alpha.txt", 10);
    fFolder.File("beta.bin", 2000);
    fFolder.File("gamma.txt", 300);
    fList.resize(800, 400);
    fList.Open(fFolder.Path());
  }
  /// The text the view shows for an item in a column.
  std::string Shown(int pRow, const TVellShellListColumn& pColumn) {
    const QModelIndex index = fList.model()->index(pRow, pColumn.SubItemIndex() + 1);
    return fList.model()->data(index).toString().toStdString();
  }
  /// What the engine says of the item in a column.
  std::string Truth(int pRow, const TShellColumnId& pId) {
    TVistrel engine;
    engine.SetAbsoluteItemIdList(fList.Item(pRow)->AbsoluteItemIdList());
    return engine.GetColumnText(pId, false);
  }
  /// The sub-items are numbered without gaps, and the header shows the
  /// columns in collection order, section N showing sub-item N-1.
  void ExpectHeaderFollowsColumns() {
    std::vector<int> subItems;
    for (int i = 0; i < fList.Columns().Count(); ++i)
      subItems.push_back(fList.Columns()[i].SubItemIndex());
    std::sort(subItems.begin(), subItems.end());
    for (size_t i = 0; i < subItems.size(); ++i)
      EXPECT_EQ(subItems[i], static_cast<int>(i) - 1);
    for (int i = 0; i < fList.Columns().Count(); ++i) {
      const TVellShellListColumn& column = fList.Columns()[i];
      EXPECT_EQ(fList.header()->logicalIndex(i), column.SubItemIndex() + 1) << column.Caption();
      EXPECT_EQ(fList.model()
                    ->headerData(column.SubItemIndex() + 1, Qt::Horizontal)
                    .toString()
                    .toStdString(),
                column.Caption());
    }
  }

  TTempFolder fFolder;
  TTestShellList fList;
};

TEST_F(ShellListColumns, StartWithTheFolderDefaultsShowingTheirTexts) {
  ASSERT_EQ(fList.Columns().Count(), 4);
  EXPECT_TRUE(IsEqualShellColumnId(fList.Columns()[0].ShColumnId(), C::Name()));
  ExpectHeaderFollowsColumns();
  const int beta = fList.IndexOfCaption("beta.bin");
  ASSERT_GE(beta, 0);
  for (int i = 1; i < 4; ++i)
    EXPECT_EQ(Shown(beta, fList.Columns()[i]), Truth(beta, fList.Columns()[i].ShColumnId()))
        << fList.Columns()[i].Caption();
  EXPECT_EQ(fList.Columns().ToString().substr(0, 2), "\r\n");
}

TEST_F(ShellListColumns, HidingAndShowingAColumnReturnsItsWidth) {
  TVellShellListColumn* size = fList.Columns().GetColumnBySHColumnId(C::Size());
  ASSERT_NE(size, nullptr);
  size->SetWidth(150);
  EXPECT_EQ(fList.header()->sectionSize(size->SubItemIndex() + 1), 150);
  EXPECT_EQ(fList.HideColumn(C::Size()), -1);
  EXPECT_FALSE(fList.IsColumnVisible(C::Size()));
  EXPECT_EQ(fList.Columns().Count(), 3);
  EXPECT_EQ(fList.RememberedColumnWidth(1), -150);
  const int position = fList.ShowColumn(C::Size());
  ASSERT_GE(position, 0);
  EXPECT_EQ(fList.Columns()[position].Width(), 150);
  EXPECT_EQ(fList.header()->sectionSize(fList.Columns()[position].SubItemIndex() + 1), 150);
  EXPECT_EQ(fList.RememberedColumnWidth(1), 0);
  ExpectHeaderFollowsColumns();
}

TEST_F(ShellListColumns, HidingTheNameColumnOrAMissingOneChangesNothing) {
  EXPECT_EQ(fList.HideColumn(C::Name()), -2);
  EXPECT_EQ(fList.HideColumn(C::Owner()), -3);
  EXPECT_EQ(fList.Columns().Count(), 4);
  EXPECT_EQ(fList.ShowColumn(C::FromAddress()), -1) << "a column the folder does not offer";
}

TEST_F(ShellListColumns, RemovingAMiddleColumnKeepsTheSubItemsAndTheVisualOrder) {
  // Visual order: Name, Date modified, Type, Size (Date dragged in front).
  TVellShellListColumns& columns = fList.Columns();
  const std::string date = columns[3].Caption();
  fList.header()->moveSection(3, 1);
  ASSERT_EQ(columns[1].Caption(), date) << "the collection follows a header drag";
  fList.header()->moveSection(3, 2); // Size to the end... then Type before it
  const std::vector<std::string> before = fList.ColumnCaptions();
  EXPECT_EQ(fList.HideColumn(C::StorageType()), -1);
  std::vector<std::string> expected = before;
  expected.erase(std::find(expected.begin(), expected.end(), std::string("Type")));
  EXPECT_EQ(fList.ColumnCaptions(), expected);
  // Column N shows sub-item N-1 again, and each shows its own text.
  std::vector<int> subItems;
  for (int i = 0; i < columns.Count(); ++i)
    subItems.push_back(columns[i].SubItemIndex());
  std::vector<int> sorted = subItems;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int>{-1, 0, 1}));
  for (int row = 0; row < fList.ItemCount(); ++row)
    for (int i = 1; i < columns.Count(); ++i)
      EXPECT_EQ(Shown(row, columns[i]), Truth(row, columns[i].ShColumnId()))
          << fList.Item(row)->Caption() << " / " << columns[i].Caption();
  for (int i = 0; i < columns.Count(); ++i)
    EXPECT_EQ(fList.header()->logicalIndex(i), columns[i].SubItemIndex() + 1)
        << columns[i].Caption();
}

TEST_F(ShellListColumns, ShownColumnsLandByShellNumberAndUnpinnedCustomOnesStayLast) {
  TVellShellListColumns& columns = fList.Columns();
  TVellShellListColumn& custom = columns.Add(7);
  custom.SetCaption("Mine");
  ASSERT_EQ(fList.HideColumn(C::Size()), -1);
  ASSERT_EQ(fList.HideColumn(C::StorageType()), -1);
  // Name(0), Date(3), Mine: Type (2) goes before Date, Size (1) after Name,
  // Attributes (6) after Date, before the custom column.
  EXPECT_EQ(fList.ShowColumn(C::StorageType()), 1);
  EXPECT_EQ(fList.ShowColumn(C::Size()), 1);
  EXPECT_EQ(fList.ShowColumn(C::Attributes()), 4);
  EXPECT_EQ(columns[columns.Count() - 1].Caption(), "Mine");
  // A custom column pinned at 2 takes its place among the shell columns.
  custom.FixedPosition = 2;
  ASSERT_EQ(fList.HideColumn(C::Attributes()), -1);
  columns.Move(custom.Index(), 2);
  EXPECT_EQ(fList.GetColumnInsertPosition(custom), 2) << "after the column with key 1";
  EXPECT_THROW(columns.Add(7), EArgumentException);
  ExpectHeaderFollowsColumns();
}

TEST_F(ShellListColumns, CustomColumnsHideInPlaceAndComeBackWithTheirWidth) {
  TVellShellListColumn& custom = fList.Columns().Add(3);
  custom.SetWidth(70);
  EXPECT_EQ(fList.HideColumn(custom.ShColumnId()), -1);
  EXPECT_FALSE(custom.Visible());
  EXPECT_TRUE(fList.header()->isSectionHidden(custom.SubItemIndex() + 1));
  EXPECT_EQ(fList.HideColumn(custom.ShColumnId()), -3);
  EXPECT_EQ(fList.ShowColumn(custom.ShColumnId()), custom.Index());
  EXPECT_EQ(custom.Width(), 70);
  EXPECT_FALSE(fList.header()->isSectionHidden(custom.SubItemIndex() + 1));
}

TEST_F(ShellListColumns, WidthsAreRememberedForAnyColumnNumber) {
  // A folder kind may offer more columns than any fixed table holds.
  for (int number : {0, 319, 320, 4096}) {
    fList.SetRememberedColumnWidth(number, -77);
    EXPECT_EQ(fList.RememberedColumnWidth(number), -77) << number;
  }
  fList.SetMaxColumn(400);
  EXPECT_EQ(fList.GetMaxColumn(), 400);
  fList.SetMaxColumn(0);
  EXPECT_EQ(fList.GetMaxColumn(), 319);
  fList.ResetColumnWidths();
  EXPECT_EQ(fList.RememberedColumnWidth(4096), kNoRememberedWidth);
}

TEST_F(ShellListColumns, NothingMovesInFrontOfTheNameColumn) {
  const std::vector<std::string> before = fList.ColumnCaptions();
  fList.header()->moveSection(2, 0); // Type onto the name column's left half
  EXPECT_EQ(fList.ColumnCaptions(), before);
  EXPECT_EQ(fList.header()->logicalIndex(0), 0);
  fList.header()->moveSection(0, 2); // the name column itself
  EXPECT_EQ(fList.ColumnCaptions(), before);
  fList.header()->moveSection(2, 1); // Type right after it
  EXPECT_EQ(fList.ColumnCaptions()[1], before[2]);
  fList.SetNameColumnFixed(false);
  fList.header()->moveSection(3, 0);
  EXPECT_EQ(fList.ColumnCaptions()[0], before[3]);
}

TEST_F(ShellListColumns, LeavingTheReportStyleKeepsWidthsAndComingBackRecreatesColumns) {
  fList.Columns().GetColumnBySHColumnId(C::Size())->SetWidth(133);
  fList.SetViewStyle(TViewStyle::vsList);
  EXPECT_EQ(fList.Columns().Count(), 0);
  EXPECT_EQ(fList.RememberedColumnWidth(1), 133);
  EXPECT_EQ(fList.model()->columnCount(), 1) << "the names stay shown";
  EXPECT_EQ(fList.ItemCount(), 3);
  const int creations = fList.ColumnsCreations;
  fList.SetViewStyle(TViewStyle::vsReport);
  EXPECT_EQ(fList.ColumnsCreations, creations + 1);
  EXPECT_EQ(fList.Columns().Count(), 4);
  fList.SetViewStyle(TViewStyle::vsSmallIcon);
  EXPECT_EQ(fList.ItemCount(), 0) << "the small-icon style empties the list";
}

TEST_F(ShellListColumns, AutoSizeColumnTakesTheRestButKeepsAMinimum) {
  fList.SetAutoSizeColumn(2);
  for (int i = 0; i < fList.Columns().Count(); ++i)
    fList.Columns()[i].SetWidth(600);
  fList.AdjustAutoSizeColumn();
  EXPECT_EQ(fList.Columns()[2].Width(), 80);
  for (int i = 0; i < fList.Columns().Count(); ++i)
    fList.Columns()[i].SetWidth(100);
  fList.AdjustAutoSizeColumn();
  EXPECT_EQ(fList.Columns()[2].Width(), 100 + fList.viewport()->width() - 400);
}

} // namespace
} // namespace norvane::test

namespace norvane::test {
namespace {

TEST(ShellListFitting, ListStyleTakesTheWidestCaptionUpToTheMaximum) {
  TTempFolder folder;
  for (const char* name : {"ab", "abcdefgh", "abcdefghijklmnop"})
    folder.File(name, 1);
  TTestShellList list;
  list.Open(folder.Path());
  list.SetViewStyle(TViewStyle::vsList);
  const int widest = QFontMetrics(list.font()).horizontalAdvance("abcdefghijklmnop");
  list.AutoAdjustColumnWidths(10, widest - 1);
  EXPECT_EQ(list.DefaultColumnWidth(), widest - 1) << "capped at the maximum";
  list.AutoAdjustColumnWidths(10, widest + 100);
  EXPECT_EQ(list.DefaultColumnWidth(), widest + 20);
  list.AutoAdjustColumnWidths(widest + 50, widest + 100);
  EXPECT_EQ(list.DefaultColumnWidth(), widest + 70) << "the minimum counts as a caption";
}

TEST(ShellListFitting, ReportStyleWaitsForTheVisibleRowsThenFitsTheTexts) {
  TFakeUiClockScope clock;
  TTempFolder folder;
  folder.File("a-rather-long-file-name-for-fitting.txt", 1);
  TTestShellList list;
  list.resize(900, 300);
  list.Open(folder.Path());
  list.Columns()[0].SetWidth(30);
  list.AutoAdjustColumnWidths(0, 0);
  EXPECT_EQ(list.Columns()[0].Width(), 30) << "the row is not loaded yet";
  list.InitializeItem(*list.Item(0));
  clock->Advance(100);
  EXPECT_GT(list.Columns()[0].Width(),
            QFontMetrics(list.font()).horizontalAdvance("a-rather-long-file-name-for-fitting.txt"));
}

TEST(ShellListFitting, ExtraLargeAndJumboIconsSwitchToTheIconStyle) {
  TTestShellList list;
  list.SetShowJumboIcons(false);
  EXPECT_EQ(list.ViewStyle(), TViewStyle::vsReport) << "False changes nothing";
  list.SetShowExtraLargeIcons(true);
  EXPECT_TRUE(list.ShowExtraLargeIcons());
  EXPECT_EQ(list.ViewStyle(), TViewStyle::vsIcon);
  list.SetShowJumboIcons(true);
  EXPECT_FALSE(list.ShowExtraLargeIcons());
  EXPECT_TRUE(list.ShowJumboIcons());
}

} // namespace
} // namespace norvane::test

namespace norvane::test {
namespace {

TEST(ShellListCustomColumns, CreatedCustomColumnsArePinnedAndTakeTheSurplusTexts) {
  TTempFolder folder;
  folder.File("a.txt", 5);
  TTestShellList list;
  list.Open(folder.Path());
  list.OnCreateColumns = [&list](QObject*) {
    TVellShellListColumn& score = list.Columns().Add(1);
    score.SetCaption("Score");
    list.Columns().Move(score.Index(), 1); // between Name and Size
  };
  list.DoCreateColumns();
  TVellShellListColumn* score =
      list.Columns().GetColumnBySHColumnId(TShellColumns::CreateCustomId(1));
  ASSERT_NE(score, nullptr);
  EXPECT_EQ(score->Index(), 1);
  EXPECT_EQ(score->FixedPosition, 1) << "left of the last shell column: pinned";
  EXPECT_TRUE(list.Columns().HasCustomColumns());
  ASSERT_GE(list.ShowColumn(C::Attributes()), 0);
  EXPECT_EQ(score->Index(), 1) << "a shown shell column does not push it away";

  TVellCheckableListItem& item = *list.Item(0);
  item.SubItems();
  list.PrepareSubItems(item);
  item.RawSubItems().push_back("42"); // a descendant's text for its own column
  list.AssignCustomColumnTexts(item);
  ASSERT_EQ(static_cast<int>(item.RawSubItems().size()), list.Columns().Count() - 1);
  EXPECT_EQ(item.RawSubItems()[static_cast<size_t>(score->SubItemIndex())], "42");
  EXPECT_EQ(item.GetValue(TShellColumns::CreateCustomId(1), true), "42");
}

} // namespace
} // namespace norvane::test
