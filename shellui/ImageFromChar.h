// TVellImageFromChar: a bitmap that paints one character of a symbol font in
// the colour of a button state (normal, hot, pressed, disabled). Controls that
// need small state images without picture resources fill their image lists
// with it: the owner sets the size and the font, paints the glyph once per
// state and takes a copy after each paint.
//
// GUI thread only.
#pragma once

#include "platform/Enums.h"
#include "settings/ModelCollections.h" // TColor

#include <QFont>
#include <QImage>

class QWidget;

namespace norvane {

/// The button states a glyph is painted for.
enum class TVellImageFromCharState : uint8_t { bsNormal, bsHot, bsPressed, bsDisabled };
std::string_view EnumTypeName(TVellImageFromCharState);
std::string_view EnumIdentifier(TVellImageFromCharState pValue);

/// Which parts of a control follow the program's non-system (dark) style.
enum class TStyleElement : uint8_t { seFont, seClient, seBorder };
using TStyleElements = TEnumSet<TStyleElement>;

/// The glyph bitmap. A value-like object over a QImage of 32-bit pixels.
class TVellImageFromChar {
public:
  /// An empty bitmap; pStyledControl (may be null) supplies the style's
  /// colours while the program's dark style is active.
  explicit TVellImageFromChar(const QWidget* pStyledControl = nullptr);

  /// Resizes the bitmap (its content is undefined until the next Clear).
  void SetSize(int pWidth, int pHeight);
  int Width() const { return fImage.width(); }
  int Height() const { return fImage.height(); }
  /// The canvas font the glyph is drawn with.
  QFont& Font() { return fFont; }
  const QImage& Image() const { return fImage; }

  /// Fills the whole bitmap with the current brush (the background of the
  /// last paint; button face before any).
  void Clear();
  /// Paints pSymbol in the colour of pState on the background. With pTop and
  /// pLeft both 0 the glyph is centred (a glyph larger than the bitmap gets a
  /// negative position); otherwise its top-left corner is at (pLeft, pTop).
  void Paint(char32_t pSymbol, TVellImageFromCharState pState, int pTop = 0, int pLeft = 0);

  /// The glyph colour the state is painted in; kColorNone for a state value
  /// outside the enumeration.
  TColor GlyphColor(TVellImageFromCharState pState) const;
  /// The background the next paint fills with.
  TColor BackgroundColor() const;
  /// The top-left corner where Paint puts a centred glyph. Pure.
  static QPoint CenteredPosition(QSize pBitmap, QSize pGlyph);

  TStyleElements StyleElements{TStyleElement::seFont, TStyleElement::seClient,
                               TStyleElement::seBorder};
  TColor ColorBackground;
  TColor ColorDisabled;
  TColor ColorNormal;
  TColor ColorHot;
  TColor ColorPressed;
  Qt::BrushStyle BrushStyle = Qt::SolidPattern;
  const QWidget* StyledControl = nullptr;

private:
  bool StyleActive() const;

  QImage fImage;
  QFont fFont;
  TColor fBrushColor;
};

} // namespace norvane
