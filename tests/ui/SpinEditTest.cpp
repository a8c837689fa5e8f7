// The number inputs: clamping as the user types, the associated check box,
// 64-bit values kept exactly, the measure edit's units by the locale, and
// the size edit's figure and unit (no value changed by showing it, no
// overflow of figure × unit).
#include "ui/SpinEdit.h"

#include "UiTestSupport.h"
#include "foundation/SysUtils.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>
#include <limits>

namespace norvane {
namespace {

using test::PumpUntil;

/// Types pText into the box as a person would (the old text replaced).
void Type(TVellSpinEditEx& pBox, const QString& pText) {
  // The keys go to the inner line edit. Selecting all makes the first key replace the old text,
  // and the figure then grows key by key, so clamping can strike in the middle of it.
  QLineEdit* edit = pBox.findChild<QLineEdit*>();
  edit->selectAll();
  QTest::keyClicks(edit, pText);
}

// A maximum of 0 sets no upper bound: 123456789012 stays as typed, and a minimum of 10 still lifts
// 3 to 10. The text is compared too, since the clamped figure must also be shown.
TEST(SpinEditTest, TypedValuesAreClampedToTheBoundsAtOnce) {
  struct TCase {
    long double Min;
    long double Max;
    QString Typed;
    int64_t Expected;
  } cases[] = {
      {0, 100, "250", 100},
      {10, 0, "3", 10},
      {0, 0, "123456789012", 123456789012},
      {-5, 5, "-9", -5},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Typed.toStdString());
    TVellSpinEditEx box;
    box.SetMinValue(c.Min);
    box.SetMaxValue(c.Max);
    box.show();
    Type(box, c.Typed);
    EXPECT_EQ(box.IntValue(), c.Expected);
    EXPECT_EQ(box.findChild<QLineEdit*>()->text(), QString::number(c.Expected));
  }
}

TEST(SpinEditTest, AfterClampingToTheMaximumTheCaretStandsAtTheEnd) {
  TVellSpinEditEx box;
  box.SetMaxValue(100);
  box.show();
  QLineEdit* edit = box.findChild<QLineEdit*>();
  Type(box, "25");
  // With the caret after the 2, the 9 makes 295; clamping rewrites the text as 100, and the caret
  // has to end at 3, not stay at 2.
  edit->setCursorPosition(1);
  QTest::keyClicks(edit, "9"); // "295"
  EXPECT_EQ(box.IntValue(), 100);
  // Polled, so that a caret moved only by a later event also counts.
  ASSERT_TRUE(PumpUntil([&] { return edit->cursorPosition() == edit->text().size(); }));
}

// From 0 the steps go to 3, then 6 cut to 4, then no further. Downwards they go 4, 1, -2 and stay
// there for the last two keys. Stepping ticks the check box as typing does.
TEST(SpinEditTest, StepsGoBySmallStepAndStopAtTheBounds) {
  QWidget form;
  QCheckBox check(&form);
  TVellSpinEditEx box(&form);
  box.SetMinValue(-2);
  box.SetMaxValue(4);
  box.SetSmallStep(3);
  box.SetCheckBox(&check);
  form.show();
  box.setFocus();
  QTest::keyClick(&box, Qt::Key_Up);
  EXPECT_EQ(box.IntValue(), 3);
  EXPECT_TRUE(check.isChecked());
  QTest::keyClick(&box, Qt::Key_Up);
  EXPECT_EQ(box.IntValue(), 4);
  QTest::keyClick(&box, Qt::Key_Up);
  EXPECT_EQ(box.IntValue(), 4);
  for (int i = 0; i < 4; ++i)
    QTest::keyClick(&box, Qt::Key_Down);
  EXPECT_EQ(box.IntValue(), -2);
}

TEST(SpinEditTest, EverySixtyFourBitValueIsKeptExactly) {
  TVellSpinEditEx box;
  // A detour through double would turn 9007199254740993 into 9007199254740992, so the value and
  // the text are both compared exactly.
  for (int64_t value : {std::numeric_limits<int64_t>::max() - 1, int64_t{9007199254740993},
                        std::numeric_limits<int64_t>::min(), int64_t{-1}}) {
    box.SetIntValue(value);
    EXPECT_EQ(box.IntValue(), value);
    EXPECT_EQ(box.findChild<QLineEdit*>()->text(), QString::number(value));
  }
  box.show();
  Type(box, "9007199254740993"); // 2^53 + 1: no double holds it
  EXPECT_EQ(box.IntValue(), int64_t{9007199254740993});
  // A figure too long for 64 bits ends at the largest value; it neither wraps nor is refused.
  Type(box, "99999999999999999999999");
  EXPECT_EQ(box.IntValue(), std::numeric_limits<int64_t>::max());
}

// Blanks around the figure are allowed and a comma counts as the decimal point. Anything else,
// exponents included, yields an empty optional rather than 0.
TEST(SpinEditTest, ParsingTakesFiguresAndRejectsTheRest) {
  EXPECT_EQ(TVellSpinEditEx::ParseValue("42"), 42.0L);
  EXPECT_EQ(TVellSpinEditEx::ParseValue(" -7 "), -7.0L);
  EXPECT_EQ(TVellSpinEditEx::ParseValue("2,5"), 2.5L);
  EXPECT_EQ(TVellSpinEditEx::ParseValue(".5"), 0.5L);
  for (const char* bad : {"", "-", "1.2.3", "12a", "1e5", "--1"})
    EXPECT_FALSE(TVellSpinEditEx::ParseValue(bad).has_value()) << bad;
}

TEST(SpinEditTest, WorkingWithTheBoxChecksItsEnabledCheckBox) {
  QWidget form;
  QCheckBox check(&form);
  TVellSpinEditEx box(&form);
  box.SetCheckBox(&check);
  form.show();
  // Unchecked: the box looks inactive.
  EXPECT_EQ(box.palette().color(QPalette::Base), ToQColor(clBtnFace));
  Type(box, "5");
  EXPECT_TRUE(check.isChecked());
  EXPECT_EQ(box.palette().color(QPalette::Base), ToQColor(clWindow));

  check.setChecked(false);
  check.setEnabled(false);
  Type(box, "6");
  EXPECT_FALSE(check.isChecked()) << "a disabled check box is left alone";
  check.setEnabled(true);
  // A click on the box is enough to tick the check box, without a key typed, once the check box is
  // enabled again.
  QTest::mouseClick(&box, Qt::LeftButton);
  EXPECT_TRUE(check.isChecked());
}

class MeasureEditTest : public testing::Test {
protected:
  // The query is static and shared by all measure edits, so it is emptied after each test;
  // otherwise the next test would inherit the chosen units.
  void TearDown() override { TVellMeasureEdit::SetMetricQuery({}); }
};

TEST_F(MeasureEditTest, MillimetresOnAMetricLocaleInchesOtherwise) {
  TVellMeasureEdit::SetMetricQuery([] { return true; });
  TVellMeasureEdit metric;
  // The internal value counts tenths of a millimetre: 254 is 25.4 mm or 1 inch. Showing no
  // decimals does not round the value held.
  metric.SetInternalValue(254);
  EXPECT_DOUBLE_EQ(static_cast<double>(metric.Value()), 25.4);
  EXPECT_EQ(metric.Decimals(), 0);
  EXPECT_DOUBLE_EQ(static_cast<double>(metric.InternalValue()), 254.0);

  // Replaced before the second edit is built, so that this edit starts out in inches.
  TVellMeasureEdit::SetMetricQuery([] { return false; });
  TVellMeasureEdit imperial;
  imperial.SetInternalValue(254);
  EXPECT_DOUBLE_EQ(static_cast<double>(imperial.Value()), 1.0);
  EXPECT_EQ(imperial.findChild<QLineEdit*>()->text(), "1.00");
  EXPECT_EQ(imperial.SmallStep(), 0.01L);
  // Backwards the same factor holds: 2 inches × 254 = 508.
  imperial.SetValue(2);
  EXPECT_DOUBLE_EQ(static_cast<double>(imperial.InternalValue()), 508.0);
}

TEST_F(MeasureEditTest, WithoutAnOverrideTheProcessLocaleDecides) {
  EXPECT_EQ(TVellMeasureEdit::IsMetric(), TSystem::CurrentLocaleIsMetric());
}

// --- Size value edit --------------------------------------------------------------------

std::string Figure(const TSizeValueEdit& pEdit) {
  return pEdit.SpinEdit()->findChild<QLineEdit*>()->text().toStdString();
}

// A unit is taken only if it divides the value without remainder: 1536 is 1.5 KB and stays in
// bytes, while 2097152 is 2 × 1048576. Zero would fit every unit but shows as bytes.
TEST(SizeValueEditTest, AValueShowsInTheLargestUnitThatHoldsItExactlyAndStaysAsItWas) {
  struct TCase {
    int64_t Value;
    std::string Figure;
    TSizeUnit Unit;
  } cases[] = {
      {0, "0", TSizeUnit::suByte},
      {1536, "1536", TSizeUnit::suByte},
      {2097152, "2", TSizeUnit::suMega},
      {3221225472, "3", TSizeUnit::suGiga},
      {1048577, "1048577", TSizeUnit::suByte},          // not capped to six digits
      {1125899906842624, "1048576", TSizeUnit::suGiga}, // 1 PiB
      {9223372036854775806, "9223372036854775806", TSizeUnit::suByte},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    TSizeValueEdit edit;
    edit.SetValue(c.Value);
    EXPECT_EQ(edit.Value(), c.Value);
    EXPECT_EQ(Figure(edit), c.Figure);
    EXPECT_EQ(edit.SizeUnit(), c.Unit);
  }
}

TEST(SizeValueEditTest, TheMaximumDecidesTheOfferedUnitsAndClamps) {
  TSizeValueEdit edit;
  EXPECT_EQ(edit.ComboBox()->count(), 4);
  edit.SetValue(400000);
  edit.SetMax(500000);
  EXPECT_EQ(edit.ComboBox()->count(), 2); // bytes and KB: MB only above 1048576
  EXPECT_EQ(edit.Value(), 400000);
  edit.SetMax(0);
  EXPECT_EQ(edit.ComboBox()->count(), 4);
  // Below 1024 only bytes are left, and the 400000 held so far is cut to the new maximum. A
  // maximum of 0, as set before, lifts the limit and brings all four units back.
  edit.SetMax(1000);
  EXPECT_EQ(edit.Value(), 1000);
  EXPECT_EQ(edit.ComboBox()->count(), 1);
}

TEST(SizeValueEditTest, ChoosingAUnitChangesTheValueAndReportsOnce) {
  TSizeValueEdit edit;
  edit.SetValue(2);
  int changes = 0;
  edit.OnChange = [&](TCustomInt64Edit&) { ++changes; };
  // The figure 2 stays and the unit changes under it: 2 × 1073741824 = 2147483648.
  edit.ComboBox()->setCurrentIndex(3); // GB
  EXPECT_EQ(edit.Value(), 2147483648);
  EXPECT_EQ(changes, 1);
}

TEST(SizeValueEditTest, ATypedFigureNeverPassesTheMaximumNorOverflows) {
  TSizeValueEdit edit;
  edit.SetMax(5 * int64_t{1073741824});
  edit.SetValue(1073741824); // 1 GB
  edit.show();
  // Only the figure is replaced, the unit stays GB: 7 GB is over the maximum and becomes 5 GB.
  Type(*edit.SpinEdit(), "7");
  EXPECT_EQ(edit.Value(), 5 * int64_t{1073741824});

  TSizeValueEdit unbounded;
  unbounded.SetMax(0);
  unbounded.SetValue(1073741824);
  unbounded.show();
  Type(*unbounded.SpinEdit(), "99999999999999999999");
  EXPECT_GT(unbounded.Value(), 0);
  // The figure itself is limited to 8589934591, the largest whose product with 1073741824 still
  // fits into 64 bits.
  EXPECT_EQ(unbounded.SpinEdit()->IntValue(),
            std::numeric_limits<int64_t>::max() / int64_t{1073741824});
  EXPECT_EQ(unbounded.SizeUnit(), TSizeUnit::suGiga);
}

} // namespace
} // namespace norvane
