// TSharepointSiteCollectionsEnumerator lists the site collections of a
// SharePoint host ("sharepoint://host") through the server's search, one
// folder per site collection, each opened as a TSharepointEnumerator. The
// search answers in pages of 100 rows that may repeat sites; each site comes
// once, and the listing ends at the first page that adds no new site (a
// server that ignores the start row would otherwise be asked for ever).
#pragma once

#include "sources/SharePointEnumerator.h"

#include <set>

namespace norvane {

class TSharepointSiteCollectionsEnumerator : public TBaseHierarchicalEnumeratorUnix,
                                             public IRemoteStorageServiceProvider {
public:
  /// Rows per search page, and the most pages one listing reads.
  static constexpr int cPageSize = 100;
  static constexpr int cMaxPages = 1000;

  /// pHostURL: the host's URL with its credentials.
  TSharepointSiteCollectionsEnumerator(std::shared_ptr<TSharePointStorageService> pService, const TURL& pHostURL,
                                       THierarchicalEnumeratorOptions pOptions);

  /// "sharepoint://host": the host over https (never over http on a guess:
  /// the sign-in would send the password in clear). nullptr for a text that
  /// names no host.
  static std::shared_ptr<IHierarchicalEnumerator> CreateForHost(const std::string& pPath,
                                                                const THierarchicalEnumeratorOptions& pOptions);
  /// TSharepointEnumerator::CreateForPath.
  static std::shared_ptr<IHierarchicalEnumerator> CreateForPath(const std::string& pPath,
                                                                const THierarchicalEnumeratorOptions& pOptions) {
    return TSharepointEnumerator::CreateForPath(pPath, pOptions);
  }
  static std::string ProtocolPrefix() { return TSharepointEnumerator::ProtocolPrefix(); }
  std::string GetProtocolPrefix() const override { return ProtocolPrefix(); }
  std::shared_ptr<IRemoteStorageService> GetRemoteStorageService() override { return fService; }

  /// Signs in, then yields the next site not yet yielded. Raises the
  /// sign-in's EOSError (1244, 1223) and the search's errors.
  bool Next() override;
  void Reset(THierarchicalEnumeratorFlags pFlags) override;
  /// The site's enumerator. The host's credentials go only to sites of the
  /// same scheme, host and port; a site elsewhere signs in on its own.
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override;
  /// "sharepoint://host/" (no credentials).
  std::string GetEnumeratedPath() override;
  /// The site's URL, no credentials, with a trailing "/".
  std::string GetFullPath() override;
  /// The site's URL as the search gave it.
  std::string GetObjectName() override;
  TAttributes GetAttributes() override { return 0x10; }
  int64_t GetPlainValue(const TShellColumnId& pColumn) override;
  TMetaDataArray GetAdditionalMetaData() override;

private:
  /// The next page of rows; false when it holds none.
  bool FetchPage();

  std::shared_ptr<TSharePointStorageService> fService;
  TURL fUrl;
  int fCurrentResultCount = 0;
  int fPagesRead = 0;
  bool fHavePage = false;
  bool fPageAddedSite = false;
  pugi::xml_document fPage;
  pugi::xpath_node_set fRows;
  size_t fRowIndex = 0;
  pugi::xml_node fCurrent;
  std::set<std::string> fAlreadyEnumerated;
};

} // namespace norvane
