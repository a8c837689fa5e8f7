// The update queue, which collects changes reported on any thread for a consumer that applies them
// in batches, and the circular list of fixed slots through which the NTFS reader cycles its buffers.
#pragma once

#include "concurrency/Interfaces.h"
#include "concurrency/ThreadUtils.h"
#include "platform/Exceptions.h"
#include "platform/Guid.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace norvane {

/// One queued change: what happened to an item and where it came in the order of arrival.
template <typename T> struct TUpdate {
  TElementOperation Operation = TElementOperation::tvoInvalid;
  T Item{};
  /// Order of the change: the number its source gave it, else the queue's own count of arrivals
  /// (increasing across batches).
  uint64_t Sequence = 0;
};

/// Everything a queue collected between two extractions, kept in the order of arrival. The
/// caller owns it; the queue never touches it again. Not thread-safe (one consumer).
///
/// The batch is one ordered list rather than one list per operation: a consumer that applied the
/// adds first and the removals second would turn "remove X, add X" into a vanished row and
/// "add X, remove X" into a ghost row. Applying Entries() in order, or Coalesced(), gives the
/// same final state as applying the changes one by one as they happened.
template <typename T> class TUpdateBatch {
public:
  TUpdateBatch() = default;
  explicit TUpdateBatch(std::vector<TUpdate<T>> pEntries) : fEntries(std::move(pEntries)) {}

  /// Every change in the order of arrival (ascending Sequence).
  const std::vector<TUpdate<T>>& Entries() const noexcept { return fEntries; }
  std::size_t Count() const noexcept { return fEntries.size(); }
  bool IsEmpty() const noexcept { return fEntries.empty(); }

  /// The items queued under one operation, in the order of arrival; an item queued twice is
  /// there twice. Empty for an operation that received nothing. For consumers that queue a
  /// single operation (only adds); a consumer of mixed operations uses Entries() or Coalesced().
  std::vector<T> Items(TElementOperation pOperation) const {
    std::vector<T> result;
    for (const TUpdate<T>& entry : fEntries)
      if (entry.Operation == pOperation) result.push_back(entry.Item);
    return result;
  }

  /// Like Items(), but moves the items out of the batch, which then no longer holds them.
  std::vector<T> ExtractItems(TElementOperation pOperation) {
    std::vector<T> result;
    std::vector<TUpdate<T>> rest;
    rest.reserve(fEntries.size());
    for (TUpdate<T>& entry : fEntries) {
      if (entry.Operation == pOperation)
        result.push_back(std::move(entry.Item));
      else
        rest.push_back(std::move(entry));
    }
    fEntries = std::move(rest);
    return result;
  }

  /// The batch with one change per item (items are the same when pKeyOf gives equal keys; the
  /// key type needs std::hash and ==). The surviving change of an item takes the place and the
  /// item value of the item's last change; its operation is that of the item's last tvoAdd or
  /// tvoRemove, or tvoChanged when the batch has only changes for it. tvoFinished and
  /// tvoInvalid entries are kept as they are, in place.
  ///
  /// The result gives the same final state as the full batch for a consumer whose tvoAdd makes
  /// an item present with the given state (also when it already is), whose tvoRemove of an
  /// absent item does nothing, and whose tvoChanged updates a present item.
  template <typename KeyOf = std::identity>
  std::vector<TUpdate<T>> Coalesced(KeyOf pKeyOf = {}) const {
    using TKey = std::decay_t<std::invoke_result_t<KeyOf&, const T&>>;
    struct TNet {
      std::size_t LastIndex;
      TElementOperation Operation;
    };
    std::unordered_map<TKey, TNet> net;
    for (std::size_t i = 0; i < fEntries.size(); ++i) {
      const TUpdate<T>& entry = fEntries[i];
      if (!IsItemOperation(entry.Operation)) continue;
      auto [it, inserted] = net.try_emplace(std::invoke(pKeyOf, entry.Item), TNet{i, entry.Operation});
      if (inserted) continue;
      it->second.LastIndex = i;
      // A change of an item that is added or removed in the same batch is covered by that.
      if (entry.Operation != TElementOperation::tvoChanged) it->second.Operation = entry.Operation;
    }
    std::vector<TUpdate<T>> result;
    result.reserve(fEntries.size());
    for (std::size_t i = 0; i < fEntries.size(); ++i) {
      const TUpdate<T>& entry = fEntries[i];
      if (!IsItemOperation(entry.Operation)) {
        result.push_back(entry);
        continue;
      }
      const TNet& itemNet = net.find(std::invoke(pKeyOf, entry.Item))->second;
      if (itemNet.LastIndex != i) continue;
      TUpdate<T> survivor = entry;
      survivor.Operation = itemNet.Operation;
      result.push_back(std::move(survivor));
    }
    return result;
  }

private:
  static bool IsItemOperation(TElementOperation pOperation) noexcept {
    return pOperation == TElementOperation::tvoAdd || pOperation == TElementOperation::tvoRemove ||
           pOperation == TElementOperation::tvoChanged;
  }

  std::vector<TUpdate<T>> fEntries;
};

/// Collects changes (an item and the operation that happened to it) for a consumer that applies
/// them in batches, usually paired with an update aggregator that runs the consumer's drain.
template <typename T> class IUpdateQueue {
public:
  /// One identifier for every element type.
  static constexpr TGuid IID{"{26232A3A-C07A-42F6-B439-05400ED0E58E}"};
  virtual ~IUpdateQueue() = default;
  /// Queues a change. Nothing is merged: an item queued twice is in the next batch twice.
  /// Thread-safe.
  virtual void Add(TElementOperation pOperation, T pItem) = 0;
  /// Queues a change under a sequence number given by its source (the number an observer was
  /// notified with), so that the next batch holds it in the order of the changes even when
  /// notifications of several threads arrived in another order. A change that arrives after its
  /// batch was extracted is in the next batch: a consumer that must tolerate that keeps, per
  /// item, the highest number it applied and skips lower ones. Thread-safe.
  virtual void Add(TElementOperation pOperation, T pItem, uint64_t pSequence) = 0;
  /// Queues changes that carry their source's numbers, as one Add each, in one step (a search
  /// hands over thousands at a time). Thread-safe.
  virtual void AddUpdates(std::vector<TUpdate<T>> pUpdates) {
    for (TUpdate<T>& update : pUpdates) Add(update.Operation, std::move(update.Item), update.Sequence);
  }
  /// Hands over everything queued so far and starts a fresh batch. Every change is in exactly
  /// one batch. Thread-safe.
  virtual TUpdateBatch<T> ExtractUpdates() = 0;
  /// Drops everything queued so far; batches extracted earlier keep their changes. Thread-safe.
  virtual void Clear() = 0;
};

/// The update queue. Producers on any thread add; one or more consumers extract. It sends no
/// notification and starts nothing. Thread-safe; no foreign code runs under its lock.
template <typename T> class TUpdateQueue : public IUpdateQueue<T> {
public:
  TUpdateQueue() = default;

  void Add(TElementOperation pOperation, T pItem) override {
    TWriteLock lock(fLock);
    fPending.push_back(TUpdate<T>{pOperation, std::move(pItem), fNextSequence++});
  }

  void Add(TElementOperation pOperation, T pItem, uint64_t pSequence) override {
    TWriteLock lock(fLock);
    fPending.push_back(TUpdate<T>{pOperation, std::move(pItem), pSequence});
    // Changes queued without a number afterwards still come after this one.
    if (pSequence >= fNextSequence) fNextSequence = pSequence + 1;
  }

  void AddUpdates(std::vector<TUpdate<T>> pUpdates) override {
    if (pUpdates.empty()) return;
    uint64_t last = 0;
    for (const TUpdate<T>& update : pUpdates) last = std::max(last, update.Sequence);
    TWriteLock lock(fLock);
    if (fPending.empty())
      fPending.swap(pUpdates);
    else
      fPending.insert(fPending.end(), std::make_move_iterator(pUpdates.begin()),
                      std::make_move_iterator(pUpdates.end()));
    if (last >= fNextSequence) fNextSequence = last + 1;
  }

  /// Swaps the pending list out under the lock instead of copying it, so producers are held up
  /// only for the swap.
  TUpdateBatch<T> ExtractUpdates() override {
    std::vector<TUpdate<T>> taken;
    {
      TWriteLock lock(fLock);
      taken.swap(fPending);
    }
    // Numbered changes may have arrived out of order; the sort runs outside the lock.
    auto bySequence = [](const TUpdate<T>& pLeft, const TUpdate<T>& pRight) {
      return pLeft.Sequence < pRight.Sequence;
    };
    if (!std::is_sorted(taken.begin(), taken.end(), bySequence))
      std::stable_sort(taken.begin(), taken.end(), bySequence);
    return TUpdateBatch<T>(std::move(taken));
  }

  void Clear() override {
    std::vector<TUpdate<T>> dropped;
    {
      TWriteLock lock(fLock);
      dropped.swap(fPending);
    }
    // The items are released here, outside the lock: their destructors are foreign code.
  }

private:
  TSlimReaderWriterLock fLock;
  std::vector<TUpdate<T>> fPending; // Guarded by fLock (exclusive only).
  uint64_t fNextSequence = 1;       // Guarded by fLock.
};

/// A ring of a fixed number of slots with a current position. Its owner fills every slot once
/// (Add, MoveNext until IsFull) and then cycles through them with Current and MoveNext. The count
/// is additions minus uses; it does not record which slots are occupied. Not thread-safe: its
/// owner uses it from one thread.
template <typename T> class TCircularList {
public:
  /// A ring of pSize empty slots, position 0, count 0. Raises EArgumentOutOfRangeException
  /// ("Argument out of range") for a negative size.
  explicit TCircularList(int32_t pSize) { SetCapacity(pSize); }
  TCircularList(const TCircularList&) = delete;
  TCircularList& operator=(const TCircularList&) = delete;
  virtual ~TCircularList() { Clear(); }

  /// The value of the current slot. Raises EArgumentOutOfRangeException ("Argument out of
  /// range") when the position lies outside the slots (after the capacity was lowered or the
  /// ring cleared).
  const T& Current() const {
    CheckPosition();
    return fItems[static_cast<std::size_t>(fCurrent)];
  }
  T& Current() {
    CheckPosition();
    return fItems[static_cast<std::size_t>(fCurrent)];
  }
  int32_t Count() const noexcept { return fCount; }
  int32_t CurrentIndex() const noexcept { return fCurrent; }
  int32_t Capacity() const noexcept { return static_cast<int32_t>(fItems.size()); }

  /// Resizes the slot array: new slots are empty, slots beyond the new length are released, the
  /// position stays. Raises EArgumentOutOfRangeException ("Argument out of range") when pCapacity
  /// is below Count (or negative); the ring is then unchanged.
  void SetCapacity(int32_t pCapacity) {
    if (pCapacity < fCount || pCapacity < 0) throw EArgumentOutOfRangeException("Argument out of range");
    fItems.resize(static_cast<std::size_t>(pCapacity));
  }

  /// Stores pValue in the current slot (replacing what it held) and counts it; the position does
  /// not move. Raises EInvalidOperation ("Capacity exceeded!") on a full ring, changing nothing.
  void Add(T pValue) {
    if (IsFull()) throw EInvalidOperation("Capacity exceeded!");
    CheckPosition();
    fItems[static_cast<std::size_t>(fCurrent)] = std::move(pValue);
    ++fCount;
  }

  /// Advances the position by one, from the last slot back to slot 0. Does nothing on a ring
  /// without slots.
  void MoveNext() noexcept {
    if (fItems.empty()) return;
    fCurrent = (fCurrent + 1 >= Capacity()) ? 0 : fCurrent + 1;
  }

  bool IsFull() const noexcept { return fCount >= Capacity(); }

  /// Uncounts the current slot and returns its value; the slot keeps the value and the position
  /// does not move. Raises EInvalidOperation ("No slot is in use.") when the count is 0, so the
  /// count never becomes negative.
  T UseCurrent() {
    if (fCount <= 0) throw EInvalidOperation("No slot is in use.");
    CheckPosition();
    --fCount;
    return fItems[static_cast<std::size_t>(fCurrent)];
  }

  /// Sets the position. Raises EArgumentOutOfRangeException ("Argument out of range") for an
  /// index outside 0..Capacity-1, keeping the position.
  void SetCurrent(int32_t pIndex) {
    if (pIndex < 0 || pIndex >= Capacity()) throw EArgumentOutOfRangeException("Argument out of range");
    fCurrent = pIndex;
  }

  /// Releases every slot, leaving the capacity at 0; count and position stay. Meant for the end
  /// of the ring's life.
  void Clear() noexcept {
    std::vector<T> released;
    released.swap(fItems);
  }

private:
  void CheckPosition() const {
    if (fCurrent < 0 || fCurrent >= Capacity()) throw EArgumentOutOfRangeException("Argument out of range");
  }

  int32_t fCount = 0;
  std::vector<T> fItems;
  int32_t fCurrent = 0;
};

} // namespace norvane
