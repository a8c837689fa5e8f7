// Whole-tree change notifications on fanotify or recursive inotify.
#include "platform/DirectoryWatcher.h"

#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/MountTable.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <set>
#include <unordered_map>

namespace norvane {

std::string_view EnumTypeName(TWatchChangeKind) {
  return "TWatchChangeKind";
}
std::string_view EnumIdentifier(TWatchChangeKind pValue) {
  switch (pValue) {
  case TWatchChangeKind::wkAdded:
    return "wkAdded";
  case TWatchChangeKind::wkRemoved:
    return "wkRemoved";
  case TWatchChangeKind::wkModified:
    return "wkModified";
  case TWatchChangeKind::wkRenamed:
    return "wkRenamed";
  case TWatchChangeKind::wkOverflow:
    return "wkOverflow";
  case TWatchChangeKind::wkWatchEnded:
    return "wkWatchEnded";
  }
  return {};
}

std::string_view EnumTypeName(TWatchBackend) {
  return "TWatchBackend";
}
std::string_view EnumIdentifier(TWatchBackend pValue) {
  switch (pValue) {
  case TWatchBackend::wbAutomatic:
    return "wbAutomatic";
  case TWatchBackend::wbInotify:
    return "wbInotify";
  case TWatchBackend::wbFanotify:
    return "wbFanotify";
  }
  return {};
}

namespace {

constexpr uint32_t cWriteFlags = FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
constexpr uint32_t cAttributeFlags =
    FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_SECURITY;
// How long a read waits for the second half of a move that ended its buffer.
constexpr int cMovePartnerWaitMs = 10;
// How long a fanotify read waits for the event that places the entries of a
// folder gone by now (its removal or move), and how often it looks again.
constexpr int cUnplacedWaitMs = 500;
constexpr int cUnplacedLookMs = 10;

// Watches one inotify watcher may hold (0: as many as the kernel allows).
std::atomic<size_t> gInotifyWatchLimit{0};
// Called with each folder whose watch was just added, before its listing
// (tests only; see SetInotifyWatchAddedHook).
std::mutex gWatchAddedHookLock;
std::function<void(const std::string&)> gWatchAddedHook; // Guarded by gWatchAddedHookLock.

void WatchAdded(const std::string& pPath) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(gWatchAddedHookLock);
    hook = gWatchAddedHook;
  }
  if (hook)
    hook(pPath);
}

[[noreturn]] void RaiseErrno(int pErrno, std::string_view pWhat, std::string_view pPath) {
  throw EOSError(fmt::format("{}: {} \"{}\"", ErrnoText(pErrno), pWhat, pPath),
                 ErrorFromErrnoForPath(pErrno, pPath));
}

class TFd {
public:
  TFd() = default;
  explicit TFd(int pFd) : fFd(pFd) {}
  ~TFd() { Reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  TFd(TFd&& pOther) noexcept : fFd(pOther.fFd) { pOther.fFd = -1; }
  TFd& operator=(TFd&& pOther) noexcept {
    if (this != &pOther) {
      Reset();
      fFd = pOther.fFd;
      pOther.fFd = -1;
    }
    return *this;
  }
  int Get() const { return fFd; }
  void Reset(int pFd = -1) {
    if (fFd >= 0)
      ::close(fFd);
    fFd = pFd;
  }

private:
  int fFd = -1;
};

std::string NormalizeWatchedPath(std::string_view pPath) {
  std::string path(pPath);
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

std::string JoinPath(const std::string& pFolder, std::string_view pName) {
  if (pName.empty())
    return pFolder;
  std::string result = pFolder;
  if (result.empty() || result.back() != '/')
    result += '/';
  result += pName;
  return result;
}

/// pPath equals pPrefix or lies below it.
bool IsAtOrBelow(std::string_view pPath, std::string_view pPrefix) {
  if (pPath.size() < pPrefix.size() || pPath.compare(0, pPrefix.size(), pPrefix) != 0)
    return false;
  if (pPath.size() == pPrefix.size())
    return true;
  return pPrefix.empty() || pPrefix.back() == '/' || pPath[pPrefix.size()] == '/';
}

/// Removes the paths at or below pPath from pSet.
void EraseAtOrBelow(std::set<std::string>& pSet, const std::string& pPath) {
  // "a-b" sorts between "a" and "a/b": every key with the prefix is looked at.
  for (auto it = pSet.lower_bound(pPath); it != pSet.end() && it->starts_with(pPath);)
    it = IsAtOrBelow(*it, pPath) ? pSet.erase(it) : std::next(it);
}

/// Removes the paths at or below pOld from pSet and returns them as they
/// are below pNew.
std::vector<std::string> TakeMoved(std::set<std::string>& pSet, const std::string& pOld,
                                   const std::string& pNew) {
  std::vector<std::string> moved;
  for (auto it = pSet.lower_bound(pOld); it != pSet.end() && it->starts_with(pOld);) {
    if (!IsAtOrBelow(*it, pOld)) {
      ++it;
      continue;
    }
    moved.push_back(pNew + it->substr(pOld.size()));
    it = pSet.erase(it);
  }
  return moved;
}

/// Appends a change; a modification right after the same one is merged.
void Append(std::vector<TWatchChange>& pChanges, TWatchChangeKind pKind, std::string pPath,
            bool pIsFolder, std::string pOldPath = {}) {
  if (pKind == TWatchChangeKind::wkModified && !pChanges.empty()) {
    const TWatchChange& last = pChanges.back();
    if (last.Kind == TWatchChangeKind::wkModified && last.Path == pPath)
      return;
  }
  pChanges.push_back({pKind, std::move(pPath), std::move(pOldPath), pIsFolder});
}

bool IsFolderEntry(int pParentFd, const char* pName, unsigned char pType) {
  if (pType == DT_DIR)
    return true;
  if (pType != DT_UNKNOWN)
    return false;
  struct stat status {};
  return ::fstatat(pParentFd, pName, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

/// Lists the entries of the folder open in pFolder (the descriptor stays
/// open), calling pVisit(name, isFolder) for each. False when it cannot be
/// read.
template <typename TVisit> bool ListOpenFolder(int pFolder, TVisit&& pVisit) {
  int fd = ::dup(pFolder);
  if (fd < 0)
    return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  while (dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
      continue;
    pVisit(std::string_view(entry->d_name), IsFolderEntry(fd, entry->d_name, entry->d_type));
  }
  ::closedir(dir);
  return true;
}

/// The folder at pPath itself (no link followed) opened for a listing; -1
/// with errno when no folder is there.
int OpenFolder(const std::string& pPath) {
  int fd = ::open(pPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ELOOP)
    errno = ENOTDIR; // a link, which is not followed
  return fd;
}

/// Lists the entries of the folder pPath (no links followed), calling
/// pVisit(name, isFolder) for each. False when the folder cannot be opened.
template <typename TVisit> bool ListFolder(const std::string& pPath, TVisit&& pVisit) {
  int fd = OpenFolder(pPath);
  if (fd < 0)
    return false;
  const bool listed = ListOpenFolder(fd, pVisit);
  ::close(fd);
  return listed;
}

/// Whether the change kind is one the filter asks for.
bool WantsName(uint32_t pFilter, bool pIsFolder) {
  return (pFilter & (pIsFolder ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME)) != 0;
}

/// Whether pPath is the root of a mounted file system.
bool IsMountRoot(const std::string& pPath) {
  if (pPath == "/")
    return true;
  struct stat self {
  }, parent{};
  if (::stat(pPath.c_str(), &self) != 0 || ::stat((pPath + "/..").c_str(), &parent) != 0)
    return false;
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

} // namespace

// ---------------------------------------------------------------------------

struct TDirectoryWatcher::TImpl {
  std::string fPath; // As given, normalised.
  uint32_t fFilter = 0;
  bool fRecursive = true;
  TWatchBackend fBackend = TWatchBackend::wbInotify;
  bool fEnded = false;
  size_t fUnwatched = 0;
  TFd fFd;
  TWatchStopRequested fStopRequested;
  /// A walk was stopped by fStopRequested: the watch ends.
  bool fStopped = false;

  virtual ~TImpl() = default;
  virtual void Read(std::vector<TWatchChange>& pChanges, size_t pBufferSize) = 0;
  /// The descriptor to wait on while not ended.
  virtual int Descriptor() const { return fFd.Get(); }
  /// Events already read from a shared descriptor and waiting for Read.
  virtual bool HasQueued() const { return false; }
  /// The watch has ended: gives back what it holds beyond fFd.
  virtual void Closed() {}
  virtual std::vector<std::string> Unwatched() const { return {}; }
  virtual void RetryUnwatched(std::vector<TWatchChange>&) {}

  void End(std::vector<TWatchChange>& pChanges) {
    if (fEnded)
      return;
    fEnded = true;
    pChanges.push_back({TWatchChangeKind::wkWatchEnded, fPath, {}, true});
    fFd.Reset();
    Closed();
  }
  /// Whether the owner asks the walk to stop (remembered once it did).
  bool StopRequested() {
    if (!fStopped && fStopRequested && fStopRequested())
      fStopped = true;
    return fStopped;
  }
  /// A walk was stopped: the watch ends without a word (the owner stops).
  void EndStopped() {
    if (fEnded)
      return;
    fEnded = true;
    fFd.Reset();
    Closed();
  }
  void Overflow(std::vector<TWatchChange>& pChanges) {
    pChanges.push_back({TWatchChangeKind::wkOverflow, fPath, {}, true});
  }

  /// Reports every entry below pFolder as added (a folder that appeared with
  /// contents); pOnFolder(path) is called for each folder before it is listed.
  template <typename TOnFolder>
  void ReportContents(const std::string& pFolder, std::vector<TWatchChange>& pChanges,
                      TOnFolder&& pOnFolder) {
    std::deque<std::string> pending{pFolder};
    while (!pending.empty() && !StopRequested()) {
      std::string folder = std::move(pending.front());
      pending.pop_front();
      ListFolder(folder, [&](std::string_view pName, bool pIsFolder) {
        std::string path = JoinPath(folder, pName);
        if (WantsName(fFilter, pIsFolder))
          Append(pChanges, TWatchChangeKind::wkAdded, path, pIsFolder);
        if (pIsFolder && pOnFolder(path))
          pending.push_back(std::move(path));
      });
    }
  }
};

// --- inotify --------------------------------------------------------------

namespace {
class TInotifyWatch;
/// The fixed fields of an inotify event (named as the kernel's).
struct TEventHead {
  int wd;
  uint32_t mask;
  uint32_t cookie;
};
/// One event read from a shared descriptor for one of its watchers, with
/// where it stood in the descriptor's stream (see TInotifyWatch::StreamNow).
struct TQueuedEvent {
  TEventHead Header;
  std::string Name;
  uint64_t Position = 0;
};
} // namespace

/// The descriptor that the watchers of a TInotifyInstance share, and which
/// of them holds each watch: the kernel gives one watch per folder and
/// instance, so two watchers of one folder share it, and it is removed when
/// the last one lets it go. A read hands each event to the watchers that
/// hold its watch (an overflow to all of them).
struct TInotifyInstance::TState {
  TFd Fd;
  std::vector<TInotifyWatch*> Watchers;
  std::unordered_map<int, std::vector<TInotifyWatch*>> Holders;
  std::vector<char> Buffer = std::vector<char>(65536);
  /// Bytes of events read from Fd so far.
  uint64_t BytesRead = 0;

  /// inotify_add_watch for pWatcher (the mask adds to what other watchers
  /// of the folder asked for); the watch or -1 with errno.
  int Add(TInotifyWatch* pWatcher, const char* pPath, uint32_t pMask) {
    const int watch = ::inotify_add_watch(Fd.Get(), pPath, pMask | IN_MASK_ADD);
    if (watch >= 0) {
      std::vector<TInotifyWatch*>& holders = Holders[watch];
      if (std::find(holders.begin(), holders.end(), pWatcher) == holders.end())
        holders.push_back(pWatcher);
    }
    return watch;
  }
  /// pWatcher no longer holds pWatch; the last holder removes it.
  void Release(TInotifyWatch* pWatcher, int pWatch) {
    const auto found = Holders.find(pWatch);
    if (found == Holders.end())
      return;
    std::erase(found->second, pWatcher);
    if (found->second.empty()) {
      Holders.erase(found);
      ::inotify_rm_watch(Fd.Get(), pWatch);
    }
  }
  /// Reads what the kernel holds now into the watchers' queues; false with
  /// errno when the read failed.
  bool Fill();
};

namespace {

class TInotifyWatch : public TDirectoryWatcher::TImpl {
public:
  TInotifyWatch(const std::string& pPath, uint32_t pFilter, bool pRecursive,
                TInotifyInstance::TState* pShared, TWatchStopRequested pStopRequested)
      : fShared(pShared) {
    if (fShared)
      fShared->Watchers.push_back(this);
    fStopRequested = std::move(pStopRequested);
    fPath = pPath;
    fFilter = pFilter;
    fRecursive = pRecursive;
    fBackend = TWatchBackend::wbInotify;
    fMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
            IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
    if (pFilter & cWriteFlags)
      fMask |= IN_MODIFY;
    if (pFilter & cAttributeFlags)
      fMask |= IN_ATTRIB;
    if (pFilter & FILE_NOTIFY_CHANGE_LAST_ACCESS)
      fMask |= IN_ACCESS;
    try {
      Open(true);
    } catch (...) {
      Leave();
      throw;
    }
  }

  ~TInotifyWatch() override { Leave(); }

  int Descriptor() const override { return fShared ? fShared->Fd.Get() : fFd.Get(); }
  bool HasQueued() const override { return !fQueue.empty(); }
  void Closed() override { ReleaseWatches(); }

  /// An event of the shared descriptor for this watcher.
  void Queue(const inotify_event& pEvent, uint64_t pPosition) {
    if (fEnded)
      return;
    fQueue.push_back({{pEvent.wd, pEvent.mask, pEvent.cookie},
                      pEvent.len > 0 ? std::string(pEvent.name) : std::string(),
                      pPosition});
  }

  void Read(std::vector<TWatchChange>& pChanges, size_t pBufferSize) override {
    if (fShared) {
      ReadShared(pChanges);
      return;
    }
    std::vector<char> buffer(std::max<size_t>(pBufferSize, sizeof(inotify_event) + NAME_MAX + 1));
    bool waitedForPartner = false;
    while (!fEnded) {
      ssize_t length = ::read(fFd.Get(), buffer.data(), buffer.size());
      if (length < 0 && errno == EINTR)
        continue;
      if (length < 0 && errno == EAGAIN) {
        if (fPendingMoves.empty())
          break;
        // A move's second half may be a moment behind its first.
        pollfd waitFor{fFd.Get(), POLLIN, 0};
        if (!waitedForPartner && ::poll(&waitFor, 1, cMovePartnerWaitMs) > 0) {
          waitedForPartner = true;
          continue;
        }
        FlushPendingMoves(pChanges);
        break;
      }
      if (length < 0 && errno == EINVAL) {
        // A buffer too small for one event: grow it and read again.
        buffer.resize(buffer.size() * 2);
        continue;
      }
      if (length <= 0) {
        DebugLog(fmt::format("Directory watch of {} ended: read failed ({})", fPath,
                             ErrnoText(length < 0 ? errno : EIO)));
        End(pChanges);
        break;
      }
      const uint64_t start = fBytesRead;
      fBytesRead += static_cast<uint64_t>(length);
      for (ssize_t offset = 0; offset < length && !fEnded;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
        const uint64_t position = start + static_cast<uint64_t>(offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (!Handle({event->wd, event->mask, event->cookie}, event->len > 0 ? event->name : "",
                    position, pChanges))
          break; // The watches were rebuilt; the rest of this buffer is void.
      }
    }
  }

private:
  /// Read with a shared descriptor: what it holds now is read into the
  /// queues of its watchers, and this watcher's events are handled.
  void ReadShared(std::vector<TWatchChange>& pChanges) {
    bool waitedForPartner = false;
    while (!fEnded) {
      if (!fShared->Fill()) {
        DebugLog(
            fmt::format("Directory watch of {} ended: read failed ({})", fPath, ErrnoText(errno)));
        End(pChanges);
        break;
      }
      if (!fQueue.empty()) {
        while (!fQueue.empty() && !fEnded) {
          const TQueuedEvent event = std::move(fQueue.front());
          fQueue.pop_front();
          if (!Handle(event.Header, event.Name.c_str(), event.Position, pChanges)) {
            fQueue.clear(); // The watches were rebuilt; what came before is void.
            break;
          }
        }
        continue;
      }
      if (fPendingMoves.empty())
        break;
      // A move's second half may be a moment behind its first.
      pollfd waitFor{fShared->Fd.Get(), POLLIN, 0};
      if (!waitedForPartner && ::poll(&waitFor, 1, cMovePartnerWaitMs) > 0) {
        waitedForPartner = true;
        continue;
      }
      FlushPendingMoves(pChanges);
      break;
    }
  }

  /// Gives back every watch this watcher holds in the shared descriptor.
  void ReleaseWatches() {
    if (!fShared)
      return;
    for (const auto& [watch, path] : fPathOfWatch)
      fShared->Release(this, watch);
    fQueue.clear();
  }

  /// Leaves the shared descriptor (at its end, or when it failed to start).
  void Leave() {
    if (!fShared)
      return;
    ReleaseWatches();
    // A watch added but not remembered yet (the start failed after it).
    for (auto it = fShared->Holders.begin(); it != fShared->Holders.end();) {
      const int watch = it->first;
      ++it;
      fShared->Release(this, watch);
    }
    std::erase(fShared->Watchers, this);
    fShared = nullptr;
  }

  struct TPendingMove {
    uint32_t Cookie;
    std::string Path;
    bool IsFolder;
    /// The moved folder's own watch when its move was read (-1: none): a
    /// folder watched at its path since is another one.
    int Watch = -1;
    /// Where the move stood in the descriptor's stream.
    uint64_t Position = 0;
    /// The folder watched at Path was placed there after the move (made
    /// there since, and listed then): it is not the one that moved.
    bool WatchedSince = false;
  };

  /// Where the descriptor's stream of events stands now: what was read from
  /// it and what waits in the kernel. A watch placed now was placed after
  /// every event before that point happened, so the path it was placed at
  /// already tells of their moves; those events must not move it again.
  uint64_t StreamNow() const {
    int waiting = 0;
    if (::ioctl(Descriptor(), FIONREAD, &waiting) != 0 || waiting < 0)
      waiting = 0; // then only what was read counts as before
    return (fShared ? fShared->BytesRead : fBytesRead) + static_cast<uint64_t>(waiting);
  }

  /// Whether pWatch was placed at its path before the event at pPosition.
  /// An event read between the stream's points just before the folder was
  /// opened and just after its watch was added may have come on either
  /// side: it came before when the watched folder still stands at the
  /// watch's path (the event was of another folder that stood there), after
  /// when it is gone from there (the event moved it).
  bool PlacedBefore(int pWatch, uint64_t pPosition) const {
    auto placed = fPlacedAt.find(pWatch);
    if (placed == fPlacedAt.end() || placed->second.After <= pPosition)
      return true;
    if (pPosition < placed->second.Before)
      return false;
    auto path = fPathOfWatch.find(pWatch);
    struct stat now {};
    return path == fPathOfWatch.end() || ::lstat(path->second.c_str(), &now) != 0 ||
           now.st_dev != placed->second.Device || now.st_ino != placed->second.Inode;
  }

  /// Opens the inotify descriptor and watches the tree. pInitial: failures
  /// of the watched folder itself raise.
  void Open(bool pInitial) {
    if (fShared) {
      // A rebuild keeps the shared descriptor and places its watches again.
      ReleaseWatches();
    } else {
      fFd.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
      if (fFd.Get() < 0)
        RaiseErrno(errno, "cannot create a directory watch for", fPath);
      fBytesRead = 0; // a new stream
    }
    fPathOfWatch.clear();
    fWatchOfPath.clear();
    fPlacedAt.clear();
    fPendingMoves.clear();
    fMissed.clear();
    fUnwatched = 0;
    fRefused.clear();
    int root = AddWatch(fPath);
    if (root < 0) {
      int error = errno;
      if (pInitial)
        RaiseErrno(error, "cannot watch the folder", fPath);
      fRootWatch = -1;
      return;
    }
    fRootWatch = root;
    Remember(root, fPath);
    if (fRecursive) {
      std::vector<TWatchChange> ignored;
      TFd opened(OpenFolder(fPath));
      if (opened.Get() >= 0)
        WatchBelow(fPath, std::move(opened), false, ignored);
    }
    if (fStopped) {
      EndStopped();
      return;
    }
    if (fUnwatched > 0)
      DebugLog(
          fmt::format("Directory watch of {}: {} folders could not be watched", fPath, fUnwatched));
  }

  /// inotify_add_watch within the watch limit (errno ENOSPC beyond it, as
  /// the kernel's own per-user limit gives). With pFolder (a descriptor of
  /// the folder at pPath) the watch is of that very folder, wherever it has
  /// moved since it was opened.
  int AddWatch(const std::string& pPath, int pFolder = -1) {
    const size_t limit = gInotifyWatchLimit.load(std::memory_order_relaxed);
    if (limit != 0 && fPathOfWatch.size() >= limit && fWatchOfPath.count(pPath) == 0) {
      errno = ENOSPC;
      return -1;
    }
    if (pFolder >= 0) {
      // The descriptor's link is followed (it is no link on disk: the folder
      // was opened without following one).
      const std::string self = fmt::format("/proc/self/fd/{}", pFolder);
      int watch = KernelAddWatch(self.c_str(), fMask & ~IN_DONT_FOLLOW);
      if (watch >= 0 || errno != ENOENT)
        return watch;
      // No /proc here: by its path.
    }
    return KernelAddWatch(pPath.c_str(), fMask);
  }

  int KernelAddWatch(const char* pPath, uint32_t pMask) {
    return fShared ? fShared->Add(this, pPath, pMask)
                   : ::inotify_add_watch(fFd.Get(), pPath, pMask);
  }

  /// Opens the folder at pPath and watches it through that descriptor, so
  /// that its listing from pOpened is of the very folder watched, even when
  /// it moves in between (listed by its path, it would be missed, and every
  /// folder below it left without a watch). False with errno when no folder
  /// is there now or it cannot be watched.
  bool OpenAndWatch(const std::string& pPath, TFd& pOpened, std::vector<TWatchChange>& pChanges) {
    TPlacement placement;
    placement.Before = StreamNow();
    pOpened.Reset(OpenFolder(pPath));
    if (pOpened.Get() < 0)
      return false;
    const int watch = AddWatch(pPath, pOpened.Get());
    if (watch < 0) {
      const int error = errno;
      pOpened.Reset();
      errno = error;
      return false;
    }
    Placed(watch, pPath, pChanges);
    struct stat opened {};
    if (::fstat(pOpened.Get(), &opened) == 0) {
      placement.Device = opened.st_dev;
      placement.Inode = opened.st_ino;
    }
    WatchAdded(pPath);
    placement.After = StreamNow();
    fPlacedAt[watch] = placement;
    return true;
  }

  /// A folder the kernel refused a watch for (no watches left): remembered,
  /// so that the caller rescans it and a later retry may place it. Said in
  /// the debug log once per watcher.
  void Refused(const std::string& pPath) {
    if (!fSaidRefused)
      DebugLog(fmt::format("Directory watch of {}: the system allows no more watches; {} and "
                           "other folders are not watched",
                           fPath, pPath));
    fSaidRefused = true;
    fRefused.insert(pPath);
  }

public:
  std::vector<std::string> Unwatched() const override {
    return {fRefused.begin(), fRefused.end()};
  }

  void RetryUnwatched(std::vector<TWatchChange>& pChanges) override {
    std::vector<std::string> refused(fRefused.begin(), fRefused.end());
    for (const std::string& path : refused) {
      TFd opened;
      const bool watched = OpenAndWatch(path, opened, pChanges);
      if (!watched && errno == ENOSPC)
        break; // still none left
      fRefused.erase(path);
      if (!watched) {
        if (errno == ENOENT)
          Missed(path, pChanges);
        continue;
      }
      WatchBelow(path, std::move(opened), true, pChanges);
    }
  }

private:
  void Remember(int pWatch, const std::string& pPath) {
    auto existing = fPathOfWatch.find(pWatch);
    if (existing != fPathOfWatch.end())
      fWatchOfPath.erase(existing->second);
    fPathOfWatch[pWatch] = pPath;
    fWatchOfPath[pPath] = pWatch;
  }

  /// A watch was added for the folder at pPath. When the kernel gives one
  /// held for another path, that folder has moved here unseen (the halves
  /// of its move fell into folders not watched yet): the watches below it
  /// move along, as for a move told. Left behind, they would name the
  /// changes below it by a path where the folder no longer is.
  void Placed(int pWatch, const std::string& pPath, std::vector<TWatchChange>& pChanges) {
    auto known = fPathOfWatch.find(pWatch);
    auto standing = fWatchOfPath.find(pPath);
    if (standing != fWatchOfPath.end() && standing->second != pWatch)
      Retire(pPath, known != fPathOfWatch.end() ? known->second : std::string());
    known = fPathOfWatch.find(pWatch);
    if (known != fPathOfWatch.end() && known->second != pPath && pWatch != fRootWatch) {
      const std::string old = known->second;
      Rekey(old, pPath, UINT64_MAX, pChanges);
    }
    Remember(pWatch, pPath);
  }

  /// Another folder is watched at pPath now: the watches that still stand
  /// at or below it are of a folder that left unseen (moved out of the tree,
  /// or removed while something held it open), and are dropped with
  /// whatever they still report, which would name the new folder's entries.
  /// The watches at or below pKeep (the new folder's own, where it was) stay.
  void Retire(const std::string& pPath, const std::string& pKeep) {
    std::vector<int> stale;
    for (const auto& [path, watch] : fWatchOfPath)
      if (watch != fRootWatch && IsAtOrBelow(path, pPath) &&
          (pKeep.empty() || !IsAtOrBelow(path, pKeep)))
        stale.push_back(watch);
    for (int watch : stale)
      Drop(watch);
  }

  /// Gives the watch back to the kernel and forgets it: what it still
  /// reports is dropped.
  void Drop(int pWatch) {
    if (fShared)
      fShared->Release(this, pWatch);
    else
      ::inotify_rm_watch(fFd.Get(), pWatch);
    Forget(pWatch);
  }

  /// The watch at pPath; -1 when none.
  int WatchAt(const std::string& pPath) const {
    auto found = fWatchOfPath.find(pPath);
    return found == fWatchOfPath.end() ? -1 : found->second;
  }

  void Forget(int pWatch) {
    auto found = fPathOfWatch.find(pWatch);
    if (found == fPathOfWatch.end())
      return;
    auto back = fWatchOfPath.find(found->second);
    if (back != fWatchOfPath.end() && back->second == pWatch)
      fWatchOfPath.erase(back);
    fPathOfWatch.erase(found);
    fPlacedAt.erase(pWatch);
  }

  /// Lists the watched folder pFolder (open in pOpened) and watches every
  /// folder below it, each before it is listed and listed from the
  /// descriptor its watch was added through; with pReport, also reports
  /// every entry as added. A folder that cannot be watched: counted at the
  /// start, reported as an overflow later (its changes would be lost).
  void WatchBelow(const std::string& pFolder, TFd pOpened, bool pReport,
                  std::vector<TWatchChange>& pChanges) {
    bool lost = false;
    auto notWatched = [&](const std::string& pPath) {
      // Gone already: removed (its parent's watch reports that) or moved
      // with a folder above it, whose move is still queued.
      if (errno == ENOENT)
        Missed(pPath, pChanges);
      else if (errno == ENOSPC) {
        Refused(pPath);
        if (!pReport)
          ++fUnwatched;
      } else if (errno != ENOTDIR) {
        if (pReport) {
          DebugLog(fmt::format("Directory watch of {}: cannot watch {} ({})", fPath, pPath,
                               ErrnoText(errno)));
          lost = true;
        } else
          ++fUnwatched;
      }
    };
    std::deque<std::string> pending;
    std::string folder = pFolder;
    TFd opened = std::move(pOpened);
    while (opened.Get() >= 0 && !StopRequested()) {
      ListOpenFolder(opened.Get(), [&](std::string_view pName, bool pIsFolder) {
        std::string path = JoinPath(folder, pName);
        if (pReport && WantsName(fFilter, pIsFolder))
          Append(pChanges, TWatchChangeKind::wkAdded, path, pIsFolder);
        if (pIsFolder)
          pending.push_back(std::move(path));
      });
      opened.Reset();
      while (opened.Get() < 0 && !pending.empty() && !StopRequested()) {
        folder = std::move(pending.front());
        pending.pop_front();
        if (!OpenAndWatch(folder, opened, pChanges))
          notWatched(folder);
      }
    }
    if (lost)
      Overflow(pChanges);
  }

  /// A folder appeared at pPath: watch it and report what it holds.
  void FolderAppeared(const std::string& pPath, std::vector<TWatchChange>& pChanges) {
    if (!fRecursive)
      return;
    TFd opened;
    if (!OpenAndWatch(pPath, opened, pChanges)) {
      if (errno == ENOENT)
        Missed(pPath, pChanges);
      else if (errno == ENOSPC)
        Refused(pPath);
      else if (errno != ENOTDIR) {
        DebugLog(fmt::format("Directory watch of {}: cannot watch {} ({})", fPath, pPath,
                             ErrnoText(errno)));
        Overflow(pChanges);
      }
      return;
    }
    WatchBelow(pPath, std::move(opened), true, pChanges);
  }

  /// A folder reported as made was gone when its watch was to be added:
  /// removed since, or moved along with a folder above it. Which one, a later
  /// event tells (its removal, or the move of that folder, which places it
  /// again); until then it is remembered. Past cMaxMissed such folders the
  /// caller hears of lost changes instead.
  void Missed(const std::string& pPath, std::vector<TWatchChange>& pChanges) {
    if (fMissed.size() >= cMaxMissed) {
      fMissed.clear();
      Overflow(pChanges);
      return;
    }
    fMissed.insert(pPath);
  }

  /// Forgets the folders remembered at or below pPath (removed, moved out).
  void ForgetMissed(const std::string& pPath) {
    EraseAtOrBelow(fMissed, pPath);
    EraseAtOrBelow(fRefused, pPath);
  }

  /// Stops watching pPath and every folder below it (moved out of the tree
  /// by the event at pPosition; folders watched there since stay).
  void Unwatch(const std::string& pPath, uint64_t pPosition) {
    std::vector<int> watches;
    for (const auto& [path, watch] : fWatchOfPath)
      if (IsAtOrBelow(path, pPath) && PlacedBefore(watch, pPosition))
        watches.push_back(watch);
    for (int watch : watches) {
      if (fShared)
        fShared->Release(this, watch);
      else
        ::inotify_rm_watch(fFd.Get(), watch);
      Forget(watch);
    }
  }

  /// A folder moved inside the tree by the event at pPosition: its watches
  /// and those below follow (not those placed after the move: their paths
  /// are of what stands there since). Folders below it that were missed
  /// while the move was queued are at their new place now: watched and
  /// reported with what they hold.
  void Rekey(const std::string& pOld, const std::string& pNew, uint64_t pPosition,
             std::vector<TWatchChange>& pChanges) {
    std::vector<std::pair<int, std::string>> moved;
    std::set<int> movedWatches;
    for (const auto& [path, watch] : fWatchOfPath)
      if (IsAtOrBelow(path, pOld) && PlacedBefore(watch, pPosition)) {
        moved.emplace_back(watch, pNew + path.substr(pOld.size()));
        movedWatches.insert(watch);
      }
    // What still stands at the new place from before is of the folder the
    // move replaced.
    std::vector<int> replaced;
    for (const auto& [path, watch] : fWatchOfPath)
      if (watch != fRootWatch && IsAtOrBelow(path, pNew) && !IsAtOrBelow(path, pOld) &&
          movedWatches.count(watch) == 0 && PlacedBefore(watch, pPosition))
        replaced.push_back(watch);
    for (int watch : replaced)
      Drop(watch);
    for (auto& [watch, path] : moved)
      Remember(watch, path);
    // The first half of a move still waiting for its second, of an entry
    // that was below the folder: reported as removed when the read ends,
    // after this move, it names the entry where the folder is then. One at
    // the folder's old path itself is another entry's (or this folder's own
    // unpaired move): it keeps its path.
    for (TPendingMove& move : fPendingMoves)
      if (move.Path.size() > pOld.size() && IsAtOrBelow(move.Path, pOld))
        move.Path = pNew + move.Path.substr(pOld.size());
    for (std::string& path : TakeMoved(fRefused, pOld, pNew))
      fRefused.insert(std::move(path));
    for (std::string& path : TakeMoved(fMissed, pOld, pNew))
      fMissed.insert(std::move(path));
    // Each is taken from the set only when its turn comes: placing one may
    // move a folder above others (a watch found at a new place), which
    // re-keys, and places, those still in the set.
    std::set<std::string> tried;
    while (true) {
      auto next = fMissed.lower_bound(pNew);
      while (next != fMissed.end() && next->starts_with(pNew) &&
             (!IsAtOrBelow(*next, pNew) || tried.count(*next) != 0))
        ++next;
      if (next == fMissed.end() || !next->starts_with(pNew))
        break;
      const std::string path = *next;
      fMissed.erase(next);
      tried.insert(path);
      if (fWatchOfPath.count(path) != 0)
        continue;
      if (WantsName(fFilter, true))
        Append(pChanges, TWatchChangeKind::wkAdded, path, true);
      FolderAppeared(path, pChanges);
    }
  }

  /// A first half of a move whose second never came: the entry left the tree.
  void FlushPendingMove(TPendingMove& pMove, std::vector<TWatchChange>& pChanges) {
    // A folder watched at the path since is another one, which stays.
    const int standing = WatchAt(pMove.Path);
    if (pMove.IsFolder && !pMove.WatchedSince && (standing < 0 || standing == pMove.Watch)) {
      Unwatch(pMove.Path, pMove.Position);
      ForgetMissed(pMove.Path);
    }
    if (WantsName(fFilter, pMove.IsFolder))
      Append(pChanges, TWatchChangeKind::wkRemoved, std::move(pMove.Path), pMove.IsFolder);
  }

  void FlushPendingMoves(std::vector<TWatchChange>& pChanges) {
    for (TPendingMove& move : fPendingMoves)
      FlushPendingMove(move, pChanges);
    fPendingMoves.clear();
  }

  /// An entry arrives at pPath, where one left unpaired before: that one
  /// moved out of the tree (its partner, had it stayed inside, would have
  /// come first). Its removal is told now, before the new entry, so that
  /// the removal does not take the new entry along when the read ends.
  void FlushPendingMoveAt(const std::string& pPath, uint32_t pExceptCookie,
                          std::vector<TWatchChange>& pChanges) {
    auto left =
        std::find_if(fPendingMoves.begin(), fPendingMoves.end(), [&](const TPendingMove& pMove) {
          return pMove.Path == pPath && pMove.Cookie != pExceptCookie;
        });
    if (left == fPendingMoves.end())
      return;
    TPendingMove move = std::move(*left);
    fPendingMoves.erase(left);
    FlushPendingMove(move, pChanges);
  }

  /// Handles one event, read at pPosition of the stream; false when the
  /// watches were rebuilt.
  bool Handle(const TEventHead& pEvent, const char* pName, uint64_t pPosition,
              std::vector<TWatchChange>& pChanges) {
    if (pEvent.mask & IN_Q_OVERFLOW) {
      Overflow(pChanges);
      Rebuild(pChanges);
      return false;
    }
    auto folder = fPathOfWatch.find(pEvent.wd);
    if (folder == fPathOfWatch.end())
      return true;
    const bool isRoot = pEvent.wd == fRootWatch;
    if (pEvent.mask & IN_IGNORED) {
      Forget(pEvent.wd);
      if (isRoot)
        End(pChanges);
      return true;
    }
    if (pEvent.mask & IN_UNMOUNT) {
      if (isRoot)
        End(pChanges);
      return true;
    }
    if (pEvent.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      // A folder below reports its own end through its parent's entry event.
      if (isRoot)
        End(pChanges);
      return true;
    }
    if (pName[0] == '\0')
      return true; // The folder's own inode; its parent reports it by name.
    const bool isFolder = (pEvent.mask & IN_ISDIR) != 0;
    std::string path = JoinPath(folder->second, pName);

    if (pEvent.mask & IN_CREATE) {
      FlushPendingMoveAt(path, 0, pChanges);
      if (WantsName(fFilter, isFolder))
        Append(pChanges, TWatchChangeKind::wkAdded, path, isFolder);
      if (isFolder)
        FolderAppeared(path, pChanges);
    } else if (pEvent.mask & IN_DELETE) {
      if (isFolder)
        ForgetMissed(path);
      if (WantsName(fFilter, isFolder))
        Append(pChanges, TWatchChangeKind::wkRemoved, std::move(path), isFolder);
    } else if (pEvent.mask & IN_MOVED_FROM) {
      const int watch = isFolder ? WatchAt(path) : -1;
      // Watched at the path only after this move: a folder made there since
      // (its listing ran late, after the move), not the one that moved.
      const bool watchedSince = watch >= 0 && !PlacedBefore(watch, pPosition);
      fPendingMoves.push_back(
          {pEvent.cookie, std::move(path), isFolder, watchedSince ? -1 : watch, pPosition,
           watchedSince});
    } else if (pEvent.mask & IN_MOVED_TO) {
      FlushPendingMoveAt(path, pEvent.cookie, pChanges);
      auto from =
          std::find_if(fPendingMoves.begin(), fPendingMoves.end(),
                       [&](const TPendingMove& pMove) { return pMove.Cookie == pEvent.cookie; });
      if (from != fPendingMoves.end()) {
        std::string oldPath = std::move(from->Path);
        const uint64_t movedAt = from->Position;
        const bool watchedSince = from->WatchedSince;
        fPendingMoves.erase(from);
        if (watchedSince) {
          // What was reported at the old path is of the folder made there
          // since: a rename would take its entries along. The folder that
          // moved is reported where it is, with what it holds.
          if (WantsName(fFilter, true))
            Append(pChanges, TWatchChangeKind::wkAdded, path, true);
          FolderAppeared(path, pChanges);
          return true;
        }
        // A folder created and moved before its watch could be added has
        // none yet: it is watched and listed now.
        const bool unwatched = isFolder && fRecursive && fWatchOfPath.count(oldPath) == 0;
        if (WantsName(fFilter, isFolder))
          Append(pChanges, TWatchChangeKind::wkRenamed, path, isFolder, oldPath);
        if (isFolder)
          Rekey(oldPath, path, movedAt, pChanges);
        if (unwatched && fWatchOfPath.count(path) == 0)
          FolderAppeared(path, pChanges);
      } else {
        if (WantsName(fFilter, isFolder))
          Append(pChanges, TWatchChangeKind::wkAdded, path, isFolder);
        if (isFolder)
          FolderAppeared(path, pChanges);
      }
    } else if (pEvent.mask & fMask & (IN_MODIFY | IN_ATTRIB | IN_ACCESS)) {
      // (Of a shared watch only the kinds this watcher asked for.)
      Append(pChanges, TWatchChangeKind::wkModified, std::move(path), isFolder);
    }
    return true;
  }

  /// After lost events the watches may no longer match the tree: start over
  /// with a fresh descriptor (the caller rescans after the overflow anyway).
  void Rebuild(std::vector<TWatchChange>& pChanges) {
    try {
      Open(false);
    } catch (const EOSError& error) {
      DebugLog(fmt::format("Directory watch of {} ended: {}", fPath, error.Message()));
      End(pChanges);
      return;
    }
    if (fRootWatch < 0)
      End(pChanges);
  }

  uint32_t fMask = 0;
  int fRootWatch = -1;
  std::unordered_map<int, std::string> fPathOfWatch;
  std::unordered_map<std::string, int> fWatchOfPath;
  /// Where the stream stood around a watch's placement, and the folder watched.
  struct TPlacement {
    uint64_t Before = 0; // before the folder was opened
    uint64_t After = 0;  // once its watch was added
    dev_t Device = 0;
    ino_t Inode = 0;
  };
  std::unordered_map<int, TPlacement> fPlacedAt;
  std::vector<TPendingMove> fPendingMoves;
  uint64_t fBytesRead = 0; // Of fFd (a shared descriptor counts its own).
  static constexpr size_t cMaxMissed = 65536;
  std::set<std::string> fMissed; // Folders made but gone before their watch; see Missed.
  std::set<std::string> fRefused; // Folders the kernel refused a watch; see Refused.
  bool fSaidRefused = false;
  // The shared descriptor, or null for fFd; what was read from it for this
  // watcher and not handled yet.
  TInotifyInstance::TState* fShared = nullptr;
  std::deque<TQueuedEvent> fQueue;
};

} // namespace

bool TInotifyInstance::TState::Fill() {
  while (true) {
    const ssize_t length = ::read(Fd.Get(), Buffer.data(), Buffer.size());
    if (length < 0 && errno == EINTR)
      continue;
    if (length < 0 && errno == EAGAIN)
      return true;
    if (length < 0 && errno == EINVAL) {
      // A buffer too small for one event: grow it and read again.
      Buffer.resize(Buffer.size() * 2);
      continue;
    }
    if (length <= 0) {
      if (length == 0)
        errno = EIO;
      return false;
    }
    const uint64_t start = BytesRead;
    BytesRead += static_cast<uint64_t>(length);
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(Buffer.data() + offset);
      const uint64_t position = start + static_cast<uint64_t>(offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        for (TInotifyWatch* watcher : Watchers)
          watcher->Queue(*event, position);
        continue;
      }
      const auto holders = Holders.find(event->wd);
      if (holders == Holders.end())
        continue;
      for (TInotifyWatch* watcher : holders->second)
        watcher->Queue(*event, position);
      // The kernel has dropped the watch: nobody holds it any more.
      if (event->mask & IN_IGNORED)
        Holders.erase(holders);
    }
  }
}

namespace {

// --- fanotify -------------------------------------------------------------

/// One fanotify event as read: its kind bits and the handles and names it
/// carries, copied out of the read buffer.
struct TFanotifyRecord {
  uint64_t Mask = 0;
  std::string DirHandle, OldDirHandle, NewDirHandle, ObjectHandle; // Raw file_handle bytes.
  std::string Name, OldName, NewName;
  // Folder paths (canonical) at the moment of the event; empty: unknown.
  std::string Dir, OldDir, NewDir;
};

class TFanotifyWatch : public TDirectoryWatcher::TImpl {
public:
  TFanotifyWatch(const std::string& pPath, uint32_t pFilter, bool pRecursive) {
    fPath = pPath;
    fFilter = pFilter;
    fRecursive = pRecursive;
    fBackend = TWatchBackend::wbFanotify;
    char* resolved = ::realpath(pPath.c_str(), nullptr);
    if (!resolved)
      RaiseErrno(errno, "cannot watch the folder", pPath);
    fCanonical = resolved;
    std::free(resolved);
    fMountFd.Reset(::open(fCanonical.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fMountFd.Get() < 0)
      RaiseErrno(errno, "cannot watch the folder", pPath);
    fFd.Reset(
        ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME_TARGET,
                        O_RDONLY | O_LARGEFILE | O_CLOEXEC));
    if (fFd.Get() < 0)
      RaiseErrno(errno, "fanotify is not available for", pPath);
    uint64_t mask = FAN_CREATE | FAN_DELETE | FAN_RENAME | FAN_ONDIR;
    if (pFilter & cWriteFlags)
      mask |= FAN_MODIFY;
    if (pFilter & cAttributeFlags)
      mask |= FAN_ATTRIB;
    if (pFilter & FILE_NOTIFY_CHANGE_LAST_ACCESS)
      mask |= FAN_ACCESS;
    if (::fanotify_mark(fFd.Get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, mask, AT_FDCWD,
                        fCanonical.c_str()) != 0)
      RaiseErrno(errno, "fanotify cannot watch the file system of", pPath);
  }

  void Read(std::vector<TWatchChange>& pChanges, size_t pBufferSize) override {
    // 8-byte aligned for the event records.
    std::vector<uint64_t> aligned((std::max<size_t>(pBufferSize, 4096) + 7) / 8);
    char* data = reinterpret_cast<char*>(aligned.data());
    const size_t size = aligned.size() * 8;
    std::vector<TFanotifyRecord> batch;
    bool overflow = false;
    // Entries of a folder that is gone by now are placed through the later
    // event that removed or moved it, which is queued only once the remover
    // gets to it: on a busy machine that can take a while. So wait for it up
    // to a deadline, looking again every few milliseconds (the mark covers
    // the whole file system, whose other events keep arriving meanwhile).
    using TClock = std::chrono::steady_clock;
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(cUnplacedWaitMs);
    TClock::time_point nextLook;
    bool unplaced = false;
    while (!fEnded && batch.size() < cMaxBatch) {
      ssize_t length = ::read(fFd.Get(), data, size);
      if (length < 0 && errno == EINTR)
        continue;
      if (length < 0 && errno == EAGAIN) {
        const TClock::time_point now = TClock::now();
        if (now >= deadline)
          break;
        if (now >= nextLook) {
          unplaced = HasUnplaced(batch);
          nextLook = now + std::chrono::milliseconds(cUnplacedLookMs);
        }
        if (!unplaced)
          break;
        pollfd waitFor{fFd.Get(), POLLIN, 0};
        ::poll(&waitFor, 1, cUnplacedLookMs);
        continue;
      }
      // Events are packed without padding: copy each header out before use.
      for (size_t offset = 0; offset + sizeof(fanotify_event_metadata) <= size_t(length);) {
        fanotify_event_metadata event;
        std::memcpy(&event, data + offset, sizeof event);
        if (event.event_len < sizeof event || offset + event.event_len > size_t(length))
          break;
        if (event.fd >= 0)
          ::close(event.fd);
        if (event.vers != FANOTIFY_METADATA_VERSION) {
          Process(batch, pChanges);
          DebugLog(fmt::format("Directory watch of {} ended: unknown fanotify version {}", fPath,
                               int(event.vers)));
          return End(pChanges);
        }
        if (event.mask & FAN_Q_OVERFLOW)
          overflow = true;
        else
          batch.push_back(Parse(event, data + offset));
        offset += event.event_len;
      }
    }
    Process(batch, pChanges);
    if (overflow)
      Overflow(pChanges);
  }

private:
  static constexpr size_t cMaxBatch = 16384;

  static TFanotifyRecord Parse(const fanotify_event_metadata& pEvent, const char* pStart) {
    TFanotifyRecord result;
    result.Mask = pEvent.mask;
    const char* record = pStart + pEvent.metadata_len;
    const char* end = pStart + pEvent.event_len;
    // Layout of a handle record: header, file-system id, then a file_handle
    // (two 32-bit fields and the handle bytes), then for named records the
    // zero-terminated name.
    constexpr size_t cHandleOffset = sizeof(fanotify_event_info_header) + sizeof(__kernel_fsid_t);
    constexpr size_t cHandleHeader = 2 * sizeof(uint32_t);
    while (record + sizeof(fanotify_event_info_header) <= end) {
      fanotify_event_info_header header;
      std::memcpy(&header, record, sizeof header);
      if (header.len == 0 || record + header.len > end)
        break;
      std::string* handleOut = nullptr;
      std::string* nameOut = nullptr;
      switch (header.info_type) {
      case FAN_EVENT_INFO_TYPE_DFID_NAME:
        handleOut = &result.DirHandle, nameOut = &result.Name;
        break;
      case FAN_EVENT_INFO_TYPE_OLD_DFID_NAME:
        handleOut = &result.OldDirHandle, nameOut = &result.OldName;
        break;
      case FAN_EVENT_INFO_TYPE_NEW_DFID_NAME:
        handleOut = &result.NewDirHandle, nameOut = &result.NewName;
        break;
      case FAN_EVENT_INFO_TYPE_FID:
        handleOut = &result.ObjectHandle;
        break;
      default:
        break;
      }
      const char* infoEnd = record + header.len;
      if (handleOut && header.len >= cHandleOffset + cHandleHeader) {
        const char* handle = record + cHandleOffset;
        uint32_t handleBytes = 0;
        std::memcpy(&handleBytes, handle, sizeof handleBytes);
        const char* handleEnd = handle + cHandleHeader + handleBytes;
        if (handleEnd <= infoEnd) {
          handleOut->assign(handle, cHandleHeader + handleBytes);
          if (nameOut)
            nameOut->assign(handleEnd,
                            ::strnlen(handleEnd, static_cast<size_t>(infoEnd - handleEnd)));
        }
      }
      record = infoEnd;
    }
    return result;
  }

  /// The folder of a handle now (canonical path), or empty when it is gone.
  std::string ResolveNow(const std::string& pHandle) {
    if (pHandle.empty())
      return {};
    auto cached = fNow.find(pHandle);
    if (cached != fNow.end())
      return cached->second;
    // open_by_handle_at wants a writable, aligned file_handle.
    std::vector<uint64_t> copy((pHandle.size() + 7) / 8);
    std::memcpy(copy.data(), pHandle.data(), pHandle.size());
    TFd folder(::open_by_handle_at(fMountFd.Get(), reinterpret_cast<file_handle*>(copy.data()),
                                   O_PATH | O_CLOEXEC));
    std::string target;
    if (folder.Get() >= 0) {
      char link[64];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder.Get());
      target.resize(PATH_MAX);
      ssize_t length = ::readlink(link, target.data(), target.size());
      if (length <= 0 || static_cast<size_t>(length) >= target.size())
        target.clear();
      else
        target.resize(static_cast<size_t>(length));
      static constexpr std::string_view cDeleted = " (deleted)";
      if (target.size() > cDeleted.size() &&
          target.compare(target.size() - cDeleted.size(), cDeleted.size(), cDeleted) == 0)
        target.clear();
    }
    fNow.emplace(pHandle, target);
    return target;
  }

  /// Maps pPath through a folder move pFrom -> pTo (nothing when not below).
  static void MapThrough(std::string& pPath, const std::string& pFrom, const std::string& pTo) {
    if (!pPath.empty() && IsAtOrBelow(pPath, pFrom))
      pPath = pTo + pPath.substr(pFrom.size());
  }

  /// Gives each event the folder paths it had when it happened. The kernel
  /// reports folders by handle and tells only where a folder is now, so the
  /// batch is walked backwards: folder moves met on the way are undone for
  /// the events before them, and folders that are gone by now are known
  /// from the later event that removed or moved them.
  void AssignPaths(std::vector<TFanotifyRecord>& pBatch) {
    fNow.clear();
    std::vector<std::pair<std::string, std::string>> undo; // (new, old), latest first.
    std::unordered_map<std::string, std::string> known;    // Handle -> path at the walk's time.
    auto pathOf = [&](const std::string& pHandle) {
      if (pHandle.empty())
        return std::string();
      auto found = known.find(pHandle);
      if (found != known.end())
        return found->second;
      std::string path = ResolveNow(pHandle);
      for (const auto& [to, from] : undo)
        MapThrough(path, to, from);
      return path;
    };
    for (size_t i = pBatch.size(); i-- > 0;) {
      TFanotifyRecord& record = pBatch[i];
      const bool isFolder = (record.Mask & FAN_ONDIR) != 0;
      if (record.Mask & FAN_RENAME) {
        record.OldDir = pathOf(record.OldDirHandle);
        record.NewDir = pathOf(record.NewDirHandle);
        if (isFolder && !record.OldDir.empty() && !record.NewDir.empty()) {
          std::string from = JoinPath(record.OldDir, record.OldName);
          std::string to = JoinPath(record.NewDir, record.NewName);
          for (auto& [handle, path] : known)
            MapThrough(path, to, from);
          undo.emplace_back(to, from);
          if (!record.ObjectHandle.empty())
            known[record.ObjectHandle] = from;
        }
      } else {
        record.Dir = pathOf(record.DirHandle);
        if (isFolder && (record.Mask & FAN_DELETE) && !record.Dir.empty() &&
            !record.ObjectHandle.empty())
          known[record.ObjectHandle] = JoinPath(record.Dir, record.Name);
      }
    }
    fNow.clear();
  }

  /// Whether an event of the batch has a folder that could not be placed.
  bool HasUnplaced(std::vector<TFanotifyRecord>& pBatch) {
    AssignPaths(pBatch);
    for (const TFanotifyRecord& record : pBatch)
      if ((record.Mask & FAN_RENAME) ? record.OldDir.empty() && record.NewDir.empty()
                                     : record.Dir.empty())
        return true;
    return false;
  }

  /// The reported path of an entry of the folder pDir (canonical) when it
  /// lies in the watched tree; empty otherwise.
  std::string Reported(const std::string& pDir, const std::string& pName) const {
    if (pDir.empty() || pName.empty() || pName == "." || !IsAtOrBelow(pDir, fCanonical))
      return {};
    if (!fRecursive && pDir.size() != fCanonical.size())
      return {};
    std::string suffix = fCanonical == "/" ? pDir : pDir.substr(fCanonical.size());
    std::string folder = (fPath == "/" ? std::string() : fPath) + suffix;
    return JoinPath(folder.empty() ? std::string("/") : folder, pName);
  }

  bool IsWatchedFolder(const std::string& pDir, const std::string& pName) const {
    return fCanonical != "/" && !pDir.empty() && JoinPath(pDir, pName) == fCanonical;
  }

  void Process(std::vector<TFanotifyRecord>& pBatch, std::vector<TWatchChange>& pChanges) {
    if (pBatch.empty())
      return;
    AssignPaths(pBatch);
    for (const TFanotifyRecord& record : pBatch) {
      const bool isFolder = (record.Mask & FAN_ONDIR) != 0;
      if (record.Mask & FAN_RENAME) {
        if (IsWatchedFolder(record.OldDir, record.OldName))
          return End(pChanges);
        if (!WantsName(fFilter, isFolder) && !isFolder)
          continue;
        std::string from = Reported(record.OldDir, record.OldName);
        std::string to = Reported(record.NewDir, record.NewName);
        if (!WantsName(fFilter, isFolder)) {
          // Not reported, but the entries of a folder moved in are.
          if (from.empty() && !to.empty() && fRecursive)
            ReportContents(to, pChanges, [](const std::string&) { return true; });
          continue;
        }
        if (!from.empty() && !to.empty())
          Append(pChanges, TWatchChangeKind::wkRenamed, to, isFolder, from);
        else if (!from.empty())
          Append(pChanges, TWatchChangeKind::wkRemoved, from, isFolder);
        else if (!to.empty()) {
          Append(pChanges, TWatchChangeKind::wkAdded, to, isFolder);
          if (isFolder && fRecursive)
            ReportContents(to, pChanges, [](const std::string&) { return true; });
        }
        continue;
      }
      if ((record.Mask & FAN_DELETE) && IsWatchedFolder(record.Dir, record.Name))
        return End(pChanges);
      std::string path = Reported(record.Dir, record.Name);
      if (path.empty())
        continue;
      if ((record.Mask & FAN_CREATE) && WantsName(fFilter, isFolder))
        Append(pChanges, TWatchChangeKind::wkAdded, path, isFolder);
      if (record.Mask & (FAN_MODIFY | FAN_ATTRIB | FAN_ACCESS))
        Append(pChanges, TWatchChangeKind::wkModified, path, isFolder);
      if ((record.Mask & FAN_DELETE) && WantsName(fFilter, isFolder))
        Append(pChanges, TWatchChangeKind::wkRemoved, path, isFolder);
    }
  }

  std::string fCanonical;
  TFd fMountFd;
  std::unordered_map<std::string, std::string> fNow; // Per batch: handle -> folder now.
};

} // namespace

bool FanotifyPermitted(std::string_view pPath) noexcept {
  try {
    TFanotifyWatch probe(NormalizeWatchedPath(pPath), FILE_NOTIFY_CHANGE_FILE_NAME, true);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

/// pPath normalised; raises EOSError unless it is a folder.
std::string CheckedWatchedFolder(std::string_view pPath) {
  std::string path = NormalizeWatchedPath(pPath);
  struct stat status {};
  if (path.empty() || ::stat(path.c_str(), &status) != 0) {
    int error = path.empty() ? ENOENT : errno;
    uint32_t code = error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                        : ErrorFromErrnoForPath(error, path);
    throw EOSError(fmt::format("{}: cannot watch the folder \"{}\"", ErrnoText(error), path), code);
  }
  if (!S_ISDIR(status.st_mode))
    throw EOSError(fmt::format("{}: cannot watch the folder \"{}\"", ErrnoText(ENOTDIR), path),
                   ERROR_DIRECTORY);
  return path;
}

} // namespace

TDirectoryWatcher::TDirectoryWatcher(std::string_view pPath, uint32_t pNotifyFilter,
                                     bool pRecursive, TWatchBackend pBackend,
                                     TWatchStopRequested pStopRequested) {
  std::string path = CheckedWatchedFolder(pPath);
  if (pBackend == TWatchBackend::wbFanotify) {
    fImpl = std::make_unique<TFanotifyWatch>(path, pNotifyFilter, pRecursive);
    fImpl->fStopRequested = std::move(pStopRequested);
    return;
  }
  if (pBackend == TWatchBackend::wbAutomatic && IsMountRoot(path)) {
    try {
      fImpl = std::make_unique<TFanotifyWatch>(path, pNotifyFilter, pRecursive);
      fImpl->fStopRequested = std::move(pStopRequested);
      return;
    } catch (const EOSError& error) {
      DebugLog(fmt::format("Directory watch of {} uses inotify: {}", path, error.Message()));
    }
  }
  fImpl = std::make_unique<TInotifyWatch>(path, pNotifyFilter, pRecursive, nullptr,
                                          std::move(pStopRequested));
}

TDirectoryWatcher::TDirectoryWatcher(std::string_view pPath, uint32_t pNotifyFilter,
                                     bool pRecursive, TInotifyInstance& pInstance,
                                     TWatchStopRequested pStopRequested) {
  std::string path = CheckedWatchedFolder(pPath);
  fImpl = std::make_unique<TInotifyWatch>(path, pNotifyFilter, pRecursive, pInstance.fState.get(),
                                          std::move(pStopRequested));
}

TDirectoryWatcher::~TDirectoryWatcher() = default;

TInotifyInstance::TInotifyInstance() : fState(std::make_unique<TState>()) {
  fState->Fd.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (fState->Fd.Get() < 0)
    RaiseErrno(errno, "cannot create a directory watch for", "directory watches");
}

TInotifyInstance::~TInotifyInstance() = default;

const std::string& TDirectoryWatcher::Path() const noexcept {
  return fImpl->fPath;
}
TWatchBackend TDirectoryWatcher::Backend() const noexcept {
  return fImpl->fBackend;
}
uint32_t TDirectoryWatcher::NotifyFilter() const noexcept {
  return fImpl->fFilter;
}
bool TDirectoryWatcher::Recursive() const noexcept {
  return fImpl->fRecursive;
}
bool TDirectoryWatcher::Ended() const noexcept {
  return fImpl->fEnded;
}
size_t TDirectoryWatcher::UnwatchedFolderCount() const noexcept {
  return fImpl->fUnwatched;
}
std::vector<std::string> TDirectoryWatcher::UnwatchedFolders() const {
  return fImpl->fEnded ? std::vector<std::string>() : fImpl->Unwatched();
}
void TDirectoryWatcher::RetryUnwatchedFolders(std::vector<TWatchChange>& pChanges) {
  if (!fImpl->fEnded)
    fImpl->RetryUnwatched(pChanges);
  if (fImpl->fStopped)
    fImpl->EndStopped();
}

void SetInotifyWatchLimit(size_t pLimit) noexcept {
  gInotifyWatchLimit.store(pLimit, std::memory_order_relaxed);
}

void SetInotifyWatchAddedHook(std::function<void(const std::string&)> pHook) {
  std::lock_guard lock(gWatchAddedHookLock);
  gWatchAddedHook = std::move(pHook);
}
int TDirectoryWatcher::WaitDescriptor() const noexcept {
  return fImpl->fEnded ? -1 : fImpl->Descriptor();
}

bool TDirectoryWatcher::HasQueuedChanges() const noexcept {
  return !fImpl->fEnded && fImpl->HasQueued();
}

bool TDirectoryWatcher::ReadChanges(std::vector<TWatchChange>& pChanges, size_t pBufferSize) {
  if (fImpl->fEnded)
    return false;
  fImpl->Read(pChanges, pBufferSize);
  if (fImpl->fStopped)
    fImpl->EndStopped();
  return !fImpl->fEnded;
}

// ---------------------------------------------------------------------------

TDirectoryWatchWaiter::TDirectoryWatchWaiter() {
  fWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fWakeFd < 0)
    RaiseErrno(errno, "cannot create the wake-up of", "directory watches");
}

TDirectoryWatchWaiter::~TDirectoryWatchWaiter() {
  if (fWakeFd >= 0)
    ::close(fWakeFd);
}

void TDirectoryWatchWaiter::Wake() noexcept {
  uint64_t one = 1;
  // A full counter still wakes the waiter; nothing else can fail here.
  [[maybe_unused]] ssize_t written = ::write(fWakeFd, &one, sizeof one);
}

std::vector<size_t> TDirectoryWatchWaiter::Wait(const std::vector<TDirectoryWatcher*>& pWatchers,
                                                int pTimeoutMs) {
  bool ignored = false;
  return Wait(pWatchers, pTimeoutMs, nullptr, ignored);
}

std::vector<size_t> TDirectoryWatchWaiter::Wait(const std::vector<TDirectoryWatcher*>& pWatchers,
                                                int pTimeoutMs, TMountTableWatcher* pMounts,
                                                bool& pMountsChanged) {
  pMountsChanged = false;
  std::vector<pollfd> descriptors;
  std::vector<size_t> indexes;
  descriptors.push_back({fWakeFd, POLLIN, 0});
  // The mount table reports a change with POLLPRI; POLLIN is always set on it.
  const size_t mountSlot = pMounts ? 1 : 0;
  if (pMounts)
    descriptors.push_back({pMounts->Descriptor(), POLLPRI, 0});
  std::vector<size_t> queued;
  for (size_t i = 0; i < pWatchers.size(); ++i) {
    int fd = pWatchers[i] ? pWatchers[i]->WaitDescriptor() : -1;
    if (fd >= 0) {
      descriptors.push_back({fd, POLLIN, 0});
      indexes.push_back(i);
      // Events a watcher of a shared descriptor read for this one.
      if (pWatchers[i]->HasQueuedChanges())
        queued.push_back(i);
    }
  }
  std::vector<size_t> ready;
  int count = ::poll(descriptors.data(), descriptors.size(), queued.empty() ? pTimeoutMs : 0);
  if (count <= 0)
    return queued; // Time-out, or EINTR: the caller waits again.
  if (descriptors[0].revents & POLLIN) {
    uint64_t value = 0;
    [[maybe_unused]] ssize_t read = ::read(fWakeFd, &value, sizeof value);
  }
  if (mountSlot != 0)
    pMountsChanged = (descriptors[mountSlot].revents & (POLLPRI | POLLERR)) != 0;
  for (size_t i = 1 + mountSlot; i < descriptors.size(); ++i)
    if (descriptors[i].revents & (POLLIN | POLLERR | POLLHUP))
      ready.push_back(indexes[i - 1 - mountSlot]);
  for (const size_t index : queued)
    if (std::find(ready.begin(), ready.end(), index) == ready.end())
      ready.push_back(index);
  std::sort(ready.begin(), ready.end());
  return ready;
}

} // namespace norvane
