/*
 * Searches below one SharePoint address through Microsoft Graph and turns the JSON answers into a
 * flat list of hits. The enumerator builds the restricted query in its constructor, asks the
 * service for one page at a time and checks the path of each hit again before yielding it. The
 * service builds the body, posts it through its own request layer and keeps a region that, once
 * learnt, goes into later requests; threads share that region under fLock. The storage service
 * signs in before the requests and tells an empty result from a missing location.
 */
#include "sources/SharePointSearch.h"

#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "services/NetHTTP.h"
#include "settings/DiskSpaceOptions.h"
#include "shell/ColumnCatalogue.h"
#include "sources/OAuthSignIn.h"
#include "sources/SharePointEnumerator.h"

#include <fmt/format.h>

namespace norvane {
namespace {

constexpr uint32_t cPathNotFound = 3;
constexpr uint32_t cInvalidData = 13;

std::string WithoutTrailingSlash(std::string pText) {
  while (!pText.empty() && pText.back() == '/')
    pText.pop_back();
  return pText;
}

/// Whether pPath names pSite or something below it (the host ignoring case).
bool IsInside(const std::string& pPath, const std::string& pSite) {
  TURL path, site;
  if (!TURL::TryParse(pPath, path) || !TURL::TryParse(pSite, site))
    return false;
  if (!SameText(path.Host, site.Host) || !SameText(path.Protocol, site.Protocol) || path.Port != site.Port)
    return false;
  // Both paths are decoded first, since one may write a blank as %20 and the other plainly. The
  // path comparison keeps letter case, unlike the host's.
  const std::string root = WithoutTrailingSlash(PercentDecode(site.Path));
  const std::string item = PercentDecode(path.Path);
  // The slash after root keeps neighbours apart: with root "/sites/a", "/sites/a/x" is inside and
  // "/sites/ab" is not. For a site at the host's root, root is empty and the prefix is "/", which
  // takes in every absolute path of the host.
  return item == root || item.rfind(root + "/", 0) == 0;
}

} // namespace

std::string KqlPhrase(std::string_view pText) {
  std::string out;
  out.reserve(pText.size());
  for (char c : pText) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out;
}

std::string RestrictSearchToSite(std::string_view pQuery, const std::string& pSiteAddress) {
  std::string text(pQuery);
  if (!text.empty())
    text += " AND ";
  // path gets the address as written and parentlink its decoded form, so "/My%20Docs" is looked
  // for as "/My%20Docs" and as "/My Docs". Decoding comes before KqlPhrase because a decoded %22
  // is a quote that has to be escaped as well.
  return text + "((path:\"" + KqlPhrase(pSiteAddress) + "\") OR (parentlink:\"" +
         KqlPhrase(PercentDecode(pSiteAddress)) + "\"))";
}

// --- The service -------------------------------------------------------------------

TSharePointSearchService::TSharePointSearchService(std::shared_ptr<TSharePointStorageService> pStorage,
                                                   std::shared_ptr<TSharePointRequestLayer> pLayer,
                                                   std::string pGraphUrl)
    : fStorage(std::move(pStorage)), fLayer(std::move(pLayer)), fGraphUrl(WithoutTrailingSlash(std::move(pGraphUrl))) {}

std::shared_ptr<TSharePointSearchService>
TSharePointSearchService::CreateFor(std::shared_ptr<TSharePointStorageService> pStorage) {
  const TSharePointConnection connection = TSharePointConnection::Current();
  const TURL site = pStorage->GetBaseURL();
  if (!IsCloudTenantHost(site.Host, connection))
    throw EOSError(fmt::format("{} has no Microsoft Graph search.", site.AsUrl()), 50);
  TOAuthSettings settings;
  settings.AuthorizeUrl = connection.AuthorizeUrl;
  settings.TokenUrl = connection.TokenUrl;
  settings.DeviceCodeUrl = connection.DeviceCodeUrl;
  settings.ClientId = connection.ClientId;
  if (settings.ClientId.empty())
    try {
      settings.ClientId = TVELLDiskSpaceGlobalOptions::Instance().GetAADApplicationID();
    } catch (const EInvalidOperation&) {
      // No settings object: the sign-in reports the missing id.
    }
  // The trailing slash is cut so that "/.default" does not follow a second one. The account set
  // below is the host plus " graph", while TSharePointStorageService::SignInWithDirectory uses the
  // bare host, so the two names never coincide.
  settings.Scope = WithoutTrailingSlash(connection.GraphUrl) + "/.default offline_access";
  // Graph's tokens are kept apart from the site's.
  settings.Account = site.Host + " graph";
  auto signIn = std::make_shared<TOAuthSignIn>(settings, connection.Transport(),
                                               connection.Secrets ? connection.Secrets() : nullptr, connection.Clock());
  auto signInLock = std::make_shared<std::mutex>();
  const auto openBrowser = connection.OpenBrowser;
  auto tokens = [signIn, signInLock, openBrowser]() -> std::string {
    // One caller at a time: threads that find no token together would otherwise each open a
    // browser window. Now the later ones ask AccessToken again after the first has signed in.
    std::lock_guard lock(*signInLock);
    try {
      return signIn->AccessToken();
    } catch (const EOSError& error) {
      if (error.ErrorCode() != cNotAuthenticatedCode || !openBrowser)
        throw;
      return signIn->SignInInBrowser(openBrowser, std::chrono::minutes(5)).AccessToken;
    }
  };
  auto layer = std::make_shared<TSharePointRequestLayer>(connection.Transport(), connection.Clock(),
                                                         TSharePointLimits{}, tokens);
  return std::make_shared<TSharePointSearchService>(std::move(pStorage), std::move(layer), connection.GraphUrl);
}

const std::vector<std::string>& TSharePointSearchService::Fields() {
  // The same list goes into the request and to TVellJSONEnumerator as its field list, so a field
  // added here reaches both. The enumerator's getters look fields up by these spellings.
  static const std::vector<std::string> fields = {
      "filename", "isContainer", "id",          "size",  "lastModifiedTime", "path",          "parentlink", "contentclass",
      "title",    "createdBy",   "created",     "DisplayDate", "lastModifiedBy", "filetype", "keywords", "driveId"};
  return fields;
}

std::string TSharePointSearchService::Region() const {
  // Returns a copy made under the lock. The mutex is not recursive, so a caller must not hold
  // fLock here; BuildSearchRequest calls this method too.
  std::lock_guard lock(fLock);
  return fRegion;
}

std::string TSharePointSearchService::BuildSearchRequest(const std::string& pQuery,
                                                         const std::vector<std::string>& pFields,
                                                         const std::vector<std::string>& pEntityTypes, int pFrom,
                                                         int pSize) const {
  nlohmann::ordered_json request;
  request["entityTypes"] = pEntityTypes;
  if (const std::string region = Region(); !region.empty())
    request["region"] = region;
  request["query"] = {{"querystring", pQuery}};
  request["fields"] = pFields;
  request["sortProperties"] = nlohmann::ordered_json::array({{{"name", "FileName"}, {"isDescending", false}}});
  request["from"] = pFrom;
  request["size"] = pSize;
  nlohmann::ordered_json body;
  body["requests"] = nlohmann::ordered_json::array({request});
  // ensure_ascii: every character outside ASCII as a \u escape.
  return body.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string TSharePointSearchService::RegionFromError(const nlohmann::json& pDocument) {
  const nlohmann::json* message = TVellJSONEnumerator::FindPath(pDocument, "error.message");
  if (!message || !message->is_string())
    return {};
  std::string text = message->get<std::string>();
  const size_t at = text.find(cRegionNotFound);
  if (at == std::string::npos)
    return {};
  // From here on only the list after the known wording counts. An error that ends in "NAM, EUR."
  // leaves "NAM, EUR" once the dots are gone, and "NAM" after the cut at the comma.
  text = text.substr(at + cRegionNotFound.size());
  std::erase(text, '.');
  // The first region the service names.
  const size_t comma = text.find(',');
  if (comma != std::string::npos)
    text.resize(comma);
  size_t start = text.find_first_not_of(' ');
  size_t end = text.find_last_not_of(' ');
  return start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
}

nlohmann::json TSharePointSearchService::Post(const std::string& pBody) {
  TSharePointRequest request;
  request.Url = fGraphUrl + "/v1.0/search/query";
  request.Post = true;
  request.Body = pBody;
  request.Headers = {"Content-Type: application/json"};
  request.RepeatServerErrors = false;
  TSharePointResponse response = fLayer->ExecuteRequest(request);
  // The request is sent at most twice: a second 401 is not caught again and goes on to the status
  // check below.
  if (response.Status == 401) {
    // One silent new sign-in, then one more try.
    fStorage->ResetAuthentication();
    fStorage->Authenticate();
    response = fLayer->ExecuteRequest(request);
  }
  // Two refusals are part of the exchange: Search has to read their documents to learn the region,
  // so they pass the status check although their status is an error.
  const bool regionRule = response.Body.find(cRegionNotFound) != std::string::npos ||
                          response.Body.find(cRegionRequired) != std::string::npos;
  if (response.Status >= 400 && !regionRule)
    RaiseHTTPStatusError(static_cast<int>(response.Status), response.StatusText, response.Body);
  nlohmann::json document = nlohmann::json::parse(response.Body, nullptr, false);
  if (document.is_discarded() || !document.is_object())
    throw EOSError(fmt::format("The search service gave no readable answer (status {}).", response.Status),
                   cInvalidData);
  return document;
}

nlohmann::json TSharePointSearchService::Search(const std::string& pQuery, int pFrom) {
  fStorage->Authenticate();
  const std::vector<std::string> entityTypes = {"listItem"};
  nlohmann::json document = Post(BuildSearchRequest(pQuery, Fields(), entityTypes, pFrom, cPageSize));
  // Up to three posts make one search. If the first answer already lists valid regions, one repeat
  // with the region follows. If it only says that a region is required and none is set, a probe
  // with a region the service lacks comes in between to get the list. Later calls start with the
  // stored region.
  if (document.contains("error")) {
    std::string region = RegionFromError(document);
    if (region.empty() && document.dump().find(cRegionRequired) != std::string::npos && Region().empty()) {
      // The service names its regions only when asked for one it lacks.
      {
        // The inner block ends the lock before BuildSearchRequest, which takes fLock again through
        // Region(); holding it across that call would deadlock.
        std::lock_guard lock(fLock);
        fRegion = "XY";
      }
      region = RegionFromError(Post(BuildSearchRequest(pQuery, Fields(), entityTypes, pFrom, cPageSize)));
    }
    if (!region.empty()) {
      {
        std::lock_guard lock(fLock);
        fRegion = region;
      }
      DebugLog(fmt::format("SharePoint search: the region is {}", region));
      document = Post(BuildSearchRequest(pQuery, Fields(), entityTypes, pFrom, cPageSize));
    }
  }
  if (const nlohmann::json* error = TVellJSONEnumerator::FindPath(document, "error")) {
    const nlohmann::json* message = TVellJSONEnumerator::FindPath(document, "error.message");
    throw EOSError(fmt::format("The search of {} failed: {}", fStorage->GetBaseURL().AsUrl(),
                               message && message->is_string() ? message->get<std::string>() : error->dump()),
                   1);
  }
  return document;
}

std::string TSharePointSearchService::GetPreviewUrl(const std::string& pDriveId, const std::string& pItemId) {
  if (pDriveId.empty() || pItemId.empty())
    return {};
  // Sign-in and request share the try block, so an EOSError from either costs a log line and an
  // empty text, not the listing.
  try {
    fStorage->Authenticate();
    const std::string text = fLayer->PostText(fGraphUrl + "/v1.0/drives/" + TURL::EncodeAuth(pDriveId, "/?#") + "/items/" +
                                              TURL::EncodeAuth(pItemId, "/?#") + "/preview");
    nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
    if (answer.is_object() && answer.contains("getUrl") && answer["getUrl"].is_string())
      return answer["getUrl"].get<std::string>();
  } catch (const EOSError& error) {
    DebugLog(std::string("SharePoint preview failed: ") + error.what());
  }
  return {};
}

// --- The enumerator ----------------------------------------------------------------

TSharePointSearchEnumerator::TSharePointSearchEnumerator(std::shared_ptr<TSharePointSearchService> pService,
                                                         const std::string& pRemoteQuery, const std::string& pPath,
                                                         THierarchicalEnumeratorOptions pOptions)
    : TVellJSONEnumerator(nullptr, TSharePointSearchService::Fields(), std::move(pOptions)),
      fService(std::move(pService)), fURL(TSharePointRequestLayer::TrimBrowserURL(TURL::Create(pPath))) {
  // The base class starts without a document; the first page is set only at the end of this body,
  // once the address and the query that Search needs are ready. Query parameters are dropped
  // because fSiteAddress serves both as the path in the query and as the prefix IsInside compares
  // with.
  TURL site = fURL;
  site.Params.clear();
  fSiteAddress = WithoutTrailingSlash(site.AsUrl());
  fSearchExpression = RestrictSearchToSite(pRemoteQuery, fSiteAddress);
  SetDocument(std::make_shared<const nlohmann::json>(fService->Search(fSearchExpression, 0)));
}

const nlohmann::json* TSharePointSearchEnumerator::CurrentRawHit() {
  const std::shared_ptr<const nlohmann::json>& document = GetDocument();
  if (!document)
    return nullptr;
  // hitId and summary are read from this raw hit, not from the requested fields. For index 3 the
  // path is value[0].hitsContainers[0].hits[3]. The pointer leads into the current document, so it
  // must not be kept across a call of Next.
  return FindPath(*document, fmt::format("value[0].hitsContainers[0].hits[{}]", GetCurrentIndex()));
}

bool TSharePointSearchEnumerator::CurrentHitInsideSite() {
  std::string path;
  if (!TryGetText("path", path))
    return false;
  if (IsInside(path, fSiteAddress))
    return true;
  DebugLog(fmt::format("SharePoint search: a hit outside {} was skipped: {}", fSiteAddress,
                       TURL::StripCredentials(path)));
  return false;
}

bool TSharePointSearchEnumerator::Next() {
  for (;;) {
    while (TVellJSONEnumerator::Next()) {
      // Set before the filter: a page whose hits all lie outside the site still shows that the
      // search found something, so the check for a missing location is left out.
      fPageHadHits = true;
      if (CurrentHitInsideSite())
        return true;
    }
    const std::shared_ptr<const nlohmann::json>& document = GetDocument();
    const nlohmann::json* more =
        document ? FindPath(*document, "value[0].hitsContainers[0].moreResultsAvailable") : nullptr;
    if (more && more->is_boolean() && more->get<bool>()) {
      // The offset grows by the page size and not by the hits yielded, so skipped hits do not
      // shift the pages: 0, 500, 1000. Reset comes after the new document is set, and the loop
      // then goes on with its hits.
      fCurrentResultCount += TSharePointSearchService::cPageSize;
      SetDocument(std::make_shared<const nlohmann::json>(fService->Search(fSearchExpression, fCurrentResultCount)));
      Reset({});
      continue;
    }
    // The conditions run from cheap to costly: Exists sends a request and is asked only after an
    // empty first page. Later empty pages end the listing quietly.
    if (!fPageHadHits && fCurrentResultCount == 0 && !fService->Storage()->Exists(fSiteAddress, true))
      throw EOSError(fSiteAddress, cPathNotFound);
    return false;
  }
}

TAttributes TSharePointSearchEnumerator::GetAttributes() {
  const nlohmann::json* hit = CurrentHit();
  if (hit) {
    auto found = hit->find("isContainer");
    if (found != hit->end() && ((found->is_boolean() && found->get<bool>()) ||
                                (found->is_string() && SameText(found->get<std::string>(), "true"))))
      return 0x10;
  }
  return 0;
}

TVellFileTime TSharePointSearchEnumerator::GetLastChangeDate() {
  TVellFileTime value;
  // Graph writes the field in camel case.
  if (TryGetDate("lastModifiedTime", value))
    return value;
  return TVellJSONEnumerator::GetLastChangeDate();
}

TVellFileTime TSharePointSearchEnumerator::GetLastAccessDate() {
  TVellFileTime value;
  if (TryGetDate("DisplayDate", value) || TryGetDate("displayDate", value))
    return value;
  return {};
}

std::string TSharePointSearchEnumerator::GetFormattedString(const TShellColumnId& pColumn) {
  std::string text;
  if (pColumn == MetaDataColumn(TViewType::vt_PathWithoutName) && TryGetText("parentlink", text)) {
    // A parent link that ends in the list's view page is cut back to the folder:
    // "/Docs/Forms/AllItems.aspx" gives "/Docs". The size is compared first because the
    // subtraction would wrap round for a shorter text.
    constexpr std::string_view cView = "/Forms/AllItems.aspx";
    if (text.size() >= cView.size() && SameText(std::string_view(text).substr(text.size() - cView.size()), cView))
      text.resize(text.size() - cView.size());
    return text;
  }
  // The folder as the list shows it (and as the search keeps hits inside it).
  if (pColumn == MetaDataColumn(TViewType::vt_DisplayPathWithoutName))
    return PercentDecode(GetFormattedString(MetaDataColumn(TViewType::vt_PathWithoutName)));
  if (pColumn == SharepointDriveIdColumn())
    return TryGetText("driveId", text) ? text : std::string();
  // Both values stand on the raw hit. A missing summary falls through to the base class at the
  // end, while a missing hit id gives an empty text at once.
  if (pColumn == SharepointHitIdColumn() || pColumn == TShellColumns::SearchSummary()) {
    const nlohmann::json* hit = CurrentRawHit();
    const char* key = pColumn == SharepointHitIdColumn() ? "hitId" : "summary";
    if (hit && hit->contains(key) && (*hit)[key].is_string())
      return (*hit)[key].get<std::string>();
    if (pColumn == SharepointHitIdColumn())
      return {};
  }
  // Each call for this column that finds both the drive id and the hit id sends a request to Graph
  // through GetPreviewUrl.
  if (pColumn == TShellColumns::ThumbnailLargeUri()) {
    std::string drive, item;
    if (TryGetText("driveId", drive)) {
      const nlohmann::json* hit = CurrentRawHit();
      if (hit && hit->contains("hitId") && (*hit)["hitId"].is_string())
        return fService->GetPreviewUrl(drive, (*hit)["hitId"].get<std::string>());
    }
    return {};
  }
  return TVellJSONEnumerator::GetFormattedString(pColumn);
}

int64_t TSharePointSearchEnumerator::GetPlainValue(const TShellColumnId& pColumn) {
  if (pColumn == MetaDataColumn(TViewType::vt_Files)) {
    const std::shared_ptr<const nlohmann::json>& document = GetDocument();
    // The total is the service's own count, taken before Next drops hits outside the site, so it
    // can be larger than the number of hits yielded.
    const nlohmann::json* total = document ? FindPath(*document, "value[0].hitsContainers[0].total") : nullptr;
    return total && total->is_number_integer() ? total->get<int64_t>() : 0;
  }
  return TVellJSONEnumerator::GetPlainValue(pColumn);
}

std::string TSharePointSearchEnumerator::GetEnumeratedPath() { return fSiteAddress; }

std::shared_ptr<IHierarchicalEnumerator> TSharePointSearchEnumerator::GetChildHierarchicalEnumerator() {
  throw EInvalidOperation("A search enumerator is not yet meant to provide child enumerators");
}

TMetaDataArray TSharePointSearchEnumerator::GetAdditionalMetaData() {
  TMetaDataArray columns = TVellJSONEnumerator::GetAdditionalMetaData();
  for (const TShellColumnId& column :
       {MetaDataColumn(TViewType::vt_DisplayPathWithoutName), MetaDataColumn(TViewType::vt_Owner),
        MetaDataColumn(TViewType::vt_Version),
        MetaDataColumn(TViewType::vt_LastChange), MetaDataColumn(TViewType::vt_LastAccess),
        MetaDataColumn(TViewType::vt_CreationDate), TShellColumns::SearchSummary(), TShellColumns::Keywords(),
        SharepointDriveIdColumn(), SharepointHitIdColumn()})
    columns.push_back(column);
  return columns;
}

} // namespace norvane
