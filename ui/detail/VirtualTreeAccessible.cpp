// The tree as a table for accessibility clients (see VirtualTreeAccessible.h).
#include "ui/detail/VirtualTreeAccessible.h"

#include "ui/VirtualStringTree.h"

#include <algorithm>
#include <climits>

namespace norvane::detail {

namespace {

// Returning null for other objects leaves them to Qt's remaining factories.
QAccessibleInterface* MakeTreeAccessible(const QString&, QObject* pObject) {
  // Asked once per class of the object's hierarchy until one answers: the
  // first ask, with the most derived class, gets the tree's interface.
  if (auto* tree = qobject_cast<TVirtualStringTree*>(pObject))
    return new TVirtualTreeAccessible(*tree);
  return nullptr;
}

/// The tree's interface when a client made it; nullptr otherwise.
TVirtualTreeAccessible* TableOf(TVirtualStringTree& pTree) {
  // The query makes and registers the interface when the tree has none yet, which is why the
  // callers here test QAccessible::isActive first.
  return dynamic_cast<TVirtualTreeAccessible*>(QAccessible::queryAccessibleInterface(&pTree));
}

// Accessibility counts are int while the tree's products are 64 bits wide: 3000000000 becomes
// 2147483647 instead of turning negative.
int ClampToInt(uint64_t pValue) {
  return static_cast<int>(std::min<uint64_t>(pValue, INT_MAX));
}

QString FromUtf8(const std::string& pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

/// Whether the tree shows pColumn as a table column.
bool ColumnShown(TVirtualStringTree& pTree, TColumnIndex pColumn) {
  const TVirtualTreeColumns& columns = pTree.Header().Columns();
  // NoColumn stands for the whole row and is a table column only in a tree that defines no
  // columns.
  if (pColumn == NoColumn)
    return columns.Count() == 0;
  // The index is checked first, so the header is not asked about a section it does not have.
  return columns.IsValidColumn(pColumn) && !pTree.Header().isSectionHidden(pColumn);
}

QRect ViewportOnScreen(TVirtualStringTree& pTree) {
  QWidget* viewport = pTree.viewport();
  return QRect(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
}

} // namespace

void InstallVirtualTreeAccessibleFactory() {
  // A plain flag without a lock: later calls do nothing, but two threads must not race for the
  // first one.
  static bool installed = false;
  if (installed)
    return;
  installed = true;
  QAccessible::installFactory(MakeTreeAccessible);
}

// --- Cell --------------------------------------------------------------------------

bool TVirtualTreeCellAccessible::isValid() const {
  // Worked out at each ask. A cell whose row or column is hidden stays registered and merely
  // reports itself invalid until it is shown again; the tree is null once it has been destroyed.
  TVirtualStringTree* tree = fTable.Tree();
  return tree && tree->FullyVisible(fNode) && ColumnShown(*tree, fColumn);
}

QWindow* TVirtualTreeCellAccessible::window() const {
  return fTable.window();
}

QAccessibleInterface* TVirtualTreeCellAccessible::parent() const {
  return &fTable;
}

QString TVirtualTreeCellAccessible::text(QAccessible::Text pType) const {
  TVirtualStringTree* tree = fTable.Tree();
  // Only the name is answered; descriptions, values and other kinds of text come back empty.
  if (!tree || pType != QAccessible::Name || !isValid())
    return {};
  return FromUtf8(tree->Text(fNode, fColumn));
}

QRect TVirtualTreeCellAccessible::rect() const {
  TVirtualStringTree* tree = fTable.Tree();
  if (!tree || !isValid())
    return {};
  QRect cell = tree->GetDisplayRect(fNode, fColumn);
  // Without columns the cell is the whole row, so it spans the viewport.
  if (fColumn == NoColumn)
    cell.setWidth(tree->viewport()->width());
  // Accessibility clients expect screen coordinates, while the tree's rectangle is relative to its
  // viewport.
  return cell.translated(tree->viewport()->mapToGlobal(QPoint(0, 0)));
}

QAccessible::State TVirtualTreeCellAccessible::state() const {
  QAccessible::State state;
  TVirtualStringTree* tree = fTable.Tree();
  if (!tree || !isValid()) {
    // An invalid cell reports nothing else, since the queries below are meant for a node that is
    // shown.
    state.invalid = true;
    return state;
  }
  state.selectable = true;
  state.selected = tree->Selected(fNode);
  state.focusable = true;
  // One cell stands for the focused row: the one RowCellColumn picks, which is also the one focus
  // events and focusChild name. The row's other cells must not claim the focus as well.
  state.focused =
      tree->hasFocus() && tree->FocusedNode() == fNode && fTable.RowCellColumn() == fColumn;
  state.disabled = tree->IsDisabled(fNode);
  // A cell scrolled out of view is still valid, only invisible, so clients can go on reading it.
  if (!ViewportOnScreen(*tree).intersects(rect()))
    state.invisible = true;
  // The check box and the expand state belong to the main column; reporting them on the other
  // cells would repeat them across the row.
  const bool main = fColumn == NoColumn || fColumn == tree->Header().MainColumn();
  if (main && tree->MiscOptions().Contains(TVTMiscOption::toCheckSupport) &&
      fNode->CheckType != TCheckType::ctNone) {
    state.checkable = true;
    const TCheckKind kind = CheckKindOf(fNode->CheckState);
    // An unchecked box leaves both flags false; checkable alone then tells it from a node without
    // a box.
    state.checked = kind == TCheckKind::ckChecked;
    state.checkStateMixed = kind == TCheckKind::ckMixed;
  }
  if (main && tree->HasChildren(fNode)) {
    // Set only for nodes with children, so a leaf is neither expanded nor collapsed.
    state.expandable = true;
    state.expanded = tree->Expanded(fNode);
    state.collapsed = !state.expanded;
  }
  return state;
}

void* TVirtualTreeCellAccessible::interface_cast(QAccessible::InterfaceType pType) {
  // The cast to the interface type matters: with several base classes that part may lie at another
  // address, and the caller casts the void pointer straight back to it.
  if (pType == QAccessible::TableCellInterface)
    return static_cast<QAccessibleTableCellInterface*>(this);
  return nullptr;
}

bool TVirtualTreeCellAccessible::isSelected() const {
  TVirtualStringTree* tree = fTable.Tree();
  // Selection is kept per node, so the cells of one row give the same answer.
  return tree && tree->Selected(fNode);
}

QList<QAccessibleInterface*> TVirtualTreeCellAccessible::columnHeaderCells() const {
  if (!fTable.HasHeaderRow() || fColumn == NoColumn)
    return {};
  return {fTable.HeaderCellOf(fColumn)};
}

// The position among the shown columns, not the tree's own index: with columns 0 and 2 shown,
// column 2 has position 1. A hidden column gives -1.
int TVirtualTreeCellAccessible::columnIndex() const {
  const std::vector<TColumnIndex> columns = fTable.TableColumns();
  const auto found = std::find(columns.begin(), columns.end(), fColumn);
  return found == columns.end() ? -1 : static_cast<int>(found - columns.begin());
}

int TVirtualTreeCellAccessible::rowIndex() const {
  TVirtualStringTree* tree = fTable.Tree();
  if (!tree)
    return -1;
  const uint32_t row = tree->RowOfNode(fNode);
  // Counts data rows only; the header row is not included here, though it is in indexOfChild. A
  // row at or past VisibleCount means the node is not shown.
  return row < tree->VisibleCount() && row <= INT_MAX ? static_cast<int>(row) : -1;
}

QAccessibleInterface* TVirtualTreeCellAccessible::table() const {
  return &fTable;
}

// --- Header cell -------------------------------------------------------------------

bool TVirtualTreeHeaderCellAccessible::isValid() const {
  TVirtualStringTree* tree = fTable.Tree();
  // Does not ask whether the header itself is visible: with a hidden header the cell stays valid,
  // and state() reports it invisible.
  return tree && fColumn != NoColumn && ColumnShown(*tree, fColumn);
}

QWindow* TVirtualTreeHeaderCellAccessible::window() const {
  return fTable.window();
}

QAccessibleInterface* TVirtualTreeHeaderCellAccessible::parent() const {
  return &fTable;
}

QString TVirtualTreeHeaderCellAccessible::text(QAccessible::Text pType) const {
  // isValid also proves that the tree is still there, so Tree() can be dereferenced below.
  if (pType != QAccessible::Name || !isValid())
    return {};
  return FromUtf8(fTable.Tree()->Header().Columns()[fColumn].Text());
}

QRect TVirtualTreeHeaderCellAccessible::rect() const {
  if (!isValid())
    return {};
  const TVTHeader& header = fTable.Tree()->Header();
  if (header.isHidden())
    return {};
  // The section's position is relative to the header's viewport and follows horizontal scrolling;
  // the translation below makes it a screen rectangle.
  const QRect section(header.sectionViewportPosition(fColumn), 0, header.sectionSize(fColumn),
                      header.height());
  return section.translated(header.viewport()->mapToGlobal(QPoint(0, 0)));
}

QAccessible::State TVirtualTreeHeaderCellAccessible::state() const {
  QAccessible::State state;
  if (!isValid())
    state.invalid = true;
  else if (fTable.Tree()->Header().isHidden())
    state.invisible = true;
  return state;
}

// --- Table -------------------------------------------------------------------------

TVirtualTreeAccessible::TVirtualTreeAccessible(TVirtualStringTree& pTree)
    : QAccessibleWidget(&pTree, QAccessible::Table), fTree(&pTree) {
  // Qt keeps one interface per object and class: a tree of a derived class
  // asked for while its base was being made (its accessible name) gets a
  // second one. Only the newest hears of the tree's end, so the older one
  // lets go of the tree now instead of pointing at it once it is gone.
  if (pTree.fAccessible)
    pTree.fAccessible->TreeDestroyed();
  // The way back from the tree to its newest interface. The destructor clears it again.
  pTree.fAccessible = this;
}

TVirtualTreeAccessible::~TVirtualTreeAccessible() {
  // Cells hold a reference to this table, so they must go before it does.
  DeleteAllCells();
  // An interface that already let go of the tree has a null fTree here and so leaves the pointer
  // to its successor untouched.
  if (fTree)
    fTree->fAccessible = nullptr;
}

// The one source for the table's columns; indexes, counts and lookups build on it. A tree without
// columns counts as one column, NoColumn. If columns exist but none is visible the list is empty,
// so callers test for that before they divide by its size or take its front.
std::vector<TColumnIndex> TVirtualTreeAccessible::TableColumns() const {
  if (!fTree)
    return {};
  const TVirtualTreeColumns& columns = fTree->Header().Columns();
  if (columns.Count() == 0)
    return {NoColumn};
  return columns.GetVisibleColumns();
}

bool TVirtualTreeAccessible::HasHeaderRow() const {
  // A header without columns has no cells, so the option alone does not make a header row.
  return fTree && fTree->Header().Columns().Count() > 0 &&
         fTree->Header().Options().Contains(TVTHeaderOption::hoVisible);
}

// Cells are made at the first ask and then reused, so a client gets the same object for the same
// node and column. Qt's registry owns them and the map keeps just their ids; they end through
// deleteAccessibleInterface, not through delete.
QAccessibleInterface* TVirtualTreeAccessible::CellOf(TVirtualNode* pNode,
                                                     TColumnIndex pColumn) const {
  if (!fTree || !pNode)
    return nullptr;
  // Creates an empty list for a new node. The reference stays good below, as nothing is added to
  // the map before the cell is stored.
  std::vector<TNodeCell>& cells = fCells[pNode];
  for (const TNodeCell& cell : cells)
    if (cell.Column == pColumn)
      return QAccessible::accessibleInterface(cell.Id);
  // The interface's queries are const, yet a cell keeps a reference to a table it may have to
  // change.
  auto* made =
      new TVirtualTreeCellAccessible(const_cast<TVirtualTreeAccessible&>(*this), pNode, pColumn);
  cells.push_back({pColumn, QAccessible::registerAccessibleInterface(made)});
  return made;
}

QAccessibleInterface* TVirtualTreeAccessible::HeaderCellOf(TColumnIndex pColumn) const {
  if (!fTree || pColumn == NoColumn)
    return nullptr;
  // Header cells are kept by column index in a map of their own, since they belong to no node.
  const auto found = fHeaderCells.find(pColumn);
  if (found != fHeaderCells.end())
    return QAccessible::accessibleInterface(found->second);
  auto* made =
      new TVirtualTreeHeaderCellAccessible(const_cast<TVirtualTreeAccessible&>(*this), pColumn);
  fHeaderCells.emplace(pColumn, QAccessible::registerAccessibleInterface(made));
  return made;
}

// Chooses the cell that speaks for a whole row in focus and selection events: the focused column
// when it is shown, else the first one. With columns 0 and 2 shown and column 1 focused, the
// answer is 0.
TColumnIndex TVirtualTreeAccessible::RowCellColumn() const {
  const std::vector<TColumnIndex> columns = TableColumns();
  if (!fTree || columns.empty())
    return NoColumn;
  const TColumnIndex focused = fTree->FocusedColumn();
  const bool shown = std::find(columns.begin(), columns.end(), focused) != columns.end();
  return shown ? focused : columns.front();
}

QAccessibleInterface* TVirtualTreeAccessible::RowCellOf(TVirtualNode* pNode) const {
  return fTree ? CellOf(pNode, RowCellColumn()) : nullptr;
}

// Must be called when a node is freed: the map is keyed by address, and a new node at the same
// address would otherwise inherit the old one's cells.
void TVirtualTreeAccessible::NodeFreed(TVirtualNode* pNode) {
  if (fCells.empty())
    return;
  const auto found = fCells.find(pNode);
  if (found == fCells.end())
    return;
  // The list is moved out and its entry erased before the first deletion, so that a call coming
  // back in meanwhile does not find half-deleted cells.
  const std::vector<TNodeCell> cells = std::move(found->second);
  fCells.erase(found);
  for (const TNodeCell& cell : cells)
    QAccessible::deleteAccessibleInterface(cell.Id);
}

void TVirtualTreeAccessible::ColumnsRemoved() {
  // Cells of the remaining columns go too: they hold a column index, which may name another column
  // after a removal. They are made again when asked for.
  DeleteAllCells();
}

void TVirtualTreeAccessible::TreeDestroyed() {
  // Cells go while fTree is still set. With it null afterwards, the table's methods answer with
  // empty results until Qt deletes the interface.
  DeleteAllCells();
  fTree = nullptr;
}

void TVirtualTreeAccessible::DeleteAllCells() {
  // Taken out first: a deleted cell must find no map in the middle of a
  // change.
  const auto cells = std::move(fCells);
  const auto headerCells = std::move(fHeaderCells);
  // A moved-from map is valid but its content is unspecified, so it is emptied explicitly before
  // it is used again.
  fCells.clear();
  fHeaderCells.clear();
  for (const auto& [node, list] : cells)
    for (const TNodeCell& cell : list)
      QAccessible::deleteAccessibleInterface(cell.Id);
  for (const auto& [column, id] : headerCells)
    QAccessible::deleteAccessibleInterface(id);
}

// With a node it reports that row as added or removed. With null, or a node being deleted, it
// reports a change somewhere in the tree.
void TVirtualTreeAccessible::SelectionChanged(TVirtualStringTree& pTree, TVirtualNode* pNode) {
  if (!QAccessible::isActive())
    return;
  TVirtualTreeAccessible* table = TableOf(pTree);
  if (!table)
    return;
  if (pNode && !pNode->Has(TVirtualNodeState::vsDeleting)) {
    // A row that is not shown has no valid cell for the event to name.
    if (!pTree.FullyVisible(pNode))
      return;
    QAccessibleEvent event(table->RowCellOf(pNode), pTree.Selected(pNode)
                                                        ? QAccessible::SelectionAdd
                                                        : QAccessible::SelectionRemove);
    QAccessible::updateAccessibility(&event);
    return;
  }
  // Sent on the tree itself, so the event needs no cell and suits a change of many rows.
  QAccessibleEvent within(&pTree, QAccessible::SelectionWithin);
  QAccessible::updateAccessibility(&within);
  // A change to one selected row (a click, a key) names the row.
  if (pTree.SelectedCount() == 1)
    if (TVirtualNode* selected = pTree.GetFirstSelected();
        selected && pTree.FullyVisible(selected)) {
      QAccessibleEvent event(table->RowCellOf(selected), QAccessible::Selection);
      QAccessible::updateAccessibility(&event);
    }
}

void TVirtualTreeAccessible::FocusChanged(TVirtualStringTree& pTree) {
  // Without the keyboard focus on the tree, a focus event would draw the client away from the
  // widget that really has it.
  if (!QAccessible::isActive() || !pTree.hasFocus())
    return;
  TVirtualNode* node = pTree.FocusedNode();
  if (!node || !pTree.FullyVisible(node))
    return;
  TVirtualTreeAccessible* table = TableOf(pTree);
  if (!table)
    return;
  QAccessibleEvent event(table->RowCellOf(node), QAccessible::Focus);
  QAccessible::updateAccessibility(&event);
}

void TVirtualTreeAccessible::RowsChanged(TVirtualStringTree& pTree) {
  if (!QAccessible::isActive())
    return;
  // A reset tells clients to drop what they remember of rows and positions. No cells are deleted
  // here: they are tied to nodes, and rowIndex looks the row up afresh.
  QAccessibleTableModelChangeEvent event(&pTree, QAccessibleTableModelChangeEvent::ModelReset);
  QAccessible::updateAccessibility(&event);
}

QAccessible::State TVirtualTreeAccessible::state() const {
  QAccessible::State state = QAccessibleWidget::state();
  // Adds to the widget's own state; a tree that selects a single row keeps that state unchanged.
  if (fTree && fTree->SelectionOptions().Contains(TVTSelectionOption::toMultiSelect)) {
    state.multiSelectable = true;
    state.extSelectable = true;
  }
  return state;
}

int TVirtualTreeAccessible::childCount() const {
  if (!fTree)
    return 0;
  // Multiplied in 64 bits and capped afterwards. Ten rows of three columns with a header give (10
  // + 1) * 3 = 33 children.
  const uint64_t rows = uint64_t{fTree->VisibleCount()} + (HasHeaderRow() ? 1 : 0);
  return ClampToInt(rows * TableColumns().size());
}

QAccessibleInterface* TVirtualTreeAccessible::child(int pIndex) const {
  const std::vector<TColumnIndex> columns = TableColumns();
  if (!fTree || pIndex < 0 || columns.empty())
    return nullptr;
  // Children run row by row with the header row first. With three columns and a header, child 7 is
  // in row 7 / 3 = 2 and column 7 % 3 = 1; less the header that is data row 1.
  int64_t row = pIndex / static_cast<int64_t>(columns.size());
  const TColumnIndex column = columns[static_cast<size_t>(pIndex) % columns.size()];
  if (HasHeaderRow()) {
    if (row == 0)
      return HeaderCellOf(column);
    --row;
  }
  if (row >= fTree->VisibleCount())
    return nullptr;
  return CellOf(fTree->NodeAtRow(static_cast<uint32_t>(row)), column);
}

// The inverse of child(): both must use the same order, or a client that walks by index ends up at
// another cell.
int TVirtualTreeAccessible::indexOfChild(const QAccessibleInterface* pChild) const {
  const std::vector<TColumnIndex> columns = TableColumns();
  // Cells of another table are turned away here, as their nodes mean nothing to this tree.
  if (!fTree || !pChild || columns.empty() || pChild->parent() != this)
    return -1;
  const auto position = [&columns](TColumnIndex pColumn) -> int64_t {
    const auto found = std::find(columns.begin(), columns.end(), pColumn);
    return found == columns.end() ? -1 : found - columns.begin();
  };
  const uint64_t width = columns.size();
  const uint64_t headerRows = HasHeaderRow() ? 1 : 0;
  if (const auto* header = dynamic_cast<const TVirtualTreeHeaderCellAccessible*>(pChild)) {
    const int64_t column = position(header->Column());
    // The header is the first row, so the column's position is already the child index.
    return headerRows && column >= 0 ? static_cast<int>(column) : -1;
  }
  const auto* cell = dynamic_cast<const TVirtualTreeCellAccessible*>(pChild);
  if (!cell)
    return -1;
  const int64_t column = position(cell->Column());
  const uint32_t row = fTree->RowOfNode(cell->Node());
  if (column < 0 || row >= fTree->VisibleCount())
    return -1;
  // Data row 1, column 1 of three with a header gives (1 + 1) * 3 + 1 = 7. An index beyond int is
  // answered with -1, not capped, since a capped one would name a different cell.
  const uint64_t index = (row + headerRows) * width + static_cast<uint64_t>(column);
  return index <= INT_MAX ? static_cast<int>(index) : -1;
}

QAccessibleInterface* TVirtualTreeAccessible::childAt(int pX, int pY) const {
  if (!fTree)
    return nullptr;
  const QPoint point(pX, pY);
  TVTHeader& header = fTree->Header();
  // Both the header option and the actual visibility are asked, as the point is tested against the
  // widget on screen.
  if (HasHeaderRow() && header.isVisible()) {
    const QPoint inHeader = header.viewport()->mapFromGlobal(point);
    if (header.viewport()->rect().contains(inHeader)) {
      const int column = header.logicalIndexAt(inHeader.x());
      // A negative index means the point lies beside the last section.
      return column >= 0 ? HeaderCellOf(column) : nullptr;
    }
  }
  const QPoint inViewport = fTree->viewport()->mapFromGlobal(point);
  // Points on the scroll bars or the frame belong to no cell.
  if (!fTree->viewport()->rect().contains(inViewport))
    return nullptr;
  const THitInfo hit = fTree->GetHitInfoAt(inViewport);
  if (!hit.HitNode)
    return nullptr;
  // In a tree with columns this is the space beside them. Without columns NoColumn is the regular
  // cell, so the same hit is accepted.
  if (header.Columns().Count() > 0 && hit.HitColumn == NoColumn)
    return nullptr;
  return CellOf(hit.HitNode, hit.HitColumn);
}

QAccessibleInterface* TVirtualTreeAccessible::focusChild() const {
  if (!fTree || !fTree->hasFocus())
    return nullptr;
  TVirtualNode* node = fTree->FocusedNode();
  // Names the same cell as the event sent by FocusChanged, so clients that ask and clients that
  // listen agree.
  return node && fTree->FullyVisible(node) ? RowCellOf(node) : nullptr;
}

void* TVirtualTreeAccessible::interface_cast(QAccessible::InterfaceType pType) {
  if (pType == QAccessible::TableInterface)
    return static_cast<QAccessibleTableInterface*>(this);
  // Other interfaces stay with the base class, so what it offers for widgets is not lost.
  return QAccessibleWidget::interface_cast(pType);
}

// Rows here are data rows, without the header: row 0 is the first node shown, while child(0) is a
// header cell when there is a header.
QAccessibleInterface* TVirtualTreeAccessible::cellAt(int pRow, int pColumn) const {
  const std::vector<TColumnIndex> columns = TableColumns();
  if (!fTree || pRow < 0 || pColumn < 0 || static_cast<size_t>(pColumn) >= columns.size() ||
      static_cast<uint32_t>(pRow) >= fTree->VisibleCount())
    return nullptr;
  return CellOf(fTree->NodeAtRow(static_cast<uint32_t>(pRow)),
                columns[static_cast<size_t>(pColumn)]);
}

int TVirtualTreeAccessible::selectedCellCount() const {
  // Selection covers whole rows, so the cells are rows times columns, multiplied in 64 bits before
  // the cap.
  return ClampToInt(uint64_t(selectedRowCount()) * static_cast<uint64_t>(columnCount()));
}

QList<QAccessibleInterface*> TVirtualTreeAccessible::selectedCells() const {
  QList<QAccessibleInterface*> cells;
  const int width = columnCount();
  // Goes through cellAt, so cells not asked for before are made and registered here; a large
  // selection makes as many cells as selectedCellCount reports.
  for (int row : selectedRows())
    for (int column = 0; column < width; ++column)
      cells.append(cellAt(row, column));
  return cells;
}

QString TVirtualTreeAccessible::columnDescription(int pColumn) const {
  const std::vector<TColumnIndex> columns = TableColumns();
  if (!fTree || pColumn < 0 || static_cast<size_t>(pColumn) >= columns.size())
    return {};
  const TColumnIndex column = columns[static_cast<size_t>(pColumn)];
  // The single column of a tree without columns has no header text to describe it.
  return column == NoColumn ? QString() : FromUtf8(fTree->Header().Columns()[column].Text());
}

int TVirtualTreeAccessible::selectedRowCount() const {
  if (!fTree || fTree->SelectedCount() == 0)
    return 0;
  int count = 0;
  // Selected nodes can lie where they are not shown. They are skipped, so the result may be lower
  // than the tree's SelectedCount.
  for (TVirtualNode* node = fTree->GetFirstSelected(); node; node = fTree->GetNextSelected(node))
    if (fTree->FullyVisible(node))
      ++count;
  return count;
}

int TVirtualTreeAccessible::columnCount() const {
  return static_cast<int>(TableColumns().size());
}

int TVirtualTreeAccessible::rowCount() const {
  // The header row is left out, in line with cellAt and rowIndex.
  return fTree ? ClampToInt(fTree->VisibleCount()) : 0;
}

QList<int> TVirtualTreeAccessible::selectedRows() const {
  QList<int> rows;
  if (!fTree || fTree->SelectedCount() == 0)
    return rows;
  for (TVirtualNode* node = fTree->GetFirstSelected(); node; node = fTree->GetNextSelected(node)) {
    const uint32_t row = fTree->RowOfNode(node);
    // Leaves out selected nodes that have no row, and rows too large for int.
    if (row < fTree->VisibleCount() && row <= INT_MAX)
      rows.append(static_cast<int>(row));
  }
  // Tree order is row order for the rows shown.
  return rows;
}

bool TVirtualTreeAccessible::isRowSelected(int pRow) const {
  // The sign is tested before the cast, which would turn -1 into 4294967295.
  if (!fTree || pRow < 0 || static_cast<uint32_t>(pRow) >= fTree->VisibleCount())
    return false;
  return fTree->Selected(fTree->NodeAtRow(static_cast<uint32_t>(pRow)));
}

bool TVirtualTreeAccessible::selectRow(int pRow) {
  if (!fTree || pRow < 0 || static_cast<uint32_t>(pRow) >= fTree->VisibleCount())
    return false;
  // Other rows are not deselected by this method. True means the row exists and was passed on, not
  // that the selection changed.
  fTree->SetSelected(fTree->NodeAtRow(static_cast<uint32_t>(pRow)), true);
  return true;
}

bool TVirtualTreeAccessible::unselectRow(int pRow) {
  // Fails for a row outside the table; a row that was not selected to begin with still gives true.
  if (!fTree || pRow < 0 || static_cast<uint32_t>(pRow) >= fTree->VisibleCount())
    return false;
  fTree->SetSelected(fTree->NodeAtRow(static_cast<uint32_t>(pRow)), false);
  return true;
}

} // namespace norvane::detail
