// The program ended by SIGTERM (a session's end, `kill`) or SIGINT (Ctrl+C
// in its terminal): it ends as File > Exit ends it, and leaves nothing in its
// runtime folder (no socket a later start must replace, no run list, no
// temporary file). The real program on the offscreen platform, with its own
// home, runtime and temporary folders.
#include "platform/Process.h"
#include "tests/support/AtSpiDesktop.h"
#include "tests/support/TestPaths.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using test::kDesktopHangMs;

/// The names in pFolder (none when it does not exist).
std::vector<std::string> NamesIn(const fs::path& pFolder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(pFolder, error))
    names.push_back(entry.path().filename().string());
  return names;
}

bool HoldsSocket(const fs::path& pFolder) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(pFolder, error))
    if (entry.is_socket(error))
      return true;
  return false;
}

TEST(TerminationSignalTest, TheProgramEndedBySigtermOrSigintLeavesNothingInItsRuntimeFolder) {
  const fs::path program = fs::path(test::FindProgram()).parent_path() / "norvane";
  if (!fs::exists(program))
    GTEST_SKIP() << program << " is not built";
  for (const auto& [name, signal] : {std::pair{"SIGTERM", SIGTERM}, std::pair{"SIGINT", SIGINT}}) {
    SCOPED_TRACE(name);
    std::string pattern = (fs::temp_directory_path() / "norvane-signal-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path home = pattern;
    for (const char* folder : {"searched", "runtime", "tmp"})
      fs::create_directories(home / folder);
    ::chmod((home / "runtime").c_str(), 0700);
    const fs::path ours = home / "runtime" / "norvane"; // socket and temporary files

    TSpawnRequest start;
    start.Arguments = {"env",
                       "HOME=" + home.string(),
                       "XDG_CONFIG_HOME=" + (home / "config").string(),
                       "XDG_DATA_HOME=" + (home / "data").string(),
                       "XDG_CACHE_HOME=" + (home / "cache").string(),
                       "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                       "TMPDIR=" + (home / "tmp").string(),
                       "DISPLAY=",
                       "WAYLAND_DISPLAY=",
                       "QT_QPA_PLATFORM=offscreen",
                       program.string(),
                       "/NOSPLASH",
                       (home / "searched").string()};
    start.StandardOutput = TStdioMode::Pipe;
    start.StandardError = TStdioMode::Pipe;
    TSpawnedProcess child = SpawnProcess(start);
    TCapturedOutput captured;
    std::thread reader([&] { captured = CommunicateWithChild(child, "", 3 * kDesktopHangMs); });

    // The socket is made once the program handles the signals.
    bool listening = false;
    for (int i = 0; i < kDesktopHangMs / 100 && !listening && child.Handle->IsRunning(); ++i) {
      listening = HoldsSocket(ours);
      if (!listening)
        ::usleep(100000); // polling another process; the bound above is what counts
    }
    if (listening)
      child.Handle->SendSignal(signal);
    const TProcessWaitStatus ended = child.Handle->Wait(kDesktopHangMs);
    if (ended != TProcessWaitStatus::Ended)
      child.Handle->Terminate(5000);
    reader.join();
    const std::string output = captured.Output + captured.Error;
    ASSERT_TRUE(listening) << "the program never listened:\n" << output;
    ASSERT_EQ(ended, TProcessWaitStatus::Ended) << "the program did not end:\n" << output;
    // An end of its own; killed by the signal it would have no exit code.
    EXPECT_EQ(child.Handle->ExitCode(), std::optional<uint32_t>(0)) << output;
    EXPECT_EQ(NamesIn(ours), std::vector<std::string>{}) << output;
    EXPECT_EQ(NamesIn(home / "tmp"), std::vector<std::string>{}) << output;
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }
}

} // namespace
} // namespace norvane
