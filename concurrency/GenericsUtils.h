// Small generic helpers the containers and their users share: whether two
// interface references denote one object, a cancellation indicator that keeps
// another object alive, and the mapping of the collections' change actions
// onto the program's change operations.
#pragma once

#include "concurrency/Core.h"
#include "concurrency/Interfaces.h"
#include "concurrency/ThreadingWorkItems.h"
#include "platform/Enums.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>

namespace norvane {

/// The change action of a collection, as its change events report it. The
/// program's lists send caAdded, caRemoved and caReseted.
enum class TCollectionChangedAction : uint8_t {
  caAdded = 0,
  caRemoved = 1,
  caExtracted = 2,
  caReplaced = 3,
  caMoved = 4,
  caReseted = 5,
  caChanged = 6,
};

inline std::string_view EnumTypeName(TCollectionChangedAction) {
  return "TCollectionChangedAction";
}
inline std::string_view EnumIdentifier(TCollectionChangedAction pValue) {
  switch (pValue) {
  case TCollectionChangedAction::caAdded:
    return "caAdded";
  case TCollectionChangedAction::caRemoved:
    return "caRemoved";
  case TCollectionChangedAction::caExtracted:
    return "caExtracted";
  case TCollectionChangedAction::caReplaced:
    return "caReplaced";
  case TCollectionChangedAction::caMoved:
    return "caMoved";
  case TCollectionChangedAction::caReseted:
    return "caReseted";
  case TCollectionChangedAction::caChanged:
    return "caChanged";
  }
  return {};
}

/// The change operation observers receive for a collection's change action:
/// added -> tvoAdd, removed or extracted -> tvoRemove, replaced or changed ->
/// tvoChanged, reset -> tvoFinished; moved and any value outside the
/// enumeration -> tvoInvalid. Thread-safe.
constexpr TElementOperation CollectionActionToElementOperation(TCollectionChangedAction pAction) {
  switch (pAction) {
  case TCollectionChangedAction::caAdded:
    return TElementOperation::tvoAdd;
  case TCollectionChangedAction::caRemoved:
  case TCollectionChangedAction::caExtracted:
    return TElementOperation::tvoRemove;
  case TCollectionChangedAction::caReplaced:
  case TCollectionChangedAction::caChanged:
    return TElementOperation::tvoChanged;
  case TCollectionChangedAction::caReseted:
    return TElementOperation::tvoFinished;
  case TCollectionChangedAction::caMoved:
    break;
  }
  return TElementOperation::tvoInvalid;
}

/// Static helpers over interface references.
class TGenerics {
public:
  TGenerics() = delete;

  /// True when both references denote the same object, also when they were
  /// obtained through different interfaces of it (the identity is the most
  /// derived object). Two null references are the same; a null and a
  /// non-null one are not. Thread-safe.
  template <typename A, typename B>
  static bool IsSameObject(const std::shared_ptr<A>& pObject1, const std::shared_ptr<B>& pObject2) {
    return IsSameObject(pObject1.get(), pObject2.get());
  }
  template <typename A, typename B> static bool IsSameObject(const A* pObject1, const B* pObject2) {
    return Identity(pObject1) == Identity(pObject2);
  }

private:
  template <typename T> static const void* Identity(const T* pObject) {
    if (!pObject)
      return nullptr;
    if constexpr (std::is_polymorphic_v<T>)
      return dynamic_cast<const void*>(pObject);
    else
      return static_cast<const void*>(pObject);
  }
};

/// A cancellation indicator that forwards to another one and keeps a second
/// object alive for as long as the wrapper lives, so that a background
/// procedure asking whether it was cancelled cannot outlive the object behind
/// the answer. Without a wrapped indicator it reports cancellation at once.
/// Thread-safe (both references are set once).
class TWrappedCancellationIndicatorWithRef : public TInterfacedObject,
                                             public ICancellationIndicator {
public:
  TWrappedCancellationIndicatorWithRef(
      std::shared_ptr<ICancellationIndicator> pCancellationIndicator,
      std::shared_ptr<void> pKeepAliveRef)
      : fCancellationIndicator(std::move(pCancellationIndicator)),
        fKeepAliveRef(std::move(pKeepAliveRef)) {}

  bool IsCancellationRequested() const override {
    return !fCancellationIndicator || fCancellationIndicator->IsCancellationRequested();
  }

private:
  const std::shared_ptr<ICancellationIndicator> fCancellationIndicator; // May be null.
  const std::shared_ptr<void> fKeepAliveRef; // Held only for its count, never used.
};

} // namespace norvane
