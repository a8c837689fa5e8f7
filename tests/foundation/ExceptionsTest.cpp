/*
 * Checks how errors are built, converted and reported. System errors get their text from a code,
 * RaiseAsEOSError turns some exception classes into EOSError, and TExceptionHandler then decides
 * between dialog, log and exit code. The handler's results are observed through two fakes, a
 * recording message sink and a recording dialog. Sink, dialog, translation hook and process state
 * are global, so the fixture resets them around each test. The last tests cover the texts of
 * special exception classes.
 */
#include "foundation/Exceptions.h"

#include "platform/ErrorCodes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace norvane {
namespace {

// The third argument of Write is not recorded, so no test here can depend on it.
struct TLoggedLine {
  std::string Message;
  TMessageLevel Level;
};

/// Records what the handler writes through the diagnostics hook.
class TRecordingSink : public IMessageSink {
public:
  void Write(std::string_view pMessage, TMessageLevel pLevel, std::string_view) override {
    // The lock allows Write to be called from a thread other than the one that reads the lines.
    std::lock_guard lock(fLock);
    // The text is copied, since a string_view may refer to a buffer that is gone once the call
    // returns.
    fLines.push_back({std::string(pMessage), pLevel});
  }
  void HandleException(std::exception_ptr, std::string_view) override {}
  bool DebugLogActive() const override { return false; }
  void DebugLog(std::string_view, int) override {}

  // Returns a copy made under the lock, so a test can go through the lines while the sink stays
  // installed.
  std::vector<TLoggedLine> Lines() {
    std::lock_guard lock(fLock);
    return fLines;
  }
  void Clear() {
    std::lock_guard lock(fLock);
    fLines.clear();
  }

private:
  std::mutex fLock;
  std::vector<TLoggedLine> fLines; // Guarded by fLock.
};

// Stands in for the error window, so a test can tell whether something would have been shown
// without waiting for a user.
class TFakeErrorDialog : public IErrorDialog {
public:
  int ShowError(const Exception& pException, std::string_view pAdditionalMessage,
                bool pAppendMessage) override {
    // Stores the message as it is at the time of the call. Keeping the reference would tie the
    // record to the lifetime of the exception.
    Calls.push_back({pException.Message(), std::string(pAdditionalMessage), pAppendMessage});
    return 1;
  }
  struct TCall {
    std::string ExceptionMessage;
    std::string AdditionalMessage;
    bool AppendMessage;
  };
  std::vector<TCall> Calls;
};

class ExceptionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The fixture shares ownership with the global hook, so the recorded lines stay readable
    // through fSink whatever is installed later. No dialog is installed here; a test that needs
    // one sets its own.
    fSink = std::make_shared<TRecordingSink>();
    SetMessageSink(fSink);
    TProcessState::SetNoGui(false);
    TProcessState::SetExitCode(0);
  }
  // Undoes everything a test may have changed globally, including the translation hook and the
  // title. A hook left behind would alter the messages expected by the next test.
  void TearDown() override {
    SetMessageSink(nullptr);
    SetErrorDialog(nullptr);
    SetTranslationHook({});
    TProcessState::SetNoGui(false);
    TProcessState::SetExitCode(0);
    TProcessState::SetApplicationTitle("Norvane");
  }
  std::shared_ptr<TRecordingSink> fSink;
};

// --- EOSError constructors -------------------------------------------------

TEST_F(ExceptionsTest, OSErrorConstructorsBuildTheSystemMessageWithPrefixAndText) {
  struct Case {
    // The error is built while the table is initialised, so the table compares finished objects
    // and needs no branch for the different factory functions.
    EOSError Error;
    std::string Message;
    uint32_t Code;
  } cases[] = {
      {EOSErrorHelper::CreateFromCodeWithPrefix("Copy", ERROR_ACCESS_DENIED, "/x/y"),
       "Copy Permission denied: /x/y", 5},
      {EOSErrorHelper::CreateFromCodeWithPrefix("", ERROR_ACCESS_DENIED, "/x/y"),
       "Permission denied: /x/y", 5},
      {EOSErrorHelper::CreateFromCodeWithPrefix("Copy", ERROR_CANCELLED, ""),
       "Copy The operation was cancelled by the user.", 1223},
      {EOSErrorHelper::CreateFromCodeAndText(ERROR_FILE_NOT_FOUND, "/missing"),
       "No such file or directory: /missing", 2},
      {EOSErrorHelper::CreateFromCodeAndText(0xBEEFu), "Error Code 0x0000BEEF", 0xBEEF},
      // Only the Win32 part of an HRESULT counts, for the text and the code.
      {EOSErrorHelper::CreateFromCode(0x80070005u), "Permission denied", 5},
      {EOSErrorHelper::CreateFromCode(0x80270000u), "The operation completed successfully.", 0},
      {EOSErrorHelper::CreateFromLastError(TLastError::FromErrno(EISDIR), "/tmp"),
       "Is a directory: /tmp", 5},
      {EOSErrorHelper::CreateFromLastError(TLastError::FromCode(ERROR_MORE_DATA)),
       "More data is available.", 234},
      {EOSErrorHelper::CreateWithMessage("Own words", 87), "Own words", 87},
      {EOSErrorHelper::CreateWithMessage("", ERROR_DIR_NOT_EMPTY), "Directory not empty", 145},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    EXPECT_EQ(c.Error.Message(), c.Message);
    EXPECT_EQ(c.Error.ErrorCode(), c.Code);
  }
}

// The cut is made at the word followed by a colon, and the blank before it stays in the result.
// The word alone, as in "Path missing", does not cut the text.
TEST_F(ExceptionsTest, MessageWithoutPathEndsBeforeTheTranslatedPathWord) {
  EOSError withPath("No such file or directory Path: /data/x", 2);
  EXPECT_EQ(EOSErrorHelper::GetMessageWithoutPath(withPath), "No such file or directory ");
  EOSError noPath("Disk full", 112);
  EXPECT_EQ(EOSErrorHelper::GetMessageWithoutPath(noPath), "Disk full");
  EOSError pathWithoutColon("Path missing", 3);
  EXPECT_EQ(EOSErrorHelper::GetMessageWithoutPath(pathWithoutColon), "Path missing");

  // With an empty message the text of the code is used: 5 has one, while 1 gives an empty result.
  EOSError empty("", ERROR_ACCESS_DENIED);
  EXPECT_EQ(EOSErrorHelper::GetMessageWithoutPath(empty), "Permission denied");
  EXPECT_EQ(empty.Message(), "Permission denied");
  EOSError emptyCodeOne("", 1);
  EXPECT_EQ(EOSErrorHelper::GetMessageWithoutPath(emptyCodeOne), "");

  SetTranslationHook([](std::string_view pText) {
    return pText == "Path" ? std::string("Pfad") : std::string(pText);
  });
  // The text contains both words. Cutting at the untranslated one would leave "Pfad: /x" in the
  // result.
  EOSError german("Zugriff verweigert Pfad: /x Path: /y", 5);
  EXPECT_EQ(EOSErrorHelper::GetMessageWithoutPath(german), "Zugriff verweigert ");
}

// --- RaiseAsEOSError -------------------------------------------------------

template <typename T> EOSError RaisedOSError(T pException, uint32_t pCode) {
  try {
    // make_exception_ptr stores a copy with the type T, so the conversion sees the concrete class
    // and not a sliced base.
    RaiseAsEOSError(std::make_exception_ptr(pException), pCode);
  } catch (const EOSError& e) {
    // Returned by value, because the caught object may be destroyed when the handler ends.
    return e;
  }
  // ADD_FAILURE is used since FAIL returns without a value and cannot be used in a function that
  // has a result.
  ADD_FAILURE() << "no EOSError raised";
  return EOSError();
}

TEST_F(ExceptionsTest, RaiseAsOSErrorConvertsKnownFailuresAndKeepsTheFirstAsInner) {
  // A missing file gets code 2 in place of the caller's 1234. The printer, conversion and network
  // errors below keep the code they were passed.
  EOSError fromFile = RaisedOSError(EFileNotFoundException("gone"), 1234);
  EXPECT_EQ(fromFile.Message(), "gone");
  EXPECT_EQ(fromFile.ErrorCode(), 2u); // whatever the caller passed
  // ASSERT, because rethrowing an empty exception_ptr is undefined.
  ASSERT_TRUE(fromFile.InnerException());
  try {
    // An exception_ptr can be inspected only by throwing it. If the inner exception had another
    // class, it would pass the catch below and fail the test.
    std::rethrow_exception(fromFile.InnerException());
  } catch (const EFileNotFoundException& inner) {
    EXPECT_EQ(inner.Message(), "gone");
  }

  // The printer class is the one whose message gets a lead-in; the others pass theirs on as it is.
  EOSError fromPrinter = RaisedOSError(EPrinter("no paper"), 77);
  EXPECT_EQ(fromPrinter.Message(), "Printer Error: no paper");
  EXPECT_EQ(fromPrinter.ErrorCode(), 77u);

  EOSError fromConvert = RaisedOSError(EConvertError("'x' is not a number"), 13);
  EXPECT_EQ(fromConvert.Message(), "'x' is not a number");
  EXPECT_EQ(fromConvert.ErrorCode(), 13u);

  EOSError fromNet = RaisedOSError(ENetHTTPClientException("host unreachable"), 12029);
  EXPECT_EQ(fromNet.Message(), "host unreachable");
  EXPECT_EQ(fromNet.ErrorCode(), 12029u);
  EXPECT_TRUE(fromNet.InnerException());

  // The more specific missing-file class gets code 2 as well, not the 9 passed in.
  EOSError fromRequired = RaisedOSError(EVELLRequiredFileNotFoundException("a.dll"), 9);
  EXPECT_EQ(fromRequired.ErrorCode(), 2u);
}

TEST_F(ExceptionsTest, RaiseAsOSErrorRaisesOtherExceptionsUnchanged) {
  // Kept alive by this pointer for the whole test, so the address taken below stays valid for the
  // comparison.
  std::exception_ptr original = std::make_exception_ptr(EArgumentException("bad"));
  const void* originalAddress = nullptr;
  try {
    std::rethrow_exception(original);
  } catch (const EArgumentException& e) {
    originalAddress = &e;
  }
  try {
    RaiseAsEOSError(original, 5);
  } catch (const EOSError&) {
    FAIL() << "converted";
  } catch (const EArgumentException& e) {
    // Same address means the original object was raised again, not a copy or a new exception with
    // the same text. This relies on rethrow_exception not copying, as with GCC and Clang.
    EXPECT_EQ(&e, originalAddress);
  }
  // Exceptions from the standard library pass through with their own type, while an empty pointer
  // is refused with an exception of its own.
  EXPECT_THROW(RaiseAsEOSError(std::make_exception_ptr(std::out_of_range("x")), 5),
               std::out_of_range);
  EXPECT_THROW(RaiseAsEOSError(nullptr, 5), EArgumentNilException);
}

// --- Default handling ------------------------------------------------------

TEST_F(ExceptionsTest, UserCancellationIsSwallowedWithoutDialogOrLogLine) {
  auto dialog = std::make_shared<TFakeErrorDialog>();
  SetErrorDialog(dialog);
  // Without a user interface a reported error would set the exit code. That it is still 0 at the
  // end shows that cancellation is recognised before that step.
  TProcessState::SetNoGui(true);
  // A cancellation may arrive as a Win32 code or as one of two copy engine results, and all three
  // must be treated alike. The result true tells the caller that nothing is left to handle.
  for (uint32_t code : {ERROR_CANCELLED, COPYENGINE_E_USER_CANCELLED, COPYENGINE_E_CANCELLED}) {
    SCOPED_TRACE(code);
    EOSError cancelled("cancelled", code);
    EXPECT_TRUE(TExceptionHandler::DefaultExceptionHandler(cancelled, "Copying",
                                                           TMessageLevel::mlError));
  }
  EXPECT_TRUE(dialog->Calls.empty());
  EXPECT_TRUE(fSink->Lines().empty());
  EXPECT_EQ(TProcessState::ExitCode(), 0);
}

TEST_F(ExceptionsTest, HandleDefaultExceptionsSilentlyWritesTwoErrorLines) {
  auto dialog = std::make_shared<TFakeErrorDialog>();
  SetErrorDialog(dialog);
  // The callable runs inside the handler, which catches what it throws. mlSilent suppresses the
  // dialog but not the log, where the lines appear as mlError.
  bool handled = TExceptionHandler::HandleDefaultExceptions(
      [] { throw EOSErrorHelper::CreateFromCodeAndText(ERROR_ACCESS_DENIED, "/etc/shadow"); },
      "Could not read the file.", TMessageLevel::mlSilent);
  EXPECT_TRUE(handled);
  EXPECT_TRUE(dialog->Calls.empty());
  std::vector<TLoggedLine> lines = fSink->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Message, "Could not read the file.");
  EXPECT_EQ(lines[0].Level, TMessageLevel::mlError);
  // The second line holds the message followed by the class name and the message again; the
  // additional text has its own line before it.
  EXPECT_EQ(lines[1].Message,
            "Permission denied: /etc/shadow EOSError: Permission denied: /etc/shadow");
  EXPECT_EQ(lines[1].Level, TMessageLevel::mlError);
  EXPECT_EQ(TProcessState::ExitCode(), 0); // only without user interface
}

TEST_F(ExceptionsTest, HandleDefaultExceptionsReturnsFalseOrRaisesWhatItDoesNotHandle) {
  // False means that nothing was thrown. An exception that is not handled leaves the call as
  // itself, so it cannot be mistaken for success.
  EXPECT_FALSE(TExceptionHandler::HandleDefaultExceptions([] {}, "x", TMessageLevel::mlSilent));
  EXPECT_THROW(TExceptionHandler::HandleDefaultExceptions(
                   [] { throw EArgumentException("bad"); }, "x", TMessageLevel::mlSilent),
               EArgumentException);
  EXPECT_THROW(TExceptionHandler::HandleDefaultExceptions(
                   [] { throw std::logic_error("bug"); }, "x", TMessageLevel::mlSilent),
               std::logic_error);
  // Neither a message nor an additional text: nothing to report, passed on.
  EXPECT_THROW(TExceptionHandler::HandleDefaultExceptions([] { throw EStreamError(""); }, "",
                                                          TMessageLevel::mlSilent),
               EStreamError);
  // Passing an exception on must not log it too, or the caller that finally handles it would
  // report it twice.
  EXPECT_TRUE(fSink->Lines().empty());
}

TEST_F(ExceptionsTest, ReportedClassesGoToTheDialogWithTheAdditionalText) {
  auto dialog = std::make_shared<TFakeErrorDialog>();
  SetErrorDialog(dialog);
  EStreamError stream("stream broke");
  EZipException zip("bad archive");
  EOleError ole("ole failed");
  EFileNotFoundException notFound("");
  EPrinter printer("offline");
  // Pointers to the base keep the concrete objects, so the handler has to tell the classes apart
  // by their dynamic type. The order here is the index into Calls below.
  Exception* reported[] = {&stream, &zip, &ole, &notFound, &printer};
  for (Exception* e : reported)
    EXPECT_TRUE(TExceptionHandler::DefaultExceptionHandler(*e, "While printing",
                                                           TMessageLevel::mlError));
  // ASSERT, since the lines below index into Calls.
  ASSERT_EQ(dialog->Calls.size(), 5u);
  EXPECT_EQ(dialog->Calls[0].ExceptionMessage, "stream broke");
  EXPECT_EQ(dialog->Calls[0].AdditionalMessage, "While printing");
  EXPECT_FALSE(dialog->Calls[0].AppendMessage);
  EXPECT_EQ(dialog->Calls[3].ExceptionMessage, ""); // reported for its additional text
  EXPECT_EQ(dialog->Calls[4].ExceptionMessage, "Printer Error: offline");
  // The caller's own exception object carries the lead-in after the call, and carries it once.
  EXPECT_EQ(printer.Message(), "Printer Error: offline");
  EXPECT_TRUE(fSink->Lines().empty());

  EInvalidOperation other("not reported");
  // DefaultExceptionHandler answers false for a class it does not report and throws nothing;
  // passing the exception on is left to its caller.
  EXPECT_FALSE(TExceptionHandler::DefaultExceptionHandler(other, "x", TMessageLevel::mlError));
  EXPECT_EQ(dialog->Calls.size(), 5u);
}

TEST_F(ExceptionsTest, WithoutUserInterfaceTheExitCodeIsSetAndNothingIsShown) {
  auto dialog = std::make_shared<TFakeErrorDialog>();
  SetErrorDialog(dialog);
  TProcessState::SetNoGui(true);

  EOSError denied("denied", ERROR_ACCESS_DENIED);
  EXPECT_TRUE(TExceptionHandler::DefaultExceptionHandler(denied, "", TMessageLevel::mlError));
  // The exit code is the error's own code, here 5. An exception without a system code gives 1, as
  // the stream error below shows, and replaces the earlier value.
  EXPECT_EQ(TProcessState::ExitCode(), 5);

  EStreamError stream("stream broke");
  // mlSilent does not prevent the exit code from being set.
  EXPECT_TRUE(TExceptionHandler::DefaultExceptionHandler(stream, "", TMessageLevel::mlSilent));
  EXPECT_EQ(TProcessState::ExitCode(), 1);

  EXPECT_TRUE(dialog->Calls.empty());
  // Two errors with two lines each, although the additional text was empty both times.
  EXPECT_EQ(fSink->Lines().size(), 4u);
}

TEST_F(ExceptionsTest, WithoutAnInstalledDialogTheErrorIsLogged) {
  // No dialog is set in this test and the user interface counts as present, so mlError has nowhere
  // to be shown and goes to the log. The error is still reported as handled.
  EOSError denied("denied", ERROR_ACCESS_DENIED);
  EXPECT_TRUE(TExceptionHandler::DefaultExceptionHandler(denied, "Opening", TMessageLevel::mlError));
  std::vector<TLoggedLine> lines = fSink->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Message, "Opening");
  EXPECT_EQ(lines[1].Message, "denied EOSError: denied");
}

TEST_F(ExceptionsTest, DetailAndDebugLevelsAreLoggedAtTheirLevelAndNeverShown) {
  auto dialog = std::make_shared<TFakeErrorDialog>();
  SetErrorDialog(dialog);
  for (TMessageLevel level : {TMessageLevel::mlDetail, TMessageLevel::mlDebug}) {
    // Cleared for each level, as the count of two below refers to one call.
    fSink->Clear();
    EPrinter printer("no paper");
    EXPECT_TRUE(TExceptionHandler::DefaultExceptionHandler(printer, "Printer Error:", level));
    std::vector<TLoggedLine> lines = fSink->Lines();
    ASSERT_EQ(lines.size(), 2u);
    // Unlike mlSilent, which is logged as mlError, these levels are passed on to the sink
    // unchanged.
    EXPECT_EQ(lines[0].Level, level);
    EXPECT_EQ(lines[1].Level, level);
  }
  EXPECT_TRUE(dialog->Calls.empty());
}

// --- Common exceptions -----------------------------------------------------

TEST_F(ExceptionsTest, DotNetExceptionJoinsItsDetails) {
  // The two call stacks differ so that a mix-up of the neighbouring string arguments would show in
  // the getters.
  EDotNetException e("Boom", "System.IO.IOException", "at A.B()", "at C.D()", "Vell.Net.dll",
                     "https://help");
  EXPECT_EQ(e.Message(), "Boom");
  // The joined text has message, type and both stacks, with an empty line between the stacks. The
  // DLL name and the help link are reachable only through their getters.
  EXPECT_EQ(e.ExceptionMessage(), "Boom\r\nException Type: \r\nSystem.IO.IOException\r\n"
                                  "Callstack: \r\nat A.B()\r\n\r\nat C.D()");
  EXPECT_EQ(e.ExceptionType(), "System.IO.IOException");
  EXPECT_EQ(e.CallStack(), "at A.B()");
  EXPECT_EQ(e.OriginalCallStack(), "at C.D()");
  EXPECT_EQ(e.SourceDLL(), "Vell.Net.dll");
  EXPECT_EQ(e.HelpLink(), "https://help");

  // The message appears twice here: once after the class name and once as the start of the joined
  // details.
  EXPECT_EQ(BuildExceptionText(std::make_exception_ptr(e)),
            "EDotNetException: Boom\r\n" + e.ExceptionMessage());
  // A standard exception is labelled std::exception whatever its concrete class. An empty pointer
  // gives an empty text, and a thrown value that is no exception, such as 42, a fixed one.
  EXPECT_EQ(BuildExceptionText(std::logic_error("bug")), "std::exception: bug");
  EXPECT_EQ(BuildExceptionText(nullptr), "");
  EXPECT_EQ(BuildExceptionText(std::make_exception_ptr(42)), "unknown exception");
}

TEST_F(ExceptionsTest, ProgramFileExceptionsUseTranslatedTexts) {
  // The title is read when the exception is created, so it has to be set first. TearDown puts the
  // usual one back.
  TProcessState::SetApplicationTitle("Norvane Pro");
  EXPECT_EQ(EVELLTestException().Message(), "This is a test Exception of Norvane Pro");
  EXPECT_EQ(EVELLRequiredFileNotFoundException("/opt/x.so").Message(),
            "File not found: /opt/x.so");
  EXPECT_EQ(EVELLRequiredFileCorruptedException("/opt/x.so").Message(),
            "The file could not be validated: /opt/x.so");

  // The hook moves the placeholder into the middle of one sentence and throws for the other. This
  // covers both a changed word order and a translation that fails while an exception is being
  // built.
  SetTranslationHook([](std::string_view pText) -> std::string {
    if (pText == "File not found: %s")
      return "Datei %s nicht gefunden";
    if (pText == "The file could not be validated: %s")
      throw std::runtime_error("catalogue broken");
    return std::string(pText);
  });
  EXPECT_EQ(EVELLRequiredFileNotFoundException("a.dll").Message(), "Datei a.dll nicht gefunden");
  // A failing translation keeps the program's own text.
  EXPECT_EQ(EVELLRequiredFileCorruptedException("a.dll").Message(),
            "The file could not be validated: a.dll");
  // The file name is inserted once and never scanned for placeholders.
  SetTranslationHook({});
  EXPECT_EQ(EVELLRequiredFileNotFoundException("%s.dll").Message(), "File not found: %s.dll");
}

} // namespace
} // namespace norvane
