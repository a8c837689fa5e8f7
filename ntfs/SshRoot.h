// The root of a folder of an SSH server ("ssh://[user@]host[:port]/path"):
// an index filled by walking the folders over SFTP, searched like any other
// index, whose storage service (the server's, shared with its enumerators)
// serves the file operations and the previews.
#pragma once

#include "ntfs/RemoteStorageRoot.h"

namespace norvane {

class TVellGlobalContainer;

/// A folder of an SSH server as a scan root ("ssh:"). Thread-safe.
class TSshRoot : public TRemoteStorageRoot {
public:
  /// {IScanRoots, enumerator, path}.
  explicit TSshRoot(const TResolveArgs& pArgs);

  /// The server's service (one per server and user in the process).
  std::shared_ptr<IRemoteStorageService> GetRemoteStorageService() override;
};

/// Registers TSshRoot under "IHierarchicalRoot" + "ssh:".
void RegisterSshRoot(TVellGlobalContainer& pContainer);

} // namespace norvane
