// The result list's commands on the items of an Azure blob container (copy
// the path, copy out, rename, delete) through the container's storage
// service: the remote root operations, made by the root's protocol prefix.
#pragma once

#include "fileops/RootOperations.h"
#include "services/GlobalContainer.h"

namespace norvane {

/// The operations of one container root. Thread-safe as far as the service is.
class TAzureBlobRootOperations : public TBaseRemoteStorageRootOperations {
public:
  /// The container's {root} (as TBaseRoot::GetRootOperations resolves it).
  /// EArgumentException for other arguments.
  explicit TAzureBlobRootOperations(const TResolveArgs& pArgs);
};

/// Registers TAzureBlobRootOperations under "IRootOperations" + "azureblob:".
void RegisterAzureBlobRootOperations(TVellGlobalContainer& pContainer);

} // namespace norvane
