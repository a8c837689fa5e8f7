// A growable array of small plain values for the per-folder lists of the
// index tables: 16 bytes where std::vector takes 24, the first values held
// in place of the pointer (a folder with one or two entries of a kind needs
// no block), growth by half rather than double, and the blocks of short and
// middling lists carved from a pool shared by the lists of one table, so
// they cost no heap block and its bookkeeping each. Used only by
// ntfs/IndexTables.
#pragma once

#include "ntfs/detail/StorageChunks.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace norvane::detail {

/// The blocks of the lists of one table, in size classes that grow by half
/// (4, 6, 9, 13, … values of 4 bytes, up to 16 KB), carved from 64 KB chunks;
/// a block a list outgrew is kept for the next list of its class. Longer
/// lists take heap blocks of their own. Memory returns to the system only
/// when the pool goes. Not thread-safe: the table's lock guards it.
class TListPool {
public:
  static constexpr size_t cChunkSize = cStorageChunkSize;
  static constexpr size_t cUnit = 4; // bytes per value
  static constexpr size_t cClassCount = 19;
  /// Values of each class's blocks.
  static constexpr std::array<uint32_t, cClassCount> cCapacities = {
      4, 6, 9, 13, 19, 28, 42, 63, 94, 141, 211, 316, 474, 711, 1066, 1599, 2398, 3597, 4096};
  static constexpr uint32_t cMaxPooled = cCapacities[cClassCount - 1];

  TListPool() = default;
  TListPool(const TListPool&) = delete;
  TListPool& operator=(const TListPool&) = delete;
  void Swap(TListPool& pOther) noexcept {
    fChunks.swap(pOther.fChunks);
    std::swap(fCursor, pOther.fCursor);
    std::swap(fLeft, pOther.fLeft);
    fFree.swap(pOther.fFree);
    std::swap(fFreeBytes, pOther.fFreeBytes);
  }

  /// The capacity a list of pCapacity values grows to.
  static size_t NextCapacity(size_t pCapacity) noexcept {
    if (pCapacity < cMaxPooled)
      return cCapacities[ClassOf(pCapacity + 1)];
    return pCapacity + pCapacity / 2;
  }
  /// A block of pCapacity values (a class capacity, or a heap block above
  /// cMaxPooled). May raise std::bad_alloc.
  void* Allocate(size_t pCapacity) {
    if (pCapacity > cMaxPooled)
      return ::operator new(pCapacity* cUnit);
    const size_t klass = ClassOf(pCapacity);
    if (void* block = fFree[klass]) {
      std::memcpy(&fFree[klass], block, sizeof(void*));
      fFreeBytes -= cCapacities[klass] * cUnit;
      return block;
    }
    const size_t bytes = cCapacities[klass] * cUnit;
    if (fLeft < bytes) {
      fChunks.reserve(fChunks.size() + 1);
      // Made ahead and touched by a fill's helper thread when one runs.
      fChunks.emplace_back(NewStorageChunk());
      // What is left of the last chunk stays unused (counted as free).
      fFreeBytes += fLeft;
      fCursor = fChunks.back().get();
      fLeft = cChunkSize;
    }
    void* block = fCursor;
    fCursor += bytes;
    fLeft -= bytes;
    return block;
  }
  /// Takes back a block of pCapacity values.
  void Free(void* pBlock, size_t pCapacity) noexcept {
    if (pCapacity > cMaxPooled) {
      ::operator delete(pBlock);
      return;
    }
    const size_t klass = ClassOf(pCapacity);
    std::memcpy(pBlock, &fFree[klass], sizeof(void*));
    fFree[klass] = pBlock;
    fFreeBytes += cCapacities[klass] * cUnit;
  }
  /// Bytes of the chunks (blocks in use and free) and their directory.
  size_t AllocatedBytes() const noexcept {
    return fChunks.size() * cChunkSize + fChunks.capacity() * sizeof(void*);
  }
  /// Bytes of the chunks no list holds (kept blocks, the rest of the last).
  size_t FreeBytes() const noexcept { return fFreeBytes + fLeft; }
  /// True when moving the lists to a fresh pool pays: more of the chunks is
  /// held by no list than by the lists (and over 1 MB). A move costs about
  /// what the lists hold, so the moves of a fill cost about what its lists
  /// outgrew.
  bool IsWasteful() const noexcept {
    const size_t free = FreeBytes();
    return free > cCompactionMinimum && free * 2 > fChunks.size() * cChunkSize;
  }
  static constexpr size_t cCompactionMinimum = size_t{1} << 20;

private:
  /// The smallest class that holds pCapacity values (at most cMaxPooled):
  /// looked up, since every growth of a list asks for two or three.
  static size_t ClassOf(size_t pCapacity) noexcept { return cClassOf[pCapacity]; }
  static constexpr std::array<uint8_t, cMaxPooled + 1> cClassOf = [] {
    std::array<uint8_t, cMaxPooled + 1> classes{};
    size_t klass = 0;
    for (size_t capacity = 0; capacity <= cMaxPooled; ++capacity) {
      if (capacity > cCapacities[klass])
        ++klass;
      classes[capacity] = static_cast<uint8_t>(klass);
    }
    return classes;
  }();

  std::vector<std::unique_ptr<uint8_t, TStorageChunkDeleter>> fChunks;
  uint8_t* fCursor = nullptr;
  size_t fLeft = 0; // bytes left in the last chunk
  std::array<void*, cClassCount> fFree{};
  size_t fFreeBytes = 0;
};

/// One list: values in place (cInline) or in a block of its table's pool.
/// Growing needs the pool; the pool owns the blocks, so a list dropped
/// without Release leaves its block in the pool until the pool goes.
template <typename T> class TCompactList {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) == TListPool::cUnit);

public:
  /// Values held without a block.
  static constexpr uint32_t cInline = sizeof(void*) / sizeof(T);

  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  TCompactList() noexcept = default;
  TCompactList(const TCompactList&) = delete;
  TCompactList& operator=(const TCompactList&) = delete;
  TCompactList(TCompactList&& pOther) noexcept { Steal(pOther); }
  TCompactList& operator=(TCompactList&& pOther) noexcept {
    if (this != &pOther)
      Steal(pOther);
    return *this;
  }

  size_t size() const noexcept { return fSize; }
  bool empty() const noexcept { return fSize == 0; }
  size_t capacity() const noexcept { return fCapacity; }
  /// True when the values live in a block.
  bool OnHeap() const noexcept { return fCapacity > cInline; }

  T* data() noexcept { return OnHeap() ? fStore.Heap : fStore.Inline; }
  const T* data() const noexcept { return OnHeap() ? fStore.Heap : fStore.Inline; }
  T* begin() noexcept { return data(); }
  T* end() noexcept { return data() + fSize; }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + fSize; }
  T& operator[](size_t pIndex) noexcept { return data()[pIndex]; }
  const T& operator[](size_t pIndex) const noexcept { return data()[pIndex]; }

  /// Room for one more value (the next capacity of the pool's classes).
  /// std::bad_alloc leaves the list as it was.
  void ReserveOneMore(TListPool& pPool) {
    if (fSize < fCapacity)
      return;
    const size_t capacity = TListPool::NextCapacity(fCapacity);
    if (capacity > UINT32_MAX)
      throw std::bad_alloc();
    T* grown = static_cast<T*>(pPool.Allocate(capacity));
    std::memcpy(grown, data(), fSize * sizeof(T));
    if (OnHeap())
      pPool.Free(fStore.Heap, fCapacity);
    fStore.Heap = grown;
    fCapacity = static_cast<uint32_t>(capacity);
  }
  /// Appends pValue; needs room (ReserveOneMore).
  void push_back_reserved(T pValue) noexcept { data()[fSize++] = pValue; }
  /// Appends pValue, growing. std::bad_alloc leaves the list as it was.
  void push_back(T pValue, TListPool& pPool) {
    ReserveOneMore(pPool);
    push_back_reserved(pValue);
  }
  /// Removes the value at pPosition; the later ones move up.
  void erase(T* pPosition) noexcept {
    std::memmove(pPosition, pPosition + 1, static_cast<size_t>(end() - pPosition - 1) * sizeof(T));
    --fSize;
  }
  /// Moves the values of a pooled list (OnHeap, capacity at most
  /// cMaxPooled) to pBlock of the same capacity in another pool; the old
  /// block is left to its pool, which the caller drops.
  void MoveToBlock(T* pBlock) noexcept {
    std::memcpy(pBlock, fStore.Heap, fSize * sizeof(T));
    fStore.Heap = pBlock;
  }
  /// Gives the block back to pPool; the list is then empty.
  void Release(TListPool& pPool) noexcept {
    if (OnHeap())
      pPool.Free(fStore.Heap, fCapacity);
    fStore.Heap = nullptr;
    fSize = 0;
    fCapacity = cInline;
  }

private:
  void Steal(TCompactList& pOther) noexcept {
    fStore = pOther.fStore;
    fSize = pOther.fSize;
    fCapacity = pOther.fCapacity;
    pOther.fStore.Heap = nullptr;
    pOther.fSize = 0;
    pOther.fCapacity = cInline;
  }

  union TStore {
    T* Heap;
    T Inline[cInline];
  } fStore{nullptr};
  uint32_t fSize = 0;
  uint32_t fCapacity = cInline;
};

} // namespace norvane::detail
