// The storage service of a SharePoint site: what the enumerators, the file
// operations and the columns of SharePoint items ask of the server. Folders
// and files are listed, read, uploaded, copied, renamed and deleted through
// the site's REST interface (one TSharePointRequestLayer per service); the
// columns that need a request of their own (authors, editors, keywords,
// versions, a site's title and free space) are looked up here and cached.
//
// Items are addressed by their full URL ("https://host/sites/team/Lib/a.txt").
#pragma once

#include "sources/RemoteStorage.h"
#include "sources/SharePointConnection.h"
#include "sources/SharePointRest.h"

#include "foundation/DateUtils.h"

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace norvane {

class TOAuthSignIn;
using TResolveArgs = std::vector<std::any>;

/// Free space and capacity of a site, in bytes.
struct TSharePointSiteUsage {
  int64_t Free = 0;
  int64_t Capacity = 0;
};

/// One site's storage service. Thread-safe: one service is shared by every
/// thread that works on its root; each operation runs on its caller's
/// thread.
class TSharePointStorageService : public TBaseRemoteStorageService, public IRemoteStorageItems {
public:
  /// pTokens gives the bearer token of the sign-in (empty for none).
  TSharePointStorageService(const TURL& pSiteURL, std::shared_ptr<ISharePointTransport> pTransport,
                            TSharePointClock pClock, TSharePointLimits pLimits,
                            TSharePointRequestLayer::TTokenSource pTokens);

  /// The service of the program: signs in by host (for cloud tenant hosts
  /// the directory's OAuth or the cloud's token service, for others HTTP
  /// authentication over TLS) with the ways in pAllowed, in order, through
  /// pConnection. When none works, the EOSError 1244 names why each failed.
  TSharePointStorageService(const TURL& pSiteURL, const TSharePointConnection& pConnection,
                            TSharePointLimits pLimits, std::vector<TAuthType> pAllowed);
  /// The container's form: {root path}; the process's connection, the
  /// settings' MaxThrottleWaitTime and AuthTypesToTest.
  explicit TSharePointStorageService(const TResolveArgs& pArgs);
  /// The same for a URL that may carry credentials.
  static std::shared_ptr<TSharePointStorageService> CreateForSite(const TURL& pSiteURL);

  TSharePointRequestLayer& Layer() { return fLayer; }

  // --- IRemoteStorageService ---
  /// To the site's recycle bin unless pPermanently. EOSError 87 for an item
  /// without a path (nothing is deleted then).
  void Delete(const std::shared_ptr<IHierarchicalBase>& pItem, bool pPermanently) override;
  /// Never replaces a file of the same name: EOSError 80.
  void Upload(const std::string& pLocalFilePath, const std::shared_ptr<IHierarchicalBase>& pTargetFolder) override;
  /// Into a temporary file beside the target, renamed over it only when the
  /// whole file arrived: a failed download leaves the target as it was.
  void Download(const std::shared_ptr<IHierarchicalBase>& pItem, const std::string& pLocalFilePath) override;
  /// Within one host, through a temporary local file (so the whole file is
  /// never held in memory); never replaces the target.
  void Copy(const std::string& pSource, const std::string& pTargetFullPath) override;

  // --- IRemoteStorageItems ---
  TRemoteItemState Stat(const std::string& pFullPath) override;
  void CreateFolder(const std::string& pFullPath) override;

  /// Renames through the list item (MERGE), or where the item is no list
  /// item by MoveTo. The name is checked first (EOSError 123).
  void Rename(const std::string& pFullPath, bool pIsFolder, const std::string& pNewName);
  /// Whether the file or folder exists; a failure other than "not found" or
  /// "cancelled" counts as existing (logged), so that a passing error does
  /// not make items vanish.
  bool Exists(const std::string& pFullPath, bool pIsFolder);
  /// The file's bytes into pSink (false stops). Blocking.
  void DownloadToSink(const std::string& pFullPath, const std::function<bool(std::string_view)>& pSink,
                      const std::function<void()>& pRewind);
  /// Uploads pSize bytes from pRead as pFileName into the folder pFolderURL
  /// (a full URL); a missing folder is made with its parents.
  void UploadStream(const std::string& pFolderURL, const std::string& pFileName, uint64_t pSize,
                    const TSharePointReadFunction& pRead, bool pOverwrite);

  // --- Listing ---
  /// The entries of one listing phase of the folder pFolderURL in the web
  /// pWebURL, appended to pResult's document element ("/*/default:entry"
  /// nodes). EThresholdError for a folder above the list view threshold.
  void QueryElements(TSharepointEnumerationType pType, const TURL& pFolderURL, const std::string& pWebURL,
                     pugi::xml_document& pResult);
  /// The key of the list that holds the folder ("guid'…'"); empty when none.
  std::string GetListID(const TURL& pFolderURL, const std::string& pWebURL);
  /// All items of a list, 5000 a page.
  void GetListItems(const std::string& pListID, const std::string& pWebURL, pugi::xml_document& pResult);

  // --- Columns ---
  /// The display name of user pId of the web; empty for an empty or
  /// non-numeric id. Cached per web and id.
  std::string GetUserName(const std::string& pWebURL, const std::string& pId);
  /// Author ("vt_OfficeAuthor", also the owner), editor ("LastSavedBy") and
  /// keywords of a list item's properties node; "(none)" for no value.
  struct TListItemFields {
    std::string Author, Editor, Keywords;
  };
  TListItemFields ReadListItemFields(const pugi::xml_node& pProperties, const std::string& pWebURL);
  /// The same for a file by its URL (from its file properties when it is no
  /// list item).
  TListItemFields LoadListItemFields(const std::string& pFullPath);
  /// Number of versions of a file (its earlier versions + 1); 1 when they
  /// may not be read.
  int GetVersionCount(const std::string& pFullPath);
  /// The site's free space and capacity; nullopt when the site gives no
  /// usable figure (no rights, throttled, a used fraction of 0).
  std::optional<TSharePointSiteUsage> GetSiteUsage(const std::string& pURL);
  /// The title of the web holding pURL; cached per web.
  std::string GetSiteTitle(const std::string& pURL);
  /// The first of pXPaths under pNode that holds an ISO 8601 date, as a UTC
  /// file time (a zone suffix honoured, none read as UTC); no date when none.
  static TVellFileTime ExtractDateValueFromXMLNode(const pugi::xml_node& pNode,
                                                   std::initializer_list<const char*> pXPaths);

protected:
  /// The columns of SharePoint items that need the server (owner, author,
  /// last editor, keywords, versions, a folder's free space and capacity,
  /// the site's title): asked only while the item's root queries metadata
  /// (rsQueryMetaData, not rsUninitialized) and the service is signed in,
  /// so that a column never starts a sign-in; otherwise not final and no
  /// value. An item being removed or of a disposed root: no value. A request
  /// error gives no value, not final, so the column can be asked again.
  TVariant GetColumnValue(const std::shared_ptr<IMetaDataFormatter>& pItem, const TShellColumnId& pColumn,
                          bool& pIsFinal) override;
  /// Signs in by host (services made with a connection), then checks the
  /// sign-in with one request to the site.
  void PerformAuthentication(TURL& pURL) override;

private:
  /// HTTP authentication of an on-premises host: the schemes it offers on
  /// the sign-in test page, tried as TSharePointHttpScheme orders them; the
  /// first the host takes stays on the layer.
  void SignInWithHTTP(const TURL& pURL);
  /// Sets the layer's credentials of pScheme; raises when the scheme cannot
  /// be used (libcurl lacks it, no Kerberos ticket).
  void UseHttpScheme(TSharePointHttpScheme pScheme, const TURL& pURL);
  /// Posts to the host's sign-in test page with the credentials set on the
  /// layer, and answers the response.
  TSharePointResponse PostSignInTestPage(const TURL& pURL);
  /// Posts to the host's sign-in test page with the credentials already set
  /// on the layer; raises when the host did not take them.
  void TestHTTPAuthentication(const TURL& pURL);
  void SignInWithDirectory(const TURL& pURL);
  /// The cloud's token service; the site's cookies go with every request.
  void SignInWithTokenService(const TURL& pURL, bool pWithAssertion);
  std::string CurrentToken();

  /// The web URL and the server-relative path of a full URL.
  std::string WebOf(const TURL& pURL);

  TSharePointRequestLayer fLayer;
  std::mutex fCacheLock;
  std::map<std::pair<std::string, std::string>, std::string> fUserNames; // Guarded by fCacheLock.
  std::map<std::string, std::string> fSiteTitles;                        // Guarded by fCacheLock.
  std::shared_ptr<TOAuthSignIn> fSignIn;                                 // Guarded by fCacheLock.
  /// Null for services given their tokens by the caller.
  std::unique_ptr<TSharePointConnection> fConnection;
  std::vector<TAuthType> fAllowed;
};

} // namespace norvane
