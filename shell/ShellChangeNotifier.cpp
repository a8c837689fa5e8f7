/*
 * Watches folders and the mount table on one background thread and hands each change to the
 * owner's handlers, either through the dispatcher or on a pool thread. Callers change the table of
 * paths under fListLock and send add and remove commands to the thread, usually waiting for the
 * answer, so that thread must not take fListLock itself. A change goes from Run through Raise to
 * Deliver, which filters it by atomic copies of the settings, and then to HandleNotification,
 * which refines the event, drops repeats and calls the handlers. Queued calls hold the shared
 * state rather than the notifier and look up its owner under HandlerLock when they run. The
 * destructor detaches the notifier from that state before it stops and joins the thread.
 */
#include "shell/ShellChangeNotifier.h"

#include "concurrency/Dispatcher.h"
#include "concurrency/ThreadingPool.h"
#include "platform/Diagnostics.h"
#include "platform/DirectoryWatcher.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/MountTable.h"
#include "shell/ItemIdList.h"
#include "shell/ItemIdListCollection.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <fmt/format.h>
#include <future>
#include <set>

namespace norvane {
namespace {

/// The item of a reported path, made from the text alone: the item of a
/// deleted file is still valid. The empty item for no path.
std::shared_ptr<IItemIdList> ItemOfPath(const std::string& pPath) {
  // A relative path is treated like no path, since an item is built only from an absolute one.
  if (pPath.empty() || pPath.front() != '/')
    return TVellItemIdList::NullItemIdList();
  return TVellItemIdList::CreateSimpleIdList(pPath);
}

// The position in this table is the numeric value of the event, so the order must match the
// enumeration: value 6 gives "neDriveAdd".
constexpr std::array<std::string_view, 22> cEventNames{
    "neAssociationChange", "neAttributesChange", "neFileChange",      "neFileCreate",
    "neFileDelete",        "neFileRename",       "neDriveAdd",        "neDriveRemove",
    "neShellDriveAdd",     "neDriveSpaceChange", "neMediaInsert",     "neMediaRemove",
    "neFolderCreate",      "neFolderDelete",     "neFolderRename",    "neFolderUpdate",
    "neNetShare",          "neServerDisconnect", "neImageListChange", "neUnknown",
    "neAsyncResult",       "nePopulated"};

// Makes one key of the spellings of a folder: "/home/a//" becomes "/home/a". The root "/" keeps
// its slash, and the empty path, which stands for the computer folder, stays empty.
std::string NormalisePath(std::string_view pPath) {
  std::string path(pPath);
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// Milliseconds of the steady clock, so that setting the system time can neither stretch nor cut
// short the repeat window in HandleNotification.
uint64_t SteadyTicks() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

/// The mount points of the drives of the mount table (real file systems,
/// platform/MountTable.h), so that a mount of /proc or cgroup is no drive.
std::set<std::string> ReadMountPoints() {
  // A set, so that several mounts on the same point count as one drive and Run can compare two
  // readings by membership.
  std::set<std::string> points;
  std::vector<TDriveMount> drives;
  if (TLastError error = ReadDriveMounts(drives); error.Failed()) {
    DebugLog(fmt::format("TVellShellChangeNotifier: the mount table cannot be read: {}",
                         error.Message()));
    return points;
  }
  for (const TDriveMount& drive : drives)
    points.insert(drive.Entry.MountPoint);
  return points;
}

// A modification is reported as neFileChange even for a folder; HandleNotification turns it into
// neFolderUpdate later, away from the watch thread. An overflow means that single changes were
// lost, so the folder as a whole is reported as updated.
TNotificationEvent EventOfChange(const TWatchChange& pChange) {
  switch (pChange.Kind) {
  case TWatchChangeKind::wkAdded:
    return pChange.IsFolder ? TNotificationEvent::neFolderCreate : TNotificationEvent::neFileCreate;
  case TWatchChangeKind::wkRemoved:
    return pChange.IsFolder ? TNotificationEvent::neFolderDelete : TNotificationEvent::neFileDelete;
  case TWatchChangeKind::wkRenamed:
    return pChange.IsFolder ? TNotificationEvent::neFolderRename : TNotificationEvent::neFileRename;
  case TWatchChangeKind::wkModified:
    return TNotificationEvent::neFileChange;
  case TWatchChangeKind::wkOverflow:
    return TNotificationEvent::neFolderUpdate;
  case TWatchChangeKind::wkWatchEnded:
    return TNotificationEvent::neFolderDelete;
  }
  return TNotificationEvent::neUnknown;
}

} // namespace

std::string_view EnumTypeName(TNotificationEvent) {
  return "TNotificationEvent";
}

// Values from 22 up throw. A negative value would become a huge index in the cast and throw as
// well.
std::string_view EnumIdentifier(TNotificationEvent pValue) {
  const auto index = static_cast<size_t>(pValue);
  if (index >= cEventNames.size())
    throw EUnknownEnumException(fmt::format("Unknown TNotificationEvent value {}", index));
  return cEventNames[index];
}

// ---------------------------------------------------------------------------
// The watch thread and the delivery state, shared with queued calls so that
// a call that runs after the notifier has gone finds it gone.

struct TVellShellChangeNotifier::TShared {
  // A request from a caller to the watch thread. Remove reads only Handle and Stop reads neither
  // handle nor path; an Add with an empty Path asks for the mount table instead of a folder.
  struct TCommand {
    enum class TKind { Add, Remove, Stop } Kind = TKind::Add;
    uint64_t Handle = 0;
    std::string Path;
    bool Recursive = true;
    uint32_t NotifyFilter = 0;
    // Fulfilled by Run once the command is carried out. It is false only when an Add could not
    // open its watch.
    std::promise<bool> Done;
  };

  std::mutex Lock;
  std::deque<std::shared_ptr<TCommand>> Commands; // Guarded by Lock.
  TDirectoryWatchWaiter Waiter;
  std::thread Thread;
  // Starts at 1 because handle 0 means "not watched" in the path table.
  std::atomic<uint64_t> NextHandle{1};

  /// Held while a handler runs and while the owner is cleared.
  std::recursive_mutex HandlerLock;
  TVellShellChangeNotifier* Owner = nullptr; // Guarded by HandlerLock.

  // Path2 is filled for renames, where Path1 is the old path and Path2 the new one.
  struct TPending {
    TNotificationEvent Event;
    std::string Path1, Path2;
  };
  std::mutex AsyncLock;
  std::deque<TPending> AsyncQueue; // Guarded by AsyncLock.
  // True from the moment a drain item is scheduled until that item finds the queue empty. It
  // shares the queue's lock, so a new event is either seen by the running item or schedules the
  // next one.
  bool Draining = false;           // Guarded by AsyncLock.

  /// Sends a command; with pWait blocks until the thread has carried it out
  /// and returns its result.
  bool Send(std::shared_ptr<TCommand> pCommand, bool pWait) {
    // The future has to be taken before the command is moved into the queue, since pCommand is
    // null afterwards. Dropping it unread does not block, because it comes from a promise.
    std::future<bool> done = pCommand->Done.get_future();
    {
      std::lock_guard lock(Lock);
      Commands.push_back(std::move(pCommand));
    }
    // Waking comes after the push; the other way round the loop could wake, find no command and go
    // back to waiting.
    Waiter.Wake();
    // On the watch thread itself (a handler run there without a dispatcher)
    // the command waits for the next round of the loop.
    if (!pWait || std::this_thread::get_id() == Thread.get_id())
      return true;
    return done.get();
  }

  void Run();
  /// The notifier as the watch thread sees it: cleared first by the
  /// destructor, which then joins the thread, so the object outlives every
  /// call the thread makes. The thread takes none of the notifier's locks.
  std::atomic<TVellShellChangeNotifier*> Source{nullptr};
  /// Handles whose watch ended by itself (the folder went away). Guarded by Lock.
  std::set<uint64_t> Ended;

  // The acquire load pairs with the release store in the constructor. Once the destructor has
  // stored null, changes still being read are dropped here.
  void Raise(TNotificationEvent pEvent, std::string pPath1, std::string pPath2) {
    if (TVellShellChangeNotifier* source = Source.load(std::memory_order_acquire))
      source->Deliver(pEvent, std::move(pPath1), std::move(pPath2));
  }
  // The thread cannot clear a handle in the path table without fListLock, so it records the end
  // here and IsWatching asks for it.
  bool HasEnded(uint64_t pHandle) {
    std::lock_guard lock(Lock);
    return Ended.contains(pHandle);
  }
};

// Each round carries out the queued commands, waits for folder or mount changes and raises them.
// The watches are local to this thread and need no lock; only Commands and Ended are exchanged
// with callers. The loop ends only on Stop.
void TVellShellChangeNotifier::TShared::Run() {
  struct TWatch {
    std::string Path;
    std::unique_ptr<TDirectoryWatcher> Watcher; // null for the computer folder
  };
  // Every folder's watch on one inotify instance: the kernel allows a user
  // only a few (128 by default), and a tree or list watches many folders.
  // Declared before the watches, which it outlives.
  std::unique_ptr<TInotifyInstance> inotify;
  // Failure is not fatal: inotify stays null, and Add then uses the constructor that gives the
  // folder a watch of its own.
  try {
    inotify = std::make_unique<TInotifyInstance>();
  } catch (const EOSError& error) {
    DebugLog(fmt::format("TVellShellChangeNotifier: {}; each folder is watched on its own",
                         error.what()));
  }
  std::map<uint64_t, TWatch> watches;
  std::set<std::string> mounts;
  // True while mounts holds a reading to compare with. It is reset when the computer folder is no
  // longer watched, so that drives changed in the meantime are not reported as new when it is
  // added again.
  bool mountsRead = false;
  std::unique_ptr<TMountTableWatcher> mountWatcher;
  bool mountWatchFailed = false;
  // Opened before the table is read, so that no mount in between is missed.
  const auto watchMounts = [&] {
    // Called in every round while the computer folder is watched, so it must do nothing once the
    // watch is open. The failure flag keeps it from trying and logging again each time.
    if (mountWatcher || mountWatchFailed)
      return;
    try {
      mountWatcher = std::make_unique<TMountTableWatcher>();
    } catch (const EOSError& error) {
      mountWatchFailed = true;
      DebugLog(fmt::format("TVellShellChangeNotifier: {}; the mount table is compared once a "
                           "second instead",
                           error.what()));
    }
  };
  std::vector<TWatchChange> changes;
  while (true) {
    std::deque<std::shared_ptr<TCommand>> commands;
    {
      std::lock_guard lock(Lock);
      // Takes the whole batch at once, so that Send is not held up while watches are opened, which
      // can take long for a deep tree.
      commands.swap(Commands);
    }
    for (const std::shared_ptr<TCommand>& command : commands) {
      switch (command->Kind) {
      // Returning destroys the locals in reverse order, the folder watches before the inotify
      // instance they use.
      case TCommand::TKind::Stop:
        command->Done.set_value(true);
        return;
      case TCommand::TKind::Remove:
        // The handle may already be missing because its watch ended by itself; erasing it again
        // does no harm. Its mark in Ended goes too, since nobody will ask for this handle any
        // more.
        watches.erase(command->Handle);
        {
          std::lock_guard lock(Lock);
          Ended.erase(command->Handle);
        }
        command->Done.set_value(true);
        break;
      case TCommand::TKind::Add:
        try {
          // The watch enters the map only after it has been opened, so a failed Add leaves nothing
          // behind.
          TWatch watch{command->Path, nullptr};
          if (command->Path.empty()) {
            watchMounts();
            // A further Add for the computer folder keeps the earlier reading. Replacing it would
            // swallow a mount change that has not been compared and reported yet.
            if (!mountsRead)
              mounts = ReadMountPoints();
            mountsRead = true;
          } else {
            watch.Watcher =
                inotify ? std::make_unique<TDirectoryWatcher>(command->Path, command->NotifyFilter,
                                                              command->Recursive, *inotify)
                        : std::make_unique<TDirectoryWatcher>(command->Path, command->NotifyFilter,
                                                              command->Recursive,
                                                              TWatchBackend::wbInotify);
          }
          watches[command->Handle] = std::move(watch);
          command->Done.set_value(true);
        } catch (const EOSError& error) {
          DebugLog(fmt::format("TVellShellChangeNotifier: {} cannot be watched: {}", command->Path,
                               error.what()));
          command->Done.set_value(false);
        }
        break;
      }
    }

    // The two lists run in parallel: an index returned by Wait picks the watcher and its handle.
    // The computer folder has no watcher and is left out of both.
    std::vector<TDirectoryWatcher*> watchers;
    std::vector<uint64_t> handles;
    bool computer = false;
    for (auto& [handle, watch] : watches) {
      if (watch.Watcher == nullptr) {
        computer = true;
        continue;
      }
      watchers.push_back(watch.Watcher.get());
      handles.push_back(handle);
    }
    // With no computer folder watched, both the old reading and the mount watch are dropped; the
    // next Add starts afresh.
    if (!computer) {
      mountsRead = false;
      mountWatcher.reset();
    } else {
      watchMounts();
    }
    // The kernel wakes the watch on every mount and unmount while "This PC"
    // is watched; without the watch the table is compared once a second.
    bool mountsChanged = false;
    const std::vector<size_t> ready = Waiter.Wait(watchers, computer && !mountWatcher ? 1000 : -1,
                                                  mountWatcher.get(), mountsChanged);
    for (const size_t index : ready) {
      changes.clear();
      TDirectoryWatcher& watcher = *watchers[index];
      // A false result means the watch has ended, but the changes read with it are still raised
      // below before it is removed.
      const bool alive = watcher.ReadChanges(changes);
      for (const TWatchChange& change : changes) {
        const TNotificationEvent event = EventOfChange(change);
        // Only a rename has two paths, the old one first.
        if (change.Kind == TWatchChangeKind::wkRenamed)
          Raise(event, change.OldPath, change.Path);
        else
          Raise(event, change.Path, {});
      }
      // Marking the handle lets IsWatching turn false, so a later AddPath or StartNotifications
      // can register the folder again if it has come back.
      if (!alive) {
        watches.erase(handles[index]);
        std::lock_guard lock(Lock);
        Ended.insert(handles[index]);
      }
    }
    if (computer && (mountsChanged || !mountWatcher)) {
      // Compares both ways: with { /, /a } before and { /, /b } now, neDriveAdd is raised for /b
      // and then neDriveRemove for /a. The new reading becomes the basis of the next comparison.
      std::set<std::string> now = ReadMountPoints();
      for (const std::string& point : now)
        if (!mounts.contains(point))
          Raise(TNotificationEvent::neDriveAdd, point, {});
      for (const std::string& point : mounts)
        if (!now.contains(point))
          Raise(TNotificationEvent::neDriveRemove, point, {});
      mounts = std::move(now);
    }
  }
}

// ---------------------------------------------------------------------------
// TVellShellChangeNotifier

TVellShellChangeNotifier::TVellShellChangeNotifier(bool pCheckForDuplicates)
    : fCheckForDuplicates(pCheckForDuplicates), fShared(std::make_shared<TShared>()),
      fTicks(SteadyTicks) {
  // Owner and Source are set before the thread starts, so that it never meets a half-prepared
  // state. The thread's function holds its own reference to the shared state.
  fShared->Owner = this;
  fShared->Source.store(this, std::memory_order_release);
  fShared->Thread = std::thread([shared = fShared] { shared->Run(); });
}

// The order matters. Clearing Source stops new deliveries, and clearing Owner under HandlerLock
// makes calls already queued do nothing. The thread may still be inside a Deliver it began
// earlier, so it is joined before the fields go.
TVellShellChangeNotifier::~TVellShellChangeNotifier() {
  fCancellationToken.Cancel();
  fShared->Source.store(nullptr, std::memory_order_release);
  {
    // Waits for a handler that runs on a pool thread right now.
    std::lock_guard lock(fShared->HandlerLock);
    fShared->Owner = nullptr;
  }
  auto stop = std::make_shared<TShared::TCommand>();
  stop->Kind = TShared::TCommand::TKind::Stop;
  // Not waited for here, because the join below waits for the same thing.
  fShared->Send(stop, false);
  fShared->Thread.join();
}

bool TVellShellChangeNotifier::IsCancellationRequested() const {
  return const_cast<CancellationToken&>(fCancellationToken).Get()->IsCancellationRequested();
}

// Blocks until the watch thread has answered, while the caller holds fListLock. A folder that
// cannot be watched gets handle 0 but stays in the table, so StartNotifications can try it again.
void TVellShellChangeNotifier::RegisterEntry(const std::string& pPath,
                                             TNotificationDetails& pDetails) {
  auto command = std::make_shared<TShared::TCommand>();
  command->Kind = TShared::TCommand::TKind::Add;
  command->Handle = fShared->NextHandle.fetch_add(1);
  command->Path = pPath;
  command->Recursive = pDetails.Recursive;
  // Names always; contents and attributes only when such events are asked.
  command->NotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;
  const TNotificationEvents filter = pDetails.EventFilter;
  // neFolderUpdate needs the same flags as neFileChange, because HandleNotification derives it
  // from a modification.
  if (filter.Contains(TNotificationEvent::neFileChange) ||
      filter.Contains(TNotificationEvent::neFolderUpdate) ||
      filter.Contains(TNotificationEvent::neAttributesChange))
    command->NotifyFilter |= FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                             FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;
  const uint64_t handle = command->Handle;
  pDetails.NotificationHandle = fShared->Send(command, true) ? handle : 0;
}

// A nonzero handle is not enough: the watch may have ended by itself since it was registered.
bool TVellShellChangeNotifier::IsWatching(const TNotificationDetails& pDetails) const {
  return pDetails.NotificationHandle != 0 && !fShared->HasEnded(pDetails.NotificationHandle);
}

// Handle 0 is ignored, so callers can pass any table entry without a check. The wait ensures the
// watch is closed on return, except on the watch thread; changes already queued may still reach
// the handlers.
void TVellShellChangeNotifier::UnregisterHandle(uint64_t pHandle) {
  if (pHandle == 0)
    return;
  auto command = std::make_shared<TShared::TCommand>();
  command->Kind = TShared::TCommand::TKind::Remove;
  command->Handle = pHandle;
  fShared->Send(command, true);
}

// The computer folder is always recursive, whatever the setting. The empty filter stands for the
// notifier's own filter.
void TVellShellChangeNotifier::AddPath(std::string_view pPath) {
  AddPath(pPath, pPath.empty() ? true : Recursive(), {});
}

void TVellShellChangeNotifier::AddPath(std::string_view pPath, bool pRecursive,
                                       TNotificationEvents pEventFilter) {
  if (fCancellationToken.Get()->IsCancellationRequested())
    return;
  const std::string path = NormalisePath(pPath);
  if (!path.empty() && path.front() != '/')
    throw EInvalidArgumentValue("pPath", path,
                                "TVellShellChangeNotifier.AddPath(): the path must be absolute.");
  std::lock_guard lock(fListLock);
  // Only an entry whose watch is alive counts as a duplicate, and it keeps its old filter and
  // recursion. An entry whose watch failed or ended goes on and is registered again.
  if (fCheckForDuplicates)
    if (const auto entry = fTable.find(path);
        entry != fTable.end() && IsWatching(entry->second.Details))
      return;
  TNotificationDetails details;
  details.Recursive = path.empty() || pRecursive;
  details.EventFilter = pEventFilter.Empty() ? fEventFilter : pEventFilter;
  // The old watch is removed first, so that a path never has two watches reporting each change
  // twice.
  if (const auto old = fTable.find(path); old != fTable.end())
    UnregisterHandle(old->second.Details.NotificationHandle);
  // While disabled the path is only stored; StartNotifications registers it when the notifier is
  // enabled.
  if (fEnabled)
    RegisterEntry(path, details);
  fTable[path].Details = details;
  // The computer folder that Loaded put in as a default gives way to the first real path. Size 2
  // means just that default and the new entry: { "", "/home" } becomes { "/home" }. RemovePath
  // takes fListLock again on the same thread.
  if (fHasDefaultItem && fTable.size() == 2 && !path.empty()) {
    fHasDefaultItem = false;
    RemovePath(cComputerFolder);
  }
}

// Matches the normalised path exactly; entries for folders below it stay. An unknown path is
// ignored.
void TVellShellChangeNotifier::RemovePath(std::string_view pPath) {
  const std::string path = NormalisePath(pPath);
  std::lock_guard lock(fListLock);
  const auto entry = fTable.find(path);
  if (entry == fTable.end())
    return;
  UnregisterHandle(entry->second.Details.NotificationHandle);
  fTable.erase(entry);
}

void TVellShellChangeNotifier::Clear() {
  std::lock_guard lock(fListLock);
  for (auto& [path, entry] : fTable)
    UnregisterHandle(entry.Details.NotificationHandle);
  fTable.clear();
  // Without this reset, a computer folder added on purpose later would be taken for the default
  // and removed by the next AddPath.
  fHasDefaultItem = false;
}

// Returns a copy that can be used without the lock. It also lists paths that are not being watched
// at present, and the empty path for the computer folder.
std::vector<std::string> TVellShellChangeNotifier::Directories() const {
  std::lock_guard lock(fListLock);
  std::vector<std::string> paths;
  for (const auto& [path, entry] : fTable)
    paths.push_back(path);
  return paths;
}

int TVellShellChangeNotifier::Count() const {
  std::lock_guard lock(fListLock);
  return static_cast<int>(fTable.size());
}

bool TVellShellChangeNotifier::GetDetails(std::string_view pPath,
                                          TNotificationDetails& pDetails) const {
  std::lock_guard lock(fListLock);
  const auto entry = fTable.find(NormalisePath(pPath));
  if (entry == fTable.end())
    return false;
  pDetails = entry->second.Details;
  // Only the caller's copy gets handle 0 for an ended watch; the table keeps the old handle until
  // the entry is registered again or removed.
  if (!IsWatching(pDetails))
    pDetails.NotificationHandle = 0;
  return true;
}

// The computer folder is the default only if nothing was added and the notifier is recursive. The
// flag marks it as replaceable, unlike one added by a caller.
void TVellShellChangeNotifier::Loaded() {
  {
    std::lock_guard lock(fListLock);
    if (fTable.empty() && fRecursive) {
      AddPath(cComputerFolder, true, cDefaultNotificationFilter);
      fHasDefaultItem = true;
    }
  }
  StartNotifications();
}

// Can be called repeatedly: entries with a live watch are skipped, and those that failed or ended
// are tried again.
void TVellShellChangeNotifier::StartNotifications() {
  std::lock_guard lock(fListLock);
  if (!fEnabled)
    return;
  for (auto& [path, entry] : fTable)
    if (!IsWatching(entry.Details))
      RegisterEntry(path, entry.Details);
  fStarted = true;
}

// The entries keep their details and lose only their handles, so StartNotifications can restore
// them.
void TVellShellChangeNotifier::StopNotifications() {
  std::lock_guard lock(fListLock);
  fStarted = false;
  for (auto& [path, entry] : fTable) {
    UnregisterHandle(entry.Details.NotificationHandle);
    entry.Details.NotificationHandle = 0;
  }
}

bool TVellShellChangeNotifier::Enabled() const {
  std::lock_guard lock(fListLock);
  return fEnabled;
}

void TVellShellChangeNotifier::SetEnabled(bool pValue) {
  std::lock_guard lock(fListLock);
  if (pValue == fEnabled && !fTable.empty())
    return;
  fEnabled = pValue;
  // Set before the watches change: when enabling, the first changes are let through, and when
  // disabling, changes stop passing at once rather than after the last watch has closed.
  fDelivering.store(pValue, std::memory_order_release);
  if (pValue)
    StartNotifications();
  else
    StopNotifications();
}

bool TVellShellChangeNotifier::Recursive() const {
  std::lock_guard lock(fListLock);
  return fRecursive;
}

void TVellShellChangeNotifier::SetRecursive(bool pValue) {
  std::lock_guard lock(fListLock);
  if (pValue == fRecursive)
    return;
  fRecursive = pValue;
  if (fStarted) {
    StopNotifications();
    StartNotifications();
  }
}

TNotificationEvents TVellShellChangeNotifier::EventFilter() const {
  std::lock_guard lock(fListLock);
  return fEventFilter;
}

void TVellShellChangeNotifier::SetEventFilter(TNotificationEvents pValue) {
  std::lock_guard lock(fListLock);
  if (pValue == fEventFilter)
    return;
  // Remembered first, because StopNotifications clears fStarted.
  const bool started = fStarted;
  StopNotifications();
  fEventFilter = pValue;
  // Deliver reads this atomic copy, since the watch thread may not wait for fListLock while a
  // caller holding it waits for that thread.
  fFilterBits.store(pValue.Bits(), std::memory_order_release);
  if (started)
    StartNotifications();
}

bool TVellShellChangeNotifier::NotifyAsynchronously() const {
  std::lock_guard lock(fListLock);
  return fNotifyAsynchronously;
}

void TVellShellChangeNotifier::SetNotifyAsynchronously(bool pValue) {
  std::lock_guard lock(fListLock);
  fNotifyAsynchronously = pValue;
  fAsynchronous.store(pValue, std::memory_order_release);
}

// An empty function brings back the steady clock, so HandleNotification can call fTicks unchecked.
// Both use fDuplicationLock.
void TVellShellChangeNotifier::SetTickSource(std::function<uint64_t()> pTicks) {
  std::lock_guard lock(fDuplicationLock);
  fTicks = pTicks ? std::move(pTicks) : std::function<uint64_t()>(SteadyTicks);
}

void TVellShellChangeNotifier::Deliver(TNotificationEvent pEvent, std::string pPath1,
                                       std::string pPath2) {
  // Runs on the watch thread, which takes none of the notifier's locks.
  const TNotificationEvents filter =
      TNotificationEvents::FromBits(fFilterBits.load(std::memory_order_acquire));
  // neFileChange may still become neFolderUpdate, which its own bit decides.
  if (!fDelivering.load(std::memory_order_acquire) ||
      (!filter.Contains(pEvent) && pEvent != TNotificationEvent::neFileChange))
    return;
  const bool asynchronously = fAsynchronous.load(std::memory_order_acquire);
  // The queued work captures this reference instead of the notifier, which may be destroyed before
  // the work runs.
  const std::shared_ptr<TShared> shared = fShared;
  if (!asynchronously) {
    // Owner is tested when the call runs, not when it is queued. Holding HandlerLock through the
    // handler keeps the destructor waiting until the handler has returned.
    TDispatcher::Queue([shared, pEvent, path1 = std::move(pPath1), path2 = std::move(pPath2)] {
      std::lock_guard lock(shared->HandlerLock);
      if (shared->Owner != nullptr)
        shared->Owner->HandleNotification(pEvent, path1, path2);
    });
    return;
  }
  // Handlers run on pool threads one at a time and in the order of the
  // changes: one drain item at a time takes the queue.
  {
    std::lock_guard lock(shared->AsyncLock);
    shared->AsyncQueue.push_back({pEvent, std::move(pPath1), std::move(pPath2)});
    if (shared->Draining)
      return;
    shared->Draining = true;
  }
  TAsyncProcedure::CreateAndQueue(
      [shared] {
        while (true) {
          TShared::TPending pending;
          {
            // This lock covers only the queue and is released before the handler runs, so the
            // watch thread can add events in the meantime.
            std::lock_guard lock(shared->AsyncLock);
            if (shared->AsyncQueue.empty()) {
              shared->Draining = false;
              return;
            }
            pending = std::move(shared->AsyncQueue.front());
            shared->AsyncQueue.pop_front();
          }
          // Taken anew for each event, which lets a waiting destructor in between two of them; the
          // rest of the queue is then abandoned.
          std::lock_guard lock(shared->HandlerLock);
          if (shared->Owner == nullptr)
            return;
          // Caught for each event: an exception leaving the loop would keep Draining true, and no
          // later event would be delivered.
          try {
            shared->Owner->HandleNotification(pending.Event, pending.Path1, pending.Path2);
          } catch (...) {
            HandleApplicationException(std::current_exception());
          }
        }
      },
      fCancellationToken.Get());
}

// Runs under HandlerLock, on the dispatcher's or a pool thread, so that file access and handlers
// do not hold up the watch thread.
void TVellShellChangeNotifier::HandleNotification(TNotificationEvent pEvent,
                                                  const std::string& pPath1,
                                                  const std::string& pPath2) {
  TNotificationEvent event = pEvent;
  TNotificationEvents filter = EventFilter();
  if (event == TNotificationEvent::neFileChange) {
    // With a filter of neFolderUpdate alone, a change of the folder /d passes and one of the file
    // /d/a.txt is dropped here. If the path has already gone, the event stays neFileChange.
    TFileStatus status;
    if (!pPath1.empty() && !GetFileStatus(pPath1, false, status).Failed() && status.IsDirectory())
      event = TNotificationEvent::neFolderUpdate;
    if (!filter.Contains(event))
      return;
  }
  {
    std::lock_guard lock(fDuplicationLock);
    // Drives and media are often reported twice in a row; a file deleted,
    // made again and deleted again is two real changes and always passes,
    // and so does a drive removed right after it was added.
    if (event == TNotificationEvent::neDriveAdd || event == TNotificationEvent::neDriveRemove ||
        event == TNotificationEvent::neMediaInsert) {
      // A repeat must have the same event and path within 3000 ms of the last one that passed.
      // After neDriveAdd at 10000, a repeat at 11000 is dropped without moving the window, and one
      // at 13000 passes because the difference is no longer below 3000.
      const uint64_t now = fTicks();
      if (now - fPrevTicks < 3000) {
        if (fHasLastDrivePath && fLastDrivePath == pPath1 && fLastDriveEvent == event)
          return;
      } else {
        fHasLastDrivePath = false;
      }
      fPrevTicks = now;
      fLastDrivePath = pPath1;
      fLastDriveEvent = event;
      fHasLastDrivePath = true;
    } else {
      // Any other event in between ends the run, so the next drive event passes even within the
      // window.
      fHasLastDrivePath = false;
    }
  }
  const std::string path1 =
      event == TNotificationEvent::neAssociationChange ? std::string() : pPath1;
  // An event without a path reaches OnChange only if it is neDriveSpaceChange. An association
  // change has its path cleared above, so it can go only to OnChangePIDL.
  if (OnChange && (!path1.empty() || event == TNotificationEvent::neDriveSpaceChange))
    DoChange(event, path1, pPath2);
  if (OnChangePIDL)
    DoChangePIDL(event, ItemOfPath(path1), ItemOfPath(pPath2));
}

// Only the first item must be valid; the second is passed on as it is, since most events have no
// second path.
void TVellShellChangeNotifier::DoChangePIDL(TNotificationEvent pEvent,
                                            const std::shared_ptr<IItemIdList>& pPidl1,
                                            const std::shared_ptr<IItemIdList>& pPidl2) {
  if (OnChangePIDL && pPidl1 != nullptr && !pPidl1->IsInvalid())
    OnChangePIDL(*this, pEvent, pPidl1, pPidl2);
}

void TVellShellChangeNotifier::AddItemIdList(const std::shared_ptr<IItemIdList>& pItemIdList,
                                             TNotificationEvents pEventFilter) {
  AddItemIdList(pItemIdList, Recursive(), pEventFilter);
}

// Null throws, while an invalid item or one without an absolute path is skipped silently, as it
// has no folder to watch. The computer folder is always recursive, whatever pRecursive says.
void TVellShellChangeNotifier::AddItemIdList(const std::shared_ptr<IItemIdList>& pItemIdList,
                                             bool pRecursive, TNotificationEvents pEventFilter) {
  if (pItemIdList == nullptr)
    throw EInvalidArgumentValue(
        "pItemIdList", "nil",
        "TVellShellChangeNotifier.AddItemIdList(): Parameter pItemIdList must not be nil.");
  if (pItemIdList->IsInvalid())
    return;
  if (pItemIdList->IsSpecialFolder(TVellShellFolder::SF_DRIVES)) {
    AddPath(cComputerFolder, true, pEventFilter);
    return;
  }
  const std::string path = pItemIdList->Path();
  if (path.empty() || path.front() != '/')
    return;
  AddPath(path, pRecursive, pEventFilter);
  // A link to a folder: its target is watched too, under its own path.
  const TItemIdListPtr target = pItemIdList->LinkTarget();
  // Leaves out a link that leads to itself or to an equal item, and targets that are not folders.
  // The target gets its own table entry, so removing the link's path does not remove it.
  if (target != nullptr && target != pItemIdList && !target->IsInvalid() &&
      !target->Equals(pItemIdList, TItemIdListComparison::ilcDisplay) && target->IsFolder()) {
    const std::string targetPath = target->Path();
    if (!targetPath.empty() && targetPath.front() == '/')
      AddPath(targetPath, pRecursive, pEventFilter);
  }
}

// A null item throws out of the loop, and the items before it stay added.
void TVellShellChangeNotifier::Add(IItemIdListCollection& pItemIdLists) {
  for (const TItemIdListPtr& item : pItemIdLists.Items())
    AddItemIdList(item);
}

// Becomes cancelled as soon as the destructor starts; from then on AddPath does nothing.
std::shared_ptr<ICancellationIndicator> TVellShellChangeNotifier::CancellationIndicator() {
  return fCancellationToken.Get();
}

void TVellShellChangeNotifier::DoChange(TNotificationEvent pEvent, const std::string& pPath1,
                                        const std::string& pPath2) {
  if (OnChange)
    OnChange(*this, pEvent, pPath1, pPath2);
}

} // namespace norvane
