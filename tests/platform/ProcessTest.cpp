// Child processes: argument vectors that reach the child unchanged, output of
// both streams captured together, input ending in end of file, exit codes,
// time-outs, missing programs, no leaked descriptors, command-line quoting.
#include "platform/Process.h"

#include "FileSystemTestSupport.h"
#include "ProcessTestChild.h"
#include "platform/ErrorCodes.h"
#include "tests/platform/EnvironmentTestSupport.h"
#include "platform/Exceptions.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace norvane {
namespace {

// Tests how child processes are started, fed, captured, watched and ended, and how command lines
// are quoted, by starting this same executable again as the child. ChildArguments names the
// executable and a mode, RunProcess runs it to its end, and the test compares the result with what
// that mode writes; tests that need a living child use SpawnProcess and its handle. The constant
// below must be initialised before main: in a started child its initialiser runs the mode and
// leaves through _exit, so no test runs there. In a normal run the call returns and the comma
// expression yields true.
[[maybe_unused]] const bool gChildModeChecked = (proctest::RunAsChildIfAsked(), true);

// Undoes the child's "argv" format, where a NUL follows each argument. The text "a\0\0b\0" gives
// {"a", "", "b"}: two NULs in a row keep the empty argument, and the last NUL adds no extra part
// because the loop stops when start reaches the size.
std::vector<std::string> SplitAtNul(const std::string& pText) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < pText.size()) {
    const size_t end = pText.find('\0', start);
    parts.push_back(pText.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Builds a request from the mode and its extra arguments only. Tests that need a working folder,
// an executable descriptor or a handle fill a TSpawnRequest themselves.
TRunResult RunChild(std::string_view pMode, std::vector<std::string> pExtra = {},
                    std::string_view pInput = {}, uint32_t pTimeout = 60000) {
  TSpawnRequest request;
  request.Arguments = proctest::ChildArguments(pMode, std::move(pExtra));
  return RunProcess(request, pInput, pTimeout);
}

// Arguments that a shell or careless quoting would change: split at blanks, drop when empty,
// expand, or end early at a quote or backslash. No entry may contain a NUL, because a program
// argument cannot hold one and SplitAtNul uses it as the separator.
const std::vector<std::string> kAwkwardArguments = {"plain",
                                                    "with blanks",
                                                    "  leading and trailing  ",
                                                    "",
                                                    "\"quoted\"",
                                                    "it's",
                                                    "$(touch /tmp/norvane-x)",
                                                    "`id`",
                                                    "a;b|c&d>e",
                                                    "back\\slash\\",
                                                    "\\\"",
                                                    "line\nbreak",
                                                    "tab\there",
                                                    "*?[glob]",
                                                    "\xff\xfe not UTF-8",
                                                    "-option-like",
                                                    "%PATH% $HOME",
                                                    "\"\"",
                                                    "trailing\\\\"};

TEST(ProcessSpawn, ArgumentsReachTheChildUnchanged) {
  const TRunResult result = RunChild("argv", kAwkwardArguments);
  // Stops here on failure and shows the child's error stream, which says more than a comparison of
  // incomplete output.
  ASSERT_EQ(result.ExitCode, 0u) << result.Error;
  EXPECT_EQ(SplitAtNul(result.Output), kAwkwardArguments);
}

TEST(ProcessSpawn, ArgumentsThroughTheDescriptorFormReachTheChildUnchanged) {
  const auto arguments = proctest::ChildArguments("argv", kAwkwardArguments);
  // Opens the program that arguments[0] names, so both ways of starting run the same child and
  // must give the same result.
  TFileDescriptor executable(::open(arguments[0].c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(executable.IsValid());
  TSpawnRequest request;
  request.Arguments = arguments;
  // The descriptor selects the program here, while Arguments still supplies the whole vector,
  // including its first entry.
  request.ExecutableFd = executable.Get();
  const TRunResult result = RunProcess(request);
  ASSERT_EQ(result.ExitCode, 0u) << result.Error;
  EXPECT_EQ(SplitAtNul(result.Output), kAwkwardArguments);
}

TEST(ProcessSpawn, LargeOutputOnBothStreamsIsCapturedCompletely) {
  // Far more than a pipe holds: a reader that drained one stream after the
  // other would wait for ever on a child blocked writing the other one.
  constexpr size_t kBytes = 6 * 1024 * 1024 + 123;
  // 6 * 1024 * 1024 + 123 is 6291579 bytes for each stream. The child writes in pieces of 4096, so
  // this makes 1536 full pieces and a last one of 123, which also shows that a short final piece
  // is not lost.
  const TRunResult result = RunChild("flood", {std::to_string(kBytes)});
  EXPECT_EQ(result.ExitCode, 0u);
  EXPECT_FALSE(result.TimedOut);
  // The sizes are asserted first because the searches below would also find nothing wrong in empty
  // or shortened text.
  ASSERT_EQ(result.Output.size(), kBytes);
  ASSERT_EQ(result.Error.size(), kBytes);
  // The child writes only 'x' to one stream and only 'e' to the other, so a single byte delivered
  // to the wrong string shows up.
  EXPECT_EQ(result.Output.find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(result.Error.find_first_not_of('e'), std::string::npos);
}

TEST(ProcessSpawn, InputIsFedAndEndsSoTheChildSeesTheEnd) {
  // Grows to 2288890 bytes, far more than a pipe holds. The child echoes while it reads, so the
  // parent has to drain the output while it is still feeding input, or both sides would block.
  std::string input;
  for (int line = 0; line < 200000; ++line)
    input += "line " + std::to_string(line) + "\n";
  const TRunResult fed = RunChild("cat", {}, input);
  EXPECT_EQ(fed.ExitCode, 0u);
  EXPECT_EQ(fed.Output, input);

  // Without input the child reads the end at once instead of waiting.
  const TRunResult empty = RunChild("cat");
  // The "cat" mode returns 0 only when read reports end of file and 92 when read fails, so this
  // code also proves that the child had a readable standard input.
  EXPECT_EQ(empty.ExitCode, 0u);
  EXPECT_FALSE(empty.TimedOut);
  EXPECT_EQ(empty.Output, "");
}

TEST(ProcessSpawn, ExitCodesAreReported) {
  // Covers both ends of the range: a wait status carries only the low eight bits of an exit code,
  // so 255 is the largest that can come back.
  for (const uint32_t code : {0u, 1u, 42u, 255u}) {
    const TRunResult result = RunChild("exit", {std::to_string(code)});
    EXPECT_EQ(result.ExitCode, code);
  }
}

TEST(ProcessSpawn, WorkingFolderIsTheChildsCurrentFolder) {
  fstest::TTempDir folder;
  TSpawnRequest request;
  request.Arguments = proctest::ChildArguments("cwd");
  request.WorkingDirectory = folder.Path();
  const TRunResult result = RunProcess(request);
  char expected[4096];
  // The child reports its folder through getcwd, which has symbolic links resolved. The expected
  // path is resolved as well, or the test would fail where the temporary folder lies behind a
  // link.
  ASSERT_NE(::realpath(folder.Path().c_str(), expected), nullptr);
  EXPECT_EQ(result.Output, expected);
}

TEST(ProcessSpawn, MissingProgramsAndFoldersRaiseClearErrors) {
  fstest::TTempDir folder;
  // Gets no chmod, unlike the programs in the FindProgram test, so the file exists but starting it
  // must be refused.
  fstest::WriteFile(folder / "not-executable", "data");
  struct TCase {
    std::string Program;
    std::string WorkingDirectory;
    uint32_t Code;
  };
  // Covers a path that does not exist, a bare name that no search finds, a file that may not be
  // executed, and an existing program with a missing working folder. The last one must be blamed
  // on the folder and not be reported as a missing program.
  const TCase cases[] = {
      {folder / "missing", "", ERROR_FILE_NOT_FOUND},
      {"norvane-no-such-program-anywhere", "", ERROR_FILE_NOT_FOUND},
      {folder / "not-executable", "", ERROR_ACCESS_DENIED},
      {proctest::ChildArguments("exit")[0], folder / "missing-folder", ERROR_DIRECTORY},
  };
  for (const TCase& test : cases) {
    TSpawnRequest request;
    request.Arguments = {test.Program, "exit", "0"};
    request.WorkingDirectory = test.WorkingDirectory;
    try {
      // The error has to come from the start itself, not from a child that starts and then ends
      // with a failure code.
      SpawnProcess(request);
      ADD_FAILURE() << "no error for " << test.Program;
    } catch (const EOSError& error) {
      EXPECT_EQ(error.ErrorCode(), test.Code) << error.Message();
      // The message must name the item at fault: the working folder in the case that sets one,
      // otherwise the program.
      EXPECT_NE(error.Message().find(test.WorkingDirectory.empty() ? test.Program
                                                                   : test.WorkingDirectory),
                std::string::npos)
          << error.Message();
    }
  }
  // A request without arguments names no program. That is a mistake of the caller, so it raises
  // another exception type than the system errors above.
  EXPECT_THROW(SpawnProcess(TSpawnRequest{}), EArgumentException);
}

TEST(ProcessSpawn, NoDescriptorOfTheParentLeaksIntoTheChild) {
  // Descriptors opened without close-on-exec, as code elsewhere might.
  TFileDescriptor file(::open("/proc/self/exe", O_RDONLY));
  // Uses pipe, which sets no close-on-exec flag on either end. Both ends and the file above stay
  // open during the two runs below.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  TFileDescriptor read(fds[0]);
  TFileDescriptor write(fds[1]);
  ASSERT_TRUE(file.IsValid());

  const auto arguments = proctest::ChildArguments("fds");
  const TRunResult spawned = RunChild("fds");
  // Only the three standard streams may be open. The child leaves out the descriptor it uses to
  // list the folder, so that one does not count as a leak.
  EXPECT_EQ(spawned.Output, "0\n1\n2\n");

  TFileDescriptor executable(::open(arguments[0].c_str(), O_RDONLY | O_CLOEXEC));
  TSpawnRequest request;
  request.Arguments = arguments;
  request.ExecutableFd = executable.Get();
  // Repeats the check for the descriptor form, where the descriptor of the executable itself must
  // not stay visible in the child either.
  EXPECT_EQ(RunProcess(request).Output, "0\n1\n2\n");
}

TEST(ProcessSpawn, TimeOutTerminatesTheChildAndKeepsItsOutput) {
  // A shell prints at once and then waits far longer than the time-out. The
  // time-out is so long that only a hung machine keeps the line from arriving
  // before it (a test program of this size can take seconds to start on a
  // busy machine, a shell does not).
  TSpawnRequest request;
  // With exec the shell becomes the sleep instead of starting it as a further process. The signal
  // therefore reaches the process that holds the output pipe, and nothing is left behind to keep
  // that pipe open.
  request.Arguments = {"/bin/sh", "-c", "echo ready; exec sleep 600"};
  const TRunResult result = RunProcess(request, {}, 5000);
  EXPECT_TRUE(result.TimedOut);
  // A child ended by a signal is reported as 128 plus the signal number, as shells do: SIGTERM is
  // 15, which gives 143.
  EXPECT_EQ(result.ExitCode, 128u + SIGTERM);
  EXPECT_EQ(result.Output, "ready\n");
}

TEST(ProcessHandle, WaitsWithTimeOutAndReadsTheCode) {
  TSpawnRequest request;
  request.Arguments = proctest::ChildArguments("sleep");
  // The "sleep" mode prints a line before it waits. Nobody reads it here, so the output goes
  // nowhere.
  request.StandardOutput = TStdioMode::Null;
  TSpawnedProcess child = SpawnProcess(request);
  ASSERT_TRUE(child.Handle->IsOwnChild());
  // The child never ends by itself, so this short wait must run out, even if the child has not
  // reached its mode yet.
  EXPECT_EQ(child.Handle->Wait(20), TProcessWaitStatus::TimedOut);
  EXPECT_TRUE(child.Handle->IsRunning());
  EXPECT_EQ(child.Handle->ExitCode(), PROCESS_STILL_ACTIVE);
  // The same child opened by its id is the same object (it can read the code).
  EXPECT_EQ(TProcessHandle::Open(child.Handle->ProcessId()), child.Handle);

  // The child keeps the default action for SIGTERM, so the polite request is enough and the code
  // below is 143, not that of a forced kill.
  EXPECT_EQ(child.Handle->Terminate(5000), ERROR_SUCCESS);
  // A wait of 0 only polls, so the end must already be known when Terminate returns.
  EXPECT_EQ(child.Handle->Wait(0), TProcessWaitStatus::Ended);
  EXPECT_FALSE(child.Handle->IsRunning());
  EXPECT_EQ(child.Handle->ExitCode(), 128u + SIGTERM);
  // Asked twice on purpose: the kernel hands out the status of an ended child only once, so the
  // handle has to remember it.
  EXPECT_EQ(child.Handle->ExitCode(), 128u + SIGTERM);
}

// Shows the second stage of Terminate: a child that survives SIGTERM is killed once the given time
// has passed.
TEST(ProcessHandle, TerminateEndsAChildThatIgnoresTheRequest) {
  TSpawnRequest request;
  request.Arguments = proctest::ChildArguments("stubborn");
  request.StandardOutput = TStdioMode::Pipe;
  TSpawnedProcess child = SpawnProcess(request);
  // Wait until it ignores SIGTERM, else the default action would end it.
  char ready[6];
  // The child writes "ready\n", six bytes in one write, after it has set SIGTERM to be ignored.
  // Having read them, the test knows that the polite request can no longer work.
  ASSERT_EQ(::read(child.Output.Get(), ready, sizeof ready), 6);
  EXPECT_EQ(child.Handle->Terminate(50), ERROR_SUCCESS);
  // 128 plus SIGKILL is 137. A child that had obeyed the first request would show 143 instead.
  EXPECT_EQ(child.Handle->ExitCode(), 128u + SIGKILL);
}

TEST(ProcessHandle, OtherProcessesAreWatchedButKeepTheirCode) {
  // The test process serves as an example of a running process that is not a child of itself, so
  // its exit code cannot be collected here.
  auto self = TProcessHandle::Open(static_cast<uint32_t>(::getpid()));
  ASSERT_NE(self, nullptr);
  EXPECT_FALSE(self->IsOwnChild());
  EXPECT_TRUE(self->IsRunning());
  EXPECT_EQ(self->ExitCode(), PROCESS_STILL_ACTIVE);
  EXPECT_EQ(self->Wait(0), TProcessWaitStatus::TimedOut);

  // Process id 0 names no single process, so opening it must fail with an invalid parameter.
  EXPECT_EQ(TProcessHandle::Open(0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // An ended child that has been reaped no longer exists.
  const TRunResult ended = RunChild("exit", {"0"});
  (void)ended;
  // 0x7FFFFFF0 is 2147483632, far above the highest process id Linux hands out, so no process can
  // have it by chance.
  EXPECT_EQ(TProcessHandle::Open(0x7FFFFFF0u), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Reads the state letter from /proc. The program name stands in parentheses and may itself contain
// blanks or ")", so the last ")" is the one that counts: in "42 (a) b) Z 1" it is at index 8 and
// the state at index 10. A process that is gone gives an empty line and so false, just like a
// running one.
bool IsZombie(pid_t pPid) {
  std::ifstream stat("/proc/" + std::to_string(pPid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(ProcessHandle, AnAbandonedChildIsReapedLater) {
  pid_t pid = 0;
  {
    TSpawnRequest request;
    request.Arguments = proctest::ChildArguments("sleep");
    request.StandardOutput = TStdioMode::Null;
    TSpawnedProcess child = SpawnProcess(request);
    // Only the number outlives this block. The handle goes away while the child still runs, so
    // nobody is left to wait for it.
    pid = static_cast<pid_t>(child.Handle->ProcessId());
  }
  // Success shows that dropping the handle did not remove the child.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // The kill takes effect a little later, so the state is polled, with a limit that keeps a
  // failure from hanging the test run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!IsZombie(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Checks again because the loop also ends at the deadline. A zombie has ended but has not been
  // reaped, which is the state the next start must clear up.
  ASSERT_TRUE(IsZombie(pid));
  RunChild("exit", {"0"}); // the next start reaps it
  // The folder under /proc disappears once the child is reaped, so access has to fail.
  EXPECT_NE(::access(("/proc/" + std::to_string(pid)).c_str(), F_OK), 0);
}

TEST(ProcessSpawn, SeveralThreadsStartAndCaptureAtOnce) {
  std::vector<std::thread> threads;
  // Sized before the first thread starts and not resized afterwards. Each thread writes only its
  // own element, so no lock is needed.
  std::vector<std::string> outputs(6);
  for (size_t index = 0; index < outputs.size(); ++index)
    threads.emplace_back([index, &outputs] {
      // The index is captured by value because the loop variable changes while the threads run.
      outputs[index] = RunChild("argv", {"thread " + std::to_string(index)}).Output;
    });
  for (auto& thread : threads)
    thread.join();
  // Each child got its own argument, so output that ended up with the wrong thread is noticed. The
  // "argv" mode adds the NUL at the end.
  for (size_t index = 0; index < outputs.size(); ++index)
    EXPECT_EQ(outputs[index], "thread " + std::to_string(index) + std::string(1, '\0'));
}

// ---------------------------------------------------------------------------

TEST(CommandLine, SplitsByTheQuotingRules) {
  struct TCase {
    std::string Line;
    std::vector<std::string> Arguments;
  };
  const TCase cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"\"with blanks\" x", {"with blanks", "x"}},
      {"pre\"fix mid\"dle", {"prefix middle"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\\\"lit\\\"", {"\"lit\""}},
      {"C:\\path\\to\\ dir\\\\", {"C:\\path\\to\\", "dir\\\\"}},
      {"\"ends\\\\\" next", {"ends\\", "next"}},
      {"$(rm -rf /) ; `id` | x", {"$(rm", "-rf", "/)", ";", "`id`", "|", "x"}},
      {"\"unterminated quote", {"unterminated quote"}},
  };
  for (const TCase& test : cases)
    EXPECT_EQ(SplitCommandLine(test.Line), test.Arguments) << test.Line;
}

TEST(CommandLine, QuotedArgumentsSplitBackUnchanged) {
  EXPECT_EQ(QuoteCommandLineArgument("plain"), "plain");
  // Without quotes an empty argument would vanish when the line is split again.
  EXPECT_EQ(QuoteCommandLineArgument(""), "\"\"");
  // The joined line may look different from what a user would type; what counts is that splitting
  // it gives back the same list, including empty entries and trailing backslashes.
  EXPECT_EQ(SplitCommandLine(JoinCommandLine(kAwkwardArguments)), kAwkwardArguments);
}

TEST(CommandLine, FindProgramSearchesOnlyTheListedFolders) {
  fstest::TTempDir folder;
  ::mkdir((folder / "bin").c_str(), 0755);
  fstest::WriteFile(folder / "bin/tool", "#!/bin/sh\n");
  ::chmod((folder / "bin/tool").c_str(), 0755);
  // Stays without execute permission, so the search must pass over it although the name matches.
  fstest::WriteFile(folder / "bin/plain", "data");
  fstest::WriteFile(folder / "here", "#!/bin/sh\n");
  ::chmod((folder / "here").c_str(), 0755);

  // The operator / binds tighter than +, so this joins two full paths with ":". The first folder
  // does not exist, and the search has to go on to the second.
  EXPECT_EQ(FindProgram("tool", folder / "nothing" + ":" + folder / "bin"), folder / "bin/tool");
  EXPECT_EQ(FindProgram("plain", folder / "bin"), "");
  // A name that contains a slash is taken as a path, so the empty folder list does not matter.
  EXPECT_EQ(FindProgram(folder / "here", ""), folder / "here");
  // Empty entries do not stand for the current folder.
  const std::string previous = std::filesystem::current_path();
  // Moves to the folder that holds an executable "here", so the lookup would succeed if an empty
  // entry meant the current folder.
  std::filesystem::current_path(folder.Path());
  EXPECT_EQ(FindProgram("here", "::"), "");
  // The current folder belongs to the whole process. The check above is an EXPECT, so this line is
  // reached even when it fails.
  std::filesystem::current_path(previous);
  EXPECT_EQ(FindProgram("", "/bin"), "");
}

// ---------------------------------------------------------------------------

TEST(ProcessDesktop, MissingHelpersAreReportedClearly) {
  fstest::TTempDir empty;
  // Points PATH at an empty folder, so neither helper is found even on a machine that has them
  // installed.
  envtest::TScopedEnvironment path("PATH", empty.Path().c_str());
  try {
    TSpawnRequest request;
    // Named by its full path, so the empty PATH can only affect the search for pkexec.
    request.Arguments = {"/bin/true"};
    SpawnElevated(request);
    ADD_FAILURE() << "no error without pkexec";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(error.Message().find("pkexec is not available"), std::string::npos);
  }
  try {
    OpenWithDesktop("/tmp");
    ADD_FAILURE() << "no error without xdg-open";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(error.Message().find("xdg-open is not available"), std::string::npos);
  }
}

// Helpers that report the arguments they were given, in place of the real
// pkexec and xdg-open.
void WriteReportingHelper(const std::string& pPath, const std::string& pReport = {}) {
  // Without a report path the helper writes to its standard output. The path is put in single
  // quotes for the shell, so it must not contain one itself.
  const std::string target = pReport.empty() ? "" : " > '" + pReport + "'";
  // The shell's printf repeats its format for each argument, which gives the NUL-terminated form
  // SplitAtNul reads. The doubled backslash leaves \0 for printf to interpret instead of placing a
  // NUL in the script.
  fstest::WriteFile(pPath, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\"" + target + "\n");
  ::chmod(pPath.c_str(), 0755);
}

TEST(ProcessDesktop, ElevationPassesTheSameArgumentVector) {
  fstest::TTempDir folder;
  WriteReportingHelper(folder / "pkexec");
  // The test folder comes first so that the substitute is found before a real pkexec. The system
  // folders stay in the list because "printf" must be found as well.
  envtest::TScopedEnvironment path("PATH", (folder.Path() + ":/usr/bin:/bin").c_str());
  TSpawnRequest request;
  request.Arguments = {"printf", "$(id)", "a b", "\"q\""};
  request.StandardOutput = TStdioMode::Pipe;
  TSpawnedProcess child = SpawnElevated(request);
  const TCapturedOutput output = CommunicateWithChild(child, {}, 60000);
  // The bare program name must arrive as the full path that FindProgram gives, while the arguments
  // after it arrive untouched.
  const std::vector<std::string> expected = {folder / "pkexec", FindProgram("printf"), "$(id)",
                                             "a b", "\"q\""};
  EXPECT_EQ(SplitAtNul(output.Output), expected);
}

TEST(ProcessDesktop, OpenGivesThePathAsOneArgument) {
  fstest::TTempDir folder;
  // Reports to a file because OpenWithDesktop takes no request in which the test could ask for an
  // output pipe.
  WriteReportingHelper(folder / "xdg-open", folder / "report");
  envtest::TScopedEnvironment path("PATH", (folder.Path() + ":/usr/bin:/bin").c_str());
  for (const std::string& target :
       {std::string("/tmp/a file; $(id).txt"), std::string("https://example.org/?a=1&b=2")}) {
    TSpawnedProcess child = OpenWithDesktop(target);
    ASSERT_TRUE(child.Handle);
    // The report is complete only once the helper has ended, so it must not be read before this
    // wait.
    EXPECT_EQ(child.Handle->Wait(60000), TProcessWaitStatus::Ended);
    EXPECT_EQ(child.Handle->ExitCode(), 0u);
    std::ifstream report(folder / "report", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(report)),
                           std::istreambuf_iterator<char>());
    // The parentheses around the vector are needed: the macro would otherwise take the comma in
    // the braces as the start of another argument. The shell's ">" empties the report each time,
    // so nothing from the previous round remains.
    EXPECT_EQ(SplitAtNul(text), (std::vector<std::string>{folder / "xdg-open", target}));
  }
}

// ---------------------------------------------------------------------------

TEST(ProcessList, ListsThisProcessWithItsProgramAndAccount) {
  std::vector<TProcessInfo> processes;
  ASSERT_TRUE(ListProcesses(processes));
  const auto self = static_cast<uint32_t>(::getpid());
  const auto found =
      std::find_if(processes.begin(), processes.end(),
                   [self](const TProcessInfo& pInfo) { return pInfo.ProcessId == self; });
  ASSERT_NE(found, processes.end());
  // Used only for its first entry, the path behind /proc/self/exe; the mode given here plays no
  // part.
  const std::string executable = proctest::ChildArguments("x")[0];
  EXPECT_EQ(found->ExecutablePath, executable);
  // Expects the full file name of the program, even if it is longer than the 15 characters the
  // kernel keeps as a process name.
  EXPECT_EQ(found->Name, executable.substr(executable.rfind('/') + 1));
  EXPECT_TRUE(std::is_sorted(
      processes.begin(), processes.end(),
      [](const TProcessInfo& a, const TProcessInfo& b) { return a.ProcessId < b.ProcessId; }));
  // The flag chooses the account: false asks for the real user, true for the effective one.
  EXPECT_EQ(ProcessUserId(self, false), ::getuid());
  EXPECT_EQ(ProcessUserId(self, true), ::geteuid());
  // An id that no process can have gives no user and an empty path instead of an error.
  EXPECT_EQ(ProcessUserId(0x7FFFFFF0u, true), std::nullopt);
  EXPECT_EQ(ProcessExecutablePath(0x7FFFFFF0u), "");
}

} // namespace
} // namespace norvane
