// The date interval of the search filters: bounds, texts and reading them back.
#include "foundation/DateUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "foundation/detail/DateCalendar.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace norvane {

using namespace detail;

namespace {

constexpr int64_t kEndOfDayMs = kMsPerDay - 1; // 23:59:59.999

// ToSerializableString writes these templates untranslated, and only ToString passes them through
// Translate, so changing the wording changes the stored format as well as the displayed text.
constexpr std::string_view kWithinTemplate = TranslateNoop("Within the last {0} {1}");
constexpr std::string_view kBetweenTemplate = TranslateNoop("Between \"{0}\" and \"{1}\"");
// These pieces must stay equal to the fixed parts of the two templates above, because
// FromSerializableString recognises and splits a stored text by them.
constexpr std::string_view kWithinPrefix = "Within the last ";
constexpr std::string_view kBetweenPrefix = "Between \"";
constexpr std::string_view kBetweenMiddle = "\" and \"";

/// Keeps computed moments inside the date-time range, so that a span far in
/// the future or past still has bounds.
TDateTime FromMsClamped(int64_t pMs) {
  if (pMs > kMaxDateTimeMs)
    pMs = kMaxDateTimeMs;
  if (pMs < kMinDateTimeMs)
    pMs = kMinDateTimeMs;
  return MsToDateTime(pMs);
}

TDateTime AddDays(TDateTime pValue, int64_t pDays) {
  return FromMsClamped(DateTimeToMs(pValue) + pDays * kMsPerDay);
}

TDateTime AddMonths(TDateTime pValue, int64_t pMonths) {
  TDateTimeParts parts = DecodeDateTime(pValue);
  int64_t year = 0;
  int month = 0;
  ShiftMonths(parts.Year, parts.Month, pMonths, year, month);
  // Years outside 100 to 9999 are answered with the range limits here, before the narrowing cast
  // and the encoding.
  if (year > 9999)
    return kMaxDateTime;
  if (year < 100)
    return kMinDateTime;
  parts.Year = static_cast<int>(year);
  parts.Month = month;
  // The target month may be shorter: 31 January 2024 plus one month gives 29 February, with the
  // time of day kept.
  parts.Day = std::min(parts.Day, DaysInMonth(parts.Year, parts.Month));
  TDateTime result = 0;
  TryEncodeDateTime(parts, result);
  return result;
}

TDateTime StartOfDay(TDateTime pValue) {
  return DatePart(pValue);
}

/// Moves a moment to the end (23:59:59.999) of its day, ISO week (Sunday),
/// month or year.
TDateTime EndOfUnit(TDateTime pValue, TDateValue pUnit) {
  TDateTimeParts parts = DecodeDateTime(pValue);
  // Floor division also finds the right day before day zero: -1 ms belongs to day -1, while plain
  // division would give 0.
  int64_t day = FloorDiv(DateTimeToMs(pValue), kMsPerDay);
  switch (pUnit) {
  case TDateValue::dvDays:
    break;
  case TDateValue::dvWeeks:
    // Weekdays count from 1 for Sunday, so Sunday adds 7 % 7 = 0 days, Monday 6 and Saturday 1.
    day += (8 - parts.DayOfWeek) % 7;
    break;
  case TDateValue::dvMonths:
    day += DaysInMonth(parts.Year, parts.Month) - parts.Day;
    break;
  case TDateValue::dvYears:
    day += DaysFromCivil(parts.Year, 12, 31) - DaysFromCivil(parts.Year, parts.Month, parts.Day);
    break;
  default:
    throw UnknownEnum(pUnit);
  }
  return FromMsClamped(day * kMsPerDay + kEndOfDayMs);
}

/// Goes back pCount units from pValue; aligned, the partial unit that pValue
/// stands in counts as the first of them.
TDateTime GoBack(TDateTime pValue, int64_t pCount, TDateValue pUnit, bool pAligned) {
  // A zero count returns before the unit is looked at. A negative count moves forward, since the
  // subtractions below then add.
  if (pCount == 0)
    return pValue;
  TDateTime value = pValue;
  int64_t remaining = pCount;
  switch (pUnit) {
  case TDateValue::dvDays:
    // With a count of 1, aligned, 23:59:59.999 drops to 00:00 of the same day and nothing remains
    // to subtract, so the span is that day alone.
    if (pAligned && TDateUtils::ExtractTime(value) != 0) {
      value = StartOfDay(value);
      --remaining;
    }
    // A result that would fall before day zero becomes day 1.0 instead, because 0 stands for no
    // date in this code.
    return value < static_cast<double>(remaining) ? 1.0 : AddDays(value, -remaining);
  case TDateValue::dvWeeks: {
    int weekday = DayOfWeek(value);
    if (pAligned && weekday != 2) {
      // Sunday (1) goes back 6 days, Tuesday (3) goes back 1. The time of day is kept here;
      // ComputeStart cuts it off afterwards.
      value = AddDays(value, -((weekday + 5) % 7)); // back to Monday
      --remaining;
    }
    return value < static_cast<double>(remaining * 7) ? 1.0 : AddDays(value, -remaining * 7);
  }
  case TDateValue::dvMonths: {
    TDateTimeParts parts = DecodeDateTime(value);
    if (pAligned && parts.Day != 1) {
      value = AddDays(value, -(parts.Day - 1));
      --remaining;
    }
    // Months have no fixed length in days, so the check against day zero estimates with an average
    // of 30.4; the year case does the same with 365.24.
    return value < static_cast<double>(pCount) * 30.4 ? 1.0 : AddMonths(value, -remaining);
  }
  case TDateValue::dvYears: {
    TDateTimeParts parts = DecodeDateTime(value);
    if (pAligned && !(parts.Month == 1 && parts.Day == 1)) {
      value = AddDays(value, -(DaysFromCivil(parts.Year, parts.Month, parts.Day) -
                               DaysFromCivil(parts.Year, 1, 1)));
      --remaining;
    }
    return value < static_cast<double>(pCount) * 365.24 ? 1.0 : AddMonths(value, -12 * remaining);
  }
  }
  throw UnknownEnum(pUnit);
}

TDateTime TodayEnd(TDateTime pNow) {
  return FromMsClamped(FloorDiv(DateTimeToMs(pNow), kMsPerDay) * kMsPerDay + kEndOfDayMs);
}

/// 100-ns ticks in one millisecond.
constexpr int64_t kTicksPerMillisecond = kFileTimeTicksPerSecond / 1000;

/// A date-time names a millisecond, and so does a bound given to the
/// millisecond: as the end of a span it stands for the last tick of that
/// millisecond, so that an item changed at 23:59:59.9995 still lies in the
/// day that ends at 23:59:59.999. A bound finer than that is kept; no date
/// stays no date.
TVellFileTime EndBound(TVellFileTime pEnd) {
  // With 10,000 ticks to the millisecond, a tick count of 50,000 becomes 59,999 while 50,001 is
  // kept. Applying this twice changes nothing, as the first pass leaves a remainder of 9,999.
  if (!pEnd.IsValid() || pEnd.Date % kTicksPerMillisecond != 0)
    return pEnd;
  return TVellFileTime(pEnd.Date + kTicksPerMillisecond - 1);
}

[[noreturn]] void RaiseInvalidTimespan(std::string_view pText) {
  throw EConvertError(fmt::format("\"{}\" is not a valid time span", pText));
}

/// One bound of a stored span: empty for none, ISO 8601 / XML-schema, or the
/// older short date and time of the locale.
bool TryReadBound(std::string_view pText, const TFormatSettings& pSettings, TVellFileTime& pBound) {
  pText = Trim(pText);
  if (pText.empty()) {
    pBound = TVellFileTime();
    return true;
  }
  // The XML form is tried before the locale's, so the format settings matter only for texts that
  // it does not accept.
  if (TryParseXmlDateTime(pText, pBound))
    return true;
  TDateTime local = 0;
  if (!TryStrToDateTime(pText, local, pSettings))
    return false;
  pBound = TVellFileTime::FromDateTime(local);
  return pBound.IsValid();
}

/// The local date-time of a bound read from text; 0 for none. A span written
/// in a zone west of this one may end after the largest local date-time here
/// (its end of 9999 is already 10000 on this clock): that end is the largest
/// date-time, not 0.
TDateTime BoundToLocal(const TVellFileTime& pBound) {
  if (!pBound.IsValid())
    return 0;
  if (pBound >= TVellFileTime::FromDateTime(kMaxDateTime))
    return kMaxDateTime;
  return pBound.ToLocalDateTime();
}

} // namespace

// --- Units ---------------------------------------------------------------------------

std::string_view TimespanUnitName(TDateValue pUnit) {
  switch (pUnit) {
  case TDateValue::dvDays:
    return TranslateNoop("days");
  case TDateValue::dvWeeks:
    return TranslateNoop("weeks");
  case TDateValue::dvMonths:
    return TranslateNoop("months");
  case TDateValue::dvYears:
    return TranslateNoop("years");
  }
  throw UnknownEnum(pUnit);
}

// Compares against TimespanUnitName, so reading and writing share one list of names. Only the
// plural forms exist: one week is stored as "1 weeks", and "week" throws.
TDateValue TimespanUnitFromName(std::string_view pName) {
  for (TDateValue unit :
       {TDateValue::dvDays, TDateValue::dvWeeks, TDateValue::dvMonths, TDateValue::dvYears})
    if (SameText(pName, TimespanUnitName(unit)))
      return unit;
  throw EConvertError(fmt::format("\"{}\" is not a valid time span unit", pName));
}

std::string TTimespan::UnitText(TDateValue pUnit) {
  return Translate(TimespanUnitName(pUnit));
}

// Picks the unit in which a number of days reads most naturally. The order of the tests matters,
// since the first match wins: 14 gives 2 weeks, 29 stays 29 days, 45 gives 6 weeks and 364 gives
// 12 months. Zero and negative numbers stay days.
TTimespanUnitCount DaysToTimespanUnit(int pDays) {
  const double days = pDays;
  auto months = [&] {
    return TTimespanUnitCount{static_cast<int>(std::nearbyint(days / 30.4)), TDateValue::dvMonths};
  };
  // Accepts a count less than 2 days from a whole number of months: 90 is 1.2 from 91.2 and gives
  // 3 months. Twelve is left out, and the loop stops at 23, so that 365 and 730 reach the year
  // test.
  for (int i = 2; i <= 23; ++i)
    if (i != 12 && std::fabs(days - i * 30.4) < 2)
      return {i, TDateValue::dvMonths};
  if (pDays == 1)
    return {1, TDateValue::dvDays};
  if (pDays < 7 || (pDays < 30 && pDays % 7 != 0))
    return {pDays, TDateValue::dvDays};
  if (pDays == 7)
    return {1, TDateValue::dvWeeks};
  if (pDays == 30 || pDays == 31)
    return {1, TDateValue::dvMonths};
  if (pDays <= 100)
    return {static_cast<int>(std::nearbyint(days / 7)), TDateValue::dvWeeks};
  if (pDays < 365)
    return months();
  // The allowed excess grows by one day per 1460 days to absorb leap days: 1461 leaves 1, below 1
  // + 3, and gives 4 years, while 368 leaves 3, not below 0 + 3, and gives 12 months.
  if (pDays % 365 < pDays / 1460 + 3)
    return {pDays / 365, TDateValue::dvYears};
  return months();
}

// --- TTimespan -------------------------------------------------------------------------

TTimespan TTimespan::Create(TDateTime pDateFrom, TDateTime pDateTo) {
  TTimespan span;
  span.fRelative = false;
  span.fDateFrom = pDateFrom;
  span.fDateTo = pDateTo;
  span.fIntervalUnit = TDateValue::dvDays;
  span.fOffsetFromToday = 0;
  span.fIntervalLength = 0;
  span.fUseExactInterval = true;
  return span;
}

// A positive offset puts the end of the span in the past, a negative one in the future. Zero
// leaves the end open and counts the length back from today.
TTimespan TTimespan::Create(int32_t pOffsetFromToday, int32_t pIntervalLength,
                            TDateValue pIntervalUnit, bool pUseExactInterval) {
  TTimespan span;
  span.fRelative = true;
  span.fOffsetFromToday = pOffsetFromToday;
  span.fIntervalLength = pIntervalLength;
  span.fIntervalUnit = pIntervalUnit;
  span.fUseExactInterval = pUseExactInterval;
  return span;
}

TTimespan TTimespan::Unrestricted() {
  return Create(0.0, kMaxDateTime);
}

TVellFileTime TTimespan::ComputeEnd(TDateTime pNow) const {
  if (!fRelative)
    return EndBound(TVellFileTime::FromDateTime(fDateTo));
  if (fOffsetFromToday == 0)
    return EndBound(TVellFileTime::FromDateTime(kMaxDateTime));
  TDateTime end = GoBack(TodayEnd(pNow), fOffsetFromToday, fIntervalUnit, false);
  // Without exact intervals a past end is widened to its whole unit: on 15 May, an offset of 1
  // month gives 15 April and then 30 April.
  if (fOffsetFromToday > 0 && !fUseExactInterval)
    end = EndOfUnit(end, fIntervalUnit);
  return EndBound(TVellFileTime::FromDateTime(end));
}

// Works out its own end instead of calling ComputeEnd, whose answer for offset 0 is the largest
// date-time and no use for counting back. On 15 May a length of 3 months starts on 15 February if
// exact; otherwise the end moves to 31 May, May counts as the first month, and the start is 1
// March.
TVellFileTime TTimespan::ComputeStart(TDateTime pNow) const {
  if (!fRelative)
    return TVellFileTime::FromDateTime(fDateFrom);
  TDateTime end = TodayEnd(pNow);
  if (fOffsetFromToday != 0) {
    end = GoBack(end, fOffsetFromToday, fIntervalUnit, false);
    if (fOffsetFromToday > 0 && !fUseExactInterval)
      end = EndOfUnit(end, fIntervalUnit);
  }
  if (!fUseExactInterval)
    end = EndOfUnit(end, fIntervalUnit);
  if (fIntervalLength < 1)
    return TVellFileTime(); // no lower bound
  return TVellFileTime::FromDateTime(
      StartOfDay(GoBack(end, fIntervalLength, fIntervalUnit, !fUseExactInterval)));
}

TVellFileTime TTimespan::GetTimespanStart() {
  // Computed on first use and then kept, so a relative span does not follow the clock until
  // UpdateTimespanValues is called.
  if (!fTimespanStart)
    fTimespanStart = ComputeStart(TDateUtils::Now());
  return *fTimespanStart;
}

TVellFileTime TTimespan::GetTimespanEnd() {
  if (!fTimespanEnd)
    fTimespanEnd = ComputeEnd(TDateUtils::Now());
  return *fTimespanEnd;
}

void TTimespan::UpdateTimespanValues() {
  UpdateTimespanValues(TDateUtils::Now());
}

// Takes both bounds from the same moment. It recomputes absolute spans too, replacing bounds that
// FromSerializableString had set directly.
void TTimespan::UpdateTimespanValues(TDateTime pNow) {
  fTimespanEnd = ComputeEnd(pNow);
  fTimespanStart = ComputeStart(pNow);
}

void TTimespan::MakeAbsolute() {
  if (!fRelative)
    return;
  // The bounds must be refreshed while fRelative is still true, because ComputeStart and
  // ComputeEnd would otherwise read fDateFrom and fDateTo. A missing lower bound is stored as 0.
  UpdateTimespanValues();
  fDateFrom = fTimespanStart->IsValid() ? fTimespanStart->ToLocalDateTime() : 0;
  fDateTo = fTimespanEnd->ToLocalDateTime();
  fRelative = false;
}

// Both ends are inclusive. The method cannot be const, as the getters may fill the kept bounds.
bool TTimespan::ContainsDate(TVellFileTime pDate) {
  return GetTimespanStart() <= pDate && pDate <= GetTimespanEnd();
}

bool TTimespan::IsValid() {
  return GetTimespanStart() <= GetTimespanEnd();
}

// Compares the settings and not the kept bounds, so equal relative spans stay equal even when
// computed on different days.
bool TTimespan::Equals(const TTimespan& pOther) const {
  if (fRelative != pOther.fRelative)
    return false;
  if (!fRelative)
    return fDateFrom == pOther.fDateFrom && fDateTo == pOther.fDateTo;
  return fIntervalUnit == pOther.fIntervalUnit && fOffsetFromToday == pOther.fOffsetFromToday &&
         fIntervalLength == pOther.fIntervalLength && fUseExactInterval == pOther.fUseExactInterval;
}

std::string TTimespan::ToString() {
  if (fRelative && fOffsetFromToday == 0)
    return FormatPlaceholders2(Translate(kWithinTemplate), std::to_string(fIntervalLength),
                               UnitText(fIntervalUnit));
  return FormatPlaceholders2(Translate(kBetweenTemplate), GetTimespanStart().ToHumanReadable(0),
                             GetTimespanEnd().ToHumanReadable(0));
}

// Only a relative span with offset 0 stays relative when stored; another offset is written as
// fixed UTC bounds and reads back as absolute. The exact-interval flag is not in the text, so the
// reader must supply it.
std::string TTimespan::ToSerializableString() {
  if (fRelative && fOffsetFromToday == 0)
    return FormatPlaceholders2(kWithinTemplate, std::to_string(fIntervalLength),
                               TimespanUnitName(fIntervalUnit));
  return FormatPlaceholders2(kBetweenTemplate, FormatIsoUtc(GetTimespanStart()),
                             FormatIsoUtc(GetTimespanEnd()));
}

TTimespan TTimespan::FromSerializableString(std::string_view pText, bool pUseExactInterval) {
  return FromSerializableString(pText, pUseExactInterval, *GetFormatSettings());
}

TTimespan TTimespan::FromSerializableString(std::string_view pText, bool pUseExactInterval,
                                            const TFormatSettings& pSettings) {
  std::string_view text = Trim(pText);
  if (text.substr(0, kWithinPrefix.size()) == kWithinPrefix) {
    std::string_view rest = text.substr(kWithinPrefix.size());
    size_t pos = 0;
    bool negative = pos < rest.size() && rest[pos] == '-';
    if (negative)
      ++pos;
    int64_t length = 0;
    size_t digitsStart = pos;
    // Stopping after 10 digits keeps the 64-bit sum from overflowing. An eleventh digit then fails
    // the test for a space below, and 2147483648 fails the 32-bit limit.
    while (pos < rest.size() && rest[pos] >= '0' && rest[pos] <= '9' && pos - digitsStart < 10)
      length = length * 10 + (rest[pos++] - '0');
    if (pos == digitsStart || pos >= rest.size() || rest[pos] != ' ' ||
        length > std::numeric_limits<int32_t>::max())
      RaiseInvalidTimespan(pText);
    std::string_view unitName = Trim(rest.substr(pos));
    TDateValue unit;
    try {
      unit = TimespanUnitFromName(unitName);
    } catch (const EConvertError&) {
      // Raised again so that the message quotes the whole span text, not just the unit.
      RaiseInvalidTimespan(pText);
    }
    return Create(0, static_cast<int32_t>(negative ? -length : length), unit, pUseExactInterval);
  }
  // The length test ensures that the final quote is not the one that ends the prefix, which also
  // keeps the length computed below from wrapping around.
  if (text.substr(0, kBetweenPrefix.size()) == kBetweenPrefix &&
      text.size() > kBetweenPrefix.size() && text.back() == '"') {
    std::string_view inner =
        text.substr(kBetweenPrefix.size(), text.size() - kBetweenPrefix.size() - 1);
    size_t middle = inner.find(kBetweenMiddle);
    TVellFileTime from;
    TVellFileTime to;
    // Exactly two quoted bounds are accepted, and a further quote is refused. Either bound may be
    // empty, which means none.
    if (middle == std::string_view::npos ||
        inner.find('"', middle + kBetweenMiddle.size()) != std::string_view::npos ||
        !TryReadBound(inner.substr(0, middle), pSettings, from) ||
        !TryReadBound(inner.substr(middle + kBetweenMiddle.size()), pSettings, to))
      RaiseInvalidTimespan(pText);
    TTimespan span = Create(BoundToLocal(from), BoundToLocal(to));
    // The bounds as read are exact (an end to the millisecond covers that
    // millisecond, as the end of a computed span does; older writers kept
    // ends so); the date-times above round to milliseconds.
    span.fTimespanStart = from;
    span.fTimespanEnd = EndBound(to);
    return span;
  }
  RaiseInvalidTimespan(pText);
}

} // namespace norvane
