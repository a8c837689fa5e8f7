#include "platform/TemporaryFolders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {
namespace {

constexpr std::string_view kRunListPrefix = "vell_run_";
constexpr std::string_view kRunListSuffix = ".lst";
// A list is created under this suffix, locked, and only then linked to its
// final name.
constexpr std::string_view kRunListNewSuffix = ".new";

std::string Join(std::string_view pFolder, std::string_view pName) {
  std::string result(pFolder);
  if (!result.empty() && result.back() != '/')
    result += '/';
  result += pName;
  return result;
}

TPrivateFolderResult Refused(TPrivateFolderState pState) {
  return {pState, TLastError::FromCode(ERROR_ACCESS_DENIED)};
}

TPrivateFolderResult CheckOpenFolder(int pFd) {
  struct stat info {};
  if (::fstat(pFd, &info) != 0)
    return {TPrivateFolderState::pfsFailed, TLastError::FromErrno(errno)};
  if (!S_ISDIR(info.st_mode))
    return Refused(TPrivateFolderState::pfsNoFolder);
  if (info.st_uid != ::geteuid())
    return Refused(TPrivateFolderState::pfsForeignOwner);
  if ((info.st_mode & 077) != 0)
    return Refused(TPrivateFolderState::pfsOpenToOthers);
  return {TPrivateFolderState::pfsPrivate, {}};
}

// Whether a runtime folder given by the session may hold ours: an absolute
// path to a folder of this user that nobody else may enter.
bool IsUsableRuntimeFolder(const char* pPath) {
  if (!pPath || pPath[0] != '/')
    return false;
  int fd = ::open(pPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool usable = CheckOpenFolder(fd).IsPrivate();
  ::close(fd);
  return usable;
}

// "<$TMPDIR or /tmp>/norvane-<euid>": the shared temporary folder's name for
// this user.
std::string SharedTemporaryFolderName() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && tmp[0] == '/') ? std::string(tmp) : std::string("/tmp");
  return Join(base, "norvane-" + std::to_string(::geteuid()));
}

std::vector<std::string> SplitLines(const std::string& pText) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < pText.size()) {
    size_t end = pText.find('\n', start);
    if (end == std::string::npos)
      end = pText.size(); // a line cut by a crash mid-write still counts
    if (end > start)
      lines.emplace_back(pText, start, end - start);
    start = end + 1;
  }
  return lines;
}

} // namespace

std::string_view EnumTypeName(TPrivateFolderState) {
  return "TPrivateFolderState";
}

std::string_view EnumIdentifier(TPrivateFolderState pValue) {
  switch (pValue) {
  case TPrivateFolderState::pfsPrivate:
    return "pfsPrivate";
  case TPrivateFolderState::pfsIsLink:
    return "pfsIsLink";
  case TPrivateFolderState::pfsNoFolder:
    return "pfsNoFolder";
  case TPrivateFolderState::pfsForeignOwner:
    return "pfsForeignOwner";
  case TPrivateFolderState::pfsOpenToOthers:
    return "pfsOpenToOthers";
  case TPrivateFolderState::pfsFailed:
    return "pfsFailed";
  }
  return {};
}

TPrivateFolderResult EnsurePrivateFolder(std::string_view pPath) {
  const std::string path(pPath);
  if (path.empty())
    return {TPrivateFolderState::pfsFailed, TLastError::FromCode(ERROR_INVALID_PARAMETER)};
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return {TPrivateFolderState::pfsFailed, PathError(errno, path)};
  // Whatever stands there now is judged through a descriptor that did not
  // follow a link, so it cannot be swapped between the test and the verdict.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
      if (S_ISLNK(info.st_mode))
        return Refused(TPrivateFolderState::pfsIsLink);
      if (!S_ISDIR(info.st_mode))
        return Refused(TPrivateFolderState::pfsNoFolder);
    }
    return {TPrivateFolderState::pfsFailed, PathError(error, path)};
  }
  TPrivateFolderResult result = CheckOpenFolder(fd);
  ::close(fd);
  return result;
}

std::vector<std::string> PrivateTemporaryFolderCandidates() {
  std::vector<std::string> result;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (IsUsableRuntimeFolder(runtime))
    result.push_back(Join(runtime, "norvane"));
  result.push_back(SharedTemporaryFolderName());
  return result;
}

TLastError CreateRunTemporaryFolder(std::string& pPath) {
  // mkdtemp makes the folder 0700 under a name nobody could have taken
  // before, so there is nothing to verify.
  std::string pattern = SharedTemporaryFolderName() + "-XXXXXX";
  if (!::mkdtemp(pattern.data()))
    return PathError(errno, pattern);
  pPath = std::move(pattern);
  return {};
}

namespace {

/// Whether pDir (an open private folder) holds a run list whose run is alive
/// (its lock is held) or that cannot be judged.
bool HoldsLiveRunList(int pDir) {
  TDirectoryReader reader(pDir);
  TDirectoryEntry entry;
  TLastError error;
  while (reader.Next(entry, error)) {
    if (!entry.Name.starts_with(kRunListPrefix))
      continue;
    TFileDescriptor fd(::openat(pDir, entry.Name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsValid())
      continue; // gone meanwhile, or a link: no lock of a run
    if (::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0)
      return true;
  }
  return error.Failed();
}

/// Removes everything below the open folder pDir (named pPath), links as
/// links. False once something could not be removed (in pErrors).
bool RemoveContents(int pDir, const std::string& pPath, std::vector<TLastError>* pErrors) {
  std::vector<std::pair<std::string, bool>> names; // name, is a folder
  ::lseek(pDir, 0, SEEK_SET); // the folder may have been listed before
  {
    TDirectoryReader reader(pDir);
    TDirectoryEntry entry;
    TLastError error;
    while (reader.Next(entry, error)) {
      struct stat info {};
      if (::fstatat(pDir, entry.Name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        names.emplace_back(entry.Name, S_ISDIR(info.st_mode));
    }
    if (error.Failed()) {
      if (pErrors)
        pErrors->push_back(error);
      return false;
    }
  }
  bool removed = true;
  for (const auto& [name, folder] : names) {
    const std::string path = Join(pPath, name);
    if (folder) {
      TFileDescriptor child;
      if (OpenDirectoryAt(pDir, name.c_str(), child).Failed() ||
          !RemoveContents(child.Get(), path, pErrors))
        removed = false;
    }
    if (::unlinkat(pDir, name.c_str(), folder ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
      if (pErrors)
        pErrors->push_back(PathError(errno, path));
      removed = false;
    }
  }
  return removed;
}

} // namespace

int RemoveAbandonedRunTemporaryFolders(std::vector<TLastError>* pErrors) {
  const std::string shared = SharedTemporaryFolderName();
  const size_t slash = shared.rfind('/');
  const std::string parent = slash == 0 ? "/" : shared.substr(0, slash);
  const std::string prefix = shared.substr(slash + 1) + "-";
  TFileDescriptor base;
  if (TLastError error = OpenDirectoryAt(AT_FDCWD, parent.c_str(), base); error.Failed()) {
    if (pErrors)
      pErrors->push_back(error);
    return 0;
  }
  std::vector<std::string> names;
  {
    TDirectoryReader reader(base.Get());
    TDirectoryEntry entry;
    TLastError error;
    while (reader.Next(entry, error))
      if (entry.Name.size() == prefix.size() + 6 && entry.Name.starts_with(prefix))
        names.push_back(entry.Name);
  }
  const time_t now = ::time(nullptr);
  int removed = 0;
  for (const std::string& name : names) {
    TFileDescriptor dir(
        ::openat(base.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.IsValid() || !CheckOpenFolder(dir.Get()).IsPrivate())
      continue;
    // A run that made its folder this very moment has not yet listed itself
    // in it: a folder changed in the last minute is left for a later start.
    struct stat info {};
    if (::fstat(dir.Get(), &info) != 0 || now - info.st_mtime < 60)
      continue;
    if (HoldsLiveRunList(dir.Get()))
      continue;
    const std::string path = Join(parent, name);
    if (!RemoveContents(dir.Get(), path, pErrors))
      continue;
    if (::unlinkat(base.Get(), name.c_str(), AT_REMOVEDIR) != 0) {
      if (errno != ENOENT && pErrors)
        pErrors->push_back(PathError(errno, path));
      continue;
    }
    ++removed;
  }
  return removed;
}

// mkostemps with the extra open flags; the descriptor stays open.
static TLastError CreateUniqueFileOpen(std::string_view pFolder, std::string_view pPrefix,
                                       std::string_view pSuffix, int pFlags, std::string& pPath,
                                       TFileDescriptor& pFd) {
  std::string pattern = Join(pFolder, pPrefix);
  pattern += "XXXXXX";
  pattern += pSuffix;
  int fd = ::mkostemps(pattern.data(), static_cast<int>(pSuffix.size()), pFlags | O_CLOEXEC);
  if (fd < 0)
    return PathError(errno, pattern);
  pFd = TFileDescriptor(fd);
  pPath = std::move(pattern);
  return {};
}

TLastError CreateUniqueFile(std::string_view pFolder, std::string_view pPrefix,
                            std::string_view pSuffix, std::string& pPath) {
  TFileDescriptor fd;
  return CreateUniqueFileOpen(pFolder, pPrefix, pSuffix, 0, pPath, fd);
}

TLastError CreateUniqueFolder(std::string_view pFolder, std::string_view pPrefix,
                              std::string& pPath) {
  std::string pattern = Join(pFolder, pPrefix);
  pattern += "XXXXXX";
  if (!::mkdtemp(pattern.data()))
    return PathError(errno, pattern);
  pPath = std::move(pattern);
  return {};
}

// --- Run lists -----------------------------------------------------------------

TLastError TRunListFile::Create(std::string_view pFolder) {
  fFd.Close();
  fPath.clear();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string fresh;
    TFileDescriptor fd;
    if (TLastError error =
            CreateUniqueFileOpen(pFolder, kRunListPrefix, kRunListNewSuffix, O_APPEND, fresh, fd);
        error.Failed())
      return error;
    // A starting run may take the lock of our ".new" in the moment before
    // we do and remove it; then this name is given up for another.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
      continue;
    std::string final = fresh.substr(0, fresh.size() - kRunListNewSuffix.size());
    final += kRunListSuffix;
    // link fails when the name is taken (EEXIST) or when a starting run
    // removed our unlocked ".new" meanwhile (ENOENT): then try another name.
    const int linked = ::link(fresh.c_str(), final.c_str());
    const int error = errno;
    ::unlink(fresh.c_str());
    if (linked == 0) {
      fFd = std::move(fd);
      fPath = std::move(final);
      return {};
    }
    if (error != EEXIST && error != ENOENT)
      return PathError(error, final);
  }
  return TLastError::FromCode(ERROR_FILE_EXISTS);
}

TLastError TRunListFile::Append(std::string_view pLine) {
  if (!fFd.IsValid())
    return TLastError::FromCode(ERROR_INVALID_HANDLE);
  std::string line(pLine);
  line += '\n';
  return WriteAll(fFd.Get(), line);
}

TLastError TRunListFile::Rewrite(const std::vector<std::string>& pLines) {
  if (!fFd.IsValid())
    return TLastError::FromCode(ERROR_INVALID_HANDLE);
  std::string text;
  for (const std::string& line : pLines) {
    text += line;
    text += '\n';
  }
  if (::ftruncate(fFd.Get(), 0) != 0)
    return TLastError::FromErrno(errno);
  return WriteAll(fFd.Get(), text); // O_APPEND: writes at the new end
}

TLastError TRunListFile::Remove() {
  TLastError result;
  if (!fPath.empty() && ::unlink(fPath.c_str()) != 0 && errno != ENOENT)
    result = PathError(errno, fPath);
  fFd.Close();
  fPath.clear();
  return result;
}

int HandleAbandonedRunLists(std::string_view pFolder,
                            const std::function<void(const std::vector<std::string>&)>& pHandler,
                            std::vector<TLastError>* pErrors) {
  const auto report = [pErrors](TLastError pError) {
    if (pErrors)
      pErrors->push_back(pError);
  };
  TFileDescriptor dir;
  if (TLastError error = OpenDirectoryAt(AT_FDCWD, std::string(pFolder).c_str(), dir);
      error.Failed()) {
    report(error);
    return 0;
  }
  std::vector<std::string> names;
  {
    TDirectoryReader reader(dir.Get());
    TDirectoryEntry entry;
    TLastError error;
    while (reader.Next(entry, error)) {
      std::string_view name = entry.Name;
      if (name.starts_with(kRunListPrefix) &&
          (name.ends_with(kRunListSuffix) || name.ends_with(kRunListNewSuffix)))
        names.push_back(entry.Name);
    }
    if (error.Failed())
      report(error);
  }
  int handled = 0;
  for (const std::string& name : names) {
    TFileDescriptor fd(::openat(dir.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsValid()) {
      if (errno != ENOENT && errno != ELOOP)
        report(PathError(errno, Join(pFolder, name)));
      continue;
    }
    struct stat open {};
    if (::fstat(fd.Get(), &open) != 0 || !S_ISREG(open.st_mode) || open.st_uid != ::geteuid())
      continue;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
      continue; // its run is alive (or another start handles it right now)
    // Another start may have handled and removed the list between our open
    // and our lock: only a list still under its name is handled.
    struct stat named {};
    if (::fstatat(dir.Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_ino != open.st_ino || named.st_dev != open.st_dev)
      continue;
    if (name.ends_with(kRunListSuffix)) {
      std::string text;
      if (TLastError error = ReadToEnd(fd.Get(), text); error.Failed()) {
        report(error);
        continue;
      }
      pHandler(SplitLines(text));
    }
    if (::unlinkat(dir.Get(), name.c_str(), 0) != 0 && errno != ENOENT)
      report(PathError(errno, Join(pFolder, name)));
    ++handled;
  }
  return handled;
}

} // namespace norvane
