// TGlobalOptions: see Options.h.
#include "settings/Options.h"

#include "foundation/Exceptions.h"
#include "foundation/IOFiles.h"
#include "foundation/LocalUNCPaths.h"
#include "foundation/PathUtils.h"
#include "foundation/Product.h"
#include "foundation/RegUtils.h"
#include "foundation/SecurityUser.h"
#include "foundation/SysUtils.h"
#include "platform/Diagnostics.h"
#include "platform/SpecialFolders.h"
#include "services/ApplicationHelper.h"
#include "services/CommandLineParser.h"
#include "services/Localization.h"
#include "settings/ExportTypes.h"
#include "settings/FileTypeGroups.h"
#include "settings/PatternLists.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

namespace {

// Process-wide state of the program settings (the unit's variables).
std::mutex gStateLock;
// Created by GetInstance and dropped by FreeInstance. Neither takes gStateLock around it, which is
// why both belong to the main thread.
std::shared_ptr<TGlobalOptions> gInstance;                   // main thread
// Empty until the first question. GetStoredCommandLine then fills it from the process, unless
// SetCommandLine has put another text there before.
std::optional<std::string> gStoredCommandLine;               // Guarded by gStateLock.
// One slot per menu entry, indexed by the enum value; nullopt means that the registry has to be
// asked. A further enum entry needs a larger array here.
std::array<std::optional<bool>, 2> gContextMenuEntryAnswers; // Guarded by gStateLock.

// Serves twice: as the name of the settings file and, in GetParameterFilePathFor, as the mark that
// the settings lie beside the program. Renaming it changes both.
constexpr std::string_view cSettingsFileName = "Settings.xml";
constexpr std::string_view cSharepointValue = "SharepointDefaultPath";

// Returns a copy taken under the lock. The lock is a plain std::mutex, so callers must not hold it
// already.
std::optional<bool> CachedAnswer(TNVContextMenuEntry pKey) {
  std::lock_guard lock(gStateLock);
  return gContextMenuEntryAnswers[static_cast<size_t>(pKey)];
}

// A nullopt answer clears the slot, so the next HasContextMenuEntry goes back to the registry.
void SetCachedAnswer(TNVContextMenuEntry pKey, std::optional<bool> pAnswer) {
  std::lock_guard lock(gStateLock);
  gContextMenuEntryAnswers[static_cast<size_t>(pKey)] = pAnswer;
}

/// Whether a command line carries a credential (a password, or a user name
/// with its password): such a line never goes into a file.
bool HoldsCredentials(std::string_view pCommandLine) {
  // Quotes are removed before the comparison, so that a difference afterwards comes from the
  // masking and not from the quoting.
  std::vector<std::string> arguments;
  for (const std::string& item : TVellCommandLineParser::SplitCommandLineText(pCommandLine))
    arguments.push_back(TVellCommandLineParser::Unquote(item));
  // Whatever MaskCredentials would hide counts as a credential, so this test follows the parser's
  // own rule and needs no list of switches here. An unchanged list means that the line may be
  // stored.
  return TVellCommandLineParser::MaskCredentials(arguments) != arguments;
}

/// The parameter file may only steer this process when nobody but this
/// user (or root) could have written it: a plain file, not a link, owned by
/// this user or root, with no rights for group or others. Checked on the
/// opened descriptor, so the file read is the file checked.
bool IsTrustedParameterFile(int pDescriptor) {
  // A failing fstat counts as a refusal, and so does anything that is no regular file, such as a
  // folder, a pipe or a device.
  struct stat status {};
  if (::fstat(pDescriptor, &status) != 0 || !S_ISREG(status.st_mode))
    return false;
  // The effective user is compared, not the real one, so a process running under another identity
  // accepts the files of the account it acts as.
  if (status.st_uid != ::geteuid() && status.st_uid != 0)
    return false;
  // The mask covers the six permission bits of group and others. Mode 0600 gives 0 and passes;
  // 0640 leaves 0040 and is refused, although group members could merely read the file.
  return (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

/// The file's text (UTF-8, a byte-order mark and trailing line breaks
/// removed) when it can be used; nullopt when it cannot be opened or must
/// not be trusted.
std::optional<std::string> ReadParameterFile(const std::string& pPath) {
  // O_NOFOLLOW lets the open fail when the last part of the path is a symbolic link. O_NONBLOCK
  // keeps the open of a named pipe from waiting for a writer; the check on the descriptor then
  // turns the pipe away. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  const int descriptor = ::open(pPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) {
    // ELOOP is what O_NOFOLLOW reports for a link. Other failures, above all a file that does not
    // exist, stay silent, because having no parameter file is an ordinary case.
    if (errno == ELOOP)
      WriteMessage(
          fmt::format("TGlobalOptions.GetCommandLine: \"{}\" is a link and not used", pPath),
          TMessageLevel::mlWarning);
    return std::nullopt;
  }
  std::string text;
  // Decided before the first read, so nothing of a refused file gets into the text. A read error
  // below clears the flag again.
  bool trusted = IsTrustedParameterFile(descriptor);
  if (trusted) {
    char buffer[4096];
    // Reads until read() returns 0. A text of 5000 bytes typically arrives as 4096, then 904, then
    // 0.
    for (;;) {
      const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
      if (count > 0) {
        text.append(buffer, static_cast<size_t>(count));
        continue;
      }
      // A signal may interrupt the read before any byte has arrived; that is no error and the read
      // is repeated.
      if (count < 0 && errno == EINTR)
        continue;
      // After a real read error the part read so far is dropped as well: half a command line could
      // mean something else than the whole one.
      if (count < 0)
        trusted = false;
      break;
    }
  } else {
    WriteMessage(fmt::format("TGlobalOptions.GetCommandLine: \"{}\" is not used: it is no "
                             "private file of this user",
                             pPath),
                 TMessageLevel::mlWarning);
  }
  ::close(descriptor);
  // Reached for a refused file and for a read error alike, and after the close, so the descriptor
  // is released on both ways.
  if (!trusted)
    return std::nullopt;
  // Searching backwards from position 0 can match at the very start and nowhere else, so this is a
  // plain "begins with" test. The mark is three bytes long in UTF-8.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0)
    text.erase(0, 3);
  // Removes any mix of line ends, so "/START\r\n" becomes "/START". Spaces at the end and line
  // breaks inside the text stay.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  // The same test guards the writing side in SaveCommandLineToFile; it is repeated here because
  // the file may have been written by something else.
  if (HoldsCredentials(text)) {
    WriteMessage(fmt::format("TGlobalOptions.GetCommandLine: \"{}\" is not used: it holds "
                             "credentials",
                             pPath),
                 TMessageLevel::mlWarning);
    return std::nullopt;
  }
  // An empty file gives an empty text and not nullopt. GetCommandLine then returns the empty line
  // and does not fall back to the stored one.
  return text;
}

} // namespace

// The views point at string literals and stay valid for the whole run. A value outside the enum
// gives an empty view and no exception, unlike ContextMenuData.
std::string_view EnumIdentifier(TNVContextMenuEntry pEntry) {
  switch (pEntry) {
  case TNVContextMenuEntry::nvcm_start:
    return "nvcm_start";
  case TNVContextMenuEntry::nvcm_search:
    return "nvcm_search";
  }
  return {};
}

std::string_view EnumIdentifier(TSortDirection pValue) {
  switch (pValue) {
  case TSortDirection::sdAscending:
    return "sdAscending";
  case TSortDirection::sdDescending:
    return "sdDescending";
  }
  return {};
}

// ---------------------------------------------------------------------------
// Construction

TGlobalOptions::TGlobalOptions()
    : TVELLDiskSpaceGlobalOptions(TGlobalOptionsConfig::Create(
          std::string(cSettingsFileName), TSaveBeforeDestroy::sbdNever, 0, true)) {
  // Made here and not in InitializeDefaults, which leaves this object alone. The default exclude
  // patterns are therefore added once per settings object.
  fFilterOptions = std::make_shared<TNRVFilterOptions>();
  fFilterOptions->GetExcludePatterns()->AddStrings(TNVExcludePatternList::DefaultFiltersText(),
                                                   TPatternType::ptyExclude);
  // Takes its limit from the count field; SetSearchHistoryPatternsCount keeps the two equal from
  // then on.
  fSearchHistory = std::make_shared<TRecentlyUsedStrings>(fSearchHistoryPatternsCount);
  // The query engine's folder-path matching mode has no engine to set yet:
  // the search subsystem starts with its first mode.
}

TGlobalOptions::~TGlobalOptions() = default;

const TClassInfo& TGlobalOptions::StaticClassInfo() {
  using T = TGlobalOptions;
  using D = TVELLDiskSpaceGlobalOptions;
  // Built on the first call and kept for the whole run; the language makes the initialization of a
  // local static thread-safe. The description continues that of the base class, and modifiers such
  // as Default and Public apply to the property named just before them, so a new property must not
  // be put between the two.
  static const TClassInfo info =
      TClassBuilder<T>("TGlobalOptions", &D::StaticClassInfo())
          .ReadOnly("UserLogins", [](const T& p) { return p.GetUserLogins(); })
          .Property("DriveListPanelHeight", &T::GetDriveListPanelHeight,
                    &T::SetDriveListPanelHeight)
          .Default(int32_t{0})
          .ReadOnly("ContentPatterns", &T::GetContentPatterns)
          .Property(
              "DriveListExcludes", [](const T& p) { return p.GetDriveListExcludes(); },
              &T::SetDriveListExcludes)
          .Property(
              "SearchPaths", [](const T& p) { return p.GetSearchPaths(); }, &T::SetSearchPaths)
          .Property(
              "PinnedPaths", [](const T& p) { return p.GetPinnedPaths(); }, &T::SetPinnedPaths)
          .Property("IsPinColumnVisible", &T::GetIsPinColumnVisible, &T::SetIsPinColumnVisible)
          .Property("WaitForMft", &T::GetWaitForMft, &T::SetWaitForMft)
          .Property("AutoCompleteEnabled", &T::GetAutoCompleteEnabled, &T::SetAutoCompleteEnabled)
          .Property("AutoSuggestEnabled", &T::GetAutoSuggestEnabled, &T::SetAutoSuggestEnabled)
          .Property("TextListSeparator", &T::GetTextListSeparator, &T::SetTextListSeparator)
          .Property("HistoryEnabled", &T::GetHistoryEnabled, &T::SetHistoryEnabled)
          .Property("MultipleInstances", &T::GetMultipleInstances, &T::SetMultipleInstances)
          .Default(false)
          .Property("RunAsTrayIcon", &T::GetRunAsTrayIcon, &T::SetRunAsTrayIcon)
          .Property("ShowTrayIconOnMinimizeOnly", &T::GetShowTrayIconOnMinimizeOnly,
                    &T::SetShowTrayIconOnMinimizeOnly)
          .Property("AutoSort", &T::GetAutoSort, &T::SetAutoSort)
          .Property("SortDirection", &T::GetSortDirection, &T::SetSortDirection)
          .Property("MinimizeOnOpen", &T::GetMinimizeOnOpen, &T::SetMinimizeOnOpen)
          .Property("AutoCheckDrives", &T::GetAutoCheckDrives, &T::SetAutoCheckDrives)
          .Property("ActivateShortcut", &T::GetActivateShortcut, &T::SetActivateShortcut)
          .ReadOnly("SearchHistory", &T::GetSearchHistory)
          .Property("SearchHistoryPatternsCount", &T::GetSearchHistoryPatternsCount,
                    &T::SetSearchHistoryPatternsCount)
          .Property("BalloonTipCount", &T::GetBalloonTipCount, &T::SetBalloonTipCount)
          .Property("ShowCheckBoxes", &T::GetShowCheckBoxes, &T::SetShowCheckBoxes)
          .Property("ShowStartButton", &T::GetShowStartButton, &T::SetShowStartButton)
          .Property("ShowContentField", &T::GetShowContentField, &T::SetShowContentField)
          .Property("ContentFieldWidth", &T::GetContentFieldWidth, &T::SetContentFieldWidth)
          .Property("FontSize", &T::GetFontSize, &T::SetFontSize)
          .Property("DisableSplashScreen", &T::GetDisableSplashScreen, &T::SetDisableSplashScreen)
          .ReadOnly("CustomSearchOptionsList", &T::GetCustomSearchOptionsList)
          .ReadOnly("FilterOptions", &T::GetFilterOptions)
          .Property(
              "FileContentIncludes", [](const T& p) { return p.GetFileContentIncludes(); },
              &T::SetFileContentIncludes)
          .Property("IsClient", &T::GetIsClient, &T::SetIsClient)
          .Property("StartMaximized", &T::GetStartMaximized, &T::SetStartMaximized)
          // The lower layers' public properties that the program keeps.
          .Property("TextExtensions", &T::GetTextExtensions, &T::SetTextExtensions)
          .ReadOnly("FileTypes", [](const T& p) { return const_cast<T&>(p).GetFileTypes(); })
          .Property("DefaultValueAutomaticUpdates", &T::GetDefaultValueAutomaticUpdates,
                    &T::SetDefaultValueAutomaticUpdates)
          .Property("EnableNotifications", &T::GetEnableNotifications, &T::SetEnableNotifications)
          .ReadOnly("EstimatedItemCount", [](const T& p) { return p.GetEstimatedItemCount(); })
          .ReadOnly("ListPresenterColumns", [](const T& p) { return p.GetListPresenterColumns(); })
          .Property("SortBy", &T::GetSortBy, &T::SetSortBy)
          .Property(
              "MaximumThreads", [](const T& p) { return p.GetMaximumThreads(); },
              [](T& p, int32_t pValue) { p.SetMaximumThreads(pValue); })
          .Property("AlwaysStartAsAdministrator", &T::GetAlwaysStartAsAdministrator,
                    &T::SetAlwaysStartAsAdministrator)
          .Default(false)
          .Property("LastUsedFileOperationOptions", &T::GetLastUsedFileOperationOptions,
                    &T::SetLastUsedFileOperationOptions)
          .Property("LastExportPath", &T::GetLastExportPath, &T::SetLastExportPath)
          .Property("LastReportType", &T::GetLastReportType, &T::SetLastReportType)
          .Default(TFileFilter::ffExcelSave)
          .Property("LastSelectedPath", &T::GetLastSelectedPath, &T::SetLastSelectedPath)
          .Property("MatchNormalizedText", &T::GetMatchNormalizedText, &T::SetMatchNormalizedText)
          .Property(
              "UIStyle", [](const T& p) { return p.GetUIStyle(); },
              [](T& p, TUIStyle pValue) { p.SetUIStyle(pValue); })
          .Property("ShowIFilterNotRegisteredWarning", &T::GetShowIFilterNotRegisteredWarning,
                    &T::SetShowIFilterNotRegisteredWarning)
          .Default(true)
          .Property("Windows11LegacyContextMenu", &T::GetWindows11LegacyContextMenu,
                    &T::SetWindows11LegacyContextMenu)
          .Default(false)
          .Property("UseIndexServer", &T::GetUseIndexServer, &T::SetUseIndexServer)
          .Property("IndexServerName", &T::GetIndexServerName, &T::SetIndexServerName)
          .Property("IndexServerPort", &T::GetIndexServerPort, &T::SetIndexServerPort)
          .Property("S3Endpoint", &T::GetS3Endpoint, &T::SetS3Endpoint)
          .Property("S3Region", &T::GetS3Region, &T::SetS3Region)
          .Property("ProductHomeURL", &T::GetProductHomeURL, &T::SetProductHomeURL)
          .Property("KnowledgeBaseURL", &T::GetKnowledgeBaseURL, &T::SetKnowledgeBaseURL)
          // The mail page of the options: the template and the SMTP server
          // are kept (the server's password lies in the keyring).
          .ReadOnly("Mail",
                    [](const T& p) { return std::dynamic_pointer_cast<TMail>(p.GetMail()); })
          .ReadOnly("MailTransportSettings",
                    [](const T& p) {
                      // A transport of another type gives a null pointer here, so code that reads
                      // this property must expect null.
                      return std::dynamic_pointer_cast<TSmtpTransportSettings>(
                          p.GetMailTransportSettings());
                    })
          .Property("EmailTransportType", &T::GetEmailTransportType, &T::SetEmailTransportType)
          .Default(TEmailTransportType::ettMapi)
          .Property("UseSimpleMailBody", &T::GetUseSimpleMailBody, &T::SetUseSimpleMailBody)
          .Default(false)
          .Property("AzureEndpoint", &T::GetAzureEndpoint, &T::SetAzureEndpoint)
          // Public, not kept in the file.
          .Property("IncludeSubFolders", &T::GetIncludeSubFolders, &T::SetIncludeSubFolders)
          .Public()
          .Build();
  return info;
}

// Creates the settings on the first call and returns the same object until FreeInstance. The order
// matters: the switch is registered first and the object made second.
std::shared_ptr<TGlobalOptions> TGlobalOptions::GetInstance() {
  if (!gInstance) {
    // Registered before the object exists: the switch runs at the
    // tmInitialize moment that the first read fires.
    auto parser = TVellCommandLineParser::GetInstance();
    // FreeInstance does not unregister the switch, so a later GetInstance may find it still there
    // and must not register it again.
    if (!parser->FindItem("REMOVECONTEXTMENU"))
      RegisterRemoveContextMenuSwitch([] {
        // The moment fires while the object is being made, before
        // GetInstance holds it: the settings singleton is asked instead.
        if (auto* options =
                dynamic_cast<TVELLDiskSpaceGlobalOptions*>(TVellGlobalOptions::Instance()))
          options->SetContextMenuEntries({TContextMenuEntry::None});
      });
    // Assigned after the construction has ended. Code that runs during it still finds gInstance
    // empty and must not call GetInstance, which would start a second construction.
    gInstance = TVellGlobalOptions::New<TGlobalOptions>();
  }
  return gInstance;
}

// Drops this file's reference and the cached answers, so that the next GetInstance begins afresh.
// Whoever still holds the shared pointer keeps the old object alive.
void TGlobalOptions::FreeInstance() {
  std::shared_ptr<TGlobalOptions> instance = std::move(gInstance);
  gInstance.reset();
  // Released before the lock is taken: if this is the last reference, the destructor runs here,
  // and it must not run under a mutex that this file's functions lock themselves.
  instance.reset();
  std::lock_guard lock(gStateLock);
  gContextMenuEntryAnswers = {};
  gStoredCommandLine.reset();
}

// Describes the registry form of an entry. The command name is also the key by which
// ProcessUninstall removes the entry and the name of the file-manager verb, so changing it would
// leave entries made under the old name in place.
TContextMenuData TGlobalOptions::ContextMenuData(TNVContextMenuEntry pEntry) {
  TContextMenuData data;
  data.CommandGUID = "{24F6AE64-40A4-4EF1-82B3-089BBD61B978}";
  switch (pEntry) {
  case TNVContextMenuEntry::nvcm_start:
    data.CommandName = "Norvane1";
    // Explorer puts the selected path in place of %1. The quotes keep a path with spaces together:
    // for "C:\My Files" the program gets /START and one path, not two pieces.
    data.CommandLineParams = "/START \"%1\"";
    return data;
  case TNVContextMenuEntry::nvcm_search:
    data.CommandName = "Norvane2";
    data.CommandLineParams = "\"%1\"";
    return data;
  }
  // Reached when the value is none of the enum's names, for example after a cast from a number.
  throw UnknownEnum(pEntry);
}

// The counterpart of ContextMenuData for the file managers, sharing its command name. An unknown
// entry already throws in that call. The search verb has no switch, just as its registry form
// consists of the path alone.
TFileManagerVerb TGlobalOptions::FileManagerVerb(TNVContextMenuEntry pEntry) {
  const TContextMenuData data = ContextMenuData(pEntry);
  switch (pEntry) {
  case TNVContextMenuEntry::nvcm_start:
    return {data.CommandName, TLocalization::TranslateText("Start Norvane"), {"/START"}};
  case TNVContextMenuEntry::nvcm_search:
    return {data.CommandName, TLocalization::TranslateText("Search with Norvane"), {}};
  }
  throw UnknownEnum(pEntry);
}

// ---------------------------------------------------------------------------
// Files beside the settings and the saved command line

std::string TGlobalOptions::GetParameterFilePath(std::string_view pFileName,
                                                 bool pIgnoreOptionsPath) {
  return GetParameterFilePathFor(TLocalUNCPaths::GetExecutingModuleDir(), pFileName,
                                 pIgnoreOptionsPath);
}

std::string TGlobalOptions::GetParameterFilePathFor(std::string_view pProgramFolder,
                                                    std::string_view pFileName,
                                                    bool pIgnoreOptionsPath) {
  if (!pIgnoreOptionsPath && !pProgramFolder.empty()) {
    std::string programFolder(pProgramFolder);
    // The folder may come with or without its final slash; without this the file name would run
    // into the folder name.
    if (programFolder.back() != '/')
      programFolder += '/';
    if (FileExistsLongPath(programFolder + std::string(cSettingsFileName)))
      return programFolder + std::string(pFileName);
  }
  // The name is appended without a separator, so the path from GetAppDataPath has to end in one.
  return TLocalUNCPaths::GetAppDataPath(ProductInfo().ProductName(), false, false) +
         std::string(pFileName);
}

bool TGlobalOptions::SaveCommandLineToFile(std::string_view pAdditionalParams) {
  // Takes the arguments of the running process, not the text that SetCommandLine may have stored.
  return SaveCommandLineToFile(TApplicationHelper::GetCommandLineWithoutExe(), pAdditionalParams);
}

bool TGlobalOptions::SaveCommandLineToFile(std::string_view pCommandLine,
                                           std::string_view pAdditionalParams) {
  // The space is added even when one part is empty, so "/START" without additional parameters is
  // stored as "/START ".
  const std::string text = std::string(pCommandLine) + " " + std::string(pAdditionalParams);
  // Tested on the joined text, so a switch at the end of one part and its value at the start of
  // the other are seen together. Nothing has been written at this point.
  if (HoldsCredentials(text)) {
    WriteMessage("TGlobalOptions.SaveCommandLineToFile: the command line holds credentials and "
                 "is not saved",
                 TMessageLevel::mlWarning);
    return false;
  }
  // The same rule as the first place where GetCommandLine looks, so a process started with this
  // file name finds the text.
  const std::string path = GetParameterFilePath("parameters", false);
  WriteTextFileEx(path, text, false);
  std::error_code error;
  // Leaves mode 0600. This is required and not just tidy: IsTrustedParameterFile refuses a file
  // with any right for group or others, so with mode 0644 the text would be ignored. The overload
  // with an error code does not throw, which leaves room to delete the file first.
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      std::filesystem::perm_options::replace, error);
  if (error) {
    // A file others may read is not left behind.
    DeleteFileGetError(path, true);
    // Thrown after the deletion, with the system's code and text, so the caller can tell this
    // apart from the false returned for credentials.
    throw EOSErrorHelper::CreateWithMessage(
        fmt::format("The parameter file \"{}\" could not be made private: {}", path,
                    error.message()),
        static_cast<uint32_t>(error.value()));
  }
  return true;
}

std::string TGlobalOptions::GetStoredCommandLine() {
  std::lock_guard lock(gStateLock);
  // Asked once and kept, so later calls return the same text until SetCommandLine or FreeInstance
  // changes it.
  if (!gStoredCommandLine)
    gStoredCommandLine = TApplicationHelper::GetCommandLineWithoutExe();
  // Returns a copy, which is made before the lock is released; a reference could change under the
  // caller.
  return *gStoredCommandLine;
}

// Replaces the process's own command line for everything that asks GetStoredCommandLine, including
// the fallback of GetCommandLine.
void TGlobalOptions::SetCommandLine(std::string pCmdLine) {
  std::lock_guard lock(gStateLock);
  gStoredCommandLine = std::move(pCmdLine);
}

// Returns the text of a parameter file if there is a usable one, else the stored command line. The
// file counts just when the SkipUAC task exists for this executable; without it, or without a file
// name, the file is neither read nor deleted.
std::string TGlobalOptions::GetCommandLine(std::string_view pFileName, bool pDeleteAfterRead) {
  if (!SkipUAC() || pFileName.empty())
    return GetStoredCommandLine();
  // The first place is beside the program if the settings lie there, and the second is the
  // application data folder. Without settings beside the program both calls give the same path,
  // and the second attempt repeats the first.
  std::string path = GetParameterFilePath(pFileName, false);
  std::optional<std::string> text;
  try {
    text = ReadParameterFile(path);
    if (!text) {
      // path itself is changed, so the deletion below concerns the place tried last.
      path = GetParameterFilePath(pFileName, true);
      text = ReadParameterFile(path);
    }
  } catch (...) {
    // The file is meant for one start. It is removed on an exception too, since it would otherwise
    // steer the next start as well.
    if (pDeleteAfterRead && FileExistsLongPath(path))
      DeleteFileGetError(path, false);
    throw;
  }
  // Also deletes a file that ReadParameterFile has refused, because the condition looks at the
  // existence of the file and not at the text.
  if (pDeleteAfterRead && FileExistsLongPath(path))
    DeleteFileGetError(path, false); // a failed deletion is ignored
  return text ? *text : GetStoredCommandLine();
}

// ---------------------------------------------------------------------------
// Context-menu verbs of the interactive user

std::string TGlobalOptions::GetUserSID() {
  // Kept in the object after the first success. An empty result is not remembered as an answer, so
  // the next call tries again.
  if (fUserSID.empty()) {
    // There is no logon screen that names another interactive user here:
    // the account this process acts as is the user.
    fUserSID = TSID2Username::GetSidAsStringFromUsername(TUser::GetLoggedOnUser());
    // The second way, when the user name could not be turned into a SID: the SID of the current
    // user is asked for directly.
    if (fUserSID.empty())
      if (std::optional<TSid> sid = GetCurrentUserSID())
        fUserSID = sid->ToString();
  }
  return fUserSID;
}

std::vector<std::string> TGlobalOptions::GetUserShellKeys() {
  // The per-user classes lie under HKEY_USERS as "<SID>_Classes", so every path here is relative
  // to that root and the callers pass HKEY_USERS with it.
  const std::string prefix = GetUserSID() + "_Classes\\";
  // The order counts: HasContextMenuEntry looks at the first key, the one for folders. The others
  // stand for drives and for the background of an open folder.
  return {prefix + "Directory\\shell\\", prefix + "Drive\\shell\\",
          prefix + "Directory\\Background\\shell\\"};
}

bool TGlobalOptions::HasContextMenuEntry(TNVContextMenuEntry pKey) {
  // Keeps other values away from the cache, whose array has exactly two slots, and from
  // ContextMenuData, which would throw.
  if (pKey != TNVContextMenuEntry::nvcm_start && pKey != TNVContextMenuEntry::nvcm_search)
    return false;
  if (std::optional<bool> cached = CachedAnswer(pKey))
    return *cached;
  // One key answers for all three, because SetContextMenuEntry hands them over together. The lock
  // is not held during the registry query, so two threads may both ask.
  const bool answer =
      norvane::MenuItemRegistered(TContextMenuEnvironment::Current(Windows11ContextMenu()),
                                  ContextMenuData(pKey), GetUserShellKeys().front(), HKEY_USERS);
  SetCachedAnswer(pKey, answer);
  return answer;
}

void TGlobalOptions::SetContextMenuEntry(bool pActive, TNVContextMenuEntry pKey) {
  // Whatever happens, the next question asks the registry again.
  struct TForget {
    // The destructor clears the cached answer on a normal return and on an exception alike. An
    // exception can leave the registration half done, and then neither the old nor the new state
    // could be taken as the answer.
    TNVContextMenuEntry Key;
    ~TForget() { SetCachedAnswer(Key, std::nullopt); }
  } forget{pKey};
  norvane::RegisterExplorerMenuItem(
      TContextMenuEnvironment::Current(Windows11ContextMenu()), pActive, ContextMenuData(pKey), 0,
      [this] { return GetUserShellKeys(); }, HKEY_USERS);
  // The file managers follow the registry with the same pActive. If the registration above throws,
  // this step is not reached.
  InstallFileManagerVerb(pActive, TSystem::GetExecutingFile(), FileManagerVerb(pKey),
                         TFileManagerFolders::Current());
}

bool TGlobalOptions::Windows11ContextMenu() const {
  // A portable copy and the user's wish for the old menu both decide before the system version is
  // asked.
  if (TSystem::IsPortable() || GetWindows11LegacyContextMenu())
    return false;
  // Build 22000 is the first of Windows 11; a Windows 10 build such as 19045 gives false.
  return TSystem::GetOSBuildNumber() >= 22000;
}

std::string TGlobalOptions::GetAutoStartFolder() {
  if (fAutoStartFolder.empty()) {
    std::string config = TSpecialFolders::ConfigHome();
    // With an empty base the result would be "/autostart/" at the root of the file system, so this
    // is an error and not a default.
    if (config.empty())
      throw EOSErrorHelper::CreateFromCodeAndText(
          87, "TGlobalOptions.GetAutoStartFolder: the autostart folder is unknown");
    // Brings the folder to one form before the tail is added: "/home/user/.config//" becomes
    // "/home/user/.config" and then "/home/user/.config/autostart/". The size test keeps at least
    // one character, so a lone "/" is not emptied.
    while (config.size() > 1 && config.back() == '/')
      config.pop_back();
    fAutoStartFolder = config + "/autostart/";
  }
  return fAutoStartFolder;
}

bool TGlobalOptions::SkipUAC() const {
  // Looked up on each call and not cached, so a task created or deleted meanwhile shows at once.
  // The path of the executable is part of the question.
  return TSkipUACTask::CheckIfExists(TSkipUACTask::CreateUserTaskName("SkipUAC"), true,
                                     TSystem::GetExecutingFile());
}

// Any one of three things allows several instances: the user's setting, the MULTI_INSTANCE switch
// for this start, or a run without a window.
bool TGlobalOptions::UseSingleInstance() const {
  if (fMultipleInstances)
    return false;
  if (TVellCommandLineParser::FindSwitch("MULTI_INSTANCE"))
    return false;
  return !TVELLCommonGlobalOptions::NoGUIMode();
}

// Takes back what the program has registered for the user: both menu entries in the registry and
// in the file managers, the two tasks, and at last the context-menu package.
void TGlobalOptions::ProcessUninstall() {
  const TContextMenuEnvironment environment =
      TContextMenuEnvironment::Current(Windows11ContextMenu());
  for (TNVContextMenuEntry entry :
       {TNVContextMenuEntry::nvcm_start, TNVContextMenuEntry::nvcm_search}) {
    // The command name identifies the entry to remove; the label texts stay empty because nothing
    // is written.
    norvane::SetExplorerContextMenuEntries(environment, false, GetUserShellKeys(), "", "", 0,
                                           ContextMenuData(entry).CommandName, HKEY_USERS);
    // Cleared before the file-manager step, so a failure there cannot leave an answer from before
    // the uninstall.
    SetCachedAnswer(entry, std::nullopt);
    // The uninstall goes on with the rest when one menu file cannot go.
    try {
      // Just the file managers' own error is caught here; any other exception ends the uninstall
      // at this point.
      InstallFileManagerVerb(false, environment.ExePath, FileManagerVerb(entry),
                             TFileManagerFolders::Current());
    } catch (const EFileManagerMenuError& error) {
      WriteMessage(std::string("TGlobalOptions.ProcessUninstall: ") + error.what(),
                   TMessageLevel::mlWarning);
    }
  }
  // The same name that SkipUAC checks. The second task has a name of its own and must be deleted
  // separately.
  TSkipUACTask::Delete(TSkipUACTask::CreateUserTaskName("SkipUAC"), true);
  TSkipUACTask::Delete(TSkipUACTask::CreateUserTaskName("SkipUACAutoStart"), true);
  InstallContextMenuPackage(false);
}

std::string TGlobalOptions::GetSharepointDefaultPath() const {
  const std::string path = DefaultRegPath() + "\\" + std::string(cSharepointValue);
  try {
    // The user's value comes first and the machine's value serves as fallback. An empty user value
    // counts as none, so it cannot be used to switch off a machine-wide path.
    std::string value = TRegUtils::GetKeyString(path, HKEY_CURRENT_USER);
    if (value.empty())
      value = TRegUtils::GetKeyString(path, HKEY_LOCAL_MACHINE);
    return value;
  } catch (const ERegistryException& error) {
    // A registry that cannot be read gives an empty path, the same as no value at all; the reason
    // goes to the log at debug level.
    WriteMessage(fmt::format("TGlobalOptions.GetSharepointDefaultPath: {}", error.what()),
                 TMessageLevel::mlDebug);
    return {};
  }
}

void TGlobalOptions::SetSharepointDefaultPath(const std::string& pValue) {
  const std::string key = DefaultRegPath();
  // With write access the value is stored for the whole machine, else for this user.
  if (TRegUtils::HasAccess(key, KEY_WRITE, HKEY_LOCAL_MACHINE)) {
    TRegUtils::SetKeyString(key, cSharepointValue, pValue, HKEY_LOCAL_MACHINE);
    // The getter reads the user's value first, so one left from an earlier save would hide the new
    // machine-wide path.
    TRegUtils::DeleteValue(key + "\\" + std::string(cSharepointValue), HKEY_CURRENT_USER);
  } else {
    TRegUtils::SetKeyString(key, cSharepointValue, pValue, HKEY_CURRENT_USER);
  }
}

// ---------------------------------------------------------------------------
// Defaults and overridden operations

std::vector<std::string> TGlobalOptions::DefaultFileContentIncludes() {
  // Every item as the program has always shipped it: "**.h", ".pas",
  // "*ascx" and the empty item after "*.resx" included (the extension check
  // reads them as "*.h", "*.pas" and "*.ascx"); only the web group's file
  // names are the real ones, "*.htaccess" and "*.htpasswd".
  return {"*.asc;*.latex;*.log;*.nfo;*.tex;*.txt;*.1st;*.csv;*.xml",
          "*.123;*.book;*.dic;*.doc;*.doc?;*.dot;*.dot?;*.fm;*.frx;*.lex;*.lwp;*.mde;*.mdt;*.mpp;"
          "*.mwp;*.nk2;*.odp;*.odt;*.odm;*.one*;*.pdf;*.pip;*.pot;*.potx;*.pps;*.ppt;*.ppt?;*.pwi;"
          "*.pub;*.rtf;*.sam;*.thmx;*.vdx;*.vsd;*.vsdx;*.vss;*.vst;*.vsx;*.wk?;*.xla;*.xlam;*.xlk;"
          "*.xls;*.xls?;*.xlt;*.xlt?",
          "*.cf;*.cfg;*.csf;*.conf;*.config;*.icc;*.ini;*.properties;*.reg;*.setting*;*.udl",
          "*.*proj;*.ahk;*.asm;*.bml;*.bdsgroup;*.bpg;*.c;*.cbl;*.cpp;*.cs;*.def;*.dfm;*.dof;*.dpk;"
          "*.dpr;*.drc;*.dtd;*.fmx;**.h;*.hpp;*.hmx;*.hmxp;*.idl;*.inc;*.inl;*.ise;*.ism;*.iss;"
          "*.java;*.json;*.jsl;*.lic;*.lpk;*.mak;*.mk;*.mds;*.ncp;*.nrmap;*.o;.pas;*.pch;*.pl;"
          "*.ps1*;*.py;*.rc;*.rc2;*.rdl;*.resx;;*.rgs;*.scs;*.shfb;*.sln;*.snippet;*.src;*.svn*;"
          "*.swd;*.swt;*.targets;*.tcScript;*.tcl;*.trx;*.tt;*.vb;*.vbp;*.vbs;*.vbw;*.vcproj;*.vsp;"
          "*.vsprops;*.vssettings;*.vstemplate;*.wsdl;*.wxl;*.wxs;*.xaml;*.xdr;*.xfm;*.xsd;*.xsl",
          "*ascx;*.asmx;*.asp;*.aspx;*.cfm;*.cgi;*.css;*.htaccess;*.htpasswd;*.htm;*.html;*.htt;"
          "*.js;*.mht;*.php;*.php?;*.shtml;*.url"};
}

void TGlobalOptions::SetFileContentIncludes(std::vector<std::string> pValue) {
  // The program's content search reads the files of these masks, not those
  // of the "Text" and "Office" groups the disk-space layer starts with.
  SetContentIncludeGroups(pValue);
  // Moved last: SetContentIncludeGroups above still needs the groups, and after a move it would
  // get an emptied list.
  fFileContentIncludes = std::move(pValue);
}

void TGlobalOptions::InitializeDefaults() {
  // Stored before the base class sets its defaults, so a GetFileTypes call made meanwhile finds
  // this list. A reset puts a new list here; whoever holds the former pointer keeps the former
  // list.
  fFileTypes.Store(std::make_shared<TNVFileTypes>(TFileTypeGroupComparer::AsComparer()));
  // The base class goes first and the program's values follow, because several of them replace a
  // default of the lower layers. Moving this call down would let the base overwrite them.
  TVELLDiskSpaceGlobalOptions::InitializeDefaults();
  SetFileContentIncludes(DefaultFileContentIncludes());
  SetDecimals(2);
  // Exactly the default root, also after a reset.
  fSearchPaths = {std::string(cDefaultSearchPath)};
  fPinnedPaths = {std::string(cDefaultSearchPath)};
  fActivateShortcut = cDefaultActivateShortcut;
  // A new list and not a cleared one, so a pattern list handed out before a reset keeps its
  // content.
  fContentPatterns = std::make_shared<TPatternList>();
  fWaitForMft = false;
  fIsPinColumnVisible = true;
  fIncludeSubFolders = true;
  SetDefaultValueAutomaticUpdates(true);
  fBalloonTipCount = 0;
  fDisableSplashScreen = false;
  fRunAsTrayIcon = false;
  fFontSize = 8;
  fShowTrayIconOnMinimizeOnly = false;
  fAutoSort = false;
  fShowCheckBoxes = false;
  fShowContentField = false;
  fContentFieldWidth = 590;
  fShowStartButton = false;
  fSortDirection = TSortDirection::sdAscending;
  fMinimizeOnOpen = false;
  fAutoCheckDrives = false;
  fAutoCompleteEnabled = true;
  fAutoSuggestEnabled = true;
  fHistoryEnabled = true;
  SetAlwaysStartAsAdministrator(false);
  SetDateTimeFormat(TDateFormat::dfDateTimeShort);
  SetMaximumThreads(32);
}

// Undoes InitializeDefaults in reverse order: the program's own paths first, then the lower
// layers.
void TGlobalOptions::FinalizeDefaults() {
  fSearchPaths.clear();
  fPinnedPaths.clear();
  TVELLDiskSpaceGlobalOptions::FinalizeDefaults();
}

void TGlobalOptions::EnableSystemStyleHooks(bool pEnabled) {
  TVELLDiskSpaceGlobalOptions::EnableSystemStyleHooks(pEnabled);
}

std::shared_ptr<IFileTypeGroups> TGlobalOptions::GetFileTypes() {
  // Also called on the query parser's and the searches' threads: the list
  // sorts under its own lock, and only a reader after FinalizeDefaults finds
  // no list (it then gets one of its own).
  std::shared_ptr<IFileTypeGroups> groups = fFileTypes.Load();
  // Load and Store are separate steps, so two threads that both find nothing each make a list and
  // the later one stays stored. Each caller still gets a usable list.
  if (!groups) {
    groups = std::make_shared<TNVFileTypes>(TFileTypeGroupComparer::AsComparer());
    fFileTypes.Store(groups);
  }
  // Sorts the shared list in place on each call, so groups added since the last call are in order
  // again for the caller.
  groups->Sort(TFileTypeGroupComparer::AsComparer());
  return groups;
}

std::vector<std::string> TGlobalOptions::GetPortableCopyFiles() {
  std::vector<std::string> files = TVELLDiskSpaceGlobalOptions::GetPortableCopyFiles();
  const std::string folder = TLocalUNCPaths::GetExecutingModuleDir();
  for (const char* name : {"Vell.Logging.dll", "WebView2Loader.dll", "Norvane.chm"}) {
    const std::string path = folder + name;
    // Files that are not installed are left out without an error, and a path that the base class
    // has already listed is not added twice; the comparison is exact, case included.
    if (FileExistsLongPath(path) && std::find(files.begin(), files.end(), path) == files.end())
      files.push_back(path);
  }
  return files;
}

void TGlobalOptions::SetThemedContextMenus(bool pValue) {
  // Popup menus are drawn by the toolkit's own style; there is no menu
  // style hook to switch, so the value is only kept.
  TVELLDiskSpaceGlobalOptions::SetThemedContextMenus(pValue);
}

// ---------------------------------------------------------------------------
// Property accessors

TListSeparatorType TGlobalOptions::GetTextListSeparator() const {
  // The separator has no field of its own here: it lives in the settings of the text medium, where
  // an export finds it too. Without media settings or a text entry the default is returned.
  if (std::shared_ptr<IMediaOptions> media = GetMedia())
    if (std::shared_ptr<TMediaSettings> text = media->GetItem(TMediaType::cmText))
      return text->GetListSeparatorEnum();
  return TListSeparatorType::lsDefault;
}

void TGlobalOptions::SetTextListSeparator(TListSeparatorType pValue) {
  // Without media settings or a text entry the value is dropped silently, and the getter goes on
  // returning the default.
  if (std::shared_ptr<IMediaOptions> media = GetMedia())
    if (std::shared_ptr<TMediaSettings> text = media->GetItem(TMediaType::cmText))
      text->SetListSeparatorEnum(pValue);
}

void TGlobalOptions::SetSearchHistoryPatternsCount(int32_t pValue) {
  // The field is set even without a history object, since the constructor sizes the history from
  // it.
  fSearchHistoryPatternsCount = pValue;
  if (fSearchHistory)
    fSearchHistory->SetMaxEntries(pValue);
}

void TGlobalOptions::SetShowCheckBoxes(bool pValue) {
  // Reports the change at the level of a repaint. InitializeDefaults writes the field directly and
  // so sends no such notice.
  SetNotifying(fShowCheckBoxes, pValue, TUpdateLevel::ualRepaint);
}

std::shared_ptr<INRVFileMatchOptionsList> TGlobalOptions::GetCustomSearchOptionsList() const {
  // Made on the first request, also when the property is merely read through StaticClassInfo. No
  // lock is taken, so the first call must not race with another.
  if (!fCustomSearchOptionsList)
    fCustomSearchOptionsList = std::make_shared<TNRVFileMatchOptionsList>();
  return fCustomSearchOptionsList;
}

void RegisterProgramOptionsClasses() {
  // Also builds the class description if nobody has asked for it yet, together with that of the
  // base classes it refers to.
  TRttiClassRegistry::Register(TGlobalOptions::StaticClassInfo());
}

} // namespace norvane
