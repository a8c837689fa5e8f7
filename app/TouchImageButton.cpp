/*
 * Makes a button out of a plain widget with two children, a picture and a label, which leave the
 * mouse to it. Setters and events change its state; UpdateLayout then places the children, and
 * UpdateColors chooses the background and the picture's overlay. Hiding the button hides the
 * children while the widget keeps its place. A click goes to OnClick or else to the linked action,
 * whose text, check mark, hint and state TTouchActionLink copies into the button.
 */
#include "app/TouchImageButton.h"

#include "shellui/ImageFromImageList.h"
#include "ui/Controls.h"

#include <QAction>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace norvane {

namespace {

// Mixes the channels and drops alpha: a share of 0 gives pBase, 1 gives pOver. A red of 240 mixed
// with 0 at 0.18 is 240 - 43.2 = 196.8, so 197.
QColor Blend(const QColor& pBase, const QColor& pOver, double pShare) {
  auto channel = [pShare](int pA, int pB) {
    return static_cast<int>(std::lround(pA + (pB - pA) * pShare));
  };
  return QColor(channel(pBase.red(), pOver.red()), channel(pBase.green(), pOver.green()),
                channel(pBase.blue(), pOver.blue()));
}

} // namespace

// --- TTouchActionLink -------------------------------------------------------------------------

TTouchActionLink::TTouchActionLink(TTouchImageButton& pClient, QAction& pAction)
    : QObject(&pClient), fClient(pClient), fAction(&pAction) {
  // The signal does not tell which property changed, so Refresh copies them all; the direct call
  // below takes over the present values.
  connect(&pAction, &QAction::changed, this, &TTouchActionLink::Refresh);
  Refresh();
}

void TTouchActionLink::Refresh() {
  if (!fAction)
    return;
  fClient.SetCaption(fAction->text().toStdString());
  fClient.SetChecked(fAction->isChecked());
  fClient.SetHint(fAction->toolTip().toStdString());
  // A disabled action hides its button (the button keeps its place).
  const bool shown = fAction->isEnabled() && fAction->isVisible();
  fClient.setEnabled(fAction->isEnabled());
  fClient.SetButtonVisible(shown);
}

// --- TTouchImageButton ------------------------------------------------------------------------

TTouchImageButton::TTouchImageButton(QWidget* pParent)
    : QWidget(pParent), fImage(new TVellImageFromImageList(this)), fLabel(new QLabel(this)) {
  fImage->SetParentBackground(true);
  fImage->SetStretch(true);
  fLabel->setText(QStringLiteral("Dummy"));
  fLabel->setAlignment(Qt::AlignCenter);
  fLabel->setWordWrap(true);
  // The button takes every click itself: the children pass the mouse on.
  fImage->setAttribute(Qt::WA_TransparentForMouseEvents);
  fLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  fImageWidth = width();
  fImageHeight = height();
  TakePaletteColors();
  // Starts as the present background, so that UpdateColors does nothing until the colour changes.
  fShownColor = fColor;
  UpdateLayout();
}

// Colours set by a caller survive a palette change; the others are derived again, the checked one
// with more of the highlight than the hot one.
void TTouchImageButton::TakePaletteColors() {
  const QPalette& colors = palette();
  const QColor panel = colors.color(QPalette::Window);
  if (!fOwnColor)
    fColor = panel;
  if (!fOwnHotColor)
    fHotColor = Blend(panel, colors.color(QPalette::Highlight), 0.18);
  if (!fOwnCheckedColor)
    fCheckedColor = Blend(panel, colors.color(QPalette::Highlight), 0.35);
}

TTouchImageButton::~TTouchImageButton() = default;

bool TTouchImageButton::CaptionFitsButton() const {
  if (!ButtonVisible())
    return true;
  const QMargins margins = fLabel->contentsMargins();
  // The text is measured as a single line, even with word wrap on. A width of 150 with the label
  // at x 40 and no margins leaves 150 - 40 - 3 = 107 pixels.
  const int room = width() - fLabel->x() - 3 - margins.left() - margins.right();
  return fLabel->fontMetrics().horizontalAdvance(fLabel->text()) <= room;
}

std::string TTouchImageButton::Caption() const {
  return fLabel->text().toStdString();
}

void TTouchImageButton::SetCaption(std::string_view pValue) {
  fLabel->setText(QString::fromUtf8(pValue.data(), static_cast<qsizetype>(pValue.size())));
}

IVellImageList* TTouchImageButton::ImageList() const {
  return fImage->ImageList();
}

void TTouchImageButton::SetImageList(IVellImageList* pValue) {
  fImage->SetImageList(pValue);
  // The margin depends on the proportions of the list's pictures.
  UpdateLayout();
}

int TTouchImageButton::ImageIndex() const {
  return fImage->ImageIndex();
}

void TTouchImageButton::SetImageIndex(int pValue) {
  fImage->SetImageIndex(pValue);
  fShownColor = QColor(); // the overlay follows the new index
  UpdateColors();
}

void TTouchImageButton::SetHotImageIndex(int pValue) {
  // Stored without a repaint; UpdateColors reads it when the shown colour next changes.
  fHotImageIndex = pValue;
}

int TTouchImageButton::HotBackgroundImageIndex() const {
  return fImage->HotImageIndex();
}

void TTouchImageButton::SetHotBackgroundImageIndex(int pValue) {
  fImage->SetHotImageIndex(pValue);
}

void TTouchImageButton::SetChecked(bool pValue) {
  if (pValue == fChecked)
    return;
  fChecked = pValue;
  UpdateColors();
}

void TTouchImageButton::SetHotColor(const QColor& pValue) {
  // Set even when the colour is the same, so that a later palette change does not replace it.
  fOwnHotColor = true;
  if (pValue == fHotColor)
    return;
  fHotColor = pValue;
  UpdateColors();
}

void TTouchImageButton::SetCheckedColor(const QColor& pValue) {
  fOwnCheckedColor = true;
  if (pValue == fCheckedColor)
    return;
  fCheckedColor = pValue;
  UpdateColors();
}

QColor TTouchImageButton::Color() const {
  return fColor;
}

void TTouchImageButton::SetColor(const QColor& pValue) {
  fOwnColor = true;
  fColor = pValue;
  UpdateColors();
}

void TTouchImageButton::SetImagePosition(TImageAlignment pValue) {
  if (pValue == fImagePosition)
    return;
  fImagePosition = pValue;
  UpdateLayout();
}

void TTouchImageButton::SetImageWidth(int pValue) {
  if (pValue == fImageWidth)
    return;
  fImageWidth = pValue;
  UpdateLayout();
}

void TTouchImageButton::SetImageHeight(int pValue) {
  if (pValue == fImageHeight)
    return;
  fImageHeight = pValue;
  UpdateLayout();
}

void TTouchImageButton::SetTransparent(bool pValue) {
  if (pValue == fTransparent)
    return;
  fTransparent = pValue;
  update();
}

void TTouchImageButton::SetShowCaption(bool pValue) {
  if (pValue == fShowCaption)
    return;
  fShowCaption = pValue;
  // The caption stays hidden with a hidden button; SetButtonVisible later shows it if fShowCaption
  // is set.
  fLabel->setVisible(pValue && ButtonVisible());
  UpdateLayout();
}

bool TTouchImageButton::WordWrap() const {
  return fLabel->wordWrap();
}

void TTouchImageButton::SetWordWrap(bool pValue) {
  fLabel->setWordWrap(pValue);
}

void TTouchImageButton::SetHint(std::string_view pValue) {
  const QString hint = QString::fromUtf8(pValue.data(), static_cast<qsizetype>(pValue.size()));
  setToolTip(hint);
  fImage->setToolTip(hint);
  fLabel->setToolTip(hint);
}

std::string TTouchImageButton::Hint() const {
  return toolTip().toStdString();
}

bool TTouchImageButton::ButtonVisible() const {
  // Asks the children, since SetButtonVisible does not hide the widget itself.
  return !fImage->isHidden() || !fLabel->isHidden();
}

void TTouchImageButton::SetButtonVisible(bool pValue) {
  if (pValue == ButtonVisible())
    return;
  fImage->setVisible(pValue);
  fLabel->setVisible(pValue && fShowCaption);
  if (OnChangeVisibility)
    OnChangeVisibility(*this);
}

void TTouchImageButton::SetAction(QAction* pAction) {
  // The old link goes first, so that its action can no longer change the button. With a null
  // action the button keeps the values it had last.
  fActionLink.reset();
  if (pAction)
    fActionLink = std::make_unique<TTouchActionLink>(*this, *pAction);
}

QAction* TTouchImageButton::Action() const {
  return fActionLink ? fActionLink->Action() : nullptr;
}

QColor TTouchImageButton::CurrentColor() const {
  if (fChecked)
    return fCheckedColor;
  if (fHot)
    return fHotColor;
  return fColor;
}

void TTouchImageButton::UpdateLayout() {
  int w = fImageWidth;
  int h = fImageHeight;
  const bool caption = fShowCaption;
  if (h < 1)
    h = height();
  // With a caption, 42 pixels are kept free in both directions, whatever the alignment: in a
  // height of 100 a picture of 80 shrinks to 58, while one of 50 stays.
  if (caption && height() < h + 42)
    h = height() - 42;
  if (w < 1)
    w = width();
  if (caption && width() < w + 42)
    w = width() - 42;
  // A widget smaller than those 42 pixels gives a negative size: 30 - 42 = -12 becomes 0.
  w = std::max(w, 0);
  h = std::max(h, 0);

  // The picture's place after its alignment, before its margins.
  QRect image;
  switch (fImagePosition) {
  case TImageAlignment::iaLeft:
    image = QRect(0, 0, w, height());
    fLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    break;
  case TImageAlignment::iaRight:
    image = QRect(width() - w, 0, w, height());
    fLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    break;
  case TImageAlignment::iaTop:
  case TImageAlignment::iaBottom:
    image = QRect(0, 0, width(), h);
    fLabel->setAlignment(Qt::AlignCenter);
    break;
  case TImageAlignment::iaCenter:
    image = rect();
    fLabel->setAlignment(Qt::AlignCenter);
    break;
  }

  // The margin that centres the list's picture in that place.
  int margin = 0;
  if (fImagePosition != TImageAlignment::iaCenter) {
    const int wi = image.width();
    const int hi = image.height();
    // The spare height and width of the place; without a usable list the picture is taken as
    // square.
    double a = hi - wi;
    double b = wi - hi;
    if (IVellImageList* list = fImage->ImageList();
        list && list->Width() > 0 && list->Height() > 0) {
      // The largest scale that fits both ways, so one of the two rests is 0. For a place of 60 by
      // 40 and pictures of 16 by 16, s is 2.5, a is 0, b is 20 and the margin 10.
      const double s = std::min(static_cast<double>(wi) / list->Width(),
                                static_cast<double>(hi) / list->Height());
      a = hi - s * list->Height();
      b = wi - s * list->Width();
    }
    margin = std::min(10, static_cast<int>(std::max(a, b) / 2));
    margin = std::max(margin, 0);
  }
  fImageMargin = margin;

  switch (fImagePosition) {
  case TImageAlignment::iaLeft:
    fImage->setGeometry(margin, 0, w, height());
    // A QRect includes both corner points, hence the - 1. With width 200, margin 10 and w 60 the
    // label covers x 80 to 199.
    fLabel->setGeometry(QRect(QPoint(margin + w + margin, 0), QPoint(width() - 1, height() - 1)));
    break;
  case TImageAlignment::iaRight:
    fImage->setGeometry(width() - margin - w, 0, w, height());
    fLabel->setGeometry(0, 0, std::max(0, width() - 2 * margin - w), height());
    break;
  case TImageAlignment::iaTop:
    fImage->setGeometry(0, margin, width(), h);
    fLabel->setGeometry(0, margin + h, width(), std::max(0, height() - margin - h));
    break;
  case TImageAlignment::iaBottom:
    fImage->setGeometry(0, 0, width(), h);
    fLabel->setGeometry(0, h + margin, width(), std::max(0, height() - h - margin));
    break;
  case TImageAlignment::iaCenter:
    fImage->setGeometry(rect());
    fLabel->setGeometry(rect());
    break;
  }
}

void TTouchImageButton::UpdateColors() {
  const QColor color = CurrentColor();
  // The colour stands for the state: while it is unchanged, neither overlay nor background is
  // renewed. Callers that need a refresh anyway set fShownColor to an invalid colour first.
  if (color == fShownColor)
    return;
  fShownColor = color;
  if (fImage->ImageList()) {
    // An index of -1 means no separate picture for the checked state.
    const int checkedIndex = fHotImageIndex == -1 ? ImageIndex() : fHotImageIndex;
    fImage->SetOverlayIndex(fChecked ? checkedIndex : ImageIndex());
  }
  update();
}

void TTouchImageButton::SetHot(bool pValue) {
  if (pValue == fHot)
    return;
  fHot = pValue;
  UpdateColors();
}

void TTouchImageButton::Click() {
  if (OnClick) {
    OnClick(*this);
    return;
  }
  if (QAction* action = Action()) {
    TrySetFocus(this);
    action->trigger();
  }
}

void TTouchImageButton::paintEvent(QPaintEvent* pEvent) {
  (void)pEvent;
  if (fTransparent)
    return;
  QPainter painter(this);
  painter.fillRect(rect(), CurrentColor());
}

void TTouchImageButton::resizeEvent(QResizeEvent* pEvent) {
  QWidget::resizeEvent(pEvent);
  // The children are placed before the callback, so that the listener finds the finished layout.
  UpdateLayout();
  if (OnSetBounds)
    OnSetBounds(*this);
}

void TTouchImageButton::moveEvent(QMoveEvent* pEvent) {
  QWidget::moveEvent(pEvent);
  if (OnSetBounds)
    OnSetBounds(*this);
}

void TTouchImageButton::enterEvent(QEnterEvent* pEvent) {
  SetHot(true);
  QWidget::enterEvent(pEvent);
}

void TTouchImageButton::leaveEvent(QEvent* pEvent) {
  SetHot(false);
  QWidget::leaveEvent(pEvent);
}

void TTouchImageButton::focusInEvent(QFocusEvent* pEvent) {
  // Focus shows like hovering where the policy includes Tab; a widget focused by clicks alone
  // keeps its colour.
  if (focusPolicy() & Qt::TabFocus)
    SetHot(true);
  QWidget::focusInEvent(pEvent);
}

void TTouchImageButton::focusOutEvent(QFocusEvent* pEvent) {
  if (focusPolicy() & Qt::TabFocus)
    SetHot(false);
  QWidget::focusOutEvent(pEvent);
}

void TTouchImageButton::keyPressEvent(QKeyEvent* pEvent) {
  QWidget::keyPressEvent(pEvent);
  // Enter triggers the action directly and does not call OnClick. QWidget ignores the key event,
  // so it is accepted afterwards to keep it from the parent.
  if ((pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter) && Action()) {
    Action()->trigger();
    pEvent->accept();
  }
}

void TTouchImageButton::mouseReleaseEvent(QMouseEvent* pEvent) {
  QWidget::mouseReleaseEvent(pEvent);
  // After a press Qt sends the release here even from outside the widget, and that must not count
  // as a click.
  if (pEvent->button() == Qt::LeftButton && rect().contains(pEvent->position().toPoint()))
    Click();
}

void TTouchImageButton::changeEvent(QEvent* pEvent) {
  QWidget::changeEvent(pEvent);
  if (pEvent->type() == QEvent::PaletteChange || pEvent->type() == QEvent::StyleChange) {
    // The colours come first, then the callback, which may hand over new pictures. Clearing
    // fShownColor after both makes UpdateColors set the overlay again.
    TakePaletteColors();
    if (OnStyleChange)
      OnStyleChange(*this);
    fShownColor = QColor();
    UpdateColors();
  }
}

} // namespace norvane
