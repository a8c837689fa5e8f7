// Sending a report by e-mail: the subject's placeholders, the hand-over of
// an HTML report to the desktop's mail program as an attachment in a
// private folder, and the one explicit send that reports its result.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "settings/ExportTypes.h"

#include <memory>
#include <string>
#include <string_view>

namespace norvane {

/// "%DATE%" (any case) becomes pDate, environment references are expanded,
/// and "%SCANPATH%" (any case) becomes pScanPath when that is not empty.
/// A line break that this brings in is left for the send to refuse.
std::string ExpandMailSubject(std::string_view pSubject, std::string_view pDate,
                              std::string_view pScanPath);

/// A folder of its own (mode 0700) in $XDG_RUNTIME_DIR, or in the temporary
/// folder when that is not set, removed with everything in it when the
/// object goes. With pUntilProgramEnds it is a folder of the program's
/// temporary files instead, removed when the program ends (or, after a
/// crash, at the next start): the desktop's mail program reads its
/// attachments when the user sends, long after the hand-over. Raises
/// EOSError when it cannot be made.
class TPrivateMailFolder {
public:
  explicit TPrivateMailFolder(bool pUntilProgramEnds = false);
  ~TPrivateMailFolder();
  TPrivateMailFolder(const TPrivateMailFolder&) = delete;
  TPrivateMailFolder& operator=(const TPrivateMailFolder&) = delete;
  const std::string& Path() const { return fPath; }

private:
  std::string fPath;
  bool fUntilProgramEnds = false;
};

/// For the desktop's mail program, which takes no HTML body with
/// attachments: an HTML message with attachments becomes a text message
/// with "Please find the scan report and additional charts attached." and
/// the HTML body as "Report.html" (written into pFolder, never into a shared
/// folder) as its first attachment. Other messages stay as they are.
void MoveHtmlBodyToAttachment(IMail& pMail, const TPrivateMailFolder& pFolder);

} // namespace norvane
