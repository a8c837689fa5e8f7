// The property keywords, operators and conjunctions of the query language
// and the conditions they build.
#include "search/QuerySyntax.h"

#include "foundation/ItemModelTypes.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "model/metadata/MetaDataColumns.h"
#include "model/metadata/SizeFormats.h"
#include "platform/Exceptions.h"
#include "platform/Locale.h"
#include "search/ExpressionsColumns.h"
#include "search/ExpressionsValues.h"
#include "services/GlobalContainer.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/FileTypeGroups.h"
#include "shell/ColumnCatalogue.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utf8proc.h>

namespace norvane {

namespace {

// These character sets go to the grammar along with a property or operator. Path, group, attribute
// and numeric properties pass the space; content, date and text list properties pass space and
// comma; name, extension and metadata properties pass an empty set.
constexpr std::string_view cSpace = " ";
constexpr std::string_view cSpaceComma = " ,";
constexpr std::string_view cRegExIgnore = " ,()";

// The minimum of three characters means that stripping the quotes leaves at least one character. A
// lone pair of quotes is therefore not quoted text and keeps its quotes.
bool IsQuoted(std::string_view pText) {
  return pText.size() >= 3 && pText.front() == '"' && pText.back() == '"';
}

/// Splits at ";" into trimmed, non-empty items.
std::vector<std::string> SplitItems(std::string_view pValue) {
  // The trimmed views point into the split list, which lives until the loop ends; emplace_back
  // copies them into strings of their own. For example "a; ;b" gives "a" and "b", and ";" alone
  // gives an empty list.
  std::vector<std::string> items;
  for (auto& item : SplitToList(pValue, ";", false)) {
    std::string_view trimmed = Trim(item);
    if (!trimmed.empty())
      items.emplace_back(trimmed);
  }
  return items;
}

/// The OR node that the list conditions start from.
std::shared_ptr<IExpression> JoinOr(std::shared_ptr<IExpression> pLeft,
                                    const std::shared_ptr<IExpression>& pRight) {
  // The first item is put into a new OR node, so even a list of one item goes through OrWith.
  // OrFunction differs: it hands a lone side back as it is.
  if (!pLeft)
    return std::make_shared<TExpressionOr>()->OrWith(pRight);
  return pLeft->OrWith(pRight);
}

// Accepts a text only when the whole of it, apart from outer blanks, is one decimal number that
// fits 64 bits. pValue is written on success alone, so callers keep their own value on failure.
bool TryParseInt64(std::string_view pText, int64_t& pValue) {
  // strtoll needs a terminated string, which a string_view does not promise, hence the copy.
  std::string text(Trim(pText));
  if (text.empty())
    return false;
  // strtoll sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would look like a failure here.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  // The end check refuses trailing text: for "12 KB" the conversion stops at the blank, so the
  // text is no plain number.
  if (errno != 0 || end != text.c_str() + text.size())
    return false;
  pValue = value;
  return true;
}

/// A comparison for sizes and dates; pFound false for texts that are none
/// ("~", "!~" and the empty text).
TOperator ReadComparison(std::string_view pOperator, bool& pFound) {
  TOperator op = TOperator::Equal;
  pFound = TryParseOperator(pOperator, op);
  // The result does not rely on what a failed TryParseOperator left in op; an unknown text is
  // always read as Equal.
  return pFound ? op : TOperator::Equal;
}

/// The MatchNormalizedText setting; off while the program has no settings
/// object (tools and tests that parse without one).
bool MatchNormalizedText() {
  // A dynamic_cast of a null pointer gives null, so one test covers both no settings object and
  // one of another type.
  auto* options = dynamic_cast<TVELLDiskSpaceGlobalOptions*>(TVellGlobalOptions::Instance());
  return options != nullptr && options->GetMatchNormalizedText();
}

std::shared_ptr<IFileTypeGroups> SettingsFileTypes() {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  // Asking first lets code that registered no provider still parse. The null result makes
  // GetFileTypeGroupExpression treat its items as extensions.
  if (!container.IsRegistered<IFileTypeGroupsProvider>())
    return nullptr;
  auto provider = container.Resolve<IFileTypeGroupsProvider>();
  return provider ? provider->GetFileTypes() : nullptr;
}

// A TDateTime counts in days, so one second is 1/86400 of its unit.
constexpr double cSecond = 1.0 / 86400.0;
/// Local date-times become file times to the millisecond, so the last
/// moment of a period is one millisecond before the next one begins.
constexpr double cMillisecond = cSecond / 1000.0;

/// The first moment after the period a written date or time stands for:
/// the next minute for a time, the next day for a pure date.
TDateTime NextPeriodStart(TDateTime pValue) {
  double day = std::floor(pValue);
  // Rounding to whole seconds absorbs the floating point error of the day fraction. 14:30 gives
  // 52200 seconds and so leads to 14:31; zero seconds means a pure date and leads to the next
  // midnight. A time of 00:00 cannot be told from a pure date and also covers the whole day.
  double seconds = std::round((pValue - day) * 86400.0);
  if (seconds != 0.0)
    return pValue + 60.0 * cSecond;
  return pValue + 1.0;
}

/// A file time typed as a number, as a local date-time; 0 (no date) when the
/// text is no number or the number names no date-time.
TDateTime FileTimeValue(std::string_view pValue) {
  // Zero and negative numbers are refused along with unreadable ones, because 0 is the mark for
  // "no date" that ReadDateBounds tests.
  int64_t fileTime = 0;
  if (!TryParseInt64(pValue, fileTime) || fileTime <= 0)
    return 0;
  try {
    return TVellFileTime(fileTime).ToLocalDateTime();
  } catch (const Exception&) {
    // Out of the date-time range; raised only while the debug log is on.
    return 0;
  }
}

/// The last millisecond of the period (the bounds of a span are both
/// included): the whole written minute, or the whole day up to 23:59:59.999;
/// the span takes that millisecond to its last tick, so an item changed at
/// any moment of the day counts to that day.
TDateTime EndOfPeriod(TDateTime pValue) {
  // For 14:30 this gives 14:30:59.999. The cap keeps a period at the very end of the calendar
  // within the largest date-time.
  return std::min(NextPeriodStart(pValue) - cMillisecond, kMaxDateTime);
}

} // namespace

// ---------------------------------------------------------------------------
// Builders

TStringOperator TDSMParserSyntax::GetStringOperator(std::string_view pOperator) {
  // Any other text, including none and the size comparisons such as "<", falls through to Matches.
  // Builders that need Contains or Equals choose their operator themselves.
  if (pOperator == "~")
    return TStringOperator::MatchesRegEx;
  if (pOperator == "!~")
    return TStringOperator::NotMatchesRegEx;
  if (pOperator == "!=")
    return TStringOperator::NotMatches;
  return TStringOperator::Matches;
}

// Turns a value into a "contains" pattern: "abc" becomes "*abc*", or ".*abc.*" for a regular
// expression. Without pForce a value that already has a "*" is taken as the user's own pattern and
// returned unchanged; with it, missing outer stars are added, so "a*c" becomes "*a*c*". An empty
// value stays empty rather than becoming a pattern for everything.
std::string TDSMParserSyntax::AddWildcards(std::string_view pValue, TStringOperator pOperator,
                                           bool pForce) {
  std::string value(pValue);
  if (value.empty() || (!pForce && value.find('*') != std::string::npos))
    return value;
  if (!value.starts_with('*'))
    value.insert(0, "*");
  // The order of the insertions matters: the star is already in front, so the dot put before it
  // forms ".*". At the end the dot is added first and the star follows below.
  if (IsRegExStringOperator(pOperator)) {
    if (!value.starts_with('.'))
      value.insert(0, ".");
    if (!value.ends_with('.'))
      value += '.';
  }
  if (!value.ends_with('*'))
    value += '*';
  return value;
}

// Decomposes the text and drops nonspacing and spacing marks, so "é" becomes "e" plus an accent
// and then just "e". The result is not composed again: characters that decompose into parts other
// than marks stay decomposed.
std::string TDSMParserSyntax::RemoveCombiningMarks(std::string_view pText) {
  utf8proc_uint8_t* decomposed = nullptr;
  utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(pText.data()),
                   static_cast<utf8proc_ssize_t>(pText.size()), &decomposed, UTF8PROC_DECOMPOSE);
  // On an error utf8proc_map leaves the output pointer null, so this way out has nothing to free.
  if (length < 0) {
    // Not valid UTF-8 (WTF-8 names): the text stays as it was.
    return std::string(pText);
  }
  std::string result;
  result.reserve(static_cast<size_t>(length));
  utf8proc_ssize_t pos = 0;
  while (pos < length) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(decomposed + pos, length - pos, &cp);
    // A zero or negative length would keep pos from moving forward, so the loop has to stop here.
    if (n <= 0)
      break;
    utf8proc_category_t category = utf8proc_category(cp);
    if (category != UTF8PROC_CATEGORY_MN && category != UTF8PROC_CATEGORY_MC)
      result.append(reinterpret_cast<const char*>(decomposed + pos), static_cast<size_t>(n));
    pos += n;
  }
  // utf8proc_map allocates the buffer with malloc and leaves it to the caller, so it is released
  // with free and not with delete.
  std::free(decomposed);
  return result;
}

// Builds the condition for names. A regular expression becomes a single condition, while other
// values are split at ";" into items joined by OR. The result is null for an empty value and for
// one with separators only.
std::shared_ptr<IExpression> TDSMParserSyntax::GetNameExpression(std::string_view pPropertyValue,
                                                                 TStringOperator pOperator,
                                                                 const TShellColumnId& pMetaData) {
  if (pPropertyValue.empty())
    return nullptr;
  std::string value(pPropertyValue);
  // The marks go before the value is split or read as a pattern, so this applies to regular
  // expressions as well.
  if (MatchNormalizedText())
    value = RemoveCombiningMarks(value);
  // A regular expression is neither split nor wrapped in wildcards, since ";" may be part of the
  // pattern.
  if (IsRegExStringOperator(pOperator)) {
    TShellColumnId column = pMetaData;
    // In a regular expression a path separator is written escaped, as "\/" or "\\". A file name
    // holds no separator, so such a pattern could not match one and is applied to the full path.
    if (value.find("\\/") != std::string::npos || value.find("\\\\") != std::string::npos)
      column = TExpressionColumns::FullPath();
    return std::make_shared<TStringExpression>(
        TStringExpressionParameters::Create(value, pOperator, column, false, false, false));
  }
  std::shared_ptr<IExpression> result;
  TShellColumnId column = pMetaData;
  for (std::string& item : SplitItems(value)) {
    if (TPath::ContainsPathDelimiter(item))
      column = TExpressionColumns::Path();
    bool exact = false;
    // Quotes ask for the exact name, which is meaningful on the name column alone. On other
    // columns the quotes are removed and the item gets wildcards like an unquoted one.
    if (IsQuoted(item)) {
      item = item.substr(1, item.size() - 2);
      exact = column == TExpressionColumns::Name();
    }
    // On the name column the item readme gives "*readme*", and the same word in quotes stays
    // "readme" with the exact flag set. A quoted item with "?" or "*" is still a pattern, so its
    // outer stars are forced: "a?b" in quotes becomes "*a?b*".
    if (!exact)
      item = AddWildcards(item, pOperator, false);
    else if (item.find_first_of("?*") != std::string::npos)
      item = AddWildcards(item, pOperator, true);
    result = JoinOr(result, std::make_shared<TStringExpression>(TStringExpressionParameters::Create(
                                item, pOperator, column, false, exact, false)));
  }
  return result;
}

// Chooses between two kinds of condition: a text with a path separator is compared with the full
// path, one without it with the name of the parent folder. The value is taken whole, so ";" does
// not separate items here.
std::shared_ptr<IExpression> TDSMParserSyntax::GetPathExpression(std::string_view pPropertyValue,
                                                                 TStringOperator pOperator) {
  if (pPropertyValue.empty())
    return nullptr;
  std::string text = AddWildcards(pPropertyValue, pOperator, false);
  bool regEx = IsRegExStringOperator(pOperator);
  // The wildcards added above are only stars and dots, so they cannot change the outcome of this
  // test. Regular expressions are searched for the escaped separators, as in GetNameExpression.
  bool encoded =
      regEx ? (text.find("\\/") != std::string::npos || text.find("\\\\") != std::string::npos)
            : TPath::ContainsPathDelimiter(text);
  if (encoded)
    return std::make_shared<TStringExpression>(TStringExpressionParameters::Create(
        text, pOperator, TExpressionColumns::FullPath(), false, false, false));
  return std::make_shared<TParentFolderNameExpression>(text, pOperator, true, false);
}

std::shared_ptr<IExpression>
TDSMParserSyntax::GetFileTypeGroupExpression(std::string_view pValue, std::string_view pOperator) {
  // This split respects quotes, unlike SplitItems: a ";" inside quotes stays part of its item, so
  // a group caption may contain one.
  TStringList items = SplitQuoted(pValue, U';', U'"', cSplitTrim | cSplitSkipEmpty);
  if (items.empty())
    return nullptr;
  auto groups = SettingsFileTypes();
  // Just "!=" negates; the other operator texts, "~" included, mean equality.
  TStringOperator op = pOperator == "!=" ? TStringOperator::NotEquals : TStringOperator::Equals;
  std::shared_ptr<IExpression> result;
  for (std::string& item : items) {
    bool isGroup = false;
    // Captions are tried before the item is read as an extension, so a group wins when its caption
    // could also be an extension. The comparison is done by SameAsciiText on the caption.
    if (groups)
      for (const auto& group : groups->ToArray())
        if (group && SameAsciiText(group->GetCaption(), item)) {
          isGroup = true;
          break;
        }
    // An item that is no group is an extension: "txt" becomes ".txt", while ".txt" and "*.txt"
    // stay as typed.
    if (!isGroup && !StartsWithText(item, "*.") && !item.starts_with('.'))
      item.insert(0, ".");
    std::shared_ptr<IExpression> condition =
        std::make_shared<TFileTypeGroupExpression>(item, op, false);
    // A single item is returned bare; an OR is built from the second item on.
    if (result)
      result = result->OrWith(condition);
    else
      result = condition;
  }
  return result;
}

namespace {

/// What a size value and operator text select: one comparison, or a range
/// with both ends included. Read is false when the value is no size (the
/// fallbacks that select nothing are in place then).
struct TSizeReading {
  // From holds the one value to compare with when Range is false, and the lower end when it is
  // true. To has a meaning only for a range.
  TOperator Operator = TOperator::Equal;
  bool Range = false;
  bool Read = false;
  int64_t From = 0;
  int64_t To = 0;
};

// The single reader of size values: GetSizeExpression builds its condition from it and IsSizeValue
// asks it whether the value is readable, so the two agree.
TSizeReading ReadSize(std::string_view pValue, std::string_view pOperator) {
  TSizeReading reading;
  bool found = false;
  // Every condition reads its own comparison: "~" or no text is "=".
  reading.Operator = ReadComparison(pOperator, found);
  // Ranges exist for "=" only, which includes a missing operator. With "!=" or "<" a text with a
  // dash is read as one size.
  if (reading.Operator == TOperator::Equal && pValue.find('-') != std::string_view::npos) {
    std::vector<std::string> items;
    for (auto& item : SplitToList(pValue, "-", false))
      if (!Trim(item).empty())
        items.emplace_back(Trim(item));
    // Empty parts were dropped, so "-5" leaves one item and "1-2-3" three; neither is a range, and
    // both go on to the single reading below.
    if (items.size() == 2) {
      try {
        // Range is set only after both ends were read. If the second one throws, From already
        // holds the first end, but the code below overwrites it in each of its branches.
        reading.From = ParseSizeWithUnit(items[0], false);
        reading.To = ParseSizeWithUnit(items[1], false);
        reading.Range = reading.Read = true;
        return reading;
      } catch (const EConvertError&) {
        // An unreadable range is read as one size below, which selects nothing.
      }
    }
  }
  try {
    reading.From = ParseSizeWithUnit(pValue, true);
    reading.Read = true;
  } catch (const EConvertError&) {
    // A text that ParseSizeWithUnit refuses gets a second chance as a plain integer. Failing that,
    // the bound moves to the far end for the operator: "> abc" compares with the largest int64 and
    // "< abc" with the smallest, and no value lies beyond either.
    reading.Read = TryParseInt64(pValue, reading.From);
    if (!reading.Read)
      reading.From =
          (reading.Operator == TOperator::Larger || reading.Operator == TOperator::LargerOrEqual)
              ? std::numeric_limits<int64_t>::max()
              : std::numeric_limits<int64_t>::min();
  }
  return reading;
}

} // namespace

// A range such as "10 MB-20 MB" becomes two comparisons joined by AND, at least From and at most
// To. Other readings become one comparison with the operator as read.
std::shared_ptr<IExpression> TDSMParserSyntax::GetSizeExpression(const TShellColumnId& pColumn,
                                                                 std::string_view pValue,
                                                                 std::string_view pOperator) {
  if (pValue.empty())
    return nullptr;
  const TSizeReading reading = ReadSize(pValue, pOperator);
  if (reading.Range)
    return std::make_shared<TNumericExpression>(pColumn, TOperator::LargerOrEqual, reading.From,
                                                false)
        ->AndWith(std::make_shared<TNumericExpression>(pColumn, TOperator::SmallerOrEqual,
                                                       reading.To, false));
  return std::make_shared<TNumericExpression>(pColumn, reading.Operator, reading.From, false);
}

bool TDSMParserSyntax::IsSizeValue(std::string_view pValue, std::string_view pOperator) {
  // A blank value is refused first, since ReadSize itself has no check for it.
  return !Trim(pValue).empty() && ReadSize(pValue, pOperator).Read;
}

bool TDSMParserSyntax::TryReadDate(std::string_view pText, TDateTime& pValue) {
  std::string_view text = Trim(pText);
  // No date and time text is this long; the bound keeps the search for the
  // joint of two dates linear in the length of a pasted value.
  constexpr size_t cMaxDateLength = 64;
  if (text.empty() || text.size() > cMaxDateLength)
    return false;
  auto settings = GetFormatSettings();
  // The user's own date format comes first, so a text valid in both formats gets the local
  // meaning. The ISO form is tried when the local one fails, which lets 2024-03-10 work whatever
  // the locale.
  if (TryStrToDateTime(text, pValue, *settings))
    return true;
  return TryStrToDateTime(text, pValue, TDateUtils::GetISOFormatSettings());
}

TTimespan TDSMParserSyntax::GetTimespan(std::string_view pValue, std::string_view pOperator) {
  TDateTime start = 0, end = 0;
  // The result of the read is not needed here: both bounds are filled in even for an unreadable
  // value. IsDateValue is the way to ask whether it was readable.
  ReadDateBounds(pValue, pOperator, start, end);
  return TTimespan::Create(start, end);
}

bool TDSMParserSyntax::IsDateValue(std::string_view pValue, std::string_view pOperator) {
  TDateTime start = 0, end = 0;
  return ReadDateBounds(pValue, pOperator, start, end);
}

// Turns a value and operator into the two inclusive ends of a time span and tells whether the
// value was understood. GetTimespan, IsDateValue and the "!=" branch of GetDateExpression share
// it, so check and condition use the same reading.
bool TDSMParserSyntax::ReadDateBounds(std::string_view pValue, std::string_view pOperator,
                                      TDateTime& pStart, TDateTime& pEnd) {
  // A positive whole number is first taken as a file time, a single moment. For "=" and "!=" these
  // bounds stand unless the text is also a date or a pair of dates; the ordering operators below
  // replace them.
  TDateTime start = FileTimeValue(pValue), end = start;
  bool read = start != 0;
  const TDateTime fallbackStart = start, fallbackEnd = end;
  bool found = false;
  TOperator op = ReadComparison(pOperator, found);
  try {
    TDateTime date = 0;
    switch (op) {
    case TOperator::Smaller:
    case TOperator::SmallerOrEqual:
      start = kMinDateTime;
      read = TryReadDate(pValue, date);
      end = read ? date : kMinDateTime;
      // "<=" includes the whole written period and "<" stops just before it. For 2024-03-10 the
      // end is 23:59:59.999 on the 10th with "<=" and on the 9th with "<".
      end = op == TOperator::SmallerOrEqual ? EndOfPeriod(end) : end - cMillisecond;
      break;
    case TOperator::Larger:
    case TOperator::LargerOrEqual:
      read = TryReadDate(pValue, date);
      // For 2024-03-10, ">=" starts at midnight of that day and ">" at midnight of the 11th. A
      // value that cannot be read starts one day before the largest date-time.
      start = read ? date : kMaxDateTime - 1.0;
      // After the last day there is nothing: the start stays on the largest
      // date-time rather than leaving the range (which would lift the bound).
      if (op == TOperator::Larger)
        start = std::min(NextPeriodStart(start), kMaxDateTime);
      end = kMaxDateTime;
      break;
    case TOperator::Equal:
    case TOperator::NotEqual: {
      // One date, or two joined by "-": every dash is tried as the joint, so
      // dates that use "-" themselves split where both halves are dates.
      if (TryReadDate(pValue, date)) {
        read = true;
        start = end = date;
        end = EndOfPeriod(end);
        break;
      }
      // In 2024-01-01-2024-01-31 the first two dashes leave halves that are no dates, and the
      // third splits it into two. TryReadDate trims its text, so blanks around the joining dash do
      // no harm.
      for (size_t dash = pValue.find('-'); dash != std::string_view::npos;
           dash = pValue.find('-', dash + 1)) {
        TDateTime from = 0, to = 0;
        if (TryReadDate(pValue.substr(0, dash), from) && TryReadDate(pValue.substr(dash + 1), to)) {
          read = true;
          start = from;
          // The last period is included in full: a range up to the 31st ends at 23:59:59.999 that
          // day. The two dates are not swapped, so the earlier one has to be written first.
          end = EndOfPeriod(to);
          break;
        }
      }
      break;
    }
    }
  } catch (const EConvertError&) {
    // An exception may come after one of the bounds was changed, so both go back together to the
    // file time reading, and read is worked out again from it.
    start = fallbackStart;
    end = fallbackEnd;
    read = start != 0;
  }
  // The bounds are handed over on failure too, because GetTimespan builds its span without looking
  // at the result.
  pStart = start;
  pEnd = end;
  return read;
}

// Most operators give one span. "!=" needs the times outside the span, which is either a negated
// span or two spans joined by OR, depending on the column. An empty value gives null.
std::shared_ptr<IExpression> TDSMParserSyntax::GetDateExpression(const TShellColumnId& pColumn,
                                                                 std::string_view pValue,
                                                                 std::string_view pOperator) {
  if (pValue.empty())
    return nullptr;
  bool found = false;
  const TOperator op = ReadComparison(pOperator, found);
  if (op != TOperator::NotEqual)
    return std::make_shared<TTimespanExpression>(GetTimespan(pValue, pOperator), pColumn, false);
  // "Not equal" is the complement of the "=" interval. The negated form has
  // a text only on the file's own dates; on other columns it is the interval
  // before OR the one after.
  if (pColumn == MetaDataColumn(TViewType::vt_CreationDate) ||
      pColumn == MetaDataColumn(TViewType::vt_LastAccess) ||
      pColumn == MetaDataColumn(TViewType::vt_LastChange))
    return std::make_shared<TTimespanExpression>(GetTimespan(pValue, pOperator), pColumn, true);
  // ReadDateBounds treats "!=" like "=", so start and end enclose the excluded period. For
  // 2024-03-10 the first span ends on the 9th at 23:59:59.999 and the second begins on the 11th at
  // midnight, one millisecond outside either bound.
  TDateTime start = 0, end = 0;
  ReadDateBounds(pValue, pOperator, start, end);
  auto before = std::make_shared<TTimespanExpression>(
      TTimespan::Create(kMinDateTime, start - cMillisecond), pColumn, false);
  auto after = std::make_shared<TTimespanExpression>(
      TTimespan::Create(std::min(end + cMillisecond, kMaxDateTime), kMaxDateTime), pColumn, false);
  return before->OrWith(after);
}

TShellColumnId TDSMParserSyntax::OwnColumn(uint32_t pViewType) {
  return TShellColumnId{cMetaDataFormatId, pViewType};
}

std::shared_ptr<IExpression>
TDSMParserSyntax::AndFunction(const std::shared_ptr<IExpression>& pLeft,
                              const std::shared_ptr<IExpression>& pRight) {
  // A missing side is left out and the other returned unchanged, so a condition that built nothing
  // does not wipe out its neighbour. Two missing sides give null.
  if (!pLeft)
    return pRight;
  if (!pRight)
    return pLeft;
  return pLeft->AndWith(pRight);
}

std::shared_ptr<IExpression>
TDSMParserSyntax::OrFunction(const std::shared_ptr<IExpression>& pLeft,
                             const std::shared_ptr<IExpression>& pRight) {
  // The same rule as in AndFunction: null stands for "no condition", not for one that matches
  // nothing.
  if (!pLeft)
    return pRight;
  if (!pRight)
    return pLeft;
  return pLeft->OrWith(pRight);
}

// ---------------------------------------------------------------------------
// Registration

void TDSMParserSyntax::RegisterNameProperty(ILexerGrammar& pGrammar, std::string_view pIdentifier,
                                            bool pMakeDefault) {
  // Registration only stores the function; it runs when a query is parsed and gets the keyword,
  // value and operator texts. The keyword is ignored here because the column is fixed.
  pGrammar.GetProperties()->AddProperty(
      pIdentifier,
      [](std::string_view, std::string_view pValue, std::string_view pOperator) {
        return GetNameExpression(pValue, GetStringOperator(pOperator), TExpressionColumns::Name());
      },
      "", pMakeDefault);
}

void TDSMParserSyntax::RegisterPathProperty(ILexerGrammar& pGrammar, std::string_view pIdentifier,
                                            bool pMakeDefault) {
  pGrammar.GetProperties()->AddProperty(
      pIdentifier,
      [](std::string_view, std::string_view pValue, std::string_view pOperator) {
        return GetPathExpression(pValue, GetStringOperator(pOperator));
      },
      cSpace, pMakeDefault);
}

void TDSMParserSyntax::RegisterExtensionProperty(ILexerGrammar& pGrammar,
                                                 std::string_view pIdentifier, bool pMakeDefault) {
  // Extension and group properties share one builder, so either accepts captions as well as
  // extensions. They differ only in the character set given to the grammar.
  pGrammar.GetProperties()->AddProperty(
      pIdentifier,
      [](std::string_view, std::string_view pValue, std::string_view pOperator) {
        return GetFileTypeGroupExpression(pValue, pOperator);
      },
      "", pMakeDefault);
}

void TDSMParserSyntax::RegisterGroupProperty(ILexerGrammar& pGrammar, std::string_view pIdentifier,
                                             bool pMakeDefault) {
  pGrammar.GetProperties()->AddProperty(
      pIdentifier,
      [](std::string_view, std::string_view pValue, std::string_view pOperator) {
        return GetFileTypeGroupExpression(pValue, pOperator);
      },
      cSpace, pMakeDefault);
}

void TDSMParserSyntax::RegisterContentProperty(ILexerGrammar& pGrammar,
                                               std::string_view pIdentifier, bool pMakeDefault) {
  pGrammar.GetProperties()->AddProperty(
      pIdentifier,
      [](std::string_view, std::string_view pValue,
         std::string_view pOperator) -> std::shared_ptr<IExpression> {
        if (pValue.empty())
          return nullptr;
        TStringOperator op = GetStringOperator(pOperator);
        // A regular expression keeps its text untouched, quotes included, since they may belong to
        // the pattern.
        if (IsRegExStringOperator(op))
          return std::make_shared<TFileContentExpression>(
              TStringExpressionParameters::CreateForFileContent(std::string(pValue), op, false,
                                                                false, false));
        // GetStringOperator yields Matches or NotMatches at this point; content is searched for a
        // contained text, so the operator is chosen anew.
        op = pOperator == "!=" ? TStringOperator::NotContains : TStringOperator::Contains;
        bool quoted = IsQuoted(pValue);
        // The quotes are removed from the text, and the fact that they were there is passed on as
        // a flag. The value is not split at ";", which is thus part of the searched text.
        std::string text(quoted ? pValue.substr(1, pValue.size() - 2) : pValue);
        return std::make_shared<TFileContentExpression>(
            TStringExpressionParameters::CreateForFileContent(std::move(text), op, false, quoted,
                                                              false));
      },
      cSpaceComma, pMakeDefault);
}

void TDSMParserSyntax::RegisterAttributesProperty(ILexerGrammar& pGrammar,
                                                  std::string_view pIdentifier, bool pMakeDefault) {
  pGrammar.GetProperties()->AddProperty(
      pIdentifier,
      [](std::string_view, std::string_view pValue,
         std::string_view pOperator) -> std::shared_ptr<IExpression> {
        if (pValue.empty())
          return nullptr;
        // Blanks between the letters are dropped, so "R H" and "RH" are the same value.
        std::string letters;
        for (char c : pValue)
          if (c != ' ')
            letters += c;
        TAttributes attributes;
        try {
          attributes = TAttributesHelper::FromString(letters);
        } catch (const EConvertError&) {
          // No item has the unknown flag: the condition selects nothing.
          attributes = TAttributes(1) << cNoAttributeBit;
        }
        // Only "!=" negates; other operators are read as "=".
        return std::make_shared<TAttributeExpression>(attributes, pOperator == "!=");
      },
      cSpace, pMakeDefault);
}

void TDSMParserSyntax::RegisterNumericProperty(ILexerGrammar& pGrammar,
                                               std::string_view pIdentifier,
                                               const TShellColumnId& pColumn, bool pMakeDefault) {
  // The column is captured by value: the stored function outlives this call, and callers such as
  // RegisterSizeProperty pass a temporary that a reference would outlast.
  pGrammar.GetProperties()->AddProperty(
      pIdentifier,
      [pColumn](std::string_view, std::string_view pValue, std::string_view pOperator) {
        return GetSizeExpression(pColumn, pValue, pOperator);
      },
      cSpace, pMakeDefault);
}

void TDSMParserSyntax::RegisterDateProperty(ILexerGrammar& pGrammar, std::string_view pIdentifier,
                                            const TShellColumnId& pColumn, bool pMakeDefault) {
  // The column is copied into the function for the same reason as in RegisterNumericProperty.
  pGrammar.GetProperties()->AddProperty(
      pIdentifier,
      [pColumn](std::string_view, std::string_view pValue, std::string_view pOperator) {
        return GetDateExpression(pColumn, pValue, pOperator);
      },
      cSpaceComma, pMakeDefault);
}

void TDSMParserSyntax::RegisterStringProperty(ILexerGrammar& pGrammar,
                                              const TShellColumnId& pColumn,
                                              std::string_view pIdentifier, bool pMakeDefault) {
  // The value is split at ";" and each item becomes a "contains" condition without wildcards,
  // joined by OR. A value with no items leaves result null. Mind the parameter order: here the
  // column comes before the identifier.
  pGrammar.GetProperties()->AddProperty(
      pIdentifier,
      [pColumn](std::string_view, std::string_view pValue, std::string_view pOperator) {
        TStringOperator op =
            pOperator == "!=" ? TStringOperator::NotContains : TStringOperator::Contains;
        std::shared_ptr<IExpression> result;
        for (std::string& item : SplitItems(pValue))
          result = JoinOr(result,
                          std::make_shared<TStringExpression>(TStringExpressionParameters::Create(
                              item, op, pColumn, false, false, false)));
        return result;
      },
      cSpaceComma, pMakeDefault);
}

void TDSMParserSyntax::RegisterSizeProperty(ILexerGrammar& pGrammar, std::string_view pIdentifier,
                                            bool pMakeDefault) {
  RegisterNumericProperty(pGrammar, pIdentifier,
                          OwnColumn(static_cast<uint32_t>(TViewType::vt_Size)), pMakeDefault);
}

void TDSMParserSyntax::RegisterAllocatedProperty(ILexerGrammar& pGrammar,
                                                 std::string_view pIdentifier, bool pMakeDefault) {
  RegisterNumericProperty(pGrammar, pIdentifier,
                          OwnColumn(static_cast<uint32_t>(TViewType::vt_Allocated)), pMakeDefault);
}

void TDSMParserSyntax::RegisterAccessedProperty(ILexerGrammar& pGrammar,
                                                std::string_view pIdentifier, bool pMakeDefault) {
  RegisterDateProperty(pGrammar, pIdentifier,
                       OwnColumn(static_cast<uint32_t>(TViewType::vt_LastAccess)), pMakeDefault);
}

void TDSMParserSyntax::RegisterCreatedProperty(ILexerGrammar& pGrammar,
                                               std::string_view pIdentifier, bool pMakeDefault) {
  RegisterDateProperty(pGrammar, pIdentifier,
                       OwnColumn(static_cast<uint32_t>(TViewType::vt_CreationDate)), pMakeDefault);
}

void TDSMParserSyntax::RegisterModifiedProperty(ILexerGrammar& pGrammar,
                                                std::string_view pIdentifier, bool pMakeDefault) {
  RegisterDateProperty(pGrammar, pIdentifier,
                       OwnColumn(static_cast<uint32_t>(TViewType::vt_LastChange)), pMakeDefault);
}

void TDSMParserSyntax::RegisterDateTakenProperty(ILexerGrammar& pGrammar,
                                                 std::string_view pIdentifier, bool pMakeDefault) {
  // The date a photo was taken is not one of the three file dates, so "!=" on it takes the
  // two-span form in GetDateExpression.
  RegisterDateProperty(pGrammar, pIdentifier, TShellColumns::Photo_DateTaken(), pMakeDefault);
}

void TDSMParserSyntax::RegisterOwnerProperty(ILexerGrammar& pGrammar, std::string_view pIdentifier,
                                             bool pMakeDefault) {
  RegisterStringProperty(pGrammar, OwnColumn(static_cast<uint32_t>(TViewType::vt_Owner)),
                         pIdentifier, pMakeDefault);
}

void TDSMParserSyntax::RegisterKeyWordsProperty(ILexerGrammar& pGrammar,
                                                std::string_view pIdentifier, bool pMakeDefault) {
  RegisterStringProperty(pGrammar, TShellColumns::Keywords(), pIdentifier, pMakeDefault);
}

void TDSMParserSyntax::RegisterMetaDataProperties(ILexerGrammar& pGrammar) {
  pGrammar.GetProperties()->SetSupportMetaData(true);
  // One registration serves many columns: the function takes the column from the keyword text, the
  // argument the other properties ignore.
  pGrammar.GetProperties()->AddProperty(
      "mdata:",
      [](std::string_view pProperty, std::string_view pValue,
         std::string_view pOperator) -> std::shared_ptr<IExpression> {
        if (pValue.empty())
          return nullptr;
        // The keyword is the column's canonical name, with or without the
        // colon the user may type after it.
        std::string_view name = Trim(pProperty);
        // Trimming comes first so that a blank after the colon does not hide it; "System.Title: "
        // becomes "System.Title".
        if (name.ends_with(':'))
          name.remove_suffix(1);
        auto column = TMetaDataColumnHelper::FromCanonicalName(name);
        // A name that belongs to no column gives no condition, the same result as an empty value.
        if (!column)
          return nullptr;
        TStringOperator op =
            pOperator == "!=" ? TStringOperator::NotContains : TStringOperator::Contains;
        // The value is used whole, without splitting at ";" or removing quotes.
        return std::make_shared<TStringExpression>(TStringExpressionParameters::Create(
            std::string(pValue), op, *column, false, false, false));
      },
      "", false);
}

void TDSMParserSyntax::RegisterANDConjunction(ILexerGrammar& pGrammar,
                                              std::string_view pIdentifier) {
  // AND is registered with true and OR with false, in line with AND being used where no
  // conjunction is written.
  pGrammar.GetConjunctions()->AddConjunction(pIdentifier, &AndFunction, true);
}

void TDSMParserSyntax::RegisterORConjunction(ILexerGrammar& pGrammar,
                                             std::string_view pIdentifier) {
  pGrammar.GetConjunctions()->AddConjunction(pIdentifier, &OrFunction, false);
}

void TDSMParserSyntax::RegisterEqualsOperator(ILexerGrammar& pGrammar,
                                              std::string_view pIdentifier) {
  // This is the one operator registered with true. The builders agree with it: they read an empty
  // operator text as equality.
  pGrammar.GetOperators()->AddOperator(pIdentifier, "", true);
}

void TDSMParserSyntax::RegisterNotEqualsOperator(ILexerGrammar& pGrammar,
                                                 std::string_view pIdentifier) {
  // The builders compare the operator text with the literal "!=", so a grammar that used another
  // spelling would not get the negated conditions from them.
  pGrammar.GetOperators()->AddOperator(pIdentifier, "", false);
}

void TDSMParserSyntax::RegisterSmallerOperator(ILexerGrammar& pGrammar,
                                               std::string_view pIdentifier) {
  // The ordering operators matter to size and date conditions, which read them through
  // TryParseOperator. Name and path conditions treat them as a plain match.
  pGrammar.GetOperators()->AddOperator(pIdentifier, "", false);
}

void TDSMParserSyntax::RegisterSmallerOrEqualOperator(ILexerGrammar& pGrammar,
                                                      std::string_view pIdentifier) {
  pGrammar.GetOperators()->AddOperator(pIdentifier, "", false);
}

void TDSMParserSyntax::RegisterLargerOperator(ILexerGrammar& pGrammar,
                                              std::string_view pIdentifier) {
  pGrammar.GetOperators()->AddOperator(pIdentifier, "", false);
}

void TDSMParserSyntax::RegisterLargerOrEqualOperator(ILexerGrammar& pGrammar,
                                                     std::string_view pIdentifier) {
  pGrammar.GetOperators()->AddOperator(pIdentifier, "", false);
}

void TDSMParserSyntax::RegisterRegExOperator(ILexerGrammar& pGrammar,
                                             std::string_view pIdentifier) {
  // Both regular expression operators pass a character set where the others pass an empty one:
  // space, comma and round brackets are ordinary parts of a pattern. GetStringOperator recognises
  // just the spellings "~" and "!~".
  pGrammar.GetOperators()->AddOperator(pIdentifier, cRegExIgnore, false);
}

void TDSMParserSyntax::RegisterNotRegExOperator(ILexerGrammar& pGrammar,
                                                std::string_view pIdentifier) {
  pGrammar.GetOperators()->AddOperator(pIdentifier, cRegExIgnore, false);
}

} // namespace norvane
