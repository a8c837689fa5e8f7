// The image resources: the dark-mode and overlay rules of the collection
// checked pixel by pixel against ImageMagick's convert computing the same
// rule, the shared lists and the per-form lists, and the dark variants made
// once.
#include "ui/Resources.h"

#include "platform/Exceptions.h"
#include "ui/Form.h"
#include "ui/ImageList.h"
#include "ui/Style.h"

#include <QDir>
#include <QImage>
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

} // namespace
} // namespace norvane
