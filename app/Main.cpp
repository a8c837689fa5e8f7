// The program's entry point. The main window does not exist yet, so start-up
// wires what the lower layers need (diagnostics, crash reports, language,
// product identity, command line, path conventions, temporary files, the
// settings), says what it cannot do yet and ends with the exit code the
// command line asked for.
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

#include <cstdio>
#include <utility>

int main() {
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
  return TVellCommandLineParser::RequestedExitCode();
}
