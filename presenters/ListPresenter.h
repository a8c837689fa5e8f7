// TVellBaseListPresenter, the base of every presenter that shows items in a
// virtual tree (the result list of a search is its descendant): it binds
// itself to the tree's events, gives every cell its text, style and sort key
// through its view-model provider, applies the model's changes in batches on
// the GUI thread, and sorts the list after a delay, so that several header
// clicks collapse into one sort of a large list.
//
// Changes arrive on any thread (search and fill threads) and are queued; a
// batch is applied in one tree update, in the order of the changes, at most
// one batch per interval plus a trailing one. The GUI thread never waits for
// a worker. A long sort runs the events now and then, so that its progress
// dialog paints and can be cancelled; what would change the rows meanwhile
// waits for the sort's end. GUI thread unless a member says otherwise.
#pragma once

#include "concurrency/GenericsUpdateQueue.h"
#include "model/metadata/SizeFormats.h"
#include "presenters/ListPresenterInterfaces.h"
#include "presenters/NodeMapper.h"
#include "presenters/Presenter.h"
#include "presenters/PresenterManager.h"
#include "presenters/RootFollowingPresenter.h"
#include "presenters/viewmodels/ViewModelProviders.h"
#include "ui/VirtualTree.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace norvane {

namespace detail {
class TGuiAggregator;
class TKeptRanks;
class TNameRankKeys;
}
class TVTCommonEvents;
class TListPresenterSelection;
class TListPresenterFilters;
class IColumnFilterPanel;
class TViewTypeColumns;
class TVirtualThumbnailView;
class TListSortPreparationWorkItem;
class IVellProgressControl;

/// One change queued for a list presenter: an item, or (Block set, Item
/// empty) the rows [Begin, Begin + Count) of a result block, numbered from
/// the change's sequence on, one number per row.
struct TListChange {
  std::shared_ptr<IMetaDataFormatter> Item;
  std::shared_ptr<TResultBlock> Block;
  uint32_t Begin = 0;
  uint32_t Count = 0;
};

/// Where a cell's text goes (the screen, or an export medium).
enum class TExportType : uint8_t {
  etNone,
  etRTF,
  etText,
  etWord,
  etHTML,
  etExcel,
  etPDF,
  etCustom,
  etPrinter,
  etCSV
};

/// pText with &, <, >, " and ' as HTML entities.
std::string HtmlEscape(std::string_view pText);
/// A file:// URL of a native path, every byte outside the unreserved set and
/// "/" percent-encoded.
std::string FileUrlOfPath(std::string_view pPath);
/// An HTML link to pTarget (a path becomes a file:// URL) showing pCaption,
/// both escaped: a file name is outside input and must not become markup.
std::string FormatAsHyperLink(std::string_view pTarget, std::string_view pCaption);

class TVellBaseListPresenter : public TVuveZadedOrovoraravPresenter<IHierarchicalObject>,
                               public IHasAdditionalColumns,
                               public IThumbnailView {
public:
  using TItem = std::shared_ptr<IHierarchicalObject>;
  using TProvider = IViewModelProvider<IHierarchicalObject>;
  using TManager = IPresenterManager<IHierarchicalObject>;

  /// Not yet bound: call Initialize (Create does both). pColumns empty:
  /// the default visible columns.
  TVellBaseListPresenter(TVirtualStringTreeEx& pView, std::shared_ptr<TManager> pPresenterManager,
                         std::shared_ptr<TProvider> pViewModelProvider, TPresenterID pPresenterID,
                         std::vector<TShellColumnId> pColumns);
  ~TVellBaseListPresenter() override;

  /// A new presenter of class P, bound to its tree.
  template <typename P, typename... TArgs> static std::shared_ptr<P> Create(TArgs&&... pArgs) {
    auto presenter = std::make_shared<P>(std::forward<TArgs>(pArgs)...);
    presenter->Initialize();
    return presenter;
  }
  /// Binds the tree (InitializeView) and the columns.
  virtual void Initialize();

  // --- Columns ---------------------------------------------------------------------------
  /// Name, Folder Path, Size, Last Modified.
  static std::vector<TShellColumnId> GetDefaultVisibleMetaData();
  const std::vector<TShellColumnId>& GetColumns() const { return fColumns; }
  /// Replaces the columns and applies them to the header (captions of the
  /// program's own columns). When the settings hold a column layout for the
  /// presenter's id, it is merged over them: its widths, order, visibility
  /// and sort win, and the columns it adds come after pColumns.
  void SetColumns(std::vector<TShellColumnId> pColumns);
  /// The list's column model: every column of the header in header order,
  /// with its width, position and visibility and the sort. It is the entry
  /// of the presenter's id in the settings' column layouts, so the layout
  /// the user made comes back at the next start. Null before Initialize.
  const std::shared_ptr<TViewTypeColumns>& GetColumnModel() const { return fColumnModel; }
  /// Takes the header's widths, positions, visibility and sort into the
  /// column model (after a resize, drag, show, hide or sort). Nothing while
  /// the columns are being laid out.
  void TakeColumnSettingsBack();
  /// Shows or hides one column of the header; a column the header does not
  /// have yet is added at its end (the others keep their places, widths and
  /// the sort). The last visible column stays. True when the header changed.
  bool SetColumnVisible(const TShellColumnId& pColumnId, bool pVisible);
  /// True when the header has the column and shows it.
  bool IsColumnVisible(const TShellColumnId& pColumnId) const;
  /// Runs after the header's columns changed: a column shown or hidden (the
  /// header's menu, SetColumnVisible), moved by a drag, or the columns
  /// replaced (SetColumns, the column chooser). For the window's column
  /// galleries.
  std::function<void()> OnColumnsChanged;
  /// Tells OnColumnsChanged.
  void ColumnsChanged();
  /// Runs when the interface language changed: the header's captions in the
  /// new language. A list with texts of its own adds them. GUI thread.
  virtual void LanguageChanged();
  /// The column id of a header column; invalid for NoColumn or out of range.
  TShellColumnId GetColumnId(TColumnIndex pColumn) const;
  /// The header index of a column id; NoColumn when it is not shown.
  TColumnIndex IndexOfColumn(const TShellColumnId& pColumnId) const;
  /// The own columns the column chooser offers (the base: the default
  /// visible ones and those shown now).
  virtual std::vector<TShellColumnId> GetAvailableColumns();
  /// The column types the chooser offers: the own and the desktop's.
  virtual std::vector<TGuid> GetSupportedColumnTypes();
  /// The column chooser over the available columns, the header's visible
  /// ones ticked; on OK the chosen columns are shown (those kept keep their
  /// place, width and sort; new ones come last) and the presenters are
  /// updated. Modal.
  void ShowAdditionalColumnsDialog() override;

  // --- Thumbnails ------------------------------------------------------------------------
  /// Whether the items show as thumbnail tiles instead of rows.
  bool GetThumbnailView() override { return HasThumbnailView(); }
  bool HasThumbnailView() const { return !fThumbnailObject.isNull(); }
  /// On: the tree is hidden and tiles of its top level take its place (the
  /// tree stays the one source of items, checks and selection); off: the
  /// rows again. The choice is kept in the settings for the presenter's id.
  void SetThumbnailView(bool pValue) override;
  /// The tiles; nullptr while the rows show.
  TVirtualThumbnailView* ThumbnailView() const {
    return fThumbnailObject.isNull() ? nullptr : fThumbnailView;
  }
  /// The tiles follow the tree (after a batch, a sort or a clear).
  void SynchronizeThumbnailView();

  // --- Display ---------------------------------------------------------------------------
  /// The text of a cell. EArgumentNilException for no node ("Node") or a
  /// node without item ("Node.GetData").
  std::string GetNodeText(TVirtualNode* pNode, TColumnIndex pColumn,
                          const TSizeFormat& pSizeFormat);
  /// The text of a cell for an export; for HTML, Name and path columns
  /// become escaped links.
  std::string GetExportCellText(TVirtualNode* pNode, TColumnIndex pColumn, TExportType pExportType);
  /// The order of two nodes by a column (through the provider).
  int CompareNodes(TVirtualNode* pNode1, TVirtualNode* pNode2, TColumnIndex pColumn);
  /// The sort key of a node (the provider's, for the tree's keyed sort).
  void GetSortKey(TVirtualNode* pNode, TColumnIndex pColumn, std::string& pKey);
  /// The key that orders rows of equal sort keys (the tree's tie key).
  void GetSortTieKey(TVirtualNode* pNode, TColumnIndex pColumn, std::string& pKey);
  /// The provider's style of a node's cell.
  /// The provider's changes to a cell's look (pStyle holds the painter's).
  void GetCellStyle(TVirtualNode* pNode, TColumnIndex pColumn, TCustomStyleSettings& pStyle);
  /// Decides the empty-list message by the current object; the answer says
  /// whether the list may show content.
  virtual bool UpdateEmptyListMessage();
  /// The text to show while the list is empty.
  const std::string& GetEmptyListMessage() const { return fEmptyListMessage; }

  /// The provider with its sort state taken from the header (a clone when
  /// the provider can be copied).
  virtual std::shared_ptr<TProvider> GetViewModelProvider();
  /// The item of a node (made now for a block's row that has none yet);
  /// nullptr for none.
  TItem ItemOfNode(TVirtualNode* pNode) const;
  /// The size a node's row adds to sums (its item's vt_Size value, read
  /// from the block for a block's row whose item was not made): 0 when it
  /// has none below 1 or the node shows nothing.
  int64_t SummedSizeOfNode(TVirtualNode* pNode) const;

  // --- Live updates ------------------------------------------------------------------------
  /// Queues the change for the next batch. Thread-safe; never waits.
  void DoUpdateElement(const TItem& pItem, TElementOperation pOperation,
                       uint64_t pSequence) override;
  /// DoUpdateElement without asking for the batch: true when the change
  /// was queued (then RequestBatch must follow). Thread-safe.
  virtual bool QueueUpdate(const TItem& pItem, TElementOperation pOperation, uint64_t pSequence);
  /// QueueUpdate of a run of changes of one operation numbered from
  /// pFirstSequence on (not 0), put into the queue in one step: true when
  /// any was queued. Thread-safe.
  bool QueueUpdates(const TItem* pItems, size_t pCount, TElementOperation pOperation,
                    uint64_t pFirstSequence);
  /// Queues rows [pBegin, pBegin + pCount) of pBlock, added or removed,
  /// numbered pFirstSequence onwards, as one change (no item made for it):
  /// true when queued (then RequestBatch must follow). Thread-safe.
  virtual bool QueueBlockRows(const std::shared_ptr<TResultBlock>& pBlock, uint32_t pBegin,
                              uint32_t pCount, TElementOperation pOperation,
                              uint64_t pFirstSequence);
  /// Asks the GUI thread to apply the queued changes. Thread-safe.
  void RequestBatch();
  /// Applies the queued changes in one tree update, in their order; a change
  /// older than one already applied to its item is skipped. GUI thread (from
  /// elsewhere it queues itself there).
  virtual void ProcessUpdateQueue();
  /// Clears or repaints the view for the current object. GUI thread.
  void Update(const TItem& pObject, TUpdateLevel pUpdateLevel) override;
  /// Rebuilds the list. GUI thread.
  virtual void RefreshView() = 0;
  /// True when nothing is shown.
  virtual bool IsViewEmpty();

  // --- Sorting -------------------------------------------------------------------------------
  /// The first direction of a column: descending for the size-like ones.
  virtual TSortDirection GetSortDirection(const TShellColumnId& pColumnId);
  /// A header click: the header's sort column and direction change at once,
  /// the rows are sorted once after the re-sort delay (at once with
  /// SetNoSortDelay).
  virtual void HeaderClick(const TVTHeaderHitInfo& pHitInfo);
  /// Sorts by a column in its first direction.
  void SortBy(const TShellColumnId& pColumnId);
  /// Sorts by a column in pDirection (the window's sort commands).
  void SortBy(const TShellColumnId& pColumnId, TSortDirection pDirection);
  /// Schedules the delayed sort by the header (one at a time); with
  /// SetNoSortDelay it sorts at once (unless a row is being edited).
  /// Thread-safe.
  void ReSort();
  /// Drops a scheduled sort and cancels a running preparation.
  void CancelPendingSorts();
  bool IsResortScheduled() const { return fResortScheduled; }
  /// The delay of a re-sort for the current row count (ms).
  int ResortDelay() const;
  void SetNoSortDelay(bool pValue) { fNoSortDelay = pValue; }
  /// An in-place edit of a row is running: a re-sort due meanwhile waits.
  void SetEditing(bool pValue) { fEditing = pValue; }
  bool IsEditing() const { return fEditing; }

  /// True while the tree sorts the rows. The sort's progress runs events now
  /// and then (so that its dialog paints and its Cancel can be clicked);
  /// what would change the rows or sort them meanwhile waits for the sort's
  /// end (DeferUntilSorted). GUI thread.
  bool IsSorting() const { return fSortRunning; }
  /// What waits for the end of a running sort. Each kind but asCall waits
  /// once, however often it is asked for.
  enum class TAfterSort : uint8_t { asCall, asBatch, asRefresh, asFilters, asSort };
  /// While a sort runs: keeps pWork for the sort's end, in the order asked,
  /// and answers true; otherwise answers false (the caller works now). Work
  /// kept for a presenter disposed meanwhile is dropped. GUI thread.
  bool DeferUntilSorted(TAfterSort pKind, std::function<void()> pWork);
  /// Runs pProcedure on the GUI thread as the base does, but after the
  /// running sort when it comes due inside one.
  void RunInMainThread(std::function<void()> pProcedure) override;

  /// Disposes the helpers and unhooks the tree. GUI thread.
  void Dispose() override;

  TVirtualStringTreeEx* GetView() const { return fView; }
  /// The shared tree events (keys, renaming, type-ahead, drag); nullptr for
  /// a presenter that runs no commands.
  TVTCommonEvents* GetListEvents() const { return fListEvents.get(); }
  TFolderDataTreeNodeMapper& Mapper() { return *fModelViewMapper; }
  /// The selection, the commands on it and the walk over the items.
  TListPresenterSelection& Selection() const { return *fSelection; }
  /// The column filter row and the rows it hides.
  TListPresenterFilters& Filters() const { return *fFilters; }
  /// The column filter row above the list (not owned; nullptr for none): it
  /// gets a control per visible column and filters the rows.
  void SetFilterPanel(IColumnFilterPanel* pPanel);
  /// How many update batches and sorts ran (for tests and measurements).
  int BatchCount() const { return fBatchCount; }
  /// The least time between two batches of queued changes, in ms.
  static constexpr int cBatchIntervalMs = 500;
  int SortCount() const { return fSortCount; }
  /// Of those, the sorts by name that ordered the rows by the index's name
  /// ranks (search/NameRank.h).
  int RankSortCount() const { return fRankSortCount; }
  /// The preview follows the focused row: after the selection changed, the
  /// visible preview presenter gets the focused row's item (the first
  /// selected one when the focused row is not selected; none without a
  /// selection) once the selection has rested for cPreviewDelayMs. A newer
  /// change restarts the delay, so running through the list with the arrow
  /// keys loads only the row it stops on.
  void UpdatePreview();
  static constexpr int cPreviewDelayMs = 500;

  /// The preparation of a sort by an expensive column while it is kept
  /// (until the next sort starts); nullptr for none.
  const std::shared_ptr<TListSortPreparationWorkItem>& SortPreparation() const {
    return fSortPreparationWorkItem;
  }

protected:
  /// Binds the tree's events and options.
  virtual void InitializeView(TVirtualStringTreeEx& pView);
  /// The width a new header column of pColumnId (captioned pCaption)
  /// starts with, before the user's stored layout applies; pWidth is the
  /// presenter's own default.
  virtual int DefaultColumnWidth(const TShellColumnId& pColumnId, const std::string& pCaption,
                                 int pWidth) const;
  /// Hooks of the batch; the base adds nothing.
  virtual void ItemAdded(const std::shared_ptr<IMetaDataFormatter>& pItem);
  /// Rows pRows[0..pCount) of pBlock came, pSequences[i] the number of row
  /// pRows[i]'s change (skipped rows sorted out already: none is shown, or
  /// was removed later). The base makes each row's item and goes the way of
  /// ItemAdded; a presenter that shows block rows makes their nodes in one
  /// step.
  virtual void BlockRowsAdded(const std::shared_ptr<TResultBlock>& pBlock, const uint32_t* pRows,
                              const uint64_t* pSequences, size_t pCount);
  /// Deletes the item's node; a selected node passes the selection (and the
  /// focus when none is left) to its next, else its previous sibling.
  virtual void ItemRemoved(const std::shared_ptr<IMetaDataFormatter>& pItem);
  virtual void ItemChanged(const std::shared_ptr<IMetaDataFormatter>& pItem);
  virtual void ItemFinished(const std::shared_ptr<IMetaDataFormatter>& pItem);
  /// Sorts the rows by the header now; by an expensive column only once
  /// its values are prepared.
  void SortNow();
  /// Drops the queued changes and what the batches remembered of removals
  /// (a rebuild makes them moot). GUI thread.
  void ClearUpdateQueue();
  /// Starts a fresh queue: changes queued for an old list are dropped.
  void ResetUpdateQueue();
  /// Requests a full refresh through its own aggregator. Thread-safe.
  void RequestFullRefresh();

  TVirtualStringTreeEx* fView = nullptr;
  std::shared_ptr<TProvider> fViewModelProvider;
  std::shared_ptr<TFolderDataTreeNodeMapper> fModelViewMapper;
  std::shared_ptr<TVTCommonEvents> fListEvents;
  std::shared_ptr<TListPresenterSelection> fSelection;
  std::shared_ptr<TListPresenterFilters> fFilters;
  std::vector<TShellColumnId> fColumns;
  std::shared_ptr<TViewTypeColumns> fColumnModel;
  /// The tiles while thumbnail mode is on (a child of the tree's parent;
  /// fThumbnailObject tells whether it still exists).
  TVirtualThumbnailView* fThumbnailView = nullptr;
  QPointer<QObject> fThumbnailObject;
  std::string fEmptyListMessage;

private:
  /// A header column for pColumnId at the header's end (caption, alignment,
  /// width).
  void AddHeaderColumn(const TShellColumnId& pColumnId);
  /// The header from fColumns with the presenter's own captions, alignments
  /// and widths.
  void RebuildHeader();
  /// SetColumns; pMergeStored false replaces the stored layout instead (the
  /// column chooser's choice).
  void BindColumns(std::vector<TShellColumnId> pColumns, bool pMergeStored);
  /// The layout the settings hold for this presenter; null for none.
  std::shared_ptr<TViewTypeColumns> StoredColumnModel() const;
  void ApplyBatch(TUpdateBatch<TListChange>& pBatch);
  /// One item's change of a batch.
  void ApplyItemChange(const TUpdate<TListChange>& pEntry);
  /// A block run's change of a batch.
  void ApplyBlockChange(const TUpdate<TListChange>& pEntry);
  /// The greatest sequence of a removal applied to pKey in this or the
  /// previous batch (0 for none).
  uint64_t RemovedSequence(const TRowKey& pKey) const;
  void ResortDue();
  /// Every sort of the tree starts here: false when it must not run now (a
  /// preparation starts or still works). A cheap sort gets its progress.
  bool StartSortOperation(const TShellColumnId& pColumnId);
  /// Closes the sort's progress.
  void EndSortOperation();
  /// Starts the preparation of a sort by pColumnId on the worker pool.
  void StartSortPreparation(const TShellColumnId& pColumnId);
  /// The sort's key callbacks stop the sort when its progress was cancelled.
  void CheckSortCanceled() const;
  /// Every key the tree asks for passes here: every few thousand keys a
  /// progress step runs events; a presenter disposed by them stops the
  /// sort, and the provider gets back the sort state of this sort.
  void TakeSortKey();
  /// After a sort: the disposal that came inside it, else the work that
  /// waited for it.
  void SortEnded();
  /// Runs what waited for the sort, in order, until nothing waits or the
  /// next sort runs (whose end goes on with the rest).
  void RunWorkAfterSort();
  std::shared_ptr<IUpdateQueue<TListChange>> Queue() const;

  mutable std::mutex fQueueLock; // Guards the exchange of fUpdateQueue.
  std::shared_ptr<IUpdateQueue<TListChange>> fUpdateQueue;
  std::shared_ptr<detail::TGuiAggregator> fUpdateAggregator;
  std::shared_ptr<detail::TGuiAggregator> fFullRefreshAggregator;
  /// Removals applied in this and the previous batch, by row, with their
  /// sequence numbers: a late older add of a removed row is skipped.
  std::unordered_map<TRowKey, uint64_t, TRowKeyHash> fRemoved;
  std::unordered_map<TRowKey, uint64_t, TRowKeyHash> fRemovedBefore;
  std::unique_ptr<IOneShotTimer> fResortTimer;
  size_t fLanguageCookie = 0;
  /// The pending hand-over of UpdatePreview, with its presenter and item.
  std::unique_ptr<IOneShotTimer> fPreviewTimer;
  std::weak_ptr<IPresenter<IHierarchicalObject>> fPreviewPresenter;
  TItem fPreviewItem;
  bool fResortScheduled = false;
  bool fWaitForResort = false;
  bool fNoSortDelay = false;
  std::shared_ptr<TListSortPreparationWorkItem> fSortPreparationWorkItem;
  /// "List is being sorted..." while the tree sorts by a cheap column.
  std::shared_ptr<IVellProgressControl> fSortProgress;
  /// Set while the tree sorts (its progress runs events meanwhile).
  bool fSortRunning = false;
  /// The provider the running sort asks, with its column and direction,
  /// and the keys asked so far.
  std::shared_ptr<TProvider> fSortingProvider;
  TShellColumnId fSortingColumn;
  TSortFactor fSortingFactor = 0;
  uint32_t fSortKeysTaken = 0;
  /// The keys of the index's name ranks, while a sort by name uses them.
  std::unique_ptr<detail::TNameRankKeys> fNameRankKeys;
  /// The last sort by name's row ranks, for the next one.
  std::unique_ptr<detail::TKeptRanks> fKeptRanks;
  struct TAfterSortWork {
    TAfterSort Kind;
    std::function<void()> Work;
  };
  /// What waits for the running sort, in the order asked; fAfterSortKinds
  /// has a bit for each kind in it.
  std::vector<TAfterSortWork> fAfterSort;
  uint8_t fAfterSortKinds = 0;
  bool fRunningAfterSort = false;
  /// Dispose came while the tree sorted: the tree is let go once the sort
  /// has unwound.
  bool fDisposeAfterSort = false;
  bool fEditing = false;
  /// Set while the header is being laid out: its events then tell nothing
  /// the user did.
  bool fApplyingColumns = false;
  int fBatchCount = 0;
  int fSortCount = 0;
  int fRankSortCount = 0;
};

} // namespace norvane
