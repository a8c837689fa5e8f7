#include "export/MailDesktop.h"

#include "export/MailSmtp.h"
#include "foundation/Exceptions.h"
#include "foundation/IOFiles.h"
#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "platform/Process.h"

#include <filesystem>
#include <fmt/format.h>

namespace norvane {
namespace {

// xdg-email returns once the mail program has the message; only a hang
// reaches this.
constexpr uint32_t cXdgEmailTimeoutMs = 5 * 60 * 1000;

} // namespace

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

void TMapiMessage::Send() {
  if (GetFormat() == TMailFormat::mfHtml && !GetAttachments().empty())
    throw EInvalidOperation(Translate("MAPI mails in HTML format must not contain any attachments."));
  TSpawnRequest request;
  request.Arguments = XdgEmailArguments(*this);
  request.StandardOutput = TStdioMode::Pipe;
  request.StandardError = TStdioMode::Pipe;
  TRunResult result = RunProcess(std::move(request), {}, cXdgEmailTimeoutMs);
  if (result.TimedOut)
    throw EMailException(Translate("The desktop mail program did not answer."));
  if (result.ExitCode != 0) {
    std::string reason = result.Error;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
      reason.pop_back();
    throw EMailException(fmt::format(
        fmt::runtime(Translate("The desktop mail program could not take the message (xdg-email "
                               "ended with code {}). {}")),
        result.ExitCode, reason));
  }
}

namespace {

/// A switch of the command line: "/NAME" or "-NAME", the name without
/// regard to case.
bool IsSwitch(const std::string& pArgument, std::string_view pName) {
  return pArgument.size() > 1 && (pArgument[0] == '/' || pArgument[0] == '-') &&
         SameText(std::string_view(pArgument).substr(1), pName);
}

bool IsFile(const std::string& pPath) {
  std::error_code error;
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
  mail->SetSubject({});
  TStringList attachments;
  for (++at; at < pArguments.size(); ++at) {
    const std::string& argument = pArguments[at];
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
        if (extension == ".html" || extension == ".htm")
          mail->SetFormat(TMailFormat::mfHtml);
      }
    } else if (IsSwitch(argument, "EMAILATTACHMENT") && hasValue) {
      if (IsFile(value))
        attachments.push_back(value);
    } else {
      continue;
    }
    ++at; // the value
  }
  mail->SetAttachments(attachments);
  return mail;
}

std::vector<std::string> SendMailArguments(const IMail& pMail, const std::string& pContentFile) {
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
