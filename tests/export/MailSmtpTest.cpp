// Mail over SMTP against a real server: aiosmtpd on 127.0.0.1 (started and
// stopped by each test), with a self-signed certificate as the test's CA
// where TLS is tested; what arrives is read back with Python's email parser.
#include "export/MailSmtp.h"

#include "platform/Exceptions.h"
#include "settings/CredentialStore.h"
#include "tests/export/SmtpTestServer.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace norvane {
namespace {

using namespace smtptest;

class MailSmtpTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HasAiosmtpd())
      GTEST_SKIP() << "python3-aiosmtpd is not installed (scripts/install-deps)";
    fSettings = std::make_shared<TSmtpTransportSettings>();
    fSettings->SetServerAddress("127.0.0.1");
  }

  // Builds a valid mail for the server's port, from which a test changes what it is about. The
  // recipients hold a blank, an empty item and two addresses, and the subject holds accents, a
  // backslash and quotes, so that splitting and header encoding are exercised by each send that
  // succeeds.
  std::shared_ptr<TSmtpMetaMail> NewMail(int pPort) {
    fSettings->SetServerPort(pPort);
    auto mail = std::make_shared<TSmtpMetaMail>(fSettings);
    mail->SetMailFrom("sender@example.org");
    mail->SetMailTo(" first@example.org ;; second@example.net");
    mail->SetSubject("Résumé of C:\\found \"files\"");
    mail->SetBody("Zeile 1 – äöü\nline 2\n");
    return mail;
  }

  /// The certificate of 127.0.0.1, which the tests trust as their CA.
  void MakeCertificate() {
    ASSERT_TRUE(nettest::MakeSelfSignedCertificate(fFolder, fCert, fKey)) << "openssl failed";
  }

  logtest::TTempFolder fFolder;
  std::shared_ptr<TSmtpTransportSettings> fSettings;
  // Both paths are empty until MakeCertificate has run. The server is started with the two of
  // them, and the mail gets fCert as its CA file.
  std::string fCert;
  std::string fKey;
};

TEST_F(MailSmtpTest, MimeMailWithAttachmentsArrivesAsPythonReadsIt) {
  TSmtpServer server;
  ASSERT_TRUE(server.Start({}, {}, false));
  fSettings->SetAllowUnencrypted(true);
  auto mail = NewMail(server.Port());
  // Bytes that a text transfer would change: NUL, CR LF, lone CR, a line
  // of dots, high bytes.
  const std::string binary("\0\r\n.\r\n..\rend\xff\xfe", 14);
  const std::string names[] = {"-leading \"quoted\" name.bin", "Übersicht ✓.txt", "plain.csv"};
  // The third content is one line of 100000 characters, far above SMTP's limit of 998 per line,
  // followed by a line with a single dot, which would end the message early if it were sent as it
  // is.
  const std::string contents[] = {binary, "äöü\n", std::string(100000, 'x') + "\n.\n"};
  TStringList attachments;
  // Names, contents and attachments share the index i, and the parser is expected to number its
  // "attachment-" files in the same order.
  for (size_t i = 0; i < std::size(names); ++i) {
    attachments.push_back(fFolder / names[i]);
    WriteBytes(attachments.back(), contents[i]);
  }
  mail->SetAttachments(attachments);

  mail->Send();

  ASSERT_TRUE(server.HasMessage(0));
  logtest::TTempFolder parsed;
  ASSERT_EQ(RunPython({Script(), "--parse", server.MessageFile(0), "--out", parsed.Path()}), 0);
  auto json = nlohmann::json::parse(logtest::ReadFile(parsed / "parsed.json"));
  EXPECT_EQ(json["subject"], "Résumé of C:\\found \"files\"");
  EXPECT_EQ(json["from"], "sender@example.org");
  EXPECT_EQ(json["to"], nlohmann::json::array({"first@example.org", "second@example.net"}));
  EXPECT_EQ(json["body_type"], "text/plain");
  EXPECT_EQ(json["body"], "Zeile 1 – äöü\nline 2\n");
  ASSERT_EQ(json["attachments"].size(), std::size(names));
  for (size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(json["attachments"][i], names[i]);
    EXPECT_EQ(logtest::ReadFile(parsed / ("attachment-" + std::to_string(i))), contents[i])
        << names[i];
  }
  // The To header alone doesn't deliver anything; the RCPT command shows that the second address
  // was also given to the server as a recipient.
  EXPECT_NE(server.Events().find("RCPT second@example.net"), std::string::npos);
}

// The body is sent as text/html and comes back unchanged, so the format must not turn it into an
// attachment here.
TEST_F(MailSmtpTest, HtmlBodyKeepsItsMediaType) {
  TSmtpServer server;
  ASSERT_TRUE(server.Start({}, {}, false));
  fSettings->SetAllowUnencrypted(true);
  auto mail = NewMail(server.Port());
  mail->SetFormat(TMailFormat::mfHtml);
  mail->SetBody("<html><body><p>ä</p></body></html>");
  mail->Send();
  ASSERT_TRUE(server.HasMessage(0));
  logtest::TTempFolder parsed;
  ASSERT_EQ(RunPython({Script(), "--parse", server.MessageFile(0), "--out", parsed.Path()}), 0);
  auto json = nlohmann::json::parse(logtest::ReadFile(parsed / "parsed.json"));
  EXPECT_EQ(json["body_type"], "text/html");
  EXPECT_EQ(json["body"], "<html><body><p>ä</p></body></html>");
}

TEST_F(MailSmtpTest, ServerWithoutTlsIsRefusedUnlessAllowed) {
  TSmtpServer server;
  ASSERT_TRUE(server.Start({}, {}, false));
  // Neither encryption nor unencrypted sending has been set, so this is the behaviour of untouched
  // settings.
  auto mail = NewMail(server.Port());
  EXPECT_THROW(mail->Send(), EMailException);
  EXPECT_FALSE(server.HasMessage(0));
  // The send has to stop before the MAIL command, so that not even the sender's address goes over
  // the open connection.
  EXPECT_EQ(server.Events().find("MAIL"), std::string::npos);
  // Asked to send with the implicit-TLS fall-back, it is refused as well.
  fSettings->SetUseSSL(true);
  EXPECT_THROW(mail->Send(), EMailException);
  EXPECT_FALSE(server.HasMessage(0));
}

TEST_F(MailSmtpTest, PasswordIsNeverSentWithoutTlsEvenWhereAllowed) {
  TSmtpServer server;
  ASSERT_TRUE(server.Start({}, {}, true));
  // This permission covers the mail but not the password: with a login required and no TLS on
  // offer, the send must fail before any AUTH command.
  fSettings->SetAllowUnencrypted(true);
  fSettings->SetIsAuthenticationRequired(true);
  fSettings->SetUsername("alice");
  fSettings->SetPassword("secret");
  auto mail = NewMail(server.Port());
  EXPECT_THROW(mail->Send(), EMailException);
  EXPECT_EQ(server.Events().find("AUTH"), std::string::npos);
  EXPECT_FALSE(server.HasMessage(0));
}

TEST_F(MailSmtpTest, StartTlsOnlyServerIsReachedThroughTheFallback) {
  MakeCertificate();
  TSmtpServer server;
  ASSERT_TRUE(server.Start(fCert, fKey, true));
  // Asks for TLS from the first byte, which this server doesn't speak. The first attempt therefore
  // fails, and the mail gets through on the second one with STARTTLS.
  fSettings->SetUseSSL(true);
  fSettings->SetIsAuthenticationRequired(true);
  fSettings->SetUsername("alice");
  fSettings->SetPassword("secret");
  auto mail = NewMail(server.Port());
  mail->SetCaFile(fCert);
  mail->Send();
  EXPECT_TRUE(server.HasMessage(0));
  EXPECT_NE(server.Events().find("AUTH tls"), std::string::npos);
  // The server logs whether a login came over TLS or in the clear; a single clear one would have
  // exposed the password during the fallback.
  EXPECT_EQ(server.Events().find("AUTH clear"), std::string::npos);
}

// With neither SSL nor unencrypted sending switched on, the connection has to be raised to TLS by
// STARTTLS before the login.
TEST_F(MailSmtpTest, StartTlsWithoutUseSslIsRequiredAndWorks) {
  MakeCertificate();
  TSmtpServer server;
  ASSERT_TRUE(server.Start(fCert, fKey, true));
  fSettings->SetIsAuthenticationRequired(true);
  fSettings->SetUsername("alice");
  fSettings->SetPassword("secret");
  auto mail = NewMail(server.Port());
  mail->SetCaFile(fCert);
  mail->Send();
  EXPECT_TRUE(server.HasMessage(0));
  EXPECT_NE(server.Events().find("AUTH tls"), std::string::npos);
}

TEST_F(MailSmtpTest, PasswordFromTheSecretServiceAuthenticates) {
  MakeCertificate();
  TSmtpServer server;
  ASSERT_TRUE(server.Start(fCert, fKey, true));
  // The secrets are kept in memory, so the test neither needs nor changes the desktop's own secret
  // store. The instance is shared by the whole process and is therefore taken back after the send.
  auto secrets = std::make_shared<TMemorySecretStore>();
  TCredentialStore::SetInstance(std::make_shared<TCredentialStore>(secrets));
  fSettings->SetIsAuthenticationRequired(true);
  fSettings->SetUsername("alice");
  fSettings->SetPassword("secret");
  // The password must be stored before it is blanked below, or the login would have nothing to
  // find.
  ASSERT_TRUE(fSettings->KeepPasswordInSecretStore());
  // As a later run reads the settings: without the password.
  fSettings->SetPassword("");
  auto mail = NewMail(server.Port());
  mail->SetCaFile(fCert);
  mail->Send();
  TCredentialStore::SetInstance(nullptr);
  EXPECT_TRUE(server.HasMessage(0));
  EXPECT_NE(server.Events().find("AUTH tls"), std::string::npos);
}

TEST_F(MailSmtpTest, UntrustedCertificateFailsBothAttemptsWithTheCombinedText) {
  MakeCertificate();
  TSmtpServer server;
  ASSERT_TRUE(server.Start(fCert, fKey, false));
  fSettings->SetUseSSL(true);
  auto mail = NewMail(server.Port()); // the system's CAs: the test's own is not among them
  try {
    mail->Send();
    FAIL() << "sent to an untrusted server";
  } catch (const EMailException& error) {
    const std::string text = error.what();
    // The text has to name both attempts in order, first SSL/TLS and then STARTTLS, each under its
    // own heading.
    EXPECT_TRUE(text.starts_with("Email connection failed. Please find further details below:"
                                 "\r\n\r\nUsing encryption SSL/TLS returned error message:\r\n"))
        << text;
    const size_t fallback = text.find("\r\n\r\nFallback with STARTTLS returned error message:\r\n");
    ASSERT_NE(fallback, std::string::npos) << text;
    // The heading searched for is 52 characters long, so more than 3 characters of error text have
    // to follow it.
    EXPECT_GT(text.size(), fallback + 55) << "the second error is missing";
  }
  EXPECT_FALSE(server.HasMessage(0));
  EXPECT_EQ(server.Events().find("MAIL"), std::string::npos);
}

TEST_F(MailSmtpTest, LineBreaksAndInvalidAddressesAreRefusedBeforeAnyConnection) {
  TSmtpServer server;
  ASSERT_TRUE(server.Start({}, {}, false));
  // Unencrypted sending is allowed so that the missing TLS can't be the reason for a refusal; only
  // the bad value is left.
  fSettings->SetAllowUnencrypted(true);
  // Each case spoils one of the three values and keeps the other two valid. In the last one, " ; "
  // contains separators and blanks but no address.
  struct TCase {
    const char* Name;
    std::string From, To, Subject;
  } cases[] = {
      {"subject CR LF", "a@example.org", "b@example.org", "Report\r\nBcc: evil@example.org"},
      {"subject LF", "a@example.org", "b@example.org", "Report\nX: y"},
      {"recipient CR LF", "a@example.org", "b@example.org\r\nBcc: evil@example.org", "s"},
      {"sender LF", "a@example.org\nBcc: evil@example.org", "b@example.org", "s"},
      {"invalid recipient", "a@example.org", "b@example.org; not an address", "s"},
      {"no recipient", "a@example.org", " ; ", "s"},
  };
  for (const TCase& c : cases) {
    auto mail = NewMail(server.Port());
    mail->SetMailFrom(c.From);
    mail->SetMailTo(c.To);
    mail->SetSubject(c.Subject);
    EXPECT_THROW(mail->Send(), EMailException) << c.Name;
  }
  // An empty log means that the values were refused before the server was contacted at all.
  EXPECT_EQ(server.Events(), "");
  EXPECT_FALSE(server.HasMessage(0));
}

// A semicolon inside quotes belongs to the address, so "a;b"@x.org stays whole while the one after
// it separates.
TEST(MailRecipientsTest, SplitAtSemicolonsTrimmedWithoutEmptyItems) {
  EXPECT_EQ(SplitMailRecipients("a@x.org;;b@y.org"), (TStringList{"a@x.org", "b@y.org"}));
  EXPECT_EQ(SplitMailRecipients(" a@x.org ; "), (TStringList{"a@x.org"}));
  EXPECT_EQ(SplitMailRecipients("\"a;b\"@x.org;c@y.org"), (TStringList{"\"a;b\"@x.org", "c@y.org"}));
}

// Throws a plain standard exception and not one of the mail exceptions, to show that the worker
// item catches more than the failures it would expect from a mail.
class TFailingMail : public TMail {
public:
  void Send() override { throw std::runtime_error("disk gone"); }
};

// Has a namesake in MailReportTest.cpp; the unnamed namespace around each keeps the two apart when
// the tests are linked together.
class TCountingMail : public TMail {
public:
  void Send() override { ++Sends; }
  int Sends = 0;
};

TEST(MailSendWorkerItemTest, AnyFailureIsAFailedSendNeverASuccess) {
  TMailSendWorkerItem failing(std::make_shared<TFailingMail>(), nullptr, nullptr);
  // Runs the work directly on the test's thread. An exception that escaped from DoWork would fail
  // the test here; it must end up in Sent and ErrorMessage instead.
  failing.DoWork();
  EXPECT_FALSE(failing.Sent());
  // The text of the original exception has to survive in the message, so that the user learns the
  // cause.
  EXPECT_NE(failing.ErrorMessage().find("disk gone"), std::string::npos);

  auto counting = std::make_shared<TCountingMail>();
  TMailSendWorkerItem sending(counting, nullptr, nullptr);
  sending.DoWork();
  EXPECT_TRUE(sending.Sent());
  EXPECT_EQ(sending.ErrorMessage(), "");
  // A count of exactly 1 rules out both a success that was reported without sending and a mail
  // that was sent twice.
  EXPECT_EQ(counting->Sends, 1);
}

} // namespace
} // namespace norvane
