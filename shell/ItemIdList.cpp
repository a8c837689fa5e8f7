// Item id lists: the serialized form, the item object, parsing and commands.
// The special folders, the search folder and the links are in
// ItemIdListSpecialFolders.cpp.
#include "shell/ItemIdList.h"

#include "foundation/Exceptions.h"
#include "foundation/IODirectory.h"
#include "foundation/IOFiles.h"
#include "foundation/PathRules.h"
#include "foundation/StringUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/FileMetadata.h"
#include "platform/FileSystem.h"
#include "platform/NtfsVolume.h"
#include "platform/Process.h"
#include "services/Debug.h"
#include "shell/ColumnCatalogue.h"
#include "shell/MimeTypes.h"
#include "shell/ShellErrors.h"
#include "shell/ShellItemTypes.h"
#include "shell/ShellWin32.h"
#include "shell/detail/Namespace.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

using detail::TLocation;
using detail::TLocationKind;

// --- Enumerations ---------------------------------------------------------------------

std::string_view EnumTypeName(TItemIdKind) {
  return "TItemIdKind";
}
// Gives an empty text for a value outside the enumeration, which a byte read from damaged data can
// be. CheckIds uses the name after CheckPayload has refused such kinds.
std::string_view EnumIdentifier(TItemIdKind pValue) {
  switch (pValue) {
  case TItemIdKind::idkVirtualFolder:
    return "idkVirtualFolder";
  case TItemIdKind::idkDrive:
    return "idkDrive";
  case TItemIdKind::idkEntry:
    return "idkEntry";
  case TItemIdKind::idkVDiskRoot:
    return "idkVDiskRoot";
  case TItemIdKind::idkRemoteRoot:
    return "idkRemoteRoot";
  case TItemIdKind::idkSearch:
    return "idkSearch";
  }
  return {};
}

// --- Ids ---------------------------------------------------------------------------

TItemId TItemId::VirtualFolder(const TGuid& pClassId) {
  // The payload is the 16-byte form of the class id: Data1, Data2 and Data3 with their low byte
  // first, then the eight bytes of Data4 as they stand. A Data1 of 0x11223344 is stored as 44 33
  // 22 11. ClassId() reads the same layout back, so the two must change together.
  std::string payload(16, '\0');
  for (int i = 0; i < 4; ++i)
    payload[i] = static_cast<char>((pClassId.Data1 >> (8 * i)) & 0xFF);
  for (int i = 0; i < 2; ++i) {
    payload[4 + i] = static_cast<char>((pClassId.Data2 >> (8 * i)) & 0xFF);
    payload[6 + i] = static_cast<char>((pClassId.Data3 >> (8 * i)) & 0xFF);
  }
  for (int i = 0; i < 8; ++i)
    payload[8 + i] = static_cast<char>(pClassId.Data4[i]);
  return {TItemIdKind::idkVirtualFolder, std::move(payload)};
}

TGuid TItemId::ClassId() const {
  // Other kinds and payloads of a wrong length give the zero class id instead of an error, so this
  // can be called before the id has been checked.
  if (Kind != TItemIdKind::idkVirtualFolder || Payload.size() != 16)
    return {};
  auto byte = [this](int pIndex) {
    // The step through uint8_t matters where char is signed: a byte 0xE0 would otherwise widen to
    // 0xFFFFFFE0 and overwrite the higher bytes when the parts are joined.
    return static_cast<uint32_t>(static_cast<uint8_t>(Payload[pIndex]));
  };
  TGuid guid;
  guid.Data1 = byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
  guid.Data2 = static_cast<uint16_t>(byte(4) | (byte(5) << 8));
  guid.Data3 = static_cast<uint16_t>(byte(6) | (byte(7) << 8));
  for (int i = 0; i < 8; ++i)
    guid.Data4[i] = static_cast<uint8_t>(byte(8 + i));
  return guid;
}

namespace {

// The serialized size is a 16-bit number that counts itself (two bytes) and the kind (one byte),
// which leaves 65535 - 3 = 65532 bytes for the payload.
constexpr size_t cMaxPayload = 65535 - 3;

// The root "/" passes, while "/a/" does not: a place must have one spelling, because ids are
// compared by their bytes.
bool IsAbsoluteNative(std::string_view pPath) {
  return !pPath.empty() && pPath.front() == '/' && pPath.find('\0') == std::string_view::npos &&
         (pPath.size() == 1 || pPath.back() != '/');
}

// Checks one id by itself and returns the reason it is refused, or an empty text when it is well
// formed. Whether it may stand where it does is for MayFollow.
std::string CheckPayload(const TItemId& pId) {
  if (pId.Payload.size() > cMaxPayload)
    return "a payload of more than 65532 bytes";
  switch (pId.Kind) {
  case TItemIdKind::idkVirtualFolder:
    if (pId.Payload.size() != 16)
      return "a virtual folder whose class id is not 16 bytes";
    return {};
  case TItemIdKind::idkDrive:
  case TItemIdKind::idkVDiskRoot:
    if (!IsAbsoluteNative(pId.Payload))
      return "a path that is not absolute or ends with \"/\"";
    // A drive may be mounted at "/", but an image is a file and the root cannot be one.
    if (pId.Kind == TItemIdKind::idkVDiskRoot && pId.Payload == "/")
      return "an image path \"/\"";
    return {};
  case TItemIdKind::idkEntry:
    // The name becomes one element of a path, so it must not be able to climb or add levels. The
    // view is given its length of 2 because a plain literal would end at the NUL and leave that
    // character untested.
    if (pId.Payload.empty() || pId.Payload == "." || pId.Payload == ".." ||
        pId.Payload.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
      return "a name that is empty, \".\", \"..\" or holds \"/\" or NUL";
    return {};
  case TItemIdKind::idkRemoteRoot: {
    const size_t colon = pId.Payload.find("://");
    if (colon == std::string::npos || colon < 2 || colon + 3 >= pId.Payload.size() ||
        pId.Payload.find_first_of(std::string_view("/?#\0", 4), colon + 3) != std::string::npos ||
        LowerCase(pId.Payload.substr(0, colon)) != pId.Payload.substr(0, colon))
      return "a remote root that is not \"scheme://authority\"";
    return {};
  }
  case TItemIdKind::idkSearch:
    if (pId.Payload.empty())
      return "an empty search query";
    return {};
  }
  return fmt::format("the unknown kind 0x{:02X}", static_cast<unsigned>(pId.Kind));
}

bool IsVirtual(const TItemId& pId, const TGuid& pClassId) {
  return pId.Kind == TItemIdKind::idkVirtualFolder && pId.ClassId() == pClassId;
}

// Whether pChild may follow pParent (nullptr: the desktop).
bool MayFollow(const TItemId* pParent, const TItemId& pChild) {
  // The desktop has no id of its own: it is the empty list, and a null parent stands for it.
  // Drives, image roots and remote roots cannot start an absolute list; they need their virtual
  // folder before them.
  if (!pParent)
    return pChild.Kind == TItemIdKind::idkVirtualFolder || pChild.Kind == TItemIdKind::idkEntry ||
           pChild.Kind == TItemIdKind::idkSearch;
  switch (pParent->Kind) {
  case TItemIdKind::idkVirtualFolder: {
    const TGuid classId = pParent->ClassId();
    if (classId == TShellClassIds::Computer)
      return pChild.Kind == TItemIdKind::idkDrive || pChild.Kind == TItemIdKind::idkVDiskRoot;
    if (classId == TShellClassIds::Network)
      return pChild.Kind == TItemIdKind::idkRemoteRoot;
    if (classId == TShellClassIds::RecycleBin)
      return pChild.Kind == TItemIdKind::idkEntry;
    // Virtual folders other than the three above are leaves as far as ids go: nothing may be
    // appended to them.
    return false;
  }
  case TItemIdKind::idkDrive:
  case TItemIdKind::idkEntry:
  case TItemIdKind::idkVDiskRoot:
  case TItemIdKind::idkRemoteRoot:
    // Whatever holds files is followed by plain names, one id for a level, so a deeper path is a
    // run of idkEntry ids.
    return pChild.Kind == TItemIdKind::idkEntry;
  case TItemIdKind::idkSearch:
    return false;
  }
  return false;
}

// Returns an empty text for a good list, otherwise the first bad id with its position counted from
// 1. With pAbsolute false the first id is not tested against the desktop, which lets a relative
// list begin with, say, a drive; the later ids must still fit their predecessors.
std::string CheckIds(const TItemIds& pIds, bool pAbsolute) {
  for (size_t i = 0; i < pIds.size(); ++i) {
    std::string reason = CheckPayload(pIds[i]);
    if (reason.empty() && (pAbsolute || i > 0) &&
        !MayFollow(i == 0 ? nullptr : &pIds[i - 1], pIds[i]))
      reason = fmt::format("an id of kind {} where it cannot stand", EnumIdentifier(pIds[i].Kind));
    if (!reason.empty())
      return fmt::format("id {}: {}", i + 1, reason);
  }
  return {};
}

// The one way damaged ids are reported, both for bytes that cannot be split and for ids that break
// the rules, so callers see ERROR_INVALID_DATA in either case.
[[noreturn]] void RaiseDamaged(std::string_view pReason) {
  throw EVistrelErrorHelper::Create(ERROR_INVALID_DATA,
                                    fmt::format("Item id list data is damaged: {}.", pReason));
}

} // namespace

std::string CheckItemIds(const TItemIds& pIds) {
  return CheckIds(pIds, true);
}

// Accepts relative lists too, since the first id is not tested against the desktop. The ids are
// checked before writing, which also guarantees that the sizes fit into 16 bits.
std::string ItemIdsToBytes(const TItemIds& pIds) {
  std::string reason = CheckIds(pIds, false);
  if (!reason.empty())
    throw EInvalidArgumentValue("pIds", "", reason);
  std::string bytes;
  for (const TItemId& id : pIds) {
    // The size counts the two size bytes and the kind byte. An entry "ab" is written as 05 00, its
    // kind, then "a" and "b".
    const size_t size = id.Payload.size() + 3;
    bytes += static_cast<char>(size & 0xFF);
    bytes += static_cast<char>((size >> 8) & 0xFF);
    bytes += static_cast<char>(id.Kind);
    bytes += id.Payload;
  }
  // A zero size closes the list; the desktop, having no ids, is these two bytes alone.
  bytes.append(2, '\0');
  return bytes;
}

namespace {

// Reads the form ItemIdsToBytes writes. The input may be damaged, so lengths are tested before
// they are used; pos stays at or below the size of pBytes, which keeps the unsigned subtractions
// from wrapping.
TItemIds ReadIds(std::string_view pBytes, bool pAbsolute) {
  TItemIds ids;
  size_t pos = 0;
  for (;;) {
    if (pBytes.size() - pos < 2)
      RaiseDamaged(fmt::format("the list ends at byte {} without its closing zero size", pos));
    const size_t size = static_cast<uint8_t>(pBytes[pos]) |
                        (static_cast<size_t>(static_cast<uint8_t>(pBytes[pos + 1])) << 8);
    if (size == 0) {
      // The closing size must be the last two bytes. Accepting more would let two different byte
      // strings stand for one list.
      if (pos + 2 != pBytes.size())
        RaiseDamaged(fmt::format("{} bytes follow the closing zero size", pBytes.size() - pos - 2));
      break;
    }
    // A size below 3 cannot cover its own header: size - 3 below would wrap to a huge length.
    if (size < 3)
      RaiseDamaged(fmt::format("the id at byte {} has the size {}", pos, size));
    if (size > pBytes.size() - pos)
      RaiseDamaged(fmt::format("the id at byte {} has the size {} but only {} bytes follow", pos,
                               size, pBytes.size() - pos));
    TItemId id;
    // The kind byte is taken over unchecked here; CheckIds after the loop refuses values that are
    // no known kind.
    id.Kind = static_cast<TItemIdKind>(static_cast<uint8_t>(pBytes[pos + 2]));
    id.Payload.assign(pBytes.substr(pos + 3, size - 3));
    ids.push_back(std::move(id));
    pos += size;
  }
  const std::string reason = CheckIds(ids, pAbsolute);
  if (!reason.empty())
    RaiseDamaged(reason);
  return ids;
}

} // namespace

TItemIds BytesToItemIds(std::string_view pBytes) {
  return ReadIds(pBytes, true);
}

// --- The command handler ------------------------------------------------------------

namespace {
// The lock and the handler live in function statics, so they are initialized at first use and can
// be reached from the initializers of other source files.
std::mutex& HandlerLock() {
  static std::mutex sLock;
  return sLock;
}
std::shared_ptr<IItemCommandHandler>& Handler() {
  static std::shared_ptr<IItemCommandHandler> sHandler; // Guarded by HandlerLock().
  return sHandler;
}
} // namespace

void SetItemCommandHandler(std::shared_ptr<IItemCommandHandler> pHandler) {
  std::lock_guard lock(HandlerLock());
  Handler() = std::move(pHandler);
}

// Returns a shared copy, so the handler stays alive for a caller that is still using it when
// another one is set, and it is called without the lock.
std::shared_ptr<IItemCommandHandler> GetItemCommandHandler() {
  std::lock_guard lock(HandlerLock());
  return Handler();
}

// --- TVellItemIdList: construction ------------------------------------------------------

namespace {

// The text an item keeps: a trailing separator goes unless the text is a
// root of at most three characters.
std::string ItemText(std::string_view pPath) {
  std::string text(pPath);
  // "/home/" becomes "/home", while "C:\" has three characters and stays as it is. The second
  // branch covers short native paths: "/a/" becomes "/a", and "/" is left alone. One separator is
  // removed, not a run of them.
  if (text.size() > 3 && (text.back() == '/' || text.back() == '\\'))
    text.pop_back();
  else if (text.size() > 1 && text.size() <= 3 && text.back() == '/' && text.front() == '/')
    text.pop_back();
  return text;
}

bool IsNativeText(std::string_view pText) {
  return !pText.empty() && pText.front() == '/';
}

// Passes the list through or throws, so that constructors can check it inside an initializer
// before the item exists.
TItemIds CheckedIds(TItemIds pIds, bool pRelative) {
  const std::string reason = CheckIds(pIds, !pRelative);
  if (!reason.empty())
    RaiseDamaged(reason);
  return pIds;
}

} // namespace

// Throws for ids that break the order rules, so an item built this way holds a list that starts at
// the desktop. Whether the place exists is not tested.
TVellItemIdList::TVellItemIdList(TItemIds pIds)
    : fIds(std::make_shared<const TItemIds>(CheckedIds(std::move(pIds), false))), fResolved(true) {}

// The empty text stands for the computer folder and "\\*" for the network folder, and both are
// resolved at once. Other text is kept and turned into ids by Resolved() at first need, so
// building an item from a path does not touch the file system.
TVellItemIdList::TVellItemIdList(std::string_view pPath) {
  if (pPath.empty()) {
    fIds = std::make_shared<const TItemIds>(
        TItemIds{TItemId::VirtualFolder(TShellClassIds::Computer)});
    fResolved = true;
  } else if (pPath == "\\\\*") {
    fIds =
        std::make_shared<const TItemIds>(TItemIds{TItemId::VirtualFolder(TShellClassIds::Network)});
    fResolved = true;
  } else {
    fText = ItemText(pPath);
  }
}

// An item has three states: not resolved, resolved with ids, and resolved without ids, which means
// invalid. Passing true for pInvalid therefore marks the item as resolved while fIds is still
// null.
TVellItemIdList::TVellItemIdList(TUnresolved, std::string pText, bool pInvalid)
    : fResolved(pInvalid), fText(std::move(pText)) {}

std::shared_ptr<TVellItemIdList> TVellItemIdList::CreateInvalid(std::string_view pText) {
  return std::shared_ptr<TVellItemIdList>(
      new TVellItemIdList(TUnresolved{}, std::string(pText), true));
}

// Builds the ids from the path's text without asking whether the place exists, unlike an item made
// from text, which Resolved() finds invalid when its place is missing. Text that is not an
// absolute native path gives an invalid item, not an exception.
std::shared_ptr<TVellItemIdList> TVellItemIdList::CreateSimpleIdList(std::string_view pPath) {
  const std::string text = ItemText(pPath);
  if (!IsNativeText(text) || text.find('\0') != std::string::npos)
    return CreateInvalid(text);
  auto item = std::make_shared<TVellItemIdList>(detail::IdsFromNativePath(text));
  item->fText = text;
  return item;
}

// Throws for damaged bytes. The ids are checked a second time by the constructor, which does not
// know where they come from.
std::shared_ptr<TVellItemIdList> TVellItemIdList::LoadFromBytes(std::string_view pBytes) {
  return std::make_shared<TVellItemIdList>(BytesToItemIds(pBytes));
}

// A single shared item stands for "nothing", so callers get an item they can ask instead of a null
// pointer. It is invalid and has an empty text.
TItemIdListPtr TVellItemIdList::NullItemIdList() {
  static const TItemIdListPtr sNull = CreateInvalid("");
  return sNull;
}

TItemIdListPtr TVellItemIdList::Self() {
  return SharedSelf<TVellItemIdList>();
}

void TVellItemIdList::SetSpecialFolderValue(TVellShellFolder pValue) {
  std::lock_guard lock(fLock);
  fSpecialFolder = pValue;
}

// --- Resolution ------------------------------------------------------------------------

std::shared_ptr<const TItemIds> TVellItemIdList::Resolved() {
  // Resolution runs under the item's lock: a second thread waits for the
  // answer instead of seeing a half-resolved item as invalid.
  std::lock_guard lock(fLock);
  if (fResolved)
    return fIds;
  // Set before the work, so the outcome is final: a path that is missing at first use stays
  // invalid in this item even if it is created later, and a failing lookup is not repeated by
  // later calls.
  fResolved = true;
  if (fText == "-")
    return nullptr;
  std::optional<TItemIds> ids = detail::IdsFromText(fText);
  // The text must give ids that keep the order rules and lead to a place that exists. Otherwise
  // fIds stays null, which marks the item as invalid.
  if (ids && CheckIds(*ids, true).empty() && detail::LocationExists(detail::Describe(*ids)))
    fIds = std::make_shared<const TItemIds>(std::move(*ids));
  return fIds;
}

// Whatever was derived from the old ids goes together with them: the bytes, the path and the
// special folder. fText becomes "-", the mark for "no text", so the old path cannot reappear in
// messages. The ids are not checked here; the caller must pass a well-formed list. Readers that
// hold the old shared list keep it unchanged.
void TVellItemIdList::ReplaceIds(TItemIds pIds) {
  std::lock_guard lock(fLock);
  fIds = std::make_shared<const TItemIds>(std::move(pIds));
  fBytes.reset();
  fResolved = true;
  fText = "-";
  fPath.reset();
  fSpecialFolder = TVellShellFolder::SF_INVALID;
}

std::shared_ptr<const std::string> TVellItemIdList::WindowsPointer() {
  std::shared_ptr<const TItemIds> ids = Resolved();
  if (!ids)
    return nullptr;
  // Resolved() takes fLock itself, so the methods here call it before they take the lock. The
  // bytes are made on the first call and kept.
  std::lock_guard lock(fLock);
  if (!fBytes)
    fBytes = std::make_shared<const std::string>(ItemIdsToBytes(*ids));
  return fBytes;
}

// An invalid item gives the empty list, which is also the desktop's list. Callers that must tell
// them apart ask IsInvalid() first.
TItemIds TVellItemIdList::Ids() {
  std::shared_ptr<const TItemIds> ids = Resolved();
  return ids ? *ids : TItemIds();
}

std::string TVellItemIdList::SaveToBytes() {
  std::shared_ptr<const std::string> bytes = WindowsPointer();
  // There are no bytes for an invalid item, and writing an empty list would turn it into the
  // desktop when read back, so it throws and names the kept text if there is one.
  if (!bytes) {
    std::lock_guard lock(fLock);
    throw EVistrelErrorHelper::Create(ERROR_FILE_NOT_FOUND, fText == "-" ? "" : fText);
  }
  return *bytes;
}

// Looks at the state without changing it, while IsInvalid() forces the resolution and may reach
// the file system.
bool TVellItemIdList::IsResolved() {
  std::lock_guard lock(fLock);
  return fResolved;
}

bool TVellItemIdList::IsInvalid() {
  return Resolved() == nullptr;
}

// The desktop and an invalid item both have the depth 0.
int32_t TVellItemIdList::Depth() {
  std::shared_ptr<const TItemIds> ids = Resolved();
  return ids ? static_cast<int32_t>(ids->size()) : 0;
}

// --- Structure -----------------------------------------------------------------------

TItemIdListPtr TVellItemIdList::Concat(const TItemIdListPtr& pItemIdList2) {
  if (!pItemIdList2)
    return Self();
  std::shared_ptr<const TItemIds> ids = Resolved();
  // Either side being invalid makes the result invalid, with this item's path kept as its text.
  if (!ids || pItemIdList2->IsInvalid())
    return CreateInvalid(DisplayPath());
  TItemIds combined = *ids;
  for (TItemId& id : pItemIdList2->Ids())
    combined.push_back(std::move(id));
  // The constructor checks the joined list as an absolute one, so appending a second list that
  // cannot stand there throws: a drive below a folder, for example.
  return std::make_shared<TVellItemIdList>(std::move(combined));
}

TItemIdListPtr TVellItemIdList::GetStartItemIdList(int32_t pFragments) {
  if (pFragments < 0)
    throw EInvalidArgumentValue("TVellItemIdList.GetStartItemIdList: The paramter pFragments must "
                                "be greater or equal 0.");
  std::shared_ptr<const TItemIds> ids = Resolved();
  if (!ids)
    return CreateInvalid(DisplayPath());
  // More fragments than there are ids give the whole list: with 3 ids and pFragments 5 the count
  // is 3. Zero gives the desktop.
  const size_t count = std::min(ids->size(), static_cast<size_t>(pFragments));
  return std::make_shared<TVellItemIdList>(TItemIds(ids->begin(), ids->begin() + count));
}

// Throws for an invalid item and for the desktop, which has no parent, so callers test Depth()
// first. An item with one id has the desktop as its parent.
TItemIdListPtr TVellItemIdList::GetParent() {
  std::shared_ptr<const TItemIds> ids = Resolved();
  if (!ids)
    throw EVistrelErrorHelper::CreateWithDebugInfo(
        "Could not get the parent ItemIdList for invalid ItemIdList: ",
        GetInfo(TItemIdListInfoLevel::Normal));
  if (ids->empty())
    throw EVistrelErrorHelper::CreateWithDebugInfo("Could not get the parent ItemIdList for: ",
                                                   GetInfo(TItemIdListInfoLevel::Normal));
  return std::make_shared<TVellItemIdList>(TItemIds(ids->begin(), ids->end() - 1));
}

// The public constructor demands a list that starts at the desktop, so a relative item is made as
// an invalid one and then given its ids. No lock is needed, because nobody else has the item yet.
std::shared_ptr<TVellItemIdList> TVellItemIdList::CreateRelative(TItemIds pIds) {
  auto item = std::shared_ptr<TVellItemIdList>(new TVellItemIdList(TUnresolved{}, "-", true));
  item->fIds = std::make_shared<const TItemIds>(CheckedIds(std::move(pIds), true));
  return item;
}

TItemIdListPtr TVellItemIdList::GetLastPart() {
  std::shared_ptr<const TItemIds> ids = Resolved();
  // The desktop has no last id, so it gives an invalid item just as an invalid one does.
  if (!ids || ids->empty())
    return CreateInvalid({});
  return CreateRelative(TItemIds{ids->back()});
}

namespace {

// Orders by kind, then by the payload's bytes, at the first id that differs. If one list is the
// start of the other the shorter one comes first, so a parent sorts before what lies below it.
int CompareIds(const TItemIds& pA, const TItemIds& pB) {
  const size_t common = std::min(pA.size(), pB.size());
  for (size_t i = 0; i < common; ++i) {
    if (pA[i].Kind != pB[i].Kind)
      return pA[i].Kind < pB[i].Kind ? -1 : 1;
    const int byBytes = pA[i].Payload.compare(pB[i].Payload);
    if (byBytes != 0)
      return byBytes < 0 ? -1 : 1;
  }
  if (pA.size() == pB.size())
    return 0;
  return pA.size() < pB.size() ? -1 : 1;
}

// The length test keeps a path from being below itself. The separator test keeps "/a" from being
// the parent of "/ab": the character at index 2 is "b", not "/". A parent that ends with "/", such
// as the root, needs no further separator.
bool IsBelowPath(std::string_view pParent, std::string_view pChild) {
  if (pParent.empty() || pChild.size() <= pParent.size() || !pChild.starts_with(pParent))
    return false;
  return pParent.back() == '/' || pChild[pParent.size()] == '/';
}

} // namespace

int32_t TVellItemIdList::CompareTo(const TItemIdListPtr& pItemIdList2,
                                   TItemIdListComparison pComparison) {
  // A missing item sorts after this one.
  if (!pItemIdList2)
    return -1;
  if (pItemIdList2.get() == static_cast<IItemIdList*>(this))
    return 0;
  std::shared_ptr<const TItemIds> ids = Resolved();
  const bool otherInvalid = pItemIdList2->IsInvalid();
  // Invalid items sort before valid ones, and two invalid ones are ordered by the text they show,
  // so a list that holds such items still gets a definite order.
  if (!ids || otherInvalid) {
    if (!ids && otherInvalid)
      return DisplayPath().compare(pItemIdList2->DisplayPath()) < 0 ? -1
             : DisplayPath() == pItemIdList2->DisplayPath()         ? 0
                                                                    : 1;
    return ids ? 1 : -1;
  }
  const TItemIds other = pItemIdList2->Ids();
  // Different id lists can lead to one path, so for the display comparison the paths decide when
  // both items have one. The desktop, an empty list, is left out here and compared by its ids.
  if (pComparison == TItemIdListComparison::ilcDisplay && !ids->empty() && !other.empty()) {
    const std::string path = Path();
    const std::string otherPath = pItemIdList2->Path();
    if (!path.empty() && !otherPath.empty()) {
      if (SamePath(path, otherPath))
        return 0;
      return path < otherPath ? -1 : 1;
    }
  }
  return CompareIds(*ids, other);
}

bool TVellItemIdList::Equals(const TItemIdListPtr& pItemIdList2,
                             TItemIdListComparison pComparison) {
  if (!pItemIdList2)
    return false;
  if (pItemIdList2.get() == static_cast<IItemIdList*>(this))
    return true;
  // Compared exactly, lists of different length cannot be equal, which saves the comparison of
  // their ids.
  if (pComparison == TItemIdListComparison::ilcExact && Depth() != pItemIdList2->Depth())
    return false;
  return CompareTo(pItemIdList2, pComparison) == 0;
}

bool TVellItemIdList::IsParentOf(const TItemIdListPtr& pChildItemIdList, bool pAcceptsEquals,
                                 TItemIdListComparison pComparisonType) {
  if (!pChildItemIdList)
    return false;
  std::shared_ptr<const TItemIds> ids = Resolved();
  // The ids answer first: this item is a parent when its list is the start of the child's. The
  // desktop's empty list is the start of every valid list, so it counts as a parent of each item
  // below it. A full match of equal length counts if pAcceptsEquals allows it, and no path is
  // asked then.
  if (ids && !pChildItemIdList->IsInvalid()) {
    const TItemIds child = pChildItemIdList->Ids();
    if (child.size() >= ids->size() && std::equal(ids->begin(), ids->end(), child.begin()))
      return child.size() > ids->size() || pAcceptsEquals;
  }
  // An exact comparison ends with the ids. Otherwise the paths may still show the relation, for a
  // place reached by another way or for an item that is invalid.
  if (pComparisonType == TItemIdListComparison::ilcExact)
    return false;
  const std::string path = Path();
  if (path.empty())
    return false;
  const std::string childPath = pChildItemIdList->Path();
  // The trailing separator is removed so that both spellings of a parent path reach the boundary
  // test of IsBelowPath in the same form.
  return IsBelowPath(RemoveTrailingSeparator(path), childPath) ||
         (pAcceptsEquals && SamePath(path, childPath));
}

// --- Paths and names -------------------------------------------------------------------

std::string TVellItemIdList::Path() {
  {
    std::lock_guard lock(fLock);
    if (!fResolved && IsNativeText(fText))
      return fText; // an item made from a path answers without resolving
  }
  std::shared_ptr<const TItemIds> ids = Resolved();
  std::lock_guard lock(fLock);
  // An invalid item still gives the text it was made from, so a missing path can be shown in a
  // message. A result that is not empty therefore does not prove that the place exists.
  if (!ids)
    return fText == "-" ? std::string() : fText;
  // Kept until Reload() or ReplaceIds() drops it.
  if (!fPath)
    fPath = detail::Describe(*ids).Path;
  return *fPath;
}

std::string TVellItemIdList::DisplayName(TItemIdListDisplayNameFormat pDisplayFormat) {
  using F = TItemIdListDisplayNameFormat;
  std::shared_ptr<const TItemIds> ids = Resolved();
  // An invalid item has no names, but the two path formats fall back to its text through Path().
  if (!ids)
    return pDisplayFormat == F::dnfPath || pDisplayFormat == F::dnfPreferPhysical ? Path()
                                                                                  : std::string();
  const TLocation location = detail::Describe(*ids);
  switch (pDisplayFormat) {
  case F::dnfNormal:
  case F::dnfInFolder:
  case F::dnfRelativeForAddressBar:
    return detail::LastIdName(*ids, F::dnfNormal);
  case F::dnfRelativeParsing:
    return detail::LastIdName(*ids, F::dnfRelativeParsing);
  case F::dnfAbsoluteParsing:
    return detail::AbsoluteParsingName(*ids, location);
  case F::dnfPhysicalPath:
    // Gives a path only for places that the file system calls can open. Image roots, remote places
    // and virtual folders give an empty text even though Path() may have one for them.
    switch (location.Kind) {
    case TLocationKind::lkDesktop:
    case TLocationKind::lkDrive:
    case TLocationKind::lkFileSystem:
    case TLocationKind::lkTrashEntry:
      return location.Path;
    default:
      return {};
    }
  case F::dnfPath: {
    // Falls back step by step: the path, then the URL of a remote place, then the plain name. A
    // virtual folder without either still gets a text.
    std::string path = Path();
    if (!path.empty())
      return path;
    if (!location.Url.empty())
      return location.Url;
    return detail::LastIdName(*ids, F::dnfNormal);
  }
  case F::dnfForExplorer: {
    std::string result;
    // Joins the names of the levels below the desktop with "\". A class id ("::{...") and a USB
    // device path keep their parsing form, and the other elements are replaced by the name shown
    // to the user.
    for (size_t n = 1; n <= ids->size(); ++n) {
      const TItemIds start(ids->begin(), ids->begin() + n);
      std::string element = detail::LastIdName(start, F::dnfRelativeParsing);
      if (!element.starts_with("::{") && !StartsWithText(element, "\\\\?\\usb#vid"))
        element = detail::LastIdName(start, F::dnfNormal);
      if (!result.empty())
        result += '\\';
      result += element;
    }
    return result;
  }
  case F::dnfPreferPhysical: {
    std::string path = Path();
    // The recursion ends after one step, because dnfPath does not come back to this case.
    return path.empty() ? DisplayName(F::dnfPath) : path;
  }
  }
  return {};
}

std::string TVellItemIdList::Name() {
  std::shared_ptr<const TItemIds> ids = Resolved();
  const std::string path = Path();
  if (!path.empty()) {
    if (ids) {
      // A drive or image root is named by its whole path: the last element of its mount point or
      // image path would not tell the user which one it is.
      const TLocationKind kind = detail::Describe(*ids).Kind;
      if (kind == TLocationKind::lkDrive || kind == TLocationKind::lkVDiskRoot)
        return path;
    }
    if (path == "/")
      return path;
    // In a native or image path "\" is an ordinary character of a name: "/home/a\b" has the name
    // "a\b". In other texts both separators count, so "C:\x\y.txt" gives "y.txt".
    const size_t slash = path.find_last_of(IsNativeText(path) || IsVDiskPath(path) ? "/" : "\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }
  return ids ? detail::LastIdName(*ids, TItemIdListDisplayNameFormat::dnfRelativeParsing)
             : std::string();
}

std::string TVellItemIdList::DisplayPath() {
  std::string name = DisplayName(TItemIdListDisplayNameFormat::dnfPreferPhysical);
  if (name.empty()) {
    std::lock_guard lock(fLock);
    // Texts of one character are not worth showing, and "-" is the mark for "no text".
    if (fText != "-" && fText.size() > 1)
      return fText;
  }
  return name;
}

TItemIdListPtr TVellItemIdList::LinkTarget() {
  // A link whose target cannot be found gives the link itself, so the result can be used without a
  // null test.
  if (HasAttributes(SFGAO_LINK))
    if (TItemIdListPtr target = TShellLinkHelper::Resolve(Self()))
      return target;
  return Self();
}

// --- Kinds and attributes -------------------------------------------------------------------

bool TVellItemIdList::IsFolder() {
  return HasAttributes(SFGAO_FOLDER);
}

bool TVellItemIdList::IsAbsolute() {
  // A list of one id may be the relative piece GetLastPart() makes, so its special folder decides.
  // Lists of any other length count as absolute, the desktop's empty one included.
  if (Depth() != 1)
    return true;
  const TVellShellFolder folder = SpecialFolder();
  return folder != TVellShellFolder::SF_FILESYSTEMFOLDER && folder != TVellShellFolder::SF_UNKNOWN;
}

bool TVellItemIdList::IsSlow() {
  std::shared_ptr<const TItemIds> ids = Resolved();
  if (!ids)
    return false;
  const TLocation location = detail::Describe(*ids);
  // Network places and searches count as slow by their kind, without touching them. A drive is
  // asked whether its path lies on a network mount.
  switch (location.Kind) {
  case TLocationKind::lkNetwork:
  case TLocationKind::lkRemoteRoot:
  case TLocationKind::lkRemoteEntry:
  case TLocationKind::lkSearch:
    return true;
  case TLocationKind::lkDrive:
    return IsNetworkPath(location.Path);
  default:
    return false;
  }
}

uint32_t TVellItemIdList::GetAttributes(uint32_t pAttributes) {
  std::shared_ptr<const TItemIds> ids = Resolved();
  if (!ids)
    return 0;
  return detail::LocationAttributes(*ids, detail::Describe(*ids), pAttributes);
}

// True when at least one of the asked bits is set, not when all are. Code that needs several bits
// together must test the result of GetAttributes().
bool TVellItemIdList::HasAttributes(uint32_t pAttributes) {
  std::shared_ptr<const TItemIds> ids = Resolved();
  if (!ids)
    return false;
  const TLocation location = detail::Describe(*ids);
  // SFGAO_BROWSABLE is answered here as "a folder that is not in the trash". The comparison is
  // exact, so this holds only when the bit is asked for by itself.
  if (pAttributes == SFGAO_BROWSABLE)
    return location.Kind != TLocationKind::lkTrashEntry &&
           detail::LocationAttributes(*ids, location, SFGAO_FOLDER) != 0;
  return detail::LocationAttributes(*ids, location, pAttributes) != 0;
}

// Drops what depends on the state of the file system and keeps the ids, and with them the bytes
// made from them. False means the place is gone; the kept values are left alone then.
bool TVellItemIdList::Reload() {
  std::shared_ptr<const TItemIds> ids = Resolved();
  if (!ids || !detail::LocationExists(detail::Describe(*ids)))
    return false;
  std::lock_guard lock(fLock);
  fPath.reset();
  fSpecialFolder = TVellShellFolder::SF_INVALID;
  return true;
}

// --- Properties -------------------------------------------------------------------------

namespace {

// Guards the calls that hand a location's path to the system. Image roots are not among them,
// since their path carries a prefix the system does not know.
bool HasFileSystemPath(TLocationKind pKind) {
  return pKind == TLocationKind::lkDesktop || pKind == TLocationKind::lkDrive ||
         pKind == TLocationKind::lkFileSystem || pKind == TLocationKind::lkTrashEntry;
}

std::string ExtensionOf(std::string_view pName) {
  const size_t dot = pName.rfind('.');
  // A dot at the start marks a hidden file, so ".profile" has no extension. "a.tar.gz" gives
  // ".gz".
  if (dot == std::string_view::npos || dot == 0)
    return {};
  return std::string(pName.substr(dot));
}

} // namespace

TShellPropertyValue TVellItemIdList::GetPropertyValue(const TShellColumnId& pShellColumnId) {
  using C = TShellColumns;
  // The questions are ordered by what they cost and need: names first, which work for every valid
  // item, then images that are not mounted, then what needs a status of the file, and last the
  // volume figures of a drive. A column that does not apply gives an empty value, not an error.
  std::shared_ptr<const TItemIds> ids = Resolved();
  if (!ids)
    return {};
  const TLocation location = detail::Describe(*ids);
  if (pShellColumnId == C::Name())
    return TShellPropertyValue::FromString(DisplayName(TItemIdListDisplayNameFormat::dnfInFolder));
  if (pShellColumnId == C::Path())
    return TShellPropertyValue::FromString(
        DisplayName(TItemIdListDisplayNameFormat::dnfAbsoluteParsing));
  if (pShellColumnId == C::ParentFolder()) {
    // GetParent() throws for the desktop, so it must be ruled out before the call.
    if (ids->empty())
      return {};
    return TShellPropertyValue::FromString(GetParent()->DisplayPath());
  }
  if (location.Kind == TLocationKind::lkVDiskRoot &&
      (pShellColumnId == C::FreeSize() || pShellColumnId == C::FullCapacity() ||
       pShellColumnId == C::FileSystem())) {
    // An image that is not mounted: its figures come from its own boot
    // sector and cluster bitmap, as a mount of it would report them.
    const std::string_view image = std::string_view(location.Path).substr(cVDiskPrefix.size());
    // Opening the image as an NTFS volume and reading its data is the test: if both succeed the
    // answer is "NTFS", and otherwise it is left empty.
    if (pShellColumnId == C::FileSystem()) {
      TLastError error;
      const std::unique_ptr<TNtfsVolume> volume = TNtfsVolume::Open(image, error);
      TNtfsVolumeData data;
      return volume && volume->GetNtfsVolumeData(data) == ERROR_SUCCESS
                 ? TShellPropertyValue::FromString("NTFS")
                 : TShellPropertyValue();
    }
    uint64_t total = 0, free = 0;
    if (GetNtfsVolumeSpace(image, total, free) != ERROR_SUCCESS)
      return {};
    return TShellPropertyValue::FromUInt64(pShellColumnId == C::FreeSize() ? free : total);
  }
  // From here on the path is handed to the file system, so places without a real path stop here.
  if (!HasFileSystemPath(location.Kind))
    return {};
  TFileStatus status;
  if (GetFileStatus(location.Path, false, status).Failed())
    return {};
  // A symbolic link reports itself, not what it points to, so the attributes decide whether it is
  // shown as a folder. It then has no size and no extension, like a folder.
  const bool folder = status.IsDirectory() ||
                      (status.IsSymbolicLink() && (GetAttributes(SFGAO_FOLDER) & SFGAO_FOLDER));
  if (pShellColumnId == C::Size())
    return folder ? TShellPropertyValue() : TShellPropertyValue::FromUInt64(status.Size);
  if (pShellColumnId == C::WriteTime() || pShellColumnId == C::ItemDate())
    return TShellPropertyValue::FromFileTime(TVellFileTime(status.LastWrite));
  if (pShellColumnId == C::AccessTime())
    return TShellPropertyValue::FromFileTime(TVellFileTime(status.LastAccess));
  // Not every file system records a creation time; without one the value stays empty.
  if (pShellColumnId == C::CreateTime())
    return status.Creation ? TShellPropertyValue::FromFileTime(TVellFileTime(*status.Creation))
                           : TShellPropertyValue();
  if (pShellColumnId == C::Attributes())
    return TShellPropertyValue::FromUInt32(status.Attributes);
  if (pShellColumnId == C::ElementType())
    return TShellPropertyValue::FromString(TShellItemTypes::ContentType(location.Path));
  if (pShellColumnId == C::StorageType())
    return TShellPropertyValue::FromString(
        GetMimeTypes()->GetComment(TShellItemTypes::ContentType(location.Path)));
  if (pShellColumnId == C::FileExtension())
    return folder ? TShellPropertyValue() : TShellPropertyValue::FromString(ExtensionOf(Name()));
  if (pShellColumnId == C::Owner())
    return TShellPropertyValue::FromString(UserNameOfUid(status.Owner));
  if (pShellColumnId == C::ShortcutTarget()) {
    std::optional<TShellLink> link = TShellLinkHelper::GetShellLink(location.Path);
    return link ? TShellPropertyValue::FromString(link->Target) : TShellPropertyValue();
  }
  // Volume figures are given for a drive, not for the folders on it.
  if (location.Kind == TLocationKind::lkDrive &&
      (pShellColumnId == C::FreeSize() || pShellColumnId == C::FullCapacity() ||
       pShellColumnId == C::FileSystem())) {
    TVolumeInformation volume;
    if (GetVolumeInformationOfPath(location.Path, volume).Failed())
      return {};
    if (pShellColumnId == C::FreeSize())
      return TShellPropertyValue::FromUInt64(volume.FreeBytes);
    if (pShellColumnId == C::FullCapacity())
      return TShellPropertyValue::FromUInt64(volume.TotalBytes);
    return TShellPropertyValue::FromString(volume.FileSystemName);
  }
  return {};
}

// Columns without text are skipped and leave no empty line. pFirstOnly turns the list into an
// order of preference: the first column that has something to say is the whole answer.
std::string TVellItemIdList::GetShellInformation(const TShellColumnIdArray& pSHColumns,
                                                 bool pFirstOnly) {
  std::string result;
  for (const TShellColumnId& column : pSHColumns) {
    std::string text = GetPropertyValue(column).ToString();
    if (text.empty())
      continue;
    if (pFirstOnly)
      return text;
    if (!result.empty())
      result += "\r\n";
    result += text;
  }
  return result;
}

void TVellItemIdList::SetPropertyValue(const TShellColumnId& pKey,
                                       const TShellPropertyValue& pValue) {
  std::shared_ptr<const TItemIds> ids = Resolved();
  const bool writable = pKey == TShellColumns::WriteTime() || pKey == TShellColumns::AccessTime();
  // Two columns can be written, and only on places with a real path. An invalid item fails the
  // same test, so one error covers each of these cases.
  if (!ids || !writable || !HasFileSystemPath(detail::Describe(*ids).Kind))
    throw EVistrelErrorHelper::Create(ERROR_NOT_SUPPORTED,
                                      TShellColumnIdText::KeyText(pKey) + " " + DisplayPath());
  const TVellFileTime time = TVellFileTime::FromDateTime(pValue.ToLocalDateTime());
  const std::optional<int64_t> value = time.ToInt64();
  // The time that was not asked for is passed as nullopt instead of a value read earlier, which
  // could be out of date by now.
  const TLastError error = pKey == TShellColumns::WriteTime()
                               ? SetFileTimesOfPath(Path(), std::nullopt, value)
                               : SetFileTimesOfPath(Path(), value, std::nullopt);
  if (error.Failed())
    throw EVistrelErrorHelper::Create(error.Code, Path());
  Reload();
}

// Reduces a column to one int64. Texts and empty values have no such number and give
// cNoPlainValue, which callers must treat as "none" and not as a result.
int64_t TVellItemIdList::GetPlainValue(const TShellColumnId& pViewType) {
  const TShellPropertyValue value = GetPropertyValue(pViewType);
  switch (value.VarType()) {
  case TPropertyType::ptFileTime:
    return LocalDateTimeToFileTime(value.ToDateTime()).ToInt64();
  case TPropertyType::ptInt32:
  case TPropertyType::ptUInt32:
  case TPropertyType::ptInt64:
  case TPropertyType::ptBoolean: {
    const TVariant variant = value.ToVariant();
    return VarToInt64Def(variant, cNoPlainValue);
  }
  case TPropertyType::ptUInt64: {
    const TVariant variant = value.ToVariant();
    return VarToInt64Def(variant, cNoPlainValue);
  }
  default:
    return cNoPlainValue;
  }
}

std::string TVellItemIdList::GetFormattedString(const TShellColumnId& pViewType) {
  return GetShellInformation({pViewType}, true);
}

std::string TVellItemIdList::GetInfo(TItemIdListInfoLevel pLevel) {
  std::string info;
  // The state is copied under the lock and read directly instead of through Resolved(), so asking
  // for information does not resolve the item. The names are collected after the lock is released.
  bool resolved;
  std::shared_ptr<const TItemIds> ids;
  {
    std::lock_guard lock(fLock);
    info = "FPath: " + fText + ", fSpecialFolder: " + std::string(EnumIdentifier(fSpecialFolder)) +
           ", ";
    resolved = fResolved;
    ids = fIds;
  }
  info += !resolved ? "Not Resolved yet" : ids ? "Valid" : "Invalid";
  if (pLevel == TItemIdListInfoLevel::Verbose && resolved && ids) {
    // This text is often wanted while another error is being reported, so a failure here becomes
    // part of the text instead of replacing that error.
    try {
      info += fmt::format(", Depth: {}", ids->size());
      std::string names;
      // Starts at 0, so the first name is the desktop's own; a list of two ids gives three names.
      for (size_t n = 0; n <= ids->size(); ++n) {
        if (n > 0)
          names += '\\';
        names += detail::LastIdName(TItemIds(ids->begin(), ids->begin() + n),
                                    TItemIdListDisplayNameFormat::dnfNormal);
      }
      if (!names.empty())
        info += ", " + names;
    } catch (const std::exception& e) {
      info += std::string("Collecting information caused an error: ") + e.what();
    }
  }
  return info;
}

// --- Changing the file system ------------------------------------------------------------

namespace {

// The same rule CheckPayload has for an entry, applied before the file system is changed. Without
// it a name such as "../x" would reach another folder. pWhere only completes the message.
void CheckPlainName(std::string_view pName, std::string_view pWhere) {
  if (pName.empty() || pName == "." || pName == ".." ||
      pName.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
    throw EVistrelErrorHelper::Create(ERROR_INVALID_NAME,
                                      std::string(pName) + " (" + std::string(pWhere) + ")");
}

} // namespace

TItemIdListPtr TVellItemIdList::CreateNewFolder(std::string_view pNewFolderName) {
  std::shared_ptr<const TItemIds> ids = Resolved();
  if (!ids)
    throw EVistrelErrorHelper::Create(ERROR_PATH_NOT_FOUND, DisplayPath());
  const TLocation location = detail::Describe(*ids);
  if (!HasFileSystemPath(location.Kind) || !(GetAttributes(SFGAO_FOLDER) & SFGAO_FOLDER))
    throw EVistrelErrorHelper::Create(ERROR_NOT_SUPPORTED, DisplayPath());
  const std::string base =
      pNewFolderName.empty() ? Translate("New Folder") : std::string(pNewFolderName);
  CheckPlainName(base, location.Path);
  std::string name = base;
  // mkdir itself tells whether the name is free, so there is no gap between a test and the
  // creation in which another program could take it. For the base "New" the tries are "New", "New
  // (1)", "New (2)" and so on up to "New (10000)". Errors other than EEXIST end the loop at once.
  for (int counter = 1;; ++counter) {
    // The root already ends with "/", so a second one is left out.
    const std::string path = location.Path == "/" ? "/" + name : location.Path + "/" + name;
    if (::mkdir(path.c_str(), 0777) == 0)
      break;
    if (errno != EEXIST || counter > 10000)
      throw EVistrelErrorHelper::Create(ErrorFromErrnoForPath(errno, path), path);
    name = fmt::format("{} ({})", base, counter);
  }
  // The new item is this item's list with one more entry, which holds the name that was finally
  // used, counter included.
  TItemIds child = *ids;
  child.push_back(TItemId::Entry(name));
  return std::make_shared<TVellItemIdList>(std::move(child));
}

void TVellItemIdList::Rename(std::string_view pNewName, bool pUpdatePidl) {
  if (!HasAttributes(SFGAO_CANRENAME))
    throw EVistrelErrorHelper::CreateWithDebugInfo("Element cannot be renamed",
                                                   GetInfo(TItemIdListInfoLevel::Normal));
  const std::string oldPath = Path();
  // The new name replaces the last element, so it must be a plain one: a "/" in it would turn the
  // rename into a move.
  CheckPlainName(pNewName, oldPath);
  const size_t slash = oldPath.rfind('/');
  const std::string newPath = oldPath.substr(0, slash + 1) + std::string(pNewName);
  // RENAME_NOREPLACE: a rename never replaces what already has the name.
  if (::renameat2(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newPath.c_str(), RENAME_NOREPLACE) != 0) {
    // Saved at once, because the calls that build the exception may change errno.
    const int error = errno;
    throw EVistrelErrorHelper::Create(
        error == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrnoForPath(error, oldPath), oldPath);
  }
  // Renames this object in place by changing its last id. Without pUpdatePidl it goes on naming
  // the old path. Other items made for the same file are not changed in either case.
  if (pUpdatePidl) {
    TItemIds ids = Ids();
    ids.back().Payload = std::string(pNewName);
    ReplaceIds(std::move(ids));
  }
}

// --- Commands -------------------------------------------------------------------------------

void TVellItemIdList::InvokeCommand(const TShellCommand& pCommand) {
  if (IsInvalid()) {
    std::lock_guard lock(fLock);
    throw EVistrelErrorHelper::Create(ERROR_FILE_NOT_FOUND, fText == "-" ? "" : fText);
  }
  const TShellAction action = pCommand.Action();
  // Commands are settled in three stages: those in this switch are done or refused here, the rest
  // are offered to the installed handler, and what it leaves goes to the desktop if it is a kind
  // of opening. Anything still left is not supported.
  switch (action) {
  case TShellAction::saRename:
    throw ENotSupportedException("saRename not supported. Use Rename instead.");
  case TShellAction::saCreateNewFolder:
    CreateNewFolder(pCommand.Destination);
    return;
  case TShellAction::saBdeUnlock:
    throw EVistrelErrorHelper::Create(ERROR_NOT_SUPPORTED, "saBdeUnlock " + DisplayPath());
  case TShellAction::saOpenCommandPrompt: {
    // For a file the folder around it is used. Depth() is tested because GetParent() throws for
    // the desktop.
    std::string folder = IsFolder() ? Path() : (Depth() > 0 ? GetParent()->Path() : std::string());
    if (folder.empty() || !IsNativeText(folder))
      throw EVistrelError("Only for file system objects a command promnpt can be opened.");
    // An absolute program and an argument vector: nothing of the path is
    // read by a shell, and no program of the browsed folder is started.
    TSpawnRequest request;
    request.Program = "/usr/bin/x-terminal-emulator";
    // By convention the first argument is the program's own name, so the list starts with it.
    request.Arguments = {request.Program};
    request.WorkingDirectory = folder;
    SpawnProcess(request);
    return;
  }
  case TShellAction::saDeleteNoUndo: {
    const std::string path = Path();
    if (!HasAttributes(SFGAO_CANDELETE) || !IsNativeText(path))
      throw EVistrelErrorHelper::Create(ERROR_NOT_SUPPORTED, DisplayPath());
    struct stat st {};
    // lstat does not follow links: a symbolic link to a folder is removed as a single file, and
    // the folder it points to keeps its contents.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      DeleteFolder(path, true);
    else
      DeleteFileEx(path, true);
    return;
  }
  default:
    break;
  }
  // The handler returns false for a command it does not take, and the default below then applies.
  // It runs without HandlerLock() held, so it may set another handler itself.
  if (std::shared_ptr<IItemCommandHandler> handler = GetItemCommandHandler())
    if (handler->InvokeCommand(Self(), pCommand))
      return;
  if (action == TShellAction::saDefault || action == TShellAction::saOpen ||
      action == TShellAction::saExplore) {
    // Exploring a file means showing the folder it lies in, while opening it hands over the file
    // itself.
    std::string target = DisplayPath();
    if (action == TShellAction::saExplore && !IsFolder() && Depth() > 0)
      target = GetParent()->DisplayPath();
    if (target.empty())
      throw EVistrelErrorHelper::Create(ERROR_NOT_SUPPORTED, pCommand.ToCommand());
    OpenWithDesktop(target);
    return;
  }
  throw EVistrelErrorHelper::Create(ERROR_NOT_SUPPORTED,
                                    pCommand.ToCommand() + " " + DisplayPath());
}

// --- Parsing -------------------------------------------------------------------------------

namespace {

// Finds pRest (names parted by "\" or "/") below pFolder by the names its
// children show; nullptr when an element is not found.
TItemIdListPtr ScanElements(TItemIds pFolder, std::string_view pRest) {
  using F = TItemIdListDisplayNameFormat;
  while (!pRest.empty()) {
    // Tested on every pass, so it also applies when an earlier element has just led to the
    // computer folder. One leading "\" goes: from "\/home" the path "/home" remains, and "/home"
    // stays as it is.
    if (pFolder.size() == 1 && IsVirtual(pFolder[0], TShellClassIds::Computer)) {
      if (pRest.front() == '\\')
        pRest.remove_prefix(1);
      break; // below "This PC" the rest is a path
    }
    if (pRest.front() == '\\' || pRest.front() == '/') {
      pRest.remove_prefix(1);
      continue;
    }
    // Takes the text up to the next separator and leaves that separator in pRest, where the next
    // pass skips it. "a\b" gives the element "a" and the rest "\b".
    const size_t end = pRest.find_first_of("\\/");
    const std::string_view element = pRest.substr(0, end);
    pRest = end == std::string_view::npos ? std::string_view() : pRest.substr(end);
    const TLocation location = detail::Describe(pFolder);
    detail::TChildLister lister(pFolder, location);
    detail::TChild child;
    bool found = false;
    // found is tested first, so the lister is not asked again once pFolder has moved on to the
    // child. The first child that matches wins.
    while (!found && lister.Next(child)) {
      TItemIds ids = pFolder;
      ids.push_back(child.Id);
      const TLocation childLocation = detail::Describe(ids);
      // The user may type the name as shown, the name used for parsing or, below, the full parsing
      // name, such as a class id. Case is left to SameText.
      for (F format : {F::dnfNormal, F::dnfRelativeParsing}) {
        if (SameText(detail::LastIdName(ids, format), element)) {
          found = true;
          break;
        }
      }
      if (!found && SameText(detail::AbsoluteParsingName(ids, childLocation), element))
        found = true;
      if (found)
        pFolder = std::move(ids);
    }
    if (!found)
      return nullptr;
  }
  // The loop leaves text behind only at the computer folder. What follows must be an absolute
  // native path that exists; its ids are built anew and replace the folder reached so far.
  if (!pRest.empty()) {
    // "This PC" and a path below it.
    std::string path(pRest);
    if (path.front() != '/')
      return nullptr;
    TItemIds ids = detail::IdsFromNativePath(path);
    if (!detail::LocationExists(detail::Describe(ids)))
      return nullptr;
    return std::make_shared<TVellItemIdList>(std::move(ids));
  }
  return std::make_shared<TVellItemIdList>(std::move(pFolder));
}

TItemIdListPtr TryScan(const TItemIds& pFolder, std::string_view pRest) {
  // An error while listing a folder, such as missing access, means "not found" to the parser. It
  // is logged, so the reason is not lost.
  try {
    return ScanElements(pFolder, pRest);
  } catch (const EVistrelError& e) {
    TDebug::LogException("TVellItemIdList.Parse: ", &e);
    return nullptr;
  }
}

} // namespace

TItemIdListPtr TVellItemIdList::Parse(std::string_view pPath, bool pCompleteScan) {
  if (pPath.empty())
    return NullItemIdList();
  std::string text(pPath);
  // Quotes are removed as a pair, as around a path copied from a command line. A pair with nothing
  // in it leaves an empty text, which the test further down turns into the null item.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  if (text == "\\\\*")
    return CreateForSpecialFolder(TVellShellFolder::SF_NETWORK);
  if (text.empty())
    return NullItemIdList();
  // The constructor also trims a trailing separator, so the tests below use the text the item has
  // kept and not the argument.
  auto item = std::make_shared<TVellItemIdList>(text);
  const std::string kept = item->fText;
  // File-system paths stay unresolved until they are used.
  if (IsNativeText(kept) || TPathUtils::StartsWithDriveLetter(kept) ||
      TPathListRules::IsUNCPath(kept) || TPathListRules::IsUncServer(kept))
    return item;
  // Text of another form is resolved now, because the answer decides whether it has to be read as
  // display names instead.
  if (!item->IsInvalid())
    return item;
  // A display-name path: a special folder's name and names inside it.
  const size_t separator = kept.find_first_of("\\/");
  // For "A\b\c" the first part is "A" and the rest is "\b\c". The rest keeps its separator, which
  // ScanElements expects and skips.
  const std::string first = kept.substr(0, separator);
  const std::string_view rest = separator == std::string::npos
                                    ? std::string_view()
                                    : std::string_view(kept).substr(separator);
  TItemIdListPtr result;
  if (TItemIdListPtr folder = CreateForSpecialFolder(first); folder && !folder->IsInvalid())
    result = rest.empty() ? folder : TryScan(folder->Ids(), rest);
  else if (pCompleteScan) {
    // The complete scan compares the whole text with children's names and may list folders, so it
    // runs only on request and when the first part is no special folder. The computer folder is
    // tried before the desktop.
    result = TryScan({TItemId::VirtualFolder(TShellClassIds::Computer)}, kept);
    if (!result)
      result = TryScan({}, kept);
  }
  if (result && !result->IsInvalid())
    return result;
  // The invalid item keeps the text, so the caller can still show what was not found.
  return CreateInvalid(kept);
}

// --- Helpers -------------------------------------------------------------------------------

bool TItemIdListHelper::HasSubFolders(const TItemIdListPtr& pItemIdList, bool pFileSystemOnly) {
  if (!pItemIdList)
    return false;
  // Decided by the name alone, without opening the archive. Its folders are not part of the file
  // system, so they do not count when only that is asked for.
  if (HasFileExtension(pItemIdList->Name(), ".zip"))
    return !pFileSystemOnly;
  if (pFileSystemOnly) {
    const uint32_t attributes =
        pItemIdList->GetAttributes(SFGAO_HASSUBFOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR);
    // Two conditions must hold together, which is why the bits are read with GetAttributes() and
    // tested one after the other; HasAttributes() would be content with either.
    return (attributes & SFGAO_HASSUBFOLDER) &&
           (attributes & (SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR));
  }
  return pItemIdList->HasAttributes(SFGAO_HASSUBFOLDER);
}

bool TItemIdListHelper::IsFileAndFolder(const TItemIdListPtr& pItemIdList) {
  if (!pItemIdList)
    return false;
  // Both bits are needed: the item can be entered like a folder and also read as a stream of
  // bytes.
  const uint32_t attributes = pItemIdList->GetAttributes(SFGAO_FOLDER | SFGAO_STREAM);
  return (attributes & SFGAO_FOLDER) && (attributes & SFGAO_STREAM);
}

bool TItemIdListHelper::IsNullOrInvalid(const TItemIdListPtr& pItemIdList) {
  // Asking whether the item is invalid resolves it, so this may reach the file system the first
  // time.
  return !pItemIdList || pItemIdList->IsInvalid();
}

} // namespace norvane
