/*
 * Keeps running totals for a search's result list, a count and a summed size for all, checked and
 * selected rows, in step with the tree that shows them. Added and removed rows, check events and
 * selection changes reach the totals as deltas, and a refresh works out the row totals anew.
 * Initialize subscribes to the search states and Dispose unsubscribes; while a search runs,
 * changes of the row totals are made but not announced. Commands go to a runner whose callback
 * takes deleted items out of the list. Drawing a cell adds the match boxes of the presenter's
 * search expression.
 */
#include "presenters/SearchListPresenter.h"

#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "model/metadata/SizeFormats.h"
#include "model/search/Search.h"
#include "platform/Exceptions.h"
#include "presenters/HighlightPainter.h"
#include "presenters/ListPresenterSelection.h"
#include "presenters/views/ItemDialogs.h"
#include "search/MatchHighlighting.h"
#include "services/Localization.h"
#include "settings/DiskSpaceOptions.h"

#include <QPainter>
#include <QString>
#include <algorithm>
#include <unordered_set>

namespace norvane {

// --- The summary ------------------------------------------------------------------------------

std::atomic<int32_t>* TSearchResultSummary::Count(TMarkState pMarkState) {
  // Returns a pointer so that each caller decides what a state without a counter means: the
  // readers throw, the Adjust methods do nothing. ms_UnChecked and ms_UnSelected have none.
  switch (pMarkState) {
  case TMarkState::ms_All:
    return &fNumberOfItems;
  case TMarkState::ms_Checked:
    return &fNumberOfCheckedItems;
  case TMarkState::ms_Selected:
    return &fNumberOfSelectedItems;
  default:
    return nullptr;
  }
}

// Has to accept the same mark states as Count. FormatSummary reads both for one state, so a state
// missing here alone would make it throw although its count exists.
std::atomic<int64_t>* TSearchResultSummary::Size(TMarkState pMarkState) {
  switch (pMarkState) {
  case TMarkState::ms_All:
    return &fSizeOfItems;
  case TMarkState::ms_Checked:
    return &fSizeOfCheckedItems;
  case TMarkState::ms_Selected:
    return &fSizeOfSelectedItems;
  default:
    return nullptr;
  }
}

// Count and size are separate atomics, so a reader on another thread may see a new count beside
// the old size.
int64_t TSearchResultSummary::SizeOfItems(TMarkState pMarkState) {
  std::atomic<int64_t>* size = Size(pMarkState);
  if (!size)
    throw ENotImplemented("TSearchResultSummary.SizeOfItems not implemented for this mark state.");
  return size->load();
}

int32_t TSearchResultSummary::NumberOfItems(TMarkState pMarkState) {
  std::atomic<int32_t>* count = Count(pMarkState);
  if (!count)
    throw ENotImplemented(
        "TSearchResultSummary.NumberOfItems not implemented for this mark state.");
  return count->load();
}

// Adds atomically, so concurrent deltas are not lost. Nothing stops the value at zero: each
// subtraction has to match an earlier addition.
void TSearchResultSummary::AdjustNumberOfItems(TMarkState pMarkState, int32_t pDelta) {
  if (std::atomic<int32_t>* count = Count(pMarkState))
    count->fetch_add(pDelta);
}

void TSearchResultSummary::AdjustSizeOfItems(TMarkState pMarkState, int64_t pDelta) {
  if (std::atomic<int64_t>* size = Size(pMarkState))
    size->fetch_add(pDelta);
}

// For ms_Checked, ffFoldersOnly, a count of 12 and the title "Old", row 1 and column 1 give "Old:
// 12 folders checked" before translation, followed by the size in parentheses when IncludeSize is
// set.
std::string TSearchResultSummary::FormatSummary(const TSummaryFormatOptions& pOptions) {
  // These reads throw for a mark state without totals, which is why the row choice below may take
  // whatever is neither all nor checked as selected.
  const int32_t count = NumberOfItems(pOptions.MarkState);
  const int64_t size = SizeOfItems(pOptions.MarkState);
  // The static table holds the untranslated texts; TranslateText runs on the chosen one at each
  // call.
  static constexpr const char* cTemplates[3][3] = {
      {TranslateNoop("{0} files found"), TranslateNoop("{0} folders found"),
       TranslateNoop("{0} objects found")},
      {TranslateNoop("{0} files checked"), TranslateNoop("{0} folders checked"),
       TranslateNoop("{0} objects checked")},
      {TranslateNoop("{0} files selected"), TranslateNoop("{0} folders selected"),
       TranslateNoop("{0} objects selected")}};
  const size_t row = pOptions.MarkState == TMarkState::ms_All       ? 0
                     : pOptions.MarkState == TMarkState::ms_Checked ? 1
                                                                    : 2;
  const size_t column = pOptions.Context == TFilesFolders::ffFilesOnly     ? 0
                        : pOptions.Context == TFilesFolders::ffFoldersOnly ? 1
                                                                           : 2;
  std::string result;
  if (!pOptions.Title.empty())
    result = pOptions.Title + ": ";
  result += FormatPlaceholders1(TLocalization::TranslateText(cTemplates[row][column]),
                                FormatWithThousands(count));
  if (pOptions.IncludeSize)
    result +=
        FormatPlaceholders1(" ({0})", TSizeFormatHelper::FormatSize(pOptions.SizeFormat, size));
  return result;
}

// --- The presenter ----------------------------------------------------------------------------

TVellBaseSearchListPresenter::TVellBaseSearchListPresenter(
    TVirtualStringTreeEx& pView, std::shared_ptr<TManager> pPresenterManager,
    TPresenterID pPresenterID, std::shared_ptr<ISearchContainer> pSearches,
    std::vector<TShellColumnId> pColumns)
    : TVellResultListPresenter(pView, std::move(pPresenterManager), nullptr, pPresenterID,
                               std::move(pColumns)),
      fSearches(pSearches ? std::move(pSearches) : TSearchContainer::Instance()) {}

// Derived parts are gone by now, so the qualified name states which Dispose runs.
TVellBaseSearchListPresenter::~TVellBaseSearchListPresenter() {
  TVellBaseSearchListPresenter::Dispose();
}

// The summary comes first because CreateViewModelProvider hands it on. A shared pointer must
// already own the presenter: without one, weak_from_this is empty and the state handler would
// ignore each notice.
void TVellBaseSearchListPresenter::Initialize() {
  fResultSummary = CreateResultSummary();
  fViewModelProvider = CreateViewModelProvider();
  TVellResultListPresenter::Initialize();
  // Every search of the container, not only this presenter's: the handler
  // refers to the presenter weakly and moves to the GUI thread itself.
  std::weak_ptr<TInterfacedObject> weak = weak_from_this();
  // The token is what Dispose needs to remove the handler. Inside, self keeps the presenter alive
  // until the handler returns, as presenter is only a raw pointer into it.
  fStateToken = fSearches->GetOnStateChanged().Add([weak](TObject* pSender, TSearchState pState) {
    std::shared_ptr<TInterfacedObject> self = weak.lock();
    auto* presenter = dynamic_cast<TVellBaseSearchListPresenter*>(self.get());
    if (!presenter || presenter->IsCancellationRequested())
      return;
    // Stored before the branches, so that rows counted during SearchFinished are announced again.
    // The release pairs with the acquire in CountChangedOutsideARun.
    presenter->fSearchRunning.store(pState == TSearchState::ssSearching, std::memory_order_release);
    // A state other than these three only clears the running flag.
    if (pState == TSearchState::ssSearching)
      presenter->SearchStarted(pSender, pState);
    else if (pState == TSearchState::ssDiscarded || pState == TSearchState::ssFinished)
      presenter->SearchFinished();
  });
}

// The misc options are read, extended and written back, so those the base has set stay. The
// handlers hold a plain this, which is why Dispose takes them off the view.
void TVellBaseSearchListPresenter::InitializeView(TVirtualStringTreeEx& pView) {
  TVellResultListPresenter::InitializeView(pView);
  TVTMiscOptions misc = pView.MiscOptions();
  misc.Include(TVTMiscOption::toCheckSupport);
  misc.Include(TVTMiscOption::toAcceptOLEDrop); // files dropped onto folder rows
  pView.SetMiscOptions(misc);
  pView.SetDragMode(TDragMode::dmAutomatic);
  pView.SetShowMasterCheckbox(true);
  // Checks made by code come this way too, so NodeChecked is the place that counts a check,
  // whoever made it.
  pView.OnChecked = [this](TVirtualStringTree&, TVirtualNode* pNode) { NodeChecked(pNode); };
  pView.OnChange = [this](TVirtualStringTree&, TVirtualNode*) { RecountSelection(); };
  pView.OnDrawText = [this](TVirtualStringTree&, QPainter& pCanvas, TVirtualNode* pNode,
                            TColumnIndex pColumn, const QString& pText, const QRect& pCellRect,
                            bool&) { DrawText(pCanvas, pNode, pColumn, pText, pCellRect); };
}

std::shared_ptr<ISearchResultSummary> TVellBaseSearchListPresenter::CreateResultSummary() {
  return std::make_shared<TSearchResultSummary>(TVellResultListPresenter::GetPresenterID());
}

// The provider receives the list and the summary of this moment, so it has to be made anew when
// either is replaced, as ResultListReplaced does.
std::shared_ptr<TSearchViewModelProvider> TVellBaseSearchListPresenter::CreateViewModelProvider() {
  auto provider = std::make_shared<TSearchViewModelProvider>(GetResultList(), fCaption,
                                                             fResultSummary, fSearches);
  // Direction 0 stands for unsorted here; ResultListReplaced passes 1 or -1 when the header has a
  // sort column.
  provider->SetSorting(TShellColumnId{}, 0);
  return provider;
}

std::shared_ptr<ISearchResultSummary> TVellBaseSearchListPresenter::GetResultSummary() {
  return fResultSummary;
}

void TVellBaseSearchListPresenter::SetResultList(std::shared_ptr<TResultList> pResultList) {
  TVellResultListPresenter::SetResultList(std::move(pResultList));
}

// A new list gets its own summary, made before the provider that takes it. The provider is sorted
// through a local pointer of its concrete type and only then becomes the member.
void TVellBaseSearchListPresenter::ResultListReplaced() {
  fResultSummary = CreateResultSummary();
  std::shared_ptr<TSearchViewModelProvider> provider = CreateViewModelProvider();
  if (fView && fView->Header().SortColumn() != NoColumn)
    provider->SetSorting(GetColumnId(fView->Header().SortColumn()),
                         fView->Header().SortDirection() == TSortDirection::sdAscending ? 1 : -1);
  fViewModelProvider = provider;
  // Read once per list, so a changed setting does not split the rows of one list into checked and
  // unchecked ones.
  fAutoCheck = TVELLDiskSpaceGlobalOptions::Instance().GetAutoCheckResults();
}

// A top-level row follows the auto-check setting, a child its parent. Under a locked parent the
// result is csUncheckedDisabled, which the callers treat like unchecked: they act on
// csCheckedNormal alone.
TCheckState TVellBaseSearchListPresenter::GetInitialCheckState(TVirtualNode* pNode) {
  TVirtualNode* parent = fView->NodeParent(pNode);
  TCheckState state = TCheckState::csUncheckedNormal;
  if (!parent)
    state = fAutoCheck ? TCheckState::csCheckedNormal : TCheckState::csUncheckedNormal;
  else
    state = fView->CheckState(parent);
  return state;
}

// An unchecked row needs no further call, as it adds nothing to the checked totals.
void TVellBaseSearchListPresenter::InitializeNewNode(TVirtualNode* pNode) {
  fView->SetCheckType(pNode, TCheckType::ctCheckBox);
  const TCheckState state = GetInitialCheckState(pNode);
  if (state == TCheckState::csCheckedNormal)
    fView->SetCheckState(pNode, state); // OnChecked counts it
}

// Does for many nodes what InitializeNewNode does for one. The initial state depends only on the
// parent and the setting, so it is worked out once per stretch of siblings: parents P, P, Q take
// two lookups, P, Q, P take three.
void TVellBaseSearchListPresenter::InitializeNewNodes(TVirtualNode* const* pNodes, size_t pCount) {
  fView->SetCheckTypes(pNodes, pCount, TCheckType::ctCheckBox);
  const TVirtualNode* parent = nullptr;
  TCheckState state = TCheckState::csUncheckedNormal;
  for (size_t i = 0; i < pCount; ++i) {
    TVirtualNode* node = pNodes[i];
    // The test for the first node is needed because parent starts as nullptr: a first node with a
    // null Parent would otherwise keep the unchecked default even with auto-check on.
    if (i == 0 || node->Parent != parent) {
      parent = node->Parent;
      state = GetInitialCheckState(node);
    }
    if (state == TCheckState::csCheckedNormal)
      fView->SetCheckState(node, state); // OnChecked counts it
  }
}

// Moves the checked totals by one row per event. Nodes with children are passed over, so a group
// row adds nothing of its own beside its members.
void TVellBaseSearchListPresenter::NodeChecked(TVirtualNode* pNode) {
  if (!pNode || fView->ChildCount(pNode) > 0 || !fResultSummary)
    return;
  // The node must stand for a block row or a mapped item. The block test comes first, so ItemOf is
  // not asked for block rows.
  if (!IsBlockRowNode(pNode) && !fModelViewMapper->ItemOf(pNode))
    return;
  const TCheckState state = fView->CheckState(pNode);
  // When LockAllMatching frees a locked row, its SetCheckState arrives here as csUncheckedNormal;
  // subtracting would take 1 from a total that never held the row.
  if (fLocking && state == TCheckState::csUncheckedNormal)
    return; // a locked box made free again: it was not counted as checked
  // Locking a row ends here with csUncheckedDisabled; its check, if it had one, was subtracted
  // just before.
  if (state != TCheckState::csCheckedNormal && state != TCheckState::csUncheckedNormal)
    return;
  // Read from the row: a checked block row needs no item made for it.
  const bool add = state == TCheckState::csCheckedNormal;
  // Checking a row of size 500 adds 1 and 500, unchecking takes both away again. The totals change
  // during a view update as well, but then the code that opened the update has to send the notice.
  fResultSummary->AdjustNumberOfItems(TMarkState::ms_Checked, add ? 1 : -1);
  if (const int64_t size = SummedSizeOfNode(pNode); size > 0)
    fResultSummary->AdjustSizeOfItems(TMarkState::ms_Checked, add ? size : -size);
  // One notice per check; the status presenter merges a burst of them.
  if (!fView->IsUpdating())
    fMarkStateObservable->NotifyObservers(TMarkState::ms_Checked, TElementOperation::tvoChanged);
}

// Counts one item in or out for a mark state. A size below 1 changes the count alone, and removal
// applies the same test, so the two directions cancel out. Telling the observers is left to the
// caller.
void TVellBaseSearchListPresenter::UpdateSummaryCounts(
    const std::shared_ptr<IMetaDataFormatter>& pItem, TMarkState pMarkState, bool pAdd) {
  if (!fResultSummary || !pItem)
    return;
  fResultSummary->AdjustNumberOfItems(pMarkState, pAdd ? 1 : -1);
  const int64_t size = pItem->GetPlainValue(MetaDataColumn(TViewType::vt_Size));
  if (size >= 1)
    fResultSummary->AdjustSizeOfItems(pMarkState, pAdd ? size : -size);
}

// The base has to refresh first, since the totals describe the rows it leaves in the mapper. If it
// yields their summed size, the walk over the list is saved.
void TVellBaseSearchListPresenter::RefreshView() {
  TVellResultListPresenter::RefreshView();
  if (const std::optional<int64_t> size = RefreshedRowsSize())
    SetRowTotals(*size);
  else
    RecountRows();
}

// Sums the sizes of the rows that are in the view; items and block rows unknown to the mapper are
// left out. The count is not taken here but from the mapper in SetRowTotals.
void TVellBaseSearchListPresenter::RecountRows() {
  if (!fResultSummary || !fModelViewMapper)
    return;
  // From the list, not from the nodes: walking a million nodes would make
  // each of them.
  const auto sizeOf = [](const TItem& pItem) {
    // Negative sizes count as 0, so 100, -1 and 50 give 150 and not 149.
    return pItem ? std::max<int64_t>(pItem->GetPlainValue(MetaDataColumn(TViewType::vt_Size)), 0)
                 : 0;
  };
  int64_t size = 0;
  std::shared_ptr<TResultList> list = GetResultList();
  // A search's list comes in runs, either of plain items or of rows in a block, whose sizes can be
  // read without an item for each row.
  if (auto results = std::dynamic_pointer_cast<TSearchResultList>(list)) {
    for (const TResultRun& run : results->GetRuns()) {
      if (!run.Block) {
        for (const TItem& item : run.Items)
          if (item && fModelViewMapper->ContainsKey(item.get()))
            size += sizeOf(item);
        continue;
      }
      // With Begin 10 and Count 3 this visits the rows 10, 11 and 12.
      for (uint32_t row = run.Begin; row < run.Begin + run.Count; ++row) {
        if (!fModelViewMapper->NodeOfRow(*run.Block, row))
          continue;
        // Where the row has an item, the item's size goes before the block's, the same choice as
        // in BlockRowsAdded, so both ways of counting agree.
        if (IHierarchicalObject* made = run.Block->MadeItem(row))
          size += std::max<int64_t>(made->GetPlainValue(MetaDataColumn(TViewType::vt_Size)), 0);
        else
          size += std::max<int64_t>(run.Block->Size(row), 0);
      }
    }
  } else if (list) {
    for (const TItem& item : list->ToArray())
      if (item && fModelViewMapper->ContainsKey(item.get()))
        size += sizeOf(item);
  }
  SetRowTotals(size);
}

// Turns absolute totals into deltas, the only way the summary takes them: from 10 rows and 500 to
// 12 rows and 450 it adds 2 and -50. pSize has to cover just the rows in the mapper, as the count
// comes from there. Equal totals send no notice.
void TVellBaseSearchListPresenter::SetRowTotals(int64_t pSize) {
  if (!fResultSummary || !fModelViewMapper)
    return;
  const auto count = static_cast<int32_t>(fModelViewMapper->Count());
  const int32_t before = fResultSummary->NumberOfItems(TMarkState::ms_All);
  const int64_t sizeBefore = fResultSummary->SizeOfItems(TMarkState::ms_All);
  if (count == before && pSize == sizeBefore)
    return;
  fResultSummary->AdjustNumberOfItems(TMarkState::ms_All, count - before);
  fResultSummary->AdjustSizeOfItems(TMarkState::ms_All, pSize - sizeBefore);
  CountChangedOutsideARun();
}

// Counts the whole selection anew instead of following single nodes, so it can be called after any
// change. Going from 3 selected rows to 1 gives a delta of -2.
void TVellBaseSearchListPresenter::RecountSelection() {
  if (!fResultSummary || !fView)
    return;
  const int32_t before = fResultSummary->NumberOfItems(TMarkState::ms_Selected);
  const int64_t beforeSize = fResultSummary->SizeOfItems(TMarkState::ms_Selected);
  int32_t count = 0;
  int64_t size = 0;
  // Nodes that are neither a block row nor mapped to an item add nothing.
  for (TVirtualNode* node : fView->GetSelectedNodes())
    if (IsBlockRowNode(node) || fModelViewMapper->ItemOf(node)) {
      ++count;
      size += SummedSizeOfNode(node);
    }
  fResultSummary->AdjustNumberOfItems(TMarkState::ms_Selected, count - before);
  fResultSummary->AdjustSizeOfItems(TMarkState::ms_Selected, size - beforeSize);
  if (count != before || size != beforeSize)
    fMarkStateObservable->NotifyObservers(TMarkState::ms_Selected, TElementOperation::tvoChanged);
}

// The mapper is asked before and after the base call, and only the step from absent to present
// counts. An item added twice is counted once, and one the base does not show is not counted.
void TVellBaseSearchListPresenter::ItemAdded(const std::shared_ptr<IMetaDataFormatter>& pItem) {
  // Counted only when a node was made: an item shown already is one row.
  const bool shown = fModelViewMapper->ContainsKey(pItem.get());
  TVellResultListPresenter::ItemAdded(pItem);
  if (!shown && fModelViewMapper->ContainsKey(pItem.get())) {
    UpdateSummaryCounts(pItem, TMarkState::ms_All, true);
    CountChangedOutsideARun();
  }
}

// Unlike ItemAdded, this counts all pCount rows without asking the mapper, so the caller must pass
// only rows that are not in the view yet.
void TVellBaseSearchListPresenter::BlockRowsAdded(const std::shared_ptr<TResultBlock>& pBlock,
                                                  const uint32_t* pRows, const uint64_t* pSequences,
                                                  size_t pCount) {
  TVellResultListPresenter::BlockRowsAdded(pBlock, pRows, pSequences, pCount);
  if (!fResultSummary)
    return;
  // Counted from the block: the rows are new, no item of theirs was made.
  int64_t size = 0;
  // A run of rows without items, as a search's new block's, in one sum.
  const bool run =
      pCount > 0 && !pBlock->HasMadeItems() &&
      std::adjacent_find(pRows, pRows + pCount, [](uint32_t pRow, uint32_t pNext) {
        // True at a break in the numbering, so reaching the end means the rows are consecutive: 4,
        // 5, 6 have no break, 4, 6 have one.
        return pNext != pRow + 1;
      }) == pRows + pCount;
  // Rows 4, 5, 6 become SumOfSizes(4, 3). An empty input would also show no break, hence the test
  // of pCount, without which pRows[0] would be read from nothing.
  if (run)
    size = pBlock->SumOfSizes(pRows[0], static_cast<uint32_t>(pCount));
  for (size_t i = 0; !run && i < pCount; ++i) {
    int64_t value = 0;
    if (IHierarchicalObject* made = pBlock->MadeItem(pRows[i]))
      value = made->GetPlainValue(MetaDataColumn(TViewType::vt_Size));
    else
      value = pBlock->Size(pRows[i]);
    // Sizes below 1 are left out, as in UpdateSummaryCounts, which takes them off again on
    // removal.
    if (value >= 1)
      size += value;
  }
  fResultSummary->AdjustNumberOfItems(TMarkState::ms_All, static_cast<int32_t>(pCount));
  if (size > 0)
    fResultSummary->AdjustSizeOfItems(TMarkState::ms_All, size);
  CountChangedOutsideARun();
}

bool TVellBaseSearchListPresenter::IsBlockRowNode(TVirtualNode* pNode) const {
  TResultBlock* block = nullptr;
  uint32_t row = 0;
  return fModelViewMapper->BlockRowOf(pNode, block, row);
}

// During a search rows keep arriving, and a notice for each addition would flood the observers.
// The totals themselves are current all the same.
void TVellBaseSearchListPresenter::CountChangedOutsideARun() {
  if (fSearchRunning.load(std::memory_order_acquire))
    return;
  fMarkStateObservable->NotifyObservers(TMarkState::ms_All, TElementOperation::tvoChanged);
}

// The totals are reduced before the base call, while the mapper still knows the node and its check
// can be read. The selection is counted after it, when the removed row should no longer be among
// the selected nodes. An item without a node leaves the row and checked totals alone.
void TVellBaseSearchListPresenter::ItemRemoved(const std::shared_ptr<IMetaDataFormatter>& pItem) {
  TVirtualNode* node = nullptr;
  if (fModelViewMapper->TryGetValue(pItem.get(), node)) {
    UpdateSummaryCounts(pItem, TMarkState::ms_All, false);
    if (fView->Checked(node))
      UpdateSummaryCounts(pItem, TMarkState::ms_Checked, false);
    CountChangedOutsideARun();
  }
  TVellResultListPresenter::ItemRemoved(pItem);
  RecountSelection();
}

// Works off the whole queue, whichever item has finished.
void TVellBaseSearchListPresenter::ItemFinished(const std::shared_ptr<IMetaDataFormatter>& pItem) {
  (void)pItem;
  ProcessUpdateQueue();
}

// Does nothing here. The state handler calls it directly on the notifying thread, so an override
// that touches the view has to change to the main thread itself.
void TVellBaseSearchListPresenter::SearchStarted(TObject* pSearch, TSearchState pState) {
  (void)pSearch;
  (void)pState;
}

// May be called on any thread and posts itself to the main thread when needed. The first test then
// runs a second time, because the list may be gone or the presenter cancelled by then.
void TVellBaseSearchListPresenter::SearchFinished() {
  if (!GetResultList() || IsCancellationRequested())
    return;
  if (!TDispatcher::IsMainThread()) {
    RunInMainThread([this] { SearchFinished(); });
    return;
  }
  // The hits that are still queued belong to the list that is sorted.
  ProcessUpdateQueue();
  if (fView && fView->Header().SortColumn() != NoColumn)
    ReSort();
}

// False means the command was not taken: nothing selected, read-only mode, no runner or too many
// items. True also covers a command the user declined, so the caller does not treat it as
// unhandled.
bool TVellBaseSearchListPresenter::InvokeCommandOnSelected(const TShellCommand& pCommand) {
  std::vector<TItem> items = GetAsArray(TMarkState::ms_Selected);
  if (items.empty() || TVELLDiskSpaceGlobalOptions::Instance().GetReadOnlyMode() || !fCommandRunner)
    return false;
  // Copy and cut take up to 10000 items; 10001 are refused. Other actions have no limit here.
  if ((pCommand.Action() == TShellAction::saCopy || pCommand.Action() == TShellAction::saCut) &&
      items.size() > 10000)
    return false;
  if (!TDSMDialog::ConfirmShellCommand(items, pCommand))
    return true; // asked, and the user said no
  return RunCommand(std::move(items), pCommand);
}

// Asks for no confirmation; that is the caller's part. True says the runner was given the items,
// not that the command succeeded.
bool TVellBaseSearchListPresenter::RunCommand(std::vector<TItem> pItems,
                                              const TShellCommand& pCommand) {
  if (pItems.empty() || !fCommandRunner)
    return false;
  std::weak_ptr<TInterfacedObject> weak = weak_from_this();
  fCommandRunner(std::move(pItems), pCommand,
                 [weak](const TFileOperationOptions& pOptions, std::vector<TItem> pAffected,
                        std::vector<TItem> pErrors, bool pCancelled) {
                   // A command may end after the presenter is gone; the lock then yields null, the
                   // cast too, and the result is dropped.
                   std::shared_ptr<TInterfacedObject> self = weak.lock();
                   if (auto* presenter = dynamic_cast<TVellBaseSearchListPresenter*>(self.get()))
                     presenter->CommandOnSelectedFinished(pOptions, std::move(pAffected),
                                                          std::move(pErrors), pCancelled);
                 });
  return true;
}

std::string TVellBaseSearchListPresenter::ShowContextMenu(const TPoint& pPoint) {
  (void)pPoint;
  return {};
}

// Only the two delete operations change the list. If A, B and C were worked on and B failed, A and
// C are removed and B stays.
void TVellBaseSearchListPresenter::CommandOnSelectedFinished(const TFileOperationOptions& pOptions,
                                                             std::vector<TItem> pAffectedElements,
                                                             std::vector<TItem> pOperationErrors,
                                                             bool pCancelled) {
  (void)pCancelled; // a cancelled delete has still deleted what it affected
  if (pOptions.OperationType != TFileOperationType::DeleteOperation &&
      pOptions.OperationType != TFileOperationType::DeleteNoUndoOperation)
    return;
  if (!TDispatcher::IsMainThread()) {
    // The lambda is mutable so that the captured vectors can be moved on instead of copied.
    RunInMainThread([this, pOptions, affected = std::move(pAffectedElements),
                     errors = std::move(pOperationErrors), pCancelled]() mutable {
      CommandOnSelectedFinished(pOptions, std::move(affected), std::move(errors), pCancelled);
    });
    return;
  }
  // The items the operation deleted: those it worked on, less those that
  // failed. The selection may have changed while it ran, so it is not
  // asked.
  std::unordered_set<std::string> failed;
  // Failures are matched by path, so an error entry that is another object for the same path still
  // keeps its item in the list.
  for (const TItem& error : pOperationErrors)
    if (error)
      failed.insert(error->GetFullPath());
  // Holds bare addresses. pAffectedElements owns the items until the method returns, so no address
  // can pass to another item during the removal.
  std::unordered_set<const void*> deleted;
  for (const TItem& item : pAffectedElements)
    if (item && !failed.contains(item->GetFullPath()))
      deleted.insert(ItemIdentity(item.get()));
  if (!deleted.empty())
    RemoveMatchingItems(
        [&deleted](const std::shared_ptr<IHierarchicalObject>& pItem) {
          return deleted.contains(ItemIdentity(pItem.get()));
        },
        TMarkState::ms_All);
}

// Removes what is both in the mark state and accepted by pPredicate. It does nothing while the
// view is inside an update, so a caller must close its own update first.
void TVellBaseSearchListPresenter::RemoveMatchingItems(
    const THierarchicalObjectPredicate& pPredicate, TMarkState pMarkState) {
  std::shared_ptr<TResultList> list = GetResultList();
  auto deletable = std::dynamic_pointer_cast<IDeleteConditional>(list);
  if (!list || !fView || fView->UpdateCount() != 0)
    return;
  // For a real mark state an item without a node never matches, not even for ms_UnSelected or
  // ms_UnChecked.
  auto inState = [this, pMarkState](const std::shared_ptr<IHierarchicalObject>& pItem) {
    if (pMarkState == TMarkState::ms_All || pMarkState == TMarkState::ms_UnSpecified)
      return true;
    TVirtualNode* node = nullptr;
    if (!fModelViewMapper->TryGetValue(pItem.get(), node))
      return false;
    switch (pMarkState) {
    case TMarkState::ms_Selected:
      return fView->Selected(node);
    case TMarkState::ms_UnSelected:
      return !fView->Selected(node);
    case TMarkState::ms_Checked:
      return fView->Checked(node);
    case TMarkState::ms_UnChecked:
      return !fView->Checked(node);
    default:
      return true;
    }
  };
  // The destructor ends the update on every way out, the early return below and an exception from
  // the predicate included.
  struct TBracket {
    TVirtualStringTree& Tree;
    explicit TBracket(TVirtualStringTree& pTree) : Tree(pTree) { Tree.BeginUpdate(); }
    ~TBracket() { Tree.EndUpdate(); }
  } bracket(*fView);
  // The state is tested first, so the caller's predicate sees only items that are in it.
  auto predicate = [&](const std::shared_ptr<IHierarchicalObject>& pItem) {
    return pItem && inState(pItem) && pPredicate(pItem);
  };
  // A list that can delete by condition does the whole removal itself; for others the items are
  // tested and removed one by one.
  if (deletable) {
    deletable->DeleteConditional(predicate, nullptr);
    return;
  }
  for (const TItem& item : list->ToArray())
    if (predicate(item))
      list->Remove(item);
}

// Locks the matching rows, which leaves them unchecked and disabled, or frees them, and returns
// how many ended in another state than before: of three matches with one locked already, locking
// gives 2. Freeing leaves a matching row unchecked even if it was checked. Returns 0 at once
// without a list, view or expression, or inside an update.
int32_t
TVellBaseSearchListPresenter::LockAllMatching(const std::shared_ptr<IExpression>& pExpression,
                                              TMarkState pMarkState, bool pLock) {
  if (!GetResultList() || !fView || !pExpression || fView->UpdateCount() != 0)
    return 0;
  const TCheckState target =
      pLock ? TCheckState::csUncheckedDisabled : TCheckState::csUncheckedNormal;
  int32_t changed = 0;
  {
    // The inner block closes the update before the notice below is sent.
    struct TBracket {
      TVirtualStringTree& Tree;
      explicit TBracket(TVirtualStringTree& pTree) : Tree(pTree) { Tree.BeginUpdate(); }
      ~TBracket() { Tree.EndUpdate(); }
    } bracket(*fView);
    Selection().IterateItems(
        [&](const std::shared_ptr<IMetaDataFormatter>& pItem, bool&) {
          TVirtualNode* node = nullptr;
          if (!pItem || !fModelViewMapper->TryGetValue(pItem.get(), node))
            return;
          bool matches = false;
          // Caught per row, so one failing item does not end the pass over the others.
          try {
            matches = pExpression->Matches(*pItem)->Value() == TMatchResultValue::Match;
          } catch (const std::exception&) {
            return; // unreadable now: neither locked nor freed
          }
          if (!matches)
            return;
          const TCheckState before = fView->CheckState(node);
          fView->SetChecked(node, false); // counted out while still free
          // Set only around SetCheckState. The SetChecked before it must reach NodeChecked as a
          // normal uncheck: a checked row of size 500 takes 1 and 500 off there, and the lock
          // itself then changes no total.
          fLocking = true;
          fView->SetCheckState(node, target);
          fLocking = false;
          if (fView->CheckState(node) != before)
            ++changed;
        },
        pMarkState, TIterateNodeKind::nkWithoutChildren, nullptr);
  }
  // Inside the update the checks told nobody.
  if (changed > 0)
    fMarkStateObservable->NotifyObservers(TMarkState::ms_Checked, TElementOperation::tvoChanged);
  return changed;
}

// --- Match highlighting ------------------------------------------------------------------------

std::shared_ptr<IExpression> TVellBaseSearchListPresenter::GetHighlightExpression() {
  // The presenter's id is used twice, to find its search and then its expression within that
  // search. Without either the result stays null and nothing is highlighted.
  std::shared_ptr<ISearch> search = fSearches->GetSearch(GetPresenterID());
  std::shared_ptr<TSearchExpressions> expressions =
      search ? search->GetSearchExpressions() : nullptr;
  std::shared_ptr<IExpression> expression;
  if (expressions)
    expressions->TryGetValue(GetPresenterID(), expression);
  return expression;
}

// Draws the match boxes for one cell and leaves at the first reason not to: no item, no
// expression, no suitable number of lines, or another text in the cell.
void TVellBaseSearchListPresenter::DrawText(QPainter& pCanvas, TVirtualNode* pNode,
                                            TColumnIndex pColumn, const QString& pText,
                                            const QRect& pCellRect) {
  const TShellColumnId column = GetColumnId(pColumn);
  const TItem item = column.IsValid() ? ItemOfNode(pNode) : nullptr;
  if (!item)
    return;
  std::shared_ptr<IExpression> expression = GetHighlightExpression();
  if (!expression)
    return;
  // One provider serves all cells; only its expression is set again each time, so a new search
  // shows at the next paint.
  if (!fHighlightProvider)
    fHighlightProvider = std::make_shared<THighlightingProvider>(std::move(expression));
  else
    fHighlightProvider->SetExpression(std::move(expression));
  const THighlightData data = fHighlightProvider->GetHighlightData(*item, column);
  const int32_t lines = CountHighlightedLines(data);
  // One to five lines are drawn; 0 or 6 leave the cell without boxes.
  if (lines < 1 || lines > 5)
    return;
  // The boxes are measured on the item's own text; a cell that shows
  // another text (a title in place of the name) would get them misplaced.
  if (pText != QString::fromUtf8(data.Text.data(), static_cast<qsizetype>(data.Text.size())))
    return;
  // The boxes are laid from the left edge of the text, wherever the column
  // puts it.
  QRect textRect = pCellRect;
  // The mask drops the vertical flags, leaving only what moves the text sideways.
  const Qt::Alignment alignment =
      fView->Header().Columns()[pColumn].Alignment() & Qt::AlignHorizontal_Mask;
  if (alignment & (Qt::AlignRight | Qt::AlignHCenter)) {
    // Measured only here: the text's width is a shaping of the whole cell.
    const int room = pCellRect.width() - pCanvas.fontMetrics().horizontalAdvance(pText);
    // A text 60 wide in a cell 100 wide leaves 40: right alignment moves the left edge by 40,
    // centring by 20. A text wider than the cell keeps the cell's edge.
    if (room > 0)
      textRect.setLeft(pCellRect.left() + (alignment & Qt::AlignRight ? room : room / 2));
  }
  DrawHighlightData(data, pCanvas, textRect);
}

void TVellBaseSearchListPresenter::DrawHighlightData(const THighlightData& pData, QPainter& pCanvas,
                                                     const QRect& pCellRect) {
  // The clip is intersected with the one already set and undone by restore, so neither it nor the
  // painter's other changes reach the next cell.
  pCanvas.save();
  pCanvas.setClipRect(pCellRect, Qt::IntersectClip);
  THighlightPainter::DrawHighlightData(pData, pCanvas, pCellRect);
  pCanvas.restore();
}

// Notices are cut off before the base is disposed: first the search states, then the view's
// handlers, then the mark state observers.
void TVellBaseSearchListPresenter::Dispose() {
  // 0 means not subscribed, so a second call, such as the one from the destructor, or one without
  // Initialize removes nothing.
  if (fStateToken != 0) {
    fSearches->GetOnStateChanged().Remove(fStateToken);
    fStateToken = 0;
  }
  // The handlers are cleared before the base call, so that what it does to the view no longer
  // reaches NodeChecked or RecountSelection.
  if (fView) {
    fView->OnChecked = nullptr;
    fView->OnChange = nullptr;
    fView->OnDrawText = nullptr;
  }
  fMarkStateObservable->Dispose();
  TVellResultListPresenter::Dispose();
}

} // namespace norvane
