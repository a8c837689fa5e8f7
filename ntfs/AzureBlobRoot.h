// The root of an Azure blob container ("azureblob://<account>@<container>"):
// an index filled by walking the container's virtual folders, searched like
// any other index, whose storage service (the container's, shared with its
// enumerators) serves the file operations and the previews.
#pragma once

#include "model/RemoteStorageInterfaces.h"
#include "ntfs/CustomRoots.h"

namespace norvane {

class TVellGlobalContainer;

/// A blob container as a scan root. Thread-safe.
class TAzureBlobRoot : public TVirtualMftRoot, public IRemoteStorageServiceProvider {
public:
  /// {IScanRoots, enumerator, path}; the container's service supplies the
  /// items' derived columns (not the file system's).
  explicit TAzureBlobRoot(const TResolveArgs& pArgs);

  /// vt_ProtocolPrefix "azureblob:" (the items are no local files), else
  /// the index root's.
  std::string GetFormattedString(const TShellColumnId& pColumn) override;

  /// The container's service (one per account and container in the process).
  std::shared_ptr<IRemoteStorageService> GetRemoteStorageService() override;
  /// A container has no local changes to follow: the watch bit is kept out.
  void SetRootState(TRootStates pStates) override;
};

/// Registers TAzureBlobRoot under "IHierarchicalRoot" + "azureblob:".
void RegisterAzureBlobRoot(TVellGlobalContainer& pContainer);

} // namespace norvane
