// The result list's commands on the items of an SSH server's folder (copy the
// path, copy out, rename, delete) through the server's storage service: the
// remote root operations, made by the root's protocol prefix.
#pragma once

#include "fileops/RootOperations.h"
#include "services/GlobalContainer.h"

namespace norvane {

/// The operations of one SSH root. Thread-safe as far as the service is.
class TSshRootOperations : public TBaseRemoteStorageRootOperations {
public:
  /// The root's {root} (as TBaseRoot::GetRootOperations resolves it).
  /// EArgumentException for other arguments.
  explicit TSshRootOperations(const TResolveArgs& pArgs);
};

/// Registers TSshRootOperations under "IRootOperations" + "ssh:".
void RegisterSshRootOperations(TVellGlobalContainer& pContainer);

} // namespace norvane
