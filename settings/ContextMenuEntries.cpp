// Context-menu verbs, start as administrator, portable copy and the skip-UAC
// task: see ContextMenuEntries.h.
#include "settings/ContextMenuEntries.h"

#include "foundation/Exceptions.h"
#include "foundation/IODirectory.h"
#include "foundation/IOFiles.h"
#include "foundation/IOFilesCopy.h"
#include "foundation/ItemModelTypes.h"
#include "foundation/PathUtils.h"
#include "foundation/RegUtils.h"
#include "foundation/SecurityUser.h"
#include "foundation/StringUtils.h"
#include "foundation/SysUtils.h"
#include "foundation/SystemProcess.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/SystemInfo.h"
#include "services/ApplicationHelper.h"
#include "services/CommandLineParser.h"
#include "services/Localization.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

namespace {

constexpr std::string_view cClassesPrefix = "Software\\Classes\\";

bool ContainsNoCase(std::string_view pText, std::string_view pPart) {
  if (pPart.empty())
    return true;
  if (pText.size() < pPart.size())
    return false;
  for (size_t start = 0; start + pPart.size() <= pText.size(); ++start)
    if (SameText(pText.substr(start, pPart.size()), pPart))
      return true;
  return false;
}

std::string ReplaceAll(std::string pText, std::string_view pOld, std::string_view pNew) {
  if (pOld.empty())
    return pText;
  size_t position = 0;
  while ((position = pText.find(pOld, position)) != std::string::npos) {
    pText.replace(position, pOld.size(), pNew);
    position += pNew.size();
  }
  return pText;
}

std::string WithTrailingBackslash(std::string_view pPath) {
  std::string result(pPath);
  if (result.empty() || result.back() != '\\')
    result += '\\';
  return result;
}

std::string Quoted(std::string_view pText) {
  return "\"" + std::string(pText) + "\"";
}

/// One argument always in double quotes, so that a path with blanks stays
/// one argument: backslashes before a quote or the closing quote are
/// doubled and a quote is escaped, as the command-line splitter
/// (platform/Process.h) reads it back.
std::string QuotedArgument(std::string_view pArgument) {
  std::string result = "\"";
  size_t backslashes = 0;
  for (char c : pArgument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"')
      result.append(backslashes * 2 + 1, '\\');
    else
      result.append(backslashes, '\\');
    backslashes = 0;
    result += c;
  }
  result.append(backslashes * 2, '\\');
  result += '"';
  return result;
}

/// A registry location as the registry layer can reach it: below HKEY_USERS
/// only this user's classes exist, as "Software\Classes" of the user's hive.
struct TRegLocation {
  std::string Path;
  HKEY Root;
};

TRegLocation Resolve(std::string_view pPath, HKEY pRootKey) {
  if (pRootKey != HKEY_USERS)
    return {std::string(pPath), pRootKey};
  std::string_view path = pPath;
  if (!path.empty() && path.front() == '\\')
    path.remove_prefix(1);
  const size_t separator = path.find('\\');
  const std::string_view first = path.substr(0, separator);
  const std::optional<TSid> sid = GetCurrentUserSID();
  if (sid && SameText(first, sid->ToString() + "_Classes")) {
    std::string rest = separator == std::string_view::npos ? std::string()
                                                           : std::string(path.substr(separator + 1));
    return {std::string(cClassesPrefix) + rest, HKEY_CURRENT_USER};
  }
  throw ERegistryException(
      fmt::format("The registry key \"HKEY_USERS\\{}\" cannot be reached: only the classes of the "
                  "running user are kept here.",
                  path),
      ERROR_INVALID_HANDLE);
}

std::string CaptionWithoutDecoration(std::string_view pCaption) {
  std::string result = ReplaceAll(std::string(pCaption), "&", "");
  result = ReplaceAll(std::move(result), "_", " ");
  while (result.size() >= 3 && result.compare(result.size() - 3, 3, "...") == 0)
    result.erase(result.size() - 3);
  return result;
}

std::string AppliesToCondition(bool pWindows11ContextMenu) {
  std::vector<std::string> conditions = {
      "System.ParsingName:<>" + Quoted("::{645FF040-5081-101B-9F08-00AA002F954E}"),
      "System.ParsingName:<>" + Quoted("::{679f85cb-0220-4080-b29b-5540cc05aab6}"),
      "System.ParsingPath:~!" + Quoted("::{26EE0668-A00A-44D7-9371-BEB064C98683}"),
      "System.IsFolder:=System.StructuredQueryType.Boolean#True"};
  if (pWindows11ContextMenu)
    conditions.push_back("System.ItemType:<>" + Quoted("Directory"));
  std::string result;
  for (const std::string& condition : conditions) {
    if (!result.empty())
      result += " AND ";
    result += condition;
  }
  return result;
}

std::mutex gTaskDialogLock;
TTaskDialogHandler gTaskDialogHandler; // Guarded by gTaskDialogLock.

TTaskDialogHandler CurrentTaskDialogHandler() {
  std::lock_guard lock(gTaskDialogLock);
  return gTaskDialogHandler;
}

} // namespace

std::string_view EnumIdentifier(TContextMenuEntry pEntry) {
  switch (pEntry) {
  case TContextMenuEntry::None:
    return "None";
  case TContextMenuEntry::Main:
    return "Main";
  case TContextMenuEntry::FileSearch:
    return "FileSearch";
  }
  return {};
}

TContextMenuEnvironment TContextMenuEnvironment::Current(bool pWindows11ContextMenu) {
  TContextMenuEnvironment result;
  result.ProductTitle = TProcessState::ApplicationTitle();
  result.ExePath = TSystem::GetExecutingFile();
  result.Windows11ContextMenu = pWindows11ContextMenu;
  return result;
}

// ---------------------------------------------------------------------------
// The Explorer-command form

std::string TExplorerCommandFactory::EntryKeyPath(std::string_view pProductTitle,
                                                  const TContextMenuData& pEntry) {
  return fmt::format("Software\\VELL Software\\{}\\ExplorerCommands\\{}\\", pProductTitle,
                     pEntry.CommandName);
}

bool TExplorerCommandFactory::HasContextMenuEntry(std::string_view pProductTitle,
                                                  const TContextMenuData& pEntry, HKEY pRootKey) {
  if (pEntry.CommandName.empty())
    return false;
  return TRegUtils::GetKeyExists(EntryKeyPath(pProductTitle, pEntry), pRootKey);
}

void TExplorerCommandFactory::RegisterContextMenuEntry(bool pActive,
                                                       std::string_view pProductTitle,
                                                       std::string_view pExePath,
                                                       const TContextMenuData& pEntry,
                                                       HKEY pRootKey) {
  if (pEntry.CommandName.empty())
    throw EInvalidArgumentValue("The context-menu entry has no command name.");
  const std::string key = EntryKeyPath(pProductTitle, pEntry);
  if (!pActive) {
    TRegUtils::DeleteHive(key, pRootKey);
    return;
  }
  TRegUtils::SetKeyString(key, "Caption", pEntry.Caption, pRootKey);
  TRegUtils::SetKeyString(key, "CommandGUID", pEntry.CommandGUID, pRootKey);
  TRegUtils::SetKeyString(key, "CommandLineParams", pEntry.CommandLineParams, pRootKey);
  TRegUtils::SetKeyString(key, "SelectionType", pEntry.SelectionType, pRootKey);
  TRegUtils::SetKeyString(key, "Command", Quoted(pExePath) + " " + pEntry.CommandLineParams,
                          pRootKey);
}

// ---------------------------------------------------------------------------
// The classic form

std::vector<std::string> MainEntryKeys() {
  return {"Software\\Classes\\Folder\\shell\\", "Software\\Classes\\Directory\\Background\\shell\\"};
}

void SetExplorerContextMenuEntries(const TContextMenuEnvironment& pEnvironment, bool pActive,
                                   const std::vector<std::string>& pKeys,
                                   std::string_view pCommandline, std::string_view pCaption,
                                   uint8_t pFlags, std::string_view pSubKey, HKEY pRootKey) {
  const std::string caption =
      pCaption.empty() ? "&" + pEnvironment.ProductTitle : std::string(pCaption);
  const std::string subKey = WithTrailingBackslash(
      pSubKey.empty() ? CaptionWithoutDecoration(caption) : std::string(pSubKey));
  if (subKey == "\\")
    throw EInvalidArgumentValue("The context-menu entry has no key name.");

  for (const std::string& parentKey : pKeys) {
    const std::string parent = WithTrailingBackslash(parentKey);
    const TRegLocation entry = Resolve(parent + subKey, pRootKey);
    if (!pActive) {
      TRegUtils::DeleteHive(entry.Path, entry.Root);
      continue;
    }
    const bool background = ContainsNoCase(parent, "\\Background");
    std::string command = pCommandline.empty()
                              ? Quoted(pEnvironment.ExePath) + " " + Quoted("%1")
                              : std::string(pCommandline);
    if (background)
      command = ReplaceAll(std::move(command), "%1", "%W");

    TRegUtils::SetKeyString(entry.Path, "", caption, entry.Root);
    TRegUtils::SetKeyString(entry.Path + "command\\", "", command, entry.Root);
    if ((pFlags & cContextMenuFlagSingleSelection) != 0 && !background)
      TRegUtils::SetKeyString(entry.Path, "MultiSelectModel", "Single", entry.Root);
    if (ContainsNoCase(parent, "\\Folder\\"))
      TRegUtils::SetKeyString(entry.Path, "AppliesTo",
                              AppliesToCondition(pEnvironment.Windows11ContextMenu), entry.Root);
    try {
      TRegUtils::SetKeyString(entry.Path, "Icon", pEnvironment.ExePath + ",0", entry.Root);
    } catch (const ERegistryException& error) {
      // The entry works without its icon.
      WriteMessage(fmt::format("SetExplorerContextMenuEntries: the icon of \"{}\" was not "
                               "written: {}",
                               entry.Path, error.what()),
                   TMessageLevel::mlError);
    }
  }
}

void RegisterExplorerMenuItem(const TContextMenuEnvironment& pEnvironment, bool pActive,
                              const TContextMenuData& pEntry, uint8_t pFlags,
                              const TContextMenuKeyProvider& pKeyProvider, HKEY pRootKey) {
  TExplorerCommandFactory::RegisterContextMenuEntry(false, pEnvironment.ProductTitle,
                                                    pEnvironment.ExePath, pEntry,
                                                    HKEY_CURRENT_USER);
  const std::string command = Quoted(pEnvironment.ExePath) + " " + pEntry.CommandLineParams;
  const std::vector<std::string> keys = pKeyProvider ? pKeyProvider() : MainEntryKeys();
  SetExplorerContextMenuEntries(pEnvironment, false, keys, command, pEntry.Caption, pFlags,
                                pEntry.CommandName, pRootKey);
  if (!pActive)
    return;
  if (pEnvironment.Windows11ContextMenu)
    TExplorerCommandFactory::RegisterContextMenuEntry(true, pEnvironment.ProductTitle,
                                                      pEnvironment.ExePath, pEntry,
                                                      HKEY_CURRENT_USER);
  else if (!pEntry.Windows11Only)
    SetExplorerContextMenuEntries(pEnvironment, true, keys, command, pEntry.Caption, pFlags,
                                  pEntry.CommandName, pRootKey);
}

bool MenuItemRegistered(const TContextMenuEnvironment& pEnvironment,
                        const TContextMenuData& pEntry, std::string_view pLegacyRegkey,
                        HKEY pRootKey) {
  if (pEnvironment.Windows11ContextMenu)
    return TExplorerCommandFactory::HasContextMenuEntry(pEnvironment.ProductTitle, pEntry,
                                                        HKEY_CURRENT_USER);
  const TRegLocation entry =
      Resolve(WithTrailingBackslash(pLegacyRegkey) + pEntry.CommandName + "\\", pRootKey);
  return !TRegUtils::GetKeyString(entry.Path, entry.Root).empty();
}

TContextMenuEntries NormalizeContextMenuEntries(TContextMenuEntries pEntries, bool pIsSingleton) {
  if (pEntries.Empty() && pIsSingleton)
    return {TContextMenuEntry::Main, TContextMenuEntry::FileSearch};
  if (pEntries.Contains(TContextMenuEntry::None) &&
      (pEntries.Contains(TContextMenuEntry::Main) ||
       pEntries.Contains(TContextMenuEntry::FileSearch)))
    pEntries.Exclude(TContextMenuEntry::None);
  return pEntries;
}

std::string ContextMenuRegistryErrorText() {
  return "An error occurred while trying to write to the Windows Registry. The context menu "
         "entries could not be created.\n\nPlease check for access rights, or other limitations "
         "which may prevent the application from accessing the registry.";
}

TContextMenuEntries ApplyContextMenuEntries(const TContextMenuEnvironment& pEnvironment,
                                            TContextMenuEntries pEntries,
                                            TContextMenuEntries pStored, bool pForce,
                                            HKEY pRootKey) {
  const TContextMenuEntries entries = NormalizeContextMenuEntries(pEntries, true);
  if (entries == pStored && !pForce)
    return pStored;
  try {
    const std::vector<std::string> keys = MainEntryKeys();
    const std::string mainCaption = "&" + pEnvironment.ProductTitle;
    SetExplorerContextMenuEntries(pEnvironment, entries.Contains(TContextMenuEntry::Main), keys,
                                  Quoted(pEnvironment.ExePath) + " " + Quoted("%1"), mainCaption,
                                  0, "", pRootKey);
    const std::string searchCaption =
        pEnvironment.ProductTitle + " &" + TLocalization::TranslateText("File Search");
    const std::string searchCommand =
        Quoted(pEnvironment.ExePath) + " /SEARCH /TABS " +
        TPresenterIDHelper::ToKeyString(TKnownPresenters::BasicSearch) + " " + Quoted("%1");
    SetExplorerContextMenuEntries(pEnvironment, entries.Contains(TContextMenuEntry::FileSearch),
                                  keys, searchCommand, searchCaption, 0,
                                  pEnvironment.ProductTitle + "_fs", pRootKey);
    return entries;
  } catch (const ERegistryException& error) {
    WriteMessage(fmt::format("ApplyContextMenuEntriesToRegistry: {}", error.what()),
                 TMessageLevel::mlError);
    if (std::shared_ptr<IErrorDialog> dialog = GetErrorDialog())
      dialog->ShowError(error, ContextMenuRegistryErrorText(), false);
    return {TContextMenuEntry::None};
  }
}

void RegisterRemoveContextMenuSwitch(std::function<void()> pHandler) {
  TVellCommandLineParser::GetInstance()->RegisterCmdLineSwitch(
      "REMOVECONTEXTMENU",
      [handler = std::move(pHandler)](const std::shared_ptr<ICommandLineItem>&) {
        if (handler)
          handler();
      },
      TTimeMoments{TTimeMoment::tmInitialize}, TValueExpected::veNo, true, {}, false);
}

// ---------------------------------------------------------------------------
// Elevation

void SetTaskDialogHandler(TTaskDialogHandler pHandler) {
  std::lock_guard lock(gTaskDialogLock);
  gTaskDialogHandler = std::move(pHandler);
}

bool CheckStartAsAdmin(bool& pAlwaysStartAsAdministrator, std::string_view pApplicationTitle,
                       const TStartAsAdminServices& pServices) {
  try {
    if (!pAlwaysStartAsAdministrator)
      return false;
    const bool administrator =
        pServices.IsAdministrator ? pServices.IsAdministrator() : TSystem::IsAdministrator();
    if (administrator)
      return false;
    const std::string parameters = TApplicationHelper::GetCommandLineWithoutExe();
    const bool started = pServices.StartElevated
                             ? pServices.StartElevated(parameters)
                             : RunElevated(TSystem::GetExecutingFile(), parameters, true, false);
    if (started)
      return true;

    TTaskDialogRequest request;
    request.Title = std::string(pApplicationTitle);
    request.MainText = fmt::format(
        "The current user has insufficient rights to start {} as administrator.",
        pApplicationTitle);
    request.Content =
        "The option to always start as administrator is enabled, but the automatic elevation "
        "failed.";
    request.Buttons = {
        {cStartAsAdminContinue, "Start without administrator privileges for now.",
         "Continue with the current execution, but try to start as administrator again on the "
         "next start."},
        {cStartAsAdminNever, "Never try to start as administrator automatically.",
         "Disable the option to always start as administrator and continue with the current "
         "execution."},
        {cStartAsAdminClose, "Close", "Close the application without changing any setting."}};
    request.DefaultButton = cStartAsAdminClose;
    request.WarningIcon = true;

    const TTaskDialogHandler ask = pServices.AskUser ? pServices.AskUser : CurrentTaskDialogHandler();
    int answer = request.DefaultButton;
    if (ask)
      answer = ask(request);
    else
      WriteMessage("CheckStartAsAdmin: the elevated start failed and no dialog can ask the user; "
                   "the default answer closes the program",
                   TMessageLevel::mlWarning);
    switch (answer) {
    case cStartAsAdminNever:
      pAlwaysStartAsAdministrator = false;
      return false;
    case cStartAsAdminClose:
      return true;
    default:
      return false;
    }
  } catch (...) {
    HandleApplicationException(std::current_exception(), "CheckStartAsAdmin");
    return false;
  }
}

std::string BuildRestartAsAdminParameters(std::string_view pFilteredCommandLine,
                                          const std::vector<std::string>& pScannedPaths) {
  std::string result(Trim(pFilteredCommandLine));
  for (const std::string& path : pScannedPaths) {
    if (path.empty())
      continue;
    if (!result.empty())
      result += ' ';
    result += QuotedArgument(path);
  }
  return std::string(Trim(result));
}

bool RestartAsAdmin(const std::vector<std::string>& pScannedPaths) {
  const std::string parameters = BuildRestartAsAdminParameters(
      TVellCommandLineParser::GetFilteredCommandLineWithoutPaths("/SCAN;"), pScannedPaths);
  return TApplicationHelper::Restart(true, parameters);
}

// ---------------------------------------------------------------------------
// Portable copy

std::vector<std::string> DefaultPortableCopyFiles(std::string_view pExePath) {
  std::vector<std::string> files;
  if (!pExePath.empty())
    files.emplace_back(pExePath);
  if (pExePath.empty())
    return files;
  const std::string folder = TPath::ExtractFilePath(pExePath);
  static const char* const cCompanions[] = {"Vell.Interop.dll",
                                            "Vell.Logging.dll",
                                            "Microsoft.Bcl.AsyncInterfaces.dll",
                                            "Microsoft.Bcl.HashCode.dll",
                                            "System.Buffers.dll",
                                            "System.Memory.dll",
                                            "System.Numerics.Vectors.dll",
                                            "System.Runtime.CompilerServices.Unsafe.dll",
                                            "System.Text.Encodings.Web.dll",
                                            "System.Text.Json.dll",
                                            "System.Threading.Tasks.Extensions.dll",
                                            "WindowsFirewallHelper.dll"};
  for (const char* name : cCompanions) {
    const std::string path = TPath::Combine(folder, name);
    if (FileExistsLongPath(path))
      files.push_back(path);
  }
  return files;
}

std::vector<std::string> DefaultPortableSettingsFiles(std::string_view pXMLFileName) {
  const std::string name = TPath::ExtractFileName(pXMLFileName);
  if (name.empty())
    return {};
  return {name};
}

void CleanUpPortableCopy(std::string_view pDestination, std::string_view pExePath) {
  std::string name = TPath::ExtractFileName(pExePath);
  if (name.empty())
    return;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0)
    name.erase(dot);
  const std::string path = TPath::Combine(pDestination, name + ".DE");
  if (FileExistsLongPath(path))
    if (uint32_t error = DeleteFileGetError(path, false); error != 0)
      WriteMessage(fmt::format("CreatePortableInstance: \"{}\" was not deleted (error {})", path,
                               error),
                   TMessageLevel::mlDebug);
}

bool CreatePortableInstance(std::string_view pDestination, const std::vector<std::string>& pFiles,
                            const std::vector<std::string>& pSettingsFiles,
                            std::string_view pSettingsFolder,
                            const std::function<void(std::string_view pDestination)>& pCleanUp) {
  std::vector<std::string> files = pFiles;
  for (const std::string& settingsFile : pSettingsFiles) {
    const std::string target = TPath::Combine(pDestination, settingsFile);
    if (FileExistsLongPath(target))
      continue;
    const std::string source = TPath::Combine(pSettingsFolder, settingsFile);
    if (!pSettingsFolder.empty() && FileExistsLongPath(source)) {
      files.push_back(source);
      continue;
    }
    try {
      WriteTextFileEx(target, "", false);
    } catch (const EOSError& error) {
      // The copy is still usable; it only is not portable then.
      WriteMessage(fmt::format("CreatePortableInstance: \"{}\" was not created: {}", target,
                               error.what()),
                   TMessageLevel::mlDebug);
    }
  }
  for (const std::string& file : files) {
    try {
      CopyFileLongPath(file, TPath::Combine(pDestination, TPath::ExtractFileName(file)), false);
    } catch (const EOSError& error) {
      WriteMessage(fmt::format("CreatePortableInstance: \"{}\" was not copied: {}", file,
                               error.what()),
                   TMessageLevel::mlError);
      return false;
    }
  }
  if (pCleanUp)
    pCleanUp(pDestination);
  return true;
}

// ---------------------------------------------------------------------------
// The skip-UAC task and the context-menu package

namespace {

std::mutex gRulesFolderLock;
std::string gRulesFolder; // Guarded by gRulesFolderLock; empty: the system's.

constexpr std::string_view cSystemRulesFolder = "/etc/polkit-1/rules.d";

/// An account name as useradd accepts it: nothing that could leave the
/// rule's string or the file's name.
bool IsAccountName(std::string_view pName) {
  if (pName.empty() || pName.size() > 64)
    return false;
  for (size_t i = 0; i < pName.size(); ++i) {
    const char c = pName[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool other = (c >= '0' && c <= '9') || c == '.' || c == '-';
    const bool dollar = c == '$' && i + 1 == pName.size();
    if (!(letter || (i > 0 && (other || dollar))))
      return false;
  }
  return true;
}

std::optional<uint32_t> ParseUid(const char* pText) {
  if (!pText || !*pText)
    return std::nullopt;
  uint32_t value = 0;
  for (const char* c = pText; *c; ++c) {
    if (*c < '0' || *c > '9' || value > 429496728u)
      return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(*c - '0');
  }
  return value;
}

std::optional<std::string> AccountName(uint32_t pUid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(static_cast<uid_t>(pUid), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      !found)
    return std::nullopt;
  return std::string(found->pw_name);
}

std::optional<std::string> ReadRule(const std::string& pPath) {
  const int fd = ::open(pPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536)
    text.append(buffer, static_cast<size_t>(got));
  ::close(fd);
  if (got < 0)
    return std::nullopt;
  return text;
}

/// Replaces pPath with pText in one step; polkitd (its own user) reads it.
bool WriteRuleFile(const std::string& pPath, const std::string& pText, std::string& pError) {
  TLastError error = ReplaceFileAtomically(pPath, pText);
  if (!error.Failed())
    error = ChangeMode(pPath, 0644);
  if (error.Failed())
    pError = fmt::format("\"{}\" cannot be written: {}", pPath, error.Message());
  return !error.Failed();
}

/// Runs the helper through pkexec and waits for it.
bool RunRuleHelperElevated(std::string_view pVerb, std::string* pError) {
  auto fail = [pError](std::string pText) {
    WriteMessage("TSkipUACTask: " + pText, TMessageLevel::mlWarning);
    if (pError)
      *pError = std::move(pText);
    return false;
  };
  const uint32_t user = TSkipUACTask::InvokingUserId();
  if (user == 0)
    return fail(Translate("The password prompt can only be skipped for the account that started "
                          "the program with \"Start as administrator\"; root itself is never "
                          "asked."));
  const std::string pkexec = FindProgram("pkexec");
  if (pkexec.empty())
    return fail(Translate("pkexec is not installed, so the rule cannot be changed."));
  TSpawnRequest request;
  request.Arguments = {pkexec, TSystemInfo::ExecutablePath(),
                       "/" + std::string(cSkipPromptRuleSwitch), std::string(pVerb),
                       std::to_string(user)};
  request.StandardOutput = TStdioMode::Pipe;
  request.StandardError = TStdioMode::Pipe;
  TRunResult result;
  try {
    // The user answers a password prompt meanwhile: no time limit.
    result = RunProcess(std::move(request));
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  if (result.ExitCode == 0)
    return true;
  // pkexec's own codes: the prompt was dismissed, or the password refused.
  if (result.ExitCode == 126 || result.ExitCode == 127)
    return fail(Translate("The rule was not changed: the password prompt was dismissed or the "
                          "password was not accepted."));
  std::string why = result.Error;
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r'))
    why.pop_back();
  return fail(why.empty() ? fmt::format("The helper ended with code {}.", result.ExitCode) : why);
}

} // namespace

uint32_t TSkipUACTask::InvokingUserId() {
  for (const char* variable : {"PKEXEC_UID", "SUDO_UID"})
    if (const std::optional<uint32_t> uid = ParseUid(std::getenv(variable)); uid && *uid != 0)
      return *uid;
  return static_cast<uint32_t>(::getuid());
}

std::string TSkipUACTask::RulesFolder() {
  std::lock_guard lock(gRulesFolderLock);
  return gRulesFolder.empty() ? std::string(cSystemRulesFolder) : gRulesFolder;
}

void TSkipUACTask::SetRulesFolder(std::string pFolder) {
  std::lock_guard lock(gRulesFolderLock);
  gRulesFolder = std::move(pFolder);
}

std::string TSkipUACTask::RuleText(std::string_view pUser) {
  if (!IsAccountName(pUser))
    throw EInvalidArgumentValue("pUser", pUser, "is no account name");
  return fmt::format("// Written by {0} when {1} ticked \"Skip User Account Control Warning\":\n"
                     "// {1} may start {0} as root (pkexec) without the password prompt, from a\n"
                     "// local and active session. Nothing else is granted.\n"
                     "polkit.addRule(function(action, subject) {{\n"
                     "    if (action.id == \"{2}\" && subject.user == \"{1}\" &&\n"
                     "        subject.local && subject.active) {{\n"
                     "        return polkit.Result.YES;\n"
                     "    }}\n"
                     "}});\n",
                     TProcessState::ApplicationTitle(), pUser, cElevationActionId);
}

std::string TSkipUACTask::RulePath(std::string_view pUser) {
  return RulesFolder() + "/49-norvane-skip-prompt-" + std::string(pUser) + ".rules";
}

bool TSkipUACTask::CheckIfExists(std::string_view, bool, std::string_view) {
  const uint32_t uid = InvokingUserId();
  const std::optional<std::string> user = uid == 0 ? std::nullopt : AccountName(uid);
  if (!user || !IsAccountName(*user))
    return false;
  // Only root sees into polkit's folder; elsewhere the rule is unknown.
  const std::optional<std::string> text = ReadRule(RulePath(*user));
  return text && *text == RuleText(*user);
}

std::string TSkipUACTask::CreateUserTaskName(std::string_view pTask) {
  return fmt::format("{} {} {}", TProcessState::ApplicationTitle(), pTask,
                     TUser::GetLoggedOnUser());
}

bool TSkipUACTask::Create(std::string* pError) {
  return RunRuleHelperElevated("INSTALL", pError);
}

bool TSkipUACTask::Delete(std::string_view pName, bool, std::string* pError) {
  // Asked only when there is a rule to remove: an uninstall of a user who
  // has none never shows a password prompt.
  if (!CheckIfExists(pName, false, {}))
    return true;
  return RunRuleHelperElevated("REMOVE", pError);
}

int TSkipUACTask::RunRuleHelper(const std::vector<std::string>& pArguments, std::string& pError) {
  if (::geteuid() != 0) {
    pError = "The rule can only be changed with administrator rights (through pkexec).";
    return 1;
  }
  return ChangeRule(pArguments, pError);
}

int TSkipUACTask::ChangeRule(const std::vector<std::string>& pArguments, std::string& pError) {
  const bool install = !pArguments.empty() && SameText(pArguments[0], "INSTALL");
  const bool remove = !pArguments.empty() && SameText(pArguments[0], "REMOVE");
  if (!install && !remove) {
    pError = fmt::format("Usage: /{} INSTALL|REMOVE [uid]", cSkipPromptRuleSwitch);
    return 1;
  }
  const std::optional<uint32_t> named =
      pArguments.size() > 1 ? ParseUid(pArguments[1].c_str()) : std::nullopt;
  // pkexec names its caller; a caller who is not root may only change the
  // rule of that account.
  std::optional<uint32_t> target = ParseUid(std::getenv("PKEXEC_UID"));
  if (target && *target != 0) {
    if (named && *named != *target) {
      pError = "A rule can only be changed for the account that asked for it.";
      return 1;
    }
  } else {
    target = named;
  }
  if (!target || *target == 0) {
    pError = "No account to change the rule for (root needs none).";
    return 1;
  }
  const std::optional<std::string> user = AccountName(*target);
  if (!user || !IsAccountName(*user)) {
    pError = fmt::format("The account {} is unknown or has a name a rule cannot hold.", *target);
    return 1;
  }
  const std::string path = RulePath(*user);
  if (remove) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      pError = fmt::format("\"{}\" cannot be removed: {}", path, std::strerror(errno));
      return 1;
    }
    return 0;
  }
  struct stat folder {};
  if (::stat(RulesFolder().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    pError = fmt::format("polkit's folder \"{}\" is missing: is polkitd installed?", RulesFolder());
    return 1;
  }
  return WriteRuleFile(path, RuleText(*user), pError) ? 0 : 1;
}

bool InstallContextMenuPackage(bool pInstall) {
  WriteMessage(fmt::format("InstallContextMenuPackage: there is no context-menu package to {} "
                           "on this system",
                           pInstall ? "install" : "remove"),
               TMessageLevel::mlDebug);
  return false;
}

} // namespace norvane
