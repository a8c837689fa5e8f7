/*
 * Finds the MIME type of a path and the icon names for an item. ContentType goes by the kind of
 * file first, then by the name, and reads the content only when the name gives no type. IconNames
 * answers virtual places from fixed lists and passes file system and trash entries to
 * IconNamesForPath, which knows the home and user folders and otherwise derives the names from
 * ContentType. Where a list holds several names, the specific one comes before the general one.
 */
#include "shell/ShellItemTypes.h"

#include "platform/FileSystem.h"
#include "shell/ColumnCatalogue.h"
#include "shell/MimeTypes.h"
#include "shell/detail/Namespace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {
namespace {

// "/a/b.txt" gives "b.txt" and a name without a slash is returned whole, but "/a/" gives an empty
// name, so a trailing separator must be removed beforehand.
std::string BaseName(std::string_view pPath) {
  const size_t slash = pPath.rfind('/');
  return std::string(slash == std::string_view::npos ? pPath : pPath.substr(slash + 1));
}

// GLib's test of sniffed data: no control character but the blanks and "\b".
bool LooksLikeText(std::string_view pData) {
  for (char c : pData) {
    // As a signed char, a byte from 0x80 up would be negative and count as a control character;
    // unsigned, it passes, so UTF-8 and other eight-bit text is accepted. A zero byte is refused.
    const unsigned char byte = static_cast<unsigned char>(c);
    const bool control = byte < 0x20 || byte == 0x7F;
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (control && !space && c != '\b')
      return false;
  }
  return true;
}

// Looks at no more than the first 4096 bytes. A file that cannot be opened or read gets the
// unknown type instead of raising an error.
std::string SniffedType(std::string_view pPath) {
  TFileDescriptor fd;
  std::string data;
  if (OpenForReading(pPath, fd).Failed() || ReadAt(fd.Get(), 0, 4096, data).Failed())
    return std::string(cUnknownMimeType);
  return LooksLikeText(data) ? "text/plain" : std::string(cUnknownMimeType);
}

// A name already in the list keeps its earlier, preferred place.
void Add(std::vector<std::string>& pNames, std::string pName) {
  if (pName.empty())
    return;
  for (const std::string& name : pNames)
    if (name == pName)
      return;
  pNames.push_back(std::move(pName));
}

} // namespace

std::string TShellItemTypes::ContentType(std::string_view pPath, bool pFollowLinks) {
  const std::string path(pPath);
  struct stat st {};
  // lstat does not follow a link, so the link itself can be recognised first.
  if (::lstat(path.c_str(), &st) != 0)
    return std::string(cUnknownMimeType);
  // When links are followed, stat overwrites st with the target's data and the tests below judge
  // the target. A link whose target cannot be reached stays a symlink.
  if (S_ISLNK(st.st_mode) && (!pFollowLinks || ::stat(path.c_str(), &st) != 0))
    return "inode/symlink";
  if (S_ISDIR(st.st_mode))
    return "inode/directory";
  if (S_ISCHR(st.st_mode))
    return "inode/chardevice";
  if (S_ISBLK(st.st_mode))
    return "inode/blockdevice";
  if (S_ISFIFO(st.st_mode))
    return "inode/fifo";
  if (S_ISSOCK(st.st_mode))
    return "inode/socket";
  // An empty file is not read: files of /proc and /sys report 0 bytes.
  if (st.st_size == 0)
    return "text/plain";
  // For a followed link this is the link's own name, not the target's.
  std::string type = GetMimeTypes()->GetMimeTypeForName(BaseName(pPath));
  return type.empty() ? SniffedType(pPath) : type;
}

std::vector<std::string> TShellItemTypes::IconNamesForPath(std::string_view pPath) {
  std::vector<std::string> names;
  // The folder comparisons below are plain text comparisons, so "/home/u/" has to become "/home/u"
  // to match.
  std::string path = RemoveTrailingSeparator(pPath);
  struct stat st {};
  const bool folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (folder) {
    // The home folder is tested before the user folders, so a user folder that is set to the home
    // folder itself still gets the home icon.
    if (path == TSpecialFolders::HomeDir())
      return {"user-home"};
    if (path == TShellSpecialFolders::UserDir(TXdgUserDir::udDesktop))
      return {"user-desktop"};
    struct TFolderIcon {
      TXdgUserDir Dir;
      const char* Icon;
    };
    static constexpr TFolderIcon cFolders[] = {{TXdgUserDir::udDocuments, "folder-documents"},
                                               {TXdgUserDir::udDownload, "folder-download"},
                                               {TXdgUserDir::udMusic, "folder-music"},
                                               {TXdgUserDir::udPictures, "folder-pictures"},
                                               {TXdgUserDir::udPublicShare, "folder-publicshare"},
                                               {TXdgUserDir::udTemplates, "folder-templates"},
                                               {TXdgUserDir::udVideos, "folder-videos"}};
    for (const TFolderIcon& icon : cFolders)
      if (path == TShellSpecialFolders::UserDir(icon.Dir))
        return {icon.Icon, "folder"};
  }
  const std::string type = ContentType(path);
  const std::shared_ptr<IMimeTypes> mime = GetMimeTypes();
  Add(names, mime->GetIconName(type));
  Add(names, mime->GetGenericIconName(type));
  return names;
}

std::vector<std::string> TShellItemTypes::IconNames(const TItemIdListPtr& pItem) {
  if (!pItem || pItem->IsInvalid())
    return {};
  const TItemIds ids = pItem->Ids();
  const detail::TLocation location = detail::Describe(ids);
  using K = detail::TLocationKind;
  switch (location.Kind) {
  case K::lkDesktop:
    return {"user-desktop", "folder"};
  case K::lkComputer:
    return {"computer", "folder"};
  case K::lkNetwork:
    return {"network-workgroup", "folder"};
  case K::lkTrash:
    return {pItem->HasAttributes(SFGAO_HASSUBFOLDER) ? "user-trash-full" : "user-trash", "folder"};
  case K::lkDrive:
    return {IsNetworkPath(location.Path) ? "folder-remote" : "drive-harddisk", "folder"};
  case K::lkVDiskRoot:
    return {"drive-harddisk", "folder"};
  case K::lkRemoteRoot:
  case K::lkRemoteEntry:
    return {"folder-remote", "folder"};
  case K::lkSearch:
    return {"folder-saved-search", "folder"};
  case K::lkFileSystem:
  case K::lkTrashEntry: {
    std::vector<std::string> names = IconNamesForPath(location.Path);
    // The general name goes last as a fallback. Add drops it when it is already there:
    // "folder-music", "folder" stays as it is, while "user-home" gains "folder".
    Add(names, pItem->IsFolder() ? "folder" : "text-x-generic");
    return names;
  }
  // These kinds have no icon of their own and take the plain folder below.
  case K::lkVDiskEntry:
  case K::lkOtherVirtual:
    break;
  }
  return {"folder"};
}

} // namespace norvane
