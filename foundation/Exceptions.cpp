/*
 * Turns failures into one kind of error and decides what becomes of an exception nobody else
 * handled. The builders put together the message and code of an EOSError, and RaiseAsEOSError
 * converts a few other classes into it while keeping the original as inner exception. The default
 * handler swallows cancellations and sends reported classes either to the installed dialog or to
 * the log, passing its verdict to HandleDefaultExceptions, which rethrows what was declined. Hook,
 * title and dialog are process-wide, each behind its own lock and handed out as copies, so no lock
 * is held while foreign code runs.
 */
#include "foundation/Exceptions.h"

#include "platform/ErrorCodes.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace norvane {
namespace {

std::mutex gTranslationLock;
TTranslationHook gTranslationHook; // Guarded by gTranslationLock.

std::atomic<bool> gNoGui{false};
std::atomic<int> gExitCode{0};
std::mutex gTitleLock;
std::string gApplicationTitle = "Norvane"; // Guarded by gTitleLock.

std::mutex gDialogLock;
std::shared_ptr<IErrorDialog> gErrorDialog; // Guarded by gDialogLock.

/// A translated "%s" format with its one value.
std::string FormatTranslated(std::string_view pFormat, std::string_view pValue) {
  // Only the first "%s" is replaced, and the value is inserted as plain text, so a percent sign in
  // a file name is not read as a format. "File not found: %s" with "a.dll" gives "File not found:
  // a.dll"; a translation without "%s" comes back as it is.
  std::string text = Translate(pFormat);
  if (size_t at = text.find("%s"); at != std::string::npos)
    text.replace(at, 2, pValue);
  return text;
}

std::string PrinterErrorPrefix() { return Translate("Printer Error") + ": "; }

bool IsCancellation(uint32_t pCode) {
  // The whole 32-bit code is compared. CreateFromCode keeps only the low 16 bits, so an error
  // built there can match ERROR_CANCELLED but not the two HRESULT values.
  return pCode == ERROR_CANCELLED || pCode == COPYENGINE_E_USER_CANCELLED ||
         pCode == COPYENGINE_E_CANCELLED;
}

/// The classes the default handler reports (and does not pass on).
bool IsReportedClass(const Exception& pException) {
  // The casts also accept derived classes, so both EVELLRequiredFile exceptions count as
  // EFileNotFoundException. EDotNetException and EVELLTestException derive directly from Exception
  // and are therefore left to the caller.
  return dynamic_cast<const EStreamError*>(&pException) ||
         dynamic_cast<const EZipException*>(&pException) ||
         dynamic_cast<const EOSError*>(&pException) ||
         dynamic_cast<const EOleError*>(&pException) ||
         dynamic_cast<const EPrinter*>(&pException) ||
         dynamic_cast<const EFileNotFoundException*>(&pException);
}

/// The exception text of the error log: class and message, and the details
/// of a .NET failure.
std::string ExceptionTextOf(const Exception& pException) {
  std::string text = pException.ClassName();
  text += ": ";
  text += pException.Message();
  if (auto dotNet = dynamic_cast<const EDotNetException*>(&pException)) {
    text += "\r\n";
    text += dotNet->ExceptionMessage();
  }
  return text;
}

/// One error-log line as the message framework renders a message with an
/// exception text: the message, one blank and the exception text.
std::string ErrorLineOf(const Exception& pException) {
  // Without this case the line would begin with a stray blank. Normally the message appears twice:
  // an EDotNetException with message "m" gives "m EDotNetException: m" and then its details.
  if (pException.Message().empty())
    return ExceptionTextOf(pException);
  return pException.Message() + " " + ExceptionTextOf(pException);
}

} // namespace

// ---------------------------------------------------------------------------
// Translation

void SetTranslationHook(TTranslationHook pHook) {
  std::lock_guard lock(gTranslationLock);
  gTranslationHook = std::move(pHook);
}

std::string Translate(std::string_view pText) {
  TTranslationHook hook;
  {
    // The hook is copied under the lock and called after its release. The mutex is not recursive,
    // so a hook that itself calls Translate or SetTranslationHook would otherwise deadlock.
    std::lock_guard lock(gTranslationLock);
    hook = gTranslationHook;
  }
  if (!hook)
    return std::string(pText);
  try {
    return hook(pText);
  } catch (const std::exception& e) {
    // An untranslated text is better than a lost message.
    WriteMessage(std::string("Translation failed: ") + e.what(), TMessageLevel::mlDebug);
    return std::string(pText);
  }
}

// ---------------------------------------------------------------------------
// TProcessState

bool TProcessState::NoGui() noexcept { return gNoGui.load(); }
void TProcessState::SetNoGui(bool pNoGui) noexcept { gNoGui.store(pNoGui); }
int TProcessState::ExitCode() noexcept { return gExitCode.load(); }
void TProcessState::SetExitCode(int pExitCode) noexcept { gExitCode.store(pExitCode); }

std::string TProcessState::ApplicationTitle() {
  std::lock_guard lock(gTitleLock);
  return gApplicationTitle;
}

void TProcessState::SetApplicationTitle(std::string pTitle) {
  std::lock_guard lock(gTitleLock);
  gApplicationTitle = std::move(pTitle);
}

void SetErrorDialog(std::shared_ptr<IErrorDialog> pDialog) {
  std::lock_guard lock(gDialogLock);
  gErrorDialog = std::move(pDialog);
}

std::shared_ptr<IErrorDialog> GetErrorDialog() {
  std::lock_guard lock(gDialogLock);
  return gErrorDialog;
}

// ---------------------------------------------------------------------------
// EOSErrorHelper

EOSError EOSErrorHelper::CreateFromCodeWithPrefix(std::string_view pPrefix, uint32_t pErrorCode,
                                                  std::string_view pText) {
  std::string message;
  if (!pPrefix.empty()) {
    message = pPrefix;
    message += ' ';
  }
  message += GetSystemErrorMessage(pErrorCode);
  if (!pText.empty()) {
    message += ": ";
    message += pText;
  }
  return EOSError(std::move(message), pErrorCode);
}

EOSError EOSErrorHelper::CreateFromCodeAndText(uint32_t pErrorCode, std::string_view pText) {
  return CreateFromCodeWithPrefix({}, pErrorCode, pText);
}

EOSError EOSErrorHelper::CreateFromCode(uint32_t pErrorCode) {
  // An HRESULT such as 0x80070005 becomes 5, and both the message and the stored code come from
  // that 5.
  return CreateFromCodeAndText(pErrorCode & 0xFFFFu);
}

EOSError EOSErrorHelper::CreateFromLastError(const TLastError& pError, std::string_view pText) {
  std::string message = pError.Message();
  if (!pText.empty()) {
    message += ": ";
    message += pText;
  }
  return EOSError(std::move(message), pError.Code);
}

EOSError EOSErrorHelper::CreateWithMessage(std::string_view pMessage, uint32_t pErrorCode) {
  if (pMessage.empty())
    return CreateFromCodeAndText(pErrorCode);
  return EOSError(std::string(pMessage), pErrorCode);
}

std::string EOSErrorHelper::GetMessageWithoutPath(EOSError& pError) {
  // This changes the caller's error, not a copy. Codes 0 and 1 leave an empty message empty.
  if (pError.Message().empty() && pError.ErrorCode() > 1)
    pError.SetMessage(GetSystemErrorMessage(pError.ErrorCode()));
  const std::string& message = pError.Message();
  // The marker is translated at the time of the call, so a message written in another language is
  // not cut. The cut falls directly before the marker: "Denied Path: x" gives "Denied " with its
  // trailing blank.
  size_t at = message.find(Translate("Path") + ":");
  return at == std::string::npos ? message : message.substr(0, at);
}

// ---------------------------------------------------------------------------
// RaiseAsEOSError

void RaiseAsEOSError(std::exception_ptr pException, uint32_t pErrorCode) {
  // Rethrowing a null exception_ptr is undefined behaviour, so null has to be refused first.
  if (!pException)
    throw EArgumentNilException("pException");
  try {
    std::rethrow_exception(pException);
  } catch (const EFileNotFoundException& e) {
    EOSError error(e.Message(), ERROR_FILE_NOT_FOUND);
    error.SetInnerException(pException);
    throw error;
  } catch (const ENetHTTPClientException& e) {
    EOSError error(e.Message(), pErrorCode);
    error.SetInnerException(pException);
    throw error;
  } catch (const EPrinter& e) {
    EOSError error(PrinterErrorPrefix() + e.Message(), pErrorCode);
    error.SetInnerException(pException);
    throw error;
  } catch (const EConvertError& e) {
    EOSError error(e.Message(), pErrorCode);
    error.SetInnerException(pException);
    throw error;
  }
  // Anything else left the try block by its own rethrow, unchanged.
}

// ---------------------------------------------------------------------------
// TExceptionHandler

bool TExceptionHandler::DefaultExceptionHandler(Exception& pException,
                                                std::string_view pAdditionalText,
                                                TMessageLevel pMessageLevel) {
  try {
    auto osError = dynamic_cast<EOSError*>(&pException);
    // Tested before the message check, so a cancellation is swallowed even when it has no text.
    if (osError && IsCancellation(osError->ErrorCode()))
      return true;
    if (!IsReportedClass(pException) ||
        (pException.Message().empty() && pAdditionalText.empty()))
      return false;

    // Changes the exception itself, so the dialog and the log both show the prefix. It comes after
    // the last return of false, so a declined exception reaches the caller unaltered.
    if (dynamic_cast<EPrinter*>(&pException))
      pException.SetMessage(PrinterErrorPrefix() + pException.Message());

    // Read once, so that the choice of dialog and the exit code follow the same answer even if
    // another thread switches the mode meanwhile.
    const bool noGui = TProcessState::NoGui();
    // Detail and debug levels are for failures that are logged only.
    const bool logOnly =
        pMessageLevel == TMessageLevel::mlDetail || pMessageLevel == TMessageLevel::mlDebug;
    // The local shared_ptr keeps the dialog alive while it is open, even if SetErrorDialog
    // replaces it.
    std::shared_ptr<IErrorDialog> dialog =
        pMessageLevel != TMessageLevel::mlSilent && !logOnly && !noGui ? GetErrorDialog()
                                                                         : nullptr;
    if (dialog) {
      dialog->ShowError(pException, pAdditionalText, false);
    } else {
      // Silent, logged only, or nothing that could show it: a modal dialog
      // without user interface would wait for nobody.
      const TMessageLevel level = logOnly ? pMessageLevel : TMessageLevel::mlError;
      WriteMessage(pAdditionalText, level);
      WriteMessage(ErrorLineOf(pException), level);
    }
    // Applies at every message level. Without user interface an EOSError with code 5 is logged and
    // sets exit code 5, while an EStreamError sets 1.
    if (noGui)
      TProcessState::SetExitCode(osError ? static_cast<int>(osError->ErrorCode()) : 1);
    return true;
  } catch (const std::exception& e) {
    // The handler must not raise while handling: report what went wrong.
    std::fprintf(stderr, "exception handler failed: %s\n", e.what());
    return true;
  }
}

bool TExceptionHandler::HandleDefaultExceptions(const std::function<void()>& pProc,
                                                std::string_view pAdditionalText,
                                                TMessageLevel pMessageLevel) {
  try {
    pProc();
  } catch (Exception& e) {
    if (DefaultExceptionHandler(e, pAdditionalText, pMessageLevel))
      return true;
    // A bare throw passes on the original object with its dynamic type; throwing e would slice it
    // to Exception. Exceptions not derived from Exception never enter this catch block.
    throw;
  }
  return false;
}

std::string BuildExceptionText(const std::exception& pException) {
  if (auto own = dynamic_cast<const Exception*>(&pException))
    return ExceptionTextOf(*own);
  return std::string("std::exception: ") + pException.what();
}

std::string BuildExceptionText(std::exception_ptr pException) {
  if (!pException)
    return {};
  try {
    std::rethrow_exception(pException);
  } catch (const std::exception& e) {
    return BuildExceptionText(e);
  } catch (...) {
    return "unknown exception";
  }
}

// ---------------------------------------------------------------------------
// Common exceptions

EDotNetException::EDotNetException(std::string pMsg, std::string pType, std::string pCallStack,
                                   std::string pOriginalCallStack, std::string pSource,
                                   std::string pHelpLink)
    : Exception(pMsg), FType(std::move(pType)), FCallStack(std::move(pCallStack)),
      FSourceDLL(std::move(pSource)), FHelpLink(std::move(pHelpLink)),
      fOriginalCallStack(std::move(pOriginalCallStack)) {
  // The body reads the members because the parameters were moved into them; pMsg was only copied
  // to the base and still holds its text.
  FExceptionMessage = pMsg + "\r\nException Type: \r\n" + FType + "\r\nCallstack: \r\n" +
                      FCallStack + "\r\n\r\n" + fOriginalCallStack;
}

EVELLTestException::EVELLTestException()
    : Exception(Translate("This is a test Exception of") + " " + TProcessState::ApplicationTitle()) {}

EVELLRequiredFileNotFoundException::EVELLRequiredFileNotFoundException(std::string_view pFileName)
    : EFileNotFoundException(FormatTranslated("File not found: %s", pFileName)) {}

EVELLRequiredFileCorruptedException::EVELLRequiredFileCorruptedException(
    std::string_view pFileName)
    : EFileNotFoundException(FormatTranslated("The file could not be validated: %s", pFileName)) {}

} // namespace norvane
