// Where the lowest layers send their log lines and the exceptions they catch.
//
// Threads, containers and foundation routines run below the message
// framework (services/), so they write through this small hook; the message
// framework installs itself as the sink at start-up, tests install their own.
// Without a sink, errors go to standard error and everything else is dropped.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace norvane {

/// The levels of the message framework, from "nothing" to "everything".
enum class TMessageLevel { mlSilent, mlError, mlWarning, mlInformation, mlDetail, mlDebug };

inline std::string_view EnumTypeName(TMessageLevel) { return "TMessageLevel"; }
/// "mlError" for mlError; empty outside the enumeration.
std::string_view EnumIdentifier(TMessageLevel pLevel);

/// Receives what the lower layers report. Implementations are thread-safe:
/// every thread of the program may call them at once.
class IMessageSink {
public:
  virtual ~IMessageSink() = default;
  /// One message at a level, with an optional category.
  virtual void Write(std::string_view pMessage, TMessageLevel pLevel,
                     std::string_view pCategory) = 0;
  /// An exception that a worker, a callback or an observer raised and that
  /// its caller goes on after (the application's exception handler).
  virtual void HandleException(std::exception_ptr pException, std::string_view pContext) = 0;
  /// Whether the debug log is written (switch DEBUGLOG or DEBUGMODE).
  virtual bool DebugLogActive() const = 0;
  /// One line of the debug log, with the indentation rule of the debug log.
  virtual void DebugLog(std::string_view pText, int pIndentChange) = 0;
};

/// Installs the sink (nullptr restores the default). Thread-safe.
void SetMessageSink(std::shared_ptr<IMessageSink> pSink);
std::shared_ptr<IMessageSink> GetMessageSink();

/// Writes through the installed sink. Thread-safe; never raises.
void WriteMessage(std::string_view pMessage, TMessageLevel pLevel = TMessageLevel::mlDebug,
                  std::string_view pCategory = {}) noexcept;

/// Hands a caught exception to the application's exception handler.
/// Thread-safe; never raises.
void HandleApplicationException(std::exception_ptr pException,
                                std::string_view pContext = {}) noexcept;

/// True while the debug log is written.
bool DebugLogActive() noexcept;

/// Writes to the debug log when it is active. Never raises.
void DebugLog(std::string_view pText, int pIndentChange = 0) noexcept;

/// The text of an exception for a log line: class name and message.
std::string DescribeException(std::exception_ptr pException);

} // namespace norvane
