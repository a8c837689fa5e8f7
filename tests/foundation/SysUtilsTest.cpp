// System queries: computer names and their cache, the portable rule on a
// temporary program folder (and its one-time decision under many threads),
// the virtual-machine test, fonts, keyboard, units, waits and the answers
// that stand in for Windows-only facts.
#include "foundation/SysUtils.h"

#include "concurrency/Dispatcher.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

// mkdtemp replaces the trailing XXXXXX inside the buffer it is given, so the pattern has to be a
// writable array and not a pointer to a literal. The folder stays on disk until the caller removes
// it.
std::string MakeTempFolder() {
  char pattern[] = "/tmp/norvane-sys-XXXXXX";
  EXPECT_NE(mkdtemp(pattern), nullptr);
  return pattern;
}

TEST(SysUtilsComputerNameTest, FormatsFromOneHostName) {
  using F = TComputerNameFormat;
  struct TCase {
    const char* Host;
    F Format;
    std::optional<std::string> Expected;
  };
  // The host is split at its first dot: "build-01.lab.example.org" gives "build-01" and
  // "lab.example.org". The NetBIOS forms are upper-cased and cut to 15 characters, which turns
  // "averyveryverylonghostname" into "AVERYVERYVERYLO". An empty string and nullopt mean different
  // things here: "solo" truly has no domain, while an empty host or the ComputerNameMax marker has
  // no answer at all.
  const std::vector<TCase> cases = {
      {"build-01.lab.example.org", F::ComputerNameDnsHostname, "build-01"},
      {"build-01.lab.example.org", F::ComputerNamePhysicalDnsHostname, "build-01"},
      {"build-01.lab.example.org", F::ComputerNameDnsDomain, "lab.example.org"},
      {"build-01.lab.example.org", F::ComputerNameDnsFullyQualified, "build-01.lab.example.org"},
      {"build-01.lab.example.org", F::ComputerNameNetBIOS, "BUILD-01"},
      {"averyveryverylonghostname", F::ComputerNamePhysicalNetBIOS, "AVERYVERYVERYLO"},
      {"solo", F::ComputerNameDnsDomain, ""},
      {"solo", F::ComputerNameDnsFullyQualified, "solo"},
      {"solo", F::ComputerNameMax, std::nullopt},
      {"", F::ComputerNameDnsHostname, std::nullopt},
  };
  for (const TCase& item : cases)
    EXPECT_EQ(ComputerNameFromHostName(item.Host, item.Format), item.Expected)
        << item.Host << " " << EnumIdentifier(item.Format);
}

TEST(SysUtilsComputerNameTest, AsksThePlatformOncePerFormatAndCachesNoFailure) {
  std::atomic<int> calls{0};
  std::string host;
  // The source captures host by reference, so assigning to host later changes what the platform
  // reports without installing a new source.
  TSystem::SetHostNameSource([&] {
    ++calls;
    return host;
  });
  // The empty host makes this first query fail, and the caller sees the failure as an empty
  // string. It accounts for the first of the two calls counted below.
  EXPECT_EQ(TSystem::GetComputerName(TComputerNameFormat::ComputerNameDnsHostname), "");
  host = "node7.example";
  EXPECT_EQ(TSystem::GetComputerName(TComputerNameFormat::ComputerNameDnsHostname), "node7");
  EXPECT_EQ(TSystem::GetComputerName(TComputerNameFormat::ComputerNameDnsHostname), "node7");
  EXPECT_EQ(calls.load(), 2); // the failure was not cached, the answer was
  host = "changed";
  EXPECT_EQ(TSystem::GetComputerName(TComputerNameFormat::ComputerNameDnsHostname), "node7");
  // Each format is cached on its own, so this one asks the source again and sees "changed", which
  // has no dot and therefore an empty domain.
  EXPECT_EQ(TSystem::GetComputerName(TComputerNameFormat::ComputerNameDnsDomain), "");
  EXPECT_EQ(TSystem::GetComputerName(TComputerNameFormat::ComputerNameMax), "");
  TSystem::SetHostNameSource(nullptr);
  // This format has not been asked before in this test, so the answer cannot be a leftover from
  // the fake source.
  EXPECT_EQ(TSystem::GetComputerName(TComputerNameFormat::ComputerNameDnsFullyQualified),
            TSystemInfo::HostName());
  TSystem::SetHostNameSource(nullptr);
}

TEST(SysUtilsComputerNameTest, ConcurrentFirstCallsAgree) {
  std::atomic<int> calls{0};
  TSystem::SetHostNameSource([&] {
    ++calls;
    return std::string("many.threads");
  });
  std::vector<std::thread> threads;
  // The vector gets its full size before any thread starts. Each thread writes just its own
  // element and nothing reallocates, so no lock is needed; the joins make the results visible to
  // the checks.
  std::vector<std::string> results(8);
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&results, i] {
      results[i] = TSystem::GetComputerName(TComputerNameFormat::ComputerNameNetBIOS);
    });
  for (std::thread& thread : threads)
    thread.join();
  for (const std::string& result : results)
    EXPECT_EQ(result, "MANY");
  // Several threads may find the cache empty together and each ask the source, so the exact count
  // is left open. What must hold is that they all return the same name.
  EXPECT_GE(calls.load(), 1);
  // The source refers to the local counter, so it has to be removed before the test returns.
  TSystem::SetHostNameSource(nullptr);
}

// Gives each portable test its own empty program folder, so marker files left by one test cannot
// decide the result of another.
class SysUtilsPortableTest : public ::testing::Test {
protected:
  void SetUp() override { fFolder = MakeTempFolder(); }
  void TearDown() override { fs::remove_all(fFolder); }
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the next check runs.
  void Touch(const std::string& pPath) { std::ofstream(pPath) << "x"; }
  std::string fFolder;
};

TEST_F(SysUtilsPortableTest, UninstallDataMarksAnInstalledCopy) {
  // With no settings path known, the absence of unins000.dat alone makes the copy portable.
  EXPECT_TRUE(TSystem::ComputePortable(fFolder, std::nullopt));
  EXPECT_TRUE(TSystem::ComputePortable(fFolder + "/", std::nullopt));
  Touch(fFolder + "/unins000.dat");
  EXPECT_FALSE(TSystem::ComputePortable(fFolder, std::nullopt));
  Touch(fFolder + "/Settings.xml");
  // A settings file beside the program would make the copy portable, as the next test shows, but
  // the uninstall data takes precedence.
  EXPECT_FALSE(TSystem::ComputePortable(fFolder, fFolder + "/Settings.xml"));
  EXPECT_FALSE(TSystem::ComputePortable("", std::nullopt));
}

TEST_F(SysUtilsPortableTest, KnownSettingsFileMustLieBesideTheProgramAndExist) {
  std::string settings = fFolder + "/Settings.xml";
  EXPECT_FALSE(TSystem::ComputePortable(fFolder, settings)); // not there yet
  Touch(settings);
  EXPECT_TRUE(TSystem::ComputePortable(fFolder, settings));
  fs::create_directories(fFolder + "/sub");
  Touch(fFolder + "/sub/Settings.xml");
  // The file exists, but one level down. The settings file has to be directly in the program
  // folder.
  EXPECT_FALSE(TSystem::ComputePortable(fFolder, fFolder + "/sub/Settings.xml"));
  fs::create_directories(fFolder + "/dir.xml");
  // A folder at the settings path does not count as a settings file, even though the path exists.
  EXPECT_FALSE(TSystem::ComputePortable(fFolder, fFolder + "/dir.xml"));
}

// IsPortable decides once per process, so the count of one below holds only if nothing earlier in
// the same process has called it. A new test that calls IsPortable before this one would break it.
TEST(SysUtilsPortableOnceTest, ManyFirstCallersShareOneDecision) {
  std::atomic<int> asked{0};
  TSystem::SetSettingsFileSource([&]() -> std::optional<std::string> {
    ++asked;
    return std::nullopt;
  });
  std::vector<std::thread> threads;
  // The -1 marks a thread that stored no answer. The elements are int because vector<bool> packs
  // its values into shared bits, and threads writing neighbouring elements would then race.
  std::vector<int> results(8, -1);
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&results, i] { results[i] = TSystem::IsPortable() ? 1 : 0; });
  for (std::thread& thread : threads)
    thread.join();
  // Repeats the decision with the same input the source gave, nullopt, so the test holds whether
  // or not uninstall data lies beside the test program.
  int expected = TSystem::ComputePortable(TSystem::GetExecutingDir(), std::nullopt) ? 1 : 0;
  for (int result : results)
    EXPECT_EQ(result, expected);
  EXPECT_EQ(asked.load(), 1);
  // The decision stays for the run, whatever the settings say later.
  TSystem::SetSettingsFileSource(
      [] { return std::optional<std::string>("/nowhere/Settings.xml"); });
  EXPECT_EQ(TSystem::IsPortable() ? 1 : 0, expected);
  TSystem::SetSettingsFileSource(nullptr);
}

TEST(SysUtilsMachineTest, VirtualMachineFromFirmwareTexts) {
  struct TCase {
    TFirmwareInfo Firmware;
    bool Virtual;
  };
  // Vendor texts match in lower case as well as upper case, unlike the product text. The row with
  // a long vendor name shows that an ordinary name containing "Corporation" is not enough. The Q35
  // row fills two fields, so it does not tell which of them decides.
  const std::vector<TCase> cases = {
      {{"VMware virtual platform", "", ""}, true},
      {{"Virtual Machine", "Dell Inc.", "Dell Inc."}, false}, // "Virtual" is not "virtual"
      {{"Standard PC (Q35 + ICH9, 2009)", "", "SeaBIOS"}, true},
      {{"", "oracle corporation", ""}, true},
      {{"", "INNOTEK GMBH", ""}, true},
      {{"OptiPlex 7090", "Dell Inc.", "Dell Inc."}, false},
      {{"", "", ""}, false},
      {{"", "Intel Corporation Ltd", ""}, false},
  };
  for (const TCase& item : cases)
    EXPECT_EQ(TSystem::IsVirtualMachine(item.Firmware), item.Virtual)
        << item.Firmware.ProductName << "|" << item.Firmware.BoardVendor << "|"
        << item.Firmware.BiosVendor;
}

// These queries must return a plain failure value here and not throw, so callers can use them
// without checking the platform first.
TEST(SysUtilsMachineTest, WindowsOnlyFactsAnswerWithTheirFailureValues) {
  EXPECT_FALSE(TSystem::IsWindowsCoreServer());
  EXPECT_FALSE(TSystem::IsWindowsServer());
  EXPECT_EQ(TSystem::GetOSBuildNumber(), 0);
  EXPECT_EQ(TSystem::GetLatestDotNetVersionFromRegistry(), ".NET 4.x not found!");
  EXPECT_EQ(TSystem::GetLatestDotNetVersionNumberFromRegistry(), 0u);
  EXPECT_FALSE(TSystem::EnsureMinDotNetVersion());
  EXPECT_FALSE(TSystem::GetPowerShellVersion().IsValid());
  EXPECT_EQ(TSystem::GetPackageFamilyName(), "");
  EXPECT_EQ(TSystem::SystemRootDrive(), "/");
  EXPECT_EQ(TSystem::GetOSName(), TSystemInfo::OsRelease().DisplayName());
  EXPECT_FALSE(TSystem::GetOSName().empty());
  EXPECT_EQ(TSystem::IsAdministrator(), TSystemInfo::IsAdministrator());
  EXPECT_FALSE(TSystem::IsUserInGroup(545));
  std::string dir = TSystem::GetExecutingDir();
  // Stops the test here if the folder is empty, because back() on an empty string is undefined.
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  // The folder ends in a slash, so appending the bare file name must give exactly the full program
  // path.
  EXPECT_EQ(dir + fs::path(TSystem::GetExecutingFile()).filename().string(),
            TSystem::GetExecutingFile());
}

TEST(SysUtilsMachineTest, InstalledProgramIsFoundInTheMachineHive) {
  std::string folder = MakeTempFolder();
  // Both hives are redirected into the temporary folder, which keeps the test away from the real
  // registry files.
  TRegistry::SetStoreFolders(folder + "/user", folder + "/machine");
  EXPECT_FALSE(TSystem::CheckIfProgramIsInstalled("Norvane"));
  // The machine hive is read-only through the registry: build it as a user
  // hive and put the file in the machine's place.
  TRegKey key;
  // The lookup adds "_is1" to the program name, so the key for "Norvane" is "Norvane_is1". A
  // failure ends the test here, since the copy below needs the hive file this call creates.
  ASSERT_EQ(TRegistry::CreateKey(HKEY_CURRENT_USER,
                                 "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                 "Norvane_is1",
                                 KEY_WRITE, key),
            ERROR_SUCCESS);
  // copy_file does not create missing folders, so the target's parent has to exist first.
  fs::create_directories(fs::path(TRegistry::MachineHiveFile()).parent_path());
  // The key is still open at this point, so the copy relies on CreateKey having already written
  // the hive file.
  fs::copy_file(TRegistry::UserHiveFile(), TRegistry::MachineHiveFile());
  // The same question was answered with false above, so an earlier miss must not be remembered
  // once the hive file appears.
  EXPECT_TRUE(TSystem::CheckIfProgramIsInstalled("Norvane"));
  EXPECT_TRUE(TSystem::CheckIfProgramIsInstalled("norvane"));
  EXPECT_FALSE(TSystem::CheckIfProgramIsInstalled("Other"));
  EXPECT_FALSE(TSystem::CheckIfProgramIsInstalled(""));
  // A name containing a path separator is refused, although joined to the Uninstall path it could
  // point at a different key.
  EXPECT_FALSE(TSystem::CheckIfProgramIsInstalled("..\\Norvane"));
  TRegistry::SetStoreFolders({}, {});
  fs::remove_all(folder);
}

TEST(SysUtilsErrorTest, AccessDeniedCodes) {
  for (uint32_t code : {5u, 53u, 64u, 65u, 1326u, 1920u})
    EXPECT_TRUE(TSystem::IsAccessDeniedError(code)) << code;
  // 1921 directly follows the accepted 1920 and shows that the match stops there.
  for (uint32_t code : {0u, 2u, 3u, 32u, 1921u})
    EXPECT_FALSE(TSystem::IsAccessDeniedError(code)) << code;
}

TEST(SysUtilsErrorTest, LastErrorMessageIsEmptyOnlyWithoutAnError) {
  // The last error is state that outlives a single call, so the test sets it to success at the
  // start and again at the end.
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(TSystem::GetLastErrorMessage(), "");
  // The errno value is turned into a last error, and the message must come back as the text of the
  // original errno.
  SetLastErrorFromErrno(ENOENT);
  EXPECT_EQ(TSystem::GetLastErrorMessage(), ErrnoText(ENOENT));
  SetLastError(ERROR_SUCCESS);
}

class TFakeFonts : public IFontSource {
public:
  TFakeFonts(std::string pDefault, std::set<std::string> pInstalled)
      : fDefault(std::move(pDefault)), fInstalled(std::move(pInstalled)) {}
  std::string DefaultFontName() override { return fDefault; }
  bool IsFontInstalled(std::string_view pFontName) override {
    // The set compares std::string keys, so the view is copied into a string for the lookup. The
    // match is exact, including case.
    return fInstalled.count(std::string(pFontName)) > 0;
  }

private:
  std::string fDefault;
  std::set<std::string> fInstalled;
};

// The language tag is matched without regard to case, and region parts do not prevent a match. If
// no candidate for the language is installed, the result depends on the default font: with "Segoe
// UI" it is a fixed name that need not be installed, otherwise it is the default font itself.
TEST(SysUtilsFontTest, FallbackFontByLanguage) {
  TSystem::SetFontSource(std::make_shared<TFakeFonts>(
      "Segoe UI", std::set<std::string>{"Microsoft YaHei", "SimSun", "Batang"}));
  EXPECT_EQ(TSystem::GetFallbackFontName("zh-Hans-CN"), "Microsoft YaHei");
  EXPECT_EQ(TSystem::GetFallbackFontName("ZH-HANT"), "Microsoft YaHei");
  EXPECT_EQ(TSystem::GetFallbackFontName("ko-KR"), "Batang");
  EXPECT_EQ(TSystem::GetFallbackFontName("ja"), "Arial Unicode MS");
  EXPECT_EQ(TSystem::GetFallbackFontName("de"), "Arial Unicode MS");
  // Nothing is installed and the default differs, so the Chinese tag now falls through to
  // "Cantarell".
  TSystem::SetFontSource(std::make_shared<TFakeFonts>("Cantarell", std::set<std::string>{}));
  EXPECT_EQ(TSystem::GetFallbackFontName("zh-Hans-CN"), "Cantarell");
  TSystem::SetFontSource(nullptr);
  EXPECT_EQ(TSystem::GetDefaultFontName(), "Segoe UI");
  EXPECT_EQ(TSystem::GetFallbackFontName("ja"), "Arial Unicode MS");
}

class TFakeKeyboard : public IKeyboardState {
public:
  std::set<TShiftFlag> Down;
  std::vector<uint16_t> Sent;
  bool IsModifierDown(TShiftFlag pModifier) override { return Down.count(pModifier) > 0; }
  // Records the key code alone; the modifiers and the flag are dropped, so the test cannot check
  // them.
  void SendKeyStroke(uint16_t pKeyCode, TShiftState, bool) override { Sent.push_back(pKeyCode); }
};

TEST(SysUtilsKeyboardTest, KeyStateAndDragFlags) {
  // The result is a sum of bits: Shift is 4 and the left button is 1, giving 5. The next check
  // adds Ctrl 8, Alt 32, right 2 and middle 16. A double click has no bit and gives 0.
  EXPECT_EQ(TKeyboard::ShiftState2KeyState({TShiftFlag::ssShift, TShiftFlag::ssLeft}), 5);
  EXPECT_EQ(TKeyboard::ShiftState2KeyState(
                {TShiftFlag::ssCtrl, TShiftFlag::ssAlt, TShiftFlag::ssRight, TShiftFlag::ssMiddle}),
            8 + 32 + 2 + 16);
  EXPECT_EQ(TKeyboard::ShiftState2KeyState({TShiftFlag::ssDouble}), 0);

  // An empty set asks for nothing, so it counts as pressed even with no keyboard installed.
  EXPECT_TRUE(TKeyboard::IsKeyPressed({}));
  EXPECT_FALSE(TKeyboard::ShiftKeyDown()); // no keyboard installed
  auto keyboard = std::make_shared<TFakeKeyboard>();
  keyboard->Down = {TShiftFlag::ssShift, TShiftFlag::ssCtrl};
  TKeyboard::SetKeyboardState(keyboard);
  EXPECT_TRUE(TKeyboard::ShiftKeyDown());
  // The left mouse button is not in Down, yet the result is true: mouse flags are ignored and only
  // the keyboard modifiers have to be held.
  EXPECT_TRUE(
      TKeyboard::IsKeyPressed({TShiftFlag::ssShift, TShiftFlag::ssCtrl, TShiftFlag::ssLeft}));
  // All requested modifiers must be down; Shift is held but Alt is not.
  EXPECT_FALSE(TKeyboard::IsKeyPressed({TShiftFlag::ssShift, TShiftFlag::ssAlt}));
  TKeyboard::SendKeyStroke(0x41, {TShiftFlag::ssCtrl}, false);
  EXPECT_EQ(keyboard->Sent, std::vector<uint16_t>{0x41});
  TKeyboard::SetKeyboardState(nullptr);
  EXPECT_FALSE(TKeyboard::ShiftKeyDown());
}

TEST(SysUtilsUnitsTest, PageUnitsConvertAndRefuseUnknownUnits) {
  // One unit is a tenth of a millimetre, so 254 units make an inch and 250 make 25 mm.
  EXPECT_DOUBLE_EQ(TSystem::LoMetricToUnit(254, TPageMeasureUnits::pmInches), 1.0);
  EXPECT_DOUBLE_EQ(TSystem::LoMetricToUnit(250, TPageMeasureUnits::pmMillimeters), 25.0);
  EXPECT_DOUBLE_EQ(TSystem::UnitToLoMetric(2, TPageMeasureUnits::pmInches), 508.0);
  // The default unit follows the locale, millimetres or inches, so 3 becomes 30 or 762 and the
  // test passes under either.
  double factor = TSystem::CurrentLocaleIsMetric() ? 10 : 254;
  EXPECT_DOUBLE_EQ(TSystem::UnitToLoMetric(3, TPageMeasureUnits::pmDefault), 3 * factor);
  try {
    // The cast produces a value outside the known units, which must throw and not convert with
    // some default factor.
    TSystem::LoMetricToUnit(1, static_cast<TPageMeasureUnits>(7));
    FAIL() << "no exception";
  } catch (const EUnknownEnumException& error) {
    EXPECT_STREQ(error.what(), "Unknown page measure unit.");
  }
}

TEST(SysUtilsConvertTest, SplitAndJoinRoundTrip) {
  uint32_t low = 0;
  uint32_t high = 0;
  // -2 is 0xFFFFFFFFFFFFFFFE in 64 bits, so the low half is 0xFFFFFFFE and the high half is all
  // ones. Joining them must bring back the sign.
  TConvert::Int64ToDoubleDWord(-2, low, high);
  EXPECT_EQ(low, 0xFFFFFFFEu);
  EXPECT_EQ(high, 0xFFFFFFFFu);
  EXPECT_EQ(TConvert::DoubleDWORDToInt64(low, high), -2);
  // The two halves differ, so swapping them would show up at once.
  TConvert::UInt64ToDoubleDWord(0x123456789ABCDEF0ull, low, high);
  EXPECT_EQ(low, 0x9ABCDEF0u);
  EXPECT_EQ(high, 0x12345678u);
  EXPECT_EQ(TConvert::DoubleDWORDToUInt64(low, high), 0x123456789ABCDEF0ull);
}

TEST(SysUtilsWindowTest, WindowLookupsFailTheWayCallersExpect) {
  // 0 and -1 are the two values Windows calls use for "no handle", so both count as invalid. No
  // window is looked up, as 42 is accepted.
  EXPECT_FALSE(TSystem::IsValidHandle(0));
  EXPECT_FALSE(TSystem::IsValidHandle(-1));
  EXPECT_TRUE(TSystem::IsValidHandle(42));
  EXPECT_FALSE(TSystem::SetForegroundApplication(intptr_t{0}));
  try {
    TSystem::SetForegroundApplication("", "");
    FAIL() << "no exception";
  } catch (const EInvalidArgumentValue& error) {
    EXPECT_STREQ(error.what(),
                 "At least one argument (class name, window title) has to be defined.");
  }
  // Just the exception type is checked here, since a class name is given and the message above
  // would not fit.
  EXPECT_THROW(TSystem::SetForegroundApplication("Class", ""), EInvalidArgumentValue);
}

TEST(SysUtilsDelayTest, MainThreadRunsQueuedCallsWhileWaiting) {
  auto pump = std::make_shared<TPumpDispatcher>();
  TDispatcher::Install(pump);
  std::atomic<int> ran{0};
  // The call is queued from another thread, and the join makes sure it is waiting in the queue
  // before the first Delay starts.
  std::thread([&] { TDispatcher::Queue([&] { ++ran; }); }).join();
  // Waiting without messages must leave the queue untouched, so the counter stays at 0.
  TSystem::Delay(20, TSystem::TProcessMessages::pmNoMessages);
  EXPECT_EQ(ran.load(), 0);
  // A worker's Delay never runs the main thread's calls.
  std::thread([] { TSystem::Delay(20); }).join();
  EXPECT_EQ(ran.load(), 0);
  // The default mode on the main thread runs the waiting call during the delay, which raises the
  // counter to 1.
  TSystem::Delay(20);
  EXPECT_EQ(ran.load(), 1);
  pump->Close();
  TDispatcher::Install(nullptr);
}

TEST(SysUtilsEnvironmentTest, SetEnvironmentVariableRefusesBadNames) {
  EXPECT_FALSE(TSystem::SetEnvironmentVariable("", "x"));
  // An equals sign separates name from value in the environment, so it cannot be part of a name.
  EXPECT_FALSE(TSystem::SetEnvironmentVariable("A=B", "x"));
  ASSERT_TRUE(TSystem::SetEnvironmentVariable("NORVANE_SYSUTILS_TEST", "value 1"));
  EXPECT_STREQ(std::getenv("NORVANE_SYSUTILS_TEST"), "value 1");
  // Only the part between percent signs is replaced; the brackets around it stay as they are.
  EXPECT_EQ(TSystem::ExpandEnvironmentStrings("[%NORVANE_SYSUTILS_TEST%]"), "[value 1]");
  // The environment belongs to the whole process, so the variable is removed to keep it from
  // reaching later tests.
  unsetenv("NORVANE_SYSUTILS_TEST");
}

} // namespace
} // namespace norvane
