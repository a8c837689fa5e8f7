// Tests of the context-menu verbs, the start as administrator, the portable
// copy and the skip-UAC helpers. The registry lives in a temporary folder
// (and XDG_CONFIG_HOME points there too), so no real hive is touched.
#include "settings/ContextMenuEntries.h"

#include "foundation/Exceptions.h"
#include "foundation/RegUtils.h"
#include "foundation/SecurityUser.h"
#include "platform/Process.h"
#include "services/CommandLineParser.h"
#include "tests/support/EnvScope.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/StandInProgram.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so comparing with a non-empty text also
// proves that the file exists.
std::string ReadFile(const fs::path& pPath) {
  std::ifstream stream(pPath, std::ios::binary);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Creates missing parent folders and replaces an existing file. The temporary stream is closed at
// the end of the statement, so the text can be read back on the next line.
void WriteFile(const fs::path& pPath, const std::string& pText) {
  fs::create_directories(pPath.parent_path());
  std::ofstream(pPath, std::ios::binary) << pText;
}

/// A registry and a configuration folder of the test's own.
class ContextMenuTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "norvane-ctxmenu-XXXXXX").string();
    // mkdtemp writes the generated name over the X characters, so it needs the string's own
    // writable buffer, and fRoot can be set only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fRoot = pattern;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because the setenv below may invalidate the pointer from getenv. An empty
    // optional means the variable was not set, which TearDown must tell from a variable set to an
    // empty text.
    fOldConfigHome = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", (fRoot / "config").c_str(), 1);
    // The user's hive goes below the redirected configuration folder, the machine's hive into a
    // folder beside it. Both lie under fRoot and go with it in TearDown.
    TRegistry::SetStoreFolders((fRoot / "config" / "Norvane").string(),
                               (fRoot / "machine").string());
    fEnv.ProductTitle = "Norvane";
    fEnv.ExePath = "/opt/norvane/norvane";
    // The classic form is the starting point; tests of the Windows 11 form turn this on
    // themselves.
    fEnv.Windows11ContextMenu = false;
  }
  // Also undoes what single tests install, such as the error dialog, so a test that stops early at
  // an ASSERT leaves nothing behind. The stores are let go before their folder is deleted, and the
  // error_code keeps a failed deletion from throwing.
  void TearDown() override {
    TRegistry::SetStoreFolders({}, {});
    if (fOldConfigHome)
      ::setenv("XDG_CONFIG_HOME", fOldConfigHome->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    SetErrorDialog(nullptr);
    std::error_code ignored;
    fs::remove_all(fRoot, ignored);
  }

  // Without a name this reads the key's default value, which holds the caption or the command.
  // "<missing>" separates a value that is not there from one that is empty.
  static std::string Get(const std::string& pKey, const std::string& pName = {}) {
    return TRegUtils::GetKeyString(pKey, pName, "<missing>", HKEY_CURRENT_USER);
  }
  static bool Exists(const std::string& pKey) {
    return TRegUtils::GetKeyExists(pKey, HKEY_CURRENT_USER);
  }

  fs::path fRoot;
  std::optional<std::string> fOldConfigHome;
  TContextMenuEnvironment fEnv;
};

// The parent keys end in a backslash because the key name is simply appended: with "Norvane\\"
// this gives Software\Classes\Folder\shell\Norvane\.
const std::string cFolderKey = "Software\\Classes\\Folder\\shell\\";
const std::string cBackgroundKey = "Software\\Classes\\Directory\\Background\\shell\\";
const std::string cDirectoryKey = "Software\\Classes\\Directory\\shell\\";

TEST_F(ContextMenuTest, ClassicEntryWritesCaptionCommandIconAndFolderConditions) {
  // Command, caption and key name are left empty so that they are derived from fEnv. The three
  // parents are passed together because one call has to treat them differently.
  SetExplorerContextMenuEntries(fEnv, true, {cFolderKey, cBackgroundKey, cDirectoryKey}, "", "",
                                cContextMenuFlagSingleSelection, "", HKEY_CURRENT_USER);

  // The caption defaults to "&" and the product title, the key to the caption without "&".
  const std::string folder = cFolderKey + "Norvane\\";
  EXPECT_EQ(Get(folder), "&Norvane");
  EXPECT_EQ(Get(folder + "command\\"), "\"/opt/norvane/norvane\" \"%1\"");
  EXPECT_EQ(Get(folder, "Icon"), "/opt/norvane/norvane,0");
  EXPECT_EQ(Get(folder, "MultiSelectModel"), "Single");
  EXPECT_EQ(Get(folder, "AppliesTo"),
            "System.ParsingName:<>\"::{645FF040-5081-101B-9F08-00AA002F954E}\" AND "
            "System.ParsingName:<>\"::{679f85cb-0220-4080-b29b-5540cc05aab6}\" AND "
            "System.ParsingPath:~!\"::{26EE0668-A00A-44D7-9371-BEB064C98683}\" AND "
            "System.IsFolder:=System.StructuredQueryType.Boolean#True");

  // Background keys get %W and never a selection model; only \Folder\ keys get conditions.
  const std::string background = cBackgroundKey + "Norvane\\";
  EXPECT_EQ(Get(background + "command\\"), "\"/opt/norvane/norvane\" \"%W\"");
  EXPECT_EQ(Get(background, "MultiSelectModel"), "<missing>");
  EXPECT_EQ(Get(background, "AppliesTo"), "<missing>");
  EXPECT_EQ(Get(cDirectoryKey + "Norvane\\", "MultiSelectModel"), "Single");
  EXPECT_EQ(Get(cDirectoryKey + "Norvane\\", "AppliesTo"), "<missing>");

  // Removing needs neither the flags nor the command of the first call. The key name is derived
  // from the same empty caption, so the same three keys are found.
  SetExplorerContextMenuEntries(fEnv, false, {cFolderKey, cBackgroundKey, cDirectoryKey}, "", "", 0,
                                "", HKEY_CURRENT_USER);
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(Exists(background));
  EXPECT_FALSE(Exists(cDirectoryKey + "Norvane\\"));
}

TEST_F(ContextMenuTest, WindowsElevenConditionIsAddedToFolderEntries) {
  // This function still writes the classic key when the flag is on; the flag only adds one more
  // condition to AppliesTo.
  fEnv.Windows11ContextMenu = true;
  SetExplorerContextMenuEntries(fEnv, true, {cFolderKey}, "cmd", "Cap", 0, "Key",
                                HKEY_CURRENT_USER);
  const std::string applies = Get(cFolderKey + "Key\\", "AppliesTo");
  EXPECT_NE(applies.find(" AND System.ItemType:<>\"Directory\""), std::string::npos) << applies;
  // A command that is given is stored as it is, without the program's path, and the explicit name
  // "Key" wins over the one the caption "Cap" would give.
  EXPECT_EQ(Get(cFolderKey + "Key\\command\\"), "cmd");
}

TEST_F(ContextMenuTest, SubKeyIsTakenFromTheCaption) {
  // "Search with &My_Tool..." shows the steps together: the "&" goes, the underscore becomes a
  // blank and the closing dots are dropped, which leaves "Search with My Tool".
  struct TCase {
    const char* Caption;
    const char* SubKey;
  } const cases[] = {{"&Norvane", "Norvane"},
                     {"Search with &My_Tool...", "Search with My Tool"},
                     {"Plain", "Plain"}};
  for (const TCase& test : cases) {
    SetExplorerContextMenuEntries(fEnv, true, {cDirectoryKey}, "", test.Caption, 0, "",
                                  HKEY_CURRENT_USER);
    // The key is found under the cleaned name, but its value is the caption unchanged, with the
    // "&" that marks the access key.
    EXPECT_EQ(Get(cDirectoryKey + test.SubKey + "\\"), test.Caption) << test.Caption;
  }
}

// A caption with "Tests" is written like any other: the test hive keeps it away from the user's.
TEST_F(ContextMenuTest, CaptionContainingTestsIsWrittenAndRemoved) {
  SetExplorerContextMenuEntries(fEnv, true, {cDirectoryKey}, "", "Unit Tests", 0, "",
                                HKEY_CURRENT_USER);
  EXPECT_EQ(Get(cDirectoryKey + "Unit Tests\\"), "Unit Tests");
  // The caption must be the one used for writing: with no key name given, it is the only way to
  // find the key again.
  SetExplorerContextMenuEntries(fEnv, false, {cDirectoryKey}, "", "Unit Tests", 0, "",
                                HKEY_CURRENT_USER);
  EXPECT_FALSE(Exists(cDirectoryKey + "Unit Tests\\"));
}

TEST_F(ContextMenuTest, UserClassesBelowHkeyUsersAreTheUsersOwnClasses) {
  // Under HKEY_USERS a user's classes are addressed as "<SID>_Classes". The entry is written by
  // that path and read back through HKEY_CURRENT_USER, which proves that both lead to the same
  // key.
  const std::string sid = GetCurrentUserSID()->ToString();
  SetExplorerContextMenuEntries(fEnv, true, {sid + "_Classes\\Directory\\shell\\"}, "", "", 0,
                                "Norvane1", HKEY_USERS);
  EXPECT_EQ(Get(cDirectoryKey + "Norvane1\\"), "&Norvane");

  TContextMenuData entry;
  entry.CommandName = "Norvane1";
  EXPECT_TRUE(MenuItemRegistered(fEnv, entry, sid + "_Classes\\Directory\\shell\\", HKEY_USERS));

  // Another account's SID has to be refused with an exception; quietly using the current user's
  // classes would put the entry in the wrong place.
  EXPECT_THROW(SetExplorerContextMenuEntries(fEnv, true, {"S-1-22-1-99999_Classes\\Drive\\shell\\"},
                                             "", "", 0, "X", HKEY_USERS),
               ERegistryException);
}

// The steps build on each other: classic form, switch to the Windows 11 form, then removal with
// both present. Moving one changes what the later checks mean.
TEST_F(ContextMenuTest, RegisterMenuItemWritesOneFormAndRemovesBoth) {
  TContextMenuData entry;
  entry.CommandName = "Norvane1";
  entry.CommandGUID = "{24F6AE64-40A4-4EF1-82B3-089BBD61B978}";
  entry.CommandLineParams = "/START \"%1\"";
  const std::vector<std::string> keys = {cDirectoryKey};
  // The lambda captures its own copy of the keys, so the provider does not depend on the local
  // vector.
  const TContextMenuKeyProvider provider = [keys] { return keys; };

  // The command is put together from the quoted program path and the entry's parameters, so
  // CommandLineParams must not contain the program itself.
  RegisterExplorerMenuItem(fEnv, true, entry, 0, provider, HKEY_CURRENT_USER);
  EXPECT_EQ(Get(cDirectoryKey + "Norvane1\\command\\"), "\"/opt/norvane/norvane\" /START \"%1\"");
  EXPECT_TRUE(MenuItemRegistered(fEnv, entry, cDirectoryKey, HKEY_CURRENT_USER));
  EXPECT_FALSE(TExplorerCommandFactory::HasContextMenuEntry("Norvane", entry, HKEY_CURRENT_USER));

  // The Windows 11 form replaces the classic one.
  fEnv.Windows11ContextMenu = true;
  RegisterExplorerMenuItem(fEnv, true, entry, 0, provider, HKEY_CURRENT_USER);
  EXPECT_FALSE(Exists(cDirectoryKey + "Norvane1\\"));
  EXPECT_TRUE(TExplorerCommandFactory::HasContextMenuEntry("Norvane", entry, HKEY_CURRENT_USER));
  EXPECT_TRUE(MenuItemRegistered(fEnv, entry, cDirectoryKey, HKEY_CURRENT_USER));
  // The Windows 11 form keeps the same command line as a value named "Command" of its own key,
  // where the classic form has a "command" subkey.
  EXPECT_EQ(Get(TExplorerCommandFactory::EntryKeyPath("Norvane", entry), "Command"),
            "\"/opt/norvane/norvane\" /START \"%1\"");

  // Inactive removes both forms, whichever was there.
  SetExplorerContextMenuEntries(fEnv, true, keys, "x", "", 0, "Norvane1", HKEY_CURRENT_USER);
  // The classic key was put back just above, so both forms exist now. The flag is still on, and
  // yet the classic key has to go too.
  RegisterExplorerMenuItem(fEnv, false, entry, 0, provider, HKEY_CURRENT_USER);
  EXPECT_FALSE(Exists(cDirectoryKey + "Norvane1\\"));
  EXPECT_FALSE(TExplorerCommandFactory::HasContextMenuEntry("Norvane", entry, HKEY_CURRENT_USER));
  EXPECT_FALSE(MenuItemRegistered(fEnv, entry, cDirectoryKey, HKEY_CURRENT_USER));
}

TEST_F(ContextMenuTest, WindowsElevenOnlyEntryGetsNoClassicForm) {
  TContextMenuData entry;
  entry.CommandName = "Only11";
  entry.Windows11Only = true;
  // The flag is off and the provider is empty. An ordinary entry would now get classic keys below
  // Folder and Background, which is why exactly those two places are checked.
  RegisterExplorerMenuItem(fEnv, true, entry, 0, {}, HKEY_CURRENT_USER);
  EXPECT_FALSE(Exists(cFolderKey + "Only11\\"));
  EXPECT_FALSE(Exists(cBackgroundKey + "Only11\\"));
}

TEST_F(ContextMenuTest, MenuItemWithoutKeyProviderUsesTheMainEntryKeys) {
  TContextMenuData entry;
  entry.CommandName = "Norvane2";
  entry.CommandLineParams = "\"%1\"";
  RegisterExplorerMenuItem(fEnv, true, entry, 0, {}, HKEY_CURRENT_USER);
  EXPECT_EQ(Get(cFolderKey + "Norvane2\\command\\"), "\"/opt/norvane/norvane\" \"%1\"");
  // The entry's parameters say "%1", but below a Background key they are written as "%W", so one
  // entry can serve both parents.
  EXPECT_EQ(Get(cBackgroundKey + "Norvane2\\command\\"), "\"/opt/norvane/norvane\" \"%W\"");
}

TEST_F(ContextMenuTest, EntrySetsAreNormalized) {
  using E = TContextMenuEntry;
  // None counts only when it stands alone: next to Main it is dropped. An empty set is something
  // else and is filled with the two defaults when the second argument is true, while {None} stays
  // as it is.
  EXPECT_EQ(NormalizeContextMenuEntries({E::None, E::Main}, true), TContextMenuEntries{E::Main});
  EXPECT_EQ(NormalizeContextMenuEntries({}, true), (TContextMenuEntries{E::Main, E::FileSearch}));
  EXPECT_EQ(NormalizeContextMenuEntries({}, false), TContextMenuEntries{});
  EXPECT_EQ(NormalizeContextMenuEntries({E::None}, true), TContextMenuEntries{E::None});
}

TEST_F(ContextMenuTest, ApplyingEntriesWritesTheChosenAndRemovesTheOthers) {
  using E = TContextMenuEntry;
  const std::string main = cFolderKey + "Norvane\\";
  const std::string search = cFolderKey + "Norvane_fs\\";

  // The arguments are the wanted set, the set stored so far and whether to write regardless. The
  // result is the normalized set, which the following calls pass back as the stored one, as a
  // caller has to.
  TContextMenuEntries stored = ApplyContextMenuEntries(fEnv, {E::None, E::Main}, {E::None}, false);
  EXPECT_EQ(stored, TContextMenuEntries{E::Main});
  EXPECT_EQ(Get(main), "&Norvane");
  EXPECT_EQ(Get(cBackgroundKey + "Norvane\\command\\"), "\"/opt/norvane/norvane\" \"%W\"");
  EXPECT_FALSE(Exists(search));

  stored = ApplyContextMenuEntries(fEnv, {E::Main, E::FileSearch}, stored, false);
  EXPECT_EQ(Get(search), "Norvane &File Search");
  EXPECT_EQ(Get(search + "command\\"),
            "\"/opt/norvane/norvane\" /SEARCH /TABS {DD20B240-34EB-4383-BE9C-308469214818} \"%1\"");

  // The same set again writes nothing, unless INSTALL asks for it.
  TRegUtils::DeleteHive(main, HKEY_CURRENT_USER);
  // The key was deleted behind the function's back. Since wanted and stored sets are equal, it
  // must stay missing; if it came back, the comparison would have been skipped.
  stored = ApplyContextMenuEntries(fEnv, stored, stored, false);
  EXPECT_FALSE(Exists(main));
  stored = ApplyContextMenuEntries(fEnv, stored, stored, true);
  EXPECT_TRUE(Exists(main));

  // The wanted set differs from the stored one, so this runs without the last argument and clears
  // both entries below both parents.
  stored = ApplyContextMenuEntries(fEnv, {E::None}, stored, false);
  EXPECT_EQ(stored, TContextMenuEntries{E::None});
  for (const std::string& key :
       {main, search, cBackgroundKey + "Norvane\\", cBackgroundKey + "Norvane_fs\\"})
    EXPECT_FALSE(Exists(key)) << key;
}

// Keeps what would have been shown instead of opening a dialog, and answers 0. The texts are
// copied because the view and the exception belong to the caller.
class TRecordingErrorDialog : public IErrorDialog {
public:
  int ShowError(const Exception& pException, std::string_view pAdditionalMessage, bool) override {
    Shown.emplace_back(pAdditionalMessage);
    Errors.emplace_back(pException.what());
    return 0;
  }
  std::vector<std::string> Shown;
  std::vector<std::string> Errors;
};

TEST_F(ContextMenuTest, RegistryFailureStoresNoneAndShowsTheDialog) {
  auto dialog = std::make_shared<TRecordingErrorDialog>();
  SetErrorDialog(dialog);
  using E = TContextMenuEntry;
  // The machine hive is read-only: every write fails.
  const TContextMenuEntries stored =
      ApplyContextMenuEntries(fEnv, {E::Main}, {}, false, HKEY_LOCAL_MACHINE);
  // Main was asked for but could not be written. The result says None, so a caller that stores it
  // does not record entries that are not there.
  EXPECT_EQ(stored, TContextMenuEntries{E::None});
  // Main stands for keys below both Folder and Background, yet the user is told once and not once
  // per key.
  ASSERT_EQ(dialog->Shown.size(), 1u);
  EXPECT_EQ(dialog->Shown[0], ContextMenuRegistryErrorText());
  EXPECT_NE(dialog->Shown[0].find("The context menu entries could not be created.\n\nPlease"),
            std::string::npos);
}

TEST_F(ContextMenuTest, RemoveContextMenuSwitchRunsAtTheInitializeMoment) {
  // The parser is one shared instance. Releasing it first gives this test a parser without
  // switches or parameters from elsewhere.
  TVellCommandLineParser::ReleaseInstance();
  auto parser = TVellCommandLineParser::GetInstance();
  parser->SetParams({"/opt/norvane/norvane", "/REMOVECONTEXTMENU"});
  int calls = 0;
  // The callback refers to the local counter, so the moment must be fired while this test is still
  // running.
  RegisterRemoveContextMenuSwitch([&calls] { ++calls; });
  auto item = parser->FindItem("REMOVECONTEXTMENU");
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->TimeMoments().Contains(TTimeMoment::tmInitialize));
  EXPECT_EQ(item->HasValue(), TValueExpected::veNo);
  parser->FireMoment(TTimeMoment::tmInitialize);
  EXPECT_EQ(calls, 1);
  // Lets go of the shared instance so that later code gets a new parser, not one holding a
  // callback to a counter that is gone.
  TVellCommandLineParser::ReleaseInstance();
}

TEST_F(ContextMenuTest, StartAsAdminFollowsOptionRightsAndTheUsersAnswer) {
  // Each row gives the situation and what must follow. In "never" the option is on, the user is no
  // administrator and the elevated start fails; the answer then makes the result false and turns
  // the option off. The result is true only where an elevated process was started or the outcome
  // is to close.
  struct TCase {
    const char* Name;
    bool Option;
    bool Administrator;
    bool Started;
    int Answer; // 0: no dialog installed
    bool ExpectedResult;
    // CheckStartAsAdmin changes the option it is given; of the rows where it was on, only "never"
    // turns it off.
    bool ExpectedOption;
    // A start is tried once whenever the option is on and the user is not yet administrator,
    // whatever comes of it. The dialog follows only after a failed start.
    bool ExpectStart;
    bool ExpectDialog;
  } const cases[] = {
      {"option off", false, false, true, 100, false, false, false, false},
      {"already admin", true, true, true, 100, false, true, false, false},
      {"elevated start", true, false, true, 100, true, true, true, false},
      {"continue", true, false, false, cStartAsAdminContinue, false, true, true, true},
      {"never", true, false, false, cStartAsAdminNever, false, false, true, true},
      {"close", true, false, false, cStartAsAdminClose, true, true, true, true},
      {"no dialog: default close", true, false, false, 0, true, true, true, false},
  };
  for (const TCase& test : cases) {
    int starts = 0;
    std::vector<TTaskDialogRequest> asked;
    TStartAsAdminServices services;
    services.IsAdministrator = [&] { return test.Administrator; };
    // Counts the attempt and returns the prepared outcome, so no process is started.
    services.StartElevated = [&](std::string_view) {
      ++starts;
      return test.Started;
    };
    // With an answer of 0 AskUser stays unset. The function must cope with that and act as if the
    // user had chosen to close.
    if (test.Answer != 0)
      services.AskUser = [&](const TTaskDialogRequest& pRequest) {
        asked.push_back(pRequest);
        return test.Answer;
      };
    // A new variable for each row, because the table is const and the call may change the option.
    bool option = test.Option;
    EXPECT_EQ(CheckStartAsAdmin(option, "Norvane", services), test.ExpectedResult) << test.Name;
    EXPECT_EQ(option, test.ExpectedOption) << test.Name;
    EXPECT_EQ(starts, test.ExpectStart ? 1 : 0) << test.Name;
    ASSERT_EQ(asked.size(), test.ExpectDialog ? 1u : 0u) << test.Name;
    if (!asked.empty()) {
      EXPECT_EQ(asked[0].MainText,
                "The current user has insufficient rights to start Norvane as administrator.");
      // The preselected button matches what happens without a dialog: closing.
      EXPECT_EQ(asked[0].DefaultButton, cStartAsAdminClose);
      ASSERT_EQ(asked[0].Buttons.size(), 3u);
      EXPECT_EQ(asked[0].Buttons[1].Text, "Never try to start as administrator automatically.");
    }
  }
}

TEST_F(ContextMenuTest, RestartParametersKeepPathsWithBlanksWhole) {
  // Each path is a different trap for quoting: a blank, nothing special, quotes inside, a
  // backslash at the end and a backslash before a quote. Left as it is, the closing backslash of
  // the fourth would swallow the quote that ends the argument.
  const std::vector<std::string> paths = {"/home/u/My Documents", "/srv/data", "/tmp/a \"b\"",
                                          "/tmp/back\\slash\\", "/tmp/x\\\"y"};
  // The first argument already ends in a blank, but only one blank may separate it from the paths.
  // The check below also shows that /srv/data is quoted although it has no blank.
  const std::string parameters = BuildRestartAsAdminParameters("/TABS Results ", paths);
  EXPECT_EQ(parameters.rfind("/TABS Results \"/home/u/My Documents\" \"/srv/data\"", 0), 0u)
      << parameters;

  // The new process gets exactly these arguments.
  std::vector<std::string> expected = {"/TABS", "Results"};
  expected.insert(expected.end(), paths.begin(), paths.end());
  // Splitting the text again is the real test: it does not prescribe how quotes and backslashes
  // are escaped, only that the seven arguments come back unchanged.
  EXPECT_EQ(SplitCommandLine(parameters), expected) << parameters;
  // With no paths no blank is left over at either end, so " /X " comes out as "/X".
  EXPECT_EQ(BuildRestartAsAdminParameters("", {}), "");
  EXPECT_EQ(BuildRestartAsAdminParameters(" /X ", {}), "/X");
}

TEST_F(ContextMenuTest, PortableCopyKeepsAnExistingSettingsFileAndOverwritesProgramFiles) {
  const fs::path program = fRoot / "program";
  const fs::path destination = fRoot / "stick";
  const fs::path settings = fRoot / "settings";
  // The destination already holds an older copy: the program, settings of its own and a
  // translation file. The differing texts show afterwards which file won.
  WriteFile(program / "norvane", "new program");
  WriteFile(program / "Vell.Logging.dll", "logging");
  WriteFile(settings / "Settings.xml", "<GlobalOptions from=\"settings\"/>");
  WriteFile(destination / "norvane", "old program");
  WriteFile(destination / "Settings.xml", "<GlobalOptions from=\"stick\"/>");
  WriteFile(destination / "norvane.DE", "translation");

  const std::string exe = (program / "norvane").string();
  const std::vector<std::string> files = DefaultPortableCopyFiles(exe);
  ASSERT_EQ(files.size(), 2u); // the program and the companion that exists
  // The file lists and the settings folder say what to copy; the callback receives the destination
  // to clean up. norvane.DE is in neither list and must be gone afterwards, while the Settings.xml
  // already there keeps its text although the source has one too.
  EXPECT_TRUE(CreatePortableInstance(
      destination.string(), files,
      DefaultPortableSettingsFiles((settings / "Settings.xml").string()), settings.string(),
      [&](std::string_view pDestination) { CleanUpPortableCopy(pDestination, exe); }));
  EXPECT_EQ(ReadFile(destination / "norvane"), "new program");
  EXPECT_EQ(ReadFile(destination / "Vell.Logging.dll"), "logging");
  EXPECT_EQ(ReadFile(destination / "Settings.xml"), "<GlobalOptions from=\"stick\"/>");
  EXPECT_FALSE(fs::exists(destination / "norvane.DE"));
}

TEST_F(ContextMenuTest, PortableCopyBringsOrCreatesTheSettingsFileAndStopsAtAFailure) {
  const fs::path settings = fRoot / "settings";
  WriteFile(settings / "Settings.xml", "<GlobalOptions/>");
  WriteFile(fRoot / "program" / "norvane", "program");

  const fs::path first = fRoot / "first";
  fs::create_directories(first);
  // This destination has no settings file yet, so the one from the settings folder is brought
  // along. An empty callback is allowed and means no clean-up.
  EXPECT_TRUE(CreatePortableInstance(first.string(), {(fRoot / "program" / "norvane").string()},
                                     {"Settings.xml"}, settings.string(), {}));
  EXPECT_EQ(ReadFile(first / "Settings.xml"), "<GlobalOptions/>");

  const fs::path second = fRoot / "second";
  fs::create_directories(second);
  // The missing file is listed first on purpose: were copying to go on after the failure, norvane
  // would appear in the destination. Other.xml exists in neither folder, so it is created, and a
  // false result can still leave files behind.
  EXPECT_FALSE(CreatePortableInstance(
      second.string(),
      {(fRoot / "program" / "missing").string(), (fRoot / "program" / "norvane").string()},
      {"Other.xml"}, settings.string(), {}));
  EXPECT_TRUE(fs::exists(second / "Other.xml")); // created empty: the copy becomes portable
  EXPECT_EQ(fs::file_size(second / "Other.xml"), 0u);
  EXPECT_FALSE(fs::exists(second / "norvane")); // copying stopped at the first failure
}

TEST_F(ContextMenuTest, TheTaskNameAndThePackageStayAsTheyWere) {
  // The name contains both the given base and the logged-on user, so two users, or two tasks of
  // one user, do not share a name.
  const std::string name = TSkipUACTask::CreateUserTaskName("SkipUAC");
  EXPECT_NE(name.find("SkipUAC"), std::string::npos);
  EXPECT_NE(name.find(TUser::GetLoggedOnUser()), std::string::npos);
  EXPECT_NE(name, TSkipUACTask::CreateUserTaskName("SkipUACAutoStart"));
  // There is no package to handle here, so the answer is false for both values of the argument.
  EXPECT_FALSE(InstallContextMenuPackage(true));
  EXPECT_FALSE(InstallContextMenuPackage(false));
}

/// An account other than root that exists on every system.
std::optional<std::pair<uint32_t, std::string>> NobodyAccount() {
  // getpwnam returns a pointer to static data that a later lookup may overwrite, so the id and
  // name are copied out at once.
  if (const struct passwd* entry = ::getpwnam("nobody"))
    return std::make_pair(static_cast<uint32_t>(entry->pw_uid), std::string(entry->pw_name));
  return std::nullopt;
}

/// The skip-prompt rule in a rules folder of the test's own, as the root
/// helper would write it for the account pkexec names.
class SkipPromptRuleTest : public ContextMenuTest {
protected:
  // The base class goes first because it creates fRoot. The rules folder starts empty, which the
  // tests use to prove that nothing was written.
  void SetUp() override {
    ContextMenuTest::SetUp();
    fs::create_directories(fRoot / "rules.d");
    TSkipUACTask::SetRulesFolder((fRoot / "rules.d").string());
  }
  // In reverse order: the task lets go of the rules folder before the base class deletes it.
  void TearDown() override {
    TSkipUACTask::SetRulesFolder({});
    ContextMenuTest::TearDown();
  }
  /// What polkit's JavaScript engine makes of pRule, asked by node with a
  /// stand-in of polkit's objects: each case's result, "null" for none.
  std::string PolkitAnswers(const std::string& pRule, const std::string& pCases) {
    // The script collects the functions the rule passes to addRule and calls them in order for
    // each case of action id, user, local and active. The first answer other than undefined
    // counts. No answer becomes null, because JSON has no undefined.
    WriteFile(fRoot / "rule.js", pRule);
    WriteFile(fRoot / "ask.js", R"(
const fs = require('fs'), vm = require('vm');
const rules = [];
const polkit = {Result: {YES: 'yes', NO: 'no', AUTH_ADMIN: 'auth_admin'},
                addRule: f => rules.push(f), addAdminRule: () => {}, log: () => {}};
vm.runInNewContext(fs.readFileSync(process.argv[2], 'utf8'), {polkit});
const answers = JSON.parse(process.argv[3]).map(c => {
  for (const rule of rules) {
    const r = rule({id: c[0]}, {user: c[1], local: c[2], active: c[3]});
    if (r !== undefined) return r;
  }
  return null;
});
console.log(JSON.stringify(answers));
)");
    int status = 0;
    return test::CommandOutput("node " + test::ShellQuote((fRoot / "ask.js").string()) + " " +
                                   test::ShellQuote((fRoot / "rule.js").string()) + " " +
                                   test::ShellQuote(pCases),
                               status);
  }
};

TEST_F(SkipPromptRuleTest, TheRuleLetsOnlyItsUserStartTheProgramFromALocalActiveSession) {
  // node only helps the test and the program does not need it, so a system without it skips
  // instead of failing.
  if (!test::HaveProgram("node"))
    GTEST_SKIP() << "node is not installed (scripts/install-deps)";
  const std::string rule = TSkipUACTask::RuleText("alice");
  int status = 0;
  // A check of the syntax alone, without running the rule. A rule that does not parse is thus
  // reported with its text, before the answers are compared.
  WriteFile(fRoot / "syntax.js", rule);
  test::CommandOutput("node --check " + test::ShellQuote((fRoot / "syntax.js").string()) + " 2>&1",
                      status);
  EXPECT_EQ(status, 0) << rule;
  const std::string id(cElevationActionId);
  // Our action for alice, local and active: yes. Any other action, user or
  // session: no answer, so polkit asks as it always does.
  const std::string cases = "[[\"" + id +
                            "\",\"alice\",true,true],"
                            "[\"" +
                            id +
                            "\",\"bob\",true,true],"
                            "[\"org.freedesktop.policykit.exec\",\"alice\",true,true],"
                            "[\"" +
                            id +
                            "\",\"alice\",false,true],"
                            "[\"" +
                            id + "\",\"alice\",true,false]]";
  // One "yes" for the first case. The other four each change a single thing: the user, the action,
  // local and active. A condition missing from the rule would turn exactly its own null into
  // "yes".
  EXPECT_EQ(PolkitAnswers(rule, cases), "[\"yes\",null,null,null,null]");
}

TEST_F(SkipPromptRuleTest, NamesThatCouldLeaveTheRuleAreRefused) {
  // The name ends up in the JavaScript text and in the file name, so a quote, a backslash or a
  // path part could change either one. "x\n" catches a check whose end-of-text match tolerates a
  // final line break.
  for (const char* name : {"", "a\"b", "../x", "x y", "a\\b", "1abc", "x\n"})
    EXPECT_THROW(TSkipUACTask::RuleText(name), EInvalidArgumentValue) << name;
  // The check must not be too narrow either: a leading underscore, dots, hyphens and digits inside
  // the name and a "$" at its end all occur in account names.
  for (const char* name : {"alice", "_svc", "a.b-c_9", "machine$"})
    EXPECT_NO_THROW(TSkipUACTask::RuleText(name)) << name;
}

TEST_F(SkipPromptRuleTest, TheHelperWritesAndRemovesTheRuleOfTheAccountPkexecNames) {
  const auto nobody = NobodyAccount();
  if (!nobody)
    GTEST_SKIP() << "this system has no account \"nobody\"";
  const std::string uid = std::to_string(nobody->first);
  // Taken from the account's name, before a rule exists: RulePath only works out the place.
  const std::string path = TSkipUACTask::RulePath(nobody->second);
  EXPECT_EQ(fs::path(path).parent_path(), fRoot / "rules.d");
  // Names nobody as the account that asked, while SUDO_UID is taken out so that it cannot name
  // another one.
  test::TEnvScope pkexec("PKEXEC_UID", uid.c_str());
  test::TEnvScope sudo("SUDO_UID", nullptr);
  EXPECT_EQ(TSkipUACTask::InvokingUserId(), nobody->first);
  EXPECT_FALSE(TSkipUACTask::CheckIfExists("SkipUAC", true, {}));

  std::string error;
  // ChangeRule is called directly, since RunRuleHelper insists on root. Without an account in the
  // arguments, the rule is for the one in PKEXEC_UID.
  ASSERT_EQ(TSkipUACTask::ChangeRule({"INSTALL"}, error), 0) << error;
  EXPECT_EQ(ReadFile(path), TSkipUACTask::RuleText(nobody->second));
  // The mode must be exactly 0644: others may read the rule, only the owner may change it. The
  // mask also covers the set-id and sticky bits, so none of those may be set.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  EXPECT_TRUE(TSkipUACTask::CheckIfExists("SkipUAC", true, {}));
  // Written again, it is replaced whole; a rule changed by hand is not ours.
  ASSERT_EQ(TSkipUACTask::ChangeRule({"install", uid}, error), 0) << error;
  EXPECT_EQ(fs::directory_iterator(fRoot / "rules.d") == fs::directory_iterator(), false);
  // Exactly one entry: the second install took the place of the first and left no temporary file
  // beside it. That call also shows that the verb may be in small letters and that naming one's
  // own id is allowed.
  EXPECT_EQ(std::distance(fs::directory_iterator(fRoot / "rules.d"), fs::directory_iterator()), 1);
  // One added comment line is enough, as the file has to match the generated text completely to
  // count as existing.
  WriteFile(path, TSkipUACTask::RuleText(nobody->second) + "// more\n");
  EXPECT_FALSE(TSkipUACTask::CheckIfExists("SkipUAC", true, {}));

  // Removal goes by the path and not by the content, so the changed file is deleted too. Doing it
  // again is no error.
  ASSERT_EQ(TSkipUACTask::ChangeRule({"REMOVE"}, error), 0) << error;
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(TSkipUACTask::ChangeRule({"REMOVE"}, error), 0) << "nothing left to remove";
}

TEST_F(SkipPromptRuleTest, TheHelperGrantsNobodyElse) {
  const auto nobody = NobodyAccount();
  if (!nobody)
    GTEST_SKIP() << "this system has no account \"nobody\"";
  const std::string uid = std::to_string(nobody->first);
  struct TCase {
    // PkexecUid is null for a call that did not come through pkexec. Told is a part of the message
    // that must come back, so a row cannot pass by being refused for another reason.
    const char* What;
    const char* PkexecUid;
    std::vector<std::string> Arguments;
    const char* Told;
  };
  // In the first row nobody asks for a rule for account 0; the two ids differ, so it is refused.
  // In the second no account is named and the caller is 0, and root is not accepted as the account
  // for a rule.
  const TCase cases[] = {
      {"another account than the one who asked",
       uid.c_str(),
       {"INSTALL", "0"},
       "the account that asked"},
      {"a caller who is root and names nobody", "0", {"INSTALL"}, "No account"},
      {"root itself", nullptr, {"INSTALL", "0"}, "No account"},
      {"an unknown account", nullptr, {"INSTALL", "4294967"}, "unknown"},
      {"neither INSTALL nor REMOVE", uid.c_str(), {"GRANT"}, "Usage"},
      {"nothing", uid.c_str(), {}, "Usage"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    test::TEnvScope pkexec("PKEXEC_UID", c.PkexecUid);
    std::string error;
    EXPECT_EQ(TSkipUACTask::ChangeRule(c.Arguments, error), 1);
    EXPECT_NE(error.find(c.Told), std::string::npos) << error;
    // Checked after each row, so a refusal that had already written something is reported under
    // the row that did it.
    EXPECT_TRUE(fs::is_empty(fRoot / "rules.d"));
  }
  // Only a root process does the helper's work at all.
  if (::geteuid() != 0) {
    // The surrounding condition keeps this from running as root, where the same call would get
    // past the check of rights.
    test::TEnvScope pkexec("PKEXEC_UID", uid.c_str());
    std::string error;
    // ChangeRule accepts these arguments with this caller in the test above, so the refusal here
    // can come only from the missing rights.
    EXPECT_EQ(TSkipUACTask::RunRuleHelper({"INSTALL"}, error), 1);
    EXPECT_NE(error.find("administrator rights"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(fRoot / "rules.d"));
  }
}

// Create and Delete run the helper through pkexec (a stand-in that records
// what it was given): the program's own executable, the switch, the verb and
// the account; a dismissed prompt is told, and Delete asks nothing when there
// is no rule to remove.
TEST_F(SkipPromptRuleTest, CreateAndDeleteRunTheHelperThroughPkexec) {
  const auto nobody = NobodyAccount();
  if (!nobody)
    GTEST_SKIP() << "this system has no account \"nobody\"";
  const std::string uid = std::to_string(nobody->first);
  test::TStandInProgram pkexec("pkexec");
  ASSERT_TRUE(pkexec.Made());
  // Sets the account Create works for; its id is expected again as the last argument given to the
  // helper.
  test::TEnvScope invoking("PKEXEC_UID", uid.c_str());
  std::string error;
  ASSERT_TRUE(TSkipUACTask::Create(&error)) << error;
  ASSERT_EQ(pkexec.FinishedRuns(), 1u);
  // The program is named by the resolved path of the running executable, which here is the test
  // itself, and not by a name to be looked up.
  const std::vector<std::string> expected = {fs::read_symlink("/proc/self/exe").string(),
                                             "/SKIPUAC_RULE", "INSTALL", uid};
  EXPECT_EQ(pkexec.Arguments(0), expected);

  // pkexec exits with 126 when the user dismisses the authentication dialog. Create must tell that
  // in its message and return false.
  pkexec.SetExitCode(126);
  EXPECT_FALSE(TSkipUACTask::Create(&error));
  EXPECT_NE(error.find("dismissed"), std::string::npos) << error;

  // No rule seen: Delete leaves pkexec alone.
  EXPECT_TRUE(TSkipUACTask::Delete("SkipUAC", true, &error));
  EXPECT_EQ(pkexec.FinishedRuns(), 2u);
  WriteFile(TSkipUACTask::RulePath(nobody->second), TSkipUACTask::RuleText(nobody->second));
  pkexec.SetExitCode(0);
  EXPECT_TRUE(TSkipUACTask::Delete("SkipUAC", true, &error)) << error;
  ASSERT_EQ(pkexec.FinishedRuns(), 3u);
  // Runs and arguments both count from 0: this is the third run, and its verb follows the
  // executable and the switch.
  EXPECT_EQ(pkexec.Arguments(2).at(2), "REMOVE");
}

} // namespace
} // namespace norvane
