/*
 * Turns lists of icon names into process-wide index numbers and back, and works out how many
 * pixels an image list draws at. Lookups by path, extension or item reduce their input to a name
 * list, often through the MIME database, and GetIndexFromIconNames numbers that list. GetIcon goes
 * the other way, from index to names, and hands those to the installed source together with the
 * instance's pixel size. The numbering, the two caches and the source sit in one registry under
 * separate locks. An extension lookup holds the icon cache lock while it takes the numbering lock,
 * so new code must not take them in the reverse order.
 */
#include "shell/SystemImageList.h"

#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "shell/ShellItemTypes.h"
#include "shell/detail/Namespace.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <sys/stat.h>

namespace norvane {

std::string_view EnumTypeName(TVellImageListSize) {
  return "TVellImageListSize";
}
std::string_view EnumIdentifier(TVellImageListSize pValue) {
  switch (pValue) {
  case TVellImageListSize::si_Large:
    return "si_Large";
  case TVellImageListSize::si_Small:
    return "si_Small";
  case TVellImageListSize::si_ExtraLarge:
    return "si_ExtraLarge";
  case TVellImageListSize::si_SysSmall:
    return "si_SysSmall";
  case TVellImageListSize::si_Jumbo:
    return "si_Jumbo";
  case TVellImageListSize::si_FreeScaled:
    return "si_FreeScaled";
  }
  // A value outside the enum ends here and gives an empty view; nothing is thrown.
  return {};
}

int ImageListSizeToShil(TVellImageListSize pSize) noexcept {
  switch (pSize) {
  case TVellImageListSize::si_Large:
    return 32;
  case TVellImageListSize::si_Small:
  case TVellImageListSize::si_SysSmall:
    return 16;
  case TVellImageListSize::si_ExtraLarge:
    return 48;
  case TVellImageListSize::si_Jumbo:
    return 256;
  case TVellImageListSize::si_FreeScaled:
    // There is no nominal size, so callers must catch -1 before they scale it: the constructor
    // raises it to 16, while SetSize and ChangeScale branch on si_FreeScaled first.
    return -1;
  }
  return -1;
}

namespace {

// Stays positive, since SetScreenPixelsPerInch replaces zero and negative values with 96. Lists
// read it when they are built or resized, so a later change does not reach instances that already
// exist.
std::atomic<int> gPixelsPerInch{96};

int Scaled(int pPixels) {
  // Multiplying before dividing keeps the fraction until the end, and the integer division then
  // cuts it off: 16 at 120 dpi gives 1920 / 96 = 20.
  return pPixels * gPixelsPerInch.load() / 96;
}

// The numbering: names to index and back. Guarded by Lock.
struct TRegistry {
  // Guards Names and Indexes as a pair: Names[i] is the list that Indexes maps to i. Entries are
  // appended and not removed, so an index once handed out stays valid.
  std::mutex Lock;
  std::vector<std::vector<std::string>> Names;
  std::map<std::vector<std::string>, int> Indexes;
  /// Extension icons by key, and type names by key (the icon cache and the
  /// type-name cache).
  std::mutex IconCacheLock;
  std::unordered_map<std::string, int> IconCache;
  std::mutex TypeCacheLock;
  std::unordered_map<std::string, std::string> TypeCache;
  std::mutex SourceLock;
  std::shared_ptr<ISystemIconSource> Source;
};

TRegistry& Registry() {
  // Built on first use, so callers running during static initialization find it ready.
  static TRegistry sRegistry;
  return sRegistry;
}

const std::vector<std::string>& UnknownFileNames() {
  static const std::vector<std::string> sNames{"application-octet-stream", "application-x-generic"};
  return sNames;
}

std::vector<std::string> NamesOfType(std::string_view pMimeType) {
  const std::shared_ptr<IMimeTypes> mime = GetMimeTypes();
  std::vector<std::string> names;
  // The loop variable is a copy because elements of an initializer list are const and could not be
  // moved from. Empty names and a generic name equal to the specific one are dropped, so that such
  // a type gets a list of one name and not a second index for the same icon.
  for (std::string name : {mime->GetIconName(pMimeType), mime->GetGenericIconName(pMimeType)})
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(std::move(name));
  return names;
}

std::vector<std::string> FolderNames(bool pOpened) {
  std::vector<std::string> names = NamesOfType("inode/directory");
  if (pOpened)
    names.insert(names.begin(), "folder-open");
  return names;
}

} // namespace

// --- Instances ------------------------------------------------------------------------

TVellSystemImageList::TVellSystemImageList(TVellImageListSize pSize)
    : fSize(pSize), fPixels(Scaled(std::max(ImageListSizeToShil(pSize), 16))) {}

TVellSystemImageList::TVellSystemImageList(int pHeight, TVellImageListSize pSize)
    : fSize(pSize), fPixels(pHeight) {}

TVellSystemImageList TVellSystemImageList::CreateScaled(TVellImageListSize pSize, int pDestPPI) {
  using S = TVellImageListSize;
  // Must come first: the nominal size of si_FreeScaled is -1, and the computation below would turn
  // it into a meaningless height.
  if (pSize == S::si_FreeScaled)
    throw EArgumentException("Use different constructor to create a freescaled imageList.");
  const int screen = gPixelsPerInch.load();
  // si_Large is left out here, so even at the screen's own density it becomes a free-scaled list
  // of 32 * pDestPPI / 96 pixels.
  if (pDestPPI == screen && pSize != S::si_Large)
    return TVellSystemImageList(pSize);
  // With a screen of 96, si_Small for 144 dpi becomes si_Large at 16 * 144 / 96 = 24 pixels, and
  // for 72 dpi si_SysSmall at 12. The kind is just a label here; the height passed along decides
  // what is drawn.
  const S kind =
      pSize == S::si_Small ? (pDestPPI < screen ? S::si_SysSmall : S::si_Large) : S::si_FreeScaled;
  return TVellSystemImageList(ImageListSizeToShil(pSize) * pDestPPI / 96, kind);
}

void TVellSystemImageList::ChangeScale(int pM, int pD) {
  using S = TVellImageListSize;
  // pD is a divisor below, so zero and negative values leave the instance as it is.
  if (pM == pD || pD <= 0)
    return;
  const int screen = gPixelsPerInch.load();
  if (pM != screen || fSize == S::si_Large || fSize == S::si_FreeScaled) {
    // A free-scaled list has its current height as its sole measure; other kinds start again from
    // the nominal size, so repeated changes do not pile up rounding. For si_Small on a 96 dpi
    // screen going from 96 to 144, the height is 16 and fPixels becomes 16 * 144 / 96 = 24.
    const int height = fSize == S::si_FreeScaled ? fPixels : ImageListSizeToShil(fSize) * pD / 96;
    fPixels = height * pM / pD;
  } else {
    fPixels = Scaled(ImageListSizeToShil(fSize));
  }
}

void TVellSystemImageList::SetSize(TVellImageListSize pSize) {
  fSize = pSize;
  // Switching to si_FreeScaled keeps the current pixels, as that kind has no size to derive them
  // from.
  if (pSize != TVellImageListSize::si_FreeScaled)
    fPixels = Scaled(ImageListSizeToShil(pSize));
}

void TVellSystemImageList::Scale(int pPixels) {
  if (pPixels == 0)
    pPixels = DefaultSize();
  // When the pixels already match, the kind is left alone too, even if the thresholds below would
  // choose another.
  if (pPixels == fPixels)
    return;
  using S = TVellImageListSize;
  // Holds for whatever the tests below do not claim, including the gap between 48 and 256. At 96
  // dpi, 16 gives si_SysSmall, 20 si_Large, 40 and 100 both si_ExtraLarge, and 256 si_Jumbo.
  S kind = S::si_ExtraLarge;
  if (Scaled(16) >= pPixels)
    kind = S::si_SysSmall;
  else if (Scaled(32) >= pPixels)
    kind = S::si_Large;
  else if (Scaled(48) < pPixels && pPixels >= Scaled(256))
    kind = S::si_Jumbo;
  if (fSize != S::si_FreeScaled)
    fSize = kind;
  fPixels = pPixels;
}

TIconImage TVellSystemImageList::GetIcon(int pIndex) const {
  // The shared pointer keeps the source alive while it draws, even if SetIconSource replaces it
  // meanwhile. Source and names are copied out, so no registry lock is held during the drawing.
  std::shared_ptr<ISystemIconSource> source = GetIconSource();
  const std::vector<std::string> names = GetIconNames(pIndex);
  if (!source || names.empty())
    return {};
  return source->GetIcon(names, fPixels);
}

int TVellSystemImageList::GetSpecialFolderIcon(TVellShellFolder pFolder) const {
  TItemIdListPtr item = TVellItemIdList::CreateForSpecialFolder(pFolder);
  if (item->IsInvalid())
    return -1;
  return GetIndexFromItemIdList(item, fSize, false);
}

TVellSystemImageList& TVellSystemImageList::GetInstance(TVellImageListSize pSize) {
  // Free-scaled lists are shared by height and not by kind, so the request moves to the other
  // overload and the last slot of the array below stays empty.
  if (pSize == TVellImageListSize::si_FreeScaled)
    return GetInstance(Scaled(16));
  static std::mutex sLock;
  static std::array<std::unique_ptr<TVellSystemImageList>, 6> sInstances; // Guarded by sLock.
  std::lock_guard lock(sLock);
  // The enum value is the array index, so a new size needs a larger array. The instance takes the
  // screen density of its first request and is not rescaled later, which is why the density should
  // be set before that.
  auto& instance = sInstances[static_cast<size_t>(pSize)];
  if (!instance)
    instance = std::make_unique<TVellSystemImageList>(pSize);
  return *instance;
}

TVellSystemImageList& TVellSystemImageList::GetInstance(int pWidth) {
  int height = std::clamp(pWidth, 16, 256);
  const int small = Scaled(16);
  // At 96 dpi the heights 16 to 19 all become 16, and at 144 dpi 24 to 27 become 24. This runs
  // before the map lookup so that these near sizes meet in one entry.
  if (small - 1 < height && height < small + 4)
    height = small;
  static std::mutex sLock;
  static std::map<int, std::unique_ptr<TVellSystemImageList>> sInstances; // Guarded by sLock.
  std::lock_guard lock(sLock);
  auto& instance = sInstances[height];
  if (!instance)
    instance = std::make_unique<TVellSystemImageList>(height, TVellImageListSize::si_FreeScaled);
  return *instance;
}

int TVellSystemImageList::DefaultSize() {
  return Scaled(16);
}

void TVellSystemImageList::SetScreenPixelsPerInch(int pPixelsPerInch) {
  gPixelsPerInch = pPixelsPerInch > 0 ? pPixelsPerInch : 96;
}

int TVellSystemImageList::ScreenPixelsPerInch() {
  return gPixelsPerInch.load();
}

void TVellSystemImageList::SetIconSource(std::shared_ptr<ISystemIconSource> pSource) {
  std::lock_guard lock(Registry().SourceLock);
  // If the registry was the last owner of the old source, that source is destroyed while
  // SourceLock is held, so its destructor must not call GetIconSource.
  Registry().Source = std::move(pSource);
}

std::shared_ptr<ISystemIconSource> TVellSystemImageList::GetIconSource() {
  std::lock_guard lock(Registry().SourceLock);
  return Registry().Source;
}

void TVellSystemImageList::ResetCaches() {
  TRegistry& registry = Registry();
  {
    // The two locks are taken one after the other and not together. Names and Indexes are left
    // alone, since controls may still hold indexes from before.
    std::lock_guard lock(registry.IconCacheLock);
    registry.IconCache.clear();
  }
  std::lock_guard lock(registry.TypeCacheLock);
  registry.TypeCache.clear();
}

// --- Indexes ---------------------------------------------------------------------------

int TVellSystemImageList::GetIndexFromIconNames(const std::vector<std::string>& pNames) {
  if (pNames.empty())
    return -1;
  TRegistry& registry = Registry();
  std::lock_guard lock(registry.Lock);
  // Reserves index 0 before the first list is added, so the first other list gets 1.
  if (registry.Names.empty()) {
    // Index 0 is the icon of files of an unknown kind.
    registry.Names.push_back(UnknownFileNames());
    registry.Indexes.emplace(UnknownFileNames(), 0);
  }
  // The size before the insertion is the slot the new list will take in Names. If the list is
  // already known, emplace leaves the map unchanged and gives its old index. The order of names
  // counts: the same names in another order are another list.
  auto [it, inserted] = registry.Indexes.emplace(pNames, static_cast<int>(registry.Names.size()));
  if (inserted)
    registry.Names.push_back(pNames);
  return it->second;
}

std::vector<std::string> TVellSystemImageList::GetIconNames(int pIndex) {
  TRegistry& registry = Registry();
  std::lock_guard lock(registry.Lock);
  // Index 0 has its names even before anything was registered, as its meaning is fixed; other
  // unknown indexes give an empty list.
  if (pIndex < 0 || static_cast<size_t>(pIndex) >= registry.Names.size())
    return pIndex == 0 ? UnknownFileNames() : std::vector<std::string>();
  return registry.Names[static_cast<size_t>(pIndex)];
}

int TVellSystemImageList::GetIndexFromExtension(std::string_view pExtension,
                                                TVellImageListSize pSize, bool pOpened) {
  std::string extension(pExtension);
  if (!extension.empty() && extension.front() != '.')
    extension.insert(extension.begin(), '.');
  // For "TXT", si_Small and closed the key is "test10.txt"; opened it is "test1-1.txt". Size and
  // state split the cache entries but play no part in choosing the names below.
  const std::string key = "test" + std::to_string(static_cast<int>(pSize)) +
                          (pOpened ? "-1" : "0") + LowerCase(extension);
  TRegistry& registry = Registry();
  // Held through the MIME lookup, so two threads do not work out the same extension twice. The
  // MIME code must therefore not call back into this method: the mutex is not recursive.
  std::lock_guard lock(registry.IconCacheLock);
  if (auto it = registry.IconCache.find(key); it != registry.IconCache.end())
    return it->second;
  std::string type =
      extension.empty() ? std::string() : GetMimeTypes()->GetMimeTypeForExtension(extension);
  if (type.empty())
    type = std::string(cUnknownMimeType);
  const int index = GetIndexFromIconNames(NamesOfType(type));
  registry.IconCache.emplace(key, index);
  return index;
}

int TVellSystemImageList::GetIndexFromPathByExt(std::string_view pPath, TVellImageListSize pSize,
                                                bool pOpened) {
  // A text such as \\server\share has three backslashes and counts as a share root; with
  // \\server\share\a.txt there are four, and the extension decides.
  const bool shareRoot =
      pPath.starts_with('\\') && std::count(pPath.begin(), pPath.end(), '\\') <= 3;
  if (pPath.ends_with('/') || pPath.ends_with('\\') || shareRoot)
    return GetFolderIconNumber(pOpened);
  const size_t slash = pPath.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? pPath : pPath.substr(slash + 1);
  // The last dot counts, so "a.tar.gz" looks up ".gz". A dot in front, as in ".profile", marks a
  // hidden name and not an extension, and is looked up as none.
  const size_t dot = name.rfind('.');
  return GetIndexFromExtension(dot == std::string_view::npos || dot == 0 ? std::string_view()
                                                                         : name.substr(dot),
                               pSize, pOpened);
}

int TVellSystemImageList::GetIndexFromPath(std::string_view pFullPath, TVellImageListSize pSize,
                                           bool pOpened) {
  const std::string path(pFullPath);
  struct stat st {};
  // lstat does not follow links, so a link whose target is gone still counts as an existing entry.
  // Relative and foreign path texts skip the disk and are judged by their text.
  if (!path.empty() && path.front() == '/' && ::lstat(path.c_str(), &st) == 0)
    return GetIndexFromIconNames(TShellItemTypes::IconNamesForPath(path));
  if (path.find('*') != std::string::npos)
    return GetFolderIconNumber(false);
  return GetIndexFromPathByExt(pFullPath, pSize, pOpened);
}

int TVellSystemImageList::GetIndexFromItemIdList(const TItemIdListPtr& pAbsoluteItemIdList,
                                                 TVellImageListSize pSize, bool pOpened) {
  (void)pSize; // one numbering serves every size
  if (!pAbsoluteItemIdList || pAbsoluteItemIdList->IsInvalid())
    return -1;
  std::vector<std::string> names = TShellItemTypes::IconNames(pAbsoluteItemIdList);
  if (names.empty())
    return 0;
  // Added just when it is absent, as a repeated name would make a different list and so a second
  // index.
  if (pOpened && pAbsoluteItemIdList->IsFolder() &&
      std::find(names.begin(), names.end(), "folder-open") == names.end())
    names.insert(names.begin(), "folder-open");
  return GetIndexFromIconNames(names);
}

int TVellSystemImageList::GetFolderIconNumber(bool pOpened) {
  static std::atomic<int> sClosed{-1};
  static std::atomic<int> sOpened{-1};
  std::atomic<int>& slot = pOpened ? sOpened : sClosed;
  int index = slot.load();
  // Two threads may both get here at first; the registry gives both the same index, so the double
  // store does no harm. A result of -1 is not kept in effect: the next call tries again.
  if (index < 0) {
    index = GetIndexFromIconNames(FolderNames(pOpened));
    slot = index;
  }
  return index;
}

int TVellSystemImageList::GetUnknownFileIconNumber() {
  static std::atomic<int> sIndex{-1};
  int index = sIndex.load();
  if (index < 0) {
    // Goes through the ordinary extension lookup, so the index follows the names the MIME database
    // gives and need not be 0.
    index = GetIndexFromExtension("lxvbf_unknown_extension", TVellImageListSize::si_Small, false);
    sIndex = index;
  }
  return index;
}

std::string TVellSystemImageList::GetFileType(std::string_view pExtension) {
  // The dot is added to the key when missing, so "txt", ".txt" and ".TXT" share the entry
  // "test.TXT". An empty extension has the key "test" alone.
  std::string key = "test";
  if (!pExtension.empty() && pExtension.front() != '.')
    key += '.';
  key += UpperCase(pExtension);
  TRegistry& registry = Registry();
  std::lock_guard lock(registry.TypeCacheLock);
  if (auto it = registry.TypeCache.find(key); it != registry.TypeCache.end())
    return it->second;
  std::string type = GetMimeTypes()->GetFileType(pExtension);
  registry.TypeCache.emplace(key, type);
  return type;
}

int TSystemImageListFileTypeIcons::GetIconIndex(std::string_view pIconName,
                                                std::string_view pGenericIconName, int pSize) {
  (void)pSize;
  // Drops empty and repeated names as NamesOfType does, so that a type reached through the item
  // model gets the same index as through its extension. With both names empty the result is -1.
  std::vector<std::string> names;
  if (!pIconName.empty())
    names.emplace_back(pIconName);
  if (!pGenericIconName.empty() && pGenericIconName != pIconName)
    names.emplace_back(pGenericIconName);
  return TVellSystemImageList::GetIndexFromIconNames(names);
}

} // namespace norvane
