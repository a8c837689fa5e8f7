/*
 * Derives colour shades, keeps a persistable colour list, paints the parts of a page and fits
 * texts to a width. A shade is made by resolving a system colour, splitting it into channels,
 * shifting these and clamping them back into one value; the percent bar takes its background from
 * the same arithmetic. Header lines, footer text and bar texts all go through DrawTextAligned,
 * which measures with the painter's current font and device, so the font must be set before the
 * call. Painter state changed while drawing is saved and restored, except by SetCanvasMapMode,
 * whose transform stays in force for later drawing.
 */
#include "ui/Graphics.h"

#include "foundation/Exceptions.h"
#include "platform/Exceptions.h"
#include "ui/Style.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPaintDevice>
#include <QPainter>
#include <QRandomGenerator>
#include <QToolTip>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace norvane {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString ToQ(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

uint32_t Resolved(TColor pColor) {
  return static_cast<uint32_t>(ResolveSystemColor(pColor));
}

// Clamping comes before the narrowing cast, which would otherwise wrap: 286 would turn into 30
// instead of 255.
TColor FromChannels(int pRed, int pGreen, int pBlue) {
  return RGBColor(static_cast<uint8_t>(std::clamp(pRed, 0, 255)),
                  static_cast<uint8_t>(std::clamp(pGreen, 0, 255)),
                  static_cast<uint8_t>(std::clamp(pBlue, 0, 255)));
}

/// The measure of a text in the hint font (PadTextToSpaces).
const QFontMetrics& HintMetrics() {
  // Built once from the hint font in force at the first call and kept, so a later change of that
  // font does not alter the padding. The first call needs a running QApplication.
  static const QFontMetrics metrics(QToolTip::font());
  return metrics;
}

} // namespace

// ---------------------------------------------------------------------------
// TColorHelper

int32_t TColorHelper::Luminance(TColor pColor) {
  uint8_t red, green, blue;
  GetRgbValues(pColor, red, green, blue);
  // The weights add up to 1, so white gives exactly 255. Pure green gives 195 and counts as light,
  // pure red gives 139 and counts as dark.
  return RoundHalfEven(std::sqrt(0.299 * red * red + 0.587 * green * green + 0.114 * blue * blue));
}

TColor TColorHelper::ToGray(TColor pColor) {
  const int32_t gray = Luminance(pColor);
  // The luminance fits in one byte, so the three terms fill separate channels without a carry.
  return gray + gray * 0x100 + gray * 0x10000;
}

bool TColorHelper::IsDark(TColor pColor) {
  return Luminance(pColor) <= 160;
}

void TColorHelper::GetRgbValues(TColor pColor, uint8_t& pRedValue, uint8_t& pGreenValue,
                                uint8_t& pBlueValue) {
  // A system colour must be resolved before the split, since its own value does not hold channels.
  // Red sits in the lowest byte.
  const uint32_t value = Resolved(pColor);
  pRedValue = static_cast<uint8_t>(value & 0xFF);
  pGreenValue = static_cast<uint8_t>((value >> 8) & 0xFF);
  pBlueValue = static_cast<uint8_t>((value >> 16) & 0xFF);
}

TColor TColorHelper::IncreaseRgbValues(TColor pBaseColor, int32_t pRedValue, int32_t pGreenValue,
                                       int32_t pBlueValue) {
  uint8_t red, green, blue;
  GetRgbValues(pBaseColor, red, green, blue);
  // The sums are formed as int, so they can leave 0..255 in either direction until FromChannels
  // clamps them.
  return FromChannels(red + pRedValue, green + pGreenValue, blue + pBlueValue);
}

TColor TColorHelper::DecreaseRgbValues(TColor pBaseColor, uint8_t pRedValue, uint8_t pGreenValue,
                                       uint8_t pBlueValue) {
  uint8_t red, green, blue;
  GetRgbValues(pBaseColor, red, green, blue);
  auto less = [](uint8_t pChannel, uint8_t pAmount) {
    return pChannel <= pAmount ? 0 : pChannel - pAmount;
  };
  return FromChannels(less(red, pRedValue), less(green, pGreenValue), less(blue, pBlueValue));
}

TColor TColorHelper::ChangeLuminance(TColor pColor, double pFactor) {
  // A factor of 0.12 gives 30.6, rounded to a step of 31 for each channel. Channels that reach 0
  // or 255 stop there, so a strong change can shift the hue and cannot be undone by the opposite
  // factor.
  const int amount = RoundHalfEven(pFactor * 255);
  if (amount >= 0)
    return IncreaseRgbValues(pColor, amount, amount, amount);
  // The cap keeps a factor below -1 from wrapping in the cast: a step of 300 would become 44.
  const auto step = static_cast<uint8_t>(std::min(255, -amount));
  return DecreaseRgbValues(pColor, step, step, step);
}

TColor TColorHelper::GetReducedColor(TColor pColor, double pFactor) {
  // With 0.12, black becomes 31, 31, 31 and white becomes 224, 224, 224.
  return ChangeLuminance(pColor, IsDark(pColor) ? pFactor : -pFactor);
}

TColor TColorHelper::ToColor(uint32_t pHexValue) {
  // Red and blue change places: 0x112233 becomes the colour value 0x332211.
  return RGBColor(static_cast<uint8_t>((pHexValue >> 16) & 0xFF),
                  static_cast<uint8_t>((pHexValue >> 8) & 0xFF),
                  static_cast<uint8_t>(pHexValue & 0xFF));
}

uint32_t TColorHelper::ToARGB(TColor pColor, uint8_t pAlpha) {
  uint32_t value = static_cast<uint32_t>(pColor);
  // System colours are resolved first, so the top-byte test below cannot turn them black. Top
  // bytes 1 and 2 pass that test and are simply dropped when the channels are picked out.
  if (IsSystemColor(pColor))
    value = Resolved(pColor);
  else if ((value >> 24) >= 3)
    value = 0;
  // Red and blue swap ends while green stays in place: 0x332211 with alpha 255 becomes 0xFF112233.
  return (uint32_t{pAlpha} << 24) | ((value & 0xFF) << 16) | (value & 0xFF00) |
         ((value >> 16) & 0xFF);
}

TColor TColorHelper::GetRandomColor() {
  // The upper bound is exclusive, so the top byte stays 0 and the result is a plain RGB value.
  return static_cast<TColor>(QRandomGenerator::global()->bounded(0x1000000));
}

// ---------------------------------------------------------------------------
// TVellColorList

TColor TVellColorList::Get(int pIndex) const {
  // Also keeps the modulo below from dividing by zero.
  if (fColors.empty())
    throw EArgumentOutOfRangeException("TVellColorList is empty");
  // Widening before abs keeps the lowest int value valid. Negative indexes mirror the positive
  // ones instead of counting from the end: with three colours, -1 gives entry 1, just as 1 does.
  return fColors[static_cast<size_t>(std::abs(static_cast<long long>(pIndex))) % fColors.size()];
}

void TVellColorList::Set(int pIndex, TColor pColor) {
  if (fColors.empty())
    throw EArgumentOutOfRangeException("TVellColorList is empty");
  fColors[static_cast<size_t>(std::abs(static_cast<long long>(pIndex))) % fColors.size()] = pColor;
}

void TVellColorList::WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) {
  // An empty prefix writes straight into the current section; nothing is entered then, so nothing
  // may be left afterwards.
  const bool entered =
      !pPrefix.empty() && pWriter.MoveToChildSection(pPrefix, TCreationOption::coIfNotExists);
  // The destructor returns to the caller's section even when a write below throws.
  struct TLeave {
    IOptionsReaderWriter& Writer;
    bool Entered;
    ~TLeave() {
      if (Entered)
        Writer.MoveToParentSection();
    }
  } leave{pWriter, entered};
  pWriter.WriteObjectType("TVellColorList");
  // Clears what an earlier write left here, so that a shorter list does not keep surplus items.
  pWriter.EraseCurrentSection();
  for (TColor color : fColors) {
    // A new section is forced for each colour; reusing an existing one would make every colour
    // overwrite the one before.
    pWriter.MoveToChildSection("Item", TCreationOption::coAlways);
    pWriter.WriteString({}, std::to_string(color));
    pWriter.MoveToParentSection();
  }
}

bool TVellColorList::ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) {
  // This return comes before the list is cleared, which is what keeps the old colours when the
  // section is absent.
  if (!pPrefix.empty() && !pReader.MoveToChildSection(pPrefix, TCreationOption::coNever))
    return false;
  struct TLeave {
    IOptionsReaderWriter& Reader;
    bool Entered;
    ~TLeave() {
      if (Entered)
        Reader.MoveToParentSection();
    }
  } leave{pReader, !pPrefix.empty()};
  // From here on the old colours are gone. A section without children leaves the list empty and
  // returns false, and a bad item throws with the colours read before it still in the list.
  fColors.clear();
  bool read = false;
  if (pReader.MoveToFirstChild()) {
    // One step back is enough for the whole loop, because siblings share a parent. On leaving,
    // also through an exception, this guard runs before the outer one, so the reader climbs level
    // by level.
    struct TBack {
      IOptionsReaderWriter& Reader;
      ~TBack() { Reader.MoveToParentSection(); }
    } back{pReader};
    // Every child section is taken as a colour, whatever its name.
    do {
      std::string text;
      pReader.ReadString({}, text);
      char* end = nullptr;
      // strtoll sets errno only on failure, so an old ERANGE would otherwise reject a good number.
      errno = 0;
      const long long value = std::strtoll(text.c_str(), &end, 10);
      // An empty text needs its own test, because strtoll ends at the terminator there and returns
      // 0. The end test rejects trailing characters as in "12x", and the range test rejects
      // numbers that fit long long but not a 32-bit colour, such as 3000000000.
      if (text.empty() || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        throw EConvertError("'" + text + "' is not a valid integer value");
      fColors.push_back(static_cast<TColor>(value));
      read = true;
    } while (pReader.MoveToNextSibling());
  }
  return read;
}

// ---------------------------------------------------------------------------
// Header strings and fractions

std::vector<std::string> TExportHeaderStrings::ToHeaderStringsList() const {
  // The list has five entries even when some are empty. It differs from DrawExportHeader, which
  // paints both drive and folder information and leaves out the export time.
  return {TitleLine, VersionInfo, ExportTimeInfo, HeaderLine,
          DriveInformation.empty() ? FolderInformation : DriveInformation};
}

int LoMetricFraction58(int pLineHeight) {
  // The product is divided as a double so that the fraction reaches the rounding. A line height of
  // 32 gives 58.
  return RoundHalfEven(pLineHeight * 58 / 32.0);
}
int LoMetricFraction36(int pLineHeight) {
  return RoundHalfEven(pLineHeight * 36 / 32.0);
}
int LoMetricFraction24(int pLineHeight) {
  return RoundHalfEven(pLineHeight * 24 / 32.0);
}
int LoMetricFraction25(int pLineHeight) {
  // A line height of 16 gives 12.5, which rounds to the even 12.
  return RoundHalfEven(pLineHeight * 25 / 32.0);
}
int LoMetricFraction25b(int pLineHeight) {
  return RoundHalfEven(pLineHeight * 25 / 32.0);
}
int LoMetricFraction5(int pLineHeight) {
  return RoundHalfEven(pLineHeight * 5 / 32.0);
}

// ---------------------------------------------------------------------------
// Page layout

void DrawTextAligned(QPainter& pPainter, int pX, int pY, std::string_view pText, int pWidth,
                     TTextAlignment pAlignment) {
  // A caller may pass a negative width when its margins or a page number use up the line, as
  // DrawPageFooter can.
  if (pWidth < 0)
    return;
  // The text is aligned to the top, so the height does not move it; it only has to be larger than
  // a line to avoid clipping.
  const QRect rect(pX, pY, pWidth, 2000);
  int flags = Qt::AlignTop | Qt::TextSingleLine;
  if (pAlignment == TTextAlignment::taRight)
    flags |= Qt::AlignRight;
  else if (pAlignment == TTextAlignment::taCenter)
    flags |= Qt::AlignHCenter;
  else
    flags |= Qt::AlignLeft;
  // Measuring for the painter's device matters on printers, where the same font is wider in pixels
  // than on the screen.
  const QString text = QFontMetrics(pPainter.font(), pPainter.device())
                           .elidedText(ToQ(pText), Qt::ElideRight, pWidth);
  pPainter.drawText(rect, flags, text);
}

int DrawExportHeader(QPainter& pPainter, QSize pPageSize, QMargins pMargins,
                     const TExportHeaderStrings& pHeader, int pLineHeight) {
  struct TBlock {
    const std::string& Text;
    int FontHeight;
    int Gap;
    TTextAlignment Alignment;
  };
  // Each row holds text, font height, gap above and alignment; the font height is also the line
  // advance. With a line height of 32 and one-line title, version and header line only, these
  // start at 0, 60 and 120 below the top margin, and the returned y is 220 below it.
  const TBlock blocks[] = {
      {pHeader.TitleLine, LoMetricFraction58(pLineHeight), 0, TTextAlignment::taCenter},
      {pHeader.VersionInfo, LoMetricFraction24(pLineHeight), 2, TTextAlignment::taCenter},
      {pHeader.HeaderLine, LoMetricFraction36(pLineHeight), 36, TTextAlignment::taCenter},
      {pHeader.DriveInformation, LoMetricFraction36(pLineHeight), 24, TTextAlignment::taLeft},
      {pHeader.FolderInformation, LoMetricFraction36(pLineHeight), 24, TTextAlignment::taLeft},
  };
  pPainter.save();
  QFont font = pPainter.font();
  font.setBold(true);
  int y = pMargins.top();
  bool first = true;
  const int width = pPageSize.width() - pMargins.left() - pMargins.right();
  for (const TBlock& block : blocks) {
    // Skipping before the gap is added means an empty block takes no room at all.
    if (block.Text.empty())
      continue;
    if (!first)
      y += block.Gap;
    first = false;
    // QFont does not accept a pixel size of 0, which a very small line height would produce.
    font.setPixelSize(std::max(1, block.FontHeight));
    pPainter.setFont(font);
    // DrawTextAligned paints a single line, so a block with line breaks has to be split and
    // advanced here.
    const QStringList lines = ToQ(block.Text).split(QStringLiteral("\r\n"));
    for (const QString& line : lines) {
      DrawTextAligned(pPainter, pMargins.left(), y, line.toStdString(), width, block.Alignment);
      y += block.FontHeight;
    }
  }
  pPainter.restore();
  return y + 64;
}

int DrawPageFooter(QPainter& pPainter, QSize pPageSize, std::string_view pFooterText,
                   QMargins pMargins, int pPageNumber) {
  const QFontMetrics metrics(pPainter.font(), pPainter.device());
  const int height = metrics.boundingRect(QStringLiteral("Gg")).height();
  // The footer starts where the bottom margin begins and is painted inside that margin.
  const int y = pPageSize.height() - pMargins.bottom();
  int right = pPageSize.width() - pMargins.right();
  if (pPageNumber != -1) {
    const QString page = ToQ(Translate("Page ")) + QString::number(pPageNumber);
    // The page number is placed first because its left edge limits the footer text. With the right
    // edge at 2000 and a number 150 wide, the text must end at 1850 and is elided there.
    right -= metrics.horizontalAdvance(page);
    // Drawing at a point puts the baseline there, so the ascent is added to line the number up
    // with the top-aligned footer text.
    pPainter.drawText(QPoint(right, y + metrics.ascent()), page);
  }
  DrawTextAligned(pPainter, pMargins.left(), y, pFooterText, right - pMargins.left(),
                  TTextAlignment::taLeft);
  return y + height;
}

TTextAlignment PercentBarTextAlignment(std::string_view pText) {
  // The length is taken after conversion, so it counts UTF-16 units and not UTF-8 bytes; accented
  // letters do not push a short text to the left.
  return pText.find('%') != std::string_view::npos || ToQ(pText).size() <= 8
             ? TTextAlignment::taCenter
             : TTextAlignment::taLeft;
}

void DrawPercentBar(QPainter& pPainter, const QRect& pRect, double pFraction, TColor pStartColor,
                    TColor pEndColor, std::string_view pText, TColor pFrameColor) {
  pPainter.save();
  // The brush colour serves as the base and is read before anything is painted: a white brush
  // gives a bar background of 224, 224, 224.
  const TColor shade = TColorHelper::GetReducedColor(FromQColor(pPainter.brush().color()), 0.12);
  // A twentieth of the height, at least one pixel: a bar 40 high gets a border of 2.
  const int border = std::max(1, pRect.height() / 20);
  QRect bar = pRect.adjusted(border, border, -border, -border);
  pPainter.setPen(Qt::NoPen);
  // The frame is a full fill whose middle is painted over once the bar has shrunk by the border.
  if (pFrameColor != kColorNone) {
    pPainter.fillRect(bar, ToQColor(pFrameColor));
    bar.adjust(border, border, -border, -border);
  }
  pPainter.fillRect(bar, ToQColor(shade));
  QRect textRect = bar;
  const double fraction = std::clamp(pFraction, 0.0, 1.0);
  const int filledRight = bar.left() + RoundHalfEven(bar.width() * fraction);
  if (filledRight >= bar.left()) {
    if (pStartColor == pEndColor) {
      pPainter.fillRect(QRect(QPoint(bar.left(), bar.top()), QPoint(filledRight, bar.bottom())),
                        ToQColor(pStartColor));
    } else {
      // The gradient spans the whole bar; only its filled share shows.
      const QRect full(bar.left(), bar.top(), pRect.right() - 2 * border - bar.left() + 1,
                       bar.height());
      QLinearGradient gradient(full.topLeft(), full.topRight());
      gradient.setColorAt(0, ToQColor(pStartColor));
      gradient.setColorAt(1, ToQColor(pEndColor));
      pPainter.fillRect(full, gradient);
      // Covering the unfilled share keeps the colour at a given spot the same for every fraction.
      // With a width of 200 and 0.25 the shade starts 50 pixels in; at 1 the cut lies past the
      // right edge and nothing is covered.
      const int cut = full.left() + RoundHalfEven(full.width() * fraction);
      if (cut <= full.right())
        pPainter.fillRect(QRect(QPoint(cut, full.top()), full.bottomRight()), ToQColor(shade));
    }
  }
  // Restored before the text is drawn, since the pen was switched off above and the text needs the
  // caller's pen.
  pPainter.restore();
  textRect.adjust(1, 0, -1, 0);
  const QFontMetrics metrics(pPainter.font(), pPainter.device());
  DrawTextAligned(pPainter, textRect.left(),
                  textRect.top() + (textRect.height() - metrics.height()) / 2, pText,
                  textRect.width(), PercentBarTextAlignment(pText));
}

void GradientFillRect(QPainter& pPainter, TGradientDirection pDirection, const QRect& pRect,
                      TColor pFirstColor, TColor pSecondColor, TColor pThirdColor,
                      const std::optional<QRect>& pClip) {
  pPainter.save();
  // Intersecting can only narrow a clip the caller has already set.
  if (pClip)
    pPainter.setClipRect(*pClip, Qt::IntersectClip);
  // Each part gets a gradient between its own edges, so both halves run through their full colour
  // range.
  auto fill = [&](const QRect& pPart, TColor pFrom, TColor pTo) {
    QLinearGradient gradient(pPart.topLeft(), pDirection == TGradientDirection::gdHorizontal
                                                  ? pPart.topRight()
                                                  : pPart.bottomLeft());
    gradient.setColorAt(0, ToQColor(pFrom));
    gradient.setColorAt(1, ToQColor(pTo));
    pPainter.fillRect(pPart, gradient);
  };
  if (pThirdColor == kColorNone) {
    fill(pRect, pFirstColor, pSecondColor);
  } else if (pDirection == TGradientDirection::gdHorizontal) {
    // The middle column belongs to the second half, so the halves neither overlap nor leave a gap.
    // A width of 5 gives 2.5, rounded to 2: two columns on the left, three on the right.
    const int middle = pRect.left() + RoundHalfEven(pRect.width() / 2.0);
    fill(QRect(QPoint(pRect.left(), pRect.top()), QPoint(middle - 1, pRect.bottom())), pFirstColor,
         pSecondColor);
    fill(QRect(QPoint(middle, pRect.top()), pRect.bottomRight()), pSecondColor, pThirdColor);
  } else {
    const int middle = pRect.top() + RoundHalfEven(pRect.height() / 2.0);
    fill(QRect(QPoint(pRect.left(), pRect.top()), QPoint(pRect.right(), middle - 1)), pFirstColor,
         pSecondColor);
    fill(QRect(QPoint(pRect.left(), middle), pRect.bottomRight()), pSecondColor, pThirdColor);
  }
  pPainter.restore();
}

void DrawExplorerSelection(QPainter& pPainter, const QRect& pRect, bool pHot, uint8_t pSides) {
  pPainter.save();
  // The clip is what hides the sides moved outwards below; without it they would paint over
  // neighbouring cells.
  pPainter.setClipRect(pRect, Qt::IntersectClip);
  QRect drawn = pRect;
  // Larger than the corner radius of 2 plus the outline, so an open side shows neither a line nor
  // a rounded corner.
  const int widen = 4;
  if (!(pSides & 1))
    drawn.setLeft(drawn.left() - widen);
  if (!(pSides & 2))
    drawn.setTop(drawn.top() - widen);
  if (!(pSides & 4))
    drawn.setRight(drawn.right() + widen);
  if (!(pSides & 8))
    drawn.setBottom(drawn.bottom() + widen);
  QColor highlight = ToQColor(clHighlight);
  QColor fill = highlight;
  fill.setAlpha(pHot ? 90 : 60);
  pPainter.setRenderHint(QPainter::Antialiasing, true);
  pPainter.setPen(highlight);
  pPainter.setBrush(fill);
  // The half-pixel inset centres the one-pixel outline on whole pixels, which keeps it sharp under
  // antialiasing.
  pPainter.drawRoundedRect(QRectF(drawn).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
  pPainter.restore();
}

void StretchDrawBitmap(QPainter& pPainter, const QImage& pImage, const QRect& pRect) {
  // The image is stretched to the rectangle without keeping its proportions.
  pPainter.drawImage(pRect, pImage);
}

void DrawResourceImage(QPainter& pPainter, std::string_view pResourceName, const QRect& pRect) {
  // The background is painted even when the resource is not found, and it shows through
  // transparent parts of the image.
  pPainter.fillRect(pRect, pPainter.brush());
  const QImage image(QStringLiteral(":/") + ToQ(pResourceName));
  if (image.isNull())
    return;
  pPainter.save();
  pPainter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  pPainter.drawImage(QRect(pRect.topLeft(), pRect.size()), image);
  pPainter.restore();
}

void ReplaceNearColor(QImage& pImage, const QRect& pRect, TColor pColor, int pTolerance) {
  uint8_t red, green, blue;
  TColorHelper::GetRgbValues(pColor, red, green, blue);
  // Limits the loops to pixels that exist; a rectangle wholly outside the image changes nothing.
  const QRect area = pRect.intersected(pImage.rect());
  for (int x = area.left(); x <= area.right(); ++x)
    for (int y = area.top(); y <= area.bottom(); ++y) {
      const QColor pixel = pImage.pixelColor(x, y);
      // The comparison is strict: a tolerance of 1 matches only the exact colour, and 0 matches
      // nothing.
      if (std::abs(pixel.red() - red) < pTolerance &&
          std::abs(pixel.green() - green) < pTolerance &&
          std::abs(pixel.blue() - blue) < pTolerance) {
        QColor replaced(red, green, blue, pixel.alpha());
        pImage.setPixelColor(x, y, replaced);
      }
    }
}

void SetCanvasMapMode(QPainter& pPainter, uint8_t pMapMode) {
  // Drops every earlier translation or scale of the painter. Any mode other than 2 ends here, in
  // device pixels.
  pPainter.resetTransform();
  if (pMapMode == 2 && pPainter.device()) {
    // 0.1 mm per unit: 254 units an inch.
    const double dpiX = pPainter.device()->logicalDpiX();
    const double dpiY = pPainter.device()->logicalDpiY();
    // At 600 dpi one unit covers about 2.36 pixels, so 254 units span 600 pixels.
    pPainter.scale(dpiX / 254.0, dpiY / 254.0);
  }
}

void CopyFont(QFont& pDestination, const QFont& pSource) {
  pDestination = pSource;
}

QImage EnlargePng(const QImage& pImage, int pLeft, int pTop, int pWidth, int pHeight) {
  // An image that ends exactly at the right or bottom edge still fits.
  if (pWidth < pLeft + pImage.width() || pHeight < pTop + pImage.height())
    throw EInvalidGraphicOperation("Source PNG will not fit in destination PNG. Source PNG must "
                                   "not be larger than destination size + Left/Top");
  QImage result(pWidth, pHeight, QImage::Format_ARGB32);
  // A new QImage holds uninitialised pixels, so the area around the picture must be cleared.
  result.fill(Qt::transparent);
  QPainter painter(&result);
  // Copies the pixels together with their alpha instead of blending them.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(pLeft, pTop, pImage);
  return result;
}

QImage ChangePngLuminance(const QImage& pImage, double pFactor) {
  // Works on a converted copy, so the source stays as it is and pixels can be set one by one even
  // if it had a palette.
  QImage result = pImage.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < result.height(); ++y)
    for (int x = 0; x < result.width(); ++x) {
      const QColor pixel = result.pixelColor(x, y);
      const TColor changed = TColorHelper::ChangeLuminance(FromQColor(pixel), pFactor);
      QColor out = ToQColor(changed);
      // The colour value carries no alpha, so it is taken over from the original pixel.
      out.setAlpha(pixel.alpha());
      result.setPixelColor(x, y, out);
    }
  return result;
}

// ---------------------------------------------------------------------------
// Texts

std::string PadTextToWidth(std::string_view pText, int pWidth, const QFontMetrics& pMetrics) {
  const int space = pMetrics.horizontalAdvance(QChar(' '));
  // Rounding to the nearest space can miss the width by up to half a space: 57 missing pixels at 4
  // per space give 14 spaces, one pixel short. A text already too wide gives a negative count and
  // comes back uncut.
  const int count = space > 0 ? RoundHalfEven((pWidth - pMetrics.horizontalAdvance(ToQ(pText))) /
                                              static_cast<double>(space))
                              : 0;
  std::string result(pText);
  if (count > 0)
    result.append(static_cast<size_t>(count), ' ');
  return result;
}

std::string PadTextToSpaces(std::string_view pText, int pSpaces) {
  const QFontMetrics& metrics = HintMetrics();
  // Text and target are measured with the same metrics, which is what lines up columns in a
  // proportional font.
  return PadTextToWidth(pText, pSpaces * metrics.horizontalAdvance(QChar(' ')), metrics);
}

std::string FormatPaddedCaptionValue(std::string_view pCaption, std::string_view pValue) {
  if (pValue.empty())
    return std::string(pCaption) + "\r\n";
  const std::string label = PadTextToSpaces(std::string(pCaption) + " :", 30);
  const QStringList parts = ToQ(pValue).split(QStringLiteral(" | "));
  std::string result = label + parts[0].toStdString() + "\r\n";
  // Padding an empty text gives the indent that puts further parts under the first. For "a | b",
  // the second line is this indent followed by "b".
  const std::string indent = PadTextToSpaces({}, 30);
  for (qsizetype i = 1; i < parts.size(); ++i)
    result += indent + parts[i].toStdString() + "\r\n";
  return result;
}

std::string ShortenTextToWidth(std::string_view pText, int pMaxWidth,
                               const QFontMetrics* pMetrics) {
  // Holds the fallback metrics for the whole call, because pMetrics is pointed at them below.
  std::optional<QFontMetrics> own;
  if (!pMetrics) {
    QWidget* window = QApplication::activeWindow();
    if (!window) {
      const QWidgetList tops = QApplication::topLevelWidgets();
      // Without any window there is no font to measure with, so the text is returned uncut.
      if (tops.isEmpty())
        return std::string(pText);
      window = tops.first();
    }
    own.emplace(window->font());
    pMetrics = &*own;
  }
  const QString text = ToQ(pText);
  if (pMetrics->horizontalAdvance(text) <= pMaxWidth)
    return std::string(pText);
  const qsizetype dot = text.lastIndexOf(QChar('.'));
  const qsizetype extension = dot < 0 ? 0 : text.size() - dot;
  // The dot counts as part of the extension: ".jpeg" keeps 5 characters, a text without a dot
  // keeps its last 3, and ".properties" keeps only "erties".
  const qsizetype tailLength = std::clamp<qsizetype>(extension, 3, 6);
  const QString tail = text.right(tailLength);
  QString head = text.left(text.size() - tail.size());
  const QString ellipsis = QStringLiteral("...");
  // The loop also stops when the head is down to 2 characters, so with a very small width the
  // result can still be wider than asked.
  while (pMetrics->horizontalAdvance(head) + pMetrics->horizontalAdvance(ellipsis) +
                 pMetrics->horizontalAdvance(tail) >
             pMaxWidth &&
         head.size() > 2)
    head.chop(1);
  return (head + ellipsis + tail).toStdString();
}

} // namespace norvane
