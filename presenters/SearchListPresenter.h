// TVellBaseSearchListPresenter: the list presenter of a search's hits. To the
// result-list presenter it adds the reaction to the searches' state (the
// list is sorted once when a search ends), check boxes on every result with
// an optional automatic check, live counts and sizes of the found, checked
// and selected items (TSearchResultSummary), bulk commands on the selection
// with the removal of what a delete removed, the removal of the items a
// predicate selects, the lock of the check boxes of the items an expression
// matches, and the marks of what the search matched in the cells of each row
// (search/MatchHighlighting.h).
#pragma once

#include "model/MarkStateObservable.h"
#include "model/search/Lists.h"
#include "presenters/ResultListPresenter.h"
#include "presenters/viewmodels/ResultListViewModels.h"
#include "settings/FileOperationTypes.h"
#include "shell/ShellTypes.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPainter;
class QRect;
class QString;

namespace norvane {

class IExpression;
class IHighlightProvider;
struct THighlightData;

/// The counters of a result list. Thread-safe (atomic counters).
class TSearchResultSummary : public ISearchResultSummary {
public:
  explicit TSearchResultSummary(TGuid pPresenterID) : fSearchID(pPresenterID) {}
  int64_t SizeOfItems(TMarkState pMarkState) override;
  int32_t NumberOfItems(TMarkState pMarkState) override;
  void AdjustNumberOfItems(TMarkState pMarkState, int32_t pDelta) override;
  void AdjustSizeOfItems(TMarkState pMarkState, int64_t pDelta) override;
  /// "Title: 12,345 objects found (1.2 MB)" and its forms by mark state and
  /// context.
  std::string FormatSummary(const TSummaryFormatOptions& pOptions) override;
  TGuid GetSearchID() override { return fSearchID; }

private:
  std::atomic<int32_t>* Count(TMarkState pMarkState);
  std::atomic<int64_t>* Size(TMarkState pMarkState);

  std::atomic<int32_t> fNumberOfItems{0};
  std::atomic<int64_t> fSizeOfItems{0};
  std::atomic<int32_t> fNumberOfSelectedItems{0};
  std::atomic<int64_t> fSizeOfSelectedItems{0};
  std::atomic<int32_t> fNumberOfCheckedItems{0};
  std::atomic<int64_t> fSizeOfCheckedItems{0};
  const TGuid fSearchID;
};

class IVellBaseSearchListPresenter {
public:
  static constexpr TGuid IID{"{CFFBAF00-3411-4844-B741-ABA164C8C10A}"};
  virtual ~IVellBaseSearchListPresenter() = default;
  virtual std::shared_ptr<ISearchResultSummary> GetResultSummary() = 0;
  virtual void RemoveMatchingItems(const THierarchicalObjectPredicate& pPredicate,
                                   TMarkState pMarkState) = 0;
  /// Unchecks the rows in the mark state that pExpression matches and locks
  /// their check boxes (pLock) or frees them again; the number of rows
  /// whose check state changed.
  virtual int32_t LockAllMatching(const std::shared_ptr<IExpression>& pExpression,
                                  TMarkState pMarkState, bool pLock) = 0;
  virtual TPresenterID GetPresenterID() = 0;
};

class TVellBaseSearchListPresenter : public TVellResultListPresenter,
                                     public IVellBaseSearchListPresenter,
                                     public IUICommandInvokable,
                                     public IMarkStateObservable {
public:
  /// Runs a command on items; pFinished is called when it ended (on any
  /// thread) with the options, the affected items, those that failed and
  /// whether it was cancelled. The file-operation layer supplies it.
  using TFinishedCallback =
      std::function<void(const TFileOperationOptions& pOptions, std::vector<TItem> pAffected,
                         std::vector<TItem> pErrors, bool pCancelled)>;
  using TCommandRunner = std::function<void(
      std::vector<TItem> pItems, const TShellCommand& pCommand, TFinishedCallback pFinished)>;

  /// pSearches: the container whose search-state changes the presenter
  /// follows and whose searches the titles name (the shared one by default).
  TVellBaseSearchListPresenter(TVirtualStringTreeEx& pView,
                               std::shared_ptr<TManager> pPresenterManager,
                               TPresenterID pPresenterID,
                               std::shared_ptr<ISearchContainer> pSearches = nullptr,
                               std::vector<TShellColumnId> pColumns = {});
  ~TVellBaseSearchListPresenter() override;

  void Initialize() override;
  void SetResultList(std::shared_ptr<TResultList> pResultList) override;
  std::shared_ptr<ISearchResultSummary> GetResultSummary() override;
  /// Told ms_Checked / ms_Selected (tvoChanged) after a check or a change
  /// of the selection, on the GUI thread.
  std::shared_ptr<IObservable<TMarkState>> GetMarkStateObservable() override {
    return fMarkStateObservable;
  }
  TPresenterID GetPresenterID() override { return TVellResultListPresenter::GetPresenterID(); }
  /// Deletes from the bound list every item in the mark state that
  /// pPredicate selects, in one tree update; nothing while the tree is in an
  /// update already.
  void RemoveMatchingItems(const THierarchicalObjectPredicate& pPredicate,
                           TMarkState pMarkState) override;
  /// In one tree update: every row without children in the mark state that
  /// pExpression matches is unchecked, then its check box is disabled
  /// (pLock) or enabled again. 0 without a list or while the tree is in an
  /// update already. A row whose item cannot be read is left as it is.
  int32_t LockAllMatching(const std::shared_ptr<IExpression>& pExpression, TMarkState pMarkState,
                          bool pLock) override;

  /// The caption of the list (the title of its provider).
  void SetCaption(std::string pCaption) { fCaption = std::move(pCaption); }
  void SetCommandRunner(TCommandRunner pRunner) { fCommandRunner = std::move(pRunner); }
  /// Whether a command runner is set (without one no command runs).
  bool HasCommandRunner() const { return static_cast<bool>(fCommandRunner); }
  /// Runs the command on the selection (top to bottom); false when nothing
  /// is selected, the program is read-only, a copy or cut would take more
  /// than 10000 items, or there is nothing to run it.
  bool InvokeCommandOnSelected(const TShellCommand& pCommand) override;
  /// Runs the command on pItems as it runs on the selection, without the
  /// confirmation (the caller asked). False without items or runner.
  bool RunCommand(std::vector<TItem> pItems, const TShellCommand& pCommand);
  int GetSelCount() override { return fView ? static_cast<int>(fView->SelectedCount()) : 0; }
  /// The context menu belongs to the program's window; nothing here.
  std::string ShowContextMenu(const TPoint& pPoint) override;
  /// A command ended: after a delete, the affected items that did not fail
  /// leave the list (also after a cancel: what was deleted is gone). Any
  /// thread; the work moves to the GUI thread.
  virtual void CommandOnSelectedFinished(const TFileOperationOptions& pOptions,
                                         std::vector<TItem> pAffectedElements,
                                         std::vector<TItem> pOperationErrors, bool pCancelled);

  virtual void SearchStarted(TObject* pSearch, TSearchState pState);
  /// Sorts the list once by the header's sort column. Any thread.
  virtual void SearchFinished();
  void Dispose() override;

protected:
  void InitializeView(TVirtualStringTreeEx& pView) override;
  void InitializeNewNode(TVirtualNode* pNode) override;
  /// As InitializeNewNode for each, the initial state asked once per parent.
  void InitializeNewNodes(TVirtualNode* const* pNodes, size_t pCount) override;
  void ItemAdded(const std::shared_ptr<IMetaDataFormatter>& pItem) override;
  /// The rows' nodes, then their count and sizes in the summary.
  void BlockRowsAdded(const std::shared_ptr<TResultBlock>& pBlock, const uint32_t* pRows,
                      const uint64_t* pSequences, size_t pCount) override;
  void ItemRemoved(const std::shared_ptr<IMetaDataFormatter>& pItem) override;
  void ItemFinished(const std::shared_ptr<IMetaDataFormatter>& pItem) override;
  void ResultListReplaced() override;
  /// The rows made anew from the list, then their counts from the rows.
  void RefreshView() override;
  virtual void NodeChecked(TVirtualNode* pNode);
  /// Counts the item in or out of pMarkState (its Size when at least 1).
  virtual void UpdateSummaryCounts(const std::shared_ptr<IMetaDataFormatter>& pItem,
                                   TMarkState pMarkState, bool pAdd);
  virtual std::shared_ptr<ISearchResultSummary> CreateResultSummary();
  std::shared_ptr<TSearchViewModelProvider> CreateViewModelProvider();
  TCheckState GetInitialCheckState(TVirtualNode* pNode);
  /// The tree's OnDrawText: behind the text of a cell, the marks of what the
  /// expression of the search registered under this presenter's id matched
  /// in it, when 1 to 5 of its conditions mark a part (more would bury the
  /// text). The text is drawn by the tree afterwards. GUI thread.
  virtual void DrawText(QPainter& pCanvas, TVirtualNode* pNode, TColumnIndex pColumn,
                        const QString& pText, const QRect& pCellRect);
  /// Paints the marks of one cell into pCellRect (clipped to it).
  virtual void DrawHighlightData(const THighlightData& pData, QPainter& pCanvas,
                                 const QRect& pCellRect);
  /// The expression of the search registered under this presenter's id;
  /// nullptr without such a search or expression.
  std::shared_ptr<IExpression> GetHighlightExpression();
  /// The provider of the marks; nullptr before the first painted cell.
  const std::shared_ptr<IHighlightProvider>& HighlightProvider() const {
    return fHighlightProvider;
  }

private:
  /// The selection's count and size, taken again from the tree.
  void RecountSelection();
  /// The count and size of all rows from the rows shown: a list made anew
  /// from its results (a new list whose first results came before the
  /// rebuild, a cleared one) counts what it shows, not what it had.
  void RecountRows();
  /// The count of all rows from the rows shown, pSize their summed sizes.
  void SetRowTotals(int64_t pSize);
  /// Whether the node shows a block's row.
  bool IsBlockRowNode(TVirtualNode* pNode) const;
  /// The list's count changed while its search is not running (the search
  /// follows its roots after its end): the status presenters hear of it.
  /// During a run the run's end refreshes them.
  void CountChangedOutsideARun();

  std::shared_ptr<ISearchContainer> fSearches;
  const std::shared_ptr<TMarkStateObservable> fMarkStateObservable =
      std::make_shared<TMarkStateObservable>();
  TSearchStateChangedEvent::TToken fStateToken = 0;
  /// Whether the container's search is running (its state handler sets it).
  std::atomic<bool> fSearchRunning{false};
  std::shared_ptr<ISearchResultSummary> fResultSummary; // GUI thread writes; atomic counters.
  bool fAutoCheck = false;
  /// Set while LockAllMatching changes check states: a box freed from its
  /// lock was never counted as checked, so it must not be counted out.
  bool fLocking = false;
  std::string fCaption;
  TCommandRunner fCommandRunner;
  /// Made on the first painted cell; it keeps the compiled conditions of the
  /// expression it was given last. GUI thread only.
  std::shared_ptr<IHighlightProvider> fHighlightProvider;
};

} // namespace norvane
