#include "sources/SharePointLogins.h"

#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "services/CommandLineParser.h"
#include "services/StandardSwitches.h"
#include "sources/filesystem/HierarchicalEnumerator.h"

#include <fmt/format.h>

#include <cstdio>

namespace norvane {
namespace {

constexpr char cTab = '\t';

std::string DefaultKey(std::string_view pProtocol, std::string_view pHost) {
  return TUserLoginHelper::UserKey(TUserLoginHelper::cDefaultUserKey, pProtocol, pHost);
}

bool StartsWith(std::string_view pText, std::string_view pPrefix) { return pText.rfind(pPrefix, 0) == 0; }

bool SameAscii(std::string_view pA, std::string_view pB) {
  if (pA.size() != pB.size())
    return false;
  for (size_t i = 0; i < pA.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(pA[i])) != std::tolower(static_cast<unsigned char>(pB[i])))
      return false;
  return true;
}

} // namespace

TUserLoginHelper::TUserLoginHelper(TOptions pOptions) : fOptions(std::move(pOptions)) {
  if (!fOptions.ReadDescriptor)
    fOptions.ReadDescriptor = [](int pFd) { return ReadSecretFromDescriptor(pFd); };
}

std::string TUserLoginHelper::UserKey(std::string_view pUser, std::string_view pProtocol, std::string_view pHost) {
  std::string key(pUser);
  key += cTab;
  key += pProtocol;
  key += cTab;
  key += pHost;
  return key;
}

std::map<std::string, std::string> TUserLoginHelper::SavedEntries() {
  std::map<std::string, std::string> entries;
  if (!fOptions.SavedLogins)
    return entries;
  auto enumerator = fOptions.SavedLogins->GetEnumerator();
  while (enumerator->MoveNext()) {
    const auto pair = enumerator->GetCurrent();
    entries[pair.Key] = pair.Value;
  }
  return entries;
}

std::optional<std::string> TUserLoginHelper::SecretOf(const std::string& pKey, const std::string& pValue,
                                                      const std::string& pUser, const TURL& pURL) {
  const std::string host = pKey.substr(pKey.rfind(cTab) + 1);
  const TSecretKey secretKey{pURL.Protocol, host, pUser};
  if (pValue == cInSecretStore) {
    if (!fOptions.Secrets)
      return std::nullopt;
    try {
      return fOptions.Secrets->LookupSecret(secretKey);
    } catch (const ESecretStoreUnavailable& error) {
      DebugLog(fmt::format("Saved password for {} unavailable: {}", host, error.what()));
      return std::nullopt;
    }
  }
  // A password saved in clear by an older version: moved into the secret
  // store once; kept where it is when the store cannot take it.
  if (fOptions.Secrets && fOptions.SavedLogins) {
    try {
      fOptions.Secrets->StoreSecret(secretKey, fmt::format("Norvane: {} on {} ({})", pUser, host, pURL.Protocol),
                                    pValue);
      fOptions.SavedLogins->AddOrSetValue(pKey, std::string(cInSecretStore));
    } catch (const ESecretStoreUnavailable& error) {
      DebugLog(fmt::format("The saved password for {} stays in the settings: {}", host, error.what()));
    }
  }
  return pValue;
}

bool TUserLoginHelper::Lookup(const std::map<std::string, std::string>& pEntries, bool pSaved, TURL& pURL) {
  std::vector<std::string> hosts = {pURL.Host};
  if (fOptions.AllowWildcardHosts && pURL.Host != "*")
    hosts.push_back("*");
  for (const std::string& host : hosts) {
    std::string user = pURL.Username;
    if (user.empty()) {
      auto found = pEntries.find(DefaultKey(pURL.Protocol, host));
      if (found == pEntries.end())
        continue;
      const size_t tab = found->second.find(cTab);
      user = found->second.substr(0, tab);
      if (tab != std::string::npos && pSaved) {
        // The older default-user form held the password after a tab.
        const std::string userKey = UserKey(user, pURL.Protocol, host);
        if (auto secret = SecretOf(userKey, found->second.substr(tab + 1), user, pURL)) {
          if (fOptions.SavedLogins && fOptions.SavedLogins->ContainsKey(userKey) == false)
            fOptions.SavedLogins->AddOrSetValue(userKey, std::string(cInSecretStore));
          if (fOptions.SavedLogins)
            fOptions.SavedLogins->AddOrSetValue(found->first, user);
          pURL.Username = user;
          pURL.Password = *secret;
          return true;
        }
        continue;
      }
    }
    const std::string userKey = UserKey(user, pURL.Protocol, host);
    auto found = pEntries.find(userKey);
    if (found == pEntries.end())
      continue;
    std::optional<std::string> password = pSaved ? SecretOf(userKey, found->second, user, pURL) : found->second;
    if (!password)
      continue;
    pURL.Username = user;
    pURL.Password = StartsWith(user, "auth:MSAL") ? std::string(cDirectoryPassword) : *password;
    return true;
  }
  return false;
}

bool TUserLoginHelper::TryGetPasswordAndUser(TURL& pURL, bool pSaved) {
  if (pSaved)
    return Lookup(SavedEntries(), true, pURL);
  std::map<std::string, std::string> temporary;
  {
    std::lock_guard lock(fLock);
    temporary = fTemporary;
  }
  return Lookup(temporary, false, pURL);
}

TStoredLoginKind TUserLoginHelper::FindStoredLogin(const TURL& pURL) {
  const std::string key = pURL.Username.empty() ? DefaultKey(pURL.Protocol, pURL.Host)
                                                : UserKey(pURL.Username, pURL.Protocol, pURL.Host);
  if (fOptions.SavedLogins && fOptions.SavedLogins->ContainsKey(key))
    return TStoredLoginKind::Saved;
  std::lock_guard lock(fLock);
  return fTemporary.count(key) ? TStoredLoginKind::Temporary : TStoredLoginKind::None;
}

void TUserLoginHelper::StoreCredentials(const TURL& pURL, bool pPersistent) {
  if (pURL.Username.empty())
    throw EArgumentException("To store credentials, a username is required.");
  const std::string userKey = UserKey(pURL.Username, pURL.Protocol, pURL.Host);
  const std::string defaultKey = DefaultKey(pURL.Protocol, pURL.Host);
  if (pPersistent) {
    if (!fOptions.Secrets || !fOptions.SavedLogins)
      throw ESecretStoreUnavailable("There is no place to save the password.");
    fOptions.Secrets->StoreSecret({pURL.Protocol, pURL.Host, pURL.Username},
                                  fmt::format("Norvane: {} on {} ({})", pURL.Username, pURL.Host, pURL.Protocol),
                                  pURL.Password);
    fOptions.SavedLogins->AddOrSetValue(userKey, std::string(cInSecretStore));
    fOptions.SavedLogins->AddOrSetValue(defaultKey, pURL.Username);
    std::lock_guard lock(fLock);
    fTemporary.erase(userKey);
    fTemporary.erase(defaultKey);
    return;
  }
  std::lock_guard lock(fLock);
  fTemporary[userKey] = pURL.Password;
  fTemporary[defaultKey] = pURL.Username;
}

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
      throw EOSError("The value of /PASSWORD_FD must be the number of an open file descriptor.", cNotAuthenticatedCode);
    }
    pURL.Password = fOptions.ReadDescriptor(fd);
    return;
  }
  const std::string password = TVellCommandLineParser::FindPathAfterSwitch("PASSWORD", arguments);
  if (password.empty())
    return;
  {
    std::lock_guard lock(fLock);
    if (!fWarnedPasswordSwitch) {
      fWarnedPasswordSwitch = true;
      // Any local user can read a password on the command line.
      const char* warning = "Warning: /PASSWORD is deprecated: other users can read it in the process list and "
                            "shell history. Use /PASSWORD_FD or the saved logins.\n";
      std::fputs(warning, stderr);
      DebugLog(warning);
    }
  }
  pURL.Password = password;
}

void TUserLoginHelper::Authenticate(TURL& pURL, bool pIgnoreStoredValues) {
  if (pURL.Host.empty())
    return;
  if (!pURL.Username.empty() && !pURL.Password.empty() && !pIgnoreStoredValues)
    return;
  if (pURL.Username.empty())
    pURL.Username = TVellCommandLineParser::FindPathAfterSwitch("USERNAME", fOptions.Arguments);
  if (StartsWith(pURL.Username, "certificate:") && !pIgnoreStoredValues && pURL.Password.empty() &&
      !TVellCommandLineParser::FindSwitch("PASSWORD", fOptions.Arguments) &&
      !TVellCommandLineParser::FindSwitch("PASSWORD_FD", fOptions.Arguments))
    return;
  if (StartsWith(pURL.Username, "auth:MSAL")) {
    if (!pIgnoreStoredValues)
      return;
    pURL.Username.clear();
  }
  ApplyCommandLine(pURL);
  if (!pURL.Username.empty() && !pURL.Password.empty() && !pIgnoreStoredValues)
    return;

  TURL found = pURL;
  const bool known = TryGetPasswordAndUser(found, false) || TryGetPasswordAndUser(found, true);
  if (known && !pIgnoreStoredValues) {
    pURL = found;
    return;
  }
  const bool sharePoint =
      TBaseHierarchicalEnumerator::GetPrefixFromUrl(pURL.AsUrl(TURLCompareOptions{})) == "sharepoint:";
  if (!fOptions.Prompt) {
    if (pIgnoreStoredValues || !sharePoint)
      throw EOSError(fmt::format("No credentials for {} and no one to ask.", pURL.Host), cNotAuthenticatedCode);
    // The directory sign-in may work without a window.
    pURL.Username = "auth:MSAL";
    pURL.Password = std::string(cDirectoryPassword);
    return;
  }
  TLoginPrompt prompt;
  prompt.Caption = fmt::format("Login to: {}", pURL.Host);
  prompt.UserLabel = sharePoint ? "Username or path to certificate" : "Username";
  prompt.PasswordLabel = "Password";
  if (SameAscii(pURL.Protocol, "s3")) {
    prompt.UserLabel = "Access Key";
    prompt.PasswordLabel = "Secret Access Key";
  } else if (SameAscii(pURL.Protocol, "azureblob")) {
    prompt.UserLabel = "Storage account name";
    prompt.PasswordLabel = "Access Key";
  }
  prompt.Certificate = sharePoint;
  prompt.UserName = known ? found.Username : pURL.Username;
  prompt.Password = known ? found.Password : pURL.Password;
  if (!fOptions.Prompt(prompt))
    throw EOSError("The sign-in was cancelled.", cCancelledCode);
  pURL.Username = prompt.UserName;
  pURL.Password = StartsWith(prompt.UserName, "auth:MSAL") ? std::string(cDirectoryPassword) : prompt.Password;
  StoreCredentials(pURL, prompt.Persist);
}

} // namespace norvane
