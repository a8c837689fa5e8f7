// Fixtures of the date tests: an explicit time zone and explicit format
// settings for the length of one test, restored afterwards, so that no test
// depends on the machine's zone or installed locales.
#pragma once

#include "foundation/DateUtils.h"
#include "platform/Locale.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace norvane::testing {

/// Sets TZ (and tzset) for its lifetime.
class TScopedTimeZone {
public:
  explicit TScopedTimeZone(const char* pZone) {
    if (const char* old = std::getenv("TZ"))
      fOld = old;
    Set(pZone);
  }
  ~TScopedTimeZone() {
    if (fOld)
      setenv("TZ", fOld->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static void Set(const char* pZone) {
    setenv("TZ", pZone, 1);
    tzset();
  }

private:
  std::optional<std::string> fOld;
};

/// German-style settings: "dd.MM.yyyy", "hh:nn", "," as decimal separator.
inline TFormatSettings GermanSettings() {
  TFormatSettings s = TFormatSettings::Invariant();
  s.ShortDateFormat = "dd.MM.yyyy";
  s.DateSeparator = ".";
  s.LongDateFormat = "dddd, d. mmmm yyyy";
  s.ShortTimeFormat = "hh:nn";
  s.LongTimeFormat = "hh:nn:ss";
  s.DecimalSeparator = ",";
  s.ThousandSeparator = ".";
  s.LongMonthNames = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                      "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  s.LongDayNames = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                    "Donnerstag", "Freitag", "Samstag"};
  return s;
}

/// US-style settings: "M/d/yyyy", 12-hour times.
inline TFormatSettings UsSettings() {
  TFormatSettings s = TFormatSettings::Invariant();
  s.ShortDateFormat = "M/d/yyyy";
  s.ShortTimeFormat = "h:nn AMPM";
  s.LongTimeFormat = "h:nn:ss AMPM";
  return s;
}

/// A test in Europe/Berlin with German settings; both restored afterwards.
class DateFixture : public ::testing::Test {
protected:
  DateFixture() : fZone("Europe/Berlin"), fOldSettings(*GetFormatSettings()) {
    SetFormatSettings(GermanSettings());
  }
  ~DateFixture() override { SetFormatSettings(fOldSettings); }

  static TVellFileTime Utc(int pYear, int pMonth, int pDay, int pHour = 0, int pMinute = 0,
                           int pSecond = 0, uint32_t pTicks = 0) {
    TDateTimeParts p;
    p.Year = pYear;
    p.Month = pMonth;
    p.Day = pDay;
    p.Hour = pHour;
    p.Minute = pMinute;
    p.Second = pSecond;
    p.Ticks = pTicks;
    return TVellFileTime::FromParts(p, false);
  }

  TScopedTimeZone fZone;
  TFormatSettings fOldSettings;
};

} // namespace norvane::testing
