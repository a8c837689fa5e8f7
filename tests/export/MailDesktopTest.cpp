// The hand-off to the desktop's mail program, checked with an xdg-email
// stand-in on PATH that records the arguments it gets; a root process
// started by a user hands its mail to that user instead (a stand-in
// setpriv records how).
#include "export/MailDesktop.h"

#include "platform/Exceptions.h"
#include "tests/services/LogTestSupport.h"
#include "tests/support/EnvScope.h"
#include "tests/support/StandInProgram.h"
#include "tests/support/WaitUntil.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {
namespace {

class MailDesktopTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Each argument on its own NUL-ended record, so that line breaks and
    // blanks inside an argument stay visible.
    const std::string shim = fFolder / "xdg-email";
    std::ofstream(shim) << "#!/bin/sh\n"
                           "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '"
                        << fFolder / "argv" << "'\n"
                        << "exit ${XDG_EMAIL_TEST_EXIT:-0}\n";
    ::chmod(shim.c_str(), 0755);
    const char* path = std::getenv("PATH");
    fSearchPath = fFolder.Path() + ":" + (path ? path : "");
    fPath.emplace("PATH", fSearchPath.c_str());
  }
  // This process sends itself unless a test says who started it.
  test::TEnvScope fPkexecUid{"PKEXEC_UID", nullptr};
  test::TEnvScope fSudoUid{"SUDO_UID", nullptr};

  std::vector<std::string> RecordedArguments() const {
    std::vector<std::string> arguments;
    std::string text = logtest::ReadFile(fFolder / "argv");
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
      arguments.push_back(text.substr(start, end - start));
    return arguments;
  }

  logtest::TTempFolder fFolder;
  std::string fSearchPath;
  std::optional<test::TEnvScope> fPath;
};

TEST_F(MailDesktopTest, EveryValueArrivesAsOneArgument) {
  const std::string first = fFolder / "-leading dash \"quoted\" name.txt";
  const std::string second = fFolder / "Übersicht; a'b $(x).csv";
  std::ofstream(first) << "1";
  std::ofstream(second) << "2";
  TMapiMessage mail;
  mail.SetSubject("-s \"Report\" --attach /etc/passwd ä");
  mail.SetBody("line 1\nline \"2\" --to x@y.org\n");
  mail.SetAttachments({first, second});
  mail.SetMailTo("-a@example.org; \"b; c\"@example.org ;;");
  mail.Send();
  EXPECT_EQ(RecordedArguments(),
            (std::vector<std::string>{"--utf8", "--subject", "-s \"Report\" --attach /etc/passwd ä",
                                      "--body", "line 1\nline \"2\" --to x@y.org\n", "--attach",
                                      first, "--attach", second, "--to", "-a@example.org", "--to",
                                      "\"b; c\"@example.org"}));
}

TEST_F(MailDesktopTest, EmptySubjectBodyAndRecipientsAreLeftOut) {
  TMapiMessage mail;
  mail.SetSubject("");
  mail.Send();
  EXPECT_EQ(RecordedArguments(), (std::vector<std::string>{"--utf8"}));
}

TEST_F(MailDesktopTest, FailuresAreReportedNotTakenForASend) {
  TMapiMessage html;
  html.SetFormat(TMailFormat::mfHtml);
  html.SetAttachments({fFolder / "x"});
  EXPECT_THROW(html.Send(), EInvalidOperation);

  TMapiMessage injected;
  injected.SetSubject("a\r\nb");
  EXPECT_THROW(injected.Send(), EMailException);
  EXPECT_TRUE(RecordedArguments().empty()) << "xdg-email ran";

  test::TEnvScope exitCode("XDG_EMAIL_TEST_EXIT", "3");
  TMapiMessage mail;
  try {
    mail.Send();
    FAIL() << "a failing xdg-email counted as sent";
  } catch (const EMailException& error) {
    EXPECT_NE(std::string(error.what()).find("code 3"), std::string::npos) << error.what();
  }
}

// A root instance started by a user (pkexec) runs no mail program as root:
// the body and copies of the attachments go into a folder of that user's,
// and the program is started as the user with the sender's switches.
TEST_F(MailDesktopTest, ARootProcessHandsItsMailToTheUserWhoStartedIt) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "only a process with root rights hands its mail over";
  const struct passwd* nobody = ::getpwnam("nobody");
  if (!nobody)
    GTEST_SKIP() << "this system has no account \"nobody\"";
  const std::string uid = std::to_string(nobody->pw_uid);
  test::TEnvScope invoking("PKEXEC_UID", uid.c_str());
  test::TEnvScope display("DISPLAY", ":55");
  test::TStandInProgram setpriv("setpriv");
  ASSERT_TRUE(setpriv.Made());
  const std::string report = fFolder / "Report 1.csv";
  std::ofstream(report, std::ios::binary) << std::string("a;b\0\xff\n", 6);
  TMapiMessage mail;
  mail.SetSubject("Found files");
  mail.SetBody("Zeile – ä");
  mail.SetMailTo("anna@example.org");
  mail.SetAttachments({report});
  mail.Send();
  ASSERT_TRUE(test::WaitUntil([&] { return setpriv.FinishedRuns() == 1; }));
  EXPECT_TRUE(RecordedArguments().empty()) << "xdg-email ran as root";

  const std::vector<std::string> arguments = setpriv.Arguments(0);
  ASSERT_GE(arguments.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(arguments.begin(), arguments.begin() + 5),
            (std::vector<std::string>{"--reuid=" + uid, "--regid=" + std::to_string(nobody->pw_gid),
                                      "--init-groups", "--reset-env", "env"}));
  EXPECT_NE(std::find(arguments.begin(), arguments.end(), "DISPLAY=:55"), arguments.end());
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto program = std::find(arguments.begin(), arguments.end(), self);
  ASSERT_NE(program, arguments.end());
  const std::vector<std::string> switches(program + 1, arguments.end());
  ASSERT_EQ(switches.size(), 12u);
  const std::string body = switches[9];
  const std::string copy = switches[11];
  EXPECT_EQ(switches,
            (std::vector<std::string>{"/NOGUI", "/SENDMAPIMAIL", "/EMAILTO", "anna@example.org",
                                      "/EMAILSUBJECT", "Found files", "/EMAILFORMAT", "TEXT",
                                      "/EMAILCONTENTFILE", body, "/EMAILATTACHMENT", copy}));
  // Files the user owns, in a folder the user owns and nobody else may enter.
  struct stat info {};
  const std::string folder = std::filesystem::path(body).parent_path().string();
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, nobody->pw_uid);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const std::string& file : {body, copy}) {
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_uid, nobody->pw_uid) << file;
  }
  EXPECT_EQ(logtest::ReadFile(body), "\xEF\xBB\xBF"
                                     "Zeile – ä");
  EXPECT_EQ(logtest::ReadFile(copy), logtest::ReadFile(report));
  EXPECT_EQ(std::filesystem::path(copy).filename(), "Report 1.csv");
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

} // namespace
} // namespace norvane
