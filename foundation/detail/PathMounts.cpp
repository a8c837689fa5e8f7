// Mount table lookups for the drive part of native paths.
#include "foundation/detail/PathMounts.h"

#include "foundation/PathRules.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/MountTable.h"

#include <condition_variable>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace norvane::detail {
namespace {

using TMountList = std::vector<std::string>;

// The mount points of the table, as the platform's reader parses it; a
// failure leaves the list empty and its text in pFailure.
TMountList ReadMountPoints(std::string& pFailure) {
  std::vector<TMountEntry> entries;
  if (TLastError error = ReadMountTable(entries); error.Failed()) {
    pFailure = fmt::format("The mount table cannot be read: {}", error.Message());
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
    std::string failure;
    std::unique_lock lock(fMutex);
    if (tReading) // asked again while reading (by the log): what is kept
      return fMounts ? fMounts : std::make_shared<const TMountList>();
    if (!fWatcher && !fWatchTried) {
      fWatchTried = true;
      try {
        fWatcher = std::make_unique<TMountTableWatcher>();
      } catch (const EOSError& error) {
        // Without a watch the table read first stays (as without /proc).
        failure = error.what();
      }
    }
    // Until a first list is kept every caller reads one.
    if (fMounts && !(fWatcher && fWatcher->WaitForChange(0))) {
      // No change seen here; one another caller saw may still be read: its
      // list is the one to answer with.
      const uint64_t pending = fRequested;
      fStoredChanged.wait(lock, [&] { return fStored >= pending; });
      std::shared_ptr<const TMountList> mounts = fMounts;
      lock.unlock();
      if (!failure.empty())
        DebugLog(failure);
      return mounts;
    }
    const uint64_t generation = ++fRequested;
    lock.unlock();
    // Read and logged outside the lock: the log may ask for the drive of a
    // path. Two callers may read at once: the read for the later change
    // wins, so an older list never replaces a newer one.
    std::string readFailure;
    TMountList list;
    tReading = true;
    try {
      list = ReadMountPoints(readFailure);
    } catch (const std::exception& error) {
      // The read must end in a kept list, or the callers waiting for it
      // would wait for ever.
      readFailure = fmt::format("The mount table cannot be read: {}", error.what());
    }
    tReading = false;
    auto read = std::make_shared<const TMountList>(std::move(list));
    lock.lock();
    if (generation > fStored) {
      fStored = generation;
      fMounts = std::move(read);
    }
    std::shared_ptr<const TMountList> mounts = fMounts;
    lock.unlock();
    fStoredChanged.notify_all();
    if (!failure.empty())
      DebugLog(failure);
    if (!readFailure.empty())
      DebugLog(readFailure);
    return mounts;
  }

private:
  /// This thread is reading the table.
  static thread_local bool tReading;
  std::mutex fMutex;
  std::condition_variable fStoredChanged;
  bool fWatchTried = false;                     // Guarded by fMutex.
  uint64_t fRequested = 0;                      // Guarded by fMutex: reads started.
  uint64_t fStored = 0;                         // Guarded by fMutex: the newest read kept.
  std::unique_ptr<TMountTableWatcher> fWatcher; // Guarded by fMutex.
  std::shared_ptr<const TMountList> fMounts;    // Guarded by fMutex.
};

thread_local bool TMountTable::tReading = false;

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
