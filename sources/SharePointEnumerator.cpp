/*
 * Walks one SharePoint folder as a series of phases held in fType, each backed by one result set
 * in fNodes. Next asks NextNode for an entry, and NextNode calls AdvanceElementType when the
 * current set is used up, which sends the next query or switches to the list's items. The getters
 * then read fCurrent with an XPath prefix that depends on fType, so they need a Next before them.
 * fCurrent and fNodes point into fEntries or fList.Items and are valid only while that document
 * stays loaded. CreateForPath decides whether an address belongs here, and
 * GetChildHierarchicalEnumerator hands service, web address and list down the tree.
 */
#include "sources/SharePointEnumerator.h"

#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/PositionalFile.h"
#include "shell/ColumnCatalogue.h"
#include "sources/SharePointSiteCollections.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace norvane {
namespace {

// A property name is appended directly to this prefix, as to the two after it: cProps + "Length"
// gives a complete XPath.
constexpr const char* cProps = "default:content/m:properties/d:";
constexpr const char* cFolderProps =
    "default:link[@title=\"Folder\"]/m:inline/default:entry/default:content/m:properties/d:";
constexpr const char* cFileProps = "default:link[@title=\"File\"]/m:inline/default:entry/default:content/m:properties/d:";
// Ends without "/d:" because it is used in two ways: GetFormattedString selects the properties
// node itself, while GetLastChangeDate appends "/d:Modified".
constexpr const char* cItemProps =
    "default:link[@title='ListItemAllFields']/m:inline/default:entry/default:content/m:properties";
constexpr const char* cWebFailureParams = "?WebFailure";

using T = TSharepointEnumerationType;

// The direct route is Initializing, Folders, Files, Webs, Invalid. Once the folders come from the
// list, the files do too, and both routes meet again at Webs, which falls to the default and ends
// the walk. WebFailure maps to itself so that Next alone decides when the pseudo-folder is over.
T NextType(T pType) {
  switch (pType) {
  case T::Initializing: return T::Folders;
  case T::Folders: return T::Files;
  case T::FoldersFromList: return T::FilesFromList;
  case T::Files:
  case T::FilesNoList:
  case T::FilesFromList: return T::Webs;
  case T::WebFailure: return T::WebFailure;
  default: return T::Invalid;
  }
}

std::string Text(const pugi::xml_node& pNode, const std::string& pXPath) {
  return pNode ? TSharePointXml::Text(pNode, pXPath.c_str()) : std::string();
}

// The number must reach the end of the text: "120" gives 120, "120 KB" gives 0. Empty or
// overflowing text makes stoll throw and also gives 0, so a missing property counts as size 0.
int64_t ToInt64(const std::string& pText) {
  try {
    size_t used = 0;
    int64_t value = std::stoll(pText, &used);
    return used == pText.size() ? value : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

std::string NoneToEmpty(std::string pText) { return pText == "(none)" ? std::string() : pText; }

} // namespace

TSharepointEnumerator::TSharepointEnumerator(std::shared_ptr<TSharePointStorageService> pService, const TURL& pURL,
                                             THierarchicalEnumeratorOptions pOptions, std::string pWebURL,
                                             int pRelativeDirLevel, TListContent pList)
    : TBaseHierarchicalEnumeratorUnix(std::move(pOptions)), fService(std::move(pService)),
      fUrl(TSharePointRequestLayer::TrimBrowserURL(pURL)), fWebFullURL(std::move(pWebURL)),
      fRelativeDirLevel(pRelativeDirLevel), fList(std::move(pList)) {
  // GetFullPath and GetChildHierarchicalEnumerator append this marker to the address of the
  // pseudo-folder. It becomes a flag here and leaves the URL, so it does not show up in the paths
  // this object builds later.
  if (fUrl.Params == cWebFailureParams) {
    fWebFailureFolder = true;
    fUrl.Params.clear();
  }
}

// Asked from the service once and then kept. Children receive the kept value through their
// constructor and so need no request of their own.
std::string TSharepointEnumerator::WebURL() {
  if (fWebFullURL.empty())
    fWebFullURL = fService->Layer().GetWebFullURL(fUrl);
  return fWebFullURL;
}

// Fills fNodes from the list's items instead of a folder query. fType must already be
// FoldersFromList or FilesFromList, because it selects the object type below.
void TSharepointEnumerator::SelectListEntries() {
  const std::string web = WebURL();
  const std::string id = fService->GetListID(fUrl, web);
  // A list handed down by the parent is reused while its ID matches. A folder in another list
  // replaces the pair in this enumerator only; the parent keeps its own.
  if (id != fList.ListID || !fList.Items) {
    auto items = std::make_shared<pugi::xml_document>();
    fService->GetListItems(id, web, *items);
    fList = {id, items};
  }
  if (!fList.Items)
    throw EInvalidOperation("An XMLDoc should be assigned here.");
  // SharePoint marks folders with FileSystemObjectType 1 and files with 0.
  const char* objectType = fType == T::FoldersFromList ? "1" : "0";
  // The items may name their directory with or without a trailing slash, so both spellings are
  // compared: "/sites/a/Docs/" also matches "/sites/a/Docs". The equality test keeps out items of
  // deeper folders, which the same document holds as well.
  std::string dir = fUrl.Path;
  std::string dir2 = dir;
  while (!dir2.empty() && dir2.back() == '/')
    dir2.pop_back();
  // The folder's path goes in as variables: a quote in a folder name can
  // neither break nor widen the query.
  pugi::xpath_variable_set variables;
  variables.set("dir", dir.c_str());
  variables.set("dir2", dir2.c_str());
  const std::string query = fmt::format(
      "/*/default:entry[default:content/m:properties/d:FileSystemObjectType={} and "
      "(default:content/m:properties/d:FileDirRef=$dir or default:content/m:properties/d:FileDirRef=$dir2)]",
      objectType);
  fNodes = pugi::xpath_query(query.c_str(), &variables).evaluate_node_set(*fList.Items);
  fNodeIndex = 0;
}

// Enters the next phase and loads its entries. The phase changes before the request, so after an
// error that passes through, another Next goes on with the following phase; Reset starts over.
void TSharepointEnumerator::AdvanceElementType() {
  fType = NextType(fType);
  // Dropped before fEntries is reset, since these nodes point into it, and left empty if the
  // request throws.
  fNodes = {};
  fNodeIndex = 0;
  // The two end phases have no entries to request.
  if (fType == T::Invalid || fType == T::WebFailure)
    return;
  if (fType == T::FoldersFromList || fType == T::FilesFromList) {
    SelectListEntries();
    return;
  }
  try {
    fEntries.reset();
    fService->QueryElements(fType, fUrl, WebURL(), fEntries);
    fNodes = fEntries.select_nodes("/*/default:entry");
  } catch (const EThresholdError&) {
    // A refusal in the folder phase moves both folders and files to the list, because NextType
    // leads from FoldersFromList to FilesFromList. A refusal in the file phase moves the files
    // only; the folders already returned stay as they are.
    fType = fType == T::Folders ? T::FoldersFromList : T::FilesFromList;
    SelectListEntries();
  } catch (const EOSError& error) {
    // With code 1244 for the subsites the walk goes on and ends with the pseudo-folder, so the
    // folders and files already returned are not lost to an error. The same code in another phase
    // is rethrown.
    if (error.ErrorCode() == 1244 && fType == T::Webs) {
      fType = T::WebFailure;
    } else if (error.ErrorCode() == 2 && fType == T::Files) {
      // Code 2 in the file phase leads to a second query under FilesNoList. An error of that
      // second query is not caught by the handlers here and reaches the caller of Next.
      fType = T::FilesNoList;
      fEntries.reset();
      fService->QueryElements(fType, fUrl, WebURL(), fEntries);
      fNodes = fEntries.select_nodes("/*/default:entry");
    } else {
      throw;
    }
  }
}

// Loops because a phase may be empty. With no sub-folders, two files and no subsites, the first
// call passes Folders and returns file one, the second returns file two, and the third passes Webs
// and returns a null node at Invalid.
pugi::xml_node TSharepointEnumerator::NextNode() {
  for (;;) {
    if (fType == T::WebFailure || fType == T::Invalid)
      return {};
    if (fType == T::Initializing)
      AdvanceElementType();
    if (fType == T::WebFailure || fType == T::Invalid)
      return {};
    if (fNodeIndex < fNodes.size())
      return fNodes[fNodeIndex++].node();
    AdvanceElementType();
  }
}

bool TSharepointEnumerator::Next() {
  if (fWebFailureFolder)
    throw EOSError("Access to the list of webs was denied. Please check for the \"Browse Directory\" permission to "
                   "be granted to the user.",
                   1);
  // The pseudo-folder was the current item of the previous call. Moving to Invalid makes this call
  // return false, so it is reported exactly once.
  if (fType == T::WebFailure)
    fType = T::Invalid;
  // Forgets what was cached for the previous item. A size of -1 means that the versions have not
  // been loaded; 0 is a valid result.
  fVersionsSize = -1;
  fVersionCount = 1;
  fAttributes = cUnknownAttributes;
  fService->Authenticate();
  fCurrent = NextNode();
  // The pseudo-folder has no XML node behind it, so the phase itself has to count as an item.
  return fCurrent || fType == T::WebFailure;
}

// Starts the walk again from the first phase. fWebFullURL and fList survive, so a second walk can
// use the list items already in memory.
void TSharepointEnumerator::Reset(THierarchicalEnumeratorFlags pFlags) {
  fType = T::Initializing;
  fCurrent = {};
  fNodes = {};
  fNodeIndex = 0;
  fEntries.reset();
  TBaseHierarchicalEnumeratorUnix::Reset(pFlags);
}

// In the two list phases the entry is a list item, and the folder's or file's properties sit in an
// expanded link inside it. In the other phases the entry carries them directly.
std::string TSharepointEnumerator::Prop(const char* pName) {
  const char* base = fType == T::FoldersFromList ? cFolderProps : fType == T::FilesFromList ? cFileProps : cProps;
  return Text(fCurrent, std::string(base) + pName);
}

std::string TSharepointEnumerator::GetObjectName() {
  if (fType == T::WebFailure)
    return "Webs";
  if (!fCurrent)
    throw EInvalidOperation("This enumerator does not have a current object. Did you call Next()?");
  // A web is named after the last part of its address: "/sites/a/Team/" gives "Team". The title is
  // used only when SameText finds it equal to that part, so the name still fits the path
  // GetFullPath builds from it.
  if (fType == T::Webs) {
    std::string path = Prop("ServerRelativeUrl");
    while (!path.empty() && path.back() == '/')
      path.pop_back();
    const size_t cut = path.find_last_of("/\\");
    const std::string segment = cut == std::string::npos ? path : path.substr(cut + 1);
    const std::string title = Prop("Title");
    return SameText(title, segment) ? title : segment;
  }
  return Prop("Name");
}

std::string TSharepointEnumerator::GetEnumeratedPath() { return fUrl.AsUrl(); }

std::string TSharepointEnumerator::GetFullPath() {
  TURL url = fUrl;
  url.Path = IncludeTrailingSlash(url.Path) + GetObjectName();
  // The marker lets the constructor recognise the pseudo-folder when this path is opened again.
  if (fType == T::WebFailure)
    url.Params = cWebFailureParams;
  return url.AsUrl();
}

// Reads the attributes once per item and caches them until the next call of Next.
TAttributes TSharepointEnumerator::GetAttributes() {
  if (fAttributes != cUnknownAttributes)
    return fAttributes;
  TAttributes attributes = 0;
  // 0x10 is the Windows directory attribute. It stands for folders and webs when the server
  // supplies no usable value.
  if (fType == T::Folders || fType == T::FoldersFromList || fType == T::Webs || fType == T::WebFailure)
    attributes |= 0x10;
  // The range test relies on the order of the TSharepointEnumerationType values; a value inserted
  // there changes which phases are asked.
  if (fCurrent && fType >= T::Folders && fType <= T::FilesFromList) {
    const std::string text = Text(
        fCurrent, "default:link[@title='Properties']/m:inline/default:entry/default:content/m:properties/"
                  "d:vti_x005f_winfileattribs");
    // At most eight hex digits fit 32 bits, so stoul can neither throw nor lose digits. "00000021"
    // gives 0x21 and replaces the default; text of another form leaves the default in place.
    if (!text.empty() && text.size() <= 8 &&
        text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
      const uint32_t value = static_cast<uint32_t>(std::stoul(text, nullptr, 16));
      // -1: the server does not know; asked again next time.
      if (value == 0xFFFFFFFFu)
        return cUnknownAttributes;
      attributes = value;
    }
  }
  fAttributes = attributes;
  return attributes;
}

int64_t TSharepointEnumerator::GetSize() {
  if (fType == T::Files || fType == T::FilesNoList || fType == T::FilesFromList)
    return ToInt64(Prop("Length"));
  return 0;
}

// Needs a current file, as the request is built from GetObjectName. The result stays valid until
// Next resets fVersionsSize to -1.
void TSharepointEnumerator::LoadVersions() {
  if (fVersionsSize >= 0)
    return;
  // Set before the request, so that an item whose versions cannot be read is asked once and then
  // counts as one version without extra size.
  fVersionsSize = 0;
  fVersionCount = 1;
  if (fType != T::Files && fType != T::FilesNoList)
    return;
  TURL url = fUrl;
  url.Path = IncludeTrailingSlash(url.Path) + GetObjectName();
  pugi::xml_document versions;
  try {
    fService->QueryElements(T::Versions, url, WebURL(), versions);
  } catch (const EOSError& error) {
    // With these two codes the file keeps one version and size 0, and the walk is not interrupted.
    // Other errors pass through.
    if (error.ErrorCode() == 1244 || error.ErrorCode() == 5)
      return;
    throw;
  }
  const auto entries = versions.select_nodes("/*/default:entry");
  // One is added for the current version. Three entries of 10, 20 and 30 bytes give a count of 4
  // and a size of 60.
  fVersionCount = static_cast<int>(entries.size()) + 1;
  for (const pugi::xpath_node& entry : entries)
    fVersionsSize += ToInt64(Text(entry.node(), std::string(cProps) + "Length"));
}

int64_t TSharepointEnumerator::GetAllocated() {
  int64_t size = GetSize();
  // The versions cost one more request per file, so they are loaded only when the flag asks for
  // them. A file of 100 bytes with 60 bytes of versions then gives 160.
  if (GetFlags().Contains(THierarchicalEnumeratorFlag::heoTrackSharepointFileVersions)) {
    LoadVersions();
    size += fVersionsSize;
  }
  return size;
}

TVellFileTime TSharepointEnumerator::GetCreationDate() {
  if (!fCurrent)
    return {};
  const std::string base = fType == T::FoldersFromList ? cFolderProps : fType == T::FilesFromList ? cFileProps : cProps;
  // Webs store their creation date under another property name than folders and files.
  const std::string name = fType == T::Webs ? "Created" : "TimeCreated";
  return TSharePointStorageService::ExtractDateValueFromXMLNode(fCurrent, {(base + name).c_str()});
}

TVellFileTime TSharepointEnumerator::GetLastChangeDate() {
  if (!fCurrent)
    return {};
  switch (fType) {
  case T::Folders:
  case T::FilesNoList:
    return TSharePointStorageService::ExtractDateValueFromXMLNode(fCurrent, {(std::string(cProps) + "TimeLastModified").c_str()});
  // Files of this phase carry their list item inline, so its Modified is passed along with the
  // file's own TimeLastModified.
  case T::Files: {
    const std::string modified = std::string(cItemProps) + "/d:Modified";
    const std::string fallback = std::string(cProps) + "TimeLastModified";
    return TSharePointStorageService::ExtractDateValueFromXMLNode(fCurrent, {modified.c_str(), fallback.c_str()});
  }
  case T::FoldersFromList:
    return TSharePointStorageService::ExtractDateValueFromXMLNode(fCurrent, {(std::string(cFolderProps) + "TimeLastModified").c_str()});
  // Uses cProps although Prop uses cFileProps in this phase: Modified belongs to the list item,
  // which is the entry itself.
  case T::FilesFromList:
    return TSharePointStorageService::ExtractDateValueFromXMLNode(fCurrent, {(std::string(cProps) + "Modified").c_str()});
  case T::Webs:
    return TSharePointStorageService::ExtractDateValueFromXMLNode(fCurrent, {(std::string(cProps) + "LastItemModifiedDate").c_str()});
  default:
    return {};
  }
}

// Returns the first property with visible text, untrimmed, or an empty string.
std::string TSharepointEnumerator::GetDescription() {
  if (!fCurrent)
    return {};
  // The outer loop runs over the names, so their order decides and not the order in the XML: a
  // title wins over a subject that stands before it. The names are lower case because the property
  // names are lowered before the search, and "_x005f_" is how an underscore is escaped in these
  // XML names.
  for (const char* name : {"vti_x005f_title", "odata__x005f_comments", "vti_x005f_description", "subject",
                           "odata__x005f_emailsubject"}) {
    for (pugi::xpath_node property : fCurrent.select_nodes("default:link/m:inline/default:entry/default:content/m:properties/*")) {
      const std::string qualified = LowerCase(property.node().name());
      const std::string text = property.node().text().as_string();
      if (qualified.find(name) != std::string::npos && text.find_first_not_of(" \t\r\n") != std::string::npos)
        return text;
    }
  }
  return {};
}

std::string TSharepointEnumerator::GetFormattedString(const TShellColumnId& pColumn) {
  if (pColumn == MetaDataColumn(TViewType::vt_Version))
    return (fType == T::Files || fType == T::FilesNoList) ? Prop("UIVersionLabel") : std::string();
  if (pColumn == MetaDataColumn(TViewType::vt_Description))
    return GetDescription();
  if (pColumn == MetaDataColumn(TViewType::vt_VersionCount)) {
    LoadVersions();
    return std::to_string(fVersionCount);
  }
  const bool author =
      pColumn == MetaDataColumn(TViewType::vt_Owner) || pColumn == MetaDataColumn(TViewType::vt_OfficeAuthor);
  // Folders and a missing current item go on to the inherited columns.
  if ((author || pColumn == TShellColumns::Keywords() || pColumn == TShellColumns::LastSavedBy()) && fCurrent &&
      !IsFolder()) {
    // In the Files phase the list item is already part of the entry. The other file phases have to
    // load the fields by the file's path.
    TSharePointStorageService::TListItemFields fields =
        fType == T::Files ? fService->ReadListItemFields(fCurrent.select_node(cItemProps).node(), WebURL())
                          : fService->LoadListItemFields(GetFullPath());
    return NoneToEmpty(author ? fields.Author
                              : pColumn == TShellColumns::Keywords() ? fields.Keywords : fields.Editor);
  }
  return NoneToEmpty(TBaseHierarchicalEnumeratorUnix::GetFormattedString(pColumn));
}

int64_t TSharepointEnumerator::GetPlainValue(const TShellColumnId& pColumn) {
  if (pColumn == MetaDataColumn(TViewType::vt_VersionCount)) {
    LoadVersions();
    return fVersionCount;
  }
  if (pColumn == MetaDataColumn(TViewType::vt_DirLevel))
    return fRelativeDirLevel;
  if (pColumn == SharepointElementTypeColumn())
    return static_cast<int64_t>(fType);
  return TBaseHierarchicalEnumeratorUnix::GetPlainValue(pColumn);
}

// Copies the whole file to local storage before returning, so that the reader can be used at any
// position.
std::unique_ptr<IPositionalReader> TSharepointEnumerator::OpenContent(std::string_view pStreamName) {
  if (!pStreamName.empty() || !fCurrent || IsFolder())
    return nullptr;
  const std::string full = GetFullPath();
  const std::string folder = std::filesystem::temp_directory_path().string();
  // Unnamed, so that nothing is left behind whatever happens to the reader.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Not every file system supports O_TMPFILE. The fallback creates a named file and unlinks it at
  // once, after which only the descriptor keeps it alive. mkostemp writes the real name into
  // pattern, which unlink needs.
  if (fd < 0) {
    std::string pattern = folder + "/norvane-sharepoint-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
      ::unlink(pattern.c_str());
  }
  if (fd < 0)
    throw EOSError(fmt::format("No temporary file for {}: {}", TURL::StripCredentials(full), std::strerror(errno)),
                   static_cast<uint32_t>(errno));
  // The reader gets the descriptor before the download starts, so a download that throws does not
  // leave it without an owner. The two lambdas hold only the number and must not outlive the
  // reader.
  auto reader = std::make_unique<TPositionalFile>(fd, GetObjectName());
  // One write may take fewer bytes than offered: if 60 of 100 are taken, the remaining 40 go in
  // the next round. An interrupted call is repeated.
  const auto sink = [fd](std::string_view pBytes) {
    while (!pBytes.empty()) {
      const ssize_t written = ::write(fd, pBytes.data(), pBytes.size());
      if (written < 0 && errno == EINTR)
        continue;
      if (written <= 0)
        throw EOSError(std::string("The temporary file could not be written: ") + std::strerror(errno), 112);
      pBytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
  };
  // Empties the file for a download that starts over. Both steps are needed: after truncation
  // alone the position would stay behind, and the next write would leave a gap of zeros before it.
  const auto rewind = [fd] {
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
      throw EOSError(std::string("The temporary file could not be emptied: ") + std::strerror(errno), 112);
  };
  fService->DownloadToSink(full, sink, rewind);
  return reader;
}

TMetaDataArray TSharepointEnumerator::GetAdditionalMetaData() {
  TMetaDataArray columns = TBaseHierarchicalEnumeratorUnix::GetAdditionalMetaData();
  columns.push_back(MetaDataColumn(TViewType::vt_DirLevel));
  if (fType == T::WebFailure)
    columns.push_back(SharepointElementTypeColumn());
  if (fCurrent && !IsFolder()) {
    columns.push_back(MetaDataColumn(TViewType::vt_Version));
    // Offered only when something has already loaded the versions, such as GetAllocated with its
    // flag, so that listing the columns causes no request.
    if (fVersionsSize >= 0)
      columns.push_back(MetaDataColumn(TViewType::vt_VersionCount));
    if (!GetDescription().empty())
      columns.push_back(MetaDataColumn(TViewType::vt_Description));
    // Limited to the phase whose entries hold the list item inline; elsewhere these columns would
    // need a separate load for each file.
    if (fType == T::Files)
      for (const TShellColumnId& column : {MetaDataColumn(TViewType::vt_Owner), MetaDataColumn(TViewType::vt_OfficeAuthor),
                                           TShellColumns::Keywords(), TShellColumns::LastSavedBy()})
        columns.push_back(column);
  }
  return columns;
}

// A root enumerator that is null, offers no service or offers one of another kind fails a cast and
// leads to a new service.
std::shared_ptr<TSharePointStorageService>
TSharepointEnumerator::ServiceFor(const TURL& pURL, const THierarchicalEnumeratorOptions& pOptions) {
  if (auto provider = std::dynamic_pointer_cast<IRemoteStorageServiceProvider>(pOptions.RootEnumerator))
    if (auto shared = std::dynamic_pointer_cast<TSharePointStorageService>(provider->GetRemoteStorageService()))
      return shared;
  return TSharePointStorageService::CreateForSite(pURL);
}

namespace {

/// Whether a refusal of the probe comes from SharePoint: it names itself in
/// its answers or offers a sign-in that a plain web or WebDAV server does
/// not (NTLM, Negotiate, a bearer token). A server that asks only for basic
/// or digest credentials and does not name itself is not taken for one.
bool IsSharePointChallenge(const TSharePointResponse& pAnswer) {
  // Tells an answer without a sign-in header from one that asks for basic or digest only. The
  // first ends in true, the second in false.
  bool challenged = false;
  for (const auto& [name, value] : pAnswer.Headers) {
    // The comparison is exact and so relies on lower-case header names in the answer.
    if (name == "microsoftsharepointteamservices" || name == "sprequestguid")
      return true;
    if (name != "www-authenticate")
      continue;
    challenged = true;
    // The scheme is the text before the first space: "Basic realm=x" gives "Basic". Without a
    // space find returns npos, and the whole value, such as "NTLM", is taken.
    const std::string scheme = std::string(value.substr(0, value.find(' ')));
    if (!SameText(scheme, "Basic") && !SameText(scheme, "Digest"))
      return true;
  }
  return !challenged;
}

} // namespace

std::shared_ptr<IHierarchicalEnumerator>
TSharepointEnumerator::CreateForPath(const std::string& pPath, const THierarchicalEnumeratorOptions& pOptions) {
  const auto startsWith = [&](std::string_view pPrefix) {
    return pPath.size() >= pPrefix.size() && SameText(std::string_view(pPath).substr(0, pPrefix.size()), pPrefix);
  };
  // "sharepoint:" + an address names a library the user chose as SharePoint:
  // no probe decides that again.
  const bool chosen = startsWith("sharepoint:http://") || startsWith("sharepoint:https://");
  // "sharepoint:" without an http(s) address after it names a host, whose site collections are
  // listed.
  if (startsWith("sharepoint:") && !chosen)
    return TSharepointSiteCollectionsEnumerator::CreateForHost(pPath, pOptions);
  const std::string address = chosen ? pPath.substr(std::string_view("sharepoint:").size()) : pPath;
  if (!chosen && !startsWith("http:") && !startsWith("https:"))
    return nullptr;
  TURL url;
  if (!TURL::TryParse(address, url) || url.Host.empty())
    return nullptr;
  if (chosen)
    return std::make_shared<TSharepointEnumerator>(ServiceFor(url, pOptions), url, pOptions);
  // The probe carries no user name or password, since the host is not yet known to be a SharePoint
  // server. It replaces the path, so the answer speaks for the host and not for the folder.
  TURL probe = url;
  probe.Username.clear();
  probe.Password.clear();
  probe.Path = "/_api/Web/";
  probe.Params.clear();
  TSharePointRequest request;
  request.Url = probe.AsUrl();
  TSharePointResponse answer;
  try {
    answer = TSharePointConnection::Current().ProbeTransport()->Send(request);
  } catch (const EOSError& error) {
    // An unreachable host is not an error here; nullptr leaves the path to other enumerators.
    DebugLog(fmt::format("Host not reachable: {} ({})", TURL::StripCredentials(address), error.what()));
    return nullptr;
  }
  const long status = answer.Status;
  // Statuses 200, 302 and 403 are accepted and 404 is not. A 401 is given by many servers, so it
  // also has to pass the challenge check.
  if (status > 399 && status != 401 && status != 403)
    return nullptr;
  if (status == 401 && !IsSharePointChallenge(answer))
    return nullptr;
  return std::make_shared<TSharepointEnumerator>(ServiceFor(url, pOptions), url, pOptions);
}

// Expects a current folder, web or pseudo-folder. The child of the pseudo-folder raises its error
// on the first Next, so the refusal is reported for that folder and not for the parent.
std::shared_ptr<IHierarchicalEnumerator> TSharepointEnumerator::GetChildHierarchicalEnumerator() {
  TURL url = fUrl;
  if (fType == T::WebFailure) {
    url.Path = IncludeTrailingSlash(url.Path) + "Webs";
    url.Params = cWebFailureParams;
  } else {
    url.Path = Prop("ServerRelativeUrl");
    url.Params.clear();
  }
  // A subsite is a web of its own, so its address becomes the child's web address. Other children
  // stay in this web. fList shares the loaded document, which spares a child in the same list
  // another read.
  const std::string web = fType == T::Webs ? url.AsUrl() : fWebFullURL;
  return std::make_shared<TSharepointEnumerator>(fService, url, GetChildOptions(), web, fRelativeDirLevel + 1, fList);
}

} // namespace norvane
