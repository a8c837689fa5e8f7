// How the SharePoint source reaches its servers: the transport and clock of
// the storage services, the directory's sign-in endpoints (a setting, so
// that tests and sovereign clouds point elsewhere), the secret store of the
// tokens, and the choice of the way to sign in by host: the cloud tenant
// hosts sign in with OAuth or, given a user name and password, through the
// cloud's token service; every other host with HTTP authentication over
// TLS. Also the registration of the SharePoint source with the global
// container and the enumerator factory.
#pragma once

#include "platform/SecretStore.h"
#include "services/NetUrl.h"
#include "sources/SharePointRest.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class TVellGlobalContainer;
enum class TAuthType : uint8_t;

/// What every SharePoint service of the process connects with.
struct TSharePointConnection {
  /// The transport of the requests (libcurl by default).
  std::function<std::shared_ptr<ISharePointTransport>()> Transport;
  /// The transport of the 5-second probes of start addresses.
  std::function<std::shared_ptr<ISharePointTransport>()> ProbeTransport;
  /// The waits of the throttling rules (the system clock by default).
  std::function<TSharePointClock()> Clock;
  /// The directory's OAuth endpoints; "{tenant}" is not used: the common
  /// endpoint answers every tenant.
  std::string AuthorizeUrl = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
  std::string TokenUrl = "https://login.microsoftonline.com/common/oauth2/v2.0/token";
  std::string DeviceCodeUrl = "https://login.microsoftonline.com/common/oauth2/v2.0/devicecode";
  /// The cloud's login host of the token service ("/extSTS.srf") and the
  /// realm discovery ("/GetUserRealm.srf"), for cloud tenant hosts signed
  /// in with a user name and password; the settings' SharePointLoginHost.
  std::string StsLoginHost = "https://login.microsoftonline.com";
  /// The Microsoft Graph service (search, previews).
  std::string GraphUrl = "https://graph.microsoft.com";
  /// Host names signed in with OAuth beside the cloud tenant hosts (tests).
  std::vector<std::string> ExtraCloudHosts;
  /// Where refresh tokens are kept (the desktop's secret service by default).
  std::function<std::shared_ptr<ISecretStore>()> Secrets;
  /// Opens the sign-in page in the user's browser; empty: no interactive
  /// sign-in (the no-user-interface mode).
  std::function<void(const std::string& pUrl)> OpenBrowser;
  /// The application id and scope suffix of the sign-in; empty: the
  /// settings' AADApplicationID.
  std::string ClientId;

  /// The process-wide connection (a copy). Thread-safe.
  static TSharePointConnection Current();
  /// Replaces it (tests, and the start-up's browser opener). Thread-safe.
  static void SetCurrent(TSharePointConnection pConnection);
  /// The connection of a program with nothing replaced.
  static TSharePointConnection Defaults();
};

/// Whether the host is a cloud tenant's (name.sharepoint.com and the
/// national clouds' counterparts) or one of ExtraCloudHosts: those sign in
/// through the directory; every other host is an on-premises server.
bool IsCloudTenantHost(std::string_view pHost, const TSharePointConnection& pConnection);

/// The ways of signing in to try for pURL, in order, among pAllowed: the
/// directory's user names ("auth:MSAL", "certificate:") and a cloud tenant
/// host without a user name the directory sign-in first; a cloud tenant
/// host with a user name the token service (without, then with the
/// federation server's assertion), then the directory sign-in; any other
/// host HTTP authentication only, so that an on-premises password never
/// reaches the cloud provider. Empty when the allowed set holds none of
/// them.
std::vector<TAuthType> SharePointAuthenticationOrder(const TURL& pURL, bool pCloudHost,
                                                     const std::vector<TAuthType>& pAllowed);

/// Registers the SharePoint source: "IRemoteStorageService" + "sharepoint:"
/// (the storage service of a root path) in pContainer, and the SharePoint
/// enumerator at the front of the enumerator factory. Repeating it is
/// harmless.
void RegisterSharePointServices(TVellGlobalContainer& pContainer);

} // namespace norvane
