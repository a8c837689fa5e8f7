// The image collection (overlay and dark-mode icons, one change notice per
// batch) and the two buttons: the auto-size rules of TButtonEx and the
// states of TThemeButton under the mouse, as a toggle and as a plain button.
#include "ControlsTestSupport.h"
#include "platform/Exceptions.h"
#include "ui/ButtonEx.h"
#include "ui/ImageList.h"
#include "ui/Style.h"

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

namespace norvane {
namespace {

using test::TExceptionRecorder;

// QImage leaves its pixels uninitialised when it is built from a size, so the fill is what gives
// every pixel a known value. ARGB32 stores colour and alpha unmultiplied, so a half-transparent
// colour reads back exactly as it went in.
QImage Filled(int pSize, QColor pColor) {
  QImage image(pSize, pSize, QImage::Format_ARGB32);
  image.fill(pColor);
  return image;
}

/// Sets the logical dpi for one test.
class TButtonDpiScope {
public:
  // The destructor runs on an early return too, so a failed ASSERT does not carry this dpi over
  // into the next test.
  explicit TButtonDpiScope(int pDpi) { SetLogicalDpiForTesting(pDpi); }
  ~TButtonDpiScope() { SetLogicalDpiForTesting(0); }
};

// --- Image collection ------------------------------------------------------------------

TEST(ImageCollectionTest, AnOverlayHoldsTheIconInItsCornerAndIsTransparentElsewhere) {
  TVellImageCollection images;
  const int icon = images.Add("disk", {Filled(32, Qt::red), Filled(16, Qt::red)});
  const int overlay = images.AddOverlayIcon(icon, 0.5, TOverlayPosition::bottomRight);
  // The source icon took index 0. The check stops the test here because the index is used for the
  // lookup that follows.
  ASSERT_EQ(overlay, 1);
  // All reads through this reference come before the next icon is added below.
  const TImageCollectionItem& item = images.Item(overlay);
  ASSERT_EQ(item.SourceImages.size(), 2u);
  const QImage& big = item.SourceImages[0];
  EXPECT_EQ(big.size(), QSize(32, 32));
  // Half of 32 is 16, so at the bottom right the icon covers columns and rows 16 to 31. The first
  // two points are opposite corners of that square.
  for (const QPoint inside : {QPoint(16, 16), QPoint(31, 31), QPoint(24, 20)})
    EXPECT_EQ(big.pixelColor(inside), QColor(Qt::red)) << inside.x() << "," << inside.y();
  // The last two points miss the square in one direction only, by a single pixel, so a shift along
  // either axis is noticed.
  for (const QPoint outside : {QPoint(15, 15), QPoint(0, 0), QPoint(31, 15), QPoint(15, 31)})
    EXPECT_EQ(big.pixelColor(outside).alpha(), 0) << outside.x() << "," << outside.y();
  // The factor applies to each size separately: in the 16 pixel image the icon is 8 pixels wide
  // and begins at (8, 8).
  EXPECT_EQ(item.SourceImages[1].size(), QSize(16, 16));
  EXPECT_EQ(item.SourceImages[1].pixelColor(8, 8), QColor(Qt::red));
  EXPECT_EQ(item.SourceImages[1].pixelColor(7, 7).alpha(), 0);

  // A quarter of 32 is 8, so the icon covers columns 24 to 31 and rows 0 to 7. The three points
  // below sit at its lower left corner: one inside, one a column too far left, one a row too low.
  const int topRight = images.AddOverlayIcon(icon, 0.25, TOverlayPosition::topRight);
  const QImage corner = images.Item(topRight).SourceImages[0];
  EXPECT_EQ(corner.pixelColor(24, 7), QColor(Qt::red));
  EXPECT_EQ(corner.pixelColor(23, 7).alpha(), 0);
  EXPECT_EQ(corner.pixelColor(24, 8).alpha(), 0);
}

TEST(ImageCollectionTest, ADarkModeIconBrightensEverySizeAndKeepsItsTransparency) {
  TVellImageCollection images;
  int changes = 0;
  images.OnChange = [&](TVellImageCollection&) { ++changes; };
  // The handler is already set, so adding an item with three images must count as one change as
  // well.
  const int icon = images.Add("folder", {Filled(16, QColor(10, 20, 30, 200)),
                                         Filled(24, QColor(200, 100, 0)), Filled(32, Qt::black)});
  EXPECT_EQ(changes, 1);
  const int dark = images.AddDarkModeIcon(icon, 0.5);
  EXPECT_EQ(changes, 2); // one notice for the three sizes
  ASSERT_EQ(dark, 1);
  EXPECT_EQ(images.Item(dark).Name, "NewItem_1");
  const std::vector<QImage>& sizes = images.Item(dark).SourceImages;
  ASSERT_EQ(sizes.size(), 3u);
  // The amount is added to each channel, 10 + 128, 20 + 128 and 30 + 128, while the alpha of 200
  // stays as it was.
  EXPECT_EQ(sizes[0].pixelColor(3, 3), QColor(138, 148, 158, 200)); // 0.5 × 255 rounds to 128
  // Red would be 200 + 128 = 328 and is held at 255; green and blue become 228 and 128.
  EXPECT_EQ(sizes[1].pixelColor(3, 3), QColor(255, 228, 128));
  EXPECT_EQ(sizes[2].size(), QSize(32, 32));
}

TEST(ImageCollectionTest, AnIconWithoutImagesGivesNoDerivedIcon) {
  TVellImageCollection images;
  // An empty image list still makes an item. It is added before the handler is set, so its own
  // notice is not counted below.
  const int empty = images.Add("empty", {});
  int changes = 0;
  images.OnChange = [&](TVellImageCollection&) { ++changes; };
  // Both calls refuse with -1 and must leave no trace: no half-made item in the count and no
  // change notice.
  EXPECT_EQ(images.AddDarkModeIcon(empty, 0.5), -1);
  EXPECT_EQ(images.AddOverlayIcon(empty, 0.5, TOverlayPosition::topLeft), -1);
  EXPECT_EQ(images.Count(), 1);
  EXPECT_EQ(changes, 0);
  EXPECT_THROW(images.Item(5), EArgumentOutOfRangeException);
}

TEST(ImageCollectionTest, ChangesInsideNestedUpdatesAreAnnouncedOnceAtTheEnd) {
  TVellImageCollection images;
  int changes = 0;
  images.OnChange = [&](TVellImageCollection&) { ++changes; };
  images.BeginUpdate();
  images.BeginUpdate();
  // The index -1 asks for a new item and the call returns its index. Passing that index to the
  // next call adds a second size to the same item instead of making another.
  const int item = images.InsertImage(Filled(16, Qt::blue), -1);
  images.InsertImage(Filled(32, Qt::blue), item);
  images.EndUpdate();
  // Two BeginUpdate calls need two EndUpdate calls; after the first one the collection is still
  // updating and holds its notice back.
  EXPECT_TRUE(images.IsUpdating());
  EXPECT_EQ(changes, 0);
  images.EndUpdate();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(images.Item(item).Name, "NewItem_0");
  EXPECT_EQ(images.Item(item).SourceImages.size(), 2u);
  // The smallest image that is at least as large as the request wins: 20 gives 32 and 16 gives 16.
  // A request beyond the largest, such as 64, falls back to the largest.
  EXPECT_EQ(images.BestImage(item, 20).width(), 32);
  EXPECT_EQ(images.BestImage(item, 16).width(), 16);
  EXPECT_EQ(images.BestImage(item, 64).width(), 32);
  // Unlike BestImage, GetImage answers in exactly the requested size, even though no 20 pixel
  // image is stored.
  EXPECT_EQ(images.GetImage(item, 20).size(), QSize(20, 20));
}

// --- TButtonEx -----------------------------------------------------------------------------

TEST(ButtonExTest, AnEmptyButtonIsItsPaddingOrItsMinimumWideAndImageMarginsCountWithoutImages) {
  // Declared before the button, so the dpi is in force when the button is built and is reset only
  // after the button is gone.
  TButtonDpiScope dpi(144);
  TButtonEx button;
  const int padding = button.AutoSizeWidth();
  EXPECT_GE(padding, ScaleToDpi(8, 144));
  EXPECT_EQ(button.width(), padding);

  button.SetMinWidthConstraint(120);
  // The minimum is given unscaled: 120 at 144 dpi is 180. The larger of the two is expected
  // because the padding may depend on the style.
  EXPECT_EQ(button.width(), std::max(padding, 180));
  // Zero lifts the minimum again, so the widths below start from the padding alone.
  button.SetMinWidthConstraint(0);

  button.SetImageMargins(QMargins(2, 0, 3, 0));
  // With margins 2 and 3 this is 2 × 2 + 3 = 7, and 3 × 2 + 2 = 8 once the image stands on the
  // right. With the image on top the side margins add nothing to the width.
  EXPECT_EQ(button.width(), padding + 7); // left × 2 + right, not scaled without images
  button.SetImageAlignment(TImageAlignment::iaRight);
  EXPECT_EQ(button.width(), padding + 8); // right × 2 + left
  button.SetImageAlignment(TImageAlignment::iaTop);
  EXPECT_EQ(button.width(), padding);
}

TEST(ButtonExTest, TheCaptionAndAnImageListWidenTheButton) {
  TButtonDpiScope dpi(144);
  TButtonEx button;
  // Taken while there is no caption and no image, this is the base to which the expected widths
  // below add their parts.
  const int empty = button.AutoSizeWidth();
  button.SetCaption("&Search everywhere");
  // The ampersand marks the shortcut letter and takes no room of its own, so the expected width is
  // measured without it.
  const int textWidth = button.fontMetrics().horizontalAdvance(QStringLiteral("Search everywhere"));
  EXPECT_EQ(button.width(), empty + textWidth);
  EXPECT_EQ(button.sizeHint().width(), button.width());

  TVellImageCollection images;
  images.Add("find", {Filled(16, Qt::green), Filled(24, Qt::green)});
  button.SetImageMargins(QMargins(2, 0, 3, 0));
  button.SetImages(&images, 16);
  button.SetImageIndex(0);
  // Margins scaled (7 → 10.5, to even 10 at 144 dpi), the image (16 → 24)
  // and 10 → 15.
  EXPECT_EQ(button.width(), empty + textWidth + 10 + 24 + 15);
  EXPECT_EQ(button.iconSize(), QSize(24, 24));

  // With auto-size off the width stays at its last value, although the new caption is shorter.
  button.SetAutoSize(false);
  button.SetCaption("Short");
  EXPECT_EQ(button.width(), empty + textWidth + 10 + 24 + 15);
}

TEST(ButtonExTest, AnAlignmentOutsideTheEnumerationIsRefusedAndAClickReachesTheEvent) {
  TButtonEx button;
  // The value 7 can reach the setter only through a cast; it must throw instead of storing it.
  EXPECT_THROW(button.SetTextAlign(static_cast<TAlignment>(7)), EUnknownEnumException);
  button.SetTextAlign(TAlignment::taLeftJustify);
  EXPECT_EQ(button.TextAlign(), TAlignment::taLeftJustify);
  int clicks = 0;
  button.OnClick = [&](TButtonEx& pSender) {
    EXPECT_EQ(&pSender, &button);
    ++clicks;
  };
  button.SetCaption("&Go");
  button.show();
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(button.grab().isNull()); // paints with the caption on the left
}

// --- TThemeButton ----------------------------------------------------------------------

void Enter(QWidget& pWidget) {
  // The event is sent straight to the widget, so the result does not depend on where the real
  // pointer is. sendEvent returns after the event is handled and does not take ownership, so an
  // event on the stack is enough.
  QEnterEvent event(QPointF(2, 2), QPointF(2, 2), pWidget.mapToGlobal(QPointF(2, 2)));
  QCoreApplication::sendEvent(&pWidget, &event);
}

void Leave(QWidget& pWidget) {
  QEvent event(QEvent::Leave);
  QCoreApplication::sendEvent(&pWidget, &event);
}

TEST(ThemeButtonTest, AToggleClickedTwiceIsPressedThenHotAndReportsEachPress) {
  TThemeButton button;
  button.resize(18, 22);
  button.SetIsToggleButton(true);
  std::vector<TThemeButtonState> atClick;
  // The state is recorded inside the handler, which shows that it has already changed by the time
  // the click is reported.
  button.OnClick = [&](TThemeButton& pSender) { atClick.push_back(pSender.State()); };
  button.show();
  QTest::mousePress(&button, Qt::LeftButton);
  // Checked before the release, because a toggle reports on the press.
  EXPECT_EQ(atClick, (std::vector<TThemeButtonState>{TThemeButtonState::bsPressed}));
  QTest::mouseRelease(&button, Qt::LeftButton);
  EXPECT_EQ(button.State(), TThemeButtonState::bsPressed);
  Leave(button);
  EXPECT_EQ(button.State(), TThemeButtonState::bsPressed); // a pressed toggle stays pressed
  QTest::mousePress(&button, Qt::LeftButton);
  QTest::mouseRelease(&button, Qt::LeftButton);
  // The second press switches the toggle off. The release happens over the button, so it ends hot
  // rather than normal, despite the Leave sent earlier.
  EXPECT_EQ(button.State(), TThemeButtonState::bsHot);
  EXPECT_EQ(atClick.size(), 2u);
}

TEST(ThemeButtonTest, APlainButtonReportsTheReleaseAndFollowsThePointer) {
  TThemeButton button;
  button.resize(18, 22);
  int clicks = 0;
  button.OnClick = [&](TThemeButton&) { ++clicks; };
  button.show();
  Enter(button);
  EXPECT_EQ(button.State(), TThemeButtonState::bsHot);
  QTest::mousePress(&button, Qt::LeftButton);
  EXPECT_EQ(button.State(), TThemeButtonState::bsPressed);
  // A plain button differs from a toggle here: the press changes the look and the report waits for
  // the release.
  EXPECT_EQ(clicks, 0);
  QTest::mouseRelease(&button, Qt::LeftButton);
  EXPECT_EQ(button.State(), TThemeButtonState::bsHot);
  EXPECT_EQ(clicks, 1);
  QTest::mousePress(&button, Qt::LeftButton);
  Leave(button);
  EXPECT_EQ(button.State(), TThemeButtonState::bsNormal);
  // The point (40, 40) lies outside the 18 by 22 button, so this release must not count as a
  // click.
  QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(40, 40)); // released elsewhere
  EXPECT_EQ(clicks, 1);
}

TEST(ThemeButtonTest, WithoutStyleOnlyComboAndToolBarElementsCanBeDrawn) {
  TThemeButton button;
  button.resize(18, 22);
  button.UseStyleServices = false;
  QImage canvas(18, 22, QImage::Format_ARGB32);
  // Starting fully transparent means that any pixel with alpha above zero was painted by the
  // button.
  canvas.fill(Qt::transparent);
  {
    // The block ends this painter before the pixels are read and before a second painter opens on
    // the same image, since an image takes one active painter at a time.
    QPainter painter(&canvas);
    button.Paint(painter);
  }
  int drawn = 0;
  for (int y = 0; y < canvas.height(); ++y)
    for (int x = 0; x < canvas.width(); ++x)
      drawn += canvas.pixelColor(x, y).alpha() > 0 ? 1 : 0;
  EXPECT_GT(drawn, 10); // the chevron
  // Half the area is 198 pixels, so a filled background would fail here.
  EXPECT_LT(drawn, 18 * 22 / 2);

  button.ThemedElementDetailNormal.Element = TThemedElement::teButton;
  QPainter painter(&canvas);
  try {
    button.Paint(painter);
    // Reached only if Paint returns normally instead of throwing.
    FAIL() << "a push button was drawn without the style";
  } catch (const ENotImplemented& e) {
    EXPECT_STREQ(e.what(), "Theme engine not available and no fallback implemented. The target "
                           "button cannot be drawn.");
  }
  painter.end();

  TExceptionRecorder exceptions;
  // Each grab paints the button with the element that cannot be drawn, yet the recorder may see
  // the exception only once.
  button.grab();
  button.grab();
  EXPECT_EQ(exceptions.Exceptions().size(), 1u); // reported once, not on every paint
}

} // namespace
} // namespace norvane
