// The program when its display goes away (the session ends, the X server
// dies): Qt ends the process from inside the message loop, and it must end
// as a program ends, not in a crash on its way out. The real program on an
// Xvfb of the test's own, which the test stops while the window shows.
// Skips with a message where Xvfb or xdotool is missing.
#include "platform/Process.h"
#include "tests/support/AtSpiDesktop.h"
#include "tests/support/TestPaths.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using test::kDesktopHangMs;

/// Whether a visible window named pTitle shows on pDisplay.
bool WindowShows(const std::string& pDisplay, const std::string& pTitle) {
  TSpawnRequest request;
  request.Arguments = {"env", "DISPLAY=" + pDisplay, "xdotool", "search", "--onlyvisible",
                       "--name", pTitle};
  request.StandardOutput = TStdioMode::Null;
  request.StandardError = TStdioMode::Null;
  return RunProcess(request, {}, kDesktopHangMs).ExitCode == 0;
}

TEST(DisplayLossTest, TheProgramEndsWithoutACrashWhenItsDisplayGoesAway) {
  for (const char* tool : {"Xvfb", "xdotool"})
    if (norvane::FindProgram(tool).empty())
      GTEST_SKIP() << tool << " is missing (scripts/install-deps installs it)";
  const fs::path program = fs::path(test::FindProgram()).parent_path() / "norvane";
  if (!fs::exists(program))
    GTEST_SKIP() << program << " is not built";

  std::string pattern = (fs::temp_directory_path() / "norvane-display-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path home = pattern;
  fs::create_directories(home / "searched");

  test::TXvfbDisplay xvfb("1024x768x24");
  const std::string display = xvfb.Display();
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";

  // Its own home and configuration; one small folder to search, so that
  // nothing else of the machine is read.
  TSpawnRequest start = test::ProgramOnDisplay(program.string(), display, home,
                                               {"/NOSPLASH", (home / "searched").string()});
  start.StandardOutput = TStdioMode::Pipe;
  start.StandardError = TStdioMode::Pipe;
  TSpawnedProcess child = SpawnProcess(start);
  // Read on a thread of its own, so that a talkative start never blocks
  // on a full pipe; ends with the program's streams.
  TCapturedOutput captured;
  std::thread reader([&] { captured = CommunicateWithChild(child, "", 3 * kDesktopHangMs); });

  bool shown = false;
  for (int i = 0; i < 1200 && !shown && child.Handle->IsRunning(); ++i) {
    shown = WindowShows(display, "Norvane");
    if (!shown)
      ::usleep(100000); // polling another process; the bound above is what counts
  }
  xvfb.Stop();
  const TProcessWaitStatus ended = child.Handle->Wait(kDesktopHangMs);
  if (ended != TProcessWaitStatus::Ended)
    child.Handle->Terminate(5000);
  reader.join();
  const std::string output = captured.Output + captured.Error;
  ASSERT_TRUE(shown) << "the window never showed:\n" << output;
  ASSERT_EQ(ended, TProcessWaitStatus::Ended) << "the program did not end:\n" << output;
  // Qt's own code for the broken connection; a crash would be 128 + its
  // signal.
  EXPECT_EQ(child.Handle->ExitCode(), std::optional<uint32_t>(1)) << output;
  EXPECT_EQ(output.find("Exception Class"), std::string::npos) << output;
  std::error_code ignored;
  fs::remove_all(home, ignored);
}

} // namespace
} // namespace norvane
