// The search of a SharePoint site through Microsoft Graph: the query goes to
// the Graph search service, restricted to the site, and the hits are
// enumerated as one flat level (TSharePointSearchEnumerator, prefix
// "sharepoint_search:"). TSharePointSearchService posts the requests, finds
// the region that application sign-ins need, and fetches preview addresses.
//
// A failed search is never a search without hits: an error answer, an
// answer that is no JSON or an "error" object raises EOSError (with the
// site's address), which the search puts into its error list.
#pragma once

#include "sources/JsonEnumerator.h"
#include "sources/SharePointStorage.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norvane {

/// A text as the inside of a KQL phrase ("…"): backslashes and quotes
/// escaped, so that the text can neither end the phrase nor widen the query.
std::string KqlPhrase(std::string_view pText);

/// The query restricted to the site: pQuery + " AND " (when pQuery is not
/// empty) + ((path:"S") OR (parentlink:"D")), S the site address, D it
/// URL-decoded, both as KQL phrases.
std::string RestrictSearchToSite(std::string_view pQuery, const std::string& pSiteAddress);

/// Posts Graph searches for one site. Thread-safe.
class TSharePointSearchService {
public:
  /// The search body's page size.
  static constexpr int cPageSize = 500;
  /// The error texts of the region rule (the two blanks are the service's).
  static constexpr std::string_view cRegionNotFound = "Requested region  not found. Only valid regions are ";
  static constexpr std::string_view cRegionRequired = "Region is required when request with application permission";

  /// pStorage signs in and answers whether the location exists; requests go
  /// through pLayer to pGraphUrl ("https://graph.microsoft.com").
  TSharePointSearchService(std::shared_ptr<TSharePointStorageService> pStorage,
                           std::shared_ptr<TSharePointRequestLayer> pLayer, std::string pGraphUrl);
  /// The program's search service of a site: Graph at the connection's
  /// GraphUrl, with a directory sign-in of its own for Graph's scope (its
  /// refresh token in the connection's secret store; the browser only when
  /// no stored token works). Only cloud tenant hosts have Graph: any other
  /// host raises EOSError 50 (not supported).
  static std::shared_ptr<TSharePointSearchService> CreateFor(std::shared_ptr<TSharePointStorageService> pStorage);

  /// The body of one search request: {"requests":[{entityTypes, region (when
  /// known), query{querystring}, fields, sortProperties, from, size}]},
  /// characters outside ASCII as \u escapes. Pure but for the region.
  std::string BuildSearchRequest(const std::string& pQuery, const std::vector<std::string>& pFields,
                                 const std::vector<std::string>& pEntityTypes, int pFrom, int pSize) const;
  /// Signs in, posts the body, answers the JSON document. The region rule:
  /// an answer that names the valid regions (or asks for one) is asked once
  /// more with the region found; a second refusal, any other error status,
  /// an answer that is no JSON and an "error" object raise EOSError.
  nlohmann::json Search(const std::string& pQuery, int pFrom);
  /// The Graph preview address of an item; empty on any error (logged).
  std::string GetPreviewUrl(const std::string& pDriveId, const std::string& pItemId);

  std::shared_ptr<TSharePointStorageService> Storage() const { return fStorage; }
  /// The region in use; empty until one was needed.
  std::string Region() const;
  /// The fields asked for each hit, in the order sent.
  static const std::vector<std::string>& Fields();

private:
  /// The answer's JSON; the error answers of the region rule come back as
  /// documents, other errors raise.
  nlohmann::json Post(const std::string& pBody);
  /// The region named in an error document; empty when it names none.
  static std::string RegionFromError(const nlohmann::json& pDocument);

  std::shared_ptr<TSharePointStorageService> fStorage;
  std::shared_ptr<TSharePointRequestLayer> fLayer;
  std::string fGraphUrl;
  mutable std::mutex fLock;
  std::string fRegion; // Guarded by fLock.
};

/// The hits of one search below a site, 500 a page.
class TSharePointSearchEnumerator : public TVellJSONEnumerator {
public:
  /// pPath: the site or library address the search is restricted to;
  /// pRemoteQuery: the query's remote text. The first page is fetched here
  /// (what Search raises goes to the caller).
  TSharePointSearchEnumerator(std::shared_ptr<TSharePointSearchService> pService, const std::string& pRemoteQuery,
                              const std::string& pPath, THierarchicalEnumeratorOptions pOptions = {});

  static std::string ProtocolPrefix() { return "sharepoint_search:"; }
  std::string GetProtocolPrefix() const override { return ProtocolPrefix(); }

  /// The next hit inside the site (a hit whose path lies elsewhere is
  /// skipped and logged); the next page when the service has more. An
  /// empty first page of a location that does not exist raises EOSError 3.
  bool Next() override;
  TAttributes GetAttributes() override;
  TVellFileTime GetLastAccessDate() override;
  TVellFileTime GetLastChangeDate() override;
  std::string GetFormattedString(const TShellColumnId& pColumn) override;
  int64_t GetPlainValue(const TShellColumnId& pColumn) override;
  /// The site address without credentials.
  std::string GetEnumeratedPath() override;
  /// Always raises EInvalidOperation.
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override;
  TMetaDataArray GetAdditionalMetaData() override;

  /// The full query text sent.
  const std::string& SearchExpression() const { return fSearchExpression; }

private:
  bool CurrentHitInsideSite();
  const nlohmann::json* CurrentRawHit();

  std::shared_ptr<TSharePointSearchService> fService;
  TURL fURL;
  std::string fSiteAddress;
  std::string fSearchExpression;
  int fCurrentResultCount = 0;
  bool fPageHadHits = false;
};

} // namespace norvane
