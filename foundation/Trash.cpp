// The freedesktop.org trash: choosing the trash of an item's file system,
// reserving a name with its .trashinfo, moving the item and caching folder
// sizes.
#include "foundation/Trash.h"

#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/SpecialFolders.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace norvane {

namespace {

constexpr uint32_t cNotSupportedCode = 50; // ERROR_NOT_SUPPORTED
constexpr size_t cMaxNameBytes = 255;      // NAME_MAX of the file systems in use
constexpr std::string_view cInfoSuffix = ".trashinfo";

[[noreturn]] void RaiseErrno(int pErrno, std::string_view pPath) {
  throw EOSErrorHelper::CreateFromLastError(TLastError::FromErrno(pErrno), pPath);
}

bool IsUnreserved(unsigned char pChar) {
  return (pChar >= 'A' && pChar <= 'Z') || (pChar >= 'a' && pChar <= 'z') ||
         (pChar >= '0' && pChar <= '9') || pChar == '-' || pChar == '.' || pChar == '_' ||
         pChar == '~';
}

std::string ParentOf(const std::string& pPath) {
  const size_t slash = pPath.rfind('/');
  return slash == 0 ? std::string("/") : pPath.substr(0, slash);
}

std::string Join(const std::string& pFolder, std::string_view pName) {
  return pFolder == "/" ? "/" + std::string(pName) : pFolder + "/" + std::string(pName);
}

/// Makes the folder (mode 0700) when missing; raises unless it then is a
/// folder of this user and no link (a trash that someone else controls
/// would hand them the deleted files).
void EnsurePrivateFolder(const std::string& pFolder) {
  if (mkdir(pFolder.c_str(), 0700) != 0 && errno != EEXIST)
    RaiseErrno(errno, pFolder);
  struct stat info {};
  if (lstat(pFolder.c_str(), &info) != 0)
    RaiseErrno(errno, pFolder);
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid())
    RaiseErrno(EACCES, pFolder);
}

/// Makes the folder and its missing parents (mode 0700).
void EnsureFolders(const std::string& pFolder) {
  struct stat info {};
  if (stat(pFolder.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode))
      RaiseErrno(ENOTDIR, pFolder);
    return;
  }
  if (errno != ENOENT)
    RaiseErrno(errno, pFolder);
  if (pFolder != "/")
    EnsureFolders(ParentOf(pFolder));
  if (mkdir(pFolder.c_str(), 0700) != 0 && errno != EEXIST)
    RaiseErrno(errno, pFolder);
}

/// The device of the folder or, while it does not exist yet, of the nearest
/// folder above it that does.
std::optional<dev_t> DeviceOf(std::string pFolder) {
  for (;;) {
    struct stat info {};
    if (stat(pFolder.c_str(), &info) == 0)
      return info.st_dev;
    if (pFolder == "/" || pFolder.empty())
      return std::nullopt;
    pFolder = ParentOf(pFolder);
  }
}

/// The top folder of the file system that holds pFolder: the highest folder
/// above it on the same device.
std::string TopFolderOf(const std::string& pFolder, dev_t pDevice) {
  std::string top = pFolder;
  while (top != "/") {
    const std::string parent = ParentOf(top);
    struct stat info {};
    if (stat(parent.c_str(), &info) != 0 || info.st_dev != pDevice)
      break;
    top = parent;
  }
  return top;
}

/// $topdir/.Trash/$uid when the administrator's shared trash may be used.
std::optional<std::string> SharedTopTrash(const std::string& pTop) {
  const std::string shared = Join(pTop, ".Trash");
  struct stat info {};
  if (lstat(shared.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !(info.st_mode & S_ISVTX))
    return std::nullopt; // Missing, a link or not sticky: must not be used.
  const std::string own = Join(shared, std::to_string(geteuid()));
  try {
    EnsurePrivateFolder(own);
  } catch (const EOSError& error) {
    DebugLog(fmt::format("Trash: {} cannot be used: {}", own, error.what()));
    return std::nullopt;
  }
  return own;
}

std::string LocalDeletionDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

/// The byte length cut back to a boundary of a UTF-8 character.
size_t Utf8Boundary(std::string_view pText, size_t pLength) {
  while (pLength > 0 && pLength < pText.size() &&
         (static_cast<unsigned char>(pText[pLength]) & 0xC0) == 0x80)
    --pLength;
  return pLength;
}

/// The name of attempt pAttempt in files/: the item's own name, later
/// "stem.N.ext"; short enough that name + ".trashinfo" is a valid name.
std::string TrashName(const std::string& pName, int pAttempt) {
  std::string stem = pName;
  std::string extension;
  const size_t dot = pName.rfind('.');
  if (dot != std::string::npos && dot > 0 && pName.size() - dot <= 16) {
    stem = pName.substr(0, dot);
    extension = pName.substr(dot);
  }
  const std::string number = pAttempt > 1 ? "." + std::to_string(pAttempt) : std::string();
  const size_t room = cMaxNameBytes - cInfoSuffix.size();
  const size_t fixed = number.size() + extension.size();
  if (stem.size() + fixed > room)
    stem.resize(Utf8Boundary(stem, room - fixed));
  return stem + number + extension;
}

void WriteAll(int pFile, std::string_view pText, const std::string& pPath) {
  while (!pText.empty()) {
    const ssize_t written = write(pFile, pText.data(), pText.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      RaiseErrno(errno, pPath);
    }
    pText.remove_prefix(static_cast<size_t>(written));
  }
}

/// Writes the .trashinfo of a name that nobody holds yet; false when the
/// name is taken. Raises for other failures (nothing is left behind).
bool CreateInfoFile(const std::string& pInfoPath, std::string_view pContent) {
  const int file =
      open(pInfoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file < 0) {
    if (errno == EEXIST)
      return false;
    RaiseErrno(errno, pInfoPath);
  }
  try {
    WriteAll(file, pContent, pInfoPath);
    if (fsync(file) != 0)
      RaiseErrno(errno, pInfoPath);
  } catch (...) {
    close(file);
    unlink(pInfoPath.c_str());
    throw;
  }
  if (close(file) != 0) {
    const int error = errno;
    unlink(pInfoPath.c_str());
    RaiseErrno(error, pInfoPath);
  }
  return true;
}

/// Moves without replacing; EEXIST when the target exists.
int MoveNoReplace(const std::string& pSource, const std::string& pTarget) {
  if (renameat2(AT_FDCWD, pSource.c_str(), AT_FDCWD, pTarget.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS)
    return errno;
  // The file system cannot refuse to replace; the reserved .trashinfo keeps
  // compliant programs off this name, so a check before the move suffices.
  struct stat info {};
  if (lstat(pTarget.c_str(), &info) == 0)
    return EEXIST;
  return rename(pSource.c_str(), pTarget.c_str()) == 0 ? 0 : errno;
}

/// The disk space of the folder and everything below it, in bytes of the
/// allocated blocks as `du -B1` counts them: links are not followed and a
/// file with several hard links counts once.
void AddDiskUsage(const std::string& pPath, std::set<std::pair<dev_t, ino_t>>& pSeen,
                  uint64_t& pTotal) {
  struct stat info {};
  if (lstat(pPath.c_str(), &info) != 0)
    return;
  if (info.st_nlink > 1 && !S_ISDIR(info.st_mode) &&
      !pSeen.emplace(info.st_dev, info.st_ino).second)
    return;
  pTotal += static_cast<uint64_t>(info.st_blocks) * 512;
  if (!S_ISDIR(info.st_mode))
    return;
  DIR* folder = opendir(pPath.c_str());
  if (!folder)
    return;
  while (dirent* entry = readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..")
      AddDiskUsage(Join(pPath, name), pSeen, pTotal);
  }
  closedir(folder);
}

uint64_t FolderSize(const std::string& pFolder) {
  std::set<std::pair<dev_t, ino_t>> seen;
  uint64_t total = 0;
  AddDiskUsage(pFolder, seen, total);
  return total;
}

/// Adds the folder's line to directorysizes ("size mtime name", the mtime of
/// its .trashinfo) and drops the lines of names no longer in files/. The file
/// is replaced atomically so a reader never sees half of it.
void UpdateDirectorySizes(const TTrashedItem& pItem, const std::string& pTrashName) {
  struct stat info {};
  if (stat(pItem.InfoPath.c_str(), &info) != 0)
    RaiseErrno(errno, pItem.InfoPath);
  const std::string sizesPath = Join(pItem.TrashFolder, "directorysizes");
  const std::string filesFolder = Join(pItem.TrashFolder, "files");
  const std::string encodedName = EncodeTrashPath(pTrashName);
  std::string content;
  if (FILE* old = std::fopen(sizesPath.c_str(), "re")) {
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, old)) > 0) {
      std::string_view text(line, static_cast<size_t>(length));
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
      const size_t last = text.rfind(' ');
      if (last == std::string_view::npos)
        continue;
      const std::string_view name = text.substr(last + 1);
      struct stat entry {};
      if (name == encodedName ||
          lstat(Join(filesFolder, DecodeTrashPath(name)).c_str(), &entry) != 0)
        continue;
      content.append(text).push_back('\n');
    }
    std::free(line);
    std::fclose(old);
  }
  content += fmt::format("{} {} {}\n", FolderSize(pItem.TrashedPath),
                         static_cast<int64_t>(info.st_mtime), encodedName);
  std::string temporary = sizesPath + ".XXXXXX";
  const int file = mkostemp(temporary.data(), O_CLOEXEC);
  if (file < 0)
    RaiseErrno(errno, temporary);
  try {
    WriteAll(file, content, temporary);
    if (close(file) != 0)
      RaiseErrno(errno, temporary);
  } catch (...) {
    unlink(temporary.c_str());
    throw;
  }
  if (rename(temporary.c_str(), sizesPath.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    RaiseErrno(error, sizesPath);
  }
}

} // namespace

std::string EncodeTrashPath(std::string_view pPath) {
  std::string result;
  result.reserve(pPath.size());
  for (const char c : pPath) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsUnreserved(byte) || byte == '/')
      result.push_back(c);
    else
      result += fmt::format("%{:02X}", byte);
  }
  return result;
}

std::string DecodeTrashPath(std::string_view pText) {
  return PercentDecode(pText);
}

std::string HomeTrashFolder() {
  const std::string dataHome = TSpecialFolders::DataHome();
  return dataHome.empty() ? std::string() : Join(dataHome, "Trash");
}

TTrashedItem MoveToTrash(std::string_view pPath, const std::string& pHomeTrash) {
  std::string path(pPath);
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  if (path.empty() || path.front() != '/' || path == "/")
    throw EOSErrorHelper::CreateFromCodeAndText(cNotSupportedCode, pPath);
  const std::string name = path.substr(path.rfind('/') + 1);
  if (name == "." || name == "..")
    throw EOSErrorHelper::CreateFromCodeAndText(cNotSupportedCode, pPath);
  struct stat item {};
  if (lstat(path.c_str(), &item) != 0)
    RaiseErrno(errno, path);
  // The folder's links resolved, the item itself not: a link goes to the
  // trash as a link, and its recorded place is where it really was.
  char* resolved = realpath(ParentOf(path).c_str(), nullptr);
  if (!resolved)
    RaiseErrno(errno, path);
  const std::string parent = resolved;
  std::free(resolved);

  TTrashedItem result;
  result.OriginalPath = Join(parent, name);
  std::string recordedPath;
  const std::optional<dev_t> homeDevice = pHomeTrash.empty() ? std::nullopt : DeviceOf(pHomeTrash);
  if (homeDevice && *homeDevice == item.st_dev) {
    EnsureFolders(pHomeTrash);
    result.TrashFolder = pHomeTrash;
    recordedPath = result.OriginalPath;
  } else {
    const std::string top = TopFolderOf(parent, item.st_dev);
    if (std::optional<std::string> shared = SharedTopTrash(top))
      result.TrashFolder = *shared;
    else {
      result.TrashFolder = Join(top, ".Trash-" + std::to_string(geteuid()));
      EnsurePrivateFolder(result.TrashFolder);
    }
    recordedPath =
        top == "/" ? result.OriginalPath.substr(1) : result.OriginalPath.substr(top.size() + 1);
  }
  const std::string filesFolder = Join(result.TrashFolder, "files");
  const std::string infoFolder = Join(result.TrashFolder, "info");
  EnsurePrivateFolder(filesFolder);
  EnsurePrivateFolder(infoFolder);

  const std::string content = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n",
                                          EncodeTrashPath(recordedPath), LocalDeletionDate());
  for (int attempt = 1; attempt <= 100000; ++attempt) {
    const std::string trashName = TrashName(name, attempt);
    const std::string infoPath = Join(infoFolder, trashName + std::string(cInfoSuffix));
    if (!CreateInfoFile(infoPath, content))
      continue;
    const std::string target = Join(filesFolder, trashName);
    const int error = MoveNoReplace(result.OriginalPath, target);
    if (error != 0) {
      unlink(infoPath.c_str());
      if (error == EEXIST) // A file without .trashinfo holds the name.
        continue;
      RaiseErrno(error, path);
    }
    result.TrashedPath = target;
    result.InfoPath = infoPath;
    if (S_ISDIR(item.st_mode)) {
      try {
        UpdateDirectorySizes(result, trashName);
      } catch (const EOSError& error) {
        DebugLog(fmt::format("Trash: the size cache of {} was not updated: {}", result.TrashFolder,
                             error.what()));
      }
    }
    return result;
  }
  RaiseErrno(EEXIST, path);
}

} // namespace norvane
