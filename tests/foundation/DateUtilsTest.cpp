// Date-times, file times and their texts: exact file-time arithmetic, the
// time-zone database at DST changes, formatting and reading with explicit
// format settings, and rejection of text that is no date.
#include "foundation/DateUtils.h"

#include "DateTestSupport.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using testing::DateFixture;
using testing::GermanSettings;
using testing::TScopedTimeZone;
using testing::UsSettings;

// A tick is 100 ns, so a second has 10'000'000 ticks and a day 864'000'000'000, which is more than
// 32 bits hold. These constants stay int64_t so that products such as 99 * kMinute are computed in
// 64 bits.
constexpr int64_t kSecond = 10'000'000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;

// Shifts the raw tick count with plain signed addition and no range check. The operands must stay
// far enough from the int64_t limits, since signed overflow is undefined. Being in the unnamed
// namespace, the operator exists for these tests alone.
TVellFileTime operator+(TVellFileTime pTime, int64_t pTicks) {
  return TVellFileTime(pTime.Date + pTicks);
}
// As with the addition above, nothing stops the result from dropping below zero, so callers
// subtract distances that are small against the base time.
TVellFileTime operator-(TVellFileTime pTime, int64_t pTicks) {
  return TVellFileTime(pTime.Date - pTicks);
}

// --- Calendar ------------------------------------------------------------------

TEST(DateCalendarTest, EncodesTheDaysSince1899AndTheTimeOfDayBeforeIt) {
  struct TCase {
    int Y, M, D, H, N, S, Ms;
    double Expected;
  };
  // The whole part counts days from 1899-12-30 and the fraction is the time of day. For negative
  // values the two are read separately: -1.25 is day -1 plus a quarter of a day, thus 1899-12-29
  // 06:00, and not one and a quarter days before the base.
  const TCase cases[] = {
      {1899, 12, 30, 0, 0, 0, 0, 0.0},
      {1899, 12, 29, 6, 0, 0, 0, -1.25}, // before 1899-12-30 the fraction keeps its sign apart
      {1899, 12, 30, 18, 0, 0, 0, 0.75},
      {1970, 1, 1, 0, 0, 0, 0, 25569.0},
      {2024, 2, 29, 12, 0, 0, 0, 45351.5},
      {100, 1, 1, 0, 0, 0, 0, kMinDateTime},
      {9999, 12, 31, 0, 0, 0, 0, 2958465.0},
  };
  for (const auto& c : cases) {
    TDateTime value = EncodeDateTime(c.Y, c.M, c.D, c.H, c.N, c.S, c.Ms);
    EXPECT_DOUBLE_EQ(value, c.Expected) << c.Y << "-" << c.M << "-" << c.D;
    // The encoded value itself is decoded again, so each row also checks the way back. Comparing
    // down to the hour is enough because the rows have no minutes, seconds or milliseconds.
    TDateTimeParts parts = DecodeDateTime(value);
    EXPECT_EQ(parts.Year, c.Y);
    EXPECT_EQ(parts.Month, c.M);
    EXPECT_EQ(parts.Day, c.D);
    EXPECT_EQ(parts.Hour, c.H);
  }
  // Near the end of year 9999 neighbouring doubles lie about 40 microseconds apart, so
  // 23:59:59.999 is not held exactly. Decoding still has to give 999 and must neither slip to 998
  // nor roll over into year 10000.
  TDateTimeParts last = DecodeDateTime(EncodeDateTime(9999, 12, 31, 23, 59, 59, 999));
  EXPECT_EQ(last.Second, 59);
  EXPECT_EQ(last.Millisecond(), 999);
  EXPECT_EQ(DecodeDateTime(kMaxDateTime).Millisecond(), 999);
}

TEST(DateCalendarTest, RejectsFieldsOutsideTheCalendar) {
  struct TCase {
    int Y, M, D, H, N, S, Ms;
  };
  // Each row breaks a single limit and keeps the other fields legal, so a failure points at one
  // check. 1900-02-29 is included because a century year is a leap year only when 400 divides it.
  const TCase cases[] = {
      {2023, 2, 29, 0, 0, 0, 0},   {1900, 2, 29, 0, 0, 0, 0}, {2024, 13, 1, 0, 0, 0, 0},
      {2024, 0, 1, 0, 0, 0, 0},    {2024, 4, 31, 0, 0, 0, 0}, {2024, 1, 0, 0, 0, 0, 0},
      {2024, 1, 1, 24, 0, 0, 0},   {2024, 1, 1, 0, 60, 0, 0}, {2024, 1, 1, 0, 0, 60, 0},
      {2024, 1, 1, 0, 0, 0, 1000}, {99, 12, 31, 0, 0, 0, 0},  {10000, 1, 1, 0, 0, 0, 0}};
  for (const auto& c : cases)
    EXPECT_THROW(EncodeDateTime(c.Y, c.M, c.D, c.H, c.N, c.S, c.Ms), EConvertError)
        << c.Y << "-" << c.M << "-" << c.D << " " << c.H << ":" << c.N << ":" << c.S;
  // NaN compares false with every number, so a range check written as "below minimum or above
  // maximum" would let it through. 1e20 exceeds any integer day count, and 2958466.0 is
  // 10000-01-01, the first day past the calendar.
  for (double bad :
       {std::nan(""), std::numeric_limits<double>::infinity(), 1e20, kMinDateTime - 1, 2958466.0})
    EXPECT_THROW(DecodeDateTime(bad), EConvertError) << bad;
}

TEST(DateCalendarTest, LeapYearsWeekdaysAndMonthArithmetic) {
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(2100));
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(2023, 2), 28);
  // A month outside 1 to 12 gives 0 days here instead of an exception, so for such a month a test
  // of the form "day <= DaysInMonth" fails for each day from 1 on.
  EXPECT_EQ(DaysInMonth(2024, 13), 0);

  // Weekdays run from 1 for Sunday to 7 for Saturday.
  EXPECT_EQ(DayOfWeek(EncodeDateTime(1899, 12, 30)), 7); // Saturday
  // This value is about -1.958. Cutting it towards zero gives day -1, a Friday; rounding it down
  // would give day -2 and the wrong weekday.
  EXPECT_EQ(DayOfWeek(EncodeDateTime(1899, 12, 29, 23)), 6);
  EXPECT_EQ(DayOfWeek(EncodeDateTime(2024, 1, 1)), 2); // Monday
  EXPECT_EQ(DayOfWeek(EncodeDateTime(1601, 1, 1)), 2);

  // The day is limited to the length of the target month and the time of day is kept: January 31
  // 08:00 plus one month is February 29 08:00.
  EXPECT_EQ(IncMonth(EncodeDateTime(2024, 1, 31, 8), 1), EncodeDateTime(2024, 2, 29, 8));
  // Thirteen months back from March 2024 is February 2023, so the step crosses a year and the 31st
  // is cut to the 28th.
  EXPECT_EQ(IncMonth(EncodeDateTime(2024, 3, 31), -13), EncodeDateTime(2023, 2, 28));
  // Crossing day zero cannot be done by adding to the double. 01:00 on 1899-12-30 is about 0.042;
  // two hours earlier is 23:00 on the day before, stored as about -1.958 and not as -0.042.
  EXPECT_EQ(IncMilliSecond(EncodeDateTime(1899, 12, 30, 1), -2 * 3'600'000),
            EncodeDateTime(1899, 12, 29, 23));
  EXPECT_THROW(IncMilliSecond(kMaxDateTime, 1), EConvertError);
  // The day part of -1.25 is cut towards zero, giving -1.0; rounding down would move the date one
  // day back.
  EXPECT_EQ(DatePart(EncodeDateTime(1899, 12, 29, 6)), -1.0);
}

// --- File time: exact arithmetic ----------------------------------------------

TEST(FileTimeTest, UnixTimeAndHalvesAreExact) {
  // File times count ticks from 1601-01-01 UTC, and this is the distance from there to 1970:
  // 11'644'473'600 seconds of 10'000'000 ticks each.
  EXPECT_EQ(TVellFileTime::FromUnixTime(0).Date, 116'444'736'000'000'000);
  // The second argument is in nanoseconds. Going back the whole distance to 1601 and adding 100 ns
  // leaves exactly one tick.
  EXPECT_EQ(TVellFileTime::FromUnixTime(-kFileTimeUnixEpochSeconds, 100).Date, 1);
  // A timespec before 1970 has negative seconds and a positive nanosecond part. Here -10'000'000
  // ticks plus 9'999'999 make -1; the 99 ns left over are less than a tick and are dropped.
  EXPECT_EQ(TVellFileTime::FromTimespec({-1, 999'999'999}).Date, 116'444'736'000'000'000 - 1);
  // Before 1601 and beyond the 64-bit range there is no file time.
  EXPECT_FALSE(TVellFileTime::FromUnixTime(-kFileTimeUnixEpochSeconds - 1).IsValid());
  // Multiplying these seconds by 10'000'000 does not fit in 64 bits. The result has to be invalid
  // and not a wrapped number that looks like a date.
  EXPECT_FALSE(TVellFileTime::FromUnixTime(std::numeric_limits<int64_t>::max()).IsValid());
  EXPECT_FALSE(TVellFileTime::FromUnixTime(std::numeric_limits<int64_t>::min()).IsValid());

  int64_t seconds = 0;
  int32_t nanos = 0;
  // One tick before 1970 is -100 ns. The seconds are rounded down to -1 and the nanoseconds stay
  // non-negative: 1'000'000'000 - 100 = 999'999'900.
  ASSERT_TRUE(TVellFileTime(116'444'736'000'000'000 - 1).TryToUnixTime(seconds, nanos));
  EXPECT_EQ(seconds, -1);
  EXPECT_EQ(nanos, 999'999'900);
  EXPECT_FALSE(TVellFileTime().TryToUnixTime(seconds, nanos));

  // The low half comes first. Its top bit is set on purpose: if it were widened as a signed
  // number, the extended sign bits would overwrite the high half.
  TVellFileTime halves = TVellFileTime::FromHalves(0x89abcdef, 0x01234567);
  EXPECT_EQ(halves.Date, 0x0123456789abcdef);
  EXPECT_EQ(halves.dwLowDateTime(), 0x89abcdefu);
  EXPECT_EQ(halves.dwHighDateTime(), 0x01234567u);
}

TEST(FileTimeTest, PartsRoundTripToTheTickInUtcAndLocalTime) {
  // The values include both ends of the range. Tick 1 falls into 1600 on a New York clock and the
  // largest value lies far beyond year 9999, so the parts have to carry dates that a date-time
  // cannot.
  const TFileTime cases[] = {1,
                             116'444'736'000'000'000,   // 1970
                             133'541'616'001'234'567,   // 2024-03-01 with sub-ms ticks
                             133'590'000'000'000'000,   // mid 2024 (summer time)
                             2'650'467'743'999'999'999, // 9999-12-31 23:59:59.9999999
                             std::numeric_limits<int64_t>::max()};
  // Lord Howe is offset by 10:30 hours in winter and moves by half an hour in summer, which
  // catches code that assumes whole hours.
  for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe"}) {
    // This test has no fixture, so the scoped object puts the earlier zone back at the end of each
    // pass, also when an ASSERT leaves the function early.
    TScopedTimeZone tz(zone);
    for (TFileTime value : cases) {
      for (bool local : {false, true}) {
        // A fresh object for each conversion keeps fields of the previous value from hiding one
        // that was not filled in.
        TDateTimeParts parts;
        ASSERT_TRUE(TVellFileTime(value).TryToParts(local, parts)) << value;
        EXPECT_EQ(TVellFileTime::FromParts(parts, local).Date, value)
            << zone << " " << value << (local ? " local" : " utc");
      }
    }
  }
  TDateTimeParts max;
  ASSERT_TRUE(TVellFileTime(std::numeric_limits<int64_t>::max()).TryToParts(false, max));
  // The largest 64-bit value, 9'223'372'036'854'775'807, ends on 30828-09-14. The ticks within the
  // second are its last seven digits, 4'775'807.
  EXPECT_EQ(max.Year, 30828);
  EXPECT_EQ(max.Month, 9);
  EXPECT_EQ(max.Day, 14);
  EXPECT_EQ(max.Ticks, 4'775'807u);
  TDateTimeParts first;
  ASSERT_TRUE(TVellFileTime(1).TryToParts(false, first));
  EXPECT_EQ(first.Year, 1601);
  // 1601-01-01 was a Monday, so the parts number weekdays as DayOfWeek does, with Sunday as 1.
  EXPECT_EQ(first.DayOfWeek, 2);
  EXPECT_FALSE(TVellFileTime(-5).TryToParts(false, first));
}

// --- File time: local time by the time-zone database ---------------------------

TEST_F(DateFixture, LocalTimeFollowsTheZoneRulesOfEachDate) {
  struct TCase {
    const char* What;
    TDateTime Local;
    TVellFileTime Expected;
  };
  // Berlin is at +01:00 in winter and +02:00 in summer. 02:30 on March 31 does not exist and is
  // read with +01:00, giving 01:30 UTC. 02:30 on October 27 occurs at 00:30 and at 01:30 UTC, and
  // the earlier one is taken. In 1850 the local mean time is 53 minutes 28 seconds ahead, so
  // midnight is 23:06:32 UTC of the day before.
  const TCase cases[] = {
      {"winter", EncodeDateTime(2024, 1, 15, 12), Utc(2024, 1, 15, 11)},
      {"summer", EncodeDateTime(2024, 7, 1, 12), Utc(2024, 7, 1, 10)},
      {"gap counts with the offset before the change", EncodeDateTime(2024, 3, 31, 2, 30),
       Utc(2024, 3, 31, 1, 30)},
      {"repeated hour is its first occurrence", EncodeDateTime(2024, 10, 27, 2, 30),
       Utc(2024, 10, 27, 0, 30)},
      {"leap day", EncodeDateTime(2024, 2, 29, 23, 59, 59, 999),
       Utc(2024, 2, 29, 22, 59, 59, 9'990'000)},
      {"local mean time before zones", EncodeDateTime(1850, 1, 1), Utc(1849, 12, 31, 23, 6, 32)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TVellFileTime::FromDateTime(c.Local), c.Expected) << c.What;

  // One second apart in UTC, the two instants around the spring change show 01:59:59 and 03:00:00
  // on the wall clock.
  EXPECT_EQ(Utc(2024, 3, 31, 0, 59, 59).ToLocalDateTime(), EncodeDateTime(2024, 3, 31, 1, 59, 59));
  EXPECT_EQ(Utc(2024, 3, 31, 1).ToLocalDateTime(), EncodeDateTime(2024, 3, 31, 3));
  // Both occurrences of the repeated hour show the same wall-clock time.
  EXPECT_EQ(Utc(2024, 10, 27, 0, 30).ToLocalDateTime(), EncodeDateTime(2024, 10, 27, 2, 30));
  EXPECT_EQ(Utc(2024, 10, 27, 1, 30).ToLocalDateTime(), EncodeDateTime(2024, 10, 27, 2, 30));

  // Changing the zone in the middle of a test shows that conversions follow the current TZ. Set
  // keeps no old value; the fixture's fZone restores the zone at the end. 02:30 falls into New
  // York's gap and is read with -05:00, giving 07:30 UTC.
  TScopedTimeZone::Set("America/New_York");
  EXPECT_EQ(TVellFileTime::FromDateTime(EncodeDateTime(2024, 3, 10, 2, 30)),
            Utc(2024, 3, 10, 7, 30));
  TScopedTimeZone::Set("UTC");
  EXPECT_EQ(TVellFileTime::FromDateTime(EncodeDateTime(2024, 7, 1, 12)), Utc(2024, 7, 1, 12));
}

TEST_F(DateFixture, DateTimeRoundTripIsExactToTheMillisecond) {
  // Each value is a whole number of milliseconds and lies outside the second pass of the repeated
  // hour, which could not be told from the first. 02:00 UTC on October 27 is 03:00 in Berlin, the
  // first unambiguous time after it. The last value is 23:59:59.999 of year 9999 in Berlin.
  const TVellFileTime cases[] = {Utc(1601, 1, 1, 0, 0, 0, 10'000),
                                 Utc(1899, 12, 29, 18),
                                 Utc(1970, 1, 1),
                                 Utc(2024, 3, 31, 1),
                                 Utc(2024, 10, 27, 2),
                                 Utc(2024, 2, 29, 12, 0, 0, 1'230'000),
                                 Utc(9999, 12, 31, 22, 59, 59, 9'990'000)};
  for (const auto& value : cases) {
    TDateTime local = value.ToLocalDateTime();
    EXPECT_EQ(TVellFileTime::FromDateTime(local), value) << value.Date;
    // The way through UTC is checked with the same values, as it must not depend on the zone's
    // offset.
    TUTCDateTime utc = value.ToUTCDateTime();
    EXPECT_EQ(TVellFileTime::FromUTCDateTime(utc), value) << value.Date;
  }
  // Below a millisecond a date-time cannot hold; the ticks are cut off.
  TVellFileTime fine = Utc(2024, 3, 1, 12, 0, 0, 1'234'567);
  // 1'234'567 ticks are 123.4567 ms. 123 ms remain, which are 1'230'000 ticks.
  EXPECT_EQ(TVellFileTime::FromDateTime(fine.ToLocalDateTime()),
            Utc(2024, 3, 1, 12, 0, 0, 1'230'000));
}

TEST_F(DateFixture, UnconvertibleValuesGiveNoDate) {
  // kMinDateTime is a legal date-time, but it lies in the year 100 and file times start in 1601,
  // so it has no counterpart.
  for (double bad : {std::nan(""), 1e10, kMinDateTime, -1e10})
    EXPECT_FALSE(TVellFileTime::FromDateTime(bad).IsValid()) << bad;
  // While no debug log is active, both "no date" and failed conversions give 0. A caller cannot
  // tell them apart by the result.
  EXPECT_EQ(TVellFileTime().ToLocalDateTime(), 0);
  EXPECT_EQ(TVellFileTime(-1).ToLocalDateTime(), 0);
  // This instant is in year 30828, past the last date-time, although it converts to parts without
  // trouble.
  EXPECT_EQ(TVellFileTime(std::numeric_limits<int64_t>::max()).ToLocalDateTime(), 0);
  EXPECT_EQ(TVellFileTime(-1).ToUTCDateTime(), TUTCDateTime());
  EXPECT_FALSE(TVellFileTime::FromVariant(std::nullopt).IsValid());
  // A date in a variant is taken as local time: noon in Berlin's summer is 10:00 UTC.
  EXPECT_EQ(TVellFileTime::FromVariant(EncodeDateTime(2024, 7, 1, 12)), Utc(2024, 7, 1, 10));
}

// Swallows all messages and reports the debug log as active, which is the one answer that makes
// failed conversions raise instead of returning 0.
class TDebugLogSink : public IMessageSink {
public:
  void Write(std::string_view, TMessageLevel, std::string_view) override {}
  void HandleException(std::exception_ptr, std::string_view) override {}
  bool DebugLogActive() const override { return true; }
  void DebugLog(std::string_view, int) override {}
};

TEST_F(DateFixture, ConversionErrorsRaiseOnlyWhileTheDebugLogIsActive) {
  // The sink is shared by the whole process, so the current one is kept and put back at the end of
  // the test.
  auto old = GetMessageSink();
  SetMessageSink(std::make_shared<TDebugLogSink>());
  try {
    // The result is dropped because the exception is what counts. Reaching the next line means
    // that nothing was thrown.
    TVellFileTime(-7).ToLocalDateTime();
    ADD_FAILURE() << "no exception";
  } catch (const EDateTimeException& e) {
    // The text names the conversion and the raw tick count, so a log entry shows which value
    // failed.
    EXPECT_STREQ(e.what(), "EConvertError in TVellFileTime.Implicit(TVellFileTime): TDateTime. "
                           "pSource = \"-7\"");
  }
  EXPECT_THROW(TVellFileTime(std::numeric_limits<int64_t>::max()).ToLocalDateTime(),
               EDateTimeException);
  EXPECT_EQ(TVellFileTime().ToLocalDateTime(), 0); // "no date" is no error
  // EXPECT and ADD_FAILURE do not leave the function, so a failed check above still gets here. An
  // ASSERT would return early and leave the test sink in place for later tests.
  SetMessageSink(old);
}

TEST_F(DateFixture, UtcDateTimeConvertsThroughTheZone) {
  TDateTime local = EncodeDateTime(2024, 7, 1, 12);
  TUTCDateTime utc = TUTCDateTime::FromLocal(local);
  // fData holds the UTC wall-clock time in the same day-and-fraction form as a local date-time,
  // here two hours behind Berlin's summer time.
  EXPECT_EQ(utc.fData, EncodeDateTime(2024, 7, 1, 10));
  EXPECT_EQ(utc.ToLocal(), local);
  // Zero stands for "no date" and must stay zero both ways. Applying the zone offset to it would
  // make it look like a real time.
  EXPECT_EQ(TUTCDateTime::FromLocal(0), TUTCDateTime());
  EXPECT_EQ(TUTCDateTime().ToLocal(), 0);
  // The date comes from utc and the time of day from the argument, whose own date in 2000 is
  // ignored.
  TUTCDateTime replaced = utc.ReplaceTime(TUTCDateTime(EncodeDateTime(2000, 1, 1, 18, 30)));
  // Date and time are joined as doubles, so the last bits may differ. The tolerance of 1e-9 days
  // is below a tenth of a millisecond.
  EXPECT_NEAR(replaced.fData, EncodeDateTime(2024, 7, 1, 18, 30), 1e-9);
  EXPECT_EQ(utc.ExtractDate(), EncodeDateTime(2024, 7, 1));
}

// --- Reading text ---------------------------------------------------------------

TEST_F(DateFixture, FromStringReadsTheLocaleFormAndGivesNoDateForAnythingElse) {
  struct TCase {
    const char* Text;
    TDateTime Expected;
  };
  // A two-digit year 24 becomes 2024, blanks around the text are skipped, and fractions of a
  // second may follow a comma or a point whatever the decimal separator of the settings.
  const TCase valid[] = {
      {"15.03.2024 13:45", EncodeDateTime(2024, 3, 15, 13, 45)},
      {"15.03.2024", EncodeDateTime(2024, 3, 15)},
      {"  1.3.2024  ", EncodeDateTime(2024, 3, 1)},
      {"15.03.24", EncodeDateTime(2024, 3, 15)},
      {"15.03.2024 13:45:30,5", EncodeDateTime(2024, 3, 15, 13, 45, 30, 500)},
      {"15.03.2024 13:45:30.25", EncodeDateTime(2024, 3, 15, 13, 45, 30, 250)},
      {"29.02.2024 23:59:59", EncodeDateTime(2024, 2, 29, 23, 59, 59)},
  };
  // Both sides end as file times, so the text has to be read as local time of the zone in force.
  for (const auto& c : valid)
    EXPECT_EQ(TVellFileTime::FromString(c.Text), TVellFileTime::FromDateTime(c.Expected)) << c.Text;

  // The rows cover days and times outside the calendar, missing fields, a separator without a
  // field after it, trailing text, a day number too large for an integer, a five-digit year and
  // foreign separators. The ISO form is refused here as well; TryParseXmlDateTime reads that one.
  const char* invalid[] = {"",
                           "   ",
                           "garbage",
                           "31.02.2024",
                           "29.02.2023",
                           "32.01.2024",
                           "00.01.2024",
                           "15.13.2024",
                           "15.03.2024 25:00",
                           "15.03.2024 13:60",
                           "15.03.2024x",
                           "15..2024",
                           "15.03",
                           "15.03.",
                           "15.03.2024 13",
                           "15.03.2024 13:",
                           "15.03.2024 13:45:",
                           "15.03.2024 13:45:30,",
                           "15.03.12345",
                           "99999999999999999999.1.2024",
                           "15.03.2024 13:45 13:45",
                           "15/03/2024",
                           "2024-03-15T13:45:00"};
  for (const char* text : invalid)
    EXPECT_FALSE(TVellFileTime::FromString(text).IsValid()) << '"' << text << '"';
}

TEST(DateTextTest, ReadsTwelveHourTimesAndTimesWithoutDate) {
  // The settings are passed in with each call, so this test needs neither the fixture nor the
  // settings of the process.
  TFormatSettings us = UsSettings();
  struct TCase {
    const char* Text;
    TDateTime Expected;
  };
  // 12 AM is hour 0 and 12 PM is hour 12. The marker may be in lower case or touch the minutes. A
  // time without a date falls on day zero, 1899-12-30.
  const TCase valid[] = {
      {"3/15/2024 1:45 PM", EncodeDateTime(2024, 3, 15, 13, 45)},
      {"3/15/2024 12:00 AM", EncodeDateTime(2024, 3, 15, 0, 0)},
      {"3/15/2024 12:30 pm", EncodeDateTime(2024, 3, 15, 12, 30)},
      {"3/15/2024 1:45PM", EncodeDateTime(2024, 3, 15, 13, 45)},
      {"13:45", EncodeDateTime(1899, 12, 30, 13, 45)},
  };
  for (const auto& c : valid) {
    TDateTime value = 0;
    ASSERT_TRUE(TryStrToDateTime(c.Text, value, us)) << c.Text;
    EXPECT_EQ(value, c.Expected) << c.Text;
  }
  // With a marker the hour must be 1 to 12, so 13:45 PM and 0:30 AM fail. 15/3/2024 fails because
  // the first field is the month in this format, and a marker alone is no time.
  for (const char* text :
       {"3/15/2024 13:45 PM", "3/15/2024 0:30 AM", "3/15/2024 1:45 XM", "15/3/2024", "PM"}) {
    TDateTime value = 0;
    EXPECT_FALSE(TryStrToDateTime(text, value, us)) << text;
  }
  EXPECT_THROW(StrToDateTime("nope", us), EConvertError);
}

// --- Formatting ---------------------------------------------------------------------

// Locales whose dates and times carry a unit word after each field, or a
// separator with a blank: what the program writes in them reads back.
TEST(DateTextTest, ReadsBackDatesAndTimesOfLocalesWithUnitWords) {
  struct TCase {
    const char* Locale;
    const char* DateFormat;
    const char* TimeFormat;
    const char* Written; // 2024-03-05 14:07:09
  };
  // The Hungarian date ends in a point, which has to survive next to the blank before the time.
  // The Japanese and Korean unit words are several bytes per character in UTF-8. "%T" is the short
  // way to write "%H:%M:%S".
  const TCase cases[] = {
      {"Hungarian", "%Y. %m. %d.", "%H:%M:%S", "2024. 03. 05. 14:07:09"},
      {"Japanese", "%Y年%m月%d日", "%H時%M分%S秒", "2024年03月05日 14時07分09秒"},
      {"Korean", "%Y년 %m월 %d일", "%H시 %M분 %S초", "2024년 03월 05일 14시 07분 09초"},
      {"German", "%d.%m.%Y", "%T", "05.03.2024 14:07:09"},
  };
  const TDateTime moment = EncodeDateTime(2024, 3, 5, 14, 7, 9);
  for (const auto& c : cases) {
    // Adds the locale's name to each failure below, since the checks in the inner loop print the
    // text alone.
    SCOPED_TRACE(c.Locale);
    TLocaleTexts texts;
    texts.DateFormat = c.DateFormat;
    texts.TimeFormat = c.TimeFormat;
    // The strftime patterns are turned into the notation of FormatDateTime, so formatting and
    // reading below both work from the converted settings.
    const TFormatSettings settings = BuildFormatSettings(texts);
    const std::string dateFormat = settings.ShortDateFormat;
    EXPECT_EQ(FormatDateTime(dateFormat + " " + settings.LongTimeFormat, moment, settings),
              c.Written);
    // What a format leaves out is missing in the value read back: without seconds 14:07:09 becomes
    // 14:07:00, and a date alone becomes midnight.
    const struct {
      std::string Format;
      TDateTime Expected;
    } forms[] = {{dateFormat + " " + settings.LongTimeFormat, moment},
                 {dateFormat + " " + settings.ShortTimeFormat, EncodeDateTime(2024, 3, 5, 14, 7)},
                 {dateFormat, EncodeDateTime(2024, 3, 5)}};
    for (const auto& form : forms) {
      const std::string text = FormatDateTime(form.Format, moment, settings);
      TDateTime value = 0;
      EXPECT_TRUE(TryStrToDateTime(text, value, settings)) << text;
      EXPECT_EQ(value, form.Expected) << text;
      // The second reader accepts the same text. It is handed the same variable, so the comparison
      // has to come before this call.
      EXPECT_TRUE(TryParseDateText(text, value, settings)) << text;
    }
  }
}

TEST(DateTextTest, FormatsEverySpecifierOfTheNotation) {
  TFormatSettings s = TFormatSettings::Invariant();
  // Month 3, day 5, minute 7 and second 9 differ from each other, so a field taken for another one
  // shows up in the text.
  TDateTime value = EncodeDateTime(2024, 3, 5, 14, 7, 9, 45); // a Tuesday
  struct TCase {
    const char* Format;
    const char* Expected;
  };
  // "c" and an empty format both stand for the short date followed by the long time. Quoted text
  // is copied without its quotes, and a quote left open runs to the end. The case of the am/pm
  // specifier decides the case of the marker, and such a specifier also turns "hh" into a 12-hour
  // field.
  const TCase cases[] = {
      {"yyyy-MM-dd", "2024-03-05"},
      {"d/m/yy", "5/3/24"},
      {"dd mmm yyyy", "05 Mar 2024"},
      {"ddd dddd", "Tue Tuesday"},
      {"mmmm", "March"},
      {"hh:nn:ss.zzz", "14:07:09.045"},
      {"h:n:s.z", "14:7:9.45"},
      {"hh:mm", "14:07"}, // "mm" right after an hour is the minute
      {"h:nn am/pm", "2:07 pm"},
      {"h:nn AM/PM", "2:07 PM"},
      {"h:nn a/p", "2:07 p"},
      {"hh:nn ampm", "02:07 PM"},
      {"yyyy-MM-dd\"T\"hh:mm:ss", "2024-03-05T14:07:09"},
      {"'dd' dd", "dd 05"},
      {"\"unterminated", "unterminated"},
      {"c", "03/05/2024 14:07:09"},
      {"", "03/05/2024 14:07:09"},
      {"ddddd", "03/05/2024"},
      {"dddddd", "Tuesday, 05 March 2024"},
      {"t", "14:07"},
      {"tt", "14:07:09"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDateTime(c.Format, value, s), c.Expected) << c.Format;

  // Half past midnight is shown as 12:30 AM and noon as 12:00 PM; hour 0 does not appear on a
  // 12-hour clock.
  EXPECT_EQ(FormatDateTime("hh:nn AMPM", EncodeDateTime(2024, 3, 5, 0, 30), s), "12:30 AM");
  EXPECT_EQ(FormatDateTime("hh:nn AMPM", EncodeDateTime(2024, 3, 5, 12, 0), s), "12:00 PM");
  // "c" leaves the time out when it is exactly midnight.
  EXPECT_EQ(FormatDateTime("c", EncodeDateTime(2024, 3, 5), s), "03/05/2024");
  // The time of day of a negative value comes from the size of its fraction: -1.25 shows 06:00 and
  // not 18:00.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", -1.25, s), "1899-12-29 06:00");
  // "/" in a format is a placeholder for the date separator and not a literal character.
  s.DateSeparator = ".";
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy", value, s), "05.03.2024");
  // Formats of settings that refer to each other end instead of recursing.
  s.ShortDateFormat = "ddddd";
  // "ddddd" stands for ShortDateFormat, which now is "ddddd" itself, and "c" refers to it too.
  EXPECT_NO_THROW(FormatDateTime("c", value, s));
  for (double bad : {std::nan(""), 1e9, -1e9})
    EXPECT_THROW(FormatDateTime("yyyy", bad, s), EConvertError);
}

// Every number of a date text, short and zero-padded, at the ends of its
// range: as printf pads it.
TEST(DateTextTest, NumbersArePaddedAsPrintfPadsThem) {
  const TFormatSettings s = TFormatSettings::Invariant();
  struct TCase {
    int Year, Month, Day, Hour, Minute, Second, Millisecond;
  };
  // Years 100 and 999 need a leading zero in the four-digit form, and year 100 gives "00" as its
  // two-digit form. The times include one-digit and two-digit fields and milliseconds of one, two
  // and three digits.
  const TCase cases[] = {{100, 1, 1, 0, 0, 0, 0},        {199, 12, 31, 23, 59, 59, 999},
                         {100, 2, 28, 9, 5, 7, 7},       {999, 10, 10, 10, 10, 10, 45},
                         {2024, 2, 29, 23, 59, 59, 999}, {9999, 12, 31, 12, 0, 1, 100}};
  for (const TCase& c : cases) {
    const TDateTime value =
        EncodeDateTime(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, c.Millisecond);
    char expected[128];
    // The arguments follow the order of the format string below, each number short and then
    // padded; yyyy and yy come first. The longest text has 45 characters, well within the buffer.
    std::snprintf(expected, sizeof expected,
                  "%04d %02d %d %02d %d %02d %d %02d %d %02d %d %02d %d %03d", c.Year, c.Year % 100,
                  c.Month, c.Month, c.Day, c.Day, c.Hour, c.Hour, c.Minute, c.Minute, c.Second,
                  c.Second, c.Millisecond, c.Millisecond);
    // The minute is written as "n" because "m" right after an hour would be a minute too, while
    // the "m" after the year has to stay the month.
    EXPECT_EQ(FormatDateTime("yyyy yy m mm d dd h hh n nn s ss z zzz", value, s), expected);
  }
}

TEST_F(DateFixture, DateTimeToStringLeavesEarlyDatesEmptyAndReportsBadValues) {
  // The second argument adds the time of day. The third decides about values that are no date:
  // true gives an empty text, false raises.
  EXPECT_EQ(TDateUtils::DateTimeToString(0, true, false), "");
  // The start of 1970 itself still counts as "no date"; half a day later, the same day is shown.
  EXPECT_EQ(TDateUtils::DateTimeToString(kUnixDateDelta, true, false), "");
  EXPECT_EQ(TDateUtils::DateTimeToString(kUnixDateDelta + 0.5, false, false), "01.01.1970");
  EXPECT_EQ(TDateUtils::DateTimeToString(kUnixDateDelta + 0.5, true, false), "01.01.1970 12:00");

  // The value is far outside the calendar. With the third argument true this is silent, and the
  // same call with false raises below.
  EXPECT_EQ(TDateUtils::DateTimeToString(1e20, true, true), "");
  try {
    TDateUtils::DateTimeToString(1e20, true, false);
    ADD_FAILURE() << "no exception";
  } catch (const EInvalidArgumentValue& e) {
    // The message names the parameter and shows the value, and the conversion error that caused it
    // travels along as the inner exception.
    EXPECT_NE(e.Message().find("pDateTime"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("1e+20"), std::string::npos) << e.Message();
    // This has to be an ASSERT, because rethrowing an empty exception pointer on the next line is
    // undefined.
    ASSERT_TRUE(e.InnerException());
    EXPECT_THROW(std::rethrow_exception(e.InnerException()), EConvertError);
  }
  EXPECT_THROW(TDateUtils::DateTimeToString(std::nan(""), TDateFormat::dfDate, false),
               EInvalidArgumentValue);
}

TEST_F(DateFixture, EveryDateFormatWithTheUsersSettings) {
  TDateTime value = EncodeDateTime(2024, 3, 5, 14, 7, 9, 45);
  struct TCase {
    TDateFormat Format;
    const char* Expected;
  };
  // The ISO forms ignore the German separators. The form with a zone adds milliseconds and
  // Berlin's offset on that date, which is +01:00 before the change at the end of March.
  const TCase cases[] = {
      {TDateFormat::dfDate, "05.03.2024"},
      {TDateFormat::dfDateTimeShort, "05.03.2024 14:07"},
      {TDateFormat::dfDateTimeLong, "05.03.2024 14:07:09"},
      {TDateFormat::dfDateTimeISO, "2024-03-05T14:07:09"},
      {TDateFormat::dfDateTimeISOTZD, "2024-03-05T14:07:09.045+01:00"},
      {TDateFormat::dfTimeShort, "14:07"},
      {TDateFormat::dfTimeLong, "14:07:09"},
      {TDateFormat::dfDateISO, "2024-03-05"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TDateUtils::DateTimeToString(value, c.Format, false), c.Expected)
        << EnumIdentifier(c.Format);
    EXPECT_EQ(DateTimeValueToString(value, c.Format), c.Expected);
  }
  EXPECT_THROW(TDateUtils::GetDateFormat(static_cast<TDateFormat>(42)), EUnknownEnumException);
  // The last argument silences bad values but not an unknown format, which raises in either case.
  EXPECT_THROW(TDateUtils::DateTimeToString(value, static_cast<TDateFormat>(42), true),
               EUnknownEnumException);
  // File times are shown in local time: 13:07 UTC is 14:07 in Berlin.
  EXPECT_EQ(Utc(2024, 3, 5, 13, 7).ToString(true), "05.03.2024 14:07");
  EXPECT_EQ(Utc(2024, 3, 5, 13, 7).ToString(TDateFormat::dfDateISO), "2024-03-05");
  EXPECT_EQ(TVellFileTime().ToString(true), "");
}

// Dates of one day asked in a row (as a list's rows ask them) give the
// texts each date gives alone: across midnight, in forms with a time, in
// a short date form that holds a time, and right after the settings change.
TEST_F(DateFixture, DatesAskedInARowGiveTheTextsEachGivesAlone) {
  // The reference text is formatted directly from the format string and the current settings, so
  // it does not depend on which dates were asked before.
  auto alone = [](TDateTime pValue, TDateFormat pFormat) {
    return FormatDateTime(TDateUtils::GetDateFormat(pFormat), pValue, *GetFormatSettings());
  };
  // The list moves within a day and across midnight by a millisecond, and it repeats a value. Text
  // carried over from the wrong day or time would differ from the reference.
  const TDateTime values[] = {EncodeDateTime(2024, 2, 28, 23, 59, 59, 999),
                              EncodeDateTime(2024, 2, 29, 0, 0, 0, 0),
                              EncodeDateTime(2024, 2, 29, 12, 30),
                              EncodeDateTime(2024, 2, 29, 23, 59, 59, 999),
                              EncodeDateTime(2024, 3, 1),
                              EncodeDateTime(2024, 3, 1, 0, 0, 0, 1),
                              EncodeDateTime(2024, 3, 1, 0, 0, 0, 1)};
  auto check = [&](const char* pWhat) {
    // The forms alternate, and dfDate returns after a form with a time, so text of one form must
    // not turn up in another.
    for (TDateFormat format :
         {TDateFormat::dfDate, TDateFormat::dfDateTimeShort, TDateFormat::dfDate,
          TDateFormat::dfDateTimeLong, TDateFormat::dfTimeShort, TDateFormat::dfDateISO})
      for (TDateTime value : values)
        EXPECT_EQ(TDateUtils::DateTimeToString(value, format, false), alone(value, format))
            << pWhat << " " << EnumIdentifier(format) << " " << value;
  };
  check("German");
  TFormatSettings s = GermanSettings();
  s.ShortDateFormat = "dd/mm/yyyy";
  SetFormatSettings(s);
  // This date was asked just before under the old settings. It is asked first after the change,
  // before another call could hide text left from then.
  EXPECT_EQ(TDateUtils::DateTimeToString(values[2], TDateFormat::dfDate, false), "29.02.2024");
  check("another separator");
  s.ShortDateFormat = "dd/mm/yyyy hh:nn"; // a date form with the time in it
  SetFormatSettings(s);
  // Two times of the same day now need different texts, so this date form cannot be answered by
  // the day alone.
  EXPECT_EQ(TDateUtils::DateTimeToString(values[2], TDateFormat::dfDate, false),
            "29.02.2024 12:30");
  EXPECT_EQ(TDateUtils::DateTimeToString(values[3], TDateFormat::dfDate, false),
            "29.02.2024 23:59");
  check("time in the date form");
  // The "h" in quotes is plain text, so this form does not hold a time although it contains the
  // letter.
  s.ShortDateFormat = "ddd dd/mm/yyyy 'h'"; // quoted letters are text
  SetFormatSettings(s);
  check("quoted text");
}

TEST_F(DateFixture, FormatStringsFollowTheSettings) {
  TFormatSettings s = GermanSettings();
  s.ShortDateFormat = "dd/mm/yyyy";
  s.ShortTimeFormat = "h:nn tt";
  SetFormatSettings(s);
  // The result is in the notation with "MM" for months, and "/" has been replaced by the separator
  // of the settings, a point.
  EXPECT_EQ(TDateUtils::GetShortDateFormat(), "dd.MM.yyyy");
  // "tt" in the settings becomes "AMPM", the marker that FormatDateTime understands.
  EXPECT_EQ(TDateUtils::GetDateFormat(TDateFormat::dfTimeShort), "h:nn AMPM");
  EXPECT_EQ(TDateUtils::GetDateFormat(TDateFormat::dfDateTimeISOTZD),
            "yyyy-MM-dd\"T\"hh:mm:ss.sTZD");
  // The two notations swap their letters: months are "mm" in one and "MM" in the other, minutes
  // "nn" and "mm", the day-half marker "am/pm" and "tt". The next check runs the same text
  // backwards.
  EXPECT_EQ(TDateUtils::NativeFormatToIso("dd/mm/yyyy hh:nn am/pm"), "dd.MM.yyyy hh:mm tt");
  EXPECT_EQ(TDateUtils::IsoFormatToNativeFormat("dd.MM.yyyy hh:mm tt"), "dd/mm/yyyy hh:nn am/pm");

  // The kept short date format follows a change of the settings.
  s.ShortDateFormat = "yyyy/mm/dd";
  // Format and separator change together, and both have to show in the result: "/" turns into "-"
  // and "mm" into "MM".
  s.DateSeparator = "-";
  SetFormatSettings(s);
  EXPECT_EQ(TDateUtils::GetShortDateFormat(), "yyyy-MM-dd");

  TFormatSettings iso = TDateUtils::GetISOFormatSettings();
  EXPECT_EQ(iso.DateSeparator, "-");
  EXPECT_EQ(iso.TimeSeparator, ":");
  EXPECT_EQ(iso.ShortDateFormat, "yyyy-MM-dd");
  EXPECT_EQ(iso.LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(iso.DecimalSeparator, ","); // the rest stays the user's

  TDateTime value = EncodeDateTime(2024, 3, 5, 14, 7, 9);
  // The prefixes are the same under any regional settings. They run from year to second with
  // padded fields, so they sort by time as plain text, and hyphens take the place of the colons.
  EXPECT_EQ(TDateUtils::GetPrefixByDate(value), "2024-03-05");
  EXPECT_EQ(TDateUtils::GetPrefixByDateTime(value), "2024-03-05_14-07-09");
  EXPECT_EQ(TDateUtils::GetPrefixByTime(value), "14-07-09");
}

TEST_F(DateFixture, AChosenDateStyleStandsInForTheRegionalFormUntilItIsCleared) {
  SetFormatSettings(UsSettings());
  // Has to be read before the loop sets a style, because GetShortDateFormat returns the chosen
  // style from then on.
  const std::string regional = TDateUtils::GetShortDateFormat();
  const TDateTime value = EncodeDateTime(2024, 3, 5, 14, 7, 9);
  struct TCase {
    std::string_view Style;
    std::string Shown;
  };
  // The expected texts of the refused styles are computed here, while the regional form is still
  // in force.
  const TCase cases[] = {
      {"yyyy-MM-dd", "2024-03-05"},
      {"dd.MM.yyyy", "05.03.2024"},
      {"dd/MM/yyyy", "05/03/2024"},
      {"MM/dd/yyyy", "03/05/2024"},
      // Not a form of a date: the regional one.
      {"hh:nn", TDateUtils::DateTimeToString(regional, value)},
      {" Änderung <&>", TDateUtils::DateTimeToString(regional, value)},
      {"", TDateUtils::DateTimeToString(regional, value)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Style));
    TDateUtils::SetShortDateStyle(c.Style);
    EXPECT_EQ(TDateUtils::DateTimeToString(TDateUtils::GetShortDateFormat(), value), c.Shown);
    // What the user's LC_TIME gives stays known.
    EXPECT_EQ(TDateUtils::GetRegionalShortDateFormat(), regional);
    // Dates typed are read in the same form.
    TDateTime read = 0;
    EXPECT_TRUE(TryParseDateText(c.Shown, read, *GetFormatSettings())) << c.Shown;
    // The text holds no time, so only the day parts can agree.
    EXPECT_EQ(DatePart(read), DatePart(value));
  }
  // An empty style brings the regional form back. The fixture's destructor handles the format
  // settings and the zone but makes no call for the style, so it is cleared here.
  TDateUtils::SetShortDateStyle({});
  EXPECT_EQ(TDateUtils::GetShortDateFormat(), regional);
}

TEST_F(DateFixture, ShortDateFormatIsSafeWhileSettingsChange) {
  TFormatSettings a = GermanSettings();
  TFormatSettings b = UsSettings();
  std::atomic<bool> stop{false};
  // The readers count mismatches, and the main thread checks the total once they are done.
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!stop.load()) {
        std::string format = TDateUtils::GetShortDateFormat();
        // A reader may see the old or the new format but no mixture, such as the pattern of one
        // set with the separator of the other.
        if (format != "dd.MM.yyyy" && format != "M/d/yyyy")
          ++wrong;
      }
    });
  // Even steps set the US settings and odd ones the German settings. The last step is 299, so the
  // German form is what the final check expects.
  for (int i = 0; i < 300; ++i)
    SetFormatSettings(i % 2 == 0 ? b : a);
  // The readers loop until they see this flag, so it must be set before the joins or they would
  // wait forever.
  stop = true;
  for (auto& reader : readers)
    reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(TDateUtils::GetShortDateFormat(), "dd.MM.yyyy");
}

// --- XML-schema and ISO 8601 ---------------------------------------------------------

TEST_F(DateFixture, XmlDateTimeReaderTakesZonesFractionsAndLocalTime) {
  struct TCase {
    const char* Text;
    TVellFileTime Expected;
  };
  // An offset is subtracted to get UTC: 07:30 at -04:30 is 12:00. Fraction digits after the
  // seventh are below a tick and are cut off. 24:00:00 means midnight of the next day. Year 10000
  // is accepted on its first day, as a time in UTC can lie there while a western zone is still in
  // 9999.
  const TCase valid[] = {
      {"2024-03-01T12:00:00Z", Utc(2024, 3, 1, 12)},
      {"2024-03-01T13:00:00+01:00", Utc(2024, 3, 1, 12)},
      {"2024-03-01T07:30:00-04:30", Utc(2024, 3, 1, 12)},
      {"2024-03-01T12:00:00.1234567Z", Utc(2024, 3, 1, 12, 0, 0, 1'234'567)},
      {"2024-03-01T12:00:00.123456789Z", Utc(2024, 3, 1, 12, 0, 0, 1'234'567)},
      {"2024-03-01T12:00:00.5Z", Utc(2024, 3, 1, 12, 0, 0, 5'000'000)},
      {"2024-12-31T24:00:00Z", Utc(2025, 1, 1)},
      {"2024-07-01T12:00:00", Utc(2024, 7, 1, 10)}, // no zone: local time
      {" 2024-02-29T00:00:00Z ", Utc(2024, 2, 29)},
      {"1601-01-01T00:00:00.0000001Z", TVellFileTime(1)},
      {"9999-12-31T23:59:59.9999999Z", TVellFileTime(2'650'467'743'999'999'999)},
      // The end of 9999 in New York, written in UTC.
      {"10000-01-01T04:59:59.999Z", TVellFileTime(2'650'467'923'999'990'000)},
      {"9999-12-31T24:00:00Z", TVellFileTime(2'650'467'744'000'000'000)},
  };
  for (const auto& c : valid) {
    TVellFileTime value;
    ASSERT_TRUE(TryParseXmlDateTime(c.Text, value)) << c.Text;
    EXPECT_EQ(value, c.Expected) << c.Text;
  }
  // Fields need their full width, the "T" and the "Z" are upper case, and seconds are required.
  // Hour 24 is allowed with zero minutes and seconds alone, and an offset of 15 hours is too
  // large. Years before 1601 have no file time.
  const char* invalid[] = {"",
                           "2024-03-01",
                           "2024-3-01T12:00:00Z",
                           "2024-03-01 12:00:00Z",
                           "2024-03-01T12:00Z",
                           "2024-03-01T12:00:00+1:00",
                           "2024-03-01T12:00:00+15:00",
                           "2024-03-01T12:00:00+01",
                           "2023-02-29T00:00:00Z",
                           "2024-03-01T12:00:60Z",
                           "2024-03-01T12:00:00.Z",
                           "2024-03-01T12:00:00Zjunk",
                           "2024-03-01T24:00:01Z",
                           "2024-03-01t12:00:00z",
                           "+2024-03-01T12:00:00Z",
                           "1600-12-31T23:59:59Z",
                           "0000-01-01T00:00:00Z",
                           "2024-03-01T12:00:00+01:0",
                           "10000-01-02T00:00:00Z",
                           "10000-02-01T00:00:00Z",
                           "10000-01-01T00:00:00", // no zone: local time past the largest date-time
                           "10001-01-01T00:00:00Z",
                           "01000-01-01T00:00:00Z",
                           "99999-01-01T00:00:00Z",
                           "100000-01-01T00:00:00Z"};
  for (const char* text : invalid) {
    // The marker value shows that a failed read leaves the caller's variable untouched.
    TVellFileTime value(42);
    EXPECT_FALSE(TryParseXmlDateTime(text, value)) << text;
    EXPECT_EQ(value.Date, 42);
  }
}

TEST_F(DateFixture, AssignFromIsoRaisesAndKeepsTheValueForBadText) {
  TVellFileTime value = Utc(2020, 1, 1);
  value.AssignFromISO("2024-03-01T12:00:00Z");
  EXPECT_EQ(value, Utc(2024, 3, 1, 12));
  // The value from the successful call has to survive the exception, so the text is read
  // completely before anything is assigned.
  EXPECT_THROW(value.AssignFromISO("yesterday"), EConvertError);
  EXPECT_EQ(value, Utc(2024, 3, 1, 12));
}

TEST_F(DateFixture, XmlAndIsoWritersRoundTrip) {
  // The time is written in local time with the offset of that date, +01:00 in March and +02:00 in
  // July, and with three digits of milliseconds even when they are zero.
  EXPECT_EQ(FormatXmlDateTime(Utc(2024, 3, 1, 12)), "2024-03-01T13:00:00.000+01:00");
  EXPECT_EQ(FormatXmlDateTime(Utc(2024, 7, 1, 10, 0, 0, 1'230'000)),
            "2024-07-01T12:00:00.123+02:00");
  // Local mean time is no whole number of minutes: written in UTC instead.
  EXPECT_EQ(FormatXmlDateTime(Utc(1850, 1, 1)), "1850-01-01T00:00:00.000Z");
  // A value that is no date gives an empty text and no exception.
  EXPECT_EQ(FormatXmlDateTime(TVellFileTime(-1)), "");

  // Here the fraction is as long as needed: none for whole seconds, three digits for whole
  // milliseconds, seven when single ticks are left.
  EXPECT_EQ(FormatIsoUtc(Utc(2024, 3, 1, 12)), "2024-03-01T12:00:00Z");
  EXPECT_EQ(FormatIsoUtc(Utc(2024, 3, 1, 23, 59, 59, 9'990'000)), "2024-03-01T23:59:59.999Z");
  EXPECT_EQ(FormatIsoUtc(Utc(2024, 3, 1, 12, 0, 0, 1'234'567)), "2024-03-01T12:00:00.1234567Z");
  EXPECT_EQ(FormatIsoUtc(TVellFileTime()), "");

  for (const char* zone : {"Europe/Berlin", "America/New_York", "UTC"}) {
    TScopedTimeZone::Set(zone);
    // The values are whole milliseconds because FormatXmlDateTime writes no more. 01:30 UTC on
    // October 27 is the second 02:30 in Berlin; it survives the round trip because the offset is
    // part of the text.
    for (TVellFileTime value :
         {Utc(1601, 1, 1, 0, 0, 0, 10'000), Utc(1850, 6, 1, 12), Utc(2024, 3, 31, 1),
          Utc(2024, 10, 27, 1, 30), Utc(9999, 12, 31, 12, 0, 0, 9'990'000)}) {
      TVellFileTime back;
      ASSERT_TRUE(TryParseXmlDateTime(FormatXmlDateTime(value), back)) << zone;
      EXPECT_EQ(back, value) << zone << " " << FormatXmlDateTime(value);
      // Three more ticks, 300 ns, force the seven-digit fraction, which the UTC form has to carry
      // without loss.
      ASSERT_TRUE(TryParseXmlDateTime(FormatIsoUtc(value + 3), back));
      EXPECT_EQ(back, value + 3) << FormatIsoUtc(value + 3);
    }
  }
}

// --- Comparisons, distances and relative texts ---------------------------------------

TEST(FileTimeTest, CompareHonoursTheResolutionAndComparesUnsigned) {
  TVellFileTime a(133'000'000'000'000'000);
  TVellFileTime b = a + kSecond;
  // Times closer than the resolution count as equal. One second apart is equal at two seconds, but
  // different at exactly one second.
  EXPECT_EQ(a.Compare(b, 2 * kSecond), 0);
  EXPECT_EQ(a.Compare(b, kSecond), -1); // "by at least" the resolution
  EXPECT_EQ(b.Compare(a, kSecond / 2), 1);
  EXPECT_EQ(a.Compare(a, 0), 0);
  // The ticks are compared as unsigned numbers, so -1 is the largest value and sorts after every
  // real date.
  EXPECT_TRUE(TVellFileTime(-1) > TVellFileTime(1));
  EXPECT_EQ(TVellFileTime(-1).Compare(TVellFileTime(1), 1), 1);

  // Distances have no sign; either time may be the later one.
  EXPECT_EQ(a.MilliSecondsBetween(b), 1000u);
  EXPECT_EQ(b.SecondsBetween(a), 1u);
  // Minutes are cut off: 119 seconds are one minute.
  EXPECT_EQ(a.MinutesBetween(a + 119 * kSecond), 1u);
  // Hours are rounded, unlike minutes: 1:29:59 gives 1 and 1:30:00 gives 2.
  EXPECT_EQ(a.HoursBetween(a + kHour + 29 * kMinute + 59 * kSecond), 1u);
  EXPECT_EQ(a.HoursBetween(a - kHour - 30 * kMinute), 2u);
}

TEST_F(DateFixture, HumanReadableTextsByDistance) {
  // The present is passed in, so the texts do not depend on the clock. It is 13:00 in Berlin.
  TVellFileTime now = Utc(2024, 3, 13, 12);
  struct TCase {
    const char* What;
    TVellFileTime Value;
    int LeaveBlank;
    const char* Expected;
  };
  // Below 60 seconds the text is "Just now", up to 99 minutes it counts minutes, and from 100
  // minutes hours, rounded: 100 / 60 is 1.67 and gives 2. 30 hours back is 06:00 UTC, shown as
  // 07:00 local time, and four days back the time is left out. LeaveBlank is in seconds and blanks
  // distances below it, not one equal to it.
  const TCase cases[] = {
      {"30 s ago", now - 30 * kSecond, 0, "Just now"},
      {"30 s ahead", now + 30 * kSecond, 0, "Just now"},
      {"59 s", now - 59 * kSecond, 0, "Just now"},
      {"60 s", now - 60 * kSecond, 0, "1 minutes ago"},
      {"99 min", now - 99 * kMinute, 0, "99 minutes ago"},
      {"100 min", now - 100 * kMinute, 0, "2 hours ago"},
      {"23 h", now - 23 * kHour, 0, "23 hours ago"},
      {"30 h", now - 30 * kHour, 0, "12.03.2024 07:00"},
      {"4 days", now - 4 * kDay, 0, "09.03.2024"},
      {"blank below 60 s", now - 30 * kSecond, 60, ""},
      {"not blank from 60 s", now - 60 * kSecond, 60, "1 minutes ago"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Value.ToHumanReadable(c.LeaveBlank, now), c.Expected) << c.What;
  EXPECT_EQ(TVellFileTime::Now().ToHumanReadable(0), "Just now");
}

// --- TDateUtils arithmetic and texts ---------------------------------------------------

TEST(DateUtilsTest, MonthEndsWeekdaysAndEndOfDay) {
  // The end of a day is its last whole second; the milliseconds are zero and not 999.
  EXPECT_EQ(TDateUtils::EndOfDay(EncodeDateTime(2024, 2, 28, 17, 3)),
            EncodeDateTime(2024, 2, 28, 23, 59, 59, 0));
  EXPECT_EQ(TDateUtils::EndOfDay(EncodeDateTime(2024, 2, 28)),
            EncodeDateTime(2024, 2, 28, 23, 59, 59));
  // February 1, 2024 is a Thursday, so the first Monday (weekday 2) is the 5th. Weekday 0 below
  // asks for no particular day and gives the 1st.
  EXPECT_EQ(TDateUtils::GetFirstWeekDayOfNextMonth(EncodeDateTime(2024, 1, 17), 2),
            EncodeDateTime(2024, 2, 5));
  EXPECT_EQ(TDateUtils::GetFirstWeekDayOfNextMonth(EncodeDateTime(2024, 1, 17), 0),
            EncodeDateTime(2024, 2, 1));
  EXPECT_EQ(TDateUtils::GetFirstWeekDayOfNextMonth(EncodeDateTime(2024, 1, 17), 5),
            EncodeDateTime(2024, 2, 1)); // the 1st is already a Thursday
  for (int bad : {8, -1, 100})           // would never match a weekday
    EXPECT_THROW(TDateUtils::GetFirstWeekDayOfNextMonth(EncodeDateTime(2024, 1, 17), bad),
                 EUnknownEnumException);

  // The time of day is kept, as it is for the first day of the next month below.
  EXPECT_EQ(TDateUtils::GetLastDayOfMonth(EncodeDateTime(2024, 2, 10, 8, 30)),
            EncodeDateTime(2024, 2, 29, 8, 30));
  EXPECT_EQ(TDateUtils::GetLastDayOfMonth(EncodeDateTime(2023, 2, 10)),
            EncodeDateTime(2023, 2, 28));
  EXPECT_EQ(TDateUtils::GetLastDayOfMonth(EncodeDateTime(1900, 2, 1)), EncodeDateTime(1900, 2, 28));
  EXPECT_EQ(TDateUtils::GetFirstDayOfNextMonth(EncodeDateTime(2024, 12, 5, 7)),
            EncodeDateTime(2025, 1, 1, 7));

  // Half a day apart is equal within a tolerance of 0.6 days and different within 0.1.
  EXPECT_EQ(TDateUtils::Compare(1.0, 1.5, 0.6), 0);
  EXPECT_EQ(TDateUtils::Compare(1.0, 1.5, 0.1), -1);
  EXPECT_EQ(TDateUtils::Compare(2.0, 1.0, 0.1), 1);
  EXPECT_TRUE(TDateUtils::Equal(1.0, 1.0 + 1e-9, 1e-6));
  EXPECT_NEAR(TDateUtils::NextFullHour(EncodeDateTime(2024, 3, 5, 14, 7)),
              EncodeDateTime(2024, 3, 5, 15), 1e-9);
  EXPECT_EQ(TDateUtils::ExtractDate(EncodeDateTime(2024, 3, 5, 18)), EncodeDateTime(2024, 3, 5));
  EXPECT_DOUBLE_EQ(TDateUtils::ExtractTime(EncodeDateTime(2024, 3, 5, 18)), 0.75);
  // The time of day is not negative even before day zero: -1.25 gives 0.25, which is 06:00.
  EXPECT_DOUBLE_EQ(TDateUtils::ExtractTime(-1.25), 0.25);
}

TEST(DateUtilsTest, SecondsToTimeStringLeavesOutZeroParts) {
  struct TCase {
    int64_t Seconds;
    const char* Expected;
  };
  // 90061 is 86400 + 3600 + 60 + 1, one of each unit, written in the singular. Units with a count
  // of zero are skipped also between others, as in "2 days, 2 minutes", so zero seconds give an
  // empty text.
  const TCase cases[] = {{90061, "1 day, 1 hour, 1 minute, 1 second"},
                         {7200, "2 hours"},
                         {3661, "1 hour, 1 minute, 1 second"},
                         {0, ""},
                         {59, "59 seconds"},
                         {2 * 86400 + 120, "2 days, 2 minutes"}};
  for (const auto& c : cases)
    EXPECT_EQ(TDateUtils::SecondsToTimeString(c.Seconds), c.Expected) << c.Seconds;
}

TEST(DateUtilsTest, WeekdayAndDayOfMonthTexts) {
  // 0 means no weekday and gives an empty text, while other numbers outside 1 to 7 raise.
  EXPECT_EQ(TDateUtils::DayOfWeekToString(0), "");
  EXPECT_EQ(TDateUtils::DayOfWeekToString(1), "Sunday");
  EXPECT_EQ(TDateUtils::DayOfWeekToString(7), "Saturday");
  for (int bad : {8, -1})
    EXPECT_THROW(TDateUtils::DayOfWeekToString(bad), EUnknownEnumException);
  TDaysOfWeek days;
  // The bits are indexed by weekday number from 1, so Saturday is bit 7. The names come out in
  // that order.
  days.set(1).set(2).set(7);
  EXPECT_EQ(TDateUtils::DaysOfWeekToString(days, ", "), "Sunday, Monday, Saturday");

  EXPECT_EQ(TDateUtils::DayOfMonthToString(TDayOfMonth::md_None), "");
  EXPECT_EQ(TDateUtils::DayOfMonthToString(TDayOfMonth::md_15), "15");
  EXPECT_EQ(TDateUtils::DayOfMonthToString(TDayOfMonth::md_Last), "Last");
  EXPECT_THROW(TDateUtils::DayOfMonthToString(static_cast<TDayOfMonth>(40)), EUnknownEnumException);
  TDaysOfMonth month;
  // The last day of the month has its own bit, at the number of md_Last, and is listed after the
  // numbered days.
  month.set(1).set(15).set(static_cast<size_t>(TDayOfMonth::md_Last));
  EXPECT_EQ(TDateUtils::DaysOfMonthToString(month, "; "), "1; 15; Last");

  // The number is written with a decimal point and without a fraction when it is a whole day.
  EXPECT_EQ(TDateUtils::ToSQLString(45351.5), "45351.5");
  EXPECT_EQ(TDateUtils::ToSQLString(45351), "45351");
  // The second argument is a number of days added to the value: 45351.5 + 2 = 45353.5.
  EXPECT_EQ(TDateUtils::ToMSSQLString(45351.5, 2), "45353.5");
}

TEST(DateUtilsTest, EnumerationsNameTheirValues) {
  EXPECT_EQ(EnumIdentifier(TDateFormat::dfDateTimeISOTZD), "dfDateTimeISOTZD");
  EXPECT_EQ(EnumIdentifier(TDateFormat::dfDateISO), "dfDateISO");
  EXPECT_EQ(EnumIdentifier(TDateType::dtNone), "dtNone");
  EXPECT_EQ(EnumIdentifier(TDateValue::dvYears), "dvYears");
  EXPECT_EQ(EnumIdentifier(TDayOfWeek::dwSaturday), "dwSaturday");
  EXPECT_EQ(EnumIdentifier(TDayOfMonth::md_30), "md_30");
  EXPECT_EQ(EnumIdentifier(TDayOfMonth::md_Last), "md_Last");
  // A number without a name gives an empty text and does not raise.
  EXPECT_EQ(EnumIdentifier(static_cast<TDateValue>(9)), "");
  // The message shows the number when the value has no name, and the name when it has one, as the
  // next check shows.
  EXPECT_EQ(UnknownEnum(static_cast<TDayOfWeek>(9)).Message(),
            "Unexpected flag found for enum type TDayOfWeek: 9");
  EXPECT_EQ(UnknownEnum(TDateValue::dvWeeks).Message(),
            "Unexpected flag found for enum type TDateValue: dvWeeks");
}

TEST(DateUtilsTest, DaysBecomeTheUnitThatReadsBest) {
  struct TCase {
    int Days;
    int Count;
    TDateValue Unit;
  };
  // 365 and 730 are exact years, but 364 becomes 12 months and 400 becomes 13, so years are not
  // used for a rough fit. 45 days are one and a half months and come out as 6 weeks, while 31
  // still count as one month. 10 days stay days.
  const TCase cases[] = {
      {60, 2, TDateValue::dvMonths},  {21, 3, TDateValue::dvWeeks},
      {10, 10, TDateValue::dvDays},   {365, 1, TDateValue::dvYears},
      {730, 2, TDateValue::dvYears},  {364, 12, TDateValue::dvMonths},
      {1, 1, TDateValue::dvDays},     {0, 0, TDateValue::dvDays},
      {7, 1, TDateValue::dvWeeks},    {30, 1, TDateValue::dvMonths},
      {31, 1, TDateValue::dvMonths},  {45, 6, TDateValue::dvWeeks},
      {150, 5, TDateValue::dvMonths}, {400, 13, TDateValue::dvMonths},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DaysToTimespanUnit(c.Days), (TTimespanUnitCount{c.Count, c.Unit})) << c.Days;
}

} // namespace
} // namespace norvane
