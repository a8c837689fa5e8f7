// The export command's decisions that need no window: which writer writes
// a medium, whether an existing file may be appended to (tested by its
// file type before any remembered answer), and one synchronous run with
// its outcome, which the command reports when the run has ended.
//
// Thread-safe: RunExport runs on the export's worker; everything else is
// pure.
#pragma once

#include "export/ExportFramework.h"
#include "settings/ExportTypes.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvane {

class TVellGlobalContainer;

/// The answer to the existing-file question.
enum class TFileExistsUserSelection : uint8_t { Abort, Append, Overwrite };
std::string_view EnumTypeName(TFileExistsUserSelection);
std::string_view EnumIdentifier(TFileExistsUserSelection pValue);

/// The do-not-ask-again ids of the export command's questions.
inline constexpr std::string_view kScanRunningQuestionId = "{EF228E79-F8C1-43C3-B847-2D16C8F737CD}";
inline constexpr std::string_view kAppendOrReplaceQuestionId =
    "{A0B9CDBA-11F4-42EE-85B5-A22C0A3F1085}";

/// Whether the question for an existing file of that type offers "Append":
/// not for PDF, XML, RTF and images, whose files cannot be continued.
bool OffersAppend(TFileFilter pFileType);

/// The answer for an existing file: the file type is tested first; a
/// remembered answer is used only where the question would offer it (a
/// remembered Append is never applied to a type without append); else
/// pAsk(offersAppend) asks. Excel workbooks are asked about like the rest.
TFileExistsUserSelection
DecideExistingFile(TFileFilter pFileType, std::optional<TFileExistsUserSelection> pRemembered,
                   const std::function<TFileExistsUserSelection(bool pOffersAppend)>& pAsk);

/// The writer of a medium over pFilePath: cmText the formatted text,
/// cmCSV the CSV, cmHTML the dynamic HTML; pPathsOnly the path list
/// whatever the medium. nullptr for a medium this version cannot write.
std::unique_ptr<TFileExport> CreateFileExporter(TMediaType pMediaType, const std::string& pFilePath,
                                                bool pPathsOnly = false);

/// Registers the writers as IExportMaster under "txt", "csv", "html" and
/// "htm" (each made with one argument, the file path as std::string), and
/// the mail export under "EMAIL".
void RegisterExportServices(TVellGlobalContainer& pContainer);

/// How an export ended.
struct TExportOutcome {
  enum class TKind : uint8_t { Succeeded, Cancelled, Failed };
  TKind Kind = TKind::Succeeded;
  /// For the user: what happened (the error's text for a failure).
  std::string Message;
  /// Items left out of a path list (their names hold a line break).
  std::vector<std::string> RefusedPaths;
};

/// One export, start to end: the writer for the medium writes the lists
/// into pFilePath (pReplace: the old content goes, else the medium's
/// AppendtoFiles decides). Never raises: every failure is in the outcome,
/// and a cancelled or failed export leaves the old file as it was.
/// The mail export's run: the list mailed to pMailTo (empty: the
/// template's recipients) and sent once. Succeeded with MailSentText()
/// only after the SMTP server took it (the desktop's mail program
/// reports nothing); a failure carries the error's text.
TExportOutcome RunMailExport(const std::string& pMailTo, const TListExportSettings& pSettings);

/// pMediaType cmMail: RunMailExport with pFilePath as the recipients.
TExportOutcome RunExport(TMediaType pMediaType, const std::string& pFilePath,
                         const TListExportSettings& pSettings, bool pPathsOnly, bool pReplace);

} // namespace norvane
