// Numeric, date, attribute, link and permission conditions.
#include "search/ExpressionsValues.h"

#include "concurrency/GenericsSerializable.h"
#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "model/HierarchicalInterfaces.h"
#include "model/metadata/MetaDataColumns.h"
#include "model/metadata/SizeFormats.h"
#include "platform/Exceptions.h"
#include "search/detail/TextMatch.h"
#include "shell/ColumnCatalogue.h"
#include "sources/network/DirectoryGroupsEnumerator.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

namespace norvane {

namespace {

// Implements search conditions that test one item's number, date, attribute bits, link target or
// access rights. Number, date and attribute conditions read a plain value from the item and
// compare it, and an item without a value fails number and date tests even when they are negated.
// Size and level conditions can also answer NeverMatch for a folder. Each condition can be cloned
// and turned into display text, while remote query and JSON forms throw where none exists. Date
// bounds and parent groups are resolved once on first use, so stored values must be read before a
// condition is matched.
bool IsFolderItem(IMetaDataFormatter& pItem) {
  auto* hierarchical = dynamic_cast<IHierarchicalBase*>(&pItem);
  return hierarchical && hierarchical->IsFolder();
}

// Builds the JSON object for a single condition. The ordered type keeps the keys in the sequence
// property, operator, value, and the value is written as a string even when it holds a number.
std::string LeafJSON(const TShellColumnId& pColumn, std::string_view pOperatorWord,
                     std::string_view pValue) {
  nlohmann::ordered_json node = nlohmann::ordered_json::object();
  node["property"] = TMetaDataColumnHelper::GetCanonicalName(pColumn);
  node["operator"] = std::string(pOperatorWord);
  node["value"] = std::string(pValue);
  // The arguments ask for compact output with UTF-8 left unescaped. The replace handler
  // substitutes invalid UTF-8 bytes, where the default handler would throw.
  return node.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Lists the columns whose number ValueText shows as a formatted size. A size column missing here
// would be shown as a plain integer.
bool IsSizeColumn(const TShellColumnId& pColumn) {
  using enum TViewType;
  for (TViewType column : {vt_Size, vt_Allocated, vt_Wasted, vt_CDSize, vt_AverageFileSize, vt_ADS,
                           vt_SizeChange, vt_SizeChangeLastWeek, vt_SizeChangeLastMonth})
    if (pColumn == MetaDataColumn(column))
      return true;
  return false;
}

/// Days from 1899-12-30 (day 0 of date-time numbers) to 1601-01-01.
constexpr double cDaysFrom1899To1601 = 109205.0;

/// A file time as a local time in ISO 8601 form with the local offset
/// ("2024-05-01T10:00:00+02:00"); empty for no bound.
std::string LocalIso8601(int64_t pFileTime) {
  TDateTimeParts parts;
  // A bound of zero or less, or one that cannot be split into date parts, yields empty text, so
  // ToRemoteQuery then writes a range with that side blank, such as "..end".
  if (pFileTime <= 0 || !TVellFileTime(pFileTime).TryToParts(true, parts))
    return {};
  // The offset is reduced to minutes with its sign kept. For a UtcOffset of -12600 this gives
  // -210; the sign is printed separately and the absolute value gives 210 / 60 = 3 and 210 % 60 =
  // 30, so the text ends in "-03:30".
  const int32_t offset = parts.UtcOffset / 60;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", parts.Year, parts.Month,
                     parts.Day, parts.Hour, parts.Minute, parts.Second, offset < 0 ? '-' : '+',
                     std::abs(offset) / 60, std::abs(offset) % 60);
}

/// A file time as a UTC date-time number (days since 1899-12-30) in the
/// invariant form (a "." before the fraction, whatever the user's locale).
std::string UtcDateNumber(int64_t pFileTime) {
  // A day has 864,000,000,000 units of 100 ns. A file time of 0 therefore gives -109205, and one
  // exactly 109206 days later gives 1, which is 1899-12-31.
  const double days = static_cast<double>(pFileTime) / 864'000'000'000.0 - cDaysFrom1899To1601;
  return fmt::format("{}", days);
}

} // namespace

// ---------------------------------------------------------------------------
// TNumericExpression

TNumericExpression::TNumericExpression(const TShellColumnId& pMetaData, TOperator pOperator,
                                       int64_t pSize, bool pNegateCondition)
    : TMetaDataExpression(pMetaData, pNegateCondition), fSize(pSize), fOperator(pOperator) {}

// Folds the negation flag into the operator. Texts, queries and the folder shortcuts all use this
// result, so they describe the same test that Compare runs.
TOperator TNumericExpression::EffectiveOperator() const {
  return fNegateCondition ? NegateOperator(fOperator) : fOperator;
}

// Reads the item's value and applies the effective operator to it, with the item on the left and
// fSize on the right.
bool TNumericExpression::Compare(IMetaDataFormatter& pItem) const {
  int64_t value = pItem.GetPlainValue(fMetaData);
  // No value (fallback entries, columns an item does not have): no
  // comparison can hold, negated or not.
  if (value == cNoPlainValue)
    return false;
  // Durations are scaled down before the comparison, so fSize has to be given in the scaled unit.
  // The integer division drops the rest: 25,000,000 becomes 2 and is then equal to 2, not larger
  // than it.
  if (fMetaData == TShellColumns::Media_Duration())
    value /= 10'000'000;
  // Only operator values up to 5 go through the negation. Any other value skips it, and one that
  // fits no case of the switch ends in false.
  const auto op = static_cast<uint8_t>(fOperator) <= 5 ? EffectiveOperator() : fOperator;
  switch (op) {
  case TOperator::Smaller:
    return value < fSize;
  case TOperator::SmallerOrEqual:
    return value <= fSize;
  case TOperator::Equal:
    return value == fSize;
  case TOperator::Larger:
    return value > fSize;
  case TOperator::LargerOrEqual:
    return value >= fSize;
  case TOperator::NotEqual:
    return value != fSize;
  }
  return false;
}

// Gives the plain two-way answer. Matches wraps whatever Answer returns, and the size and level
// conditions have their own Answer that can also rule out a whole folder.
TMatchResultValue TNumericExpression::Answer(IMetaDataFormatter& pItem) const {
  return Compare(pItem) ? TMatchResultValue::Match : TMatchResultValue::NoMatch;
}

std::shared_ptr<IMatchResult> TNumericExpression::Matches(IMetaDataFormatter& pItem) const {
  return ResultFor(Answer(pItem));
}

// Negation rewrites the stored operator and leaves the flag alone, so the returned flag is the
// unchanged one. Flipping both would cancel out, because EffectiveOperator applies the flag on top
// of the operator.
bool TNumericExpression::Negate() {
  fOperator = NegateOperator(fOperator);
  return fNegateCondition;
}

bool TNumericExpression::IsEqualTo(const std::shared_ptr<IExpression>& pExpression) const {
  if (!TMetaDataExpression::IsEqualTo(pExpression))
    return false;
  const auto* other = dynamic_cast<const TNumericExpression*>(pExpression.get());
  // The stored operators are compared, not the effective ones. Two conditions that test the same
  // thing, one through its flag and one through its operator, therefore count as different.
  return other && other->fSize == fSize && other->fOperator == fOperator;
}

std::shared_ptr<IExpression> TNumericExpression::Clone() const {
  auto copy = std::make_shared<TNumericExpression>(fMetaData, fOperator, fSize, fNegateCondition);
  // The constructor takes no active state, so it has to be carried over separately; the same holds
  // for the other Clone methods here.
  copy->SetActive(fActive);
  return copy;
}

// Supplies the value for both the display text and the invariant text, so size columns appear as
// formatted sizes in each of them. Queries and JSON use the raw number instead.
std::string TNumericExpression::ValueText() const {
  if (IsSizeColumn(fMetaData))
    return TSizeFormatHelper::FormatSize(TSizeFormat::Default(), fSize);
  return std::to_string(fSize);
}

std::string TNumericExpression::GetReasonText() const {
  // The format string is chosen by the operator at run time, so fmt cannot check it when
  // compiling. It receives the column name as the first argument and the value as the second.
  return fmt::format(fmt::runtime(OperatorDisplayFormat(EffectiveOperator())),
                     TMetaDataColumnHelper::GetDescription(fMetaData), ValueText());
}

std::string TNumericExpression::ToInvariantString() const {
  return fmt::format(fmt::runtime(OperatorDisplayFormat(EffectiveOperator())),
                     TMetaDataColumnHelper::GetCanonicalName(fMetaData), ValueText());
}

std::string TNumericExpression::ToRemoteQuery() const {
  const TOperator op = EffectiveOperator();
  const std::string field = TMetaDataColumnHelper::ToSearchFieldName(fMetaData);
  // Inequality has no symbol of its own in the query and is written as a negated equality: field f
  // with 5 gives NOT (f:"5").
  if (op == TOperator::NotEqual)
    return fmt::format("NOT ({}:\"{}\")", field, fSize);
  return fmt::format("{}:{}\"{}\"", field, OperatorSymbol(op), fSize);
}

std::string TNumericExpression::ToJSON() const {
  return LeafJSON(fMetaData, OperatorJsonWord(EffectiveOperator()), std::to_string(fSize));
}

void TNumericExpression::WriteValues(IOptionsReaderWriter& pWriter) const {
  TMetaDataExpression::WriteValues(pWriter);
  pWriter.WriteInt64("Value", fSize);
  // The stored operator is written, not the effective one. The flag is kept apart from it, and
  // writing the effective operator would apply the negation twice after reading.
  pWriter.WriteInteger("Operator", static_cast<int32_t>(fOperator));
}

void TNumericExpression::ReadValues(IOptionsReaderWriter& pReader) {
  TMetaDataExpression::ReadValues(pReader);
  int64_t value = 0;
  // A missing key leaves the current value in place, so a partly filled section changes only what
  // it contains.
  if (pReader.ReadInt64("Value", value))
    fSize = value;
  int32_t op = 0;
  if (pReader.ReadInteger("Operator", op)) {
    // The range is checked before the cast, so an unknown number never reaches fOperator. The
    // value has already been replaced when this throws.
    if (op < 0 || op > 5)
      throw UnknownEnum(static_cast<TOperator>(op));
    fOperator = static_cast<TOperator>(op);
  }
}

// ---------------------------------------------------------------------------
// TSizeExpression, TRecursionLevelExpression

TMatchResultValue TSizeExpression::Answer(IMetaDataFormatter& pItem) const {
  if (Compare(pItem))
    return TMatchResultValue::Match;
  // Decided by the operator after negation: only a failing "larger" test
  // holds for everything below the folder.
  const TOperator op = EffectiveOperator();
  // With "larger than 100", a folder of size 80 gives NeverMatch because nothing inside it can be
  // larger than 80, while a file of 80 gives NoMatch. The value check is needed because Compare
  // also returns false for a folder without a known size, which proves nothing about its contents.
  if ((op == TOperator::Larger || op == TOperator::LargerOrEqual) &&
      pItem.GetPlainValue(fMetaData) != cNoPlainValue && IsFolderItem(pItem))
    return TMatchResultValue::NeverMatch;
  return TMatchResultValue::NoMatch;
}

std::shared_ptr<IExpression> TSizeExpression::Clone() const {
  auto copy = std::make_shared<TSizeExpression>(fMetaData, fOperator, fSize, fNegateCondition);
  copy->SetActive(fActive);
  return copy;
}

// Mirrors the size condition with the direction reversed, since levels grow on the way down. With
// "at most 2", a folder at level 3 gives NeverMatch because everything below it is deeper still.
TMatchResultValue TRecursionLevelExpression::Answer(IMetaDataFormatter& pItem) const {
  if (Compare(pItem))
    return TMatchResultValue::Match;
  const TOperator op = EffectiveOperator();
  if ((op == TOperator::Smaller || op == TOperator::SmallerOrEqual) &&
      pItem.GetPlainValue(fMetaData) != cNoPlainValue && IsFolderItem(pItem))
    return TMatchResultValue::NeverMatch;
  return TMatchResultValue::NoMatch;
}

// ---------------------------------------------------------------------------
// TTimespanExpression

TTimespanExpression::TTimespanExpression() : fTimespan(TTimespan::Unrestricted()) {}

TTimespanExpression::TTimespanExpression(const TTimespan& pTimespan,
                                         const TShellColumnId& pMetaData, bool pNegateCondition)
    : TMetaDataExpression(pMetaData, pNegateCondition), fTimespan(pTimespan) {}

// Resolves the interval on the first call and returns the same two numbers from then on, so
// matching, the remote query and JSON agree. ReadValues must run before that first call, because
// the cached bounds are not computed again.
const TTimespanExpression::TBounds& TTimespanExpression::Bounds() const {
  // The interval is resolved on a copy, so the condition's own value is
  // never written while several threads read it.
  std::call_once(fBoundsOnce, [this] {
    TTimespan resolved = fTimespan;
    fBounds.Start = resolved.GetTimespanStart().ToInt64();
    fBounds.End = resolved.GetTimespanEnd().ToInt64();
  });
  return fBounds;
}

// Tests whether the item's time lies in the interval. An item without a time does not match,
// whether or not the condition is negated.
TMatchResultValue TTimespanExpression::MatchValue(IMetaDataFormatter& pItem) const {
  const int64_t value = pItem.GetPlainValue(fMetaData);
  if (value == cNoPlainValue)
    return TMatchResultValue::NoMatch;
  const TBounds& bounds = Bounds();
  // Both ends belong to the interval. With bounds 10 and 20, the values 10 and 20 are contained
  // and 21 is not; the comparison with the flag then swaps the answer for a negated condition.
  const bool contained = bounds.Start <= value && value <= bounds.End;
  return contained != fNegateCondition ? TMatchResultValue::Match : TMatchResultValue::NoMatch;
}

bool TTimespanExpression::IsEqualTo(const std::shared_ptr<IExpression>& pExpression) const {
  if (!TMetaDataExpression::IsEqualTo(pExpression))
    return false;
  const auto* other = dynamic_cast<const TTimespanExpression*>(pExpression.get());
  return other && other->fTimespan.Equals(fTimespan);
}

std::shared_ptr<IExpression> TTimespanExpression::Clone() const {
  // The copy is built from the timespan alone, not from the cached bounds, so it resolves its own
  // interval when first used.
  auto copy = std::make_shared<TTimespanExpression>(fTimespan, fMetaData, fNegateCondition);
  copy->SetActive(fActive);
  return copy;
}

namespace {
// Returns the untranslated label for the three date columns that have a negated wording and an
// empty view for other columns. The callers treat the empty case differently: the reason text
// falls back to "Is not", the invariant text throws.
std::string_view NegatedDateLabel(const TShellColumnId& pColumn) {
  if (pColumn == MetaDataColumn(TViewType::vt_CreationDate))
    return "Not created";
  if (pColumn == MetaDataColumn(TViewType::vt_LastAccess))
    return "Not accessed";
  if (pColumn == MetaDataColumn(TViewType::vt_LastChange))
    return "Not changed";
  return {};
}
} // namespace

std::string TTimespanExpression::GetReasonText() const {
  std::string label;
  if (!fNegateCondition) {
    label = TMetaDataColumnHelper::GetDescription(fMetaData);
  } else if (const std::string_view negated = NegatedDateLabel(fMetaData); !negated.empty()) {
    label = Translate(negated);
  } else {
    label = TMetaDataColumnHelper::GetDescription(fMetaData) + " " + LowerCase(Translate("Is not"));
  }
  // The text is taken from a copy, so whatever the conversion does to a timespan, the shared
  // member stays unchanged in this const method.
  TTimespan copy = fTimespan;
  return label + ": " + copy.ToString();
}

std::string TTimespanExpression::ToInvariantString() const {
  std::string label;
  if (!fNegateCondition) {
    label = TMetaDataColumnHelper::GetCanonicalName(fMetaData);
  } else {
    const std::string_view negated = NegatedDateLabel(fMetaData);
    // Without a fixed negated label there is no invariant wording. A negated condition on any
    // other column therefore ends here, although GetReasonText can still describe it.
    if (negated.empty())
      throw EInvalidArgumentValue("Date match reason is only valid for TMetaData values "
                                  "[vtCreationDate, vtLastAccess, vtLastChange].");
    label = std::string(negated);
  }
  TTimespan copy = fTimespan;
  return label + ": " + copy.ToSerializableString();
}

// Writes the interval as a quoted range of local times, and puts the whole range in NOT (...) for
// a negated condition.
std::string TTimespanExpression::ToRemoteQuery() const {
  const TBounds& bounds = Bounds();
  std::string query =
      fmt::format("{}:\"{}..{}\"", TMetaDataColumnHelper::ToSearchFieldName(fMetaData),
                  LocalIso8601(bounds.Start), LocalIso8601(bounds.End));
  return fNegateCondition ? "NOT (" + query + ")" : query;
}

// Writes the same bounds as ToRemoteQuery, but as UTC day numbers joined by "..", with the
// negation expressed by the operator word.
std::string TTimespanExpression::ToJSON() const {
  const TBounds& bounds = Bounds();
  return LeafJSON(fMetaData, fNegateCondition ? "NotBetween" : "Between",
                  UtcDateNumber(bounds.Start) + ".." + UtcDateNumber(bounds.End));
}

void TTimespanExpression::WriteValues(IOptionsReaderWriter& pWriter) const {
  TMetaDataExpression::WriteValues(pWriter);
  TTimespan copy = fTimespan;
  pWriter.WriteString("Value", copy.ToSerializableString());
  pWriter.WriteBool("UseExactInterval", fTimespan.UseExactInterval());
}

void TTimespanExpression::ReadValues(IOptionsReaderWriter& pReader) {
  TMetaDataExpression::ReadValues(pReader);
  std::string text;
  bool exact = false;
  // The flag is read ahead of the text because parsing the text needs it. When the key is missing,
  // the interval is parsed as not exact.
  pReader.ReadBool("UseExactInterval", exact);
  if (pReader.ReadString("Value", text))
    fTimespan = TTimespan::FromSerializableString(text, exact);
}

// ---------------------------------------------------------------------------
// TAttributeExpression

TAttributeExpression::TAttributeExpression()
    : TMetaDataExpression(TExpressionColumns::Attributes(), false) {}

TAttributeExpression::TAttributeExpression(TAttributes pAttributes, bool pNegateCondition)
    : TMetaDataExpression(TExpressionColumns::Attributes(), pNegateCondition),
      fAttributes(pAttributes) {}

// Joins the captions of the set bits, lowest bit first, separated by commas. A set of 0x5 asks for
// the captions of bits 0 and 2.
std::string TAttributeExpression::GetValueCaptions() const {
  std::string captions;
  for (uint8_t bit = 0; bit < 32; ++bit) {
    if ((fAttributes & (TAttributes{1} << bit)) == 0)
      continue;
    // The helper takes the bit's position, not its mask. A bit without a caption is skipped before
    // the separator is added, so it leaves no stray comma.
    const std::string caption = TAttributeHelper::GetCaption(bit);
    if (caption.empty())
      continue;
    if (!captions.empty())
      captions += ", ";
    captions += caption;
  }
  return captions;
}

void TAttributeExpression::SetValueLetters(std::string_view pLetters) {
  fAttributes = TAttributesHelper::FromString(pLetters);
}

// Requires all bits of the set, or none of them when negated, so the two forms are not opposites:
// for the set 0x3, an item with only 0x1 matches neither. An empty set without negation matches
// every item. An item without a value is tested with cUnknownAttributes.
TMatchResultValue TAttributeExpression::MatchValue(IMetaDataFormatter& pItem) const {
  const int64_t value = pItem.GetPlainValue(fMetaData);
  const TAttributes attributes =
      value == cNoPlainValue ? cUnknownAttributes
                             : TAttributesHelper::FromFileAttributes(static_cast<int32_t>(value));
  // Negated: none of the set is there; an empty set then names nothing to
  // test and matches no item.
  const bool matches = fNegateCondition ? fAttributes != 0 && (attributes & fAttributes) == 0
                                        : (attributes & fAttributes) == fAttributes;
  return matches ? TMatchResultValue::Match : TMatchResultValue::NoMatch;
}

// Looks only at bit 15 of the set. The answer is the same for a negated condition, since checking
// that the bit is absent needs the same data.
bool TAttributeExpression::NeedsLinkAndStreamData() const {
  return (fAttributes & (TAttributes{1} << 15)) != 0;
}

bool TAttributeExpression::IsEqualTo(const std::shared_ptr<IExpression>& pExpression) const {
  if (!TMetaDataExpression::IsEqualTo(pExpression))
    return false;
  const auto* other = dynamic_cast<const TAttributeExpression*>(pExpression.get());
  return other && other->fAttributes == fAttributes;
}

std::shared_ptr<IExpression> TAttributeExpression::Clone() const {
  auto copy = std::make_shared<TAttributeExpression>(fAttributes, fNegateCondition);
  copy->SetActive(fActive);
  return copy;
}

std::string TAttributeExpression::AttributeText(bool pLocalized) const {
  const std::string_view format =
      fNegateCondition ? "Attributes [{0}] not set" : "Attributes [{0}] set";
  const std::string text = pLocalized ? Translate(format) : std::string(format);
  return fmt::format(fmt::runtime(text), TAttributesHelper::ToString(fAttributes));
}

std::string TAttributeExpression::GetReasonText() const {
  return AttributeText(true);
}

std::string TAttributeExpression::ToInvariantString() const {
  return AttributeText(false);
}

std::string TAttributeExpression::ToRemoteQuery() const {
  // Only bit 0x10 can be expressed, as the container test. A set without it gives an empty query,
  // and other bits beside it add nothing to the text.
  if ((fAttributes & 0x10u) == 0)
    return {};
  return fNegateCondition ? "(IsContainer=false)" : "(IsContainer=true)";
}

// Converts the set back to file attribute bits, the reverse of the conversion in MatchValue, and
// writes them as a decimal number.
std::string TAttributeExpression::ToJSON() const {
  return LeafJSON(fMetaData, fNegateCondition ? "NotLike" : "Like",
                  std::to_string(TAttributesHelper::ToFileAttributes(fAttributes)));
}

void TAttributeExpression::WriteValues(IOptionsReaderWriter& pWriter) const {
  TMetaDataExpression::WriteValues(pWriter);
  pWriter.WriteInteger("Value", static_cast<int32_t>(fAttributes));
}

void TAttributeExpression::ReadValues(IOptionsReaderWriter& pReader) {
  TMetaDataExpression::ReadValues(pReader);
  int32_t value = 0;
  if (pReader.ReadInteger("Value", value))
    fAttributes = static_cast<TAttributes>(value);
}

// ---------------------------------------------------------------------------
// TSkipOfflineFilesExpression, TFilesAndFoldersExpression

TSkipOfflineFilesExpression::TSkipOfflineFilesExpression() : TAttributeExpression(0x1000u, true) {}

// The constructor fixes the condition as "bit 0x1000 is not set". Flipping the flag would select
// just the offline items, so the call is refused with an exception.
bool TSkipOfflineFilesExpression::Negate() {
  throw EInvalidOperation(
      "This type of expression is negated by default must not be negated again.");
}

std::shared_ptr<IExpression> TSkipOfflineFilesExpression::Clone() const {
  // No arguments are needed because the constructor sets both the attribute set and the negation.
  auto copy = std::make_shared<TSkipOfflineFilesExpression>();
  copy->SetActive(fActive);
  return copy;
}

std::string TSkipOfflineFilesExpression::GetReasonText() const {
  return Translate("Skip offline files");
}

TFilesAndFoldersExpression::TFilesAndFoldersExpression(TFilesFolders pFilesAndFolders)
    : fFilesAndFolders(pFilesAndFolders) {
  ApplyFilesAndFolders();
}

// Translates the choice into the attribute set and flag that the inherited matching uses. It has
// to run after each change of fFilesAndFolders, or matching would still follow the previous
// choice.
void TFilesAndFoldersExpression::ApplyFilesAndFolders() {
  switch (fFilesAndFolders) {
  case TFilesFolders::ffFilesOnly:
    fAttributes = 0x10u;
    fNegateCondition = true;
    break;
  case TFilesFolders::ffFoldersOnly:
    fAttributes = 0x10u;
    fNegateCondition = false;
    break;
  case TFilesFolders::ffFilesAndFolders:
    // An empty set without negation matches every item. With the flag left on, the same empty set
    // would match none, so both fields are set.
    fAttributes = 0;
    fNegateCondition = false;
    break;
  }
}

bool TFilesAndFoldersExpression::IsEqualTo(const std::shared_ptr<IExpression>& pExpression) const {
  if (!TAttributeExpression::IsEqualTo(pExpression))
    return false;
  // The base comparison covers the set and flag; the cast also demands the same kind of condition,
  // so a plain attribute condition on 0x10 is not equal to "folders only".
  const auto* other = dynamic_cast<const TFilesAndFoldersExpression*>(pExpression.get());
  return other && other->fFilesAndFolders == fFilesAndFolders;
}

std::shared_ptr<IExpression> TFilesAndFoldersExpression::Clone() const {
  auto copy = std::make_shared<TFilesAndFoldersExpression>(fFilesAndFolders);
  copy->SetActive(fActive);
  return copy;
}

std::string TFilesAndFoldersExpression::GetReasonText() const {
  switch (fFilesAndFolders) {
  case TFilesFolders::ffFilesOnly:
    return Translate("Include files only");
  case TFilesFolders::ffFoldersOnly:
    return Translate("Include folders only");
  case TFilesFolders::ffFilesAndFolders:
    break;
  }
  return Translate("Include files and folders");
}

void TFilesAndFoldersExpression::WriteValues(IOptionsReaderWriter& pWriter) const {
  TAttributeExpression::WriteValues(pWriter);
  pWriter.WriteInteger("FilesAndFolders", static_cast<int32_t>(fFilesAndFolders));
}

// Reads the base values first, then lets a valid choice overwrite the set and flag derived from
// it. A missing or out of range choice is ignored, and the base values stay as read.
void TFilesAndFoldersExpression::ReadValues(IOptionsReaderWriter& pReader) {
  TAttributeExpression::ReadValues(pReader);
  int32_t value = 0;
  if (pReader.ReadInteger("FilesAndFolders", value) && value >= 0 && value <= 2) {
    fFilesAndFolders = static_cast<TFilesFolders>(value);
    ApplyFilesAndFolders();
  }
}

// ---------------------------------------------------------------------------
// TInvalidShortcutExpression

namespace {

/// The value of a key of the "[Desktop Entry]" group; empty when missing.
std::string DesktopEntryValue(const std::string& pContent, std::string_view pKey) {
  // Keys count only inside the group, so those before its header or in a later group are ignored.
  bool inGroup = false;
  size_t position = 0;
  while (position < pContent.size()) {
    size_t end = pContent.find('\n', position);
    // The last line may lack a line break. It then runs to the end of the content, and the next
    // position lies past the end, which stops the loop.
    if (end == std::string::npos)
      end = pContent.size();
    std::string_view line(pContent.data() + position, end - position);
    position = end + 1;
    // Trailing carriage returns and spaces are removed first, so that a header in a file with CRLF
    // line ends still equals "[Desktop Entry]".
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
      line.remove_suffix(1);
    if (line.starts_with('[')) {
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inGroup || !line.starts_with(pKey))
      continue;
    std::string_view rest = line.substr(pKey.size());
    while (!rest.empty() && rest.front() == ' ')
      rest.remove_prefix(1);
    // The prefix test alone would accept longer keys. Looking for "Exec", a line "ExecX=1" passes
    // it but leaves "X=1", which is rejected here; "Exec = a" passes because spaces before the
    // sign were skipped.
    if (!rest.starts_with('='))
      continue;
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() == ' ')
      rest.remove_prefix(1);
    // The first matching line wins. The text is copied because the view points into the caller's
    // content.
    return std::string(rest);
  }
  return {};
}

// Recognises both slash styles of a path that starts with a host name, such as "//host/share".
bool IsNetworkStylePath(std::string_view pPath) {
  return pPath.starts_with("//") || pPath.starts_with("\\\\");
}

} // namespace

// Finds what a link or a ".desktop" file points to. An empty result means there is no target to
// check, which IsInvalidShortcut treats as not broken; the target itself need not exist.
std::string TInvalidShortcutExpression::ShortcutTarget(std::string_view pPath,
                                                       bool pIsSymbolicLink) {
  namespace fs = std::filesystem;
  const fs::path path{std::string(pPath)};
  std::error_code error;
  if (pIsSymbolicLink) {
    // Each link in the chain is followed, relative targets from their
    // link's folder; a cycle or an over-long chain counts as broken.
    fs::path current = path;
    for (int depth = 0; depth < 40; ++depth) {
      // The status of the link itself is asked for, not that of its target. A missing path is not
      // a link either, so it is returned as the target and found to be missing by the caller.
      if (!fs::is_symlink(fs::symlink_status(current, error)))
        return current.string();
      fs::path target = fs::read_symlink(current, error);
      // A link that cannot be read gives no target, so it is not reported as broken.
      if (error)
        return {};
      // For a link /a/b/link that points to "../c", the next path is /a/b/../c.
      current = target.is_absolute() ? target : current.parent_path() / target;
    }
    // After 40 steps the path is still a link. It is returned so that the caller's status check
    // can fail on it with the "too many levels" error.
    return current.string();
  }
  std::string name(pPath);
  // The length is tested first, because the subtraction would otherwise wrap around for names
  // shorter than the 8 characters of ".desktop".
  if (name.size() < 8 || !SameText(std::string_view(name).substr(name.size() - 8), ".desktop"))
    return {};
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return {};
  std::string content;
  // At most 64 KiB are read, which bounds the cost for a large file. A key beyond that point is
  // not seen.
  content.resize(64 * 1024);
  file.read(content.data(), static_cast<std::streamsize>(content.size()));
  // Cuts the buffer to the bytes really read; otherwise the zero bytes after a short file would be
  // parsed as content.
  content.resize(static_cast<size_t>(file.gcount()));
  const std::string type = DesktopEntryValue(content, "Type");
  if (type == "Link") {
    std::string url = DesktopEntryValue(content, "URL");
    if (url.starts_with("file://"))
      url = PercentDecode(url.substr(7));
    return url;
  }
  if (type == "Application") {
    std::string program = DesktopEntryValue(content, "TryExec");
    if (program.empty()) {
      program = DesktopEntryValue(content, "Exec");
      // Exec holds a whole command line, so it is cut at the first space: "/usr/bin/x %F" gives
      // "/usr/bin/x". Without a space the search returns npos and the whole text is kept.
      program = program.substr(0, program.find(' '));
    }
    // A bare program name is looked up in PATH at start: only absolute
    // programs name a target that can be missing.
    return program.starts_with('/') ? program : std::string{};
  }
  return {};
}

// Reports a broken link only when the target is known and proven to be absent. Every doubtful
// case, such as an empty path or a target that cannot be checked locally, counts as not broken.
bool TInvalidShortcutExpression::IsInvalidShortcut(IMetaDataFormatter& pItem) {
  const std::string path = pItem.GetFormattedString(TExpressionColumns::FullPath());
  if (path.empty())
    return false;
  bool isLink = false;
  // Items of the hierarchy give their attributes directly; for others the attribute column is used
  // if it has a value. Bit 0x400 marks a link in both, and without it the path is examined as a
  // ".desktop" file.
  if (auto* hierarchical = dynamic_cast<IHierarchicalBase*>(&pItem))
    isLink = (hierarchical->GetAttributes() & 0x400u) != 0;
  else if (const int64_t attributes = pItem.GetPlainValue(TExpressionColumns::Attributes());
           attributes != cNoPlainValue)
    isLink = (attributes & 0x400) != 0;
  const std::string target = ShortcutTarget(path, isLink);
  // These targets cannot be settled by a look at the local file system: web addresses, texts that
  // still contain a percent sign, and network paths.
  if (target.empty() || target.find("://") != std::string::npos ||
      target.find('%') != std::string::npos || IsNetworkStylePath(target))
    return false;
  std::error_code error;
  // The error overload reports failures without throwing. A refused access yields a type other
  // than not_found, so an unreadable target is not called missing.
  const auto status = std::filesystem::status(target, error);
  // A chain of links that never ends names no target either.
  return status.type() == std::filesystem::file_type::not_found ||
         (error && error == std::errc::too_many_symbolic_link_levels);
}

std::shared_ptr<IMatchResult> TInvalidShortcutExpression::Matches(IMetaDataFormatter& pItem) const {
  // Equal values mean failure: a broken link under a negated condition, or a working one under a
  // plain condition.
  if (IsInvalidShortcut(pItem) == fNegateCondition)
    return TMatchResult::NoMatch();
  // The result text depends only on this condition and not on the item, so it is built through the
  // holder, not separately for each item.
  return fMatchResult.Get(
      [this]() -> std::shared_ptr<IMatchResult> { return TMatchResult::Create(ToString()); });
}

std::shared_ptr<IExpression> TInvalidShortcutExpression::Clone() const {
  auto copy = std::make_shared<TInvalidShortcutExpression>();
  // The constructor takes no negation, so the flag has to be set afterwards.
  copy->SetNegated(fNegateCondition);
  copy->SetActive(fActive);
  return copy;
}

std::string TInvalidShortcutExpression::ToString() const {
  const std::string text = Translate("Link with invalid target");
  return fNegateCondition ? Translate("Is not") + ": " + text : text;
}

// Throws instead of returning an empty query, unlike the attribute condition, so a caller that
// builds remote queries has to expect the exception.
std::string TInvalidShortcutExpression::ToRemoteQuery() const {
  throw EInvalidOperation(
      "There is no suitable query to check if a shortcut is invalid on SharePoint.");
}

std::string TInvalidShortcutExpression::ToJSON() const {
  throw EInvalidOperation("There is no suitable query to check if a shortcut is invalid.");
}

// ---------------------------------------------------------------------------
// TPermissionExpression

TPermissionExpression::TPermissionExpression(TPermissionSetting pValue,
                                             TAccessElementTypes pAccessTypes,
                                             bool pIncludeParentGroups)
    : fValue(std::move(pValue)), fAccessTypes(pAccessTypes),
      fIncludeParentGroups(pIncludeParentGroups),
      fAccessRightsForMatching(RightsForMatching(fValue.AccessRights)) {}

// Replaces the four generic right bits, 28 to 31, with one specific bit each and keeps all others.
// For example, 0xC0000000 becomes 0x1 | 0x2 = 0x3. Matches compares entries with this mask, while
// the original rights stay in fValue for display and storage.
TAccessRights TPermissionExpression::RightsForMatching(TAccessRights pAccessRights) {
  TAccessRights mask = 0;
  for (unsigned bit = 0; bit < 32; ++bit) {
    if ((pAccessRights & (TAccessRights{1} << bit)) == 0)
      continue;
    switch (bit) {
    case 31:
      mask |= 0x1u;
      break;
    case 30:
      mask |= 0x2u;
      break;
    case 29:
      mask |= 0x20u;
      break;
    case 28:
      mask |= 0x80000u;
      break;
    default:
      mask |= TAccessRights{1} << bit;
    }
  }
  return mask;
}

// Fetches the groups of the configured account once and hands out the same sorted list afterwards.
// The account must be set before the first call, because a later change does not repeat the
// lookup.
const std::vector<std::string>& TPermissionExpression::ParentGroups() const {
  std::call_once(fGroupsOnce, [this] {
    std::vector<std::string> groups;
    const std::string& account = fValue.Username;
    const size_t slash = account.find('\\');
    const std::string domain =
        slash == std::string::npos ? std::string() : account.substr(0, slash);
    // Only an account with a foreign domain is looked up in the directory. No domain, "." and the
    // logged-on user's own domain go to the system's group list.
    if (!domain.empty() && domain != "." && !SameText(domain, TUser::GetLoggedOnUserDomainName())) {
      // A directory account. A short (NetBIOS) domain name is the directory
      // the LDAP client names; a dotted one is its own search base.
      try {
        groups = GetDirectoryUserGroups(account.substr(slash + 1),
                                        domain.find('.') == std::string::npos ? "" : domain);
      } catch (const EOSError& e) {
        // The error is stored, not passed on. An exception leaving call_once would keep the flag
        // unset, and the failing directory would be asked again for every item.
        fGroupsError = e.what();
        fGroupsErrorCode = e.ErrorCode();
      }
    } else {
      // POSIX groups hold no groups, so the user's own groups are the whole
      // closure.
      TUser::GetAllGroups(account, groups);
    }
    std::sort(groups.begin(), groups.end());
    // Removing duplicates only compares neighbours, so it relies on the sort above.
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    fParentGroups = std::move(groups);
  });
  // The stored failure is thrown again on each call, so no caller mistakes an unreachable
  // directory for an account without groups.
  if (!fGroupsError.empty())
    throw EOSError(fGroupsError, fGroupsErrorCode);
  return fParentGroups;
}

// Decides whether an entry's account concerns the configured user: through "Anyone" on either
// side, by the same name, or through a parent group if that option is on. The cheap tests come
// first and the group list is used last.
bool TPermissionExpression::AccountFits(std::string_view pAccountName, bool pIsEveryone) const {
  const std::string anyone = Translate("Anyone");
  if (SameText(fValue.Username, anyone) || SameText(pAccountName, anyone) || pIsEveryone)
    return true;
  // Ignores case for the letters A to Z only, independent of the locale. Other bytes must be
  // identical, so accented letters in different case do not fit.
  const auto sameAscii = [](std::string_view pA, std::string_view pB) {
    return pA.size() == pB.size() &&
           std::equal(pA.begin(), pA.end(), pB.begin(), [](char pX, char pY) {
             const auto lower = [](char pC) {
               return static_cast<char>(pC >= 'A' && pC <= 'Z' ? pC + 32 : pC);
             };
             return lower(pX) == lower(pY);
           });
  };
  if (sameAscii(pAccountName, fValue.Username))
    return true;
  if (!fIncludeParentGroups)
    return false;
  const std::vector<std::string>& groups = ParentGroups();
  return std::any_of(groups.begin(), groups.end(),
                     [&](const std::string& pGroup) { return sameAscii(pAccountName, pGroup); });
}

// An empty set, the set of allowed and denied, and the "no effective access" set accept every
// entry type. The last one needs both kinds because Matches decides by which of them comes first.
// Any other set accepts an entry only if it consists of exactly that type.
bool TPermissionExpression::TypeFits(TAccessElementType pType) const {
  const TAccessElementTypes allowedAndDenied{TAccessElementType::aetAccessAllowed,
                                             TAccessElementType::aetAccessDenied};
  const TAccessElementTypes noEffective{TAccessElementType::aetNoEffectiveAccess};
  if (fAccessTypes.Empty() || fAccessTypes == allowedAndDenied || fAccessTypes == noEffective)
    return true;
  return fAccessTypes == TAccessElementTypes{pType};
}

// Walks the item's access list and lets the first entry that passes all filters decide, so the
// order of the list matters. The filters are account, inheritance, type and rights.
std::shared_ptr<IMatchResult> TPermissionExpression::Matches(IMetaDataFormatter& pItem) const {
  const std::string path = pItem.GetFormattedString(TExpressionColumns::FullPath());
  const TAccessElementTypes noEffective{TAccessElementType::aetNoEffectiveAccess};
  const TSid everyone = TSid::Everyone();
  // The directory's answer first: its failure is no property of this item.
  if (fIncludeParentGroups)
    ParentGroups();
  try {
    TFileSecurity security(path);
    TAccessControlList& list = security.GetAccessControlList();
    for (size_t i = 0; i < list.Count(); ++i) {
      TAccessControlElement& entry = list[i];
      const std::string account = entry.LogonName().Name;
      if (!AccountFits(account, entry.HasSid(everyone)))
        continue;
      if (fValue.Inheritance == TAclInheritance::aiInheritedOnly && !entry.IsInherited())
        continue;
      if (fValue.Inheritance == TAclInheritance::aiNonInheritedOnly && entry.IsInherited())
        continue;
      if (!TypeFits(entry.AccessElementType()))
        continue;
      // All requested rights must be in a single entry. With the mask 0x3, an entry with 0x1 is
      // skipped, even if another entry holds 0x2; an empty mask accepts every entry.
      if ((entry.AccessRights() & fAccessRightsForMatching) != fAccessRightsForMatching)
        continue;
      // Here the search is for missing access, so the meaning is turned round: a denying first
      // entry is a match, an allowing one is not. Finding no fitting entry at all is a match too,
      // which is handled after the loop.
      if (fAccessTypes == noEffective) {
        if (entry.AccessElementType() == TAccessElementType::aetAccessDenied)
          return TMatchResult::Create(
              Translate("Access explicitly denied for this user or any parent group"));
        return TMatchResult::NoMatch();
      }
      std::string text = ToString();
      // Names the group when the entry belongs to an account other than the configured one, so the
      // user can see where the permission comes from.
      if (fIncludeParentGroups && account != fValue.Username)
        text +=
            " " + fmt::format(fmt::runtime(Translate("(as member of group: \"{0}\")")), account);
      return TMatchResult::Create(std::move(text));
    }
  } catch (const EOSError&) {
    // For local and SSH paths, and those without a prefix, an unreadable access list is a real
    // error and is passed on. For other protocols it only means that the item does not match.
    const std::string prefix = pItem.GetFormattedString(TExpressionColumns::ProtocolPrefix());
    if (prefix.empty() || SameText(prefix, "file:") || SameText(prefix, "ssh:"))
      throw;
    return TMatchResult::NoMatch();
  }
  if (fAccessTypes == noEffective)
    return TMatchResult::Create(
        Translate("No \"Access allowed\" permission found for this user or any parent group"));
  return TMatchResult::NoMatch();
}

std::shared_ptr<IExpression> TPermissionExpression::Clone() const {
  auto copy = std::make_shared<TPermissionExpression>(fValue, fAccessTypes, fIncludeParentGroups);
  copy->SetActive(fActive);
  return copy;
}

// Names the kind only for a set of exactly one type. Empty and combined sets share the general
// wording.
std::string TPermissionExpression::ToString() const {
  std::string kind;
  if (fAccessTypes == TAccessElementTypes{TAccessElementType::aetAccessAllowed})
    kind = EffectiveAccessToString(TAccessElementType::aetAccessAllowed);
  else if (fAccessTypes == TAccessElementTypes{TAccessElementType::aetAccessDenied})
    kind = EffectiveAccessToString(TAccessElementType::aetAccessDenied);
  else if (fAccessTypes == TAccessElementTypes{TAccessElementType::aetNoEffectiveAccess})
    kind = EffectiveAccessToString(TAccessElementType::aetNoEffectiveAccess);
  else
    kind = Translate("Permission set");
  return kind + " | " + fValue.ToString();
}

// Adds the parent group option that ToString leaves out, so conditions differing only in that
// option get different texts.
std::string TPermissionExpression::ToInvariantString() const {
  std::string text = ToString();
  if (fIncludeParentGroups)
    text += " | " + Translate("Include parent groups");
  return text;
}

std::string TPermissionExpression::ToRemoteQuery() const {
  throw EInvalidOperation("There is no suitable query to get the permissions.");
}

std::string TPermissionExpression::ToJSON() const {
  throw EInvalidOperation("There is no suitable query to get the permissions.");
}

void TPermissionExpression::WriteValues(IOptionsReaderWriter& pWriter) const {
  TBaseExpression::WriteValues(pWriter);
  pWriter.MoveToChildSection("Value", TCreationOption::coIfNotExists);
  pWriter.WriteString("Username", fValue.Username);
  pWriter.WriteInteger("Inheritance", static_cast<int32_t>(fValue.Inheritance));
  pWriter.WriteInt64("AccessRights", static_cast<int64_t>(fValue.AccessRights));
  // The child section has to be left here; the remaining two values belong beside "Value", and
  // ReadValues looks for them there.
  pWriter.MoveToParentSection();
  pWriter.WriteInteger("AccessTypes", static_cast<int32_t>(fAccessTypes.Bits()));
  pWriter.WriteBool("IncludeParentGroups", fIncludeParentGroups);
}

void TPermissionExpression::ReadValues(IOptionsReaderWriter& pReader) {
  TBaseExpression::ReadValues(pReader);
  // The section is not created when it is missing. The user, inheritance and rights then keep
  // their current values, and the parent section is not left by mistake, since the move back
  // happens only inside this branch.
  if (pReader.MoveToChildSection("Value", TCreationOption::coNever)) {
    std::string name;
    if (pReader.ReadString("Username", name))
      fValue.Username = std::move(name);
    int32_t inheritance = 0;
    if (pReader.ReadInteger("Inheritance", inheritance) && inheritance >= 0 && inheritance <= 2)
      fValue.Inheritance = static_cast<TAclInheritance>(inheritance);
    int64_t rights = 0;
    if (pReader.ReadInt64("AccessRights", rights))
      fValue.AccessRights = static_cast<TAccessRights>(rights);
    pReader.MoveToParentSection();
  }
  int32_t types = 0;
  // Only the three lowest bits are kept, so stray bits in stored data cannot make the set unequal
  // to the sets it is compared with.
  if (pReader.ReadInteger("AccessTypes", types))
    fAccessTypes = TAccessElementTypes::FromBits(static_cast<uint64_t>(types) & 0x7u);
  bool include = false;
  if (pReader.ReadBool("IncludeParentGroups", include))
    fIncludeParentGroups = include;
  // The mask is derived from the rights, so it has to be computed again after they are read;
  // Matches would otherwise test the old rights.
  fAccessRightsForMatching = RightsForMatching(fValue.AccessRights);
}

} // namespace norvane

// ---------------------------------------------------------------------------
// Registration

namespace norvane {

// Registers each condition class under a literal string equal to its class name. The string is
// separate from the type, so renaming a class does not change it, and a new condition class needs
// its own line.
void RegisterExpressionClasses() {
  TSerializableClassRegistry::Register<TExpressionAnd>("TExpressionAnd");
  TSerializableClassRegistry::Register<TExpressionOr>("TExpressionOr");
  TSerializableClassRegistry::Register<TStringExpression>("TStringExpression");
  TSerializableClassRegistry::Register<TTimespanExpression>("TTimespanExpression");
  TSerializableClassRegistry::Register<TSizeExpression>("TSizeExpression");
  TSerializableClassRegistry::Register<TRecursionLevelExpression>("TRecursionLevelExpression");
  TSerializableClassRegistry::Register<TNumericExpression>("TNumericExpression");
  TSerializableClassRegistry::Register<TAttributeExpression>("TAttributeExpression");
  TSerializableClassRegistry::Register<TSkipOfflineFilesExpression>("TSkipOfflineFilesExpression");
  TSerializableClassRegistry::Register<TFilesAndFoldersExpression>("TFilesAndFoldersExpression");
  TSerializableClassRegistry::Register<TFileTypeGroupExpression>("TFileTypeGroupExpression");
  TSerializableClassRegistry::Register<TFileContentExpression>("TFileContentExpression");
  TSerializableClassRegistry::Register<TInvalidShortcutExpression>("TInvalidShortcutExpression");
  TSerializableClassRegistry::Register<TParentFolderNameExpression>("TParentFolderNameExpression");
  TSerializableClassRegistry::Register<TLocationExpression>("TLocationExpression");
  TSerializableClassRegistry::Register<TPermissionExpression>("TPermissionExpression");
}

} // namespace norvane
