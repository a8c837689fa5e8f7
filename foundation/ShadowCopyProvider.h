// The question the link resolution asks about volume shadow copies: does the
// shadow copy at one path hold another path? The shadow copy framework of
// the NTFS folder (ntfs/ShadowCopy.h) answers it once installed at start-up;
// until then no path lies in a shadow copy.
#pragma once

#include <memory>
#include <string_view>

namespace norvane {

/// Answers whether a drive's shadow copy holds a path.
class IShadowCopyQuestion {
public:
  virtual ~IShadowCopyQuestion() = default;
  /// True when pShadowCopyPath (the drive part of a path inside a shadow
  /// copy) is a shadow copy of the drive of pPath. Must be thread-safe and
  /// must not raise: a question that cannot be answered answers false.
  virtual bool ContainsShadowCopy(std::string_view pShadowCopyPath,
                                  std::string_view pPath) const = 0;
};

/// Installs the answer (none: back to the default that knows no shadow
/// copies). Thread-safe.
void SetShadowCopyProvider(std::shared_ptr<const IShadowCopyQuestion> pProvider);
/// The installed answer; never null. Thread-safe.
std::shared_ptr<const IShadowCopyQuestion> GetShadowCopyProvider();

} // namespace norvane
