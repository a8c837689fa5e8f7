// TUserLoginHelper: the sign-in side of the credentials of remote targets
// (SharePoint sites, blob containers, shares): what the URL carries, the
// command line (USERNAME, PASSWORD_FD, the deprecated PASSWORD), the
// credential store (settings/CredentialStore.h: the secret service, or this
// run's memory), and the prompt. A target is its (protocol, host, port),
// matched exactly: never across protocols or ports, and no wildcard host.
// What the prompt takes is kept for the run until the target accepts it,
// and saved (when the user asked) only then.
//
// Older versions kept passwords in the settings' UserLogins (keys: user +
// tab + protocol + tab + host → password, and "%VELL_DEFAULT_LOGON_USER%" +
// tab + protocol + tab + host → user + tab + password); they are moved into
// the credential store once and taken out of the settings. Keys with the
// wildcard host "*" are left where they are and never used.
#pragma once

#include "concurrency/GenericsDictionary.h"
#include "platform/SecretStore.h"
#include "settings/CredentialStore.h"
#include "sources/RemoteStorage.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norvane {

/// What the prompt shows and what the user answered.
struct TLoginPrompt {
  std::string Caption;       ///< "Login to: {host}".
  std::string UserLabel;     ///< "Username", "Access Key", "Storage account name", ...
  std::string PasswordLabel; ///< "Password", "Secret Access Key", "Access Key".
  bool Certificate = false;  ///< The SharePoint prompt (certificates, directory sign-in).
  /// Why the user is asked again (the values tried were refused); empty on
  /// a first sign-in.
  std::string Message;
  std::string UserName;
  std::string Password;
  bool Persist = true;
};

class TUserLoginHelper : public IUserLoginHelper {
public:
  /// The password of directory sign-in accounts, which have none of ours.
  static constexpr std::string_view cDirectoryPassword = "\x01directory";
  static constexpr std::string_view cDefaultUserKey = "%VELL_DEFAULT_LOGON_USER%";

  struct TOptions {
    /// Where credentials are kept; null: TCredentialStore::Instance() at
    /// each use (the process's store, whichever it is then).
    std::shared_ptr<TCredentialStore> Store;
    /// The settings' UserLogins of older versions, emptied of what was
    /// moved into the store; null: none.
    std::shared_ptr<ISimpleDictionary<std::string, std::string>> SavedLogins;
    /// The program's arguments (USERNAME, PASSWORD_FD, the deprecated PASSWORD).
    std::vector<std::string> Arguments;
    /// Asks the user; false when cancelled. Empty: no user interface.
    std::function<bool(TLoginPrompt& pPrompt)> Prompt;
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
  /// required." without a user name. A secret service that cannot take a
  /// saved login keeps it for this run (logged).
  void StoreCredentials(const TURL& pURL, bool pPermanent) override;
  /// What the prompt took is saved as the user chose, once accepted.
  void CredentialsAccepted(const TURL& pURL) override;
  void CredentialsRefused(const TURL& pURL) override;
  /// Fills the URL's credentials from the store; false when it does not
  /// know the target.
  bool TryGetPasswordAndUser(TURL& pURL);
  /// Moves the older versions' passwords from the settings into the store
  /// (at construction; again after the settings were read anew).
  void MigrateSavedLogins();

  static std::string UserKey(std::string_view pUser, std::string_view pProtocol, std::string_view pHost);

private:
  std::shared_ptr<TCredentialStore> Store() const;
  void ApplyCommandLine(TURL& pURL);

  TOptions fOptions;
  std::mutex fLock;
  bool fWarnedPasswordSwitch = false; // Guarded by fLock.
};

class TVellGlobalContainer;

/// Registers one TUserLoginHelper as the container's unnamed
/// "IUserLoginHelper", made at first use with the settings' UserLogins (for
/// the move of older passwords), the process's credential store, pArguments
/// and pPrompt (empty in the no-user-interface mode).
void RegisterUserLoginHelper(TVellGlobalContainer& pContainer, std::vector<std::string> pArguments,
                             std::function<bool(TLoginPrompt& pPrompt)> pPrompt);

} // namespace norvane
