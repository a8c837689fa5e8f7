// The e-mail export: the list written as a text or HTML report, made the
// body (or, with the simple body, an attachment) of a message built from
// the mail template, and sent by an explicit Send over SMTP or through the
// desktop's mail program. Nothing is sent when the exporter goes; only
// Send sends, and it reports its result.
//
// One thread at a time: the export's worker.
#pragma once

#include "export/ExportFramework.h"
#include "export/MailReport.h"
#include "export/MailSmtp.h"
#include "settings/ExportTypes.h"

#include <memory>
#include <optional>
#include <string>

namespace norvane {

class TVellGlobalContainer;

/// What a mail export is made of; Current() reads the program's settings.
struct TEmailExportOptions {
  /// The template: sender, recipients, subject, format.
  std::shared_ptr<IMail> Template;
  TEmailTransportType Transport = TEmailTransportType::ettMapi;
  std::shared_ptr<ISmtpTransportSettings> SmtpSettings;
  /// The report becomes an attachment; the body a short text.
  bool UseSimpleMailBody = false;
  /// The report's title; empty: the product's.
  std::string ReportTitle;
  /// Today's date for "%DATE%".
  std::string Date;
  /// Trusted certificates instead of the system's (a test's own CA).
  std::string CaFile;

  /// From the settings; without a user interface SMTP is used.
  static TEmailExportOptions Current();
};

class TEmailExport : public IExportMaster {
public:
  /// pMailTo not empty replaces the template's recipients. Raises
  /// EInvalidMailSettings, for SMTP, when its settings or the sender are
  /// not valid: nothing is exported or sent then.
  TEmailExport(TEmailExportOptions pOptions, const std::string& pMailTo);

  /// Writes the report into a private folder and makes it the body (or an
  /// attachment). Raises as the writers do; EAbort when cancelled.
  void PerformExport(const TListExportSettings& pSettings) override;
  /// Nothing to finish: the report stays until the exporter goes.
  void Dispose() override {}

  /// Sends the prepared message once, now (blocking): nothing when the
  /// export was not done or pCancel was set before the hand-over. Every
  /// failure is a result.
  TMailSendResult Send(const std::shared_ptr<ICancellationIndicator>& pCancel);

  /// The message as it would be sent.
  const IMail& Message() const { return *fMail; }

private:
  TEmailExportOptions fOptions;
  std::shared_ptr<TMail> fMail;
  /// The report: removed with the exporter, or, handed to the desktop's
  /// mail program, when the program ends.
  std::optional<TPrivateMailFolder> fFolder;
  bool fPrepared = false;
};

/// Why a mail with pOptions cannot be sent, before anything is written;
/// empty when it can. Over SMTP: the server's settings, the sender, and at
/// least one valid recipient; the desktop's mail program asks the user for
/// what is missing, so there only recipients that are given must be valid.
std::string MailSettingsProblem(const TEmailExportOptions& pOptions);

/// The text of a confirmed send (SMTP).
std::string MailSentText();

/// Registers the mail export as IExportMaster under "EMAIL" (made with one
/// argument, the recipients as std::string, empty for the template's).
void RegisterMailExportServices(TVellGlobalContainer& pContainer);

} // namespace norvane
