// The program's exception reports: the report file and its header fields,
// call-stack and exception texts, the decision per exception whether the
// user sees a report, and the fatal-crash handler that writes a report when
// the process dies. Reports are never sent without the user's consent.
#pragma once

#include "platform/CrashHandler.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane {

/// Header fields of a report, in their order.
using TReportFields = std::vector<std::pair<std::string, std::string>>;

/// The user's answer to the out-of-memory message.
enum class TOutOfMemoryChoice { omAbort, omRetry, omIgnore };
inline std::string_view EnumTypeName(TOutOfMemoryChoice) {
  return "TOutOfMemoryChoice";
}
std::string_view EnumIdentifier(TOutOfMemoryChoice pValue);

/// One exception (or freeze) handed to the exception handler.
struct TExceptionReportRequest {
  std::exception_ptr Exception;
  /// A frozen main thread rather than an exception.
  bool IsFreeze = false;
  /// The call stack of the failure; empty: the handler's own call stack.
  std::vector<TStackFrame> Stack;
};

/// What the exception handler did with one report.
struct TExceptionReportResult {
  /// The report box is not shown (a dialog of ours or nothing instead).
  bool Handled = false;
  /// The application was told to terminate.
  bool Terminate = false;
  /// The report was appended to the report file and the event log.
  bool Written = false;
  /// The report's text as written; empty when none was built.
  std::string ReportText;
  /// The mail subject of the report (not for out-of-memory reports).
  std::string MailSubject;
};

/// The user-interface ends of the reports, installed by the UI layer.
/// Every member may be empty; the handler then does without it.
struct TExceptionReportUi {
  /// Shows an error dialog with one Close button. Blocking.
  std::function<void(std::string_view pTitle, std::string_view pText)> ShowError;
  /// The task-modal out-of-memory box (Abort, Retry, Ignore). Blocking.
  std::function<TOutOfMemoryChoice(std::string_view pTitle, std::string_view pText)> AskOutOfMemory;
  /// Shows the report box with the report and the texts of ReportTexts.
  std::function<void(const TExceptionReportResult& pReport)> ShowReport;
};

/// The program's layer over its exception reports. Static operations and
/// process-wide state. Thread-safe: the state is guarded; the handler may
/// run on any thread (its UI hooks hand dialogs to the GUI thread).
class TExceptionLogUtils {
public:
  /// Start-up: fills the product-name cache, sets the flags (freeze reports
  /// are masked while a debugger is attached unless "IGNOREATTACHEDDEBUGGER"
  /// is on the command line), and installs the fatal-crash handler with the
  /// report file and the header fields. False when the crash handler could
  /// not be installed (reports of handled exceptions still work).
  static bool Initialize();

  /// The product name for reports and event-log sources: the cached value;
  /// else the exception reports' product name of the product record, which
  /// is then cached; else the executable's file name (not cached).
  static std::string GetProductName();
  /// The report file "bugreport.jer": in the executable's folder for a
  /// portable installation, else in the per-user application-data folder of
  /// the product (created when missing). Cached.
  static std::string GetBugReportFile();
  /// Sets the report file (an empty text restores the rule above).
  static void SetBugReportFile(std::string pPath);

  /// The calling point's stack from its caller on, at most pCount lines
  /// (below 1: all), one frame a line (TCrashHandler::FormatFrame), each
  /// followed by "\r\n".
  static std::string GetCallStack(int pCount);
  /// The lines from number pStart on (0: the caller of GetStackTrace), at
  /// most pCount of them (below 1: all), each followed by "\r\n".
  static std::string GetStackTrace(int pStart, int pCount);
  /// "Exception Class : " class, "\r\n", "Exception Message : " message;
  /// "Unknown last exception class name!" for no exception or one that is
  /// not a std::exception; with pStackLines != 0, "\r\n" and GetCallStack.
  static std::string GetExceptionText(std::exception_ptr pException, int pStackLines);

  /// The report's header fields: "ProductName", "UILanguage", "Bitness",
  /// "CrashedThreadID" ("$" and the thread id, at least 4 hex digits),
  /// "Elevated" ("True", "False" or the system's error text), and the empty
  /// "computer name", "user name" and "registered owner".
  static TReportFields BugReportFields();
  /// The header fields as "Name: value" lines.
  static std::string FormatFields(const TReportFields& pFields);
  /// The event-log text of a report: the exception text, "\r\n" and the
  /// frames (FormatFrame) joined with "\r\n", cut to pCount lines (-1: all).
  static std::string GetReportText(std::exception_ptr pException,
                                   const std::vector<TStackFrame>& pStack, int pCount);

  /// The report box's texts (setting name, translated text), the title bar
  /// first, in the user's language.
  static TReportFields ReportTexts();
  /// Sets the texts and the crash report header again (after a language
  /// change).
  static void ReapplyBugReportTexts();

  /// Every later exception is swallowed with one debug line (the main form
  /// closed).
  static void TurnOffExceptionLog();
  static bool ExceptionLogTurnedOff();
  /// Brackets long blocking work on the main thread: freeze reports are
  /// suppressed in between.
  static void MaskFreezeReports();
  static void UnmaskFreezeReports();
  static bool FreezeReportsMasked();
  /// There is no freeze watchdog on this platform yet; logs and returns.
  static void StopFreezeDetection();

  /// The age of the executable in days after which a report shows the
  /// "newer version" apology instead (365 by default).
  static void SetOutdatedAfterDays(int32_t pDays);
  /// The out-of-memory text (empty: out-of-memory errors show nothing).
  static std::string OutOfMemoryMessage();
  static void SetOutOfMemoryMessage(std::string pMessage);

  /// Installs the UI ends (empty members: none). Thread-safe.
  static void SetUi(TExceptionReportUi pUi);

  /// Handles one exception or freeze as the program's exception handler:
  /// masked freezes and reports after TurnOffExceptionLog are swallowed;
  /// a missing or corrupt program file shows the installation dialog and
  /// terminates; otherwise the report is built, appended to the report file
  /// and written to the event log; an outdated build shows the apology
  /// instead of the report box; out-of-memory shows its own box. Never
  /// raises. Blocking while a dialog is shown.
  static TExceptionReportResult ExceptionHandler(const TExceptionReportRequest& pRequest);

  /// Sending. The consent hook asks the user (the report box's send button
  /// is the consent); without one nothing is ever sent.
  using TSendConsent = std::function<bool(std::string_view pReport)>;
  using TReportSender = std::function<bool(std::string_view pReport)>;
  static void SetSendConsent(TSendConsent pConsent);
  static void SetReportSender(TReportSender pSender);
  /// Sends pReport through the sender only when a consent hook is installed
  /// and says yes; true when it was sent. Never raises.
  static bool SendReportIfConsented(std::string_view pReport);

  /// Whether a build of pBuildDay (days since 1970, local) is older than the
  /// outdated age on pToday.
  static bool IsOutdated(int64_t pBuildDay, int64_t pToday);

  /// Clears the caches and flags and removes the hooks (tests).
  static void Reset();
};

} // namespace norvane
