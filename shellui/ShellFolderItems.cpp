#include "shellui/ShellFolderItems.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

namespace norvane {

namespace {

void FillFromStat(const struct stat& pStat, TVellShellFolderEntry& pEntry) {
  pEntry.IsLink = S_ISLNK(pStat.st_mode);
  pEntry.IsFolder = S_ISDIR(pStat.st_mode);
  if (pEntry.IsLink) {
    // A link to a folder opens as a folder.
    struct stat target {};
    if (::stat(pEntry.Path.c_str(), &target) == 0)
      pEntry.IsFolder = S_ISDIR(target.st_mode);
  }
  pEntry.Size = static_cast<int64_t>(pStat.st_size);
  pEntry.ModifiedNs = static_cast<int64_t>(pStat.st_mtim.tv_sec) * 1000000000 +
                      static_cast<int64_t>(pStat.st_mtim.tv_nsec);
}

std::string JoinPath(const std::string& pFolder, std::string_view pName) {
  std::string path = pFolder;
  if (path.empty() || path.back() != '/')
    path += '/';
  path += pName;
  return path;
}

} // namespace

bool ReadShellFolderEntry(const std::string& pPath, TVellShellFolderEntry& pEntry) {
  struct stat info {};
  if (::lstat(pPath.c_str(), &info) != 0)
    return false;
  pEntry.Path = pPath;
  const size_t slash = pPath.find_last_of('/');
  pEntry.Name = slash == std::string::npos ? pPath : pPath.substr(slash + 1);
  FillFromStat(info, pEntry);
  return true;
}

bool ReadShellFolder(const std::string& pFolder, std::vector<TVellShellFolderEntry>& pEntries,
                     std::string& pError) {
  pEntries.clear();
  DIR* dir = ::opendir(pFolder.c_str());
  if (!dir) {
    pError = std::strerror(errno);
    return false;
  }
  const int dirFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    TVellShellFolderEntry item;
    item.Name = std::string(name);
    item.Path = JoinPath(pFolder, name);
    struct stat info {};
    // Gone between readdir and the stat: not listed.
    if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    FillFromStat(info, item);
    pEntries.push_back(std::move(item));
  }
  ::closedir(dir);
  return true;
}

bool ShellFolderEntryLess(const TVellShellFolderEntry& pA, const TVellShellFolderEntry& pB) {
  if (pA.IsFolder != pB.IsFolder)
    return pA.IsFolder;
  const int folded = ::strcasecmp(pA.Name.c_str(), pB.Name.c_str());
  if (folded != 0)
    return folded < 0;
  return pA.Name < pB.Name;
}

std::string ShellParentFolder(std::string_view pPath) {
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
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      return path;
    path = ShellParentFolder(path);
  }
  return "/";
}

std::string CheckShellItemName(std::string_view pName) {
  if (pName.empty())
    return "The name must not be empty.";
  if (pName == "." || pName == "..")
    return "The name \"" + std::string(pName) + "\" is reserved.";
  if (pName.find('/') != std::string_view::npos || pName.find('\0') != std::string_view::npos)
    return "A name cannot contain \"/\".";
  return {};
}

} // namespace norvane
