/*
 * Signs a user name and password in to a cloud SharePoint host and hands back the cookies the host
 * sets. The password is traded for a security token, either directly at the token service or by
 * way of the account's federation server, whose SAML assertion then stands in for the password.
 * The token is posted to the host's sign-in form, and the cookies are read from that answer. The
 * builders write the SOAP envelopes as text, while the readers parse answers with pugixml and
 * match elements by namespace. Nothing is kept between calls: each step takes what the previous
 * one returned, and an empty token, assertion or address ends the sign-in with an exception.
 */
#include "sources/SharePointSts.h"

#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "services/NetHTTP.h"
#include "sources/SharePointRest.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace norvane {
namespace {

// Carried by the sign-in failures raised here; a plain HTTP error of the token service goes
// through RaiseHTTPStatusError instead.
constexpr uint32_t cNotAuthenticated = 1244;

// The SOAP 1.2 namespace, which goes with the application/soap+xml content type of the token
// requests. It is both written into requests and compared literally when answers are read, so a
// change affects both directions.
constexpr std::string_view cSoap = "http://www.w3.org/2003/05/soap-envelope";
constexpr std::string_view cAddressing = "http://www.w3.org/2005/08/addressing";
constexpr std::string_view cUtility =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr std::string_view cSecurity =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
// Also the stem of the action and request type addresses, which RequestBody forms by appending
// "/RST/Issue" and "/Issue".
constexpr std::string_view cTrust = "http://schemas.xmlsoap.org/ws/2005/02/trust";
constexpr std::string_view cPolicy = "http://schemas.xmlsoap.org/ws/2004/09/policy";
// Serves twice: as the token type asked for in each request, and as the namespace an Assertion
// element must have to be found in the answer.
constexpr std::string_view cSaml = "urn:oasis:names:tc:SAML:1.0:assertion";

constexpr std::string_view cUserAgent =
    "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.1; WOW64; Trident/5.0; SLCC2; .NET CLR 2.0.50727; .NET CLR "
    "3.5.30729; .NET CLR 3.0.30729; Media Center PC 6.0; .NET4.0C; .NET4.0E; InfoPath.3)";

/// XML text of a value; characters XML 1.0 cannot hold at all are refused,
/// so the request never turns malformed.
std::string XmlText(std::string_view pValue) {
  std::string out;
  out.reserve(pValue.size());
  for (char c : pValue) {
    // Unsigned, because bytes of multi-byte UTF-8 characters would be negative in a signed char
    // and fall under the control character test below.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&apos;"; break;
    // Written as a reference because an XML parser turns a literal carriage return into a line
    // feed, which would change a password that contains one.
    case '\r': out += "&#13;"; break;
    default:
      // Tab and line feed are the remaining control characters XML 1.0 allows, so they pass
      // unchanged.
      if (byte < 0x20 && c != '\t' && c != '\n')
        throw EOSError(Translate("The user name or password holds a character that cannot be sent to the sign-in service."),
                       cNotAuthenticated);
      out += c;
    }
  }
  return out;
}

// Assembles the envelope around the caller's credentials. The envelope tag, security tag and token
// are inserted verbatim, so callers must escape values in them; only the two addresses are escaped
// here. The opening tags must declare the prefixes s, a and o, since the text below uses them and
// closes both the security element and the envelope.
std::string RequestBody(std::string_view pSecurityOpen, std::string_view pToken, std::string_view pEnvelopeOpen,
                        std::string_view pAppliesTo, std::string_view pTo) {
  std::string text;
  text += pEnvelopeOpen;
  text += "  <s:Header>";
  text += fmt::format("    <a:Action s:mustUnderstand=\"1\">{}/RST/Issue</a:Action>", cTrust);
  text += fmt::format("    <a:ReplyTo>      <a:Address>{}/anonymous</a:Address>    </a:ReplyTo>", cAddressing);
  text += fmt::format("    <a:To s:mustUnderstand=\"1\">{}</a:To>", XmlText(pTo));
  text += pSecurityOpen;
  text += pToken;
  text += "    </o:Security>  </s:Header>  <s:Body>";
  text += fmt::format("    <t:RequestSecurityToken xmlns:t=\"{}\">", cTrust);
  text += fmt::format("      <wsp:AppliesTo xmlns:wsp=\"{}\">        <a:EndpointReference>", cPolicy);
  text += fmt::format("          <a:Address>{}</a:Address>", XmlText(pAppliesTo));
  text += "        </a:EndpointReference>      </wsp:AppliesTo>";
  text += "      <t:KeyType>http://schemas.xmlsoap.org/ws/2005/05/identity/NoProofKey</t:KeyType>";
  text += fmt::format("      <t:RequestType>{}/Issue</t:RequestType>", cTrust);
  text += fmt::format("      <t:TokenType>{}</t:TokenType>", cSaml);
  text += "    </t:RequestSecurityToken>  </s:Body></s:Envelope>";
  return text;
}

/// The namespace of an element's or attribute's prefix, looked up along its
/// ancestors.
std::string_view NamespaceOf(const pugi::xml_node& pNode) {
  const std::string_view name = pNode.name();
  const size_t colon = name.find(':');
  // An element "s:Body" is looked up as "xmlns:s", one without a prefix as the default "xmlns".
  // The nearest declaration wins, as XML scoping demands. An undeclared prefix gives an empty
  // view; otherwise the view points into the document and lives only as long as it does.
  const std::string attribute =
      colon == std::string_view::npos ? std::string("xmlns") : "xmlns:" + std::string(name.substr(0, colon));
  for (pugi::xml_node node = pNode; node; node = node.parent())
    if (pugi::xml_attribute declared = node.attribute(attribute.c_str()))
      return declared.value();
  return {};
}

std::string_view LocalName(const pugi::xml_node& pNode) {
  const std::string_view name = pNode.name();
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Matches namespace and local name, not the prefix, because each server picks its own prefixes:
// "S:Body" and "soap:Body" are equal here if both prefixes stand for the same namespace. Gives the
// first match, or a null node.
pugi::xml_node Child(const pugi::xml_node& pParent, std::string_view pNamespace, std::string_view pLocal) {
  for (pugi::xml_node child = pParent.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && LocalName(child) == pLocal && NamespaceOf(child) == pNamespace)
      return child;
  return {};
}

// Follows one child per step and gives a null node as soon as a step is missing. A null start is
// fine too, as pugixml null nodes have no children, so callers can chain lookups without testing
// in between.
pugi::xml_node Path(pugi::xml_node pNode, std::initializer_list<std::pair<std::string_view, std::string_view>> pSteps) {
  for (const auto& [ns, local] : pSteps) {
    pNode = Child(pNode, ns, local);
    if (!pNode)
      break;
  }
  return pNode;
}

bool LoadXml(std::string_view pText, pugi::xml_document& pDocument) {
  // Document type declarations are not read, so no entity of the answer
  // reaches a file or grows without bound.
  return pDocument.load_buffer(pText.data(), pText.size(), pugi::parse_default & ~pugi::parse_doctype,
                               pugi::encoding_utf8);
}

/// Writes the assertion with the declarations of every prefix it uses that
/// an ancestor declared, so it stands alone in the next request.
std::string StandAloneXml(const pugi::xml_node& pNode) {
  // The copy brings only the element's own attributes, so declarations made on the envelope or
  // body would be lost. The walk therefore runs over the original, which still has its ancestors,
  // and adds what is needed to the copy's root. For "saml:Assertion" with xmlns:saml declared on
  // the envelope, that attribute is appended to the root.
  pugi::xml_document copy;
  pugi::xml_node root = copy.append_copy(pNode);
  std::vector<pugi::xml_node> pending{pNode};
  while (!pending.empty()) {
    pugi::xml_node node = pending.back();
    pending.pop_back();
    auto declare = [&](std::string_view pName) {
      const size_t colon = pName.find(':');
      const std::string prefix = colon == std::string_view::npos ? std::string() : std::string(pName.substr(0, colon));
      // Declarations themselves and the built-in xml prefix need no declaration.
      if (prefix == "xmlns" || prefix == "xml" || pName == "xmlns")
        return;
      const std::string attribute = prefix.empty() ? std::string("xmlns") : "xmlns:" + prefix;
      // Covers both the assertion's own declarations and those added for an earlier node, so no
      // attribute is written twice.
      if (root.attribute(attribute.c_str()))
        return;
      for (pugi::xml_node up = pNode; up; up = up.parent())
        if (pugi::xml_attribute found = up.attribute(attribute.c_str())) {
          if (up != pNode)
            root.append_attribute(attribute.c_str()) = found.value();
          return;
        }
    };
    if (node.type() != pugi::node_element)
      continue;
    declare(node.name());
    // Attributes without a prefix are skipped: unlike elements, they do not take on the default
    // namespace.
    for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute())
      if (std::string_view(attribute.name()).find(':') != std::string_view::npos)
        declare(attribute.name());
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
      pending.push_back(child);
  }
  // Printed without an XML declaration, because the text is placed inside another envelope, where
  // a declaration is not allowed. The raw format adds no indentation or line breaks.
  std::ostringstream out;
  root.print(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

// The common form of the token, realm and sign-in form requests. All are posts, even the realm
// query with its empty body; callers set the redirect rule afterwards.
TSharePointRequest StsRequest(const std::string& pUrl, std::string pBody, std::string_view pContentType) {
  TSharePointRequest request;
  request.Url = pUrl;
  request.Post = true;
  request.Body = std::move(pBody);
  request.Headers = {"Accept: */*", "Accept-Language: en-US", "User-Agent: " + std::string(cUserAgent),
                     "Content-Type: " + std::string(pContentType)};
  return request;
}

/// Posts a token request; the answer's token or assertion. A fault is a
/// refused sign-in with its code; only status and code are logged.
TSecurityTokenAnswer PostTokenRequest(ISharePointTransport& pTransport, const std::string& pUrl, std::string pBody,
                                      bool pFollowRedirects, bool pFederationServer = false) {
  TSharePointRequest request = StsRequest(pUrl, std::move(pBody), "application/soap+xml; charset=utf-8");
  request.FollowRedirects = pFollowRedirects;
  const TSharePointResponse response = pTransport.Send(request);
  // Read before the status is judged, so that a fault sent with an HTTP error status is reported
  // by its code rather than by the bare status. A body that is not XML gives an empty answer and
  // leaves the decision to the status.
  TSecurityTokenAnswer answer = ReadSecurityTokenAnswer(response.Body);
  DebugLog(fmt::format("Token service {}: status {}{}", TURL::StripCredentials(pUrl), response.Status,
                       answer.FaultCode.empty() ? std::string() : ", fault " + answer.FaultCode));
  if (!answer.FaultCode.empty())
    throw EOSError(FormatPlaceholders1(Translate("The sign-in service refused the sign-in: {0}"), answer.FaultCode),
                   cNotAuthenticated);
  // The answer's text is not shown: it may hold the account's data.
  if (response.Status >= 400 && pFederationServer)
    throw EOSError(Translate("Connection to the AD FS host could not be established: ") +
                       fmt::format("{} {}", response.Status, response.StatusText),
                   cNotAuthenticated);
  if (response.Status >= 400)
    RaiseHTTPStatusError(static_cast<int>(response.Status), response.StatusText);
  // May still hold neither token nor assertion; the caller checks for the one it needs.
  return answer;
}

// Percent-encodes each byte outside the unreserved set, for use in a query. "@" is 0x40, giving
// the hex digits 4 and 0, so "ann@host" becomes "ann%40host". The unsigned byte keeps both
// std::isalnum and the digit index within range.
std::string UrlEncode(std::string_view pValue) {
  static constexpr char cHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : pValue) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += cHex[byte >> 4];
      out += cHex[byte & 15];
    }
  }
  return out;
}

} // namespace

std::string BuildUserNameTokenRequest(std::string_view pUserName, std::string_view pPassword,
                                      std::string_view pAppliesTo, std::string_view pTo) {
  const std::string envelope = fmt::format("<s:Envelope xmlns:s=\"{}\"      xmlns:a=\"{}\"      xmlns:u=\"{}\">", cSoap,
                                           cAddressing, cUtility);
  const std::string security = fmt::format("    <o:Security s:mustUnderstand=\"1\"       xmlns:o=\"{}\">", cSecurity);
  // Escaped here because RequestBody inserts the token as it is. The password stands readable in
  // the result, so the request must go to an https address only.
  const std::string token = fmt::format("      <o:UsernameToken>        <o:Username>{}</o:Username>        "
                                        "<o:Password>{}</o:Password>      </o:UsernameToken>",
                                        XmlText(pUserName), XmlText(pPassword));
  return RequestBody(security, token, envelope, pAppliesTo, pTo);
}

// The assertion goes in unescaped, as markup, so it must be well formed and declare the prefixes
// it uses, which StandAloneXml sees to.
std::string BuildAssertionTokenRequest(std::string_view pAssertion, std::string_view pAppliesTo,
                                       std::string_view pTo) {
  const std::string envelope =
      fmt::format("<s:Envelope xmlns:s=\"{}\" xmlns:a=\"{}\" xmlns:u=\"{}\">", cSoap, cAddressing, cUtility);
  const std::string security = fmt::format("    <o:Security s:mustUnderstand=\"1\" xmlns:o=\"{}\">", cSecurity);
  return RequestBody(security, pAssertion, envelope, pAppliesTo, pTo);
}

// Fills whichever of token, assertion and fault code the answer holds. Text that is not XML, or
// XML of another shape, leaves all of them empty instead of raising.
TSecurityTokenAnswer ReadSecurityTokenAnswer(std::string_view pText) {
  TSecurityTokenAnswer answer;
  pugi::xml_document document;
  if (!LoadXml(pText, document))
    return answer;
  const pugi::xml_node body = Path(document, {{cSoap, "Envelope"}, {cSoap, "Body"}});
  const pugi::xml_node requested =
      Path(body, {{cTrust, "RequestSecurityTokenResponse"}, {cTrust, "RequestedSecurityToken"}});
  if (pugi::xml_node token = Child(requested, cSecurity, "BinarySecurityToken"))
    answer.Token = token.text().get();
  if (pugi::xml_node assertion = Child(requested, cSaml, "Assertion"))
    answer.Assertion = StandAloneXml(assertion);
  if (pugi::xml_node fault = Child(body, cSoap, "Fault")) {
    // Set first, so a fault without a readable code still counts as one. Each deeper level then
    // overwrites the outer value: "s:Sender" with a subcode "wst:FailedAuthentication" ends as the
    // latter, while an empty inner value keeps the outer one.
    answer.FaultCode = "S:Fault";
    // The most specific code: the innermost subcode's value.
    for (pugi::xml_node code = Child(fault, cSoap, "Code"); code; code = Child(code, cSoap, "Subcode"))
      if (pugi::xml_node value = Child(code, cSoap, "Value"); value && *value.text().get())
        answer.FaultCode = std::string(Trim(value.text().get()));
  }
  return answer;
}

std::string ReadUserRealmStsUrl(std::string_view pText) {
  pugi::xml_document document;
  if (!LoadXml(pText, document))
    return {};
  // Matches by local name in whatever namespace and takes the first in document order. A missing
  // element gives an empty string, which the caller treats as an account without a federation
  // server.
  const pugi::xpath_node found = document.select_node("//*[local-name()='STSAuthURL']");
  return found ? std::string(Trim(found.node().text().get())) : std::string();
}

std::vector<std::pair<std::string, std::string>> ReadSetCookies(
    const std::vector<std::pair<std::string, std::string>>& pHeaders) {
  std::vector<std::pair<std::string, std::string>> cookies;
  for (const auto& [name, value] : pHeaders) {
    // The comparison is exact, so header names must arrive in lower case.
    if (name != "set-cookie")
      continue;
    // Attributes after the first semicolon, such as path or expiry, are dropped. The pair is split
    // at its first equals sign because values may contain more: "FedAuth=abc=; path=/" gives the
    // name "FedAuth" and the value "abc=".
    const std::string_view pair = std::string_view(value).substr(0, value.find(';'));
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos)
      continue;
    const std::string cookieName(Trim(pair.substr(0, equals)));
    if (cookieName.empty())
      continue;
    const std::string cookieValue(Trim(pair.substr(equals + 1)));
    // A later field for the same name replaces the earlier one.
    auto same = std::find_if(cookies.begin(), cookies.end(), [&](const auto& p) { return p.first == cookieName; });
    if (same != cookies.end())
      same->second = cookieValue;
    else
      cookies.emplace_back(cookieName, cookieValue);
  }
  return cookies;
}

std::vector<std::pair<std::string, std::string>> SignInWithSecurityTokenService(
    const TURL& pSite, bool pWithAssertion, ISharePointTransport& pTransport,
    const TSecurityTokenEndpoints& pEndpoints) {
  DebugLog(pWithAssertion ? "Test authentication for TSTSWithAssertion: " : "Test authentication for TSTSWithoutAssertion: ");
  // Checked before the first request, so nothing has been sent when it raises.
  if (!StartsWithText(pEndpoints.LoginHost, "https://"))
    throw EOSError(fmt::format("The password for {} is sent over https only.", TURL::StripCredentials(pEndpoints.LoginHost)),
                   cNotAuthenticated);
  // The token is asked for the host as a whole, so the site's path and parameters are removed. The
  // credentials must go as well, since this URL is written into the requests and the log.
  TURL host = pSite;
  host.Username.clear();
  host.Password.clear();
  host.Path.clear();
  host.Params.clear();
  const std::string appliesTo = host.AsUrl();
  std::string hostUrl = appliesTo;
  // Guarantees exactly one separator before "_forms", whether or not the URL already ends in a
  // slash.
  if (hostUrl.empty() || hostUrl.back() != '/')
    hostUrl += '/';

  TSecurityTokenAnswer answer;
  if (!pWithAssertion) {
    answer = PostTokenRequest(pTransport, pEndpoints.TokenServiceUrl(),
                              BuildUserNameTokenRequest(pSite.Username, pSite.Password, appliesTo,
                                                        pEndpoints.TokenServiceUrl()),
                              true);
  } else {
    // Asks which federation server handles the account; only the user name is sent at this stage,
    // encoded because it is part of the query.
    TSharePointRequest realm = StsRequest(pEndpoints.RealmUrl() + "?xml=1&login=" + UrlEncode(pSite.Username), {},
                                          "application/xml");
    realm.FollowRedirects = false;
    const TSharePointResponse realmAnswer = pTransport.Send(realm);
    DebugLog(fmt::format("Realm discovery: status {}", realmAnswer.Status));
    const std::string federation = ReadUserRealmStsUrl(realmAnswer.Body);
    if (federation.empty())
      throw EOSError(Translate("The account's domain has no federation server."), cNotAuthenticated);
    // The realm answer names the server that gets the password: only over TLS.
    if (!StartsWithText(federation, "https://"))
      throw EOSError(FormatPlaceholders1(Translate("The federation server {0} is not reached over https."),
                                         TURL::StripCredentials(federation)),
                     cNotAuthenticated);
    // The password goes to the federation server alone on this way in, and the assertion it issues
    // is what the token service receives next. Redirects are not followed, so the body with the
    // password stays with the address checked above.
    const TSecurityTokenAnswer issued =
        PostTokenRequest(pTransport, federation,
                         BuildUserNameTokenRequest(pSite.Username, pSite.Password, "urn:federation:MicrosoftOnline",
                                                   federation),
                         false, true);
    if (issued.Assertion.empty())
      throw EOSError(Translate("Unknown authentication failure. STS did not return valid SAML."), cNotAuthenticated);
    answer = PostTokenRequest(pTransport, pEndpoints.TokenServiceUrl(),
                              BuildAssertionTokenRequest(issued.Assertion, appliesTo, pEndpoints.TokenServiceUrl()),
                              true);
  }
  // Both ways in meet here with the token service's answer; one that is neither a fault nor an
  // HTTP error can still lack the token.
  if (answer.Token.empty())
    throw EOSError(Translate("Unknown authentication failure. Host did not return rtFa and FedAuth information."),
                   cNotAuthenticated);

  // The token itself is the whole body, without a field name or further encoding.
  TSharePointRequest form =
      StsRequest(hostUrl + "_forms/default.aspx?wa=wsignin1.0", answer.Token, "application/x-www-form-urlencoded");
  // The cookies are read from the headers of this one answer, so a redirect that accompanies them
  // is not followed.
  form.FollowRedirects = false;
  form.Headers.push_back("Accept-Encoding: *");
  const TSharePointResponse signedIn = pTransport.Send(form);
  DebugLog(fmt::format("Sign-in form of {}: status {}", hostUrl, signedIn.Status));
  std::vector<std::pair<std::string, std::string>> cookies = ReadSetCookies(signedIn.Headers);
  // Success is judged by the cookies, not by the status: one of the two names is enough. The full
  // set is returned, including cookies with other names.
  const bool kept = std::any_of(cookies.begin(), cookies.end(), [](const auto& pCookie) {
    return SameText(pCookie.first, "rtFa") || SameText(pCookie.first, "FedAuth");
  });
  if (!kept)
    throw EOSError(Translate("Unknown authentication failure. Host did not return rtFa and FedAuth information."),
                   cNotAuthenticated);
  return cookies;
}

} // namespace norvane
