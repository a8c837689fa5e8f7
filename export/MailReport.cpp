/*
 * Prepares a report mail for the hand-over: it fills the subject's placeholders, owns the folder
 * that holds the report on disk, and turns an HTML body into an attached file. The folder object
 * has to exist before the report is written and has to outlive the use of the message, which
 * afterwards refers to the file by its path. Failures to make the folder or write the file are
 * raised as EOSError.
 */
#include "export/MailReport.h"

#include "export/MailSmtp.h"
#include "foundation/Exceptions.h"
#include "foundation/IOFilesTemporary.h"
#include "foundation/SysUtils.h"
#include "platform/Exceptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <unistd.h>

namespace norvane {
namespace {

// Continues behind each match in pText, so the inserted pBy is not searched again, even when it
// contains pWhat. pWhat must not be empty: the position would then never advance.
std::string ReplaceNoCase(std::string_view pText, std::string_view pWhat, std::string_view pBy) {
  std::string result;
  size_t start = 0;
  while (start < pText.size()) {
    size_t found = std::string_view::npos;
    for (size_t i = start; i + pWhat.size() <= pText.size(); ++i)
      if (strncasecmp(pText.data() + i, pWhat.data(), pWhat.size()) == 0) {
        found = i;
        break;
      }
    if (found == std::string_view::npos)
      break;
    result.append(pText.substr(start, found - start));
    result.append(pBy);
    start = found + pWhat.size();
  }
  result.append(pText.substr(std::min(start, pText.size())));
  return result;
}

} // namespace

std::string ExpandMailSubject(std::string_view pSubject, std::string_view pDate,
                              std::string_view pScanPath) {
  // The date goes in before the environment expansion, so a "%" in pDate would take part in it.
  std::string subject = ReplaceNoCase(pSubject, "%DATE%", pDate);
  // The scan path is put in after the environment expansion, so a "%" in
  // the path is not read as a reference.
  const bool hasScanPath = !pScanPath.empty();
  const std::string marker = "\x01SCANPATH\x01";
  // With an empty scan path "%SCANPATH%" stays in the subject and reaches the environment
  // expansion like any other reference.
  if (hasScanPath)
    subject = ReplaceNoCase(subject, "%SCANPATH%", marker);
  subject = TSystem::ExpandEnvironmentStrings(subject);
  if (hasScanPath)
    subject = ReplaceNoCase(subject, marker, pScanPath);
  return subject;
}

TPrivateMailFolder::TPrivateMailFolder(bool pUntilProgramEnds)
    : fUntilProgramEnds(pUntilProgramEnds) {
  if (fUntilProgramEnds) {
    // A registered folder of its own in the program's private temporary
    // folder; the placeholder that made it is not needed.
    const std::string placeholder =
        TTemporaryFiles::Get(TFileTypeMask{"*.txt"}, "norvane-mail", true);
    fPath = std::filesystem::path(placeholder).parent_path().string();
    std::error_code ignored;
    std::filesystem::remove(placeholder, ignored);
    return;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string base = runtime && *runtime ? runtime : std::filesystem::temp_directory_path().string();
  // mkdtemp replaces the six X in place, so the string must be writable and holds the real path
  // afterwards.
  std::string pattern = base + "/norvane-mail-XXXXXX";
  // mkdtemp makes the folder with mode 0700: no other user can plant a file
  // or a link in it.
  if (!::mkdtemp(pattern.data()))
    throw EOSError(fmt::format("Cannot create a folder for the mail in \"{}\": {}", base,
                               std::strerror(errno)),
                   static_cast<uint32_t>(errno));
  fPath = pattern;
}

TPrivateMailFolder::~TPrivateMailFolder() {
  if (fUntilProgramEnds)
    return;
  // With an error code a failed removal cannot throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(fPath, ignored);
}

void MoveHtmlBodyToAttachment(IMail& pMail, const TPrivateMailFolder& pFolder) {
  TStringList attachments = pMail.GetAttachments();
  if (pMail.GetFormat() != TMailFormat::mfHtml || attachments.empty())
    return;
  // The file is complete before the message is changed, so a failure leaves pMail as it was. A
  // second HTML message with the same folder fails, because Report.html exists by then.
  const std::string path = pFolder.Path() + "/Report.html";
  const std::string body = pMail.GetBody();
  // O_EXCL: the file is new, in the private folder; nothing is followed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    throw EOSError(fmt::format("Cannot write \"{}\": {}", path, std::strerror(errno)),
                   static_cast<uint32_t>(errno));
  size_t written = 0;
  // write may take only part of the data: after 4096 of 10000 bytes the next call starts at offset
  // 4096.
  while (written < body.size()) {
    ssize_t count = ::write(fd, body.data() + written, body.size() - written);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0) {
      // close can change errno, so the cause of the failed write is kept first.
      const int error = errno;
      ::close(fd);
      throw EOSError(fmt::format("Cannot write \"{}\": {}", path, std::strerror(error)),
                     static_cast<uint32_t>(error));
    }
    written += static_cast<size_t>(count);
  }
  // A delayed write error may show up only here, so the file is not attached before close has
  // succeeded.
  if (::close(fd) != 0)
    throw EOSError(fmt::format("Cannot write \"{}\": {}", path, std::strerror(errno)),
                   static_cast<uint32_t>(errno));
  attachments.insert(attachments.begin(), path);
  pMail.SetAttachments(attachments);
  pMail.SetFormat(TMailFormat::mfText);
  pMail.SetBody(Translate("Please find the scan report and additional charts attached."));
}

} // namespace norvane
