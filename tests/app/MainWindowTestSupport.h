// The set-up the tests of the real main window share: the services of the
// search registered once, a configuration of the test's own in which only
// what a test selects is indexed (an empty pinned folder, so that "/" is not
// pinned and walked), the GUI-thread dispatcher and the driven clock, one
// search with its container, and the order in which all of it ends.
#pragma once

#include "app/MainForm.h"
#include "app/ResultListPresenter.h"
#include "app/Startup.h"
#include "export/ExportHelper.h"
#include "export/print/PdfExport.h"
#include "fileops/AzureBlobRootOperations.h"
#include "fileops/S3RootOperations.h"
#include "fileops/SharePointOperations.h"
#include "fileops/SshRootOperations.h"
#include "fileops/WebDavRootOperations.h"
#include "model/ModelServices.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "search/MftSearch.h"
#include "search/SearchServices.h"
#include "services/GlobalContainer.h"
#include "settings/Options.h"
#include "shell/ShellServices.h"
#include "shell/SystemImageList.h"
#include "shell/Thumbnail.h"
#include "shellui/ShellPixels.h"
#include "sources/SourcesServices.h"
#include "tests/support/PrivateConfigHome.h"
#include "tests/ui/FakeUiClock.h"
#include "ui/Actions.h"
#include "ui/QtDispatcher.h"
#include "ui/VirtualTree.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QCoreApplication>
#include <QMenu>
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

/// The action of pName in pMenu or one of its submenus; nullptr when none.
inline QAction* FindInMenu(QMenu& pMenu, const QString& pName) {
  for (QAction* action : pMenu.actions()) {
    if (action->objectName() == pName)
      return action;
    if (QMenu* sub = action->menu())
      if (QAction* found = FindInMenu(*sub, pName))
        return found;
  }
  return nullptr;
}

/// The services a search of the window needs, registered once per process.
inline void RegisterMainWindowServices() {
  static std::once_flag once;
  std::call_once(once, [] {
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    // As the program starts: links resolved by the shell, its file-type icons.
    RegisterShellServices(container);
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
    // The writers of the export commands, as the program registers them.
    RegisterExportServices(container);
    RegisterPrintExportServices(container);
    // The file groups of a search come from the settings.
    RegisterSettingsServices(container);
    container.Build();
    DeclareMainProgramSwitches();
  });
}

/// The desktop's icons and thumbnails, installed as the program's start
/// installs them, for as long as the scope lives.
struct TDesktopPixelsScope {
  TDesktopPixelsScope() { RegisterShellUiPixels(); }
  ~TDesktopPixelsScope() {
    TVellSystemImageList::SetIconSource(nullptr);
    SetThumbnailMaker(nullptr);
  }
  TDesktopPixelsScope(const TDesktopPixelsScope&) = delete;
  TDesktopPixelsScope& operator=(const TDesktopPixelsScope&) = delete;
};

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

  /// pAdjust may change the services first (what the ribbon takes the
  /// process for, the commands' services).
  TMainForm& MakeWindow(const std::function<void(TMainFormServices&)>& pAdjust = {}) {
    TMainFormServices services;
    services.Options = fOptions;
    services.Search = fSearch;
    services.Searches = fSearches;
    services.RibbonSettingsFile = fRoot + "/RibbonOptions.xml";
    if (pAdjust)
      pAdjust(services);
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

  /// A right click on the row of pPath (a context-menu event where the
  /// platform makes none of the click); the list's pop-up menu it opened,
  /// nullptr when the row or the menu is missing.
  QMenu* OpenListMenuOn(const std::string& pPath) {
    TVirtualNode* row = RowOf(pPath);
    if (!row)
      return nullptr;
    const QPoint at = Tree().GetDisplayRect(row, 0).center();
    QTest::mouseClick(Tree().viewport(), Qt::RightButton, {}, at);
    QMenu* menu = fWindow->SearchListPopupMenu();
    if (!menu->isVisible()) {
      QContextMenuEvent event(QContextMenuEvent::Mouse, at, Tree().viewport()->mapToGlobal(at));
      QApplication::sendEvent(Tree().viewport(), &event);
    }
    return DriveUntil([&] { return menu->isVisible(); }) ? menu : nullptr;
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

/// The main window of a test's child process (a window on a real display
/// for an outside reader, or for tools/screenshot): a configuration of its
/// own in which nothing is selected or pinned, the GUI-thread dispatcher on
/// the real clock, one search with its container, and the order in which
/// they end. Needs the QApplication.
class TChildMainWindow {
public:
  explicit TChildMainWindow(const std::string& pConfigPrefix) : fConfig(pConfigPrefix) {
    RegisterMainWindowServices();
    Options = TGlobalOptions::GetInstance();
    Options->SetSearchPaths({});
    Options->SetPinnedPaths({});
    Options->SetAutoCheckDrives(false);
    Options->SetShowStartButton(false);
    TGlobalOptions::SetCommandLine("");
    fDispatcher = TQtDispatcher::InstallForApplication();
    Search = TMftSearch::Create();
    fSearches = TMftSearchContainer::Create(Search);
  }
  ~TChildMainWindow() {
    if (fWindow) {
      fWindow->Dispose();
      fWindow.reset();
    }
    Search->Discard();
    Search->WaitUntilSettled(60000);
    fSearches->Dispose();
    TMftRoots::FreeInstance();
    QCoreApplication::processEvents();
    TDispatcher::Install(nullptr);
  }
  TChildMainWindow(const TChildMainWindow&) = delete;
  TChildMainWindow& operator=(const TChildMainWindow&) = delete;

  const std::filesystem::path& Root() const { return fConfig.Root(); }
  /// The window, made on the first call with the options as they are then.
  TMainForm& Window() {
    if (!fWindow) {
      TMainFormServices services;
      services.Options = Options;
      services.Search = Search;
      services.Searches = fSearches;
      services.RibbonSettingsFile = (Root() / "RibbonOptions.xml").string();
      fWindow = std::make_unique<TMainForm>(std::move(services));
    }
    return *fWindow;
  }
  /// Runs the event loop until pDone holds, at most pBoundMs; pDone's last
  /// answer.
  bool ProcessUntil(const std::function<bool()>& pDone, int pBoundMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(pBoundMs);
    while (!pDone() && std::chrono::steady_clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return pDone();
  }

  std::shared_ptr<TGlobalOptions> Options;
  std::shared_ptr<TMftSearch> Search;

private:
  TPrivateConfigHome fConfig;
  std::shared_ptr<TQtDispatcher> fDispatcher;
  std::shared_ptr<TMftSearchContainer> fSearches;
  std::unique_ptr<TMainForm> fWindow;
};

} // namespace norvane::test
