// TDebug: the program's diagnostic trace. While the debug log is active
// (command-line switch DEBUGLOG or DEBUGMODE, or switched on at run time),
// indented lines go to the message manager at mlDebug; otherwise nothing is
// written. The debug-log file itself is a handler registered later.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// Static operations of the debug log. Thread-safe; lines of concurrent
/// threads share one indentation.
class TDebug {
public:
  /// The most leading blanks a line gets.
  static constexpr int cMaxIndentation = 20;

  /// Whether the debug log writes. Until SetActive is called it is true when
  /// the process's command line holds "DEBUGLOG" or "DEBUGMODE" after "/" or
  /// "-" (ignoring case).
  static bool IsActive() noexcept;
  /// Switches the debug log on or off; takes effect for the next line.
  static void SetActive(bool pActive) noexcept;

  /// While active, writes the message after as many blanks as the current
  /// indentation. A positive change is added before writing (at most
  /// cMaxIndentation); a negative one after writing (at least 0). Does
  /// nothing while inactive. Never raises.
  static void Log(std::string_view pMessage, int pIndentChange = 0) noexcept;

  /// While active, writes "<class>: <exception message>" CR LF and the
  /// message (only the message without an exception). Never raises.
  static void LogException(std::string_view pMessage, const std::exception* pException,
                           int pIndentChange = 0) noexcept;
  static void LogException(const std::exception& pException) noexcept;

  /// The indentation of the next line (0..cMaxIndentation).
  static int Indentation() noexcept;
  /// Back to no indentation (for a new run of tests).
  static void ResetIndentation() noexcept;

  /// Whether the arguments (without the program path) switch the debug log on.
  static bool HasDebugSwitch(const std::vector<std::string>& pArguments);
};

} // namespace norvane
