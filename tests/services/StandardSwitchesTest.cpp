// Tests of the standard switches (credentials, short date format, the
// run-as-administrator flag of a shortcut) and of the setting overrides.
#include "services/StandardSwitches.h"

#include "foundation/IOFiles.h"
#include "foundation/StringUtils.h"
#include "platform/Locale.h"
#include "services/GlobalContainer.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace norvane {
namespace {

using TArgs = std::vector<std::string>;

class TReverseCrypt : public ICryptProvider {
public:
  std::string Encrypt(std::string_view pPlain, std::string_view) override {
    return std::string(pPlain.rbegin(), pPlain.rend());
  }
  std::string Decrypt(std::string_view pCipher, std::string_view pPassphrase) override {
    if (pPassphrase != "configured-passphrase")
      throw Exception("wrong passphrase");
    return std::string(pCipher.rbegin(), pCipher.rend());
  }
};

class StandardSwitchesTest : public ::testing::Test {
protected:
  void SetUp() override {
    TStandardSwitchHooks hooks;
    hooks.SupplyUser = [this](std::string_view pUser, std::string& pPassword) {
      fSupplied.push_back(std::string(pUser) + "|" + pPassword);
    };
    hooks.EndRun = [this] { ++fEnded; };
    hooks.Passphrase = [] { return std::string("configured-passphrase"); };
    SetStandardSwitchHooks(hooks);
    RegisterStandardOptions(*fParser);
    TVellGlobalContainer::Global().Clear();
  }
  void TearDown() override {
    SetStandardSwitchHooks({});
    TVellGlobalContainer::Global().Clear();
  }
  /// The message of the critical failure of the run, "" without one.
  std::string Run(TArgs pArgs) {
    pArgs.insert(pArgs.begin(), "/usr/bin/norvane");
    fParser->SetParams(pArgs);
    try {
      fParser->FireMoment(TTimeMoment::tmInitialize);
    } catch (const ECommandLineParserCriticalException& e) {
      return e.Message();
    }
    return {};
  }

  std::shared_ptr<TVellCommandLineParser> fParser = TVellCommandLineParser::Construct();
  std::vector<std::string> fSupplied;
  int fEnded = 0;
};

TEST_F(StandardSwitchesTest, CredentialSwitchesNeedEachOtherAsThePartsSay) {
  struct TCase {
    TArgs Args;
    std::string Message;
  } cases[] = {
      {{"/USERNAME", "/home/u"}, ""},
      {{"/PASSWORD", "x"},
       "You must not call command line parameter /PASSWORD without defining a user name via "
       "/USERNAME parameter before"},
      {{"/USERNAME", "bob", "/PASSWORD", "x", "/ENCRYPTEDPASSWORD", "y"},
       "You must not call command line parameter /ENCRYPTEDPASSWORD in combination with "
       "/PASSWORD"},
      {{"/USERNAME", "bob", "/ENCRYPTEDPASSWORD", "y"},
       "Command line parameter /ENCRYPTEDPASSWORD was given but no Crypt Provider registered."},
      {{"/USERNAME", "", "/PASSWORD", "x"},
       "You must not pass an empty string as value of /USERNAME parameter."},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Run(c.Args), c.Message) << c.Args[0] << " " << c.Args[1];
}

TEST_F(StandardSwitchesTest, PlainPasswordIsHandedToSupplyUser) {
  EXPECT_EQ(Run({"/USERNAME", "bob", "/PASSWORD", "s3cret"}), "");
  EXPECT_EQ(fSupplied, TArgs{"bob|s3cret"});
}

TEST_F(StandardSwitchesTest, EncryptedPasswordIsDecryptedWithTheConfiguredPassphrase) {
  TVellGlobalContainer::Global().RegisterType<ICryptProvider, TReverseCrypt>();
  TVellGlobalContainer::Global().Build();
  EXPECT_EQ(Run({"/USERNAME", "bob", "/ENCRYPTEDPASSWORD", "terces"}), "");
  EXPECT_EQ(fSupplied, TArgs{"bob|secret"});
}

TEST_F(StandardSwitchesTest, ProtectedFormNeedsNoCryptProvider) {
  std::string stored = ProtectSettingValue("pa ss");
  EXPECT_EQ(Run({"/USERNAME", "bob", "/ENCRYPTEDPASSWORD", stored}), "");
  EXPECT_EQ(fSupplied, TArgs{"bob|pa ss"});
}

TEST_F(StandardSwitchesTest, PasswordComesFromADescriptorInsteadOfTheArguments) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "-from-pipe\n", 11), 11);
  ::close(fds[1]);
  EXPECT_EQ(Run({"/USERNAME", "bob", "/PASSWORD_FD=" + std::to_string(fds[0])}), "");
  ::close(fds[0]);
  EXPECT_EQ(fSupplied, TArgs{"bob|-from-pipe"});
  EXPECT_NE(Run({"/USERNAME", "bob", "/PASSWORD_FD=nine"}), "");
  EXPECT_NE(Run({"/USERNAME", "bob", "/PASSWORD_FD=987"}), "");
}

TEST_F(StandardSwitchesTest, ShortDateFormatSetsFormatAndSeparator) {
  TFormatSettings before = *GetFormatSettings();
  EXPECT_EQ(Run({"/SHORTDATEFORMAT", "yyyy.MM.dd"}), "");
  EXPECT_EQ(GetFormatSettings()->DateSeparator, ".");
  EXPECT_EQ(Run({"/SHORTDATEFORMAT", "yyyyMMdd"}), "");
  EXPECT_EQ(GetFormatSettings()->DateSeparator, ".");
  SetFormatSettings(before);
}

TEST_F(StandardSwitchesTest, SetAdminFlagChangesOnlyShellLinksAndEndsTheRun) {
  std::string folder = ::testing::TempDir() + "/cmdline-lnk";
  std::filesystem::create_directories(folder);
  std::string link = folder + "/app.LNK", text = folder + "/notes.txt";
  std::string header(0x4C, '\0');
  header[0] = 0x4C;
  const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  header.replace(4, 16, reinterpret_cast<const char*>(clsid), 16);
  header[20] = 0x01; // has a target id list
  std::ofstream(link, std::ios::binary) << header << "tail";
  std::ofstream(text) << "text";
  EXPECT_EQ(Run({"/SETADMINFLAG", link}), "");
  auto bytes = ReadAllBytes(link);
  ASSERT_EQ(bytes.size(), 0x4C + 4u);
  EXPECT_EQ(bytes[20] | (bytes[21] << 8), 0x2001);
  EXPECT_EQ(Run({"/SETADMINFLAG", text}), "");
  EXPECT_EQ(ReadAllBytes(text).size(), 4u);
  EXPECT_EQ(fEnded, 2);
  std::ofstream(link, std::ios::binary) << "not a link";
  EXPECT_THROW(SetShortcutRunAsAdministrator(link), EConvertError);
  std::filesystem::remove_all(folder);
}

TEST_F(StandardSwitchesTest, StandardIgnorablesAreNeverUnknown) {
  std::vector<std::string> unknown;
  fParser->SetOnParameterNotKnown([&](const std::string& pArg, int) { unknown.push_back(pArg); });
  Run({"/DEBUGLOG", "/NOUTF8BOM", "-INSTALLCERTIFICATE", "/DEBUGMODE", "/VELL_Something", "5"});
  EXPECT_TRUE(unknown.empty());
}

// The argument after a debug switch is where the debug log goes (as TDebug
// reads it), neither a folder found nor an unknown argument; what follows
// it is handled as ever.
TEST_F(StandardSwitchesTest, ThePathAfterADebugSwitchIsTheLogsPlaceNotAFolder) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("norvane-debugswitch-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "logs");
  std::filesystem::create_directories(root / "data");
  const std::string logs = (root / "logs").string(), data = (root / "data").string();
  for (const char* debugSwitch : {"/DEBUGLOG", "/DEBUGMODE", "-debuglog"}) {
    SCOPED_TRACE(debugSwitch);
    std::vector<std::string> folders, unknown;
    fParser->SetOnFolderFound([&](const std::string& pArg, int) { folders.push_back(pArg); });
    fParser->SetOnParameterNotKnown([&](const std::string& pArg, int) { unknown.push_back(pArg); });
    Run({debugSwitch, logs, data, "word"});
    EXPECT_EQ(folders, TArgs{data});
    EXPECT_EQ(unknown, TArgs{"word"});
  }
  std::filesystem::remove_all(root);
}

TEST(CommandLineSingletonTest, GetInstanceCarriesTheStandardSwitchesAndConstructDoesNot) {
  RegisterStandardSwitches();
  TVellCommandLineParser::ReleaseInstance();
  auto instance = TVellCommandLineParser::GetInstance();
  EXPECT_EQ(instance, TVellCommandLineParser::GetInstance());
  for (const char* name : {"SETADMINFLAG", "SHORTDATEFORMAT", "USERNAME", "PASSWORD",
                           "ENCRYPTEDPASSWORD", "PASSWORD_FD"})
    EXPECT_TRUE(instance->FindItem(name)) << name;
  EXPECT_TRUE(instance->IsIgnorable("DEBUGLOG"));
  EXPECT_FALSE(TVellCommandLineParser::Construct()->FindItem("USERNAME"));
  // The end of the run fires tmFinalize once, and only when it is used.
  int finalized = 0;
  instance->RegisterCmdLineSwitch(
      "ATEND", [&](const auto&) { ++finalized; }, {TTimeMoment::tmFinalize}, TValueExpected::veNo);
  instance->SetParams({"prog", "/ATEND"});
  instance.reset();
  TVellCommandLineParser::Finalize();
  EXPECT_EQ(finalized, 1);
  TVellCommandLineParser::SetStandardOptionsRegistrar({});
}

// --- setting overrides -----------------------------------------------------------

class TFakeSettings : public ICommandLinePropertyTarget {
public:
  std::map<std::string, std::string> fValues{{"ShowTray", "False"}, {"MaxItems", "10"}};
  std::vector<std::string> WritablePropertyNames() const override {
    return {"ShowTray", "MaxItems"};
  }
  TPropertySetResult SetPropertyValue(std::string_view pName, std::string_view pValue) override {
    auto found = fValues.find(std::string(pName));
    if (found == fValues.end())
      return TPropertySetResult::psrUnknownProperty;
    if (!Accepts(pName, pValue))
      return TPropertySetResult::psrInvalidValue;
    found->second = pValue;
    return TPropertySetResult::psrOk;
  }
  bool TrySetPropertyValue(std::string_view pName, std::string_view pValue, bool) override {
    for (auto& [name, value] : fValues)
      if (SameText(name, pName))
        return SetPropertyValue(name, pValue) == TPropertySetResult::psrOk;
    return false;
  }
  static bool Accepts(std::string_view pName, std::string_view pValue) {
    if (pName == "ShowTray")
      return pValue == "True" || pValue == "False";
    return !pValue.empty() && pValue.find_first_not_of("0123456789") == std::string_view::npos;
  }
};

TEST(SettingOverridesTest, TryApplyConsumesAsThePartSaysAndTakesPathsForPaths) {
  auto settings = std::make_shared<TFakeSettings>();
  SetCommandLinePropertyTarget(settings);
  TVellCommandLineParser::SetRequestedExitCode(0);
  struct TCase {
    std::string Param, Value;
    int Consumed;
  } cases[] = {{"MaxItems", "5", 0},   {"/VELL_Thing", "5", 2},       {"/VELL_Thing", "/VELL_X", 1},
               {"/MaxItems", "20", 2}, {"/ShowTray", "/MaxItems", 1}, {"/home/u/x", "", 0}};
  for (const TCase& c : cases)
    EXPECT_EQ(TryApplyCommandLineOptionToGlobalOptions(c.Param, c.Value), c.Consumed) << c.Param;
  EXPECT_EQ(settings->fValues["MaxItems"], "20");
  EXPECT_EQ(settings->fValues["ShowTray"], "True");
  EXPECT_EQ(TVellCommandLineParser::RequestedExitCode(), 0);
  // A known property that takes neither the value nor "True" fails the run.
  EXPECT_EQ(TryApplyCommandLineOptionToGlobalOptions(2, TArgs{"prog", "x", "/MaxItems", "abc"}), 0);
  EXPECT_EQ(TVellCommandLineParser::RequestedExitCode(), 1);
  TVellCommandLineParser::SetRequestedExitCode(0);
  SetCommandLinePropertyTarget(nullptr);
}

TEST(SettingOverridesTest, RegisteredPropertiesSetValuesAndYieldToCodeSwitches) {
  auto settings = std::make_shared<TFakeSettings>();
  auto parser = TVellCommandLineParser::Construct();
  bool codeSwitchRan = false;
  parser->RegisterCmdLineSwitch(
      "ShowTray", [&](const auto&) { codeSwitchRan = true; }, {TTimeMoment::tmCreate},
      TValueExpected::veYes);
  RegisterGlobalOptionsProperties(*parser, settings);
  parser->SetParams({"prog", "/MaxItems", "42", "/ShowTray", "True"});
  parser->FireMoment(TTimeMoment::tmCreate);
  EXPECT_EQ(settings->fValues["MaxItems"], "42");
  EXPECT_EQ(settings->fValues["ShowTray"], "False");
  EXPECT_TRUE(codeSwitchRan);
  // A bad value is refused with the property's name and changes nothing.
  parser->SetParams({"prog", "/MaxItems", "many"});
  try {
    parser->FireMoment(TTimeMoment::tmCreate);
    FAIL();
  } catch (const EUnknownValueException& e) {
    EXPECT_EQ(e.Message(), "Unable to convert \"many\" to a valid value of for \"MaxItems\".");
  }
  EXPECT_EQ(settings->fValues["MaxItems"], "42");
}

} // namespace
} // namespace norvane
