/*
 * Carries font styles and text and background colours from a QPainter into a plain settings value
 * and back. Create reads the painter, the caller adjusts the fields, and ApplyTo writes the normal
 * ones back, leaving the selected and hint fields to the caller.
 */
#include "ui/UITypes.h"

#include <QFont>
#include <QPainter>

namespace norvane {

TFontStyles FontStylesOf(const QFont& pFont) {
  TFontStyles styles;
  if (pFont.bold())
    styles.Include(TFontStyle::fsBold);
  if (pFont.italic())
    styles.Include(TFontStyle::fsItalic);
  if (pFont.underline())
    styles.Include(TFontStyle::fsUnderline);
  if (pFont.strikeOut())
    styles.Include(TFontStyle::fsStrikeOut);
  return styles;
}

void ApplyFontStyles(QFont& pFont, TFontStyles pStyles) {
  pFont.setBold(pStyles.Contains(TFontStyle::fsBold));
  pFont.setItalic(pStyles.Contains(TFontStyle::fsItalic));
  pFont.setUnderline(pStyles.Contains(TFontStyle::fsUnderline));
  pFont.setStrikeOut(pStyles.Contains(TFontStyle::fsStrikeOut));
}

TCustomStyleSettings TCustomStyleSettings::Create(const QPainter* pCanvas) {
  TCustomStyleSettings settings;
  // Without a painter the member defaults stand.
  if (pCanvas) {
    settings.FontColor = FromQColor(pCanvas->pen().color());
    settings.FontStyle = FontStylesOf(pCanvas->font());
    settings.FontStyleSelected = settings.FontStyle;
    settings.BackGroundColor = FromQColor(pCanvas->brush().color());
  }
  return settings;
}

void TCustomStyleSettings::ApplyTo(QPainter& pCanvas) const {
  // Font, pen and brush are copied, altered and set again, so family, size and line width survive.
  QFont font = pCanvas.font();
  ApplyFontStyles(font, FontStyle);
  pCanvas.setFont(font);
  QPen pen = pCanvas.pen();
  pen.setColor(ToQColor(FontColor));
  pCanvas.setPen(pen);
  QBrush brush = pCanvas.brush();
  brush.setColor(ToQColor(BackGroundColor));
  // A brush without a pattern, a painter's default, would fill nothing whatever its colour.
  if (brush.style() == Qt::NoBrush)
    brush.setStyle(Qt::SolidPattern);
  pCanvas.setBrush(brush);
}

} // namespace norvane
