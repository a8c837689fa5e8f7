// Column and string conditions.
#include "search/ExpressionsColumns.h"

#include "concurrency/ThreadingWorkItems.h"
#include "foundation/Exceptions.h"
#include "foundation/FileMask.h"
#include "foundation/ItemModelTypes.h"
#include "foundation/PathRules.h"
#include "foundation/Streams.h"
#include "foundation/StringUtils.h"
#include "model/HierarchicalInterfaces.h"
#include "model/metadata/MetaDataColumns.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "search/ContentSearch.h"
#include "search/detail/ContentText.h"
#include "search/detail/TextMatch.h"
#include "services/GlobalContainer.h"
#include "settings/FileTypeGroups.h"
#include "settings/PatternLists.h"
#include "shell/ShellTypes.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <typeinfo>

namespace norvane {

using detail::ItemColumnText;
using detail::ThreadTextScratch;

// ---------------------------------------------------------------------------
// Columns

namespace {
// Implements the leaf conditions that test one column of an item: string conditions and those on a
// location, a parent folder's name, a file type group and a file's content. Constructors,
// ReadValues and Negate change value and operator and call Prepare where a class has one; it
// derives the folded text, patterns and pruning flags that matching threads then read. For string
// conditions, MatchValue asks Evaluate, which subclasses override, and after a failure PruneTest,
// which can turn NoMatch into NeverMatch for a whole sub-tree. The same state is also rendered as
// reason text, remote query, JSON and stored settings.
constexpr TShellColumnId SearchColumn(uint32_t pId) {
  return TShellColumnId{cPatternTargetFormatId, pId};
}
constexpr TShellColumnId kObjectNameColumn = SearchColumn(61);

// The columns whose text for an item below a folder continues the folder's own text. Prepare
// allows sub-tree pruning by path for these alone, since a test that holds for a folder's path can
// then be carried over to the paths below it.
bool IsPathColumn(const TShellColumnId& pColumn) {
  return pColumn == MetaDataColumn(TViewType::vt_DisplayPath) ||
         pColumn == MetaDataColumn(TViewType::vt_FullPath);
}

// Wider than IsPathColumn by the two columns that leave the name out. Used where a trailing
// separator must not matter (Equals) and for the cost, but not for pruning.
bool IsPathLikeColumn(const TShellColumnId& pColumn) {
  return IsPathColumn(pColumn) || pColumn == MetaDataColumn(TViewType::vt_DisplayPathWithoutName) ||
         pColumn == MetaDataColumn(TViewType::vt_PathWithoutName);
}

// An item that does not implement IHierarchicalBase counts as no folder.
bool IsFolderItem(IMetaDataFormatter& pItem) {
  auto* hierarchical = dynamic_cast<IHierarchicalBase*>(&pItem);
  return hierarchical && hierarchical->IsFolder();
}

/// Whether the index's attributes of pItem say it is a plain file: known,
/// and no folder, link, device or system file (special files of NTFS
/// volumes are system files).
bool IsIndexedPlainFile(IMetaDataFormatter& pItem) {
  // The value is checked as 64 bits before the cast: a negative one or one beyond 32 bits is no
  // attribute set, and cutting it down could make it look like a plain file.
  const int64_t value = pItem.GetPlainValue(TExpressionColumns::Attributes());
  if (value < 0 || value > 0xFFFFFFFF)
    return false;
  const auto attributes = static_cast<uint32_t>(value);
  constexpr uint32_t cNotPlain = cUnknownAttributes | FILE_ATTRIBUTE_DIRECTORY |
                                 FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE |
                                 FILE_ATTRIBUTE_SYSTEM;
  // One excluded bit is enough to refuse. Attributes 0x30 (directory 0x10 and archive 0x20) leave
  // 0x10 after the mask, so the answer is false.
  return (attributes & cNotPlain) == 0;
}

// Drops every trailing slash of either kind, so "/data//" becomes "/data" and "/" becomes empty.
// The result is a view into pPath and lives no longer than the text behind it.
std::string_view WithoutTrailingSeparators(std::string_view pPath) {
  while (!pPath.empty() && (pPath.back() == '/' || pPath.back() == '\\'))
    pPath.remove_suffix(1);
  return pPath;
}

// Folds A to Z only, by adding 32 ('A' 65 becomes 'a' 97). Bytes outside that range must be
// identical, so non-ASCII letters that differ in case are unequal here. The size test first keeps
// the loop inside both texts.
bool EqualsIgnoringAsciiCase(std::string_view pA, std::string_view pB) {
  if (pA.size() != pB.size())
    return false;
  for (size_t i = 0; i < pA.size(); ++i) {
    char a = pA[i], b = pB[i];
    if (a >= 'A' && a <= 'Z')
      a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z')
      b = static_cast<char>(b + 32);
    if (a != b)
      return false;
  }
  return true;
}

bool HasWildcard(std::string_view pText) {
  return pText.find_first_of("*?") != std::string_view::npos;
}

/// The remote query services cannot take a double quote inside a quoted
/// value; it would end the value and let the rest rewrite the query.
std::string WithoutQuotes(std::string_view pText) {
  std::string result;
  result.reserve(pText.size());
  // Drops the quotes instead of escaping them: a"b becomes ab.
  for (const char character : pText)
    if (character != '"')
      result.push_back(character);
  return result;
}

std::string LeafJSON(const TShellColumnId& pColumn, std::string_view pOperatorWord,
                     std::string_view pValue) {
  // ordered_json keeps the members in the order they are set, which makes the text the same for
  // the same condition.
  nlohmann::ordered_json node = nlohmann::ordered_json::object();
  node["property"] = TMetaDataColumnHelper::GetCanonicalName(pColumn);
  node["operator"] = std::string(pOperatorWord);
  node["value"] = std::string(pValue);
  // Indent -1 gives a single line. The replace handler puts a substitute character in place of
  // invalid UTF-8; the default handler would throw, and a file name pattern or value may hold such
  // bytes.
  return node.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

TShellColumnId TExpressionColumns::Name() {
  return MetaDataColumn(TViewType::vt_Name);
}
TShellColumnId TExpressionColumns::Path() {
  return MetaDataColumn(TViewType::vt_DisplayPath);
}
TShellColumnId TExpressionColumns::FullPath() {
  return MetaDataColumn(TViewType::vt_FullPath);
}
TShellColumnId TExpressionColumns::FolderPath() {
  return MetaDataColumn(TViewType::vt_DisplayPathWithoutName);
}
TShellColumnId TExpressionColumns::PathWithoutName() {
  return MetaDataColumn(TViewType::vt_PathWithoutName);
}
TShellColumnId TExpressionColumns::Extension() {
  return MetaDataColumn(TViewType::vt_Extension);
}
TShellColumnId TExpressionColumns::Attributes() {
  return MetaDataColumn(TViewType::vt_Attributes);
}
TShellColumnId TExpressionColumns::ProtocolPrefix() {
  return MetaDataColumn(TViewType::vt_ProtocolPrefix);
}
// The numbers 54 to 60 here and 61 in kObjectNameColumn tell the search columns apart under one
// format id. They must stay distinct, because equality and Cost compare them, and must stay the
// same, because WriteValues stores the column with a condition.
TShellColumnId TExpressionColumns::FileName() {
  return SearchColumn(54);
}
TShellColumnId TExpressionColumns::FolderName() {
  return SearchColumn(55);
}
TShellColumnId TExpressionColumns::FileType() {
  return SearchColumn(56);
}
TShellColumnId TExpressionColumns::ParentFolderName() {
  return SearchColumn(57);
}
TShellColumnId TExpressionColumns::AnyParentFolderName() {
  return SearchColumn(58);
}
TShellColumnId TExpressionColumns::FileContent() {
  return SearchColumn(59);
}
TShellColumnId TExpressionColumns::FileContentNoCase() {
  return SearchColumn(60);
}
TShellColumnId TExpressionColumns::ObjectName() {
  return kObjectNameColumn;
}

// Relative figures for ordering the parts of an AND: TExpressionAnd stops at the first part that
// fails, so cheap columns should come first. With a name (12), an owner (30) and a case-sensitive
// content condition (46), sorting leaves the content to items that passed the other two. Only the
// order of the figures matters, not their distance; a column not listed gets 36, above the owner
// and below both content columns.
int32_t TExpressionColumns::Cost(const TShellColumnId& pColumn) {
  if (pColumn == Attributes())
    return 10;
  if (pColumn == Name() || pColumn == FileName() || pColumn == FolderName() ||
      pColumn == ObjectName() || pColumn == FileType())
    return 12;
  if (pColumn == ParentFolderName() || pColumn == AnyParentFolderName())
    return 14;
  if (IsPathLikeColumn(pColumn))
    return 16;
  if (pColumn == MetaDataColumn(TViewType::vt_Owner))
    return 30;
  if (pColumn == FileContent())
    return 46;
  if (pColumn == FileContentNoCase())
    return 50;
  return 36;
}

// ---------------------------------------------------------------------------
// TMetaDataExpression

TMetaDataExpression::TMetaDataExpression(const TShellColumnId& pMetaData, bool pNegateCondition)
    : TNegatableExpression(pNegateCondition), fMetaData(pMetaData) {}

// True for the columns in the list below, whose value for a folder is a total over what lies in
// it. The list is built once, on the first call, and shared by all nodes.
bool TMetaDataExpression::NeedsFolderTotals() const {
  static const TShellColumnId kTotals[] = {
      MetaDataColumn(TViewType::vt_Size),        MetaDataColumn(TViewType::vt_Allocated),
      MetaDataColumn(TViewType::vt_Files),       MetaDataColumn(TViewType::vt_Folders),
      MetaDataColumn(TViewType::vt_LastChange),  MetaDataColumn(TViewType::vt_LastAccess),
      MetaDataColumn(TViewType::vt_CreationDate)};
  return std::find(std::begin(kTotals), std::end(kTotals), fMetaData) != std::end(kTotals);
}

bool TMetaDataExpression::NeedsLinkAndStreamData() const {
  return fMetaData == MetaDataColumn(TViewType::vt_Hardlinks);
}

// The base test covers class, Active and Negated and turns down null, so only the column is left
// to compare. The cast is needed to reach the other node's field.
bool TMetaDataExpression::IsEqualTo(const std::shared_ptr<IExpression>& pExpression) const {
  if (!TNegatableExpression::IsEqualTo(pExpression))
    return false;
  const auto* other = dynamic_cast<const TMetaDataExpression*>(pExpression.get());
  return other && other->fMetaData == fMetaData;
}

// The first match builds the reason text and later matches share that one object, so a search with
// many hits formats the text once. GetReasonText is called from matching threads and must
// therefore only read the node.
const std::shared_ptr<IMatchResult>& TMetaDataExpression::SharedReason() const {
  return fMatchResult.Get(
      [this]() -> std::shared_ptr<IMatchResult> { return TMatchResult::Create(GetReasonText()); });
}

// Maps a bare value to a shared result, so that no result object is made per item. NoMatch leaves
// the switch for the common return at the end.
std::shared_ptr<IMatchResult> TMetaDataExpression::ResultFor(TMatchResultValue pValue) const {
  switch (pValue) {
  case TMatchResultValue::Match:
    return SharedReason();
  case TMatchResultValue::NeverMatch:
    return TMatchResult::NeverMatch();
  case TMatchResultValue::NoMatch:
    break;
  }
  return TMatchResult::NoMatch();
}

void TMetaDataExpression::WriteValues(IOptionsReaderWriter& pWriter) const {
  TNegatableExpression::WriteValues(pWriter);
  WriteShellColumnIdValue(pWriter, "MetaData", fMetaData);
}

// A missing "MetaData" value keeps the column the node already has, which is why the value is read
// into a local first.
void TMetaDataExpression::ReadValues(IOptionsReaderWriter& pReader) {
  TNegatableExpression::ReadValues(pReader);
  TShellColumnId column;
  if (ReadShellColumnIdValue(pReader, "MetaData", column))
    fMetaData = column;
}

// ---------------------------------------------------------------------------
// TStringExpressionParameters

TStringExpressionParameters
TStringExpressionParameters::Create(std::string pValue, TStringOperator pOperator,
                                    const TShellColumnId& pMetaData, bool pNegateCondition,
                                    bool pWholeWordOnly, bool pCaseSensitive) {
  TStringExpressionParameters parameters;
  parameters.Value = std::move(pValue);
  parameters.Operator = pOperator;
  parameters.MetaData = pMetaData;
  parameters.NegateCondition = pNegateCondition;
  parameters.WholeWordOnly = pWholeWordOnly;
  parameters.CaseSensitive = pCaseSensitive;
  return parameters;
}

// Sets the column and the case flag from one argument so that they agree: content evaluation reads
// the flag, while cost and equality read the column. Mind the order of the three flags: here it is
// case, whole word, negate, while Create takes negate, whole word, case, and the compiler accepts
// a mix-up.
TStringExpressionParameters
TStringExpressionParameters::CreateForFileContent(std::string pValue, TStringOperator pOperator,
                                                  bool pCaseSensitive, bool pWholeWordOnly,
                                                  bool pNegateCondition) {
  return Create(std::move(pValue), pOperator,
                pCaseSensitive ? TExpressionColumns::FileContent()
                               : TExpressionColumns::FileContentNoCase(),
                pNegateCondition, pWholeWordOnly, pCaseSensitive);
}

// ---------------------------------------------------------------------------
// TStringExpression

TStringExpression::TStringExpression() : fFolded(std::make_unique<detail::TFoldedText>()) {}

// fCheckSubFolderFullPaths starts as true because Prepare applies its path rule only to a flag
// that is set.
TStringExpression::TStringExpression(const TStringExpressionParameters& pParameters)
    : TMetaDataExpression(pParameters.MetaData, pParameters.NegateCondition),
      fValue(pParameters.Value), fOperator(pParameters.Operator), fCheckSubFolderFullPaths(true),
      fWholeWordOnly(pParameters.WholeWordOnly), fCaseSensitive(pParameters.CaseSensitive) {
  // Qualified, because a virtual call made during construction does not reach a subclass's
  // override. A subclass with its own Prepare has to call it from its own constructor, as
  // TFileContentExpression and TFileTypeGroupExpression do.
  TStringExpression::Prepare();
}

TStringExpression::TStringExpression(std::string pValue, TStringOperator pOperator,
                                     const TShellColumnId& pMetaData, bool pNegateCondition)
    : TStringExpression(TStringExpressionParameters::Create(std::move(pValue), pOperator, pMetaData,
                                                            pNegateCondition, false, false)) {}

// Defaulted here, where detail::TFoldedText is a complete type, as its deletion through the
// unique_ptr requires.
TStringExpression::~TStringExpression() = default;

// Hands out the operator and the negate flag separately instead of the combined effective
// operator, so that a node made from the result has the same two parts.
TStringExpressionParameters TStringExpression::GetParameters() const {
  return TStringExpressionParameters::Create(fValue, fOperator, fMetaData, fNegateCondition,
                                             fWholeWordOnly, fCaseSensitive);
}

// Derives all matching state from value, operator and column. Must run after each change of one of
// them and before any thread matches, because it resets a lazily built pattern. fValue itself
// stays as entered, since texts, storage and clones use it; only fValueForMatching is adapted.
void TStringExpression::Prepare() {
  fValueForMatching = fValue;
  const TStringOperator positive = PositiveStringOperator(fOperator);
  // These operators compare plain text, where a wildcard would be taken literally: "*report*" with
  // Contains is searched as "report". Matches and MatchesRegEx keep their special characters.
  if (TShellColumnIdHelper::IsMetaDataColumn(fMetaData) &&
      (positive == TStringOperator::StartsWith || positive == TStringOperator::Contains ||
       positive == TStringOperator::EndsWith))
    std::erase_if(fValueForMatching, [](char pC) { return pC == '*' || pC == '?'; });
  // Lets "txt" and ".txt" mean the same extension. Runs after the wildcards are removed, so that
  // the first character tested is the one that will be compared: StartsWith with "*txt" first
  // becomes "txt", then ".txt".
  if (fMetaData == TExpressionColumns::Extension() &&
      (positive == TStringOperator::Equals || positive == TStringOperator::StartsWith) &&
      !fValueForMatching.empty() && fValueForMatching.front() != '.')
    fValueForMatching.insert(fValueForMatching.begin(), '.');

  // Must come before the GetPattern call below, which would otherwise return the pattern of the
  // previous value.
  fPattern.Reset();
  if (fCheckSubFolderFullPaths) {
    // Pruning by path needs a path column and an operator whose answer for a folder says something
    // about the paths below it. Equals and EndsWith depend on the end of each path and are left
    // out. For the two pattern operators, GetPattern builds the pattern right here.
    fCheckSubFolderFullPaths = IsPathColumn(fMetaData) &&
                               (positive == TStringOperator::StartsWith ||
                                positive == TStringOperator::Contains || GetPattern() != nullptr);
  }
  fOnAnyParentFolder = fMetaData == TExpressionColumns::AnyParentFolderName();
  fFolded = std::make_unique<detail::TFoldedText>(fValueForMatching);
  // The word mask takes the whole value as one mask, with its spaces kept, because WholeWordTest
  // holds it against single runs of the text. It exists for this combination only and is dropped
  // when the operator or the flag changes.
  if (fWholeWordOnly && positive == TStringOperator::Matches)
    fWordMask = std::make_unique<TFileMask>(
        fValueForMatching, TFileMaskRules{.MultipleMasks = false, .KeepSpaces = true});
  else
    fWordMask.reset();
}

namespace {
// GetPattern returns a reference, so its "no pattern" answer needs an object that outlives the
// call.
const std::shared_ptr<IPattern> kNoPattern;
} // namespace

// Null for operators that compare text. For the others, the pattern is built once and shared by
// all matching threads. The operator is reduced to its positive form first: the pattern states
// what matches, and Evaluate does the negation.
const std::shared_ptr<IPattern>& TStringExpression::GetPattern() const {
  const TStringOperator positive = PositiveStringOperator(fOperator);
  if (positive != TStringOperator::Matches && positive != TStringOperator::MatchesRegEx)
    return kNoPattern;
  return fPattern.Get([&]() -> std::shared_ptr<IPattern> {
    if (positive == TStringOperator::Matches)
      return std::make_shared<TWildcardPattern>(fValue, fMetaData, TPatternType::ptyInclude);
    return std::make_shared<TRegExPattern>(fValue, fMetaData, TPatternType::ptyInclude);
  });
}

// Joins the two places where a negation can sit, the flag and the operator. They cancel out: the
// flag together with NotContains gives Contains.
TStringOperator TStringExpression::EffectiveOperator() const {
  return fNegateCondition ? NegateStringOperator(fOperator) : fOperator;
}

// The prune test runs only after the condition has failed, and PruneTest relies on that. The flag
// check before it spares all other conditions the second look, so an ordinary failing name test
// ends right there.
TMatchResultValue TStringExpression::MatchValue(IMetaDataFormatter& pItem) const {
  if (Evaluate(pItem, EffectiveOperator()))
    return TMatchResultValue::Match;
  if (!fCheckSubFolderFullPaths && !fOnAnyParentFolder)
    return TMatchResultValue::NoMatch;
  return PruneTest(pItem) ? TMatchResultValue::NeverMatch : TMatchResultValue::NoMatch;
}

std::shared_ptr<IMatchResult> TStringExpression::Matches(IMetaDataFormatter& pItem) const {
  return ResultFor(MatchValue(pItem));
}

bool TStringExpression::GetNameTest(TNameTest& pTest) const {
  // Subclasses override Evaluate, so a name test taken from the pattern here need not agree with
  // their answer; the exact type is required. Conditions that can prune are refused too, because
  // skipping an item by its name would also skip the NeverMatch it could give.
  if (typeid(*this) != typeid(TStringExpression) || fCheckSubFolderFullPaths || fOnAnyParentFolder)
    return false;
  const TStringOperator effective = EffectiveOperator();
  const TStringOperator positive = PositiveStringOperator(effective);
  const bool negated = IsNegatedStringOperator(effective);
  if (positive != TStringOperator::Matches && positive != TStringOperator::MatchesRegEx)
    return false;
  // The whole-word rule narrows a wildcard match: the mask is then only a
  // first test, which says nothing about its negation.
  const bool wholeWord = fWholeWordOnly && positive == TStringOperator::Matches;
  // A name that matches the mask can still fail the word rule, and then the negated condition
  // matches it. Rejecting names by the mask would lose such items.
  if (wholeWord && negated)
    return false;
  const std::shared_ptr<IPattern>& pattern = GetPattern();
  const auto* custom = dynamic_cast<const TCustomPattern*>(pattern.get());
  if (!custom)
    return false;
  // The pattern reads the item's name: through the target of "File or
  // Folder Name", or the name column itself.
  const TPreparedPattern& prepared = custom->Prepared();
  const bool onName = prepared.Kind == TPatternTargetKind::tkObjectName ||
                      (prepared.Kind == TPatternTargetKind::tkOther &&
                       prepared.Target == TExpressionColumns::Name());
  // The name of a file only, or of a folder only: a name that fails never
  // matches, one that passes is evaluated (files and folders told apart by
  // the node); negated, any entry of the other kind matches.
  const bool onKindsName = prepared.Kind == TPatternTargetKind::tkFileName ||
                           prepared.Kind == TPatternTargetKind::tkFolderName;
  // A negated condition on a file's name also matches every folder, whatever its name, so the name
  // alone cannot reject an entry.
  if ((!onName && !onKindsName) || prepared.PathLike || (onKindsName && negated))
    return false;
  TNameTest test;
  // The exact type is compared because the static_cast below relies on it: a class derived from
  // the pattern could hold other prepared data or match differently.
  if (typeid(*custom) == typeid(TWildcardPattern)) {
    const auto& wildcard = static_cast<const TWildcardPattern::TPrepared&>(prepared);
    if (wildcard.Mode != TWildcardPattern::TPrepared::TMode::mMask)
      return false;
    // Points into the pattern held by this node. It stays valid until Prepare resets the pattern,
    // so a name test must be fetched again after the node changes.
    test.Mask = &wildcard.Matcher;
  } else if (typeid(*custom) == typeid(TRegExPattern)) {
    const auto& regEx = static_cast<const TRegExPattern::TPrepared&>(prepared);
    if (!regEx.Matcher)
      return false;
    test.RegEx = regEx.Matcher.get();
  } else {
    return false;
  }
  test.Negated = negated;
  // With the word rule or a kind restriction, a passing name is only a candidate and the node must
  // still be evaluated.
  test.Decides = !wholeWord && !onKindsName;
  // Written only on success; every refusal above leaves the caller's object as it was.
  pTest = test;
  return true;
}

// Answers for the operator passed in, without looking at the negate flag, which EffectiveOperator
// has already worked in.
bool TStringExpression::Evaluate(IMetaDataFormatter& pItem, TStringOperator pOperator) const {
  // Negated operators are the exact opposite of the positive test, the word rule included. The
  // call is virtual, so a subclass's positive test is used as well.
  if (IsNegatedStringOperator(pOperator))
    return !Evaluate(pItem, PositiveStringOperator(pOperator));

  bool result = false;
  std::string_view text;
  switch (pOperator) {
  case TStringOperator::Equals:
    // Equals returns directly and takes no word test: an equal text has no surrounding words. For
    // path-like columns, trailing separators are ignored, so a folder entered as "/data/" equals
    // the item "/data".
    text = ItemColumnText(pItem, fMetaData, ThreadTextScratch(0));
    if (IsPathLikeColumn(fMetaData))
      result =
          SameText(WithoutTrailingSeparators(text), WithoutTrailingSeparators(fValueForMatching));
    else
      result = EqualsIgnoringAsciiCase(text, fValueForMatching);
    return result;
  case TStringOperator::StartsWith:
    text = ItemColumnText(pItem, fMetaData, ThreadTextScratch(0));
    result = fFolded->StartsWith(text);
    break;
  case TStringOperator::Contains:
    text = ItemColumnText(pItem, fMetaData, ThreadTextScratch(0));
    result = fFolded->Contains(text);
    break;
  case TStringOperator::EndsWith:
    text = ItemColumnText(pItem, fMetaData, ThreadTextScratch(0));
    result = fFolded->EndsWith(text);
    break;
  case TStringOperator::Matches:
  case TStringOperator::MatchesRegEx: {
    const std::shared_ptr<IPattern>& pattern = GetPattern();
    if (!pattern)
      return false;
    // The pattern reads the column by itself. The text is fetched afterwards only if the word rule
    // will need it, which saves the work for each item that fails.
    result = pattern->Matches(pItem, false);
    if (result && fWholeWordOnly && pOperator == TStringOperator::Matches)
      text = ItemColumnText(pItem, fMetaData, ThreadTextScratch(0));
    break;
  }
  default:
    return false;
  }
  // The word test can only narrow a match already found. A regular expression is exempt, as it can
  // state its own word boundaries.
  if (result && fWholeWordOnly && pOperator != TStringOperator::MatchesRegEx)
    return WholeWordTest(text, pOperator);
  return result;
}

bool TStringExpression::WholeWordTest(std::string_view pText, TStringOperator pOperator) const {
  switch (pOperator) {
  case TStringOperator::StartsWith:
    return fFolded->StartsWithWord(pText);
  case TStringOperator::EndsWith:
    return fFolded->EndsWithWord(pText);
  case TStringOperator::Contains:
    return fFolded->ContainsWord(pText);
  case TStringOperator::Matches: {
    if (!fWordMask)
      return false;
    // Some non-empty run of the text, bounded by delimiters or the ends,
    // matches the value as a whole. Delimiters are ASCII, so byte
    // positions after them are character boundaries.
    const auto isDelimiter = [&](size_t pIndex) {
      return detail::IsWordDelimiter(static_cast<unsigned char>(pText[pIndex]));
    };
    // Tries every run that starts at the beginning or after a delimiter and ends before a
    // delimiter or at the end. For a three-letter word, one delimiter and a six-letter word (10
    // bytes), the runs are 0 to 3, 0 to 10 and 4 to 10. The end starts one past the start, so no
    // run is empty and an empty text never matches. The work grows with the square of the number
    // of delimiters.
    for (size_t start = 0; start <= pText.size(); ++start) {
      if (start > 0 && !isDelimiter(start - 1))
        continue;
      for (size_t end = start + 1; end <= pText.size(); ++end) {
        if (end < pText.size() && !isDelimiter(end))
          continue;
        if (fWordMask->Matches(pText.substr(start, end - start)))
          return true;
      }
    }
    return false;
  }
  default:
    return true;
  }
}

// Tells whether no item below pItem can match either. Expects that the condition has already
// failed for pItem: for a negated operator this means that the positive test holds, and the
// question is whether it goes on holding further down.
bool TStringExpression::PruneTest(IMetaDataFormatter& pItem) const {
  const TStringOperator effective = EffectiveOperator();
  const bool positive = !IsNegatedStringOperator(effective);
  // A negated any-parent condition fails when a folder above the item matches. Everything below
  // the item has the same folders above it, so it fails there too. In the positive form, a deeper
  // folder may still match, so nothing is pruned.
  if (!fCheckSubFolderFullPaths)
    return fMetaData == TExpressionColumns::AnyParentFolderName() && !positive;

  // Decided by the operator after negation, so that a negated condition
  // prunes only where its own answer holds for the whole sub-tree.
  switch (effective) {
  case TStringOperator::NotMatches:
    return fValue.ends_with('*') || !HasWildcard(fValue);
  case TStringOperator::NotMatchesRegEx:
    // An expression ending in '$' was tied to the end of this path, and a longer path may no
    // longer match it.
    return !fValue.ends_with('$');
  case TStringOperator::Matches:
  case TStringOperator::MatchesRegEx: {
    const std::shared_ptr<IPattern>& pattern = GetPattern();
    if (!pattern)
      return false;
    // The question is whether some longer path can still match, so the pattern is given the full
    // path, whichever of the path columns the condition tests.
    const std::string_view path =
        ItemColumnText(pItem, TExpressionColumns::FullPath(), ThreadTextScratch(1));
    return !pattern->FullPathCanBeReached(path);
  }
  case TStringOperator::NotStartsWith:
  case TStringOperator::NotContains:
    // The path already starts with or contains the value, and every path below it repeats that
    // text, so the negated condition fails there as well.
    return true;
  case TStringOperator::StartsWith: {
    // Paths below the folder F all begin with F and a separator; one of
    // them can start with the value only when the value starts with that.
    std::string_view folder =
        ItemColumnText(pItem, TExpressionColumns::FullPath(), ThreadTextScratch(1));
    // Trailing separators are removed before one is added, so a folder "/data/" gives "/data/" and
    // not "/data//", which no value would begin with.
    folder = WithoutTrailingSeparators(folder);
    // A third scratch text, because folder may be a view into the second one, which must not be
    // overwritten while it is copied.
    std::string& prefix = ThreadTextScratch(2);
    prefix.assign(folder);
    prefix.push_back('/');
    const detail::TFoldedText folderPrefix(prefix);
    // The roles are swapped: the value is the text and the folder is the prefix looked for. For
    // the value "/data/work", the folder "/data" gives the prefix "/data/", which the value starts
    // with, so the walk goes on; the folder "/tmp" gives "/tmp/" and its sub-tree is pruned.
    return !folderPrefix.StartsWith(fValueForMatching);
  }
  default:
    return false;
  }
}

// Flips the operator and leaves the flag alone, so Contains becomes NotContains and a second call
// brings Contains back. Prepare follows, as after any other change of the operator.
bool TStringExpression::Negate() {
  fOperator = NegateStringOperator(fOperator);
  Prepare();
  return fNegateCondition;
}

bool TStringExpression::CanPruneSubtrees() const {
  return fCheckSubFolderFullPaths || fMetaData == TExpressionColumns::AnyParentFolderName();
}

// The figure 5 is below everything Cost returns (10 at the least), so that in a sorted AND a
// condition that can prune is asked first. Asked later, its NeverMatch would be hidden behind the
// NoMatch of an earlier part and the sub-tree would be walked in full.
int32_t TStringExpression::GetCost() const {
  return CanPruneSubtrees() ? 5 : TExpressionColumns::Cost(fMetaData);
}

bool TStringExpression::IsEqualTo(const std::shared_ptr<IExpression>& pExpression) const {
  if (!TMetaDataExpression::IsEqualTo(pExpression))
    return false;
  const auto* other = dynamic_cast<const TStringExpression*>(pExpression.get());
  return other && other->fValue == fValue && other->fOperator == fOperator;
}

std::shared_ptr<IExpression> TStringExpression::Clone() const {
  // The constructor runs Prepare, so the copy builds its own pattern and folded text and shares
  // nothing that a later change could reset. Active is not among the parameters and is set
  // separately.
  auto copy = std::make_shared<TStringExpression>(GetParameters());
  copy->SetActive(fActive);
  return copy;
}

// Leaves a value that already stands in quotes as it is. The size test keeps a lone quote
// character from counting as both its opening and its closing quote.
std::string TStringExpression::QuotedValue() const {
  if (fValue.empty())
    return {};
  if (fValue.size() >= 2 && fValue.front() == '"' && fValue.back() == '"')
    return fValue;
  return "\"" + fValue + "\"";
}

std::string TStringExpression::GetReasonText() const {
  return TMetaDataColumnHelper::GetDescription(fMetaData) + " " +
         StringOperatorCaption(EffectiveOperator()) + " " + QuotedValue();
}

// The counterpart of GetReasonText with the canonical column name and the English operator text,
// so that the result does not depend on the user's language.
std::string TStringExpression::ToInvariantString() const {
  return TMetaDataColumnHelper::GetCanonicalName(fMetaData) + " " +
         std::string(StringOperatorEnglishText(EffectiveOperator())) + " " + QuotedValue();
}

// Negates only if exactly one of flag and operator is negative, the same rule as in
// EffectiveOperator. An empty query stays empty, because a negated nothing would still be sent as
// a query.
std::string TStringExpression::WrapNegatedQuery(std::string pQuery) const {
  if (pQuery.empty() || fNegateCondition == IsNegatedStringOperator(fOperator))
    return pQuery;
  return "NOT (" + pQuery + ")";
}

std::string TStringExpression::ToRemoteQuery() const {
  if (fValue.empty() || fValue == "*")
    return {};
  // Reduces the value to a search by prefix. '?' and '.' become '*', leading stars go, and the
  // text is cut after the next star: "rep?rt.doc" becomes "rep*rt*doc" and then "rep*", while
  // "*.docx" becomes "**docx" and then "docx".
  std::string prefix = WithoutQuotes(fValue);
  std::replace_if(
      prefix.begin(), prefix.end(), [](char pC) { return pC == '?' || pC == '.'; }, '*');
  // A text of nothing but stars has no other character to find; the erase then takes all of it and
  // the empty check below returns no query.
  prefix.erase(0, prefix.find_first_not_of('*'));
  if (const size_t star = prefix.find('*', 1); star != std::string::npos)
    prefix.erase(star + 1);
  if (prefix.empty())
    return {};
  std::string query = "\"" + prefix + "\"";
  // A name condition is sent without a field name; every other column is put in front as "field:".
  if (fMetaData != TExpressionColumns::Name() && fMetaData != kObjectNameColumn)
    query = TMetaDataColumnHelper::ToSearchFieldName(fMetaData) + ":" + query;
  return WrapNegatedQuery(std::move(query));
}

std::string TStringExpression::ToJSON() const {
  return LeafJSON(fMetaData, StringOperatorJsonWord(EffectiveOperator()), fValue);
}

void TStringExpression::WriteValues(IOptionsReaderWriter& pWriter) const {
  TMetaDataExpression::WriteValues(pWriter);
  pWriter.WriteString("Value", fValue);
  pWriter.WriteInteger("Operator", static_cast<int32_t>(fOperator));
  pWriter.WriteBool("WholeWordOnly", fWholeWordOnly);
  pWriter.WriteBool("CaseSensitive", fCaseSensitive);
}

void TStringExpression::ReadValues(IOptionsReaderWriter& pReader) {
  TMetaDataExpression::ReadValues(pReader);
  std::string value;
  // A value missing from the stored section leaves the current one unchanged; this holds for each
  // value read here.
  if (pReader.ReadString("Value", value))
    fValue = std::move(value);
  int32_t op = 0;
  if (pReader.ReadInteger("Operator", op)) {
    // Checked before the cast, so that a stored number outside 0 to 11 raises instead of reaching
    // the operator switches as an unknown value.
    if (op < 0 || op > 11)
      throw UnknownEnum(static_cast<TStringOperator>(op));
    fOperator = static_cast<TStringOperator>(op);
  }
  bool flag = false;
  if (pReader.ReadBool("WholeWordOnly", flag))
    fWholeWordOnly = flag;
  if (pReader.ReadBool("CaseSensitive", flag))
    fCaseSensitive = flag;
  // Runs last, once value, operator and flags are all in place. The call is virtual, so a subclass
  // refreshes its own derived state too.
  Prepare();
}

// ---------------------------------------------------------------------------
// TLocationExpression

TLocationExpression::TLocationExpression()
    : TMetaDataExpression(TExpressionColumns::FullPath(), false) {}

TLocationExpression::TLocationExpression(std::string pLocation, bool pDirectOnly,
                                         bool pNegateCondition)
    : TMetaDataExpression(TExpressionColumns::FullPath(), pNegateCondition),
      fLocation(std::move(pLocation)), fDirectOnly(pDirectOnly) {}

// Counts how many levels the item lies below the location: a depth of 2 passes "lies below" but
// not "lies directly in", and 0 passes neither. An empty location gives 0 for every item, so the
// plain condition matches nothing and the negated one everything. It never answers NeverMatch and
// so prunes nothing.
TMatchResultValue TLocationExpression::MatchValue(IMetaDataFormatter& pItem) const {
  const std::string_view path =
      ItemColumnText(pItem, TExpressionColumns::FullPath(), ThreadTextScratch(0));
  const size_t depth = fLocation.empty() ? 0 : DepthBelowLocation(path, fLocation);
  const bool inside = fDirectOnly ? depth == 1 : depth > 0;
  return inside != fNegateCondition ? TMatchResultValue::Match : TMatchResultValue::NoMatch;
}

bool TLocationExpression::IsEqualTo(const std::shared_ptr<IExpression>& pExpression) const {
  if (!TMetaDataExpression::IsEqualTo(pExpression))
    return false;
  const auto* other = dynamic_cast<const TLocationExpression*>(pExpression.get());
  return other && other->fLocation == fLocation && other->fDirectOnly == fDirectOnly;
}

std::shared_ptr<IExpression> TLocationExpression::Clone() const {
  auto copy = std::make_shared<TLocationExpression>(fLocation, fDirectOnly, fNegateCondition);
  copy->SetActive(fActive);
  return copy;
}

// English texts that serve two callers: ToInvariantString uses them as they are, and GetReasonText
// passes them to Translate. Changing a text therefore also changes its translation key.
std::string_view TLocationExpression::OperatorText() const {
  if (fNegateCondition)
    return fDirectOnly ? "does not lie directly in" : "does not lie below";
  return fDirectOnly ? "lies directly in" : "lies below";
}

std::string TLocationExpression::GetReasonText() const {
  return TMetaDataColumnHelper::GetDescription(fMetaData) + " " + Translate(OperatorText()) +
         " \"" + fLocation + "\"";
}

std::string TLocationExpression::ToInvariantString() const {
  return TMetaDataColumnHelper::GetCanonicalName(fMetaData) + " " + std::string(OperatorText()) +
         " \"" + fLocation + "\"";
}

std::string TLocationExpression::ToRemoteQuery() const {
  if (fLocation.empty())
    return {};
  std::string query =
      TMetaDataColumnHelper::ToSearchFieldName(fMetaData) + ":\"" + fLocation + "\"";
  return fNegateCondition ? "NOT (" + query + ")" : query;
}

std::string TLocationExpression::ToJSON() const {
  // The nearest form the services know: the location as a path prefix.
  return LeafJSON(fMetaData,
                  StringOperatorJsonWord(fNegateCondition ? TStringOperator::NotStartsWith
                                                          : TStringOperator::StartsWith),
                  fLocation);
}

// The location is stored under "Value", the name TStringExpression uses for its text. ReadValues
// looks for the same names, so a renamed one would be skipped when an older tree is read.
void TLocationExpression::WriteValues(IOptionsReaderWriter& pWriter) const {
  TMetaDataExpression::WriteValues(pWriter);
  pWriter.WriteString("Value", fLocation);
  pWriter.WriteBool("DirectOnly", fDirectOnly);
}

void TLocationExpression::ReadValues(IOptionsReaderWriter& pReader) {
  TMetaDataExpression::ReadValues(pReader);
  std::string location;
  if (pReader.ReadString("Value", location))
    fLocation = std::move(location);
  bool flag = false;
  if (pReader.ReadBool("DirectOnly", flag))
    fDirectOnly = flag;
  // The stored column is always the full path.
  fMetaData = TExpressionColumns::FullPath();
}

// ---------------------------------------------------------------------------
// TParentFolderNameExpression

TParentFolderNameExpression::TParentFolderNameExpression(std::string pValue,
                                                         TStringOperator pOperator, bool pAnyParent,
                                                         bool pNegateCondition)
    : TStringExpression(std::move(pValue), pOperator,
                        pAnyParent ? TExpressionColumns::AnyParentFolderName()
                                   : TExpressionColumns::ParentFolderName(),
                        pNegateCondition) {}

// Tries the inherited pattern first, which exists for Matches and MatchesRegEx. The text operators
// get one as well, written as a mask, since parent folder names are tested through patterns here
// and not through the text of a column.
const std::shared_ptr<IPattern>& TParentFolderNameExpression::GetPattern() const {
  if (const std::shared_ptr<IPattern>& inherited = TStringExpression::GetPattern())
    return inherited;
  const TStringOperator positive = PositiveStringOperator(fOperator);
  return fOperatorPattern.Get([&]() -> std::shared_ptr<IPattern> {
    std::string mask = fValue;
    switch (positive) {
    case TStringOperator::Equals:
      return std::make_shared<TExactPattern>(fValue, fMetaData, TPatternType::ptyInclude);
    case TStringOperator::StartsWith:
      // A star is added only where none stands yet. For "tmp", StartsWith gives "tmp*", EndsWith
      // "*tmp" and Contains "*tmp*"; "tmp*" with StartsWith stays as it is.
      if (!mask.ends_with('*'))
        mask += '*';
      break;
    case TStringOperator::EndsWith:
      if (!mask.starts_with('*'))
        mask.insert(mask.begin(), '*');
      break;
    case TStringOperator::Contains:
      if (!mask.ends_with('*'))
        mask += '*';
      if (!mask.starts_with('*'))
        mask.insert(mask.begin(), '*');
      break;
    default:
      return nullptr;
    }
    return std::make_shared<TWildcardPattern>(mask, fMetaData, TPatternType::ptyInclude);
  });
}

bool TParentFolderNameExpression::Evaluate(IMetaDataFormatter& pItem,
                                           TStringOperator pOperator) const {
  // Takes over the four positive text operators. Negated ones go to the base, which calls back
  // here with the positive operator and inverts the answer: NotContains is evaluated as Contains
  // in this override.
  switch (pOperator) {
  case TStringOperator::Equals:
  case TStringOperator::StartsWith:
  case TStringOperator::Contains:
  case TStringOperator::EndsWith: {
    const std::shared_ptr<IPattern>& pattern = GetPattern();
    return pattern && pattern->Matches(pItem, false);
  }
  default:
    return TStringExpression::Evaluate(pItem, pOperator);
  }
}

std::shared_ptr<IExpression> TParentFolderNameExpression::Clone() const {
  auto copy = std::make_shared<TParentFolderNameExpression>(
      fValue, fOperator, fMetaData == TExpressionColumns::AnyParentFolderName(), fNegateCondition);
  copy->SetActive(fActive);
  return copy;
}

// ---------------------------------------------------------------------------
// TFileTypeGroupExpression

namespace {
// Null when no provider is registered or it has no groups. Callers must cope with that; they then
// take the condition's value as a list of masks.
std::shared_ptr<IFileTypeGroups> FileTypeGroups() {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  if (!container.IsRegistered<IFileTypeGroupsProvider>())
    return nullptr;
  auto provider = container.Resolve<IFileTypeGroupsProvider>();
  return provider ? provider->GetFileTypes() : nullptr;
}

/// A group mask as the remote services take it: without one leading "*"
/// and then one leading ".".
std::string RemoteMask(std::string_view pMask) {
  // At most one star and then one dot are removed: "*.txt" and ".txt" both become "txt".
  if (pMask.starts_with('*'))
    pMask.remove_prefix(1);
  if (pMask.starts_with('.'))
    pMask.remove_prefix(1);
  return std::string(pMask);
}
} // namespace

TFileTypeGroupExpression::TFileTypeGroupExpression(std::string pValue, TStringOperator pOperator,
                                                   bool pNegate)
    : TStringExpression(std::move(pValue), pOperator, TExpressionColumns::FileType(), pNegate) {
  // The base constructor has run only its own Prepare, so the group state is still missing at this
  // point.
  TFileTypeGroupExpression::Prepare();
}

void TFileTypeGroupExpression::Prepare() {
  TStringExpression::Prepare();
  fIsFallbackGroup = false;
  fGroupPattern.reset();
  std::shared_ptr<IFileTypeGroups> groups = FileTypeGroups();
  std::shared_ptr<IFileTypeGroup> group = groups ? groups->GetGroupByCaption(fValue) : nullptr;
  // A group holding the all-files mask would claim everything. It is treated as the fallback for
  // items that no other group claims: the pattern collects the other groups' masks and Evaluate
  // inverts the result. With the groups "*.png;*.jpg" and "*.txt", the pattern is
  // "*.png;*.jpg;*.txt", and an item ending in ".zip" falls to the fallback group.
  if (group && group->ContainsAllFilesMask()) {
    fIsFallbackGroup = true;
    std::string masks;
    for (const auto& other : groups->ToArray()) {
      if (!other || other->ContainsAllFilesMask())
        continue;
      for (const auto& mask : other->GetPatterns().Masks()) {
        if (!masks.empty())
          masks += ';';
        masks += mask;
      }
    }
    // Without any other mask the pattern stays null, nothing is claimed, and the fallback group
    // matches every item.
    if (!masks.empty())
      fGroupPattern = std::make_shared<TWildcardPattern>(masks, TExpressionColumns::Extension(),
                                                         TPatternType::ptyInclude);
    return;
  }
  if (!fValue.empty())
    fGroupPattern = std::make_shared<TFileGroupPattern>(fValue, TPatternType::ptyInclude);
}

bool TFileTypeGroupExpression::Evaluate(IMetaDataFormatter& pItem,
                                        TStringOperator pOperator) const {
  if (pOperator == TStringOperator::NotEquals)
    return !Evaluate(pItem, TStringOperator::Equals);
  // An unsupported operator is accepted at construction and raises only when the first item is
  // evaluated.
  if (pOperator != TStringOperator::Equals)
    throw EInvalidArgumentValue("This type of expression can only be executed for operators "
                                "\"Equals\" and \"Not Equals\"");
  // A null pattern claims nothing. For an ordinary group with an empty value, Equals is thus false
  // and NotEquals true for every item.
  const bool claimed = fGroupPattern && fGroupPattern->Matches(pItem, false);
  return fIsFallbackGroup ? !claimed : claimed;
}

std::shared_ptr<IExpression> TFileTypeGroupExpression::Clone() const {
  auto copy = std::make_shared<TFileTypeGroupExpression>(fValue, fOperator, fNegateCondition);
  copy->SetActive(fActive);
  return copy;
}

std::vector<std::string> TFileTypeGroupExpression::RemoteMasks() const {
  std::vector<std::string> masks;
  std::shared_ptr<IFileTypeGroups> groups = FileTypeGroups();
  auto addMasks = [&](const std::vector<std::string>& pSource) {
    for (const auto& mask : pSource)
      if (!mask.empty() && mask != "*")
        masks.push_back(RemoteMask(mask));
  };
  if (fIsFallbackGroup && groups) {
    // The fallback group is every item that no other group claims: the
    // remote forms send the other groups' masks, negated.
    for (const auto& other : groups->ToArray())
      if (other && !other->ContainsAllFilesMask())
        addMasks(other->GetPatterns().Masks());
    return masks;
  }
  // A value that is no known group caption is read as a list of masks separated by semicolons:
  // "*.txt;*.md" gives "txt" and "md". Empty parts, as after a trailing semicolon, are dropped in
  // addMasks.
  std::shared_ptr<IFileTypeGroup> group = groups ? groups->GetGroupByCaption(fValue) : nullptr;
  if (group) {
    addMasks(group->GetPatterns().Masks());
  } else {
    std::vector<std::string> parts;
    std::string_view rest = fValue;
    while (true) {
      const size_t separator = rest.find(';');
      parts.emplace_back(rest.substr(0, separator));
      if (separator == std::string_view::npos)
        break;
      rest.remove_prefix(separator + 1);
    }
    addMasks(parts);
  }
  return masks;
}

std::string TFileTypeGroupExpression::ToRemoteQuery() const {
  const std::vector<std::string> masks = RemoteMasks();
  if (masks.empty())
    return {};
  const std::string field = TMetaDataColumnHelper::ToSearchFieldName(fMetaData);
  std::string joined;
  for (const auto& mask : masks) {
    // Quotes are removed from each mask before it is put in quotes, so a mask cannot end its own
    // value early.
    std::string value = WithoutQuotes(mask);
    std::replace(value.begin(), value.end(), '?', '*');
    if (!joined.empty())
      joined += " OR ";
    joined += field + ":\"" + value + "\"";
  }
  std::string query = "(" + joined + ")";
  // The fallback group's query names the other groups: it is negated once
  // more.
  const bool negated = (fNegateCondition != IsNegatedStringOperator(fOperator)) != fIsFallbackGroup;
  return negated ? "NOT (" + query + ")" : query;
}

std::string TFileTypeGroupExpression::ToJSON() const {
  const std::vector<std::string> masks = RemoteMasks();
  if (masks.empty())
    return {};
  TStringOperator effective = EffectiveOperator();
  // The masks sent are those of the other groups, so the operator turns round: "equals the
  // fallback group" is sent as not equal to any of those masks.
  if (fIsFallbackGroup)
    effective = NegateStringOperator(effective);
  const std::string_view word = StringOperatorJsonWord(effective);
  nlohmann::ordered_json parts = nlohmann::ordered_json::array();
  // Each leaf is parsed back from its text, because adding the text itself would nest it as a
  // quoted string instead of an object.
  for (const auto& mask : masks)
    parts.push_back(nlohmann::ordered_json::parse(LeafJSON(fMetaData, word, mask)));
  // Not in any of the groups' masks: every part must hold.
  const bool allOf = effective == TStringOperator::NotEquals;
  nlohmann::ordered_json node = nlohmann::ordered_json::object();
  node[allOf ? "and" : "or"] = std::move(parts);
  return node.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---------------------------------------------------------------------------
// TFileContentExpression

TFileContentExpression::TFileContentExpression()
    : fCancellationToken(TCancellationToken::Construct()) {}

TFileContentExpression::TFileContentExpression(const TStringExpressionParameters& pParameters)
    : TStringExpression(pParameters), fCancellationToken(TCancellationToken::Construct()) {
  // Called again here for this class's own state, the word list, which the base constructor's
  // Prepare does not fill.
  TFileContentExpression::Prepare();
}

TFileContentExpression::~TFileContentExpression() = default;

void TFileContentExpression::Prepare() {
  TStringExpression::Prepare();
  fWords.clear();
  // Braces with at least one semicolon make a word list: "{foo;bar}" gives "foo" and "bar".
  // "{foo}" has no semicolon and is searched literally, braces included. Two semicolons in a row
  // give an empty word, which is kept.
  if (fValue.size() >= 2 && fValue.front() == '{' && fValue.back() == '}' &&
      fValue.find(';') != std::string::npos) {
    std::string_view inner(fValue);
    inner = inner.substr(1, inner.size() - 2);
    while (true) {
      const size_t separator = inner.find(';');
      fWords.emplace_back(inner.substr(0, separator));
      if (separator == std::string_view::npos)
        break;
      inner.remove_prefix(separator + 1);
    }
  } else {
    fWords.push_back(fValue);
  }
  // The expression is compiled from value and case flag, so the old one must go when either may
  // have changed.
  fRegEx.Reset();
}

bool TFileContentExpression::Evaluate(IMetaDataFormatter& pItem, TStringOperator pOperator) const {
  // Stands before the negation on purpose of the result: a folder has no content and fails both
  // Contains and NotContains. Tested after it, NotContains would match every folder.
  if (IsFolderItem(pItem))
    return false;
  switch (pOperator) {
  case TStringOperator::NotContains:
  case TStringOperator::NotMatchesRegEx:
    return !Evaluate(pItem, PositiveStringOperator(pOperator));
  case TStringOperator::Contains: {
    const bool ignoreCase = !fCaseSensitive;
    // An entry inside an image is read through the image's volume.
    if (const std::unique_ptr<IPositionalReader> content = OpenItemContent(pItem))
      return TFileContentSearch::FileContains(*content, fWords, ignoreCase, fWholeWordOnly,
                                              fCancellationToken);
    // The ways to reach the content are tried in order: an image's volume, a path that can be
    // opened, the item's own stream, then a temporary file. The prefix decides whether the full
    // path can be opened directly.
    const std::string prefix = pItem.GetFormattedString(TExpressionColumns::ProtocolPrefix());
    if (SameText(prefix, "file:") || SameText(prefix, "webdav:") || SameText(prefix, "vdisk:")) {
      const std::string path = pItem.GetFormattedString(TExpressionColumns::FullPath());
      // A file the index knows as plain is opened once, without a status
      // first; whatever it is now, that open refuses all but a plain file.
      if (SameText(prefix, "file:") && IsIndexedPlainFile(pItem))
        if (const std::unique_ptr<TPositionalFile> file = detail::OpenIndexedPlainFile(path))
          return TFileContentSearch::FileContains(*file, fWords, ignoreCase, fWholeWordOnly,
                                                  fCancellationToken);
      return TFileContentSearch::FileContains(path, fWords, ignoreCase, fWholeWordOnly,
                                              fCancellationToken);
    }
    if (auto* stream = dynamic_cast<IStream*>(&pItem))
      return TFileContentSearch::FileContains(*stream, fWords, ignoreCase, fWholeWordOnly,
                                              fCancellationToken);
    if (auto* temporary = dynamic_cast<ITemporaryFile*>(&pItem))
      return TFileContentSearch::FileContains(temporary->GetFilePath(), fWords, ignoreCase,
                                              fWholeWordOnly, fCancellationToken);
    // Raised instead of answering false, because a false here would be inverted by NotContains and
    // report an item whose content was not read.
    throw EOSError(Translate("This scan target is not supported by the content search."));
  }
  case TStringOperator::MatchesRegEx: {
    // Compiled on first use and then shared by all matching threads. The second argument asks to
    // ignore case, hence the inverted flag.
    const std::shared_ptr<TContentRegEx>& regex =
        fRegEx.Get([this] { return std::make_shared<TContentRegEx>(fValue, !fCaseSensitive); });
    if (const std::unique_ptr<IPositionalReader> content = OpenItemContent(pItem))
      return TFileContentSearch::ContentMatchesRegEx(*content, *regex, fCancellationToken);
    return TFileContentSearch::ContentMatchesRegEx(
        pItem.GetFormattedString(TExpressionColumns::FullPath()), *regex, fCancellationToken);
  }
  default:
    throw ENotImplemented("Only \"Contains\", \"Not Contains\" \"Matches RegEx\" and \"Not Matches "
                          "RegEx\" are supported at the moment");
  }
}

std::shared_ptr<IExpression> TFileContentExpression::Clone() const {
  // The constructor makes a new cancellation token, so cancelling the copy does not stop a search
  // that uses this node, and the other way round.
  auto copy = std::make_shared<TFileContentExpression>(GetParameters());
  copy->SetActive(fActive);
  return copy;
}

std::string TFileContentExpression::ToRemoteQuery() const {
  if (fValue.empty() || fValue == "*")
    return {};
  std::string value = WithoutQuotes(fValue);
  // Without the whole-word rule, the last word may go on: "inv" is sent as "inv*" and also finds
  // longer words that begin with it.
  if (!fWholeWordOnly)
    value += '*';
  // Quoted, so that characters of the value cannot change the query.
  const std::string quoted = "\"" + value + "\"";
  // The inner brackets hold both fields together, so that a negation covers the two of them: NOT
  // ((body:"inv*" OR contents:"inv*")).
  return WrapNegatedQuery("(body:" + quoted + " OR contents:" + quoted + ")");
}

bool TFileContentExpression::IsCancellationRequested() const {
  return fCancellationToken->IsCancellationRequested();
}

// Sets the token that Evaluate hands to the content readers, so a file being read can stop midway.
// TMultiExpression::Cancel reaches this node from above.
void TFileContentExpression::Cancel() {
  fCancellationToken->Cancel();
}

} // namespace norvane
