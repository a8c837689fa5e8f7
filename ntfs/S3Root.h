// The root of an Amazon S3 bucket ("s3://<bucket>[/<prefix>]", or "s3://*"
// for every bucket of an account): an index filled by walking the bucket's
// virtual folders, searched like any other index, whose storage service (the
// bucket's, shared with its enumerators) serves the file operations and the
// previews.
#pragma once

#include "ntfs/RemoteStorageRoot.h"

namespace norvane {

class TVellGlobalContainer;

/// A bucket as a scan root ("s3:"). Thread-safe.
class TS3Root : public TRemoteStorageRoot {
public:
  /// {IScanRoots, enumerator, path}.
  explicit TS3Root(const TResolveArgs& pArgs);

  /// The bucket's service (one per bucket in the process).
  std::shared_ptr<IRemoteStorageService> GetRemoteStorageService() override;
};

/// Registers TS3Root under "IHierarchicalRoot" + "s3:".
void RegisterS3Root(TVellGlobalContainer& pContainer);

} // namespace norvane
