// TSharepointEnumerator walks one folder level of a SharePoint site for the
// index: its sub-folders, its files and, at the root of a web, its subsites.
// A folder above the list view threshold is read from its list's items
// instead (one paged read per list, shared by the folders below); a folder
// that belongs to no list gets its files without list fields; a web whose
// subsites may not be listed ends with one pseudo-folder "Webs".
#pragma once

#include "sources/SharePointStorage.h"
#include "sources/filesystem/HierarchicalEnumerator.h"

#include <memory>
#include <string>

namespace norvane {

/// The column set of SharePoint items.
inline constexpr TGuid cSharepointColumnSet{"{3F0AC0D2-A387-48DB-BA9B-150C7EC56F84}"};
/// The raw value is the item's TSharepointEnumerationType ordinal.
inline constexpr TShellColumnId SharepointElementTypeColumn() { return {cSharepointColumnSet, 0}; }
/// The Graph ids of a search hit.
inline constexpr TShellColumnId SharepointDriveIdColumn() { return {cSharepointColumnSet, 1}; }
inline constexpr TShellColumnId SharepointHitIdColumn() { return {cSharepointColumnSet, 2}; }

class TSharepointEnumerator : public TBaseHierarchicalEnumeratorUnix,
                              public IRemoteStorageServiceProvider,
                              public IItemContentSource {
public:
  /// The list read last, handed down so that a list is read once per tree.
  struct TListContent {
    std::string ListID;
    std::shared_ptr<pugi::xml_document> Items;
  };

  /// The enumerator of pURL (a folder or library of the service's site).
  /// pWebURL empty: asked from the service when first needed.
  TSharepointEnumerator(std::shared_ptr<TSharePointStorageService> pService, const TURL& pURL,
                        THierarchicalEnumeratorOptions pOptions, std::string pWebURL = {},
                        int pRelativeDirLevel = 1, TListContent pList = {});

  /// The factory's question: a "sharepoint://host" path gives the
  /// site-collections enumerator of the host; "sharepoint:" + an http(s)
  /// address the enumerator of that library without a probe; an http(s)
  /// address that
  /// answers "_api/Web/" within 5 s with a status below 400, 401 or 403
  /// gives the enumerator of that folder (its service shared with the
  /// options' root enumerator when that is a SharePoint one); anything else
  /// nullptr, so that the enumerators asked later get the path.
  static std::shared_ptr<IHierarchicalEnumerator> CreateForPath(const std::string& pPath,
                                                                const THierarchicalEnumeratorOptions& pOptions);
  /// The service of the options' root enumerator when it is a SharePoint
  /// one, else a new one for pURL from the process's connection.
  static std::shared_ptr<TSharePointStorageService> ServiceFor(const TURL& pURL,
                                                               const THierarchicalEnumeratorOptions& pOptions);

  static std::string ProtocolPrefix() { return "sharepoint:"; }
  std::shared_ptr<IRemoteStorageService> GetRemoteStorageService() override { return fService; }
  std::shared_ptr<TSharePointStorageService> Service() const { return fService; }
  /// The current file's bytes, downloaded into an unnamed temporary file
  /// (gone with the reader); null for folders and named streams. Raises the
  /// download's EOSError. Blocking.
  std::unique_ptr<IPositionalReader> OpenContent(std::string_view pStreamName) override;
  /// The inherited columns, vt_DirLevel, the element type for refused webs,
  /// version columns of files, and the list fields of list files.
  TMetaDataArray GetAdditionalMetaData() override;
  std::string GetProtocolPrefix() const override { return ProtocolPrefix(); }

  /// Raises EOSError 1 with the "Browse Directory" text for the pseudo-folder
  /// of refused webs; EOSError 3 for a folder that does not exist; other
  /// request errors pass through.
  bool Next() override;
  void Reset(THierarchicalEnumeratorFlags pFlags) override;
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override;
  std::string GetEnumeratedPath() override;
  std::string GetFullPath() override;
  /// EInvalidOperation "This enumerator does not have a current object. Did
  /// you call Next()?" without a current item.
  std::string GetObjectName() override;
  TAttributes GetAttributes() override;
  int64_t GetSize() override;
  int64_t GetAllocated() override;
  TVellFileTime GetLastChangeDate() override;
  TVellFileTime GetLastAccessDate() override { return GetLastChangeDate(); }
  TVellFileTime GetCreationDate() override;
  std::string GetFormattedString(const TShellColumnId& pColumn) override;
  int64_t GetPlainValue(const TShellColumnId& pColumn) override;

  /// The phase the current item came from.
  TSharepointEnumerationType CurrentType() const { return fType; }
  /// The current item's description (title, comments, description, subject).
  std::string GetDescription();

private:
  void AdvanceElementType();
  void SelectListEntries();
  pugi::xml_node NextNode();
  std::string Prop(const char* pName);
  std::string WebURL();
  void LoadVersions();

  std::shared_ptr<TSharePointStorageService> fService;
  TURL fUrl;
  bool fWebFailureFolder = false;
  std::string fWebFullURL;
  int fRelativeDirLevel;
  TListContent fList;

  TSharepointEnumerationType fType = TSharepointEnumerationType::Initializing;
  pugi::xml_document fEntries;
  pugi::xpath_node_set fNodes;
  size_t fNodeIndex = 0;
  pugi::xml_node fCurrent;
  TAttributes fAttributes = cUnknownAttributes;
  int fVersionCount = 1;
  int64_t fVersionsSize = -1;
};

} // namespace norvane
