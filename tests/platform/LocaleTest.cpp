// The user's formats: conversion of a locale's strftime texts into the
// program's format notation, reading a locale, and the process-wide settings.
#include "platform/Locale.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace norvane {
namespace {

// Feeds strftime texts to StrftimeToFormat and whole TLocaleTexts records to BuildFormatSettings,
// and compares what comes back with literal texts; this pair of input and expected text serves two
// of the tables. GermanTexts supplies a full record to the tests that need realistic settings. The
// last two tests replace the settings the whole process shares, so they take a snapshot first and
// set it again at the end.
struct TStrftimeCase {
  const char* Strftime;
  const char* Expected;
};

TEST(LocaleTest, StrftimeFormatsBecomeTheProgramsNotation) {
  // Months are "MM" as numbers and "mmm" or "mmmm" as names, which leaves "nn" for minutes. "%H"
  // and "%I" both give "hh", so only "AMPM" tells a twelve-hour clock. Literal letters are quoted
  // together with the blanks beside them, as in dd" de "mmmm, while separators, digits and 年 stand
  // bare.
  const TStrftimeCase cases[] = {
      {"%d.%m.%Y", "dd.MM.yyyy"},
      {"%m/%d/%y", "MM/dd/yy"},
      {"%Y-%m-%d", "yyyy-MM-dd"},
      {"%F", "yyyy-MM-dd"},
      {"%D", "MM/dd/yy"},
      {"%H:%M:%S", "hh:nn:ss"},
      {"%T", "hh:nn:ss"},
      {"%I:%M:%S %p", "hh:nn:ss AMPM"},
      {"%e %b %Y", "d mmm yyyy"},
      {"%A, %B %d", "dddd, mmmm dd"},
      {"%Y年%m月%d日", "yyyy年MM月dd日"},
      {"%d de %B de %Y", "dd\" de \"mmmm\" de \"yyyy"},
      {"%-d.%-m.%Y", "d.M.yyyy"}, // "-": no leading zero
      {"%Ey %Od", "yy dd"},       // alternative-numeral modifiers
      {"100%% %Y", "100% yyyy"},
      {"%H%Z", "hh"},    // zone names have no counterpart
      {"%Y %", "yyyy "}, // a lone "%" at the end is dropped, not read past
      {"it's %H", "\"it's \"hh"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StrftimeToFormat(c.Strftime), c.Expected) << c.Strftime;
}

TEST(LocaleTest, CompositeItemsExpandToTheLocalesOtherFormats) {
  // The arguments after the format are the locale's own texts for "%r", "%X" and "%x", in that
  // order.
  EXPECT_EQ(StrftimeToFormat("%r", "%I:%M:%S %p"), "hh:nn:ss AMPM");
  EXPECT_EQ(StrftimeToFormat("%x %X", {}, "%H.%M", "%d.%m.%Y"), "dd.MM.yyyy hh.nn");
  // Items that refer to each other end instead of recursing for ever.
  EXPECT_EQ(StrftimeToFormat("%r", "%r"), "");
}

TLocaleTexts GermanTexts() {
  TLocaleTexts texts;
  texts.DateFormat = "%d.%m.%Y";
  texts.TimeFormat = "%T";
  // The long date is cut from this text: "%T" and "%Z" fall away with the blanks before them,
  // which leaves "ddd dd mmm yyyy".
  texts.DateTimeFormat = "%a %d %b %Y %T %Z";
  texts.DecimalPoint = ",";
  texts.ThousandsSeparator = ".";
  texts.MonthNames = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                      "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  texts.AbbrMonthNames = {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun",
                          "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
  texts.DayNames = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                    "Donnerstag", "Freitag", "Samstag"};
  texts.AbbrDayNames = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
  return texts;
}

TEST(LocaleTest, SettingsFromGermanTexts) {
  TFormatSettings settings = BuildFormatSettings(GermanTexts());
  EXPECT_EQ(settings.ShortDateFormat, "dd.MM.yyyy");
  // No field of the texts names a separator for dates; it is taken from the literal between the
  // parts of the date format.
  EXPECT_EQ(settings.DateSeparator, ".");
  EXPECT_EQ(settings.LongDateFormat, "ddd dd mmm yyyy");
  EXPECT_EQ(settings.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(settings.ShortTimeFormat, "hh:nn");
  EXPECT_EQ(settings.TimeSeparator, ":");
  EXPECT_EQ(settings.DecimalSeparator, ",");
  EXPECT_EQ(settings.ThousandSeparator, ".");
  EXPECT_EQ(settings.LongMonthNames[2], "März");
  EXPECT_EQ(settings.ShortDayNames[0], "So");
  // No AM/PM texts in the locale: the invariant ones stay.
  EXPECT_EQ(settings.TimeAMString, "AM");
}

TEST(LocaleTest, SettingsFromTwelveHourAndOtherSeparators) {
  TLocaleTexts us;
  us.DateFormat = "%m/%d/%Y";
  // "%r" has no meaning of its own here; it resolves through TimeFormatAmPm, so both fields must
  // be filled to get "hh:nn:ss AMPM".
  us.TimeFormat = "%r";
  us.TimeFormatAmPm = "%I:%M:%S %p";
  us.DateTimeFormat = "%a %d %b %Y %r %Z";
  us.AmString = "AM";
  us.PmString = "PM";
  TFormatSettings settings = BuildFormatSettings(us);
  EXPECT_EQ(settings.LongTimeFormat, "hh:nn:ss AMPM");
  EXPECT_EQ(settings.ShortTimeFormat, "hh:nn AMPM");
  EXPECT_EQ(settings.LongDateFormat, "ddd dd mmm yyyy");
  EXPECT_EQ(settings.ThousandSeparator, ""); // the locale's own "no grouping"

  TLocaleTexts finnish;
  finnish.DateFormat = "%d.%m.%Y";
  finnish.TimeFormat = "%H.%M.%S";
  settings = BuildFormatSettings(finnish);
  EXPECT_EQ(settings.TimeSeparator, ".");
  EXPECT_EQ(settings.ShortTimeFormat, "hh.nn");

  TLocaleTexts chinese;
  chinese.DateFormat = "%Y年%m月%d日";
  settings = BuildFormatSettings(chinese);
  EXPECT_EQ(settings.DateSeparator, "年"); // a whole UTF-8 sequence, not one byte of it
}

TEST(LocaleTest, ShortTimeDropsTheSecondsWithTheirUnitOrTheirSeparator) {
  // The short time is the long one without its seconds: "hh:nn:ss AMPM" loses ":ss" and becomes
  // "hh:nn AMPM". Where a unit follows the seconds, as in "%S秒", that unit goes with them and the
  // minutes keep theirs.
  struct TCase {
    const char* TimeFormat;
    const char* ShortTime;
  } cases[] = {
      {"%H:%M:%S", "hh:nn"},
      {"%I:%M:%S %p", "hh:nn AMPM"},
      {"%k,%M,%S", "h,nn"},
      {"%H時%M分%S秒", "hh時nn分"}, // not "hh時nn秒": minutes with the seconds' unit
      {"%p %I시 %M분 %S초", "AMPM hh시 nn분"},
      {"%Hh%Mm%Ss", "hh\"h\"nn\"m\""},
      {"%H:%M:%S Uhr", "hh:nn\" Uhr\""}, // a word for the whole time stays
      {"%H:%M", "hh:nn"},
  };
  for (const auto& c : cases) {
    TLocaleTexts texts;
    texts.TimeFormat = c.TimeFormat;
    EXPECT_EQ(BuildFormatSettings(texts).ShortTimeFormat, c.ShortTime) << c.TimeFormat;
  }
}

TEST(LocaleTest, ShortDatesShowFourDigitYearsAndKeepTheirLiterals) {
  // The widening belongs to BuildFormatSettings: StrftimeToFormat alone turns "%D" into
  // "MM/dd/yy", and only the short date built from it shows "yyyy".
  const TStrftimeCase cases[] = {
      {"%m/%d/%y", "MM/dd/yyyy"},
      {"%d.%m.%Y", "dd.MM.yyyy"},
      {"%y年%m月%d日", "yyyy年MM月dd日"},
      {"%D", "MM/dd/yyyy"},
      {"'y' %y", "\"'y' \"yyyy"}, // a quoted "y" is text, not a year
  };
  for (const auto& c : cases) {
    TLocaleTexts texts;
    texts.DateFormat = c.Strftime;
    EXPECT_EQ(BuildFormatSettings(texts).ShortDateFormat, c.Expected) << c.Strftime;
  }
}

TEST(LocaleTest, EmptyTextsKeepTheInvariantSettings) {
  TFormatSettings settings = BuildFormatSettings(TLocaleTexts{});
  TFormatSettings invariant = TFormatSettings::Invariant();
  // An empty thousands separator is taken as it stands, unlike the other empty texts, which fall
  // back to the invariant values; the expected record has to be changed to match.
  invariant.ThousandSeparator = "";
  EXPECT_EQ(settings, invariant);
}

TEST(LocaleTest, ReadsTheCLocaleAndRefusesOneThatIsNotInstalled) {
  TFormatSettings settings;
  // An assertion rather than an expectation, since the checks below read what this call filled in.
  ASSERT_TRUE(TryReadFormatSettings("C", settings));
  // The C locale's two-digit year is widened: a list of files spans decades.
  EXPECT_EQ(settings.ShortDateFormat, "MM/dd/yyyy");
  EXPECT_EQ(settings.DateSeparator, "/");
  EXPECT_EQ(settings.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(settings.DecimalSeparator, ".");
  EXPECT_EQ(settings.LongMonthNames[0], "January");
  EXPECT_EQ(settings.ShortDayNames[6], "Sat");

  TFormatSettings untouched = TFormatSettings::Invariant();
  // On failure the record passed in must keep its contents, so a caller can go on with what it
  // had.
  EXPECT_FALSE(TryReadFormatSettings("xx_NO.no-such-codeset", untouched));
  EXPECT_EQ(untouched, TFormatSettings::Invariant());
}

TEST(LocaleTest, SetAndResetChangeTheGenerationAndTheSnapshot) {
  auto before = GetFormatSettings();
  // A copy by value, so that the comparison after the change would notice if SetFormatSettings
  // wrote into the object that "before" points to.
  const TFormatSettings copy = *before;
  uint64_t generation = FormatSettingsGeneration();
  TFormatSettings german = BuildFormatSettings(GermanTexts());
  SetFormatSettings(german);
  EXPECT_GT(FormatSettingsGeneration(), generation);
  EXPECT_EQ(GetFormatSettings()->ShortDateFormat, "dd.MM.yyyy");
  // A snapshot taken before stays as it was.
  EXPECT_EQ(*before, copy);
  // Read anew, so that the reset has to raise the number by itself and cannot pass on the strength
  // of the earlier set.
  generation = FormatSettingsGeneration();
  ResetFormatSettings();
  EXPECT_GT(FormatSettingsGeneration(), generation);
  ASSERT_NE(GetFormatSettings(), nullptr);
  SetFormatSettings(*before);
}

TEST(LocaleTest, ConcurrentReadersSeeWholeSettings) {
  TFormatSettings a = TFormatSettings::Invariant();
  TFormatSettings b = BuildFormatSettings(GermanTexts());
  auto before = GetFormatSettings();
  // Must come before the readers start: the settings found at entry may equal neither a nor b, and
  // a reader that saw them would count them as torn.
  SetFormatSettings(a);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto settings = GetFormatSettings();
        // A mixture of both records equals neither of them, so a half-replaced record is what this
        // counts.
        if (!(*settings == a) && !(*settings == b))
          ++torn;
      }
    });
  for (int i = 0; i < 500; ++i)
    SetFormatSettings(i % 2 == 0 ? a : b);
  // The readers are stopped and joined before the earlier settings return; one still running would
  // see those and count them as torn.
  stop = true;
  for (auto& reader : readers)
    reader.join();
  EXPECT_EQ(torn.load(), 0);
  SetFormatSettings(*before);
}

} // namespace
} // namespace norvane
