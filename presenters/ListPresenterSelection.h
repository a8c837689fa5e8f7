// TListPresenterSelection: what a list presenter does with the selection —
// the selection queries that status bar, exports and file operations use,
// the keys F5, Shift+F10 and Space, the context menu and the shell commands
// on the selected items, the filter values of a column, the backward walk
// over the items by mark state, and the snapshot of view states an export
// takes. Each list presenter owns one (TVellBaseListPresenter::Selection).
//
// GUI thread unless a member says otherwise. No member makes a worker wait
// for the GUI thread without a way out: a worker's question is queued there
// and given up when the presenter is disposed or the caller cancels.
#pragma once

#include "foundation/ItemModelTypes.h"
#include "model/HierarchicalInterfaces.h"
#include "model/ViewStateProvider.h"
#include "settings/FileOperationTypes.h"
#include "shell/ShellTypes.h"
#include "ui/VirtualTree.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QPoint;

namespace norvane {

class TVellBaseListPresenter;
class IVellProgressControl;
class IBasicSizeData;
struct TPoint;

/// Which nodes a walk visits.
enum class TIterateNodeKind : uint8_t { nkAll, nkWithoutChildren, nkWithChildren };

/// More selected items than this get the plain popup menu, not the shell
/// menu (building it for so many would stall the window).
inline constexpr uint32_t cMaxItemsForShellMenu = 10000;

class TListPresenterSelection : public TDisposableObject {
public:
  using TItem = std::shared_ptr<IHierarchicalObject>;
  /// Called per item; setting pStop ends the walk.
  using TItemProcedure =
      std::function<void(const std::shared_ptr<IMetaDataFormatter>& pItem, bool& pStop)>;
  /// Called when a command ended (any thread): the options, the affected
  /// items, those that failed, whether it was cancelled.
  using TFinishedCallback =
      std::function<void(const TFileOperationOptions& pOptions, std::vector<TItem> pAffected,
                         std::vector<TItem> pErrors, bool pCancelled)>;
  /// Runs a shell command on items (the file-operation layer).
  using TCommandRunner = std::function<void(
      std::vector<TItem> pItems, const TShellCommand& pCommand, TFinishedCallback pFinished)>;

  /// Hooks the tree's change, key and context-popup events; the handlers
  /// found (the presenter's own) are chained. Dispose unhooks them; the key
  /// handler found comes back.
  TListPresenterSelection(TVellBaseListPresenter& pPresenter, TVirtualStringTreeEx& pView);
  ~TListPresenterSelection() override;
  void Dispose() override;

  // --- Notifications -----------------------------------------------------------------------
  /// Rises with every selection change the tree reports. Thread-safe.
  uint64_t GetSelectionAge() const { return fSelectionAge.load(std::memory_order_acquire); }
  /// Told after every selection change (the selection observers).
  std::function<void()> OnSelectionChanged;
  /// Told of changes by mark state: (ms_Checked, tvoChanged) after Space.
  std::function<void(TMarkState pMarkState, TElementOperation pOperation)> OnMarkStateChanged;

  // --- Queries ------------------------------------------------------------------------------
  uint32_t GetSelectedCount() const;
  /// One entry per selected node (tree order; nullptr for an item that has
  /// no sizes); empty when the first has none.
  std::vector<std::shared_ptr<IBasicSizeData>> GetSelectedSizeData();
  /// The selected items in tree order (nullptr for a node without item);
  /// empty when the first selected node has none. Cached until the
  /// selection changes.
  std::vector<TItem> GetSelectedObjects();
  /// How many times GetSelectedObjects built its answer anew (for tests).
  int SelectionCacheBuilds() const { return fCacheBuilds; }

  /// Whether the view shows pItem in the state. vsExpanded: true without a
  /// current object or node, else whether the node's parent is expanded;
  /// from a worker the question is queued to the GUI thread and given up
  /// (false) on cancellation. The other states are the item map's. Any
  /// thread.
  bool GetStateInView(const std::shared_ptr<IMetaDataFormatter>& pItem, TViewState pState,
                      std::shared_ptr<ICancellationIndicator> pCancel = nullptr);
  /// The set of the six states for which GetStateInView is true.
  TViewStates GetStateInViewFlags(const std::shared_ptr<IMetaDataFormatter>& pItem,
                                  std::shared_ptr<ICancellationIndicator> pCancel = nullptr);
  /// ENotImplemented: a list's states are set by the user.
  [[noreturn]] static void SetStateInView();
  /// ms_All true, the others by GetStateInView; EUnknownEnumException for
  /// ms_UnSpecified and values outside the enumeration.
  bool MatchesMarkState(const std::shared_ptr<IMetaDataFormatter>& pItem, TMarkState pMarkState);

  // --- Keys, menu, commands --------------------------------------------------------------------
  /// F5 (refresh or repaint the current object), Shift+F10 (the context
  /// menu at the first selected row) and Space (one check state for every
  /// selected row). True when the key was used.
  bool KeyDown(int pKey, Qt::KeyboardModifiers pShift);

  /// The tree's own popup menu at a screen point.
  std::function<void(const QPoint& pScreenPoint)> OnPopupMenu;
  /// The shell menu for the items at a screen point; the answer is the
  /// action chosen (saUnknown for none or one that ran by itself).
  std::function<TShellAction(const std::vector<TItem>& pItems, const QPoint& pScreenPoint)>
      OnShellContextMenu;
  /// Starts the in-place edit of a node in a column.
  std::function<void(TVirtualNode* pNode, TColumnIndex pColumn)> OnEditNode;
  /// Opens the bulk rename of several items.
  std::function<void(std::vector<TItem> pItems)> OnBulkRename;
  void SetCommandRunner(TCommandRunner pRunner) { fCommandRunner = std::move(pRunner); }

  /// The menu for the selection: the plain popup menu in read-only mode,
  /// for more than cMaxItemsForShellMenu items or items without root, else
  /// the shell menu; its Rename edits one item in place or renames several
  /// in bulk. Returns the verb text (none here).
  std::string ShowContextMenu(const QPoint& pScreenPoint);
  /// Runs the command on the selection; true when handled. The default
  /// action does nothing while default actions are off; Paste goes only
  /// into one selected folder. Deletions are confirmed here (system
  /// folders, then the question) before the runner gets them.
  bool InvokeCommandOnSelected(const TShellCommand& pCommand);
  /// A command ended: a copy refreshes the current object; errors of a run
  /// that was not cancelled are listed. Any thread.
  void CommandOnSelectedFinished(const TFileOperationOptions& pOptions,
                                 std::vector<TItem> pAffectedElements,
                                 std::vector<TItem> pOperationErrors, bool pCancelled);
  /// Edits the first selected node in the header's main column.
  void EditFirstSelected();

  // --- Filter values ------------------------------------------------------------------------
  /// The columns whose filters take several values.
  static std::vector<TShellColumnId> GetMultiValueFilterMetaData();
  /// "No filter" and the values of the column (CollectFilterValues).
  std::vector<std::string> GetAvailableFilterValues(const TShellColumnId& pColumnId);
  /// The distinct parts of the column's texts over the current object's
  /// children, split at pSeparators (none: whole texts), trimmed, empty ones
  /// skipped; "group: value" parts are listed under a "//group" line.
  std::vector<std::string> CollectFilterValues(const TShellColumnId& pColumnId,
                                               std::string_view pSeparators);

  // --- Iteration and export --------------------------------------------------------------------
  /// Calls pProcedure for every node in the mark state and of the kind,
  /// from the last to the first; the next node is found before the call,
  /// so pProcedure may delete the node of its item. With pProgress: one
  /// step per node (not for ms_Selected), cancellation ends the walk.
  void IterateItems(const TItemProcedure& pProcedure, TMarkState pMarkState,
                    TIterateNodeKind pNodeKind, IVellProgressControl* pProgress);
  /// The export's level (own depth column, every depth, folders, files and
  /// collections); with pWithViewStates the view states of every row are
  /// taken first (on the GUI thread; from a worker the worker waits for
  /// them unless pExportProgress is cancelled or the presenter disposed,
  /// then none). Any thread.
  TRecursionLevel GetRecursionLevel(bool pWithViewStates, IVellProgressControl* pExportProgress);

private:
  void SelectionChanged();
  bool StateOnGuiThread(const void* pKey, const IMetaDataFormatter* pItem, TViewState pState);
  std::shared_ptr<TViewStateProvider> CollectViewStates(IVellProgressControl* pExportProgress);
  bool Qualifies(TVirtualNode* pNode, TMarkState pMarkState, TIterateNodeKind pNodeKind) const;
  TVirtualNode* Previous(TVirtualNode* pNode, TMarkState pMarkState) const;

  TVellBaseListPresenter* fPresenter; // The owner; nullptr after Dispose.
  TVirtualStringTreeEx* fView;        // GUI thread; nullptr after Dispose.
  std::atomic<uint64_t> fSelectionAge{0};
  std::vector<TItem> fSelectionCache; // GUI thread.
  uint64_t fSelectionCacheAge = 0;    // The tree's selection age of the cache.
  int fCacheBuilds = 0;
  TVirtualNode* fNextItemForIterateItems = nullptr;
  TCommandRunner fCommandRunner;
  /// Whether Dispose ran; queued questions of workers check it.
  std::shared_ptr<std::atomic<bool>> fDisposed = std::make_shared<std::atomic<bool>>(false);
  decltype(TVirtualStringTree::OnChange) fOriginalOnChange;
  decltype(TVirtualStringTree::OnKeyAction) fOriginalOnKeyAction;
  decltype(TVirtualStringTree::OnContextPopup) fOriginalOnContextPopup;
};

} // namespace norvane
