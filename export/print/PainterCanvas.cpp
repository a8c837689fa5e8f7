/*
 * Draws text, lines, arrows and pictures given in 0.1 mm units through a QPainter that the caller
 * lends and keeps alive. SetFont prepares the Qt font and its metrics, which serve measuring with
 * or without a painter; the drawing methods do nothing while none is set. SetPainter installs the
 * scale, font and pen, so font and pen width chosen earlier carry over to the next painter.
 */
#include "export/print/PainterCanvas.h"

#include "platform/Diagnostics.h"

#include <QPainter>
#include <QPen>
#include <cmath>
#include <fmt/format.h>

namespace norvane {

namespace {

QString ToQ(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

} // namespace

// Fills fMetrics, which TextWidth, TextHeight and DrawText dereference without a check.
TPainterCanvas::TPainterCanvas() {
  SetFont(fFont);
}

QFont TPainterCanvas::QtFont(const TCanvasFont& pFont) {
  QFont font(ToQ(pFont.Name));
  // The layout's height is the cell height of the font; its em is about
  // four fifths of that.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pFont.Height * 0.8))));
  font.setBold(pFont.Bold);
  font.setItalic(pFont.Italic);
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setStyleStrategy(QFont::ForceOutline);
  return font;
}

void TPainterCanvas::SetPainter(QPainter* pPainter, double pDotsPerInch) {
  fPainter = pPainter;
  if (!fPainter)
    return;
  // Clears the old transform first, as scale multiplies into it and a painter reused for another
  // page would grow each time. One inch is 254 units, so at 300 dots per inch 254 units cover 300
  // device pixels.
  fPainter->resetTransform();
  const double scale = pDotsPerInch / 254.0;
  fPainter->scale(scale, scale);
  fPainter->setRenderHint(QPainter::Antialiasing);
  fPainter->setFont(fQtFont);
  ApplyPen();
}

void TPainterCanvas::SetFont(const TCanvasFont& pFont) {
  fFont = pFont;
  fQtFont = QtFont(pFont);
  fMetrics.emplace(fQtFont);
  if (fPainter) {
    fPainter->setFont(fQtFont);
    // The pen takes its colour from the font, so a new font needs a new pen.
    ApplyPen();
  }
}

int32_t TPainterCanvas::TextWidth(std::string_view pText) {
  // Rounds up so that a column as wide as the result holds the text: 120.3 gives 121, while 120
  // would make DrawText shorten it.
  return static_cast<int32_t>(std::ceil(fMetrics->horizontalAdvance(ToQ(pText))));
}

int32_t TPainterCanvas::TextHeight(std::string_view) {
  return static_cast<int32_t>(std::ceil(fMetrics->height()));
}

void TPainterCanvas::DrawText(int32_t pX, int32_t pY, int32_t pWidth, std::string_view pText,
                              TExportAlignment pAlignment) {
  if (!fPainter || pWidth < 0)
    return;
  QString text = ToQ(pText);
  double width = fMetrics->horizontalAdvance(text);
  // Most cells fit: the ellipsis is worked out only for those that do not.
  if (width > pWidth) {
    text = fMetrics->elidedText(text, Qt::ElideRight, pWidth);
    width = fMetrics->horizontalAdvance(text);
  }
  double x = pX;
  if (pAlignment == TExportAlignment::taRightJustify)
    x = pX + pWidth - width;
  else if (pAlignment == TExportAlignment::taCenter)
    x = pX + (pWidth - width) / 2;
  // Qt places text by its baseline, so the ascent is added to the top edge pY. For pX 100, pWidth
  // 200 and a text 150 wide, x is 150 right-aligned and 125 centred.
  fPainter->drawText(QPointF(x, pY + fMetrics->ascent()), text);
}

// Callers make sure that fPainter is set. Flat caps end a line exactly at its end points.
void TPainterCanvas::ApplyPen() {
  QPen pen(QColor::fromRgb(static_cast<QRgb>(fFont.Color)));
  pen.setWidthF(fPenWidth);
  pen.setCapStyle(Qt::FlatCap);
  fPainter->setPen(pen);
}

void TPainterCanvas::SetPenWidth(int32_t pWidth) {
  fPenWidth = pWidth;
  if (fPainter)
    ApplyPen();
}

void TPainterCanvas::DrawLine(int32_t pX1, int32_t pY1, int32_t pX2, int32_t pY2) {
  if (fPainter)
    fPainter->drawLine(QPointF(pX1, pY1), QPointF(pX2, pY2));
}

void TPainterCanvas::DrawArrow(int32_t pX, int32_t pY, int32_t pSize, bool pDown) {
  if (!fPainter || pSize <= 0)
    return;
  // With pX 10, pY 20, pSize 5 and pDown, the base runs from (10, 20) to (20, 20) and the tip is
  // at (15, 25).
  const double tipY = pDown ? pY + pSize : pY;
  const double baseY = pDown ? pY : pY + pSize;
  const QPointF points[3] = {{static_cast<double>(pX), baseY},
                             {static_cast<double>(pX) + pSize, tipY},
                             {static_cast<double>(pX) + 2.0 * pSize, baseY}};
  const QColor color = QColor::fromRgb(static_cast<QRgb>(fFont.Color));
  fPainter->save();
  fPainter->setPen(Qt::NoPen);
  fPainter->setBrush(color);
  fPainter->drawPolygon(points, 3);
  fPainter->restore();
}

void TPainterCanvas::DrawImage(int32_t pImageIndex, std::string_view pPng, int32_t pX, int32_t pY,
                               int32_t pSize) {
  if (!fPainter)
    return;
  // The index alone is the key, so once a picture is stored, pPng is no longer looked at for that
  // index. Failed ones are stored as null images.
  auto found = fImages.find(pImageIndex);
  if (found == fImages.end()) {
    // One attempt per picture: one that does not decode is left out.
    QImage image = QImage::fromData(reinterpret_cast<const uchar*>(pPng.data()),
                                    static_cast<int>(pPng.size()), "PNG");
    if (image.isNull())
      DebugLog(fmt::format("The picture {} of a printed row does not decode; it is left out.",
                           pImageIndex));
    found = fImages.emplace(pImageIndex, std::move(image)).first;
  }
  if (!found->second.isNull())
    fPainter->drawImage(QRectF(pX, pY, pSize, pSize), found->second);
}

} // namespace norvane
