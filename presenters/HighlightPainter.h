// Draws the marks of match highlighting behind a result cell's text: small
// rounded, translucent yellow boxes over the segments the search matched
// (search/MatchHighlighting.h computes them). Every line starts again at the
// cell's left edge, so the boxes of several conditions lie over one another.
//
// GUI thread (the list's paint).
#pragma once

#include "search/MatchHighlighting.h"

#include <QRect>
#include <vector>

class QFontMetrics;
class QPainter;

namespace norvane {

struct THighlightPainter {
  /// The boxes of the highlighted segments: x from the rectangle's left by
  /// the text widths of the segments before, vertically centred, one pixel
  /// out to the left and top.
  static std::vector<QRect> HighlightBoxes(const THighlightData& pData,
                                           const QFontMetrics& pMetrics, const QRect& pDrawRect);
  /// Paints the boxes: fill ARGB 0x64FFDD00, outline 0xBEFFDD00 (in the dark
  /// style a fainter fill 0x30FFDD00 and outline 0xD2FFDD00, so that its
  /// light text stays readable), corners of 4, anti-aliased. Draws nothing
  /// for data without a highlighted segment.
  static void DrawHighlightData(const THighlightData& pData, QPainter& pPainter,
                                const QRect& pDrawRect);
};

} // namespace norvane
