// Starting the program with administrator rights: pkexec runs the
// program's own executable as root, under the program's polkit action
// (installed with it: it lets the program reach the user's display). A
// start is watched until polkit has decided, so that a refused password
// leaves the instance that asked running, and the start-up's "always start
// as administrator" hands over only to an instance that really started.
//
// Any thread; the watch never waits unless asked to.
#pragma once

#include "platform/Process.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norvane {

/// One start of the program through pkexec.
class TElevatedStart {
public:
  enum class TState : uint8_t {
    /// polkit asks or has not answered yet.
    Deciding,
    /// The program runs as root (pkexec replaced itself by it), or ran and
    /// has ended.
    Started,
    /// The prompt was dismissed, the password refused or the start not
    /// allowed (pkexec's codes 126 and 127).
    Refused,
  };

  /// Starts pkexec with pExecutable (empty: this program's) and
  /// pArguments, each one argument. Before it, a display cookie in the
  /// user's home is named in XAUTHORITY, so that root finds it. Raises
  /// EOSError when pkexec cannot be started (missing: ERROR_FILE_NOT_FOUND).
  explicit TElevatedStart(std::vector<std::string> pArguments, std::string pExecutable = {});

  /// Looks without waiting.
  TState Poll();
  /// Blocking: waits until polkit decided (the user answers a prompt
  /// meanwhile, so there is no time limit).
  TState Wait();
  /// The process id of pkexec, which becomes the program's.
  uint32_t ProcessId() const;

private:
  std::string fExecutable;
  TSpawnedProcess fProcess;
  TState fState = TState::Deciding;
};

/// The window's "Start as administrator": saves the settings, starts the
/// program through pkexec with pArguments and watches the start from the
/// event loop: once the elevated program runs, this instance ends
/// (TApplicationHelper::TerminateSecure); a refusal calls pRefused and this
/// instance goes on. False (logged) when pkexec cannot be started. GUI
/// thread.
bool RestartElevated(std::vector<std::string> pArguments, std::function<void()> pRefused);

/// What the start-up's elevation needs of the system; empty members are
/// the real ones.
struct TStartupElevationServices {
  /// TSystem::IsAdministrator.
  std::function<bool()> IsAdministrator;
  /// Whether a debugger is attached to this process.
  std::function<bool()> IsDebuggerAttached;
  /// Starts the program elevated with the arguments and waits until polkit
  /// decided; true when it started.
  std::function<bool(const std::vector<std::string>& pArguments)> StartElevated;
};

/// The start-up's elevated restart: with the option "Always start as
/// administrator" on, neither pProcessArguments (the process's own, without
/// the program) nor pEffectiveCommandLine holding "/NOADMIN", no debugger
/// attached and this process not an administrator, the program is started
/// again through pkexec with pProcessArguments and "/DO_NOT_ELEVATE". True
/// when this instance is to end (the elevated one started, or the user
/// chose to close after a refusal); a refusal asks as CheckStartAsAdmin
/// does, and "never" switches the option off.
bool ElevateAtStartup(const std::vector<std::string>& pProcessArguments,
                      const std::string& pEffectiveCommandLine, bool& pAlwaysStartAsAdministrator,
                      const TStartupElevationServices& pServices = {});

} // namespace norvane
