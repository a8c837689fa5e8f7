// TGlobalOptions: the program's own settings class, the last settings layer
// and the one object through which the program reads and changes its
// settings (GetInstance). Besides its published properties it owns the
// machine-level chores that belong to the settings: where files beside the
// settings live, the saved command line of an elevated restart, the user's
// context-menu verbs, the autostart folder, the single-instance rule, the
// skip-UAC test and the uninstall clean-up.
#pragma once

#include "foundation/PathUtilsRecentlyUsed.h"
#include "foundation/ShellColumnId.h"
#include "platform/Enums.h"
#include "settings/ContextMenuEntries.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/FileManagerMenus.h"
#include "settings/OptionsFilters.h"
#include "settings/Rtti.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class IPatterns;

/// The two context-menu verbs of the program.
enum class TNVContextMenuEntry : uint8_t { nvcm_start, nvcm_search };
inline std::string_view EnumTypeName(TNVContextMenuEntry) {
  return "TNVContextMenuEntry";
}
std::string_view EnumIdentifier(TNVContextMenuEntry pEntry);

/// The direction of the result list's sort.
enum class TSortDirection : uint8_t { sdAscending, sdDescending };
inline std::string_view EnumTypeName(TSortDirection) {
  return "TSortDirection";
}
std::string_view EnumIdentifier(TSortDirection pValue);

/// A key code with modifier bits: Shift 0x2000, Ctrl 0x4000, Alt 0x8000.
using TShortCut = uint16_t;

/// The program's settings. Made by GetInstance (or, in tests,
/// TVellGlobalOptions::New<TGlobalOptions>()); the settings file is
/// "Settings.xml", read when the object is made and never saved when it goes
/// (only values written directly are saved then).
///
/// Threads: GUI thread, as the layers below; GetInstance's first call
/// belongs to start-up.
class TGlobalOptions : public TVELLDiskSpaceGlobalOptions {
public:
  /// ("Settings.xml", sbdNever, 0 backups, read after creation).
  TGlobalOptions();
  ~TGlobalOptions() override;

  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  // --- class operations ------------------------------------------------------

  /// The process-wide instance, made (and its file read) on the first call.
  /// Main thread.
  static std::shared_ptr<TGlobalOptions> GetInstance();
  /// Program end: releases the instance (its save policy runs), forgets the
  /// cached verb answers and the stored command line.
  static void FreeInstance();
  /// The data of one of the two verbs.
  static TContextMenuData ContextMenuData(TNVContextMenuEntry pEntry);
  /// The same verb in the file managers' menus: its command name as the id,
  /// the translated caption, and the switches of its parameters ("/START"
  /// or none) before the selected paths.
  static TFileManagerVerb FileManagerVerb(TNVContextMenuEntry pEntry);

  /// The full path of a file beside the settings: in the executable's folder
  /// when "Settings.xml" is there (portable installation; not with
  /// pIgnoreOptionsPath), else in the per-user folder
  /// "$XDG_CONFIG_HOME/VELL Software/<product>/".
  static std::string GetParameterFilePath(std::string_view pFileName,
                                          bool pIgnoreOptionsPath = false);
  /// The same rule for a program folder given explicitly (with or without
  /// a trailing "/").
  static std::string GetParameterFilePathFor(std::string_view pProgramFolder,
                                             std::string_view pFileName, bool pIgnoreOptionsPath);
  /// Writes the command line without the executable, a blank and
  /// pAdditionalParams to the parameter file "parameters" (UTF-8, mode
  /// 0600). A command line with credentials (a password or a user with
  /// password) is never written: false, logged. Raises EOSError when the
  /// file cannot be written.
  static bool SaveCommandLineToFile(std::string_view pAdditionalParams);
  /// The same for an explicit command line (without executable).
  static bool SaveCommandLineToFile(std::string_view pCommandLine,
                                    std::string_view pAdditionalParams);

  /// The stored command line (the process's, without the executable, until
  /// SetCommandLine replaces it). Thread-safe.
  static std::string GetStoredCommandLine();
  /// Replaces the stored command line (another instance handed over its
  /// own). Thread-safe.
  static void SetCommandLine(std::string pCmdLine);

  // --- instance operations ---------------------------------------------------

  /// The command line to process: the stored one unless the skip-UAC task
  /// exists and pFileName is given; then the parameter file's text (beside
  /// the settings, else in the per-user folder), read only when it is a
  /// plain file of this user or root, readable by nobody else, and holds no
  /// credentials; otherwise the stored command line. With pDeleteAfterRead
  /// the file tried last is deleted (a failure is ignored).
  std::string GetCommandLine(std::string_view pFileName, bool pDeleteAfterRead);

  /// Whether the verb is registered for the interactive user (cached until
  /// SetContextMenuEntry). Registry errors propagate.
  bool HasContextMenuEntry(TNVContextMenuEntry pKey);
  /// Adds (pActive) or removes the verb for the interactive user, in the
  /// registry and in the file managers' menus (settings/FileManagerMenus.h).
  /// Registry errors and EFileManagerMenuError propagate.
  void SetContextMenuEntry(bool pActive, TNVContextMenuEntry pKey);
  /// The interactive user's SID text (cached).
  std::string GetUserSID();
  /// The three key paths below HKEY_USERS that carry the verbs:
  /// "<SID>_Classes\" and "Directory\shell\", "Drive\shell\",
  /// "Directory\Background\shell\".
  std::vector<std::string> GetUserShellKeys();
  /// The folder whose desktop entries start with the session:
  /// "$XDG_CONFIG_HOME/autostart/" (with a trailing "/"). Raises EOSError
  /// (code 87) when there is none.
  std::string GetAutoStartFolder();
  /// Whether the scheduled task that starts the program elevated exists
  /// (never here: no task service).
  virtual bool SkipUAC() const;
  /// False with MultipleInstances, with "/MULTI_INSTANCE" on the command
  /// line or in no-GUI mode.
  bool UseSingleInstance() const;
  /// Uninstall clean-up: the user's verbs (with their file-manager menu
  /// files), the skip-UAC tasks and the context-menu package go.
  void ProcessUninstall();
  /// False when portable or Windows11LegacyContextMenu; else whether the
  /// system is Windows 11 (never here).
  bool Windows11ContextMenu() const override;

  /// The default SharePoint path: the per-user registry value
  /// "SharepointDefaultPath" below DefaultRegPath, else the machine-wide one.
  /// Never taken from the command line. Registry errors give empty.
  std::string GetSharepointDefaultPath() const;
  /// Writes machine-wide when that key is writable (removing the per-user
  /// value), else per-user. Raises ERegistryException.
  void SetSharepointDefaultPath(const std::string& pValue);

  // --- overridden operations -------------------------------------------------

  void InitializeDefaults() override;
  void FinalizeDefaults() override;
  void EnableSystemStyleHooks(bool pEnabled) override;
  /// The groups, sorted by caption on every read (created when missing).
  std::shared_ptr<IFileTypeGroups> GetFileTypes() override;
  /// The lower layer's list, then the companion files of this program that
  /// exist in its folder.
  std::vector<std::string> GetPortableCopyFiles() override;
  /// Stores the value (the menu style layer has nothing to switch here).
  void SetThemedContextMenus(bool pValue) override;

  // --- properties -------------------------------------------------------------

  int32_t GetDriveListPanelHeight() const { return fDriveListPanelHeight; }
  void SetDriveListPanelHeight(int32_t pValue) { fDriveListPanelHeight = pValue; }
  /// An include pattern list (never null after InitializeDefaults).
  std::shared_ptr<IPatterns> GetContentPatterns() const { return fContentPatterns; }
  const std::vector<std::string>& GetDriveListExcludes() const { return fDriveListExcludes; }
  void SetDriveListExcludes(std::vector<std::string> pValue) {
    fDriveListExcludes = std::move(pValue);
  }
  const std::vector<std::string>& GetSearchPaths() const { return fSearchPaths; }
  void SetSearchPaths(std::vector<std::string> pValue) { fSearchPaths = std::move(pValue); }
  const std::vector<std::string>& GetPinnedPaths() const { return fPinnedPaths; }
  void SetPinnedPaths(std::vector<std::string> pValue) { fPinnedPaths = std::move(pValue); }
  bool GetIsPinColumnVisible() const { return fIsPinColumnVisible; }
  void SetIsPinColumnVisible(bool pValue) { fIsPinColumnVisible = pValue; }
  bool GetWaitForMft() const { return fWaitForMft; }
  void SetWaitForMft(bool pValue) { fWaitForMft = pValue; }
  bool GetAutoCompleteEnabled() const { return fAutoCompleteEnabled; }
  void SetAutoCompleteEnabled(bool pValue) { fAutoCompleteEnabled = pValue; }
  bool GetAutoSuggestEnabled() const { return fAutoSuggestEnabled; }
  void SetAutoSuggestEnabled(bool pValue) { fAutoSuggestEnabled = pValue; }
  /// The list separator of the text medium's export settings.
  TListSeparatorType GetTextListSeparator() const;
  void SetTextListSeparator(TListSeparatorType pValue);
  bool GetHistoryEnabled() const { return fHistoryEnabled; }
  void SetHistoryEnabled(bool pValue) { fHistoryEnabled = pValue; }
  bool GetMultipleInstances() const { return fMultipleInstances; }
  void SetMultipleInstances(bool pValue) { fMultipleInstances = pValue; }
  bool GetRunAsTrayIcon() const { return fRunAsTrayIcon; }
  void SetRunAsTrayIcon(bool pValue) { fRunAsTrayIcon = pValue; }
  bool GetShowTrayIconOnMinimizeOnly() const { return fShowTrayIconOnMinimizeOnly; }
  void SetShowTrayIconOnMinimizeOnly(bool pValue) { fShowTrayIconOnMinimizeOnly = pValue; }
  bool GetAutoSort() const { return fAutoSort; }
  void SetAutoSort(bool pValue) { fAutoSort = pValue; }
  TSortDirection GetSortDirection() const { return fSortDirection; }
  void SetSortDirection(TSortDirection pValue) { fSortDirection = pValue; }
  bool GetMinimizeOnOpen() const { return fMinimizeOnOpen; }
  void SetMinimizeOnOpen(bool pValue) { fMinimizeOnOpen = pValue; }
  bool GetAutoCheckDrives() const { return fAutoCheckDrives; }
  void SetAutoCheckDrives(bool pValue) { fAutoCheckDrives = pValue; }
  TShortCut GetActivateShortcut() const { return fActivateShortcut; }
  void SetActivateShortcut(TShortCut pValue) { fActivateShortcut = pValue; }
  /// Recent search patterns, at most SearchHistoryPatternsCount.
  std::shared_ptr<IRecentlyUsedStrings> GetSearchHistory() const { return fSearchHistory; }
  int32_t GetSearchHistoryPatternsCount() const { return fSearchHistoryPatternsCount; }
  /// Also the maximum entry count of SearchHistory.
  void SetSearchHistoryPatternsCount(int32_t pValue);
  int32_t GetBalloonTipCount() const { return fBalloonTipCount; }
  void SetBalloonTipCount(int32_t pValue) { fBalloonTipCount = pValue; }
  bool GetShowCheckBoxes() const { return fShowCheckBoxes; }
  /// Reports ualRepaint when the value changes.
  void SetShowCheckBoxes(bool pValue);
  bool GetShowStartButton() const { return fShowStartButton; }
  void SetShowStartButton(bool pValue) { fShowStartButton = pValue; }
  bool GetShowContentField() const { return fShowContentField; }
  void SetShowContentField(bool pValue) { fShowContentField = pValue; }
  int32_t GetContentFieldWidth() const { return fContentFieldWidth; }
  void SetContentFieldWidth(int32_t pValue) { fContentFieldWidth = pValue; }
  int32_t GetFontSize() const { return fFontSize; }
  void SetFontSize(int32_t pValue) { fFontSize = pValue; }
  bool GetDisableSplashScreen() const { return fDisableSplashScreen; }
  void SetDisableSplashScreen(bool pValue) { fDisableSplashScreen = pValue; }
  /// The saved searches, created empty on first read.
  std::shared_ptr<INRVFileMatchOptionsList> GetCustomSearchOptionsList() const;
  /// The filter bar's state (never null).
  std::shared_ptr<TNRVFilterOptions> GetFilterOptions() const { return fFilterOptions; }
  const std::vector<std::string>& GetFileContentIncludes() const { return fFileContentIncludes; }
  /// Also the file types a content search reads when the search names none
  /// (the content include groups: each element's masks).
  void SetFileContentIncludes(std::vector<std::string> pValue);
  bool GetIsClient() const { return fIsClient; }
  void SetIsClient(bool pValue) { fIsClient = pValue; }
  bool GetStartMaximized() const { return fStartMaximized; }
  void SetStartMaximized(bool pValue) { fStartMaximized = pValue; }
  bool GetIncludeSubFolders() const { return fIncludeSubFolders; }
  void SetIncludeSubFolders(bool pValue) { fIncludeSubFolders = pValue; }

  /// The five wildcard lists FileContentIncludes starts with.
  static std::vector<std::string> DefaultFileContentIncludes();
  /// The entry of SearchPaths and PinnedPaths after a reset: the root "/".
  static constexpr std::string_view cDefaultSearchPath = "/";
  /// Ctrl+Shift+U.
  static constexpr TShortCut cDefaultActivateShortcut = 24661;

private:
  int32_t fDriveListPanelHeight = 0;
  std::shared_ptr<IPatterns> fContentPatterns;
  std::vector<std::string> fDriveListExcludes;
  std::vector<std::string> fSearchPaths;
  std::vector<std::string> fPinnedPaths;
  bool fIsPinColumnVisible = true;
  bool fWaitForMft = false;
  bool fAutoCompleteEnabled = true;
  bool fAutoSuggestEnabled = true;
  bool fHistoryEnabled = true;
  bool fMultipleInstances = false;
  bool fRunAsTrayIcon = false;
  bool fShowTrayIconOnMinimizeOnly = false;
  bool fAutoSort = false;
  TSortDirection fSortDirection = TSortDirection::sdAscending;
  bool fMinimizeOnOpen = false;
  bool fAutoCheckDrives = false;
  TShortCut fActivateShortcut = cDefaultActivateShortcut;
  std::shared_ptr<IRecentlyUsedStrings> fSearchHistory;
  int32_t fSearchHistoryPatternsCount = 15;
  int32_t fBalloonTipCount = 0;
  bool fShowCheckBoxes = false;
  bool fShowStartButton = false;
  bool fShowContentField = false;
  int32_t fContentFieldWidth = 590;
  int32_t fFontSize = 8;
  bool fDisableSplashScreen = false;
  mutable std::shared_ptr<INRVFileMatchOptionsList> fCustomSearchOptionsList;
  std::shared_ptr<TNRVFilterOptions> fFilterOptions;
  std::vector<std::string> fFileContentIncludes;
  bool fIsClient = false;
  bool fStartMaximized = false;
  bool fIncludeSubFolders = true;
  std::string fUserSID;
  std::string fAutoStartFolder;
};

/// Registers the classes of the program settings (TGlobalOptions with
/// TRttiClassRegistry). Called by RegisterSettingsClasses; repeating it is
/// harmless.
void RegisterProgramOptionsClasses();

} // namespace norvane
