// The application object's helpers: queries about the running program (its
// command line without the program path, its bitness), termination through
// the main thread, restart, message pumping through the dispatcher, and the
// install points through which the application shell supplies the rest.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// What the application shell (and the settings) supply to the helper.
/// Every member may be empty: the helper then does without it.
struct TApplicationHooks {
  /// Asks the application to terminate; called on the main thread.
  std::function<void()> Terminate;
  /// Whether the main form is visible (see IsMainFormVisible).
  std::function<bool()> IsMainFormVisible;
  /// Tells the application that a modal state starts.
  std::function<void()> ModalStarted;
  /// Brings a window to the front.
  std::function<void(uintptr_t pHandle)> SwitchToWindow;
  /// Writes the settings when the settings component allows saving; empty
  /// while no settings object exists.
  std::function<void()> SaveSettingsIfIntended;
  /// Starts the program's executable with the parameters, elevated or not;
  /// false when it did not start (elevation refused). Empty: TProcess.
  std::function<bool(std::string_view pExecutable, std::string_view pParameters, bool pElevated)>
      StartProgram;
};

/// Static helpers about the running process. Thread-safe.
class TApplicationHelper {
public:
  /// Installs the hooks (replacing all of them). Thread-safe.
  static void SetHooks(TApplicationHooks pHooks);

  /// The hook called by NotifyModalStarted after the application's own
  /// notification; returns the previous one so a modal dialog can put it
  /// back when it closes. Thread-safe.
  using TModalStartHook = std::function<void()>;
  static TModalStartHook SetModalStartHook(TModalStartHook pHook);

  /// Writes "Application.TerminateSecure - schedule termination" to the
  /// debug log and, 300 ms later on the main thread, "Application.
  /// TerminateSecure - terminate" and asks the application to terminate.
  /// Any thread; returns at once.
  static void TerminateSecure();
  /// Saves the settings when allowed, starts the program again with
  /// pParameters (elevated with pElevated) and then TerminateSecure. False,
  /// and the program keeps running, when the new instance did not start.
  static bool Restart(bool pElevated, std::string_view pParameters);
  /// Runs the calls pending for the main thread (the dispatcher's
  /// ProcessPending); returns how many ran. Main thread only.
  static size_t PumpMessages();
  /// The same as PumpMessages: there are no separate paint messages below
  /// the user interface. A failure of a call is logged and swallowed.
  static size_t ProcessPaintMessages();
  /// The application shell's answer; false without one.
  static bool IsMainFormVisible();
  /// The application's modal-state notification, then the modal-start hook.
  static void NotifyModalStarted();
  /// Brings the window to the front (through the shell's hook).
  static void SwitchToWindow(uintptr_t pHandle);
  /// False: application data lives per user.
  static constexpr bool UsesAllUsersData() noexcept { return false; }

  /// The process's arguments without the program path, as the kernel keeps
  /// them (/proc/self/cmdline). Empty when there are none or they cannot be
  /// read.
  static std::vector<std::string> GetCommandLineArguments();

  /// The command line without the program path: the arguments joined with
  /// blanks, an argument that holds a blank or a double quote, or is empty,
  /// in double quotes (inner quotes doubled), so it splits back the same.
  /// Trimmed; empty when the program has no arguments.
  static std::string GetCommandLineWithoutExe();

  /// The rule for a command line in one text: when it starts with a double
  /// quote, the text after the closing quote, else the text from the first
  /// blank; trimmed before and after. Empty for a program path alone.
  static std::string CommandLineWithoutExe(std::string_view pCommandLine);

  /// Joins arguments as GetCommandLineWithoutExe does.
  static std::string JoinArguments(const std::vector<std::string>& pArguments);

  /// True in this 64-bit program.
  static constexpr bool Is64Bit() noexcept { return sizeof(void*) == 8; }
};

} // namespace norvane
