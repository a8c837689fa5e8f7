// Tests of the program settings: defaults and reset, the getters and setters
// with a rule, the parameter file of an elevated restart, the user's verbs,
// and the settings file (a round trip of every published property and a file
// written in the stored element shapes). The settings file and the registry
// live in a temporary XDG_CONFIG_HOME, so no real file or hive is touched.
#include "settings/Options.h"

#include "foundation/LocalUNCPaths.h"
#include "foundation/RegUtils.h"
#include "foundation/SysUtils.h"
#include "services/CommandLineParser.h"
#include "settings/DiskSpaceDictionaries.h"
#include "settings/ExportTypes.h"
#include "settings/FileTypeGroups.h"
#include "settings/GlobalOptionsCommon.h"
#include "settings/ModelCollections.h"
#include "settings/PatternLists.h"
#include "tests/support/EnvScope.h"
#include "tests/support/PrivateConfigHome.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

// Reads the file byte for byte: binary mode leaves line ends alone, so a comparison sees exactly
// what was written. A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const fs::path& pPath) {
  std::ifstream stream(pPath, std::ios::binary);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Creates missing parent folders first, because std::ofstream does not create them. The stream is
// a temporary, so the file is flushed and closed before the function returns, and the code under
// test can open it at once. An existing file is replaced. The mode is not set here, so tests that
// depend on it set it afterwards.
void WriteFile(const fs::path& pPath, const std::string& pText) {
  fs::create_directories(pPath.parent_path());
  std::ofstream(pPath, std::ios::binary) << pText;
}

// Collects the entries in the order the enumerator gives them. MoveNext() must come before the
// first Current(), as the enumerator starts ahead of the first entry. An empty list gives an empty
// vector.
std::vector<std::string> Entries(IRecentlyUsedStrings& pList) {
  std::vector<std::string> result;
  auto enumerator = pList.GetEnumerator();
  while (enumerator->MoveNext())
    result.push_back(enumerator->Current());
  return result;
}

/// The settings with the skip-UAC task present, so that the parameter file
/// is consulted.
class TOptionsWithTask : public TGlobalOptions {
public:
  bool SkipUAC() const override { return true; }
};

// Gives each test its own temporary configuration root, so settings, parameter files and hive
// files written by one test are not found by the next. GoogleTest builds a new fixture object for
// every test.
class OptionsTest : public ::testing::Test {
protected:
  // The configuration home has to be set up first, as the root, the data folder and the settings
  // folder are all derived from it. All of this must happen before a test creates an options
  // object, because creation already reads the settings file.
  void SetUp() override {
    fConfig.emplace("norvane-options");
    fRoot = fConfig->Root();
    // The context-menu verbs write the file managers' menu files there.
    fDataHome.emplace("XDG_DATA_HOME", (fRoot / "data").c_str());
    fSettingsFolder = fConfig->SettingsFolder();
  }
  // Ends the private configuration home before the fixture object is destroyed. The scope for
  // XDG_DATA_HOME lives on until the fixture's own members are destroyed.
  void TearDown() override { fConfig.reset(); }

  // Creates a separate settings object, not the singleton that GetInstance() returns. Creation
  // reads Settings.xml if it is present, so a test that needs a prepared file must write it before
  // calling this.
  static std::shared_ptr<TGlobalOptions> Make() {
    return TVellGlobalOptions::New<TGlobalOptions>();
  }

  /// Every published property of the object as the settings file holds it.
  static std::vector<std::pair<std::string, std::string>> StoredForm(TGlobalOptions& pOptions) {
    std::vector<std::pair<std::string, std::string>> result;
    // shared_from_this() requires that the object is already owned by a shared_ptr, which is so
    // for objects from Make() and New(). An options object on the stack would throw here.
    const TObjectRef object = TObjectRef::From(pOptions.shared_from_this());
    // Properties() also covers the inherited properties, unlike OwnProperties used elsewhere in
    // these tests. The order is that of the class info, so two results for the same class match
    // index by index, and values of any type can be compared as text.
    for (const TPropertyInfo* property : pOptions.GetClassInfo().Properties())
      if (property->Published && property->IsReadable())
        result.emplace_back(property->Name, TVellGlobalOptions::WriteObjectPropertyToXMLString(
                                                object, property->Name));
    return result;
  }

  // Optional, because both scopes are created in SetUp() and not with the fixture. Members are
  // destroyed in reverse order, so fDataHome, which was made from a path below the configuration
  // root, goes after that root has been reset in TearDown().
  std::optional<test::TPrivateConfigHome> fConfig;
  std::optional<test::TEnvScope> fDataHome;
  fs::path fRoot;
  fs::path fSettingsFolder;
};

// The temporary folder holds no Settings.xml yet, so every value seen here comes from the code and
// not from a file.
TEST_F(OptionsTest, CreationGivesTheProgramDefaults) {
  auto options = Make();
  EXPECT_EQ(options->GetXMLFileName(), (fSettingsFolder / "Settings.xml").string());
  // Destroying an object does not save it. Tests that need the file must therefore call
  // WriteOptions() themselves, as the round trip does.
  EXPECT_EQ(options->GetSaveOptionsBeforeDestroy(), TSaveBeforeDestroy::sbdNever);
  EXPECT_EQ(options->GetSearchPaths(), std::vector<std::string>{"/"});
  EXPECT_EQ(options->GetPinnedPaths(), std::vector<std::string>{"/"});
  EXPECT_TRUE(options->GetDriveListExcludes().empty());
  EXPECT_EQ(options->GetActivateShortcut(), 0x6055);
  // The count setting and the limit of the history list are two values that must agree from the
  // start, so both are checked.
  EXPECT_EQ(options->GetSearchHistoryPatternsCount(), 15);
  EXPECT_EQ(options->GetSearchHistory()->GetMaxEntries(), 15);
  EXPECT_EQ(options->GetMaximumThreads(), 32);
  EXPECT_EQ(options->GetDecimals(), 2);
  EXPECT_EQ(options->GetDateTimeFormat(), TDateFormat::dfDateTimeShort);
  EXPECT_EQ(options->GetContentFieldWidth(), 590);
  EXPECT_EQ(options->GetFontSize(), 8);
  EXPECT_TRUE(options->GetIncludeSubFolders());
  EXPECT_TRUE(options->GetDefaultValueAutomaticUpdates());
  EXPECT_EQ(options->GetContentPatterns()->Count(), 0);
  EXPECT_EQ(options->GetCustomSearchOptionsList()->Count(), 0);
  EXPECT_EQ(options->GetFilterOptions()->GetExcludePatterns()->Count(), 2);
  EXPECT_FALSE(options->Windows11ContextMenu());

  // The five lists exactly as shipped, the odd items (".pas", the empty one) included.
  const std::vector<std::string> includes = options->GetFileContentIncludes();
  // ASSERT and not EXPECT, because the lines below index up to includes[4] and must not run on a
  // shorter list.
  ASSERT_EQ(includes.size(), 5u);
  EXPECT_EQ(includes[0], "*.asc;*.latex;*.log;*.nfo;*.tex;*.txt;*.1st;*.csv;*.xml");
  EXPECT_EQ(includes[2],
            "*.cf;*.cfg;*.csf;*.conf;*.config;*.icc;*.ini;*.properties;*.reg;*.setting*;*.udl");
  // Pieces of the long list are searched together with their neighbours, so that "**.h", ".pas"
  // without a star and the empty item between two semicolons are each pinned in place. Tidying the
  // list would fail these checks.
  EXPECT_NE(includes[3].find(";*.fmx;**.h;*.hpp;"), std::string::npos);
  EXPECT_NE(includes[3].find(";*.o;.pas;*.pch;"), std::string::npos);
  EXPECT_NE(includes[3].find(";*.resx;;*.rgs;"), std::string::npos);
  // rfind with start position 0 can match at the beginning or not at all, so this tests a prefix.
  // The item is "*ascx", with no dot.
  EXPECT_EQ(includes[4].rfind("*ascx;*.asmx;", 0), 0u);
  // The ending ";*.shtml;*.url" has 14 characters, 8 for the first item and 6 for the second,
  // hence the 14 taken from the end.
  EXPECT_EQ(includes[4].substr(includes[4].size() - 14), ";*.shtml;*.url");
}

// The file keeps the properties in this order; older files and other
// readers rely on the names.
TEST_F(OptionsTest, PublishedPropertiesAreDeclaredInOrderWithTheirDefaults) {
  // A new published property of TGlobalOptions has to be added here at the place of its
  // declaration. The vectors are compared as a whole, so a missing, extra, renamed or moved name
  // fails the test.
  const std::vector<std::string> expected = {"UserLogins",
                                             "DriveListPanelHeight",
                                             "ContentPatterns",
                                             "DriveListExcludes",
                                             "SearchPaths",
                                             "PinnedPaths",
                                             "IsPinColumnVisible",
                                             "WaitForMft",
                                             "AutoCompleteEnabled",
                                             "AutoSuggestEnabled",
                                             "TextListSeparator",
                                             "HistoryEnabled",
                                             "MultipleInstances",
                                             "RunAsTrayIcon",
                                             "ShowTrayIconOnMinimizeOnly",
                                             "AutoSort",
                                             "SortDirection",
                                             "MinimizeOnOpen",
                                             "AutoCheckDrives",
                                             "ActivateShortcut",
                                             "SearchHistory",
                                             "SearchHistoryPatternsCount",
                                             "BalloonTipCount",
                                             "ShowCheckBoxes",
                                             "ShowStartButton",
                                             "ShowContentField",
                                             "ContentFieldWidth",
                                             "FontSize",
                                             "DisableSplashScreen",
                                             "CustomSearchOptionsList",
                                             "FilterOptions",
                                             "FileContentIncludes",
                                             "IsClient",
                                             "StartMaximized",
                                             "TextExtensions",
                                             "FileTypes",
                                             "DefaultValueAutomaticUpdates",
                                             "EnableNotifications",
                                             "EstimatedItemCount",
                                             "ListPresenterColumns",
                                             "SortBy",
                                             "MaximumThreads",
                                             "AlwaysStartAsAdministrator",
                                             "LastUsedFileOperationOptions",
                                             "LastExportPath",
                                             "LastReportType",
                                             "LastSelectedPath",
                                             "MatchNormalizedText",
                                             "UIStyle",
                                             "ShowIFilterNotRegisteredWarning",
                                             "Windows11LegacyContextMenu",
                                             "UseIndexServer",
                                             "IndexServerName",
                                             "IndexServerPort",
                                             "S3Endpoint",
                                             "S3Region",
                                             "ProductHomeURL",
                                             "KnowledgeBaseURL",
                                             "Mail",
                                             "MailTransportSettings",
                                             "EmailTransportType",
                                             "UseSimpleMailBody",
                                             "AzureEndpoint"};
  std::vector<std::string> published;
  // OwnProperties holds what TGlobalOptions declares itself. Properties of the settings layers
  // below it are not part of this list, and unpublished ones are filtered out.
  for (const TPropertyInfo& property : TGlobalOptions::StaticClassInfo().OwnProperties)
    if (property.Published)
      published.push_back(property.Name);
  EXPECT_EQ(published, expected);

  const TClassInfo& info = TGlobalOptions::StaticClassInfo();
  // IncludeSubFolders is a registered property, but being unpublished it is left out of
  // StoredForm() and of the list above.
  EXPECT_FALSE(info.FindProperty("IncludeSubFolders")->Published);
  // Defaults are compared as ordinals: a boolean is 0 or 1, and an enum value is cast to its
  // number first.
  EXPECT_EQ(info.FindProperty("MultipleInstances")->Default.AsOrdinal(), 0);
  EXPECT_EQ(info.FindProperty("ShowIFilterNotRegisteredWarning")->Default.AsOrdinal(), 1);
  EXPECT_EQ(info.FindProperty("LastReportType")->Default.AsOrdinal(),
            static_cast<int64_t>(TFileFilter::ffExcelSave));
  EXPECT_EQ(info.FindProperty("DriveListPanelHeight")->Default.AsOrdinal(), 0);
  // The program's class is a descendant of every settings layer.
  EXPECT_TRUE(info.InheritsFrom(TVELLDiskSpaceGlobalOptions::StaticClassInfo()));
}

// Guards against a reset that adds the default to the current list instead of replacing the list.
// Appending would turn {"/data", "/home"} into three entries with "/" last.
TEST_F(OptionsTest, ResetGivesTheSearchAndPinnedPathsExactlyTheDefault) {
  auto options = Make();
  options->SetSearchPaths({"/data", "/home"});
  // "/" stands in the middle on purpose: a reset that merely added "/" when it was missing would
  // find it here and leave all three entries.
  options->SetPinnedPaths({"/mnt/usb", "/", "/srv"});
  // The same pair of steps as a reset, done by hand: the current values are released first, then
  // the defaults are set again.
  options->FinalizeDefaults();
  options->InitializeDefaults();
  EXPECT_EQ(options->GetSearchPaths(), std::vector<std::string>{"/"});
  EXPECT_EQ(options->GetPinnedPaths(), std::vector<std::string>{"/"});

  // Now the same through the public reset. The pinned paths already hold the default at this
  // point, so they also show that a repeated reset does not give "/" twice.
  options->SetSearchPaths({"/data"});
  options->ResetToFactorySettings();
  EXPECT_EQ(options->GetSearchPaths(), std::vector<std::string>{"/"});
  EXPECT_EQ(options->GetPinnedPaths(), std::vector<std::string>{"/"});
}

// The limit is set before the entries are added. Eight patterns go in with a limit of 5, so three
// must drop out, and the last one added, "h", must be among those kept.
TEST_F(OptionsTest, SearchHistoryPatternsCountLimitsTheHistory) {
  auto options = Make();
  options->SetSearchHistoryPatternsCount(5);
  for (const char* pattern : {"a", "b", "c", "d", "e", "f", "g", "h"})
    options->GetSearchHistory()->Add(pattern);
  EXPECT_EQ(options->GetSearchHistory()->Count(), 5);
  EXPECT_EQ(options->GetSearchHistory()->GetNewest(), "h");
}

TEST_F(OptionsTest, ShowCheckBoxesReportsARepaintOncePerChange) {
  auto options = Make();
  std::vector<TUpdateLevel> levels;
  // The handler records each report in order, so the final comparison checks both how many reports
  // came and at which level.
  options->AddChangeHandler(
      [&levels](TVellGlobalOptions&, TUpdateLevel pLevel) { levels.push_back(pLevel); });
  options->SetShowCheckBoxes(true);
  // The same value again is no change and must not be reported. With a second report the vector
  // would hold two entries and the comparison would fail.
  options->SetShowCheckBoxes(true);
  EXPECT_EQ(levels, std::vector<TUpdateLevel>{TUpdateLevel::ualRepaint});
}

TEST_F(OptionsTest, SingleInstanceUnlessAllowedOrWithoutUserInterface) {
  auto options = Make();
  // NoGUIMode() is asked without an object, so it describes the whole process. If it were already
  // on, the next expectation would fail for a reason unrelated to the settings.
  ASSERT_FALSE(TVELLCommonGlobalOptions::NoGUIMode()) << "the test runs without NOGUI";
  EXPECT_TRUE(options->UseSingleInstance());
  options->SetMultipleInstances(true);
  EXPECT_FALSE(options->UseSingleInstance());
  // Multiple instances are forbidden again first, so that the missing user interface alone
  // explains the next answer.
  options->SetMultipleInstances(false);
  options->SetNoGUIMode(true);
  EXPECT_FALSE(options->UseSingleInstance());
  // Turning the mode off again shows that the answer is worked out on each call, and leaves the
  // process as the test found it.
  options->SetNoGUIMode(false);
  EXPECT_TRUE(options->UseSingleInstance());
}

TEST_F(OptionsTest, ParameterFilesLiveInThePerUserSettingsFolder) {
  // A Settings.xml beside the test program would make it a portable installation, and the path
  // without the flag would then point there. The test is skipped in that case, as its expectation
  // would not hold.
  if (fs::exists(fs::path(TLocalUNCPaths::GetExecutingModuleDir()) / "Settings.xml"))
    GTEST_SKIP() << "a portable Settings.xml lies beside the test program";
  const std::string expected = (fSettingsFolder / "parameters").string();
  EXPECT_EQ(TGlobalOptions::GetParameterFilePath("parameters"), expected);
  // The third argument asks for the per-user folder in any case. Without a portable file both
  // calls must agree.
  EXPECT_EQ(TGlobalOptions::GetParameterFilePath("parameters", true), expected);
}

// The variant that takes the program folder as an argument lets the test play a portable
// installation in a temporary folder, without placing files beside the real test program.
TEST_F(OptionsTest, ParameterFilesOfAPortableInstallationLieBesideTheProgram) {
  const fs::path program = fRoot / "stick";
  const std::string perUser = (fSettingsFolder / "parameters").string();
  fs::create_directories(program);
  EXPECT_EQ(TGlobalOptions::GetParameterFilePathFor(program.string(), "parameters", false),
            perUser);
  // The file's presence beside the program is what switches the path. The call above, with the
  // same arguments, still gave the per-user folder.
  WriteFile(program / "Settings.xml", "<GlobalOptions/>");
  EXPECT_EQ(TGlobalOptions::GetParameterFilePathFor(program.string(), "parameters", false),
            (program / "parameters").string());
  // A trailing slash on the program folder must not show up as a double slash in the result.
  EXPECT_EQ(TGlobalOptions::GetParameterFilePathFor(program.string() + "/", "parameters", false),
            (program / "parameters").string());
  // The per-user flag wins over the portable file, which still exists here.
  EXPECT_EQ(TGlobalOptions::GetParameterFilePathFor(program.string(), "parameters", true), perUser);
}

TEST_F(OptionsTest, WithoutTheTaskTheStoredCommandLineIsUsedAndNothingDeleted) {
  auto options = Make();
  TGlobalOptions::SetCommandLine("/SCAN /data");
  const fs::path file = fSettingsFolder / "parameters";
  WriteFile(file, "/EXPORT /tmp/x");
  // The file is private to its owner and holds no credentials, so nothing about the file itself
  // would keep it from being used. The missing task is the one reason left.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  // The second argument asks for the file to be deleted after use. As the file is not consulted at
  // all, it must still be there afterwards.
  EXPECT_EQ(options->GetCommandLine("parameters", true), "/SCAN /data");
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(OptionsTest, WithTheTaskAPrivateParameterFileIsReadOnceAndDeleted) {
  // The derived class reports the task as present, so GetCommandLine() takes the path through the
  // parameter file. The stored line is given a distinct text to show which source answered.
  auto options = TVellGlobalOptions::New<TOptionsWithTask>();
  TGlobalOptions::SetCommandLine("/stored");
  const fs::path file = fSettingsFolder / "parameters";

  EXPECT_EQ(options->GetCommandLine("parameters", true), "/stored"); // no file anywhere

  // With no arguments the saved line is one blank and the extra parameters.
  ASSERT_TRUE(TGlobalOptions::SaveCommandLineToFile("", "/TASK"));
  EXPECT_EQ(ReadFile(file), " /TASK");
  // Masking with perms::all drops any bits beyond it, such as set-user-id, and leaves the nine
  // access bits. They must be exactly read and write for the owner, the mode the reading side
  // accepts.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Reading with false leaves the file in place, so the next call can read the same text again.
  // That call passes true and removes the file after reading it.
  EXPECT_EQ(options->GetCommandLine("parameters", false), " /TASK");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(options->GetCommandLine("parameters", true), " /TASK");
  EXPECT_FALSE(fs::exists(file));
  // With an empty file name there is no file to read, so the stored line is the answer.
  EXPECT_EQ(options->GetCommandLine("", true), "/stored");
}

TEST_F(OptionsTest, ParameterFilesOthersCouldWriteOrWithCredentialsAreNotUsed) {
  auto options = TVellGlobalOptions::New<TOptionsWithTask>();
  TGlobalOptions::SetCommandLine("/stored");
  const fs::path file = fSettingsFolder / "parameters";

  // Each case has a single reason for refusal: the first two differ from an accepted file in one
  // permission bit, the third has the right mode but carries a password. A failure therefore
  // points to one rule.
  struct TCase {
    const char* Name;
    const char* Text;
    fs::perms Permissions;
  } const cases[] = {
      {"readable by others", "/SCAN /data",
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read},
      {"writable by the group", "/SCAN /data",
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write},
      {"holds a password", "/SCAN /data /PASSWORD secret",
       fs::perms::owner_read | fs::perms::owner_write},
  };
  for (const TCase& test : cases) {
    WriteFile(file, test.Text);
    fs::permissions(file, test.Permissions);
    // The stored line proves that the file's text was not used. The case name is added to the
    // message, as all cases fail on the same line.
    EXPECT_EQ(options->GetCommandLine("parameters", true), "/stored") << test.Name;
    EXPECT_FALSE(fs::exists(file)) << test.Name; // still cleaned up
  }

  // A link to a private file is not followed.
  WriteFile(fRoot / "elsewhere", "/SCAN /etc");
  // The target has the private mode and harmless text, so the link itself is the one reason to
  // refuse it.
  fs::permissions(fRoot / "elsewhere", fs::perms::owner_read | fs::perms::owner_write);
  // Creating the link needs the name to be free. It is, because the last case of the loop had its
  // file deleted.
  fs::create_symlink(fRoot / "elsewhere", file);
  EXPECT_EQ(options->GetCommandLine("parameters", false), "/stored");

  // Credentials never reach the file.
  fs::remove(file);
  // The link had to be removed before this call, as the existence check below would otherwise
  // depend on it and not on what was saved. Refusal shows in the return value, and no file is left
  // behind, not even one without the credentials.
  EXPECT_FALSE(TGlobalOptions::SaveCommandLineToFile("/USERNAME admin /PASSWORD secret", "/TASK"));
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(OptionsTest, UserVerbsAreWrittenBelowTheUsersClassesAndRemovedOnUninstall) {
  auto options = Make();
  const std::string exe = TSystem::GetExecutingFile();
  // Reads the command line of a verb from the user's hive. The fallback "<missing>" tells an
  // absent value from an empty one, so a failed comparison shows which it was. The key must end
  // with a backslash, since "command\" is appended directly.
  auto command = [](const std::string& pKey) {
    return TRegUtils::GetKeyString(pKey + "command\\", "", "<missing>", HKEY_CURRENT_USER);
  };
  // One verb is registered in three places: for folders, for drives and for the empty area inside
  // an open folder. All three must be written and later removed together.
  const std::string directory = "Software\\Classes\\Directory\\shell\\Norvane1\\";
  const std::string drive = "Software\\Classes\\Drive\\shell\\Norvane1\\";
  const std::string background = "Software\\Classes\\Directory\\Background\\shell\\Norvane1\\";

  EXPECT_FALSE(options->HasContextMenuEntry(TNVContextMenuEntry::nvcm_start));
  options->SetContextMenuEntry(true, TNVContextMenuEntry::nvcm_start);
  EXPECT_TRUE(options->HasContextMenuEntry(TNVContextMenuEntry::nvcm_start));
  EXPECT_EQ(command(directory), "\"" + exe + "\" /START \"%1\"");
  EXPECT_EQ(command(drive), "\"" + exe + "\" /START \"%1\"");
  // A click on the background has no selected item, so the shell's placeholder for the working
  // folder, %W, takes the place of %1.
  EXPECT_EQ(command(background), "\"" + exe + "\" /START \"%W\"");
  // The caption of the menu item. The ampersand marks the letter after it as the access key.
  EXPECT_EQ(TRegUtils::GetKeyString(directory, HKEY_CURRENT_USER), "&Norvane");

  // The answer is kept until the program changes the entry itself.
  EXPECT_FALSE(options->HasContextMenuEntry(TNVContextMenuEntry::nvcm_search));
  // This writes the key directly, past the options object. The question above has already been
  // answered with no, and that answer must stay until SetContextMenuEntry() renews it.
  TRegUtils::SetKeyString("Software\\Classes\\Directory\\shell\\Norvane2\\", "", "x",
                          HKEY_CURRENT_USER);
  EXPECT_FALSE(options->HasContextMenuEntry(TNVContextMenuEntry::nvcm_search));
  options->SetContextMenuEntry(true, TNVContextMenuEntry::nvcm_search);
  EXPECT_TRUE(options->HasContextMenuEntry(TNVContextMenuEntry::nvcm_search));
  // The search verb passes the folder alone, without the /START switch of the other verb.
  EXPECT_EQ(command("Software\\Classes\\Directory\\shell\\Norvane2\\"), "\"" + exe + "\" \"%1\"");

  // The file managers get the same two verbs.
  const TFileManagerFolders folders = TFileManagerFolders::Current();
  // Ensures that the file managers' folders come from the temporary XDG_DATA_HOME. Otherwise the
  // checks below would look at menu files elsewhere, so the test stops here.
  ASSERT_EQ(folders.DataHome, (fRoot / "data").string());
  for (TNVContextMenuEntry entry : {TNVContextMenuEntry::nvcm_start, TNVContextMenuEntry::nvcm_search})
    EXPECT_TRUE(HasFileManagerVerb(TGlobalOptions::FileManagerVerb(entry), folders));
  EXPECT_EQ(TGlobalOptions::FileManagerVerb(TNVContextMenuEntry::nvcm_start).Arguments,
            std::vector<std::string>{"/START"});

  // Must undo all of it in one call: the menu files, the registry keys and the remembered answers.
  // The next checks cover each of them.
  options->ProcessUninstall();
  for (TNVContextMenuEntry entry : {TNVContextMenuEntry::nvcm_start, TNVContextMenuEntry::nvcm_search})
    for (const std::string& file :
         FileManagerVerbFiles(folders, TGlobalOptions::FileManagerVerb(entry)))
      EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_FALSE(options->HasContextMenuEntry(TNVContextMenuEntry::nvcm_start));
  EXPECT_FALSE(options->HasContextMenuEntry(TNVContextMenuEntry::nvcm_search));
  for (const std::string& key : {directory, drive, background})
    EXPECT_FALSE(TRegUtils::GetKeyExists(key, HKEY_CURRENT_USER)) << key;

  // The same removal through the setter, one entry at a time and without an uninstall. Adding the
  // verb again also shows that uninstalling does not block later use.
  options->SetContextMenuEntry(true, TNVContextMenuEntry::nvcm_start);
  options->SetContextMenuEntry(false, TNVContextMenuEntry::nvcm_start);
  EXPECT_FALSE(options->HasContextMenuEntry(TNVContextMenuEntry::nvcm_start));
}

TEST_F(OptionsTest, EntrySetOfTheSingletonGoesToTheRegistry) {
  auto options = TGlobalOptions::GetInstance();
  // The rest of the test relies on GetInstance() having registered this very object as the
  // program's settings, so it stops if that is not so.
  ASSERT_EQ(TVellGlobalOptions::Instance(), options.get());
  // These verbs lie below the Folder class and are handled as a set. They are separate from the
  // numbered verbs below Directory and Drive that SetContextMenuEntry() writes.
  const std::string main = "Software\\Classes\\Folder\\shell\\Norvane\\";
  const std::string search = "Software\\Classes\\Folder\\shell\\Norvane_fs\\";
  // Starting never writes the verbs.
  EXPECT_FALSE(TRegUtils::GetKeyExists(main, HKEY_CURRENT_USER));

  // None next to a real entry has no meaning of its own and is dropped, so {None, Main} is read
  // back as {Main}.
  options->SetContextMenuEntries({TContextMenuEntry::None, TContextMenuEntry::Main});
  EXPECT_EQ(options->GetContextMenuEntries(), TContextMenuEntries{TContextMenuEntry::Main});
  EXPECT_TRUE(TRegUtils::GetKeyExists(main, HKEY_CURRENT_USER));
  EXPECT_FALSE(TRegUtils::GetKeyExists(search, HKEY_CURRENT_USER));

  // None alone stands for the empty choice and takes away the verb that the previous call wrote.
  options->SetContextMenuEntries({TContextMenuEntry::None});
  EXPECT_FALSE(TRegUtils::GetKeyExists(main, HKEY_CURRENT_USER));
  EXPECT_FALSE(TRegUtils::GetKeyExists(search, HKEY_CURRENT_USER));
}

TEST_F(OptionsTest, RemoveContextMenuSwitchRemovesTheVerbsWhenTheSettingsAreRead) {
  TContextMenuEnvironment environment = TContextMenuEnvironment::Current(false);
  // Both verbs are put in place without an options object, so that the later creation of the
  // settings is what removes them.
  ApplyContextMenuEntries(environment, {TContextMenuEntry::Main, TContextMenuEntry::FileSearch}, {},
                          false);
  const std::string main = "Software\\Classes\\Folder\\shell\\Norvane\\";
  // Without this check the test could pass although nothing had ever been written.
  ASSERT_TRUE(TRegUtils::GetKeyExists(main, HKEY_CURRENT_USER));

  // The parser is shared by the process, so an earlier instance is dropped before the switch is
  // set. This must come before GetInstance(), because the switch is acted on while the settings
  // are read. The program path comes first, as in argv.
  TVellCommandLineParser::ReleaseInstance();
  TVellCommandLineParser::GetInstance()->SetParams({environment.ExePath, "/REMOVECONTEXTMENU"});
  auto options = TGlobalOptions::GetInstance();
  EXPECT_EQ(options->GetContextMenuEntries(), TContextMenuEntries{TContextMenuEntry::None});
  EXPECT_FALSE(TRegUtils::GetKeyExists(main, HKEY_CURRENT_USER));
  EXPECT_FALSE(
      TRegUtils::GetKeyExists("Software\\Classes\\Folder\\shell\\Norvane_fs\\", HKEY_CURRENT_USER));
  // The test's own reference goes first, then the singleton, then the parser. If the parser
  // stayed, its removal switch would still be in force for settings created by later tests.
  options.reset();
  TGlobalOptions::FreeInstance();
  TVellCommandLineParser::ReleaseInstance();
}

TEST_F(OptionsTest, SharepointDefaultPathComesFromTheRegistryOnly) {
  auto options = Make();
  EXPECT_EQ(options->GetSharepointDefaultPath(), "");
  // The machine hive is read-only here, so the value goes to the user's.
  options->SetSharepointDefaultPath("https://contoso.example/sites/a");
  EXPECT_EQ(options->GetSharepointDefaultPath(), "https://contoso.example/sites/a");
  // Reading the value straight from the user's hive shows that the setter really wrote it there,
  // and that the getter is not answering from memory alone.
  EXPECT_EQ(
      TRegUtils::GetKeyString(TVellGlobalOptions::DefaultRegPath() + "\\SharepointDefaultPath",
                              HKEY_CURRENT_USER),
      "https://contoso.example/sites/a");

  // Without a per-user value the machine-wide one counts.
  fs::create_directories(fs::path(TRegistry::MachineHiveFile()).parent_path());
  // Moving the hive file takes the value from the user and gives the same content to the machine
  // in one step. The target folder must exist for this, hence the line before. The getter has to
  // notice the change without a new options object.
  fs::rename(TRegistry::UserHiveFile(), TRegistry::MachineHiveFile());
  EXPECT_EQ(options->GetSharepointDefaultPath(), "https://contoso.example/sites/a");
  // Both hives now hold a value, "a" for the machine and "b" for the user. The user's must win.
  options->SetSharepointDefaultPath("https://contoso.example/sites/b");
  EXPECT_EQ(options->GetSharepointDefaultPath(), "https://contoso.example/sites/b");
}

TEST_F(OptionsTest, AutoStartFolderIsTheXdgAutostartFolder) {
  auto options = Make();
  // The trailing slash belongs to the result; fs::path would not add it to the joined name, so it
  // is appended here.
  EXPECT_EQ(options->GetAutoStartFolder(), (fRoot / "config" / "autostart").string() + "/");
}

TEST_F(OptionsTest, FileTypesAreSortedByCaptionOnEveryRead) {
  auto options = Make();
  // Added last but expected first, so the order of adding cannot explain the result.
  options->GetFileTypes()->Add(std::make_shared<TFileTypeGroup>("AAA first", "*.aaa", "", ""));
  const auto groups = options->GetFileTypes()->ToArray();
  // With fewer than two groups the loop below would check nothing.
  ASSERT_GE(groups.size(), 2u);
  EXPECT_EQ(groups.front()->GetCaption(), "AAA first");
  // Comparing neighbours is enough to prove the whole order. Equal captions are allowed, hence "at
  // most 0" and not "below 0".
  for (size_t i = 1; i < groups.size(); ++i)
    EXPECT_LE(TFileTypeGroupComparer::Compare(groups[i - 1], groups[i]), 0);
}

TEST_F(OptionsTest, TextListSeparatorIsTheTextMediumsSeparator) {
  auto options = Make();
  // The option has no value of its own: it passes through to the text medium. The test sets it
  // from one side and reads it from the other, then the reverse, so a second copy would be
  // noticed.
  options->SetTextListSeparator(TListSeparatorType::lsTab);
  EXPECT_EQ(options->GetMedia()->GetItem(TMediaType::cmText)->GetListSeparatorEnum(),
            TListSeparatorType::lsTab);
  options->GetMedia()
      ->GetItem(TMediaType::cmText)
      ->SetListSeparatorEnum(TListSeparatorType::lsPipe);
  EXPECT_EQ(options->GetTextListSeparator(), TListSeparatorType::lsPipe);
}

TEST_F(OptionsTest, EveryPublishedPropertySurvivesTheSettingsFile) {
  auto options = Make();
  // Taken before any change. It is needed later to prove that each property really got a value
  // other than its default.
  const auto defaults = StoredForm(*options);

  options->SetDriveListPanelHeight(120);
  options->GetContentPatterns()->AddStrings("*.txt;*.md", TPatternType::ptyInclude);
  options->SetDriveListExcludes({"/proc", "/sys"});
  // The blank and the letters outside ASCII check that paths pass through the XML file unchanged.
  options->SetSearchPaths({"/data", "/home/u/My Files", "/ünïcödé"});
  options->SetPinnedPaths({"/mnt/usb"});
  options->SetIsPinColumnVisible(false);
  options->SetWaitForMft(true);
  options->SetAutoCompleteEnabled(false);
  options->SetAutoSuggestEnabled(false);
  options->SetTextListSeparator(TListSeparatorType::lsSemicolon);
  options->SetHistoryEnabled(false);
  options->SetMultipleInstances(true);
  options->SetRunAsTrayIcon(true);
  options->SetShowTrayIconOnMinimizeOnly(true);
  options->SetAutoSort(true);
  options->SetSortDirection(TSortDirection::sdDescending);
  options->SetMinimizeOnOpen(true);
  options->SetAutoCheckDrives(true);
  // 0x4000 | 'F' is 0x4046, or 16454 in decimal, the number that the prepared settings file of the
  // next test holds.
  options->SetActivateShortcut(0x4000 | 'F');
  options->GetSearchHistory()->Add("*.log");
  // The angle brackets have to be escaped in the file, otherwise they would be read back as
  // markup.
  options->GetSearchHistory()->Add("report <2024>");
  options->SetSearchHistoryPatternsCount(7);
  options->SetBalloonTipCount(3);
  options->SetShowCheckBoxes(true);
  options->SetShowStartButton(true);
  options->SetShowContentField(true);
  options->SetContentFieldWidth(400);
  options->SetFontSize(11);
  options->SetDisableSplashScreen(true);
  auto search = std::make_shared<TNRVFileMatchOptions>();
  search->SetTitle("Logs");
  search->SetSearchPattern("*.log");
  options->GetCustomSearchOptionsList()->AddSearch(search);
  options->GetFilterOptions()->SetIncludeFolders(true);
  options->GetFilterOptions()->SetMaxSizeFilter(1 << 20);
  // The empty item in the middle must keep its place, as empty list items are valid and the
  // shipped defaults contain one too.
  options->SetFileContentIncludes({"*.md", "", "*.rst;*.adoc"});
  options->SetIsClient(true);
  options->SetStartMaximized(true);
  options->SetTextExtensions("*.txt;*.md");
  options->SetDefaultValueAutomaticUpdates(false);
  options->SetEnableNotifications(false);
  options->GetEstimatedItemCount()->AddOrSetValue("/data", TItemCount{1200, 34});
  options->SetSortBy(TShellColumnId{cMetaDataFormatId, 2});
  options->SetMaximumThreads(12);
  options->SetAlwaysStartAsAdministrator(true);
  // The options are one structure, so the current value is fetched, two fields are changed and the
  // whole is set again. The other fields keep their defaults.
  TFileOperationOptions operation = options->GetLastUsedFileOperationOptions();
  operation.CreateLogFile = true;
  operation.LogFileName = "/tmp/ops.log";
  options->SetLastUsedFileOperationOptions(operation);
  options->SetLastExportPath("/home/u/export.xlsx");
  options->SetLastReportType(TFileFilter::ffText);
  options->SetLastSelectedPath("/home/u");
  options->SetMatchNormalizedText(true);
  options->SetUIStyle(TUIStyle::Dark);
  options->SetShowIFilterNotRegisteredWarning(false);
  options->SetWindows11LegacyContextMenu(true);
  options->SetUseIndexServer(true);
  options->SetIndexServerName("index.local");
  options->SetIndexServerPort(8443);
  options->SetS3Endpoint("http://127.0.0.1:9000");
  options->SetS3Region("eu-central-1");
  options->SetProductHomeURL("https://www.maker.test");
  options->SetKnowledgeBaseURL("https://support.maker.test");
  options->GetMail()->SetMailFrom("reports@example.org");
  options->GetMail()->SetMailTo("anna@example.org; bert@example.net");
  options->GetMail()->SetSubject("Found on %DATE%");
  options->GetMailTransportSettings()->SetServerAddress("mail.example.org");
  options->GetMailTransportSettings()->SetServerPort(587);
  options->GetMailTransportSettings()->SetUsername("reports");
  options->SetEmailTransportType(TEmailTransportType::ettSmtp);
  options->SetUseSimpleMailBody(true);
  options->SetAzureEndpoint("http://127.0.0.1:10000");

  // Taken before writing, so it describes the object in memory and can be compared with what a
  // second object reads from the file.
  const auto written = StoredForm(*options);
  // Every own property of the program settings was changed (the log-ins and
  // the view columns need services that start later).
  for (const TPropertyInfo& property : TGlobalOptions::StaticClassInfo().OwnProperties) {
    // FileTypes is skipped as well because this test does not change it. The skipped properties
    // are still compared after the round trip, with the values they have.
    if (!property.Published || property.Name == "UserLogins" ||
        property.Name == "ListPresenterColumns" || property.Name == "FileTypes")
      continue;
    // The lookup goes by name, as both snapshots also contain inherited properties and so do not
    // line up with OwnProperties.
    const auto before = std::find_if(defaults.begin(), defaults.end(),
                                     [&](const auto& p) { return p.first == property.Name; });
    const auto after = std::find_if(written.begin(), written.end(),
                                    [&](const auto& p) { return p.first == property.Name; });
    ASSERT_NE(before, defaults.end()) << property.Name;
    ASSERT_NE(after, written.end()) << property.Name;
    // A property left at its default would pass the round trip even if the file never held it.
    // When a published property is added, this check fails until the test gives it a new value
    // above.
    EXPECT_NE(before->second, after->second) << property.Name << " was not changed by the test";
  }

  // Saving has to be explicit, since destruction does not save. The file name is fetched while the
  // object still exists, and the object is released so that the second one depends on the file
  // alone.
  options->WriteOptions();
  const std::string file = options->GetXMLFileName();
  options.reset();
  ASSERT_TRUE(fs::exists(file));

  auto reread = Make();
  const auto read = StoredForm(*reread);
  // The sizes must match before the loop, which uses one index for both lists.
  ASSERT_EQ(read.size(), written.size());
  // Each pair holds name and text, so a shifted order fails as well as a changed value.
  for (size_t i = 0; i < read.size(); ++i)
    EXPECT_EQ(read[i], written[i]) << read[i].first;
  // These go through the getters because equal stored text alone would not show that the live
  // values are right.
  EXPECT_EQ(reread->GetSearchPaths(),
            (std::vector<std::string>{"/data", "/home/u/My Files", "/ünïcödé"}));
  // The limit must reach the history list itself and not just the count property.
  EXPECT_EQ(reread->GetSearchHistory()->GetMaxEntries(), 7);
  // The history lists the newest entry first, so the pattern added second comes out on top.
  EXPECT_EQ(Entries(*reread->GetSearchHistory()),
            (std::vector<std::string>{"report <2024>", "*.log"}));
  EXPECT_EQ(reread->GetFileContentIncludes(),
            (std::vector<std::string>{"*.md", "", "*.rst;*.adoc"}));
}

TEST_F(OptionsTest, AFileInTheStoredElementShapesIsRead) {
  // The text shows the shapes the reader must keep accepting: lists as Item elements, booleans as
  // "True" and "False", enums and the shortcut as decimal numbers, and objects as nested elements
  // with a Type attribute. It must be in place before Make(), which reads it.
  WriteFile(fSettingsFolder / "Settings.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<GlobalOptions Version="4.0.0.0" AppVersion="0.1.0.0" Type="TGlobalOptions">
  <DriveListPanelHeight>77</DriveListPanelHeight>
  <SearchPaths>
    <Item>/data</Item>
    <Item>/home/u/My Files</Item>
  </SearchPaths>
  <PinnedPaths>
    <Item>/mnt/usb</Item>
  </PinnedPaths>
  <MultipleInstances>True</MultipleInstances>
  <SortDirection>1</SortDirection>
  <ActivateShortcut>16454</ActivateShortcut>
  <SearchHistory Type="TRecentlyUsedStrings">
    <Item>
      <Path>older</Path>
      <TimeStamp>45000.5</TimeStamp>
    </Item>
  </SearchHistory>
  <SearchHistoryPatternsCount>3</SearchHistoryPatternsCount>
  <FontSize>12</FontSize>
  <FilterOptions Type="TNRVFilterOptions">
    <IncludeFolders>True</IncludeFolders>
    <MinSizeFilter>4096</MinSizeFilter>
  </FilterOptions>
  <FileContentIncludes>
    <Item>*.md</Item>
    <Item>*.txt;*.log</Item>
  </FileContentIncludes>
  <TextExtensions>*.txt</TextExtensions>
  <SortBy>
    <Column>
      <fmtid>{DE632DE0-4253-4BAB-85C4-CA3BE18AA0F6}</fmtid>
      <pid>2</pid>
    </Column>
  </SortBy>
  <MaximumThreads>6</MaximumThreads>
  <LastReportType>2</LastReportType>
  <UIStyle>2</UIStyle>
  <IndexServerName>index.local</IndexServerName>
  <IndexServerPort>8443</IndexServerPort>
  <UseRibbonUI>False</UseRibbonUI>
</GlobalOptions>
)");
  auto options = Make();
  EXPECT_EQ(options->GetDriveListPanelHeight(), 77);
  EXPECT_EQ(options->GetSearchPaths(), (std::vector<std::string>{"/data", "/home/u/My Files"}));
  EXPECT_EQ(options->GetPinnedPaths(), std::vector<std::string>{"/mnt/usb"});
  EXPECT_TRUE(options->GetMultipleInstances());
  EXPECT_EQ(options->GetSortDirection(), TSortDirection::sdDescending);
  // 16454 in the file is 0x4046.
  EXPECT_EQ(options->GetActivateShortcut(), 0x4046);
  EXPECT_EQ(options->GetSearchHistoryPatternsCount(), 3);
  // The count follows the history in the file, so the limit of 3 must take effect even though the
  // list was read first. Its single entry is kept.
  EXPECT_EQ(options->GetSearchHistory()->GetMaxEntries(), 3);
  EXPECT_EQ(Entries(*options->GetSearchHistory()), std::vector<std::string>{"older"});
  EXPECT_EQ(options->GetFontSize(), 12);
  // The nested element fills the existing filter object field by field.
  EXPECT_TRUE(options->GetFilterOptions()->GetIncludeFolders());
  EXPECT_EQ(options->GetFilterOptions()->GetMinSizeFilter(), 4096);
  EXPECT_EQ(options->GetFileContentIncludes(), (std::vector<std::string>{"*.md", "*.txt;*.log"}));
  EXPECT_EQ(options->GetTextExtensions(), "*.txt");
  // The column is stored as a format id in braces and a number, and both parts must match.
  EXPECT_EQ(options->GetSortBy(), (TShellColumnId{cMetaDataFormatId, 2}));
  EXPECT_EQ(options->GetMaximumThreads(), 6);
  EXPECT_EQ(options->GetLastReportType(), static_cast<TFileFilter>(2));
  EXPECT_EQ(options->GetUIStyle(), TUIStyle::Dark);
  EXPECT_EQ(options->GetIndexServerName(), "index.local");
  EXPECT_EQ(options->GetIndexServerPort(), 8443u);
  // UseRibbonUI is not among the properties TGlobalOptions declares itself, so this also shows
  // that elements of an inherited settings layer are read.
  EXPECT_FALSE(options->GetUseRibbonUI());
  // What the file does not hold keeps its default.
  EXPECT_EQ(options->GetContentFieldWidth(), 590);
  EXPECT_TRUE(options->GetAutoCompleteEnabled());
}

} // namespace
} // namespace norvane
