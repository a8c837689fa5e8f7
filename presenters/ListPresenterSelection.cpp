/*
 * Connects the tree's change, key and context menu events to the presenter, and answers questions
 * about selected rows, view states and filter values. The constructor puts handlers in front of
 * the tree's own and Dispose takes them off again; from then on fView is null, which most
 * operations test first. State queries, the end of a command and the view states of an export may
 * start on a worker and are brought to the GUI thread where they need the tree. The shared
 * fDisposed flag lets calls still queued at that point end without touching this object.
 */
#include "presenters/ListPresenterSelection.h"

#include "concurrency/Dispatcher.h"
#include "foundation/StringUtils.h"
#include "model/metadata/MetaDataColumns.h"
#include "model/metadata/SizeData.h"
#include "model/roots/RootRegistry.h"
#include "platform/Exceptions.h"
#include "presenters/ListPresenter.h"
#include "presenters/TreeEvents.h"
#include "presenters/views/ItemDialogs.h"
#include "services/Localization.h"
#include "services/Progress.h"
#include "settings/DiskSpaceOptions.h"

#include <QApplication>
#include <QCursor>
#include <QPoint>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

namespace norvane {

namespace {

using VT = TViewType;

/// Runs pQuestion on the GUI thread and returns its answer: at once there,
/// from a worker through a queued call whose answer the worker awaits until
/// it comes, pCancel reports cancellation or pDisposed is set (then
/// pOtherwise). The GUI thread never waits for the worker.
template <typename T, typename F>
T AskGuiThread(F pQuestion, const std::shared_ptr<std::atomic<bool>>& pDisposed,
               const std::function<bool()>& pCancelled, T pOtherwise) {
  // On the GUI thread the question is answered directly: waiting here for a queued call would
  // block the very thread that has to run it.
  if (TDispatcher::IsMainThread())
    return pDisposed->load() ? pOtherwise : pQuestion();
  // Shared between the worker and the queued call, because either may finish first. A worker that
  // gives up on cancellation leaves the queued call with a valid place to write an answer nobody
  // reads.
  struct TAnswer {
    std::mutex Lock;
    std::condition_variable Ready;
    bool Done = false; // Guarded by Lock.
    T Value{};         // Guarded by Lock.
  };
  auto answer = std::make_shared<TAnswer>();
  TDispatcher::Queue([answer, pDisposed, pQuestion, pOtherwise]() mutable {
    // Disposal is tested again when the call runs, since it may have happened while the call was
    // queued. The question runs before the lock is taken, so the worker can go on checking for
    // cancellation during a slow one.
    T value = pDisposed->load() ? pOtherwise : pQuestion();
    std::lock_guard lock(answer->Lock);
    answer->Value = std::move(value);
    answer->Done = true;
    answer->Ready.notify_all();
  });
  std::unique_lock lock(answer->Lock);
  // The loop tests Done rather than trusting a wake-up, as a condition variable may wake without a
  // notification. An answer that came before the first wait is also found this way.
  while (!answer->Done) {
    if (pDisposed->load() || (pCancelled && pCancelled()))
      return pOtherwise;
    // Wakes for the answer at once; the slice only bounds how late a
    // cancellation is seen.
    answer->Ready.wait_for(lock, std::chrono::milliseconds(50));
  }
  return answer->Value;
}

// A mixed check mark counts as checked, so ms_Checked in Qualifies takes such rows and
// ms_UnChecked leaves them out.
bool IsChecked(TCheckState pState) {
  return pState == TCheckState::csCheckedNormal || pState == TCheckState::csMixedNormal;
}

/// The hourglass while it lives.
class TWaitCursor {
public:
  TWaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  // Qt keeps override cursors on a stack, one restore for each set. A copy would restore once too
  // often, so copying is ruled out.
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

} // namespace

TListPresenterSelection::TListPresenterSelection(TVellBaseListPresenter& pPresenter,
                                                 TVirtualStringTreeEx& pView)
    : fPresenter(&pPresenter), fView(&pView) {
  fOriginalOnChange = pView.OnChange;
  // The own part runs first, so the cached selection is already dropped when the previous handler,
  // or a listener it calls, asks for the selected objects.
  pView.OnChange = [this](TVirtualStringTree& pSender, TVirtualNode* pNode) {
    SelectionChanged();
    if (fOriginalOnChange)
      fOriginalOnChange(pSender, pNode);
  };
  fOriginalOnKeyAction = pView.OnKeyAction;
  // Keys are offered to KeyDown before the previous handler. A key it takes is set to 0 and its
  // default action switched off, so neither the tree nor the chained handler acts on it as well.
  pView.OnKeyAction = [this](TVirtualStringTree& pSender, int& pKey, Qt::KeyboardModifiers& pShift,
                             bool& pDoDefault) {
    if (KeyDown(pKey, pShift)) {
      pKey = 0;
      pDoDefault = false;
      return;
    }
    if (fOriginalOnKeyAction)
      fOriginalOnKeyAction(pSender, pKey, pShift, pDoDefault);
  };
  fOriginalOnContextPopup = pView.OnContextPopup;
  // Here the order is reversed: the previous handler goes first, and the presenter's own menu
  // opens only if that one left the event unhandled. The menu wants screen coordinates, while the
  // event brings viewport ones.
  pView.OnContextPopup = [this](TVirtualStringTree& pSender, QPoint pMousePos, bool& pHandled) {
    if (fOriginalOnContextPopup) {
      fOriginalOnContextPopup(pSender, pMousePos, pHandled);
      if (pHandled)
        return;
    }
    if (auto* commands = dynamic_cast<IUICommandInvokable*>(fPresenter)) {
      const QPoint global = pSender.viewport()->mapToGlobal(pMousePos);
      commands->ShowContextMenu(TPoint{global.x(), global.y()});
      pHandled = true;
    }
  };
}

TListPresenterSelection::~TListPresenterSelection() {
  // The qualified name states which Dispose runs; a destructor could not reach a descendant's
  // override in any case.
  TListPresenterSelection::Dispose();
}

void TListPresenterSelection::Dispose() {
  // Set before anything is torn down, so a queued call or waiting worker that looks at the flag
  // from now on backs out. A second Dispose sets it again and stops at the null fView.
  fDisposed->store(true);
  if (!fView)
    return;
  // The chained handlers belong to the presenter, which is being disposed
  // (a descendant's part first): none is put back. The key handler was the
  // shared tree events', which restore their own predecessor next.
  fView->OnChange = nullptr;
  fView->OnKeyAction = fOriginalOnKeyAction;
  fView->OnContextPopup = nullptr;
  fOriginalOnChange = nullptr;
  fOriginalOnKeyAction = nullptr;
  fOriginalOnContextPopup = nullptr;
  fSelectionCache.clear();
  fCommandRunner = nullptr;
  fView = nullptr;
  fPresenter = nullptr;
}

// --- Notifications and queries ------------------------------------------------------------------

void TListPresenterSelection::SelectionChanged() {
  // Clears the cache and raises this class's own change counter. That counter is not the one the
  // cache is checked against: GetSelectedObjects compares the tree's SelectionAge.
  fSelectionCache.clear();
  fSelectionAge.fetch_add(1, std::memory_order_acq_rel);
  if (OnSelectionChanged)
    OnSelectionChanged();
}

uint32_t TListPresenterSelection::GetSelectedCount() const {
  return fView ? fView->SelectedCount() : 0;
}

// The first selected row decides: if its item has no size data the result is empty. Later rows
// without size data stay in as nullptr, so positions match the selected nodes; for three rows of
// which the second has none, the result is {a, nullptr, c}. Callers must test each entry.
std::vector<std::shared_ptr<IBasicSizeData>> TListPresenterSelection::GetSelectedSizeData() {
  std::vector<std::shared_ptr<IBasicSizeData>> result;
  if (!fView || fView->SelectedCount() == 0)
    return result;
  const std::vector<TVirtualNode*> nodes = fView->GetSelectedNodes();
  for (TVirtualNode* node : nodes) {
    TItem item = fPresenter->ItemOfNode(node);
    auto sizes = std::dynamic_pointer_cast<IBasicSizeData>(item);
    if (result.empty() && !sizes)
      return result;
    result.push_back(std::move(sizes));
  }
  return result;
}

// Returns the items of the selected rows, from a cache when several are selected. One row is
// looked up directly and never cached. When the first selected row has no item the result is empty
// and the cache stays empty, so the next call tries again.
std::vector<TListPresenterSelection::TItem> TListPresenterSelection::GetSelectedObjects() {
  if (!fView)
    return {};
  const uint32_t count = fView->SelectedCount();
  if (count == 0)
    return {};
  if (count == 1) {
    TItem item = fPresenter->ItemOfNode(fView->GetFirstSelected());
    return item ? std::vector<TItem>{std::move(item)} : std::vector<TItem>{};
  }
  // The count alone does not tell one selection from another of the same
  // size (the change event may not have come yet): the tree's age does.
  if (fSelectionCache.size() == count && fSelectionCacheAge == fView->SelectionAge())
    return fSelectionCache;
  fSelectionCache.clear();
  ++fCacheBuilds;
  const std::vector<TVirtualNode*> nodes = fView->GetSelectedNodes();
  if (!fPresenter->ItemOfNode(nodes.front()))
    return {};
  std::vector<TItem> result;
  result.reserve(nodes.size());
  for (TVirtualNode* node : nodes)
    result.push_back(fPresenter->ItemOfNode(node));
  // The age is stored together with the list; a later call reuses it only when both the count and
  // the tree's age still agree.
  fSelectionCache = result;
  fSelectionCacheAge = fView->SelectionAge();
  return result;
}

// For vsExpanded the question is whether the item's parent row is open, not the item's own row. A
// row without a parent counts as expanded, and so does an item that has no row here or a presenter
// without a current object. Other states come from the mapper.
bool TListPresenterSelection::StateOnGuiThread(const void* pKey, const IMetaDataFormatter* pItem,
                                               TViewState pState) {
  (void)pKey;
  if (!fView || !fPresenter)
    return false;
  TVirtualNode* node = nullptr;
  if (pState == TViewState::vsExpanded) {
    if (!fPresenter->GetCurrentObject() || !fPresenter->Mapper().TryGetValue(pItem, node))
      return true;
    TVirtualNode* parent = fView->NodeParent(node);
    return !parent || fView->Expanded(parent);
  }
  return fPresenter->Mapper().GetStateInView(pItem, pState);
}

bool TListPresenterSelection::GetStateInView(const std::shared_ptr<IMetaDataFormatter>& pItem,
                                             TViewState pState,
                                             std::shared_ptr<ICancellationIndicator> pCancel) {
  if (!fPresenter)
    return false;
  // Only vsExpanded walks the tree's nodes and so has to be asked on the GUI thread; the mapper is
  // asked for the other states on the calling thread.
  if (pState != TViewState::vsExpanded)
    return fPresenter->Mapper().GetStateInView(pItem.get(), pState, std::move(pCancel));
  // The item is held for the question; the node is looked up there.
  std::shared_ptr<IMetaDataFormatter> item = pItem;
  // From a worker this blocks until the GUI thread answers; cancellation or disposal gives false.
  return AskGuiThread<bool>(
      [this, item] { return StateOnGuiThread(nullptr, item.get(), TViewState::vsExpanded); },
      fDisposed, [pCancel] { return pCancel && pCancel->IsCancellationRequested(); }, false);
}

TViewStates
TListPresenterSelection::GetStateInViewFlags(const std::shared_ptr<IMetaDataFormatter>& pItem,
                                             std::shared_ptr<ICancellationIndicator> pCancel) {
  // Each state is a query of its own, so from a worker the flags are not one snapshot: the
  // selection may change between two of them. A cancelled query leaves its flag out.
  TViewStates states;
  for (TViewState state :
       {TViewState::vsSelected, TViewState::vsExpanded, TViewState::vsVisible,
        TViewState::vsExpandable, TViewState::vsChecked, TViewState::vsInitialized})
    if (GetStateInView(pItem, state, pCancel))
      states.Include(state);
  return states;
}

void TListPresenterSelection::SetStateInView() {
  throw ENotImplemented("SetStateInView is not implemented here. Did you mean to address the "
                        "IDirectoryTreeBasePresenter?");
}

// Answers for an item what Qualifies answers for a node. An unknown mark state throws here,
// whereas Qualifies lets every row pass for it.
bool TListPresenterSelection::MatchesMarkState(const std::shared_ptr<IMetaDataFormatter>& pItem,
                                               TMarkState pMarkState) {
  switch (pMarkState) {
  case TMarkState::ms_All:
    return true;
  case TMarkState::ms_Checked:
    return GetStateInView(pItem, TViewState::vsChecked);
  case TMarkState::ms_Selected:
    return GetStateInView(pItem, TViewState::vsSelected);
  case TMarkState::ms_UnChecked:
    return !GetStateInView(pItem, TViewState::vsChecked);
  case TMarkState::ms_UnSelected:
    return !GetStateInView(pItem, TViewState::vsSelected);
  default:
    throw EUnknownEnumException("Unknown TMarkState, status cannot be derermined (" +
                                std::to_string(static_cast<int>(pMarkState)) + ").");
  }
}

// --- Keys, menu, commands ---------------------------------------------------------------------

bool TListPresenterSelection::KeyDown(int pKey, Qt::KeyboardModifiers pShift) {
  // Returns true when the key was used up, which makes the hook in the constructor swallow it.
  // False passes the key on to the previous handler.
  if (!fView || !fPresenter)
    return false;
  // Other modifier bits, such as the keypad one, are masked out so that they do not spoil the
  // comparisons below.
  const Qt::KeyboardModifiers mods =
      pShift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (pKey == Qt::Key_F5 && mods == Qt::NoModifier) {
    TItem current = fPresenter->GetCurrentObject();
    if (!current)
      return false;
    auto refreshable = std::dynamic_pointer_cast<IRefreshable>(current);
    std::shared_ptr<IHierarchicalRoot> root = current->GetRoot();
    // An item that cannot refresh itself, or whose root is hidden, is only repainted; the others
    // are read again through Refresh.
    if (!refreshable || (root && root->GetRootState().Contains(TRootState::rsHidden)))
      fPresenter->Update(current, TUpdateLevel::ualRepaint);
    else
      refreshable->Refresh(false);
    return true;
  }
  // F5 concerns the current object and works without a selection; the keys below act on selected
  // rows and need at least one.
  if (fView->SelectedCount() == 0)
    return false;
  if (pKey == Qt::Key_F10 && mods == Qt::ShiftModifier) {
    TVirtualNode* first = fView->GetFirstSelected();
    const QRect rect = fView->GetDisplayRect(first, fView->Header().MainColumn());
    bool handled = false;
    // Goes through the tree's own event, so the keyboard takes the same chain as a right click.
    // The menu opens 4 pixels inside the lower right corner of the first selected row's main
    // column cell.
    if (fView->OnContextPopup)
      fView->OnContextPopup(*fView, rect.bottomRight() - QPoint(4, 4), handled);
    return true;
  }
  if (pKey == Qt::Key_Space && mods == Qt::NoModifier &&
      fView->MiscOptions().Contains(TVTMiscOption::toCheckSupport)) {
    // The first selected row sets the new state for all of them, so a mixed selection becomes
    // uniform: with the first row checked and the second not, both end unchecked. A first row in
    // the mixed state is not csCheckedNormal, so everything becomes checked.
    const TCheckState state =
        fView->CheckState(fView->GetFirstSelected()) == TCheckState::csCheckedNormal
            ? TCheckState::csUncheckedNormal
            : TCheckState::csCheckedNormal;
    // The tree must leave update mode on every path, so EndUpdate is also called before an
    // exception is passed on.
    fView->BeginUpdate();
    try {
      IterateItems(
          [this, state](const std::shared_ptr<IMetaDataFormatter>& pItem, bool&) {
            TVirtualNode* node = nullptr;
            if (fPresenter->Mapper().TryGetValue(pItem.get(), node))
              fView->SetCheckState(node, state);
          },
          TMarkState::ms_Selected, TIterateNodeKind::nkAll, nullptr);
    } catch (...) {
      fView->EndUpdate();
      throw;
    }
    fView->EndUpdate();
    // Told once after the whole batch, not for each row.
    if (OnMarkStateChanged)
      OnMarkStateChanged(TMarkState::ms_Checked, TElementOperation::tvoChanged);
    return true;
  }
  return false;
}

std::string TListPresenterSelection::ShowContextMenu(const QPoint& pScreenPoint) {
  if (!fView)
    return {};
  const std::vector<TItem> items = TVTCommonEvents::GetSelection(*fView);
  if (items.empty())
    return {};
  // The program's own popup menu replaces the shell's in read-only mode, for more than
  // cMaxItemsForShellMenu items, when the first item has no root, or when no shell menu handler is
  // set.
  if (TVELLDiskSpaceGlobalOptions::Instance().GetReadOnlyMode() ||
      items.size() > cMaxItemsForShellMenu || !items.front()->GetRoot() || !OnShellContextMenu) {
    if (OnPopupMenu)
      OnPopupMenu(pScreenPoint);
    return {};
  }
  // Only the rename choice needs more work here: one item is edited in its row, several go to the
  // bulk rename handler.
  if (OnShellContextMenu(items, pScreenPoint) != TShellAction::saRename)
    return {};
  if (items.size() == 1)
    EditFirstSelected();
  else if (OnBulkRename)
    OnBulkRename(items);
  return {};
}

// True means the command was dealt with, which includes default actions being switched off in the
// options and the user declining the confirmation. False means it could not apply: nothing usable
// is selected, the paste target is not a single folder, or no command runner is set.
bool TListPresenterSelection::InvokeCommandOnSelected(const TShellCommand& pCommand) {
  if (!fView)
    return false;
  if (pCommand.Action() == TShellAction::saDefault &&
      !TVELLDiskSpaceGlobalOptions::Instance().PerformDefaultActionsOnFiles())
    return true;
  if (fView->SelectedCount() == 0 || !fPresenter->ItemOfNode(fView->GetFirstSelected()))
    return false;
  if (pCommand.Action() == TShellAction::saPaste) {
    TItem target = fPresenter->ItemOfNode(fView->GetFirstSelected());
    if (fView->SelectedCount() != 1 || !target->IsFolder())
      return false;
  }
  std::vector<TItem> items = GetSelectedObjects();
  if (!TDSMDialog::ConfirmShellCommand(items, pCommand))
    return true; // asked, and the user said no
  if (!fCommandRunner)
    return false;
  std::shared_ptr<std::atomic<bool>> disposed = fDisposed;
  // The completion callback may come after Dispose, so it holds its own reference to the flag and
  // tests that before using this.
  fCommandRunner(
      std::move(items), pCommand,
      [this, disposed](const TFileOperationOptions& pOptions, std::vector<TItem> pAffected,
                       std::vector<TItem> pErrors, bool pCancelled) {
        if (disposed->load())
          return;
        CommandOnSelectedFinished(pOptions, std::move(pAffected), std::move(pErrors), pCancelled);
      });
  return true;
}

void TListPresenterSelection::CommandOnSelectedFinished(const TFileOperationOptions& pOptions,
                                                        std::vector<TItem> pAffectedElements,
                                                        std::vector<TItem> pOperationErrors,
                                                        bool pCancelled) {
  (void)pAffectedElements;
  // Called off the GUI thread, the method queues itself there and returns. The affected elements
  // are not used, so an empty list goes along in their place; the errors are moved rather than
  // copied.
  if (!TDispatcher::IsMainThread()) {
    std::shared_ptr<std::atomic<bool>> disposed = fDisposed;
    TDispatcher::Queue(
        [this, disposed, pOptions, errors = std::move(pOperationErrors), pCancelled]() mutable {
          if (!disposed->load())
            CommandOnSelectedFinished(pOptions, {}, std::move(errors), pCancelled);
        });
    return;
  }
  if (!fPresenter)
    return;
  // After a copy the current object is read again even if the operation was cancelled or had
  // errors, as part of it may have been done. The error list is shown only when the user did not
  // cancel.
  if (pOptions.OperationType == TFileOperationType::CopyOperation)
    if (auto refreshable = std::dynamic_pointer_cast<IRefreshable>(fPresenter->GetCurrentObject()))
      refreshable->Refresh(false);
  if (!pCancelled && !pOperationErrors.empty())
    TDSMDialog::ShowErrors(
        pOperationErrors,
        TLocalization::TranslateText("Errors detected within the last file operation:"));
}

void TListPresenterSelection::EditFirstSelected() {
  if (!fView || fView->SelectedCount() == 0 || !OnEditNode)
    return;
  OnEditNode(fView->GetFirstSelected(), fView->Header().MainColumn());
}

// --- Filter values ------------------------------------------------------------------------------

std::vector<TShellColumnId> TListPresenterSelection::GetMultiValueFilterMetaData() {
  return {MetaDataColumn(VT::vt_Permissions), PermissionAddedColumn, PermissionRemovedColumn,
          UserGroupColumn};
}

std::vector<std::string>
TListPresenterSelection::GetAvailableFilterValues(const TShellColumnId& pColumnId) {
  // The "No filter" entry comes first and is there even when no values are found. Empty separators
  // mean that a cell's whole text is taken as one value.
  std::vector<std::string> result{TLocalization::TranslateText("No filter")};
  std::vector<std::string> values = CollectFilterValues(pColumnId, {});
  result.insert(result.end(), values.begin(), values.end());
  return result;
}

// Builds the list in order of first appearance. With "," as separator, the text "Admins: Read,
// Write" splits into "Admins: Read" and " Write"; the first lands in group Admins, the second,
// having no prefix of its own, in the unnamed group. The result is "//Admins", "Read", "Write".
std::vector<std::string>
TListPresenterSelection::CollectFilterValues(const TShellColumnId& pColumnId,
                                             std::string_view pSeparators) {
  std::vector<std::string> result;
  TItem current = fPresenter ? fPresenter->GetCurrentObject() : nullptr;
  std::shared_ptr<TVellBaseListPresenter::TProvider> provider =
      fPresenter ? fPresenter->GetViewModelProvider() : nullptr;
  if (!current || !provider)
    return result;
  const TShellColumnId column = pColumnId == MetaDataColumn(VT::vt_FullPath)
                                    ? MetaDataColumn(VT::vt_DisplayPathWithoutName)
                                    : pColumnId;
  // Groups in the order met, each with its distinct values in that order.
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  // The returned reference is good only until the next call, because adding a group may move the
  // vector's elements.
  auto groupOf = [&groups](const std::string& pName) -> std::vector<std::string>& {
    for (auto& [name, values] : groups)
      if (name == pName)
        return values;
    return groups.emplace_back(pName, std::vector<std::string>{}).second;
  };
  std::shared_ptr<IEnumerable<TItem>> children = provider->GetChildren(current);
  std::shared_ptr<IEnumerator<TItem>> enumerator = children ? children->GetEnumerator() : nullptr;
  while (enumerator && enumerator->MoveNext()) {
    TItem child = enumerator->GetCurrent();
    if (!child)
      continue;
    const std::string text = provider->GetText(
        child, column, current, TVELLDiskSpaceGlobalOptions::Instance().GetSizeFormat());
    std::vector<std::string> parts;
    if (pSeparators.empty()) {
      parts.push_back(text);
    } else {
      size_t start = 0;
      // The limit includes text.size(), so a trailing separator yields one last empty part: "a,b,"
      // gives "a", "b" and "". Empty parts are dropped after trimming below.
      while (start <= text.size()) {
        const size_t end = text.find_first_of(pSeparators, start);
        parts.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
          break;
        start = end + 1;
      }
    }
    for (std::string part : parts) {
      part = std::string(Trim(part));
      if (part.empty())
        continue;
      std::string group;
      // Only a colon followed by a space starts a group, so a text like "C:\x" stays one value.
      // The first such colon counts; later ones remain in the value.
      if (const size_t colon = part.find(": "); colon != std::string::npos) {
        group = part.substr(0, colon);
        part = std::string(Trim(part.substr(colon + 2)));
      }
      std::vector<std::string>& values = groupOf(group);
      if (std::find(values.begin(), values.end(), part) == values.end())
        values.push_back(part);
    }
  }
  for (const auto& [name, values] : groups) {
    if (!name.empty())
      result.push_back("//" + name);
    result.insert(result.end(), values.begin(), values.end());
  }
  return result;
}

// --- Iteration and export -----------------------------------------------------------------------

bool TListPresenterSelection::Qualifies(TVirtualNode* pNode, TMarkState pMarkState,
                                        TIterateNodeKind pNodeKind) const {
  // A node may announce children that have not been created yet, so both the existing count and
  // the flag are asked.
  const bool hasChildren = fView->ChildCount(pNode) > 0 || fView->HasChildren(pNode);
  if ((pNodeKind == TIterateNodeKind::nkWithoutChildren && hasChildren) ||
      (pNodeKind == TIterateNodeKind::nkWithChildren && !hasChildren))
    return false;
  switch (pMarkState) {
  case TMarkState::ms_Checked:
    return IsChecked(fView->CheckState(pNode));
  case TMarkState::ms_Selected:
    return fView->Selected(pNode);
  case TMarkState::ms_UnChecked:
    return !IsChecked(fView->CheckState(pNode));
  case TMarkState::ms_UnSelected:
    return !fView->Selected(pNode);
  default:
    return true;
  }
}

// For a root A with children A1 and A2 followed by a root B, the walk from B gives A2, A1, A and
// then nullptr. The inner loop goes down to the deepest last child, since that is the row right
// before the sibling in tree order.
TVirtualNode* TListPresenterSelection::Previous(TVirtualNode* pNode, TMarkState pMarkState) const {
  // Tree order backwards: the previous sibling's last descendant, else the
  // parent. Selected nodes are initialised ones; the walk for them does not
  // make any.
  TVirtualNode* node = pNode;
  for (;;) {
    if (TVirtualNode* sibling = fView->GetPreviousSibling(node)) {
      node = sibling;
      while (fView->ChildCount(node) > 0 &&
             (pMarkState != TMarkState::ms_Selected || fView->IsInitialized(node)))
        node = fView->GetLastChild(node);
    } else {
      node = fView->NodeParent(node);
    }
    if (!node || pMarkState != TMarkState::ms_Selected || fView->IsInitialized(node))
      return node;
  }
}

// Calls pProcedure for qualifying rows from the last to the first, until it sets its stop flag,
// the progress is cancelled or the view is disposed. Rows without an item are passed over.
void TListPresenterSelection::IterateItems(const TItemProcedure& pProcedure, TMarkState pMarkState,
                                           TIterateNodeKind pNodeKind,
                                           IVellProgressControl* pProgress) {
  if (!fView || !pProcedure)
    return;
  std::optional<TWaitCursor> cursor;
  // Runs on every way out, exceptions included, so no stale node stays in fNextItemForIterateItems
  // and the progress is closed. The field is shared by all calls: a walk started inside pProcedure
  // would leave it null and so end the outer walk after its current row.
  struct TClose {
    IVellProgressControl* Progress;
    TVirtualNode*& Next;
    ~TClose() {
      Next = nullptr;
      if (Progress)
        Progress->Close();
    }
  } close{pProgress, fNextItemForIterateItems};
  if (pProgress) {
    cursor.emplace();
    pProgress->SetMax(0);
    if (fView->IsEmpty())
      return;
    pProgress->SetMax(pProgress->GetMax() + (pMarkState == TMarkState::ms_Selected
                                                 ? fView->SelectedCount()
                                                 : fView->TotalCount()));
    pProgress->Show();
  }
  auto nextQualifying = [&](TVirtualNode* pFrom) {
    TVirtualNode* node = pFrom;
    while (node && !Qualifies(node, pMarkState, pNodeKind))
      node = Previous(node, pMarkState);
    return node;
  };
  TVirtualNode* last = fView->GetLast();
  if (last && pMarkState == TMarkState::ms_Selected && !fView->IsInitialized(last))
    last = Previous(last, pMarkState);
  TVirtualNode* node = nextQualifying(last);
  bool stop = false;
  while (node && !stop && fView) {
    if (pProgress && pProgress->IsCancellationRequested())
      break;
    if (pProgress && pMarkState != TMarkState::ms_Selected)
      pProgress->StepIt();
    // The next row is fixed before pProcedure runs, because the procedure may remove the current
    // node or change its state, and Previous could then no longer start from it.
    TVirtualNode* previous = Previous(node, pMarkState);
    fNextItemForIterateItems = previous ? nextQualifying(previous) : nullptr;
    if (TItem shown = fPresenter->ItemOfNode(node)) {
      std::shared_ptr<IMetaDataFormatter> item = std::move(shown);
      pProcedure(item, stop);
    }
    // Read back from the field rather than from a local, so a change made to it during pProcedure
    // takes effect.
    node = fNextItemForIterateItems;
  }
}

// Records the view states of the rows' items, from the bottom up. It runs on the GUI thread, where
// GetStateInViewFlags gets its answers without queueing. A cancelled export gets the states
// collected so far.
std::shared_ptr<TViewStateProvider>
TListPresenterSelection::CollectViewStates(IVellProgressControl* pExportProgress) {
  auto provider = std::make_shared<TViewStateProvider>();
  if (!fView || !fPresenter)
    return provider;
  TDummyProgressControl progress;
  progress.SetCaption(
      FormatPlaceholders1(TLocalization::TranslateText("Collecting items for the export of: {0}"),
                          fPresenter->GetViewModelProvider()
                              ? fPresenter->GetViewModelProvider()->GetTitle(TMarkState::ms_All)
                              : ""));
  progress.SetMax(fView->RootNodeCount());
  fView->BeginUpdate();
  try {
    for (TVirtualNode* node = fView->GetLast(); node; node = Previous(node, TMarkState::ms_All)) {
      if (TItem item = fPresenter->ItemOfNode(node))
        provider->SetStates(*item, GetStateInViewFlags(item));
      progress.StepIt();
      if (pExportProgress && pExportProgress->IsCancellationRequested())
        break;
    }
  } catch (...) {
    fView->EndUpdate();
    throw;
  }
  fView->EndUpdate();
  return provider;
}

// Describes an export of folders, files and file collections to unlimited depth. With view states
// it also attaches a snapshot of them, so the export can ask for states without going back to the
// tree.
TRecursionLevel TListPresenterSelection::GetRecursionLevel(bool pWithViewStates,
                                                           IVellProgressControl* pExportProgress) {
  TRecursionLevel level = TRecursionLevel::Create(
      MetaDataColumn(cDirLevelColumnNumber), TRecursionLevel::cUnlimited, false,
      {THierarchicalObjectType::htFolder, THierarchicalObjectType::htFile,
       THierarchicalObjectType::htFileCollection});
  if (!pWithViewStates)
    return level;
  // A worker waits here until the GUI thread has collected the states. If the presenter is
  // disposed or the export cancelled while it waits, QueryablePresenter becomes null, so users of
  // the level must allow for that.
  level.QueryablePresenter = AskGuiThread<std::shared_ptr<TViewStateProvider>>(
      [this, pExportProgress] { return CollectViewStates(pExportProgress); }, fDisposed,
      [pExportProgress] { return pExportProgress && pExportProgress->IsCancellationRequested(); },
      nullptr);
  return level;
}

} // namespace norvane
