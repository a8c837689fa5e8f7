// The virtual tree as an accessibility client reads it (Qt's QAccessible, the
// tree that the AT-SPI bridge hands to a screen reader): a table with the
// shown rows, the visible columns in their order and the header's captions;
// a million rows cost only the rows asked for; a cell stays the same object
// while its node moves and is gone with its node, its columns or its tree;
// (the events of focus and selection changes need an active client: see
// VirtualTreeAtSpiTest.cpp).
#include "ui/VirtualTree.h"

#include <QAccessible>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvane {
namespace {

std::string NameOf(uint32_t pItem) {
  return fmt::format("item {:06}", pItem);
}

/// A list of pCount rows "item 000000", ... with the columns Name and Kind;
/// node data is the row's number when it was made.
class TAccessibleTreeFixture {
public:
  explicit TAccessibleTreeFixture(uint32_t pCount) {
    Tree = std::make_unique<TVirtualStringTreeEx>(nullptr, "SearchResultList");
    Tree->SetNodeDataSize(sizeof(uint32_t));
    Tree->OnInitNode = [](TVirtualStringTree& pSender, TVirtualNode*, TVirtualNode* pNode,
                          TVirtualNodeInitStates&) {
      *pSender.GetNodeData<uint32_t>(pNode) = pNode->Index;
    };
    Tree->OnGetText = [this](TVirtualStringTree& pSender, TVirtualNode* pNode, TColumnIndex pColumn,
                             TVSTTextType, std::string& pText) {
      const uint32_t item = *pSender.GetNodeData<uint32_t>(pNode);
      pText = pColumn <= 0 ? NameOf(item) : fmt::format("kind {}", item % 7);
      ++TextsAsked;
    };
    Tree->OnCompareNodes = [](TVirtualStringTree& pSender, TVirtualNode* pLeft,
                              TVirtualNode* pRight, TColumnIndex, int& pResult) {
      const uint32_t left = *pSender.GetNodeData<uint32_t>(pLeft);
      const uint32_t right = *pSender.GetNodeData<uint32_t>(pRight);
      pResult = left < right ? -1 : (left > right ? 1 : 0);
    };
    TVTHeaderOptions header = Tree->Header().Options();
    header.Include(TVTHeaderOption::hoVisible);
    Tree->Header().SetOptions(header);
    Tree->Header().Columns().Add().SetText("Name");
    Tree->Header().Columns().Add().SetText("Kind");
    TVTSelectionOptions selection = Tree->SelectionOptions();
    selection.Include(TVTSelectionOption::toMultiSelect);
    selection.Include(TVTSelectionOption::toFullRowSelect);
    Tree->SetSelectionOptions(selection);
    Tree->SetRootNodeCount(pCount);
    Tree->resize(420, 300);
    Tree->show();
  }

  QAccessibleInterface* Accessible() const {
    return QAccessible::queryAccessibleInterface(Tree.get());
  }
  QAccessibleTableInterface* Table() const {
    QAccessibleInterface* accessible = Accessible();
    return accessible ? accessible->tableInterface() : nullptr;
  }
  static std::string Name(QAccessibleInterface* pCell) {
    return pCell ? pCell->text(QAccessible::Name).toStdString() : "(none)";
  }

  std::unique_ptr<TVirtualStringTreeEx> Tree;
  int TextsAsked = 0;
};

TEST(VirtualTreeAccessibleTest, AMillionRowsAreATableOfTheShownRowsAskedForOnlyTheCellsRead) {
  TAccessibleTreeFixture fixture(1000000);
  QAccessibleInterface* accessible = fixture.Accessible();
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::Table);
  EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), "Search Result List");
  QAccessibleTableInterface* table = fixture.Table();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->rowCount(), 1000000);
  EXPECT_EQ(table->columnCount(), 2);
  EXPECT_EQ(table->columnDescription(0).toStdString(), "Name");
  EXPECT_EQ(table->columnDescription(1).toStdString(), "Kind");
  // The header's captions come first, then the rows.
  EXPECT_EQ(accessible->childCount(), (1000000 + 1) * 2);
  QAccessibleInterface* caption = accessible->child(1);
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->role(), QAccessible::ColumnHeader);
  EXPECT_EQ(TAccessibleTreeFixture::Name(caption), "Kind");

  fixture.TextsAsked = 0;
  QAccessibleInterface* last = table->cellAt(999999, 0);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->role(), QAccessible::Cell);
  EXPECT_EQ(TAccessibleTreeFixture::Name(last), NameOf(999999));
  EXPECT_EQ(TAccessibleTreeFixture::Name(table->cellAt(3, 1)), "kind 3");
  EXPECT_EQ(accessible->child(2 * (1 + 3) + 1), table->cellAt(3, 1));
  EXPECT_EQ(accessible->indexOfChild(table->cellAt(3, 1)), 2 * (1 + 3) + 1);
  EXPECT_EQ(last->parent(), accessible);
  QAccessibleTableCellInterface* cell = last->tableCellInterface();
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->rowIndex(), 999999);
  EXPECT_EQ(cell->columnIndex(), 0);
  ASSERT_EQ(cell->columnHeaderCells().size(), 1);
  EXPECT_EQ(TAccessibleTreeFixture::Name(cell->columnHeaderCells().front()), "Name");
  // A row far below the viewport is read, and is not on the screen.
  EXPECT_TRUE(last->state().invisible);
  EXPECT_FALSE(table->cellAt(0, 0)->state().invisible);
  EXPECT_LE(fixture.TextsAsked, 4);
  EXPECT_EQ(table->cellAt(1000000, 0), nullptr);
  EXPECT_EQ(table->cellAt(0, 2), nullptr);
}

TEST(VirtualTreeAccessibleTest, TheTableFollowsHiddenRowsAndColumnsAndTheColumnOrderOnScreen) {
  TAccessibleTreeFixture fixture(10);
  QAccessibleTableInterface* table = fixture.Table();
  ASSERT_NE(table, nullptr);
  TVirtualStringTree& tree = *fixture.Tree;
  tree.SetIsVisible(tree.NodeAtRow(2), false);
  EXPECT_EQ(table->rowCount(), 9);
  EXPECT_EQ(TAccessibleTreeFixture::Name(table->cellAt(2, 0)), NameOf(3));

  tree.Header().Columns()[1].SetPosition(0);
  EXPECT_EQ(table->columnDescription(0).toStdString(), "Kind");
  EXPECT_EQ(TAccessibleTreeFixture::Name(table->cellAt(0, 1)), NameOf(0));
  EXPECT_EQ(table->cellAt(0, 1)->tableCellInterface()->columnIndex(), 1);

  TVirtualTreeColumn& kind = tree.Header().Columns()[1];
  TVTColumnOptions options = kind.Options();
  options.Exclude(TVTColumnOption::coVisible);
  kind.SetOptions(options);
  EXPECT_EQ(table->columnCount(), 1);
  EXPECT_EQ(table->columnDescription(0).toStdString(), "Name");
  EXPECT_EQ(fixture.Accessible()->childCount(), (9 + 1) * 1);
}

TEST(VirtualTreeAccessibleTest, ACellStaysWithItsNodeAndGoesWithItsNodeColumnsOrTree) {
  auto fixture = std::make_unique<TAccessibleTreeFixture>(5);
  QAccessibleTableInterface* table = fixture->Table();
  ASSERT_NE(table, nullptr);
  TVirtualStringTree& tree = *fixture->Tree;
  QAccessibleInterface* first = table->cellAt(0, 0);
  ASSERT_NE(first, nullptr);
  const QAccessible::Id firstId = QAccessible::uniqueId(first);

  // Sorted the other way round, the cell is the same object in the last row.
  tree.SortTree(0, TSortDirection::sdDescending);
  EXPECT_EQ(first->tableCellInterface()->rowIndex(), 4);
  EXPECT_EQ(table->cellAt(4, 0), first);
  EXPECT_EQ(TAccessibleTreeFixture::Name(first), NameOf(0));
  // Collapsed away or hidden, it is no cell of the table until shown again.
  TVirtualNode* node = tree.NodeAtRow(4);
  tree.SetIsVisible(node, false);
  EXPECT_FALSE(first->isValid());
  EXPECT_EQ(first->tableCellInterface()->rowIndex(), -1);
  tree.SetIsVisible(node, true);
  EXPECT_TRUE(first->isValid());

  // Freed with its node: the id leads nowhere (a reader's stale reference
  // finds nothing instead of another row).
  tree.DeleteNode(tree.NodeAtRow(4));
  EXPECT_EQ(QAccessible::accessibleInterface(firstId), nullptr);
  QAccessibleInterface* kind = table->cellAt(0, 1);
  const QAccessible::Id kindId = QAccessible::uniqueId(kind);
  const QAccessible::Id captionId = QAccessible::uniqueId(fixture->Accessible()->child(0));
  // Removing a column moves the indexes of the others: every cell goes.
  tree.Header().Columns().Delete(0);
  EXPECT_EQ(QAccessible::accessibleInterface(kindId), nullptr);
  EXPECT_EQ(QAccessible::accessibleInterface(captionId), nullptr);
  EXPECT_EQ(table->columnCount(), 1);
  EXPECT_EQ(table->columnDescription(0).toStdString(), "Kind");

  QAccessibleInterface* row = table->cellAt(1, 0);
  const QAccessible::Id rowId = QAccessible::uniqueId(row);
  const QAccessible::Id tableId = QAccessible::uniqueId(fixture->Accessible());
  fixture.reset();
  EXPECT_EQ(QAccessible::accessibleInterface(rowId), nullptr);
  EXPECT_EQ(QAccessible::accessibleInterface(tableId), nullptr);
}

/// A tree of a class of its own, as the shell folder list is.
class TDerivedTree : public TVirtualStringTreeEx {
  Q_OBJECT
public:
  TDerivedTree() : TVirtualStringTreeEx(nullptr, "DerivedList") {}
};

// Qt keeps an interface per object and class: one asked for while the base
// class was being made (the accessible name set in its constructor) and
// one for the whole tree. The older lets go of the tree, so neither reads a
// tree that is gone (the sanitizers' build checks it).
TEST(VirtualTreeAccessibleTest, ATreeOfADerivedClassLeavesNoInterfaceOnItsEnd) {
  QAccessible::setActive(true);
  auto tree = std::make_unique<TDerivedTree>();
  tree->Header().Columns().Add().SetText("Name");
  tree->SetRootNodeCount(3);
  tree->show();
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(tree.get());
  ASSERT_NE(accessible, nullptr);
  ASSERT_NE(accessible->tableInterface(), nullptr);
  EXPECT_EQ(accessible->tableInterface()->rowCount(), 3);
  const QAccessible::Id id = QAccessible::uniqueId(accessible);
  tree.reset();
  EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr);
  QAccessible::setActive(false);
}

} // namespace
} // namespace norvane

#include "VirtualTreeAccessibleTest.moc"
