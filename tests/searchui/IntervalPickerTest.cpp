// Tests of the date-interval picker: the definitions' spans and captions,
// the order of the offered buttons, values written that no button offers
// (the rolling row, 1,500 days in a larger unit), the manual interval with
// its check boxes, the earliest date, an invalid interval, Cancel and Escape,
// and a typed start date.
#include "searchui/IntervalPicker.h"

#include "platform/Locale.h"
#include "ui/Dialogs.h"

#include <QAction>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

namespace norvane {
namespace {

// Drives the interval popup through its own widgets and setters, then reads the outcome back as a
// selected button, a timespan and a caption. A value usually goes in through SetTimespan, a
// calendar, a check box or typed text, and must come out of Timespan() in step with the controls.
// The definition helper is also checked by itself against a fixed moment, and the panel is checked
// as a wrapper that passes on its popup's changes. The tests share process-wide format settings,
// so the fixture installs a known date format before a picker exists and resets it afterwards.
class IntervalPickerTest : public ::testing::Test {
protected:
  // The settings come before the picker, so that it is built with them already in force. The tests
  // compare and type dates as yyyy-MM-dd, so another format here would break their literal
  // strings.
  void SetUp() override {
    TFormatSettings settings = TFormatSettings::Invariant();
    settings.ShortDateFormat = "yyyy-MM-dd";
    settings.DateSeparator = "-";
    SetFormatSettings(settings);
    fPicker = std::make_unique<TVellIntervalPickerPopup>();
  }
  // Reverse order of SetUp: the picker goes first, so it never lives on under the restored
  // settings, and later tests in the process do not inherit this format.
  void TearDown() override {
    fPicker.reset();
    ResetFormatSettings();
  }
  /// The set of the search box's date filters.
  void OfferSearchBoxIntervals() {
    // Yesterday, Today and FullRange are left out, which lets tests write values that have no
    // button of their own.
    fPicker->SetPredefinedIntervals({TIntervalDefinition::ThisWeek, TIntervalDefinition::ThisMonth,
                                     TIntervalDefinition::ThisYear, TIntervalDefinition::LastYear,
                                     TIntervalDefinition::CustomTimeSince,
                                     TIntervalDefinition::CustomInterval});
  }
  std::unique_ptr<TVellIntervalPickerPopup> fPicker;
};

TEST_F(IntervalPickerTest, DefinitionsGiveTheirSpans) {
  const TDateTime now = EncodeDateTime(2026, 3, 11, 12, 0, 0); // a Wednesday
  struct TCase {
    TIntervalDefinition Definition;
    TDateTime Start; // 0: none
    TDateTime End;   // 0: open end
  };
  // Worked from Wednesday 2026-03-11: weeks start on Monday, so this week begins on the 9th and
  // last week runs from the 2nd to the 8th. February ends on the 28th because 2026 is no leap
  // year, and the manual interval defaults to the three years up to today.
  const TCase cases[] = {
      {TIntervalDefinition::Today, EncodeDateTime(2026, 3, 11), 0},
      {TIntervalDefinition::Yesterday, EncodeDateTime(2026, 3, 10),
       EncodeDateTime(2026, 3, 10, 23, 59, 59, 999)},
      {TIntervalDefinition::ThisWeek, EncodeDateTime(2026, 3, 9), 0},
      {TIntervalDefinition::LastWeek, EncodeDateTime(2026, 3, 2),
       EncodeDateTime(2026, 3, 8, 23, 59, 59, 999)},
      {TIntervalDefinition::LastMonth, EncodeDateTime(2026, 2, 1),
       EncodeDateTime(2026, 2, 28, 23, 59, 59, 999)},
      {TIntervalDefinition::LastYear, EncodeDateTime(2025, 1, 1),
       EncodeDateTime(2025, 12, 31, 23, 59, 59, 999)},
      {TIntervalDefinition::CustomInterval, EncodeDateTime(2023, 3, 11),
       EncodeDateTime(2026, 3, 11, 23, 59, 59)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Definition));
    TTimespan span = TIntervalDefinitionHelper::GetTimespan(c.Definition, now);
    // Takes the same fixed moment as GetTimespan, so that the bounds are compared for that day and
    // not for the day the test runs.
    span.UpdateTimespanValues(now);
    // Times are fractions of a day, so 1e-7 allows about 8.6 ms: enough for rounding, yet an end
    // at 23:59:59 still differs from one at 23:59:59.999.
    EXPECT_NEAR(span.GetTimespanStart().ToLocalDateTime(), c.Start, 1e-7);
    if (c.End != 0) {
      EXPECT_NEAR(span.GetTimespanEnd().ToLocalDateTime(), c.End, 1e-7);
    }
  }
  // "Yesterday" is a rolling row of its own: one whole day, one day back.
  const TTimespan yesterday =
      TIntervalDefinitionHelper::GetTimespan(TIntervalDefinition::Yesterday);
  EXPECT_TRUE(yesterday.IsRelative());
  EXPECT_EQ(yesterday.OffsetFromToday(), 1);
  EXPECT_FALSE(yesterday.UseExactInterval());
  // 42 stands for a value outside the enumeration; the caption lookup must throw rather than
  // return some default text.
  EXPECT_THROW(TIntervalDefinitionHelper::GetCaption(static_cast<TIntervalDefinition>(42)),
               EUnknownEnumException);
}

TEST_F(IntervalPickerTest, ButtonsStandInTheDefinitionsOrderWithTheirMonthAndYear) {
  OfferSearchBoxIntervals();
  const TDateTime now = TDateUtils::Now();
  const std::string year = std::to_string(DecodeDateTime(now).Year);
  const std::string lastYear = std::to_string(DecodeDateTime(now).Year - 1);
  // Months count from 1 and the name table from 0, so March (3) reads entry 2.
  const std::string month =
      GetFormatSettings()->LongMonthNames[static_cast<size_t>(DecodeDateTime(now).Month - 1)];
  std::vector<std::string> captions;
  for (TIntervalRadioButton* button : fPicker->RadioButtons())
    captions.push_back(button->Caption());
  const std::vector<std::string> expected = {"This week (Monday - Today)",
                                             "This month (" + month + ")",
                                             "This year (" + year + ")",
                                             "Last year (" + lastYear + ")",
                                             "Within the last",
                                             "Select manually ..."};
  EXPECT_EQ(captions, expected);
  // Nothing has been chosen yet: offering the intervals already selects the first of them. The
  // Cancel test relies on this starting value.
  ASSERT_NE(fPicker->GetSelectedRadioButton(), nullptr);
  EXPECT_EQ(fPicker->GetSelectedRadioButton()->IntervalDefinition(), TIntervalDefinition::ThisWeek);
}

TEST_F(IntervalPickerTest, RelativeValuesThatNoButtonOffersGoToTheRollingRow) {
  OfferSearchBoxIntervals();
  // Yesterday is relative but not offered, so it lands in the rolling row as 1 with unit index 0.
  // What is then reported is the rolling span of that row, not the one written.
  fPicker->SetTimespan(TIntervalDefinitionHelper::GetTimespan(TIntervalDefinition::Yesterday));
  EXPECT_EQ(fPicker->GetSelectedRadioButton(), fPicker->RadioButtonCustomTimeSince());
  EXPECT_EQ(fPicker->SpinEditSince()->value(), 1);
  EXPECT_EQ(fPicker->ComboboxSince()->currentIndex(), 0);
  EXPECT_TRUE(fPicker->Timespan().Equals(TTimespan::Create(0, 1, TDateValue::dvDays, true)));
  EXPECT_EQ(fPicker->GetIntervalCaption(true), "Within the last 1 days");

  // More days than the spin edit holds: a larger unit.
  fPicker->SetTimespan(TTimespan::Create(0, 1500, TDateValue::dvDays, true));
  // The expected count and unit come from the conversion function itself, so this checks that the
  // picker agrees with it, not which unit it picks.
  const TTimespanUnitCount larger = DaysToTimespanUnit(1500);
  ASSERT_NE(larger.Unit, TDateValue::dvDays);
  EXPECT_EQ(fPicker->SpinEditSince()->value(), larger.Count);
  // The combo box index is compared with the unit's numeric value, so the entries must stay in the
  // order of the TDateValue enumeration.
  EXPECT_EQ(fPicker->ComboboxSince()->currentIndex(), static_cast<int>(larger.Unit));
  EXPECT_TRUE(fPicker->Timespan().Equals(TTimespan::Create(0, larger.Count, larger.Unit, true)));
  // An offered span checks its own button.
  fPicker->SetTimespan(TIntervalDefinitionHelper::GetTimespan(TIntervalDefinition::ThisYear));
  EXPECT_EQ(fPicker->GetSelectedRadioButton()->IntervalDefinition(), TIntervalDefinition::ThisYear);
}

TEST_F(IntervalPickerTest, ManualIntervalFollowsItsCheckBoxes) {
  OfferSearchBoxIntervals();
  const TDateTime from = EncodeDateTime(2024, 5, 1);
  const TDateTime to = EncodeDateTime(2024, 5, 31, 23, 59, 59);
  fPicker->SetTimespan(TTimespan::Create(from, to));
  EXPECT_EQ(fPicker->GetSelectedRadioButton(), fPicker->RadioButtonCustom());
  EXPECT_EQ(fPicker->LabelFrom()->text().toStdString(), "2024-05-01");
  EXPECT_EQ(fPicker->LabelTo()->text().toStdString(), "2024-05-31");
  EXPECT_EQ(fPicker->GetIntervalCaption(true), "Between 2024-05-01 and 2024-05-31");

  // Clearing a box opens that side of the interval. With the end gone the caption turns to
  // "After"; with both gone the value equals the unrestricted span.
  fPicker->CheckBoxTo()->setChecked(false);
  EXPECT_EQ(fPicker->GetIntervalCaption(true), "After 2024-05-01");
  fPicker->CheckBoxFrom()->setChecked(false);
  EXPECT_TRUE(fPicker->Timespan().Equals(TTimespan::Unrestricted()));
  EXPECT_EQ(fPicker->GetIntervalCaption(true), "No restriction");
}

TEST_F(IntervalPickerTest, StartAfterEndIsMarkedAndStillReported) {
  OfferSearchBoxIntervals();
  const TDateTime from = EncodeDateTime(2024, 6, 1);
  const TDateTime to = EncodeDateTime(2024, 5, 1, 23, 59, 59);
  fPicker->SetTimespan(TTimespan::Create(from, to));
  EXPECT_FALSE(fPicker->IsSelectionValid());
  EXPECT_EQ(fPicker->LabelFrom()->toolTip().toStdString(), TVellIntervalPickerPopup::cInvalidHint);
  EXPECT_EQ(fPicker->LabelTo()->toolTip().toStdString(), TVellIntervalPickerPopup::cInvalidHint);
  // The reversed bounds come back as they were written, neither swapped nor clamped, so a caller
  // has to ask IsSelectionValid.
  EXPECT_TRUE(fPicker->Timespan().Equals(TTimespan::Create(from, to)));
  // Moving the start to 1 April puts it before the 1 May end, which must clear the mark and the
  // hint again.
  fPicker->CalendarFrom()->setSelectedDate(QDate(2024, 4, 1));
  EXPECT_TRUE(fPicker->IsSelectionValid());
  EXPECT_TRUE(fPicker->LabelFrom()->toolTip().isEmpty());
}

TEST_F(IntervalPickerTest, TheEarliestDateBoundsTheWholeSpan) {
  fPicker->SetPredefinedIntervals(TIntervalDefinitions::All());
  fPicker->SetShowTimePickers(false);
  fPicker->SetMinDate(kUnixDateDelta);
  // A span from the earliest date to the largest one counts as the full range. Its caption names
  // just the start, as the upper limit reads as an open end.
  fPicker->SetTimespan(TTimespan::Create(kUnixDateDelta, kMaxDateTime));
  ASSERT_EQ(fPicker->GetSelectedRadioButton()->IntervalDefinition(),
            TIntervalDefinition::FullRange);
  EXPECT_TRUE(fPicker->Timespan().Equals(TTimespan::Create(kUnixDateDelta, kMaxDateTime)));
  EXPECT_EQ(fPicker->GetIntervalCaption(true), "After 1970-01-01");
}

TEST_F(IntervalPickerTest, CancelRestoresTheShownValueEscapeKeepsTheChanges) {
  OfferSearchBoxIntervals();
  fPicker->SetShowButtons(true);
  fPicker->show();
  // Set after show(), because Cancel goes back to the value the popup had when it was shown, here
  // ThisWeek.
  fPicker->SetTimespan(TIntervalDefinitionHelper::GetTimespan(TIntervalDefinition::LastYear));
  fPicker->CancelButton()->click();
  EXPECT_FALSE(fPicker->isVisible());
  EXPECT_EQ(fPicker->ModalResult(), mrCancel);
  EXPECT_EQ(fPicker->GetSelectedRadioButton()->IntervalDefinition(), TIntervalDefinition::ThisWeek);

  fPicker->show();
  // Showing the popup again clears the mrCancel left by the previous round.
  EXPECT_EQ(fPicker->ModalResult(), mrNone);
  fPicker->SetTimespan(TIntervalDefinitionHelper::GetTimespan(TIntervalDefinition::LastYear));
  QTest::keyClick(fPicker.get(), Qt::Key_Escape);
  EXPECT_FALSE(fPicker->isVisible());
  // Escape gives the same modal result as Cancel although the changes stay, so the result alone
  // does not tell whether the value was restored.
  EXPECT_EQ(fPicker->ModalResult(), mrCancel);
  EXPECT_EQ(fPicker->GetSelectedRadioButton()->IntervalDefinition(), TIntervalDefinition::LastYear);
}

TEST_F(IntervalPickerTest, ATypedStartDateStartsAtTheBeginningOfThatDay) {
  OfferSearchBoxIntervals();
  fPicker->LabelFrom()->clear();
  // The keys arrive one by one, and typing a date by itself moves the selection to the manual
  // interval.
  QTest::keyClicks(fPicker->LabelFrom(), "2025-02-03");
  EXPECT_EQ(fPicker->GetSelectedRadioButton(), fPicker->RadioButtonCustom());
  TTimespan span = fPicker->Timespan();
  EXPECT_DOUBLE_EQ(span.DateFrom(), EncodeDateTime(2025, 2, 3));
  fPicker->LabelTo()->clear();
  QTest::keyClicks(fPicker->LabelTo(), "2025-02-04");
  span = fPicker->Timespan();
  EXPECT_DOUBLE_EQ(span.DateFrom(), EncodeDateTime(2025, 2, 3));
  // A typed end date covers its whole day up to 23:59:59, while a typed start means midnight.
  // Typing the end must leave the start alone.
  EXPECT_NEAR(span.DateTo(), EncodeDateTime(2025, 2, 4, 23, 59, 59), 1e-7);
  // Unreadable text changes nothing.
  QTest::keyClicks(fPicker->LabelTo(), "x");
  EXPECT_NEAR(fPicker->Timespan().DateTo(), EncodeDateTime(2025, 2, 4, 23, 59, 59), 1e-7);
}

TEST_F(IntervalPickerTest, SelectTodaySetsThatBoundToNow) {
  OfferSearchBoxIntervals();
  fPicker->SetTimespan(TTimespan::Create(EncodeDateTime(2020, 1, 1), EncodeDateTime(2020, 1, 31)));
  // The action is looked up by its object name, so renaming it in the picker makes this lookup
  // return null.
  auto* today = fPicker->CalendarTo()->findChild<QAction*>("MenuItemNowDateTo");
  ASSERT_NE(today, nullptr);
  today->trigger();
  EXPECT_EQ(fPicker->CalendarTo()->selectedDate(), QDate::currentDate());
  EXPECT_DOUBLE_EQ(fPicker->Timespan().DateFrom(), EncodeDateTime(2020, 1, 1));
  // The clock moves on between the trigger and this check, so the end is held against the start of
  // today instead of an exact time.
  EXPECT_GE(fPicker->Timespan().DateTo(), DatePart(TDateUtils::Now()));
}

TEST_F(IntervalPickerTest, PanelShowsTheCaptionAndReportsChanges) {
  TVellIntervalPickerPanel panel;
  panel.SetPredefinedIntervals(TIntervalDefinitions::All());
  int changes = 0;
  panel.OnChange = [&](TVellIntervalPickerPanel&) { ++changes; };
  EXPECT_FALSE(panel.ShowCheckbox());
  panel.Popup()->SetTimespan(TIntervalDefinitionHelper::GetTimespan(TIntervalDefinition::Today));
  // One SetTimespan may touch several controls, so the number of notifications is left open; at
  // least one must arrive.
  EXPECT_GE(changes, 1);
  EXPECT_EQ(panel.Popup()->GetIntervalCaption(false), "Today");
  EXPECT_TRUE(
      panel.Value().Equals(TIntervalDefinitionHelper::GetTimespan(TIntervalDefinition::Today)));
}

} // namespace
} // namespace norvane
