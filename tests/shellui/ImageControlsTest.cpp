// The image controls: where the image from an image list is drawn and which
// image its states show, and the thumbnail image over real pictures made in
// the test (a PNG by Qt, a JPEG by ImageMagick's convert), with its requests
// following visibility, enabled state and size, and case-distinct paths kept
// apart.
#include "TestShellList.h"
#include "shell/Thumbnail.h"
#include "shellui/ImageFromImageList.h"
#include "shellui/ShellPixels.h"
#include "shellui/ThumbnailImage.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>

namespace norvane::test {
namespace {

// One row of the table: the control's area, the size of the list's image, the two switches, and
// the rectangle expected within that area.
struct TPlacementCase {
  const char* Name;
  QSize Client;
  QSize Image;
  bool Stretch;
  bool CenterVertically;
  QRect Expected;
};

TEST(ImageFromImageList, PlacesTheImageByStretchAndCentring) {
  // Centring halves the free space: 20 - 16 leaves 4, so the offset is 2. Halves go to the even
  // number, 2.5 to 2 and 3.5 to 4. The stretch factor is the smaller of the two side ratios: 64x32
  // over 16x16 gives 2, so the image becomes 32x32 at x = (64 - 32) / 2 = 16. A small enlargement
  // such as 18/16 = 1.125 is not applied. An image larger than the area starts at 0 instead of a
  // negative offset and keeps its size.
  const TPlacementCase cases[] = {
      {"centred", {20, 20}, {16, 16}, false, true, {2, 2, 16, 16}},
      {"an odd half rounds to even (2.5)", {21, 21}, {16, 16}, false, true, {2, 2, 16, 16}},
      {"an odd half rounds to even (3.5)", {23, 23}, {16, 16}, false, true, {4, 4, 16, 16}},
      {"stretch by 1.125 keeps the size", {18, 18}, {16, 16}, true, true, {1, 1, 16, 16}},
      {"stretch by 1.25 scales", {20, 20}, {16, 16}, true, true, {0, 0, 20, 20}},
      {"stretch by 0.9375 shrinks", {15, 15}, {16, 16}, true, true, {0, 0, 15, 15}},
      {"stretch by the smaller side", {64, 32}, {16, 16}, true, true, {16, 0, 32, 32}},
      {"at the top", {20, 30}, {16, 16}, false, false, {2, 0, 16, 16}},
      {"larger than the area", {10, 10}, {16, 16}, false, true, {0, 0, 16, 16}},
  };
  for (const TPlacementCase& test : cases)
    EXPECT_EQ(ImageFromImageListRect(test.Client, test.Image, test.Stretch, test.CenterVertically),
              test.Expected)
        << test.Name;
}

// A single flat colour, so that one sampled pixel tells which image of the list was drawn.
QImage Filled(QColor pColor) {
  QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
  image.fill(pColor);
  return image;
}

// Walks one control through normal, hot, pressed and disabled. The pressed image depends on a hot
// image being set, while a missing disabled image leaves the background alone instead of falling
// back to the normal one.
TEST(ImageFromImageList, ShowsTheImageOfItsState) {
  TVellImageList images(16, 16);
  images.Add(Filled(Qt::red));    // 0 normal
  images.Add(Filled(Qt::green));  // 1 hot
  images.Add(Filled(Qt::blue));   // 2 pressed
  images.Add(Filled(Qt::yellow)); // 3 disabled
  TVellImageFromImageList control;
  control.resize(32, 32);
  control.SetImageList(&images);
  control.SetImageIndex(0);
  control.SetPressedImageIndex(2);
  control.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
  // The centre of the 32x32 control lies inside the 16x16 image, which covers 8 to 23 on both axes
  // when centred.
  EXPECT_EQ(control.grab().toImage().pixelColor(16, 16), QColor(Qt::red));

  // The enter event is sent directly, so the hot state does not depend on where the real pointer
  // is.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&control, &enter);
  QTest::mousePress(&control, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(control.CurrentImageIndex(), 0) << "no hot image: the pressed one is not shown";
  QTest::mouseRelease(&control, Qt::LeftButton, {}, QPoint(5, 5));

  // Now that there is a hot image, the same press that had no effect above leads to index 2, and
  // the release goes back to the hot image because the pointer has not left.
  control.SetHotImageIndex(1);
  EXPECT_EQ(control.CurrentImageIndex(), 1);
  QTest::mousePress(&control, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(control.CurrentImageIndex(), 2);
  EXPECT_EQ(control.grab().toImage().pixelColor(16, 16), QColor(Qt::blue));
  QTest::mouseRelease(&control, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(control.CurrentImageIndex(), 1);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&control, &leave);
  EXPECT_EQ(control.CurrentImageIndex(), 0);

  control.setEnabled(false);
  EXPECT_TRUE(control.CurrentImageRect().isEmpty()) << "disabled without a disabled image";
  EXPECT_EQ(control.grab().toImage().pixelColor(16, 16), control.Color()) << "background only";
  control.SetDisabledImageIndex(3);
  EXPECT_EQ(control.CurrentImageIndex(), 3);
  EXPECT_EQ(control.grab().toImage().pixelColor(16, 16), QColor(Qt::yellow));
  control.setEnabled(true);

  // Count() is 4 here, one past the last valid index 3.
  control.SetImageIndex(images.Count());
  EXPECT_TRUE(control.CurrentImageRect().isEmpty()) << "an index beyond the list draws nothing";
}

// The overlay is opaque only in its lower right quarter. The control has exactly the image's size,
// so control pixels match image pixels: (2, 2) must show the red image through the transparent
// part and (12, 12) the black corner.
TEST(ImageFromImageList, DrawsTheOverlayOverTheImage) {
  TVellImageList images(16, 16);
  images.Add(Filled(Qt::red));
  QImage corner(16, 16, QImage::Format_ARGB32_Premultiplied);
  corner.fill(Qt::transparent);
  for (int y = 8; y < 16; ++y)
    for (int x = 8; x < 16; ++x)
      corner.setPixelColor(x, y, Qt::black);
  images.Add(corner);
  TVellImageFromImageList control;
  control.resize(16, 16);
  control.SetImageList(&images);
  control.SetImageIndex(0);
  control.SetOverlayIndex(1);
  control.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
  const QImage shown = control.grab().toImage();
  EXPECT_EQ(shown.pixelColor(2, 2), QColor(Qt::red));
  EXPECT_EQ(shown.pixelColor(12, 12), QColor(Qt::black));
}

// ---------------------------------------------------------------------------
// Thumbnail image

class ThumbnailImage : public testing::Test {
protected:
  // The cache goes into the test's own temporary folder, so thumbnails of earlier runs cannot
  // answer a request. The progress handler records a stage and a percentage per report, and the
  // tests use these lists to tell how many requests were made.
  void SetUp() override {
    TVellThumbnailExtractor::SetCacheFolder(fFolder.Path() + "/cache");
    RegisterShellUiPixels();
    fControl.OnProgress = [this](QObject*, TProgressStage pStage, uint8_t pPercent, bool,
                                 const QRect&, const std::string&) {
      fStages.push_back(pStage);
      fPercents.push_back(pPercent);
    };
  }
  // The cache folder, the thumbnail maker and the icon source are settings shared by the whole
  // process, so they are reset here to keep them from reaching the next test.
  void TearDown() override {
    TVellThumbnailExtractor::SetCacheFolder({});
    SetThumbnailMaker(nullptr);
    TVellSystemImageList::SetIconSource(nullptr);
  }
  // Writes a picture of one colour, in the format that Qt derives from the file name's suffix. The
  // save is checked with an expectation because a fatal assertion cannot be used in a function
  // that returns a value.
  std::string Picture(const std::string& pName, int pWidth, int pHeight, QColor pColor) const {
    const std::string path = fFolder.Path() + "/" + pName;
    QImage image(pWidth, pHeight, QImage::Format_RGB32);
    image.fill(pColor);
    EXPECT_TRUE(image.save(QString::fromStdString(path)));
    return path;
  }
  // Must be called before SetPath, since it clears the recorded reports. A failed assertion leaves
  // this helper but not the calling test.
  void ShowControl(int pWidth, int pHeight) {
    fControl.resize(pWidth, pHeight);
    fControl.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fControl));
    // Showing an empty control reports that nothing is pending; start afresh.
    fStages.clear();
    fPercents.clear();
  }
  /// Waits for the request in flight to end.
  bool Ended(size_t pReports) {
    // pReports is the total since the lists were last cleared, not the number of new reports. A
    // request reports its start and its end, so the first one is awaited with 2, the second with 4
    // and the third with 6.
    return QTest::qWaitFor([&] { return fStages.size() >= pReports; }, 60000) &&
           fStages.back() == TProgressStage::psEnding;
  }
  // Compares channel by channel and allows a difference of up to 11, because JPEG compression and
  // scaling may shift a colour slightly. Alpha is left out.
  static bool Near(QColor pA, QColor pB) {
    return std::abs(pA.red() - pB.red()) < 12 && std::abs(pA.green() - pB.green()) < 12 &&
           std::abs(pA.blue() - pB.blue()) < 12;
  }

  TTempFolder fFolder;
  TVellThumbnailImage fControl;
  std::vector<TProgressStage> fStages;
  std::vector<uint8_t> fPercents;
};

TEST_F(ThumbnailImage, ShowsTheThumbnailsOfARealPngAndJpeg) {
  ShowControl(128, 128);
  EXPECT_TRUE(fControl.IsEmpty());
  EXPECT_TRUE(fControl.Picture().isNull()) << "an empty control has an empty picture";

  const std::string png = Picture("landscape.png", 400, 300, QColor(0, 128, 0));
  fControl.SetPath(png);
  ASSERT_TRUE(Ended(2));
  EXPECT_EQ(fStages,
            (std::vector<TProgressStage>{TProgressStage::psStarting, TProgressStage::psEnding}));
  EXPECT_EQ(fPercents, (std::vector<uint8_t>{0, 100}));
  ASSERT_FALSE(fControl.IsEmpty());
  // 400x300 is scaled by 128/400 = 0.32 to 128x96. The free height of 32 is split evenly, which
  // gives the y of 16 in the rectangle below.
  EXPECT_EQ(fControl.Picture().size(), QSize(128, 96)) << "fitted into the control";
  EXPECT_TRUE(Near(fControl.Picture().pixelColor(64, 48), QColor(0, 128, 0)));
  EXPECT_EQ(fControl.CurrentImageRect(), QRect(0, 16, 128, 96)) << "centred";

  // A portrait JPEG made by another program.
  const std::string jpeg = fFolder.Path() + "/portrait.jpg";
  ASSERT_EQ(std::system(("convert -size 300x400 xc:'#3366CC' '" + jpeg + "'").c_str()), 0)
      << "ImageMagick (scripts/install-deps)";
  fControl.SetPath(jpeg);
  ASSERT_TRUE(Ended(4));
  // Here the height is the limit: 300x400 scaled by 128/400 gives 96x128.
  EXPECT_EQ(fControl.Picture().size(), QSize(96, 128));
  EXPECT_TRUE(Near(fControl.Picture().pixelColor(48, 64), QColor(0x33, 0x66, 0xCC)))
      << fControl.Picture().pixelColor(48, 64).name().toStdString();
  EXPECT_EQ(fControl.Path(), jpeg);

  // Clearing drops the path together with the picture.
  fControl.Clear();
  EXPECT_TRUE(fControl.IsEmpty());
  EXPECT_TRUE(fControl.Path().empty());
}

TEST_F(ThumbnailImage, AFileWithoutThumbnailShowsItsIconOrNothing) {
  const std::string text = fFolder.File("notes.txt", 40);
  ShowControl(64, 64);
  fControl.SetPath(text);
  ASSERT_TRUE(Ended(2));
  ASSERT_FALSE(fControl.IsEmpty()) << "the file type's icon stands in";
  EXPECT_EQ(fControl.Picture().size(), QSize(64, 64));
  const QImage icon = fControl.Picture();
  // Counts the pixels that differ from the corner pixel, which is taken as the background. More
  // than 409 of the 4096 must differ, so an empty square of the right size does not pass as an
  // icon.
  int drawn = 0;
  for (int y = 0; y < icon.height(); ++y)
    for (int x = 0; x < icon.width(); ++x)
      drawn += icon.pixel(x, y) != icon.pixel(0, 0) ? 1 : 0;
  EXPECT_GT(drawn, 64 * 64 / 10) << "an icon on the background, not the background alone";

  // A second file is needed because setting the same path again makes no request, and IconInstead
  // has to be off before that request starts.
  const std::string other = fFolder.File("other.txt", 40);
  fControl.IconInstead = false;
  fControl.SetPath(other);
  ASSERT_TRUE(Ended(4));
  EXPECT_TRUE(fControl.IsEmpty()) << "no thumbnail and no icon wanted";
  EXPECT_TRUE(fControl.Picture().isNull());
}

// The two colours show which file was really read: a comparison or cache key that ignored case
// would leave red on display for the second path. The test needs a case-sensitive file system,
// since otherwise the second picture would overwrite the first.
TEST_F(ThumbnailImage, PathsThatDifferOnlyInCaseAreTwoPictures) {
  const std::string upper = Picture("Photo.png", 200, 200, Qt::red);
  const std::string lower = Picture("photo.png", 200, 200, Qt::blue);
  ShowControl(64, 64);
  fControl.SetPath(upper);
  ASSERT_TRUE(Ended(2));
  EXPECT_TRUE(Near(fControl.Picture().pixelColor(32, 32), Qt::red));
  fControl.SetPath(lower);
  ASSERT_TRUE(Ended(4)) << "the other file is asked for";
  EXPECT_TRUE(Near(fControl.Picture().pixelColor(32, 32), Qt::blue));
  EXPECT_EQ(fControl.Path(), lower);
  fControl.SetPath(lower + "/");
  // The count stays at the four reports of the two earlier requests, so a trailing separator does
  // not make it a new path.
  EXPECT_EQ(fStages.size(), 4u) << "the same path asks for nothing";
}

TEST_F(ThumbnailImage, AsksOnlyWhileShownAndEnabledAndAtItsSize) {
  const std::string png = Picture("square.png", 300, 300, Qt::darkCyan);
  fControl.resize(64, 64);
  fControl.SetPath(png);
  EXPECT_TRUE(fStages.empty()) << "hidden: nothing asked";
  fControl.setEnabled(false);
  fControl.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&fControl));
  EXPECT_TRUE(fStages.empty()) << "disabled: nothing asked";
  // The path was set while the control was hidden and is kept. Enabling the visible control starts
  // the request without another SetPath.
  fControl.setEnabled(true);
  ASSERT_TRUE(Ended(2));
  EXPECT_EQ(fControl.LastRequestSize(), QSize(64, 64));
  EXPECT_EQ(fControl.Picture().size(), QSize(64, 64));

  fControl.resize(100, 80);
  ASSERT_TRUE(Ended(4)) << "a new size, a new request";
  EXPECT_EQ(fControl.LastRequestSize(), QSize(100, 80));
  // The request carries the full area of 100x80, while the square picture is limited by the
  // smaller side and comes back as 80x80.
  EXPECT_EQ(fControl.Picture().size(), QSize(80, 80));

  // The bevels are set before the resize, so that the request it causes already leaves them out:
  // inner and outer bevel of 2 each take 4 per side, and 64 - 8 = 56.
  fControl.SetBevelInner(TBevelCut::bvLowered);
  fControl.SetBevelOuter(TBevelCut::bvRaised);
  fControl.SetBevelWidth(2);
  fControl.resize(64, 64);
  ASSERT_TRUE(Ended(6));
  EXPECT_EQ(fControl.LastRequestSize(), QSize(56, 56)) << "the bevels are left out";
}

} // namespace
} // namespace norvane::test
