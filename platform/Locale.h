// The user's date, time and number formats, read from the process locale
// (LC_TIME, LC_NUMERIC) and held in one record that the date and number
// formatting of foundation/ takes, so that nothing above platform/ asks the C
// library about locales and tests can hand in formats of their own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace norvane {

/// Formats for dates, times and numbers. Date and time formats use the
/// program's format notation (foundation/DateUtils.h FormatDateTime): "yyyy",
/// "MM"/"mm" (month, minutes right after an hour), "dd", "hh", "nn", "ss",
/// "zzz", "AMPM", "/" for DateSeparator, ":" for TimeSeparator, quoted text
/// for literals. All texts are UTF-8.
struct TFormatSettings {
  std::string DateSeparator = "/";
  std::string TimeSeparator = ":";
  std::string ShortDateFormat = "MM/dd/yyyy";
  std::string LongDateFormat = "dddd, dd mmmm yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string DecimalSeparator = ".";
  std::string ThousandSeparator = ",";
  /// January first.
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames{"January",   "February", "March",    "April",
                                             "May",       "June",     "July",     "August",
                                             "September", "October",  "November", "December"};
  /// Sunday first, as the weekday numbers 1 (Sunday) to 7 (Saturday).
  std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
  /// A two-digit year read from text is put into the century that brings it
  /// within this many years of the current year (0: always the 1900s/2000s by
  /// the current century).
  int TwoDigitYearCenturyWindow = 50;

  /// The culture-independent settings: US English names, "MM/dd/yyyy",
  /// "hh:nn:ss", "." as decimal separator.
  static TFormatSettings Invariant() { return TFormatSettings{}; }

  bool operator==(const TFormatSettings&) const = default;
};

/// The raw texts a locale gives for its formats (nl_langinfo items), in the
/// C library's strftime notation. Kept apart from reading them so the
/// conversion can be tested with any locale's texts on any machine.
struct TLocaleTexts {
  std::string DateFormat;     // D_FMT, "%d.%m.%Y"
  std::string TimeFormat;     // T_FMT, "%T"
  std::string TimeFormatAmPm; // T_FMT_AMPM, "%I:%M:%S %p"
  std::string DateTimeFormat; // D_T_FMT, "%a %d %b %Y %T %Z"
  std::string AmString, PmString;
  std::string DecimalPoint;       // RADIXCHAR
  std::string ThousandsSeparator; // THOUSEP
  std::array<std::string, 12> MonthNames, AbbrMonthNames;
  std::array<std::string, 7> DayNames, AbbrDayNames; // Sunday first
};

/// Converts a strftime format ("%d.%m.%Y") into the program's format notation
/// ("dd.MM.yyyy"). "%r" expands to pAmPmFormat, "%X" to pTimeFormat, "%x" to
/// pDateFormat; letters that are no conversion are quoted; conversions the
/// notation has no counterpart for (time zone, week and day numbers of the
/// year) are left out.
std::string StrftimeToFormat(std::string_view pStrftime, std::string_view pAmPmFormat = {},
                             std::string_view pTimeFormat = {}, std::string_view pDateFormat = {});

/// Builds format settings from a locale's texts: the short date format and the
/// date separator from D_FMT, the long date format from D_T_FMT without its
/// time and zone, the long time format from T_FMT, the short time format the
/// same without seconds. Empty texts keep the invariant value.
TFormatSettings BuildFormatSettings(const TLocaleTexts& pTexts);

/// Reads the texts of the named locale ("" for the user's environment, as
/// setlocale(LC_ALL, "") would take them; "C"), converted to UTF-8. Does not
/// change the process's own locale. Returns false when the locale is not
/// installed. Thread-safe.
bool TryReadLocaleTexts(const char* pLocaleName, TLocaleTexts& pTexts);

/// Format settings of the named locale; false when it is not installed.
bool TryReadFormatSettings(const char* pLocaleName, TFormatSettings& pSettings);

/// The user's format settings: read from the environment's locale on first
/// use (the "C" locale's when that locale is not installed), or what
/// SetFormatSettings put in place. The snapshot stays valid after a later
/// change. Thread-safe.
std::shared_ptr<const TFormatSettings> GetFormatSettings();

/// Puts settings in place of the user's (start-up, tests). Thread-safe.
void SetFormatSettings(const TFormatSettings& pSettings);

/// Goes back to reading the environment's locale on next use. Thread-safe.
void ResetFormatSettings();

/// Counts the changes of the settings, so that values derived from them can
/// tell that they are stale. Thread-safe.
uint64_t FormatSettingsGeneration() noexcept;

} // namespace norvane
