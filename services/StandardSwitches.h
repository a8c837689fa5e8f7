// The switches every run understands (SETADMINFLAG, SHORTDATEFORMAT, USERNAME
// with PASSWORD, PASSWORD_FD or ENCRYPTEDPASSWORD), the ignorable switches,
// and the binding of "/<property> <value>" switches to settings properties
// through an install point that the settings component fills.
#pragma once

#include "services/CommandLineParser.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// Deciphers the passwords given with ENCRYPTEDPASSWORD (registered in the
/// global container by the interop utilities).
class ICryptProvider {
public:
  virtual ~ICryptProvider() = default;
  virtual std::string Encrypt(std::string_view pPlainText, std::string_view pPassphrase) = 0;
  /// Raises on a cipher text it cannot open.
  virtual std::string Decrypt(std::string_view pCipherText, std::string_view pPassphrase) = 0;
};

/// The passphrase that older ENCRYPTEDPASSWORD values were made with, until
/// the settings supply the configured one (SetStandardSwitchHooks). New values
/// should be made with ProtectSettingValue ("nv1:" form), which needs no
/// passphrase at all.
inline constexpr std::string_view cDefaultEncryptedPasswordPassphrase =
    "N0rvane-CmdLine-Passphrase-v1.0!";

/// What the run supplies to the standard switches; an empty member keeps
/// the default.
struct TStandardSwitchHooks {
  /// Takes the run-as account; must wipe pPassword. Default: TUser::SupplyUser.
  std::function<void(std::string_view pUserName, std::string& pPassword)> SupplyUser;
  /// Asks the application to end without showing the main window. Default:
  /// TApplicationHelper::TerminateSecure.
  std::function<void()> EndRun;
  /// The passphrase of ENCRYPTEDPASSWORD values (a setting). Default:
  /// cDefaultEncryptedPasswordPassphrase.
  std::function<std::string()> Passphrase;
};

/// The password of an /ENCRYPTEDPASSWORD value: the per-user "nv1:" form
/// opened with the user's key, an older value with the registered crypt
/// provider and the passphrase of the hooks. Raises ECritical when no
/// provider is registered for an older value, and the provider's error for a
/// value it cannot open.
std::string DecryptCommandLinePassword(const std::string& pEncrypted);

/// Replaces the hooks. Main thread (start-up, tests).
void SetStandardSwitchHooks(TStandardSwitchHooks pHooks);

/// Makes the standard registrations on pParser: SETADMINFLAG, SHORTDATEFORMAT,
/// USERNAME, PASSWORD, ENCRYPTEDPASSWORD, PASSWORD_FD (tmInitialize, veYes,
/// parent, normal priority), then the ignorable INSTALLCERTIFICATE,
/// NOUTF8BOM, DEBUGMODE and DEBUGLOG. Commands read the other credential
/// switches from pParser's arguments. Main thread.
void RegisterStandardOptions(TVellCommandLineParser& pParser);

/// Installs RegisterStandardOptions as what the parser singleton registers
/// when it is created. Called by start-up and tests.
void RegisterStandardSwitches();

/// Reads a secret from a file descriptor to its end (a final line break
/// dropped). Raises ECommandLineParserCriticalException when it cannot read.
std::string ReadSecretFromDescriptor(int pFd);

/// Sets the run-as-administrator flag (0x2000) in the link flags of a shell
/// link file (".lnk", any case), replacing the file atomically; any other
/// extension is left alone. false when nothing was changed. Raises EOSError
/// on a file that cannot be read or written, EConvertError on a file that is
/// not a shell link.
bool SetShortcutRunAsAdministrator(const std::string& pPath);

// --- setting overrides -------------------------------------------------------

/// Result of setting a property from a text.
enum class TPropertySetResult : uint8_t { psrOk, psrUnknownProperty, psrInvalidValue };
inline std::string_view EnumTypeName(TPropertySetResult) {
  return "TPropertySetResult";
}
std::string_view EnumIdentifier(TPropertySetResult pValue);

/// The settings object as the command line sees it; the settings component
/// implements it and installs it with SetCommandLinePropertyTarget.
class ICommandLinePropertyTarget {
public:
  virtual ~ICommandLinePropertyTarget() = default;
  /// The published, writable properties.
  virtual std::vector<std::string> WritablePropertyNames() const = 0;
  virtual TPropertySetResult SetPropertyValue(std::string_view pName, std::string_view pValue) = 0;
  /// True when set; with pShowErrors a failure is reported to the user.
  virtual bool TrySetPropertyValue(std::string_view pName, std::string_view pValue,
                                   bool pShowErrors) = 0;
};

/// Installs the settings (null: none). Thread-safe.
void SetCommandLinePropertyTarget(std::shared_ptr<ICommandLinePropertyTarget> pTarget);

/// Registers, on pParser, a low-priority switch for every writable property
/// of pTarget that is not ignorable (tmCreate, veYes, parent) whose command
/// sets the property; an unknown property raises EUnknownValueException
/// "The given property "<name>" does not exist", a bad value "Unable to
/// convert "<value>" to a valid value of for "<name>".".
void RegisterGlobalOptionsProperties(TVellCommandLineParser& pParser,
                                     const std::shared_ptr<ICommandLinePropertyTarget>& pTarget);

/// Applies one "/<property> [value]" override to the installed target and
/// returns how many arguments it consumed: 0 for a text without "/", for a
/// path ("/home/u/x") and on failure (the requested exit code is then 1);
/// "/VELL_..." is consumed (with its value) and not applied; otherwise 2 when
/// the value was set, 1 when the property was set to "True".
int TryApplyCommandLineOptionToGlobalOptions(std::string_view pParam, std::string_view pParamValue);
/// The same with arguments pParamNumber and pParamNumber + 1 of pArguments
/// (index 0: the program path).
int TryApplyCommandLineOptionToGlobalOptions(size_t pParamNumber,
                                             const std::vector<std::string>& pArguments);

} // namespace norvane
