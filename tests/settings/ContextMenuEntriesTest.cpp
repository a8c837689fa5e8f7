// Tests of the context-menu verbs, the start as administrator, the portable
// copy and the skip-UAC helpers. The registry lives in a temporary folder
// (and XDG_CONFIG_HOME points there too), so no real hive is touched.
#include "settings/ContextMenuEntries.h"

#include "foundation/Exceptions.h"
#include "foundation/RegUtils.h"
#include "foundation/SecurityUser.h"
#include "platform/Process.h"
#include "services/CommandLineParser.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& pPath) {
  std::ifstream stream(pPath, std::ios::binary);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& pPath, const std::string& pText) {
  fs::create_directories(pPath.parent_path());
  std::ofstream(pPath, std::ios::binary) << pText;
}

/// A registry and a configuration folder of the test's own.
class ContextMenuTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "norvane-ctxmenu-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fRoot = pattern;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    fOldConfigHome = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", (fRoot / "config").c_str(), 1);
    TRegistry::SetStoreFolders((fRoot / "config" / "Norvane").string(),
                               (fRoot / "machine").string());
    fEnv.ProductTitle = "Norvane";
    fEnv.ExePath = "/opt/norvane/norvane";
    fEnv.Windows11ContextMenu = false;
  }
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

const std::string cFolderKey = "Software\\Classes\\Folder\\shell\\";
const std::string cBackgroundKey = "Software\\Classes\\Directory\\Background\\shell\\";
const std::string cDirectoryKey = "Software\\Classes\\Directory\\shell\\";

TEST_F(ContextMenuTest, ClassicEntryWritesCaptionCommandIconAndFolderConditions) {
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

  SetExplorerContextMenuEntries(fEnv, false, {cFolderKey, cBackgroundKey, cDirectoryKey}, "", "", 0,
                                "", HKEY_CURRENT_USER);
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(Exists(background));
  EXPECT_FALSE(Exists(cDirectoryKey + "Norvane\\"));
}

TEST_F(ContextMenuTest, WindowsElevenConditionIsAddedToFolderEntries) {
  fEnv.Windows11ContextMenu = true;
  SetExplorerContextMenuEntries(fEnv, true, {cFolderKey}, "cmd", "Cap", 0, "Key",
                                HKEY_CURRENT_USER);
  const std::string applies = Get(cFolderKey + "Key\\", "AppliesTo");
  EXPECT_NE(applies.find(" AND System.ItemType:<>\"Directory\""), std::string::npos) << applies;
  EXPECT_EQ(Get(cFolderKey + "Key\\command\\"), "cmd");
}

TEST_F(ContextMenuTest, SubKeyIsTakenFromTheCaption) {
  struct TCase {
    const char* Caption;
    const char* SubKey;
  } const cases[] = {{"&Norvane", "Norvane"},
                     {"Search with &My_Tool...", "Search with My Tool"},
                     {"Plain", "Plain"}};
  for (const TCase& test : cases) {
    SetExplorerContextMenuEntries(fEnv, true, {cDirectoryKey}, "", test.Caption, 0, "",
                                  HKEY_CURRENT_USER);
    EXPECT_EQ(Get(cDirectoryKey + test.SubKey + "\\"), test.Caption) << test.Caption;
  }
}

// A caption with "Tests" is written like any other: the test hive keeps it away from the user's.
TEST_F(ContextMenuTest, CaptionContainingTestsIsWrittenAndRemoved) {
  SetExplorerContextMenuEntries(fEnv, true, {cDirectoryKey}, "", "Unit Tests", 0, "",
                                HKEY_CURRENT_USER);
  EXPECT_EQ(Get(cDirectoryKey + "Unit Tests\\"), "Unit Tests");
  SetExplorerContextMenuEntries(fEnv, false, {cDirectoryKey}, "", "Unit Tests", 0, "",
                                HKEY_CURRENT_USER);
  EXPECT_FALSE(Exists(cDirectoryKey + "Unit Tests\\"));
}

TEST_F(ContextMenuTest, UserClassesBelowHkeyUsersAreTheUsersOwnClasses) {
  const std::string sid = GetCurrentUserSID()->ToString();
  SetExplorerContextMenuEntries(fEnv, true, {sid + "_Classes\\Directory\\shell\\"}, "", "", 0,
                                "Norvane1", HKEY_USERS);
  EXPECT_EQ(Get(cDirectoryKey + "Norvane1\\"), "&Norvane");

  TContextMenuData entry;
  entry.CommandName = "Norvane1";
  EXPECT_TRUE(MenuItemRegistered(fEnv, entry, sid + "_Classes\\Directory\\shell\\", HKEY_USERS));

  EXPECT_THROW(SetExplorerContextMenuEntries(fEnv, true, {"S-1-22-1-99999_Classes\\Drive\\shell\\"},
                                             "", "", 0, "X", HKEY_USERS),
               ERegistryException);
}

TEST_F(ContextMenuTest, RegisterMenuItemWritesOneFormAndRemovesBoth) {
  TContextMenuData entry;
  entry.CommandName = "Norvane1";
  entry.CommandGUID = "{24F6AE64-40A4-4EF1-82B3-089BBD61B978}";
  entry.CommandLineParams = "/START \"%1\"";
  const std::vector<std::string> keys = {cDirectoryKey};
  const TContextMenuKeyProvider provider = [keys] { return keys; };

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
  EXPECT_EQ(Get(TExplorerCommandFactory::EntryKeyPath("Norvane", entry), "Command"),
            "\"/opt/norvane/norvane\" /START \"%1\"");

  // Inactive removes both forms, whichever was there.
  SetExplorerContextMenuEntries(fEnv, true, keys, "x", "", 0, "Norvane1", HKEY_CURRENT_USER);
  RegisterExplorerMenuItem(fEnv, false, entry, 0, provider, HKEY_CURRENT_USER);
  EXPECT_FALSE(Exists(cDirectoryKey + "Norvane1\\"));
  EXPECT_FALSE(TExplorerCommandFactory::HasContextMenuEntry("Norvane", entry, HKEY_CURRENT_USER));
  EXPECT_FALSE(MenuItemRegistered(fEnv, entry, cDirectoryKey, HKEY_CURRENT_USER));
}

TEST_F(ContextMenuTest, WindowsElevenOnlyEntryGetsNoClassicForm) {
  TContextMenuData entry;
  entry.CommandName = "Only11";
  entry.Windows11Only = true;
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
  EXPECT_EQ(Get(cBackgroundKey + "Norvane2\\command\\"), "\"/opt/norvane/norvane\" \"%W\"");
}

TEST_F(ContextMenuTest, EntrySetsAreNormalized) {
  using E = TContextMenuEntry;
  EXPECT_EQ(NormalizeContextMenuEntries({E::None, E::Main}, true), TContextMenuEntries{E::Main});
  EXPECT_EQ(NormalizeContextMenuEntries({}, true), (TContextMenuEntries{E::Main, E::FileSearch}));
  EXPECT_EQ(NormalizeContextMenuEntries({}, false), TContextMenuEntries{});
  EXPECT_EQ(NormalizeContextMenuEntries({E::None}, true), TContextMenuEntries{E::None});
}

TEST_F(ContextMenuTest, ApplyingEntriesWritesTheChosenAndRemovesTheOthers) {
  using E = TContextMenuEntry;
  const std::string main = cFolderKey + "Norvane\\";
  const std::string search = cFolderKey + "Norvane_fs\\";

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
  stored = ApplyContextMenuEntries(fEnv, stored, stored, false);
  EXPECT_FALSE(Exists(main));
  stored = ApplyContextMenuEntries(fEnv, stored, stored, true);
  EXPECT_TRUE(Exists(main));

  stored = ApplyContextMenuEntries(fEnv, {E::None}, stored, false);
  EXPECT_EQ(stored, TContextMenuEntries{E::None});
  for (const std::string& key :
       {main, search, cBackgroundKey + "Norvane\\", cBackgroundKey + "Norvane_fs\\"})
    EXPECT_FALSE(Exists(key)) << key;
}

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
  EXPECT_EQ(stored, TContextMenuEntries{E::None});
  ASSERT_EQ(dialog->Shown.size(), 1u);
  EXPECT_EQ(dialog->Shown[0], ContextMenuRegistryErrorText());
  EXPECT_NE(dialog->Shown[0].find("The context menu entries could not be created.\n\nPlease"),
            std::string::npos);
}

TEST_F(ContextMenuTest, RemoveContextMenuSwitchRunsAtTheInitializeMoment) {
  TVellCommandLineParser::ReleaseInstance();
  auto parser = TVellCommandLineParser::GetInstance();
  parser->SetParams({"/opt/norvane/norvane", "/REMOVECONTEXTMENU"});
  int calls = 0;
  RegisterRemoveContextMenuSwitch([&calls] { ++calls; });
  auto item = parser->FindItem("REMOVECONTEXTMENU");
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->TimeMoments().Contains(TTimeMoment::tmInitialize));
  EXPECT_EQ(item->HasValue(), TValueExpected::veNo);
  parser->FireMoment(TTimeMoment::tmInitialize);
  EXPECT_EQ(calls, 1);
  TVellCommandLineParser::ReleaseInstance();
}

TEST_F(ContextMenuTest, StartAsAdminFollowsOptionRightsAndTheUsersAnswer) {
  struct TCase {
    const char* Name;
    bool Option;
    bool Administrator;
    bool Started;
    int Answer; // 0: no dialog installed
    bool ExpectedResult;
    bool ExpectedOption;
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
    services.StartElevated = [&](std::string_view) {
      ++starts;
      return test.Started;
    };
    if (test.Answer != 0)
      services.AskUser = [&](const TTaskDialogRequest& pRequest) {
        asked.push_back(pRequest);
        return test.Answer;
      };
    bool option = test.Option;
    EXPECT_EQ(CheckStartAsAdmin(option, "Norvane", services), test.ExpectedResult) << test.Name;
    EXPECT_EQ(option, test.ExpectedOption) << test.Name;
    EXPECT_EQ(starts, test.ExpectStart ? 1 : 0) << test.Name;
    ASSERT_EQ(asked.size(), test.ExpectDialog ? 1u : 0u) << test.Name;
    if (!asked.empty()) {
      EXPECT_EQ(asked[0].MainText,
                "The current user has insufficient rights to start Norvane as administrator.");
      EXPECT_EQ(asked[0].DefaultButton, cStartAsAdminClose);
      ASSERT_EQ(asked[0].Buttons.size(), 3u);
      EXPECT_EQ(asked[0].Buttons[1].Text, "Never try to start as administrator automatically.");
    }
  }
}

TEST_F(ContextMenuTest, RestartParametersKeepPathsWithBlanksWhole) {
  const std::vector<std::string> paths = {"/home/u/My Documents", "/srv/data", "/tmp/a \"b\"",
                                          "/tmp/back\\slash\\", "/tmp/x\\\"y"};
  const std::string parameters = BuildRestartAsAdminParameters("/TABS Results ", paths);
  EXPECT_EQ(parameters.rfind("/TABS Results \"/home/u/My Documents\" \"/srv/data\"", 0), 0u)
      << parameters;

  // The new process gets exactly these arguments.
  std::vector<std::string> expected = {"/TABS", "Results"};
  expected.insert(expected.end(), paths.begin(), paths.end());
  EXPECT_EQ(SplitCommandLine(parameters), expected) << parameters;
  EXPECT_EQ(BuildRestartAsAdminParameters("", {}), "");
  EXPECT_EQ(BuildRestartAsAdminParameters(" /X ", {}), "/X");
}

TEST_F(ContextMenuTest, PortableCopyKeepsAnExistingSettingsFileAndOverwritesProgramFiles) {
  const fs::path program = fRoot / "program";
  const fs::path destination = fRoot / "stick";
  const fs::path settings = fRoot / "settings";
  WriteFile(program / "norvane", "new program");
  WriteFile(program / "Vell.Logging.dll", "logging");
  WriteFile(settings / "Settings.xml", "<GlobalOptions from=\"settings\"/>");
  WriteFile(destination / "norvane", "old program");
  WriteFile(destination / "Settings.xml", "<GlobalOptions from=\"stick\"/>");
  WriteFile(destination / "norvane.DE", "translation");

  const std::string exe = (program / "norvane").string();
  const std::vector<std::string> files = DefaultPortableCopyFiles(exe);
  ASSERT_EQ(files.size(), 2u); // the program and the companion that exists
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
  EXPECT_TRUE(CreatePortableInstance(first.string(), {(fRoot / "program" / "norvane").string()},
                                     {"Settings.xml"}, settings.string(), {}));
  EXPECT_EQ(ReadFile(first / "Settings.xml"), "<GlobalOptions/>");

  const fs::path second = fRoot / "second";
  fs::create_directories(second);
  EXPECT_FALSE(CreatePortableInstance(
      second.string(),
      {(fRoot / "program" / "missing").string(), (fRoot / "program" / "norvane").string()},
      {"Other.xml"}, settings.string(), {}));
  EXPECT_TRUE(fs::exists(second / "Other.xml")); // created empty: the copy becomes portable
  EXPECT_EQ(fs::file_size(second / "Other.xml"), 0u);
  EXPECT_FALSE(fs::exists(second / "norvane")); // copying stopped at the first failure
}

TEST_F(ContextMenuTest, SkipUacTaskAndPackageDoNotExistHere) {
  const std::string name = TSkipUACTask::CreateUserTaskName("SkipUAC");
  EXPECT_NE(name.find("SkipUAC"), std::string::npos);
  EXPECT_NE(name.find(TUser::GetLoggedOnUser()), std::string::npos);
  EXPECT_NE(name, TSkipUACTask::CreateUserTaskName("SkipUACAutoStart"));
  EXPECT_FALSE(TSkipUACTask::CheckIfExists(name, true, "/opt/norvane/norvane"));
  EXPECT_FALSE(TSkipUACTask::Delete(name, true));
  EXPECT_FALSE(InstallContextMenuPackage(true));
  EXPECT_FALSE(InstallContextMenuPackage(false));
}

} // namespace
} // namespace norvane
