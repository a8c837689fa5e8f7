/*
 * Turns every log call into one message, made of text, exception text, level and category, and
 * hands it to the registered handlers. The static entry points format arguments or describe an
 * exception first. Then they end up, through the single instance, in WriteToHandlers, which calls
 * the handlers one after another under a recursive lock. Handler list and counter change together
 * under that lock, while the counter alone is read without it. TCommonMessageManager adds fixed
 * levels and longer exception texts on top, and the sink at the end feeds diagnostics from the
 * lower layers into the same path once InstallMessageSink has run.
 */
#include "services/MessageManager.h"

#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "services/Debug.h"
#include "services/ExceptionReport.h"

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace norvane {
namespace {

// The program's own exceptions answer through Message(); what() serves only the foreign ones.
std::string MessageOf(const std::exception& pException) {
  if (auto own = dynamic_cast<const Exception*>(&pException))
    return own->Message();
  return pException.what();
}

/// The class name of an exception: the program's own name, else the
/// demangled C++ type ("std::out_of_range").
std::string ClassNameOf(const std::exception& pException) {
  if (auto own = dynamic_cast<const Exception*>(&pException))
    return own->ClassName();
  // std::exception is polymorphic, so typeid yields the type of the object actually thrown, not of
  // the reference.
  const char* mangled = typeid(pException).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // If demangling fails, the raw name is used, so the result is still usable. The text is copied
  // into the string before the buffer is released below.
  std::string name = status == 0 && demangled ? demangled : mangled;
  // __cxa_demangle allocates with malloc, so the buffer belongs to free, not delete. On failure
  // the pointer is null, which free accepts.
  std::free(demangled);
  return name;
}

// Shared by the exception overloads that replace an empty message with the exception's own. It
// calls the dispatch directly because the plain Write overloads either carry no exception text or
// build the shorter one.
void WriteWithException(std::string_view pMessage, const std::exception& pException,
                        TMessageLevel pLevel, std::string_view pCategory) {
  std::string message = pMessage.empty() ? MessageOf(pException) : std::string(pMessage);
  TMessageManager::GetInstance()->WriteToHandlers(
      message, TCommonMessageManager::ExceptionToText(pException), pLevel, pCategory);
}

} // namespace

// The format is passed with its length, so it needs no terminating zero. Errors from fmt become
// EConvertError, which quotes the format: "%s %s" with a single argument ends up there.
std::string TMessageArguments::Format(std::string_view pFormat) const {
  try {
    return fmt::vsprintf(fmt::string_view(pFormat.data(), pFormat.size()),
                         fmt::basic_format_args<fmt::printf_context>(fStore));
  } catch (const fmt::format_error& e) {
    throw EConvertError("Format '" + std::string(pFormat) +
                        "' invalid or incompatible with argument: " + e.what());
  }
}

// ---------------------------------------------------------------------------
// TMessageManager

std::shared_ptr<IMessageManager> TMessageManager::GetInstance() {
  // Never destroyed: messages written by destructors of other static objects
  // at process end still find it.
  static auto* instance = new std::shared_ptr<IMessageManager>(std::make_shared<TMessageManager>());
  // Callers get their own shared pointer to the one manager. The language makes the initialisation
  // above run once, even when several threads arrive together.
  return *instance;
}

void TMessageManager::Enregister(std::shared_ptr<IMessageHandler> pLogger) {
  GetInstance()->EnregisterHandler(std::move(pLogger));
}

void TMessageManager::Deregister(const std::shared_ptr<IMessageHandler>& pLogger) {
  GetInstance()->DeregisterHandler(pLogger);
}

void TMessageManager::Clear() {
  GetInstance()->ClearHandlers();
}

void TMessageManager::OverwriteCategories(const TMessageCategories& pCategories) {
  GetInstance()->OverwriteHandlersCategories(pCategories);
}

void TMessageManager::OverwriteMessageLevel(TMessageLevel pMessageLevel) {
  GetInstance()->OverwriteHandlersMessageLevel(pMessageLevel);
}

void TMessageManager::Write(std::string_view pMessage, TMessageLevel pMessageLevel,
                            std::string_view pCategory) {
  GetInstance()->WriteToHandlers(pMessage, {}, pMessageLevel, pCategory);
}

void TMessageManager::Write(std::string_view pMessage, const std::exception& pException,
                            std::string_view pCategory) {
  // An owned string, because MessageOf returns a temporary that a view would not keep alive during
  // the dispatch.
  std::string message = pMessage.empty() ? MessageOf(pException) : std::string(pMessage);
  GetInstance()->WriteToHandlers(message, ExceptionToText(pException), TMessageLevel::mlDebug,
                                 pCategory);
}

void TMessageManager::Write(std::string_view pFormat, const TMessageArguments& pParameters,
                            TMessageLevel pMessageLevel, std::string_view pCategory) {
  // The formatted temporary lives until the call returns, so the view passed on stays valid.
  // Formatting comes first, so a mismatch raises even when no handler is registered.
  Write(pParameters.Format(pFormat), pMessageLevel, pCategory);
}

void TMessageManager::Write(std::string_view pFormat, const TMessageArguments& pParameters,
                            const std::exception& pException, std::string_view pCategory) {
  // Unlike the overload without arguments, a formatted text that turns out empty stays empty and
  // is not replaced by the exception's message.
  GetInstance()->WriteToHandlers(pParameters.Format(pFormat), ExceptionToText(pException),
                                 TMessageLevel::mlDebug, pCategory);
}

// std::out_of_range("index 7") gives "std::out_of_range: index 7". No stack is added here;
// TCommonMessageManager does that.
std::string TMessageManager::ExceptionToText(const std::exception& pException) {
  return ClassNameOf(pException) + ": " + MessageOf(pException);
}

void TMessageManager::ClearHandlers() {
  std::lock_guard lock(fWriteLock);
  fHandlers.clear();
  // Stored while the lock is still held, so that list and counter cannot drift apart between two
  // writers. A dispatch already running on this thread goes on with its own copy of the list.
  fHandlerCount.store(0);
}

void TMessageManager::DeregisterHandler(const std::shared_ptr<IMessageHandler>& pLogger) {
  std::lock_guard lock(fWriteLock);
  // Compares pointers, not handler contents. After two registrations of one handler, one call
  // leaves the other in place.
  auto found = std::find(fHandlers.begin(), fHandlers.end(), pLogger);
  if (found != fHandlers.end())
    fHandlers.erase(found);
  fHandlerCount.store(fHandlers.size());
}

void TMessageManager::EnregisterHandler(std::shared_ptr<IMessageHandler> pLogger) {
  // Checked before anything changes. It keeps null out of the list, which is why the loops over
  // handlers call them without testing.
  if (!pLogger)
    throw EArgumentNilException("pLogger");
  std::lock_guard lock(fWriteLock);
  fHandlers.push_back(std::move(pLogger));
  fHandlerCount.store(fHandlers.size());
}

void TMessageManager::OverwriteHandlersCategories(const TMessageCategories& pCategories) {
  // The handlers guard their own settings, so this runs on any thread.
  for (const auto& handler : Snapshot())
    handler->SetCategories(pCategories);
}

void TMessageManager::OverwriteHandlersMessageLevel(TMessageLevel pMessageLevel) {
  // The lock is released once Snapshot returns, so handlers are called without it. A handler
  // registered after that moment keeps its own level.
  for (const auto& handler : Snapshot())
    handler->SetMessageLevel(pMessageLevel);
}

// The copy shares ownership, so a handler deregistered meanwhile stays alive until the caller has
// finished with it.
std::vector<std::shared_ptr<IMessageHandler>> TMessageManager::Snapshot() {
  std::lock_guard lock(fWriteLock);
  return fHandlers;
}

void TMessageManager::WriteToHandlers(std::string_view pMessage, std::string_view pExceptionText,
                                      TMessageLevel pMessageLevel, std::string_view pCategory) {
  // Read without the lock to keep logging cheap when nobody listens. A message written at the same
  // moment as the first registration may therefore still be dropped.
  if (fHandlerCount.load() == 0)
    return;
  // Held through all handler calls, which keeps messages of different threads apart. A handler
  // must therefore not wait for another thread that is itself writing a message.
  std::lock_guard lock(fWriteLock);
  // A copy: a handler may register or deregister while it is called.
  std::vector<std::shared_ptr<IMessageHandler>> handlers = fHandlers;
  // Changes made during the loop count from the next message on: a handler removed now is still
  // called. If the first of two handlers writes m2 while handling m1, the second sees m2 before
  // m1.
  for (const auto& handler : handlers)
    handler->Write(pMessage, pExceptionText, pMessageLevel, pCategory);
}

// ---------------------------------------------------------------------------
// TCommonMessageManager

void TCommonMessageManager::WriteDebug(std::string_view pMessage, std::string_view pCategory) {
  // The one-text overloads differ only in the level they fix; they pass no exception text.
  TMessageManager::Write(pMessage, TMessageLevel::mlDebug, pCategory);
}

void TCommonMessageManager::WriteDetail(std::string_view pMessage, std::string_view pCategory) {
  TMessageManager::Write(pMessage, TMessageLevel::mlDetail, pCategory);
}

void TCommonMessageManager::WriteInformation(std::string_view pMessage,
                                             std::string_view pCategory) {
  TMessageManager::Write(pMessage, TMessageLevel::mlInformation, pCategory);
}

void TCommonMessageManager::WriteWarning(std::string_view pMessage, std::string_view pCategory) {
  TMessageManager::Write(pMessage, TMessageLevel::mlWarning, pCategory);
}

void TCommonMessageManager::WriteError(std::string_view pMessage, std::string_view pCategory) {
  TMessageManager::Write(pMessage, TMessageLevel::mlError, pCategory);
}

void TCommonMessageManager::WriteDebug(std::string_view pFormat,
                                       const TMessageArguments& pParameters,
                                       std::string_view pCategory) {
  // The formatted string selects the plain text overload above, so its content is not read as a
  // format again, and a percent sign inside an argument is harmless.
  WriteDebug(pParameters.Format(pFormat), pCategory);
}

void TCommonMessageManager::WriteDetail(std::string_view pFormat,
                                        const TMessageArguments& pParameters,
                                        std::string_view pCategory) {
  WriteDetail(pParameters.Format(pFormat), pCategory);
}

void TCommonMessageManager::WriteInformation(std::string_view pFormat,
                                             const TMessageArguments& pParameters,
                                             std::string_view pCategory) {
  WriteInformation(pParameters.Format(pFormat), pCategory);
}

void TCommonMessageManager::WriteWarning(std::string_view pFormat,
                                         const TMessageArguments& pParameters,
                                         std::string_view pCategory) {
  WriteWarning(pParameters.Format(pFormat), pCategory);
}

void TCommonMessageManager::WriteError(std::string_view pFormat,
                                       const TMessageArguments& pParameters,
                                       std::string_view pCategory) {
  WriteError(pParameters.Format(pFormat), pCategory);
}

void TCommonMessageManager::WriteDebug(std::string_view pFormat,
                                       const TMessageArguments& pParameters,
                                       const std::exception& pException,
                                       std::string_view pCategory) {
  // ExceptionToText resolves to this class's own version, with the stack. Going through
  // TMessageManager::Write would give the short text instead.
  TMessageManager::GetInstance()->WriteToHandlers(
      pParameters.Format(pFormat), ExceptionToText(pException), TMessageLevel::mlDebug, pCategory);
}

void TCommonMessageManager::WriteError(std::string_view pFormat,
                                       const TMessageArguments& pParameters,
                                       const std::exception& pException,
                                       std::string_view pCategory) {
  TMessageManager::GetInstance()->WriteToHandlers(
      pParameters.Format(pFormat), ExceptionToText(pException), TMessageLevel::mlError, pCategory);
}

void TCommonMessageManager::Write(std::string_view pFormat, const TMessageArguments& pParameters,
                                  const std::exception& pException, std::string_view pCategory) {
  WriteDebug(pFormat, pParameters, pException, pCategory);
}

void TCommonMessageManager::WriteDebug(const std::exception& pException,
                                       std::string_view pCategory) {
  // The empty message makes the helper take the exception's own text.
  WriteWithException({}, pException, TMessageLevel::mlDebug, pCategory);
}

void TCommonMessageManager::WriteError(const std::exception& pException,
                                       std::string_view pCategory) {
  WriteWithException({}, pException, TMessageLevel::mlError, pCategory);
}

void TCommonMessageManager::WriteDebug(std::string_view pMessage, const std::exception& pException,
                                       std::string_view pCategory) {
  WriteWithException(pMessage, pException, TMessageLevel::mlDebug, pCategory);
}

void TCommonMessageManager::WriteError(std::string_view pMessage, const std::exception& pException,
                                       std::string_view pCategory) {
  WriteWithException(pMessage, pException, TMessageLevel::mlError, pCategory);
}

void TCommonMessageManager::WriteError(std::string_view pMessage, std::exception_ptr pException,
                                       std::string_view pCategory) {
  // Rethrowing a null pointer is undefined, so this case must leave before the try block.
  if (!pException) {
    WriteError(pMessage, pCategory);
    return;
  }
  try {
    // Rethrowing is the way to get the typed exception back out of the pointer.
    std::rethrow_exception(pException);
  } catch (const std::exception& e) {
    // Written from inside a catch block, so an exception raised by a handler goes to the caller
    // and is not caught by the branch below.
    WriteError(pMessage, e, pCategory);
  } catch (...) {
    // Something not derived from std::exception, such as a thrown int, offers no text, so a fixed
    // one stands in for it.
    TMessageManager::GetInstance()->WriteToHandlers(
        pMessage.empty() ? std::string_view("unknown exception") : pMessage, "unknown exception",
        TMessageLevel::mlError, pCategory);
  }
}

void TCommonMessageManager::Write(const std::exception& pException, std::string_view pCategory) {
  WriteWithException({}, pException, TMessageLevel::mlDebug, pCategory);
}

void TCommonMessageManager::Write(std::string_view pMessage, const std::exception& pException,
                                  std::string_view pCategory) {
  // Bypasses WriteWithException, which would fill in an empty message.
  TMessageManager::GetInstance()->WriteToHandlers(pMessage, ExceptionToText(pException),
                                                  TMessageLevel::mlDebug, pCategory);
}

std::string TCommonMessageManager::ExceptionToText(const std::exception& pException) {
  // The class name before ExceptionToText is essential: without it the function would call itself
  // endlessly. The program's own exceptions take the other branch, which builds their text with
  // details.
  std::string text = dynamic_cast<const Exception*>(&pException)
                         ? BuildExceptionText(pException)
                         : TMessageManager::ExceptionToText(pException);
  // Where it was logged from, then the whole stack, so that a log line says
  // which code path met the error.
  text += " \r\n";
  // The result spans several lines: the exception text, a line break, then the trimmed place and
  // the call stack, separated by a blank.
  text += Trim(TExceptionLogUtils::GetStackTrace(1, 1));
  text += ' ';
  text += TExceptionLogUtils::GetCallStack(-1);
  return text;
}

// ---------------------------------------------------------------------------
// TMessageSink

void InstallMessageSink() {
  // Before this call the lower layers' diagnostics do not reach the handlers through this sink.
  SetMessageSink(std::make_shared<TMessageSink>());
}

void TMessageSink::Write(std::string_view pMessage, TMessageLevel pLevel,
                         std::string_view pCategory) {
  TMessageManager::Write(pMessage, pLevel, pCategory);
}

void TMessageSink::HandleException(std::exception_ptr pException, std::string_view pContext) {
  // An empty context is replaced by the exception's message; a null exception leaves the context
  // alone as the text. No category is passed.
  TCommonMessageManager::WriteError(pContext, pException);
}

bool TMessageSink::DebugLogActive() const {
  return TDebug::IsActive();
}

void TMessageSink::DebugLog(std::string_view pText, int pIndentChange) {
  // Debug lines go straight to TDebug, so handler levels and categories have no effect on them.
  TDebug::Log(pText, pIndentChange);
}

} // namespace norvane
