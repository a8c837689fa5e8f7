// The command line a start works with. Normally the process's own; a start
// by the elevated-start task instead reads the command line that the
// handing-over instance saved in the parameters file. That file is taken
// only by a start that carries "/TASK" with the one-time key saved beside
// the text, and it is deleted when taken, so a file left by a crash never
// replaces the command line of a later start.
//
// Main thread (start-up and the main window).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// Writes pCommandLine for a task start to pPath (mode 0600, replaced
/// atomically) under a new random key; returns the key that the task start
/// must carry after "/TASK". Raises EOSError when the file cannot be
/// written.
std::string SaveTaskCommandLine(std::string_view pCommandLine, const std::string& pPath);

/// The saved command line followed by " /TASK", when pArguments (the
/// process's arguments without the program) hold "/TASK <key>" and pPath is
/// a private plain file of this user saved under that key. The file is
/// deleted whenever "/TASK" was given with a key (also when the key does not
/// match); without "/TASK" nothing is read or deleted. nullopt otherwise.
std::optional<std::string> TakeTaskCommandLine(const std::vector<std::string>& pArguments,
                                               const std::string& pPath);

/// The effective command line of this run: the saved one of a task start
/// (TakeTaskCommandLine over the settings' "parameters" file, read once),
/// else the current command line (the process's, or the one last handed
/// over, TGlobalOptions::GetStoredCommandLine).
std::string EffectiveCommandLine();
/// Forgets what EffectiveCommandLine took (tests).
void ResetEffectiveCommandLine();

class TGlobalOptions;

/// The installer switches of pCommandLine, each on its own, in this order:
/// REGISTERPACKAGE, UNREGISTERPACKAGE, "/INSTALL_AUTOSTART" (a desktop
/// entry in the session's autostart folder that starts the program with
/// "/TRAY"), "/INSTALL_CONTEXTMENU" (the "search" and "start" verbs),
/// "/LANGUAGE" with its value, AADApplicationID and AADRedirectURI with a
/// non-empty value, SharepointDefault (the value after it, empty when none).
/// A failing step is logged and the others still run.
void RunInstallerSwitches(const std::string& pCommandLine, TGlobalOptions& pOptions);

/// The command-line mail sender: when pArguments (the process's, without
/// the program) hold "/SENDMAPIMAIL", the message of its switches is handed
/// to the desktop's mail program, when it has a subject and a body, and a
/// failure is shown as an error; true then (the process ends). False
/// without the switch. Blocking.
bool RunCommandLineMailSender(const std::vector<std::string>& pArguments);

} // namespace norvane
