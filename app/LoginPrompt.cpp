/*
 * Copies a login request into the input dialog's settings, runs the matching prompt and copies the
 * answer back.
 */
#include "app/LoginPrompt.h"

#include "sources/SharePointLogins.h"
#include "ui/DialogsInput.h"
#include "ui/Translate.h"

namespace norvane {

bool ShowLoginPrompt(TLoginPrompt& pPrompt) {
  TInputQuerySettings settings = TInputQuerySettings::Create(pPrompt.Caption, pPrompt.Message);
  settings.UserPrompt = pPrompt.UserLabel;
  settings.PwdPrompt = pPrompt.PasswordLabel;
  settings.PersistPrompt = TrNoop("&Save the credentials");
  settings.User = pPrompt.UserName;
  settings.Password = pPrompt.Password;
  settings.Persist = pPrompt.Persist;
  // Both prompts work on the same settings object, which also receives what the user entered.
  const bool confirmed =
      pPrompt.Certificate ? TInputQuery::Certificate(settings) : TInputQuery::Credentials(settings);
  // After a cancel the request keeps its original values.
  if (confirmed) {
    pPrompt.UserName = settings.User;
    pPrompt.Password = settings.Password;
    pPrompt.Persist = settings.Persist;
  }
  return confirmed;
}

} // namespace norvane
