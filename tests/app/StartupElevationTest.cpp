// Two things a start of the program does before any window: "Always start
// as administrator" restarts it through pkexec (a stand-in that records
// what it was handed) with "/DO_NOT_ELEVATE", only when the option is on, no
// "/NOADMIN" was given, no debugger is attached and the process is no
// administrator yet, and a refused prompt asks whether to go on; and the
// command-line mail sender ("/SENDMAPIMAIL") of the built program, which
// hands its mail to the desktop's mail program (a stand-in xdg-email) and
// ends, sending nothing without a subject or a body.
#include "app/ElevatedStart.h"
#include "settings/ContextMenuEntries.h"
#include "tests/support/EnvScope.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/StandInProgram.h"
#include "tests/support/TestPaths.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

// Holds the two facts about the process that decide on a restart, so a test can set them without
// being root or running under a debugger.
class StartupElevationTest : public ::testing::Test {
protected:
  // The handler is shared by the whole process, and a test's handler refers to its local
  // variables. Left installed, it would point at variables that are gone.
  void TearDown() override { SetTaskDialogHandler(nullptr); }

  // The lambdas read the flags when they are called, so a test may change them between calls. They
  // hold a pointer to the fixture and must not outlive it.
  TStartupElevationServices Services() {
    TStartupElevationServices services;
    services.IsAdministrator = [this] { return fAdministrator; };
    services.IsDebuggerAttached = [this] { return fDebugger; };
    return services;
  }

  bool fAdministrator = false;
  bool fDebugger = false;
};

TEST_F(StartupElevationTest, TheProgramStartsAgainThroughPkexecOnlyWhenItShould) {
  test::TStandInProgram pkexec("pkexec");
  ASSERT_TRUE(pkexec.Made());
  const std::vector<std::string> arguments = {"-SEARCHTEXT", "*.log", "/data"};
  // Arguments are those of the process itself; Effective is the command line that a task start had
  // saved. "/NOADMIN" counts in either of them.
  struct TCase {
    const char* What;
    bool Option;
    std::vector<std::string> Arguments;
    std::string Effective;
    bool Administrator;
    bool Debugger;
    bool Elevates;
  };
  // The first row meets every condition for a restart. The others change one thing each, so a
  // failing row names the condition that was not honoured.
  const TCase cases[] = {
      {"the option on", true, arguments, "", false, false, true},
      {"the option off", false, arguments, "", false, false, false},
      {"/NOADMIN given", true, {"/NOADMIN"}, "", false, false, false},
      {"/NOADMIN saved for a task start", true, arguments, "/NOADMIN", false, false, false},
      {"an administrator already", true, arguments, "", true, false, false},
      {"a debugger attached", true, arguments, "", false, true, false},
  };
  // The link leads to the running executable, here the tests' driver, and the restart has to name
  // that same file to pkexec.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  size_t runs = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    fAdministrator = c.Administrator;
    fDebugger = c.Debugger;
    // ElevateAtStartup can change the option it is given, as the refused prompt below shows, so it
    // gets a copy. A restart, or a decision against one, must leave it alone.
    bool option = c.Option;
    EXPECT_EQ(ElevateAtStartup(c.Arguments, c.Effective, option, Services()), c.Elevates);
    EXPECT_EQ(option, c.Option);
    if (!c.Elevates) {
      EXPECT_EQ(pkexec.FinishedRuns(), runs);
      continue;
    }
    // The count is raised first, so the newest run has the index runs - 1: after the first
    // elevation one run is expected and run 0 is read.
    ASSERT_EQ(pkexec.FinishedRuns(), ++runs);
    // For the first row this gives the program, "-SEARCHTEXT", "*.log", "/data" and
    // "/DO_NOT_ELEVATE". The pattern must arrive unexpanded, and the added switch stands last.
    std::vector<std::string> expected = {self};
    expected.insert(expected.end(), c.Arguments.begin(), c.Arguments.end());
    expected.push_back("/DO_NOT_ELEVATE");
    EXPECT_EQ(pkexec.Arguments(runs - 1), expected);
  }
}

TEST_F(StartupElevationTest, ARefusedPromptAsksWhetherToGoOnAndNeverSwitchesTheOptionOff) {
  test::TStandInProgram pkexec("pkexec");
  ASSERT_TRUE(pkexec.Made());
  // pkexec ends with 126 when the user dismisses its password prompt, so this is how a refusal
  // looks to the program.
  pkexec.SetExitCode(126);
  struct TCase {
    int Answer;
    bool Ends;
    bool OptionAfter;
  };
  // A result of true means that this process should end. Only the "Close" answer does that here.
  // "Never" goes on and clears the option, while "Continue" goes on and keeps it, so the next
  // start asks again.
  for (const TCase c :
       {TCase{cStartAsAdminContinue, false, true}, TCase{cStartAsAdminNever, false, false},
        TCase{cStartAsAdminClose, true, true}}) {
    SCOPED_TRACE(c.Answer);
    std::string asked;
    // Records the question and answers in the user's place. The text starts empty in each pass, so
    // a dialog that was not shown fails the check below.
    SetTaskDialogHandler([&](const TTaskDialogRequest& pRequest) {
      asked = pRequest.MainText;
      return c.Answer;
    });
    bool option = true;
    EXPECT_EQ(ElevateAtStartup({}, "", option, Services()), c.Ends);
    EXPECT_EQ(option, c.OptionAfter);
    EXPECT_NE(asked.find("insufficient rights"), std::string::npos) << asked;
  }
  // Each of the three passes went to pkexec once: the question comes after a refused attempt, not
  // instead of one.
  EXPECT_EQ(pkexec.FinishedRuns(), 3u);
}

/// The built program beside the tests' driver.
std::string NorvaneProgram() {
  return (fs::path(test::FindProgram()).parent_path() / "norvane").string();
}

// Runs the real program as a child process, with its configuration and runtime folders inside a
// temporary directory, so the user's own settings are neither read nor changed.
class CommandLineMailSenderTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Skipping leaves SetUp before the folder is made, but TearDown still runs; that is why it
    // tests for an empty fRoot.
    if (!fs::exists(NorvaneProgram()))
      GTEST_SKIP() << NorvaneProgram() << " is not built";
    std::string folder = (fs::temp_directory_path() / "norvane-sender-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    fRoot = folder;
    fs::create_directories(fRoot / "config");
    fs::create_directories(fRoot / "runtime");
    // The runtime directory of a session has to be accessible to its owner alone, and Qt complains
    // about wider permissions.
    fs::permissions(fRoot / "runtime", fs::perms::owner_all);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!fRoot.empty())
      fs::remove_all(fRoot, ignored);
  }
  /// Runs the program with pArguments in a configuration of its own, without
  /// a display; its exit code.
  int Run(const std::vector<std::string>& pArguments) {
    // The assignments stand before the command, so they hold for this one run and not for the
    // tests' own process. timeout ends a program that hangs after 120 seconds, with an exit code
    // other than 0, so a test fails instead of waiting forever.
    std::string command = "cd " + test::ShellQuote(fRoot.string()) +
                          " && XDG_CONFIG_HOME=" + test::ShellQuote((fRoot / "config").string()) +
                          " XDG_RUNTIME_DIR=" + test::ShellQuote((fRoot / "runtime").string()) +
                          " QT_QPA_PLATFORM=offscreen timeout 120 " +
                          test::ShellQuote(NorvaneProgram());
    // Quoting each argument by itself carries blanks, semicolons and quotation marks through the
    // shell unchanged.
    for (const std::string& argument : pArguments)
      command += " " + test::ShellQuote(argument);
    int status = 0;
    // Error output is joined to normal output, so a message is found in fOutput wherever the
    // program writes it.
    fOutput = test::CommandOutput(command + " 2>&1", status);
    return status;
  }
  std::string Write(const std::string& pName, const std::string& pText) {
    const fs::path path = fRoot / pName;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is handed to the program.
    std::ofstream(path, std::ios::binary) << pText;
    return path.string();
  }
  fs::path fRoot;
  std::string fOutput;
};

TEST_F(CommandLineMailSenderTest, TheMailOfTheSwitchesGoesToTheMailProgramAndTheProgramEnds) {
  test::TStandInProgram xdgEmail("xdg-email");
  ASSERT_TRUE(xdgEmail.Made());
  // The file begins with a UTF-8 byte order mark. The body expected below has none, so it must be
  // removed while the umlauts and the line break stay.
  const std::string body = Write("body.txt", "\xEF\xBB\xBF"
                                             "Zeile 1 – äöü\nline 2");
  const std::string report = Write("Report.csv", "a;b\n");
  EXPECT_EQ(
      Run({"/NOGUI", "/SENDMAPIMAIL", "/EMAILTO", "anna@example.org; bert@example.net",
           "/EMAILSUBJECT", "Found \"files\"", "/EMAILFORMAT", "TEXT", "/EMAILCONTENTFILE", body,
           "/EMAILATTACHMENT", report, "/EMAILATTACHMENT", (fRoot / "missing.txt").string()}),
      0)
      << fOutput;
  ASSERT_EQ(xdgEmail.FinishedRuns(), 1u) << fOutput;
  // The recipients are split at ";" and trimmed, which makes two "--to" pairs. The attachment that
  // does not exist is left out without failing the run, so one "--attach" remains.
  EXPECT_EQ(xdgEmail.Arguments(0),
            (std::vector<std::string>{"--utf8", "--subject", "Found \"files\"", "--body",
                                      "Zeile 1 – äöü\nline 2", "--attach", report, "--to",
                                      "anna@example.org", "--to", "bert@example.net"}));
}

TEST_F(CommandLineMailSenderTest, WithoutSubjectOrBodyOrAsHtmlWithAttachmentsNothingIsHandedOver) {
  test::TStandInProgram xdgEmail("xdg-email");
  ASSERT_TRUE(xdgEmail.Made());
  const std::string body = Write("body.htm", "<p>found</p>");
  const std::string report = Write("Report.csv", "a;b\n");
  struct TCase {
    const char* What;
    std::vector<std::string> Arguments;
    const char* Told;
  };
  // In the last row "/EMAILFORMAT" says text, but the name "body.htm" decides for HTML, and HTML
  // mail with an attachment is refused.
  const TCase cases[] = {
      {"no subject", {"/NOGUI", "/SENDMAPIMAIL", "/EMAILCONTENTFILE", body}, ""},
      {"no body", {"/NOGUI", "/SENDMAPIMAIL", "/EMAILSUBJECT", "s"}, ""},
      {"HTML (by the content file's name) with an attachment",
       {"/NOGUI", "/SENDMAPIMAIL", "/EMAILSUBJECT", "s", "/EMAILFORMAT", "text",
        "/EMAILCONTENTFILE", body, "/EMAILATTACHMENT", report},
       "must not contain any attachments"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The exit code is 0 even when nothing is sent, so it proves little by itself; the count of
    // runs after the loop shows that no mail was handed over.
    EXPECT_EQ(Run(c.Arguments), 0) << fOutput;
    EXPECT_NE(fOutput.find(c.Told), std::string::npos) << fOutput;
  }
  EXPECT_EQ(xdgEmail.FinishedRuns(), 0u);
}

} // namespace
} // namespace norvane
