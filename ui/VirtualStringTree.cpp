// The virtual tree: painting, keyboard, mouse, type-ahead and drag and drop
// over the node store (see VirtualStringTree.h); its header and columns are
// in VirtualTreeHeader.cpp.
#include "ui/VirtualStringTree.h"

#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "platform/LargeMemory.h"
#include "ui/Clock.h"
#include "ui/detail/CheckBoxStyle.h"
#include "ui/detail/VirtualTreeAccessible.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDrag>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QTransform>
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>

namespace norvane {

namespace {

// Looks at the node's own two flags only, not at closed or hidden ancestors. The flags are
// separate so that ending a filter does not bring back a node that was hidden through
// SetIsVisible.
bool IsHidden(const TVirtualNode* pNode) {
  return pNode->Has(TVirtualNodeState::vsHidden) || pNode->Has(TVirtualNodeState::vsFiltered);
}

// Picks the single action that setDropAction needs from a set of effects. The proposed one wins if
// the set holds it; otherwise copy, move and link are tried in that order, so move and link with
// copy proposed gives move. An empty set gives IgnoreAction.
Qt::DropAction PreferredAction(Qt::DropActions pEffects, Qt::DropAction pProposed) {
  if (pEffects.testFlag(pProposed))
    return pProposed;
  for (Qt::DropAction action : {Qt::CopyAction, Qt::MoveAction, Qt::LinkAction})
    if (pEffects.testFlag(action))
      return action;
  return Qt::IgnoreAction;
}

QColor Blend(const QColor& pTop, const QColor& pBottom, double pTopShare) {
  return QColor::fromRgbF(pTop.redF() * pTopShare + pBottom.redF() * (1 - pTopShare),
                          pTop.greenF() * pTopShare + pBottom.greenF() * (1 - pTopShare),
                          pTop.blueF() * pTopShare + pBottom.blueF() * (1 - pTopShare));
}

} // namespace

// --- Images -------------------------------------------------------------------

TIconTreeImages::TIconTreeImages(std::vector<QIcon> pIcons, QSize pSize)
    : fIcons(std::move(pIcons)), fSize(pSize) {}

// An index outside the list, such as the -1 with which the callers of OnGetImageIndex start, draws
// nothing.
void TIconTreeImages::Draw(QPainter& pPainter, const QRect& pTarget, int pIndex,
                           bool pGhosted) const {
  if (pIndex < 0 || pIndex >= Count())
    return;
  fIcons[static_cast<size_t>(pIndex)].paint(&pPainter, pTarget, Qt::AlignCenter,
                                            pGhosted ? QIcon::Disabled : QIcon::Normal);
}

// --- Tree: construction ---------------------------------------------------------------

TVirtualStringTree::TVirtualStringTree(QWidget* pParent)
    : TVirtualStringTree(pParent, [](TVirtualStringTree& pTree) { return new TVTHeader(pTree); }) {}

// The factory decides which kind of header the tree gets; the other constructor passes one that
// makes a plain TVTHeader. It is called with a tree still under construction, whose fHeader is not
// set yet.
TVirtualStringTree::TVirtualStringTree(QWidget* pParent, const THeaderFactory& pHeaderFactory)
    : QAbstractScrollArea(pParent) {
  Construct(pHeaderFactory);
}

TVirtualStringTree::~TVirtualStringTree() {
  // The nodes go first, while OnFreeNode may still read the tree. Their
  // selection ending with the tree is no change to tell: a handler of
  // OnChange may already be gone with the tree's owner.
  fDestroying = true;
  fStore.Clear();
  // Comes last, because NodeFreed still uses fAccessible while the nodes are being freed.
  if (fAccessible)
    fAccessible->TreeDestroyed();
}

void TVirtualStringTree::Construct(const THeaderFactory& pHeaderFactory) {
  fAutoOptions = {TVTAutoOption::toAutoDropExpand,     TVTAutoOption::toAutoTristateTracking,
                  TVTAutoOption::toAutoScrollOnExpand, TVTAutoOption::toAutoDeleteMovedNodes,
                  TVTAutoOption::toAutoChangeScale,    TVTAutoOption::toAutoSort};
  fPaintOptions = {TVTPaintOption::toShowButtons,   TVTPaintOption::toShowDropmark,
                   TVTPaintOption::toShowTreeLines, TVTPaintOption::toShowRoot,
                   TVTPaintOption::toThemeAware,    TVTPaintOption::toUseBlendedImages};
  fMiscOptions = {TVTMiscOption::toAcceptOLEDrop, TVTMiscOption::toFullRepaintOnResize,
                  TVTMiscOption::toInitOnSave,    TVTMiscOption::toToggleOnDblClick,
                  TVTMiscOption::toWheelPanning,  TVTMiscOption::toEditOnClick};
  // Both hooks are in place before a node can exist. The handler of the tree's OnFreeNode is
  // looked up at each call, so it may be set or replaced later; OnRecordFreed leads to NodeFreed,
  // which drops the tree's own pointers to the node.
  fStore.OnFreeNode = [this](TVirtualNode* pNode) {
    if (OnFreeNode)
      OnFreeNode(*this, pNode);
  };
  fStore.OnRecordFreed = [this](TVirtualNode* pNode) { NodeFreed(pNode); };
  detail::InstallVirtualTreeAccessibleFactory();
  // fHeader is set only when the factory returns. HeaderChanged, UpdateHeaderGeometry and
  // UpdateScrollBars return early until then, which is why the last two are called again at the
  // end of this method.
  fHeader = pHeaderFactory(*this);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setMouseTracking(true);
  viewport()->setAcceptDrops(true);
  // Qt no longer clears the viewport before painting. paintEvent must therefore fill the whole
  // dirty rectangle itself, or old pixels would stay visible.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAutoFillBackground(false);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  UpdateHeaderGeometry();
  UpdateScrollBars();
}

// Removes the traces of a node whose record is about to go: counts, selection list, rubber band
// base and the pointers for focus, anchor, hot row, drop target and press. A new member that holds
// a node pointer must be reset here too, or it dangles. The focus is cleared directly, so
// OnFocusChanged is not raised. OnFreeRecord comes last, when the tree no longer refers to the
// node.
void TVirtualStringTree::NodeFreed(TVirtualNode* pNode) {
  if (pNode->CheckState == TCheckState::csCheckedNormal)
    --fCheckedCount;
  // An edit must never end on another item that took the node's place.
  if (pNode == fEditNode)
    FinishEditNode(false);
  if (pNode->Has(TVirtualNodeState::vsSelected)) {
    // The count goes down before NoteSelection, which reads it and empties the list at zero.
    // SelectionChanged gets null instead of the node, so that a later OnChange is not handed a
    // pointer to a freed record.
    --fSelectedCount;
    NoteSelection(pNode, false);
    if (!fDestroying)
      SelectionChanged(nullptr);
  }
  if (pNode == fFocusedNode)
    fFocusedNode = nullptr;
  if (pNode == fAnchorNode)
    fAnchorNode = nullptr;
  if (pNode == fHotNode)
    fHotNode = nullptr;
  if (pNode == fDropTargetNode)
    fDropTargetNode = nullptr;
  if (pNode == fPressNode)
    fPressNode = nullptr;
  // UpdateRubberBand selects these nodes again at each mouse move, so a freed one must not stay
  // among them.
  if (!fRubberBandBase.empty())
    fRubberBandBase.erase(std::remove(fRubberBandBase.begin(), fRubberBandBase.end(), pNode),
                          fRubberBandBase.end());
  if (fAccessible)
    fAccessible->NodeFreed(pNode);
  if (OnFreeRecord)
    OnFreeRecord(*this, pNode);
}

void TVirtualStringTree::SetNodeDataSize(size_t pSize) {
  detail::TNodeDataLayout layout;
  layout.Size = pSize;
  fStore.SetDataLayout(layout);
}

// --- Structure ---------------------------------------------------------------------------

void TVirtualStringTree::StructureChanged() {
  // Within an update the change is only noted. EndUpdate then sets the scroll bars and informs the
  // accessibility side once, however many changes were reported in between.
  if (fUpdateCount > 0) {
    fStructurePending = true;
    return;
  }
  UpdateScrollBars();
  viewport()->update();
  PaintNewRowsSoon();
  detail::TVirtualTreeAccessible::RowsChanged(*this);
}

namespace {

// Taken from Qt at run time, so that the number cannot clash with another event type registered in
// the process.
const QEvent::Type cPaintNewRowsEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

// Acts only if the last full paint left room below its rows and the store has more rows now: a
// page for 30 rows that showed 5 gets the new ones quickly, while a page already full gains
// nothing from it. The flag keeps one event in the queue, however many nodes are added before it
// is handled.
void TVirtualStringTree::PaintNewRowsSoon() {
  if (!fPaintedShortPage || fNewRowsPaintPosted || fStore.RowCount() <= fPaintedRows ||
      !isVisible())
    return;
  // Posted rather than painted here: the caller may still be giving the
  // new rows their data.
  fNewRowsPaintPosted = true;
  QCoreApplication::postEvent(this, new QEvent(cPaintNewRowsEvent), Qt::HighEventPriority);
}

// Shows the first page of a long filling before its EndUpdate. While a sort is pending nothing is
// painted, as the rows would appear in an order about to change.
void TVirtualStringTree::PaintNewRowsWithinUpdate() {
  if (fUpdateCount == 0 || fSortPending || !fPaintedShortPage ||
      fStore.RowCount() <= fPaintedRows || !isVisible())
    return;
  // BeginUpdate switched the viewport's updates off, so they are on just for this one paint. It
  // has to be repaint, which paints before it returns; a mere update request would find the
  // updates off again.
  viewport()->setUpdatesEnabled(true);
  // The scroll range the new rows need; EndUpdate sets it once more.
  if (fStructurePending)
    UpdateScrollBars();
  viewport()->repaint();
  viewport()->setUpdatesEnabled(false);
}

bool TVirtualStringTree::event(QEvent* pEvent) {
  if (pEvent->type() == cPaintNewRowsEvent) {
    // Reset first, so that rows added while painting can post the next event. If an update has
    // begun since the posting, nothing is painted here, because EndUpdate repaints the viewport
    // anyway.
    fNewRowsPaintPosted = false;
    if (fUpdateCount == 0 && isVisible() && viewport()->updatesEnabled())
      viewport()->repaint();
    return true;
  }
  return QAbstractScrollArea::event(pEvent);
}

void TVirtualStringTree::SetChildOrder(TVirtualNode* pParent, std::vector<TVirtualNode*> pOrder) {
  fStore.SetChildOrder(pParent ? pParent : fStore.Root(),
                       detail::TNodeList(pOrder.begin(), pOrder.end()));
  StructureChanged();
}

void TVirtualStringTree::SetRootNodeCount(uint32_t pCount) {
  SetChildCount(nullptr, pCount);
}

uint32_t TVirtualStringTree::ChildCount(const TVirtualNode* pNode) const {
  return pNode ? pNode->ChildCount : fStore.Root()->ChildCount;
}

// Null stands for the root. Only growth asks for a sort, since taking children away leaves the
// others in order. The change scope joins the selection changes of all children freed here into
// one OnChange.
void TVirtualStringTree::SetChildCount(TVirtualNode* pNode, uint32_t pCount) {
  TVirtualNode* node = pNode ? pNode : fStore.Root();
  TChangeScope scope(*this);
  const uint32_t old = node->ChildCount;
  fStore.SetChildCount(node, pCount);
  StructureChanged();
  if (pCount > old)
    AutoSortChildren(node);
}

// Needs three things: toAutoSort, a handler that compares nodes or gives keys, and a valid sort
// column. During an update one flag stands for any number of insertions, so adding 1000 nodes
// costs one sort and not 1000.
void TVirtualStringTree::AutoSortChildren(TVirtualNode* pParent) {
  if (!fAutoOptions.Contains(TVTAutoOption::toAutoSort) || (!OnCompareNodes && !OnGetSortKey) ||
      !fHeader->Columns().IsValidColumn(fHeader->SortColumn()))
    return;
  if (fUpdateCount > 0)
    fSortPending = true; // the whole tree is sorted at the end of the update
  else
    Sort(pParent, fHeader->SortColumn(), fHeader->SortDirection(), true);
}

TVirtualNode* TVirtualStringTree::AddChild(TVirtualNode* pParent) {
  TVirtualNode* parent = pParent ? pParent : fStore.Root();
  return InsertNode(parent, parent->ChildCount);
}

void TVirtualStringTree::AddChildren(TVirtualNode* pParent, uint32_t pCount, TVirtualNode** pMade,
                                     uint32_t* pNumbers) {
  if (pCount == 0)
    return;
  TVirtualNode* parent = pParent ? pParent : fStore.Root();
  // Children that the parent has only announced are made first, so that the new ones come after
  // them. The root is left out because its children are never asked for.
  if (parent != fStore.Root())
    EnsureChildrenKnown(parent);
  fStore.AppendChildren(parent, pCount, pMade, pNumbers);
  StructureChanged();
  AutoSortChildren(parent);
}

void TVirtualStringTree::ReserveChildren(TVirtualNode* pParent, uint32_t pMore) {
  TVirtualNode* parent = pParent ? pParent : fStore.Root();
  if (parent != fStore.Root())
    EnsureChildrenKnown(parent);
  // The sum is formed in 64 bits and capped. In 32 bits, 4,000,000,000 children plus 500,000,000
  // more would wrap round to 205,032,704; here the request becomes UINT32_MAX.
  fStore.ReserveChildren(parent, static_cast<uint32_t>(std::min<uint64_t>(
                                     uint64_t{parent->ChildCount} + pMore, UINT32_MAX)));
  fStore.ReserveRecords(pMore);
}

// The returned node is the new one even if an automatic sort has moved it, so its Index may differ
// from pIndex afterwards. Outside an update each call updates the scroll bars and may sort, so
// many insertions belong between BeginUpdate and EndUpdate.
TVirtualNode* TVirtualStringTree::InsertNode(TVirtualNode* pParent, uint32_t pIndex) {
  TVirtualNode* parent = pParent ? pParent : fStore.Root();
  if (parent != fStore.Root())
    EnsureChildrenKnown(parent);
  TVirtualNode* node = fStore.InsertChild(parent, pIndex);
  StructureChanged();
  AutoSortChildren(parent);
  return node;
}

void TVirtualStringTree::DeleteNode(TVirtualNode* pNode) {
  if (!pNode)
    return;
  TChangeScope scope(*this);
  fStore.Delete(pNode);
  StructureChanged();
}

// Deleting several selected nodes within one change scope raises OnChange once, with null as its
// node.
void TVirtualStringTree::DeleteNodes(const std::vector<TVirtualNode*>& pNodes) {
  if (pNodes.empty())
    return;
  TChangeScope scope(*this);
  fStore.DeleteMany(pNodes);
  StructureChanged();
}

// GetSelectedNodes returns a copy. That matters here, because freeing the nodes alters
// fSelectionList while the deletion is still going through them. Selected nodes inside closed
// parents are deleted as well.
void TVirtualStringTree::DeleteSelectedNodes() {
  DeleteNodes(GetSelectedNodes());
}

void TVirtualStringTree::Clear() {
  TChangeScope scope(*this);
  fStore.Clear();
  // Nodes reported through NodeFreed have already left the selection. What follows sets its state
  // outright, so that it is empty and listed again in any case; the age moves on only if something
  // was still counted.
  if (fSelectedCount > 0)
    ++fSelectionAge;
  fSelectedCount = 0;
  fSelectionList.clear();
  fSelectionListed = true;
  fSelectionOrderValid = false;
  fSearchBuffer.clear();
  verticalScrollBar()->setValue(0);
  StructureChanged();
}

// Each node below the root is counted once, in its parent's ChildCount, which includes children
// the store has counted but not made. A root with 3 children, one of which has 2, gives 3 + 2 = 5.
// The cast is needed only because ForEachRecord is not const; the callback just reads.
uint32_t TVirtualStringTree::TotalCount() const {
  uint32_t count = fStore.Root()->ChildCount;
  const_cast<detail::TNodeStore&>(fStore).ForEachRecord(
      [&count](TVirtualNode* pNode) { count += pNode->ChildCount; });
  return count;
}

// Top-level nodes hang below the store's root, which has no parent itself. The test of the
// grandparent recognises them and returns null, so null means the top level here just as a null
// parent means the root in the methods that insert.
TVirtualNode* TVirtualStringTree::NodeParent(const TVirtualNode* pNode) const {
  if (!pNode || !pNode->Parent || !pNode->Parent->Parent)
    return nullptr;
  return pNode->Parent;
}

uint32_t TVirtualStringTree::GetNodeLevel(const TVirtualNode* pNode) const {
  return pNode ? detail::TNodeStore::Level(pNode) : 0;
}

// --- Navigation -----------------------------------------------------------------------------

void TVirtualStringTree::InitNode(TVirtualNode* pNode) {
  if (!pNode || !pNode->Parent || pNode->Has(TVirtualNodeState::vsInitialized))
    return;
  // Set before OnInitNode runs, so that a handler which navigates to this node or reads its text
  // does not start the initialisation again.
  pNode->Set(TVirtualNodeState::vsInitialized, true);
  TVirtualNodeInitStates states;
  // The handler starts from what is already known about children, so it can keep the claim by
  // doing nothing or take it away.
  if (pNode->Has(TVirtualNodeState::vsHasChildren))
    states.Include(TVirtualNodeInitState::ivsHasChildren);
  if (OnInitNode)
    OnInitNode(*this, NodeParent(pNode), pNode, states);
  // If the handler has added children itself, they speak for themselves and the announced flag is
  // left alone.
  if (pNode->ChildCount == 0)
    pNode->Set(TVirtualNodeState::vsHasChildren,
               states.Contains(TVirtualNodeInitState::ivsHasChildren));
  if (states.Contains(TVirtualNodeInitState::ivsDisabled))
    pNode->Set(TVirtualNodeState::vsDisabled, true);
  bool rowsChanged = false;
  if (states.Contains(TVirtualNodeInitState::ivsHidden)) {
    // Hiding goes through the store, unlike the plain flag for vsDisabled, since it changes which
    // rows exist. The row change is reported once, at the end, for all three states that can cause
    // it.
    fStore.SetHiddenState(pNode, TVirtualNodeState::vsHidden, true);
    rowsChanged = true;
  }
  if (states.Contains(TVirtualNodeInitState::ivsFiltered)) {
    fStore.SetHiddenState(pNode, TVirtualNodeState::vsFiltered, true);
    rowsChanged = true;
  }
  if (states.Contains(TVirtualNodeInitState::ivsSelected)) {
    TChangeScope scope(*this);
    SetSelectedBit(pNode, true);
  }
  if (states.Contains(TVirtualNodeInitState::ivsExpanded)) {
    // SetExpanded calls InitNode again, which returns at once because the flag is already set. The
    // expansion raises the same events as one made by the user.
    SetExpanded(pNode, true);
    rowsChanged = true;
  }
  if (rowsChanged)
    StructureChanged();
}

TVirtualNode* TVirtualStringTree::GetFirst() {
  TVirtualNode* node = fStore.FirstChild(fStore.Root());
  InitNode(node);
  return node;
}

// Like the other walkers, initialises the node it returns, so a complete walk runs OnInitNode for
// each node passed. It does not ask for announced children: a node whose children are not known
// yet is passed without them.
TVirtualNode* TVirtualStringTree::GetNext(TVirtualNode* pNode) {
  if (!pNode)
    return nullptr;
  TVirtualNode* node = fStore.Next(pNode);
  InitNode(node);
  return node;
}

TVirtualNode* TVirtualStringTree::GetLast() {
  TVirtualNode* node = fStore.Last();
  InitNode(node);
  return node;
}

// Asks OnInitChildren for the number of children the first time they are needed: when the node is
// opened, when its first or last child is requested, or when a child is added. Without a handler
// the number is 0. SetHasChildren can clear vsChildrenKnown to have the question asked again. A
// single child needs no sort.
void TVirtualStringTree::EnsureChildrenKnown(TVirtualNode* pNode) {
  if (!pNode || !pNode->Parent || pNode->Has(TVirtualNodeState::vsChildrenKnown) ||
      !pNode->Has(TVirtualNodeState::vsHasChildren))
    return;
  uint32_t count = 0;
  if (OnInitChildren)
    OnInitChildren(*this, pNode, count);
  fStore.SetChildCount(pNode, count);
  StructureChanged();
  if (count > 1)
    AutoSortChildren(pNode);
}

// The order matters: InitNode may announce children through ivsHasChildren, and
// EnsureChildrenKnown asks for them only if they have been announced. For the root both calls
// return at once, as it has no parent.
TVirtualNode* TVirtualStringTree::GetFirstChild(TVirtualNode* pNode) {
  TVirtualNode* parent = pNode ? pNode : fStore.Root();
  InitNode(parent);
  EnsureChildrenKnown(parent);
  TVirtualNode* node = fStore.FirstChild(parent);
  InitNode(node);
  return node;
}

TVirtualNode* TVirtualStringTree::GetLastChild(TVirtualNode* pNode) {
  TVirtualNode* parent = pNode ? pNode : fStore.Root();
  InitNode(parent);
  EnsureChildrenKnown(parent);
  TVirtualNode* node = fStore.LastChild(parent);
  InitNode(node);
  return node;
}

TVirtualNode* TVirtualStringTree::GetNextSibling(TVirtualNode* pNode) {
  if (!pNode)
    return nullptr;
  TVirtualNode* node = fStore.NextSibling(pNode);
  InitNode(node);
  return node;
}

TVirtualNode* TVirtualStringTree::GetPreviousSibling(TVirtualNode* pNode) {
  if (!pNode)
    return nullptr;
  TVirtualNode* node = fStore.PrevSibling(pNode);
  InitNode(node);
  return node;
}

TVirtualNode* TVirtualStringTree::ShownNodeAtRow(uint32_t pRow) {
  // Initialising a node may hide or expand it, which moves the rows: ask
  // again until the node of the row is an initialised one.
  for (;;) {
    // If the node at row 4 hides itself while it is initialised, the next turn finds the node that
    // has moved up to row 4. Each turn initialises one more node, and if too few rows remain the
    // answer is null.
    TVirtualNode* node = fStore.NodeAtRow(pRow);
    if (!node || node->Has(TVirtualNodeState::vsInitialized))
      return node;
    InitNode(node);
  }
}

// pNode itself may be the result. Each sibling is initialised before it is tested, because
// OnInitNode may hide it.
TVirtualNode* TVirtualStringTree::FirstShownFrom(TVirtualNode* pNode) {
  for (TVirtualNode* node = pNode; node; node = fStore.NextSibling(node)) {
    InitNode(node);
    if (!IsHidden(node))
      return node;
  }
  return nullptr;
}

// Finds the row below without row numbers: into the children of an open node, else to the next
// sibling, else to the next sibling of the nearest ancestor that has one. pNode must have a row
// itself, which GetNextVisible checks; loops that begin at a shown node may call this directly.
TVirtualNode* TVirtualStringTree::NextShown(TVirtualNode* pNode) {
  if (!pNode)
    return nullptr;
  // If all children of an open node are hidden, the search goes on with its siblings below.
  if (pNode->Has(TVirtualNodeState::vsExpanded) && pNode->ChildCount > 0)
    if (TVirtualNode* child = FirstShownFrom(fStore.Child(pNode, 0)))
      return child;
  for (TVirtualNode* node = pNode; node->Parent; node = node->Parent)
    if (node->Index + 1 < node->Parent->ChildCount)
      if (TVirtualNode* sibling = FirstShownFrom(fStore.Child(node->Parent, node->Index + 1)))
        return sibling;
  return nullptr;
}

TVirtualNode* TVirtualStringTree::GetFirstVisible() {
  return ShownNodeAtRow(0);
}

TVirtualNode* TVirtualStringTree::GetNextVisible(TVirtualNode* pNode) {
  if (!pNode || !fStore.IsShown(pNode))
    return nullptr;
  return NextShown(pNode);
}

TVirtualNode* TVirtualStringTree::GetPreviousVisible(TVirtualNode* pNode) {
  // A row number at or past RowCount means that the node has no row, and row 0 has none above it.
  // Both cases give null.
  const uint32_t row = fStore.RowOf(pNode);
  if (row == 0 || row >= fStore.RowCount())
    return nullptr;
  return ShownNodeAtRow(row - 1);
}

TVirtualNode* TVirtualStringTree::NodeAtRow(uint32_t pRow) {
  return ShownNodeAtRow(pRow);
}

uint32_t TVirtualStringTree::RowOfNode(const TVirtualNode* pNode) {
  return fStore.RowOf(pNode);
}

TVirtualNode* TVirtualStringTree::GetFirstSelected() {
  if (fSelectedCount == 0)
    return nullptr;
  // The root serves as the node before all others, so the search after it finds the first selected
  // one.
  return GetNextSelected(fStore.Root());
}

TVirtualNode* TVirtualStringTree::GetNextSelected(TVirtualNode* pNode) {
  if (!pNode || fSelectedCount == 0)
    return nullptr;
  // While the selection is small enough to be listed, the next node comes from the sorted list.
  // Otherwise the made nodes are walked; a node that the store has only counted cannot be
  // selected.
  if (fSelectionListed)
    return FirstListedAfter(pNode);
  for (TVirtualNode* node = fStore.NextMade(pNode); node; node = fStore.NextMade(node))
    if (node->Has(TVirtualNodeState::vsSelected))
      return node;
  return nullptr;
}

std::vector<TVirtualNode*> TVirtualStringTree::GetSelectedNodes() {
  std::vector<TVirtualNode*> result;
  if (fSelectedCount == 0)
    return result;
  if (fSelectionListed)
    return ListedSelectionInOrder();
  result.reserve(fSelectedCount);
  ForEachMadeNode([&](TVirtualNode* pNode) {
    if (pNode->Has(TVirtualNodeState::vsSelected))
      result.push_back(pNode);
    // Ends the walk once as many nodes are found as are selected, so a selection near the top does
    // not cost a pass over a long tree.
    return result.size() < fSelectedCount;
  });
  return result;
}

// fSelectionList is in no useful order, so a sorted copy is kept. It is rebuilt after a change of
// the selection or when the store's order age has moved. Its pointers stay valid because a freed
// selected node passes through NoteSelection, which marks the copy as outdated.
const std::vector<TVirtualNode*>& TVirtualStringTree::ListedSelectionInOrder() const {
  if (!fSelectionOrderValid || fSelectionOrderAge != fStore.OrderAge()) {
    fSelectionOrder = fSelectionList;
    std::sort(fSelectionOrder.begin(), fSelectionOrder.end(), TreeOrderLess);
    fSelectionOrderValid = true;
    fSelectionOrderAge = fStore.OrderAge();
    fSelectionOrderHint = 0;
  }
  return fSelectionOrder;
}

TVirtualNode* TVirtualStringTree::FirstListedAfter(const TVirtualNode* pAfter) const {
  const std::vector<TVirtualNode*>& order = ListedSelectionInOrder();
  // A walk asks for the node after the one it was given last.
  size_t next;
  // Makes a loop over GetNextSelected cheap. With B, D and F selected, asking after B at place 0
  // gives D and moves the hint to 1. A node that is not at the hint, selected or not, is placed by
  // a binary search: asking after C also gives D.
  if (fSelectionOrderHint < order.size() && order[fSelectionOrderHint] == pAfter)
    next = fSelectionOrderHint + 1;
  else
    next = static_cast<size_t>(std::upper_bound(order.begin(), order.end(), pAfter, TreeOrderLess) -
                               order.begin());
  if (next >= order.size())
    return nullptr;
  fSelectionOrderHint = next;
  return order[next];
}

// Orders nodes as a fully opened tree shows them, parents before their children. The deeper node
// is first lifted to the level of the other; then both climb until they share a parent, where
// Index decides. The node at path 1.4.2 is lifted to 1.4 and so comes after 1.3. A node is not
// less than itself, which std::sort requires.
bool TVirtualStringTree::TreeOrderLess(const TVirtualNode* pA, const TVirtualNode* pB) {
  if (pA == pB)
    return false;
  // The root has no parent and comes before everything.
  const auto depth = [](const TVirtualNode* pNode) {
    uint32_t levels = 0;
    for (; pNode->Parent; pNode = pNode->Parent)
      ++levels;
    return levels;
  };
  const uint32_t depthA = depth(pA);
  const uint32_t depthB = depth(pB);
  const TVirtualNode* a = pA;
  const TVirtualNode* b = pB;
  for (uint32_t i = depthA; i > depthB; --i)
    a = a->Parent;
  for (uint32_t i = depthB; i > depthA; --i)
    b = b->Parent;
  if (a == b)
    return depthA < depthB; // one is the other's ancestor
  while (a->Parent != b->Parent) {
    a = a->Parent;
    b = b->Parent;
  }
  return a->Index < b->Index;
}

// --- Node states -------------------------------------------------------------------------------

bool TVirtualStringTree::Expanded(const TVirtualNode* pNode) const {
  return pNode && pNode->Has(TVirtualNodeState::vsExpanded);
}

void TVirtualStringTree::SetExpanded(TVirtualNode* pNode, bool pExpanded) {
  if (!pNode || !pNode->Parent)
    return;
  // Comes before the comparison with the present state, because initialising may already open the
  // node or announce its children.
  InitNode(pNode);
  if (pExpanded == Expanded(pNode))
    return;
  bool allowed = true;
  if (pExpanded) {
    if (!HasChildren(pNode))
      return;
    if (OnExpanding)
      OnExpanding(*this, pNode, allowed);
    if (!allowed)
      return;
    EnsureChildrenKnown(pNode);
    // A node can announce children and then turn out to have none. It stays closed, and OnExpanded
    // is not raised.
    if (pNode->ChildCount == 0)
      return;
    fStore.SetExpanded(pNode, true);
    StructureChanged();
    if (OnExpanded)
      OnExpanded(*this, pNode);
    return;
  }
  // Closing deselects nothing: selected nodes below stay selected without having a row. Only the
  // focus is moved up to the closing node, which raises OnFocusChanged before OnCollapsed.
  if (OnCollapsing)
    OnCollapsing(*this, pNode, allowed);
  if (!allowed)
    return;
  fStore.SetExpanded(pNode, false);
  // The focus does not stay on a row that is gone.
  for (const TVirtualNode* up = fFocusedNode ? fFocusedNode->Parent : nullptr; up; up = up->Parent)
    if (up == pNode) {
      SetFocusedNode(pNode);
      break;
    }
  StructureChanged();
  if (OnCollapsed)
    OnCollapsed(*this, pNode);
}

void TVirtualStringTree::ToggleNode(TVirtualNode* pNode) {
  if (pNode)
    SetExpanded(pNode, !Expanded(pNode));
}

void TVirtualStringTree::FullExpand(TVirtualNode* pNode) {
  TVirtualNode* start = pNode ? pNode : fStore.FirstChild(fStore.Root());
  if (!start)
    return;
  // Fixed before anything is opened: the node after the subtree stays the same, however many
  // children appear inside it. Null means to go on to the end of the tree. The walk also reaches
  // children that SetExpanded has just made, since the next node is asked for afterwards.
  TVirtualNode* stop = pNode ? fStore.NextAfterSubtree(pNode) : nullptr;
  BeginUpdate();
  for (TVirtualNode* node = start; node && node != stop; node = fStore.Next(node)) {
    InitNode(node);
    if (HasChildren(node) && !Expanded(node))
      SetExpanded(node, true);
  }
  EndUpdate();
}

// Also true for a node that has only announced children, which is why it gets a button before
// OnInitChildren has run.
bool TVirtualStringTree::HasChildren(const TVirtualNode* pNode) const {
  return pNode && (pNode->ChildCount > 0 || pNode->Has(TVirtualNodeState::vsHasChildren));
}

// Taking the claim away deletes the children that exist. Setting it on a node without children
// clears vsChildrenKnown, so calling this with false and then true makes the next expansion ask
// OnInitChildren afresh.
void TVirtualStringTree::SetHasChildren(TVirtualNode* pNode, bool pValue) {
  if (!pNode || !pNode->Parent)
    return;
  if (!pValue && pNode->ChildCount > 0) {
    TChangeScope scope(*this);
    fStore.SetChildCount(pNode, 0);
  }
  pNode->Set(TVirtualNodeState::vsHasChildren, pValue);
  if (pValue && pNode->ChildCount == 0)
    pNode->Set(TVirtualNodeState::vsChildrenKnown, false);
  StructureChanged();
}

// Tells only whether the node itself is hidden by vsHidden. A filtered node, or one inside a
// closed parent, still counts as visible here; FullyVisible tells whether it really has a row.
bool TVirtualStringTree::IsVisible(const TVirtualNode* pNode) const {
  return pNode && !pNode->Has(TVirtualNodeState::vsHidden);
}

void TVirtualStringTree::SetIsVisible(TVirtualNode* pNode, bool pVisible) {
  if (!pNode || IsVisible(pNode) == pVisible)
    return;
  fStore.SetHiddenState(pNode, TVirtualNodeState::vsHidden, !pVisible);
  StructureChanged();
}

bool TVirtualStringTree::IsFiltered(const TVirtualNode* pNode) const {
  return pNode && pNode->Has(TVirtualNodeState::vsFiltered);
}

void TVirtualStringTree::SetIsFiltered(TVirtualNode* pNode, bool pFiltered) {
  if (!pNode || IsFiltered(pNode) == pFiltered)
    return;
  fStore.SetHiddenState(pNode, TVirtualNodeState::vsFiltered, pFiltered);
  StructureChanged();
}

bool TVirtualStringTree::FullyVisible(const TVirtualNode* pNode) const {
  return fStore.IsShown(pNode);
}

bool TVirtualStringTree::IsDisabled(const TVirtualNode* pNode) const {
  return pNode && pNode->Has(TVirtualNodeState::vsDisabled);
}

void TVirtualStringTree::SetIsDisabled(TVirtualNode* pNode, bool pDisabled) {
  if (!pNode)
    return;
  pNode->Set(TVirtualNodeState::vsDisabled, pDisabled);
  InvalidateNode(pNode);
}

bool TVirtualStringTree::IsInitialized(const TVirtualNode* pNode) const {
  return pNode && pNode->Has(TVirtualNodeState::vsInitialized);
}

bool TVirtualStringTree::CutOrCopy(const TVirtualNode* pNode) const {
  return pNode && pNode->Has(TVirtualNodeState::vsCutOrCopy);
}

void TVirtualStringTree::SetCutOrCopy(TVirtualNode* pNode, bool pValue) {
  if (!pNode)
    return;
  pNode->Set(TVirtualNodeState::vsCutOrCopy, pValue);
  InvalidateNode(pNode);
}

// --- Selection
// -------------------------------------------------------------------------------------

void TVirtualStringTree::SelectionChanged(TVirtualNode* pNode) {
  // Notes the change and raises OnChange only when no change scope is open. The same node twice
  // remains a change of one node; a second node, or null, turns it into a change of many.
  // Selecting A and then B in one scope gives a single OnChange with null.
  ++fSelectionAge;
  if (!fSelectionChangedInScope) {
    fSelectionChangedInScope = true;
    fChangedNode = pNode;
    fChangeForMany = pNode == nullptr;
  } else if (pNode != fChangedNode) {
    fChangeForMany = true;
  }
  if (fChangeDepth == 0)
    EndChangeScope();
}

// Closes one level and reports at the outermost one only. A depth of 0 is accepted too, as
// SelectionChanged calls this when no scope is open.
void TVirtualStringTree::EndChangeScope() {
  if (fChangeDepth > 0)
    --fChangeDepth;
  if (fChangeDepth > 0 || !fSelectionChangedInScope)
    return;
  viewport()->update();
  if (fUpdateCount > 0)
    return; // told at the end of the update
  // The notes are copied and reset before the handler runs, so that a selection change made inside
  // OnChange is gathered and reported as a new one.
  TVirtualNode* node = fChangeForMany ? nullptr : fChangedNode;
  fSelectionChangedInScope = false;
  fChangedNode = nullptr;
  fChangeForMany = false;
  detail::TVirtualTreeAccessible::SelectionChanged(*this, node);
  if (OnChange)
    OnChange(*this, node);
}

// Keeps flag, count and list in step for one node. A call that would change nothing returns early,
// since counting it would make fSelectedCount wrong. It does not clear other nodes; without
// multi-selection that is the caller's task, as in SetSelected.
void TVirtualStringTree::SetSelectedBit(TVirtualNode* pNode, bool pValue) {
  if (!pNode || !pNode->Parent || pNode->Has(TVirtualNodeState::vsSelected) == pValue)
    return;
  pNode->Set(TVirtualNodeState::vsSelected, pValue);
  if (pValue)
    ++fSelectedCount;
  else
    --fSelectedCount;
  NoteSelection(pNode, pValue);
  SelectionChanged(pNode);
}

// Must be called after fSelectedCount was changed. The list holds up to cListedSelection nodes;
// one more drops it, and it starts again only when the selection is empty, since only then its
// content is known for certain.
void TVirtualStringTree::NoteSelection(TVirtualNode* pNode, bool pSelected) {
  fSelectionOrderValid = false;
  if (fSelectedCount == 0) {
    fSelectionList.clear();
    fSelectionListed = true;
    return;
  }
  if (!fSelectionListed)
    return;
  if (pSelected) {
    if (fSelectionList.size() < cListedSelection) {
      fSelectionList.push_back(pNode);
    } else {
      fSelectionListed = false;
      // Swapping with an empty vector gives the memory back, which clear would keep.
      std::vector<TVirtualNode*>().swap(fSelectionList);
    }
    return;
  }
  // Searched from the back, where the nodes selected last tend to lie. The last entry fills the
  // gap, so nothing else moves; the order of the list does not matter, because
  // ListedSelectionInOrder sorts a copy.
  const auto found = std::find(fSelectionList.rbegin(), fSelectionList.rend(), pNode);
  if (found != fSelectionList.rend()) {
    *found = fSelectionList.back();
    fSelectionList.pop_back();
  }
}

bool TVirtualStringTree::Selected(const TVirtualNode* pNode) const {
  return pNode && pNode->Has(TVirtualNodeState::vsSelected);
}

void TVirtualStringTree::SetSelected(TVirtualNode* pNode, bool pValue) {
  TChangeScope scope(*this);
  // Without multi-selection a newly selected node replaces the old one. A node that is already
  // selected is not cleared and set again, so no change is reported for it.
  if (pValue && !fSelectionOptions.Contains(TVTSelectionOption::toMultiSelect) && !Selected(pNode))
    ClearSelection();
  SetSelectedBit(pNode, pValue);
}

void TVirtualStringTree::ClearSelection() {
  if (fSelectedCount == 0)
    return;
  TChangeScope scope(*this);
  // With a list only its nodes are visited, otherwise each record of the store. Either way the
  // count must be 0 before NoteSelection is called, which then empties the list and starts listing
  // again.
  if (fSelectionListed) {
    for (TVirtualNode* node : fSelectionList)
      node->Set(TVirtualNodeState::vsSelected, false);
    fSelectedCount = 0;
  } else {
    fStore.ForEachRecord([this](TVirtualNode* pNode) {
      if (pNode->Has(TVirtualNodeState::vsSelected)) {
        pNode->Set(TVirtualNodeState::vsSelected, false);
        --fSelectedCount;
      }
    });
  }
  NoteSelection(nullptr, false);
  SelectionChanged(nullptr);
}

void TVirtualStringTree::SelectAll(bool pVisibleOnly) {
  if (!fSelectionOptions.Contains(TVTSelectionOption::toMultiSelect))
    return;
  TChangeScope scope(*this);
  // The visible form takes the rows as shown and leaves out hidden nodes and those in closed
  // parents. The other form walks all nodes the tree has so far, with or without a row.
  if (pVisibleOnly) {
    for (TVirtualNode* node = GetFirstVisible(); node; node = NextShown(node))
      SetSelectedBit(node, true);
  } else {
    for (TVirtualNode* node = GetFirst(); node; node = GetNext(node))
      SetSelectedBit(node, true);
  }
}

// Nodes that the walk does not reach keep their state: with pVisibleOnly a selected node inside a
// closed parent stays selected.
void TVirtualStringTree::InvertSelection(bool pVisibleOnly) {
  if (!fSelectionOptions.Contains(TVTSelectionOption::toMultiSelect))
    return;
  TChangeScope scope(*this);
  if (pVisibleOnly) {
    for (TVirtualNode* node = GetFirstVisible(); node; node = NextShown(node))
      SetSelectedBit(node, !node->Has(TVirtualNodeState::vsSelected));
  } else {
    for (TVirtualNode* node = GetFirst(); node; node = GetNext(node))
      SetSelectedBit(node, !node->Has(TVirtualNodeState::vsSelected));
  }
}

void TVirtualStringTree::SelectRange(TVirtualNode* pFrom, TVirtualNode* pTo, bool pAdd) {
  uint32_t first = fStore.RowOf(pFrom);
  uint32_t last = fStore.RowOf(pTo);
  // An anchor without a row, perhaps because its parent was closed, shrinks the range to pTo. If
  // pTo has no row either, the selection stays as it is. The ends may come in either order: an
  // anchor at row 7 and a target at row 3 select rows 3 to 7.
  if (first >= fStore.RowCount())
    first = last;
  if (last >= fStore.RowCount())
    return;
  if (first > last)
    std::swap(first, last);
  TChangeScope scope(*this);
  if (!pAdd)
    ClearSelection();
  TVirtualNode* node = ShownNodeAtRow(first);
  for (uint32_t row = first; row <= last && node; ++row) {
    SetSelectedBit(node, true);
    node = NextShown(node);
  }
}

// Moves the focus only; the selection is the caller's business. Null takes the focus away. Both
// the old and the new row are repainted, as the focus frame leaves one and appears on the other.
void TVirtualStringTree::SetFocusedNode(TVirtualNode* pNode) {
  if (pNode == fFocusedNode)
    return;
  InvalidateNode(fFocusedNode);
  fFocusedNode = pNode;
  InvalidateNode(pNode);
  detail::TVirtualTreeAccessible::FocusChanged(*this);
  if (OnFocusChanged)
    OnFocusChanged(*this, pNode, fFocusedColumn);
}

void TVirtualStringTree::SetFocusedColumn(TColumnIndex pColumn) {
  if (pColumn == fFocusedColumn)
    return;
  fFocusedColumn = pColumn;
  InvalidateNode(fFocusedNode);
  detail::TVirtualTreeAccessible::FocusChanged(*this);
  if (OnFocusChanged)
    OnFocusChanged(*this, fFocusedNode, pColumn);
}

// --- Check boxes
// ------------------------------------------------------------------------------------

TCheckState TVirtualStringTree::CheckState(const TVirtualNode* pNode) const {
  return pNode ? pNode->CheckState : TCheckState::csUncheckedNormal;
}

void TVirtualStringTree::SetCheckState(TVirtualNode* pNode, TCheckState pState) {
  if (!pNode || !pNode->Parent || pNode->CheckState == pState)
    return;
  TCheckState state = pState;
  bool allowed = true;
  // The handler can refuse the change. What is stored afterwards is state, not pState.
  if (OnChecking)
    OnChecking(*this, pNode, state, allowed);
  if (!allowed)
    return;
  StoreCheckState(pNode, state);
  if (pNode->CheckType == TCheckType::ctRadioButton && CheckKindOf(state) == TCheckKind::ckChecked)
    for (uint32_t i = 0; i < pNode->Parent->ChildCount; ++i) {
      // Only children that exist as records are looked at, so checking one radio button does not
      // make the rest of a long list. The other buttons are switched off without OnChecking or
      // OnChecked of their own.
      TVirtualNode* sibling = fStore.ChildIfMade(pNode->Parent, i);
      if (sibling && sibling != pNode && sibling->CheckType == TCheckType::ctRadioButton &&
          CheckKindOf(sibling->CheckState) == TCheckKind::ckChecked)
        StoreCheckState(sibling, TCheckState::csUncheckedNormal);
    }
  InvalidateNode(pNode);
  if (OnChecked)
    OnChecked(*this, pNode);
}

// Fills in a state without OnChecking, OnChecked or a repaint request, and without switching off
// other radio buttons.
void TVirtualStringTree::SetCheckStateSilently(TVirtualNode* pNode, TCheckState pState) {
  if (pNode && pNode->Parent)
    StoreCheckState(pNode, pState);
}

// fCheckedCount counts the nodes in csCheckedNormal and no other state; NodeFreed uses the same
// test. A write to CheckState that went past this method would make the count wrong.
void TVirtualStringTree::StoreCheckState(TVirtualNode* pNode, TCheckState pState) {
  const bool was = pNode->CheckState == TCheckState::csCheckedNormal;
  const bool is = pState == TCheckState::csCheckedNormal;
  pNode->CheckState = pState;
  if (was != is)
    is ? ++fCheckedCount : --fCheckedCount;
}

TCheckType TVirtualStringTree::CheckType(const TVirtualNode* pNode) const {
  return pNode ? pNode->CheckType : TCheckType::ctNone;
}

void TVirtualStringTree::SetCheckType(TVirtualNode* pNode, TCheckType pType) {
  if (!pNode || !pNode->Parent)
    return;
  pNode->CheckType = pType;
  InvalidateNode(pNode);
}

void TVirtualStringTree::SetCheckTypes(TVirtualNode* const* pNodes, size_t pCount,
                                       TCheckType pType) {
  // Inside an update nothing is painted before its end.
  const bool paint = fUpdateCount == 0;
  for (size_t i = 0; i < pCount; ++i) {
    TVirtualNode* node = pNodes[i];
    if (!node || !node->Parent)
      continue;
    node->CheckType = pType;
    if (paint)
      InvalidateNode(node);
  }
}

// The state after a click. A box that is not fully checked becomes checked, so a click never leads
// to a mixed state. A radio button can only be switched on. For the other types the state stays
// the same, and SetCheckState then does nothing.
TCheckState TVirtualStringTree::NextCheckState(TCheckType pType, TCheckState pState) {
  switch (pType) {
  case TCheckType::ctCheckBox:
  case TCheckType::ctTriStateCheckBox:
    return CheckKindOf(pState) == TCheckKind::ckChecked ? TCheckState::csUncheckedNormal
                                                        : TCheckState::csCheckedNormal;
  case TCheckType::ctRadioButton:
    return TCheckState::csCheckedNormal;
  case TCheckType::ctNone:
  case TCheckType::ctButton:
    return pState;
  }
  return pState;
}

void TVirtualStringTree::DoCheckClick(TVirtualNode* pNode, TCheckState pNewState) {
  SetCheckState(pNode, pNewState);
}

void TVirtualStringTree::ToggleCheckOfFocused() {
  TVirtualNode* focused = fFocusedNode;
  if (!focused || focused->CheckType == TCheckType::ctNone || IsDisabled(focused) ||
      IsDisabledCheckState(focused->CheckState))
    return;
  // The focused row decides for all selected ones: if it is unchecked and another is checked, both
  // end up checked instead of trading places. Rows that are disabled or have a disabled box keep
  // their state.
  const TCheckState next = NextCheckState(focused->CheckType, focused->CheckState);
  if (!Selected(focused) || fSelectedCount < 2) {
    DoCheckClick(focused, next);
    return;
  }
  // Space on one of several selected rows sets them all alike.
  for (TVirtualNode* node : GetSelectedNodes())
    if (node->CheckType != TCheckType::ctNone && !IsDisabled(node) &&
        !IsDisabledCheckState(node->CheckState))
      DoCheckClick(node, next);
}

// --- Updates
// ------------------------------------------------------------------------------------------

void TVirtualStringTree::BeginUpdate() {
  // Updates may be nested, and only the outermost one switches painting off. Each call needs its
  // EndUpdate, or the viewport stays unpainted.
  if (fUpdateCount++ == 0)
    viewport()->setUpdatesEnabled(false);
}

void TVirtualStringTree::EndUpdate() {
  // A surplus call is ignored, so the count cannot wrap below zero.
  if (fUpdateCount == 0)
    return;
  if (--fUpdateCount > 0)
    return;
  viewport()->setUpdatesEnabled(true);
  // The order of the steps matters: the rows are sorted first, then the scroll bars and the
  // accessibility side learn of them, and OnChange comes last, when its handler finds the tree in
  // its final order. The count is already 0, so the sort acts at once instead of noting itself
  // again.
  if (fSortPending) {
    fSortPending = false;
    if (fAutoOptions.Contains(TVTAutoOption::toAutoSort))
      SortTree(fHeader->SortColumn(), fHeader->SortDirection(), true);
  }
  if (fStructurePending) {
    fStructurePending = false;
    UpdateScrollBars();
    detail::TVirtualTreeAccessible::RowsChanged(*this);
  }
  viewport()->update();
  PaintNewRowsSoon();
  if (fSelectionChangedInScope && fChangeDepth == 0) {
    // EndChangeScope lowers the depth by one, so it is raised first. Together the two lines act as
    // a scope that closes here and reports the selection change kept back during the update.
    ++fChangeDepth;
    EndChangeScope();
  }
}

// --- Sorting
// ----------------------------------------------------------------------------------------------

void TVirtualStringTree::Sort(TVirtualNode* pNode, TColumnIndex pColumn, TSortDirection pDirection,
                              bool pDoInit) {
  // Sorts one level only; SortTree calls this for each parent. Fewer than two children or no
  // handler means nothing to do. With columns, an invalid one leaves the order alone, while a tree
  // without columns accepts any number.
  TVirtualNode* node = pNode ? pNode : fStore.Root();
  if (node->ChildCount < 2 || (!OnCompareNodes && !OnGetSortKey))
    return;
  if (fHeader->Columns().Count() > 0 && !fHeader->Columns().IsValidColumn(pColumn))
    return;
  const bool ascending = pDirection == TSortDirection::sdAscending;
  if (OnGetSortKey) {
    // Initialises each node as it asks its key: one pass over the nodes,
    // which after a first sort lie all over the blocks.
    SortByKeys(node, pColumn, ascending, pDoInit);
  } else {
    // All children are initialised before the comparing starts, because OnInitNode may hide or
    // open nodes and should not do so in the middle of a sort.
    if (pDoInit)
      for (uint32_t i = 0; i < node->ChildCount; ++i)
        InitNode(fStore.Child(node, i));
    const auto& compare = OnCompareNodes;
    fStore.SortChildren(node, [&](TVirtualNode* pLeft, TVirtualNode* pRight) {
      int result = 0;
      compare(*this, pLeft, pRight, pColumn, result);
      // Descending order tests for the opposite sign. Equal nodes give false in both directions,
      // as a sort's comparison must.
      return ascending ? result < 0 : result > 0;
    });
  }
  StructureChanged();
}

namespace {

/// A node's place in a sort by keys: sixteen bytes of the key, from the depth
/// the sort has reached, as two numbers that order like them (padded with
/// zeros past the key's end), and the node's position before the sort, which
/// also keeps nodes with equal keys in their order; the whole key's length
/// in what would be padding, at hand where the sort asks it.
struct TSortEntry {
  uint64_t Head;
  uint64_t Next;
  uint32_t Index;
  uint32_t Length;
};

// Turns eight bytes of a key into a number that orders like them, the first byte being the most
// significant: "ab" gives 0x6162000000000000 and "abc" 0x6162630000000000. Hence the swap on
// little-endian machines. Bytes past the end count as zero, so a key that really ends in zero
// bytes looks like the shorter one; SortRun tells them apart by length.
uint64_t KeyWord(const char* pKey, size_t pLength, size_t pFrom) {
  if (pFrom + 8 <= pLength) {
    uint64_t word;
    std::memcpy(&word, pKey + pFrom, 8);
    if constexpr (std::endian::native == std::endian::little)
      word = __builtin_bswap64(word);
    return word;
  }
  uint64_t word = 0;
  for (size_t i = pFrom; i < pFrom + 8; ++i)
    word = (word << 8) | (i < pLength ? static_cast<unsigned char>(pKey[i]) : 0u);
  return word;
}

/// The bytes of a key the sort entries do not hold from the start: the
/// sorter reads a key's text only past them, so only that tail is stored.
constexpr size_t cKeyHeadBytes = 16;

/// Orders sort entries by their keys, sixteen bytes at a time: all entries by
/// their first sixteen bytes, then each run that agrees on them by the next
/// sixteen, and so on. Each key is read once per level instead of once per
/// comparison: many names share a long beginning ("amd64_microsoft-…",
/// "IMG_2023…"), and comparing them whole would read two keys from far apart
/// in memory for nearly every comparison of such a run.
///
/// pTails[i] is key i from byte cKeyHeadBytes on (read only where the key is
/// longer).
class TKeySorter {
public:
  // pEqualRuns and pFirst belong together: the runs are recorded as offsets from pFirst, which
  // must be the start of the whole array. The tails are only referred to and must live as long as
  // the sorter.
  TKeySorter(const char* const* pTails, bool pAscending,
             std::vector<std::pair<size_t, size_t>>* pEqualRuns = nullptr,
             const TSortEntry* pFirst = nullptr)
      : fTails(pTails), fAscending(pAscending), fEqualRuns(pEqualRuns),
        fFirst(pFirst) {}

  /// Sorts [pBegin, pEnd): keys that agree on their first pDepth bytes, whose
  /// entries hold bytes pDepth to pDepth + 15 and lie in their former order.
  void Sort(TSortEntry* pBegin, TSortEntry* pEnd, size_t pDepth) const {
    if (pEnd - pBegin < 2)
      return;
    const auto sameWords = [](const TSortEntry& a, const TSortEntry& b) {
      return a.Head == b.Head && a.Next == b.Next;
    };
    // Equal keys (one folder, one extension) need no sort at this level.
    if (!std::all_of(pBegin + 1, pEnd, [&](const TSortEntry& e) { return sameWords(e, *pBegin); }))
      SortWords(pBegin, pEnd, 0);
    // Comparing neighbours is enough to find a run, as equal words lie side by side by now. Two
    // 20-byte keys that share their first 16 bytes form a run at depth 0 and are sorted by bytes
    // 16 to 31 in the next round. An entry that is alone already has its place.
    const size_t next = pDepth + 16;
    for (TSortEntry* run = pBegin; run != pEnd;) {
      TSortEntry* runEnd =
          std::find_if(run + 1, pEnd, [&](const TSortEntry& e) { return !sameWords(e, *run); });
      if (runEnd - run > 1)
        SortRun(run, runEnd, next);
      run = runEnd;
    }
  }

private:
  /// Below this many entries a comparison sort is quicker than a pass by
  /// byte.
  static constexpr ptrdiff_t cRadixMin = 64;

  /// The order of the sort: by the entries' sixteen bytes, then by Index.
  /// Index is unique, so any sort by it gives the one same order.
  bool Before(const TSortEntry& a, const TSortEntry& b) const {
    // As the words differ here, "not less" means "greater", so comparing with fAscending serves
    // both directions. Index is compared upwards in either case, which keeps ties in their former
    // order in a descending sort too.
    if (a.Head != b.Head)
      return (a.Head < b.Head) == fAscending;
    if (a.Next != b.Next)
      return (a.Next < b.Next) == fAscending;
    return a.Index < b.Index;
  }

  /// Byte pByte (0 to 15) of the entry's sixteen, as a bucket in the order
  /// of the sort.
  unsigned Digit(const TSortEntry& pEntry, unsigned pByte) const {
    // Byte 0 is the top byte of Head and byte 8 the top byte of Next; for byte 2 the shift is 56 -
    // 16 = 40. Taking 255 - digit reverses the buckets, so the same passes also sort downwards.
    const uint64_t word = pByte < 8 ? pEntry.Head : pEntry.Next;
    const auto digit = static_cast<unsigned>((word >> (56 - 8 * (pByte & 7))) & 0xFF);
    return fAscending ? digit : 255 - digit;
  }

  /// Sorts [pBegin, pEnd), whose entries agree on their first pByte bytes,
  /// in place by bytes (American flag sort), entries with equal bytes in any
  /// order: a million names compared
  /// pairwise cost about twenty comparisons each, and names share long
  /// beginnings, over which this goes in one pass each (or none, where all
  /// agree).
  void SortWords(TSortEntry* pBegin, TSortEntry* pEnd, unsigned pByte) const {
    for (;;) {
      const ptrdiff_t count = pEnd - pBegin;
      if (count < 2)
        return;
      // Before compares all sixteen bytes and then Index, so a small group is finished here and
      // needs no further pass.
      if (count < cRadixMin) {
        std::sort(pBegin, pEnd, [this](const TSortEntry& a, const TSortEntry& b) {
          return Before(a, b);
        });
        return;
      }
      // Entries that agree on all sixteen bytes are one run, which the
      // caller orders by what follows, whatever its order now.
      if (pByte == 16)
        return;
      uint32_t counts[256] = {};
      for (const TSortEntry* e = pBegin; e != pEnd; ++e)
        ++counts[Digit(*e, pByte)];
      // If the bucket of the first entry holds them all, no other bucket is used. The loop goes on
      // with the next byte instead of recursing, so a shared beginning costs one count per byte
      // and no moves.
      if (counts[Digit(*pBegin, pByte)] == static_cast<uint32_t>(count)) {
        ++pByte; // one bucket: nothing to move at this byte
        continue;
      }
      TSortEntry* heads[256];
      TSortEntry* ends[256];
      TSortEntry* at = pBegin;
      // Lays the buckets out one after the other: counts of 3, 0 and 2 give starts at 0, 3 and 3
      // and ends at 3, 3 and 5. heads marks the next slot of a bucket that is not settled yet.
      for (unsigned i = 0; i < 256; ++i) {
        heads[i] = at;
        at += counts[i];
        ends[i] = at;
      }
      for (unsigned i = 0; i < 256; ++i) {
        while (heads[i] != ends[i]) {
          TSortEntry moving = *heads[i];
          unsigned digit = Digit(moving, pByte);
          if (digit == i) {
            ++heads[i];
            continue;
          }
          // Each swap puts one entry into its bucket, until one for this
          // bucket comes out for the slot taken first.
          do {
            // Puts the carried entry into the next open slot of its bucket and picks up what lay
            // there. The slot cannot lie past the bucket's end, because the counts gave each
            // bucket exactly as many slots as it has entries.
            std::swap(moving, *heads[digit]++);
            digit = Digit(moving, pByte);
          } while (digit != i);
          *heads[i]++ = moving;
        }
      }
      // The heads have all moved to the ends of their buckets, so the starts are worked out again
      // from the counts.
      at = pBegin;
      for (unsigned i = 0; i < 256; ++i) {
        TSortEntry* const end = at + counts[i];
        if (counts[i] > 1)
          SortWords(at, end, pByte + 1);
        at = end;
      }
      return;
    }
  }

  /// A run agrees on its bytes up to pNext once padded with zeros, so a key
  /// that ends before pNext begins every longer key of the run: the shorter
  /// first (ascending), and the keys that go on are sorted by what follows.
  void SortRun(TSortEntry* pBegin, TSortEntry* pEnd, size_t pNext) const {
    // The length as far as this level can see it: a key that goes on counts as pNext, so all such
    // keys look alike here and the ending ones differ by where they stop.
    const auto reach = [&](const TSortEntry& e) {
      return std::min<size_t>(e.Length, pNext);
    };
    // The keys that go on are sorted by what follows below, whatever their
    // order now: only the keys that end here are put in order here.
    const auto goesOn = [&](const TSortEntry& e) { return e.Length >= pNext; };
    TSortEntry* first = pBegin;
    TSortEntry* last = pEnd;
    TSortEntry* ending = pBegin;
    TSortEntry* endingEnd = pEnd;
    // A key that is the beginning of another is the smaller one, so the ending keys go in front
    // when ascending and behind when descending. std::partition keeps no order within its parts;
    // the sort below restores it for the ending keys and the next level for the others.
    if (fAscending) {
      first = endingEnd =
          std::partition(pBegin, pEnd, [&](const TSortEntry& e) { return !goesOn(e); });
    } else {
      last = ending = std::partition(pBegin, pEnd, goesOn);
    }
    std::sort(ending, endingEnd, [&](const TSortEntry& a, const TSortEntry& b) {
      const size_t reachA = reach(a);
      const size_t reachB = reach(b);
      if (reachA != reachB)
        return (reachA < reachB) == fAscending;
      return a.Index < b.Index;
    });
    if (fEqualRuns) {
      // The keys that end here with the same length are equal: the runs the
      // tie keys order. They lie outside [first, last) and stay where they are.
      for (TSortEntry* run = pBegin; run != pEnd;) {
        // Keys that go on have a reach of pNext and are passed over here. If they prove equal, the
        // level at which they end reports them.
        const size_t reachRun = reach(*run);
        TSortEntry* runEnd =
            std::find_if(run + 1, pEnd, [&](const TSortEntry& e) { return reach(e) != reachRun; });
        if (reachRun < pNext && runEnd - run > 1)
          fEqualRuns->emplace_back(run - fFirst, runEnd - fFirst);
        run = runEnd;
      }
    }
    if (last - first < 2)
      return;
    // pNext is past the head: every key read here is read in its tail.
    for (TSortEntry* e = first; e != last; ++e) {
      const char* tail = fTails[e->Index];
      // Cannot wrap, since these keys are at least pNext long and pNext is at least 16. Tails
      // begin at byte 16 of the key: with pNext at 32 the two words are read from tail bytes 16 to
      // 31, which are key bytes 32 to 47.
      const size_t length = e->Length - cKeyHeadBytes;
      e->Head = KeyWord(tail, length, pNext - cKeyHeadBytes);
      e->Next = KeyWord(tail, length, pNext - cKeyHeadBytes + 8);
    }
    // Sort and SortRun call each other, one level for every sixteen bytes. This ends because at
    // each level the keys that stop there drop out.
    Sort(first, last, pNext);
  }

  const char* const* fTails;
  bool fAscending;
  std::vector<std::pair<size_t, size_t>>* fEqualRuns;
  const TSortEntry* fFirst;
};

/// Rows from which a sort's arrays are made present ahead on other threads.
constexpr uint32_t cPopulateSortRows = 1u << 16;

/// The keys of one sort, in blocks that never move: a million keys in one
/// string would be copied each time it doubles.
class TKeyText {
public:
  const char* Add(std::string_view pKey) {
    if (pKey.size() > fLeft) {
      // Small for the few keys of a run of equal keys, large for a million.
      fBlockSize = std::min(fBlockSize * 2, cMaxBlockSize);
      const size_t size = std::max(pKey.size(), fBlockSize);
      fBlocks.emplace_back(size);
      fNext = fBlocks.back().Data();
      fLeft = size;
    }
    char* const start = fNext;
    // Before the first block fNext is null, and memcpy does not allow a null pointer even for zero
    // bytes. The pointer returned for an empty key must not be read.
    if (!pKey.empty())
      std::memcpy(start, pKey.data(), pKey.size());
    fNext += pKey.size();
    fLeft -= pKey.size();
    return start;
  }

private:
  static constexpr size_t cMaxBlockSize = size_t{1} << 22;
  size_t fBlockSize = 2048;
  std::vector<TLargeArray<char>> fBlocks;
  char* fNext = nullptr;
  size_t fLeft = 0;
};

/// Sorts runs of entries of equal sort keys by their tie keys, entries of
/// equal tie keys in their former order. Its buffers serve every run.
class TEqualRunSorter {
public:
  /// Sorts [pBegin, pEnd) by the keys pKeyOf gives their nodes' indexes
  /// (views that stay valid during the call).
  template <typename TKeyOf>
  void Sort(TSortEntry* pBegin, TSortEntry* pEnd, bool pAscending, TKeyOf&& pKeyOf) {
    // Rewrites only the Index of the run's entries. Head, Next and Length stay where they were and
    // may no longer belong to the node that Index names, so only Index may be read afterwards.
    const size_t count = static_cast<size_t>(pEnd - pBegin);
    fEntries.resize(count);
    fIndexes.resize(count);
    fTails.resize(count);
    for (size_t i = 0; i < count; ++i) {
      // While sorting, an entry's Index is its place within the run, so nodes with equal tie keys
      // keep the order they had there. fIndexes leads back to the index of the child.
      fIndexes[i] = pBegin[i].Index;
      const std::string_view key = pKeyOf(fIndexes[i]);
      fEntries[i] = {KeyWord(key.data(), key.size(), 0), KeyWord(key.data(), key.size(), 8),
                     static_cast<uint32_t>(i), static_cast<uint32_t>(key.size())};
      fTails[i] = key.size() > cKeyHeadBytes ? key.data() + cKeyHeadBytes : key.data();
    }
    TKeySorter(fTails.data(), pAscending)
        .Sort(fEntries.data(), fEntries.data() + count, 0);
    // Child indexes 7, 2 and 5 whose places come out as 1, 0 and 2 are written back as 2, 7 and 5.
    for (size_t i = 0; i < count; ++i)
      pBegin[i].Index = fIndexes[fEntries[i].Index];
  }

private:
  std::vector<TSortEntry> fEntries;
  std::vector<uint32_t> fIndexes;
  std::vector<const char*> fTails;
};

} // namespace

void TVirtualStringTree::SortByKeys(TVirtualNode* pParent, TColumnIndex pColumn, bool pAscending,
                                    bool pDoInit) {
  // Takes each child's key once, sorts the entries, orders runs of equal keys by their tie keys
  // and gives the store the new order at the end. Until then Index is the child's old position and
  // serves as its slot in the arrays, so the handlers must not add or remove children of pParent
  // meanwhile. All children are made first, because a pass over the records would miss those only
  // counted.
  fStore.MakeAllChildren(pParent);
  const uint32_t count = pParent->ChildCount;
  // Not zeroed: every slot is written below, and a million rows would
  // otherwise touch these 40 MB twice.
  // Of each key only what lies past the entry's sixteen bytes is kept: the
  // first sort of a list writes all of this into memory new to the
  // process, and each page of it costs a fault.
  const TLargeArray<TSortEntry> entries(count);
  const TLargeArray<const char*> tails(count);
  // Their pages made present on other threads while the keys are asked
  // for: fresh memory's faults were a tenth of a first sort's time.
  TBackgroundPopulate entriesPresent;
  TBackgroundPopulate tailsPresent;
  if (count >= cPopulateSortRows) {
    entriesPresent.Start(entries.Data(), count * sizeof(TSortEntry));
    tailsPresent.Start(tails.Data(), count * sizeof(const char*));
  }
  TKeyText keys;
  std::string key;
  auto take = [&](TVirtualNode* pChild) {
    // Since the slot comes from Index, the children may be taken in any order.
    const uint32_t index = pChild->Index;
    key.clear();
    OnGetSortKey(*this, pChild, pColumn, key);
    entries[index] = {KeyWord(key.data(), key.size(), 0), KeyWord(key.data(), key.size(), 8),
                      index, static_cast<uint32_t>(key.size())};
    // key is reused for the next child, so its tail is copied. The first sixteen bytes already lie
    // in the entry, and shorter keys store nothing.
    tails[index] = keys.Add(key.size() > cKeyHeadBytes
                                ? std::string_view(key).substr(cKeyHeadBytes)
                                : std::string_view());
  };
  // A list that holds most of the made nodes is read in the order of
  // memory: after a first sort its nodes lie all over the blocks, and
  // reading them in the list's order would wait for memory at every node.
  // Nodes not yet initialised are taken afterwards in the list's order, as
  // initialising may change the tree. A list sorted for the first time
  // (its first node not initialised) still lies in its own order.
  const bool fresh = pDoInit && !fStore.Child(pParent, 0)->Has(TVirtualNodeState::vsInitialized);
  // The pass over all records pays only if at least half of them belong to pParent. For 5000
  // children and 8000 made nodes 10000 >= 8000 holds; with 12000 made nodes the children are taken
  // one by one instead.
  if (!fresh && count >= 4096 && static_cast<size_t>(count) * 2 >= fStore.MadeCount()) {
    // One bit a child (sorting the indexes of a million nodes cost more).
    std::vector<uint64_t> later((count + 63) / 64);
    bool anyLater = false;
    fStore.ForEachRecord([&](TVirtualNode* pNode) {
      if (pNode->Parent != pParent)
        return;
      if (pDoInit && !pNode->Has(TVirtualNodeState::vsInitialized)) {
        // Child 130 is marked in word 2, bit 2. Only these marks are set during the pass, and the
        // nodes are initialised after it.
        later[pNode->Index / 64] |= uint64_t{1} << (pNode->Index % 64);
        anyLater = true;
      } else {
        take(pNode);
      }
    });
    for (size_t word = 0; anyLater && word < later.size(); ++word)
      for (uint64_t bits = later[word]; bits != 0; bits &= bits - 1) {
        // countr_zero finds the lowest bit still set and the loop's step clears it, so the marked
        // children come in ascending order of their index.
        TVirtualNode* child =
            fStore.Child(pParent, static_cast<uint32_t>(word * 64) + std::countr_zero(bits));
        InitNode(child);
        take(child);
      }
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      TVirtualNode* child = fStore.Child(pParent, i);
      if (pDoInit)
        InitNode(child);
      take(child);
    }
  }
  // Runs are collected only if a handler can give tie keys. Otherwise children with equal keys
  // just keep their former order through Index.
  std::vector<std::pair<size_t, size_t>> equalRuns;
  TKeySorter(tails.Data(), pAscending, OnGetSortTieKey ? &equalRuns : nullptr,
             entries.Data())
      .Sort(entries.Data(), entries.Data() + count, 0);
  if (!equalRuns.empty()) {
    // The tie keys of every run first, each row's once, then each run sorted
    // by them. Many rows share names, and asking them run by run would jump
    // through memory as the sorted order does.
    constexpr uint32_t none = UINT32_MAX;
    // Leads from a child's index to the place of its tie key; children outside every run keep the
    // mark none and are not asked for one.
    const TLargeArray<uint32_t> slotOf(count);
    std::fill_n(slotOf.Data(), count, none);
    uint32_t slotCount = 0;
    for (const auto& [begin, end] : equalRuns)
      for (size_t i = begin; i < end; ++i)
        slotOf[entries[i].Index] = slotCount++;
    std::vector<std::string_view> tieKeys(slotCount);
    TKeyText tieText;
    auto takeTie = [&](TVirtualNode* pChild) {
      key.clear();
      OnGetSortTieKey(*this, pChild, pColumn, key);
      // The view points into tieText, which keeps the characters until the runs are sorted; key
      // itself is overwritten by the next child.
      tieKeys[slotOf[pChild->Index]] = std::string_view(tieText.Add(key), key.size());
    };
    // The same choice as for the sort keys: many tie keys are fetched in the order of memory, few
    // of them directly.
    if (slotCount >= 4096 && static_cast<size_t>(count) * 2 >= fStore.MadeCount()) {
      fStore.ForEachRecord([&](TVirtualNode* pNode) {
        if (pNode->Parent == pParent && slotOf[pNode->Index] != none)
          takeTie(pNode);
      });
    } else {
      for (const auto& [begin, end] : equalRuns)
        for (size_t i = begin; i < end; ++i)
          takeTie(fStore.Child(pParent, entries[i].Index));
    }
    TEqualRunSorter runSorter;
    for (const auto& [begin, end] : equalRuns)
      runSorter.Sort(entries.Data() + begin, entries.Data() + end, pAscending,
                     [&](uint32_t pIndex) { return tieKeys[slotOf[pIndex]]; });
  }
  // Place i receives the child whose old position is entries[i].Index: indexes 2, 0 and 1 give the
  // third, the first and the second child. The list is complete before the store is given the new
  // order.
  detail::TNodeList order;
  order.reserve(count);
  for (uint32_t i = 0; i < count; ++i)
    order.push_back(fStore.Child(pParent, entries[i].Index));
  fStore.SetChildOrder(pParent, std::move(order));
}

void TVirtualStringTree::SortTree(TColumnIndex pColumn, TSortDirection pDirection, bool pDoInit) {
  if (!OnCompareNodes && !OnGetSortKey)
    return;
  // The parents are found in the order of memory: after a sort the tree
  // order jumps through the blocks, and a million rows are mostly leaves.
  std::vector<TVirtualNode*> parents;
  fStore.ForEachRecord([&parents](TVirtualNode* pNode) {
    if (pNode->ChildCount > 1)
      parents.push_back(pNode);
  });
  // The top level is sorted here and each collected parent after it. The calls may come in any
  // order, as each one touches only the children of its own node.
  Sort(nullptr, pColumn, pDirection, pDoInit);
  for (TVirtualNode* parent : parents)
    Sort(parent, pColumn, pDirection, pDoInit);
}

void TVirtualStringTree::RequestAutoSort() {
  if (!fAutoOptions.Contains(TVTAutoOption::toAutoSort))
    return;
  // For a change that concerns the order without adding nodes. Inside an update it joins the one
  // sort that EndUpdate makes.
  if (fUpdateCount > 0)
    fSortPending = true;
  else
    SortTree(fHeader->SortColumn(), fHeader->SortDirection(), true);
}

void TVirtualStringTree::DoHeaderClick(const TVTHeaderHitInfo& pHitInfo) {
  if (OnHeaderClick)
    OnHeaderClick(*fHeader, pHitInfo);
}

// --- Options
// ------------------------------------------------------------------------------------------------

void TVirtualStringTree::SetSelectionOptions(TVTSelectionOptions pOptions) {
  const bool wasMulti = fSelectionOptions.Contains(TVTSelectionOption::toMultiSelect);
  fSelectionOptions = pOptions;
  if (wasMulti && !pOptions.Contains(TVTSelectionOption::toMultiSelect) && fSelectedCount > 1) {
    TChangeScope scope(*this);
    // Without multi-selection at most one node may stay selected: the focused one if it is
    // selected, else the first. It is looked up before the clearing, after which no selected node
    // could be found.
    TVirtualNode* keep = Selected(fFocusedNode) ? fFocusedNode : GetFirstSelected();
    ClearSelection();
    SetSelectedBit(keep, true);
  }
  viewport()->update();
}

void TVirtualStringTree::SetPaintOptions(TVTPaintOptions pOptions) {
  fPaintOptions = pOptions;
  viewport()->update();
}

void TVirtualStringTree::SetMiscOptions(TVTMiscOptions pOptions) {
  fMiscOptions = pOptions;
  viewport()->setAcceptDrops(pOptions.Contains(TVTMiscOption::toAcceptOLEDrop));
  viewport()->update();
}

// --- Geometry and scrolling
// ---------------------------------------------------------------------------------

void TVirtualStringTree::SetDefaultNodeHeight(int pHeightAt96) {
  // At least 1, because RowHeight is a divisor wherever a position is turned into a row.
  fDefaultNodeHeight = std::max(1, pHeightAt96);
  StructureChanged();
}

// All rows have this height, so row r begins at r * RowHeight() in the content; painting, hit test
// and scrolling build on that. A height of 18 becomes 27 at 144 dpi, but a font 24 pixels high
// needs 24 + 6 and makes it 30.
int TVirtualStringTree::RowHeight() const {
  // The row height at 96 dpi scaled to the screen, and never less than
  // the font needs, so that a larger font is not cut.
  return std::max(ScaleToControlDpi(this, fDefaultNodeHeight),
                  fontMetrics().height() + ScaleToControlDpi(this, 4));
}

void TVirtualStringTree::SetIndent(int pIndentAt96) {
  fIndent = std::max(0, pIndentAt96);
  viewport()->update();
}

void TVirtualStringTree::HeaderChanged() {
  if (!fHeader)
    return; // the header is still being made
  UpdateHeaderGeometry();
  UpdateScrollBars();
  viewport()->update();
}

void TVirtualStringTree::ColumnsRemoved() {
  if (fAccessible)
    fAccessible->ColumnsRemoved();
}

void TVirtualStringTree::UpdateHeaderGeometry() {
  if (!fHeader)
    return;
  const bool shown = fHeader->Options().Contains(TVTHeaderOption::hoVisible);
  const int height = shown ? fHeader->sizeHint().height() : 0;
  // The header lies in a margin above the viewport. The margin is set first, because the geometry
  // read next depends on it: with a height of 24 the viewport moves down by 24 and the header
  // fills the strip above it. A hidden header has height 0 and leaves no margin.
  setViewportMargins(0, height, 0, 0);
  const QRect area = viewport()->geometry();
  fHeader->setGeometry(area.left(), area.top() - height, area.width(), height);
}

void TVirtualStringTree::UpdateScrollBars() {
  if (!fHeader)
    return;
  const int rowHeight = RowHeight();
  // Needs 64 bits: 100 million rows of 30 pixels are 3,000,000,000, more than an int holds.
  const int64_t content = static_cast<int64_t>(fStore.RowCount()) * rowHeight;
  const int page = viewport()->height();
  // The range is 0 if the rows fit on the page. The upper cap of half an int's maximum leaves room
  // for adding a page to the scroll value without overflow.
  const int64_t maximum =
      std::clamp<int64_t>(content - page, 0, std::numeric_limits<int>::max() / 2);
  verticalScrollBar()->setRange(0, static_cast<int>(maximum));
  verticalScrollBar()->setPageStep(std::max(1, page));
  verticalScrollBar()->setSingleStep(rowHeight);
  const int width = fHeader->Columns().Count() > 0 ? fHeader->length() : viewport()->width();
  horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
  horizontalScrollBar()->setPageStep(std::max(1, viewport()->width()));
  horizontalScrollBar()->setSingleStep(ScaleToControlDpi(this, 20));
  // Setting the range may have changed the scroll value, and the header has to follow it.
  fHeader->setOffset(horizontalScrollBar()->value());
}

void TVirtualStringTree::resizeEvent(QResizeEvent* pEvent) {
  QAbstractScrollArea::resizeEvent(pEvent);
  // The header comes first, because its margin changes the size of the viewport from which the
  // scroll bars are worked out.
  UpdateHeaderGeometry();
  UpdateScrollBars();
}

void TVirtualStringTree::scrollContentsBy(int pDx, int pDy) {
  fHeader->setOffset(horizontalScrollBar()->value());
  PlaceNodeEditor();
  // Scrolling moves the pixels already painted and leaves only the uncovered strip to paint. A
  // rubber band or drop mark would be moved along with the rows as a stale copy, so then the whole
  // viewport is painted again.
  if (fRubberBandActive || fDropTargetNode)
    viewport()->update();
  else
    viewport()->scroll(pDx, pDy);
}

// Does nothing during an update, since EndUpdate repaints the whole viewport, and nothing for a
// node without a row.
void TVirtualStringTree::InvalidateNode(TVirtualNode* pNode) {
  if (!pNode || fUpdateCount > 0 || !fStore.IsShown(pNode))
    return;
  const QRect rect = GetDisplayRect(pNode, NoColumn);
  if (rect.intersects(viewport()->rect()))
    viewport()->update(rect);
}

void TVirtualStringTree::Invalidate() {
  viewport()->update();
}

// Scrolls no further than needed. With rows of 20 pixels, a page of 300 and the view at 0, row 50
// ends at 1020, so the value becomes 720 and the row is the last on the page. A row already in
// full view stays where it is. The result is false only if the node has no row.
bool TVirtualStringTree::ScrollIntoView(TVirtualNode* pNode, bool pCenter) {
  if (!pNode || !fStore.IsShown(pNode))
    return false;
  const int64_t rowHeight = RowHeight();
  const int64_t top = static_cast<int64_t>(fStore.RowOf(pNode)) * rowHeight;
  const int64_t page = viewport()->height();
  const int64_t current = verticalScrollBar()->value();
  if (pCenter)
    verticalScrollBar()->setValue(static_cast<int>(top - (page - rowHeight) / 2));
  else if (top < current)
    verticalScrollBar()->setValue(static_cast<int>(top));
  else if (top + rowHeight > current + page)
    verticalScrollBar()->setValue(static_cast<int>(top + rowHeight - page));
  return true;
}

TVirtualNode* TVirtualStringTree::TopNode() {
  return ShownNodeAtRow(static_cast<uint32_t>(verticalScrollBar()->value() / RowHeight()));
}

void TVirtualStringTree::SetTopNode(TVirtualNode* pNode) {
  if (!pNode || !fStore.IsShown(pNode))
    return;
  verticalScrollBar()->setValue(static_cast<int>(fStore.RowOf(pNode)) * RowHeight());
}

QRect TVirtualStringTree::GetDisplayRect(TVirtualNode* pNode, TColumnIndex pColumn) {
  if (!pNode || !fStore.IsShown(pNode))
    return {};
  // The rectangle is in viewport coordinates and may lie outside the viewport, with a negative top
  // for rows scrolled away. NoColumn or an invalid column gives the whole row, at least as wide as
  // the viewport.
  const int rowHeight = RowHeight();
  const int64_t top =
      static_cast<int64_t>(fStore.RowOf(pNode)) * rowHeight - verticalScrollBar()->value();
  const int left = -horizontalScrollBar()->value();
  const TVirtualTreeColumns& columns = fHeader->Columns();
  if (pColumn != NoColumn && columns.IsValidColumn(pColumn))
    return QRect(left + columns[pColumn].Left(), static_cast<int>(top), columns[pColumn].Width(),
                 rowHeight);
  const int width = std::max(columns.Count() > 0 ? columns.TotalWidth() : 0, viewport()->width());
  return QRect(left, static_cast<int>(top), std::max(width, viewport()->width()), rowHeight);
}

std::string TVirtualStringTree::Text(TVirtualNode* pNode, TColumnIndex pColumn,
                                     TVSTTextType pTextType) {
  std::string text;
  if (pNode && OnGetText) {
    InitNode(pNode);
    OnGetText(*this, pNode, pColumn, pTextType, text);
  }
  return text;
}

void TVirtualStringTree::SetImages(const TVirtualTreeImages* pImages) {
  fImages = pImages;
  viewport()->update();
}

void TVirtualStringTree::SetColors(const TVTColors& pColors) {
  fColors = pColors;
  viewport()->update();
}

TColor TVirtualStringTree::BackgroundColor() const {
  return ResolveSystemColor(fColors.BackGroundColor);
}

void TVirtualStringTree::PrepareButtonBitmaps() {
  // Emptied first, so that without a handler, or for pictures it leaves out, PaintCell falls back
  // to the branch indicator of the style.
  fPlusBM = fHotPlusBM = fPlusSelectedHotBM = fMinusBM = fHotMinusBM = fMinusSelectedHotBM =
      QImage();
  fButtonBitmapSize = QSize();
  if (OnPrepareButtonBitmaps)
    OnPrepareButtonBitmaps(*this, fPlusBM, fHotPlusBM, fPlusSelectedHotBM, fMinusBM, fHotMinusBM,
                           fMinusSelectedHotBM, fButtonBitmapSize);
  viewport()->update();
}

// --- Hit test
// ------------------------------------------------------------------------------------------------

namespace {

/// Where the parts of a main-column cell begin (content x).
struct TMainCellLayout {
  int ButtonLeft = -1; // -1: no button area
  int CheckLeft = -1;
  int ImageLeft = -1;
  int TextLeft = 0;
};

} // namespace

int TVirtualStringTree::ButtonAreaLeft(TVirtualNode* pNode, int pCellLeft) const {
  // With toShowRoot the top level has a button area too; without it level 0 has none and the
  // result is -1. With a margin of 4 and an indent of 18, a node of level 1 under a shown root
  // counts as level 2 and gets pCellLeft + 4 + 18. The hit test and the painting share this
  // method, so a click meets the button that was drawn.
  int level = static_cast<int>(detail::TNodeStore::Level(pNode));
  if (fPaintOptions.Contains(TVTPaintOption::toShowRoot))
    ++level;
  if (level == 0)
    return -1;
  return pCellLeft + ScaleToControlDpi(this, fMargin) +
         (level - 1) * ScaleToControlDpi(this, fIndent);
}

// Takes viewport coordinates, converts them to content coordinates and goes through the main cell
// from left to right: indent or button, check box, icon, label. PaintCell places the parts in this
// order, so a change there has to be made here as well.
THitInfo TVirtualStringTree::GetHitInfoAt(QPoint pPoint) {
  THitInfo info;
  if (pPoint.y() < 0) {
    info.HitPositions.Include(THitPosition::hiAbove);
    return info;
  }
  const int rowHeight = RowHeight();
  const int64_t y = static_cast<int64_t>(pPoint.y()) + verticalScrollBar()->value();
  const int64_t row = y / rowHeight;
  // Looking at the row may initialise nodes that then hide themselves, so the node can be null
  // even though the row number was in range. That counts as below the rows.
  TVirtualNode* node =
      row < fStore.RowCount() ? ShownNodeAtRow(static_cast<uint32_t>(row)) : nullptr;
  if (!node) {
    info.HitPositions.Include(THitPosition::hiBelow);
    info.HitPositions.Include(THitPosition::hiNowhere);
    return info;
  }
  const int x = pPoint.x() + horizontalScrollBar()->value();
  const TVirtualTreeColumns& columns = fHeader->Columns();
  int cellLeft = 0;
  int cellRight = viewport()->width();
  TColumnIndex column = NoColumn;
  if (columns.Count() > 0) {
    column = columns.ColumnFromPosition(x);
    // To the right of the last column a node is reported, but without hiOnItem. mousePressEvent
    // therefore treats such a click as one on the row only with full-row selection.
    if (column == NoColumn) {
      info.HitNode = node;
      info.HitPositions.Include(THitPosition::hiOnItemRight);
      info.HitPositions.Include(THitPosition::hiToRight);
      return info;
    }
    cellLeft = columns[column].Left();
    cellRight = cellLeft + columns[column].Width();
  }
  info.HitNode = node;
  info.HitColumn = column;
  info.HitPositions.Include(THitPosition::hiOnItem);
  // Only the main column has indent, button, box and icon to tell apart; any other cell counts as
  // label as a whole.
  if (column != fHeader->MainColumn()) {
    info.HitPositions.Include(THitPosition::hiOnItemLabel);
    return info;
  }
  const int indent = ScaleToControlDpi(this, fIndent);
  const int margin = ScaleToControlDpi(this, fMargin);
  const int buttonLeft = ButtonAreaLeft(node, cellLeft);
  int next = buttonLeft >= 0 ? buttonLeft + indent : cellLeft + margin;
  if (buttonLeft >= 0 && x >= buttonLeft && x < buttonLeft + indent) {
    if (HasChildren(node) && fPaintOptions.Contains(TVTPaintOption::toShowButtons))
      info.HitPositions.Include(THitPosition::hiOnItemButton);
    else
      info.HitPositions.Include(THitPosition::hiOnItemIndent);
    return info;
  }
  if (x < next) {
    info.HitPositions.Include(THitPosition::hiOnItemIndent);
    return info;
  }
  if (fMiscOptions.Contains(TVTMiscOption::toCheckSupport) &&
      node->CheckType != TCheckType::ctNone) {
    const int box = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
    if (x >= next && x < next + box) {
      info.HitPositions.Include(THitPosition::hiOnItemCheckbox);
      return info;
    }
    next += box + margin;
  }
  if (fImages && OnGetImageIndex) {
    bool ghosted = false;
    int index = -1;
    OnGetImageIndex(*this, node, TVTImageKind::ikNormal, column, ghosted, index);
    if (index >= 0) {
      const int width = fImages->ImageSize().width();
      if (x >= next && x < next + width) {
        info.HitPositions.Include(THitPosition::hiOnNormalIcon);
        return info;
      }
      next += width + margin;
    }
  }
  if (x < cellRight)
    info.HitPositions.Include(THitPosition::hiOnItemLabel);
  return info;
}

TVirtualNode* TVirtualStringTree::GetNodeAt(QPoint pPoint) {
  return GetHitInfoAt(pPoint).HitNode;
}

int TVirtualStringTree::GetMaxColumnWidth(TColumnIndex pColumn, bool pOnScreenOnly) {
  const QFontMetrics metrics = fontMetrics();
  const int margin = ScaleToControlDpi(this, fMargin);
  const int indent = ScaleToControlDpi(this, fIndent);
  const bool main = pColumn == fHeader->MainColumn();
  int widest = 0;
  const int rowHeight = RowHeight();
  const uint32_t firstRow =
      pOnScreenOnly ? static_cast<uint32_t>(verticalScrollBar()->value() / rowHeight) : 0;
  // Two rows more than fit cover those cut off at the top and bottom: a height of 205 with rows of
  // 20 gives 12. Without pOnScreenOnly each row is initialised and asked for its text, which takes
  // time in a long list.
  const uint32_t rows = pOnScreenOnly ? static_cast<uint32_t>(viewport()->height() / rowHeight + 2)
                                      : fStore.RowCount();
  TVirtualNode* node = ShownNodeAtRow(firstRow);
  for (uint32_t i = 0; i < rows && node; ++i, node = NextShown(node)) {
    AssignCellText(node, pColumn, TVSTTextType::ttNormal);
    int width = 2 * margin + metrics.horizontalAdvance(fCellText);
    if (main) {
      int level = static_cast<int>(detail::TNodeStore::Level(node));
      if (fPaintOptions.Contains(TVTPaintOption::toShowRoot))
        ++level;
      width += level * indent;
      if (fMiscOptions.Contains(TVTMiscOption::toCheckSupport) &&
          node->CheckType != TCheckType::ctNone)
        width += style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) + margin;
    }
    if (fImages && OnGetImageIndex) {
      bool ghosted = false;
      int index = -1;
      OnGetImageIndex(*this, node, TVTImageKind::ikNormal, pColumn, ghosted, index);
      if (index >= 0)
        width += fImages->ImageSize().width() + margin;
    }
    widest = std::max(widest, width);
  }
  return widest;
}

// --- Painting
// ---------------------------------------------------------------------------------------------------

void TVirtualStringTree::AssignCellText(TVirtualNode* pNode, TColumnIndex pColumn,
                                        TVSTTextType pTextType) {
  // Unlike Text this does not initialise the node; its callers get theirs from ShownNodeAtRow and
  // NextShown, which have done so.
  fTextBuffer.clear();
  if (OnGetText)
    OnGetText(*this, pNode, pColumn, pTextType, fTextBuffer);
  // Decoded into the kept buffer: UTF-16 never needs more units than UTF-8
  // has bytes, so the buffer grows to the longest text once and stays.
  fCellText.resize(static_cast<qsizetype>(fTextBuffer.size()));
  QChar* end = fDecoder.appendToBuffer(fCellText.data(), QByteArrayView(fTextBuffer));
  fCellText.truncate(end - fCellText.constData());
}

namespace {
// Cell texts kept laid out or elided: a few pages of distinct texts. Past
// that the oldest are as likely gone from view as any, so all go.
constexpr qsizetype cMaxKeptTexts = 2048;

// Characters without a glyph in any text font: C0 controls, DEL and C1 controls.
constexpr bool IsControlCode(char16_t pCode) {
  return pCode < 0x20 || (pCode >= 0x7F && pCode < 0xA0);
}
} // namespace

void TVirtualStringTree::PrepareTextMeasures(const QFont& pFont, const QPaintDevice* pDevice) {
  const int dpi = pDevice ? pDevice->logicalDpiY() : 0;
  // The table holds for one font at one resolution. When either changes, the kept shaped and
  // elided texts are dropped along with it, as they were laid out for the old font.
  if (!fAdvances.empty() && dpi == fAdvanceDpi && fAdvanceFont == pFont)
    return;
  const QFontMetricsF metrics(pFont, pDevice);
  fAdvances.assign(256, 0.0f);
  // Control codes keep the width 0. It is never used, because CellTextSurelyFits turns such texts
  // away before looking them up.
  for (char16_t code = 0x20; code < 0x100; ++code)
    if (!IsControlCode(code))
      fAdvances[code] = static_cast<float>(metrics.horizontalAdvance(QChar(code)));
  fAdvanceFont = pFont;
  fAdvanceDpi = dpi;
  fShapedTexts.clear();
  fElidedTexts.clear();
  fAdvanceAscent = metrics.ascent();
  fAdvanceDescent = metrics.descent();
}

void TVirtualStringTree::PrepareFirstPaintSoon() {
  if (fFirstPaintPreparePosted)
    return;
  // Several calls before the event loop's next turn, such as a font change followed by showing the
  // tree, lead to one preparation. With the tree as the timer's context the call is dropped if the
  // tree is destroyed first.
  fFirstPaintPreparePosted = true;
  QTimer::singleShot(0, this, [this] {
    fFirstPaintPreparePosted = false;
    PrepareTextMeasures(viewport()->font(), viewport());
    if (fImages)
      fImages->PrepareFirstPaint(viewport()->devicePixelRatioF());
  });
}

// Only a yes is certain. Each character counts with its own advance plus one pixel, so ten
// characters of 7 pixels need a width of 80, although the text may be just 70 wide. After a no,
// ElidedCellText measures exactly and returns the whole text if it does fit.
bool TVirtualStringTree::CellTextSurelyFits(const QPainter& pPainter, int pWidth) {
  const qsizetype length = fCellText.size();
  if (length > pWidth)
    return false; // No character is narrower than a pixel; and it saves the loop.
  PrepareTextMeasures(pPainter.font(), pPainter.device());
  float width = 0;
  const char16_t* text = reinterpret_cast<const char16_t*>(fCellText.constData());
  for (qsizetype i = 0; i < length; ++i) {
    const char16_t code = text[i];
    // The table ends at 0xFF, so a text with any other character is left to the exact measuring.
    if (code >= 0x100 || IsControlCode(code))
      return false;
    width += fAdvances[code] + 1.0f;
  }
  return width <= static_cast<float>(pWidth);
}

// The reference points into the cache and is good only until the next call, which may insert a
// text or empty the cache.
const QStaticText& TVirtualStringTree::ShapedText(const QString& pText) {
  auto found = fShapedTexts.constFind(pText);
  if (found != fShapedTexts.constEnd())
    return *found;
  if (fShapedTexts.size() >= cMaxKeptTexts)
    fShapedTexts.clear();
  QStaticText text(pText);
  text.setTextFormat(Qt::PlainText);
  text.setPerformanceHint(QStaticText::AggressiveCaching);
  return *fShapedTexts.insert(pText, std::move(text));
}

const QString& TVirtualStringTree::ElidedCellText(const QPainter& pPainter, int pWidth,
                                                  Qt::TextElideMode pMode, bool& pPlain) {
  PrepareTextMeasures(pPainter.font(), pPainter.device());
  auto found = fElidedTexts.find(fCellText);
  // There is one entry per text, made for one width and one mode. Another width, as after a column
  // was resized, replaces it.
  if (found == fElidedTexts.end() || found->Width != pWidth || found->Mode != pMode) {
    if (fElidedTexts.size() >= cMaxKeptTexts)
      fElidedTexts.clear();
    TElidedText elided{pWidth, pMode, pPainter.fontMetrics().elidedText(fCellText, pMode, pWidth),
                       true};
    // Latin-1 and the ellipsis: drawn at the baseline like a text that fits.
    for (const QChar character : elided.Text) {
      const char16_t code = character.unicode();
      if ((code >= 0x100 && code != u'\u2026') || IsControlCode(code)) {
        elided.Plain = false;
        break;
      }
    }
    found = fElidedTexts.insert(fCellText, std::move(elided));
  }
  pPlain = found->Plain;
  return found->Text;
}

bool TVirtualStringTree::viewportEvent(QEvent* pEvent) {
  // No mouse move arrives once the pointer has left the viewport, so the hot row has to be given
  // up here.
  if (pEvent->type() == QEvent::Leave && fHotNode) {
    TVirtualNode* old = fHotNode;
    fHotNode = nullptr;
    InvalidateNode(old);
  }
  // A scroll bar that comes or goes resizes only the viewport: the header
  // follows it, else a stretched last column reaches under the vertical bar
  // and a horizontal bar appears for that width.
  if (pEvent->type() == QEvent::Resize && fHeader) {
    const bool handled = QAbstractScrollArea::viewportEvent(pEvent);
    UpdateHeaderGeometry();
    UpdateScrollBars();
    return handled;
  }
  return QAbstractScrollArea::viewportEvent(pEvent);
}

void TVirtualStringTree::paintEvent(QPaintEvent* pEvent) {
  QPainter painter(viewport());
  const QRect dirty = pEvent->rect();
  const QColor background = ToQColor(fColors.BackGroundColor);
  painter.fillRect(dirty, background);
  const int rowHeight = RowHeight();
  const int64_t scrollTop = verticalScrollBar()->value();
  // Only rows that touch the dirty rectangle are painted. With rows of 20, a scroll value of 110
  // and the rectangle from 0 to 99, firstRow is 5 and lastRow is 209 / 20 + 1 = 11, which is
  // exclusive: rows 5 to 10.
  const int64_t firstRow = (scrollTop + dirty.top()) / rowHeight;
  const int64_t lastRow =
      std::min<int64_t>(fStore.RowCount(), (scrollTop + dirty.bottom()) / rowHeight + 1);
  // The visible columns from left to right, kept between paints.
  fPaintColumns.clear();
  const TVirtualTreeColumns& columns = fHeader->Columns();
  for (int visual = 0; visual < columns.Count(); ++visual) {
    // The header's visual position is turned into a column index here, since the user may have
    // moved columns.
    const int logical = fHeader->logicalIndex(visual);
    if (logical >= 0 && !fHeader->isSectionHidden(logical))
      fPaintColumns.push_back(logical);
  }
  // Only a paint of the whole viewport tells how many rows a page shows. A viewport of 205 with
  // rows of 20 has room for 11, so 5 painted rows make a short page, and PaintNewRowsSoon may then
  // hurry the next ones.
  if (dirty.contains(viewport()->rect())) {
    const int64_t fit = (viewport()->height() + rowHeight - 1) / rowHeight;
    fPaintedRows = static_cast<uint32_t>(std::max<int64_t>(0, lastRow - firstRow));
    fPaintedShortPage = fPaintedRows < fit;
  }
  // Whether the neighbours are selected decides if a row draws the upper and lower edge of the
  // selection frame. The row above the first one is asked for separately, as it may lie outside
  // the dirty area.
  bool selectedAbove = RowSelected(firstRow - 1);
  for (int64_t row = firstRow; row < lastRow; ++row) {
    TVirtualNode* node = ShownNodeAtRow(static_cast<uint32_t>(row));
    if (!node)
      break;
    const bool selected = node->Has(TVirtualNodeState::vsSelected);
    PaintRow(painter, node, static_cast<int>(row * rowHeight - scrollTop), dirty,
             selected && selectedAbove, selected && RowSelected(row + 1));
    selectedAbove = selected;
  }
  if (fRubberBandActive)
    PaintRubberBand(painter);
}

bool TVirtualStringTree::RowSelected(int64_t pRow) {
  // The callers also ask for row -1 and for the row after the last; both count as not selected.
  if (fSelectedCount == 0 || pRow < 0 || pRow >= fStore.RowCount())
    return false;
  // A node only counted is not selected; the store makes the record but no
  // event runs for it.
  const TVirtualNode* node = fStore.NodeAtRow(static_cast<uint32_t>(pRow));
  return node && node->Has(TVirtualNodeState::vsSelected);
}

namespace {
/// An upright or level line from pFrom to pTo, both ends included, in the
/// pixels a one-pixel pen draws. A line is rasterized pixel by pixel, and
/// Qt hands a long run of pixels to its thread pool in pieces, which then
/// costs a round of thread wake-ups per row; a rectangle is one fill.
void FillLine(QPainter& pPainter, QPoint pFrom, QPoint pTo, const QColor& pColor) {
  pPainter.fillRect(QRect(pFrom, pTo).normalized(), pColor);
}
} // namespace

void TVirtualStringTree::PaintRow(QPainter& pPainter, TVirtualNode* pNode, int pTop,
                                  const QRect& pDirty, bool pJoinAbove, bool pJoinBelow) {
  const int rowHeight = RowHeight();
  const int left = -horizontalScrollBar()->value();
  const TVirtualTreeColumns& columns = fHeader->Columns();
  const int contentWidth = columns.Count() > 0 ? columns.TotalWidth() : viewport()->width();
  const QRect rowRect(left, pTop, std::max(contentWidth, viewport()->width() - left), rowHeight);
  const bool focused = hasFocus();
  // A hidden selection is treated as none in the whole row, so the cells get the normal text
  // colour and the normal icon too.
  const bool hideSelection = fPaintOptions.Contains(TVTPaintOption::toAlwaysHideSelection) ||
                             (!focused && fPaintOptions.Contains(TVTPaintOption::toHideSelection));
  const bool selected = pNode->Has(TVirtualNodeState::vsSelected) && !hideSelection;
  const bool fullRow = fSelectionOptions.Contains(TVTSelectionOption::toFullRowSelect);
  const bool explorer = fPaintOptions.Contains(TVTPaintOption::toUseExplorerTheme);
  const bool hot = pNode == fHotNode && fPaintOptions.Contains(TVTPaintOption::toHotTrack);

  // Cell backgrounds (the tinted sort column) below the selection.
  for (TColumnIndex column : fPaintColumns) {
    const TVirtualTreeColumn& info = columns[column];
    if (info.Options().Contains(TVTColumnOption::coParentColor))
      continue;
    pPainter.fillRect(QRect(left + info.Left(), pTop, info.Width(), rowHeight),
                      ToQColor(info.Color()));
  }
  // With columns but without full-row selection the rectangle stays invalid and the row paints no
  // selection; PaintCell then marks just the main text.
  const QRect selectionRect = fullRow || columns.Count() == 0
                                  ? QRect(rowRect.left(), pTop, contentWidth, rowHeight)
                                  : QRect();
  const QColor highlight = ToQColor(fColors.FocusedSelectionColor);
  if (explorer && (selected || hot) && selectionRect.isValid()) {
    QColor fill = highlight;
    if (selected)
      fill.setAlpha(focused ? (hot ? 95 : 70) : 40);
    else
      fill.setAlpha(28);
    pPainter.fillRect(selectionRect, fill);
    if (selected) {
      // One frame around a run of selected rows, not a box per row.
      QColor frame = highlight;
      frame.setAlpha(focused ? 200 : 90);
      const QRect edge = selectionRect.adjusted(0, 0, -1, -1);
      FillLine(pPainter, edge.topLeft(), edge.bottomLeft(), frame);
      FillLine(pPainter, edge.topRight(), edge.bottomRight(), frame);
      if (!pJoinAbove)
        FillLine(pPainter, edge.topLeft(), edge.topRight(), frame);
      if (!pJoinBelow)
        FillLine(pPainter, edge.bottomLeft(), edge.bottomRight(), frame);
    }
  } else if (selected && selectionRect.isValid()) {
    // Without focus the row takes its own colour, if one is set, or else the highlight mixed at 35
    // percent into the background.
    const QColor fill = focused ? highlight
                                : (fColors.UnfocusedSelectionColor == kColorNone
                                       ? Blend(highlight, ToQColor(fColors.BackGroundColor), 0.35)
                                       : ToQColor(fColors.UnfocusedSelectionColor));
    pPainter.fillRect(selectionRect, fill);
  } else if (hot && selectionRect.isValid()) {
    QColor fill = highlight;
    fill.setAlpha(28);
    pPainter.fillRect(selectionRect, fill);
  }
  if (pNode == fDropTargetNode) {
    QColor drop = ToQColor(fColors.DropTargetColor);
    // Dropping on the node tints its whole row. Dropping between rows draws a line two pixels high
    // along the edge in question, still inside this row.
    if (fDropMode == TDropMode::dmOnNode) {
      drop.setAlpha(60);
      pPainter.fillRect(rowRect, drop);
    } else if (fDropMode == TDropMode::dmAbove || fDropMode == TDropMode::dmBelow) {
      const int y = fDropMode == TDropMode::dmAbove ? pTop : pTop + rowHeight - 2;
      pPainter.fillRect(QRect(rowRect.left(), y, contentWidth, 2), drop);
    }
  }

  if (columns.Count() == 0) {
    PaintCell(pPainter, pNode, NoColumn, QRect(left, pTop, viewport()->width(), rowHeight),
              selected, true);
  } else {
    const TColumnIndex main = fHeader->MainColumn();
    for (TColumnIndex column : fPaintColumns) {
      const TVirtualTreeColumn& info = columns[column];
      const QRect cell(left + info.Left(), pTop, info.Width(), rowHeight);
      // Cells outside the dirty area are skipped, which also saves asking the handlers for their
      // text and image.
      if (cell.right() < pDirty.left() || cell.left() > pDirty.right())
        continue;
      PaintCell(pPainter, pNode, column, cell, selected, column == main);
    }
  }

  const QColor grid = ToQColor(fColors.GridLineColor);
  if (fPaintOptions.Contains(TVTPaintOption::toShowHorzGridLines)) {
    FillLine(pPainter, QPoint(rowRect.left(), pTop + rowHeight - 1),
             QPoint(rowRect.left() + contentWidth, pTop + rowHeight - 1), grid);
  }
  if (fPaintOptions.Contains(TVTPaintOption::toShowVertGridLines)) {
    for (TColumnIndex column : fPaintColumns) {
      const int x = left + columns[column].Left() + columns[column].Width() - 1;
      FillLine(pPainter, QPoint(x, pTop), QPoint(x, pTop + rowHeight - 1), grid);
    }
  }
  if (pNode == fFocusedNode && focused &&
      !fPaintOptions.Contains(TVTPaintOption::toHideFocusRect)) {
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = QRect(rowRect.left(), pTop, contentWidth, rowHeight);
    option.backgroundColor = selected ? highlight : ToQColor(fColors.BackGroundColor);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &pPainter, this);
  }
}

void TVirtualStringTree::PaintCell(QPainter& pPainter, TVirtualNode* pNode, TColumnIndex pColumn,
                                   const QRect& pCell, bool pSelected, bool pMain) {
  const int margin = ScaleToControlDpi(this, fMargin);
  const int indent = ScaleToControlDpi(this, fIndent);
  QRect content = pCell.adjusted(margin, 0, -margin, 0);
  if (OnBeforeCellPaint)
    OnBeforeCellPaint(*this, pPainter, pNode, pColumn, TVTCellPaintMode::cpmPaint, pCell, content);
  int x = content.left();
  const int top = pCell.top();
  const int height = pCell.height();
  if (pMain) {
    const int buttonLeft = ButtonAreaLeft(pNode, pCell.left());
    if (buttonLeft >= 0) {
      if (HasChildren(pNode) && fPaintOptions.Contains(TVTPaintOption::toShowButtons)) {
        const bool expanded = Expanded(pNode);
        const bool hot = pNode == fHotNode;
        // Expanded nodes use the minus pictures and closed ones the plus pictures, each in a hot
        // form while the mouse is on the row.
        const QImage& picture =
            expanded ? (hot ? fHotMinusBM : fMinusBM) : (hot ? fHotPlusBM : fPlusBM);
        if (!picture.isNull()) {
          const QSize size = fButtonBitmapSize.isValid() ? fButtonBitmapSize : picture.size();
          pPainter.drawImage(QRect(buttonLeft + (indent - size.width()) / 2,
                                   top + (height - size.height()) / 2, size.width(), size.height()),
                             picture);
        } else {
          QStyleOption option;
          option.initFrom(this);
          option.rect = QRect(buttonLeft, top, indent, height);
          option.state = QStyle::State_Children | QStyle::State_Item | QStyle::State_Enabled;
          if (expanded)
            option.state |= QStyle::State_Open;
          style()->drawPrimitive(QStyle::PE_IndicatorBranch, &option, &pPainter, this);
        }
      }
      x = buttonLeft + indent;
    }
    if (fMiscOptions.Contains(TVTMiscOption::toCheckSupport) &&
        pNode->CheckType != TCheckType::ctNone && pNode->CheckType != TCheckType::ctButton) {
      const bool radio = pNode->CheckType == TCheckType::ctRadioButton;
      const int width = style()->pixelMetric(
          radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth, nullptr, this);
      const int boxHeight = style()->pixelMetric(
          radio ? QStyle::PM_ExclusiveIndicatorHeight : QStyle::PM_IndicatorHeight, nullptr, this);
      QStyleOptionButton option;
      option.initFrom(this);
      option.rect = QRect(x, top + (height - boxHeight) / 2, width, boxHeight);
      option.state = QStyle::State_Enabled | detail::CheckStyleState(pNode->CheckState);
      if (IsDisabled(pNode) || IsDisabledCheckState(pNode->CheckState))
        option.state &= ~QStyle::State_Enabled;
      if (pNode == fHotNode)
        option.state |= QStyle::State_MouseOver;
      style()->drawPrimitive(radio ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox,
                             &option, &pPainter, this);
      x += width + margin;
    }
  }
  if (fImages && OnGetImageIndex) {
    bool ghosted = pNode->Has(TVirtualNodeState::vsCutOrCopy);
    int index = -1;
    OnGetImageIndex(*this, pNode, pSelected ? TVTImageKind::ikSelected : TVTImageKind::ikNormal,
                    pColumn, ghosted, index);
    // No image for the selected state means that the normal one is shown.
    if (index < 0 && pSelected)
      OnGetImageIndex(*this, pNode, TVTImageKind::ikNormal, pColumn, ghosted, index);
    if (index >= 0) {
      const QSize size = fImages->ImageSize();
      fImages->Draw(pPainter,
                    QRect(x, top + (height - size.height()) / 2, size.width(), size.height()),
                    index, ghosted);
      x += size.width() + margin;
    }
  }
  // right() is the last pixel inside the rectangle, hence the + 1: from x = 30 to a right edge of
  // 99 there are 70 pixels.
  const QRect textRect(x, top, content.right() - x + 1, height);
  if (textRect.width() <= 0)
    return;
  AssignCellText(pNode, pColumn, TVSTTextType::ttNormal);
  // The text colour of the selection is used only where the row is filled solidly with the
  // highlight, that is with focus and without the explorer theme.
  const bool solidSelection =
      pSelected && !fPaintOptions.Contains(TVTPaintOption::toUseExplorerTheme) && hasFocus();
  QColor textColor =
      solidSelection ? ToQColor(fColors.SelectionTextColor) : palette().color(QPalette::Text);
  if (IsDisabled(pNode) || pNode->Has(TVirtualNodeState::vsCutOrCopy))
    textColor = ToQColor(fColors.DisabledColor);
  const bool custom = static_cast<bool>(OnPaintText);
  if (custom) {
    // The handler may change the painter's font and pen. Saving the state here and restoring it at
    // the end keeps that from reaching the next cell.
    pPainter.save();
    pPainter.setFont(font());
  }
  pPainter.setPen(textColor);
  if (custom)
    OnPaintText(*this, pPainter, pNode, pColumn, TVSTTextType::ttNormal);
  Qt::Alignment alignment = Qt::AlignLeft;
  Qt::TextElideMode elideMode = Qt::ElideRight;
  if (pColumn != NoColumn) {
    const TVirtualTreeColumn& column = fHeader->Columns()[pColumn];
    alignment = column.Alignment() & Qt::AlignHorizontal_Mask;
    elideMode = column.ElideMode();
  }
  const QFontMetrics metrics = pPainter.fontMetrics();
  // Each measure of the text shapes it anew, as its drawing does: a text
  // that fits for certain is not measured, the eliding measures the others
  // once (and hands the text back when it fits), and only a marked main
  // text is measured on its own.
  const bool fits = CellTextSurelyFits(pPainter, textRect.width());
  bool plain = fits;
  const QString shown =
      fits ? fCellText : ElidedCellText(pPainter, textRect.width(), elideMode, plain);
  if (pMain && pSelected && !fSelectionOptions.Contains(TVTSelectionOption::toFullRowSelect) &&
      fHeader->Columns().Count() > 0) {
    // Without full-row selection only the main text is marked.
    const int textWidth = metrics.horizontalAdvance(fCellText);
    const QRect mark(x - 2, top, std::min(textWidth, textRect.width()) + 4, height);
    if (fPaintOptions.Contains(TVTPaintOption::toUseExplorerTheme)) {
      QColor fill = ToQColor(fColors.FocusedSelectionColor);
      fill.setAlpha(hasFocus() ? 70 : 40);
      pPainter.fillRect(mark, fill);
    } else {
      pPainter.fillRect(mark, hasFocus() ? ToQColor(fColors.FocusedSelectionColor)
                                         : Blend(ToQColor(fColors.FocusedSelectionColor),
                                                 ToQColor(fColors.BackGroundColor), 0.35));
    }
  }
  // A handler that has drawn the text itself clears this. It runs after the selection mark, so its
  // text lies on top of the mark.
  bool defaultDraw = true;
  if (OnDrawText)
    OnDrawText(*this, pPainter, pNode, pColumn, fCellText, textRect, defaultDraw);
  const int flags = static_cast<int>(alignment | Qt::AlignVCenter) | Qt::TextSingleLine;
  if (defaultDraw && plain && (alignment == Qt::AlignLeft || alignment == Qt::AlignRight) &&
      pPainter.layoutDirection() == Qt::LeftToRight &&
      pPainter.worldTransform().type() <= QTransform::TxTranslate) {
    // A left- or right-aligned Latin-1 text that fits (or its elided form)
    // needs no layout in the cell: it is drawn at its baseline, where the
    // laid-out drawing puts it, from the kept layout of its glyphs; a
    // right-aligned one (sizes, dates) ends at the cell's right edge. (A
    // painter that scales, which the viewport's does not, may place the
    // glyphs of a kept layout a pixel off where it would lay them out for
    // the cell.)
    const QStaticText& text = ShapedText(shown);
    // Centres the line in the cell: at a top of 100 and a height of 20, an ascent of 12 and a
    // descent of 4 give 102. drawStaticText takes the upper left corner of the text and not its
    // baseline.
    const qreal top = textRect.top() + (textRect.height() - (fAdvanceAscent + fAdvanceDescent)) / 2;
    const qreal left = alignment == Qt::AlignLeft
                           ? textRect.left()
                           : textRect.left() + textRect.width() - text.size().width();
    pPainter.drawStaticText(QPointF(left, top), text);
  } else if (defaultDraw) {
    pPainter.drawText(textRect, flags, shown);
  }
  if (custom)
    pPainter.restore();
}

void TVirtualStringTree::PaintRubberBand(QPainter& pPainter) {
  // The corners are kept in content coordinates, so the band stays with the rows while the view
  // scrolls. It may be drawn upwards or to the left, hence normalized.
  const QPoint offset(horizontalScrollBar()->value(), verticalScrollBar()->value());
  QStyleOptionRubberBand option;
  option.initFrom(this);
  option.shape = QRubberBand::Rectangle;
  option.opaque = false;
  option.rect = QRect(fRubberBandStart - offset, fRubberBandEnd - offset).normalized();
  style()->drawControl(QStyle::CE_RubberBand, &option, &pPainter, this);
}

// --- Keyboard
// --------------------------------------------------------------------------------------------------

void TVirtualStringTree::FocusAndSelect(TVirtualNode* pNode, Qt::KeyboardModifiers pModifiers,
                                        bool pKeepSelection) {
  if (!pNode)
    return;
  // The anchor stays put while Shift extends the range, so with the anchor at row 5 and the focus
  // at 8, Shift+Up leaves rows 5 to 7 selected. A plain move selects just the new row and makes it
  // the anchor. The scope turns clearing and selecting into one OnChange.
  TChangeScope scope(*this);
  const bool multi = fSelectionOptions.Contains(TVTSelectionOption::toMultiSelect);
  SetFocusedNode(pNode);
  if (multi && pModifiers.testFlag(Qt::ShiftModifier)) {
    SelectRange(fAnchorNode ? fAnchorNode : pNode, pNode, pModifiers.testFlag(Qt::ControlModifier));
    if (!fAnchorNode)
      fAnchorNode = pNode;
  } else if (multi && pModifiers.testFlag(Qt::ControlModifier)) {
    // Ctrl moves the focus and leaves the selection.
  } else if (!pKeepSelection) {
    ClearSelection();
    SetSelectedBit(pNode, true);
    fAnchorNode = pNode;
  }
  ScrollIntoView(pNode);
}

void TVirtualStringTree::MoveFocusBy(int64_t pRows, Qt::KeyboardModifiers pModifiers) {
  const int64_t rows = fStore.RowCount();
  if (rows == 0)
    return;
  int64_t current = -1;
  if (fFocusedNode && fStore.IsShown(fFocusedNode))
    current = fStore.RowOf(fFocusedNode);
  // Without a focused row every key starts at the top, End at the bottom.
  const int64_t target = current >= 0
                             ? std::clamp<int64_t>(current + pRows, 0, rows - 1)
                             : (pRows == std::numeric_limits<int32_t>::max() ? rows - 1 : 0);
  FocusAndSelect(ShownNodeAtRow(static_cast<uint32_t>(target)), pModifiers, false);
}

bool TVirtualStringTree::HandleKey(QKeyEvent* pEvent) {
  int key = pEvent->key();
  Qt::KeyboardModifiers modifiers = pEvent->modifiers();
  bool doDefault = true;
  // The handler sees the key before the tree and can keep it to itself. The result is then true,
  // so the event counts as handled.
  if (OnKeyAction)
    OnKeyAction(*this, key, modifiers, doDefault);
  if (!doDefault)
    return true;
  TChangeScope scope(*this);
  const bool multi = fSelectionOptions.Contains(TVTSelectionOption::toMultiSelect);
  // One row less than a page holds, so that one row stays in view when paging: 205 / 20 - 1 = 9.
  // It is at least 1, or the keys would not move in a very low viewport.
  const int64_t page = std::max(1, viewport()->height() / RowHeight() - 1);
  const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
  const Qt::KeyboardModifiers navigation = modifiers & (Qt::ShiftModifier | Qt::ControlModifier);
  switch (key) {
  case Qt::Key_Up:
    MoveFocusBy(-1, navigation);
    return true;
  case Qt::Key_Down:
    MoveFocusBy(1, navigation);
    return true;
  case Qt::Key_PageUp:
    MoveFocusBy(-page, navigation);
    return true;
  case Qt::Key_PageDown:
    MoveFocusBy(page, navigation);
    return true;
  case Qt::Key_Home:
    MoveFocusBy(std::numeric_limits<int32_t>::min(), navigation);
    return true;
  case Qt::Key_End:
    MoveFocusBy(std::numeric_limits<int32_t>::max(), navigation);
    return true;
  case Qt::Key_Left:
    // Left first closes an open node, then goes to the parent and at the top level scrolls
    // sideways. Without a focused node the key is ignored and so passed on.
    if (!fFocusedNode)
      return false;
    if (Expanded(fFocusedNode))
      SetExpanded(fFocusedNode, false);
    else if (TVirtualNode* parent = NodeParent(fFocusedNode))
      FocusAndSelect(parent, navigation, false);
    else
      horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    return true;
  case Qt::Key_Right:
    if (!fFocusedNode)
      return false;
    // Right opens a closed node, then goes to its first shown child, and scrolls if there are no
    // children. If all children are hidden, the node passed on is null and FocusAndSelect does
    // nothing.
    if (HasChildren(fFocusedNode) && !Expanded(fFocusedNode))
      SetExpanded(fFocusedNode, true);
    else if (Expanded(fFocusedNode) && fFocusedNode->ChildCount > 0)
      FocusAndSelect(FirstShownFrom(fStore.Child(fFocusedNode, 0)), navigation, false);
    else
      horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    return true;
  case Qt::Key_Space:
    // Space has three meanings, tried in this order: with Ctrl it toggles the selection of the
    // focused row, else it toggles the check box, else it belongs to a search already being typed.
    // It does not begin a search itself.
    if (modifiers.testFlag(Qt::ControlModifier) && multi && fFocusedNode) {
      SetSelectedBit(fFocusedNode, !Selected(fFocusedNode));
      fAnchorNode = fFocusedNode;
      return true;
    }
    if (fMiscOptions.Contains(TVTMiscOption::toCheckSupport) && fFocusedNode &&
        fFocusedNode->CheckType != TCheckType::ctNone) {
      ToggleCheckOfFocused();
      return true;
    }
    if (!fSearchBuffer.empty() && fIncrementalSearch != TVTIncrementalSearch::isNone) {
      DoIncrementalSearch(pEvent->text());
      return true;
    }
    return false;
  case Qt::Key_Plus:
    // Only the keypad's plus, minus and asterisk open and close nodes; those of the main keyboard
    // go on to the type-ahead search.
    if (keypad && fFocusedNode) {
      SetExpanded(fFocusedNode, true);
      return true;
    }
    break;
  case Qt::Key_Minus:
    if (keypad && fFocusedNode) {
      SetExpanded(fFocusedNode, false);
      return true;
    }
    break;
  case Qt::Key_Asterisk:
    if (keypad && fFocusedNode) {
      FullExpand(fFocusedNode);
      return true;
    }
    break;
  case Qt::Key_A:
    if (modifiers.testFlag(Qt::ControlModifier) && multi) {
      SelectAll(true);
      return true;
    }
    break;
  default:
    break;
  }
  const QString text = pEvent->text();
  // Text that comes with Ctrl, Alt or Meta is a shortcut and not typing, so it does not reach the
  // search.
  if (!text.isEmpty() && text.at(0).isPrint() &&
      !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
      fIncrementalSearch != TVTIncrementalSearch::isNone) {
    DoIncrementalSearch(text);
    return true;
  }
  return false;
}

void TVirtualStringTree::keyPressEvent(QKeyEvent* pEvent) {
  if (HandleKey(pEvent))
    pEvent->accept();
  else
    pEvent->ignore();
}

bool TVirtualStringTree::DoIncrementalSearch(const QString& pText) {
  const int64_t now = UiClock().NowMs();
  // The time counts from the last key, not from the first, so a long word may be typed slowly as
  // long as no single pause exceeds the limit.
  if (now - fLastSearchMs > fIncrementalSearchTimeout)
    fSearchBuffer.clear();
  fLastSearchMs = now;
  const bool fresh = fSearchBuffer.empty();
  fSearchBuffer += pText.toStdString();
  // Typing one letter again and again steps through the rows that start
  // with it, as file managers do.
  const std::u32string typed = QString::fromStdString(fSearchBuffer).toStdU32String();
  const bool repeated = typed.size() > 1 && std::all_of(typed.begin(), typed.end(),
                                                        [&](char32_t c) { return c == typed[0]; });
  const std::string search =
      repeated ? QString::fromStdU32String(typed.substr(0, 1)).toStdString() : fSearchBuffer;
  const uint32_t rows = fStore.RowCount();
  if (rows == 0)
    return false;
  // A second, different letter starts at the focused row, which may still match: after "r" has led
  // to "readme", "e" stays there. A first or repeated letter starts one row below, so that the
  // search moves on, and wraps round from the last row to the first.
  TVirtualNode* start = fFocusedNode && fStore.IsShown(fFocusedNode) ? fFocusedNode : nullptr;
  if (!start)
    start = ShownNodeAtRow(0);
  else if (fresh || repeated)
    start = NextShown(start) ? NextShown(start) : ShownNodeAtRow(0);
  const TColumnIndex column = fHeader->MainColumn();
  TVirtualNode* node = start;
  // Goes once round the rows. The count bounds the loop even if initialising nodes changes the
  // rows, so that the start is not met again. A result of 0 means a match, as with a comparison.
  for (uint32_t visited = 0; node && visited < rows; ++visited) {
    if (fIncrementalSearch != TVTIncrementalSearch::isInitializedOnly || IsInitialized(node)) {
      int result = 1;
      if (OnIncrementalSearch)
        OnIncrementalSearch(*this, node, search, result);
      else
        result = StartsWithText(Text(node, column), search) ? 0 : 1;
      if (result == 0) {
        FocusAndSelect(node, {}, false);
        return true;
      }
    }
    node = NextShown(node);
    if (!node)
      node = ShownNodeAtRow(0);
    if (node == start)
      break;
  }
  return false;
}

// --- Mouse
// -----------------------------------------------------------------------------------------------------------

void TVirtualStringTree::UpdateHot(QPoint pViewportPoint) {
  // Without hot tracking and without button pictures no row looks different under the mouse, so
  // the lookup at each mouse move is saved.
  if (!fPaintOptions.Contains(TVTPaintOption::toHotTrack) && fPlusBM.isNull())
    return;
  const int rowHeight = RowHeight();
  const int64_t row =
      (static_cast<int64_t>(pViewportPoint.y()) + verticalScrollBar()->value()) / rowHeight;
  TVirtualNode* node = pViewportPoint.y() >= 0 && row < fStore.RowCount()
                           ? ShownNodeAtRow(static_cast<uint32_t>(row))
                           : nullptr;
  if (node == fHotNode)
    return;
  TVirtualNode* old = fHotNode;
  fHotNode = node;
  InvalidateNode(old);
  InvalidateNode(node);
}

void TVirtualStringTree::mousePressEvent(QMouseEvent* pEvent) {
  setFocus(Qt::MouseFocusReason);
  const QPoint point = pEvent->position().toPoint();
  const THitInfo hit = GetHitInfoAt(point);
  const Qt::KeyboardModifiers modifiers = pEvent->modifiers();
  const bool multi = fSelectionOptions.Contains(TVTSelectionOption::toMultiSelect);
  const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
  const bool shift = modifiers.testFlag(Qt::ShiftModifier);
  TVirtualNode* node = hit.HitNode;
  // Beside the columns a click counts as one on the row only with full-row selection; otherwise it
  // falls through to the empty area.
  const bool onRow = node && (hit.HitPositions.Contains(THitPosition::hiOnItem) ||
                              fSelectionOptions.Contains(TVTSelectionOption::toFullRowSelect));
  TChangeScope scope(*this);
  fPressNode = nullptr;
  fPressReduceSelection = false;
  fPressPoint = point;
  if (pEvent->button() == Qt::LeftButton) {
    // Button and check box are handled first and return, so a click on them changes neither the
    // selection nor the focus.
    if (node && hit.HitPositions.Contains(THitPosition::hiOnItemButton)) {
      ToggleNode(node);
      return;
    }
    if (node && hit.HitPositions.Contains(THitPosition::hiOnItemCheckbox)) {
      if (!IsDisabled(node) && !IsDisabledCheckState(node->CheckState))
        DoCheckClick(node, NextCheckState(node->CheckType, node->CheckState));
      return;
    }
    if (onRow) {
      if (ctrl && multi) {
        SetSelectedBit(node, !Selected(node));
        fAnchorNode = node;
        SetFocusedNode(node);
      } else if (shift && multi) {
        SetFocusedNode(node);
        SelectRange(fAnchorNode ? fAnchorNode : node, node, ctrl);
        if (!fAnchorNode)
          fAnchorNode = node;
      } else {
        // A plain click on a row that is the only selected one, or on an unselected one, takes
        // effect at once; it becomes the anchor in each of these cases.
        if (Selected(node) && fSelectedCount > 1) {
          // Several rows may be dragged together; the click alone keeps
          // only this one, on release.
          fPressReduceSelection = true;
        } else {
          ClearSelection();
          SetSelectedBit(node, true);
        }
        SetFocusedNode(node);
        fAnchorNode = node;
      }
      if (hit.HitColumn != NoColumn)
        SetFocusedColumn(hit.HitColumn);
      fPressNode = node;
      return;
    }
    if (!ctrl && !fSelectionOptions.Contains(TVTSelectionOption::toAlwaysSelectNode))
      ClearSelection();
    if (multi && !fSelectionOptions.Contains(TVTSelectionOption::toDisableDrawSelection)) {
      fRubberBandActive = true;
      // Kept in content coordinates, so that the start stays at its row when the view scrolls
      // while the band is drawn.
      fRubberBandStart =
          point + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
      fRubberBandEnd = fRubberBandStart;
      // The base holds the nodes that stay selected whatever the band covers: with Ctrl the
      // selection so far, and with toAlwaysSelectNode too, as it was not cleared above.
      fRubberBandBase = ctrl ? GetSelectedNodes() : std::vector<TVirtualNode*>{};
      if (!ctrl && fSelectionOptions.Contains(TVTSelectionOption::toAlwaysSelectNode))
        fRubberBandBase = GetSelectedNodes();
    }
    return;
  }
  if (pEvent->button() == Qt::RightButton || pEvent->button() == Qt::MiddleButton) {
    const TVTSelectionOption option = pEvent->button() == Qt::RightButton
                                          ? TVTSelectionOption::toRightClickSelect
                                          : TVTSelectionOption::toMiddleClickSelect;
    if (onRow && fSelectionOptions.Contains(option)) {
      // A click on a row that is already selected keeps the whole selection, so that a menu or a
      // drag can apply to all selected rows.
      if (!Selected(node)) {
        ClearSelection();
        SetSelectedBit(node, true);
        fAnchorNode = node;
      }
      SetFocusedNode(node);
    }
    if (onRow)
      fPressNode = node;
  }
}

void TVirtualStringTree::UpdateRubberBand(QPoint pViewportPoint) {
  fRubberBandEnd =
      pViewportPoint + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
  TChangeScope scope(*this);
  // The selection is built anew at each move from the base and the rows now in the band, so rows
  // that the band has left are deselected again. The scope joins all of this into one change.
  ClearSelection();
  for (TVirtualNode* node : fRubberBandBase)
    SetSelectedBit(node, true);
  SelectRowsInBand(QRect(fRubberBandStart, fRubberBandEnd).normalized());
  viewport()->update();
}

void TVirtualStringTree::SelectRowsInBand(const QRect& pContentRect) {
  const int rowHeight = RowHeight();
  const int64_t top = pContentRect.top();
  const int64_t bottom = pContentRect.bottom();
  const int64_t rows = fStore.RowCount();
  // Only the band's vertical extent counts: from 45 to 90 with rows of 20 it covers rows 2 to 4.
  // Division rounds towards zero, so a band ending at -5 would seem to reach row 0; the test for
  // bottom >= 0 rules that out.
  const int64_t first = std::max<int64_t>(0, top / rowHeight);
  const int64_t last = std::min<int64_t>(rows - 1, bottom / rowHeight);
  if (bottom >= 0 && first <= last && rows > 0) {
    TVirtualNode* node = ShownNodeAtRow(static_cast<uint32_t>(first));
    for (int64_t row = first; row <= last && node; ++row, node = NextShown(node))
      SetSelectedBit(node, true);
  }
}

void TVirtualStringTree::mouseMoveEvent(QMouseEvent* pEvent) {
  const QPoint point = pEvent->position().toPoint();
  UpdateHot(point);
  if (fRubberBandActive && pEvent->buttons().testFlag(Qt::LeftButton)) {
    UpdateRubberBand(point);
    AutoScrollForDrag(point);
    return;
  }
  // A press becomes a drag once the mouse has moved by Qt's drag distance. fPressNode is cleared
  // then, so the question is asked once per press. If the drag is refused, the release finds no
  // pressed node and leaves a multiple selection alone.
  if (fPressNode && (pEvent->buttons() & (Qt::LeftButton | Qt::RightButton)) &&
      (point - fPressPoint).manhattanLength() >= QApplication::startDragDistance()) {
    bool allowed = fDragMode == TDragMode::dmAutomatic;
    if (OnDragAllowed)
      OnDragAllowed(*this, fPressNode, fFocusedColumn, allowed);
    fPressNode = nullptr;
    if (allowed) {
      fPressReduceSelection = false;
      DoStartDrag();
    }
  }
}

void TVirtualStringTree::mouseReleaseEvent(QMouseEvent* pEvent) {
  TChangeScope scope(*this);
  if (fRubberBandActive) {
    fRubberBandActive = false;
    fRubberBandBase.clear();
    viewport()->update();
  }
  // The rest of a plain click on one of several selected rows: it was not dragged, so now only
  // this row stays selected.
  if (fPressReduceSelection && fPressNode && pEvent->button() == Qt::LeftButton) {
    ClearSelection();
    SetSelectedBit(fPressNode, true);
  }
  fPressReduceSelection = false;
  fPressNode = nullptr;
}

void TVirtualStringTree::mouseDoubleClickEvent(QMouseEvent* pEvent) {
  const THitInfo hit = GetHitInfoAt(pEvent->position().toPoint());
  if (hit.HitNode && (hit.HitPositions.Contains(THitPosition::hiOnItemButton) ||
                      hit.HitPositions.Contains(THitPosition::hiOnItemCheckbox))) {
    // A quick second click on a button or box is a click of its own.
    mousePressEvent(pEvent);
    return;
  }
  if (pEvent->button() != Qt::LeftButton)
    return;
  // Also raised beside the rows, with a null HitNode, so a handler has to test for that.
  if (OnNodeDblClick)
    OnNodeDblClick(*this, hit);
  if (hit.HitNode && fMiscOptions.Contains(TVTMiscOption::toToggleOnDblClick) &&
      HasChildren(hit.HitNode))
    ToggleNode(hit.HitNode);
}

void TVirtualStringTree::contextMenuEvent(QContextMenuEvent* pEvent) {
  bool handled = false;
  if (OnContextPopup)
    OnContextPopup(*this, viewport()->mapFrom(this, pEvent->pos()), handled);
  if (!handled)
    QAbstractScrollArea::contextMenuEvent(pEvent);
}

void TVirtualStringTree::focusInEvent(QFocusEvent* pEvent) {
  QAbstractScrollArea::focusInEvent(pEvent);
  viewport()->update();
  // The reader learns which row it is in, not only that the list has focus:
  // after the event that names the list, which Qt sends once this returns
  // (the row's first would leave the reader on the list).
  if (QAccessible::isActive())
    QMetaObject::invokeMethod(
        this, [this] { detail::TVirtualTreeAccessible::FocusChanged(*this); },
        Qt::QueuedConnection);
}

void TVirtualStringTree::focusOutEvent(QFocusEvent* pEvent) {
  QAbstractScrollArea::focusOutEvent(pEvent);
  viewport()->update();
}

void TVirtualStringTree::changeEvent(QEvent* pEvent) {
  QAbstractScrollArea::changeEvent(pEvent);
  switch (pEvent->type()) {
  // A new font may change the row height and with it the scroll range; the character widths are
  // prepared again ahead of the next paint.
  case QEvent::FontChange:
    UpdateHeaderGeometry();
    UpdateScrollBars();
    PrepareFirstPaintSoon();
    viewport()->update();
    break;
  case QEvent::StyleChange:
  case QEvent::PaletteChange:
    PrepareButtonBitmaps();
    fHeader->StyleChanged();
    viewport()->update();
    break;
  default:
    break;
  }
}

void TVirtualStringTree::showEvent(QShowEvent* pEvent) {
  QAbstractScrollArea::showEvent(pEvent);
  PrepareButtonBitmaps();
  UpdateHeaderGeometry();
  UpdateScrollBars();
  PrepareFirstPaintSoon();
}

// --- Drag and drop
// -----------------------------------------------------------------------------------------------

void TVirtualStringTree::AutoScrollForDrag(QPoint pViewportPoint) {
  // Scrolls one step per call while the pointer is within a row's height of the upper or lower
  // edge. There is no timer here, so the pace depends on how often move events arrive.
  const int edge = RowHeight();
  if (pViewportPoint.y() < edge)
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  else if (pViewportPoint.y() > viewport()->height() - edge)
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

Qt::DropActions TVirtualStringTree::DoGetDropEffects(QObject* pSource, Qt::KeyboardModifiers pShift,
                                                     QPoint, Qt::DropActions pAllowed) {
  // Ctrl+Shift suggests a link, Ctrl a copy and Shift a move; without keys a drag inside the tree
  // moves and one from elsewhere copies. The suggestion is cut to what the source allows: Shift
  // with a source that only copies gives copy. The result is empty only if the source allows none
  // of the three.
  Qt::DropActions suggested;
  const bool ctrl = pShift.testFlag(Qt::ControlModifier);
  const bool shift = pShift.testFlag(Qt::ShiftModifier);
  if (ctrl && shift)
    suggested = Qt::LinkAction;
  else if (ctrl)
    suggested = Qt::CopyAction;
  else if (shift)
    suggested = Qt::MoveAction;
  else
    suggested = pSource == this || pSource == viewport() ? Qt::MoveAction : Qt::CopyAction;
  suggested &= pAllowed;
  if (!suggested)
    for (Qt::DropAction action : {Qt::CopyAction, Qt::MoveAction, Qt::LinkAction})
      if (pAllowed.testFlag(action)) {
        suggested = action;
        break;
      }
  return suggested;
}

void TVirtualStringTree::DoDragOver(QDragMoveEvent* pEvent, TDragState pState) {
  const QPoint point = pEvent->position().toPoint();
  const THitInfo hit = GetHitInfoAt(point);
  TDropMode mode = TDropMode::dmNowhere;
  if (hit.HitNode) {
    // The upper quarter of a row means above it, the lower quarter below it and the middle on it.
    // With a height of 20, offsets 0 to 4 are above, 5 to 15 on the node and 16 to 19 below.
    const int rowHeight = RowHeight();
    const int inside = static_cast<int>(
        (static_cast<int64_t>(point.y()) + verticalScrollBar()->value()) % rowHeight);
    mode = inside < rowHeight / 4       ? TDropMode::dmAbove
           : inside > rowHeight * 3 / 4 ? TDropMode::dmBelow
                                        : TDropMode::dmOnNode;
  }
  Qt::DropActions effect =
      DoGetDropEffects(pEvent->source(), pEvent->modifiers(), point, pEvent->possibleActions());
  // Belongs to the drag and is only borrowed, so the pointer is reset on leaving and after the
  // drop.
  fCurrentDragData = pEvent->mimeData();
  // Without a handler of OnDragOver this stays false, and no position accepts a drop.
  bool accept = false;
  if (OnDragOver)
    OnDragOver(*this, pEvent->source(), pEvent->modifiers(), pEvent->buttons(), pState, point, mode,
               effect, accept);
  // The viewport is repainted only if the mark moves to another row or another part of it, not at
  // each mouse move.
  if (hit.HitNode != fDropTargetNode || mode != fDropMode) {
    fDropTargetNode = hit.HitNode;
    fDropMode = mode;
    viewport()->update();
  }
  if (accept && effect) {
    pEvent->setDropAction(PreferredAction(effect, pEvent->proposedAction()));
    pEvent->accept();
    fLastDragOverEffects = effect;
  } else {
    pEvent->ignore();
    fLastDragOverEffects = {};
  }
  AutoScrollForDrag(point);
}

Qt::DropActions TVirtualStringTree::DropEffectsAllowed(QDropEvent* pEvent) {
  return pEvent->possibleActions();
}

void TVirtualStringTree::DoDragDrop(QDropEvent* pEvent) {
  const QPoint point = pEvent->position().toPoint();
  const THitInfo hit = GetHitInfoAt(point);
  TDropMode mode = TDropMode::dmNowhere;
  // The place is worked out again from the drop point by the same quarters as in DoDragOver.
  if (hit.HitNode) {
    const int rowHeight = RowHeight();
    const int inside = static_cast<int>(
        (static_cast<int64_t>(point.y()) + verticalScrollBar()->value()) % rowHeight);
    mode = inside < rowHeight / 4       ? TDropMode::dmAbove
           : inside > rowHeight * 3 / 4 ? TDropMode::dmBelow
                                        : TDropMode::dmOnNode;
  }
  Qt::DropActions effect = DropEffectsAllowed(pEvent);
  if (OnDragDrop)
    OnDragDrop(*this, pEvent->source(), pEvent->mimeData(), pEvent->modifiers(), pEvent->buttons(),
               point, effect, mode);
  // The drag state is cleared after the handler has run and whatever it decided, so that no drop
  // mark stays behind.
  fCurrentDragData = nullptr;
  fDropTargetNode = nullptr;
  fDropMode = TDropMode::dmNowhere;
  viewport()->update();
  if (effect) {
    pEvent->setDropAction(PreferredAction(effect, pEvent->proposedAction()));
    pEvent->accept();
  } else {
    pEvent->ignore();
  }
}

void TVirtualStringTree::DoStartDrag() {
  // The handler may supply the data. Without it, or if it returns null, the main-column texts of
  // the selected rows are dragged, one row per line.
  QMimeData* data = OnCreateDataObject ? OnCreateDataObject(*this) : nullptr;
  if (!data) {
    data = new QMimeData();
    std::string text;
    for (TVirtualNode* node : GetSelectedNodes()) {
      if (!text.empty())
        text += '\n';
      text += Text(node, fHeader->MainColumn());
    }
    data->setText(QString::fromStdString(text));
  }
  auto* drag = new QDrag(this);
  // Hands the data over to the drag, which owns it from here on.
  drag->setMimeData(data);
  // Returns only when the drag has ended. Events are handled meanwhile, so a drop on this tree may
  // already have changed its nodes. A move is the default if it is among the allowed operations,
  // else a copy.
  drag->exec(fDragOperations,
             fDragOperations.testFlag(Qt::MoveAction) ? Qt::MoveAction : Qt::CopyAction);
}

void TVirtualStringTree::dragEnterEvent(QDragEnterEvent* pEvent) {
  if (!fMiscOptions.Contains(TVTMiscOption::toAcceptOLEDrop)) {
    pEvent->ignore();
    return;
  }
  DoDragOver(pEvent, TDragState::dsDragEnter);
}

void TVirtualStringTree::dragMoveEvent(QDragMoveEvent* pEvent) {
  DoDragOver(pEvent, TDragState::dsDragMove);
}

void TVirtualStringTree::dragLeaveEvent(QDragLeaveEvent*) {
  // Only placeholders for the event's parameters: when the drag leaves, the handler is told with a
  // null source, and what it puts into them is not used.
  Qt::DropActions effect;
  bool accept = false;
  if (OnDragOver)
    OnDragOver(*this, nullptr, {}, {}, TDragState::dsDragLeave, {}, TDropMode::dmNowhere, effect,
               accept);
  fCurrentDragData = nullptr;
  fDropTargetNode = nullptr;
  fDropMode = TDropMode::dmNowhere;
  viewport()->update();
}

void TVirtualStringTree::dropEvent(QDropEvent* pEvent) {
  DoDragDrop(pEvent);
}

} // namespace norvane
