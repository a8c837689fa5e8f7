/*
 * Finds the user name and password for a URL, trying the URL itself, the command line, the
 * credential store and finally a prompt. Authenticate runs that sequence and changes the URL in
 * place; a caller whose credentials were refused calls it again with pIgnoreStoredValues. What the
 * user types is kept provisionally until CredentialsAccepted or CredentialsRefused passes the
 * target's verdict to the store. Logins from the old settings are moved into the store when the
 * helper is constructed, before the first lookup.
 */
#include "sources/SharePointLogins.h"

#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "services/CommandLineParser.h"
#include "services/GlobalContainer.h"
#include "services/StandardSwitches.h"
#include "settings/DiskSpaceOptions.h"
#include "sources/filesystem/HierarchicalEnumerator.h"

#include <cstdio>
#include <fmt/format.h>

namespace norvane {
namespace {

constexpr char cTab = '\t';

bool StartsWith(std::string_view pText, std::string_view pPrefix) { return pText.rfind(pPrefix, 0) == 0; }

// The cast to unsigned char is required, because tolower is undefined for negative char values.
bool SameAscii(std::string_view pA, std::string_view pB) {
  if (pA.size() != pB.size())
    return false;
  for (size_t i = 0; i < pA.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(pA[i])) != std::tolower(static_cast<unsigned char>(pB[i])))
      return false;
  return true;
}

} // namespace

// Without a reader in the options, /PASSWORD_FD is served by ReadSecretFromDescriptor.
TUserLoginHelper::TUserLoginHelper(TOptions pOptions) : fOptions(std::move(pOptions)) {
  if (!fOptions.ReadDescriptor)
    fOptions.ReadDescriptor = [](int pFd) { return ReadSecretFromDescriptor(pFd); };
  MigrateSavedLogins();
}

std::shared_ptr<TCredentialStore> TUserLoginHelper::Store() const {
  return fOptions.Store ? fOptions.Store : TCredentialStore::Instance();
}

// Builds the key form that MigrateSavedLogins takes apart: user, protocol and host with one tab
// between each.
std::string TUserLoginHelper::UserKey(std::string_view pUser, std::string_view pProtocol, std::string_view pHost) {
  std::string key(pUser);
  key += cTab;
  key += pProtocol;
  key += cTab;
  key += pHost;
  return key;
}

// Moves logins from the settings to the store. Entries are collected first and removed in a second
// loop, so the settings are not changed while they are being enumerated.
void TUserLoginHelper::MigrateSavedLogins() {
  if (!fOptions.SavedLogins)
    return;
  struct TOld {
    std::string Key;
    TURL Url;
  };
  std::vector<TOld> users, defaults;
  auto enumerator = fOptions.SavedLogins->GetEnumerator();
  while (enumerator->MoveNext()) {
    const auto pair = enumerator->GetCurrent();
    const size_t first = pair.Key.find(cTab);
    // If the first tab is missing, npos is carried on and the entry is skipped below. A key must
    // have exactly two tabs, since with a third the parts could not be told apart.
    const size_t second = first == std::string::npos ? first : pair.Key.find(cTab, first + 1);
    if (second == std::string::npos || pair.Key.find(cTab, second + 1) != std::string::npos)
      continue;
    TURL url;
    url.Protocol = pair.Key.substr(first + 1, second - first - 1);
    url.Host = pair.Key.substr(second + 1);
    // A wildcard key would hand its password to every host: never carried over.
    if (url.Host.empty() || url.Host == "*" || url.Protocol.empty())
      continue;
    const std::string user = pair.Key.substr(0, first);
    if (user == cDefaultUserKey) {
      // Under the default user the value holds both parts, as name, tab, password. Without a tab
      // the whole value is the name and the password stays empty.
      const size_t tab = pair.Value.find(cTab);
      url.Username = pair.Value.substr(0, tab);
      url.Password = tab == std::string::npos ? std::string() : pair.Value.substr(tab + 1);
      defaults.push_back({pair.Key, url});
    } else {
      url.Username = user;
      url.Password = pair.Value;
      users.push_back({pair.Key, url});
    }
  }
  // The default users last, so that each stays its target's default.
  users.insert(users.end(), defaults.begin(), defaults.end());
  for (const TOld& old : users) {
    if (old.Url.Username.empty())
      continue;
    const TCredentialStoreResult result = Store()->StoreCredentials(old.Url, true);
    // The old entry goes only after the store reports it as saved. Otherwise it stays and is tried
    // again when a helper is next constructed with these settings.
    if (result.Keeping == TCredentialKeeping::ckSaved)
      fOptions.SavedLogins->Remove(old.Key);
    else
      DebugLog(fmt::format("A saved login for {} stays in the settings: {}", old.Url.Host, result.Problem));
  }
}

bool TUserLoginHelper::TryGetPasswordAndUser(TURL& pURL) {
  if (!Store()->TryGetPasswordAndUser(pURL))
    return false;
  // Directory accounts get the fixed cDirectoryPassword in place of whatever the store returned.
  if (StartsWith(pURL.Username, "auth:MSAL"))
    pURL.Password = std::string(cDirectoryPassword);
  return true;
}

// Secrets of this run are checked first, so a login held in both places is reported as Temporary.
// Without a user name the lookup uses cDefaultLogonUser.
TStoredLoginKind TUserLoginHelper::FindStoredLogin(const TURL& pURL) {
  const std::string user = pURL.Username.empty() ? std::string(cDefaultLogonUser) : pURL.Username;
  if (Store()->ThisRun().LookupSecret(TCredentialStore::KeyOf(pURL, user)))
    return TStoredLoginKind::Temporary;
  // The lookup writes into its argument, so it gets a copy.
  TURL probe = pURL;
  return Store()->TryGetPasswordAndUser(probe) ? TStoredLoginKind::Saved : TStoredLoginKind::None;
}

void TUserLoginHelper::StoreCredentials(const TURL& pURL, bool pPermanent) {
  const TCredentialStoreResult result = Store()->StoreCredentials(pURL, pPermanent);
  if (result.Keeping == TCredentialKeeping::ckThisRunOnly)
    DebugLog(result.Problem);
}

// Fills only what is missing. For the password the order is the URL, /PASSWORD_FD, /PASSWORD, then
// /ENCRYPTEDPASSWORD; the first one found ends the search.
void TUserLoginHelper::ApplyCommandLine(TURL& pURL) {
  const std::vector<std::string>& arguments = fOptions.Arguments;
  if (pURL.Username.empty())
    pURL.Username = TVellCommandLineParser::FindPathAfterSwitch("USERNAME", arguments);
  if (!pURL.Password.empty())
    return;
  const std::string fdText = TVellCommandLineParser::FindPathAfterSwitch("PASSWORD_FD", arguments);
  if (!fdText.empty()) {
    int fd = -1;
    try {
      fd = std::stoi(fdText);
    } catch (const std::exception&) {
      // Reached when the text does not start with a number or the number does not fit an int.
      throw EOSError("The value of /PASSWORD_FD must be the number of an open file descriptor.", cNotAuthenticatedCode);
    }
    pURL.Password = fOptions.ReadDescriptor(fd);
    return;
  }
  std::string password = TVellCommandLineParser::FindPathAfterSwitch("PASSWORD", arguments);
  const std::string encrypted = TVellCommandLineParser::FindPathAfterSwitch("ENCRYPTEDPASSWORD", arguments);
  if (password.empty() && encrypted.empty())
    return;
  {
    // The lock makes callers on several threads share one warning per helper.
    std::lock_guard lock(fLock);
    if (!fWarnedPasswordSwitch) {
      fWarnedPasswordSwitch = true;
      // Any local user can read a password on the command line, and an
      // encrypted one opens with what the program itself holds.
      const std::string warning = fmt::format(
          "Warning: /{} is deprecated: other users can read it in the process list and shell history. Use "
          "/PASSWORD_FD or the saved logins.\n",
          password.empty() ? "ENCRYPTEDPASSWORD" : "PASSWORD");
      std::fputs(warning.c_str(), stderr);
      DebugLog(warning);
    }
  }
  // The encrypted value is opened only when there is no plain one. A failure is turned into the
  // sign-in error code, so callers handle it like other missing credentials.
  if (password.empty()) {
    try {
      password = DecryptCommandLinePassword(encrypted);
    } catch (const Exception& error) {
      throw EOSError(std::string("The value of /ENCRYPTEDPASSWORD cannot be used: ") + error.what(),
                     cNotAuthenticatedCode);
    }
  }
  pURL.Password = password;
}

// With pIgnoreStoredValues the credentials in pURL count as refused: none of the early exits for
// complete credentials applies, and a stored login can only prefill the prompt.
void TUserLoginHelper::Authenticate(TURL& pURL, bool pIgnoreStoredValues) {
  if (pURL.Host.empty())
    return;
  if (!pURL.Username.empty() && !pURL.Password.empty() && !pIgnoreStoredValues)
    return;
  if (pURL.Username.empty())
    pURL.Username = TVellCommandLineParser::FindPathAfterSwitch("USERNAME", fOptions.Arguments);
  // A certificate may have no password, so an empty one is accepted as complete. A password switch
  // on the command line shows that one is meant, and the sequence goes on to read it.
  if (StartsWith(pURL.Username, "certificate:") && !pIgnoreStoredValues && pURL.Password.empty() &&
      !TVellCommandLineParser::FindSwitch("PASSWORD", fOptions.Arguments) &&
      !TVellCommandLineParser::FindSwitch("PASSWORD_FD", fOptions.Arguments))
    return;
  // A directory sign-in needs no further password. After a refusal the name is cleared, so that
  // the steps below can find or ask for another account.
  if (StartsWith(pURL.Username, "auth:MSAL")) {
    if (!pIgnoreStoredValues)
      return;
    pURL.Username.clear();
  }
  ApplyCommandLine(pURL);
  if (!pURL.Username.empty() && !pURL.Password.empty() && !pIgnoreStoredValues)
    return;

  // What the target refused (with pIgnoreStoredValues): the prompt says so
  // only when credentials were tried, and never offers a refused password.
  const bool triedCredentials = pIgnoreStoredValues && !pURL.Password.empty();
  // Copied before the password is cleared, because the prompt below still has to compare against
  // it.
  const std::string refusedPassword = triedCredentials ? pURL.Password : std::string();
  if (triedCredentials)
    pURL.Password.clear();
  // Looked up on a copy, so that pURL keeps its own user name when the result is not used.
  TURL found = pURL;
  const bool known = TryGetPasswordAndUser(found);
  if (known && !pIgnoreStoredValues) {
    pURL = found;
    return;
  }
  const bool sharePoint =
      TBaseHierarchicalEnumerator::GetPrefixFromUrl(pURL.AsUrl(TURLCompareOptions{})) == "sharepoint:";
  if (!fOptions.Prompt) {
    // After a refusal this has to fail even for SharePoint; falling back to the directory sign-in
    // again could repeat the same refusal without end.
    if (pIgnoreStoredValues || !sharePoint)
      throw EOSError(
          FormatPlaceholders1(Translate("No credentials for {0} and no one to ask."), pURL.Host),
          cNotAuthenticatedCode);
    // The directory sign-in may work without a window.
    pURL.Username = "auth:MSAL";
    pURL.Password = std::string(cDirectoryPassword);
    return;
  }
  TLoginPrompt prompt;
  prompt.Caption = FormatPlaceholders1(Translate("Login to: {0}"), pURL.Host);
  prompt.UserLabel =
      sharePoint ? TranslateNoop("Username or path to certificate") : TranslateNoop("Username");
  prompt.PasswordLabel = TranslateNoop("Password");
  if (SameAscii(pURL.Protocol, "s3")) {
    prompt.UserLabel = TranslateNoop("Access Key");
    prompt.PasswordLabel = TranslateNoop("Secret Access Key");
  } else if (SameAscii(pURL.Protocol, "azureblob")) {
    prompt.UserLabel = TranslateNoop("Storage account name");
    prompt.PasswordLabel = TranslateNoop("Access Key");
  }
  prompt.Certificate = sharePoint;
  // Three cases: refused credentials, a target that asks although none were tried, and a first
  // login, which shows no message.
  if (triedCredentials)
    prompt.Message = FormatPlaceholders1(
        Translate("{0} did not accept the user name or password. Type them again."), pURL.Host);
  else if (pIgnoreStoredValues)
    prompt.Message =
        FormatPlaceholders1(Translate("{0} asks for a user name and password."), pURL.Host);
  prompt.UserName = known ? found.Username : pURL.Username;
  // A password the target has just refused is not offered again.
  prompt.Password = known ? found.Password : pURL.Password;
  // A stored password that differs from the refused one is still offered: after "a" was refused, a
  // stored "b" appears in the prompt, a stored "a" does not.
  if (triedCredentials && prompt.Password == refusedPassword)
    prompt.Password.clear();
  // The callback edits prompt in place; false means cancelled and leaves the store untouched.
  if (!fOptions.Prompt(prompt))
    throw EOSError(Translate("The sign-in was cancelled."), cCancelledCode);
  pURL.Username = prompt.UserName;
  // For a directory sign-in the typed password is ignored in favour of the fixed one.
  pURL.Password = StartsWith(prompt.UserName, "auth:MSAL") ? std::string(cDirectoryPassword) : prompt.Password;
  // Kept for this run until the target accepts it; saved only then.
  if (!pURL.Username.empty())
    Store()->KeepUntilTested(pURL, prompt.Persist);
}

// To be called after a login worked, with the same URL, so that the store can settle what
// KeepUntilTested left open.
void TUserLoginHelper::CredentialsAccepted(const TURL& pURL) {
  const TCredentialStoreResult result = Store()->Accepted(pURL);
  if (result.Keeping == TCredentialKeeping::ckThisRunOnly)
    DebugLog(result.Problem);
}

void TUserLoginHelper::CredentialsRefused(const TURL& pURL) {
  Store()->Refused(pURL);
}

void RegisterUserLoginHelper(TVellGlobalContainer& pContainer, std::vector<std::string> pArguments,
                             std::function<bool(TLoginPrompt& pPrompt)> pPrompt) {
  // The settings are read inside the factory, when the helper is built and not at registration. As
  // a singleton, all users share one migration and one password warning.
  pContainer.RegisterType<IUserLoginHelper>()
      .DelegateTo([arguments = std::move(pArguments), prompt = std::move(pPrompt)]() -> std::shared_ptr<IUserLoginHelper> {
        TUserLoginHelper::TOptions options;
        options.Arguments = arguments;
        options.Prompt = prompt;
        try {
          options.SavedLogins = TVELLDiskSpaceGlobalOptions::Instance().GetUserLogins();
        } catch (const EInvalidOperation&) {
          // No settings object: nothing to move.
        }
        return std::make_shared<TUserLoginHelper>(std::move(options));
      })
      .AsSingleton();
}

} // namespace norvane
