// The date interval of the search filters: bounds of relative spans on a
// fixed "now", containment, equality, and the stored text form (ISO 8601,
// still reading the older locale form, refusing anything else).
#include "DateTestSupport.h"
#include "foundation/DateUtils.h"
#include "foundation/Exceptions.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

using testing::DateFixture;
using testing::TScopedTimeZone;

// Expected ticks are built from local wall-clock time, and the expected texts hold for
// Europe/Berlin: 12:00 on 2024-03-01 is stored as 11:00Z. A test that switches the zone inside a
// loop has to switch it back before the next local date is converted, or the expected and the
// computed values refer to different zones.
class TimespanTest : public DateFixture {
protected:
  // Goes through TDateTime, so the result has whole milliseconds and depends on the zone set at
  // the time of the call, not at the time of the comparison.
  static TVellFileTime Local(int pYear, int pMonth, int pDay, int pHour = 0, int pMinute = 0,
                             int pSecond = 0, int pMs = 0) {
    return TVellFileTime::FromDateTime(
        EncodeDateTime(pYear, pMonth, pDay, pHour, pMinute, pSecond, pMs));
  }
  /// The last tick of the millisecond pMoment: the end of a span given to
  /// the millisecond.
  static TVellFileTime LastTickOf(TVellFileTime pMoment) {
    // A tick is 100 ns, so a millisecond has 10,000 of them and the last is 9,999 after the first.
    // pMoment must lie on a whole millisecond; otherwise the result falls into the next one.
    return TVellFileTime(pMoment.Date + 9'999);
  }
  /// Where an open span ends: the last tick of the largest date-time.
  static TVellFileTime Largest() { return LastTickOf(TVellFileTime::FromDateTime(kMaxDateTime)); }
  /// The tick before pMoment: the end of the period that pMoment follows.
  static TVellFileTime Before(TVellFileTime pMoment) { return TVellFileTime(pMoment.Date - 1); }

  // A Wednesday.
  const TDateTime fNow = EncodeDateTime(2024, 3, 13, 10);
};

// Covers how offset, length, unit and the exact flag turn into two bounds. Offset 0 leaves the end
// open at Largest(); another offset closes the span on the last tick of a period. The fixed fNow
// keeps the expected dates independent of the day the test runs.
TEST_F(TimespanTest, RelativeBoundsOnAFixedDay) {
  struct TCase {
    const char* What;
    int32_t Offset, Length;
    TDateValue Unit;
    // False snaps the start to the beginning of a calendar period. True counts the length back
    // from the day the span ends on, and still starts at midnight.
    bool Exact;
    TVellFileTime Start, End;
  };
  // Calendar weeks start on Monday: this week's is 03-11, and two weeks earlier is 02-26. Exact
  // weeks subtract 21 days from 03-13, which gives 02-21. For offset -2 the end day is 03-13 plus
  // 2, so 03-15, and one exact day back from it starts the span on 03-14. A length of 0 or less
  // gives the default file time as start, which means no lower bound.
  const TCase cases[] = {
      {"3 weeks, calendar weeks: from the Monday two weeks before this week's", 0, 3,
       TDateValue::dvWeeks, false, Local(2024, 2, 26), Largest()},
      {"3 weeks, exact: 21 days back from today's end", 0, 3, TDateValue::dvWeeks, true,
       Local(2024, 2, 21), Largest()},
      {"1 day, exact: from yesterday's midnight", 0, 1, TDateValue::dvDays, true,
       Local(2024, 3, 12), Largest()},
      {"1 day, calendar: today", 0, 1, TDateValue::dvDays, false, Local(2024, 3, 13), Largest()},
      {"2 months, calendar: from the 1st of last month", 0, 2, TDateValue::dvMonths, false,
       Local(2024, 2, 1), Largest()},
      {"1 year, calendar: this year", 0, 1, TDateValue::dvYears, false, Local(2024, 1, 1),
       Largest()},
      {"last week", 1, 1, TDateValue::dvWeeks, false, Local(2024, 3, 4),
       Before(Local(2024, 3, 11))},
      {"last month, in a leap year", 1, 1, TDateValue::dvMonths, false, Local(2024, 2, 1),
       Before(Local(2024, 3, 1))},
      {"last year", 1, 1, TDateValue::dvYears, false, Local(2023, 1, 1), Before(Local(2024, 1, 1))},
      {"negative offset: ends two days ahead", -2, 1, TDateValue::dvDays, true, Local(2024, 3, 14),
       Before(Local(2024, 3, 16))},
      {"length 0: no lower bound", 0, 0, TDateValue::dvDays, true, TVellFileTime(), Largest()},
      {"negative length: no lower bound", 0, -3, TDateValue::dvDays, false, TVellFileTime(),
       Largest()},
  };
  for (const auto& c : cases) {
    TTimespan span = TTimespan::Create(c.Offset, c.Length, c.Unit, c.Exact);
    span.UpdateTimespanValues(fNow);
    EXPECT_EQ(span.GetTimespanStart(), c.Start) << c.What;
    EXPECT_EQ(span.GetTimespanEnd(), c.End) << c.What;
    // An unset start does not make a span invalid, so the two cases without a lower bound have to
    // pass here as well.
    EXPECT_TRUE(span.IsValid()) << c.What;
  }
}

// A period holds every tick from its first to the tick before the next
// period begins: an item changed in the last millisecond, down to the last
// 100 ns tick, is in it; the first tick of the next period is not.
TEST_F(TimespanTest, PeriodsEndOnTheTickBeforeTheNextPeriodBegins) {
  struct TCase {
    const char* What;
    // Absolute and relative spans share one table because both must end on the same kind of tick,
    // whether the end was given to the millisecond or computed from Now.
    TTimespan Span;
    TDateTime Now;
    TVellFileTime First;     // the period's first tick
    TVellFileTime NextFirst; // the first tick of the next period
  };
  const TDateTime wednesday = fNow; // 2024-03-13 10:00
  // The day before this one, 2024-03-31, has only 23 hours in Berlin. Its midnights are 23:00 UTC
  // on 03-30 and 22:00 UTC on 03-31, so subtracting 24 hours from the end would miss the start by
  // an hour.
  const TDateTime afterSpringChange = EncodeDateTime(2024, 4, 1, 12);
  const std::vector<TCase> cases{
      {"a day",
       TTimespan::Create(EncodeDateTime(2024, 3, 1), EncodeDateTime(2024, 3, 1, 23, 59, 59, 999)),
       wednesday, Local(2024, 3, 1), Local(2024, 3, 2)},
      {"a month",
       TTimespan::Create(EncodeDateTime(2024, 2, 1), EncodeDateTime(2024, 2, 29, 23, 59, 59, 999)),
       wednesday, Local(2024, 2, 1), Local(2024, 3, 1)},
      {"a year",
       TTimespan::Create(EncodeDateTime(2023, 1, 1), EncodeDateTime(2023, 12, 31, 23, 59, 59, 999)),
       wednesday, Local(2023, 1, 1), Local(2024, 1, 1)},
      {"yesterday", TTimespan::Create(1, 1, TDateValue::dvDays, false), wednesday,
       Local(2024, 3, 12), Local(2024, 3, 13)},
      {"the two days before today", TTimespan::Create(1, 2, TDateValue::dvDays, true), wednesday,
       Local(2024, 3, 10), Local(2024, 3, 13)},
      {"last week", TTimespan::Create(1, 1, TDateValue::dvWeeks, false), wednesday,
       Local(2024, 3, 4), Local(2024, 3, 11)},
      {"last month", TTimespan::Create(1, 1, TDateValue::dvMonths, false), wednesday,
       Local(2024, 2, 1), Local(2024, 3, 1)},
      {"last year", TTimespan::Create(1, 1, TDateValue::dvYears, false), wednesday,
       Local(2023, 1, 1), Local(2024, 1, 1)},
      {"yesterday of 23 hours (spring change)", TTimespan::Create(1, 1, TDateValue::dvDays, false),
       afterSpringChange, Utc(2024, 3, 30, 23), Utc(2024, 3, 31, 22)},
  };
  // Taken by value, since UpdateTimespanValues changes the span and the table is const.
  for (TCase c : cases) {
    SCOPED_TRACE(c.What);
    c.Span.UpdateTimespanValues(c.Now);
    EXPECT_EQ(c.Span.GetTimespanStart(), c.First);
    // Compared as an exact tick: an end one tick later would put the first moment of the next
    // period into both periods.
    EXPECT_EQ(c.Span.GetTimespanEnd(), Before(c.NextFirst));
    EXPECT_FALSE(c.Span.ContainsDate(Before(c.First)));
    EXPECT_TRUE(c.Span.ContainsDate(c.First));
    // 5,000 ticks are half a millisecond. This moment lies after xx:59.999 exactly, so an end cut
    // to whole milliseconds would leave it out.
    EXPECT_TRUE(c.Span.ContainsDate(TVellFileTime(c.NextFirst.Date - 5'000))); // last millisecond
    EXPECT_TRUE(c.Span.ContainsDate(Before(c.NextFirst)));                     // last tick
    EXPECT_FALSE(c.Span.ContainsDate(c.NextFirst));
    // Stored and read back, in another zone too, the period keeps its ticks.
    const std::string text = c.Span.ToSerializableString();
    // The text holds UTC, so reading it under another zone must not move a bound. A bound read as
    // local time would be off by several hours here.
    TScopedTimeZone::Set("America/New_York");
    TTimespan back = TTimespan::FromSerializableString(text);
    // Back to Berlin before the next case computes its bounds from local midnights.
    TScopedTimeZone::Set("Europe/Berlin");
    EXPECT_EQ(back.GetTimespanEnd(), Before(c.NextFirst)) << text;
    EXPECT_FALSE(back.ContainsDate(c.NextFirst)) << text;
  }
  // An end stored to the millisecond by an older writer covers that
  // millisecond.
  TTimespan older = TTimespan::FromSerializableString(
      "Between \"2024-03-01T00:00:00Z\" and \"2024-03-01T23:59:59.999Z\"");
  // 23:59:59.999Z is extended by 9,999 ticks and so ends one tick before 2024-03-02T00:00Z.
  EXPECT_EQ(older.GetTimespanEnd(), Before(Utc(2024, 3, 2)));
  // An end finer than a millisecond is kept as written.
  TTimespan finer = TTimespan::FromSerializableString(
      "Between \"2024-03-01T00:00:00Z\" and \"2024-03-01T12:00:00.0000005Z\"");
  // 0.0000005 s is 500 ns, which is 5 ticks. Widening to the end of the millisecond applies only
  // to ends without a finer part.
  EXPECT_EQ(finer.GetTimespanEnd(), TVellFileTime(Utc(2024, 3, 1, 12).Date + 5));
}

// Month and day arithmetic has to work on local calendar dates. Fixed lengths of 30 days or 24
// hours would fail both halves of this test.
TEST_F(TimespanTest, MonthsClipToShorterMonthsAndDaysCrossTheDstChange) {
  TTimespan month = TTimespan::Create(0, 1, TDateValue::dvMonths, true);
  // One month before 03-31 would be 02-31, which is clipped to the last day of February, the 29th
  // in 2024.
  month.UpdateTimespanValues(EncodeDateTime(2024, 3, 31, 12));
  EXPECT_EQ(month.GetTimespanStart(), Local(2024, 2, 29));

  // Local midnight is 23:00 UTC before the spring change and 22:00 UTC after it.
  TTimespan day = TTimespan::Create(0, 1, TDateValue::dvDays, true);
  // The same span is updated twice with different days. Each call replaces the bounds, so nothing
  // of the first result may leak into the second.
  day.UpdateTimespanValues(EncodeDateTime(2024, 4, 1, 12));
  EXPECT_EQ(day.GetTimespanStart(), Utc(2024, 3, 30, 23)); // 2024-03-31 00:00 CET
  day.UpdateTimespanValues(EncodeDateTime(2024, 4, 2, 12));
  EXPECT_EQ(day.GetTimespanStart(), Utc(2024, 3, 31, 22)); // 2024-04-01 00:00 CEST
  EXPECT_EQ(day.GetTimespanEnd(), Largest());
}

TEST_F(TimespanTest, FarOffsetsStayInsideTheDateRange) {
  // In years these offsets lead far outside the years a date-time can hold, such as 2024 - 100000.
  // min() + 1 is the smallest offset whose negation still fits into int32_t.
  for (int32_t offset : {-100000, 100000, std::numeric_limits<int32_t>::max(),
                         std::numeric_limits<int32_t>::min() + 1}) {
    for (TDateValue unit :
         {TDateValue::dvDays, TDateValue::dvWeeks, TDateValue::dvMonths, TDateValue::dvYears}) {
      TTimespan span = TTimespan::Create(offset, 1, unit, false);
      // ASSERT, because after a throw the bounds checked next would not be the ones computed for
      // this offset.
      ASSERT_NO_THROW(span.UpdateTimespanValues(fNow)) << offset << " " << EnumIdentifier(unit);
      EXPECT_TRUE(span.GetTimespanEnd().IsValid()) << offset << " " << EnumIdentifier(unit);
    }
  }
  // Creating a span with an unknown unit is accepted; the error comes when the bounds are
  // computed. Calendar and exact spans are both tried, as each has to refuse the unit.
  TTimespan bad = TTimespan::Create(0, 3, static_cast<TDateValue>(9), false);
  EXPECT_THROW(bad.UpdateTimespanValues(fNow), EUnknownEnumException);
  TTimespan badExact = TTimespan::Create(0, 3, static_cast<TDateValue>(9), true);
  EXPECT_THROW(badExact.UpdateTimespanValues(fNow), EUnknownEnumException);
}

TEST_F(TimespanTest, ContainsBothBoundsAndNothingOutside) {
  TDateTime from = EncodeDateTime(2024, 3, 1);
  TDateTime to = EncodeDateTime(2024, 3, 31, 23, 59, 59, 999);
  TTimespan span = TTimespan::Create(from, to);
  TVellFileTime start = TVellFileTime::FromDateTime(from);
  // The end's millisecond is in the span to its last tick.
  TVellFileTime end = LastTickOf(TVellFileTime::FromDateTime(to));
  EXPECT_EQ(end, Before(Local(2024, 4, 1)));
  EXPECT_TRUE(span.ContainsDate(start));
  EXPECT_TRUE(span.ContainsDate(TVellFileTime::FromDateTime(to)));
  EXPECT_TRUE(span.ContainsDate(end));
  // One tick outside on either side is the smallest possible miss, so these two lines fix both
  // bounds exactly.
  EXPECT_FALSE(span.ContainsDate(TVellFileTime(start.Date - 1)));
  EXPECT_FALSE(span.ContainsDate(TVellFileTime(end.Date + 1)));
  EXPECT_TRUE(span.IsValid());
  // A span whose start lies after its end can be created, and only IsValid reports it.
  EXPECT_FALSE(TTimespan::Create(to, from).IsValid());

  // Offset 0 and length 0 restrict neither side, so even tick 1 is contained.
  TTimespan open = TTimespan::Create(0, 0, TDateValue::dvDays, true);
  EXPECT_TRUE(open.ContainsDate(TVellFileTime(1)));
  EXPECT_TRUE(TTimespan::Unrestricted().ContainsDate(TVellFileTime::Now()));
}

// Two relative spans differ as soon as the exact flag, the offset or the unit differs, even where
// they might cover the same days.
TEST_F(TimespanTest, EqualsComparesTheDefiningValues) {
  TTimespan relative = TTimespan::Create(0, 3, TDateValue::dvWeeks, false);
  EXPECT_TRUE(relative.Equals(TTimespan::Create(0, 3, TDateValue::dvWeeks, false)));
  EXPECT_FALSE(relative.Equals(TTimespan::Create(0, 3, TDateValue::dvWeeks, true)));
  EXPECT_FALSE(relative.Equals(TTimespan::Create(1, 3, TDateValue::dvWeeks, false)));
  EXPECT_FALSE(relative.Equals(TTimespan::Create(0, 3, TDateValue::dvDays, false)));
  TTimespan absolute = TTimespan::Create(1.0, 2.0);
  EXPECT_TRUE(absolute.Equals(TTimespan::Create(1.0, 2.0)));
  EXPECT_FALSE(absolute.Equals(TTimespan::Create(1.0, 2.5)));
  // Checked in both directions, as equality must be symmetric: a relative and an absolute span are
  // never equal, whichever is asked.
  EXPECT_FALSE(absolute.Equals(relative));
  EXPECT_FALSE(relative.Equals(absolute));
}

// Both spans have offset 0 and therefore the same open end. After the conversion only their start
// dates can tell them apart.
TEST_F(TimespanTest, MakeAbsoluteKeepsTheComputedBoundsAsTheSpansDates) {
  TTimespan three = TTimespan::Create(0, 3, TDateValue::dvDays, true);
  TTimespan five = TTimespan::Create(0, 5, TDateValue::dvDays, true);
  three.MakeAbsolute();
  five.MakeAbsolute();
  EXPECT_FALSE(three.IsRelative());
  EXPECT_FALSE(three.Equals(five)); // the dates differ, not only the bounds
  // DateFrom and DateTo hold milliseconds while the bounds hold ticks. The start converts
  // directly; the end matches only after it is extended to the last tick of its millisecond.
  EXPECT_EQ(TVellFileTime::FromDateTime(three.DateFrom()), three.GetTimespanStart());
  EXPECT_EQ(LastTickOf(TVellFileTime::FromDateTime(three.DateTo())), three.GetTimespanEnd());
  TTimespan copy = three;
  // Updating an absolute span must take the bounds from its stored dates again and not from the
  // current time.
  copy.UpdateTimespanValues();
  EXPECT_EQ(copy.GetTimespanStart(), three.GetTimespanStart());
}

// A relative span with offset 0 is stored in words. One with another offset is stored through its
// computed bounds, as the words have no place for the offset. The exact flag is not in the text
// either, so the reader has to supply it.
TEST_F(TimespanTest, StoredTextIsEnglishAndIso) {
  TTimespan months = TTimespan::Create(0, 2, TDateValue::dvMonths, false);
  EXPECT_EQ(months.ToSerializableString(), "Within the last 2 months");
  EXPECT_EQ(TTimespan::Create(0, -2, TDateValue::dvDays, true).ToSerializableString(),
            "Within the last -2 days");

  // The two ends lie on different sides of the spring change: 12:00 CET becomes 11:00Z, while
  // 23:59 CEST on 03-31 becomes 21:59Z.
  TTimespan march = TTimespan::Create(EncodeDateTime(2024, 3, 1, 12),
                                      EncodeDateTime(2024, 3, 31, 23, 59, 59, 999));
  EXPECT_EQ(march.ToSerializableString(),
            "Between \"2024-03-01T11:00:00Z\" and \"2024-03-31T21:59:59.9999999Z\"");
  // Dates up to 1970 keep their text.
  EXPECT_EQ(TTimespan::Create(EncodeDateTime(1965, 5, 1), EncodeDateTime(1970, 1, 1))
                .ToSerializableString(),
            "Between \"1965-04-30T23:00:00Z\" and \"1969-12-31T23:00:00.0009999Z\"");
  EXPECT_EQ(TTimespan::Unrestricted().ToSerializableString(),
            "Between \"1899-12-29T23:00:00Z\" and \"9999-12-31T22:59:59.9999999Z\"");
  TTimespan open = TTimespan::Create(0, 0, TDateValue::dvDays, true);
  open.UpdateTimespanValues(fNow);
  TTimespan offset = TTimespan::Create(1, 0, TDateValue::dvDays, true);
  // Fixes the bounds before they are written. Midnight of 03-13 is 23:00Z on 03-12, and one tick
  // less gives 22:59:59.9999999Z. With length 0 the start is unset and is written as empty quotes.
  offset.UpdateTimespanValues(fNow);
  EXPECT_EQ(offset.ToSerializableString(), "Between \"\" and \"2024-03-12T22:59:59.9999999Z\"");
}

TEST_F(TimespanTest, DisplayTextIsTranslatedAndStoredTextIsNot) {
  // The hook gets the sentence and the unit as separate texts, and the placeholders are filled
  // after translation. A language may therefore place number and unit in its own order.
  SetTranslationHook([](std::string_view pText) -> std::string {
    if (pText == "Within the last {0} {1}")
      return "In den letzten {0} {1}";
    if (pText == "months")
      return "Monaten";
    return std::string(pText);
  });
  TTimespan months = TTimespan::Create(0, 2, TDateValue::dvMonths, false);
  EXPECT_EQ(months.ToString(), "In den letzten 2 Monaten");
  // The hook is still installed here. Stored text has to ignore it, or a file written under one
  // language could not be read under another.
  EXPECT_EQ(months.ToSerializableString(), "Within the last 2 months");
  EXPECT_EQ(TTimespan::UnitText(TDateValue::dvMonths), "Monaten");
  EXPECT_EQ(TimespanUnitName(TDateValue::dvMonths), "months");
  // Removed before the next part, which expects the untranslated sentence with its dates.
  SetTranslationHook({});

  // Both dates are midnights and are shown without a time of day.
  TTimespan march = TTimespan::Create(EncodeDateTime(2024, 3, 1), EncodeDateTime(2024, 3, 31));
  EXPECT_EQ(march.ToString(), "Between \"01.03.2024\" and \"31.03.2024\"");
  EXPECT_THROW(TTimespan::UnitText(static_cast<TDateValue>(7)), EUnknownEnumException);
  EXPECT_THROW(TimespanUnitName(static_cast<TDateValue>(7)), EUnknownEnumException);
}

TEST_F(TimespanTest, StoredTextRoundTripsAcrossZones) {
  // 02:30 on 2024-10-27 occurs twice in Berlin, and 1899-12-29 lies before the start of
  // Unrestricted(). Both would be fragile as local text but are plain moments in UTC.
  std::vector<TTimespan> spans = {
      TTimespan::Create(EncodeDateTime(2024, 3, 1, 12), EncodeDateTime(2024, 10, 27, 2, 30)),
      TTimespan::Create(EncodeDateTime(1899, 12, 29, 6), EncodeDateTime(1970, 1, 1)),
      TTimespan::Unrestricted(), TTimespan::Create(1, 1, TDateValue::dvWeeks, false)};
  // An offset of 1 makes this span store its bounds, so they are fixed to fNow first. It comes
  // back as an absolute span with the same ticks.
  spans.back().UpdateTimespanValues(fNow);
  for (TTimespan& span : spans) {
    // Text and bounds are taken while Berlin is still the zone. They are the reference for each
    // reading zone below.
    std::string text = span.ToSerializableString();
    TVellFileTime start = span.GetTimespanStart();
    TVellFileTime end = span.GetTimespanEnd();
    for (const char* zone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe"}) {
      TScopedTimeZone::Set(zone);
      TTimespan back = TTimespan::FromSerializableString(text);
      EXPECT_EQ(back.GetTimespanStart(), start) << zone << " " << text;
      EXPECT_EQ(back.GetTimespanEnd(), end) << zone << " " << text;
      // Writing the span again in the reader's zone must give the same characters, so repeated
      // loading and saving cannot shift a bound.
      EXPECT_EQ(back.ToSerializableString(), text) << zone;
    }
    TScopedTimeZone::Set("Europe/Berlin");
  }
  // The second argument sets the exact flag.
  TTimespan relative = TTimespan::FromSerializableString("Within the last 3 weeks", true);
  EXPECT_TRUE(relative.Equals(TTimespan::Create(0, 3, TDateValue::dvWeeks, true)));
  // Blanks around the text and the case of the unit are ignored, and a negative length is kept as
  // it is.
  EXPECT_TRUE(TTimespan::FromSerializableString("  Within the last -2 Days ", false)
                  .Equals(TTimespan::Create(0, -2, TDateValue::dvDays, false)));
}

// West of UTC the largest local date-time is already the year 10000 in UTC;
// east of the writer it lies beyond the reader's largest local date-time.
TEST_F(TimespanTest, SpansEndingWithTheLargestDateTimeRoundTripBetweenAllZones) {
  // The zones run from UTC-11 (Pago Pago) to UTC+14 (Kiritimati), 25 hours apart, and each one
  // both writes and reads.
  const char* zones[] = {"America/New_York", "Pacific/Pago_Pago", "UTC", "Europe/Berlin",
                         "Pacific/Kiritimati"};
  for (const char* writer : zones) {
    TScopedTimeZone::Set(writer);
    // The spans are created after the zone is set, because the largest date-time is a local value
    // and stands for a different tick in each writer's zone.
    for (TTimespan span :
         {TTimespan::Unrestricted(), TTimespan::Create(EncodeDateTime(2024, 1, 1), kMaxDateTime)}) {
      const std::string text = span.ToSerializableString();
      const TVellFileTime start = span.GetTimespanStart();
      const TVellFileTime end = span.GetTimespanEnd();
      for (const char* reader : zones) {
        TScopedTimeZone::Set(reader);
        SCOPED_TRACE(std::string(writer) + " -> " + reader + ": " + text);
        TTimespan back;
        ASSERT_NO_THROW(back = TTimespan::FromSerializableString(text));
        EXPECT_EQ(back.GetTimespanStart(), start);
        EXPECT_EQ(back.GetTimespanEnd(), end);
        // The text has to come from the exact end bound. Where DateTo was capped in the reader's
        // zone, converting it back would give another moment.
        EXPECT_EQ(back.ToSerializableString(), text);
        // The end date is kept (at most the largest date-time), never lost as 0.
        EXPECT_GE(back.DateTo(), EncodeDateTime(9999, 12, 30));
        // Written in Kiritimati, the end is 09:59:59 UTC on 9999-12-31, which is 22:59:59 on 12-30
        // in Pago Pago. In the opposite direction it falls into the year 10000 and is capped.
        EXPECT_LE(back.DateTo(), kMaxDateTime);
      }
      // The next span has to be written in the writer's zone again.
      TScopedTimeZone::Set(writer);
    }
  }
}

TEST_F(TimespanTest, OlderLocaleFormOfStoredBoundsStillReads) {
  TTimespan old =
      TTimespan::FromSerializableString("Between \"01.03.2024 12:00\" and \"31.03.2024 18:30\"");
  EXPECT_FALSE(old.IsRelative());
  // The older form names no zone, so its times are read as local ones.
  EXPECT_EQ(old.GetTimespanStart(), Local(2024, 3, 1, 12));
  // The end is extended to the last tick of its millisecond, not of its minute, although the text
  // gives only minutes.
  EXPECT_EQ(old.GetTimespanEnd(), LastTickOf(Local(2024, 3, 31, 18, 30)));
  // The older writer left dates up to 1970 empty: they read as no bound.
  TTimespan open = TTimespan::FromSerializableString("Between \"\" and \"31.03.2024 18:30\"");
  EXPECT_FALSE(open.GetTimespanStart().IsValid());
  EXPECT_TRUE(open.ContainsDate(TVellFileTime(1)));
  // A bound with its zone offset, as other writers give it.
  TTimespan zoned = TTimespan::FromSerializableString(
      "Between \"2024-03-01T13:00:00+01:00\" and \"2024-03-02T00:00:00Z\"");
  EXPECT_EQ(zoned.GetTimespanStart(), Utc(2024, 3, 1, 12));
}

TEST_F(TimespanTest, TextThatIsNoSpanIsRefused) {
  // Each text breaks one part of the grammar: a missing number, unit or quote, a unit in the
  // singular, text after the closing quote, a wrong case in the leading words. 99999999999 is
  // well-formed but exceeds int32_t, and 31.02.2024 has the right shape but is no date.
  const char* invalid[] = {"",
                           "Within the last",
                           "Within the last ",
                           "Within the last 3",
                           "Within the last x days",
                           "Within the last 3 fortnights",
                           "Within the last 3 day",
                           "Within the last 3days",
                           "Within the last 99999999999 days",
                           "Within the last - days",
                           "within the last 3 days",
                           "Between",
                           "Between \"",
                           "Between \"\"",
                           "Between \"a\" and \"b\"",
                           "Between \"2024-03-01T00:00:00Z\"",
                           "Between \"2024-03-01T00:00:00Z\" and \"2024-03-02T00:00:00Z",
                           "Between \"2024-03-01T00:00:00Z\" and \"2024-03-02T00:00:00Z\" x",
                           "Between \"2024-03-01T00:00:00Z\" and \"2024\"03-02T00:00:00Z\"",
                           "Between \"31.02.2024 12:00\" and \"\"",
                           "between \"\" and \"\"",
                           "3 weeks"};
  for (const char* text : invalid)
    EXPECT_THROW(TTimespan::FromSerializableString(text), EConvertError) << text;
  // Unit names match regardless of case, but only in the plural.
  EXPECT_EQ(TimespanUnitFromName("Weeks"), TDateValue::dvWeeks);
  EXPECT_THROW(TimespanUnitFromName("week"), EConvertError);
  EXPECT_THROW(TimespanUnitFromName(""), EConvertError);
}

} // namespace
} // namespace norvane
