// The set-up that the benchmarks of the main window share: the program's
// services registered once, a private configuration in a temporary folder
// (nothing of the user's settings is read or written), the GUI dispatcher,
// and per window the options, the index search and its container over one
// search location, ended in the order the program ends them.
#pragma once

#include "app/MainForm.h"
#include "app/StartParameters.h"
#include "foundation/LocalUNCPaths.h"
#include "model/ModelServices.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "platform/Registry.h"
#include "search/MftSearch.h"
#include "search/SearchServices.h"
#include "services/GlobalContainer.h"
#include "settings/Options.h"
#include "sources/SourcesServices.h"
#include "ui/QtDispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace norvane::bench {

/// The process's side, for the life of the object: services, a private
/// configuration folder and the dispatcher. GUI thread, one at a time.
class TMainWindowBenchEnvironment {
public:
  TMainWindowBenchEnvironment() {
    static std::once_flag once;
    std::call_once(once, [] {
      TVellGlobalContainer& container = TVellGlobalContainer::Global();
      RegisterModelServices(container);
      RegisterSourcesServices(container);
      RegisterNtfsServices(container);
      RegisterSearchServices(container);
      container.Build();
      DeclareMainProgramSwitches();
    });
    std::string folder = (std::filesystem::temp_directory_path() / "norvane-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
      fError = "no temporary folder";
      return;
    }
    fFolder = folder;
    ::setenv("XDG_CONFIG_HOME", (fFolder + "/config").c_str(), 1);
    TRegistry::SetStoreFolders(fFolder + "/config/Norvane", fFolder + "/machine");
    TLocalUNCPaths::InvalidateCommonAppDataPath();
    RegisterSettingsClasses();
    TGlobalOptions::FreeInstance();
    TGlobalOptions::SetCommandLine("");
    // An empty pinned folder: without one the location list pins "/" and
    // walks the whole machine behind the figures.
    std::filesystem::create_directories(fFolder + "/pinned");
    fDispatcher = TQtDispatcher::InstallForApplication();
  }
  ~TMainWindowBenchEnvironment() {
    if (fDispatcher)
      TDispatcher::Install(nullptr);
    fDispatcher.reset();
    TRegistry::SetStoreFolders({}, {});
    std::error_code ignored;
    if (!fFolder.empty())
      std::filesystem::remove_all(fFolder, ignored);
  }
  TMainWindowBenchEnvironment(const TMainWindowBenchEnvironment&) = delete;
  TMainWindowBenchEnvironment& operator=(const TMainWindowBenchEnvironment&) = delete;

  /// Empty when set up, else what failed.
  const std::string& Error() const { return fError; }
  const std::string& Folder() const { return fFolder; }

private:
  std::string fFolder;
  std::string fError;
  std::shared_ptr<TQtDispatcher> fDispatcher;
};

/// The services of one main window whose one search location is
/// pLocation. Make the window from Services() and end it (Dispose, then
/// destroy it) before this object goes: the destructor stops the search,
/// frees the roots and the options as the program's exit does.
class TMainWindowBenchServices {
public:
  TMainWindowBenchServices(const TMainWindowBenchEnvironment& pEnvironment,
                           const std::string& pLocation)
      : fFolder(pEnvironment.Folder()) {
    fOptions = TGlobalOptions::GetInstance();
    fOptions->SetSearchPaths({pLocation});
    fOptions->SetPinnedPaths({fFolder + "/pinned/"});
    fOptions->SetAutoCheckDrives(false);
    fOptions->SetDisableSplashScreen(true);
    fSearch = TMftSearch::Create();
    fSearches = TMftSearchContainer::Create(fSearch);
  }
  ~TMainWindowBenchServices() {
    fSearch->Discard();
    fSearch->WaitUntilSettled(60000);
    fSearches->Dispose();
    fSearches.reset();
    fSearch.reset();
    TMftRoots::FreeInstance();
    // What the search and the roots queued for the GUI thread runs first.
    QCoreApplication::processEvents();
    fOptions.reset();
    TGlobalOptions::FreeInstance();
  }
  TMainWindowBenchServices(const TMainWindowBenchServices&) = delete;
  TMainWindowBenchServices& operator=(const TMainWindowBenchServices&) = delete;

  TMainFormServices Services() const {
    TMainFormServices services;
    services.Options = fOptions;
    services.Search = fSearch;
    services.Searches = fSearches;
    services.RibbonSettingsFile = fFolder + "/RibbonOptions.xml";
    return services;
  }
  const std::shared_ptr<TGlobalOptions>& Options() const { return fOptions; }
  const std::shared_ptr<TMftSearch>& Search() const { return fSearch; }

private:
  std::string fFolder;
  std::shared_ptr<TGlobalOptions> fOptions;
  std::shared_ptr<TMftSearch> fSearch;
  std::shared_ptr<TMftSearchContainer> fSearches;
};

/// Counts the paints of a window (install it as the window's event filter).
class TPaintCounter : public QObject {
public:
  int Paints = 0;
  bool eventFilter(QObject* pObject, QEvent* pEvent) override {
    if (pEvent->type() == QEvent::Paint || pEvent->type() == QEvent::UpdateRequest)
      ++Paints;
    return QObject::eventFilter(pObject, pEvent);
  }
};

} // namespace norvane::bench
