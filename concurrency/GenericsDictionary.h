// The program's thread-safe hash dictionaries: TConcurrentDictionary guards
// one ordinary hash map with one slim reader/writer lock, and
// TConcurrentObservableDictionary adds change notifications and an optional
// value factory (get-or-create). Index tables, result lists and per-item
// state shared between threads live in these.
#pragma once

#include "concurrency/GenericsEnumerator.h"
#include "concurrency/GenericsObservable.h"
#include "concurrency/Interfaces.h"
#include "concurrency/ThreadUtils.h"
#include "platform/Exceptions.h"
#include "platform/Guid.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace norvane {

/// Reading access to a dictionary; enumerates its pairs.
template <typename K, typename V>
class ISimpleReadOnlyDictionary : public IEnumerable<TPair<K, V>> {
public:
  static constexpr TGuid IID{"{971F3B60-315C-49C5-9842-5A49617B46C4}"};
  /// True and pValue filled when the key is present; false and pValue
  /// emptied (V's default) otherwise.
  virtual bool TryGetValue(const K& pKey, V& pValue) = 0;
  virtual bool ContainsKey(const K& pKey) = 0;
  /// An enumerator over a copy of the keys.
  virtual std::shared_ptr<IEnumerator<K>> GetKeys() = 0;
  /// The number of pairs; a snapshot that may be stale when used.
  virtual size_t GetCount() const = 0;
};

/// A dictionary that can be changed.
template <typename K, typename V> class ISimpleDictionary : public ISimpleReadOnlyDictionary<K, V> {
public:
  static constexpr TGuid IID{"{F498872B-107C-49B8-BCCE-DD7D2EB96CDC}"};
  /// Adds a new pair; EArgumentException "Duplicates not allowed" when the
  /// key is present (the dictionary is then unchanged).
  virtual void Add(const K& pKey, const V& pValue) = 0;
  /// Inserts the pair or replaces the value of a present key.
  virtual void AddOrSetValue(const K& pKey, const V& pValue) = 0;
  /// Removes the key; true when it was present (a missing key is no error).
  virtual bool Remove(const K& pKey) = 0;
  virtual void Clear() = 0;
};

/// A dictionary that can be read by key directly.
template <typename K, typename V>
class IReadOnlyDictionary : public ISimpleReadOnlyDictionary<K, V> {
public:
  static constexpr TGuid IID{"{2E4F4282-730F-46CF-83D8-7463444B435B}"};
  /// The value of the key; V's default when absent.
  virtual V GetItem(const K& pKey) = 0;
};

/// A thread-safe hash dictionary. Reading operations take the lock shared,
/// changing ones exclusively; the count is an atomic copy kept beside the
/// map, so GetCount and the empty fast path take no lock. Enumerators walk
/// a copy made under the shared lock and stay valid whatever happens to the
/// dictionary. Values that leave the dictionary are released after the lock
/// is released. The lock is not reentrant: code running under it (the hash
/// and equality of K, a subclass between BeginWrite and EndWrite) must not
/// call back into the same dictionary. Thread-safe.
///
/// THash and TEqual decide key identity (std::hash/std::equal_to: exact,
/// case-sensitive for strings, identity for pointers).
template <typename K, typename V, typename THash = std::hash<K>, typename TEqual = std::equal_to<K>>
class TConcurrentDictionary : public ISimpleDictionary<K, V> {
public:
  using TMap = std::unordered_map<K, V, THash, TEqual>;

  explicit TConcurrentDictionary(size_t pCapacity = 0, const THash& pHash = THash(),
                                 const TEqual& pEqual = TEqual())
      : fDictionary(pCapacity, pHash, pEqual) {}
  TConcurrentDictionary(const TConcurrentDictionary&) = delete;
  TConcurrentDictionary& operator=(const TConcurrentDictionary&) = delete;

  /// An enumerator over a copy of the pairs, in the map's hash order.
  std::shared_ptr<IEnumerator<TPair<K, V>>> GetEnumerator() final {
    return TDeletionSafeEnumerator<TPair<K, V>>::Create(ToArray());
  }

  bool TryGetValue(const K& pKey, V& pValue) override {
    pValue = V();
    if (GetCount() == 0)
      return false;
    TReadLock lock(fLock);
    auto found = fDictionary.find(pKey);
    if (found == fDictionary.end())
      return false;
    pValue = found->second;
    return true;
  }

  bool ContainsKey(const K& pKey) override {
    if (GetCount() == 0)
      return false;
    TReadLock lock(fLock);
    return fDictionary.contains(pKey);
  }

  std::shared_ptr<IEnumerator<K>> GetKeys() final {
    std::vector<K> keys;
    {
      TReadLock lock(fLock);
      keys.reserve(fDictionary.size());
      for (const auto& pair : fDictionary)
        keys.push_back(pair.first);
    }
    return TDeletionSafeEnumerator<K>::Create(std::move(keys));
  }

  size_t GetCount() const final { return fCount.load(std::memory_order_acquire); }

  void Add(const K& pKey, const V& pValue) override {
    TWriteLock lock(fLock);
    LockedAdd(pKey, pValue);
  }

  void AddOrSetValue(const K& pKey, const V& pValue) override {
    std::optional<V> replaced; // released after the lock
    TWriteLock lock(fLock);
    LockedAddOrSetValue(pKey, pValue, replaced);
  }

  bool Remove(const K& pKey) override {
    typename TMap::node_type removed; // released after the lock
    TWriteLock lock(fLock);
    removed = LockedExtract(pKey);
    return !removed.empty();
  }

  void Clear() override {
    TMap removed; // released after the lock
    TWriteLock lock(fLock);
    removed = LockedTakeAll();
  }

  /// A copy of all pairs, in the map's hash order.
  std::vector<TPair<K, V>> ToArray() const {
    TReadLock lock(fLock);
    std::vector<TPair<K, V>> pairs;
    pairs.reserve(fDictionary.size());
    for (const auto& pair : fDictionary)
      pairs.emplace_back(pair.first, pair.second);
    return pairs;
  }

protected:
  /// Hold the lock exclusively across several steps (subclasses only; use
  /// the Locked... helpers or touch fDictionary and call UpdateCount meanwhile).
  void BeginWrite() { fLock.BeginWrite(); }
  void EndWrite() { fLock.EndWrite(); }

  // Steps for code that holds fLock exclusively. Each keeps fCount right.

  void LockedAdd(const K& pKey, const V& pValue) {
    if (!fDictionary.try_emplace(pKey, pValue).second)
      throw EArgumentException("Duplicates not allowed");
    UpdateCount();
  }

  /// True when the key was present; its old value is moved to pReplaced so
  /// that the caller releases it after the lock.
  bool LockedAddOrSetValue(const K& pKey, const V& pValue, std::optional<V>& pReplaced) {
    auto [position, inserted] = fDictionary.try_emplace(pKey, pValue);
    if (!inserted) {
      pReplaced.emplace(std::move(position->second));
      position->second = pValue;
    }
    UpdateCount();
    return !inserted;
  }

  typename TMap::node_type LockedExtract(const K& pKey) {
    typename TMap::node_type removed = fDictionary.extract(pKey);
    UpdateCount();
    return removed;
  }

  TMap LockedTakeAll() {
    TMap removed(0, fDictionary.hash_function(), fDictionary.key_eq());
    removed.swap(fDictionary);
    UpdateCount();
    return removed;
  }

  /// Copies the map's size into the count that readers see without the lock.
  void UpdateCount() { fCount.store(fDictionary.size(), std::memory_order_release); }

  mutable TSlimReaderWriterLock fLock;
  TMap fDictionary; // Guarded by fLock.

private:
  std::atomic<size_t> fCount{0}; // Mirrors fDictionary.size(); written under fLock.
};

/// A concurrent dictionary that tells observers of every change (the key and
/// tvoAdd, tvoChanged or tvoRemove) and, given a value factory, creates the
/// value of a missing key on lookup. It is itself the IObservable<K> that
/// observers subscribe to.
///
/// Notifications are sent after the lock is released, on the thread that
/// made the change; their sequence numbers are drawn under the lock, so for
/// this dictionary they follow the order of the changes even when
/// notifications of different threads arrive out of order (see IObserver).
/// Only real changes are notified: removing a missing key tells nobody.
/// An observer's exception is reported to the application's exception
/// handler; the change stays done. Thread-safe.
template <typename K, typename V, typename THash = std::hash<K>, typename TEqual = std::equal_to<K>>
class TConcurrentObservableDictionary : public TConcurrentDictionary<K, V, THash, TEqual>,
                                        public IObservable<K> {
  using TBase = TConcurrentDictionary<K, V, THash, TEqual>;

public:
  using TFactory = std::function<V()>;

  /// pFactory may be empty: lookups of missing keys then just fail.
  explicit TConcurrentObservableDictionary(TFactory pFactory = {}, const THash& pHash = THash(),
                                           const TEqual& pEqual = TEqual())
      : TBase(0, pHash, pEqual), fObservable(std::make_shared<TObservable<K>>()),
        fFactory(std::move(pFactory)) {}

  /// Get or create: a present key gives its value; a missing key, when a
  /// factory is set, gets a new value from it (called under the exclusive
  /// lock, so two threads asking for the same key create one value; the
  /// factory must not call into this dictionary), is added and tvoAdd is
  /// notified. A factory's exception adds and notifies nothing.
  bool TryGetValue(const K& pKey, V& pValue) override {
    pValue = V();
    uint64_t sequence = 0;
    {
      TWriteLock lock(this->fLock);
      auto found = this->fDictionary.find(pKey);
      if (found != this->fDictionary.end()) {
        pValue = found->second;
        return true;
      }
      if (!fFactory)
        return false;
      V created = fFactory();
      this->fDictionary.emplace(pKey, created);
      this->UpdateCount();
      sequence = fObservable->ReserveSequence();
      pValue = std::move(created);
    }
    fObservable->NotifyObservers(pKey, TElementOperation::tvoAdd, sequence);
    return true;
  }

  void Add(const K& pKey, const V& pValue) override {
    uint64_t sequence = 0;
    {
      TWriteLock lock(this->fLock);
      this->LockedAdd(pKey, pValue);
      sequence = fObservable->ReserveSequence();
    }
    fObservable->NotifyObservers(pKey, TElementOperation::tvoAdd, sequence);
  }

  void AddOrSetValue(const K& pKey, const V& pValue) override {
    std::optional<V> replaced; // released after the lock
    bool existed = false;
    uint64_t sequence = 0;
    {
      TWriteLock lock(this->fLock);
      existed = this->LockedAddOrSetValue(pKey, pValue, replaced);
      sequence = fObservable->ReserveSequence();
    }
    fObservable->NotifyObservers(
        pKey, existed ? TElementOperation::tvoChanged : TElementOperation::tvoAdd, sequence);
  }

  bool Remove(const K& pKey) override {
    typename TBase::TMap::node_type removed; // released after the lock
    uint64_t sequence = 0;
    {
      TWriteLock lock(this->fLock);
      removed = this->LockedExtract(pKey);
      if (removed.empty())
        return false;
      sequence = fObservable->ReserveSequence();
    }
    fObservable->NotifyObservers(pKey, TElementOperation::tvoRemove, sequence);
    return true;
  }

  /// Removes every pair in one step under the lock, then notifies tvoRemove
  /// for each removed key. Pairs added by other threads meanwhile stay (they
  /// came after the clear).
  void Clear() override {
    typename TBase::TMap removed; // released after the notifications
    std::vector<uint64_t> sequences;
    {
      TWriteLock lock(this->fLock);
      removed = this->LockedTakeAll();
      sequences.reserve(removed.size());
      for (size_t i = 0; i < removed.size(); ++i)
        sequences.push_back(fObservable->ReserveSequence());
    }
    auto sequence = sequences.begin();
    for (const auto& pair : removed)
      fObservable->NotifyObservers(pair.first, TElementOperation::tvoRemove, *sequence++);
  }

  // IObservable<K>, forwarded to the observer set.
  void Subscribe(const std::shared_ptr<IObserver<K>>& pObserver) override {
    fObservable->Subscribe(pObserver);
  }
  void Unsubscribe(const std::shared_ptr<IObserver<K>>& pObserver) override {
    fObservable->Unsubscribe(pObserver);
  }
  uint64_t ReserveSequence() override { return fObservable->ReserveSequence(); }
  void NotifyObservers(const K& pValue, TElementOperation pOperation) override {
    fObservable->NotifyObservers(pValue, pOperation);
  }
  void NotifyObservers(const K& pValue, TElementOperation pOperation, uint64_t pSequence) override {
    fObservable->NotifyObservers(pValue, pOperation, pSequence);
  }
  /// Unsubscribes every observer; the pairs stay.
  void Dispose() override { fObservable->Dispose(); }

  /// The observer set itself.
  std::shared_ptr<IObservable<K>> GetObservable() const { return fObservable; }

private:
  const std::shared_ptr<TObservable<K>> fObservable;
  const TFactory fFactory;
};

} // namespace norvane
