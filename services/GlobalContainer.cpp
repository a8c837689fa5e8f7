// The global dependency container: keys, building and resolution.
#include "services/GlobalContainer.h"

#include <cstdlib>
#include <cxxabi.h>

namespace norvane {

// Keeps what follows the last "::": for "norvane::IExportMaster" that is found at 7, so the text
// from 9 on is taken. When demangling fails, the raw type_info name stands in.
std::string detail::BareTypeName(const std::type_info& pType) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(pType.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : pType.name();
  // The demangled buffer comes from malloc; the name is already copied, and free accepts null.
  std::free(demangled);
  size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

TVellGlobalContainer& TVellGlobalContainer::Global() {
  static TVellGlobalContainer container;
  return container;
}

std::string TVellGlobalContainer::Key(const std::type_info& pType, std::string_view pName) {
  std::string key = detail::BareTypeName(pType);
  key += pName;
  return key;
}

void TVellGlobalContainer::Add(std::string pKey, std::shared_ptr<detail::TContainerEntry> pEntry) {
  TWriteLock lock(fLock);
  fPending[std::move(pKey)] = std::move(pEntry);
}

// The TRegistration shares the moved entry, so AsSingleton or DelegateTo still takes effect on it
// after Build.
void TVellGlobalContainer::Build() {
  TWriteLock lock(fLock);
  for (auto& [key, entry] : fPending)
    fBuilt[key] = std::move(entry);
  fPending.clear();
}

void TVellGlobalContainer::Clear() {
  std::map<std::string, std::shared_ptr<detail::TContainerEntry>> pending, built;
  {
    TWriteLock lock(fLock);
    pending.swap(fPending);
    built.swap(fBuilt);
  }
  // Instances are released here, outside the lock: their destructors may
  // resolve or register again.
}

bool TVellGlobalContainer::IsBuilt(const std::string& pKey) const {
  TReadLock lock(fLock);
  return fBuilt.contains(pKey);
}

std::shared_ptr<void> TVellGlobalContainer::ResolveKey(const std::string& pKey,
                                                       const TResolveArgs& pArgs) {
  std::shared_ptr<detail::TContainerEntry> entry;
  {
    TReadLock lock(fLock);
    auto found = fBuilt.find(pKey);
    if (found != fBuilt.end())
      entry = found->second;
  }
  if (!entry)
    throw EResolveException("No component registered for \"" + pKey + "\".");
  // The factory runs under the entry's own lock only, so that it may resolve
  // other services; a singleton is made once.
  std::unique_lock entryLock(entry->fLock);
  if (!entry->fFactory)
    throw EResolveException("No factory registered for \"" + pKey + "\".");
  // The entry stays locked while a singleton is made, so a second thread waits and then gets the
  // same instance; the arguments of later resolutions go unused. A factory that returns null is
  // asked again next time.
  if (entry->fSingleton) {
    if (!entry->fInstance)
      entry->fInstance = entry->fFactory(pArgs);
    return entry->fInstance;
  }
  // Copied so that the factory can run unlocked, while DelegateTo may replace the original.
  auto factory = entry->fFactory;
  entryLock.unlock();
  return factory(pArgs);
}

bool TVellGlobalContainer::ReleaseInstance(const void* pObject) {
  if (!pObject)
    return false;
  // The entries are copied out first, so that no entry's lock is awaited under the container's: a
  // singleton factory holding the former may need the latter.
  std::vector<std::shared_ptr<detail::TContainerEntry>> entries;
  {
    TReadLock lock(fLock);
    for (auto& [key, entry] : fBuilt)
      entries.push_back(entry);
  }
  for (auto& entry : entries) {
    // Declared before the guard and so destroyed after it: a last reference dies with the entry
    // unlocked.
    std::shared_ptr<void> released;
    std::lock_guard entryLock(entry->fLock);
    if (entry->fInstance.get() == pObject) {
      released.swap(entry->fInstance);
      return true;
    }
  }
  return false;
}

void RegisterServicesServices(TVellGlobalContainer& pContainer) {
  (void)pContainer;
}

} // namespace norvane
