// Feeds arbitrary command lines (arguments split at NUL bytes) to the mail
// sender's switches. Nothing may crash; a message that is read back from
// the switches it would be handed over with has the same recipients,
// subject and format, and the desktop's mail program either refuses it or
// gets every recipient as one value of its own.
#include "export/MailDesktop.h"
#include "export/MailSmtp.h"
#include "platform/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace norvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  const std::string text(reinterpret_cast<const char*>(pData), pSize);
  std::vector<std::string> arguments;
  size_t start = 0;
  for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    arguments.push_back(text.substr(start, end - start));
  arguments.push_back(text.substr(start));
  // Files are named below a folder that does not exist: the fuzzer reads
  // no file of the system.
  for (std::string& argument : arguments)
    if (!argument.empty() && argument[0] == '/' && argument.find('/', 1) != std::string::npos)
      argument = "/nonexistent-norvane-fuzz" + argument;
  const std::shared_ptr<TMapiMessage> mail = MailFromCommandLine(arguments);
  if (!mail)
    return 0;
  if (!mail->GetBody().empty() || !mail->GetAttachments().empty())
    std::abort(); // no file exists to be read
  const std::shared_ptr<TMapiMessage> again =
      MailFromCommandLine(SendMailArguments(*mail, "/nonexistent-norvane-fuzz/body.txt"));
  if (!again || again->GetMailTo() != mail->GetMailTo() ||
      again->GetSubject() != mail->GetSubject() || again->GetFormat() != mail->GetFormat())
    std::abort();
  try {
    const std::vector<std::string> handed = XdgEmailArguments(*mail);
    size_t recipients = 0;
    for (size_t i = 0; i + 1 < handed.size(); ++i)
      if (handed[i] == "--to")
        ++recipients;
    if (recipients != SplitMailRecipients(mail->GetMailTo()).size())
      std::abort();
  } catch (const EMailException&) {
    // A line break in the subject or the recipients: refused, as it must be.
  }
  return 0;
}
