// The program's entry point: one fixed sequence from the start of the
// process to the end of the message loop. It wires what the lower layers
// need (diagnostics, crash reports, language, product identity, command
// line, path conventions, temporary files, the settings), runs the
// uninstall clean-up, the single-instance check with the hand-over of a
// second start's command line, the installer switches, and then, with a
// window system, the splash screen, the main window and the message loop.
// Most paths end early; only an ordinary interactive start reaches the
// window. "Always start as administrator" restarts the program through
// pkexec (its polkit action lets the elevated program reach the display);
// two starts end at once: the rule helper pkexec runs as root for "Skip
// User Account Control Warning", and the command-line mail sender.
#include "app/ElevatedStart.h"
#include "app/LoginPrompt.h"
#include "app/MainForm.h"
#include "app/SingleInstance.h"
#include "app/SshHostKeyPrompt.h"
#include "app/StartParameters.h"
#include "app/Startup.h"
#include "export/ExportHelper.h"
#include "export/print/PdfExport.h"
#include "export/print/PrinterExport.h"
#include "fileops/AzureBlobRootOperations.h"
#include "fileops/BulkRenameDialog.h"
#include "fileops/S3RootOperations.h"
#include "fileops/SharePointOperations.h"
#include "fileops/SshRootOperations.h"
#include "fileops/WebDavRootOperations.h"
#include "foundation/Exceptions.h"
#include "foundation/IOFilesTemporary.h"
#include "foundation/LocalUNCPaths.h"
#include "foundation/Product.h"
#include "foundation/SysUtils.h"
#include "model/ModelServices.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "presenters/columns/ViewTypeColumns.h"
#include "search/SearchServices.h"
#include "searchui/ScanTargetChooser.h"
#include "services/ApplicationHelper.h"
#include "services/CommandLineParser.h"
#include "services/Debug.h"
#include "services/ExceptionReport.h"
#include "services/GlobalContainer.h"
#include "services/Localization.h"
#include "services/MessageManager.h"
#include "services/StandardSwitches.h"
#include "services/Telemetry.h"
#include "settings/ContextMenuEntries.h"
#include "settings/GlobalOptions.h"
#include "settings/GlobalOptionsCommon.h"
#include "settings/Options.h"
#include "shell/ShellServices.h"
#include "shellui/ShellPixels.h"
#include "sources/SharePointLogins.h"
#include "sources/SourcesServices.h"
#include "ui/Dialogs.h"
#include "ui/DialogsInput.h"
#include "ui/QtDispatcher.h"
#include "ui/SplashScreen.h"
#include "ui/Style.h"
#include "ui/Translate.h"
#include "ui/UiServices.h"
#include "zip/ZipFile.h"

#include <QApplication>
#include <QIcon>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <utility>

namespace {

/// Set from the making of the main window until it is gone. No
/// code of ours calls exit(); Qt and Xlib do, when the connection to the
/// display breaks (the session ended, the X server or the compositor died):
/// from inside the loop, or while the window starts (Xlib, loading a cursor).
std::atomic<bool> gWindowShowing{false};

/// gWindowShowing is set while it lives, whichever way its scope ends.
struct TWindowShowing {
  TWindowShowing() { gWindowShowing.store(true, std::memory_order_release); }
  ~TWindowShowing() { gWindowShowing.store(false, std::memory_order_release); }
  TWindowShowing(const TWindowShowing&) = delete;
  TWindowShowing& operator=(const TWindowShowing&) = delete;
};

/// Registered before the main window is made and again just before the
/// message loop, so that it runs before the destructors of the program's
/// singletons, the ones made while the window started too: ended from
/// inside the loop or the start, they would be destroyed in no order while
/// the window, the fills and the thread pools still run (a pool being ended
/// runs the window's queued work), and the program crashed on its way out.
/// What was written is flushed; the rest ends with the process.
void EndAtExitWhileTheWindowShows() {
  if (!gWindowShowing.load(std::memory_order_acquire))
    return;
  std::fflush(nullptr);
  std::_Exit(EXIT_FAILURE);
}

/// Xlib ends the process with exit() when its connection to the display
/// breaks (Qt's handler only reports it first), whatever the program does
/// then: while the window starts, before the message loop, the singletons
/// made meanwhile would be destroyed under the running fills and pools as
/// EndAtExitWhileTheWindowShows cannot come first for them. So a broken
/// connection ends the process here, without destructors. Only where Qt's
/// xcb platform loaded Xlib.
void EndAtOnceWhenTheDisplayBreaks() {
  void* xlib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!xlib)
    return;
  using THandler = int (*)(void* pDisplay);
  using TSetHandler = THandler (*)(THandler pHandler);
  if (auto set = reinterpret_cast<TSetHandler>(::dlsym(xlib, "XSetIOErrorHandler")))
    set([](void*) -> int {
      std::fputs("Norvane: the connection to the display broke.\n", stderr);
      std::fflush(nullptr);
      std::_Exit(EXIT_FAILURE);
    });
  ::dlclose(xlib); // the library stays: Qt's own reference holds it
}

/// Set once SIGTERM or SIGINT asked the program to end (see main).
std::atomic<bool> gEndRequested{false};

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
  // 1. Product identity.
  TProcessState::SetApplicationTitle("Norvane");
  TLocalization::Initialize();
  TProductInfo::SetLanguageSource([] { return TLocalization::GetCurrentLanguage(); });
  AssignProductInfo("Norvane", "", false, "NRV", 0);
  TExceptionLogUtils::Initialize();
  TLocalUNCPaths::InstallPathConventionConverter();
  // Opening the registry removes what a crashed earlier run left behind.
  // Without any temporary folder the program still starts: what needs a
  // temporary file then reports the error itself.
  try {
    TTemporaryFiles::Registry();
  } catch (const EOSError& error) {
    TDebug::Log(std::string("Start-up: no temporary folder: ") + error.what());
  }
  RegisterStandardSwitches();
  DeclareMainProgramSwitches();
  // The rule helper, run as root through pkexec, does its one thing before
  // any settings, module or display is touched.
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  for (size_t i = 0; i < arguments.size(); ++i)
    if (TVellCommandLineParser::FindSwitch(cSkipPromptRuleSwitch, std::vector{arguments[i]})) {
      std::string error;
      const int code = TSkipUACTask::RunRuleHelper(
          std::vector<std::string>(arguments.begin() + static_cast<long>(i) + 1, arguments.end()),
          error);
      if (!error.empty())
        std::fprintf(stderr, "%s\n", error.c_str());
      return code;
    }
  TVellCommandLineParser::GetInstance();
  // 2. The dependency container. The settings come after the services:
  // reading them fires the command line's tmInitialize moment; GetInstance
  // registers the settings' switch (REMOVECONTEXTMENU) before that.
  RegisterSettingsClasses();
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  RegisterServicesServices(container);
  RegisterSettingsServices(container);
  // The shell's link resolver and file-type icons for the layers below it.
  RegisterShellServices(container);
  RegisterModelServices(container);
  RegisterSourcesServices(container);
  RegisterNtfsServices(container); // after the sources: its enumerator is asked first
  RegisterAzureBlobRootOperations(container);
  RegisterWebDavRootOperations(container);
  RegisterS3RootOperations(container);
  RegisterSshRootOperations(container);
  RegisterSmbRootOperations(container);
  // An SSH server's unknown key is shown to the user (refused without a GUI).
  RegisterSshHostKeyPrompt(container);
  RegisterSearchServices(container);
  RegisterExportServices(container);
  RegisterPrintExportServices(container);
  RegisterSharePointOperations(container);
  RegisterZipFileServices(container);
  // The sign-ins of remote locations ask through the credentials prompt,
  // which runs on the GUI thread for whichever thread signs in.
  RegisterUserLoginHelper(
      container, std::vector<std::string>(argv, argv + argc),
      TVELLCommonGlobalOptions::CommandLineAsksForNoGUI(std::vector<std::string>(argv, argv + argc))
          ? std::function<bool(TLoginPrompt&)>()
          : std::function<bool(TLoginPrompt&)>(ShowLoginPrompt));
  RegisterScanTargetBrowser(container);
  container.Build();
  // Before the settings are read: the lists' stored column layouts are read
  // into column models.
  TViewTypeColumnsFactory::Register();
  TApplicationHooks hooks;
  AddSettingsApplicationHooks(hooks);
  TApplicationHelper::SetHooks(std::move(hooks));
  TVELLCommonGlobalOptions::InitializeNoGUIMode();

  // 5. The application object, where there is a window system. In no-GUI
  // mode without one the offscreen platform carries the hidden window, so
  // that the start switches ("clipboard", "close") still run.
  std::unique_ptr<QApplication> application;
  std::shared_ptr<TQtDispatcher> dispatcher;
  const bool noGui = TVELLCommonGlobalOptions::NoGUIMode();
  const bool windowSystem = HasWindowSystem();
  if (noGui && !windowSystem)
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (windowSystem || noGui) {
    // Before the settings are read: a damaged settings file is reported in
    // a dialog.
    // The preview's web view (a module loaded later) shares OpenGL contexts,
    // which Qt arranges only when asked before the application exists.
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    application = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationDisplayName("Norvane");
    QApplication::setWindowIcon(QIcon::fromTheme("system-search"));
    QApplication::setQuitOnLastWindowClosed(false);
    ApplyProgramStyle(*application, TProgramStyle::psLight);
    dispatcher = TQtDispatcher::InstallForApplication();
    // SIGTERM and SIGINT end the program as File > Exit does: its socket, run
    // list and temporary files go with it.
    TOneInstance::EndOnTerminationSignals([] {
      gEndRequested.store(true, std::memory_order_release);
      if (auto* form = dynamic_cast<TMainForm*>(TVELLForm::MainForm()))
        form->HandleSysCommand(cRealCloseCommand);
      else
        QCoreApplication::quit();
    });
    // The settings' printer checks ask the program's printer.
    TPrintSupport::InstallPrinterInfo();
    RegisterUiServices(container);
    // The icons of files, folders and drives in the lists and editors, and
    // the thumbnails, come from the desktop's theme through Qt.
    RegisterShellUiPixels();
  } else {
    // Nowhere to show a window: dialogs answer their defaults and write
    // their texts to the console and the log.
    TProcessState::SetNoGui(true);
  }
  // 6. The settings.
  std::shared_ptr<TGlobalOptions> options = TGlobalOptions::GetInstance();
  std::unique_ptr<TOneInstance> instance;
  int exitCode = 0;

  [&] {
    // The mail sender a start with root rights handed its mail to: it sends
    // and ends.
    if (RunCommandLineMailSender(arguments))
      return;
    // 3. The uninstall clean-up, asked on the process's own command line.
    if (TVellCommandLineParser::FindSwitch("UNINSTALL_ALL")) {
      options->ProcessUninstall();
      return;
    }
    // 8. The effective command line: a task start's saved one, else ours.
    const std::string commandLine = EffectiveCommandLine();
    // Without a window nobody answers a confirmation: deleting or
    // overwriting then needs the switch.
    ApplyDestructiveSwitch(commandLine);
    auto holds = [&](std::string_view pSwitch) {
      return TVellCommandLineParser::FindSwitch(pSwitch, commandLine);
    };
    const bool installer = holds("INSTALL") || holds("INSTALLCERTIFICATE");
    // The bulk rename's stand-alone start: its own window, no main window
    // and no hand-over to a running instance.
    if (holds("RENAMER") && application && !noGui) {
      TRenamerDialog::HandleCommandLineParameters(SplitStartCommandLine(commandLine));
      return;
    }
    // 9. to 11. The single-instance check: a second start hands its command
    // line to the running instance when the object is freed, and ends.
    if (!installer) {
      instance = std::make_unique<TOneInstance>("Norvane");
      bool terminate = false;
      instance->OnTerminate = [&terminate] { terminate = true; };
      if (options->UseSingleInstance() && instance->Loaded()) {
        instance->SetHandOverText(TGlobalOptions::GetStoredCommandLine());
        if (terminate)
          return;
      }
    }
    // 12. A failed elevated restart of an earlier run.
    if (TVellCommandLineParser::FindSwitch("DO_NOT_ELEVATE") && !TSystem::IsAdministrator()) {
      TDialog::ShowUACElevationError();
      return;
    }
    // 13., 14., 17. and 20. The elevated restart. With the skip-prompt
    // rule polkit starts it without asking; either way pkexec starts it,
    // and this instance ends once it runs.
    if (!installer && !noGui) {
      bool always = options->GetAlwaysStartAsAdministrator();
      const bool end = ElevateAtStartup(arguments, commandLine, always);
      if (always != options->GetAlwaysStartAsAdministrator()) {
        options->SetAlwaysStartAsAdministrator(always);
        options->WriteOptionsIfIntended();
      }
      if (end)
        return;
    }
    // 15. and 16. The installer switches; an installer run ends here.
    RunInstallerSwitches(commandLine, *options);
    if (installer)
      return;
    if (!application) {
      std::puts("Norvane: there is no display to show the main window on (DISPLAY and "
                "WAYLAND_DISPLAY are not set).");
      return;
    }
    // From here on the program's threads run beside the windows.
    EndAtOnceWhenTheDisplayBreaks();
    // 18. The splash screen.
    if (!noGui && !holds("MINIMIZED") && !holds("TRAY") && !holds("NOSPLASH") &&
        !options->GetDisableSplashScreen())
      TSplashScreen::Show(TApplicationHelper::GetCommandLineArguments());
    // 19. The main window, the command line, the message loop.
    std::atexit(EndAtExitWhileTheWindowShows);
    const TWindowShowing showing;
    TMainForm window;
    TVELLForm::SetMainForm(&window);
    if (instance)
      window.AttachSingleInstance(*instance);
    window.OnClosed = [&application] { application->quit(); };
    window.HandleCommandLineParameters();
    TSplashScreen::Hide(500);
    std::atexit(EndAtExitWhileTheWindowShows);
    // An end asked for while the window started (no loop ran to quit).
    if (!gEndRequested.load(std::memory_order_acquire))
      exitCode = application->exec();
    window.Dispose();
    TVELLForm::SetMainForm(nullptr);
  }();

  // 21. The end: freeing the single-instance object hands a second start's
  // command line over.
  instance.reset();
  // Running fills end and store their counts while the settings still exist.
  TMftRoots::FreeInstance();
  options.reset();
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
  (void)exitCode;
  return TVellCommandLineParser::RequestedExitCode();
}
