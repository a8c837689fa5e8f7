/*
 * Carries out the operations on a SharePoint site over its REST interface: signing in, listing,
 * reading columns and moving content up and down. PerformAuthentication tries the allowed ways in
 * turn; each leaves its result in fLayer or fSignIn for later requests. An operation usually finds
 * the item's web with WebOf, builds a request from Api and an object selector, and reads the XML
 * answer. User names, site titles and the directory sign-in are shared under fCacheLock, which is
 * not held during requests. Errors travel as EOSError, whose code often decides between a fallback
 * and raising.
 */
#include "sources/SharePointStorage.h"

#include "foundation/StringUtils.h"
#include "model/HierarchicalInterfaces.h"
#include "model/metadata/MetaDataColumns.h"
#include "shell/ColumnCatalogue.h"
#include "sources/SharePointEnumerator.h"
#include "sources/SharePointSts.h"
#include "foundation/Exceptions.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "services/Progress.h"
#include "services/Curl.h"
#include "services/NetHTTP.h"
#include "settings/DiskSpaceOptions.h"
#include "sources/OAuthSignIn.h"
#include "services/GlobalContainer.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {
namespace {

constexpr const char* cNone = "(none)";
constexpr uint32_t cInvalidParameter = 87;

std::string WithSlash(std::string pText) {
  if (pText.empty() || pText.back() != '/')
    pText += '/';
  return pText;
}

std::string Api(const std::string& pWeb) { return WithSlash(pWeb) + "_api/Web/"; }

/// The folder part of a server path ("/a/b/c.txt" → "/a/b").
std::string ParentPath(const std::string& pPath) {
  // A path in the root and a text without a slash both give "/": "/a" has its only slash at
  // position 0. A trailing slash counts, so "/a/b/" gives "/a/b".
  size_t slash = pPath.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : pPath.substr(0, slash);
}

std::string LastSegment(const std::string& pPath) {
  // Trailing slashes go first, so "/a/b/" gives "b". The loop stops at one character, and "/"
  // alone ends as an empty name.
  std::string path = pPath;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// The full URL with another path.
TURL WithPath(TURL pURL, std::string pPath) {
  pURL.Path = std::move(pPath);
  pURL.Params.clear();
  return pURL;
}

bool IsNumber(std::string_view pText) {
  return !pText.empty() && pText.size() < 12 &&
         std::all_of(pText.begin(), pText.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Trimmed(std::string pText) {
  size_t start = pText.find_first_not_of(" \t\r\n");
  size_t end = pText.find_last_not_of(" \t\r\n");
  return start == std::string::npos ? std::string() : pText.substr(start, end - start + 1);
}

/// A file descriptor that closes itself.
struct TFile {
  // -1 means that no file is open, so leaving the scope after a failed open closes nothing. The
  // struct owns its descriptor; lambdas that take the bare number must not outlive it.
  int Fd = -1;
  ~TFile() {
    if (Fd >= 0)
      ::close(Fd);
  }
};

/// A private temporary file beside pTarget (O_EXCL, mode 0600).
std::string MakeTemporaryBeside(const std::string& pTarget, TFile& pFile) {
  // mkostemp replaces the six X in pattern with the name it chose, so pattern is the real path
  // afterwards. The file lies in the target's folder because rename, which Download uses at the
  // end, works only within one file system.
  std::string pattern = pTarget + ".part-XXXXXX";
  pFile.Fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (pFile.Fd < 0)
    throw EOSError(fmt::format("The file cannot be created: {} ({})", pTarget, std::strerror(errno)),
                   errno == EACCES ? 5u : 3u);
  return pattern;
}

void WriteDownloaded(int pFd, std::string_view pBytes) {
  // Whoever follows the download sees these bytes, and may stop it here.
  TContentTransfer::Moved(pBytes.size());
  // write may take fewer bytes than offered; the loop goes on with the rest. Of 100 bytes with 60
  // written, 40 remain. An interrupted call is repeated, and a count of 0 is an error so that the
  // loop cannot spin for ever.
  while (!pBytes.empty()) {
    ssize_t count = ::write(pFd, pBytes.data(), pBytes.size());
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      throw EOSError(fmt::format("Writing the downloaded file failed: {}", std::strerror(errno)), 29);
    pBytes.remove_prefix(static_cast<size_t>(count));
  }
}

} // namespace

// With a bare transport there is no fConnection, so PerformAuthentication tries none of the
// sign-in ways and only sends its test request; tokens come from pTokens.
TSharePointStorageService::TSharePointStorageService(const TURL& pSiteURL,
                                                     std::shared_ptr<ISharePointTransport> pTransport,
                                                     TSharePointClock pClock, TSharePointLimits pLimits,
                                                     TSharePointRequestLayer::TTokenSource pTokens)
    : TBaseRemoteStorageService(TSharePointRequestLayer::TrimBrowserURL(pSiteURL)),
      fLayer(std::move(pTransport), std::move(pClock), pLimits, std::move(pTokens)) {}

// The layer asks CurrentToken through the captured this, so the object has to stay at its address
// as long as the layer may send requests. pAllowed limits the ways PerformAuthentication may
// choose from.
TSharePointStorageService::TSharePointStorageService(const TURL& pSiteURL, const TSharePointConnection& pConnection,
                                                     TSharePointLimits pLimits, std::vector<TAuthType> pAllowed)
    : TBaseRemoteStorageService(TSharePointRequestLayer::TrimBrowserURL(pSiteURL)),
      fLayer(pConnection.Transport(), pConnection.Clock(), pLimits, [this] { return CurrentToken(); }),
      fConnection(std::make_unique<TSharePointConnection>(pConnection)), fAllowed(std::move(pAllowed)) {}

namespace {

TSharePointLimits LimitsFromSettings() {
  TSharePointLimits limits;
  try {
    limits.MaxThrottleWaitMinutes = TVELLDiskSpaceGlobalOptions::Instance().GetMaxThrottleWaitTime();
  } catch (const EInvalidOperation&) {
    // No settings object (tools, tests): the default budget.
  }
  return limits;
}

std::vector<TAuthType> AllowedFromSettings() {
  std::vector<TAuthType> allowed;
  TAuthTypes types{TAuthType::atHTTP, TAuthType::atADAL};
  try {
    types = TVELLDiskSpaceGlobalOptions::Instance().GetAuthTypesToTest();
  } catch (const EInvalidOperation&) {
    // No settings object: HTTP and the directory sign-in.
  }
  // The setting is a set; walking a fixed list gives a vector whose order does not depend on it.
  // Which way is tried first is settled later by SharePointAuthenticationOrder.
  for (TAuthType type : {TAuthType::atSTSWithoutAssertion, TAuthType::atHTTP, TAuthType::atSTSWithAssertion,
                         TAuthType::atADAL})
    if (types.Contains(type))
      allowed.push_back(type);
  return allowed;
}

std::string ApplicationIdFromSettings() {
  try {
    return TVELLDiskSpaceGlobalOptions::Instance().GetAADApplicationID();
  } catch (const EInvalidOperation&) {
    return {};
  }
}

} // namespace

TSharePointStorageService::TSharePointStorageService(const TResolveArgs& pArgs)
    : TSharePointStorageService(TURL::Create(std::any_cast<std::string>(pArgs.at(0))),
                                TSharePointConnection::Current(), LimitsFromSettings(), AllowedFromSettings()) {}

std::shared_ptr<TSharePointStorageService> TSharePointStorageService::CreateForSite(const TURL& pSiteURL) {
  return std::make_shared<TSharePointStorageService>(pSiteURL, TSharePointConnection::Current(), LimitsFromSettings(),
                                                     AllowedFromSettings());
}

std::string TSharePointStorageService::CurrentToken() {
  // Only the pointer is copied under the lock, so the caches that use the same lock stay free
  // while AccessToken runs. The copy also keeps the sign-in alive if another thread replaces
  // fSignIn meanwhile. Before a directory sign-in the token is empty.
  std::shared_ptr<TOAuthSignIn> signIn;
  {
    std::lock_guard lock(fCacheLock);
    signIn = fSignIn;
  }
  return signIn ? signIn->AccessToken() : std::string();
}

void TSharePointStorageService::PerformAuthentication(TURL& pURL) {
  TURL site = pURL;
  site.Username.clear();
  site.Password.clear();
  if (fConnection) {
    const bool cloud = IsCloudTenantHost(pURL.Host, *fConnection);
    const std::vector<TAuthType> order = SharePointAuthenticationOrder(pURL, cloud, fAllowed);
    if (order.empty())
      throw EOSError(fmt::format("No allowed way of signing in to {} (AuthTypesToTest).", site.AsUrl()),
                     cNotAuthenticatedCode);
    // The ways are tried in order; the reasons of those that failed are
    // what the user sees when none worked.
    std::string reasons;
    bool signedIn = false;
    for (TAuthType type : order) {
      try {
        if (type == TAuthType::atADAL)
          SignInWithDirectory(pURL);
        else if (type == TAuthType::atHTTP)
          SignInWithHTTP(pURL);
        else
          SignInWithTokenService(pURL, type == TAuthType::atSTSWithAssertion);
        signedIn = true;
        break;
      } catch (const EOSError& error) {
        // Code 1223 is passed on at once instead of trying the next way, and with a single way its
        // error goes out unchanged, keeping its own code. Otherwise the reason is collected and
        // the next way gets its turn.
        if (error.ErrorCode() == 1223 || order.size() == 1)
          throw;
        DebugLog(fmt::format("Sign-in to {} by {} failed: {}", site.AsUrl(), EnumIdentifier(type), error.what()));
        reasons += (reasons.empty() ? "" : " ") + std::string(error.what());
      }
    }
    if (!signedIn)
      throw EOSError(reasons, cNotAuthenticatedCode);
  }
  // A small request to the site itself has the last word: a sign-in that raised nothing, such as
  // SignInWithHTTP without a user name, still fails here if the site refuses it.
  fLayer.GetText(Api(WebOf(site)) + "?$select=Title");
}

TVariant TSharePointStorageService::GetColumnValue(const std::shared_ptr<IMetaDataFormatter>& pItem,
                                                  const TShellColumnId& pColumn, bool& pIsFinal) {
  if (pColumn == MetaDataColumn(TViewType::vt_OfficeLastSaveDate))
    return TBaseRemoteStorageService::GetColumnValue(pItem, MetaDataColumn(TViewType::vt_LastChange), pIsFinal);
  // The element type of items this service did not enumerate: files.
  if (pColumn == SharepointElementTypeColumn())
    return TVariant::FromInt(static_cast<int64_t>(TSharepointEnumerationType::Files));
  const auto object = std::dynamic_pointer_cast<IHierarchicalObject>(pItem);
  const bool folder = object && object->IsFolder();
  const bool author = pColumn == MetaDataColumn(TViewType::vt_Owner) || pColumn == MetaDataColumn(TViewType::vt_OfficeAuthor);
  const bool listField = author || pColumn == TShellColumns::Keywords() || pColumn == TShellColumns::LastSavedBy();
  const bool usage = folder && (pColumn == VolumeFreeSpaceColumn || pColumn == VolumeCapacityColumn);
  const bool versions = pColumn == MetaDataColumn(TViewType::vt_VersionCount);
  const bool title = pColumn == RootVolumeColumn;
  // What is left for this method: usage for folders, list fields and the version count for objects
  // that are no folders, and the title for any item. Everything else goes to the base class.
  if (!(object && (usage || (!folder && (listField || versions)))) && !title)
    return TBaseRemoteStorageService::GetColumnValue(pItem, pColumn, pIsFinal);

  // For an item being removed, or one whose root is disposed, null is returned and pIsFinal left
  // untouched, so no request goes out for something about to vanish.
  if (auto element = std::dynamic_pointer_cast<IHierarchicalElement>(pItem))
    if (element->GetFolderState().Contains(TFolderState::fsRemoving))
      return TVariant::Null();
  const std::shared_ptr<IHierarchicalRoot> root = object ? object->GetRoot() : nullptr;
  const TRootStates states = root ? root->GetRootState() : TRootStates{};
  if (states.Contains(TRootState::rsDisposed))
    return TVariant::Null();
  // The columns below need requests, so they wait until the root allows metadata queries and the
  // sign-in is done. Clearing pIsFinal marks the null as provisional. Without a root the state set
  // is empty, which also ends here.
  if (!states.Contains(TRootState::rsQueryMetaData) || states.Contains(TRootState::rsUninitialized) ||
      GetAuthenticationState() != TAuthenticationState::Authenticated) {
    pIsFinal = false;
    return TVariant::Null();
  }
  const std::string full = pItem->GetFormattedString(MetaDataColumn(TViewType::vt_FullPath));
  try {
    if (title)
      return TVariant::FromString(GetSiteTitle(full));
    if (usage) {
      const std::optional<TSharePointSiteUsage> found = GetSiteUsage(full);
      if (!found) {
        pIsFinal = false;
        return TVariant::Null();
      }
      return TVariant::FromInt(pColumn == VolumeFreeSpaceColumn ? found->Free : found->Capacity);
    }
    if (versions)
      return TVariant::FromInt(GetVersionCount(full));
    const TListItemFields fields = LoadListItemFields(full);
    std::string value = fields.Editor;
    if (author)
      value = fields.Author;
    else if (pColumn == TShellColumns::Keywords())
      value = fields.Keywords;
    if (value == cNone)
      value.clear();
    return TVariant::FromString(value);
  } catch (const EOSError& error) {
    DebugLog(fmt::format("SharePoint column of {} not read: {}", TURL::StripCredentials(full), error.what()));
    pIsFinal = false;
    return TVariant::Null();
  }
}

namespace {

/// The schemes of the WWW-Authenticate fields of an answer (a field may
/// name several, separated by commas that do not belong to a parameter).
std::vector<TSharePointHttpScheme> OfferedSchemes(const TSharePointResponse& pResponse) {
  std::vector<TSharePointHttpScheme> offered;
  for (const auto& [name, value] : pResponse.Headers) {
    // Names are compared exactly, so the header names have to arrive in lower case.
    if (name != "www-authenticate")
      continue;
    for (TSharePointHttpScheme scheme :
         {TSharePointHttpScheme::Negotiate, TSharePointHttpScheme::Ntlm, TSharePointHttpScheme::Basic}) {
      const std::string_view wanted = SharePointHttpSchemeName(scheme);
      // A scheme counts only as a whole word, bounded by a blank, a comma or the end of the text:
      // in "NTLM, Basic realm=x" both NTLM and Basic are found, while "NTLMx" would not match. A
      // scheme that several fields name is added once.
      for (size_t at = 0; at + wanted.size() <= value.size(); ++at) {
        const bool starts = at == 0 || value[at - 1] == ' ' || value[at - 1] == ',';
        const bool ends = at + wanted.size() == value.size() || value[at + wanted.size()] == ' ' ||
                          value[at + wanted.size()] == ',';
        if (starts && ends && SameText(std::string_view(value).substr(at, wanted.size()), wanted)) {
          if (std::find(offered.begin(), offered.end(), scheme) == offered.end())
            offered.push_back(scheme);
          break;
        }
      }
    }
  }
  return offered;
}

/// The Kerberos principal of a typed user name: "user@domain" with the
/// realm in capitals (as directory realms are), "DOMAIN\user" as
/// "user@DOMAIN", a bare name in the default realm.
std::string KerberosPrincipal(const std::string& pUserName) {
  std::string user = pUserName, realm;
  // The part before a backslash wins; an @ is looked for only without one. "CORP\ann" gives
  // "ann@CORP", and "ann@corp" gives the same.
  if (const size_t slash = user.find('\\'); slash != std::string::npos) {
    realm = user.substr(0, slash);
    user.erase(0, slash + 1);
  } else if (const size_t at = user.rfind('@'); at != std::string::npos) {
    realm = user.substr(at + 1);
    user.erase(at);
  }
  return realm.empty() ? user : user + "@" + UpperCase(realm);
}

} // namespace

void TSharePointStorageService::SignInWithHTTP(const TURL& pURL) {
  // What an earlier attempt left is cleared, so the probe below goes out without HTTP credentials.
  // Without a user name this is all there is to do; the test request in PerformAuthentication then
  // shows whether the site can be read that way.
  fLayer.SetBasicCredentials({}, {});
  fLayer.SetHttpSignIn(nullptr);
  if (pURL.Username.empty())
    return;
  // A password over plain HTTP can be read by anyone on the way.
  if (!SameText(pURL.Protocol, "https"))
    throw EOSError(fmt::format("The password for {} is sent over https only.", pURL.Host), cNotAuthenticatedCode);
  // Asked without credentials first, the host names the schemes it takes,
  // so that the password goes by Basic only to a host that asks for it. An
  // answer without a challenge is taken as one for Basic.
  const TSharePointResponse probe = PostSignInTestPage(pURL);
  std::vector<TSharePointHttpScheme> offered = OfferedSchemes(probe);
  if (probe.Status != 401 || offered.empty())
    offered = {TSharePointHttpScheme::Basic};
  std::string reasons;
  // The order is fixed here, whatever order the host named the schemes in. Basic, which sends the
  // password itself, comes last.
  for (TSharePointHttpScheme scheme :
       {TSharePointHttpScheme::Negotiate, TSharePointHttpScheme::Ntlm, TSharePointHttpScheme::Basic}) {
    if (std::find(offered.begin(), offered.end(), scheme) == offered.end())
      continue;
    try {
      // UseHttpScheme throws the same code when this system's libcurl lacks the scheme, so that
      // case moves on to the next scheme just like a refusal by the host.
      UseHttpScheme(scheme, pURL);
      TestHTTPAuthentication(pURL);
      return;
    } catch (const EOSError& error) {
      // Credentials the host did not take go with no later request.
      fLayer.SetBasicCredentials({}, {});
      fLayer.SetHttpSignIn(nullptr);
      // A password the directory refused is refused by every scheme; asking
      // again would only bring the account nearer to its lock-out.
      if (error.ErrorCode() != cNotAuthenticatedCode)
        throw;
      DebugLog(fmt::format("Sign-in to {} by {} failed: {}", pURL.Host, SharePointHttpSchemeName(scheme), error.what()));
      reasons += fmt::format("{}Sign-in by {}: {}", reasons.empty() ? "" : " ", SharePointHttpSchemeName(scheme),
                             error.what());
    }
  }
  if (reasons.empty())
    reasons = fmt::format("{} offers none of the sign-in schemes Negotiate, NTLM and Basic.", pURL.Host);
  throw EOSError(reasons, cNotAuthenticatedCode);
}

void TSharePointStorageService::UseHttpScheme(TSharePointHttpScheme pScheme, const TURL& pURL) {
  if (pScheme == TSharePointHttpScheme::Basic) {
    fLayer.SetBasicCredentials(pURL.Username, pURL.Password);
    return;
  }
  const bool negotiate = pScheme == TSharePointHttpScheme::Negotiate;
  if (!detail::HttpAuthenticationAvailable(negotiate ? detail::THttpAuthentication::Negotiate
                                                     : detail::THttpAuthentication::Ntlm))
    throw EOSError(fmt::format("{} asks for the {} sign-in, which this system's libcurl does not offer.", pURL.Host,
                               negotiate ? "Kerberos (Negotiate)" : "NTLM"),
                   cNotAuthenticatedCode);
  // The sign-in object is filled completely before the layer gets it at the end; a throw in
  // between, from Acquire or for a missing password, leaves the layer as it was.
  auto signIn = std::make_shared<TSharePointHttpSignIn>();
  signIn->Scheme = pScheme;
  signIn->UserName = pURL.Username;
  if (negotiate) {
    // Without a password the user's own tickets sign in (single sign-on);
    // with one, tickets of that user in a cache of this connection alone.
    if (!pURL.Password.empty())
      signIn->Kerberos = detail::TKerberosCredentials::Acquire(KerberosPrincipal(pURL.Username), pURL.Password);
  } else {
    if (pURL.Password.empty())
      throw EOSError(fmt::format("The NTLM sign-in to {} needs a password.", pURL.Host), cNotAuthenticatedCode);
    signIn->Password = pURL.Password;
  }
  fLayer.SetHttpSignIn(std::move(signIn));
}

TSharePointResponse TSharePointStorageService::PostSignInTestPage(const TURL& pURL) {
  // The page is asked for at the root of the host, whatever site pURL names. Credentials are taken
  // out of the URL, so the HTTP sign-in rests only on what UseHttpScheme gave the layer: nothing
  // for the probe, the scheme under test afterwards.
  TURL hostUrl = pURL;
  hostUrl.Username.clear();
  hostUrl.Password.clear();
  hostUrl.Path = "/";
  hostUrl.Params.clear();
  std::string host = hostUrl.AsUrl();
  if (host.empty() || host.back() != '/')
    host += '/';
  TSharePointRequest request;
  request.Url = host + "_layouts/15/Authenticate.aspx?" + FormEncode({{"Source", host}});
  request.Post = true;
  // A redirect is the host's answer to a sign-in it took; following it
  // would judge the page it leads to instead.
  request.FollowRedirects = false;
  request.Headers = {"Accept: */*", "Accept-Language: en-US", "Accept-Encoding: *",
                     "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.1; WOW64; Trident/5.0; SLCC2; .NET "
                     "CLR 2.0.50727; .NET CLR 3.5.30729; .NET CLR 3.0.30729; Media Center PC 6.0; .NET4.0C; .NET4.0E; "
                     "InfoPath.3)"};
  return fLayer.ExecuteRequest(request);
}

void TSharePointStorageService::TestHTTPAuthentication(const TURL& pURL) {
  const TSharePointResponse response = PostSignInTestPage(pURL);
  DebugLog(fmt::format("Test authentication for HTTP: {}", response.Status));
  RaiseHTTPStatusError(static_cast<int>(response.Status), response.StatusText, response.Body);
  // The cookie of the cloud's sign-in: the host wants a cloud sign-in, not
  // the password over HTTP authentication.
  const auto cookies = ReadSetCookies(response.Headers);
  const bool cloud = std::any_of(cookies.begin(), cookies.end(),
                                 [](const auto& pCookie) { return SameText(pCookie.first, "RpsContextCookie"); });
  // Success is a status below 300 or exactly 302, without the cloud's cookie. A 301 or 307 is
  // refused like an unknown answer, with the code that lets SignInWithHTTP try the next scheme.
  if (cloud || (response.Status != 302 && response.Status >= 300))
    throw EOSError(Translate("Unknown authentication failure. Host did not return rtFa and FedAuth information."),
                   cNotAuthenticatedCode);
}

void TSharePointStorageService::SignInWithTokenService(const TURL& pURL, bool pWithAssertion) {
  if (pURL.Username.empty())
    throw EOSError(Translate("Unknown authentication failure. Host did not return rtFa and FedAuth information."),
                   cNotAuthenticatedCode);
  if (!SameText(pURL.Protocol, "https"))
    throw EOSError(fmt::format("The password for {} is sent over https only.", pURL.Host), cNotAuthenticatedCode);
  // Reached only from PerformAuthentication when fConnection is set, so it is used without a
  // check. The cookies go to the layer only after the whole exchange has succeeded.
  const std::shared_ptr<ISharePointTransport> transport = fConnection->Transport();
  fLayer.SetCookies(SignInWithSecurityTokenService(pURL, pWithAssertion, *transport, {fConnection->StsLoginHost}));
}

void TSharePointStorageService::SignInWithDirectory(const TURL& pURL) {
  TOAuthSettings settings;
  settings.AuthorizeUrl = fConnection->AuthorizeUrl;
  settings.TokenUrl = fConnection->TokenUrl;
  settings.DeviceCodeUrl = fConnection->DeviceCodeUrl;
  settings.ClientId = fConnection->ClientId.empty() ? ApplicationIdFromSettings() : fConnection->ClientId;
  if (settings.ClientId.empty())
    throw EOSError("No application id for the directory sign-in is set (AADApplicationID).", cNotAuthenticatedCode);
  // The scope names the host alone: user name, password and parameters are removed and the path is
  // "/", which supplies the slash before ".default".
  TURL host = pURL;
  host.Username.clear();
  host.Password.clear();
  host.Path = "/";
  host.Params.clear();
  settings.Scope = host.AsUrl() + ".default offline_access";
  settings.Account = pURL.Host;
  auto signIn = std::make_shared<TOAuthSignIn>(settings, fConnection->Transport(),
                                               fConnection->Secrets ? fConnection->Secrets() : nullptr,
                                               fConnection->Clock());
  try {
    // A refresh token kept from an earlier run signs in without a window.
    signIn->AccessToken();
  } catch (const EOSError& error) {
    if (error.ErrorCode() != cNotAuthenticatedCode || !fConnection->OpenBrowser)
      throw;
    signIn->SignInInBrowser(fConnection->OpenBrowser, std::chrono::minutes(5));
  }
  // The sign-in is published only once it has succeeded, and the lock is taken this late because
  // the browser may wait up to five minutes. Until then CurrentToken keeps using the former
  // sign-in, if there was one.
  std::lock_guard lock(fCacheLock);
  fSignIn = std::move(signIn);
}

std::string TSharePointStorageService::WebOf(const TURL& pURL) {
  return fLayer.GetWebFullURL(TSharePointRequestLayer::TrimBrowserURL(pURL));
}

// --- Operations ---------------------------------------------------------------

void TSharePointStorageService::Delete(const std::shared_ptr<IHierarchicalBase>& pItem, bool pPermanently) {
  const std::string full = pItem ? pItem->GetFullPath() : std::string();
  // Nothing to delete is no success: the caller would drop an item that stays.
  if (full.empty())
    throw EOSError("The item to delete has no path.", cInvalidParameter);
  const bool folder = pItem->IsFolder();
  const TURL url = TURL::Create(full);
  // A folder's own address leads to its web; for a file the address of its parent folder is used.
  // Exists and Rename make the same choice.
  const std::string web = WebOf(folder ? url : WithPath(url, ParentPath(url.Path)));
  std::string request = Api(web) + TSharePointRequestLayer::BuildObjectSelector(url.Path, folder);
  if (!pPermanently)
    request += "/recycle()";
  fLayer.PostText(request, {}, {"IF-MATCH: *", "X-HTTP-Method: DELETE"});
}

void TSharePointStorageService::UploadStream(const std::string& pFolderURL, const std::string& pFileName,
                                             uint64_t pSize, const TSharePointReadFunction& pRead, bool pOverwrite) {
  TSharePointRequestLayer::CheckNewName(pFileName);
  const TURL folder = TSharePointRequestLayer::TrimBrowserURL(TURL::Create(pFolderURL));
  fLayer.UploadStream(WebOf(folder), folder.Path, pFileName, pSize, pRead, pOverwrite);
}

void TSharePointStorageService::Upload(const std::string& pLocalFilePath,
                                       const std::shared_ptr<IHierarchicalBase>& pTargetFolder) {
  DebugLog(fmt::format("Uploading file from: \"{}\" to \"{}\"", pLocalFilePath, pTargetFolder->GetFullPath()));
  TFile file;
  file.Fd = ::open(pLocalFilePath.c_str(), O_RDONLY | O_CLOEXEC);
  // The size comes from the open descriptor, so it belongs to the very file that is read, even if
  // the path is replaced meanwhile.
  struct stat info {};
  if (file.Fd < 0 || ::fstat(file.Fd, &info) != 0)
    throw EOSError(fmt::format("Cannot open file \"{}\". {}", pLocalFilePath, std::strerror(errno)),
                   errno == ENOENT ? 2u : 5u);
  // The reader gets the bare descriptor number, which is enough because file stays open until
  // UploadStream has returned. It gives back the count read, 0 at the end of the file, and repeats
  // interrupted reads. Each block is also reported to TContentTransfer.
  const int fd = file.Fd;
  UploadStream(pTargetFolder->GetFullPath(), std::filesystem::path(pLocalFilePath).filename().string(),
               static_cast<uint64_t>(info.st_size),
               [fd](char* pBuffer, size_t pSize) {
                 for (;;) {
                   ssize_t count = ::read(fd, pBuffer, pSize);
                   if (count < 0 && errno == EINTR)
                     continue;
                   if (count < 0)
                     throw EOSError(fmt::format("Reading the file failed: {}", std::strerror(errno)), 30);
                   TContentTransfer::Moved(static_cast<uint64_t>(count));
                   return static_cast<size_t>(count);
                 }
               },
               false);
}

void TSharePointStorageService::DownloadToSink(const std::string& pFullPath,
                                               const std::function<bool(std::string_view)>& pSink,
                                               const std::function<void()>& pRewind) {
  Authenticate();
  const TURL url = TURL::Create(pFullPath);
  const std::string web = WebOf(WithPath(url, ParentPath(url.Path)));
  TSharePointRequest request;
  request.Url = Api(web) + TSharePointRequestLayer::BuildObjectSelector(url.Path, false) + "/$value";
  // pRewind has to put the receiver back to its start, because a request that is sent again begins
  // with the first byte.
  request.Sink = pSink;
  request.Rewind = pRewind;
  TSharePointResponse response = fLayer.ExecuteRequest(std::move(request));
  RaiseHTTPStatusError(static_cast<int>(response.Status), response.StatusText, response.Body);
}

void TSharePointStorageService::Download(const std::shared_ptr<IHierarchicalBase>& pItem,
                                         const std::string& pLocalFilePath) {
  const std::filesystem::path target(pLocalFilePath);
  std::error_code error;
  // A failure to create the folder is not looked at here; it shows in the next step, when the
  // temporary file cannot be made.
  if (target.has_parent_path())
    std::filesystem::create_directories(target.parent_path(), error);
  TFile file;
  const std::string temporary = MakeTemporaryBeside(pLocalFilePath, file);
  // From here on the temporary file exists, so each way out by exception has to remove it. The
  // target itself is not touched before the rename: a failed download leaves an older file there
  // as it was.
  try {
    const int fd = file.Fd;
    DownloadToSink(
        pItem->GetFullPath(),
        [fd](std::string_view pBytes) {
          WriteDownloaded(fd, pBytes);
          return true;
        },
        [fd] {
          // Both steps are needed: without the cut a shorter second attempt would keep the tail of
          // the first, and without the seek the new bytes would land behind a gap.
          if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
            throw EOSError("The download could not start again.", 29);
        });
    // fsync comes before the rename, so that the final name does not appear for data that has not
    // reached the disk. mkostemp made the file 0600; the mode set next is the usual one for new
    // files, 0644 less the process's umask: with 027 it becomes 0640.
    if (::fsync(fd) != 0)
      throw EOSError(fmt::format("Writing the downloaded file failed: {}", std::strerror(errno)), 29);
    ::fchmod(fd, 0644 & ~[] {
      mode_t mask = ::umask(0);
      ::umask(mask);
      return mask;
    }());
    if (::rename(temporary.c_str(), pLocalFilePath.c_str()) != 0)
      throw EOSError(fmt::format("The downloaded file cannot be put in place: {}", std::strerror(errno)), 5);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

void TSharePointStorageService::Copy(const std::string& pSource, const std::string& pTargetFullPath) {
  const TURL source = TSharePointRequestLayer::TrimBrowserURL(TURL::Create(pSource));
  const TURL target = TSharePointRequestLayer::TrimBrowserURL(TURL::Create(pTargetFullPath));
  if (source.Host != target.Host)
    throw EOSError("Moving files between different hosts is not yet possible. Please create a local copy of the "
                   "data first.");
  // Through a private temporary file: a large file is never held in memory,
  // and its size is known before the upload starts.
  std::string folder = (std::filesystem::temp_directory_path() / "norvane-sharepoint-XXXXXX").string();
  if (!::mkdtemp(folder.data()))
    throw EOSError(fmt::format("No temporary folder for the copy: {}", std::strerror(errno)), 3);
  const std::string local = folder + "/content";
  try {
    TFile file;
    file.Fd = ::open(local.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file.Fd < 0)
      throw EOSError(fmt::format("No temporary file for the copy: {}", std::strerror(errno)), 3);
    const int fd = file.Fd;
    DownloadToSink(
        source.AsUrl({}),
        [fd](std::string_view pBytes) {
          WriteDownloaded(fd, pBytes);
          return true;
        },
        [fd] {
          if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
            throw EOSError("The copy could not start again.", 29);
        });
    // Writing left the descriptor's position at the end, so it goes back to 0 before the same
    // descriptor is read for the upload. fstat gives the size that UploadStream wants beforehand.
    struct stat info {};
    ::fstat(fd, &info);
    ::lseek(fd, 0, SEEK_SET);
    UploadStream(WithPath(target, ParentPath(target.Path)).AsUrl({}), LastSegment(target.Path),
                 static_cast<uint64_t>(info.st_size),
                 [fd](char* pBuffer, size_t pSize) {
                   // Unlike Upload's reader this one reports nothing to TContentTransfer, as
                   // WriteDownloaded already reported the same bytes on their way in.
                   ssize_t count = ::read(fd, pBuffer, pSize);
                   if (count < 0)
                     throw EOSError(fmt::format("Reading the copy failed: {}", std::strerror(errno)), 30);
                   return static_cast<size_t>(count);
                 },
                 false);
  } catch (...) {
    // remove_all gets an error code so that a failed clean-up cannot throw and hide the error
    // being passed on.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    throw;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

bool TSharePointStorageService::Exists(const std::string& pFullPath, bool pIsFolder) {
  Authenticate();
  const TURL url = TURL::Create(pFullPath);
  std::string web;
  // Authenticate stands outside the try, so a failed sign-in is raised and not taken for an answer
  // about the item.
  try {
    web = WebOf(pIsFolder ? url : WithPath(url, ParentPath(url.Path)));
    pugi::xml_document document;
    if (!TSharePointXml::Load(fLayer.GetText(Api(web) + TSharePointRequestLayer::BuildObjectSelector(url.Path, pIsFolder)),
                              document))
      return false;
    return TSharePointXml::Text(document, "//d:Exists") == "true";
  } catch (const EOSError& error) {
    // Codes 2 and 1223 mean no. After any other EOSError the answer is yes, because an item that
    // could not be checked is not proven to be gone.
    if (error.ErrorCode() == 2 || error.ErrorCode() == 1223)
      return false;
    DebugLog(fmt::format("Considering element as valid, even though error occurred: {} Object: {}", error.what(), web));
    return true;
  }
}

TRemoteItemState TSharePointStorageService::Stat(const std::string& pFullPath) {
  TRemoteItemState state;
  if (Exists(pFullPath, false)) {
    state.Exists = true;
  } else if (Exists(pFullPath, true)) {
    state.Exists = true;
    state.Folder = true;
  }
  return state;
}

void TSharePointStorageService::CreateFolder(const std::string& pFullPath) {
  const TURL url = TSharePointRequestLayer::TrimBrowserURL(TURL::Create(pFullPath));
  // An existing folder is a success without any change. This call also signs in, as CreateFolder
  // does not do so itself.
  if (Exists(pFullPath, true))
    return;
  fLayer.CreateFolderPath(WebOf(WithPath(url, ParentPath(url.Path))), url.Path);
}

void TSharePointStorageService::Rename(const std::string& pFullPath, bool pIsFolder, const std::string& pNewName) {
  TSharePointRequestLayer::CheckNewName(pNewName);
  const TURL url = TURL::Create(pFullPath);
  if (LastSegment(url.Path) == pNewName)
    return;
  const std::string web = WebOf(pIsFolder ? url : WithPath(url, ParentPath(url.Path)));
  const std::string item = Api(web) + TSharePointRequestLayer::BuildObjectSelector(url.Path, pIsFolder);
  const std::string fields = item + "/ListItemAllFields";
  try {
    pugi::xml_document document;
    TSharePointXml::Load(fLayer.GetText(fields + "?$select=category"), document);
    // The category term is the type name of the list item, which the update has to repeat in
    // __metadata. An empty term, also after an unreadable answer, is taken to mean that there is
    // no list item; the throw goes to the catch below and so leads to the move, not to the caller.
    const std::string term = TSharePointXml::Text(document, "//default:category/@term");
    if (term.empty())
      throw EOSError(LastSegment(url.Path) + " can not be renamed, as it is not part of a list.", 1);
    nlohmann::json body = {{"__metadata", {{"type", term}}}, {"Title", pNewName}, {"FileLeafRef", pNewName}};
    TSharePointRequest merge;
    merge.Url = fields;
    merge.Post = true;
    merge.Body = body.dump(-1, ' ', true);
    merge.Headers = {"Content-Type: application/json;odata=verbose", "IF-MATCH: *", "X-HTTP-Method: MERGE"};
    TSharePointResponse response = fLayer.ExecuteRequest(merge);
    RaiseHTTPStatusError(static_cast<int>(response.Status), response.StatusText, response.Body);
  } catch (const EOSError& error) {
    DebugLog(std::string("Renaming through the list item failed, moving instead: ") + error.what());
    // The second way moves the item within its folder: "/docs/a.txt" with the new name "it's.txt"
    // gives "/docs/it's.txt". The quote is doubled to "it''s.txt" because the path stands between
    // single quotes in the address, and that is done before the percent-encoding.
    std::string newPath = WithSlash(ParentPath(url.Path)) + pNewName;
    std::string encoded;
    for (char c : newPath) {
      encoded += c;
      if (c == '\'')
        encoded += '\'';
    }
    fLayer.PostText(item + "/MoveTo(newurl='" + TURL::EncodePath(encoded, "&+") + "')");
  }
}

// --- Listing ------------------------------------------------------------------

void TSharePointStorageService::QueryElements(TSharepointEnumerationType pType, const TURL& pFolderURL,
                                              const std::string& pWebURL, pugi::xml_document& pResult) {
  static constexpr const char* F =
      "Name,Title,Length,UIVersionLabel,ServerRelativeUrl,TimeCreated,Created,TimeLastModified,LastItemModifiedDate";
  static constexpr const char* P2 = "Properties/vti_x005f_winfileattribs,Properties/vti_x005f_title";
  static constexpr const char* P6 =
      "Properties/vti_x005f_winfileattribs,Properties/vti_x005f_title,Properties/OData__x005f_Comments,"
      "Properties/Subject,Properties/OData__x005f_EmailSubject,Properties/vti_x005f_description";
  static constexpr const char* L = "ListItemAllFields/Modified,ListItemAllFields/Keywords,ListItemAllFields/"
                                   "TaxKeyword,ListItemAllFields/AuthorId,ListItemAllFields/EditorId";
  const std::string base = Api(pWebURL);
  const std::string folder = TSharePointRequestLayer::BuildObjectSelector(pFolderURL.Path, true);
  std::string request;
  switch (pType) {
  case TSharepointEnumerationType::Folders:
    try {
      // The folder itself is read first, so a missing folder raises an error instead of looking
      // like one without subfolders. Code 2 is turned into 3, the code the search enumerator also
      // raises for a location that does not exist.
      fLayer.GetText(base + folder);
    } catch (const EOSError& error) {
      if (error.ErrorCode() == 2)
        throw EOSError(error.what(), 3);
      throw;
    }
    request = fmt::format("{}{}/Folders?$select={},{}&$expand=Properties", base, folder, F, P2);
    break;
  case TSharepointEnumerationType::Files:
    request = fmt::format("{}{}/Files?$select={},{},{}&$expand=Properties,ListItemAllFields", base, folder, F, L, P6);
    break;
  case TSharepointEnumerationType::FilesNoList:
    request = fmt::format("{}{}/Files?$select={},{}&$expand=Properties", base, folder, F, P6);
    break;
  case TSharepointEnumerationType::Webs: {
    TURL web;
    // Below the root of a web there are no webs to list.
    if (!TURL::TryParse(pWebURL, web) ||
        !pFolderURL.Equals(web, {TURLCompareOption::IgnoreCredentials, TURLCompareOption::IgnoreSSL}))
      return;
    request = fmt::format("{}webs?$select={}", base, F);
    break;
  }
  case TSharepointEnumerationType::Versions:
    request = base + TSharePointRequestLayer::BuildObjectSelector(pFolderURL.Path, false) + "/Versions?$select=Length";
    break;
  default:
    throw EInvalidArgumentValue(fmt::format("Invalid value for parameter \"pElementType\": {}",
                                            SharepointEnumerationTypeText(pType)));
  }
  // The entries are appended to what pResult already holds, so several calls can gather folders,
  // files and webs in one feed. An unreadable answer adds nothing. The nodes are copied because
  // answer and its tree end with this method.
  pugi::xml_document answer;
  if (!TSharePointXml::Load(fLayer.GetText(request), answer))
    return;
  pugi::xml_node feed = pResult.document_element();
  if (!feed)
    feed = pResult.append_child("feed");
  for (pugi::xpath_node entry : answer.select_nodes("/*/default:entry"))
    feed.append_copy(entry.node());
}

std::string TSharePointStorageService::GetListID(const TURL& pFolderURL, const std::string& pWebURL) {
  const std::string answer = fLayer.GetText(Api(pWebURL) +
                                            TSharePointRequestLayer::BuildObjectSelector(pFolderURL.Path, true) +
                                            "/ListItemAllFields");
  // The list key is cut out of the item's edit link: from Web/Lists(guid'…')/Items the pattern
  // keeps guid'…', the form GetListItems demands. An answer without such a link gives an empty
  // text.
  static const std::regex cEditLink(R"re(<link rel="edit" href="Web/Lists\((.*?)\)/Items)re");
  std::smatch match;
  return std::regex_search(answer, match, cEditLink) ? match[1].str() : std::string();
}

void TSharePointStorageService::GetListItems(const std::string& pListID, const std::string& pWebURL,
                                             pugi::xml_document& pResult) {
  // A list key is written by the server ("guid'…'"): anything else would
  // change the request.
  static const std::regex cListKey(R"(guid'[0-9A-Fa-f-]{36}')");
  // regex_match must cover the whole text: the word guid, a quote, 36 hex digits or hyphens and
  // the closing quote. An empty key, as GetListID may return, is refused here too.
  if (!std::regex_match(pListID, cListKey))
    throw EOSError(fmt::format("Not a list key: {}", pListID.substr(0, 60)), cInvalidParameter);
  const std::string first =
      Api(pWebURL) + "Lists(" + pListID + ")/Items?$orderby=Id asc&$top=5000&$expand=file,folder,properties&$select=" +
      "file/Name,Title,file/Length,file/UIVersionLabel,file/ServerRelativeUrl,file/TimeCreated,file/Created,"
      "file/TimeLastModified,file/LastItemModifiedDate,folder/Name,folder/Title,folder/Length,folder/UIVersionLabel,"
      "folder/ServerRelativeUrl,folder/TimeCreated,folder/Created,folder/TimeLastModified,"
      "folder/LastItemModifiedDate,Properties/vti_x005f_winfileattribs,Properties/vti_x005f_title,"
      "Properties/OData__x005f_Comments,Properties/Subject,Properties/OData__x005f_EmailSubject,"
      "Properties/vti_x005f_description,FileSystemObjectType,Modified,Keywords,AuthorId,EditorId,FileDirRef";
  fLayer.ReadPagedFeed(first, WithSlash(pWebURL) + "_api/", pResult);
}

// --- Columns ------------------------------------------------------------------

std::string TSharePointStorageService::GetUserName(const std::string& pWebURL, const std::string& pId) {
  // User ids are numbers, and only those of one site collection: a text
  // would change the request, and another site's user 7 is someone else.
  if (!IsNumber(pId))
    return {};
  // The lock is held for the look-up and later for the entry, not for the request between them.
  // Two threads may therefore ask for the same user at once, and the later one overwrites the
  // entry.
  const auto key = std::make_pair(pWebURL, pId);
  {
    std::lock_guard lock(fCacheLock);
    auto found = fUserNames.find(key);
    if (found != fUserNames.end())
      return found->second;
  }
  std::string name;
  try {
    pugi::xml_document document;
    if (TSharePointXml::Load(fLayer.GetText(Api(pWebURL) + "GetUserById(" + pId + ")/?$select=Title"), document))
      name = TSharePointXml::Text(document, "/default:entry/default:content/m:properties/d:Title");
  } catch (const EOSError& error) {
    DebugLog(std::string("The user's name could not be read: ") + error.what());
  }
  std::lock_guard lock(fCacheLock);
  // After a failed request the name is empty, and that is stored as well, so the next call finds
  // it in the cache and sends nothing.
  fUserNames[key] = name;
  return name;
}

TSharePointStorageService::TListItemFields
TSharePointStorageService::ReadListItemFields(const pugi::xml_node& pProperties, const std::string& pWebURL) {
  TListItemFields fields;
  // Fields that are empty or only blanks become "(none)", which GetColumnValue turns back into an
  // empty text. A missing properties node gives that mark for all three fields.
  auto orNone = [](std::string pText) { return Trimmed(pText).empty() ? std::string(cNone) : pText; };
  fields.Author = orNone(pProperties ? GetUserName(pWebURL, TSharePointXml::Text(pProperties, "d:AuthorId")) : "");
  fields.Editor = orNone(pProperties ? GetUserName(pWebURL, TSharePointXml::Text(pProperties, "d:EditorId")) : "");
  std::string keywords = pProperties ? TSharePointXml::Text(pProperties, "d:Keywords") : "";
  if (pProperties)
    for (pugi::xpath_node label : pProperties.select_nodes("d:TaxKeyword/d:element/d:label")) {
      const std::string text = label.node().text().as_string();
      // Keywords and taxonomy labels may overlap. A label already found in the text so far is left
      // out: with "budget, plan" the label "plan" adds nothing and "sales" makes "budget, plan,
      // sales".
      if (text.empty() || keywords.find(text) != std::string::npos)
        continue;
      if (!keywords.empty())
        keywords += ", ";
      keywords += text;
    }
  fields.Keywords = orNone(keywords);
  return fields;
}

TSharePointStorageService::TListItemFields TSharePointStorageService::LoadListItemFields(const std::string& pFullPath) {
  Authenticate();
  const TURL url = TURL::Create(pFullPath);
  const std::string web = WebOf(WithPath(url, ParentPath(url.Path)));
  const std::string api = Api(web) + TSharePointRequestLayer::BuildObjectSelector(url.Path, false);
  try {
    pugi::xml_document document;
    TSharePointXml::Load(fLayer.GetText(api + "/ListItemAllFields?$select=Keywords,TaxKeyword,AuthorId,EditorId"),
                         document);
    // GetUserName handles EOSError itself, so the catch below is for the request of the list item.
    // If the node is not in the answer, select_node gives an empty one and the fields become
    // "(none)".
    return ReadListItemFields(document.select_node("/default:entry/default:content/m:properties").node(), web);
  } catch (const EOSError&) {
    // A file outside a list: its author and editor from the file itself.
    TListItemFields fields;
    fields.Keywords = cNone;
    // Each person is read in a try block of its own, so a missing author does not cost the editor.
    // The answer's Id goes through GetUserName and its cache.
    auto person = [&](const char* pWhich) {
      try {
        pugi::xml_document document;
        TSharePointXml::Load(fLayer.GetText(api + "/" + pWhich), document);
        std::string name = GetUserName(web, TSharePointXml::Text(document, "/default:entry/default:content/m:properties/d:Id"));
        return Trimmed(name).empty() ? std::string(cNone) : name;
      } catch (const EOSError&) {
        return std::string(cNone);
      }
    };
    fields.Author = person("Author");
    fields.Editor = person("ModifiedBy");
    return fields;
  }
}

int TSharePointStorageService::GetVersionCount(const std::string& pFullPath) {
  Authenticate();
  const TURL url = TURL::Create(pFullPath);
  try {
    pugi::xml_document versions;
    QueryElements(TSharepointEnumerationType::Versions, url, WebOf(WithPath(url, ParentPath(url.Path))), versions);
    // The feed holds the earlier versions only, hence the 1 for the current one: three entries
    // make 4.
    return static_cast<int>(versions.select_nodes("/*/default:entry").size()) + 1;
  } catch (const EOSError& error) {
    // With code 1244 or 5 the history cannot be read; the file itself still counts as one version.
    if (error.ErrorCode() == 1244 || error.ErrorCode() == 5)
      return 1;
    throw;
  }
}

std::optional<TSharePointSiteUsage> TSharePointStorageService::GetSiteUsage(const std::string& pURL) {
  Authenticate();
  TURL url = pURL.empty() ? GetBaseURL() : TURL::Create(pURL);
  std::string answer;
  try {
    answer = fLayer.GetText(WithSlash(WebOf(url)) + "_api/site/usage");
  } catch (const EOSError& error) {
    // With these codes the caller gets no value instead of an error; the others are raised.
    if (error.ErrorCode() == 5 || error.ErrorCode() == 170 || error.ErrorCode() == 1244)
      return std::nullopt;
    throw;
  }
  pugi::xml_document document;
  if (!TSharePointXml::Load(answer, document))
    return std::nullopt;
  const std::string storage = TSharePointXml::Text(document, "//d:Storage");
  const std::string fraction = TSharePointXml::Text(document, "//d:StoragePercentageUsed");
  int64_t used = 0;
  double share = 0;
  // The service writes numbers with "."; the user's locale plays no part.
  if (std::from_chars(storage.data(), storage.data() + storage.size(), used).ec != std::errc{} ||
      std::from_chars(fraction.data(), fraction.data() + fraction.size(), share).ec != std::errc{})
    return std::nullopt;
  // Nothing used yet gives no capacity to compute: no value, never a division by 0.
  if (!(share > 0) || !std::isfinite(share))
    return std::nullopt;
  TSharePointSiteUsage usage;
  // The capacity follows from the used amount and the used share: 250 at a share of 0.25 gives
  // 1000, of which 750 are free. Beyond the limit, 1100 at 1.1 gives 1000 again, and the free
  // space is held at 0 instead of going negative.
  usage.Capacity = static_cast<int64_t>(std::nearbyint(static_cast<double>(used) / share));
  usage.Free = usage.Capacity - used >= 1 ? usage.Capacity - used : 0;
  return usage;
}

std::string TSharePointStorageService::GetSiteTitle(const std::string& pURL) {
  TURL url;
  if (!TURL::TryParse(pURL, url))
    return {};
  Authenticate();
  const std::string web = WebOf(url);
  {
    // Titles are kept by web, not by the address asked for, so all items of a web share one entry.
    // An empty title after a failure is stored too.
    std::lock_guard lock(fCacheLock);
    auto found = fSiteTitles.find(web);
    if (found != fSiteTitles.end())
      return found->second;
  }
  std::string title;
  try {
    pugi::xml_document document;
    if (TSharePointXml::Load(fLayer.GetText(Api(web) + "?$select=Title"), document))
      title = TSharePointXml::Text(document, "/default:entry/default:content/m:properties/d:Title");
  } catch (const EOSError& error) {
    DebugLog(std::string("The site's title could not be read: ") + error.what());
  }
  std::lock_guard lock(fCacheLock);
  fSiteTitles[web] = title;
  return title;
}

TVellFileTime TSharePointStorageService::ExtractDateValueFromXMLNode(const pugi::xml_node& pNode,
                                                                     std::initializer_list<const char*> pXPaths) {
  // The paths are tried in the order given; the first that yields a date other than 0 wins, and
  // one that is empty or unreadable only moves on to the next. The look for a zone starts at
  // position 10, behind a date written yyyy-mm-dd, whose own hyphens would otherwise pass for an
  // offset.
  for (const char* xpath : pXPaths) {
    std::string text = Trimmed(TSharePointXml::Text(pNode, xpath));
    if (text.empty())
      continue;
    // The service writes UTC; a text without a zone is taken as UTC too.
    if (text.back() != 'Z' && text.find('+', 10) == std::string::npos && text.find('-', 10) == std::string::npos)
      text += 'Z';
    TVellFileTime time;
    try {
      time.AssignFromISO(text);
    } catch (const EConvertError&) {
      continue;
    }
    if (time.Date != 0)
      return time;
  }
  return {};
}

} // namespace norvane
