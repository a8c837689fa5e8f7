// The options one search is started with (condition tree, selected paths,
// flags), and the two operations that prepare a condition tree for one root.
#pragma once

#include "search/SearchInterfaces.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace norvane {

/// The options of one search start. Built by the search-box presenter (or
/// the command-line driver), shared by reference by the search and all its
/// work items. The expression and the path list are fixed at construction;
/// only the flags change afterwards. Thread-safe: the flags are one atomic
/// byte; the expression is only read while a search runs.
class TMftSearchOptions : public IMftSearchOptions {
public:
  /// An empty AND expression, an empty include-path list that matches all
  /// (sorted by cost) and no flags.
  TMftSearchOptions();
  /// Stores the three values. A null expression or path list raises
  /// EArgumentNilException.
  TMftSearchOptions(std::shared_ptr<IExpression> pSearchExpression,
                    std::shared_ptr<IPatterns> pSearchPaths, TSearchFlags pFlags);

  /// Options over the given locations: a path list (empty list matches all,
  /// sorted) with one include location (TLocationPattern) per non-empty
  /// path: a literal path, letter case kept, "*", "?" and "%NAME%" plain
  /// characters. Each path is stored with one trailing path delimiter (as
  /// root paths are); its pattern matches what lies below it and never a
  /// sibling whose name merely starts alike ("/a/b/" takes "/a/b/x", not
  /// "/a/bc"). A null expression raises EArgumentNilException.
  static std::shared_ptr<TMftSearchOptions> ForPaths(std::shared_ptr<IExpression> pSearchExpression,
                                                     const std::vector<std::string>& pPaths,
                                                     TSearchFlags pFlags);

  std::shared_ptr<IExpression> GetSearchExpression() const override { return fSearchExpression; }
  std::shared_ptr<IPatterns> GetSearchPaths() const override { return fSearchPaths; }
  /// Replaces the flags (one atomic store).
  void SetFlags(TSearchFlags pValue) override;
  /// Adds flags with one atomic fetch-or: bits set by another thread at the
  /// same time are kept.
  void IncludeFlags(TSearchFlags pValue) override;
  TSearchFlags GetFlags() const override;
  /// A deep copy of the expression, the same path list object, equal flags.
  std::shared_ptr<IMftSearchOptions> Clone() const override;

  /// Whether the tree restricts the file type: an active node of exactly
  /// the class TStringExpression whose value has an extension of at most 32
  /// characters after its dot (any operator), or an active node of exactly
  /// the class TFileTypeGroupExpression. pCollectedTypes receives an empty
  /// AND when there is none, else an OR whose first operand is that empty
  /// AND, followed by one file-group condition per extension found and each
  /// file-group node met (the nodes themselves, not copies). Inactive nodes
  /// are skipped, their sub-trees are still visited. A null tree: false.
  static bool HasFileTypeLimitation(const std::shared_ptr<IExpression>& pExprToCheck,
                                    std::shared_ptr<IExpression>& pCollectedTypes);

  /// Rewrites every active direct or nested sub-expression of exactly the
  /// class TFileContentExpression into AND(content, pContExprToApply), in
  /// place, keeping the order of every list. A tree that is no AND/OR node
  /// is left unchanged; inactive content conditions too. Changes the tree:
  /// apply it only to a tree that no search is evaluating (the copy made
  /// for one work item). pContExprToApply is shared by every rewritten
  /// node, not copied.
  static void
  ApplyExpressionToContentExpressions(const std::shared_ptr<IExpression>& pExpressionToUpdate,
                                      const std::shared_ptr<IExpression>& pContExprToApply);

private:
  const std::shared_ptr<IExpression> fSearchExpression;
  const std::shared_ptr<IPatterns> fSearchPaths;
  std::atomic<uint8_t> fFlags{0};
};

} // namespace norvane
