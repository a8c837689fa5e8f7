// Which pieces of a result cell's text the string conditions of a search
// match, so that the list can mark them: per condition one line of
// segments that, joined, give the cell text. Qt-free; the boxes are drawn
// by presenters/HighlightPainter.h. Runs on every painted cell: one
// expression scan per condition, and a regular expression that does not
// compile marks nothing instead of raising into the paint.
#pragma once

#include "foundation/ShellColumnId.h"
#include "search/ExpressionInterfaces.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace norvane {

class IExpression;
class IMetaDataFormatter;

/// A byte range of the cell text and whether the search matched it.
struct THighlightSegment {
  size_t Offset = 0;
  size_t Length = 0;
  bool Highlighted = false;
  bool operator==(const THighlightSegment&) const = default;
};
/// The segments one condition makes of the text (empty: it marks nothing).
using THighlightLine = std::vector<THighlightSegment>;
/// One line per condition of the column, in the order of the tree.
struct THighlightData {
  /// The cell text the segments index into.
  std::string Text;
  std::vector<THighlightLine> Lines;
};

/// The number of lines that hold at least one highlighted segment.
int32_t CountHighlightedLines(const THighlightData& pData);

/// Whether the match [pStart, pStart + pLength) of pText stands at word
/// boundaries: white space and ASCII punctuation other than "+" and "="
/// delimit words.
bool IsWholeWordMatch(std::string_view pText, size_t pStart, size_t pLength);

/// The segments of pText cut by the matches of pRegEx (case-insensitive, no
/// empty matches; with pWholeWord only matches at word boundaries). An empty
/// expression gives the whole text, not highlighted; so does one that does
/// not compile (pError, when given, then holds the engine's reason). An
/// empty text gives an empty line.
THighlightLine SplitByRegEx(std::string_view pText, std::string_view pRegEx, bool pWholeWord,
                            std::string* pError = nullptr);

/// The expression that marks what a condition matched: "~" its value, a
/// wildcard its literal parts as alternatives (anchored where the wildcard
/// is), the other operators the value without "*" and "?". Empty for a
/// negated operator (nothing to mark). pWholeWord is cleared for wildcards.
std::string HighlightRegEx(std::string_view pValue, TStringOperator pOperator, bool& pWholeWord);

/// One condition's line: empty for a negated operator, else SplitByRegEx of
/// HighlightRegEx.
THighlightLine GetHighlightSegments(std::string_view pText, std::string_view pValue,
                                    TStringOperator pOperator, bool pWholeWord);

/// The column on which a condition is shown: name-like columns (File Name,
/// Folder Name, File or Folder Name, File Extension) and file groups on Name, parent folders and
/// Path on Folder Path, content on the case-insensitive content column; any other column on itself.
TShellColumnId GetHighlightColumn(const TShellColumnId& pColumn);

/// A regular expression of highlighting compiled once (case-insensitive,
/// UTF), to cut many cell texts. One that does not compile keeps the
/// engine's reason and marks nothing.
class THighlightRegEx {
public:
  explicit THighlightRegEx(std::string_view pRegEx);
  ~THighlightRegEx();
  THighlightRegEx(const THighlightRegEx&) = delete;
  THighlightRegEx& operator=(const THighlightRegEx&) = delete;
  bool IsValid() const { return fCode != nullptr; }
  const std::string& Error() const { return fError; }
  /// SplitByRegEx of pText with this expression.
  THighlightLine Split(std::string_view pText, bool pWholeWord,
                       std::string* pError = nullptr) const;

private:
  void* fCode = nullptr;      // pcre2_code
  void* fMatchData = nullptr; // pcre2_match_data, reused by Split
  std::string fError;
};

/// The highlight data of result cells for one search expression. GUI thread
/// (the list's paint).
class IHighlightProvider {
public:
  virtual ~IHighlightProvider() = default;
  /// The lines of the item's text in pColumn; no lines without an expression.
  virtual THighlightData GetHighlightData(IMetaDataFormatter& pItem,
                                          const TShellColumnId& pColumn) = 0;
  virtual void SetExpression(std::shared_ptr<IExpression> pExpression) = 0;
};

/// Keeps, per column, what the search expression's conditions mark there,
/// compiled once: the first painted cell of a column walks the tree, asks
/// the file groups and compiles; every later cell only scans its text.
/// Another expression starts anew.
class THighlightingProvider final : public IHighlightProvider {
public:
  explicit THighlightingProvider(std::shared_ptr<IExpression> pExpression);
  ~THighlightingProvider() override;
  /// The lines of the item's text; no lines (and no text asked) for a
  /// column that no condition marks.
  THighlightData GetHighlightData(IMetaDataFormatter& pItem,
                                  const TShellColumnId& pColumn) override;
  /// The same expression keeps what was compiled; another drops it.
  void SetExpression(std::shared_ptr<IExpression> pExpression) override;
  /// How many regular expressions this provider compiled (tests count them).
  int CompileCount() const { return fCompileCount; }
  /// How often the conditions of a column were collected from the tree.
  int CollectCount() const { return fCollectCount; }
  /// What one condition marks.
  struct THighlightCondition {
    std::string Value;
    TStringOperator Operator = TStringOperator::Contains;
    bool WholeWord = false;
  };
  /// The active string conditions of the tree shown on pColumn, in tree
  /// order; a file-group condition stands for its group's patterns (none
  /// for a group with "*" or without such a group).
  std::vector<THighlightCondition>
  GetStringExpressionsToHighlight(const TShellColumnId& pColumn) const;

private:
  /// One condition ready to cut a cell text.
  struct TCompiledCondition {
    /// nullptr: the condition's expression is empty.
    const THighlightRegEx* RegEx = nullptr;
    bool WholeWord = false;
    /// A negated operator: an empty line.
    bool MarksNothing = false;
  };
  struct TColumnConditions {
    TShellColumnId Column;
    std::vector<TCompiledCondition> Conditions;
  };
  const std::vector<TCompiledCondition>& ConditionsOf(const TShellColumnId& pColumn);
  std::shared_ptr<IExpression> fExpression;
  /// Compiled expressions of fExpression's conditions by their text (two
  /// conditions of one text share one).
  std::unordered_map<std::string, std::unique_ptr<THighlightRegEx>> fCompiled;
  /// The columns asked so far (a list shows a handful).
  std::vector<TColumnConditions> fColumns;
  int fCompileCount = 0;
  int fCollectCount = 0;
};

} // namespace norvane
