// The in-place editing of a cell's text in TVirtualStringTree: a line edit
// laid over the cell's text that ends on Enter or when the focus leaves it
// and is cancelled by Escape.
#include "ui/VirtualStringTree.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>

namespace norvane {

namespace {

/// The field of an in-place edit: it tells the tree how it ended.
class TNodeEditor : public QLineEdit {
public:
  TNodeEditor(QWidget* pParent, std::function<void(bool pCommit)> pFinished)
      : QLineEdit(pParent), fFinished(std::move(pFinished)) {
    setObjectName(QStringLiteral("NodeEditor"));
  }

  /// The tree closes the field itself: no more reports.
  void Detach() { fFinished = nullptr; }

protected:
  void keyPressEvent(QKeyEvent* pEvent) override {
    switch (pEvent->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      pEvent->accept();
      Report(true);
      return;
    case Qt::Key_Escape:
      pEvent->accept();
      Report(false);
      return;
    default:
      QLineEdit::keyPressEvent(pEvent);
    }
  }

  void focusOutEvent(QFocusEvent* pEvent) override {
    QLineEdit::focusOutEvent(pEvent);
    // A menu or the window losing the activation is no end of the edit;
    // a click on another control is.
    if (pEvent->reason() != Qt::PopupFocusReason && pEvent->reason() != Qt::ActiveWindowFocusReason)
      Report(true);
  }

private:
  void Report(bool pCommit) {
    if (auto finished = std::exchange(fFinished, nullptr))
      finished(pCommit);
  }

  std::function<void(bool pCommit)> fFinished;
};

} // namespace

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
  if (fEditor)
    FinishEditNode(true);
  if (!pNode || !fStore.IsShown(pNode) || !fHeader->Columns().IsValidColumn(pColumn))
    return false;
  ScrollIntoView(pNode);
  fEditNode = pNode;
  fEditColumn = pColumn;
  fEditOriginal = Text(pNode, pColumn);
  auto* editor = new TNodeEditor(viewport(), [this](bool pCommit) { FinishEditNode(pCommit); });
  fEditor = editor;
  const QString text = QString::fromStdString(fEditOriginal);
  editor->setText(text);
  editor->setFont(font());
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
  auto* editor = static_cast<TNodeEditor*>(fEditor);
  editor->Detach();
  const std::string text = editor->text().toStdString();
  TVirtualNode* node = fEditNode;
  const TColumnIndex column = fEditColumn;
  const bool changed = text != fEditOriginal;
  fEditor = nullptr;
  fEditNode = nullptr;
  fEditOriginal.clear();
  const bool hadFocus = editor->hasFocus();
  editor->hide();
  // Not deleted at once: the field may be the one reporting.
  editor->deleteLater();
  if (hadFocus && !fDestroying)
    setFocus(Qt::OtherFocusReason);
  if (pCommit && changed && OnNewText && !fDestroying)
    OnNewText(*this, node, column, text);
}

} // namespace norvane
