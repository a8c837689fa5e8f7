// The breadcrumb bar's zone states and its paint styles: the one place that
// measures and draws a segment (caption zone and arrow zone), the overflow
// chevron, the combo button and the background with the folder glyph. The
// themed style draws with the widget style's tool-button panels, the classic
// one with plain 3-D edges.
//
// GUI thread only.
#pragma once

#include <QRect>
#include <QString>
#include <cstdint>
#include <memory>
#include <string_view>

class QImage;
class QPainter;
class QWidget;

namespace norvane {

/// The state of one zone of a segment (caption or arrow) or of the combo
/// button. zsActive: the other zone of the same segment is hot.
enum class TBreadCrumbZoneState : uint8_t { zsHidden, zsNormal, zsActive, zsHot, zsDown };
std::string_view EnumTypeName(TBreadCrumbZoneState);
std::string_view EnumIdentifier(TBreadCrumbZoneState pValue);
/// The layout state of a segment.
enum class TBreadCrumbItemState : uint8_t { isHidden, isOverflow, isNormal };
std::string_view EnumTypeName(TBreadCrumbItemState);
std::string_view EnumIdentifier(TBreadCrumbItemState pValue);
/// The requested and the actual paint style.
enum class TBreadCrumbStyle : uint8_t { bsClassic, bsWindowsThemed, bsBreadCrumbThemed };
std::string_view EnumTypeName(TBreadCrumbStyle);
std::string_view EnumIdentifier(TBreadCrumbStyle pValue);

/// The arrow zone follows its caption: a hot caption makes the whole
/// segment hot. Raises EUnknownEnumException out of range.
TBreadCrumbZoneState CaptionToButtonState(TBreadCrumbZoneState pState);
/// The caption follows its arrow: a hot arrow makes the caption active.
TBreadCrumbZoneState ButtonToCaptionState(TBreadCrumbZoneState pState);

/// What a paint style draws one zone with.
struct TBreadCrumbZone {
  QRect Rect;
  TBreadCrumbZoneState State = TBreadCrumbZoneState::zsNormal;
  /// The zone has the keyboard focus.
  bool Focused = false;
};

/// The base paint style: measuring and the arrow glyphs are shared; the
/// panels of the zones and the background are the concrete style's.
class TBreadCrumbStyleHook {
public:
  explicit TBreadCrumbStyleHook(const QWidget& pOwner) : fOwner(pOwner) {}
  virtual ~TBreadCrumbStyleHook() = default;
  TBreadCrumbStyleHook(const TBreadCrumbStyleHook&) = delete;
  TBreadCrumbStyleHook& operator=(const TBreadCrumbStyleHook&) = delete;

  virtual TBreadCrumbStyle Style() const = 0;
  /// The glyph margin: 2 pixels at 96 dpi.
  int Margin() const;
  /// Where the segments start after a left glyph of pGlyphWidth that is
  /// drawn into a row beginning at pLeft (no glyph: pGlyphWidth < 0).
  virtual int SegmentsLeft(int pLeft, int pGlyphWidth) const;
  /// The width of the combo button and of a segment's arrow zone: a scroll
  /// bar's width (17 at 96 dpi) less one.
  virtual int MeasureComboButton() const;
  /// The widths of a segment's two zones; a zone that does not count is 0.
  virtual void MeasureItem(const QString& pCaption, bool pCaptionCounts, bool pButtonCounts,
                           int pTextMargin, int& pTextZoneWidth, int& pButtonZoneWidth) const = 0;

  virtual void DrawBackground(QPainter& pPainter, const QRect& pRect, bool pFramed) const = 0;
  /// The left glyph, vertically centred; returns where the segments start.
  int DrawGlyph(QPainter& pPainter, const QRect& pRect, const QImage& pGlyph) const;
  virtual void DrawCaption(QPainter& pPainter, const TBreadCrumbZone& pZone,
                           const QString& pText) const = 0;
  /// The arrow zone: "«" for the overflow segment, a right-pointing pointer,
  /// or a down-pointing triangle while its drop-down is open.
  virtual void DrawButton(QPainter& pPainter, const TBreadCrumbZone& pZone, bool pOverflow,
                          bool pDown) const = 0;
  virtual void DrawComboButton(QPainter& pPainter, const TBreadCrumbZone& pZone) const = 0;

  /// The character of an arrow zone.
  static char32_t ArrowSymbol(bool pOverflow, bool pDown);

protected:
  /// Draws the arrow symbol centred in pRect (the overflow's glyph rectangle
  /// reaches a little beyond the zone) in the font colour of the owner,
  /// three points smaller than its font.
  void DrawArrowGlyph(QPainter& pPainter, const QRect& pRect, bool pOverflow, bool pDown) const;
  /// The combo button's down arrow, centred in pRect.
  void DrawComboArrow(QPainter& pPainter, const QRect& pRect) const;

  const QWidget& fOwner;
};

/// Draws with the widget style's tool-button panels: the style used on a
/// themed desktop (bsBreadCrumbThemed and bsWindowsThemed).
std::unique_ptr<TBreadCrumbStyleHook> CreateBreadCrumbThemedStyle(const QWidget& pOwner,
                                                                  TBreadCrumbStyle pStyle);
/// Draws with raised and sunken 3-D edges (bsClassic).
std::unique_ptr<TBreadCrumbStyleHook> CreateBreadCrumbClassicStyle(const QWidget& pOwner);

} // namespace norvane
