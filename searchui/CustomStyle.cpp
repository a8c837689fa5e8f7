/*
 * Supplies the plain looks for an edit that paints in pieces: one read from a widget's palette and
 * font, one as a mapping to a single piece.
 */
#include "searchui/CustomStyle.h"

#include "ui/Style.h"

#include <QFont>
#include <QWidget>
#include <memory>

namespace norvane {

TCustomStyleSettings TCanvasStyle::Create(const QWidget* pCanvas) {
  TCustomStyleSettings settings = TCustomStyleSettings::Create();
  if (!pCanvas)
    return settings;
  const QPalette& palette = pCanvas->palette();
  settings.FontColor = FromQColor(palette.color(QPalette::Text));
  settings.BackGroundColor = FromQColor(palette.color(QPalette::Base));
  settings.FontStyle = FontStylesOf(pCanvas->font());
  settings.FontStyleSelected = settings.FontStyle;
  return settings;
}

TStringCustomStyleMappingFunction GetDefaultCustomStyleMapping() {
  // Copies of the returned function share this buffer, so a call on one copy overwrites the result
  // of another. An empty text still gives one piece, of length 0.
  auto pieces = std::make_shared<TStyledPieces>(1);
  return [pieces](std::string_view pText) -> const TStyledPieces& {
    TStyledPiece& piece = (*pieces)[0];
    piece.Offset = 0;
    piece.Length = pText.size();
    piece.Settings = TCustomStyleSettings::Create();
    piece.Settings.FontColor = clWindowText;
    piece.Settings.BackGroundColor = clWindow;
    piece.Settings.FontColorSelected = 0xFFFFFF;
    return *pieces;
  };
}

} // namespace norvane
