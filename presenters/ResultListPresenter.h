// TVellResultListPresenter: the list presenter that shows one observable
// result list (the hits of a search): one top-level node per item, in the
// list's order, kept in step with the list's additions and removals through
// the base's batches, and rebuilt when the list is replaced.
#pragma once

#include "model/search/SearchInterfaces.h"
#include "presenters/ListPresenter.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace norvane {

class IResultListPresenter {
public:
  static constexpr TGuid IID{"{057F6694-6BE0-426D-BF35-59597A67D91C}"};
  virtual ~IResultListPresenter() = default;
  /// Binds pResultList (nullptr: none). Thread-safe; never waits: off the
  /// GUI thread the rebuild is queued there.
  virtual void SetResultList(std::shared_ptr<TResultList> pResultList) = 0;
  virtual std::shared_ptr<TResultList> GetResultList() = 0;
};

class TVellResultListPresenter : public TVellBaseListPresenter, public IResultListPresenter {
public:
  TVellResultListPresenter(TVirtualStringTreeEx& pView, std::shared_ptr<TManager> pPresenterManager,
                           std::shared_ptr<TProvider> pViewModelProvider, TPresenterID pPresenterID,
                           std::vector<TShellColumnId> pColumns = {});
  ~TVellResultListPresenter() override;

  void SetResultList(std::shared_ptr<TResultList> pResultList) override;
  std::shared_ptr<TResultList> GetResultList() override;

  /// The items whose nodes are in the mark state (ms_All, ms_Selected,
  /// ms_Checked, ms_UnChecked, ms_UnSelected), top to bottom.
  std::vector<TItem> GetAsArray(TMarkState pMarkState);
  /// The presenter's begin/end-update counter: notifications that arrive
  /// while it is above zero are not applied one by one; the list is rebuilt
  /// when the last bracket ends instead, so no hit is lost.
  std::shared_ptr<IUpdatable> GetUpdatable();

  /// Clears the tree and fills it from the list, in list order.
  void RefreshView() override;
  /// EInvalidOperation: result lists are shown from the list.
  void AddToView(const TItem& pItem, const TItem& pParent);
  bool IsViewEmpty() override;
  /// The presenter's own provider, with the header's sort state.
  std::shared_ptr<TProvider> GetViewModelProvider() override;
  bool QueueUpdate(const TItem& pItem, TElementOperation pOperation, uint64_t pSequence) override;
  /// A run of the list's changes (a search's batch), as one
  /// UpdateElementInSequence per item, pFirstSequence onwards, with the
  /// batch asked for once, after the whole run is queued. Thread-safe.
  void UpdateElementsInSequence(const TItem* pItems, size_t pCount, TElementOperation pOperation,
                                uint64_t pFirstSequence);
  /// A run of a block's rows of the list (a search's block), queued as
  /// one change. Thread-safe.
  void UpdateBlockInSequence(const std::shared_ptr<TResultBlock>& pBlock, uint32_t pBegin,
                             uint32_t pCount, TElementOperation pOperation,
                             uint64_t pFirstSequence);
  /// Unbinds the list, then the base's disposal.
  void Dispose() override;

protected:
  void ItemAdded(const std::shared_ptr<IMetaDataFormatter>& pItem) override;
  void ItemFinished(const std::shared_ptr<IMetaDataFormatter>& pItem) override;
  /// Every node this class makes, right after it is mapped; empty here.
  virtual void InitializeNewNode(TVirtualNode* pNode);
  /// The nodes of a batch of block rows, all mapped: InitializeNewNode for
  /// each unless a presenter does it for all at once.
  virtual void InitializeNewNodes(TVirtualNode* const* pNodes, size_t pCount);
  /// Makes the node of an item (mapped, initialised).
  TVirtualNode* AddItemNode(const std::shared_ptr<IMetaDataFormatter>& pItem);
  /// Makes the nodes of rows pRows[0..pCount) of pBlock in one step
  /// (mapped, initialised), their changes' numbers pSequences (nullptr:
  /// none, a rebuild).
  void AddBlockRowNodes(const std::shared_ptr<TResultBlock>& pBlock, const uint32_t* pRows,
                        const uint64_t* pSequences, size_t pCount);
  /// Block rows came: their nodes in one step.
  void BlockRowsAdded(const std::shared_ptr<TResultBlock>& pBlock, const uint32_t* pRows,
                      const uint64_t* pSequences, size_t pCount) override;
  /// The list was replaced (GUI thread, before the rebuild).
  virtual void ResultListReplaced() {}
  /// What the last RefreshView listed, summed in the pass that made the
  /// rows: the rows' sizes (folders and unknown sizes as 0). Reset to none
  /// when a refresh starts; set only by a refresh that made every row.
  std::optional<int64_t> RefreshedRowsSize() const { return fRefreshedRowsSize; }
  /// A notice of the current object's root. The rows are the result list's,
  /// so a root adds and removes none: only a change of an item shown here
  /// counts, and its row is repainted (ItemChanged). Any thread.
  void RootElementNotified(const TItem& pItem, TElementOperation pOperation,
                           uint64_t pSequence) override;

private:
  void RebuildOnMainThread();
  /// False while an update bracket is open (the list is rebuilt at its
  /// end, so the changes are not queued). Thread-safe.
  bool TakesChangesNow();

  mutable std::mutex fResultListLock;
  std::shared_ptr<TResultList> fResultList;        // Guarded by fResultListLock.
  std::shared_ptr<IObserver<TItem>> fListObserver; // Guarded by fResultListLock.
  std::shared_ptr<IUpdatable> fUpdatable;          // Guarded by fResultListLock.
  /// Whether fResultList is set, for the per-row check of a batch.
  std::atomic<bool> fHasResultList{false};
  std::atomic<bool> fMissedWhileUpdating{false};
  /// Shown items whose root reported a change, for one repaint on the GUI
  /// thread however many arrive meanwhile.
  std::mutex fRepaintLock;
  std::vector<TItem> fRepaintItems; // Guarded by fRepaintLock.
  std::optional<int64_t> fRefreshedRowsSize;
};

} // namespace norvane
