// The colour function and the colour arithmetic ($00BBGGRR values, system
// colours through the palette), the dpi helper, the cycling colour list and
// its settings form, the page layout numbers, the image helpers and the
// text helpers.
#include "ui/Graphics.h"

#include "UiTestSupport.h"
#include "platform/Exceptions.h"
#include "settings/OptionsReaderWriter.h"
#include "ui/Style.h"
#include "ui/StyleDesktop.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolTip>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <memory>

namespace norvane {
namespace {

// --- Colour function and style ------------------------------------------------------

TEST(ColorFunctionTest, BgrValuesBecomeQColors) {
  // Pairs of a colour number and the QColor it stands for, used in both directions by the loop
  // below.
  struct TCase {
    TColor Value;
    QColor Expected;
  };
  const TCase cases[] = {
      {0x000000FF, QColor(255, 0, 0)}, // red is the low byte
      {0x0000FF00, QColor(0, 255, 0)}, //
      {0x00FF0000, QColor(0, 0, 255)}, // blue the high one
      {0x00332211, QColor(0x11, 0x22, 0x33)},
      {0x02332211, QColor(0x11, 0x22, 0x33)}, // the top byte of a colour is ignored
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ToQColor(c.Value), c.Expected) << std::hex << c.Value;
    // The way back loses the top byte: 0x02332211 gives red 0x11, green 0x22 and blue 0x33, and
    // returns as 0x00332211.
    EXPECT_EQ(FromQColor(c.Expected), c.Value & 0x00FFFFFF);
  }
  // "No colour" becomes an invalid QColor instead of black, so a caller has to test isValid()
  // before painting with it.
  EXPECT_FALSE(ToQColor(kColorNone).isValid());
}

TEST(ColorFunctionTest, SystemColorsFollowTheLightAndTheDarkPalette) {
  const QPalette light = ProgramPalette(TProgramStyle::psLight);
  const QPalette dark = ProgramPalette(TProgramStyle::psDark);
  EXPECT_EQ(ToQColor(clWindow), QGuiApplication::palette().color(QPalette::Base));
  EXPECT_EQ(ToQColor(clHighlight), QGuiApplication::palette().color(QPalette::Highlight));
  EXPECT_EQ(ToQColor(clBtnFace), QGuiApplication::palette().color(QPalette::Button));
  // The dark style is dark where the light one is light, by the program's
  // own test.
  EXPECT_FALSE(TColorHelper::IsDark(FromQColor(light.color(QPalette::Window))));
  EXPECT_TRUE(TColorHelper::IsDark(FromQColor(dark.color(QPalette::Window))));
  // On the dark palette the text has to be light, or it could not be read on the window.
  EXPECT_FALSE(TColorHelper::IsDark(FromQColor(dark.color(QPalette::Text))));
  QGuiApplication::setPalette(dark);
  // System colours are looked up when they are converted, not fixed at the start: the same
  // constant gives the new text colour right after the palette changes.
  EXPECT_EQ(ToQColor(clWindowText), dark.color(QPalette::Text));
  QGuiApplication::setPalette(light);
}

// Fusion rims a box a shade darker than the window; on the dark window that
// rim vanishes, so the program's style draws a lighter one there.
TEST(ColorFunctionTest, CheckBoxesAndRadioButtonsKeepAVisibleEdgeOnBothStyles) {
  QApplication& application = *qApp;
  for (const TProgramStyle style : {TProgramStyle::psDark, TProgramStyle::psLight}) {
    SCOPED_TRACE(style == TProgramStyle::psDark ? "dark" : "light");
    // The style is applied before the two buttons are made, and they take it from the application,
    // having none of their own.
    ApplyProgramStyle(application, style);
    QCheckBox check(QStringLiteral("Match case"));
    QRadioButton radio(QStringLiteral("Name"));
    for (QAbstractButton* button :
         {static_cast<QAbstractButton*>(&check), static_cast<QAbstractButton*>(&radio)}) {
      // The button is not shown and has no layout, so it needs a size before it can be rendered.
      button->resize(button->sizeHint());
      QImage image(button->size(), QImage::Format_RGB32);
      button->render(&image);
      QStyleOptionButton option;
      option.initFrom(button);
      // The style itself says where the indicator sits, so the test does not depend on fixed
      // margins.
      const QRect box = button->style()->subElementRect(
          button == &check ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator,
          &option, button);
      const int window = button->palette().color(QPalette::Window).lightness();
      // How far the box's left edge, halfway down, stands out of the window.
      int contrast = 0;
      // The edge may fall on any of the first three columns, so the strongest contrast among them
      // counts. Halfway down is also where the round button reaches furthest to the left.
      for (int x = box.left(); x <= box.left() + 2; ++x)
        contrast = std::max(
            contrast, std::abs(QColor(image.pixel(x, box.center().y())).lightness() - window));
      EXPECT_GE(contrast, 24) << "the edge of the box is lost in the window";
    }
  }
  // The light style is set again, since style and palette apply to the whole application and later
  // tests.
  ApplyProgramStyle(application, TProgramStyle::psLight);
}

// The program's style keeps a scroll bar's groove as a picture; the bar
// looks as Fusion draws it, the first time and from the kept groove.
TEST(ColorFunctionTest, ScrollBarsPaintAsFusionDrawsThemAlsoFromTheKeptGroove) {
  QApplication& application = *qApp;
  // The reference is a plain Fusion style of its own. A widget does not take ownership of the
  // style it is given, so this one has to outlive the scroll bars painted with it.
  const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  ASSERT_TRUE(fusion);
  for (const TProgramStyle style : {TProgramStyle::psDark, TProgramStyle::psLight}) {
    ApplyProgramStyle(application, style);
    for (const Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
      // Both ends of the range and a place between them, so the handle covers a different part of
      // the groove in each case.
      for (const int value : {0, 420, 1000}) {
        for (const bool enabled : {true, false}) {
          SCOPED_TRACE(fmt::format("{} {} value {} {}", style == TProgramStyle::psDark ? "dark" : "light",
                                   orientation == Qt::Vertical ? "vertical" : "horizontal", value,
                                   enabled ? "enabled" : "disabled"));
          // A null style leaves the bar with the application's style, which is the one under test.
          // A fresh bar per call means that nothing can carry over in the widget itself.
          const auto paint = [&](QStyle* pStyle) {
            QScrollBar bar(orientation);
            if (pStyle)
              bar.setStyle(pStyle);
            bar.setRange(0, 1000);
            bar.setPageStep(40);
            bar.setValue(value);
            bar.setEnabled(enabled);
            bar.resize(orientation == Qt::Vertical ? QSize(17, 431) : QSize(377, 17));
            QImage image(bar.size(), QImage::Format_RGB32);
            // A loud colour fills the picture first, so that a pixel the style leaves unpainted
            // does not pass for a painted one.
            image.fill(Qt::magenta);
            bar.render(&image);
            return image;
          };
          const QImage expected = paint(fusion.get());
          EXPECT_TRUE(paint(nullptr) == expected);
          // The second painting of the same bar must match too: a groove stored with the wrong
          // size, state or colours would show up here.
          EXPECT_TRUE(paint(nullptr) == expected) << "from the kept groove";
        }
      }
    }
  }
  ApplyProgramStyle(application, TProgramStyle::psLight);
}

// A size is multiplied by dpi / 96 and rounded, so 400 at 144 dpi becomes 600. Unscaling divides
// by the same factor: 600 gives 400 again, and 3 gives 2.
TEST(DpiHelperTest, SizesAt96DpiScaleWithHalvesToEven) {
  EXPECT_EQ(ScaleToDpi(400, 144), 600);
  EXPECT_EQ(ScaleToDpi(9, 96), 9);
  EXPECT_EQ(ScaleToDpi(1, 144), 2); // 1.5 rounds to 2
  EXPECT_EQ(ScaleToDpi(5, 144), 8); // 7.5 rounds to 8
  EXPECT_EQ(ScaleToDpi(3, 112), 4); // 3.5 rounds to 4
  EXPECT_EQ(ScaleToDpi(7, 120), 9); // 8.75
  EXPECT_EQ(UnscaleFromDpi(600, 144), 400);
  EXPECT_EQ(UnscaleFromDpi(3, 144), 2);
  SetLogicalDpiForTesting(192);
  // Without a control the logical dpi applies: 18 * 192 / 96 = 36.
  EXPECT_EQ(ScaleToControlDpi(nullptr, 18), 36);
  SetLogicalDpiForTesting(0);
}

// --- Colour arithmetic -------------------------------------------------------------

TEST(ProgramFontTest, TheDesktopsLargerTypeIsKeptAndSmallerIsRaisedToNinePoints) {
  struct TCase {
    double Desktop;
    double Program;
  };
  // The rule is the larger of the desktop's size and 9 points, with fractions such as 10.5 kept.
  // The -1 stands for a font sized in pixels, for which Qt reports no point size, and ends at 9 as
  // well.
  for (const TCase& test : std::vector<TCase>{{7, 9}, {9, 9}, {10.5, 10.5}, {17, 17}, {-1, 9}}) {
    SCOPED_TRACE(test.Desktop);
    QFont desktop(QStringLiteral("Sans Serif"));
    if (test.Desktop > 0)
      desktop.setPointSizeF(test.Desktop);
    else
      desktop.setPixelSize(20); // a size in pixels says nothing in points
    const QFont font = ProgramFont(desktop);
    // Only the size is taken from the desktop; its family is replaced.
    EXPECT_EQ(font.family(), QStringLiteral("DejaVu Sans"));
    EXPECT_DOUBLE_EQ(font.pointSizeF(), test.Program);
  }
}

TEST(ColorHelperTest, TheDarkTestTurnsAt160) {
  // The limit itself still counts as dark: a grey of 0xA0 is 160, and 0xA1, one step lighter, is
  // not dark.
  EXPECT_TRUE(TColorHelper::IsDark(0xA0A0A0));
  EXPECT_FALSE(TColorHelper::IsDark(0xA1A1A1));
  EXPECT_FALSE(TColorHelper::IsDark(0xFFFFFF));
  EXPECT_TRUE(TColorHelper::IsDark(0x000000));
  // Weighted: pure green is light, pure blue dark.
  EXPECT_EQ(TColorHelper::Luminance(RGBColor(0, 255, 0)), 195);
  // Green and blue together already make 281, more than a channel can hold, so the luminance is no
  // plain weighted sum of the channels. The grey below repeats the green value, as 195 is 0xC3.
  EXPECT_EQ(TColorHelper::Luminance(RGBColor(0, 0, 255)), 86);
  EXPECT_EQ(TColorHelper::ToGray(RGBColor(0, 255, 0)), 0xC3C3C3);
}

TEST(ColorHelperTest, ChannelArithmeticClampsAndReducesTowardsContrast) {
  // The channels are handled apart: 0x30 - 0x20 leaves 0x10, while 0x10 - 0x20 stops at 0 and does
  // not borrow from its neighbour.
  EXPECT_EQ(TColorHelper::DecreaseRgbValues(RGBColor(0x30, 0x20, 0x10), 0x20, 0x20, 0x20),
            RGBColor(0x10, 0, 0));
  // Amounts may be negative: 250 + 10 stops at 255, and 5 - 10 stops at 0.
  EXPECT_EQ(TColorHelper::IncreaseRgbValues(RGBColor(250, 5, 100), 10, -10, 0),
            RGBColor(255, 0, 100));
  // The direction depends on the colour. 12 % of 255 is 30.6, so white falls to 224.4, rounded to
  // 224, and black rises to 31.
  EXPECT_EQ(TColorHelper::GetReducedColor(0xFFFFFF, 0.12), RGBColor(224, 224, 224));
  EXPECT_EQ(TColorHelper::GetReducedColor(0x000000, 0.12), RGBColor(31, 31, 31));
  EXPECT_EQ(TColorHelper::ChangeLuminance(RGBColor(100, 100, 100), -0.5),
            RGBColor(0, 0, 0)); // 128 taken from 100
  // The number is read with red in the high byte, the reverse of the order a TColor uses.
  EXPECT_EQ(TColorHelper::ToColor(0x112233), RGBColor(0x11, 0x22, 0x33));
  EXPECT_EQ(TColorHelper::ToARGB(RGBColor(0x11, 0x22, 0x33), 0x80), 0x80112233u);
  // A colour with 3 in its top byte comes out as opaque black; its lower bytes are not used,
  // unlike in ToQColor above.
  EXPECT_EQ(TColorHelper::ToARGB(0x03112233, 0xFF), 0xFF000000u);
  // The cast turns a negative value into a very large one, so this also rules out that a system
  // colour is returned.
  EXPECT_LE(static_cast<uint32_t>(TColorHelper::GetRandomColor()), 0xFFFFFFu);
}

// --- Colour list ------------------------------------------------------------------

TEST(ColorListTest, AnyIndexAddressesAnEntryAndAnEmptyListSaysSo) {
  TVellColorList list({10, 11, 12});
  // Indexes wrap around by their absolute value: 4 and -4 both give 4 % 3 = 1, and -5 addresses
  // entry 2. Counting back from the end would give other entries.
  EXPECT_EQ(list.Get(4), 11);
  EXPECT_EQ(list.Get(-4), 11);
  list.Set(-5, 99);
  EXPECT_EQ(list.Get(2), 99);
  TVellColorList empty;
  // Caught by hand because the message is checked too, not just the type.
  try {
    empty.Get(0);
    FAIL() << "an empty list gave a colour";
  } catch (const EArgumentOutOfRangeException& e) {
    EXPECT_STREQ(e.what(), "TVellColorList is empty");
  }
}

TEST(ColorListTest, TheListRoundTripsThroughTheSettingsAndRefusesNonNumbers) {
  TVellColorList list({RGBColor(1, 2, 3), clBtnFace, 0});
  TXMLOptionsReaderWriter storage("GlobalOptions");
  list.WriteProperties(storage, "ChartColors");
  const std::string xml = storage.SaveToString();
  // The system colour is stored as its own number, not as the colour it has at the moment, so a
  // list read back still follows the palette.
  EXPECT_NE(xml.find("<Item>-16777201</Item>"), std::string::npos) << xml; // signed decimal
  EXPECT_NE(xml.find("TVellColorList"), std::string::npos);

  TVellColorList read({5});
  // A missing section is no error: the call returns false and leaves the list as it was, so
  // defaults set beforehand survive.
  EXPECT_FALSE(read.ReadProperties(storage, "Missing"));
  EXPECT_EQ(read.Count(), 1); // unchanged
  ASSERT_TRUE(read.ReadProperties(storage, "ChartColors"));
  EXPECT_EQ(read.Colors(), list.Colors());

  TXMLOptionsReaderWriter damaged("GlobalOptions");
  damaged.MoveToChildSection("ChartColors", TCreationOption::coAlways);
  damaged.MoveToChildSection("Item", TCreationOption::coAlways);
  damaged.WriteString({}, "blue");
  // Two steps up, out of the item and out of the section, since the reader looks for "ChartColors"
  // from the root.
  damaged.MoveToParentSection();
  damaged.MoveToParentSection();
  // Damaged content throws, whereas missing content just returns false, so a caller can tell the
  // two apart.
  EXPECT_THROW(read.ReadProperties(damaged, "ChartColors"), EConvertError);
}

// --- Page layout -------------------------------------------------------------------

class PageLayoutTest : public testing::Test {
protected:
  // The painter draws on the image, so the image has to be declared before it. Members are built
  // in that order and destroyed in reverse, which ends the painter while its image still exists.
  PageLayoutTest() : fImage(800, 1000, QImage::Format_ARGB32), fPainter(&fImage) {}
  QImage fImage;
  QPainter fPainter;
  const QMargins fMargins{40, 30, 40, 50};
};

TEST_F(PageLayoutTest, AHeaderWithoutTitleStartsWithTheVersionAtTheTopMargin) {
  TExportHeaderStrings header;
  header.VersionInfo = "Norvane 1.0";
  header.HeaderLine = "Search results";
  const int h = 32;
  // Version (no gap: it is the first block), then the header line's gap 36.
  const int expected = fMargins.top() + LoMetricFraction24(h) + 36 + LoMetricFraction36(h) + 64;
  // With h = 32 the fractions are 24 and 36, so the result is 30 + 24 + 36 + 36 + 64 = 190.
  EXPECT_EQ(DrawExportHeader(fPainter, fImage.size(), fMargins, header, h), expected);
  header.TitleLine = "Report\r\nof 2 lines";
  // The line break makes two title lines of 58, and the version, no longer first, gets its gap of
  // 2. That adds 118 and gives 308.
  EXPECT_EQ(DrawExportHeader(fPainter, fImage.size(), fMargins, header, h),
            fMargins.top() + 2 * LoMetricFraction58(h) + 2 + LoMetricFraction24(h) + 36 +
                LoMetricFraction36(h) + 64);
}

TEST_F(PageLayoutTest, TheFooterEndsBelowTheBottomMarginLine) {
  // The metrics are made for the painter's device, because the pixel height of a font depends on
  // the dpi of what it is drawn on.
  const QFontMetrics metrics(fPainter.font(), fPainter.device());
  const int y = fImage.height() - fMargins.bottom();
  // The bottom margin starts at 1000 - 50 = 950. The height is that of "Gg", a letter with an
  // ascender and one with a descender, so it does not vary with the footer's own text.
  EXPECT_EQ(DrawPageFooter(fPainter, fImage.size(), "Exported 2026", fMargins, -1),
            y + metrics.boundingRect(QStringLiteral("Gg")).height());
}

TEST(PercentBarTest, APercentTextOrAShortOneIsCentred) {
  EXPECT_EQ(PercentBarTextAlignment("12.5 % of the volume"), TTextAlignment::taCenter);
  // Eight characters are still short and centred, nine are not. The first text is longer but
  // contains a percent sign.
  EXPECT_EQ(PercentBarTextAlignment("12345678"), TTextAlignment::taCenter);
  EXPECT_EQ(PercentBarTextAlignment("123456789"), TTextAlignment::taLeft);
}

TEST(LoMetricFractionTest, FractionsRoundHalvesToEven) {
  EXPECT_EQ(LoMetricFraction58(32), 58);
  EXPECT_EQ(LoMetricFraction24(2), 2); // 1.5 -> 2
  // The number in the name is taken in 32nds: 4 * 36 / 32 = 4.5. Rounding halves up would give 5
  // here.
  EXPECT_EQ(LoMetricFraction36(4), 4); // 4.5 -> 4
  EXPECT_EQ(LoMetricFraction5(32), 5);
}

// --- Images ------------------------------------------------------------------------

TEST(ImageHelpersTest, NearBlackBecomesBlackAndAPictureMustFitItsCanvas) {
  QImage image(4, 1, QImage::Format_ARGB32);
  image.setPixelColor(0, 0, QColor(18, 18, 18));
  image.setPixelColor(1, 0, QColor(19, 0, 0));
  image.setPixelColor(2, 0, QColor(200, 10, 10));
  image.setPixelColor(3, 0, QColor(5, 5, 5));
  // The rectangle is three pixels wide and leaves out the last one. A pixel changes when all its
  // channels are nearer than 19 to the given colour; 18 qualifies, while a single channel at 19 is
  // enough to keep it.
  ReplaceNearColor(image, QRect(0, 0, 3, 1), 0x000000, 19);
  EXPECT_EQ(image.pixelColor(0, 0), QColor(0, 0, 0));
  EXPECT_EQ(image.pixelColor(1, 0), QColor(19, 0, 0)); // not less than the tolerance
  EXPECT_EQ(image.pixelColor(2, 0), QColor(200, 10, 10));
  EXPECT_EQ(image.pixelColor(3, 0), QColor(5, 5, 5)); // outside the rectangle

  QImage small(10, 10, QImage::Format_ARGB32);
  small.fill(Qt::red);
  // The picture just fits: 6 + 10 = 16 and 2 + 10 = 12. One pixel further right would need 17
  // columns, which is refused below instead of being cut off.
  const QImage large = EnlargePng(small, 6, 2, 16, 12);
  EXPECT_EQ(large.size(), QSize(16, 12));
  EXPECT_EQ(large.pixelColor(6, 2), QColor(Qt::red));
  EXPECT_EQ(large.pixelColor(0, 0).alpha(), 0);
  EXPECT_THROW(EnlargePng(small, 7, 0, 16, 12), EInvalidGraphicOperation);

  // 0.2 of 255 is 51, added to each channel: red stays at its limit of 255, green and blue rise
  // from 0 to 51.
  const QImage lighter = ChangePngLuminance(small, 0.2);
  EXPECT_EQ(lighter.pixelColor(3, 3), QColor(255, 51, 51));
}

// --- Texts --------------------------------------------------------------------------

TEST(TextHelpersTest, ShortenedNamesKeepTheirExtensionAndTwoCharactersOfTheHead) {
  const QFontMetrics metrics(QApplication::font());
  const std::string name = "Quarterly financial statement of the group.docx";
  const std::string shortened = ShortenTextToWidth(name, 150, &metrics);
  EXPECT_LT(shortened.size(), name.size());
  EXPECT_NE(shortened.find("....docx"), std::string::npos) << shortened; // "..." and ".docx"
  // The limit is in pixels of the given font, not in characters, so the result has to be measured
  // again.
  EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(shortened)), 150);

  const std::string noExtension = ShortenTextToWidth("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 60, &metrics);
  // Without an extension the last three characters take its place after the dots.
  EXPECT_EQ(noExtension.substr(noExtension.size() - 6), "...XYZ");
  // A head never gets shorter than 2 characters, however narrow.
  EXPECT_EQ(ShortenTextToWidth("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1, &metrics), "AB...XYZ");
  // A text that fits comes back unchanged, without dots.
  EXPECT_EQ(ShortenTextToWidth("short.txt", 500, &metrics), "short.txt");
}

TEST(TextHelpersTest, PaddedCaptionsAlignTheirValues) {
  // Without a value the caption stands alone, with neither padding nor colon, but still ends its
  // line.
  EXPECT_EQ(FormatPaddedCaptionValue("Size", ""), "Size\r\n");
  const std::string one = FormatPaddedCaptionValue("Size", "2 KB");
  EXPECT_EQ(one.rfind("Size :", 0), 0u);
  EXPECT_EQ(one.substr(one.size() - 6), "2 KB\r\n");
  // The bar with its blanks separates two values; the second goes on a line of its own, without
  // repeating the caption.
  const std::string two = FormatPaddedCaptionValue("Path", "/a | /b");
  const size_t firstLine = two.find("\r\n");
  ASSERT_NE(firstLine, std::string::npos);
  // The second value starts where the first does, to within a blank of the
  // hint font the padding is measured in.
  const QFontMetrics hint(QToolTip::font());
  const int first = hint.horizontalAdvance(QString::fromStdString(two.substr(0, two.find("/a"))));
  // Measured from behind the line break, which is two characters long, up to the second value, so
  // this is the width of its indent alone.
  const int second = hint.horizontalAdvance(
      QString::fromStdString(two.substr(firstLine + 2, two.find("/b") - (firstLine + 2))));
  EXPECT_LE(std::abs(first - second), hint.horizontalAdvance(QChar(' ')));
  // The values start at least 30 blanks in, less one blank for rounding, so a short caption such
  // as "Path" is padded to that column.
  EXPECT_GE(first, 30 * hint.horizontalAdvance(QChar(' ')) - hint.horizontalAdvance(QChar(' ')));
}

} // namespace
} // namespace norvane
