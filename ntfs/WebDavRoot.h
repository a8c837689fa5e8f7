// The root of a WebDAV location ("http(s)://server/folder"): an index filled
// by walking the server's folders, searched like any other index, whose
// storage service (the server's, shared with its enumerators) serves the
// file operations and the previews.
#pragma once

#include "ntfs/RemoteStorageRoot.h"

namespace norvane {

class TVellGlobalContainer;

/// A WebDAV folder as a scan root ("webdav:"). Thread-safe.
class TWebDavRoot : public TRemoteStorageRoot {
public:
  /// {IScanRoots, enumerator, path}; the server's service supplies the
  /// items' derived columns (not the file system's).
  explicit TWebDavRoot(const TResolveArgs& pArgs);

  /// vt_PathDelimiter "/", else the remote root's.
  std::string GetFormattedString(const TShellColumnId& pColumn) override;

  /// The server's service (one per server in the process).
  std::shared_ptr<IRemoteStorageService> GetRemoteStorageService() override;
};

/// Registers TWebDavRoot under "IHierarchicalRoot" + "webdav:".
void RegisterWebDavRoot(TVellGlobalContainer& pContainer);

} // namespace norvane
