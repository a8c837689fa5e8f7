/*
 * Walks the namespace one object at a time: it holds a folder and, relative to it, one current
 * item, and answers questions about that item such as names, attributes, type, icons and column
 * texts. Setting a folder or an absolute item drops whatever was derived from the old one; Next()
 * then moves through the folder's children, making each the current item before testing it against
 * FileSystemOnly and the filter. Most queries go through AbsoluteItemIdList(), which joins folder
 * and item and yields the folder itself while no item is set. Folder binding, the child lister,
 * the absolute list and the subfolder answer are created on demand and kept, so a change of folder
 * or item has to reset them. Columns are addressed by their position in the list that Columns()
 * builds for the listed folder.
 */
#include "shell/Vistrel.h"

#include "foundation/Exceptions.h"
#include "foundation/PathRules.h"
#include "foundation/StringUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "shell/ColumnCatalogue.h"
#include "shell/MimeTypes.h"
#include "shell/ShellChangeNotifier.h"
#include "shell/ShellErrors.h"
#include "shell/ShellItemTypes.h"
#include "shell/SystemImageList.h"
#include "shell/VistrelControlHelper.h"
#include "shell/WorkItems.h"
#include "shell/detail/Namespace.h"

#include <algorithm>
#include <fmt/format.h>

namespace norvane {

using F = TVellShellFolder;
using D = TItemIdListDisplayNameFormat;

std::string_view EnumTypeName(TEnumResult) {
  return "TEnumResult";
}
std::string_view EnumIdentifier(TEnumResult pValue) {
  // No default case: a number outside the enumeration leaves the switch and gets an empty name.
  switch (pValue) {
  case TEnumResult::sbnNoMoreItems:
    return "sbnNoMoreItems";
  case TEnumResult::sbnOK:
    return "sbnOK";
  case TEnumResult::sbnAsync:
    return "sbnAsync";
  }
  return {};
}

std::string_view EnumTypeName(TVellShellShowOption) {
  return "TVellShellShowOption";
}
std::string_view EnumIdentifier(TVellShellShowOption pValue) {
  // Indexed by the numeric value of the option, so the order here has to follow the declaration of
  // the enumeration; a value past the end gives an empty name.
  static constexpr std::string_view cNames[] = {
      "soShowNethood",    "soShowRecycleBin",       "soShowErrorMessages", "soShowHidden",
      "soShowFiles",      "soShowContextMenuOnTop", "soColorCompressed",   "soColorEncrypted",
      "soFileSystemOnly", "soNoFillOnStartup",      "soShowShellNames"};
  const size_t index = static_cast<size_t>(pValue);
  return index < std::size(cNames) ? cNames[index] : std::string_view();
}

namespace {

// The column number of the free space percentage. It lies well beyond the positions Columns()
// hands out (at most 0 to 12), so it cannot be mistaken for one of them.
constexpr int cFreePercentageColumn = 256;

// The part after the last slash: "/home/a.txt" gives "a.txt", a text without a slash is returned
// whole and one ending in a slash gives an empty string. The root is handled first because it
// would otherwise come out empty.
std::string LastElement(std::string_view pPath) {
  if (pPath == "/")
    return "/";
  const size_t slash = pPath.rfind('/');
  return std::string(slash == std::string_view::npos ? pPath : pPath.substr(slash + 1));
}

// The columns whose values GetColumnValue() converts to local time; a date column left out here
// would be returned as the property's plain variant.
bool IsDateColumn(const TShellColumnId& pColumn) {
  return pColumn == TShellColumns::WriteTime() || pColumn == TShellColumns::CreateTime() ||
         pColumn == TShellColumns::AccessTime() || pColumn == TShellColumns::ItemDate();
}

// The columns whose numbers GetColumnText() formats as file sizes instead of using the property's
// own text.
bool IsByteColumn(const TShellColumnId& pColumn) {
  return pColumn == TShellColumns::Size() || pColumn == TShellColumns::FreeSize() ||
         pColumn == TShellColumns::FullCapacity();
}

// R, H, S, D, A, L (link): the letters of the attribute column.
std::string AttributeLetters(uint64_t pAttributes) {
  std::string letters;
  struct TLetter {
    uint32_t Bit;
    char Letter;
  };
  // The order of this table is the order of the letters in the text: 0x21 gives "RA", 0x12 gives
  // "HD". Bits without an entry are ignored.
  static constexpr TLetter cLetters[] = {{0x1, 'R'},  {0x2, 'H'},  {0x4, 'S'},
                                         {0x10, 'D'}, {0x20, 'A'}, {0x400, 'L'}};
  for (const TLetter& letter : cLetters)
    if (pAttributes & letter.Bit)
      letters += letter.Letter;
  return letters;
}

} // namespace

// --- Construction --------------------------------------------------------------------------

TVistrel::TVistrel() = default;

// Takes over the options, the filter and the folder, but neither the current item nor the position
// of a running enumeration. A null source leaves the defaults.
TVistrel::TVistrel(const TVistrel* pCopyFrom) {
  if (!pCopyFrom)
    return;
  ShowErrorMessages = pCopyFrom->ShowErrorMessages;
  FileSystemOnly = pCopyFrom->FileSystemOnly;
  ReadOnly = pCopyFrom->ReadOnly;
  AsyncContextMenuOperations = pCopyFrom->AsyncContextMenuOperations;
  ShowContextMenuOnTop = pCopyFrom->ShowContextMenuOnTop;
  ForNavigation = pCopyFrom->ForNavigation;
  // Has to be copied before the folder is set below: SetFolderIdList() consults it and would
  // refuse a search path the source had accepted.
  AcceptSearchFolderPaths = pCopyFrom->AcceptSearchFolderPaths;
  SetFilter(pCopyFrom->Filter());
  if (pCopyFrom->fFolderIdList)
    SetFolderIdList(pCopyFrom->fFolderIdList);
}

// The path becomes the current item and its parent the folder; the object is not positioned inside
// the path.
TVistrel::TVistrel(std::string_view pObjectPath) {
  SetAbsoluteItemIdList(TVellItemIdList::Parse(pObjectPath));
}

TVistrel::TVistrel(const TItemIdListPtr& pAbsoluteItemIdList) {
  SetAbsoluteItemIdList(pAbsoluteItemIdList);
}

TVistrel::~TVistrel() {
  // The work item was created with a reference to this object, so it is told to stop before the
  // members go away.
  if (fShellFolderEnumeratorWorkItem)
    fShellFolderEnumeratorWorkItem->Terminate();
}

// --- Folder and item -------------------------------------------------------------------------

void TVistrel::ClearItem() {
  fItemIdList.reset();
  fAbsoluteIdList.reset();
  fHasSubFolders = THasSubFolders::hsfUnknown;
}

// Either starts a background enumeration or takes one ordinary step. With sbnAsync this call has
// not moved to an item; only sbnOK means that a new current item is set.
TEnumResult TVistrel::Next(TVellShellChangeNotifier* pChangeNotifier) {
  // At most one work item belongs to the object: an earlier one is stopped and released even when
  // this call ends up enumerating directly.
  if (fShellFolderEnumeratorWorkItem) {
    fShellFolderEnumeratorWorkItem->Terminate();
    fShellFolderEnumeratorWorkItem.reset();
  }
  if (pChangeNotifier != nullptr && fFolderIdList != nullptr &&
      TShellControlHelper::ShouldEnumerateAsync(fFolderIdList,
                                                pChangeNotifier->CancellationIndicator())) {
    fShellFolderEnumeratorWorkItem =
        TShellFolderEnumeratorWorkItem::Create(*pChangeNotifier, *this);
    return TEnumResult::sbnAsync;
  }
  return Next() ? TEnumResult::sbnOK : TEnumResult::sbnNoMoreItems;
}

// Drops only the lister, so the next Next() starts again at the first child. The current item
// stays, which SetObjectName() relies on.
void TVistrel::ResetEnumeration() {
  fObjects.reset();
}

void TVistrel::SetFolderIdList(const TItemIdListPtr& pFolder) {
  if (!pFolder) {
    fFolderIdList.reset();
    fBoundFolder.reset();
    ResetEnumeration();
    ClearItem();
    return;
  }
  // Both checks come before any member is changed, so a refused folder leaves the previous folder
  // and item in place.
  if (pFolder->IsInvalid())
    throw EVistrelErrorHelper::Create(ERROR_PATH_NOT_FOUND, pFolder->DisplayPath());
  // A search path is accepted down to depth 1; anything below it counts as not found unless
  // AcceptSearchFolderPaths is set.
  if (!AcceptSearchFolderPaths && IsSearchMsPath(pFolder->DisplayPath()) && pFolder->Depth() > 1)
    throw EVistrelErrorHelper::Create(ERROR_PATH_NOT_FOUND, pFolder->DisplayPath());
  // Compares the pointers, not the contents. The very same list only rewinds and clears the item,
  // keeping the bound folder and the multi-selection; an equal list in another object goes through
  // the full change below.
  if (pFolder == fFolderIdList) {
    ResetEnumeration();
    ClearItem();
    return;
  }
  fFolderIdList = pFolder;
  fBoundFolder.reset();
  fMultiObjects.reset();
  ResetEnumeration();
  ClearItem();
  // Binds at once, as the last step: if the new folder is a link, this replaces fFolderIdList by
  // the link's target, so callers may read back a different folder from the one they set.
  ShellFolder();
}

// The path with exactly one slash added when it lacks one: "/home" gives "/home/", while "/" stays
// as it is. Empty when there is no folder or the folder has no path, so a name can be appended
// directly.
std::string TVistrel::Folder() const {
  if (!fFolderIdList)
    return {};
  const std::string path = fFolderIdList->Path();
  if (path.empty())
    return {};
  return path.back() == '/' ? path : path + "/";
}

// Setting the path that is already current does nothing at all: item and enumeration position
// survive, unlike in SetFolderIdList(), which clears the item even for the same list.
void TVistrel::SetFolder(std::string_view pPath) {
  if (!pPath.empty() && SamePath(pPath, Folder()) && Folder() != "")
    return;
  SetFolderIdList(TVellItemIdList::Parse(pPath));
}

// Binds on first use and returns the kept result afterwards. Null means that there is no folder,
// that it is invalid, or that it is neither a folder nor a link to one; in the last case each call
// tries again.
TItemIdListPtr TVistrel::ShellFolder() {
  if (fBoundFolder || !fFolderIdList)
    return fBoundFolder;
  if (fFolderIdList->IsInvalid())
    return nullptr;
  if (fFolderIdList->IsFolder()) {
    fBoundFolder = fFolderIdList;
    return fBoundFolder;
  }
  // A link to a folder: its target is what is listed, and becomes the folder.
  TItemIdListPtr target = fFolderIdList->LinkTarget();
  // The target is followed one step and has to be a valid folder other than the link itself. The
  // current item was relative to the link, so it is cleared once the folder changes.
  if (target && target != fFolderIdList && !target->IsInvalid() && target->IsFolder()) {
    fFolderIdList = target;
    fBoundFolder = target;
    ClearItem();
  }
  return fBoundFolder;
}

// The bound folder or, where binding failed, the folder as it was set, so the result is null only
// when no folder is set. ShellFolder() may change fFolderIdList, hence the bound result is fetched
// first.
TItemIdListPtr TVistrel::ListedFolder() {
  TItemIdListPtr bound = ShellFolder();
  return bound ? bound : fFolderIdList;
}

TVellShellFolder TVistrel::SpecialFolder() const {
  return fFolderIdList ? fFolderIdList->SpecialFolder() : F::SF_INVALID;
}

void TVistrel::SetSpecialFolder(TVellShellFolder pFolder) {
  // For the folder already set no new list is created; only the current item is cleared.
  if (fFolderIdList && SpecialFolder() == pFolder) {
    ClearItem();
    return;
  }
  SetFolderIdList(TVellItemIdList::CreateForSpecialFolder(pFolder));
}

// Expects a list relative to the folder. The absolute list and the subfolder answer belong to the
// previous item and are dropped with it.
void TVistrel::SetItemIdList(const TItemIdListPtr& pItem) {
  fItemIdList = pItem;
  fAbsoluteIdList.reset();
  fHasSubFolders = THasSubFolders::hsfUnknown;
}

// Null without a folder and the folder itself without an item, so a caller that needs a real item
// has to check fItemIdList as well. The joined list is built once and kept until the item changes.
TItemIdListPtr TVistrel::AbsoluteItemIdList() {
  if (!fFolderIdList)
    return nullptr;
  if (!fItemIdList)
    return fFolderIdList;
  if (!fAbsoluteIdList)
    fAbsoluteIdList = fFolderIdList->Concat(fItemIdList);
  return fAbsoluteIdList;
}

// Splits the list: all ids but the last become the folder, the last one becomes the item. For ids
// A, B, C the folder is A, B and the item is C.
void TVistrel::SetAbsoluteItemIdList(const TItemIdListPtr& pItem) {
  if (!pItem)
    throw EInvalidArgumentValue(
        "\"nil\" is not a valid value that can be assigned to TVistrel.AbsoluteItemIdList");
  if (pItem->IsInvalid())
    throw EVistrelErrorHelper::Create(ERROR_PATH_NOT_FOUND, "\r\n" + pItem->Path());
  // The root has no last id to split off; it becomes the folder, with no current item.
  if (pItem->Depth() == 0) {
    SetSpecialFolder(F::SF_DESKTOP);
    return;
  }
  const TItemIds ids = pItem->Ids();
  auto parent = std::make_shared<TVellItemIdList>(TItemIds(ids.begin(), ids.end() - 1));
  // A sibling in the same folder leaves the folder state alone, so the lister, the bound folder
  // and the multi-selection are kept. Only another parent resets them.
  if (!fFolderIdList || !fFolderIdList->Equals(parent, TItemIdListComparison::ilcExact)) {
    fFolderIdList = parent;
    fMultiObjects.reset();
    fBoundFolder.reset();
    ResetEnumeration();
  }
  SetItemIdList(TVellItemIdList::CreateRelative({ids.back()}));
  // Has to follow SetItemIdList(), which clears this member. Keeping the caller's list saves
  // joining folder and item again.
  fAbsoluteIdList = pItem;
}

// Prefers the last element of the physical path over the display name, since the latter may differ
// from the name on disk. A drive root is returned whole; objects without a physical path give
// their name in the folder.
std::string TVistrel::ObjectName() {
  if (!fFolderIdList || !fItemIdList || fItemIdList->IsInvalid())
    return {};
  TItemIdListPtr item = AbsoluteItemIdList();
  const std::string physical = item->DisplayName(D::dnfPhysicalPath);
  if (!physical.empty())
    return IsDriveRootPath(physical) ? physical : LastElement(physical);
  return item->DisplayName(D::dnfInFolder);
}

void TVistrel::SetObjectName(std::string_view pName) {
  if (pName.empty()) {
    // The item is cleared before the exception, so after a failure no stale item is taken for the
    // requested one. The failed search at the end does the same.
    ClearItem();
    throw EVistrelError("Cannot find Object with empty name");
  }
  // A name with a slash is taken as a path and may therefore change the folder as well as the
  // item.
  if (pName.find('/') != std::string_view::npos) {
    SetAbsoluteItemIdList(TVellItemIdList::Parse(pName));
    return;
  }
  if (!ListedFolder())
    throw EVistrelError("No active folder was set.");
  const std::string name(pName);
  auto direct = std::make_shared<TVellItemIdList>(TItemIds{});
  // Tries the name directly as an entry of the folder, which avoids listing it. This way does not
  // consult the filter or FileSystemOnly. "." and ".." are left to the search below, so they
  // cannot select the folder itself or its parent.
  if (name != "." && name != "..") {
    TItemIds ids = ListedFolder()->Ids();
    ids.push_back(TItemId::Entry(name));
    if (CheckItemIds(ids).empty()) {
      auto candidate = std::make_shared<TVellItemIdList>(ids);
      if (detail::LocationExists(detail::Describe(ids))) {
        SetItemIdList(TVellItemIdList::CreateRelative({ids.back()}));
        return;
      }
      (void)candidate;
    }
  }
  // The fallback compares display names in the folder, which finds objects whose shown name is not
  // their entry name. It starts at the first child and steps with Next(), so children excluded by
  // the filter or FileSystemOnly are not found here.
  ResetEnumeration();
  while (Next()) {
    if (SameText(GetShellObjectName(true), name)) {
      // Ends the search but keeps the item Next() has just set, which is the result.
      ResetEnumeration();
      return;
    }
  }
  ResetEnumeration();
  ClearItem();
  throw EVistrelError(
      fmt::format("Error: Cannot find Object \"{}\" in Folder \"{}\"", name, Folder()));
}

std::string TVistrel::FullPath() {
  TItemIdListPtr item = AbsoluteItemIdList();
  return item ? item->Path() : std::string();
}

TVellShellFolder TVistrel::SpecialObject() {
  TItemIdListPtr item = AbsoluteItemIdList();
  return item ? item->SpecialFolder() : F::SF_INVALID;
}

void TVistrel::SetSpecialObject(TVellShellFolder pFolder) {
  SetAbsoluteItemIdList(TVellItemIdList::CreateForSpecialFolder(pFolder));
}

// Moves one level up and selects the folder just left: in folder A, B the folder becomes A and the
// item B. At the root the folder stays the root without an item. The result is true even when no
// folder is set.
bool TVistrel::SelectParent() {
  if (fFolderIdList)
    SetAbsoluteItemIdList(fFolderIdList);
  return true;
}

// Enters the current item. False without an item or when it does not count as a folder, in which
// case nothing changes; otherwise the item is cleared and the result tells whether the new folder
// could be bound.
bool TVistrel::BrowseObject() {
  if (!fItemIdList || !IsFolder())
    return false;
  SetFolderIdList(AbsoluteItemIdList());
  return ShellFolder() != nullptr;
}

// With pFolderOnly only the folder counts. Otherwise a valid item, a multi-selection that is not
// empty or the root folder is needed, so true does not imply that fItemIdList is set.
bool TVistrel::CheckIfValid(bool pFolderOnly) {
  const bool folderValid = fFolderIdList && !fFolderIdList->IsInvalid();
  if (pFolderOnly)
    return folderValid;
  const bool multi = fMultiObjects && fMultiObjects->Count() > 0;
  if (!folderValid)
    return multi;
  if (fItemIdList && !fItemIdList->IsInvalid())
    return true;
  return fFolderIdList->Depth() == 0 || multi;
}

// Created on first use for the folder listed at that moment. A change to another folder drops the
// collection, so the reference should not be kept across one.
TItemIdListCollection& TVistrel::MultiObjects() {
  if (!fMultiObjects)
    fMultiObjects = std::make_shared<TItemIdListCollection>(ListedFolder());
  return *fMultiObjects;
}

// --- Enumeration -----------------------------------------------------------------------------

bool TVistrel::Next() {
  // The lister is created by the first step after a reset; later steps continue with it.
  if (!fObjects) {
    TItemIdListPtr folder = ListedFolder();
    if (!folder || folder->IsInvalid())
      return false;
    const TItemIds ids = folder->Ids();
    try {
      fObjects = std::make_unique<detail::TChildLister>(ids, detail::Describe(ids));
    } catch (const EVistrelError& e) {
      // Only the low 16 bits hold the plain code: 0x80070005 becomes 5 and is raised again with
      // the folder's path. Codes outside 3 to 12175, such as 2, end the enumeration as if the
      // folder were empty.
      const uint32_t code = e.ErrorCode() & 0xFFFF;
      if (code >= 3 && code <= 12175)
        throw EVistrelErrorHelper::Create(code, folder->DisplayPath());
      return false;
    }
  }
  const bool inNetwork = fFolderIdList && fFolderIdList->IsSpecialFolder(F::SF_NETWORK);
  detail::TChild child;
  while (fObjects->Next(child)) {
    // The child has to be current before the tests, because they and FilterMatch() look at the
    // current item. A rejected child is simply replaced in the next round.
    SetItemIdList(TVellItemIdList::CreateRelative({child.Id}));
    if (FileSystemOnly) {
      TItemIdListPtr item = AbsoluteItemIdList();
      // Objects outside the file system are dropped, except the drives, network and recycle bin
      // folders, names starting with "RECYCLE" and, inside the network folder, whatever has a
      // name.
      if (!item->HasAttributes(SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR)) {
        const TVellShellFolder special = item->SpecialFolder();
        const bool keep = special == F::SF_DRIVES || special == F::SF_NETWORK ||
                          special == F::SF_BITBUCKET ||
                          StartsWithText(item->DisplayName(D::dnfNormal), "RECYCLE") ||
                          (inNetwork && !item->DisplayName(D::dnfNormal).empty());
        if (!keep)
          continue;
      }
    }
    if (FilterMatch())
      return true;
  }
  // After the last child nothing is current, and the lister is gone: a further call after false
  // begins a new pass from the first child.
  ResetEnumeration();
  ClearItem();
  return false;
}

// The pieces joined with semicolons; without any the text is "*", which SetFilter() turns back
// into no pieces, so the text can be handed from one object to another.
std::string TVistrel::Filter() const {
  if (fFilter.empty())
    return "*";
  std::string text;
  for (size_t i = 0; i < fFilter.size(); ++i) {
    if (i > 0)
      text += ';';
    text += fFilter[i];
  }
  return text;
}

// Splits at semicolons into pieces and builds one mask per piece at the same index, which
// FilterMatch() relies on. An empty text and "*" leave both lists empty, meaning that everything
// matches.
void TVistrel::SetFilter(std::string_view pFilter) {
  fFilter.clear();
  fMasks.clear();
  if (pFilter.empty() || pFilter == "*")
    return;
  std::string text(pFilter);
  // Ensures that each piece ends in a semicolon, so the search below always finds one. "*.a;*.b"
  // becomes "*.a;*.b;" with pieces at 0 and 4, and the loop ends at position 8.
  if (text.back() != ';')
    text += ';';
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find(';', pos);
    fFilter.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  // The text form keeps every piece; an empty piece matches nothing.
  for (const std::string& mask : fFilter)
    fMasks.emplace_back(mask);
}

bool TVistrel::FilterMatch() {
  if (fFilter.empty())
    return true;
  TItemIdListPtr item = AbsoluteItemIdList();
  if (!item || item->IsInvalid())
    return false;
  // The masks apply to files only: folders stay visible so that one can still navigate, and in the
  // links folder every valid item passes.
  if (item->IsFolder() || SpecialFolder() == F::SF_LINKS)
    return true;
  std::string name;
  // Entries of the recent folder are links, so the mask is compared with the name of the target,
  // and a link to a folder passes like a folder.
  if (SpecialFolder() == F::SF_RECENT) {
    TItemIdListPtr target = item->LinkTarget();
    if (target->IsFolder())
      return true;
    name = LastElement(target->DisplayName(D::dnfPreferPhysical));
  } else {
    name = LastElement(item->DisplayName(D::dnfPreferPhysical));
  }
  for (size_t i = 0; i < fFilter.size(); ++i)
    if (!fFilter[i].empty() && fMasks[i].Matches(name))
      return true;
  return false;
}

// --- The current item ---------------------------------------------------------------------------

uint32_t TVistrel::GetAttributes(uint32_t pAttributes) {
  // Without a valid selection no attribute is reported. When no item is set but the folder is the
  // root or a multi-selection exists, the attributes are those of the folder.
  if (!CheckIfValid(false))
    return 0;
  TItemIdListPtr item = AbsoluteItemIdList();
  // Applies when this attribute is asked for alone; in a mask with others it is passed on
  // unchanged. With FileSystemOnly an object that is also a stream, such as an archive, does not
  // count as browsable.
  if (pAttributes == SFGAO_BROWSABLE) {
    if (!item->HasAttributes(SFGAO_BROWSABLE))
      return 0;
    if (FileSystemOnly && item->HasAttributes(SFGAO_STREAM))
      return 0;
    return SFGAO_BROWSABLE;
  }
  return item->GetAttributes(pAttributes);
}

// False while no item is set, even though a folder is. With FileSystemOnly the item also has to
// belong to the file system and must not be a stream, which excludes archives presented as
// folders.
bool TVistrel::IsFolder() {
  if (!fItemIdList)
    return false;
  const uint32_t attributes =
      GetAttributes(SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_FILESYSTEM | SFGAO_STREAM);
  if (!FileSystemOnly)
    return attributes & SFGAO_FOLDER;
  return (attributes & SFGAO_FOLDER) && (attributes & (SFGAO_FILESYSANCESTOR | SFGAO_FILESYSTEM)) &&
         !(attributes & SFGAO_STREAM);
}

// Without an item this answers for the folder itself. Besides drives, the root of a virtual disk
// and the path "/" count.
bool TVistrel::IsDrive() {
  TItemIdListPtr item = AbsoluteItemIdList();
  if (!item || item->IsInvalid())
    return false;
  const detail::TLocationKind kind = detail::Describe(item->Ids()).Kind;
  return kind == detail::TLocationKind::lkDrive || kind == detail::TLocationKind::lkVDiskRoot ||
         item->Path() == "/";
}

// Looks at the folder, not at the current item: it needs a path and must not be a stream, and the
// root of the namespace is excluded.
bool TVistrel::IsFileSystemFolder() {
  if (!fFolderIdList || fFolderIdList->Depth() == 0)
    return false;
  return !Folder().empty() && !fFolderIdList->HasAttributes(SFGAO_STREAM);
}

bool TVistrel::HasSubFolders() {
  if (!fItemIdList || fItemIdList->IsInvalid()) {
    // Without a valid item the question is answered only for the root, which counts as having
    // subfolders; any other state raises.
    if (!fFolderIdList || fFolderIdList->Depth() != 0)
      throw EInvalidOperation("No valid folder is currently assigned");
    return true;
  }
  // Asked once per item; setting or clearing the item makes the answer unknown again.
  if (fHasSubFolders == THasSubFolders::hsfUnknown) {
    bool answer;
    // Archives are decided by their extension without asking for attributes: they can be expanded
    // unless only the file system is wanted.
    if (HasFileExtension(ObjectName(), ".zip")) {
      answer = !FileSystemOnly;
    } else {
      const uint32_t attributes =
          GetAttributes(SFGAO_HASSUBFOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR);
      answer = (attributes & SFGAO_HASSUBFOLDER) &&
               (!FileSystemOnly || (attributes & (SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR)));
    }
    fHasSubFolders = answer ? THasSubFolders::hsfYes : THasSubFolders::hsfNo;
  }
  return fHasSubFolders == THasSubFolders::hsfYes;
}

bool TVistrel::ShowObjectAccordingShowOptions(const TVellShellShowOptions& pShowOptions) {
  using O = TVellShellShowOption;
  TItemIdListPtr item = AbsoluteItemIdList();
  if (!item || item->IsInvalid())
    return false;
  // Without soShowFiles only browsable objects remain; the links folder is exempt because its
  // entries are links and not folders.
  if (!pShowOptions.Contains(O::soShowFiles) && GetAttributes(SFGAO_BROWSABLE) == 0 &&
      SpecialFolder() != F::SF_LINKS)
    return false;
  // Special folders are recognised only at the top level or directly below it, so a deeper object
  // is not hidden as network or recycle bin.
  const TVellShellFolder special = item->Depth() <= 1 ? item->SpecialFolder() : F::SF_INVALID;
  const uint32_t attributes = GetAttributes(SFGAO_HIDDEN | SFGAO_FILESYSANCESTOR |
                                            SFGAO_FILESYSTEM | SFGAO_STREAM | SFGAO_FOLDER);
  const bool hidden = attributes & SFGAO_HIDDEN;
  if (hidden && !pShowOptions.Contains(O::soShowHidden))
    return false;
  if (!pShowOptions.Contains(O::soShowNethood) &&
      (special == F::SF_NETHOOD || special == F::SF_NETWORK))
    return false;
  if (!pShowOptions.Contains(O::soShowRecycleBin)) {
    if (special == F::SF_BITBUCKET)
      return false;
    // Also covers hidden recycle folders that are not the special folder itself, recognised by the
    // start of their name.
    if (hidden && StartsWithText(item->DisplayName(D::dnfNormal), "RECYCL"))
      return false;
  }
  if (pShowOptions.Contains(O::soFileSystemOnly)) {
    if (!(attributes & (SFGAO_FILESYSANCESTOR | SFGAO_FILESYSTEM)))
      return false;
    // A stream that is not a folder is a plain file, so soShowFiles alone decides. An archive that
    // is both stream and folder goes on to the next test and passes it.
    if ((attributes & SFGAO_STREAM) && !(attributes & SFGAO_FOLDER))
      return pShowOptions.Contains(O::soShowFiles);
    if (!pShowOptions.Contains(O::soShowFiles) && !(attributes & SFGAO_FOLDER))
      return false;
  }
  return true;
}

// Raises without an item instead of naming the folder, which AbsoluteItemIdList() would otherwise
// supply. An empty display name is replaced by ObjectName().
std::string TVistrel::GetShellObjectName(bool pInFolderName) {
  if (!fItemIdList)
    throw EInvalidOperation(
        "TVistrel cannot return the current object's name if there is no current object.");
  std::string name =
      AbsoluteItemIdList()->DisplayName(pInFolderName ? D::dnfInFolder : D::dnfNormal);
  return name.empty() ? ObjectName() : name;
}

std::string TVistrel::GetInfoTip(bool pUseSlowInfoTip) {
  (void)pUseSlowInfoTip;
  if (!CheckIfValid(false) || !fItemIdList)
    return {};
  // The type comes first; size and date each add a line only when the item has that property, so a
  // folder without a size gets no empty line.
  std::string tip = TypeName();
  TItemIdListPtr item = AbsoluteItemIdList();
  const TShellPropertyValue size = item->GetPropertyValue(TShellColumns::Size());
  if (!size.IsEmpty())
    tip += "\n" + Translate("Size") + ": " + FormatFileSize(GetFileSize(), false);
  const TShellPropertyValue date = item->GetPropertyValue(TShellColumns::WriteTime());
  if (!date.IsEmpty())
    tip += "\n" + Translate("Date modified") + ": " + date.ToString();
  return tip;
}

// 0 when there is no item or no usable date, since GetColumnValue() then returns something other
// than a date.
TDateTime TVistrel::GetLastChangeDate() {
  const TVariant value = GetColumnValue(TShellColumns::WriteTime());
  return value.Kind() == TVariant::TKind::vkDate ? value.AsDate() : 0;
}

int64_t TVistrel::GetFileSize() {
  return GetFileSizeOfPath(Folder() + ObjectName());
}

std::string TVistrel::GetDesktopName() {
  return TVellItemIdList::CreateForSpecialFolder(F::SF_DESKTOP)->DisplayName(D::dnfNormal);
}

std::string TVistrel::ContentType() {
  if (!CheckIfValid(false))
    return {};
  TItemIdListPtr item = AbsoluteItemIdList();
  const detail::TLocation location = detail::Describe(item->Ids());
  // Only file system and trash entries are looked up by their path; drives and other locations of
  // the namespace are reported as directories.
  switch (location.Kind) {
  case detail::TLocationKind::lkFileSystem:
  case detail::TLocationKind::lkTrashEntry:
    return TShellItemTypes::ContentType(location.Path);
  default:
    return "inode/directory";
  }
}

// Decided from the location first: drives and system folders have fixed names. For the rest the
// comment of the content type is used, with "Folder" or "File" when there is none.
std::string TVistrel::TypeName() {
  if (!CheckIfValid(false))
    return {};
  TItemIdListPtr item = AbsoluteItemIdList();
  const detail::TLocationKind kind = detail::Describe(item->Ids()).Kind;
  if (kind == detail::TLocationKind::lkDrive)
    return Translate("Drive");
  if (kind != detail::TLocationKind::lkFileSystem && kind != detail::TLocationKind::lkTrashEntry)
    return Translate("System Folder");
  const std::string comment = GetMimeTypes()->GetComment(ContentType());
  if (!comment.empty())
    return comment;
  return IsFolder() ? Translate("Folder") : Translate("File");
}

std::vector<std::string> TVistrel::IconNames() {
  return CheckIfValid(false) ? TShellItemTypes::IconNames(AbsoluteItemIdList())
                             : std::vector<std::string>();
}

int TVistrel::IconNumber() {
  return TVellSystemImageList::GetIndexFromItemIdList(AbsoluteItemIdList(),
                                                      TVellImageListSize::si_Small, false);
}

int TVistrel::SelectedIconNumber() {
  return TVellSystemImageList::GetIndexFromItemIdList(AbsoluteItemIdList(),
                                                      TVellImageListSize::si_Small, true);
}

int TVistrel::GetDesktopIconIndex() {
  return TVellSystemImageList::GetIndexFromItemIdList(
      TVellItemIdList::CreateForSpecialFolder(F::SF_DESKTOP), TVellImageListSize::si_Small, false);
}

int TVistrel::GetOverlayIndex() {
  if (!fItemIdList || !CheckIfValid(false))
    return -1;
  const uint32_t attributes = GetAttributes(SFGAO_LINK | SFGAO_SHARE);
  // The link is tested first, so a shared link shows the link overlay. -1 stands for no overlay.
  if (attributes & SFGAO_LINK)
    return 1;
  if (attributes & SFGAO_SHARE)
    return 0;
  return -1;
}

// --- Columns
// ----------------------------------------------------------------------------------------

std::vector<TShellColumnId> TVistrel::Columns() {
  using C = TShellColumns;
  // The order of these lists defines the column numbers. GetDefaultColumnState() shows the first
  // four of the long list, so inserting a column near the front changes both numbering and default
  // visibility.
  TItemIdListPtr folder = ListedFolder();
  if (!folder || folder->IsInvalid())
    return {};
  if (folder->IsSpecialFolder(F::SF_DRIVES))
    return {C::Name(), C::StorageType(), C::FullCapacity(), C::FreeSize(), C::FileSystem()};
  return {C::Name(),          C::Size(),         C::StorageType(), C::WriteTime(),
          C::CreateTime(),    C::AccessTime(),   C::Attributes(),  C::Owner(),
          C::FileExtension(), C::ParentFolder(), C::Path(),        C::ShortcutTarget(),
          C::ElementType()};
}

int TVistrel::ColumnCount() {
  return static_cast<int>(Columns().size());
}

TShellColumnId TVistrel::GetShColumnIdFromColumnNumber(int pColumnNumber) {
  if (!ListedFolder())
    return TShellColumns::Invalid();
  // Answered before the range check, as 256 is not a position in the list; it only needs a folder
  // to be set, whichever that is.
  if (pColumnNumber == cFreePercentageColumn)
    return TShellColumns::VellDriveListFreePercentage();
  const std::vector<TShellColumnId> columns = Columns();
  if (pColumnNumber < 0 || pColumnNumber >= static_cast<int>(columns.size()))
    return TShellColumns::Invalid();
  return columns[static_cast<size_t>(pColumnNumber)];
}

// The reverse of GetShColumnIdFromColumnNumber(). -1 for an invalid id or a column the listed
// folder does not offer; in the list of the drives, for example, Size gives -1.
int TVistrel::GetIndexOfShColumnId(const TShellColumnId& pColumnId) {
  if (!pColumnId.IsValid())
    return -1;
  if (pColumnId == TShellColumns::VellDriveListFreePercentage())
    return cFreePercentageColumn;
  const std::vector<TShellColumnId> columns = Columns();
  for (size_t i = 0; i < columns.size() && i < 320; ++i)
    if (columns[i] == pColumnId)
      return static_cast<int>(i);
  return -1;
}

TVariant TVistrel::GetColumnValue(const TShellColumnId& pColumnId) {
  if (!CheckIfValid(false) || !fItemIdList)
    return {};
  TItemIdListPtr item = AbsoluteItemIdList();
  // Computed here from capacity and free space: 50 free of 200 give 25.0. An unknown or zero
  // capacity gives Null and so avoids the division.
  if (pColumnId == TShellColumns::VellDriveListFreePercentage()) {
    const TShellPropertyValue total = item->GetPropertyValue(TShellColumns::FullCapacity());
    const TShellPropertyValue free = item->GetPropertyValue(TShellColumns::FreeSize());
    const TVariant totalValue = total.ToVariant();
    const TVariant freeValue = free.ToVariant();
    const int64_t totalBytes = VarToInt64Def(totalValue, 0);
    if (totalBytes <= 0)
      return TVariant::Null();
    return TVariant::FromDouble(100.0 * static_cast<double>(VarToInt64Def(freeValue, 0)) /
                                static_cast<double>(totalBytes));
  }
  const TShellPropertyValue value = item->GetPropertyValue(pColumnId);
  if (value.IsEmpty())
    return {};
  // Dates are returned in local time; a conversion result of 0 counts as no date and gives an
  // empty value.
  if (IsDateColumn(pColumnId)) {
    const TDateTime local = value.ToLocalDateTime();
    return local == 0 ? TVariant() : TVariant::FromDate(local);
  }
  return value.ToVariant();
}

std::string TVistrel::GetColumnText(const TShellColumnId& pColumnId, bool pHeader,
                                    TVariant& pColumnVariant) {
  // Cleared first, so the caller gets no leftover value for headers or on an early return.
  pColumnVariant = {};
  // This title is built from that of the free space column and does not depend on the listed
  // folder; other headers are empty when the folder lacks the column.
  if (pColumnId == TShellColumns::VellDriveListFreePercentage() && pHeader)
    return "% " + Translate(TShellColumnIdText::DisplayName(TShellColumns::FreeSize()));
  if (pHeader) {
    if (GetIndexOfShColumnId(pColumnId) < 0)
      return {};
    return Translate(TShellColumnIdText::DisplayName(pColumnId));
  }
  // The raw value decides whether there is a text at all and goes back to the caller, while the
  // text is formatted by column: 25.0 becomes "25 %", for instance.
  pColumnVariant = GetColumnValue(pColumnId);
  if (pColumnVariant.IsEmptyOrNull())
    return {};
  if (pColumnId == TShellColumns::VellDriveListFreePercentage())
    return fmt::format("{:.0f} %", pColumnVariant.AsDouble());
  if (IsByteColumn(pColumnId))
    return FormatFileSize(VarToInt64Def(pColumnVariant, -1), pColumnId == TShellColumns::Size());
  if (pColumnId == TShellColumns::Attributes())
    return AttributeLetters(static_cast<uint64_t>(VarToInt64Def(pColumnVariant, 0)));
  if (pColumnId == TShellColumns::Name())
    return GetShellObjectName(true);
  return AbsoluteItemIdList()->GetPropertyValue(pColumnId).ToString();
}

std::string TVistrel::GetColumnText(const TShellColumnId& pColumnId, bool pHeader) {
  TVariant ignored;
  return GetColumnText(pColumnId, pHeader, ignored);
}

std::string TVistrel::GetColumnText(int pColumnIndex, bool pHeader) {
  // The first column is the name in both column lists, so its text is fetched without building the
  // list. Without an item it is empty, not an exception.
  if (pColumnIndex == 0 && !pHeader)
    return fItemIdList ? GetShellObjectName(true) : std::string();
  const TShellColumnId id = GetShColumnIdFromColumnNumber(pColumnIndex);
  if (!id.IsValid())
    return {};
  return GetColumnText(id, pHeader);
}

TAlignment TVistrel::GetColumnInfo(int pColumnIndex, int& pWidth) {
  // A preset only; each way out below sets the width again.
  pWidth = 120;
  const TShellColumnId id = GetShColumnIdFromColumnNumber(pColumnIndex);
  if (!id.IsValid()) {
    pWidth = 0;
    return TAlignment::taLeftJustify;
  }
  const TColumnInfo info = TVellShellColumnProvider::GetColumnInfoFromPropertySystem(id);
  // The width is stored for 96 dpi and scaled to the screen: 100 becomes 150 at 144 dpi. The extra
  // 100 of the first column is added after scaling, giving 250.
  pWidth = info.fWidth * TVellSystemImageList::ScreenPixelsPerInch() / 96 +
           (pColumnIndex == 0 ? 100 : 0);
  const uint32_t state = GetDefaultColumnState(pColumnIndex);
  // A column not shown by default reports width 0. This includes the free space percentage, whose
  // number 256 has no default state.
  if (!(state & SHCOLSTATE_ONBYDEFAULT) || (state & SHCOLSTATE_HIDDEN))
    pWidth = 0;
  return info.fAlignment;
}

// Unlike the form with a width, this one leaves the width unscaled and reports default visibility
// as a flag instead of width 0. It raises without a valid folder; an unknown column number leaves
// the record at its defaults.
void TVistrel::GetColumnInfo(int pColumnIndex, TColumnInfo& pColumnInfo) {
  pColumnInfo = TColumnInfo();
  if (!CheckIfValid(true))
    throw EInvalidOperation("GetColumnInfo() can only be called if a valid folder was set.");
  const TShellColumnId id = GetShColumnIdFromColumnNumber(pColumnIndex);
  if (!id.IsValid())
    return;
  pColumnInfo = TVellShellColumnProvider::GetColumnInfoFromPropertySystem(id);
  // The provider knows the column only by its id; its number in this folder is added here.
  pColumnInfo.fShellIndex = pColumnIndex;
  pColumnInfo.fShellColumn = id;
  if (id == TShellColumns::VellDriveListFreePercentage()) {
    // The program's own column: not in the property system.
    pColumnInfo.fTitle = GetColumnText(id, true);
    pColumnInfo.fAlignment = TAlignment::taCenter;
  }
  if (pColumnIndex == 0)
    pColumnInfo.fWidth += 100;
  const uint32_t state = GetDefaultColumnState(pColumnIndex);
  pColumnInfo.fVisibleByDefault = (state & SHCOLSTATE_ONBYDEFAULT) && !(state & SHCOLSTATE_HIDDEN);
}

// Describes the column independently of any folder, so neither the column number nor the
// visibility is worked out here.
void TVistrel::GetColumnInfo(const TShellColumnId& pShellColumn, TColumnInfo& pColumnInfo) {
  pColumnInfo = TVellShellColumnProvider::GetColumnInfoFromPropertySystem(pShellColumn);
}

uint32_t TVistrel::GetDefaultColumnState(int pColumnIndex) {
  const std::vector<TShellColumnId> columns = Columns();
  // Numbers outside the list, including 256 for the free space percentage, are not shown by
  // default.
  if (pColumnIndex < 0 || pColumnIndex >= static_cast<int>(columns.size()))
    return 0;
  TItemIdListPtr folder = ListedFolder();
  const bool drives = folder && folder->IsSpecialFolder(F::SF_DRIVES);
  // The drives show all their columns; other folders only the first four: name, size, type and
  // date modified.
  return drives || pColumnIndex < 4 ? SHCOLSTATE_ONBYDEFAULT : 0;
}

} // namespace norvane
