// Mount table lookups for the drive part of native paths.
#include "foundation/detail/PathMounts.h"

#include "foundation/PathRules.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/MountTable.h"

#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace norvane::detail {
namespace {

using TMountList = std::vector<std::string>;

// The mount points of the table, as the platform's reader parses it.
TMountList ReadMountPoints() {
  std::vector<TMountEntry> entries;
  if (TLastError error = ReadMountTable(entries); error.Failed()) {
    DebugLog(fmt::format("The mount table cannot be read: {}", error.Message()));
    return {};
  }
  TMountList mounts;
  mounts.reserve(entries.size());
  for (TMountEntry& entry : entries)
    if (!entry.MountPoint.empty() && entry.MountPoint[0] == '/')
      mounts.push_back(std::move(entry.MountPoint));
  return mounts;
}

// The mount points, read again only after the kernel reported a change of
// the table (the watch is opened before the first read, so no change falls
// between the two).
class TMountTable {
public:
  std::shared_ptr<const TMountList> Current() {
    std::lock_guard lock(fMutex);
    if (!fWatcher) {
      try {
        fWatcher = std::make_unique<TMountTableWatcher>();
      } catch (const EOSError& error) {
        // Without a watch the table is read on every call.
        DebugLog(error.what());
      }
      fMounts.reset();
    }
    const bool changed = !fMounts || !fWatcher || fWatcher->WaitForChange(0);
    if (changed)
      fMounts = std::make_shared<const TMountList>(ReadMountPoints());
    return fMounts;
  }

private:
  std::mutex fMutex;
  std::unique_ptr<TMountTableWatcher> fWatcher; // Guarded by fMutex.
  std::shared_ptr<const TMountList> fMounts;    // Guarded by fMutex.
};

TMountTable& MountTable() {
  static TMountTable sTable; // lives to the end of the process
  return sTable;
}

// pPrefix is pPath or one of its folders, by whole components.
bool IsComponentPrefix(std::string_view pPrefix, std::string_view pPath) {
  if (pPrefix == "/")
    return true;
  return pPath.starts_with(pPrefix) &&
         (pPath.size() == pPrefix.size() || pPath[pPrefix.size()] == '/');
}

} // namespace

std::string MountPointOf(std::string_view pNativePath) {
  std::shared_ptr<const TMountList> mounts = MountTable().Current();
  std::string best = "/";
  for (const std::string& mount : *mounts)
    if (mount.size() > best.size() && IsComponentPrefix(mount, pNativePath))
      best = mount;
  return best;
}

std::string VDiskRootOf(std::string_view pVDiskPath) {
  std::string_view rest = pVDiskPath.substr(cVDiskPrefix.size());
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t next = rest.find('/', pos + 1);
    std::string prefix(rest.substr(0, next));
    struct stat st {};
    if (!prefix.empty() && stat(prefix.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      return std::string(cVDiskPrefix) + prefix;
    if (next == std::string_view::npos)
      break;
    pos = next;
  }
  return std::string(pVDiskPath);
}

} // namespace norvane::detail
