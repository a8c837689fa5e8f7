#include "export/MailDesktop.h"

#include "export/MailSmtp.h"
#include "foundation/Exceptions.h"
#include "platform/Exceptions.h"
#include "platform/Process.h"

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

} // namespace norvane
