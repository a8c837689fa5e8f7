// Match highlighting of result cells: regular-expression scans with PCRE2
// directly (every match's offsets are needed, which the shared matcher does
// not report).
#include "search/MatchHighlighting.h"

#include "foundation/ExpressionBase.h"
#include "foundation/RegExMatcher.h"
#include "foundation/StringUtils.h"
#include "search/Expressions.h"
#include "search/ExpressionsColumns.h"
#include "services/GlobalContainer.h"
#include "settings/FileTypeGroups.h"
#include "settings/PatternLists.h"
#include "shell/ColumnCatalogue.h"
#include "shell/ShellTypes.h"

// pcre2.h reads this macro when it is included, so it has to be defined first. Width 8 makes the
// plain pcre2_ names work on bytes, which is why match offsets index directly into a
// std::string_view.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace norvane {

// A line counts once, however many of its segments are highlighted; lines that are empty or wholly
// plain add nothing.
int32_t CountHighlightedLines(const THighlightData& pData) {
  int32_t count = 0;
  for (const THighlightLine& line : pData.Lines) {
    for (const THighlightSegment& segment : line) {
      if (segment.Highlighted) {
        ++count;
        break;
      }
    }
  }
  return count;
}

namespace {

// Works on single bytes. Digits, letters, '+' (43) and '=' (61) are word characters, and so is
// each byte from 128 up, which keeps multi-byte UTF-8 letters inside a word. The underscore (95)
// is a delimiter: "foo" is a whole word in "foo_bar", but "a" is not one in "a+b".
bool IsDelimiter(unsigned char pChar) {
  if (pChar == 0 || pChar == 9 || pChar == 10 || pChar == 13)
    return true;
  return (pChar >= 32 && pChar <= 42) || (pChar >= 44 && pChar <= 47) ||
         (pChar >= 58 && pChar <= 60) || (pChar >= 62 && pChar <= 64) ||
         (pChar >= 91 && pChar <= 96) || (pChar >= 123 && pChar <= 126);
}

// Dropping zero-length pieces here lets Split push the gap before a match or after the last one
// without testing whether there is one.
void Push(THighlightLine& pLine, size_t pOffset, size_t pLength, bool pHighlighted) {
  if (pLength > 0)
    pLine.push_back(THighlightSegment{pOffset, pLength, pHighlighted});
}

} // namespace

// Needs pStart + pLength to lie within pText. An empty match is refused first, since the index of
// its last byte would otherwise wrap or point before the match.
bool IsWholeWordMatch(std::string_view pText, size_t pStart, size_t pLength) {
  if (pLength == 0)
    return false;
  auto at = [&](size_t pIndex) { return static_cast<unsigned char>(pText[pIndex]); };
  size_t last = pStart + pLength - 1;
  // An edge also passes when the match's own outer byte is a delimiter: ".txt" at offset 1 of
  // "a.txt" starts with '.', so the 'a' before it does no harm.
  bool start = pStart == 0 || IsDelimiter(at(pStart)) || IsDelimiter(at(pStart - 1));
  bool end = last + 1 >= pText.size() || IsDelimiter(at(last)) || IsDelimiter(at(last + 1));
  return start && end;
}

// A pattern that does not compile leaves fCode null and its message in fError; Split tests for
// that instead of the constructor throwing. PCRE2_MATCH_INVALID_UTF allows text with broken UTF-8,
// as file names may hold, to be searched rather than refused.
THighlightRegEx::THighlightRegEx(std::string_view pRegEx) {
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pRegEx.data()), pRegEx.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF,
                                   &errorCode, &errorOffset, nullptr);
  if (!code) {
    fError = RegExErrorText(errorCode);
    return;
  }
  fCode = code;
  fMatchData = pcre2_match_data_create_from_pattern(code, nullptr);
}

THighlightRegEx::~THighlightRegEx() {
  if (fMatchData)
    pcre2_match_data_free(static_cast<pcre2_match_data*>(fMatchData));
  if (fCode)
    pcre2_code_free(static_cast<pcre2_code*>(fCode));
}

// Cuts pText into consecutive segments that together cover it without gaps. Though const, it
// writes to the shared fMatchData, so one object must not run Split on two threads at once.
THighlightLine THighlightRegEx::Split(std::string_view pText, bool pWholeWord,
                                      std::string* pError) const {
  THighlightLine line;
  if (pText.empty())
    return line;
  if (!fCode) {
    // A "~" value the engine refuses: the cell is shown without marks.
    if (pError)
      *pError = fError;
    Push(line, 0, pText.size(), false);
    return line;
  }
  auto* code = static_cast<const pcre2_code*>(fCode);
  auto* data = static_cast<pcre2_match_data*>(fMatchData);
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(pText.data());
  // previous is the end of the text already emitted, start the place where the next search begins.
  // They part when a match is rejected: for "cat" as a whole word in "cat concat", the match at 7
  // fails, previous stays 3, and the result is {0, 3, marked} and {3, 7, plain}.
  size_t previous = 0;
  size_t start = 0;
  while (start <= pText.size()) {
    // PCRE2_NOTEMPTY makes the engine pass over empty alternatives, such as those HighlightRegEx
    // builds from a leading or trailing wildcard, and go on to one that consumes text.
    int rc = pcre2_match(code, subject, pText.size(), start, PCRE2_NOTEMPTY, data, nullptr);
    if (rc < 0) {
      if (rc != PCRE2_ERROR_NOMATCH && pError)
        *pError = RegExErrorText(rc);
      break;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    size_t matchStart = ovector[0];
    size_t matchEnd = ovector[1];
    if (!pWholeWord || IsWholeWordMatch(pText, matchStart, matchEnd - matchStart)) {
      Push(line, previous, matchStart - previous, false);
      Push(line, matchStart, matchEnd - matchStart, true);
      previous = matchEnd;
    }
    // The fallback step guarantees progress, so the loop ends even if a match does not end beyond
    // start.
    start = matchEnd > start ? matchEnd : start + 1;
  }
  Push(line, previous, pText.size() - previous, false);
  return line;
}

// Compiles the pattern anew for each call; ConditionsOf keeps compiled objects for repeated use.
// An empty pattern yields one plain segment, unlike empty text, which yields no segments.
THighlightLine SplitByRegEx(std::string_view pText, std::string_view pRegEx, bool pWholeWord,
                            std::string* pError) {
  THighlightLine line;
  if (pText.empty())
    return line;
  if (pRegEx.empty()) {
    Push(line, 0, pText.size(), false);
    return line;
  }
  return THighlightRegEx(pRegEx).Split(pText, pWholeWord, pError);
}

// Turns a condition into the pattern of the parts to mark, which is not the pattern that decides
// whether an item matches. pWholeWord is also an output: the caller must use its value after the
// call.
std::string HighlightRegEx(std::string_view pValue, TStringOperator pOperator, bool& pWholeWord) {
  switch (pOperator) {
  case TStringOperator::NotEquals:
  case TStringOperator::NotStartsWith:
  case TStringOperator::NotContains:
  case TStringOperator::NotEndsWith:
  case TStringOperator::NotMatches:
  case TStringOperator::NotMatchesRegEx:
    return {};
  case TStringOperator::MatchesRegEx:
    return std::string(pValue);
  case TStringOperator::Matches: {
    std::string regex = WildcardToRegEx(pValue);
    if (regex.find(".*") == std::string::npos)
      return regex;
    // Anchors go only on ends without a wildcard, and must be added before the ".*" pieces are
    // replaced, while those ends can still be told apart.
    if (!regex.starts_with(".*"))
      regex.insert(0, "^");
    if (!regex.ends_with(".*"))
      regex += '$';
    std::string result;
    result.reserve(regex.size());
    // Each ".*" becomes an alternation, so just the literal parts are marked and not the text the
    // wildcard covers. A converted pattern "a.*b" is first anchored to "^a.*b$" and then becomes
    // "^a|b$".
    for (size_t i = 0; i < regex.size(); ++i) {
      if (regex.compare(i, 2, ".*") == 0) {
        result += '|';
        ++i;
      } else {
        result += regex[i];
      }
    }
    // The pieces around a wildcard may end in the middle of a word, so a whole-word test would
    // drop valid marks.
    pWholeWord = false;
    return result;
  }
  default: {
    // For these operators '*' and '?' are removed from the value before conversion, so "ab*" with
    // StartsWith is marked like "ab", anchored at the start.
    std::string stripped;
    for (char c : pValue) {
      if (c != '*' && c != '?')
        stripped += c;
    }
    std::string regex = WildcardToRegEx(stripped);
    if (pOperator == TStringOperator::StartsWith)
      regex.insert(0, "^");
    else if (pOperator == TStringOperator::EndsWith)
      regex += '$';
    return regex;
  }
  }
}

namespace {

/// A negated operator marks nothing: its condition holds where the value is
/// absent.
bool MarksNothing(TStringOperator pOperator) {
  return pOperator != TStringOperator::Equals && pOperator != TStringOperator::StartsWith &&
         pOperator != TStringOperator::Contains && pOperator != TStringOperator::EndsWith &&
         pOperator != TStringOperator::Matches && pOperator != TStringOperator::MatchesRegEx;
}

} // namespace

// An empty pattern has two meanings: for a negated operator the result has no segments at all,
// while for the others the text comes back as one plain segment.
THighlightLine GetHighlightSegments(std::string_view pText, std::string_view pValue,
                                    TStringOperator pOperator, bool pWholeWord) {
  std::string regex = HighlightRegEx(pValue, pOperator, pWholeWord);
  if (regex.empty() && MarksNothing(pOperator))
    return {};
  return SplitByRegEx(pText, regex, pWholeWord);
}

// Maps the column a condition tests to the column whose cell shows the marks, so that a condition
// on the extension, for example, is marked within the name.
TShellColumnId GetHighlightColumn(const TShellColumnId& pColumn) {
  if (pColumn == TExpressionColumns::Name() || pColumn == TExpressionColumns::FileName() ||
      pColumn == TExpressionColumns::FolderName() || pColumn == TExpressionColumns::ObjectName() ||
      pColumn == TExpressionColumns::Extension() || pColumn == TExpressionColumns::FileType())
    return TExpressionColumns::Name();
  if (pColumn == TExpressionColumns::ParentFolderName() ||
      pColumn == TExpressionColumns::AnyParentFolderName() || pColumn == TExpressionColumns::Path())
    return TExpressionColumns::FolderPath();
  if (pColumn == TExpressionColumns::FileContent())
    return TExpressionColumns::FileContentNoCase();
  return pColumn;
}

THighlightingProvider::THighlightingProvider(std::shared_ptr<IExpression> pExpression)
    : fExpression(std::move(pExpression)) {}

THighlightingProvider::~THighlightingProvider() = default;

// Only a different pointer drops the caches; a tree changed in place keeps the conditions already
// collected. Both caches are cleared together because the entries in fColumns hold raw pointers to
// objects owned by fCompiled.
void THighlightingProvider::SetExpression(std::shared_ptr<IExpression> pExpression) {
  if (pExpression == fExpression)
    return;
  fExpression = std::move(pExpression);
  fCompiled.clear();
  fColumns.clear();
}

// Collects and compiles a column's conditions on first request, then answers from fColumns, also
// when the list is empty. The reference points into that cache, so use it before SetExpression or
// a request for another column changes it.
const std::vector<THighlightingProvider::TCompiledCondition>&
THighlightingProvider::ConditionsOf(const TShellColumnId& pColumn) {
  for (const TColumnConditions& known : fColumns)
    if (known.Column == pColumn)
      return known.Conditions;
  ++fCollectCount;
  TColumnConditions entry{pColumn, {}};
  for (const THighlightCondition& condition : GetStringExpressionsToHighlight(pColumn)) {
    TCompiledCondition compiled;
    compiled.WholeWord = condition.WholeWord;
    const std::string regex =
        HighlightRegEx(condition.Value, condition.Operator, compiled.WholeWord);
    if (regex.empty()) {
      compiled.MarksNothing = MarksNothing(condition.Operator);
    } else {
      // Conditions with the same pattern share one compiled object, across columns too. WholeWord
      // stays with the condition because it is applied in Split, not compiled in.
      auto found = fCompiled.find(regex);
      if (found == fCompiled.end()) {
        ++fCompileCount;
        found = fCompiled.emplace(regex, std::make_unique<THighlightRegEx>(regex)).first;
      }
      compiled.RegEx = found->second.get();
    }
    entry.Conditions.push_back(compiled);
  }
  fColumns.push_back(std::move(entry));
  return fColumns.back().Conditions;
}

namespace {

/// The patterns of the group with that caption as wildcard conditions on
/// the name; none without a group or for one that takes every file.
void AddFileGroupConditions(const std::string& pCaption,
                            std::vector<THighlightingProvider::THighlightCondition>& pResult) {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  if (!container.IsRegistered<IFileTypeGroupsProvider>())
    return;
  auto provider = container.Resolve<IFileTypeGroupsProvider>();
  std::shared_ptr<IFileTypeGroups> groups = provider ? provider->GetFileTypes() : nullptr;
  std::shared_ptr<IFileTypeGroup> group = groups ? groups->GetGroupByCaption(pCaption) : nullptr;
  if (!group || group->ContainsAllFilesMask())
    return;
  for (const std::string& mask : group->GetPatterns().Masks()) {
    // A switched-off mask matches nothing.
    if (!mask.starts_with("<||"))
      pResult.push_back({mask, TStringOperator::Matches, false});
  }
}

} // namespace

std::vector<THighlightingProvider::THighlightCondition>
THighlightingProvider::GetStringExpressionsToHighlight(const TShellColumnId& pColumn) const {
  std::vector<THighlightCondition> result;
  TExpressionHelper::ForEachExpression(fExpression, [&](const std::shared_ptr<IExpression>& pNode) {
    if (!pNode || !pNode->GetActive())
      return;
    auto metaData = std::dynamic_pointer_cast<IMetaDataExpression>(pNode);
    // Only the condition's column is mapped, not pColumn, so callers must ask for the column that
    // displays the marks, such as Name rather than Extension.
    if (!metaData || !(GetHighlightColumn(metaData->GetMetaData()) == pColumn))
      return;
    auto text = std::dynamic_pointer_cast<IStringExpression>(pNode);
    if (!text)
      return;
    // A file-type condition holds a group's caption, which does not occur in the name; the group's
    // masks are what can be marked there.
    if (metaData->GetMetaData() == TExpressionColumns::FileType())
      AddFileGroupConditions(text->GetValue(), result);
    else
      result.push_back({text->GetValue(), text->GetOperator(), text->GetWholeWordOnly()});
  });
  return result;
}

// Produces one line per condition, in the order collected, each with offsets into the same
// data.Text. Without an expression or conditions the text stays empty too, and the cell is not
// formatted.
THighlightData THighlightingProvider::GetHighlightData(IMetaDataFormatter& pItem,
                                                       const TShellColumnId& pColumn) {
  THighlightData data;
  if (!fExpression)
    return data;
  const std::vector<TCompiledCondition>& conditions = ConditionsOf(pColumn);
  if (conditions.empty())
    return data;
  data.Text = pItem.GetFormattedString(pColumn);
  data.Lines.reserve(conditions.size());
  for (const TCompiledCondition& condition : conditions) {
    // A condition that marks nothing still adds an empty line, which keeps Lines in step with the
    // conditions.
    if (condition.MarksNothing)
      data.Lines.emplace_back();
    else if (condition.RegEx)
      data.Lines.push_back(condition.RegEx->Split(data.Text, condition.WholeWord));
    else
      data.Lines.push_back(SplitByRegEx(data.Text, {}, false));
  }
  return data;
}

} // namespace norvane
