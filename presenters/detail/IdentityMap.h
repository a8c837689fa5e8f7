// A flat hash map from an object's address to a tree node, for the
// item-to-node map of the list presenters: one table of pairs with linear
// probing (no node per entry, so a million rows cost one contiguous table
// of 16-byte slots), erasing by shifting the following entries back.
// Not thread-safe; its owner locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norvane {
struct TVirtualNode;
}

namespace norvane::detail {

class TIdentityMap {
public:
  /// The node of pKey; nullptr when there is none. pKey must not be nullptr.
  TVirtualNode* Find(const void* pKey) const {
    if (fCount == 0)
      return nullptr;
    for (size_t slot = Home(pKey);; slot = (slot + 1) & fMask) {
      if (fSlots[slot].Key == pKey)
        return fSlots[slot].Node;
      if (!fSlots[slot].Key)
        return nullptr;
    }
  }
  /// Adds or replaces the node of pKey (not nullptr).
  void Set(const void* pKey, TVirtualNode* pNode) {
    if ((fCount + 1) * 10 > fSlots.size() * 7)
      Grow();
    for (size_t slot = Home(pKey);; slot = (slot + 1) & fMask) {
      if (fSlots[slot].Key == pKey) {
        fSlots[slot].Node = pNode;
        return;
      }
      if (!fSlots[slot].Key) {
        fSlots[slot] = {pKey, pNode};
        ++fCount;
        return;
      }
    }
  }
  /// Removes pKey when its node is pNode (or any node for nullptr); true
  /// when something was removed.
  bool Erase(const void* pKey, const TVirtualNode* pNode = nullptr) {
    if (fCount == 0)
      return false;
    size_t slot = Home(pKey);
    while (fSlots[slot].Key != pKey) {
      if (!fSlots[slot].Key)
        return false;
      slot = (slot + 1) & fMask;
    }
    if (pNode && fSlots[slot].Node != pNode)
      return false;
    // Backward shift: every later entry of the run that may move into the
    // hole moves, so lookups never meet a false end.
    size_t hole = slot;
    for (size_t next = (hole + 1) & fMask; fSlots[next].Key; next = (next + 1) & fMask) {
      const size_t home = Home(fSlots[next].Key);
      // Whether home lies cyclically in (hole, next]: then the entry stays.
      const bool stays =
          hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
      if (!stays) {
        fSlots[hole] = fSlots[next];
        hole = next;
      }
    }
    fSlots[hole] = {};
    --fCount;
    return true;
  }
  void Clear() {
    std::vector<TSlot>().swap(fSlots);
    fMask = 0;
    fCount = 0;
  }
  /// Room for pCount entries without growing.
  void Reserve(size_t pCount) {
    while (pCount * 10 > fSlots.size() * 7)
      Grow();
  }
  size_t Count() const { return fCount; }
  size_t BytesHeld() const { return fSlots.capacity() * sizeof(TSlot); }

private:
  struct TSlot {
    const void* Key = nullptr;
    TVirtualNode* Node = nullptr;
  };

  size_t Home(const void* pKey) const {
    // Objects are 16-byte aligned; the multiplication spreads the rest.
    const uint64_t bits = reinterpret_cast<uintptr_t>(pKey) >> 4;
    return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> 20) & fMask;
  }
  void Grow() {
    std::vector<TSlot> old;
    old.swap(fSlots);
    fSlots.assign(old.empty() ? 1024 : old.size() * 2, TSlot{});
    fMask = fSlots.size() - 1;
    fCount = 0;
    for (const TSlot& slot : old)
      if (slot.Key)
        Set(slot.Key, slot.Node);
  }

  std::vector<TSlot> fSlots;
  size_t fMask = 0;
  size_t fCount = 0;
};

} // namespace norvane::detail
