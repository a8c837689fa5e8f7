// The program's tree: defaults, master check box, selection and check
// operations, drop rules, chevrons and the tinting header (see
// VirtualTree.h).
#include "ui/VirtualTree.h"

#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "ui/Controls.h"
#include "ui/Graphics.h"

#include <QDropEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <fmt/format.h>

namespace norvane {

namespace {

/// Shared by all trees: whether the drag now over one of them was started
/// with the right mouse button. GUI thread only.
bool gRightButtonDrag = false;

/// Ends an update of the base tree whatever leaves the scope.
class TBaseUpdate {
public:
  explicit TBaseUpdate(TVirtualStringTree& pTree) : fTree(pTree) {
    fTree.TVirtualStringTree::BeginUpdate();
  }
  // The qualified call goes past virtual dispatch, so TVirtualStringTreeEx::EndUpdate does not run
  // and the master check box is not recomputed from the nodes. DoHeaderClick relies on this; an
  // operation that should refresh the master calls the tree's own BeginUpdate and EndUpdate
  // instead.
  ~TBaseUpdate() { fTree.TVirtualStringTree::EndUpdate(); }
  // A copy would end the same update a second time and unbalance the tree's update count.
  TBaseUpdate(const TBaseUpdate&) = delete;
  TBaseUpdate& operator=(const TBaseUpdate&) = delete;

private:
  TVirtualStringTree& fTree;
};

/// Closes a progress control whatever leaves the scope.
class TProgressScope {
public:
  explicit TProgressScope(std::shared_ptr<IVellProgressControl> pProgress)
      : fProgress(std::move(pProgress)) {}
  // The pointer may be null, so a caller creates the scope without asking whether a progress
  // control is set. Sharing ownership keeps the control alive until it is closed, even if
  // SetProgressDialog replaces it during the run.
  ~TProgressScope() {
    if (fProgress)
      fProgress->Close();
  }
  TProgressScope(const TProgressScope&) = delete;
  TProgressScope& operator=(const TProgressScope&) = delete;

private:
  std::shared_ptr<IVellProgressControl> fProgress;
};

// Keeps the kind of a check state and drops its pressed or disabled look, so that csCheckedPressed
// gives csCheckedNormal. The master check box takes its state from nodes through this function and
// so does not inherit their look.
TCheckState NormalStateOf(TCheckState pState) {
  switch (CheckKindOf(pState)) {
  case TCheckKind::ckChecked:
    return TCheckState::csCheckedNormal;
  case TCheckKind::ckMixed:
    return TCheckState::csMixedNormal;
  case TCheckKind::ckUnchecked:
    return TCheckState::csUncheckedNormal;
  }
  return pState;
}

} // namespace

std::string AccessibleNameFromComponentName(std::string_view pComponentName) {
  std::string name(pComponentName);
  std::replace(name.begin(), name.end(), '_', ' ');
  // A blank goes in where a lower-case letter meets an upper-case one, so "tvFiles_Main" becomes
  // "tv Files Main", while a run of capitals as in "HTMLView" stays together.
  return RegExReplace(name, "([a-z])([A-Z])", "$1 $2", false, true);
}

std::string ChevronResourceName(bool pOpened, bool pHot, int pScaledSize) {
  // The size part picks one of two drawings, not the button's own size: 11 and 15 give 11, 16 and
  // 17 give 22. PrepareChevronButtonBitmaps then scales the drawing to the exact size.
  return fmt::format("Chevron_{}_{}{}", pOpened ? "Opened" : "Closed", pHot ? "Hot_" : "",
                     pScaledSize > 15 ? 22 : 11);
}

QImage ChevronResourceImage(std::string_view pName) {
  // The parts are searched for independently, so neighbours may share an underscore:
  // "Chevron_Closed_Hot_11" contains both "_Closed_" and "_Hot_". The names must stay in step with
  // the format in ChevronResourceName.
  const bool opened = pName.find("_Opened_") != std::string_view::npos;
  const bool closed = pName.find("_Closed_") != std::string_view::npos;
  const bool hot = pName.find("_Hot_") != std::string_view::npos;
  int size = 0;
  if (pName.size() > 3 && pName.substr(pName.size() - 3) == "_22")
    size = 22;
  else if (pName.size() > 3 && pName.substr(pName.size() - 3) == "_11")
    size = 11;
  // Opened and closed being equal means that the name has neither word or both; either way there
  // is no direction to draw, and the caller gets a null image.
  if (pName.substr(0, 8) != "Chevron_" || opened == closed || size == 0)
    return {};
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  QColor color = hot ? ToQColor(clHighlight) : ToQColor(clWindowText);
  if (!hot)
    color.setAlphaF(0.6);
  QPen pen(color, size / 11.0 * 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  // The chevron is laid out on a grid of 11 units and scaled by this factor. At size 22 a unit is
  // 2 pixels, so the opened chevron runs from (5, 8) through (11, 14) to (17, 8).
  const double unit = size / 11.0;
  QPainterPath path;
  if (opened) { // pointing down
    path.moveTo(2.5 * unit, 4 * unit);
    path.lineTo(5.5 * unit, 7 * unit);
    path.lineTo(8.5 * unit, 4 * unit);
  } else { // pointing right
    path.moveTo(4 * unit, 2.5 * unit);
    path.lineTo(7 * unit, 5.5 * unit);
    path.lineTo(4 * unit, 8.5 * unit);
  }
  painter.drawPath(path);
  return image;
}

// --- Header ------------------------------------------------------------------------

TVTHeaderEx::TVTHeaderEx(TVirtualStringTree& pTree) : TVTHeader(pTree) {
  // SetOptions replaces the whole set, so the options chosen by the base constructor are read
  // first and extended; starting from an empty set would lose column resizing, dragging and the
  // sort glyphs.
  TVTHeaderOptions options = Options();
  options.Include(TVTHeaderOption::hoDblClickResize);
  options.Include(TVTHeaderOption::hoHotTrack);
  options.Include(TVTHeaderOption::hoAutoColumnPopupMenu);
  SetOptions(options);
}

void TVTHeaderEx::SetColorizeSortColumn(bool pValue) {
  if (pValue == fColorizeSortColumn)
    return;
  fColorizeSortColumn = pValue;
  // Switched off, the column shows its parent's colour again instead of
  // keeping a tint nothing updates any more.
  if (!pValue && Columns().IsValidColumn(SortColumn())) {
    // Setting coParentColor is the counterpart of SetColor, which removes that option when the
    // tint is applied.
    TVirtualTreeColumn& column = Columns()[SortColumn()];
    TVTColumnOptions options = column.Options();
    options.Include(TVTColumnOption::coParentColor);
    column.SetOptions(options);
  }
  // Column and direction are unchanged here, so the base step returns early. The call matters when
  // the tint is switched on, because the override ends with ApplySortColumnTint.
  DoSetSortColumn(SortColumn(), SortDirection());
}

void TVTHeaderEx::ApplySortColumnTint() {
  if (!fColorizeSortColumn)
    return;
  const TColumnIndex sortColumn = SortColumn();
  // No sort column is a normal state, for example after the sorted column was deleted, and leaves
  // nothing to tint.
  if (sortColumn < 0 || sortColumn >= Columns().Count())
    return;
  try {
    Columns()[sortColumn].SetColor(
        TColorHelper::GetReducedColor(Treeview().BackgroundColor(), 0.04));
  } catch (const EArgumentOutOfRangeException& error) {
    // The column access reports just the index and the column count. The message is rebuilt with
    // the tree's object name, so that a failure can be traced to one of several trees.
    throw EArgumentOutOfRangeException(fmt::format("{} SortColumn: {} Controlname: {}",
                                                   error.what(), sortColumn,
                                                   Treeview().objectName().toStdString()));
  }
}

// Both SetSortColumn and a header click arrive here through the virtual call, so the tint follows
// the sort column whichever way it changes. The old index has to be read before the base step
// overwrites it.
void TVTHeaderEx::DoSetSortColumn(TColumnIndex pColumn, TSortDirection pDirection) {
  if (pColumn != SortColumn()) {
    const std::shared_ptr<TVellWaitCursor> hourglass = TVellWaitCursor::Show(Qt::WaitCursor);
    const TColumnIndex old = SortColumn();
    // The old column may be NoColumn, which the validity test filters out before the column is
    // accessed.
    if (fColorizeSortColumn && Columns().IsValidColumn(old)) {
      TVirtualTreeColumn& column = Columns()[old];
      TVTColumnOptions options = column.Options();
      options.Include(TVTColumnOption::coParentColor);
      column.SetOptions(options);
    }
    TVTHeader::DoSetSortColumn(pColumn, pDirection);
  } else {
    TVTHeader::DoSetSortColumn(pColumn, pDirection);
  }
  // The tint is applied after the base step and reads SortColumn() again, because the base clamps
  // the requested index: column 9 asked of a header with 4 columns ends up as column 3.
  ApplySortColumnTint();
}

void TVTHeaderEx::AutoFitColumns(bool pAnimated, TSmartAutoFitType pSmartAutoFitType,
                                 TColumnIndex pRangeStartCol, TColumnIndex pRangeEndCol) {
  // The cursor object is held in a local, so the hourglass lasts until the base fit has returned
  // or thrown.
  const std::shared_ptr<TVellWaitCursor> hourglass = TVellWaitCursor::Show(Qt::WaitCursor);
  TVTHeader::AutoFitColumns(pAnimated, pSmartAutoFitType, pRangeStartCol, pRangeEndCol);
}

void TVTHeaderEx::StyleChanged() {
  TVTHeader::StyleChanged();
  // The tint is a fixed colour computed from the tree's background, so a new style or palette
  // leaves it stale until it is computed again.
  ApplySortColumnTint();
}

void TVTHeaderEx::FontChanged() {
  ApplySortColumnTint();
  TVTHeader::FontChanged();
}

// --- Tree ------------------------------------------------------------------------------

TVirtualStringTreeEx::TVirtualStringTreeEx(QWidget* pParent, std::string_view pName)
    : TVirtualStringTree(pParent,
                         [](TVirtualStringTree& pTree) { return new TVTHeaderEx(pTree); }) {
  // Each option group is read, changed and written back, which keeps the base defaults that are
  // not named here. The header factory passed to the base makes the header a TVTHeaderEx, and the
  // static_cast in Header() depends on that.
  TVTAutoOptions autoOptions = AutoOptions();
  autoOptions.Include(TVTAutoOption::toAutoChangeScale);
  autoOptions.Exclude(TVTAutoOption::toAutoDeleteMovedNodes);
  SetAutoOptions(autoOptions);
  TVTSelectionOptions selectionOptions = SelectionOptions();
  selectionOptions.Include(TVTSelectionOption::toRightClickSelect);
  selectionOptions.Include(TVTSelectionOption::toSimpleDrawSelection);
  selectionOptions.Include(TVTSelectionOption::toAlwaysSelectNode);
  SetSelectionOptions(selectionOptions);
  TVTPaintOptions paintOptions = PaintOptions();
  paintOptions.Include(TVTPaintOption::toHideFocusRect);
  paintOptions.Include(TVTPaintOption::toHotTrack);
  paintOptions.Include(TVTPaintOption::toGhostedIfUnfocused);
  paintOptions.Include(TVTPaintOption::toUseExplorerTheme);
  SetPaintOptions(paintOptions);
  SetDefaultNodeHeight(20);
  if (!pName.empty())
    setObjectName(QString::fromUtf8(pName.data(), static_cast<qsizetype>(pName.size())));
  // The object name was set before this connection exists, so its change signal is not seen; the
  // direct call that follows derives the first accessible name. Later renames arrive through the
  // signal.
  connect(this, &QObject::objectNameChanged, this, [this] { UpdateAccessibleName(); });
  UpdateAccessibleName();
}

void TVirtualStringTreeEx::UpdateAccessibleName() {
  // A name given on purpose stays; the one made from the component name
  // follows the component name.
  const std::string current = accessibleName().toStdString();
  // fDerivedAccessibleName remembers the last name made here. A current name that differs from it
  // was set by someone else and is kept; an empty one counts as not set and is derived again.
  if (!current.empty() && current != fDerivedAccessibleName)
    return;
  fDerivedAccessibleName = AccessibleNameFromComponentName(objectName().toStdString());
  setAccessibleName(QString::fromStdString(fDerivedAccessibleName));
}

bool TVirtualStringTreeEx::RightButtonDrag() {
  return gRightButtonDrag;
}

// The flag is stored even while the header has no columns. EndUpdate and DoCheckClick turn the box
// on later, once column 0 exists.
void TVirtualStringTreeEx::SetShowMasterCheckbox(bool pValue) {
  fShowMasterCheckbox = pValue;
  if (pValue) {
    TVTHeaderOptions options = Header().Options();
    // The header model hands out the box picture, and GetHitInfo reports a hit on the box, only
    // with hoShowImages on. Switching the master off leaves this option set, since other images
    // may need it.
    options.Include(TVTHeaderOption::hoShowImages);
    Header().SetOptions(options);
  }
  if (Header().Columns().Count() > 0)
    Header().Columns()[0].SetCheckBox(pValue);
}

uint32_t TVirtualStringTreeEx::UnCheckedCount() {
  // Nodes that exist only as a count are unchecked.
  uint32_t others = 0;
  // Counting the exceptions avoids creating records for nodes that have none. With 1000 nodes, 40
  // records and 3 of those not csUncheckedNormal, the result is 997. An unchecked node with a
  // pressed or disabled look counts as an exception too.
  Store().ForEachRecord([&others](TVirtualNode* pNode) {
    if (pNode->CheckState != TCheckState::csUncheckedNormal)
      ++others;
  });
  return TotalCount() - others;
}

uint32_t TVirtualStringTreeEx::UnSelectedCount() {
  return TotalCount() - SelectedCount();
}

bool TVirtualStringTreeEx::HasNonExpandedItems() {
  // Walked with initialisation: a node that exists only as a count learns
  // from OnInitNode whether it has children. The walk stops at the first.
  for (TVirtualNode* node = GetFirst(); node; node = GetNext(node))
    if (HasChildren(node) && !Expanded(node))
      return true;
  return false;
}

void TVirtualStringTreeEx::FullExpand(TVirtualNode* pNode) {
  const std::shared_ptr<IVellProgressControl> progress = fProgressDialog;
  // Declared before the empty-tree return, so a progress control already shown is closed on that
  // path as well.
  TProgressScope closing(progress);
  if (progress) {
    // A maximum set by the caller is kept, which lets a caller count this expansion as part of a
    // longer run; below 1 it is replaced by the number of nodes.
    if (progress->GetMax() < 1)
      progress->SetMax(TotalCount());
    progress->Show();
  }
  if (IsEmpty())
    return;
  TVirtualNode* start = pNode ? pNode : GetFirst();
  InitNode(start);
  // The walk ends after the subtree of the node; for the whole tree at its
  // end.
  TVirtualNode* stop = pNode ? Store().NextAfterSubtree(pNode) : nullptr;
  // This is the derived update, so its end also refreshes the master check box. The guard that
  // follows ends it when cancellation returns from the middle of the loop, and it is destroyed
  // before the progress scope, so the update ends before the progress closes.
  BeginUpdate();
  struct TEnd {
    TVirtualStringTreeEx& Tree;
    ~TEnd() { Tree.EndUpdate(); }
  } ending{*this};
  // The next node is asked for after the current one was initialised and expanded, so children
  // that appear in this step are still ahead of the walk. For the last subtree stop may be null,
  // and the test for a null node ends the loop.
  for (TVirtualNode* node = start; node && node != stop; node = Store().Next(node)) {
    InitNode(node);
    if (!Expanded(node))
      SetExpanded(node, true);
    if (progress) {
      if (progress->IsCancellationRequested())
        return;
      progress->StepIt(1);
    }
  }
}

void TVirtualStringTreeEx::ExpandTo(TVirtualNode* pNode) {
  if (!pNode || IsEmpty())
    return;
  BeginUpdate();
  // The walk starts at the parent, so pNode itself keeps its expanded or collapsed state.
  for (TVirtualNode* parent = NodeParent(pNode); parent; parent = NodeParent(parent))
    SetExpanded(parent, true);
  EndUpdate();
}

void TVirtualStringTreeEx::SortTree(TVirtualNode* pNode, bool pDoInit) {
  const TColumnIndex column = Header().SortColumn();
  const TSortDirection direction = Header().SortDirection();
  if (pNode) {
    Sort(pNode, column, direction, pDoInit);
    return;
  }
  // Sorting the whole tree now would be repeated by the automatic sort at the end of the update.
  // Sorting the children of one node, above, is not held back by a pending update.
  if (IsUpdating() && AutoOptions().Contains(TVTAutoOption::toAutoSort))
    return;
  TVirtualStringTree::SortTree(column, direction, pDoInit);
}

void TVirtualStringTreeEx::EndUpdate() {
  // The count is read before the base lowers it: 1 means that this call closes the outermost
  // update. Inner calls skip the master, so a nested batch computes it once, from the final node
  // states.
  const bool last = UpdateCount() == 1;
  TVirtualStringTree::EndUpdate();
  if (last && fShowMasterCheckbox && Header().Columns().Count() > 0) {
    TVirtualTreeColumn& master = Header().Columns()[0];
    master.SetCheckBox(true);
    master.SetCheckState(CommonCheckState());
  }
}

void TVirtualStringTreeEx::InvertSelection() {
  if (!SelectionOptions().Contains(TVTSelectionOption::toMultiSelect))
    return;
  // Selecting does not touch check states, so the base update is enough and the master check box
  // need not be recomputed.
  TBaseUpdate update(*this);
  TVirtualStringTree::InvertSelection(true);
}

void TVirtualStringTreeEx::SelectAll() {
  TVirtualStringTree::SelectAll(true);
}

void TVirtualStringTreeEx::Checkall() {
  // The whole batch runs in one derived update: DoCheckClick leaves the master alone while it is
  // open, and EndUpdate computes it once at the end. Disabled nodes keep their state, so the
  // master may end up mixed.
  BeginUpdate();
  for (TVirtualNode* node = GetFirstVisible(); node; node = GetNextVisible(node))
    if (!IsDisabled(node) && !IsDisabledCheckState(node->CheckState))
      SetCheckState(node, TCheckState::csCheckedNormal);
  EndUpdate();
}

void TVirtualStringTreeEx::SetChecked(TVirtualNode* pItem, bool pValue) {
  if (!pItem || pItem->CheckState == TCheckState::csUncheckedDisabled ||
      pItem->CheckState == TCheckState::csCheckedDisabled)
    return;
  // The node needs a check box before it gets a state, so the type is set first.
  if (pItem->CheckType == TCheckType::ctNone)
    SetCheckType(pItem, TCheckType::ctCheckBox);
  SetCheckState(pItem, pValue ? TCheckState::csCheckedNormal : TCheckState::csUncheckedNormal);
}

bool TVirtualStringTreeEx::Checked(const TVirtualNode* pItem) const {
  // A node in csCheckedDisabled gives false here, although CommonCheckState counts it as checked.
  return pItem && (pItem->CheckState == TCheckState::csCheckedNormal ||
                   pItem->CheckState == TCheckState::csCheckedPressed);
}

TCheckState TVirtualStringTreeEx::CommonCheckState() {
  if (IsEmpty())
    return TCheckState::csUncheckedNormal;
  TVirtualNode* first = GetFirst();
  const TCheckKind kind = CheckKindOf(first->CheckState);
  bool mixed = false;
  ForEachMadeNode([&](TVirtualNode* pNode) {
    // The variable is overwritten for each node visited, so the walk has to end at the first
    // difference; a later matching node would otherwise hide it. Uninitialised nodes are passed
    // over because their check state has not been decided yet.
    mixed = pNode->Has(TVirtualNodeState::vsInitialized) && CheckKindOf(pNode->CheckState) != kind;
    return !mixed;
  });
  if (!mixed)
    if (TVirtualNode* last = GetLast())
      mixed = CheckKindOf(last->CheckState) != kind;
  return mixed ? TCheckState::csMixedNormal : NormalStateOf(first->CheckState);
}

// Updates the master after a single click without walking the nodes where its old state already
// gives the answer. While an update is open nothing is done, because EndUpdate computes the master
// anyway.
void TVirtualStringTreeEx::DoCheckClick(TVirtualNode* pNode, TCheckState pNewState) {
  TVirtualStringTree::DoCheckClick(pNode, pNewState);
  if (IsUpdating() || !fShowMasterCheckbox || Header().Columns().Count() == 0)
    return;
  TVirtualTreeColumn& masterColumn = Header().Columns()[0];
  if (!masterColumn.CheckBox()) {
    masterColumn.SetCheckBox(true);
    TVTHeaderOptions options = Header().Options();
    options.Include(TVTHeaderOption::hoShowImages);
    Header().SetOptions(options);
  }
  // Read from the node after the base step, so the master follows the state the node really took
  // and not the requested one.
  const TCheckState state = pNode->CheckState;
  TCheckState master = masterColumn.CheckState();
  if (RootNodeCount() == 1 && TotalCount() == 1)
    master = NormalStateOf(state);
  else if ((master == TCheckState::csCheckedNormal && state != TCheckState::csCheckedNormal) ||
           (master == TCheckState::csUncheckedNormal && state != TCheckState::csUncheckedNormal))
    master = TCheckState::csMixedNormal;
  else if (master == TCheckState::csMixedNormal)
    master = CommonCheckState();
  masterColumn.SetCheckState(master);
}

void TVirtualStringTreeEx::DoHeaderClick(const TVTHeaderHitInfo& pHitInfo) {
  if (fShowMasterCheckbox && pHitInfo.HitPosition.Contains(TVTHeaderHitPosition::hhiOnCheckbox) &&
      Header().Columns().Count() > 0) {
    // TVTHeader::SectionClicked has already switched the column's state when it calls this method,
    // so this is the new state to hand to the nodes.
    const TCheckState master = Header().Columns()[0].CheckState();
    // The base update: the master keeps the state the user clicked, even
    // where disabled nodes keep another one.
    TBaseUpdate update(*this);
    for (TVirtualNode* node = GetFirst(); node; node = GetNext(node))
      if (!IsDisabled(node) && !IsDisabledCheckState(node->CheckState))
        SetCheckState(node, master);
  }
  TVirtualStringTree::DoHeaderClick(pHitInfo);
}

void TVirtualStringTreeEx::ExpandSelected(bool pExpand) {
  // The list is taken before anything changes, so the loop does not depend on what collapsing a
  // parent does to the selection.
  const std::vector<TVirtualNode*> nodes = GetSelectedNodes();
  const std::shared_ptr<IVellProgressControl> progress = fProgressDialog;
  TProgressScope closing(progress);
  if (progress) {
    progress->SetMax(static_cast<int64_t>(nodes.size()));
    progress->Show();
  }
  TBaseUpdate update(*this);
  for (TVirtualNode* node : nodes) {
    if (progress && progress->IsCancellationRequested())
      break;
    SetExpanded(node, pExpand);
    if (progress)
      progress->StepIt(1);
  }
}

bool TVirtualStringTreeEx::HandleKey(QKeyEvent* pEvent) {
  if (SelectedCount() > 1 && (pEvent->key() == Qt::Key_Right || pEvent->key() == Qt::Key_Left))
    ExpandSelected(pEvent->key() == Qt::Key_Right);
  // The key still goes to the base after the selected nodes were expanded or collapsed, so its
  // normal handling is not replaced.
  return TVirtualStringTree::HandleKey(pEvent);
}

void TVirtualStringTreeEx::DoDragOver(QDragMoveEvent* pEvent, TDragState pState) {
  // The button is read just on entering the tree and the answer is kept, so DropEffectsAllowed can
  // still use it at the drop, when the button has been released.
  if (pState == TDragState::dsDragEnter)
    gRightButtonDrag = pEvent->buttons().testFlag(Qt::RightButton);
  TVirtualStringTree::DoDragOver(pEvent, pState);
  // Taken after the base step, which decides the effects for the current position.
  fLastDropEffect = static_cast<int32_t>(LastDragOverEffects().toInt());
}

Qt::DropActions TVirtualStringTreeEx::DropEffectsAllowed(QDropEvent* pEvent) {
  Qt::DropActions allowed = TVirtualStringTree::DropEffectsAllowed(pEvent);
  // A right-button drop offers its choice of copy, move and link, but only
  // among what the source allows: a source that offers copy alone must not
  // be moved.
  if (gRightButtonDrag)
    allowed &= Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
  return allowed;
}

Qt::DropActions TVirtualStringTreeEx::DoGetDropEffects(QObject* pSource,
                                                       Qt::KeyboardModifiers pShift, QPoint pPoint,
                                                       Qt::DropActions pAllowed) {
  // A drag of this program (a source widget in this process) gets the
  // tree's suggestion; one from another program keeps its own effects.
  if (pSource)
    return TVirtualStringTree::DoGetDropEffects(pSource, pShift, pPoint, pAllowed);
  return pAllowed;
}

void TVirtualStringTreeEx::PrepareChevronButtonBitmaps(TVirtualStringTree&, QImage& PlusBM,
                                                       QImage& PlusHotBM, QImage& PlusSelectedHotBM,
                                                       QImage& MinusBM, QImage& MinusHotBM,
                                                       QImage& MinusSelectedHotBM, QSize& Size) {
  // With a button of 17 pixels, for example, the 22-pixel drawing is shrunk to 17 by the smooth
  // transform set below; with 11 the small drawing is used at its own size.
  const int size = ScaleToControlDpi(this, 11);
  Size = QSize(size, size);
  auto make = [size](bool pOpened, bool pHot) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRect(0, 0, size, size),
                      ChevronResourceImage(ChevronResourceName(pOpened, pHot, size)));
    return image;
  };
  // Plus stands for a closed node and Minus for an opened one. The selected hot pictures are the
  // same as the hot ones, and QImage shares their pixels until one is changed.
  PlusBM = make(false, false);
  PlusHotBM = make(false, true);
  PlusSelectedHotBM = PlusHotBM;
  MinusBM = make(true, false);
  MinusHotBM = make(true, true);
  MinusSelectedHotBM = MinusHotBM;
}

// --- Empty-list message and hints ---------------------------------------------------------

void TVirtualStringTreeEx::SetEmptyListMessage(std::string_view pText) {
  if (fEmptyListMessage == pText)
    return;
  fEmptyListMessage = std::string(pText);
  // With rows present the message is not painted, so a new text needs no repaint until the list is
  // empty.
  if (RootNodeCount() == 0)
    viewport()->update();
}

bool TVirtualStringTreeEx::viewportEvent(QEvent* pEvent) {
  if (pEvent->type() == QEvent::ToolTip && OnGetHint) {
    auto* help = static_cast<QHelpEvent*>(pEvent);
    std::string hint;
    // Away from a row the hint stays empty, which hides a tip left over from the row before. With
    // OnGetHint set the event ends here, so the base shows no tip of its own.
    if (TVirtualNode* node = GetNodeAt(help->pos()))
      OnGetHint(*this, node, Header().logicalIndexAt(help->pos().x()), hint);
    if (hint.empty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), QString::fromStdString(hint), viewport());
    return true;
  }
  return TVirtualStringTree::viewportEvent(pEvent);
}

void TVirtualStringTreeEx::paintEvent(QPaintEvent* pEvent) {
  TVirtualStringTree::paintEvent(pEvent);
  if (RootNodeCount() == 0 && !fEmptyListMessage.empty()) {
    // In a scroll area the paint event belongs to the viewport, so the painter must be opened on
    // the viewport and not on the tree. It draws after the base, over the empty background, and is
    // closed at the end of this block, before OnAfterPaint runs.
    QPainter painter(viewport());
    painter.setPen(ToQColor(clGrayText));
    const int margin = ScaleToControlDpi(this, 16);
    painter.drawText(viewport()->rect().adjusted(margin, margin, -margin, -margin),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     QString::fromStdString(fEmptyListMessage));
  }
  if (OnAfterPaint)
    OnAfterPaint(*this);
}

} // namespace norvane
