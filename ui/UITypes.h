// TCustomStyleSettings: the text and background colours and font styles that
// list views and exports read from a painter, adjust and write back; the
// selected and hint fields are for callers that draw those states themselves.
#pragma once

#include "platform/Enums.h"
#include "ui/Style.h"

#include <cstdint>

class QFont;
class QPainter;

namespace norvane {

enum class TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TEnumSet<TFontStyle>;

/// The styles a font shows.
TFontStyles FontStylesOf(const QFont& pFont);
/// Sets the font's bold, italic, underline and strike-out to the styles.
void ApplyFontStyles(QFont& pFont, TFontStyles pStyles);

struct TCustomStyleSettings {
  TColor FontColor = 0x000000;
  TFontStyles FontStyle;
  TColor BackGroundColor = 0xFFFFFF;
  TColor FontColorSelected = clWindow;
  TFontStyles FontStyleSelected;
  TColor BackGroundColorSelected = clHighlight;
  TColor FontColorTextHint = 0x808080;

  /// From a painter: the text colour (its pen) and font style, the same
  /// style for selected rows, the background from its brush. Without one:
  /// black on white, no style. Both: selected text clWindow on clHighlight,
  /// hint text grey (128, 128, 128). GUI thread for a painter.
  static TCustomStyleSettings Create(const QPainter* pCanvas = nullptr);
  /// Writes FontColor (the pen) and FontStyle to the painter's font and
  /// BackGroundColor to its brush.
  void ApplyTo(QPainter& pCanvas) const;
  bool operator==(const TCustomStyleSettings&) const = default;
};

} // namespace norvane
