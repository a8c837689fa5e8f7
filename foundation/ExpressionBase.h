// The root interface of the search engine's expression tree (IExpression),
// with the match results it answers and the two-text representation every
// condition has. It sits this low so that the settings (pattern lists, the
// content filter) can hand conditions on without knowing the search engine;
// search/ExpressionInterfaces.h adds the rest of the tree's interfaces.
#pragma once

#include "platform/Enums.h"
#include "platform/Guid.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace norvane {

class IMetaDataFormatter; // shell/ShellTypes.h: an item's columns as text and as number
class IMultiExpression;   // search/ExpressionInterfaces.h: an AND or OR node

/// An object with a localized text and the same statement in fixed English
/// words and canonical property names.
class IHasStringRepresentation {
public:
  virtual ~IHasStringRepresentation() = default;
  /// The localized text.
  virtual std::string ToString() const = 0;
  /// The fixed-language text; it does not depend on the user's language.
  virtual std::string ToInvariantString() const = 0;
};

/// The answer of a condition for one item. NeverMatch: the item does not
/// match, and no item below it in the folder tree can match either; a
/// consumer that does not walk a tree treats it like NoMatch.
enum class TMatchResultValue : uint8_t { NoMatch = 0, Match = 1, NeverMatch = 2 };
inline std::string_view EnumTypeName(TMatchResultValue) {
  return "TMatchResultValue";
}
inline std::string_view EnumIdentifier(TMatchResultValue pValue) {
  switch (pValue) {
  case TMatchResultValue::NoMatch:
    return "NoMatch";
  case TMatchResultValue::Match:
    return "Match";
  case TMatchResultValue::NeverMatch:
    return "NeverMatch";
  }
  return {};
}

/// Why an item matched: the text shown in the "Match reason" column.
class IMatchReason {
public:
  static constexpr TGuid IID{"{663491FE-A052-4636-8CEF-BD1DC9801762}"};
  virtual ~IMatchReason() = default;
  /// The reason text. Thread-safe.
  virtual std::string ToString() const = 0;
};

/// The answer of a condition with its reason. Immutable once handed out;
/// thread-safe.
class IMatchResult : public virtual IMatchReason {
public:
  static constexpr TGuid IID{"{8F75BF61-0231-4552-87C6-FDF253EC21B8}"};
  virtual TMatchResultValue Value() const noexcept = 0;
};

/// A node of the expression tree: a condition on one item, or an AND/OR of
/// conditions. A tree is built, flattened and cloned on one thread; while a
/// search runs it is only read, and Matches, GetCost and the text forms may
/// then be called from many threads at once. Changing a tree (SetActive,
/// and the list operations of IMultiExpression) during a search is not
/// allowed.
class IExpression : public virtual IHasStringRepresentation {
public:
  static constexpr TGuid IID{"{B0CC8CDF-3CFE-4CD7-8D3A-86670D3226D8}"};

  /// Switches the node on or off; an inactive node is skipped by its parent.
  /// Not thread-safe (build time only).
  virtual void SetActive(bool pActive) = 0;
  /// True after construction.
  virtual bool GetActive() const = 0;
  /// Evaluates one item. Never null. Thread-safe; allocates nothing on the
  /// common path (a failing condition answers a shared result, a matching
  /// leaf its cached reason). Errors while reading the item (file access,
  /// unsupported source) pass through as exceptions; the caller skips that
  /// item.
  virtual std::shared_ptr<IMatchResult> Matches(IMetaDataFormatter& pItem) const = 0;
  /// A new AND node over this node and pExpression; an AND node adds
  /// pExpression to itself and returns itself (a null pExpression raises
  /// there, and is left out elsewhere).
  virtual std::shared_ptr<IMultiExpression>
  AndWith(const std::shared_ptr<IExpression>& pExpression) = 0;
  /// The same with OR.
  virtual std::shared_ptr<IMultiExpression>
  OrWith(const std::shared_ptr<IExpression>& pExpression) = 0;
  /// The node in the settings' XML form (type attribute = class name).
  virtual std::string ToXMLString() const = 0;
  /// The condition as a query text for a remote search service; raises
  /// EInvalidOperation for conditions that no such service can answer.
  virtual std::string ToRemoteQuery() const = 0;
  /// The condition as JSON for the index server (empty when there is
  /// nothing to send); raises EInvalidOperation like ToRemoteQuery.
  virtual std::string ToJSON() const = 0;
  /// The relative cost of one evaluation; siblings are ordered by it.
  virtual int32_t GetCost() const = 0;
  /// Structural equality; false for null.
  virtual bool IsEqualTo(const std::shared_ptr<IExpression>& pExpression) const = 0;
  /// A deep copy (every concrete node can copy itself).
  virtual std::shared_ptr<IExpression> Clone() const = 0;
};

} // namespace norvane
