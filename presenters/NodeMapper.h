// The item-to-node map of a list presenter (TFolderDataTreeNodeMapper): which
// tree node shows which item. It is also the dense item store of the rows: the
// item of a node is kept in an array indexed by the node's record number (see
// TVirtualStringTree::NodeRecordNumber), so a node carries no item reference
// and the map from an item to its node is a table of 4-byte record numbers.
// Nodes enter it right after they are made and leave it when their record is
// freed (initialised or not), so it only ever holds items whose nodes exist,
// and a record made again for another node starts empty. Workers ask it
// (shared lock); the GUI thread writes it.
//
// Also the node data of list presenter trees (TNodeRow) and of trees that
// keep their items themselves (TNodeItem).
#pragma once

#include "concurrency/Core.h"
#include "concurrency/ThreadUtils.h"
#include "foundation/ItemModelTypes.h"
#include "model/HierarchicalInterfaces.h"
#include "presenters/detail/RecordIndex.h"
#include "shell/ShellTypes.h"
#include "ui/VirtualStringTree.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace norvane {

/// The data of a list presenter's node (8 bytes): the sequence number of the
/// last change applied to its item (a later-arriving older change is
/// skipped). The item itself is in the presenter's map, at the node's record
/// number.
struct TNodeRow {
  uint64_t Sequence = 0;
};
static_assert(sizeof(TNodeRow) == 8, "a row's node data is 8 bytes");

/// Node data that holds its item, for trees that keep items themselves
/// without a presenter's map (NodeItemOf reads either).
struct TNodeItem {
  std::shared_ptr<IHierarchicalObject> Item;
  uint64_t Sequence = 0;
};

/// The identity of an item: the address of the whole object, whichever of
/// its interfaces the pointer is.
inline const void* ItemIdentity(const IMetaDataFormatter* pItem) {
  return pItem ? dynamic_cast<const void*>(pItem) : nullptr;
}

/// The map. Create it with the tree it watches (the tree must have no
/// OnFreeNode or OnFreeRecord of its own); Dispose before the tree goes.
class TFolderDataTreeNodeMapper : public TDisposableObject {
public:
  using TItem = std::shared_ptr<IHierarchicalObject>;

  /// EInvalidOperation when the tree has an OnFreeNode or OnFreeRecord
  /// handler already.
  explicit TFolderDataTreeNodeMapper(TVirtualStringTree& pControl);
  ~TFolderDataTreeNodeMapper() override;

  /// The node showing pItem. GUI thread (a node is the GUI thread's).
  bool TryGetValue(const IMetaDataFormatter* pItem, TVirtualNode*& pNode) const;
  /// Thread-safe (shared lock).
  bool ContainsKey(const IMetaDataFormatter* pItem) const;
  size_t Count() const;
  /// pNode shows pItem from now on (an item shown by another node is
  /// looked up at pNode afterwards; that node keeps showing it). GUI thread
  /// (exclusive lock).
  void Add(TItem pItem, TVirtualNode* pNode);
  /// Starts loading what a look-up of pItem reads first; a batch of new rows
  /// asks this some rows ahead. GUI thread.
  void Prefetch(const IMetaDataFormatter* pItem) const {
    if (const void* key = ItemIdentity(pItem))
      fIndex.Prefetch(key);
  }
  /// Room for pCount items in the item-to-node index, so that a large
  /// batch of new rows grows it once. GUI thread.
  void Reserve(size_t pCount);
  /// The item a node shows, without a copy (valid until the next Add or
  /// until the node is freed); nullptr for none. GUI thread. For the
  /// per-row paths: paint, sort.
  const TItem* ItemRefOf(const TVirtualNode* pNode) const;
  TItem ItemOf(const TVirtualNode* pNode) const {
    const TItem* item = ItemRefOf(pNode);
    return item ? *item : nullptr;
  }
  /// The map of a tree; nullptr when none watches it. GUI thread.
  static TFolderDataTreeNodeMapper* Of(const TVirtualStringTree& pControl);
  /// Clears the tree when the map holds entries (the free-node event empties
  /// the map). GUI thread.
  void Reset();
  /// Reset, then unhooks the tree. GUI thread; a second call does nothing.
  void Dispose() override;

  /// Whether the view shows pItem in the state: an unmapped item is only
  /// vsExpandable, a mapped one vsVisible; the other states are the node's.
  /// On a worker the tree is asked through a queued call whose answer the
  /// worker awaits until it comes or pCancel reports cancellation (then
  /// false); the GUI thread never waits for it. ENotImplemented for a state
  /// outside the six.
  bool GetStateInView(const IMetaDataFormatter* pItem, TViewState pViewState,
                      std::shared_ptr<ICancellationIndicator> pCancel = nullptr);

  /// Bytes of the item-to-node index, for the measurements.
  size_t BytesHeld() const;
  /// Bytes of the dense item store (one item reference per node record).
  size_t ItemStoreBytes() const;

private:
  /// The state of the node of the item with identity pKey (an address
  /// only compared, never followed: the item may be gone meanwhile).
  bool NodeState(const void* pKey, TViewState pViewState);
  /// The record of the item with identity pKey; cNone for none. The caller
  /// holds fLock or is the GUI thread.
  uint32_t FindRecord(const void* pKey) const;
  /// FindRecord through a one-entry memo: adding a row asks for the same
  /// item several times in a row, and each probe of the index reads an
  /// item far away in memory. GUI thread only.
  uint32_t FindRecordOnGuiThread(const void* pKey) const;
  void RecordFreed(TVirtualNode* pNode);

  TVirtualStringTree* fControl; // GUI thread; nullptr after Dispose.
  const std::thread::id fOwner; // The GUI thread, which made the map.
  /// The memo of FindRecordOnGuiThread (GUI thread only; every change of
  /// the index resets or sets it).
  mutable const void* fLastKey = nullptr;
  mutable uint32_t fLastRecord = detail::TRecordIndex::cNone;
  bool fClearing = false;       // GUI thread: Reset empties the tree.
  mutable TSlimReaderWriterLock fLock;
  /// The item of each node record (nullptr where no mapped node lives).
  /// Written by the GUI thread under fLock; read by it without.
  std::vector<TItem> fItems;
  detail::TRecordIndex fIndex; // Guarded by fLock.
  /// Whether Dispose ran; the queued tree questions check it.
  std::shared_ptr<std::atomic<bool>> fDisposed = std::make_shared<std::atomic<bool>>(false);
};

/// The item a node of pControl shows: from the map that watches the tree,
/// else from TNodeItem node data; nullptr for none. GUI thread.
std::shared_ptr<IHierarchicalObject> NodeItemOf(const TVirtualStringTree& pControl,
                                                TVirtualNode* pNode);

} // namespace norvane
