// The root of an Amazon S3 bucket ("s3://<bucket>[/<prefix>]", or "s3://*"
// for every bucket of an account): an index filled by walking the bucket's
// virtual folders, searched like any other index, whose storage service (the
// bucket's, shared with its enumerators) serves the file operations and the
// previews.
#pragma once

#include "model/RemoteStorageInterfaces.h"
#include "ntfs/CustomRoots.h"

namespace norvane {

class TVellGlobalContainer;

/// A bucket as a scan root. Thread-safe.
class TS3Root : public TVirtualMftRoot, public IRemoteStorageServiceProvider {
public:
  /// {IScanRoots, enumerator, path}.
  explicit TS3Root(const TResolveArgs& pArgs);

  /// vt_ProtocolPrefix "s3:" (the items are no local files), else the
  /// index root's.
  std::string GetFormattedString(const TShellColumnId& pColumn) override;

  /// The bucket's service (one per bucket in the process).
  std::shared_ptr<IRemoteStorageService> GetRemoteStorageService() override;
  /// A bucket has no local changes to follow: the watch bit is kept out.
  void SetRootState(TRootStates pStates) override;
};

/// Registers TS3Root under "IHierarchicalRoot" + "s3:".
void RegisterS3Root(TVellGlobalContainer& pContainer);

} // namespace norvane
