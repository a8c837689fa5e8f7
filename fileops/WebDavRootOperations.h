// The result list's commands on the items of a WebDAV location (copy the
// path, copy out, rename, delete) and their content streams for previews
// and content search, through the server's storage service: the remote root
// operations, made by the root's protocol prefix.
#pragma once

#include "fileops/RootOperations.h"
#include "services/GlobalContainer.h"

namespace norvane {

/// The operations of one WebDAV root. Thread-safe as far as the service is.
class TWebDavRootOperations : public TBaseRemoteStorageRootOperations {
public:
  /// The location's {root} (as TBaseRoot::GetRootOperations resolves it).
  /// EArgumentException for other arguments.
  explicit TWebDavRootOperations(const TResolveArgs& pArgs);
};

/// Registers TWebDavRootOperations under "IRootOperations" + "webdav:".
void RegisterWebDavRootOperations(TVellGlobalContainer& pContainer);

} // namespace norvane
