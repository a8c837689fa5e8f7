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
    // xdg-email reads option and value pairs after its name and "--utf8":
    // a value that looks like an option is still the value.
    const std::vector<std::string> handed = XdgEmailArguments(*mail);
    if (handed.size() < 2 || handed[0] != "xdg-email" || handed[1] != "--utf8" ||
        handed.size() % 2 != 0)
      std::abort();
    size_t recipients = 0;
    for (size_t i = 2; i < handed.size(); i += 2) {
      const std::string& option = handed[i];
      if (option != "--subject" && option != "--body" && option != "--attach" && option != "--to")
        std::abort();
      recipients += option == "--to";
    }
    if (recipients != SplitMailRecipients(mail->GetMailTo()).size())
      std::abort();
  } catch (const EMailException&) {
    // A line break in the subject or the recipients: refused, as it must be.
  }
  return 0;
}
