// The image resources: the dark-mode and overlay rules of the collection
// checked pixel by pixel against ImageMagick's convert computing the same
// rule, the shared lists and the per-form lists, the dark variants made
// once, and a picture for every image at every size in both styles, the
// theme's ones found in the installed icon theme.
#include "ui/Resources.h"

#include "platform/Exceptions.h"
#include "ui/Form.h"
#include "ui/ImageList.h"
#include "ui/Style.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace norvane {
namespace {

/// Runs a shell command; its exit status.
int RunShell(const std::string& pCommand) {
  return std::system((pCommand + " >/dev/null 2>&1").c_str());
}

bool HaveImageMagick() {
  FILE* pipe = ::popen("convert -version 2>/dev/null", "r");
  if (!pipe)
    return false;
  char buffer[256] = {};
  const bool found = std::fgets(buffer, sizeof buffer, pipe) &&
                     std::string(buffer).find("ImageMagick") != std::string::npos;
  ::pclose(pipe);
  return found;
}

/// A picture with every kind of pixel: channels near both ends (so that
/// adding and subtracting 128 clamp), half-transparent and transparent ones.
QImage Sample(int pSize, bool pOpaqueOrClear) {
  QImage image(pSize, pSize, QImage::Format_ARGB32);
  for (int y = 0; y < pSize; ++y)
    for (int x = 0; x < pSize; ++x) {
      const int r = (x * 37 + y * 11) % 256;
      const int g = (x * 5 + y * 53 + 100) % 256;
      const int b = (255 - x * 17 - y * 3) & 0xFF;
      int a = (x + y) % 4 == 0 ? 0 : (x % 3 == 0 ? 128 : 255);
      if (pOpaqueOrClear && a == 128)
        a = 255;
      image.setPixelColor(x, y, QColor(r, g, b, a));
    }
  return image;
}

/// Every pixel equal: alpha everywhere, colour where a pixel shows.
void ExpectSamePixels(const QImage& pOurs, const QImage& pTheirs, const std::string& pWhat) {
  ASSERT_EQ(pOurs.size(), pTheirs.size()) << pWhat;
  const QImage ours = pOurs.convertToFormat(QImage::Format_ARGB32);
  const QImage theirs = pTheirs.convertToFormat(QImage::Format_ARGB32);
  int differences = 0;
  for (int y = 0; y < ours.height(); ++y)
    for (int x = 0; x < ours.width(); ++x) {
      const QRgb a = ours.pixel(x, y);
      const QRgb b = theirs.pixel(x, y);
      const bool same =
          qAlpha(a) == qAlpha(b) && (qAlpha(a) == 0 || (a & 0xFFFFFF) == (b & 0xFFFFFF));
      if (!same && ++differences <= 5)
        ADD_FAILURE() << pWhat << ": pixel (" << x << ", " << y << ") is " << std::hex << a
                      << ", convert made " << b;
    }
  EXPECT_EQ(differences, 0) << pWhat;
}

class ImageRulesAgainstConvert : public testing::Test {
protected:
  void SetUp() override {
    if (!HaveImageMagick())
      GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/install-deps)";
    ASSERT_TRUE(fDir.isValid());
  }
  std::string Path(const std::string& pName) const {
    return fDir.filePath(QString::fromStdString(pName)).toStdString();
  }
  QTemporaryDir fDir;
};

TEST_F(ImageRulesAgainstConvert, DarkModeVariantAddsOrSubtracts128PerChannel) {
  struct TCase {
    double Factor;
    std::string Expression;
  };
  for (const TCase& c : {TCase{0.5, "u+128/255"}, TCase{-0.5, "u-128/255"}}) {
    TVellImageCollection images;
    const int icon = images.Add("icon", {Sample(16, false), Sample(24, false)});
    const int dark = images.AddDarkModeIcon(icon, c.Factor);
    ASSERT_EQ(images.Item(dark).SourceImages.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const QImage& source = images.Item(icon).SourceImages[i];
      const std::string in = Path("dark-in.png");
      const std::string out = Path("dark-out.png");
      ASSERT_TRUE(source.save(QString::fromStdString(in)));
      ASSERT_EQ(RunShell("convert '" + in + "' -channel RGB -fx '" + c.Expression +
                         "' -depth 8 'PNG32:" + out + "'"),
                0);
      ExpectSamePixels(images.Item(dark).SourceImages[i], QImage(QString::fromStdString(out)),
                       "factor " + std::to_string(c.Factor) + ", size " +
                           std::to_string(source.width()));
    }
  }
}

TEST_F(ImageRulesAgainstConvert, OverlayVariantPutsTheIconIntoItsCorner) {
  // Sources of 8, 16 and 32: the half-size overlay of 16 and 32 is an
  // existing source, placed without scaling.
  TVellImageCollection images;
  const int icon = images.Add("icon", {Sample(8, true), Sample(16, true), Sample(32, true)});
  struct TCase {
    TOverlayPosition Position;
    std::string Gravity; // where convert puts the half-size picture
  };
  for (const TCase& c : {TCase{TOverlayPosition::topLeft, "NorthWest"},
                         TCase{TOverlayPosition::topRight, "NorthEast"},
                         TCase{TOverlayPosition::bottomLeft, "SouthWest"},
                         TCase{TOverlayPosition::bottomRight, "SouthEast"}}) {
    const int overlay = images.AddOverlayIcon(icon, 0.5, c.Position);
    ASSERT_EQ(images.Item(overlay).SourceImages.size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
      const int size = images.Item(icon).SourceImages[i].width();
      const std::string small = Path("overlay-small.png");
      const std::string out = Path("overlay-out.png");
      ASSERT_TRUE(images.Item(icon).SourceImages[i - 1].save(QString::fromStdString(small)));
      ASSERT_EQ(RunShell("convert -size " + std::to_string(size) + "x" + std::to_string(size) +
                         " xc:none '" + small + "' -gravity " + c.Gravity +
                         " -compose Copy -composite -depth 8 'PNG32:" + out + "'"),
                0);
      ExpectSamePixels(images.Item(overlay).SourceImages[i], QImage(QString::fromStdString(out)),
                       c.Gravity + ", size " + std::to_string(size));
    }
  }
}

// --- The module ---------------------------------------------------------------------

TEST(VellResources, NamedImagesByIndex) {
  TVellImageCollection& images = TVellResources::Instance().ImageCollection();
  ASSERT_GE(images.Count(), TVellResources::kImageCount);
  EXPECT_EQ(images.Item(2).Name, "Delete");
  EXPECT_EQ(images.Item(154).Name, "optionsGear");
  EXPECT_EQ(images.Item(356).Name, "SharePoint_256px");
  EXPECT_FALSE(images.Item(154).SourceImages.empty());
}

TEST(VellResources, ASecondModuleIsRefused) {
  TVellResources::Instance();
  try {
    TVellResources second;
    FAIL() << "a second module was made";
  } catch (const EInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "Invalid usage of singleton. Make sure not to manually create another "
                           "instance of TVellResources. Please use the automatically "
                           "instanciated var \"VellResources\" instead.");
  }
}

TEST(VellResources, FixedSizesRoundUpToSharedLists) {
  TVellResources& resources = TVellResources::Instance();
  EXPECT_EQ(resources.GetImageListForSize(20), resources.GetImageListForSize(24));
  EXPECT_EQ(resources.GetImageListForSize(24)->Width(), 24);
  EXPECT_EQ(resources.GetImageListForSize(100), resources.GetImageListForSize(48));
  EXPECT_EQ(resources.GetImageListForSize(1)->Width(), 16);
  EXPECT_EQ(resources.GetImageListForSize(32)->GetImage(2).width(), 32);
}

TEST(VellResources, ProgramFormKeepsOneListPerSizeAtItsDpi) {
  SetLogicalDpiForTesting(144);
  {
    TVELLForm form;
    auto* first = new QWidget(&form);
    auto* second = new QWidget(&form);
    TVirtualImageList* list = TVellResources::GetVirtualImageList(first);
    EXPECT_EQ(TVellResources::GetVirtualImageList(second), list);
    EXPECT_EQ(list->Width(), 24); // 16 at 150 %
    EXPECT_EQ(TVellResources::GetVirtualImageListLarge(first)->Width(), 48);
    EXPECT_EQ(list->parent(), &form);
    // Any other window gets a list of its own on every call.
    QWidget plain;
    EXPECT_NE(TVellResources::GetVirtualImageList(&plain),
              TVellResources::GetVirtualImageList(&plain));
  }
  SetLogicalDpiForTesting(0);
}

TEST(VellResources, DarkVariantsAreMadeOnce) {
  // A module of its own, so that the standard seven are not made yet.
  TVellResources::Release();
  TVellResources& resources = TVellResources::Instance();
  TVellImageCollection& images = resources.ImageCollection();
  const int before = images.Count();
  const int plus = resources.GetDarkModeIndex(275);
  EXPECT_EQ(images.Count(), before + 7);
  EXPECT_NE(plus, 275);
  EXPECT_EQ(images.Item(plus).Name, "NewItem_" + std::to_string(plus));
  EXPECT_EQ(resources.GetDarkModeIndex(276), resources.GetDarkModeIndex(276));
  EXPECT_EQ(images.Count(), before + 7);
  // Another image with pictures: exactly one more.
  const int gear = resources.GetDarkModeIndex(154);
  EXPECT_EQ(images.Count(), before + 8);
  // The rule: 128 added to each channel of the dark grey.
  const QImage& source = images.Item(154).SourceImages[1];
  const QImage& variant = images.Item(gear).SourceImages[1];
  int opaque = 0;
  for (int y = 0; y < source.height(); ++y)
    for (int x = 0; x < source.width(); ++x)
      if (source.pixelColor(x, y).alpha() == 255) {
        ++opaque;
        EXPECT_EQ(variant.pixelColor(x, y).red(),
                  std::min(255, source.pixelColor(x, y).red() + 128));
      }
  EXPECT_GT(opaque, 0);
  // An image without pictures is its own variant.
  EXPECT_EQ(resources.GetDarkModeIndex(56), 56);
}

// --- Every image has a picture -------------------------------------------------------

/// How much of a picture shows: pixels not transparent, and those of them
/// whose colour stands out from the background (lightness 60 or more apart).
struct TCoverage {
  int Shown = 0;
  int Contrasting = 0;
};

TCoverage CoverageOf(const QImage& pImage, const QColor& pBackground) {
  TCoverage coverage;
  const QImage image = pImage.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor colour = image.pixelColor(x, y);
      if (colour.alpha() < 64)
        continue;
      ++coverage.Shown;
      if (std::abs(colour.lightness() - pBackground.lightness()) >= 60)
        ++coverage.Contrasting;
    }
  return coverage;
}

/// The average lightness of the pixels a picture covers.
int InkLightness(const QImage& pImage) {
  const QImage image = pImage.convertToFormat(QImage::Format_ARGB32);
  long sum = 0;
  long count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (const QColor colour = image.pixelColor(x, y); colour.alpha() >= 128) {
        sum += colour.lightness();
        ++count;
      }
  return count ? static_cast<int>(sum / count) : -1;
}

/// The sizes the image lists ask for: 16 and 32 per form, 16, 24, 32 and 48
/// shared, and the per-form sizes at 150 % and 200 %.
constexpr int kListSizes[] = {16, 24, 32, 48, 64};

class ProgramImages : public testing::Test {
protected:
  void TearDown() override { ApplyProgramStyle(*qApp, TProgramStyle::psLight); }
};

TEST_F(ProgramImages, EveryNamedImageDrawsAPictureAtEverySizeInBothStyles) {
  TVellImageCollection& images = TVellResources::Instance().ImageCollection();
  for (const TProgramStyle style : {TProgramStyle::psLight, TProgramStyle::psDark}) {
    ApplyProgramStyle(*qApp, style);
    const QColor background = QApplication::palette().color(QPalette::Window);
    const std::string styleName = style == TProgramStyle::psDark ? "dark" : "light";
    for (int i = 0; i < TVellResources::kImageCount; ++i) {
      const std::string what = "image " + std::to_string(i) + " \"" + images.Name(i) + "\", " +
                               styleName + " style";
      if (TVellResources::IsSpare(i)) {
        // The spare entries stay empty, as their index is kept free.
        EXPECT_TRUE(images.Name(i).empty()) << what;
        EXPECT_TRUE(images.Icon(i).isNull()) << what;
        continue;
      }
      for (const int size : kListSizes) {
        const QImage shown = images.Icon(i).pixmap(size, size).toImage();
        const QImage listed = images.GetImage(i, size);
        ASSERT_EQ(shown.size(), QSize(size, size)) << what << " at " << size;
        ASSERT_EQ(listed.size(), QSize(size, size)) << what << " at " << size;
        if (i == 0) { // Transparent shows nothing on purpose
          EXPECT_EQ(CoverageOf(shown, background).Shown, 0) << what;
          EXPECT_EQ(CoverageOf(listed, background).Shown, 0) << what;
          continue;
        }
        // At least a fiftieth of the square in a colour that reads on the
        // window's background: a picture, not an empty or invisible one.
        // The favourite marks carry their colour in their name: each reads
        // on the background it is named for.
        const std::string& name = images.Name(i);
        const QColor ground = name.find("_white") != std::string::npos   ? QColor(Qt::black)
                              : name.find("_black") != std::string::npos ? QColor(Qt::white)
                                                                         : background;
        EXPECT_GE(CoverageOf(shown, ground).Contrasting, size * size / 50)
            << what << " at " << size;
        EXPECT_GE(CoverageOf(listed, Qt::white).Shown, size * size / 50) << what << " at " << size;
      }
    }
  }
}

TEST_F(ProgramImages, ThePicturesOfTheIconThemeAreIconsOfTheInstalledTheme) {
  // Adwaita is what scripts/install-deps installs and the program falls
  // back to; a name it does not have would draw the stand-in page instead.
  ASSERT_TRUE(QFile::exists(QStringLiteral("/usr/share/icons/Adwaita/index.theme")))
      << "adwaita-icon-theme is not installed (scripts/install-deps)";
  ASSERT_EQ(QIcon::themeName(), QStringLiteral("Adwaita"));
  int themed = 0;
  for (int i = 0; i < TVellResources::kImageCount; ++i) {
    const std::string name = TVellResources::ThemeIconName(i);
    if (name.empty())
      continue;
    ++themed;
    EXPECT_TRUE(QIcon::hasThemeIcon(QString::fromStdString(name)))
        << "image " << i << ": the theme has no icon \"" << name << "\"";
  }
  EXPECT_GT(themed, 100);
}

TEST_F(ProgramImages, AnIconMadeInTheLightStyleDrawsInTheDarkStyleOnceItIsApplied) {
  // A command's icon is set once, when its action is made; the dark style
  // applied later must still get pictures that read on its dark greys.
  struct TCase {
    const char* Image;
    bool OneColour; // drawn in the palette's text colour
  };
  // A one-colour theme icon, the ribbon's drawing, an own SVG, a badge.
  for (const TCase& c : {TCase{"Clipboard", true}, TCase{"Copy path", false},
                         TCase{"Chart\\Pie Chart", true}, TCase{"KB", true}}) {
    ApplyProgramStyle(*qApp, TProgramStyle::psLight);
    const QIcon icon = ProgramImage(c.Image);
    ASSERT_FALSE(icon.isNull()) << c.Image;
    const QImage light = icon.pixmap(32, 32).toImage();
    const QColor lightGround = QApplication::palette().color(QPalette::Window);
    ApplyProgramStyle(*qApp, TProgramStyle::psDark);
    const QImage dark = icon.pixmap(32, 32).toImage();
    const QColor darkGround = QApplication::palette().color(QPalette::Window);
    EXPECT_NE(light, dark) << c.Image;
    EXPECT_GE(CoverageOf(light, lightGround).Contrasting, 32 * 32 / 50) << c.Image;
    EXPECT_GE(CoverageOf(dark, darkGround).Contrasting, 32 * 32 / 50) << c.Image;
    if (c.OneColour) {
      EXPECT_LT(InkLightness(light), 128) << c.Image;
      EXPECT_GT(InkLightness(dark), 128) << c.Image;
    }
    // Disabled, it is drawn differently from the normal picture.
    EXPECT_NE(icon.pixmap(32, 32, QIcon::Disabled).toImage(), dark) << c.Image;
  }
  EXPECT_TRUE(ProgramImage("no such image").isNull());
}

TEST_F(ProgramImages, AScaledListDrawsAPictureAtItsOwnSizeNotAScaledSource) {
  // At 150 % a 16-pixel list asks for 24 pixels and a 32-pixel one for 48:
  // the picture is drawn at that size, as sharp as at the sizes it keeps.
  TVellImageCollection& images = TVellResources::Instance().ImageCollection();
  const int clipboard = images.IndexOf("Clipboard");
  ASSERT_GE(clipboard, 0);
  const QImage at40 = images.GetImage(clipboard, 40);
  ASSERT_EQ(at40.size(), QSize(40, 40));
  const QImage scaled = images.BestImage(clipboard, 40).scaled(40, 40, Qt::IgnoreAspectRatio,
                                                               Qt::SmoothTransformation);
  EXPECT_NE(at40, scaled);
  EXPECT_EQ(images.GetImage(clipboard, 40), at40); // drawn once, kept
}

} // namespace
} // namespace norvane
