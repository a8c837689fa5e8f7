/*
 * Paints a row of status panels in one widget, with text, links, images, progress bars and placed
 * controls. A panel's setters change its own fields and report through Changed to the bar's
 * PanelChanged, which lays out again when widths may be affected, refreshes the accessible text
 * and requests a repaint. Relayout turns widths into the rectangles that painting, hit tests and
 * control placement share. Stored widths are pixels of the resolution in fDpi, so FollowResolution
 * has to run before a new scaled width is stored. The hovered and the pressed panel are kept as
 * plain pointers, which ClearPanels resets.
 */
#include "app/StatusBar.h"

#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "ui/Graphics.h"
#include "ui/Resources.h"
#include "ui/Style.h"

#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

namespace norvane {

namespace {

/// The fill of a panel's progress ($00BBGGRR of RGB 67, 164, 237).
constexpr TColor kProgressColor = 0xEDA443;
/// Space between a panel's edge and its text, at 96 dpi.
constexpr int kTextPadding = 4;

QString ToQ(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

/// A quarter of the way from the bar's colour to its text: visible on the
/// light and the dark palette alike.
QColor SeparatorColor(const QPalette& pColors) {
  const QColor base = pColors.color(QPalette::Window);
  const QColor text = pColors.color(QPalette::WindowText);
  return QColor((base.red() * 3 + text.red()) / 4, (base.green() * 3 + text.green()) / 4,
                (base.blue() * 3 + text.blue()) / 4);
}

// Strips spaces only. A text of nothing but spaces returns early, since substr with npos would
// throw.
std::string Trimmed(std::string_view pText) {
  const size_t first = pText.find_first_not_of(' ');
  if (first == std::string_view::npos)
    return {};
  const size_t last = pText.find_last_not_of(' ');
  return std::string(pText.substr(first, last - first + 1));
}

} // namespace

// --- TVellStatusPanel -------------------------------------------------------------------------

TVellStatusPanel::TVellStatusPanel(TVellStatusBar& pBar, int pIndex)
    : fBar(pBar), fIndex(pIndex), fFont(pBar.font()), fFontColor(kColorNone) {
  // The panel is not in the bar's list yet, so the layout this sets off covers the earlier panels
  // only; AddStatusPanel lays out again afterwards.
  Reset();
}

void TVellStatusPanel::Reset() {
  fHint.clear();
  fCursor.reset();
  fImageIndex = -1;
  fParentFont = true;
  fProgressInPercent = -1;
  // The null handler takes the branch without a link, which resets font, colour and cursor,
  // settles the style and reports the change. The fields above must be set by then, as DecideStyle
  // reads them. The text and the width are kept.
  SetClickHandler(nullptr, -1, true);
}

// The first panel's text gets a leading space unless it has one: "3 items" becomes " 3 items". An
// empty text stays empty, so the panel does not count as holding text.
void TVellStatusPanel::ChangeText(std::string_view pText) {
  fUpdateNeeded = true;
  if (fIndex == 0 && !pText.empty() && pText.front() != ' ')
    SetText(" " + std::string(pText));
  else
    SetText(pText);
}

void TVellStatusPanel::SetClickHandler(std::function<void(TVellStatusPanel&)> pHandler,
                                       int pImageIndex, bool pFormatAsLink) {
  // Decided before the move below, after which pHandler can no longer be tested reliably.
  const bool link = pHandler && pFormatAsLink;
  OnClick = std::move(pHandler);
  fImageIndex = pImageIndex;
  if (link) {
    QFont font = fBar.font();
    font.setUnderline(true);
    fFont = font;
    fFontColor = kLinkColor;
    fParentFont = false;
    fCursor = Qt::PointingHandCursor;
    fText = Trimmed(fText);
  } else {
    fParentFont = true;
    fFontColor = kColorNone;
    fCursor.reset();
  }
  DecideStyle();
  Changed(true);
}

void TVellStatusPanel::SetText(std::string_view pText) {
  if (fText == pText)
    return;
  fText = std::string(pText);
  fUpdateNeeded = true;
  Changed(fAutoWidth);
}

void TVellStatusPanel::SetAlignment(TStatusPanelAlignment pValue) {
  fAlignment = pValue;
  Changed(false);
}

void TVellStatusPanel::SetBevel(TStatusPanelBevel pValue) {
  fBevel = pValue;
  Changed(false);
}

void TVellStatusPanel::SetImageIndex(int pValue) {
  fImageIndex = pValue;
  // Comes before Changed, because PanelChanged reads the style: an owner-drawn panel gets a new
  // layout even when pAllPanels is false.
  DecideStyle();
  Changed(fAutoWidth);
}

void TVellStatusPanel::SetHint(std::string_view pValue) {
  fHint = std::string(pValue);
  Changed(false);
}

// Shows only after SetParentFont(false): while the panel follows the bar's font, DecideStyle puts
// that font back in the text style, and PanelFont passes over fFont in either style.
void TVellStatusPanel::SetFont(const QFont& pValue) {
  fFont = pValue;
  DecideStyle();
  Changed(fAutoWidth);
}

void TVellStatusPanel::SetParentFont(bool pValue) {
  fParentFont = pValue;
  DecideStyle();
  Changed(fAutoWidth);
}

void TVellStatusPanel::SetFontColor(uint32_t pValue) {
  fFontColor = pValue;
  Changed(false);
}

void TVellStatusPanel::SetProgress(double pValue) {
  // Any negative value means no progress and is stored as -1; 0 shows an empty bar. Values above
  // 100 are kept and limited when DrawPanel draws them.
  fProgressInPercent = pValue < 0 ? -1 : pValue;
  DecideStyle();
  Changed(false);
}

// A widget belongs to one panel at a time, so another panel holding it lets go first. A control
// that is replaced or cleared is only forgotten: it stays a child of the bar and is neither hidden
// nor deleted here.
void TVellStatusPanel::SetControl(QWidget* pControl) {
  if (fControl == pControl)
    return;
  if (pControl)
    for (int i = 0; i < fBar.Count(); ++i) {
      TVellStatusPanel& other = fBar.Panel(i);
      if (&other != this && other.fControl == pControl)
        other.fControl = nullptr;
    }
  fControl = pControl;
  if (pControl) {
    if (pControl->parentWidget() != &fBar)
      pControl->setParent(&fBar);
    fBar.PlaceControl(*this);
  }
}

void TVellStatusPanel::SetWidth(int pValue) {
  if (fAutoSize || fAutoWidth)
    return;
  // std::clamp needs a lower bound that is not above the upper one. With a minimum of 50 and a
  // maximum of 30 both bounds become 50, so the minimum wins.
  const int width = std::clamp(pValue, fMinWidth, std::max(fMinWidth, fMaxWidth));
  if (width == fWidth)
    return;
  fWidth = width;
  Changed(true);
}

// Auto size and auto width exclude each other, so turning one on clears the other. When auto size
// ends, the last share stays as the fixed width and is moved only if it breaks the limits.
void TVellStatusPanel::SetAutoSize(bool pValue) {
  if (pValue == fAutoSize)
    return;
  fAutoSize = pValue;
  if (pValue) {
    fAutoWidth = false;
    Changed(true);
    return;
  }
  const int width = std::clamp(fWidth, fMinWidth, std::max(fMinWidth, fMaxWidth));
  if (width != fWidth) {
    fWidth = width;
    Changed(true);
  }
}

void TVellStatusPanel::SetAutoWidth(bool pValue) {
  if (pValue == fAutoWidth)
    return;
  fAutoWidth = pValue;
  if (pValue)
    fAutoSize = false;
  Changed(true);
}

// Auto-sized panels are left alone, as their share of the bar ignores the limits. An auto-width
// panel needs a new layout even when it fits, because a raised maximum may let it grow.
void TVellStatusPanel::SetMaxWidth(int pValue) {
  fMaxWidth = pValue;
  if (!fAutoSize && fWidth > fMaxWidth) {
    fWidth = std::max(fMaxWidth, fMinWidth);
    Changed(true);
  } else if (fAutoWidth) {
    Changed(true);
  }
}

void TVellStatusPanel::SetMinWidth(int pValue) {
  fMinWidth = pValue;
  if (!fAutoSize && fWidth < fMinWidth) {
    fWidth = fMinWidth;
    Changed(true);
  } else if (fAutoWidth) {
    Changed(true);
  }
}

void TVellStatusPanel::SetIndent(int pValue) {
  fIndent = pValue;
  Changed(fAutoWidth);
}

// A panel is plain text only while it has no progress, no image and the bar's font. The style
// matters twice: only owner-drawn panels are offered to OnDrawPanel, and their changes force a
// layout.
void TVellStatusPanel::DecideStyle() {
  fStyle = fProgressInPercent < 0 && fParentFont && fImageIndex < 0
               ? TStatusPanelStyle::psText
               : TStatusPanelStyle::psOwnerDraw;
  if (fStyle == TStatusPanelStyle::psText)
    fFont = fBar.font();
}

void TVellStatusPanel::Changed(bool pAllPanels) {
  fBar.PanelChanged(*this, pAllPanels);
}

// --- TVellStatusBar ---------------------------------------------------------------------------

TVellStatusBar::TVellStatusBar(QWidget* pParent) : QWidget(pParent) {
  setMouseTracking(true);
  // Qt no longer clears the background, so paintEvent must fill the whole widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

TVellStatusBar::~TVellStatusBar() {
  // The panels' controls are children of the bar and go with it; the
  // panels themselves hold no Qt objects.
  fMousePanel = nullptr;
  fPressedPanel = nullptr;
}

TVellStatusPanel& TVellStatusBar::AddStatusPanel() {
  // Count() is taken before the insertion, so the first panel gets index 0. Panels live behind
  // unique_ptr, so the returned reference outlasts later additions and ends with ClearPanels.
  fPanels.push_back(std::make_unique<TVellStatusPanel>(*this, Count()));
  Relayout();
  update();
  return *fPanels.back();
}

TVellStatusPanel& TVellStatusBar::Panel(int pIndex) {
  if (pIndex < 0 || pIndex >= Count())
    throw EArgumentOutOfRangeException("TVellStatusBar.Panel: index " + std::to_string(pIndex) +
                                       " outside 0.." + std::to_string(Count() - 1));
  return *fPanels[static_cast<size_t>(pIndex)];
}

const TVellStatusPanel& TVellStatusBar::Panel(int pIndex) const {
  return const_cast<TVellStatusBar*>(this)->Panel(pIndex);
}

void TVellStatusBar::ClearPanels() {
  // Both pointers refer to panels in the list and would dangle after the clear.
  fMousePanel = nullptr;
  fPressedPanel = nullptr;
  fPanels.clear();
  update();
}

void TVellStatusBar::SetImages(TVirtualImageList* pImages) {
  fImages = pImages;
  Relayout();
  update();
}

// At 96 dpi a text of 80 pixels with indent 0 and a 16-pixel image gives 80 + 25 + 16 + 10 = 131,
// which is then held within the panel's limits. Each further indent step adds 25.
int TVellStatusBar::AutoWidthOf(const TVellStatusPanel& pPanel) const {
  const QFontMetrics metrics(PanelFont(pPanel));
  int width = metrics.horizontalAdvance(ToQ(pPanel.Text()));
  width += ScaleToControlDpi(this, (pPanel.Indent() + 1) * 25);
  if (fImages && pPanel.ImageIndex() >= 0 && pPanel.ImageIndex() < fImages->Count())
    width += fImages->Width() + ScaleToControlDpi(this, 10);
  return std::clamp(width, pPanel.MinWidth(), std::max(pPanel.MinWidth(), pPanel.MaxWidth()));
}

void TVellStatusBar::FollowResolution() {
  const int dpi = LogicalDpi(this);
  // The first call only records the resolution, and a call without a change does nothing, so
  // callers may repeat it freely.
  if (fDpi == 0 || dpi == fDpi) {
    fDpi = dpi;
    return;
  }
  const int previous = std::exchange(fDpi, dpi);
  for (const auto& panel : fPanels) {
    // Widths go in proportion: 100 pixels at 96 dpi become 150 at 144. Automatic widths are
    // skipped, as Relayout computes them afresh.
    if (!panel->fAutoWidth && !panel->fAutoSize)
      panel->fWidth = std::clamp(RoundHalfEven(static_cast<double>(panel->fWidth) * dpi / previous),
                                 panel->fMinWidth, std::max(panel->fMinWidth, panel->fMaxWidth));
    if (!panel->fParentFont && panel->fFont.pointSizeF() > 0)
      panel->fFont.setPointSizeF(panel->fFont.pointSizeF() * dpi / previous);
  }
}

void TVellStatusBar::UpdateAccessibleText() {
  QStringList texts;
  for (const auto& panel : fPanels)
    if (!panel->Text().empty())
      texts << ToQ(Trimmed(panel->Text()));
  const QString text = texts.join(QStringLiteral(", "));
  if (accessibleName() != text)
    setAccessibleName(text);
}

// Works in two passes: the first takes the fixed and measured widths off the bar's width, the
// second gives auto-sized panels equal shares and sets the rectangles from left to right. A bar of
// 500 with fixed widths of 100 and 150 and two auto-sized panels leaves 250, so each of the two
// gets 125.
void TVellStatusBar::Relayout() {
  // A call that comes back here while controls are being placed returns at once.
  if (fInRelayout)
    return;
  fInRelayout = true;
  FollowResolution();
  const int laidOut = std::min(Count(), kMaxLaidOutPanels);
  int remaining = width();
  int autoSized = 0;
  for (int i = 0; i < laidOut; ++i) {
    TVellStatusPanel& panel = *fPanels[static_cast<size_t>(i)];
    if (panel.fAutoSize) {
      ++autoSized;
      continue;
    }
    if (panel.fAutoWidth)
      panel.fWidth = AutoWidthOf(panel);
    remaining -= panel.fWidth;
  }
  // Zero when the fixed panels already fill the bar. What the division leaves over ends up in the
  // last panel, which is stretched to the edge.
  const int share = autoSized > 0 ? std::max(0, remaining / autoSized) : 0;
  int x = 0;
  for (int i = 0; i < Count(); ++i) {
    TVellStatusPanel& panel = *fPanels[static_cast<size_t>(i)];
    if (i >= laidOut) {
      // An empty rectangle takes the panel out of painting and hit tests, and its control shrinks
      // to nothing.
      panel.fRect = QRect();
      continue;
    }
    if (panel.fAutoSize)
      panel.fWidth = share;
    // The last part reaches to the right edge.
    const int right = i == laidOut - 1 ? std::max(x, width()) : x + panel.fWidth;
    panel.fRect = QRect(x, 0, right - x, height());
    x = right;
  }
  for (const auto& panel : fPanels)
    if (panel->Control())
      PlaceControl(*panel);
  fInRelayout = false;
}

QRect TVellStatusBar::PanelRect(int pIndex) const {
  return Panel(pIndex).fRect;
}

TVellStatusPanel* TVellStatusBar::PanelAt(const QPoint& pPoint) {
  for (const auto& panel : fPanels)
    if (panel->fRect.contains(pPoint))
      return panel.get();
  return nullptr;
}

void TVellStatusBar::PlaceControl(TVellStatusPanel& pPanel) {
  QWidget* control = pPanel.Control();
  if (!control)
    return;
  if (pPanel.fRect.isEmpty()) {
    control->setGeometry(QRect());
    return;
  }
  const int dx = ScaleToControlDpi(this, 3);
  const int dy = ScaleToControlDpi(this, 4);
  // At 96 dpi a panel of 100 by 26 at x 200 gives its control 94 by 18 at (203, 4).
  control->setGeometry(pPanel.fRect.adjusted(dx, dy, -dx, -dy));
}

void TVellStatusBar::PanelChanged(TVellStatusPanel& pPanel, bool pAllPanels) {
  if (pAllPanels || pPanel.fStyle == TStatusPanelStyle::psOwnerDraw)
    Relayout();
  UpdateAccessibleText();
  if (pPanel.Control())
    PlaceControl(pPanel);
  update();
}

QFont TVellStatusBar::PanelFont(const TVellStatusPanel& pPanel) const {
  return pPanel.ParentFont() ? font() : pPanel.Font();
}

void TVellStatusBar::SetMousePanel(TVellStatusPanel* pPanel) {
  // Moves within one panel end here; otherwise each of them would hide the hint being shown.
  if (pPanel == fMousePanel)
    return;
  fMousePanel = pPanel;
  QToolTip::hideText();
  if (pPanel && pPanel->Cursor())
    setCursor(*pPanel->Cursor());
  else
    unsetCursor();
}

// --- IVellStatusBar ---------------------------------------------------------------------------

int TVellStatusBar::AddPanel(int pWidthAt96) {
  // The widths already there first follow a new resolution, so that only
  // they are scaled, not the width given now.
  FollowResolution();
  TVellStatusPanel& panel = AddStatusPanel();
  panel.SetWidth(ScaleToControlDpi(this, ScaledToFont(pWidthAt96)));
  return panel.Index();
}

int TVellStatusBar::ScaledToFont(int pWidth) const {
  // The widths are made for the program's 9-point type: a larger desktop
  // font widens them alike, so that the counts are not cut short.
  const double points = font().pointSizeF();
  // At 12 points a width of 90 becomes 120. A font sized in pixels reports -1 points and leaves
  // the width as it is.
  return points > 9 ? RoundHalfEven(pWidth * points / 9.0) : pWidth;
}

void TVellStatusBar::SetPanelAutoSize(int pIndex, bool pValue) {
  Panel(pIndex).SetAutoSize(pValue);
}

void TVellStatusBar::SetPanelWidthAt96(int pIndex, int pWidthAt96) {
  FollowResolution();
  TVellStatusPanel& panel = Panel(pIndex);
  int width = ScaleToControlDpi(this, ScaledToFont(pWidthAt96));
  // A panel that is shown is never narrower than its text: a longer
  // translation of a count is not cut short.
  if (width > 0 && !panel.Text().empty())
    width = std::max(width, AutoWidthOf(panel));
  // Asked for 60 with a text that measures 85, the panel gets 85; a width of 0 is passed on
  // unwidened. SetWidth still applies the limits and ignores the call for automatic panels.
  panel.SetWidth(width);
}

int TVellStatusBar::PanelWidthAt96(int pIndex) const {
  // Undoes the scaling of SetPanelWidthAt96 in reverse order: 120 pixels at 96 dpi and 12 points
  // give 90. Rounding, the limits or the widening for the text can make the result differ from the
  // width asked for.
  const int width = UnscaleFromDpi(Panel(pIndex).Width(), LogicalDpi(this));
  const double points = font().pointSizeF();
  return points > 9 ? RoundHalfEven(width * 9.0 / points) : width;
}

void TVellStatusBar::ChangePanelText(int pIndex, std::string_view pText) {
  Panel(pIndex).ChangeText(pText);
}

std::string TVellStatusBar::PanelText(int pIndex) const {
  return Panel(pIndex).Text();
}

void TVellStatusBar::SetPanelClickHandler(int pIndex, std::function<void()> pHandler,
                                          int pImageIndex, bool pFormatAsLink) {
  std::function<void(TVellStatusPanel&)> handler;
  // An empty handler is not wrapped: the lambda would make it look set, and a click would then
  // call an empty function, which throws.
  if (pHandler)
    handler = [handler = std::move(pHandler)](TVellStatusPanel&) { handler(); };
  Panel(pIndex).SetClickHandler(std::move(handler), pImageIndex, pFormatAsLink);
}

bool TVellStatusBar::PanelHasClickHandler(int pIndex) const {
  return static_cast<bool>(Panel(pIndex).OnClick);
}

void TVellStatusBar::SetPanelControl(int pIndex, QWidget* pControl) {
  Panel(pIndex).SetControl(pControl);
}

// --- Qt -----------------------------------------------------------------------------------------

QSize TVellStatusBar::sizeHint() const {
  return QSize(ScaleToControlDpi(this, 600), BarHeight());
}

QSize TVellStatusBar::minimumSizeHint() const {
  return QSize(0, BarHeight());
}

int TVellStatusBar::BarHeight() const {
  // 26 pixels for the program's 9-point type; a larger font (of the desktop
  // or a panel) gets a line of its height with the same room around it, so
  // that no text is cut at the bar's bottom edge.
  int line = fontMetrics().height();
  for (const auto& panel : fPanels)
    line = std::max(line, QFontMetrics(PanelFont(*panel)).height());
  return std::max(ScaleToControlDpi(this, 26), line + ScaleToControlDpi(this, 10));
}

bool TVellStatusBar::event(QEvent* pEvent) {
  if (pEvent->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(pEvent);
    TVellStatusPanel* panel = PanelAt(help->pos());
    const std::string& hint = panel && !panel->Hint().empty() ? panel->Hint() : fHint;
    if (hint.empty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), ToQ(hint), this);
    return true;
  }
  return QWidget::event(pEvent);
}

void TVellStatusBar::resizeEvent(QResizeEvent* pEvent) {
  QWidget::resizeEvent(pEvent);
  Relayout();
}

void TVellStatusBar::changeEvent(QEvent* pEvent) {
  QWidget::changeEvent(pEvent);
  if (pEvent->type() == QEvent::FontChange) {
    for (const auto& panel : fPanels)
      if (panel->ParentFont())
        panel->fFont = font();
    Relayout();
    // BarHeight depends on the font, so the parent's layout must ask for the size again.
    updateGeometry();
  }
  if (pEvent->type() == QEvent::FontChange || pEvent->type() == QEvent::PaletteChange)
    update();
}

void TVellStatusBar::mousePressEvent(QMouseEvent* pEvent) {
  TVellStatusPanel* panel = PanelAt(pEvent->position().toPoint());
  SetMousePanel(panel);
  fPressedPanel = pEvent->button() == Qt::LeftButton ? panel : nullptr;
  QWidget::mousePressEvent(pEvent);
}

void TVellStatusBar::mouseReleaseEvent(QMouseEvent* pEvent) {
  TVellStatusPanel* pressed = std::exchange(fPressedPanel, nullptr);
  TVellStatusPanel* panel = PanelAt(pEvent->position().toPoint());
  if (pEvent->button() == Qt::LeftButton && panel && panel == pressed && panel->OnClick) {
    // The handler may replace the panel's handler (the errors link does):
    // call a copy.
    std::function<void(TVellStatusPanel&)> handler = panel->OnClick;
    // The panel is not touched after this call, so the handler may also clear the panels.
    handler(*panel);
    return;
  }
  QWidget::mouseReleaseEvent(pEvent);
}

void TVellStatusBar::mouseMoveEvent(QMouseEvent* pEvent) {
  SetMousePanel(PanelAt(pEvent->position().toPoint()));
  QWidget::mouseMoveEvent(pEvent);
}

void TVellStatusBar::leaveEvent(QEvent* pEvent) {
  SetMousePanel(nullptr);
  QWidget::leaveEvent(pEvent);
}

void TVellStatusBar::paintEvent(QPaintEvent* pEvent) {
  (void)pEvent;
  // Catches a change of resolution that came without a resize, so that the rectangles used below
  // fit.
  if (LogicalDpi(this) != fDpi)
    Relayout();
  QPainter painter(this);
  const QPalette& colors = palette();
  painter.fillRect(rect(), colors.color(QPalette::Window));
  // One hairline above the bar parts it from the window's content.
  painter.setPen(SeparatorColor(colors));
  painter.drawLine(0, 0, width() - 1, 0);
  for (const auto& panel : fPanels) {
    panel->fUpdateNeeded = false;
    if (panel->fRect.width() <= 0)
      continue;
    if (OnDrawPanel && panel->fStyle == TStatusPanelStyle::psOwnerDraw) {
      painter.save();
      OnDrawPanel(*this, *panel, painter, panel->fRect);
      painter.restore();
    } else {
      DrawPanel(painter, *panel);
    }
  }
}

// Draws from back to front: separator, progress, image, text, so the text lies over the progress
// bar.
void TVellStatusBar::DrawPanel(QPainter& pPainter, TVellStatusPanel& pPanel) {
  const QRect r = pPanel.fRect;
  const QPalette& colors = palette();
  pPainter.save();
  pPainter.setClipRect(r);
  // The bevel: a short separator at the right edge of every panel but the
  // last one, inset so that it reads as a divider, not a box.
  const bool last = pPanel.Index() == std::min(Count(), kMaxLaidOutPanels) - 1;
  if (pPanel.Bevel() != TStatusPanelBevel::pbNone && !last) {
    const int inset = ScaleToControlDpi(this, 5);
    pPainter.setPen(SeparatorColor(colors));
    pPainter.drawLine(r.right(), r.top() + inset, r.right(), r.bottom() - inset + 1);
  }
  if (pPanel.Progress() >= 0) {
    const int dy = ScaleToControlDpi(this, 5);
    const QRect bar = r.adjusted(ScaleToControlDpi(this, 3), dy, -ScaleToControlDpi(this, 4), -dy);
    pPainter.setBrush(colors.color(QPalette::Base));
    DrawPercentBar(pPainter, bar, std::min(pPanel.Progress(), 100.0) / 100.0, kProgressColor,
                   kProgressColor, "", kColorNone);
  }
  int textLeft = r.left() + ScaleToControlDpi(this, kTextPadding);
  const QImage image =
      fImages && pPanel.ImageIndex() >= 0 ? fImages->GetImage(pPanel.ImageIndex()) : QImage();
  if (!image.isNull()) {
    const int left = r.left() + ScaleToControlDpi(this, 2);
    const int top = r.top() + (r.height() - fImages->Height() + 1) / 2;
    pPainter.drawImage(QRect(left, top, fImages->Width(), fImages->Height()), image);
    textLeft = left + fImages->Width() + ScaleToControlDpi(this, 4);
  }
  if (!pPanel.Text().empty()) {
    pPainter.setFont(PanelFont(pPanel));
    QColor color =
        colors.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
    // A colour from SetFontColor has no effect here while the panel follows the bar's font.
    if (!pPanel.ParentFont() && pPanel.FontColor() != kColorNone) {
      color = ToQColor(pPanel.FontColor());
      // The link colour is dark; on the dark style it is lifted so that it
      // stays readable.
      if (IsDarkStyleActive() && color.lightness() < 150)
        color = color.lighter(150);
    }
    pPainter.setPen(color);
    // QRect::right() is the last pixel inside, hence the + 1: a panel from 0 to 99 with textLeft 4
    // gets 99 - 4 - 4 + 1 = 92, which leaves 4 on each side.
    const QRect textRect(textLeft, r.top(),
                         r.right() - ScaleToControlDpi(this, kTextPadding) - textLeft + 1,
                         r.height());
    Qt::Alignment alignment = Qt::AlignVCenter;
    switch (pPanel.Alignment()) {
    case TStatusPanelAlignment::taLeftJustify:
      alignment |= Qt::AlignLeft;
      break;
    case TStatusPanelAlignment::taRightJustify:
      alignment |= Qt::AlignRight;
      break;
    case TStatusPanelAlignment::taCenter:
      alignment |= Qt::AlignHCenter;
      break;
    }
    // Measured with the font set above. A panel narrower than its padding would give a negative
    // width, so 0 is the floor.
    const QString text = pPainter.fontMetrics().elidedText(ToQ(pPanel.Text()), Qt::ElideRight,
                                                           std::max(0, textRect.width()));
    pPainter.drawText(textRect, static_cast<int>(alignment), text);
  }
  pPainter.restore();
}

} // namespace norvane
