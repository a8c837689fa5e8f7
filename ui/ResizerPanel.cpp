/*
 * A small corner handle lets the user resize a window by dragging. SetResizeComponent chooses the
 * window and watches its events, so the handle follows the corner on each resize. A left press
 * records pointer and size, and moves apply the difference to the window.
 */
#include "ui/ResizerPanel.h"

#include "ui/Controls.h"

#include <QDialog> // ui/Controls.h holds a QPointer<QDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

namespace norvane {
namespace {
constexpr int kGripSize = 19;
constexpr int kCornerDistance = 4;
} // namespace

TResizerGrip::TResizerGrip(QWidget* pOwner) : QWidget(pOwner) {
  setFixedSize(kGripSize, kGripSize);
  setCursor(Qt::SizeFDiagCursor);
}

void TResizerGrip::SetResizeComponent(QWidget* pWindow) {
  if (fResizeComponent)
    fResizeComponent->removeEventFilter(this);
  fResizeComponent = pWindow;
  if (!pWindow)
    return;
  pWindow->installEventFilter(this);
  if (!parentWidget()) {
    // setParent hides a widget, hence the show() after placing it.
    setParent(pWindow);
    PlaceInCorner();
    show();
  }
  // Children added to the window later would stack above the grip.
  ExecuteLater(this, [this] { raise(); });
}

// In a 400 x 300 parent the grip lands at 377, 277 (400 - 19 - 4, 300 - 19 - 4).
void TResizerGrip::PlaceInCorner() {
  if (QWidget* parent = parentWidget())
    move(parent->width() - width() - kCornerDistance,
         parent->height() - height() - kCornerDistance);
}

bool TResizerGrip::eventFilter(QObject* pWatched, QEvent* pEvent) {
  // A grip inside some other parent stays where it is.
  if (pWatched == fResizeComponent && pEvent->type() == QEvent::Resize &&
      parentWidget() == fResizeComponent)
    PlaceInCorner();
  return QWidget::eventFilter(pWatched, pEvent);
}

void TResizerGrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionSizeGrip option;
  option.initFrom(this);
  option.corner = Qt::BottomRightCorner;
  style()->drawControl(QStyle::CE_SizeGrip, &option, &painter, this);
}

void TResizerGrip::mousePressEvent(QMouseEvent* pEvent) {
  if (pEvent->button() != Qt::LeftButton || !fResizeComponent)
    return QWidget::mousePressEvent(pEvent);
  fDragStart = pEvent->globalPosition().toPoint();
  fStartSize = fResizeComponent->size();
}

void TResizerGrip::mouseMoveEvent(QMouseEvent* pEvent) {
  if (fDragStart.x() < 0 || !fResizeComponent)
    return QWidget::mouseMoveEvent(pEvent);
  // Global coordinates, since the grip itself moves during the drag.
  const QPoint delta = pEvent->globalPosition().toPoint() - fDragStart;
  fResizeComponent->resize(fStartSize + QSize(delta.x(), delta.y()));
}

void TResizerGrip::mouseReleaseEvent(QMouseEvent* pEvent) {
  fDragStart = QPoint(-1, -1);
  QWidget::mouseReleaseEvent(pEvent);
}

} // namespace norvane
