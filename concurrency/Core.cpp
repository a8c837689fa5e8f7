#include "concurrency/Core.h"

#include "platform/Exceptions.h"

#include <cstdlib>
#include <cxxabi.h>

namespace norvane {
namespace {

// Initialised while the program starts, which happens on its first thread.
std::atomic<std::thread::id> gMainThreadId{std::this_thread::get_id()};

} // namespace

std::string ClassNameOf(const std::type_info& pType) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(pType.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : pType.name();
  std::free(demangled);
  // Drop every namespace qualification of ours, also inside template arguments.
  static constexpr std::string_view kPrefix = "norvane::";
  for (size_t pos = name.find(kPrefix); pos != std::string::npos; pos = name.find(kPrefix, pos))
    name.erase(pos, kPrefix.size());
  return name;
}

std::string TObject::ClassName() const {
  return ClassNameOf(typeid(*this));
}

void TPersistent::Assign(const TPersistent& pSource) {
  pSource.AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent& pDest) const {
  throw EConvertError("Cannot assign a " + ClassNameOf(typeid(*this)) + " to a " +
                      ClassNameOf(typeid(pDest)));
}

void TInterfacedObject::RaiseNotShared() const {
  throw EInvalidOperation("Object " + ClassName() +
                          " is not held by a shared reference and cannot hand one out.");
}

void TUpdatable::EndUpdate() {
  // The value the decrement produced decides, so exactly one thread sees the
  // count return to zero and calls the handler.
  if (fUpdateCount.fetch_sub(1, std::memory_order_acq_rel) == 1 && fEndUpdateHandler)
    fEndUpdateHandler(this);
}

bool IsMainThread() noexcept {
  return std::this_thread::get_id() == gMainThreadId.load(std::memory_order_acquire);
}

void SetMainThread() noexcept {
  gMainThreadId.store(std::this_thread::get_id(), std::memory_order_release);
}

std::thread::id MainThreadId() noexcept {
  return gMainThreadId.load(std::memory_order_acquire);
}

bool IsInterfaceBeingDestroyed(const TObject* pObject) noexcept {
  auto* counted = dynamic_cast<const TInterfacedObject*>(pObject);
  if (!counted)
    return false;
  std::weak_ptr<const TInterfacedObject> self = counted->weak_from_this();
  // An empty weak reference was never owned; an expired one had an owner
  // whose last reference is gone, so its destruction has begun.
  std::weak_ptr<const TInterfacedObject> never;
  bool wasOwned = self.owner_before(never) || never.owner_before(self);
  return wasOwned && self.expired();
}

} // namespace norvane
