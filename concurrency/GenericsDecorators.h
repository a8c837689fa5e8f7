// Interface decorators: an object that wraps one interface reference, adds
// behaviour or data of its own, and still lets a client reach every interface
// of the wrapped object through it.
#pragma once

#include "platform/Exceptions.h"

#include <memory>
#include <typeinfo>
#include <utility>

namespace norvane {

/// The part of every decorator that does not depend on the decorated type.
class TInterfaceDecoratorBase : public std::enable_shared_from_this<TInterfaceDecoratorBase> {
public:
  virtual ~TInterfaceDecoratorBase() = default;

protected:
  TInterfaceDecoratorBase() = default;
  TInterfaceDecoratorBase(const TInterfaceDecoratorBase&) = delete;
  TInterfaceDecoratorBase& operator=(const TInterfaceDecoratorBase&) = delete;

  /// Hook for descendants that answer for an interface they do not inherit
  /// (by handing out a member, say): return a reference that points to an
  /// object of exactly the interface type pInterface names, sharing this
  /// decorator's ownership or the member's, or nullptr. Asked after the
  /// decorator's own classes and before the decorated object.
  virtual std::shared_ptr<void> QueryOwnInterface(const std::type_info& pInterface) {
    (void)pInterface;
    return nullptr;
  }
};

/// Wraps pDecoratedObject (may be null) of interface type T. Descendants
/// implement T (and more) by forwarding to DecoratedObject() and adding their
/// own behaviour. Make decorators with std::make_shared: a decorator hands out
/// its own interfaces as shared references to itself.
///
/// QueryInterface<I> answers in this order: an interface the decorator's own
/// class implements (even when the decorated object implements it too); then
/// one of the decorated object, which belongs to the decorated object and
/// does not keep the decorator alive; else nullptr.
/// Thread-safe as far as the reference counts go; forwarded operations are as
/// thread-safe as the decorated object.
template <typename T> class TInterfaceDecorator : public TInterfaceDecoratorBase {
public:
  explicit TInterfaceDecorator(std::shared_ptr<T> pDecoratedObject)
      : fDecoratedObject(std::move(pDecoratedObject)) {}

  /// The wrapped reference, held for the decorator's whole life.
  const std::shared_ptr<T>& DecoratedObject() const noexcept { return fDecoratedObject; }

  /// The interface I of the decorator or of the decorated object, or nullptr
  /// when neither has it. Raises EInvalidOperation when the decorator itself
  /// implements I but is not held by a shared pointer.
  template <typename I> std::shared_ptr<I> QueryInterface() {
    if (I* own = dynamic_cast<I*>(static_cast<TInterfaceDecoratorBase*>(this))) {
      std::shared_ptr<TInterfaceDecoratorBase> self = weak_from_this().lock();
      if (!self)
        throw EInvalidOperation("An interface decorator must be held by a shared reference "
                                "to hand out its own interfaces.");
      return std::shared_ptr<I>(std::move(self), own);
    }
    if (std::shared_ptr<void> extra = QueryOwnInterface(typeid(I)))
      return std::static_pointer_cast<I>(std::move(extra));
    if constexpr (std::is_polymorphic_v<T>)
      return std::dynamic_pointer_cast<I>(fDecoratedObject);
    else
      return nullptr;
  }

private:
  const std::shared_ptr<T> fDecoratedObject;
};

/// A decorator that also carries one data value, released with the decorator.
template <typename T, typename TData>
class TDataInterfaceDecorator : public TInterfaceDecorator<T> {
public:
  TDataInterfaceDecorator(std::shared_ptr<T> pDecoratedObject, TData pData)
      : TInterfaceDecorator<T>(std::move(pDecoratedObject)), fData(std::move(pData)) {}

  const TData& Data() const noexcept { return fData; }

private:
  const TData fData;
};

} // namespace norvane
