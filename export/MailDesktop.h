// Mail through the desktop's mail program: xdg-email opens its compose
// window with the recipients, subject, body and attachments, and the user
// reviews and sends the mail there.
#pragma once

#include "settings/ExportTypes.h"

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
  /// fails, EOSError when it cannot be started. Blocking.
  void Send() override;

private:
  bool fShowMapiClientWindow = true;
};

} // namespace norvane
