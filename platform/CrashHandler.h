// The program's own handler of fatal signals and uncaught exceptions: it
// appends a crash report (header, exception texts, call stack) to a file, to
// standard error and to the system log, then lets the process die with the
// original signal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// What a crash report holds besides the crash itself.
struct TCrashReportSetup {
  /// The file every report is appended to (created 0600 when missing).
  std::string ReportFile;
  /// Lines written after the report's first line, e.g. "ProductName: ...".
  /// Each line ends with "\n".
  std::string Header;
  /// The report also goes to standard error (the log of a program without
  /// its own log file, and the journal of a desktop session).
  bool WriteToStandardError = true;
  /// The system log's datagram socket; each report also goes there as one
  /// entry at the error level. Empty: no system log.
  std::string SyslogSocket = "/dev/log";
  /// The identifier of those entries (empty: the executable's file name).
  std::string SyslogIdentifier;
};

/// One frame of a call stack.
struct TStackFrame {
  uintptr_t Address = 0;
  /// The address relative to the module's load address.
  uintptr_t RelativeAddress = 0;
  std::string Module;
  /// The function's (demangled) name; empty when unknown.
  std::string Function;
  /// The distance of the address from the function's start.
  uintptr_t Offset = 0;
};

/// Installs and serves the fatal-signal and terminate handlers.
///
/// The signal handler writes with write(2) only and looks symbols up in a
/// table read from the executable at Install (the program is linked without
/// an exported symbol table), so it does not allocate. It runs on an
/// alternate signal stack, so a stack overflow is reported too; threads
/// other than the installing one get that stack through PrepareThread.
/// Names written by the signal handler are the linker's (mangled) names;
/// reports written for an uncaught exception are demangled.
class TCrashHandler {
public:
  /// Installs the handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT
  /// and std::set_terminate, with an alternate stack for the calling thread.
  /// A second call replaces the setup. Call at start-up, before threads are
  /// started. Never raises; returns false when the handlers could not be set.
  static bool Install(TCrashReportSetup pSetup);
  /// Restores the handlers that were in place before Install.
  static void Uninstall();
  static bool Installed() noexcept;
  /// Replaces the header of later reports (e.g. after a language change).
  /// Thread-safe against other calls; the previous header is kept alive so
  /// that a crash during the call still reads valid text.
  static void SetHeader(std::string pHeader);
  /// Gives the calling thread an alternate signal stack, released when the
  /// thread ends. Thread-safe; a thread that has one (large enough) keeps it.
  static void PrepareThread();

  /// The call stack of the calling point, starting pSkip frames above the
  /// caller of CaptureStack, at most pMax frames (below 1: up to 256).
  static std::vector<TStackFrame> CaptureStack(int pSkip = 0, int pMax = 0);
  /// One frame a line: address relative to its module (decimal), two blanks,
  /// module file name, a blank, function name (or "?"), " +" and the offset.
  static std::string FormatFrame(const TStackFrame& pFrame);
  /// The demangled form of a linker name; the name itself when it is none.
  static std::string Demangle(std::string_view pName);
  /// pText with every linker name in it ("_Z" up to the next blank or line
  /// end) demangled, for showing a report the signal handler wrote.
  static std::string DemangleText(std::string_view pText);

  /// The report for an uncaught exception of the given class and message,
  /// with the current call stack, as Install's terminate handler writes it.
  static std::string BuildExceptionReport(std::string_view pClassName, std::string_view pMessage,
                                          int pSkip = 0);
};

} // namespace norvane
