// The system log: what LogError writes under which source and priority (seen
// through a recording writer), the argument checks, and reading back, which
// syslog does not offer and must say so.
#include "services/WindowsEventLog.h"

#include "foundation/Product.h"
#include "foundation/Version.h"

#include <gtest/gtest.h>
#include <mutex>
#include <syslog.h>

namespace norvane {
namespace {

// One call to the writer, held in owned strings: the views passed to Write own nothing and need
// not outlive the call.
struct TWritten {
  std::string Source;
  int Priority;
  std::string Text;
};

// Stands in for the system log. It keeps a copy of what it is given and answers with fSucceed, so
// a test decides whether the write worked. The lock covers the list, so a write from another
// thread cannot disturb a reader.
class TRecordingWriter : public IEventLogWriter {
public:
  bool Write(std::string_view pSource, int pPriority, std::string_view pText) override {
    std::lock_guard lock(fLock);
    fEntries.push_back({std::string(pSource), pPriority, std::string(pText)});
    return fSucceed;
  }
  // Returns a copy taken under the lock. A snapshot held by a test therefore does not grow with
  // later writes; call again to see them.
  std::vector<TWritten> Entries() {
    std::lock_guard lock(fLock);
    return fEntries;
  }
  // Set it before the write it should affect. With false the entry is still recorded; only the
  // answer changes.
  bool fSucceed = true;

private:
  std::mutex fLock;
  std::vector<TWritten> fEntries;
};

class EventLogTest : public ::testing::Test {
protected:
  // The writer and the product name are set through global functions and would carry over into the
  // next test. The name is read here, before a test body can change it.
  void SetUp() override {
    fWriter = std::make_shared<TRecordingWriter>();
    SetEventLogWriter(fWriter);
    fReportName = TProductInfo::ExceptionReportProductName();
  }
  void TearDown() override {
    SetEventLogWriter(nullptr);
    TProductInfo::SetExceptionReportProductName(fReportName);
  }
  std::shared_ptr<TRecordingWriter> fWriter;
  std::string fReportName;
};

TEST_F(EventLogTest, LogErrorWritesTheTrimmedTextWithTheVersionUnderItsSource) {
  // Blanks and the line end around the message go, and the version follows on a line of its own.
  // The types 1, 2 and 4 of the three calls become LOG_ERR, LOG_WARNING and LOG_INFO.
  ASSERT_TRUE(TWindowsEventLog::LogError("  Settings file unreadable \r\n", 1, 0, "NorvaneA"));
  // Must come straight after the call for "NorvaneA": it shows that a source differing only in
  // case does not replace the current one.
  ASSERT_TRUE(TWindowsEventLog::LogError("Update check failed", 2, 0, "norvanea"));
  ASSERT_TRUE(TWindowsEventLog::LogError("Switched", 4, 0, "NorvaneB"));
  auto entries = fWriter->Entries();
  ASSERT_EQ(entries.size(), 3u);
  std::string version = "\r\n(Version: " + std::string(TVersion::ProgramVersionText()) + ")";
  EXPECT_EQ(entries[0].Text, "Settings file unreadable" + version);
  EXPECT_EQ(entries[0].Source, "NorvaneA");
  EXPECT_EQ(entries[0].Priority, LOG_ERR);
  // The same source in other letters keeps the log object it has.
  EXPECT_EQ(entries[1].Source, "NorvaneA");
  EXPECT_EQ(entries[1].Priority, LOG_WARNING);
  EXPECT_EQ(entries[2].Source, "NorvaneB");
  EXPECT_EQ(entries[2].Priority, LOG_INFO);
  EXPECT_EQ(TWindowsEventLog::CurrentSourceName(), "NorvaneB");
}

TEST_F(EventLogTest, AnEmptySourceIsTheExceptionReportsProductName) {
  TProductInfo::SetExceptionReportProductName("NorvaneReports");
  // No source is passed, so the name set one line above has to be in place before this call.
  ASSERT_TRUE(TWindowsEventLog::LogError("crash", 1));
  ASSERT_EQ(fWriter->Entries().size(), 1u);
  EXPECT_EQ(fWriter->Entries()[0].Source, "NorvaneReports");
}

TEST_F(EventLogTest, TheCallStackComesBeforeTheVersionWhenAskedFor) {
  ASSERT_TRUE(TWindowsEventLog::LogError("with stack", 1, 0, "NorvaneA", true));
  std::string text = fWriter->Entries().at(0).Text;
  size_t stack = text.find("\r\n\r\nCall Stack: ");
  ASSERT_NE(stack, std::string::npos);
  // The marker is 16 characters long, so the version must start more than 4 characters after it.
  // With the marker at 10 it ends at 26, and 30 would still be too early; 31 passes.
  EXPECT_GT(text.find("\r\n(Version: "), stack + 20) << "the stack has lines";
}

TEST_F(EventLogTest, AFailedWriteIsAFalseResult) {
  fWriter->fSucceed = false;
  EXPECT_FALSE(TWindowsEventLog::LogError("nobody hears", 1, 0, "NorvaneA"));
  // The same refusal has to come through the object's own methods, not only through the static
  // LogError.
  TVELLEventLog log("Application", "NorvaneC");
  EXPECT_FALSE(log.WriteError("nobody hears"));
}

TEST_F(EventLogTest, EntriesCarryTheirTypeAndRawDataAndRefuseAnEmptyMessage) {
  TVELLEventLog log("", "NorvaneC");
  EXPECT_TRUE(log.WriteWarning("warned"));
  EXPECT_TRUE(log.WriteSuccessAudit("granted"));
  EXPECT_TRUE(log.WriteFailureAudit("refused"));
  EXPECT_TRUE(log.WriteInformation("told", "raw bytes"));
  // Changes the source of an existing log object; only the entry written after it carries the new
  // name.
  log.SetEventSourceName("NorvaneD");
  // 99 is none of the types used above, and such an entry is written as LOG_INFO instead of being
  // refused.
  EXPECT_TRUE(log.WriteEntry("typed", 99));
  auto entries = fWriter->Entries();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].Priority, LOG_WARNING);
  EXPECT_EQ(entries[1].Priority, LOG_NOTICE);
  EXPECT_EQ(entries[2].Priority, LOG_WARNING);
  EXPECT_EQ(entries[3].Text, "told\nraw bytes") << "no byte of the raw data is lost";
  EXPECT_EQ(entries[4].Source, "NorvaneD");
  EXPECT_EQ(entries[4].Priority, LOG_INFO);
  EXPECT_THROW(log.WriteError(""), EArgumentException);
  // Still five: the empty message was refused before it reached the writer.
  EXPECT_EQ(fWriter->Entries().size(), 5u);
}

TEST_F(EventLogTest, ReadingBackSaysItIsUnavailable) {
  TVELLEventLog log("Application", "NorvaneC");
  // A second argument of 0 is reported as a wrong argument, while the 10 used below gets as far as
  // the "not available" answer.
  EXPECT_THROW(log.ReadLogEntries(1, 0), EInvalidArgumentValue);
  for (auto read : std::vector<std::function<void()>>{
           [&] { log.ReadLogEntries(1, 10); }, [&] { log.Entries(); }, [&] { log.OldestEntry(); },
           [&] { log.NewestEntry(); }}) {
    try {
      read();
      // Does not end the test, so the remaining readers are still tried after one that returned.
      ADD_FAILURE() << "reading gave a result";
    } catch (const EVellEventLogException& error) {
      EXPECT_NE(error.Message().find("not available"), std::string::npos) << error.Message();
    }
  }
}

TEST(EventLogNamesTest, LogAndSourceNamesAreChecked) {
  // Turns the outcome into text, so a call that does not throw shows up as "no exception" in the
  // comparison. Another exception type is not caught and fails the test.
  auto messageOf = [](const std::function<void()>& pCall) -> std::string {
    try {
      pCall();
    } catch (const EVellEventLogException& error) {
      return error.Message();
    }
    return "no exception";
  };
  EXPECT_EQ(messageOf([] { TVELLEventLog::Delete("", "S", true); }),
            "Vell.WindowsEventLog: TEventLog.Delete: LogName must be set");
  EXPECT_EQ(messageOf([] { TVELLEventLog::Delete("Application", "", false); }),
            "Vell.WindowsEventLog: TEventLog.Delete: Source must be set");
  EXPECT_EQ(messageOf([] { TVELLEventLog log("Security", ""); }),
            "Vell.WindowsEventLog: TEventLog.CreateEventLog: Source has to be set");
  // With true as the last argument the empty source no longer throws as it did above; the answer
  // is just false.
  EXPECT_FALSE(TVELLEventLog::Delete("Application", "", true));
  EXPECT_TRUE(TVELLEventLog::Exists("application"));
  EXPECT_FALSE(TVELLEventLog::Exists("Security"));
}

TEST(EventLogNamesTest, TheViewerCommandFiltersEverySource) {
  // The semicolon separates sources and a blank does not: "Norvane Helper" stays one argument
  // after its own -t. With no source there is no -t, so the command does not filter.
  EXPECT_EQ(TWindowsEventLog::EventViewerCommand("Norvane;Norvane Helper"),
            (std::vector<std::string>{"journalctl", "--no-pager", "-t", "Norvane", "-t",
                                      "Norvane Helper"}));
  EXPECT_EQ(TWindowsEventLog::EventViewerCommand(""),
            (std::vector<std::string>{"journalctl", "--no-pager"}));
}

TEST(EventLogSyslogTest, TheSystemLogTakesAnEntry) {
  // This test has no fixture, so it makes sure itself that no recording writer is installed.
  SetEventLogWriter(nullptr);
  TVELLEventLog log("Application", "norvane-test");
  EXPECT_TRUE(log.WriteInformation("norvane event log test entry"));
}

} // namespace
} // namespace norvane
