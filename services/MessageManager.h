// The message manager: the one dispatch point for log messages. Code anywhere
// writes a text with a level (and optionally an exception and a category);
// the manager hands it to every registered handler (services/MessageHandlers.h).
// InstallMessageSink() routes the lower layers' diagnostics hook
// (platform/Diagnostics.h) through it.
#pragma once

#include "platform/Diagnostics.h"
#include "platform/Guid.h"
#include "services/MessageHandlers.h"

#include <atomic>
#include <exception>
#include <fmt/args.h>
#include <fmt/printf.h>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The arguments of the printf-style format overloads ("%s", "%d", "%5.2f"
/// ...). Texts are copied, so the arguments may outlive their sources.
class TMessageArguments {
public:
  template <typename... T> explicit TMessageArguments(const T&... pArguments) {
    (Add(pArguments), ...);
  }
  /// pFormat filled with the arguments. EConvertError when format and
  /// arguments do not match (a missing argument, a wrong conversion).
  std::string Format(std::string_view pFormat) const;

private:
  template <typename T> void Add(const T& pArgument) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>)
      fStore.push_back(std::string(std::string_view(pArgument)));
    else
      fStore.push_back(pArgument);
  }
  fmt::dynamic_format_arg_store<fmt::printf_context> fStore;
};

/// The handler list and the dispatch. Thread-safe.
class IMessageManager {
public:
  static constexpr TGuid IID{"{50DA7E35-9952-45A2-8449-92588EDC3244}"};
  virtual ~IMessageManager() = default;
  virtual void ClearHandlers() = 0;
  /// Removes the first registration of the handler; an absent one is ignored.
  virtual void DeregisterHandler(const std::shared_ptr<IMessageHandler>& pLogger) = 0;
  /// Appends the handler (a handler registered twice writes twice).
  virtual void EnregisterHandler(std::shared_ptr<IMessageHandler> pLogger) = 0;
  virtual void OverwriteHandlersCategories(const TMessageCategories& pCategories) = 0;
  virtual void OverwriteHandlersMessageLevel(TMessageLevel pMessageLevel) = 0;
  /// Hands the message to every handler in registration order; each filters
  /// by itself. A handler that raises ends the dispatch of that message and
  /// the exception reaches the caller.
  virtual void WriteToHandlers(std::string_view pMessage, std::string_view pExceptionText,
                               TMessageLevel pMessageLevel, std::string_view pCategory) = 0;
};

/// The manager and its static entry points. Dispatch is serialised: a
/// message reaches all handlers before the next one starts. A handler may
/// itself write or (de)register from within its Write on the same thread.
/// Thread-safe.
class TMessageManager : public IMessageManager {
public:
  /// The process-wide instance, created on first use and kept to the very
  /// end of the process, so late writers never find it gone.
  static std::shared_ptr<IMessageManager> GetInstance();

  static void Enregister(std::shared_ptr<IMessageHandler> pLogger);
  static void Deregister(const std::shared_ptr<IMessageHandler>& pLogger);
  static void Clear();
  static void OverwriteCategories(const TMessageCategories& pCategories);
  static void OverwriteMessageLevel(TMessageLevel pMessageLevel);

  /// The text at the level, without exception text. Callers without a
  /// category pass an empty one.
  static void Write(std::string_view pMessage, TMessageLevel pMessageLevel,
                    std::string_view pCategory = {});
  /// At mlDebug with ExceptionToText of the exception; an empty message is
  /// replaced by the exception's own message.
  static void Write(std::string_view pMessage, const std::exception& pException,
                    std::string_view pCategory = {});

  /// pFormat filled with the arguments, at the level. EConvertError when
  /// they do not match, before anything is written.
  static void Write(std::string_view pFormat, const TMessageArguments& pParameters,
                    TMessageLevel pMessageLevel, std::string_view pCategory = {});
  /// The formatted text at mlDebug with ExceptionToText of the exception.
  static void Write(std::string_view pFormat, const TMessageArguments& pParameters,
                    const std::exception& pException, std::string_view pCategory = {});

  /// "<class>: <message>" of the exception.
  static std::string ExceptionToText(const std::exception& pException);

  // IMessageManager
  void ClearHandlers() override;
  void DeregisterHandler(const std::shared_ptr<IMessageHandler>& pLogger) override;
  void EnregisterHandler(std::shared_ptr<IMessageHandler> pLogger) override;
  void OverwriteHandlersCategories(const TMessageCategories& pCategories) override;
  void OverwriteHandlersMessageLevel(TMessageLevel pMessageLevel) override;
  void WriteToHandlers(std::string_view pMessage, std::string_view pExceptionText,
                       TMessageLevel pMessageLevel, std::string_view pCategory) override;

private:
  std::vector<std::shared_ptr<IMessageHandler>> Snapshot();

  // Re-entrant, so that a handler that writes a message while it writes one
  // does not lock itself out.
  std::recursive_mutex fWriteLock;
  std::vector<std::shared_ptr<IMessageHandler>> fHandlers; // Guarded by fWriteLock.
  // Mirrors fHandlers.size(): lets Write skip the lock when nobody listens.
  std::atomic<size_t> fHandlerCount{0};
};

/// The manager's entry points with the program's richer exception texts
/// (with the details of .NET failures) and one operation per level.
/// Thread-safe.
class TCommonMessageManager {
public:
  static void WriteDebug(std::string_view pMessage, std::string_view pCategory = {});
  static void WriteDetail(std::string_view pMessage, std::string_view pCategory = {});
  static void WriteInformation(std::string_view pMessage, std::string_view pCategory = {});
  static void WriteWarning(std::string_view pMessage, std::string_view pCategory = {});
  static void WriteError(std::string_view pMessage, std::string_view pCategory = {});

  /// pFormat filled with the arguments (EConvertError when they do not
  /// match, before anything is written).
  static void WriteDebug(std::string_view pFormat, const TMessageArguments& pParameters,
                         std::string_view pCategory = {});
  static void WriteDetail(std::string_view pFormat, const TMessageArguments& pParameters,
                          std::string_view pCategory = {});
  static void WriteInformation(std::string_view pFormat, const TMessageArguments& pParameters,
                               std::string_view pCategory = {});
  static void WriteWarning(std::string_view pFormat, const TMessageArguments& pParameters,
                           std::string_view pCategory = {});
  static void WriteError(std::string_view pFormat, const TMessageArguments& pParameters,
                         std::string_view pCategory = {});
  /// The formatted text at the level (mlDebug for Write), with
  /// ExceptionToText.
  static void WriteDebug(std::string_view pFormat, const TMessageArguments& pParameters,
                         const std::exception& pException, std::string_view pCategory = {});
  static void WriteError(std::string_view pFormat, const TMessageArguments& pParameters,
                         const std::exception& pException, std::string_view pCategory = {});
  static void Write(std::string_view pFormat, const TMessageArguments& pParameters,
                    const std::exception& pException, std::string_view pCategory = {});

  /// The exception's message at the level, with ExceptionToText.
  static void WriteDebug(const std::exception& pException, std::string_view pCategory = {});
  static void WriteError(const std::exception& pException, std::string_view pCategory = {});
  /// pMessage (the exception's message when pMessage is empty) at the level,
  /// with ExceptionToText.
  static void WriteDebug(std::string_view pMessage, const std::exception& pException,
                         std::string_view pCategory = {});
  static void WriteError(std::string_view pMessage, const std::exception& pException,
                         std::string_view pCategory = {});
  /// The same for a caught exception held as a pointer (null: the message
  /// alone).
  static void WriteError(std::string_view pMessage, std::exception_ptr pException,
                         std::string_view pCategory = {});

  /// The exception's message at mlDebug, with ExceptionToText.
  static void Write(const std::exception& pException, std::string_view pCategory = {});
  /// pMessage unchanged, also when empty (the line then shows the exception
  /// text alone), at mlDebug, with ExceptionToText.
  static void Write(std::string_view pMessage, const std::exception& pException,
                    std::string_view pCategory = {});

  /// "<class>: <message>", for EDotNetException followed by its details.
  static std::string ExceptionToText(const std::exception& pException);
};

/// Routes the lower layers' diagnostics (platform/Diagnostics.h) through the
/// message manager and the debug log. The program calls it once at start-up.
/// Thread-safe.
void InstallMessageSink();

/// The sink InstallMessageSink installs: messages go to the message manager,
/// caught exceptions to its error log, debug lines to TDebug.
class TMessageSink : public IMessageSink {
public:
  void Write(std::string_view pMessage, TMessageLevel pLevel, std::string_view pCategory) override;
  /// Writes the context (or the exception's message) at mlError with the
  /// exception text.
  void HandleException(std::exception_ptr pException, std::string_view pContext) override;
  bool DebugLogActive() const override;
  void DebugLog(std::string_view pText, int pIndentChange) override;
};

} // namespace norvane
