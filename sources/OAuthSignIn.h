// Signing in to a directory-backed service (SharePoint Online and the like)
// with OAuth 2.0: the authorization code with PKCE through the desktop's
// browser and a loopback redirect, the device code for machines without a
// browser, token refresh, and the tokens kept in the desktop's secret
// service. The settings hold nothing secret; the refresh token lives only in
// the secret service and the access token only in memory.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "platform/SecretStore.h"
#include "sources/SharePointRest.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace norvane {

/// Where and as whom to sign in.
struct TOAuthSettings {
  /// The authorization, token and device-code endpoints (https).
  std::string AuthorizeUrl;
  std::string TokenUrl;
  std::string DeviceCodeUrl;
  /// The application's id (the settings' AADApplicationID).
  std::string ClientId;
  /// The scopes asked for, blank-separated ("https://host/.default offline_access").
  std::string Scope;
  /// Names the tokens in the secret service (the site's host, say).
  std::string Account;
};

/// The tokens of one sign-in.
struct TOAuthTokens {
  std::string AccessToken;
  std::string RefreshToken;
  /// Seconds since 1970 (UTC) at which the access token runs out.
  int64_t ExpiresAt = 0;
};

/// One account's sign-in. Thread-safe: callers share one object per
/// service; sign-ins and refreshes are serialised.
///
/// Failures: EOSError 1223 when the user denied the consent, cancelled or
/// let the sign-in time out; EOSError 1244 when the service refused the
/// code, the refresh token or the device code; EOSError with the transport's
/// code when the endpoint could not be reached. No message ever holds a code
/// or a token.
class TOAuthSignIn {
public:
  TOAuthSignIn(TOAuthSettings pSettings, std::shared_ptr<ISharePointTransport> pTransport,
               std::shared_ptr<ISecretStore> pSecrets, TSharePointClock pClock);

  /// A new PKCE code verifier: 64 characters of the unreserved set, from
  /// the system's random source.
  static std::string MakeCodeVerifier();
  /// The S256 challenge of a verifier: base64url of its SHA-256, no padding.
  static std::string CodeChallenge(const std::string& pVerifier);

  /// The authorization code flow: pOpenBrowser gets the address to open
  /// (the redirect goes to a listener on 127.0.0.1); the answer's state is
  /// checked, the code exchanged with the verifier, and the tokens stored.
  /// Blocking up to pTimeout.
  TOAuthTokens SignInInBrowser(const std::function<void(const std::string& pUrl)>& pOpenBrowser,
                               std::chrono::milliseconds pTimeout,
                               const std::shared_ptr<ICancellationIndicator>& pCancel = {});

  /// The device code flow: pShow gets the code the user types and the page
  /// to type it on; the token endpoint is then polled at the interval the
  /// service gives (slower when it asks) until the user finished, refused,
  /// or the code expired. Blocking.
  TOAuthTokens SignInWithDeviceCode(
      const std::function<void(const std::string& pUserCode, const std::string& pVerificationUri)>& pShow,
      const std::shared_ptr<ICancellationIndicator>& pCancel = {});

  /// A valid access token: the one held while it has more than a minute
  /// left, else one refreshed with the stored refresh token (which the
  /// service may replace). EOSError 1244 when there is no sign-in to use.
  std::string AccessToken();
  /// Forgets the tokens here and in the secret service.
  void SignOut();

  /// The key of the account's refresh token in the secret service.
  TSecretKey SecretKey() const;

private:
  TOAuthTokens Redeem(const std::string& pForm);
  void Keep(const TOAuthTokens& pTokens);

  TOAuthSettings fSettings;
  std::shared_ptr<ISharePointTransport> fTransport;
  std::shared_ptr<ISecretStore> fSecrets;
  TSharePointClock fClock;
  std::mutex fLock;
  TOAuthTokens fTokens; // Guarded by fLock.
};

/// The query or form text of pairs, each value form-encoded.
std::string FormEncode(std::initializer_list<std::pair<std::string_view, std::string_view>> pPairs);

} // namespace norvane
