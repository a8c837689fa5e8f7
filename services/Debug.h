// TDebug: the program's diagnostic trace. While the debug log is active
// (command-line switch DEBUGLOG or DEBUGMODE, or switched on at run time),
// indented lines go to the message manager at mlDebug, and the debug-log file
// handler (registered at the first line) writes every message of the program.
#pragma once

#include "services/LogFileHandler.h"
#include "services/MessageManager.h"

#include <exception>
#include <memory>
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
  /// Numbered backups the debug log keeps when it reaches its size limit, so
  /// a full log is never simply thrown away.
  static constexpr int32_t cBackupCount = 2;
  /// Whether the debug log writes. Until SetActive is called it is true when
  /// the process's command line holds "DEBUGLOG" or "DEBUGMODE" after "/" or
  /// "-" (ignoring case).
  static bool IsActive() noexcept;
  /// Switches the debug log on or off; takes effect for the next line. The
  /// file handler (when it exists) goes to mlDebug or mlSilent.
  static void SetActive(bool pActive) noexcept;

  /// Creates the log-file handler once (concurrent first calls create one),
  /// configures it (append, no header, cBackupCount backups, 50 MB, the path
  /// of LogFilePathFor the process's arguments), registers it with the
  /// message manager, and writes the four opening lines (title, version,
  /// command line with credentials masked). Never raises: a failure is
  /// reported on standard error and the debug log goes on without a file.
  static void EnsureInitialized() noexcept;
  /// The log-file handler; null before EnsureInitialized.
  static std::shared_ptr<TFileMessageHandler> Handler();
  /// Switches the log off, deregisters and drops the handler and forgets the
  /// default path, as at program end; the next line after switching on
  /// starts over.
  static void Finalize() noexcept;

  /// The default log file: in the desktop folder, the folder "<title> Debug
  /// Logs", the file "<title>-V<file version>-DebugLog.txt" (title: product
  /// name with edition, else the program's file name). Computed once.
  static std::string DefaultLogFilePath();
  /// Replaces the default log file (a configured place; tests). An empty
  /// path computes it again at the next use.
  static void SetDefaultLogFilePath(std::string pPath);
  /// The log file for the arguments (without the program path): the path
  /// after "DEBUGLOG" (when given), else after "DEBUGMODE", as the
  /// command-line parser's FindPathAfterSwitch reads it; none: pDefault;
  /// a path ending in ".txt" (any case): that file; any other: a folder that
  /// gets the default file's name. Names are made valid ("_" for invalid
  /// characters).
  static std::string LogFilePathFor(const std::vector<std::string>& pArguments,
                                    std::string_view pDefault);
  /// The arguments joined for a log line with every credential masked: the
  /// values of PASSWORD and ENCRYPTEDPASSWORD (the next argument, whatever
  /// it is, or the text after "=" or ":") and the password part after ":"
  /// of a USERNAME value "user:password".
  static std::string MaskedCommandLine(const std::vector<std::string>& pArguments);

  /// While active, writes the message after as many blanks as the current
  /// indentation. A positive change is added before writing (at most
  /// cMaxIndentation); a negative one after writing (at least 0). Does
  /// nothing while inactive. Never raises.
  static void Log(std::string_view pMessage, int pIndentChange = 0) noexcept;

  /// Formats pFormat with the arguments (printf style) and writes it with
  /// Log. The formatting happens also while inactive, so a format that does
  /// not match its arguments always raises EConvertError.
  static void LogFormat(std::string_view pFormat, const TMessageArguments& pArguments,
                        int pIndentChange = 0);

  /// While active, writes the exception's text (class and message, with the
  /// details of a .NET failure), CR LF, the message and, after CR LF, the
  /// current call stack; without an exception the message alone. Never
  /// raises.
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
