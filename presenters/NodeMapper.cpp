#include "presenters/NodeMapper.h"

#include "concurrency/Dispatcher.h"
#include "platform/Exceptions.h"

#include <chrono>
#include <condition_variable>
#include <fmt/format.h>
#include <mutex>

namespace norvane {

TFolderDataTreeNodeMapper::TFolderDataTreeNodeMapper(TVirtualStringTree& pControl)
    : fControl(&pControl) {
  if (pControl.OnFreeNode)
    throw EInvalidOperation(
        "TFolderDataTreeNodeMapper supports only Virtual Treeview controls that don't the "
        "OnFreeNode event. Recommendation: store only ref-counted objects as node data.");
  fMap.Reserve(500);
  pControl.OnFreeNode = [this](TVirtualStringTree& pSender, TVirtualNode* pNode) {
    TNodeItem* data = pSender.GetNodeData<TNodeItem>(pNode);
    if (!data || !data->Item)
      return;
    TWriteLock lock(fLock);
    // Only the entry of this node: the item may have moved to another node.
    fMap.Erase(ItemIdentity(data->Item.get()), pNode);
  };
}

TFolderDataTreeNodeMapper::~TFolderDataTreeNodeMapper() {
  Dispose();
}

bool TFolderDataTreeNodeMapper::TryGetValue(const IMetaDataFormatter* pItem,
                                            TVirtualNode*& pNode) const {
  const void* key = ItemIdentity(pItem);
  TReadLock lock(fLock);
  pNode = key ? fMap.Find(key) : nullptr;
  return pNode != nullptr;
}

bool TFolderDataTreeNodeMapper::ContainsKey(const IMetaDataFormatter* pItem) const {
  const void* key = ItemIdentity(pItem);
  TReadLock lock(fLock);
  return key && fMap.Find(key) != nullptr;
}

size_t TFolderDataTreeNodeMapper::Count() const {
  TReadLock lock(fLock);
  return fMap.Count();
}

void TFolderDataTreeNodeMapper::Add(const IMetaDataFormatter* pItem, TVirtualNode* pNode) {
  const void* key = ItemIdentity(pItem);
  if (!key || !pNode)
    return;
  TWriteLock lock(fLock);
  fMap.Set(key, pNode);
}

void TFolderDataTreeNodeMapper::Reset() {
  if (fControl && Count() > 0)
    fControl->Clear();
  // Entries whose nodes the tree did not free (data without an item).
  TWriteLock lock(fLock);
  fMap.Clear();
}

void TFolderDataTreeNodeMapper::Dispose() {
  if (!fControl)
    return;
  fDisposed->store(true);
  Reset();
  fControl->OnFreeNode = nullptr;
  fControl = nullptr;
}

size_t TFolderDataTreeNodeMapper::BytesHeld() const {
  TReadLock lock(fLock);
  return fMap.BytesHeld();
}

bool TFolderDataTreeNodeMapper::NodeState(const void* pKey, TViewState pViewState) {
  TVirtualNode* node = nullptr;
  if (pKey) {
    TReadLock lock(fLock);
    node = fMap.Find(pKey);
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
