// Formatting and reading of date-times: the program's format notation, the
// text a user types, and the XML-schema / ISO 8601 forms.
#include "foundation/DateUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/detail/DateCalendar.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fmt/format.h>

namespace norvane {

using namespace detail;

namespace {

// Folds ASCII letters only. Other bytes, including those of UTF-8 sequences, pass unchanged, so
// localized texts are compared byte for byte and the result does not depend on the C locale.
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// pPos must not exceed the length of pText: the remaining length is an unsigned subtraction and
// would wrap around. A pPos equal to the length is fine and matches only an empty prefix.
bool StartsWithNoCase(std::string_view pText, size_t pPos, std::string_view pPrefix) {
  if (pText.size() - pPos < pPrefix.size())
    return false;
  for (size_t i = 0; i < pPrefix.size(); ++i)
    if (Upper(pText[pPos + i]) != Upper(pPrefix[i]))
      return false;
  return true;
}

// Counts how often the letter at pPos repeats from there, ignoring case, so "yyyy" gives 4 and
// "Mm" gives 2. pPos must lie inside the format; the result is then at least 1, which keeps the
// formatting loop moving.
size_t RunLength(std::string_view pFormat, size_t pPos) {
  char c = Upper(pFormat[pPos]);
  size_t end = pPos;
  while (end < pFormat.size() && Upper(pFormat[end]) == c)
    ++end;
  return end - pPos;
}

/// Whether an AM/PM specifier follows, which makes hours 12-hour ones.
bool HasAmPmAfter(std::string_view pFormat, size_t pPos) {
  for (size_t i = pPos; i < pFormat.size(); ++i) {
    char c = pFormat[i];
    // Quoted text is literal, so an "am/pm" inside quotes must not switch the hour to the 12-hour
    // clock. An unclosed quote makes the whole rest literal, which ends the search.
    if (c == '"' || c == '\'') {
      size_t close = pFormat.find(c, i + 1);
      if (close == std::string_view::npos)
        return false;
      i = close;
      continue;
    }
    if (StartsWithNoCase(pFormat, i, "am/pm") || StartsWithNoCase(pFormat, i, "a/p") ||
        StartsWithNoCase(pFormat, i, "ampm"))
      return true;
  }
  return false;
}

// pDigits is a minimum width: 7 with 2 digits gives "07", while 123 with 2 digits is written
// whole.
void AppendNumber(std::string& pOut, int pValue, size_t pDigits) {
  if (pValue < 0) {
    // Rare (years before 1): the sign goes before the zeros.
    fmt::format_to(std::back_inserter(pOut), "{:0{}}", pValue, std::max<size_t>(pDigits, 1));
    return;
  }
  // Every cell of a date column comes here several times: digits by hand.
  char digits[16];
  char* end = std::to_chars(digits, digits + sizeof digits, pValue).ptr;
  const size_t length = static_cast<size_t>(end - digits);
  if (pDigits > length)
    pOut.append(pDigits - length, '0');
  pOut.append(digits, length);
}

// Walks the format once and appends to pOut. Each case sets count to the characters its specifier
// takes up, and the loop end advances by it. The specifiers c, ddddd, dddddd and t call this
// function again with a format from the settings. p must come from a decoder, because Month and
// DayOfWeek index the name tables with 1 subtracted.
void AppendFormatted(std::string& pOut, std::string_view pFormat, const TDateTimeParts& p,
                     bool pHasTime, const TFormatSettings& s, int pDepth) {
  // The caller starts at depth 0, so two nested levels are written and a third yields nothing. A
  // short date format that itself contains "c" therefore ends instead of recursing without limit.
  if (pDepth > 2)
    return; // settings whose formats refer to each other
  // The last letter specifier seen, which decides whether "m" is a month or a minute. Separators
  // and quoted texts leave it alone, so the "mm" in "hh:mm" still follows an hour.
  char lastToken = ' ';
  for (size_t i = 0; i < pFormat.size();) {
    char c = pFormat[i];
    char token = Upper(c);
    if (c == '"' || c == '\'') {
      size_t close = pFormat.find(c, i + 1);
      // Without a closing quote the rest of the format is taken as literal text, and i lands on
      // the end of the format rather than past it.
      size_t end = close == std::string_view::npos ? pFormat.size() : close;
      pOut.append(pFormat.substr(i + 1, end - i - 1));
      i = end == pFormat.size() ? end : end + 1;
      continue;
    }
    size_t count = 1;
    switch (token) {
    case '/':
      pOut += s.DateSeparator;
      break;
    case ':':
      pOut += s.TimeSeparator;
      break;
    case 'C':
      AppendFormatted(pOut, s.ShortDateFormat, p, pHasTime, s, pDepth + 1);
      // A date-time at midnight is written as the date alone; the caller works out pHasTime from
      // the decoded fields.
      if (pHasTime) {
        pOut += ' ';
        AppendFormatted(pOut, s.LongTimeFormat, p, pHasTime, s, pDepth + 1);
      }
      break;
    case 'D':
      count = RunLength(pFormat, i);
      if (count <= 2)
        AppendNumber(pOut, p.Day, count);
      else if (count == 3)
        pOut += s.ShortDayNames[p.DayOfWeek - 1];
      else if (count == 4)
        pOut += s.LongDayNames[p.DayOfWeek - 1];
      else if (count == 5)
        AppendFormatted(pOut, s.ShortDateFormat, p, pHasTime, s, pDepth + 1);
      else
        AppendFormatted(pOut, s.LongDateFormat, p, pHasTime, s, pDepth + 1);
      break;
    case 'M':
      count = RunLength(pFormat, i);
      // Only one or two letters can be a minute: "hh:mmm" still writes a month name. Setting the
      // token to 'N' ends the effect of the hour, so in "hh:mm mm" the second "mm" is the month.
      if (lastToken == 'H' && count <= 2) {
        AppendNumber(pOut, p.Minute, count);
        token = 'N';
      } else if (count <= 2) {
        AppendNumber(pOut, p.Month, count);
      } else if (count == 3) {
        pOut += s.ShortMonthNames[p.Month - 1];
      } else {
        pOut += s.LongMonthNames[p.Month - 1];
      }
      break;
    case 'Y':
      count = RunLength(pFormat, i);
      // One or two letters give the last two digits (2005 becomes "05"); three or more give at
      // least four digits.
      if (count <= 2)
        AppendNumber(pOut, p.Year % 100, 2);
      else
        AppendNumber(pOut, p.Year, 4);
      break;
    case 'H': {
      count = RunLength(pFormat, i);
      int hour = p.Hour;
      // On the 12-hour clock hour 0 is written as 12, 13 as 1, and 12 stays 12. The search begins
      // behind the hour's own letters.
      if (HasAmPmAfter(pFormat, i + count)) {
        hour %= 12;
        if (hour == 0)
          hour = 12;
      }
      AppendNumber(pOut, hour, count >= 2 ? 2 : 1);
      break;
    }
    case 'N':
      count = RunLength(pFormat, i);
      AppendNumber(pOut, p.Minute, count >= 2 ? 2 : 1);
      break;
    case 'S':
      count = RunLength(pFormat, i);
      AppendNumber(pOut, p.Second, count >= 2 ? 2 : 1);
      break;
    case 'Z':
      count = RunLength(pFormat, i);
      AppendNumber(pOut, p.Millisecond(), count >= 2 ? 3 : 1);
      break;
    case 'T':
      count = RunLength(pFormat, i);
      AppendFormatted(pOut, count == 1 ? s.ShortTimeFormat : s.LongTimeFormat, p, pHasTime, s,
                      pDepth + 1);
      break;
    case 'A':
      // For "am/pm" and "a/p" the output is cut from the format itself, which keeps its letter
      // case: "AM/PM" at 15:00 gives "PM", "am/pm" gives "pm". Only "ampm" uses the texts of the
      // settings. An "a" that starts none of the three is copied as it is.
      if (StartsWithNoCase(pFormat, i, "am/pm")) {
        pOut.append(pFormat.substr(p.Hour < 12 ? i : i + 3, 2));
        count = 5;
      } else if (StartsWithNoCase(pFormat, i, "a/p")) {
        pOut += pFormat[p.Hour < 12 ? i : i + 2];
        count = 3;
      } else if (StartsWithNoCase(pFormat, i, "ampm")) {
        pOut += p.Hour < 12 ? s.TimeAMString : s.TimePMString;
        count = 4;
      } else {
        pOut += c;
      }
      break;
    default:
      pOut += c;
      break;
    }
    // Only letters are remembered. If ":" or a blank were stored here, the minute in "hh:mm" would
    // be written as the month.
    if (token >= 'A' && token <= 'Z')
      lastToken = token;
    i += count;
  }
}

// --- Reading what a user types -------------------------------------------------

class TScanner {
public:
  explicit TScanner(std::string_view pText) : fText(pText) {}

  bool AtEnd() const { return fPos >= fText.size(); }
  size_t Position() const { return fPos; }
  // pPos must be a position obtained from Position() or 0, as Skip and SkipNoCase rely on fPos
  // never passing the end of the text.
  void Reset(size_t pPos) { fPos = pPos; }

  void SkipBlanks() {
    while (fPos < fText.size() && (fText[fPos] == ' ' || fText[fPos] == '\t'))
      ++fPos;
  }
  // An empty pText counts as not found, so a separator or field literal that the settings lack
  // cannot pass for one that was read.
  bool Skip(std::string_view pText) {
    if (pText.empty() || fText.substr(fPos, pText.size()) != pText)
      return false;
    fPos += pText.size();
    return true;
  }
  bool SkipNoCase(std::string_view pText) {
    if (pText.empty() || !StartsWithNoCase(fText, fPos, pText))
      return false;
    fPos += pText.size();
    return true;
  }
  /// 1 to pMaxDigits ASCII digits.
  bool Number(int& pValue, size_t& pDigits, size_t pMaxDigits) {
    // Fails when a further digit follows the allowed ones, so "123" is no two-digit field instead
    // of being split into 12 and 3. The position has moved even on failure; a caller that wants to
    // try something else must Reset. pMaxDigits has to stay small enough for an int.
    size_t start = fPos;
    int value = 0;
    while (fPos < fText.size() && fPos - start < pMaxDigits && fText[fPos] >= '0' &&
           fText[fPos] <= '9')
      value = value * 10 + (fText[fPos++] - '0');
    pDigits = fPos - start;
    if (pDigits == 0 || (fPos < fText.size() && fText[fPos] >= '0' && fText[fPos] <= '9'))
      return false;
    pValue = value;
    return true;
  }
  char Peek() const { return AtEnd() ? '\0' : fText[fPos]; }

private:
  std::string_view fText;
  size_t fPos = 0;
};

/// The order of day, month and year in a short date format: "DMY", "MDY", "YMD".
std::string DateOrder(std::string_view pFormat) {
  // Collects the first occurrence of each letter outside quotes: "dd.MM.yyyy" gives "DMY". The
  // result has exactly three different letters, because an incomplete format falls back to "MDY";
  // ScanDate indexes it on that ground.
  std::string order;
  for (size_t i = 0; i < pFormat.size() && order.size() < 3; ++i) {
    char c = pFormat[i];
    if (c == '"' || c == '\'') {
      size_t close = pFormat.find(c, i + 1);
      if (close == std::string_view::npos)
        break;
      i = close;
      continue;
    }
    char token = Upper(c);
    if ((token == 'D' || token == 'M' || token == 'Y') && order.find(token) == std::string::npos)
      order += token;
  }
  if (order.size() != 3)
    return "MDY";
  return order;
}

int CurrentYear() {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

/// The literal texts of a format after its first, second and third field
/// ("yyyy年MM月dd日": 年, 月, 日; "yyyy. MM. dd.": ".", ".", "."), quotes
/// removed and blanks trimmed. Locales whose dates and times carry unit words
/// have a different text after each field, not one separator.
struct TFieldLiterals {
  std::string After[3];
};

TFieldLiterals FieldLiterals(std::string_view pFormat, std::string_view pFieldLetters) {
  TFieldLiterals literals;
  std::string current;
  int fields = 0;
  char lastField = 0;
  // Stores the text gathered since the previous field. Text before the first field is dropped, as
  // fields is still 0 then, and a fourth field or later has no slot.
  auto close = [&] {
    if (fields >= 1 && fields <= 3)
      literals.After[fields - 1] = std::string(Trim(current));
    current.clear();
  };
  for (size_t i = 0; i < pFormat.size() && fields <= 3; ++i) {
    char c = pFormat[i];
    char token = Upper(c);
    if (c == '"' || c == '\'') {
      size_t end = pFormat.find(c, i + 1);
      if (end == std::string_view::npos)
        break;
      current += pFormat.substr(i + 1, end - i - 1);
      i = end;
      lastField = 0;
    } else if (pFieldLetters.find(token) != std::string_view::npos) {
      // A run of the same letter is one field. Any literal in between resets lastField, so the
      // same letter after it opens a new field.
      if (token != lastField) {
        close();
        ++fields;
      }
      lastField = token;
    } else if (token >= 'A' && token <= 'Z') {
      break; // AM/PM and other items end the fields' texts
    } else {
      current += c;
      lastField = 0;
    }
  }
  close();
  return literals;
}

/// Skips the settings' separator or the format's own text after a field,
/// and blanks after it.
bool SkipFieldSeparator(TScanner& pScanner, std::string_view pSeparator,
                        std::string_view pLiteral) {
  // The separator of the settings is tried before the format's own text. Blanks are allowed only
  // after it, so "1. 2. 2024" is read but "1 .2.2024" is not.
  if (!pScanner.Skip(pSeparator) && !pScanner.Skip(pLiteral))
    return false;
  pScanner.SkipBlanks();
  return true;
}

// Reads three numbers in the order of the short date format and fills pParts only once all three
// are there. Whether the day and month exist is not checked here; TryEncodeDateTime decides that
// at the end.
bool ScanDate(TScanner& pScanner, const TFormatSettings& s, TDateTimeParts& pParts) {
  std::string order = DateOrder(s.ShortDateFormat);
  TFieldLiterals literals = FieldLiterals(s.ShortDateFormat, "DMY");
  int values[3] = {};
  size_t digits[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && !SkipFieldSeparator(pScanner, s.DateSeparator, literals.After[i - 1]))
      return false;
    if (!pScanner.Number(values[i], digits[i], order[i] == 'Y' ? 4 : 2))
      return false;
  }
  for (int i = 0; i < 3; ++i) {
    if (order[i] == 'D')
      pParts.Day = values[i];
    else if (order[i] == 'M')
      pParts.Month = values[i];
    else {
      pParts.Year = values[i];
      // The count of typed digits decides, not the value, so "0030" stays the year 30. With a
      // current year of 2024 and a window of 50, pivot is 1974 and the base century 1900: "80"
      // becomes 1980, while "30" gives 1930, lies before the pivot and moves to 2030. A window of
      // 0 keeps the current century.
      if (digits[i] <= 2) {
        int pivot = CurrentYear() - s.TwoDigitYearCenturyWindow;
        pParts.Year += pivot / 100 * 100;
        if (s.TwoDigitYearCenturyWindow > 0 && pParts.Year < pivot)
          pParts.Year += 100;
      }
    }
  }
  // A separator after the last field ("1.2.2024." or "2024年3月5日") belongs to it.
  size_t mark = pScanner.Position();
  // The trailing mark is consumed only if the text ends or a blank follows. Otherwise the position
  // goes back, and the mark is left for the caller to reject.
  if ((!pScanner.Skip(s.DateSeparator) && !pScanner.Skip(literals.After[2])) ||
      (!pScanner.AtEnd() && pScanner.Peek() != ' '))
    pScanner.Reset(mark);
  return true;
}

/// Reads "AM"/"PM" (the settings' texts or the English ones); 0 none, 1 AM, 2 PM.
int ScanAmPm(TScanner& pScanner, const TFormatSettings& s) {
  if (pScanner.SkipNoCase(s.TimeAMString) || pScanner.SkipNoCase("AM"))
    return 1;
  if (pScanner.SkipNoCase(s.TimePMString) || pScanner.SkipNoCase("PM"))
    return 2;
  return 0;
}

// Reads an hour and a minute, both required, then optional seconds and a fraction, with AM/PM
// accepted before or after. Without AM/PM the hour is not range-checked here; encoding the result
// does that.
bool ScanTime(TScanner& pScanner, const TFormatSettings& s, TDateTimeParts& pParts) {
  int amPm = ScanAmPm(pScanner, s);
  pScanner.SkipBlanks();
  size_t digits = 0;
  if (!pScanner.Number(pParts.Hour, digits, 2))
    return false;
  TFieldLiterals literals = FieldLiterals(s.LongTimeFormat, "HNMS");
  if (!SkipFieldSeparator(pScanner, s.TimeSeparator, literals.After[0]) ||
      !pScanner.Number(pParts.Minute, digits, 2))
    return false;
  // A time separator after the minute commits to seconds, so "14:05:" is refused. A unit word does
  // not, because it also closes a time that has no seconds.
  bool hasSeconds = pScanner.Skip(s.TimeSeparator);
  if (!hasSeconds && pScanner.Skip(literals.After[1])) {
    // The minutes' own unit word ("14時07分"): seconds may follow or not.
    size_t afterUnit = pScanner.Position();
    pScanner.SkipBlanks();
    hasSeconds = pScanner.Peek() >= '0' && pScanner.Peek() <= '9';
    if (!hasSeconds)
      pScanner.Reset(afterUnit);
  }
  if (hasSeconds) {
    if (!pScanner.Number(pParts.Second, digits, 2))
      return false;
    if (pScanner.Skip(s.DecimalSeparator) || pScanner.Skip(".")) {
      int ms = 0;
      if (!pScanner.Number(ms, digits, 3))
        return false;
      // Scales a short fraction to milliseconds: "5" is read as 5 with one digit and becomes 500,
      // that is 5,000,000 ticks.
      for (size_t i = digits; i < 3; ++i)
        ms *= 10;
      pParts.Ticks = static_cast<uint32_t>(ms) * 10'000;
    }
    pScanner.Skip(literals.After[2]); // "09秒"
  }
  if (amPm == 0) {
    pScanner.SkipBlanks();
    amPm = ScanAmPm(pScanner, s);
  }
  if (amPm != 0) {
    if (pParts.Hour < 1 || pParts.Hour > 12)
      return false;
    // The remainder maps 12 to 0 first, so 12 AM is hour 0, 12 PM is hour 12 and 2 PM is hour 14.
    pParts.Hour = pParts.Hour % 12 + (amPm == 2 ? 12 : 0);
  }
  return true;
}

// --- XML-schema dateTime --------------------------------------------------------

bool Digits(std::string_view pText, size_t& pPos, size_t pCount, int& pValue) {
  if (pText.size() - pPos < pCount)
    return false;
  int value = 0;
  for (size_t i = 0; i < pCount; ++i) {
    char c = pText[pPos + i];
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
  }
  pPos += pCount;
  pValue = value;
  return true;
}

bool Expect(std::string_view pText, size_t& pPos, char pChar) {
  if (pPos >= pText.size() || pText[pPos] != pChar)
    return false;
  ++pPos;
  return true;
}

// pAllTicks takes precedence over pMilliseconds. Milliseconds are cut, not rounded: 9,999,999
// ticks give ".999", so the text never runs into the next second.
std::string IsoText(const TDateTimeParts& p, bool pMilliseconds, bool pAllTicks) {
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", p.Year, p.Month, p.Day,
                                 p.Hour, p.Minute, p.Second);
  if (pAllTicks)
    text += fmt::format(".{:07}", p.Ticks);
  else if (pMilliseconds)
    text += fmt::format(".{:03}", p.Ticks / 10'000);
  return text;
}

} // namespace

std::string FormatDateTime(std::string_view pFormat, TDateTime pValue,
                           const TFormatSettings& pSettings) {
  const TDateTimeParts parts = DecodeDateTime(pValue);
  std::string out;
  // Taken from the decoded fields, not from the fraction of pValue, so a value that rounds to
  // midnight at millisecond precision counts as having no time.
  bool hasTime = parts.Hour != 0 || parts.Minute != 0 || parts.Second != 0 || parts.Ticks != 0;
  AppendFormatted(out, pFormat.empty() ? std::string_view("C") : pFormat, parts, hasTime, pSettings,
                  0);
  return out;
}

bool TryStrToDateTime(std::string_view pText, TDateTime& pValue, const TFormatSettings& pSettings) {
  std::string_view text = Trim(pText);
  if (text.empty())
    return false;
  TScanner scanner(text);
  TDateTimeParts date;
  TDateTimeParts time;
  bool hasDate = ScanDate(scanner, pSettings, date);
  // A text such as "14:30" fails as a date after its first number has been consumed, so reading
  // starts over from the beginning as a time.
  if (!hasDate)
    scanner.Reset(0);
  scanner.SkipBlanks();
  bool hasTime = false;
  if (!scanner.AtEnd()) {
    if (!ScanTime(scanner, pSettings, time))
      return false;
    hasTime = true;
    scanner.SkipBlanks();
  }
  if (!scanner.AtEnd() || (!hasDate && !hasTime))
    return false;
  // A time alone gets day 0 of the date-time count, so the value is just the fraction of a day:
  // "12:00" gives 0.5.
  TDateTimeParts parts = hasDate ? date : TDateTimeParts{1899, 12, 30};
  parts.Hour = time.Hour;
  parts.Minute = time.Minute;
  parts.Second = time.Second;
  parts.Ticks = time.Ticks;
  return TryEncodeDateTime(parts, pValue);
}

TDateTime StrToDateTime(std::string_view pText, const TFormatSettings& pSettings) {
  TDateTime value = 0;
  if (!TryStrToDateTime(pText, value, pSettings))
    throw EConvertError(fmt::format("'{}' is not a valid date and time", pText));
  return value;
}

// Reads the fields from left to right, checks them against the calendar, then converts them to
// ticks. pValue is written only at the very end, so a refused text leaves it unchanged.
bool TryParseXmlDateTime(std::string_view pText, TVellFileTime& pValue) {
  std::string_view text = Trim(pText);
  size_t pos = 0;
  TDateTimeParts p;
  if (!Digits(text, pos, 4, p.Year))
    return false;
  // A fifth digit: the year 10000, as the UTC form of the last hours of 9999
  // in zones west of UTC (checked below).
  int fifth = 0;
  if (p.Year >= 1000 && Digits(text, pos, 1, fifth))
    p.Year = p.Year * 10 + fifth;
  if (!Expect(text, pos, '-') || !Digits(text, pos, 2, p.Month) || !Expect(text, pos, '-') ||
      !Digits(text, pos, 2, p.Day) || !Expect(text, pos, 'T') || !Digits(text, pos, 2, p.Hour) ||
      !Expect(text, pos, ':') || !Digits(text, pos, 2, p.Minute) || !Expect(text, pos, ':') ||
      !Digits(text, pos, 2, p.Second))
    return false;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t start = pos;
    uint32_t ticks = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits beyond the seventh are skipped, not rounded, since a tick is the smallest unit.
      // Shorter fractions are scaled up below: ".5" becomes 5,000,000 ticks.
      if (pos - start < 7)
        ticks = ticks * 10 + static_cast<uint32_t>(text[pos] - '0');
      ++pos;
    }
    if (pos == start)
      return false;
    for (size_t i = pos - start; i < 7; ++i)
      ticks *= 10;
    p.Ticks = ticks;
  }
  bool hasZone = false;
  int offsetSeconds = 0;
  if (pos < text.size()) {
    char sign = text[pos++];
    if (sign == 'Z') {
      hasZone = true;
    } else if (sign == '+' || sign == '-') {
      int hours = 0;
      int minutes = 0;
      // Offsets reach at most 14:00 in either direction, and both hours and minutes need two
      // digits.
      if (!Digits(text, pos, 2, hours) || !Expect(text, pos, ':') ||
          !Digits(text, pos, 2, minutes) || hours > 14 || minutes > 59 ||
          (hours == 14 && minutes != 0))
        return false;
      offsetSeconds = (hours * 60 + minutes) * 60 * (sign == '-' ? -1 : 1);
      hasZone = true;
    } else {
      return false;
    }
  }
  if (pos != text.size() || p.Year < 1)
    return false;
  // "24:00:00" is the midnight that ends the day.
  bool endOfDay = p.Hour == 24 && p.Minute == 0 && p.Second == 0 && p.Ticks == 0;
  // The hour is set to 0 so that the range check passes; the day moves on only after the date has
  // proved valid. Any other time in hour 24, such as "24:00:01", is still refused.
  if (endOfDay)
    p.Hour = 0;
  if (p.Month < 1 || p.Month > 12 || p.Day < 1 || p.Day > DaysInMonth(p.Year, p.Month) ||
      p.Hour > 23 || p.Minute > 59 || p.Second > 59)
    return false;
  if (endOfDay) {
    int64_t year = 0;
    // Going through the day number carries over month and year ends: 2024-12-31T24:00:00 becomes
    // 2025-01-01T00:00:00.
    CivilFromDays(DaysFromCivil(p.Year, p.Month, p.Day) + 1, year, p.Month, p.Day);
    p.Year = static_cast<int>(year);
  }
  // Beyond 9999 only the first day of 10000 with a zone: a moment that is
  // still 9999 on the local clock of a zone west of UTC.
  if (p.Year > 9999 && !(p.Year == 10000 && p.Month == 1 && p.Day == 1 && hasZone))
    return false;
  TVellFileTime value;
  if (hasZone) {
    // The offset is seconds east of UTC, so it is subtracted: 13:00+01:00 is 12:00 UTC. The sum
    // counts seconds from 1970, and 1970-01-01T00:00:00Z gives 0, or 116,444,736,000,000,000 ticks
    // after the shift to 1601. Earlier moments than 1601 are refused before that shift, as their
    // tick count would be negative.
    int64_t utc = DaysFromCivil(p.Year, p.Month, p.Day) * 86400 + p.Hour * 3600LL +
                  p.Minute * 60LL + p.Second - offsetSeconds;
    if (utc < -kFileTimeUnixEpochSeconds)
      return false;
    value = TVellFileTime((utc + kFileTimeUnixEpochSeconds) * kFileTimeTicksPerSecond + p.Ticks);
  } else {
    // Without a zone the time-zone rules of that local date apply, including the handling of
    // skipped and repeated hours in FromDateTime. A result of 0 means the moment could not be
    // converted.
    value = TVellFileTime::FromParts(p, true);
    if (!value.IsValid())
      return false;
  }
  pValue = value;
  return true;
}

std::string FormatXmlDateTime(const TVellFileTime& pValue) {
  TDateTimeParts parts;
  if (!pValue.TryToParts(true, parts))
    return {};
  // The zone part of the text has only hours and minutes, so an offset with odd seconds would
  // shift the moment. The fields are decoded again in UTC instead.
  if (parts.UtcOffset % 60 != 0) {
    pValue.TryToParts(false, parts);
    return IsoText(parts, true, false) + "Z";
  }
  // The sign is written separately from the magnitude, which keeps it for offsets under an hour:
  // -1800 seconds gives "-00:30".
  int minutes = std::abs(parts.UtcOffset) / 60;
  return IsoText(parts, true, false) +
         fmt::format("{}{:02}:{:02}", parts.UtcOffset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

std::string FormatIsoUtc(const TVellFileTime& pValue) {
  TDateTimeParts parts;
  if (!pValue.IsValid() || !pValue.TryToParts(false, parts))
    return {};
  // The fraction is as long as needed to lose nothing: 0 ticks write none, 5,000,000 write ".500"
  // and 9,999,999 write ".9999999". TryParseXmlDateTime takes up to seven digits, so an interval
  // end on the last tick of a millisecond survives being stored and read back.
  bool exactTicks = parts.Ticks % 10'000 != 0;
  return IsoText(parts, parts.Ticks != 0, exactTicks) + "Z";
}

} // namespace norvane
