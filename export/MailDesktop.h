// Mail through the desktop's mail program: xdg-email opens its compose
// window with the recipients, subject, body and attachments, and the user
// reviews and sends the mail there. Also the message of the command-line
// mail sender ("/SENDMAPIMAIL"): a process started with root rights hands
// its mail to a start of the program with the user's own rights, which
// sends it that way and ends.
#pragma once

#include "settings/ExportTypes.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvane {

/// The argument vector of xdg-email for pMail (UTF-8, each value one
/// argument, so no blank, quote or leading "-" of a value is read as a
/// switch): "--utf8", "--subject" and "--body" where not empty, "--attach"
/// per file, "--to" per recipient. Raises EMailException for a line break
/// in the subject or the recipients.
std::vector<std::string> XdgEmailArguments(const IMail& pMail);

/// A message handed to the desktop's mail program. It has no sender of its
/// own: the mail program uses the user's account.
class TMapiMessage : public TMail {
public:
  TMapiMessage() = default;

  std::string GetMailFrom() const override { return {}; }
  void SetMailFrom(std::string) override {}
  /// Kept for the settings; the mail program always shows its window.
  bool GetShowMapiClientWindow() const { return fShowMapiClientWindow; }
  void SetShowMapiClientWindow(bool pValue) { fShowMapiClientWindow = pValue; }

  /// Runs xdg-email and waits for it to hand the message over. Raises
  /// EInvalidOperation "MAPI mails in HTML format must not contain any
  /// attachments." for HTML with attachments, EMailException when xdg-email
  /// fails, EOSError when it cannot be started. Blocking. A process with
  /// root rights that was started by a user (pkexec, sudo) runs no mail
  /// program as root: HandOverToUser does the work.
  void Send() override;

  /// The hand-over of a root process: the body and copies of the
  /// attachments go into a folder of pUid's own (in its runtime folder,
  /// else the temporary folder), and the program is started as that user
  /// (setpriv, the user's groups and a fresh environment with the display
  /// and the session's bus) with SendMailArguments, not waiting. Nothing is
  /// sent by this process. Raises EOSError when the folder, a copy or the
  /// start fails, EMailException for an unknown account.
  void HandOverToUser(uint32_t pUid);

private:
  bool fShowMapiClientWindow = true;
};

/// The switches of the command-line mail sender.
inline constexpr std::string_view cSendMailSwitch = "SENDMAPIMAIL";

/// The message of a command line that holds "SENDMAPIMAIL" (pArguments
/// without the program), built from the switches after it in their order:
/// "EMAILTO" recipients, "EMAILSUBJECT" subject, "EMAILFORMAT" "HTML"
/// (exactly) for HTML and anything else for text, "EMAILCONTENTFILE" the
/// body read from a file (its byte-order mark, else UTF-8, else
/// Windows-1252; ".html" or ".htm" also makes it HTML), "EMAILATTACHMENT"
/// one attachment each. A file that does not exist is passed over. nullptr
/// without "SENDMAPIMAIL". Raises EOSError for a content file that exists
/// but cannot be read.
std::shared_ptr<TMapiMessage> MailFromCommandLine(const std::vector<std::string>& pArguments);

/// The arguments that hand pMail to a sender start (the program's own
/// executable comes before them): "/NOGUI", "/SENDMAPIMAIL", "/EMAILTO"
/// (when there are recipients), "/EMAILSUBJECT" (when there is a subject),
/// "/EMAILFORMAT", "/EMAILCONTENTFILE" with pContentFile (which holds the
/// body) and "/EMAILATTACHMENT" per attachment, each value one argument.
std::vector<std::string> SendMailArguments(const IMail& pMail, const std::string& pContentFile);

} // namespace norvane
