#include "app/ElevatedStart.h"

#include "foundation/Exceptions.h"
#include "foundation/SysUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/SystemInfo.h"
#include "services/ApplicationHelper.h"
#include "services/CommandLineParser.h"
#include "services/Debug.h"
#include "settings/ContextMenuEntries.h"
#include "settings/GlobalOptions.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <unistd.h>

namespace norvane {
namespace {

/// The first argument of a process's command line; empty when it cannot
/// be read (the process has ended).
std::string FirstArgument(uint32_t pProcessId) {
  const std::string path = "/proc/" + std::to_string(pProcessId) + "/cmdline";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return {};
  std::string text;
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (got > 0)
    text.assign(buffer, static_cast<size_t>(got));
  return text.substr(0, text.find('\0'));
}

/// Root's home holds no cookie of the user's display: a cookie in the
/// user's own home is named, so that the elevated program finds it.
void NameTheDisplayCookie() {
  const char* named = std::getenv("XAUTHORITY");
  const char* home = std::getenv("HOME");
  if ((named && *named) || !home || !*home)
    return;
  const std::string cookie = std::string(home) + "/.Xauthority";
  std::error_code error;
  if (std::filesystem::is_regular_file(cookie, error))
    ::setenv("XAUTHORITY", cookie.c_str(), 1);
}

} // namespace

TElevatedStart::TElevatedStart(std::vector<std::string> pArguments, std::string pExecutable)
    : fExecutable(pExecutable.empty() ? TSystemInfo::ExecutablePath() : std::move(pExecutable)) {
  const std::string elevator = FindProgram("pkexec");
  if (elevator.empty())
    throw EOSError("pkexec is not available on this system, so the program cannot be started "
                   "with administrator rights.",
                   ERROR_FILE_NOT_FOUND);
  NameTheDisplayCookie();
  TSpawnRequest request;
  request.Arguments = {elevator, fExecutable};
  request.Arguments.insert(request.Arguments.end(), pArguments.begin(), pArguments.end());
  fProcess = SpawnProcess(request);
  DebugLog(fmt::format("TElevatedStart: pkexec started as process {}", ProcessId()));
}

uint32_t TElevatedStart::ProcessId() const {
  return fProcess.Handle ? fProcess.Handle->ProcessId() : 0;
}

TElevatedStart::TState TElevatedStart::Poll() {
  if (fState != TState::Deciding || !fProcess.Handle)
    return fState;
  if (fProcess.Handle->IsRunning()) {
    // pkexec runs the program in its own place once polkit agreed: the
    // process's first argument is then the program's path.
    if (FirstArgument(ProcessId()) == fExecutable)
      fState = TState::Started;
    return fState;
  }
  const std::optional<uint32_t> code = fProcess.Handle->ExitCode();
  fState = code && (*code == 126 || *code == 127) ? TState::Refused : TState::Started;
  DebugLog(fmt::format("TElevatedStart: pkexec ended with {}",
                       code ? std::to_string(*code) : std::string("an unknown code")));
  return fState;
}

TElevatedStart::TState TElevatedStart::Wait() {
  // Woken by the end of the process, else every 100 ms to see whether
  // pkexec has become the program.
  while (Poll() == TState::Deciding)
    fProcess.Handle->Wait(100);
  return fState;
}

bool RestartElevated(std::vector<std::string> pArguments, std::function<void()> pRefused) {
  if (TVellGlobalOptions* options = TVellGlobalOptions::Instance())
    options->WriteOptionsIfIntended();
  std::shared_ptr<TElevatedStart> start;
  try {
    start = std::make_shared<TElevatedStart>(std::move(pArguments));
  } catch (const std::exception& error) {
    TDebug::Log(std::string("Start as administrator: ") + error.what());
    return false;
  }
  // The prompt is answered while the window goes on: the start is looked
  // at from the event loop until polkit has decided.
  auto* watch = new QTimer(QCoreApplication::instance());
  watch->setInterval(100);
  QObject::connect(watch, &QTimer::timeout, watch, [watch, start, refused = std::move(pRefused)] {
    const TElevatedStart::TState state = start->Poll();
    if (state == TElevatedStart::TState::Deciding)
      return;
    watch->stop();
    watch->deleteLater();
    if (state == TElevatedStart::TState::Started)
      TApplicationHelper::TerminateSecure();
    else if (refused)
      refused();
  });
  watch->start();
  return true;
}

bool ElevateAtStartup(const std::vector<std::string>& pProcessArguments,
                      const std::string& pEffectiveCommandLine, bool& pAlwaysStartAsAdministrator,
                      const TStartupElevationServices& pServices) {
  if (!pAlwaysStartAsAdministrator ||
      TVellCommandLineParser::FindSwitch("NOADMIN", pProcessArguments) ||
      TVellCommandLineParser::FindSwitch("NOADMIN", pEffectiveCommandLine))
    return false;
  const bool debugger = pServices.IsDebuggerAttached ? pServices.IsDebuggerAttached()
                                                     : TSystemInfo::IsDebuggerAttached();
  if (debugger)
    return false;
  TStartAsAdminServices services;
  services.IsAdministrator = pServices.IsAdministrator;
  services.StartElevated = [&](std::string_view) {
    std::vector<std::string> arguments = pProcessArguments;
    // The elevated instance does not try again.
    arguments.push_back("/DO_NOT_ELEVATE");
    if (pServices.StartElevated)
      return pServices.StartElevated(arguments);
    try {
      return TElevatedStart(arguments).Wait() == TElevatedStart::TState::Started;
    } catch (const EOSError& error) {
      TDebug::Log(std::string("Start-up: no elevated start: ") + error.what());
      return false;
    }
  };
  return CheckStartAsAdmin(pAlwaysStartAsAdministrator, TProcessState::ApplicationTitle(),
                           services);
}

} // namespace norvane
