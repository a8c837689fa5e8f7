// The program's thread-safe lists: one ordinary list guarded by one slim reader/writer lock, with
// every change reported after the lock is released, to one handler (TConcurrentList) or to any
// number of observers (TObservableConcurrentList). Result lists, item lists of roots and file
// operations, and queues shared between threads are built on them.
#pragma once

#include "concurrency/Core.h"
#include "concurrency/GenericsEnumerator.h"
#include "concurrency/GenericsObservable.h"
#include "concurrency/GenericsUtils.h"
#include "concurrency/Interfaces.h"
#include "concurrency/ThreadUtils.h"
#include "platform/Exceptions.h"
#include "platform/Guid.h"

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace norvane {

/// A list read and changed by index. Indexes and counts are 32-bit signed.
template <typename T> class ISimpleList : public IEnumerable<T> {
public:
  static constexpr TGuid IID{"{6B02F08E-F797-42F8-AFF7-96A427C6E0D2}"};
  /// The item at pIndex; EArgumentOutOfRangeException outside 0..Count-1.
  virtual T GetItem(int32_t pIndex) const = 0;
  /// Replaces the item at pIndex without telling anyone; EArgumentOutOfRangeException outside
  /// 0..Count-1.
  virtual void SetItem(int32_t pIndex, T pValue) = 0;
  /// The number of items; may be stale by the time the caller uses it.
  virtual int32_t GetCount() const = 0;
  /// Appends pValue and returns its index.
  virtual int32_t Add(T pValue) = 0;
  /// Removes the first item equal to pValue and returns the index it had, or -1.
  virtual int32_t Remove(const T& pValue) = 0;
};

/// The full list of the program's containers.
template <typename T> class IConcurrentList : public ISimpleList<T> {
public:
  static constexpr TGuid IID{"{25CB306C-F750-4058-ACE3-8E7DCBEAD445}"};
  /// Appends everything pValues yields, in its order (null: nothing). The source is read before
  /// the list is locked, so it may be the list itself or something that reads it.
  virtual void AddRange(const std::shared_ptr<IEnumerable<T>>& pValues) = 0;
  /// Inserts at pIndex (0..Count; Count appends).
  virtual void Insert(int32_t pIndex, T pValue) = 0;
  virtual void InsertRange(int32_t pIndex, std::span<const T> pValues) = 0;
  /// Removes the item at pIndex; EArgumentOutOfRangeException outside 0..Count-1.
  virtual void Delete(int32_t pIndex) = 0;
  /// Removes up to pCount items from pIndex on; nothing when pCount or the items after pIndex
  /// are 0 or fewer.
  virtual void DeleteRange(int32_t pIndex, int32_t pCount) = 0;
  virtual void Clear() = 0;
  /// Item 0 / item Count-1; EArgumentOutOfRangeException on an empty list.
  virtual T First() const = 0;
  virtual T Last() const = 0;
  virtual bool Contains(const T& pValue) const = 0;
  virtual int32_t IndexOf(const T& pValue) const = 0;
  virtual int32_t LastIndexOf(const T& pValue) const = 0;
  /// Reverses the order, then reports one reset (caReseted with T's default).
  virtual void Reverse() = 0;
  /// A copy of the items in list order.
  virtual std::vector<T> ToArray() const = 0;
};

/// The handler of a TConcurrentList: the item, what happened to it and the change's sequence
/// number (drawn under the list's lock, so for one list the numbers follow the order of the
/// changes even where reports of different threads arrive in another order).
template <typename T>
using TListChangeEvent =
    std::function<void(const T& pItem, TCollectionChangedAction pAction, uint64_t pSequence)>;

/// The common part of the concurrent lists. Readers share the lock, writers hold it
/// exclusively, enumeration and ToArray work on copies, and every change is reported through
/// Notify after the lock has been released, on the thread that made it; so handlers and
/// observers may call back into the list. The count is an atomic copy beside the list, read
/// without the lock.
///
/// Equality (Remove, Contains, IndexOf, LastIndexOf) is that of the list's comparer (neither item
/// orders before the other) when one is given, else T's ==; a T without == needs a comparer
/// (EArgumentNilException "pComparer" otherwise). The comparer runs under the lock and must not
/// call the list.
///
/// A descendant that reports through Notify calls Dispose from its own destructor (a base
/// destructor cannot reach the override). Thread-safe.
template <typename T>
class TBaseConcurrentList : public TDisposableObject, public IConcurrentList<T>, public ISortable<T> {
public:
  /// The largest count DeleteRange takes; Clear removes this many from 0.
  static constexpr int32_t kAll = std::numeric_limits<int32_t>::max();

  TBaseConcurrentList(IComparer<T> pComparer, int32_t pCapacity) : fComparer(std::move(pComparer)) {
    if (pCapacity > 0) fList.reserve(static_cast<std::size_t>(pCapacity));
  }
  TBaseConcurrentList(const TBaseConcurrentList&) = delete;
  TBaseConcurrentList& operator=(const TBaseConcurrentList&) = delete;

  /// An enumerator over a copy of the items taken now.
  std::shared_ptr<IEnumerator<T>> GetEnumerator() override {
    return TDeletionSafeEnumerator<T>::Create(ToArray());
  }

  T GetItem(int32_t pIndex) const override {
    TReadLock lock(fLock);
    CheckIndex(pIndex);
    return fList[static_cast<std::size_t>(pIndex)];
  }

  void SetItem(int32_t pIndex, T pValue) override {
    TWriteLock lock(fLock);
    CheckIndex(pIndex);
    std::swap(fList[static_cast<std::size_t>(pIndex)], pValue);
    lock.unlock(); // the replaced item, now in pValue, is released unlocked
  }

  int32_t GetCount() const override { return fCount.load(std::memory_order_acquire); }

  int32_t Add(T pValue) override {
    T reported = pValue;
    int32_t index;
    uint64_t sequence;
    {
      TWriteLock lock(fLock);
      CheckRoomFor(1);
      index = static_cast<int32_t>(fList.size());
      fList.push_back(std::move(pValue));
      UpdateCount();
      sequence = DrawSequence();
    }
    Notify(reported, TCollectionChangedAction::caAdded, sequence);
    return index;
  }

  /// Reports the item that was removed (with a comparer it may differ from pValue).
  int32_t Remove(const T& pValue) override {
    std::optional<T> removed;
    int32_t index = -1;
    uint64_t sequence = 0;
    {
      TWriteLock lock(fLock);
      index = LockedIndexOf(pValue);
      if (index < 0) return -1;
      removed.emplace(std::move(fList[static_cast<std::size_t>(index)]));
      fList.erase(fList.begin() + index);
      UpdateCount();
      sequence = DrawSequence();
    }
    Notify(*removed, TCollectionChangedAction::caRemoved, sequence);
    return index;
  }

  /// Reports exactly the items appended, in their order. An exception of the source leaves the
  /// list unchanged.
  void AddRange(const std::shared_ptr<IEnumerable<T>>& pValues) override {
    if (!pValues) return;
    std::vector<T> items =
        TDeletionSafeEnumerator<T>::CreateEnumerable(pValues->GetEnumerator());
    AppendAndNotify(std::move(items));
  }

  void Insert(int32_t pIndex, T pValue) override {
    T reported = pValue;
    uint64_t sequence;
    {
      TWriteLock lock(fLock);
      CheckInsertIndex(pIndex);
      CheckRoomFor(1);
      fList.insert(fList.begin() + pIndex, std::move(pValue));
      UpdateCount();
      sequence = DrawSequence();
    }
    Notify(reported, TCollectionChangedAction::caAdded, sequence);
  }

  void InsertRange(int32_t pIndex, std::span<const T> pValues) override {
    uint64_t firstSequence = 0;
    {
      TWriteLock lock(fLock);
      CheckInsertIndex(pIndex);
      CheckRoomFor(pValues.size());
      fList.insert(fList.begin() + pIndex, pValues.begin(), pValues.end());
      UpdateCount();
      firstSequence = DrawSequences(pValues.size());
    }
    NotifyEach(pValues, TCollectionChangedAction::caAdded, firstSequence);
  }

  void Delete(int32_t pIndex) override {
    std::optional<T> removed;
    uint64_t sequence;
    {
      TWriteLock lock(fLock);
      CheckIndex(pIndex);
      removed.emplace(std::move(fList[static_cast<std::size_t>(pIndex)]));
      fList.erase(fList.begin() + pIndex);
      UpdateCount();
      sequence = DrawSequence();
    }
    Notify(*removed, TCollectionChangedAction::caRemoved, sequence);
  }

  /// The removed items are reported in list order, first item first. An index outside
  /// 0..Count-1 with items to remove raises and changes nothing.
  void DeleteRange(int32_t pIndex, int32_t pCount) override {
    std::vector<T> removed;
    uint64_t firstSequence = 0;
    {
      TWriteLock lock(fLock);
      const int64_t n = std::min<int64_t>(pCount, static_cast<int64_t>(fList.size()) - pIndex);
      if (n <= 0) return;
      CheckIndex(pIndex);
      auto first = fList.begin() + pIndex;
      auto last = first + static_cast<std::ptrdiff_t>(n);
      removed.assign(std::make_move_iterator(first), std::make_move_iterator(last));
      fList.erase(first, last);
      UpdateCount();
      firstSequence = DrawSequences(removed.size());
    }
    NotifyEach(std::span<const T>(removed), TCollectionChangedAction::caRemoved, firstSequence);
  }

  /// Removes every item, one removal report per item.
  void Clear() override { DeleteRange(0, kAll); }

  T First() const override {
    TReadLock lock(fLock);
    if (fList.empty()) RaiseIndexError(0, false);
    return fList.front();
  }

  T Last() const override {
    TReadLock lock(fLock);
    if (fList.empty()) RaiseIndexError(-1, false);
    return fList.back();
  }

  bool Contains(const T& pValue) const override { return IndexOf(pValue) >= 0; }

  int32_t IndexOf(const T& pValue) const override {
    TReadLock lock(fLock);
    return LockedIndexOf(pValue);
  }

  int32_t LastIndexOf(const T& pValue) const override {
    TReadLock lock(fLock);
    for (std::size_t i = fList.size(); i-- > 0;)
      if (Equal(fList[i], pValue)) return static_cast<int32_t>(i);
    return -1;
  }

  void Reverse() override {
    uint64_t sequence;
    {
      TWriteLock lock(fLock);
      std::reverse(fList.begin(), fList.end());
      sequence = DrawSequence();
    }
    Notify(T{}, TCollectionChangedAction::caReseted, sequence);
  }

  std::vector<T> ToArray() const override {
    TReadLock lock(fLock);
    return fList;
  }

  /// A new snapshot of the items on every call; later changes do not touch it.
  std::vector<T> GetEnumerableSnapshot() const { return ToArray(); }

  /// Sorts with pComparer, or the list's own comparer when it is empty, or T's < when the list
  /// has none (EArgumentNilException "pComparer" for a T without <). Reports nothing. The
  /// comparer runs under the lock.
  void Sort(const IComparer<T>& pComparer) override {
    TWriteLock lock(fLock);
    detail::SortWith(fList, pComparer ? pComparer : fComparer);
  }

  /// Empties the list, reporting every item as removed; the list stays usable.
  void Dispose() override { Clear(); }

protected:
  /// Reports one change. Called after the lock was released, on the changing thread; an
  /// exception reaches the caller of the change, which stays done, and the remaining reports of
  /// that call are not sent.
  virtual void Notify(const T& pItem, TCollectionChangedAction pAction, uint64_t pSequence) = 0;

  /// Draws the sequence number of one change; called under the exclusive lock.
  virtual uint64_t DrawSequence() { return fSequence.fetch_add(1, std::memory_order_relaxed) + 1; }

  /// Sets the atomic count from the list; call under the exclusive lock after changing fList.
  void UpdateCount() { fCount.store(static_cast<int32_t>(fList.size()), std::memory_order_release); }

  mutable TSlimReaderWriterLock fLock;
  std::vector<T> fList; // Guarded by fLock.

private:
  void AppendAndNotify(std::vector<T> pItems) {
    if (pItems.empty()) return;
    uint64_t firstSequence = 0;
    {
      TWriteLock lock(fLock);
      CheckRoomFor(pItems.size());
      fList.insert(fList.end(), pItems.begin(), pItems.end());
      UpdateCount();
      firstSequence = DrawSequences(pItems.size());
    }
    NotifyEach(std::span<const T>(pItems), TCollectionChangedAction::caAdded, firstSequence);
  }

  /// Draws pCount numbers; the first is returned, the rest follow it one by one. Under the
  /// exclusive lock.
  uint64_t DrawSequences(std::size_t pCount) {
    uint64_t first = 0;
    for (std::size_t i = 0; i < pCount; ++i) {
      uint64_t sequence = DrawSequence();
      if (i == 0) first = sequence;
    }
    return first;
  }

  void NotifyEach(std::span<const T> pItems, TCollectionChangedAction pAction, uint64_t pFirst) {
    uint64_t sequence = pFirst;
    for (const T& item : pItems) Notify(item, pAction, sequence++);
  }

  bool Equal(const T& pLeft, const T& pRight) const {
    if (fComparer) return !fComparer(pLeft, pRight) && !fComparer(pRight, pLeft);
    if constexpr (std::equality_comparable<T>)
      return pLeft == pRight;
    else
      throw EArgumentNilException("pComparer");
  }

  int32_t LockedIndexOf(const T& pValue) const {
    for (std::size_t i = 0; i < fList.size(); ++i)
      if (Equal(fList[i], pValue)) return static_cast<int32_t>(i);
    return -1;
  }

  void CheckIndex(int32_t pIndex) const {
    if (pIndex < 0 || static_cast<std::size_t>(pIndex) >= fList.size()) RaiseIndexError(pIndex, false);
  }
  void CheckInsertIndex(int32_t pIndex) const {
    if (pIndex < 0 || static_cast<std::size_t>(pIndex) > fList.size()) RaiseIndexError(pIndex, true);
  }
  /// Counts are 32-bit; refuse a change that would pass that.
  void CheckRoomFor(std::size_t pMore) const {
    if (pMore > static_cast<std::size_t>(kAll) - fList.size())
      throw EArgumentOutOfRangeException("Argument out of range");
  }

  /// "List index out of bounds (i).  TList<T> range is 0..n" or "...  TList<T> is empty".
  [[noreturn]] void RaiseIndexError(int64_t pIndex, bool pInsert) const {
    std::string message = "List index out of bounds (" + std::to_string(pIndex) + ")";
    if (pInsert)
      message += ".  TList<T> range is 0.." + std::to_string(fList.size());
    else if (fList.empty())
      message += ".  TList<T> is empty";
    else
      message += ".  TList<T> range is 0.." + std::to_string(fList.size() - 1);
    throw EArgumentOutOfRangeException(std::move(message));
  }

  const IComparer<T> fComparer;   // Set once by the constructor; may be empty.
  std::atomic<int32_t> fCount{0}; // Mirrors fList.size(); written under fLock.
  std::atomic<uint64_t> fSequence{0};
};

/// The concurrent list that reports its changes to one handler given at construction (or to
/// nobody). Dispose detaches the handler first, so the list reports nothing then or afterwards.
/// Thread-safe.
template <typename T> class TConcurrentList : public TBaseConcurrentList<T> {
  using TBase = TBaseConcurrentList<T>;

public:
  explicit TConcurrentList(TListChangeEvent<T> pOnChange) : TBase({}, 0), fOnChange(std::move(pOnChange)) {}
  TConcurrentList(IComparer<T> pComparer, int32_t pCapacity) : TBase(std::move(pComparer), pCapacity) {}
  ~TConcurrentList() override { Dispose(); }

  /// A list without handler. pComparer may be empty (T's == and <).
  static std::shared_ptr<IConcurrentList<T>> CreateList(IComparer<T> pComparer = {}, int32_t pCapacity = 0) {
    return std::make_shared<TConcurrentList<T>>(std::move(pComparer), pCapacity);
  }

  void Dispose() override {
    {
      std::lock_guard lock(fHandlerLock);
      fOnChange = nullptr;
    }
    TBase::Dispose();
  }

protected:
  /// Calls the handler, if any, on the calling thread.
  void Notify(const T& pItem, TCollectionChangedAction pAction, uint64_t pSequence) override {
    TListChangeEvent<T> handler;
    {
      std::lock_guard lock(fHandlerLock);
      handler = fOnChange;
    }
    if (handler) handler(pItem, pAction, pSequence);
  }

private:
  std::mutex fHandlerLock;
  TListChangeEvent<T> fOnChange; // Guarded by fHandlerLock.
};

/// The concurrent list whose changes go to an observer set: observers subscribe on the list
/// itself and receive tvoAdd, tvoRemove and, after Reverse, tvoFinished, each with the change's
/// sequence number (see IObserver). Dispose empties the list (observers get tvoRemove for every
/// item) and keeps the observers; GetObservable()->Dispose() unsubscribes them all. The list's
/// end empties it the same way. Thread-safe.
template <typename T>
class TObservableConcurrentList : public TBaseConcurrentList<T>, public IObservable<T> {
  using TBase = TBaseConcurrentList<T>;

public:
  explicit TObservableConcurrentList(IComparer<T> pComparer = {}, int32_t pCapacity = 0)
      : TBase(std::move(pComparer), pCapacity), fObservers(std::make_shared<TObservable<T>>()) {}
  ~TObservableConcurrentList() override { Dispose(); }

  static std::shared_ptr<IConcurrentList<T>> CreateList(IComparer<T> pComparer = {}, int32_t pCapacity = 0) {
    return std::make_shared<TObservableConcurrentList<T>>(std::move(pComparer), pCapacity);
  }

  void Dispose() override { TBase::Dispose(); }

  // IObservable<T>, forwarded to the observer set.
  void Subscribe(const std::shared_ptr<IObserver<T>>& pObserver) override { fObservers->Subscribe(pObserver); }
  void Unsubscribe(const std::shared_ptr<IObserver<T>>& pObserver) override { fObservers->Unsubscribe(pObserver); }
  uint64_t ReserveSequence() override { return fObservers->ReserveSequence(); }
  void NotifyObservers(const T& pValue, TElementOperation pOperation) override {
    fObservers->NotifyObservers(pValue, pOperation);
  }
  void NotifyObservers(const T& pValue, TElementOperation pOperation, uint64_t pSequence) override {
    fObservers->NotifyObservers(pValue, pOperation, pSequence);
  }

  /// The observer set itself.
  std::shared_ptr<IObservable<T>> GetObservable() const { return fObservers; }

protected:
  void Notify(const T& pItem, TCollectionChangedAction pAction, uint64_t pSequence) override {
    fObservers->NotifyObservers(pItem, CollectionActionToElementOperation(pAction), pSequence);
  }
  /// The list's changes and direct notifications draw from one counter.
  uint64_t DrawSequence() override { return fObservers->ReserveSequence(); }

private:
  const std::shared_ptr<TObservable<T>> fObservers;
};

} // namespace norvane
