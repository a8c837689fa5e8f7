// The pieces of an edit that paints its text in pieces (the search field, the
// content field): the look of each piece (TCustomStyleSettings of ui/), the
// look taken from a control, and the mapping function that cuts a text into
// styled pieces. The search field's mapping colours the query language's
// tokens (searchui/SyntaxColorizing.h).
#pragma once

#include "settings/ModelCollections.h"
#include "ui/UITypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

class QWidget;

namespace norvane {

/// Settings taken from a control that stands in for a canvas: its font's
/// style and its palette's text and base colours; selected text in the
/// window colour on the highlight colour, a grey hint. Without a control
/// TCustomStyleSettings::Create. GUI thread.
struct TCanvasStyle {
  static TCustomStyleSettings Create(const QWidget* pCanvas);
};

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
