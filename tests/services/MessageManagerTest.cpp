/*
 * Checks how messages travel from the process-wide manager to the registered handlers, how lines
 * are rendered, and how the debug log feeds the same path. Most tests register handlers that keep
 * their entries in memory, write something, and compare the entries collected. Manager, debug log,
 * indentation and message sink are shared by the whole process, so the fixture resets them after
 * each test. Tests that write through the lower layers' functions must install the sink first.
 * Further tests cover handlers that write or raise during a dispatch, and several threads at work
 * at once.
 */
#include "services/MessageManager.h"

#include "foundation/Exceptions.h"
#include "services/Debug.h"
#include "services/MessageHandlers.h"
#include "tests/services/LogTestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace norvane {
namespace {

// Gives 2024-03-07T09:05:03. The year counts from 1900 and the month from 0, so March is 2.
// RenderLine takes the time as an argument, which keeps the expected lines constant.
std::tm FixedTime() {
  std::tm time{};
  time.tm_year = 2024 - 1900;
  time.tm_mon = 2; // March
  time.tm_mday = 7;
  time.tm_hour = 9;
  time.tm_min = 5;
  time.tm_sec = 3;
  return time;
}

/// Registers handlers for one test and removes them afterwards, so tests do
/// not see each other's handlers in the process-wide manager.
class MessageManagerTest : public ::testing::Test {
protected:
  // The debug log's file goes to the test's folder, never to the desktop.
  void SetUp() override { TDebug::SetDefaultLogFilePath(fFolder / "debug.txt"); }
  // The indentation is a running count that outlives a test: one that ends with it above zero
  // would shift the debug lines of the next. The handlers and the hook would likewise stay in
  // place.
  void TearDown() override {
    TDebug::Finalize();
    TMessageManager::Clear();
    TDebug::ResetIndentation();
    SetMessageSink(nullptr);
  }
  // As a member the folder outlives TearDown, so it still exists when the debug log that writes
  // into it is finalized.
  logtest::TTempFolder fFolder;
  // An empty category set lets messages of every category through. The returned pointer refers to
  // the registered handler itself, so a test can read what it collected.
  std::shared_ptr<TMemoryMessageHandler> Register(TMessageLevel pLevel,
                                                  TMessageCategories pCategories = {}) {
    auto handler = std::make_shared<TMemoryMessageHandler>();
    handler->SetMessageLevel(pLevel);
    handler->SetCategories(pCategories);
    TMessageManager::Enregister(handler);
    return handler;
  }
};

/// The exception text of a TCommonMessageManager write: the exception's own
/// text, a blank, then the calling frame and the call stack.
::testing::AssertionResult HasExceptionTextWithStack(const std::string& pText,
                                                     const std::string& pHead) {
  // Frames and stack differ from build to build, so only their presence is checked. Of the 10
  // characters wanted after the head, 3 are the blank and the line end, which leaves at least 7
  // for the stack.
  if (!pText.starts_with(pHead + " \r\n"))
    return ::testing::AssertionFailure() << "text: " << pText;
  if (pText.size() < pHead.size() + 10)
    return ::testing::AssertionFailure() << "no call stack: " << pText;
  return ::testing::AssertionSuccess();
}

TEST_F(MessageManagerTest, LevelTagsAndTheDefaultLine) {
  EXPECT_EQ(MessageLevelToText(TMessageLevel::mlSilent), "SLNT");
  EXPECT_EQ(MessageLevelToText(TMessageLevel::mlError), "ERRR");
  EXPECT_EQ(MessageLevelToText(TMessageLevel::mlWarning), "WARN");
  EXPECT_EQ(MessageLevelToText(TMessageLevel::mlInformation), "INFO");
  EXPECT_EQ(MessageLevelToText(TMessageLevel::mlDetail), "DTAL");
  EXPECT_EQ(MessageLevelToText(TMessageLevel::mlDebug), "DBUG");
  // A value outside the enumeration gives an empty tag and does not raise.
  EXPECT_EQ(MessageLevelToText(static_cast<TMessageLevel>(9)), "");

  // The placeholders are filled one after another, the category before the message. A category
  // "%MESSAGE%" therefore puts a second message placeholder into the line, and both are then
  // filled. A "%DATE%" that comes in with the message stays, because the date has been filled by
  // then. Exception text has no placeholder: it follows the line after a blank, as in "fixed text
  // E: x".
  struct Case {
    std::string Format, Message, ExceptionText, Category, Line;
  } cases[] = {
      {std::string(cDefaultMessageFormat), "TFoo.Bar: started", "", "",
       "2024-03-07T09:05:03 -- WARN [] TFoo.Bar: started"},
      {std::string(cDefaultMessageFormat), "x", "EOSError: denied", "Index",
       "2024-03-07T09:05:03 -- WARN [Index] x EOSError: denied"},
      // An empty message is the exception text alone.
      {std::string(cDefaultMessageFormat), "", "EOSError: denied", "Index", "EOSError: denied"},
      {std::string(cDefaultMessageFormat), "", "", "Index", ""},
      // Placeholders in a message stay; in a category the later ones are replaced.
      {std::string(cDefaultMessageFormat), "100%DATE% %MESSAGE%", "", "%MESSAGE%",
       "2024-03-07T09:05:03 -- WARN [100%DATE% %MESSAGE%] 100%DATE% %MESSAGE%"},
      {"fixed text", "anything", "", "", "fixed text"},
      {"fixed text", "anything", "E: x", "", "fixed text E: x"},
      {"%MESSAGE%|%MESSAGE%|%message%", "m", "", "", "m|m|%message%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(TAbstractStringMessageHandler::RenderLine(c.Format, c.Message, c.ExceptionText,
                                                        TMessageLevel::mlWarning, c.Category,
                                                        FixedTime()),
              c.Line);
  }
}

TEST_F(MessageManagerTest, HandlersFilterByLevelAndCategory) {
  // A silent handler drops everything, even messages of the silent level, while any other level
  // lets those through.
  auto silent = Register(TMessageLevel::mlSilent);
  auto everything = Register(TMessageLevel::mlDebug);
  auto warnings = Register(TMessageLevel::mlWarning);
  // A handler with categories also turns away messages that have none, so of the five only "debug"
  // arrives, its "search" matching "Search" regardless of case.
  auto searchAndIndex = Register(TMessageLevel::mlDebug, {"Search", "Index"});

  TMessageManager::Write("silent message", TMessageLevel::mlSilent);
  TMessageManager::Write("error", TMessageLevel::mlError);
  TMessageManager::Write("info", TMessageLevel::mlInformation);
  TMessageManager::Write("debug", TMessageLevel::mlDebug, "search");
  TMessageManager::Write("ui", TMessageLevel::mlError, "UI");

  // Reduces the entries to their message texts, so that one comparison checks both selection and
  // order.
  auto messages = [](const std::shared_ptr<TMemoryMessageHandler>& pHandler) {
    std::vector<std::string> result;
    for (const auto& entry : pHandler->Entries())
      result.push_back(entry.Message);
    return result;
  };
  EXPECT_TRUE(messages(silent).empty());
  EXPECT_EQ(messages(everything),
            (std::vector<std::string>{"silent message", "error", "info", "debug", "ui"}));
  EXPECT_EQ(messages(warnings), (std::vector<std::string>{"silent message", "error", "ui"}));
  EXPECT_EQ(messages(searchAndIndex), (std::vector<std::string>{"debug"}));
}

TEST_F(MessageManagerTest, HandlerGetsOnlyMessagesOfItsLevelsAndCategories) {
  using L = TMessageLevel;
  // A message is written if the handler is not silent, the message's level is not more verbose
  // than the handler's, and the category set is empty or holds the message's category. Names match
  // as a whole and without regard to case, but blanks count: "INDEX" fits "Index", while "Sea" and
  // "Search " do not fit "Search". An empty name in the set admits messages without a category.
  struct Case {
    L HandlerLevel;
    TMessageCategories Categories;
    L MessageLevel;
    std::string Category;
    bool Written;
  } cases[] = {
      {L::mlSilent, {}, L::mlError, "", false},
      {L::mlSilent, {}, L::mlSilent, "", false},
      {L::mlDebug, {}, L::mlSilent, "", true},
      {L::mlDebug, {}, L::mlDebug, "Any", true},
      {L::mlWarning, {}, L::mlError, "", true},
      {L::mlWarning, {}, L::mlWarning, "", true},
      {L::mlWarning, {}, L::mlInformation, "", false},
      {L::mlDetail, {}, L::mlDebug, "", false},
      {L::mlError, {}, L::mlWarning, "", false},
      {L::mlDebug, {"Search", "Index"}, L::mlDebug, "search", true},
      {L::mlDebug, {"Search", "Index"}, L::mlError, "INDEX", true},
      {L::mlDebug, {"Search", "Index"}, L::mlError, "UI", false},
      {L::mlDebug, {"Search", "Index"}, L::mlError, "", false},
      {L::mlDebug, {"Search", "Index"}, L::mlError, "Search ", false},
      {L::mlDebug, {"Search", "Index"}, L::mlError, "Sea", false},
      {L::mlWarning, {"Index"}, L::mlDebug, "Index", false},
      {L::mlInformation, {""}, L::mlError, "", true},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(number++);
    auto handler = Register(c.HandlerLevel, c.Categories);
    // Accepts each message of the table, so an empty result in the other handler comes from its
    // filter and not from a write that went nowhere.
    auto everything = Register(L::mlDebug);
    TMessageManager::Write("m", c.MessageLevel, c.Category);
    EXPECT_EQ(handler->Entries().size(), c.Written ? 1u : 0u);
    EXPECT_EQ(everything->Entries().size(), 1u);
    // Leaves each case with just its own two handlers.
    TMessageManager::Clear();
  }
}

TEST_F(MessageManagerTest, RegistrationsCountAndDeregisterRemovesOne) {
  // Writing with no handler registered is allowed and does nothing.
  TMessageManager::Write("nobody listens", TMessageLevel::mlError);
  auto handler = std::make_shared<TMemoryMessageHandler>();
  handler->SetMessageLevel(TMessageLevel::mlDebug);
  TMessageManager::Enregister(handler);
  TMessageManager::Enregister(handler);
  TMessageManager::Write("twice", TMessageLevel::mlError);
  TMessageManager::Deregister(handler);
  TMessageManager::Write("once", TMessageLevel::mlError);
  TMessageManager::Deregister(handler);
  TMessageManager::Deregister(handler); // absent: nothing happens
  TMessageManager::Write("never", TMessageLevel::mlError);
  // "twice" arrives once per registration and "once" through the one that is left, which makes
  // three. "never" is written after the last registration has gone.
  ASSERT_EQ(handler->Entries().size(), 3u);
  EXPECT_EQ(handler->Entries()[2].Message, "once");
  EXPECT_THROW(TMessageManager::Enregister(nullptr), EArgumentNilException);
}

TEST_F(MessageManagerTest, OverwritingReachesEveryHandler) {
  // Starts silent, to show that overwriting the level also reaches a handler that has been
  // receiving nothing.
  auto first = Register(TMessageLevel::mlSilent);
  auto second = Register(TMessageLevel::mlError, {"x"});
  TMessageManager::OverwriteMessageLevel(TMessageLevel::mlDetail);
  TMessageManager::OverwriteCategories({"Index"});
  EXPECT_EQ(first->GetMessageLevel(), TMessageLevel::mlDetail);
  EXPECT_EQ(second->GetCategories(), (TMessageCategories{"Index"}));
}

TEST_F(MessageManagerTest, ExceptionWritesCarryTheExceptionText) {
  auto handler = Register(TMessageLevel::mlDebug);
  auto info = Register(TMessageLevel::mlInformation);
  EOSError denied("denied", 5);
  // With an empty message, WriteError takes the exception's own message, "denied", as the message.
  TCommonMessageManager::WriteError("", denied);
  TCommonMessageManager::WriteError("Copying failed", denied, "FileOps");
  // The plain manager adds only type and text of the exception, with no call stack, and writes at
  // debug level.
  TMessageManager::Write("plain manager", std::out_of_range("index 7"));
  TCommonMessageManager::Write("", denied);
  EDotNetException dotNet("Boom", "System.Exception", "at A()", "at B()", "x.dll", "");
  // Given the exception alone, the message is taken from it, here "Boom".
  TCommonMessageManager::WriteError(dotNet);

  auto entries = handler->Entries();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].Message, "denied");
  EXPECT_TRUE(HasExceptionTextWithStack(entries[0].ExceptionText, "EOSError: denied"));
  EXPECT_EQ(entries[0].Level, TMessageLevel::mlError);
  EXPECT_EQ(entries[1].Message, "Copying failed");
  EXPECT_EQ(entries[1].Category, "FileOps");
  EXPECT_EQ(entries[2].ExceptionText, "std::out_of_range: index 7");
  EXPECT_EQ(entries[2].Level, TMessageLevel::mlDebug);
  EXPECT_EQ(entries[3].Message, ""); // kept empty: the line shows the exception text alone
  // With an empty message the rendered line drops the format altogether, so it starts with the
  // exception text and not with a date.
  EXPECT_TRUE(HasExceptionTextWithStack(handler->Lines()[3], "EOSError: denied"));
  EXPECT_TRUE(HasExceptionTextWithStack(entries[4].ExceptionText,
                                        "EDotNetException: Boom\r\n" + dotNet.ExceptionMessage()));
  // The manager's exception writes are debug messages, below information.
  ASSERT_EQ(info->Entries().size(), 3u);
  // The three entries are those of the WriteError calls; the two plain Write calls were filtered
  // out. The .NET exception came last.
  EXPECT_EQ(info->Entries()[2].Message, "Boom");
}

TEST_F(MessageManagerTest, FormatOverloadsFillPrintfStyleArguments) {
  auto handler = Register(TMessageLevel::mlDebug);
  TDebug::SetActive(true);
  TDebug::EnsureInitialized();
  // Drops the opening lines of the debug log, so that the entries counted below are the test's
  // own.
  handler->Clear();
  // The last argument is the change of indentation and not a value for the format, hence the one
  // leading blank in " 1 of 2".
  TDebug::LogFormat("%s of %d", TMessageArguments("1", 2), 1);
  TDebug::SetActive(false);
  std::string path = "/tmp/a.txt";
  // The doubled percent sign yields a single one, so 12.5 comes out as "12.5%".
  TMessageManager::Write("TFoo.Bar: %s has %d items (%.1f%%)", TMessageArguments(path, 3, 12.5),
                         TMessageLevel::mlWarning, "Index");
  TCommonMessageManager::WriteInformation("%s=%u", TMessageArguments("x", 7u));
  TCommonMessageManager::WriteError("%s failed", TMessageArguments(std::string_view("copy")),
                                    EOSError("denied", 5));

  auto entries = handler->Entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].Message, " 1 of 2");
  EXPECT_EQ(entries[1].Message, "TFoo.Bar: /tmp/a.txt has 3 items (12.5%)");
  EXPECT_EQ(entries[1].Level, TMessageLevel::mlWarning);
  EXPECT_EQ(entries[1].Category, "Index");
  EXPECT_EQ(entries[2].Message, "x=7");
  EXPECT_EQ(entries[3].Message, "copy failed");
  EXPECT_TRUE(HasExceptionTextWithStack(entries[3].ExceptionText, "EOSError: denied"));
  EXPECT_EQ(entries[3].Level, TMessageLevel::mlError);

  // A format that does not fit its arguments raises before anything is
  // written, also while the debug log is off.
  handler->Clear();
  EXPECT_THROW(
      TMessageManager::Write("%s and %s", TMessageArguments("one"), TMessageLevel::mlError),
      EConvertError);
  // The debug log is off here, so the arguments must be checked before the switch is looked at;
  // otherwise a wrong format would show up only while logging is on.
  EXPECT_THROW(TDebug::LogFormat("%d %d", TMessageArguments(1)), EConvertError);
  EXPECT_TRUE(handler->Entries().empty());
}

TEST_F(MessageManagerTest, DefaultHandlerThroughTheSinkWritesTwoLines) {
  InstallMessageSink();
  auto handler = Register(TMessageLevel::mlError);
  bool handled =
      TExceptionHandler::HandleDefaultExceptions([] { throw EOSError("Permission denied: /x", 5); },
                                                 "Could not copy.", TMessageLevel::mlSilent);
  EXPECT_TRUE(handled);
  auto entries = handler->Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Message, "Could not copy.");
  // On this path the exception text arrives inside the message: first the exception's message,
  // then type and message again. The separate message "Could not copy." is an entry of its own.
  EXPECT_EQ(entries[1].Message, "Permission denied: /x EOSError: Permission denied: /x");
  EXPECT_EQ(entries[1].Level, TMessageLevel::mlError);

  // Here one entry is enough: the given name becomes the message, and the exception text with its
  // stack stays in its own field.
  HandleApplicationException(std::make_exception_ptr(EStreamError("broken")), "Worker");
  entries = handler->Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].Message, "Worker");
  EXPECT_TRUE(HasExceptionTextWithStack(entries[2].ExceptionText, "EStreamError: broken"));
}

/// A handler that writes through the manager from inside its own Write.
class TReentrantHandler : public TMemoryMessageHandler {
protected:
  // The entry is stored before the echo is written, so the echo comes second. The category test
  // ends the recursion, since the echo comes back to this same handler; without it each echo would
  // cause another.
  void WriteMessage(std::string_view pMessage, std::string_view pExceptionText,
                    TMessageLevel pLevel, std::string_view pCategory) override {
    TMemoryMessageHandler::WriteMessage(pMessage, pExceptionText, pLevel, pCategory);
    if (pCategory != "echo")
      TMessageManager::Write("echo of " + std::string(pMessage), TMessageLevel::mlError, "echo");
  }
};

TEST_F(MessageManagerTest, HandlerMayWriteWhileItWrites) {
  auto handler = std::make_shared<TReentrantHandler>();
  handler->SetMessageLevel(TMessageLevel::mlDebug);
  TMessageManager::Enregister(handler);
  TMessageManager::Write("first", TMessageLevel::mlError);
  // Getting here at all shows that a write from inside a dispatch does not block on the manager's
  // lock.
  ASSERT_EQ(handler->Entries().size(), 2u);
  EXPECT_EQ(handler->Entries()[1].Message, "echo of first");
}

class TRaisingHandler : public TAbstractMessageHandler {
protected:
  void WriteMessage(std::string_view, std::string_view, TMessageLevel, std::string_view) override {
    throw std::runtime_error("disk gone");
  }
};

TEST_F(MessageManagerTest, RaisingHandlerEndsTheDispatchAndReleasesTheLock) {
  auto raising = std::make_shared<TRaisingHandler>();
  raising->SetMessageLevel(TMessageLevel::mlDebug);
  TMessageManager::Enregister(raising);
  // Registered after the raising handler and served after it, so the exception must keep "x" from
  // arriving here.
  auto after = Register(TMessageLevel::mlDebug);
  EXPECT_THROW(TMessageManager::Write("x", TMessageLevel::mlError), std::runtime_error);
  EXPECT_TRUE(after->Entries().empty());
  // The lower layers' hook never raises, whatever a handler does.
  InstallMessageSink();
  // Goes to the same raising handler, but the hook swallows the exception. An exception leaving
  // this call would fail the test.
  WriteMessage("through the hook", TMessageLevel::mlError);
  TMessageManager::Deregister(raising);
  TMessageManager::Write("y", TMessageLevel::mlError);
  // The single entry is "y": neither earlier message got past the raising handler.
  ASSERT_EQ(after->Entries().size(), 1u);
  EXPECT_EQ(after->Entries()[0].Message, "y");
}

TEST_F(MessageManagerTest, ManyThreadsWriteRegisterAndReconfigureAtOnce) {
  auto handler = Register(TMessageLevel::mlDebug);
  constexpr int cThreads = 4;
  constexpr int cMessages = 200;
  std::atomic<bool> stop{false};
  std::thread reconfigure([&] {
    while (!stop.load()) {
      auto extra = std::make_shared<TMemoryMessageHandler>();
      TMessageManager::Enregister(extra);
      // Sets the values the counting handler already has, no categories and the debug level. The
      // settings are rewritten during the writes, yet no message may be filtered out, so the count
      // at the end is exact.
      TMessageManager::OverwriteCategories({});
      TMessageManager::OverwriteMessageLevel(TMessageLevel::mlDebug);
      extra->SetMessageFormat("%MESSAGE%");
      // Removes only the extra handler; the counting one stays registered throughout.
      TMessageManager::Deregister(extra);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < cThreads; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < cMessages; ++i)
        TMessageManager::Write("t" + std::to_string(t), TMessageLevel::mlError, "c");
    });
  for (auto& writer : writers)
    writer.join();
  // Set after the writers have been joined, so the reconfiguring loop does not end before the last
  // message. Joining that thread first would wait forever.
  stop.store(true);
  reconfigure.join();
  EXPECT_EQ(handler->Entries().size(), static_cast<size_t>(cThreads * cMessages));
}

TEST_F(MessageManagerTest, StdErrHandlerWritesOneRenderedLinePerMessage) {
  auto handler = std::make_shared<TStdErrMessageHandler>();
  handler->SetMessageLevel(TMessageLevel::mlWarning);
  // A format without date and time makes the captured text predictable.
  handler->SetMessageFormat("%MESSAGELEVEL% [%CATEGORY%] %MESSAGE%");
  TMessageManager::Enregister(handler);
  testing::internal::CaptureStderr();
  TMessageManager::Write("TIndex.Load: damaged", TMessageLevel::mlError, "Index");
  TMessageManager::Write("verbose", TMessageLevel::mlDebug);
  TCommonMessageManager::WriteWarning("low space");
  std::string written = testing::internal::GetCapturedStderr();
  // Lines end with a bare "\n" here, unlike the "\r\n" in log files. The debug message is missing
  // because the handler stops at warnings.
  EXPECT_EQ(written, "ERRR [Index] TIndex.Load: damaged\nWARN [] low space\n");
}

// --- Debug log -------------------------------------------------------------

TEST_F(MessageManagerTest, DebugLogIndentsWithinZeroAndTwenty) {
  auto handler = Register(TMessageLevel::mlDebug);
  TDebug::SetActive(false);
  // While the log is off, the change of 5 is dropped together with the line, so the indentation
  // stays at 0.
  TDebug::Log("dropped while off", 5);
  EXPECT_TRUE(handler->Entries().empty());
  EXPECT_EQ(TDebug::Indentation(), 0);

  TDebug::SetActive(true);
  TDebug::EnsureInitialized(); // its opening lines are not the subject here
  handler->Clear();
  TDebug::Log("a", 2); // a positive change indents its own line
  TDebug::Log("b");
  TDebug::Log("c", -1); // a negative change counts from the next line
  TDebug::Log("d");
  TDebug::Log("x", 30);  // capped at 20
  TDebug::Log("y", -50); // still at 20, then 0
  TDebug::Log("z");
  std::vector<std::string> messages;
  for (const auto& entry : handler->Entries()) {
    messages.push_back(entry.Message);
    EXPECT_EQ(entry.Level, TMessageLevel::mlDebug);
    EXPECT_EQ(entry.Category, "");
  }
  // Traced: "a" raises 0 to 2 and is written there, "c" is written at 2 and leaves 1, and "x"
  // would reach 31 but is held at 20. "y" is written at 20, after which 20 - 50 is raised to 0 for
  // "z".
  EXPECT_EQ(messages,
            (std::vector<std::string>{"  a", "  b", "  c", " d", std::string(20, ' ') + "x",
                                      std::string(20, ' ') + "y", "z"}));

  TDebug::SetActive(false);
  TDebug::Log("off again");
  EXPECT_EQ(handler->Entries().size(), 7u);
}

TEST_F(MessageManagerTest, DebugLogThroughTheHookAndWithExceptions) {
  InstallMessageSink();
  auto handler = Register(TMessageLevel::mlDebug);
  TDebug::SetActive(true);
  TDebug::EnsureInitialized();
  handler->Clear();
  // With the sink installed, the lower layers see the debug log's own switch.
  EXPECT_TRUE(DebugLogActive());
  DebugLog("TFoo.Bar: from below", 1);
  // A null exception is allowed and leaves just the message, without a stack.
  TDebug::LogException("while reading", nullptr);
  EOSError denied("denied", 5);
  // The indentation is still 1 from the DebugLog call, and the change of -1 takes effect after
  // this line. Only the first line of the text is indented.
  TDebug::LogException("while reading", &denied, -1);
  auto entries = handler->Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Message, " TFoo.Bar: from below");
  EXPECT_EQ(entries[1].Message, " while reading");
  // The exception, the message, then the call stack from here on.
  const std::string head = " EOSError: denied\r\nwhile reading\r\n";
  EXPECT_EQ(entries[2].Message.substr(0, head.size()), head);
  EXPECT_GT(entries[2].Message.size(), head.size() + 10);
}

TEST_F(MessageManagerTest, DebugIndentationStaysInRangeUnderThreads) {
  TDebug::SetActive(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) {
        // Each round adds 3 and takes away 2, so the count climbs to the cap and then keeps being
        // pushed against it.
        TDebug::Log("in", 3);
        // Other threads may change the value between the two calls, so no exact number can be
        // expected, only one from 0 to the maximum.
        int indentation = TDebug::Indentation();
        EXPECT_TRUE(indentation >= 0 && indentation <= TDebug::cMaxIndentation);
        TDebug::Log("out", -2);
      }
    });
  for (auto& thread : threads)
    thread.join();
  int indentation = TDebug::Indentation();
  EXPECT_TRUE(indentation >= 0 && indentation <= TDebug::cMaxIndentation);
}

TEST_F(MessageManagerTest, DebugSwitchesOnTheCommandLine) {
  // A switch needs a leading "/" or "-", may be written in any case, may stand at any position and
  // may carry a value after "=". Longer words such as "/DEBUGLOGGER" do not count, nor does the
  // name at the end of a path.
  struct Case {
    std::vector<std::string> Arguments;
    bool Active;
  } cases[] = {
      {{}, false},
      {{"/DEBUGLOG"}, true},
      {{"-debugmode"}, true},
      {{"/tray", "/DebugLog", "/tmp/x.txt"}, true},
      {{"/DEBUGLOG=/tmp/log"}, true},
      {{"DEBUGLOG"}, false},
      {{"/DEBUGLOGGER"}, false},
      {{"/tmp/DEBUGLOG"}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TDebug::HasDebugSwitch(c.Arguments), c.Active);
}

} // namespace
} // namespace norvane
