/*
 * Gives the shell layer's value types their behaviour: enumeration and column names, shell actions
 * and commands, typed property values, date conversions and search options. Commands take verbs
 * and captions from one table indexed by action, and parsing walks the same table. A property
 * value pairs a type tag with a variant, and its conversions and comparison pick the stored
 * alternative by that tag. Search options keep derived forms beside what the user set, file times
 * for the date bounds and masks for the filter; the setters refresh them and Matches reads them.
 */
#include "shell/ShellTypes.h"

#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "settings/Rtti.h"
#include "shell/ColumnCatalogue.h"
#include "shell/ShellWin32.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace norvane {

namespace {

// Uses the enumerator's number as the index, so each table must list its names in declaration
// order without gaps. A number past the end gives empty text instead of reading outside the array;
// a negative one becomes a huge size_t and ends up there too.
template <typename E, size_t N>
std::string_view IdentifierOf(E pValue, const std::array<std::string_view, N>& pNames) {
  const auto index = static_cast<size_t>(pValue);
  return index < N ? pNames[index] : std::string_view();
}

} // namespace

// --- Enumeration names -----------------------------------------------------------

std::string_view EnumTypeName(TPropertyDisplayType) {
  return "TPropertyDisplayType";
}
std::string_view EnumIdentifier(TPropertyDisplayType pValue) {
  switch (pValue) {
  case TPropertyDisplayType::pdtString:
    return "pdtString";
  case TPropertyDisplayType::pdtNumber:
    return "pdtNumber";
  case TPropertyDisplayType::pdtBoolean:
    return "pdtBoolean";
  case TPropertyDisplayType::pdtDateTime:
    return "pdtDateTime";
  case TPropertyDisplayType::pdtEnumerated:
    return "pdtEnumerated";
  case TPropertyDisplayType::pdtNone:
    return "pdtNone";
  }
  // A number without a member gives empty text here, whereas the TRefreshLevel overload of the
  // shell link throws.
  return {};
}

std::string_view EnumTypeName(TShellAction) {
  return "TShellAction";
}
std::string_view EnumIdentifier(TShellAction pValue) {
  // The order must follow TShellAction. Unlike kActionTexts below, this table also has a row for
  // saUnknown, hence 18 rows against 17.
  static constexpr std::array<std::string_view, 18> kNames{"saDefault",
                                                           "saOpen",
                                                           "saExplore",
                                                           "saCopy",
                                                           "saCut",
                                                           "saPaste",
                                                           "saDelete",
                                                           "saRename",
                                                           "saProperties",
                                                           "saCopyPath",
                                                           "saPinToHome",
                                                           "saCreateNewFolder",
                                                           "saOpenCommandPrompt",
                                                           "saDeleteNoUndo",
                                                           "saBdeUnlock",
                                                           "saOpenWith",
                                                           "saGoUp",
                                                           "saUnknown"};
  return IdentifierOf(pValue, kNames);
}

std::string_view EnumTypeName(TOperationOption) {
  return "TOperationOption";
}
std::string_view EnumIdentifier(TOperationOption pValue) {
  static constexpr std::array<std::string_view, 10> kNames{
      "soAllowUndo",       "soFilesOnly", "soNoConfirmation", "soNoConfirmMkDir", "soNoErrorUI",
      "soRenameCollision", "soSilent",    "soSimpleProgress", "soAsync",          "soKeepNewer"};
  return IdentifierOf(pValue, kNames);
}

std::string_view EnumTypeName(TPropertyType) {
  return "TPropertyType";
}
std::string_view EnumIdentifier(TPropertyType pValue) {
  switch (pValue) {
  case TPropertyType::ptEmpty:
    return "ptEmpty";
  case TPropertyType::ptNull:
    return "ptNull";
  case TPropertyType::ptInt32:
    return "ptInt32";
  case TPropertyType::ptDouble:
    return "ptDouble";
  case TPropertyType::ptDate:
    return "ptDate";
  case TPropertyType::ptBoolean:
    return "ptBoolean";
  case TPropertyType::ptUInt32:
    return "ptUInt32";
  case TPropertyType::ptInt64:
    return "ptInt64";
  case TPropertyType::ptUInt64:
    return "ptUInt64";
  case TPropertyType::ptString:
    return "ptString";
  case TPropertyType::ptFileTime:
    return "ptFileTime";
  case TPropertyType::ptStringVector:
    return "ptStringVector";
  }
  return {};
}

std::string_view EnumTypeName(TFilesFolders) {
  return "TFilesFolders";
}
std::string_view EnumIdentifier(TFilesFolders pValue) {
  static constexpr std::array<std::string_view, 3> kNames{"ffFilesOnly", "ffFoldersOnly",
                                                          "ffFilesAndFolders"};
  return IdentifierOf(pValue, kNames);
}

std::string_view EnumTypeName(TItemIdListComparison) {
  return "TItemIdListComparison";
}
std::string_view EnumIdentifier(TItemIdListComparison pValue) {
  static constexpr std::array<std::string_view, 2> kNames{"ilcDisplay", "ilcExact"};
  return IdentifierOf(pValue, kNames);
}

std::string_view EnumTypeName(TItemIdListDisplayNameFormat) {
  return "TItemIdListDisplayNameFormat";
}
std::string_view EnumIdentifier(TItemIdListDisplayNameFormat pValue) {
  static constexpr std::array<std::string_view, 9> kNames{"dnfNormal",
                                                          "dnfInFolder",
                                                          "dnfPath",
                                                          "dnfPhysicalPath",
                                                          "dnfRelativeForAddressBar",
                                                          "dnfRelativeParsing",
                                                          "dnfAbsoluteParsing",
                                                          "dnfForExplorer",
                                                          "dnfPreferPhysical"};
  return IdentifierOf(pValue, kNames);
}

std::string_view EnumTypeName(TItemIdListInfoLevel) {
  return "TItemIdListInfoLevel";
}
std::string_view EnumIdentifier(TItemIdListInfoLevel pValue) {
  static constexpr std::array<std::string_view, 2> kNames{"Normal", "Verbose"};
  return IdentifierOf(pValue, kNames);
}

std::string_view EnumTypeName(TVellShellOperation) {
  return "TVellShellOperation";
}
std::string_view EnumIdentifier(TVellShellOperation pValue) {
  static constexpr std::array<std::string_view, 10> kNames{
      "sopCopy",  "sopMove",   "sopDrag",   "sopDrop", "sopCut",
      "sopPaste", "sopDelete", "sopRemove", "sopAdd",  "sopRename"};
  return IdentifierOf(pValue, kNames);
}

// --- Column id texts -------------------------------------------------------------

TShellColumnId TShellColumnIdText::FromString(std::string_view pCanonicalName) {
  // An unknown name is no error: the caller receives a default-constructed id.
  const TPropertyDescription* description = TPropertySystem::FindByName(pCanonicalName);
  return description ? description->Key : TShellColumnId{};
}

std::string TShellColumnIdText::ToString(const TShellColumnId& pColumn) {
  // The way back from FromString, by key. A column the catalogue does not know has empty text, so
  // a caller that builds a query from it has to use known columns.
  const TPropertyDescription* description = TPropertySystem::FindByKey(pColumn);
  return description ? std::string(description->CanonicalName) : std::string();
}

std::string TShellColumnIdText::DisplayName(const TShellColumnId& pColumn) {
  const TPropertyDescription* description = TPropertySystem::FindByKey(pColumn);
  return description ? std::string(description->DisplayName) : std::string();
}

TPropertyDisplayType TShellColumnIdText::GetDisplayType(const TShellColumnId& pColumn) {
  // An invalid id and a valid one missing from the catalogue give the same answer; the first just
  // saves the lookup.
  if (!pColumn.IsValid())
    return TPropertyDisplayType::pdtNone;
  const TPropertyDescription* description = TPropertySystem::FindByKey(pColumn);
  return description ? description->DisplayType : TPropertyDisplayType::pdtNone;
}

std::string TShellColumnIdText::KeyText(const TShellColumnId& pColumn) {
  // This form is what TryParseKeyText reads back, so the two must change together.
  return fmt::format("{} {}", pColumn.FormatId.ToString(), pColumn.PropertyId);
}

// Strict inverse of KeyText. pColumn is written only on success, so a caller can preset a fallback
// and ignore the result.
bool TShellColumnIdText::TryParseKeyText(std::string_view pText, TShellColumnId& pColumn) {
  // "{GUID} pid": 38 characters of GUID, one blank, at least one digit.
  if (pText.size() < 40 || pText[38] != ' ')
    return false;
  const std::optional<TGuid> guid = TGuid::TryParse(pText.substr(0, 38));
  if (!guid)
    return false;
  const std::string_view digits = pText.substr(39);
  // Signs, blanks and trailing text are refused here. What can still fail below is the range:
  // 4294967295 fits the 32-bit property id, 4294967296 is reported as an error. Leading zeros are
  // accepted, so "007" reads as 7.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  uint32_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size())
    return false;
  pColumn = TShellColumnId{*guid, pid};
  return true;
}

// --- Shell actions -----------------------------------------------------------------

namespace {

// The two texts of an action. The verb is a fixed text that commands carry; the caption is the
// English source text, with '&' before the accelerator letter, and is translated on use.
struct TActionText {
  std::string_view Verb;
  std::string_view Caption;
};

// Indexed by TShellAction up to saGoUp; saUnknown has neither. The captions are
// translated where shown (marked here for the catalogues).
constexpr std::array<TActionText, 17> kActionTexts{{
    {"DEFAULT", TranslateNoop("&Open / Execute")},
    {"OPEN", TranslateNoop("&Open")},
    {"EXPLORE", TranslateNoop("&Open in File Explorer")},
    {"COPY", TranslateNoop("&Copy")},
    {"CUT", TranslateNoop("Cu&t")},
    {"PASTE", TranslateNoop("&Paste")},
    {"DELETE", TranslateNoop("&Delete")},
    {"RENAME", TranslateNoop("&Rename")},
    {"PROPERTIES", TranslateNoop("P&roperties")},
    {"copypath", TranslateNoop("Cop&y as Path")},
    {"PINTOHOME", TranslateNoop("Pin to &Quick Access")},
    {"NewFolder", TranslateNoop("New Folder")},
    {"cmd", TranslateNoop("Open &command prompt")},
    {"DELETE", TranslateNoop("&Delete")},
    {"unlock-bde", TranslateNoop("&Unlock drive")},
    {"openas", TranslateNoop("Open wit&h...")},
    {"GOUP", TranslateNoop("Go &Up")},
}};

// The table has 17 rows, 0 to 16, and saUnknown is number 17, so it fails the test along with any
// number beyond it. Code that indexes kActionTexts by an action has to ask this first.
bool HasTexts(TShellAction pAction) {
  return static_cast<size_t>(pAction) < kActionTexts.size();
}

// The caption in the user's language (the English text without a catalogue).
std::string CaptionOf(size_t pIndex) {
  return Translate(kActionTexts[pIndex].Caption);
}

// Accepts a verb or a caption in the current language, accelerator mark included. The first row
// that fits wins: "DELETE" stands in rows 6 and 13 and therefore always yields saDelete, never
// saDeleteNoUndo. pAction keeps its value when nothing fits.
bool TryParseAction(std::string_view pText, TShellAction& pAction) {
  for (size_t i = 0; i < kActionTexts.size(); ++i) {
    if (SameText(pText, CaptionOf(i)) || SameText(pText, kActionTexts[i].Verb)) {
      pAction = static_cast<TShellAction>(i);
      return true;
    }
  }
  return false;
}

} // namespace

std::string TShellActionHelper::GetVerb(TShellAction pAction) {
  if (!HasTexts(pAction))
    throw EInvalidOperation("It is not possible to deliver a string verb for saUnknown.");
  // saDelete and saDeleteNoUndo both give "DELETE", so the verb alone does not carry the
  // difference; TShellCommand keeps it in its action and options.
  return std::string(kActionTexts[static_cast<size_t>(pAction)].Verb);
}

std::string TShellActionHelper::GetCaption(TShellAction pAction, bool pWithAccelerators) {
  if (!HasTexts(pAction))
    throw EInvalidOperation(
        fmt::format("No string for TShellAction {}", static_cast<unsigned>(pAction)));
  std::string caption = CaptionOf(static_cast<size_t>(pAction));
  // Without accelerators every '&' is taken out, so "Cu&t" becomes "Cut".
  if (!pWithAccelerators)
    caption.erase(std::remove(caption.begin(), caption.end(), '&'), caption.end());
  return caption;
}

// The raising variant, for text that must name an action; MatchesVerb is the one to use for text
// that may be anything.
TShellAction TShellActionHelper::Parse(std::string_view pText) {
  TShellAction action = TShellAction::saUnknown;
  if (!TryParseAction(pText, action))
    throw EInvalidCast(fmt::format("No TShellAction member could be found for: {}", pText));
  return action;
}

bool TShellActionHelper::MatchesVerb(TShellAction pAction, std::string_view pText) {
  TShellAction parsed = TShellAction::saUnknown;
  // Text that names no action ends the test at the first operand, so asking for saUnknown gives
  // false for every text.
  return TryParseAction(pText, parsed) && parsed == pAction;
}

// --- Shell commands --------------------------------------------------------------

TShellCommand::TShellCommand(TShellAction pAction) : TShellCommand(Create(pAction, {})) {}

// Builds a command from a known action. For saUnknown the verb stays empty, and ToCommand then
// returns empty text instead of raising as GetVerb would.
TShellCommand TShellCommand::Create(TShellAction pCommand, std::string_view pDestination) {
  TShellCommand result;
  result.fCommand = pCommand;
  if (HasTexts(pCommand))
    result.fVerb = TShellActionHelper::GetVerb(pCommand);
  result.Destination = std::string(pDestination);
  result.OperationOptions = cDefaultOperationOptions;
  // Runs after the defaults are set, since it only takes one option out of them. This missing undo
  // option is what sets the command apart from saDelete, whose verb it shares.
  if (pCommand == TShellAction::saDeleteNoUndo)
    result.OperationOptions.Exclude(TOperationOption::soAllowUndo);
  return result;
}

// Keeps the text exactly as given, also when it names a known action: from "&Copy" the action
// becomes saCopy while ToCommand still returns "&Copy". Text that names no action is a free verb,
// with saUnknown as its action.
TShellCommand TShellCommand::FromString(std::string_view pText) {
  TShellCommand result;
  result.fVerb = std::string(pText);
  TShellAction action = TShellAction::saUnknown;
  result.fCommand = TryParseAction(pText, action) ? action : TShellAction::saUnknown;
  return result;
}

std::string TShellCommand::ToCommand() const {
  // The stored verb comes first. The action's own verb stands in only when none is stored, and the
  // HasTexts test keeps GetVerb from raising for saUnknown.
  if (fVerb.empty() && HasTexts(fCommand))
    return TShellActionHelper::GetVerb(fCommand);
  return fVerb;
}

std::string TShellCommand::ToString(bool pWithAccelerators) const {
  if (HasTexts(fCommand))
    return TShellActionHelper::GetCaption(fCommand, pWithAccelerators);
  // A free verb has no caption, so one is made from it: "my_verb" is shown as "my verb", or as
  // "&my verb" with its first letter as the accelerator.
  std::string text = fVerb;
  std::replace(text.begin(), text.end(), '_', ' ');
  return pWithAccelerators ? "&" + text : text;
}

bool TShellCommand::Equals(const TShellCommand& pOther) const {
  // A free verb on either side can only be compared by its text; two known
  // actions compare as actions (saDelete and saDeleteNoUndo share a verb).
  if (fCommand == TShellAction::saUnknown || pOther.fCommand == TShellAction::saUnknown)
    return SameText(ToCommand(), pOther.ToCommand());
  return fCommand == pOther.fCommand;
}

// Compares the verb only, so "DELETE" equals both a saDelete and a saDeleteNoUndo command,
// although the overload above tells those two apart.
bool TShellCommand::Equals(std::string_view pText) const {
  return SameText(ToCommand(), pText);
}

// --- Property values -------------------------------------------------------------

TShellPropertyValue TShellPropertyValue::CreateNull() {
  return TShellPropertyValue(TPropertyType::ptNull, {});
}
TShellPropertyValue TShellPropertyValue::CreateEmpty() {
  return TShellPropertyValue();
}
TShellPropertyValue TShellPropertyValue::FromBool(bool pValue) {
  return TShellPropertyValue(TPropertyType::ptBoolean, pValue);
}
TShellPropertyValue TShellPropertyValue::FromInt32(int32_t pValue) {
  // Both signed widths are stored as int64_t and both unsigned ones as uint64_t; the tag alone
  // remembers the width. The readers below fetch the 64-bit alternative for either, so a narrower
  // one stored here would make std::get throw.
  return TShellPropertyValue(TPropertyType::ptInt32, int64_t{pValue});
}
TShellPropertyValue TShellPropertyValue::FromUInt32(uint32_t pValue) {
  return TShellPropertyValue(TPropertyType::ptUInt32, uint64_t{pValue});
}
TShellPropertyValue TShellPropertyValue::FromInt64(int64_t pValue) {
  return TShellPropertyValue(TPropertyType::ptInt64, pValue);
}
TShellPropertyValue TShellPropertyValue::FromUInt64(uint64_t pValue) {
  return TShellPropertyValue(TPropertyType::ptUInt64, pValue);
}
TShellPropertyValue TShellPropertyValue::FromDouble(double pValue) {
  return TShellPropertyValue(TPropertyType::ptDouble, pValue);
}
TShellPropertyValue TShellPropertyValue::FromDate(TDateTime pLocal) {
  // Dates share the double alternative with ptDouble, and only the tag tells them apart. The value
  // is local time, while FromFileTime takes UTC.
  return TShellPropertyValue(TPropertyType::ptDate, pLocal);
}
TShellPropertyValue TShellPropertyValue::FromFileTime(TVellFileTime pUtc) {
  // Kept as the raw 64-bit number, the same alternative as the signed integers. The tag is
  // therefore what stops it from being treated as a plain number.
  return TShellPropertyValue(TPropertyType::ptFileTime, pUtc.ToInt64());
}
TShellPropertyValue TShellPropertyValue::FromString(std::string_view pValue) {
  return TShellPropertyValue(TPropertyType::ptString, std::string(pValue));
}
TShellPropertyValue TShellPropertyValue::FromStrings(std::vector<std::string> pValues) {
  return TShellPropertyValue(TPropertyType::ptStringVector, std::move(pValues));
}

// Maps the variant by its kind. Integers always arrive as ptInt64, so a ptInt32 value that goes
// through ToVariant and back keeps its number but not its width.
TShellPropertyValue TShellPropertyValue::FromVariant(const TVariant& pValue) {
  switch (pValue.Kind()) {
  case TVariant::TKind::vkEmpty:
    return CreateEmpty();
  case TVariant::TKind::vkNull:
    return CreateNull();
  case TVariant::TKind::vkBoolean:
    return FromBool(pValue.AsBool());
  case TVariant::TKind::vkInteger:
    return FromInt64(pValue.AsInt());
  case TVariant::TKind::vkUInt64:
    return FromUInt64(pValue.AsUInt());
  case TVariant::TKind::vkDouble:
    return FromDouble(pValue.AsDouble());
  case TVariant::TKind::vkDate:
    return FromDate(pValue.AsDate());
  case TVariant::TKind::vkString:
    return FromString(pValue.AsString());
  case TVariant::TKind::vkArray: {
    std::vector<std::string> texts;
    for (const TVariant& element : pValue.AsArray()) {
      // A single element that is not text turns the whole array into null, and the texts gathered
      // so far are dropped. An empty array passes and gives an empty string vector.
      if (element.Kind() != TVariant::TKind::vkString)
        return CreateNull(); // only text vectors have a property form
      texts.push_back(element.AsString());
    }
    return FromStrings(std::move(texts));
  }
  }
  return CreateNull();
}

namespace {

// The UTC date-time of a file time without zone conversion; 0 when it has none.
TDateTime FileTimeAsDateTime(int64_t pFileTime) {
  return static_cast<double>(TVellFileTime(pFileTime).ToUTCDateTime());
}

} // namespace

// The reverse of FromVariant, with less detail: the integer widths merge, and a file time turns
// into a plain date.
TVariant TShellPropertyValue::ToVariant() const {
  switch (fType) {
  case TPropertyType::ptEmpty:
    return TVariant();
  case TPropertyType::ptNull:
    return TVariant::Null();
  case TPropertyType::ptBoolean:
    return TVariant::FromBool(std::get<bool>(fData));
  case TPropertyType::ptInt32:
  case TPropertyType::ptInt64:
    return TVariant::FromInt(std::get<int64_t>(fData));
  case TPropertyType::ptUInt32:
  case TPropertyType::ptUInt64:
    return TVariant::FromUInt(std::get<uint64_t>(fData));
  case TPropertyType::ptDouble:
    return TVariant::FromDouble(std::get<double>(fData));
  case TPropertyType::ptDate:
    return TVariant::FromDate(std::get<double>(fData));
  case TPropertyType::ptFileTime:
    // This date is in UTC, whereas the one made from ptDate above is local. The variant does not
    // say which it is, so code that shows a file time should use ToString or ToDateTime, which
    // convert to local time.
    return TVariant::FromDate(FileTimeAsDateTime(std::get<int64_t>(fData)));
  case TPropertyType::ptString:
    return TVariant::FromString(std::get<std::string>(fData));
  case TPropertyType::ptStringVector: {
    std::vector<TVariant> values;
    for (const std::string& text : std::get<std::vector<std::string>>(fData))
      values.push_back(TVariant::FromString(text));
    return TVariant::FromArray(std::move(values));
  }
  }
  return TVariant::Null();
}

// Reads a value as a local date-time. Whatever has no date meaning gives 0, which is also the
// answer for numbers outside the supported range, so a caller cannot tell these from a stored 0.
TDateTime TShellPropertyValue::ToDateTime() const {
  switch (fType) {
  case TPropertyType::ptFileTime:
    return TVellFileTime(std::get<int64_t>(fData)).ToLocalDateTime();
  case TPropertyType::ptDate:
  case TPropertyType::ptDouble: {
    const double value = std::get<double>(fData);
    // The finite test and the range test together turn NaN, infinities and out-of-range numbers
    // into 0, so callers receive only values that date routines can handle.
    return std::isfinite(value) && value >= kMinDateTime && value <= kMaxDateTime ? value : 0;
  }
  case TPropertyType::ptInt32:
  case TPropertyType::ptInt64: {
    const auto value = static_cast<double>(std::get<int64_t>(fData));
    return value >= kMinDateTime && value <= kMaxDateTime ? value : 0;
  }
  case TPropertyType::ptUInt32:
  case TPropertyType::ptUInt64: {
    const auto value = static_cast<double>(std::get<uint64_t>(fData));
    // Only the upper bound is tested, as an unsigned number cannot be negative.
    return value <= kMaxDateTime ? value : 0;
  }
  case TPropertyType::ptBoolean:
    // True counts as -1, the number that Windows variants use for it; CompareTo applies the same
    // rule.
    return std::get<bool>(fData) ? -1.0 : 0.0;
  case TPropertyType::ptString: {
    double value = 0;
    return TryParseDateText(std::get<std::string>(fData), value) ? value : 0;
  }
  case TPropertyType::ptEmpty:
  case TPropertyType::ptNull:
  case TPropertyType::ptStringVector:
    return 0;
  }
  return 0;
}

// Brings both kinds of moment to UTC: a ptDate is converted from local time and a file time is
// already there. CompareTo depends on this to order a date against a file time. Other types go
// through ToDateTime without any zone shift.
TDateTime TShellPropertyValue::ToFileDateTime() const {
  switch (fType) {
  case TPropertyType::ptDate:
    return LocalDateTimeToUtc(std::get<double>(fData));
  case TPropertyType::ptFileTime:
    return FileTimeAsDateTime(std::get<int64_t>(fData));
  default:
    return ToDateTime();
  }
}

std::string TShellPropertyValue::ToString() const {
  switch (fType) {
  case TPropertyType::ptEmpty:
  case TPropertyType::ptNull:
    return {};
  case TPropertyType::ptFileTime: {
    const TVellFileTime time(std::get<int64_t>(fData));
    // An invalid file time is shown as nothing; converting it would show a date that was never
    // set. Valid ones are converted to local time here because ToVariant would deliver UTC.
    return time.IsValid() ? VariantToText(TVariant::FromDate(time.ToLocalDateTime())) : "";
  }
  case TPropertyType::ptStringVector:
    // The texts "a" and "b" become "a; b". CompareTo uses this joined form when a list meets a
    // value of another class.
    return JoinStrings(std::get<std::vector<std::string>>(fData), "; ");
  default:
    return VariantToText(ToVariant());
  }
}

namespace {

// The order carries meaning: CompareTo ranks missing values by these numbers and takes everything
// after ccNull for a real value. A new class with a value must therefore go after ccNull.
enum class TCompareClass { ccEmpty, ccNull, ccNumber, ccMoment, ccText };

TCompareClass ClassOf(TPropertyType pType) {
  switch (pType) {
  case TPropertyType::ptEmpty:
    return TCompareClass::ccEmpty;
  case TPropertyType::ptNull:
    return TCompareClass::ccNull;
  case TPropertyType::ptDate:
  case TPropertyType::ptFileTime:
    return TCompareClass::ccMoment;
  case TPropertyType::ptString:
  case TPropertyType::ptStringVector:
    return TCompareClass::ccText;
  default:
    // Booleans, all integers and doubles land here and are compared with each other by value.
    return TCompareClass::ccNumber;
  }
}

// Uses comparisons instead of a subtraction, which would overflow for distant integers and wrap
// for unsigned ones. When neither side is less, the result is 0; that includes a NaN on either
// side.
template <typename T> int Sign(T pA, T pB) {
  return pA < pB ? -1 : (pB < pA ? 1 : 0);
}

} // namespace

// Orders values for sorting: empty before null, null before every real value. Within a class the
// comparison follows the class; two different classes of real values are compared by their texts.
// The result is negative, zero or positive.
int TShellPropertyValue::CompareTo(const TShellPropertyValue& pOther) const {
  const TCompareClass left = ClassOf(fType);
  const TCompareClass right = ClassOf(pOther.fType);
  const bool leftValue = left > TCompareClass::ccNull;
  const bool rightValue = right > TCompareClass::ccNull;
  if (!leftValue || !rightValue || left != right) {
    // With a missing value the class numbers decide: empty (0) against null (1) gives -1, null
    // against the number 5 gives -1, and two nulls give 0.
    if (!leftValue || !rightValue)
      return Sign(static_cast<int>(left), static_cast<int>(right));
    // The number 12 against the text "9" is compared as "12" with "9", not by amount.
    return CompareText(ToString(), pOther.ToString());
  }
  switch (left) {
  case TCompareClass::ccMoment:
    // Both sides are taken in UTC, so a local date and a file time that name the same instant
    // compare as equal.
    return Sign(ToFileDateTime(), pOther.ToFileDateTime());
  case TCompareClass::ccText: {
    if (fType == TPropertyType::ptString && pOther.fType == TPropertyType::ptString)
      return CompareText(std::get<std::string>(fData), std::get<std::string>(pOther.fData));
    // A single text is treated as a list of one, so it can be compared with a list. The first
    // differing element decides, and after a common start the shorter list comes first: "a"
    // against "a", "b" has equal first elements, then 1 < 2 gives -1.
    const std::vector<std::string> a = fType == TPropertyType::ptString
                                           ? std::vector<std::string>{std::get<std::string>(fData)}
                                           : std::get<std::vector<std::string>>(fData);
    const std::vector<std::string> b =
        pOther.fType == TPropertyType::ptString
            ? std::vector<std::string>{std::get<std::string>(pOther.fData)}
            : std::get<std::vector<std::string>>(pOther.fData);
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
      if (const int result = CompareText(a[i], b[i]); result != 0)
        return result;
    return Sign(a.size(), b.size());
  }
  default:
    break;
  }
  // Numbers: compare exactly where both are integers, else as doubles.
  const auto asNumber = [](const TData& pData, int64_t& pSigned, uint64_t& pUnsigned,
                           double& pDouble) -> int {
    // The return value tells which of the three outputs was filled: 0 signed, 1 unsigned, 2
    // double. The other outputs keep their zeros, so the code below has to look at k1 and k2
    // before it uses one. A boolean joins the signed numbers as -1 or 0.
    if (const bool* b = std::get_if<bool>(&pData)) {
      pSigned = *b ? -1 : 0;
      return 0;
    }
    if (const int64_t* i = std::get_if<int64_t>(&pData)) {
      pSigned = *i;
      return 0;
    }
    if (const uint64_t* u = std::get_if<uint64_t>(&pData)) {
      pUnsigned = *u;
      return 1;
    }
    pDouble = std::get<double>(pData);
    return 2;
  };
  int64_t s1 = 0, s2 = 0;
  uint64_t u1 = 0, u2 = 0;
  double d1 = 0, d2 = 0;
  const int k1 = asNumber(fData, s1, u1, d1);
  const int k2 = asNumber(pOther.fData, s2, u2, d2);
  if (k1 == 0 && k2 == 0)
    return Sign(s1, s2);
  if (k1 == 1 && k2 == 1)
    return Sign(u1, u2);
  // The sign is settled before the cast. Without that, -1 would turn into 18446744073709551615 and
  // rank above every smaller unsigned number; after the test the cast keeps the value. The next
  // case mirrors this with the sides swapped.
  if (k1 == 0 && k2 == 1)
    return s1 < 0 ? -1 : Sign(static_cast<uint64_t>(s1), u2);
  if (k1 == 1 && k2 == 0)
    return s2 < 0 ? 1 : Sign(u1, static_cast<uint64_t>(s2));
  // Reached only when at least one side is a double. An integer beyond 2^53 may be rounded here:
  // 9007199254740993 compares as equal to the double 9007199254740992.
  const double a = k1 == 0 ? static_cast<double>(s1) : k1 == 1 ? static_cast<double>(u1) : d1;
  const double b = k2 == 0 ? static_cast<double>(s2) : k2 == 1 ? static_cast<double>(u2) : d2;
  return Sign(a, b);
}

// --- Date conversions ------------------------------------------------------------

TVellFileTime LocalDateTimeToFileTime(TDateTime pLocal) {
  return TVellFileTime::FromDateTime(pLocal);
}

// Never fails: a value that has no file time is handed back unchanged, so the caller keeps a
// usable date, though one that was not shifted.
TDateTime LocalDateTimeToUtc(TDateTime pLocal) {
  const TVellFileTime fileTime = TVellFileTime::FromDateTime(pLocal);
  if (!fileTime.IsValid())
    return pLocal;
  const auto utc = static_cast<double>(fileTime.ToUTCDateTime());
  // A 0 here means that the file time has no date-time form, and the input is returned in its
  // place.
  return utc == 0 ? pLocal : utc;
}

// The way back from LocalDateTimeToUtc, with the same rule that a value which cannot be converted
// comes back as it was.
TDateTime UtcToLocalDateTime(TDateTime pUtc) {
  const TVellFileTime fileTime = TVellFileTime::FromUTCDateTime(TUTCDateTime(pUtc));
  if (!fileTime.IsValid())
    return pUtc;
  const TDateTime local = fileTime.ToLocalDateTime();
  return local == 0 ? pUtc : local;
}

// --- Search options --------------------------------------------------------------

const TClassInfo& TVellSearchOptions::StaticClassInfo() {
  using T = TVellSearchOptions;
  // Built once, on the first call, and shared by all instances. The defaults declared here repeat
  // the values that Reset assigns; a change to one side has to be made on the other as well, or a
  // new object no longer matches its declared defaults.
  static const TClassInfo info =
      TClassBuilder<T>("TVellSearchOptions", &TVELLSerializableObject::StaticClassInfo())
          .Factory()
          .Property("MaxFileSize", &T::GetMaxFileSize, &T::SetMaxFileSize)
          .Default(int64_t{-1})
          .Property("MinFileSize", &T::GetMinFileSize, &T::SetMinFileSize)
          .Default(int64_t{0})
          .Property("RecursiveSearch", &T::GetRecursiveSearch, &T::SetRecursiveSearch)
          .Default(true)
          .Property("AccessDateMax", &T::GetAccessDateMax, &T::SetAccessDateMax)
          .Default(0.0)
          .Property("AccessDateMin", &T::GetAccessDateMin, &T::SetAccessDateMin)
          .Default(0.0)
          .Property("CreationDateMax", &T::GetCreationDateMax, &T::SetCreationDateMax)
          .Default(0.0)
          .Property("CreationDateMin", &T::GetCreationDateMin, &T::SetCreationDateMin)
          .Default(0.0)
          .Property("LastWriteDateMax", &T::GetLastWriteDateMax, &T::SetLastWriteDateMax)
          .Default(0.0)
          .Property("LastWriteDateMin", &T::GetLastWriteDateMin, &T::SetLastWriteDateMin)
          .Default(0.0)
          .Property("FilesAndFolders", &T::GetFilesAndFolders, &T::SetFilesAndFolders)
          .Default(TFilesFolders::ffFilesAndFolders)
          .Property("Filter", &T::GetFilter, &T::SetFilter)
          .Default(std::string("*"))
          .Property("IncludeHidden", &T::GetIncludeHidden, &T::SetIncludeHidden)
          .Default(false)
          .Property("AutoWildcard", &T::GetAutoWildcard, &T::SetAutoWildcard)
          .Default(true)
          .Property("UseFullPathWhenComparing", &T::GetUseFullPathWhenComparing,
                    &T::SetUseFullPathWhenComparing)
          .Default(false)
          .Build();
  return info;
}

TVellSearchOptions::TVellSearchOptions() {
  // A new object and a reset one are thus in the same state, with the filter already split into
  // masks.
  Reset();
}

// Copies through the setters, so that the file-time bounds and the masks are derived anew here
// instead of being copied as separate state.
void TVellSearchOptions::Assign(const TVellSearchOptions& pSource) {
  if (&pSource == this)
    return;
  SetMaxFileSize(pSource.GetMaxFileSize());
  SetMinFileSize(pSource.GetMinFileSize());
  SetRecursiveSearch(pSource.GetRecursiveSearch());
  SetAccessDateMax(pSource.GetAccessDateMax());
  SetAccessDateMin(pSource.GetAccessDateMin());
  SetCreationDateMax(pSource.GetCreationDateMax());
  SetCreationDateMin(pSource.GetCreationDateMin());
  SetLastWriteDateMax(pSource.GetLastWriteDateMax());
  SetLastWriteDateMin(pSource.GetLastWriteDateMin());
  SetFilesAndFolders(pSource.GetFilesAndFolders());
  // The wildcard rule first, so the filter is split once by the source's rule.
  fAutoWildcard = pSource.GetAutoWildcard();
  // Must stay after the wildcard rule: splitting "txt" gives the mask "*txt*" or "txt" depending
  // on it.
  SetFilter(pSource.GetFilter());
  SetIncludeHidden(pSource.GetIncludeHidden());
  SetUseFullPathWhenComparing(pSource.GetUseFullPathWhenComparing());
}

void TVellSearchOptions::Reset() {
  fRecursiveSearch = true;
  fIncludeHidden = false;
  fMaxFileSize = -1;
  fMinFileSize = 0;
  fFilesAndFolders = TFilesFolders::ffFilesAndFolders;
  fAutoWildcard = true;
  fUseFullPathWhenComparing = false;
  // The dates go through their setters because each has a file-time twin; setting the field alone
  // would leave the old bound active in Matches.
  SetAccessDateMax(0);
  SetAccessDateMin(0);
  SetCreationDateMax(0);
  SetCreationDateMin(0);
  SetLastWriteDateMax(0);
  SetLastWriteDateMin(0);
  // Comes after fAutoWildcard is set, since SetFilter splits at once by that rule.
  SetFilter("*");
}

namespace {

// The file-time form of a date bound; 0 (no bound) for dates of 1.0 or less.
TVellFileTime BoundFileTime(TDateTime pValue) {
  // The default file time serves as "no bound", which Matches recognises by IsValid.
  return pValue > 1.0 ? LocalDateTimeToFileTime(pValue) : TVellFileTime();
}

} // namespace

// Every date setter writes two fields that must stay in step: the date-time as given, which ToAQS
// prints, and its UTC file time, which Matches compares with the entries without converting for
// each one.
void TVellSearchOptions::SetAccessDateMax(TDateTime pValue) {
  fAccessDateMax = pValue;
  fAccessDateMaxFileTime = BoundFileTime(pValue);
}
void TVellSearchOptions::SetAccessDateMin(TDateTime pValue) {
  fAccessDateMin = pValue;
  fAccessDateMinFileTime = BoundFileTime(pValue);
}
void TVellSearchOptions::SetCreationDateMax(TDateTime pValue) {
  fCreationDateMax = pValue;
  fCreationDateMaxFileTime = BoundFileTime(pValue);
}
void TVellSearchOptions::SetCreationDateMin(TDateTime pValue) {
  fCreationDateMin = pValue;
  fCreationDateMinFileTime = BoundFileTime(pValue);
}
void TVellSearchOptions::SetLastWriteDateMax(TDateTime pValue) {
  fLastWriteDateMax = pValue;
  fLastWriteDateMaxFileTime = BoundFileTime(pValue);
}
void TVellSearchOptions::SetLastWriteDateMin(TDateTime pValue) {
  fLastWriteDateMin = pValue;
  fLastWriteDateMinFileTime = BoundFileTime(pValue);
}

void TVellSearchOptions::SetFilter(const std::string& pValue) {
  // An empty filter is stored as "*", so the getter never returns empty text and clearing the
  // filter means every name.
  fFilter = pValue.empty() ? std::string("*") : pValue;
  SplitFilter();
}

void TVellSearchOptions::SetAutoWildcard(bool pValue) {
  fAutoWildcard = pValue;
  // The masks were built under the former rule, so they are made again from the unchanged filter
  // text.
  SplitFilter();
}

// Rebuilds fFilterList and fMasks from fFilter. With the wildcard rule on, "txt; *.cpp;;TXT" gives
// the two masks "*txt*" and "*.cpp": blanks are trimmed, the empty piece is dropped and the
// repeated text is found by CompareText. Anything that changes fFilter or fAutoWildcard has to
// lead here.
void TVellSearchOptions::SplitFilter() {
  fFilterList.clear();
  fMasks.clear();
  size_t start = 0;
  // The bound includes the size itself, as start lands there after a trailing ';'; the empty piece
  // read then is dropped. The loop ends because the last piece sets end to the size and start to
  // one more.
  while (start <= fFilter.size()) {
    size_t end = fFilter.find(';', start);
    if (end == std::string::npos)
      end = fFilter.size();
    // An empty piece ("a;;b", a trailing ";") would become a mask that
    // matches every name: it is dropped.
    const std::string_view piece = Trim(std::string_view(fFilter).substr(start, end - start));
    if (!piece.empty()) {
      std::string mask(piece);
      // Text with its own '*' or '?' is left alone, as the user has already said where it may
      // vary.
      if (fAutoWildcard && mask.find_first_of("*?") == std::string::npos)
        mask = "*" + mask + "*";
      // A binary search keeps the list sorted at every step, which is also what makes the
      // duplicate test below a look at one element. Of two equal masks the one typed first stays.
      const auto at = std::lower_bound(
          fFilterList.begin(), fFilterList.end(), mask,
          [](const std::string& pA, const std::string& pB) { return CompareText(pA, pB) < 0; });
      if (at == fFilterList.end() || CompareText(*at, mask) != 0)
        fFilterList.insert(at, std::move(mask));
    }
    start = end + 1;
  }
  // Masks are built from the finished list, one for each text and in the same order.
  fMasks.reserve(fFilterList.size());
  for (const std::string& mask : fFilterList)
    fMasks.emplace_back(mask);
}

// Tells whether an entry passes every condition: kind, name, size, hidden state and the three
// dates. The cheap test of the kind comes before the masks, and the first failure ends the work.
// pFolderPath must end with its separator, because the name is appended to it directly.
bool TVellSearchOptions::Matches(const TFindData& pEntry, std::string_view pFolderPath) const {
  if (pEntry.Name == "." || pEntry.Name == "..")
    return false;
  const bool isFolder = (pEntry.Attributes & 0x10u) != 0;
  if ((fFilesAndFolders == TFilesFolders::ffFilesOnly && isFolder) ||
      (fFilesAndFolders == TFilesFolders::ffFoldersOnly && !isFolder))
    return false;
  // A filter of separators alone, such as ";", leaves no masks, and every name then passes.
  // Otherwise one fitting mask is enough.
  if (!fMasks.empty()) {
    bool matched = false;
    std::string fullPath;
    for (const TFileMask& mask : fMasks) {
      if (mask.Matches(pEntry.Name)) {
        matched = true;
        break;
      }
      if (fUseFullPathWhenComparing) {
        // Built at most once for an entry, and only after a mask has failed on the bare name,
        // which spares the allocation in the common case.
        if (fullPath.empty())
          fullPath = std::string(pFolderPath) + pEntry.Name;
        if (mask.Matches(fullPath)) {
          matched = true;
          break;
        }
      }
    }
    if (!matched)
      return false;
  }
  // Sizes beyond the signed range count as the largest size.
  const int64_t size = pEntry.Size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                           ? std::numeric_limits<int64_t>::max()
                           : static_cast<int64_t>(pEntry.Size);
  // Both limits are inclusive, and a negative maximum means none: with a minimum of 10 and a
  // maximum of 20, the sizes 10 and 20 pass while 9 and 21 do not. A maximum of 0 is a real limit.
  if (size < fMinFileSize || (fMaxFileSize >= 0 && size > fMaxFileSize))
    return false;
  if ((pEntry.Attributes & 0x2u) != 0 && !fIncludeHidden)
    return false;
  // Both ends are inclusive, and an invalid bound leaves its side open. With neither bound set,
  // every time passes, also an invalid one.
  const auto within = [](TVellFileTime pTime, TVellFileTime pMin, TVellFileTime pMax) {
    return (!pMax.IsValid() || pTime <= pMax) && (!pMin.IsValid() || pTime >= pMin);
  };
  return within(pEntry.CreationTime, fCreationDateMinFileTime, fCreationDateMaxFileTime) &&
         within(pEntry.LastAccessTime, fAccessDateMinFileTime, fAccessDateMaxFileTime) &&
         within(pEntry.LastWriteTime, fLastWriteDateMinFileTime, fLastWriteDateMaxFileTime);
}

// Writes the size limits, the date bounds and the filter as a query text. With a minimum size of
// 1024 and the filter "*.txt", the result is the size column's name followed by ":>=1024 *.txt".
// The filter goes in as typed, not as the masks made from it.
std::string TVellSearchOptions::ToAQS() const {
  std::string result;
  const std::string sizeName = TShellColumnIdText::ToString(TShellColumns::Size());
  // A minimum of 0 excludes nothing and is left out, while a maximum of 0 is written because it
  // restricts the result to empty files.
  if (fMinFileSize > 0)
    result += fmt::format("{}:>={} & ", sizeName, fMinFileSize);
  if (fMaxFileSize >= 0)
    result += fmt::format("{}:<={} & ", sizeName, fMaxFileSize);
  const auto addDate = [&result](const TShellColumnId& pColumn, TDateTime pValue, bool pMin) {
    // A date of 0 is the reset state and stands for no bound.
    if (pValue == 0)
      return;
    result += fmt::format("{}:{}{} & ", TShellColumnIdText::ToString(pColumn),
                          pMin ? ">=" : "<=", TDateUtils::DateTimeToString("ddddd", pValue));
  };
  addDate(TShellColumns::CreateTime(), fCreationDateMin, true);
  addDate(TShellColumns::CreateTime(), fCreationDateMax, false);
  addDate(TShellColumns::AccessTime(), fAccessDateMin, true);
  addDate(TShellColumns::AccessTime(), fAccessDateMax, false);
  addDate(TShellColumns::WriteTime(), fLastWriteDateMin, true);
  addDate(TShellColumns::WriteTime(), fLastWriteDateMax, false);
  if (!result.empty())
    result.resize(result.size() - 2); // the last "& ", one blank stays
  return result + fFilter;
}

} // namespace norvane
