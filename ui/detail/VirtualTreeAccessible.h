// The accessible interface of TVirtualStringTree: what a screen reader (over
// AT-SPI) and the program's own accessibility lookup read of a tree. The tree
// is a table: one column per visible column of the header in its order on
// screen (one column for a tree without columns), one row per shown row, the
// header's captions as column header cells before the rows.
//
// A million rows stay cheap: the table answers its counts, cells, selection
// and focus from the node store when asked and makes nothing per row ahead of
// time. A cell's interface is made when a client asks for it and is kept (Qt
// caches it by id) for its node and column, so it stays the same object when
// the rows are sorted or grow; it is deleted when its node is freed, when
// the columns are removed, and with the tree. Nothing at all is made until an
// accessibility client (or a test) asks for the tree's interface, and no
// event is sent while no client is active.
//
// GUI thread only.
#pragma once

#include "ui/VirtualTreeTypes.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <unordered_map>
#include <vector>

namespace norvane {
class TVirtualStringTree;
}

namespace norvane::detail {

class TVirtualTreeAccessible;

/// Installs the factory that gives every TVirtualStringTree its interface;
/// once per process, the later calls do nothing. The tree's constructor
/// calls it.
void InstallVirtualTreeAccessibleFactory();

/// One cell of the table: a node's text in one column.
class TVirtualTreeCellAccessible : public QAccessibleInterface,
                                   public QAccessibleTableCellInterface {
public:
  TVirtualTreeCellAccessible(TVirtualTreeAccessible& pTable, TVirtualNode* pNode,
                             TColumnIndex pColumn)
      : fTable(pTable), fNode(pNode), fColumn(pColumn) {}

  TVirtualNode* Node() const { return fNode; }
  TColumnIndex Column() const { return fColumn; }

  // QAccessibleInterface
  /// While the node is a row and its column is shown.
  bool isValid() const override;
  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text pType) const override;
  void setText(QAccessible::Text, const QString&) override {}
  /// In screen coordinates; a row outside the viewport keeps its place
  /// (and is invisible).
  QRect rect() const override;
  QAccessible::Role role() const override { return QAccessible::Cell; }
  QAccessible::State state() const override;
  void* interface_cast(QAccessible::InterfaceType pType) override;

  // QAccessibleTableCellInterface
  bool isSelected() const override;
  QList<QAccessibleInterface*> columnHeaderCells() const override;
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  int columnIndex() const override;
  int rowIndex() const override;
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override;

private:
  TVirtualTreeAccessible& fTable; // Deletes this cell before it ends.
  TVirtualNode* fNode;
  TColumnIndex fColumn;
};

/// The caption of one column.
class TVirtualTreeHeaderCellAccessible : public QAccessibleInterface {
public:
  TVirtualTreeHeaderCellAccessible(TVirtualTreeAccessible& pTable, TColumnIndex pColumn)
      : fTable(pTable), fColumn(pColumn) {}

  TColumnIndex Column() const { return fColumn; }

  bool isValid() const override;
  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text pType) const override;
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override;
  QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
  QAccessible::State state() const override;

private:
  TVirtualTreeAccessible& fTable; // Deletes this cell before it ends.
  TColumnIndex fColumn;
};

/// The tree's own interface, made by the factory and owned by Qt's cache.
class TVirtualTreeAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
  explicit TVirtualTreeAccessible(TVirtualStringTree& pTree);
  ~TVirtualTreeAccessible() override;

  /// nullptr once the tree has ended.
  TVirtualStringTree* Tree() const { return fTree; }

  // --- Mapping ---------------------------------------------------------------
  /// The tree's columns shown, in their order on screen: the table's
  /// columns ({NoColumn} for a tree without columns).
  std::vector<TColumnIndex> TableColumns() const;
  /// Header cells come before the rows while the header is shown.
  bool HasHeaderRow() const;
  /// The cell of a node and column, made now when it was not; kept until
  /// the node or the column goes.
  QAccessibleInterface* CellOf(TVirtualNode* pNode, TColumnIndex pColumn) const;
  QAccessibleInterface* HeaderCellOf(TColumnIndex pColumn) const;
  /// The column of the cell that stands for a row in events and as the
  /// focus: the focused column when it is shown, else the first one on
  /// screen.
  TColumnIndex RowCellColumn() const;
  QAccessibleInterface* RowCellOf(TVirtualNode* pNode) const;

  // --- What the tree tells -----------------------------------------------------
  /// pNode is being freed: its cells go.
  void NodeFreed(TVirtualNode* pNode);
  /// Columns were removed or all cleared: every cell goes (column indexes
  /// moved).
  void ColumnsRemoved();
  /// The tree is ending (its nodes are freed already): every cell goes.
  void TreeDestroyed();
  /// The selection changed at the end of a user action or bulk change;
  /// pNode the one node concerned, nullptr for many. Sends events only
  /// while a client is active.
  static void SelectionChanged(TVirtualStringTree& pTree, TVirtualNode* pNode);
  /// The focused node or column changed, or the tree got the focus.
  static void FocusChanged(TVirtualStringTree& pTree);
  /// Rows were added, removed, moved, shown or hidden.
  static void RowsChanged(TVirtualStringTree& pTree);

  // QAccessibleInterface
  QAccessible::Role role() const override { return QAccessible::Table; }
  QAccessible::State state() const override;
  int childCount() const override;
  QAccessibleInterface* child(int pIndex) const override;
  int indexOfChild(const QAccessibleInterface* pChild) const override;
  QAccessibleInterface* childAt(int pX, int pY) const override;
  QAccessibleInterface* focusChild() const override;
  void* interface_cast(QAccessible::InterfaceType pType) override;

  // QAccessibleTableInterface
  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QAccessibleInterface* cellAt(int pRow, int pColumn) const override;
  int selectedCellCount() const override;
  QList<QAccessibleInterface*> selectedCells() const override;
  QString columnDescription(int pColumn) const override;
  QString rowDescription(int) const override { return {}; }
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override;
  int columnCount() const override;
  int rowCount() const override;
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override;
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int pRow) const override;
  bool selectRow(int pRow) override;
  bool selectColumn(int) override { return false; }
  bool unselectRow(int pRow) override;
  bool unselectColumn(int) override { return false; }
  /// The cells follow their nodes, so a change of the rows leaves them.
  void modelChange(QAccessibleTableModelChangeEvent*) override {}

private:
  void DeleteAllCells();

  TVirtualStringTree* fTree;
  struct TNodeCell {
    TColumnIndex Column;
    QAccessible::Id Id;
  };
  /// The cells made, by node. Mutable: a const query of a client makes them.
  mutable std::unordered_map<const TVirtualNode*, std::vector<TNodeCell>> fCells;
  mutable std::unordered_map<TColumnIndex, QAccessible::Id> fHeaderCells;
};

} // namespace norvane::detail
