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
  /// As the base, without saDelete: a WebDAV server has no trash (DELETE
  /// removes for good), so a delete to the trash asks first and then
  /// deletes permanently.
  bool CanInvokeOperation(const TShellCommand& pCommand,
                          const std::shared_ptr<IHierarchicalObject>& pObject) override;
};

/// Registers TWebDavRootOperations under "IRootOperations" + "webdav:".
void RegisterWebDavRootOperations(TVellGlobalContainer& pContainer);

} // namespace norvane
