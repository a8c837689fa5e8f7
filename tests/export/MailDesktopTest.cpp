// The hand-off to the desktop's mail program, checked with an xdg-email
// stand-in on PATH that records the arguments it gets.
#include "export/MailDesktop.h"

#include "platform/Exceptions.h"
#include "tests/services/LogTestSupport.h"
#include "tests/support/EnvScope.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

} // namespace
} // namespace norvane
