// The node store behind TVirtualStringTree: node records allocated in
// blocks, child lists that exist only as a count until a child is touched,
// and the row arithmetic of a tree with one height for every row (row of a
// node, node of a row) that stays logarithmic over a million rows whatever
// is hidden or expanded. It knows nothing of painting, events or Qt; the tree
// initialises the nodes it hands out.
//
// Not thread-safe: the tree uses it on the GUI thread only.
#pragma once

#include "platform/LargeMemory.h"
#include "ui/detail/NodeSort.h"
#include "ui/VirtualTreeTypes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace norvane::detail {

/// A node's children in order: a million rows' in huge pages (LargeMemory.h).
using TNodeList = std::vector<TVirtualNode*, TLargeAllocator<TVirtualNode*>>;

/// The children of one node. Nodes is empty while no child was made; after
/// that it holds one slot per child, nullptr for a child not made yet (which
/// counts as one shown, collapsed, uninitialised row).
struct TNodeChildren {
  TNodeList Nodes;
  /// Prefix[i]: rows of the children before child i. Valid below FirstDirty.
  std::vector<uint32_t, TLargeAllocator<uint32_t>> Prefix;
  uint32_t FirstDirty = 0;
  /// Made children whose TotalRows is not 1; while 0, child i starts at
  /// relative row i and Prefix is not needed.
  uint32_t NonUnit = 0;
  /// Sum of the children's TotalRows (an unmade child counts 1).
  uint32_t Rows = 0;
};

/// How the node data after each record is made and ended.
struct TNodeDataLayout {
  size_t Size = 0;
  /// Runs on the zeroed data of a new node (nullptr: zero bytes are the value).
  void (*Construct)(void* pData) = nullptr;
  /// Runs when the node is freed (nullptr: nothing to end).
  void (*Destroy)(void* pData) = nullptr;
};

class TNodeStore {
public:
  TNodeStore();
  ~TNodeStore();
  TNodeStore(const TNodeStore&) = delete;
  TNodeStore& operator=(const TNodeStore&) = delete;

  /// The layout of the node data; only while the store has no nodes
  /// (EInvalidOperation otherwise).
  void SetDataLayout(const TNodeDataLayout& pLayout);
  const TNodeDataLayout& DataLayout() const { return fLayout; }
  static void* DataOf(TVirtualNode* pNode) {
    return reinterpret_cast<char*>(pNode) + sizeof(TVirtualNode);
  }

  /// Runs for every initialised node before it is freed (by Clear,
  /// SetChildCount or Delete).
  std::function<void(TVirtualNode*)> OnFreeNode;
  /// Runs for every node record before it is freed, initialised or not.
  std::function<void(TVirtualNode*)> OnRecordFreed;

  /// The hidden root: its children are the top-level nodes; it is no row.
  TVirtualNode* Root() { return &fRoot; }
  const TVirtualNode* Root() const { return &fRoot; }
  bool IsRoot(const TVirtualNode* pNode) const { return pNode == &fRoot; }

  // --- Children --------------------------------------------------------------
  /// Sets the child count: new children exist only as the count; surplus
  /// ones at the end are freed with their subtrees. Marks the count known.
  void SetChildCount(TVirtualNode* pParent, uint32_t pCount);
  /// The child at pIndex, made now when it was only counted. pIndex must be
  /// below the child count.
  TVirtualNode* Child(TVirtualNode* pParent, uint32_t pIndex);
  /// The child when it was made, else nullptr.
  TVirtualNode* ChildIfMade(const TVirtualNode* pParent, uint32_t pIndex) const;
  /// Makes every child that is only counted.
  void MakeAllChildren(TVirtualNode* pParent);
  /// Adds one child at the end (or at pIndex, moving the later ones).
  TVirtualNode* InsertChild(TVirtualNode* pParent, uint32_t pIndex);
  TVirtualNode* AddChild(TVirtualNode* pParent) {
    return InsertChild(pParent, pParent->ChildCount);
  }
  /// Room for pCount children of pParent in all, so that a large batch of
  /// AppendChildren copies the child list once, not once per doubling.
  void ReserveChildren(TVirtualNode* pParent, uint32_t pCount);
  /// Adds pCount children at the end in one step (the rows are counted
  /// once); pMade receives them in order, and pNumbers (when given) their
  /// record numbers.
  void AppendChildren(TVirtualNode* pParent, uint32_t pCount, TVirtualNode** pMade,
                      uint32_t* pNumbers = nullptr);
  /// Maps the blocks that pMore more nodes will take now, and makes their
  /// pages present on another thread, ahead of a batch of that many.
  void ReserveRecords(size_t pMore);
  /// Frees the node and its subtree and closes the gap among its siblings.
  void Delete(TVirtualNode* pNode);
  /// Frees several nodes in one pass per parent (the nodes of one list are
  /// compacted once). Nodes below another deleted node are fine.
  void DeleteMany(const std::vector<TVirtualNode*>& pNodes);
  /// Frees every node below the root.
  void Clear();

  // --- Navigation (makes the nodes it returns) ------------------------------
  TVirtualNode* FirstChild(TVirtualNode* pNode);
  TVirtualNode* LastChild(TVirtualNode* pNode);
  TVirtualNode* NextSibling(TVirtualNode* pNode);
  TVirtualNode* PrevSibling(TVirtualNode* pNode);
  /// The next node in tree order (first child, else next sibling, else the
  /// next sibling of the nearest ancestor that has one); nullptr at the end.
  /// Children that are not made yet are made; children whose count is not
  /// known are not visited.
  TVirtualNode* Next(TVirtualNode* pNode);
  /// The first node after pNode's subtree.
  TVirtualNode* NextAfterSubtree(TVirtualNode* pNode);
  /// The next made node in tree order (nullptr at the end); makes nothing.
  /// NextMade(Root()) is the first one.
  TVirtualNode* NextMade(TVirtualNode* pNode) const;
  /// The last node in tree order.
  TVirtualNode* Last();
  /// Levels below the root: 0 for a top-level node.
  static uint32_t Level(const TVirtualNode* pNode);

  // --- Rows -------------------------------------------------------------------
  /// The shown rows of the whole tree.
  uint32_t RowCount() const { return fRoot.TotalRows; }
  /// The node of a row (made when needed); nullptr for a row at or past
  /// RowCount.
  TVirtualNode* NodeAtRow(uint32_t pRow);
  /// The row of a shown node; RowCount() for a node that is not shown.
  uint32_t RowOf(const TVirtualNode* pNode);
  /// Shown: every ancestor expanded and neither it nor one of them hidden.
  bool IsShown(const TVirtualNode* pNode) const;
  /// Expands or collapses; the child count must be known (it may be 0).
  void SetExpanded(TVirtualNode* pNode, bool pExpanded);
  /// Sets or clears vsHidden or vsFiltered.
  void SetHiddenState(TVirtualNode* pNode, TVirtualNodeState pState, bool pOn);

  // --- Order --------------------------------------------------------------------
  /// Orders the children (all made first) by pLess, stably. A template, so
  /// that the million comparisons of a sort call pLess directly; the sort
  /// keeps what the comparisons read in the cache (NodeSort.h).
  template <typename TLess> void SortChildren(TVirtualNode* pParent, TLess&& pLess) {
    if (pParent->ChildCount < 2)
      return;
    MakeAllChildren(pParent);
    TNodeList& nodes = pParent->Children->Nodes;
    CacheStableSort(nodes.data(), nodes.data() + nodes.size(), pLess);
    Reindex(pParent, 0);
  }
  /// Puts the children in the order of pOrder, which must hold each of them
  /// (all made) once. EInvalidOperation for a list of another length.
  void SetChildOrder(TVirtualNode* pParent, TNodeList pOrder);

  /// Visits every made node in the order of memory, not of the tree: a walk
  /// that needs no order (counting, clearing a state) reads the blocks
  /// front to back instead of jumping after the tree was sorted. pVisit
  /// must not make or free nodes.
  template <typename F> void ForEachRecord(F&& pVisit) {
    for (size_t block = 0; block < fBlocks.size(); ++block) {
      const size_t used = block + 1 == fBlocks.size() ? fNextInBlock : fBlocks[block].Count;
      char* bytes = fBlocks[block].Bytes.get();
      for (size_t i = 0; i < used; ++i) {
        auto* node = reinterpret_cast<TVirtualNode*>(bytes + i * fStride);
        // A freed record keeps its deleting mark until it is made again.
        if (!node->Has(TVirtualNodeState::vsDeleting))
          pVisit(node);
      }
    }
  }

  // --- Record numbers -----------------------------------------------------------
  // Every record of the blocks has a number (0, 1, ... in the order the
  // blocks were made) that stays its own while it is made, freed and made
  // again, so that an owner can keep what belongs to a node in a dense
  // array indexed by it instead of a pointer or map per node. The numbers
  // start again at 0 once Clear gives the blocks back.
  /// The number of a made record (pNode must be one of this store's made
  /// nodes, not the root). A search over the few blocks.
  uint32_t RecordNumber(const TVirtualNode* pNode) const;
  /// The numbers of pCount made records into pNumbers: as RecordNumber for
  /// each, without a search for those that follow the one before in its
  /// block (a batch of new rows).
  void RecordNumbers(TVirtualNode* const* pNodes, size_t pCount, uint32_t* pNumbers) const;
  /// The record of pNumber, alive or freed (then its vsDeleting mark is
  /// set); nullptr for a record never made and at or past RecordCount.
  TVirtualNode* RecordAt(uint32_t pNumber) const;
  /// Records of all blocks: every record number is below it.
  size_t RecordCount() const { return fRecordCount; }

  // --- Figures ------------------------------------------------------------------
  /// Nodes made and alive.
  size_t MadeCount() const { return fMadeCount; }
  /// Changes whenever made nodes may stand in another tree order (moved,
  /// sorted, freed), so that an owner can keep an ordered copy of a few
  /// nodes and know when it has gone stale.
  uint64_t OrderAge() const { return fOrderAge; }
  /// Bytes of node blocks, child lists and row tables held now.
  size_t BytesHeld() const;

private:
  TVirtualNode* MakeNode(TVirtualNode* pParent, uint32_t pIndex);
  /// A node for pIndex of pParent in the zeroed record at pMemory, its data
  /// constructed; not counted as made.
  TVirtualNode* ConstructNode(void* pMemory, TVirtualNode* pParent, uint32_t pIndex) const;
  /// pParent's child list with a slot for each child, made when missing.
  TNodeChildren& ChildSlots(TVirtualNode* pParent);
  void FreeSubtree(TVirtualNode* pNode);
  void FreeRecord(TVirtualNode* pNode);
  void FreeChildrenOf(TVirtualNode* pNode);
  static uint32_t OwnRows(const TVirtualNode* pNode);
  void SetTotalRows(TVirtualNode* pNode, uint32_t pTotal);
  void EnsurePrefix(TNodeChildren& pChildren, uint32_t pCount);
  uint32_t RowsBefore(TVirtualNode* pParent, uint32_t pIndex);
  void Reindex(TVirtualNode* pParent, uint32_t pFrom);
  void RecountChildren(TVirtualNode* pParent);
  static TVirtualNode* FirstMadeChild(const TVirtualNode* pParent, uint32_t pFrom);

  TNodeDataLayout fLayout;
  size_t fStride = sizeof(TVirtualNode);
  TVirtualNode fRoot;
  struct TFreeBytes {
    size_t Size = 0;
    void operator()(char* pBytes) const { FreeLargeMemory(pBytes, Size); }
  };
  using TBlockBytes = std::unique_ptr<char[], TFreeBytes>;
  struct TBlock {
    TBlockBytes Bytes;
    size_t Count = 0; // records in the block
    size_t First = 0; // number of its first record
  };
  std::vector<TBlock> fBlocks;
  /// The next blocks, mapped ahead: one while the last block fills, from
  /// blocks of a few hundred kilobytes on, or as many as ReserveRecords
  /// asked for; in the order they are used. Their pages are made present by
  /// fSparePopulate.
  std::vector<TBlockBytes> fSpares;
  /// Makes the pages of fSpares present; waited for before blocks are
  /// given back.
  TBackgroundPopulate fSparePopulate;
  /// Makes the pages of a reserved child list present; waited for before a
  /// child list is given back or moved.
  TBackgroundPopulate fListPopulate;
  /// The blocks in the order of their addresses, for RecordNumber.
  struct TBlockAddress {
    const char* Bytes;
    uint32_t Block;
  };
  std::vector<TBlockAddress> fBlocksByAddress;
  size_t fRecordCount = 0;
  mutable size_t fLastBlock = SIZE_MAX; // the block RecordNumber found last
  size_t fNextInBlock = 0;              // first unused record of the last block
  void* fFreeList = nullptr;
  size_t fMadeCount = 0;
  size_t fFreeCount = 0; // records on fFreeList
  uint64_t fOrderAge = 0;
  size_t fChildListCount = 0;
};

} // namespace norvane::detail
