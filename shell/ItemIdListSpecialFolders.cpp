// The special folders of the shell layer, the search-results folder and the
// link helper.
#include "foundation/Exceptions.h"
#include "foundation/PathRules.h"
#include "foundation/StringUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/FileMetadata.h"
#include "platform/FileSystem.h"
#include "shell/ColumnCatalogue.h"
#include "shell/DesktopEntry.h"
#include "shell/ItemIdList.h"
#include "shell/ShellErrors.h"
#include "shell/ShellWin32.h"
#include "shell/detail/Namespace.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

using F = TVellShellFolder;

// --- The user's folders -------------------------------------------------------------

namespace {

// The key serves both as the lookup name in user-dirs.dirs and as the environment variable name,
// so UserDirFrom can use one string for both sources.
std::string XdgVariableName(TXdgUserDir pDir) {
  return std::string(TSpecialFolders::UserDirKey(pDir));
}

// The folders of user-dirs.dirs, read once per call site.
std::map<std::string, std::string> ReadUserDirs(const std::string& pHome) {
  // Without a config folder, or when the file cannot be opened or read, the result is an empty
  // map. UserDirFrom then falls back to the environment and the defaults, so a missing file is not
  // an error.
  const std::string config = TSpecialFolders::ConfigHome();
  if (config.empty())
    return {};
  TFileDescriptor fd;
  std::string text;
  if (OpenForReading(config + "/user-dirs.dirs", fd).Failed() || ReadToEnd(fd.Get(), text).Failed())
    return {};
  return TSpecialFolders::ParseUserDirs(text, pHome);
}

// Picks a folder in three steps: the entry of user-dirs.dirs, then an absolute path in the
// environment variable of the same name, then a default. With home "/home/u" and neither source
// set, the desktop becomes "/home/u/Desktop" and every other folder "/home/u" itself.
std::string UserDirFrom(const std::map<std::string, std::string>& pDirs, const std::string& pHome,
                        TXdgUserDir pDir) {
  // Without a home folder the result is empty even when the environment variable is set, because
  // the defaults and the paths of the file are built on home.
  if (pHome.empty())
    return {};
  const std::string key = XdgVariableName(pDir);
  if (auto it = pDirs.find(key); it != pDirs.end())
    return RemoveTrailingSeparator(it->second);
  // xdg-user-dir reads the file into its environment: a variable that the
  // file does not set keeps the value it had.
  if (const char* value = std::getenv(key.c_str()); value && value[0] == '/')
    return RemoveTrailingSeparator(value);
  return pDir == TXdgUserDir::udDesktop ? pHome + "/Desktop" : pHome;
}

// The folder of each special folder value, user-dirs.dirs read once.
TSpecialFolderPaths AllFolderPaths() {
  // Starts from the general table and overwrites the entries that this layer decides itself. The
  // overrides have to agree with the switch in FolderPath, because SpecialFolder() matches paths
  // against this table while MakeSpecialFolder takes its path from FolderPath.
  TSpecialFolderPaths paths = TSpecialFolders::GetAllSpecialFolderPaths();
  const std::string home = TSpecialFolders::HomeDir();
  const std::map<std::string, std::string> dirs = ReadUserDirs(home);
  auto set = [&paths](F pFolder, std::string pPath) {
    paths[static_cast<size_t>(pFolder)] = std::move(pPath);
  };
  // Both desktop values get the same path here; SpecialFolder() tells the folder on disk from the
  // namespace root afterwards.
  const std::string desktop = UserDirFrom(dirs, home, TXdgUserDir::udDesktop);
  set(F::SF_DESKTOP, desktop);
  set(F::SF_DESKTOPDIRECTORY, desktop);
  set(F::SF_PERSONAL, UserDirFrom(dirs, home, TXdgUserDir::udDocuments));
  set(F::SF_MYPICTURES, UserDirFrom(dirs, home, TXdgUserDir::udPictures));
  set(F::SF_MY_MUSIC, UserDirFrom(dirs, home, TXdgUserDir::udMusic));
  set(F::SF_MY_VIDEOS, UserDirFrom(dirs, home, TXdgUserDir::udVideos));
  set(F::SF_DOWNLOADS, UserDirFrom(dirs, home, TXdgUserDir::udDownload));
  set(F::SF_TEMPLATES, UserDirFrom(dirs, home, TXdgUserDir::udTemplates));
  set(F::SF_PROFILE, home);
  // The trash, the computer and the network are virtual folders here.
  set(F::SF_BITBUCKET, {});
  set(F::SF_DRIVES, {});
  set(F::SF_NETWORK, {});
  set(F::SF_FILESYSTEMFOLDER, {});
  set(F::SF_UNKNOWN, {});
  set(F::SF_INVALID, {});
  return paths;
}

} // namespace

// Reads user-dirs.dirs anew on each call, so a changed file is seen at once. A caller that needs
// many folders is better served by AllFolderPaths, which reads it once.
std::string TShellSpecialFolders::UserDir(TXdgUserDir pDir) {
  const std::string home = TSpecialFolders::HomeDir();
  return UserDirFrom(ReadUserDirs(home), home, pDir);
}

// Returns an empty string for a value out of range and for folders without a path on disk, such as
// the trash or the computer. MakeSpecialFolder relies on that to tell that there is nothing to
// parse.
std::string TShellSpecialFolders::FolderPath(TVellShellFolder pFolder) {
  const size_t index = static_cast<size_t>(pFolder);
  if (index >= cShellFolderCount)
    return {};
  switch (pFolder) {
  case F::SF_DESKTOP:
  case F::SF_DESKTOPDIRECTORY:
    return UserDir(TXdgUserDir::udDesktop);
  case F::SF_PERSONAL:
    return UserDir(TXdgUserDir::udDocuments);
  case F::SF_MYPICTURES:
    return UserDir(TXdgUserDir::udPictures);
  case F::SF_MY_MUSIC:
    return UserDir(TXdgUserDir::udMusic);
  case F::SF_MY_VIDEOS:
    return UserDir(TXdgUserDir::udVideos);
  case F::SF_DOWNLOADS:
    return UserDir(TXdgUserDir::udDownload);
  case F::SF_TEMPLATES:
    return UserDir(TXdgUserDir::udTemplates);
  case F::SF_PROFILE:
    return TSpecialFolders::HomeDir();
  case F::SF_BITBUCKET:
  case F::SF_DRIVES:
  case F::SF_NETWORK:
  case F::SF_FILESYSTEMFOLDER:
  case F::SF_UNKNOWN:
  case F::SF_INVALID:
    return {};
  default:
    return TSpecialFolders::GetSpecialFolderPath(pFolder);
  }
}

// This is the folder on disk below the user's data folder, whereas SF_BITBUCKET stays a virtual
// folder with an empty path. An unknown data home gives an empty string and not "/Trash", which
// would name a folder in the root.
std::string TShellSpecialFolders::TrashFolder() {
  const std::string data = TSpecialFolders::DataHome();
  return data.empty() ? std::string() : data + "/Trash";
}

// --- The cache of special folders ------------------------------------------------------

namespace {

// Shared by all threads of the process. Lock is held only while an entry is read or stored, not
// while an item is made: building Names calls CreateForSpecialFolder, which takes the same
// non-recursive mutex and would deadlock otherwise.
struct TSpecialFolderCache {
  std::mutex Lock;
  /// Guarded by Lock: one item per value, made on first request.
  std::array<TItemIdListPtr, cShellFolderCount> Items;
  /// Guarded by Lock: upper-case display names to values, built on first use.
  std::shared_ptr<const std::map<std::string, F>> Names;
};

// A function-local static is constructed on first use, and the language makes that safe when
// several threads arrive together. It also spares callers in other static initialisers any
// question of order.
TSpecialFolderCache& Cache() {
  static TSpecialFolderCache sCache;
  return sCache;
}

// Changes only the bytes a to z, independent of the locale, so the bytes of multi-byte UTF-8
// characters stay intact. Names are therefore matched without regard to case for ASCII letters
// only: "Büro" becomes "BüRO".
std::string AsciiUpper(std::string_view pText) {
  std::string result(pText);
  for (char& c : result)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return result;
}

// The item of a value, made anew.
TItemIdListPtr MakeSpecialFolder(F pFolder) {
  switch (pFolder) {
  case F::SF_DESKTOP:
    // The namespace root is the empty id list, which is also what IsSpecialFolder tests for.
    return std::make_shared<TVellItemIdList>(TItemIds{});
  case F::SF_DRIVES:
    return std::make_shared<TVellItemIdList>(
        TItemIds{TItemId::VirtualFolder(TShellClassIds::Computer)});
  case F::SF_NETWORK:
    return std::make_shared<TVellItemIdList>(
        TItemIds{TItemId::VirtualFolder(TShellClassIds::Network)});
  case F::SF_BITBUCKET:
    return std::make_shared<TVellItemIdList>(
        TItemIds{TItemId::VirtualFolder(TShellClassIds::RecycleBin)});
  default:
    break;
  }
  const std::string path = TShellSpecialFolders::FolderPath(pFolder);
  // Only an absolute path can be turned into ids; a folder without one becomes an invalid item
  // with no path.
  if (path.empty() || path.front() != '/')
    return TVellItemIdList::CreateInvalid({});
  TItemIds ids = detail::IdsFromNativePath(path);
  // A configured folder that does not exist yields an invalid item that still carries its path.
  // CreateForSpecialFolder does not cache invalid items, so the folder is found once it has been
  // created.
  if (!detail::LocationExists(detail::Describe(ids)))
    return TVellItemIdList::CreateInvalid(path);
  return std::make_shared<TVellItemIdList>(std::move(ids));
}

} // namespace

// Returns the item of a special folder, from the cache when allowed. Failure is reported by an
// invalid item, not by nullptr, so callers test IsInvalid(). With pFromCache false the cache is
// neither read nor filled.
TItemIdListPtr TVellItemIdList::CreateForSpecialFolder(TVellShellFolder pSpecialFolder,
                                                       bool pFromCache) {
  // Quick Access exists from Windows 10 on; its older counterpart is Links.
  if (pSpecialFolder == F::SF_QUICKACCESS && !IsWindows10OrLater())
    pSpecialFolder = F::SF_LINKS;
  // The index is taken after the Quick Access replacement, so the replaced value uses the cache
  // slot of Links.
  const size_t index = static_cast<size_t>(pSpecialFolder);
  if (index >= cShellFolderCount)
    return CreateInvalid({});
  TSpecialFolderCache& cache = Cache();
  if (pFromCache) {
    std::lock_guard lock(cache.Lock);
    if (cache.Items[index])
      return cache.Items[index];
  }
  TItemIdListPtr item =
      pSpecialFolder == F::SF_INVALID ? CreateInvalid({}) : MakeSpecialFolder(pSpecialFolder);
  // Returned before the cache is touched, so a failure is not remembered and the next request
  // tries again.
  if (item->IsInvalid())
    return item;
  // Tags the item with the value it was made for, so that SpecialFolder() can answer without
  // comparing paths. This happens before the item is stored, so other threads get it from the
  // cache already tagged.
  if (auto* vell = dynamic_cast<TVellItemIdList*>(item.get()))
    vell->SetSpecialFolderValue(pSpecialFolder);
  // The computer and Quick Access are left out of the cache: every request for them makes a new
  // item, even with pFromCache.
  if (pFromCache && pSpecialFolder != F::SF_DRIVES && pSpecialFolder != F::SF_QUICKACCESS) {
    std::lock_guard lock(cache.Lock);
    if (!cache.Items[index])
      cache.Items[index] = item;
    return cache.Items[index]; // the first one stored wins
  }
  return item;
}

// Finds a special folder by its display name or by its "::{...}" parsing name. An unknown name
// gives nullptr, unlike the overload for a value, which gives an invalid item. The dictionary is
// built once and kept until ResetSpecialFolderCache, so a folder that did not exist then, or a
// name changed since, is not found before a reset.
TItemIdListPtr TVellItemIdList::CreateForSpecialFolder(std::string_view pDisplayName) {
  TSpecialFolderCache& cache = Cache();
  std::shared_ptr<const std::map<std::string, F>> names;
  {
    std::lock_guard lock(cache.Lock);
    names = cache.Names;
  }
  if (!names) {
    // Built without the lock, because the loop calls CreateForSpecialFolder, which locks the cache
    // itself. Two threads may both build a dictionary; only one is stored and both go on with that
    // one.
    auto built = std::make_shared<std::map<std::string, F>>();
    for (size_t i = 0; i < cShellFolderCount; ++i) {
      const F folder = static_cast<F>(i);
      // These values stand for no particular folder, so they have no name to look up.
      if (folder == F::SF_FILESYSTEMFOLDER || folder == F::SF_UNKNOWN || folder == F::SF_INVALID)
        continue;
      TItemIdListPtr item = CreateForSpecialFolder(folder, true);
      if (item->IsInvalid())
        continue;
      using D = TItemIdListDisplayNameFormat;
      // emplace keeps an entry that is already there, so when two folders show the same name the
      // one with the lower value is found.
      built->emplace(AsciiUpper(item->DisplayName(D::dnfInFolder)), folder);
      for (D form : {D::dnfAbsoluteParsing, D::dnfRelativeParsing}) {
        const std::string name = item->DisplayName(form);
        // Only parsing names in class id form are added. Plain paths are left out, so this
        // function does not resolve a path to its special folder.
        if (name.starts_with("::{"))
          built->emplace(AsciiUpper(name), folder);
      }
    }
    std::lock_guard lock(cache.Lock);
    if (!cache.Names)
      cache.Names = std::move(built); // another thread's dictionary may have come first
    names = cache.Names;
  }
  auto it = names->find(AsciiUpper(pDisplayName));
  if (it == names->end())
    return nullptr;
  return CreateForSpecialFolder(it->second, true);
}

// Items and names are dropped together, since the names were taken from the items. Callers that
// still hold an item or a dictionary keep it alive through their own shared pointer.
void TVellItemIdList::ResetSpecialFolderCache() {
  TSpecialFolderCache& cache = Cache();
  std::lock_guard lock(cache.Lock);
  cache.Items = {};
  cache.Names.reset();
}

// Works out which special folder this item is and remembers the answer in fSpecialFolder, where
// SF_INVALID means not yet known. The lock is released during the work, which reads files; two
// threads may do it at once, and each stores its result.
TVellShellFolder TVellItemIdList::SpecialFolder() {
  {
    std::lock_guard lock(fLock);
    if (fSpecialFolder != F::SF_INVALID)
      return fSpecialFolder;
  }
  std::shared_ptr<const TItemIds> ids = Resolved();
  // An item that cannot be resolved reports SF_INVALID without storing anything, so a later call
  // tries again.
  if (!ids)
    return F::SF_INVALID;
  const detail::TLocation location = detail::Describe(*ids);
  // A location that is neither one of the virtual folders below nor on a file system stays
  // SF_UNKNOWN, and that is remembered too.
  F result = F::SF_UNKNOWN;
  switch (location.Kind) {
  case detail::TLocationKind::lkDesktop:
    result = F::SF_DESKTOP;
    break;
  case detail::TLocationKind::lkComputer:
    result = F::SF_DRIVES;
    break;
  case detail::TLocationKind::lkNetwork:
    result = F::SF_NETWORK;
    break;
  case detail::TLocationKind::lkTrash:
    result = F::SF_BITBUCKET;
    break;
  case detail::TLocationKind::lkDrive:
  case detail::TLocationKind::lkFileSystem:
  case detail::TLocationKind::lkTrashEntry: {
    result = F::SF_FILESYSTEMFOLDER;
    // The home folder is the profile, also where a user folder is "disabled"
    // by pointing it at home.
    if (location.Path == TSpecialFolders::HomeDir()) {
      result = F::SF_PROFILE;
      break;
    }
    const TSpecialFolderPaths paths = AllFolderPaths();
    // The first match wins, so when two values share one path the lower one is reported. The first
    // and the last value of the enumeration are not compared.
    for (size_t i = 1; i + 1 < cShellFolderCount; ++i) {
      if (!paths[i].empty() && paths[i] == location.Path) {
        result = static_cast<F>(i);
        break;
      }
    }
    if (result == F::SF_DESKTOP)
      result = F::SF_DESKTOPDIRECTORY; // a folder on disk, not the namespace root
    break;
  }
  default:
    break;
  }
  // Stored only now, with the result complete, so that another thread cannot see an intermediate
  // value.
  std::lock_guard lock(fLock);
  fSpecialFolder = result;
  return result;
}

// A value already known settles the question by itself; only otherwise is the item compared with
// the special folder. A match is remembered, while a mismatch is not, since it says nothing about
// the other folders.
bool TVellItemIdList::IsSpecialFolder(TVellShellFolder pSpecialFolderToCheck) {
  if (pSpecialFolderToCheck == F::SF_DESKTOP) {
    std::lock_guard lock(fLock);
    // Asks only whether the ids are already resolved and empty. It does not resolve the item, so
    // one not resolved yet is reported as not the desktop.
    return fResolved && fIds && fIds->empty();
  }
  {
    std::lock_guard lock(fLock);
    if (fSpecialFolder != F::SF_INVALID)
      return fSpecialFolder == pSpecialFolderToCheck;
  }
  TItemIdListPtr folder = CreateForSpecialFolder(pSpecialFolderToCheck);
  if (folder->IsInvalid() || CompareTo(folder, TItemIdListComparison::ilcDisplay) != 0)
    return false;
  SetSpecialFolderValue(pSpecialFolderToCheck);
  return true;
}

bool TVellItemIdList::IsNetworkPidl(const TItemIdListPtr& pFullPidl) {
  if (!pFullPidl || pFullPidl->IsInvalid())
    return false;
  const TItemIds ids = pFullPidl->Ids();
  // Looks at the first id only, so the network folder itself and everything below it both count.
  // The empty list of the desktop has to be ruled out before front() is called.
  return !ids.empty() && ids.front().Kind == TItemIdKind::idkVirtualFolder &&
         ids.front().ClassId() == TShellClassIds::Network;
}

bool TVellItemIdList::IsParentOf(TVellShellFolder pParentFolder,
                                 const TItemIdListPtr& pChildItemIdList, bool pAcceptsEquals) {
  // These two values name no folder and so can have no children.
  if (pParentFolder == F::SF_UNKNOWN || pParentFolder == F::SF_INVALID)
    return false;
  TItemIdListPtr folder = CreateForSpecialFolder(pParentFolder);
  if (folder->IsInvalid())
    return false;
  return folder->IsParentOf(pChildItemIdList, pAcceptsEquals, TItemIdListComparison::ilcExact);
}

// --- Search folder -------------------------------------------------------------------------

TItemIdListPtr TVellItemIdList::CreateSearchFolder(std::string_view pQuery,
                                                   const TItemIdListPtr& pSearchScope) {
  return std::make_shared<TVellSearchFolder>(pQuery, pSearchScope);
}

// Builds a single search id from the query. With a blank query, or a missing or invalid scope, the
// constructor returns before it sets fQuery and fIds.
TVellSearchFolder::TVellSearchFolder(std::string_view pQuery, TItemIdListPtr pSearchScope)
    : TVellItemIdList(TUnresolved{}, "-", true), fSearchScope(std::move(pSearchScope)) {
  const std::string_view query = Trim(pQuery);
  if (query.empty() || !fSearchScope || fSearchScope->IsInvalid())
    return;
  // A query without a colon names no property, so it is made a search over general text: "report"
  // becomes "System.Generic.String:report", while "kind:music" is kept as typed.
  fQuery = query.find(':') == std::string_view::npos ? "System.Generic.String:" + std::string(query)
                                                     : std::string(query);
  std::lock_guard lock(fLock);
  fIds = std::make_shared<const TItemIds>(TItemIds{{TItemIdKind::idkSearch, fQuery}});
}

bool TVellSearchFolder::IsSlow() {
  return true;
}

// --- Links --------------------------------------------------------------------------------

std::string_view EnumTypeName(TShellLinkKind) {
  return "TShellLinkKind";
}
std::string_view EnumIdentifier(TShellLinkKind pValue) {
  switch (pValue) {
  case TShellLinkKind::lkSymbolicLink:
    return "lkSymbolicLink";
  case TShellLinkKind::lkDesktopLink:
    return "lkDesktopLink";
  }
  // Reached only for a number outside the enumeration, which gets an empty identifier.
  return {};
}

namespace {

/// A desktop link is read only up to this size: it is looked at for every
/// ".desktop" file of a folder that is listed.
constexpr size_t cMaxDesktopLinkFile = 64 * 1024;

// Cuts the last part off a path: "/a/b" gives "/a", "/a" gives "/", and text without a slash gives
// an empty string.
std::string FolderOf(std::string_view pPath) {
  const size_t slash = pPath.rfind('/');
  if (slash == std::string_view::npos)
    return {};
  return slash == 0 ? "/" : std::string(pPath.substr(0, slash));
}

} // namespace

// Recognises two kinds of link: symbolic links and ".desktop" files that hold a link. Anything
// else, and any failure to read, gives nullopt. Only one step is followed and the target need not
// exist, so a broken symbolic link is still described.
std::optional<TShellLink> TShellLinkHelper::GetShellLink(std::string_view pPath) {
  // The trailing slash has to go, because lstat on "link/" follows the link and would report the
  // folder behind it.
  const std::string path = RemoveTrailingSeparator(pPath);
  if (path.empty() || path.front() != '/')
    return std::nullopt;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return std::nullopt;
  if (S_ISLNK(st.st_mode)) {
    std::string target;
    if (ReadSymbolicLink(path, target).Failed())
      return std::nullopt;
    TShellLink link;
    link.Kind = TShellLinkKind::lkSymbolicLink;
    link.LinkPath = path;
    // A relative target counts from the folder of the link, not from the working directory: "../a"
    // in "/home/u/docs/link" is joined to "/home/u/docs/../a" before the relative parts are
    // removed.
    link.Target = target.starts_with('/')
                      ? target
                      : TPathUtils::RemoveRelativeParts(FolderOf(path) + "/" + target, '/');
    return link;
  }
  // The cheap tests on file type and extension come first, so that only candidates are opened and
  // parsed.
  if (!S_ISREG(st.st_mode) || !HasFileExtension(path, ".desktop"))
    return std::nullopt;
  const std::optional<TDesktopLink> desktopLink = TDesktopLink::Load(path, {}, cMaxDesktopLinkFile);
  if (!desktopLink)
    return std::nullopt;
  TShellLink link;
  link.Kind = TShellLinkKind::lkDesktopLink;
  link.LinkPath = path;
  // A local target as its path; any other URL as it stands.
  link.Target = desktopLink->TargetPath();
  if (link.Target.empty())
    link.Target = desktopLink->Url;
  link.Name = desktopLink->Name;
  link.Icon = desktopLink->Icon;
  return link;
}

std::optional<TShellLink> TShellLinkHelper::GetShellLink(const TItemIdListPtr& pItemIdList) {
  // The attribute is asked first, so items that are not links do not reach the file tests of the
  // overload for a path.
  if (!pItemIdList || !pItemIdList->HasAttributes(SFGAO_LINK))
    return std::nullopt;
  return GetShellLink(pItemIdList->Path());
}

// Turns the target into an item, or nullptr when the path is no link or its target is empty. An
// absolute path becomes a simple id list; any other target, such as a URL, is parsed, and an
// invalid result is turned into nullptr.
TItemIdListPtr TShellLinkHelper::Resolve(std::string_view pPath) {
  std::optional<TShellLink> link = GetShellLink(pPath);
  if (!link || link->Target.empty())
    return nullptr;
  if (link->Target.front() == '/')
    return TVellItemIdList::CreateSimpleIdList(link->Target);
  TItemIdListPtr target = TVellItemIdList::Parse(link->Target);
  return target->IsInvalid() ? nullptr : target;
}

TItemIdListPtr TShellLinkHelper::Resolve(const TItemIdListPtr& pSourceItemIdList) {
  if (!pSourceItemIdList || pSourceItemIdList->IsInvalid())
    return nullptr;
  return Resolve(pSourceItemIdList->Path());
}

// Creates a symbolic link to the source in the folder pDestination and returns its item. A source
// without an absolute native path, or an empty destination, gives nullptr; an unusable name or a
// failed call raises an exception.
TItemIdListPtr TShellLinkHelper::AddLinkTo(const TItemIdListPtr& pSourceItemIdList,
                                           std::string_view pDestination,
                                           std::string_view pLinkName) {
  if (!pSourceItemIdList || pSourceItemIdList->IsInvalid() || pDestination.empty())
    return nullptr;
  const std::string target = pSourceItemIdList->Path();
  if (target.empty() || target.front() != '/')
    return nullptr;
  std::string name(pLinkName.empty() ? std::string_view(pSourceItemIdList->Name()) : pLinkName);
  // The root folder can have "/" as its name, which cannot be a file name, so the link gets a
  // readable one instead.
  if (name == "/")
    name = "File System";
  // A slash would place the link in another folder, and "." and ".." already exist in every
  // folder, so these names are refused before the file system is asked.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    throw EVistrelErrorHelper::Create(ERROR_INVALID_NAME, name);
  const std::string folder = RemoveTrailingSeparator(pDestination);
  // The root already ends in a slash; a plain join would give "//name".
  const std::string linkPath = folder == "/" ? "/" + name : folder + "/" + name;
  if (::symlink(target.c_str(), linkPath.c_str()) != 0) {
    // errno is saved at once, because the calls that build the exception may change it. symlink
    // does not replace an existing file, so a name already taken arrives here as EEXIST.
    const int error = errno;
    throw EVistrelErrorHelper::Create(
        error == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrnoForPath(error, linkPath), linkPath);
  }
  return TVellItemIdList::Parse(linkPath);
}

} // namespace norvane
