// The root of an Azure blob container ("azureblob://<account>@<container>"):
// an index filled by walking the container's virtual folders, searched like
// any other index, whose storage service (the container's, shared with its
// enumerators) serves the file operations and the previews.
#pragma once

#include "ntfs/RemoteStorageRoot.h"

namespace norvane {

class TVellGlobalContainer;

/// A blob container as a scan root ("azureblob:"). Thread-safe.
class TAzureBlobRoot : public TRemoteStorageRoot {
public:
  /// {IScanRoots, enumerator, path}; the container's service supplies the
  /// items' derived columns (not the file system's).
  explicit TAzureBlobRoot(const TResolveArgs& pArgs);

  /// The container's service (one per account and container in the process).
  std::shared_ptr<IRemoteStorageService> GetRemoteStorageService() override;
};

/// Registers TAzureBlobRoot under "IHierarchicalRoot" + "azureblob:".
void RegisterAzureBlobRoot(TVellGlobalContainer& pContainer);

} // namespace norvane
