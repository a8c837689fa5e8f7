// The colour arithmetic the whole user interface derives its light and dark
// shades with (TColorHelper), the persistable colour list of the settings,
// and the painting primitives with which exports and printing lay out a page
// (header block, footer with page number, single text lines, percentage
// bars, gradients, images), plus routines that pad or shorten texts for
// hints and narrow columns. Colour values are $00BBGGRR (ui/Style.h);
// every rounding rounds halves to even.
//
// Page routines take y as the distance from the page's top and grow
// downwards, as Qt's painters (screen, printer and PDF alike) do.
#pragma once

#include "concurrency/Interfaces.h"
#include "platform/Exceptions.h"
#include "settings/ModelCollections.h"
#include "ui/Style.h"

#include <QImage>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QFont;
class QFontMetrics;
class QPainter;

namespace norvane {

/// A picture operation that cannot be done (a target too small).
NORVANE_DECLARE_EXCEPTION(EInvalidGraphicOperation, Exception);

/// Colour arithmetic. Class operations only; pure apart from resolving
/// system colours through the palette (GUI thread for those).
class TColorHelper {
public:
  TColorHelper() = delete;

  /// round(sqrt(0.299 R² + 0.587 G² + 0.114 B²)), 0..255.
  static int32_t Luminance(TColor pColor);
  /// The grey of the same luminance.
  static TColor ToGray(TColor pColor);
  /// Luminance 160 or less (161 is the first light value).
  static bool IsDark(TColor pColor);
  static void GetRgbValues(TColor pColor, uint8_t& pRedValue, uint8_t& pGreenValue,
                           uint8_t& pBlueValue);
  /// Adds each amount to its channel, clamped to 0..255 (negative darkens).
  static TColor IncreaseRgbValues(TColor pBaseColor, int32_t pRedValue, int32_t pGreenValue,
                                  int32_t pBlueValue);
  /// Subtracts each amount; a channel not greater than its amount becomes 0.
  static TColor DecreaseRgbValues(TColor pBaseColor, uint8_t pRedValue, uint8_t pGreenValue,
                                  uint8_t pBlueValue);
  /// round(pFactor × 255) added to (or, negative, taken from) every channel;
  /// pFactor in -1..1.
  static TColor ChangeLuminance(TColor pColor, double pFactor);
  /// With a positive factor a dark colour gets lighter and a light one
  /// darker by the same step: the contrasting shade of a base colour.
  static TColor GetReducedColor(TColor pColor, double pFactor);
  /// A 0xRRGGBB value as a colour value.
  static TColor ToColor(uint32_t pHexValue);
  /// 0xAARRGGBB; a value with a top byte of 3 or more (not a system colour)
  /// is black.
  static uint32_t ToARGB(TColor pColor, uint8_t pAlpha);
  /// Uniform in 0..0xFFFFFF.
  static TColor GetRandomColor();
};

/// A list of colours whose index cycles (any integer addresses an entry),
/// kept in the settings as "Item" sections. Not thread-safe.
class TVellColorList : public IVELLSerializable {
public:
  TVellColorList() = default;
  explicit TVellColorList(std::vector<TColor> pColors) : fColors(std::move(pColors)) {}

  /// The entry |pIndex| mod Count; EArgumentOutOfRangeException
  /// "TVellColorList is empty" on an empty list.
  TColor Get(int pIndex) const;
  void Set(int pIndex, TColor pColor);
  void Add(TColor pColor) { fColors.push_back(pColor); }
  int Count() const { return static_cast<int>(fColors.size()); }
  void Clear() { fColors.clear(); }
  void Assign(const TVellColorList& pColorList) { fColors = pColorList.fColors; }
  const std::vector<TColor>& Colors() const { return fColors; }

  /// The colours as "Item" sections in signed decimal, below pPrefix.
  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) override;
  /// False (the list unchanged) when pPrefix names no section; an item that
  /// is no decimal number raises EConvertError.
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) override;

private:
  std::vector<TColor> fColors;
};

/// The header lines of an export, filled by the export subsystem.
struct TExportHeaderStrings {
  std::string TitleLine;
  std::string VersionInfo;
  std::string ExportTimeInfo;
  std::string HeaderLine;
  std::string DriveInformation;
  std::string FolderInformation;

  /// Title, version, time, header line, then the drive information when
  /// there is one, else the folder information.
  std::vector<std::string> ToHeaderStringsList() const;
};

// --- Page layout ------------------------------------------------------------------

/// round(h × 58 / 32) and so on: the font heights of the header blocks.
int LoMetricFraction58(int pLineHeight);
int LoMetricFraction36(int pLineHeight);
int LoMetricFraction24(int pLineHeight);
int LoMetricFraction25(int pLineHeight);
int LoMetricFraction25b(int pLineHeight);
int LoMetricFraction5(int pLineHeight);

/// 0 left, 1 right, 2 centre.
enum class TTextAlignment : uint8_t { taLeft, taRight, taCenter };

/// One line at (pX, pY), pWidth wide, cut with an end ellipsis; nothing for
/// a negative width. "&" is drawn as it is.
void DrawTextAligned(QPainter& pPainter, int pX, int pY, std::string_view pText, int pWidth,
                     TTextAlignment pAlignment);
/// The header block: title, version, header line (centred), drive and
/// folder information (left), bold, each at its fraction of pLineHeight,
/// empty blocks skipped (no gap before the first drawn). Returns the y where
/// the content goes on (64 below the last line).
int DrawExportHeader(QPainter& pPainter, QSize pPageSize, QMargins pMargins,
                     const TExportHeaderStrings& pHeader, int pLineHeight);
/// The footer text from the left margin and "Page <n>" at the right margin
/// (pPageNumber -1: none); returns the y below the footer line.
int DrawPageFooter(QPainter& pPainter, QSize pPageSize, std::string_view pFooterText,
                   QMargins pMargins, int pPageNumber);
/// A text inside a percent bar is centred when it holds "%" or has at most
/// 8 characters, else left-aligned.
TTextAlignment PercentBarTextAlignment(std::string_view pText);
/// A bar filled to pFraction with a gradient from pStartColor to pEndColor
/// over the whole bar, on a shade of the painter's brush colour, with an
/// optional frame (kColorNone: none) and a text.
void DrawPercentBar(QPainter& pPainter, const QRect& pRect, double pFraction, TColor pStartColor,
                    TColor pEndColor, std::string_view pText, TColor pFrameColor);
enum class TGradientDirection : uint8_t { gdHorizontal, gdVertical };
/// From the first to the second colour; with a third (not kColorNone) the
/// rectangle is halved: first to second, then second to third.
void GradientFillRect(QPainter& pPainter, TGradientDirection pDirection, const QRect& pRect,
                      TColor pFirstColor, TColor pSecondColor, TColor pThirdColor = kColorNone,
                      const std::optional<QRect>& pClip = std::nullopt);
/// The selection of a list row; sides without their flag (1 left, 2 top, 4
/// right, 8 bottom) are drawn outside the rectangle, so adjacent cells join
/// into one selection.
void DrawExplorerSelection(QPainter& pPainter, const QRect& pRect, bool pHot, uint8_t pSides);
void StretchDrawBitmap(QPainter& pPainter, const QImage& pImage, const QRect& pRect);
/// Fills with the brush, then the image of the program's resource (":/" +
/// pResourceName) stretched smoothly into the rectangle.
void DrawResourceImage(QPainter& pPainter, std::string_view pResourceName, const QRect& pRect);
/// Every pixel of the rectangle (both ends included) whose channels each
/// differ from the colour's by less than the tolerance becomes the colour.
void ReplaceNearColor(QImage& pImage, const QRect& pRect, TColor pColor, int pTolerance);
/// 2: units of 0.1 mm (the printer export's layout unit); 1: device pixels.
void SetCanvasMapMode(QPainter& pPainter, uint8_t pMapMode);
inline int GetRectHeight(const QRect& pRect) {
  return pRect.height();
}
inline int GetRectWidth(const QRect& pRect) {
  return pRect.width();
}
void CopyFont(QFont& pDestination, const QFont& pSource);

// --- Images ---------------------------------------------------------------------------

/// The image on a larger blank canvas at (pLeft, pTop); raises
/// EInvalidGraphicOperation "Source PNG will not fit in destination PNG.
/// Source PNG must not be larger than destination size + Left/Top" when it
/// does not fit.
QImage EnlargePng(const QImage& pImage, int pLeft, int pTop, int pWidth, int pHeight);
/// Every pixel through ChangeLuminance, alpha kept.
QImage ChangePngLuminance(const QImage& pImage, double pFactor);

// --- Texts -------------------------------------------------------------------------------

/// Spaces appended so the text reaches pWidth pixels.
std::string PadTextToWidth(std::string_view pText, int pWidth, const QFontMetrics& pMetrics);
/// Filled up to pSpaces widths of " " in the hint font.
std::string PadTextToSpaces(std::string_view pText, int pSpaces);
/// "Caption :" padded to 30 spaces and the value; a value with " | " gives
/// one line per part; an empty value gives the caption alone. CR LF ends
/// every line.
std::string FormatPaddedCaptionValue(std::string_view pCaption, std::string_view pValue);
/// A text that is too wide loses characters before its tail (the extension,
/// 3 to 6 characters) and gets "..." there; the head keeps at least 2
/// characters. Without metrics the active window's font is used.
std::string ShortenTextToWidth(std::string_view pText, int pMaxWidth,
                               const QFontMetrics* pMetrics = nullptr);

} // namespace norvane
