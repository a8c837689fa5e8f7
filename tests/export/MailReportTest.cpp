// A report sent by e-mail: the subject's placeholders, the HTML body handed
// over as an attachment in a private folder, and the one explicit send.
#include "export/MailReport.h"

#include "export/MailSmtp.h"
#include "platform/Exceptions.h"
#include "tests/services/LogTestSupport.h"
#include "tests/support/EnvScope.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace norvane {
namespace {

TEST(MailSubjectTest, PlaceholdersAreFilledIn) {
  // The variable has to exist for the last case to mean anything: if the inserted path were
  // expanded again, the result would be "/srv/drive C".
  test::TEnvScope variable("NORVANE_MAIL_TEST", "drive C");
  struct {
    const char* Subject;
    const char* ScanPath;
    const char* Expected;
  } cases[] = {
      {"Report of %date%", "", "Report of 2026-12-18"},
      {"%DATE% %NORVANE_MAIL_TEST%", "", "2026-12-18 drive C"},
      // The path is put in as it is, its "%" not read as a reference.
      {"Scan of %ScanPath%", "/srv/%NORVANE_MAIL_TEST%", "Scan of /srv/%NORVANE_MAIL_TEST%"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExpandMailSubject(c.Subject, "2026-12-18", c.ScanPath), c.Expected) << c.Subject;
  // Without export settings the path placeholder stays for later.
  EXPECT_NE(ExpandMailSubject("Scan of %SCANPATH%", "d", "").find("SCANPATH"), std::string::npos);
}

// ExpandMailSubject inserts the path unchanged, line break included, so the check has to look at
// the finished subject. Folder names on Linux may contain line breaks.
TEST(MailSubjectTest, ALineBreakFromTheScanPathIsRefusedBeforeSending) {
  TCdoMessage mail;
  mail.SetMailFrom("a@example.org");
  mail.SetMailTo("b@example.org");
  mail.SetSubject(ExpandMailSubject("Scan of %SCANPATH%", "d", "/srv/x\r\nBcc: e@example.org"));
  EXPECT_THROW(CheckMailForSending(mail), EMailException);
}

TEST(MailHtmlBodyTest, HtmlBodyBecomesAnAttachmentInAPrivateFolder) {
  logtest::TTempFolder runtime;
  // Points the runtime folder at a temporary one, so that the place of the private folder can be
  // checked.
  test::TEnvScope xdg("XDG_RUNTIME_DIR", runtime.Path().c_str());
  std::string folderPath;
  {
    TPrivateMailFolder folder;
    folderPath = folder.Path();
    // Searching backwards from position 0 can match at the very start alone, so this tests for a
    // prefix.
    EXPECT_EQ(folderPath.rfind(runtime.Path() + "/", 0), 0u) << folderPath;
    struct stat info {};
    // lstat doesn't follow links, so a symbolic link to a folder would fail the check for a
    // directory.
    ASSERT_EQ(::lstat(folderPath.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    TCdoMessage mail;
    mail.SetFormat(TMailFormat::mfHtml);
    mail.SetBody("<html>ä</html>");
    mail.SetAttachments({"/tmp/chart.png"});
    // Writes the body to Report.html in the folder and puts that file ahead of the attachments
    // already there. The mail itself becomes plain text with a fixed sentence.
    MoveHtmlBodyToAttachment(mail, folder);
    ASSERT_EQ(mail.GetAttachments().size(), 2u);
    EXPECT_EQ(mail.GetAttachments()[0], folderPath + "/Report.html");
    EXPECT_EQ(mail.GetAttachments()[1], "/tmp/chart.png");
    EXPECT_EQ(logtest::ReadFile(folderPath + "/Report.html"), "<html>ä</html>");
    EXPECT_EQ(mail.GetFormat(), TMailFormat::mfText);
    EXPECT_EQ(mail.GetBody(), "Please find the scan report and additional charts attached.");

    // Two mails at once do not share a body file.
    TPrivateMailFolder other;
    EXPECT_NE(other.Path(), folderPath);
  }
  // The folder goes with its object at the end of the block, so the object has to live until the
  // mail has been handed over.
  EXPECT_FALSE(std::filesystem::exists(folderPath)) << "the body file outlived the send";
}

// Throws before it counts when Failure is set, so Sends holds the successful sends alone.
class TCountingMail : public TMail {
public:
  void Send() override {
    if (Failure)
      throw EOSError("no client", 2);
    ++Sends;
  }
  int Sends = 0;
  bool Failure = false;
};

TEST(MailSendNowTest, ReportsItsResultAndHonoursACancel) {
  TCountingMail mail;
  auto token = std::make_shared<TCancellationToken>();
  TMailSendResult sent = SendMailNow(mail, token);
  EXPECT_TRUE(sent.Sent);
  EXPECT_EQ(mail.Sends, 1);

  mail.Failure = true;
  TMailSendResult failed = SendMailNow(mail, token);
  EXPECT_FALSE(failed.Sent);
  // The user gets this general advice in place of the exception's own text, "no client".
  EXPECT_EQ(failed.ErrorMessage,
            "Error sending mail. Please make sure that your email client is installed correctly.");

  // With the failure switched off, the cancelled token is the one thing left that can stop the
  // send; the count staying at 1 shows that Send was not reached.
  mail.Failure = false;
  token->Cancel();
  TMailSendResult cancelled = SendMailNow(mail, token);
  EXPECT_TRUE(cancelled.Cancelled);
  EXPECT_FALSE(cancelled.Sent);
  EXPECT_EQ(mail.Sends, 1) << "a cancelled mail went out";
}

} // namespace
} // namespace norvane
