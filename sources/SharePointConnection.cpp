#include "sources/SharePointConnection.h"

#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "services/GlobalContainer.h"
#include "settings/DiskSpaceOptions.h"
#include "sources/SharePointEnumerator.h"
#include "sources/SharePointStorage.h"

#include <algorithm>
#include <mutex>

namespace norvane {
namespace {

std::mutex sConnectionLock;
std::unique_ptr<TSharePointConnection> sConnection; // Guarded by sConnectionLock.

} // namespace

TSharePointConnection TSharePointConnection::Defaults() {
  TSharePointConnection connection;
  connection.Transport = [] { return CreateCurlSharePointTransport(); };
  connection.ProbeTransport = [] { return CreateCurlSharePointTransport({}, 1u << 20, 5000); };
  connection.Clock = [] { return TSharePointClock::System(); };
  connection.Secrets = []() -> std::shared_ptr<ISecretStore> { return std::make_shared<TSecretServiceStore>(); };
  try {
    connection.StsLoginHost = TVELLDiskSpaceGlobalOptions::Instance().GetSharePointLoginHost();
  } catch (const EInvalidOperation&) {
    // No settings object (tools, tests): the built-in login host.
  }
  return connection;
}

TSharePointConnection TSharePointConnection::Current() {
  std::lock_guard lock(sConnectionLock);
  return sConnection ? *sConnection : Defaults();
}

void TSharePointConnection::SetCurrent(TSharePointConnection pConnection) {
  std::lock_guard lock(sConnectionLock);
  sConnection = std::make_unique<TSharePointConnection>(std::move(pConnection));
}

bool IsCloudTenantHost(std::string_view pHost, const TSharePointConnection& pConnection) {
  for (const std::string& host : pConnection.ExtraCloudHosts)
    if (SameText(host, pHost))
      return true;
  // The tenant names of the public and the national clouds.
  for (std::string_view suffix : {".sharepoint.com", ".sharepoint.us", ".sharepoint-mil.us", ".sharepoint.de",
                                  ".sharepoint.cn"})
    if (pHost.size() > suffix.size() && EndsWithText(pHost, suffix))
      return true;
  return false;
}

std::vector<TAuthType> SharePointAuthenticationOrder(const TURL& pURL, bool pCloudHost,
                                                     const std::vector<TAuthType>& pAllowed) {
  const auto allowed = [&](TAuthType pType) {
    return std::find(pAllowed.begin(), pAllowed.end(), pType) != pAllowed.end();
  };
  std::vector<TAuthType> order;
  const auto add = [&](TAuthType pType) {
    if (allowed(pType) && std::find(order.begin(), order.end(), pType) == order.end())
      order.push_back(pType);
  };
  // The directory's user names sign in through the directory wherever the
  // site is; otherwise the host decides, so that a password goes only to
  // the server it was written for, or for a cloud tenant host to its
  // cloud's token service.
  const bool directoryUser = pURL.Username.rfind("auth:MSAL", 0) == 0 || pURL.Username.rfind("certificate:", 0) == 0;
  if (directoryUser || (pCloudHost && pURL.Username.empty())) {
    add(TAuthType::atADAL);
  } else if (pCloudHost) {
    add(TAuthType::atSTSWithoutAssertion);
    add(TAuthType::atSTSWithAssertion);
    add(TAuthType::atADAL);
  } else {
    add(TAuthType::atHTTP);
  }
  return order;
}

void RegisterSharePointServices(TVellGlobalContainer& pContainer) {
  pContainer.RegisterType<IRemoteStorageService, TSharePointStorageService>("sharepoint:");
  THierarchicalEnumeratorFactory::RegisterEnumerator(
      THierarchicalEnumeratorClass::Of<TSharepointEnumerator>("TSharepointEnumerator"), true);
}

} // namespace norvane
