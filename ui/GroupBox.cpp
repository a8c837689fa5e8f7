/*
 * Paints a captioned box in one of two styles, matches its margins and height to its content, and
 * places an optional button beside the caption. Painting, margins and button placement share the
 * measurements of HeaderFont and CaptionRect, so a change there moves all three. Child changes
 * arrive through childEvent and the event filter, layout changes through event, and both lead to
 * DoAutoSize, which fixes the height that AutoSizeHeight works out.
 */
#include "ui/GroupBox.h"

#include "services/Debug.h"
#include "ui/Form.h"
#include "ui/Resources.h"
#include "ui/Style.h"

#include <QApplication>
#include <QChildEvent>
#include <QCursor>
#include <QFocusEvent>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QToolButton>

namespace norvane {

TVellGroupBox::TVellGroupBox(QWidget* pParent) : QGroupBox(pParent) {
  Init();
}

TVellGroupBox::TVellGroupBox(const QString& pTitle, QWidget* pParent) : QGroupBox(pTitle, pParent) {
  Init();
}

void TVellGroupBox::Init() {
  setFlat(true);
  ApplyMargins();
}

QFont TVellGroupBox::HeaderFont() const {
  QFont header = font();
  header.setPixelSize(ScaleToControlDpi(this, 16));
  return header;
}

QRect TVellGroupBox::CaptionRect() const {
  if (title().isEmpty())
    return {};
  const QFontMetrics metrics(HeaderFont());
  return {0, 0, metrics.horizontalAdvance(title()), metrics.height()};
}

// The info button sets a floor for the header height, so the margins must be set again whenever it
// is made or removed. With a 21 pixel caption at 96 dpi the top margin is 23 without the button
// and max(21, 24) + 2 = 26 with it.
void TVellGroupBox::ApplyMargins() {
  const int bottom = ScaleToControlDpi(this, fBottomPaddingAt96);
  if (!fUseModernStyle) {
    setContentsMargins(0, 0, 0, bottom);
    return;
  }
  // The content starts below the larger caption.
  const int header =
      std::max(QFontMetrics(HeaderFont()).height(), fHelpButton ? ScaleToControlDpi(this, 24) : 0);
  setContentsMargins(0, header + ScaleToControlDpi(this, 2), 0, bottom);
}

void TVellGroupBox::SetAutoSize(bool pValue) {
  fAutoSize = pValue;
  // DoAutoSize pins the height with setFixedHeight, which sets both limits. Without lifting them
  // here the box would stay stuck at its last automatic height.
  if (!pValue) {
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
  }
  DoAutoSize();
}

void TVellGroupBox::SetBottomPadding(int pPixelsAt96) {
  fBottomPaddingAt96 = pPixelsAt96;
  // Margins come first: with a layout, the padding reaches AutoSizeHeight only as part of the
  // content margins.
  ApplyMargins();
  DoAutoSize();
}

void TVellGroupBox::SetUseModernStyle(bool pValue) {
  fUseModernStyle = pValue;
  setFlat(pValue);
  ApplyMargins();
  update();
}

int TVellGroupBox::AutoSizeHeight() const {
  // A layout places the children by the box's height, so it is asked what
  // it needs (the caption and the bottom padding are its margins).
  if (QLayout* content = layout())
    return content->hasHeightForWidth() ? content->totalHeightForWidth(width())
                                        : content->totalSizeHint().height();
  int bottom = 0;
  bool any = false;
  for (QObject* child : children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    // isHidden, unlike !isVisible, stays false for a child that is merely waiting for the box to
    // be shown, so such children already count towards the height.
    if (!widget || widget->isWindow() || widget == fHelpButton || widget->isHidden())
      continue;
    any = true;
    // bottom() is the last row inside the rectangle, so 1 is added: a child at y 30 with height 20
    // gives 49 + 1 = 50, and 58 with a padding of 8 at 96 dpi.
    bottom = std::max(bottom, widget->geometry().bottom() + 1);
  }
  if (!any)
    bottom = 1;
  return bottom + ScaleToControlDpi(this, fBottomPaddingAt96);
}

// Fixing the height can make a layout move or resize children, which comes back through the event
// filter; the flag stops that call from starting another round. A box without a parent is left
// alone.
void TVellGroupBox::DoAutoSize() {
  if (!fAutoSize || !parentWidget() || fAutoResizeInProgress)
    return;
  fAutoResizeInProgress = true;
  setFixedHeight(AutoSizeHeight());
  fAutoResizeInProgress = false;
}

void TVellGroupBox::childEvent(QChildEvent* pEvent) {
  QGroupBox::childEvent(pEvent);
  if (pEvent->added() && pEvent->child()->isWidgetType())
    pEvent->child()->installEventFilter(this);
  if (pEvent->removed())
    DoAutoSize();
}

bool TVellGroupBox::eventFilter(QObject* pWatched, QEvent* pEvent) {
  switch (pEvent->type()) {
  case QEvent::Move:
  case QEvent::Resize:
  case QEvent::Show:
  case QEvent::Hide:
    // A child moved to another parent keeps this filter installed, so its parent is checked before
    // its events count.
    if (pWatched->parent() == this && pWatched != fHelpButton)
      DoAutoSize();
    break;
  default:
    break;
  }
  return QGroupBox::eventFilter(pWatched, pEvent);
}

bool TVellGroupBox::event(QEvent* pEvent) {
  const bool result = QGroupBox::event(pEvent);
  if (pEvent->type() == QEvent::LayoutRequest || pEvent->type() == QEvent::ParentChange ||
      pEvent->type() == QEvent::Polish)
    DoAutoSize();
  return result;
}

void TVellGroupBox::resizeEvent(QResizeEvent* pEvent) {
  QGroupBox::resizeEvent(pEvent);
  if (fHelpButton && fHelpButton->isVisible())
    PlaceInfoButton();
  if (OnResize)
    OnResize(*this);
}

void TVellGroupBox::changeEvent(QEvent* pEvent) {
  QGroupBox::changeEvent(pEvent);
  if (pEvent->type() == QEvent::FontChange) {
    ApplyMargins();
    update();
  }
}

void TVellGroupBox::paintEvent(QPaintEvent* pEvent) {
  if (!fUseModernStyle) {
    QGroupBox::paintEvent(pEvent);
    return;
  }
  QPainter painter(this);
  const QRect caption = CaptionRect();
  const int gap = ScaleToControlDpi(this, 6);
  // right() is the caption's last column, hence the 1. A caption 80 wide at 96 dpi starts the line
  // at 79 + 1 + 6 = 86; a visible 24 pixel button moves that to 116.
  int lineLeft = caption.isEmpty() ? 0 : caption.right() + 1 + gap;
  if (fHelpButton && fHelpButton->isVisible())
    lineLeft += fHelpButton->width() + gap;
  // The header font's height stands in when there is no caption, so the line keeps its place. Half
  // values go to the even number: a height of 21 gives 10.5 and row 10, 23 gives 11.5 and row 12.
  const int lineY =
      RoundHalfEven(std::max(caption.height(), QFontMetrics(HeaderFont()).height()) / 2.0);
  painter.setPen(QPen(ToQColor(clActiveBorder), 1));
  if (width() - gap > lineLeft)
    painter.drawLine(lineLeft, lineY, width() - gap, lineY);
  if (!caption.isEmpty()) {
    painter.setFont(HeaderFont());
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title());
  }
}

void TVellGroupBox::SetShowInfoButtonMode(TShowButtonMode pMode) {
  if (pMode == fShowInfoButtonMode)
    return;
  fShowInfoButtonMode = pMode;
  if (pMode == TShowButtonMode::Never) {
    // fHelpButton is a QPointer, so it turns null when the button is deleted and the block below
    // is skipped.
    delete fHelpButton;
  } else if (!fHelpButton) {
    fHelpButton = new QToolButton(this);
    fHelpButton->setObjectName(QStringLiteral("InfoButton"));
    fHelpButton->setAutoRaise(true);
    fHelpButton->setFocusPolicy(Qt::NoFocus);
    fHelpButton->setFixedSize(ScaleToControlDpi(this, 24), ScaleToControlDpi(this, 24));
    fHelpButton->hide();
    connect(fHelpButton, &QToolButton::clicked, this, [this] { InfoButtonClicked(); });
  }
  if (fHelpButton) {
    ApplyInfoButtonImage();
    PlaceInfoButton();
    fHelpButton->setVisible(pMode == TShowButtonMode::Always);
  }
  ApplyMargins();
  update();
}

void TVellGroupBox::SetInfoButtonImageIndex(int pIndex) {
  fInfoButtonImageIndex = pIndex;
  ApplyInfoButtonImage();
}

void TVellGroupBox::ApplyInfoButtonImage() {
  if (!fHelpButton)
    return;
  QImage image;
  if (fInfoButtonImageIndex >= 0 && fInfoButtonImageIndex < TVellResources::kImageCount)
    image = TVellResources::GetVirtualImageList(this)->GetImage(
        IsDarkStyleActive() ? TVellResources::Instance().GetDarkModeIndex(fInfoButtonImageIndex)
                            : fInfoButtonImageIndex);
  QIcon icon = image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
  if (icon.isNull())
    icon = style()->standardIcon(QStyle::SP_MessageBoxInformation);
  fHelpButton->setIcon(icon);
}

void TVellGroupBox::SetShowHelpButton(bool pValue) {
  SetShowInfoButtonMode(pValue ? TShowButtonMode::OnMouseOver : TShowButtonMode::Never);
}

void TVellGroupBox::PlaceInfoButton() {
  if (!fHelpButton)
    return;
  const QRect caption = CaptionRect();
  const int left = caption.isEmpty() ? 0 : caption.right() + 1 + ScaleToControlDpi(this, 6);
  // The clamp keeps a button taller than the caption at the top edge: for 21 and 24 pixels, (21 -
  // 24) / 2 is -1 and becomes 0.
  const int top = std::max(0, (caption.height() - fHelpButton->height()) / 2);
  fHelpButton->move(left, top);
}

void TVellGroupBox::enterEvent(QEnterEvent* pEvent) {
  QGroupBox::enterEvent(pEvent);
  if (fShowInfoButtonMode != TShowButtonMode::OnMouseOver || !fHelpButton)
    return;
  bool canShow = true;
  if (OnCanShowHelpButton)
    OnCanShowHelpButton(*this, canShow);
  if (!canShow)
    return;
  PlaceInfoButton();
  fHelpButton->show();
  update();
}

void TVellGroupBox::leaveEvent(QEvent* pEvent) {
  QGroupBox::leaveEvent(pEvent);
  if (fShowInfoButtonMode != TShowButtonMode::OnMouseOver || !fHelpButton)
    return;
  if (rect().contains(mapFromGlobal(QCursor::pos())))
    return;
  fHelpButton->hide();
  update();
}

void TVellGroupBox::InfoButtonClicked() {
  if (OnInfoButtonClick) {
    OnInfoButtonClick(*this);
    return;
  }
  if (auto* form = qobject_cast<TVELLForm*>(window())) {
    try {
      form->ShowHelp(this);
    } catch (const std::exception& error) {
      TDebug::LogException(error);
    }
  }
}

void TVellGroupBox::SetTabStop(bool pValue) {
  setFocusPolicy(pValue ? Qt::TabFocus : Qt::NoFocus);
}

void TVellGroupBox::focusInEvent(QFocusEvent* pEvent) {
  QGroupBox::focusInEvent(pEvent);
  if (pEvent->reason() == Qt::BacktabFocusReason) {
    // Coming back from the first child: on to the control before the box.
    QWidget* previous = previousInFocusChain();
    // The focus chain is a ring, so reaching the box again means that nothing suitable was found
    // and the focus stays here. Descendants are passed over because going to one would keep
    // Shift+Tab inside the box.
    while (previous && previous != this &&
           (isAncestorOf(previous) || !(previous->focusPolicy() & Qt::TabFocus) ||
            !previous->isVisible() || !previous->isEnabled()))
      previous = previous->previousInFocusChain();
    if (previous && previous != this)
      previous->setFocus(Qt::BacktabFocusReason);
    return;
  }
  QWidget* topmost = nullptr;
  for (QObject* child : children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (!widget || widget == fHelpButton || widget->isHidden() || !widget->isEnabled() ||
        widget->focusPolicy() == Qt::NoFocus)
      continue;
    // Only direct children are compared, and the strict comparison keeps the earlier one on a tie:
    // for y values 40, 12 and 12 the second child wins.
    if (!topmost || widget->y() < topmost->y())
      topmost = widget;
  }
  if (topmost)
    topmost->setFocus(pEvent->reason());
}

// The search covers nested children too. No earlier state is remembered, so passing true also
// enables children that had been disabled one by one. The box itself is not touched.
void TVellGroupBox::SetChildControlsEnabled(bool pValue) {
  for (QWidget* child : findChildren<QWidget*>())
    if (child != fHelpButton)
      child->setEnabled(pValue);
}

} // namespace norvane
