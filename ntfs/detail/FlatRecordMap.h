// A hash table from record numbers to values for the index tables' per-folder
// maps: one array of slots with open addressing (linear probing, deletion by
// shifting back), so a folder costs its slot and not a heap node, a bucket
// and the allocator's bookkeeping. The slot count is any number (a hash is
// mapped onto it by multiplication), so the table grows by half and a
// reserved table holds just the room asked for. The subset of std::unordered_map's
// interface the tables use. Inserting may move every value (references and
// iterators are then stale); erasing moves the values after it. Not
// thread-safe: the tables guard it with their lock.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace norvane::detail {

template <typename TValue> class TFlatRecordMap {
public:
  using value_type = std::pair<int64_t, TValue>;

  template <bool Const> class TIterator {
  public:
    using Map = std::conditional_t<Const, const TFlatRecordMap, TFlatRecordMap>;
    using Value = std::conditional_t<Const, const value_type, value_type>;
    TIterator(Map* pMap, size_t pSlot) noexcept : fMap(pMap), fSlot(pSlot) { SkipFree(); }
    Value& operator*() const noexcept { return fMap->fSlots[fSlot]; }
    Value* operator->() const noexcept { return &fMap->fSlots[fSlot]; }
    TIterator& operator++() noexcept {
      ++fSlot;
      SkipFree();
      return *this;
    }
    bool operator==(const TIterator& pOther) const noexcept { return fSlot == pOther.fSlot; }
    size_t Slot() const noexcept { return fSlot; }

  private:
    void SkipFree() noexcept {
      while (fSlot < fMap->fCapacity && !fMap->fUsed[fSlot])
        ++fSlot;
    }
    Map* fMap;
    size_t fSlot;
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
  iterator end() noexcept { return iterator(this, fCapacity); }
  const_iterator begin() const noexcept { return const_iterator(this, 0); }
  const_iterator end() const noexcept { return const_iterator(this, fCapacity); }
  size_t size() const noexcept { return fSize; }
  bool empty() const noexcept { return fSize == 0; }
  /// Slots allocated (for the memory figures).
  size_t bucket_count() const noexcept { return fCapacity; }
  /// Bytes of the slot array and its occupancy flags.
  size_t AllocatedBytes() const noexcept { return fCapacity * (sizeof(value_type) + 1); }

  iterator find(int64_t pKey) noexcept { return iterator(this, Locate(pKey)); }
  const_iterator find(int64_t pKey) const noexcept { return const_iterator(this, Locate(pKey)); }
  bool contains(int64_t pKey) const noexcept { return Locate(pKey) != fCapacity; }
  /// Asks the processor to load the first slot a look-up of pKey reads, so
  /// a look-up a little later finds it in the cache.
  void Prefetch(int64_t pKey) const noexcept {
    if (fCapacity == 0)
      return;
    const size_t slot = Home(pKey);
    __builtin_prefetch(&fUsed[slot]);
    __builtin_prefetch(&fSlots[slot]);
  }

  /// The value of pKey, made from pArguments when it is not there. May
  /// raise std::bad_alloc (then nothing changed).
  template <typename... TArguments>
  std::pair<iterator, bool> try_emplace(int64_t pKey, TArguments&&... pArguments) {
    if (const size_t found = Locate(pKey); found != fCapacity)
      return {iterator(this, found), false};
    if ((fSize + 1) * 8 > fCapacity * 7)
      Rehash(std::max<size_t>(16, fCapacity + fCapacity / 2));
    size_t slot = Home(pKey);
    while (fUsed[slot])
      slot = Next(slot);
    fSlots[slot].first = pKey;
    fSlots[slot].second = TValue(std::forward<TArguments>(pArguments)...);
    fUsed[slot] = 1;
    ++fSize;
    return {iterator(this, slot), true};
  }
  TValue& operator[](int64_t pKey) { return try_emplace(pKey).first->second; }

  void erase(iterator pPosition) noexcept {
    // Shifts back every following entry of the probe run that may move into
    // the hole, so lookups never need tombstones.
    size_t hole = pPosition.Slot();
    for (size_t next = Next(hole); fUsed[next]; next = Next(next)) {
      const size_t home = Home(fSlots[next].first);
      const bool staysBehind =
          hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
      if (staysBehind)
        continue;
      fSlots[hole] = std::move(fSlots[next]);
      hole = next;
    }
    fUsed[hole] = 0;
    fSlots[hole].second = TValue();
    --fSize;
  }
  bool erase(int64_t pKey) noexcept {
    const size_t found = Locate(pKey);
    if (found == fCapacity)
      return false;
    erase(iterator(this, found));
    return true;
  }

  void reserve(size_t pCount) {
    const size_t wanted = pCount + pCount / 7 + 1;
    if (wanted > fCapacity)
      Rehash(std::max<size_t>(wanted, 16));
  }
  void clear() noexcept { TFlatRecordMap().swap(*this); }
  void swap(TFlatRecordMap& pOther) noexcept {
    std::swap(fSlots, pOther.fSlots);
    std::swap(fUsed, pOther.fUsed);
    std::swap(fCapacity, pOther.fCapacity);
    std::swap(fSize, pOther.fSize);
  }

private:
  size_t Home(int64_t pKey) const noexcept {
    // Fibonacci hashing: record numbers are dense, the product spreads them;
    // its high bits, scaled to the slot count, pick the slot.
    const uint64_t hash = static_cast<uint64_t>(pKey) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>((static_cast<unsigned __int128>(hash) * fCapacity) >> 64);
  }
  size_t Next(size_t pSlot) const noexcept { return pSlot + 1 == fCapacity ? 0 : pSlot + 1; }
  size_t Locate(int64_t pKey) const noexcept {
    if (fSize == 0)
      return fCapacity;
    for (size_t slot = Home(pKey);; slot = Next(slot)) {
      if (!fUsed[slot])
        return fCapacity;
      if (fSlots[slot].first == pKey)
        return slot;
    }
  }
  void Rehash(size_t pCapacity) {
    auto previous = std::make_unique<value_type[]>(pCapacity);
    auto used = std::make_unique<uint8_t[]>(pCapacity);
    std::swap(previous, fSlots);
    std::swap(used, fUsed);
    const size_t oldCapacity = fCapacity;
    fCapacity = pCapacity;
    for (size_t i = 0; i < oldCapacity; ++i) {
      if (!used[i])
        continue;
      size_t slot = Home(previous[i].first);
      while (fUsed[slot])
        slot = Next(slot);
      fSlots[slot] = std::move(previous[i]);
      fUsed[slot] = 1;
    }
  }

  std::unique_ptr<value_type[]> fSlots;
  std::unique_ptr<uint8_t[]> fUsed;
  size_t fCapacity = 0;
  size_t fSize = 0;
};

} // namespace norvane::detail
