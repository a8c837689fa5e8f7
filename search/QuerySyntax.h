// The words of the query language: the property keywords with the functions
// that turn one condition into an expression node (names, paths, extensions
// and file groups, content, attributes, sizes, dates, owner, keywords), the
// operators and the conjunctions. The grammars (search/QueryLexer.h) register
// them; every function computes its condition from its own arguments alone,
// so a grammar may be used by several threads at once.
#pragma once

#include "foundation/DateUtils.h"
#include "search/ExpressionInterfaces.h"
#include "search/QueryLexer.h"

#include <memory>
#include <string>
#include <string_view>

namespace norvane {

/// Registration of the query words and the builders of their conditions.
/// Class functions only; all thread-safe (they read the settings and the
/// format settings of the process at the time of the call).
class TDSMParserSyntax {
public:
  TDSMParserSyntax() = delete;

  // Properties: (grammar, keyword, default flag).
  static void RegisterNameProperty(ILexerGrammar& pGrammar, std::string_view pIdentifier,
                                   bool pMakeDefault);
  static void RegisterPathProperty(ILexerGrammar& pGrammar, std::string_view pIdentifier,
                                   bool pMakeDefault);
  static void RegisterExtensionProperty(ILexerGrammar& pGrammar, std::string_view pIdentifier,
                                        bool pMakeDefault);
  static void RegisterGroupProperty(ILexerGrammar& pGrammar, std::string_view pIdentifier,
                                    bool pMakeDefault);
  static void RegisterContentProperty(ILexerGrammar& pGrammar, std::string_view pIdentifier,
                                      bool pMakeDefault);
  static void RegisterAttributesProperty(ILexerGrammar& pGrammar, std::string_view pIdentifier,
                                         bool pMakeDefault);
  static void RegisterSizeProperty(ILexerGrammar& pGrammar, std::string_view pIdentifier,
                                   bool pMakeDefault);
  static void RegisterAllocatedProperty(ILexerGrammar& pGrammar, std::string_view pIdentifier,
                                        bool pMakeDefault);
  static void RegisterAccessedProperty(ILexerGrammar& pGrammar, std::string_view pIdentifier,
                                       bool pMakeDefault);
  static void RegisterCreatedProperty(ILexerGrammar& pGrammar, std::string_view pIdentifier,
                                      bool pMakeDefault);
  static void RegisterModifiedProperty(ILexerGrammar& pGrammar, std::string_view pIdentifier,
                                       bool pMakeDefault);
  static void RegisterDateTakenProperty(ILexerGrammar& pGrammar, std::string_view pIdentifier,
                                        bool pMakeDefault);
  static void RegisterOwnerProperty(ILexerGrammar& pGrammar, std::string_view pIdentifier,
                                    bool pMakeDefault);
  static void RegisterKeyWordsProperty(ILexerGrammar& pGrammar, std::string_view pIdentifier,
                                       bool pMakeDefault);
  /// Numeric condition on pColumn (sizes).
  static void RegisterNumericProperty(ILexerGrammar& pGrammar, std::string_view pIdentifier,
                                      const TShellColumnId& pColumn, bool pMakeDefault);
  /// Date condition on pColumn.
  static void RegisterDateProperty(ILexerGrammar& pGrammar, std::string_view pIdentifier,
                                   const TShellColumnId& pColumn, bool pMakeDefault);
  /// "Contains" condition on pColumn for each ";"-separated item.
  static void RegisterStringProperty(ILexerGrammar& pGrammar, const TShellColumnId& pColumn,
                                     std::string_view pIdentifier, bool pMakeDefault);
  /// Switches metadata keywords on (any canonical column name followed by
  /// nothing else is a keyword) and registers "mdata:".
  static void RegisterMetaDataProperties(ILexerGrammar& pGrammar);

  // Conjunctions and operators.
  static void RegisterANDConjunction(ILexerGrammar& pGrammar, std::string_view pIdentifier);
  static void RegisterORConjunction(ILexerGrammar& pGrammar, std::string_view pIdentifier);
  static void RegisterEqualsOperator(ILexerGrammar& pGrammar, std::string_view pIdentifier);
  static void RegisterNotEqualsOperator(ILexerGrammar& pGrammar, std::string_view pIdentifier);
  static void RegisterSmallerOperator(ILexerGrammar& pGrammar, std::string_view pIdentifier);
  static void RegisterSmallerOrEqualOperator(ILexerGrammar& pGrammar, std::string_view pIdentifier);
  static void RegisterLargerOperator(ILexerGrammar& pGrammar, std::string_view pIdentifier);
  static void RegisterLargerOrEqualOperator(ILexerGrammar& pGrammar, std::string_view pIdentifier);
  static void RegisterRegExOperator(ILexerGrammar& pGrammar, std::string_view pIdentifier);
  static void RegisterNotRegExOperator(ILexerGrammar& pGrammar, std::string_view pIdentifier);

  /// The AND and OR functions: a null operand is left out (both null: null).
  static std::shared_ptr<IExpression> AndFunction(const std::shared_ptr<IExpression>& pLeft,
                                                  const std::shared_ptr<IExpression>& pRight);
  static std::shared_ptr<IExpression> OrFunction(const std::shared_ptr<IExpression>& pLeft,
                                                 const std::shared_ptr<IExpression>& pRight);

  // Builders.
  /// "~" MatchesRegEx, "!~" NotMatchesRegEx, "!=" NotMatches, else Matches.
  static TStringOperator GetStringOperator(std::string_view pOperator);
  /// Adds "*" (and "." for regular expressions) around a value without "*"
  /// (or always with pForce): 'foo' -> '*foo*' / '.*foo.*'.
  static std::string AddWildcards(std::string_view pValue, TStringOperator pOperator, bool pForce);
  /// The name condition of a value: ";"-separated items ORed, quoted items
  /// exact and whole-word, items with a path delimiter (and all after them)
  /// on the Path column; a regular expression as one condition. Null for an
  /// empty value or a list without items.
  static std::shared_ptr<IExpression> GetNameExpression(std::string_view pPropertyValue,
                                                        TStringOperator pOperator,
                                                        const TShellColumnId& pMetaData);
  /// A folder-name condition on any parent, or a path condition on the
  /// encoded path when the value holds a path delimiter. Null for empty.
  static std::shared_ptr<IExpression> GetPathExpression(std::string_view pPropertyValue,
                                                        TStringOperator pOperator);
  /// Extensions and file groups: ";"-separated, each a group caption, a
  /// "*." mask or an extension (".txt").
  static std::shared_ptr<IExpression> GetFileTypeGroupExpression(std::string_view pValue,
                                                                 std::string_view pOperator);
  /// A size condition. "<", "<=", "=", ">", ">=", "!=" compare; any other
  /// operator text ("~", "!~", none) compares with "=". "a-b" with "=" is the
  /// range a..b, both ends included (numbers without unit in MB); a single
  /// size needs its unit, else it is a count of bytes. An unreadable value,
  /// or a "-" that does not give exactly two sizes, selects nothing. Read
  /// anew on every call: nothing is kept from the condition before.
  static std::shared_ptr<IExpression> GetSizeExpression(const TShellColumnId& pColumn,
                                                        std::string_view pValue,
                                                        std::string_view pOperator);
  /// The interval of a date value and operator text (local date-times, both
  /// bounds included). "=" (also "!=", "~", "!~" and none) spans the written
  /// day or minute up to its last millisecond, or from the first of two dates
  /// joined by "-" to the end of the second; "<" ends just before the written
  /// moment, "<=" with its period; ">=" starts at it, ">" after its period.
  /// A number alone is a file time. Unreadable values give an interval that
  /// holds no real date. Thread-safe: reads the format settings per call.
  static TTimespan GetTimespan(std::string_view pValue, std::string_view pOperator);
  /// True when GetSizeExpression reads the value as a size (or a count of
  /// bytes) rather than falling back to a condition that selects nothing.
  static bool IsSizeValue(std::string_view pValue, std::string_view pOperator);
  /// True when GetTimespan reads the value as a date, two dates or a file
  /// time rather than falling back to an interval without real dates.
  static bool IsDateValue(std::string_view pValue, std::string_view pOperator);
  /// A date condition. "!=" selects the items dated outside the "=" interval
  /// (the negated interval on the file's own dates, before OR after it on
  /// other columns, whose negated form has no text); items without the date
  /// match neither.
  static std::shared_ptr<IExpression> GetDateExpression(const TShellColumnId& pColumn,
                                                        std::string_view pValue,
                                                        std::string_view pOperator);
  /// Reads a date (and time) as the user types it, in the user's formats or
  /// in the invariant form "yyyy-MM-dd[ hh:nn[:ss]]". False when neither.
  static bool TryReadDate(std::string_view pText, TDateTime& pValue);
  /// The text reduced to base letters (canonical decomposition, combining
  /// marks removed); the text unchanged when it is no valid UTF-8.
  static std::string RemoveCombiningMarks(std::string_view pText);
  /// Columns the keywords name.
  static TShellColumnId OwnColumn(uint32_t pViewType);

private:
  /// The bounds of GetTimespan as local date-times; true when the value was
  /// read (see IsDateValue).
  static bool ReadDateBounds(std::string_view pValue, std::string_view pOperator, TDateTime& pStart,
                             TDateTime& pEnd);
};

} // namespace norvane
