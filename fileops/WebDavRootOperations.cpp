/*
 * Registers the remote storage operations for "webdav:" roots and narrows them by one command, the
 * delete to the trash.
 */
#include "fileops/WebDavRootOperations.h"

namespace norvane {

TWebDavRootOperations::TWebDavRootOperations(const TResolveArgs& pArgs)
    : TBaseRemoteStorageRootOperations(RootOfResolveArgs(pArgs, "TWebDavRootOperations")) {}

bool TWebDavRootOperations::CanInvokeOperation(const TShellCommand& pCommand,
                                               const std::shared_ptr<IHierarchicalObject>& pObject) {
  // Only saDelete is refused here; saDeleteNoUndo still goes to the base, which decides about it.
  if (pCommand.Action() == TShellAction::saDelete)
    return false;
  return TBaseRemoteStorageRootOperations::CanInvokeOperation(pCommand, pObject);
}

void RegisterWebDavRootOperations(TVellGlobalContainer& pContainer) {
  pContainer.RegisterType<IRootOperations, TWebDavRootOperations>("webdav:");
}

} // namespace norvane
