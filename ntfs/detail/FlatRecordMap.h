// A hash table from record numbers to values for the index tables' per-folder
// maps: arrays of slots with open addressing (linear probing, deletion by
// shifting back), so a folder costs its slot and not a heap node, a bucket
// and the allocator's bookkeeping. Keys and values lie in two arrays, and a
// record number is kept in 32 bits (a free slot holds a key no record has),
// so a folder table's slot is 8 bytes and a probe reads only keys; the rare
// key outside 32 bits (a negative one, a number from another numbering)
// goes to a second table of 64-bit keys, made on its first use. The slot
// count is any number (a hash is mapped onto it by multiplication), so the
// table grows by half and a reserved table holds just the room asked for.
// The subset of std::unordered_map's interface the tables use; an iterator
// gives (key, reference to the value) pairs by value. Inserting may move
// every value (references and iterators are then stale); erasing moves the
// values after it. Not thread-safe: the tables guard it with their lock.
#pragma once

#include "ntfs/detail/Prefetch.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace norvane::detail {

/// The slots of one key width: keys of type TKey, where cFree marks a free
/// slot. Used only by TFlatRecordMap.
template <typename TKey, TKey cFree, typename TValue> class TRecordSlots {
public:
  size_t Capacity() const noexcept { return fCapacity; }
  size_t Size() const noexcept { return fSize; }
  bool Used(size_t pSlot) const noexcept { return fKeys[pSlot] != cFree; }
  TKey Key(size_t pSlot) const noexcept { return fKeys[pSlot]; }
  TValue& Value(size_t pSlot) noexcept { return fValues[pSlot]; }
  const TValue& Value(size_t pSlot) const noexcept { return fValues[pSlot]; }
  size_t AllocatedBytes() const noexcept { return fCapacity * (sizeof(TKey) + sizeof(TValue)); }

  void Prefetch(TKey pKey) const noexcept {
    // No test of an empty table: its home slot is 0 of no array, and a
    // prefetch never faults.
    const size_t slot = Home(pKey);
    PrefetchLine(fKeys.get() + slot);
    PrefetchLine(fValues.get() + slot);
  }
  /// The slot of pKey, or Capacity() when it is not there.
  size_t Locate(TKey pKey) const noexcept {
    if (fSize == 0)
      return fCapacity;
    for (size_t slot = Home(pKey);; slot = Next(slot)) {
      const TKey key = fKeys[slot];
      if (key == pKey)
        return slot;
      if (key == cFree)
        return fCapacity;
    }
  }
  /// The slot of a new key pKey (not there yet), its value default. May
  /// raise std::bad_alloc (then nothing changed).
  size_t Insert(TKey pKey) {
    if ((fSize + 1) * 8 > fCapacity * 7)
      Rehash(std::max<size_t>(16, fCapacity + fCapacity / 2));
    size_t slot = Home(pKey);
    while (fKeys[slot] != cFree)
      slot = Next(slot);
    fKeys[slot] = pKey;
    ++fSize;
    return slot;
  }
  void Erase(size_t pSlot) noexcept {
    // Shifts back every following entry of the probe run that may move into
    // the hole, so lookups never need tombstones.
    size_t hole = pSlot;
    for (size_t next = Next(hole); fKeys[next] != cFree; next = Next(next)) {
      const size_t home = Home(fKeys[next]);
      const bool staysBehind =
          hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
      if (staysBehind)
        continue;
      fKeys[hole] = fKeys[next];
      fValues[hole] = std::move(fValues[next]);
      hole = next;
    }
    fKeys[hole] = cFree;
    fValues[hole] = TValue();
    --fSize;
  }
  void Reserve(size_t pCount) {
    const size_t wanted = pCount + pCount / 7 + 1;
    if (wanted > fCapacity)
      Rehash(std::max<size_t>(wanted, 16));
  }
  void Swap(TRecordSlots& pOther) noexcept {
    std::swap(fKeys, pOther.fKeys);
    std::swap(fValues, pOther.fValues);
    std::swap(fCapacity, pOther.fCapacity);
    std::swap(fSize, pOther.fSize);
  }

private:
  size_t Home(TKey pKey) const noexcept {
    // Fibonacci hashing: record numbers are dense, the product spreads them;
    // its high bits, scaled to the slot count, pick the slot.
    const uint64_t hash = static_cast<uint64_t>(pKey) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>((static_cast<unsigned __int128>(hash) * fCapacity) >> 64);
  }
  size_t Next(size_t pSlot) const noexcept { return pSlot + 1 == fCapacity ? 0 : pSlot + 1; }
  void Rehash(size_t pCapacity) {
    auto keys = std::make_unique_for_overwrite<TKey[]>(pCapacity);
    std::fill_n(keys.get(), pCapacity, cFree);
    auto values = std::make_unique<TValue[]>(pCapacity);
    std::swap(keys, fKeys);
    std::swap(values, fValues);
    const size_t oldCapacity = fCapacity;
    fCapacity = pCapacity;
    for (size_t i = 0; i < oldCapacity; ++i) {
      if (keys[i] == cFree)
        continue;
      size_t slot = Home(keys[i]);
      while (fKeys[slot] != cFree)
        slot = Next(slot);
      fKeys[slot] = keys[i];
      fValues[slot] = std::move(values[i]);
    }
  }

  std::unique_ptr<TKey[]> fKeys;
  std::unique_ptr<TValue[]> fValues;
  size_t fCapacity = 0;
  size_t fSize = 0;
};

template <typename TValue> class TFlatRecordMap {
  // Keys from 0 to 2^32 − 2 are narrow; 2^32 − 1 marks a free narrow slot,
  // and 0 a free wide one (a narrow key never lies there).
  using TNarrow = TRecordSlots<uint32_t, UINT32_MAX, TValue>;
  using TWide = TRecordSlots<int64_t, 0, TValue>;
  static bool IsNarrow(int64_t pKey) noexcept { return pKey >= 0 && pKey < int64_t{UINT32_MAX}; }

public:
  /// What an iterator gives: the key and the value in its slot.
  template <bool Const> struct TEntry {
    int64_t first;
    std::conditional_t<Const, const TValue&, TValue&> second;
  };

  template <bool Const> class TIterator {
  public:
    using Map = std::conditional_t<Const, const TFlatRecordMap, TFlatRecordMap>;
    /// pSlot counts the narrow slots first, then the wide ones.
    TIterator(Map* pMap, size_t pSlot) noexcept : fMap(pMap), fSlot(pSlot) { SkipFree(); }
    // The pair operator-> lends holds a reference and cannot be assigned:
    // a copy starts without one.
    TIterator(const TIterator& pOther) noexcept : fMap(pOther.fMap), fSlot(pOther.fSlot) {}
    TIterator& operator=(const TIterator& pOther) noexcept {
      fMap = pOther.fMap;
      fSlot = pOther.fSlot;
      fEntry.reset();
      return *this;
    }
    TEntry<Const> operator*() const noexcept {
      const size_t narrow = fMap->fNarrow.Capacity();
      if (fSlot < narrow)
        return {fMap->fNarrow.Key(fSlot), fMap->fNarrow.Value(fSlot)};
      return {fMap->fWide->Key(fSlot - narrow), fMap->fWide->Value(fSlot - narrow)};
    }
    const TEntry<Const>* operator->() const noexcept {
      fEntry.reset();
      fEntry.emplace(**this);
      return &*fEntry;
    }
    TIterator& operator++() noexcept {
      ++fSlot;
      SkipFree();
      return *this;
    }
    bool operator==(const TIterator& pOther) const noexcept { return fSlot == pOther.fSlot; }
    size_t Slot() const noexcept { return fSlot; }

  private:
    void SkipFree() noexcept {
      const size_t narrow = fMap->fNarrow.Capacity();
      for (; fSlot < narrow; ++fSlot)
        if (fMap->fNarrow.Used(fSlot))
          return;
      const size_t end = fMap->SlotCount();
      while (fSlot < end && !fMap->fWide->Used(fSlot - narrow))
        ++fSlot;
    }
    Map* fMap;
    size_t fSlot;
    mutable std::optional<TEntry<Const>> fEntry; // what operator-> points to
  };
  using iterator = TIterator<false>;
  using const_iterator = TIterator<true>;

  explicit TFlatRecordMap(size_t pExpected = 0) {
    if (pExpected > 0)
      reserve(pExpected);
  }
  TFlatRecordMap(const TFlatRecordMap&) = delete;
  TFlatRecordMap& operator=(const TFlatRecordMap&) = delete;
  TFlatRecordMap(TFlatRecordMap&& pOther) noexcept { swap(pOther); }
  TFlatRecordMap& operator=(TFlatRecordMap&& pOther) noexcept {
    TFlatRecordMap(std::move(pOther)).swap(*this);
    return *this;
  }

  iterator begin() noexcept { return iterator(this, 0); }
  iterator end() noexcept { return iterator(this, SlotCount()); }
  const_iterator begin() const noexcept { return const_iterator(this, 0); }
  const_iterator end() const noexcept { return const_iterator(this, SlotCount()); }
  size_t size() const noexcept { return fNarrow.Size() + (fWide ? fWide->Size() : 0); }
  bool empty() const noexcept { return size() == 0; }
  /// Slots allocated (for the memory figures).
  size_t bucket_count() const noexcept { return SlotCount(); }
  /// Bytes of the key and value arrays.
  size_t AllocatedBytes() const noexcept {
    return fNarrow.AllocatedBytes() + (fWide ? sizeof(TWide) + fWide->AllocatedBytes() : 0);
  }

  iterator find(int64_t pKey) noexcept { return iterator(this, Locate(pKey)); }
  const_iterator find(int64_t pKey) const noexcept { return const_iterator(this, Locate(pKey)); }
  bool contains(int64_t pKey) const noexcept { return Locate(pKey) != SlotCount(); }
  /// The value of pKey, or nullptr when it is not there: find without an
  /// iterator (the table writer of a fill looks up every entry's folder).
  TValue* FindValue(int64_t pKey) noexcept {
    if (IsNarrow(pKey)) {
      const size_t slot = fNarrow.Locate(static_cast<uint32_t>(pKey));
      return slot == fNarrow.Capacity() ? nullptr : &fNarrow.Value(slot);
    }
    if (!fWide)
      return nullptr;
    const size_t slot = fWide->Locate(pKey);
    return slot == fWide->Capacity() ? nullptr : &fWide->Value(slot);
  }
  /// Asks the processor to load the first slot a look-up of pKey reads, so
  /// a look-up a little later finds it in the cache.
  void Prefetch(int64_t pKey) const noexcept {
    // A wide key loads the slot of key 0, which does no harm.
    fNarrow.Prefetch(IsNarrow(pKey) ? static_cast<uint32_t>(pKey) : 0);
  }

  /// The value of pKey, made from pArguments when it is not there. May
  /// raise std::bad_alloc (then nothing changed).
  template <typename... TArguments>
  std::pair<iterator, bool> try_emplace(int64_t pKey, TArguments&&... pArguments) {
    if (const size_t found = Locate(pKey); found != SlotCount())
      return {iterator(this, found), false};
    if (IsNarrow(pKey)) {
      const size_t slot = fNarrow.Insert(static_cast<uint32_t>(pKey));
      fNarrow.Value(slot) = TValue(std::forward<TArguments>(pArguments)...);
      return {iterator(this, slot), true};
    }
    if (!fWide)
      fWide = std::make_unique<TWide>();
    const size_t slot = fWide->Insert(pKey);
    fWide->Value(slot) = TValue(std::forward<TArguments>(pArguments)...);
    return {iterator(this, fNarrow.Capacity() + slot), true};
  }
  TValue& operator[](int64_t pKey) { return try_emplace(pKey).first->second; }

  void erase(iterator pPosition) noexcept {
    const size_t slot = pPosition.Slot();
    if (slot < fNarrow.Capacity())
      fNarrow.Erase(slot);
    else
      fWide->Erase(slot - fNarrow.Capacity());
  }
  bool erase(int64_t pKey) noexcept {
    const size_t found = Locate(pKey);
    if (found == SlotCount())
      return false;
    erase(iterator(this, found));
    return true;
  }

  /// Room for pCount narrow keys.
  void reserve(size_t pCount) { fNarrow.Reserve(pCount); }
  void clear() noexcept { TFlatRecordMap().swap(*this); }
  void swap(TFlatRecordMap& pOther) noexcept {
    fNarrow.Swap(pOther.fNarrow);
    std::swap(fWide, pOther.fWide);
  }

private:
  size_t SlotCount() const noexcept { return fNarrow.Capacity() + (fWide ? fWide->Capacity() : 0); }
  /// The slot of pKey as iterators count them, or SlotCount().
  size_t Locate(int64_t pKey) const noexcept {
    if (IsNarrow(pKey)) {
      const size_t slot = fNarrow.Locate(static_cast<uint32_t>(pKey));
      return slot == fNarrow.Capacity() ? SlotCount() : slot;
    }
    if (!fWide)
      return SlotCount();
    const size_t slot = fWide->Locate(pKey);
    return fNarrow.Capacity() + slot;
  }

  TNarrow fNarrow;
  std::unique_ptr<TWide> fWide; // keys outside 32 bits; null until one comes
};

} // namespace norvane::detail
