// The result list's commands on the items of an Amazon S3 bucket (copy the
// path, copy out, rename, delete) through the bucket's storage service: the
// remote root operations, made by the root's protocol prefix.
#pragma once

#include "fileops/RootOperations.h"
#include "services/GlobalContainer.h"

namespace norvane {

/// The operations of one bucket root. Thread-safe as far as the service is.
class TS3RootOperations : public TBaseRemoteStorageRootOperations {
public:
  /// The bucket's {root}. EArgumentException for other arguments.
  explicit TS3RootOperations(const TResolveArgs& pArgs);
};

/// Registers TS3RootOperations under "IRootOperations" + "s3:".
void RegisterS3RootOperations(TVellGlobalContainer& pContainer);

} // namespace norvane
