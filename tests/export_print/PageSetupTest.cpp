// The page set-up frame in millimetres and inches, and the check that
// refuses margins leaving too little of the paper.
#include "export/print/PageSetup.h"

#include "ui/SpinEdit.h"

#include <QGroupBox>
#include <QRadioButton>
#include <gtest/gtest.h>

namespace norvane::test {
namespace {

// Checks that margins kept in tenths of a millimetre are shown and edited in the locale's unit,
// and that AcceptPageSetup refuses those the paper cannot hold. The metric query is shared by the
// measure edits, so each test sets it before building a frame and TearDown clears it again.
class PageSetupTest : public ::testing::Test {
protected:
  void TearDown() override { TVellMeasureEdit::SetMetricQuery({}); }
};

TEST_F(PageSetupTest, MarginsShowInTheLocalesUnitAndStoreTenthsOfMillimetres) {
  struct TCase {
    bool Metric;
    const char* Caption;
    const char* Shown;
  };
  for (const TCase& c : {TCase{true, "Page Setup (Millimeters)", "10"},
                         TCase{false, "Page Setup (inches)", "0.39"}}) {
    TVellMeasureEdit::SetMetricQuery([&] { return c.Metric; });
    TPageSetupFrame frame;
    EXPECT_EQ(frame.PageSetupGroupBox->title().toStdString(), c.Caption);
    // 100 tenths are 10 mm, and 10 / 25.4 = 0.3937 inches, shown as 0.39.
    frame.SetMargins(TRect{100, 100, 100, 100});
    EXPECT_EQ(frame.MarginLeftSpinEdit->text().toStdString(), c.Shown);
    EXPECT_EQ(frame.Orientation(), TPrinterOrientation::poPortrait);
  }
  TVellMeasureEdit::SetMetricQuery([] { return false; });
  TPageSetupFrame frame;
  frame.MarginTopSpinEdit->SetValue(1); // one inch
  EXPECT_EQ(frame.Margins().Top, 254);
  frame.SetOrientation(TPrinterOrientation::poLandscape);
  EXPECT_TRUE(frame.OrientationLandscapeCheckbox->isChecked());
  EXPECT_EQ(frame.Orientation(), TPrinterOrientation::poLandscape);
}

TEST_F(PageSetupTest, MarginsLargerThanThePaperAreRefused) {
  struct TCase {
    TRect Margins;
    bool Accepted;
  };
  // On paper of 2100 by 2970, 1100 + 1100 = 2200 and 1500 + 1500 = 3000 are too much. The last
  // case would overflow a 32-bit sum.
  for (const TCase& c :
       {TCase{{100, 100, 100, 100}, true}, TCase{{1100, 100, 1100, 100}, false},
        TCase{{100, 1500, 100, 1500}, false}, TCase{{100, 100, 100, 2147483647}, false}}) {
    std::string why;
    EXPECT_EQ(AcceptPageSetup(c.Margins, 2100, 2970, 32, why), c.Accepted) << c.Margins.Left;
    // A reason is given exactly when the margins are refused.
    EXPECT_EQ(why.empty(), c.Accepted) << why;
  }
}

} // namespace
} // namespace norvane::test
