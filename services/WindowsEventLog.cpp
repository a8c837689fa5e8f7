/*
 * Delivers event entries to syslog, or to a writer installed in its place, under a source name
 * that becomes the syslog identifier. TWindowsEventLog::LogError completes the text with the
 * version and an optional call stack, then passes it to one TVELLEventLog shared by the process;
 * WriteEntry turns the event type into a priority and hands the entry to whatever Writer()
 * returns. The shared log, the installed writer and the syslog connection have a lock each, which
 * LogError takes in that order. Calls that would read entries back end in an exception.
 */
#include "services/WindowsEventLog.h"

#include "foundation/Exceptions.h"
#include "foundation/Product.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemProcess.h"
#include "foundation/Version.h"
#include "platform/Diagnostics.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fmt/format.h>
#include <syslog.h>

namespace norvane {
namespace {

constexpr std::string_view kApplicationLog = "Application";

/// The system log. openlog keeps the identifier pointer, and other objects
/// may use other sources, so each entry opens and closes under one lock.
class TSyslogWriter : public IEventLogWriter {
public:
  bool Write(std::string_view pSource, int pPriority, std::string_view pText) override {
    std::lock_guard lock(fLock);
    // The copy adds the terminating zero that a view may lack, and it must live until closelog
    // because openlog does not copy the name.
    std::string ident(pSource);
    ::openlog(ident.c_str(), LOG_PID, LOG_USER);
    ::syslog(pPriority, "%.*s", int(pText.size()), pText.data());
    ::closelog();
    return true; // syslog reports no failure: a missing daemon drops the entry.
  }

private:
  std::mutex fLock;
};

std::mutex gWriterLock;
std::shared_ptr<IEventLogWriter> gWriter; // Guarded by gWriterLock; null: syslog.

std::shared_ptr<IEventLogWriter> Writer() {
  // One instance for the process, so that all syslog entries go through the same fLock; with one
  // writer per call, one entry's closelog could fall into another's openlog and syslog.
  static auto syslogWriter = std::make_shared<TSyslogWriter>();
  std::lock_guard lock(gWriterLock);
  // The caller gets its own reference, so a writer replaced during a Write stays alive until that
  // Write returns, and gWriterLock is not held meanwhile.
  return gWriter ? gWriter : syslogWriter;
}

std::string ProductTitle() {
  return ProductInfo().ProductName();
}

std::string SourceOrProductTitle(std::string_view pSource) {
  return pSource.empty() ? ProductTitle() : std::string(pSource);
}

// Being noreturn lets the reading methods with a result type end in this call without a return
// statement.
[[noreturn]] void RaiseReadingUnavailable(std::string_view pMethod) {
  throw EVellEventLogException(fmt::format(
      "Vell.WindowsEventLog.TVELLEventLog.{}: reading the event log is not available on this "
      "system (syslog keeps no readable record list)",
      pMethod));
}

/// The calling stack from frame pStart, at most pCount lines, names
/// demangled where the symbol table has them.
std::string CallStack(int pStart, int pCount) {
  void* frames[128];
  int count = ::backtrace(frames, 128);
  char** symbols = ::backtrace_symbols(frames, count);
  std::string text;
  // Frame 0 is the function that called backtrace, so LogError's CallStack(1, 51) lists frames 1
  // to 51 at most. A null symbols (no memory for the names) skips the loop and gives an empty
  // text.
  for (int i = pStart; symbols && i < count && i < pStart + pCount; ++i) {
    std::string line = symbols[i];
    // "file(mangled+0x12) [0x...]": the mangled part becomes readable.
    size_t open = line.find('('), plus = line.find('+', open);
    // A frame without a symbol name, "app(+0x12)", has the plus right after the parenthesis and
    // stays as it is.
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      // For "app(_Z3foov+0x12)" open is 3 and plus is 11, so 7 characters from position 4 are
      // taken and the line becomes "app(foo()+0x12)". Names that do not demangle, such as those of
      // C functions, are kept.
      std::string mangled = line.substr(open + 1, plus - open - 1);
      int status = 0;
      char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
      if (status == 0 && demangled)
        line.replace(open + 1, mangled.size(), demangled);
      std::free(demangled);
    }
    if (!text.empty())
      text += "\r\n";
    text += line;
  }
  // backtrace_symbols allocates one block for the array and its strings, so this single free
  // releases all of them.
  std::free(symbols);
  return text;
}

struct TSharedLog {
  std::mutex Lock;
  std::unique_ptr<TVELLEventLog> Log; // Guarded by Lock.
  std::string LogName;                // Empty: "Application".
};

// The local static is built on the first call, under the language's guarantee for concurrent
// callers, so the lock exists before anyone takes it.
TSharedLog& Shared() {
  static TSharedLog shared;
  return shared;
}

} // namespace

std::string_view EnumIdentifier(TEventLogType pType) {
  switch (pType) {
  case TEventLogType::Error:
    return "Error";
  case TEventLogType::Warning:
    return "Warning";
  case TEventLogType::Information:
    return "Information";
  case TEventLogType::SuccessAudit:
    return "SuccessAudit";
  case TEventLogType::FailureAudit:
    return "FailureAudit";
  }
  return {};
}

int SyslogPriority(int32_t pEventType) noexcept {
  // The enumeration has a fixed underlying type, so any int32_t may be cast to it; a value such as
  // 3 matches no case and ends as LOG_INFO.
  switch (TEventLogType(pEventType)) {
  case TEventLogType::Error:
    return LOG_ERR;
  case TEventLogType::Warning:
  case TEventLogType::FailureAudit:
    return LOG_WARNING;
  case TEventLogType::SuccessAudit:
    return LOG_NOTICE;
  case TEventLogType::Information:
    break;
  }
  return LOG_INFO;
}

void SetEventLogWriter(std::shared_ptr<IEventLogWriter> pWriter) {
  // Assigning may destroy the previous writer while this lock is held, so a writer's destructor
  // must not log an event or install another writer.
  std::lock_guard lock(gWriterLock);
  gWriter = std::move(pWriter);
}

// Copies the record field by field, except that only the low 16 bits of the event ID are kept:
// 0x40000007 becomes 7.
TEventLogEntry::TEventLogEntry(const TVELLEventRecord& pRecord)
    : fRecordNumber(pRecord.RecordNumber), fDateTime(pRecord.DateTime),
      fEventType(pRecord.EventType), fCategory(pRecord.Category), fSource(pRecord.Source),
      fComputer(pRecord.Computer), fEventID(pRecord.EventID & 0xFFFF), fUserName(pRecord.UserName),
      fMessageText(pRecord.MessageText), fBinData(pRecord.BinData) {}

// ---------------------------------------------------------------------------
// TVELLEventLog

TVELLEventLog::TVELLEventLog(std::string_view pLogName, std::string_view pSource)
    : fLogName(pLogName.empty() ? std::string(kApplicationLog) : std::string(pLogName)) {
  // pSource is tested as passed, before the product title replaces an empty one: an unknown log
  // name without a source raises, while "Application" without a source gets the title.
  if (!Exists(fLogName))
    CreateEventLog(fLogName, pSource);
  fEventSourceName = SourceOrProductTitle(pSource);
}

TVELLEventLog::~TVELLEventLog() = default;

bool TVELLEventLog::Exists(std::string_view pLogName) {
  return pLogName.empty() || SameText(pLogName, kApplicationLog);
}

void TVELLEventLog::CreateEventLog(std::string_view /*pLogName*/, std::string_view pSource) {
  if (pSource.empty())
    throw EVellEventLogException(
        "Vell.WindowsEventLog: TEventLog.CreateEventLog: Source has to be set");
}

bool TVELLEventLog::Delete(std::string_view pLogName, std::string_view pSource, bool pDelLog) {
  if (pLogName.empty())
    throw EVellEventLogException("Vell.WindowsEventLog: TEventLog.Delete: LogName must be set");
  if (!pDelLog && pSource.empty())
    throw EVellEventLogException("Vell.WindowsEventLog: TEventLog.Delete: Source must be set");
  return false;
}

void TVELLEventLog::SetEventSourceName(std::string_view pValue) {
  fEventSourceName = SourceOrProductTitle(pValue);
}

// The typed Write methods and LogError all end here. Category and event ID are accepted but do not
// appear in the entry.
bool TVELLEventLog::WriteEntry(std::string_view pMessage, int32_t pEventType,
                               std::string_view pRawData, uint16_t /*pCategory*/,
                               int16_t /*pEventID*/) {
  // Thrown outside the try block below, so the caller sees it, whereas a failure of the writer
  // only yields false.
  if (pMessage.empty())
    throw EArgumentException("The event log message must not be empty");
  // The product title may have been empty when the source was set, so it is asked for again;
  // without any identifier nothing is written.
  if (fEventSourceName.empty())
    fEventSourceName = ProductTitle();
  if (fEventSourceName.empty())
    return false;
  std::string text(pMessage);
  if (!pRawData.empty())
    text += "\n" + std::string(pRawData);
  bool written = false;
  // An exception from the writer counts as an entry not written, the same as a false result.
  try {
    written = Writer()->Write(fEventSourceName, SyslogPriority(pEventType), text);
  } catch (...) {
    written = false;
  }
  if (!written)
    WriteMessage("Could not Create Event", TMessageLevel::mlDebug);
  return written;
}

// This method and the four after it only fix the event type; WriteEntry's exception for an empty
// message and its result pass through unchanged.
bool TVELLEventLog::WriteInformation(std::string_view pMessage, std::string_view pRawData,
                                     uint16_t pCategory, int16_t pEventID) {
  return WriteEntry(pMessage, int32_t(TEventLogType::Information), pRawData, pCategory, pEventID);
}

bool TVELLEventLog::WriteError(std::string_view pMessage, std::string_view pRawData,
                               uint16_t pCategory, int16_t pEventID) {
  return WriteEntry(pMessage, int32_t(TEventLogType::Error), pRawData, pCategory, pEventID);
}

bool TVELLEventLog::WriteWarning(std::string_view pMessage, std::string_view pRawData,
                                 uint16_t pCategory, int16_t pEventID) {
  return WriteEntry(pMessage, int32_t(TEventLogType::Warning), pRawData, pCategory, pEventID);
}

bool TVELLEventLog::WriteFailureAudit(std::string_view pMessage, std::string_view pRawData,
                                      uint16_t pCategory, int16_t pEventID) {
  return WriteEntry(pMessage, int32_t(TEventLogType::FailureAudit), pRawData, pCategory, pEventID);
}

bool TVELLEventLog::WriteSuccessAudit(std::string_view pMessage, std::string_view pRawData,
                                      uint16_t pCategory, int16_t pEventID) {
  return WriteEntry(pMessage, int32_t(TEventLogType::SuccessAudit), pRawData, pCategory, pEventID);
}

uint32_t TVELLEventLog::Entries() const {
  RaiseReadingUnavailable("Entries");
}

uint32_t TVELLEventLog::OldestEntry() const {
  RaiseReadingUnavailable("OldestEntry");
}

uint32_t TVELLEventLog::NewestEntry() const {
  RaiseReadingUnavailable("NewestEntry");
}

std::vector<std::unique_ptr<TEventLogEntry>> TVELLEventLog::ReadLogEntries(uint32_t /*pPosition*/,
                                                                           uint32_t pCount) const {
  // Checked first, so a zero count is reported as a wrong argument and not as unavailable reading.
  if (pCount == 0)
    throw EInvalidArgumentValue("pCount", std::to_string(pCount), "Count cannot be less than 1");
  RaiseReadingUnavailable("ReadLogEntries");
}

// ---------------------------------------------------------------------------
// TWindowsEventLog

bool TWindowsEventLog::LogError(std::string_view pErrorText, int32_t pEventType, int32_t pEventID,
                                std::string_view pEventSource, bool pLogCallStack) {
  try {
    std::string source(pEventSource);
    if (source.empty())
      source = TProductInfo::ExceptionReportProductName();
    if (source.empty())
      source = ProductTitle();
    std::string text(Trim(pErrorText));
    if (pLogCallStack)
      text += "\r\n\r\nCall Stack: " + CallStack(1, 51);
    // This line is appended in every case, so WriteEntry never gets an empty message from here,
    // even when pErrorText is blank.
    text += fmt::format("\r\n(Version: {})", TVersion::ProgramVersionText());

    TSharedLog& shared = Shared();
    // Taken after the text is complete, so collecting the stack blocks no other thread. It is held
    // through WriteEntry and is not recursive: an installed writer must not call LogError or
    // CurrentSourceName from Write.
    std::lock_guard lock(shared.Lock);
    // A different source gets a new log object. SameText ignores case, so after "Backup" the
    // source "backup" keeps the object and its first spelling.
    if (shared.Log && !SameText(shared.Log->EventSourceName(), source))
      shared.Log.reset();
    if (!shared.Log) {
      shared.Log = std::make_unique<TVELLEventLog>(
          shared.LogName.empty() ? kApplicationLog : std::string_view(shared.LogName),
          ProductTitle());
      shared.Log->SetEventSourceName(source);
    }
    return shared.Log->WriteEntry(text, pEventType, {}, 0, int16_t(pEventID));
  } catch (...) {
    WriteMessage("TWindowsEventLog.LogError: " + DescribeException(std::current_exception()),
                 TMessageLevel::mlDebug);
    return false;
  }
}

void TWindowsEventLog::InstallRegisterEventLog(std::string_view /*pEventSourceName*/) {
  // Syslog identifiers need no registration.
  WriteMessage(fmt::format("Event source for {} has been registered successfully during "
                           "installation.",
                           TProcessState::ApplicationTitle()),
               TMessageLevel::mlDebug);
}

// "a; b;" gives journalctl --no-pager -t a -t b: names are trimmed, and blank parts add no filter.
std::vector<std::string> TWindowsEventLog::EventViewerCommand(std::string_view pSource) {
  std::vector<std::string> command{"journalctl", "--no-pager"};
  while (!pSource.empty()) {
    size_t end = pSource.find(';');
    std::string_view name = Trim(pSource.substr(0, end));
    if (!name.empty()) {
      command.push_back("-t");
      command.emplace_back(name);
    }
    if (end == std::string_view::npos)
      break;
    // Drops the name with its semicolon; after a trailing semicolon the view is empty and the loop
    // ends.
    pSource.remove_prefix(end + 1);
  }
  return command;
}

bool TWindowsEventLog::StartEventLog(std::string_view pSource) {
  std::vector<std::string> command = EventViewerCommand(pSource);
  std::string parameters;
  // Starts at 1 because command[0] is the program, which is passed separately. Each argument gets
  // its own quotes, so the source My App becomes "My App".
  for (size_t i = 1; i < command.size(); ++i) {
    if (!parameters.empty())
      parameters += ' ';
    parameters += '"' + command[i] + '"';
  }
  try {
    return TProcess::Start(command[0], parameters, false, {}, false, {});
  } catch (...) {
    WriteMessage("TWindowsEventLog.StartEventLog: " + DescribeException(std::current_exception()),
                 TMessageLevel::mlDebug);
    return false;
  }
}

bool TWindowsEventLog::StartEventLogForCurrentApplication() {
  std::string name = TProductInfo::ExceptionReportProductName();
  // The same fallback as LogError uses for an empty source, so the viewer filters on the
  // identifier those entries carry.
  return StartEventLog(name.empty() ? ProductTitle() : name);
}

std::string TWindowsEventLog::CurrentSourceName() {
  TSharedLog& shared = Shared();
  std::lock_guard lock(shared.Lock);
  // Returns a copy made under the lock, since LogError on another thread may replace the log
  // object that owns the name.
  return shared.Log ? shared.Log->EventSourceName() : std::string();
}

} // namespace norvane
