// The interfaces of the expression tree beyond its root interface
// (foundation/ExpressionBase.h): multi nodes, negation, meta-information,
// the typed value interfaces that the query composer, the filters and the
// highlighting read, and the operator vocabulary (TOperator,
// TStringOperator) with its negations, symbols and words.
#pragma once

#include "foundation/DateUtils.h"
#include "foundation/ExpressionBase.h"
#include "foundation/SecurityAccessControl.h"
#include "foundation/ShellColumnId.h"
#include "platform/Enums.h"
#include "platform/Guid.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

using TExpressions = std::vector<std::shared_ptr<IExpression>>;
using TMatchResults = std::vector<std::shared_ptr<IMatchResult>>;

// ---------------------------------------------------------------------------
// Operators

/// Numeric comparison.
enum class TOperator : uint8_t {
  Smaller = 0,
  SmallerOrEqual = 1,
  Equal = 2,
  Larger = 3,
  LargerOrEqual = 4,
  NotEqual = 5
};
std::string_view EnumTypeName(TOperator);
/// "Smaller" ... "NotEqual"; empty outside the enumeration.
std::string_view EnumIdentifier(TOperator pValue);

/// String comparison; 6 to 11 are the negated forms of 0 to 5.
enum class TStringOperator : uint8_t {
  Equals = 0,
  StartsWith = 1,
  Contains = 2,
  EndsWith = 3,
  Matches = 4,
  MatchesRegEx = 5,
  NotEquals = 6,
  NotStartsWith = 7,
  NotContains = 8,
  NotEndsWith = 9,
  NotMatches = 10,
  NotMatchesRegEx = 11
};
std::string_view EnumTypeName(TStringOperator);
/// "Equals" ... "NotMatchesRegEx"; empty outside the enumeration.
std::string_view EnumIdentifier(TStringOperator pValue);

/// The negation ("<" <-> ">=", "=" <-> "!=" ...). EUnknownEnumException
/// outside the enumeration.
TOperator NegateOperator(TOperator pValue);
/// "<", "<=", "=", ">", ">=", "!="; empty outside the enumeration.
std::string_view OperatorSymbol(TOperator pValue);
/// "{0} < {1}" ... "{0} ≠ {1}"; EUnknownEnumException outside the
/// enumeration.
std::string_view OperatorDisplayFormat(TOperator pValue);
/// "LessThan" ... "NotEqual"; empty outside the enumeration.
std::string_view OperatorJsonWord(TOperator pValue);
/// The operator whose symbol equals pText (case ignored), tried from
/// Smaller to NotEqual; pValue is left as it was when none is equal.
/// True when one was found.
bool TryParseOperator(std::string_view pText, TOperator& pValue);

/// The negation (Equals <-> NotEquals ...). EUnknownEnumException outside
/// the enumeration.
TStringOperator NegateStringOperator(TStringOperator pValue);
/// True for NotEquals ... NotMatchesRegEx.
constexpr bool IsNegatedStringOperator(TStringOperator pValue) {
  return static_cast<uint8_t>(pValue) >= 6 && static_cast<uint8_t>(pValue) <= 11;
}
/// True for MatchesRegEx and NotMatchesRegEx.
constexpr bool IsRegExStringOperator(TStringOperator pValue) {
  return pValue == TStringOperator::MatchesRegEx || pValue == TStringOperator::NotMatchesRegEx;
}
/// The positive form (NotContains -> Contains; positive ones unchanged).
constexpr TStringOperator PositiveStringOperator(TStringOperator pValue) {
  return IsNegatedStringOperator(pValue)
             ? static_cast<TStringOperator>(static_cast<uint8_t>(pValue) - 6)
             : pValue;
}
/// The fixed English text ("equals", "matches Regular Expression" ...);
/// empty outside the enumeration.
std::string_view StringOperatorEnglishText(TStringOperator pValue);
/// The localized caption of the English text; empty outside the
/// enumeration.
std::string StringOperatorCaption(TStringOperator pValue);
/// "Equal", "StartWith", "Like" ...; empty outside the enumeration.
std::string_view StringOperatorJsonWord(TStringOperator pValue);

// ---------------------------------------------------------------------------
// Interfaces of the tree

/// An AND or OR node. Build-time operations; not thread-safe.
class IMultiExpression : public virtual IExpression {
public:
  static constexpr TGuid IID{"{50E3512F-D116-42CC-AE11-E69ECB005D51}"};
  /// Appends pExpression; a null one raises EInvalidArgumentValue and
  /// leaves the node unchanged.
  virtual void Add(const std::shared_ptr<IExpression>& pExpression) = 0;
  /// Removes every sub-expression that is pExpression (by identity).
  virtual void Remove(const std::shared_ptr<IExpression>& pExpression) = 0;
  virtual void Clear() = 0;
  virtual int32_t GetSubExpressionCount() const = 0;
  virtual int32_t GetActiveSubExpressionCount() const = 0;
  /// Inlines nested nodes of the same kind, drops empty multi nodes and,
  /// with pSort, orders the sub-expressions by ascending cost (a stable
  /// order: equal costs keep their relative order).
  virtual void Flatten(bool pSort) = 0;
  /// A snapshot of the sub-expressions in list order.
  virtual TExpressions GetSubExpressions() const = 0;
};

/// A condition that can be turned into its opposite.
class INegatable {
public:
  static constexpr TGuid IID{"{53D650F2-2C3A-42D3-9849-6A7DF8545B04}"};
  virtual ~INegatable() = default;
  /// Flips the condition; returns the new Negated state. Build time only.
  virtual bool Negate() = 0;
  virtual bool GetNegated() const = 0;
};

/// What a tree needs from the index to be evaluated.
class IExpressionMetaInformation {
public:
  static constexpr TGuid IID{"{16F4EA92-D308-4D8D-80E0-60A904B8CC73}"};
  virtual ~IExpressionMetaInformation() = default;
  /// Only files can match.
  virtual bool RestrictsToFiles() const = 0;
  /// The totals of folders (sizes, counts, dates) are read.
  virtual bool NeedsFolderTotals() const = 0;
  /// Hard-link counts or alternate-stream data are read.
  virtual bool NeedsLinkAndStreamData() const = 0;
  /// The condition can answer NeverMatch for a folder's whole sub-tree.
  virtual bool CanPruneSubtrees() const = 0;
};

/// A condition on one column.
class IMetaDataExpression {
public:
  static constexpr TGuid IID{"{55B584A2-5787-4CA0-BDDC-48E443F55BCE}"};
  virtual ~IMetaDataExpression() = default;
  virtual TShellColumnId GetMetaData() const = 0;
};

/// Marks conditions that the search adds by itself (not shown as filters).
class IStaticExpression {
public:
  static constexpr TGuid IID{"{4F2FE7BE-EEEC-4BF5-924E-3B1AE5B69669}"};
  virtual ~IStaticExpression() = default;
};

/// A condition with a value of type T.
template <typename T> class IValue {
public:
  static constexpr TGuid IID{"{0133A04F-DA5F-4234-A411-4BD45C73E166}"};
  virtual ~IValue() = default;
  virtual T GetValue() const = 0;
};

/// A string condition (names, paths, columns, content).
class IStringExpression : public virtual IValue<std::string> {
public:
  static constexpr TGuid IID{"{E351A382-239C-47A1-8380-DC2A25E15E60}"};
  virtual TStringOperator GetOperator() const = 0;
  virtual bool GetWholeWordOnly() const = 0;
  virtual bool GetCaseSensitive() const = 0;
};

/// A numeric condition (sizes, counts, levels).
class INumberExpression : public virtual IValue<int64_t> {
public:
  static constexpr TGuid IID{"{5624B7E5-9A4A-45C3-9BF9-BC2BDBCF35BB}"};
  virtual TOperator GetOperator() const = 0;
};

/// A date condition.
class ITimespanExpression : public virtual IValue<TTimespan> {
public:
  static constexpr TGuid IID{"{47377B20-57F5-4F1F-8B34-1435236E8A5F}"};
  virtual bool GetNegated() const = 0;
};

/// A condition on a set of values shown as captions (attributes).
class IValueListExpression {
public:
  static constexpr TGuid IID{"{BB944511-C4AE-481A-BA2D-4A150FBE2708}"};
  virtual ~IValueListExpression() = default;
  virtual bool GetNegated() const = 0;
  /// The localized captions of the values, joined with ", ".
  virtual std::string GetValueCaptions() const = 0;
  /// Sets the values from their letters; raises for unknown or repeated
  /// letters. Build time only.
  virtual void SetValueLetters(std::string_view pLetters) = 0;
};

/// A set of access-element types (allowed, denied, no effective access).
using TAccessElementTypes = TEnumSet<TAccessElementType>;

/// A permission condition.
class IPermissionsExpression : public virtual IValue<TPermissionSetting> {
public:
  static constexpr TGuid IID{"{0422741F-3E42-4A0A-A9B4-821B05185C70}"};
  virtual TAccessElementTypes GetAccessTypes() const = 0;
};

/// An item that can lend a column's text without copying it. The search's
/// light wrapper over an index entry offers it so that string conditions
/// read names and paths without an allocation per entry; other items are
/// read through IMetaDataFormatter::GetFormattedString.
class IMetaDataTextView {
public:
  virtual ~IMetaDataTextView() = default;
  /// The column's text. The view stays valid until the next call on this
  /// item or until pScratch changes; an implementation may build the text
  /// into pScratch (which keeps its capacity between calls). Called on the
  /// evaluating thread only.
  virtual std::string_view GetFormattedStringView(const TShellColumnId& pColumn,
                                                  std::string& pScratch) = 0;
};

} // namespace norvane
