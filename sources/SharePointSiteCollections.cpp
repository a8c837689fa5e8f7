/*
 * Lists the site collections of a SharePoint host by paging through the server's own search. Next
 * takes rows from the current page, loads another through FetchPage when they run out, and yields
 * a row only if its address has not come before. The page document, the rows selected from it and
 * the current node belong together, since the latter two point into the first; Reset drops them
 * along with the counters and the known addresses. A yielded row can then be opened as a site
 * enumerator, with or without the host's sign-in.
 */
#include "sources/SharePointSiteCollections.h"

#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"

#include <fmt/format.h>

namespace norvane {

TSharepointSiteCollectionsEnumerator::TSharepointSiteCollectionsEnumerator(
    std::shared_ptr<TSharePointStorageService> pService, const TURL& pHostURL, THierarchicalEnumeratorOptions pOptions)
    : TBaseHierarchicalEnumeratorUnix(std::move(pOptions)), fService(std::move(pService)),
      fUrl(TSharePointRequestLayer::TrimBrowserURL(pHostURL)) {}

std::shared_ptr<IHierarchicalEnumerator>
TSharepointSiteCollectionsEnumerator::CreateForHost(const std::string& pPath,
                                                    const THierarchicalEnumeratorOptions& pOptions) {
  const std::string rest = pPath.substr(std::string_view("sharepoint:").size());
  TURL url;
  if (rest.rfind("//", 0) != 0 || !TURL::TryParse("https:" + rest, url) || url.Host.empty())
    return nullptr;
  url.Path = "/";
  url.Params.clear();
  return std::make_shared<TSharepointSiteCollectionsEnumerator>(TSharepointEnumerator::ServiceFor(url, pOptions), url,
                                                                pOptions);
}

bool TSharepointSiteCollectionsEnumerator::FetchPage() {
  const std::string web = fService->Layer().GetWebFullURL(fUrl);
  // The start row is the number of rows asked for so far: 0 for the first page, 100 for the
  // second.
  const std::string url =
      IncludeTrailingSlash(web) +
      fmt::format("_api/search/query?querytext='contentclass:sts_site'&selectproperties='SiteId,Path,Title'"
                  "&trimduplicates=false&RowLimit={}&StartRow={}",
                  cPageSize, fCurrentResultCount);
  fCurrentResultCount += cPageSize;
  ++fPagesRead;
  const std::string text = fService->Layer().GetText(url);
  if (!TSharePointXml::Load(text, fPage))
    throw EOSError(fmt::format("The site search of {} gave no readable answer.", GetEnumeratedPath()), 267);
  fRows = fPage.select_nodes("//d:PrimaryQueryResult/d:RelevantResults/d:Table/d:Rows/d:element");
  fRowIndex = 0;
  fHavePage = true;
  fPageAddedSite = false;
  return !fRows.empty();
}

bool TSharepointSiteCollectionsEnumerator::Next() {
  fService->Authenticate();
  for (;;) {
    if (!fHavePage || fRowIndex >= fRows.size()) {
      // A page that repeated only known sites means the server pages no
      // further (or ignores the start row): asking again would never end.
      if (fHavePage && !fPageAddedSite)
        return false;
      // At 100 rows a page this bound is reached after 100000 rows.
      if (fPagesRead >= cMaxPages) {
        DebugLog(fmt::format("Site search of {} stopped after {} pages.", GetEnumeratedPath(), fPagesRead));
        return false;
      }
      if (!FetchPage()) {
        fCurrent = {};
        return false;
      }
    }
    fCurrent = fRows[fRowIndex++].node();
    const std::string name = GetObjectName();
    // insert reports whether the address was new, so one call both tests and remembers it. Only a
    // new address sets fPageAddedSite, which lets the next page be fetched.
    if (name.empty() || !fAlreadyEnumerated.insert(name).second)
      continue;
    fPageAddedSite = true;
    return true;
  }
}

void TSharepointSiteCollectionsEnumerator::Reset(THierarchicalEnumeratorFlags pFlags) {
  // The node and the rows go before fPage.reset(), as they refer into its tree.
  fCurrent = {};
  fRows = {};
  fPage.reset();
  fHavePage = false;
  fPageAddedSite = false;
  fCurrentResultCount = 0;
  fPagesRead = 0;
  fAlreadyEnumerated.clear();
  TBaseHierarchicalEnumeratorUnix::Reset(pFlags);
}

std::string TSharepointSiteCollectionsEnumerator::GetObjectName() {
  if (!fCurrent)
    throw EInvalidOperation("This enumerator does not have a current object. Did you call Next()?");
  return TSharePointXml::Text(fCurrent, "d:Cells/d:element[d:Key/text() = \"Path\"]/d:Value");
}

std::string TSharepointSiteCollectionsEnumerator::GetFullPath() {
  TURL site;
  if (!TURL::TryParse(GetObjectName(), site))
    return {};
  return IncludeTrailingSlash(site.AsUrl());
}

std::string TSharepointSiteCollectionsEnumerator::GetEnumeratedPath() {
  TURL host = fUrl;
  // The scheme's own port is not written: "sharepoint://host/".
  if ((host.Port == 443 && SameText(host.Protocol, "https")) || (host.Port == 80 && SameText(host.Protocol, "http")))
    host.Port = 0;
  // The ports above are compared while the protocol is still http or https, so this replacement
  // has to come last.
  host.Protocol = "sharepoint";
  return host.AsUrl();
}

int64_t TSharepointSiteCollectionsEnumerator::GetPlainValue(const TShellColumnId& pColumn) {
  if (pColumn == SharepointElementTypeColumn())
    return static_cast<int64_t>(TSharepointEnumerationType::SiteCollection);
  return TBaseHierarchicalEnumeratorUnix::GetPlainValue(pColumn);
}

TMetaDataArray TSharepointSiteCollectionsEnumerator::GetAdditionalMetaData() {
  TMetaDataArray columns = TBaseHierarchicalEnumeratorUnix::GetAdditionalMetaData();
  columns.push_back(MetaDataColumn(TViewType::vt_FullPath));
  return columns;
}

std::shared_ptr<IHierarchicalEnumerator> TSharepointSiteCollectionsEnumerator::GetChildHierarchicalEnumerator() {
  TURL site = TURL::Create(GetObjectName());
  const TURL host = fService->GetBaseURL();
  // A site on the same host shares this service and its sign-in; one elsewhere gets a service of
  // its own below.
  std::shared_ptr<TSharePointStorageService> service = fService;
  // The search answer names the sites; the host's password goes only where
  // the user sent it.
  if (SameText(site.Protocol, host.Protocol) && SameText(site.Host, host.Host) && site.Port == host.Port) {
    site.Username = host.Username;
    site.Password = host.Password;
  } else {
    site.Username.clear();
    site.Password.clear();
    service = TSharePointStorageService::CreateForSite(site);
  }
  return std::make_shared<TSharepointEnumerator>(service, site, GetChildOptions());
}

} // namespace norvane
