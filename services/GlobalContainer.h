// The global dependency container: services registered by interface type and
// an optional name, resolved by the code of later subsystems, so that an
// earlier folder can call into a later one without including it.
//
// Registration is done by an explicit function per folder (for example
// RegisterNtfsServices(TVellGlobalContainer&)), called by the program's
// start-up and by tests, never by static initialisers.
#pragma once

#include "concurrency/ThreadUtils.h"
#include "platform/Exceptions.h"

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace norvane {

/// Base of the container's failures.
NORVANE_DECLARE_EXCEPTION(EContainerException, Exception);
/// Nothing is registered (or built) under the key asked for.
NORVANE_DECLARE_EXCEPTION(EResolveException, EContainerException);

/// Constructor arguments passed through Resolve.
using TResolveArgs = std::vector<std::any>;

namespace detail {

/// The bare class name of a type ("IExportMaster" for norvane::IExportMaster).
std::string BareTypeName(const std::type_info& pType);

/// One registration: factory and lifetime. Guarded by fLock.
struct TContainerEntry {
  std::mutex fLock;
  std::function<std::shared_ptr<void>(const TResolveArgs&)> fFactory; // Guarded by fLock.
  bool fSingleton = false;                                            // Guarded by fLock.
  std::shared_ptr<void> fInstance;                                    // Guarded by fLock.
};

} // namespace detail

/// What a registration returns, so that lifetime and factory can be chained.
template <class TService> class TRegistration {
public:
  explicit TRegistration(std::shared_ptr<detail::TContainerEntry> pEntry)
      : fEntry(std::move(pEntry)) {}
  /// One instance for every resolution, made at the first.
  TRegistration& AsSingleton() {
    std::lock_guard lock(fEntry->fLock);
    fEntry->fSingleton = true;
    return *this;
  }
  /// A new instance for each resolution (the default).
  TRegistration& AsTransient() {
    std::lock_guard lock(fEntry->fLock);
    fEntry->fSingleton = false;
    return *this;
  }
  /// The factory creates the instance (in place of the implementation type).
  TRegistration& DelegateTo(std::function<std::shared_ptr<TService>()> pFactory) {
    std::lock_guard lock(fEntry->fLock);
    fEntry->fFactory = [factory = std::move(pFactory)](const TResolveArgs&) {
      return std::static_pointer_cast<void>(factory());
    };
    return *this;
  }

private:
  std::shared_ptr<detail::TContainerEntry> fEntry;
};

/// The container. Key of a registration: the service's bare type name
/// followed directly by the name (case kept: "IExportMaster" + "csv").
/// Registrations become resolvable with Build. Thread-safe.
class TVellGlobalContainer {
public:
  /// The process-wide container.
  static TVellGlobalContainer& Global();

  /// Registers TImpl for TService under the name (empty: unnamed). TImpl is
  /// made with the resolution's TResolveArgs when it has that constructor,
  /// else with its default constructor. A second registration of a key
  /// replaces the first (at the next Build).
  template <class TService, class TImpl>
  TRegistration<TService> RegisterType(std::string_view pName = {}) {
    static_assert(std::is_base_of_v<TService, TImpl>);
    auto entry = std::make_shared<detail::TContainerEntry>();
    entry->fFactory = [](const TResolveArgs& pArgs) -> std::shared_ptr<void> {
      if constexpr (std::is_constructible_v<TImpl, const TResolveArgs&>)
        return std::static_pointer_cast<TService>(std::make_shared<TImpl>(pArgs));
      else
        return std::static_pointer_cast<TService>(std::make_shared<TImpl>());
    };
    Add(Key(typeid(TService), pName), entry);
    return TRegistration<TService>(entry);
  }

  /// Registers the service alone; give it a factory with DelegateTo. Until
  /// then a resolution raises EResolveException.
  template <class TService> TRegistration<TService> RegisterType(std::string_view pName = {}) {
    auto entry = std::make_shared<detail::TContainerEntry>();
    Add(Key(typeid(TService), pName), entry);
    return TRegistration<TService>(entry);
  }

  /// An instance of the service by key (empty name: the unnamed
  /// registration). Raises EResolveException when nothing is built under the
  /// key. Singletons are made once, also when several threads ask at once.
  template <class TService>
  std::shared_ptr<TService> Resolve(std::string_view pName = {}, const TResolveArgs& pArgs = {}) {
    return std::static_pointer_cast<TService>(ResolveKey(Key(typeid(TService), pName), pArgs));
  }

  /// Whether a resolution of the key would find a registration.
  template <class TService> bool IsRegistered(std::string_view pName = {}) const {
    return IsBuilt(Key(typeid(TService), pName));
  }

  /// Makes the registrations so far resolvable; may be called again.
  void Build();

  /// Drops the singleton instance the container holds for pObject; true when
  /// it held it. The next resolution makes a new one.
  template <class TService> bool ReleaseSingletonObject(const std::shared_ptr<TService>& pObject) {
    return ReleaseInstance(std::static_pointer_cast<void>(
                               std::const_pointer_cast<std::remove_const_t<TService>>(pObject))
                               .get());
  }

  /// Kept for callers that name classes only to keep them linked in; never
  /// runs pMethod.
  static void KeepRTTIInformationFromProcedure(const std::function<void()>& pMethod) {
    (void)pMethod;
  }

  /// Forgets every registration and instance (program end; tests).
  void Clear();

  /// The key of a registration (type name directly followed by the name).
  static std::string Key(const std::type_info& pType, std::string_view pName);

private:
  void Add(std::string pKey, std::shared_ptr<detail::TContainerEntry> pEntry);
  std::shared_ptr<void> ResolveKey(const std::string& pKey, const TResolveArgs& pArgs);
  bool IsBuilt(const std::string& pKey) const;
  bool ReleaseInstance(const void* pObject);

  mutable TSlimReaderWriterLock fLock;
  std::map<std::string, std::shared_ptr<detail::TContainerEntry>> fPending; // Guarded by fLock.
  std::map<std::string, std::shared_ptr<detail::TContainerEntry>> fBuilt;   // Guarded by fLock.
};

/// The services folder's registrations (none of its own yet); called by
/// start-up and by tests.
void RegisterServicesServices(TVellGlobalContainer& pContainer);

} // namespace norvane
