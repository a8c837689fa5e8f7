// Child folder numbers by parent for the index tables (the sub-folder table
// and the folder table's tree index): one hash slot per parent holding the
// first and last of its children, the children themselves in two shared
// arrays linked in order, so a folder costs 8 bytes as a child and 12 as a
// parent instead of a vector and its heap block. A child number outside 32
// bits is kept aside by its node. Freed nodes are reused. Not thread-safe:
// the tables guard it with their lock.
#pragma once

#include "ntfs/detail/FlatRecordMap.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace norvane::detail {

class TChildLists {
public:
  explicit TChildLists(size_t pParents = 0) : fHeads(pParents) {}

  /// Appends pChild to pParent's list (making the list). std::bad_alloc
  /// leaves everything as it was.
  void Append(int64_t pParent, int64_t pChild) {
    const uint32_t node = TakeNode(pChild);
    try {
      THead& head = fHeads.try_emplace(pParent).first->second;
      if (head.Last == cNone)
        head.First = node;
      else
        fNext[head.Last] = node;
      head.Last = node;
    } catch (...) {
      FreeNode(node);
      throw;
    }
  }
  /// Makes an empty list for pParent when it has none. May raise
  /// std::bad_alloc (then nothing changed).
  void EnsureList(int64_t pParent) { fHeads.try_emplace(pParent); }
  bool HasList(int64_t pParent) const noexcept { return fHeads.contains(pParent); }
  /// Removes the first pChild of pParent's list; with pDropEmpty an emptied
  /// list goes too. False when the list holds no pChild.
  bool Remove(int64_t pParent, int64_t pChild, bool pDropEmpty) noexcept {
    const auto found = fHeads.find(pParent);
    if (found == fHeads.end())
      return false;
    THead& head = found->second;
    uint32_t previous = cNone;
    for (uint32_t node = head.First; node != cNone; previous = node, node = fNext[node]) {
      if (ChildAt(node) != pChild)
        continue;
      const uint32_t next = fNext[node];
      if (previous == cNone)
        head.First = next;
      else
        fNext[previous] = next;
      if (head.Last == node)
        head.Last = previous;
      FreeNode(node);
      if (pDropEmpty && head.First == cNone)
        fHeads.erase(found);
      return true;
    }
    return false;
  }
  /// Calls pVisit(child) for pParent's children in the order they were
  /// added, until it returns false; false when it did so.
  template <typename TVisit> bool ForEach(int64_t pParent, TVisit&& pVisit) const {
    const auto found = fHeads.find(pParent);
    if (found == fHeads.end())
      return true;
    for (uint32_t node = found->second.First; node != cNone; node = fNext[node])
      if (!pVisit(ChildAt(node)))
        return false;
    return true;
  }
  /// A copy of pParent's children.
  std::vector<int64_t> Children(int64_t pParent) const {
    std::vector<int64_t> children;
    ForEach(pParent, [&](int64_t pChild) {
      children.push_back(pChild);
      return true;
    });
    return children;
  }
  /// Parents that have a list (possibly empty).
  size_t ListCount() const noexcept { return fHeads.size(); }
  /// Bytes of the slots and the node arrays.
  size_t AllocatedBytes() const noexcept {
    return fHeads.AllocatedBytes() + fChild.capacity() * sizeof(uint32_t) +
           fNext.capacity() * sizeof(uint32_t) + fWideChildren.AllocatedBytes();
  }

private:
  static constexpr uint32_t cNone = UINT32_MAX;
  /// A child that fWideChildren holds.
  static constexpr uint32_t cWide = UINT32_MAX;
  struct THead {
    uint32_t First = cNone;
    uint32_t Last = cNone;
  };

  int64_t ChildAt(uint32_t pNode) const noexcept {
    const uint32_t child = fChild[pNode];
    return child != cWide ? child : fWideChildren.find(pNode)->second;
  }
  uint32_t TakeNode(int64_t pChild) {
    const bool wide = pChild < 0 || pChild >= int64_t{cWide};
    uint32_t node = fFree;
    if (node == cNone) {
      if (fChild.size() >= cNone)
        throw std::bad_alloc();
      // Growth by half, not double: the arrays hold every folder of a volume.
      if (fChild.size() == fChild.capacity()) {
        const size_t room = fChild.size() + fChild.size() / 2 + 16;
        fChild.reserve(room);
        fNext.reserve(room);
      }
      fChild.push_back(cWide);
      try {
        fNext.push_back(fFree);
      } catch (...) {
        fChild.pop_back();
        throw;
      }
      node = static_cast<uint32_t>(fChild.size() - 1);
      fFree = node; // taken below, once nothing else can fail
    }
    if (wide)
      fWideChildren[node] = pChild;
    fFree = fNext[node];
    fChild[node] = wide ? cWide : static_cast<uint32_t>(pChild);
    fNext[node] = cNone;
    return node;
  }
  void FreeNode(uint32_t pNode) noexcept {
    if (fChild[pNode] == cWide)
      fWideChildren.erase(pNode);
    fChild[pNode] = 0;
    fNext[pNode] = fFree;
    fFree = pNode;
  }

  TFlatRecordMap<THead> fHeads;
  std::vector<uint32_t> fChild;          // the child of each node (cWide: in fWideChildren)
  std::vector<uint32_t> fNext;           // the next node of its list, or of the free list
  uint32_t fFree = cNone;                // the first free node
  TFlatRecordMap<int64_t> fWideChildren; // children outside 32 bits, by node
};

} // namespace norvane::detail
