// A checked location on a mount that does not answer (a FUSE program that
// holds every question, as a dead network share does): the main window
// starts, answers and searches the other locations to their exact count
// while the location shows that it is being checked; once the mount
// answers, the location is searched too.
#include "app/DriveListPresenter.h"
#include "app/MainForm.h"
#include "app/StatusBar.h"
#include "searchui/CustomStyleDropdown.h"
#include "searchui/DriveListPanel.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/support/HungFileSystem.h"

#include <QApplication>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <stdlib.h>
#include <thread>

namespace norvane {
namespace {

namespace fs = std::filesystem;

class MainWindowHungMountTest : public test::TMainWindowTest {
protected:
  MainWindowHungMountTest() : TMainWindowTest("norvane-hungmount") {}
  // The mount lies outside the test's configuration folder, which goes
  // before the mount does; its own folder goes after it.
  ~MainWindowHungMountTest() override {
    fHung.Stop();
    std::error_code ignored;
    if (!fHungFolder.empty())
      fs::remove_all(fHungFolder, ignored);
  }

  void TearDown() override {
    // The mount answers what it still holds, so that no question of the
    // window's is left over when it goes; the mount goes last (fHung's end).
    StopWatchdog();
    fHung.Release();
    if (fWindow)
      EXPECT_TRUE(
          DriveUntil([&] { return !fWindow->DriveListPresenter()->IsCheckingLocations(); }));
    TMainWindowTest::TearDown();
  }

  /// Answers the mount's questions after cWaitMs if the test has not got
  /// that far: a window that waits for the mount on its own thread then
  /// goes on, and the test fails on what it saw, instead of hanging.
  void StartWatchdog() {
    fWatchdog = std::thread([this] {
      std::unique_lock lock(fWatchdogLock);
      if (!fWatchdogWake.wait_for(lock, std::chrono::milliseconds(cWaitMs),
                                  [this] { return fWatchdogStopped; })) {
        fReleasedByWatchdog = true;
        fHung.Release();
      }
    });
  }
  void StopWatchdog() {
    {
      std::lock_guard lock(fWatchdogLock);
      fWatchdogStopped = true;
    }
    fWatchdogWake.notify_all();
    if (fWatchdog.joinable())
      fWatchdog.join();
  }

  static bool FoundCountShown(TMainForm& pWindow, size_t pCount) {
    return pWindow.StatusBar()->PanelText(0).find(std::to_string(pCount) + " files found") !=
           std::string::npos;
  }

  std::string fHungFolder;
  test::THungFileSystem fHung;
  std::thread fWatchdog;
  std::mutex fWatchdogLock;
  std::condition_variable fWatchdogWake;
  bool fWatchdogStopped = false; // Guarded by fWatchdogLock.
  std::atomic<bool> fReleasedByWatchdog{false};
};

TEST_F(MainWindowHungMountTest, AMountThatDoesNotAnswerHoldsNeitherTheWindowNorTheOtherSearch) {
  const std::string other = fRoot + "/other/";
  fs::create_directories(other + "sub");
  std::set<std::string> expected;
  for (const std::string name : {"note one.txt", "note two.txt", "sub/note three.txt"}) {
    std::ofstream(other + name) << "x";
    expected.insert(other + name);
  }
  std::ofstream(other + "unrelated.txt") << "x";
  fHungFolder = (fs::temp_directory_path() / "norvane-hung-XXXXXX").string();
  ASSERT_NE(::mkdtemp(fHungFolder.data()), nullptr);
  const std::string hung = fHungFolder + "/hung";
  fs::create_directory(hung);
  if (const std::string why = fHung.Start(hung); !why.empty())
    GTEST_SKIP() << why;
  StartWatchdog();

  fOptions->SetSearchPaths({other, hung + "/"});
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  QApplication::setActiveWindow(&window);
  window.SearchComboBox()->SetEditFocus();
  QTest::keyClicks(window.SearchComboBox()->EditField(), QStringLiteral("note"));
  // The mount was asked and holds the question; the window goes on.
  ASSERT_TRUE(fHung.WaitUntilAsked());
  TVellPinDriveListPanel& panel = window.DriveListPresenter()->Panel();
  EXPECT_TRUE(DriveUntil([&] { return FoundCountShown(window, expected.size()); }))
      << window.StatusBar()->PanelText(0);
  EXPECT_TRUE(DriveUntil([&] { return fSearch->IsSettled() && ListedPaths() == expected; }))
      << ListedPaths().size() << " listed";
  EXPECT_TRUE(window.DriveListPresenter()->IsCheckingLocations());
  EXPECT_TRUE(panel.IsLocationChecking(hung + "/"));
  // The location's menu opens with the mount still holding its questions:
  // it offers to open the folder without asking the mount.
  TVellDriveList& rows = panel.Popup()->DriveList();
  for (int i = 0; i < rows.ItemCount(); ++i)
    rows.SetItemSelected(i, rows.Item(i)->Path() == hung || rows.Item(i)->Path() == hung + "/");
  ASSERT_EQ(panel.Popup()->SelectedPaths().size(), 1u);
  QMetaObject::invokeMethod(panel.DriveListPopupContextMenu(), "aboutToShow");
  EXPECT_FALSE(fReleasedByWatchdog) << "the window waited for the mount";
  EXPECT_TRUE(fHung.IsMounted());
  StopWatchdog();

  // The mount answers: the location gets its root and is searched (it
  // holds nothing), the count stays exact.
  fHung.Release();
  EXPECT_TRUE(DriveUntil([&] { return !window.DriveListPresenter()->IsCheckingLocations(); }));
  EXPECT_FALSE(panel.IsLocationChecking(hung + "/"));
  EXPECT_NE(TMftRoots::Instance()->FindRoot(hung + "/"), nullptr);
  EXPECT_TRUE(DriveUntil([&] {
    return fSearch->IsSettled() && ListedPaths() == expected &&
           FoundCountShown(window, expected.size());
  })) << window.StatusBar()->PanelText(0);
}

} // namespace
} // namespace norvane
