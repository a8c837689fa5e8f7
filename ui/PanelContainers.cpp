/*
 * Implements small Qt container widgets and a lookup of a panel's child widgets. The two painted
 * panels keep their look in members: a colour or border setter stores the value and asks for a
 * repaint, and paintEvent works out the final colours and pixel sizes from the members, the
 * palette and the current dpi. TVellPanel's header look goes through the widget font instead, so
 * it has to be rebuilt when the panel gets another parent. TRoundStackPanel leaves the placing of
 * its controls to a box layout and paints only the frame and fill behind them.
 */
#include "ui/PanelContainers.h"

#include "ui/Controls.h"

#include <QDialog> // ui/Controls.h holds a QPointer<QDialog>
#include <QEvent>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace norvane {

// ---------------------------------------------------------------------------
// TVellPanel

TVellPanel::TVellPanel(QWidget* pParent) : QFrame(pParent) {
  setFrameStyle(QFrame::NoFrame);
}

void TVellPanel::SetGradientColor1(TColor pColor) {
  fGradientColor1 = pColor;
  update();
}

void TVellPanel::SetGradientColor2(TColor pColor) {
  fGradientColor2 = pColor;
  update();
}

void TVellPanel::SetGradientColor3(TColor pColor) {
  fGradientColor3 = pColor;
  update();
}

void TVellPanel::SetDirection(TGradientDirection pDirection) {
  fDirection = pDirection;
  update();
}

void TVellPanel::SetGradientActive(bool pValue) {
  fGradientActive = pValue;
  update();
}

void TVellPanel::SetTextAsHeader(bool pValue) {
  fTextAsHeader = pValue;
  ApplyFont();
}

// FontColor and BorderFrameColor both start from this result, so a panel without a colour of its
// own still gets readable text and a contrasting frame for its parent's colour. paintEvent fills
// nothing in that case.
TColor TVellPanel::Color() const {
  if (fColor != kColorNone)
    return fColor;
  const QWidget* parent = parentWidget();
  return FromQColor((parent ? parent->palette() : palette()).color(QPalette::Window));
}

void TVellPanel::SetColor(TColor pColor) {
  fColor = pColor;
  update();
}

void TVellPanel::SetFontColor(TColor pColor) {
  fFontColor = pColor;
  update();
}

TColor TVellPanel::FontColor() const {
  const TColor set =
      fFontColor != kColorNone ? fFontColor : FromQColor(palette().color(QPalette::WindowText));
  // Dark text on a dark panel would not be read.
  if (TColorHelper::IsDark(Color()) && TColorHelper::IsDark(set))
    return RGBColor(255, 255, 255);
  return set;
}

void TVellPanel::SetCaption(std::string_view pCaption) {
  fCaption = std::string(pCaption);
  update();
}

void TVellPanel::SetBorderWidth(int pWidthAt96) {
  fBorderWidth = std::max(0, pWidthAt96);
  update();
}

void TVellPanel::SetBorderStyle(TBorderStyle pStyle) {
  fBorderStyle = pStyle;
  update();
}

TColor TVellPanel::BorderFrameColor() const {
  return TColorHelper::GetReducedColor(ResolveSystemColor(Color()), 0.5);
}

void TVellPanel::ApplyFont() {
  // The header look is made from the font the panel would have without it,
  // so applying it again does not grow the font.
  fApplyingFont = true;
  // An empty QFont drops the panel's own font settings, so font() below gives the inherited font.
  // A font set directly on the panel does not survive this call.
  setFont(QFont());
  if (fTextAsHeader) {
    QFont header = font();
    header.setBold(true);
    // Rounded to whole points: 9 points give 10.8 and so 11, 10 points give 12.
    header.setPointSize(RoundHalfEven(header.pointSizeF() * 1.2));
    setFont(header);
  }
  fApplyingFont = false;
  update();
}

// A new parent can bring another inherited font, so the header font is made again from that one.
void TVellPanel::changeEvent(QEvent* pEvent) {
  QFrame::changeEvent(pEvent);
  if (pEvent->type() == QEvent::ParentChange && fTextAsHeader && !fApplyingFont)
    ApplyFont();
}

// Painted from back to front: fill, gradient, caption, frame. A gradient therefore hides the fill
// but never the caption.
void TVellPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (fColor != kColorNone)
    painter.fillRect(rect(), ToQColor(fColor));
  if (fGradientActive)
    GradientFillRect(painter, fDirection, rect(), fGradientColor1, fGradientColor2,
                     fGradientColor3);
  if (!fCaption.empty()) {
    painter.setPen(ToQColor(FontColor()));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, QString::fromStdString(fCaption));
  }
  const int border = ScaleToControlDpi(this, fBorderWidth);
  // A pen of width 0 still draws a one-pixel line in Qt, so a border of 0 has to be skipped here.
  if (border > 0 && fBorderStyle == TBorderStyle::bsNone) {
    QPen pen(ToQColor(BorderFrameColor()));
    pen.setWidth(border);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on the path: half of it inside the panel's edge.
    const qreal half = border / 2.0;
    // With a border of 2 the path runs 1 pixel inside the edge and the pen covers the outer 2
    // pixels, so none of it is clipped.
    painter.drawRect(QRectF(half, half, width() - border, height() - border));
  }
}

// ---------------------------------------------------------------------------
// TCompositedPanel, TCompositedScrollBox

TCompositedPanel::TCompositedPanel(QWidget* pParent) : QFrame(pParent) {
  setFrameStyle(QFrame::NoFrame);
  setAutoFillBackground(true);
}

// The two switches are opposites and have to change together: one makes Qt fill with the palette,
// the other tells it that there is no background to fill.
void TCompositedPanel::SetDoEraseBackGround(bool pValue) {
  fDoEraseBackground = pValue;
  setAutoFillBackground(pValue);
  setAttribute(Qt::WA_NoSystemBackground, !pValue);
  update();
}

TCompositedScrollBox::TCompositedScrollBox(QWidget* pParent) : QScrollArea(pParent) {
  setFrameShape(QFrame::NoFrame);
}

// ---------------------------------------------------------------------------
// TRoundStackPanel

TRoundStackPanel::TRoundStackPanel(QWidget* pParent, Qt::Orientation pOrientation)
    : QWidget(pParent),
      fLayout(new QBoxLayout(
          pOrientation == Qt::Vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this)) {
  // The controls stand inside the frame.
  const int inset = ScaleToControlDpi(this, 1);
  fLayout->setContentsMargins(inset, inset, inset, inset);
  fLayout->setSpacing(0);
}

// Qt makes the panel the parent of the control, so the control is deleted with the panel unless it
// is moved elsewhere first.
void TRoundStackPanel::AddControl(QWidget* pControl) {
  fLayout->addWidget(pControl);
}

void TRoundStackPanel::SetOrientation(Qt::Orientation pOrientation) {
  fLayout->setDirection(pOrientation == Qt::Vertical ? QBoxLayout::TopToBottom
                                                     : QBoxLayout::LeftToRight);
}

void TRoundStackPanel::SetBorderColor(TColor pColor) {
  fBorderColor = pColor;
  update();
}

void TRoundStackPanel::SetBorderStyle(TBorderStyle pStyle) {
  fBorderStyle = pStyle;
  update();
}

void TRoundStackPanel::SetColor(TColor pColor) {
  fColor = pColor;
  update();
}

// With bsNone the frame is still painted, but in the fill colour, so it merges with the inside.
TColor TRoundStackPanel::FrameColor() const {
  if (fBorderStyle == TBorderStyle::bsNone)
    return ResolveSystemColor(fColor);
  return ResolveSystemColor(isEnabled() ? fBorderColor : clInactiveBorder);
}

void TRoundStackPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal pen = std::max(1, ScaleToControlDpi(this, 1));
  // The path lies in the middle of the pen, so its radius is between the frame's outer and inner
  // ones: (4 + 1) / 2 = 2.5 at 96 dpi.
  const qreal corner = (ScaleToControlDpi(this, 4) + ScaleToControlDpi(this, 1)) / 2.0;
  painter.setPen(QPen(ToQColor(FrameColor()), pen));
  painter.setBrush(ToQColor(fColor));
  painter.drawRoundedRect(QRectF(pen / 2, pen / 2, width() - pen, height() - pen), corner, corner);
}

// The region is cut for one size only, so it is made again after each resize.
void TRoundStackPanel::resizeEvent(QResizeEvent* pEvent) {
  QWidget::resizeEvent(pEvent);
  SetRoundedRegion(this, 4);
}

// FrameColor depends on the enabled state, so a change of it needs a repaint.
void TRoundStackPanel::changeEvent(QEvent* pEvent) {
  QWidget::changeEvent(pEvent);
  if (pEvent->type() == QEvent::EnabledChange || pEvent->type() == QEvent::PaletteChange)
    update();
}

// ---------------------------------------------------------------------------
// TFlowPanelHelper

std::vector<QWidget*> TFlowPanelHelper::GetControls(const QWidget* pPanel) {
  std::vector<QWidget*> controls;
  if (!pPanel)
    return controls;
  // Spacers and nested layouts have no widget and are passed over. Widgets in a nested layout are
  // still children of the panel, so the second pass finds them.
  if (QLayout* layout = pPanel->layout())
    for (int i = 0; i < layout->count(); ++i)
      if (QWidget* widget = layout->itemAt(i)->widget())
        controls.push_back(widget);
  // Child windows such as dialogs are left out, and the search keeps a control from being listed
  // twice. With B, A in the layout and the children A, B, C the result is B, A, C.
  for (QObject* child : pPanel->children())
    if (auto* widget = qobject_cast<QWidget*>(child);
        widget && !widget->isWindow() &&
        std::find(controls.begin(), controls.end(), widget) == controls.end())
      controls.push_back(widget);
  return controls;
}

// The list is built anew on each call, so a loop over all controls should call GetControls once
// instead.
QWidget* TFlowPanelHelper::GetControlAt(const QWidget* pPanel, int pIndex) {
  const std::vector<QWidget*> controls = GetControls(pPanel);
  return pIndex >= 0 && pIndex < static_cast<int>(controls.size())
             ? controls[static_cast<size_t>(pIndex)]
             : nullptr;
}

} // namespace norvane
