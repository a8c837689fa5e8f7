// The sign-in of a cloud tenant host through the cloud's security token
// service (WS-Trust over SOAP 1.2): the token request with the user's name
// and password (or, for a federated account, the assertion its own
// federation server issued), the reading of the service's answers (token,
// fault code, assertion, the realm's federation server), and the exchange
// of the token at the site's sign-in form for the cookies "rtFa" and
// "FedAuth". The storage service calls it for cloud tenant hosts only, so an
// on-premises password never reaches the cloud.
#pragma once

#include "services/NetUrl.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane {

class ISharePointTransport;

/// What a token service answered.
struct TSecurityTokenAnswer {
  /// The token (wsse:BinarySecurityToken); empty when none came.
  std::string Token;
  /// The SAML assertion of a federation server, as XML; empty when none.
  std::string Assertion;
  /// The fault's most specific code ("wst:FailedAuthentication"); empty
  /// without a fault. A fault without a code gives "S:Fault".
  std::string FaultCode;
};

/// The request for a token with a user name token. Every value is written
/// as escaped XML text, so no name or password can add markup. Raises
/// EOSError 1244 for a value with a character XML cannot carry.
std::string BuildUserNameTokenRequest(std::string_view pUserName, std::string_view pPassword,
                                      std::string_view pAppliesTo, std::string_view pTo);
/// The request for a token with a federation server's assertion (XML, as
/// ReadSecurityTokenAnswer gave it).
std::string BuildAssertionTokenRequest(std::string_view pAssertion, std::string_view pAppliesTo,
                                       std::string_view pTo);
/// Reads a token service's answer by namespace, whatever prefixes it uses.
/// Text that is no XML gives an empty answer.
TSecurityTokenAnswer ReadSecurityTokenAnswer(std::string_view pText);
/// The federation server of a realm answer (its first STSAuthURL); empty
/// when the account is no federated one or the text is no XML.
std::string ReadUserRealmStsUrl(std::string_view pText);
/// The name and value of each cookie the answer's Set-Cookie fields set.
std::vector<std::pair<std::string, std::string>> ReadSetCookies(
    const std::vector<std::pair<std::string, std::string>>& pHeaders);

/// Where the cloud's token service and realm discovery are.
struct TSecurityTokenEndpoints {
  /// The cloud's login host with scheme ("https://login.microsoftonline.com").
  std::string LoginHost;
  std::string TokenServiceUrl() const { return LoginHost + "/extSTS.srf"; }
  std::string RealmUrl() const { return LoginHost + "/GetUserRealm.srf"; }
};

/// Signs in to the site pSite (https, with user name and password) through
/// the token service; pWithAssertion asks the realm for the account's
/// federation server first. Answers the cookies of the site's sign-in form;
/// raises EOSError 1244 when the service refused (with its fault code) or
/// the site set neither "rtFa" nor "FedAuth", and the transport's errors.
/// Only status and fault code go to the debug log. Blocking.
std::vector<std::pair<std::string, std::string>> SignInWithSecurityTokenService(
    const TURL& pSite, bool pWithAssertion, ISharePointTransport& pTransport,
    const TSecurityTokenEndpoints& pEndpoints);

} // namespace norvane
