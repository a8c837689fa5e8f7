// The directory change monitor: watches, their thread and the component.
#include "ntfs/FileChangeMonitor.h"

#include "concurrency/Dispatcher.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Threads.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <fmt/format.h>
#include <utility>

namespace norvane {

std::string_view EnumTypeName(TPathChangeAction) {
  return "TPathChangeAction";
}
// The switch has no default, so a value outside the enumerators drops to the final return and
// yields an empty view instead of raising. The two other EnumIdentifier overloads below work the
// same way, so a caller that prints the result must accept an empty name.
std::string_view EnumIdentifier(TPathChangeAction pValue) {
  switch (pValue) {
  case TPathChangeAction::pcChangeFileName:
    return "pcChangeFileName";
  case TPathChangeAction::pcChangeDirName:
    return "pcChangeDirName";
  case TPathChangeAction::pcChangeAttributes:
    return "pcChangeAttributes";
  case TPathChangeAction::pcChangeSize:
    return "pcChangeSize";
  case TPathChangeAction::pcChangeLastWrite:
    return "pcChangeLastWrite";
  case TPathChangeAction::pcChangeLastAccess:
    return "pcChangeLastAccess";
  case TPathChangeAction::pcChangeCreation:
    return "pcChangeCreation";
  case TPathChangeAction::pcChangeSecurity:
    return "pcChangeSecurity";
  }
  return {};
}

std::string_view EnumTypeName(TDirectoryChangeAction) {
  return "TDirectoryChangeAction";
}
std::string_view EnumIdentifier(TDirectoryChangeAction pValue) {
  switch (pValue) {
  case TDirectoryChangeAction::dcFileCreate:
    return "dcFileCreate";
  case TDirectoryChangeAction::dcFolderCreate:
    return "dcFolderCreate";
  case TDirectoryChangeAction::dcDelete:
    return "dcDelete";
  case TDirectoryChangeAction::dcFileChange:
    return "dcFileChange";
  case TDirectoryChangeAction::dcFolderModified:
    return "dcFolderModified";
  case TDirectoryChangeAction::dcRenamedOldName:
    return "dcRenamedOldName";
  case TDirectoryChangeAction::dcFileRename:
    return "dcFileRename";
  case TDirectoryChangeAction::dcFolderRename:
    return "dcFolderRename";
  case TDirectoryChangeAction::dcFileDelete:
    return "dcFileDelete";
  case TDirectoryChangeAction::dcFolderDelete:
    return "dcFolderDelete";
  case TDirectoryChangeAction::dcFileMove:
    return "dcFileMove";
  case TDirectoryChangeAction::dcFolderMove:
    return "dcFolderMove";
  case TDirectoryChangeAction::dcInvalid:
    return "dcInvalid";
  }
  return {};
}

std::string_view EnumTypeName(TDirectoryWatchLoss) {
  return "TDirectoryWatchLoss";
}
std::string_view EnumIdentifier(TDirectoryWatchLoss pValue) {
  switch (pValue) {
  case TDirectoryWatchLoss::wlOverflow:
    return "wlOverflow";
  case TDirectoryWatchLoss::wlWatchEnded:
    return "wlWatchEnded";
  case TDirectoryWatchLoss::wlRestarted:
    return "wlRestarted";
  case TDirectoryWatchLoss::wlNotWatched:
    return "wlNotWatched";
  }
  return {};
}

// Sets the eight low bits, one for each of the values 0 to 7 that NotifyFilterOf tests. A further
// action would need a wider mask here as well as a new table row there.
TPathChangeActions AllPathChangeActions() {
  return TPathChangeActions::FromBits(0xFF);
}

uint32_t NotifyFilterOf(TPathChangeActions pActions) {
  // Indexed by the numeric value of TPathChangeAction, so the rows must stay in the order of the
  // enumerators. A set holding the values 0 and 3 gives FILE_NOTIFY_CHANGE_FILE_NAME |
  // FILE_NOTIFY_CHANGE_SIZE. An empty set gives 0, with which TPathData::ListenForChange does not
  // arm the watch.
  static constexpr uint32_t cFlags[] = {
      FILE_NOTIFY_CHANGE_FILE_NAME, FILE_NOTIFY_CHANGE_DIR_NAME,   FILE_NOTIFY_CHANGE_ATTRIBUTES,
      FILE_NOTIFY_CHANGE_SIZE,      FILE_NOTIFY_CHANGE_LAST_WRITE, FILE_NOTIFY_CHANGE_LAST_ACCESS,
      FILE_NOTIFY_CHANGE_CREATION,  FILE_NOTIFY_CHANGE_SECURITY};
  uint32_t filter = 0;
  for (uint32_t i = 0; i < 8; ++i)
    if (pActions.Contains(static_cast<TPathChangeAction>(i)))
      filter |= cFlags[i];
  return filter;
}

void TFileChangeMonitorData::SetInvalid() {
  Newpath.clear();
  OldPath.clear();
  Event = TDirectoryChangeAction::dcInvalid;
}

TDirectoryChangeAction DirectoryChangeActionOf(const TWatchChange& pChange) {
  switch (pChange.Kind) {
  case TWatchChangeKind::wkAdded:
    return pChange.IsFolder ? TDirectoryChangeAction::dcFolderCreate
                            : TDirectoryChangeAction::dcFileCreate;
  case TWatchChangeKind::wkRemoved:
    // A removal maps to dcDelete for files and folders alike and IsFolder is dropped, so a
    // receiver that has to treat folders differently must find out itself what the path was.
    return TDirectoryChangeAction::dcDelete;
  case TWatchChangeKind::wkModified:
    return pChange.IsFolder ? TDirectoryChangeAction::dcFolderModified
                            : TDirectoryChangeAction::dcFileChange;
  case TWatchChangeKind::wkRenamed:
    return pChange.IsFolder ? TDirectoryChangeAction::dcFolderRename
                            : TDirectoryChangeAction::dcFileRename;
  // Raise handles overflow and watch end in cases of its own and does not come here for them.
  // These two results serve other callers and keep the switch complete, so that only a value
  // outside the enumeration reaches the throw.
  case TWatchChangeKind::wkOverflow:
    return TDirectoryChangeAction::dcFolderModified;
  case TWatchChangeKind::wkWatchEnded:
    return TDirectoryChangeAction::dcInvalid;
  }
  throw UnknownEnum(pChange.Kind);
}

namespace {

// Strips every trailing "/" but keeps a lone one: "/data//" becomes "/data", while "/" and the
// empty path stay as they are. Paths are compared in this form, so that "/data" and "/data/" count
// as the same folder.
std::string WithoutTrailingDelimiter(std::string_view pPath) {
  std::string path(pPath);
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// Adds a "/" only where none ends the path. An empty path becomes "/".
std::string WithTrailingDelimiter(const std::string& pPath) {
  return !pPath.empty() && pPath.back() == '/' ? pPath : pPath + '/';
}

} // namespace

// --- TPathData ------------------------------------------------------------

TPathData::TPathData(std::string pFilePath, uint32_t pNotifyMask, bool pRecursive,
                     bool pRaiseEventsSynchronized, TWatchBackend pBackend,
                     TWatchStopRequested pStopRequested)
    : fBufferSize(IsMountPoint(pFilePath) ? cVolumeRootBufferSize : cFolderBufferSize),
      fFilePath(std::move(pFilePath)), fNotifyMask(pNotifyMask), fRecursive(pRecursive),
      fRaiseEventsSynchronized(pRaiseEventsSynchronized) {
  // A folder that cannot be opened leaves a null handle and a text in fOpenError instead of an
  // exception, which lets Execute log it and go on with the next directory. Only EOSError is
  // treated this way; anything else leaves the constructor.
  try {
    fFileHandle = std::make_unique<TDirectoryWatcher>(fFilePath, fNotifyMask, fRecursive, pBackend,
                                                      std::move(pStopRequested));
    // The stop callback can end the watcher while it is still placing its watches. Such a
    // half-built watch is dropped and looks to the caller like a failed open.
    if (fFileHandle->Ended()) {
      fFileHandle.reset();
      fOpenError = "the watch was stopped while its folders were watched";
    }
  } catch (const EOSError& error) {
    fOpenError = error.Message();
  }
}

TPathData::~TPathData() {
  Dispose();
}

// The flag is set before the lock is taken, so a Raise running on another thread stops at its next
// change even while the lock is busy. A handler call already under way still finishes. The watcher
// is not closed here: the monitor thread may be waiting on it or reading from it, and closes it
// itself.
void TPathData::Dispose() {
  fDisposed.store(true, std::memory_order_release);
  std::lock_guard lock(fLock);
  fOnChange = nullptr;
  fOnOverflow = nullptr;
}

// Losing the handle also disarms the watch, so GetWatchedDirectories no longer lists the folder. A
// new handle does not arm it; that takes ListenForChange. No lock is held, and the callers here,
// HandleChanges and the clean-up in Execute, both run on the monitor thread.
void TPathData::SetFileHandle(std::unique_ptr<TDirectoryWatcher> pHandle) {
  fFileHandle = std::move(pHandle);
  if (!fFileHandle)
    fArmed = false;
}

void TPathData::SetOnChange(TDirectoryChangeEvent pEvent) {
  std::lock_guard lock(fLock);
  fOnChange = std::move(pEvent);
}

TDirectoryChangeEvent TPathData::GetOnChange() const {
  std::lock_guard lock(fLock);
  return fOnChange;
}

void TPathData::SetOnOverflow(TDirectoryOverflowEvent pEvent) {
  std::lock_guard lock(fLock);
  fOnOverflow = std::move(pEvent);
}

// Arms the watch without reading anything; the reads happen in HandleChanges. A negative size,
// which Execute passes, keeps the size the constructor chose. With an empty mask or no handle the
// call does nothing and the watch stays unarmed.
void TPathData::ListenForChange(int32_t pBufferSize) {
  if (fNotifyMask == 0 || !fFileHandle)
    return;
  if (pBufferSize >= 0)
    fBufferSize = static_cast<uint32_t>(pBufferSize);
  fArmed = true;
}

void TPathData::ReportLoss(TDirectoryWatchLoss pReason) {
  // Raised like the changes, on the thread they are raised on.
  auto raise = [&] {
    // The handler is copied under the lock and called after its release, so it can itself set this
    // object's events or dispose it without blocking on fLock.
    TDirectoryOverflowEvent onOverflow;
    {
      std::lock_guard lock(fLock);
      onOverflow = fOnOverflow;
    }
    // Tested inside the lambda rather than before it, because the watch may be disposed while a
    // synchronized call is still waiting for its turn on the main thread.
    if (onOverflow && !fDisposed.load(std::memory_order_acquire))
      onOverflow(fFilePath, pReason);
  };
  try {
    if (GetRaiseEventsSynchronized())
      TDispatcher::Synchronize(raise);
    else
      raise();
  } catch (...) {
    HandleApplicationException(std::current_exception(), "TVellFileChangeMonitor.OnOverflow");
  }
}

// Tries again to watch the folders that had no watch, then turns each one still left into a
// wkOverflow change carrying the folder's own path. Raise tells these from a real overflow by that
// path. What the retry itself appended goes out first, in the same batch. Execute calls this
// repeatedly, so a folder that stays unwatched is reported again each time.
void TPathData::ReportUnwatched() {
  if (!fFileHandle || !fArmed || fDisposed.load(std::memory_order_acquire))
    return;
  std::vector<TWatchChange> changes;
  fFileHandle->RetryUnwatchedFolders(changes);
  for (const std::string& folder : fFileHandle->UnwatchedFolders())
    changes.push_back({TWatchChangeKind::wkOverflow, folder, {}, true});
  if (!changes.empty())
    RaiseOnTheirThread(changes, "TPathData.ReportUnwatched");
}

// Hands the whole batch over in one call, so its changes are raised one after another on the same
// thread. Raise catches what the handlers throw for each change, so the catch here is left with
// failures of the hand-over itself. pWhere only labels the log entry.
void TPathData::RaiseOnTheirThread(const std::vector<TWatchChange>& pChanges,
                                   std::string_view pWhere) {
  try {
    if (GetRaiseEventsSynchronized())
      TDispatcher::Synchronize([&] { Raise(pChanges); });
    else
      Raise(pChanges);
  } catch (...) {
    // The main thread's pump closed (the program ends): nothing to raise to.
    HandleApplicationException(std::current_exception(), pWhere);
  }
}

void TPathData::HandleChanges() {
  if (!fFileHandle || !fArmed)
    return;
  std::vector<TWatchChange> changes;
  // The read buffer is never below 4096 bytes, even if ListenForChange was given 0.
  fFileHandle->ReadChanges(changes, std::max<uint32_t>(fBufferSize, 4096));
  if (!changes.empty() && !fDisposed.load(std::memory_order_acquire))
    RaiseOnTheirThread(changes, "TPathData.HandleChanges");
  // Tested after the raise, so the changes of the last read still reach the handlers before the
  // watcher is destroyed. Execute fetches the watcher pointers anew on every turn of its loop,
  // which keeps the destroyed one out of the next wait.
  if (fFileHandle->Ended())
    SetFileHandle(nullptr);
}

void TPathData::Raise(const std::vector<TWatchChange>& pChanges) {
  for (const TWatchChange& change : pChanges) {
    // Disposed meanwhile (the monitor stops): the rest is not raised.
    if (fDisposed.load(std::memory_order_acquire))
      return;
    // Both events are fetched again for each change, so a handler replaced or cleared in the
    // middle of a batch counts from the next change on.
    TDirectoryChangeEvent onChange;
    TDirectoryOverflowEvent onOverflow;
    {
      std::lock_guard lock(fLock);
      onChange = fOnChange;
      onOverflow = fOnOverflow;
    }
    try {
      switch (change.Kind) {
      case TWatchChangeKind::wkOverflow:
        // An overflow of the whole watch carries the watched path without a trailing "/". When
        // "/data/" is watched, "/data" means that changes were lost anywhere below it, while
        // "/data/sub" means that only this folder has no watch and is passed on as wlNotWatched,
        // without the dcFolderModified event.
        if (change.Path != WithoutTrailingDelimiter(fFilePath)) {
          // A folder below without a watch (ReportUnwatched).
          if (onOverflow)
            onOverflow(change.Path, TDirectoryWatchLoss::wlNotWatched);
          break;
        }
        DebugLog(fmt::format("Directory changes lost (overflow): {}", fFilePath));
        // The event the watched folder's users have always seen for it...
        if (onChange)
          onChange(TDirectoryChangeAction::dcFolderModified, WithTrailingDelimiter(fFilePath), {});
        // ...and the one that tells them to rescan.
        if (onOverflow)
          onOverflow(fFilePath, TDirectoryWatchLoss::wlOverflow);
        break;
      // Only OnOverflow hears of an ended watch. A user that sets OnChange alone gets no notice
      // that the changes have stopped.
      case TWatchChangeKind::wkWatchEnded:
        DebugLog(fmt::format("Directory watch ended: {}", fFilePath));
        if (onOverflow)
          onOverflow(fFilePath, TDirectoryWatchLoss::wlWatchEnded);
        break;
      default:
        if (onChange)
          onChange(DirectoryChangeActionOf(change), change.Path, change.OldPath);
        break;
      }
    } catch (...) {
      // One failing handler call must not end the watch: later changes
      // still have to reach the index.
      HandleApplicationException(std::current_exception(), "TVellFileChangeMonitor.OnChange");
    }
  }
}

// --- TVellFileChangeMonitorThread ------------------------------------------

TVellFileChangeMonitorThread::TVellFileChangeMonitorThread()
    : fWaiter(std::make_unique<TDirectoryWatchWaiter>()) {}

TVellFileChangeMonitorThread::TVellFileChangeMonitorThread(TDirectoryChangeEvent pOnChange,
                                                           TStringList pDirectories,
                                                           TPathChangeActions pEventFilter,
                                                           bool pRaiseEventsSynchronized)
    : fDirectories(std::move(pDirectories)), fOnChange(std::move(pOnChange)),
      fEventFilter(pEventFilter), fRaiseEventsSynchronized(pRaiseEventsSynchronized),
      fWaiter(std::make_unique<TDirectoryWatchWaiter>()) {
  // Marks the thread enabled without starting it. This leaves room to set the overflow handler,
  // recursion and backend before Start, as TVellFileChangeMonitor::StartThread does.
  fEnabled.store(true, std::memory_order_release);
}

TVellFileChangeMonitorThread::~TVellFileChangeMonitorThread() = default;

// Starts the thread before returning it. Execute copies its settings once at the beginning, so an
// overflow handler, recursion or backend set on the returned thread may come too late to count.
std::shared_ptr<TVellFileChangeMonitorThread>
TVellFileChangeMonitorThread::Create(TDirectoryChangeEvent pOnChange, TStringList pDirectories,
                                     TPathChangeActions pEventFilter,
                                     bool pRaiseEventsSynchronized) {
  auto thread = std::make_shared<TVellFileChangeMonitorThread>(
      std::move(pOnChange), std::move(pDirectories), pEventFilter, pRaiseEventsSynchronized);
  thread->Start();
  return thread;
}

// Changes only the stored list. A body that is already running works on its own copy and does not
// pick up the new folder.
void TVellFileChangeMonitorThread::AddDirToWatch(std::string pPath) {
  std::lock_guard lock(fLock);
  fDirectories.push_back(std::move(pPath));
}

TStringList TVellFileChangeMonitorThread::GetDirectories() const {
  std::lock_guard lock(fLock);
  return fDirectories;
}

void TVellFileChangeMonitorThread::SetDirectories(TStringList pDirectories) {
  // An empty list is ignored and the old one kept, unlike in
  // TVellFileChangeMonitor::SetDirectories, where an empty list is taken over.
  if (pDirectories.empty())
    return;
  std::lock_guard lock(fLock);
  fDirectories = std::move(pDirectories);
}

// Enabling starts a thread that was not started yet and does nothing to one that was. Disabling
// blocks for up to cStopTimeoutMs, except on the monitor thread itself, where StopAndWait returns
// at once.
void TVellFileChangeMonitorThread::SetEnabled(bool pValue) {
  fEnabled.store(pValue, std::memory_order_release);
  if (pValue) {
    if (!Started())
      Start();
  } else if (Started()) {
    StopAndWait(TVellFileChangeMonitor::cStopTimeoutMs);
  }
}

TDirectoryChangeEvent TVellFileChangeMonitorThread::GetOnChange() const {
  std::lock_guard lock(fLock);
  return fOnChange;
}
void TVellFileChangeMonitorThread::SetOnChange(TDirectoryChangeEvent pEvent) {
  std::lock_guard lock(fLock);
  fOnChange = std::move(pEvent);
}
TDirectoryOverflowEvent TVellFileChangeMonitorThread::GetOnOverflow() const {
  std::lock_guard lock(fLock);
  return fOnOverflow;
}
void TVellFileChangeMonitorThread::SetOnOverflow(TDirectoryOverflowEvent pEvent) {
  std::lock_guard lock(fLock);
  fOnOverflow = std::move(pEvent);
}
TPathChangeActions TVellFileChangeMonitorThread::GetEventFilter() const {
  std::lock_guard lock(fLock);
  return fEventFilter;
}
void TVellFileChangeMonitorThread::SetEventFilter(TPathChangeActions pFilter) {
  std::lock_guard lock(fLock);
  fEventFilter = pFilter;
}
bool TVellFileChangeMonitorThread::GetRecursive() const {
  std::lock_guard lock(fLock);
  return fRecursive;
}
void TVellFileChangeMonitorThread::SetRecursive(bool pValue) {
  std::lock_guard lock(fLock);
  fRecursive = pValue;
}
bool TVellFileChangeMonitorThread::GetRaiseEventsSynchronized() const {
  std::lock_guard lock(fLock);
  return fRaiseEventsSynchronized;
}
void TVellFileChangeMonitorThread::SetRaiseEventsSynchronized(bool pValue) {
  std::lock_guard lock(fLock);
  fRaiseEventsSynchronized = pValue;
}
TWatchBackend TVellFileChangeMonitorThread::GetBackend() const {
  std::lock_guard lock(fLock);
  return fBackend;
}
void TVellFileChangeMonitorThread::SetBackend(TWatchBackend pValue) {
  std::lock_guard lock(fLock);
  fBackend = pValue;
}
// Has to be called before Start, since Execute reads the list once at its beginning. Each listed
// folder that is watched again gets a wlRestarted loss.
void TVellFileChangeMonitorThread::SetRestartedDirectories(TStringList pDirectories) {
  std::lock_guard lock(fLock);
  fRestartedDirectories = std::move(pDirectories);
}

// True means that the opening phase is over, not that a folder is watched: the clean-up in Execute
// sets fWatching too, and an ended thread also satisfies the wait. False means the timeout passed
// while watches were still being placed. GetWatchedDirectories tells which folders are really
// watched.
bool TVellFileChangeMonitorThread::WaitUntilWatching(uint64_t pTimeoutMs) {
  std::unique_lock lock(fLock);
  return fWatchingChanged.wait_for(lock, std::chrono::milliseconds(pTimeoutMs),
                                   [&] { return fWatching || Ended(); });
}

TStringList TVellFileChangeMonitorThread::GetWatchedDirectories() const {
  std::lock_guard lock(fLock);
  TStringList result;
  for (const auto& monitor : fMonitors)
    if (monitor->IsArmed())
      result.push_back(monitor->GetFilePath());
  return result;
}

// Asks the thread to end and waits for it. Returns true when it ended or was never started, and
// false on timeout or when called on the monitor thread, which cannot wait for itself.
bool TVellFileChangeMonitorThread::StopAndWait(uint64_t pTimeoutMs) {
  Terminate();
  if (!Started() || TVellThread::Current() == this)
    return !Started();
  const uint64_t deadline = GetTickCount64() + pTimeoutMs;
  const bool onMainThread = TDispatcher::IsMainThread();
  // The main thread waits in slices of 10 ms and runs pending calls in between, because the
  // monitor thread may be inside TDispatcher::Synchronize, waiting for the main thread. Without
  // this the two would block each other until the deadline. Other threads have nothing to pump and
  // use slices of 100 ms.
  while (!WaitFor(onMainThread ? 10 : 100)) {
    if (onMainThread)
      TDispatcher::ProcessPending();
    if (GetTickCount64() >= deadline) {
      DebugLog(fmt::format("TVellFileChangeMonitorThread did not stop within {} ms; it is left "
                           "to end on its own",
                           pTimeoutMs));
      return false;
    }
  }
  return true;
}

// Runs on the thread that asks for the stop. The list is copied so that the entries stay alive
// while Execute's clean-up empties fMonitors, and so that fLock is not held while each entry takes
// its own lock. The wake-up ends a wait that could otherwise last up to a second.
void TVellFileChangeMonitorThread::TerminatedSet() {
  std::vector<std::shared_ptr<TPathData>> monitors;
  {
    std::lock_guard lock(fLock);
    monitors = fMonitors;
  }
  for (const auto& monitor : monitors)
    monitor->Dispose();
  fWaiter->Wake();
}

// The thread's body: it copies the settings, opens a watch for each directory, releases the
// starter, reports restarted folders, then waits for changes and hands them to the TPathData
// objects until terminated. It opens, reads and closes the watchers on this thread alone, so the
// loop needs no lock around them.
void TVellFileChangeMonitorThread::Execute() {
  SetCurrentThreadName("ChangeMonitor");
  TStringList directories, restarted;
  TDirectoryChangeEvent onChange;
  TDirectoryOverflowEvent onOverflow;
  uint32_t filter = 0;
  bool recursive = true, synchronized = true;
  TWatchBackend backend = TWatchBackend::wbAutomatic;
  {
    // One consistent copy of the settings. Setters called later do not reach this run; a changed
    // filter, handler or backend counts from the next thread on.
    std::lock_guard lock(fLock);
    directories = fDirectories;
    restarted = fRestartedDirectories;
    onChange = fOnChange;
    onOverflow = fOnOverflow;
    filter = NotifyFilterOf(fEventFilter);
    recursive = fRecursive;
    synchronized = fRaiseEventsSynchronized;
    backend = fBackend;
  }
  // Whatever ends the body, the watches close and a waiting starter goes on.
  struct TCleanUp {
    TVellFileChangeMonitorThread& fThread;
    ~TCleanUp() {
      std::vector<std::shared_ptr<TPathData>> monitors;
      {
        std::lock_guard lock(fThread.fLock);
        // Swapping the list out makes GetWatchedDirectories empty at once and lets the watches
        // close without holding fLock.
        monitors.swap(fThread.fMonitors);
        // Set even when no watch was opened or the body failed, since WaitUntilWatching would
        // otherwise hold the starter until its timeout.
        fThread.fWatching = true;
      }
      fThread.fWatchingChanged.notify_all();
      for (const auto& monitor : monitors) {
        monitor->Dispose();
        monitor->SetFileHandle(nullptr);
      }
    }
  } cleanUp{*this};

  for (const std::string& directory : directories) {
    if (Terminated())
      return;
    // An empty path ends the whole thread, not just this entry: the clean-up closes the watches
    // opened before it.
    if (directory.empty())
      throw EInvalidOperation("One (or more) invalid directory to monitor.");
    // A stop need not wait for the watches of a large tree (the volume
    // root): the walk that places them asks each folder whether to go on.
    auto monitor = std::make_shared<TPathData>(directory, filter, recursive, synchronized, backend,
                                               [this] { return Terminated(); });
    if (!monitor->GetFileHandle()) {
      DebugLog(fmt::format("Directory not watched: {}", monitor->OpenError()));
      continue;
    }
    monitor->SetOnChange(onChange);
    monitor->SetOnOverflow(onOverflow);
    monitor->ListenForChange(-1);
    // TerminatedSet copies fMonitors under this same lock. Either the new entry is already in the
    // list and gets disposed there, or the test below sees the stop; no watch can slip between the
    // two.
    std::lock_guard lock(fLock);
    if (Terminated())
      return; // TerminatedSet may have missed this one.
    fMonitors.push_back(std::move(monitor));
  }
  std::vector<std::shared_ptr<TPathData>> monitors;
  {
    std::lock_guard lock(fLock);
    monitors = fMonitors;
    fWatching = true;
  }
  fWatchingChanged.notify_all();
  if (monitors.empty())
    return;
  // Reported only now, when the new watches are open, so that a rescan started by the notice
  // misses nothing that happens during it. It also has to follow the notification above: a main
  // thread waiting in WaitUntilWatching runs no dispatched calls, and a synchronized event raised
  // earlier would be stuck until that wait timed out.
  for (const auto& monitor : monitors) {
    std::string path = WithoutTrailingDelimiter(monitor->GetFilePath());
    for (const std::string& before : restarted)
      if (WithoutTrailingDelimiter(before) == path) {
        monitor->ReportLoss(TDirectoryWatchLoss::wlRestarted);
        break;
      }
  }

  // Runs parallel to monitors, so an index from the waiter is valid in both. The slot of an ended
  // watch holds a null pointer, which keeps the other positions unchanged.
  std::vector<TDirectoryWatcher*> watchers(monitors.size());
  uint64_t nextReport = 0; // Folders without a watch are told of at once.
  while (!Terminated()) {
    for (size_t i = 0; i < monitors.size(); ++i)
      watchers[i] = monitors[i]->GetFileHandle();
    if (GetTickCount64() >= nextReport) {
      for (const auto& monitor : monitors)
        if (!Terminated())
          monitor->ReportUnwatched();
      // Counted from the end of the report, so slow handlers do not eat into the pause before the
      // next one.
      nextReport = GetTickCount64() + cUnwatchedReportMs;
    }
    // The wait lasts until the next report is due, but at most 1000 ms. With nextReport at 10300
    // and now at 10000 it is 300; with now at 10400 it is 0. The comparison comes before the
    // subtraction because the values are unsigned and 10300 - 10400 would wrap to a huge number.
    const uint64_t now = GetTickCount64();
    const int timeout = static_cast<int>(std::min<uint64_t>(1000, nextReport > now ? nextReport - now : 0));
    for (size_t index : fWaiter->Wait(watchers, timeout)) {
      if (Terminated())
        break;
      monitors[index]->HandleChanges();
    }
  }
}

// --- TVellFileChangeMonitor ------------------------------------------------

TVellFileChangeMonitor::TVellFileChangeMonitor(TObject* pOwner)
    : fOwner(pOwner), fEventFilter(AllPathChangeActions()) {}

TVellFileChangeMonitor::~TVellFileChangeMonitor() {
  // Must precede the lock: a start holds fStartStopLock while it waits for its watches, and the
  // interrupt makes that start give up early.
  Interrupt();
  std::lock_guard startStop(fStartStopLock);
  StopThread();
}

bool TVellFileChangeMonitor::GetEnabled() const {
  std::lock_guard lock(fLock);
  return fEnabled;
}

// Raises when called on the running monitor thread, where a stop would mean the thread waiting for
// its own end. GetEnabled and the other plain getters have no such limit.
void TVellFileChangeMonitor::CheckNotOnMonitorThread() const {
  std::lock_guard lock(fLock);
  if (fMonitorThread && TVellThread::Current() == fMonitorThread.get())
    throw EInvalidOperation("The change monitor cannot be started or stopped from its own events.");
}

void TVellFileChangeMonitor::SetEnabled(bool pValue) {
  CheckNotOnMonitorThread();
  // A stop does not wait for a start that is still opening its watches.
  if (!pValue)
    Interrupt();
  std::lock_guard startStop(fStartStopLock);
  {
    std::lock_guard lock(fLock);
    // Even with nothing to stop, a disable has to clear the flag that the Interrupt above has just
    // set; otherwise the next enable would open no watch.
    if (fEnabled == pValue) {
      if (!pValue)
        fInterrupted = false; // the stop an Interrupt announced
      return;
    }
    fEnabled = pValue;
  }
  if (pValue) {
    StartThread({});
  } else {
    StopThread();
    std::lock_guard lock(fLock);
    fInterrupted = false;
  }
}

// Takes only fLock, not fStartStopLock, and does not wait, so it gets through while a start is in
// progress. The flag stops a start that has not made its thread yet, Terminate one that has. Only
// SetEnabled(false) clears the flag, so the monitor has to be disabled before it can watch again.
void TVellFileChangeMonitor::Interrupt() {
  std::shared_ptr<TVellFileChangeMonitorThread> thread;
  {
    std::lock_guard lock(fLock);
    fInterrupted = true;
    thread = fMonitorThread;
  }
  if (thread)
    thread->Terminate();
}

// The caller holds fStartStopLock. pRestarted names the folders whose earlier watch was just
// closed; it is empty for a plain enable.
void TVellFileChangeMonitor::StartThread(const TStringList& pRestarted) {
  std::shared_ptr<TVellFileChangeMonitorThread> thread;
  {
    std::lock_guard lock(fLock);
    if (fInterrupted)
      return; // the owner stops: no watch is opened any more
    thread = std::make_shared<TVellFileChangeMonitorThread>(fOnChange, fDirectories, fEventFilter,
                                                            fRaiseEventsSynchronized);
    thread->SetOnOverflow(fOnOverflow);
    thread->SetRecursive(fRecursive);
    thread->SetBackend(fBackend);
    thread->SetRestartedDirectories(pRestarted);
    // Published under the same lock as the fInterrupted test and before Start, so an Interrupt
    // either prevents the thread or finds it here. The wait below runs without fLock, which leaves
    // Interrupt and the getters usable meanwhile. Its timeout is no failure: the thread goes on
    // opening watches in the background.
    fMonitorThread = thread;
  }
  thread->Start();
  if (!thread->WaitUntilWatching(cStartTimeoutMs))
    DebugLog(fmt::format("TVellFileChangeMonitor: watches not open after {} ms; going on",
                         cStartTimeoutMs));
}

// The caller holds fStartStopLock. The thread is taken out under fLock but awaited without it,
// because a handler still running may call a getter that needs fLock. After a timeout the monitor
// has let go of the thread, and a new one can be started.
void TVellFileChangeMonitor::StopThread() {
  std::shared_ptr<TVellFileChangeMonitorThread> thread;
  {
    std::lock_guard lock(fLock);
    thread.swap(fMonitorThread);
  }
  if (thread)
    thread->StopAndWait(cStopTimeoutMs);
}

// Called after the list was changed. While disabled, the new list simply waits for the next
// enable; while enabled, the thread is replaced, since a running one does not take over a new
// list.
void TVellFileChangeMonitor::DirectoriesChanged(const TStringList& pPrevious) {
  CheckNotOnMonitorThread();
  std::lock_guard startStop(fStartStopLock);
  TStringList current;
  {
    std::lock_guard lock(fLock);
    if (!fEnabled)
      return;
    current = fDirectories;
  }
  // The folders watched before and after: changes between the two watches
  // are not seen, which their owner must hear of.
  TStringList restarted;
  // With "/a" and "/b" before and "/b" and "/c" now, only "/b" is restarted: "/a" is no longer
  // wanted and "/c" had no watch whose changes could have been missed.
  for (const std::string& path : current)
    if (std::find(pPrevious.begin(), pPrevious.end(), path) != pPrevious.end())
      restarted.push_back(path);
  StopThread();
  StartThread(restarted);
}

TStringList TVellFileChangeMonitor::GetDirectories() const {
  std::lock_guard lock(fLock);
  return fDirectories;
}

void TVellFileChangeMonitor::SetDirectories(TStringList pDirectories) {
  TStringList previous;
  {
    std::lock_guard lock(fLock);
    // An identical list returns early, which spares the running watches a restart and their owner
    // a needless wlRestarted notice.
    if (fDirectories == pDirectories)
      return;
    previous = std::exchange(fDirectories, std::move(pDirectories));
  }
  DirectoriesChanged(previous);
}

// Appends without looking for duplicates. While enabled, the whole thread restarts, so the folders
// watched before are each reported as restarted.
void TVellFileChangeMonitor::AddDirectory(std::string pPath) {
  TStringList previous;
  {
    std::lock_guard lock(fLock);
    previous = fDirectories;
    fDirectories.push_back(std::move(pPath));
  }
  DirectoriesChanged(previous);
}

// Removes the first entry that matches apart from trailing delimiters, so "/data/" also finds
// "/data". An unknown path changes nothing and causes no restart.
void TVellFileChangeMonitor::Delete(std::string_view pDirectoryPath, bool pUpdateImmediately) {
  TStringList previous;
  {
    std::lock_guard lock(fLock);
    std::string wanted = WithoutTrailingDelimiter(pDirectoryPath);
    auto found =
        std::find_if(fDirectories.begin(), fDirectories.end(), [&](const std::string& pPath) {
          return WithoutTrailingDelimiter(pPath) == wanted;
        });
    if (found == fDirectories.end())
      return;
    previous = fDirectories;
    fDirectories.erase(found);
  }
  DirectoriesChanged(previous);
  if (pUpdateImmediately)
    Update();
}

// Leaves the monitor enabled. Its new thread finds no directory and ends at once, and a later
// AddDirectory starts watching again without another SetEnabled.
void TVellFileChangeMonitor::Clear() {
  TStringList previous;
  {
    std::lock_guard lock(fLock);
    if (fDirectories.empty())
      return;
    previous.swap(fDirectories);
  }
  DirectoriesChanged(previous);
}

// Passes the current list as the previous one, so every folder counts as restarted and, once
// watched again, reports wlRestarted. This is also how a changed filter, recursion, backend or
// handler reaches a monitor that is already enabled; while disabled it does nothing.
void TVellFileChangeMonitor::Update() {
  TStringList current = GetDirectories();
  DirectoriesChanged(current);
}

TDirectoryChangeEvent TVellFileChangeMonitor::GetOnChange() const {
  std::lock_guard lock(fLock);
  return fOnChange;
}
// Only stored, like the other settings below: StartThread hands the values to each new thread, and
// a running one keeps those it began with.
void TVellFileChangeMonitor::SetOnChange(TDirectoryChangeEvent pEvent) {
  std::lock_guard lock(fLock);
  fOnChange = std::move(pEvent);
}
TDirectoryOverflowEvent TVellFileChangeMonitor::GetOnOverflow() const {
  std::lock_guard lock(fLock);
  return fOnOverflow;
}
void TVellFileChangeMonitor::SetOnOverflow(TDirectoryOverflowEvent pEvent) {
  std::lock_guard lock(fLock);
  fOnOverflow = std::move(pEvent);
}
TPathChangeActions TVellFileChangeMonitor::GetEventFilter() const {
  std::lock_guard lock(fLock);
  return fEventFilter;
}
void TVellFileChangeMonitor::SetEventFilter(TPathChangeActions pFilter) {
  std::lock_guard lock(fLock);
  fEventFilter = pFilter;
}
bool TVellFileChangeMonitor::GetRaiseEventsSynchronized() const {
  std::lock_guard lock(fLock);
  return fRaiseEventsSynchronized;
}
void TVellFileChangeMonitor::SetRaiseEventsSynchronized(bool pValue) {
  std::lock_guard lock(fLock);
  fRaiseEventsSynchronized = pValue;
}
bool TVellFileChangeMonitor::GetRecursive() const {
  std::lock_guard lock(fLock);
  return fRecursive;
}
void TVellFileChangeMonitor::SetRecursive(bool pValue) {
  std::lock_guard lock(fLock);
  fRecursive = pValue;
}
TWatchBackend TVellFileChangeMonitor::GetBackend() const {
  std::lock_guard lock(fLock);
  return fBackend;
}
void TVellFileChangeMonitor::SetBackend(TWatchBackend pValue) {
  std::lock_guard lock(fLock);
  fBackend = pValue;
}
// Null while stopped. The shared pointer keeps the thread object alive for the caller even if the
// monitor stops or replaces it meanwhile.
std::shared_ptr<TVellFileChangeMonitorThread> TVellFileChangeMonitor::GetMonitorThread() const {
  std::lock_guard lock(fLock);
  return fMonitorThread;
}

} // namespace norvane
