// The program's observer pattern: a thread-safe hash set, and the observable
// built on it that tells its subscribed observers of each change (a value and
// the operation done to it). Observable containers hold one of these as
// their observer set.
#pragma once

#include "concurrency/Core.h"
#include "concurrency/GenericsEnumerator.h"
#include "concurrency/Interfaces.h"
#include "concurrency/ThreadUtils.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/Guid.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

namespace norvane {

/// A set of values.
template <typename T> class ISimpleSet : public IEnumerable<T> {
public:
  static constexpr TGuid IID{"{F5B70819-B949-4046-9C0A-DA88120C4922}"};
  /// Inserts the value; true when it was not there yet.
  virtual bool Add(const T& pValue) = 0;
  /// Removes the value; true when it was there (an absent value is no error).
  virtual bool Remove(const T& pValue) = 0;
  virtual bool Contains(const T& pValue) const = 0;
};

/// Is told of changes to values of type T.
///
/// Order: every notification of one observable carries a sequence number.
/// For the changes of one container the numbers increase in the order in
/// which the changes were made (the container draws the number while it
/// still holds its lock). Notifications of changes made on different
/// threads may arrive in another order, and may arrive concurrently; an
/// observer that applies changes in batches orders them by the number (for
/// one value, the highest number is its latest operation).
template <typename T> class IObserver {
public:
  static constexpr TGuid IID{"{2A75EA59-84D8-48C8-8849-C97C59DE8C2A}"};
  virtual ~IObserver() = default;
  /// The reaction to one change. Called on the thread that made the change,
  /// with no lock of the observable held; it may subscribe, unsubscribe and
  /// change the container. An observer that needs the GUI thread marshals
  /// the call itself.
  virtual void UpdateElement(const T& pValue, TElementOperation pOperation) = 0;
  /// The same with the notification's sequence number. Observers that need
  /// the order of the changes override this one; by default it forwards to
  /// UpdateElement.
  virtual void UpdateElementInSequence(const T& pValue, TElementOperation pOperation,
                                       uint64_t pSequence) {
    (void)pSequence;
    UpdateElement(pValue, pOperation);
  }
};

/// A source of change notifications that observers subscribe to.
/// Thread-safe.
template <typename T> class IObservable : public virtual IDisposable {
public:
  static constexpr TGuid IID{"{4D40387F-CE82-4086-864F-A6421BBBA742}"};
  /// Observers are held by a counted reference until they unsubscribe or
  /// the observable is disposed; identity is that of the reference.
  /// EArgumentNilException for a null observer.
  virtual void Subscribe(const std::shared_ptr<IObserver<T>>& pObserver) = 0;
  virtual void Unsubscribe(const std::shared_ptr<IObserver<T>>& pObserver) = 0;
  /// Draws the next sequence number. A container calls this while it holds
  /// the lock under which it made the change, then notifies with the number
  /// after releasing the lock.
  virtual uint64_t ReserveSequence() = 0;
  /// Calls every observer subscribed now, with a newly drawn number.
  virtual void NotifyObservers(const T& pValue, TElementOperation pOperation) = 0;
  /// Calls every observer subscribed now, with a number drawn before.
  virtual void NotifyObservers(const T& pValue, TElementOperation pOperation,
                               uint64_t pSequence) = 0;
};

/// A thread-safe hash set. Reading operations take the lock shared,
/// changing ones exclusively; enumeration walks a copy. Values that leave
/// the set are released after the lock is released. Dispose empties it and
/// it stays usable. Thread-safe.
template <typename T, typename THash = std::hash<T>, typename TEqual = std::equal_to<T>>
class TConcurrentHashSet : public TDisposableObject, public ISimpleSet<T> {
public:
  TConcurrentHashSet() { fHashSet.reserve(8); }
  TConcurrentHashSet(const TConcurrentHashSet&) = delete;
  TConcurrentHashSet& operator=(const TConcurrentHashSet&) = delete;

  bool Add(const T& pValue) override {
    TWriteLock lock(fLock);
    bool added = fHashSet.insert(pValue).second;
    fCount.store(fHashSet.size(), std::memory_order_release);
    return added;
  }

  bool Remove(const T& pValue) override {
    typename TSet::node_type removed; // released after the lock
    TWriteLock lock(fLock);
    removed = fHashSet.extract(pValue);
    fCount.store(fHashSet.size(), std::memory_order_release);
    return !removed.empty();
  }

  bool Contains(const T& pValue) const override {
    TReadLock lock(fLock);
    return fHashSet.contains(pValue);
  }

  /// An enumerator over the set as it is now.
  std::shared_ptr<IEnumerator<T>> GetEnumerator() override {
    return TDeletionSafeEnumerator<T>::Create(ToArray());
  }

  /// A copy of the elements, in no defined order.
  std::vector<T> ToArray() const {
    TReadLock lock(fLock);
    return std::vector<T>(fHashSet.begin(), fHashSet.end());
  }

  /// The number of elements; may be stale by the time the caller uses it.
  size_t GetCount() const { return fCount.load(std::memory_order_acquire); }

  /// Removes every element. The set stays usable.
  void Dispose() override {
    TSet removed; // released after the lock
    TWriteLock lock(fLock);
    removed.swap(fHashSet);
    fHashSet.reserve(8);
    fCount.store(0, std::memory_order_release);
  }

private:
  using TSet = std::unordered_set<T, THash, TEqual>;
  mutable TSlimReaderWriterLock fLock;
  TSet fHashSet; // Guarded by fLock.
  std::atomic<size_t> fCount{0};
};

/// The observer set of the program: subscribed observers are kept in a
/// concurrent hash set and called over a copy of it, with no lock held, in
/// no defined order. An observer that raises is reported to the
/// application's exception handler and the others are still called.
/// An observer removed during a notification still gets that notification;
/// one added during it gets only later ones. Thread-safe.
template <typename T>
class TObservable : public TConcurrentHashSet<std::shared_ptr<IObserver<T>>>,
                    public IObservable<T> {
  using TBase = TConcurrentHashSet<std::shared_ptr<IObserver<T>>>;

public:
  void Subscribe(const std::shared_ptr<IObserver<T>>& pObserver) override {
    if (!pObserver)
      throw EArgumentNilException("pObserver");
    TBase::Add(pObserver);
  }

  void Unsubscribe(const std::shared_ptr<IObserver<T>>& pObserver) override {
    TBase::Remove(pObserver);
  }

  uint64_t ReserveSequence() override {
    return fSequence.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  /// Reserves pCount consecutive numbers at once (a run of changes told
  /// together); answers the first. Numbers drawn meanwhile on other threads
  /// fall before or after the whole run.
  uint64_t ReserveSequences(uint64_t pCount) {
    return fSequence.fetch_add(pCount, std::memory_order_relaxed) + 1;
  }

  void NotifyObservers(const T& pValue, TElementOperation pOperation) override {
    NotifyObservers(pValue, pOperation, ReserveSequence());
  }

  void NotifyObservers(const T& pValue, TElementOperation pOperation, uint64_t pSequence) override {
    if (TBase::GetCount() == 0)
      return;
    std::vector<std::shared_ptr<IObserver<T>>> observers = TBase::ToArray();
    for (const std::shared_ptr<IObserver<T>>& observer : observers) {
      try {
        observer->UpdateElementInSequence(pValue, pOperation, pSequence);
      } catch (...) {
        HandleApplicationException(std::current_exception(), "TObservable.NotifyObservers");
      }
    }
  }

  void Dispose() override { TBase::Dispose(); }

private:
  std::atomic<uint64_t> fSequence{0};
};

/// An observer that calls a function: for observers that are not classes
/// of their own. The function gets value, operation and sequence number.
template <typename T> class TFunctionObserver : public IObserver<T> {
public:
  using TFunction = std::function<void(const T&, TElementOperation, uint64_t)>;
  explicit TFunctionObserver(TFunction pFunction) : fFunction(std::move(pFunction)) {}

  void UpdateElement(const T& pValue, TElementOperation pOperation) override {
    fFunction(pValue, pOperation, 0);
  }
  void UpdateElementInSequence(const T& pValue, TElementOperation pOperation,
                               uint64_t pSequence) override {
    fFunction(pValue, pOperation, pSequence);
  }

  /// A new observer over pFunction.
  static std::shared_ptr<IObserver<T>> Create(TFunction pFunction) {
    return std::make_shared<TFunctionObserver<T>>(std::move(pFunction));
  }

private:
  TFunction fFunction;
};

} // namespace norvane
