// A flat hash index from an item's identity (the address of its object) to
// the record number of the tree node that shows it, for the item-to-node map
// of the list presenters. A table entry is only the record number (4 bytes)
// and one byte of the key's hash: the key is not stored but read from the
// owner's dense item array through pKeyOf, so a million rows cost one table
// of 5-byte entries. The hash byte lets a look-up pass the other keys of its
// run without reading them: each such read is two cache misses (the item
// array and the item), which made the look-up of every new row the largest
// cost of filling a long list. Linear probing, erasing by shifting the
// following entries back.
//
// Every record in the index must answer its key through pKeyOf until it is
// erased. Not thread-safe; its owner locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norvane::detail {

class TRecordIndex {
public:
  static constexpr uint32_t cNone = UINT32_MAX;

  /// The record of pKey; cNone when there is none. pKey must not be nullptr.
  template <typename TKeyOf> uint32_t Find(const void* pKey, TKeyOf&& pKeyOf) const {
    if (fCount == 0)
      return cNone;
    const uint64_t hash = Hash(pKey);
    const uint8_t tag = Tag(hash);
    for (size_t slot = Home(hash);; slot = (slot + 1) & fMask) {
      const uint32_t entry = fSlots[slot];
      if (entry == 0)
        return cNone;
      if (fTags[slot] == tag && pKeyOf(entry - 1) == pKey)
        return entry - 1;
    }
  }
  /// Starts loading the slot where pKey's search begins, for a look-up
  /// shortly after (the table is far larger than the caches).
  void Prefetch(const void* pKey) const {
    if (!fSlots.empty()) {
      const size_t slot = Home(Hash(pKey));
      __builtin_prefetch(&fSlots[slot]);
      __builtin_prefetch(&fTags[slot]);
    }
  }
  /// Adds pRecord under pKey, which the index must not hold yet.
  template <typename TKeyOf> void Insert(const void* pKey, uint32_t pRecord, TKeyOf&& pKeyOf) {
    if ((fCount + 1) * 4 > fSlots.size() * 3)
      Grow(pKeyOf);
    const uint64_t hash = Hash(pKey);
    size_t slot = Home(hash);
    while (fSlots[slot] != 0)
      slot = (slot + 1) & fMask;
    fSlots[slot] = pRecord + 1;
    fTags[slot] = Tag(hash);
    ++fCount;
  }
  /// Removes pKey when its record is pRecord; true when something was
  /// removed.
  template <typename TKeyOf> bool Erase(const void* pKey, uint32_t pRecord, TKeyOf&& pKeyOf) {
    if (fCount == 0)
      return false;
    const uint64_t hash = Hash(pKey);
    const uint8_t tag = Tag(hash);
    size_t slot = Home(hash);
    for (;; slot = (slot + 1) & fMask) {
      const uint32_t entry = fSlots[slot];
      if (entry == 0)
        return false;
      if (fTags[slot] == tag && pKeyOf(entry - 1) == pKey)
        break;
    }
    if (fSlots[slot] != pRecord + 1)
      return false;
    // Backward shift: every later entry of the run that may move into the
    // hole moves, so lookups never meet a false end.
    size_t hole = slot;
    for (size_t next = (hole + 1) & fMask; fSlots[next] != 0; next = (next + 1) & fMask) {
      const size_t home = Home(Hash(pKeyOf(fSlots[next] - 1)));
      // Whether home lies cyclically in (hole, next]: then the entry stays.
      const bool stays =
          hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
      if (!stays) {
        fSlots[hole] = fSlots[next];
        fTags[hole] = fTags[next];
        hole = next;
      }
    }
    fSlots[hole] = 0;
    --fCount;
    return true;
  }
  /// Room for pCount records without another growth: a batch of a million
  /// rows then rehashes once, not twenty times (each rehash reads the key
  /// of every record).
  template <typename TKeyOf> void Reserve(size_t pCount, TKeyOf&& pKeyOf) {
    size_t size = fSlots.empty() ? 1024 : fSlots.size();
    while (pCount * 4 > size * 3)
      size *= 2;
    if (size > fSlots.size())
      Rehash(size, pKeyOf);
  }
  void Clear() {
    std::vector<uint32_t>().swap(fSlots);
    std::vector<uint8_t>().swap(fTags);
    fMask = 0;
    fCount = 0;
  }
  size_t Count() const { return fCount; }
  size_t BytesHeld() const {
    return fSlots.capacity() * sizeof(uint32_t) + fTags.capacity() * sizeof(uint8_t);
  }

private:
  static uint64_t Hash(const void* pKey) {
    // Objects are 16-byte aligned; the multiplication spreads the rest.
    return (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pKey)) >> 4) * 0x9E3779B97F4A7C15ull;
  }
  size_t Home(uint64_t pHash) const { return static_cast<size_t>(pHash >> 20) & fMask; }
  /// The top byte: apart from the bits of the home slot for any table below
  /// 2^36 slots.
  static uint8_t Tag(uint64_t pHash) { return static_cast<uint8_t>(pHash >> 56); }
  template <typename TKeyOf> void Grow(TKeyOf& pKeyOf) {
    Rehash(fSlots.empty() ? 1024 : fSlots.size() * 2, pKeyOf);
  }
  template <typename TKeyOf> void Rehash(size_t pSize, TKeyOf& pKeyOf) {
    std::vector<uint32_t> old;
    old.swap(fSlots);
    fSlots.assign(pSize, 0);
    fTags.assign(pSize, 0);
    fMask = fSlots.size() - 1;
    fCount = 0;
    for (const uint32_t entry : old)
      if (entry != 0)
        Insert(pKeyOf(entry - 1), entry - 1, pKeyOf);
  }

  std::vector<uint32_t> fSlots; // record + 1; 0 is an empty slot
  std::vector<uint8_t> fTags;   // the hash byte of the key in the same slot
  size_t fMask = 0;
  size_t fCount = 0;
};

} // namespace norvane::detail
