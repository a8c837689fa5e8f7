// Mail over SMTP: the MIME form of a message, the checks that keep a
// message's texts from adding headers or recipients, the message that is
// sent through libcurl (implicit TLS with a STARTTLS fall-back, TLS always
// required for a password) and the work item that sends a message on a
// worker.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "settings/ExportTypes.h"

#include <memory>
#include <string>
#include <string_view>

namespace norvane {

/// The recipients of pMailTo: split at ";" (quotes keep a ";" inside),
/// trimmed, empty items dropped.
TStringList SplitMailRecipients(std::string_view pMailTo);

/// Raises EMailException when the message cannot be sent safely: a CR or
/// LF in the sender, the recipients or the subject (they would add headers
/// or recipients), an invalid sender or recipient, or no recipient.
void CheckMailForSending(const IMail& pMail);

/// The message as RFC 5322 / MIME text with CR LF line ends: the body (its
/// format's media type, UTF-8) and every attachment (base64, its file
/// name). pDate is the Date header's value, pBoundary the multipart
/// boundary (must not occur in the content; base64 and the boundary's
/// form make that so). Raises EMailException naming an attachment that
/// cannot be read.
std::string MimeMessageText(const IMail& pMail, std::string_view pDate,
                            std::string_view pBoundary);

/// A message sent over SMTP with the given settings (the same object, not a
/// copy; read during the send only).
class TSmtpMetaMail : public TMail {
public:
  explicit TSmtpMetaMail(std::shared_ptr<ISmtpTransportSettings> pTransportSettings);

  std::shared_ptr<ISmtpTransportSettings> GetTransportSettings() const {
    return fTransportSettings;
  }
  /// Trusted certificates instead of the system's (a test's own CA).
  void SetCaFile(std::string pValue) { fCaFile = std::move(pValue); }
  /// A cancelled token stops the send before the server took the message;
  /// Send then raises EMailException "The email was not sent.".
  void SetCancellation(std::shared_ptr<ICancellationIndicator> pValue) {
    fCancellation = std::move(pValue);
  }

  /// Checks the settings and the message, then submits it. With UseSSL
  /// implicit TLS first, then STARTTLS; without it STARTTLS, unless the
  /// server is allowed unencrypted and no password goes with it. Raises
  /// EMailException with the text for the user on every failure.
  void Send() override;

private:
  std::shared_ptr<ISmtpTransportSettings> fTransportSettings;
  std::string fCaFile;
  std::shared_ptr<ICancellationIndicator> fCancellation;
};

/// The outcome of one send.
struct TMailSendResult {
  bool Sent = false;
  bool Cancelled = false;
  /// For a failure: the text for the user.
  std::string ErrorMessage;
};

/// Sends pMail once, now (blocking): a cancellation before the message is
/// handed over sends nothing. Every failure is a result, never an
/// exception.
TMailSendResult SendMailNow(IMail& pMail, const std::shared_ptr<ICancellationIndicator>& pCancel);

/// Sends one message on a worker. Every failure, of any kind, ends in
/// ErrorMessage; Sent() is true only after the transport confirmed the send.
class TMailSendWorkerItem : public TBasicWorkItem {
public:
  TMailSendWorkerItem(std::shared_ptr<IMail> pMail, TWorkDoneEvent pOnWorkDone,
                      std::shared_ptr<ICancellationIndicator> pCancellationToken);

  /// Empty after a successful send.
  std::string ErrorMessage() const;
  bool Sent() const;

  void DoWork() override;

private:
  std::shared_ptr<IMail> fMail;
  mutable std::mutex fLock;
  std::string fErrorMessage; // Guarded by fLock.
  bool fSent = false;        // Guarded by fLock.
};

} // namespace norvane
