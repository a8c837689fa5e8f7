// The program's own enumeration interfaces and the one enumerator that every
// thread-safe container hands out: TDeletionSafeEnumerator copies the
// elements once (while the container holds its shared lock) and then walks
// only its copy, so the container may change, even drop the element being
// looked at, while a caller enumerates it.
#pragma once

#include "concurrency/Interfaces.h"
#include "platform/Exceptions.h"
#include "platform/Guid.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace norvane {

template <typename T> class IEnumerator;

/// Something that hands out enumerators over its elements.
template <typename T> class IEnumerable {
public:
  static constexpr TGuid IID{"{35333436-B8D4-4695-A297-5B217CC7B69E}"};
  virtual ~IEnumerable() = default;
  /// A new enumerator, or the object itself when it is an enumerator.
  virtual std::shared_ptr<IEnumerator<T>> GetEnumerator() = 0;
};

/// A position in a sequence. It starts before the first element; MoveNext
/// steps on and says whether an element is there. An enumerator is itself
/// enumerable and hands out itself. One consumer at a time.
template <typename T> class IEnumerator : public IEnumerable<T> {
public:
  static constexpr TGuid IID{"{2CAAEE48-2305-4C55-AF7D-A182149CD7D3}"};
  /// The element at the position; the default value of T before the first.
  virtual T GetCurrent() const = 0;
  virtual bool MoveNext() = 0;
  /// Reads GetCurrent.
  T Current() const { return GetCurrent(); }
};

/// The ordering a sort takes: true when the first argument goes before the
/// second (a strict weak order). Empty means the default order of T.
template <typename T> using IComparer = std::function<bool(const T&, const T&)>;

/// Something whose elements can be put in the order of a comparer.
template <typename T> class ISortable {
public:
  static constexpr TGuid IID{"{53409F3F-F740-443A-A519-7AE83960A88B}"};
  virtual ~ISortable() = default;
  /// Sorts with pComparer, or with the default order of T when it is empty
  /// (EArgumentNilException for a T without one).
  virtual void Sort(const IComparer<T>& pComparer) = 0;
};

/// The key/value pair that dictionaries enumerate.
template <typename K, typename V> struct TPair {
  K Key{};
  V Value{};

  TPair() = default;
  TPair(K pKey, V pValue) : Key(std::move(pKey)), Value(std::move(pValue)) {}
  template <typename K2, typename V2>
  TPair(const std::pair<K2, V2>& pPair) : Key(pPair.first), Value(pPair.second) {}

  bool operator==(const TPair&) const = default;
  auto operator<=>(const TPair&) const = default;
};

namespace detail {
/// Sorts with a comparer, or with operator< when the comparer is empty.
template <typename T> void SortWith(std::vector<T>& pItems, const IComparer<T>& pComparer) {
  if (pComparer) {
    std::stable_sort(pItems.begin(), pItems.end(), pComparer);
    return;
  }
  if constexpr (requires(const T& a, const T& b) {
                  { a < b } -> std::convertible_to<bool>;
                }) {
    std::stable_sort(pItems.begin(), pItems.end(), std::less<>());
  } else {
    throw EArgumentNilException("pComparer");
  }
}
} // namespace detail

/// The enumerator of every concurrent container: a private copy of the
/// elements, taken once when it is made, walked without any lock. Elements
/// it holds stay alive while it lives, whatever the container does.
/// After the last element MoveNext returns false and goes back before the
/// first, so the next MoveNext starts again. Not thread-safe: one consumer
/// at a time. Made through Create only (it hands itself out as shared_ptr).
template <typename T>
class TDeletionSafeEnumerator final
    : public ISortable<T>,
      public IEnumerator<T>,
      public std::enable_shared_from_this<TDeletionSafeEnumerator<T>> {
  struct TKey {
    explicit TKey() = default;
  };

public:
  using TPtr = std::shared_ptr<TDeletionSafeEnumerator<T>>;

  /// Takes over an already made copy (the containers build it under their
  /// lock and move it in).
  TDeletionSafeEnumerator(TKey, std::vector<T> pItems) : fToEnumerate(std::move(pItems)) {}

  /// An enumerator over the given elements, in their order.
  static TPtr Create(std::vector<T> pItems) {
    return std::make_shared<TDeletionSafeEnumerator<T>>(TKey{}, std::move(pItems));
  }
  static TPtr Create(std::initializer_list<T> pItems) { return Create(std::vector<T>(pItems)); }
  static TPtr Create(std::span<const T> pItems) {
    return Create(std::vector<T>(pItems.begin(), pItems.end()));
  }
  /// Copies any range (a container of the standard library, a map's pairs
  /// into TPair). An exception from the source propagates; nothing is kept.
  template <std::ranges::input_range R>
  requires(!std::is_same_v<std::remove_cvref_t<R>, std::vector<T>> &&
           std::is_constructible_v<T, std::ranges::range_reference_t<R>>) static TPtr
      Create(R&& pRange) {
    std::vector<T> items;
    if constexpr (std::ranges::sized_range<R>)
      items.reserve(std::ranges::size(pRange));
    for (auto&& element : pRange)
      items.emplace_back(element);
    return Create(std::move(items));
  }
  /// Consumes pSource from its current position to its end. Null gives an
  /// empty enumerator.
  static TPtr Create(const std::shared_ptr<IEnumerator<T>>& pSource) {
    return Create(CreateEnumerable(pSource));
  }
  /// Enumerates what pSource's enumerator yields. Null gives an empty one.
  static TPtr Create(const std::shared_ptr<IEnumerable<T>>& pSource) {
    if (!pSource)
      return Create(std::vector<T>());
    return Create(pSource->GetEnumerator());
  }

  /// Any object held through one of the two interfaces (an enumerator is
  /// consumed from its position, an enumerable asked for an enumerator).
  template <typename U>
  requires std::derived_from<U, IEnumerable<T>>
  static TPtr Create(const std::shared_ptr<U>& pSource) {
    if constexpr (std::derived_from<U, IEnumerator<T>>)
      return Create(std::shared_ptr<IEnumerator<T>>(pSource));
    else
      return Create(std::shared_ptr<IEnumerable<T>>(pSource));
  }

  /// The elements that pSource yields from its position on, as a new list
  /// the caller owns. Null gives an empty list.
  static std::vector<T> CreateEnumerable(const std::shared_ptr<IEnumerator<T>>& pSource) {
    std::vector<T> items;
    if (!pSource)
      return items;
    std::shared_ptr<IEnumerator<T>> enumerator = pSource->GetEnumerator();
    while (enumerator->MoveNext())
      items.push_back(enumerator->GetCurrent());
    return items;
  }

  /// Sorts the copy; the position stays.
  void Sort(const IComparer<T>& pComparer) override { detail::SortWith(fToEnumerate, pComparer); }

  T GetCurrent() const override {
    if (fCurrentSubObjectIndex < 0)
      return T{};
    return fToEnumerate[static_cast<size_t>(fCurrentSubObjectIndex)];
  }

  bool MoveNext() override {
    ++fCurrentSubObjectIndex;
    if (static_cast<size_t>(fCurrentSubObjectIndex) < fToEnumerate.size())
      return true;
    Reset();
    return false;
  }

  /// The enumerator itself: two loops over it share one position.
  std::shared_ptr<IEnumerator<T>> GetEnumerator() override { return this->shared_from_this(); }

  /// Back before the first element.
  void Reset() { fCurrentSubObjectIndex = -1; }

  /// How many elements were copied.
  size_t GetCount() const { return fToEnumerate.size(); }

private:
  std::vector<T> fToEnumerate;
  int64_t fCurrentSubObjectIndex = -1;
};

/// Base for an enumerator written as a class with two operations: the
/// element at the position and the step to the next. Hold it through
/// shared_ptr (made with std::make_shared); GetEnumerator hands out itself.
template <typename T>
class TEnumeratorIntf : public IEnumerator<T>,
                        public std::enable_shared_from_this<TEnumeratorIntf<T>> {
public:
  T GetCurrent() const override { return DoGetCurrent(); }
  bool MoveNext() override { return DoMoveNext(); }
  std::shared_ptr<IEnumerator<T>> GetEnumerator() override { return this->shared_from_this(); }

protected:
  virtual T DoGetCurrent() const = 0;
  virtual bool DoMoveNext() = 0;
};

/// Calls pAction for every element that pEnumerator yields from its
/// position on. A null enumerator yields nothing.
template <typename T, typename F>
void ForEach(const std::shared_ptr<IEnumerator<T>>& pEnumerator, F&& pAction) {
  if (!pEnumerator)
    return;
  while (pEnumerator->MoveNext())
    pAction(pEnumerator->GetCurrent());
}

} // namespace norvane
