// The status bar control as its user meets it: the panel widths (fixed,
// clamped, shared, following the text), the blank before the first panel's
// text, a link panel that answers a click, an embedded control that moves
// between panels and sits inside its panel, and the panels beyond the laid
// out ones.
#include "app/StatusBar.h"

#include "platform/Exceptions.h"
#include "ui/Style.h"

#include <QFontMetrics>
#include <QProgressBar>
#include <QTest>
#include <gtest/gtest.h>
#include <vector>

namespace norvane {
namespace {

// Each test has a bar of its own, so panel indexes start at 0. It is shown because the tests check
// geometry and send mouse events to it.
class StatusBarTest : public ::testing::Test {
protected:
  void SetUp() override {
    fBar.resize(1000, 26);
    fBar.show();
  }
  // Tests keep the returned reference while they add further panels, so a panel must not move in
  // memory when the bar grows.
  TVellStatusPanel& Add(int pWidth) {
    TVellStatusPanel& panel = fBar.AddStatusPanel();
    panel.SetWidth(pWidth);
    return panel;
  }
  TVellStatusBar fBar;
};

TEST_F(StatusBarTest, AutoSizePanelsShareWhatTheFixedOnesLeave) {
  // The fixed panels take 250 + 250 + 100 = 600. A bar of 1000 leaves 400, or 200 for each of the
  // two. At 901 the 301 left give 150 each, and the odd pixel goes to the last panel's rectangle,
  // not to its Width(). At 500 nothing is left, and the share is 0 rather than negative.
  struct TCase {
    int BarWidth;
    int Share;
  } cases[] = {{1000, 200}, {500, 0}, {901, 150}};
  Add(250);
  Add(250);
  Add(100);
  fBar.AddStatusPanel().SetAutoSize(true);
  fBar.AddStatusPanel().SetAutoSize(true);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.BarWidth);
    fBar.resize(c.BarWidth, 26);
    EXPECT_EQ(fBar.Panel(3).Width(), c.Share);
    EXPECT_EQ(fBar.Panel(4).Width(), c.Share);
    // The left edge stays at 600 even when the bar is 500 wide: fixed panels are not squeezed,
    // they run past the right edge.
    EXPECT_EQ(fBar.PanelRect(3).left(), 600);
    // The last part reaches to the right edge.
    EXPECT_EQ(fBar.PanelRect(4).right(), std::max(c.BarWidth, 600 + c.Share) - 1);
  }
}

TEST_F(StatusBarTest, WidthIsClampedAndIgnoredWhileTheBarDecidesIt) {
  struct TCase {
    int MinWidth;
    int MaxWidth;
    int Asked;
    int Width;
  } cases[] = {
      {0, TVellStatusPanel::kDefaultMaxWidth, 20000, 10000},
      {0, 300, 400, 300},
      {80, 10000, 20, 80},
      {0, 10000, 120, 120},
  };
  // The limits are set before the width, so it is SetWidth that has to clamp: 20000 becomes the
  // default maximum of 10000, and 20 is raised to the minimum of 80.
  for (const TCase& c : cases) {
    TVellStatusPanel& panel = fBar.AddStatusPanel();
    panel.SetMinWidth(c.MinWidth);
    panel.SetMaxWidth(c.MaxWidth);
    panel.SetWidth(c.Asked);
    EXPECT_EQ(panel.Width(), c.Width) << c.Asked;
  }
  TVellStatusPanel& shared = fBar.AddStatusPanel();
  shared.SetAutoSize(true);
  // The share is read before and after SetWidth, so the check does not depend on how much room the
  // earlier panels left.
  const int width = shared.Width();
  shared.SetWidth(42);
  EXPECT_EQ(shared.Width(), width);
  // A lower maximum cuts the width at once.
  TVellStatusPanel& fixed = Add(500);
  fixed.SetMaxWidth(200);
  EXPECT_EQ(fixed.Width(), 200);
}

TEST_F(StatusBarTest, AutoWidthFollowsTheTextWithinItsBounds) {
  TVellStatusPanel& panel = fBar.AddStatusPanel();
  panel.SetAutoWidth(true);
  panel.SetText("Scanning");
  const int shortWidth = panel.Width();
  panel.SetText("Scanning /media/backup, /home/user/Documents");
  const int longWidth = panel.Width();
  const QFontMetrics metrics(fBar.font());
  // The part of the width that is not text is the same in both, so it drops out of the difference
  // and the text measured in the bar's font remains.
  EXPECT_EQ(longWidth - shortWidth,
            metrics.horizontalAdvance("Scanning /media/backup, /home/user/Documents") -
                metrics.horizontalAdvance("Scanning"));
  EXPECT_GE(shortWidth, metrics.horizontalAdvance("Scanning") + 25);
  // The maximum lies between the short and the long width, so giving the long text again has to
  // end exactly at the limit.
  panel.SetMaxWidth(shortWidth + 10);
  panel.SetText("Scanning /media/backup, /home/user/Documents");
  EXPECT_EQ(panel.Width(), shortWidth + 10);
  // AutoSize and AutoWidth exclude each other.
  panel.SetAutoSize(true);
  EXPECT_FALSE(panel.AutoWidth());
}

// The blank belongs to panel 0 alone. It is not doubled when the text already begins with one, and
// an empty text stays empty.
TEST_F(StatusBarTest, FirstPanelShowsItsTextAfterOneBlank) {
  struct TCase {
    int Panel;
    const char* Given;
    const char* Shown;
  } cases[] = {
      {0, "12 objects found", " 12 objects found"},
      {0, " already", " already"},
      {0, "", ""},
      {1, "2 objects selected", "2 objects selected"},
  };
  Add(250);
  Add(250);
  for (const TCase& c : cases) {
    fBar.Panel(c.Panel).ChangeText(c.Given);
    EXPECT_EQ(fBar.Panel(c.Panel).Text(), c.Shown) << c.Given;
  }
}

TEST_F(StatusBarTest, LinkPanelAnswersAClickAndResetMakesItPlainAgain) {
  Add(250);
  TVellStatusPanel& link = Add(100);
  Add(300);
  int clicks = 0;
  link.ChangeText(" 3 Errors ");
  // Making the panel a link also trims its text, so " 3 Errors " loses the blanks on both sides.
  link.SetClickHandler([&](TVellStatusPanel&) { ++clicks; }, 41, true);
  EXPECT_EQ(link.Text(), "3 Errors");
  EXPECT_FALSE(link.ParentFont());
  EXPECT_TRUE(link.Font().underline());
  EXPECT_EQ(link.FontColor(), TVellStatusPanel::kLinkColor);
  ASSERT_TRUE(link.Cursor().has_value());
  EXPECT_EQ(*link.Cursor(), Qt::PointingHandCursor);
  EXPECT_EQ(link.Style(), TStatusPanelStyle::psOwnerDraw);

  QTest::mouseClick(&fBar, Qt::LeftButton, {}, fBar.PanelRect(1).center());
  EXPECT_EQ(clicks, 1);
  // The panels on either side are clicked as well, so a hit test that is off by one panel would
  // raise the count.
  QTest::mouseClick(&fBar, Qt::LeftButton, {}, fBar.PanelRect(2).center());
  QTest::mouseClick(&fBar, Qt::LeftButton, {}, fBar.PanelRect(0).center());
  EXPECT_EQ(clicks, 1);
  // The pointer over the link shows the hand.
  QTest::mouseMove(&fBar, fBar.PanelRect(1).center());
  EXPECT_EQ(fBar.MousePanel(), &link);
  EXPECT_EQ(fBar.cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseMove(&fBar, fBar.PanelRect(2).center());
  EXPECT_EQ(fBar.cursor().shape(), Qt::ArrowCursor);

  // Reset has to drop the handler along with the look: the click that follows at the same place
  // must leave the count at 1.
  link.Reset();
  EXPECT_TRUE(link.ParentFont());
  EXPECT_FALSE(link.Cursor().has_value());
  EXPECT_EQ(link.Style(), TStatusPanelStyle::psText);
  QTest::mouseClick(&fBar, Qt::LeftButton, {}, fBar.PanelRect(1).center());
  EXPECT_EQ(clicks, 1);
}

TEST_F(StatusBarTest, EmbeddedControlMovesBetweenPanelsAndSitsInside) {
  for (int i = 0; i < 4; ++i)
    Add(150);
  fBar.AddStatusPanel().SetAutoSize(true);
  auto* progress = new QProgressBar;
  // The progress bar is created without a parent. SetControl makes the status bar its parent, and
  // Qt then deletes it with the bar, so the test does not.
  fBar.Panel(2).SetControl(progress);
  EXPECT_EQ(progress->parentWidget(), &fBar);
  // A control sits in one panel at a time: giving it to panel 4 must clear it from panel 2.
  fBar.Panel(4).SetControl(progress);
  EXPECT_EQ(fBar.Panel(2).Control(), nullptr);
  EXPECT_EQ(fBar.Panel(4).Control(), progress);
  EXPECT_TRUE(fBar.PanelRect(4).contains(progress->geometry()));
  // It follows its panel when the bar is resized.
  fBar.resize(1400, 26);
  EXPECT_TRUE(fBar.PanelRect(4).contains(progress->geometry()));
  // The four fixed panels take 600 of the 1400, which leaves 800 for the last one. The limit of
  // 700 allows for a margin around the control.
  EXPECT_GT(progress->width(), 700);
}

TEST_F(StatusBarTest, PanelsBeyondTheLaidOutOnesAreStillUpdated) {
  // The loop runs up to and including the limit, so there is one panel more than the bar lays out.
  // That one has an empty rectangle but keeps its text, and the next index throws.
  for (int i = 0; i <= TVellStatusBar::kMaxLaidOutPanels; ++i)
    Add(5);
  TVellStatusPanel& last = fBar.Panel(TVellStatusBar::kMaxLaidOutPanels);
  EXPECT_TRUE(fBar.PanelRect(TVellStatusBar::kMaxLaidOutPanels).isEmpty());
  EXPECT_FALSE(fBar.PanelRect(TVellStatusBar::kMaxLaidOutPanels - 1).isEmpty());
  last.ChangeText("beyond");
  EXPECT_EQ(last.Text(), "beyond");
  EXPECT_THROW(fBar.Panel(TVellStatusBar::kMaxLaidOutPanels + 1), EArgumentOutOfRangeException);
}

TEST_F(StatusBarTest, WidthsOfThePresenterAreAt96Dpi) {
  const int index = fBar.AddPanel(250);
  EXPECT_EQ(fBar.PanelWidthAt96(index), 250);
  fBar.SetPanelWidthAt96(index, 0);
  EXPECT_EQ(fBar.Panel(index).Width(), 0);
  EXPECT_EQ(fBar.height(), 26);
  EXPECT_EQ(fBar.sizeHint().height(), 26);
}

TEST_F(StatusBarTest, TheWidthsOfThePresenterGrowWithALargerFontOfTheDesktop) {
  struct TCase {
    double Points;
    int Width;
  };
  // Widths grow with the font size over 9 points: 18 gives 250 * 2 = 500, and 13.5 gives 250 * 1.5
  // = 375. A smaller font does not shrink them, so 7 still gives 250.
  for (const TCase& test : std::vector<TCase>{{9, 250}, {7, 250}, {18, 500}, {13.5, 375}}) {
    SCOPED_TRACE(test.Points);
    QFont font = fBar.font();
    font.setPointSizeF(test.Points);
    fBar.setFont(font);
    // A new panel is added in each pass, after the font is set, so its width comes from that font
    // and not from an earlier pass.
    const int index = fBar.AddPanel(250);
    EXPECT_EQ(fBar.Panel(index).Width(), test.Width);
    EXPECT_EQ(fBar.PanelWidthAt96(index), 250);
    fBar.SetPanelWidthAt96(index, 100);
    // Multiplying first keeps the whole-number division exact: 500 * 100 / 250 is 200, and 375 *
    // 100 / 250 is 150.
    EXPECT_EQ(fBar.Panel(index).Width(), test.Width * 100 / 250);
  }
}

TEST_F(StatusBarTest, ChangeOfResolutionScalesFixedWidthsButNotTextWidths) {
  TVellStatusPanel& fixed = Add(250);
  TVellStatusPanel& text = fBar.AddStatusPanel();
  text.SetAutoWidth(true);
  text.SetText("3 Errors");
  const int textWidth = text.Width();
  SetLogicalDpiForTesting(144);
  fBar.Relayout();
  SetLogicalDpiForTesting(0);
  // 250 * 144 / 96 is 375. The width was settled by Relayout, so ending the test resolution before
  // this check does not change it.
  EXPECT_EQ(fixed.Width(), 375);
  // A width the presenter gives at the new resolution is scaled once.
  SetLogicalDpiForTesting(192);
  fBar.SetPanelWidthAt96(fixed.Index(), 100);
  // The width is already 100 * 192 / 96 = 200 here. A layout that scaled it again from the earlier
  // resolution would make it wider.
  fBar.Relayout();
  EXPECT_EQ(fixed.Width(), 200);
  SetLogicalDpiForTesting(144);
  fBar.Relayout();
  // A text width is measured again: only its indent follows the
  // resolution, the text in the bar's font stays as wide.
  EXPECT_EQ(text.Width(), textWidth - 25 + ScaleToDpi(25, 144));
  // The resolution of the tests after this one.
  SetLogicalDpiForTesting(0);
}

TEST_F(StatusBarTest, PanelTextsReachAssistiveTechnology) {
  Add(250).ChangeText("12 objects found");
  Add(250);
  Add(100).ChangeText("3 Errors");
  // The empty panel between the two adds no stray comma, and the blank put before the first
  // panel's text is not read out.
  EXPECT_EQ(fBar.accessibleName(), "12 objects found, 3 Errors");
}

} // namespace
} // namespace norvane
