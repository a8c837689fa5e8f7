#include "ui/Panel.h"

#include "ui/Controls.h"
#include "ui/ControlsCommon.h"
#include "ui/Form.h"
#include "ui/Style.h"

#include <QApplication>
#include <QDialog> // ui/Controls.h holds a QPointer<QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>

namespace norvane {

// ---------------------------------------------------------------------------
// TVellRoundablePanel

TVellRoundablePanel::TVellRoundablePanel(QWidget* pParent) : QFrame(pParent) {
  setFrameStyle(QFrame::NoFrame);
  setAttribute(Qt::WA_Hover);
  // The frame shows where the focus is.
  connect(qApp, &QApplication::focusChanged, this, [this] { update(); });
}

void TVellRoundablePanel::SetPanelStyle(TPanelStyle pStyle) {
  fPanelStyle = pStyle;
  if (pStyle == TPanelStyle::Rounded)
    SetRoundedRegion(this, 4);
  else
    clearMask();
  update();
}

TColor TVellRoundablePanel::FrameColor() const {
  QWidget* focus = QApplication::focusWidget();
  if (focus && (focus == this || isAncestorOf(focus)))
    return clHighlight;
  return FieldFrameColor();
}

void TVellRoundablePanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal pen = std::max(1, ScaleToControlDpi(this, 1));
  painter.setPen(QPen(ToQColor(FrameColor()), pen));
  painter.setBrush(isEnabled() ? ToQColor(clWindow) : ToQColor(clBtnFace));
  const QRectF frame = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
  if (fPanelStyle == TPanelStyle::Rounded) {
    const qreal corner = ScaleToControlDpi(this, 6) / 2.0;
    painter.drawRoundedRect(frame, corner, corner);
  } else {
    painter.drawRect(frame);
  }
}

void TVellRoundablePanel::resizeEvent(QResizeEvent* pEvent) {
  QFrame::resizeEvent(pEvent);
  if (fPanelStyle == TPanelStyle::Rounded)
    SetRoundedRegion(this, 4);
}

// ---------------------------------------------------------------------------
// TVellPopupPanelBase

TVellPopupPanelBase::TVellPopupPanelBase(QWidget* pParent) : TVellRoundablePanel(pParent) {
  setFocusPolicy(Qt::StrongFocus);
  fCaptionArea = new QWidget(this);
  fCaptionArea->setObjectName(QStringLiteral("CaptionArea"));
  fCaptionArea->hide();
  fCaptionEdit = new QLineEdit(fCaptionArea);
  fCaptionEdit->setObjectName(QStringLiteral("CaptionEdit"));
  fCaptionEdit->setFrame(false);
  // The edit lies on the panel's own field colour.
  QPalette palette = fCaptionEdit->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  fCaptionEdit->setPalette(palette);
  fCaptionEdit->installEventFilter(this);
  setFocusProxy(fCaptionEdit);
  connect(fCaptionEdit, &QLineEdit::textChanged, this, [this](const QString& pText) {
    const std::string text = pText.toStdString();
    if (text == fText)
      return;
    fText = text;
    TextChanged();
  });
  fButton = new TThemeButton(this);
  fButton->setObjectName(QStringLiteral("DropDownButton"));
  fButton->SetIsToggleButton(true);
  fButton->OnClick = [this](TThemeButton&) { TogglePopup(); };
  LayoutChildren();
}

TVellPopupPanelBase::~TVellPopupPanelBase() {
  if (fPopup)
    fPopup->removeEventFilter(this);
}

void TVellPopupPanelBase::SetPopup(TVellAutoHideForm* pPopup) {
  if (fPopup)
    fPopup->removeEventFilter(this);
  fPopup = pPopup;
  if (!fPopup)
    return;
  fPopup->installEventFilter(this);
  fPopup->TriggerControls().emplace_back(this);
  fPopup->TriggerControls().emplace_back(fButton);
}

bool TVellPopupPanelBase::IsDroppedDown() const {
  return fPopup && fPopup->isVisible();
}

QPoint TVellPopupPanelBase::PopupPosition(QSize pPopupSize) const {
  const QPoint below = mapToGlobal(QPoint(0, height()));
  const QScreen* screen = this->screen();
  if (!screen)
    return below;
  const QRect area = screen->availableGeometry();
  const bool lowerHalf = mapToGlobal(rect().center()).y() > area.center().y();
  if (lowerHalf && below.y() + pPopupSize.height() > area.bottom() + 1)
    return mapToGlobal(QPoint(0, 0)) - QPoint(0, pPopupSize.height());
  return below;
}

void TVellPopupPanelBase::TogglePopup() {
  if (!fPopup)
    return;
  if (fPopup->isVisible()) {
    fPopup->close();
    return;
  }
  PopupShowing();
  if (CopyWidthToPopup)
    fPopup->resize(width(), fPopup->height());
  fPopup->move(PopupPosition(fPopup->size()));
  fButton->SetState(TThemeButtonState::bsPressed);
  fButton->update();
  fPopup->show();
  fPopup->raise();
  fPopup->activateWindow();
}

std::string TVellPopupPanelBase::GetText() const {
  return fText;
}

void TVellPopupPanelBase::SetText(std::string_view pText) {
  if (pText == fText && fCaptionArea->isVisible())
    return;
  fCaptionArea->show();
  if (pText == fText)
    return;
  fText = std::string(pText);
  {
    const QSignalBlocker blocker(fCaptionEdit);
    fCaptionEdit->setText(QString::fromStdString(fText));
    fCaptionEdit->setCursorPosition(0);
  }
  TextChanged();
}

void TVellPopupPanelBase::SetReadOnly(bool pValue) {
  fReadOnly = pValue;
  fCaptionEdit->setReadOnly(pValue);
}

void TVellPopupPanelBase::SetAutoHeight(bool pValue) {
  fAutoHeight = pValue;
  if (pValue)
    setFixedHeight(fontMetrics().height() + ScaleToControlDpi(this, 8));
  else
    setMaximumHeight(QWIDGETSIZE_MAX);
}

void TVellPopupPanelBase::CaptionKeyDown(QKeyEvent* pEvent) {
  if (pEvent->key() == Qt::Key_Down && (pEvent->modifiers() & Qt::AltModifier)) {
    TogglePopup();
    pEvent->accept();
  } else {
    pEvent->ignore();
  }
}

void TVellPopupPanelBase::keyPressEvent(QKeyEvent* pEvent) {
  if (pEvent->key() == Qt::Key_Down && (pEvent->modifiers() & Qt::AltModifier)) {
    TogglePopup();
    pEvent->accept();
    return;
  }
  TVellRoundablePanel::keyPressEvent(pEvent);
}

bool TVellPopupPanelBase::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (pWatched == fCaptionEdit && pEvent->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(pEvent);
    CaptionKeyDown(key);
    return key->isAccepted();
  }
  if (pWatched == fPopup && pEvent->type() == QEvent::Hide) {
    fButton->SetState(fButton->underMouse() ? TThemeButtonState::bsHot
                                            : TThemeButtonState::bsNormal);
    fButton->update();
    PopupHidden();
  }
  return TVellRoundablePanel::eventFilter(pWatched, pEvent);
}

void TVellPopupPanelBase::resizeEvent(QResizeEvent* pEvent) {
  TVellRoundablePanel::resizeEvent(pEvent);
  LayoutChildren();
}

void TVellPopupPanelBase::changeEvent(QEvent* pEvent) {
  TVellRoundablePanel::changeEvent(pEvent);
  if (pEvent->type() == QEvent::FontChange && fAutoHeight)
    SetAutoHeight(true);
}

void TVellPopupPanelBase::LayoutChildren() {
  const int border = std::max(1, ScaleToControlDpi(this, 1));
  const int buttonWidth = ScaleToControlDpi(this, 18);
  const int inner = std::max(0, height() - 2 * border);
  fButton->setGeometry(width() - border - buttonWidth, border, buttonWidth, inner);
  const int left = ScaleToControlDpi(this, 4);
  fCaptionArea->setGeometry(left, border, std::max(0, width() - left - buttonWidth - 2 * border),
                            inner);
  fCaptionEdit->setGeometry(0, 0, fCaptionArea->width(), fCaptionArea->height());
}

} // namespace norvane
