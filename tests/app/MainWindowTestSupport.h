// The set-up the tests of the real main window share: the services of the
// search registered once, a configuration of the test's own in which only
// what a test selects is indexed (an empty pinned folder, so that "/" is not
// pinned and walked), the GUI-thread dispatcher and the driven clock, one
// search with its container, and the order in which all of it ends.
#pragma once

#include "app/MainForm.h"
#include "app/ResultListPresenter.h"
#include "app/Startup.h"
#include "fileops/AzureBlobRootOperations.h"
#include "fileops/WebDavRootOperations.h"
#include "fileops/S3RootOperations.h"
#include "fileops/SshRootOperations.h"
#include "fileops/SharePointOperations.h"
#include "model/ModelServices.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "search/MftSearch.h"
#include "search/SearchServices.h"
#include "services/GlobalContainer.h"
#include "settings/Options.h"
#include "sources/SourcesServices.h"
#include "tests/support/PrivateConfigHome.h"
#include "tests/ui/FakeUiClock.h"
#include "ui/Actions.h"
#include "ui/QtDispatcher.h"
#include "ui/VirtualTree.h"

#include <QAction>
#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace norvane::test {

/// The services a search of the window needs, registered once per process.
inline void RegisterMainWindowServices() {
  static std::once_flag once;
  std::call_once(once, [] {
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    RegisterModelServices(container);
    RegisterSourcesServices(container);
    RegisterNtfsServices(container);
    RegisterAzureBlobRootOperations(container);
    RegisterWebDavRootOperations(container);
    RegisterS3RootOperations(container);
    RegisterSshRootOperations(container);
    RegisterSmbRootOperations(container);
    RegisterSharePointOperations(container);
    RegisterSearchServices(container);
    // The file groups of a search come from the settings.
    RegisterSettingsServices(container);
    container.Build();
    DeclareMainProgramSwitches();
  });
}

class TMainWindowTest : public ::testing::Test {
protected:
  /// Bound of every wait: only a hang reaches it.
  static constexpr int cWaitMs = 60000;

  /// pConfigPrefix names the test's temporary folder.
  explicit TMainWindowTest(std::string pConfigPrefix = "norvane-mainwin")
      : fConfigPrefix(std::move(pConfigPrefix)) {}

  void SetUp() override {
    RegisterMainWindowServices();
    fConfig.emplace(fConfigPrefix);
    fRoot = fConfig->Root().string();
    fOptions = TGlobalOptions::GetInstance();
    ASSERT_NE(fOptions, nullptr);
    std::filesystem::create_directory(fRoot + "/pinned");
    fOptions->SetSearchPaths({});
    fOptions->SetPinnedPaths({fRoot + "/pinned/"});
    fOptions->SetAutoCheckDrives(false);
    // Typing starts searches (no start button), after the typing delays.
    fOptions->SetShowStartButton(false);
    TGlobalOptions::SetCommandLine("");
    fDispatcher = TQtDispatcher::InstallForApplication();
    fSearch = TMftSearch::Create();
    fSearches = TMftSearchContainer::Create(fSearch);
  }

  void TearDown() override {
    if (fWindow) {
      fWindow->Dispose();
      fWindow.reset();
    }
    if (fSearch) {
      fSearch->Discard();
      EXPECT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
    }
    if (fSearches)
      fSearches->Dispose();
    fSearches.reset();
    fSearch.reset();
    TMftRoots::FreeInstance();
    // What the search and the roots queued for the GUI thread runs first.
    QCoreApplication::processEvents();
    TDispatcher::Install(nullptr);
    fDispatcher.reset();
    fOptions.reset();
    TGlobalOptions::SetCommandLine("");
    fConfig.reset();
  }

  TMainForm& MakeWindow() {
    TMainFormServices services;
    services.Options = fOptions;
    services.Search = fSearch;
    services.Searches = fSearches;
    services.RibbonSettingsFile = fRoot + "/RibbonOptions.xml";
    fWindow = std::make_unique<TMainForm>(std::move(services));
    return *fWindow;
  }

  /// Moves the driven clock on in steps of pStepMs and runs the event loop
  /// until pDone holds; false after cWaitMs of real time.
  bool DriveUntil(const std::function<bool()>& pDone, int pStepMs = 100) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(cWaitMs);
    while (!pDone()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      fClock->Advance(pStepMs);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

  /// Runs the event loop until the search has heard the end of the fills
  /// of the selected locations; false after cWaitMs. A search that was
  /// never started waits for them (ssInitializing, not at rest), and the
  /// end of a fill runs it once with what it holds: before anything is typed
  /// an empty condition, a start that is no query's. A test that counts the
  /// starts of what it types waits for this first, or that start may fall
  /// inside the count whenever the fill ends late.
  bool WaitForTheLocationsFills() { return DriveUntil([&] { return fSearch->IsSettled(); }); }

  TVirtualStringTreeEx& Tree() { return *fWindow->SearchResultList(); }

  /// The row of pPath (a folder's with or without its "/"); nullptr when
  /// the list has none.
  TVirtualNode* RowOf(const std::string& pPath) {
    for (TVirtualNode* node = Tree().GetFirst(); node; node = Tree().GetNext(node))
      if (auto item = fWindow->ResultListPresenter()->ItemOfNode(node)) {
        const std::string path = item->GetFullPath();
        if (path == pPath || (path.size() > 1 && path.back() == '/' && path.substr(0, path.size() - 1) == pPath))
          return node;
      }
    return nullptr;
  }

  /// Makes the rows of pPaths the selection, the list focused.
  void Select(const std::vector<std::string>& pPaths) {
    Tree().ClearSelection();
    for (const std::string& path : pPaths) {
      TVirtualNode* node = RowOf(path);
      ASSERT_NE(node, nullptr) << path;
      Tree().SetSelected(node, true);
      Tree().SetFocusedNode(node);
    }
    Tree().setFocus();
  }

  /// Runs a command as the ribbon does, after the update that follows the
  /// selection (a disabled command does not run).
  void Run(const char* pAction) {
    QAction* action = fWindow->Actions()->Find(pAction);
    ASSERT_NE(action, nullptr) << pAction;
    fWindow->Actions()->UpdateAll();
    ASSERT_TRUE(action->isEnabled()) << pAction;
    action->trigger();
  }

  /// The full paths of the result list's rows (a folder's with its "/"
  /// unless pWithoutTrailingSlash).
  std::set<std::string> ListedPaths(bool pWithoutTrailingSlash = false) {
    std::set<std::string> paths;
    TVirtualStringTreeEx& tree = *fWindow->SearchResultList();
    for (TVirtualNode* node = tree.GetFirst(); node; node = tree.GetNext(node))
      if (auto item = fWindow->ResultListPresenter()->ItemOfNode(node)) {
        std::string path = item->GetFullPath();
        if (pWithoutTrailingSlash && path.size() > 1 && path.back() == '/')
          path.pop_back();
        paths.insert(std::move(path));
      }
    return paths;
  }

  const std::string fConfigPrefix;
  std::optional<TPrivateConfigHome> fConfig;
  std::string fRoot;
  std::shared_ptr<TGlobalOptions> fOptions;
  std::shared_ptr<TQtDispatcher> fDispatcher;
  TFakeUiClockScope fClock;
  std::shared_ptr<TMftSearch> fSearch;
  std::shared_ptr<TMftSearchContainer> fSearches;
  std::unique_ptr<TMainForm> fWindow;
};

} // namespace norvane::test
