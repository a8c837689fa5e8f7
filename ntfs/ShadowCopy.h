// The shadow copy framework: a shadow copy (a snapshot holding an earlier
// state of a volume), the providers that list them and the factory that picks
// a provider by priority. It answers the link resolution's question of
// foundation/ShadowCopyProvider.h. No provider is registered in the program:
// listing the machine's snapshots is the task of a provider class.
#pragma once

#include "foundation/DateUtils.h"
#include "foundation/ShadowCopyProvider.h"
#include "platform/Guid.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace norvane {

/// One shadow copy. The operations follow the COM convention: each returns
/// an HRESULT (0 on success) and passes its value in pValue; a failure
/// inside becomes E_UNEXPECTED (0x8000FFFF). Thread-safe.
class IShadowCopy {
public:
  static constexpr TGuid IID{"{74881ABB-AEAE-4DAC-8923-EA5310350E52}"};
  virtual ~IShadowCopy() = default;
  /// The drive of the volume that the snapshot copies.
  virtual uint32_t GetDriveLetter(std::string& pValue) noexcept = 0;
  virtual uint32_t GetDateTime(TDateTime& pValue) noexcept = 0;
  /// The path inside the snapshot.
  virtual uint32_t GetPath(std::string& pValue) noexcept = 0;
};

using TShadowCopyList = std::vector<std::shared_ptr<IShadowCopy>>;

/// A shadow copy as plain values. Immutable, so thread-safe.
class TShadowCopy : public IShadowCopy {
public:
  TShadowCopy(std::string pDriveLetter, TDateTime pDateTime, std::string pPath);

  uint32_t GetDriveLetter(std::string& pValue) noexcept override;
  uint32_t GetDateTime(TDateTime& pValue) noexcept override;
  uint32_t GetPath(std::string& pValue) noexcept override;

  const std::string& DriveLetter() const noexcept { return fDriveLetter; }
  TDateTime DateTime() const noexcept { return fDate; }
  const std::string& Path() const noexcept { return fPath; }

private:
  std::string fDriveLetter;
  TDateTime fDate;
  std::string fPath;
};

/// Lists the shadow copies that hold a path.
class IShadowCopyProvider {
public:
  static constexpr TGuid IID{"{93B49531-4958-42EE-AA95-01F0D43E62C7}"};
  virtual ~IShadowCopyProvider() = default;
  /// The snapshots of the drive of the path, each with its path mapped into
  /// the snapshot; empty for a drive without snapshots. Raises what the
  /// provider's listing raises.
  virtual TShadowCopyList GetShadowCopies(const std::string& pPathOrFullFileName) = 0;
};

/// The base of the providers: maps a path into each snapshot of its drive.
/// A provider class gives GetAllShadowCopies and the class operations
/// ClassName and TryCreateInstance (and SupportsInterface when it offers
/// more than IShadowCopyProvider); TShadowCopyProviderClass::Of<T>() makes
/// the class reference the factory registers.
class TCustomShadowCopyProvider : public IShadowCopyProvider {
public:
  /// Every snapshot of the machine, each with the drive of its volume, its
  /// creation time and the path of its root.
  virtual TShadowCopyList GetAllShadowCopies() = 0;
  /// The snapshots of GetAllShadowCopies whose drive equals the path's drive
  /// (ignoring case), in their order, with the path's part below its drive
  /// joined to the snapshot's path. Writes the debug lines of the check.
  TShadowCopyList GetShadowCopies(const std::string& pPathOrFullFileName) override;

  /// Whether the class implements the interface; here IShadowCopyProvider.
  static bool SupportsInterface(const TGuid& pInterface) noexcept;

  /// True when pShadowCopyPath (with or without trailing delimiter,
  /// ignoring case) is the path of a snapshot of pPath's drive (the drive
  /// compared with case). Raises EOSError when no provider can be created
  /// (always in this program, where none is registered).
  static bool ContainsShadowCopy(std::string_view pShadowCopyPath, std::string_view pPath);
};

/// A class reference to a provider class: its name, whether it implements an
/// interface, and its TryCreateInstance (builds a provider for the path, or
/// returns false with the reason).
struct TShadowCopyProviderClass {
  std::string ClassName;
  std::function<bool(const TGuid& pInterface)> SupportsInterface;
  std::function<bool(const std::string& pPath, std::shared_ptr<IShadowCopyProvider>& pInstance,
                     std::string& pFailureReason)>
      TryCreateInstance;

  /// The reference of a class T derived from TCustomShadowCopyProvider with
  /// static ClassName() and TryCreateInstance(pPath, pInstance, pReason).
  template <class T> static TShadowCopyProviderClass Of() {
    static_assert(std::is_base_of_v<TCustomShadowCopyProvider, T>);
    return {std::string(T::ClassName()),
            [](const TGuid& pInterface) { return T::SupportsInterface(pInterface); },
            [](const std::string& pPath, std::shared_ptr<IShadowCopyProvider>& pInstance,
               std::string& pFailureReason) {
              return T::TryCreateInstance(pPath, pInstance, pFailureReason);
            }};
  }
};

/// The provider registry of the process and the choice of a provider.
/// Every operation is thread-safe; providers are tried outside the
/// registry's lock.
class TShadowCopyProviderFactory {
public:
  struct TProviderClassPriorityPair {
    TShadowCopyProviderClass ShadowCopyProviderClass;
    int32_t Priority = 0;
  };

  /// Adds the class; higher priorities are tried first, equal ones in the
  /// order of registration.
  static void RegisterClass(const TShadowCopyProviderClass& pShadowCopyProvider, int32_t pPriority);
  /// Removes every registration of the class name (plug-ins that go, tests);
  /// true when one was removed.
  static bool UnregisterClass(std::string_view pClassName);

  /// The first registered provider that implements pInterface and can be
  /// created for the path. Raises EOSError with the last provider's reason,
  /// or "Unknown error while creating provider." when there is none.
  static std::shared_ptr<IShadowCopyProvider> CreateShadowCopyProvider(const std::string& pPath,
                                                                       const TGuid& pInterface);
  static std::shared_ptr<IShadowCopyProvider> CreateShadowCopyProvider(const std::string& pPath);
  /// CreateShadowCopyProvider without raising: false with the reason.
  static bool TryGetShadowCopyProvider(const std::string& pPath, const TGuid& pInterface,
                                       std::shared_ptr<IShadowCopyProvider>& pProvider,
                                       std::string& pFailureReason);
};

/// Installs the framework as the link resolution's answer
/// (SetShadowCopyProvider): TCustomShadowCopyProvider::ContainsShadowCopy,
/// where a question that no provider can answer is a no (written to the
/// debug log). Call once at start-up. Thread-safe.
void InstallShadowCopyFramework();

} // namespace norvane
