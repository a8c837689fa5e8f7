/*
 * Turns the report of a result list into a mail and sends it by SMTP or through the desktop's mail
 * program. The constructor picks the transport, fills the message from the template and, for SMTP,
 * checks it. PerformExport lets a text or HTML writer produce the report in a folder held by the
 * exporter, then makes it the body or an attachment. Send delivers only what a completed
 * PerformExport has prepared. MailSettingsProblem looks for problems in the same options without
 * building an export.
 */
#include "export/MailExport.h"

#include "export/HtmlExport.h"
#include "export/MailDesktop.h"
#include "export/TextExport.h"
#include "foundation/DateUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/Product.h"
#include "platform/Exceptions.h"
#include "services/GlobalContainer.h"
#include "settings/DiskSpaceOptions.h"

#include <fmt/format.h>
#include <fstream>
#include <sstream>

namespace norvane {

namespace {

std::string TitleOf(const TEmailExportOptions& pOptions) {
  return pOptions.ReportTitle.empty() ? ProductInfo().ProductName() : pOptions.ReportTitle;
}

// "<title>_Report" with every blank an underscore.
std::string ReportFileName(const TEmailExportOptions& pOptions, TMailFormat pFormat) {
  std::string name = TitleOf(pOptions) + "_Report";
  for (char& c : name)
    if (c == ' ')
      c = '_';
  // A slash in the title would act as a path separator when the name is joined to the folder. The
  // title "Disk A/B" gives Disk_A_B_Report.html for an HTML mail.
  for (char& c : name)
    if (c == '/')
      c = '_';
  return name + (pFormat == TMailFormat::mfHtml ? ".html" : ".txt");
}

// The report's bytes as the body: the writers' UTF-8 byte-order mark goes.
std::string ReadBody(const std::string& pPath) {
  std::ifstream in(pPath, std::ios::binary);
  if (!in)
    throw EOSError(fmt::format("Cannot read \"{}\"", pPath), 0);
  std::ostringstream text;
  text << in.rdbuf();
  std::string body = text.str();
  if (body.starts_with("\xEF\xBB\xBF"))
    body.erase(0, 3);
  return body;
}

// A mail export as the container makes it: the settings' template, the
// recipients from its one argument.
class TResolvedEmailExport : public TEmailExport {
public:
  // The argument must hold exactly a std::string, otherwise any_cast throws std::bad_any_cast.
  // Without an argument the recipients of the template stay.
  explicit TResolvedEmailExport(const TResolveArgs& pArgs)
      : TEmailExport(TEmailExportOptions::Current(),
                     pArgs.empty() ? std::string() : std::any_cast<std::string>(pArgs.front())) {}
};

} // namespace

TEmailExportOptions TEmailExportOptions::Current() {
  TVELLDiskSpaceGlobalOptions& settings = TVELLDiskSpaceGlobalOptions::Instance();
  TEmailExportOptions options;
  options.Template = settings.GetMail();
  // Without a GUI the transport setting is overridden, as the desktop route relies on a compose
  // window.
  options.Transport =
      TProcessState::NoGui() ? TEmailTransportType::ettSmtp : settings.GetEmailTransportType();
  options.SmtpSettings = settings.GetMailTransportSettings();
  options.UseSimpleMailBody = settings.GetUseSimpleMailBody();
  options.ReportTitle = settings.GetExportTitle();
  // The date is fixed when the options are made, and the subject later shows this value and not
  // the time of sending.
  options.Date = TDateUtils::DateTimeToString(TDateUtils::Now(), false, true);
  return options;
}

TEmailExport::TEmailExport(TEmailExportOptions pOptions, const std::string& pMailTo)
    : fOptions(std::move(pOptions)) {
  if (fOptions.Transport == TEmailTransportType::ettSmtp) {
    // Checked before the message is built from the settings; the validity test at the end also
    // dereferences them.
    if (!fOptions.SmtpSettings)
      throw EInvalidMailSettings(Translate("No SMTP mail server address has been set."));
    auto smtp = std::make_shared<TSmtpMetaMail>(fOptions.SmtpSettings);
    if (!fOptions.CaFile.empty())
      smtp->SetCaFile(fOptions.CaFile);
    fMail = smtp;
  } else {
    fMail = std::make_shared<TMapiMessage>();
  }
  // The template goes in first, so that recipients passed by the caller replace its own.
  if (fOptions.Template)
    fMail->Assign(*fOptions.Template);
  if (!pMailTo.empty())
    fMail->SetMailTo(pMailTo);
  // No export settings yet: "%SCANPATH%" stays.
  fMail->SetSubject(ExpandMailSubject(fMail->GetSubject(), fOptions.Date, {}));
  if (fOptions.Transport == TEmailTransportType::ettSmtp) {
    // Runs last, so the message is tested with its final recipients and subject. The desktop route
    // has no such check, since the user can still complete the mail in the compose window.
    if (!fOptions.SmtpSettings->IsValid())
      throw EInvalidMailSettings(fOptions.SmtpSettings->ErrorMessage());
    if (!fMail->IsValid())
      throw EInvalidMailSettings(fMail->ErrorMessage());
  }
}

void TEmailExport::PerformExport(const TListExportSettings& pSettings) {
  // Reset first, so that an exception further down leaves Send refusing the mail.
  fPrepared = false;
  // A body that is already there, from the template or an earlier call, is kept and no report is
  // written.
  if (!fMail->GetBody().empty()) {
    fPrepared = true;
    return;
  }
  // What the desktop's mail program is handed stays until the program ends.
  fFolder.emplace(fOptions.Transport == TEmailTransportType::ettMapi);
  // Read once, before the simple body may change the format: it decides both the writer and the
  // file extension.
  const TMailFormat format = fMail->GetFormat();
  const std::string file = fFolder->Path() + "/" + ReportFileName(fOptions, format);
  std::unique_ptr<TFileExport> writer;
  if (format == TMailFormat::mfText)
    writer = std::make_unique<TFormattedTextExport>(file);
  else
    writer = std::make_unique<TStaticHTMLExport>(file);
  writer->SetReplace(true);
  // The append option is switched off in a copy, as the caller's settings are const and the mail
  // needs a report file of its own.
  TListExportSettings settings = pSettings;
  settings.Media.AppendtoFiles = false;
  writer->PerformExport(settings);
  writer->Dispose();
  if (fOptions.UseSimpleMailBody) {
    fMail->SetBody(fmt::format(fmt::runtime(Translate("{0} - Please find your reports attached.")),
                               TitleOf(fOptions)));
    // The report is added after the attachments the template brought along.
    TStringList attachments = fMail->GetAttachments();
    attachments.push_back(file);
    fMail->SetAttachments(attachments);
    // The body is now one plain sentence, and TMapiMessage::Send raises for HTML with attachments.
    // The attached report itself stays HTML if it was written so.
    if (fOptions.Transport == TEmailTransportType::ettMapi)
      fMail->SetFormat(TMailFormat::mfText);
  } else {
    fMail->SetBody(ReadBody(file));
  }
  fPrepared = true;
}

TMailSendResult TEmailExport::Send(const std::shared_ptr<ICancellationIndicator>& pCancel) {
  TMailSendResult result;
  if (!fPrepared) {
    result.ErrorMessage = Translate("The email was not sent.");
    return result;
  }
  try {
    // The desktop's mail program takes no HTML body with attachments.
    if (fOptions.Transport == TEmailTransportType::ettMapi) {
      // There is no folder yet when PerformExport kept an existing body, but moving an HTML body
      // into a file needs one.
      if (!fFolder)
        fFolder.emplace(true);
      MoveHtmlBodyToAttachment(*fMail, *fFolder);
    }
  } catch (const std::exception& error) {
    result.ErrorMessage = fmt::format("{}: {}", Translate("Error sending mail"), error.what());
    return result;
  }
  // Stands outside the try block, so an exception from here reaches the caller instead of becoming
  // an error message.
  return SendMailNow(*fMail, pCancel);
}

std::string MailSettingsProblem(const TEmailExportOptions& pOptions) {
  const std::string recipients = pOptions.Template ? pOptions.Template->GetMailTo() : std::string();
  const std::string invalidRecipients = fmt::format(
      fmt::runtime(Translate("Invalid email address entered for \"{}\".")), Translate("Mail To"));
  if (pOptions.Transport != TEmailTransportType::ettSmtp) {
    // Empty recipients are accepted here, as they can be entered in the compose window; SMTP
    // requires at least one.
    if (!recipients.empty() && !IsValidMailAddress(recipients, true, true))
      return invalidRecipients;
    return {};
  }
  if (!pOptions.SmtpSettings)
    return Translate("No SMTP mail server address has been set.");
  if (!pOptions.SmtpSettings->IsValid())
    return pOptions.SmtpSettings->ErrorMessage();
  // The template's check of its sender, on a copy: the settings' own
  // object is left as it is.
  TSmtpMetaMail sender(pOptions.SmtpSettings);
  if (pOptions.Template)
    sender.Assign(*pOptions.Template);
  if (!sender.IsValid())
    return sender.ErrorMessage();
  // Comes before the address check, so that an empty field gets its own message and not the one
  // for an invalid address.
  if (SplitMailRecipients(recipients).empty())
    return Translate("No recipient has been entered.");
  if (!IsValidMailAddress(recipients, true, true))
    return invalidRecipients;
  return {};
}

std::string MailSentText() {
  return Translate("The email was sent successfully.");
}

void RegisterMailExportServices(TVellGlobalContainer& pContainer) {
  // The settings are read when the container constructs the export, not at registration.
  pContainer.RegisterType<IExportMaster, TResolvedEmailExport>("EMAIL");
}

} // namespace norvane
