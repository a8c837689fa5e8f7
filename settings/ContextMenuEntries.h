// The settings' reach outside the settings file: the program's verbs in the
// file manager's context menu (kept as registry keys), the start with
// administrator rights, the portable copy of the program, and the skip-UAC
// task helpers. The settings classes forward their operations here, each
// handing over what it needs (product title, executable, flags, registry root),
// so that every operation can be used and tested without a settings object.
//
// Registry paths are those of foundation/RegUtils.h (below a root key, a
// trailing "\" addresses a key). The registry layer has no HKEY_USERS hive:
// a path below HKEY_USERS that begins with this user's "<SID>_Classes" is
// this user's "Software\Classes" below HKEY_CURRENT_USER; another user's
// classes cannot be reached (ERegistryException).
#pragma once

#include "platform/Enums.h"
#include "platform/Registry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// ---------------------------------------------------------------------------
// The verbs.

/// One context-menu verb of the program: the key name of the entry, its
/// caption (empty: "&" and the product title), the id of the Explorer
/// command, the parameters after the executable, the selection it applies
/// to and whether it exists only in the Windows 11 form.
struct TContextMenuData {
  std::string CommandName;
  std::string Caption;
  std::string CommandGUID;
  std::string CommandLineParams;
  std::string SelectionType;
  bool Windows11Only = false;

  bool operator==(const TContextMenuData&) const = default;
};

/// The disk-space layer's own two entries (stored in its ContextMenuEntries).
enum class TContextMenuEntry : uint8_t { None, Main, FileSearch };
inline std::string_view EnumTypeName(TContextMenuEntry) {
  return "TContextMenuEntry";
}
std::string_view EnumIdentifier(TContextMenuEntry pEntry);
/// Bit 0 None, bit 1 Main, bit 2 FileSearch.
using TContextMenuEntries = TEnumSet<TContextMenuEntry>;

/// Bit 0 of the pass-through flags: the entry gets "MultiSelectModel"
/// "Single".
inline constexpr uint8_t cContextMenuFlagSingleSelection = 0x01;

/// What the verb operations need to know of the running program. A value.
struct TContextMenuEnvironment {
  std::string ProductTitle;        ///< the application title without version
  std::string ExePath;             ///< the running executable's full path
  bool Windows11ContextMenu = false; ///< entries are written in the Explorer-command form

  /// The running program: TProcessState's title and TSystem's executable.
  static TContextMenuEnvironment Current(bool pWindows11ContextMenu);
};

/// The Explorer-command form of a verb (the form Windows 11 shows in its own
/// menu). There is no Explorer command host here, so the form is kept as
/// what its registration leaves behind: the key
/// "Software\VELL Software\<product>\ExplorerCommands\<CommandName>\" below
/// the root key, with the values "Caption", "CommandGUID",
/// "CommandLineParams", "SelectionType" and "Command" (the executable in
/// double quotes and the parameters). Thread-safe (the registry is).
class TExplorerCommandFactory {
public:
  /// The key path of one verb (with a trailing "\").
  static std::string EntryKeyPath(std::string_view pProductTitle, const TContextMenuData& pEntry);
  /// Whether that verb is registered (its key exists).
  static bool HasContextMenuEntry(std::string_view pProductTitle, const TContextMenuData& pEntry,
                                  HKEY pRootKey);
  /// Writes (pActive) or deletes the keys of one verb; deleting what is not
  /// there is no error. Raises ERegistryException when the registry refuses.
  static void RegisterContextMenuEntry(bool pActive, std::string_view pProductTitle,
                                       std::string_view pExePath, const TContextMenuData& pEntry,
                                       HKEY pRootKey);
};

/// The keys below HKEY_CURRENT_USER that carry the main entry:
/// "Software\Classes\Folder\shell\" and
/// "Software\Classes\Directory\Background\shell\".
std::vector<std::string> MainEntryKeys();

/// Writes (pActive) or removes the classic form of one verb below each key
/// path of pKeys (below pRootKey). An empty pCaption is "&" and the product
/// title; an empty pSubKey is the caption without "&", with "_" as blanks and
/// without a trailing "..."; an empty pCommandline is the executable in double
/// quotes and "%1" in double quotes ("%W" in place of "%1" below a
/// "\Background" key). Writes the default values of the entry and of its
/// "command" subkey, "MultiSelectModel" (flag bit 0, not below Background),
/// "AppliesTo" below "\Folder\" keys and "Icon" (a failure of "Icon" is
/// logged and skipped). Removing deletes the entry's key with its subkeys.
/// Other registry failures raise ERegistryException (keys already handled
/// stay as they are). Every caption is taken as it is: tests point the
/// registry at their own folder (TRegistry::SetStoreFolders).
void SetExplorerContextMenuEntries(const TContextMenuEnvironment& pEnvironment, bool pActive,
                                   const std::vector<std::string>& pKeys,
                                   std::string_view pCommandline, std::string_view pCaption,
                                   uint8_t pFlags, std::string_view pSubKey, HKEY pRootKey);

/// The key paths an operation works on; empty function: MainEntryKeys().
using TContextMenuKeyProvider = std::function<std::vector<std::string>()>;

/// One verb as a whole: removes its Explorer-command form (below
/// HKEY_CURRENT_USER) and its classic form (below pRootKey), then, when
/// pActive, writes the Explorer-command form when
/// pEnvironment.Windows11ContextMenu holds, else the classic form unless the
/// verb is Windows11Only. The command is the executable in double quotes, a
/// blank and the verb's parameters. Raises ERegistryException.
void RegisterExplorerMenuItem(const TContextMenuEnvironment& pEnvironment, bool pActive,
                              const TContextMenuData& pEntry, uint8_t pFlags,
                              const TContextMenuKeyProvider& pKeyProvider, HKEY pRootKey);

/// Whether the verb is registered: its Explorer-command form (below
/// HKEY_CURRENT_USER) when pEnvironment.Windows11ContextMenu holds, else a
/// non-empty default value of pLegacyRegkey + CommandName + "\".
bool MenuItemRegistered(const TContextMenuEnvironment& pEnvironment,
                        const TContextMenuData& pEntry, std::string_view pLegacyRegkey,
                        HKEY pRootKey);

/// The set a setter stores: an empty set on the singleton is {Main,
/// FileSearch}; None together with other members is dropped.
TContextMenuEntries NormalizeContextMenuEntries(TContextMenuEntries pEntries, bool pIsSingleton);

/// Applies a new set of the layer's entries to the registry (below
/// pRootKey, the main-entry keys) and returns the set to store. The set is
/// normalized as for the singleton; when it equals pStored and pForce (the
/// "INSTALL" switch) is off nothing is written. Main: caption "&" + product
/// title, the executable and "%1"; FileSearch: caption product title, " &"
/// and the localized "File Search", subkey product title + "_fs", the
/// executable, " /SEARCH /TABS ", the file-search view's key and "%1". An
/// entry not in the set is removed. A registry failure gives {None} and is
/// shown through the installed error dialog (foundation/Exceptions.h; only
/// logged without one). Never raises a registry error.
TContextMenuEntries ApplyContextMenuEntries(const TContextMenuEnvironment& pEnvironment,
                                            TContextMenuEntries pEntries,
                                            TContextMenuEntries pStored, bool pForce,
                                            HKEY pRootKey = HKEY_CURRENT_USER);

/// The text of the error dialog shown when ApplyContextMenuEntries fails.
std::string ContextMenuRegistryErrorText();

/// Registers the switch "REMOVECONTEXTMENU" (no value, parent switch) with
/// the command-line parser singleton for the moment tmInitialize (the
/// moment the settings fire after reading their file). pHandler is what the
/// switch does: the settings set their ContextMenuEntries to {None}. Main
/// thread.
void RegisterRemoveContextMenuSwitch(std::function<void()> pHandler);

// ---------------------------------------------------------------------------
// Elevation.

/// A question with command buttons (the task dialog of the user interface).
struct TTaskDialogButton {
  int Id = 0;
  std::string Text;
  std::string Note;
};
struct TTaskDialogRequest {
  std::string Title;
  std::string MainText;
  std::string Content;
  std::vector<TTaskDialogButton> Buttons;
  int DefaultButton = 0;
  bool WarningIcon = false;
};
/// Shows the dialog and returns the id of the button chosen. Blocking.
using TTaskDialogHandler = std::function<int(const TTaskDialogRequest&)>;
/// Installs the dialog of the user interface (empty removes it): without
/// one the default button is the answer (and logged). Thread-safe.
void SetTaskDialogHandler(TTaskDialogHandler pHandler);

/// What CheckStartAsAdmin uses of the system; an empty member is the real
/// one (TSystem::IsAdministrator, RunElevated of the program itself with the
/// command line without the executable, the installed task dialog).
struct TStartAsAdminServices {
  std::function<bool()> IsAdministrator;
  std::function<bool(std::string_view pParameters)> StartElevated;
  TTaskDialogHandler AskUser;
};

/// The buttons of the question after a failed elevation.
inline constexpr int cStartAsAdminContinue = 100;
inline constexpr int cStartAsAdminNever = 101;
inline constexpr int cStartAsAdminClose = 102;

/// True when this instance should end because it started itself elevated
/// (or the user chose to close). False when pAlwaysStartAsAdministrator is
/// off, the user is an administrator, or the user chose to go on; "never"
/// clears pAlwaysStartAsAdministrator. Never raises. GUI thread.
bool CheckStartAsAdmin(bool& pAlwaysStartAsAdministrator, std::string_view pApplicationTitle,
                       const TStartAsAdminServices& pServices = {});

/// The parameters of an elevated restart: pFilteredCommandLine (the command
/// line without paths and without "/SCAN"), a blank and each scanned path
/// in double quotes (escaped so that platform/Process.h's SplitCommandLine
/// gives it back whole), joined by blanks; trimmed.
std::string BuildRestartAsAdminParameters(std::string_view pFilteredCommandLine,
                                          const std::vector<std::string>& pScannedPaths);
/// Restarts the program elevated with the current switches (without
/// "/SCAN") and the scanned paths (TApplicationHelper::Restart). False when
/// the new instance did not start.
bool RestartAsAdmin(const std::vector<std::string>& pScannedPaths);

// ---------------------------------------------------------------------------
// Portable copy.

/// The program files of a portable copy: the executable, then the named
/// companion files of its folder that exist (the .NET interop files of the
/// Windows build do not exist here and are skipped like the optional ones).
std::vector<std::string> DefaultPortableCopyFiles(std::string_view pExePath);
/// The settings files of a portable copy: the file name of pXMLFileName.
std::vector<std::string> DefaultPortableSettingsFiles(std::string_view pXMLFileName);
/// The clean-up after the copy: deletes the file named like the executable
/// with the extension "DE" from the destination (a missing file is fine).
void CleanUpPortableCopy(std::string_view pDestination, std::string_view pExePath);

/// Copies the program into pDestination as a portable installation: each
/// settings file not yet there is copied from pSettingsFolder, or created
/// empty when it is not there either (a failure to create is skipped); an
/// existing one is kept. Then each file is copied under its own name,
/// overwriting; the first failure ends the copying with false (copied files
/// stay). Then pCleanUp (may be empty) runs. Blocking.
bool CreatePortableInstance(std::string_view pDestination, const std::vector<std::string>& pFiles,
                            const std::vector<std::string>& pSettingsFiles,
                            std::string_view pSettingsFolder,
                            const std::function<void(std::string_view pDestination)>& pCleanUp);

// ---------------------------------------------------------------------------
// The skip-UAC task and the context-menu package.

/// The id of the program's polkit action: pkexec of the installed program
/// runs under it (installed beside the program, see CMakeLists.txt).
inline constexpr std::string_view cElevationActionId =
    "example.vell-software.norvane.run-as-administrator";
/// The switch of the program's own helper that pkexec runs as root to
/// install ("INSTALL") or remove ("REMOVE") the rule below.
inline constexpr std::string_view cSkipPromptRuleSwitch = "SKIPUAC_RULE";

/// What stands in for the elevated-start task here: a polkit rule that lets
/// one user, in a local and active session, start the program as root
/// (pkexec, the action above) without the password prompt, and grants
/// nothing else. The rule lies in the rules folder of polkit, which only
/// root may read and write: it is installed and removed by the program's
/// own helper, run as root through pkexec. Thread-safe.
class TSkipUACTask {
public:
  /// Whether the rule of the user this instance works for exists and is
  /// the program's. Only an administrator instance can see the rules
  /// folder; any other instance gets false. pName, pCheckCommand and
  /// pExePath are the task's and play no part: the rule names the action.
  static bool CheckIfExists(std::string_view pName, bool pCheckCommand, std::string_view pExePath);
  /// "<product title> <task> <user>": one task per product, task and user.
  static std::string CreateUserTaskName(std::string_view pTask);
  /// Installs the rule for the user this instance works for: the helper run
  /// through pkexec (one password prompt, none for root). False when there
  /// is no such user (a root session of its own), pkexec is missing, the
  /// prompt was dismissed or the helper failed; pError then says why.
  /// Blocking: waits for the prompt and the helper.
  static bool Create(std::string* pError = nullptr);
  /// Removes that rule the same way when CheckIfExists sees it; true when
  /// no rule is left. pName and pForce are the task's. Blocking.
  static bool Delete(std::string_view pName, bool pForce, std::string* pError = nullptr);

  /// The user the rule is for: the one who started this root instance
  /// through pkexec (PKEXEC_UID) or sudo (SUDO_UID), else this process's
  /// user; 0 when that is root itself.
  static uint32_t InvokingUserId();
  /// The rule's text for pUser. Raises EInvalidArgumentValue for a name
  /// that is not a valid account name.
  static std::string RuleText(std::string_view pUser);
  /// The rule's file for pUser in the rules folder.
  static std::string RulePath(std::string_view pUser);
  /// polkit's rules folder for local rules (/etc/polkit-1/rules.d); tests
  /// set one of their own (empty: the system's again).
  static std::string RulesFolder();
  static void SetRulesFolder(std::string pFolder);

  /// The helper's work, as root: pArguments are the switch's values
  /// ("INSTALL" or "REMOVE", then for a caller that is root itself the
  /// uid of the user). The user is PKEXEC_UID when pkexec set one other
  /// than root; only a caller that is root may name another. Writes or
  /// removes that user's rule (replaced atomically, mode 0644). The exit
  /// code: 0 done, 1 refused or failed (pError says why).
  static int RunRuleHelper(const std::vector<std::string>& pArguments, std::string& pError);
  /// RunRuleHelper's work on the rules folder, without its check that this
  /// process is root (tests, with a folder of their own).
  static int ChangeRule(const std::vector<std::string>& pArguments, std::string& pError);
};

/// Registers (True) or removes the package carrying the Windows 11 menu
/// entry. There is no such package here: false, logged, nothing changes.
bool InstallContextMenuPackage(bool pInstall);

} // namespace norvane
