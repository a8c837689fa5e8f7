/*
 * Measures and paints the parts of a breadcrumb bar in one of two looks: panels drawn by the
 * widget style, or classic raised and sunken edges. The factory functions at the end create the
 * hooks, whose classes stay private here. A layout asks for widths through MeasureItem,
 * MeasureComboButton and SegmentsLeft, and the drawing methods then use the same margins, so both
 * sides have to change together. A hook refers to its owner and reads the font, palette and style
 * anew on each call; the owner must therefore outlive it.
 */
#include "shellui/ShellBreadCrumbBarStyles.h"

#include "platform/Enums.h"
#include "ui/Style.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>
#include <array>
#include <qdrawutil.h>

namespace norvane {

namespace {

// Uses the enumerator's value as an index, so a name table must list the names in declaration
// order. A negative value becomes a huge index in the cast and is rejected by the same test.
template <typename T, size_t N>
std::string_view NameOf(T pValue, const std::array<std::string_view, N>& pNames) {
  const auto index = static_cast<size_t>(pValue);
  if (index >= N)
    throw UnknownEnum(pValue);
  return pNames[index];
}

using enum TBreadCrumbZoneState;

// The flags add up: a pressed zone is raised, sunken and on together, and a focused zone at rest
// gets the hover look plus the focus flag. AutoRaise lets a style treat the zone as a flat button.
QStyle::State PanelState(const TBreadCrumbZone& pZone) {
  QStyle::State state = QStyle::State_Enabled | QStyle::State_AutoRaise;
  if (pZone.State == zsHot || pZone.State == zsActive || pZone.State == zsDown || pZone.Focused)
    state |= QStyle::State_MouseOver | QStyle::State_Raised;
  if (pZone.State == zsDown)
    state |= QStyle::State_Sunken | QStyle::State_On;
  if (pZone.Focused)
    state |= QStyle::State_HasFocus;
  return state;
}

void DrawCaptionText(QPainter& pPainter, const QWidget& pOwner, const QRect& pRect,
                     const QString& pText) {
  // One line, centred, with an ellipsis where the layout trimmed it.
  const QFontMetrics metrics(pOwner.font());
  pPainter.setPen(pOwner.palette().color(QPalette::ButtonText));
  pPainter.setFont(pOwner.font());
  pPainter.drawText(pRect, Qt::AlignCenter | Qt::TextSingleLine,
                    metrics.elidedText(pText, Qt::ElideRight, pRect.width()));
}

/// The widget style's tool-button panels.
class TBreadCrumbPaintNativeStyle : public TBreadCrumbStyleHook {
public:
  TBreadCrumbPaintNativeStyle(const QWidget& pOwner, TBreadCrumbStyle pStyle)
      : TBreadCrumbStyleHook(pOwner), fStyle(pStyle) {}

  // The value given at creation is only reported back; measuring and drawing do not depend on it.
  TBreadCrumbStyle Style() const override { return fStyle; }

  // A zone that does not count gets width 0, so the caller can add both widths without checking.
  void MeasureItem(const QString& pCaption, bool pCaptionCounts, bool pButtonCounts,
                   int pTextMargin, int& pTextZoneWidth, int& pButtonZoneWidth) const override {
    pTextZoneWidth = 0;
    pButtonZoneWidth = 0;
    if (pCaptionCounts) {
      // The text with its margins, grown to the panel the style draws
      // around it.
      const QFontMetrics metrics(fOwner.font());
      QStyleOptionToolButton option;
      option.initFrom(&fOwner);
      option.text = pCaption;
      // A caption 50 pixels wide with a margin of 4 gives a content width of 58, to which the
      // style adds what its panel needs.
      const QSize content(metrics.horizontalAdvance(pCaption) + 2 * pTextMargin, metrics.height());
      pTextZoneWidth = fOwner.style()
                           ->sizeFromContents(QStyle::CT_ToolButton, &option, content, &fOwner)
                           .width();
    }
    if (pButtonCounts)
      pButtonZoneWidth = MeasureComboButton();
  }

  void DrawBackground(QPainter& pPainter, const QRect& pRect, bool pFramed) const override {
    // Filled first, because the frame primitive below draws only the border and leaves the inside
    // alone.
    pPainter.fillRect(pRect, fOwner.palette().color(QPalette::Base));
    if (!pFramed)
      return;
    QStyleOptionFrame frame;
    frame.initFrom(&fOwner);
    frame.rect = pRect;
    frame.lineWidth = 1;
    frame.state |= QStyle::State_Sunken;
    fOwner.style()->drawPrimitive(QStyle::PE_FrameLineEdit, &frame, &pPainter, &fOwner);
  }

  void DrawPanel(QPainter& pPainter, const TBreadCrumbZone& pZone) const {
    QStyleOptionToolButton option;
    option.initFrom(&fOwner);
    option.rect = pZone.Rect;
    option.state = PanelState(pZone);
    // A zone at rest without focus gets no panel, which keeps the bar flat until the pointer or
    // the focus reaches it.
    if (pZone.State == zsNormal && !pZone.Focused)
      return;
    fOwner.style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &pPainter, &fOwner);
  }

  void DrawCaption(QPainter& pPainter, const TBreadCrumbZone& pZone,
                   const QString& pText) const override {
    if (pZone.State == zsHidden || pZone.Rect.width() <= 0)
      return;
    // The panel goes first, since it would cover the text. The text then loses a margin on either
    // side: at 96 dpi a zone 60 wide leaves 56, and a longer caption is elided.
    DrawPanel(pPainter, pZone);
    DrawCaptionText(pPainter, fOwner, pZone.Rect.adjusted(Margin(), 0, -Margin(), 0), pText);
  }

  void DrawButton(QPainter& pPainter, const TBreadCrumbZone& pZone, bool pOverflow,
                  bool pDown) const override {
    if (pZone.State == zsHidden)
      return;
    DrawPanel(pPainter, pZone);
    DrawArrowGlyph(pPainter, pZone.Rect, pOverflow, pDown);
  }

  // Does not test for zsHidden as the segment methods do, so the caller decides whether the button
  // is drawn.
  void DrawComboButton(QPainter& pPainter, const TBreadCrumbZone& pZone) const override {
    DrawPanel(pPainter, pZone);
    DrawComboArrow(pPainter, pZone.Rect);
  }

private:
  TBreadCrumbStyle fStyle;
};

/// Raised and sunken edges.
class TBreadCrumbPaintWindowsClassicStyle : public TBreadCrumbStyleHook {
public:
  using TBreadCrumbStyleHook::TBreadCrumbStyleHook;

  TBreadCrumbStyle Style() const override { return TBreadCrumbStyle::bsClassic; }

  // Leaves out the margin that the base class adds after the glyph: at 96 dpi, from 0 with a glyph
  // 16 wide, segments start at 20 here and at 22 there. A negative width means no glyph.
  int SegmentsLeft(int pLeft, int pGlyphWidth) const override {
    return pGlyphWidth < 0 ? pLeft : pLeft + Margin() * Margin() + pGlyphWidth;
  }

  void MeasureItem(const QString& pCaption, bool pCaptionCounts, bool pButtonCounts,
                   int pTextMargin, int& pTextZoneWidth, int& pButtonZoneWidth) const override {
    pTextZoneWidth = 0;
    pButtonZoneWidth = 0;
    // A caption of 50 with a margin of 4 takes 60 pixels when a button follows and 62 when none
    // does.
    if (pCaptionCounts)
      pTextZoneWidth = QFontMetrics(fOwner.font()).horizontalAdvance(pCaption) + 2 * pTextMargin +
                       2 + (pButtonCounts ? 0 : 2);
    if (pButtonCounts)
      pButtonZoneWidth = 10 + 2;
  }

  void DrawBackground(QPainter& pPainter, const QRect& pRect, bool pFramed) const override {
    const QPalette& palette = fOwner.palette();
    const QBrush fill = palette.brush(QPalette::Base);
    // Draws the sunken edge and fills the inside in one call; without a frame only the fill is
    // needed.
    if (pFramed)
      qDrawWinPanel(&pPainter, pRect, palette, true, &fill);
    else
      pPainter.fillRect(pRect, fill);
  }

  // Draws nothing for a zone at rest without focus. Otherwise the edge is one pixel wide, sunken
  // for zsDown and raised for the rest.
  void DrawEdge(QPainter& pPainter, const TBreadCrumbZone& pZone) const {
    if (pZone.State == zsNormal && !pZone.Focused)
      return;
    qDrawShadePanel(&pPainter, pZone.Rect, fOwner.palette(), pZone.State == zsDown, 1);
  }

  void DrawCaption(QPainter& pPainter, const TBreadCrumbZone& pZone,
                   const QString& pText) const override {
    if (pZone.State == zsHidden || pZone.Rect.width() <= 0)
      return;
    DrawEdge(pPainter, pZone);
    QRect text = pZone.Rect.adjusted(Margin(), 0, -Margin(), 0);
    // The caption moves one pixel right and down with the pressed edge, so that the whole zone
    // seems to sink.
    if (pZone.State == zsDown)
      text.translate(1, 1);
    DrawCaptionText(pPainter, fOwner, text, pText);
  }

  void DrawButton(QPainter& pPainter, const TBreadCrumbZone& pZone, bool pOverflow,
                  bool pDown) const override {
    if (pZone.State == zsHidden)
      return;
    DrawEdge(pPainter, pZone);
    DrawArrowGlyph(pPainter, pZone.Rect.adjusted(1, 0, 0, 0), pOverflow, pDown);
  }

  void DrawComboButton(QPainter& pPainter, const TBreadCrumbZone& pZone) const override {
    // Unlike the segments, this button has its edge in the normal state too.
    qDrawWinButton(&pPainter, pZone.Rect, fOwner.palette(), pZone.State == zsDown);
    DrawComboArrow(pPainter, pZone.Rect);
  }
};

} // namespace

std::string_view EnumTypeName(TBreadCrumbZoneState) {
  return "TBreadCrumbZoneState";
}
std::string_view EnumIdentifier(TBreadCrumbZoneState pValue) {
  // The order must follow the enum's declaration; a new state also needs its place in the two
  // mapping tables below, which are indexed the same way.
  static constexpr std::array<std::string_view, 5> kNames{"zsHidden", "zsNormal", "zsActive",
                                                          "zsHot", "zsDown"};
  return NameOf(pValue, kNames);
}
std::string_view EnumTypeName(TBreadCrumbItemState) {
  return "TBreadCrumbItemState";
}
std::string_view EnumIdentifier(TBreadCrumbItemState pValue) {
  static constexpr std::array<std::string_view, 3> kNames{"isHidden", "isOverflow", "isNormal"};
  return NameOf(pValue, kNames);
}
std::string_view EnumTypeName(TBreadCrumbStyle) {
  return "TBreadCrumbStyle";
}
std::string_view EnumIdentifier(TBreadCrumbStyle pValue) {
  static constexpr std::array<std::string_view, 3> kNames{"bsClassic", "bsWindowsThemed",
                                                          "bsBreadCrumbThemed"};
  return NameOf(pValue, kNames);
}

// Gives the button state that goes with a caption state: zsActive and zsHot both become zsHot, and
// the others stay as they are.
TBreadCrumbZoneState CaptionToButtonState(TBreadCrumbZoneState pState) {
  static constexpr std::array<TBreadCrumbZoneState, 5> kStates{zsHidden, zsNormal, zsHot, zsHot,
                                                               zsDown};
  const auto index = static_cast<size_t>(pState);
  if (index >= kStates.size())
    throw UnknownEnum(pState);
  return kStates[index];
}

// Not the inverse of CaptionToButtonState, because here zsHot and zsActive both become zsActive. A
// hot caption sent through both functions comes back as zsActive.
TBreadCrumbZoneState ButtonToCaptionState(TBreadCrumbZoneState pState) {
  static constexpr std::array<TBreadCrumbZoneState, 5> kStates{zsHidden, zsNormal, zsActive,
                                                               zsActive, zsDown};
  const auto index = static_cast<size_t>(pState);
  if (index >= kStates.size())
    throw UnknownEnum(pState);
  return kStates[index];
}

// The margin follows the owner's dpi, 2 pixels at 96 and 4 at 192, so its square in SegmentsLeft
// goes from 4 to 16.
int TBreadCrumbStyleHook::Margin() const {
  return ScaleToControlDpi(&fOwner, 2);
}

int TBreadCrumbStyleHook::SegmentsLeft(int pLeft, int pGlyphWidth) const {
  // The margin squared before the glyph (4 pixels at 96 dpi), one after.
  return pGlyphWidth < 0 ? pLeft : pLeft + Margin() * Margin() + pGlyphWidth + Margin();
}

// 16 pixels at 96 dpi. The native style uses this width for the segments' arrow buttons as well.
int TBreadCrumbStyleHook::MeasureComboButton() const {
  return ScaleToControlDpi(&fOwner, 17) - 1;
}

int TBreadCrumbStyleHook::DrawGlyph(QPainter& pPainter, const QRect& pRect,
                                    const QImage& pGlyph) const {
  // Without an image nothing is drawn, and the -1 makes the segments start at the left edge
  // itself.
  if (pGlyph.isNull())
    return SegmentsLeft(pRect.left(), -1);
  // This offset must equal the one SegmentsLeft adds before the glyph, or the first segment would
  // overlap the image or leave a gap.
  const int left = pRect.left() + Margin() * Margin();
  const int top = pRect.top() + (pRect.height() - pGlyph.height()) / 2;
  pPainter.drawImage(left, top, pGlyph);
  // SegmentsLeft is virtual, so the returned start follows the rule of the style in use.
  return SegmentsLeft(pRect.left(), pGlyph.width());
}

char32_t TBreadCrumbStyleHook::ArrowSymbol(bool pOverflow, bool pDown) {
  // Overflow wins over pDown, so the overflow button keeps its symbol while it is open.
  if (pOverflow)
    return U'\u00AB';
  return pDown ? U'\u25BC' : U'\u25BA';
}

void TBreadCrumbStyleHook::DrawArrowGlyph(QPainter& pPainter, const QRect& pRect, bool pOverflow,
                                          bool pDown) const {
  // Three points below the caption, so the glyph keeps clear of its zone's
  // edges.
  QFont font = fOwner.font();
  // A font set in pixels reports a point size of -1 and keeps its size. Otherwise 9 points become
  // 6, and 5 points become 4, the lower limit.
  if (font.pointSizeF() > 0)
    font.setPointSizeF(std::max(4.0, font.pointSizeF() - 3));
  pPainter.setFont(font);
  pPainter.setPen(fOwner.palette().color(QPalette::ButtonText));
  const char32_t symbol = ArrowSymbol(pOverflow, pDown);
  pPainter.drawText(pRect, Qt::AlignCenter, QString::fromUcs4(&symbol, 1));
}

void TBreadCrumbStyleHook::DrawComboArrow(QPainter& pPainter, const QRect& pRect) const {
  QStyleOption option;
  option.initFrom(&fOwner);
  const int size = ScaleToControlDpi(&fOwner, 9);
  option.rect = QRect(0, 0, size, size);
  // The arrow is a square of 9 pixels at 96 dpi, kept at that size and centred however large the
  // button is.
  option.rect.moveCenter(pRect.center());
  fOwner.style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &option, &pPainter, &fOwner);
}

// The caller owns the hook. The result is the native look whatever pStyle says, so the choice
// between classic and themed has to be made before this call.
std::unique_ptr<TBreadCrumbStyleHook> CreateBreadCrumbThemedStyle(const QWidget& pOwner,
                                                                  TBreadCrumbStyle pStyle) {
  return std::make_unique<TBreadCrumbPaintNativeStyle>(pOwner, pStyle);
}

std::unique_ptr<TBreadCrumbStyleHook> CreateBreadCrumbClassicStyle(const QWidget& pOwner) {
  return std::make_unique<TBreadCrumbPaintWindowsClassicStyle>(pOwner);
}

} // namespace norvane
