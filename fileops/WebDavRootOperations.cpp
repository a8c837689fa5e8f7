#include "fileops/WebDavRootOperations.h"

namespace norvane {

TWebDavRootOperations::TWebDavRootOperations(const TResolveArgs& pArgs)
    : TBaseRemoteStorageRootOperations(RootOfResolveArgs(pArgs, "TWebDavRootOperations")) {}

void RegisterWebDavRootOperations(TVellGlobalContainer& pContainer) {
  pContainer.RegisterType<IRootOperations, TWebDavRootOperations>("webdav:");
}

} // namespace norvane
