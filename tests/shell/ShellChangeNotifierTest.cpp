// The change notifier: creates, renames and deletes in a watched tree arrive
// as the notifier's events on the main thread; a repeated delete is not
// dropped; the duplicate filter of drives with a fake clock; folder changes
// as folder updates; the registration table (duplicates, the default item,
// Enabled); asynchronous handlers one at a time in order; a notifier
// destroyed with calls still queued.
#include "shell/ShellChangeNotifier.h"

#include "ShellServicesSupport.h"
#include "concurrency/Dispatcher.h"
#include "platform/Exceptions.h"
#include "shell/ItemIdList.h"
#include "shell/ItemIdListCollection.h"
#include "tests/support/MountTestSupport.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

namespace norvane {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// The tests drive a TVellShellChangeNotifier in two ways: by making real changes below a scratch
// folder, or by calling HandleNotification directly, which reaches the handler without any
// pumping. Handlers store what they get, often as TSeen records, and the assertions search or
// compare that list. Real changes are first queued for the main thread, so a test sets its
// handler, adds the path, makes the change and then pumps until the event is there. The
// asynchronous test is the exception: its handler runs on other threads, so it waits on a
// condition variable instead.
struct TSeen {
  TNotificationEvent Event;
  // Path2 is empty for events that concern one path. A rename carries the old path in Path1 and
  // the new one in Path2.
  std::string Path1, Path2;
  bool operator==(const TSeen&) const = default;
};

// GoogleTest finds this operator through the namespace of TSeen and uses it to print both sides of
// a failed comparison. The messages streamed with an item or event use it too.
std::ostream& operator<<(std::ostream& pOut, const TSeen& pSeen) {
  return pOut << EnumIdentifier(pSeen.Event) << "(" << pSeen.Path1 << ", " << pSeen.Path2 << ")";
}

// Gives each test its own pump dispatcher and scratch folder. A notifier that is local to a test
// body is destroyed before TearDown runs, so it still finds the dispatcher installed while it
// shuts down.
class ChangeNotifier : public testing::Test {
protected:
  // The dispatcher has to be installed before the test body creates a notifier, whose events are
  // delivered through it.
  void SetUp() override {
    fPump = std::make_shared<TPumpDispatcher>();
    TDispatcher::Install(fPump);
  }
  void TearDown() override {
    fPump->Close();
    TDispatcher::Install(nullptr);
  }

  /// Pumps the main thread until pDone holds (60 s only when it never does).
  bool PumpUntil(const std::function<bool()>& pDone) { return fPump->ProcessUntil(pDone, 60000); }

  // Kept here besides being installed, so that a test can pump it and look at its queue.
  // Synchronous handlers run inside that pumping on the test's own thread, which is why they may
  // write plain locals without a lock.
  std::shared_ptr<TPumpDispatcher> fPump;
  TScratchFolder fScratch;
};

// Event and both paths must all match, so a rename with the wrong new name does not count as
// found.
bool Contains(const std::vector<TSeen>& pSeen, const TSeen& pItem) {
  return std::find(pSeen.begin(), pSeen.end(), pItem) != pSeen.end();
}

TEST_F(ChangeNotifier, ReportsCreatesRenamesAndDeletesInTheWatchedTree) {
  const std::string root = fScratch / "watched";
  // old-sub exists before the watch starts, so its later rename is expected but no creation event
  // for it.
  fs::create_directories(root + "/old-sub");
  TVellShellChangeNotifier notifier;
  std::vector<TSeen> seen;
  // Sticky: one call off the main thread is enough to fail the check at the end, whatever the
  // later calls do.
  bool offMainThread = false;
  notifier.OnChange = [&](TVellShellChangeNotifier& pSender, TNotificationEvent pEvent,
                          const std::string& pPath1, const std::string& pPath2) {
    EXPECT_EQ(&pSender, &notifier);
    offMainThread = offMainThread || !TDispatcher::IsMainThread();
    seen.push_back({pEvent, pPath1, pPath2});
  };
  // The handler is already set at this point, so no event of the new watch can come before it.
  notifier.AddPath(root);
  ASSERT_EQ(notifier.Count(), 1);
  TNotificationDetails details;
  // The path was added without the trailing slash; the lookup must find the same entry with it. A
  // handle other than 0 means that the folder is really being watched.
  ASSERT_TRUE(notifier.GetDetails(root + "/", details));
  EXPECT_NE(details.NotificationHandle, 0u);

  WriteFile(root + "/a.txt", "a");
  fs::create_directory(root + "/sub");
  // A new folder is watched once its creation has been read; what is made in
  // it before that is listed then, but a file made and deleted before it would
  // go unseen. So the test lets the watch come first.
  ASSERT_TRUE(PumpUntil([&] {
    return Contains(seen, {TNotificationEvent::neFolderCreate, root + "/sub", ""});
  }));
  WriteFile(root + "/sub/deep.txt", "d");
  fs::rename(root + "/a.txt", root + "/b.txt");
  fs::rename(root + "/old-sub", root + "/new-sub");
  fs::remove(root + "/b.txt");
  // fs::remove deletes a folder only when it is empty, so deep.txt has to go before sub.
  fs::remove(root + "/sub/deep.txt");
  fs::remove(root + "/sub");
  // Listed in the order the changes are made. The later checks use the positions: 0, 3 and 5
  // follow a.txt through creation, rename and deletion as b.txt, while 2 and 6 follow deep.txt.
  const std::vector<TSeen> expected{
      {TNotificationEvent::neFileCreate, root + "/a.txt", ""},
      {TNotificationEvent::neFolderCreate, root + "/sub", ""},
      {TNotificationEvent::neFileCreate, root + "/sub/deep.txt", ""},
      {TNotificationEvent::neFileRename, root + "/a.txt", root + "/b.txt"},
      {TNotificationEvent::neFolderRename, root + "/old-sub", root + "/new-sub"},
      {TNotificationEvent::neFileDelete, root + "/b.txt", ""},
      {TNotificationEvent::neFileDelete, root + "/sub/deep.txt", ""},
      {TNotificationEvent::neFolderDelete, root + "/sub", ""},
  };
  // Only the last change is waited for. The loop after it then requires that the other events have
  // arrived by that time too.
  EXPECT_TRUE(PumpUntil([&] { return Contains(seen, expected.back()); }));
  for (const TSeen& item : expected)
    EXPECT_TRUE(Contains(seen, item)) << item;
  // Each path's changes come in the order they were made.
  auto at = [&](const TSeen& pItem) { return std::find(seen.begin(), seen.end(), pItem); };
  // A missing event would give end() and could still pass as the larger side, so these comparisons
  // rely on the loop above having reported missing items. Only events of one file are compared
  // with each other, not those of different files.
  EXPECT_LT(at(expected[0]), at(expected[3]));
  EXPECT_LT(at(expected[3]), at(expected[5]));
  EXPECT_LT(at(expected[2]), at(expected[6]));
  EXPECT_FALSE(offMainThread);
}

TEST_F(ChangeNotifier, RepeatedDeleteOfTheSameFileIsReportedEachTime) {
  const std::string root = fScratch / "watched";
  fs::create_directories(root);
  TVellShellChangeNotifier notifier;
  int deletes = 0;
  notifier.OnChange = [&](TVellShellChangeNotifier&, TNotificationEvent pEvent,
                          const std::string& pPath1, const std::string&) {
    // Creations and content changes of x arrive as well and are left out of the count.
    if (pEvent == TNotificationEvent::neFileDelete && pPath1 == root + "/x")
      ++deletes;
  };
  notifier.AddPath(root);
  // Both rounds use the same path and finish before the pump runs, so two equal delete events come
  // close together. A filter like the one for drives would leave the count at 1.
  for (int i = 0; i < 2; ++i) {
    WriteFile(root + "/x", "x");
    fs::remove(root + "/x");
  }
  EXPECT_TRUE(PumpUntil([&] { return deletes == 2; })) << deletes;
}

TEST_F(ChangeNotifier, DuplicateDriveEventsWithinThreeSecondsCountOnce) {
  TVellShellChangeNotifier notifier;
  // The tick source captures this variable by reference, so adding to it moves the notifier's
  // clock without any real waiting.
  uint64_t now = 100000;
  notifier.SetTickSource([&] { return now; });
  std::vector<TSeen> seen;
  notifier.OnChange = [&](TVellShellChangeNotifier&, TNotificationEvent pEvent,
                          const std::string& pPath1, const std::string& pPath2) {
    seen.push_back({pEvent, pPath1, pPath2});
  };
  // A real file is needed here: a change reported for a folder would arrive as neFolderUpdate
  // instead of neFileChange.
  const std::string file = fScratch / "f";
  WriteFile(file, "f");
  auto removed = [&] {
    notifier.HandleNotification(TNotificationEvent::neDriveRemove, "/media/usb", "");
  };
  // Passes at tick 100000. The repeat at 102999 is 2999 ticks later and is dropped; the one at
  // 105999 is 3000 ticks after the dropped call and 5999 after the reported one, so it passes.
  removed();
  now += 2999;
  removed(); // dropped
  now += 3000;
  removed(); // passes
  notifier.HandleNotification(TNotificationEvent::neFileChange, file, "");
  now += 1;
  removed(); // the file change in between reset the filter
  // Same event and same tick as the call before, but another path, so it is no duplicate.
  notifier.HandleNotification(TNotificationEvent::neDriveRemove, "/media/other", "");
  // Six notifications were sent and five are expected; only the second removal of /media/usb is
  // absent.
  EXPECT_EQ(seen, (std::vector<TSeen>{{TNotificationEvent::neDriveRemove, "/media/usb", ""},
                                      {TNotificationEvent::neDriveRemove, "/media/usb", ""},
                                      {TNotificationEvent::neFileChange, file, ""},
                                      {TNotificationEvent::neDriveRemove, "/media/usb", ""},
                                      {TNotificationEvent::neDriveRemove, "/media/other", ""}}));
}

TEST_F(ChangeNotifier, DriveRemovedRightAfterItWasAddedIsReported) {
  TVellShellChangeNotifier notifier;
  uint64_t now = 100000;
  notifier.SetTickSource([&] { return now; });
  std::vector<TSeen> seen;
  notifier.OnChange = [&](TVellShellChangeNotifier&, TNotificationEvent pEvent,
                          const std::string& pPath1, const std::string& pPath2) {
    seen.push_back({pEvent, pPath1, pPath2});
  };
  notifier.HandleNotification(TNotificationEvent::neDriveAdd, "/media/usb", "");
  // Ten ticks lie well within the filter's time and the path is the same. Only the kind of event
  // differs, and that must be enough to let the removal through.
  now += 10;
  notifier.HandleNotification(TNotificationEvent::neDriveRemove, "/media/usb", "");
  EXPECT_EQ(seen, (std::vector<TSeen>{{TNotificationEvent::neDriveAdd, "/media/usb", ""},
                                      {TNotificationEvent::neDriveRemove, "/media/usb", ""}}));
}

TEST_F(ChangeNotifier, MountAndUnmountOfATmpfsAreDriveEvents) {
  // Mounting needs rights that the test process may lack. This trial mount finds out first, so
  // that the test is skipped rather than failed where mounting is refused.
  test::TTmpfsMount probe(1);
  if (!probe.Mounted())
    GTEST_SKIP() << "mounting a tmpfs is refused here: " << probe.Error();
  // The trial mount is gone before the notifier exists, so it is no part of what the notifier
  // watches.
  probe.Unmount();
  TVellShellChangeNotifier notifier;
  std::vector<TSeen> seen;
  notifier.OnChange = [&](TVellShellChangeNotifier&, TNotificationEvent pEvent,
                          const std::string& pPath1, const std::string& pPath2) {
    seen.push_back({pEvent, pPath1, pPath2});
  };
  // Drive events are asked for through the computer folder; the mount point itself is never added
  // as a path.
  notifier.AddPath(TVellShellChangeNotifier::cComputerFolder);
  test::TTmpfsMount mount(1);
  ASSERT_TRUE(mount.Mounted()) << mount.Error();
  const TSeen added{TNotificationEvent::neDriveAdd, mount.Point(), ""};
  // The mount must be reported before it is undone. If both happened between two looks at the
  // mounts, there might be nothing left to notice.
  ASSERT_TRUE(PumpUntil([&] { return Contains(seen, added); }));
  ASSERT_TRUE(mount.Unmount());
  const TSeen removed{TNotificationEvent::neDriveRemove, mount.Point(), ""};
  ASSERT_TRUE(PumpUntil([&] { return Contains(seen, removed); }));
  // A pseudo file system of the kernel is no drive.
  for (const TSeen& event : seen)
    EXPECT_FALSE(event.Path1.starts_with("/proc")) << event;
}

TEST_F(ChangeNotifier, FolderWatchedWithoutItsTreeReportsRenamesAndDeletesInIt) {
  const std::string root = fScratch / "root";
  fs::create_directories(root + "/alpha");
  fs::create_directories(root + "/beta");
  TVellShellChangeNotifier notifier;
  // Recursion is switched off on the notifier and again in the AddPath call, so root is watched
  // without its tree.
  notifier.SetRecursive(false);
  std::vector<TSeen> seen;
  notifier.OnChange = [&](TVellShellChangeNotifier&, TNotificationEvent pEvent,
                          const std::string& pPath1, const std::string& pPath2) {
    seen.push_back({pEvent, pPath1, pPath2});
  };
  notifier.AddPath(root, false);
  // Both changes concern direct entries of root, so the watch on root alone has to report them,
  // although alpha and beta are not watched themselves.
  fs::rename(root + "/alpha", root + "/alpha renamed");
  fs::remove_all(root + "/beta");
  const TSeen renamed{TNotificationEvent::neFolderRename, root + "/alpha", root + "/alpha renamed"};
  const TSeen deleted{TNotificationEvent::neFolderDelete, root + "/beta", ""};
  EXPECT_TRUE(PumpUntil([&] { return Contains(seen, renamed) && Contains(seen, deleted); }));
}

/// The inotify instances this process holds open now.
size_t OpenInotifyInstances() {
  // Linux lists each open descriptor of the process as a symbolic link in /proc/self/fd, and the
  // link of an inotify instance reads anon_inode:inotify.
  size_t count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    // With an error code read_symlink returns an empty path instead of throwing, so a descriptor
    // closed since the listing is simply not counted.
    std::error_code unreadable;
    if (fs::read_symlink(entry.path(), unreadable).string() == "anon_inode:inotify")
      ++count;
  }
  return count;
}

TEST_F(ChangeNotifier, ManyWatchedFoldersShareOneInotifyInstanceAndEachReports) {
  // Far more folders than the 128 instances a user gets by default, had
  // each its own.
  constexpr size_t cFolders = 250;
  // Taken before the notifier exists, because the process may already hold instances that are not
  // this notifier's.
  const size_t before = OpenInotifyInstances();
  TVellShellChangeNotifier notifier;
  notifier.SetRecursive(false);
  // A set, so that a path reported twice counts once and the size reaches 250 only when 250
  // different files were seen.
  std::set<std::string> created;
  notifier.OnChange = [&](TVellShellChangeNotifier&, TNotificationEvent pEvent,
                          const std::string& pPath1, const std::string&) {
    if (pEvent == TNotificationEvent::neFileCreate)
      created.insert(pPath1);
  };
  std::vector<std::string> folders;
  for (size_t i = 0; i < cFolders; ++i) {
    folders.push_back(fScratch / ("folder" + std::to_string(i)));
    fs::create_directories(folders.back());
    notifier.AddPath(folders.back(), false);
  }
  for (const std::string& folder : folders) {
    TNotificationDetails details;
    // A folder that could not be watched stays registered with handle 0, so Count alone would not
    // show a failed watch.
    ASSERT_TRUE(notifier.GetDetails(folder, details));
    EXPECT_NE(details.NotificationHandle, 0u) << folder << " is not watched";
  }
  // One instance more is allowed, and none is fine too if an open one is shared.
  EXPECT_LE(OpenInotifyInstances(), before + 1);
  for (const std::string& folder : folders)
    std::ofstream(folder + "/new") << "x";
  EXPECT_TRUE(PumpUntil([&] { return created.size() == cFolders; })) << created.size();
  for (const std::string& folder : folders)
    EXPECT_TRUE(created.contains(folder + "/new")) << folder;
}

TEST_F(ChangeNotifier, AFolderWatchedTwiceStillReportsWhenOneOfItsWatchesGoes) {
  const std::string root = fScratch / "twice";
  fs::create_directories(root + "/sub");
  TVellShellChangeNotifier notifier;
  std::vector<TSeen> seen;
  notifier.OnChange = [&](TVellShellChangeNotifier&, TNotificationEvent pEvent,
                          const std::string& pPath1, const std::string& pPath2) {
    seen.push_back({pEvent, pPath1, pPath2});
  };
  // sub is now covered twice: as part of the tree below root and by its own entry. One new file in
  // it is therefore expected to be reported two times.
  notifier.AddPath(root, true);
  notifier.AddPath(root + "/sub", false);
  std::ofstream(root + "/sub/first") << "x";
  const TSeen first{TNotificationEvent::neFileCreate, root + "/sub/first", ""};
  ASSERT_TRUE(PumpUntil([&] { return std::count(seen.begin(), seen.end(), first) == 2; }))
      << "once for each watch";
  // Within one inotify instance, watching the same folder again gives the same watch descriptor.
  // Removing it for root while sub's own entry still needs it would silence sub, which the second
  // file would show.
  notifier.RemovePath(root);
  std::ofstream(root + "/sub/second") << "x";
  const TSeen second{TNotificationEvent::neFileCreate, root + "/sub/second", ""};
  EXPECT_TRUE(PumpUntil([&] { return Contains(seen, second); }));
}

TEST_F(ChangeNotifier, ChangeOfAFolderIsAFolderUpdateAndFollowsItsOwnFilterBit) {
  TVellShellChangeNotifier notifier;
  std::vector<TSeen> seen;
  notifier.OnChange = [&](TVellShellChangeNotifier&, TNotificationEvent pEvent,
                          const std::string& pPath1, const std::string& pPath2) {
    seen.push_back({pEvent, pPath1, pPath2});
  };
  // The path is an existing folder, so the file change is turned into neFolderUpdate before it
  // reaches the handler.
  notifier.HandleNotification(TNotificationEvent::neFileChange, fScratch.Path(), "");
  // The filter keeps the default events except neFolderUpdate. The same call as before must now be
  // silent, which shows that the filter is applied to the converted event and not to neFileChange
  // as passed in.
  notifier.SetEventFilter(TNotificationEvents::FromBits(cDefaultNotificationFilter.Bits())
                              .Exclude(TNotificationEvent::neFolderUpdate));
  notifier.HandleNotification(TNotificationEvent::neFileChange, fScratch.Path(), "");
  notifier.HandleNotification(TNotificationEvent::neAssociationChange, "/ignored", "");
  EXPECT_EQ(seen, (std::vector<TSeen>{{TNotificationEvent::neFolderUpdate, fScratch.Path(), ""}}))
      << "an association change has no path and raises no path event";
}

TEST_F(ChangeNotifier, RegistrationTable) {
  const std::string a = fScratch / "a";
  const std::string b = fScratch / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  TVellShellChangeNotifier notifier;
  // Loaded puts the default entry into the table. The first path added afterwards replaces it
  // instead of joining it, so Count is 1 and not 2 below.
  notifier.Loaded();
  EXPECT_EQ(notifier.Directories(), (std::vector<std::string>{""})) << "This PC by default";
  notifier.AddPath(a);
  EXPECT_EQ(notifier.Directories(), (std::vector<std::string>{a})) << "the default gave way";
  // The trailing slash makes no new entry: the path is compared in a normalized form.
  notifier.AddPath(a + "/");
  EXPECT_EQ(notifier.Count(), 1);
  notifier.AddPath(b);
  EXPECT_EQ(notifier.Count(), 2);

  // Through the component base, as the mediator and the controls see it.
  TVellBaseComponent& component = notifier;
  EXPECT_EQ(component.Version(), "TVellShellChangeNotifier V12.2.0.930");
  // Disabling stops the watches but keeps the table: the handle of a drops to 0 while Count stays
  // 2. Enabling again starts watches from the kept entries, with no new AddPath.
  component.SetEnabled(false);
  EXPECT_FALSE(component.GetEnabled());
  TNotificationDetails details;
  ASSERT_TRUE(notifier.GetDetails(a, details));
  EXPECT_EQ(details.NotificationHandle, 0u);
  EXPECT_EQ(notifier.Count(), 2);
  component.SetEnabled(true);
  ASSERT_TRUE(notifier.GetDetails(a, details));
  EXPECT_NE(details.NotificationHandle, 0u);

  // A folder that cannot be watched stays with handle 0 and is tried again.
  const std::string later = fScratch / "later";
  // The folder does not exist yet. AddPath neither throws nor drops it.
  notifier.AddPath(later);
  ASSERT_TRUE(notifier.GetDetails(later, details));
  EXPECT_EQ(details.NotificationHandle, 0u);
  fs::create_directories(later);
  // StartNotifications goes over the entries again, and the one with handle 0 gets its watch now
  // that the folder exists.
  notifier.StartNotifications();
  ASSERT_TRUE(notifier.GetDetails(later, details));
  EXPECT_NE(details.NotificationHandle, 0u);

  notifier.RemovePath(b);
  EXPECT_FALSE(notifier.GetDetails(b, details));
  notifier.Clear();
  EXPECT_EQ(notifier.Count(), 0);
  // A relative path is refused with an exception, unlike an absolute path that is merely missing.
  EXPECT_THROW(notifier.AddPath("relative/path"), EInvalidArgumentValue);
}

TEST_F(ChangeNotifier, AsynchronousHandlersRunOneAtATimeInOrder) {
  const std::string root = fScratch / "watched";
  fs::create_directories(root);
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> created; // Guarded by lock.
  // Number of handler calls running at this moment, raised on entry and lowered on exit. If two
  // calls overlapped, the second would read 2 and most would keep that value.
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<bool> onMain{false};
  // After what its handler uses: the notifier goes first and waits for a
  // handler still running on a pool thread.
  TVellShellChangeNotifier notifier;
  notifier.SetNotifyAsynchronously(true);
  notifier.OnChange = [&](TVellShellChangeNotifier&, TNotificationEvent pEvent,
                          const std::string& pPath1, const std::string&) {
    const int now = ++inside;
    most = std::max(most.load(), now);
    onMain = onMain || TDispatcher::IsMainThread();
    if (pEvent == TNotificationEvent::neFileCreate) {
      // The handler runs on a pool thread while the test thread reads created, so each access
      // needs the lock.
      std::lock_guard guard(lock);
      created.push_back(pPath1);
    }
    --inside;
    changed.notify_all();
  };
  notifier.AddPath(root);
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    expected.push_back(root + "/f" + std::to_string(i));
    WriteFile(expected.back(), "x");
  }
  // Declared after the notifier and so destroyed before it. The lock is then free when the
  // notifier's destructor waits for a handler that may still need it; the other order could
  // deadlock.
  std::unique_lock guard(lock);
  // Nothing pumps here, since the calls do not go through the main thread. The wait releases the
  // lock while it sleeps, so handlers can add their paths, and holds it again afterwards for the
  // comparison.
  EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(60),
                               [&] { return created.size() >= expected.size(); }));
  // Comparing the whole vectors checks the order f0 to f39 and also that no file is reported
  // twice.
  EXPECT_EQ(created, expected);
  EXPECT_EQ(most.load(), 1);
  EXPECT_FALSE(onMain.load());
}

TEST_F(ChangeNotifier, CallsQueuedForADestroyedNotifierDoNothing) {
  const std::string root = fScratch / "watched";
  fs::create_directories(root);
  // Lives outside the inner block, so that a call running after the notifier's end would still
  // have a valid counter to raise.
  int calls = 0;
  {
    TVellShellChangeNotifier notifier;
    notifier.OnChange = [&](TVellShellChangeNotifier&, TNotificationEvent, const std::string&,
                            const std::string&) { ++calls; };
    notifier.AddPath(root);
    WriteFile(root + "/f", "x");
    // Wait (without running it) until the change is queued for the main thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Looking at the queue's length does not run it, so the call stays pending when the notifier
    // is destroyed at the end of the block.
    while (fPump->PendingCount() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Without a queued call the test would prove nothing, as calls would be 0 anyway.
    ASSERT_GT(fPump->PendingCount(), 0u);
  }
  // Runs the call left behind. It has to notice that its notifier is gone and must not touch it or
  // its handler.
  fPump->ProcessPending();
  EXPECT_EQ(calls, 0);
}

TEST_F(ChangeNotifier, ItemIdListHandlerGetsValidItemsAlsoForDeletedFiles) {
  TVellShellChangeNotifier notifier;
  std::vector<TSeen> seen;
  // For an event with one path the second item is not null but invalid, so it may be asked; it is
  // recorded as "-".
  notifier.OnChangePIDL = [&](TObject& pSender, TNotificationEvent pEvent,
                              const TItemIdListPtr& pPidl1, const TItemIdListPtr& pPidl2) {
    EXPECT_EQ(&pSender, &notifier);
    EXPECT_FALSE(pPidl1->IsInvalid());
    seen.push_back({pEvent, pPidl1->Path(), pPidl2->IsInvalid() ? "-" : pPidl2->Path()});
  };
  // No such file exists at any time, yet the handler must get a valid item with this path, as it
  // would for a file just deleted.
  const std::string gone = fScratch / "never-there.txt";
  notifier.HandleNotification(TNotificationEvent::neFileDelete, gone, "");
  notifier.HandleNotification(TNotificationEvent::neFileRename, fScratch / "a", fScratch / "b");
  notifier.HandleNotification(TNotificationEvent::neAssociationChange, "", "");
  EXPECT_EQ(seen, (std::vector<TSeen>{
                      {TNotificationEvent::neFileDelete, gone, "-"},
                      {TNotificationEvent::neFileRename, fScratch / "a", fScratch / "b"}}))
      << "no item for an association change: nothing reported";
}

TEST_F(ChangeNotifier, ItemIdListsAreWatchedWithTheTargetsOfLinks) {
  const std::string real = fScratch / "real";
  fs::create_directories(real);
  fs::create_directories(fScratch / "plain");
  fs::create_directory_symlink(real, fScratch / "link");
  TVellShellChangeNotifier notifier;
  // Null is a caller's error and throws, whereas an invalid item is passed over silently and
  // leaves the table empty.
  EXPECT_THROW(notifier.AddItemIdList(nullptr), EInvalidArgumentValue);
  notifier.AddItemIdList(TVellItemIdList::CreateInvalid("/nowhere"));
  EXPECT_EQ(notifier.Count(), 0) << "an invalid item is ignored";

  // One call makes two entries, the link's own path and the folder it leads to, so that changes
  // made through the real path are seen too.
  notifier.AddItemIdList(TVellItemIdList::Parse(fScratch / "link"));
  EXPECT_EQ(notifier.Count(), 2) << "the link and its target";
  TNotificationDetails details;
  EXPECT_TRUE(notifier.GetDetails(real, details));

  // Of the two items only plain is new; real was already added as the link's target. The count
  // therefore goes from 2 to 3.
  TItemIdListCollection collection;
  collection.Add(TVellItemIdList::Parse(fScratch / "plain"));
  collection.Add(TVellItemIdList::Parse(real));
  notifier.Add(collection);
  EXPECT_EQ(notifier.Count(), 3) << "a folder watched already is not added again";
}

} // namespace
} // namespace norvane
