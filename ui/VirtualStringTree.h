// TVirtualStringTree, the virtual tree and list view every list and tree of
// the program stands on (its header of columns, TVTHeader, is in
// ui/VirtualTreeHeader.h).
//
// The tree is a Qt scroll area over a node store of its own
// (ui/detail/NodeStore.h): nodes are 32-byte records allocated in blocks, a
// child exists only as a count until it is touched, every row has the same
// height, and texts, images and colours are asked from the tree's events
// when a row is painted (OnGetText, OnGetImageIndex, OnPaintText ...).
// Nothing per row is a QObject or a stored string. Selection, check states,
// expansion, hiding and sorting live in the node store, so a million rows
// fill, scroll, sort and select without a stall.
//
// A screen reader reads the tree as a table of the shown rows, made of the
// node store when asked (ui/detail/VirtualTreeAccessible.h).
//
// GUI thread only, like every widget.
#pragma once

#include "ui/Style.h"
#include "ui/VirtualTreeHeader.h"
#include "ui/VirtualTreeTypes.h"
#include "ui/detail/NodeStore.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <QHeaderView>
#include <QIcon>
#include <QHash>
#include <QImage>
#include <QStaticText>
#include <QStringDecoder>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class QDrag;
class QMimeData;
class QMenu;
class QPainter;

namespace norvane {

class TVirtualStringTree;

namespace detail {
class TVirtualTreeAccessible;
} // namespace detail

// --- Hit tests ---------------------------------------------------------------

/// What lies under a point of the tree.
enum class THitPosition : uint8_t {
  hiAbove,
  hiBelow,
  hiNowhere,
  hiOnItem,
  hiOnItemButton,
  hiOnItemCheckbox,
  hiOnItemIndent,
  hiOnItemLabel,
  hiOnItemLeft,
  hiOnItemRight,
  hiOnNormalIcon,
  hiToLeft,
  hiToRight
};
std::string_view EnumTypeName(THitPosition);
std::string_view EnumIdentifier(THitPosition pValue);
using THitPositions = TEnumSet<THitPosition>;

struct THitInfo {
  TVirtualNode* HitNode = nullptr;
  TColumnIndex HitColumn = NoColumn;
  THitPositions HitPositions;
};

/// When a drag starts: only when OnDragAllowed agrees (dmManual), or from
/// any row (dmAutomatic).
enum class TDragMode : uint8_t { dmManual, dmAutomatic };
std::string_view EnumTypeName(TDragMode);
std::string_view EnumIdentifier(TDragMode pValue);

// --- Images ------------------------------------------------------------------

/// The pictures a tree shows by index (OnGetImageIndex answers an index).
/// Not owned by the tree; it must outlive the trees that show it.
class TVirtualTreeImages {
public:
  virtual ~TVirtualTreeImages() = default;
  /// Device-independent pixels.
  virtual QSize ImageSize() const = 0;
  virtual int Count() const = 0;
  /// Draws image pIndex into pTarget (dimmed when ghosted); nothing for an
  /// index out of range.
  virtual void Draw(QPainter& pPainter, const QRect& pTarget, int pIndex, bool pGhosted) const = 0;
  /// Loads ahead what the first rows will likely draw (at pDevicePixelRatio),
  /// so that the first paint does not wait for it. The tree calls it when
  /// the event loop is idle after it is shown. GUI thread only.
  virtual void PrepareFirstPaint(qreal pDevicePixelRatio) const { (void)pDevicePixelRatio; }
};

/// Images from a list of icons.
class TIconTreeImages : public TVirtualTreeImages {
public:
  TIconTreeImages(std::vector<QIcon> pIcons, QSize pSize);
  QSize ImageSize() const override { return fSize; }
  int Count() const override { return static_cast<int>(fIcons.size()); }
  void Draw(QPainter& pPainter, const QRect& pTarget, int pIndex, bool pGhosted) const override;

private:
  std::vector<QIcon> fIcons;
  QSize fSize;
};

// --- Colours -------------------------------------------------------------------

/// The colours of a tree. kColorNone means "from the palette" (so a tree
/// follows the light and the dark style).
struct TVTColors {
  TColor BackGroundColor = clWindow;
  TColor DisabledColor = clGrayText;
  TColor FocusedSelectionColor = clHighlight;
  TColor SelectionTextColor = clHighlightText;
  /// The selection while the tree has no focus (ghosted); kColorNone: the
  /// highlight blended into the background.
  TColor UnfocusedSelectionColor = kColorNone;
  TColor GridLineColor = clBtnFace;
  TColor HotColor = clWindowText;
  TColor DropTargetColor = clHighlight;
  TColor SelectionRectangleBlendColor = clHighlight;
};

// --- The tree ------------------------------------------------------------------------

/// The virtual tree. Events are std::function members named as the tree's
/// events always were (OnGetText ...); the Sender is the tree itself.
class TVirtualStringTree : public QAbstractScrollArea {
  Q_OBJECT

public:
  using THeaderFactory = std::function<TVTHeader*(TVirtualStringTree&)>;

  explicit TVirtualStringTree(QWidget* pParent = nullptr);
  ~TVirtualStringTree() override;

  // --- Events ------------------------------------------------------------------
  /// The text of a cell; asked only for rows being painted, measured or
  /// searched. CellText arrives empty and may keep its capacity.
  std::function<void(TVirtualStringTree& Sender, TVirtualNode* Node, TColumnIndex Column,
                     TVSTTextType TextType, std::string& CellText)>
      OnGetText;
  /// Before a cell's text is drawn: change the painter's pen or font.
  std::function<void(TVirtualStringTree& Sender, QPainter& TargetCanvas, TVirtualNode* Node,
                     TColumnIndex Column, TVSTTextType TextType)>
      OnPaintText;
  /// A cell's text is about to be drawn into CellRect (the cell after its
  /// button, check box and image), with the pen and font OnPaintText chose:
  /// paint behind the text (match marks), or clear DefaultDraw to draw the
  /// text yourself. Text is the whole text, before any eliding.
  std::function<void(TVirtualStringTree& Sender, QPainter& TargetCanvas, TVirtualNode* Node,
                     TColumnIndex Column, const QString& Text, const QRect& CellRect,
                     bool& DefaultDraw)>
      OnDrawText;
  /// Before a cell's content is drawn: paint a background, narrow the
  /// content rectangle.
  std::function<void(TVirtualStringTree& Sender, QPainter& TargetCanvas, TVirtualNode* Node,
                     TColumnIndex Column, TVTCellPaintMode CellPaintMode, const QRect& CellRect,
                     QRect& ContentRect)>
      OnBeforeCellPaint;
  /// The image of a cell (ImageIndex stays -1 for none).
  std::function<void(TVirtualStringTree& Sender, TVirtualNode* Node, TVTImageKind Kind,
                     TColumnIndex Column, bool& Ghosted, int& ImageIndex)>
      OnGetImageIndex;
  /// Order of two nodes by a column: Result < 0, 0 or > 0.
  std::function<void(TVirtualStringTree& Sender, TVirtualNode* Node1, TVirtualNode* Node2,
                     TColumnIndex Column, int& Result)>
      OnCompareNodes;
  /// Optional, for sorting large lists: the sort key of a node's cell,
  /// bytes that order as they should compare (byte by byte as unsigned
  /// values, a key before every longer key it begins). When set, a sort asks
  /// each node for its key once instead of comparing pairs through
  /// OnCompareNodes (a million rows take about twenty million comparisons);
  /// nodes with equal keys keep their order. Key arrives empty.
  std::function<void(TVirtualStringTree& Sender, TVirtualNode* Node, TColumnIndex Column,
                     std::string& Key)>
      OnGetSortKey;
  /// Optional, with OnGetSortKey: a second key asked only of the nodes whose
  /// sort keys are equal, which orders each such run (and keeps equal ones
  /// in their order). A short sort key with a long tie key (the name, then
  /// the whole path) costs a million rows the long keys of the few equal
  /// names only. Key arrives empty.
  std::function<void(TVirtualStringTree& Sender, TVirtualNode* Node, TColumnIndex Column,
                     std::string& Key)>
      OnGetSortTieKey;
  /// A node is used for the first time; ParentNode is nullptr for a
  /// top-level node.
  std::function<void(TVirtualStringTree& Sender, TVirtualNode* ParentNode, TVirtualNode* Node,
                     TVirtualNodeInitStates& InitialStates)>
      OnInitNode;
  /// A node with children is expanded for the first time: its child count.
  std::function<void(TVirtualStringTree& Sender, TVirtualNode* Node, uint32_t& ChildCount)>
      OnInitChildren;
  /// An initialised node is freed.
  std::function<void(TVirtualStringTree& Sender, TVirtualNode* Node)> OnFreeNode;
  /// Any node is freed, initialised or not (after the selection and focus
  /// let go of it, before OnFreeNode): for an owner that keeps something per
  /// node by its record number.
  std::function<void(TVirtualStringTree& Sender, TVirtualNode* Node)> OnFreeRecord;
  std::function<void(TVirtualStringTree& Sender, TVirtualNode* Node, TCheckState& NewState,
                     bool& Allowed)>
      OnChecking;
  std::function<void(TVirtualStringTree& Sender, TVirtualNode* Node)> OnChecked;
  /// The selection changed: once per user action or bulk operation, once at
  /// the end of an update; Node is the node concerned or nullptr for many.
  std::function<void(TVirtualStringTree& Sender, TVirtualNode* Node)> OnChange;
  std::function<void(TVirtualStringTree& Sender, TVirtualNode* Node, TColumnIndex Column)>
      OnFocusChanged;
  std::function<void(TVirtualStringTree& Sender, TVirtualNode* Node, bool& Allowed)> OnExpanding;
  std::function<void(TVirtualStringTree& Sender, TVirtualNode* Node)> OnExpanded;
  std::function<void(TVirtualStringTree& Sender, TVirtualNode* Node, bool& Allowed)> OnCollapsing;
  std::function<void(TVirtualStringTree& Sender, TVirtualNode* Node)> OnCollapsed;
  std::function<void(TVTHeader& Sender, const TVTHeaderHitInfo& HitInfo)> OnHeaderClick;
  /// A column was shown or hidden (coVisible changed).
  std::function<void(TVTHeader& Sender, TColumnIndex Column)> OnColumnVisibilityChanged;
  /// A column moved from the screen position OldPosition to its Position().
  std::function<void(TVTHeader& Sender, TColumnIndex Column, TColumnIndex OldPosition)>
      OnHeaderDragged;
  /// A column's width changed (a drag of its divider, a fit, or code).
  std::function<void(TVTHeader& Sender, TColumnIndex Column)> OnColumnResize;
  /// Type-ahead: Result 0 when the node matches SearchText; without the
  /// event the main column's text is compared by prefix, ignoring case.
  std::function<void(TVirtualStringTree& Sender, TVirtualNode* Node, const std::string& SearchText,
                     int& Result)>
      OnIncrementalSearch;
  std::function<void(TVirtualStringTree& Sender, const THitInfo& HitInfo)> OnNodeDblClick;
  /// Before the tree handles a key; DoDefault false stops it.
  std::function<void(TVirtualStringTree& Sender, int& CharCode, Qt::KeyboardModifiers& Shift,
                     bool& DoDefault)>
      OnKeyAction;
  std::function<void(TVirtualStringTree& Sender, TVirtualNode* Node, TColumnIndex Column,
                     bool& Allowed)>
      OnDragAllowed;
  /// The data of a drag started from this tree (owned by the drag).
  std::function<QMimeData*(TVirtualStringTree& Sender)> OnCreateDataObject;
  /// A drag over the tree: Effect arrives with the suggested effects and
  /// leaves with those the tree offers; Accept says whether it takes them.
  std::function<void(TVirtualStringTree& Sender, QObject* Source, Qt::KeyboardModifiers Shift,
                     Qt::MouseButtons Buttons, TDragState State, QPoint Pt, TDropMode Mode,
                     Qt::DropActions& Effect, bool& Accept)>
      OnDragOver;
  /// A drop: Effect arrives with the effects allowed and leaves with the one
  /// carried out.
  std::function<void(TVirtualStringTree& Sender, QObject* Source, const QMimeData* DataObject,
                     Qt::KeyboardModifiers Shift, Qt::MouseButtons Buttons, QPoint Pt,
                     Qt::DropActions& Effect, TDropMode Mode)>
      OnDragDrop;
  /// The expand-button pictures (for the resolution and style in use).
  std::function<void(TVirtualStringTree& Sender, QImage& PlusBM, QImage& PlusHotBM,
                     QImage& PlusSelectedHotBM, QImage& MinusBM, QImage& MinusHotBM,
                     QImage& MinusSelectedHotBM, QSize& Size)>
      OnPrepareButtonBitmaps;
  /// A context menu is asked for at MousePos (viewport coordinates).
  std::function<void(TVirtualStringTree& Sender, QPoint MousePos, bool& Handled)> OnContextPopup;
  /// An in-place edit ended with a text other than the cell's (Enter, or
  /// the focus left the editor). The node is the one edited and still in
  /// the tree.
  std::function<void(TVirtualStringTree& Sender, TVirtualNode* Node, TColumnIndex Column,
                     const std::string& NewText)>
      OnNewText;

  // --- In-place editing ------------------------------------------------------------
  /// Edits the cell's text in place: a field over the cell's text, holding
  /// it, its first pSelectBytes bytes (UTF-8) selected (all by default).
  /// Enter or a click elsewhere ends the edit (OnNewText when the text
  /// changed), Escape cancels it; so does the node leaving the tree. A
  /// running edit ends first. False when the node is not shown.
  bool EditNode(TVirtualNode* pNode, TColumnIndex pColumn,
                size_t pSelectBytes = std::string::npos);
  bool IsEditing() const { return fEditor != nullptr; }
  /// The field of the running edit; nullptr when none runs.
  QWidget* NodeEditor() const { return fEditor; }
  TVirtualNode* EditedNode() const { return fEditNode; }
  /// Ends the running edit as Enter does.
  void EndEditNode();
  /// Ends the running edit as Escape does: nothing changes.
  void CancelEditNode();

  // --- Node data -----------------------------------------------------------------
  /// Bytes of data after each node (zeroed when a node is made). Only
  /// while the tree is empty.
  void SetNodeDataSize(size_t pSize);
  /// Node data of type T, constructed when a node is made and destroyed
  /// when it is freed. Only while the tree is empty.
  template <typename T> void SetNodeDataType() {
    static_assert(alignof(T) <= 8, "node data is 8-byte aligned");
    detail::TNodeDataLayout layout;
    layout.Size = sizeof(T);
    layout.Construct = [](void* pData) { new (pData) T(); };
    layout.Destroy = [](void* pData) { static_cast<T*>(pData)->~T(); };
    fStore.SetDataLayout(layout);
  }
  size_t NodeDataSize() const { return fStore.DataLayout().Size; }
  /// The data of a node; nullptr for nullptr, the root or a tree without
  /// node data.
  template <typename T> T* GetNodeData(TVirtualNode* pNode) const {
    if (!pNode || !pNode->Parent || NodeDataSize() < sizeof(T))
      return nullptr;
    return static_cast<T*>(detail::TNodeStore::DataOf(pNode));
  }

  // --- Structure -----------------------------------------------------------------
  uint32_t RootNodeCount() const { return fStore.Root()->ChildCount; }
  /// Sets the number of top-level nodes; new ones exist only as the count.
  void SetRootNodeCount(uint32_t pCount);
  uint32_t ChildCount(const TVirtualNode* pNode) const;
  void SetChildCount(TVirtualNode* pNode, uint32_t pCount);
  /// A new node at the end of pParent's children (top level for nullptr).
  TVirtualNode* AddChild(TVirtualNode* pParent);
  /// Adds pCount children at the end of pParent's (nullptr: the top level)
  /// in one step; pMade receives them in order (room for pCount), and
  /// pNumbers (when given) their NodeRecordNumber. As pCount calls of
  /// AddChild, for a list that grows by thousands of rows.
  void AddChildren(TVirtualNode* pParent, uint32_t pCount, TVirtualNode** pMade,
                   uint32_t* pNumbers = nullptr);
  /// Room for pMore children of pParent (nullptr: the top level) beyond
  /// those it has, and node records for them, before a batch of
  /// AddChildren calls.
  void ReserveChildren(TVirtualNode* pParent, uint32_t pMore);
  TVirtualNode* InsertNode(TVirtualNode* pParent, uint32_t pIndex);
  void DeleteNode(TVirtualNode* pNode);
  void DeleteNodes(const std::vector<TVirtualNode*>& pNodes);
  /// Puts the children of pParent (top level for nullptr) in the order of
  /// pOrder, which holds each of them once (moving entries of a list).
  /// EInvalidOperation for a list of another length.
  void SetChildOrder(TVirtualNode* pParent, std::vector<TVirtualNode*> pOrder);
  void DeleteSelectedNodes();
  virtual void Clear();
  bool IsEmpty() const { return RootNodeCount() == 0; }
  /// Every node (known children only), the root not counted.
  uint32_t TotalCount() const;
  /// The shown rows.
  uint32_t VisibleCount() const { return fStore.RowCount(); }
  TVirtualNode* RootNode() { return fStore.Root(); }
  /// The parent; nullptr for a top-level node.
  TVirtualNode* NodeParent(const TVirtualNode* pNode) const;
  uint32_t GetNodeLevel(const TVirtualNode* pNode) const;

  // --- Navigation (initialises the nodes it returns) ------------------------------
  TVirtualNode* GetFirst();
  TVirtualNode* GetNext(TVirtualNode* pNode);
  TVirtualNode* GetLast();
  TVirtualNode* GetFirstChild(TVirtualNode* pNode);
  TVirtualNode* GetLastChild(TVirtualNode* pNode);
  TVirtualNode* GetNextSibling(TVirtualNode* pNode);
  TVirtualNode* GetPreviousSibling(TVirtualNode* pNode);
  /// The first shown row.
  TVirtualNode* GetFirstVisible();
  /// The next shown row after a shown node.
  TVirtualNode* GetNextVisible(TVirtualNode* pNode);
  TVirtualNode* GetPreviousVisible(TVirtualNode* pNode);
  /// The node of a shown row (nullptr past the last).
  TVirtualNode* NodeAtRow(uint32_t pRow);
  /// The row of a shown node (VisibleCount() for one not shown).
  uint32_t RowOfNode(const TVirtualNode* pNode);
  /// Selected nodes in tree order.
  TVirtualNode* GetFirstSelected();
  TVirtualNode* GetNextSelected(TVirtualNode* pNode);
  std::vector<TVirtualNode*> GetSelectedNodes();
  /// The node under a point of the viewport.
  TVirtualNode* GetNodeAt(QPoint pPoint);
  /// Virtual: a list that lays its rows out otherwise (a grid of cells)
  /// answers by its own layout; so do GetDisplayRect, ScrollIntoView and
  /// UpdateScrollBars.
  virtual THitInfo GetHitInfoAt(QPoint pPoint);

  // --- Node states -----------------------------------------------------------------
  bool Expanded(const TVirtualNode* pNode) const;
  virtual void SetExpanded(TVirtualNode* pNode, bool pExpanded);
  void ToggleNode(TVirtualNode* pNode);
  /// Expands every node below pNode (the whole tree for nullptr).
  virtual void FullExpand(TVirtualNode* pNode = nullptr);
  bool HasChildren(const TVirtualNode* pNode) const;
  void SetHasChildren(TVirtualNode* pNode, bool pValue);
  /// The node's own visibility (vsHidden).
  bool IsVisible(const TVirtualNode* pNode) const;
  void SetIsVisible(TVirtualNode* pNode, bool pVisible);
  bool IsFiltered(const TVirtualNode* pNode) const;
  void SetIsFiltered(TVirtualNode* pNode, bool pFiltered);
  /// Shown as a row: all ancestors expanded, nothing on the way hidden.
  bool FullyVisible(const TVirtualNode* pNode) const;
  bool IsDisabled(const TVirtualNode* pNode) const;
  void SetIsDisabled(TVirtualNode* pNode, bool pDisabled);
  bool IsInitialized(const TVirtualNode* pNode) const;
  /// Initialises the node (OnInitNode) when it was not yet.
  void InitNode(TVirtualNode* pNode);
  bool CutOrCopy(const TVirtualNode* pNode) const;
  void SetCutOrCopy(TVirtualNode* pNode, bool pValue);

  // --- Selection and focus --------------------------------------------------------
  bool Selected(const TVirtualNode* pNode) const;
  void SetSelected(TVirtualNode* pNode, bool pValue);
  uint32_t SelectedCount() const { return fSelectedCount; }
  /// Nodes whose check state is csCheckedNormal, kept as they change (a
  /// walk over a million rows would make and initialise every node).
  uint32_t CheckedCount() const { return fCheckedCount; }
  /// Rises with every change of the selection (also inside an update, when
  /// OnChange waits): what was computed from a selection is current while
  /// the age is the same.
  uint64_t SelectionAge() const { return fSelectionAge; }
  void ClearSelection();
  void AddToSelection(TVirtualNode* pNode) { SetSelected(pNode, true); }
  void RemoveFromSelection(TVirtualNode* pNode) { SetSelected(pNode, false); }
  /// Selects every shown row (pVisibleOnly) or every node.
  virtual void SelectAll(bool pVisibleOnly);
  /// Inverts the selection of every shown row (pVisibleOnly) or of every
  /// node.
  virtual void InvertSelection(bool pVisibleOnly);
  TVirtualNode* FocusedNode() const { return fFocusedNode; }
  void SetFocusedNode(TVirtualNode* pNode);
  TColumnIndex FocusedColumn() const { return fFocusedColumn; }
  void SetFocusedColumn(TColumnIndex pColumn);

  // --- Check boxes --------------------------------------------------------------------
  TCheckState CheckState(const TVirtualNode* pNode) const;
  /// Sets the state through OnChecking and OnChecked.
  void SetCheckState(TVirtualNode* pNode, TCheckState pState);
  TCheckType CheckType(const TVirtualNode* pNode) const;
  void SetCheckType(TVirtualNode* pNode, TCheckType pType);
  /// SetCheckType for each of pCount nodes (a batch of new rows).
  void SetCheckTypes(TVirtualNode* const* pNodes, size_t pCount, TCheckType pType);

  // --- Updates ----------------------------------------------------------------------------
  /// Bulk changes: no painting, no scroll-bar work and no OnChange until
  /// the matching EndUpdate; nests.
  virtual void BeginUpdate();
  virtual void EndUpdate();
  bool IsUpdating() const { return fUpdateCount > 0; }
  int UpdateCount() const { return fUpdateCount; }
  /// Inside a bulk change: paints now when the last paint left part of the
  /// page empty and rows for it have come since, so that a long change (a
  /// large batch of new rows) shows its first page without waiting for its
  /// end. Nothing while a sort waits for the change's end (the rows would
  /// show in the wrong order) or outside a bulk change.
  void PaintNewRowsWithinUpdate();

  // --- Painting and scrolling ----------------------------------------------------------
  /// Row height at 96 dpi (default 18); the rows are at least as high as
  /// the font needs.
  int DefaultNodeHeight() const { return fDefaultNodeHeight; }
  void SetDefaultNodeHeight(int pHeightAt96);
  /// The height of every row in pixels.
  int RowHeight() const;
  /// Indent per level at 96 dpi.
  int Indent() const { return fIndent; }
  void SetIndent(int pIndentAt96);
  void InvalidateNode(TVirtualNode* pNode);
  void Invalidate();
  /// Scrolls so the node's row is shown (in the middle with pCenter);
  /// false when the node is not shown.
  virtual bool ScrollIntoView(TVirtualNode* pNode, bool pCenter = false);
  /// The first row in the viewport.
  TVirtualNode* TopNode();
  void SetTopNode(TVirtualNode* pNode);
  /// The rectangle of a row (pColumn NoColumn) or cell in viewport
  /// coordinates.
  virtual QRect GetDisplayRect(TVirtualNode* pNode, TColumnIndex pColumn);
  /// The text of a cell (asks OnGetText).
  std::string Text(TVirtualNode* pNode, TColumnIndex pColumn,
                   TVSTTextType pTextType = TVSTTextType::ttNormal);
  void SetImages(const TVirtualTreeImages* pImages);
  const TVirtualTreeImages* Images() const { return fImages; }
  TVTColors& Colors() { return fColors; }
  void SetColors(const TVTColors& pColors);
  /// The expand-button pictures (empty: the style draws the buttons).
  const QImage& PlusBM() const { return fPlusBM; }
  const QImage& MinusBM() const { return fMinusBM; }
  const QImage& HotPlusBM() const { return fHotPlusBM; }
  const QImage& HotMinusBM() const { return fHotMinusBM; }
  /// Asks OnPrepareButtonBitmaps again (after a resolution or style change).
  void PrepareButtonBitmaps();

  // --- Sorting ---------------------------------------------------------------------------
  /// Sorts pNode's children (the top level for nullptr) by a column,
  /// initialising them first with pDoInit.
  void Sort(TVirtualNode* pNode, TColumnIndex pColumn, TSortDirection pDirection,
            bool pDoInit = true);
  /// Sorts every level of the tree.
  void SortTree(TColumnIndex pColumn, TSortDirection pDirection, bool pDoInit = true);

  // --- Options ----------------------------------------------------------------------------
  TVTAutoOptions AutoOptions() const { return fAutoOptions; }
  void SetAutoOptions(TVTAutoOptions pOptions) { fAutoOptions = pOptions; }
  TVTSelectionOptions SelectionOptions() const { return fSelectionOptions; }
  void SetSelectionOptions(TVTSelectionOptions pOptions);
  TVTPaintOptions PaintOptions() const { return fPaintOptions; }
  void SetPaintOptions(TVTPaintOptions pOptions);
  TVTMiscOptions MiscOptions() const { return fMiscOptions; }
  void SetMiscOptions(TVTMiscOptions pOptions);
  TVTIncrementalSearch IncrementalSearch() const { return fIncrementalSearch; }
  void SetIncrementalSearch(TVTIncrementalSearch pValue) { fIncrementalSearch = pValue; }
  /// Milliseconds after which type-ahead starts a new search text.
  int IncrementalSearchTimeout() const { return fIncrementalSearchTimeout; }
  void SetIncrementalSearchTimeout(int pMs) { fIncrementalSearchTimeout = pMs; }
  TDragMode DragMode() const { return fDragMode; }
  void SetDragMode(TDragMode pMode) { fDragMode = pMode; }
  /// The effects a drag from this tree offers: by default copy, move and
  /// link, so that the target (or the user's drop menu) chooses among them.
  Qt::DropActions DragOperations() const { return fDragOperations; }
  void SetDragOperations(Qt::DropActions pActions) { fDragOperations = pActions; }
  TVirtualNode* DropTargetNode() const { return fDropTargetNode; }
  /// The data of the drag over the tree now (nullptr when none).
  const QMimeData* CurrentDragData() const { return fCurrentDragData; }

  TVTHeader& Header() { return *fHeader; }
  const TVTHeader& Header() const { return *fHeader; }

  /// Bytes of node records, child lists and row tables (the node data
  /// included, what it points to not).
  size_t NodeStoreBytes() const { return fStore.BytesHeld(); }
  /// The record number of a node (not the root): its own while it lives,
  /// dense (below NodeRecordCount), and handed to the next node made in
  /// its place once it is freed. See TNodeStore::RecordNumber.
  uint32_t NodeRecordNumber(const TVirtualNode* pNode) const { return fStore.RecordNumber(pNode); }
  /// NodeRecordNumber of each of pCount nodes into pNumbers, quicker for
  /// nodes made one after the other.
  void NodeRecordNumbers(TVirtualNode* const* pNodes, size_t pCount, uint32_t* pNumbers) const {
    fStore.RecordNumbers(pNodes, pCount, pNumbers);
  }
  /// The node of a record number; nullptr when no node lives there now.
  TVirtualNode* NodeOfRecordNumber(uint32_t pNumber) const {
    TVirtualNode* node = fStore.RecordAt(pNumber);
    return node && !node->Has(TVirtualNodeState::vsDeleting) ? node : nullptr;
  }
  /// Every record number is below it.
  size_t NodeRecordCount() const { return fStore.RecordCount(); }

  // Used by the header.
  /// A header click: fires OnHeaderClick.
  virtual void DoHeaderClick(const TVTHeaderHitInfo& pHitInfo);
  void HeaderChanged();
  /// Columns were deleted or cleared (the indexes of the others moved).
  void ColumnsRemoved();
  /// With toAutoSort: sorts the tree by the header's sort column now, or
  /// at the end of the update in progress.
  void RequestAutoSort();
  /// The widest text (and image) of a column over the rows on screen or
  /// every shown row.
  int GetMaxColumnWidth(TColumnIndex pColumn, bool pOnScreenOnly);
  /// The background colour of the tree's rows as a colour value.
  TColor BackgroundColor() const;

protected:
  /// For derived trees with a header class of their own.
  TVirtualStringTree(QWidget* pParent, const THeaderFactory& pHeaderFactory);

  /// A check box was clicked or Space pressed: applies the next state.
  virtual void DoCheckClick(TVirtualNode* pNode, TCheckState pNewState);
  /// The next state of a check click.
  static TCheckState NextCheckState(TCheckType pType, TCheckState pState);
  /// The effects suggested for a drag over the tree.
  virtual Qt::DropActions DoGetDropEffects(QObject* pSource, Qt::KeyboardModifiers pShift,
                                           QPoint pPoint, Qt::DropActions pAllowed);
  /// A drag over the tree; LastDragOverEffects() then holds the effects
  /// accepted (none when refused).
  virtual void DoDragOver(QDragMoveEvent* pEvent, TDragState pState);
  Qt::DropActions LastDragOverEffects() const { return fLastDragOverEffects; }
  /// Effects allowed for a drop (the source's); derived trees narrow them.
  virtual Qt::DropActions DropEffectsAllowed(QDropEvent* pEvent);
  virtual void DoDragDrop(QDropEvent* pEvent);
  virtual void DoStartDrag();
  /// A key the tree handles; true when it was used.
  virtual bool HandleKey(QKeyEvent* pEvent);
  void SetCheckStateSilently(TVirtualNode* pNode, TCheckState pState);
  /// Focuses pNode as a key press does: Shift selects the range from the
  /// anchor, Ctrl moves the focus alone, else pNode alone is selected
  /// (unless pKeepSelection); then scrolls it into view.
  void FocusAndSelect(TVirtualNode* pNode, Qt::KeyboardModifiers pModifiers, bool pKeepSelection);
  /// The scroll bars' ranges for the rows' layout.
  virtual void UpdateScrollBars();
  /// Selects the rows a rubber band over pContentRect (content
  /// coordinates: viewport plus scroll offsets) covers, besides those
  /// selected before it; rows of one height by default.
  virtual void SelectRowsInBand(const QRect& pContentRect);
  /// The rubber band being drawn, in content coordinates; empty for none.
  QRect RubberBandRect() const {
    return fRubberBandActive ? QRect(fRubberBandStart, fRubberBandEnd).normalized() : QRect();
  }
  /// Walks the made nodes in tree order without making or initialising
  /// any; pVisit answers whether to go on and must not change the tree.
  template <typename F> void ForEachMadeNode(F&& pVisit);
  detail::TNodeStore& Store() { return fStore; }
  /// Scope of one user action or bulk change: OnChange fires at its end
  /// when the selection changed inside.
  class TChangeScope {
  public:
    explicit TChangeScope(TVirtualStringTree& pTree) : fTree(pTree) { ++fTree.fChangeDepth; }
    ~TChangeScope() { fTree.EndChangeScope(); }
    TChangeScope(const TChangeScope&) = delete;
    TChangeScope& operator=(const TChangeScope&) = delete;

  private:
    TVirtualStringTree& fTree;
  };

  bool event(QEvent* pEvent) override;
  bool viewportEvent(QEvent* pEvent) override;
  void paintEvent(QPaintEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;
  void scrollContentsBy(int pDx, int pDy) override;
  void keyPressEvent(QKeyEvent* pEvent) override;
  void mousePressEvent(QMouseEvent* pEvent) override;
  void mouseMoveEvent(QMouseEvent* pEvent) override;
  void mouseReleaseEvent(QMouseEvent* pEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
  void contextMenuEvent(QContextMenuEvent* pEvent) override;
  void focusInEvent(QFocusEvent* pEvent) override;
  void focusOutEvent(QFocusEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  void showEvent(QShowEvent* pEvent) override;
  void dragEnterEvent(QDragEnterEvent* pEvent) override;
  void dragMoveEvent(QDragMoveEvent* pEvent) override;
  void dragLeaveEvent(QDragLeaveEvent* pEvent) override;
  void dropEvent(QDropEvent* pEvent) override;

private:
  friend class detail::TVirtualTreeAccessible;
  void Construct(const THeaderFactory& pHeaderFactory);
  void StructureChanged();
  void UpdateHeaderGeometry();
  void EndChangeScope();
  void SelectionChanged(TVirtualNode* pNode);
  void SetSelectedBit(TVirtualNode* pNode, bool pValue);
  /// Keeps fSelectionList after pNode's bit became pSelected.
  void NoteSelection(TVirtualNode* pNode, bool pSelected);
  /// The first listed selected node after pAfter in tree order (pAfter may
  /// be the root); nullptr for none. Only while fSelectionListed.
  TVirtualNode* FirstListedAfter(const TVirtualNode* pAfter) const;
  const std::vector<TVirtualNode*>& ListedSelectionInOrder() const;
  /// Whether pA comes before pB in tree order (an ancestor before its
  /// descendants).
  static bool TreeOrderLess(const TVirtualNode* pA, const TVirtualNode* pB);
  void SelectRange(TVirtualNode* pFrom, TVirtualNode* pTo, bool pAdd);
  TVirtualNode* ShownNodeAtRow(uint32_t pRow);
  TVirtualNode* NextShown(TVirtualNode* pNode);
  TVirtualNode* FirstShownFrom(TVirtualNode* pNode);
  void EnsureChildrenKnown(TVirtualNode* pNode);
  void AutoSortChildren(TVirtualNode* pParent);
  void SortByKeys(TVirtualNode* pParent, TColumnIndex pColumn, bool pAscending, bool pDoInit);
  void MoveFocusBy(int64_t pRows, Qt::KeyboardModifiers pModifiers);
  void ToggleCheckOfFocused();
  bool DoIncrementalSearch(const QString& pText);
  void NodeFreed(TVirtualNode* pNode);
  /// Sets the check state and keeps fCheckedCount.
  void StoreCheckState(TVirtualNode* pNode, TCheckState pState);
  /// pJoinAbove / pJoinBelow: the row above / below is selected as well, so
  /// that a run of selected rows gets one frame.
  void PaintRow(QPainter& pPainter, TVirtualNode* pNode, int pTop, const QRect& pDirty,
                bool pJoinAbove, bool pJoinBelow);
  /// Whether the row is selected, without initialising its node.
  bool RowSelected(int64_t pRow);
  void PaintCell(QPainter& pPainter, TVirtualNode* pNode, TColumnIndex pColumn, const QRect& pCell,
                 bool pSelected, bool pMain);
  void PaintRubberBand(QPainter& pPainter);
  void UpdateRubberBand(QPoint pViewportPoint);
  int ButtonAreaLeft(TVirtualNode* pNode, int pCellLeft) const;
  /// Where the text of a cell starts, after the button, check box and image.
  int CellTextLeft(TVirtualNode* pNode, TColumnIndex pColumn, const QRect& pCell);
  /// Puts the editor over its cell again (after a scroll or resize).
  void PlaceNodeEditor();
  /// Closes the editor; with pCommit tells OnNewText of a changed text.
  void FinishEditNode(bool pCommit);
  void AssignCellText(TVirtualNode* pNode, TColumnIndex pColumn, TVSTTextType pTextType);
  /// Rows that reach a page the last paint left short are painted ahead of
  /// other queued work: Qt asks for paints at low priority, behind every
  /// posted event, so the first page of a list that a long batch of rows
  /// follows would wait for that batch.
  void PaintNewRowsSoon();
  /// Whether fCellText fits pWidth pixels in pPainter's font for certain,
  /// told without shaping it: Latin-1 text whose characters' advances (a
  /// table kept per font), plus a pixel each for kerning, fit. False when
  /// it cannot tell. Control characters (C0, DEL, C1) are never in the
  /// table: a font has no glyph for them, and asking for one makes Qt
  /// query the system for fallback fonts.
  bool CellTextSurelyFits(const QPainter& pPainter, int pWidth);
  /// Makes the advance table of CellTextSurelyFits for pFont on pDevice,
  /// unless it is the one kept.
  void PrepareTextMeasures(const QFont& pFont, const QPaintDevice* pDevice);
  /// pText laid out for drawing in the painter's font (fAdvanceFont, which
  /// PrepareTextMeasures made current); the painter lays it out on its first
  /// drawing. A string kept until the advance table changes.
  const QStaticText& ShapedText(const QString& pText);
  /// fCellText elided to pWidth pixels in pPainter's font where pMode says,
  /// kept with the width and mode; pPlain tells whether the result is
  /// Latin-1 (and the ellipsis) only.
  const QString& ElidedCellText(const QPainter& pPainter, int pWidth, Qt::TextElideMode pMode,
                                bool& pPlain);
  /// Makes the advance table for the viewport's font, and lets the images
  /// load what they will draw first, once the event loop is idle: the first
  /// paint of a list then neither shapes 200 characters one by one nor
  /// loads the icon theme.
  void PrepareFirstPaintSoon();
  void UpdateHot(QPoint pViewportPoint);
  void AutoScrollForDrag(QPoint pViewportPoint);

  detail::TNodeStore fStore;
  TVTHeader* fHeader = nullptr; // Owned as a QObject child.
  /// The tree's accessible interface while one was made (an accessibility
  /// client asked); owned by Qt's cache, which sets and clears this.
  detail::TVirtualTreeAccessible* fAccessible = nullptr;
  const TVirtualTreeImages* fImages = nullptr;
  TVTColors fColors;
  TVTAutoOptions fAutoOptions;
  TVTSelectionOptions fSelectionOptions;
  TVTPaintOptions fPaintOptions;
  TVTMiscOptions fMiscOptions;
  TVTIncrementalSearch fIncrementalSearch = TVTIncrementalSearch::isVisibleOnly;
  int fIncrementalSearchTimeout = 1000;
  TDragMode fDragMode = TDragMode::dmManual;
  Qt::DropActions fDragOperations = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
  int fDefaultNodeHeight = 18;
  int fIndent = 18;
  int fMargin = 4;
  int fTextMargin = 4;

  // The running in-place edit: its field (a child of the viewport), node,
  // column and the text it started with.
  QWidget* fEditor = nullptr;
  TVirtualNode* fEditNode = nullptr;
  TColumnIndex fEditColumn = 0;
  std::string fEditOriginal;

  int fUpdateCount = 0;
  bool fDestroying = false;
  bool fStructurePending = false;
  bool fSortPending = false;
  int fChangeDepth = 0;
  bool fSelectionChangedInScope = false;
  TVirtualNode* fChangedNode = nullptr;
  bool fChangeForMany = false;

  uint32_t fSelectedCount = 0;
  uint32_t fCheckedCount = 0;
  uint64_t fSelectionAge = 0;
  /// The selected nodes, in no order, while there are at most
  /// cListedSelection of them (a key press or a click selects one): finding
  /// them then needs no walk over a million rows. Past that only the nodes'
  /// bits tell, until the selection is empty again.
  static constexpr size_t cListedSelection = 1024;
  std::vector<TVirtualNode*> fSelectionList;
  bool fSelectionListed = true;
  /// fSelectionList in tree order, made when asked for and kept until the
  /// list changes or the nodes move: a walk by GetNextSelected then costs
  /// one step per node instead of a look at the whole list.
  mutable std::vector<TVirtualNode*> fSelectionOrder;
  mutable bool fSelectionOrderValid = false;
  mutable uint64_t fSelectionOrderAge = 0; // the store's order age it was made at
  mutable size_t fSelectionOrderHint = 0;  // where the last answer stood
  TVirtualNode* fFocusedNode = nullptr;
  TColumnIndex fFocusedColumn = NoColumn;
  TVirtualNode* fAnchorNode = nullptr; // Where Shift ranges start.
  TVirtualNode* fHotNode = nullptr;
  TVirtualNode* fDropTargetNode = nullptr;
  const QMimeData* fCurrentDragData = nullptr; // Owned by the drag.
  TDropMode fDropMode = TDropMode::dmNowhere;
  Qt::DropActions fLastDragOverEffects;

  // Mouse gestures.
  TVirtualNode* fPressNode = nullptr; // Pressed on a selected node: the drag candidate.
  QPoint fPressPoint;
  bool fPressReduceSelection = false;
  bool fRubberBandActive = false;
  QPoint fRubberBandStart; // Content coordinates.
  QPoint fRubberBandEnd;
  std::vector<TVirtualNode*> fRubberBandBase; // Selection before a Ctrl band.

  // Type-ahead.
  std::string fSearchBuffer;
  int64_t fLastSearchMs = 0;

  QImage fPlusBM, fHotPlusBM, fPlusSelectedHotBM, fMinusBM, fHotMinusBM, fMinusSelectedHotBM;
  QSize fButtonBitmapSize;

  // Paint scratch, kept so that painting allocates nothing it could keep.
  std::string fTextBuffer;
  QString fCellText;
  QStringDecoder fDecoder{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless};
  std::vector<TColumnIndex> fPaintColumns;
  // The last full paint of the viewport showed fewer rows than fit.
  bool fPaintedShortPage = true;
  uint32_t fPaintedRows = 0;
  bool fNewRowsPaintPosted = false;
  // The measures of one font at one resolution, for CellTextSurelyFits.
  QFont fAdvanceFont;
  int fAdvanceDpi = 0;
  std::vector<float> fAdvances; // Per Latin-1 character; empty until needed.
  bool fFirstPaintPreparePosted = false;
  qreal fAdvanceAscent = 0;
  qreal fAdvanceDescent = 0;
  // Cell texts laid out once in fAdvanceFont, by text: the rows painted
  // again (the next paint of the same page, a hover, a selection) and the
  // texts that repeat down a column (folders, dates, types) are not shaped
  // anew. Emptied with the advance table, and when it grows past its bound.
  QHash<QString, QStaticText> fShapedTexts;
  // The elided forms of cell texts too wide for their cells, by text, for
  // the width and mode they were elided to; emptied as fShapedTexts.
  struct TElidedText {
    int Width = 0;
    Qt::TextElideMode Mode = Qt::ElideRight;
    QString Text;
    bool Plain = false;
  };
  QHash<QString, TElidedText> fElidedTexts;
};

template <typename F> void TVirtualStringTree::ForEachMadeNode(F&& pVisit) {
  for (TVirtualNode* node = fStore.NextMade(fStore.Root()); node; node = fStore.NextMade(node))
    if (!pVisit(node))
      return;
}

} // namespace norvane
