#include "ui/Panel.h"

#include "ui/Controls.h"
#include "ui/ControlsCommon.h"
#include "ui/Form.h"
#include "ui/Style.h"

#include <QApplication>
#include <QDialog> // ui/Controls.h holds a QPointer<QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <algorithm>

namespace norvane {

namespace {

/// Alt+Down and nothing else held (Alt+Shift+Down is another key).
bool IsDropDownKey(const QKeyEvent* pEvent) {
  const Qt::KeyboardModifiers held =
      pEvent->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  return pEvent->key() == Qt::Key_Down && held == Qt::AltModifier;
}

} // namespace

// ---------------------------------------------------------------------------
// TVellRoundablePanel

TVellRoundablePanel::TVellRoundablePanel(QWidget* pParent) : QFrame(pParent) {
  setFrameStyle(QFrame::NoFrame);
  setAttribute(Qt::WA_Hover);
  // The frame shows where the focus is.
  connect(qApp, &QApplication::focusChanged, this, [this] {
    if (fDrawFocusedState)
      update();
  });
}

void TVellRoundablePanel::SetPanelStyle(TPanelStyle pStyle) {
  fPanelStyle = pStyle;
  if (pStyle == TPanelStyle::Rounded)
    SetRoundedRegion(this, 4);
  else
    clearMask();
  update();
}

void TVellRoundablePanel::SetDrawFocusedState(bool pValue) {
  fDrawFocusedState = pValue;
  update();
}

bool TVellRoundablePanel::FocusedState() const {
  if (fFocused)
    return true;
  QWidget* focus = QApplication::focusWidget();
  return focus && (focus == this || isAncestorOf(focus));
}

void TVellRoundablePanel::SetFocusedState(bool pValue) {
  if (pValue == fFocused)
    return;
  fFocused = pValue;
  update();
}

TColor TVellRoundablePanel::FrameColor() const {
  if (fDrawFocusedState && isEnabled() && FocusedState())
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

void TVellRoundablePanel::changeEvent(QEvent* pEvent) {
  QFrame::changeEvent(pEvent);
  if (pEvent->type() == QEvent::EnabledChange)
    update();
}

// ---------------------------------------------------------------------------
// Where a pop-up opens

QPoint DropDownPosition(const QRect& pPanel, QSize pPopupSize, const QRect& pScreen) {
  int left = pPanel.left();
  int top = pPanel.top() + pPanel.height();
  // Measured from the screen the panel is on, so that a panel on a second
  // screen (or on one below another) is judged by its own screen's halves.
  const double fromTop = top - pScreen.top();
  const double height = pScreen.height();
  if (fromTop > height / 2 && fromTop + pPopupSize.height() > height)
    top = pPanel.top() - pPopupSize.height();
  // Opened above, a pop-up taller than the room there would start above
  // the screen, where nothing of it can be reached: it starts at the top.
  top = std::max(top, pScreen.top());
  left = std::min(left, pScreen.left() + pScreen.width() - pPopupSize.width());
  left = std::max(left, pScreen.left());
  return {left, top};
}

// ---------------------------------------------------------------------------
// TVellPopupPanelBase

TVellPopupPanelBase::TVellPopupPanelBase(QWidget* pParent) : TVellRoundablePanel(pParent) {
  SetDrawFocusedState(true);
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
  fCaptionEdit->setReadOnly(fReadOnly);
  // The edit takes the panel's focus only once it is shown (ShowCaption):
  // focus in a hidden edit would be invisible, and Tab would go on from
  // the edit's place instead of the panel's.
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
  fButton->OnClick = [this](TThemeButton&) { DropDown(); };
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
  const QRect panel(mapToGlobal(QPoint(0, 0)), size());
  // The screen under the panel's middle; the window's screen where the
  // middle lies between screens, the primary one only without either.
  const QScreen* screen = QGuiApplication::screenAt(panel.center());
  if (!screen)
    screen = this->screen();
  if (!screen)
    screen = QGuiApplication::primaryScreen();
  // Right to left, the pop-up hangs from the panel's right edge.
  const QRect anchor = isRightToLeft() ? QRect(panel.right() + 1 - pPopupSize.width(), panel.top(),
                                               pPopupSize.width(), panel.height())
                                       : panel;
  if (!screen)
    return anchor.bottomLeft() + QPoint(0, 1);
  return DropDownPosition(anchor, pPopupSize, screen->availableGeometry());
}

void TVellPopupPanelBase::DropDown() {
  if (!fPopup)
    return;
  if (fPopup->isVisible()) {
    fPopup->close();
    return;
  }
  PopupShowing();
  if (ApplyWidthToPopup)
    fPopup->resize(width(), fPopup->height());
  fPopup->move(PopupPosition(fPopup->size()));
  fPopup->show();
  fPopup->raise();
  fPopup->activateWindow();
}

void TVellPopupPanelBase::PopupWasShown() {
  // The frame keeps the highlight while the pop-up is open.
  SetFocusedState(true);
  fButton->SetState(TThemeButtonState::bsPressed);
  fButton->update();
  if (OnPopupShow)
    OnPopupShow(*this);
  update();
}

void TVellPopupPanelBase::PopupWasHidden() {
  SetFocusedState(false);
  if (fButton->State() == TThemeButtonState::bsPressed)
    fButton->SetState(fButton->underMouse() ? TThemeButtonState::bsHot
                                            : TThemeButtonState::bsNormal);
  fButton->update();
  PopupHidden();
  if (OnPopupHide)
    OnPopupHide(*this);
  update();
}

std::string TVellPopupPanelBase::GetText() const {
  return fText;
}

void TVellPopupPanelBase::SetText(std::string_view pText) {
  if (pText == fText && fCaptionArea->isVisible())
    return;
  ShowCaption();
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
  if (!pValue)
    ShowCaption();
}

void TVellPopupPanelBase::ShowCaption() {
  fCaptionArea->show();
  setFocusProxy(fCaptionEdit);
}

void TVellPopupPanelBase::SetAutoHeight(bool pValue) {
  fAutoHeight = pValue;
  if (pValue)
    setFixedHeight(fontMetrics().height() + ScaleToControlDpi(this, 8));
  else
    setMaximumHeight(QWIDGETSIZE_MAX);
}

void TVellPopupPanelBase::CaptionKeyDown(QKeyEvent* pEvent) {
  if (IsDropDownKey(pEvent)) {
    DropDown();
    pEvent->accept();
  } else {
    pEvent->ignore();
  }
}

void TVellPopupPanelBase::keyPressEvent(QKeyEvent* pEvent) {
  if (IsDropDownKey(pEvent)) {
    DropDown();
    pEvent->accept();
    return;
  }
  TVellRoundablePanel::keyPressEvent(pEvent);
}

void TVellPopupPanelBase::mousePressEvent(QMouseEvent* pEvent) {
  // Only presses on the panel itself arrive here: the caption and the
  // button take their own.
  pEvent->accept();
  DropDown();
}

bool TVellPopupPanelBase::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (pWatched == fCaptionEdit && pEvent->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(pEvent);
    CaptionKeyDown(key);
    return key->isAccepted();
  }
  if (pWatched == fPopup && pEvent->type() == QEvent::Show)
    PopupWasShown();
  if (pWatched == fPopup && pEvent->type() == QEvent::Hide)
    PopupWasHidden();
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
  if (pEvent->type() == QEvent::LayoutDirectionChange)
    LayoutChildren();
}

void TVellPopupPanelBase::LayoutChildren() {
  const int border = std::max(1, ScaleToControlDpi(this, 1));
  const int buttonWidth = ScaleToControlDpi(this, 18);
  const int inner = std::max(0, height() - 2 * border);
  // Placed left to right, mirrored for a right-to-left layout.
  auto place = [this](QWidget* pChild, const QRect& pRect) {
    pChild->setGeometry(QStyle::visualRect(layoutDirection(), rect(), pRect));
  };
  place(fButton, QRect(width() - border - buttonWidth, border, buttonWidth, inner));
  const int left = ScaleToControlDpi(this, 4);
  place(fCaptionArea,
        QRect(left, border, std::max(0, width() - left - buttonWidth - 2 * border), inner));
  fCaptionEdit->setGeometry(0, 0, fCaptionArea->width(), fCaptionArea->height());
}

} // namespace norvane
