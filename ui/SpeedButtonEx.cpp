/*
 * Draws and places flat tool buttons in two looks. In the Normal style painting is left to
 * QToolButton; otherwise paintEvent draws background, frame, arrow and icon or caption itself. The
 * enter and leave handlers keep the hot flag, which RoundedBackgroundColor reads when the button
 * is painted, so each of them asks for a repaint. CreateForAction binds a button to an action and
 * puts it into the parent's box layout, or positions it by hand where there is none.
 */
#include "ui/SpeedButtonEx.h"

#include "ui/Form.h" // ui/Panel.h holds a QPointer<TVellAutoHideForm>
#include "ui/Graphics.h"

#include <QAction>
#include <QBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QStyleOption>
#include <QStylePainter>
#include <algorithm>

namespace norvane {

TVellSpeedButton::TVellSpeedButton(QWidget* pOwner) : QToolButton(pOwner) {
  setAutoRaise(true);
  setAttribute(Qt::WA_Hover);
}

TVellSpeedButton* TVellSpeedButton::CreateForAction(QAction* pAction, QWidget* pParent) {
  auto* button = new TVellSpeedButton(pParent);
  button->setDefaultAction(pAction);
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  // setDefaultAction has copied the action's text into the button, so the caption can only be
  // cleared after it.
  button->setText(QString());
  button->setEnabled(pAction->isEnabled());
  if (auto* row = qobject_cast<QBoxLayout*>(pParent ? pParent->layout() : nullptr)) {
    // After the last control, before a closing stretch.
    int at = row->count();
    while (at > 0 && !row->itemAt(at - 1)->widget())
      --at;
    row->insertWidget(at, button);
  } else if (pParent) {
    // The new button is already a child of pParent and is left out. right() is the last column
    // covered, so a button on columns 0 to 23 puts the next one at 24.
    int right = 0;
    for (QObject* child : pParent->children())
      if (auto* other = qobject_cast<TVellSpeedButton*>(child); other && other != button)
        right = std::max(right, other->geometry().right() + 1);
    button->move(right, 0);
  }
  button->show();
  return button;
}

void TVellSpeedButton::SetStyle(TPanelStyle pStyle) {
  fStyle = pStyle;
  update();
}

TColor TVellSpeedButton::RoundedBackgroundColor() const {
  const TColor color = FromQColor(palette().color(QPalette::Button));
  if (!fHot)
    return color;
  return TColorHelper::IsDark(color) ? TColorHelper::IncreaseRgbValues(color, 26, 26, 26)
                                     : TColorHelper::IncreaseRgbValues(color, -26, -26, -26);
}

void TVellSpeedButton::enterEvent(QEnterEvent* pEvent) {
  fHot = true;
  update();
  QToolButton::enterEvent(pEvent);
}

void TVellSpeedButton::leaveEvent(QEvent* pEvent) {
  fHot = false;
  update();
  QToolButton::leaveEvent(pEvent);
}

void TVellSpeedButton::paintEvent(QPaintEvent* pEvent) {
  if (fStyle == TPanelStyle::Normal) {
    QToolButton::paintEvent(pEvent);
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor background = ToQColor(RoundedBackgroundColor());
  // Filling the whole rectangle first gives the corners outside the rounded frame the button's
  // colour too.
  painter.fillRect(rect(), background);
  const qreal corner = ScaleToControlDpi(this, 6) / 2.0;
  painter.setPen(ToQColor(clActiveBorder));
  painter.setBrush(background);
  // The half-pixel inset centres the one-pixel pen on the outermost pixels, so no side of the
  // frame is cut off.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), corner, corner);
  const bool dropDown = menu() || (defaultAction() && defaultAction()->menu());
  QRect content = rect();
  if (dropDown) {
    const int arrowWidth = ScaleToControlDpi(this, 18);
    QStyleOption arrow;
    arrow.initFrom(this);
    arrow.rect = QRect(width() - arrowWidth, 0, arrowWidth, height());
    style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, &painter, this);
    // Icon or caption is centred in what the arrow leaves: at width 60 with an 18-pixel arrow,
    // content covers columns 0 to 41.
    content.setRight(width() - arrowWidth - 1);
  }
  const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
  if (!icon().isNull()) {
    const QPixmap pixmap = icon().pixmap(iconSize(), devicePixelRatio(), mode);
    // A pixmap for a high-dpi screen has more pixels than it takes up: 32 pixels at ratio 2 are
    // placed as 16.
    const QSize size = pixmap.deviceIndependentSize().toSize();
    painter.drawPixmap(QRect(content.center() - QPoint(size.width() / 2, size.height() / 2), size),
                       pixmap);
  } else {
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawText(content, Qt::AlignCenter | Qt::TextShowMnemonic, text());
  }
}

} // namespace norvane
