#include "ui/Style.h"

#include "ui/StyleDesktop.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QProxyStyle>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>
#include <array>
#include <atomic>
#include <cmath>
#include <optional>

namespace norvane {
namespace {

int gDpiForTesting = 0; // GUI thread only.
std::atomic<TProgramStyle> gStyle{TProgramStyle::psLight};
std::optional<QPalette> gDesktopPalette; // GUI thread only.
std::optional<QFont> gDesktopFont;       // GUI thread only.

// The palette role of each system colour index (COLOR_SCROLLBAR = 0 to
// COLOR_MENUBAR = 30), with the colour group it is read from.
struct TSystemColorRole {
  QPalette::ColorGroup Group;
  QPalette::ColorRole Role;
};
constexpr std::array<TSystemColorRole, 31> kSystemColorRoles{{
    {QPalette::Active, QPalette::Button},          // 0 scroll bar
    {QPalette::Active, QPalette::Window},          // 1 desktop
    {QPalette::Active, QPalette::Highlight},       // 2 active caption
    {QPalette::Inactive, QPalette::Window},        // 3 inactive caption
    {QPalette::Active, QPalette::Base},            // 4 menu
    {QPalette::Active, QPalette::Base},            // 5 window
    {QPalette::Active, QPalette::Shadow},          // 6 window frame
    {QPalette::Active, QPalette::WindowText},      // 7 menu text
    {QPalette::Active, QPalette::Text},            // 8 window text
    {QPalette::Active, QPalette::HighlightedText}, // 9 caption text
    {QPalette::Active, QPalette::Mid},             // 10 active border
    {QPalette::Inactive, QPalette::Midlight},      // 11 inactive border
    {QPalette::Active, QPalette::Dark},            // 12 application workspace
    {QPalette::Active, QPalette::Highlight},       // 13 highlight
    {QPalette::Active, QPalette::HighlightedText}, // 14 highlight text
    {QPalette::Active, QPalette::Button},          // 15 button face
    {QPalette::Active, QPalette::Dark},            // 16 button shadow
    {QPalette::Disabled, QPalette::Text},          // 17 grey text
    {QPalette::Active, QPalette::ButtonText},      // 18 button text
    {QPalette::Inactive, QPalette::WindowText},    // 19 inactive caption text
    {QPalette::Active, QPalette::Light},           // 20 button highlight
    {QPalette::Active, QPalette::Shadow},          // 21 3-D dark shadow
    {QPalette::Active, QPalette::Midlight},        // 22 3-D light
    {QPalette::Active, QPalette::ToolTipText},     // 23 info text
    {QPalette::Active, QPalette::ToolTipBase},     // 24 info background
    {QPalette::Active, QPalette::Window},          // 25 (unused index)
    {QPalette::Active, QPalette::Link},            // 26 hot light
    {QPalette::Active, QPalette::Highlight},       // 27 gradient active caption
    {QPalette::Inactive, QPalette::Window},        // 28 gradient inactive caption
    {QPalette::Active, QPalette::Highlight},       // 29 menu highlight
    {QPalette::Active, QPalette::Window},          // 30 menu bar
}};

QPalette CurrentPalette() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    return QGuiApplication::palette();
  return ProgramPalette(gStyle.load());
}

void SetAll(QPalette& pPalette, QPalette::ColorRole pRole, const QColor& pColor) {
  pPalette.setColor(QPalette::Active, pRole, pColor);
  pPalette.setColor(QPalette::Inactive, pRole, pColor);
  pPalette.setColor(QPalette::Disabled, pRole, pColor);
}

} // namespace

int RoundHalfEven(double pValue) {
  // nearbyint rounds in the current mode; the program never changes it from
  // the default, to nearest with ties to even.
  return static_cast<int>(std::nearbyint(pValue));
}

int LogicalDpi(const QWidget* pWidget) {
  if (gDpiForTesting > 0)
    return gDpiForTesting;
  if (pWidget)
    return pWidget->logicalDpiY();
  if (QScreen* screen = QGuiApplication::primaryScreen())
    return RoundHalfEven(screen->logicalDotsPerInchY());
  return 96;
}

void SetLogicalDpiForTesting(int pDpi) {
  gDpiForTesting = pDpi;
}

int ScaleToDpi(int pPixelsAt96, int pDpi) {
  if (pDpi == 96 || pDpi <= 0)
    return pPixelsAt96;
  return RoundHalfEven(static_cast<double>(pPixelsAt96) * pDpi / 96.0);
}

int UnscaleFromDpi(int pPixels, int pDpi) {
  if (pDpi == 96 || pDpi <= 0)
    return pPixels;
  return RoundHalfEven(static_cast<double>(pPixels) * 96.0 / pDpi);
}

int ScaleToControlDpi(const QWidget* pControl, int pPixelsAt96) {
  return ScaleToDpi(pPixelsAt96, LogicalDpi(pControl));
}

TColor ResolveSystemColor(TColor pColor) {
  if (!IsSystemColor(pColor))
    return pColor;
  const size_t index = static_cast<uint32_t>(pColor) & 0xFF;
  if (index >= kSystemColorRoles.size())
    return 0; // an unknown system colour reads as black, as the platform's query does
  const TSystemColorRole& role = kSystemColorRoles[index];
  return FromQColor(CurrentPalette().color(role.Group, role.Role));
}

QColor ToQColor(TColor pColor) {
  if (pColor == kColorNone)
    return QColor();
  const uint32_t value = static_cast<uint32_t>(ResolveSystemColor(pColor));
  return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                static_cast<int>((value >> 16) & 0xFF));
}

TColor FromQColor(const QColor& pColor) {
  if (!pColor.isValid())
    return kColorNone;
  const QColor rgb = pColor.toRgb();
  return RGBColor(static_cast<uint8_t>(rgb.red()), static_cast<uint8_t>(rgb.green()),
                  static_cast<uint8_t>(rgb.blue()));
}

QPalette ProgramPalette(TProgramStyle pStyle) {
  QPalette palette;
  if (pStyle == TProgramStyle::psLight) {
    SetAll(palette, QPalette::Window, QColor(0xF3, 0xF3, 0xF3));
    SetAll(palette, QPalette::WindowText, QColor(0x1B, 0x1B, 0x1B));
    SetAll(palette, QPalette::Base, QColor(0xFF, 0xFF, 0xFF));
    SetAll(palette, QPalette::AlternateBase, QColor(0xF7, 0xF7, 0xF7));
    SetAll(palette, QPalette::Text, QColor(0x1B, 0x1B, 0x1B));
    SetAll(palette, QPalette::Button, QColor(0xFB, 0xFB, 0xFB));
    SetAll(palette, QPalette::ButtonText, QColor(0x1B, 0x1B, 0x1B));
    SetAll(palette, QPalette::BrightText, QColor(0xFF, 0xFF, 0xFF));
    SetAll(palette, QPalette::Light, QColor(0xFF, 0xFF, 0xFF));
    SetAll(palette, QPalette::Midlight, QColor(0xE5, 0xE5, 0xE5));
    SetAll(palette, QPalette::Mid, QColor(0xC4, 0xC4, 0xC4));
    SetAll(palette, QPalette::Dark, QColor(0xA0, 0xA0, 0xA0));
    SetAll(palette, QPalette::Shadow, QColor(0x69, 0x69, 0x69));
    SetAll(palette, QPalette::Highlight, QColor(0x00, 0x67, 0xC0));
    SetAll(palette, QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
    SetAll(palette, QPalette::Link, QColor(0x00, 0x5F, 0xB8));
    SetAll(palette, QPalette::LinkVisited, QColor(0x5B, 0x3C, 0x98));
    SetAll(palette, QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xFF));
    SetAll(palette, QPalette::ToolTipText, QColor(0x1B, 0x1B, 0x1B));
    SetAll(palette, QPalette::PlaceholderText, QColor(0x76, 0x76, 0x76));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x8A, 0x8A, 0x8A));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x8A, 0x8A, 0x8A));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x8A, 0x8A, 0x8A));
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0xC4, 0xC4, 0xC4));
  } else {
    SetAll(palette, QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
    SetAll(palette, QPalette::WindowText, QColor(0xE8, 0xE8, 0xE8));
    SetAll(palette, QPalette::Base, QColor(0x36, 0x36, 0x36));
    SetAll(palette, QPalette::AlternateBase, QColor(0x3C, 0x3C, 0x3C));
    SetAll(palette, QPalette::Text, QColor(0xE8, 0xE8, 0xE8));
    SetAll(palette, QPalette::Button, QColor(0x3A, 0x3A, 0x3A));
    SetAll(palette, QPalette::ButtonText, QColor(0xE8, 0xE8, 0xE8));
    SetAll(palette, QPalette::BrightText, QColor(0xFF, 0xFF, 0xFF));
    SetAll(palette, QPalette::Light, QColor(0x55, 0x55, 0x55));
    SetAll(palette, QPalette::Midlight, QColor(0x48, 0x48, 0x48));
    SetAll(palette, QPalette::Mid, QColor(0x24, 0x24, 0x24));
    SetAll(palette, QPalette::Dark, QColor(0x1A, 0x1A, 0x1A));
    SetAll(palette, QPalette::Shadow, QColor(0x00, 0x00, 0x00));
    SetAll(palette, QPalette::Highlight, QColor(0x2F, 0x7C, 0xD6));
    SetAll(palette, QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
    SetAll(palette, QPalette::Link, QColor(0x6C, 0xB4, 0xFF));
    SetAll(palette, QPalette::LinkVisited, QColor(0xB4, 0x9C, 0xF0));
    SetAll(palette, QPalette::ToolTipBase, QColor(0x3A, 0x3A, 0x3A));
    SetAll(palette, QPalette::ToolTipText, QColor(0xE8, 0xE8, 0xE8));
    SetAll(palette, QPalette::PlaceholderText, QColor(0x8C, 0x8C, 0x8C));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x7A, 0x7A, 0x7A));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x7A, 0x7A, 0x7A));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x7A, 0x7A, 0x7A));
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x48, 0x48, 0x48));
  }
  return palette;
}

namespace {

/// Fusion with one change for the dark palette: Fusion rims check boxes and
/// radio buttons a shade darker than the window, which on a dark window
/// leaves the boxes without an edge; they get the lighter rim of the dark
/// style's fields.
class TProgramProxyStyle : public QProxyStyle {
public:
  using QProxyStyle::QProxyStyle;

  /// A scroll bar's groove comes from a picture kept per look and size:
  /// Fusion fills it with a gradient and rims it with lines the length of
  /// the bar, and Qt's raster engine splits fills and lines that long over
  /// its thread pool, so every scroll (the slider moves, the bar repaints)
  /// woke threads and waited for them. The groove is opaque over its whole
  /// rectangle, so the picture is the same pixels; the slider and the
  /// buttons are drawn over it as before.
  void drawComplexControl(ComplexControl pControl, const QStyleOptionComplex* pOption,
                          QPainter* pPainter, const QWidget* pWidget) const override {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(pOption);
    if (pControl != CC_ScrollBar || !bar || !(bar->subControls & SC_ScrollBarGroove) ||
        bar->rect.isEmpty() || !pPainter->device() ||
        pPainter->device()->devicePixelRatioF() != 1.0 ||
        styleHint(SH_ScrollBar_Transient, pOption, pWidget)) {
      QProxyStyle::drawComplexControl(pControl, pOption, pPainter, pWidget);
      return;
    }
    const QString key = QStringLiteral("norvane-scrollbar-groove-%1-%2x%3-%4-%5-%6-%7")
                            .arg(bar->palette.cacheKey())
                            .arg(bar->rect.width())
                            .arg(bar->rect.height())
                            .arg(bar->state.toInt())
                            .arg(bar->activeSubControls.toInt())
                            .arg(static_cast<int>(bar->orientation))
                            .arg(static_cast<int>(bar->direction));
    QPixmap groove;
    if (!QPixmapCache::find(key, &groove)) {
      // Opaque, as the groove is: a picture with an alpha channel would be
      // blended in spans, which go to the thread pool again.
      groove = QPixmap(bar->rect.size());
      groove.fill(Qt::black);
      QStyleOptionSlider grooveOnly = *bar;
      grooveOnly.subControls = SC_ScrollBarGroove;
      grooveOnly.rect.moveTo(0, 0);
      QPainter painter(&groove);
      QProxyStyle::drawComplexControl(pControl, &grooveOnly, &painter, pWidget);
      painter.end();
      QPixmapCache::insert(key, groove);
    }
    pPainter->drawPixmap(bar->rect.topLeft(), groove);
    QStyleOptionSlider rest = *bar;
    rest.subControls &= ~SC_ScrollBarGroove;
    QProxyStyle::drawComplexControl(pControl, &rest, pPainter, pWidget);
  }

  void drawPrimitive(PrimitiveElement pElement, const QStyleOption* pOption, QPainter* pPainter,
                     const QWidget* pWidget) const override {
    QProxyStyle::drawPrimitive(pElement, pOption, pPainter, pWidget);
    if (!IsDarkStyleActive() ||
        (pElement != PE_IndicatorCheckBox && pElement != PE_IndicatorRadioButton))
      return;
    // The dark palette's Light role: as far above the window as Fusion's
    // own rim is below it on the light palette.
    QColor rim = pOption->palette.color(QPalette::Light);
    if (!(pOption->state & State_Enabled))
      rim = pOption->palette.color(QPalette::Midlight);
    pPainter->save();
    pPainter->setBrush(Qt::NoBrush);
    pPainter->setPen(QPen(rim, 1));
    const QRect rect = pOption->rect;
    if (pElement == PE_IndicatorRadioButton) {
      // Fusion's circle: its centre and radius.
      pPainter->setRenderHint(QPainter::Antialiasing, true);
      const QPointF centre = rect.center() + QPoint(1, 1);
      const qreal radius = (rect.width() + (rect.width() + 1) % 2) / 2.0 - 1;
      pPainter->drawEllipse(centre, radius, radius);
    } else {
      pPainter->drawRect(rect.adjusted(0, 0, -1, -1));
    }
    pPainter->restore();
  }
};

} // namespace

void ApplyProgramStyle(QApplication& pApplication, TProgramStyle pStyle) {
  if (!gDesktopPalette) {
    gDesktopPalette = pApplication.palette();
    gDesktopFont = pApplication.font();
  }
  gStyle.store(pStyle);
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
    pApplication.setStyle(new TProgramProxyStyle(fusion));
  pApplication.setPalette(ProgramPalette(pStyle));
  // Qt hands a new application palette to the windows' platform side; a
  // window and its controls resolve theirs only on a later palette event,
  // so an open window kept the old colours in part (the whole ribbon did)
  // until the next change. Every widget resolves against the new palette
  // now, windows first, as Qt does for a class palette.
  QEvent change(QEvent::ApplicationPaletteChange);
  const QWidgetList widgets = QApplication::allWidgets();
  for (QWidget* window : widgets)
    if (window->isWindow())
      QCoreApplication::sendEvent(window, &change);
  for (QWidget* widget : widgets)
    if (!widget->isWindow())
      QCoreApplication::sendEvent(widget, &change);
  // The freedesktop icon theme of the desktop, else Adwaita where it is
  // installed (a display without a desktop names none).
  if (QIcon::themeName().isEmpty() || QIcon::themeName() == QStringLiteral("hicolor"))
    QIcon::setThemeName(QStringLiteral("Adwaita"));
  AddFreedesktopIconFolders();
  if (QFontDatabase::families().contains(QStringLiteral("DejaVu Sans")))
    pApplication.setFont(ProgramFont(gDesktopFont ? *gDesktopFont : pApplication.font()));
}

void AddFreedesktopIconFolders() {
  // In the icon theme rules' order: $XDG_DATA_HOME/icons
  // (else ~/.local/share/icons), ~/.icons, then the icons folder of each of
  // $XDG_DATA_DIRS (else /usr/local/share and /usr/share).
  const QString home = QDir::homePath();
  QStringList wanted;
  wanted << qEnvironmentVariable("XDG_DATA_HOME", home + QStringLiteral("/.local/share")) +
                QStringLiteral("/icons");
  wanted << home + QStringLiteral("/.icons");
  const QString dataDirs =
      qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
  for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
    wanted << dir + QStringLiteral("/icons");
  QStringList paths = QIcon::themeSearchPaths();
  bool added = false;
  for (const QString& folder : wanted)
    if (!paths.contains(folder)) {
      paths << folder;
      added = true;
    }
  if (added)
    QIcon::setThemeSearchPaths(paths);
}

QFont ProgramFont(const QFont& pDesktopFont) {
  // The desktop's size where it asks for larger type than the program's
  // own 9 points (a large-font or accessibility setting); never smaller.
  const double points = pDesktopFont.pointSizeF() > 9 ? pDesktopFont.pointSizeF() : 9;
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSizeF(points);
  return font;
}

QPalette DesktopPalette() {
  if (gDesktopPalette)
    return *gDesktopPalette;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    return QGuiApplication::palette();
  return QPalette();
}

TProgramStyle CurrentProgramStyle() {
  return gStyle.load();
}

bool IsDarkStyleActive() {
  return gStyle.load() == TProgramStyle::psDark;
}

} // namespace norvane
