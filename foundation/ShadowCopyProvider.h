// The question the link resolution asks about volume shadow copies, declared
// here so the foundation layer can ask it; the NTFS subsystem, which knows the
// shadow copies, installs the real provider at start-up. Until then no path
// lies in a shadow copy that contains anything.
#pragma once

#include <memory>
#include <string_view>

namespace norvane {

/// Answers whether a drive's shadow copy holds a path.
class TCustomShadowCopyProvider {
public:
  virtual ~TCustomShadowCopyProvider() = default;
  /// True when the volume shadow copy of pDrive contains pPath. Must be
  /// thread-safe; the default answers false.
  virtual bool ContainsShadowCopy(std::string_view pDrive, std::string_view pPath) const;
};

/// Installs the provider (none: back to the default that knows no shadow
/// copies). Thread-safe.
void SetShadowCopyProvider(std::shared_ptr<const TCustomShadowCopyProvider> pProvider);
/// The installed provider; never null. Thread-safe.
std::shared_ptr<const TCustomShadowCopyProvider> GetShadowCopyProvider();

} // namespace norvane
