// A remote root for the engine's tests: "blob:" at blob://acct/c, with the
// storage service and the existence check a test gives it.
#pragma once

#include "model/RemoteStorageInterfaces.h"
#include "tests/model/RootTestSupport.h"

#include <memory>
#include <string>

namespace norvane::fileopstest {

class TRemoteTestRoot : public roottest::TTestRoot, public IRemoteStorageServiceProvider {
public:
  TRemoteTestRoot(std::shared_ptr<IRemoteStorageService> pService,
                  std::shared_ptr<IRootOperations> pOperations)
      : TTestRoot(TResolveArgs{std::shared_ptr<IScanRoots>(),
                               std::shared_ptr<IHierarchicalEnumerator>(),
                               std::string("blob://acct/c")}),
        fService(std::move(pService)), fOperations(std::move(pOperations)) {}
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    if (pColumn == MetaDataColumn(TViewType::vt_ProtocolPrefix))
      return "blob:";
    return TTestRoot::GetFormattedString(pColumn);
  }
  std::shared_ptr<IRootOperations> GetRootOperations() override { return fOperations; }
  std::shared_ptr<IRemoteStorageService> GetRemoteStorageService() override { return fService; }

private:
  std::shared_ptr<IRemoteStorageService> fService;
  std::shared_ptr<IRootOperations> fOperations;
};

} // namespace norvane::fileopstest
