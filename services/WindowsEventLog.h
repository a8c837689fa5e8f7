// The system log for errors an administrator must find after the fact
// (unhandled exceptions, unreadable settings, errors of runs without user
// interface). On Linux this is syslog (the journal): entries carry the event
// source as their identifier and the event type as their priority. Reading
// entries back is not offered by syslog and reports that it is unavailable.
#pragma once

#include "foundation/DateUtils.h"
#include "platform/Exceptions.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// A failure of the event log: a position outside the log, reading that the
/// system does not offer, a missing log or source name.
NORVANE_DECLARE_EXCEPTION(EVellEventLogException, Exception);

/// The event types (values of the Windows event log, which callers pass on).
enum class TEventLogType : int32_t {
  Error = 1,
  Warning = 2,
  Information = 4,
  SuccessAudit = 8,
  FailureAudit = 16,
};
inline std::string_view EnumTypeName(TEventLogType) {
  return "TEventLogType";
}
/// "Error" for TEventLogType::Error; empty outside the enumeration.
std::string_view EnumIdentifier(TEventLogType pType);

/// The syslog priority of an event type: error LOG_ERR, warning and failure
/// audit LOG_WARNING, success audit LOG_NOTICE, information (and any
/// other value) LOG_INFO.
int SyslogPriority(int32_t pEventType) noexcept;

/// The transfer form of one entry read back.
struct TVELLEventRecord {
  uint32_t RecordNumber = 0;
  TDateTime DateTime = 0;
  int32_t EventType = 0;
  uint32_t Category = 0;
  std::string Source;
  std::string Computer;
  uint32_t EventID = 0;
  std::string UserName;
  std::string MessageText;
  std::string BinData;
};

/// One entry read back from a log.
class TEventLogEntry {
public:
  explicit TEventLogEntry(const TVELLEventRecord& pRecord);
  uint32_t fRecordNumber;
  TDateTime fDateTime;
  int32_t fEventType;
  uint32_t fCategory;
  std::string fSource;
  std::string fComputer;
  uint32_t fEventID;
  std::string fUserName;
  std::string fMessageText;
  std::string fBinData;
};

/// Where entries go: the system log by default; tests install their own to
/// see what is written. Implementations are thread-safe.
class IEventLogWriter {
public:
  virtual ~IEventLogWriter() = default;
  /// Writes one entry under pSource (the identifier) with the syslog
  /// priority; false when it could not be written.
  virtual bool Write(std::string_view pSource, int pPriority, std::string_view pText) = 0;
};

/// Installs the writer (nullptr restores syslog). Thread-safe.
void SetEventLogWriter(std::shared_ptr<IEventLogWriter> pWriter);

/// One log with its event source. Not meant for concurrent use of one
/// object; several objects may write at once.
class TVELLEventLog {
public:
  /// An empty source is the product title. Raises EVellEventLogException
  /// when the log does not exist and pSource is empty.
  TVELLEventLog(std::string_view pLogName, std::string_view pSource);
  ~TVELLEventLog();
  TVELLEventLog(const TVELLEventLog&) = delete;
  TVELLEventLog& operator=(const TVELLEventLog&) = delete;

  /// True for the one log syslog has, "Application" (any case, also empty).
  static bool Exists(std::string_view pLogName);
  /// Syslog needs no log to be created; an empty source raises
  /// EVellEventLogException "Vell.WindowsEventLog: TEventLog.CreateEventLog:
  /// Source has to be set".
  static void CreateEventLog(std::string_view pLogName, std::string_view pSource);
  /// Raises EVellEventLogException for an empty log name ("... LogName must
  /// be set") and for an empty source with pDelLog false ("... Source must
  /// be set"); otherwise false: syslog keeps no registration to delete.
  static bool Delete(std::string_view pLogName, std::string_view pSource, bool pDelLog);

  /// The source the entries are written under.
  const std::string& EventSourceName() const noexcept { return fEventSourceName; }
  /// Changes the source (empty: the product title).
  void SetEventSourceName(std::string_view pValue);

  /// Writes one entry; raw data, when given, follows the message on its
  /// own line. Raises EArgumentException "The event log message must not be
  /// empty" for an empty message; false when it could not be written
  /// ("Could not Create Event" at the debug level).
  bool WriteEntry(std::string_view pMessage, int32_t pEventType, std::string_view pRawData = {},
                  uint16_t pCategory = 0, int16_t pEventID = 0);
  bool WriteInformation(std::string_view pMessage, std::string_view pRawData = {},
                        uint16_t pCategory = 0, int16_t pEventID = 0);
  bool WriteError(std::string_view pMessage, std::string_view pRawData = {}, uint16_t pCategory = 0,
                  int16_t pEventID = 0);
  bool WriteWarning(std::string_view pMessage, std::string_view pRawData = {},
                    uint16_t pCategory = 0, int16_t pEventID = 0);
  bool WriteFailureAudit(std::string_view pMessage, std::string_view pRawData = {},
                         uint16_t pCategory = 0, int16_t pEventID = 0);
  bool WriteSuccessAudit(std::string_view pMessage, std::string_view pRawData = {},
                         uint16_t pCategory = 0, int16_t pEventID = 0);

  /// Syslog offers no reading back: these raise EVellEventLogException
  /// saying that reading the log is unavailable.
  uint32_t Entries() const;
  uint32_t OldestEntry() const;
  uint32_t NewestEntry() const;
  /// pCount 0 raises EInvalidArgumentValue for "pCount" ("Count cannot be
  /// less than 1"); otherwise EVellEventLogException (reading unavailable).
  std::vector<std::unique_ptr<TEventLogEntry>> ReadLogEntries(uint32_t pPosition,
                                                              uint32_t pCount) const;

private:
  std::string fLogName;
  std::string fEventSourceName;
};

/// The program's entry point to the event log. Thread-safe: one lock
/// serialises the shared log object.
class TWindowsEventLog {
public:
  /// Writes pErrorText (trimmed; with pLogCallStack "\r\n\r\nCall Stack: "
  /// and the calling stack; then "\r\n(Version: <program version>)") to the
  /// "Application" log under pEventSource (empty: the exception reports'
  /// product name, else the product name). True when it was written; never
  /// raises.
  static bool LogError(std::string_view pErrorText, int32_t pEventType = 1, int32_t pEventID = 0,
                       std::string_view pEventSource = {}, bool pLogCallStack = false);
  /// Registers the source (nothing to do for syslog) and writes "Event
  /// source for %s has been registered successfully during installation."
  /// with the application title at the debug level.
  static void InstallRegisterEventLog(std::string_view pEventSourceName);
  /// The command that shows the program's entries (journalctl filtered to
  /// the ";"-separated identifiers of pSource, all when empty).
  static std::vector<std::string> EventViewerCommand(std::string_view pSource);
  /// Starts EventViewerCommand's program; false when it could not start.
  static bool StartEventLog(std::string_view pSource);
  static bool StartEventLogForCurrentApplication();
  /// The source name the shared log object writes under now; empty before
  /// the first LogError.
  static std::string CurrentSourceName();
};

} // namespace norvane
