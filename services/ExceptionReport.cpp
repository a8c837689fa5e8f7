/*
 * Turns exceptions, crashes and freezes into text reports and decides what happens to them.
 * Initialize hands the report file and a prepared header to TCrashHandler, which covers crashes;
 * ExceptionHandler covers the exceptions and freezes that are passed to it. It sorts the request
 * by type, builds the text, appends it to the report file and the event log, and calls the
 * callbacks set with SetUi. SendReportIfConsented is a separate step that ExceptionHandler does
 * not take. Settings and caches sit in the single TState, which Reset puts back to its defaults.
 */
#include "services/ExceptionReport.h"

#include "foundation/Exceptions.h"
#include "foundation/LocalUNCPaths.h"
#include "foundation/PathUtils.h"
#include "foundation/Product.h"
#include "foundation/StringUtils.h"
#include "foundation/SysUtils.h"
#include "foundation/SystemProcess.h"
#include "platform/SystemInfo.h"
#include "services/ApplicationHelper.h"
#include "services/WindowsEventLog.h"

#include <atomic>
#include <chrono>
#include <cxxabi.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace norvane {

std::string_view EnumIdentifier(TOutOfMemoryChoice pValue) {
  switch (pValue) {
  case TOutOfMemoryChoice::omAbort:
    return "omAbort";
  case TOutOfMemoryChoice::omRetry:
    return "omRetry";
  case TOutOfMemoryChoice::omIgnore:
    return "omIgnore";
  }
  return {};
}

namespace {

constexpr int32_t kDefaultOutdatedAfterDays = 365;
constexpr std::string_view kClassPrefix = "Exception Class : ";
constexpr std::string_view kMessagePrefix = "Exception Message : ";
constexpr std::string_view kUnknownClass = "Unknown last exception class name!";

// Mutex guards the strings, the day limit and the callbacks; the two atomics are used without it.
// It is not recursive, so a method holding it must not call another one that locks. Callbacks are
// copied under the lock and called after it is released, which lets them use this class.
struct TState {
  std::mutex Mutex;
  std::string ProductName;
  std::string BugReportFile;
  std::string OutOfMemoryMessage;
  // Kept apart from the text because an empty message is a valid setting: it means that the
  // out-of-memory question is no longer asked.
  bool OutOfMemoryMessageSet = false;
  int32_t OutdatedAfterDays = kDefaultOutdatedAfterDays;
  TExceptionReportUi Ui;
  TExceptionLogUtils::TSendConsent Consent;
  TExceptionLogUtils::TReportSender Sender;
  std::atomic<bool> ExceptionLogTurnedOff{false};
  std::atomic<bool> FreezeReportsMasked{false};
};

TState& State() {
  static TState state;
  return state;
}

void Debug(std::string_view pText) {
  WriteMessage(pText, TMessageLevel::mlDebug);
}

// Class name and message of an exception; the class of a non-std exception
// from the runtime's type information.
bool DescribeClassAndMessage(std::exception_ptr pException, std::string& pClass,
                             std::string& pMessage) {
  if (!pException)
    return false;
  try {
    // Rethrowing gives access to the object behind the pointer. Handlers are tried in order, so an
    // Exception reports its own ClassName() and the demangled type name serves the other standard
    // exceptions. Anything else returns false with both outputs unchanged.
    std::rethrow_exception(pException);
  } catch (const Exception& error) {
    pClass = error.ClassName();
    pMessage = error.what();
    return true;
  } catch (const std::exception& error) {
    pClass = TCrashHandler::Demangle(typeid(error).name());
    pMessage = error.what();
    return true;
  } catch (...) {
    return false;
  }
}

std::string ExceptionHeader(std::exception_ptr pException) {
  std::string className;
  std::string message;
  if (!DescribeClassAndMessage(pException, className, message))
    return std::string(kUnknownClass);
  return fmt::format("{}{}\r\n{}{}", kClassPrefix, className, kMessagePrefix, message);
}

// Starts at pStart (a negative one counts as 0) and takes pCount frames, or all the rest when
// pCount is below 1. With five frames, start 1 and count 2 it gives the frames at index 1 and 2,
// with a separator after the second one only when pSeparatorAfterLast is set. A start past the end
// gives an empty text.
std::string FramesText(const std::vector<TStackFrame>& pFrames, int pStart, int pCount,
                       std::string_view pSeparator, bool pSeparatorAfterLast) {
  std::string text;
  int written = 0;
  for (size_t index = static_cast<size_t>(std::max(pStart, 0)); index < pFrames.size(); ++index) {
    if (pCount >= 1 && written >= pCount)
      break;
    if (written > 0 && !pSeparatorAfterLast)
      text += pSeparator;
    text += TCrashHandler::FormatFrame(pFrames[index]);
    if (pSeparatorAfterLast)
      text += pSeparator;
    ++written;
  }
  return text;
}

std::string ElevatedText() {
  try {
    return TProcess::IsElevated() ? "True" : "False";
  } catch (const std::exception& error) {
    return error.what();
  }
}

bool IsCommandLineSwitch(std::string_view pArgument, std::string_view pName) {
  if (pArgument.size() < 2 || (pArgument.front() != '/' && pArgument.front() != '-'))
    return false;
  return SameText(pArgument.substr(1), pName);
}

// The current local time as "yyyy-MM-dd hh:mm:ss".
std::string LocalTimeText() {
  const time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

// The first "%s" of a (translated) format replaced by pValue.
std::string FillFormat(std::string pFormat, std::string_view pValue) {
  const size_t at = pFormat.find("%s");
  if (at != std::string::npos)
    pFormat.replace(at, 2, pValue);
  return pFormat;
}

int64_t DaysSinceEpoch(std::chrono::system_clock::time_point pTime) {
  // floor rounds towards the past also before 1970, where a plain cast would round towards zero.
  // Days are those of UTC: 1970-01-02 23:59 gives 1.
  return std::chrono::floor<std::chrono::days>(pTime).time_since_epoch().count();
}

// The executable's last change, in days since 1970; nullopt when unknown.
std::optional<int64_t> ExecutableDay() {
  struct stat info {};
  if (::stat(TSystemInfo::ExecutablePath().c_str(), &info) != 0)
    return std::nullopt;
  return DaysSinceEpoch(std::chrono::system_clock::from_time_t(info.st_mtime));
}

// Appends pText to the report file; false (logged) when it cannot.
bool AppendToReportFile(std::string_view pText) {
  std::string path;
  try {
    path = TExceptionLogUtils::GetBugReportFile();
  } catch (const std::exception& error) {
    Debug(fmt::format("TExceptionLogUtils.ExceptionHandler: no report file: {}", error.what()));
    return false;
  }
  // O_APPEND puts each write at the current end of the file, also when another process appends to
  // it. Mode 0600 applies when the file is created and limits it to its owner.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    Debug(fmt::format("TExceptionLogUtils.ExceptionHandler: cannot open \"{}\": {}", path,
                      std::strerror(errno)));
    return false;
  }
  bool ok = true;
  // write may accept part of the text: of 1000 bytes with 600 written, 400 go round again. EINTR
  // is retried; a result of 0 counts as failure, since looping on it might never end. After a
  // failure the part already written stays in the file.
  while (!pText.empty()) {
    const ssize_t written = ::write(fd, pText.data(), pText.size());
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      ok = false;
      break;
    }
    pText.remove_prefix(static_cast<size_t>(written));
  }
  ::close(fd);
  if (!ok)
    Debug(fmt::format("TExceptionLogUtils.ExceptionHandler: writing \"{}\" failed", path));
  return ok;
}

// The text is fixed at the time of the call; ReapplyBugReportTexts has to run for a later change
// of language or product name to reach the crash handler.
std::string CrashHeader() {
  // CrashedThreadID is the crashing thread's; the crash handler adds it.
  TReportFields fields;
  for (auto& field : TExceptionLogUtils::BugReportFields())
    if (field.first != "CrashedThreadID")
      fields.push_back(std::move(field));
  return TExceptionLogUtils::FormatFields(fields);
}

} // namespace

bool TExceptionLogUtils::Initialize() {
  GetProductName();
  State().ExceptionLogTurnedOff = false;
  bool ignoreDebugger = false;
  for (const std::string& argument : TApplicationHelper::GetCommandLineArguments())
    ignoreDebugger = ignoreDebugger || IsCommandLineSwitch(argument, "IGNOREATTACHEDDEBUGGER");
  // A program halted at a breakpoint looks frozen, so freeze reports are masked under a debugger
  // unless the switch asks for them. This overwrites an earlier MaskFreezeReports or
  // UnmaskFreezeReports.
  State().FreezeReportsMasked = TSystemInfo::IsDebuggerAttached() && !ignoreDebugger;
  TCrashReportSetup setup;
  try {
    setup.ReportFile = GetBugReportFile();
  } catch (const std::exception& error) {
    WriteMessage(fmt::format("TExceptionLogUtils.Initialize: no report file: {}", error.what()),
                 TMessageLevel::mlError);
    return false;
  }
  setup.Header = CrashHeader();
  setup.SyslogIdentifier = GetProductName();
  return TCrashHandler::Install(std::move(setup));
}

// Returns the cached name, else the configured one, else the executable's file name
// ("/opt/app/tool" gives "tool"). The fallback is not cached, so a name configured later is still
// picked up.
std::string TExceptionLogUtils::GetProductName() {
  TState& state = State();
  {
    std::lock_guard lock(state.Mutex);
    if (!state.ProductName.empty())
      return state.ProductName;
  }
  std::string name = TProductInfo::ExceptionReportProductName();
  if (!name.empty()) {
    std::lock_guard lock(state.Mutex);
    state.ProductName = name;
    return name;
  }
  const std::string path = TSystemInfo::ExecutablePath();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The computed path is cached until SetBugReportFile or Reset changes it. The lock is released
// before the path is built because GetProductName takes the same mutex and would deadlock.
std::string TExceptionLogUtils::GetBugReportFile() {
  TState& state = State();
  {
    std::lock_guard lock(state.Mutex);
    if (!state.BugReportFile.empty())
      return state.BugReportFile;
  }
  std::string folder;
  if (TSystem::IsPortable()) {
    const std::string exe = TSystemInfo::ExecutablePath();
    folder = exe.substr(0, exe.rfind('/') + 1);
  } else {
    folder = TLocalUNCPaths::GetAppDataPath(GetProductName(), false, true);
  }
  if (!folder.empty() && folder.back() != '/')
    folder += '/';
  std::string path = folder + "bugreport.jer";
  std::lock_guard lock(state.Mutex);
  state.BugReportFile = path;
  return path;
}

// An empty path makes GetBugReportFile compute it again. The crash handler gets its path in
// Initialize, so a change made afterwards reaches the reports of ExceptionHandler but is not
// passed to an installed crash handler.
void TExceptionLogUtils::SetBugReportFile(std::string pPath) {
  {
    std::lock_guard lock(State().Mutex);
    State().BugReportFile = std::move(pPath);
  }
}

// noinline keeps this method a stack frame of its own, so what is captured does not depend on the
// optimiser inlining it. A pCount below 1 gives all frames; a CR LF follows the last one too.
__attribute__((noinline)) std::string TExceptionLogUtils::GetCallStack(int pCount) {
  return FramesText(TCrashHandler::CaptureStack(1), 0, pCount, "\r\n", true);
}

__attribute__((noinline)) std::string TExceptionLogUtils::GetStackTrace(int pStart, int pCount) {
  return FramesText(TCrashHandler::CaptureStack(1), pStart, pCount, "\r\n", true);
}

// A pStackLines of 0 leaves the stack out and a negative one takes all of it. The frames are those
// of the current call, not of the place where pException was thrown.
__attribute__((noinline)) std::string
TExceptionLogUtils::GetExceptionText(std::exception_ptr pException, int pStackLines) {
  std::string text = ExceptionHeader(pException);
  if (pStackLines != 0)
    text += "\r\n" + FramesText(TCrashHandler::CaptureStack(1), 0, pStackLines, "\r\n", true);
  return text;
}

TReportFields TExceptionLogUtils::BugReportFields() {
  const TProductInfo product = ProductInfo();
  const TAdditionalProductInfos edition{TAdditionalProductInfo::piEdition};
  return {
      {"ProductName", product.ProductName(edition)},
      {"UILanguage", TProductInfo::CurrentLanguage()},
      {"Bitness", product.Bitness()},
      {"CrashedThreadID", fmt::format("${:04X}", static_cast<uint64_t>(::syscall(SYS_gettid)))},
      {"Elevated", ElevatedText()},
      // Kept empty: a report must not carry who and where the user is.
      {"computer name", ""},
      {"user name", ""},
      {"registered owner", ""},
  };
}

std::string TExceptionLogUtils::FormatFields(const TReportFields& pFields) {
  std::string text;
  for (const auto& [name, value] : pFields)
    text += fmt::format("{}: {}\n", name, value);
  return text;
}

// Works on a stack that the caller supplies, so it can show the place of the error rather than
// this call. A pCount of 0 or less takes all frames, and no CR LF follows the last.
std::string TExceptionLogUtils::GetReportText(std::exception_ptr pException,
                                              const std::vector<TStackFrame>& pStack, int pCount) {
  std::string text = ExceptionHeader(pException);
  const std::string frames = FramesText(pStack, 0, pCount < 0 ? 0 : pCount, "\r\n", false);
  if (!frames.empty())
    text += "\r\n" + frames;
  return text;
}

TReportFields TExceptionLogUtils::ReportTexts() {
  TAdditionalProductInfos none;
  return {
      {"TitleBar", ProductInfo().ProductName(none)},
      {"ExceptMsg",
       Translate("An error occurred in the application.\r\n\r\nTo copy the bug report into "
                 "clipboard,\r\nclick on \"show bug report\" and press CTRL+C.")},
      {"FrozenMsg", Translate("The application seems to be frozen")},
      {"BitFaultMsg", Translate("The file \"%modname%\" seems to be corrupt!")},
      {"SendBtnCaption", Translate("send bug report")},
      {"SaveBtnCaption", Translate("save bug report")},
      {"PrintBtnCaption", Translate("print bug report")},
      {"ShowBtnCaption", Translate("show bug report")},
      {"ContinueBtnCaption", Translate("continue application")},
      {"RestartBtnCaption", Translate("restart application")},
      {"CloseBtnCaption", Translate("close application")},
      {"OkBtnCaption", Translate("&OK")},
      {"DetailsBtnCaption", Translate("&Details")},
      {"PleaseWaitTitle", Translate("Information")},
      {"PleaseWaitText", Translate("Please wait a moment...")},
      {"BugTrackerTitle", Translate("%appname%, %exceptMsg%")},
      {"BugTrackerDescription", Translate("error details: \r\n%errorDetails%")},
      {"MailSubject", Translate("bug report")},
      {"MailBody", Translate("%errordetails%")},
      {"SendBoxTitle", Translate("Sending bug report...")},
      {"PrepareAttachMsg", Translate("Preparing attachments...")},
      {"MxLookupMsg", Translate("Searching for mail server...")},
      {"ConnectMsg", Translate("Connecting to server...")},
      {"SendMailMsg", Translate("Sending mail...")},
      {"FieldsMsg", Translate("Setting fields...")},
      {"SendAttachMsg", Translate("Sending attachments...")},
      {"SendFinalizeMsg", Translate("Finalizing...")},
      {"SendFailureMsg", Translate("Sorry, sending the bug report did not work.")},
  };
}

void TExceptionLogUtils::ReapplyBugReportTexts() {
  if (TCrashHandler::Installed())
    TCrashHandler::SetHeader(CrashHeader());
}

// Stays in force until Initialize or Reset clears it.
void TExceptionLogUtils::TurnOffExceptionLog() {
  State().ExceptionLogTurnedOff = true;
}
bool TExceptionLogUtils::ExceptionLogTurnedOff() {
  return State().ExceptionLogTurnedOff;
}
void TExceptionLogUtils::MaskFreezeReports() {
  State().FreezeReportsMasked = true;
}
void TExceptionLogUtils::UnmaskFreezeReports() {
  State().FreezeReportsMasked = false;
}
bool TExceptionLogUtils::FreezeReportsMasked() {
  return State().FreezeReportsMasked;
}

void TExceptionLogUtils::StopFreezeDetection() {
  Debug("TExceptionLogUtils.StopFreezeDetection: no freeze detection runs");
}

void TExceptionLogUtils::SetOutdatedAfterDays(int32_t pDays) {
  std::lock_guard lock(State().Mutex);
  State().OutdatedAfterDays = pDays;
}

// Built when first needed, then kept in the wording of that moment. The lock is held meanwhile, so
// Translate and ApplicationTitle must not come back into a method here that locks.
std::string TExceptionLogUtils::OutOfMemoryMessage() {
  TState& state = State();
  std::lock_guard lock(state.Mutex);
  if (!state.OutOfMemoryMessageSet) {
    state.OutOfMemoryMessage =
        FillFormat(Translate("The application ran out of memory. Please restart %s."),
                   TProcessState::ApplicationTitle());
    state.OutOfMemoryMessageSet = true;
  }
  return state.OutOfMemoryMessage;
}

void TExceptionLogUtils::SetOutOfMemoryMessage(std::string pMessage) {
  std::lock_guard lock(State().Mutex);
  State().OutOfMemoryMessage = std::move(pMessage);
  State().OutOfMemoryMessageSet = true;
}

void TExceptionLogUtils::SetUi(TExceptionReportUi pUi) {
  std::lock_guard lock(State().Mutex);
  State().Ui = std::move(pUi);
}

bool TExceptionLogUtils::IsOutdated(int64_t pBuildDay, int64_t pToday) {
  int32_t days;
  {
    std::lock_guard lock(State().Mutex);
    days = State().OutdatedAfterDays;
  }
  // The last day of the limit still counts as current: built on day 20000 with 365 days, 20365 is
  // not outdated and 20366 is.
  return pToday > pBuildDay + days;
}

// Settles a request in a fixed order: missing or corrupt required files, masked freezes, the
// switched-off log, then the written report and at last the out-of-memory question. Exceptions
// raised on the way are caught and logged, and the caller gets the result as far as it was filled.
// Handled, once set, keeps ShowReport from being called.
TExceptionReportResult
TExceptionLogUtils::ExceptionHandler(const TExceptionReportRequest& pRequest) {
  TExceptionReportResult result;
  try {
    std::string className;
    std::string message;
    const bool known = DescribeClassAndMessage(pRequest.Exception, className, message);
    Debug(fmt::format("TExceptionLogUtils.ExceptionHandler: {}",
                      pRequest.IsFreeze ? "freeze" : message));
    TExceptionReportUi ui;
    {
      std::lock_guard lock(State().Mutex);
      ui = State().Ui;
    }

    bool requiredFile = false;
    bool outOfMemory = false;
    if (known) {
      try {
        std::rethrow_exception(pRequest.Exception);
      } catch (const EVELLRequiredFileNotFoundException&) {
        requiredFile = true;
      } catch (const EVELLRequiredFileCorruptedException&) {
        requiredFile = true;
      } catch (const std::bad_alloc&) {
        outOfMemory = true;
      } catch (...) {
        // Any other class takes the general report path below.
      }
    }
    if (requiredFile) {
      result.Handled = true;
      if (ui.ShowError)
        ui.ShowError(GetProductName(),
                     Translate("The installation is incomplete.\r\nPlease run the setup again.") +
                         "\r\n" + message);
      // Set before the call. Should TerminateSecure return, the code goes on to the checks and the
      // report below, with Handled keeping ShowReport away.
      result.Terminate = true;
      TApplicationHelper::TerminateSecure();
    }
    if (pRequest.IsFreeze && FreezeReportsMasked()) {
      Debug("TExceptionLogUtils.ExceptionHandler: Freeze report has been masked.");
      result.Handled = true;
      return result;
    }
    if (ExceptionLogTurnedOff()) {
      Debug("TExceptionLogUtils.ExceptionHandler: Exceptionlog has been turned off.");
      result.Handled = true;
      return result;
    }

    Debug("TExceptionLogUtils.ExceptionHandler: calling \"GetBugReport(true)\"");
    // A stack in the request can show the place of the error; the one captured here shows how this
    // handler was reached and is the fallback.
    const std::vector<TStackFrame> stack =
        pRequest.Stack.empty() ? TCrashHandler::CaptureStack() : pRequest.Stack;
    result.ReportText = GetReportText(pRequest.Exception, stack, -1);

    // An outdated program shows the hint to update in place of the report dialog, yet the report
    // is still written. When the executable's date is unknown the check is skipped.
    if (const std::optional<int64_t> built = ExecutableDay();
        built && IsOutdated(*built, DaysSinceEpoch(std::chrono::system_clock::now()))) {
      result.Handled = true;
      if (ui.ShowError)
        ui.ShowError(GetProductName(),
                     Translate("Please accept our apologies, an error occurred.\r\nPlease "
                               "check if a newer version of the software is available."));
    }

    std::string fileText = fmt::format("==== Exception report, {} ====\n", LocalTimeText());
    fileText += FormatFields(BugReportFields());
    fileText += result.ReportText;
    fileText += "\r\n\r\n";
    // Both calls run before their results are combined; joined directly with &&, a failed file
    // would also skip the event log.
    const bool inFile = AppendToReportFile(fileText);
    const bool inLog = TWindowsEventLog::LogError(result.ReportText, 1, 0, GetProductName(), false);
    result.Written = inFile && inLog;

    if (!outOfMemory) {
      result.MailSubject = fmt::format("{} Error Log V{}{}- {}", GetProductName(),
                                       ProductInfo().Version().ToString(), " ", LocalTimeText());
      if (!result.Handled && ui.ShowReport)
        ui.ShowReport(result);
      return result;
    }

    const std::string memoryMessage = OutOfMemoryMessage();
    // Empty after an earlier omIgnore: no question is asked, but the report above was written all
    // the same.
    if (!memoryMessage.empty()) {
      if (TProcessState::NoGui()) {
        result.Terminate = true;
        TApplicationHelper::TerminateSecure();
      } else if (ui.AskOutOfMemory) {
        switch (ui.AskOutOfMemory(GetProductName(), memoryMessage)) {
        case TOutOfMemoryChoice::omAbort:
          // When the restart fails, Terminate stays false and the program goes on.
          if (TApplicationHelper::Restart(false, TApplicationHelper::GetCommandLineWithoutExe()))
            result.Terminate = true;
          break;
        case TOutOfMemoryChoice::omIgnore:
          SetOutOfMemoryMessage({});
          break;
        case TOutOfMemoryChoice::omRetry:
          break;
        }
      }
    }
    result.Handled = true;
  } catch (const std::exception& error) {
    Debug(fmt::format("TExceptionLogUtils.ExceptionHandler: failed: {}", error.what()));
  } catch (...) {
    Debug("TExceptionLogUtils.ExceptionHandler: failed");
  }
  return result;
}

void TExceptionLogUtils::SetSendConsent(TSendConsent pConsent) {
  std::lock_guard lock(State().Mutex);
  State().Consent = std::move(pConsent);
}

void TExceptionLogUtils::SetReportSender(TReportSender pSender) {
  std::lock_guard lock(State().Mutex);
  State().Sender = std::move(pSender);
}

bool TExceptionLogUtils::SendReportIfConsented(std::string_view pReport) {
  TSendConsent consent;
  TReportSender sender;
  {
    std::lock_guard lock(State().Mutex);
    consent = State().Consent;
    sender = State().Sender;
  }
  try {
    // The sender is checked before consent is asked, so nobody is asked about a report that could
    // not go out. Without a consent callback nothing is sent.
    if (!consent || !sender || !consent(pReport))
      return false;
    return sender(pReport);
  } catch (const std::exception& error) {
    Debug(fmt::format("TExceptionLogUtils.SendReportIfConsented: {}", error.what()));
    return false;
  }
}

// Clears settings and caches alone; TCrashHandler is not told, so an installed handler keeps the
// set-up it was given.
void TExceptionLogUtils::Reset() {
  TState& state = State();
  std::lock_guard lock(state.Mutex);
  state.ProductName.clear();
  state.BugReportFile.clear();
  state.OutOfMemoryMessage.clear();
  state.OutOfMemoryMessageSet = false;
  state.OutdatedAfterDays = kDefaultOutdatedAfterDays;
  state.Ui = {};
  state.Consent = nullptr;
  state.Sender = nullptr;
  state.ExceptionLogTurnedOff = false;
  state.FreezeReportsMasked = false;
}

} // namespace norvane
