// The image button: the picture's size and margin for each layout, the
// program's use (no caption, centred picture), hot and checked colours, and
// the action link (caption, checked, enabled as visibility, Enter runs the
// action once).
#include "app/TouchImageButton.h"

#include "shellui/ImageFromImageList.h"
#include "ui/Actions.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace norvane {
namespace {

// On a button of 100 by 60 the caption's side takes 42 either way: a picture on top keeps the full
// width and 60 - 42 = 18 in height, one at the side keeps the full height and 100 - 42 = 58 in
// width.
TEST(TouchImageButtonTest, CaptionLeavesRoomBelowOrBesideThePicture) {
  struct TCase {
    TImageAlignment Position;
    int ImageWidth;
    int ImageHeight;
  } cases[] = {
      {TImageAlignment::iaTop, 100, 18},
      {TImageAlignment::iaLeft, 58, 60},
      {TImageAlignment::iaRight, 58, 60},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Position));
    TTouchImageButton button;
    button.resize(100, 60);
    // Zero sets no size of its own, so the expected sizes follow from the button and the picture's
    // position.
    button.SetImageWidth(0);
    button.SetImageHeight(0);
    button.SetImagePosition(c.Position);
    const QRect image = button.ImageControl().geometry();
    EXPECT_EQ(image.width(), c.ImageWidth);
    EXPECT_EQ(image.height(), c.ImageHeight);
    EXPECT_FALSE(image.intersects(button.Label().geometry()));
  }
}

TEST(TouchImageButtonTest, WithoutCaptionACentredPictureFillsTheButton) {
  TTouchImageButton button;
  button.SetShowCaption(false);
  button.SetImageWidth(-1);
  button.SetImageHeight(-1);
  button.SetImagePosition(TImageAlignment::iaCenter);
  button.show();
  // Resized after everything else is set, so the picture has to follow a later change of size.
  button.resize(12, 12);
  EXPECT_EQ(button.ImageControl().geometry(), QRect(0, 0, 12, 12));
  EXPECT_EQ(button.ImageMargin(), 0);
  EXPECT_TRUE(button.Label().isHidden());
}

// The expected margin is half the spare room on the tighter side. A 16 by 16 picture in 24 by 32
// leaves 8 and 16, which gives 4; an exact fit gives 0. Without a list the 20 in height gives 10,
// also the upper limit.
TEST(TouchImageButtonTest, MarginCentresTheListsPictureAndIsAtMostTen) {
  TVellImageList list(16, 16);
  struct TCase {
    IVellImageList* List;
    int Width;
    int Height;
    int Margin;
  } cases[] = {{&list, 24, 32, 4}, {nullptr, 100, 20, 10}, {&list, 16, 16, 0}};
  for (const TCase& c : cases) {
    TTouchImageButton button;
    button.SetShowCaption(false);
    button.SetImageList(c.List);
    // The button is 200 high in each case, so the height that counts is the one given to
    // SetImageHeight.
    button.resize(c.Width, 200);
    button.SetImageHeight(c.Height);
    EXPECT_EQ(button.ImageMargin(), c.Margin) << c.Width << "x" << c.Height;
  }
}

TEST(TouchImageButtonTest, CheckedColourWinsOverHot) {
  TTouchImageButton button;
  button.SetHotColor(QColor(10, 20, 30));
  button.SetCheckedColor(QColor(40, 50, 60));
  // Read before the button is hot or checked, to compare with at the end.
  const QColor plain = button.CurrentColor();
  button.show();
  // Sent straight to the button, so the test does not depend on where the real pointer is.
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(&button, &enter);
  EXPECT_TRUE(button.IsHot());
  EXPECT_EQ(button.CurrentColor(), QColor(10, 20, 30));
  button.SetChecked(true);
  EXPECT_EQ(button.CurrentColor(), QColor(40, 50, 60));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&button, &leave);
  // Both states are off only now, so the plain colour must return.
  button.SetChecked(false);
  EXPECT_EQ(button.CurrentColor(), plain);
}

TEST(TouchImageButtonTest, ActionLinkMirrorsTheActionAndEnterRunsItOnce) {
  TVellCustomAction action;
  action.SetCaption("Close");
  // Qt ignores setChecked on an action that is not checkable.
  action.setCheckable(true);
  int runs = 0;
  action.OnExecute = [&](TVellCustomAction&) { ++runs; };
  TTouchImageButton button;
  button.setFocusPolicy(Qt::StrongFocus);
  int visibilityChanges = 0;
  button.OnChangeVisibility = [&](TTouchImageButton&) { ++visibilityChanges; };
  button.SetAction(&action);
  EXPECT_EQ(button.Caption(), "Close");

  // A disabled action makes the button invisible instead of grey. Off and on again are two
  // changes, so the handler runs twice.
  action.setEnabled(false);
  EXPECT_FALSE(button.ButtonVisible());
  action.setEnabled(true);
  EXPECT_TRUE(button.ButtonVisible());
  EXPECT_EQ(visibilityChanges, 2);
  action.setChecked(true);
  EXPECT_TRUE(button.Checked());

  // keyClick sends a press and a release; together they must run the action once.
  QTest::keyClick(&button, Qt::Key_Return);
  EXPECT_EQ(runs, 1);
  button.show();
  QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
  EXPECT_EQ(runs, 2);
  // An OnClick handler takes the click instead of the action.
  int clicks = 0;
  button.OnClick = [&](TTouchImageButton&) { ++clicks; };
  QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(runs, 2);
}

TEST(TouchImageButtonTest, CaptionFitsOnlyWhenItsTextIsNarrowEnough) {
  TTouchImageButton button;
  button.SetImagePosition(TImageAlignment::iaLeft);
  button.SetImageWidth(32);
  button.resize(200, 60);
  button.show();
  button.SetCaption("Add");
  EXPECT_TRUE(button.CaptionFitsButton());
  button.SetCaption("A caption far too long to fit beside the picture of the button");
  EXPECT_FALSE(button.CaptionFitsButton());
  // A button that is not visible reports a fit even with the long caption still set.
  button.SetButtonVisible(false);
  EXPECT_TRUE(button.CaptionFitsButton());
}

} // namespace
} // namespace norvane
