/*
 * Checks crash reports and exception reports in two ways. For real faults the test program starts
 * itself again with a switch. A global object sees that switch before main, sets up the crash
 * handler and faults on purpose, and the parent then judges the child by its wait status and the
 * report file it left. The other tests stay in the running process and call the static functions
 * of TExceptionLogUtils directly. Those functions share process-wide settings, so the handler
 * tests use a fixture that resets them and swaps in recording sinks, event log and dialogs.
 */
#include "services/ExceptionReport.h"

#include "foundation/Exceptions.h"
#include "platform/CrashHandler.h"
#include "platform/Diagnostics.h"
#include "services/WindowsEventLog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

// RunCrashChild passes this as the first argument and TCrashChild looks for it there. As a
// constexpr it already has its value when the global gCrashChild is constructed.
constexpr std::string_view kCrashSwitch = "--norvane-test-crash";

// --- The crashing child: this test program started again ---------------------

__attribute__((noinline, no_sanitize("address", "undefined", "thread"))) void
NorvaneCrashTestNullDereference() {
  // Both levels are volatile: the pointer, so the compiler cannot see that it is null, and the
  // target, so the store is kept. Otherwise the undefined write could be dropped or turned into a
  // trap that raises another signal than SIGSEGV.
  volatile int* volatile target = nullptr;
  *target = 42;
}

// Kept out of line so that the thrower has a frame of its own, which the report has to name.
__attribute__((noinline)) void NorvaneCrashTestThrowUncaught() {
  throw std::runtime_error("thrown on purpose by the crash test");
}

// Never reached: the stack runs out long before.
volatile int gRecursionLimit = 1 << 30;

__attribute__((noinline, no_sanitize("address", "undefined"))) int
NorvaneCrashTestRecurse(int pDepth) {
  // Reading a volatile limit keeps the compiler from proving how the recursion ends, so it has to
  // keep the calls.
  if (pDepth >= gRecursionLimit)
    return 0;
  // Makes each level cost at least 512 bytes. An 8 MiB stack is used up after at most 16384
  // levels, far below the limit of 1073741824.
  volatile char block[512];
  block[0] = static_cast<char>(pDepth);
  // Adding block[0] after the call returns keeps this from being a tail call, which could become a
  // loop that uses no further stack.
  return NorvaneCrashTestRecurse(pDepth + 1) + block[0];
}

// Reads the arguments from the kernel, because the constructor of a global object is given no argc
// or argv.
std::vector<std::string> OwnArguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  size_t start = 0;
  // Each argument ends with a NUL. For "a\0b\0" the starts are 0, 2 and 4, and 4 equals the size,
  // so the result is "a" and "b" with no empty item at the end. An empty argument in the middle is
  // kept.
  while (start < all.size()) {
    const size_t end = all.find('\0', start);
    arguments.push_back(all.substr(start, end - start));
    // Without a closing NUL, substr has already taken the rest. Going on would compute npos + 1,
    // which is 0, and split the same text forever.
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return arguments;
}

// Runs before GoogleTest's main when started as the crash child, and never
// returns then: "<exe> --norvane-test-crash <mode> <report file>".
struct TCrashChild {
  // Decides by the arguments whether this process is a crash child. In a normal test run it
  // returns at once and GoogleTest starts as usual.
  TCrashChild() {
    const std::vector<std::string> arguments = OwnArguments();
    // Program, switch, mode and report file make four. The size is tested first, so arguments[1]
    // is not read when it is absent.
    if (arguments.size() < 4 || arguments[1] != kCrashSwitch)
      return;
    const std::string& mode = arguments[2];
    const std::string& report = arguments[3];
    // This mode goes through the program's own set-up, which supplies the header fields. The other
    // modes install the crash handler directly with a fixed header that the tests can search for.
    if (mode == "report") {
      TExceptionLogUtils::SetBugReportFile(report);
      // The exit codes tell failures apart: 96 for a failed set-up, 97 for a mode that did not
      // crash, 98 for a failed execve. Each is a normal exit, so WIFSIGNALED is false and the test
      // prints the raw status, for example 24576 (96 * 256).
      if (!TExceptionLogUtils::Initialize())
        ::_exit(96);
    } else {
      TCrashReportSetup setup;
      setup.ReportFile = report;
      setup.Header = "TestHeader: crash child\n";
      setup.WriteToStandardError = false;
      // The fifth argument is optional, as RunCrashChild adds it only when the test gives a socket
      // path.
      setup.SyslogSocket = arguments.size() > 4 ? arguments[4] : "";
      setup.SyslogIdentifier = "norvane-crash-test";
      if (!TCrashHandler::Install(setup))
        ::_exit(96);
    }
    if (mode == "segv" || mode == "report")
      NorvaneCrashTestNullDereference();
    else if (mode == "throw")
      NorvaneCrashTestThrowUncaught();
    else if (mode == "overflow")
      ::_exit(NorvaneCrashTestRecurse(0));
    else if (mode == "thread-overflow")
      std::thread([] {
        // Has to run on the new thread itself, because an alternate signal stack belongs to a
        // single thread and is not inherited from the one that started it.
        TCrashHandler::PrepareThread();
        ::_exit(NorvaneCrashTestRecurse(0));
      }).join();
    ::_exit(97);
  }
} gCrashChild;

// What is left of a finished child.
struct TChildResult {
  // The raw value from waitpid, to be read with WIFSIGNALED and WTERMSIG and not compared as an
  // exit code.
  int Status = 0;
  // Empty when the child left no report file.
  std::string Report;
};

// Starts the child with the sanitizers' own fatal-signal handling off (so
// the program's handler runs) and no core file, waits for it and reads its
// report.
TChildResult RunCrashChild(const std::string& pMode, const std::string& pSyslogSocket = {}) {
  // mkdtemp replaces the X's in place, so this must be a writable array, and folder points into
  // it. A folder per call keeps parallel runs from sharing a report file.
  char folderTemplate[] = "/tmp/norvane-crash-XXXXXX";
  const char* folder = ::mkdtemp(folderTemplate);
  // An EXPECT, because ASSERT macros return without a value and do not compile in a function that
  // returns a result.
  EXPECT_NE(folder, nullptr);
  const std::string report = std::string(folder) + "/bugreport.jer";
  const std::vector<std::string> arguments = OwnArguments();
  std::vector<std::string> environment;
  // Copies the environment without an inherited ASAN_OPTIONS, so that the entry added below is the
  // only one. The user's own sanitizer options are therefore replaced in the child, not merged.
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::string_view(*entry).rfind("ASAN_OPTIONS=", 0) != 0)
      environment.emplace_back(*entry);
  environment.emplace_back(
      "ASAN_OPTIONS=handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:"
      "handle_sigill=0:detect_leaks=0:use_sigaltstack=0");
  // The order is the one TCrashChild reads: program, switch, mode, report, then the optional
  // socket. The first item is only the name shown, since /proc/self/exe selects the program to
  // run.
  std::vector<std::string> childArguments{arguments.at(0), std::string(kCrashSwitch), pMode,
                                          report};
  if (!pSyslogSocket.empty())
    childArguments.push_back(pSyslogSocket);
  // These pointers lead into the strings of childArguments, so that vector must not change until
  // execve has run. The same holds for envp and environment. Both arrays are built before the
  // fork, as another thread could hold the allocator's lock at that moment and the child would
  // then wait for it forever.
  std::vector<char*> argv;
  for (std::string& argument : childArguments)
    argv.push_back(argument.data());
  // execve finds the end of each array by its null pointer.
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  TChildResult result;
  const pid_t child = ::fork();
  // Only system calls are made here, up to execve or _exit, so the copied process runs none of its
  // own clean-up.
  if (child == 0) {
    // Sets the soft and the hard limit to 0. Resource limits survive execve, so the crashing
    // program gets them too.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // Hides what the dying child prints, such as the message about an uncaught exception, from the
    // test output.
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDERR_FILENO);
    ::execve("/proc/self/exe", argv.data(), envp.data());
    ::_exit(98);
  }
  EXPECT_GT(child, 0);
  // Waiting comes before reading: once the child is gone, nothing more can be added to its report.
  EXPECT_EQ(::waitpid(child, &result.Status, 0), child);
  std::ifstream file(report, std::ios::binary);
  result.Report.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  ::unlink(report.c_str());
  ::rmdir(folder);
  return result;
}

// The report must name the fault, its address and the faulting function, and the process must
// still die by the original signal.
TEST(CrashHandlerTest, NullDereferenceLeavesAReportNamingTheCrashingFunction) {
  const TChildResult child = RunCrashChild("segv");
  // Has to hold before WTERMSIG is used, which has a meaning only for a process killed by a
  // signal.
  ASSERT_TRUE(WIFSIGNALED(child.Status)) << "status " << child.Status;
  EXPECT_EQ(WTERMSIG(child.Status), SIGSEGV);
  EXPECT_NE(child.Report.find("TestHeader: crash child\n"), std::string::npos) << child.Report;
  EXPECT_NE(child.Report.find("Exception Class : SIGSEGV"), std::string::npos) << child.Report;
  // The closing parenthesis pins the whole address, so 0x0f would not match.
  EXPECT_NE(child.Report.find("address 0x0)"), std::string::npos) << child.Report;
  // The first frame of the stack is the crashing function, then its caller.
  const size_t stack = child.Report.find("Call stack:\n");
  ASSERT_NE(stack, std::string::npos) << child.Report;
  // 12 is the length of "Call stack:\n", so stack + 12 is where the first frame line starts. The
  // handler's own frames must not stand before the crashing function.
  const size_t lineEnd = child.Report.find('\n', stack + 12);
  const std::string firstFrame = child.Report.substr(stack + 12, lineEnd - stack - 12);
  EXPECT_NE(firstFrame.find("NorvaneCrashTestNullDereference"), std::string::npos) << child.Report;
  // Its callers follow (which of them are inlined depends on the build).
  const size_t secondEnd = child.Report.find('\n', lineEnd + 1);
  // The second frame line starts at lineEnd + 1. A newline at that very place would mean a blank
  // line and no caller.
  EXPECT_GT(secondEnd, lineEnd + 1) << child.Report;
  // Shown to a user, the linker names read as the source's.
  const std::string shown = TCrashHandler::DemangleText(child.Report);
  // The space in front and the " +" behind check that the readable name replaces the linker name
  // completely, with the offset still following it.
  EXPECT_NE(shown.find(" norvane::(anonymous namespace)::NorvaneCrashTestNullDereference() +"),
            std::string::npos)
      << shown;
}

TEST(CrashHandlerTest, DemangleTextChangesOnlyLinkerNames) {
  // In the first name 7 and 5 are the lengths of "norvane" and "Alpha", and v means no parameters.
  // "x_Zq" has its _Z inside a word and "_Zbad" is no valid name, so both stay, as do spacing and
  // line ends.
  EXPECT_EQ(TCrashHandler::DemangleText("1  a _ZN7norvane5AlphaEv +3\nx_Zq _Zbad\n"),
            "1  a norvane::Alpha() +3\nx_Zq _Zbad\n");
  EXPECT_EQ(TCrashHandler::DemangleText(""), "");
}

// A datagram socket of the test takes the place of the system log, and the crashing child sends
// its entry there.
TEST(CrashHandlerTest, ReportAlsoGoesToTheSystemLogAsOneErrorEntry) {
  char folderTemplate[] = "/tmp/norvane-syslog-XXXXXX";
  ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
  const std::string path = std::string(folderTemplate) + "/log";
  // With datagrams one recv returns exactly one message, so a report split over several would fail
  // the comparison below. SOCK_CLOEXEC keeps the socket out of the child.
  const int log = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(log, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The extra byte copies the closing NUL. The path takes 31 bytes with it, well within sun_path.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Bound before the child starts, so that the child finds a receiver. The kernel keeps the
  // message until it is read.
  ASSERT_EQ(::bind(log, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  const TChildResult child = RunCrashChild("segv", path);
  EXPECT_TRUE(WIFSIGNALED(child.Status));
  std::string entry(64 * 1024, '\0');
  // The child has already ended, so its message is either waiting now or will not come. Not
  // blocking turns a lost entry into a failure instead of a hang.
  const ssize_t got = ::recv(log, entry.data(), entry.size(), MSG_DONTWAIT);
  ::close(log);
  ::unlink(path.c_str());
  ::rmdir(folderTemplate);
  // Stands after the clean-up, so a failing run leaves neither socket nor folder behind.
  ASSERT_GT(got, 0) << "no entry reached the system log";
  entry.resize(static_cast<size_t>(got));
  // The number is the syslog priority, facility * 8 + severity: 1 * 8 + 3 is an error from a user
  // program.
  EXPECT_EQ(entry.rfind("<11>norvane-crash-test: ==== Crash report, ", 0), 0u) << entry;
  EXPECT_NE(entry.find("NorvaneCrashTestNullDereference"), std::string::npos) << entry;
  // The beginnings differ because only the entry has a priority and an identifier, so both texts
  // are compared from the header on.
  EXPECT_EQ(entry.substr(entry.find("TestHeader")),
            child.Report.substr(child.Report.find("TestHeader")))
      << "the entry is the report";
}

TEST(CrashHandlerTest, UncaughtExceptionIsReportedOnceWithItsClassMessageAndThrower) {
  const TChildResult child = RunCrashChild("throw");
  ASSERT_TRUE(WIFSIGNALED(child.Status)) << "status " << child.Status;
  // An uncaught exception ends in std::terminate, which aborts.
  EXPECT_EQ(WTERMSIG(child.Status), SIGABRT);
  EXPECT_NE(child.Report.find("Exception Class : std::runtime_error"), std::string::npos)
      << child.Report;
  EXPECT_NE(child.Report.find("Exception Message : thrown on purpose by the crash test"),
            std::string::npos)
      << child.Report;
  // Here the readable name stands in the file itself. The null dereference test gets it only after
  // DemangleText.
  EXPECT_NE(child.Report.find("norvane::(anonymous namespace)::NorvaneCrashTestThrowUncaught()"),
            std::string::npos)
      << child.Report;
  // The abort that follows is not reported a second time.
  EXPECT_EQ(child.Report.find("SIGABRT"), std::string::npos) << child.Report;
}

TEST(CrashHandlerTest, StackOverflowIsReportedFromTheSignalStack) {
  const TChildResult child = RunCrashChild("overflow");
  ASSERT_TRUE(WIFSIGNALED(child.Status)) << "status " << child.Status;
  // The signal alone proves little: a child whose handler found no stack to run on would die by
  // SIGSEGV as well. Only the report below shows that the handler ran.
  EXPECT_EQ(WTERMSIG(child.Status), SIGSEGV);
  EXPECT_NE(child.Report.find("NorvaneCrashTestRecurse"), std::string::npos) << child.Report;
}

// The overflow happens on a second thread while the main thread waits in join. The signal ends the
// whole process, so join does not return.
TEST(CrashHandlerTest, StackOverflowOfAPreparedThreadIsReported) {
  const TChildResult child = RunCrashChild("thread-overflow");
  ASSERT_TRUE(WIFSIGNALED(child.Status)) << "status " << child.Status;
  EXPECT_EQ(WTERMSIG(child.Status), SIGSEGV);
  EXPECT_NE(child.Report.find("NorvaneCrashTestRecurse"), std::string::npos) << child.Report;
}

TEST(CrashHandlerTest, ProgramReportCarriesTheHeaderFields) {
  const TChildResult child = RunCrashChild("report");
  ASSERT_TRUE(WIFSIGNALED(child.Status)) << "status " << child.Status;
  EXPECT_EQ(WTERMSIG(child.Status), SIGSEGV);
  // The personal fields must be there but empty, which the newline right after the colon and space
  // checks. For the others only the label is compared, as their values depend on the machine, and
  // the thread id must begin with '$'.
  for (const char* field : {"\nProductName: ", "\nBitness: ", "\nElevated: ", "\ncomputer name: \n",
                            "\nuser name: \n", "\nregistered owner: \n", "\nCrashedThreadID: $"})
    EXPECT_NE(child.Report.find(field), std::string::npos) << field << "\n" << child.Report;
  EXPECT_NE(child.Report.find("NorvaneCrashTestNullDereference"), std::string::npos)
      << child.Report;
}

// --- Texts and stacks in the running process -------------------------------

__attribute__((noinline)) std::string NorvaneStackTextOfThisFunction(int pCount) {
  // The helper is not inlined, so it can be found as the caller in the first line.
  return TExceptionLogUtils::GetCallStack(pCount);
}

TEST(ExceptionReportTest, CallStackStartsAtTheCallerAndKeepsTheCount) {
  const std::string one = NorvaneStackTextOfThisFunction(1);
  EXPECT_NE(one.find("NorvaneStackTextOfThisFunction"), std::string::npos) << one;
  // Guards the subtraction below, which would wrap around for a shorter text.
  ASSERT_GE(one.size(), 2u);
  EXPECT_EQ(one.substr(one.size() - 2), "\r\n");
  // The first line end is also the last one, so a count of 1 gives a single line.
  EXPECT_EQ(one.find("\r\n"), one.size() - 2) << "one line only: " << one;
  // For GetCallStack 0 means no limit, whereas GetExceptionText takes 0 as no stack at all and
  // GetReportText uses -1 for all frames.
  const std::string all = NorvaneStackTextOfThisFunction(0);
  EXPECT_GT(all.size(), one.size());
  // Both texts come from the same call inside the helper, so the return address in the first line
  // is the same.
  EXPECT_EQ(all.rfind(one, 0), 0u) << "the full stack starts with the same first line";
}

__attribute__((noinline)) std::string NorvaneStackTraceFrom(int pStart, int pCount) {
  return TExceptionLogUtils::GetStackTrace(pStart, pCount);
}

// Start 0 is the function that calls GetStackTrace, and start 1 leaves it out and begins with that
// function's caller.
TEST(ExceptionReportTest, StackTraceCountsItsStartFromTheCaller) {
  const std::string caller = NorvaneStackTraceFrom(0, 1);
  EXPECT_NE(caller.find("NorvaneStackTraceFrom"), std::string::npos) << caller;
  const std::string next = NorvaneStackTraceFrom(1, 1);
  EXPECT_EQ(next.find("NorvaneStackTraceFrom"), std::string::npos) << next;
  // TEST generates a class whose name contains the test's name, and its body is the caller found
  // here.
  EXPECT_NE(next.find("StackTraceCountsItsStartFromTheCaller"), std::string::npos) << next;
}

// Exceptions that carry a message give class and message. A thrown int and a null pointer share
// one fixed text.
TEST(ExceptionReportTest, ExceptionTextForKnownAndUnknownExceptions) {
  struct TCase {
    std::exception_ptr Exception;
    std::string Expected;
  } cases[] = {
      {std::make_exception_ptr(EInvalidOperation("bad state")),
       "Exception Class : EInvalidOperation\r\nException Message : bad state"},
      {std::make_exception_ptr(std::runtime_error("plain")),
       "Exception Class : std::runtime_error\r\nException Message : plain"},
      {std::make_exception_ptr(42), "Unknown last exception class name!"},
      {nullptr, "Unknown last exception class name!"},
  };
  // With a count of 0 the text ends after the message, without a line end.
  for (const TCase& c : cases)
    EXPECT_EQ(TExceptionLogUtils::GetExceptionText(c.Exception, 0), c.Expected);
  const std::string withStack =
      TExceptionLogUtils::GetExceptionText(std::make_exception_ptr(std::runtime_error("x")), 2);
  // With a stack, a line end follows the message and the frames come after it.
  const std::string head = "Exception Class : std::runtime_error\r\nException Message : x\r\n";
  ASSERT_EQ(withStack.rfind(head, 0), 0u) << withStack;
  const std::string stack = withStack.substr(head.size());
  EXPECT_EQ(std::count(stack.begin(), stack.end(), '\n'), 2) << stack;
}

TEST(ExceptionReportTest, ReportTextJoinsFramesAndCutsThemToTheCount) {
  // The second value is printed first, in decimal, followed by module, function and offset. A
  // frame without a function name shows "?" and keeps its offset.
  std::vector<TStackFrame> frames{{0, 10, "norvane", "Alpha()", 3},
                                  {0, 20, "norvane", "Beta()", 4},
                                  {0, 30, "libc.so.6", "", 0}};
  const auto error = std::make_exception_ptr(EInvalidOperation("m"));
  // All three frames appear, and no line end follows the last one.
  EXPECT_EQ(
      TExceptionLogUtils::GetReportText(error, frames, -1),
      "Exception Class : EInvalidOperation\r\nException Message : m\r\n10  norvane Alpha() +3\r\n"
      "20  norvane Beta() +4\r\n30  libc.so.6 ? +0");
  EXPECT_EQ(
      TExceptionLogUtils::GetReportText(error, frames, 1),
      "Exception Class : EInvalidOperation\r\nException Message : m\r\n10  norvane Alpha() +3");
}

TEST(ExceptionReportTest, HeaderFieldsHideWhoAndWhereTheUserIs) {
  const TReportFields fields = TExceptionLogUtils::BugReportFields();
  // Copied into a map for lookup by name, which gives up the order of the fields.
  std::map<std::string, std::string> byName(fields.begin(), fields.end());
  for (const char* name : {"ProductName", "UILanguage", "Bitness", "CrashedThreadID", "Elevated"})
    EXPECT_TRUE(byName.count(name)) << name;
  EXPECT_EQ(byName["CrashedThreadID"].front(), '$');
  // The '$' and at least four more characters.
  EXPECT_GE(byName["CrashedThreadID"].size(), 5u);
  EXPECT_TRUE(byName["Elevated"] == "True" || byName["Elevated"] == "False") << byName["Elevated"];
  for (const char* name : {"computer name", "user name", "registered owner"}) {
    // Must come before the comparison: operator[] creates an empty entry for a missing name, so a
    // field that is absent would pass as hidden.
    ASSERT_TRUE(byName.count(name)) << name;
    EXPECT_EQ(byName[name], "") << name;
  }
}

// --- The exception handler -------------------------------------------------

class TCapturingSink : public IMessageSink {
public:
  // Keeps the text and drops level and origin, so tests compare messages only.
  void Write(std::string_view pMessage, TMessageLevel, std::string_view) override {
    std::lock_guard lock(fLock);
    fLines.emplace_back(pMessage);
  }
  void HandleException(std::exception_ptr, std::string_view) override {}
  // Reports the debug log as active, so code that asks first still sends its debug lines here.
  bool DebugLogActive() const override { return true; }
  void DebugLog(std::string_view pText, int) override { Write(pText, TMessageLevel::mlDebug, {}); }
  // Returns a copy, so the lock is not held while the caller walks through it.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(fLock);
    return fLines;
  }
  // Compares whole lines. It reads through Lines() and takes no lock itself, since std::mutex must
  // not be locked twice by one thread.
  bool Has(std::string_view pLine) const {
    for (const std::string& line : Lines())
      if (line == pLine)
        return true;
    return false;
  }

private:
  mutable std::mutex fLock;
  std::vector<std::string> fLines;
};

class TEventLogCapture : public IEventLogWriter {
public:
  // Reports success and keeps only the text of the entry.
  bool Write(std::string_view, int, std::string_view pText) override {
    std::lock_guard lock(fLock);
    fTexts.emplace_back(pText);
    return true;
  }
  std::vector<std::string> Texts() const {
    std::lock_guard lock(fLock);
    return fTexts;
  }

private:
  mutable std::mutex fLock;
  std::vector<std::string> fTexts;
};

// Gives each test an empty report folder, and replaces message sink, event log and dialogs by
// recorders.
class ExceptionHandlerTest : public ::testing::Test {
protected:
  void SetUp() override {
    char folderTemplate[] = "/tmp/norvane-report-XXXXXX";
    ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
    fFolder = folderTemplate;
    fReportFile = fFolder + "/bugreport.jer";
    // The settings are static and outlive a test, so they are reset before this test's own are
    // made.
    TExceptionLogUtils::Reset();
    TExceptionLogUtils::SetBugReportFile(fReportFile);
    SetMessageSink(fSink);
    SetEventLogWriter(fEventLog);
    TExceptionReportUi ui;
    // The callbacks hold the fixture's address and may run only while it exists. Title and text
    // are joined with "|", so a test can check where the text begins.
    ui.ShowError = [this](std::string_view pTitle, std::string_view pText) {
      fDialogs.push_back(std::string(pTitle) + "|" + std::string(pText));
    };
    ui.ShowReport = [this](const TExceptionReportResult&) { ++fReportBoxes; };
    // Reads fMemoryChoice when asked, so a test can still change the answer after SetUp.
    ui.AskOutOfMemory = [this](std::string_view, std::string_view pText) {
      fMemoryPrompts.emplace_back(pText);
      return fMemoryChoice;
    };
    TExceptionLogUtils::SetUi(ui);
  }
  // Takes back the global settings first, then removes the file before the folder, as rmdir
  // accepts only an empty one.
  void TearDown() override {
    TExceptionLogUtils::Reset();
    SetEventLogWriter(nullptr);
    SetMessageSink(nullptr);
    ::unlink(fReportFile.c_str());
    ::rmdir(fFolder.c_str());
  }
  // Gives an empty text when there is no file, which the test of the switched-off log relies on.
  std::string ReportFileText() const {
    std::ifstream file(fReportFile, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }
  // A freeze is passed with the flag set and a null exception.
  static TExceptionReportRequest Request(std::exception_ptr pException, bool pFreeze = false) {
    TExceptionReportRequest request;
    request.Exception = pException;
    request.IsFreeze = pFreeze;
    return request;
  }

  std::string fFolder;
  std::string fReportFile;
  std::shared_ptr<TCapturingSink> fSink = std::make_shared<TCapturingSink>();
  std::shared_ptr<TEventLogCapture> fEventLog = std::make_shared<TEventLogCapture>();
  std::vector<std::string> fDialogs;
  std::vector<std::string> fMemoryPrompts;
  int fReportBoxes = 0;
  TOutOfMemoryChoice fMemoryChoice = TOutOfMemoryChoice::omRetry;
};

TEST_F(ExceptionHandlerTest, ReportGoesToFileEventLogAndBox) {
  const TExceptionReportResult result = TExceptionLogUtils::ExceptionHandler(
      Request(std::make_exception_ptr(EInvalidOperation("broken"))));
  // Handled and Written are independent: here the report is written but not handled, and with the
  // log turned off it is the other way round.
  EXPECT_FALSE(result.Handled);
  EXPECT_TRUE(result.Written);
  EXPECT_EQ(fReportBoxes, 1);
  EXPECT_TRUE(fDialogs.empty());
  const std::string file = ReportFileText();
  EXPECT_NE(file.find("Exception Class : EInvalidOperation\r\nException Message : broken"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find("\nregistered owner: \n"), std::string::npos) << file;
  // Exactly one entry per exception.
  ASSERT_EQ(fEventLog->Texts().size(), 1u);
  EXPECT_NE(fEventLog->Texts()[0].find("Exception Message : broken"), std::string::npos);
  EXPECT_NE(result.MailSubject.find(" Error Log V"), std::string::npos) << result.MailSubject;
  EXPECT_TRUE(fSink->Has("TExceptionLogUtils.ExceptionHandler: broken"));
  // A second report is appended, the first one stays.
  TExceptionLogUtils::ExceptionHandler(
      Request(std::make_exception_ptr(EInvalidOperation("again"))));
  const std::string both = ReportFileText();
  EXPECT_NE(both.find("broken"), std::string::npos);
  EXPECT_NE(both.find("again"), std::string::npos);
}

TEST_F(ExceptionHandlerTest, AfterTheMainFormClosedExceptionsAreSwallowedWithOneDebugLine) {
  TExceptionLogUtils::TurnOffExceptionLog();
  const TExceptionReportResult result = TExceptionLogUtils::ExceptionHandler(
      Request(std::make_exception_ptr(EInvalidOperation("late"))));
  EXPECT_TRUE(result.Handled);
  EXPECT_FALSE(result.Written);
  EXPECT_EQ(fReportBoxes, 0);
  EXPECT_TRUE(fSink->Has("TExceptionLogUtils.ExceptionHandler: Exceptionlog has been turned off."));
  EXPECT_TRUE(ReportFileText().empty());
  EXPECT_TRUE(fEventLog->Texts().empty());
}

TEST_F(ExceptionHandlerTest, MaskedFreezeIsSwallowedButAnExceptionIsNot) {
  TExceptionLogUtils::MaskFreezeReports();
  EXPECT_TRUE(TExceptionLogUtils::ExceptionHandler(Request(nullptr, true)).Handled);
  EXPECT_TRUE(fSink->Has("TExceptionLogUtils.ExceptionHandler: Freeze report has been masked."));
  // The mask looks at freeze requests only, so a real exception is still written while it is on.
  EXPECT_TRUE(
      TExceptionLogUtils::ExceptionHandler(Request(std::make_exception_ptr(EInvalidOperation("e"))))
          .Written);
  TExceptionLogUtils::UnmaskFreezeReports();
  EXPECT_TRUE(TExceptionLogUtils::ExceptionHandler(Request(nullptr, true)).Written);
}

TEST_F(ExceptionHandlerTest, MissingProgramFileShowsTheInstallationDialogAndTerminates) {
  const TExceptionReportResult result = TExceptionLogUtils::ExceptionHandler(
      Request(std::make_exception_ptr(EVELLRequiredFileNotFoundException("/opt/norvane/part.so"))));
  EXPECT_TRUE(result.Handled);
  EXPECT_TRUE(result.Terminate);
  ASSERT_EQ(fDialogs.size(), 1u);
  // The "|" ties the check to the start of the text and leaves the title in front of it open.
  EXPECT_NE(fDialogs[0].find("|The installation is incomplete.\r\nPlease run the setup again.\r\n"),
            std::string::npos)
      << fDialogs[0];
  EXPECT_EQ(fReportBoxes, 0);
}

TEST_F(ExceptionHandlerTest, OutdatedBuildShowsTheApologyAndStillLogs) {
  // An age of 0 days is already more than -1, so this also holds for a build made today.
  TExceptionLogUtils::SetOutdatedAfterDays(-1); // any build is older than that
  const TExceptionReportResult result = TExceptionLogUtils::ExceptionHandler(
      Request(std::make_exception_ptr(EInvalidOperation("old"))));
  EXPECT_TRUE(result.Handled);
  EXPECT_EQ(fReportBoxes, 0);
  ASSERT_EQ(fDialogs.size(), 1u);
  EXPECT_NE(fDialogs[0].find("Please accept our apologies, an error occurred."), std::string::npos);
  // Only the box is replaced by the apology. The event log still gets its entry.
  EXPECT_EQ(fEventLog->Texts().size(), 1u);
  EXPECT_TRUE(TExceptionLogUtils::IsOutdated(0, 0));
  TExceptionLogUtils::SetOutdatedAfterDays(365);
  // The limit itself is not outdated: 1365 - 1000 is 365, which does not exceed 365, while 1366
  // gives 366.
  EXPECT_FALSE(TExceptionLogUtils::IsOutdated(1000, 1365));
  EXPECT_TRUE(TExceptionLogUtils::IsOutdated(1000, 1366));
}

TEST_F(ExceptionHandlerTest, IgnoringOutOfMemoryClearsTheMessageForLaterErrors) {
  fMemoryChoice = TOutOfMemoryChoice::omIgnore;
  const auto outOfMemory = std::make_exception_ptr(std::bad_alloc());
  EXPECT_TRUE(TExceptionLogUtils::ExceptionHandler(Request(outOfMemory)).Handled);
  ASSERT_EQ(fMemoryPrompts.size(), 1u);
  EXPECT_NE(fMemoryPrompts[0].find("The application ran out of memory. Please restart "),
            std::string::npos);
  // The emptied message is what silences later prompts: the second bad_alloc below is still
  // handled, but nobody is asked.
  EXPECT_TRUE(TExceptionLogUtils::OutOfMemoryMessage().empty());
  EXPECT_TRUE(TExceptionLogUtils::ExceptionHandler(Request(outOfMemory)).Handled);
  EXPECT_EQ(fMemoryPrompts.size(), 1u) << "nothing is shown any more";
  EXPECT_EQ(fReportBoxes, 0);
}

TEST_F(ExceptionHandlerTest, NothingIsSentWithoutConsent) {
  std::vector<std::string> sent;
  // Refers to a local variable, so it must not be called after the test body has ended.
  TExceptionLogUtils::SetReportSender([&](std::string_view pReport) {
    sent.emplace_back(pReport);
    return true;
  });
  // With no consent callback set, the answer counts as no.
  EXPECT_FALSE(TExceptionLogUtils::SendReportIfConsented("report one"));
  TExceptionLogUtils::SetSendConsent([](std::string_view) { return false; });
  EXPECT_FALSE(TExceptionLogUtils::SendReportIfConsented("report two"));
  EXPECT_TRUE(sent.empty());
  TExceptionLogUtils::SetSendConsent([](std::string_view) { return true; });
  EXPECT_TRUE(TExceptionLogUtils::SendReportIfConsented("report three"));
  EXPECT_EQ(sent, std::vector<std::string>{"report three"});
}

TEST(ExceptionReportTextsTest, TextsAreTheProgramsOwnAndPassPlaceholdersThrough) {
  const TReportFields texts = TExceptionLogUtils::ReportTexts();
  ASSERT_FALSE(texts.empty());
  // Checked on the list itself, because the map below sorts by name and loses the order.
  EXPECT_EQ(texts.front().first, "TitleBar");
  std::map<std::string, std::string> byName(texts.begin(), texts.end());
  EXPECT_EQ(byName["FrozenMsg"], "The application seems to be frozen");
  // The placeholders must come out unfilled, since this function returns the templates.
  EXPECT_EQ(byName["BitFaultMsg"], "The file \"%modname%\" seems to be corrupt!");
  EXPECT_EQ(byName["BugTrackerTitle"], "%appname%, %exceptMsg%");
  EXPECT_EQ(byName["SendFailureMsg"], "Sorry, sending the bug report did not work.");
}

} // namespace
} // namespace norvane
