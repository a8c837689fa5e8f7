// Text output of the GUI program to standard output and standard error: for
// runs without user interface, start-up refusals and log-write failures.
// Redirected output starts with a UTF-8 byte-order mark (unless the switch
// NOUTF8BOM is given); colour only when standard error is a terminal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace norvane {

/// Writes texts to one pair of output and error descriptors, always on the
/// main thread: a call on another thread queues a copy of the text to the
/// main thread (concurrency/Dispatcher.h) and returns at once, so texts of
/// one thread keep their order. The preparation (which target is redirected,
/// the byte-order marks) runs once, on the first write or
/// IsOutputRedirected. Thread-safe.
class TConsoleWriter {
public:
  /// pOutput and pError are descriptors the caller keeps open for the
  /// writer's lifetime. pByteOrderMark: redirected targets start with the
  /// UTF-8 mark EF BB BF.
  TConsoleWriter(int pOutput, int pError, bool pByteOrderMark);

  /// The text, without a line end, to the output.
  void Write(std::string_view pMessage);
  /// The text followed by "\r\n" to the error target; bright red (ESC[91m
  /// ... ESC[0m) when the output is redirected and the error target is a
  /// terminal.
  void WriteError(std::string_view pMessage);
  /// The error line of a system error code and a path (ErrorLine).
  void WriteError(uint32_t pErrorCode, std::string_view pPath);

  /// Prepares if needed; true when the output or the error target is not a
  /// terminal (a file or a pipe).
  bool IsOutputRedirected();

  /// "<system message>. <translated Path>: "<path>"  (Error Code <code>)".
  static std::string ErrorLine(uint32_t pErrorCode, std::string_view pPath);

private:
  struct TState;
  std::shared_ptr<TState> fState;
};

/// The program's console: a TConsoleWriter on standard output and standard
/// error, the byte-order mark left out when the command line holds
/// "/NOUTF8BOM" or "-NOUTF8BOM" (any case). Failures writing to a
/// redirected target are ignored, or raised as EInOutError while the debug
/// log is active. Without a terminal and without redirection the texts
/// still go to the descriptors (nothing reads them). Thread-safe.
class TConsole {
public:
  static void Write(std::string_view pMessage);
  static void WriteError(std::string_view pMessage);
  static void WriteError(uint32_t pErrorCode, std::string_view pPath);
  static bool IsOutputRedirected();

  /// True when the arguments hold the switch NOUTF8BOM introduced by "/" or
  /// "-", compared without regard to case.
  static bool HasNoByteOrderMarkSwitch(int pArgc, const char* const* pArgv);
};

} // namespace norvane
