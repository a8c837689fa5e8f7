// The style of a piece of text in an edit that paints its text in pieces
// (the search field, the content field): colours and font styles for normal
// and selected characters, the colour of the hint, and the mapping function
// that cuts a text into styled pieces. The search field's mapping colours the
// query language's tokens (searchui/SyntaxColorizing.h).
#pragma once

#include "settings/ModelCollections.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

class QFont;
class QWidget;

namespace norvane {

/// A set of font styles.
enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;

/// The look of one text piece. Colours are colour values with system
/// colours (ui/Style.h), resolved when they are drawn, so a piece follows
/// the light or dark style in force.
struct TCustomStyleSettings {
  TColor FontColor = 0x000000;
  TFontStyles FontStyle = 0;
  TColor BackGroundColor = 0xFFFFFF;
  TColor FontColorSelected = 0;
  TFontStyles FontStyleSelected = 0;
  TColor BackGroundColorSelected = 0;
  TColor FontColorTextHint = 0x808080;

  /// Black on white without font styles; selected text in the window
  /// colour on the highlight colour; a grey hint.
  static TCustomStyleSettings Create();
  bool operator==(const TCustomStyleSettings&) const = default;
};

/// Settings taken from a control that stands in for a canvas: its font's
/// style and its palette's text and base colours; selected text in the
/// window colour on the highlight colour, a grey hint. Without a control
/// TCustomStyleSettings::Create. GUI thread.
struct TCanvasStyle {
  static TCustomStyleSettings Create(const QWidget* pCanvas);
};

/// The font styles of a font.
TFontStyles FontStylesOf(const QFont& pFont);

/// One styled piece: a byte range of the text and its look.
struct TStyledPiece {
  size_t Offset = 0;
  size_t Length = 0;
  TCustomStyleSettings Settings;
};
using TStyledPieces = std::vector<TStyledPiece>;

/// Cuts a text into styled pieces in text order. The result stays valid
/// until the next call (a mapping reuses its buffer, since the edit calls it
/// on every change). Ranges outside the text are clipped by the edit.
using TStringCustomStyleMappingFunction = std::function<const TStyledPieces&(std::string_view)>;

/// The mapping without colouring: the whole text in the window-text colour
/// on the window colour, selected text white on the highlight colour.
TStringCustomStyleMappingFunction GetDefaultCustomStyleMapping();

} // namespace norvane
