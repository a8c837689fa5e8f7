#include "fileops/AzureBlobRootOperations.h"

#include "model/roots/Root.h"
#include "platform/Exceptions.h"

#include <any>

namespace norvane {

namespace {

std::shared_ptr<IHierarchicalRoot> RootOf(const TResolveArgs& pArgs) {
  if (pArgs.size() == 1) {
    if (const auto* base = std::any_cast<std::shared_ptr<TBaseRoot>>(&pArgs[0]))
      return *base;
    if (const auto* root = std::any_cast<std::shared_ptr<IHierarchicalRoot>>(&pArgs[0]))
      return *root;
  }
  throw EArgumentException("TAzureBlobRootOperations needs the container's root.");
}

} // namespace

TAzureBlobRootOperations::TAzureBlobRootOperations(const TResolveArgs& pArgs)
    : TBaseRemoteStorageRootOperations(RootOf(pArgs)) {}

void RegisterAzureBlobRootOperations(TVellGlobalContainer& pContainer) {
  pContainer.RegisterType<IRootOperations, TAzureBlobRootOperations>("azureblob:");
}

} // namespace norvane
