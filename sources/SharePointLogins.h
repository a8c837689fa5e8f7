// TUserLoginHelper: the user names and passwords of remote targets (SharePoint
// sites, blob containers, shares). A target is its (protocol, host) pair;
// credentials are matched on that pair exactly, never across protocols, and
// a wildcard host ("*") only when the helper was told to accept them.
//
// Secrets live only in the secret store (the desktop's secret service): the
// settings' UserLogins keep the keys and the default user of each target,
// never a password or a token. A password found there from an older version
// is moved to the secret store the first time it is read. Logins kept for
// the run only stay in memory.
//
// Keys (tab = character 9): user + tab + protocol + tab + host for one
// user's credentials, "%VELL_DEFAULT_LOGON_USER%" + tab + protocol + tab +
// host for the default user of the target (the one stored last).
#pragma once

#include "concurrency/GenericsDictionary.h"
#include "platform/SecretStore.h"
#include "sources/RemoteStorage.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace norvane {

/// What the prompt shows and what the user answered.
struct TLoginPrompt {
  std::string Caption;       ///< "Login to: {host}".
  std::string UserLabel;     ///< "Username", "Access Key", "Storage account name", ...
  std::string PasswordLabel; ///< "Password", "Secret Access Key", "Access Key".
  bool Certificate = false;  ///< The SharePoint prompt (certificates, directory sign-in).
  std::string UserName;
  std::string Password;
  bool Persist = true;
};

class TUserLoginHelper : public IUserLoginHelper {
public:
  /// The marker value of a key whose secret is in the secret store.
  static constexpr std::string_view cInSecretStore = "\x01secret-service";
  /// The password of directory sign-in accounts, which have none of ours.
  static constexpr std::string_view cDirectoryPassword = "\x01directory";
  static constexpr std::string_view cDefaultUserKey = "%VELL_DEFAULT_LOGON_USER%";

  struct TOptions {
    /// The settings' UserLogins; null: none.
    std::shared_ptr<ISimpleDictionary<std::string, std::string>> SavedLogins;
    /// Where saved secrets go.
    std::shared_ptr<ISecretStore> Secrets;
    /// The program's arguments (USERNAME, PASSWORD_FD, the deprecated PASSWORD).
    std::vector<std::string> Arguments;
    /// Asks the user; false when cancelled. Empty: no user interface.
    std::function<bool(TLoginPrompt& pPrompt)> Prompt;
    /// Accept saved keys whose host is "*" for targets of the same protocol.
    bool AllowWildcardHosts = false;
    /// Reads a password from a file descriptor (ReadSecretFromDescriptor).
    std::function<std::string(int pFd)> ReadDescriptor;
  };

  explicit TUserLoginHelper(TOptions pOptions);

  /// Completes pURL's credentials: those it has, the command line's, the
  /// run's logins, the saved logins; else asks. Raises EOSError 1223 when
  /// the user cancels and 1244 when no one can be asked (a SharePoint target
  /// then gets the directory sign-in, "auth:MSAL", on the first pass).
  void Authenticate(TURL& pURL, bool pIgnoreStoredValues) override;
  TStoredLoginKind FindStoredLogin(const TURL& pURL) override;
  /// Raises EArgumentException "To store credentials, a username is
  /// required." without a user name; ESecretStoreUnavailable when a saved
  /// password cannot be kept (nothing is saved then).
  void StoreCredentials(const TURL& pURL, bool pPersistent) override;
  /// Fills the URL's credentials from the run's logins (pSaved false) or
  /// the saved ones; false when none match.
  bool TryGetPasswordAndUser(TURL& pURL, bool pSaved);

  static std::string UserKey(std::string_view pUser, std::string_view pProtocol, std::string_view pHost);

private:
  /// The credentials of one dictionary of keys for (protocol, host).
  bool Lookup(const std::map<std::string, std::string>& pEntries, bool pSaved, TURL& pURL);
  std::optional<std::string> SecretOf(const std::string& pKey, const std::string& pValue, const std::string& pUser,
                                      const TURL& pURL);
  std::map<std::string, std::string> SavedEntries();
  void ApplyCommandLine(TURL& pURL);

  TOptions fOptions;
  std::mutex fLock;
  std::map<std::string, std::string> fTemporary; // Guarded by fLock.
  bool fWarnedPasswordSwitch = false;            // Guarded by fLock.
};

} // namespace norvane
