// The core of the expression tree: match results and reasons, the base of
// every node, negatable conditions, the AND and OR nodes with their
// short-circuit evaluation, cost order and flattening, the tree visitor and
// the test for an active content condition. The leaves live in
// search/ExpressionsColumns.h and search/ExpressionsValues.h.
#pragma once

#include "concurrency/Interfaces.h"
#include "concurrency/ThreadingWorkItems.h"
#include "foundation/FileMask.h"
#include "foundation/RegExMatcher.h"
#include "search/ExpressionInterfaces.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class IMetaDataFormatter;

// ---------------------------------------------------------------------------
// The test of a name alone

/// What a node asks of an entry's name, for a walk over an index that reads
/// the name before anything else of the entry (TBaseExpression::GetNameTest):
/// the name matches a mask or a regular expression, or (Negated) does not.
/// Points into the node, which outlives it. Thread-safe.
struct TNameTest {
  const TFileMask* Mask = nullptr;
  /// Used when Mask is null. A name on which it gives up fails, as in the
  /// node, and is counted in RegExFailuresOnThisThread.
  const TRegExMatcher* RegEx = nullptr;
  bool Negated = false;
  /// A name that passes makes the node match; else the node is evaluated
  /// for it (a name that fails never matches).
  bool Decides = false;
  /// The tests of an OR's branches, of which a name must pass one (Mask,
  /// RegEx and Negated are then unused).
  std::vector<TNameTest> AnyOf;

  bool Passes(std::string_view pName) const noexcept {
    if (!AnyOf.empty()) {
      for (const TNameTest& test : AnyOf)
        if (test.Passes(pName))
          return true;
      return false;
    }
    return (Mask ? Mask->Matches(pName) : RegEx->Matches(pName)) != Negated;
  }
};

// ---------------------------------------------------------------------------
// Lazily built, once-published values

/// A value built on first use and then shared by every thread that asks. The
/// build runs exactly once (std::call_once: later readers only load a flag),
/// a build that raises is tried again by the next caller. Reset is a
/// build-time operation and must not meet a Get.
template <typename T> class TLazyShared {
public:
  template <typename FBuild> const std::shared_ptr<T>& Get(FBuild&& pBuild) const {
    std::call_once(*fOnce, [&] { fValue = pBuild(); });
    return fValue;
  }
  void Reset() {
    fOnce = std::make_unique<std::once_flag>();
    fValue.reset();
  }

private:
  mutable std::unique_ptr<std::once_flag> fOnce = std::make_unique<std::once_flag>();
  mutable std::shared_ptr<T> fValue; // Written once, inside fOnce.
};

// ---------------------------------------------------------------------------
// Match results

/// A match result: Match with a reason text, or one of the two shared
/// results NoMatch and NeverMatch. Immutable; thread-safe.
class TMatchResult : public virtual IMatchResult {
public:
  /// A Match with the reason pMessage.
  explicit TMatchResult(std::string pMessage);
  static std::shared_ptr<TMatchResult> Create(std::string pMessage) {
    return std::make_shared<TMatchResult>(std::move(pMessage));
  }
  /// The shared NoMatch ("No match"). It lives until the program ends and
  /// is handed out without reference counting, so the common failing path
  /// of every condition touches no shared counter. Thread-safe.
  static const std::shared_ptr<IMatchResult>& NoMatch() noexcept;
  /// The shared NeverMatch, as NoMatch.
  static const std::shared_ptr<IMatchResult>& NeverMatch() noexcept;

  TMatchResultValue Value() const noexcept override { return fValue; }
  std::string ToString() const override { return fMessage; }

protected:
  TMatchResult(TMatchResultValue pValue, std::string pMessage);

  TMatchResultValue fValue;
  std::string fMessage;
};

/// The Match of an AND node: the reasons of its sub-results joined with the
/// localized "{0} AND {1}". The text is built on first use and published
/// once, so concurrent first calls see one complete text.
class TAndMatchResult : public TMatchResult {
public:
  explicit TAndMatchResult(TMatchResults pSubResults);
  std::string ToString() const override;
  const TMatchResults& GetSubResults() const noexcept { return fSubMatchResults; }

private:
  TMatchResults fSubMatchResults;
  mutable std::once_flag fTextOnce;
  mutable std::string fText; // Written once, inside fTextOnce.
};

// ---------------------------------------------------------------------------
// Nodes

/// The base of every node: the Active flag, AND/OR combination, the XML
/// form through the settings writer and structural equality by class and
/// Active. Nodes are made with std::make_shared (they hand themselves out
/// through shared_from_this). Build-time operations are not thread-safe;
/// the read operations are (see IExpression).
class TBaseExpression : public virtual IExpression,
                        public IVELLSerializable,
                        public std::enable_shared_from_this<TBaseExpression> {
public:
  TBaseExpression() = default;
  TBaseExpression(const TBaseExpression&) = delete;
  TBaseExpression& operator=(const TBaseExpression&) = delete;

  /// The class name under which the node is registered and stored.
  virtual std::string_view ClassName() const = 0;
  /// True when both nodes are of the same class. False when one is null.
  static bool HaveSameType(const IExpression* pExpression1, const IExpression* pExpression2);

  void SetActive(bool pActive) override { fActive = pActive; }
  bool GetActive() const override { return fActive; }
  std::shared_ptr<IMultiExpression>
  AndWith(const std::shared_ptr<IExpression>& pExpression) override;
  std::shared_ptr<IMultiExpression>
  OrWith(const std::shared_ptr<IExpression>& pExpression) override;
  /// The element written by the settings writer ('<Item Type="TClass">').
  std::string ToXMLString() const override;
  /// 10.
  int32_t GetCost() const override { return 10; }
  /// Same class and same Active flag.
  bool IsEqualTo(const std::shared_ptr<IExpression>& pExpression) const override;

  /// Writes the object type and "Active" (and the subclass's values).
  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) override;
  /// Reads what WriteProperties wrote; false when the section is missing.
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) override;

  /// This node as an IExpression.
  std::shared_ptr<IExpression> Self() const;
  /// The value Matches would answer, without handing out a result object:
  /// AND nodes ask their sub-expressions this way, so that no reference
  /// count is touched per item. Thread-safe.
  virtual TMatchResultValue MatchValue(IMetaDataFormatter& pItem) const {
    return Matches(pItem)->Value();
  }
  /// The test of an item's name (its object-name column) that every item
  /// this node matches passes, when the node has one: then a walk can skip
  /// the items whose names fail it without evaluating the node. False when
  /// the node has none (the base). Thread-safe once built.
  virtual bool GetNameTest(TNameTest& pTest) const {
    (void)pTest;
    return false;
  }

protected:
  /// The published values of the subclass (the base writes "Active").
  virtual void WriteValues(IOptionsReaderWriter& pWriter) const;
  /// Reads them back; the base reads "Active".
  virtual void ReadValues(IOptionsReaderWriter& pReader);

  bool fActive = true;
};

/// A condition that can be negated: the Negated flag.
class TNegatableExpression : public TBaseExpression, public INegatable {
public:
  explicit TNegatableExpression(bool pNegateCondition = false)
      : fNegateCondition(pNegateCondition) {}
  /// Toggles Negated; returns the new value.
  bool Negate() override;
  bool GetNegated() const override { return fNegateCondition; }
  void SetNegated(bool pValue) { fNegateCondition = pValue; }
  /// The base test and the same Negated flag.
  bool IsEqualTo(const std::shared_ptr<IExpression>& pExpression) const override;

protected:
  void WriteValues(IOptionsReaderWriter& pWriter) const override;
  void ReadValues(IOptionsReaderWriter& pReader) override;

  bool fNegateCondition = false;
};

/// An AND or OR node: the sub-expressions in insertion order and the active
/// ones among them. It is also the cancellation token of its sub-tree:
/// Cancel reaches every direct sub-expression that is a token (content
/// conditions), and cancellation is reported when one of them reports it.
class TMultiExpression : public TBaseExpression,
                         public virtual IMultiExpression,
                         public IExpressionMetaInformation,
                         public ICancellationToken {
public:
  /// A new node of class T with every non-null element of pExpressions, in
  /// order.
  template <typename T>
  static std::shared_ptr<IMultiExpression>
  Combine(std::initializer_list<std::shared_ptr<IExpression>> pExpressions) {
    auto node = std::make_shared<T>();
    for (const auto& expression : pExpressions)
      if (expression)
        node->Add(expression);
    return node;
  }

  /// Switches this node and, when the flag changes, every node below it.
  void SetActive(bool pActive) override;
  /// Null raises EInvalidArgumentValue ("You cannot add null values as
  /// subexpression.") and leaves the node unchanged.
  void Add(const std::shared_ptr<IExpression>& pExpression) override;
  void Remove(const std::shared_ptr<IExpression>& pExpression) override;
  void Clear() override;
  int32_t GetSubExpressionCount() const override {
    return static_cast<int32_t>(fSubExpressions.size());
  }
  int32_t GetActiveSubExpressionCount() const override {
    return static_cast<int32_t>(fActiveSubExpressions.size());
  }
  /// Inlines nested nodes of this class, drops empty multi nodes and, with
  /// pSort, orders by ascending cost (stable).
  void Flatten(bool pSort) override;
  TExpressions GetSubExpressions() const override { return fSubExpressions; }
  const TExpressions& GetActiveSubExpressions() const noexcept { return fActiveSubExpressions; }
  /// Pairwise equal sub-expressions in the same order.
  bool IsEqualTo(const std::shared_ptr<IExpression>& pExpression) const override;

  bool IsCancellationRequested() const override;
  void Cancel() override;

  /// The section's type, then one "Item" section per sub-expression.
  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) override;
  /// Empties the node and adds every "Item" whose class is registered and
  /// reads; false when nothing was added or the section is missing.
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) override;

protected:
  /// Called after every change of the list.
  virtual void ListChanged() {}
  /// Called after Add appended pExpression; by default ListChanged. A node
  /// that keeps facts of its whole sub-tree looks at the new part only, so
  /// that joining conditions one by one stays linear.
  virtual void SubExpressionAdded(const std::shared_ptr<IExpression>& pExpression) {
    (void)pExpression;
    ListChanged();
  }
  /// A new empty node of this class (for Clone).
  virtual std::shared_ptr<TMultiExpression> CreateEmpty() const = 0;
  /// The clone of this node: same class, Active, deep copies of the
  /// sub-expressions.
  std::shared_ptr<IExpression> CloneMulti() const;
  void RebuildActiveList();
  /// Texts of the AND/OR forms with the conjunction pWord ("AND"/"OR").
  std::string JoinedText(std::string_view pLocalizedWord) const;
  std::string JoinedInvariantText(std::string_view pWord) const;
  std::string JoinedRemoteQuery(std::string_view pWord) const;
  std::string JoinedJSON(std::string_view pMember) const;

  TExpressions fSubExpressions;       // Build time only.
  TExpressions fActiveSubExpressions; // Build time only.
  /// The active sub-expressions as node bases (null for nodes of other
  /// kinds), in the same order, for MatchValue. Build time only.
  std::vector<const TBaseExpression*> fActiveBases;
};

/// The AND node: every active sub-expression must match; stops at the
/// first that does not. Without an OR in its sub-tree every match returns
/// one cached result.
class TExpressionAnd : public TMultiExpression {
public:
  TExpressionAnd() = default;
  std::string_view ClassName() const override { return "TExpressionAnd"; }

  /// Adds pExpression to this node and returns it (null raises).
  std::shared_ptr<IMultiExpression>
  AndWith(const std::shared_ptr<IExpression>& pExpression) override;
  /// The first result that is not Match (NeverMatch passed on, else the
  /// shared NoMatch); NoMatch without active sub-expressions; else the AND
  /// result of the collected reasons. Thread-safe.
  std::shared_ptr<IMatchResult> Matches(IMetaDataFormatter& pItem) const override;
  TMatchResultValue MatchValue(IMetaDataFormatter& pItem) const override;
  /// The name test of the first active sub-expression (the one evaluated
  /// first); it decides only when that one is the only one and decides.
  bool GetNameTest(TNameTest& pTest) const override;
  int32_t GetCost() const override;
  void Flatten(bool pSort) override;
  std::shared_ptr<IExpression> Clone() const override { return CloneMulti(); }
  std::string ToString() const override;
  std::string ToInvariantString() const override;
  std::string ToRemoteQuery() const override;
  std::string ToJSON() const override;

  bool RestrictsToFiles() const override;
  bool NeedsFolderTotals() const override;
  bool NeedsLinkAndStreamData() const override;
  /// Any sub-expression, active or not, can prune.
  bool CanPruneSubtrees() const override;
  /// Whether one result is shared by every match (no OR in the sub-tree).
  bool GetAllowCache() const noexcept { return fAllowCache; }

protected:
  virtual std::shared_ptr<IMatchResult> CreateAndMatchResult(TMatchResults pSubResults) const;
  void ListChanged() override;
  void SubExpressionAdded(const std::shared_ptr<IExpression>& pExpression) override;
  std::shared_ptr<TMultiExpression> CreateEmpty() const override {
    return std::make_shared<TExpressionAnd>();
  }

private:
  bool CheckIfCacheAllowed() const;
  /// Whether the tree of pExpression holds an OR node.
  static bool ContainsOr(const std::shared_ptr<IExpression>& pExpression);

  TLazyShared<IMatchResult> fCachedMatchResult;
  bool fAllowCache = true; // Build time only.
};

/// The OR node: the first matching active sub-expression decides;
/// NeverMatch only when every sub-expression (active or not) answered it.
class TExpressionOr : public TMultiExpression {
public:
  TExpressionOr() = default;
  std::string_view ClassName() const override { return "TExpressionOr"; }

  /// Adds pExpression to this node and returns it (null raises).
  std::shared_ptr<IMultiExpression>
  OrWith(const std::shared_ptr<IExpression>& pExpression) override;
  /// Thread-safe.
  std::shared_ptr<IMatchResult> Matches(IMetaDataFormatter& pItem) const override;
  /// The value Matches answers, without result objects: a search asks it
  /// for every entry on every core, and copying the shared results would
  /// make all of them write one reference count.
  TMatchResultValue MatchValue(IMetaDataFormatter& pItem) const override;
  /// The name test of its only active sub-expression; none when it has
  /// several.
  bool GetNameTest(TNameTest& pTest) const override;
  int32_t GetCost() const override;
  std::shared_ptr<IExpression> Clone() const override { return CloneMulti(); }
  std::string ToString() const override;
  std::string ToInvariantString() const override;
  std::string ToRemoteQuery() const override;
  std::string ToJSON() const override;

  bool RestrictsToFiles() const override;
  bool NeedsFolderTotals() const override;
  bool NeedsLinkAndStreamData() const override;
  bool CanPruneSubtrees() const override;

protected:
  std::shared_ptr<TMultiExpression> CreateEmpty() const override {
    return std::make_shared<TExpressionOr>();
  }
};

/// Orders nodes by ascending cost.
struct TExpressionComparer {
  /// <0, 0, >0 as the cost of pLeft is below, equal to or above pRight's.
  static int Compare(const IExpression& pLeft, const IExpression& pRight);
  bool operator()(const std::shared_ptr<IExpression>& pLeft,
                  const std::shared_ptr<IExpression>& pRight) const {
    return Compare(*pLeft, *pRight) < 0;
  }
};

/// Walks and inspects trees.
struct TExpressionHelper {
  using TVisitor = std::function<void(const std::shared_ptr<IExpression>&)>;
  /// Calls pVisitor for every node: depth first, parent before children,
  /// children in list order (a snapshot, so the visitor may change a node),
  /// inactive nodes included. Nothing for null.
  static void ForEachExpression(const std::shared_ptr<IExpression>& pExpression,
                                const TVisitor& pVisitor);
  /// True when the tree holds an active condition on one of the two
  /// file-content columns.
  static bool IsFileContentSearchActive(const std::shared_ptr<IExpression>& pExpression);
};

/// The meta-information of a node; false for nodes without it.
bool ExpressionRestrictsToFiles(const IExpression& pExpression);
bool ExpressionNeedsFolderTotals(const IExpression& pExpression);
bool ExpressionNeedsLinkAndStreamData(const IExpression& pExpression);
bool ExpressionCanPruneSubtrees(const IExpression& pExpression);

/// Registers every node class of the tree with TSerializableClassRegistry,
/// so that stored trees are read back by class name. Repeated calls are
/// harmless.
void RegisterExpressionClasses();

} // namespace norvane
