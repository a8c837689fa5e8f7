// The in-place editing of a cell's text in TVirtualStringTree: the field of
// an in-place edit (ui/Edit.h) laid over the cell's text.
#include "ui/Edit.h"
#include "ui/VirtualStringTree.h"

#include <QScrollBar>
#include <QStyle>

namespace norvane {

// Returns the x where the cell's text begins, in the same coordinates as pCell. A button area that
// exists replaces the starting x, margin included, while check box and image each add their width
// plus a margin. With a button area at 20, indent 18, margin 4, a 13 wide check box and a 16 wide
// image, x goes 38, 55, 75.
int TVirtualStringTree::CellTextLeft(TVirtualNode* pNode, TColumnIndex pColumn,
                                     const QRect& pCell) {
  // The same steps as the cell's paint takes before its text.
  const int margin = ScaleToControlDpi(this, fMargin);
  int x = pCell.left() + margin;
  if (pColumn == fHeader->MainColumn() || pColumn == NoColumn) {
    const int buttonLeft = ButtonAreaLeft(pNode, pCell.left());
    if (buttonLeft >= 0)
      x = buttonLeft + ScaleToControlDpi(this, fIndent);
    if (fMiscOptions.Contains(TVTMiscOption::toCheckSupport) &&
        pNode->CheckType != TCheckType::ctNone && pNode->CheckType != TCheckType::ctButton) {
      const bool radio = pNode->CheckType == TCheckType::ctRadioButton;
      x += style()->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorWidth
                                      : QStyle::PM_IndicatorWidth,
                                nullptr, this) +
           margin;
    }
  }
  if (fImages && OnGetImageIndex) {
    bool ghosted = false;
    int index = -1;
    OnGetImageIndex(*this, pNode, TVTImageKind::ikNormal, pColumn, ghosted, index);
    if (index >= 0)
      x += fImages->ImageSize().width() + margin;
  }
  return x;
}

bool TVirtualStringTree::EditNode(TVirtualNode* pNode, TColumnIndex pColumn, size_t pSelectBytes) {
  // A running edit is committed first, even when the new request is then refused, because the edit
  // fields hold only one edit at a time.
  if (fEditor)
    FinishEditNode(true);
  if (!pNode || !fStore.IsShown(pNode) || !fHeader->Columns().IsValidColumn(pColumn))
    return false;
  ScrollIntoView(pNode);
  fEditNode = pNode;
  fEditColumn = pColumn;
  fEditOriginal = Text(pNode, pColumn);
  auto* editor = new TInPlaceEditor(viewport(), [this](bool pCommit) { FinishEditNode(pCommit); });
  editor->setObjectName(QStringLiteral("NodeEditor"));
  fEditor = editor;
  const QString text = QString::fromStdString(fEditOriginal);
  editor->setText(text);
  editor->setFont(font());
  // pSelectBytes counts UTF-8 bytes, but setSelection counts UTF-16 units, so the prefix is
  // converted and measured: 2 bytes of "é.txt" select one unit.
  if (pSelectBytes >= fEditOriginal.size())
    editor->selectAll();
  else
    editor->setSelection(0, static_cast<int>(
                                QString::fromStdString(fEditOriginal.substr(0, pSelectBytes)).size()));
  PlaceNodeEditor();
  editor->show();
  editor->setFocus(Qt::OtherFocusReason);
  return true;
}

void TVirtualStringTree::PlaceNodeEditor() {
  if (!fEditor || !fEditNode)
    return;
  const QRect cell = GetDisplayRect(fEditNode, fEditColumn);
  const int left = CellTextLeft(fEditNode, fEditColumn, cell);
  // At least as wide as the text wants, within the viewport.
  const int wanted = fEditor->sizeHint().height();
  const int height = std::max(cell.height(), wanted);
  // The minimum width follows from the height: with left 100, height 20 and a viewport 400 wide,
  // right is at least 300. A cell reaching further keeps its own right edge.
  const int right = std::max(cell.right(), std::min(viewport()->width() - 1, left + 10 * height));
  fEditor->setGeometry(left, cell.top() + (cell.height() - height) / 2, right - left + 1, height);
}

void TVirtualStringTree::EndEditNode() {
  FinishEditNode(true);
}

void TVirtualStringTree::CancelEditNode() {
  FinishEditNode(false);
}

void TVirtualStringTree::FinishEditNode(bool pCommit) {
  if (!fEditor)
    return;
  auto* editor = static_cast<TInPlaceEditor*>(fEditor);
  editor->Detach();
  const std::string text = editor->text().toStdString();
  TVirtualNode* node = fEditNode;
  const TColumnIndex column = fEditColumn;
  const bool changed = text != fEditOriginal;
  // The edit state is cleared before hide(), which can move the focus; a nested call then finds
  // fEditor null and returns.
  fEditor = nullptr;
  fEditNode = nullptr;
  fEditOriginal.clear();
  // Read before hide(), since a hidden widget loses the focus.
  const bool hadFocus = editor->hasFocus();
  editor->hide();
  // Not deleted at once: the field may be the one reporting.
  editor->deleteLater();
  if (hadFocus && !fDestroying)
    setFocus(Qt::OtherFocusReason);
  // Runs last and on local copies, so the handler may itself call EditNode. Unchanged text is not
  // reported.
  if (pCommit && changed && OnNewText && !fDestroying)
    OnNewText(*this, node, column, text);
}

} // namespace norvane
