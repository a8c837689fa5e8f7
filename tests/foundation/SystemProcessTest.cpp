// Program starts through TProcess: file-name rules, the shell start (programs
// run, documents opened, no script bypass), the process start with captured
// output and arguments that are never re-read by a shell, waits and exit
// codes, elevation, the signed-download start and the process lookups.
#include "foundation/SystemProcess.h"

#include "../platform/FileSystemTestSupport.h"
#include "../platform/ProcessTestChild.h"
#include "foundation/Exceptions.h"
#include "foundation/IOFilesTemporary.h"
#include "platform/ErrorCodes.h"
#include "tests/platform/EnvironmentTestSupport.h"
#include "platform/Exceptions.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {
namespace {

// Runs during static initialization, before any test, so that a copy of this binary started with
// child arguments can act as the child. The comma expression only gives the call a place to run;
// nothing reads the value.
[[maybe_unused]] const bool gChildModeChecked = (proctest::RunAsChildIfAsked(), true);

// The first entry of the child's argument vector is the program to start, here the test binary
// itself.
std::string Self() {
  return proctest::ChildArguments("x")[0];
}

// A file that can't be opened gives an empty text, because the iterators of a failed stream are at
// the end from the start. Report relies on this for a helper that was not called.
std::string ReadAll(const std::string& pPath) {
  std::ifstream file(pPath, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Reads NUL-terminated parts, the form of both the helper reports and /proc/self/cmdline. Empty
// parts are kept: "a", NUL, NUL gives "a" and "". An empty text gives no parts.
std::vector<std::string> SplitAtNul(const std::string& pText) {
  std::vector<std::string> parts;
  for (size_t start = 0; start < pText.size();) {
    const size_t end = pText.find('\0', start);
    parts.push_back(pText.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A folder with stand-ins for xdg-open and pkexec that record their argument
// vectors (NUL-separated) in a report file, first on the search path.
class TDesktopFixture : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* helper : {"xdg-open", "pkexec"}) {
      const std::string path = fFolder / helper;
      // The shell sees '%s\0', and its printf turns the \0 into a NUL after each argument, so
      // blanks and quotes inside arguments stay distinguishable. "$0" comes first, so a report
      // begins with the helper's own path. The > replaces an earlier report, so only the last call
      // is kept.
      fstest::WriteFile(path, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" +
                                  (fFolder / (std::string(helper) + ".report")) + "'\n");
      ::chmod(path.c_str(), 0755);
    }
    fPath.emplace("PATH", (fFolder.Path() + ":/usr/bin:/bin").c_str());
  }
  void TearDown() override { fPath.reset(); }

  // Empty when the helper has not run, which is how a test shows that a start did not go through
  // it.
  std::vector<std::string> Report(const std::string& pHelper) {
    return SplitAtNul(ReadAll(fFolder / (pHelper + ".report")));
  }

  fstest::TTempDir fFolder;
  // Optional so that the path can change in SetUp, once the helpers are written, and the override
  // can end in TearDown while the folder still exists.
  std::optional<envtest::TScopedEnvironment> fPath;
};

// ---------------------------------------------------------------------------

TEST(SystemProcessFileName, AssignmentQuotesBlanksMarksFoldersAndRefusesEmpty) {
  fstest::TTempDir folder;
  ::mkdir((folder / "sub dir").c_str(), 0755);
  EXPECT_THROW(TProcess(""), EArgumentNilException);

  TProcess process("/usr/bin/prog", "-a");
  // The constructor drops the folder the assignment derived.
  EXPECT_EQ(process.WorkingDirectory(), "");
  EXPECT_EQ(process.Arguments(), "-a");
  EXPECT_EQ(process.WindowStyle(), TProcessWindowStyle::pwsNormal);
  EXPECT_TRUE(process.UseShellExecute());
  EXPECT_EQ(process.Handle(), nullptr);

  // A folder gets a closing slash, and its parent becomes the working directory: "/tmp/abc" gives
  // the file name "/tmp/abc/" and the directory "/tmp/".
  process.SetFileName(folder.Path());
  EXPECT_EQ(process.FileName(), folder.Path() + "/");
  EXPECT_EQ(process.WorkingDirectory(), folder.Path().substr(0, folder.Path().rfind('/') + 1));
  process.SetFileName(folder / "sub dir");
  // The quotes go around the finished name, so the added slash is inside them.
  EXPECT_EQ(process.FileName(), "\"" + (folder / "sub dir") + "/\"");
  process.SetFileName("\"already quoted\"");
  EXPECT_EQ(process.FileName(), "\"already quoted\"");
  EXPECT_THROW(process.SetFileName(""), EArgumentNilException);
}

TEST(SystemProcessFileName, MissingPathsRaiseFileNotFoundWithThePath) {
  fstest::TTempDir folder;
  const std::string missing = folder / "missing-program";
  // Both ways to start must report a missing path with the same exception type and the same ending
  // of the message.
  for (const bool shell : {true, false}) {
    TProcess process(missing);
    process.SetUseShellExecute(shell);
    try {
      process.Start();
      ADD_FAILURE() << "no error";
    } catch (const EFileNotFoundException& error) {
      EXPECT_TRUE(std::string_view(error.Message()).ends_with("Path: " + missing))
          << error.Message();
    }
  }
  // A name without a folder has to fail in the same way as a missing full path.
  TProcess bare("norvane-no-such-program-anywhere");
  bare.SetUseShellExecute(false);
  EXPECT_THROW(bare.Start(), EFileNotFoundException);
}

// ---------------------------------------------------------------------------

TEST(SystemProcessStart, ArgumentsAreSplitByQuotingRulesNeverByAShell) {
  fstest::TTempDir folder;
  const std::string marker = folder / "injected";
  TProcess process(Self());
  process.SetUseShellExecute(false);
  process.SetWait(true);
  process.SetRedirectStandardOutput(true);
  // Blanks outside quotes split, so the backtick part becomes two arguments, while the quoted
  // $(touch ...) stays one. A doubled quote inside quotes stands for one quote character: "say
  // ""hi""" arrives as say "hi". The characters ; and | are plain arguments.
  process.SetArguments("--norvane-test-child lines \"a b\" \"$(touch " + marker + ")\" ; `touch " +
                       marker + "` \"say \"\"hi\"\"\" | x");
  ASSERT_TRUE(process.Start());
  EXPECT_EQ(process.ExitCode(), 0u);
  EXPECT_EQ(process.StandardOutput(), (TStringList{"a b", "$(touch " + marker + ")", ";", "`touch",
                                                   marker + "`", "say \"hi\"", "|", "x"}));
  // If any shell had evaluated the $(...) or the backticks, touch would have created this file.
  EXPECT_NE(::access(marker.c_str(), F_OK), 0);
}

TEST(SystemProcessStart, StartAndReturnOutputGivesLinesEndedByCrLf) {
  const std::string self = Self();
  // The last argument picks the captured stream: false takes standard output, true takes standard
  // error.
  EXPECT_EQ(TProcess::StartAndReturnOutput(self, "--norvane-test-child lines one \"two 2\"", false),
            "one\r\ntwo 2\r\n");
  EXPECT_EQ(TProcess::StartAndReturnOutput(self, "--norvane-test-child error-lines e1 e2", true),
            "e1\r\ne2\r\n");
  // Only the asked-for stream is captured.
  EXPECT_EQ(TProcess::StartAndReturnOutput(self, "--norvane-test-child error-lines e1", false), "");
  // A byte-order mark goes; trailing blanks and empty lines go.
  EXPECT_EQ(TProcess::StartAndReturnOutput(
                self, "--norvane-test-child lines \xEF\xBB\xBFmarked \"  \" \"\"", false),
            "marked\r\n");
  // No lines give an empty text, not a lone line end.
  EXPECT_EQ(TProcess::StartAndReturnOutput(self, "--norvane-test-child lines", false), "");
  // A start that fails is handled and gives nothing.
  EXPECT_EQ(TProcess::StartAndReturnOutput("/nonexistent/tool", "", false), "");
}

TEST(SystemProcessStart, LargeOutputOnBothRedirectedStreamsFinishes) {
  TProcess process(Self());
  process.SetUseShellExecute(false);
  process.SetWait(true);
  process.SetRedirectStandardOutput(true);
  process.SetRedirectStandardError(true);
  // 4 MiB on each stream is far more than a pipe holds. A parent that waited for the exit before
  // reading, or read one stream to its end before the other, would block forever against a child
  // that is stuck writing.
  process.SetArguments("--norvane-test-child flood 4194304");
  ASSERT_TRUE(process.Start());
  // The sizes are asserted, not just expected, because the lines below index the first entry.
  ASSERT_EQ(process.StandardOutput().size(), 1u);
  ASSERT_EQ(process.StandardError().size(), 1u);
  EXPECT_EQ(process.StandardOutput()[0].size(), 4194304u);
  EXPECT_EQ(process.StandardError()[0].size(), 4194304u);
}

TEST(SystemProcessStart, RedirectedInputIsFedAndEnds) {
  TProcess process(Self());
  process.SetUseShellExecute(false);
  process.SetWait(true);
  process.SetRedirectStandardInput(true);
  process.SetRedirectStandardOutput(true);
  // The child reads until its input ends, so the write end of the pipe must be closed after this
  // text; otherwise the wait would not finish.
  process.SetStandardInputText("first\nsecond\n");
  process.SetArguments("--norvane-test-child cat");
  ASSERT_TRUE(process.Start());
  EXPECT_EQ(process.StandardOutput(), (TStringList{"first", "second"}));

  // Redirected without text: the child reads the end at once.
  TProcess empty(Self());
  empty.SetUseShellExecute(false);
  empty.SetWait(true);
  empty.SetRedirectStandardInput(true);
  empty.SetArguments("--norvane-test-child cat");
  ASSERT_TRUE(empty.Start());
  EXPECT_EQ(empty.ExitCode(), 0u);
}

TEST(SystemProcessStart, WaitsGiveExitCodesAndTimeOuts) {
  // 200 lies above 127, so it also shows that the code isn't read as a signed byte.
  for (const uint32_t code : {0u, 3u, 200u}) {
    TProcess process(Self(), "--norvane-test-child exit " + std::to_string(code));
    process.SetUseShellExecute(false);
    EXPECT_EQ(process.StartAndWaitFor(60000), TWaitResult::wrSignaled);
    EXPECT_EQ(process.ExitCode(), code);
  }

  TProcess sleeper(Self(), "--norvane-test-child sleep");
  sleeper.SetUseShellExecute(false);
  sleeper.SetWindowStyle(TProcessWindowStyle::pwsHidden);
  // A timeout leaves the child running, and the checks that follow depend on it.
  EXPECT_EQ(sleeper.StartAndWaitFor(5), TWaitResult::wrTimeout);
  EXPECT_TRUE(TProcess::IsRunningByHandle(sleeper.Handle()));
  EXPECT_TRUE(TProcess::IsRunningByProcessID(sleeper.ProcessID()));
  EXPECT_EQ(sleeper.ExitCode(), PROCESS_STILL_ACTIVE);
  // Terminate clears the handle inside the object, so a copy is kept to query the ended process
  // afterwards.
  const TProcessHandlePtr handle = sleeper.Handle();
  EXPECT_EQ(sleeper.Terminate(), ERROR_SUCCESS);
  EXPECT_EQ(sleeper.Handle(), nullptr);
  EXPECT_FALSE(TProcess::IsRunningByHandle(handle));
  // An end by signal is reported as 128 plus the signal number, as shells do: SIGTERM is 15, which
  // gives 143.
  EXPECT_EQ(TProcess::GetExitCode(handle), 128u + SIGTERM);
  // A process that is gone has no readable elevation.
  EXPECT_EQ(TProcess::GetElevationType(handle), TElevationType::elUnknown);
  // The elevation type has a value for "unknown", but a bool has none, so the same failure is an
  // exception here.
  EXPECT_THROW(TProcess::IsElevated(handle), EOSError);
  // Without a handle and without Wait the code is unknown.
  EXPECT_THROW(sleeper.ExitCode(), EInvalidOperation);
}

TEST(SystemProcessStart, AStartThatFailsGivesWrErrorWithoutWaiting) {
  fstest::TTempDir folder;
  fstest::WriteFile(folder / "not-executable", "data");
  TProcess process(folder / "not-executable");
  process.SetUseShellExecute(false);
  // This call hands the failure back as an error code, whereas the missing files above raise an
  // exception.
  EXPECT_EQ(process.StartProcessGetError(), ERROR_ACCESS_DENIED);
  // With an infinite timeout the test would hang here if a failed start were still waited for.
  EXPECT_EQ(process.StartAndWaitFor(PROCESS_INFINITE), TWaitResult::wrError);
  EXPECT_EQ(WaitForTermination(nullptr, PROCESS_INFINITE, 5000), TWaitResult::wrError);
  EXPECT_FALSE(TProcess::IsRunningByHandle(nullptr));
  EXPECT_EQ(TProcess::TerminateByHandle(nullptr), ERROR_INVALID_HANDLE);
  EXPECT_THROW(TProcess::GetExitCode(nullptr), EOSError);
}

// ---------------------------------------------------------------------------

TEST_F(TDesktopFixture, ProgramsRunWithTheirArgumentsAndDocumentsAreOpened) {
  // A program runs directly (a bare name from the search path too) and its
  // argument arrives as one, blanks and all; Wait waits for its end.
  const std::string marker = fFolder / "made by $(touch) it";
  // The marker's name holds blanks and a $(...), so the file checked below exists under exactly
  // this name only if the argument was neither split nor expanded.
  ASSERT_TRUE(TProcess::Start("touch", "\"" + marker + "\"", true, "", true, ""));
  EXPECT_EQ(::access(marker.c_str(), F_OK), 0);
  // No report means the program was not handed to the desktop opener.
  EXPECT_TRUE(Report("xdg-open").empty());

  // A document, even one with the execute bit, goes to the desktop.
  const std::string document = fFolder / "report file.pdf";
  fstest::WriteFile(document, "%PDF-1.4");
  ::chmod(document.c_str(), 0755);
  ASSERT_TRUE(TProcess::Start(document, "ignored", true, "", false, ""));
  // The report holds only the helper and the document: the text "ignored" is not passed on when a
  // document is opened.
  EXPECT_EQ(Report("xdg-open"), (std::vector<std::string>{fFolder / "xdg-open", document}));
}

TEST_F(TDesktopFixture, PowerShellScriptsGetNoExecutionPolicyBypass) {
  const std::string script = fFolder / "script.ps1";
  fstest::WriteFile(script, "Remove-Item -Recurse C:\\");
  TProcess process(script, "-x");
  process.SetWait(true);
  ASSERT_TRUE(process.Start());
  // The name and the arguments are the same after the start, so the script was not turned into an
  // interpreter call with extra switches.
  EXPECT_EQ(process.FileName(), script);
  EXPECT_EQ(process.Arguments(), "-x");
  EXPECT_EQ(Report("xdg-open"), (std::vector<std::string>{fFolder / "xdg-open", script}));
}

TEST_F(TDesktopFixture, ElevationGoesThroughPkexecWithTheSameArguments) {
  ASSERT_TRUE(StartElevatedEx(Self(), "--norvane-test-child exit 0 \"a b\" \"$(id)\"", false,
                              TProcessWindowStyle::pwsNormal));
  EXPECT_EQ(Report("pkexec"),
            (std::vector<std::string>{fFolder / "pkexec", Self(), "--norvane-test-child", "exit",
                                      "0", "a b", "$(id)"}));
  // Unknown verbs are refused rather than guessed.
  EXPECT_FALSE(TProcess::Start(Self(), "", true, "", false, "print"));
}

TEST(SystemProcessElevation, MissingPkexecIsAFailedStart) {
  fstest::TTempDir empty;
  // The search path holds just an empty folder, so pkexec can't be found even on a system that has
  // it.
  envtest::TScopedEnvironment path("PATH", empty.Path().c_str());
  EXPECT_FALSE(RunElevated(Self(), "--norvane-test-child exit 0", false, true));
  // Read directly after the failed start, before another call can replace the last error.
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(SystemProcessElevation, ElevationFollowsTheEffectiveUser) {
  // The expectation follows the user who runs the tests, so the test holds both for root and for
  // an ordinary account.
  const bool root = ::geteuid() == 0;
  EXPECT_EQ(TProcess::IsElevated(), root);
  EXPECT_EQ(TProcess::GetElevationType(),
            root ? TElevationType::elFull : TElevationType::elDefault);
  // Asks about the same process through a handle, which must agree with the form without
  // arguments.
  const auto self = TProcess::GetHandle(static_cast<uint32_t>(::getpid()));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(TProcess::IsElevated(self), root);
}

TEST(SystemProcessElevation, NonElevatedStartNeedsNoTaskWhenNotElevated) {
  fstest::TTempDir folder;
  const std::string marker = folder / "started";
  const bool started = TProcess::StartNonElevated("/usr/bin/touch", "\"" + marker + "\"", "");
  if (::geteuid() == 0) {
    // Giving up root would take the task service, which this system lacks.
    EXPECT_FALSE(started);
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);
  } else {
    EXPECT_TRUE(started);
  }
}

// ---------------------------------------------------------------------------

class TDownloadFixture : public ::testing::Test {
protected:
  void SetUp() override {
    // libsodium must be initialized before keys are made. It returns 0 the first time, 1 when that
    // was already done and -1 on failure, hence the check for at least 0.
    ASSERT_GE(::sodium_init(), 0);
    crypto_sign_keypair(fPublic, fSecret);
    // Keeps the temporary files inside this fixture's folder. The lambda captures the fixture, so
    // TearDown has to remove the registry before the fixture is gone.
    TTemporaryFiles::SetRegistry(std::make_shared<TTemporaryFileRegistry>(
        fFolder / "temp", [this] { return fFolder / "exec"; }));
    TProcess::SetDownloadSigningKey(Hex(fPublic, sizeof fPublic));
    fProgram = fFolder / "download.bin";
    // The "download" is a copy of touch, so a run leaves a visible trace: the file named by its
    // parameter.
    fstest::WriteFile(fProgram, ReadAll("/usr/bin/touch"));
  }
  // The key and the registry are static state of other classes and would carry over into later
  // tests. The registry is finalized while it is still set and its folder still exists.
  void TearDown() override {
    TProcess::SetDownloadSigningKey("");
    TTemporaryFiles::Registry()->Finalize();
    TTemporaryFiles::SetRegistry(nullptr);
  }

  // Writes two lowercase digits per byte, the high half first: 0xA3 gives "a3".
  static std::string Hex(const unsigned char* pBytes, size_t pSize) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t index = 0; index < pSize; ++index) {
      text += digits[pBytes[index] >> 4];
      text += digits[pBytes[index] & 15];
    }
    return text;
  }

  // Writes a detached signature, the raw bytes without the content, beside the program. The secret
  // key is a parameter so that a test can also sign with a key that does not match the configured
  // one.
  void Sign(const std::string& pContent, const unsigned char* pSecret) {
    unsigned char signature[crypto_sign_BYTES];
    // The length output may be null, because a detached signature has the fixed size
    // crypto_sign_BYTES.
    crypto_sign_detached(signature, nullptr,
                         reinterpret_cast<const unsigned char*>(pContent.data()), pContent.size(),
                         pSecret);
    fstest::WriteFile(fProgram + ".sig",
                      std::string(reinterpret_cast<char*>(signature), sizeof signature));
  }

  bool Run() {
    // The marker's name contains a blank, so it is quoted to reach the program as one argument.
    return TProcess::DownloadAndExecute(fProgram, fProgram + ".sig", "\"" + Marker() + "\"");
  }
  std::string Marker() const { return fFolder / "ran marker"; }
  // Looks at the effect of the program, independently of what Run returns.
  bool Ran() const { return ::access(Marker().c_str(), F_OK) == 0; }

  fstest::TTempDir fFolder;
  std::string fProgram;
  unsigned char fPublic[crypto_sign_PUBLICKEYBYTES];
  unsigned char fSecret[crypto_sign_SECRETKEYBYTES];
};

TEST_F(TDownloadFixture, ASignedDownloadRunsWithItsParameters) {
  Sign(ReadAll(fProgram), fSecret);
  EXPECT_TRUE(Run());
  EXPECT_TRUE(Ran());
}

TEST_F(TDownloadFixture, AnythingButTheRightSignatureRunsNothing) {
  // Signed by another key.
  unsigned char otherPublic[crypto_sign_PUBLICKEYBYTES];
  unsigned char otherSecret[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(otherPublic, otherSecret);
  // This signature is valid in itself, but it belongs to a key other than the one set in SetUp.
  Sign(ReadAll(fProgram), otherSecret);
  EXPECT_FALSE(Run());
  // Signed, then changed.
  Sign(ReadAll(fProgram), fSecret);
  // The correct signature was made just before, so the single added byte is the only reason left
  // for the refusal.
  fstest::WriteFile(fProgram, ReadAll(fProgram) + "x");
  EXPECT_FALSE(Run());
  // No signature or a cut one.
  fstest::WriteFile(fProgram + ".sig", "short");
  EXPECT_FALSE(Run());
  ::unlink((fProgram + ".sig").c_str());
  EXPECT_FALSE(Run());
  // Without a key set nothing verifies, not even a good signature.
  TProcess::SetDownloadSigningKey("");
  // Undoes the added "x" and signs afresh, so that the missing key alone decides the outcome.
  fstest::WriteFile(fProgram, ReadAll("/usr/bin/touch"));
  Sign(ReadAll(fProgram), fSecret);
  EXPECT_FALSE(Run());
  // One check covers all the attempts above, because a marker left by any of them would still be
  // there.
  EXPECT_FALSE(Ran());
  // "12ab" is valid hex but gives only 2 bytes, while a public key has 32.
  EXPECT_THROW(TProcess::SetDownloadSigningKey("12ab"), EInvalidArgumentValue);
}

// ---------------------------------------------------------------------------

TEST(SystemProcessList, FindsThisProcessByNameAndId) {
  const std::string self = Self();
  const std::string name = self.substr(self.rfind('/') + 1);
  const auto pid = static_cast<uint32_t>(::getpid());
  EXPECT_EQ(TProcess::GetFileName(pid), name);

  // Starts with a foreign entry: it would fail the all_of check below if the call added to the
  // list instead of replacing its content.
  TProcessList list{{"kept only when named so", 1}};
  ASSERT_TRUE(TProcess::GetNameAndPIDList(list, name));
  EXPECT_TRUE(std::any_of(list.begin(), list.end(),
                          [pid](const TProcessEntry& pEntry) { return pEntry.ProcessID == pid; }));
  EXPECT_TRUE(std::all_of(list.begin(), list.end(),
                          [&name](const TProcessEntry& pEntry) { return pEntry.Name == name; }));
  TProcessList all;
  ASSERT_TRUE(TProcess::GetNameAndPIDList(all, "*"));
  // Means "at least as many as by name". The list holds at least this process when the check above
  // passes, so the unsigned subtraction does not wrap.
  EXPECT_GT(all.size(), list.size() - 1);

  // The first three characters and a star form a pattern, which has to match at least this
  // process.
  EXPECT_GE(TProcess::RunningCount(name.substr(0, 3) + "*"), 1);
  // The lookup accepts the bare name and, on the next line, the full path.
  EXPECT_NE(TProcess::GetPID(name), PROCESS_NO_ID);
  EXPECT_NE(TProcess::GetPID(self), PROCESS_NO_ID);
  // By id, not by name: other test processes of the same name come and go
  // while the tests run in parallel, and the name may find one that is ending.
  EXPECT_TRUE(TProcess::IsRunningByProcessID(pid));

  std::string user;
  std::string domain;
  ASSERT_EQ(TProcess::GetUserAndDomain(TProcess::GetHandle(pid), user, domain), ERROR_SUCCESS);
  EXPECT_EQ(user, ::getpwuid(::geteuid())->pw_name);
  EXPECT_FALSE(domain.empty());
}

TEST(SystemProcessList, UnknownNamesAreNotFound) {
  const std::string none = "norvane-no-process-has-this-name";
  EXPECT_EQ(TProcess::GetPID(none), PROCESS_NO_ID);
  EXPECT_FALSE(TProcess::IsRunning(none));
  EXPECT_EQ(TProcess::GetHandle(none), nullptr);
  // Filled beforehand, so the checks for empty texts show that a failed lookup clears both
  // outputs.
  std::string user = "x";
  std::string domain = "y";
  EXPECT_EQ(TProcess::GetUserAndDomain(none, user, domain), 126u);
  EXPECT_EQ(user, "");
  EXPECT_EQ(domain, "");
  EXPECT_EQ(TProcess::RunningCount(none), 0);
  EXPECT_NE(TProcess::Terminate(none), ERROR_SUCCESS);
  // A path that doesn't exist gives false here, not an exception.
  EXPECT_FALSE(TExecute::InvokeShellCommand("/nonexistent/path", "open"));
}

TEST(SystemProcessList, TheOwnCommandLineComesBackAsText) {
  // The command line comes back as one text and is split again by the project's own rules, so its
  // quoting has to survive the round trip.
  const auto arguments = SplitCommandLine(GetCommandLineWithoutExe());
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  // The extra parentheses around the first iterator keep this line from being parsed as a function
  // declaration.
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto expected = SplitAtNul(all);
  // The kernel's list begins with the program, which GetCommandLineWithoutExe leaves out.
  expected.erase(expected.begin());
  EXPECT_EQ(arguments, expected);
}

} // namespace
} // namespace norvane
