#include "presenters/NodeMapper.h"

#include "concurrency/Dispatcher.h"
#include "platform/Exceptions.h"

#include <chrono>
#include <condition_variable>
#include <fmt/format.h>
#include <mutex>
#include <unordered_map>

namespace norvane {

namespace {

/// The maps by the trees they watch. A presenter may end on the thread that
/// let it go last, so the table has a lock of its own.
std::mutex& MappersLock() {
  static std::mutex lock;
  return lock;
}
std::unordered_map<const TVirtualStringTree*, TFolderDataTreeNodeMapper*>& Mappers() {
  static std::unordered_map<const TVirtualStringTree*, TFolderDataTreeNodeMapper*> mappers;
  return mappers;
}

} // namespace

TFolderDataTreeNodeMapper::TFolderDataTreeNodeMapper(TVirtualStringTree& pControl)
    : fControl(&pControl), fOwner(std::this_thread::get_id()) {
  if (pControl.OnFreeNode || pControl.OnFreeRecord)
    throw EInvalidOperation(
        "TFolderDataTreeNodeMapper supports only Virtual Treeview controls that don't the "
        "OnFreeNode event. Recommendation: store only ref-counted objects as node data.");
  // Every record, initialised or not: a row that was never painted is freed
  // without OnFreeNode, and its item must not stay mapped to a dead node.
  pControl.OnFreeRecord = [this](TVirtualStringTree&, TVirtualNode* pNode) { RecordFreed(pNode); };
  std::lock_guard lock(MappersLock());
  Mappers()[&pControl] = this;
}

TFolderDataTreeNodeMapper::~TFolderDataTreeNodeMapper() {
  Dispose();
}

TFolderDataTreeNodeMapper* TFolderDataTreeNodeMapper::Of(const TVirtualStringTree& pControl) {
  std::lock_guard lock(MappersLock());
  auto found = Mappers().find(&pControl);
  return found != Mappers().end() ? found->second : nullptr;
}

uint32_t TFolderDataTreeNodeMapper::FindRecord(const void* pKey) const {
  return fIndex.Find(pKey,
                     [this](uint32_t pRecord) { return ItemIdentity(fItems[pRecord].get()); });
}

uint32_t TFolderDataTreeNodeMapper::FindRecordOnGuiThread(const void* pKey) const {
  if (pKey != fLastKey) {
    fLastRecord = FindRecord(pKey);
    fLastKey = pKey;
  }
  return fLastRecord;
}

void TFolderDataTreeNodeMapper::RecordFreed(TVirtualNode* pNode) {
  if (!fControl || fClearing)
    return;
  const uint32_t record = fControl->NodeRecordNumber(pNode);
  if (record >= fItems.size() || !fItems[record])
    return;
  TItem item;
  {
    TWriteLock lock(fLock);
    // Only the entry of this record: the item may be shown by another node.
    fLastKey = nullptr;
    fIndex.Erase(ItemIdentity(fItems[record].get()), record,
                 [this](uint32_t pRecord) { return ItemIdentity(fItems[pRecord].get()); });
    item = std::move(fItems[record]);
  }
  // The last reference may end the item: not under the lock.
}

bool TFolderDataTreeNodeMapper::TryGetValue(const IMetaDataFormatter* pItem,
                                            TVirtualNode*& pNode) const {
  pNode = nullptr;
  const void* key = ItemIdentity(pItem);
  if (!key || !fControl)
    return false;
  // The GUI thread is the only writer: its own reads need no lock (a row
  // added asks several times, and each lock was two atomic operations).
  const uint32_t record = FindRecordOnGuiThread(key);
  if (record != detail::TRecordIndex::cNone)
    pNode = fControl->NodeOfRecordNumber(record);
  return pNode != nullptr;
}

bool TFolderDataTreeNodeMapper::ContainsKey(const IMetaDataFormatter* pItem) const {
  const void* key = ItemIdentity(pItem);
  if (!key)
    return false;
  if (std::this_thread::get_id() == fOwner)
    return FindRecordOnGuiThread(key) != detail::TRecordIndex::cNone; // the writer: no lock
  TReadLock lock(fLock);
  return FindRecord(key) != detail::TRecordIndex::cNone;
}

size_t TFolderDataTreeNodeMapper::Count() const {
  TReadLock lock(fLock);
  return fIndex.Count();
}

void TFolderDataTreeNodeMapper::Add(TItem pItem, TVirtualNode* pNode) {
  const void* key = ItemIdentity(pItem.get());
  if (!key || !pNode || !fControl)
    return;
  const uint32_t record = fControl->NodeRecordNumber(pNode);
  const auto keyOf = [this](uint32_t pRecord) { return ItemIdentity(fItems[pRecord].get()); };
  TItem previous;
  TWriteLock lock(fLock);
  if (record >= fItems.size()) {
    // Grown with the tree's blocks (their last is 65,536 records), with some
    // room so that a growing list does not move every reference each time.
    const size_t count = fControl->NodeRecordCount();
    if (count > fItems.capacity())
      fItems.reserve(std::max(count, fItems.capacity() + fItems.capacity() / 4));
    fItems.resize(count);
  }
  const uint32_t shown = FindRecordOnGuiThread(key);
  if (fItems[record]) {
    // The node showed another item: that one is no longer found here.
    fIndex.Erase(keyOf(record), record, keyOf);
    previous = std::move(fItems[record]);
  }
  if (shown != detail::TRecordIndex::cNone && shown != record)
    fIndex.Erase(key, shown, keyOf);
  fItems[record] = std::move(pItem);
  fIndex.Insert(key, record, keyOf);
  fLastKey = key;
  fLastRecord = record;
}

void TFolderDataTreeNodeMapper::Reserve(size_t pCount) {
  TWriteLock lock(fLock);
  fIndex.Reserve(pCount, [this](uint32_t pRecord) { return ItemIdentity(fItems[pRecord].get()); });
}

const TFolderDataTreeNodeMapper::TItem*
TFolderDataTreeNodeMapper::ItemRefOf(const TVirtualNode* pNode) const {
  if (!pNode || !pNode->Parent || !fControl)
    return nullptr;
  const uint32_t record = fControl->NodeRecordNumber(pNode);
  return record < fItems.size() && fItems[record] ? &fItems[record] : nullptr;
}

void TFolderDataTreeNodeMapper::Reset() {
  if (fControl && Count() > 0) {
    // The whole store goes below: no need to take each record out first.
    fClearing = true;
    try {
      fControl->Clear();
    } catch (...) {
      fClearing = false;
      throw;
    }
    fClearing = false;
  }
  // Items of nodes whose record the tree keeps (a node that showed an item
  // mapped elsewhere since).
  std::vector<TItem> items;
  {
    TWriteLock lock(fLock);
    fIndex.Clear();
    items.swap(fItems);
    fLastKey = nullptr;
  }
}

void TFolderDataTreeNodeMapper::Dispose() {
  if (!fControl)
    return;
  fDisposed->store(true);
  Reset();
  fControl->OnFreeRecord = nullptr;
  {
    std::lock_guard lock(MappersLock());
    Mappers().erase(fControl);
  }
  fControl = nullptr;
}

size_t TFolderDataTreeNodeMapper::BytesHeld() const {
  TReadLock lock(fLock);
  return fIndex.BytesHeld();
}

size_t TFolderDataTreeNodeMapper::ItemStoreBytes() const {
  TReadLock lock(fLock);
  return fItems.capacity() * sizeof(TItem);
}

bool TFolderDataTreeNodeMapper::NodeState(const void* pKey, TViewState pViewState) {
  TVirtualNode* node = nullptr;
  if (pKey && fControl) {
    uint32_t record = detail::TRecordIndex::cNone;
    {
      TReadLock lock(fLock);
      record = FindRecord(pKey);
    }
    if (record != detail::TRecordIndex::cNone)
      node = fControl->NodeOfRecordNumber(record);
  }
  if (!fControl || !node)
    return pViewState == TViewState::vsExpandable;
  switch (pViewState) {
  case TViewState::vsSelected:
    return fControl->Selected(node);
  case TViewState::vsExpanded:
    return fControl->Expanded(node);
  case TViewState::vsExpandable:
    return fControl->HasChildren(node);
  case TViewState::vsChecked: {
    const TCheckState state = fControl->CheckState(node);
    return state == TCheckState::csCheckedNormal || state == TCheckState::csCheckedPressed;
  }
  case TViewState::vsInitialized:
    return fControl->IsInitialized(node);
  default:
    return true;
  }
}

bool TFolderDataTreeNodeMapper::GetStateInView(const IMetaDataFormatter* pItem,
                                               TViewState pViewState,
                                               std::shared_ptr<ICancellationIndicator> pCancel) {
  switch (pViewState) {
  case TViewState::vsSelected:
  case TViewState::vsExpanded:
  case TViewState::vsVisible:
  case TViewState::vsExpandable:
  case TViewState::vsChecked:
  case TViewState::vsInitialized:
    break;
  default:
    throw ENotImplemented(fmt::format("TFolderDataTreeNodeMapper.GetStateInView not implemented "
                                      "for view state {}",
                                      static_cast<int>(pViewState)));
  }
  if (!pItem || !ContainsKey(pItem))
    return pViewState == TViewState::vsExpandable;
  if (pViewState == TViewState::vsVisible)
    return true;
  const void* key = ItemIdentity(pItem);
  if (TDispatcher::IsMainThread())
    return NodeState(key, pViewState);
  // A worker: the question is queued, and the worker waits for the answer
  // or for its cancellation, never the GUI thread for the worker.
  struct TAnswer {
    std::mutex Lock;
    std::condition_variable Ready;
    bool Done = false;  // Guarded by Lock.
    bool Value = false; // Guarded by Lock.
  };
  auto answer = std::make_shared<TAnswer>();
  std::shared_ptr<std::atomic<bool>> disposed = fDisposed;
  TDispatcher::Queue([this, answer, disposed, key, pViewState] {
    const bool value = disposed->load() ? false : NodeState(key, pViewState);
    std::lock_guard lock(answer->Lock);
    answer->Value = value;
    answer->Done = true;
    answer->Ready.notify_all();
  });
  std::unique_lock lock(answer->Lock);
  while (!answer->Done) {
    if ((pCancel && pCancel->IsCancellationRequested()) || fDisposed->load())
      return false;
    // Wakes for the answer at once; the slice only bounds how late a
    // cancellation is seen.
    answer->Ready.wait_for(lock, std::chrono::milliseconds(50));
  }
  return answer->Value;
}

} // namespace norvane

namespace norvane {

std::shared_ptr<IHierarchicalObject> NodeItemOf(const TVirtualStringTree& pControl,
                                                TVirtualNode* pNode) {
  if (TFolderDataTreeNodeMapper* mapper = TFolderDataTreeNodeMapper::Of(pControl))
    return mapper->ItemOf(pNode);
  TNodeItem* data = pControl.GetNodeData<TNodeItem>(pNode);
  return data ? data->Item : nullptr;
}

} // namespace norvane
