/*
 * Sends a message through xdg-email, or passes it to a second start of the program that runs under
 * the invoking user's account. Send turns the message into an argument vector, runs it and raises
 * on a timeout or a non-zero exit code. In a root process with a known invoking user it goes to
 * HandOverToUser, which puts the body and attachments into files and spawns the executable with
 * the switches of SendMailArguments. MailFromCommandLine reads those switches back into a message,
 * so both functions must agree on the switch names and on each value directly following its
 * switch.
 */
#include "export/MailDesktop.h"

#include "export/MailSmtp.h"
#include "foundation/Exceptions.h"
#include "foundation/IOFiles.h"
#include "foundation/StringUtils.h"
#include "platform/Accounts.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/SystemInfo.h"
#include "settings/ContextMenuEntries.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace norvane {
namespace {

// xdg-email returns once the mail program has the message; only a hang
// reaches this.
constexpr uint32_t cXdgEmailTimeoutMs = 5 * 60 * 1000;

} // namespace

// Both line break checks run before the vector is built. A mail with the subject "Report", two
// recipients, no body and no attachment gives: xdg-email --utf8 --subject Report --to first --to
// second.
std::vector<std::string> XdgEmailArguments(const IMail& pMail) {
  const std::string subject = pMail.GetSubject();
  const std::string mailTo = pMail.GetMailTo();
  if (subject.find_first_of("\r\n") != std::string::npos)
    throw EMailException(Translate("The subject must not hold a line break."));
  if (mailTo.find_first_of("\r\n") != std::string::npos)
    throw EMailException(
        fmt::format(fmt::runtime(Translate("Invalid email address entered for \"{}\".")),
                    Translate("Mail To")));
  std::vector<std::string> arguments = {"xdg-email", "--utf8"};
  // xdg-email refuses an empty value, so an empty one is left out.
  if (!subject.empty())
    arguments.insert(arguments.end(), {"--subject", subject});
  const std::string body = pMail.GetBody();
  if (!body.empty())
    arguments.insert(arguments.end(), {"--body", body});
  for (const std::string& path : pMail.GetAttachments())
    arguments.insert(arguments.end(), {"--attach", path});
  // "--to" takes any text as its value, also one starting with "-".
  for (const std::string& recipient : SplitMailRecipients(mailTo))
    arguments.insert(arguments.end(), {"--to", recipient});
  return arguments;
}

// The check for HTML with attachments comes before the root branch, so such a mail raises here and
// no hand-over is started for it.
void TMapiMessage::Send() {
  if (GetFormat() == TMailFormat::mfHtml && !GetAttachments().empty())
    throw EInvalidOperation(Translate("MAPI mails in HTML format must not contain any attachments."));
  // Root's own mail program is nobody's: the user who started this
  // instance sends it.
  if (::geteuid() == 0)
    if (const uint32_t user = TSkipUACTask::InvokingUserId(); user != 0) {
      HandOverToUser(user);
      return;
    }
  TSpawnRequest request;
  request.Arguments = XdgEmailArguments(*this);
  request.StandardOutput = TStdioMode::Pipe;
  request.StandardError = TStdioMode::Pipe;
  // The request is moved into the call and must not be used afterwards. Standard error is piped
  // because its text becomes the reason in the exception below.
  TRunResult result = RunProcess(std::move(request), {}, cXdgEmailTimeoutMs);
  // Tested before the exit code, so that a hang is reported as one and not as a failure code of
  // xdg-email.
  if (result.TimedOut)
    throw EMailException(Translate("The desktop mail program did not answer."));
  if (result.ExitCode != 0) {
    std::string reason = result.Error;
    // Cuts the line ends that a console message closes with, as the reason ends the sentence shown
    // to the user. The empty test must come first, since back() on an empty string is undefined.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
      reason.pop_back();
    throw EMailException(fmt::format(
        fmt::runtime(Translate("The desktop mail program could not take the message (xdg-email "
                               "ended with code {}). {}")),
        result.ExitCode, reason));
  }
}

namespace {

[[noreturn]] void RaiseFileError(const std::string& pWhat, const std::string& pPath) {
  // Copied first, because the formatting below may change errno.
  const int error = errno;
  throw EOSError(fmt::format("{} \"{}\": {}", pWhat, pPath, std::strerror(error)),
                 static_cast<uint32_t>(error));
}

std::string ReadBytes(const std::string& pPath) {
  std::ifstream file(pPath, std::ios::binary);
  if (!file)
    RaiseFileError("Cannot read", pPath);
  // Reads the whole file into memory. An empty file gives an empty string, so an empty attachment
  // is still copied.
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return std::move(bytes).str();
}

/// Writes pBytes to the new file pPath (nothing is followed) and gives it
/// to the user.
void WriteOwnedFile(const std::string& pPath, std::string_view pBytes, const TPosixUser& pUser) {
  // O_EXCL makes the call fail when the name already exists, so no existing file is overwritten.
  // Mode 0600 leaves the content readable to the owner alone, which is the user after the fchown
  // below.
  const int fd = ::open(pPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    RaiseFileError("Cannot write", pPath);
  if (WriteAll(fd, pBytes).Failed()) {
    ::close(fd);
    RaiseFileError("Cannot write", pPath);
  }
  // The owner is changed through the descriptor, so it applies to the very file written here. The
  // result of close counts too, since a write error may show up only then.
  if (::fchown(fd, pUser.Uid, pUser.PrimaryGid) != 0 || ::close(fd) != 0)
    RaiseFileError("Cannot hand over", pPath);
}

} // namespace

void TMapiMessage::HandOverToUser(uint32_t pUid) {
  TPosixUser user;
  if (LookupUserById(pUid, user) != 0)
    throw EMailException(fmt::format("The account {} that started the program is unknown.", pUid));
  // A folder the user owns: the sender, run as that user, and its mail
  // program read the files from there when the user sends.
  const std::string runtime = fmt::format("/run/user/{}", pUid);
  // Passed so that the file tests below answer false on an error instead of throwing; its value is
  // not looked at.
  std::error_code error;
  std::string folder = (std::filesystem::is_directory(runtime, error)
                            ? runtime
                            : std::filesystem::temp_directory_path().string()) +
                       "/norvane-mail-XXXXXX";
  // mkdtemp replaces the six X in place, so from here on folder holds the real path. For user 1000
  // with a runtime folder that is /run/user/1000/norvane-mail- and six generated characters.
  if (!::mkdtemp(folder.data()))
    RaiseFileError("Cannot create a folder for the mail in", folder);
  // mkdtemp creates the folder for its owner alone, here root. Without the change of owner the
  // user's process could not enter it.
  if (::chown(folder.c_str(), user.Uid, user.PrimaryGid) != 0)
    RaiseFileError("Cannot hand over", folder);
  const std::string body =
      folder + "/mail-body" + (GetFormat() == TMailFormat::mfHtml ? ".html" : ".txt");
  // The byte-order mark tells the reading side that the body is UTF-8. The extension chosen above
  // matters as well: MailFromCommandLine takes ".html" as HTML.
  WriteOwnedFile(body, "\xEF\xBB\xBF" + GetBody(), user);
  // A separate message receives the paths of the copies, so this one keeps its own attachment
  // list.
  TMapiMessage handed;
  handed.Assign(static_cast<const IMail&>(*this));
  TStringList copies;
  for (const std::string& attachment : GetAttachments()) {
    // Only the file name survives, so attachments from different folders can collide. With
    // a/list.txt and b/list.txt the second copy becomes _list.txt, and a third of that name
    // __list.txt. The body file is already there and takes part in this test.
    std::string name = std::filesystem::path(attachment).filename().string();
    while (std::filesystem::exists(folder + "/" + name, error))
      name = "_" + name;
    const std::string copy = folder + "/" + name;
    WriteOwnedFile(copy, ReadBytes(attachment), user);
    copies.push_back(copy);
  }
  handed.SetAttachments(copies);

  const std::string setpriv = FindProgram("setpriv");
  if (setpriv.empty())
    throw EOSError("setpriv (util-linux) is missing, so the mail cannot be handed to the user.",
                   ERROR_FILE_NOT_FOUND);
  TSpawnRequest request;
  // --reset-env empties the environment, so the variables have to be set after it. That is the
  // task of "env", which reads NAME=value arguments up to the first one that is none and runs that
  // as the command.
  request.Arguments = {setpriv,
                       fmt::format("--reuid={}", user.Uid),
                       fmt::format("--regid={}", user.PrimaryGid),
                       "--init-groups",
                       "--reset-env",
                       "env"};
  // The user's display and session, which the mail program opens on.
  for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "LANG", "LANGUAGE"})
    if (const char* value = std::getenv(name); value && *value)
      request.Arguments.push_back(fmt::format("{}={}", name, value));
  if (std::filesystem::is_directory(runtime, error)) {
    request.Arguments.push_back("XDG_RUNTIME_DIR=" + runtime);
    // The bus address is set only when the socket exists, so the mail program is not pointed at a
    // missing one.
    if (std::filesystem::exists(runtime + "/bus", error))
      request.Arguments.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
  }
  // Ends the assignments for env, so further variables must be added before this line.
  request.Arguments.push_back(TSystemInfo::ExecutablePath());
  const std::vector<std::string> switches = SendMailArguments(handed, body);
  request.Arguments.insert(request.Arguments.end(), switches.begin(), switches.end());
  SpawnProcess(request);
}

namespace {

/// A switch of the command line: "/NAME" or "-NAME", the name without
/// regard to case.
bool IsSwitch(const std::string& pArgument, std::string_view pName) {
  // A lone "/" is no switch. "/SendMapiMail" matches, "--SENDMAPIMAIL" does not, as its second
  // dash counts as part of the name.
  return pArgument.size() > 1 && (pArgument[0] == '/' || pArgument[0] == '-') &&
         SameText(std::string_view(pArgument).substr(1), pName);
}

bool IsFile(const std::string& pPath) {
  std::error_code error;
  // A directory, a missing path or a failed query gives false; a symbolic link is judged by its
  // target.
  return !pPath.empty() && std::filesystem::is_regular_file(pPath, error);
}

} // namespace

std::shared_ptr<TMapiMessage> MailFromCommandLine(const std::vector<std::string>& pArguments) {
  size_t at = 0;
  while (at < pArguments.size() && !IsSwitch(pArguments[at], cSendMailSwitch))
    ++at;
  if (at == pArguments.size())
    return nullptr;
  auto mail = std::make_shared<TMapiMessage>();
  // A command line without "EMAILSUBJECT" thus gives an empty subject, whatever a new message
  // starts with.
  mail->SetSubject({});
  TStringList attachments;
  for (++at; at < pArguments.size(); ++at) {
    const std::string& argument = pArguments[at];
    // A switch at the very end has no value and falls through to the last branch, where it is
    // ignored. A value is taken as it stands, even when it starts with "/".
    const bool hasValue = at + 1 < pArguments.size();
    const std::string value = hasValue ? pArguments[at + 1] : std::string();
    if (IsSwitch(argument, "EMAILTO") && hasValue) {
      mail->SetMailTo(value);
    } else if (IsSwitch(argument, "EMAILSUBJECT") && hasValue) {
      mail->SetSubject(value);
    } else if (IsSwitch(argument, "EMAILFORMAT") && hasValue) {
      mail->SetFormat(value == "HTML" ? TMailFormat::mfHtml : TMailFormat::mfText);
    } else if (IsSwitch(argument, "EMAILCONTENTFILE") && hasValue) {
      if (IsFile(value)) {
        mail->SetBody(ReadTextFileEx(value));
        const std::string extension = LowerCase(std::filesystem::path(value).extension().string());
        // The switches act in their order: an ".html" file overrides an earlier "EMAILFORMAT"
        // "TEXT", while a later one wins over the extension. Other extensions leave the format
        // alone.
        if (extension == ".html" || extension == ".htm")
          mail->SetFormat(TMailFormat::mfHtml);
      }
    } else if (IsSwitch(argument, "EMAILATTACHMENT") && hasValue) {
      if (IsFile(value))
        attachments.push_back(value);
    } else {
      // Steps on by one argument only, so whatever follows an unknown switch is itself tested as a
      // switch.
      continue;
    }
    ++at; // the value
  }
  mail->SetAttachments(attachments);
  return mail;
}

std::vector<std::string> SendMailArguments(const IMail& pMail, const std::string& pContentFile) {
  // Empty recipients and an empty subject can be left out below without loss, because
  // MailFromCommandLine starts with an empty subject and sets recipients only from their switch.
  std::vector<std::string> arguments = {"/NOGUI", "/" + std::string(cSendMailSwitch)};
  if (!pMail.GetMailTo().empty())
    arguments.insert(arguments.end(), {"/EMAILTO", pMail.GetMailTo()});
  if (!pMail.GetSubject().empty())
    arguments.insert(arguments.end(), {"/EMAILSUBJECT", pMail.GetSubject()});
  arguments.insert(arguments.end(),
                   {"/EMAILFORMAT", pMail.GetFormat() == TMailFormat::mfHtml ? "HTML" : "TEXT",
                    "/EMAILCONTENTFILE", pContentFile});
  for (const std::string& attachment : pMail.GetAttachments())
    arguments.insert(arguments.end(), {"/EMAILATTACHMENT", attachment});
  return arguments;
}

} // namespace norvane
