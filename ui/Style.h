// The style ground of every window of the program: the one dpi helper (sizes
// are given at 96 dpi and scaled by the logical dpi of the control's screen),
// the one colour function ($00BBGGRR colour values, with system colours, to
// QColor), and the program's light and dark palettes on Qt's Fusion style.
// A literal pixel size or colour in a control goes through here.
#pragma once

#include "settings/ModelCollections.h"

#include <QColor>
#include <QPalette>

class QApplication;
class QWidget;

namespace norvane {

// ---------------------------------------------------------------------------
// Sizes

/// The logical dots per inch of the screen a widget is on (the primary
/// screen for nullptr, 96 without any screen). Qt's own high-dpi scaling
/// already works in device-independent pixels, so this is 96 unless the
/// desktop asks for larger fonts. GUI thread only.
int LogicalDpi(const QWidget* pWidget);
/// Replaces every screen's logical dpi (0 restores them): tests that show
/// how a size moves between resolutions. GUI thread only.
void SetLogicalDpiForTesting(int pDpi);

/// round(pPixels × pDpi / 96), halves to even. Pure.
int ScaleToDpi(int pPixelsAt96, int pDpi);
/// The inverse: round(pPixels × 96 / pDpi), halves to even. Pure.
int UnscaleFromDpi(int pPixels, int pDpi);
/// A size at 96 dpi at the control's resolution; the one dpi helper.
int ScaleToControlDpi(const QWidget* pControl, int pPixelsAt96);

/// round(pValue), halves to even (the rounding of all layout and colour
/// arithmetic). Pure.
int RoundHalfEven(double pValue);

/// A widget that stands for one of the program's objects in the settings
/// (a form): lets the settings scale its registered sizes by its dpi.
class IControlObject {
public:
  virtual ~IControlObject() = default;
  virtual const QWidget* Control() const = 0;
};

// ---------------------------------------------------------------------------
// Colours

/// Red in the low byte, then green, then blue; a top byte of 0xFF names the
/// system colour whose index is in the low byte (the COLOR_... numbers:
/// 5 window, 8 window text, 13 highlight, 15 button face ...).
inline constexpr TColor kColorNone = 0x1FFFFFFF;
inline constexpr TColor SystemColor(int pIndex) {
  return static_cast<TColor>(0xFF000000u | static_cast<uint32_t>(pIndex & 0xFF));
}
inline constexpr TColor clWindow = SystemColor(5);
inline constexpr TColor clWindowText = SystemColor(8);
inline constexpr TColor clHighlight = SystemColor(13);
inline constexpr TColor clHighlightText = SystemColor(14);
inline constexpr TColor clBtnFace = SystemColor(15);
inline constexpr TColor clBtnShadow = SystemColor(16);
inline constexpr TColor clGrayText = SystemColor(17);
inline constexpr TColor clBtnText = SystemColor(18);
inline constexpr TColor clActiveBorder = SystemColor(10);
inline constexpr TColor clInfoText = SystemColor(23);
inline constexpr TColor clInfoBk = SystemColor(24);

/// True for a value whose top byte is 0xFF.
constexpr bool IsSystemColor(TColor pColor) {
  return (static_cast<uint32_t>(pColor) >> 24) == 0xFF;
}
/// The colour value a system colour stands for in the current palette (the
/// application's, light or dark); any other value unchanged. GUI thread.
TColor ResolveSystemColor(TColor pColor);
/// The one colour function: a colour value as QColor (system colours
/// resolved through the palette); an invalid QColor for kColorNone. The top
/// byte of an ordinary colour is ignored. GUI thread.
QColor ToQColor(TColor pColor);
/// The colour value of a QColor (alpha dropped).
TColor FromQColor(const QColor& pColor);

// ---------------------------------------------------------------------------
// Palettes and style

enum class TProgramStyle : uint8_t { psLight, psDark };

/// The program's palette of a style on Fusion: light greys with a blue
/// selection, or dark greys with the same blue.
QPalette ProgramPalette(TProgramStyle pStyle);
/// Sets Fusion, the palette of the style and the program's font (DejaVu Sans
/// where it is installed, so metrics are the same everywhere, at the size of
/// ProgramFont in ui/StyleDesktop.h). GUI thread.
void ApplyProgramStyle(QApplication& pApplication, TProgramStyle pStyle);
/// Adds the freedesktop folders of icon themes to the theme search path
/// where they are missing: Qt searches them by itself only inside a desktop
/// session, so that offscreen and without a desktop no theme icon was found.
/// GUI thread.
void AddFreedesktopIconFolders();
/// The style last applied (light before any).
TProgramStyle CurrentProgramStyle();
/// True while the dark style is applied.
bool IsDarkStyleActive();

} // namespace norvane
