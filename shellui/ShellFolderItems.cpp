/*
 * Reads folders, mount points and the trash into TVellShellFolderEntry records and does the path
 * arithmetic around them. The readers take a statx of an entry and pass it through FillFromStatx;
 * the trash readers then put the original name in place of the trashed one, while Path goes on
 * naming the file on disk. Readers signal failure with false, whereas RestoreTrashEntry and
 * CheckShellItemName return an error text that is empty on success. Nothing is cached between
 * calls.
 */
#include "shellui/ShellFolderItems.h"

#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "foundation/Trash.h"
#include "platform/MountTable.h"
#include "sources/network/NetworkEnumerators.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

bool IsNetworkFolderPath(const std::string& pPath) {
  // The network root has three spellings, two of them with backslashes, and the scheme is matched
  // in any case. They are tested before ParseSmbPath is asked about servers and shares.
  if (pPath == "\\\\" || pPath == "\\\\*" || strcasecmp(pPath.c_str(), "smb://") == 0)
    return true;
  return ParseSmbPath(pPath).has_value();
}

std::string NetworkParentFolder(const std::string& pPath) {
  const std::optional<TSmbLocation> location = ParseSmbPath(pPath);
  if (!location)
    return {};
  if (location->Share.empty())
    return std::string(cNetworkFolder);
  TSmbLocation parent = *location;
  if (parent.Folder.empty())
    return parent.ServerPath();
  // One part is cut from the folder inside the share: "a/b" becomes "a", and "a" becomes empty,
  // which leaves the share itself.
  const size_t slash = parent.Folder.rfind('/');
  parent.Folder = slash == std::string::npos ? std::string() : parent.Folder.substr(0, slash);
  return parent.FullPath();
}

namespace {

// pEntry.Path must be set before this call, because a link's target is looked up through it. Size
// and time stay those of the link itself.
void FillFromStatx(const struct statx& pStat, TVellShellFolderEntry& pEntry) {
  pEntry.IsLink = S_ISLNK(pStat.stx_mode);
  pEntry.IsFolder = S_ISDIR(pStat.stx_mode);
  if (pEntry.IsLink) {
    // A link to a folder opens as a folder.
    struct stat target {};
    // A link whose target cannot be reached keeps IsFolder false and is listed like a file.
    if (::stat(pEntry.Path.c_str(), &target) == 0)
      pEntry.IsFolder = S_ISDIR(target.st_mode);
  }
  pEntry.Size = static_cast<int64_t>(pStat.stx_size);
  // Seconds are scaled to nanoseconds in 64 bits: 2 s and 5 ns give 2000000005.
  pEntry.ModifiedNs = static_cast<int64_t>(pStat.stx_mtime.tv_sec) * 1000000000 +
                      static_cast<int64_t>(pStat.stx_mtime.tv_nsec);
  // An attribute bit counts only when the file system also reports in the mask that it supports
  // it; otherwise the entry shows as neither compressed nor encrypted.
  const auto known = pStat.stx_attributes_mask & pStat.stx_attributes;
  pEntry.IsCompressed = (known & STATX_ATTR_COMPRESSED) != 0;
  pEntry.IsEncrypted = (known & STATX_ATTR_ENCRYPTED) != 0;
}

/// statx of pName in pFolder (a descriptor or AT_FDCWD), not following a link.
bool StatEntry(int pFolder, const char* pName, struct statx& pStat) {
  return ::statx(pFolder, pName, AT_SYMLINK_NOFOLLOW,
                 STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME, &pStat) == 0;
}

} // namespace

std::string ShellJoinPath(const std::string& pFolder, std::string_view pName) {
  std::string path = pFolder;
  // "/" with "a" gives "/a", not "//a"; an empty folder is treated as the root.
  if (path.empty() || path.back() != '/')
    path += '/';
  path += pName;
  return path;
}

std::string ShellItemName(const std::string& pPath) {
  const size_t slash = pPath.find_last_of('/');
  return slash == std::string::npos ? pPath : pPath.substr(slash + 1);
}

// On failure pEntry is left untouched. On success only the path, the name and the statx values are
// written, so other fields keep what the caller had in them.
bool ReadShellFolderEntry(const std::string& pPath, TVellShellFolderEntry& pEntry) {
  struct statx info {};
  if (!StatEntry(AT_FDCWD, pPath.c_str(), info))
    return false;
  pEntry.Path = pPath;
  const size_t slash = pPath.find_last_of('/');
  pEntry.Name = slash == std::string::npos ? pPath : pPath.substr(slash + 1);
  FillFromStatx(info, pEntry);
  return true;
}

bool ReadShellFolder(const std::string& pFolder, std::vector<TVellShellFolderEntry>& pEntries,
                     std::string& pError) {
  // The old entries go even when the folder then cannot be opened.
  pEntries.clear();
  DIR* dir = ::opendir(pFolder.c_str());
  if (!dir) {
    pError = std::strerror(errno);
    return false;
  }
  // The descriptor belongs to dir and ends with closedir, so it must not be closed separately.
  // With it, names are looked up in the opened folder even if its path is renamed meanwhile.
  const int dirFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    TVellShellFolderEntry item;
    item.Name = std::string(name);
    item.Path = ShellJoinPath(pFolder, name);
    struct statx info {};
    // Gone between readdir and the stat: not listed.
    if (!StatEntry(dirFd, entry->d_name, info))
      continue;
    FillFromStatx(info, item);
    pEntries.push_back(std::move(item));
  }
  ::closedir(dir);
  return true;
}

bool ReadDrivesFolder(std::vector<TVellShellFolderEntry>& pEntries, std::string& pError) {
  pEntries.clear();
  std::vector<TMountEntry> mounts;
  if (const TLastError error = ReadMountTable(mounts); error.Failed()) {
    pError = error.Message();
    return false;
  }
  for (const TMountEntry& mount : mounts) {
    if (!IsRealMount(mount))
      continue;
    TVellShellFolderEntry entry;
    if (!ReadShellFolderEntry(mount.MountPoint, entry))
      continue; // not reachable from this process (another namespace)
    // A file system mounted twice is listed once per mount point.
    if (std::any_of(pEntries.begin(), pEntries.end(),
                    [&](const TVellShellFolderEntry& pKnown) { return pKnown.Path == entry.Path; }))
      continue;
    // The last part of a mount point is not enough here: for "/" it would be empty, so the full
    // path becomes the name.
    entry.Name = mount.MountPoint;
    entry.IsDrive = true;
    entry.IsFolder = true;
    entry.Kind = mount.FileSystemType;
    pEntries.push_back(std::move(entry));
  }
  return true;
}

namespace {

/// The original path a .trashinfo names (relative ones below the trash's
/// top folder are left relative); empty when it cannot be read.
std::string TrashInfoPath(const std::string& pInfoFile) {
  // A file that cannot be opened yields no lines and so the empty result; otherwise the first
  // "Path=" line decides.
  std::ifstream info(pInfoFile);
  for (std::string line; std::getline(info, line);)
    if (line.rfind("Path=", 0) == 0)
      return DecodeTrashPath(std::string_view(line).substr(5));
  return {};
}

// pEntry.Name must still be the trashed name, since it selects the .trashinfo; a second call after
// the renaming would look for the wrong file. Two entries may end up with the same Name, so only
// Path tells them apart.
void NameByTrashInfo(const std::string& pTrash, TVellShellFolderEntry& pEntry) {
  pEntry.OriginalPath = TrashInfoPath(pTrash + "/info/" + pEntry.Name + ".trashinfo");
  if (pEntry.OriginalPath.empty())
    return;
  const size_t slash = pEntry.OriginalPath.find_last_of('/');
  std::string name =
      slash == std::string::npos ? pEntry.OriginalPath : pEntry.OriginalPath.substr(slash + 1);
  if (!name.empty())
    pEntry.Name = std::move(name);
}

} // namespace

bool ReadTrashFolder(const std::string& pTrash, std::vector<TVellShellFolderEntry>& pEntries,
                     std::string& pError) {
  if (!ReadShellFolder(pTrash + "/files", pEntries, pError))
    return false;
  for (TVellShellFolderEntry& entry : pEntries)
    NameByTrashInfo(pTrash, entry);
  return true;
}

bool ReadTrashEntry(const std::string& pTrash, const std::string& pPath,
                    TVellShellFolderEntry& pEntry) {
  if (!ReadShellFolderEntry(pPath, pEntry))
    return false;
  NameByTrashInfo(pTrash, pEntry);
  return true;
}

std::string RestoreTrashEntry(const std::string& pTrash, const std::string& pPath) {
  const size_t slash = pPath.find_last_of('/');
  // The name comes from the path on disk, not from an entry's Name, which may already be the
  // original one.
  const std::string name = slash == std::string::npos ? pPath : pPath.substr(slash + 1);
  const std::string info = pTrash + "/info/" + name + ".trashinfo";
  const std::string original = TrashInfoPath(info);
  // The home trash keeps absolute paths; anything else is not ours to follow.
  if (original.empty() || original.front() != '/')
    return FormatPlaceholders1(Translate("{0}: the place it was deleted from is unknown."), pPath);
  // The .trashinfo is unlinked only after the move succeeded, so a refused restore keeps the
  // record of the origin and can be repeated. A rename cannot cross file systems; that too comes
  // back as an error.
  if (::renameat2(AT_FDCWD, pPath.c_str(), AT_FDCWD, original.c_str(), RENAME_NOREPLACE) != 0)
    return original + ": " + std::strerror(errno);
  ::unlink(info.c_str());
  return {};
}

void RemoveTrashInfo(const std::string& pPath) {
  // <trash>/files/<name> has its <trash>/info/<name>.trashinfo.
  const size_t slash = pPath.find_last_of('/');
  if (slash == std::string::npos)
    return;
  // For "/t/files/a" this is "/t/files", and "/t/info/a.trashinfo" is removed. For "/t/files/d/a"
  // the folder is "d", not "files", so nothing is touched.
  const std::string files = pPath.substr(0, slash);
  const size_t filesSlash = files.find_last_of('/');
  if (filesSlash == std::string::npos || files.substr(filesSlash + 1) != "files")
    return;
  const std::string info =
      files.substr(0, filesSlash) + "/info/" + pPath.substr(slash + 1) + ".trashinfo";
  ::unlink(info.c_str());
}

bool ShellFolderEntryLess(const TVellShellFolderEntry& pA, const TVellShellFolderEntry& pB) {
  if (pA.IsFolder != pB.IsFolder)
    return pA.IsFolder;
  const int folded = ::strcasecmp(pA.Name.c_str(), pB.Name.c_str());
  if (folded != 0)
    return folded < 0;
  // "A" and "a" fold alike, and the byte order puts "A" first. Entries with identical names and
  // the same folder flag compare equal, as two trash entries can.
  return pA.Name < pB.Name;
}

std::string ShellParentFolder(std::string_view pPath) {
  // Trailing slashes go first, so "/a/b/" gives "/a" just as "/a/b" does; a lone "/" is kept for
  // the test below.
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.remove_suffix(1);
  if (pPath.empty() || pPath.front() != '/' || pPath == "/")
    return {};
  const size_t slash = pPath.find_last_of('/');
  return slash == 0 ? std::string("/") : std::string(pPath.substr(0, slash));
}

std::string NearestExistingFolder(std::string_view pPath) {
  std::string path(pPath);
  // Each step drops one path part, so this ends at "/" at the latest.
  while (!path.empty() && path != "/") {
    struct stat info {};
    // stat follows links, so a link to a folder counts as a folder. A relative path that is no
    // folder has an empty parent, which ends the loop and yields "/".
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      return path;
    path = ShellParentFolder(path);
  }
  return "/";
}

std::string CheckShellItemName(std::string_view pName) {
  if (pName.empty())
    return Translate("The name must not be empty.");
  if (pName == "." || pName == "..")
    return FormatPlaceholders1(Translate("The name \"{0}\" is reserved."), pName);
  // The NUL test works because a string_view carries its length; system calls taking a C string
  // would stop at the NUL and use a shortened name.
  if (pName.find('/') != std::string_view::npos || pName.find('\0') != std::string_view::npos)
    return Translate("A name cannot contain \"/\".");
  return {};
}

} // namespace norvane
