// The ribbon pop-up trigger and the balloon help: where a pop-up goes below
// its anchor and inside the work area, the pointer as the anchor without a
// ribbon, the invisible control over the button and its going once the
// pop-up closes; the balloon's side, its fitting into the work area, its
// wrapping, a help button's toggling and timing out, and the input help's
// eight help buttons of which one balloon is open at a time.
#include "searchui/PopupControls.h"

#include "searchui/BalloonHelpButton.h"
#include "searchui/QueryComposer.h"
#include "tests/ui/FakeUiClock.h"
#include "ui/Dialogs.h"
#include "ui/Form.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace norvane {
namespace {

// Placement is a static calculation over rectangles, so the cases need neither a ribbon nor a
// window. The anchor and the work area share one coordinate system, and the size must come back
// unchanged.
TEST(RibbonPopupTriggerTest, ThePopUpGoesBelowItsAnchorAndStaysInTheWorkArea) {
  const QRect work(0, 0, 1000, 800);
  const QSize popup(200, 100);
  struct TCase {
    const char* Name;
    QRect Anchor;
    TAlignment Alignment;
    QPoint TopLeft;
  };
  // The alignment gives a first x, which is then pushed into the work area. Right alignment starts
  // at the anchor's right side, 300 + 60 = 360; centring from x 20 gives 20 - 80 = -60, so 0; a
  // left-aligned 950 would end at 1150, so it moves to 800. Vertically the pop-up goes below
  // unless it would pass the bottom: 750 + 100 exceeds 800, so it sits at 720 - 100 = 620.
  const TCase cases[] = {
      {"left", {300, 50, 60, 30}, TAlignment::taLeftJustify, {300, 80}},
      {"right", {300, 50, 60, 30}, TAlignment::taRightJustify, {360, 80}},
      // (200 - 61) / 2 rounds toward zero.
      {"centre", {300, 50, 61, 30}, TAlignment::taCenter, {231, 80}},
      {"the pointer of a minimised ribbon",
       {400, 200, 1, 32},
       TAlignment::taLeftJustify,
       {400, 232}},
      {"near the right edge", {950, 50, 40, 30}, TAlignment::taLeftJustify, {800, 80}},
      {"before the left edge", {20, 50, 40, 30}, TAlignment::taCenter, {0, 80}},
      {"near the bottom: above the button",
       {300, 720, 60, 30},
       TAlignment::taLeftJustify,
       {300, 620}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QRect placed = TVellRibbonPopupTrigger::PlacePopup(c.Anchor, popup, c.Alignment, work);
    EXPECT_EQ(placed.topLeft(), c.TopLeft);
    EXPECT_EQ(placed.size(), popup);
  }
  // A pop-up higher than the space above and below starts at the top.
  EXPECT_EQ(TVellRibbonPopupTrigger::PlacePopup({300, 700, 60, 30}, {200, 790},
                                                TAlignment::taLeftJustify, work)
                .top(),
            0);
}

// The test steps through the event loop by hand, because both the showing of the pop-up and the
// hiding of the dummy control happen on a later turn than the call that causes them.
TEST(RibbonPopupTriggerTest, WithoutARibbonThePointerIsTheAnchorAndTheDummyGoesAfterClosing) {
  TVELLForm form;
  form.resize(600, 400);
  form.show();
  // The form owns the pop-up. The trigger is declared after the form and so is destroyed before
  // it, while the pop-up it refers to still exists.
  auto* popup = new TVellAutoHideForm(&form);
  popup->resize(150, 80);
  int shows = 0;
  // Set before the trigger is built, so the count proves that the trigger leaves a handler it
  // finds in place working.
  popup->OnShow = [&](TVELLForm&) { ++shows; };
  TVellRibbonPopupTrigger trigger(*popup);
  trigger.SetAlignment(TAlignment::taLeftJustify);
  const QPoint pointer = form.mapToGlobal(QPoint(100, 60));
  QCursor::setPos(pointer);
  // Every position expected below is derived from this point, so without a movable pointer the
  // test has nothing to compare with.
  if (QCursor::pos() != pointer)
    GTEST_SKIP() << "this platform does not move the pointer";
  trigger.SetRibbonCommand(nullptr);
  ASSERT_NE(trigger.DummyTrigger(), nullptr);
  // The dummy control must be registered with the pop-up as one of its trigger controls; it is the
  // entry added last.
  EXPECT_EQ(popup->TriggerControls().back().data(), trigger.DummyTrigger());
  trigger.ShowPopup();
  EXPECT_FALSE(popup->isVisible()) << "shown after the command's own handling";
  // This turn of the event loop carries out the showing that ShowPopup only requested.
  QApplication::processEvents();
  ASSERT_TRUE(trigger.PopupShowing());
  EXPECT_EQ(shows, 1) << "the pop-up's own show handler still runs";
  // The pointer counts as an anchor 1 pixel wide and 32 high, so a left-aligned pop-up starts 32
  // pixels below it.
  EXPECT_EQ(popup->pos(), pointer + QPoint(0, 32));
  // The invisible control lies over the anchor, in the form's coordinates.
  EXPECT_TRUE(trigger.DummyTrigger()->isVisible());
  // The pointer was set from the form's point (100, 60), so mapping the anchor back from screen
  // coordinates must give exactly that point.
  EXPECT_EQ(trigger.DummyTrigger()->geometry(), QRect(QPoint(100, 60), QSize(1, 32)));
  popup->close();
  EXPECT_TRUE(trigger.DummyTrigger()->isVisible()) << "hidden on a later turn";
  QApplication::processEvents();
  EXPECT_FALSE(trigger.DummyTrigger()->isVisible());
}

// PlaceBeside takes the gap between control and balloon as its fourth argument, here 3. With the
// control at (400, 300), 20 pixels square, above gives 300 - 3 - 60 = 237, below 320 + 3 = 323,
// left 400 - 3 - 200 = 197 and right 420 + 3 = 423.
TEST(BalloonHintTest, TheBalloonSitsOnItsSideAndInsideTheWorkArea) {
  const QRect work(0, 0, 1000, 800);
  const QRect control(400, 300, 20, 20);
  const QSize size(200, 60);
  struct TCase {
    const char* Name;
    QRect Control;
    THintPosition Position;
    QRect Placed;
  };
  // The sides treat an edge differently. On the right, 923 + 200 passes 1000, so the balloon
  // changes sides to 900 - 3 - 200 = 697. On the left, 100 - 203 is negative and is only moved to
  // 0, and above and below are likewise moved inward, even if the balloon then covers the control.
  const TCase cases[] = {
      {"above", control, THintPosition::Above, {400, 237, 200, 60}},
      {"below", control, THintPosition::Below, {400, 323, 200, 60}},
      {"left", control, THintPosition::Left, {197, 300, 200, 60}},
      {"right", control, THintPosition::Right, {423, 300, 200, 60}},
      {"right, past the edge: to the left",
       {900, 300, 20, 20},
       THintPosition::Right,
       {697, 300, 200, 60}},
      {"left, before the edge", {100, 300, 20, 20}, THintPosition::Left, {0, 300, 200, 60}},
      {"below, past the bottom", {400, 780, 20, 20}, THintPosition::Below, {400, 740, 200, 60}},
      {"above, past the top", {400, 20, 20, 20}, THintPosition::Above, {400, 0, 200, 60}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TVellBalloonHint::PlaceBeside(c.Control, size, c.Position, 3, work), c.Placed);
  }
  // Wider and higher than the work area: cut to it.
  const QRect huge =
      TVellBalloonHint::PlaceBeside(control, {1500, 900}, THintPosition::Below, 3, work);
  // The size itself shrinks here, unlike in the cases above, where only the position changes.
  EXPECT_EQ(huge.size(), QSize(1000, 800));
}

TEST(BalloonHintTest, TextWrapsAtBlanksWithinTheColumnLimit) {
  const QString text = "Then enter it here to get a list of all files that contain the entered "
                       "word.\n\nExample: 'docu'";
  // The limit counts characters, not pixels, and a line of exactly 50 is still allowed.
  const QString wrapped = TVellBalloonHint::WrapText(text, 50);
  for (const QString& line : wrapped.split('\n'))
    EXPECT_LE(line.size(), 50) << line.toStdString();
  // With line breaks turned into blanks and runs of blanks collapsed, both texts must be equal, so
  // wrapping neither loses nor reorders a word.
  EXPECT_EQ(QString(wrapped).replace('\n', ' ').simplified(), QString(text).simplified());
  // The first paragraph has 76 characters and needs two lines; the line breaks already in the text
  // are kept.
  EXPECT_EQ(wrapped.split('\n').size(), 4) << "two lines, the empty line, the example";
  // A limit of 0 turns wrapping off.
  EXPECT_EQ(TVellBalloonHint::WrapText(text, 0), text);
  // A word longer than the limit is not cut; the line just runs over and breaks at the next blank.
  EXPECT_EQ(TVellBalloonHint::WrapText("averyveryverylongword x", 5), "averyveryverylongword\nx");
}

TEST(BalloonHelpButtonTest, AClickShowsTheBalloonTheNextHidesItAndItTimesOut) {
  // The fake clock is in place before the button exists and outlives it, so the hiding time can be
  // reached without waiting.
  test::TFakeUiClockScope clock;
  TVELLForm form;
  form.resize(400, 300);
  auto* button = new TVellBalloonHelpButton(&form);
  button->setGeometry(50, 50, 20, 20);
  form.show();
  EXPECT_EQ(button->toolTip(), "Click here for more information.");
  EXPECT_FALSE(button->icon().isNull());
  // These are the defaults of a new button; the position check and the time-out further down rely
  // on them.
  EXPECT_EQ(button->BalloonHelpPosition(), THintPosition::Right);
  EXPECT_EQ(button->BalloonHelpDuration(), 30000);
  button->SetBalloonHelpText(
      "Do you want to search for small or large files? Then simply select the appropriate "
      "size from the drop down menu.");
  button->SetBalloonHelpMaxWidth(50);
  button->SetBallonHelpMargin(6);
  int before = 0;
  // The handler runs on every click, also on the one that hides the balloon, which is why the
  // count is 2 after the second click.
  button->BeforeOnClick = [&](TVellBalloonHelpButton&) { ++before; };

  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(button->BalloonShowing());
  EXPECT_EQ(before, 1);
  TVellBalloonHint& balloon = *button->Balloon();
  for (const QString& line : balloon.ShownText().split('\n'))
    EXPECT_LE(line.size(), 50);
  // At the button's right, 6 pixels apart (the screen has room for it).
  const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
  // Without enough room the balloon would change to the left side and the x expected next would be
  // wrong, so this stops the test first.
  ASSERT_LE(at.right() + 6 + balloon.width(), form.screen()->availableGeometry().right());
  // QRect::right() is left + width - 1, so the edge is computed from left and width to get the
  // full 6 pixels.
  EXPECT_EQ(balloon.x(), at.left() + at.width() + 6);
  EXPECT_EQ(balloon.y(), at.top());

  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_FALSE(button->BalloonShowing());
  EXPECT_EQ(before, 2);

  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(button->BalloonShowing());
  // One millisecond short of the default 30000 the balloon must still be there; the next step
  // reaches the limit exactly.
  clock->Advance(29999);
  EXPECT_TRUE(button->BalloonShowing());
  clock->Advance(1);
  EXPECT_FALSE(button->BalloonShowing()) << "hidden after BalloonHelpDuration";
}

TEST(BalloonHelpButtonTest, TheInputHelpHasEightHelpButtonsAndOneBalloonOpenAtATime) {
  test::TFakeUiClockScope clock;
  TVELLForm owner;
  owner.show();
  TVellQueryComposer composer(&owner);
  composer.show();
  const auto& buttons = composer.HelpButtons();
  ASSERT_EQ(buttons.size(), 8u);
  std::vector<std::string> names;
  for (TVellBalloonHelpButton* button : buttons) {
    names.push_back(button->objectName().toStdString());
    EXPECT_FALSE(button->BalloonHelpText().isEmpty()) << names.back();
    EXPECT_EQ(button->BalloonHelpMaxWidth(), 50);
    EXPECT_EQ(button->BallonHelpMargin(), 6);
    EXPECT_TRUE(button->isVisible()) << names.back();
  }
  // The order matters as well as the names, since the checks below and the next test pick buttons
  // by index.
  EXPECT_EQ(names, (std::vector<std::string>{"QueryComposerHelpBtn", "FileNameHelpBtn",
                                             "FileNameRegExHelpBtn", "ExtensionHelpBtn",
                                             "FileGroupsHelpBtn", "FileSizeHelpBtn",
                                             "FileDateHelpBtn", "FileContentHelpBtn"}));
  // The general help overrides the default of 30000 and stays open twice as long.
  EXPECT_EQ(buttons[0]->BalloonHelpDuration(), 60000);
  EXPECT_TRUE(buttons[3]->BalloonHelpText().contains("Example: 'txt'"));
  EXPECT_TRUE(buttons[2]->BalloonHelpText().contains("Example: 'copy \\(\\d+\\)'"));

  QTest::mouseClick(buttons[1], Qt::LeftButton);
  EXPECT_TRUE(buttons[1]->BalloonShowing());
  QTest::mouseClick(buttons[5], Qt::LeftButton);
  EXPECT_TRUE(buttons[5]->BalloonShowing());
  EXPECT_FALSE(buttons[1]->BalloonShowing()) << "the other balloon closed";
  // Hiding the form closes them all.
  composer.SetModalResult(mrCancel);
  // The result was set to Cancel before this, so the hide counts as a cancelled one.
  composer.hide();
  EXPECT_FALSE(buttons[5]->BalloonShowing());
}

TEST(BalloonHelpButtonTest, APressOnTheInputHelpsTitleBarClosesTheBalloonsAndMovesTheForm) {
  test::TFakeUiClockScope clock;
  TVELLForm owner;
  owner.show();
  TVellQueryComposer composer(&owner);
  composer.show();
  TVellBalloonHelpButton& help = *composer.HelpButtons()[2];
  struct TCase {
    const char* Panel;
    bool Closes;
  };
  // The title bar and the first header are the form's caption; another
  // header is not.
  const TCase cases[] = {{"QueryComposerPanel", true},
                         {"FileNameGroupHeaderPanel", true},
                         {"FileExtensionGroupHeaderPanel", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Panel);
    auto* panel = composer.findChild<QLabel*>(c.Panel);
    ASSERT_NE(panel, nullptr);
    // A click toggles the balloon, so it is made only when the previous case closed it; clicking
    // an open one would hide it.
    if (!help.BalloonShowing())
      QTest::mouseClick(&help, Qt::LeftButton);
    ASSERT_TRUE(help.BalloonShowing());
    QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(20, 5));
    QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(20, 5));
    EXPECT_EQ(help.BalloonShowing(), !c.Closes);
    ASSERT_TRUE(composer.isVisible());
  }

  // Dragged by its title bar the form follows the pointer (here, where the
  // window system does not move it itself).
  auto* title = composer.findChild<QLabel*>("QueryComposerPanel");
  // Read after the cases above, whose presses also landed on the caption.
  const QPoint start = composer.pos();
  const QPoint grab(20, 5);
  // This press also closes the balloon the last case left open, so the click after the drag opens
  // it instead of toggling it off.
  QTest::mousePress(title, Qt::LeftButton, {}, grab);
  // The move event is built by hand to carry the held left button; Qt expects NoButton as the
  // button that caused a move.
  QMouseEvent drag(QEvent::MouseMove, QPointF(grab + QPoint(40, 25)),
                   QPointF(title->mapToGlobal(grab) + QPoint(40, 25)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(title, &drag);
  QTest::mouseRelease(title, Qt::LeftButton, {}, grab + QPoint(40, 25));
  EXPECT_EQ(composer.pos(), start + QPoint(40, 25));

  // A balloon open while the form moves closes: it would stay behind.
  QTest::mouseClick(&help, Qt::LeftButton);
  ASSERT_TRUE(help.BalloonShowing());
  composer.move(composer.pos() + QPoint(10, 0));
  EXPECT_FALSE(help.BalloonShowing());
}

} // namespace
} // namespace norvane
