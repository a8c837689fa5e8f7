/*
 * Reads one NTFS volume in two independent ways into maps of the same shape and lists where they
 * disagree. A textual description becomes a cached image; one map comes from the entry listing of
 * an index root, the other from a recursive walk of the volume mounted by ntfs-3g. Both readings
 * mask the attributes and set folder sizes to 0 alike, because entries are compared field by
 * field. The services are registered first, and a root has to be filled before its view is taken.
 */
#include "RegistryTestSupport.h"

#include "model/ModelServices.h"
#include "ntfs/IndexListing.h"
#include "ntfs/NtfsInterfaces.h"
#include "ntfs/NtfsServices.h"
#include "services/GlobalContainer.h"
#include "sources/SourcesServices.h"
#include "tests/support/TestPaths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace norvane::registry_test {

namespace {

std::string TempRoot() {
  // An empty TMPDIR counts as unset; otherwise the cache folder would be placed directly under
  // "/".
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

/// FNV-1a over the texts, as 16 hex digits: names a cached image.
std::string Fingerprint(const std::vector<std::string>& pParts) {
  uint64_t hash = 14695981039346656037ull;
  for (const std::string& part : pParts) {
    for (unsigned char c : part) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
    // Ends each part with a byte that UTF-8 text cannot contain, so the boundaries count: without
    // it {"ab", "c"} and {"a", "bc"} would get the same name.
    hash ^= 0xFF;
    hash *= 1099511628211ull;
  }
  return fmt::format("{:016x}", hash);
}

/// FILETIME ticks of a Unix time in nanoseconds.
int64_t FileTimeOf(const struct timespec& pTime) {
  // Ticks are 100 ns long, so the rest is cut: 1 s and 250 ns after the Unix epoch give 10,000,000
  // + 2 ticks on top of the constant.
  return static_cast<int64_t>(pTime.tv_sec) * 10'000'000 + pTime.tv_nsec / 100 +
         116'444'736'000'000'000LL;
}

using TDirPtr = std::unique_ptr<DIR, int (*)(DIR*)>;

/// An extended attribute of pName in the folder of pFolderFd, read through
/// the folder's /proc path (the name alone is short, so deep paths work, and
/// nothing is opened: ntfs-3g shows some system files as sockets or FIFOs).
bool ReadXattr(int pFolderFd, const std::string& pName, const char* pAttribute, void* pValue,
               size_t pSize) {
  const std::string path = fmt::format("/proc/self/fd/{}/{}", pFolderFd, pName);
  // Only a value of exactly pSize bytes counts: a failed call returns -1 and a shorter value its
  // own length, and both give false. A symbolic link is read itself, not its target.
  return ::lgetxattr(path.c_str(), pAttribute, pValue, pSize) == static_cast<ssize_t>(pSize);
}

bool HasUserXattr(int pFolderFd, const std::string& pName) {
  const std::string path = fmt::format("/proc/self/fd/{}/{}", pFolderFd, pName);
  char list[4096];
  const ssize_t length = ::llistxattr(path.c_str(), list, sizeof list);
  // The list is a run of NUL-terminated names, so each step is the name's length plus one:
  // "user.a" moves on by 7.
  for (ssize_t i = 0; i < length; i += static_cast<ssize_t>(std::strlen(list + i)) + 1)
    if (std::strncmp(list + i, "user.", 5) == 0)
      return true;
  return false;
}

// Owns pFolderFd from the call on. Entries are added depth first, and each level keeps its folder
// open while its subfolders are walked, so the number of open descriptors grows with the depth.
void WalkFolder(int pFolderFd, const std::string& pPrefix, TView& pView) {
  TDirPtr dir(::fdopendir(pFolderFd), &::closedir);
  // fdopendir takes the descriptor over only when it succeeds, so after a failure it still has to
  // be closed here.
  if (!dir) {
    ::close(pFolderFd);
    throw std::runtime_error("fdopendir " + pPrefix + ": " + std::strerror(errno));
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir.get())) {
    // Copied at once, because the next readdir may overwrite the entry.
    std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(std::move(name));
  }
  // Borrowed from dir, which closes it when the function ends or throws; it must not be closed
  // separately.
  const int fd = ::dirfd(dir.get());
  for (const std::string& name : names) {
    const std::string path = pPrefix.empty() ? name : pPrefix + "/" + name;
    struct stat status {};
    if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
      throw std::runtime_error("stat " + path + ": " + std::strerror(errno));
    TViewEntry entry;
    entry.Folder = S_ISDIR(status.st_mode);
    entry.Size = entry.Folder ? 0 : status.st_size;
    int64_t times[4] = {};
    if (!ReadXattr(fd, name, "system.ntfs_times", times, sizeof times))
      throw std::runtime_error("system.ntfs_times of " + path + ": " + std::strerror(errno));
    // ntfs-3g's order: creation, last write, last access, record change.
    entry.CreationTime = times[0];
    entry.LastWriteTime = times[1];
    entry.LastAccessTime = times[2];
    // Checks the assumed order and unit of the four values against stat, so that a wrong reading
    // stops the walk instead of showing up as false differences later.
    if (entry.LastWriteTime != FileTimeOf(status.st_mtim))
      throw std::runtime_error("ntfs-3g's times of " + path + " do not match its stat");
    uint32_t attributes = 0;
    if (!ReadXattr(fd, name, "system.ntfs_attrib", &attributes, sizeof attributes))
      throw std::runtime_error("system.ntfs_attrib of " + path + ": " + std::strerror(errno));
    entry.Attributes = attributes & cComparedAttributes;
    entry.HasNamedStreams = !entry.Folder && HasUserXattr(fd, name);
    pView.emplace(path, entry);
    if (entry.Folder) {
      // Opened by its bare name relative to the parent, so the length of the whole path does not
      // matter.
      const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0)
        throw std::runtime_error("open " + path + ": " + std::strerror(errno));
      WalkFolder(child, path, pView); // takes the descriptor
    }
  }
}

} // namespace

void RegisterRegistryServices() {
  static std::once_flag once;
  std::call_once(once, [] {
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    RegisterModelServices(container);
    RegisterSourcesServices(container);
    RegisterNtfsServices(container);
    container.Build();
  });
}

TView IndexView(IMftRoot& pRoot) {
  TView view;
  ListIndexEntries(pRoot, [&](const std::string& pPath, const TMftEntryView& pEntry) {
    TViewEntry entry;
    entry.Folder = pEntry.IsFolder();
    entry.Size = entry.Folder ? 0 : pEntry.Size;
    entry.CreationTime = pEntry.CreationDate.Date;
    entry.LastWriteTime = pEntry.LastChangeDate.Date;
    entry.LastAccessTime = pEntry.LastAccessDate.Date;
    entry.Attributes = pEntry.Attributes & cComparedAttributes;
    // Tested on the unmasked attributes: cComparedAttributes leaves 0x8000 out, so
    // entry.Attributes no longer has the bit.
    entry.HasNamedStreams = !entry.Folder && (pEntry.Attributes & 0x8000) != 0;
    // A repeated path goes under a marked key, which CompareViews reports as extra; plain
    // assignment would hide the duplicate.
    if (!view.emplace(pPath, entry).second)
      view[pPath + " (listed twice)"] = entry;
  });
  return view;
}

std::string FillAndWait(IMftRoot& pRoot) {
  pRoot.Scan();
  if (!pRoot.WaitForScan(120'000))
    return "the fill did not end within 120 s";
  // Error and state are read only after the wait succeeded; before that the fill could still
  // change them.
  std::string error = pRoot.GetLastFillError();
  if (!error.empty())
    return error;
  if (!pRoot.GetRootState().Contains(TRootState::rsScanFinished))
    return "the fill ended without the filled state";
  return {};
}

TImage MakeImage(const std::string& pDescription, const std::vector<std::string>& pOptions) {
  TImage result;
  const std::string tool = test::SourceDir() + "/tools/make-ntfs-image";
  std::vector<std::string> parts{pDescription, ntfs_test::detail::ReadWholeFile(tool)};
  parts.insert(parts.end(), pOptions.begin(), pOptions.end());
  // The user id keeps the caches of different users apart, as one could not write into a folder
  // made by another.
  const std::string cache = TempRoot() + fmt::format("/norvane-ntfs-images-{}", ::getuid());
  std::filesystem::create_directories(cache);
  const std::string image = cache + "/" + Fingerprint(parts) + ".img";
  if (std::filesystem::exists(image)) {
    result.Path = image;
    return result;
  }
  const std::string description = image + ".txt";
  {
    // The enclosing block closes the stream, so the description is completely written before the
    // tool reads it.
    std::ofstream out(description, std::ios::binary);
    out << pDescription;
  }
  std::vector<std::string> args{tool, "-q", "-f"};
  args.insert(args.end(), pOptions.begin(), pOptions.end());
  args.push_back(description);
  args.push_back(image);
  const TRun run = RunProgram(args);
  if (run.ExitCode == 0) {
    result.Path = image;
    return result;
  }
  // Exit code 77 sets Error as well, so a caller has to look at NoFuse first to tell a skip from a
  // failure.
  result.NoFuse = run.ExitCode == 77;
  result.Error = fmt::format("make-ntfs-image ended with {}: {}", run.ExitCode, run.Err);
  return result;
}

TView Ntfs3gView(const std::string& pMountPoint) {
  TView view;
  const int fd = ::open(pMountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    throw std::runtime_error("open " + pMountPoint + ": " + std::strerror(errno));
  // The walk takes fd over, so nothing is closed here; the empty prefix makes the paths relative
  // to the mount point.
  WalkFolder(fd, "", view);
  return view;
}

// Missing and differing entries are collected before extra ones, so with many differences pMax
// cuts the extra ones first: 25 missing paths and a pMax of 20 show no extra path at all.
std::vector<std::string> CompareViews(const TView& pExpected, const TView& pActual, size_t pMax) {
  auto describe = [](const TViewEntry& pEntry) {
    return fmt::format("{} size={} created={} written={} accessed={} attrib=0x{:x} streams={}",
                       pEntry.Folder ? "folder" : "file", pEntry.Size, pEntry.CreationTime,
                       pEntry.LastWriteTime, pEntry.LastAccessTime, pEntry.Attributes,
                       pEntry.HasNamedStreams);
  };
  std::vector<std::string> differences;
  auto add = [&](std::string pLine) {
    if (differences.size() < pMax)
      differences.push_back(std::move(pLine));
  };
  for (const auto& [path, entry] : pExpected) {
    auto it = pActual.find(path);
    if (it == pActual.end())
      add("missing: " + path + "\t" + describe(entry));
    else if (!(it->second == entry))
      add("differs: " + path + "\n  expected " + describe(entry) + "\n  actual   " +
          describe(it->second));
  }
  for (const auto& [path, entry] : pActual)
    if (!pExpected.contains(path))
      add("extra: " + path + "\t" + describe(entry));
  return differences;
}

// A final line end adds no empty line, but empty lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b", and an empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& pText) {
  std::vector<std::string> lines;
  std::istringstream in(pText);
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

} // namespace norvane::registry_test
