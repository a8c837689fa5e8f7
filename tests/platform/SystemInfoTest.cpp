// os-release parsing from fixture texts and files, the dark-mode decision,
// capabilities against /proc/self/status, and the process figures checked
// against independent readings.
#include "platform/SystemInfo.h"
#include "tests/platform/EnvironmentTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

// Checks decisions that depend on their input alone with fixed texts and values, and facts about
// the running machine against a second source such as uname, sysconf, /proc or the os-release
// file, as no constant would fit different machines. Where no second source is at hand, the tests
// settle for a bound or for two calls agreeing. The text below serves both the parser test and the
// test that reads it back from a file.
constexpr const char* cDebianRelease = R"os(PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"
NAME="Debian GNU/Linux"
VERSION_ID="12"
VERSION="12 (bookworm)"
VERSION_CODENAME=bookworm
ID=debian
HOME_URL="https://www.debian.org/"
)os";

TEST(SystemInfoOsReleaseTest, ParsesQuotedAndPlainValues) {
  TOsRelease release = TSystemInfo::ParseOsRelease(cDebianRelease);
  EXPECT_EQ(release.Id, "debian");
  EXPECT_EQ(release.Name, "Debian GNU/Linux");
  EXPECT_EQ(release.PrettyName, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(release.Version, "12 (bookworm)");
  EXPECT_EQ(release.VersionId, "12");
  EXPECT_EQ(release.DisplayName(), "Debian GNU/Linux 12 (bookworm)");
}

TEST(SystemInfoOsReleaseTest, SkipsCommentsGarbageAndBrokenQuotes) {
  // One rule per line. Blanks around an assignment, single quotes and a carriage return are
  // accepted. The unterminated NAME leaves its field empty and does not swallow the lines after
  // it, and text behind the closing quote voids BUILD_ID. Escapes are undone inside double quotes:
  // 39 \"Thirty\$Nine\" is read as 39 "Thirty$Nine".
  TOsRelease release = TSystemInfo::ParseOsRelease("# comment\n"
                                                   "garbage line\n"
                                                   "=novalue\n"
                                                   "  ID='fedora'  \n"
                                                   "NAME=\"unterminated\n"
                                                   "VARIANT_ID=workstation\r\n"
                                                   "VERSION=\"39 \\\"Thirty\\$Nine\\\"\"\n"
                                                   "BUILD_ID=\"a\" trailing\n");
  EXPECT_EQ(release.Id, "fedora");
  EXPECT_EQ(release.Name, "");
  EXPECT_EQ(release.VariantId, "workstation");
  EXPECT_EQ(release.Version, "39 \"Thirty$Nine\"");
  EXPECT_EQ(release.BuildId, "");
}

// The fields are filled from the weakest to the strongest, so each step shows one taking over:
// Version "rolling" displaces VersionId "2024" instead of being added to it. PrettyName stays
// empty here because it would hide them all, as in the first test.
TEST(SystemInfoOsReleaseTest, DisplayNameFallsBackStepByStep) {
  TOsRelease release;
  EXPECT_EQ(release.DisplayName(), "Linux");
  release.Name = "Arch Linux";
  EXPECT_EQ(release.DisplayName(), "Arch Linux");
  release.VersionId = "2024";
  EXPECT_EQ(release.DisplayName(), "Arch Linux 2024");
  release.Version = "rolling";
  EXPECT_EQ(release.DisplayName(), "Arch Linux rolling");
}

TEST(SystemInfoOsReleaseTest, ReadsAFixtureFileAndReportsAMissingOne) {
  char pattern[] = "/tmp/norvane-osr-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string folder = pattern;
  std::ofstream(folder + "/os-release") << cDebianRelease;
  std::optional<TOsRelease> release = TSystemInfo::ReadOsRelease(folder + "/os-release");
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(release->VersionId, "12");
  // A missing file gives no value at all, which a caller can tell from a file that was read but
  // set no fields.
  EXPECT_FALSE(TSystemInfo::ReadOsRelease(folder + "/missing").has_value());
  fs::remove_all(folder);
}

TEST(SystemInfoOsReleaseTest, RunningSystemMatchesItsOwnFile) {
  std::optional<TOsRelease> direct = TSystemInfo::ReadOsRelease("/etc/os-release");
  // The same order as the os-release standard: the file in /usr/lib counts only when /etc has
  // none.
  if (!direct)
    direct = TSystemInfo::ReadOsRelease("/usr/lib/os-release");
  if (!direct)
    GTEST_SKIP() << "this machine has no os-release file";
  EXPECT_EQ(TSystemInfo::OsRelease().PrettyName, direct->PrettyName);
  EXPECT_EQ(TSystemInfo::OsRelease().Id, direct->Id);
}

TEST(SystemInfoDarkModeTest, DecisionFromThemeAndColourScheme) {
  struct TCase {
    const char* GtkTheme;
    const char* Scheme;
    bool Dark;
  };
  // A GTK_THEME ending in ":dark" decides in upper or lower case, but "-dark" within the theme
  // name does not. ":light" is no veto: with 'prefer-dark' the answer is still dark. The scheme
  // may come with quotes and a line break, yet must match as a whole, so 'prefer-darker' is
  // refused.
  const std::vector<TCase> cases = {
      {"Adwaita:dark", "", true},         {"Adwaita:DARK", "'default'", true},
      {"Adwaita:light", "", false},       {"Adwaita-dark", "", false},
      {"", "'prefer-dark'\n", true},      {"", "'prefer-light'\n", false},
      {"", "'default'\n", false},         {"", "", false},
      {"", "prefer-dark", true},          {"", "'prefer-darker'", false},
      {"Adwaita", "'prefer-dark'", true}, {"Adwaita:light", "'prefer-dark'", true},
  };
  for (const TCase& item : cases)
    EXPECT_EQ(TSystemInfo::ParseDarkMode(item.GtkTheme, item.Scheme), item.Dark)
        << "GTK_THEME=" << item.GtkTheme << " scheme=" << item.Scheme;
}

TEST(SystemInfoDarkModeTest, CachedDecisionIsStableAcrossCalls) {
  // The desktop's real setting is unknown here, so the test can ask only for the same answer
  // twice.
  bool first = TSystemInfo::IsDarkModePreferred();
  EXPECT_EQ(TSystemInfo::IsDarkModePreferred(), first);
}

// A second way to the capability mask, independent of EffectiveCapabilities. The label has seven
// characters, so substr(7) starts at the tab, which stoull skips before it reads the hexadecimal
// digits: "0000000000000006" gives 6. Without such a line the result is 0.
uint64_t CapEffFromProcStatus() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("CapEff:", 0) == 0)
      return std::stoull(line.substr(7), nullptr, 16);
  return 0;
}

TEST(SystemInfoAdministratorTest, CapabilityBitsThatCount) {
  EXPECT_FALSE(TSystemInfo::CapabilitiesGrantAdministrator(0));
  EXPECT_TRUE(TSystemInfo::CapabilitiesGrantAdministrator(uint64_t{1} << 1));   // DAC_OVERRIDE
  EXPECT_TRUE(TSystemInfo::CapabilitiesGrantAdministrator(uint64_t{1} << 2));   // DAC_READ_SEARCH
  EXPECT_FALSE(TSystemInfo::CapabilitiesGrantAdministrator(uint64_t{1} << 21)); // SYS_ADMIN alone
  // 6 is bits 1 and 2 together, so this mask has every other bit set and must still not be enough.
  EXPECT_FALSE(TSystemInfo::CapabilitiesGrantAdministrator(~uint64_t{6}));
}

TEST(SystemInfoAdministratorTest, AgreesWithTheKernelsOwnReport) {
  std::optional<uint64_t> capabilities = TSystemInfo::EffectiveCapabilities();
  ASSERT_TRUE(capabilities.has_value());
  EXPECT_EQ(*capabilities, CapEffFromProcStatus());
  // An effective user id of 0 is sufficient by itself, even if the process runs with a reduced set
  // of capabilities.
  bool expected = geteuid() == 0 || TSystemInfo::CapabilitiesGrantAdministrator(*capabilities);
  EXPECT_EQ(TSystemInfo::IsAdministrator(), expected);
}

TEST(SystemInfoProcessTest, NamesAndFiguresMatchIndependentReadings) {
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(TSystemInfo::Kernel().Release, names.release);
  EXPECT_EQ(TSystemInfo::IsX86_64(), std::string(names.machine) == "x86_64");
  EXPECT_EQ(TSystemInfo::HostName(), names.nodename);
  EXPECT_TRUE(fs::equivalent(TSystemInfo::ExecutablePath(), "/proc/self/exe"));
  EXPECT_EQ(TSystemInfo::PageSize(), static_cast<uint32_t>(sysconf(_SC_PAGESIZE)));
  EXPECT_GT(TSystemInfo::AvailablePhysicalMemory(), 0u);
  std::optional<int64_t> resident = TSystemInfo::ResidentSetSize();
  ASSERT_TRUE(resident.has_value());
  EXPECT_GT(*resident, 0);
  uint64_t before = TSystemInfo::MillisecondsSinceBoot();
  EXPECT_GT(before, 0u);
  // Not strictly greater, since both calls may fall within the same millisecond.
  EXPECT_GE(TSystemInfo::MillisecondsSinceBoot(), before);
}

TEST(SystemInfoLocaleTest, MeasurementSystemFollowsTheEnvironment) {
  // LC_ALL overrides LC_MEASUREMENT and LANG, so the locale of the machine has no say in the
  // result.
  envtest::TScopedEnvironment locale("LC_ALL", "C");
  EXPECT_TRUE(TSystemInfo::LocaleIsMetric());
}

} // namespace
} // namespace norvane
