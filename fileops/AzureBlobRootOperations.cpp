/*
 * Builds the root operations from the resolver's arguments, leaves the commands to the remote
 * storage base class, and registers the type for the prefix "azureblob:".
 */
#include "fileops/AzureBlobRootOperations.h"

#include "model/roots/Root.h"
#include "platform/Exceptions.h"

#include <any>

namespace norvane {

TAzureBlobRootOperations::TAzureBlobRootOperations(const TResolveArgs& pArgs)
    : TBaseRemoteStorageRootOperations(RootOfResolveArgs(pArgs, "TAzureBlobRootOperations")) {}

void RegisterAzureBlobRootOperations(TVellGlobalContainer& pContainer) {
  pContainer.RegisterType<IRootOperations, TAzureBlobRootOperations>("azureblob:");
}

} // namespace norvane
