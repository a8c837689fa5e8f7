/*
 * Picks the writer for a medium, runs it from start to end and turns the way it ended into a
 * TExportOutcome. RunExport hands mail to RunMailExport, asks CreateFileExporter for a file
 * writer, and turns to the global container when there is none, which is how PDF is reached. Each
 * route calls PerformExport before Dispose, since Dispose finishes the report. The mail and PDF
 * routes need a container that has been filled beforehand, for mail by RegisterExportServices.
 */
#include "export/ExportHelper.h"

#include "export/ExcelExport.h"
#include "export/HtmlExport.h"
#include "export/MailExport.h"
#include "export/TextExport.h"
#include "foundation/Exceptions.h"
#include "platform/Enums.h"
#include "services/GlobalContainer.h"
#include "services/Progress.h"

#include <any>
#include <fmt/format.h>

namespace norvane {

std::string_view EnumTypeName(TFileExistsUserSelection) {
  return "TFileExistsUserSelection";
}
std::string_view EnumIdentifier(TFileExistsUserSelection pValue) {
  switch (pValue) {
  case TFileExistsUserSelection::Abort:
    return "Abort";
  case TFileExistsUserSelection::Append:
    return "Append";
  case TFileExistsUserSelection::Overwrite:
    return "Overwrite";
  }
  // Reached only by a value outside the enumeration, which gets an empty name.
  return {};
}

// A type not listed here counts as one that can be continued, so a new type whose files cannot be
// must be added to the list.
bool OffersAppend(TFileFilter pFileType) {
  switch (pFileType) {
  case TFileFilter::ffxmlZippedSave:
  case TFileFilter::ffXml:
  case TFileFilter::ffRtf:
  case TFileFilter::ffPng:
  case TFileFilter::ffJpeg:
  case TFileFilter::ffBmp:
  case TFileFilter::ffGif:
  case TFileFilter::ffPdf:
    return false;
  default:
    return true;
  }
}

TFileExistsUserSelection
DecideExistingFile(TFileFilter pFileType, std::optional<TFileExistsUserSelection> pRemembered,
                   const std::function<TFileExistsUserSelection(bool pOffersAppend)>& pAsk) {
  const bool offersAppend = OffersAppend(pFileType);
  // A remembered Abort is passed over, so the question comes up again. For ffPdf a remembered
  // Overwrite is returned at once, while a remembered Append falls through to pAsk(false).
  if (pRemembered && *pRemembered != TFileExistsUserSelection::Abort &&
      (offersAppend || *pRemembered != TFileExistsUserSelection::Append))
    return *pRemembered;
  // Without a callback the answer is Abort, so that nobody's silence replaces a file.
  return pAsk ? pAsk(offersAppend) : TFileExistsUserSelection::Abort;
}

std::unique_ptr<TFileExport> CreateFileExporter(TMediaType pMediaType, const std::string& pFilePath,
                                                bool pPathsOnly) {
  // Tested before the medium, so that cmExcel or cmPDF with pPathsOnly also gives a path list.
  if (pPathsOnly)
    return std::make_unique<TPathListExport>(pFilePath);
  switch (pMediaType) {
  case TMediaType::cmText:
    return std::make_unique<TFormattedTextExport>(pFilePath);
  case TMediaType::cmCSV:
    return std::make_unique<TCSVExport>(pFilePath);
  case TMediaType::cmHTML:
    return std::make_unique<TDynamicHTMLExport>(pFilePath);
  case TMediaType::cmExcel:
    return std::make_unique<TExcelExport>(pFilePath);
  // RunExport takes nullptr as the cue to look for a writer in the container, not yet as an error.
  default:
    return nullptr;
  }
}

namespace {

// A writer as the container makes it: from its one argument, the path.
template <class TWriter> class TResolvedWriter : public TWriter {
public:
  // The argument must hold exactly a std::string: a string literal put into the std::any would
  // raise std::bad_any_cast. No argument gives an empty path, which keeps the report in memory.
  explicit TResolvedWriter(const TResolveArgs& pArgs)
      : TWriter(pArgs.empty() ? std::string() : std::any_cast<std::string>(pArgs.front())) {}
};

} // namespace

// IExportMaster has no SetReplace, so a file writer resolved by one of these keys follows the
// medium's AppendtoFiles unless the caller casts it to TFileExport.
void RegisterExportServices(TVellGlobalContainer& pContainer) {
  pContainer.RegisterType<IExportMaster, TResolvedWriter<TFormattedTextExport>>("txt");
  pContainer.RegisterType<IExportMaster, TResolvedWriter<TCSVExport>>("csv");
  pContainer.RegisterType<IExportMaster, TResolvedWriter<TDynamicHTMLExport>>("html");
  pContainer.RegisterType<IExportMaster, TResolvedWriter<TDynamicHTMLExport>>("htm");
  // ".xls" and ".xlsm" resolve to the workbook writer, which refuses them
  // with a message rather than writing an XLSX under their name.
  pContainer.RegisterType<IExportMaster, TResolvedWriter<TExcelExport>>("xlsx");
  pContainer.RegisterType<IExportMaster, TResolvedWriter<TExcelExport>>("xls");
  pContainer.RegisterType<IExportMaster, TResolvedWriter<TExcelExport>>("xlsm");
  RegisterMailExportServices(pContainer);
}

namespace {

/// The container's key of the writers that are not file writers of this
/// folder (the PDF writer of export/print/).
std::string_view ContainerKeyOf(TMediaType pMediaType) {
  // An empty key means that the container has no writer for the medium either; RunExport then
  // raises UnknownEnum.
  return pMediaType == TMediaType::cmPDF ? std::string_view("pdf") : std::string_view();
}

} // namespace

TExportOutcome RunMailExport(const std::string& pMailTo, const TListExportSettings& pSettings) {
  TExportOutcome outcome;
  try {
    const std::shared_ptr<IExportMaster> master =
        TVellGlobalContainer::Global().Resolve<IExportMaster>("EMAIL", {std::any(pMailTo)});
    // Send and Message are not part of IExportMaster, hence the cast. It also catches another
    // class registered under "EMAIL".
    auto* mail = dynamic_cast<TEmailExport*>(master.get());
    if (!mail)
      throw UnknownEnum(TMediaType::cmMail);
    mail->PerformExport(pSettings);
    mail->Dispose();
    const TMailSendResult sent = mail->Send(pSettings.Progress);
    // Kind starts as Succeeded, so only the message is left to set; it stays empty when a mail
    // program took the mail.
    if (sent.Sent) {
      // Only the SMTP server confirms a send; the mail program merely took it.
      if (dynamic_cast<const TSmtpMetaMail*>(&mail->Message()))
        outcome.Message = MailSentText();
      return outcome;
    }
    // A cancel while sending comes back in the result, one while the report is written arrives as
    // EAbort; both give the same outcome.
    if (sent.Cancelled) {
      outcome.Kind = TExportOutcome::TKind::Cancelled;
      outcome.Message = Translate("The email was not sent.");
      return outcome;
    }
    outcome.Kind = TExportOutcome::TKind::Failed;
    outcome.Message = sent.ErrorMessage;
  } catch (const EAbort&) {
    outcome.Kind = TExportOutcome::TKind::Cancelled;
    outcome.Message = Translate("The email was not sent.");
  } catch (const std::exception& error) {
    outcome.Kind = TExportOutcome::TKind::Failed;
    outcome.Message = error.what();
  }
  return outcome;
}

TExportOutcome RunExport(TMediaType pMediaType, const std::string& pFilePath,
                         const TListExportSettings& pSettings, bool pPathsOnly, bool pReplace) {
  // For mail pFilePath holds the recipients, and pPathsOnly and pReplace have no effect.
  if (pMediaType == TMediaType::cmMail)
    return RunMailExport(pFilePath, pSettings);
  TExportOutcome outcome;
  try {
    std::unique_ptr<TFileExport> exporter = CreateFileExporter(pMediaType, pFilePath, pPathsOnly);
    if (!exporter) {
      const std::string_view key = ContainerKeyOf(pMediaType);
      TVellGlobalContainer& container = TVellGlobalContainer::Global();
      if (key.empty() || !container.IsRegistered<IExportMaster>(key))
        throw UnknownEnum(pMediaType);
      // Such a writer always replaces the file (its format cannot be
      // continued).
      const std::shared_ptr<IExportMaster> master =
          container.Resolve<IExportMaster>(key, {std::any(pFilePath)});
      master->PerformExport(pSettings);
      master->Dispose();
      outcome.Message = fmt::format("Finished exporting search results to file \"{}\".", pFilePath);
      return outcome;
    }
    // Must come before PerformExport, which opens the output and decides there between replacing
    // and appending.
    exporter->SetReplace(pReplace);
    exporter->PerformExport(pSettings);
    exporter->Dispose();
    // Only the path list can refuse items. The run still counts as Succeeded, and the message and
    // RefusedPaths tell what is absent.
    if (auto* paths = dynamic_cast<TPathListExport*>(exporter.get());
        paths && !paths->RefusedPaths().empty()) {
      outcome.RefusedPaths = paths->RefusedPaths();
      outcome.Message = fmt::format(
          "{} of the items were left out of the path list \"{}\": their names hold a line "
          "break, which would make one path two.",
          outcome.RefusedPaths.size(), pFilePath);
      return outcome;
    }
    outcome.Message = fmt::format("Finished exporting search results to file \"{}\".", pFilePath);
  } catch (const EAbort&) {
    // The message can promise an unchanged file because the report goes to a temporary file until
    // Dispose puts it in place.
    outcome.Kind = TExportOutcome::TKind::Cancelled;
    outcome.Message = fmt::format(
        "The export to file \"{}\" was cancelled; the file was not changed.", pFilePath);
  } catch (const std::exception& error) {
    outcome.Kind = TExportOutcome::TKind::Failed;
    outcome.Message =
        fmt::format("An error occurred while exporting to file: {}\r\n{}", pFilePath, error.what());
  }
  return outcome;
}

} // namespace norvane
