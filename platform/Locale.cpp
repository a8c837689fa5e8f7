/*
 * Translates the strftime-style formats and names the C library gives for a locale into the
 * program's own format notation, and holds one process-wide settings record built from them. A
 * locale's texts are converted to UTF-8; its formats are split into literal and conversion tokens,
 * joined again in the notation, tidied and laid over the invariant defaults. The record is built
 * on first request and handed out as a shared immutable snapshot. A mutex guards the pointer to
 * it, and a counter raised by each replacement or reset tells holders of derived values that
 * theirs are stale.
 */
#include "platform/Locale.h"

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <vector>

namespace norvane {
namespace {

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Neighbouring literal characters share one token, so two literal tokens never stand side by side.
// The last pass of Tokenize relies on this when it looks only at a literal's direct neighbours.
struct TToken {
  bool Conversion = false;
  bool Dropped = false;
  std::string Text; // the format notation's text of a conversion, or the literal
};

/// Conversions that belong to a time of day or a zone (left out of a date-only format).
bool IsTimeConversion(char c) {
  return std::strchr("HkIlMSpPTRrXZzs", c) != nullptr;
}

// Declared ahead because the calls form a ring: composite conversions are expanded through
// ConvertFormat and Tokenize, which come back here.
std::string ConversionText(char c, std::string_view pAmPm, std::string_view pTime,
                           std::string_view pDate, int pDepth);

// Left-out conversions stay in the list, marked Dropped, because the separator pass at the end
// must still see where they stood; Join skips them.
std::vector<TToken> Tokenize(std::string_view pStrftime, std::string_view pAmPm,
                             std::string_view pTime, std::string_view pDate, int pDepth,
                             bool pDropTime) {
  std::vector<TToken> tokens;
  auto literal = [&](char c) {
    if (tokens.empty() || tokens.back().Conversion)
      tokens.push_back(TToken{});
    tokens.back().Text += c;
  };
  for (size_t i = 0; i < pStrftime.size(); ++i) {
    char c = pStrftime[i];
    if (c != '%') {
      literal(c);
      continue;
    }
    // Only the "-" flag (no padding) matters; width and the E/O modifiers
    // carry nothing the notation can say.
    ++i;
    bool noPadding = false;
    while (i < pStrftime.size() && std::strchr("_-0^#", pStrftime[i]) != nullptr)
      noPadding |= pStrftime[i++] == '-';
    while (i < pStrftime.size() && pStrftime[i] >= '0' && pStrftime[i] <= '9')
      ++i;
    if (i < pStrftime.size() && (pStrftime[i] == 'E' || pStrftime[i] == 'O'))
      ++i;
    // A format that ends inside a conversion, such as a lone "%" at its end, loses that piece.
    if (i >= pStrftime.size())
      break;
    char conv = pStrftime[i];
    if (conv == '%') {
      literal('%');
      continue;
    }
    if (conv == 'n' || conv == 't') {
      literal(' ');
      continue;
    }
    // The shortening below touches only texts of two equal letters from its list: "%-m" turns "MM"
    // into "M", while "%-y" keeps "yy".
    TToken token;
    token.Conversion = true;
    token.Dropped = pDropTime && IsTimeConversion(conv);
    token.Text = ConversionText(conv, pAmPm, pTime, pDate, pDepth);
    // "%-d" asks for the number without its leading zero.
    if (noPadding && token.Text.size() == 2 && std::strchr("dMhns", token.Text[0]) != nullptr &&
        token.Text[1] == token.Text[0])
      token.Text.resize(1);
    // Without a counterpart in the notation ("%Z", "%j") the conversion counts as dropped too, so
    // that a separator between it and a left-out time can go.
    if (token.Text.empty())
      token.Dropped = true;
    tokens.push_back(std::move(token));
  }
  if (pDropTime) {
    // A separator between two left-out conversions (the ":" of "%H:%M")
    // goes with them.
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (tokens[i].Conversion)
        continue;
      // In "%a %d %b %Y %T %Z" the blank between "%T" and "%Z" goes, but the one after "%Y" has a
      // kept neighbour and stays; CollapseBlanks trims it later. A literal at either end of the
      // format has one neighbour and stays as well.
      bool before = i > 0 && tokens[i - 1].Dropped;
      bool after = i + 1 < tokens.size() && tokens[i + 1].Dropped;
      if (before && after)
        tokens[i].Dropped = true;
    }
  }
  return tokens;
}

// Bare letters would be read as specifiers, so a literal "de" must become "\"de\"". Punctuation,
// blanks and non-ASCII text stay bare, which lets FindSeparator find them.
std::string QuoteLiteral(const std::string& pText) {
  bool letters = false;
  for (char c : pText)
    letters |= IsAsciiLetter(c) || c == '"' || c == '\'';
  if (!letters)
    return pText;
  // Quote with the kind of quote the text does not hold; a text with both
  // kinds quotes each character on its own.
  if (pText.find('"') == std::string::npos)
    return '"' + pText + '"';
  if (pText.find('\'') == std::string::npos)
    return '\'' + pText + '\'';
  std::string out;
  for (char c : pText)
    out += c == '"' ? std::string("'\"'") : std::string("\"") + c + '"';
  return out;
}

std::string Join(const std::vector<TToken>& pTokens) {
  std::string out;
  for (const TToken& token : pTokens) {
    if (token.Dropped)
      continue;
    out += token.Conversion ? token.Text : QuoteLiteral(token.Text);
  }
  return out;
}

std::string ConvertFormat(std::string_view pStrftime, std::string_view pAmPm,
                          std::string_view pTime, std::string_view pDate, int pDepth,
                          bool pDropTime) {
  return Join(Tokenize(pStrftime, pAmPm, pTime, pDate, pDepth, pDropTime));
}

std::string ConversionText(char c, std::string_view pAmPm, std::string_view pTime,
                           std::string_view pDate, int pDepth) {
  switch (c) {
  case 'a':
    return "ddd";
  case 'A':
    return "dddd";
  case 'b':
  case 'h':
    return "mmm";
  case 'B':
    return "mmmm";
  case 'd':
    return "dd";
  case 'e':
    return "d";
  // Upper case, because "mm" right after an hour would be read as minutes.
  case 'm':
    return "MM";
  case 'y':
  case 'g':
    return "yy";
  case 'Y':
  case 'G':
    return "yyyy";
  // Both hour conversions give the same text; after this step only an "AMPM" elsewhere in the
  // format still tells a 12-hour clock from a 24-hour one.
  case 'H':
  case 'I':
    return "hh";
  case 'k':
  case 'l':
    return "h";
  case 'M':
    return "nn";
  case 'S':
    return "ss";
  case 'p':
  case 'P':
    return "AMPM";
  case 'T':
    return "hh:nn:ss";
  case 'R':
    return "hh:nn";
  case 'D':
    return "MM/dd/yy";
  case 'F':
    return "yyyy-MM-dd";
  default:
    break;
  }
  // The composite items refer to the locale's other formats; a locale whose
  // items refer to each other in a circle must not recurse for ever.
  if (pDepth > 2)
    return {};
  // Each expansion passes its own format on as empty, so an item that names itself yields nothing
  // at the second meeting. Nothing is dropped inside: "%r" and "%X" are already left out as a
  // whole by a date-only caller.
  if (c == 'r' && !pAmPm.empty())
    return ConvertFormat(pAmPm, {}, pTime, pDate, pDepth + 1, false);
  if (c == 'X' && !pTime.empty())
    return ConvertFormat(pTime, pAmPm, {}, pDate, pDepth + 1, false);
  if (c == 'x' && !pDate.empty())
    return ConvertFormat(pDate, pAmPm, pTime, {}, pDepth + 1, false);
  return {};
}

// Tidies what left-out conversions leave behind: leading blanks go, runs shrink to one, and blanks
// and commas at the end go, so "yyyy, " becomes "yyyy". Runs inside quoted literals shrink too.
std::string CollapseBlanks(const std::string& pText) {
  std::string out;
  for (char c : pText) {
    if (c == ' ' && (out.empty() || out.back() == ' '))
      continue;
    out += c;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == ','))
    out.pop_back();
  return out;
}

/// The first separator of a format in the notation: the first character (a
/// whole UTF-8 sequence) after the first specifier that is no letter, blank
/// or quote.
std::string FindSeparator(const std::string& pFormat) {
  bool seenSpecifier = false;
  for (size_t i = 0; i < pFormat.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(pFormat[i]);
    if (IsAsciiLetter(static_cast<char>(c))) {
      seenSpecifier = true;
      continue;
    }
    // Quoted text is skipped whole, so its letters do not count as a specifier. An unclosed quote
    // gives an empty result, and the caller then keeps the separator it has.
    if (c == '"' || c == '\'') {
      size_t close = pFormat.find(static_cast<char>(c), i + 1);
      if (close == std::string::npos)
        return {};
      i = close;
      continue;
    }
    if (!seenSpecifier || c == ' ')
      continue;
    // The lead byte tells the length of the UTF-8 sequence: in "hh時nn分ss秒" the byte 0xE6 starts a
    // sequence of three, and "時" is returned whole rather than cut.
    size_t length = 1;
    if (c >= 0xF0)
      length = 4;
    else if (c >= 0xE0)
      length = 3;
    else if (c >= 0xC0)
      length = 2;
    return pFormat.substr(i, length);
  }
  return {};
}

/// The length of a unit word written right after the seconds ("秒" in
/// "hh時nn分ss秒", a quoted "s" in "hh\"h\"nn\"m\"ss\"s\""): non-ASCII text, or
/// a quoted literal that does not begin with a blank (" Uhr" after the
/// seconds belongs to the whole time). 0 when there is none.
size_t SecondsUnitLength(std::string_view pFormat, size_t pPos) {
  size_t end = pPos;
  if (end < pFormat.size() && pFormat[end] == '"') {
    size_t close = pFormat.find('"', end + 1);
    if (close == std::string_view::npos || close == end + 1 || pFormat[end + 1] == ' ')
      return 0;
    return close + 1 - pPos;
  }
  while (end < pFormat.size() && static_cast<unsigned char>(pFormat[end]) >= 0x80)
    ++end;
  return end - pPos;
}

/// The format with every year written with four digits: a list of files
/// spans decades, and "03" could be 1903 or 2003. Quoted literals are kept.
std::string WithFourDigitYears(const std::string& pFormat) {
  std::string out;
  out.reserve(pFormat.size() + 2);
  char quote = 0;
  for (size_t i = 0; i < pFormat.size();) {
    const char c = pFormat[i];
    // Only the kind of quote that opened a literal closes it, so an apostrophe inside double
    // quotes does not end it.
    if (quote != 0 || c == '"' || c == '\'') {
      if (quote == 0)
        quote = c;
      else if (c == quote)
        quote = 0;
      out += c;
      ++i;
      continue;
    }
    if (c != 'y') {
      out += c;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < pFormat.size() && pFormat[end] == 'y')
      ++end;
    // Runs shorter than four grow to four, longer ones keep their length: "dd.MM.yy" becomes
    // "dd.MM.yyyy".
    out.append(end - i < 4 ? 4 : end - i, 'y');
    i = end;
  }
  return out;
}

std::string WithoutSeconds(const std::string& pFormat) {
  // For "hh:nn:ss" the minutes are found at 3 and the seconds at 6; the first 5 characters and
  // what follows position 8 remain, "hh:nn". A format without "nn" and a later "ss" is returned
  // unchanged.
  size_t minutes = pFormat.find("nn");
  if (minutes == std::string::npos)
    return pFormat;
  size_t seconds = pFormat.find("ss", minutes + 2);
  if (seconds == std::string::npos)
    return pFormat;
  size_t unit = SecondsUnitLength(pFormat, seconds + 2);
  if (unit == 0) // "hh:nn:ss AMPM": the separator before the seconds goes
    return pFormat.substr(0, minutes + 2) + pFormat.substr(seconds + 2);
  // "hh時nn分ss秒": the minutes keep their unit, the seconds go with theirs.
  size_t start = seconds;
  // Blanks between the minutes' unit and the seconds would be left hanging, so they go with the
  // seconds.
  while (start > minutes + 2 && pFormat[start - 1] == ' ')
    --start;
  return pFormat.substr(0, start) + pFormat.substr(seconds + 2 + unit);
}

/// Converts a text of the locale's character set to UTF-8.
std::string ToUtf8(const char* pText, const char* pCodeset) {
  if (pText == nullptr)
    return {};
  std::string text(pText);
  // "ANSI_X3.4-1968" is the C library's name for ASCII, whose bytes are already valid UTF-8.
  if (pCodeset == nullptr || std::strcmp(pCodeset, "UTF-8") == 0 ||
      std::strcmp(pCodeset, "ANSI_X3.4-1968") == 0)
    return text;
  iconv_t cd = iconv_open("UTF-8", pCodeset);
  if (cd == reinterpret_cast<iconv_t>(-1))
    return text;
  // Room for a longest UTF-8 sequence per input byte. Should it not suffice, iconv reports failure
  // and the unconverted text is returned, as for any other failed conversion.
  std::string out(text.size() * 4 + 4, '\0');
  char* in = text.data();
  size_t inLeft = text.size();
  char* dest = out.data();
  size_t outLeft = out.size();
  size_t rc = iconv(cd, &in, &inLeft, &dest, &outLeft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1))
    return text;
  // Cuts off the unused tail: "März" in Latin-1 has 4 bytes, the buffer 20; 5 are written, 15 are
  // left, and the size becomes 5.
  out.resize(out.size() - outLeft);
  return out;
}

std::mutex gSettingsLock;
std::shared_ptr<const TFormatSettings> gSettings; // Guarded by gSettingsLock.
// Starts at 1, so a holder of derived values can use 0 for "nothing derived yet".
std::atomic<uint64_t> gGeneration{1};

} // namespace

std::string StrftimeToFormat(std::string_view pStrftime, std::string_view pAmPmFormat,
                             std::string_view pTimeFormat, std::string_view pDateFormat) {
  return ConvertFormat(pStrftime, pAmPmFormat, pTimeFormat, pDateFormat, 0, false);
}

TFormatSettings BuildFormatSettings(const TLocaleTexts& pTexts) {
  // Starting from complete defaults lets each step below replace a value only when the locale gave
  // something usable.
  TFormatSettings settings = TFormatSettings::Invariant();
  const std::string& ampm = pTexts.TimeFormatAmPm;
  // The date format is not passed to its own conversion, so a "%x" inside it expands to nothing. A
  // result without a separator, such as "yyyyMMdd", keeps the default one.
  if (!pTexts.DateFormat.empty()) {
    std::string shortDate = WithFourDigitYears(
        CollapseBlanks(StrftimeToFormat(pTexts.DateFormat, ampm, pTexts.TimeFormat, {})));
    if (!shortDate.empty()) {
      settings.ShortDateFormat = shortDate;
      std::string separator = FindSeparator(shortDate);
      if (!separator.empty())
        settings.DateSeparator = separator;
    }
  }
  if (!pTexts.DateTimeFormat.empty()) {
    std::string longDate = CollapseBlanks(
        ConvertFormat(pTexts.DateTimeFormat, ampm, pTexts.TimeFormat, pTexts.DateFormat, 0, true));
    if (!longDate.empty())
      settings.LongDateFormat = longDate;
  }
  // The AM/PM format serves only as a fallback, when the ordinary time format is missing or
  // converts to nothing.
  std::string longTime;
  if (!pTexts.TimeFormat.empty())
    longTime = CollapseBlanks(StrftimeToFormat(pTexts.TimeFormat, ampm, {}, pTexts.DateFormat));
  if (longTime.empty() && !ampm.empty())
    longTime = CollapseBlanks(StrftimeToFormat(ampm, {}, {}, pTexts.DateFormat));
  if (!longTime.empty()) {
    settings.LongTimeFormat = longTime;
    settings.ShortTimeFormat = WithoutSeconds(longTime);
    std::string separator = FindSeparator(longTime);
    if (!separator.empty())
      settings.TimeSeparator = separator;
  }
  if (!pTexts.AmString.empty())
    settings.TimeAMString = pTexts.AmString;
  if (!pTexts.PmString.empty())
    settings.TimePMString = pTexts.PmString;
  if (!pTexts.DecimalPoint.empty())
    settings.DecimalSeparator = pTexts.DecimalPoint;
  // An empty thousands separator is the locale's own answer ("no grouping").
  settings.ThousandSeparator = pTexts.ThousandsSeparator;
  auto copyNames = [](auto& pTarget, const auto& pSource) {
    for (size_t i = 0; i < pTarget.size(); ++i)
      if (!pSource[i].empty())
        pTarget[i] = pSource[i];
  };
  copyNames(settings.LongMonthNames, pTexts.MonthNames);
  copyNames(settings.ShortMonthNames, pTexts.AbbrMonthNames);
  copyNames(settings.LongDayNames, pTexts.DayNames);
  copyNames(settings.ShortDayNames, pTexts.AbbrDayNames);
  return settings;
}

bool TryReadLocaleTexts(const char* pLocaleName, TLocaleTexts& pTexts) {
  // Creates a separate locale object, so the process's locale and other threads are untouched.
  // LC_CTYPE is included because CODESET, needed for the conversion to UTF-8, comes from it.
  locale_t locale = newlocale(LC_CTYPE_MASK | LC_TIME_MASK | LC_NUMERIC_MASK,
                              pLocaleName == nullptr ? "" : pLocaleName, static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0))
    return false;
  const char* codeset = nl_langinfo_l(CODESET, locale);
  auto item = [&](nl_item pItem) { return ToUtf8(nl_langinfo_l(pItem, locale), codeset); };
  TLocaleTexts texts;
  texts.DateFormat = item(D_FMT);
  texts.TimeFormat = item(T_FMT);
  texts.TimeFormatAmPm = item(T_FMT_AMPM);
  texts.DateTimeFormat = item(D_T_FMT);
  texts.AmString = item(AM_STR);
  texts.PmString = item(PM_STR);
  texts.DecimalPoint = item(RADIXCHAR);
  texts.ThousandsSeparator = item(THOUSEP);
  // The items are listed one by one, so nothing depends on their constants having consecutive
  // values.
  static constexpr nl_item kMonths[12] = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                          MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
  static constexpr nl_item kAbbrMonths[12] = {ABMON_1, ABMON_2,  ABMON_3,  ABMON_4,
                                              ABMON_5, ABMON_6,  ABMON_7,  ABMON_8,
                                              ABMON_9, ABMON_10, ABMON_11, ABMON_12};
  static constexpr nl_item kDays[7] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
  static constexpr nl_item kAbbrDays[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4,
                                           ABDAY_5, ABDAY_6, ABDAY_7};
  for (int i = 0; i < 12; ++i) {
    texts.MonthNames[i] = item(kMonths[i]);
    texts.AbbrMonthNames[i] = item(kAbbrMonths[i]);
  }
  for (int i = 0; i < 7; ++i) {
    texts.DayNames[i] = item(kDays[i]);
    texts.AbbrDayNames[i] = item(kAbbrDays[i]);
  }
  // Safe to free here only because each item was copied into a string of its own first.
  freelocale(locale);
  // Assigned only at the end, so a locale that cannot be opened leaves the caller's texts as they
  // were.
  pTexts = std::move(texts);
  return true;
}

bool TryReadFormatSettings(const char* pLocaleName, TFormatSettings& pSettings) {
  TLocaleTexts texts;
  if (!TryReadLocaleTexts(pLocaleName, texts))
    return false;
  pSettings = BuildFormatSettings(texts);
  return true;
}

std::shared_ptr<const TFormatSettings> GetFormatSettings() {
  // Held while the record is built, so simultaneous first callers build it once. The lock is not
  // recursive: nothing called below may ask for the settings through this function.
  std::lock_guard lock(gSettingsLock);
  if (!gSettings) {
    TFormatSettings settings;
    if (!TryReadFormatSettings("", settings) && !TryReadFormatSettings("C", settings))
      settings = TFormatSettings::Invariant();
    gSettings = std::make_shared<const TFormatSettings>(std::move(settings));
  }
  return gSettings;
}

void SetFormatSettings(const TFormatSettings& pSettings) {
  // The copy is made before the lock is taken, which keeps the allocation out of the guarded
  // section.
  auto settings = std::make_shared<const TFormatSettings>(pSettings);
  std::lock_guard lock(gSettingsLock);
  gSettings = std::move(settings);
  // Raised after the swap and still under the lock: whoever sees the new number and then asks for
  // the settings gets these or later ones.
  gGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void ResetFormatSettings() {
  std::lock_guard lock(gSettingsLock);
  // Snapshots already handed out live on through their own references; only the shared pointer is
  // cleared, and the next request rebuilds it without raising the counter again.
  gSettings.reset();
  gGeneration.fetch_add(1, std::memory_order_acq_rel);
}

// Read this before GetFormatSettings when caching derived values. In the other order a change in
// between would file values from the old settings under the new number, and they would never look
// stale.
uint64_t FormatSettingsGeneration() noexcept {
  return gGeneration.load(std::memory_order_acquire);
}

} // namespace norvane
