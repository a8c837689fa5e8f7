// Directory change monitor on real folder trees: the change kinds of each
// kind of change (inotify and, where permitted, fanotify), lost notifications
// reaching OnOverflow (overflow, a watch that ended, a restart), start, stop
// and restart of the thread, events on the main thread, and failures that
// must not silence the watch.
#include "ntfs/FileChangeMonitor.h"

#include "concurrency/Dispatcher.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "tests/ntfs/NtfsTestSupport.h"
#include "tests/ntfs/WatchWalkHold.h"
#include "tests/support/MountTestSupport.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using ntfs_test::TTempFolder;
using ntfs_test::TWatchWalkHold;
using ntfs_test::TWritableNtfsMount;

// Only a hang reaches it; a flood on a busy machine takes seconds to drain.
constexpr auto cGenerousWait = std::chrono::seconds(60);

void AppendToFile(const std::string& pPath, std::string_view pText = "x") {
  std::ofstream file(pPath, std::ios::binary | std::ios::app);
  file << pText;
}

struct TEvent {
  TDirectoryChangeAction Kind;
  std::string Path, OldPath;
  std::thread::id Thread;
};

struct TLoss {
  std::string Directory;
  TDirectoryWatchLoss Reason;
};

/// Collects what a monitor raises, from any thread.
class TEvents {
public:
  TDirectoryChangeEvent OnChange() {
    return [this](TDirectoryChangeAction pKind, const std::string& pPath, const std::string& pOld) {
      std::lock_guard lock(fLock);
      fEvents.push_back({pKind, pPath, pOld, std::this_thread::get_id()});
      fChanged.notify_all();
    };
  }
  TDirectoryOverflowEvent OnOverflow() {
    return [this](const std::string& pDirectory, TDirectoryWatchLoss pReason) {
      std::lock_guard lock(fLock);
      fLosses.push_back({pDirectory, pReason});
      fChanged.notify_all();
    };
  }
  bool WaitFor(TDirectoryChangeAction pKind, const std::string& pPath) {
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, cGenerousWait,
                             [&] { return FindLocked(pKind, pPath) != nullptr; });
  }
  /// Waits for the event, or for a loss beyond the first pLossesBefore
  /// (the event may have gone with it; the caller rescans then).
  enum class TOutcome { Event, Loss, None };
  TOutcome WaitForEventOrLoss(TDirectoryChangeAction pKind, const std::string& pPath,
                              size_t pLossesBefore) {
    std::unique_lock lock(fLock);
    fChanged.wait_for(lock, cGenerousWait, [&] {
      return FindLocked(pKind, pPath) != nullptr || fLosses.size() > pLossesBefore;
    });
    if (FindLocked(pKind, pPath))
      return TOutcome::Event;
    return fLosses.size() > pLossesBefore ? TOutcome::Loss : TOutcome::None;
  }
  /// The paths of what arrived, for a failure's message.
  std::string Describe() {
    std::lock_guard lock(fLock);
    std::string text = std::to_string(fEvents.size()) + " events, " +
                       std::to_string(fLosses.size()) + " losses; last events:";
    for (size_t i = fEvents.size() > 10 ? fEvents.size() - 10 : 0; i < fEvents.size(); ++i)
      text += "\n  " + std::to_string(static_cast<int>(fEvents[i].Kind)) + " " + fEvents[i].Path;
    return text;
  }
  bool WaitForLoss(const std::string& pDirectory, TDirectoryWatchLoss pReason) {
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, cGenerousWait, [&] {
      for (const TLoss& loss : fLosses)
        if (loss.Directory == pDirectory && loss.Reason == pReason)
          return true;
      return false;
    });
  }
  std::optional<TEvent> Find(TDirectoryChangeAction pKind, const std::string& pPath) {
    std::lock_guard lock(fLock);
    const TEvent* found = FindLocked(pKind, pPath);
    return found ? std::optional<TEvent>(*found) : std::nullopt;
  }
  bool Mentions(std::string_view pPart) {
    std::lock_guard lock(fLock);
    for (const TEvent& event : fEvents)
      if (event.Path.find(pPart) != std::string::npos)
        return true;
    return false;
  }
  std::vector<TLoss> Losses() {
    std::lock_guard lock(fLock);
    return fLosses;
  }
  void Forget() {
    std::lock_guard lock(fLock);
    fEvents.clear();
    fLosses.clear();
  }

private:
  const TEvent* FindLocked(TDirectoryChangeAction pKind, const std::string& pPath) const {
    for (const TEvent& event : fEvents)
      if (event.Kind == pKind && event.Path == pPath)
        return &event;
    return nullptr;
  }
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<TEvent> fEvents; // Guarded by fLock.
  std::vector<TLoss> fLosses;  // Guarded by fLock.
};

/// Records the exceptions handed to the application's handler.
class TExceptionSink : public IMessageSink {
public:
  void Write(std::string_view, TMessageLevel, std::string_view) override {}
  void HandleException(std::exception_ptr pException, std::string_view pContext) override {
    std::lock_guard lock(fLock);
    fHandled.push_back(std::string(pContext) + ": " + DescribeException(pException));
    fChanged.notify_all();
  }
  bool DebugLogActive() const override { return false; }
  void DebugLog(std::string_view, int) override {}
  bool WaitForText(std::string_view pText) {
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, cGenerousWait, [&] {
      for (const std::string& line : fHandled)
        if (line.find(pText) != std::string::npos)
          return true;
      return false;
    });
  }

private:
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<std::string> fHandled; // Guarded by fLock.
};

class TSinkScope {
public:
  TSinkScope() : fSink(std::make_shared<TExceptionSink>()), fPrevious(GetMessageSink()) {
    SetMessageSink(fSink);
  }
  ~TSinkScope() { SetMessageSink(fPrevious); }
  TExceptionSink& operator*() { return *fSink; }
  TExceptionSink* operator->() { return fSink.get(); }

private:
  std::shared_ptr<TExceptionSink> fSink;
  std::shared_ptr<IMessageSink> fPrevious;
};

/// The index root's filter: names, attributes, size, last write, creation.
TPathChangeActions IndexRootFilter() {
  return {TPathChangeAction::pcChangeFileName,   TPathChangeAction::pcChangeDirName,
          TPathChangeAction::pcChangeAttributes, TPathChangeAction::pcChangeSize,
          TPathChangeAction::pcChangeLastWrite,  TPathChangeAction::pcChangeCreation};
}

TEST(FileChangeMonitorTypesTest, NotifyFilterIsTheOrOfTheMembersFlags) {
  struct TCase {
    TPathChangeActions Actions;
    uint32_t Filter;
  };
  const TCase cases[] = {
      {AllPathChangeActions(), 0x17F},
      {IndexRootFilter(), 0x5F},
      {{}, 0},
      {{TPathChangeAction::pcChangeFileName}, 0x1},
      {{TPathChangeAction::pcChangeLastAccess}, 0x20},
      {{TPathChangeAction::pcChangeSecurity}, 0x100},
  };
  for (const TCase& item : cases)
    EXPECT_EQ(NotifyFilterOf(item.Actions), item.Filter) << item.Actions.Bits();
}

TEST(FileChangeMonitorTypesTest, ChangeKindsFollowTheWatchersKindAndFolderFlag) {
  struct TCase {
    TWatchChangeKind Kind;
    bool IsFolder;
    TDirectoryChangeAction Expected;
  };
  const TCase cases[] = {
      {TWatchChangeKind::wkAdded, false, TDirectoryChangeAction::dcFileCreate},
      {TWatchChangeKind::wkAdded, true, TDirectoryChangeAction::dcFolderCreate},
      {TWatchChangeKind::wkRemoved, false, TDirectoryChangeAction::dcDelete},
      {TWatchChangeKind::wkRemoved, true, TDirectoryChangeAction::dcDelete},
      {TWatchChangeKind::wkModified, false, TDirectoryChangeAction::dcFileChange},
      {TWatchChangeKind::wkModified, true, TDirectoryChangeAction::dcFolderModified},
      {TWatchChangeKind::wkRenamed, false, TDirectoryChangeAction::dcFileRename},
      {TWatchChangeKind::wkRenamed, true, TDirectoryChangeAction::dcFolderRename},
      {TWatchChangeKind::wkOverflow, true, TDirectoryChangeAction::dcFolderModified},
      {TWatchChangeKind::wkWatchEnded, true, TDirectoryChangeAction::dcInvalid},
  };
  for (const TCase& item : cases) {
    TWatchChange change;
    change.Kind = item.Kind;
    change.IsFolder = item.IsFolder;
    EXPECT_EQ(DirectoryChangeActionOf(change), item.Expected)
        << EnumIdentifier(item.Kind) << " " << item.IsFolder;
  }
  TWatchChange bad;
  bad.Kind = static_cast<TWatchChangeKind>(99);
  EXPECT_THROW(DirectoryChangeActionOf(bad), EUnknownEnumException);
  EXPECT_EQ(EnumIdentifier(TDirectoryChangeAction::dcInvalid), "dcInvalid");
  EXPECT_EQ(static_cast<int>(TDirectoryChangeAction::dcInvalid), 12);
}

TEST(FileChangeMonitorTypesTest, SetInvalidEmptiesTheData) {
  TFileChangeMonitorData data{"/a/new", "/a/old", TDirectoryChangeAction::dcFileRename};
  data.SetInvalid();
  EXPECT_TRUE(data.Newpath.empty());
  EXPECT_TRUE(data.OldPath.empty());
  EXPECT_EQ(data.Event, TDirectoryChangeAction::dcInvalid);
}

TEST(FileChangeMonitorTypesTest, WatchDataChoosesItsBufferAndArmsOnlyWithAFilter) {
  TTempFolder folder;
  TPathData root("/", 0x5F, false, false, TWatchBackend::wbInotify);
  EXPECT_EQ(root.GetBufferSize(), TPathData::cVolumeRootBufferSize);
  TPathData plain(folder.Path(), 0, true, false, TWatchBackend::wbInotify);
  EXPECT_EQ(plain.GetBufferSize(), TPathData::cFolderBufferSize);
  ASSERT_NE(plain.GetFileHandle(), nullptr);
  plain.ListenForChange(-1);
  EXPECT_FALSE(plain.IsArmed()); // An empty filter arms nothing.
  TPathData watched(folder.Path(), 0x5F, true, false, TWatchBackend::wbInotify);
  watched.ListenForChange(0x8000);
  EXPECT_TRUE(watched.IsArmed());
  EXPECT_EQ(watched.GetBufferSize(), 0x8000u);
  watched.ListenForChange(-1);
  EXPECT_EQ(watched.GetBufferSize(), 0x8000u);
  TPathData missing(folder / "missing", 0x5F, true, false, TWatchBackend::wbInotify);
  EXPECT_EQ(missing.GetFileHandle(), nullptr);
  EXPECT_FALSE(missing.OpenError().empty());
}

class FileChangeMonitorTest : public ::testing::TestWithParam<TWatchBackend> {
protected:
  void SetUp() override {
    if (GetParam() == TWatchBackend::wbFanotify && !FanotifyPermitted(fRoot.Path()))
      GTEST_SKIP() << "fanotify is not permitted for this process here";
    fMonitor.SetBackend(GetParam());
    fMonitor.SetRaiseEventsSynchronized(false);
    fMonitor.SetEventFilter(IndexRootFilter());
    fMonitor.SetOnChange(fEvents.OnChange());
    fMonitor.SetOnOverflow(fEvents.OnOverflow());
  }
  std::string P(std::string_view pRelative) const { return fRoot / pRelative; }

  // A fanotify test's folders lie on a file system of their own: its mark
  // would see all the machine's churn on the shared temporary folder.
  test::TOwnTemporaryFileSystem fOwnFileSystem{GetParam() == TWatchBackend::wbFanotify,
                                               FanotifyPermitted};
  TTempFolder fRoot;
  TEvents fEvents;
  TVellFileChangeMonitor fMonitor;
};

TEST_P(FileChangeMonitorTest, EachChangeOfATreeGivesItsKindAndPaths) {
  fs::create_directories(P("tree/sub"));
  AppendToFile(P("tree/sub/inner"));
  fMonitor.SetDirectories({fRoot.Path()});
  fMonitor.SetEnabled(true);

  struct TStep {
    const char* What;
    std::function<void()> Do;
    TDirectoryChangeAction Kind;
    std::string Path, OldPath;
  };
  const std::vector<TStep> steps = {
      {"create a file", [&] { AppendToFile(P("a")); }, TDirectoryChangeAction::dcFileCreate, P("a"),
       ""},
      {"create a folder", [&] { fs::create_directory(P("d")); },
       TDirectoryChangeAction::dcFolderCreate, P("d"), ""},
      {"rename a file", [&] { fs::rename(P("a"), P("b")); }, TDirectoryChangeAction::dcFileRename,
       P("b"), P("a")},
      {"move a file between folders", [&] { fs::rename(P("b"), P("d/b")); },
       TDirectoryChangeAction::dcFileRename, P("d/b"), P("b")},
      {"change a size", [&] { AppendToFile(P("d/b"), "longer"); },
       TDirectoryChangeAction::dcFileChange, P("d/b"), ""},
      {"rename a folder with contents", [&] { fs::rename(P("tree"), P("renamed")); },
       TDirectoryChangeAction::dcFolderRename, P("renamed"), P("tree")},
      {"create below the renamed folder", [&] { AppendToFile(P("renamed/sub/new")); },
       TDirectoryChangeAction::dcFileCreate, P("renamed/sub/new"), ""},
      {"delete a file", [&] { fs::remove(P("d/b")); }, TDirectoryChangeAction::dcDelete, P("d/b"),
       ""},
      {"delete a folder with contents", [&] { fs::remove_all(P("renamed")); },
       TDirectoryChangeAction::dcDelete, P("renamed"), ""},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.What);
    const size_t lossesBefore = fEvents.Losses().size();
    step.Do();
    const TEvents::TOutcome outcome =
        fEvents.WaitForEventOrLoss(step.Kind, step.Path, lossesBefore);
    // A fanotify mark sees the whole file system: on a busy machine other
    // programs' writes can overflow its queue and take this step's event
    // with them. The loss is reported, which is the monitor's promise.
    if (outcome == TEvents::TOutcome::Loss && GetParam() == TWatchBackend::wbFanotify)
      continue;
    ASSERT_EQ(outcome, TEvents::TOutcome::Event) << fEvents.Describe();
    EXPECT_EQ(fEvents.Find(step.Kind, step.Path)->OldPath, step.OldPath);
  }
  // The contents of the deleted folder were reported too, unless a loss was
  // (the caller rescans then).
  if (fEvents.Losses().empty()) {
    EXPECT_TRUE(fEvents.Find(TDirectoryChangeAction::dcDelete, P("renamed/sub/inner")));
    EXPECT_TRUE(fEvents.Find(TDirectoryChangeAction::dcDelete, P("renamed/sub")));
  }
  // Not raised on the caller's thread: the monitor has its own.
  if (const auto created = fEvents.Find(TDirectoryChangeAction::dcFileCreate, P("a"))) {
    EXPECT_NE(created->Thread, std::this_thread::get_id());
  }
  // A fanotify mark sees the whole file system, so other programs writing to
  // it (parallel test suites) can overflow its queue; each step above then
  // had its event or a reported loss.
  if (GetParam() == TWatchBackend::wbInotify) {
    EXPECT_TRUE(fEvents.Losses().empty());
  }
}

TEST_P(FileChangeMonitorTest, OverflowReachesOnOverflowAndTheWatchGoesOn) {
  fs::create_directory(P("flood"));
  fMonitor.SetDirectories({fRoot.Path()});
  // Hold the monitor thread in its handler, then flood: with the thread
  // certainly held nothing drains the kernel's queue, so it overflows (a
  // watcher that read on meanwhile could take a whole batch off it first).
  // The handler owns what it uses: the fixture's monitor runs on after this
  // body has returned (until TearDown), and a whole-file-system mark still
  // raises then (another process's flood overflows it).
  struct THold {
    std::mutex Gate;
    std::mutex Lock;
    std::condition_variable Changed;
    bool Entered = false; // Guarded by Lock.
  };
  auto held = std::make_shared<THold>();
  std::unique_lock hold(held->Gate);
  fMonitor.SetOnChange([held, record = fEvents.OnChange()](TDirectoryChangeAction pKind,
                                                           const std::string& pPath,
                                                           const std::string& pOld) {
    {
      std::lock_guard lock(held->Lock);
      held->Entered = true;
    }
    held->Changed.notify_all();
    { std::lock_guard wait(held->Gate); }
    record(pKind, pPath, pOld);
  });
  fMonitor.SetEnabled(true);
  AppendToFile(P("first"));
  {
    std::unique_lock lock(held->Lock);
    ASSERT_TRUE(held->Changed.wait_for(lock, cGenerousWait, [&] { return held->Entered; }));
  }
  // More files than either kernel interface queues.
  int queued = 16384;
  for (const char* limit :
       {"/proc/sys/fs/inotify/max_queued_events", "/proc/sys/fs/fanotify/max_queued_events"}) {
    int value = 0;
    if (std::ifstream(limit) >> value)
      queued = std::max(queued, value);
  }
  for (int i = 0; i < queued + 1000; ++i)
    AppendToFile(P("flood/" + std::to_string(i)));
  hold.unlock();
  ASSERT_TRUE(fEvents.WaitForLoss(fRoot.Path(), TDirectoryWatchLoss::wlOverflow));
  EXPECT_TRUE(fEvents.WaitFor(TDirectoryChangeAction::dcFolderModified, fRoot.Path() + "/"));
  // A mark on a whole file system also hears other processes' changes: a
  // flood there (parallel tests) can overflow the queue again and take a
  // change with it, which the monitor reports as a loss. The watch goes on
  // when one of a few later files is reported.
  bool reported = false;
  for (int i = 0; i < 10 && !reported; ++i) {
    const std::string after = P("after-" + std::to_string(i));
    AppendToFile(after);
    reported = fEvents.WaitFor(TDirectoryChangeAction::dcFileCreate, after);
  }
  EXPECT_TRUE(reported);
}

TEST_P(FileChangeMonitorTest, AWatchThatEndsIsReportedAndTheOtherFoldersGoOn) {
  fs::create_directories(P("one"));
  fs::create_directories(P("two"));
  fMonitor.SetDirectories({P("one"), P("two")});
  fMonitor.SetEnabled(true);
  fs::remove_all(P("one"));
  ASSERT_TRUE(fEvents.WaitForLoss(P("one"), TDirectoryWatchLoss::wlWatchEnded));
  AppendToFile(P("two/still"));
  EXPECT_TRUE(fEvents.WaitFor(TDirectoryChangeAction::dcFileCreate, P("two/still")));
}

TEST_P(FileChangeMonitorTest, RestartReportsTheFoldersItWatchedBeforeAndAfter) {
  fs::create_directories(P("one"));
  fs::create_directories(P("two"));
  fMonitor.SetDirectories({P("one")});
  fMonitor.SetEnabled(true);
  auto first = fMonitor.GetMonitorThread();
  fMonitor.AddDirectory(P("two"));
  ASSERT_TRUE(fEvents.WaitForLoss(P("one"), TDirectoryWatchLoss::wlRestarted));
  auto second = fMonitor.GetMonitorThread();
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->Ended());
  AppendToFile(P("two/new"));
  EXPECT_TRUE(fEvents.WaitFor(TDirectoryChangeAction::dcFileCreate, P("two/new")));
  for (const TLoss& loss : fEvents.Losses())
    EXPECT_NE(loss.Directory, P("two")) << "a folder new to the list lost nothing";

  // Deleting a folder not in the list restarts nothing.
  fMonitor.Delete(P("three"), true);
  EXPECT_EQ(fMonitor.GetMonitorThread(), second);
  // Deleting one that is: the thread restarts without it.
  fMonitor.Delete(P("one") + "/", false);
  EXPECT_EQ(fMonitor.GetDirectories(), TStringList{P("two")});
  EXPECT_EQ(fMonitor.GetMonitorThread()->GetWatchedDirectories(), TStringList{P("two")});
  // Clear: the new thread has nothing to watch and ends at once.
  fMonitor.Clear();
  auto empty = fMonitor.GetMonitorThread();
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->WaitFor(60000));
}

TEST_P(FileChangeMonitorTest, DisabledMonitorRaisesNothingAndItsThreadHasEnded) {
  fMonitor.SetDirectories({fRoot.Path()});
  fMonitor.SetEnabled(true);
  auto thread = fMonitor.GetMonitorThread();
  AppendToFile(P("seen"));
  ASSERT_TRUE(fEvents.WaitFor(TDirectoryChangeAction::dcFileCreate, P("seen")));
  fMonitor.SetEnabled(false);
  EXPECT_TRUE(thread->Ended());
  EXPECT_EQ(fMonitor.GetMonitorThread(), nullptr);
  AppendToFile(P("unseen"));
  // Enabled again on another folder: its event proves time passed for the
  // first folder's too, had it still been watched.
  TTempFolder other;
  fMonitor.SetDirectories({other.Path()});
  fMonitor.SetEnabled(true);
  AppendToFile(other / "proof");
  ASSERT_TRUE(fEvents.WaitFor(TDirectoryChangeAction::dcFileCreate, other / "proof"));
  EXPECT_FALSE(fEvents.Mentions("unseen"));
}

// A start over a large tree walks it to place a watch in every folder; a stop
// meanwhile (the program's exit) ends that walk at once instead of waiting
// for it, and an enabled monitor starts cleanly afterwards.
TEST(FileChangeMonitorStopTest, AStopWhileTheWatchesOpenEndsTheWalkAtOnce) {
  TTempFolder root;
  TWatchWalkHold::MakeFolders(root.Path(), 300);
  TEvents events;
  TVellFileChangeMonitor monitor;
  monitor.SetBackend(TWatchBackend::wbInotify);
  monitor.SetRaiseEventsSynchronized(false);
  monitor.SetEventFilter(IndexRootFilter());
  monitor.SetOnChange(events.OnChange());
  monitor.SetDirectories({root.Path()});
  {
    TWatchWalkHold hold;
    std::thread starter([&] { monitor.SetEnabled(true); });
    ASSERT_TRUE(hold.WaitReached());
    monitor.SetEnabled(false);
    starter.join();
    EXPECT_TRUE(hold.SawStop()) << "the stop waited for the start";
    EXPECT_EQ(hold.WatchedAfterStop(), 0) << "the walk went on after the stop";
    EXPECT_EQ(monitor.GetMonitorThread(), nullptr);
  }
  monitor.SetEnabled(true);
  AppendToFile(root / "d3/e4/after");
  EXPECT_TRUE(events.WaitFor(TDirectoryChangeAction::dcFileCreate, root / "d3/e4/after"));
  monitor.SetEnabled(false);
}

TEST_P(FileChangeMonitorTest, AFailingHandlerDoesNotSilenceTheWatch) {
  TSinkScope sink;
  // Copies, not references: the handler may still run after this body.
  fMonitor.SetOnChange([bad = P("bad"), record = fEvents.OnChange()](TDirectoryChangeAction pKind,
                                                                     const std::string& pPath,
                                                                     const std::string& pOld) {
    if (pPath == bad)
      throw EInvalidOperation("handler failed");
    record(pKind, pPath, pOld);
  });
  fMonitor.SetDirectories({fRoot.Path()});
  fMonitor.SetEnabled(true);
  AppendToFile(P("bad"));
  ASSERT_TRUE(sink->WaitForText("handler failed"));
  AppendToFile(P("good"));
  EXPECT_TRUE(fEvents.WaitFor(TDirectoryChangeAction::dcFileCreate, P("good")));
}

TEST_P(FileChangeMonitorTest, FoldersThatCannotBeOpenedAreLeftOutAndEmptyEntriesEndTheThread) {
  fMonitor.SetDirectories({P("missing"), fRoot.Path()});
  fMonitor.SetEnabled(true);
  EXPECT_EQ(fMonitor.GetMonitorThread()->GetWatchedDirectories(), TStringList{fRoot.Path()});
  AppendToFile(P("x"));
  EXPECT_TRUE(fEvents.WaitFor(TDirectoryChangeAction::dcFileCreate, P("x")));
  fMonitor.SetEnabled(false);

  TSinkScope sink;
  fMonitor.SetDirectories({fRoot.Path(), ""});
  fMonitor.SetEnabled(true);
  EXPECT_TRUE(sink->WaitForText("One (or more) invalid directory to monitor."));
  EXPECT_TRUE(fMonitor.GetMonitorThread()->WaitFor(60000));
}

INSTANTIATE_TEST_SUITE_P(Backends, FileChangeMonitorTest,
                         ::testing::Values(TWatchBackend::wbInotify, TWatchBackend::wbFanotify),
                         [](const ::testing::TestParamInfo<TWatchBackend>& pInfo) {
                           return std::string(EnumIdentifier(pInfo.param));
                         });

TEST(FileChangeMonitorNtfsTest, ChangesOnAWritableNtfs3gMountAreReported) {
  TTempFolder folder;
  TWritableNtfsMount mount(folder.Path(), 32);
  if (!mount.Mounted())
    GTEST_SKIP() << "no read-write ntfs-3g mount here (mkntfs, ntfs-3g or FUSE missing)";
  // The volume root, as the index root watches it: fanotify refuses FUSE
  // (no file-system id), so the automatic choice must fall back to inotify.
  const std::string root = mount.Point();
  TPathData probe(root, 0x5F, true, false);
  ASSERT_NE(probe.GetFileHandle(), nullptr) << probe.OpenError();
  EXPECT_EQ(probe.GetBufferSize(), TPathData::cVolumeRootBufferSize);

  TEvents events;
  TVellFileChangeMonitor monitor;
  monitor.SetRaiseEventsSynchronized(false);
  monitor.SetEventFilter(IndexRootFilter());
  monitor.SetOnChange(events.OnChange());
  monitor.SetDirectories({root});
  monitor.SetEnabled(true);
  fs::create_directories(root + "/Docs/Old");
  AppendToFile(root + "/Docs/Old/a.txt");
  ASSERT_TRUE(events.WaitFor(TDirectoryChangeAction::dcFileCreate, root + "/Docs/Old/a.txt"));
  fs::rename(root + "/Docs/Old", root + "/Docs/New");
  ASSERT_TRUE(events.WaitFor(TDirectoryChangeAction::dcFolderRename, root + "/Docs/New"));
  fs::rename(root + "/Docs/New/a.txt", root + "/b.txt");
  ASSERT_TRUE(events.WaitFor(TDirectoryChangeAction::dcFileRename, root + "/b.txt"));
  EXPECT_EQ(events.Find(TDirectoryChangeAction::dcFileRename, root + "/b.txt")->OldPath,
            root + "/Docs/New/a.txt");
  AppendToFile(root + "/b.txt", "grown");
  ASSERT_TRUE(events.WaitFor(TDirectoryChangeAction::dcFileChange, root + "/b.txt"));
  fs::remove_all(root + "/Docs");
  ASSERT_TRUE(events.WaitFor(TDirectoryChangeAction::dcDelete, root + "/Docs"));
  EXPECT_TRUE(events.Find(TDirectoryChangeAction::dcDelete, root + "/Docs/New"));
  monitor.SetEnabled(false);
}

TEST(FileChangeMonitorMainThreadTest, SynchronizedEventsRunOnTheMainThreadAndStopDoesNotHang) {
  TTempFolder root;
  auto pump = std::make_shared<TPumpDispatcher>();
  TDispatcher::Install(pump);
  {
    TEvents events;
    TVellFileChangeMonitor monitor;
    EXPECT_TRUE(monitor.GetRaiseEventsSynchronized()); // The component's default.
    EXPECT_EQ(monitor.GetEventFilter(), AllPathChangeActions());
    EXPECT_FALSE(monitor.GetEnabled());
    monitor.SetBackend(TWatchBackend::wbInotify);
    monitor.SetEventFilter(IndexRootFilter());
    monitor.SetOnChange(events.OnChange());
    monitor.SetDirectories({root.Path()});
    monitor.SetEnabled(true);
    AppendToFile(root / "one");
    ASSERT_TRUE(pump->ProcessUntil(
        [&] { return events.Find(TDirectoryChangeAction::dcFileCreate, root / "one").has_value(); },
        60000));
    EXPECT_EQ(events.Find(TDirectoryChangeAction::dcFileCreate, root / "one")->Thread,
              std::this_thread::get_id());
    // The monitor thread now waits for the main thread to run these events;
    // stopping from the main thread must still end it.
    for (int i = 0; i < 50; ++i)
      AppendToFile(root / ("more" + std::to_string(i)));
    auto thread = monitor.GetMonitorThread();
    monitor.SetEnabled(false);
    EXPECT_TRUE(thread->Ended());
  }
  pump->Close();
  TDispatcher::Install(nullptr);
}

} // namespace
} // namespace norvane
