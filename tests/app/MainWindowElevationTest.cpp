// Administrator rights from the main window, with a stand-in pkexec on the
// PATH that records what it was handed (no test gets root rights, sees a
// password prompt or writes polkit's folder): "Start as administrator"
// hands pkexec the program, the search text as one value and the display
// (DISPLAY, and the cookie in XAUTHORITY); a refused prompt leaves the
// window running and says so, an accepted one ends this instance; "Skip
// User Account Control Warning", offered in an administrator window only,
// installs and removes the rule through the program's own helper and shows
// whether the rule is there. Also the start-up's "Always start as
// administrator" and the command-line mail sender of a started program.
#include "app/ElevatedStart.h"
#include "app/MainForm.h"
#include "app/MainFormActions.h"
#include "searchui/CustomStyleDropdown.h"
#include "services/ApplicationHelper.h"
#include "settings/ContextMenuEntries.h"
#include "settings/Options.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/support/EnvScope.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/StandInProgram.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WaitUntil.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Ribbon.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

class MainWindowElevationTest : public test::TMainWindowTest {
protected:
  MainWindowElevationTest() : TMainWindowTest("norvane-elevation") {}

  void SetUp() override {
    TMainWindowTest::SetUp();
    // The display the elevated program is to reach, and its cookie in the
    // user's home (root's home has none).
    fHome = fRoot + "/home";
    fs::create_directories(fHome);
    std::ofstream(fHome + "/.Xauthority") << "cookie";
    fHomeScope.emplace("HOME", fHome.c_str());
    fDisplay.emplace("DISPLAY", ":77");
    fCookie.emplace("XAUTHORITY", nullptr);
  }
  void TearDown() override {
    TApplicationHelper::SetHooks({});
    TMainWindowTest::TearDown();
    fCookie.reset();
    fDisplay.reset();
    fHomeScope.reset();
  }

  /// The window, its ribbon taking the process for an administrator or not.
  TMainForm& OpenWindow(bool pAdministrator) {
    TMainForm& window = MakeWindow([pAdministrator](TMainFormServices& pServices) {
      pServices.RibbonModes.IsAdministrator = [pAdministrator] { return pAdministrator; };
    });
    window.HandleCommandLine("");
    QApplication::setActiveWindow(&window);
    return window;
  }

  /// The command in the ribbon's application menu; nullptr when not there.
  QAction* MenuCommand(const char* pName) {
    fWindow->Actions()->UpdateAll();
    QMenu* menu = fWindow->Ribbon()->ApplicationMenu();
    return menu ? test::FindInMenu(*menu, pName) : nullptr;
  }

  std::string fHome;
  std::optional<test::TEnvScope> fHomeScope, fDisplay, fCookie;
};

TEST_F(MainWindowElevationTest, StartAsAdministratorHandsPkexecTheProgramTheTextAndTheDisplay) {
  test::TStandInProgram pkexec("pkexec");
  ASSERT_TRUE(pkexec.Made());
  pkexec.SetExitCode(126); // the user dismissed the prompt
  OpenWindow(false);
  ASSERT_EQ(MenuCommand("SkipUACAction"), nullptr) << "offered in an administrator window only";
  fWindow->SearchComboBox()->SetText("two words \"quoted\"");
  std::atomic<bool> ended{false};
  TApplicationHooks hooks;
  hooks.Terminate = [&ended] { ended = true; };
  TApplicationHelper::SetHooks(hooks);

  std::string told;
  test::WhenModalShows([&told](QWidget* pMessage) {
    for (QLabel* label : pMessage->findChildren<QLabel*>())
      told += label->text().toStdString() + "\n";
    pMessage->close();
  });
  QAction* start = MenuCommand("StartAsAdminAction");
  ASSERT_NE(start, nullptr);
  ASSERT_TRUE(start->isEnabled());
  start->trigger();
  ASSERT_TRUE(DriveUntil([&] { return !told.empty(); }));
  EXPECT_NE(told.find("administrator"), std::string::npos) << told;
  EXPECT_FALSE(ended) << "a refused prompt leaves the window running";
  EXPECT_TRUE(fWindow->isVisible());
  ASSERT_EQ(pkexec.FinishedRuns(), 1u);
  EXPECT_EQ(pkexec.Arguments(0),
            (std::vector<std::string>{fs::read_symlink("/proc/self/exe").string(), "-SEARCHTEXT",
                                      "two words \"quoted\""}));
  EXPECT_EQ(pkexec.Environment(0, "DISPLAY"), ":77");
  EXPECT_EQ(pkexec.Environment(0, "XAUTHORITY"), fHome + "/.Xauthority");

  // Accepted: this instance ends once the elevated one runs.
  pkexec.SetExitCode(0);
  start->trigger();
  EXPECT_TRUE(DriveUntil([&] { return ended.load(); }));
  EXPECT_EQ(pkexec.FinishedRuns(), 2u);
}

TEST_F(MainWindowElevationTest, ThisInstanceEndsWhilePkexecRunsTheProgramInItsPlace) {
  if (!test::HaveProgram("python3"))
    GTEST_SKIP() << "python3 is missing (scripts/install-deps)";
  test::TStandInProgram pkexec("pkexec");
  ASSERT_TRUE(pkexec.Made());
  // As pkexec does once polkit agreed: the program runs in its process, its
  // path the first argument.
  pkexec.SetLines("echo $$ > \"$run/pid\"\n"
                  "exec python3 -c 'import os, sys; os.execv(\"/bin/sleep\", [sys.argv[1], "
                  "\"120\"])' \"$1\"");
  OpenWindow(false);
  std::atomic<bool> ended{false};
  TApplicationHooks hooks;
  hooks.Terminate = [&ended] { ended = true; };
  TApplicationHelper::SetHooks(hooks);
  QAction* start = MenuCommand("StartAsAdminAction");
  ASSERT_NE(start, nullptr);
  start->trigger();
  EXPECT_TRUE(DriveUntil([&] { return ended.load(); }));
  // The stand-in still runs as "the program": it is ended here.
  std::string pid;
  ASSERT_TRUE(test::PumpUntil([&] {
    pid = pkexec.RunFile(0, "pid");
    return !pid.empty();
  }));
  EXPECT_EQ(pkexec.FinishedRuns(), 0u) << "the program still runs in pkexec's place";
  ::kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
}

/// An account other than root that exists on every system.
std::optional<std::pair<uint32_t, std::string>> NobodyAccount() {
  if (const struct passwd* entry = ::getpwnam("nobody"))
    return std::make_pair(static_cast<uint32_t>(entry->pw_uid), std::string(entry->pw_name));
  return std::nullopt;
}

TEST_F(MainWindowElevationTest, SkipUacInstallsAndRemovesTheRuleThroughTheHelper) {
  const auto nobody = NobodyAccount();
  if (!nobody)
    GTEST_SKIP() << "this system has no account \"nobody\"";
  const std::string uid = std::to_string(nobody->first);
  // This root instance was started through pkexec by "nobody".
  test::TEnvScope invoking("PKEXEC_UID", uid.c_str());
  fs::create_directories(fRoot + "/rules.d");
  TSkipUACTask::SetRulesFolder(fRoot + "/rules.d");
  const std::string rule = TSkipUACTask::RulePath(nobody->second);
  const std::string written = fRoot + "/rule-as-the-helper-writes-it";
  std::ofstream(written) << TSkipUACTask::RuleText(nobody->second);
  // The helper's effect, without root: the stand-in does what it would.
  test::TStandInProgram pkexec("pkexec");
  ASSERT_TRUE(pkexec.Made());
  pkexec.SetLines("case \"$3\" in\n"
                  "  INSTALL) cp " +
                  test::ShellQuote(written) + " " + test::ShellQuote(rule) +
                  " ;;\n"
                  "  REMOVE) rm -f " +
                  test::ShellQuote(rule) +
                  " ;;\n"
                  "esac");
  OpenWindow(true);
  EXPECT_EQ(MenuCommand("StartAsAdminAction"), nullptr) << "not offered once administrator";
  QAction* skip = MenuCommand("SkipUACAction");
  ASSERT_NE(skip, nullptr);
  ASSERT_TRUE(skip->isEnabled());
  EXPECT_FALSE(skip->isChecked());

  skip->trigger();
  ASSERT_TRUE(DriveUntil([&] {
    fWindow->Actions()->UpdateAll();
    return pkexec.FinishedRuns() == 1 && skip->isEnabled() && skip->isChecked();
  }));
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(pkexec.Arguments(0), (std::vector<std::string>{self, "/SKIPUAC_RULE", "INSTALL", uid}));
  EXPECT_TRUE(fs::exists(rule));

  skip->trigger();
  ASSERT_TRUE(DriveUntil([&] {
    fWindow->Actions()->UpdateAll();
    return pkexec.FinishedRuns() == 2 && skip->isEnabled() && !skip->isChecked();
  }));
  EXPECT_EQ(pkexec.Arguments(1), (std::vector<std::string>{self, "/SKIPUAC_RULE", "REMOVE", uid}));
  EXPECT_FALSE(fs::exists(rule));
  TSkipUACTask::SetRulesFolder({});
}

} // namespace
} // namespace norvane
