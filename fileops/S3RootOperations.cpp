/*
 * Makes the common remote storage operations available to roots with the "s3:" prefix; the class
 * adds nothing but the constructor that extracts the root.
 */
#include "fileops/S3RootOperations.h"

#include "model/roots/Root.h"
#include "platform/Exceptions.h"

#include <any>

namespace norvane {

TS3RootOperations::TS3RootOperations(const TResolveArgs& pArgs)
    : TBaseRemoteStorageRootOperations(RootOfResolveArgs(pArgs, "TS3RootOperations")) {}

void RegisterS3RootOperations(TVellGlobalContainer& pContainer) {
  pContainer.RegisterType<IRootOperations, TS3RootOperations>("s3:");
}

} // namespace norvane
