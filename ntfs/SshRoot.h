// The root of a folder of an SSH server ("ssh://[user@]host[:port]/path"):
// an index filled by walking the folders over SFTP, searched like any other
// index, whose storage service (the server's, shared with its enumerators)
// serves the file operations and the previews.
#pragma once

#include "model/RemoteStorageInterfaces.h"
#include "ntfs/CustomRoots.h"

namespace norvane {

class TVellGlobalContainer;

/// A folder of an SSH server as a scan root. Thread-safe.
class TSshRoot : public TVirtualMftRoot, public IRemoteStorageServiceProvider {
public:
  /// {IScanRoots, enumerator, path}.
  explicit TSshRoot(const TResolveArgs& pArgs);

  /// vt_ProtocolPrefix "ssh:" (the items are no local files), else the
  /// index root's.
  std::string GetFormattedString(const TShellColumnId& pColumn) override;

  /// The server's service (one per server and user in the process).
  std::shared_ptr<IRemoteStorageService> GetRemoteStorageService() override;
  /// A server's folders send no changes to follow: the watch bit is kept out.
  void SetRootState(TRootStates pStates) override;
};

/// Registers TSshRoot under "IHierarchicalRoot" + "ssh:".
void RegisterSshRoot(TVellGlobalContainer& pContainer);

} // namespace norvane
