// The standard switches and the setting overrides.
#include "services/StandardSwitches.h"

#include "foundation/DateUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/IOFiles.h"
#include "foundation/PathUtils.h"
#include "foundation/SecurityUser.h"
#include "foundation/StringUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/FileSystem.h"
#include "platform/Locale.h"
#include "services/ApplicationHelper.h"
#include "services/GlobalContainer.h"
#include "services/MessageManager.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <sodium.h>
#include <unistd.h>

namespace norvane {

namespace {

// Guards gHooks. Hooks() takes a copy under it, so no hook is called while it is held.
std::mutex gHooksLock;
TStandardSwitchHooks gHooks; // Guarded by gHooksLock.

// Returns a copy so that the lock is released before a hook runs. std::mutex is not recursive, so
// a hook that called SetStandardSwitchHooks under the lock would block itself.
TStandardSwitchHooks Hooks() {
  std::lock_guard lock(gHooksLock);
  return gHooks;
}

std::mutex gTargetLock;
std::shared_ptr<ICommandLinePropertyTarget> gTarget; // Guarded by gTargetLock.

// Hands out a shared reference, so the target stays alive for its caller even if
// SetCommandLinePropertyTarget installs another one meanwhile.
std::shared_ptr<ICommandLinePropertyTarget> Target() {
  std::lock_guard lock(gTargetLock);
  return gTarget;
}

// Overwrites the characters before dropping them. clear() alone only sets the length to zero and
// leaves the text in the buffer, and sodium_memzero is not optimised away as a plain memset may
// be.
void Wipe(std::string& pText) {
  if (!pText.empty())
    sodium_memzero(pText.data(), pText.size());
  pText.clear();
}

using ECritical = ECommandLineParserCriticalException;

// Passes the account to the hook if one is set, otherwise to TUser. The password is wiped
// afterwards whatever the receiver did with it, so the caller's string is empty on return.
void SupplyUser(std::string_view pUserName, std::string& pPassword) {
  auto hooks = Hooks();
  if (hooks.SupplyUser)
    hooks.SupplyUser(pUserName, pPassword);
  else
    TUser::SupplyUser(pUserName, pPassword);
  Wipe(pPassword);
}

std::string Passphrase() {
  auto hooks = Hooks();
  return hooks.Passphrase ? hooks.Passphrase() : std::string(cDefaultEncryptedPasswordPassphrase);
}

// Drops element 0, the program path, so that it is not searched for switches. The result is a
// copy, which lets UserNameCommand wipe it without changing the parser.
std::vector<std::string> ArgumentsOf(const TVellCommandLineParser& pParser) {
  std::vector<std::string> arguments = pParser.Params();
  if (!arguments.empty())
    arguments.erase(arguments.begin());
  return arguments;
}

} // namespace

std::string DecryptCommandLinePassword(const std::string& pEncrypted) {
  // The per-user libsodium form needs no passphrase in the program.
  if (pEncrypted.starts_with("nv1:"))
    return UnprotectSettingValue(pEncrypted, 0).Value;
  std::shared_ptr<ICryptProvider> provider;
  // Only a failed lookup of the provider is turned into the critical exception. Decrypt runs after
  // this block, so its own errors reach the caller unchanged.
  try {
    provider = TVellGlobalContainer::Global().Resolve<ICryptProvider>();
  } catch (const EContainerException& e) {
    TCommonMessageManager::WriteDebug(e);
    throw ECritical("Command line parameter /ENCRYPTEDPASSWORD was given but no Crypt Provider "
                    "registered.");
  }
  // Fetched only once the provider is known to exist, so the failure path above has no passphrase
  // to clear.
  std::string passphrase = Passphrase();
  std::string password = provider->Decrypt(pEncrypted, passphrase);
  Wipe(passphrase);
  return password;
}

namespace {

// Does the work for all the credential switches: it looks up the password source itself among the
// arguments, whatever their order, and supplies user and password together.
void UserNameCommand(const TVellCommandLineParser& pParser,
                     const std::shared_ptr<ICommandLineItem>& pItem) {
  if (pItem->Value().empty())
    throw ECritical("You must not pass an empty string as value of /USERNAME parameter.");
  std::vector<std::string> arguments = ArgumentsOf(pParser);
  std::string password = TVellCommandLineParser::FindPathAfterSwitch("PASSWORD", arguments);
  std::string encrypted =
      TVellCommandLineParser::FindPathAfterSwitch("ENCRYPTEDPASSWORD", arguments);
  std::string fdText = TVellCommandLineParser::FindPathAfterSwitch("PASSWORD_FD", arguments);
  // Counts the sources that have a value; an empty value counts as not given. /PASSWORD with
  // /ENCRYPTEDPASSWORD is tested first to get its own message. /PASSWORD with /PASSWORD_FD gives 2
  // and ends in the second message.
  int given = !password.empty() + !encrypted.empty() + !fdText.empty();
  if (!encrypted.empty() && !password.empty())
    throw ECritical("You must not call command line parameter /ENCRYPTEDPASSWORD in combination "
                    "with /PASSWORD");
  if (given > 1)
    throw ECritical("You must not call command line parameter /PASSWORD_FD in combination with "
                    "/PASSWORD or /ENCRYPTEDPASSWORD");
  if (!encrypted.empty()) {
    password = DecryptCommandLinePassword(encrypted);
  } else if (!fdText.empty()) {
    int fd = -1;
    // The whole text must be a number: "3" gives 3, "3x" stops before the "x" and is refused, "-1"
    // parses but fails the range test, and a number too large for int sets ec.
    auto [end, ec] = std::from_chars(fdText.data(), fdText.data() + fdText.size(), fd);
    if (ec != std::errc() || end != fdText.data() + fdText.size() || fd < 0)
      throw ECritical("The value of /PASSWORD_FD must be the number of an open file descriptor.");
    password = ReadSecretFromDescriptor(fd);
  }
  // Without any of the three password switches the password is empty here and the user is still
  // supplied. SupplyUser leaves the string wiped.
  SupplyUser(pItem->Value(), password);
  for (auto& argument : arguments)
    Wipe(argument);
}

// Shared by the three password switches. It only checks that /USERNAME has a value and uses no
// password, because UserNameCommand reads those values itself.
void NeedsUserNameCommand(const TVellCommandLineParser& pParser,
                          const std::shared_ptr<ICommandLineItem>& pItem) {
  if (TVellCommandLineParser::FindPathAfterSwitch("USERNAME", ArgumentsOf(pParser)).empty())
    throw ECritical("You must not call command line parameter /" + pItem->Parameter() +
                    " without defining a user name via /USERNAME parameter before");
}

void ShortDateFormatCommand(const std::shared_ptr<ICommandLineItem>& pItem) {
  // Starts from a copy of the current settings, so that fields other than the date format and
  // separator keep their values.
  TFormatSettings settings = *GetFormatSettings();
  settings.ShortDateFormat = TDateUtils::IsoFormatToNativeFormat(pItem->Value());
  // The first character that is not a word character ("\W") separates.
  for (char c : pItem->Value()) {
    // std::isalnum is undefined for negative values, hence the unsigned byte. Bytes from 0x80 up
    // belong to multi-byte UTF-8 characters and are passed over. "yyyy-MM-dd" sets "-", while
    // "yyyyMMdd" has no match and keeps the current separator.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 && !std::isalnum(byte) && c != '_') {
      settings.DateSeparator = std::string(1, c);
      break;
    }
  }
  SetFormatSettings(settings);
}

// Setting the flag is a run of its own: the application is asked to end afterwards, also when the
// handler has dealt with an error. Only an exception the handler declines is rethrown, and then
// the end is not requested here.
void SetAdminFlagCommand(const std::shared_ptr<ICommandLineItem>& pItem) {
  try {
    SetShortcutRunAsAdministrator(pItem->Value());
  } catch (Exception& e) {
    if (!TExceptionHandler::DefaultExceptionHandler(e, {}, TMessageLevel::mlError))
      throw;
  }
  auto hooks = Hooks();
  if (hooks.EndRun)
    hooks.EndRun();
  else
    TApplicationHelper::TerminateSecure();
}

} // namespace

void SetStandardSwitchHooks(TStandardSwitchHooks pHooks) {
  std::lock_guard lock(gHooksLock);
  gHooks = std::move(pHooks);
}

// Reads blocks of up to 256 bytes until read returns 0, so a pipe must be closed by its writer
// before this returns. The descriptor itself is not closed here.
std::string ReadSecretFromDescriptor(int pFd) {
  std::string secret;
  std::array<char, 256> buffer;
  for (;;) {
    ssize_t got = ::read(pFd, buffer.data(), buffer.size());
    // A signal interrupted the call before any data arrived, so the read is simply repeated.
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      // errno is saved first because the calls that follow may change it before the message is
      // built.
      int error = errno;
      Wipe(secret);
      sodium_memzero(buffer.data(), buffer.size());
      throw ECritical(fmt::format("The password could not be read from file descriptor {}: {}", pFd,
                                  std::strerror(error)));
    }
    if (got == 0)
      break;
    secret.append(buffer.data(), static_cast<size_t>(got));
  }
  sodium_memzero(buffer.data(), buffer.size());
  // Takes off one line break at most, LF before CR: "abc\r\n" gives "abc", but "abc\n\n" gives
  // "abc\n". Other white space is kept as part of the secret.
  if (secret.ends_with('\n'))
    secret.pop_back();
  if (secret.ends_with('\r'))
    secret.pop_back();
  return secret;
}

bool SetShortcutRunAsAdministrator(const std::string& pPath) {
  if (!SameText(TPath::ExtractFileExtension(pPath), ".lnk"))
    return false;
  std::vector<uint8_t> bytes = ReadAllBytes(pPath);
  static constexpr uint8_t cLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  // The length is tested first, so the indexed reads, the 16-byte comparison at offset 4 and the
  // write to bytes[21] below stay inside the buffer.
  if (bytes.size() < 0x4C || bytes[0] != 0x4C || bytes[1] || bytes[2] || bytes[3] ||
      std::memcmp(bytes.data() + 4, cLinkClsid, sizeof cLinkClsid) != 0)
    throw EConvertError("The file \"" + pPath + "\" is not a shell link.");
  // Link flags: little-endian at offset 20; 0x2000 is "run as administrator".
  bytes[21] |= 0x20;
  // The length is passed explicitly because the content is binary and contains zero bytes.
  TLastError error = ReplaceFileAtomically(
      pPath, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (error.Code != 0)
    throw EOSError("The shortcut \"" + pPath + "\" could not be written.", error.Code);
  return true;
}

void RegisterStandardOptions(TVellCommandLineParser& pParser) {
  // These commands run at the initialize moment, whereas the property switches of
  // RegisterGlobalOptionsProperties run at tmCreate.
  const TTimeMoments initialize{TTimeMoment::tmInitialize};
  // The credential commands keep this plain pointer, so the parser must stay at the same address
  // for as long as they can be called.
  TVellCommandLineParser* parser = &pParser; // The parser owns the commands.
  pParser.RegisterCmdLineSwitch("SETADMINFLAG", SetAdminFlagCommand, initialize,
                                TValueExpected::veYes);
  pParser.RegisterCmdLineSwitch("SHORTDATEFORMAT", ShortDateFormatCommand, initialize,
                                TValueExpected::veYes);
  pParser.RegisterCmdLineSwitch(
      "USERNAME", [parser](const auto& pItem) { UserNameCommand(*parser, pItem); }, initialize,
      TValueExpected::veYes);
  pParser.RegisterCmdLineSwitch(
      std::vector<std::string>{"PASSWORD", "ENCRYPTEDPASSWORD", "PASSWORD_FD"},
      [parser](const auto& pItem) { NeedsUserNameCommand(*parser, pItem); }, initialize,
      TValueExpected::veYes);
  pParser.RegisterParametersToIgnore({"/INSTALLCERTIFICATE"}, false);
  pParser.RegisterParametersToIgnore({"/NOUTF8BOM"}, false);
  // Their value is the debug log's place (TDebug takes it), not a folder.
  pParser.RegisterParametersToIgnore({"/DEBUGMODE", "/DEBUGLOG"}, true);
}

void RegisterStandardSwitches() {
  TVellCommandLineParser::SetStandardOptionsRegistrar(RegisterStandardOptions);
}

// --- setting overrides -------------------------------------------------------

std::string_view EnumIdentifier(TPropertySetResult pValue) {
  // There is no default branch; a value outside the enumeration falls through to the exception
  // below.
  switch (pValue) {
  case TPropertySetResult::psrOk:
    return "psrOk";
  case TPropertySetResult::psrUnknownProperty:
    return "psrUnknownProperty";
  case TPropertySetResult::psrInvalidValue:
    return "psrInvalidValue";
  }
  throw EUnknownEnumException(UnknownEnum(pValue));
}

void SetCommandLinePropertyTarget(std::shared_ptr<ICommandLinePropertyTarget> pTarget) {
  std::lock_guard lock(gTargetLock);
  gTarget = std::move(pTarget);
}

// pTarget must not be null, since its property names are read at once.
void RegisterGlobalOptionsProperties(TVellCommandLineParser& pParser,
                                     const std::shared_ptr<ICommandLinePropertyTarget>& pTarget) {
  // The commands hold only a weak reference, so the parser does not keep the settings alive. If
  // the target is gone when a command runs, it reports the property as not existing.
  std::weak_ptr<ICommandLinePropertyTarget> weak = pTarget;
  for (const std::string& name : pTarget->WritablePropertyNames()) {
    // A name the parser already ignores stays ignored and gets no command. Ignorable switches must
    // therefore be registered before this call.
    if (pParser.IsIgnorable(name))
      continue;
    pParser.RegisterCmdLineSwitch(
        name,
        [weak, name](const std::shared_ptr<ICommandLineItem>& pItem) {
          auto target = weak.lock();
          TPropertySetResult result = target ? target->SetPropertyValue(name, pItem->Value())
                                             : TPropertySetResult::psrUnknownProperty;
          if (result == TPropertySetResult::psrUnknownProperty)
            throw EUnknownValueException("The given property \"" + name + "\" does not exist");
          if (result == TPropertySetResult::psrInvalidValue)
            throw EUnknownValueException("Unable to convert \"" + pItem->Value() +
                                         "\" to a valid value of for \"" + name + "\".");
        },
        TTimeMoments{TTimeMoment::tmCreate}, TValueExpected::veYes, true, {}, true);
  }
}

int TryApplyCommandLineOptionToGlobalOptions(std::string_view pParam,
                                             std::string_view pParamValue) {
  if (!pParam.starts_with('/'))
    return 0;
  // Tested before the target is fetched, so these arguments are consumed even when no settings are
  // installed. The prefix is matched with its exact case.
  if (pParam.starts_with("/VELL_"))
    return TVellCommandLineParser::IsValue(pParamValue) ? 2 : 1;
  std::string_view name = pParam;
  // Removes every leading slash, so "//Name" is looked up as "Name".
  while (name.starts_with('/'))
    name.remove_prefix(1);
  auto target = Target();
  if (!target)
    return 0;
  // "/home/u/x" is a path, not an override: only a property's name is a switch.
  std::vector<std::string> names = target->WritablePropertyNames();
  if (std::none_of(names.begin(), names.end(),
                   [&](const std::string& pName) { return SameText(pName, name); }))
    return 0;
  // This attempt reports no error because a second one follows. If the value does not fit, the
  // property is tried as a plain flag set to "True", and a result of 1 leaves the following
  // argument for the caller to handle.
  if (TVellCommandLineParser::IsValue(pParamValue) &&
      target->TrySetPropertyValue(name, pParamValue, false))
    return 2;
  if (target->TrySetPropertyValue(name, "True", true))
    return 1;
  // Reached only for a known property that accepted neither the value nor "True". An unknown name
  // returned earlier and leaves the exit code alone.
  TVellCommandLineParser::SetRequestedExitCode(1);
  return 0;
}

int TryApplyCommandLineOptionToGlobalOptions(size_t pParamNumber,
                                             const std::vector<std::string>& pArguments) {
  // An index past the end leaves its view empty. An empty parameter has no leading "/" and gives
  // 0. The views refer to pArguments and are used only during this call.
  std::string_view param, value;
  if (pParamNumber < pArguments.size())
    param = pArguments[pParamNumber];
  if (pParamNumber + 1 < pArguments.size())
    value = pArguments[pParamNumber + 1];
  return TryApplyCommandLineOptionToGlobalOptions(param, value);
}

} // namespace norvane
