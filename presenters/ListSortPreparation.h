// The preparation of a sort by a column whose values are expensive to read
// (owner, permissions, hashes, the desktop's properties): a work item on the
// worker pool asks every row's item for the column's text once, so that the
// metadata cache holds the values before the tree's sort runs on the GUI
// thread, which would otherwise compute them one by one while it sorts. A
// progress shows it and its cancel stops it; at its end the list re-sorts.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "foundation/ShellColumnId.h"
#include "model/HierarchicalInterfaces.h"
#include "services/Progress.h"

#include <atomic>
#include <memory>
#include <vector>

namespace norvane {

class TVellBaseListPresenter;

/// The progress control is the item's cancellation token: cancelling the
/// progress cancels the item. Thread-safe.
class TListSortPreparationWorkItem : public TBasicWorkItem {
public:
  using TItem = std::shared_ptr<IHierarchicalObject>;

  /// pItems: the list's items, taken on the GUI thread (the worker reads no
  /// node). pPresenterToResort re-sorts at the end unless it is gone.
  static std::shared_ptr<TListSortPreparationWorkItem>
  Create(std::vector<TItem> pItems, const TShellColumnId& pSortType,
         const std::shared_ptr<TVellBaseListPresenter>& pPresenterToResort);

  TListSortPreparationWorkItem(std::vector<TItem> pItems, const TShellColumnId& pSortType,
                               const std::shared_ptr<TVellBaseListPresenter>& pPresenterToResort,
                               std::shared_ptr<IVellProgressControl> pProgress);

  void DoWork() override;

  const TShellColumnId& SortType() const { return fSortType; }
  /// Every item was asked and the re-sort requested; the sort may run.
  bool IsPrepared() const { return fPrepared.load(std::memory_order_acquire); }
  const std::shared_ptr<IVellProgressControl>& Progress() const { return fProgress; }

  /// Whether a sort by pColumn needs a preparation first: a column of the
  /// desktop's properties, or an own column whose values the metadata cache
  /// computes in the background.
  static bool IsExpensiveColumn(const TShellColumnId& pColumn);

private:
  std::vector<TItem> fItems; // Read and released by DoWork only.
  const TShellColumnId fSortType;
  const std::weak_ptr<TVellBaseListPresenter> fPresenterToResort;
  const std::shared_ptr<IVellProgressControl> fProgress;
  std::atomic<bool> fPrepared{false};
};

} // namespace norvane
