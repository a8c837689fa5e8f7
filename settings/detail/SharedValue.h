// TSharedValue: the storage of a settings value that worker threads read
// while the GUI thread may change it (the query parser's MatchNormalizedText,
// the index-server address a search reads on its own thread, the thread
// count a rescan reads on a pool thread). A value that fits a lock-free atomic
// is an atomic; any other (a text, a list, a record, a shared object) is
// copied in and out under a lock of its own, so a reader always gets one
// whole value and never sees one half written.
#pragma once

#include <atomic>
#include <mutex>
#include <type_traits>
#include <utility>

namespace norvane::detail {

/// Whether T is kept in a lock-free atomic (std::atomic<T> is asked only
/// for trivially copyable types; it refuses any other).
template <typename T, bool = std::is_trivially_copyable_v<T>>
struct TLockFreeValue : std::false_type {};
template <typename T>
struct TLockFreeValue<T, true> : std::bool_constant<std::atomic<T>::is_always_lock_free> {};

/// One value, read and written whole. Thread-safe.
template <typename T, bool = TLockFreeValue<T>::value> class TSharedValue {
public:
  TSharedValue() = default;
  TSharedValue(T pValue) : fValue(std::move(pValue)) {}
  TSharedValue(const TSharedValue&) = delete;
  TSharedValue& operator=(const TSharedValue&) = delete;
  TSharedValue& operator=(T pValue) {
    Store(std::move(pValue));
    return *this;
  }

  T Load() const {
    std::lock_guard lock(fLock);
    return fValue;
  }
  void Store(T pValue) {
    std::lock_guard lock(fLock);
    fValue = std::move(pValue);
  }
  /// Stores pValue; true when it differs from the value it replaced.
  bool Change(T pValue) {
    std::lock_guard lock(fLock);
    if (fValue == pValue)
      return false;
    fValue = std::move(pValue);
    return true;
  }

private:
  mutable std::mutex fLock;
  T fValue{}; // Guarded by fLock.
};

template <typename T> class TSharedValue<T, true> {
public:
  TSharedValue() = default;
  TSharedValue(T pValue) : fValue(pValue) {}
  TSharedValue(const TSharedValue&) = delete;
  TSharedValue& operator=(const TSharedValue&) = delete;
  TSharedValue& operator=(T pValue) {
    Store(pValue);
    return *this;
  }

  T Load() const { return fValue.load(std::memory_order_acquire); }
  void Store(T pValue) { fValue.store(pValue, std::memory_order_release); }
  bool Change(T pValue) { return !(fValue.exchange(pValue, std::memory_order_acq_rel) == pValue); }

private:
  std::atomic<T> fValue{};
};

} // namespace norvane::detail
