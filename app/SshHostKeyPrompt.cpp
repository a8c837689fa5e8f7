/*
 * Asks the user in a task dialog whether to accept an SSH server's unknown key, and registers that
 * dialog in the container as the ISshHostKeyPrompt implementation.
 */
#include "app/SshHostKeyPrompt.h"

#include "foundation/StringUtils.h"
#include "services/GlobalContainer.h"
#include "ui/Dialogs.h"
#include "ui/Translate.h"

namespace norvane {

TSshHostKeyAnswer TSshHostKeyTaskDialog::AskUnknownHostKey(const std::string& pServer,
                                                          const std::string& pKeyType,
                                                          const std::string& pFingerprint) {
  // The placeholders are filled after translation, so every translated text must keep {0}, {1} and
  // {2}.
  TTaskDialogProperties dialog = TTaskDialogProperties::Minimal(
      Translate("Unknown SSH server"),
      FormatPlaceholders3(Translate("Norvane has not connected to {0} before. The server shows "
                                    "this {1} key:\n\n{2}\n\nConnect only when this is the "
                                    "fingerprint that the server's administrator gave you."),
                          pServer, pKeyType, pFingerprint));
  dialog.IconType = TVellDialogIcon::diWarning;
  // The button results only carry the choice to the switch below; this method stores no key
  // itself.
  dialog.CustomButtons().Add(Translate("Connect &once"),
                             Translate("The key is trusted until Norvane ends."), mrYes);
  dialog.CustomButtons().Add(Translate("&Always trust this key"),
                             Translate("The key is added to your known_hosts file."), mrAll);
  dialog.CustomButtons().Add(Translate("Cancel"), mrCancel);
  // Confirming without choosing a button refuses the key.
  dialog.DefaultButton = mrCancel;
  switch (TDialog::ShowTaskDialog(dialog)) {
  case mrYes:
    return TSshHostKeyAnswer::AcceptOnce;
  case mrAll:
    return TSshHostKeyAnswer::AcceptAlways;
  // Any result but mrYes and mrAll refuses, so a button added without its own case cannot accept a
  // key.
  default:
    return TSshHostKeyAnswer::Cancel;
  }
}

void RegisterSshHostKeyPrompt(TVellGlobalContainer& pContainer) {
  // Callers share one object; AskUnknownHostKey works on its parameters and locals alone.
  pContainer.RegisterType<ISshHostKeyPrompt>()
      .DelegateTo([]() -> std::shared_ptr<ISshHostKeyPrompt> {
        return std::make_shared<TSshHostKeyTaskDialog>();
      })
      .AsSingleton();
}

} // namespace norvane
