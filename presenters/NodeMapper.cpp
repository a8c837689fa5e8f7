#include "presenters/NodeMapper.h"

#include "concurrency/Dispatcher.h"
#include "platform/Exceptions.h"

#include <algorithm>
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

TRowKey TRowKey::Of(const IMetaDataFormatter* pItem) {
  TResultBlock* block = nullptr;
  uint32_t row = 0;
  if (TResultBlock::RowOf(pItem, block, row))
    return {block, row};
  return {ItemIdentity(pItem), cNoRow};
}

uint32_t TFolderDataTreeNodeMapper::FindRecord(const TRowKey& pKey) const {
  if (!pKey.Object)
    return detail::TRecordIndex::cNone;
  if (pKey.Row != TRowKey::cNoRow) {
    const auto found = fBlockSlots.find(static_cast<const TResultBlock*>(pKey.Object));
    if (found == fBlockSlots.end())
      return detail::TRecordIndex::cNone;
    const TBlockRows& rows = fBlocks[found->second];
    return pKey.Row < rows.Records.size() ? rows.Records[pKey.Row] : detail::TRecordIndex::cNone;
  }
  return fIndex.Find(pKey.Object, [this](uint32_t pRecord) { return FullKeyOf(pRecord); });
}

uint32_t TFolderDataTreeNodeMapper::FindItemRecordOnGuiThread(const void* pKey) const {
  if (pKey != fLastKey) {
    fLastRecord = fIndex.Find(pKey, [this](uint32_t pRecord) { return FullKeyOf(pRecord); });
    fLastKey = pKey;
  }
  return fLastRecord;
}

TFolderDataTreeNodeMapper::TRowRefs::~TRowRefs() {
  fAhead.Wait();
  for (TRowRef* chunk : fChunks)
    FreeLargeMemory(chunk, cChunk * sizeof(TRowRef));
}

void TFolderDataTreeNodeMapper::TRowRefs::Grow(size_t pCount) {
  if (pCount <= fSize)
    return;
  // Records of kept chunks may hold what an earlier list mapped.
  for (size_t record = fSize; record < pCount && (record >> cChunkBits) < fChunks.size();) {
    const size_t end = std::min(pCount, ((record >> cChunkBits) + 1) << cChunkBits);
    std::fill(&(*this)[record], &(*this)[end - 1] + 1, TRowRef{0});
    record = end;
  }
  const size_t needed = (pCount + cMask) >> cChunkBits;
  // A list that fills its second chunk grows on to a million rows: from
  // there one chunk more is kept ahead, its pages made present on another
  // thread while the last one fills.
  const size_t wanted = needed >= 2 ? needed + 1 : needed;
  if (fChunks.size() < wanted) {
    fChunks.reserve(wanted);
    while (fChunks.size() < wanted)
      fChunks.push_back(static_cast<TRowRef*>(AllocateLargeMemory(cChunk * sizeof(TRowRef), true)));
    if (wanted > needed)
      fAhead.Start(fChunks.back(), cChunk * sizeof(TRowRef));
  }
  fSize = pCount;
}

void TFolderDataTreeNodeMapper::EnsureRecords() {
  // Grown with the tree's blocks (their last is 65,536 records).
  fRows.Grow(fControl->NodeRecordCount());
}

uint32_t TFolderDataTreeNodeMapper::LockedBlockSlot(const std::shared_ptr<TResultBlock>& pBlock) {
  const auto [found, added] = fBlockSlots.try_emplace(pBlock.get(), 0);
  if (!added)
    return found->second;
  uint32_t slot = 0;
  if (!fFreeBlocks.empty()) {
    slot = fFreeBlocks.back();
    fFreeBlocks.pop_back();
  } else {
    slot = static_cast<uint32_t>(fBlocks.size());
    fBlocks.emplace_back();
  }
  TBlockRows& rows = fBlocks[slot];
  rows.Block = pBlock;
  rows.Records.assign(pBlock->Count(), detail::TRecordIndex::cNone);
  rows.Live = 0;
  found->second = slot;
  return slot;
}

void TFolderDataTreeNodeMapper::LockedUnmap(uint32_t pRecord,
                                            std::vector<std::shared_ptr<void>>& pReleased) {
  const TRowRef ref = fRows[pRecord];
  if (ref == 0)
    return;
  if ((ref & cBlockRow) != 0) {
    const auto slot = static_cast<uint32_t>((ref & ~cBlockRow) >> 32);
    const auto row = static_cast<uint32_t>(ref);
    TBlockRows& rows = fBlocks[slot];
    // Only the entry of this record: the row may be shown by another node.
    if (rows.Records[row] == pRecord) {
      rows.Records[row] = detail::TRecordIndex::cNone;
      --fBlockRowCount;
    }
    if (--rows.Live == 0) {
      fBlockSlots.erase(rows.Block.get());
      pReleased.push_back(std::move(rows.Block));
      rows.Records = {};
      fFreeBlocks.push_back(slot);
    }
  } else {
    const auto place = static_cast<uint32_t>(ref - 1);
    fLastKey = nullptr;
    fIndex.Erase(FullKeyOf(pRecord), pRecord,
                 [this](uint32_t pOther) { return FullKeyOf(pOther); });
    pReleased.push_back(std::move(fFull[place]));
    fFreeFull.push_back(place);
  }
  fRows[pRecord] = 0;
}

void TFolderDataTreeNodeMapper::LockedMapRow(uint32_t pSlot, uint32_t pRow, uint32_t pRecord,
                                             std::vector<std::shared_ptr<void>>& pReleased) {
  // Counted first: taking out the row the node showed before (maybe the
  // block's last one) must not drop the block.
  ++fBlocks[pSlot].Live;
  if (fRows[pRecord] != 0)
    LockedUnmap(pRecord, pReleased); // the node showed another row
  TBlockRows& rows = fBlocks[pSlot];
  if (rows.Records[pRow] == detail::TRecordIndex::cNone)
    ++fBlockRowCount;
  rows.Records[pRow] = pRecord;
  fRows[pRecord] = cBlockRow | (TRowRef{pSlot} << 32) | pRow;
}

void TFolderDataTreeNodeMapper::RecordFreed(TVirtualNode* pNode) {
  if (!fControl || fClearing)
    return;
  const uint32_t record = fControl->NodeRecordNumber(pNode);
  if (record >= fRows.size() || fRows[record] == 0)
    return;
  // The last reference may end an item: not under the lock.
  std::vector<std::shared_ptr<void>> released;
  TWriteLock lock(fLock);
  LockedUnmap(record, released);
  lock.unlock();
}

bool TFolderDataTreeNodeMapper::TryGetValue(const IMetaDataFormatter* pItem,
                                            TVirtualNode*& pNode) const {
  pNode = nullptr;
  if (!pItem || !fControl)
    return false;
  // The GUI thread is the only writer: its own reads need no lock (a row
  // added asks several times, and each lock was two atomic operations).
  const TRowKey key = TRowKey::Of(pItem);
  const uint32_t record =
      key.Row == TRowKey::cNoRow ? FindItemRecordOnGuiThread(key.Object) : FindRecord(key);
  if (record != detail::TRecordIndex::cNone)
    pNode = fControl->NodeOfRecordNumber(record);
  return pNode != nullptr;
}

TVirtualNode* TFolderDataTreeNodeMapper::NodeOfRow(const TResultBlock& pBlock,
                                                   uint32_t pRow) const {
  if (!fControl)
    return nullptr;
  const uint32_t record = FindRecord(TRowKey::Of(pBlock, pRow));
  return record != detail::TRecordIndex::cNone ? fControl->NodeOfRecordNumber(record) : nullptr;
}

bool TFolderDataTreeNodeMapper::ContainsKey(const IMetaDataFormatter* pItem) const {
  if (!pItem)
    return false;
  const TRowKey key = TRowKey::Of(pItem);
  if (std::this_thread::get_id() == fOwner) {
    // The writer: no lock.
    const uint32_t record =
        key.Row == TRowKey::cNoRow ? FindItemRecordOnGuiThread(key.Object) : FindRecord(key);
    return record != detail::TRecordIndex::cNone;
  }
  TReadLock lock(fLock);
  return FindRecord(key) != detail::TRecordIndex::cNone;
}

size_t TFolderDataTreeNodeMapper::Count() const {
  TReadLock lock(fLock);
  return fIndex.Count() + fBlockRowCount;
}

void TFolderDataTreeNodeMapper::Add(TItem pItem, TVirtualNode* pNode) {
  if (!pItem || !pNode || !fControl)
    return;
  TResultBlock* block = nullptr;
  uint32_t row = 0;
  if (TResultBlock::RowOf(pItem.get(), block, row)) {
    const std::shared_ptr<TResultBlock> owner = block->shared_from_this();
    AddRows(owner, &row, &pNode, 1);
    return;
  }
  const void* key = ItemIdentity(pItem.get());
  const uint32_t record = fControl->NodeRecordNumber(pNode);
  std::vector<std::shared_ptr<void>> released; // let go after the lock
  TWriteLock lock(fLock);
  EnsureRecords();
  if (fRows[record] != 0)
    LockedUnmap(record, released); // the node showed another item
  const uint32_t shown = FindItemRecordOnGuiThread(key);
  if (shown != detail::TRecordIndex::cNone && shown != record)
    fIndex.Erase(key, shown, [this](uint32_t pOther) { return FullKeyOf(pOther); });
  uint32_t place = 0;
  if (!fFreeFull.empty()) {
    place = fFreeFull.back();
    fFreeFull.pop_back();
    fFull[place] = std::move(pItem);
  } else {
    place = static_cast<uint32_t>(fFull.size());
    fFull.push_back(std::move(pItem));
  }
  fRows[record] = TRowRef{place} + 1;
  fIndex.Insert(key, record, [this](uint32_t pOther) { return FullKeyOf(pOther); });
  fLastKey = key;
  fLastRecord = record;
}

void TFolderDataTreeNodeMapper::AddRows(const std::shared_ptr<TResultBlock>& pBlock,
                                        const uint32_t* pRows, TVirtualNode* const* pNodes,
                                        size_t pCount, const uint32_t* pRecords) {
  if (!pBlock || pCount == 0 || !fControl)
    return;
  std::vector<std::shared_ptr<void>> released; // let go after the lock
  // The nodes' records first, outside the lock: a batch's new nodes follow
  // one another, and their numbers need no search.
  const uint32_t* records = pRecords;
  if (!records && std::all_of(pNodes, pNodes + pCount, [](auto* pNode) { return pNode; })) {
    fRecordScratch.resize(pCount);
    fControl->NodeRecordNumbers(pNodes, pCount, fRecordScratch.data());
    records = fRecordScratch.data();
  }
  TWriteLock lock(fLock);
  EnsureRecords();
  const uint32_t slot = LockedBlockSlot(pBlock);
  TBlockRows& rows = fBlocks[slot];
  // New nodes are mapped here; a node that showed another row through
  // LockedMapRow, with the counts brought up to date first.
  uint32_t* const shownAt = rows.Records.data();
  const TRowRef slotRef = cBlockRow | (TRowRef{slot} << 32);
  uint32_t live = 0;
  size_t shown = 0;
  for (size_t i = 0; i < pCount; ++i) {
    if (!pNodes[i])
      continue;
    const uint32_t record = records ? records[i] : fControl->NodeRecordNumber(pNodes[i]);
    const uint32_t row = pRows[i];
    TRowRef& ref = fRows[record];
    if (ref != 0) {
      rows.Live += live;
      fBlockRowCount += shown;
      live = 0;
      shown = 0;
      LockedMapRow(slot, row, record, released);
      continue;
    }
    shown += shownAt[row] == detail::TRecordIndex::cNone ? 1 : 0;
    shownAt[row] = record;
    ref = slotRef | row;
    ++live;
  }
  rows.Live += live;
  fBlockRowCount += shown;
  // A block whose rows all went again (a node that showed its only row
  // showed another one of it) is dropped.
  if (fBlocks[slot].Live == 0) {
    fBlockSlots.erase(pBlock.get());
    released.push_back(std::move(fBlocks[slot].Block));
    fBlocks[slot].Records = {};
    fFreeBlocks.push_back(slot);
  }
}

void TFolderDataTreeNodeMapper::ReserveItems(size_t pMore) {
  TWriteLock lock(fLock);
  fIndex.Reserve(fIndex.Count() + pMore, [this](uint32_t pRecord) { return FullKeyOf(pRecord); });
}

TFolderDataTreeNodeMapper::TItem
TFolderDataTreeNodeMapper::ItemOf(const TVirtualNode* pNode) const {
  if (!pNode || !pNode->Parent || !fControl)
    return nullptr;
  const uint32_t record = fControl->NodeRecordNumber(pNode);
  if (record >= fRows.size() || fRows[record] == 0)
    return nullptr;
  const TRowRef ref = fRows[record];
  if ((ref & cBlockRow) != 0)
    return fBlocks[static_cast<size_t>((ref & ~cBlockRow) >> 32)].Block->Item(
        static_cast<uint32_t>(ref));
  return fFull[static_cast<size_t>(ref - 1)];
}

bool TFolderDataTreeNodeMapper::BlockRowOf(const TVirtualNode* pNode, TResultBlock*& pBlock,
                                           uint32_t& pRow) const {
  if (!pNode || !pNode->Parent || !fControl)
    return false;
  const uint32_t record = fControl->NodeRecordNumber(pNode);
  if (record >= fRows.size() || (fRows[record] & cBlockRow) == 0)
    return false;
  const TRowRef ref = fRows[record];
  pBlock = fBlocks[static_cast<size_t>((ref & ~cBlockRow) >> 32)].Block.get();
  pRow = static_cast<uint32_t>(ref);
  return true;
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
  // mapped elsewhere since), released after the lock.
  std::vector<TItem> items;
  std::vector<TBlockRows> blocks;
  {
    TWriteLock lock(fLock);
    fIndex.Clear();
    items.swap(fFull);
    blocks.swap(fBlocks);
    fFreeFull.clear();
    fFreeBlocks.clear();
    fBlockSlots.clear();
    fBlockRowCount = 0;
    fRows.Clear();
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
  size_t bytes = fIndex.BytesHeld() + fBlockSlots.size() * (sizeof(void*) * 4);
  for (const TBlockRows& rows : fBlocks)
    bytes += sizeof(TBlockRows) + rows.Records.capacity() * sizeof(uint32_t);
  return bytes;
}

size_t TFolderDataTreeNodeMapper::ItemStoreBytes() const {
  TReadLock lock(fLock);
  return fRows.BytesHeld() + fFull.capacity() * sizeof(TItem);
}

bool TFolderDataTreeNodeMapper::NodeState(const TRowKey& pKey, TViewState pViewState) {
  TVirtualNode* node = nullptr;
  if (pKey.Object && fControl) {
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
  const TRowKey key = TRowKey::Of(pItem);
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
