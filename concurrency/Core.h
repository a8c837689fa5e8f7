// The common bases of the program's classes: the reference-counted object that
// interfaces are held through, the disposable object, the begin/end-update
// counter and the object that knows it is still being built; and which thread
// is the main thread. Presenters, containers, searches and the update
// aggregator derive from these.
#pragma once

#include "concurrency/Interfaces.h"
#include "platform/Guid.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace norvane {

// ---------------------------------------------------------------------------
// Interfaces shared by every subsystem (IDisposable is in Interfaces.h).

/// An object that counts begin/end-update brackets.
class IUpdatable {
public:
  static constexpr TGuid IID{"{968E91F8-4141-4595-BFB1-374EFC6F6C74}"};
  virtual ~IUpdatable() = default;
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  virtual bool IsUpdating() const = 0;
};

/// Records that its owner was disposed; shared between an object and the
/// asynchronous work it started, which checks IsDisposed before it touches
/// the object.
class IDisposeToken : public virtual IDisposable {
public:
  static constexpr TGuid IID{"{23849367-9719-465C-82C9-0266D28F84D5}"};
  virtual bool IsDisposed() const = 0;
};

/// Something that can be run on request.
class IExecutable {
public:
  static constexpr TGuid IID{"{F2A2E0B3-629C-43F0-9127-FDD1D4666DCB}"};
  virtual ~IExecutable() = default;
  virtual void Execute() = 0;
};

// ---------------------------------------------------------------------------
// Base classes.

/// The root of the program's own class hierarchy, so that a notify event can
/// name its sender and a class can report its name.
class TObject {
public:
  virtual ~TObject() = default;
  /// The class name without the namespace ("TUpdatable"). Thread-safe.
  std::string ClassName() const;
};

/// The class name of a type without the namespace ("TUpdatable"). Thread-safe.
std::string ClassNameOf(const std::type_info& pType);

/// An object whose state can be copied from another one of a compatible
/// class. A mix-in: the reference-counted persistent object below combines it
/// with TInterfacedObject.
class TPersistent {
public:
  virtual ~TPersistent() = default;

  /// Copies pSource into this object. The default asks pSource to AssignTo
  /// this one; when neither class knows the other, raises EConvertError
  /// "Cannot assign a <source class> to a <target class>".
  virtual void Assign(const TPersistent& pSource);

protected:
  /// Copies this object into pDest; the default raises the EConvertError of
  /// Assign.
  virtual void AssignTo(TPersistent& pDest) const;
};

/// The reference-counted object: instances live in std::shared_ptr (created
/// with std::make_shared) and hand out their interfaces as shared pointers
/// that share the one count. The count changes atomically, so references may
/// be taken and dropped on any thread.
class TInterfacedObject : public TObject, public std::enable_shared_from_this<TInterfacedObject> {
public:
  /// The number of shared references; 0 when not (or no longer) owned by a
  /// shared pointer. Thread-safe (a snapshot).
  long RefCount() const noexcept { return weak_from_this().use_count(); }

protected:
  /// A shared reference to this object as one of its classes or interfaces.
  /// Raises EInvalidOperation when the object is not owned by a shared
  /// pointer (made on the stack, or inside its constructor) or is not a T.
  template <typename T> std::shared_ptr<T> SharedSelf() {
    std::shared_ptr<TInterfacedObject> self = weak_from_this().lock();
    T* cast = self ? dynamic_cast<T*>(self.get()) : nullptr;
    if (!cast)
      RaiseNotShared();
    return std::shared_ptr<T>(std::move(self), cast);
  }
  template <typename T> std::shared_ptr<const T> SharedSelf() const {
    std::shared_ptr<const TInterfacedObject> self = weak_from_this().lock();
    const T* cast = self ? dynamic_cast<const T*>(self.get()) : nullptr;
    if (!cast)
      RaiseNotShared();
    return std::shared_ptr<const T>(std::move(self), cast);
  }

private:
  [[noreturn]] void RaiseNotShared() const;
};

/// A persistent object with interface reference counting. Because every
/// reference is a shared pointer, the object cannot be freed while an
/// interface still points to it: the count reaching zero is what frees it.
class TInterfacedPersistentRefCount : public TInterfacedObject, public TPersistent {};

/// A reference-counted object with an explicit Dispose. C++ cannot reach an
/// override from a base destructor, so each class that overrides Dispose also
/// calls it from its own destructor; Dispose must therefore tolerate a second
/// call (the owner disposes first, the destructor again).
class TDisposableObject : public TInterfacedObject, public virtual IDisposable {
public:
  void Dispose() override = 0;
};

/// Counts begin/end-update brackets and calls a handler when the last bracket
/// closes. Thread-safe: brackets may open and close on any thread; the handler
/// runs on the thread that closed the last bracket, once per time the count
/// returns to zero.
class TUpdatable : public TInterfacedObject, public IUpdatable {
public:
  using TEndUpdateHandler = std::function<void(TObject* pSender)>;

  explicit TUpdatable(TEndUpdateHandler pEndUpdateHandler = {})
      : fEndUpdateHandler(std::move(pEndUpdateHandler)) {}

  void BeginUpdate() override { fUpdateCount.fetch_add(1, std::memory_order_acq_rel); }
  /// Closes a bracket; when it was the last one, calls the handler with this
  /// object as sender. An exception of the handler reaches the caller.
  void EndUpdate() override;
  bool IsUpdating() const override { return fUpdateCount.load(std::memory_order_acquire) > 0; }

private:
  std::atomic<int> fUpdateCount{0};
  const TEndUpdateHandler fEndUpdateHandler; // Set once by the constructor.
};

/// A reference-counted object that knows whether it is still being built.
/// Make it with MakeConstructed<T>(...): the constructor runs, then the
/// AfterConstruction hook (where the object may already hand out and drop
/// shared references to itself without being freed), and only then
/// IsConstructing turns false.
class TInterfacedObjectWithConstructorFlag : public TInterfacedObject {
public:
  /// True until construction, AfterConstruction included, has ended. Thread-safe.
  bool IsConstructing() const noexcept { return fConstructing.load(std::memory_order_acquire); }

protected:
  /// Second construction step, run by MakeConstructed while IsConstructing is
  /// still true and SharedSelf already works.
  virtual void AfterConstruction() {}

private:
  template <typename T, typename... TArgs>
  friend std::shared_ptr<T> MakeConstructed(TArgs&&... pArgs);

  void FinishConstruction() {
    // The mark is cleared also when AfterConstruction raises, so that an
    // object that escapes a failed construction does not claim to be in it.
    struct ClearMark {
      std::atomic<bool>& fMark;
      ~ClearMark() { fMark.store(false, std::memory_order_release); }
    } clear{fConstructing};
    AfterConstruction();
  }

  std::atomic<bool> fConstructing{true};
};

/// Creates a T (a TInterfacedObjectWithConstructorFlag) in a shared pointer,
/// runs its AfterConstruction and clears its constructing mark.
template <typename T, typename... TArgs> std::shared_ptr<T> MakeConstructed(TArgs&&... pArgs) {
  std::shared_ptr<T> result = std::make_shared<T>(std::forward<TArgs>(pArgs)...);
  result->FinishConstruction();
  return result;
}

// ---------------------------------------------------------------------------
// Free routines.

/// True on the main thread: the thread that started the program, or the one
/// that called SetMainThread last. Thread-safe.
bool IsMainThread() noexcept;

/// Makes the calling thread the main thread. The program's start-up calls it
/// on the GUI thread; tests call it on the thread that pumps their dispatcher.
/// The thread is not renamed: on Linux the main thread's name is the process
/// name that ps, top and the desktop show, so it keeps the program's name.
/// Thread-safe.
void SetMainThread() noexcept;

/// The ID of the main thread. Thread-safe.
std::thread::id MainThreadId() noexcept;

/// True when pObject is one of the program's reference-counted objects and
/// its destruction has begun (its last shared reference is gone while it is
/// still reachable, e.g. from its own destructor or a callback it triggers).
/// False for any other object, for nullptr and for an object that was never
/// owned by a shared pointer. Thread-safe.
bool IsInterfaceBeingDestroyed(const TObject* pObject) noexcept;

/// The same for a pointer to one of an object's interfaces.
template <typename T> bool IsInterfaceBeingDestroyed(const T* pInterface) noexcept {
  if constexpr (std::is_polymorphic_v<T>)
    return IsInterfaceBeingDestroyed(dynamic_cast<const TObject*>(pInterface));
  else
    return false;
}

} // namespace norvane
