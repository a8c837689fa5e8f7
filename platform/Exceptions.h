// The exception classes of the whole program: the platform's general classes
// (argument, conversion, operating-system and stream errors) and the common
// classes every subsystem raises for bad arguments, missing features and
// unexpected enumeration values.
//
// They live here, below every subsystem, because the lowest layers (threads
// and containers) raise them too. How errors are reported and turned into
// operating-system errors is foundation's job (foundation/Exceptions.h).
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace norvane {

/// Base of every exception the program raises. The message can be changed
/// after construction (a handler may put a prefix in front of it), and an
/// exception raised while handling another keeps that one as its inner one.
class Exception : public std::runtime_error {
public:
  explicit Exception(std::string pMessage = {})
      : std::runtime_error("Exception"), fMessage(std::move(pMessage)) {}

  const char* what() const noexcept override { return fMessage.c_str(); }
  const std::string& Message() const noexcept { return fMessage; }
  void SetMessage(std::string pMessage) { fMessage = std::move(pMessage); }

  /// The class name as reports show it ("EOSError").
  virtual const char* ClassName() const noexcept { return "Exception"; }

  /// The exception that was being handled when this one was raised, if any.
  std::exception_ptr InnerException() const noexcept { return fInner; }
  void SetInnerException(std::exception_ptr pInner) noexcept { fInner = std::move(pInner); }

private:
  std::string fMessage;
  std::exception_ptr fInner;
};

#define NORVANE_DECLARE_EXCEPTION(Name, Base)                                                  \
  class Name : public Base {                                                                   \
  public:                                                                                      \
    using Base::Base;                                                                          \
    const char* ClassName() const noexcept override { return #Name; }                          \
  }

// The platform's general classes.
NORVANE_DECLARE_EXCEPTION(EAbort, Exception);
NORVANE_DECLARE_EXCEPTION(EInvalidOperation, Exception);
NORVANE_DECLARE_EXCEPTION(EArgumentException, Exception);
NORVANE_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
NORVANE_DECLARE_EXCEPTION(ENotSupportedException, Exception);
NORVANE_DECLARE_EXCEPTION(EConvertError, Exception);
/// A value that cannot be taken as the type asked for (a text that names no
/// member of an enumeration).
NORVANE_DECLARE_EXCEPTION(EInvalidCast, Exception);
/// A counter or index that left its range (an unbalanced begin/end pair).
NORVANE_DECLARE_EXCEPTION(ERangeError, Exception);
NORVANE_DECLARE_EXCEPTION(EStreamError, Exception);
NORVANE_DECLARE_EXCEPTION(EInOutError, Exception);
NORVANE_DECLARE_EXCEPTION(EFileNotFoundException, Exception);
NORVANE_DECLARE_EXCEPTION(EEncodingError, Exception);
NORVANE_DECLARE_EXCEPTION(EOleError, Exception);
/// A failure of the printing layer (the default handler shows it with the
/// prefix "Printer Error").
NORVANE_DECLARE_EXCEPTION(EPrinter, Exception);
/// A failure to send mail, with a text for the user.
NORVANE_DECLARE_EXCEPTION(EMailException, Exception);
/// A failure of the ZIP layer: a damaged or unreadable archive.
NORVANE_DECLARE_EXCEPTION(EZipException, Exception);
/// A network failure of the HTTP client layer (connection, name resolution,
/// time-out), as opposed to a status the server answered with.
NORVANE_DECLARE_EXCEPTION(ENetHTTPClientException, Exception);

/// An operating-system error: the message and the Windows-style error code
/// (platform/ErrorCodes.h maps errno to those codes). foundation/Exceptions.h
/// has the constructors that build the message from a code (EOSErrorHelper).
class EOSError : public Exception {
public:
  explicit EOSError(std::string pMessage = {}, uint32_t pErrorCode = 0)
      : Exception(std::move(pMessage)), fErrorCode(pErrorCode) {}
  const char* ClassName() const noexcept override { return "EOSError"; }
  uint32_t ErrorCode() const noexcept { return fErrorCode; }
  void SetErrorCode(uint32_t pCode) noexcept { fErrorCode = pCode; }

private:
  uint32_t fErrorCode;
};

// The program's common classes.

/// An argument that a routine cannot use. The two-part constructor builds the
/// program's standard message from the parameter's name, value and error.
class EInvalidArgumentValue : public EInvalidOperation {
public:
  explicit EInvalidArgumentValue(std::string pMessage) : EInvalidOperation(std::move(pMessage)) {}
  EInvalidArgumentValue(std::string_view pParameterName, std::string_view pParameterValue,
                        std::string_view pError)
      : EInvalidOperation(BuildMessage(pParameterName, pParameterValue, pError)) {}
  const char* ClassName() const noexcept override { return "EInvalidArgumentValue"; }

  static std::string BuildMessage(std::string_view pParameterName,
                                  std::string_view pParameterValue, std::string_view pError) {
    std::string message = "The parameter ";
    message += pParameterName;
    if (pParameterValue.empty() && pError.empty()) {
      message += " must not be empty.";
      return message;
    }
    message += " was invalid: \"";
    message += pParameterValue;
    message += '"';
    if (!pError.empty()) {
      message += "     (";
      message += pError;
      message += ')';
    }
    return message;
  }
};

/// A parameter that had to be assigned and was not.
class EArgumentNilException : public EInvalidArgumentValue {
public:
  explicit EArgumentNilException(std::string_view pParamName)
      : EInvalidArgumentValue("The parameter \"" + std::string(pParamName) +
                              "\" was not assigned.") {}
  const char* ClassName() const noexcept override { return "EArgumentNilException"; }
};

NORVANE_DECLARE_EXCEPTION(EInvalidMailSettings, EInvalidArgumentValue);

class ENotImplemented : public Exception {
public:
  ENotImplemented() : Exception("Not implemented.") {}
  explicit ENotImplemented(std::string pMessage) : Exception(std::move(pMessage)) {}
  const char* ClassName() const noexcept override { return "ENotImplemented"; }
};

/// A value that a case analysis over an enumeration does not handle. Build
/// the message with UnknownEnum() (platform/Enums.h).
NORVANE_DECLARE_EXCEPTION(EUnknownEnumException, EInvalidOperation);
NORVANE_DECLARE_EXCEPTION(EUnknownValueException, EInvalidOperation);
NORVANE_DECLARE_EXCEPTION(EApplicationTerminated, EInvalidOperation);
/// A property named by text that the object's class does not have.
NORVANE_DECLARE_EXCEPTION(EPropertyError, Exception);
/// A text that does not convert to the property's type.
NORVANE_DECLARE_EXCEPTION(EPropertyConvertError, Exception);
NORVANE_DECLARE_EXCEPTION(EThresholdError, EOSError);
/// A failure of the shell layer: an operating-system code (0 when none) and
/// a text built from the system's message for it (shell/ShellErrors.h).
NORVANE_DECLARE_EXCEPTION(EVistrelError, EOSError);
NORVANE_DECLARE_EXCEPTION(EInsufficientNetFrameworkError, EOleError);

/// A failed REST request (sources/RestUtils.h): a transport failure without
/// response, or an answer with a status the caller does not accept, which
/// then carries the status code, its reason phrase and the response body.
class ERESTException : public Exception {
public:
  explicit ERESTException(std::string pMessage) : Exception(std::move(pMessage)) {}
  ERESTException(std::string pMessage, long pStatusCode, std::string pStatusText,
                 std::string pResponseContent)
      : Exception(std::move(pMessage)), fHasResponse(true), fStatusCode(pStatusCode),
        fStatusText(std::move(pStatusText)), fResponseContent(std::move(pResponseContent)) {}
  const char* ClassName() const noexcept override { return "ERESTException"; }
  /// Whether the server answered (status, text and body are set).
  bool HasResponse() const noexcept { return fHasResponse; }
  long StatusCode() const noexcept { return fStatusCode; }
  const std::string& StatusText() const noexcept { return fStatusText; }
  const std::string& ResponseContent() const noexcept { return fResponseContent; }

private:
  bool fHasResponse = false;
  long fStatusCode = 0;
  std::string fStatusText;
  std::string fResponseContent;
};

/// "Unexpected flag found for enum type %s: %s": the message of an
/// EUnknownEnumException for a value of the named enumeration type.
inline EUnknownEnumException UnknownEnumValue(std::string_view pTypeName,
                                              std::string_view pValueText) {
  return EUnknownEnumException("Unexpected flag found for enum type " + std::string(pTypeName) +
                               ": " + std::string(pValueText));
}

} // namespace norvane
