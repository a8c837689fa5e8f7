/*
 * Renders a single character into an ARGB bitmap in the colour of a button state. Paint drives the
 * work: it settles the background and glyph colours, has Clear fill the bitmap, then draws the
 * character on top. Under the light palette both colours come from the object's own fields; under
 * the dark style they come from a QPalette. SetSize must come before Paint, because the bitmap
 * starts at 0 x 0 and nothing is drawn into a null image.
 */
#include "shellui/ImageFromChar.h"

#include "foundation/Exceptions.h"
#include "ui/Style.h"

#include <QFontMetrics>
#include <QPainter>
#include <QWidget>
#include <array>

namespace norvane {

namespace {
constexpr TColor clInactiveCaption = SystemColor(3);
constexpr TColor clHotLight = SystemColor(26);
} // namespace

std::string_view EnumTypeName(TVellImageFromCharState) {
  return "TVellImageFromCharState";
}

std::string_view EnumIdentifier(TVellImageFromCharState pValue) {
  static constexpr std::array<std::string_view, 4> kNames{"bsNormal", "bsHot", "bsPressed",
                                                          "bsDisabled"};
  const auto index = static_cast<size_t>(pValue);
  // The names stand in enumerator order. A value cast from outside the range throws here, before
  // the table is read.
  if (index >= kNames.size())
    throw UnknownEnum(pValue);
  return kNames[index];
}

TVellImageFromChar::TVellImageFromChar(const QWidget* pStyledControl)
    : ColorBackground(clBtnFace), ColorDisabled(clInactiveCaption),
      ColorNormal(RGBColor(128, 128, 128)), ColorHot(clHighlight), ColorPressed(clHotLight),
      StyledControl(pStyledControl), fImage(0, 0, QImage::Format_ARGB32_Premultiplied),
      fBrushColor(clBtnFace) {}

void TVellImageFromChar::SetSize(int pWidth, int pHeight) {
  // A negative size counts as 0, and a 0 in either direction makes a null image, which Clear and
  // Paint skip.
  fImage = QImage(std::max(pWidth, 0), std::max(pHeight, 0), QImage::Format_ARGB32_Premultiplied);
}

bool TVellImageFromChar::StyleActive() const {
  // The light palette stands for the system style; the dark one is the
  // program's own style, which the glyphs follow.
  return IsDarkStyleActive();
}

TColor TVellImageFromChar::BackgroundColor() const {
  if (StyleActive() && StyleElements.Contains(TStyleElement::seClient)) {
    const QPalette palette =
        StyledControl ? StyledControl->palette() : ProgramPalette(CurrentProgramStyle());
    return FromQColor(palette.color(QPalette::Window));
  }
  return ColorBackground;
}

TColor TVellImageFromChar::GlyphColor(TVellImageFromCharState pState) const {
  // seFont is tested apart from seClient in BackgroundColor, so a glyph can follow the dark style
  // on a background that keeps its own colour.
  if (!StyleActive() || !StyleElements.Contains(TStyleElement::seFont)) {
    switch (pState) {
    case TVellImageFromCharState::bsNormal:
      return ColorNormal;
    case TVellImageFromCharState::bsHot:
      return ColorHot;
    case TVellImageFromCharState::bsPressed:
      return ColorPressed;
    case TVellImageFromCharState::bsDisabled:
      return ColorDisabled;
    }
    return kColorNone;
  }
  const QPalette palette =
      StyledControl ? StyledControl->palette() : ProgramPalette(CurrentProgramStyle());
  switch (pState) {
  case TVellImageFromCharState::bsNormal:
    return FromQColor(palette.color(QPalette::Active, QPalette::ButtonText));
  case TVellImageFromCharState::bsHot:
    return FromQColor(palette.color(QPalette::Active, QPalette::Highlight));
  case TVellImageFromCharState::bsPressed:
    return FromQColor(palette.color(QPalette::Active, QPalette::Link));
  case TVellImageFromCharState::bsDisabled:
    return FromQColor(palette.color(QPalette::Disabled, QPalette::ButtonText));
  }
  return kColorNone;
}

void TVellImageFromChar::Clear() {
  if (fImage.isNull())
    return;
  // Wiping to transparent first matters for a BrushStyle with gaps: the fill blends over what is
  // there, so the previous glyph would show through.
  fImage.fill(Qt::transparent);
  QPainter painter(&fImage);
  painter.fillRect(fImage.rect(), QBrush(ToQColor(fBrushColor), BrushStyle));
}

QPoint TVellImageFromChar::CenteredPosition(QSize pBitmap, QSize pGlyph) {
  // Integer division that drops the remainder, also for a glyph wider than
  // the bitmap (the position is then negative, not clamped).
  return {(pBitmap.width() - pGlyph.width()) / 2, (pBitmap.height() - pGlyph.height()) / 2};
}

void TVellImageFromChar::Paint(char32_t pSymbol, TVellImageFromCharState pState, int pTop,
                               int pLeft) {
  // Must precede Clear, which fills with fBrushColor.
  fBrushColor = BackgroundColor();
  const TColor glyphColor = GlyphColor(pState);
  Clear();
  if (fImage.isNull())
    return;
  const QString text = QString::fromUcs4(&pSymbol, 1);
  const QFontMetrics metrics(fFont);
  // Measures the advance and line height, not the inked shape. A 10 x 20 glyph in a 16 x 16 bitmap
  // is centred at (3, -2).
  const QSize glyph(metrics.horizontalAdvance(text), metrics.height());
  const QPoint at =
      pTop == 0 && pLeft == 0 ? CenteredPosition(fImage.size(), glyph) : QPoint(pLeft, pTop);
  QPainter painter(&fImage);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(fFont);
  // Without a pen drawText paints nothing, so an unknown state leaves just the background.
  if (glyphColor != kColorNone)
    painter.setPen(ToQColor(glyphColor));
  else
    painter.setPen(Qt::NoPen);
  painter.drawText(QRect(at, glyph), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
}

} // namespace norvane
