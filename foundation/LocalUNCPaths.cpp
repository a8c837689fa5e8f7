// Local and share forms, servers, special-folder placeholders and the
// application-data folders.
#include "foundation/LocalUNCPaths.h"

#include "foundation/Exceptions.h"
#include "foundation/PathRules.h"
#include "foundation/PathUtils.h"
#include "foundation/Product.h"
#include "foundation/SysUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/MountTable.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace norvane {

namespace {

// The whole path goes along with the character because whether a character separates folders
// depends on the form the path is written in.
bool IsDelimiter(std::string_view pPath, char pChar) {
  return IsDelimiterIn(pPath, pChar);
}

bool EndsWithDelimiter(std::string_view pPath) {
  return !pPath.empty() && IsDelimiter(pPath, pPath.back());
}

// The delimiter that a path's own form uses when one is appended.
char DelimiterOf(std::string_view pPath) {
  return IsWindowsFormPath(pPath) ? '\\' : '/';
}

std::string WithTrailingDelimiter(std::string_view pPath) {
  std::string result(pPath);
  if (!EndsWithDelimiter(pPath))
    result += DelimiterOf(pPath);
  return result;
}

// The size test keeps the root "/" whole; stripping it would leave an empty text that no longer
// names a folder. One delimiter at most is removed.
std::string WithoutTrailingDelimiter(std::string_view pPath) {
  std::string result(pPath);
  if (result.size() > 1 && EndsWithDelimiter(result))
    result.pop_back();
  return result;
}

// The folder above a path, with a trailing delimiter; empty for a text
// without a delimiter; the root of a native path is its own parent.
std::string ParentFolder(std::string_view pPath) {
  // The trailing delimiter goes first so that it is not taken for the separator: "/a/b/" and
  // "/a/b" both give "/a/". "/a" gives "/", and "/" gives itself, so a loop climbing with this
  // function must test for a parent equal to the folder it came from.
  std::string path = WithoutTrailingDelimiter(pPath);
  for (size_t i = path.size(); i-- > 0;)
    if (IsDelimiter(path, path[i]))
      return path.substr(0, i + 1);
  return {};
}

bool IsUNC(std::string_view pPath) {
  return TPathListRules::IsUNCPath(pPath);
}

std::string OwnHostName() {
  return TSystem::GetComputerName(TComputerNameFormat::ComputerNameDnsHostname);
}

// Case is ignored, but just these two spellings count: a numeric address or an alias of this
// machine is taken for another server.
bool IsOwnHost(std::string_view pServer) {
  return SameText(pServer, OwnHostName()) || SameText(pServer, "LOCALHOST");
}

// The rest of a native path appended to a UNC folder uses the UNC form's
// delimiter.
std::string ToUNCDelimiters(std::string pRest) {
  std::replace(pRest.begin(), pRest.end(), '/', '\\');
  return pRest;
}

// The local folder decides the form of the result: below a native folder "a\b" becomes "a/b",
// while below any other folder the rest keeps its backslashes.
std::string ToNativeDelimiters(std::string pRest, std::string_view pLocalFolder) {
  if (IsNativePath(pLocalFolder))
    std::replace(pRest.begin(), pRest.end(), '\\', '/');
  return pRest;
}

// Process-wide state, each piece with its guard.
struct TLocalUNCState {
  // One plain, non-recursive mutex guards every member here, the SpecialFolders pointer included.
  // Code that holds it must not call ShareSource(), Cache() or SpecialFolderList(), each of which
  // takes it again. Slow work is therefore done before locking, and the result is stored
  // afterwards.
  std::mutex Lock;
  std::shared_ptr<IShareSource> Shares;        // Guarded by Lock.
  std::shared_ptr<TLocalToUNCPathCache> Cache; // Guarded by Lock.
  std::optional<std::string> AppDataPath;      // Guarded by Lock.
  // The special-folder list (path, placeholder name), sorted by path; built
  // once and then only read.
  std::shared_ptr<const std::vector<std::pair<std::string, std::string>>> SpecialFolders;
};

TLocalUNCState& State() {
  static TLocalUNCState sState;
  return sState;
}

// Hands out a shared reference, so a caller can enumerate without the lock and the source stays
// alive even if SetShareSource replaces it meanwhile.
std::shared_ptr<IShareSource> ShareSource() {
  std::lock_guard<std::mutex> guard(State().Lock);
  return State().Shares;
}

// Creates the missing folders from the top down by calling itself for the parent before making its
// own level. The recursion ends at a folder that exists, at a path without a parent, or at the
// root, whose parent is itself.
void CreateFolderChain(const std::string& pFolder) {
  std::string path = WithoutTrailingDelimiter(pFolder);
  struct stat info {};
  if (path.empty() || (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)))
    return;
  std::string parent = WithoutTrailingDelimiter(ParentFolder(path));
  if (!parent.empty() && parent != path)
    CreateFolderChain(parent);
  // EEXIST is accepted because another thread or process may create the folder between the stat
  // above and this call. Mode 0700 keeps new folders to their owner; folders that already exist
  // keep their mode.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    throw EOSErrorHelper::CreateFromLastError(TLastError::FromErrno(errno), path);
}

// An empty name adds no level, so callers can pass an optional part without getting a doubled
// delimiter.
std::string JoinFolder(std::string_view pBase, std::string_view pName) {
  if (pName.empty())
    return std::string(pBase);
  return WithTrailingDelimiter(pBase) + std::string(pName);
}

using TFolderList = std::vector<std::pair<std::string, std::string>>;

std::shared_ptr<const TFolderList> BuildSpecialFolderList() {
  TSpecialFolderPaths paths = TSpecialFolders::GetAllSpecialFolderPaths();
  auto list = std::make_shared<TFolderList>();
  // Several special folders can share one path, and the list keeps one name per path. Counting
  // down from the last ordinal means the folder with the highest ordinal supplies that name.
  for (size_t i = cShellFolderCount; i-- > 0;) {
    const std::string& path = paths[i];
    if (path.empty())
      continue;
    bool listed = std::any_of(list->begin(), list->end(),
                              [&](const auto& pEntry) { return SamePathText(pEntry.first, path); });
    if (!listed)
      list->emplace_back(path, std::string(EnumIdentifier(static_cast<TVellShellFolder>(i))));
  }
  // In this order a folder stands before the folders below it, since "/home/u" sorts ahead of
  // "/home/u/Docs". NormalizeSpecialFolder depends on it when it walks the list backwards to meet
  // the deeper folder first.
  std::stable_sort(list->begin(), list->end(),
                   [](const auto& pA, const auto& pB) { return pA.first < pB.first; });
  return list;
}

std::shared_ptr<const TFolderList> SpecialFolderList() {
  TLocalUNCState& state = State();
  {
    std::lock_guard<std::mutex> guard(state.Lock);
    if (state.SpecialFolders)
      return state.SpecialFolders;
  }
  // Two threads may both get here and build a list. The first one stored wins and the other is
  // dropped, so both return the same object. The list is const, so callers read it without the
  // lock.
  std::shared_ptr<const TFolderList> built = BuildSpecialFolderList(); // no lock held
  std::lock_guard<std::mutex> guard(state.Lock);
  if (!state.SpecialFolders)
    state.SpecialFolders = std::move(built);
  return state.SpecialFolders;
}

/// ToUNC's walk up from pPath: the first folder above it that pLookup maps
/// (keys and values with a trailing delimiter). nullopt when none does; an
/// empty text when that folder maps to itself (it belongs to no share);
/// else pPath through the folder's share, with a trailing delimiter.
template <typename TLookup>
std::optional<std::string> UNCThroughFolderAbove(std::string_view pPath, TLookup&& pLookup) {
  std::string folder(pPath);
  std::string value;
  for (;;) {
    std::string parent = ParentFolder(folder);
    // The root is its own parent, so without this comparison the loop would not end for a native
    // path that no folder maps.
    if (parent.empty() ||
        SamePathText(WithoutTrailingDelimiter(parent), WithoutTrailingDelimiter(folder)))
      return std::nullopt;
    folder = parent;
    if (!pLookup(WithTrailingDelimiter(folder), value))
      continue;
    // The nearest mapped folder decides. A local file system mounted inside a share maps to itself
    // and stops the walk here, before the share's own folder further up could wrongly claim the
    // path.
    if (!IsUNC(value))
      return std::string();
    // Each parent is a leading part of pPath, so the folder's length is also the offset of the
    // rest. With "/mnt/data/" mapped to "\\srv\data\", the path "/mnt/data/a/b" misses at
    // "/mnt/data/a/", hits at "/mnt/data/", leaves "a/b" and gives "\\srv\data\a\b\".
    std::string rest(pPath.substr(WithTrailingDelimiter(folder).size()));
    return WithTrailingDelimiter(WithTrailingDelimiter(value) + ToUNCDelimiters(rest));
  }
}

// Lets code that knows just the IPathConventionConverter interface reach these conversions once
// InstallPathConventionConverter has registered it. The false arguments mean that a path that
// cannot be converted comes back unchanged, and that a drive share of another server is not turned
// into a local drive.
class TConventionConverter : public IPathConventionConverter {
public:
  std::string ToLocal(std::string_view pPath) override {
    return TLocalUNCPaths::ToLocal(pPath, false, false);
  }
  std::string ToUNC(std::string_view pPath) override { return TLocalUNCPaths::ToUNC(pPath, false); }
};

} // namespace

// --- The mount table's shares ---------------------------------------------------

TMountTableShareSource::TMountTableShareSource(std::string pMountTable)
    : fMountTable(std::move(pMountTable)) {}

// Reads the mount table anew on each call and raises when it cannot be read. Mounts of network
// shares are returned as mount point and share; other mounts appear just when they lie inside such
// a share.
std::vector<TLocalShare> TMountTableShareSource::EnumerateShares() {
  std::vector<TMountEntry> entries;
  if (TLastError error = ReadMountTable(entries, fMountTable); error.Failed())
    throw EOSErrorHelper::CreateFromLastError(error, fMountTable);
  // The last mount listed for a mount point is the one on top.
  std::map<std::string, std::string> onTop; // mount point -> its share, or empty
  for (const TMountEntry& entry : entries)
    onTop[entry.MountPoint] = NetworkShareOf(entry);
  std::vector<TLocalShare> shares;
  for (const auto& mount : onTop) {
    if (!mount.second.empty()) {
      shares.push_back({mount.first, mount.second});
      continue;
    }
    // A file system mounted inside a share's folder holds none of its files.
    const bool insideAShare = std::any_of(onTop.begin(), onTop.end(), [&](const auto& pOther) {
      // The extra entry maps the mount point to itself. With "/mnt/data" on a share and a local
      // disk at "/mnt/data/usb", the second entry keeps files on the disk from being given a path
      // through the share. A mount such as "/home" outside any share needs no entry.
      return !pOther.second.empty() && TPath::IsSubPathOf(pOther.first, mount.first);
    });
    if (insideAShare)
      shares.push_back({mount.first, mount.first});
  }
  return shares;
}

// --- The cache ---------------------------------------------------------------

TLocalToUNCPathCache::TLocalToUNCPathCache(TTickSource pTicks)
    : TBase(cDefaultTimeToLive, 0, TComparerHash{TConcurrentPathComparer::Instance()},
            TComparerEqual{TConcurrentPathComparer::Instance()}, std::move(pTicks)) {}

// Adds the current share mappings without clearing the cache, so results ToUNC stored earlier stay
// until they expire. Keys and values get a trailing delimiter, the form in which ToUNC looks them
// up. Without a share source nothing is added, and a failed enumeration is logged and not passed
// on, so path conversion goes on with what the cache holds.
void TLocalToUNCPathCache::Fill(std::string_view pRemoveKey) {
  if (!pRemoveKey.empty())
    Remove(std::string(pRemoveKey));
  std::shared_ptr<IShareSource> source = ShareSource();
  if (!source)
    return;
  try {
    for (const TLocalShare& share : source->EnumerateShares())
      if (!share.LocalPath.empty() && !share.UNCPath.empty())
        Add(WithTrailingDelimiter(share.LocalPath), WithTrailingDelimiter(share.UNCPath));
  } catch (const EOSError& error) {
    WriteMessage(std::string("Share enumeration ended early: ") + error.what(),
                 TMessageLevel::mlDebug);
  }
}

bool TLocalToUNCPathCache::IsCacheItemValid(const TCacheItem& pItem) {
  if (TBase::IsCacheItemValid(pItem))
    return true;
  // The share mappings are read anew; the entry keyed by the expired value
  // (a folder that mapped to itself) goes first. The expired entry is then
  // replaced by the caller's fresh result.
  Fill(pItem.Value);
  return false;
}

// --- Servers -------------------------------------------------------------------

std::string TLocalUNCPaths::GetServerName(std::string_view pPath) {
  if (pPath.empty())
    return {};
  std::string path(pPath);
  // A relative path is judged by the current folder, which may itself be a network path.
  if (!TPath::IsRooted(path))
    path = TPath::Combine(GetCurrentDir(), path);
  std::string mapped = MappedDriveToUNC(path);
  if (mapped.empty())
    return OwnHostName();
  mapped = TPathUtils::RevertUnicodeAPICallPath(mapped);
  // The search starts behind the two leading backslashes, so it finds the end of the server name:
  // "\\srv\data\x" is cut to "\\srv", and dropping two characters leaves "srv". A text with
  // nothing behind the backslashes gives an empty name.
  size_t third = mapped.find('\\', 2);
  std::string server = third == std::string::npos ? mapped : mapped.substr(0, third);
  return server.size() > 2 ? server.substr(2) : std::string();
}

bool TLocalUNCPaths::ServerEquals(std::string_view pUNCPath1, std::string_view pUNCPath2) {
  // GetServerName reads a server just from a text already in UNC form and answers with this
  // machine for other paths. Converting first makes "/mnt/data/x" count as "srv" when that folder
  // is a mount of "\\srv\data". Two empty paths compare equal.
  std::string first = IsUNC(pUNCPath1) ? std::string(pUNCPath1) : ToUNC(pUNCPath1);
  std::string second = IsUNC(pUNCPath2) ? std::string(pUNCPath2) : ToUNC(pUNCPath2);
  return SameText(GetServerName(first), GetServerName(second));
}

// --- Local and UNC forms -------------------------------------------------------

std::shared_ptr<TLocalToUNCPathCache> TLocalUNCPaths::Cache() {
  TLocalUNCState& state = State();
  {
    std::lock_guard<std::mutex> guard(state.Lock);
    if (state.Cache)
      return state.Cache;
  }
  auto cache = std::make_shared<TLocalToUNCPathCache>();
  // Fill also takes State().Lock through ShareSource(), so calling it with the lock held would
  // deadlock. Threads that fill a cache at the same time all end up with the one stored first.
  cache->Fill({}); // outside the lock: the share source may be slow
  std::lock_guard<std::mutex> guard(state.Lock);
  if (!state.Cache)
    state.Cache = std::move(cache);
  return state.Cache;
}

std::shared_ptr<IShareSource> TLocalUNCPaths::GetShareSource() {
  return ShareSource();
}

// Dropping the cache under the same lock makes the next Cache() call fill a new one from the new
// source. A null source is accepted and leaves conversions without share mappings.
void TLocalUNCPaths::SetShareSource(std::shared_ptr<IShareSource> pSource) {
  std::lock_guard<std::mutex> guard(State().Lock);
  State().Shares = std::move(pSource);
  State().Cache.reset();
}

void TLocalUNCPaths::InstallPathConventionConverter() {
  SetPathConventionConverter(std::make_shared<TConventionConverter>());
}

// Tries the cheapest answer first: the exact path in the cache, then the nearest cached folder
// above it, then the text itself. New results are added to the cache, so later calls for the same
// path end at the first step. UNC paths, URLs and empty texts come back unchanged even when
// pRetunEmptyStringIfFails is set.
std::string TLocalUNCPaths::ToUNC(std::string_view pPath, bool pRetunEmptyStringIfFails) {
  if (pPath.empty() || IsUNC(pPath) || pPath == "\\\\" || TPathUtils::IsURL(pPath))
    return std::string(pPath);
  std::shared_ptr<TLocalToUNCPathCache> cache = Cache();
  // Cached values end in a delimiter whatever the caller passed, so finish removes it again when
  // pPath had none.
  const bool keepDelimiter = EndsWithDelimiter(pPath);
  auto finish = [&](std::string pResult) {
    if (!keepDelimiter && pResult.size() > 1 && EndsWithDelimiter(pResult))
      pResult.pop_back();
    return pResult;
  };
  const std::string key = WithTrailingDelimiter(pPath);
  std::string value;
  if (cache->TryGetValue(key, value)) {
    // A value that is not UNC is the path mapped to itself, the cache's mark for belonging to no
    // share.
    if (pRetunEmptyStringIfFails && !IsUNC(value))
      return {};
    if (SamePath(value, pPath))
      return std::string(pPath);
    return finish(value);
  }
  if (std::optional<std::string> above =
          UNCThroughFolderAbove(pPath, [&](const std::string& pFolder, std::string& pValue) {
            return cache->TryGetValue(pFolder, pValue);
          })) {
    // Nothing is added here, because the folder above already answers for all that lies below it:
    // once "/home/u/" is remembered as unshared, "/home/u/a/b" ends at that entry.
    if (above->empty())
      return pRetunEmptyStringIfFails ? std::string() : std::string(pPath);
    cache->Add(key, *above);
    return finish(*above);
  }
  // Catches a path that IsUNC did not accept but that begins with two backslashes once
  // RevertUnicodeAPICallPath has rewritten it.
  std::string mapped = MappedDriveToUNC(pPath);
  if (!mapped.empty()) {
    cache->Add(key, WithTrailingDelimiter(mapped));
    return finish(WithTrailingDelimiter(mapped));
  }
  cache->Add(key, key); // belongs to no share: remembered too
  return pRetunEmptyStringIfFails ? std::string() : std::string(pPath);
}

TShareSnapshot::TShareSnapshot()
    : fFolders(0, TComparerHash{TConcurrentPathComparer::Instance()},
               TComparerEqual{TConcurrentPathComparer::Instance()}) {}

// Copies the mappings once, so conversions through the snapshot agree with each other even if
// shares are mounted or removed meanwhile. Without a source, or when the enumeration fails, the
// snapshot is empty and its ToUNC returns each path unchanged.
TShareSnapshot TShareSnapshot::Take() {
  TShareSnapshot snapshot;
  std::shared_ptr<IShareSource> source = ShareSource();
  if (!source)
    return snapshot;
  try {
    for (const TLocalShare& share : source->EnumerateShares())
      if (!share.LocalPath.empty() && !share.UNCPath.empty())
        snapshot.fFolders.emplace(WithTrailingDelimiter(share.LocalPath),
                                  WithTrailingDelimiter(share.UNCPath));
  } catch (const EOSError& error) {
    WriteMessage(std::string("Share enumeration ended early: ") + error.what(),
                 TMessageLevel::mlDebug);
  }
  return snapshot;
}

// Follows the same lookup as TLocalUNCPaths::ToUNC but reads just the snapshot's own map: it takes
// no state lock, stores no results and never asks the share source.
std::string TShareSnapshot::ToUNC(std::string_view pPath) const {
  if (fFolders.empty() || pPath.empty() || IsUNC(pPath) || pPath == "\\\\" ||
      TPathUtils::IsURL(pPath))
    return std::string(pPath);
  const bool keepDelimiter = EndsWithDelimiter(pPath);
  std::string result;
  if (auto it = fFolders.find(WithTrailingDelimiter(pPath)); it != fFolders.end())
    result = it->second;
  else if (std::optional<std::string> above = UNCThroughFolderAbove(
               pPath, [this](const std::string& pFolder, std::string& pValue) {
                 auto found = fFolders.find(pFolder);
                 if (found == fFolders.end())
                   return false;
                 pValue = found->second;
                 return true;
               }))
    result = *above;
  // Three cases meet here: no folder above is mapped, the nearest one maps to itself, or the path
  // itself does. In each the caller gets its own text back.
  if (result.empty() || !IsUNC(result))
    return std::string(pPath);
  if (!keepDelimiter && result.size() > 1 && EndsWithDelimiter(result))
    result.pop_back();
  return result;
}

// Searches the cache backwards, from share to folder, and returns the first entry that fits. If
// none does, a drive share such as "c$" can still be turned into a drive path, provided the server
// is this machine or pForceConvertion is set. Anything else gives the unchanged path or an empty
// text, as pRetunEmptyStringIfFails asks.
std::string TLocalUNCPaths::ToLocal(std::string_view pPath, bool pRetunEmptyStringIfFails,
                                    bool pForceConvertion) {
  std::string start = pRetunEmptyStringIfFails ? std::string() : std::string(pPath);
  if (!IsUNC(pPath) || TPath::IsShadowCopy(pPath))
    return start;
  std::shared_ptr<TLocalToUNCPathCache> cache = Cache();
  std::shared_ptr<IEnumerator<std::string>> keys = cache->GetEnumerator();
  while (keys->MoveNext()) {
    std::string key = keys->GetCurrent();
    std::string value;
    // An entry can expire or be removed while the keys are walked, so a failed lookup is skipped.
    // Entries that map a folder to itself name no share and cannot match.
    if (!cache->TryGetValue(key, value) || IsDriveLetterPath(value) || !IsUNC(value))
      continue;
    if (SamePath(value, pPath))
      return EndsWithDelimiter(pPath) ? key : WithoutTrailingDelimiter(key);
    // The trailing delimiter keeps "\\srv\data" from matching "\\srv\data2\x". With the key
    // "/mnt/data/", the path "\\srv\data\a\b" leaves "a\b" and gives "/mnt/data/a/b".
    std::string folder = WithTrailingDelimiter(value);
    if (pPath.size() > folder.size() && StartsWithText(pPath, folder))
      return WithTrailingDelimiter(key) +
             ToNativeDelimiters(std::string(pPath.substr(folder.size())), key);
  }
  std::string_view rest = pPath.substr(2);
  size_t slash = rest.find('\\');
  if (slash == std::string_view::npos)
    return start;
  std::string_view server = rest.substr(0, slash);
  if (!pForceConvertion && !IsOwnHost(server))
    return start;
  std::string_view share = rest.substr(slash + 1);
  // For "\\pc\c$\dir" the share part is "c$\dir"; its letter, a colon and the text behind the
  // dollar sign give "c:\dir".
  if (share.size() > 1 &&
      ((share[0] >= 'A' && share[0] <= 'Z') || (share[0] >= 'a' && share[0] <= 'z')) &&
      share[1] == '$')
    return std::string(1, share[0]) + ":" + std::string(share.substr(2));
  return start;
}

// Builds the drive-share form from the text alone, without consulting the share mappings: "C:\dir"
// with host "pc" gives "\\pc\C$\dir". A path without a drive letter, such as a native one, gives
// an empty text.
std::string TLocalUNCPaths::ToUNCCanonic(std::string_view pPath, std::string_view pHostName) {
  if (IsUNC(pPath) || TPathUtils::IsURL(pPath))
    return std::string(pPath);
  std::string mapped = MappedDriveToUNC(pPath);
  if (!mapped.empty())
    return mapped;
  std::string path = TPathUtils::RevertUnicodeAPICallPath(pPath);
  if (!IsDriveLetterPath(path.substr(0, 2)))
    return {};
  std::string host = pHostName.empty() ? OwnHostName() : std::string(pHostName);
  // The host may be given with or without its leading and trailing backslashes; both are added
  // just where missing.
  if (host.compare(0, 2, "\\\\") != 0)
    host = "\\\\" + host;
  if (host.back() != '\\')
    host += '\\';
  return host + path[0] + "$" + path.substr(2);
}

// Looks at the text and at no table of mapped drives: a path that starts with two backslashes
// after the rewrite is returned, and a drive-letter path gives an empty text.
std::string TLocalUNCPaths::MappedDriveToUNC(std::string_view pPath) {
  std::string path = TPathUtils::RevertUnicodeAPICallPath(pPath);
  if (path.compare(0, 2, "\\\\") == 0)
    return path;
  return {};
}

// Compares the last component of pPath with the last component of each share, ignoring case, so
// pPath should name the share itself and not a folder below it. The source is asked directly, past
// the cache, and its local path is returned as the source wrote it.
std::string TLocalUNCPaths::NetShareToLocalPath(std::string_view pPath) {
  if (!IsUNC(pPath) || !IsOwnHost(GetServerName(pPath)))
    return {};
  std::string path = WithoutTrailingDelimiter(pPath);
  std::string name = path.substr(path.rfind('\\') + 1);
  std::shared_ptr<IShareSource> source = ShareSource();
  if (!source)
    return {};
  try {
    for (const TLocalShare& share : source->EnumerateShares()) {
      std::string unc = WithoutTrailingDelimiter(share.UNCPath);
      if (SameText(unc.substr(unc.rfind('\\') + 1), name))
        return share.LocalPath;
    }
  } catch (const EOSError& error) {
    WriteMessage(std::string("Share lookup failed: ") + error.what(), TMessageLevel::mlDebug);
  }
  return {};
}

// --- Special-folder placeholders -------------------------------------------

std::string TLocalUNCPaths::NormalizeSpecialFolder(std::string_view pPath) {
  if (pPath.empty())
    return {};
  std::shared_ptr<const TFolderList> list = SpecialFolderList();
  // Walking backwards meets "/home/u/Docs" before "/home/u", so a file in Docs gets the
  // placeholder of the deeper folder.
  for (auto it = list->rbegin(); it != list->rend(); ++it) {
    const std::string& folder = it->first;
    if (!StartsWithPathText(pPath, folder))
      continue;
    // The folder must end where a component of the path ends.
    bool boundary = pPath.size() == folder.size() || EndsWithDelimiter(folder) ||
                    IsDelimiter(pPath, pPath[folder.size()]);
    // Without this test the folder "/home/u" would claim "/home/user2", where the character after
    // the matching part is an "s" and not a delimiter.
    if (!boundary)
      continue;
    return "%" + it->second + "%" + std::string(pPath.substr(folder.size()));
  }
  return std::string(pPath);
}

std::string TLocalUNCPaths::ExpandSpecialFolder(std::string_view pPath) {
  if (pPath.empty() || pPath.find('%') == std::string_view::npos)
    return std::string(pPath);
  // Asks for all folders instead of using the cached list, which keeps a single name per path. A
  // stored placeholder whose folder shares its path with another is thus still expanded.
  TSpecialFolderPaths paths = TSpecialFolders::GetAllSpecialFolderPaths();
  std::string result(pPath);
  for (size_t i = 0; i < cShellFolderCount; ++i) {
    std::string placeholder =
        "%" + std::string(EnumIdentifier(static_cast<TVellShellFolder>(i))) + "%";
    // A folder without a path here keeps its placeholder, so a stored path
    // is not cut to its tail.
    if (paths[i].empty() || result.find(placeholder) == std::string::npos)
      continue;
    result = StringReplace(result, placeholder, paths[i], rfReplaceAll | rfIgnoreCase);
  }
  return result;
}

// Replaces the list that SpecialFolderList would otherwise keep for the life of the process. A
// call still walking the old list holds its own reference and finishes with it.
void TLocalUNCPaths::RebuildSpecialFolderList() {
  std::shared_ptr<const TFolderList> built = BuildSpecialFolderList();
  std::lock_guard<std::mutex> guard(State().Lock);
  State().SpecialFolders = std::move(built);
}

// --- Application data ----------------------------------------------------------

std::string TLocalUNCPaths::GetAppDataPath(std::string_view pAppName, bool pAllUserPath,
                                           bool pForceDirectory) {
  TVellShellFolder folder =
      pAllUserPath ? TVellShellFolder::SF_COMMON_APPDATA : TVellShellFolder::SF_APPDATA;
  std::string base = TSpecialFolders::GetSpecialFolderPath(folder);
  // Raises here, whereas GetProductPathForSpecialFolder answers a missing base folder with an
  // empty text. Going on would yield a relative path.
  if (base.empty())
    throw EOSError(FormatPlaceholders1("GetPathFromSpecialFolder returned emtpy string for {0}",
                                       EnumIdentifier(folder)));
  std::string name = pAppName.empty() ? TProcessState::ApplicationTitle() : std::string(pAppName);
  std::string result = WithTrailingDelimiter(JoinFolder(JoinFolder(base, cMakerFolder), name));
  if (pForceDirectory)
    CreateFolderChain(result);
  return result;
}

std::string TLocalUNCPaths::GetAppDataPath() {
  {
    std::lock_guard<std::mutex> guard(State().Lock);
    if (State().AppDataPath)
      return *State().AppDataPath;
  }
  // Computed without the lock, since the overload called here does its own lookups; the first
  // stored result wins. It is the per-user folder under the application title, and it is not
  // created. A later change of title or base folder shows after InvalidateCommonAppDataPath.
  std::string path = GetAppDataPath({}, false, false);
  std::lock_guard<std::mutex> guard(State().Lock);
  if (!State().AppDataPath)
    State().AppDataPath = path;
  return *State().AppDataPath;
}

void TLocalUNCPaths::InvalidateCommonAppDataPath() {
  std::lock_guard<std::mutex> guard(State().Lock);
  State().AppDataPath.reset();
}

std::string TLocalUNCPaths::GetProductPathForSpecialFolder(TVellShellFolder pFolder,
                                                           std::string_view pAppName,
                                                           bool pForceDirectories) {
  std::string path = TSpecialFolders::GetSpecialFolderPath(pFolder);
  if (path.empty())
    return {};
  using F = TVellShellFolder;
  // Application-data and program folders are shared with other software, so the maker's folder
  // goes in between. Every other folder gets the name directly below it.
  switch (pFolder) {
  case F::SF_APPDATA:
  case F::SF_COMMON_APPDATA:
  case F::SF_LOCAL_APPDATA:
  case F::SF_PROGRAM_FILES:
  case F::SF_PROGRAM_FILES_COMMON:
  case F::SF_PROGRAM_FILESX86:
  case F::SF_PROGRAM_FILES_COMMONX86:
    path = JoinFolder(path, cMakerFolder);
    break;
  default:
    break;
  }
  // The literal "APPLICATION.TITLE", matched with its exact case, stands for the product name. An
  // empty name adds no level, so the result is then the folder chosen above with a trailing
  // delimiter.
  std::string name =
      pAppName == "APPLICATION.TITLE" ? ProductInfo().ProductName() : std::string(pAppName);
  path = WithTrailingDelimiter(JoinFolder(path, name));
  if (pForceDirectories)
    CreateFolderChain(path);
  return path;
}

std::string TLocalUNCPaths::GetWindowsPath() {
  return {};
}
std::string TLocalUNCPaths::GetDotNetRootPath() {
  return {};
}
std::string TLocalUNCPaths::GetExecutingModuleDir() {
  return TSystem::GetExecutingDir();
}
std::string TLocalUNCPaths::GetCurrentDir() {
  return TPathUtils::GetCurrentDir();
}
std::string TLocalUNCPaths::GetCurrentDrive() {
  return TPathUtils::GetCurrentDrive();
}

} // namespace norvane
