/*
 * Checks a message, turns it into MIME text and submits it over SMTP. TSmtpMetaMail::Send
 * validates settings and message first, then builds one request and tries it with one or two kinds
 * of encryption. The MIME builder writes sender and recipients into the headers as they are, so it
 * relies on that check having run. SendMailNow wraps the send of a message and turns exceptions
 * into a result, and the work item stores this result under its lock for other threads to read.
 */
#include "export/MailSmtp.h"

#include "export/ExportFormatting.h"
#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "services/Curl.h"

#include <fmt/format.h>
#include <fstream>
#include <random>
#include <sstream>
#include <time.h>

namespace norvane {
namespace {

// A single CR or LF is enough, not only the pair.
bool HoldsLineBreak(std::string_view pText) {
  return pText.find_first_of("\r\n") != std::string_view::npos;
}

bool IsAscii(std::string_view pText) {
  for (unsigned char c : pText)
    if (c >= 0x80)
      return false;
  return true;
}

/// Base64 in lines of 76 characters, each ended by CR LF.
std::string Base64Lines(std::string_view pBytes) {
  // 100 bytes give 136 base64 characters, written as a line of 76 and one of 60. Empty input gives
  // no line at all.
  const std::string encoded = Base64Encode(pBytes);
  std::string lines;
  lines.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
  for (size_t start = 0; start < encoded.size(); start += 76) {
    lines.append(encoded, start, 76);
    lines += "\r\n";
  }
  return lines;
}

/// A header value: as it is when ASCII, else an RFC 2047 encoded word per
/// chunk of whole UTF-8 characters.
std::string HeaderText(std::string_view pText) {
  // CR and LF are ASCII too and would pass unchanged, so line breaks must have been refused
  // before.
  if (IsAscii(pText))
    return std::string(pText);
  std::string result;
  size_t start = 0;
  while (start < pText.size()) {
    // 45 bytes become 60 base64 characters, and with the 12 characters around them the word has
    // 72, below the limit of 75 in RFC 2047. If the cut falls inside a character, the end moves
    // back to its first byte: a two-byte character at offsets 44 and 45 goes whole into the next
    // word. This needs valid UTF-8, where at most three steps back are possible.
    size_t end = std::min(pText.size(), start + 45);
    while (end < pText.size() && (static_cast<unsigned char>(pText[end]) & 0xC0) == 0x80)
      --end;
    // Words are folded onto new lines. A reader drops the white space between adjacent encoded
    // words, so the text joins again without gaps.
    if (!result.empty())
      result += "\r\n ";
    result += "=?UTF-8?B?" + Base64Encode(pText.substr(start, end - start)) + "?=";
    start = end;
  }
  return result;
}

/// The file-name parameter: quoted when plain ASCII, else RFC 2231.
std::string FileNameParameter(std::string_view pName) {
  // A quote or backslash would need escaping inside the quoted form, so names with them take the
  // encoded form as well.
  bool plain = true;
  for (unsigned char c : pName)
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\')
      plain = false;
  if (plain)
    return fmt::format("filename=\"{}\"", pName);
  std::string encoded = "filename*=UTF-8''";
  // Works on bytes, not characters: "ü" becomes "%C3%BC" and a blank "%20". The unsigned type
  // keeps the argument of isalnum in its valid range.
  for (unsigned char c : pName) {
    if (std::isalnum(c) || std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) !=
                               std::string_view::npos)
      encoded += static_cast<char>(c);
    else
      encoded += fmt::format("%{:02X}", c);
  }
  return encoded;
}

// Only the part after the last slash is sent, so the recipients do not see the local folder.
std::string FileName(const std::string& pPath) {
  size_t slash = pPath.rfind('/');
  return slash == std::string::npos ? pPath : pPath.substr(slash + 1);
}

std::string ReadAttachment(const std::string& pPath) {
  std::ifstream file(pPath, std::ios::binary);
  std::ostringstream bytes;
  if (file)
    bytes << file.rdbuf();
  // The state of the file is tested, not that of bytes: copying an empty file sets the fail bit of
  // bytes, and an empty attachment is allowed.
  if (!file || file.bad())
    throw EMailException(
        fmt::format(fmt::runtime(Translate("The attachment \"{}\" cannot be read.")), pPath));
  return std::move(bytes).str();
}

std::string DateHeader() {
  time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char text[64];
  ::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &local);
  return text;
}

// Two 32-bit random values give 16 hexadecimal digits, drawn anew for each message.
std::string NewBoundary() {
  std::random_device device;
  // "=_" never occurs in base64, so no line of the content matches.
  return fmt::format("=_norvane_{:08x}{:08x}", device(), device());
}

} // namespace

TStringList SplitMailRecipients(std::string_view pMailTo) {
  TStringList recipients;
  // A text such as "A; B" <x>; ;y, with the quotes around A; B, gives two recipients: the quoted
  // name with its address, and y.
  for (const std::string& item : SplitQuoted(pMailTo, U';', U'"', cSplitKeepQuotes)) {
    std::string_view address = Trim(item);
    if (!address.empty())
      recipients.emplace_back(address);
  }
  return recipients;
}

void CheckMailForSending(const IMail& pMail) {
  if (HoldsLineBreak(pMail.GetSubject()))
    throw EMailException(Translate("The subject must not hold a line break."));
  if (HoldsLineBreak(pMail.GetMailFrom()) || !IsValidMailAddress(pMail.GetMailFrom(), true, false))
    throw EMailException(
        fmt::format(fmt::runtime(Translate("Invalid email address entered for \"{}\".")),
                    Translate("Mail From")));
  // The whole text is tested before it is split, so a line break refuses the mail even where
  // splitting or trimming would drop it.
  if (HoldsLineBreak(pMail.GetMailTo()))
    throw EMailException(
        fmt::format(fmt::runtime(Translate("Invalid email address entered for \"{}\".")),
                    Translate("Mail To")));
  TStringList recipients = SplitMailRecipients(pMail.GetMailTo());
  if (recipients.empty())
    throw EMailException(Translate("No recipient has been entered."));
  // One invalid recipient refuses the whole mail; it is not sent to the remaining ones.
  for (const std::string& recipient : recipients)
    if (!IsValidMailAddress(recipient, true, false))
      throw EMailException(
          fmt::format(fmt::runtime(Translate("Invalid email address entered for \"{}\".")),
                      recipient));
}

std::string MimeMessageText(const IMail& pMail, std::string_view pDate,
                            std::string_view pBoundary) {
  std::string text;
  text += "From: " + pMail.GetMailFrom() + "\r\n";
  TStringList recipients = SplitMailRecipients(pMail.GetMailTo());
  text += "To: ";
  // Each further recipient starts a folded line, so a long list does not make one overlong header
  // line.
  for (size_t i = 0; i < recipients.size(); ++i)
    text += (i ? ",\r\n " : "") + recipients[i];
  text += "\r\n";
  text += "Subject: " + HeaderText(pMail.GetSubject()) + "\r\n";
  text += fmt::format("Date: {}\r\n", pDate);
  text += "MIME-Version: 1.0\r\n";
  // The empty line at the end closes the message headers; what follows are the parts.
  text += fmt::format("Content-Type: multipart/mixed; boundary=\"{}\"\r\n\r\n", pBoundary);
  text += fmt::format("--{}\r\n", pBoundary);
  text += fmt::format("Content-Type: {}; charset=UTF-8\r\n",
                      pMail.GetFormat() == TMailFormat::mfHtml ? "text/html" : "text/plain");
  text += "Content-Transfer-Encoding: base64\r\n\r\n";
  // Encoded lines end with CR LF, so the next boundary starts on a line of its own. For an empty
  // body the blank line after the part's headers does the same.
  text += Base64Lines(pMail.GetBody());
  for (const std::string& path : pMail.GetAttachments()) {
    // Each attachment is held in memory as a whole. An unreadable one raises while the text is
    // still being built, before the server is contacted.
    const std::string bytes = ReadAttachment(path);
    const std::string name = FileName(path);
    text += fmt::format("--{}\r\n", pBoundary);
    text += "Content-Type: application/octet-stream\r\n";
    text += "Content-Disposition: attachment; " + FileNameParameter(name) + "\r\n";
    text += "Content-Transfer-Encoding: base64\r\n\r\n";
    text += Base64Lines(bytes);
  }
  // The two hyphens after the boundary mark the end of the last part.
  text += fmt::format("--{}--\r\n", pBoundary);
  return text;
}

// ---------------------------------------------------------------------------
// TSmtpMetaMail

TSmtpMetaMail::TSmtpMetaMail(std::shared_ptr<ISmtpTransportSettings> pTransportSettings)
    : fTransportSettings(std::move(pTransportSettings)) {}

void TSmtpMetaMail::Send() {
  if (!fTransportSettings)
    throw EMailException(Translate("No SMTP mail server address has been set."));
  ISmtpTransportSettings& settings = *fTransportSettings;
  if (!settings.IsValid())
    throw EMailException(settings.ErrorMessage());
  CheckMailForSending(*this);

  detail::TSmtpRequest request;
  request.Host = settings.GetServerAddress();
  request.Port = settings.GetServerPort();
  // Without a user name no password is looked up, even when the settings ask for authentication.
  if (settings.GetIsAuthenticationRequired() && !settings.GetUsername().empty()) {
    request.UserName = settings.GetUsername();
    // A password kept in the secret service is not in the settings object.
    const auto* stored = dynamic_cast<const TSmtpTransportSettings*>(&settings);
    request.Password = stored ? stored->ResolvePassword() : settings.GetPassword();
  }
  // A password never goes without TLS, whatever the server is allowed.
  request.RequireTls = !settings.GetAllowUnencrypted() || !request.UserName.empty();
  request.MailFrom = GetMailFrom();
  request.Recipients = SplitMailRecipients(GetMailTo());
  // Built once, so a second attempt submits the same text with the same date and boundary.
  request.Message = MimeMessageText(*this, DateHeader(), NewBoundary());
  request.CaFile = fCaFile;
  request.Cancellation = fCancellation;

  // An EOSError becomes a text and false, which lets the caller go on to another attempt. A false
  // from PerformSmtp, as after a cancellation, is raised as EMailException instead of being
  // collected in pError.
  auto attempt = [&](std::string& pError) {
    try {
      if (detail::PerformSmtp(request))
        return true;
      throw EMailException(Translate("The email was not sent."));
    } catch (const EOSError& error) {
      pError = error.what();
      return false;
    }
  };

  std::string firstError;
  if (!settings.GetUseSSL()) {
    if (!attempt(firstError))
      throw EMailException(firstError);
    return;
  }
  request.ImplicitTls = true;
  if (attempt(firstError))
    return;
  // The fall-back insists on TLS even when the settings allow an unencrypted server, so a failed
  // TLS connection does not end in plain text.
  request.ImplicitTls = false;
  request.RequireTls = true;
  std::string secondError;
  if (attempt(secondError))
    return;
  throw EMailException(fmt::format(
      "{}\r\n\r\n{}\r\n{}\r\n\r\n{}\r\n{}",
      Translate("Email connection failed. Please find further details below:"),
      Translate("Using encryption SSL/TLS returned error message:"),
      firstError.empty() ? "-" : firstError,
      Translate("Fallback with STARTTLS returned error message:"),
      secondError.empty() ? "-" : secondError));
}

// ---------------------------------------------------------------------------
// TMailSendWorkerItem

TMailSendWorkerItem::TMailSendWorkerItem(std::shared_ptr<IMail> pMail, TWorkDoneEvent pOnWorkDone,
                                         std::shared_ptr<ICancellationIndicator> pCancellationToken)
    : TBasicWorkItem(std::move(pCancellationToken), std::move(pOnWorkDone)),
      fMail(std::move(pMail)) {}

std::string TMailSendWorkerItem::ErrorMessage() const {
  std::lock_guard lock(fLock);
  return fErrorMessage;
}

// False also while the send has not finished; the error message is still empty then.
bool TMailSendWorkerItem::Sent() const {
  std::lock_guard lock(fLock);
  return fSent;
}

TMailSendResult SendMailNow(IMail& pMail, const std::shared_ptr<ICancellationIndicator>& pCancel) {
  TMailSendResult result;
  if (pCancel && pCancel->IsCancellationRequested()) {
    result.Cancelled = true;
    return result;
  }
  try {
    // Only the SMTP message takes the token. For other kinds the cancellation counts before Send
    // starts and when a failure is judged afterwards.
    if (auto* smtp = dynamic_cast<TSmtpMetaMail*>(&pMail))
      smtp->SetCancellation(pCancel);
    pMail.Send();
    result.Sent = true;
  } catch (const EMailException& error) {
    result.ErrorMessage = error.what();
  } catch (const EOSError&) {
    result.ErrorMessage = Translate(
        "Error sending mail. Please make sure that your email client is installed correctly.");
  } catch (const std::exception& error) {
    result.ErrorMessage = fmt::format("{}: {}", Translate("Error sending mail"), error.what());
  }
  // A failure after a cancellation is reported as cancelled, without its text. A send that
  // succeeded stays Sent, even if the cancellation came meanwhile.
  if (!result.Sent && pCancel && pCancel->IsCancellationRequested()) {
    result.Cancelled = true;
    result.ErrorMessage.clear();
  }
  return result;
}

void TMailSendWorkerItem::DoWork() {
  // The send runs outside the lock, so readers do not wait for the network, and both fields are
  // then set together.
  TMailSendResult result = SendMailNow(*fMail, CancellationTokenOf());
  std::lock_guard lock(fLock);
  fErrorMessage = result.Cancelled ? Translate("The email was not sent.") : result.ErrorMessage;
  fSent = result.Sent;
}

} // namespace norvane
