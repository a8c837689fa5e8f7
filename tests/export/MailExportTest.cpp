// The mail export through the export run, against aiosmtpd on 127.0.0.1:
// the list arrives as the body or as the attached report, as Python's email
// parser reads it back; a failure or a cancel is never reported as a send.
#include "ExportTestSupport.h"
#include "export/ExportHelper.h"
#include "export/HtmlExport.h"
#include "export/MailExport.h"
#include "export/TextExport.h"
#include "foundation/DateUtils.h"
#include "services/GlobalContainer.h"
#include "services/Progress.h"
#include "platform/Registry.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/GlobalOptions.h"
#include "settings/GlobalOptionsCommon.h"
#include "tests/export/SmtpTestServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace norvane {
namespace {

using namespace smtptest;

// Both the mailed list and the file it is compared with carry this fixed title, so that the two
// texts can match exactly.
constexpr std::string_view kMailTitle = "Norvane Report, 12/18/2026  04:05";

// Builds the same list and title for whichever medium is asked for. The tests call it with cmMail
// for the mail run, and WrittenReport calls it with cmText or cmHTML for the expected text, so a
// difference between the two can't come from the input.
TListExportSettings ListSettings(TMediaType pMedium) {
  TListExportSettings settings;
  settings.Lists = {test::TreeSource()};
  settings.TitleLine = std::string(kMailTitle);
  TMediaSettings media(pMedium);
  settings.Media = TExportMediaSnapshot::Of(media);
  return settings;
}

// What the writer of pMedium makes of the same list, as a file.
std::string WrittenReport(TMediaType pMedium, const std::string& pPath) {
  std::unique_ptr<TFileExport> writer = CreateFileExporter(pMedium, pPath);
  // For HTML the factory's writer is replaced by the static one, because the mailed report is
  // expected to equal the static HTML page.
  if (pMedium == TMediaType::cmHTML)
    writer = std::make_unique<TStaticHTMLExport>(pPath);
  writer->PerformExport(ListSettings(pMedium));
  // The writer is disposed before the file is read back, so that the comparison sees the finished
  // file.
  writer->Dispose();
  return logtest::ReadFile(pPath);
}

// Drops every carriage return, not just those before a line feed, so "a\r\nb" and "a\nb" compare
// equal. The body comparison applies it to both sides, as line ends may change on the way through
// the mail.
std::string WithoutCarriageReturns(std::string pText) {
  std::erase(pText, '\r');
  return pText;
}

// The settings' template, which is never sent itself.
class TTemplateMail : public TMail {
public:
  // ADD_FAILURE records the failure and carries on, so a run that sends the template itself fails
  // the test even if its outcome says success.
  void Send() override { ADD_FAILURE() << "the template was sent"; }
};

class MailExportTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip here leaves SetUp at once and keeps the test body from running, but TearDown still
    // runs.
    if (!HasAiosmtpd())
      GTEST_SKIP() << "python3-aiosmtpd is not installed (scripts/install-deps)";
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    RegisterExportServices(container);
    container.Build();
    RegisterSettingsClasses();
    // The registry store and the settings file both lie in this test's temporary folder, which
    // keeps the test away from the settings of the user who runs it.
    TRegistry::SetStoreFolders(fSettingsFolder / "user", fSettingsFolder / "machine");
    fOptions = TVellGlobalOptions::New<TVELLDiskSpaceGlobalOptions>(TGlobalOptionsConfig::Create(
        fSettingsFolder / "Settings.xml", TSaveBeforeDestroy::sbdNever, 0, false));
    TVELLDiskSpaceGlobalOptions& options = *fOptions;
    options.SetEmailTransportType(TEmailTransportType::ettSmtp);
    // The starting point is the list as the body and no export title;
    // WithTheSimpleBodyTheReportIsAttached changes both.
    options.SetUseSimpleMailBody(false);
    options.SetExportTitle("");
    // The template's recipient counts when a run is given an empty target; a target with addresses
    // replaces it. The %date% in the subject has to be filled in by the export.
    auto mail = std::make_shared<TTemplateMail>();
    mail->SetMailFrom("sender@example.org");
    mail->SetMailTo("template@example.org");
    mail->SetSubject("Found files of %date%");
    options.SetMail(mail);
  }

  // Also runs after a skipped SetUp, when fOptions is still null; resetting a null pointer does
  // nothing. The empty folders take back the redirection to the temporary folder.
  void TearDown() override {
    fOptions.reset();
    TRegistry::SetStoreFolders({}, {});
  }

  // Replaces the transport settings as a whole, so nothing of an earlier server stays behind. The
  // servers in this file start without a certificate, hence unencrypted sending is allowed unless
  // a test wants the refusal.
  void UseServer(int pPort, bool pAllowUnencrypted = true) {
    auto smtp = std::make_shared<TSmtpTransportSettings>();
    smtp->SetServerAddress("127.0.0.1");
    smtp->SetServerPort(pPort);
    smtp->SetAllowUnencrypted(pAllowUnencrypted);
    TVELLDiskSpaceGlobalOptions::Instance().SetMailTransportSettings(smtp);
  }

  // Changes the template in place; the format decides whether the list goes out as text or as
  // HTML.
  void SetFormat(TMailFormat pFormat) {
    TVELLDiskSpaceGlobalOptions::Instance().GetMail()->SetFormat(pFormat);
  }

  // Has the Python script take apart the server's first message and leave parsed.json and the
  // attachments in fParsed. If the script fails the result is a null value, which callers must
  // rule out before they look up a key.
  nlohmann::json Received(const TSmtpServer& pServer) {
    if (RunPython({Script(), "--parse", pServer.MessageFile(0), "--out", fParsed.Path()}) != 0)
      return {};
    return nlohmann::json::parse(logtest::ReadFile(fParsed / "parsed.json"));
  }

  logtest::TTempFolder fFolder;
  logtest::TTempFolder fParsed;
  logtest::TTempFolder fSettingsFolder;
  // Keeps the options alive for the length of a test; the helpers and tests reach them through
  // Instance().
  std::shared_ptr<TVELLDiskSpaceGlobalOptions> fOptions;
};

TEST_F(MailExportTest, TheListArrivesAsTheBodyInTheTemplatesFormat) {
  struct TCase {
    TMailFormat Format;
    TMediaType Writer;
    const char* BodyType;
  } cases[] = {{TMailFormat::mfText, TMediaType::cmText, "text/plain"},
               {TMailFormat::mfHtml, TMediaType::cmHTML, "text/html"}};
  // Each case starts its own server, so message 0 is that case's mail.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.BodyType);
    TSmtpServer server;
    ASSERT_TRUE(server.Start({}, {}, false));
    UseServer(server.Port());
    SetFormat(c.Format);

    const TExportOutcome outcome =
        RunExport(TMediaType::cmMail, "first@example.org; second@example.net",
                  ListSettings(TMediaType::cmMail), false, false);

    EXPECT_EQ(outcome.Kind, TExportOutcome::TKind::Succeeded) << outcome.Message;
    EXPECT_EQ(outcome.Message, "The email was sent successfully.");
    ASSERT_TRUE(server.HasMessage(0));
    const nlohmann::json json = Received(server);
    ASSERT_FALSE(json.is_null());
    EXPECT_EQ(json["subject"],
              "Found files of " + TDateUtils::DateTimeToString(TDateUtils::Now(), false, true));
    EXPECT_EQ(json["to"], nlohmann::json::array({"first@example.org", "second@example.net"}));
    EXPECT_EQ(json["body_type"], c.BodyType);
    // Character 5 of the body type is the first after the slash, giving "report-p" for text/plain
    // and "report-h" for text/html, so the cases write to different files.
    std::string report = WrittenReport(c.Writer, fFolder / (std::string("report-") + c.BodyType[5]));
    // The written file begins with the three bytes of the UTF-8 byte order mark, which the mail
    // body must not contain; they are cut off before the comparison.
    ASSERT_TRUE(report.starts_with("\xEF\xBB\xBF"));
    report.erase(0, 3);
    EXPECT_EQ(WithoutCarriageReturns(json["body"]), WithoutCarriageReturns(report));
    // Two equally empty reports would pass the comparison above, so an entry of the list is looked
    // for as well.
    EXPECT_NE(std::string(json["body"]).find("notes.txt"), std::string::npos);
    EXPECT_TRUE(json["attachments"].empty());
  }
}

TEST_F(MailExportTest, WithTheSimpleBodyTheReportIsAttached) {
  TSmtpServer server;
  ASSERT_TRUE(server.Start({}, {}, false));
  UseServer(server.Port());
  SetFormat(TMailFormat::mfHtml);
  TVELLDiskSpaceGlobalOptions::Instance().SetUseSimpleMailBody(true);
  // The title shows up twice: in front of the body's fixed sentence, and in the attachment's name
  // with its blank turned into an underscore, "Weekly_files_Report.html".
  TVELLDiskSpaceGlobalOptions::Instance().SetExportTitle("Weekly files");

  const TExportOutcome outcome =
      RunExport(TMediaType::cmMail, "", ListSettings(TMediaType::cmMail), false, false);

  EXPECT_EQ(outcome.Kind, TExportOutcome::TKind::Succeeded) << outcome.Message;
  ASSERT_TRUE(server.HasMessage(0));
  const nlohmann::json json = Received(server);
  ASSERT_FALSE(json.is_null());
  EXPECT_EQ(json["to"], nlohmann::json::array({"template@example.org"}));
  EXPECT_EQ(json["body"], "Weekly files - Please find your reports attached.");
  ASSERT_EQ(json["attachments"], nlohmann::json::array({"Weekly_files_Report.html"}));
  // Unlike the body, the attachment is compared byte for byte, with its byte order mark and
  // carriage returns in place.
  EXPECT_EQ(logtest::ReadFile(fParsed / "attachment-0"),
            WrittenReport(TMediaType::cmHTML, fFolder / "report.html"));
}

// All steps share one server, which must have seen no mail by the end. Each step first puts right
// what the one before it spoiled, so that each refusal has a single cause.
TEST_F(MailExportTest, AFailedOrCancelledSendIsNeverReportedAsSent) {
  TSmtpServer server;
  ASSERT_TRUE(server.Start({}, {}, false));

  // An exporter that goes without Send sends nothing.
  UseServer(server.Port());
  {
    auto master = TVellGlobalContainer::Global().Resolve<IExportMaster>(
        "EMAIL", {std::any(std::string("first@example.org"))});
    master->PerformExport(ListSettings(TMediaType::cmMail));
    master->Dispose();
  }

  // A server without TLS, not allowed to be used so.
  UseServer(server.Port(), false);
  TExportOutcome outcome =
      RunExport(TMediaType::cmMail, "", ListSettings(TMediaType::cmMail), false, false);
  EXPECT_EQ(outcome.Kind, TExportOutcome::TKind::Failed);
  EXPECT_FALSE(outcome.Message.empty());
  EXPECT_EQ(outcome.Message.find("successfully"), std::string::npos) << outcome.Message;

  // An invalid sender: refused before anything is written or sent.
  UseServer(server.Port());
  TVELLDiskSpaceGlobalOptions::Instance().GetMail()->SetMailFrom("not an address");
  outcome = RunExport(TMediaType::cmMail, "", ListSettings(TMediaType::cmMail), false, false);
  EXPECT_EQ(outcome.Kind, TExportOutcome::TKind::Failed);
  EXPECT_NE(outcome.Message.find("Mail From"), std::string::npos) << outcome.Message;

  // A subject that would add a header.
  TVELLDiskSpaceGlobalOptions::Instance().GetMail()->SetMailFrom("sender@example.org");
  // The sender is valid again by now; otherwise its refusal would hide whether the subject is
  // checked.
  TVELLDiskSpaceGlobalOptions::Instance().GetMail()->SetSubject("Report\r\nBcc: x@example.org");
  outcome = RunExport(TMediaType::cmMail, "", ListSettings(TMediaType::cmMail), false, false);
  EXPECT_EQ(outcome.Kind, TExportOutcome::TKind::Failed);

  // Cancelled before the hand-over.
  TVELLDiskSpaceGlobalOptions::Instance().GetMail()->SetSubject("Report");
  TListExportSettings settings = ListSettings(TMediaType::cmMail);
  auto progress = std::make_shared<TDummyProgressControl>();
  // The cancel is set before the run starts, and it must come out as Cancelled and not as Failed.
  progress->Cancel();
  settings.Progress = progress;
  outcome = RunExport(TMediaType::cmMail, "", settings, false, false);
  EXPECT_EQ(outcome.Kind, TExportOutcome::TKind::Cancelled);

  // Covers all the steps above: no message was stored, and no MAIL command shows that a transfer
  // was even begun.
  EXPECT_FALSE(server.HasMessage(0));
  EXPECT_EQ(server.Events().find("MAIL"), std::string::npos);
}

// Uses a container of its own and not the fixture, so it also runs where aiosmtpd is not
// installed.
TEST(MailExportRegistrationTest, TheMailExportIsRegisteredWithTheWriters) {
  TVellGlobalContainer container;
  RegisterExportServices(container);
  container.Build();
  EXPECT_TRUE(container.IsRegistered<IExportMaster>("EMAIL"));
}

} // namespace
} // namespace norvane
