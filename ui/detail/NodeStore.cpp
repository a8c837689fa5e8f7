// The node store: blocks of records, lazily made children and the row
// tables (see NodeStore.h).
#include "ui/detail/NodeStore.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

namespace norvane::detail {

namespace {

// Each block holds twice the records of the one before, from 64 up to 65536, and then stays at
// that size: 64, 128, 256 and so on. RecordAt computes a record's block from this progression
// alone, so both figures, the doubling in NextBlockRecords and the arithmetic there have to change
// together.
constexpr size_t kFirstBlockRecords = 64;
constexpr size_t kLargestBlockRecords = 65536;
/// The size from which the next block is made ahead of need.
constexpr size_t kSpareBlockBytes = size_t{256} << 10;

/// Children from which MakeAllChildren reserves their records first.
constexpr uint32_t kReserveFromChildren = 4096;

/// The records of the block after one of pRecords (0: the first block).
size_t NextBlockRecords(size_t pRecords) {
  // The argument is a count of records, not bytes, so the progression is the same for every
  // stride: 0 gives 64, 64 gives 128, 32768 gives 65536 and 65536 gives 65536 again.
  return pRecords == 0 ? kFirstBlockRecords : std::min(kLargestBlockRecords, pRecords * 2);
}

// The rows that one child slot adds to its parent's list. A slot whose node is not made counts as
// one row, the same figure ConstructNode gives a fresh node, so making a node on demand changes no
// row count or prefix.
uint32_t RowsOfSlot(const TNodeChildren& pChildren, uint32_t pIndex) {
  if (pChildren.Nodes.empty())
    return 1;
  const TVirtualNode* node = pChildren.Nodes[pIndex];
  return node ? node->TotalRows : 1;
}

// Either state is enough to take a node's rows away. Clearing one of them while the other is still
// set therefore leaves the node at 0 rows.
bool IsHiddenNode(const TVirtualNode* pNode) {
  return pNode->Has(TVirtualNodeState::vsHidden) || pNode->Has(TVirtualNodeState::vsFiltered);
}

} // namespace

TNodeStore::TNodeStore() {
  fRoot.Set(TVirtualNodeState::vsExpanded, true);
  fRoot.Set(TVirtualNodeState::vsInitialized, true);
  fRoot.Set(TVirtualNodeState::vsChildrenKnown, true);
}

// Goes through Clear rather than just dropping the blocks, so that initialised nodes still get
// OnFreeNode and node data still gets its Destroy call.
TNodeStore::~TNodeStore() {
  Clear();
}

// Allowed only while no node is made, because the stride is built into the address of every
// record. The stride is the 32-byte record plus the data size rounded up to 8: a size of 12 gives
// 32 + 16 = 48, a size of 0 gives 32.
void TNodeStore::SetDataLayout(const TNodeDataLayout& pLayout) {
  if (fMadeCount != 0)
    throw EInvalidOperation("The node data size cannot change while the tree holds nodes.");
  fLayout = pLayout;
  // Records stay 8-byte aligned so that any data type up to that alignment
  // sits right after its node.
  fStride = sizeof(TVirtualNode) + ((pLayout.Size + 7) / 8) * 8;
  // Blocks kept from before were sized for the old stride, so all of them go, and with them the
  // free list that points into them. The wait comes first because the other thread may still be
  // working on a spare's pages.
  fSparePopulate.Wait();
  fSpares.clear();
  fBlocks.clear();
  fBlocksByAddress.clear();
  fRecordCount = 0;
  fNextInBlock = 0;
  fFreeList = nullptr;
  fFreeCount = 0;
}

// --- Records --------------------------------------------------------------------

TVirtualNode* TNodeStore::MakeNode(TVirtualNode* pParent, uint32_t pIndex) {
  // A freed record is reused before fresh memory is touched. Otherwise the record comes from the
  // last block, and a new block is begun when that one is full. The caller puts the node in its
  // parent's list and keeps the counts; nothing of the parent is changed here.
  void* memory = nullptr;
  const bool fromFreeList = fFreeList != nullptr;
  if (fromFreeList) {
    memory = fFreeList;
    // The first bytes of a freed record hold the pointer to the next free one (written by
    // FreeRecord), so this pops the head of the list.
    std::memcpy(&fFreeList, memory, sizeof(void*));
    --fFreeCount;
  } else {
    if (fBlocks.empty() || fNextInBlock == fBlocks.back().Count) {
      // Computed from the last block, not from the spares, so that blocks join fBlocks in exactly
      // the progression RecordAt relies on.
      const size_t count = NextBlockRecords(fBlocks.empty() ? 0 : fBlocks.back().Count);
      // Zeroed by the system, so that making a million nodes writes each
      // record once instead of twice.
      const size_t size = count * fStride;
      TBlockBytes owned{nullptr, TFreeBytes{0}};
      // Spares are taken from the front, since ReserveRecords lines them up in the order in which
      // they will be needed. One whose size is not the size due now stays where it is, and a block
      // is allocated instead.
      if (!fSpares.empty() && fSpares.front().get_deleter().Size == size) {
        owned = std::move(fSpares.front());
        fSpares.erase(fSpares.begin());
      } else {
        owned = TBlockBytes(static_cast<char*>(AllocateLargeMemory(size)), TFreeBytes{size});
      }
      // Read before the block's ownership moves into fBlocks; the address entry below needs it
      // afterwards.
      char* bytes = owned.get();
      // fRecordCount, before it grows, is the number of the new block's first record. Blocks are
      // only appended, so a record keeps its number for as long as its block is held.
      fBlocks.push_back({std::move(owned), count, fRecordCount});
      const TBlockAddress address{bytes, static_cast<uint32_t>(fBlocks.size() - 1)};
      // New blocks can lie at any address, lower than older ones too. This second list is kept
      // sorted by address so that RecordNumber can find a record's block by binary search, while
      // fBlocks stays in the order of the numbers.
      fBlocksByAddress.insert(std::upper_bound(fBlocksByAddress.begin(), fBlocksByAddress.end(),
                                               address,
                                               [](const TBlockAddress& a, const TBlockAddress& b) {
                                                 return std::less<const char*>()(a.Bytes, b.Bytes);
                                               }),
                              address);
      fRecordCount += count;
      fNextInBlock = 0;
      // A growing list fills block after block: from blocks of a few
      // hundred kilobytes on, the next one is made now and its pages made
      // present on another thread while this one fills, so that the faults
      // of fresh memory (half of making a row on a virtual machine) do not
      // stop this thread.
      const size_t next = NextBlockRecords(count) * fStride;
      // With a stride of 48 this first happens when the block of 4096 records begins: the next one
      // takes 8192 * 48 = 393216 bytes, above the 262144 of kSpareBlockBytes. Blocks already made
      // ahead by ReserveRecords make a further spare needless.
      if (fSpares.empty() && next >= kSpareBlockBytes) {
        fSpares.emplace_back(static_cast<char*>(AllocateLargeMemory(next)), TFreeBytes{next});
        fSparePopulate.Start(fSpares.back().get(), next);
      }
    }
    memory = fBlocks.back().Bytes.get() + fNextInBlock * fStride;
    ++fNextInBlock;
  }
  // A reused record still holds the free list's link and the bytes of its former node and data. It
  // is zeroed so that the data's Construct finds the same state as in a fresh block.
  if (fromFreeList)
    std::memset(memory, 0, fStride);
  TVirtualNode* const node = ConstructNode(memory, pParent, pIndex);
  ++fMadeCount;
  return node;
}

// Expects zeroed memory of one stride. It neither counts the node nor moves fNextInBlock; MakeNode
// and AppendChildren do that. The node starts with one row, matching what its empty slot counted
// for.
TVirtualNode* TNodeStore::ConstructNode(void* pMemory, TVirtualNode* pParent,
                                        uint32_t pIndex) const {
  auto* node = new (pMemory) TVirtualNode();
  node->Parent = pParent;
  node->Index = pIndex;
  node->TotalRows = 1;
  if (fLayout.Construct)
    fLayout.Construct(DataOf(node));
  return node;
}

// Ends one node and pushes its record on the free list. The parent's slot, child count and row
// counts are left to the caller, and the node's own children must be gone already, as FreeSubtree
// sees to.
void TNodeStore::FreeRecord(TVirtualNode* pNode) {
  ++fOrderAge;
  pNode->Set(TVirtualNodeState::vsDeleting, true);
  // Both events run before the data is destroyed, so a handler can still read the node's data.
  // OnFreeNode is kept for nodes that were initialised; OnRecordFreed runs for each record.
  if (OnRecordFreed)
    OnRecordFreed(pNode);
  if (pNode->Has(TVirtualNodeState::vsInitialized) && OnFreeNode)
    OnFreeNode(pNode);
  if (fLayout.Destroy)
    fLayout.Destroy(DataOf(pNode));
  pNode->~TVirtualNode();
  // Written only after the destructor, over the record's first bytes, where Parent was. From here
  // on the record's Parent must not be read.
  std::memcpy(static_cast<void*>(pNode), &fFreeList, sizeof(void*));
  fFreeList = pNode;
  ++fFreeCount;
  --fMadeCount;
}

// Frees the made children with their subtrees and then the list itself. ChildCount and the row
// counts keep their old values: the callers either free the node next or, as Clear does, set them
// to 0.
void TNodeStore::FreeChildrenOf(TVirtualNode* pNode) {
  if (!pNode->Children)
    return;
  for (TVirtualNode* child : pNode->Children->Nodes)
    if (child)
      FreeSubtree(child);
  // The list's memory is about to go, and the other thread may still be making its pages present.
  fListPopulate.Wait();
  delete pNode->Children;
  pNode->Children = nullptr;
  --fChildListCount;
}

// Children go before their parent, so that a child's Parent is still a live record while the
// child's events run. The recursion is as deep as the subtree.
void TNodeStore::FreeSubtree(TVirtualNode* pNode) {
  FreeChildrenOf(pNode);
  FreeRecord(pNode);
}

void TNodeStore::Clear() {
  FreeChildrenOf(&fRoot);
  fRoot.ChildCount = 0;
  fRoot.TotalRows = 0;
  if (fMadeCount == 0) {
    // Give the memory back: an emptied result list should not keep a
    // million records' worth of blocks.
    fSparePopulate.Wait();
    fSpares.clear();
    fBlocks.clear();
    fBlocksByAddress.clear();
    fRecordCount = 0;
    fNextInBlock = 0;
    fFreeList = nullptr;
    fFreeCount = 0;
  }
}

// --- Record numbers ---------------------------------------------------------------

uint32_t TNodeStore::RecordNumber(const TVirtualNode* pNode) const {
  const auto* bytes = reinterpret_cast<const char*>(pNode);
  // Walks in memory order ask for one block many times in a row.
  if (fLastBlock < fBlocks.size()) {
    const TBlock& last = fBlocks[fLastBlock];
    const char* base = last.Bytes.get();
    // fLastBlock may be left over from before the blocks were dropped, hence the bound check above
    // and the full range check here. Addresses are compared with std::less because they may belong
    // to different allocations, for which the plain operator promises no order.
    if (!std::less<const char*>()(bytes, base) &&
        std::less<const char*>()(bytes, base + last.Count * fStride))
      return static_cast<uint32_t>(last.First + static_cast<size_t>(bytes - base) / fStride);
  }
  // The last block that begins at or before the record.
  auto after = std::upper_bound(fBlocksByAddress.begin(), fBlocksByAddress.end(), bytes,
                                [](const char* pBytes, const TBlockAddress& pBlock) {
                                  return std::less<const char*>()(pBytes, pBlock.Bytes);
                                });
  assert(after != fBlocksByAddress.begin());
  const TBlockAddress& block = *(after - 1);
  const size_t offset = static_cast<size_t>(bytes - block.Bytes) / fStride;
  assert(offset < fBlocks[block.Block].Count);
  fLastBlock = block.Block;
  return static_cast<uint32_t>(fBlocks[block.Block].First + offset);
}

// Gives the same numbers as RecordNumber called for each node, but saves the block lookup for
// neighbours in memory. pNumbers must have room for pCount entries.
void TNodeStore::RecordNumbers(TVirtualNode* const* pNodes, size_t pCount,
                               uint32_t* pNumbers) const {
  const char* previous = nullptr;
  const char* blockEnd = nullptr;
  for (size_t i = 0; i < pCount; ++i) {
    const auto* bytes = reinterpret_cast<const char*>(pNodes[i]);
    // The record after the last one in its block has the next number:
    // nodes made one after the other mostly lie so.
    if (previous && bytes == previous + fStride && std::less<const char*>()(bytes, blockEnd)) {
      pNumbers[i] = pNumbers[i - 1] + 1;
    } else {
      pNumbers[i] = RecordNumber(pNodes[i]);
      // RecordNumber has just left fLastBlock at the block of this record, on both of its paths.
      const TBlock& block = fBlocks[fLastBlock];
      blockEnd = block.Bytes.get() + block.Count * fStride;
    }
    previous = bytes;
  }
}

// The reverse of RecordNumber. A record that was made and freed again still yields its address;
// nullptr is returned only for numbers that were never handed out.
TVirtualNode* TNodeStore::RecordAt(uint32_t pNumber) const {
  if (pNumber >= fRecordCount)
    return nullptr;
  // Block k holds 64 << k records up to the largest size, then every block
  // holds the largest size.
  constexpr size_t growing = std::bit_width(kLargestBlockRecords / kFirstBlockRecords);
  // With 64 and 65536 there are 11 growing blocks, numbers 0 to 10, holding 64 * 2047 = 131008
  // records together.
  constexpr size_t growingRecords = kFirstBlockRecords * ((size_t{1} << growing) - 1);
  size_t block = 0;
  // Example: number 200 gives 200 / 64 + 1 = 4, whose bit width is 3, so block 2, which begins at
  // 64 + 128 = 192. Number 191 gives 3, bit width 2, so block 1.
  if (pNumber < growingRecords)
    block = static_cast<size_t>(std::bit_width(pNumber / kFirstBlockRecords + 1)) - 1;
  else
    block = growing + (pNumber - growingRecords) / kLargestBlockRecords;
  const TBlock& found = fBlocks[block];
  assert(pNumber >= found.First && pNumber - found.First < found.Count);
  // Only the last block can have records not yet made, since a new block is begun only when the
  // one before is full.
  if (block + 1 == fBlocks.size() && pNumber - found.First >= fNextInBlock)
    return nullptr; // never made
  return reinterpret_cast<TVirtualNode*>(found.Bytes.get() + (pNumber - found.First) * fStride);
}

// --- Row bookkeeping ------------------------------------------------------------------

uint32_t TNodeStore::OwnRows(const TVirtualNode* pNode) {
  if (!pNode->Parent) // the root is no row
    return pNode->Children ? pNode->Children->Rows : 0;
  if (IsHiddenNode(pNode))
    return 0;
  uint32_t rows = 1;
  if (pNode->Has(TVirtualNodeState::vsExpanded) && pNode->Children)
    rows += pNode->Children->Rows;
  return rows;
}

// Stores a node's new row total and carries the change upwards. It stops at the first ancestor
// whose total stays the same, such as a collapsed or hidden one. Example: expanding a node with 5
// plain children takes it from 1 to 6, adds 5 to its parent's Rows and goes on with the parent.
void TNodeStore::SetTotalRows(TVirtualNode* pNode, uint32_t pTotal) {
  TVirtualNode* node = pNode;
  uint32_t total = pTotal;
  while (node->TotalRows != total) {
    const uint32_t old = node->TotalRows;
    node->TotalRows = total;
    TVirtualNode* parent = node->Parent;
    if (!parent)
      return;
    TNodeChildren& children = *parent->Children;
    // NonUnit counts the children whose total is not 1, so it moves only when a total leaves 1 or
    // comes back to it; adding -1u takes one away by unsigned wrap-around.
    if ((old == 1) != (total == 1))
      children.NonUnit += total == 1 ? -1u : 1u;
    children.Rows = children.Rows - old + total;
    // A prefix holds the rows before a child, so the changed node's own entry stays right and only
    // those after it are stale.
    children.FirstDirty = std::min(children.FirstDirty, node->Index + 1);
    node = parent;
    total = OwnRows(parent);
  }
}

// Brings the table up to date from FirstDirty on. Prefix[i] is the number of rows before child i:
// children of 1, 4 and 1 rows give 0, 1, 5. Changes only lower FirstDirty, so a run of them costs
// one refill at the next lookup.
void TNodeStore::EnsurePrefix(TNodeChildren& pChildren, uint32_t pCount) {
  if (pChildren.Prefix.size() != pCount) {
    // Entries added by a growing table have never been filled, so the refill must begin no later
    // than the old end.
    pChildren.FirstDirty =
        std::min<uint32_t>(pChildren.FirstDirty, static_cast<uint32_t>(pChildren.Prefix.size()));
    pChildren.Prefix.resize(pCount);
  }
  if (pChildren.FirstDirty >= pCount)
    return;
  uint32_t start = pChildren.FirstDirty;
  uint32_t rows = start == 0 ? 0 : pChildren.Prefix[start - 1] + RowsOfSlot(pChildren, start - 1);
  for (uint32_t i = start; i < pCount; ++i) {
    pChildren.Prefix[i] = rows;
    rows += RowsOfSlot(pChildren, i);
  }
  pChildren.FirstDirty = pCount;
}

uint32_t TNodeStore::RowsBefore(TVirtualNode* pParent, uint32_t pIndex) {
  TNodeChildren& children = *pParent->Children;
  // When each child takes exactly one row, the index is the answer and no table is built; long
  // flat lists stay in this case.
  if (children.NonUnit == 0)
    return pIndex;
  EnsurePrefix(children, pParent->ChildCount);
  return children.Prefix[pIndex];
}

// Gives the made children from pFrom on their new Index after the list has shifted. Empty slots
// need nothing, since Child passes the slot's position when it makes the node.
void TNodeStore::Reindex(TVirtualNode* pParent, uint32_t pFrom) {
  ++fOrderAge;
  TNodeList& nodes = pParent->Children->Nodes;
  for (uint32_t i = pFrom; i < nodes.size(); ++i)
    if (nodes[i])
      nodes[i]->Index = i;
  pParent->Children->FirstDirty = std::min(pParent->Children->FirstDirty, pFrom);
}

// Rebuilds a list's sums from its children's totals, for changes too many to follow one by one. An
// empty Nodes list means that no child is made, so the rows are simply the child count.
void TNodeStore::RecountChildren(TVirtualNode* pParent) {
  TNodeChildren& children = *pParent->Children;
  uint32_t rows = 0;
  uint32_t nonUnit = 0;
  if (children.Nodes.empty()) {
    rows = pParent->ChildCount;
  } else {
    for (const TVirtualNode* child : children.Nodes) {
      const uint32_t childRows = child ? child->TotalRows : 1;
      rows += childRows;
      nonUnit += childRows != 1;
    }
  }
  children.Rows = rows;
  children.NonUnit = nonUnit;
  children.FirstDirty = 0;
}

// --- Children --------------------------------------------------------------------

void TNodeStore::SetChildCount(TVirtualNode* pParent, uint32_t pCount) {
  if (!pParent->Children) {
    pParent->Children = new TNodeChildren();
    ++fChildListCount;
  }
  TNodeChildren& children = *pParent->Children;
  const uint32_t old = pParent->ChildCount;
  uint32_t rows = children.Rows;
  uint32_t nonUnit = children.NonUnit;
  if (pCount < old) {
    for (uint32_t i = pCount; i < old; ++i) {
      // Read before the node is freed, as its total lies in the record.
      const uint32_t slotRows = RowsOfSlot(children, i);
      rows -= slotRows;
      nonUnit -= slotRows != 1;
      if (!children.Nodes.empty() && children.Nodes[i])
        FreeSubtree(children.Nodes[i]);
    }
  } else {
    rows += pCount - old;
  }
  if (!children.Nodes.empty()) {
    if (pCount > children.Nodes.capacity())
      fListPopulate.Wait(); // the list moves
    children.Nodes.resize(pCount, nullptr);
  }
  pParent->ChildCount = pCount;
  children.Rows = rows;
  children.NonUnit = nonUnit;
  // Prefixes of the children that remain are still right; when growing, the first entry to fill is
  // the one at the old end.
  children.FirstDirty = std::min(children.FirstDirty, std::min(old, pCount));
  pParent->Set(TVirtualNodeState::vsChildrenKnown, true);
  // The root has no parent and does not carry vsHasChildren.
  if (pParent->Parent)
    pParent->Set(TVirtualNodeState::vsHasChildren, pCount > 0);
  SetTotalRows(pParent, OwnRows(pParent));
}

// Returns a child and makes it on first use. The parent must have its child list and pIndex must
// be below ChildCount; callers that cannot be sure use ChildIfMade, which makes nothing and
// answers nullptr.
TVirtualNode* TNodeStore::Child(TVirtualNode* pParent, uint32_t pIndex) {
  TNodeChildren& children = *pParent->Children;
  if (children.Nodes.empty())
    children.Nodes.assign(pParent->ChildCount, nullptr);
  TVirtualNode*& slot = children.Nodes[pIndex];
  if (!slot)
    slot = MakeNode(pParent, pIndex);
  return slot;
}

TVirtualNode* TNodeStore::ChildIfMade(const TVirtualNode* pParent, uint32_t pIndex) const {
  if (!pParent->Children || pParent->Children->Nodes.empty() || pIndex >= pParent->ChildCount)
    return nullptr;
  return pParent->Children->Nodes[pIndex];
}

void TNodeStore::MakeAllChildren(TVirtualNode* pParent) {
  if (pParent->ChildCount >= kReserveFromChildren) {
    // A million counted rows made at once (a list's first sort): their
    // records are mapped first, and their pages made present on another
    // thread ahead of this one.
    const TNodeChildren& children = ChildSlots(pParent);
    // Only empty slots need a record, so children already made are not reserved for again.
    ReserveRecords(static_cast<size_t>(
        std::count(children.Nodes.begin(), children.Nodes.end(), nullptr)));
  }
  for (uint32_t i = 0; i < pParent->ChildCount; ++i)
    Child(pParent, i);
}

// The parent's list with one slot per child, made if need be. Callers that insert or append need
// the slots to exist, since a position in Nodes must equal the child's index.
TNodeChildren& TNodeStore::ChildSlots(TVirtualNode* pParent) {
  if (!pParent->Children) {
    pParent->Children = new TNodeChildren();
    ++fChildListCount;
  }
  TNodeChildren& children = *pParent->Children;
  if (children.Nodes.empty())
    children.Nodes.assign(pParent->ChildCount, nullptr);
  return children;
}

TVirtualNode* TNodeStore::InsertChild(TVirtualNode* pParent, uint32_t pIndex) {
  TNodeChildren& children = ChildSlots(pParent);
  // An index past the end appends.
  pIndex = std::min(pIndex, pParent->ChildCount);
  TVirtualNode* node = MakeNode(pParent, pIndex);
  // A full vector moves to new memory on insert, and the old memory must not be freed under the
  // thread that makes its pages present.
  if (children.Nodes.size() == children.Nodes.capacity())
    fListPopulate.Wait(); // the list moves
  children.Nodes.insert(children.Nodes.begin() + pIndex, node);
  ++pParent->ChildCount;
  ++children.Rows;
  // The children behind the new one have moved up by one; the new node already has its index from
  // MakeNode.
  Reindex(pParent, pIndex + 1);
  children.FirstDirty = std::min(children.FirstDirty, pIndex);
  pParent->Set(TVirtualNodeState::vsChildrenKnown, true);
  if (pParent->Parent)
    pParent->Set(TVirtualNodeState::vsHasChildren, true);
  SetTotalRows(pParent, OwnRows(pParent));
  return node;
}

// Makes room for pCount children in total, not pCount more. The child count and the rows stay as
// they are.
void TNodeStore::ReserveChildren(TVirtualNode* pParent, uint32_t pCount) {
  TNodeChildren& children = ChildSlots(pParent);
  if (pCount <= children.Nodes.capacity())
    return;
  fListPopulate.Wait();
  children.Nodes.reserve(pCount);
  // The slots are written one by one as the rows are made: their pages are
  // made present on another thread meanwhile.
  const size_t tail = (children.Nodes.capacity() - children.Nodes.size()) * sizeof(TVirtualNode*);
  if (tail >= LargeMemoryThreshold())
    fListPopulate.Start(children.Nodes.data() + children.Nodes.size(), tail);
}

// Adds pCount plain children at the end and carries the row change upwards once instead of once
// per child. pMade must have room for pCount nodes; pNumbers may be nullptr, otherwise it receives
// their record numbers.
void TNodeStore::AppendChildren(TVirtualNode* pParent, uint32_t pCount, TVirtualNode** pMade,
                                uint32_t* pNumbers) {
  if (pCount == 0)
    return;
  TNodeChildren& children = ChildSlots(pParent);
  const uint32_t first = pParent->ChildCount;
  if (children.Nodes.capacity() < first + size_t{pCount}) {
    fListPopulate.Wait();
    // At least doubles the capacity, so that many small appends do not copy the whole list each
    // time.
    children.Nodes.reserve(std::max<size_t>(first + size_t{pCount}, children.Nodes.capacity() * 2));
  }
  for (uint32_t made = 0; made < pCount;) {
    if (fFreeList || fBlocks.empty() || fNextInBlock == fBlocks.back().Count) {
      // A freed record, or the first of a new block.
      TVirtualNode* node = MakeNode(pParent, first + made);
      children.Nodes.push_back(node);
      if (pNumbers)
        pNumbers[made] = RecordNumber(node);
      pMade[made++] = node;
      continue;
    }
    // The rest of the last block is made in one run: a million rows are
    // mostly such runs, and making each through MakeNode cost a third of
    // adding a search's rows.
    const auto run =
        static_cast<uint32_t>(std::min<size_t>(pCount - made, fBlocks.back().Count - fNextInBlock));
    // Nothing of this block beyond fNextInBlock was ever used, so its memory is still zeroed and
    // needs no memset.
    char* const bytes = fBlocks.back().Bytes.get() + fNextInBlock * fStride;
    for (uint32_t i = 0; i < run; ++i)
      pMade[made + i] = ConstructNode(bytes + size_t{i} * fStride, pParent, first + made + i);
    if (pNumbers) {
      // Records of one block have consecutive numbers, so the first one's number gives those of
      // the whole run.
      const auto number = static_cast<uint32_t>(fBlocks.back().First + fNextInBlock);
      for (uint32_t i = 0; i < run; ++i)
        pNumbers[made + i] = number + i;
    }
    children.Nodes.insert(children.Nodes.end(), pMade + made, pMade + made + run);
    fNextInBlock += run;
    fMadeCount += run;
    made += run;
  }
  pParent->ChildCount += pCount;
  children.Rows += pCount;
  children.FirstDirty = std::min(children.FirstDirty, first);
  pParent->Set(TVirtualNodeState::vsChildrenKnown, true);
  if (pParent->Parent)
    pParent->Set(TVirtualNodeState::vsHasChildren, true);
  SetTotalRows(pParent, OwnRows(pParent));
}

// Maps enough blocks for pMore further records, counting free records, the rest of the last block
// and the spares. Example: an empty store asked for 10000 maps eight blocks, 64 up to 8192
// records, since seven hold only 8128. Blocks below kSpareBlockBytes are mapped without having
// their pages made present.
void TNodeStore::ReserveRecords(size_t pMore) {
  size_t available = fFreeCount;
  size_t last = 0; // the records of the last block, made or mapped ahead
  if (!fBlocks.empty()) {
    available += fBlocks.back().Count - fNextInBlock;
    last = fBlocks.back().Count;
  }
  for (const TBlockBytes& spare : fSpares) {
    available += spare.get_deleter().Size / fStride;
    last = spare.get_deleter().Size / fStride;
  }
  // A million rows' blocks, whose pages one thread makes present from the
  // first on while this thread fills them: ahead of it by far, where a
  // block made ahead at each start of one was sometimes filled first.
  std::vector<std::pair<void*, size_t>> ranges;
  while (available < pMore) {
    const size_t count = NextBlockRecords(last);
    const size_t size = count * fStride;
    fSpares.emplace_back(static_cast<char*>(AllocateLargeMemory(size)), TFreeBytes{size});
    if (size >= kSpareBlockBytes)
      ranges.emplace_back(fSpares.back().get(), size);
    available += count;
    last = count;
  }
  if (ranges.empty())
    return;
  fSparePopulate.Wait();
  fSparePopulate.Start(std::move(ranges));
}

// Removes one node with its subtree; for the root it empties the tree. Each call shifts and
// renumbers the later siblings, which DeleteMany does once per parent.
void TNodeStore::Delete(TVirtualNode* pNode) {
  if (IsRoot(pNode)) {
    Clear();
    return;
  }
  TVirtualNode* parent = pNode->Parent;
  TNodeChildren& children = *parent->Children;
  // Index and rows are kept aside because FreeSubtree ends the record they are read from.
  const uint32_t index = pNode->Index;
  const uint32_t rows = pNode->TotalRows;
  FreeSubtree(pNode);
  children.Nodes.erase(children.Nodes.begin() + index);
  --parent->ChildCount;
  children.Rows -= rows;
  children.NonUnit -= rows != 1;
  Reindex(parent, index);
  if (parent->Parent && parent->ChildCount == 0)
    parent->Set(TVirtualNodeState::vsHasChildren, false);
  SetTotalRows(parent, OwnRows(parent));
}

// Marks all nodes first, then compacts each affected child list in one pass. nullptr and the root
// are skipped, and a node listed twice does no harm, because the list is walked by mark and not by
// entry.
void TNodeStore::DeleteMany(const std::vector<TVirtualNode*>& pNodes) {
  for (TVirtualNode* node : pNodes)
    if (node && !IsRoot(node))
      node->Set(TVirtualNodeState::vsDeleting, true);
  // A node below another one of the list goes with that one's subtree.
  std::vector<TVirtualNode*> parents;
  for (TVirtualNode* node : pNodes) {
    if (!node || IsRoot(node))
      continue;
    // Such a node's parent will be freed itself, so it must not get into the list of parents to
    // work on.
    bool belowDeleted = false;
    for (const TVirtualNode* up = node->Parent; up && up->Parent; up = up->Parent)
      if (up->Has(TVirtualNodeState::vsDeleting)) {
        belowDeleted = true;
        break;
      }
    if (!belowDeleted)
      parents.push_back(node->Parent);
  }
  // Sorting by address only brings equal parents together for std::unique; the order that matters
  // is set by level below.
  std::sort(parents.begin(), parents.end());
  parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
  // Deepest parents first, so that a parent's own row count is settled
  // before its ancestors are recounted.
  std::stable_sort(parents.begin(), parents.end(), [](TVirtualNode* pLeft, TVirtualNode* pRight) {
    return Level(pLeft) > Level(pRight);
  });
  for (TVirtualNode* parent : parents) {
    TNodeList& nodes = parent->Children->Nodes;
    size_t kept = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
      TVirtualNode* node = nodes[i];
      if (node && node->Has(TVirtualNodeState::vsDeleting)) {
        FreeSubtree(node);
        continue;
      }
      // Survivors, empty slots included, move forward over the gaps and keep their order.
      nodes[kept++] = node;
    }
    nodes.resize(kept);
    parent->ChildCount = static_cast<uint32_t>(kept);
    Reindex(parent, 0);
    // The freed nodes' rows were not subtracted one by one, so the sums are taken afresh before
    // OwnRows uses them.
    RecountChildren(parent);
    if (parent->Parent && parent->ChildCount == 0)
      parent->Set(TVirtualNodeState::vsHasChildren, false);
    SetTotalRows(parent, OwnRows(parent));
  }
}

// --- Navigation ------------------------------------------------------------------------

TVirtualNode* TNodeStore::FirstChild(TVirtualNode* pNode) {
  return pNode->ChildCount > 0 ? Child(pNode, 0) : nullptr;
}

TVirtualNode* TNodeStore::LastChild(TVirtualNode* pNode) {
  return pNode->ChildCount > 0 ? Child(pNode, pNode->ChildCount - 1) : nullptr;
}

TVirtualNode* TNodeStore::NextSibling(TVirtualNode* pNode) {
  TVirtualNode* parent = pNode->Parent;
  if (!parent || pNode->Index + 1 >= parent->ChildCount)
    return nullptr;
  return Child(parent, pNode->Index + 1);
}

TVirtualNode* TNodeStore::PrevSibling(TVirtualNode* pNode) {
  TVirtualNode* parent = pNode->Parent;
  if (!parent || pNode->Index == 0)
    return nullptr;
  return Child(parent, pNode->Index - 1);
}

// Climbs until some ancestor, or the node itself, has a next sibling. The sibling is made if it
// was only counted so far.
TVirtualNode* TNodeStore::NextAfterSubtree(TVirtualNode* pNode) {
  for (TVirtualNode* node = pNode; node && node->Parent; node = node->Parent)
    if (TVirtualNode* sibling = NextSibling(node))
      return sibling;
  return nullptr;
}

// The next node in tree order, whether or not it is shown. Only ChildCount decides about going
// down, so a node whose children are not counted yet is passed like a leaf.
TVirtualNode* TNodeStore::Next(TVirtualNode* pNode) {
  if (pNode->ChildCount > 0)
    return Child(pNode, 0);
  return NextAfterSubtree(pNode);
}

TVirtualNode* TNodeStore::FirstMadeChild(const TVirtualNode* pParent, uint32_t pFrom) {
  if (!pParent->Children)
    return nullptr;
  const TNodeList& nodes = pParent->Children->Nodes;
  for (size_t i = pFrom; i < nodes.size(); ++i)
    if (nodes[i])
      return nodes[i];
  return nullptr;
}

// Like Next, but steps over empty slots instead of making their nodes, so a walk with it leaves
// the store unchanged.
TVirtualNode* TNodeStore::NextMade(TVirtualNode* pNode) const {
  if (TVirtualNode* child = FirstMadeChild(pNode, 0))
    return child;
  for (TVirtualNode* node = pNode; node->Parent; node = node->Parent)
    if (TVirtualNode* sibling = FirstMadeChild(node->Parent, node->Index + 1))
      return sibling;
  return nullptr;
}

TVirtualNode* TNodeStore::Last() {
  TVirtualNode* node = &fRoot;
  while (node->ChildCount > 0)
    node = Child(node, node->ChildCount - 1);
  return IsRoot(node) ? nullptr : node;
}

// Top-level nodes have level 0, since the root is not counted.
uint32_t TNodeStore::Level(const TVirtualNode* pNode) {
  uint32_t level = 0;
  for (const TVirtualNode* up = pNode->Parent; up && up->Parent; up = up->Parent)
    ++level;
  return level;
}

// --- Rows --------------------------------------------------------------------------

TVirtualNode* TNodeStore::NodeAtRow(uint32_t pRow) {
  if (pRow >= fRoot.TotalRows)
    return nullptr;
  TVirtualNode* parent = &fRoot;
  uint32_t row = pRow;
  for (;;) {
    TNodeChildren& children = *parent->Children;
    if (children.NonUnit == 0)
      return Child(parent, row);
    EnsurePrefix(children, parent->ChildCount);
    // The last child whose prefix is not above the row. Hidden children share the prefix of the
    // one after them, so taking the last skips them: rows 1, 0, 3 give 0, 1, 1, and row 1 finds
    // child 2.
    const auto found = std::upper_bound(children.Prefix.begin(), children.Prefix.end(), row);
    const auto index = static_cast<uint32_t>(found - children.Prefix.begin() - 1);
    TVirtualNode* node = Child(parent, index);
    const uint32_t inside = row - children.Prefix[index];
    if (inside == 0)
      return node;
    // Row 0 inside a node is the node itself, so its children's rows begin at 1.
    row = inside - 1;
    parent = node;
  }
}

// A node is shown when neither it nor an ancestor is hidden or filtered and all its ancestors are
// expanded. Its own expanded state does not matter, and the root is not looked at.
bool TNodeStore::IsShown(const TVirtualNode* pNode) const {
  if (!pNode || !pNode->Parent)
    return false;
  for (const TVirtualNode* node = pNode; node->Parent; node = node->Parent) {
    if (IsHiddenNode(node))
      return false;
    if (node != pNode && !node->Has(TVirtualNodeState::vsExpanded))
      return false;
  }
  return true;
}

// The reverse of NodeAtRow: adds up, level by level, the rows before the node and one for each
// ancestor below the root. A node that is not shown gives the total row count, which is one past
// the last row.
uint32_t TNodeStore::RowOf(const TVirtualNode* pNode) {
  if (!IsShown(pNode))
    return fRoot.TotalRows;
  uint32_t row = 0;
  for (const TVirtualNode* node = pNode; node->Parent; node = node->Parent) {
    row += RowsBefore(node->Parent, node->Index);
    if (node->Parent->Parent)
      ++row; // the parent's own row
  }
  return row;
}

void TNodeStore::SetExpanded(TVirtualNode* pNode, bool pExpanded) {
  if (IsRoot(pNode))
    return;
  pNode->Set(TVirtualNodeState::vsExpanded, pExpanded);
  SetTotalRows(pNode, OwnRows(pNode));
}

void TNodeStore::SetHiddenState(TVirtualNode* pNode, TVirtualNodeState pState, bool pOn) {
  if (IsRoot(pNode))
    return;
  // pState is meant to be vsHidden or vsFiltered, the two states that OwnRows looks at. The
  // subtree keeps its own counts, so showing the node again restores its rows without a walk.
  pNode->Set(pState, pOn);
  SetTotalRows(pNode, OwnRows(pNode));
}

// --- Order -----------------------------------------------------------------------------

void TNodeStore::SetChildOrder(TVirtualNode* pParent, TNodeList pOrder) {
  if (pOrder.size() != pParent->ChildCount ||
      (pParent->ChildCount > 0 && (!pParent->Children || pParent->Children->Nodes.empty())))
    throw EInvalidOperation("The new order of the children does not hold each child once.");
  if (pOrder.empty())
    return;
  fListPopulate.Wait();
  pParent->Children->Nodes = std::move(pOrder);
  Reindex(pParent, 0);
}

// --- Figures -----------------------------------------------------------------------------

size_t TNodeStore::BytesHeld() const {
  size_t bytes = 0;
  for (const TBlock& block : fBlocks)
    bytes += block.Count * fStride;
  for (const TBlockBytes& spare : fSpares)
    bytes += spare.get_deleter().Size;
  // Child lists: walked from the root through the made nodes.
  std::vector<const TVirtualNode*> pending{&fRoot};
  while (!pending.empty()) {
    const TVirtualNode* node = pending.back();
    pending.pop_back();
    if (!node->Children)
      continue;
    const TNodeChildren& children = *node->Children;
    bytes += sizeof(TNodeChildren) + children.Nodes.capacity() * sizeof(TVirtualNode*) +
             children.Prefix.capacity() * sizeof(uint32_t);
    // Nodes without a child list add nothing beyond their record, so they are not queued. The
    // explicit stack keeps deep trees from using up the call stack.
    for (const TVirtualNode* child : children.Nodes)
      if (child && child->Children)
        pending.push_back(child);
  }
  return bytes;
}

} // namespace norvane::detail
