// The behaviour around the program's exception classes (platform/Exceptions.h):
// EOSError built from a Windows-style code, conversion of other failures into
// EOSError, the program's default handling of an exception (show or log it,
// swallow user cancellations, set the exit code without user interface), and
// the common exceptions for .NET failures and missing program files.
//
// The handler reaches the user interface and the settings, which are built
// later, through the small install points declared here.
#pragma once

#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace norvane {

// ---------------------------------------------------------------------------
// Translation

/// The hook that turns one of the program's own texts into the user's
/// language. Empty (the default) leaves texts as they are.
using TTranslationHook = std::function<std::string(std::string_view)>;

/// Installs the translation hook (empty restores the identity). Thread-safe.
void SetTranslationHook(TTranslationHook pHook);

/// The text in the user's language: every translatable text of the program
/// goes through here. Thread-safe; the identity when no hook is installed
/// or the hook raises.
std::string Translate(std::string_view pText);

/// pText itself, marked for the catalogues (scripts/update-catalogues): for
/// texts of tables that are translated where they are shown.
constexpr const char* TranslateNoop(const char* pText) noexcept {
  return pText;
}

// ---------------------------------------------------------------------------
// Process-wide state the handler reads

/// Facts about the running process that the default exception handler needs
/// and that later subsystems set: whether the program runs without user
/// interface (the settings' NOGUI mode), the exit code it will end with, and
/// the application title. Thread-safe.
class TProcessState {
public:
  static bool NoGui() noexcept;
  static void SetNoGui(bool pNoGui) noexcept;
  /// The code the process ends with; 0 until a handler sets it.
  static int ExitCode() noexcept;
  static void SetExitCode(int pExitCode) noexcept;
  /// The title shown by the application ("Norvane" until start-up sets it).
  static std::string ApplicationTitle();
  static void SetApplicationTitle(std::string pTitle);
};

/// The error dialog of the user-interface layer. The UI installs its
/// implementation at start-up; tests install a fake.
class IErrorDialog {
public:
  virtual ~IErrorDialog() = default;
  /// Writes the additional message and the exception to the message
  /// manager, then shows a modal error dialog with the additional message
  /// and the exception's message (the exception's first with
  /// pAppendMessage). Returns the dialog result. Called on any thread: the
  /// implementation hands the dialog to the GUI thread. Blocking: returns
  /// when the dialog was closed.
  virtual int ShowError(const Exception& pException, std::string_view pAdditionalMessage,
                        bool pAppendMessage) = 0;
};

/// Installs the error dialog (nullptr removes it). Thread-safe.
void SetErrorDialog(std::shared_ptr<IErrorDialog> pDialog);
std::shared_ptr<IErrorDialog> GetErrorDialog();

// ---------------------------------------------------------------------------
// EOSError constructors

/// Builders of EOSError from a Windows-style code (platform/ErrorCodes.h).
/// The message text of a code is GetSystemErrorMessage's. Thread-safe.
struct EOSErrorHelper {
  /// "<prefix> <system message>: <text>"; the prefix with its blank only when
  /// given, ": <text>" only when a text is given. Stores the code.
  static EOSError CreateFromCodeWithPrefix(std::string_view pPrefix, uint32_t pErrorCode,
                                           std::string_view pText = {});
  /// "<system message>: <text>" (": <text>" only when a text is given).
  static EOSError CreateFromCodeAndText(uint32_t pErrorCode, std::string_view pText = {});
  /// Only the low 16 bits of the code (the Win32 part of an HRESULT) are used
  /// for the message and stored.
  static EOSError CreateFromCode(uint32_t pErrorCode);
  /// "<errno text>: <text>" with the mapped code: an operating-system failure
  /// keeps the text of the errno that caused it (EISDIR reads "Is a
  /// directory" under ERROR_ACCESS_DENIED).
  static EOSError CreateFromLastError(const TLastError& pError, std::string_view pText = {});
  /// The message unchanged with the code; an empty message falls back to
  /// CreateFromCodeAndText(pErrorCode).
  static EOSError CreateWithMessage(std::string_view pMessage, uint32_t pErrorCode);

  /// The message up to the first translated "Path" followed by ":" (the
  /// whole message when it has none). An empty message of an error whose
  /// code is greater than 1 is first set to the system message of the code.
  static std::string GetMessageWithoutPath(EOSError& pError);
};

/// Raises the exception as an EOSError that keeps it as its inner exception:
/// a network failure of the HTTP client (ENetHTTPClientException) and a
/// conversion error (EConvertError) with their message and pErrorCode, a
/// printer failure (EPrinter) with "Printer Error: " before its message and
/// pErrorCode, EFileNotFoundException with its message and code 2 whatever
/// pErrorCode is. Any other exception is raised again unchanged.
[[noreturn]] void RaiseAsEOSError(std::exception_ptr pException, uint32_t pErrorCode);

// ---------------------------------------------------------------------------
// Default handling

/// The program's default way of handling an exception.
class TExceptionHandler {
public:
  /// True when it took care of the exception:
  /// - an EOSError with code ERROR_CANCELLED, COPYENGINE_E_USER_CANCELLED or
  ///   COPYENGINE_E_CANCELLED: nothing is shown or written;
  /// - EStreamError, EZipException, EOSError, EOleError, EPrinter and
  ///   EFileNotFoundException that have a message (or pAdditionalText is not
  ///   empty): a printer failure gets "Printer Error: " before its message;
  ///   at mlError, mlWarning and mlInformation the installed error dialog
  ///   shows it; at mlDetail and mlDebug (failures that are only logged, such
  ///   as the printer's) the two lines below are written at that level and
  ///   nothing is shown; with mlSilent (and when there is no user interface
  ///   or no dialog) the additional text and then the exception (its
  ///   message, a blank and BuildExceptionText) are written as two error
  ///   lines. Without
  ///   user interface the exit code becomes the EOSError's code, else 1.
  /// False for anything else. Never raises. Thread-safe; blocking while a
  /// dialog is shown.
  static bool DefaultExceptionHandler(Exception& pException, std::string_view pAdditionalText,
                                      TMessageLevel pMessageLevel);

  /// Runs pProc. False when it ends normally; true when it raises an
  /// Exception that DefaultExceptionHandler takes care of; any other
  /// exception is raised again.
  static bool HandleDefaultExceptions(const std::function<void()>& pProc,
                                      std::string_view pAdditionalText,
                                      TMessageLevel pMessageLevel);
};

/// The exception text of the error log: "<class>: <message>", for
/// EDotNetException followed by CR LF and its details. A log line shows the
/// message, one blank and this text. Empty for no exception; never raises
/// for an unknown one.
std::string BuildExceptionText(std::exception_ptr pException);
std::string BuildExceptionText(const std::exception& pException);

// ---------------------------------------------------------------------------
// Common exceptions of the program

/// A failure reported by the .NET components, with the details they give.
class EDotNetException : public Exception {
public:
  /// The message is pMsg; ExceptionMessage joins the message, the type and
  /// both call stacks for reports.
  EDotNetException(std::string pMsg, std::string pType, std::string pCallStack,
                   std::string pOriginalCallStack, std::string pSource, std::string pHelpLink);
  const char* ClassName() const noexcept override { return "EDotNetException"; }

  const std::string& ExceptionType() const noexcept { return FType; }
  const std::string& ExceptionMessage() const noexcept { return FExceptionMessage; }
  const std::string& CallStack() const noexcept { return FCallStack; }
  const std::string& SourceDLL() const noexcept { return FSourceDLL; }
  const std::string& HelpLink() const noexcept { return FHelpLink; }
  const std::string& OriginalCallStack() const noexcept { return fOriginalCallStack; }

private:
  std::string FType;
  std::string FExceptionMessage;
  std::string FCallStack;
  std::string FSourceDLL;
  std::string FHelpLink;
  std::string fOriginalCallStack;
};

/// The exception raised on purpose to try out error reporting:
/// "This is a test Exception of <application title>".
class EVELLTestException : public Exception {
public:
  EVELLTestException();
  const char* ClassName() const noexcept override { return "EVELLTestException"; }
};

/// A file the program needs is missing: "File not found: <file name>".
class EVELLRequiredFileNotFoundException : public EFileNotFoundException {
public:
  explicit EVELLRequiredFileNotFoundException(std::string_view pFileName);
  const char* ClassName() const noexcept override {
    return "EVELLRequiredFileNotFoundException";
  }
};

/// A file the program needs failed its check:
/// "The file could not be validated: <file name>".
class EVELLRequiredFileCorruptedException : public EFileNotFoundException {
public:
  explicit EVELLRequiredFileCorruptedException(std::string_view pFileName);
  const char* ClassName() const noexcept override {
    return "EVELLRequiredFileCorruptedException";
  }
};

} // namespace norvane
