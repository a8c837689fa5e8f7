// TVirtualStringTreeEx, the program's standard tree and list control: the
// main window's result list, the rename dialog's lists, the pop-up lists of
// the action searcher and the column selection, and every list the list
// presenters drive. It is the virtual tree of ui/VirtualStringTree.h with
// the program's defaults, a master check box in the header of the first
// column that mirrors and drives the check states of all nodes, expand and
// collapse of all selected nodes with the arrow keys, the drop rules of a
// right-button drag, chevron expand buttons, an accessible name made from
// the component name, and a header (TVTHeaderEx) that tints the sort column
// and shows the hourglass during long header operations.
//
// GUI thread only.
#pragma once

#include "services/Progress.h"
#include "ui/VirtualStringTree.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The accessible name of a control without one: "_" becomes a blank and a
/// blank goes between a lower-case and an upper-case letter
/// ("ResultList_Files" gives "Result List Files"). Pure.
std::string AccessibleNameFromComponentName(std::string_view pComponentName);

/// The picture of an expand button: "Chevron_Closed_11", "Chevron_Closed_Hot_11",
/// "Chevron_Opened_11", "Chevron_Opened_Hot_11" and the same with 22, for a
/// button of pScaledSize pixels (the 22-pixel pictures above 15). Pure.
std::string ChevronResourceName(bool pOpened, bool pHot, int pScaledSize);
/// The picture of that name, drawn in the style's colours (transparent
/// around the chevron); a null image for another name. GUI thread.
QImage ChevronResourceImage(std::string_view pName);

/// The header of TVirtualStringTreeEx.
class TVTHeaderEx : public TVTHeader {
  Q_OBJECT

public:
  explicit TVTHeaderEx(TVirtualStringTree& pTree);

  /// Tint the sort column's cells (the background 4 % towards the middle).
  /// Default true.
  bool ColorizeSortColumn() const { return fColorizeSortColumn; }
  void SetColorizeSortColumn(bool pValue);
  /// The base fit under the hourglass.
  void AutoFitColumns(bool pAnimated = true,
                      TSmartAutoFitType pSmartAutoFitType = TSmartAutoFitType::smaSmart,
                      TColumnIndex pRangeStartCol = NoColumn,
                      TColumnIndex pRangeEndCol = NoColumn) override;
  /// The base step, then the tint again (the background changed).
  void StyleChanged() override;
  /// Tints the sort column when it is a column of the header. Raises
  /// EArgumentOutOfRangeException naming the sort column and the tree when
  /// the column cannot be read.
  void ApplySortColumnTint();

protected:
  /// Under the hourglass when the column changes: the old column gets its
  /// parent's colour back, the base stores the new one; then the tint.
  void DoSetSortColumn(TColumnIndex pColumn, TSortDirection pDirection) override;
  void FontChanged() override;

private:
  bool fColorizeSortColumn = true;
};

class TVirtualStringTreeEx : public TVirtualStringTree {
  Q_OBJECT

public:
  /// pName is the component name (the object name), from which the
  /// accessible name is made.
  explicit TVirtualStringTreeEx(QWidget* pParent = nullptr, std::string_view pName = {});

  TVTHeaderEx& Header() { return static_cast<TVTHeaderEx&>(TVirtualStringTree::Header()); }

  // --- Properties ------------------------------------------------------------------
  /// Shown by the long operations (full expand, expanding the selection);
  /// none by default.
  std::shared_ptr<IVellProgressControl> ProgressDialog() const { return fProgressDialog; }
  void SetProgressDialog(std::shared_ptr<IVellProgressControl> pProgress) {
    fProgressDialog = std::move(pProgress);
  }
  /// The check box in the header of column 0 that stands for all nodes.
  bool ShowMasterCheckbox() const { return fShowMasterCheckbox; }
  void SetShowMasterCheckbox(bool pValue);
  const std::string& Caption() const { return fCaption; }
  void SetCaption(std::string_view pCaption) { fCaption = std::string(pCaption); }
  /// The text shown in the middle of the tree while it has no rows (none
  /// when empty).
  const std::string& EmptyListMessage() const { return fEmptyListMessage; }
  void SetEmptyListMessage(std::string_view pText);
  /// The tool tip of a row's cell, asked when the pointer rests on it; an
  /// empty text shows none.
  std::function<void(TVirtualStringTree& Sender, TVirtualNode* Node, TColumnIndex Column,
                     std::string& HintText)>
      OnGetHint;
  /// After each paint of the list (rows and the empty list's text), so that
  /// what depends on whether the list shows anything follows what is seen.
  /// Runs inside the paint: a handler changes no widget there, it posts.
  std::function<void(TVirtualStringTreeEx& Sender)> OnAfterPaint;
  bool IsNodeSelected() const { return SelectedCount() > 0; }
  /// Nodes (known children only) whose state is csUncheckedNormal.
  uint32_t UnCheckedCount();
  /// Nodes (known children only) that are not selected.
  uint32_t UnSelectedCount();
  /// The effects the last drag over the tree was accepted with (0 when
  /// refused).
  int32_t LastDropEffect() const { return fLastDropEffect; }
  /// Whether the drag now over a tree was started with the right button.
  /// Shared by all trees of the process.
  static bool RightButtonDrag();

  // --- Operations --------------------------------------------------------------------
  /// Some node has children and is not expanded.
  bool HasNonExpandedItems();
  /// Expands every node of pNode's subtree (the whole tree for nullptr)
  /// in one update, showing and stepping ProgressDialog when set; its
  /// cancellation stops the walk.
  void FullExpand(TVirtualNode* pNode = nullptr) override;
  /// Expands the ancestors of pNode so that it becomes a row.
  void ExpandTo(TVirtualNode* pNode);
  using TVirtualStringTree::SortTree;
  /// Sorts by the header's sort column and direction: pNode's children, or
  /// without a node the whole tree (nothing while an update is pending and
  /// the tree sorts automatically; the update's end sorts).
  void SortTree(TVirtualNode* pNode, bool pDoInit);
  void SortTree() { SortTree(nullptr, true); }
  /// The base's end; when the last update ends with ShowMasterCheckbox on,
  /// the master's state is computed again.
  void EndUpdate() override;
  using TVirtualStringTree::InvertSelection;
  using TVirtualStringTree::SelectAll;
  /// Inverts the selection of the rows shown (hidden and filtered rows are
  /// left alone, as SelectAll leaves them), in one update; multi-select
  /// only.
  void InvertSelection();
  /// Selects every row shown.
  void SelectAll();
  /// Checks every row shown that is not disabled (hidden and filtered rows
  /// are left alone).
  void Checkall();
  /// Checks or unchecks a node (one without a check box gets one); a node
  /// in a disabled state is left alone.
  void SetChecked(TVirtualNode* pItem, bool pValue);
  /// csCheckedNormal or csCheckedPressed.
  bool Checked(const TVirtualNode* pItem) const;
  /// The master's state from the nodes: unchecked for an empty tree, else
  /// the first node's, mixed when an initialised node or the last node is
  /// checked differently (pressed and disabled looks count as their kind).
  TCheckState CommonCheckState();
  /// The data of each selected node (tree order) held as TData, read as T
  /// (nullptr for a node without such data).
  template <typename T, typename TData = std::shared_ptr<T>>
  std::vector<std::shared_ptr<T>> GetSelectedNodeObjects() {
    std::vector<std::shared_ptr<T>> result;
    for (TVirtualNode* node : GetSelectedNodes()) {
      TData* data = GetNodeData<TData>(node);
      result.push_back(data ? std::dynamic_pointer_cast<T>(*data) : nullptr);
    }
    return result;
  }
  /// The handler for OnPrepareButtonBitmaps that draws chevrons (forms
  /// assign it under the dark style): 11 pixels at 96 dpi.
  void PrepareChevronButtonBitmaps(TVirtualStringTree& Sender, QImage& PlusBM, QImage& PlusHotBM,
                                   QImage& PlusSelectedHotBM, QImage& MinusBM, QImage& MinusHotBM,
                                   QImage& MinusSelectedHotBM, QSize& Size);

protected:
  void DoCheckClick(TVirtualNode* pNode, TCheckState pNewState) override;
  void DoHeaderClick(const TVTHeaderHitInfo& pHitInfo) override;
  bool HandleKey(QKeyEvent* pEvent) override;
  void DoDragOver(QDragMoveEvent* pEvent, TDragState pState) override;
  Qt::DropActions DropEffectsAllowed(QDropEvent* pEvent) override;
  Qt::DropActions DoGetDropEffects(QObject* pSource, Qt::KeyboardModifiers pShift, QPoint pPoint,
                                   Qt::DropActions pAllowed) override;
  bool viewportEvent(QEvent* pEvent) override;
  void paintEvent(QPaintEvent* pEvent) override;

private:
  void UpdateAccessibleName();
  void ExpandSelected(bool pExpand);

  std::shared_ptr<IVellProgressControl> fProgressDialog;
  bool fShowMasterCheckbox = false;
  int32_t fLastDropEffect = 0;
  std::string fCaption;
  std::string fEmptyListMessage;
  std::string fDerivedAccessibleName; // The name we set, so an explicit one is kept.
};

} // namespace norvane
