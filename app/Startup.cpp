/*
 * Settles which command line a run works with, and carries out its installer switches and its
 * mail. SaveTaskCommandLine and TakeTaskCommandLine are the two ends of a handover: one writes a
 * key and a text to a file, the other reads and deletes that file and accepts the text only under
 * the same key. EffectiveCommandLine takes it once and keeps the result in globals under a mutex,
 * since a second read would find the file gone.
 */
#include "app/Startup.h"

#include "export/MailDesktop.h"
#include "foundation/Exceptions.h"
#include "foundation/IOFilesCopy.h"
#include "foundation/StringUtils.h"
#include "platform/SystemInfo.h"
#include "services/ApplicationHelper.h"
#include "services/CommandLineParser.h"
#include "services/Debug.h"
#include "settings/ContextMenuEntries.h"
#include "settings/Options.h"
#include "ui/Dialogs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {
namespace {

/// The first line of the file: this mark and the key.
constexpr std::string_view cKeyMark = "NRVTASK ";
/// A saved command line is never longer than this.
constexpr size_t cMaxFileSize = 1u << 20;

// Draws 16 random bytes and returns them as 32 lowercase hex digits. getrandom may deliver fewer
// bytes than asked or be interrupted by a signal, so the loop goes on until the buffer is full.
std::string NewKey() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      throw EOSErrorHelper::CreateWithMessage(
          fmt::format("No random key for the task start: {}", std::strerror(errno)),
          static_cast<uint32_t>(errno));
    got += static_cast<size_t>(n);
  }
  std::string key;
  for (unsigned char b : bytes)
    key += fmt::format("{:02x}", b);
  return key;
}

/// Equal texts, compared in time that does not depend on where they differ.
bool SameKey(std::string_view pA, std::string_view pB) {
  if (pA.size() != pB.size())
    return false;
  // Gathers the differing bits of every byte pair; the loop has no early exit, and a single
  // differing byte leaves the result nonzero.
  unsigned char difference = 0;
  for (size_t i = 0; i < pA.size(); ++i)
    difference |= static_cast<unsigned char>(pA[i] ^ pB[i]);
  return difference == 0;
}

/// The file's text when it is a private plain file of this user.
std::optional<std::string> ReadPrivateFile(const std::string& pPath) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps the open
  // from waiting when the path is a pipe without a writer.
  const int fd = ::open(pPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return std::nullopt;
  struct stat info {};
  std::optional<std::string> text;
  // The checks go through the open descriptor, so they hold for the very file that is read, even
  // if the path is replaced meanwhile. Mode 0600 passes; 0640 fails on the group bit.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
      (info.st_mode & 077) == 0 && static_cast<size_t>(info.st_size) <= cMaxFileSize) {
    std::string content;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0 && content.size() + static_cast<size_t>(n) <= cMaxFileSize) {
        content.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR)
        continue;
      // Only reaching the end of the file yields a text. A read error, or a file that grew past
      // the limit after fstat, leaves nullopt and not a part of the content.
      if (n == 0)
        text = std::move(content);
      break;
    }
  }
  ::close(fd);
  return text;
}

std::mutex gEffectiveLock;
std::optional<std::string> gTaskCommandLine; // Guarded by gEffectiveLock.
bool gTaskCommandLineRead = false;           // Guarded by gEffectiveLock.

} // namespace

// The file holds the mark, the key, a line feed and the command line as it stands. It is written
// in full under a temporary name and then renamed, so a reader of pPath does not see half a file.
std::string SaveTaskCommandLine(std::string_view pCommandLine, const std::string& pPath) {
  const std::string key = NewKey();
  const std::string text = std::string(cKeyMark) + key + "\n" + std::string(pCommandLine);
  // The same folder keeps the rename within one directory. A leftover of that name is removed
  // first, as O_EXCL fails on an existing file.
  const std::string temporary = pPath + ".new";
  ::unlink(temporary.c_str());
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool written = fd >= 0;
  size_t done = 0;
  while (written && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    // A write may take only part of the text, so done moves on by what was taken; zero bytes count
    // as a failure and end the loop.
    written = n > 0;
    done += written ? static_cast<size_t>(n) : 0;
  }
  // Kept now, because close and unlink may change errno before the message is built.
  const int error = errno;
  if (fd >= 0)
    written = ::close(fd) == 0 && written;
  if (!written || ::rename(temporary.c_str(), pPath.c_str()) != 0) {
    const int failure = written ? errno : error;
    ::unlink(temporary.c_str());
    throw EOSErrorHelper::CreateWithMessage(
        FormatPlaceholders2(Translate("The parameter file \"{0}\" could not be written: {1}"),
                            pPath, std::strerror(failure)),
        static_cast<uint32_t>(failure));
  }
  return key;
}

std::optional<std::string> TakeTaskCommandLine(const std::vector<std::string>& pArguments,
                                               const std::string& pPath) {
  if (!TVellCommandLineParser::FindSwitch("TASK", pArguments))
    return std::nullopt;
  const std::string key = TVellCommandLineParser::FindParameterAfterSwitch("TASK", pArguments);
  if (key.empty())
    return std::nullopt;
  std::optional<std::string> content = ReadPrivateFile(pPath);
  // Taken once: whatever it held, it never speaks for a later start.
  ::unlink(pPath.c_str());
  if (!content)
    return std::nullopt;
  // With the mark, 32 digits and a line feed, end is 40, the key is the 32 characters from
  // position 8, and the command line starts at 41. The mark holds no line feed, so once
  // starts_with has passed, end is at least 8 and the subtraction cannot wrap.
  const size_t end = content->find('\n');
  if (end == std::string::npos || !content->starts_with(cKeyMark) ||
      !SameKey(std::string_view(*content).substr(cKeyMark.size(), end - cKeyMark.size()), key)) {
    TDebug::Log("The parameter file was not saved for this start and is not used");
    return std::nullopt;
  }
  return content->substr(end + 1) + " /TASK";
}

// A taken command line wins until it is reset. Without one, the stored command line is fetched
// anew at each call, so a line handed over later is seen.
std::string EffectiveCommandLine() {
  std::lock_guard lock(gEffectiveLock);
  if (!gTaskCommandLineRead) {
    // Set before the attempt: if it throws, later calls do not try again.
    gTaskCommandLineRead = true;
    gTaskCommandLine = TakeTaskCommandLine(TApplicationHelper::GetCommandLineArguments(),
                                           TGlobalOptions::GetParameterFilePath("parameters"));
  }
  return gTaskCommandLine ? *gTaskCommandLine : TGlobalOptions::GetStoredCommandLine();
}

void ResetEffectiveCommandLine() {
  std::lock_guard lock(gEffectiveLock);
  gTaskCommandLine.reset();
  gTaskCommandLineRead = false;
}

void RunInstallerSwitches(const std::string& pCommandLine, TGlobalOptions& pOptions) {
  const std::vector<std::string> items = TVellCommandLineParser::SplitCommandLineText(pCommandLine);
  auto has = [&](std::string_view pSwitch) {
    return TVellCommandLineParser::FindSwitch(pSwitch, items);
  };
  auto value = [&](std::string_view pSwitch) {
    return TVellCommandLineParser::FindParameterAfterSwitch(pSwitch, items);
  };
  // Runs the step before returning, so the lambdas below may capture locals by reference.
  auto step = [](std::string_view pName, const std::function<void()>& pStep) {
    try {
      pStep();
    } catch (const std::exception& error) {
      TDebug::Log(fmt::format("Start-up: {} failed: {}", pName, error.what()));
    }
  };
  if (has("REGISTERPACKAGE"))
    step("REGISTERPACKAGE", [] { InstallContextMenuPackage(true); });
  if (has("UNREGISTERPACKAGE"))
    step("UNREGISTERPACKAGE", [] { InstallContextMenuPackage(false); });
  if (has("INSTALL_AUTOSTART"))
    step("INSTALL_AUTOSTART", [&] {
      CreateShellShortcut(pOptions.GetAutoStartFolder() + "Norvane", TSystemInfo::ExecutablePath(),
                          "/TRAY", 1,
                          Translate("Start Norvane in the system tray when you log in."));
    });
  if (has("INSTALL_CONTEXTMENU"))
    step("INSTALL_CONTEXTMENU", [&] {
      pOptions.SetContextMenuEntry(true, TNVContextMenuEntry::nvcm_search);
      pOptions.SetContextMenuEntry(true, TNVContextMenuEntry::nvcm_start);
    });
  if (has("LANGUAGE"))
    step("LANGUAGE", [&] {
      pOptions.SetLanguage(value("LANGUAGE"));
      pOptions.WriteOptionsIfIntended();
    });
  if (const std::string id = value("AADApplicationID"); !id.empty())
    step("AADApplicationID", [&] { pOptions.SetAADApplicationID(id); });
  if (const std::string uri = value("AADRedirectURI"); !uri.empty())
    step("AADRedirectURI", [&] { pOptions.SetAADRedirectURI(uri); });
  if (has("SharepointDefault"))
    step("SharepointDefault",
         [&] { pOptions.SetSharepointDefaultPath(value("SharepointDefault")); });
}

bool RunCommandLineMailSender(const std::vector<std::string>& pArguments) {
  std::shared_ptr<TMapiMessage> mail;
  try {
    mail = MailFromCommandLine(pArguments);
  } catch (const std::exception& error) {
    TDialog::ShowError(error.what(), TVellDialogType::dtError,
                       TVellDialogButtons{TVellDialogButton::dbClose}, TVellDialogResult::drClose);
    return true;
  }
  // A null message means the switch is absent, the one case that returns false; a mail that is
  // malformed, incomplete or refused still counts as handled.
  if (!mail)
    return false;
  if (mail->GetSubject().empty() || mail->GetBody().empty()) {
    TDebug::Log("Start-up: the mail of the command line has no subject or no body: not sent");
    return true;
  }
  try {
    mail->Send();
  } catch (const std::exception& error) {
    // A refused mail program, a message it cannot take (HTML with
    // attachments), or no xdg-email at all: the user is told.
    TDialog::ShowError(error.what(), TVellDialogType::dtError,
                       TVellDialogButtons{TVellDialogButton::dbClose}, TVellDialogResult::drClose);
  }
  return true;
}

} // namespace norvane
