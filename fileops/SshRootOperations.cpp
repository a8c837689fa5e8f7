/*
 * Makes the common remote storage operations available to roots with the "ssh:" prefix; the class
 * adds just a constructor extracting the root.
 */
#include "fileops/SshRootOperations.h"

#include "model/roots/Root.h"

namespace norvane {

TSshRootOperations::TSshRootOperations(const TResolveArgs& pArgs)
    : TBaseRemoteStorageRootOperations(RootOfResolveArgs(pArgs, "TSshRootOperations")) {}

void RegisterSshRootOperations(TVellGlobalContainer& pContainer) {
  pContainer.RegisterType<IRootOperations, TSshRootOperations>("ssh:");
}

} // namespace norvane
