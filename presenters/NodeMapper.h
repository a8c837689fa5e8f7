// The item-to-node map of a list presenter (TFolderDataTreeNodeMapper): which
// tree node shows which item. It is also the dense row store of the rows: what
// a node shows is kept in an array indexed by the node's record number (see
// TVirtualStringTree::NodeRecordNumber), 8 bytes per record, so a node
// carries no item reference. A row is either a row of a result block
// (model/search/ResultBlock.h) — the block and the row in it, no item made
// for it and no reference counted per row — or an item kept by reference.
// From an item back to its node: a block row through its block's table of
// 4-byte record numbers (one per row of the block), any other item through
// a hash index of record numbers keyed by the item's address.
//
// Nodes enter it right after they are made and leave it when their record is
// freed (initialised or not), so it only ever holds rows whose nodes exist,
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
#include "model/search/ResultBlock.h"
#include "platform/LargeMemory.h"
#include "presenters/detail/RecordIndex.h"
#include "shell/ShellTypes.h"
#include "ui/VirtualStringTree.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <unordered_map>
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

/// What a row is, whether its item was made or not: a block and a row in
/// it, or (Row cNoRow) the address of an item that is no block's row.
/// Compared only, never followed (the item may be gone meanwhile).
struct TRowKey {
  static constexpr uint32_t cNoRow = UINT32_MAX;
  const void* Object = nullptr;
  uint32_t Row = cNoRow;

  bool operator==(const TRowKey&) const = default;
  /// The key of an item (a block's row when it is one).
  static TRowKey Of(const IMetaDataFormatter* pItem);
  static TRowKey Of(const TResultBlock& pBlock, uint32_t pRow) { return {&pBlock, pRow}; }
};
struct TRowKeyHash {
  size_t operator()(const TRowKey& pKey) const noexcept {
    return std::hash<const void*>()(pKey.Object) ^
           (static_cast<size_t>(pKey.Row) * 0x9E3779B97F4A7C15ull);
  }
};

/// The map. Create it with the tree it watches (the tree must have no
/// OnFreeNode or OnFreeRecord of its own); Dispose before the tree goes.
class TFolderDataTreeNodeMapper : public TDisposableObject {
public:
  using TItem = std::shared_ptr<IHierarchicalObject>;

  /// EInvalidOperation when the tree has an OnFreeNode or OnFreeRecord
  /// handler already.
  explicit TFolderDataTreeNodeMapper(TVirtualStringTree& pControl);
  ~TFolderDataTreeNodeMapper() override;

  /// The node showing pItem (a block's row is found whether the node's item
  /// was made or not). GUI thread (a node is the GUI thread's).
  bool TryGetValue(const IMetaDataFormatter* pItem, TVirtualNode*& pNode) const;
  /// The node showing row pRow of pBlock; nullptr for none. GUI thread.
  TVirtualNode* NodeOfRow(const TResultBlock& pBlock, uint32_t pRow) const;
  /// Whether a node shows a row of pBlock: when none does, a batch of its
  /// rows needs no look-up per row. GUI thread.
  bool ShowsRowsOf(const TResultBlock& pBlock) const {
    return fBlockSlots.find(&pBlock) != fBlockSlots.end();
  }
  /// Thread-safe (shared lock).
  bool ContainsKey(const IMetaDataFormatter* pItem) const;
  /// Rows mapped. Thread-safe.
  size_t Count() const;
  /// pNode shows pItem from now on (an item shown by another node is
  /// looked up at pNode afterwards; that node keeps showing it). An item
  /// that is a block's row is kept as that row. GUI thread (exclusive lock).
  void Add(TItem pItem, TVirtualNode* pNode);
  /// pNodes[i] shows row pRows[i] of pBlock from now on, for pCount rows
  /// (as Add does for each, under one lock); pRecords, when given, are the
  /// nodes' record numbers (as the tree made them). GUI thread.
  void AddRows(const std::shared_ptr<TResultBlock>& pBlock, const uint32_t* pRows,
               TVirtualNode* const* pNodes, size_t pCount, const uint32_t* pRecords = nullptr);
  /// Starts loading what a look-up of pItem reads first; a batch of new rows
  /// asks this some rows ahead. GUI thread.
  void Prefetch(const IMetaDataFormatter* pItem) const {
    if (const void* key = ItemIdentity(pItem))
      fIndex.Prefetch(key);
  }
  /// Room for pMore more items of no block in the item-to-node index, so
  /// that a large batch of new rows grows it once. GUI thread.
  void ReserveItems(size_t pMore);
  /// The item a node shows (made now for a block's row whose item was not
  /// made yet); nullptr for none. GUI thread.
  TItem ItemOf(const TVirtualNode* pNode) const;
  /// The block row a node shows: false (and nothing set) for a node that
  /// shows an item of no block, or nothing. The block lives while the node
  /// does. GUI thread. For the per-row paths: sort keys, sums.
  bool BlockRowOf(const TVirtualNode* pNode, TResultBlock*& pBlock, uint32_t& pRow) const;
  /// Calls pVisit(block, rows) for every block with rows mapped, and how
  /// many. GUI thread.
  template <typename TVisit> void ForEachBlock(TVisit&& pVisit) const {
    for (const TBlockRows& rows : fBlocks)
      if (rows.Block && rows.Live > 0)
        pVisit(*rows.Block, static_cast<size_t>(rows.Live));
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

  /// Bytes of the item-to-node tables (the hash index, the blocks' record
  /// tables), for the measurements.
  size_t BytesHeld() const;
  /// Bytes of the dense row store (one 8-byte row per node record, and the
  /// references of the items kept).
  size_t ItemStoreBytes() const;

private:
  /// A block some of whose rows are mapped: the node record of each row.
  struct TBlockRows {
    std::shared_ptr<TResultBlock> Block;
    std::vector<uint32_t> Records;
    uint32_t Live = 0;
  };
  /// What a node record shows: 0 nothing; with cBlockRow a block (its place
  /// in fBlocks above bit 32) and a row; else 1 + the place of an item in
  /// fFull.
  using TRowRef = uint64_t;
  static constexpr TRowRef cBlockRow = TRowRef{1} << 63;

  /// The state of the node that shows pKey.
  bool NodeState(const TRowKey& pKey, TViewState pViewState);
  /// The record of the row pKey; cNone for none. The caller holds fLock or
  /// is the GUI thread.
  uint32_t FindRecord(const TRowKey& pKey) const;
  /// The record of an item of no block, through a one-entry memo: adding a
  /// row asks for the same item several times in a row, and each probe of
  /// the index reads an item far away in memory. GUI thread only.
  uint32_t FindItemRecordOnGuiThread(const void* pKey) const;
  const void* FullKeyOf(uint32_t pRecord) const {
    return ItemIdentity(fFull[static_cast<size_t>(fRows[pRecord] - 1)].get());
  }
  /// The table of pBlock, made on first need. Under fLock (exclusive).
  uint32_t LockedBlockSlot(const std::shared_ptr<TResultBlock>& pBlock);
  /// Takes record pRecord's row out of the tables; what it held goes to
  /// pReleased (let go after the lock). Under fLock (exclusive).
  void LockedUnmap(uint32_t pRecord, std::vector<std::shared_ptr<void>>& pReleased);
  /// Record pRecord shows row pRow of the block at pSlot. Under fLock.
  void LockedMapRow(uint32_t pSlot, uint32_t pRow, uint32_t pRecord,
                    std::vector<std::shared_ptr<void>>& pReleased);
  void EnsureRecords();
  void RecordFreed(TVirtualNode* pNode);

  TVirtualStringTree* fControl; // GUI thread; nullptr after Dispose.
  const std::thread::id fOwner; // The GUI thread, which made the map.
  /// The memo of FindItemRecordOnGuiThread (GUI thread only; every change
  /// of the index resets or sets it).
  mutable const void* fLastKey = nullptr;
  mutable uint32_t fLastRecord = detail::TRecordIndex::cNone;
  bool fClearing = false; // GUI thread: Reset empties the tree.
  mutable TSlimReaderWriterLock fLock;
  /// What each node record shows, 0 past the records mapped so far, in
  /// chunks that never move: one array would be copied, and its new pages
  /// faulted in, each time a list growing to a million rows outgrew it.
  /// Kept across Reset, as the next list takes about as many.
  class TRowRefs {
  public:
    TRowRefs() = default;
    TRowRefs(const TRowRefs&) = delete;
    TRowRefs& operator=(const TRowRefs&) = delete;
    ~TRowRefs();
    size_t size() const { return fSize; }
    TRowRef& operator[](size_t pRecord) { return fChunks[pRecord >> cChunkBits][pRecord & cMask]; }
    TRowRef operator[](size_t pRecord) const {
      return fChunks[pRecord >> cChunkBits][pRecord & cMask];
    }
    /// Grows to pCount records; the new ones show nothing.
    void Grow(size_t pCount);
    /// No record shows anything; the chunks stay.
    void Clear() { fSize = 0; }
    size_t BytesHeld() const { return fChunks.size() * cChunk * sizeof(TRowRef); }

  private:
    static constexpr unsigned cChunkBits = 16;
    static constexpr size_t cChunk = size_t{1} << cChunkBits;
    static constexpr size_t cMask = cChunk - 1;
    std::vector<TRowRef*> fChunks;
    size_t fSize = 0;
    /// Makes the pages of the chunk beyond the one that fills present.
    TBackgroundPopulate fAhead;
  };
  /// Written by the GUI thread under fLock; read by it without.
  TRowRefs fRows;
  /// AddRows's record numbers of its nodes. GUI thread.
  std::vector<uint32_t> fRecordScratch;
  std::vector<TItem> fFull;          // Guarded by fLock (items of no block).
  std::vector<uint32_t> fFreeFull;   // Guarded by fLock.
  std::vector<TBlockRows> fBlocks;   // Guarded by fLock.
  std::vector<uint32_t> fFreeBlocks; // Guarded by fLock.
  std::unordered_map<const TResultBlock*, uint32_t> fBlockSlots; // Guarded by fLock.
  size_t fBlockRowCount = 0;                                     // Guarded by fLock.
  detail::TRecordIndex fIndex; // Guarded by fLock (items of no block).
  /// Whether Dispose ran; the queued tree questions check it.
  std::shared_ptr<std::atomic<bool>> fDisposed = std::make_shared<std::atomic<bool>>(false);
};

/// The item a node of pControl shows: from the map that watches the tree,
/// else from TNodeItem node data; nullptr for none. GUI thread.
std::shared_ptr<IHierarchicalObject> NodeItemOf(const TVirtualStringTree& pControl,
                                                TVirtualNode* pNode);

} // namespace norvane
