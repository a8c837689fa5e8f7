// The directory change monitor: a component that watches a list of folders
// with their subtrees on a thread of its own and reports every change as one
// event (kind, path, old path for a rename). The change-tracking index root
// uses one per volume to keep its tables current; when notifications were
// lost (overflow, a watch that ended, a restart) it hears so through OnOverflow
// and rescans instead of going stale.
#pragma once

#include "concurrency/Core.h"
#include "concurrency/ThreadingThread.h"
#include "foundation/StringUtils.h"
#include "platform/DirectoryWatcher.h"
#include "platform/Enums.h"
#include "platform/Guid.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// What a caller wants to hear about; each member stands for one notify-filter
/// flag (FILE_NOTIFY_CHANGE_FILE_NAME 0x1 ... FILE_NOTIFY_CHANGE_SECURITY 0x100).
enum class TPathChangeAction : uint8_t {
  pcChangeFileName,
  pcChangeDirName,
  pcChangeAttributes,
  pcChangeSize,
  pcChangeLastWrite,
  pcChangeLastAccess,
  pcChangeCreation,
  pcChangeSecurity
};

std::string_view EnumTypeName(TPathChangeAction);
std::string_view EnumIdentifier(TPathChangeAction pValue);

using TPathChangeActions = TEnumSet<TPathChangeAction>;

/// All eight members (filter 0x17F).
TPathChangeActions AllPathChangeActions();
/// The OR of the notify-filter flags of the members.
uint32_t NotifyFilterOf(TPathChangeActions pActions);

/// The change kind of an event (ordinals 0 to 12). The monitor produces the
/// first eight; the others exist for the users of the type.
enum class TDirectoryChangeAction : uint8_t {
  dcFileCreate,
  dcFolderCreate,
  dcDelete,
  dcFileChange,
  dcFolderModified,
  dcRenamedOldName,
  dcFileRename,
  dcFolderRename,
  dcFileDelete,
  dcFolderDelete,
  dcFileMove,
  dcFolderMove,
  dcInvalid
};

std::string_view EnumTypeName(TDirectoryChangeAction);
std::string_view EnumIdentifier(TDirectoryChangeAction pValue);

/// One change: kind, path and (renames only; else empty) the old path.
using TDirectoryChangeEvent = std::function<void(
    TDirectoryChangeAction pKind, const std::string& pPath, const std::string& pOldPath)>;

/// Why notifications of a watched folder may have been lost.
enum class TDirectoryWatchLoss : uint8_t {
  wlOverflow,   ///< The kernel dropped notifications; the watch goes on.
  wlWatchEnded, ///< The watch ended (folder deleted, moved or unmounted); nothing follows.
  wlRestarted,  ///< The monitor restarted; changes between the two watches were not seen.
  wlNotWatched  ///< A folder below (the event's directory) has no watch: the system allows
                ///< no more. Its changes are not reported; told again every few seconds.
};

std::string_view EnumTypeName(TDirectoryWatchLoss);
std::string_view EnumIdentifier(TDirectoryWatchLoss pValue);

/// Told that the changes below pDirectory (a folder of the monitor's list;
/// for wlNotWatched the folder below it that has no watch) may be
/// incomplete: the owner rescans it.
using TDirectoryOverflowEvent =
    std::function<void(const std::string& pDirectory, TDirectoryWatchLoss pReason)>;

/// One change as the index root hands it on.
struct TFileChangeMonitorData {
  std::string Newpath;
  std::string OldPath;
  TDirectoryChangeAction Event = TDirectoryChangeAction::dcInvalid;

  /// Empties both paths and sets Event to dcInvalid.
  void SetInvalid();
};

/// The change kind of a change the watcher reported. The kernel tells
/// folders from files, so a folder removed again before its creation is
/// raised is still a folder. wkOverflow gives dcFolderModified (the watched
/// folder itself); wkWatchEnded gives dcInvalid.
TDirectoryChangeAction DirectoryChangeActionOf(const TWatchChange& pChange);

/// One watched folder.
class IPathData {
public:
  static constexpr TGuid IID{"{CA0DF426-FD5E-460E-91B9-E63E97B8107A}"};
  virtual ~IPathData() = default;
  virtual std::string GetFilePath() const = 0;
  /// The open watch, or nullptr once it was closed.
  virtual TDirectoryWatcher* GetFileHandle() const = 0;
  /// Replaces the watch; nullptr closes it.
  virtual void SetFileHandle(std::unique_ptr<TDirectoryWatcher> pHandle) = 0;
  virtual void SetOnChange(TDirectoryChangeEvent pEvent) = 0;
  virtual TDirectoryChangeEvent GetOnChange() const = 0;
  /// Arms the watch: nothing when the filter is empty or the watch closed;
  /// a size of 0 or more replaces the read size, a negative one keeps it.
  virtual void ListenForChange(int32_t pBufferSize) = 0;
  virtual bool GetRaiseEventsSynchronized() const = 0;
  virtual void SetRaiseEventsSynchronized(bool pValue) = 0;
  /// Reads what the watch holds and raises one event per change.
  virtual void HandleChanges() = 0;
};

/// The watch of one folder. Created, read and closed on the monitor thread;
/// Dispose (any thread) silences it at once: no event is raised after it
/// returned, except one that had started already.
class TPathData : public TDisposableObject, public IPathData {
public:
  /// The read size of a volume root (a mount point) and of any other folder.
  static constexpr uint32_t cVolumeRootBufferSize = 0x40000;
  static constexpr uint32_t cFolderBufferSize = 0x10000;

  /// Opens the watch. A folder that cannot be watched leaves the watch
  /// closed (GetFileHandle nullptr, OpenError tells why); never raises for it.
  /// pStopRequested ends the walk that watches the folder's tree, here and
  /// later, as soon as it answers true (the watch is closed then).
  TPathData(std::string pFilePath, uint32_t pNotifyMask, bool pRecursive,
            bool pRaiseEventsSynchronized, TWatchBackend pBackend = TWatchBackend::wbAutomatic,
            TWatchStopRequested pStopRequested = {});
  ~TPathData() override;

  /// Clears the handlers; later changes raise nothing. Thread-safe; idempotent.
  void Dispose() override;

  std::string GetFilePath() const override { return fFilePath; }
  TDirectoryWatcher* GetFileHandle() const override { return fFileHandle.get(); }
  void SetFileHandle(std::unique_ptr<TDirectoryWatcher> pHandle) override;
  void SetOnChange(TDirectoryChangeEvent pEvent) override;
  TDirectoryChangeEvent GetOnChange() const override;
  void ListenForChange(int32_t pBufferSize) override;
  bool GetRaiseEventsSynchronized() const override {
    return fRaiseEventsSynchronized.load(std::memory_order_acquire);
  }
  void SetRaiseEventsSynchronized(bool pValue) override {
    fRaiseEventsSynchronized.store(pValue, std::memory_order_release);
  }
  /// With RaiseEventsSynchronized the events run on the main thread
  /// (TDispatcher::Synchronize) and this waits for them. An exception of a
  /// handler goes to the application's exception handler and the next
  /// change is raised. A watch that ended is closed after its OnOverflow.
  void HandleChanges() override;

  /// Told when changes may have been lost. Thread-safe.
  void SetOnOverflow(TDirectoryOverflowEvent pEvent);
  /// Raises OnOverflow now (the monitor's restart report).
  void ReportLoss(TDirectoryWatchLoss pReason);
  /// Tries to watch the folders the kernel refused a watch again, raises
  /// what that reports, and raises OnOverflow wlNotWatched for each folder
  /// still without one.
  void ReportUnwatched();

  uint32_t GetBufferSize() const { return fBufferSize; }
  uint32_t GetNotifyMask() const { return fNotifyMask; }
  bool GetRecursive() const { return fRecursive; }
  /// Thread-safe.
  bool IsArmed() const { return fArmed.load(std::memory_order_acquire); }
  /// Why the folder could not be watched; empty when it is.
  const std::string& OpenError() const { return fOpenError; }

private:
  void Raise(const std::vector<TWatchChange>& pChanges);
  /// Raise, on the main thread when the events are raised synchronized; a
  /// failure is handled as the application's, named after pWhere.
  void RaiseOnTheirThread(const std::vector<TWatchChange>& pChanges, std::string_view pWhere);

  uint32_t fBufferSize;
  const std::string fFilePath;
  std::unique_ptr<TDirectoryWatcher> fFileHandle; // Monitor thread only.
  const uint32_t fNotifyMask;
  const bool fRecursive;
  std::atomic<bool> fRaiseEventsSynchronized;
  std::atomic<bool> fArmed{false};
  std::string fOpenError;
  mutable std::mutex fLock;
  TDirectoryChangeEvent fOnChange;     // Guarded by fLock.
  TDirectoryOverflowEvent fOnOverflow; // Guarded by fLock.
  std::atomic<bool> fDisposed{false};
};

/// The thread of a monitor: opens one watch per folder of its list, waits for
/// changes and raises them. Stopped cooperatively (Terminate wakes it at
/// once); never killed. Configure before Start; a running thread keeps what
/// it read at its start. Thread-safe.
class TVellFileChangeMonitorThread : public TVellThread {
public:
  /// How often folders without a watch are told of (ReportUnwatched).
  static constexpr uint64_t cUnwatchedReportMs = 2000;

  /// A thread not started yet, disabled, with an empty list and Recursive on.
  TVellFileChangeMonitorThread();
  /// A configured thread, Enabled and Recursive on; Start it (or use Create).
  /// Raises EOSError when the system has no descriptor for its wake-up.
  TVellFileChangeMonitorThread(TDirectoryChangeEvent pOnChange, TStringList pDirectories,
                               TPathChangeActions pEventFilter, bool pRaiseEventsSynchronized);
  ~TVellFileChangeMonitorThread() override;

  /// Makes a configured thread and starts it at once.
  static std::shared_ptr<TVellFileChangeMonitorThread> Create(TDirectoryChangeEvent pOnChange,
                                                              TStringList pDirectories,
                                                              TPathChangeActions pEventFilter,
                                                              bool pRaiseEventsSynchronized);

  /// Appends a folder; only folders listed before the thread reads its list
  /// are watched.
  void AddDirToWatch(std::string pPath);
  TStringList GetDirectories() const;
  /// A non-empty list replaces the current one; an empty one is ignored.
  void SetDirectories(TStringList pDirectories);

  bool GetEnabled() const { return fEnabled.load(std::memory_order_acquire); }
  /// True starts the thread (once); false stops it and waits (StopAndWait).
  void SetEnabled(bool pValue);

  TDirectoryChangeEvent GetOnChange() const;
  void SetOnChange(TDirectoryChangeEvent pEvent);
  TDirectoryOverflowEvent GetOnOverflow() const;
  void SetOnOverflow(TDirectoryOverflowEvent pEvent);
  TPathChangeActions GetEventFilter() const;
  void SetEventFilter(TPathChangeActions pFilter);
  bool GetRecursive() const;
  void SetRecursive(bool pValue);
  bool GetRaiseEventsSynchronized() const;
  void SetRaiseEventsSynchronized(bool pValue);
  TWatchBackend GetBackend() const;
  void SetBackend(TWatchBackend pValue);
  /// Folders whose watch the new thread reports as wlRestarted once it is
  /// open (the monitor's restart).
  void SetRestartedDirectories(TStringList pDirectories);

  /// Blocks until the thread has opened its watches (or ended), at most
  /// pTimeoutMs; true when it did.
  bool WaitUntilWatching(uint64_t pTimeoutMs);
  /// The folders whose watch is open now. Thread-safe (a snapshot).
  TStringList GetWatchedDirectories() const;

  /// Tells the thread to stop and waits for its end, at most pTimeoutMs; on
  /// the main thread it runs pending main-thread calls meanwhile (events
  /// raised synchronized). A thread that does not end in time is left to end
  /// on its own (it keeps itself alive) and logged; false then. From the
  /// thread itself it only tells it to stop. Blocking.
  bool StopAndWait(uint64_t pTimeoutMs);

protected:
  void Execute() override;
  /// Silences every watch and wakes the wait, so the thread ends at once.
  void TerminatedSet() override;

private:
  mutable std::mutex fLock;
  std::condition_variable fWatchingChanged;
  TStringList fDirectories;                            // Guarded by fLock.
  std::vector<std::shared_ptr<TPathData>> fMonitors;   // Guarded by fLock.
  TDirectoryChangeEvent fOnChange;                     // Guarded by fLock.
  TDirectoryOverflowEvent fOnOverflow;                 // Guarded by fLock.
  TPathChangeActions fEventFilter;                     // Guarded by fLock.
  bool fRecursive = true;                              // Guarded by fLock.
  bool fRaiseEventsSynchronized = true;                // Guarded by fLock.
  TWatchBackend fBackend = TWatchBackend::wbAutomatic; // Guarded by fLock.
  TStringList fRestartedDirectories;                   // Guarded by fLock.
  bool fWatching = false;                              // Guarded by fLock.
  std::atomic<bool> fEnabled{false};
  std::unique_ptr<TDirectoryWatchWaiter> fWaiter; // Set by the constructor.
};

/// The monitor component. Disabled after construction; enabling starts a
/// thread over a copy of Directories, and every change of the list while
/// enabled restarts it (folders watched before and after are reported through
/// OnOverflow as wlRestarted, since changes in between were not seen).
/// Thread-safe; start, stop and restart are serialised. Not from inside its
/// own OnChange or OnOverflow (raises EInvalidOperation there).
class TVellFileChangeMonitor : public TObject {
public:
  /// How long a stop waits for the thread before leaving it to end alone.
  static constexpr uint64_t cStopTimeoutMs = 10000;
  /// How long enabling waits for the watches to be open.
  static constexpr uint64_t cStartTimeoutMs = 60000;

  explicit TVellFileChangeMonitor(TObject* pOwner = nullptr);
  /// Stops the thread (see cStopTimeoutMs).
  ~TVellFileChangeMonitor() override;
  TVellFileChangeMonitor(const TVellFileChangeMonitor&) = delete;
  TVellFileChangeMonitor& operator=(const TVellFileChangeMonitor&) = delete;

  bool GetEnabled() const;
  /// True: starts a thread with the current settings and returns once its
  /// watches are open, so no change after this call is missed. False: stops
  /// the thread and waits for it. No change: nothing. Blocking.
  void SetEnabled(bool pValue);

  TStringList GetDirectories() const;
  /// Replaces the list (an enabled monitor restarts when it differs).
  void SetDirectories(TStringList pDirectories);
  /// Appends a folder (an enabled monitor restarts).
  void AddDirectory(std::string pPath);
  /// Removes pDirectoryPath from the list (exact path; a trailing "/" does not
  /// count); absent: nothing. The removal restarts an enabled monitor, and
  /// pUpdateImmediately restarts it once more.
  void Delete(std::string_view pDirectoryPath, bool pUpdateImmediately);
  /// Empties the list; an enabled monitor restarts with no folder, so its
  /// thread ends at once.
  void Clear();
  /// Restarts an enabled monitor.
  void Update();
  /// Ends a start now: the thread that opens its watches (a walk of a large
  /// tree may take a minute) stops, so that a SetEnabled(true) waiting for it
  /// returns at once; until SetEnabled(false) no thread starts. For the
  /// owner's stop, which must not wait for the start/stop lock. Any thread;
  /// never blocks for long.
  void Interrupt();

  TDirectoryChangeEvent GetOnChange() const;
  /// Takes effect at the next start.
  void SetOnChange(TDirectoryChangeEvent pEvent);
  TDirectoryOverflowEvent GetOnOverflow() const;
  void SetOnOverflow(TDirectoryOverflowEvent pEvent);
  TPathChangeActions GetEventFilter() const;
  void SetEventFilter(TPathChangeActions pFilter);
  bool GetRaiseEventsSynchronized() const;
  void SetRaiseEventsSynchronized(bool pValue);
  bool GetRecursive() const;
  void SetRecursive(bool pValue);
  /// The kernel interface of the watches (wbAutomatic by default).
  TWatchBackend GetBackend() const;
  void SetBackend(TWatchBackend pValue);

  /// The running thread, or nullptr.
  std::shared_ptr<TVellFileChangeMonitorThread> GetMonitorThread() const;
  /// The owner given at construction (not owned), or nullptr.
  TObject* GetOwner() const { return fOwner; }

private:
  /// Restarts when enabled; pPrevious is the list the running thread has.
  void DirectoriesChanged(const TStringList& pPrevious);
  void StartThread(const TStringList& pRestarted);
  void StopThread();
  void CheckNotOnMonitorThread() const;

  TObject* const fOwner;
  std::mutex fStartStopLock; // Serialises start, stop and restart; taken before fLock.
  mutable std::mutex fLock;
  bool fEnabled = false;                                        // Guarded by fLock.
  TStringList fDirectories;                                     // Guarded by fLock.
  TDirectoryChangeEvent fOnChange;                              // Guarded by fLock.
  TDirectoryOverflowEvent fOnOverflow;                          // Guarded by fLock.
  TPathChangeActions fEventFilter;                              // Guarded by fLock.
  bool fRaiseEventsSynchronized = true;                         // Guarded by fLock.
  bool fRecursive = true;                                       // Guarded by fLock.
  TWatchBackend fBackend = TWatchBackend::wbAutomatic;          // Guarded by fLock.
  std::shared_ptr<TVellFileChangeMonitorThread> fMonitorThread; // Guarded by fLock.
  bool fInterrupted = false;                                    // Guarded by fLock.
};

} // namespace norvane
