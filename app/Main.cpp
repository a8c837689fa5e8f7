// The program's entry point. The main window does not exist yet, so start-up
// wires what the lower layers need (diagnostics, crash reports, language,
// product identity, command line, path conventions, temporary files, the
// settings), and, with a window system and without "NOGUI", the Qt
// application with the program's style, the GUI thread's dispatcher and the
// user interface's hooks (dialogs, progress, reports, fonts, keyboard), so
// that what start-up reports reaches the user in dialogs. Then it says what
// it cannot do yet and ends with the exit code the command line asked for.
#include "foundation/Exceptions.h"
#include "foundation/IOFilesTemporary.h"
#include "foundation/LocalUNCPaths.h"
#include "foundation/Product.h"
#include "model/ModelServices.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "search/SearchServices.h"
#include "services/ApplicationHelper.h"
#include "services/CommandLineParser.h"
#include "services/ExceptionReport.h"
#include "services/GlobalContainer.h"
#include "services/Localization.h"
#include "services/MessageManager.h"
#include "services/StandardSwitches.h"
#include "services/Telemetry.h"
#include "settings/GlobalOptions.h"
#include "settings/GlobalOptionsCommon.h"
#include "settings/Options.h"
#include "sources/SourcesServices.h"
#include "ui/QtDispatcher.h"
#include "ui/Style.h"
#include "ui/UiServices.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace {

/// Whether Qt has a window system to show windows on.
bool HasWindowSystem() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value)
      return true;
  }
  return false;
}

} // namespace

int main(int argc, char** argv) {
  using namespace norvane;
  InstallMessageSink();
  TProcessState::SetApplicationTitle("Norvane");
  TLocalization::Initialize();
  TProductInfo::SetLanguageSource([] { return TLocalization::GetCurrentLanguage(); });
  AssignProductInfo("Norvane", "", false, "NRV", 0);
  TExceptionLogUtils::Initialize();
  TLocalUNCPaths::InstallPathConventionConverter();
  // Opening the registry removes what a crashed earlier run left behind.
  TTemporaryFiles::Registry();
  RegisterStandardSwitches();
  TVellCommandLineParser::GetInstance();
  // The settings come after the services. Reading them fires the command
  // line's tmInitialize moment; GetInstance registers the settings' switch
  // (REMOVECONTEXTMENU) before that.
  RegisterSettingsClasses();
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  RegisterServicesServices(container);
  RegisterSettingsServices(container);
  RegisterModelServices(container);
  RegisterSourcesServices(container);
  RegisterNtfsServices(container); // after the sources: its enumerator is asked first
  RegisterSearchServices(container);
  container.Build();
  TApplicationHooks hooks;
  AddSettingsApplicationHooks(hooks);
  TApplicationHelper::SetHooks(std::move(hooks));
  TVELLCommonGlobalOptions::InitializeNoGUIMode();
  std::unique_ptr<QApplication> application;
  std::shared_ptr<TQtDispatcher> dispatcher;
  if (!TVELLCommonGlobalOptions::NoGUIMode()) {
    if (HasWindowSystem()) {
      // Before the settings are read: a damaged settings file is reported
      // in a dialog.
      application = std::make_unique<QApplication>(argc, argv);
      ApplyProgramStyle(*application, TProgramStyle::psLight);
      dispatcher = TQtDispatcher::InstallForApplication();
      RegisterUiServices(container);
    } else {
      // Nowhere to show a window: dialogs answer their defaults and write
      // their texts to the console and the log, as with "NOGUI".
      TProcessState::SetNoGui(true);
    }
  }
  TGlobalOptions::GetInstance();

  std::puts("Norvane: the main window is not built yet; the libraries and their tests are "
            "(run 'make test').");

  // Running fills end and store their counts while the settings still exist.
  TMftRoots::FreeInstance();
  // Freed before the services it uses go, so its save policy can still run.
  TGlobalOptions::FreeInstance();
  TVellCommandLineParser::Finalize();
  TTelemetry::Finalize();
  TTemporaryFiles::Finalize();
  if (application) {
    UnregisterUiServices();
    TDispatcher::Install(nullptr);
    dispatcher.reset();
  }
  return TVellCommandLineParser::RequestedExitCode();
}
