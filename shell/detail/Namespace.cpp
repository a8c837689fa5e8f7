// The desktop namespace behind the item id lists.
#include "shell/detail/Namespace.h"

#include "foundation/Exceptions.h"
#include "foundation/PathRules.h"
#include "foundation/Streams.h"
#include "foundation/StringUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/MountTable.h"
#include "shell/ShellErrors.h"
#include "shell/ShellWin32.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane::detail {
namespace {

// The kind is tested first, so ClassId() is asked only of an id that is a virtual folder.
bool IsVirtual(const TItemId& pId, const TGuid& pClassId) {
  return pId.Kind == TItemIdKind::idkVirtualFolder && pId.ClassId() == pClassId;
}

// Appends the names from index pFrom on. A slash is added only where the base does not already end
// in one, so "/" with "home" and "a" gives "/home/a", not "//home/a". With no ids left the base
// comes back unchanged.
std::string JoinPath(std::string pBase, const TItemIds& pIds, size_t pFrom) {
  for (size_t i = pFrom; i < pIds.size(); ++i) {
    if (pBase.empty() || pBase.back() != '/')
      pBase += '/';
    pBase += pIds[i].Payload;
  }
  return pBase;
}

std::string JoinUrl(std::string pBase, const TItemIds& pIds, size_t pFrom) {
  for (size_t i = pFrom; i < pIds.size(); ++i) {
    pBase += '/';
    pBase += PercentEncode(pIds[i].Payload, false);
  }
  return pBase;
}

// The unreserved set of RFC 3986. The ranges are spelled out, so the answer does not depend on the
// locale as isalnum would.
bool IsUnreserved(unsigned char pChar) {
  return (pChar >= 'A' && pChar <= 'Z') || (pChar >= 'a' && pChar <= 'z') ||
         (pChar >= '0' && pChar <= '9') || pChar == '-' || pChar == '.' || pChar == '_' ||
         pChar == '~';
}

// Returns -1 for a character that is no hex digit, since 0 is a valid digit value; PercentDecode
// therefore tests for >= 0.
int HexDigit(char pChar) {
  if (pChar >= '0' && pChar <= '9')
    return pChar - '0';
  if (pChar >= 'a' && pChar <= 'f')
    return pChar - 'a' + 10;
  if (pChar >= 'A' && pChar <= 'F')
    return pChar - 'A' + 10;
  return -1;
}

// Names of a path split at pSeparators, empty pieces dropped, each checked.
bool SplitNames(std::string_view pText, std::string_view pSeparators, bool pDecode,
                TItemIds& pIds) {
  size_t pos = 0;
  // The bound includes size() so that empty text and a trailing separator simply give one last
  // empty piece, which is dropped. After the final piece pos is size() + 1 and the loop ends.
  while (pos <= pText.size()) {
    size_t end = pText.find_first_of(pSeparators, pos);
    if (end == std::string_view::npos)
      end = pText.size();
    std::string name(pText.substr(pos, end - pos));
    // Decoding comes after the split, so an encoded slash cannot act as a separator. "a%2Fb"
    // becomes the single name "a/b", which the check below refuses.
    if (pDecode)
      name = PercentDecode(name);
    if (!name.empty()) {
      // Tested on the decoded name, so "%2E%2E" is refused just like "..". On a refusal pIds may
      // already hold the earlier names; callers drop the list then.
      if (name == "." || name == ".." || name.find('/') != std::string::npos ||
          name.find('\0') != std::string::npos)
        return false;
      pIds.push_back(TItemId::Entry(name));
    }
    pos = end + 1;
  }
  return true;
}

// A scheme starts with a letter; digits, plus, minus and dot are allowed from the second character
// on.
bool IsSchemeChar(char pChar, bool pFirst) {
  const bool alpha = (pChar >= 'a' && pChar <= 'z') || (pChar >= 'A' && pChar <= 'Z');
  if (pFirst)
    return alpha;
  return alpha || (pChar >= '0' && pChar <= '9') || pChar == '+' || pChar == '-' || pChar == '.';
}

// "scheme://authority/path" with a scheme of two or more characters.
std::optional<TItemIds> IdsFromUrl(std::string_view pText) {
  const size_t colon = pText.find("://");
  if (colon == std::string_view::npos || colon < 2)
    return std::nullopt;
  for (size_t i = 0; i < colon; ++i)
    if (!IsSchemeChar(pText[i], i == 0))
      return std::nullopt;
  if (pText.find_first_of("?#") != std::string_view::npos)
    return std::nullopt; // a query or fragment names no folder
  const std::string scheme = LowerCase(pText.substr(0, colon));
  std::string_view rest = pText.substr(colon + 3);
  const size_t slash = rest.find('/');
  // Without a slash the count is npos, and the authority is the whole rest.
  const std::string_view authority = rest.substr(0, slash);
  if (authority.empty())
    return std::nullopt;
  TItemIds ids{TItemId::VirtualFolder(TShellClassIds::Network),
               {TItemIdKind::idkRemoteRoot, scheme + "://" + std::string(authority)}};
  if (slash != std::string_view::npos && !SplitNames(rest.substr(slash + 1), "/", true, ids))
    return std::nullopt;
  return ids;
}

// The names after a virtual folder's class id or URI.
std::optional<TItemIds> VirtualWithRest(const TGuid& pClassId, std::string_view pRest,
                                        bool pDecode) {
  TItemIds ids{TItemId::VirtualFolder(pClassId)};
  if (pRest.empty())
    return ids;
  // Exactly one separator is taken off, and what remains must still start with a slash. A class id
  // followed by "\/home" thus gives "/home", while "/home" alone leaves "home" and is refused.
  // IdsFromNativePath builds its own leading ids, so the list started above is not used for a
  // path.
  if (pClassId == TShellClassIds::Computer) {
    // "This PC" holds the file system: the rest is a native path.
    if (pRest.front() == '\\' || pRest.front() == '/')
      pRest.remove_prefix(1);
    if (pRest.empty())
      return ids;
    if (pRest.front() != '/')
      return std::nullopt;
    return IdsFromNativePath(pRest);
  }
  // The rest must be a full URL after one optional separator; IdsFromUrl puts the network folder
  // in front itself.
  if (pClassId == TShellClassIds::Network) {
    if (pRest.front() == '\\' || pRest.front() == '/')
      pRest.remove_prefix(1);
    if (pRest.empty())
      return ids;
    return IdsFromUrl(pRest);
  }
  // A leading separator needs no removal here, as SplitNames drops the empty piece before it. The
  // URI form is decoded and split at "/" only; the class id form takes names literally and accepts
  // both separators.
  if (pClassId == TShellClassIds::RecycleBin) {
    if (!SplitNames(pRest, pDecode ? "/" : "\\/", pDecode, ids))
      return std::nullopt;
    return ids;
  }
  return std::nullopt;
}

// The desktop's own class id: its absolute parsing name.
constexpr TGuid cDesktopClassId{"{00021400-0000-0000-C000-000000000046}"};

// The mount points of the real file systems (platform/MountTable.h: what
// findmnt --real lists, with RAM disks), each once, in mount-table order.
std::vector<std::string> DefaultComputerDrives() {
  std::vector<TDriveMount> mounts;
  // With no readable mount table, or an empty one, the root stands in, so the default list has at
  // least one drive.
  if (TLastError error = ReadDriveMounts(mounts); error.Failed() || mounts.empty())
    return {"/"};
  std::vector<std::string> drives;
  for (const TDriveMount& mount : mounts)
    drives.push_back(mount.Entry.MountPoint);
  return drives;
}

} // namespace

// --- Describing ids ------------------------------------------------------------------

TLocation Describe(const TItemIds& pIds) {
  TLocation location;
  // An empty list is the desktop itself, and this must be settled before front() is called.
  if (pIds.empty()) {
    location.Kind = TLocationKind::lkDesktop;
    location.Path = TShellSpecialFolders::UserDir(TXdgUserDir::udDesktop);
    return location;
  }
  const TItemId& first = pIds.front();
  // The first id picks the branch. A leading entry is relative to the user's desktop folder; a
  // drive, image root or remote root in first place fits no known shape and gets the
  // default-constructed location.
  switch (first.Kind) {
  case TItemIdKind::idkEntry:
    location.Kind = TLocationKind::lkFileSystem;
    location.Path = JoinPath(TShellSpecialFolders::UserDir(TXdgUserDir::udDesktop), pIds, 0);
    return location;
  case TItemIdKind::idkSearch:
    location.Kind = TLocationKind::lkSearch;
    return location;
  case TItemIdKind::idkVirtualFolder:
    break;
  default:
    return location;
  }
  const TGuid classId = first.ClassId();
  if (classId == TShellClassIds::Computer) {
    if (pIds.size() == 1) {
      location.Kind = TLocationKind::lkComputer;
      return location;
    }
    // The second id tells a drive from a disk image: whatever is not a drive is treated as an
    // image root. The names from index 2 on are joined to its payload, so drive "/" with "home"
    // and "x" gives "/home/x".
    const TItemId& drive = pIds[1];
    if (drive.Kind == TItemIdKind::idkDrive) {
      location.Kind = pIds.size() == 2 ? TLocationKind::lkDrive : TLocationKind::lkFileSystem;
      location.Path = JoinPath(drive.Payload, pIds, 2);
    } else {
      location.Kind = pIds.size() == 2 ? TLocationKind::lkVDiskRoot : TLocationKind::lkVDiskEntry;
      location.Path = JoinPath(std::string(cVDiskPrefix) + drive.Payload, pIds, 2);
    }
    return location;
  }
  if (classId == TShellClassIds::Network) {
    if (pIds.size() == 1) {
      location.Kind = TLocationKind::lkNetwork;
      return location;
    }
    // The root's payload already holds scheme and authority, so with two ids the URL is that
    // payload unchanged.
    location.Kind = pIds.size() == 2 ? TLocationKind::lkRemoteRoot : TLocationKind::lkRemoteEntry;
    location.Url = JoinUrl(pIds[1].Payload, pIds, 2);
    return location;
  }
  if (classId == TShellClassIds::RecycleBin) {
    if (pIds.size() == 1) {
      location.Kind = TLocationKind::lkTrash;
      return location;
    }
    location.Kind = TLocationKind::lkTrashEntry;
    // The first name after the trash id is the name inside the "files" folder, which may differ
    // from the original one; see TrashOriginalName.
    location.Path = JoinPath(TShellSpecialFolders::TrashFolder() + "/files", pIds, 1);
    return location;
  }
  // For other class ids the rest of the list is ignored; only the front id matters later on.
  location.Kind = TLocationKind::lkOtherVirtual;
  return location;
}

// --- Texts into ids ----------------------------------------------------------------

TItemIds IdsFromNativePath(std::string_view pPath) {
  // The work is on the text alone, without touching the disk. The drive is "/" even when the path
  // runs through another mount point, and a missing leading slash makes no difference: "a/b" gives
  // the same ids as "/a/b".
  TItemIds ids{TItemId::VirtualFolder(TShellClassIds::Computer), TItemId::Drive("/")};
  size_t pos = 0;
  while (pos < pPath.size()) {
    size_t end = pPath.find('/', pos);
    if (end == std::string_view::npos)
      end = pPath.size();
    const std::string_view name = pPath.substr(pos, end - pos);
    // ".." removes the previous name without following symbolic links. The size test protects the
    // two leading ids: "/a/../../b" ends as computer, "/" and "b".
    if (name == "..") {
      if (ids.size() > 2)
        ids.pop_back(); // the root is a floor
    } else if (!name.empty() && name != ".") {
      ids.push_back(TItemId::Entry(name));
    }
    pos = end + 1;
  }
  return ids;
}

// Tries the text forms in turn. No value means the text names nothing this parser knows, while a
// value holding an empty list is the desktop, so callers must keep the two apart.
std::optional<TItemIds> IdsFromText(std::string_view pText) {
  if (pText.empty())
    return std::nullopt;
  if (pText.front() == '/') {
    // The system calls take zero-terminated strings, so a path with an embedded zero would be cut
    // short and name another item.
    if (pText.find('\0') != std::string_view::npos)
      return std::nullopt;
    return IdsFromNativePath(pText);
  }
  if (StartsWithText(pText, "file:")) {
    const std::string path = FileUriToPath(pText);
    if (path.empty())
      return std::nullopt;
    return IdsFromNativePath(path);
  }
  // Dropping the six characters of "shell:" leaves the "::{...}" form handled next.
  if (StartsWithText(pText, "shell:::{"))
    pText.remove_prefix(6);
  // Two colons and a 38-character class id with its braces make 40 characters, so the closing
  // brace sits at index 39 and any rest starts at 40.
  if (pText.starts_with("::{") && pText.size() >= 40 && pText[39] == '}') {
    const std::optional<TGuid> classId = TGuid::TryParse(pText.substr(2, 38));
    if (!classId)
      return std::nullopt;
    // The desktop has no id of its own in a list, and nothing may follow its class id.
    if (*classId == cDesktopClassId)
      return pText.size() == 40 ? std::optional<TItemIds>(TItemIds{}) : std::nullopt;
    // Folders other than these three cannot hold names here, so their class id must be the whole
    // text.
    if (*classId != TShellClassIds::Computer && *classId != TShellClassIds::Network &&
        *classId != TShellClassIds::RecycleBin)
      return pText.size() == 40
                 ? std::optional<TItemIds>(TItemIds{TItemId::VirtualFolder(*classId)})
                 : std::nullopt;
    return VirtualWithRest(*classId, pText.substr(40), false);
  }
  struct TUriForm {
    std::string_view Prefix;
    TGuid ClassId;
  };
  static constexpr TUriForm cUris[] = {{"computer://", TShellClassIds::Computer},
                                       {"network://", TShellClassIds::Network},
                                       {"trash://", TShellClassIds::RecycleBin}};
  for (const TUriForm& uri : cUris) {
    if (StartsWithText(pText, uri.Prefix)) {
      std::string_view rest = pText.substr(uri.Prefix.size());
      if (uri.ClassId == TShellClassIds::RecycleBin) {
        if (!rest.empty() && rest.front() != '/')
          return std::nullopt; // trash://host/... names no local trash
        return VirtualWithRest(uri.ClassId, rest, true);
      }
      if (rest == "/" || rest.empty())
        return TItemIds{TItemId::VirtualFolder(uri.ClassId)};
      return std::nullopt;
    }
  }
  if (IsVDiskPath(pText)) {
    std::string_view inner = pText.substr(cVDiskPrefix.size());
    if (inner.empty() || inner.front() != '/')
      return std::nullopt;
    // The image is the first prefix, by whole components, that exists and is no folder.
    size_t pos = 0;
    // Unlike the native path form, this one asks the disk. For an inner path "/d/a.iso/docs" it
    // tries "/d", a folder, then "/d/a.iso", a file, which becomes the image root, with "docs" as
    // an entry. Searching from pos + 1 skips the slash that the component starts with.
    while (pos < inner.size()) {
      size_t next = inner.find('/', pos + 1);
      if (next == std::string_view::npos)
        next = inner.size();
      const std::string prefix(inner.substr(0, next));
      struct stat st {};
      // stat follows links, so a link to an image counts as one. A prefix that cannot be read does
      // not end the search; longer ones are still tried.
      if (::stat(prefix.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        TItemIds ids{TItemId::VirtualFolder(TShellClassIds::Computer),
                     {TItemIdKind::idkVDiskRoot, prefix}};
        if (!SplitNames(inner.substr(next), "/", false, ids))
          return std::nullopt;
        return ids;
      }
      pos = next;
    }
    return std::nullopt;
  }
  // The reverted text is parsed again from the top, so it may turn out to be any of the forms
  // here.
  if (TPathUtils::IsUnicodeAPICallPath(pText))
    return IdsFromText(TPathUtils::RevertUnicodeAPICallPath(pText));
  if (pText.size() > 2 && pText[0] == '\\' && pText[1] == '\\' && pText[2] != '\\') {
    std::string_view rest = pText.substr(2);
    const size_t slash = rest.find('\\');
    const std::string_view server = rest.substr(0, slash);
    if (server.empty() || server.find_first_of("*?/") != std::string_view::npos)
      return std::nullopt;
    TItemIds ids{TItemId::VirtualFolder(TShellClassIds::Network),
                 {TItemIdKind::idkRemoteRoot, "smb://" + std::string(server)}};
    if (slash != std::string_view::npos && !SplitNames(rest.substr(slash + 1), "\\", false, ids))
      return std::nullopt;
    return ids;
  }
  return IdsFromUrl(pText);
}

// --- Existence, names ----------------------------------------------------------------

bool LocationExists(const TLocation& pLocation) {
  // Only plain files and trash entries are looked up. Drives, images and remote places count as
  // there without being touched.
  if (pLocation.Kind != TLocationKind::lkFileSystem &&
      pLocation.Kind != TLocationKind::lkTrashEntry)
    return true;
  if (pLocation.Path == "/")
    return true;
  // A FUSE or network mount may never answer a stat, and the location list
  // asks on the GUI thread: such a path is taken as there, and its use
  // (a walk on a worker) finds out.
  if (IsOnUnansweredMount(pLocation.Path))
    return true;
  struct stat st {};
  // lstat looks at the item itself, so a broken symbolic link still exists and stays in the list.
  return ::lstat(pLocation.Path.c_str(), &st) == 0;
}

// Linux file names are plain bytes and need not be UTF-8. The result is for showing only: the
// replacement loses bytes, so it must not be used to open the file. Parsing names use the raw
// payload instead.
std::string DisplayText(std::string_view pName) {
  if (IsValidUtf8(pName))
    return std::string(pName);
  std::string result;
  size_t i = 0;
  while (i < pName.size()) {
    const unsigned char lead = static_cast<unsigned char>(pName[i]);
    // The expected length comes from the lead byte. Continuation bytes, 0xC0, 0xC1 and values
    // above 0xF4 cannot start a character and get 0.
    size_t length = lead < 0x80                      ? 1
                    : (lead >= 0xC2 && lead <= 0xDF) ? 2
                    : (lead >= 0xE0 && lead <= 0xEF) ? 3
                    : (lead >= 0xF0 && lead <= 0xF4) ? 4
                                                     : 0;
    // The length is checked against the end before the piece is validated, so a sequence cut off
    // at the end falls to the replacement branch.
    if (length > 0 && i + length <= pName.size() && IsValidUtf8(pName.substr(i, length))) {
      result.append(pName.substr(i, length));
      i += length;
    } else {
      // The replacement character U+FFFD in UTF-8. Only one byte is skipped, so valid text right
      // after a bad byte survives; a cut-off "E2 82" gives two marks.
      result += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return result;
}

std::string PercentEncode(std::string_view pText, bool pKeepSlash) {
  static constexpr char cHex[] = "0123456789ABCDEF";
  std::string result;
  for (char c : pText) {
    // char may be signed, and a negative value would index outside cHex. Encoding goes byte by
    // byte, so a two-byte character such as C3 A9 becomes "%C3%A9".
    const unsigned char byte = static_cast<unsigned char>(c);
    if (IsUnreserved(byte) || (pKeepSlash && c == '/')) {
      result += c;
    } else {
      result += '%';
      result += cHex[byte >> 4];
      result += cHex[byte & 0xF];
    }
  }
  return result;
}

std::string PercentDecode(std::string_view pText) {
  std::string result;
  for (size_t i = 0; i < pText.size(); ++i) {
    // Both digits must lie inside the text. A lone "%", "%4" at the end or "%zz" is kept as it is
    // instead of failing.
    if (pText[i] == '%' && i + 2 < pText.size() && HexDigit(pText[i + 1]) >= 0 &&
        HexDigit(pText[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter A. The loop's own increment passes the third
      // character.
      result += static_cast<char>(HexDigit(pText[i + 1]) * 16 + HexDigit(pText[i + 2]));
      i += 2;
    } else {
      result += pText[i];
    }
  }
  return result;
}

// Reads the name an item had before it was trashed from its ".trashinfo" file. An empty result
// covers an unreadable file, a missing "Path=" line and a path of just "/"; LastIdName then shows
// the name used in the trash.
std::string TrashOriginalName(std::string_view pTrashName) {
  const std::string info =
      TShellSpecialFolders::TrashFolder() + "/info/" + std::string(pTrashName) + ".trashinfo";
  TFileDescriptor fd;
  std::string text;
  if (OpenForReading(info, fd).Failed() || ReadToEnd(fd.Get(), text).Failed())
    return {};
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos)
      end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    if (line.starts_with("Path=")) {
      std::string path = PercentDecode(line.substr(5));
      // Trailing slashes go first, or the last name would come out empty: "/home/old%20dir/" gives
      // "old dir".
      while (path.size() > 1 && path.back() == '/')
        path.pop_back();
      const size_t slash = path.rfind('/');
      return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    pos = end + 1;
  }
  return {};
}

std::string LastIdName(const TItemIds& pIds, TItemIdListDisplayNameFormat pFormat) {
  using F = TItemIdListDisplayNameFormat;
  // The parsing form keeps raw payloads and class ids so that the text can identify the item; the
  // others are translated or made valid UTF-8.
  const bool parsing = pFormat == F::dnfRelativeParsing;
  if (pIds.empty())
    return parsing ? "::" + cDesktopClassId.ToString() : Translate("Desktop");
  const TItemId& last = pIds.back();
  switch (last.Kind) {
  case TItemIdKind::idkVirtualFolder: {
    const TGuid classId = last.ClassId();
    if (parsing)
      return "::" + classId.ToString();
    if (classId == TShellClassIds::Computer)
      return Translate("This PC");
    if (classId == TShellClassIds::Network)
      return Translate("Network");
    if (classId == TShellClassIds::RecycleBin)
      return Translate("Trash");
    return "::" + classId.ToString();
  }
  case TItemIdKind::idkDrive:
    return parsing ? last.Payload : DisplayText(last.Payload);
  case TItemIdKind::idkVDiskRoot:
    return std::string(cVDiskPrefix) + (parsing ? last.Payload : DisplayText(last.Payload));
  case TItemIdKind::idkRemoteRoot:
    return last.Payload;
  case TItemIdKind::idkSearch:
    return parsing ? last.Payload : DisplayText(last.Payload);
  case TItemIdKind::idkEntry:
    break;
  }
  if (parsing)
    return last.Payload;
  // The info file belongs to the item that was trashed, so only direct children of the trash are
  // looked up. Files deeper inside a trashed folder still have their own names.
  if (pIds.size() == 2 && IsVirtual(pIds[0], TShellClassIds::RecycleBin)) {
    const std::string original = TrashOriginalName(last.Payload);
    if (!original.empty())
      return DisplayText(original);
  }
  return DisplayText(last.Payload);
}

// pLocation must be the description of this same pIds: the virtual and search kinds read front(),
// which needs a list that is not empty.
std::string AbsoluteParsingName(const TItemIds& pIds, const TLocation& pLocation) {
  switch (pLocation.Kind) {
  case TLocationKind::lkDesktop:
    return "::" + cDesktopClassId.ToString();
  case TLocationKind::lkComputer:
  case TLocationKind::lkNetwork:
  case TLocationKind::lkTrash:
  case TLocationKind::lkOtherVirtual:
    return "::" + pIds.front().ClassId().ToString();
  case TLocationKind::lkTrashEntry: {
    std::string uri = "trash://";
    for (size_t i = 1; i < pIds.size(); ++i)
      uri += "/" + PercentEncode(pIds[i].Payload, false);
    return uri;
  }
  case TLocationKind::lkRemoteRoot:
  case TLocationKind::lkRemoteEntry:
    return pLocation.Url;
  case TLocationKind::lkSearch:
    return pIds.front().Payload;
  // Drives, files and image locations already carry their full text in Path, the image prefix
  // included.
  default:
    return pLocation.Path;
  }
}

// --- Attributes ---------------------------------------------------------------------

namespace {

// Stops at the first folder found. A folder that cannot be opened reports no sub-folders instead
// of an error.
bool FolderHasSubFolder(const std::string& pPath) {
  TFileDescriptor fd;
  if (OpenDirectory(pPath, fd).Failed())
    return false;
  TDirectoryReader reader(fd.Get());
  TDirectoryEntry entry;
  TLastError error;
  while (reader.Next(entry, error)) {
    if (entry.Type == DT_DIR)
      return true;
    // Some file systems give no entry type, and a link does not tell its target's type. Both need
    // a stat relative to the open folder; flag 0 follows links, so a link to a folder counts.
    if (entry.Type == DT_UNKNOWN || entry.Type == DT_LNK) {
      struct stat st {};
      if (::fstatat(fd.Get(), entry.Name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode))
        return true;
    }
  }
  return false;
}

// A folder that cannot be opened or read counts as empty, so a missing trash folder shows no
// children.
bool FolderIsEmpty(const std::string& pPath) {
  TFileDescriptor fd;
  if (OpenDirectory(pPath, fd).Failed())
    return true;
  TDirectoryReader reader(fd.Get());
  TDirectoryEntry entry;
  TLastError error;
  return !reader.Next(entry, error);
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives an empty string. "/" gives
// itself, which is why the caller excludes the root.
std::string ParentFolderOf(const std::string& pPath) {
  const size_t slash = pPath.rfind('/');
  if (slash == std::string::npos)
    return {};
  return slash == 0 ? "/" : pPath.substr(0, slash);
}

bool IsDesktopLinkFile(const std::string& pPath) {
  // The extension is tested first, so other files are not examined as links.
  return HasFileExtension(pPath, ".desktop") && TShellLinkHelper::GetShellLink(pPath).has_value();
}

// Returns 0 when the item cannot be read. pMask only spares costly checks; bits outside it may be
// set as well, and LocationAttributes cuts them off.
uint32_t FileSystemAttributes(const std::string& pPath, bool pInTrash, uint32_t pMask) {
  struct stat own {};
  if (pPath != "/" && ::lstat(pPath.c_str(), &own) != 0)
    return 0;
  if (pPath == "/" && ::stat("/", &own) != 0)
    return 0;
  // Two views are kept: own tells whether the item is a link, target whether it leads to a folder.
  // A link to a folder thus gets both the link and the folder bits.
  struct stat target = own;
  const bool symlink = S_ISLNK(own.st_mode);
  if (symlink && ::stat(pPath.c_str(), &target) != 0)
    target = own; // a broken link is an item of its own
  uint32_t result = SFGAO_FILESYSTEM | SFGAO_CANCOPY | SFGAO_CANLINK | SFGAO_HASPROPSHEET;
  const bool folder = S_ISDIR(target.st_mode);
  if (folder)
    result |= SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_STORAGEANCESTOR | SFGAO_DROPTARGET;
  else
    result |= SFGAO_STREAM;
  if (symlink || ((pMask & SFGAO_LINK) && !folder && IsDesktopLinkFile(pPath)))
    result |= SFGAO_LINK;
  // A leading dot hides the item, as usual on Unix: "/home/.config" is hidden, "/home/a.txt" is
  // not. For "/" nothing follows the slash, so the test is skipped.
  const size_t slash = pPath.rfind('/');
  if (slash != std::string::npos && slash + 1 < pPath.size() && pPath[slash + 1] == '.')
    result |= SFGAO_HIDDEN;
  // access follows links, so a broken one fails with ENOENT; that does not make the item
  // read-only.
  if ((pMask & SFGAO_READONLY) && ::access(pPath.c_str(), W_OK) != 0 && errno != ENOENT)
    result |= SFGAO_READONLY;
  // Renaming, deleting and moving change the parent folder, so its write and search permissions
  // decide, not those of the item. Items in the trash may be deleted or moved but not renamed.
  if (pMask & (SFGAO_CANRENAME | SFGAO_CANDELETE | SFGAO_CANMOVE)) {
    const std::string parent = ParentFolderOf(pPath);
    if (pPath != "/" && !parent.empty() && ::access(parent.c_str(), W_OK | X_OK) == 0)
      result |= SFGAO_CANDELETE | SFGAO_CANMOVE | (pInTrash ? 0 : SFGAO_CANRENAME);
  }
  if (folder && (pMask & SFGAO_HASSUBFOLDER) && FolderHasSubFolder(pPath))
    result |= SFGAO_HASSUBFOLDER;
  return result;
}

} // namespace

uint32_t LocationAttributes(const TItemIds& pIds, const TLocation& pLocation, uint32_t pMask) {
  uint32_t result = 0;
  switch (pLocation.Kind) {
  case TLocationKind::lkDesktop:
    result = SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR | SFGAO_STORAGEANCESTOR |
             SFGAO_HASSUBFOLDER | SFGAO_DROPTARGET | SFGAO_HASPROPSHEET;
    break;
  case TLocationKind::lkComputer:
    result = SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER | SFGAO_HASPROPSHEET;
    break;
  case TLocationKind::lkNetwork:
    result = SFGAO_FOLDER | SFGAO_HASSUBFOLDER;
    break;
  case TLocationKind::lkTrash:
    result = SFGAO_FOLDER | SFGAO_DROPTARGET;
    // A trash with any item in it reports sub-folders, even if it holds plain files only. The
    // folder is read only when that bit is asked for.
    if ((pMask & SFGAO_HASSUBFOLDER) &&
        !FolderIsEmpty(TShellSpecialFolders::TrashFolder() + "/files"))
      result |= SFGAO_HASSUBFOLDER;
    break;
  case TLocationKind::lkOtherVirtual:
  case TLocationKind::lkSearch:
    result = SFGAO_FOLDER;
    break;
  case TLocationKind::lkDrive:
    // A drive always counts as having sub-folders: reading it to find out
    // would touch every mounted medium.
    result = FileSystemAttributes(pLocation.Path, false, pMask & ~SFGAO_HASSUBFOLDER);
    // A mount point is not an item to rename, move or delete, and a dot in its name does not hide
    // the drive.
    result &= ~(SFGAO_CANRENAME | SFGAO_CANDELETE | SFGAO_CANMOVE | SFGAO_HIDDEN);
    // 0 means the mount point could not be read; it must stay 0 and not turn into a folder bit
    // without a folder.
    if (result != 0)
      result |= SFGAO_HASSUBFOLDER;
    break;
  case TLocationKind::lkFileSystem:
    result = FileSystemAttributes(pLocation.Path, false, pMask);
    break;
  case TLocationKind::lkTrashEntry:
    result = FileSystemAttributes(pLocation.Path, true, pMask);
    break;
  case TLocationKind::lkVDiskRoot:
    result = SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER | SFGAO_READONLY;
    break;
  case TLocationKind::lkVDiskEntry:
    // The image is not read here, so the entry is reported neither as a folder nor as a stream.
    result = SFGAO_READONLY;
    break;
  case TLocationKind::lkRemoteRoot:
    result = SFGAO_FOLDER | SFGAO_HASSUBFOLDER;
    break;
  case TLocationKind::lkRemoteEntry:
    break;
  }
  (void)pIds;
  // The caller sees only bits it asked for, so a clear bit outside pMask says nothing about the
  // item.
  return result & pMask;
}

// --- Listing children ------------------------------------------------------------------

TChildLister::TChildLister(const TItemIds& pFolder, const TLocation& pLocation) {
  // Gathers two sources for Next: fixed children, known at once, and a folder on disk, opened here
  // so that a failure shows before the first child. The desktop uses both, the computer only fixed
  // ones.
  switch (pLocation.Kind) {
  case TLocationKind::lkDesktop:
    fFixed.push_back({TItemId::VirtualFolder(TShellClassIds::Computer), DT_UNKNOWN});
    fFixed.push_back({TItemId::VirtualFolder(TShellClassIds::Network), DT_UNKNOWN});
    fFixed.push_back({TItemId::VirtualFolder(TShellClassIds::RecycleBin), DT_UNKNOWN});
    fFolderPath = pLocation.Path;
    break;
  case TLocationKind::lkComputer:
    // The drive list is taken once at construction; drives added later need a new lister.
    for (const std::string& drive : GetComputerDrives()) {
      if (IsVDiskPath(drive)) {
        std::string image = drive.substr(cVDiskPrefix.size());
        while (image.size() > 1 && image.back() == '/')
          image.pop_back();
        // Image roots must be absolute paths, as in IdsFromText; others are left out without an
        // error.
        if (!image.empty() && image.front() == '/')
          fFixed.push_back({{TItemIdKind::idkVDiskRoot, image}, DT_DIR});
      } else {
        fFixed.push_back({TItemId::Drive(drive), DT_DIR});
      }
    }
    break;
  case TLocationKind::lkTrash:
    // Describe leaves the trash's Path empty, so the folder is built here.
    fFolderPath = TShellSpecialFolders::TrashFolder() + "/files";
    break;
  case TLocationKind::lkDrive:
  case TLocationKind::lkFileSystem:
  case TLocationKind::lkTrashEntry:
    fFolderPath = pLocation.Path;
    break;
  // Networks, remote places, images, searches and other virtual folders get no children from this
  // lister.
  default:
    break;
  }
  (void)pFolder;
  if (fFolderPath.empty())
    return;
  const TLastError error = OpenDirectory(fFolderPath, fFd);
  if (error.Failed()) {
    // The desktop and the trash without their folders are simply empty.
    if ((pLocation.Kind == TLocationKind::lkDesktop || pLocation.Kind == TLocationKind::lkTrash) &&
        (error.Code == ERROR_FILE_NOT_FOUND || error.Code == ERROR_PATH_NOT_FOUND)) {
      fFolderPath.clear();
      return;
    }
    // Other failures are raised, including a desktop folder that exists but may not be read.
    throw EVistrelErrorHelper::Create(error.Code, fFolderPath);
  }
  // The reader works on fFd's descriptor, so fFd must stay open as long as the reader is in use.
  fReader = std::make_unique<TDirectoryReader>(fFd.Get());
}

// Gives the fixed children first, then the folder's entries in the order the reader delivers them,
// unsorted.
bool TChildLister::Next(TChild& pChild) {
  if (fFixedPos < fFixed.size()) {
    pChild = fFixed[fFixedPos++];
    return true;
  }
  if (!fReader)
    return false;
  TDirectoryEntry entry;
  TLastError error;
  if (fReader->Next(entry, error)) {
    pChild.Id = TItemId::Entry(entry.Name);
    pChild.Type = entry.Type;
    return true;
  }
  // The reader goes before the descriptor it was built on. With it gone, later calls return false,
  // so a read error is thrown once and not repeated.
  fReader.reset();
  fFd.Close();
  if (error.Failed())
    throw EVistrelErrorHelper::Create(error.Code, fFolderPath);
  return false;
}

} // namespace norvane::detail

namespace norvane {

// The drives of "This PC".
namespace {
// Function-local statics are created on first use, so a setter may run during the start-up of
// another source file without finding the lock or the queries unbuilt.
std::mutex& DrivesLock() {
  static std::mutex sLock;
  return sLock;
}
TComputerDrivesQuery& DrivesQuery() {
  static TComputerDrivesQuery sQuery; // Guarded by DrivesLock().
  return sQuery;
}
} // namespace

// Replaces the source of the drive list; an empty query brings back the drives from the mount
// table.
void SetComputerDrivesQuery(TComputerDrivesQuery pQuery) {
  std::lock_guard lock(DrivesLock());
  DrivesQuery() = std::move(pQuery);
}

TComputerDrivesQuery& ImageRootsQuery() {
  static TComputerDrivesQuery sQuery; // Guarded by DrivesLock().
  return sQuery;
}

// Shares the lock with the drives query, so GetComputerDrives copies both as one consistent pair.
void SetComputerImageRootsQuery(TComputerDrivesQuery pQuery) {
  std::lock_guard lock(DrivesLock());
  ImageRootsQuery() = std::move(pQuery);
}

std::vector<std::string> GetComputerDrives() {
  TComputerDrivesQuery query;
  TComputerDrivesQuery images;
  {
    // The queries are copied under the lock but called after it is released. A slow query then
    // blocks no one, and one that calls a setter does not deadlock on the non-recursive mutex.
    std::lock_guard lock(DrivesLock());
    query = DrivesQuery();
    images = ImageRootsQuery();
  }
  // An installed query replaces the default entirely: if it returns no drives, the mount table is
  // not consulted.
  std::vector<std::string> drives = query ? query() : detail::DefaultComputerDrives();
  // Image roots come after the drives. Entries without the image prefix and texts already in the
  // list are skipped, so an image that both queries report is not added a second time.
  if (images)
    for (std::string& image : images())
      if (IsVDiskPath(image) && std::find(drives.begin(), drives.end(), image) == drives.end())
        drives.push_back(std::move(image));
  return drives;
}

} // namespace norvane
