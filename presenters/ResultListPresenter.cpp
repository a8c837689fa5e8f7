/*
 * Turns one result list into rows of a tree and keeps the rows in step with it. SetResultList
 * swaps the list under a lock, subscribes a weak forwarder and has the tree rebuilt on the GUI
 * thread. Later changes come through that forwarder on whatever thread reports them, pass the
 * update bracket check and join the base's queue; the rows are then made by ItemAdded and
 * BlockRowsAdded. RefreshView is the other way in: it drops the queue and reads the whole list
 * again. Both ways share the node mapper, which tells which items and rows already have a node.
 */
#include "presenters/ResultListPresenter.h"

#include "concurrency/BatchObserver.h"
#include "model/search/Lists.h"
#include "platform/Exceptions.h"
#include "presenters/ListPresenterFilters.h"

namespace norvane {

// Binds no list. SetResultList needs weak_from_this, which refers to nothing until a shared_ptr
// owns the presenter, so it has to be called after construction.
TVellResultListPresenter::TVellResultListPresenter(TVirtualStringTreeEx& pView,
                                                   std::shared_ptr<TManager> pPresenterManager,
                                                   std::shared_ptr<TProvider> pViewModelProvider,
                                                   TPresenterID pPresenterID,
                                                   std::vector<TShellColumnId> pColumns)
    : TVellBaseListPresenter(pView, std::move(pPresenterManager), std::move(pViewModelProvider),
                             pPresenterID, std::move(pColumns)) {}

// The qualified call makes plain that this class's Dispose runs here: a derived part is destroyed
// already, so a derived class with its own cleanup has to do it in its own destructor.
TVellResultListPresenter::~TVellResultListPresenter() {
  TVellResultListPresenter::Dispose();
}

namespace {

/// The observer a result list holds: it refers to the presenter weakly (a
/// list never keeps a presenter alive) and takes a search's batches and
/// blocks whole.
class TListObserver : public IObserver<TVellResultListPresenter::TItem>,
                      public IBatchObserver<TVellResultListPresenter::TItem>,
                      public IResultBlockObserver {
public:
  using TItem = TVellResultListPresenter::TItem;
  // The presenter is this object: the weak reference keeps it alive for a
  // call, and the cast to it is made once, not per notification.
  TListObserver(std::weak_ptr<TInterfacedObject> pOwner, TVellResultListPresenter& pPresenter)
      : fOwner(std::move(pOwner)), fPresenter(pPresenter) {}

  // A change without a number is passed on as sequence 0, the value UpdateElementsInSequence also
  // takes as unnumbered.
  void UpdateElement(const TItem& pItem, TElementOperation pOperation) override {
    UpdateElementInSequence(pItem, pOperation, 0);
  }
  void UpdateElementInSequence(const TItem& pItem, TElementOperation pOperation,
                               uint64_t pSequence) override {
    // The local owner keeps the presenter alive until the call returns. Once the presenter has
    // expired, the notification is dropped.
    if (std::shared_ptr<TInterfacedObject> owner = fOwner.lock())
      fPresenter.UpdateElementInSequence(pItem, pOperation, pSequence);
  }
  void UpdateElementsInSequence(const TItem* pItems, size_t pCount, TElementOperation pOperation,
                                uint64_t pFirstSequence) override {
    if (std::shared_ptr<TInterfacedObject> owner = fOwner.lock())
      fPresenter.UpdateElementsInSequence(pItems, pCount, pOperation, pFirstSequence);
  }
  void UpdateBlockInSequence(const std::shared_ptr<TResultBlock>& pBlock, uint32_t pBegin,
                             uint32_t pCount, TElementOperation pOperation,
                             uint64_t pFirstSequence) override {
    if (std::shared_ptr<TInterfacedObject> owner = fOwner.lock())
      fPresenter.UpdateBlockInSequence(pBlock, pBegin, pCount, pOperation, pFirstSequence);
  }

private:
  const std::weak_ptr<TInterfacedObject> fOwner;
  // A plain reference, valid only while a lock of fOwner is held; a new method has to lock before
  // it touches it.
  TVellResultListPresenter& fPresenter;
};

} // namespace

// Binding the list that is bound already does nothing, not even a rebuild. For another list the
// old subscription ends before the new one begins, and the rebuild comes last, so it reads the
// list that is bound by then.
void TVellResultListPresenter::SetResultList(std::shared_ptr<TResultList> pResultList) {
  // Declared outside the locked block: if this was the last reference, the old list is destroyed
  // after fResultListLock has been released.
  std::shared_ptr<TResultList> old;
  std::shared_ptr<IObserver<TItem>> oldObserver;
  {
    std::lock_guard lock(fResultListLock);
    if (fResultList == pResultList)
      return;
    old = std::exchange(fResultList, pResultList);
    fHasResultList.store(fResultList != nullptr, std::memory_order_release);
    oldObserver = std::exchange(fListObserver, nullptr);
  }
  ResetUpdateQueue();
  if (auto observable = std::dynamic_pointer_cast<IObservable<TItem>>(old);
      observable && oldObserver)
    observable->Unsubscribe(oldObserver);
  if (auto observable = std::dynamic_pointer_cast<IObservable<TItem>>(pResultList)) {
    // The list holds only a forwarder that refers to the presenter weakly:
    // a list never keeps a presenter alive.
    auto observer = std::make_shared<TListObserver>(weak_from_this(), *this);
    {
      // Recorded before Subscribe, because the next SetResultList or Dispose needs this very
      // pointer to unsubscribe.
      std::lock_guard lock(fResultListLock);
      fListObserver = observer;
    }
    observable->Subscribe(observer);
  }
  if (TDispatcher::IsMainThread()) {
    RebuildOnMainThread();
    return;
  }
  // Never waits for the GUI thread (which may be joining this thread).
  RunInMainThread([this] { RebuildOnMainThread(); });
}

// Sorts still pending were meant for the old rows, so they go first. ResultListReplaced runs
// before RefreshView resets the mapper, so an override still finds the old rows mapped.
void TVellResultListPresenter::RebuildOnMainThread() {
  CancelPendingSorts();
  ResultListReplaced();
  RefreshView();
}

std::shared_ptr<TResultList> TVellResultListPresenter::GetResultList() {
  std::lock_guard lock(fResultListLock);
  return fResultList;
}

// Made on first use and then shared by later callers. The end handler holds the presenter weakly,
// so a bracket may close after the presenter is gone. It rebuilds only when a change was missed,
// and the exchange makes one rebuild serve however many were missed.
std::shared_ptr<IUpdatable> TVellResultListPresenter::GetUpdatable() {
  std::lock_guard lock(fResultListLock);
  if (!fUpdatable) {
    std::weak_ptr<TInterfacedObject> weak = weak_from_this();
    fUpdatable = std::make_shared<TUpdatable>([weak](TObject*) {
      std::shared_ptr<TInterfacedObject> self = weak.lock();
      auto* presenter = dynamic_cast<TVellResultListPresenter*>(self.get());
      if (!presenter || !presenter->fMissedWhileUpdating.exchange(false))
        return;
      presenter->RunInMainThread([presenter] { presenter->RefreshView(); });
    });
  }
  return fUpdatable;
}

// Sets the flag first and then looks at the bracket again. With a single look, the bracket could
// close between the look and the store, and the end handler would find no flag and the change
// would be lost. Must not be called with fResultListLock held, since GetUpdatable takes that
// non-recursive mutex.
bool TVellResultListPresenter::TakesChangesNow() {
  std::shared_ptr<IUpdatable> updatable = GetUpdatable();
  if (updatable->IsUpdating()) {
    fMissedWhileUpdating.store(true);
    // The bracket may have closed meanwhile: then no end handler sees the
    // flag, and the change goes the ordinary way.
    if (updatable->IsUpdating())
      return false;
    fMissedWhileUpdating.store(false);
  }
  return true;
}

// Inside an open bracket the change is left out of the queue and false is returned; the flag set
// by TakesChangesNow has the list read again at the end.
bool TVellResultListPresenter::QueueUpdate(const TItem& pItem, TElementOperation pOperation,
                                           uint64_t pSequence) {
  if (!TakesChangesNow())
    return false;
  return TVellBaseListPresenter::QueueUpdate(pItem, pOperation, pSequence);
}

void TVellResultListPresenter::UpdateElementsInSequence(const TItem* pItems, size_t pCount,
                                                        TElementOperation pOperation,
                                                        uint64_t pFirstSequence) {
  if (pCount == 0 || IsCancellationRequested())
    return;
  // A search's batch goes into the queue in one step; a finished item or
  // unnumbered changes one by one.
  const bool queued =
      pOperation == TElementOperation::tvoFinished || pFirstSequence == 0
          ? QueueUpdates(pItems, pCount, pOperation, pFirstSequence)
          : TakesChangesNow() && QueueUpdates(pItems, pCount, pOperation, pFirstSequence);
  if (queued)
    RequestBatch();
}

void TVellResultListPresenter::UpdateBlockInSequence(const std::shared_ptr<TResultBlock>& pBlock,
                                                     uint32_t pBegin, uint32_t pCount,
                                                     TElementOperation pOperation,
                                                     uint64_t pFirstSequence) {
  if (pCount == 0 || IsCancellationRequested())
    return;
  // The bracket is checked once for the whole run. While it is open, neither the rows are queued
  // nor a batch asked for.
  if (TakesChangesNow() && QueueBlockRows(pBlock, pBegin, pCount, pOperation, pFirstSequence))
    RequestBatch();
}

// Rows without a bound list are a caller's error and throw before any node is made.
void TVellResultListPresenter::BlockRowsAdded(const std::shared_ptr<TResultBlock>& pBlock,
                                              const uint32_t* pRows, const uint64_t* pSequences,
                                              size_t pCount) {
  if (!fHasResultList.load(std::memory_order_acquire))
    throw EInvalidOperation("Elements should newer be added to a ResultListPresenter that has no "
                            "ResultList assigned.");
  AddBlockRowNodes(pBlock, pRows, pSequences, pCount);
}

void TVellResultListPresenter::AddBlockRowNodes(const std::shared_ptr<TResultBlock>& pBlock,
                                                const uint32_t* pRows, const uint64_t* pSequences,
                                                size_t pCount) {
  // Made in steps, so that the node list of a step stays small.
  constexpr size_t cStep = 4096;
  // Sized for the larger of the steps only: 10 rows take 10 entries, 10000 rows take 4096 and are
  // made in steps of 4096, 4096 and 1808. With no rows the loop does not run.
  const auto nodes = std::make_unique_for_overwrite<TVirtualNode*[]>(std::min(pCount, cStep));
  const auto records = std::make_unique_for_overwrite<uint32_t[]>(std::min(pCount, cStep));
  for (size_t done = 0; done < pCount; done += cStep) {
    const auto count = static_cast<uint32_t>(std::min(pCount - done, cStep));
    fView->AddChildren(nullptr, count, nodes.get(), records.get());
    // Mapping comes before initialising and filtering, so both can get from a node to its row.
    fModelViewMapper->AddRows(pBlock, pRows + done, nodes.get(), count, records.get());
    // New nodes' data holds 0 already.
    if (pSequences && fView->NodeDataSize() >= sizeof(TNodeRow))
      for (uint32_t i = 0; i < count; ++i)
        fView->GetNodeData<TNodeRow>(nodes[i])->Sequence = pSequences[done + i];
    InitializeNewNodes(nodes.get(), count);
    if (fFilters && fFilters->Active())
      for (uint32_t i = 0; i < count; ++i)
        fFilters->ApplyTo(nodes[i]);
    // The first page of a search's first large batch is shown at once.
    fView->PaintNewRowsWithinUpdate();
  }
}

TVirtualNode*
TVellResultListPresenter::AddItemNode(const std::shared_ptr<IMetaDataFormatter>& pItem) {
  TVirtualNode* node = fView->AddChild(nullptr);
  // One reference more for the row, made straight from the queued one.
  fModelViewMapper->Add(TItem(pItem, dynamic_cast<IHierarchicalObject*>(pItem.get())), node);
  InitializeNewNode(node);
  if (fFilters && fFilters->Active())
    fFilters->ApplyTo(node);
  return node;
}

void TVellResultListPresenter::RefreshView() {
  // Cleared before the early returns, so a refresh that is put off or fails leaves no sum of older
  // rows behind.
  fRefreshedRowsSize.reset();
  if (!fView || IsCancellationRequested())
    return;
  // Not inside a running sort (its progress runs events): after it.
  if (DeferUntilSorted(TAfterSort::asRefresh, [this] { RefreshView(); }))
    return;
  // Ends the update in its destructor, so the tree is not left locked if filling it throws.
  struct TBracket {
    TVirtualStringTree& Tree;
    explicit TBracket(TVirtualStringTree& pTree) : Tree(pTree) { Tree.BeginUpdate(); }
    ~TBracket() { Tree.EndUpdate(); }
  } bracket(*fView);
  // The queue is emptied before the list is read. A change that arrives in between may be both in
  // the list and in the queue; ItemAdded then finds the item mapped and skips it.
  ClearUpdateQueue();
  fModelViewMapper->Reset();
  // The rows' sizes are summed as the rows are made: the summary needs
  // them, and a second pass over a million rows would cost as much again.
  const auto sizeOf = [](IHierarchicalObject& pItem) {
    // A negative size counts as 0: sizes 100, -1 and 50 add up to 150.
    return std::max<int64_t>(pItem.GetPlainValue(MetaDataColumn(TViewType::vt_Size)), 0);
  };
  int64_t size = 0;
  // An item listed twice gets one row, and its size is counted once.
  const auto addItem = [&](const TItem& pItem) {
    if (!pItem || fModelViewMapper->ContainsKey(pItem.get()))
      return;
    AddItemNode(pItem);
    size += sizeOf(*pItem);
  };
  std::shared_ptr<TResultList> list = GetResultList();
  if (auto results = std::dynamic_pointer_cast<TSearchResultList>(list)) {
    // Block rows come as rows, without their items made.
    std::vector<uint32_t> rows;
    for (const TResultRun& run : results->GetRuns()) {
      if (!run.Block) {
        for (const TItem& item : run.Items)
          addItem(item);
        continue;
      }
      rows.clear();
      rows.reserve(run.Count);
      // A run with Begin 10 and Count 3 covers rows 10, 11 and 12; rows that have a node already
      // are left out of both the nodes and the sum.
      for (uint32_t row = run.Begin; row < run.Begin + run.Count; ++row) {
        if (fModelViewMapper->NodeOfRow(*run.Block, row))
          continue;
        rows.push_back(row);
        // An item that exists already gives its own size; otherwise the block's size is used,
        // which spares making the item.
        if (IHierarchicalObject* made = run.Block->MadeItem(row))
          size += sizeOf(*made);
        else
          size += std::max<int64_t>(run.Block->Size(row), 0);
      }
      AddBlockRowNodes(run.Block, rows.data(), nullptr, rows.size());
    }
  } else if (list) {
    for (const TItem& item : list->ToArray())
      addItem(item);
  }
  fRefreshedRowsSize = size;
  // The tiles must not keep the nodes the reset freed.
  SynchronizeThumbnailView();
}

void TVellResultListPresenter::ItemAdded(const std::shared_ptr<IMetaDataFormatter>& pItem) {
  TVellBaseListPresenter::ItemAdded(pItem);
  // Checked before the test for a list, so an item already shown is passed over quietly even when
  // no list is bound.
  if (fModelViewMapper->ContainsKey(pItem.get()))
    return;
  if (!fHasResultList.load(std::memory_order_acquire))
    throw EInvalidOperation("Elements should newer be added to a ResultListPresenter that has no "
                            "ResultList assigned.");
  AddItemNode(pItem);
}

// Rebuilds every row from the list instead of changing one, which puts the rows back in list
// order.
void TVellResultListPresenter::ItemFinished(const std::shared_ptr<IMetaDataFormatter>& pItem) {
  TVellBaseListPresenter::ItemFinished(pItem);
  RefreshView();
}

void TVellResultListPresenter::RootElementNotified(const TItem& pItem, TElementOperation pOperation,
                                                   uint64_t pSequence) {
  (void)pSequence;
  if (pOperation != TElementOperation::tvoChanged || !pItem || IsCancellationRequested() ||
      !fModelViewMapper || !fModelViewMapper->ContainsKey(pItem.get()))
    return;
  bool first = false;
  {
    // The lock ends before RunInMainThread, whose callback takes the same mutex. Three changes
    // that arrive before the callback runs make one request and three ItemChanged calls.
    std::lock_guard lock(fRepaintLock);
    first = fRepaintItems.empty();
    fRepaintItems.push_back(pItem);
  }
  if (!first)
    return; // the repaint asked for takes this one too
  RunInMainThread([this] {
    std::vector<TItem> items;
    {
      std::lock_guard lock(fRepaintLock);
      // The swap leaves the shared vector empty, so the next change counts as first again and asks
      // for a new repaint. ItemChanged then runs without the lock.
      items.swap(fRepaintItems);
    }
    for (const TItem& item : items)
      ItemChanged(item);
  });
}

void TVellResultListPresenter::InitializeNewNode(TVirtualNode* pNode) {
  (void)pNode;
}

// An override that does not call this one also skips InitializeNewNode for block rows; rows made
// by AddItemNode still get it.
void TVellResultListPresenter::InitializeNewNodes(TVirtualNode* const* pNodes, size_t pCount) {
  for (size_t i = 0; i < pCount; ++i)
    InitializeNewNode(pNodes[i]);
}

void TVellResultListPresenter::AddToView(const TItem& pItem, const TItem& pParent) {
  (void)pItem;
  (void)pParent;
  throw EInvalidOperation("Result list presenters should never add objects to the view using "
                          "\"AddToView\". Instead, they should use set the RootNode count and "
                          "implement OnInitNode/OnInitChildren.");
}

bool TVellResultListPresenter::IsViewEmpty() {
  return !fView || fView->RootNodeCount() == 0;
}

std::shared_ptr<TVellBaseListPresenter::TProvider>
TVellResultListPresenter::GetViewModelProvider() {
  if (!fViewModelProvider || !fView)
    return fViewModelProvider;
  // The header's state is copied into the provider at each call, so call again after the sort
  // column changes. No sort column gives an empty column id with direction 1; descending gives -1.
  const TColumnIndex column = fView->Header().SortColumn();
  if (column == NoColumn)
    fViewModelProvider->SetSorting(TShellColumnId{}, 1);
  else
    fViewModelProvider->SetSorting(
        GetColumnId(column),
        fView->Header().SortDirection() == TSortDirection::sdAscending ? 1 : -1);
  return fViewModelProvider;
}

std::vector<TVellBaseListPresenter::TItem>
TVellResultListPresenter::GetAsArray(TMarkState pMarkState) {
  std::vector<TItem> result;
  if (!fView)
    return result;
  for (TVirtualNode* node = fView->GetFirst(); node; node = fView->GetNext(node)) {
    bool take = true;
    switch (pMarkState) {
    case TMarkState::ms_Selected:
      take = fView->Selected(node);
      break;
    case TMarkState::ms_UnSelected:
      take = !fView->Selected(node);
      break;
    case TMarkState::ms_Checked:
      take = fView->Checked(node);
      break;
    case TMarkState::ms_UnChecked:
      take = !fView->Checked(node);
      break;
    // ms_All ends here and takes each node.
    default:
      break;
    }
    // Nodes that yield no item are left out, so the result may be shorter than the number of
    // matching nodes.
    if (take)
      if (TItem item = ItemOfNode(node))
        result.push_back(std::move(item));
  }
  return result;
}

void TVellResultListPresenter::Dispose() {
  // The list is unbound first, while the tree and the mapper are still there. When cancellation
  // was requested already, this part is skipped and only the base's disposal runs.
  if (!IsCancellationRequested()) {
    std::shared_ptr<TResultList> old;
    std::shared_ptr<IObserver<TItem>> observer;
    {
      std::lock_guard lock(fResultListLock);
      old = std::exchange(fResultList, nullptr);
      fHasResultList.store(false, std::memory_order_release);
      observer = std::exchange(fListObserver, nullptr);
    }
    if (auto observable = std::dynamic_pointer_cast<IObservable<TItem>>(old);
        observable && observer)
      observable->Unsubscribe(observer);
    // Inside a running sort the base lets the tree go once the sort has
    // unwound.
    if (fView && fModelViewMapper && !IsSorting())
      fModelViewMapper->Reset();
  }
  TVellBaseListPresenter::Dispose();
}

} // namespace norvane
