#include "presenters/HighlightPainter.h"

#include "ui/Style.h"

#include <QFontMetrics>
#include <QPainter>
#include <QString>

namespace norvane {

std::vector<QRect> THighlightPainter::HighlightBoxes(const THighlightData& pData,
                                                     const QFontMetrics& pMetrics,
                                                     const QRect& pDrawRect) {
  std::vector<QRect> boxes;
  const std::string_view text(pData.Text);
  const int height = pMetrics.height();
  const int y = pDrawRect.top() + pDrawRect.height() / 2 - height / 2;
  for (const THighlightLine& line : pData.Lines) {
    // Only the text up to the line's last mark is measured: a line without
    // a mark, and the text after its last one, place no box.
    size_t end = line.size();
    while (end > 0 && !line[end - 1].Highlighted)
      --end;
    int x = pDrawRect.left();
    for (size_t i = 0; i < end; ++i) {
      const THighlightSegment& segment = line[i];
      if (segment.Offset > text.size())
        break;
      const QString piece = QString::fromUtf8(
          text.data() + segment.Offset,
          static_cast<qsizetype>(std::min(segment.Length, text.size() - segment.Offset)));
      const int width = pMetrics.horizontalAdvance(piece);
      if (segment.Highlighted)
        boxes.emplace_back(x - 1, y - 1, width, height);
      x += width;
    }
  }
  return boxes;
}

void THighlightPainter::DrawHighlightData(const THighlightData& pData, QPainter& pPainter,
                                          const QRect& pDrawRect) {
  const std::vector<QRect> boxes = HighlightBoxes(pData, pPainter.fontMetrics(), pDrawRect);
  if (boxes.empty())
    return;
  pPainter.save();
  pPainter.setRenderHint(QPainter::Antialiasing);
  // In the dark style the light text stands on the box: a fainter fill
  // keeps it readable, the outline still marks the match.
  const bool dark = IsDarkStyleActive();
  pPainter.setBrush(QColor(255, 221, 0, dark ? 48 : 100));
  pPainter.setPen(QPen(QColor(255, 221, 0, dark ? 210 : 190), 1));
  for (const QRect& box : boxes)
    pPainter.drawRoundedRect(QRectF(box), 2, 2);
  pPainter.restore();
}

} // namespace norvane
